// The BTA AV source against an independent host, each on a btvirt controller: our source with the
// test application's SBC tone (tests/bta/av/av_role.cpp, --app 1) streams to Bumble's A2DP sink,
// whose SBC parser reads every frame and whose frames libsbc decodes; Bumble's AVRCP controller
// works our target through BTA AV (tests/bta/av/av_rc_role.cpp).
#include <gtest/gtest.h>
#include <sbc/sbc.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "tests/peers/peer_fixture.h"
#include "tests/support/capture.h"
#include "tests/support/files.h"

namespace {

constexpr peertest::Limits kLimits = {.up_ms = 10000, .run_ms = 120000, .end_ms = 60000};
constexpr int kAccepted = 0x09;
constexpr int kPayloadTypeSbc = 0x60;
constexpr size_t kMaxFramePcm = 16 * 8 * 2;  // blocks x subbands x channels of the largest frame

using testsupport::Results;

class BtaAvWithPeer : public peertest::WithPeer {
 protected:
  BtaAvWithPeer() : WithPeer("peer-bta-av") {}
};

struct Decoded {
  int frames = 0;
  int errors = 0;  // frames libsbc refused or read at another length
  int rate = 0;
  int peak = 0;    // largest sample magnitude
  double left_hz = 0;  // the left channel's frequency, from its sign changes
};

// libsbc decodes the frames Bumble saved, one after another.
Decoded DecodeWithLibsbc(const std::string& path) {
  const std::string bytes = testsupport::ReadFile(path);
  const std::vector<uint8_t> data(bytes.begin(), bytes.end());
  Decoded d;
  sbc_t sbc;
  sbc_init(&sbc, 0);
  sbc.endian = SBC_LE;
  size_t pos = 0;
  size_t left_samples = 0;
  size_t crossings = 0;
  int16_t last_left = 0;
  while (pos < data.size()) {
    int16_t pcm[kMaxFramePcm];
    size_t written = 0;
    const ssize_t used = sbc_decode(&sbc, data.data() + pos, data.size() - pos, pcm, sizeof(pcm), &written);
    if (used <= 0 || static_cast<size_t>(used) != sbc_get_frame_length(&sbc)) {
      ++d.errors;
      break;
    }
    pos += static_cast<size_t>(used);
    ++d.frames;
    for (size_t i = 0; i < written / sizeof(int16_t); ++i) d.peak = std::max(d.peak, std::abs(int{pcm[i]}));
    // Stereo, interleaved: every other sample is the left channel's.
    for (size_t i = 0; i + 1 < written / sizeof(int16_t); i += 2, ++left_samples) {
      if ((pcm[i] < 0) != (last_left < 0)) ++crossings;
      last_left = pcm[i];
    }
  }
  static constexpr int kRates[] = {16000, 32000, 44100, 48000};
  d.rate = kRates[sbc.frequency & 3];
  if (left_samples != 0) d.left_hz = crossings / 2.0 * d.rate / static_cast<double>(left_samples);
  sbc_finish(&sbc);
  return d;
}

// Open, start, 5 s of the tone, stop with suspend, close. Bumble's sink holds one SBC end point
// (44.1/48 kHz, every other field open, bitpool 2..53) under its A2DP sink record, whose AVDTP
// 1.3 makes our side ask for all capabilities.
TEST_F(BtaAvWithPeer, OurSourceStreamsTheToneToBumblesSink) {
  const std::string frames = dir_.File("frames.sbc");
  peertest::Ran ran;
  ASSERT_NO_FATAL_FAILURE(Run({.node = {"av-source", {"--app", "1", "--stream-ms", "5000", "--start-ms", "0"}},
                               .peer = {"avdtp-sink", {"--sbc", "3FFF0235", "--record", "1", "--frames", frames}},
                               .ready = "ready",
                               .limits = kLimits},
                              &ran));
  const Results& a = ran.node;
  const Results& b = ran.peer;
  SCOPED_TRACE(ran.Trace());
  EXPECT_EQ(a.GetInt("register_status"), 0);
  EXPECT_EQ(a.GetInt("open_status"), 0);
  EXPECT_EQ(a.GetInt("start_status"), 0);
  EXPECT_EQ(a.GetInt("start_initiator"), 1);
  EXPECT_EQ(a.GetInt("suspend_status"), 0);
  EXPECT_EQ(a.GetInt("close_evt"), 1);
  // Our commands as tshark reads them: discover, get all capabilities, set configuration, open,
  // start, suspend, close.
  EXPECT_EQ(testsupport::TsharkFields(ran.capture, "btavdtp.message_type == 0x00", "btavdtp.signal_id"),
            (std::vector<std::string>{"0x01", "0x0c", "0x03", "0x06", "0x07", "0x09", "0x08"}));

  EXPECT_EQ(b.Get("events"), "configuration,open,start,suspend,close");
  EXPECT_EQ(b.Get("config"), "SF_44100,JOINT_STEREO,BL_16,S_8,LOUDNESS,2,53");
  EXPECT_GT(b.GetInt("rtp_packets"), 0);
  EXPECT_EQ(b.GetInt("seq_gaps"), 0);
  EXPECT_EQ(b.Get("payload_type"), std::to_string(kPayloadTypeSbc));
  // Every frame whole, as the payload headers count them, at bitpool 53: 119 bytes, 328 kbit/s
  // (327,993 bit/s, which Bumble rounds down).
  EXPECT_GT(b.GetInt("frames"), 0);
  EXPECT_EQ(b.GetInt("header_frames"), b.GetInt("frames"));
  EXPECT_EQ(b.GetInt("bad_packets"), 0);
  EXPECT_EQ(b.Get("bitpools"), "53");
  EXPECT_EQ(b.Get("frame_lengths"), "119");
  EXPECT_EQ(b.Get("bitrates"), "327");

  const Decoded d = DecodeWithLibsbc(frames);
  EXPECT_EQ(d.errors, 0);
  EXPECT_EQ(d.frames, b.GetInt("frames"));
  EXPECT_EQ(d.rate, 44100);
  EXPECT_GT(d.peak, 8000) << "the tone, not silence";
  // The application's 1 kHz tone; audio the media clock skipped under load moves it by a sign
  // change at most per skip.
  EXPECT_NEAR(d.left_hz, 1000.0, 30.0);
  testsupport::CheckCapture(ran.capture);
}

// Bumble's controller (record: AVRCP 1.6, features 0x0001) connects while no stream is open: our
// target reports it with features 0x02 until our search reads its record; it reads our events and
// companies, and its PLAY pressed and released reach us and are accepted. Then our PLAY goes to it,
// and once it is answered we close the channel and the link goes.
TEST_F(BtaAvWithPeer, BumblesControllerWorksOurTarget) {
  peertest::Ran ran;
  ASSERT_NO_FATAL_FAILURE(Run({.node = {"av-rc-target", {"--key-after", "2", "--end-ms", "60000"}},
                               .peer = {"avrcp-controller", {"--record", "1"}},
                               .first = peertest::Side::kNode,
                               .ready = "ready",
                               .ends = peertest::Side::kPeer,
                               .limits = kLimits},
                              &ran));
  const Results& a = ran.node;
  const Results& b = ran.peer;
  SCOPED_TRACE(ran.Trace());
  EXPECT_EQ(a.Get("rc_open").substr(a.Get("rc_open").find(':')), ":0002:0");
  EXPECT_EQ(a.Get("rc_feat").substr(a.Get("rc_feat").find(':')), ":024A:0106/0001");
  EXPECT_EQ(b.Get("events"), "1,2,3,4,5,6,7,8,9,10,11,12,13");
  EXPECT_EQ(b.Get("companies"), "0x001958,0x00D02E");
  // PLAY (0x44) pressed, then released, under Bumble's labels.
  EXPECT_TRUE(std::regex_match(a.Get("cmds"), std::regex("44:0:[0-9]+\\|44:1:[0-9]+"))) << a.Get("cmds");
  EXPECT_EQ(b.GetInt("press"), kAccepted);
  EXPECT_EQ(b.GetInt("release"), kAccepted);
  EXPECT_EQ(b.Get("key_from_peer"), "68:1");
  EXPECT_EQ(a.Get("key_rsp"), "44:9");
  EXPECT_EQ(a.GetInt("rc_close"), 1);
  testsupport::CheckCapture(ran.capture);
}

}  // namespace
