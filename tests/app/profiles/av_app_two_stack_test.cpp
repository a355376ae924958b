// The AV source application on A (the stack node's av-app role, av_app_role.cpp) streaming to the
// AV sink application on B (avk-app), each in its own process on hub time: the bitpool on the air
// follows the rate the application chose for the line speed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/codec/sbc/sbc_test_util.h"
#include "tests/support/clean_end.h"
#include "tests/support/files.h"
#include "tests/support/stack_harness.h"

namespace {

constexpr int kSinkNode = 0;
constexpr int kSourceNode = 1;
constexpr int kRate = 44100;
constexpr int kBitpoolByte = 2;  // of an SBC frame header

stacklink::NodeSpec Node(std::vector<std::string> args) {
  stacklink::NodeSpec spec;
  spec.args = std::move(args);
  return spec;
}

// A sweep through our encoder at 44.1 kHz, joint stereo, 16 blocks, 8 subbands, loudness, at the
// rate that gives `bitpool`, written as DIR/bitpool<N>.sbc for the streaming stand-in.
std::vector<std::vector<UINT8>> WriteFrames(const std::string& dir, int bitpool, INT16 rate_kbps) {
  const sbc_test::EncConfig cfg = {"js", SBC_sf44100, SBC_JOINT_STEREO, 8, 16, SBC_LOUDNESS, rate_kbps};
  SBC_ENC_PARAMS enc = sbc_test::MakeEncoder(cfg);
  const std::vector<std::vector<UINT8>> frames =
      sbc_test::EncodeOurs(enc, sbc_test::MakeSignal(sbc_test::Signal::kSweep, 2, kRate * 2, kRate));
  const std::vector<UINT8> all = sbc_test::Join(frames);
  std::ofstream(dir + "/bitpool" + std::to_string(bitpool) + ".sbc", std::ios::binary)
      .write(reinterpret_cast<const char*>(all.data()), static_cast<std::streamsize>(all.size()));
  return frames;
}

// 40 packets (200 frames) at a 229 kbit/s line, then the line at 328 kbit/s and the device layer's
// bit-rate update, then 80 packets more: the sink's dump holds the encoder's frames of each
// position, 200 at bitpool 35 and then 400 at 53, every one whole and in order.
TEST(AvAppTwoStackTest, TheBitpoolOnTheAirFollowsTheLineSpeed) {
  testsupport::TempFolder dir("av-app-two-stack");
  const std::vector<std::vector<UINT8>> at35 = WriteFrames(dir.path(), 35, 229);
  const std::vector<std::vector<UINT8>> at53 = WriteFrames(dir.path(), 53, 328);
  ASSERT_EQ(at35[0][kBitpoolByte], 35);
  ASSERT_EQ(at53[0][kBitpoolByte], 53);
  stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir.path());
  const stacklink::RunResult run = harness.Run(
      {Node({"--role", "avk-app", "--dump-dir", dir.path()}),
       Node({"--role", "av-app", "--peer", stacklink::StackHarness::ControllerAddress(kSinkNode), "--sbc-dir",
             dir.path(), "--switch-after", "40", "--packets", "120", "--use-rc", "0"})});
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[kSinkNode];
  const stacklink::NodeResult& a = run.nodes[kSourceNode];
  SCOPED_TRACE("sink:\n" + b.output + "source:\n" + a.output);
  for (const auto* node : {&b, &a}) stacklink::ExpectCleanEnd(*node);
  EXPECT_EQ(a.GetInt("open"), 0);
  EXPECT_EQ(a.GetInt("start"), 0);
  EXPECT_EQ(a.Get("rates"), "328");
  EXPECT_EQ(a.Get("fed"), "35:200,53:400");
  // The sink took 44.1 kHz joint stereo 16/8 loudness with the range both sides allow, 2..89.
  EXPECT_EQ(b.Get("codec"), "2:3:16:8:1:89:2");

  std::string expected;
  for (size_t i = 0; i < 600; ++i) {
    const std::vector<UINT8>& f = i < 200 ? at35[i] : at53[i];
    expected.append(f.begin(), f.end());
  }
  const std::string dumped = testsupport::ReadFile(dir.path() + "/test_files/avk/avk0000.sbc");
  EXPECT_EQ(dumped.size(), expected.size());
  EXPECT_TRUE(dumped == expected);
}

#if !defined(_WIN32)
// The command's standard output.
std::string Shell(const std::string& cmd) {
  std::string out;
  std::FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[512];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// One access unit behind a 7-byte ADTS header: AAC LC, 44.1 kHz, two channels, no CRC.
void AppendAdts(std::string& out, const std::string& au) {
  const size_t len = au.size() + 7;
  const int profile = 1, freq_index = 4, channels = 2;
  const unsigned char h[7] = {0xFF,
                              0xF1,
                              static_cast<unsigned char>(profile << 6 | freq_index << 2 | channels >> 2),
                              static_cast<unsigned char>((channels & 3) << 6 | len >> 11),
                              static_cast<unsigned char>(len >> 3),
                              static_cast<unsigned char>((len & 7) << 5 | 0x1F),
                              0xFC};
  out.append(reinterpret_cast<const char*>(h), sizeof h);
  out += au;
}

// The sample frames of a 16-bit stereo WAV file faad wrote (its data chunk's size / 4).
long WavFrames(const std::string& path) {
  const std::string b = testsupport::ReadFile(path);
  for (size_t at = 12; at + 8 <= b.size();) {
    const uint32_t size = static_cast<uint8_t>(b[at + 4]) | static_cast<uint8_t>(b[at + 5]) << 8 |
                          static_cast<uint8_t>(b[at + 6]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(b[at + 7])) << 24;
    if (b.compare(at, 4, "data") == 0) return static_cast<long>(std::min<size_t>(size, b.size() - at - 8) / 4);
    at += 8 + size + (size & 1);
  }
  return -1;
}

// An ffmpeg-made AAC m4a (44.1 kHz stereo) streamed by the M4A module from our source to our sink's
// AAC end point: the stream opens with SBC and is reconfigured to AAC with the file's element; the
// sink receives every access unit of the file, whole and in order (ffmpeg's own packet bytes), and
// those units, wrapped as ADTS, decode with faad to the sample count ffmpeg decodes from the file.
TEST(AvAppTwoStackTest, AnM4aStreamsOverAacToOurSink) {
  ASSERT_EQ(std::system("command -v ffmpeg >/dev/null && command -v ffprobe >/dev/null && command -v faad >/dev/null"),
            0)
      << "ffmpeg, ffprobe and faad are needed: install the media tools with scripts/setup";
  testsupport::TempFolder dir("av-app-m4a");
  const std::string song = dir.path() + "/song.m4a";
  Shell("ffmpeg -v error -nostdin -y -f lavfi -i sine=frequency=440:sample_rate=44100:duration=2 -ac 2 -c:a aac "
        "-b:a 96k -fflags +bitexact '" + song + "'");
  Shell("ffmpeg -v error -nostdin -y -i '" + song + "' -map 0:a -c copy -f data '" + dir.path() + "/packets.raw'");
  const std::string packets = testsupport::ReadFile(dir.path() + "/packets.raw");
  const long file_frames = std::stol("0" + Shell("ffmpeg -v error -nostdin -i '" + song +
                                                 "' -f s16le -ac 2 - | wc -c")) / 4;
  const long duration_ts = std::stol("0" + Shell("ffprobe -v error -select_streams a:0 -show_entries "
                                                 "stream=duration_ts -of csv=p=0 '" + song + "'"));
  ASSERT_FALSE(packets.empty());
  ASSERT_GT(duration_ts, 0);

  stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir.path());
  const stacklink::RunResult run = harness.Run(
      {Node({"--role", "avk-app", "--dump-dir", dir.path(), "--aac", "1"}),
       Node({"--role", "av-app", "--peer", stacklink::StackHarness::ControllerAddress(kSinkNode), "--m4a", song,
             "--use-rc", "0"})});
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[kSinkNode];
  const stacklink::NodeResult& a = run.nodes[kSourceNode];
  SCOPED_TRACE("sink:\n" + b.output + "source:\n" + a.output);
  for (const auto* node : {&b, &a}) stacklink::ExpectCleanEnd(*node);
  EXPECT_EQ(a.GetInt("open"), 0);
  EXPECT_EQ(a.GetInt("reconfig"), 0);
  EXPECT_EQ(a.GetInt("start"), 0);
  // MPEG-4 AAC LC, 44.1 kHz, two channels, as the file's element gives it to the sink.
  EXPECT_EQ(b.Get("aac_config"), a.Get("file_codec"));
  EXPECT_EQ(a.Get("file_codec").substr(0, 12), "080002400104");

  const std::string dumped = testsupport::ReadFile(dir.path() + "/aac_aus.bin");
  std::string units;
  std::string adts;
  int count = 0;
  for (size_t at = 0; at + 2 <= dumped.size(); ++count) {
    const size_t len = static_cast<uint8_t>(dumped[at]) << 8 | static_cast<uint8_t>(dumped[at + 1]);
    ASSERT_LE(at + 2 + len, dumped.size());
    const std::string au = dumped.substr(at + 2, len);
    units += au;
    AppendAdts(adts, au);
    at += 2 + len;
  }
  EXPECT_EQ(a.GetInt("aus"), count);
  EXPECT_EQ(units.size(), packets.size());
  EXPECT_TRUE(units == packets) << "the access units received are the file's packets, in order";
  std::ofstream(dir.path() + "/received.aac", std::ios::binary).write(adts.data(), static_cast<std::streamsize>(adts.size()));
  Shell("faad -q -o '" + dir.path() + "/received.wav' '" + dir.path() + "/received.aac' 2>&1");
  const long decoded = WavFrames(dir.path() + "/received.wav");
  EXPECT_EQ(decoded, file_frames);
  // ffmpeg's count covers the file's samples, padded to whole frames.
  EXPECT_GE(decoded, duration_ts);
  EXPECT_LT(decoded, duration_ts + 1024);
}
#endif

// The program folder of the AVRCP rows: two player settings (equalizer off/on, repeat
// off/single/all/group), the current item's metadata, folders "00play_lists", "02now_playing" and
// "05rock", and items at the root, in "05rock" and in the now-playing list.
void WriteTree(const std::string& root) {
  const std::string av = root + "/test_files/av";
  const auto write = [&](const std::string& name, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(av + "/" + name).parent_path());
    std::ofstream(av + "/" + name, std::ios::binary) << text;
  };
  write("metadata.dat",
        "PAS_MAX_ATTRIB_NUM=2\nPAS_EQUALIZER_ID=1\nPAS_EQUALIZER_NAME=<Equalizer>\nPAS_EQUALIZER_1=<off>\n"
        "PAS_EQUALIZER_2=<on>\nPAS_EQUALIZER_CUR_SEL=1\nPAS_REPEAT_ID=2\nPAS_REPEAT_NAME=<Repeat>\n"
        "PAS_REPEAT_1=<off>\nPAS_REPEAT_2=<single>\nPAS_REPEAT_3=<all>\nPAS_REPEAT_4=<group>\nPAS_REPEAT_CUR_SEL=1\n");
  write("song20.md", "MEDIA_TITLE=<Deep>\nMEDIA_ARTIST=<Band>\n");
  std::filesystem::create_directories(av + "/00play_lists");
  write("05rock/y00000020.txt", "x.mp3\r\nsong20.dat\r\n");
  write("02now_playing/n00000001.txt", "a.mp3\nsong20.dat\n");
  write("x00000010.txt", "song10.mp3\r\nsong20.dat\r\n");
  write("song1.txt", "no item\n");
}

// A step of our controller and the answers it brings, bytes in hex (blanks ignored).
struct Step {
  const char* name;
  const char* send;    // avrc-script's step: "m<ctype>:" metadata, "b:" browsing, "p:" key
  const char* answer;  // "label:ctype:data" of each answer, "|"-separated
};

constexpr int kTargetNode = 0;
constexpr int kControllerNode = 1;

std::vector<std::string> Split(const std::string& all) {
  std::vector<std::string> out;
  for (size_t pos = 0; !all.empty() && pos <= all.size();) {
    size_t end = all.find('|', pos);
    if (end == std::string::npos) end = all.size();
    out.push_back(all.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

// Runs the steps against the application with `features` and checks every answer in order.
void RunScript(const char* features, const std::vector<Step>& steps) {
  testsupport::TempFolder dir("av-app-avrcp");
  WriteTree(dir.path());
  std::string script;
  std::vector<std::string> expected;
  std::vector<const char*> names;
  const auto packed = [](std::string text) {
    text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
    return text;
  };
  for (const Step& s : steps) {
    script += (script.empty() ? "" : ";") + packed(s.send);
    for (const std::string& answer : Split(packed(s.answer))) {
      expected.push_back(answer);
      names.push_back(s.name);
    }
  }
  stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir.path());
  const stacklink::RunResult run = harness.Run(
      {Node({"--role", "av-app", "--features", features, "--root", dir.path(), "--item-md", "song20"}),
       Node({"--role", "avrc-script", "--peer", stacklink::StackHarness::ControllerAddress(kTargetNode), "--script",
             script})});
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& a = run.nodes[kTargetNode];
  const stacklink::NodeResult& b = run.nodes[kControllerNode];
  SCOPED_TRACE("target:\n" + a.output + "controller:\n" + b.output);
  for (const auto* node : {&a, &b}) stacklink::ExpectCleanEnd(*node);
  EXPECT_EQ(b.GetInt("open_event"), 0);
  const std::vector<std::string> answers = Split(b.Get("answers"));
  ASSERT_EQ(answers.size(), expected.size()) << b.Get("answers");
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(answers[i], expected[i]) << names[i];
}

// Without metadata in the features (target and vendor commands only), a metadata command reaches
// the application as a plain vendor command and is refused as the metadata handler refuses it
// (status 0, code 10); EJECT is not implemented.
TEST(AvAppTwoStackTest, AvrcpTargetWithoutMetadataRefusesMetadataCommands) {
  RunScript("0x0009", {
      {"element attributes", "m1:20 00 00 00 00 00 00 00 00 00",
       "1:10: 20 00 00 01 00"},
      {"EJECT", "p:4A",
       "2:8: 4A 00"},
  });
}

// With metadata, advanced control and browsing: the player settings of metadata.dat, a
// registration whose second command overwrites its label and whose one change notifies once, the
// character set the controller chose in the element attributes, the play status, and the keys.
TEST(AvAppTwoStackTest, AvrcpTargetAnswersOnTheAir) {
  RunScript("0x0259", {
      {"setting attributes", "m1:11",
       "1:12: 11 00 00 03 02 01 02"},
      {"repeat's values", "m1:12 02",
       "2:12: 12 00 00 05 04 01 02 03 04"},
      {"current values", "m1:13 02 01 02",
       "3:12: 13 00 00 05 02 01 01 02 01"},
      {"repeat 5: a bad value", "m0:14 01 02 05",
       "4:10: 14 00 00 01 01"},
      {"attribute 5: not implemented", "m0:14 01 05 01",
       "5:8: 14 00 00 03 01 05 01"},
      {"settings registration", "m3:31 08 00 00 00 00",
       "6:15: 31 00 00 06 08 02 01 01 02 01"},
      {"again: the label is overwritten", "m3:31 08 00 00 00 00",
       "7:15: 31 00 00 06 08 02 01 01 02 01"},
      {"repeat all: answered, then notified once", "m0:14 01 02 03/2",
       "8:9: 14 00 00 00 | 7:13: 31 00 00 06 08 02 01 01 02 03"},
      {"repeat single: nobody registered", "m0:14 01 02 02",
       "9:9: 14 00 00 00"},
      {"character sets 4 then 3", "m0:17 02 00 04 00 03",
       "10:9: 17 00 00 00"},
      {"element attributes, character set 3", "m1:20 00 00 00 00 00 00 00 00 02 00 00 00 01 00 00 00 02",
       "11:12: 20 00 00 19 02 00 00 00 01 00 03 00 04 44 65 65 70 00 00 00 02 00 03 00 04 42 61 6E 64"},
      {"play status", "m1:30",
       "12:12: 30 00 00 09 00 00 00 00 00 00 00 00 00"},
      {"EJECT", "p:4A",
       "13:8: 4A 00"},
      {"PLAY", "p:44",
       "14:9: 44 00"},
  });
}

// Browsing the tree (folders "00play_lists", "02now_playing", "05rock" and one item at the root,
// listed in name order): players, entries, listings of the root and of the now-playing list, ranges
// beyond the list and backwards, ChangePath down, up, up at the root and into a folder the walk did
// not find, item attributes, a UID with byte 2 set; PlayItem of a tree item is accepted (the stream
// it then opens to the controller, which has none, fails).
TEST(AvAppTwoStackTest, BrowsingAnswersOnTheAir) {
  RunScript("0x0259", {
      {"browsed player 1", "b:70 00 01",
       "1:2: 70 00 14 04 00 00 00 00 00 04 00 6A 01 00 08 4D 79 20 4D 75 73 69 63"},
      {"players 1 to 5: only player 2", "b:71 00 00 00 00 01 00 00 00 05 00",
       "2:2: 71 00 30 04 00 00 00 01 01 00 28 00 02 01 00 00 00 00 00 1F 02 00 18 00 87 01 00 00 00 00 "
       "00 00 00 00 00 00 6A 00 0C 4D 65 64 69 61 20 50 6C 61 79 65 72"},
      {"the root's entries", "b:75 01",
       "3:2: 75 00 07 04 00 00 00 00 00 04"},
      {"the root's listing", "b:71 01 00 00 00 00 00 00 00 09 FF",
       "4:2: 71 00 6C 04 00 00 00 04 02 00 1A 00 00 00 00 00 00 00 00 00 00 00 6A 00 0C 30 30 70 6C 61 "
       "79 5F 6C 69 73 74 73 02 00 1B 02 00 00 00 00 00 00 00 00 00 00 6A 00 0D 30 32 6E 6F 77 5F 70 6C "
       "61 79 69 6E 67 02 00 14 05 00 00 00 00 00 00 00 00 00 00 6A 00 06 30 35 72 6F 63 6B 03 00 12 00 "
       "00 00 00 00 00 00 10 00 00 6A 00 04 44 65 65 70 00"},
      {"the now-playing list", "b:71 03 00 00 00 00 00 00 00 09 FF",
       "5:2: 71 00 1A 04 00 00 00 01 03 00 12 02 00 00 00 00 00 00 01 00 00 6A 00 04 44 65 65 70 00"},
      {"start beyond the root's four", "b:71 01 00 00 00 04 00 00 00 09 FF",
       "6:2: 71 00 01 0B"},
      {"start after end", "b:71 01 00 00 00 02 00 00 00 01 FF",
       "7:2: 71 00 01 0B"},
      {"down into 05rock", "b:72 00 00 01 05 00 00 00 00 00 00 00",
       "8:2: 72 00 05 04 00 00 00 01"},
      {"05rock's item with its title", "b:71 01 00 00 00 00 00 00 00 09 01 00 00 00 01",
       "9:2: 71 00 26 04 00 00 00 01 03 00 1E 05 00 00 00 00 00 00 20 00 00 6A 00 04 44 65 65 70 01 00 "
       "00 00 01 00 6A 00 04 44 65 65 70"},
      {"up", "b:72 00 00 00 00 00 00 00 00 00 00 00",
       "10:2: 72 00 05 04 00 00 00 04"},
      {"up at the root", "b:72 00 00 00 00 00 00 00 00 00 00 00",
       "11:2: 72 00 01 07"},
      {"down into a folder the walk did not find", "b:72 00 00 01 07 00 00 00 00 00 00 00",
       "12:2: 72 00 01 09"},
      {"item attributes", "b:73 01 05 00 00 00 00 00 00 20 00 00 02 00 00 00 01 00 00 00 02",
       "13:2: 73 00 1A 04 02 00 00 00 01 00 6A 00 04 44 65 65 70 00 00 00 02 00 6A 00 04 42 61 6E 64"},
      {"UID byte 2 set", "b:73 01 05 00 01 00 00 00 00 20 00 00 01 00 00 00 01",
       "14:2: 73 00 01 09"},
      {"play the item", "m0:74 01 05 00 00 00 00 00 00 20 00 00",
       "15:9: 74 00 00 01 04"},
  });
}

}  // namespace
