// Two stacks, each in its own process, on two btvirt controllers: B turns page scan on and serves a
// PSM, A pages B and opens a channel to it, 100 kB cross both ways at once over btvirt's one
// 192-byte ACL buffer (every packet waits for its credit), A closes the channel and the idle link
// goes down on both. btvirt runs in real time, so this does too, with bounded steps.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "os/fs.h"
#include "os/spawn.h"
#include "tests/support/files.h"
#include "tests/support/results.h"

namespace {

constexpr long long kBytes = 100 * 1024;
constexpr int kSdu = 1500;
constexpr int kMtu = 1691;
constexpr int kBtvirtAclPacketSize = 196;  // 192 bytes of data and the 4-byte header
constexpr uint32_t kNodeLimitMs = 180000;  // ends a hang; a busy machine takes far less
constexpr auto kServerUpLimit = std::chrono::seconds(60);

using Node = testsupport::Results;

// btvirt's addresses are 00:AA:01:<n>:00:42, n counting the controllers alive at once.
bool IsBtvirtAddress(const std::string& a) {
  return a.size() == 17 && a.compare(0, 9, "00:AA:01:") == 0 && a.compare(11, 6, ":00:42") == 0;
}

class BtvirtTwoStack : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* sockets = std::getenv("CORVANE_INTEROP_SOCKETS");
    ASSERT_TRUE(sockets && *sockets) << "run through ctest -L interop (the fixture starts btvirt)";
    backend_ = std::string("h4unix:") + sockets + "/bt-server-bredrle";
    node_exe_ = os::ExecutableFolder() + "stack_node";
  }

  std::unique_ptr<os::ChildProcess> Start(const std::string& role, std::vector<std::string> args) {
    args.insert(args.begin(), {"--backend", backend_, "--role", "l2cap-" + role, "--bytes", std::to_string(kBytes),
                               "--peer-bytes", std::to_string(kBytes), "--sdu", std::to_string(kSdu), "--mtu",
                               std::to_string(kMtu), "--trace", dir_.File(role + ".trace")});
    os::SpawnOptions options;
    options.output_path = Output(role);
    return os::SpawnProcess(node_exe_, args, options);
  }
  std::string Output(const std::string& role) const { return dir_.File(role + ".out"); }

  // Starts the server and waits for its address: it depends on how many btvirt controllers are
  // alive, and the server prints it once up.
  std::unique_ptr<os::ChildProcess> StartServer(const std::vector<std::string>& args, Node* b) {
    const auto t0 = std::chrono::steady_clock::now();
    auto process = Start("server", args);
    while (process && b->Get("address").empty() && std::chrono::steady_clock::now() - t0 < kServerUpLimit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      *b = Node::ReadFile(Output("server"));
    }
    return process;
  }

  std::string backend_;
  testsupport::TempFolder dir_{"btvirt-two"};
  std::string node_exe_;
};

TEST_F(BtvirtTwoStack, ChannelCarries100kBothWaysAndTheLinkGoesDownOnBoth) {
  const auto t0 = std::chrono::steady_clock::now();
  Node b;
  auto server_process = StartServer({}, &b);
  ASSERT_TRUE(server_process) << node_exe_;
  ASSERT_TRUE(IsBtvirtAddress(b.Get("address"))) << b.output;
  auto client_process = Start("client", {"--peer", b.Get("address")});
  ASSERT_TRUE(client_process);

  int client_rc = -1;
  int server_rc = -1;
  const bool client_ended = client_process->Wait(kNodeLimitMs, &client_rc);
  const bool server_ended = server_process->Wait(client_ended ? 20000 : 1, &server_rc);
  const auto real_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  Node a;
  a = Node::ReadFile(Output("client"));
  b = Node::ReadFile(Output("server"));
  SCOPED_TRACE("server:\n" + b.output + "client:\n" + a.output);
  ASSERT_TRUE(client_ended);
  ASSERT_TRUE(server_ended);
  for (const Node* node : {&a, &b}) {
    EXPECT_EQ(node->Get("status"), "done");
    EXPECT_EQ(node->GetInt("buffers_left"), 0) << "GKI buffers left in use per pool: " << node->Get("pools_end");
  }
  EXPECT_EQ(client_rc, 0);
  EXPECT_EQ(server_rc, 0);

  // Two controllers of btvirt's own, with its one 192-byte ACL buffer.
  EXPECT_TRUE(IsBtvirtAddress(a.Get("address")));
  EXPECT_NE(a.Get("address"), b.Get("address"));
  for (const Node* node : {&a, &b}) {
    EXPECT_EQ(node->GetInt("acl_pkt_size"), kBtvirtAclPacketSize);
    EXPECT_EQ(node->GetInt("acl_buf_count"), 1);
  }

  // The channel opened with each side's MTU.
  EXPECT_EQ(b.GetInt("registered_psm"), 0x1001);
  for (const Node* node : {&a, &b}) {
    EXPECT_EQ(node->GetInt("open"), 1);
    EXPECT_EQ(node->GetInt("peer_mtu"), kMtu);
  }

  // Every byte both ways, whole SDUs in order.
  for (const Node* node : {&a, &b}) {
    EXPECT_EQ(node->GetInt("sent"), kBytes);
    EXPECT_EQ(node->GetInt("refused"), 0);
    EXPECT_EQ(node->GetInt("rx_bytes"), kBytes);
    EXPECT_EQ(node->GetInt("sdus"), (kBytes + kSdu - 1) / kSdu);
    EXPECT_EQ(node->GetInt("largest_sdu"), kSdu);
    EXPECT_EQ(node->GetInt("bad_sdus"), 0);
  }
  // Real flow control: each SDU went in 192-byte pieces, one at a time, each waiting for btvirt's
  // credit (a packet still in the controller when the link went is given back by the
  // disconnection instead).
  const long long pieces = (kBytes / kSdu) * ((kSdu + 4 + 191) / 192) + ((kBytes % kSdu) + 4 + 191) / 192;
  for (const Node* node : {&a, &b}) {
    EXPECT_GE(node->GetInt("acl_written"), pieces);
    EXPECT_LE(node->GetInt("acl_largest_payload"), 192);
    EXPECT_EQ(node->GetInt("acl_max_in_controller"), 1);
    EXPECT_GE(node->GetInt("acl_completed"), node->GetInt("acl_written") - 1);
    EXPECT_LE(node->GetInt("acl_completed"), node->GetInt("acl_written"));
  }
  EXPECT_EQ(a.GetInt("done_marks"), 1);

  // A closed the channel, B was told; then the idle link went down, seen on both.
  EXPECT_EQ(a.GetInt("closed"), 1);
  EXPECT_EQ(b.GetInt("closed"), 1);
  EXPECT_EQ(a.GetInt("closed_by_peer"), 0);
  EXPECT_EQ(b.GetInt("closed_by_peer"), 1);
  for (const Node* node : {&a, &b}) {
    EXPECT_EQ(node->GetInt("link_ups"), 1);
    EXPECT_EQ(node->GetInt("link_downs"), 1);
  }

  std::printf("btvirt two stacks: %lld bytes each way in %lld ms (client) / %lld ms (server), %lld / %lld ACL "
              "packets sent; %lld ms in all\n",
              kBytes, a.GetInt("transfer_ms"), b.GetInt("transfer_ms"), a.GetInt("acl_written"),
              b.GetInt("acl_written"), static_cast<long long>(real_ms));
}

TEST_F(BtvirtTwoStack, ChannelToAStackNotScanningFailsWithThePage) {
  // btvirt fails a page to a controller that is not page-scanning at once, without a page time-out
  // (btvirt_differences_test shows that at the HCI): the stack reports the failed channel as soon
  // as the Connection Complete comes.
  Node b;
  auto server_process = StartServer({"--scan", "0"}, &b);
  ASSERT_TRUE(server_process) << node_exe_;
  ASSERT_TRUE(IsBtvirtAddress(b.Get("address"))) << b.output;
  auto client_process = Start("client", {"--peer", b.Get("address")});
  ASSERT_TRUE(client_process);
  int client_rc = -1;
  ASSERT_TRUE(client_process->Wait(kNodeLimitMs, &client_rc));
  server_process->Kill();
  Node a;
  a = Node::ReadFile(Output("client"));
  SCOPED_TRACE("client:\n" + a.output);
  EXPECT_EQ(client_rc, 0);
  EXPECT_EQ(a.Get("status"), "done");
  EXPECT_EQ(a.GetInt("buffers_left"), 0) << a.Get("pools_end");
  EXPECT_NE(a.GetInt("connect_req_lcid"), 0);
  EXPECT_EQ(a.GetInt("open"), 0);
  EXPECT_GT(a.GetInt("connect_result"), 0);
}

}  // namespace
