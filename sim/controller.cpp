/*
 * Turns the packets a host writes into changes of the simulated controller's state and answers
 * them with HCI events. HostWrite records a packet and passes it on by H4 type; OnCommand checks
 * the header, applies the command faults and runs the handler that kHandlers names for the opcode.
 * Handlers work on the profile, which a reset keeps, and on the State, which a reset replaces.
 * They answer through Complete or Status, which go by way of Event to Emit, where event faults
 * act, and then to Deliver for the capture and the sink. HostWrite holds the air's recursive mutex
 * during all of this, so a handler can call back into code that locks it again.
 */
#include "sim/controller.h"

#include <algorithm>
#include <cstring>

#include "os/sync.h"
#include "sim/btsnoop.h"
#include "sim/controller_int.h"

namespace sim {

using namespace hci;
using namespace airtime;

// The State must exist before ResetState runs, because that fills it from the profile and walks
// its task lists, still empty at this point.
Controller::Controller(Air& air, int index, Profile profile)
    : air_(air), index_(index), profile_(std::move(profile)), s_(std::make_unique<State>()) {
  // Adding one keeps controller 0 from starting with a zero seed. The constant is odd, so
  // different indexes give different seeds, and the same index gives the same seed in every run.
  rand_state_ = 0x9E3779B97F4A7C15ULL * static_cast<uint64_t>(index + 1);
  ResetState();
}

// Defaulted here and not in the class because the unique_ptr needs the complete State type to
// delete it.
Controller::~Controller() = default;

// Waits for the air's mutex, so the sink is not exchanged while HostWrite is in the middle of a
// packet. With an empty sink, Deliver still captures packets but hands them to nobody.
void Controller::SetHostSink(Sink sink) {
  std::lock_guard<os::RecursiveMutex> g(air_.mutex());
  sink_ = std::move(sink);
}

void Controller::SetCapture(std::shared_ptr<Btsnoop> capture) {
  std::lock_guard<os::RecursiveMutex> g(air_.mutex());
  capture_ = std::move(capture);
}

BdAddr Controller::address() { return profile_.address; }

// Page 1 holds the host's features, which the host changes with commands, so it comes from the
// State; the other pages are fixed in the profile. A page out of range gives an empty vector.
std::vector<uint8_t> Controller::ExtendedFeatures(int page) {
  std::lock_guard<os::RecursiveMutex> g(air_.mutex());
  if (page < 0 || page > kMaxExtendedPage) return {};
  const auto& f = page == 1 ? s_->host_features : profile_.features[static_cast<size_t>(page)];
  return std::vector<uint8_t>(f.begin(), f.end());
}

// Brings the controller to its power-on settings, for the constructor and for HCI_Reset.
// Everything that refers to the old State from outside, meaning scheduled tasks and the peers'
// link pointers, has to be undone before the State is overwritten.
void Controller::ResetState() {
  AbortAllPairings();
  auto& s = *s_;
  // The task ids live only in the State. A task left on the air after the assignment below could
  // no longer be cancelled and would run against the new State.
  for (uint64_t t : s.inquiry_tasks) air_.Cancel(t);
  if (s.periodic_task) air_.Cancel(s.periodic_task);
  for (auto& [a, t] : s.pages) air_.Cancel(t);
  for (auto& [a, t] : s.name_requests) air_.Cancel(t);
  for (auto& [a, t] : s.incoming) air_.Cancel(t);
  for (auto& [a, setup] : s.sync_setups) air_.Cancel(setup.timeout_task);
  if (s.adv_task) air_.Cancel(s.adv_task);
  // The peers of our links hear nothing more from us: their supervision time-out ends the links.
  for (auto& [h, link] : s.links) {
    if (link.loss_task) air_.Cancel(link.loss_task);
    if (link.peer) {
      // The peer may have dropped its end already, so the link is looked up by the peer's own
      // handle, which need not equal ours.
      if (Link* other = link.peer->FindLink(link.peer_handle)) {
        // The peer's link must stop pointing at this controller before our end disappears; its
        // handle here would otherwise lead to no link, or to a later one that reuses the number.
        other->peer = nullptr;
        link.peer->ArmLinkLoss(*other);
      }
    }
  }
  // Links, lists and host settings all go at once. The profile, the faults, the sink and the
  // capture are members of the controller itself and stay as they are.
  s = State{};
  s.class_of_device = profile_.class_of_device;
  // Copies at most kNameSize - 1 bytes, so a long profile name is cut and the last byte of the
  // field stays free for the terminating zero.
  const size_t n = std::min(profile_.name.size(), kNameSize - 1);
  std::memcpy(s.name.data(), profile_.name.data(), n);
}

// Entry point for everything the host sends. The packet is recorded before it is dispatched
// because handlers can answer within the call, and the capture has to show a command ahead of its
// answer. A packet of another H4 type is recorded and has no further effect.
void Controller::HostWrite(uint8_t h4_type, const uint8_t* packet, size_t size) {
  std::lock_guard<os::RecursiveMutex> g(air_.mutex());
  if (capture_) capture_->Record(false, h4_type, std::vector<uint8_t>(packet, packet + size), air_.Now());
  if (h4_type == kH4Command) OnCommand(packet, size);
  if (h4_type == kH4Acl) OnAcl(packet, size);
  if (h4_type == kH4Sco) OnSco(packet, size);
}

// ---- output ----------------------------------------------------------------------------------

void Controller::Deliver(uint8_t type, const std::vector<uint8_t>& packet) {
  // Recorded before the sink runs: the host may write its next command from inside the sink, and
  // that record has to follow this one.
  if (capture_) capture_->Record(true, type, packet, air_.Now());
  if (sink_) sink_(type, packet);
}

// Applies the test's event faults in a fixed order: corruption first, then delay, then reordering.
// A delayed event therefore never takes part in a swap, and a corrupted one can still be delayed
// or held. Packets that are not events pass straight through.
void Controller::Emit(uint8_t type, std::vector<uint8_t> packet) {
  // Drops the last parameter byte and corrects the length, so the host gets a well-framed event
  // that is one byte short: 0E 04 01 03 0C 00 becomes 0E 03 01 03 0C. An event without parameters
  // has nothing to lose and does not use up the count.
  if (type == kH4Event && faults_.corrupt_events > 0 && packet.size() > 2) {
    --faults_.corrupt_events;
    packet.pop_back();
    packet[1] = static_cast<uint8_t>(packet.size() - 2);
  }
  if (type == kH4Event && faults_.event_delay_ms > 0) {
    // The task keeps its own copy of the packet. Deliver runs when the delay is over, so the
    // capture shows the time at which the host got the event.
    air_.After(faults_.event_delay_ms, [this, type, packet] { Deliver(type, packet); });
    return;
  }
  // Tested before the reorder count, so that a held event leaves right behind the next one and is
  // not joined by a second held event. If no other event follows, it stays held.
  if (type == kH4Event && held_event_) {
    Deliver(type, packet);
    auto held = std::move(*held_event_);
    held_event_.reset();
    Deliver(held.first, held.second);
    return;
  }
  // Each count swaps one pair: with a count of 2, the events A B C D reach the host as B A D C.
  if (type == kH4Event && faults_.reorder_events > 0) {
    --faults_.reorder_events;
    held_event_.emplace(type, std::move(packet));
    return;
  }
  Deliver(type, packet);
}

// Builds the event packet: code, one length byte, parameters. The length byte cannot exceed 255,
// so longer parameters are cut to match it; 300 bytes go out as length 255 with the first 255
// bytes.
void Controller::Event(uint8_t code, const std::vector<uint8_t>& params) {
  std::vector<uint8_t> p;
  p.reserve(params.size() + 2);
  p.push_back(code);
  p.push_back(static_cast<uint8_t>(std::min<size_t>(params.size(), 255)));
  p.insert(p.end(), params.begin(), params.begin() + std::min<size_t>(params.size(), 255));
  Emit(kH4Event, std::move(p));
}

// The credits tell the host how many commands it may send next. They and the opcode take three of
// the 255 parameter bytes, which leaves 252 for `ret` before Event cuts it.
void Controller::Complete(uint16_t opcode, const std::vector<uint8_t>& ret) {
  Writer w;
  w.U8(profile_.command_credits).U16(opcode).Bytes(ret.data(), ret.size());
  Event(kEvCommandComplete, w.bytes());
}

// Here the status comes before the credits, whereas Command Complete starts with the credits; HCI
// orders the two events differently.
void Controller::Status(uint16_t opcode, uint8_t status) {
  Event(kEvCommandStatus, Writer().U8(status).U8(profile_.command_credits).U16(opcode).bytes());
}

// ---- command dispatch ------------------------------------------------------------------------

// Commands answered with Command Status; a fault status for them goes into that event.
static bool AnsweredWithStatus(uint16_t opcode) {
  // OnCommand also asks this for commands with too few parameters. A new handler that answers with
  // Command Status needs its opcode here, or its early failures go out as Command Complete, which
  // is not the event the host waits for.
  switch (opcode) {
    case 0x0401: case 0x0405: case 0x0406: case 0x0409: case 0x040A: case 0x0411: case 0x0413:
    case 0x0419: case 0x041B: case 0x041C: case 0x041D: case 0x041F: case 0x0428: case 0x0429:
    case 0x043D: case 0x043E: case 0x0801: case 0x0803: case 0x0804: case 0x0805: case 0x0806:
    case 0x080B: case 0x200D:
    case 0x2013: case 0x2016: case 0x2019:
      return true;
    default:
      return false;
  }
}

// Each entry gives the opcode, the least number of parameter bytes and the handler. OnCommand
// refuses shorter commands, so a handler may read that many bytes without asking ok(); anything
// beyond, as after a minimum of 0, it must check itself. Longer commands are let through. Opcodes
// that share a handler are told apart there by c.opcode, if at all. The order of the entries does
// not matter as long as no opcode appears twice.
const Controller::HandlerEntry Controller::kHandlers[] = {
    // Link control
    {0x0401, 5, &Controller::CmdInquiry},
    {0x0402, 0, &Controller::CmdInquiryCancel},
    {0x0403, 9, &Controller::CmdPeriodicInquiryMode},
    {0x0404, 0, &Controller::CmdExitPeriodicInquiryMode},
    {0x0405, 13, &Controller::CmdCreateConnection},
    {0x0406, 3, &Controller::CmdDisconnect},
    {0x0407, 4, &Controller::CmdAddScoConnection},
    {0x040F, 4, &Controller::CmdChangeConnectionPacketType},
    {0x0428, 17, &Controller::CmdSetupSynchronous},
    {0x0429, 21, &Controller::CmdAcceptSynchronous},
    {0x042A, 7, &Controller::CmdRejectSynchronous},
    {0x043D, 59, &Controller::CmdSetupSynchronous},
    {0x043E, 63, &Controller::CmdAcceptSynchronous},
    {0x0408, 6, &Controller::CmdCreateConnectionCancel},
    {0x0409, 7, &Controller::CmdAcceptConnection},
    {0x040A, 7, &Controller::CmdRejectConnection},
    {0x040B, 22, &Controller::CmdPairingReply},
    {0x040C, 6, &Controller::CmdPairingReply},
    {0x040D, 23, &Controller::CmdPairingReply},
    {0x040E, 6, &Controller::CmdPairingReply},
    {0x0411, 2, &Controller::CmdAuthenticationRequested},
    {0x0413, 3, &Controller::CmdSetConnectionEncryption},
    {0x0419, 10, &Controller::CmdRemoteNameRequest},
    {0x041A, 6, &Controller::CmdRemoteNameRequestCancel},
    {0x041B, 2, &Controller::CmdReadRemoteFeatures},
    {0x041C, 3, &Controller::CmdReadRemoteExtendedFeatures},
    {0x041D, 2, &Controller::CmdReadRemoteVersion},
    {0x041F, 2, &Controller::CmdReadClockOffset},
    {0x042B, 9, &Controller::CmdPairingReply},
    {0x042C, 6, &Controller::CmdPairingReply},
    {0x042D, 6, &Controller::CmdPairingReply},
    {0x042E, 10, &Controller::CmdPairingReply},
    {0x042F, 6, &Controller::CmdPairingReply},
    {0x0430, 38, &Controller::CmdPairingReply},
    {0x0433, 6, &Controller::CmdPairingReply},
    {0x0434, 7, &Controller::CmdPairingReply},
    // Link policy
    {0x0801, 6, &Controller::CmdPowerMode},
    {0x0803, 10, &Controller::CmdPowerMode},
    {0x0804, 2, &Controller::CmdPowerMode},
    {0x0805, 6, &Controller::CmdPowerMode},
    {0x0806, 2, &Controller::CmdPowerMode},
    {0x0809, 2, &Controller::CmdRoleDiscovery},
    {0x080B, 7, &Controller::CmdSwitchRole},
    {0x080C, 2, &Controller::CmdReadLinkPolicy},
    {0x080D, 4, &Controller::CmdHandleStatus},
    {0x080F, 2, &Controller::CmdWriteDefaultLinkPolicy},
    {0x0811, 8, &Controller::CmdSniffSubrating},
    // Controller and baseband
    {0x0C01, 8, &Controller::CmdSimpleStatus},
    {0x0C03, 0, &Controller::CmdReset},
    {0x0C05, 1, &Controller::CmdSetEventFilter},
    {0x0C09, 0, &Controller::CmdReadSecuritySetting},
    {0x0C0A, 1, &Controller::CmdSecuritySetting},
    {0x0C0D, 7, &Controller::CmdReadStoredLinkKey},
    {0x0C11, 1, &Controller::CmdWriteStoredLinkKey},
    {0x0C12, 7, &Controller::CmdDeleteStoredLinkKey},
    {0x0C13, 248, &Controller::CmdChangeLocalName},
    {0x0C14, 0, &Controller::CmdReadLocalName},
    {0x0C16, 2, &Controller::CmdWriteConnectionAcceptTimeout},
    {0x0C17, 0, &Controller::CmdReadPageTimeout},
    {0x0C18, 2, &Controller::CmdWritePageTimeout},
    {0x0C19, 0, &Controller::CmdReadScanEnable},
    {0x0C1A, 1, &Controller::CmdWriteScanEnable},
    {0x0C1C, 4, &Controller::CmdSimpleStatus},
    {0x0C1E, 4, &Controller::CmdSimpleStatus},
    {0x0C1F, 0, &Controller::CmdReadSecuritySetting},
    {0x0C20, 1, &Controller::CmdSecuritySetting},
    {0x0C21, 0, &Controller::CmdReadSecuritySetting},
    {0x0C22, 1, &Controller::CmdSecuritySetting},
    {0x0C23, 0, &Controller::CmdReadClassOfDevice},
    {0x0C24, 3, &Controller::CmdWriteClassOfDevice},
    {0x0C26, 2, &Controller::CmdWriteVoiceSetting},
    {0x0C28, 4, &Controller::CmdWriteAutomaticFlushTimeout},
    {0x0C2D, 3, &Controller::CmdReadTransmitPowerLevel},
    {0x0C31, 1, &Controller::CmdSimpleStatus},
    {0x0C33, 7, &Controller::CmdHostBufferSize},
    {0x0C35, 1, &Controller::CmdHostCompletedPackets},
    {0x0C36, 2, &Controller::CmdReadLinkSupervisionTimeout},
    {0x0C37, 4, &Controller::CmdWriteLinkSupervisionTimeout},
    {0x0C3A, 1, &Controller::CmdWriteCurrentIacLap},
    {0x0C3F, 10, &Controller::CmdSimpleStatus},
    {0x0C43, 1, &Controller::CmdSimpleStatus},
    {0x0C45, 1, &Controller::CmdWriteInquiryMode},
    {0x0C47, 1, &Controller::CmdSimpleStatus},
    {0x0C48, 0, &Controller::CmdReadAfhAssessmentMode},
    {0x0C49, 1, &Controller::CmdWriteAfhAssessmentMode},
    {0x0C52, 241, &Controller::CmdWriteEir},
    {0x0C55, 0, &Controller::CmdReadSimplePairingMode},
    {0x0C56, 1, &Controller::CmdWriteSimplePairingMode},
    {0x0C57, 0, &Controller::CmdReadLocalOobData},
    {0x0C58, 0, &Controller::CmdReadInquiryResponseTxPower},
    {0x0C59, 1, &Controller::CmdSimpleStatus},
    {0x0C5B, 1, &Controller::CmdSimpleStatus},
    {0x0C60, 7, &Controller::CmdSendKeypressNotification},
    {0x0C63, 8, &Controller::CmdSimpleStatus},
    {0x0C6C, 0, &Controller::CmdReadLeHostSupport},
    {0x0C6D, 2, &Controller::CmdWriteLeHostSupport},
    {0x0C7A, 1, &Controller::CmdSimpleStatus},
    // Informational
    {0x1001, 0, &Controller::CmdReadLocalVersion},
    {0x1002, 0, &Controller::CmdReadSupportedCommands},
    {0x1003, 0, &Controller::CmdReadLocalFeatures},
    {0x1004, 1, &Controller::CmdReadLocalExtendedFeatures},
    {0x1005, 0, &Controller::CmdReadBufferSize},
    {0x1009, 0, &Controller::CmdReadBdAddr},
    // Status
    {0x1403, 2, &Controller::CmdReadLinkQuality},
    {0x1405, 2, &Controller::CmdReadRssi},
    {0x1408, 2, &Controller::CmdReadEncryptionKeySize},
    {0x140C, 0, &Controller::CmdGetMwsTransportLayerConfig},
    // Testing
    {0x1804, 1, &Controller::CmdSecuritySetting},
    // LE
    {0x2001, 8, &Controller::CmdLeSetEventMask},
    {0x2002, 0, &Controller::CmdLeReadBufferSize},
    {0x2003, 0, &Controller::CmdLeReadLocalFeatures},
    {0x2005, 6, &Controller::CmdLeSetRandomAddress},
    {0x2006, 15, &Controller::CmdLeSetAdvertisingParameters},
    {0x2007, 0, &Controller::CmdLeReadAdvertisingTxPower},
    {0x2008, 32, &Controller::CmdLeSetAdvertisingData},
    {0x2009, 32, &Controller::CmdLeSetScanResponseData},
    {0x200A, 1, &Controller::CmdLeSetAdvertiseEnable},
    {0x200B, 7, &Controller::CmdLeSetScanParameters},
    {0x200C, 2, &Controller::CmdLeSetScanEnable},
    {0x200D, 25, &Controller::CmdLeCreateConnection},
    {0x200E, 0, &Controller::CmdLeCreateConnectionCancel},
    {0x200F, 0, &Controller::CmdLeReadWhiteListSize},
    {0x2010, 0, &Controller::CmdLeWhiteList},
    {0x2011, 7, &Controller::CmdLeWhiteList},
    {0x2012, 7, &Controller::CmdLeWhiteList},
    {0x2013, 14, &Controller::CmdLeConnectionUpdate},
    {0x2014, 5, &Controller::CmdSimpleStatus},
    {0x2016, 2, &Controller::CmdLeReadRemoteFeatures},
    {0x2020, 14, &Controller::CmdLeRemoteConnParamReply},
    {0x2021, 3, &Controller::CmdLeRemoteConnParamNegReply},
    {0x2018, 0, &Controller::CmdLeRand},
    {0x2019, 28, &Controller::CmdLeStartEncryption},
    {0x201A, 18, &Controller::CmdLeLongTermKeyReply},
    {0x201B, 2, &Controller::CmdLeLongTermKeyNegReply},
    {0x201C, 0, &Controller::CmdLeReadSupportedStates},
    {0x2022, 6, &Controller::CmdLeSetDataLength},
    {0x2023, 0, &Controller::CmdLeReadDefaultDataLength},
    {0x2024, 4, &Controller::CmdSimpleStatus},
    {0x2027, 39, &Controller::CmdLeAddResolvingList},
    {0x2028, 7, &Controller::CmdLeRemoveResolvingList},
    {0x2029, 0, &Controller::CmdLeClearResolvingList},
    {0x202A, 0, &Controller::CmdLeReadResolvingListSize},
    {0x202B, 7, &Controller::CmdLeReadResolvableAddress},
    {0x202C, 7, &Controller::CmdLeReadResolvableAddress},
    {0x202D, 1, &Controller::CmdLeSetAddressResolution},
    {0x202E, 2, &Controller::CmdLeSetRpaTimeout},
    {0x202F, 0, &Controller::CmdLeReadMaximumDataLength},
    // Vendor
    {0xFC01, 6, &Controller::CmdVendorWriteAddress},
    {0xFC18, 0, &Controller::CmdSimpleStatus},
    {0xFC1C, 0, &Controller::CmdSimpleStatus},
    {0xFC1D, 0, &Controller::CmdVendorReadScoPcm},
    {0xFC2E, 0, &Controller::CmdPatchRamStart},
    {0xFC3B, 0, &Controller::CmdSimpleStatus},
    {0xFC4C, 0, &Controller::CmdWriteRam},
    {0xFC4E, 0, &Controller::CmdLaunchRam},
    {0xFC57, 0, &Controller::CmdSimpleStatus},
    {0xFC6D, 0, &Controller::CmdSimpleStatus},
    {0xFC6E, 0, &Controller::CmdVendorFeatures},
    {0xFC79, 0, &Controller::CmdVendorConfigVersion},
    {0xFC7A, 0, &Controller::CmdSimpleStatus},
    {0xFC7B, 0, &Controller::CmdSimpleStatus},
    {0xFC7E, 0, &Controller::CmdSimpleStatus},
    {0xFC8B, 2, &Controller::CmdVendorLightStack},
    {0xFCA2, 0, &Controller::CmdVendorAudioRouteInfo},
    {0xFCBB, 0, &Controller::CmdSimpleStatus},
    {0xFCE9, 1, &Controller::CmdVendorLeExtensions},
    {0xFCF5, 2, &Controller::CmdVendorLinkFeatures},
    {0xFD02, 0, &Controller::CmdSimpleStatus},
    {0xFD1A, 0, &Controller::CmdSimpleStatus},
    {0xFD53, 0, &Controller::CmdVendorLeCapabilities},
};

// Runs one command packet: framing, then faults, then the lookup. The faults come first so that a
// test can silence or fail any opcode, even one the table does not have.
void Controller::OnCommand(const uint8_t* packet, size_t size) {
  Reader r(packet, size);
  const uint16_t opcode = r.U16();
  const uint8_t length = r.U8();
  // The length byte must match exactly: 03 0C 00 is a complete Reset (opcode 0x0C03, no
  // parameters), but one more byte behind it makes the packet be ignored.
  if (!r.ok() || r.remaining() != length) return;  // not a command packet; nothing to answer
  // The handler does not run either, so the command changes nothing and the host sees only
  // silence.
  if (faults_.silent_opcodes.count(opcode)) return;
  auto fault = faults_.status_for_opcode.find(opcode);
  // The forced status replaces the handler altogether. Even a status of success leaves the state
  // as it was.
  if (fault != faults_.status_for_opcode.end()) {
    if (AnsweredWithStatus(opcode)) {
      Status(opcode, fault->second);
    } else {
      CompleteStatus(opcode, fault->second);
    }
    return;
  }
  // A controller without Secure Simple Pairing does not know its commands.
  if (IsSspCommand(opcode) && !SspCapable()) return CompleteStatus(opcode, kUnknownCommand);
  for (const HandlerEntry& e : kHandlers) {
    if (e.opcode != opcode) continue;
    // Checked before the handler runs, so a short command is refused without having changed
    // anything.
    if (length < e.min_params) {
      if (AnsweredWithStatus(opcode)) {
        Status(opcode, kInvalidParameters);
      } else {
        CompleteStatus(opcode, kInvalidParameters);
      }
      return;
    }
    // A new Reader over the parameters alone, so that in a handler remaining() counts parameter
    // bytes and ok() starts out true.
    Command c{opcode, Reader(r.Rest(), length)};
    (this->*e.handler)(c);
    return;
  }
  // Every command with correct framing gets some answer unless it is silenced or its handler
  // chooses not to give one; the host would otherwise wait for its time-out.
  CompleteStatus(opcode, kUnknownCommand);
}

// ---- controller and baseband, informational ----------------------------------------------------

void Controller::CmdReset(Command& c) {
  // The reset is finished before the answer goes out, because the host may send its next command
  // from within the delivery and must find the new State.
  ResetState();
  CompleteStatus(c.opcode, kSuccess);
}

// For commands that have no effect in the simulation: the parameters are neither checked nor
// stored. Set Event Mask (0x0C01) ends here, so the mask a host writes is not kept.
void Controller::CmdSimpleStatus(Command& c) { CompleteStatus(c.opcode, kSuccess); }

// The SCO length is a single byte between 16-bit fields, so the return parameters are 1 + 2 + 1 +
// 2 + 2 = 8 bytes. The host takes the two packet counts as the number of packets it may have
// outstanding.
void Controller::CmdReadBufferSize(Command& c) {
  Complete(c.opcode, Writer()
                         .U8(kSuccess)
                         .U16(profile_.acl_data_length)
                         .U8(profile_.sco_data_length)
                         .U16(profile_.acl_packets)
                         .U16(profile_.sco_packets)
                         .bytes());
}

void Controller::CmdReadLocalVersion(Command& c) {
  Complete(c.opcode, Writer()
                         .U8(kSuccess)
                         .U8(profile_.hci_version)
                         .U16(profile_.hci_revision)
                         .U8(profile_.lmp_version)
                         .U16(profile_.manufacturer)
                         .U16(profile_.lmp_subversion)
                         .bytes());
}

// The address is held in wire order already, so its bytes go out without being reversed.
void Controller::CmdReadBdAddr(Command& c) {
  Complete(c.opcode, Writer().U8(kSuccess).Bytes(profile_.address).bytes());
}

void Controller::CmdReadSupportedCommands(Command& c) {
  Complete(c.opcode, Writer().U8(kSuccess).Bytes(profile_.supported_commands).bytes());
}

void Controller::CmdReadLocalFeatures(Command& c) {
  Complete(c.opcode, Writer().U8(kSuccess).Bytes(profile_.features[0]).bytes());
}

// Page 1 reflects what the host has enabled so far, the other pages come from the profile.
void Controller::CmdReadLocalExtendedFeatures(Command& c) {
  const uint8_t page = c.params.U8();
  if (page > kMaxExtendedPage) {
    // A failure keeps the full layout of 1 + 1 + 1 + 8 = 11 bytes, with zeros for the features, so
    // the host can parse it like a success.
    Complete(c.opcode, Writer().U8(kInvalidParameters).U8(page).U8(kMaxExtendedPage).Zeros(8).bytes());
    return;
  }
  const auto& f = page == 1 ? s_->host_features : profile_.features[page];
  Complete(c.opcode, Writer().U8(kSuccess).U8(page).U8(kMaxExtendedPage).Bytes(f).bytes());
}

void Controller::CmdWriteSimplePairingMode(Command& c) {
  const uint8_t mode = c.params.U8();
  if (mode > 1) return CompleteStatus(c.opcode, kInvalidParameters);
  // Once enabled, only a reset switches Secure Simple Pairing off again.
  if (mode) s_->host_features[0] |= 0x01;
  CompleteStatus(c.opcode, kSuccess);
}

void Controller::CmdReadSimplePairingMode(Command& c) {
  // Simple pairing is bit 0 of the host features, the same byte that holds the LE bits, so this
  // answer and extended page 1 cannot disagree.
  Complete(c.opcode, {kSuccess, static_cast<uint8_t>(s_->host_features[0] & 0x01)});
}

// LE support is bit 1 and simultaneous use bit 2 of the host feature byte. The mask ~0x06 clears
// just these two, so the simple pairing bit survives: 0x01 with LE on and simultaneous off becomes
// 0x03.
void Controller::CmdWriteLeHostSupport(Command& c) {
  const uint8_t le = c.params.U8();
  const uint8_t simultaneous = c.params.U8();
  if (le > 1 || simultaneous > 1) return CompleteStatus(c.opcode, kInvalidParameters);
  auto& b = s_->host_features[0];
  b = static_cast<uint8_t>((b & ~0x06) | (le ? 0x02 : 0) | (simultaneous ? 0x04 : 0));
  CompleteStatus(c.opcode, kSuccess);
}

void Controller::CmdReadLeHostSupport(Command& c) {
  const uint8_t b = s_->host_features[0];
  Complete(c.opcode, {kSuccess, static_cast<uint8_t>((b >> 1) & 1), static_cast<uint8_t>((b >> 2) & 1)});
}

void Controller::CmdChangeLocalName(Command& c) {
  // Cleared first so that no tail of a longer old name remains behind the new one.
  s_->name.fill(0);
  // The smaller of the two sizes guards both sides: extra parameters cannot overflow the field,
  // and Copy is not asked for more than there is, in which case it would copy nothing.
  c.params.Copy(s_->name.data(), std::min(c.params.remaining(), kNameSize));
  CompleteStatus(c.opcode, kSuccess);
}

void Controller::CmdReadLocalName(Command& c) {
  Complete(c.opcode, Writer().U8(kSuccess).Bytes(s_->name).bytes());
}

void Controller::CmdWriteClassOfDevice(Command& c) {
  s_->class_of_device = c.params.U24();
  CompleteStatus(c.opcode, kSuccess);
}

void Controller::CmdReadClassOfDevice(Command& c) {
  Complete(c.opcode, Writer().U8(kSuccess).U24(s_->class_of_device).bytes());
}

// In HCI bit 0 stands for inquiry scan and bit 1 for page scan, so 3 turns both on and is the
// highest value. A refused value leaves the current setting alone.
void Controller::CmdWriteScanEnable(Command& c) {
  const uint8_t v = c.params.U8();
  if (v > 3) return CompleteStatus(c.opcode, kInvalidParameters);
  s_->scan_enable = v;
  CompleteStatus(c.opcode, kSuccess);
}

void Controller::CmdReadScanEnable(Command& c) { Complete(c.opcode, {kSuccess, s_->scan_enable}); }

// Counted in slots of 0.625 ms, so 8192 means 5.12 s. Zero is refused and the previous time-out
// stays in force.
void Controller::CmdWritePageTimeout(Command& c) {
  const uint16_t v = c.params.U16();
  if (v == 0) return CompleteStatus(c.opcode, kInvalidParameters);
  s_->page_timeout = v;
  CompleteStatus(c.opcode, kSuccess);
}

void Controller::CmdReadPageTimeout(Command& c) {
  Complete(c.opcode, Writer().U8(kSuccess).U16(s_->page_timeout).bytes());
}

void Controller::CmdWriteConnectionAcceptTimeout(Command& c) {
  const uint16_t v = c.params.U16();
  if (v == 0) return CompleteStatus(c.opcode, kInvalidParameters);
  s_->accept_timeout = v;
  CompleteStatus(c.opcode, kSuccess);
}

// HCI defines 0 for standard results, 1 for results with RSSI and 2 for those with RSSI or
// extended inquiry response.
void Controller::CmdWriteInquiryMode(Command& c) {
  const uint8_t mode = c.params.U8();
  if (mode > 2) return CompleteStatus(c.opcode, kInvalidParameters);
  s_->inquiry_mode = mode;
  CompleteStatus(c.opcode, kSuccess);
}

void Controller::CmdReadAfhAssessmentMode(Command& c) {
  Complete(c.opcode, {kSuccess, s_->afh_assessment_mode});
}

void Controller::CmdWriteAfhAssessmentMode(Command& c) {
  const uint8_t mode = c.params.U8();
  if (mode > 1) return CompleteStatus(c.opcode, kInvalidParameters);
  s_->afh_assessment_mode = mode;
  CompleteStatus(c.opcode, kSuccess);
}

void Controller::CmdWriteEir(Command& c) {
  // Read only to step over it: the response data starts at the second byte.
  c.params.U8();  // FEC_Required
  c.params.Copy(s_->eir.data(), kEirSize);
  CompleteStatus(c.opcode, kSuccess);
}

// Of the host's buffer sizes only the first, the ACL data length, is kept. The SCO length and the
// two packet counts are accepted and ignored.
void Controller::CmdHostBufferSize(Command& c) {
  s_->host_acl_length = c.params.U16();
  CompleteStatus(c.opcode, kSuccess);
}

void Controller::CmdHostCompletedPackets(Command& c) {
  // Host-to-controller flow control for received data is not modelled; this command never has
  // an answer unless it is malformed.
}

// No link keys are stored in the controller, so both the capacity and the number of keys read are
// 0. The write and delete commands likewise report 0 keys handled with a status of success, which
// leaves the keeping of keys to the host.
void Controller::CmdReadStoredLinkKey(Command& c) {
  Complete(c.opcode, Writer().U8(kSuccess).U16(0).U16(0).bytes());
}

void Controller::CmdWriteStoredLinkKey(Command& c) { Complete(c.opcode, {kSuccess, 0}); }

void Controller::CmdDeleteStoredLinkKey(Command& c) {
  Complete(c.opcode, Writer().U8(kSuccess).U16(0).bytes());
}

void Controller::CmdReadInquiryResponseTxPower(Command& c) { Complete(c.opcode, {kSuccess, 4}); }

void Controller::CmdReadTransmitPowerLevel(Command& c) {
  // A connection handle has 12 bits. The upper four are masked off before the lookup, and the
  // masked value is what the answer carries.
  const uint16_t handle = c.params.U16() & 0x0FFF;
  const uint8_t status = FindLink(handle) ? kSuccess : kUnknownConnection;
  Complete(c.opcode, Writer().U8(status).U16(handle).U8(4).bytes());
}

// Stores the link policy for 0x080D and otherwise just reports whether the handle exists. An
// unknown handle changes nothing and comes back with the error status.
void Controller::CmdHandleStatus(Command& c) {
  const uint16_t handle = c.params.U16() & 0x0FFF;
  Link* link = FindLink(handle);
  if (link && c.opcode == 0x080D) link->link_policy = c.params.U16();
  Complete(c.opcode, Writer().U8(link ? kSuccess : kUnknownConnection).U16(handle).bytes());
}

// With an unknown handle the time-out reads 0, which means something only together with the
// status.
void Controller::CmdReadLinkSupervisionTimeout(Command& c) {
  const uint16_t handle = c.params.U16() & 0x0FFF;
  Link* link = FindLink(handle);
  Complete(c.opcode, Writer()
                         .U8(link ? kSuccess : kUnknownConnection)
                         .U16(handle)
                         .U16(link ? link->supervision_slots : 0)
                         .bytes());
}

// Only BR/EDR links flush; the time-out itself changes nothing on the simulated air.
void Controller::CmdWriteAutomaticFlushTimeout(Command& c) {
  // 2047 slots of 0.625 ms are 1279.375 ms. Zero passes the check as well; in HCI it means no
  // automatic flush.
  constexpr uint16_t kMaxFlushSlots = 0x07FF;
  const uint16_t handle = c.params.U16() & 0x0FFF;
  const uint16_t slots = c.params.U16();
  const Link* link = FindLink(handle);
  uint8_t status = kSuccess;
  if (!link || link->le) status = kUnknownConnection;
  else if (slots > kMaxFlushSlots) status = kInvalidParameters;
  Complete(c.opcode, Writer().U8(status).U16(handle).bytes());
}

// The central sets the time-out for both ends. A peripheral, or either side of an LE link, gets
// kCommandDisallowed, while a handle without a link gets kUnknownConnection.
void Controller::CmdWriteLinkSupervisionTimeout(Command& c) {
  const uint16_t handle = c.params.U16() & 0x0FFF;
  const uint16_t slots = c.params.U16();
  Link* link = FindLink(handle);
  if (!link || link->le || link->role != 0) {
    Complete(c.opcode, Writer().U8(link ? kCommandDisallowed : kUnknownConnection).U16(handle).bytes());
    return;
  }
  link->supervision_slots = slots;
  Complete(c.opcode, Writer().U8(kSuccess).U16(handle).bytes());
  // Each end keeps its own copy, so the peer's is updated at once. After the peer has reset,
  // link->peer is null and only our copy changes.
  if (Link* other = link->peer ? link->peer->FindLink(link->peer_handle) : nullptr) {
    other->supervision_slots = slots;
    Controller* peer = link->peer;
    const uint16_t ph = other->handle;
    // The peer's host hears of it one hop later. The task carries the handle and not the Link
    // pointer, because the link may be gone by then; the lookup inside it drops the event in that
    // case.
    air_.After(kHopMs, [peer, ph, slots] {
      if (peer->FindLink(ph)) peer->Event(kEvLinkSupervisionTimeoutChanged, Writer().U16(ph).U16(slots).bytes());
    });
  }
}

void Controller::CmdReadLinkPolicy(Command& c) {
  const uint16_t handle = c.params.U16() & 0x0FFF;
  Link* link = FindLink(handle);
  Complete(c.opcode, Writer()
                         .U8(link ? kSuccess : kUnknownConnection)
                         .U16(handle)
                         .U16(link ? link->link_policy : 0)
                         .bytes());
}

// An LE link reads the strength at which the peer is heard (its Faults::rssi) when the test set one;
// otherwise, and on BR/EDR (in the golden range), 0.
void Controller::CmdReadRssi(Command& c) {
  const uint16_t handle = c.params.U16() & 0x0FFF;
  const Link* link = FindLink(handle);
  int8_t rssi = 0;
  // The pointer is null once the peer has been reset, while our link waits for its supervision
  // time-out; the reading is then 0.
  if (link != nullptr && link->le && link->peer != nullptr) rssi = link->peer->faults_.rssi.value_or(0);
  // RSSI is signed and travels as a two's complement byte: -60 goes out as 0xC4.
  Complete(c.opcode, Writer().U8(link ? kSuccess : kUnknownConnection).U16(handle).U8(static_cast<uint8_t>(rssi)).bytes());
}

// Each transport's layer and baud-rate count, then every rate toward the MWS device and then every
// rate from it, transport by transport.
void Controller::CmdGetMwsTransportLayerConfig(Command& c) {
  if (!profile_.mws_coexistence) return CompleteStatus(c.opcode, kUnknownCommand);
  // With two transports of 2 and 1 rates the answer has status and count (2 bytes), two layer and
  // count pairs (4), three rates toward the device (12) and three from it (12), 30 bytes in all.
  // The host splits the rates by the counts, so the three loops must visit the transports in the
  // same order.
  Writer w;
  w.U8(kSuccess).U8(static_cast<uint8_t>(profile_.mws_transports.size()));
  for (const Profile::MwsTransport& t : profile_.mws_transports)
    w.U8(t.layer).U8(static_cast<uint8_t>(t.baud_rates.size()));
  for (const Profile::MwsTransport& t : profile_.mws_transports)
    for (const Profile::MwsBaudRate& rate : t.baud_rates) w.U32(rate.to_mws);
  for (const Profile::MwsTransport& t : profile_.mws_transports)
    for (const Profile::MwsBaudRate& rate : t.baud_rates) w.U32(rate.from_mws);
  Complete(c.opcode, w.bytes());
}

// Links on the simulated air report the best value, 0xFF, without being measured. The same byte
// goes out with an unknown handle, so only the status tells the two apart.
void Controller::CmdReadLinkQuality(Command& c) {
  const uint16_t handle = c.params.U16() & 0x0FFF;
  Complete(c.opcode, Writer().U8(FindLink(handle) ? kSuccess : kUnknownConnection).U16(handle).U8(0xFF).bytes());
}

// Role 0 is the central. An unknown handle yields 0 too, so the role counts only when the status
// is kSuccess.
void Controller::CmdRoleDiscovery(Command& c) {
  const uint16_t handle = c.params.U16() & 0x0FFF;
  Link* link = FindLink(handle);
  Complete(c.opcode, Writer()
                         .U8(link ? kSuccess : kUnknownConnection)
                         .U16(handle)
                         .U8(link ? link->role : 0)
                         .bytes());
}

// ---- vendor --------------------------------------------------------------------------------

void Controller::CmdVendorFeatures(Command& c) {
  Complete(c.opcode, Writer().U8(kSuccess).Bytes(profile_.vendor_features).bytes());
}

void Controller::CmdVendorReadScoPcm(Command& c) {
  Complete(c.opcode, Writer().U8(kSuccess).Bytes(profile_.sco_pcm_params).bytes());
}

void Controller::CmdVendorConfigVersion(Command& c) {
  Complete(c.opcode, {kSuccess, profile_.config_version});
}

void Controller::CmdVendorWriteAddress(Command& c) {
  // The new address is the controller's identity from now on: it survives HCI_Reset and driver
  // re-opens, as the firmware keeps it until power is lost.
  profile_.address = c.params.Addr();
  CompleteStatus(c.opcode, kSuccess);
}

void Controller::CmdVendorLeCapabilities(Command& c) {
  // Status, advertising instances, resolvable-address offloading, scan result storage (16-bit),
  // then the resolving-list size in byte 5, filtering support, filter count, energy reporting.
  Complete(c.opcode, Writer()
                         .U8(kSuccess)
                         .U8(4)
                         .U8(1)
                         .U16(0)
                         .U8(profile_.resolving_list_size)
                         .U8(1)
                         .U8(8)
                         .U8(0)
                         .bytes());
}

// One vendor opcode with many operations, chosen by the first parameter byte. Each answer repeats
// that byte behind the status so the host can tell which operation it belongs to.
void Controller::CmdVendorLeExtensions(Command& c) {
  const uint8_t sub = c.params.U8();
  // A true result ends the command here, so VendorResolvingList has to send the answer itself for
  // the sub-operations it takes.
  if (VendorResolvingList(c, sub)) return;
  constexpr uint8_t kWhiteListAddWithAttribute = 0x0E;
  if (sub == kWhiteListAddWithAttribute) {
    // The same white list as LE Add Device To White List; the attribute is the host's business.
    const uint8_t type = c.params.U8() & 1;
    const BdAddr addr = c.params.Addr();
    // The table promises only the sub-operation byte, so the type and address have to be checked
    // here before they reach the list.
    if (!c.params.ok()) return Complete(c.opcode, {kInvalidParameters, sub});
    // The list must not change while a connection attempt is under way, since that attempt may be
    // using it.
    if (s_->initiating) return Complete(c.opcode, {kCommandDisallowed, sub});
    // An entry that is already present needs no room, so adding it again succeeds even when the
    // list is full.
    if (!s_->white_list.count({type, addr}) && s_->white_list.size() >= profile_.white_list_size)
      return Complete(c.opcode, {kMemoryFull, sub});
    s_->white_list.insert({type, addr});
    return Complete(c.opcode, {kSuccess, sub});
  }
  // Filter sub-operations report how many filters of that kind remain free: address, service UUID
  // and solicitation UUID filters 8 each, local name and manufacturer data 4 each. The feature
  // selection's clear (action 2) drops them all.
  constexpr uint8_t kFeatureSelection = 0x05, kFirstFilter = 0x06, kLastFilter = 0x0A;
  // Indexed by sub - kFirstFilter, in the order of the sub-operations: 0x06 uses entry 0 with room
  // for 8, 0x0A entry 4 with room for 4. pf_used has the same order.
  constexpr uint8_t kFilterMax[] = {8, 8, 8, 4, 4};
  constexpr uint8_t kAdd = 0, kDelete = 1, kClear = 2;
  if (sub == kFeatureSelection) {
    if (c.params.U8() == kClear) s_->pf_used.fill(0);
    Complete(c.opcode, {kSuccess, sub, 0});
  } else if (sub >= kFirstFilter && sub <= kLastFilter) {
    const size_t i = sub - kFirstFilter;
    const uint8_t action = c.params.U8();
    uint8_t& used = s_->pf_used[i];
    if (action == kAdd) {
      // Refused before counting, so `used` never exceeds the maximum and the subtraction in the
      // answer cannot wrap. Five adds of kind 0x09 report 3, 2, 1 and 0 free, then kMemoryFull.
      if (used >= kFilterMax[i]) return Complete(c.opcode, {kMemoryFull, sub, 0});
      ++used;
    } else if (action == kDelete) {
      // Deleting from an empty kind succeeds without effect; stepping below 0 would wrap to 255
      // and block every later add.
      if (used > 0) --used;
    } else if (action == kClear) {
      used = 0;
    }
    Complete(c.opcode, {kSuccess, sub, static_cast<uint8_t>(kFilterMax[i] - used)});
  } else {
    // Other sub-operations are accepted without effect, with no count in the answer.
    Complete(c.opcode, {kSuccess, sub});
  }
}

void Controller::CmdVendorLinkFeatures(Command& c) {
  const uint16_t handle = c.params.U16() & 0x0FFF;
  const uint8_t status = FindLink(handle) ? kSuccess : kUnknownConnection;
  Complete(c.opcode, Writer().U8(status).U16(handle).U32(0).bytes());
}

void Controller::CmdVendorLightStack(Command& c) {
  // A profile without the light stack answers as if the opcode did not exist, so a host that
  // probes for it sees an ordinary controller.
  if (!profile_.light_stack) return CompleteStatus(c.opcode, kUnknownCommand);
  // The answer rides in the Command Complete: {status, IPC event, body}.
  const uint16_t ipc_event = c.params.U16();
  // The event number has been read, so Rest() and remaining() describe exactly the message body,
  // which may be empty.
  const std::optional<IpcMessage> answer =
      light_stack_.Answer(ipc_event, c.params.Rest(), c.params.remaining());
  // No answer still needs a Command Complete, as the host waits for one; it then carries the
  // status alone.
  if (!answer)
    CompleteStatus(c.opcode, kSuccess);
  else
    Complete(c.opcode, Writer().U8(kSuccess).U16(answer->event).Bytes(answer->body.data(), answer->body.size()).bytes());
  // Called after the answer has been emitted, and also when there was no answer body.
  LightStreamCheck();
}

// Sends a light stack message that is not the answer to a command, as a vendor event. It takes the
// mutex itself so that it also works outside HostWrite; being recursive, the mutex allows the call
// from inside a command too. Sub-code and event number use 3 of the 255 parameter bytes, so a body
// above 252 bytes is cut by Event.
void Controller::LightStackSend(uint16_t ipc_event, const std::vector<uint8_t>& body) {
  constexpr uint8_t kSubCodeLightStack = 0x1A;
  std::lock_guard<os::RecursiveMutex> lock(air_.mutex());
  Event(kEvVendor, Writer().U8(kSubCodeLightStack).U16(ipc_event).Bytes(body.data(), body.size()).bytes());
}

}  // namespace sim
