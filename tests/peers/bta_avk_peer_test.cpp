// The BTA AV sink against an independent host, each on a btvirt controller: Bumble's A2DP source
// streams frames that sbcenc made to our sink (tests/bta/av/avk_role.cpp, avk-sink), whose UCODEC
// plays them into the WAV-file device, measured against sbcdec's decode of the same file, and to the
// AV sink application (app/profiles, avk-app), whose dump file must hold them exactly; and a
// Bumble peer that opens AVRCP a second after the signalling channel works our sink's target.
#include <gtest/gtest.h>
#include <sbc/sbc.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/codec/sbc/sbc_exact_decoder.h"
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
constexpr int kNotImplemented = 0x08;
constexpr size_t kFrameSamples = 16 * 8 * kChannels;         // blocks x subbands x channels
constexpr size_t kFramesPerPcmBuffer = 7680 / (kFrameSamples * 2);  // a pool-9 buffer's whole frames

using peertest::SplitFrames;
using testsupport::Results;

void WriteAu(const std::string& path, const std::vector<INT16>& pcm) {
  peertest::WriteAu(path, pcm, kRate, kChannels);
}

class BtaAvkWithPeer : public peertest::WithPeer {
 protected:
  BtaAvkWithPeer() : WithPeer("peer-bta-avk") {}
};

int Be32(const std::string& b, size_t at) {
  return static_cast<int>(static_cast<uint8_t>(b[at]) << 24 | static_cast<uint8_t>(b[at + 1]) << 16 |
                          static_cast<uint8_t>(b[at + 2]) << 8 | static_cast<uint8_t>(b[at + 3]));
}

// The samples of an AU file sbcdec wrote.
std::vector<INT16> ReadAu(const std::string& path) {
  const std::string b = testsupport::ReadFile(path);
  std::vector<INT16> pcm;
  if (b.size() < 24 || b.compare(0, 4, ".snd") != 0) return pcm;
  for (size_t at = static_cast<size_t>(Be32(b, 4)); at + 1 < b.size(); at += 2)
    pcm.push_back(static_cast<INT16>(static_cast<uint8_t>(b[at]) << 8 | static_cast<uint8_t>(b[at + 1])));
  return pcm;
}

struct Wav {
  int channels = 0;
  int rate = 0;
  int byte_rate = 0;
  int block_align = 0;
  std::vector<INT16> pcm;
};

// The canonical 44-byte header the WAV-file device writes, then little-endian samples.
Wav ReadWav(const std::string& path) {
  const std::string b = testsupport::ReadFile(path);
  Wav w;
  if (b.size() < 44) return w;
  const auto u16 = [&](size_t at) { return static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8; };
  const auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
  w.channels = u16(22);
  w.rate = u32(24);
  w.byte_rate = u32(28);
  w.block_align = u16(32);
  for (size_t at = 44; at + 1 < b.size(); at += 2) w.pcm.push_back(static_cast<INT16>(u16(at)));
  return w;
}

// The items of a comma-separated list that are in `keep`, in order.
std::string Only(const std::string& list, const std::vector<std::string>& keep) {
  std::string out;
  size_t at = 0;
  while (at <= list.size()) {
    const size_t end = std::min(list.find(',', at), list.size());
    const std::string item = list.substr(at, end - at);
    if (std::find(keep.begin(), keep.end(), item) != keep.end()) out += (out.empty() ? "" : ",") + item;
    at = end + 1;
  }
  return out;
}

// Five seconds of a sweep, encoded by sbcenc at 44.1 kHz, joint stereo, 16 blocks, 8 subbands,
// loudness, bitpool 53, go through Bumble's SBC packet source (as many 119-byte frames a packet as
// the media MTU takes, paced by their play time) to our sink, through UCODEC into the WAV-file
// device. The file holds every whole PCM buffer of the frames that came, and equals sbcdec's decode
// of the same file within our decoder's bound.
TEST_F(BtaAvkWithPeer, BumblesSourceStreamsSbcencFramesIntoOurSinksWavDevice) {
  const std::string au = dir_.File("sweep.au");
  const std::string sbc = dir_.File("sweep.sbc");
  const std::string decoded = dir_.File("sweep-sbcdec.au");
  const std::string wav = dir_.File("sink.wav");
  WriteAu(au, sbc_test::MakeSignal(sbc_test::Signal::kSweep, kChannels, kRate * kSeconds, kRate));
  ASSERT_EQ(std::system(("sbcenc -j -b 53 -B 16 -s 8 '" + au + "' > '" + sbc + "'").c_str()), 0);
  ASSERT_EQ(std::system(("sbcdec -f '" + decoded + "' '" + sbc + "'").c_str()), 0);
  const std::vector<std::vector<UINT8>> frames = SplitFrames(sbc);
  ASSERT_EQ(frames.size(), static_cast<size_t>(kRate * kSeconds / 128));
  ASSERT_EQ(frames[0].size(), 119u);

  // Our node writes what UCODEC plays into this file (it inherits the variable).
  ASSERT_EQ(setenv("CORVANE_WAVE_FILE", wav.c_str(), 1), 0);
  peertest::Ran ran;
  // Bumble refuses the L2CAP flush time-out option as unknown, and our AVDTP drops a channel whose
  // configuration is refused: against it the sink's media channel asks for no flush time-out.
  Run({.node = {"avk-sink", {"--ucodec", "1", "--flush-ms", "0xFFFF", "--end-ms", "120000"}},
       .peer = {"avdtp-source", {"--sbc-file", sbc}},
       .first = peertest::Side::kNode,
       .ready = "ready",
       .ends = peertest::Side::kPeer,
       .limits = kLimits},
      &ran);
  unsetenv("CORVANE_WAVE_FILE");
  ASSERT_FALSE(HasFatalFailure());
  const Results& b = ran.node;
  const Results& a = ran.peer;
  SCOPED_TRACE(ran.Trace());
  const std::string bumble = a.Get("address");

  // Signalling, the configuration call-out answered, the stream opened by Bumble and started
  // without a start of ours, Bumble's suspend and its close.
  EXPECT_EQ(b.Get("sig_open"), "0:" + bumble + ":0");
  EXPECT_EQ(b.GetInt("setcfg"), 1);
  EXPECT_EQ(b.Get("open"), "0:" + bumble + ":0");
  EXPECT_EQ(b.Get("start"), "0:0");
  EXPECT_EQ(b.Get("suspend"), "0:0");
  EXPECT_EQ(b.GetInt("close_chnl"), 0);
  // SIG_OPEN, OPEN, START, SUSPEND, CLOSE in that order.
  EXPECT_EQ(Only(b.Get("events"), {"2", "4", "6", "17", "5"}), "2,4,6,17,5");

  // Every packet and frame Bumble sent reached the media call-out.
  EXPECT_GT(a.GetInt("sent"), 0);
  EXPECT_EQ(b.GetInt("media"), a.GetInt("sent"));
  EXPECT_EQ(b.GetInt("frames"), a.GetInt("sent_frames"));

  const Wav w = ReadWav(wav);
  EXPECT_EQ(w.channels, 2);
  EXPECT_EQ(w.rate, kRate);
  EXPECT_EQ(w.byte_rate, 176400);
  EXPECT_EQ(w.block_align, 4);
  // The PCM buffer still filling at the close goes with it.
  const long long played = b.GetInt("frames") / kFramesPerPcmBuffer * kFramesPerPcmBuffer;
  EXPECT_EQ(static_cast<long long>(w.pcm.size()), played * static_cast<long long>(kFrameSamples));
  EXPECT_GT(played, static_cast<long long>(frames.size() / 2));
  const std::vector<INT16> theirs = ReadAu(decoded);
  ASSERT_EQ(theirs.size(), frames.size() * kFrameSamples);
  ASSERT_LE(w.pcm.size(), theirs.size());
  EXPECT_EQ(sbc_test::SamplesOutsideBound(w.pcm, theirs, sbc_test::ExactDecode(frames)), 0u);
  testsupport::CheckCapture(ran.capture);
}

// The same frames from Bumble's source to the AV sink application (avk-app) with dumping on: the
// configuration reaches UCODEC as its indexes at volume 32, and the dump file holds exactly the
// frames Bumble sent, their media payload headers taken off.
TEST_F(BtaAvkWithPeer, BumblesSourceFramesReachTheApplicationsDumpFileWhole) {
  const std::string au = dir_.File("sweep.au");
  const std::string sbc = dir_.File("sweep.sbc");
  WriteAu(au, sbc_test::MakeSignal(sbc_test::Signal::kSweep, kChannels, kRate * kSeconds, kRate));
  ASSERT_EQ(std::system(("sbcenc -j -b 53 -B 16 -s 8 '" + au + "' > '" + sbc + "'").c_str()), 0);
  peertest::Ran ran;
  Run({.node = {"avk-app", {"--dump-dir", dir_.path(), "--flush-ms", "0xFFFF", "--end-ms", "120000"}},
       .peer = {"avdtp-source", {"--sbc-file", sbc}},
       .first = peertest::Side::kNode,
       .ready = "ready",
       .ends = peertest::Side::kPeer,
       .limits = kLimits},
      &ran);
  ASSERT_FALSE(HasFatalFailure());
  const Results& b = ran.node;
  const Results& a = ran.peer;
  SCOPED_TRACE(ran.Trace());
  EXPECT_EQ(b.GetInt("opens"), 1);
  EXPECT_EQ(b.GetInt("starts"), 1);
  EXPECT_EQ(b.Get("codec"), "2:3:16:8:1:53:2");
  EXPECT_EQ(b.GetInt("volume"), 32);
  EXPECT_EQ(b.Get("last_addr"), a.Get("address"));
  EXPECT_GT(a.GetInt("sent"), 0);
  // What Bumble sent: the file's first sent_frames frames.
  const std::string file = testsupport::ReadFile(sbc);
  const long long sent_frames = a.GetInt("sent_frames");
  ASSERT_GT(sent_frames, 0);
  ASSERT_LE(static_cast<size_t>(sent_frames) * 119u, file.size());
  const std::string dumped = testsupport::ReadFile(dir_.path() + "/test_files/avk/avk0000.sbc");
  EXPECT_EQ(dumped.size(), static_cast<size_t>(sent_frames) * 119u);
  EXPECT_TRUE(dumped == file.substr(0, static_cast<size_t>(sent_frames) * 119u));
}

// The sample UI's start instead of the application's (avk-app --ui 1): the sink it enabled takes
// Bumble's stream, the menu slot holds AV SNK, the dump goes under the UI's name, and the script's
// start report carries the UI's first codec byte. The media channel asks for no flush time-out, which
// Bumble would refuse (see above).
TEST_F(BtaAvkWithPeer, AfterTheSampleUisStartBumblesSourceStreamsIntoOurSink) {
  const std::string au = dir_.File("tone.au");
  const std::string sbc = dir_.File("tone.sbc");
  WriteAu(au, sbc_test::MakeSignal(sbc_test::Signal::kSweep, kChannels, kRate * 2, kRate));
  ASSERT_EQ(std::system(("sbcenc -j -b 53 -B 16 -s 8 '" + au + "' > '" + sbc + "'").c_str()), 0);
  peertest::Ran ran;
  Run({.node = {"avk-app", {"--ui", "1", "--dump-dir", dir_.path(), "--flush-ms", "0xFFFF", "--end-ms", "120000"}},
       .peer = {"avdtp-source", {"--sbc-file", sbc}},
       .first = peertest::Side::kNode,
       .ready = "ready",
       .ends = peertest::Side::kPeer,
       .limits = kLimits},
      &ran);
  ASSERT_FALSE(HasFatalFailure());
  SCOPED_TRACE(ran.Trace());
  const Results& b = ran.node;
  EXPECT_EQ(b.GetInt("opens"), 1);
  EXPECT_EQ(b.GetInt("starts"), 1);
  EXPECT_EQ(b.GetInt("ui_menu"), 1);
  EXPECT_EQ(b.Get("dump_base"), "avk");
  EXPECT_EQ(b.Get("start_reports"), "773:0");
  EXPECT_GT(ran.peer.GetInt("sent_frames"), 0);
  EXPECT_GT(testsupport::ReadFile(dir_.path() + "/test_files/avk/avk0000.sbc").size(), 0u);
}

// Bumble (controller record: AVRCP 1.6, features 0x0001) opens the signalling channel and AVCTP a
// second later, inside our sink's 2700 ms wait: RC_OPEN_EVT comes with no features, then our search
// of its record gives RC_PEER_FEAT_EVT. Its GetCapabilities (events) gets {13}, PLAY is not
// implemented and VOLUME UP accepted and reported. Then our PLAY goes to it, and once it is
// answered our sink closes the signalling channel and the link goes.
TEST_F(BtaAvkWithPeer, BumbleOpeningAvrcpAfterTheSignallingWorksOurSinksTarget) {
  peertest::Ran ran;
  ASSERT_NO_FATAL_FAILURE(Run({.node = {"avk-sink", {"--vendor-len", "0", "--key-after", "1", "--end-ms", "120000"}},
                               .peer = {"avrcp-after-avdtp", {"--rc-after-ms", "1000"}},
                               .first = peertest::Side::kNode,
                               .ready = "ready",
                               .ends = peertest::Side::kPeer,
                               .limits = kLimits},
                              &ran));
  const Results& b = ran.node;
  const Results& a = ran.peer;
  SCOPED_TRACE(ran.Trace());
  EXPECT_EQ(b.Get("sig_open"), "0:" + a.Get("address") + ":0");
  EXPECT_GE(a.GetInt("avctp_ms") - a.GetInt("signalling_ms"), 1000);
  // Opened by the peer, features unknown; then its controller record, read by our search.
  const std::string rc_open = b.Get("rc_open");
  EXPECT_EQ(rc_open.substr(0, 2), "0:");
  EXPECT_EQ(rc_open.substr(rc_open.rfind(':')), ":0000");
  EXPECT_EQ(b.GetInt("peer_feat"), 1);
  EXPECT_EQ(b.Get("peer_feat_info"), "0002:0106/0001");
  EXPECT_EQ(Only(b.Get("events"), {"10", "22"}), "10,22");

  EXPECT_EQ(a.Get("events"), "13");
  EXPECT_EQ(a.GetInt("play"), kNotImplemented);
  EXPECT_EQ(a.GetInt("volume_up"), kAccepted);
  EXPECT_EQ(b.Get("remote_cmds"), "41:0");
  // PLAY (0x44) pressed, from our side, accepted by Bumble.
  EXPECT_EQ(a.Get("key_from_peer"), "68:1");
  EXPECT_EQ(b.Get("key_rsp"), "44:9");
  EXPECT_EQ(b.Get("sig_close"), "0:1");
  testsupport::CheckCapture(ran.capture);
}

// The same peer against the AV sink application (avk-app, features 0xCF: with metadata, so the
// sink module answers the peer's GetCapabilities with {13}): the sink answers its PLAY (not
// implemented) and VOLUME UP (accepted), and the key reaches the application, whose volume goes up
// by four from the 0 it starts at (no stream configured it). The peer asks for no key of ours and
// ends the link itself.
TEST_F(BtaAvkWithPeer, BumbleOpeningAvrcpAfterTheSignallingGetsTheApplicationsAnswers) {
  peertest::Ran ran;
  ASSERT_NO_FATAL_FAILURE(Run({.node = {"avk-app", {"--features", "0xCF", "--sig-only", "1", "--end-ms", "120000"}},
                               .peer = {"avrcp-after-avdtp", {"--rc-after-ms", "1000", "--key-from-peer", "0"}},
                               .first = peertest::Side::kNode,
                               .ready = "ready",
                               .ends = peertest::Side::kPeer,
                               .limits = kLimits},
                              &ran));
  const Results& b = ran.node;
  const Results& a = ran.peer;
  SCOPED_TRACE(ran.Trace());
  EXPECT_EQ(a.Get("events"), "13");
  EXPECT_EQ(a.GetInt("play"), kNotImplemented);
  EXPECT_EQ(a.GetInt("volume_up"), kAccepted);
  EXPECT_EQ(b.GetInt("opens"), 0);
  EXPECT_EQ(b.GetInt("volume"), 4);
  testsupport::CheckCapture(ran.capture);
}

// Bumble's AVRCP target (volume 0x20, with a target record) opens the AVDTP signalling channel to
// the application and then AVCTP beside it (the sink takes AVRCP only with its signalling open).
// The application's controller registers for volume changes: the interim answer carries 0x20, and
// Bumble's change to 0x48 reaches the application as the changed answer, which ends the
// registration (its label is let go). The application has no absolute-volume command of its own
// (it is the absolute-volume target), so no set-volume goes to Bumble. Bumble then closes the
// signalling channel and the application's side ends the link.
TEST_F(BtaAvkWithPeer, BumblesTargetNotifiesTheApplicationsVolumeRegistration) {
  peertest::Ran ran;
  ASSERT_NO_FATAL_FAILURE(Run({.node = {"avk-app", {"--features", "0xCF", "--sig-only", "1", "--commands", "1",
                                                    "--end-ms", "120000"}},
                               .peer = {"avrcp-target", {"--volume", "32", "--changed", "72"}},
                               .first = peertest::Side::kNode,
                               .ready = "ready",
                               .ends = peertest::Side::kPeer,
                               .limits = kLimits},
                              &ran));
  const Results& b = ran.node;
  const Results& a = ran.peer;
  SCOPED_TRACE(ran.Trace());
  EXPECT_EQ(a.GetInt("changed_sent"), 1);
  // Label 0 is kept while the registration stands and let go (0xFF) at the changed answer.
  EXPECT_EQ(b.Get("notifs"), "15:32:0,13:72:255") << "interim 0x20, then changed 0x48";
  EXPECT_EQ(b.GetInt("opens"), 0);
  testsupport::CheckCapture(ran.capture);
}

}  // namespace
