// The test-file feed on virtual time: which WAV files of the test folder are listed, the
// down-conversion of a file above 8000 Hz, the loop back to the first file, the wide-band rule and
// files that are short, of another format or cut mid-sample.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "bta/dm/bta_dm_pcm.h"
#include "os/fs.h"
#include "tests/services/phone/sco_fixture.h"
#include "tests/support/trace_lines.h"

// The feed's timer is the system's on Windows (real time): these run natively, on virtual time.
#ifndef _WIN32
namespace {

// A WAV file: the 44-byte header (PCM unless `format` says otherwise), then `data`.
std::string Wav(UINT32 rate, UINT16 bits, UINT16 channels, const std::vector<UINT8>& data, UINT16 format = 1) {
  std::string f = "RIFF....WAVEfmt ";
  auto put = [&f](UINT32 v, int n) {
    for (int i = 0; i < n; ++i) f.push_back(static_cast<char>(v >> (8 * i)));
  };
  put(16, 4);
  put(format, 2);
  put(channels, 2);
  put(rate, 4);
  put(rate * channels * bits / 8, 4);
  put(channels * bits / 8, 2);
  put(bits, 2);
  f += "data";
  put(static_cast<UINT32>(data.size()), 4);
  f.append(data.begin(), data.end());
  return f;
}

constexpr double kPi = 3.14159265358979323846;

std::vector<UINT8> Sine(size_t samples, UINT32 rate, double hz) {
  std::vector<UINT8> v;
  for (size_t i = 0; i < samples; ++i) {
    const auto s = static_cast<int16_t>(8000 * std::sin(2 * kPi * hz * static_cast<double>(i) / rate));
    v.push_back(static_cast<UINT8>(s & 0xFF));
    v.push_back(static_cast<UINT8>((s >> 8) & 0xFF));
  }
  return v;
}

class ScoFileFeedTest : public sco_test::ScoFixture {
 protected:
  void SetUp() override {
    ScoFixture::SetUp();
    btui_cfg.ag_sco_hci_use_testfile = 0;  // on
    folder_ = dir_.path() + "/test_files/sco/";
    ASSERT_TRUE(os::MakeDirectory(dir_.path() + "/test_files"));
    ASSERT_TRUE(os::MakeDirectory(folder_));
  }
  void Put(const std::string& name, const std::string& bytes) {
    ASSERT_TRUE(os::WriteFileToDisk(folder_ + name, bytes.data(), bytes.size()));
  }
  std::vector<std::string> Listed() {
    std::vector<std::string> names;
    for (int i = 0; i < btui_sco_file_count(); ++i) names.push_back(btui_sco_file_name(i));
    return names;
  }
  // Moves time by `periods` feed intervals, one at a time.
  void Feed(int periods, UINT32 ms) {
    for (int i = 0; i < periods; ++i) {
      clock_.Advance(ms);
      clock_.AwaitQuiet();
    }
  }
  // Every queued outgoing buffer's samples, in order.
  std::vector<std::vector<UINT8>> Drain() {
    std::vector<std::vector<UINT8>> out;
    for (;;) {
      BT_HDR* p = nullptr;
      Call([&] { p = btui_sco_codec_readbuf(); });
      if (p == nullptr) return out;
      out.push_back(Payload(p));
      GKI_freebuf(p);
    }
  }
  std::string folder_;
};

TEST_F(ScoFileFeedTest, NarrowBandListsOnlySixteenBitWavFilesAndDownConvertsTo8000) {
  const auto pcm = Sine(4410, 44100, 440);
  Put("Tone.WAV", Wav(44100, 16, 1, pcm));
  Put("eight.wav", Wav(8000, 8, 1, std::vector<UINT8>(800, 0x80)));
  Put("notes.txt", "not audio");
  Put("noext", Wav(8000, 16, 1, std::vector<UINT8>(800, 0)));
  OpenCodec(16000, 16000);
  EXPECT_EQ(Listed(), std::vector<std::string>{"Tone"});
  EXPECT_EQ(btui_sco_open_file_name(), "Tone");
  Feed(5, 9);
  const auto bufs = Drain();
  ASSERT_EQ(bufs.size(), 5u);
  std::vector<UINT8> fed;
  for (const auto& b : bufs) {
    EXPECT_EQ(b.size(), 144u);
    fed.insert(fed.end(), b.begin(), b.end());
  }
  CloseCodec();
  // The same samples through the converter in reads of 330 bytes from byte 48.
  std::vector<UINT8> want;
  BTA_DmPcmInitSamples(44100, 16, 1);
  for (size_t at = 4; at < pcm.size() && want.size() < fed.size(); at += 330) {
    UINT8 out[1024];
    const size_t n = std::min<size_t>(330, pcm.size() - at);
    const INT32 made = BTA_DmPcmResample(pcm.data() + at, static_cast<UINT32>(n), out);
    want.insert(want.end(), out, out + made);
  }
  want.resize(fed.size());
  EXPECT_EQ(fed, want);
}

TEST_F(ScoFileFeedTest, FiftyOneFilesListTheFirstFiftyByName) {
  for (int i = 0; i <= 50; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%02d.wav", i);
    Put(name, Wav(8000, 16, 1, std::vector<UINT8>(200, 0)));
  }
  OpenCodec(16000, 16000);
  const auto names = Listed();
  ASSERT_EQ(names.size(), 50u);
  EXPECT_EQ(names.front(), "f00");
  EXPECT_EQ(names.back(), "f49");
}

TEST_F(ScoFileFeedTest, EndOfTheLastFileOpensTheFirstAgain) {
  // 148 bytes each: the 4 after the 44-byte header are skipped with it, 144 are fed.
  Put("a.wav", Wav(8000, 16, 1, std::vector<UINT8>(148, 1)));
  Put("b.wav", Wav(8000, 16, 1, std::vector<UINT8>(148, 2)));
  OpenCodec(16000, 16000);
  ASSERT_EQ(Listed(), (std::vector<std::string>{"a", "b"}));
  // A file's end takes one period of its own (the next file opens then).
  Feed(5, 9);
  const auto bufs = Drain();
  ASSERT_EQ(bufs.size(), 3u);
  EXPECT_EQ(bufs[0], std::vector<UINT8>(144, 1));
  EXPECT_EQ(bufs[1], std::vector<UINT8>(144, 2));
  EXPECT_EQ(bufs[2], std::vector<UINT8>(144, 1));
  EXPECT_EQ(btui_sco_file_current(), 0);
}

TEST_F(ScoFileFeedTest, WideBandTakesOnly16000HzFiles) {
  Put("a44.wav", Wav(44100, 16, 1, std::vector<UINT8>(400, 0)));
  Put("b16.wav", Wav(16000, 16, 1, std::vector<UINT8>(400, 0)));
  OpenCodec(32000, 32000);
  EXPECT_EQ(Listed(), std::vector<std::string>{"b16"});
  EXPECT_EQ(btui_sco_open_file_name(), "b16");
  // Rewritten at another rate after it was listed: skipped at open.
  Put("b16.wav", Wav(44100, 16, 1, std::vector<UINT8>(400, 0)));
  TraceLines traces;
  Call([] { EXPECT_EQ(btui_sco_open_next_file(), 0); });
  EXPECT_EQ(CountOf(traces.TakeTexts(), "b16.wav: (Using WBS but not 16kbps)"), 1);
  EXPECT_EQ(btui_sco_open_file_name(), "");
}

TEST_F(ScoFileFeedTest, ShortForeignAndCutFilesAreSkippedOrCutAtTheLastWholeSample) {
  Put("a_short.wav", Wav(8000, 16, 1, {}).substr(0, 40));
  Put("b_float.wav", Wav(8000, 16, 1, std::vector<UINT8>(400, 9), /*format=*/3));
  // 144 whole bytes and one of a sample the file's end cuts.
  std::vector<UINT8> data(149);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<UINT8>(i + 1);
  Put("c_cut.wav", Wav(8000, 16, 1, data));
  const std::vector<UINT8> whole(data.begin() + 4, data.begin() + 148);
  OpenCodec(16000, 16000);
  EXPECT_EQ(Listed(), std::vector<std::string>{"c_cut"});
  Feed(4, 9);
  const auto bufs = Drain();
  ASSERT_EQ(bufs.size(), 2u);
  // The half sample never went out: the file's second round starts on a whole sample.
  EXPECT_EQ(bufs[0], whole);
  EXPECT_EQ(bufs[1], whole);
}

}  // namespace
#endif
