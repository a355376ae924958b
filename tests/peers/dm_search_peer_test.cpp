// Our device manager's search and EIR against an independent host, each on a btvirt controller, in
// real time: our stack node (the dm-search role) searches and discovers a discoverable Bumble peer
// (dm_search_role.py) that holds a serial-port record, and the Bumble peer's inquiry reads the
// EIR our DM wrote, decoding it with its own parser.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "tests/peers/peer_fixture.h"
#include "tests/support/capture.h"

namespace {

constexpr peertest::Limits kLimits = {.up_ms = 30000, .run_ms = 120000, .end_ms = 30000, .stop_ms = 5000};
constexpr uint16_t kRemoteNameRequest = 0x0419;
// Our node stays until the SDP link has gone idle and dropped: btvirt tells the peer nothing once
// our node is gone.
constexpr const char* kNodeEndMs = "12000";
constexpr const char* kCustomUuid = "6E400001B5A3F393E0A9E50E24DCCA9E";

using testsupport::Results;

std::string Upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
  return s;
}

int CommandsSent(const testsupport::Capture& cap, uint16_t opcode) {
  int n = 0;
  for (const testsupport::SnoopPacket& p : cap.packets())
    if (!p.received && p.type == testsupport::kH4Command && p.bytes.size() >= 3 &&
        (p.bytes[0] | (p.bytes[1] << 8)) == opcode)
      ++n;
  return n;
}

class DmSearchWithPeer : public peertest::WithPeer {
 protected:
  DmSearchWithPeer() : WithPeer("peer-dm-search") {}
};

TEST_F(DmSearchWithPeer, OurSearchNamesThePeerAndOurDiscoveryFindsItsSerialPortByItsRecords) {
  peertest::Ran ran;
  // An empty mask: inquiry and names only; then bits 1 (0x1101) and 3 (0x1111) by SDP.
  ASSERT_NO_FATAL_FAILURE(Run({.node = {"dm-search", {"--name", "corvane-dm", "--steps", "search:0,sdp:0xA",
                                                      "--start-ms", "500", "--end-ms", kNodeEndMs}},
                               .peer = {"dm-target", {"--device-name", "bumble-peer", "--class", "0x240404"}},
                               .ready = "ready",
                               .limits = kLimits},
                              &ran));
  const Results& a = ran.node;
  const Results& b = ran.peer;
  SCOPED_TRACE(ran.Trace());
  const std::string peer_address = Upper(b.Get("address"));

  // The discovery asks no name again: BTM's inquiry entry knows it from the search.
  EXPECT_EQ(a.Get("log"), "inq_res " + peer_address + " 240404;inq_cmpl 1;disc_res " + peer_address +
                              " 'bumble-peer' 0 0;disc_cmpl;disc_res " + peer_address + " '' 2 0");
  EXPECT_EQ(CommandsSent(testsupport::Capture(ran.capture), kRemoteNameRequest), 1);
  EXPECT_GE(b.GetInt("link_ups"), 1);
  EXPECT_EQ(a.GetInt("link_downs"), a.GetInt("link_ups"));
}

TEST_F(DmSearchWithPeer, ThePeersInquiryDecodesTheNameAndUuidsOurEirHolds) {
  peertest::Ran ran;
  ASSERT_NO_FATAL_FAILURE(Run({.node = {"dm-search", {"--name", "corvane-eir", "--eir-uuid", "0x1131",
                                                      "--eir-uuid128", kCustomUuid, "--end-ms", "60000"}},
                               .peer = {"eir-reader", {}},
                               .first = peertest::Side::kNode,
                               .ready = "enable",
                               .ends = peertest::Side::kPeer,
                               .other_ends = false,
                               .limits = kLimits},
                              &ran));
  const Results& b = ran.peer;
  SCOPED_TRACE(ran.Trace());

  EXPECT_EQ(b.Get("eir_name"), "corvane-eir");
  EXPECT_EQ(b.GetInt("eir_name_complete"), 1);
  // 0x1131 through the hub, 0x1200 from the DM's own Device ID record.
  EXPECT_EQ(b.Get("eir_uuid16"), "1131,1200");
  std::string uuid128 = b.Get("eir_uuid128");
  uuid128.erase(std::remove(uuid128.begin(), uuid128.end(), '-'), uuid128.end());
  EXPECT_EQ(uuid128, kCustomUuid);
}

}  // namespace
