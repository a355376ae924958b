// Two of our stacks pair over LE on two btvirt controllers, each in its own process (the stack
// node's LE security roles, tests/stack/smp/smp_role.cpp): Secure Connections just works with the
// same LTK in both records, then after a reconnection the central encrypts with the stored key
// (LE Start Encryption with it, the peripheral's LTK reply) and refreshes it. btvirt runs in real
// time, so this does too, with bounded steps.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "os/fs.h"
#include "os/spawn.h"
#include "tests/support/capture.h"
#include "tests/support/files.h"
#include "tests/support/results.h"

namespace {

constexpr uint32_t kNodeLimitMs = 180000;  // ends a hang; a busy machine takes far less
constexpr auto kUpLimit = std::chrono::seconds(60);
constexpr uint16_t kOpLeStartEncryption = 0x2019;
constexpr uint16_t kOpLeLtkReply = 0x201A;
constexpr int kSecLevelUnauthenticated = 1;
constexpr long long kDropLimitMs = 1000;  // a Disconnect's round trip; an idle link that stays takes 60 s

using Node = testsupport::Results;

bool IsBtvirtAddress(const std::string& a) {
  return a.size() == 17 && a.compare(0, 9, "00:AA:01:") == 0 && a.compare(11, 6, ":00:42") == 0;
}

class SmpOnBtvirt : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* sockets = std::getenv("CORVANE_INTEROP_SOCKETS");
    ASSERT_TRUE(sockets && *sockets) << "run through ctest -L interop (the fixture starts btvirt)";
    backend_ = std::string("h4unix:") + sockets + "/bt-server-bredrle";
    node_exe_ = os::ExecutableFolder() + "stack_node";
  }

  std::unique_ptr<os::ChildProcess> Start(const std::string& name, std::vector<std::string> args) {
    args.insert(args.begin(), {"--backend", backend_, "--trace", dir_.File(name + ".trace"), "--capture",
                               dir_.File(name + ".btsnoop")});
    os::SpawnOptions options;
    options.output_path = Output(name);
    return os::SpawnProcess(node_exe_, args, options);
  }
  std::string Output(const std::string& name) const { return dir_.File(name + ".out"); }

  std::string backend_;
  testsupport::TempFolder dir_{"smp-btvirt"};
  std::string node_exe_;
};

TEST_F(SmpOnBtvirt, SecureConnectionsPairingThenEncryptedReconnection) {
  // The peripheral's address depends on how many btvirt controllers are alive; it prints it once up.
  auto b_process = Start("peripheral", {"--role", "le-sec-peripheral", "--auth", "9"});
  ASSERT_TRUE(b_process) << node_exe_;
  Node b;
  const auto t0 = std::chrono::steady_clock::now();
  while (b.Get("address").empty() && std::chrono::steady_clock::now() - t0 < kUpLimit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    b = Node::ReadFile(Output("peripheral"));
  }
  ASSERT_TRUE(IsBtvirtAddress(b.Get("address"))) << b.output;
  auto a_process = Start("central", {"--role", "le-sec-central", "--peer", b.Get("address"), "--auth", "9"});
  ASSERT_TRUE(a_process);

  int a_rc = -1;
  int b_rc = -1;
  const bool a_ended = a_process->Wait(kNodeLimitMs, &a_rc);
  const bool b_ended = b_process->Wait(a_ended ? 30000 : 1, &b_rc);
  if (!b_ended) b_process->Kill();
  const Node a = Node::ReadFile(Output("central"));
  b = Node::ReadFile(Output("peripheral"));
  SCOPED_TRACE("peripheral:\n" + b.output + "central:\n" + a.output);
  ASSERT_TRUE(a_ended);
  EXPECT_TRUE(b_ended);
  EXPECT_EQ(a_rc, 0);
  EXPECT_EQ(b_rc, 0);
  for (const Node* n : std::initializer_list<const Node*>{&a, &b}) {
    EXPECT_EQ(n->Get("status"), "done");
    EXPECT_EQ(n->GetInt("buffers_left"), 0) << "GKI buffers left in use per pool: " << n->Get("pools_end");
    EXPECT_EQ(n->GetInt("pair_reason"), 0);
    EXPECT_EQ(n->GetInt("pair_sec_level"), kSecLevelUnauthenticated);
    EXPECT_EQ(n->GetInt("first_encrypted"), 1);
  }
  // Secure Connections: one LTK, the same in both records.
  EXPECT_EQ(a.Get("pltk"), b.Get("pltk"));
  EXPECT_EQ(a.Get("pltk"), b.Get("lltk"));
  EXPECT_NE(a.Get("pltk"), std::string(32, '0'));

  // Each drop of the central's own (idle time-out 0, then the ATT channel removed) ends the link
  // at once rather than after the 60 s the central would wait for it.
  EXPECT_GE(a.GetInt("first_drop_ms"), 0);
  EXPECT_LT(a.GetInt("first_drop_ms"), kDropLimitMs);
  EXPECT_GE(a.GetInt("second_drop_ms"), 0);
  EXPECT_LT(a.GetInt("second_drop_ms"), kDropLimitMs);

  // The reconnection encrypted with the stored key, then refreshed it.
  EXPECT_EQ(a.GetInt("reenc_result"), 0);
  EXPECT_EQ(b.GetInt("second_encrypted"), 1);
  EXPECT_EQ(a.GetInt("refresh_started"), 1);
  EXPECT_EQ(a.GetInt("refresh_encrypted"), 1);
  const testsupport::Capture ac(dir_.File("central.btsnoop"));
  const auto starts = ac.SentCommands(kOpLeStartEncryption);
  ASSERT_EQ(starts.size(), 3u);
  // Secure Connections keys carry no Rand or EDIV; the stored LTK is the one the first start used.
  EXPECT_EQ(testsupport::Bytes(starts[1].begin() + 12, starts[1].end()),
            testsupport::Bytes(starts[0].begin() + 12, starts[0].end()));
  const testsupport::Capture bc(dir_.File("peripheral.btsnoop"));
  EXPECT_EQ(bc.SentCommands(kOpLeLtkReply).size(), 3u);
}

}  // namespace
