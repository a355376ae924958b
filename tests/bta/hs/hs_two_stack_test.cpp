// Our hands-free unit (A, the stack node's hs role) against a scripted audio gateway (B, hs-gw) on
// one simulated air with hub time: the set-up byte for byte, a dial, the headset fall-back, and
// voice links opened by the gateway with CVSD and, after codec negotiation, with mSBC. The
// captures pass the analysers.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "sim/controller.h"
#include "sim/profile.h"
#include "tests/support/capture.h"
#include "tests/support/clean_end.h"
#include "tests/support/files.h"
#include "tests/support/stack_harness.h"

namespace {

using testsupport::Bytes;
constexpr uint16_t kWbsCodecOpcode = 0xFC7E;
constexpr uint16_t kWriteVoiceSetting = 0x0C26;
constexpr uint16_t kSetupSync = 0x0428;
constexpr uint16_t kEnhancedSetupSync = 0x043D;

const char kSetUp[] =
    "AT+BRSF=406|AT+BAC=1,2|AT+CIND=?|AT+CIND?|AT+CMER=3,0,0,1|AT+CHLD=?|AT+BIND=1|AT+BIND=?|AT+BIND?|"
    "AT+VGM=7|AT+VGS=9|AT+CLIP=1|AT+CCWA=1|AT+COPS=3,0|AT+CMEE=1|";

class HsTwoStackTest : public ::testing::Test {
 protected:
  stacklink::RunResult Run(std::vector<std::string> b_opts, std::vector<std::string> a_opts,
                           sim::Profile a_profile = sim::DefaultProfile(),
                           std::function<void(sim::Faults&)> a_faults = nullptr, uint64_t drop_ms = 0) {
    std::vector<std::string> b = {"--role", "hs-gw", "--peer", stacklink::StackHarness::ControllerAddress(1)};
    std::vector<std::string> a = {"--role", "hs", "--peer", stacklink::StackHarness::ControllerAddress(0)};
    b.insert(b.end(), b_opts.begin(), b_opts.end());
    a.insert(a.end(), a_opts.begin(), a_opts.end());
    stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir_.path());
    if (drop_ms != 0) harness.DropLinkAt(drop_ms, 0, 1);
    stacklink::RunResult run =
        harness.Run({stacklink::NodeSpec{b, sim::DefaultProfile(), nullptr}, stacklink::NodeSpec{a, a_profile, a_faults}});
    for (int n = 0; n < 2; ++n) testsupport::CheckCapture(dir_.File("controller-" + std::to_string(n) + ".btsnoop"));
    return run;
  }
  // Parameters of each command with `opcode` that A's host sent.
  std::vector<testsupport::Bytes> ACommands(uint16_t opcode) {
    return testsupport::Capture(dir_.File("controller-1.btsnoop")).SentCommands(opcode);
  }
  static std::string FolderName() {
    return std::string("hs-two-stack-") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }
  testsupport::TempFolder dir_{FolderName()};
};

TEST_F(HsTwoStackTest, SetUpThenDial) {
  const auto run = Run({}, {"--dial", "1"});
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[0];
  const stacklink::NodeResult& a = run.nodes[1];
  SCOPED_TRACE("B:\n" + b.output + "A:\n" + a.output);
  stacklink::ExpectCleanEnd(b);
  stacklink::ExpectCleanEnd(a);
  EXPECT_EQ(b.Get("cmds"), std::string(kSetUp) + "ATD0246;|");
  EXPECT_EQ(a.GetInt("open_service"), 22);
  EXPECT_EQ(a.GetInt("open_status"), 0);
  EXPECT_EQ(a.GetInt("conn_features"), 0x07E9);
  EXPECT_EQ(a.Get("cind"), " 0,0,1,4,0,3,0,0");
  // No OK during the set-up: the first is the dial's.
  EXPECT_EQ(a.Get("ok_nums"), "11");
  EXPECT_EQ(a.Get("ciev"), " 2,2");
  EXPECT_EQ(a.Get("events"), "0,2,4,11,11,18,31,31,6,28,12");
}

TEST_F(HsTwoStackTest, HeadsetGatewayOnly) {
  const auto run = Run({"--hsp", "1"}, {});
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[0];
  const stacklink::NodeResult& a = run.nodes[1];
  SCOPED_TRACE("B:\n" + b.output + "A:\n" + a.output);
  stacklink::ExpectCleanEnd(b);
  stacklink::ExpectCleanEnd(a);
  EXPECT_EQ(a.GetInt("open_service"), 21);
  EXPECT_EQ(b.Get("cmds"), "AT+VGS=9|AT+VGM=7|");
  EXPECT_EQ(a.Get("events"), "0,2,4,6,28,28");
}

TEST_F(HsTwoStackTest, GatewayOpensCvsdWhenNegotiationIsOffOnOneSide) {
  const auto run = Run({"--sco-after", "AT+CMEE=1"}, {"--features", "0x0116", "--close-ms", "10000"});
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[0];
  const stacklink::NodeResult& a = run.nodes[1];
  SCOPED_TRACE("B:\n" + b.output + "A:\n" + a.output);
  stacklink::ExpectCleanEnd(b);
  stacklink::ExpectCleanEnd(a);
  EXPECT_EQ(b.GetInt("sco_up"), 1);
  // The request may overtake the gateway's last OK; the close takes the voice link down before
  // the connection.
  const std::string events = a.Get("events");
  EXPECT_NE(events.find(",8,"), std::string::npos) << events;
  EXPECT_NE(events.find(",9,10,5"), std::string::npos) << events;
  EXPECT_TRUE(ACommands(kWbsCodecOpcode).empty());
}

TEST_F(HsTwoStackTest, NegotiatedMsbcLinkAndTheControllerSettingsAroundIt) {
  struct Row {
    const char* name;
    sim::Profile profile;
    std::vector<Bytes> wbs;
    std::vector<Bytes> voice;
  };
  const Row rows[] = {
      {"the vendor's own controller", sim::DefaultProfile(), {{0x01, 0x02, 0x00}, {0x00, 0x00, 0x00}},
       {{0x63, 0x00}, {0x60, 0x00}}},
      {"another maker's enhanced controller", sim::EnhancedSyncProfile(), {}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto run = Run({}, {"--audio-open", "1"}, row.profile);
    ASSERT_TRUE(run.all_connected);
    const stacklink::NodeResult& b = run.nodes[0];
    const stacklink::NodeResult& a = run.nodes[1];
    SCOPED_TRACE("B:\n" + b.output + "A:\n" + a.output);
    stacklink::ExpectCleanEnd(b);
    stacklink::ExpectCleanEnd(a);
    EXPECT_EQ(b.Get("cmds"), std::string(kSetUp) + "AT+BCC|AT+BCS=2|");
    EXPECT_EQ(a.GetInt("bcs"), 2);
    EXPECT_EQ(b.GetInt("sco_up"), 1);
    // The gateway opens the link right after its OK to "AT+BCS=2": the request may overtake it.
    EXPECT_EQ(a.Get("ok_nums"), "18,19");
    const std::string events = a.Get("events");
    const size_t bcs = events.find(",30,");
    const size_t request = events.find(",8,");
    ASSERT_NE(request, std::string::npos) << events;
    EXPECT_LT(bcs, request) << events;
    EXPECT_LT(request, events.find(",9", request)) << events;
    // The settings are restored once the link has gone (the disable at the end takes it down).
    EXPECT_EQ(ACommands(kWbsCodecOpcode), row.wbs);
    EXPECT_EQ(ACommands(kWriteVoiceSetting), row.voice);
  }
}

TEST_F(HsTwoStackTest, OriginatedLinkIsRetriedOnceThenListens) {
  const auto run = Run({}, {"--features", "0x0116", "--audio-open", "1"}, sim::DefaultProfile(),
                       [](sim::Faults& f) { f.synchronous = {2, 0x1A}; });
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[0];
  const stacklink::NodeResult& a = run.nodes[1];
  SCOPED_TRACE("B:\n" + b.output + "A:\n" + a.output);
  stacklink::ExpectCleanEnd(b);
  stacklink::ExpectCleanEnd(a);
  // Two attempts with the same parameters, and no audio event for either.
  const auto first = ACommands(kEnhancedSetupSync);
  const auto legacy = ACommands(kSetupSync);
  const auto& attempts = first.empty() ? legacy : first;
  ASSERT_EQ(attempts.size(), 2u);
  EXPECT_EQ(Bytes(attempts[0].begin() + 2, attempts[0].end()), Bytes(attempts[1].begin() + 2, attempts[1].end()));
  const std::string events = a.Get("events");
  EXPECT_EQ(events.find(",9"), std::string::npos) << events;
  EXPECT_EQ(events.find(",10"), std::string::npos) << events;
}

TEST_F(HsTwoStackTest, GatewayConnectingToTheHandsFreeServerTwice) {
  const auto run = Run({"--connect", "2", "--start-ms", "1000", "--hold-ms", "4000"}, {"--open", "0"});
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[0];
  const stacklink::NodeResult& a = run.nodes[1];
  SCOPED_TRACE("B:\n" + b.output + "A:\n" + a.output);
  stacklink::ExpectCleanEnd(b);
  stacklink::ExpectCleanEnd(a);
  EXPECT_GT(b.GetInt("found_scn"), 0);
  EXPECT_EQ(b.GetInt("opens"), 2);
  // Both times the whole set-up: the kept port takes the gateway again after the first close.
  EXPECT_EQ(b.Get("cmds"), std::string(kSetUp) + kSetUp);
  EXPECT_EQ(a.GetInt("conn_features"), 0x07E9);
  EXPECT_EQ(a.Get("events"), "0,2,4,11,11,18,31,31,6,5,4,11,11,18,31,31,6,5");
}

TEST_F(HsTwoStackTest, LinkLostBySupervisionTimeoutReportsTheLossThenTheClose) {
  const auto run = Run({"--end-ms", "40000"}, {"--end-ms", "40000"}, sim::DefaultProfile(), nullptr, 6000);
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[0];
  const stacklink::NodeResult& a = run.nodes[1];
  SCOPED_TRACE("B:\n" + b.output + "A:\n" + a.output);
  stacklink::ExpectCleanEnd(b);
  stacklink::ExpectCleanEnd(a);
  EXPECT_EQ(a.GetInt("link_down_reason"), 0x08);
  EXPECT_EQ(a.Get("events"), "0,2,4,11,11,18,31,31,6,7,5");
}

}  // namespace
