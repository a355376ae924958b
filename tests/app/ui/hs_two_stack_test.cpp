// The hands-free unit's UI in the hands-free service (A, hfp-service --ui 1 with hs_ui_role.cpp)
// against our audio gateway as the phone (B, the ag role) on one simulated air with hub time: the
// incoming call's display, its answer, and the unit taken down and brought back by our own
// gateway's MMI events.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/profile.h"
#include "tests/support/clean_end.h"
#include "tests/support/files.h"
#include "tests/support/stack_harness.h"

namespace {

constexpr int kAgAtAEvt = 10;

TEST(HsUiTwoStackTest, TheIncomingCallDisplayAnswersAndTheGatewaysEventsTakeTheUnitDownAndBack) {
  testsupport::TempFolder dir("hs-ui-two-stack");
  stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir.path());
  const std::vector<std::string> b = {"--role", "ag", "--peer", stacklink::StackHarness::ControllerAddress(1),
                                      "--call", "1", "--answer-ms", "60000", "--end-ms", "28000"};
  const std::vector<std::string> a = {"--role", "hfp-service", "--peer", stacklink::StackHarness::ControllerAddress(0),
                                      "--ui", "1", "--end-ms", "30000"};
  const auto run = harness.Run({stacklink::NodeSpec{b, sim::DefaultProfile(), nullptr},
                                stacklink::NodeSpec{a, sim::DefaultProfile(), nullptr}});
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& phone = run.nodes[0];
  const stacklink::NodeResult& unit = run.nodes[1];
  SCOPED_TRACE("B:\n" + phone.output + "A:\n" + unit.output);
  stacklink::ExpectCleanEnd(unit);
  // The ring opened the display; "Answer" answered (the phone got ATA) and closed it.
  const std::string ui = unit.Get("ui");
  EXPECT_EQ(ui.rfind("text HF: Connected to <", 0), 0u) << ui;
  EXPECT_NE(ui.find("|menu Incoming Call [Answer] [Reject ] [Hold]|text HS Answered the Call.|close "),
            std::string::npos)
      << ui;
  EXPECT_NE(("," + phone.Get("events") + ",").find("," + std::to_string(kAgAtAEvt) + ","), std::string::npos);
  // 0x2040 deregistered the unit, disabled its module and closed its link; 0x2041 enabled the module
  // again (so that a later disable, at the service's stop, is not ignored) and registered the unit,
  // which opens again.
  EXPECT_EQ(unit.Get("unit_after_gateway_open"), "0");
  EXPECT_EQ(unit.Get("open_after_gateway_open"), "0");
  EXPECT_EQ(unit.Get("unit_after_gateway_close"), "1");
  EXPECT_EQ(unit.Get("module_enabled_after_gateway_close"), "1");
  EXPECT_EQ(unit.Get("reopened"), "1");
}

}  // namespace
