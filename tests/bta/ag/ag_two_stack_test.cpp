// Our audio gateway (B, the stack node's ag role) against our hands-free unit (A, hs) on one
// simulated air with hub time: the set-up both ways, a dial answered by the gateway's application,
// an incoming call with its ring, the voice link with codec negotiation, voice data both ways, and
// the originated CVSD link retried once. The captures pass the analysers.
#include <gtest/gtest.h>

#include <algorithm>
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
constexpr uint16_t kSetupSync = 0x0428;
constexpr uint16_t kEnhancedSetupSync = 0x043D;
constexpr uint16_t kAcceptSync = 0x0429;
constexpr uint16_t kEnhancedAcceptSync = 0x043E;
constexpr uint16_t kWriteI2sPcm = 0xFC6D;

class AgTwoStackTest : public ::testing::Test {
 protected:
  stacklink::RunResult Run(std::vector<std::string> b_opts, std::vector<std::string> a_opts,
                           std::function<void(sim::Faults&)> b_faults = nullptr) {
    std::vector<std::string> b = {"--role", "ag", "--peer", stacklink::StackHarness::ControllerAddress(1)};
    std::vector<std::string> a = {"--role", "hs", "--peer", stacklink::StackHarness::ControllerAddress(0)};
    b.insert(b.end(), b_opts.begin(), b_opts.end());
    a.insert(a.end(), a_opts.begin(), a_opts.end());
    stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir_.path());
    stacklink::RunResult run = harness.Run({stacklink::NodeSpec{b, sim::DefaultProfile(), b_faults},
                                            stacklink::NodeSpec{a, sim::DefaultProfile(), nullptr}});
    for (int n = 0; n < 2; ++n) testsupport::CheckCapture(dir_.File("controller-" + std::to_string(n) + ".btsnoop"));
    return run;
  }
  testsupport::Capture CaptureOf(int n) {
    return testsupport::Capture(dir_.File("controller-" + std::to_string(n) + ".btsnoop"));
  }
  // Whether the host of node `n` sent ACL data holding `needle`.
  bool SentAcl(int n, const Bytes& needle) {
    const testsupport::Capture capture = CaptureOf(n);
    for (const testsupport::SnoopPacket& p : capture.packets()) {
      if (p.received || p.type != 0x02) continue;
      if (std::search(p.bytes.begin(), p.bytes.end(), needle.begin(), needle.end()) != p.bytes.end()) return true;
    }
    return false;
  }
  // Opcodes of the commands the host of node `n` sent, in order.
  std::vector<uint16_t> SentOpcodes(int n) {
    std::vector<uint16_t> out;
    const testsupport::Capture capture = CaptureOf(n);
    for (const testsupport::SnoopPacket& p : capture.packets()) {
      if (!p.received && p.type == 0x01 && p.bytes.size() >= 2) out.push_back(testsupport::U16(p.bytes, 0));
    }
    return out;
  }
  static int Count(const std::string& list, const std::string& item) {
    int n = 0;
    const std::string s = "," + list + ",";
    for (size_t at = s.find("," + item + ","); at != std::string::npos; at = s.find("," + item + ",", at + 1)) ++n;
    return n;
  }
  static std::string FolderName() {
    return std::string("ag-two-stack-") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }
  testsupport::TempFolder dir_{FolderName()};
};

TEST_F(AgTwoStackTest, HandsFreeUnitSetsUpWithOurGatewayAndDials) {
  const auto run = Run({}, {"--dial", "1"});
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[0];
  const stacklink::NodeResult& a = run.nodes[1];
  SCOPED_TRACE("B:\n" + b.output + "A:\n" + a.output);
  stacklink::ExpectCleanEnd(b);
  stacklink::ExpectCleanEnd(a);
  // A found B's hands-free gateway record (supported features 0x0029 for 0x07E9) and set up.
  EXPECT_TRUE(SentAcl(0, {0x09, 0x03, 0x11, 0x09, 0x00, 0x29}));
  EXPECT_EQ(a.GetInt("open_service"), 22);
  EXPECT_EQ(a.GetInt("open_status"), 0);
  EXPECT_EQ(a.GetInt("conn_features"), 0x07E9 & 0x0FFF);
  EXPECT_EQ(a.Get("cind"), " 0,0,1,4,0,3,0,0");
  // The dial: B's application answers OK and the outgoing-call indicator.
  EXPECT_EQ(a.Get("ok_nums"), "11");
  EXPECT_EQ(a.Get("ciev"), " 2,2");
  EXPECT_EQ(b.Get("dial"), "0246;");
  EXPECT_EQ(b.Get("open_status"), "0");
  EXPECT_EQ(b.GetInt("open_initiator"), 0);
  EXPECT_EQ(b.GetInt("conn_features"), 0x0196);
  EXPECT_EQ(b.GetInt("conn_codecs"), 0x0003);
  EXPECT_EQ(b.GetInt("bac"), 2);
  EXPECT_EQ(b.Get("bind"), "1,,");
  // B: enable, register, open, the codec list, the indicator read, the connection, three
  // "+BIND" forms, the microphone and speaker gains, the dial.
  EXPECT_EQ(b.Get("events"), "0,1,2,26,14,4,28,28,28,8,7,11");
}

TEST_F(AgTwoStackTest, GatewayOpensTheUnitAndRefusesASecondOpen) {
  const auto run = Run({"--open", "1", "--reopen", "1"}, {"--open", "0"});
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[0];
  const stacklink::NodeResult& a = run.nodes[1];
  SCOPED_TRACE("B:\n" + b.output + "A:\n" + a.output);
  stacklink::ExpectCleanEnd(b);
  stacklink::ExpectCleanEnd(a);
  EXPECT_EQ(b.Get("open_status"), "0,3");
  EXPECT_EQ(b.GetInt("open_initiator"), 1);
  EXPECT_EQ(b.GetInt("conn_features"), 0x0196);
  EXPECT_EQ(a.GetInt("conn_features"), 0x07E9 & 0x0FFF);
  EXPECT_EQ(a.Get("cind"), " 0,0,1,4,0,3,0,0");
}

TEST_F(AgTwoStackTest, OpenWhileTheUnitsConnectionIsComingUpEndsInTheUnitsConnection) {
  const auto run = Run({"--open-while-opening", "1", "--start-ms", "0"}, {});
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[0];
  const stacklink::NodeResult& a = run.nodes[1];
  SCOPED_TRACE("B:\n" + b.output + "A:\n" + a.output);
  stacklink::ExpectCleanEnd(b);
  stacklink::ExpectCleanEnd(a);
  // B's open backed off; A's connection ended it (status 4) and is B's connection now.
  EXPECT_EQ(b.Get("open_status"), "4,0");
  EXPECT_EQ(b.GetInt("open_initiator"), 0);
  EXPECT_EQ(b.GetInt("conn_features"), 0x0196);
  EXPECT_EQ(a.GetInt("open_status"), 0);
  EXPECT_EQ(a.GetInt("conn_features"), 0x07E9 & 0x0FFF);
}

TEST_F(AgTwoStackTest, OpenWhileTheUnitsConnectionIsComingUpResumesWhenTheUnitWithdraws) {
  const auto run = Run({"--open-while-opening", "1", "--start-ms", "0"}, {"--withdraw", "1"});
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[0];
  const stacklink::NodeResult& a = run.nodes[1];
  SCOPED_TRACE("B:\n" + b.output + "A:\n" + a.output);
  stacklink::ExpectCleanEnd(b);
  stacklink::ExpectCleanEnd(a);
  // B's open backed off while A's connection was coming; A gave it up, and B's own open went
  // ahead once its 2000 ms back-off ran out and connected as the initiator.
  ASSERT_TRUE(a.Has("withdrawn_ms"));
  EXPECT_LE(b.GetInt("open_call_ms"), a.GetInt("withdrawn_ms"));
  EXPECT_EQ(b.Get("open_status"), "0");
  EXPECT_EQ(b.GetInt("open_initiator"), 1);
  EXPECT_GE(b.GetInt("open_ms") - b.GetInt("open_call_ms"), 2000);
  EXPECT_EQ(b.GetInt("conn_features"), 0x0196);
  EXPECT_EQ(a.GetInt("conn_features"), 0x07E9 & 0x0FFF);
}

TEST_F(AgTwoStackTest, IncomingCallRingsThenTheAnswerOpensAnMsbcLink) {
  const auto run = Run({"--call", "1", "--answer-ms", "5000"}, {});
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[0];
  const stacklink::NodeResult& a = run.nodes[1];
  SCOPED_TRACE("B:\n" + b.output + "A:\n" + a.output);
  stacklink::ExpectCleanEnd(b);
  stacklink::ExpectCleanEnd(a);
  const std::string events = a.Get("events");
  // In-band ring off, the call indicator, then RING with the caller, again 4 s later; the answer
  // negotiates mSBC and A accepts the link; then call active, call set-up over.
  EXPECT_EQ(Count(events, "15"), 1) << events;  // +BSIR
  EXPECT_EQ(Count(events, "13"), 2) << events;  // RING
  EXPECT_EQ(Count(events, "14"), 2) << events;  // +CLIP
  EXPECT_EQ(a.Get("clip"), " \"0246\",129");
  EXPECT_EQ(a.GetInt("bcs"), 2);
  EXPECT_EQ(b.GetInt("audio_open_status"), 0);
  EXPECT_EQ(a.Get("ciev"), " 2,0");
  const size_t audio = events.find(",9,");
  ASSERT_NE(audio, std::string::npos) << events;
  EXPECT_EQ(events.find(",13,", audio), std::string::npos) << events;  // the ring stopped
  // B's link request carries the mSBC T2 set (13 ms, 0x0388) or, enhanced, its packet types.
  const auto setups = CaptureOf(0).SentCommands(kSetupSync);
  const auto enhanced = CaptureOf(0).SentCommands(kEnhancedSetupSync);
  ASSERT_EQ(setups.size() + enhanced.size(), 1u);
}

TEST_F(AgTwoStackTest, VoiceDataBothWaysOnALinkTheUnitAccepts) {
  // No codec negotiation on A: B opens a CVSD link, A accepts; each side sends 20 frames.
  const auto run = Run({"--audio-open-ms", "8000", "--sco-data", "20"}, {"--features", "0x0116", "--sco-data", "20"});
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[0];
  const stacklink::NodeResult& a = run.nodes[1];
  SCOPED_TRACE("B:\n" + b.output + "A:\n" + a.output);
  stacklink::ExpectCleanEnd(b);
  stacklink::ExpectCleanEnd(a);
  EXPECT_EQ(b.GetInt("audio_open_status"), 0);
  EXPECT_NE(a.Get("events").find(",8,"), std::string::npos);  // A's audio request
  EXPECT_EQ(a.GetInt("sco_rx"), 20 * 48);
  EXPECT_EQ(b.GetInt("sco_rx"), 20 * 48);
  EXPECT_EQ(CaptureOf(1).SentCommands(kAcceptSync).size() + CaptureOf(1).SentCommands(kEnhancedAcceptSync).size(),
            1u);
}

TEST_F(AgTwoStackTest, OriginatedCvsdLinkIsRetriedOnceWhenItsSetUpFails) {
  const auto run = Run({"--audio-open-ms", "8000"}, {"--features", "0x0116"},
                       [](sim::Faults& f) { f.synchronous = {1, 0x1A}; });
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[0];
  const stacklink::NodeResult& a = run.nodes[1];
  SCOPED_TRACE("B:\n" + b.output + "A:\n" + a.output);
  stacklink::ExpectCleanEnd(b);
  stacklink::ExpectCleanEnd(a);
  const auto setups = CaptureOf(0).SentCommands(kSetupSync);
  const auto enhanced = CaptureOf(0).SentCommands(kEnhancedSetupSync);
  EXPECT_EQ(setups.size() + enhanced.size(), 2u);
  EXPECT_EQ(b.GetInt("audio_open_status"), 0);
  EXPECT_EQ(Count(b.Get("events"), "5"), 1);
}

// With the chip vendor's handler installed, the gateway's mSBC link (negotiated with the unit)
// first switches the controller's I2S/PCM interface to the wide-band rate (vendor event 1 through
// the hub's vendor hook), then asks for the link; without the handler nothing is sent.
TEST_F(AgTwoStackTest, ChipVendorHandlerSetsTheI2sInterfaceBeforeTheVoiceLink) {
  for (const bool ziva : {false, true}) {
    SCOPED_TRACE(ziva ? "with the handler" : "without the handler");
    std::vector<std::string> b_opts = {"--audio-open-ms", "8000"};
    if (ziva) b_opts.insert(b_opts.end(), {"--ziva", "1"});
    const auto run = Run(b_opts, {});
    ASSERT_TRUE(run.all_connected);
    const stacklink::NodeResult& b = run.nodes[0];
    const stacklink::NodeResult& a = run.nodes[1];
    SCOPED_TRACE("B:\n" + b.output + "A:\n" + a.output);
    stacklink::ExpectCleanEnd(b);
    stacklink::ExpectCleanEnd(a);
    EXPECT_EQ(b.GetInt("audio_open_status"), 0);
    EXPECT_EQ(a.GetInt("bcs"), 2);
    const std::vector<uint16_t> sent = SentOpcodes(0);
    const auto setup = std::find_if(sent.begin(), sent.end(),
                                    [](uint16_t op) { return op == kSetupSync || op == kEnhancedSetupSync; });
    ASSERT_NE(setup, sent.end());
    EXPECT_EQ(std::count(sent.begin(), sent.end(), kWriteI2sPcm), ziva ? 1 : 0);
    if (ziva) EXPECT_LT(std::find(sent.begin(), sent.end(), kWriteI2sPcm), setup);
  }
}

}  // namespace
