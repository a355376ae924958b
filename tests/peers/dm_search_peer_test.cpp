// Our device manager's search and EIR against an independent host, each on a btvirt controller, in
// real time: our stack node (the dm-search role) searches and discovers a discoverable Bumble peer
// (dm_search_role.py) that holds a serial-port record, and the Bumble peer's inquiry reads the
// EIR our DM wrote, decoding it with its own parser.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "tests/peers/peer_fixture.h"
#include "tests/peers/peer_process.h"
#include "tests/support/capture.h"

namespace {

constexpr uint32_t kUpLimitMs = 30000;
constexpr uint32_t kRunLimitMs = 120000;
constexpr uint32_t kPeerEndLimitMs = 30000;
constexpr uint32_t kSigtermLimitMs = 5000;
constexpr uint16_t kRemoteNameRequest = 0x0419;
// Our node stays until the SDP link has gone idle and dropped: btvirt tells the peer nothing once
// our node is gone.
constexpr const char* kNodeEndMs = "12000";
constexpr const char* kCustomUuid = "6E400001B5A3F393E0A9E50E24DCCA9E";

using peertest::Process;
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
  Process node(dir_, "node");
  Process peer(dir_, "peer");
  ASSERT_TRUE(peertest::StartPeer(peer, setup_, "dm-target",
                                  {"--device-name", "bumble-peer", "--class", "0x240404", "--snoop",
                                   dir_.File("peer.btsnoop")}))
      << setup_.python;
  ASSERT_TRUE(peer.WaitForKey("ready", kUpLimitMs)) << peer.Results().output;
  const std::string peer_address = Upper(peer.Results().Get("address"));
  // An empty mask: inquiry and names only; then bits 1 (0x1101) and 3 (0x1111) by SDP.
  ASSERT_TRUE(peertest::StartNode(node, setup_, "dm-search",
                                  {"--peer", peer_address, "--name", "corvane-dm", "--steps", "search:0,sdp:0xA",
                                   "--start-ms", "500", "--end-ms", kNodeEndMs, "--trace", dir_.File("node.trace"),
                                   "--capture", dir_.File("node.btsnoop")}))
      << setup_.node;
  int node_rc = -1;
  int peer_rc = -1;
  const bool node_ended = node.Wait(kRunLimitMs, &node_rc);
  const bool peer_ended = peer.Wait(node_ended ? kPeerEndLimitMs : 1, &peer_rc);
  peer.Terminate(kSigtermLimitMs);
  const Results a = node.Results();
  const Results b = peer.Results();
  SCOPED_TRACE("node:\n" + a.output + "peer:\n" + b.output);
  ASSERT_TRUE(node_ended);
  EXPECT_TRUE(peer_ended);
  EXPECT_EQ(node_rc, 0);
  EXPECT_EQ(peer_rc, 0);
  EXPECT_EQ(a.Get("status"), "done");
  EXPECT_FALSE(a.Has("error")) << a.Get("error");
  EXPECT_FALSE(b.Has("error")) << b.Get("error");

  // The discovery asks no name again: BTM's inquiry entry knows it from the search.
  EXPECT_EQ(a.Get("log"), "inq_res " + peer_address + " 240404;inq_cmpl 1;disc_res " + peer_address +
                              " 'bumble-peer' 0 0;disc_cmpl;disc_res " + peer_address + " '' 2 0");
  EXPECT_EQ(CommandsSent(testsupport::Capture(dir_.File("node.btsnoop")), kRemoteNameRequest), 1);
  EXPECT_GE(b.GetInt("link_ups"), 1);
  EXPECT_EQ(a.GetInt("link_downs"), a.GetInt("link_ups"));
}

TEST_F(DmSearchWithPeer, ThePeersInquiryDecodesTheNameAndUuidsOurEirHolds) {
  Process node(dir_, "node");
  Process peer(dir_, "peer");
  ASSERT_TRUE(peertest::StartNode(node, setup_, "dm-search",
                                  {"--name", "corvane-eir", "--eir-uuid", "0x1131", "--eir-uuid128", kCustomUuid,
                                   "--end-ms", "60000", "--trace", dir_.File("node.trace"), "--capture",
                                   dir_.File("node.btsnoop")}))
      << setup_.node;
  ASSERT_TRUE(node.WaitForKey("enable", kUpLimitMs)) << node.Results().output;
  const std::string node_address = node.Results().Get("address");
  ASSERT_TRUE(peertest::IsBtvirtAddress(node_address)) << node.Results().output;
  ASSERT_TRUE(peertest::StartPeer(peer, setup_, "eir-reader",
                                  {"--peer", node_address, "--snoop", dir_.File("peer.btsnoop")}))
      << setup_.python;
  int peer_rc = -1;
  const bool peer_ended = peer.Wait(kRunLimitMs, &peer_rc);
  node.Terminate(kSigtermLimitMs);
  peer.Terminate(kSigtermLimitMs);
  const Results b = peer.Results();
  SCOPED_TRACE("node:\n" + node.Results().output + "peer:\n" + b.output);
  ASSERT_TRUE(peer_ended);
  EXPECT_EQ(peer_rc, 0);
  EXPECT_FALSE(b.Has("error")) << b.Get("error");

  EXPECT_EQ(b.Get("eir_name"), "corvane-eir");
  EXPECT_EQ(b.GetInt("eir_name_complete"), 1);
  // 0x1131 through the hub, 0x1200 from the DM's own Device ID record.
  EXPECT_EQ(b.Get("eir_uuid16"), "1131,1200");
  std::string uuid128 = b.Get("eir_uuid128");
  uuid128.erase(std::remove(uuid128.begin(), uuid128.end(), '-'), uuid128.end());
  EXPECT_EQ(uuid128, kCustomUuid);
}

}  // namespace
