// One simulated Bluetooth controller: answers HCI commands from its host with the layouts of the
// Bluetooth Core standard and of the vendor commands the stack uses, and takes part in the
// simulated air. The controller keeps its identity (address, including one set with the vendor
// address command) across HCI_Reset and across driver re-opens.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sim/air.h"
#include "sim/air_faults.h"
#include "sim/air_timing.h"
#include "sim/bytes.h"
#include "sim/light_stack.h"
#include "sim/patch_ram.h"
#include "sim/profile.h"

namespace sim {

class Btsnoop;

// H4 packet types.
inline constexpr uint8_t kH4Command = 1;
inline constexpr uint8_t kH4Acl = 2;
inline constexpr uint8_t kH4Sco = 3;
inline constexpr uint8_t kH4Event = 4;

using LinkKey = std::array<uint8_t, 16>;

// The next `count` procedures of one kind that the host starts end with `status` instead of
// running (0x23 LMP error transaction collision, 0x2A LMP PDU not allowed / different transaction
// collision, or any other status).
struct FailNext {
  int count = 0;
  uint8_t status = 0;
};

// Controller-side faults; set them with the air locked (or before traffic starts).
struct Faults {
  std::set<uint16_t> silent_opcodes;             // no answer at all
  std::map<uint16_t, uint8_t> status_for_opcode;  // answer with this status, do nothing
  std::optional<uint8_t> reject_pages;           // refuse incoming pages by itself with this reason
  bool ignore_pages = false;                     // not connectable: pagers run into page time-out
  uint32_t event_delay_ms = 0;                   // every event to the host arrives this much later
  int reorder_events = 0;                        // swap each of the next N pairs of events
  int corrupt_events = 0;                        // the next N events lose their last parameter byte
  // Security.
  FailNext authentication;  // Authentication_Requested: Authentication Complete with the status
  FailNext encryption;      // Set_Connection_Encryption: Encryption Change with the status
  // The next N times a peer authenticates with a stored key, this controller finds none, whatever
  // its host answers to the Link Key Request (the peer sees 0x06, PIN or key missing).
  int lost_link_keys = 0;
  // The largest encryption key size, in bytes, this controller agrees to; a link gets the smaller
  // of its two ends' sizes.
  uint8_t encryption_key_size = 16;
  // LE: the Nth Long Term Key Request Reply from now (1 the next) reaches the link with its key
  // altered, so the two ends' keys differ.
  int le_alter_ltk_reply = 0;
  // Remote_Name_Request gets its Command Status and then nothing: no page, no completion.
  bool never_complete_names = false;
  // (Enhanced_)Setup_Synchronous_Connection or Add_SCO_Connection: the completion carries the
  // status (0x32 role switch pending, 0x23 collision, ...) and no link comes up.
  FailNext synchronous;
  // LE Create Connection: the next attempt that reaches its advertiser ends with an LE Connection
  // Complete carrying the status (0x3E, the link failed to be established) and no link; the
  // advertiser never learns of it.
  FailNext le_connection;
  // L2CAP packets arriving from the air on these channels never reach the host: a peer whose host
  // ignores them (an LE signalling request left unanswered, say).
  std::set<uint16_t> deaf_cids;
  // ACL data this controller sends over the air (sim/air_faults.h).
  AclAirFaults acl_air;
  // Completed-packet credits reach the host this much later than the packets leave (the host's
  // queues build up meanwhile).
  uint32_t credit_delay_ms = 0;
  // The strength at which every other controller hears this one, in its inquiry results,
  // advertising reports and the RSSI read on an LE link to it, so that a test can place devices
  // near or far; changeable during a run. Unset: inquiry results by the distance of the
  // controllers' indexes, advertising at -50, an LE link's RSSI 0.
  std::optional<int8_t> rssi;
  // This controller answers an inquiry again every so many ms for as long as it runs, as a real
  // device heard several times does (its inquirer may report it once or every time); 0: once.
  uint32_t inquiry_repeat_ms = 0;
};

class Controller {
 public:
  using Sink = std::function<void(uint8_t h4_type, const std::vector<uint8_t>& packet)>;

  Controller(Air& air, int index, Profile profile);
  ~Controller();

  int index() const { return index_; }
  Air& air() { return air_; }
  const Profile& profile() const { return profile_; }

  // Where packets to the host go (nullptr: nowhere). Locks the air.
  void SetHostSink(Sink sink);
  void SetCapture(std::shared_ptr<Btsnoop> capture);
  // One packet from the host (type 1 command, 2 ACL, 3 SCO). Locks the air.
  void HostWrite(uint8_t h4_type, const uint8_t* packet, size_t size);

  Faults& faults() { return faults_; }
  // The light stack behind 0xFC8B (Profile::light_stack); use it with the air locked (or while the
  // host is idle).
  LightStack& light_stack() { return light_stack_; }
  // A message of the light stack's own, in the vendor event {0x1A, IPC event, body}. Locks the air.
  void LightStackSend(uint16_t ipc_event, const std::vector<uint8_t>& body);
  // Patch RAM and its faults; read and set them with the air locked (or while the host is idle).
  PatchRam& patch_ram() { return patch_ram_; }
  // Link loss: both ends see Disconnection Complete with reason 0x08 when their supervision
  // time-out ends; until then nothing crosses and packets sent on the link stay in the controller's
  // buffers unacknowledged. False when no such handle.
  bool DropLink(uint16_t handle);
  // The same for every link (BR/EDR and LE) to the controller at `peer`; false when there is none.
  bool DropLinksTo(const BdAddr& peer);

  // A Hardware Error event (0x10) with `code`, now; the controller itself goes on as before.
  // Locks the air.
  void HardwareError(uint8_t code);
  // RSSI monitoring alerts of the vendor event 0xFF/0xE9 (the simulated RSSI never moves, so a test
  // raises them): on the link with `handle`, or for the advertiser at `addr`. Locks the air.
  void RssiLinkAlert(uint16_t handle, uint8_t alert, int8_t rssi);
  void RssiAdvertiserAlert(const BdAddr& addr, uint8_t alert, int8_t rssi);
  // The link alert on this controller's LE link to `peer`; false when there is none.
  bool RssiLinkAlertTo(const BdAddr& peer, uint8_t alert, int8_t rssi);

  BdAddr address();
  std::vector<uint8_t> ExtendedFeatures(int page);
  // ACL packets the host sent beyond the controller's buffer count (flow-control violations).
  int acl_overruns() const { return acl_overruns_; }
  // What the ACL air faults have done (sim/controller_air_faults.cpp).
  const AclAirFaultState& acl_air_faults_state() const { return acl_air_state_; }
  // SCO packets the host wrote while every SCO buffer still waited for the air: dropped.
  int sco_drops() const { return sco_drops_; }

 // Internal (controller_int.h): one authentication or pairing between two controllers, and what
  // it waits for from one side's host.
  struct Pairing;
  enum class HostRequest : uint8_t { kNone, kLinkKey, kPin, kIoCapability, kConfirmation, kPasskey, kOobData };

 private:
  friend class Air;
  struct Link;
  struct SyncLink;
  struct SyncSetup;
  struct Command;
  struct ResolvingEntry;
  struct PrivacyState;
  // An LE address as it goes over the air or to a host: the address and its HCI type.
  struct LeAddress {
    BdAddr addr{};
    uint8_t type = 0;
  };
  using Handler = void (Controller::*)(Command&);
  struct HandlerEntry {
    uint16_t opcode;
    uint8_t min_params;
    Handler handler;
  };
  static const HandlerEntry kHandlers[];

  // Output to the host.
  void Emit(uint8_t type, std::vector<uint8_t> packet);
  void Deliver(uint8_t type, const std::vector<uint8_t>& packet);
  void Event(uint8_t code, const std::vector<uint8_t>& params);
  void LeMeta(const std::vector<uint8_t>& params) { Event(0x3E, params); }
  void Complete(uint16_t opcode, const std::vector<uint8_t>& ret);
  void CompleteStatus(uint16_t opcode, uint8_t status) { Complete(opcode, {status}); }
  void Status(uint16_t opcode, uint8_t status);

  void OnCommand(const uint8_t* packet, size_t size);
  void OnAcl(const uint8_t* packet, size_t size);
  // One ACL fragment reaching the peer's host, through this controller's air faults.
  void DeliverAclOverAir(uint16_t handle, Controller* peer, uint16_t peer_handle, uint8_t pb,
                         const std::vector<uint8_t>& payload);
  void EmitAclToPeer(Controller* peer, uint16_t peer_handle, uint8_t pb, const std::vector<uint8_t>& payload);
  // When an ACL packet of `bytes` that the host gives now reaches the peer and is acknowledged
  // (controller_timing.cpp).
  airtime::Arrival AclArrival(Link& link, size_t bytes);
  void ResetState();

  Link* FindLink(uint16_t handle);
  Link* FindLinkTo(const BdAddr& peer, bool le);
  uint16_t NewHandle();
  Link& AddLink(Controller* peer, bool le, uint8_t role, const BdAddr& peer_addr, uint8_t peer_type);
  void RemoveLink(uint16_t handle);
  void ArmLinkLoss(Link& link);

  // Procedures across the air.
  void StartInquiry(uint32_t lap, uint8_t length, uint8_t max_responses);
  void EndInquiry(uint8_t status, bool event);
  void InquiryResult(Controller& target);
  void PageArrives(Controller& pager, bool for_name);
  void ConnectBrEdr(Controller& central, Controller& peripheral, bool role_switched, bool encrypted = false);
  void CompleteAccept(Controller& pager, uint8_t role);
  void FailPage(const BdAddr& target, uint8_t status);
  void AdvertisingEvent();
  void ScheduleAdvertising();
  bool ScanSees(Controller& advertiser, std::vector<uint8_t>* report, bool scan_response);
  void ConnectLe(Controller& advertiser);

  // Security procedures (controller_security.cpp).
  bool SspCapable() const;
  bool SspEnabled() const;
  uint64_t NextSecurityDraw();
  static std::shared_ptr<Pairing> BeginPairing(Controller& initiator, Controller& responder);
  static void Ask(const std::shared_ptr<Pairing>& p, int side, HostRequest request);
  static void OnAir(const std::shared_ptr<Pairing>& p, std::function<void()> step);
  static void Answered(const std::shared_ptr<Pairing>& p, int side, HostRequest request, bool positive, uint8_t reason);
  static void StartSimplePairing(const std::shared_ptr<Pairing>& p);
  static void SimplePairingStage1(const std::shared_ptr<Pairing>& p);
  static void SimplePairingResult(const std::shared_ptr<Pairing>& p);
  static void EndSimplePairing(const std::shared_ptr<Pairing>& p, uint8_t status);
  static void EndPairing(const std::shared_ptr<Pairing>& p, uint8_t status, const LinkKey* key = nullptr,
                         uint8_t key_type = 0);
  static void ArmPairingTimeout(const std::shared_ptr<Pairing>& p);
  void AbortPairingWith(const BdAddr& peer);
  void AbortAllPairings();

  // Command handlers.
  void CmdReset(Command& c);
  void CmdSimpleStatus(Command& c);
  void CmdReadBufferSize(Command& c);
  void CmdReadLocalVersion(Command& c);
  void CmdReadBdAddr(Command& c);
  void CmdReadSupportedCommands(Command& c);
  void CmdReadLocalFeatures(Command& c);
  void CmdReadLocalExtendedFeatures(Command& c);
  void CmdWriteSimplePairingMode(Command& c);
  void CmdReadSimplePairingMode(Command& c);
  void CmdWriteLeHostSupport(Command& c);
  void CmdReadLeHostSupport(Command& c);
  void CmdChangeLocalName(Command& c);
  void CmdReadLocalName(Command& c);
  void CmdWriteClassOfDevice(Command& c);
  void CmdReadClassOfDevice(Command& c);
  void CmdWriteScanEnable(Command& c);
  void CmdReadScanEnable(Command& c);
  void CmdWritePageTimeout(Command& c);
  void CmdReadPageTimeout(Command& c);
  void CmdWriteConnectionAcceptTimeout(Command& c);
  void CmdWriteInquiryMode(Command& c);
  void CmdReadAfhAssessmentMode(Command& c);
  void CmdWriteAfhAssessmentMode(Command& c);
  void CmdWriteEir(Command& c);
  void CmdHostBufferSize(Command& c);
  void CmdHostCompletedPackets(Command& c);
  void CmdReadStoredLinkKey(Command& c);
  void CmdWriteStoredLinkKey(Command& c);
  void CmdDeleteStoredLinkKey(Command& c);
  void CmdReadInquiryResponseTxPower(Command& c);
  void CmdReadTransmitPowerLevel(Command& c);
  void CmdHandleStatus(Command& c);
  void CmdReadLinkSupervisionTimeout(Command& c);
  void CmdWriteLinkSupervisionTimeout(Command& c);
  void CmdWriteAutomaticFlushTimeout(Command& c);
  void CmdReadLinkPolicy(Command& c);
  void CmdReadRssi(Command& c);
  void CmdGetMwsTransportLayerConfig(Command& c);
  void CmdReadLinkQuality(Command& c);
  void CmdRoleDiscovery(Command& c);
  void CmdInquiry(Command& c);
  void CmdInquiryCancel(Command& c);
  void CmdPeriodicInquiryMode(Command& c);
  void CmdExitPeriodicInquiryMode(Command& c);
  void CmdSetEventFilter(Command& c);
  void CmdWriteCurrentIacLap(Command& c);
  bool InquiryFilterPasses(Controller& target);
  void StartPeriodicRound();
  void CmdCreateConnection(Command& c);
  void CmdCreateConnectionCancel(Command& c);
  void CmdAcceptConnection(Command& c);
  void CmdRejectConnection(Command& c);
  void CmdDisconnect(Command& c);
  void CmdRemoteNameRequest(Command& c);
  void CmdRemoteNameRequestCancel(Command& c);
  void CmdReadRemoteFeatures(Command& c);
  void CmdReadRemoteExtendedFeatures(Command& c);
  void CmdReadRemoteVersion(Command& c);
  void CmdReadClockOffset(Command& c);
  void CmdSwitchRole(Command& c);
  // Power modes (controller_power.cpp).
  void CmdPowerMode(Command& c);
  void CmdSniffSubrating(Command& c);
  void CmdWriteDefaultLinkPolicy(Command& c);
  void EnterMode(uint16_t handle, uint8_t mode, uint16_t interval);
  void ReportSubrating(uint16_t handle);
  void CmdAuthenticationRequested(Command& c);
  void CmdSetConnectionEncryption(Command& c);
  void CmdPairingReply(Command& c);
  void CmdSendKeypressNotification(Command& c);
  void CmdReadLocalOobData(Command& c);
  void CmdSecuritySetting(Command& c);
  void CmdReadSecuritySetting(Command& c);
  void CmdReadEncryptionKeySize(Command& c);
  void CmdLeReadBufferSize(Command& c);
  void CmdLeReadLocalFeatures(Command& c);
  void CmdLeReadSupportedStates(Command& c);
  void CmdLeReadWhiteListSize(Command& c);
  void CmdLeReadResolvingListSize(Command& c);
  void CmdLeReadDefaultDataLength(Command& c);
  void CmdLeReadMaximumDataLength(Command& c);
  void CmdLeSetRandomAddress(Command& c);
  void CmdLeSetAdvertisingParameters(Command& c);
  void CmdLeReadAdvertisingTxPower(Command& c);
  void CmdLeSetAdvertisingData(Command& c);
  void CmdLeSetScanResponseData(Command& c);
  void CmdLeSetAdvertiseEnable(Command& c);
  void CmdLeSetScanParameters(Command& c);
  void CmdLeSetScanEnable(Command& c);
  void CmdLeCreateConnection(Command& c);
  void CmdLeCreateConnectionCancel(Command& c);
  void CmdLeWhiteList(Command& c);
  void CmdLeConnectionUpdate(Command& c);
  void CmdLeRemoteConnParamReply(Command& c);
  void CmdLeRemoteConnParamNegReply(Command& c);
  void UpdateLeLink(uint16_t handle, uint16_t interval, uint16_t latency, uint16_t timeout);
  void CmdLeReadRemoteFeatures(Command& c);
  void CmdLeRand(Command& c);
  // LE encryption (controller_le_security.cpp).
  void CmdLeStartEncryption(Command& c);
  void CmdLeLongTermKeyReply(Command& c);
  void CmdLeLongTermKeyNegReply(Command& c);
  void CmdLeSetDataLength(Command& c);
  // LL privacy (controller_privacy.cpp).
  bool LlPrivacy() const;
  void CmdLeSetEventMask(Command& c);
  void CmdLeAddResolvingList(Command& c);
  void CmdLeRemoveResolvingList(Command& c);
  void CmdLeClearResolvingList(Command& c);
  void CmdLeReadResolvableAddress(Command& c);
  void CmdLeSetAddressResolution(Command& c);
  void CmdLeSetRpaTimeout(Command& c);
  // Vendor resolving-list sub-operations of 0xFCE9; false for another sub-operation.
  bool VendorResolvingList(Command& c, uint8_t sub);
  ResolvingEntry* FindResolving(uint8_t peer_type, const BdAddr& peer_id);
  const BdAddr& LocalRpaFor(ResolvingEntry& e);
  // The address this controller uses on the air with own address type `own_type` (0-3) towards
  // the peer identity `peer` (own types 2 and 3 use the list's local IRK for it; `generated` tells
  // whether the address is a resolvable one made that way).
  LeAddress OwnAirAddress(uint8_t own_type, const LeAddress& peer, bool* generated = nullptr);
  LeAddress AdvertisingAddress(bool* generated = nullptr);
  uint64_t NextRandom();
  // What this controller reports for an address `seen` on the air: the identity (type 0x02/0x03)
  // when address resolution is on and an entry's peer IRK resolves it, with the resolvable address
  // in `rpa`; else the address itself.
  LeAddress Resolve(const LeAddress& seen, BdAddr* rpa);
  // LE Connection Complete, or LE Enhanced Connection Complete where the host asked for it.
  void ReportLeConnection(const Link& link, const LeAddress& peer, const BdAddr& local_rpa, const BdAddr& peer_rpa);
  void ReportLeConnectionFailure(uint8_t status, uint8_t role, uint8_t peer_type, const BdAddr& peer);
  bool EnhancedLeConnectionComplete() const;
  // Synchronous links (controller_sync.cpp).
  void CmdAddScoConnection(Command& c);
  void CmdSetupSynchronous(Command& c);
  void CmdAcceptSynchronous(Command& c);
  void CmdRejectSynchronous(Command& c);
  void CmdChangeConnectionPacketType(Command& c);
  void StartSyncSetup(uint16_t opcode, uint16_t acl_handle, uint16_t types, uint8_t air_mode, bool linear16,
                      bool add_sco);
  void EndSyncSetup(const BdAddr& peer_addr, uint8_t status, bool add_sco);
  bool SyncRequestFrom(const BdAddr& addr);
  void AcceptSync(const BdAddr& addr, uint16_t types, bool linear16);
  void CmdWriteVoiceSetting(Command& c);
  bool VoiceIsLinear16() const;
  void RejectSync(const BdAddr& addr, uint8_t reason);
  bool DisconnectSync(uint16_t handle, uint8_t reason);
  void RemoveSyncOn(uint16_t acl_handle, uint8_t reason);
  void OnSco(const uint8_t* packet, size_t size);
  void CmdVendorFeatures(Command& c);
  void CmdVendorReadScoPcm(Command& c);
  void CmdVendorConfigVersion(Command& c);
  void CmdVendorWriteAddress(Command& c);
  void CmdVendorLeCapabilities(Command& c);
  void CmdVendorLeExtensions(Command& c);
  void CmdVendorLinkFeatures(Command& c);
  void CmdVendorLightStack(Command& c);
  // Streaming routed audio over the air (controller_light_stream.cpp).
  void LightStreamCheck();
  void LightStreamRequest();
  void LightStreamBurst(const uint8_t* data, size_t len);
  void LightStreamWatch();
  void LightStreamSend(const LightChannel& ch, const std::vector<std::vector<uint8_t>>& frames);
  // Audio routing's capabilities (sim/controller_routing.cpp).
  void CmdVendorAudioRouteInfo(Command& c);
  // Multi-AV fan-out of a packet to handle 0xAAA (sim/controller_multiav.cpp).
  void FanOutMultiAv(const uint8_t* packet, size_t size);
  // L2CAP signalling on a link, either way: pairs our channel with the peer's for the fan-out.
  void NoteMultiAvChannels(uint16_t handle, const uint8_t* l2cap, size_t size, bool from_host);
  // An L2CAP packet (start fragment) from the air for our host: true when the fan-out takes it
  // (the acknowledgements of the frames it numbered itself).
  bool TakeMultiAvAck(uint16_t handle, uint8_t pb, const std::vector<uint8_t>& payload);
  // Patch RAM (controller_patch_ram.cpp).
  void CmdPatchRamStart(Command& c);
  void CmdWriteRam(Command& c);
  void CmdLaunchRam(Command& c);

  Air& air_;
  const int index_;
  Profile profile_;
  Sink sink_;
  std::shared_ptr<Btsnoop> capture_;
  Faults faults_;
  PatchRam patch_ram_;
  LightStack light_stack_;
  std::optional<std::pair<uint8_t, std::vector<uint8_t>>> held_event_;  // reordering
  int acl_overruns_ = 0;
  AclAirFaultState acl_air_state_;
  int sco_drops_ = 0;
  uint64_t rand_state_;
  uint64_t security_draws_ = 0;  // link keys, numbers and OOB data differ from one pairing to the next

  // Host-settable state; ResetState() returns it to the power-on values.
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace sim
