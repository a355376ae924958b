// Inside the simulated controller: its link and host-state records and the HCI numbers it uses.
// Only sim/controller*.cpp include this.
#pragma once

#include <array>
#include <map>
#include <set>
#include <vector>

#include "sim/controller.h"

namespace sim::hci {

// Status codes.
inline constexpr uint8_t kSuccess = 0x00;
inline constexpr uint8_t kUnknownCommand = 0x01;
inline constexpr uint8_t kUnknownConnection = 0x02;
inline constexpr uint8_t kPageTimeout = 0x04;
inline constexpr uint8_t kConnectionTimeout = 0x08;
inline constexpr uint8_t kConnectionAlreadyExists = 0x0B;
inline constexpr uint8_t kCommandDisallowed = 0x0C;
inline constexpr uint8_t kAcceptTimeout = 0x10;
inline constexpr uint8_t kInvalidParameters = 0x12;
inline constexpr uint8_t kRemoteUserTerminated = 0x13;
inline constexpr uint8_t kLocalHostTerminated = 0x16;
inline constexpr uint8_t kRoleChangeNotAllowed = 0x21;

// Event codes.
inline constexpr uint8_t kEvInquiryComplete = 0x01;
inline constexpr uint8_t kEvInquiryResult = 0x02;
inline constexpr uint8_t kEvConnectionComplete = 0x03;
inline constexpr uint8_t kEvConnectionRequest = 0x04;
inline constexpr uint8_t kEvDisconnectionComplete = 0x05;
inline constexpr uint8_t kEvRemoteNameComplete = 0x07;
inline constexpr uint8_t kEvRemoteFeaturesComplete = 0x0B;
inline constexpr uint8_t kEvRemoteVersionComplete = 0x0C;
inline constexpr uint8_t kEvCommandComplete = 0x0E;
inline constexpr uint8_t kEvCommandStatus = 0x0F;
inline constexpr uint8_t kEvRoleChange = 0x12;
inline constexpr uint8_t kEvCompletedPackets = 0x13;
inline constexpr uint8_t kEvClockOffsetComplete = 0x1C;
inline constexpr uint8_t kEvInquiryResultRssi = 0x22;
inline constexpr uint8_t kEvRemoteExtFeaturesComplete = 0x23;
inline constexpr uint8_t kEvExtendedInquiryResult = 0x2F;
inline constexpr uint8_t kEvLinkSupervisionTimeoutChanged = 0x38;
inline constexpr uint8_t kEvLeMeta = 0x3E;
inline constexpr uint8_t kEvVendor = 0xFF;

// LE meta sub-events.
inline constexpr uint8_t kLeConnectionComplete = 0x01;
inline constexpr uint8_t kLeAdvertisingReport = 0x02;
inline constexpr uint8_t kLeConnectionUpdateComplete = 0x03;
inline constexpr uint8_t kLeRemoteFeaturesComplete = 0x04;
inline constexpr uint8_t kLeDataLengthChange = 0x07;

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

}  // namespace sim::hci

namespace sim::airtime {

// Virtual milliseconds the air takes for each step.
inline constexpr uint64_t kHopMs = 1;             // one packet across
inline constexpr uint64_t kPageResponseMs = 10;   // page until the peer's Connection Request
inline constexpr uint64_t kLinkSetupMs = 5;       // accept until Connection Complete
inline constexpr uint64_t kInquiryResponseMs = 20;
inline constexpr uint64_t kInquiryUnitMs = 1280;  // Inquiry_Length unit
inline constexpr uint64_t kRemoteNameMs = 15;
inline constexpr uint64_t kMinAdvertisingMs = 20;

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
  uint64_t loss_task = 0;
  int unacknowledged = 0;  // packets sent after the peer was lost: they hold buffers until the link goes
};

struct Controller::Command {
  uint16_t opcode;
  Reader params;
};

struct Controller::State {
  std::array<uint8_t, 8> host_features{};  // extended features page 1
  std::array<uint8_t, hci::kNameSize> name{};
  uint32_t class_of_device = 0;
  uint8_t scan_enable = 0;  // bit 0 inquiry scan, bit 1 page scan
  uint16_t page_timeout = 0x2000;
  uint16_t accept_timeout = 0x1F40;
  uint8_t inquiry_mode = 0;
  uint8_t afh_assessment_mode = 0;
  std::array<uint8_t, hci::kEirSize> eir{};
  uint16_t host_acl_length = 0;  // 0: the host never said
  int acl_in_flight = 0;
  int le_in_flight = 0;
  std::map<uint16_t, Link> links;
  uint16_t next_handle = hci::kFirstHandle;
  // Inquiry.
  bool inquiring = false;
  std::vector<uint64_t> inquiry_tasks;
  int inquiry_left = 0;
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
  bool filter_duplicates = false;
  std::set<std::pair<BdAddr, uint8_t>> reported;
  bool initiating = false;
  BdAddr init_peer{};
  uint8_t init_peer_type = 0;
  bool init_white_list = false;
  uint16_t init_interval = 0x0028, init_latency = 0, init_timeout = 0x01F4;
  std::set<std::pair<uint8_t, BdAddr>> white_list;
};

}  // namespace sim
