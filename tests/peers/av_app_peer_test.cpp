// The AV source application against an independent host, each on a btvirt controller: the
// application (tests/app/profiles/av_app_role.cpp, av-app) streams to Bumble's A2DP sink the
// frames sbcenc made at the bitpool the application chose for the line speed, and Bumble's AVRCP
// controller works the application's target.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/codec/sbc/sbc_test_util.h"
#include "tests/peers/peer_fixture.h"
#include "tests/peers/sbc_files.h"
#include "tests/support/capture.h"
#include "tests/support/files.h"

namespace {

constexpr peertest::Limits kLimits = {.up_ms = 10000, .run_ms = 120000, .end_ms = 60000};
constexpr int kRate = 44100;
constexpr int kChannels = 2;
constexpr int kSeconds = 5;
constexpr int kAccepted = 0x09;
constexpr int kFramesPerPacket = 5;  // what the streaming stand-in puts in a packet
constexpr int kBitpoolByte = 2;      // of an SBC frame header

using testsupport::Results;

class AvAppWithPeer : public peertest::WithPeer {
 protected:
  AvAppWithPeer() : WithPeer("peer-av-app") {}
};

// The application opens Bumble's sink, which configures SBC 44.1 kHz joint stereo 16/8 loudness
// 2..53 from the application's end points, and starts. The streaming stand-in sends the frames of
// a sweep at the bitpool the application gives the encoder: 35 on a 229 kbit/s line; after 40
// packets the line speed becomes 328 kbit/s, the device layer's bit-rate update runs, and the
// frames go on at 53. Bumble's parser reads every frame whole at those two bitpools, and the frames
// it got are, in order, the encoder's: the same audio position of the 35 file, then of the 53 file.
TEST_F(AvAppWithPeer, TheApplicationStreamsAtTheBitpoolOfTheLineSpeed) {
  const std::string au = dir_.File("sweep.au");
  const std::string frames = dir_.File("frames.sbc");
  peertest::WriteAu(au, sbc_test::MakeSignal(sbc_test::Signal::kSweep, kChannels, kRate * kSeconds, kRate), kRate,
                    kChannels);
  std::vector<std::vector<UINT8>> files[2];
  const int bitpools[2] = {35, 53};
  for (int i = 0; i < 2; ++i) {
    const std::string sbc = dir_.File("bitpool" + std::to_string(bitpools[i]) + ".sbc");
    ASSERT_EQ(std::system(("sbcenc -j -b " + std::to_string(bitpools[i]) + " -B 16 -s 8 '" + au + "' > '" + sbc + "'")
                              .c_str()),
              0);
    files[i] = peertest::SplitFrames(sbc);
    ASSERT_FALSE(files[i].empty());
  }
  ASSERT_EQ(files[0][0].size(), 83u);
  ASSERT_EQ(files[1][0].size(), 119u);
  peertest::Ran ran;
  ASSERT_NO_FATAL_FAILURE(
      Run({.node = {"av-app", {"--sbc-dir", dir_.path(), "--switch-after", "40", "--packets", "120", "--use-rc", "0"}},
           .peer = {"avdtp-sink", {"--record", "1", "--frames", frames}},
           .ready = "ready",
           .limits = kLimits},
          &ran));
  const Results& a = ran.node;
  const Results& b = ran.peer;
  SCOPED_TRACE(ran.Trace());
  EXPECT_EQ(a.GetInt("open"), 0);
  EXPECT_EQ(a.GetInt("start"), 0);
  EXPECT_EQ(a.GetInt("close"), 1);
  EXPECT_EQ(a.Get("rates"), "328");
  EXPECT_EQ(a.Get("fed"), "35:200,53:400");
  EXPECT_EQ(b.Get("config"), "SF_44100,JOINT_STEREO,BL_16,S_8,LOUDNESS,2,53");
  EXPECT_EQ(b.Get("events"), "configuration,open,start,suspend,close");
  EXPECT_EQ(b.GetInt("bad_packets"), 0);
  EXPECT_EQ(b.Get("bitpools"), "35,53");
  EXPECT_EQ(b.Get("frame_lengths"), "83,119");
  EXPECT_EQ(b.Get("bitrates"), "228,327");

  // Every frame Bumble got is the encoder's frame of its position, all at 35 before any at 53; a
  // packet the sender could not send in time may be missing, never reordered or changed.
  const std::string got = testsupport::ReadFile(frames);
  size_t at = 0;
  size_t pos = 0;
  int seen[2] = {0, 0};
  bool ordered = true;
  while (at < got.size()) {
    const int which = static_cast<UINT8>(got[at + kBitpoolByte]) == 35 ? 0 : 1;
    const std::vector<UINT8>& f0 = files[which][0];
    if (which == 0 && seen[1] != 0) ordered = false;
    bool found = false;
    for (; pos < files[which].size() && !found; ++pos) {
      const std::vector<UINT8>& f = files[which][pos];
      found = at + f.size() <= got.size() && got.compare(at, f.size(), std::string(f.begin(), f.end())) == 0;
    }
    ASSERT_TRUE(found) << "frame at byte " << at << " is no frame of its position";
    at += f0.size();
    ++seen[which];
  }
  EXPECT_TRUE(ordered);
  EXPECT_GT(seen[0], 0);
  EXPECT_GT(seen[1], 0);
  EXPECT_EQ(seen[0] % kFramesPerPacket, 0);
  testsupport::CheckCapture(ran.capture);
}

// Bumble's controller (record: AVRCP 1.6, features 0x0001) connects to the application's target:
// it reads the events and companies the AV module answers, PLAY pressed and released is accepted,
// and GetElementAttributes of the current item answers the title and artist of its metadata file.
// The PLAY opens a stream to Bumble, which has no sink end point: once that open has failed, the
// application's side closes the AVRCP link.
TEST_F(AvAppWithPeer, BumblesControllerGetsPlayAcceptedAndTheItemsTitle) {
  std::filesystem::create_directories(dir_.path() + "/test_files/av");
  std::ofstream(dir_.path() + "/test_files/av/song01.md")
      << "MEDIA_TITLE=<Deep Blue>\nMEDIA_ARTIST=<The Band>\nMEDIA_PLAYING_TIME=<180000>\n";
  peertest::Ran ran;
  ASSERT_NO_FATAL_FAILURE(Run({.node = {"av-app", {"--features", "0x49", "--root", dir_.path(), "--item-md", "song01",
                                                   "--close-rc-after-open", "1"}},
                               .peer = {"avrcp-controller", {"--record", "1", "--element-attributes", "1"}},
                               .first = peertest::Side::kNode,
                               .ready = "ready",
                               .ends = peertest::Side::kPeer,
                               .limits = kLimits},
                              &ran));
  const Results& a = ran.node;
  const Results& b = ran.peer;
  SCOPED_TRACE(ran.Trace());
  EXPECT_EQ(b.Get("events"), "1,2,3,4,5,6,7,8,9,10,11,12,13");
  EXPECT_EQ(b.Get("companies"), "0x001958,0x00D02E");
  EXPECT_EQ(b.GetInt("press"), kAccepted);
  EXPECT_EQ(b.GetInt("release"), kAccepted);
  EXPECT_EQ(b.Get("title"), "Deep Blue");
  EXPECT_EQ(b.Get("artist"), "The Band");
  // The peer's AVRCP link is kept on the RC-only entry; the PLAY's open failed.
  EXPECT_EQ(a.Get("rc_open").substr(0, 2), "0:");
  EXPECT_GT(a.GetInt("open"), 0);
  testsupport::CheckCapture(ran.capture);
}

}  // namespace
