// The AV sink application on B (the stack node's avk-app role, avk_app_role.cpp) against our AV
// source on A (avk-source, tests/bta/av/avk_role.cpp) streaming its SBC tone, each in its own
// process on hub time: the configuration reaches UCODEC as its indexes at volume 32, the peer is
// kept as the last sink peer, and the dump file holds exactly the frames A sent.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "tests/support/clean_end.h"
#include "tests/support/files.h"
#include "tests/support/stack_harness.h"

namespace {

constexpr int kSinkNode = 0;
constexpr int kSourceNode = 1;

stacklink::NodeSpec Node(std::vector<std::string> args) {
  stacklink::NodeSpec spec;
  spec.args = std::move(args);
  return spec;
}

TEST(AvkAppTwoStackTest, TheSourcesFramesReachTheDumpFileWhole) {
  testsupport::TempFolder dir("avk-app-two-stack");
  const std::string sent = dir.File("sent.sbc");
  stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir.path());
  const stacklink::RunResult run = harness.Run(
      {Node({"--role", "avk-app", "--dump-dir", dir.path()}),
       Node({"--role", "avk-source", "--peer", stacklink::StackHarness::ControllerAddress(kSinkNode), "--tone-ms",
             "2000", "--sent-file", sent})});
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[kSinkNode];
  const stacklink::NodeResult& a = run.nodes[kSourceNode];
  SCOPED_TRACE("sink:\n" + b.output + "source:\n" + a.output);
  for (const auto* node : {&b, &a}) stacklink::ExpectCleanEnd(*node);

  EXPECT_EQ(b.GetInt("opens"), 1);
  EXPECT_EQ(b.GetInt("starts"), 1);
  // 44.1 kHz joint stereo, 16 blocks, 8 sub-bands, loudness, bitpool 2..53.
  EXPECT_EQ(b.Get("codec"), "2:3:16:8:1:53:2");
  EXPECT_EQ(b.GetInt("volume"), 32);
  EXPECT_EQ(b.GetInt("avk_status"), 1);
  EXPECT_EQ(b.Get("last_addr"), a.Get("address"));

  const std::string sent_bytes = testsupport::ReadFile(sent);
  EXPECT_EQ(static_cast<long long>(sent_bytes.size()), a.GetInt("sent_bytes"));
  ASSERT_GT(sent_bytes.size(), 500u * 100u);
  const std::string dumped = testsupport::ReadFile(dir.path() + "/test_files/avk/avk0000.sbc");
  EXPECT_EQ(dumped.size(), sent_bytes.size());
  EXPECT_TRUE(dumped == sent_bytes);
}

// Our AV source with its remote control (avk-source --rc 1) presses VOLUME UP and PLAY on the
// application once the stream is configured: the volume key is accepted and takes the SBC
// configuration's 32 up by four (PLAY is the sink module's "not implemented", which the source does
// not report).
TEST(AvkAppTwoStackTest, TheSourcesVolumeKeyRaisesTheSinksVolume) {
  testsupport::TempFolder dir("avk-app-keys");
  stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir.path());
  const stacklink::RunResult run = harness.Run(
      {Node({"--role", "avk-app"}),
       Node({"--role", "avk-source", "--peer", stacklink::StackHarness::ControllerAddress(kSinkNode), "--rc", "1"})});
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[kSinkNode];
  const stacklink::NodeResult& a = run.nodes[kSourceNode];
  SCOPED_TRACE("sink:\n" + b.output + "source:\n" + a.output);
  for (const auto* node : {&b, &a}) stacklink::ExpectCleanEnd(*node);
  EXPECT_EQ(a.Get("rsps"), "41:9");
  EXPECT_EQ(b.GetInt("volume"), 36);
}

// Our AV source's controller (avk-source --script) talks to the application's AVRCP target on the
// air, once the stream has set the volume to 32: each answer byte for byte ("code:label:PDU").
// SetAbsoluteVolume 0x90 takes nothing and answers the current volume, which shows where the volume
// keys (pressed in between) left it; the answer carries its low seven bits (250 goes out as 0x7A),
// as the absolute volume's field has no more. Labels count on over the script.
TEST(AvkAppTwoStackTest, AvrcpTargetAnswersOnTheAir) {
  struct Step {
    const char* name;
    const char* send;
    const char* answer;  // null: a key step, no metadata answer
  };
  const Step with_metadata[] = {
      {"0x90 keeps the SBC configuration's 32", "m0:5000000190", "9:0:5000000120"},
      {"0x7E is taken", "m0:500000017E", "9:1:500000017E"},
      {"31 presses of VOLUME UP", "k41*31", nullptr},
      {"at 250", "m0:5000000190", "9:1:500000017A"},
      {"VOLUME UP at 250", "k41", nullptr},
      {"254", "m0:5000000190", "9:3:500000017E"},
      {"0x7C", "m0:500000017C", "9:4:500000017C"},
      {"32 presses of VOLUME UP", "k41*32", nullptr},
      {"at 252", "m0:5000000190", "9:5:500000017C"},
      {"VOLUME UP at 252", "k41", nullptr},
      {"255", "m0:5000000190", "9:7:500000017F"},
      {"4", "m0:5000000104", "9:8:5000000104"},
      {"VOLUME DOWN at 4", "k42", nullptr},
      {"0", "m0:5000000190", "9:10:5000000100"},
      {"5", "m0:5000000105", "9:11:5000000105"},
      {"VOLUME DOWN at 5", "k42", nullptr},
      {"1", "m0:5000000190", "9:13:5000000101"},
      {"volume registration: interim with the volume", "m3:310000050D00000000", "15:14:310000020D01"},
      {"playback registration: kept, not implemented", "m3:310000050100000000", "8:15:310000050100000000"},
      {"play status: not ours to answer", "m1:30000000", "10:0:3000000100"},
  };
  const Step without_metadata[] = {
      {"registration refused with features 0x4F", "m3:310000050D00000000", "10:0:3100000100"},
  };
  struct Run {
    const char* features;
    const Step* steps;
    size_t count;
  };
  const Run runs[] = {{"0xCF", with_metadata, std::size(with_metadata)},
                      {"0x4F", without_metadata, std::size(without_metadata)}};
  for (const Run& r : runs) {
    SCOPED_TRACE(std::string("features ") + r.features);
    std::string script;
    std::vector<const Step*> answered;
    for (size_t i = 0; i < r.count; ++i) {
      script += (script.empty() ? "" : ";") + std::string(r.steps[i].send);
      if (r.steps[i].answer != nullptr) answered.push_back(&r.steps[i]);
    }
    testsupport::TempFolder dir("avk-app-avrcp");
    stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir.path());
    const stacklink::RunResult run = harness.Run(
        {Node({"--role", "avk-app", "--features", r.features}),
         Node({"--role", "avk-source", "--peer", stacklink::StackHarness::ControllerAddress(kSinkNode), "--script",
               script})});
    ASSERT_TRUE(run.all_connected);
    const stacklink::NodeResult& b = run.nodes[kSinkNode];
    const stacklink::NodeResult& a = run.nodes[kSourceNode];
    SCOPED_TRACE("sink:\n" + b.output + "source:\n" + a.output);
    for (const auto* node : {&b, &a}) stacklink::ExpectCleanEnd(*node);
    std::vector<std::string> answers;
    const std::string all = a.Get("answers");
    for (size_t pos = 0; !all.empty() && pos <= all.size();) {
      size_t end = all.find('|', pos);
      if (end == std::string::npos) end = all.size();
      answers.push_back(all.substr(pos, end - pos));
      pos = end + 1;
    }
    ASSERT_EQ(answers.size(), answered.size()) << all;
    for (size_t i = 0; i < answered.size(); ++i) EXPECT_EQ(answers[i], answered[i]->answer) << answered[i]->name;
  }
}

// The application's controller on the air: its RegisterNotification keeps label 0 while our
// source's target leaves it unanswered, and the play-status commands after it count 1 to 15 and
// wrap to 1, skipping the held label.
TEST(AvkAppTwoStackTest, ControllerLabelsWrapSkippingThePendingRegistration) {
  testsupport::TempFolder dir("avk-app-labels");
  stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir.path());
  const stacklink::RunResult run = harness.Run(
      {Node({"--role", "avk-app", "--features", "0xCF", "--commands", "16"}),
       Node({"--role", "avk-source", "--peer", stacklink::StackHarness::ControllerAddress(kSinkNode), "--wait-cmds",
             "17"})});
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[kSinkNode];
  const stacklink::NodeResult& a = run.nodes[kSourceNode];
  SCOPED_TRACE("sink:\n" + b.output + "source:\n" + a.output);
  for (const auto* node : {&b, &a}) stacklink::ExpectCleanEnd(*node);
  std::string expected = "31:0";
  for (int label : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 1}) expected += "|30:" + std::to_string(label);
  EXPECT_EQ(a.Get("cmd_labels"), expected);
}

}  // namespace
