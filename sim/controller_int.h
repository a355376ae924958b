// Inside the simulated controller: its link and host-state records and the HCI numbers it uses.
// Only sim/controller*.cpp include this.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "sim/air_timing.h"
#include "sim/controller.h"
#include "sim/controller_power.h"
#include "sim/cvsd.h"

namespace sim::hci {

// Status codes.
inline constexpr uint8_t kSuccess = 0x00;
inline constexpr uint8_t kUnknownCommand = 0x01;
inline constexpr uint8_t kUnknownConnection = 0x02;
inline constexpr uint8_t kPageTimeout = 0x04;
inline constexpr uint8_t kAuthenticationFailure = 0x05;
inline constexpr uint8_t kPinOrKeyMissing = 0x06;
inline constexpr uint8_t kConnectionTimeout = 0x08;
inline constexpr uint8_t kConnectionAlreadyExists = 0x0B;
inline constexpr uint8_t kCommandDisallowed = 0x0C;
inline constexpr uint8_t kMemoryFull = 0x07;
inline constexpr uint8_t kAcceptTimeout = 0x10;
inline constexpr uint8_t kInvalidParameters = 0x12;
inline constexpr uint8_t kRemoteUserTerminated = 0x13;
inline constexpr uint8_t kLocalHostTerminated = 0x16;
inline constexpr uint8_t kUnsupportedRemoteFeature = 0x1A;
inline constexpr uint8_t kRoleChangeNotAllowed = 0x21;
inline constexpr uint8_t kLmpResponseTimeout = 0x22;
inline constexpr uint8_t kTransactionCollision = 0x23;
inline constexpr uint8_t kDifferentTransactionCollision = 0x2A;
inline constexpr uint8_t kInsufficientSecurity = 0x2F;

// Event codes.
inline constexpr uint8_t kEvInquiryComplete = 0x01;
inline constexpr uint8_t kEvInquiryResult = 0x02;
inline constexpr uint8_t kEvConnectionComplete = 0x03;
inline constexpr uint8_t kEvConnectionRequest = 0x04;
inline constexpr uint8_t kEvDisconnectionComplete = 0x05;
inline constexpr uint8_t kEvAuthenticationComplete = 0x06;
inline constexpr uint8_t kEvRemoteNameComplete = 0x07;
inline constexpr uint8_t kEvEncryptionChange = 0x08;
inline constexpr uint8_t kEvRemoteFeaturesComplete = 0x0B;
inline constexpr uint8_t kEvRemoteVersionComplete = 0x0C;
inline constexpr uint8_t kEvCommandComplete = 0x0E;
inline constexpr uint8_t kEvCommandStatus = 0x0F;
inline constexpr uint8_t kEvRoleChange = 0x12;
inline constexpr uint8_t kEvCompletedPackets = 0x13;
inline constexpr uint8_t kEvPinCodeRequest = 0x16;
inline constexpr uint8_t kEvLinkKeyRequest = 0x17;
inline constexpr uint8_t kEvLinkKeyNotification = 0x18;
inline constexpr uint8_t kEvClockOffsetComplete = 0x1C;
inline constexpr uint8_t kEvInquiryResultRssi = 0x22;
inline constexpr uint8_t kEvRemoteExtFeaturesComplete = 0x23;
inline constexpr uint8_t kEvExtendedInquiryResult = 0x2F;
inline constexpr uint8_t kEvIoCapabilityRequest = 0x31;
inline constexpr uint8_t kEvIoCapabilityResponse = 0x32;
inline constexpr uint8_t kEvUserConfirmationRequest = 0x33;
inline constexpr uint8_t kEvUserPasskeyRequest = 0x34;
inline constexpr uint8_t kEvRemoteOobDataRequest = 0x35;
inline constexpr uint8_t kEvSimplePairingComplete = 0x36;
inline constexpr uint8_t kEvLinkSupervisionTimeoutChanged = 0x38;
inline constexpr uint8_t kEvUserPasskeyNotification = 0x3B;
inline constexpr uint8_t kEvKeypressNotification = 0x3C;
inline constexpr uint8_t kEvRemoteHostFeatures = 0x3D;
inline constexpr uint8_t kEvModeChange = 0x14;
inline constexpr uint8_t kEvSniffSubrating = 0x2E;
inline constexpr uint8_t kEvLeMeta = 0x3E;
inline constexpr uint8_t kEvVendor = 0xFF;

// LE meta sub-events.
inline constexpr uint8_t kLeConnectionComplete = 0x01;
inline constexpr uint8_t kLeAdvertisingReport = 0x02;
inline constexpr uint8_t kLeConnectionUpdateComplete = 0x03;
inline constexpr uint8_t kLeRemoteFeaturesComplete = 0x04;
inline constexpr uint8_t kLeRemoteConnParamRequest = 0x06;
inline constexpr uint8_t kLeDataLengthChange = 0x07;
inline constexpr uint8_t kLeEnhancedConnectionComplete = 0x0A;

// Advertising types as the host sets them; a scan response is reported as type 4.
inline constexpr uint8_t kAdvInd = 0x00;
inline constexpr uint8_t kAdvDirectInd = 0x01;
inline constexpr uint8_t kAdvScanInd = 0x02;
inline constexpr uint8_t kAdvNonconnInd = 0x03;
inline constexpr uint8_t kReportScanRsp = 0x04;

inline constexpr size_t kEirSize = 240;
inline constexpr size_t kNameSize = 248;
inline constexpr uint8_t kMaxExtendedPage = 2;
inline constexpr uint16_t kFirstHandle = 0x0001;

// LMP features page 0 and host features page 1 bits the security model looks at.
inline constexpr size_t kEncryptionByte = 0;
inline constexpr uint8_t kEncryptionBit = 0x04;
inline constexpr size_t kSspByte = 6;
inline constexpr uint8_t kSspBit = 0x08;
inline constexpr uint8_t kSspHostBit = 0x01;  // page 1 byte 0

// Link key types of Link Key Notification.
inline constexpr uint8_t kKeyCombination = 0x00;
inline constexpr uint8_t kKeyDebugCombination = 0x03;
inline constexpr uint8_t kKeyUnauthenticated = 0x04;
inline constexpr uint8_t kKeyAuthenticated = 0x05;

// IO capabilities and the authentication requirement bit of IO_Capability_Request_Reply.
inline constexpr uint8_t kIoDisplayOnly = 0x00;
inline constexpr uint8_t kIoDisplayYesNo = 0x01;
inline constexpr uint8_t kIoKeyboardOnly = 0x02;
inline constexpr uint8_t kIoNoInputNoOutput = 0x03;
inline constexpr uint8_t kAuthReqMitm = 0x01;

inline constexpr size_t kLinkKeySize = 16;
inline constexpr size_t kPinSize = 16;
inline constexpr uint32_t kMaxPasskey = 999999;
inline constexpr uint8_t kMaxEncryptionKeySize = 16;

// Commands that only a controller with Secure Simple Pairing knows.
bool IsSspCommand(uint16_t opcode);

}  // namespace sim::hci

namespace sim::airtime {

// Virtual milliseconds the air takes for each step.
inline constexpr uint64_t kHopMs = 1;             // one packet across
inline constexpr uint64_t kPageResponseMs = 10;   // page until the peer's Connection Request
inline constexpr uint64_t kLinkSetupMs = 5;       // accept until Connection Complete
inline constexpr uint64_t kInquiryResponseMs = 20;
inline constexpr uint64_t kInquiryUnitMs = 1280;  // Inquiry_Length unit
inline constexpr uint32_t kGiac = 0x9E8B33;
inline constexpr uint32_t kLiac = 0x9E8B00;
inline constexpr uint64_t kRemoteNameMs = 15;
inline constexpr uint64_t kMinAdvertisingMs = 20;
// LMP response time-out: a pairing whose next step waits longer for a host ends with 0x22.
inline constexpr uint64_t kLmpResponseTimeoutMs = 30000;

inline uint64_t SlotsToMs(uint32_t slots) { return (static_cast<uint64_t>(slots) * 625 + 999) / 1000; }

}  // namespace sim::airtime

namespace sim {

struct Controller::Link {
  uint16_t handle = 0;
  bool le = false;
  Controller* peer = nullptr;  // nullptr once the peer is gone (reset) and only the loss remains
  uint16_t peer_handle = 0;
  uint8_t role = 0;  // 0 central, 1 peripheral
  BdAddr peer_addr{};
  uint8_t peer_addr_type = 0;
  uint16_t supervision_slots = 0x7D00;
  uint16_t interval = 0x0028, latency = 0, timeout = 0x01F4;  // LE: 1.25 ms and 10 ms units
  uint16_t link_policy = 0x000F;
  LinkPower power;
  uint64_t loss_task = 0;
  int unacknowledged = 0;  // packets sent after the peer was lost: they hold buffers until the link goes
  // The air both ends share, and what this end may send on it.
  std::shared_ptr<airtime::LinkChannel> channel;
  uint16_t acl_types = airtime::kAclTypesAll;
  uint16_t le_tx_octets = airtime::kLeDefaultPdu;
  // Security: the link key both ends agreed on (set once an authentication or pairing succeeded)
  // and the encryption state.
  bool has_key = false;
  LinkKey key{};
  uint8_t key_type = 0;
  bool encrypted = false;
  // LE encryption: the central waits for the outcome of its LE Start Encryption; the peripheral
  // holds the central's key until its host answers the LTK request.
  bool le_enc_pending = false;
  bool le_ltk_requested = false;
  LinkKey le_central_ltk{};
  uint8_t key_size = 0;
};

// One authentication between two controllers, from the initiator's Link Key Request to its
// Authentication Complete (or, during connection set-up, to Connection Complete on both sides).
// Both controllers hold it under the other's address; a task that runs after it ended sees `over`.
struct Controller::Pairing {
  using Request = HostRequest;
  enum class Model : uint8_t { kNone, kJustWorks, kNumericComparison, kPasskeyEntry, kOutOfBand };
  struct Side {
    Controller* controller = nullptr;
    Request awaiting = Request::kNone;
    LinkKey key{};
    std::vector<uint8_t> pin;
    uint8_t io_capability = 0, oob_present = 0, auth_requirements = 0;
    bool displays = false;  // shows the passkey (User Passkey Notification)
    uint32_t passkey = 0;
    bool oob_matches = false;
  };

  Side side[2];  // 0 initiator, 1 responder
  bool over = false;
  bool ssp = false;
  Model model = Model::kNone;
  uint32_t value = 0;  // the number both sides show, or the passkey the display side shows
  uint64_t timeout_task = 0;
  // During connection set-up: the pager, the paged side and how it accepted (0: become central).
  bool at_setup = false;
  Controller* pager = nullptr;
  Controller* paged = nullptr;
  uint8_t accept_role = 1;

  int SideOf(const Controller* c) const { return side[0].controller == c ? 0 : 1; }
};

// A SCO or eSCO link; its handle is the key of State::sync_links.
struct Controller::SyncLink {
  Controller* peer = nullptr;
  uint16_t peer_handle = 0;
  uint16_t acl_handle = 0;
  uint8_t link_type = 0;  // 0 SCO, 2 eSCO
  uint8_t air_mode = 0;
  // This end's host data is 16-bit linear PCM: on a CVSD link the controller codes it on the way
  // out and decodes what arrives. Other host formats cross the air as they are.
  bool linear16 = false;
  airtime::SyncStream out;  // what this end's host writes, at the link's rate
  CvsdEncoder encoder;      // this end's outgoing voice
  CvsdDecoder decoder;      // the peer's voice arriving here
};

// A synchronous link being set up, held by both sides under the other's address.
struct Controller::SyncSetup {
  bool initiator = false;
  bool add_sco = false;  // Add_SCO_Connection: completes with Connection Complete
  uint8_t link_type = 0;
  uint8_t air_mode = 0;
  uint64_t timeout_task = 0;  // the responder's accept time-out
  uint16_t types = 0;         // synchronous packet types both hosts allow (so far)
  bool linear16 = false;      // this side's host data format (see SyncLink)
};

// One resolving-list entry: a peer's identity with its IRK and ours, and the resolvable addresses
// last used on either side.
struct Controller::ResolvingEntry {
  uint8_t peer_type = 0;  // 0 public, 1 random identity
  BdAddr peer_id{};
  LinkKey peer_irk{};   // least significant byte first, as HCI carries it; zero: the peer uses its identity
  LinkKey local_irk{};  // zero: we use our identity towards this peer
  BdAddr peer_rpa{};    // the peer's resolvable address last resolved (zero: none yet)
  BdAddr local_rpa{};   // ours towards this peer (zero: none yet)
  uint64_t local_rpa_at = 0;  // when it was generated (virtual ms)
};

struct Controller::PrivacyState {
  std::vector<ResolvingEntry> list;
  bool resolution = false;  // LE Set Address Resolution Enable
  uint16_t rpa_timeout_s = 900;
  // LE Set Event Mask; the Core default leaves the enhanced connection complete off.
  uint64_t le_event_mask = 0x1F;
};

struct Controller::Command {
  uint16_t opcode;
  Reader params;
};

struct Controller::State {
  // Multi-AV fan-out (controller_multiav.cpp): our channel of each {handle, peer's channel} as the
  // connection responses paired them, and the next TxSeq of each FCR member the fan-out numbers.
  std::map<std::pair<uint16_t, uint16_t>, uint16_t> multiav_local_cid;
  std::map<std::pair<uint16_t, uint16_t>, uint8_t> multiav_tx_seq;
  std::array<uint8_t, 8> host_features{};  // extended features page 1
  std::array<uint8_t, hci::kNameSize> name{};
  uint32_t class_of_device = 0;
  uint16_t voice_setting = 0x0060;  // Write_Voice_Setting: linear 16-bit 2's complement, CVSD on the air
  uint8_t scan_enable = 0;  // bit 0 inquiry scan, bit 1 page scan
  uint16_t page_timeout = 0x2000;
  uint16_t accept_timeout = 0x1F40;
  uint8_t inquiry_mode = 0;
  uint8_t afh_assessment_mode = 0;
  std::array<uint8_t, hci::kEirSize> eir{};
  uint16_t host_acl_length = 0;  // 0: the host never said
  // The link policy new links start with (Write_Default_Link_Policy_Settings). Every mode is
  // allowed until the host says otherwise, so that hosts that never write it keep their modes.
  uint16_t default_link_policy = 0x000F;
  int acl_in_flight = 0;
  int le_in_flight = 0;
  std::map<uint16_t, Link> links;
  uint16_t next_handle = hci::kFirstHandle;
  // Inquiry.
  bool inquiring = false;
  std::vector<uint64_t> inquiry_tasks;
  int inquiry_left = 0;
  uint32_t inquiry_lap = 0;
  // Periodic inquiry: the next inquiry's start, and what each one repeats.
  bool periodic = false;
  uint64_t periodic_task = 0;
  uint16_t periodic_min = 0, periodic_max = 0;
  uint8_t periodic_length = 0, periodic_responses = 0;
  // Inquiry-result event filters (Set_Event_Filter type 1): a result passes when there are none
  // or any one matches.
  struct InquiryFilter {
    uint8_t condition;  // 1 class of device under a mask, 2 address
    uint32_t cod = 0, cod_mask = 0;
    BdAddr addr{};
  };
  std::vector<InquiryFilter> inquiry_filters;
  // The access codes our inquiry scan answers (Write_Current_IAC_LAP).
  std::vector<uint32_t> iac_laps{airtime::kGiac};
  // Outgoing pages and remote-name requests by target, with the task that ends them.
  std::map<BdAddr, uint64_t> pages;
  std::map<BdAddr, uint64_t> name_requests;
  // Incoming connection requests waiting for the host, by pager, with the accept time-out task.
  std::map<BdAddr, uint64_t> incoming;
  // LE.
  BdAddr random_address{};
  uint16_t adv_interval = 0x0800;
  uint8_t adv_type = hci::kAdvInd;
  uint8_t adv_own_type = 0;
  std::vector<uint8_t> adv_data, scan_rsp;
  bool advertising = false;
  uint64_t adv_task = 0;
  bool scanning = false;
  bool active_scan = false;
  uint8_t scan_filter_policy = 0;  // 1: only white-listed advertisers are reported
  BdAddr adv_direct{};             // the addressee of directed advertising
  bool adv_high_duty = false;
  uint64_t adv_direct_end = 0;     // the task that ends high-duty directed advertising
  // Connection parameter requests a peripheral made, waiting for this (central) host's answer:
  // by our handle, {min, max, latency, timeout}.
  std::map<uint16_t, std::array<uint16_t, 4>> param_requests;
  bool filter_duplicates = false;
  std::set<std::pair<BdAddr, uint8_t>> reported;
  bool initiating = false;
  BdAddr init_peer{};
  uint8_t init_peer_type = 0;
  bool init_white_list = false;
  // Advertising packet filters held, per vendor filter sub-operation 0x06..0x0A.
  std::array<uint8_t, 5> pf_used{};
  // Own address types of scanning and initiating (bit 0: from the random address).
  uint8_t scan_own_type = 0, init_own_type = 0;
  uint16_t init_interval = 0x0028, init_latency = 0, init_timeout = 0x01F4;
  std::set<std::pair<uint8_t, BdAddr>> white_list;
  // Security.
  uint8_t auth_enable = 0;
  uint8_t encryption_mode = 0;
  uint8_t pin_type = 0;
  uint8_t ssp_debug_mode = 0;
  bool has_local_oob = false;
  std::array<uint8_t, 16> oob_hash{}, oob_randomizer{};
  std::map<BdAddr, std::shared_ptr<Pairing>> pairings;  // by peer address
  // Synchronous links by handle, and set-ups in progress by peer address (controller_sync.cpp).
  std::map<uint16_t, SyncLink> sync_links;
  std::map<BdAddr, SyncSetup> sync_setups;
  // LL privacy (controller_privacy.cpp).
  PrivacyState privacy;
  uint8_t adv_peer_type = 0;  // of adv_direct: the peer whose list entry own types 2 and 3 use
};

}  // namespace sim
