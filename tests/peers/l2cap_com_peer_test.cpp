// Our stack on a COM port against an independent host and controller: COM 5 is a pty that socat
// bridges to btvirt's H4 socket, so the COM-port transport, not the driver stand-in, carries the
// stack's HCI to btvirt. The stack comes up as a btvirt controller (btvirt refuses the vendor
// commands: the vendor features stay off), pages a Bumble peer on the same btvirt and opens an
// L2CAP channel to it, secured, and 100 kB cross each way. Real time, bounded steps.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/peers/peer_process.h"

namespace {

constexpr long long kBytes = 100 * 1024;
constexpr int kSdu = 1500;
constexpr int kNodeMtu = 1691;
constexpr int kPeerMtu = 1600;
constexpr int kCom = 5;
// The limits only end a hang.
constexpr uint32_t kUpLimitMs = 60000;
constexpr uint32_t kRunLimitMs = 240000;
constexpr uint32_t kPeerEndLimitMs = 60000;
constexpr uint32_t kSigtermLimitMs = 20000;
constexpr auto kPtyLimit = std::chrono::seconds(20);

using peertest::Process;
using testsupport::Results;

TEST(ComPortWithPeer, StackOnAPtyCarries100kEachWayToThePeer) {
  const peertest::Setup setup = peertest::Setup::FromEnvironment();
  ASSERT_TRUE(setup.error.empty()) << setup.error;
  const char* socat = std::getenv("CORVANE_SOCAT");
  ASSERT_TRUE(socat && *socat) << "CMake gives the socat program";
  testsupport::TempFolder dir("peer-com");
  const std::string link = dir.File("com5");
  Process bridge(dir, "socat");
  ASSERT_TRUE(bridge.Start(socat, {"PTY,link=" + link + ",raw,echo=0", "UNIX-CONNECT:" + setup.transport.substr(5)}));
  const auto t0 = std::chrono::steady_clock::now();
  while (!std::filesystem::exists(link) && std::chrono::steady_clock::now() - t0 < kPtyLimit)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(std::filesystem::exists(link));

  const std::vector<std::string> stream = {"--bytes", std::to_string(kBytes), "--peer-bytes", std::to_string(kBytes),
                                           "--sdu", std::to_string(kSdu)};
  // The peer serves and our node pages it: a Bumble client attaches its reader only once its
  // channel is open, and might miss what a fast server sends at once.
  Process node(dir, "node");
  Process peer(dir, "peer");
  std::vector<std::string> peer_args = stream;
  peer_args.insert(peer_args.end(), {"--mtu", std::to_string(kPeerMtu), "--snoop", dir.File("peer.btsnoop")});
  ASSERT_TRUE(peertest::StartPeer(peer, setup, "l2cap-server", peer_args)) << setup.python;
  ASSERT_TRUE(peer.WaitForKey("address", kUpLimitMs)) << peer.Results().output;
  std::vector<std::string> node_args = stream;
  node_args.insert(node_args.end(), {"--mtu", std::to_string(kNodeMtu), "--trace", dir.File("node.trace"),
                                     "--sec-level", "48", "--peer", peer.Results().Get("address"), "--transport",
                                     "PORT=COM5 BAUDRATE=115200 HWFLOWCONTROL=1 NONVRAM", "--com",
                                     std::to_string(kCom), "--com-path", link});
  ASSERT_TRUE(peertest::StartNode(node, setup, "l2cap-client", node_args)) << setup.node;

  int node_rc = -1, peer_rc = -1;
  const bool node_ended = node.Wait(kRunLimitMs, &node_rc);
  const bool peer_ended = peer.Wait(node_ended ? kPeerEndLimitMs : 1, &peer_rc);
  peer.Terminate(kSigtermLimitMs);
  bridge.Terminate(kSigtermLimitMs);
  const Results a = node.Results();
  const Results b = peer.Results();
  SCOPED_TRACE("node:\n" + a.output + "peer:\n" + b.output);
  ASSERT_TRUE(node_ended);
  ASSERT_TRUE(peer_ended);
  EXPECT_EQ(node_rc, 0);
  EXPECT_EQ(peer_rc, 0);
  EXPECT_TRUE(peertest::IsBtvirtAddress(a.Get("address")));
  // Nothing went through the driver stand-in: the COM port carried it all.
  EXPECT_EQ(a.GetInt("acl_written"), 0);
  EXPECT_NE(a.Get("address"), b.Get("address"));
  EXPECT_EQ(a.Get("status"), "done");
  EXPECT_EQ(a.GetInt("buffers_left"), 0) << a.Get("pools_end");
  for (const Results* side : {&a, &b}) {
    EXPECT_EQ(side->GetInt("open"), 1);
    EXPECT_EQ(side->GetInt("sent"), kBytes);
    EXPECT_EQ(side->GetInt("rx_bytes"), kBytes);
    EXPECT_EQ(side->GetInt("bad_sdus"), 0);
  }
  EXPECT_EQ(a.GetInt("peer_mtu"), kPeerMtu);
  EXPECT_EQ(b.GetInt("peer_mtu"), kNodeMtu);
}

}  // namespace
