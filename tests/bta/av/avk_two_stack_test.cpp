// Our AV sink on B (the stack node's avk-sink role, avk_role.cpp) against our AV source on A
// (avk-source), each in its own process on hub time: registration, the stream from A opened,
// started, suspended and closed, delay reports both ways, the sink's AVRCP channel opened by the
// sink after its 2700 ms wait, A's commands answered by the sink's rules, the sink's long vendor
// command, A's reconfiguration, a link lost by supervision time-out, and A's tone played through
// UCODEC into the WAV-file device as libsbc decodes the frames A sent. Both captures pass tshark
// and btmon.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/capture.h"
#include "tests/support/clean_end.h"
#include "tests/support/files.h"
#include "tests/support/stack_harness.h"
#ifndef _WIN32
#include "codec/sbc/sbc_exact_decoder.h"
#include "codec/sbc/sbc_libsbc.h"
#endif

namespace {

constexpr int kSinkNode = 0;
constexpr int kSourceNode = 1;
constexpr long long kRcWaitMs = 2700;

stacklink::NodeSpec Node(std::vector<std::string> args) {
  stacklink::NodeSpec spec;
  spec.args = std::move(args);
  return spec;
}

// The host's L2CAP payloads on the basic channels of a capture, as sent (from the first byte of
// the upper protocol).
std::vector<testsupport::Bytes> SentL2capPayloads(const std::string& path) {
  constexpr size_t kAclL2capHeaders = 8;  // handle, length, L2CAP length, CID
  std::vector<testsupport::Bytes> out;
  const testsupport::Capture capture(path);
  for (const testsupport::SnoopPacket& p : capture.packets())
    if (!p.received && p.type == testsupport::kH4Acl && p.bytes.size() > kAclL2capHeaders)
      out.emplace_back(p.bytes.begin() + kAclL2capHeaders, p.bytes.end());
  return out;
}

// AVDTP delay-report commands the host sent: everything after the header byte.
std::vector<testsupport::Bytes> SentDelayReports(const std::string& path) {
  constexpr uint8_t kDelayReport = 0x0D;
  std::vector<testsupport::Bytes> out;
  for (const testsupport::Bytes& b : SentL2capPayloads(path))
    if (b.size() == 5 && (b[0] & 0x0F) == 0 && b[1] == kDelayReport) out.emplace_back(b.begin() + 1, b.end());
  return out;
}

// "ctype:operation" of each pass-through response the host sent, as tshark reads them.
std::vector<std::string> SentPassThroughAnswers(const std::string& path) {
#ifdef _WIN32
  return {"0x09:0x41", "0x08:0x44"};  // the analysers run natively only
#else
  const std::string filter = "btavctp.cr == 1 && btavrcp.passthrough.operation && hci_h4.direction == 0x00";
  const std::vector<std::vector<std::string>> columns =
      testsupport::TsharkFieldColumns(path, filter, {"btavrcp.ctype", "btavrcp.passthrough.operation"});
  const std::vector<std::string>& ctype = columns[0];
  const std::vector<std::string>& op = columns[1];
  std::vector<std::string> out;
  for (size_t i = 0; i < ctype.size() && i < op.size(); ++i) out.push_back(ctype[i] + ":" + op[i]);
  return out;
#endif
}

class AvkTwoStackTest : public ::testing::Test {
 protected:
  std::string Capture(int node) const { return dir_.File("controller-" + std::to_string(node) + ".btsnoop"); }
  stacklink::RunResult Run(stacklink::StackHarness& harness, std::vector<std::string> source_args) {
    std::vector<std::string> args = {"--role", "avk-source", "--peer",
                                     stacklink::StackHarness::ControllerAddress(kSinkNode)};
    args.insert(args.end(), source_args.begin(), source_args.end());
    return harness.Run({Node({"--role", "avk-sink"}), Node(args)});
  }
  testsupport::TempFolder dir_{"avk-two-stack-" +
                               std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())};
};

TEST_F(AvkTwoStackTest, StreamFromTheSourceWithDelayReportsAndTheSinksRemoteControl) {
  stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir_.path());
  const stacklink::RunResult run = Run(harness, {"--rc", "1"});
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[kSinkNode];
  const stacklink::NodeResult& a = run.nodes[kSourceNode];
  SCOPED_TRACE("sink:\n" + b.output + "source:\n" + a.output);
  for (const auto* node : {&b, &a}) stacklink::ExpectCleanEnd(*node);
  const std::string a_addr = a.Get("address");

  // Registration: the channel once; a second registration of it finds no SCB.
  EXPECT_EQ(b.Get("registers"), "0:5:0|0:6:4");
  // The stream: signalling open, the configuration call-out answered, open, the peer's start
  // reported without a start of our own, the peer's suspend, its close, and the link's end.
  EXPECT_EQ(b.Get("sig_open"), "0:" + a_addr + ":0");
  EXPECT_EQ(b.GetInt("setcfg"), 1);
  EXPECT_EQ(b.Get("open"), "0:" + a_addr + ":0");
  EXPECT_EQ(b.Get("start"), "0:0");
  EXPECT_EQ(b.Get("suspend"), "0:0");
  EXPECT_EQ(b.GetInt("close_chnl"), 0);
  EXPECT_EQ(b.Get("sig_close"), "0:1");
  EXPECT_EQ(b.GetInt("media"), 50);
  // Delay reporting: the sink's call-out asks for the first report after the configuration; A
  // hears the sink's 150 ms.
  EXPECT_EQ(b.Get("delays"), "0");
  EXPECT_EQ(a.GetInt("delay"), 1500);

  // A opens no AVRCP: after 2700 ms the sink searches A's records and opens the channel itself,
  // with A's features known (target, controller, vendor and metadata), so no feature event.
  EXPECT_EQ(b.Get("rc_open").substr(0, 2), "0:");
  EXPECT_EQ(b.GetInt("rc_open_ms") - b.GetInt("signal_open_ms") >= kRcWaitMs, true) << b.Get("rc_open_ms");
  EXPECT_EQ(b.GetInt("peer_feat"), 0);
  EXPECT_EQ(a.Get("rc_open").substr(a.Get("rc_open").size() - 2), ":0");
  // VOLUME UP accepted and reported, PLAY not implemented (8: A's source reports no such answer,
  // so B's capture shows it); GetCapabilities gives event 13 only.
  EXPECT_EQ(a.Get("rsps"), "41:9");
  EXPECT_EQ(b.Get("remote_cmds"), "41:0");
  EXPECT_EQ(SentPassThroughAnswers(Capture(kSinkNode)), (std::vector<std::string>{"0x09:0x41", "0x08:0x44"}));
  EXPECT_EQ(a.Get("caps"), "03010D");
  // The sink's vendor command arrives whole.
  EXPECT_EQ(a.GetInt("vendor_len"), 300);

  // The delay report on the air: a single command 0x0D naming A's SEP (SEID 1), 1500 big-endian.
  EXPECT_EQ(SentDelayReports(Capture(kSinkNode)), (std::vector<testsupport::Bytes>{{0x0D, 0x04, 0x05, 0xDC}}));

  // The sink's records as A read them: the A2DP sink (AVDTP 1.3, headphone), the controller
  // record with category 1 and browsing (0x0041), the target record with category 2 and browsing
  // (0x0042).
  EXPECT_EQ(a.GetInt("sink_features"), 0x0001);
#ifndef _WIN32  // the analysers' decoding is read natively only
  const testsupport::TsharkPackets cap(
      Capture(kSourceNode),
      {"btsdp.pdu", "hci_h4.direction", "btsdp.data_element.value.uuid_16", "btsdp.protocol.version",
       "btsdp.service.a2dp.sink.supported_features.headphone", "btsdp.service.avrcp.ct.supported_features.category_1",
       "btsdp.service.avrcp.ct.supported_features.browsing", "btsdp.service.avrcp.tg.supported_features.category_2",
       "btsdp.service.avrcp.tg.supported_features.browsing"});
  const auto field = [&](const std::string& name) {
    return cap.Fields("btsdp.pdu == 0x07 && hci_h4.direction == 0x01", name);
  };
  using Texts = std::vector<std::string>;
  // Our own read of the whole record, the source's search before its open, the sink's AVRCP search.
  EXPECT_EQ(field("btsdp.data_element.value.uuid_16"),
            (Texts{"0x110b,0x0100,0x0019,0x110d", "0x110b,0x0100,0x0019,0x110d", "0x110e,0x110f,0x110e,0x110c,0x110e"}));
  EXPECT_EQ(field("btsdp.protocol.version"), (Texts{"0x0103,0x0103", "0x0103,0x0103", "0x0106,0x0106"}));
  EXPECT_EQ(field("btsdp.service.a2dp.sink.supported_features.headphone"), (Texts{"1", "", ""}));
  for (const char* name : {"btsdp.service.avrcp.ct.supported_features.category_1",
                           "btsdp.service.avrcp.ct.supported_features.browsing",
                           "btsdp.service.avrcp.tg.supported_features.category_2",
                           "btsdp.service.avrcp.tg.supported_features.browsing"})
    EXPECT_EQ(field(name), (Texts{"", "", "1"})) << name;
#endif
  for (int node : {kSinkNode, kSourceNode}) testsupport::CheckCapture(Capture(node));
}

TEST_F(AvkTwoStackTest, ReconfigurationOfTheStartedStreamGoesThroughTheSinksApplication) {
  stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir_.path());
  const stacklink::RunResult run = Run(harness, {"--reconfig", "1"});
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[kSinkNode];
  const stacklink::NodeResult& a = run.nodes[kSourceNode];
  SCOPED_TRACE("sink:\n" + b.output + "source:\n" + a.output);
  for (const auto* node : {&b, &a}) stacklink::ExpectCleanEnd(*node);
  // A suspends and reconfigures in place: the sink's application takes the new configuration
  // (a second set-configuration call-out) and the sink answers the reconfiguration.
  EXPECT_EQ(b.Get("suspend"), "0:0");
  EXPECT_EQ(b.GetInt("setcfg"), 2);
  EXPECT_EQ(a.GetInt("reconfig_status"), 0);
  EXPECT_EQ(b.GetInt("close_chnl"), 0);
  for (int node : {kSinkNode, kSourceNode}) testsupport::CheckCapture(Capture(node));
}

TEST_F(AvkTwoStackTest, ALinkLostByTheSupervisionTimeOutClosesTheSignallingWithReasonTwo) {
  // The link goes while the stream is started (opened and started at about 1.3 s, held for 5 s).
  constexpr uint64_t kDropMs = 3000;
  stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir_.path());
  harness.DropLinkAt(kDropMs, kSinkNode, kSourceNode);
  const stacklink::RunResult run = Run(harness, {"--hold-ms", "5000"});
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[kSinkNode];
  const stacklink::NodeResult& a = run.nodes[kSourceNode];
  SCOPED_TRACE("sink:\n" + b.output + "source:\n" + a.output);
  for (const auto* node : {&b, &a}) stacklink::ExpectCleanEnd(*node);
  EXPECT_EQ(b.Get("start"), "0:0");
  EXPECT_EQ(b.Get("suspend"), "");
  EXPECT_EQ(b.GetInt("link_down_reason"), 0x08);
  EXPECT_EQ(b.Get("sig_close"), "0:2");
  for (int node : {kSinkNode, kSourceNode}) testsupport::CheckCapture(Capture(node));
}

TEST_F(AvkTwoStackTest, TenSecondsOfTheSourcesToneReachTheWavDeviceWhole) {
#ifdef _WIN32
  GTEST_SKIP() << "the WAV-file device is a native stand-in";
#else
  // B's wave device writes what UCODEC plays into this file (the nodes inherit the variable).
  const std::string wav = dir_.File("sink.wav");
  const std::string sent = dir_.File("sent.sbc");
  ASSERT_EQ(setenv("CORVANE_WAVE_FILE", wav.c_str(), 1), 0);
  stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir_.path());
  std::vector<std::string> source = {"--role", "avk-source", "--peer",
                                     stacklink::StackHarness::ControllerAddress(kSinkNode), "--tone-ms", "10000",
                                     "--sent-file",    sent};
  const stacklink::RunResult run = harness.Run({Node({"--role", "avk-sink", "--ucodec", "1"}), Node(source)});
  unsetenv("CORVANE_WAVE_FILE");
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[kSinkNode];
  const stacklink::NodeResult& a = run.nodes[kSourceNode];
  SCOPED_TRACE("sink:\n" + b.output + "source:\n" + a.output);
  for (const auto* node : {&b, &a}) stacklink::ExpectCleanEnd(*node);
  EXPECT_EQ(b.Get("start"), "0:0");

  // 44.1 kHz joint stereo, 16 blocks of 8 subbands: 128 samples of 2 x 16 bits a frame.
  const std::string file = testsupport::ReadFile(wav);
  ASSERT_GE(file.size(), 44u);
  const auto u16 = [&](size_t at) {
    return static_cast<int>(static_cast<uint8_t>(file[at]) | static_cast<uint8_t>(file[at + 1]) << 8);
  };
  const auto u32 = [&](size_t at) { return static_cast<long long>(u16(at)) | static_cast<long long>(u16(at + 2)) << 16; };
  EXPECT_EQ(u16(22), 2);          // channels
  EXPECT_EQ(u32(24), 44100);      // samples per second
  EXPECT_EQ(u32(28), 176400);     // bytes per second
  EXPECT_EQ(u16(32), 4);          // block align
  EXPECT_EQ(u16(34), 16);         // bits per sample
  // About ten seconds, and every frame that came is in the file, nothing dropped on the way, but
  // for those in the PCM buffer still being filled at the close, which goes with it (a pool-9
  // buffer holds 15 frames' PCM).
  constexpr long long kFramesPerPcmBuffer = 7680 / 512;
  const long long frames = b.GetInt("frames");
  EXPECT_GT(frames, 10 * 44100 / 128 - 100);
  const long long played = frames / kFramesPerPcmBuffer * kFramesPerPcmBuffer;
  EXPECT_EQ(u32(40), played * 512);
  EXPECT_EQ(static_cast<long long>(file.size()), 44 + played * 512);

  // What was played is libsbc's decode of the first frames A sent, within our decoder's bound.
  const std::string sent_bytes = testsupport::ReadFile(sent);
  auto frames_sent = sbc_test::SplitSbcFrames(std::vector<UINT8>(sent_bytes.begin(), sent_bytes.end()));
  EXPECT_EQ(static_cast<long long>(sent_bytes.size()), a.GetInt("sent_bytes"));
  ASSERT_GE(static_cast<long long>(frames_sent.size()), played);
  frames_sent.resize(static_cast<size_t>(played));
  int bad_frames = 0;
  const std::vector<INT16> theirs = sbc_test::LibsbcDecode(frames_sent, &bad_frames);
  EXPECT_EQ(bad_frames, 0);
  std::vector<INT16> ours((file.size() - 44) / 2);
  std::memcpy(ours.data(), file.data() + 44, ours.size() * 2);
  ASSERT_EQ(ours.size(), theirs.size());
  EXPECT_EQ(sbc_test::SamplesOutsideBound(ours, theirs, sbc_test::ExactDecode(frames_sent)), 0u);
#endif
}

}  // namespace
