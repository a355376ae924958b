// The hands-free service (A, the stack node's hfp-service role, with its pipes through the native
// stand-in) against our audio gateway as the phone (B, the ag role), on one simulated air with hub
// time: what the pipe clients hear of an open, an incoming call, an answer, a dial and a close, and of
// calls played on the phone (incoming, outgoing, waiting, held); the
// pairing flow's answers; a phone that opens by itself; an open that fails and is retried.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/profile.h"
#include "tests/support/clean_end.h"
#include "tests/support/files.h"
#include "tests/support/stack_harness.h"

namespace {

constexpr char kOpened[] = "CMD=BT_HFP_OPEN_RES;KEY=1";
constexpr char kClosed[] = "CMD=BT_HFP_OPEN_RES;KEY=0";
constexpr int kAgCloseEvt = 3;
constexpr int kAgAtAEvt = 10;

class HfpTwoStackTest : public ::testing::Test {
 protected:
  stacklink::RunResult Run(std::vector<std::string> phone_opts, std::vector<std::string> service_opts,
                           uint64_t drop_ms = 0) {
    std::vector<std::string> b = {"--role", "ag", "--peer", stacklink::StackHarness::ControllerAddress(1)};
    std::vector<std::string> a = {"--role", "hfp-service", "--peer", stacklink::StackHarness::ControllerAddress(0)};
    b.insert(b.end(), phone_opts.begin(), phone_opts.end());
    a.insert(a.end(), service_opts.begin(), service_opts.end());
    stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir_.path());
    if (drop_ms != 0) harness.DropLinkAt(drop_ms, 0, 1);
    return harness.Run({stacklink::NodeSpec{b, sim::DefaultProfile(), nullptr},
                        stacklink::NodeSpec{a, sim::DefaultProfile(), nullptr}});
  }
  static bool HasEvent(const std::string& list, int event) {
    return ("," + list + ",").find("," + std::to_string(event) + ",") != std::string::npos;
  }
  static std::string FolderName() {
    return std::string("hfp-two-stack-") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }
  testsupport::TempFolder dir_{FolderName()};
};

TEST_F(HfpTwoStackTest, OpenIncomingCallAnswerDialAndCloseReachThePipes) {
  const auto run = Run({"--call", "1", "--answer-ms", "60000", "--end-ms", "14000"},
                       {"--answer", "1", "--dial", "1", "--close-ms", "12000", "--end-ms", "16000"});
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[0];
  const stacklink::NodeResult& a = run.nodes[1];
  SCOPED_TRACE("B:\n" + b.output + "A:\n" + a.output);
  stacklink::ExpectCleanEnd(b);
  stacklink::ExpectCleanEnd(a);
  EXPECT_EQ(a.Get("conn_status"), "CMD=BT_HFP_CONNECTION_STATUS_RES;KEY=1");
  EXPECT_EQ(a.Get("sender"), std::string(kOpened) +
                                 "|CMD=BT_HFP_INCOMING_CALL_RES;PHONE_NUM=0246;CONTACT_NAME="
                                 "|CMD=BT_HFP_CALL_STATUS_RES;KEY=1|" +
                                 kClosed + "|<gone>");
  EXPECT_EQ(a.Get("report"), std::string(kClosed) + "|<gone>");
  // The phone saw the answer (ATA) and the dial.
  EXPECT_TRUE(HasEvent(b.Get("events"), kAgAtAEvt));
  EXPECT_EQ(b.Get("dial"), "0246;");
}

// The control pipe's phone disconnect closes the hands-free link from our side: the phone sees
// the close, and the report client hears that the link is down.
TEST_F(HfpTwoStackTest, DisconnectPhoneClosesTheHandsFreeLink) {
  const auto run = Run({"--end-ms", "10000"}, {"--disconnect-phone-ms", "4000", "--end-ms", "12000"});
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[0];
  const stacklink::NodeResult& a = run.nodes[1];
  SCOPED_TRACE("B:\n" + b.output + "A:\n" + a.output);
  stacklink::ExpectCleanEnd(a);
  EXPECT_TRUE(HasEvent(b.Get("events"), kAgCloseEvt));
  EXPECT_EQ(a.Get("sender").rfind(kOpened, 0), 0u);
  EXPECT_EQ(a.Get("report"), std::string(kClosed) + "|<gone>");
}

TEST_F(HfpTwoStackTest, ACallAnsweredAndEndedOnThePhoneReachesTheSenderInOrder) {
  const auto run = Run({"--call", "1", "--answer-ms", "3000", "--end-call-ms", "6000", "--end-ms", "14000"},
                       {"--close-ms", "12000", "--end-ms", "16000"});
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& a = run.nodes[1];
  SCOPED_TRACE("A:\n" + a.output);
  stacklink::ExpectCleanEnd(a);
  EXPECT_EQ(a.Get("sender"), std::string(kOpened) +
                                 "|CMD=BT_HFP_INCOMING_CALL_RES;PHONE_NUM=0246;CONTACT_NAME="
                                 "|CMD=BT_HFP_CALL_STATUS_RES;KEY=1|CMD=BT_HFP_CALL_STATUS_RES;KEY=0|" +
                                 kClosed + "|<gone>");
}

// Calls played on the phone through its gateway application: what the sender client reads of each,
// in order, between the open and the close.
TEST_F(HfpTwoStackTest, CallsPlayedOnThePhoneReachTheSenderInOrder) {
  constexpr char kNumber[] = "|CMD=BT_HFP_INCOMING_CALL_RES;PHONE_NUM=0246;CONTACT_NAME=";
  constexpr char kActive[] = "|CMD=BT_HFP_CALL_STATUS_RES;KEY=1";
  constexpr char kEnded[] = "|CMD=BT_HFP_CALL_STATUS_RES;KEY=0";
  struct Case {
    const char* name;
    std::vector<std::string> phone;
    std::string heard;  // between the open and the close
  };
  const Case cases[] = {
      // Dialled on the phone itself, answered at the far end and ended there: the client dialled
      // nothing and answered nothing, so it hears nothing of it.
      {"outgoing", {"--out-call", "1", "--answer-ms", "3000", "--end-call-ms", "6000"}, ""},
      // A second caller while the first talks, let go unanswered: the first call goes on, so the
      // client hears neither a new caller nor an end (the call is still on at the close).
      {"waiting", {"--call", "1", "--answer-ms", "1000", "--waiting-ms", "2000"}, std::string(kNumber) + kActive},
      // The call put on hold and taken back is still the one call, neither ended nor new.
      {"held", {"--call", "1", "--answer-ms", "1000", "--hold-ms", "2000"}, std::string(kNumber) + kActive},
      // A call that ends after a waiting call came and went ends once.
      {"waiting, then ended",
       {"--call", "1", "--answer-ms", "1000", "--waiting-ms", "2000", "--end-call-ms", "10000"},
       std::string(kNumber) + kActive + kEnded},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> phone = c.phone;
    phone.insert(phone.end(), {"--end-ms", "18000"});
    const auto run = Run(phone, {"--close-ms", "16000", "--end-ms", "20000"});
    ASSERT_TRUE(run.all_connected);
    const stacklink::NodeResult& a = run.nodes[1];
    SCOPED_TRACE("A:\n" + a.output);
    stacklink::ExpectCleanEnd(a);
    EXPECT_EQ(a.Get("sender"), kOpened + c.heard + "|" + kClosed + "|<gone>");
  }
}

TEST_F(HfpTwoStackTest, ThePairingFlowIsAnsweredOnTheCommandPipe) {
  const auto run = Run({"--end-ms", "12000"}, {"--pair", "1", "--pair-close-first", "1", "--close-ms", "8000",
                                              "--end-ms", "14000"});
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& a = run.nodes[1];
  SCOPED_TRACE("A:\n" + a.output);
  stacklink::ExpectCleanEnd(a);
  // Without a link the close answers at once and leaves the sender client alone.
  EXPECT_EQ(a.Get("pair_close_first"), kClosed);
  EXPECT_EQ(a.Get("pair_open"), kOpened);
  EXPECT_EQ(a.Get("pair_close"), kClosed);
  // The sender client hears of the open too, and stays: the pairing flow owns the close.
  EXPECT_EQ(a.Get("sender"), std::string(kOpened) + "|" + kClosed);
}

TEST_F(HfpTwoStackTest, APhoneThatOpensByItselfIsClosedAtOnce) {
  const auto run = Run({"--open", "1", "--start-ms", "3000", "--end-ms", "12000"}, {"--open", "0", "--end-ms", "14000"});
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[0];
  const stacklink::NodeResult& a = run.nodes[1];
  SCOPED_TRACE("B:\n" + b.output + "A:\n" + a.output);
  stacklink::ExpectCleanEnd(a);
  EXPECT_EQ(b.Get("open_status"), "0");
  EXPECT_EQ(a.Get("sender"), "");
  EXPECT_EQ(a.Get("report"), std::string(kClosed) + "|<gone>");
}

// A phone without a hands-free or headset gateway record: the search fails (status 1), is tried
// once more 500 ms later, and then the client hears of the failure and is let go.
TEST_F(HfpTwoStackTest, AnOpenThatFailsIsRetriedOnceThenReported) {
  const auto run = Run({"--services", "0", "--end-ms", "12000"}, {"--end-ms", "14000"});
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& a = run.nodes[1];
  SCOPED_TRACE("A:\n" + a.output);
  stacklink::ExpectCleanEnd(a);
  EXPECT_EQ(a.Get("sender"), std::string(kClosed) + "|<gone>");
}

// The phone goes out of range once the link is up: the report client hears that the service-level
// connection was lost, the sender client that the phone's link timed out.
TEST_F(HfpTwoStackTest, APhoneOutOfRangeIsReportedAsLost) {
  const auto run = Run({"--end-ms", "40000"}, {"--end-ms", "45000"}, 6000);
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& a = run.nodes[1];
  SCOPED_TRACE("A:\n" + a.output);
  stacklink::ExpectCleanEnd(a);
  EXPECT_EQ(a.Get("sender"), std::string(kOpened) + "|CMD=BT_HFP_OPEN_RES;KEY=2|<gone>");
  EXPECT_EQ(a.Get("report"), "CMD=BT_HFP_OPEN_RES;KEY=2|<gone>");
}

}  // namespace
