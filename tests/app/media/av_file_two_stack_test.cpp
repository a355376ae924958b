// Our AV source application streams a test file to our AV sink application, each in its own stack
// process on hub time (the stack node's av-file-src and avk-app roles): the file streaming plays the
// now-playing item through the media clock, and the sink's dump is the file, frame for frame.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/app/media/media_tools.h"
#include "tests/support/clean_end.h"
#include "tests/support/files.h"
#include "tests/support/stack_harness.h"

namespace {

constexpr int kSinkNode = 0;
constexpr int kSourceNode = 1;
constexpr int kSeconds = 60;
constexpr int kRate = 44100;
constexpr int kFrameLen = 119;      // joint stereo, 16 blocks, 8 subbands, bitpool 53
constexpr int kFrameSamples = 128;  // 16 blocks x 8 subbands
constexpr int kMaxFramesPerPacket = 15;
constexpr long long kTickJitterUs = 40000;  // a tick of the media clock (29 ms) and some  // two ticks of the media clock

stacklink::NodeSpec Node(std::vector<std::string> args) {
  stacklink::NodeSpec spec;
  spec.args = std::move(args);
  return spec;
}

// Our sink (node 0) and our source playing `item` from dir/test_files/av (node 1) on two stacks;
// `extra` goes to the source.
stacklink::RunResult PlayToOurSink(const std::string& dir, const std::string& item, std::vector<std::string> extra) {
  std::vector<std::string> source = {"--role", "av-file-src", "--peer",
                                     stacklink::StackHarness::ControllerAddress(kSinkNode), "--root", dir, "--item", item};
  source.insert(source.end(), extra.begin(), extra.end());
  stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir);
  return harness.Run({Node({"--role", "avk-app", "--dump-dir", dir, "--end-ms", "600000"}), Node(std::move(source))});
}

// The PCM bytes sbcdec makes of an SBC file (the header of its .au output left out).
long long DecodedBytes(const std::string& sbc, const std::string& au) {
  media_tools::Shell("sbcdec -f '" + au + "' '" + sbc + "' 2>/dev/null");
  const media_tools::Bytes b = media_tools::ReadBytes(au);
  if (b.size() < 8) return -1;
  const long long offset = (b[4] << 24) | (b[5] << 16) | (b[6] << 8) | b[7];
  return static_cast<long long>(b.size()) - offset;
}

// A minute of a 44.1 kHz stereo tone made by sbcenc (bitpool 53, 119-byte frames): the source
// sends every frame whole, each packet's time stamp the samples of the frames before it, at the
// file's own pace (no drift against the media clock); the sink's dump is the file byte for byte
// and decodes to the file's PCM length.
TEST(AvFileTwoStackTest, TheSourceStreamsAnSbcFileToOurSink) {
  REQUIRE_MEDIA_TOOL("ffmpeg");
  REQUIRE_MEDIA_TOOL("sbcenc");
  REQUIRE_MEDIA_TOOL("sbcdec");
  testsupport::TempFolder dir("av-file-two-stack");
  const std::string av = dir.path() + "/test_files/av";
  std::filesystem::create_directories(av);
  const std::string au = dir.File("tone.au"), sbc = av + "/tone.sbc";
  media_tools::Shell("ffmpeg -v error -y -f lavfi -i sine=f=440:d=" + std::to_string(kSeconds) + ":r=" +
                     std::to_string(kRate) + " -ac 2 -f au '" + au + "'");
  media_tools::Shell("sbcenc -s 8 -B 16 -b 53 -j '" + au + "' > '" + sbc + "'");
  const media_tools::Bytes file = media_tools::ReadBytes(sbc);
  ASSERT_EQ(file.size() % kFrameLen, 0u);
  const long long frames = static_cast<long long>(file.size()) / kFrameLen;
  ASSERT_GE(frames, kSeconds * kRate / kFrameSamples);

  const stacklink::RunResult run = PlayToOurSink(dir.path(), "tone.sbc", {});
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[kSinkNode];
  const stacklink::NodeResult& a = run.nodes[kSourceNode];
  SCOPED_TRACE("sink:\n" + b.output + "source:\n" + a.output);
  for (const auto* node : {&b, &a}) stacklink::ExpectCleanEnd(*node);
  EXPECT_EQ(a.GetInt("open"), 0);
  EXPECT_EQ(a.GetInt("start"), 0);
  EXPECT_EQ(a.GetInt("end_of_list"), 1);
  EXPECT_EQ(a.GetInt("close"), 1);
  // Whole frames only (the payload headers' counts add up to the file's frames, at most 15 a
  // packet); each time stamp counts the samples of the frames before its packet.
  const long long packets = a.GetInt("packets");
  EXPECT_EQ(a.GetInt("frames"), frames);
  EXPECT_EQ(a.GetInt("payload"), static_cast<long long>(file.size()) + packets);  // one header byte each
  EXPECT_GE(packets, frames / kMaxFramesPerPacket);
  EXPECT_EQ(a.GetInt("first_ts"), 0);
  EXPECT_EQ(a.Get("ts_per_frame"), std::to_string(kFrameSamples));
  // No drift against the media clock: over the minute the time stamps keep their lead on the
  // node's clock to within the clock's tick.
  EXPECT_LE(a.GetInt("lead_max_us") - a.GetInt("lead_min_us"), kTickJitterUs);
  EXPECT_GE(a.GetInt("lead_min_us"), 0);

  const std::string dump = dir.path() + "/test_files/avk/avk0000.sbc";
  const media_tools::Bytes got = media_tools::ReadBytes(dump);
  EXPECT_EQ(got.size(), file.size());
  EXPECT_TRUE(got == file);
  const long long want_pcm = DecodedBytes(sbc, dir.File("file.au"));
  EXPECT_EQ(want_pcm, frames * kFrameSamples * 2 * 2);
  EXPECT_EQ(DecodedBytes(dump, dir.File("dump.au")), want_pcm);
}

// Ten seconds of a 44.1 kHz stereo tone made by ffmpeg as a 128 kbit/s MP3 with its ID3v2 tag:
// the stream opens for SBC, and the item's codec has it reconfigured onto the sink's MPEG end
// point before it starts. The sink's dump is the file's frames (the tag skipped) byte for byte and
// decodes with mpg123 to the file's samples; the time stamps step 2351 (90 kHz) per frame and end
// at the frames' total, with no drift against the media clock.
TEST(AvFileTwoStackTest, AnMp3ItemReconfiguresTheStreamOntoTheSinksMpegEndPoint) {
  REQUIRE_MEDIA_TOOL("ffmpeg");
  REQUIRE_MEDIA_TOOL("ffprobe");
  REQUIRE_MEDIA_TOOL("mpg123");
  constexpr int kMp3Seconds = 10;
  constexpr int kStep = 2351;  // 1152 samples at 44.1 kHz in 90 kHz units
  testsupport::TempFolder dir("av-file-two-stack-mp3");
  const std::string av = dir.path() + "/test_files/av";
  std::filesystem::create_directories(av);
  const std::string mp3 = av + "/tone.mp3";
  media_tools::Shell("ffmpeg -v error -y -f lavfi -i sine=f=440:d=" + std::to_string(kMp3Seconds) + ":r=" +
                     std::to_string(kRate) + " -ac 2 -c:a libmp3lame -b:a 128k -metadata title=tone '" + mp3 + "'");
  const media_tools::Bytes file = media_tools::ReadBytes(mp3);
  ASSERT_GT(file.size(), 10u);
  ASSERT_EQ(std::string(file.begin(), file.begin() + 3), "ID3");
  const size_t tag = 10 + ((file[6] << 21) | (file[7] << 14) | (file[8] << 7) | file[9]);
  const long long frames = std::atoll(
      media_tools::Shell("ffprobe -v error -select_streams a -count_packets -show_entries stream=nb_read_packets "
                         "-of csv=p=0 '" + mp3 + "'").c_str());
  ASSERT_GE(frames, kMp3Seconds * kRate / 1152);
  // ffmpeg's first frame is a silent Info frame with the stream's length, which ffprobe reads as
  // a header and does not count; it is an MPEG frame all the same and is streamed.
  const long long streamed_frames = frames + 1;

  const stacklink::RunResult run = PlayToOurSink(dir.path(), "tone.mp3", {"--rate", "90000"});
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[kSinkNode];
  const stacklink::NodeResult& a = run.nodes[kSourceNode];
  SCOPED_TRACE("sink:\n" + b.output + "source:\n" + a.output);
  for (const auto* node : {&b, &a}) stacklink::ExpectCleanEnd(*node);
  EXPECT_EQ(a.GetInt("open"), 0);
  EXPECT_EQ(a.GetInt("reconfig"), 0);
  // One reconfiguration: the start finds the stream already in the file's configuration.
  const std::string events = "," + a.Get("events") + ",";
  EXPECT_EQ(events.find(",14,"), events.rfind(",14,")) << events;
  EXPECT_EQ(a.GetInt("start"), 0);
  EXPECT_EQ(a.GetInt("end_of_list"), 1);
  EXPECT_EQ(a.GetInt("codec"), 1);  // MPEG-1,2 audio
  EXPECT_EQ(a.GetInt("first_ts"), 0);
  EXPECT_EQ(a.GetInt("end_ts"), streamed_frames * kStep);
  std::istringstream steps(a.Get("ts_steps"));
  for (std::string step; std::getline(steps, step, ',');) EXPECT_EQ(std::atoll(step.c_str()) % kStep, 0) << step;
  EXPECT_LE(a.GetInt("lead_max_us") - a.GetInt("lead_min_us"), kTickJitterUs);

  std::string dump;
  for (const auto& e : std::filesystem::directory_iterator(dir.path() + "/test_files/avk"))
    if (e.path().extension() == ".mp3") dump = e.path().string();
  ASSERT_FALSE(dump.empty()) << "no MPEG dump";
  const media_tools::Bytes got = media_tools::ReadBytes(dump);
  EXPECT_TRUE(got == media_tools::Bytes(file.begin() + static_cast<long>(tag), file.end()))
      << got.size() << " bytes against " << file.size() - tag;
  const std::string test = media_tools::Shell("mpg123 -t '" + dump + "' 2>&1");
  EXPECT_EQ(test.find("rror"), std::string::npos) << test;
  EXPECT_EQ(media_tools::Shell("mpg123 -q -s '" + dump + "' | wc -c"), media_tools::Shell("mpg123 -q -s '" + mp3 + "' | wc -c"));
}

}  // namespace
