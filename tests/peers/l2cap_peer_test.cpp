// Our L2CAP against an independent host: our stack node and a Bumble peer, each on a btvirt
// controller, open a channel on a dynamic PSM, move 100 kB through it each way with the pattern and
// end-mark exchange of the L2CAP roles, the client closes the channel and the idle link goes down
// on both sides. Both ways round: our node pages the peer and opens the channel, and the peer pages
// our node. btvirt runs in real time, so this does too, with bounded steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/peers/peer_fixture.h"
#include "tests/peers/peer_process.h"
#include "tests/support/capture.h"
#include "tests/support/fcr_frames.h"

namespace {

constexpr long long kBytes = 100 * 1024;
constexpr int kSdu = 1500;
// Each side's own MTU differs, so each shows it learned the other's.
constexpr int kNodeMtu = 1691;
constexpr int kPeerMtu = 1600;
constexpr int kPsm = 0x1001;
// The limits only end a hang: a busy machine takes far less (a few seconds each when idle).
constexpr uint32_t kUpLimitMs = 60000;
// A stop on SIGTERM comes at once: well under the peer's step limit and linger (60 s), which a
// peer that ignored it would wait out, and far above what a busy machine takes to end a process.
constexpr uint32_t kSigtermLimitMs = 20000;
// The peer lingers until its link is gone; ours goes by its idle time-out once the channel closed.
constexpr peertest::Limits kLimits = {
    .up_ms = kUpLimitMs, .run_ms = 240000, .end_ms = 60000, .stop_ms = kSigtermLimitMs};

using peertest::Process;
using testsupport::Results;

class L2capWithPeer : public peertest::WithPeer {
 protected:
  L2capWithPeer() : WithPeer("peer-l2cap") {}
  using WithPeer::Run;

  std::vector<std::string> Stream(int mtu) const {
    return {"--bytes", std::to_string(kBytes), "--peer-bytes", std::to_string(kBytes),
            "--sdu",   std::to_string(kSdu),   "--mtu",        std::to_string(mtu)};
  }

  // The whole exchange, with our node as the server or as the client; the peer's host may stop
  // reading for `peer_busy_ms` once the channel is open. With `ertm` the peer's channel runs in
  // enhanced retransmission mode with the frame check on; our server prefers that mode, and our
  // client prefers streaming (which the peer's features lack) with ERTM and basic allowed.
  void Run(bool node_serves, int peer_busy_ms = 0, bool ertm = false);
};

// FCR option modes of the Configuration Requests in a capture that the host sent (or received).
std::vector<int> ConfigRequestModes(const testsupport::Capture& capture, bool received) {
  std::vector<int> modes;
  for (const testsupport::SnoopPacket& p : capture.packets()) {
    const testsupport::Bytes& b = p.bytes;
    if (p.received != received || p.type != testsupport::kH4Acl || b.size() < 16) continue;
    if (testsupport::U16(b, 6) != 0x0001 || b[8] != 0x04) continue;
    const size_t end = std::min(b.size(), size_t{12} + testsupport::U16(b, 10));
    for (size_t o = 16; o + 2 <= end; o += 2 + b[o + 1]) {
      if ((b[o] & 0x7F) == 0x04 && o + 2 < end) modes.push_back(b[o + 2]);
    }
  }
  return modes;
}

// Frames on dynamic channels in one direction, put together from their ACL fragments: how many
// there are and how many end in a wrong frame check.
struct FcsCount {
  int frames = 0;
  int bad = 0;
};
FcsCount CheckDynamicFrames(const testsupport::Capture& capture, bool received) {
  FcsCount n;
  testsupport::Bytes pdu;
  const auto check = [&n](const testsupport::Bytes& f) {
    if (f.size() < 8 || testsupport::U16(f, 2) < 0x40 || size_t{4} + testsupport::U16(f, 0) != f.size()) return;
    ++n.frames;
    if (testsupport::Crc16Bitwise(testsupport::Bytes(f.begin(), f.end() - 2)) != testsupport::U16(f, f.size() - 2)) ++n.bad;
  };
  for (const testsupport::SnoopPacket& p : capture.packets()) {
    const testsupport::Bytes& b = p.bytes;
    if (p.received != received || p.type != testsupport::kH4Acl || b.size() < 4) continue;
    if (((b[1] >> 4) & 0x3) != 0x1) pdu.clear();  // a start fragment
    pdu.insert(pdu.end(), b.begin() + 4, b.end());
    if (pdu.size() >= 4 && pdu.size() == size_t{4} + testsupport::U16(pdu, 0)) {
      check(pdu);
      pdu.clear();
    }
  }
  return n;
}

void L2capWithPeer::Run(bool node_serves, int peer_busy_ms, bool ertm) {
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<std::string> node_args = Stream(kNodeMtu);
  // Our client's service needs authentication and encryption going out.
  if (!node_serves) node_args.insert(node_args.end(), {"--sec-level", "48"});
  // The peer's client takes data only once its channel call has returned to the script, which may
  // be a while after the channel opened on the air: our server sends once the client's data shows
  // that it is taking data.
  if (node_serves) node_args.insert(node_args.end(), {"--send-after-peer-data", "1"});
  std::vector<std::string> peer_args = Stream(kPeerMtu);
  peer_args.insert(peer_args.end(), {"--busy-ms", std::to_string(peer_busy_ms)});
  if (ertm) {
    if (node_serves) {
      node_args.insert(node_args.end(), {"--mode", "ertm"});
    } else {
      node_args.insert(node_args.end(), {"--mode", "stream", "--allowed", "0x19"});
    }
    peer_args.insert(peer_args.end(), {"--mode", "ertm"});
  }

  // The server first; the client pages the address it printed. The peer ends by itself once
  // the link is gone.
  peertest::Ran ran;
  ASSERT_NO_FATAL_FAILURE(Run({.node = {node_serves ? "l2cap-server" : "l2cap-client", node_args},
                               .peer = {node_serves ? "l2cap-client" : "l2cap-server", peer_args},
                               .first = node_serves ? peertest::Side::kNode : peertest::Side::kPeer,
                               .limits = kLimits},
                              &ran));
  const auto real_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  const Results& a = ran.node;
  const Results& b = ran.peer;
  SCOPED_TRACE(ran.Trace());

  // Two controllers of btvirt's; the server's PSM is the dynamic one asked for.
  EXPECT_TRUE(peertest::IsBtvirtAddress(a.Get("address")));
  EXPECT_TRUE(peertest::IsBtvirtAddress(b.Get("address")));
  EXPECT_NE(a.Get("address"), b.Get("address"));
  EXPECT_EQ((node_serves ? a : b).GetInt("registered_psm"), kPsm);

  // The channel opened, each side with the other's MTU.
  EXPECT_EQ(a.GetInt("open"), 1);
  EXPECT_EQ(b.GetInt("open"), 1);
  EXPECT_EQ(a.GetInt("peer_mtu"), kPeerMtu);
  EXPECT_EQ(b.GetInt("peer_mtu"), kNodeMtu);
  const int mode = ertm ? 3 : 0;
  EXPECT_EQ(a.GetInt("mode"), mode);
  EXPECT_EQ(b.GetInt("mode"), mode);
  if (ertm) {
    // Our requests asked for ERTM only (our client fell back from streaming before asking), the
    // peer's for ERTM too, and every frame on the channel carries a valid frame check.
    const testsupport::Capture capture(ran.capture);
    EXPECT_EQ(ConfigRequestModes(capture, false), std::vector<int>{3});
    EXPECT_EQ(ConfigRequestModes(capture, true), std::vector<int>{3});
    for (const bool received : {false, true}) {
      const FcsCount n = CheckDynamicFrames(capture, received);
      EXPECT_GT(n.frames, kBytes / 1010) << (received ? "received" : "sent");
      EXPECT_EQ(n.bad, 0) << (received ? "received" : "sent");
    }
    testsupport::CheckCapture(ran.capture);
  }

  // Every byte both ways, whole SDUs in order, and the one end mark at the client.
  for (const Results* side : {&a, &b}) {
    EXPECT_EQ(side->GetInt("sent"), kBytes);
    EXPECT_EQ(side->GetInt("rx_bytes"), kBytes);
    EXPECT_EQ(side->GetInt("sdus"), (kBytes + kSdu - 1) / kSdu);
    EXPECT_EQ(side->GetInt("largest_sdu"), kSdu);
    EXPECT_EQ(side->GetInt("bad_sdus"), 0);
  }
  EXPECT_EQ(a.GetInt("refused"), 0);
  EXPECT_EQ(a.GetInt("stalled"), 0);
  const Results& client = node_serves ? b : a;
  const Results& server_results = node_serves ? a : b;
  EXPECT_EQ(client.GetInt("done_marks"), 1);
  EXPECT_EQ(server_results.GetInt("done_marks"), 0);
  // Our node sent its SDUs in btvirt's 192-byte pieces, one at a time.
  EXPECT_LE(a.GetInt("acl_largest_payload"), 192);
  EXPECT_EQ(a.GetInt("acl_max_in_controller"), 1);

  // The client closed the channel and the server was told; then the idle link went, on both.
  EXPECT_EQ(client.GetInt("closed"), 1);
  EXPECT_EQ(server_results.GetInt("closed"), 1);
  EXPECT_EQ(client.GetInt("closed_by_peer"), 0);
  EXPECT_EQ(server_results.GetInt("closed_by_peer"), 1);
  for (const Results* side : {&a, &b}) {
    EXPECT_EQ(side->GetInt("link_ups"), 1);
    EXPECT_EQ(side->GetInt("link_downs"), 1);
  }

  // Security mode 4 on both: the client secured the link before its Connection Request, and the
  // server found it encrypted when the channel opened.
  if (!node_serves) {
    EXPECT_EQ(b.GetInt("encrypted"), 1);
    std::vector<uint16_t> order;  // our commands, and 0xA002 for our Connection Request
    const testsupport::Capture capture(ran.capture);
    for (const testsupport::SnoopPacket& p : capture.packets()) {
      if (p.received) continue;
      if (p.type == testsupport::kH4Command && p.bytes.size() >= 3) order.push_back(testsupport::U16(p.bytes, 0));
      if (p.type == testsupport::kH4Acl && p.bytes.size() >= 9 && testsupport::U16(p.bytes, 6) == 0x0001 &&
          p.bytes[8] == 0x02)
        order.push_back(0xA002);
    }
    const auto at = [&](uint16_t x) { return std::find(order.begin(), order.end(), x) - order.begin(); };
    EXPECT_LT(at(0x0411), at(0x0413));
    EXPECT_LT(at(0x0413), at(0xA002));
    EXPECT_LT(at(0xA002), static_cast<long>(order.size()));
  }

  std::printf("node %s: %lld bytes each way in %lld ms (node) / %lld ms (peer); %lld ms in all\n",
              node_serves ? "server" : "client", kBytes, a.GetInt("transfer_ms"), b.GetInt("transfer_ms"), static_cast<long long>(real_ms));
}

TEST_F(L2capWithPeer, OurClientToPeerServer) { Run(false); }

TEST_F(L2capWithPeer, PeerClientToOurServer) { Run(true); }

// Our node writes far faster than the Python host reads; while that host is busy our data waits
// in btvirt (its preload holds a send to a full socket) and our node waits for its credits.
TEST_F(L2capWithPeer, OurClientToABusyPeerServerLosesNothing) { Run(false, 500); }

TEST_F(L2capWithPeer, OurStreamingClientSettlesOnErtmWithPeerServer) { Run(false, 0, true); }

TEST_F(L2capWithPeer, PeerErtmClientToOurErtmServer) { Run(true, 0, true); }

// A peer stopped by its process id while it waits for a channel ends at once, with what it has.
TEST_F(L2capWithPeer, PeerWaitingForAChannelEndsOnSigterm) {
  Process peer(dir_, "peer");
  ASSERT_TRUE(peertest::StartPeer(peer, setup_, "l2cap-server", {})) << setup_.python;
  ASSERT_TRUE(peer.WaitForKey("registered_psm", kUpLimitMs)) << peer.Results().output;
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(peer.Terminate(kSigtermLimitMs));
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  int rc = -1;
  ASSERT_TRUE(peer.Wait(0, &rc));
  const Results b = peer.Results();
  SCOPED_TRACE("peer:\n" + b.output);
  EXPECT_EQ(rc, 128 + 15);
  EXPECT_EQ(b.Get("status"), "stopped");
  EXPECT_EQ(b.GetInt("link_ups"), 0);
  EXPECT_FALSE(b.Has("open"));
  EXPECT_LT(ms, kSigtermLimitMs);
}

}  // namespace
