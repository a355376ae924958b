// The Device ID menus over the simulated air, on hub time: our node with the sample UI and the
// device manager (ui-di, di_ui_role.cpp) discovers the Device ID records of a peer through the saved
// device's "Find DI" row, and the device manager's end of the discovery builds the "DI Record" menu.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/clean_end.h"
#include "tests/support/files.h"
#include "tests/support/stack_harness.h"

namespace {

using stacklink::StackHarness;

stacklink::RunResult RunAgainst(const testsupport::TempFolder& dir, std::vector<std::string> peer) {
  StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir.path());
  return harness.Run({stacklink::NodeSpec{std::move(peer)},
                      stacklink::NodeSpec{{"--role", "ui-di", "--peer", StackHarness::ControllerAddress(0)}}});
}

// Our node ran to its end clean (it disables Bluetooth before its stack stops, as the service
// does), and the discovery and the menus kept no GKI buffer while the stack ran.
void ExpectEndWithoutKeptBuffers(const stacklink::NodeResult& node) {
  stacklink::ExpectCleanEnd(node);
  EXPECT_EQ(node.GetInt("buffers_kept"), 0);
}

TEST(DiUiTwoStackTest, FiveRecordsGiveThreeRowsAndTheFirstReadsBackAsThePeerSetIt) {
  testsupport::TempFolder dir("ui-di-five");
  const std::string nv = dir.File("nv");
  std::filesystem::create_directories(nv);
  const stacklink::RunResult run =
      RunAgainst(dir, {"--role", "app-dm", "--peer", StackHarness::ControllerAddress(1), "--nv-dir", nv, "--di",
                       "0x1234,2,0x5678,0x0102", "--di-count", "5"});
  ASSERT_TRUE(run.all_connected);
  SCOPED_TRACE("peer:\n" + run.nodes[0].output + "ours:\n" + run.nodes[1].output);
  stacklink::ExpectCleanEnd(run.nodes[0]);
  ExpectEndWithoutKeptBuffers(run.nodes[1]);
  EXPECT_EQ(run.nodes[0].GetInt("di_added"), 4);
  EXPECT_EQ(run.nodes[1].GetInt("di_count"), 5);
  EXPECT_EQ(run.nodes[1].Get("shown"),
            "msgbox Discovering DI...|menu DI Record [<record 1>] [<record 2>] [<record 3>]|"
            "text Primary:[1] SpecID: [0103] VendorID: [1234] Version [0102] ProductID: [5678] 6000");
  EXPECT_EQ(run.nodes[1].Get("test_mode"), "text Enabling Test Mode|text Enabled Test Mode");
}

TEST(DiUiTwoStackTest, APeerWithoutRecordsShowsTheTextAndTheBufferIsLetGoOnce) {
  testsupport::TempFolder dir("ui-di-none");
  const stacklink::RunResult run =
      RunAgainst(dir, {"--role", "spp-server", "--record-scn", "3", "--service", "Serial A", "--stay-ms", "20000"});
  ASSERT_TRUE(run.all_connected);
  SCOPED_TRACE("peer:\n" + run.nodes[0].output + "ours:\n" + run.nodes[1].output);
  stacklink::ExpectCleanEnd(run.nodes[0]);
  ExpectEndWithoutKeptBuffers(run.nodes[1]);
  // The end frees the buffer; the second build for no record finds none to free and shows the text.
  EXPECT_EQ(run.nodes[1].Get("shown"), "msgbox Discovering DI...|text No DI record found !|text No DI record found !");
  EXPECT_EQ(run.nodes[1].GetInt("di_buffer"), 0);
}

}  // namespace
