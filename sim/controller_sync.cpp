// The controller's synchronous links: SCO and eSCO links over an ACL link, set up by one host and
// accepted or rejected by the other, their parameter changes, SCO data across the air and their
// end. Everything here runs with the air locked.
#include <algorithm>
#include <tuple>
#include <utility>
#include <vector>

#include "sim/controller_int.h"

namespace sim {

using namespace hci;
using namespace airtime;

namespace {

constexpr uint8_t kEvSyncConnectionComplete = 0x2C;
constexpr uint8_t kEvSyncConnectionChanged = 0x2D;
constexpr uint8_t kLinkTypeSco = 0x00;
constexpr uint8_t kLinkTypeEsco = 0x02;

// Synchronous packet types of the set-up and accept commands.
constexpr uint16_t kHvTypes = 0x0007;
constexpr uint16_t kEvTypes = 0x0038;
// Add_SCO_Connection carries HV1..HV3 as bits 5..7.
constexpr int kAddScoShift = 5;

// LMP features page 0 the links need.
constexpr size_t kScoByte = 1;
constexpr uint8_t kScoBit = 0x08;
constexpr size_t kEv3Byte = 3;
constexpr uint8_t kEv3Bit = 0x80;

// Air modes of the completion event.
constexpr uint8_t kAirMuLaw = 0x00;
constexpr uint8_t kAirALaw = 0x01;
constexpr uint8_t kAirCvsd = 0x02;
constexpr uint8_t kAirTransparent = 0x03;

// What the link carries each interval: EV3 and HV3 both move 30 bytes every 6 slots; eSCO keeps
// a retransmission window of 2 slots.
constexpr uint8_t kTxInterval = 6;
constexpr uint8_t kEscoRetransWindow = 2;
constexpr uint16_t kPacketLength = 30;

// The interval, window and packet lengths a completion or change reports: eSCO figures only, all
// zero for a SCO link.
Writer& EscoFigures(Writer& w, uint8_t link_type) {
  const bool esco = link_type == kLinkTypeEsco;
  return w.U8(esco ? kTxInterval : 0)
      .U8(esco ? kEscoRetransWindow : 0)
      .U16(esco ? kPacketLength : 0)
      .U16(esco ? kPacketLength : 0);
}

uint8_t AirModeOfVoice(uint16_t voice) {
  switch (voice & 0x3) {
    case 0: return kAirCvsd;
    case 1: return kAirMuLaw;
    case 2: return kAirALaw;
    default: return kAirTransparent;
  }
}

uint8_t AirModeOfCoding(uint8_t coding_format) {
  switch (coding_format) {
    case 0x00: return kAirMuLaw;
    case 0x01: return kAirALaw;
    case 0x02: return kAirCvsd;
    default: return kAirTransparent;
  }
}

// Whether a voice setting's input is 16-bit linear 2's complement samples.
bool Linear16OfVoice(uint16_t voice) {
  constexpr uint16_t kInputCodingMask = 0x0300, kInputFormatMask = 0x00C0, kTwosComplement = 0x0040;
  constexpr uint16_t kSixteenBits = 0x0020;
  return (voice & kInputCodingMask) == 0 && (voice & kInputFormatMask) == kTwosComplement && (voice & kSixteenBits);
}

// The same from the enhanced commands' input coding format, coded data size (bits) and PCM format.
bool Linear16OfInput(uint8_t coding_format, uint16_t coded_bits, uint8_t pcm_format) {
  constexpr uint8_t kLinearPcm = 0x04, kPcmTwosComplement = 0x02;
  return coding_format == kLinearPcm && coded_bits == 16 && pcm_format == kPcmTwosComplement;
}

// Reads the enhanced commands' block from the input coding format to the transport unit sizes and
// returns whether the host's input is 16-bit linear PCM.
bool ReadEnhancedInput(Reader& r) {
  const uint8_t coding = r.U8();
  r.Skip(4 + 5);  // company and codec ids, output coding format
  const uint16_t coded_bits = r.U16();
  r.Skip(2);  // output coded data size
  const uint8_t pcm_format = r.U8();
  r.Skip(1 + 2 + 2 + 2);  // output PCM format, MSB positions, data paths, transport unit sizes
  return Linear16OfInput(coding, coded_bits, pcm_format);
}

bool Has(const Profile& p, size_t byte, uint8_t bit) { return (p.features[0][byte] & bit) != 0; }

// HV1 comes with SCO links; HV2 and HV3 have bits of their own (page 0 byte 1 bits 4 and 5).
uint16_t HvTypesOf(const Profile& p) {
  constexpr uint8_t kHv2Bit = 0x10, kHv3Bit = 0x20;
  return static_cast<uint16_t>(0x0001 | (Has(p, kScoByte, kHv2Bit) ? 0x0002 : 0) | (Has(p, kScoByte, kHv3Bit) ? 0x0004 : 0));
}

}  // namespace

// ---- setting up ----------------------------------------------------------------------------------

void Controller::CmdWriteVoiceSetting(Command& c) {
  constexpr uint16_t kVoiceSettingBits = 0x03FF;
  const uint16_t voice = c.params.U16();
  if (!c.params.ok()) return CompleteStatus(c.opcode, kInvalidParameters);
  s_->voice_setting = voice & kVoiceSettingBits;
  CompleteStatus(c.opcode, kSuccess);
}

bool Controller::VoiceIsLinear16() const { return Linear16OfVoice(s_->voice_setting); }

void Controller::CmdAddScoConnection(Command& c) {
  const uint16_t handle = c.params.U16() & 0x0FFF;
  const uint16_t types = static_cast<uint16_t>((c.params.U16() >> kAddScoShift) & kHvTypes);
  StartSyncSetup(c.opcode, handle, types, AirModeOfVoice(s_->voice_setting), VoiceIsLinear16(), true);
}

void Controller::CmdSetupSynchronous(Command& c) {
  const uint16_t handle = c.params.U16() & 0x0FFF;
  uint16_t types = 0;
  uint8_t air = kAirCvsd;
  bool linear16 = false;
  if (c.opcode == 0x0428) {
    c.params.Skip(8 + 2);  // bandwidths, max latency
    const uint16_t voice = c.params.U16();
    air = AirModeOfVoice(voice);
    linear16 = Linear16OfVoice(voice);
    c.params.U8();  // retransmission effort
    types = c.params.U16();
  } else {
    c.params.Skip(8);
    air = AirModeOfCoding(c.params.U8());
    c.params.Skip(4 + 5 + 4 + 8);  // the rest of the transmit coding, receive coding, frame sizes, bandwidths
    linear16 = ReadEnhancedInput(c.params);
    c.params.Skip(2);  // max latency
    types = c.params.U16();
  }
  if (!c.params.ok()) return Status(c.opcode, kInvalidParameters);
  auto sync = s_->sync_links.find(handle);
  if (sync != s_->sync_links.end()) {
    // A parameter change of a running link: both ends hear the new values.
    Status(c.opcode, kSuccess);
    Controller* peer = sync->second.peer;
    const uint16_t peer_handle = sync->second.peer_handle;
    const uint8_t link_type = sync->second.link_type;
    air_.After(kHopMs, [this, handle, peer, peer_handle, link_type] {
      for (auto [side, h] : {std::pair<Controller*, uint16_t>{this, handle}, {peer, peer_handle}}) {
        if (!side || !side->s_->sync_links.count(h)) continue;
        Writer w;
        side->Event(kEvSyncConnectionChanged, EscoFigures(w.U8(kSuccess).U16(h), link_type).bytes());
      }
    });
    return;
  }
  StartSyncSetup(c.opcode, handle, types, air, linear16, false);
}

void Controller::StartSyncSetup(uint16_t opcode, uint16_t acl_handle, uint16_t types, uint8_t air_mode, bool linear16,
                                bool add_sco) {
  Link* link = FindLink(acl_handle);
  if (!link || link->le || !link->peer) return Status(opcode, kUnknownConnection);
  Controller* peer = link->peer;
  const BdAddr peer_addr = link->peer_addr;
  if (s_->sync_setups.count(peer_addr)) return Status(opcode, kCommandDisallowed);
  Status(opcode, kSuccess);
  const uint8_t link_type_evt = add_sco ? kLinkTypeSco : kLinkTypeEsco;
  if (faults_.synchronous.count > 0) {
    --faults_.synchronous.count;
    const uint8_t status = faults_.synchronous.status;
    air_.After(kHopMs, [this, peer_addr, status, link_type_evt] {
      Event(kEvSyncConnectionComplete,
            Writer().U8(status).U16(0).Bytes(peer_addr).U8(link_type_evt).U8(0).U8(0).U16(0).U16(0).U8(0).bytes());
    });
    return;
  }
  // eSCO when both controllers have it and the host offers EV types; SCO otherwise.
  uint8_t link_type = kLinkTypeSco;
  if (!add_sco && (types & kEvTypes) && Has(profile_, kEv3Byte, kEv3Bit) && Has(peer->profile_, kEv3Byte, kEv3Bit)) {
    link_type = kLinkTypeEsco;
  } else if (!(types & kHvTypes) || !Has(profile_, kScoByte, kScoBit) || !Has(peer->profile_, kScoByte, kScoBit)) {
    air_.After(kHopMs, [this, peer_addr, add_sco] { EndSyncSetup(peer_addr, kUnsupportedRemoteFeature, add_sco); });
    return;
  }
  SyncSetup mine{true, add_sco, link_type, air_mode, 0, types, linear16};
  s_->sync_setups[peer_addr] = mine;
  const BdAddr me = address();
  air_.After(kHopMs, [this, peer, me, mine] {
    if (!s_->sync_setups.count(peer->address())) return;
    SyncSetup theirs = mine;
    theirs.initiator = false;
    peer->Event(kEvConnectionRequest, Writer().Bytes(me).U24(s_->class_of_device).U8(mine.link_type).bytes());
    theirs.timeout_task = air_.After(SlotsToMs(peer->s_->accept_timeout), [this, peer, me] {
      peer->s_->sync_setups.erase(me);
      peer->EndSyncSetup(me, kAcceptTimeout, false);
      auto it = s_->sync_setups.find(peer->address());
      if (it != s_->sync_setups.end()) EndSyncSetup(peer->address(), kAcceptTimeout, it->second.add_sco);
    });
    peer->s_->sync_setups[me] = theirs;
  });
}

// Ends a set-up on this side without a link: the host hears the status.
void Controller::EndSyncSetup(const BdAddr& peer_addr, uint8_t status, bool add_sco) {
  auto it = s_->sync_setups.find(peer_addr);
  if (it != s_->sync_setups.end()) {
    air_.Cancel(it->second.timeout_task);
    s_->sync_setups.erase(it);
  }
  if (add_sco) {
    Event(kEvConnectionComplete, Writer().U8(status).U16(0).Bytes(peer_addr).U8(kLinkTypeSco).U8(0).bytes());
  } else {
    Event(kEvSyncConnectionComplete,
          Writer().U8(status).U16(0).Bytes(peer_addr).U8(kLinkTypeEsco).U8(0).U8(0).U16(0).U16(0).U8(0).bytes());
  }
}

// ---- answering -----------------------------------------------------------------------------------

bool Controller::SyncRequestFrom(const BdAddr& addr) {
  auto it = s_->sync_setups.find(addr);
  return it != s_->sync_setups.end() && !it->second.initiator;
}

void Controller::CmdAcceptSynchronous(Command& c) {
  const BdAddr addr = c.params.Addr();
  uint16_t types = kHvTypes | kEvTypes;
  bool linear16 = false;
  if (c.opcode == 0x0429) {
    c.params.Skip(8 + 2);  // bandwidths, max latency
    linear16 = Linear16OfVoice(c.params.U16());
    c.params.U8();  // retransmission effort
    types = c.params.U16();
  } else {
    c.params.Skip(8 + 5 + 5 + 4 + 8);  // bandwidths, transmit and receive coding, frame sizes, bandwidths
    linear16 = ReadEnhancedInput(c.params);
    c.params.Skip(2);  // max latency
    types = c.params.U16();
  }
  if (!c.params.ok()) return Status(c.opcode, kInvalidParameters);
  if (!SyncRequestFrom(addr)) return Status(c.opcode, kUnknownConnection);
  Status(c.opcode, kSuccess);
  AcceptSync(addr, types, linear16);
}

void Controller::AcceptSync(const BdAddr& addr, uint16_t types, bool linear16) {
  SyncSetup& setup = s_->sync_setups[addr];
  setup.linear16 = linear16;
  air_.Cancel(setup.timeout_task);
  setup.timeout_task = 0;
  // An acceptor that offers no EV type turns an eSCO request into a SCO link.
  if (setup.link_type == kLinkTypeEsco && !(types & kEvTypes) && (types & kHvTypes)) setup.link_type = kLinkTypeSco;
  setup.types &= types;
  air_.After(kLinkSetupMs, [this, addr] {
    Controller* initiator = air_.FindByAddress(addr);
    auto mine = s_->sync_setups.find(addr);
    if (mine == s_->sync_setups.end()) return;
    const SyncSetup setup = mine->second;
    s_->sync_setups.erase(mine);
    if (!initiator || !initiator->s_->sync_setups.count(address())) return;
    const bool initiator_linear16 = initiator->s_->sync_setups[address()].linear16;
    initiator->s_->sync_setups.erase(address());
    Link* acl = FindLinkTo(addr, false);
    Link* peer_acl = initiator->FindLinkTo(address(), false);
    if (!acl || !peer_acl || !acl->peer) {
      EndSyncSetup(addr, kConnectionTimeout, setup.add_sco);
      initiator->EndSyncSetup(address(), kConnectionTimeout, setup.add_sco);
      return;
    }
    SyncLink a{initiator, 0, acl->handle, setup.link_type, setup.air_mode, setup.linear16, {}, {}, {}};
    SyncLink b{this, 0, peer_acl->handle, setup.link_type, setup.air_mode, initiator_linear16, {}, {}, {}};
    const SyncPacket packet = SyncPacketFor(setup.link_type == kLinkTypeEsco, setup.types & HvTypesOf(profile_) &
                                                                                  HvTypesOf(initiator->profile_));
    a.out = SyncStream(air_.Now(), packet, acl->role == 0, profile_.sco_packets);
    b.out = SyncStream(air_.Now(), packet, peer_acl->role == 0, initiator->profile_.sco_packets);
    const uint16_t ha = initiator->NewHandle();
    initiator->s_->sync_links[ha] = b;
    const uint16_t hb = NewHandle();
    s_->sync_links[hb] = a;
    initiator->s_->sync_links[ha].peer_handle = hb;
    s_->sync_links[hb].peer_handle = ha;
    for (auto [side, h, other] : {std::tuple<Controller*, uint16_t, Controller*>{initiator, ha, this}, {this, hb, initiator}}) {
      if (setup.add_sco) {
        side->Event(kEvConnectionComplete, Writer().U8(kSuccess).U16(h).Bytes(other->address()).U8(kLinkTypeSco).U8(0).bytes());
      } else {
        Writer w;
        w.U8(kSuccess).U16(h).Bytes(other->address()).U8(setup.link_type);
        side->Event(kEvSyncConnectionComplete, EscoFigures(w, setup.link_type).U8(setup.air_mode).bytes());
      }
    }
  });
}

void Controller::CmdRejectSynchronous(Command& c) {
  const BdAddr addr = c.params.Addr();
  const uint8_t reason = c.params.U8();
  if (!c.params.ok()) return Status(c.opcode, kInvalidParameters);
  if (!SyncRequestFrom(addr)) return Status(c.opcode, kUnknownConnection);
  if (reason < 0x0D || reason > 0x0F) return Status(c.opcode, kInvalidParameters);
  Status(c.opcode, kSuccess);
  RejectSync(addr, reason);
}

void Controller::RejectSync(const BdAddr& addr, uint8_t reason) {
  const bool add_sco = s_->sync_setups[addr].add_sco;
  EndSyncSetup(addr, reason, add_sco);
  if (Controller* initiator = air_.FindByAddress(addr)) {
    const BdAddr me = address();
    air_.After(kHopMs, [initiator, me, reason, add_sco] {
      if (initiator->s_->sync_setups.count(me)) initiator->EndSyncSetup(me, reason, add_sco);
    });
  }
}

// ---- running links ------------------------------------------------------------------------------

void Controller::CmdChangeConnectionPacketType(Command& c) {
  const uint16_t handle = c.params.U16() & 0x0FFF;
  if (!FindLink(handle) && !s_->sync_links.count(handle)) return Status(c.opcode, kUnknownConnection);
  Status(c.opcode, kSuccess);
  const uint16_t types = c.params.U16();
  if (Link* acl = FindLink(handle)) acl->acl_types = types;
  air_.After(kHopMs, [this, handle, types] {
    if (FindLink(handle) || s_->sync_links.count(handle))
      Event(0x1D, Writer().U8(kSuccess).U16(handle).U16(types).bytes());  // Connection Packet Type Changed
  });
}

bool Controller::DisconnectSync(uint16_t handle, uint8_t reason) {
  auto it = s_->sync_links.find(handle);
  if (it == s_->sync_links.end()) return false;
  Status(0x0406, kSuccess);
  Controller* peer = it->second.peer;
  const uint16_t peer_handle = it->second.peer_handle;
  air_.After(kHopMs, [this, handle, peer, peer_handle, reason] {
    if (!s_->sync_links.erase(handle)) return;
    Event(kEvDisconnectionComplete, Writer().U8(kSuccess).U16(handle).U8(kLocalHostTerminated).bytes());
    if (peer && peer->s_->sync_links.erase(peer_handle))
      peer->Event(kEvDisconnectionComplete, Writer().U8(kSuccess).U16(peer_handle).U8(reason).bytes());
  });
  return true;
}

void Controller::RemoveSyncOn(uint16_t acl_handle, uint8_t reason) {
  Link* acl = FindLink(acl_handle);
  if (acl && !acl->le) {
    // A set-up with that peer cannot finish any more.
    auto setup = s_->sync_setups.find(acl->peer_addr);
    if (setup != s_->sync_setups.end()) {
      const bool initiator = setup->second.initiator;
      const bool add_sco = setup->second.add_sco;
      air_.Cancel(setup->second.timeout_task);
      s_->sync_setups.erase(setup);
      if (initiator) EndSyncSetup(acl->peer_addr, reason, add_sco);
    }
  }
  std::vector<uint16_t> gone;
  for (auto& [h, sync] : s_->sync_links)
    if (sync.acl_handle == acl_handle) gone.push_back(h);
  for (uint16_t h : gone) {
    s_->sync_links.erase(h);
    Event(kEvDisconnectionComplete, Writer().U8(kSuccess).U16(h).U8(reason).bytes());
  }
}

void Controller::OnSco(const uint8_t* packet, size_t size) {
  Reader r(packet, size);
  const uint16_t handle = r.U16() & 0x0FFF;
  const uint8_t length = r.U8();
  if (!r.ok() || r.remaining() != length) return;
  auto it = s_->sync_links.find(handle);
  if (it == s_->sync_links.end()) return;
  SyncLink& link = it->second;
  Controller* peer = link.peer;
  const uint16_t peer_handle = link.peer_handle;
  // Linear samples on a CVSD link take one byte of air data each; a byte left over is no sample.
  const bool coded = link.air_mode == kAirCvsd && link.linear16;
  const size_t air_bytes = coded ? length / 2 : length;
  if (air_bytes == 0) return;
  uint64_t received = 0;
  if (!link.out.Write(air_.Now(), air_bytes, &received)) {
    ++sco_drops_;
    return;
  }
  std::vector<uint8_t> payload =
      coded ? link.encoder.Encode(r.Rest(), air_bytes) : std::vector<uint8_t>(r.Rest(), r.Rest() + length);
  air_.At(received, [peer, peer_handle, payload] {
    if (!peer) return;
    auto there = peer->s_->sync_links.find(peer_handle);
    if (there == peer->s_->sync_links.end()) return;
    SyncLink& in = there->second;
    const std::vector<uint8_t> data =
        in.air_mode == kAirCvsd && in.linear16 ? in.decoder.Decode(payload.data(), payload.size()) : payload;
    Writer w;
    w.U16(peer_handle).U8(static_cast<uint8_t>(data.size())).Bytes(data.data(), data.size());
    peer->Emit(kH4Sco, w.bytes());
  });
}

}  // namespace sim
