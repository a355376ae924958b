// Two stacks that each run the application's device manager (the app-dm role, dm_role.cpp) on one
// simulated air with hub time, every node keeping its NV store in a folder of its own: they bond,
// stop, and start again on what they saved.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/clean_end.h"
#include "tests/support/files.h"
#include "tests/support/stack_harness.h"

namespace {

using stacklink::NodeResult;
using stacklink::StackHarness;

class DmTwoStackTest : public ::testing::Test {
 protected:
  // Node 0 is bonded with, node 1 acts; each on its own store folder.
  stacklink::RunResult Run(std::vector<std::string> b, std::vector<std::string> a) {
    b.insert(b.begin(), {"--role", "app-dm", "--peer", StackHarness::ControllerAddress(1), "--nv-dir", nv_b_});
    a.insert(a.begin(), {"--role", "app-dm", "--peer", StackHarness::ControllerAddress(0), "--nv-dir", nv_a_});
    StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir_.path());
    return harness.Run({stacklink::NodeSpec{b}, stacklink::NodeSpec{a}});
  }
  // The address as the device dump writes it.
  static std::string DumpAddr(int n) {
    std::string text = StackHarness::ControllerAddress(n);
    std::string out;
    for (char c : text)
      if (c != ':') out += c;
    return out;
  }

  testsupport::TempFolder dir_{"app-dm-two-stack"};
  std::string nv_a_ = dir_.File("nv-a");
  std::string nv_b_ = dir_.File("nv-b");
};

TEST_F(DmTwoStackTest, BredrBondIsSavedAndTheRestartedStackEncryptsWithoutPairing) {
  std::filesystem::create_directories(nv_a_);
  std::filesystem::create_directories(nv_b_);
  {
    const stacklink::RunResult run = Run({}, {"--act", "bond"});
    ASSERT_TRUE(run.all_connected);
    const NodeResult& b = run.nodes[0];
    const NodeResult& a = run.nodes[1];
    SCOPED_TRACE("B:\n" + b.output + "A:\n" + a.output);
    for (const NodeResult* n : {&a, &b}) {
      stacklink::ExpectCleanEnd(*n);
      EXPECT_EQ(n->GetInt("enabled"), 1);
      EXPECT_EQ(n->GetInt("saved_devices"), 0);
      EXPECT_EQ(n->GetInt("auth"), 1);
      EXPECT_EQ(n->GetInt("comparisons"), 1);
      EXPECT_EQ(n->GetInt("saved_key_end"), 1);
    }
    // The store file is written by the successful bond, not before.
    EXPECT_EQ(a.GetInt("nv_file"), 0);
    EXPECT_EQ(a.GetInt("nv_file_after"), 1);
    EXPECT_EQ(a.Get("dump_addr"), DumpAddr(0));
  }
  const stacklink::RunResult run = Run({}, {"--act", "reconnect"});
  ASSERT_TRUE(run.all_connected);
  const NodeResult& b = run.nodes[0];
  const NodeResult& a = run.nodes[1];
  SCOPED_TRACE("B:\n" + b.output + "A:\n" + a.output);
  for (const NodeResult* n : {&a, &b}) {
    stacklink::ExpectCleanEnd(*n);
    EXPECT_EQ(n->GetInt("saved_devices"), 1);
    EXPECT_EQ(n->GetInt("saved_key"), 1);
    // No pairing: no comparison, no authentication-complete record.
    EXPECT_EQ(n->GetInt("comparisons"), 0);
    EXPECT_EQ(n->GetInt("auth"), -1);
  }
  EXPECT_EQ(a.GetInt("enc_result"), 0);
  EXPECT_EQ(b.Get("dump_addr"), DumpAddr(1));
}

}  // namespace
