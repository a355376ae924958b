// Two stacks, each in its own process, on one simulated air with hub time: B scans and serves a
// PSM, A connects to it, both configure MTU 1691, a 1500-byte SDU crosses as one, a channel
// disconnect from either side and the idle-link time-out take the link down. Run on both stock
// controller profiles: 1021-byte buffers, and one 192-byte buffer (every packet waits for its
// credit). The controllers' captures are checked packet by packet and with the analysers.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "os/fs.h"
#include "sim/profile.h"
#include "tests/sim/sim_fixture.h"
#include "tests/support/stack_harness.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint16_t kPsm = 0x1001;
constexpr uint16_t kMtu = 1691;
constexpr int kSdu = 1500;
constexpr long long kIdleTimeoutMs = 3000;  // the link's inactivity time-out after its last channel

// HCI opcodes and event codes the capture is checked for.
constexpr uint16_t kOpCreateConnection = 0x0405;
constexpr uint16_t kOpDisconnect = 0x0406;
constexpr uint16_t kOpAcceptConnection = 0x0409;
constexpr uint16_t kOpWriteScanEnable = 0x0C1A;
constexpr uint8_t kEvDisconnectionComplete = 0x05;
constexpr uint8_t kEvCompletedPackets = 0x13;
constexpr uint8_t kReasonLocalHost = 0x13;

// L2CAP signalling codes.
constexpr uint8_t kSigConnReq = 0x02, kSigConnRsp = 0x03, kSigCfgReq = 0x04, kSigCfgRsp = 0x05,
                  kSigDiscReq = 0x06, kSigDiscRsp = 0x07, kSigInfoReq = 0x0A, kSigInfoRsp = 0x0B;

struct Packet {
  bool received;  // by the host
  uint8_t type;   // H4
  Bytes bytes;    // without the type byte
};

// A btsnoop capture (version 1, datalink 1002: each packet starts with its H4 type).
std::vector<Packet> ReadCapture(const std::string& path) {
  std::vector<Packet> out;
  std::FILE* f = os::OpenFile(path, "rb");
  if (!f) return out;
  Bytes all;
  uint8_t buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) all.insert(all.end(), buf, buf + n);
  std::fclose(f);
  auto be32 = [&](size_t at) {
    return (uint32_t{all[at]} << 24) | (uint32_t{all[at + 1]} << 16) | (uint32_t{all[at + 2]} << 8) | all[at + 3];
  };
  size_t pos = 16;
  while (pos + 24 <= all.size()) {
    const uint32_t incl = be32(pos + 4);
    const uint32_t flags = be32(pos + 8);
    pos += 24;
    if (incl == 0 || pos + incl > all.size()) break;
    out.push_back({(flags & 1) != 0, all[pos], Bytes(all.begin() + pos + 1, all.begin() + pos + incl)});
    pos += incl;
  }
  return out;
}

uint16_t Le16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }

struct CaptureFacts {
  std::vector<uint16_t> commands;
  std::vector<uint8_t> sent_sig;      // signalling codes the host sent, in order
  std::vector<uint8_t> received_sig;  // signalling codes the host received
  int host_acl_packets = 0;           // ACL packets the host sent
  size_t largest_host_acl = 0;        // their largest payload
  int completed_credits = 0;          // packets returned by Number Of Completed Packets
  int disconnection_completes = 0;
  std::vector<uint8_t> disconnect_reasons;  // of the HCI Disconnect commands the host sent
};

// Signalling commands of a start fragment on CID 1 whose L2CAP packet it holds whole.
void CollectSig(const Bytes& acl, std::vector<uint8_t>* codes) {
  if (acl.size() < 8) return;
  const uint8_t pb = (acl[1] >> 4) & 0x3;
  if (pb == 0x1) return;
  const uint16_t l2_len = Le16(acl, 4);
  if (Le16(acl, 6) != 1 || acl.size() < 8u + l2_len) return;
  size_t pos = 8;
  while (pos + 4 <= 8u + l2_len) {
    codes->push_back(acl[pos]);
    pos += 4 + Le16(acl, pos + 2);
  }
}

CaptureFacts Analyse(const std::vector<Packet>& packets) {
  CaptureFacts f;
  for (const Packet& p : packets) {
    if (p.type == 1 && p.bytes.size() >= 3) {
      const uint16_t op = Le16(p.bytes, 0);
      f.commands.push_back(op);
      if (op == kOpDisconnect && p.bytes.size() >= 6) f.disconnect_reasons.push_back(p.bytes[5]);
    } else if (p.type == 4 && p.bytes.size() >= 2) {
      if (p.bytes[0] == kEvDisconnectionComplete) ++f.disconnection_completes;
      if (p.bytes[0] == kEvCompletedPackets && p.bytes.size() >= 3) {
        for (size_t i = 0; i < p.bytes[2] && 3 + 4 * i + 3 < p.bytes.size(); ++i)
          f.completed_credits += Le16(p.bytes, 3 + 4 * i + 2);
      }
    } else if (p.type == 2 && p.bytes.size() >= 4) {
      if (!p.received) {
        ++f.host_acl_packets;
        f.largest_host_acl = std::max<size_t>(f.largest_host_acl, Le16(p.bytes, 2));
      }
      CollectSig(p.bytes, p.received ? &f.received_sig : &f.sent_sig);
    }
  }
  return f;
}

bool Has(const std::vector<uint16_t>& v, uint16_t x) { return std::find(v.begin(), v.end(), x) != v.end(); }

// True when `seq` holds `want` in this order (other codes may stand between).
bool InOrder(const std::vector<uint8_t>& seq, const std::vector<uint8_t>& want) {
  size_t i = 0;
  for (uint8_t c : seq) {
    if (i < want.size() && c == want[i]) ++i;
  }
  return i == want.size();
}

struct Case {
  const char* name;
  const char* profile;
  const char* disconnect;  // the side that closes the channel
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class TwoStackTest : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    dir_ = simtest::TempPath("corvane-two-stack-" + std::to_string(os::ProcessId()) + "-" + GetParam().name);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    if (!HasFailure()) {
      std::error_code ignored;
      std::filesystem::remove_all(dir_, ignored);
    }
  }
  std::string dir_;
};

TEST_P(TwoStackTest, ChannelOpensCarriesOneSduAndTheIdleLinkCloses) {
  const Case& c = GetParam();
  sim::Profile profile;
  ASSERT_TRUE(sim::ProfileByName(c.profile, &profile));
  stacklink::StackHarness harness(stacklink::SiblingExecutable("l2cap_two_stack_node"), dir_);
  const std::vector<std::string> common = {"--psm", std::to_string(kPsm), "--mtu", std::to_string(kMtu),
                                           "--sdu", std::to_string(kSdu), "--disconnect", c.disconnect};
  stacklink::NodeSpec server{{"--role", "server"}};
  stacklink::NodeSpec client{{"--role", "client", "--peer", stacklink::StackHarness::ControllerAddress(0)}};
  server.args.insert(server.args.end(), common.begin(), common.end());
  client.args.insert(client.args.end(), common.begin(), common.end());

  const auto start = std::chrono::steady_clock::now();
  const stacklink::RunResult run = harness.Run({server, client}, profile);
  const auto real_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[0];
  const stacklink::NodeResult& a = run.nodes[1];
  for (const auto* node : {&b, &a}) {
    ASSERT_TRUE(node->ended) << node->output;
    EXPECT_EQ(node->exit_code, 0) << node->output;
    EXPECT_EQ(node->Get("status"), "done") << node->output;
  }
  SCOPED_TRACE("server:\n" + b.output + "client:\n" + a.output);
  EXPECT_EQ(b.Get("address"), stacklink::StackHarness::ControllerAddress(0));
  EXPECT_EQ(a.Get("address"), stacklink::StackHarness::ControllerAddress(1));
  EXPECT_EQ(b.GetInt("registered_psm"), kPsm);

  // Both ends open with the other's MTU; A learned B's extended features on the way.
  EXPECT_EQ(a.GetInt("open"), 1);
  EXPECT_EQ(b.GetInt("open"), 1);
  EXPECT_EQ(a.GetInt("peer_mtu"), kMtu);
  EXPECT_EQ(b.GetInt("peer_mtu"), kMtu);
  EXPECT_EQ(a.GetInt("peer_features_known"), 1);
  EXPECT_GE(a.GetInt("open_ms"), 1000);

  // One SDU, whole and intact.
  EXPECT_EQ(a.GetInt("data_write"), 1);
  EXPECT_EQ(b.GetInt("sdus"), 1);
  EXPECT_EQ(b.GetInt("first_sdu_len"), kSdu);
  EXPECT_EQ(b.GetInt("bad_sdus"), 0);
  EXPECT_EQ(b.GetInt("sdus_total"), 1);

  // The closing side gets the confirmation, the other the indication; then the idle link goes.
  const bool client_closes = std::string(c.disconnect) == "client";
  EXPECT_EQ(a.GetInt("closed"), 1);
  EXPECT_EQ(b.GetInt("closed"), 1);
  EXPECT_EQ(a.GetInt("closed_by_peer"), client_closes ? 0 : 1);
  EXPECT_EQ(b.GetInt("closed_by_peer"), client_closes ? 1 : 0);
  for (const auto* node : {&a, &b}) {
    EXPECT_EQ(node->GetInt("link_ups"), 1);
    EXPECT_EQ(node->GetInt("link_downs"), 1);
    const long long idle = node->GetInt("link_down_ms") - node->GetInt("closed_ms");
    EXPECT_GE(idle, kIdleTimeoutMs - 100);
    EXPECT_LE(idle, kIdleTimeoutMs + 1500);
  }

  // What crossed, as the controllers saw it.
  const CaptureFacts fa = Analyse(ReadCapture(run.capture_dir + "/controller-1.btsnoop"));
  const CaptureFacts fb = Analyse(ReadCapture(run.capture_dir + "/controller-0.btsnoop"));
  EXPECT_TRUE(Has(fa.commands, kOpCreateConnection));
  EXPECT_TRUE(Has(fb.commands, kOpWriteScanEnable));
  EXPECT_TRUE(Has(fb.commands, kOpAcceptConnection));
  EXPECT_TRUE(InOrder(fa.sent_sig, {kSigInfoReq, kSigConnReq, kSigCfgReq}));
  EXPECT_TRUE(InOrder(fa.received_sig, {kSigInfoRsp, kSigConnRsp}));
  EXPECT_TRUE(InOrder(fb.received_sig, {kSigInfoReq, kSigConnReq}));
  EXPECT_TRUE(InOrder(fb.sent_sig, {kSigInfoRsp, kSigConnRsp}));
  for (const CaptureFacts* f : {&fa, &fb}) {
    EXPECT_TRUE(InOrder(f->sent_sig, {kSigCfgReq}));
    EXPECT_TRUE(InOrder(f->sent_sig, {kSigCfgRsp}));
  }
  const CaptureFacts& closer = client_closes ? fa : fb;
  const CaptureFacts& other = client_closes ? fb : fa;
  EXPECT_TRUE(InOrder(closer.sent_sig, {kSigDiscReq}));
  EXPECT_TRUE(InOrder(other.sent_sig, {kSigDiscRsp}));
  // The SDU went in controller-sized pieces, each of them answered with a credit.
  EXPECT_LE(fa.largest_host_acl, profile.acl_data_length);
  EXPECT_GE(fa.host_acl_packets, (kSdu + 4 + profile.acl_data_length - 1) / profile.acl_data_length);
  EXPECT_EQ(fa.completed_credits, fa.host_acl_packets);
  EXPECT_EQ(fb.completed_credits, fb.host_acl_packets);
  // The idle link is dropped by the hosts (each runs its own idle time-out, so both may send the
  // Disconnect, reason 0x13), and both see it go once.
  std::vector<uint8_t> reasons = fa.disconnect_reasons;
  reasons.insert(reasons.end(), fb.disconnect_reasons.begin(), fb.disconnect_reasons.end());
  EXPECT_GE(reasons.size(), 1u);
  for (uint8_t reason : reasons) EXPECT_EQ(reason, kReasonLocalHost);
  EXPECT_EQ(fa.disconnection_completes, 1);
  EXPECT_EQ(fb.disconnection_completes, 1);
  simtest::CheckCapture(run.capture_dir + "/controller-0.btsnoop");
  simtest::CheckCapture(run.capture_dir + "/controller-1.btsnoop");

  // Seconds of virtual time, no real waits behind them.
  std::printf("two-stack %s: %lld ms virtual in %lld ms real\n", c.name, a.GetInt("end_ms"),
              static_cast<long long>(real_ms));
}

INSTANTIATE_TEST_SUITE_P(Profiles, TwoStackTest,
                         ::testing::Values(Case{"Default_ClientCloses", "default", "client"},
                                           Case{"Default_ServerCloses", "default", "server"},
                                           Case{"Small_ClientCloses", "small", "client"},
                                           Case{"Small_ServerCloses", "small", "server"}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
