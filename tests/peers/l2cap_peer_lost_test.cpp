// A Bumble peer killed in the middle of the 100 kB exchange. btvirt tells our side nothing (no
// peer-loss report, no supervision time-out), so our node's transfer simply stalls: it gives up
// after its stall limit and closes the channel. The disconnection request never gets an answer
// (it cannot even leave: btvirt's one ACL buffer holds a packet it will not give back), so the
// channel goes when the request times out. Then the idle link's disconnection fails at btvirt,
// whose side of the link went with the peer, and L2CAP gives the link up after its own time-out.
// Everything is released and no GKI buffer stays in use.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "stack/l2cap/l2c_api.h"
#include "stack/l2cap/l2c_int.h"
#include "tests/peers/peer_process.h"

namespace {

constexpr long long kBytes = 100 * 1024;
constexpr long long kKillAtBytes = kBytes / 2;
// No data either way for this long, counted from the peer's kill (the node's stall clock starts
// when the test creates the arming file), ends our node's transfer: a machine that pauses the
// exchange before the kill cannot end it.
constexpr uint32_t kStallLimitMs = 2000;
// The stack's time-outs shortened through the role's options (seconds): the unanswered channel
// disconnection, the idle link, the unanswered link disconnection.
constexpr uint32_t kChnlDiscTout = 2;
constexpr uint32_t kLinkIdleTout = 1;
constexpr uint32_t kLinkDiscTout = 2;
// These only end a hang.
constexpr uint32_t kUpLimitMs = 60000;
constexpr uint32_t kMidTransferLimitMs = 120000;
constexpr uint32_t kTimerSlackMs = 1500;
constexpr long long kTickMs = 10;  // one GKI tick
// The stall and the three time-outs on ticks that a busy machine slows down: twice that, and a
// minute more, only ends a hang.
constexpr uint32_t kNodeLimitMs =
    2 * (kStallLimitMs + (kChnlDiscTout + kLinkIdleTout + kLinkDiscTout) * 1000 + 4 * kTimerSlackMs) + 60000;

using peertest::Process;
using testsupport::Results;

TEST(L2capWithPeerLost, PeerKilledMidTransferOurNodeTimesOutAndReleasesEverything) {
  const peertest::Setup setup = peertest::Setup::FromEnvironment();
  ASSERT_TRUE(setup.error.empty()) << setup.error;
  testsupport::TempFolder dir("peer-l2cap-lost");
  const std::vector<std::string> stream = {"--bytes", std::to_string(kBytes), "--peer-bytes", std::to_string(kBytes)};
  const auto t0 = std::chrono::steady_clock::now();

  Process peer(dir, "peer");
  std::vector<std::string> peer_args = stream;
  peer_args.insert(peer_args.end(), {"--progress-at", std::to_string(kKillAtBytes)});
  ASSERT_TRUE(peertest::StartPeer(peer, setup, "l2cap-server", peer_args)) << setup.python;
  ASSERT_TRUE(peer.WaitForKey("address", kUpLimitMs)) << peer.Results().output;

  Process node(dir, "node");
  std::vector<std::string> node_args = stream;
  const std::string armed = dir.File("peer-killed");
  node_args.insert(node_args.end(),
                   {"--peer", peer.Results().Get("address"), "--stall-limit-ms", std::to_string(kStallLimitMs),
                    "--stall-armed-by", armed, "--chnl-disc-tout", std::to_string(kChnlDiscTout),
                    "--link-idle-tout", std::to_string(kLinkIdleTout), "--link-disc-tout",
                    std::to_string(kLinkDiscTout), "--trace", dir.File("node.trace")});
  ASSERT_TRUE(peertest::StartNode(node, setup, "l2cap-client", node_args)) << setup.node;
  ASSERT_TRUE(peer.WaitForKey("progress", kMidTransferLimitMs)) << peer.Results().output;
  peer.Kill();
  std::FILE* mark = std::fopen(armed.c_str(), "w");
  ASSERT_NE(mark, nullptr);
  std::fclose(mark);

  int node_rc = -1;
  const bool node_ended = node.Wait(kNodeLimitMs, &node_rc);
  const auto real_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  const Results a = node.Results();
  SCOPED_TRACE("node:\n" + a.output + "peer:\n" + peer.Results().output);
  ASSERT_TRUE(node_ended);
  EXPECT_EQ(node_rc, 0);
  EXPECT_EQ(a.Get("status"), "done");

  // The channel was open and the exchange stopped half-way: the end mark never came.
  EXPECT_EQ(a.GetInt("open"), 1);
  EXPECT_EQ(a.GetInt("bad_sdus"), 0);
  EXPECT_EQ(a.GetInt("done_marks"), 0);
  EXPECT_EQ(a.GetInt("stalled"), 1);

  // Our node closed the channel; no answer came, and the request timed out as the L2CAP timer says:
  // on the stack's own clock, whose ticks fall behind real time on a busy machine as its timers do.
  EXPECT_EQ(a.GetInt("closed"), 1);
  EXPECT_EQ(a.GetInt("closed_by_peer"), 0);
  EXPECT_EQ(a.GetInt("disconnect_result"), L2CAP_DISC_TIMEOUT);
  const long long disc_stack_ms = (a.GetInt("closed_ticks") - a.GetInt("disconnect_req_ticks")) * kTickMs;
  EXPECT_GE(disc_stack_ms, kChnlDiscTout * 1000LL);
  EXPECT_LE(disc_stack_ms, kChnlDiscTout * 1000LL + kTimerSlackMs);
  // Real time never runs slower than the stack's ticks: a lower bound holds there too.
  const long long disc_ms = a.GetInt("closed_ms") - a.GetInt("disconnect_req_ms");
  EXPECT_GE(disc_ms, kChnlDiscTout * 1000LL);

  // The link went too, and with it every buffer that was waiting for it.
  EXPECT_EQ(a.GetInt("link_ups"), 1);
  EXPECT_EQ(a.GetInt("link_downs"), 1);
  EXPECT_GE(a.GetInt("link_down_ms"), a.GetInt("closed_ms") + kLinkIdleTout * 1000LL);
  EXPECT_EQ(a.GetInt("buffers_left"), 0) << "GKI buffers left in use per pool: " << a.Get("pools_end");

  std::printf("peer killed after %lld bytes; node stalled at %lld sent / %lld received, channel gone %lld ms "
              "(%lld ms of stack time) and link %lld ms after the close; %lld ms in all\n",
              peer.Results().GetInt("progress"), a.GetInt("sent"), a.GetInt("rx_bytes"), disc_ms, disc_stack_ms,
              a.GetInt("link_down_ms") - a.GetInt("disconnect_req_ms"), static_cast<long long>(real_ms));
}

}  // namespace
