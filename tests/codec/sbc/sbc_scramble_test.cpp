// The encoder's frames leave scrambled; the A2DP library's check undoes it once armed.
#include <gtest/gtest.h>

#include "codec/sbc/sbc_frame.h"
#include "sbc_test_util.h"

namespace sbc_test {
namespace {

int DifferingBytes(const std::vector<UINT8>& a, const std::vector<UINT8>& b) {
  int n = 0;
  for (size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
  return n;
}

bool CrcHolds(const std::vector<UINT8>& f) {
  return sbc_frame_crc(f.data(), sbc_parse_header(f[1], f[2])) == f[3];
}

class SbcScrambleTest : public ::testing::Test {
 protected:
  void SetUp() override { A2D_Init(); }
};

TEST_F(SbcScrambleTest, EachFrameDiffersInOneOrTwoBytesAndDescramblesToAValidFrame) {
  const EncConfig configs[] = {
      {"joint 8/16", SBC_sf44100, SBC_JOINT_STEREO, 8, 16, SBC_LOUDNESS, 328},
      {"mono 4/4", SBC_sf16000, SBC_MONO, 4, 4, SBC_SNR, 64},
      {"dual 8/8", SBC_sf48000, SBC_DUAL, 8, 8, SBC_LOUDNESS, 300},
      {"bitpool 0", SBC_sf48000, SBC_JOINT_STEREO, 8, 4, SBC_LOUDNESS, 10},
  };
  for (const EncConfig& c : configs) {
    SBC_ENC_PARAMS p = MakeEncoder(c);
    const auto pcm = MakeSignal(Signal::kNoise, p.s16NumOfChannels, 40 * FrameSamples(p) / p.s16NumOfChannels, 44100);
    const auto scrambled = EncodeOurs(p, pcm, /*descramble=*/false);
    ASSERT_EQ(scrambled.size(), 40u);
    ASSERT_EQ(A2D_SbcChkFrInit(scrambled[0].data()), 4 + c.subbands * p.s16NumOfChannels / 2) << c.name;
    int crc_failures = 0;
    for (const auto& s : scrambled) {
      std::vector<UINT8> plain = s;
      A2D_SbcDescramble(plain.data(), static_cast<UINT16>(plain.size()));
      const int differing = DifferingBytes(s, plain);
      EXPECT_GE(differing, 1) << c.name;
      EXPECT_LE(differing, 2) << c.name;
      EXPECT_TRUE(CrcHolds(plain)) << c.name;
      crc_failures += !CrcHolds(s);
    }
    // The scale factors are among the bytes that change: most scrambled frames fail their CRC.
    if (c.rate_kbps > 10) {
      EXPECT_GT(crc_failures, 0) << c.name;
    }
  }
}

TEST_F(SbcScrambleTest, DescrambleChangesNothingBeforeTheCheckIsArmed) {
  SBC_ENC_PARAMS p = MakeEncoder({"joint 8/16", SBC_sf44100, SBC_JOINT_STEREO, 8, 16, SBC_LOUDNESS, 328});
  const auto scrambled = EncodeOurs(p, MakeSignal(Signal::kSine, 2, 128 * 3, 44100), false);
  std::vector<UINT8> f = scrambled[1];
  A2D_SbcDescramble(f.data(), static_cast<UINT16>(f.size()));
  EXPECT_EQ(f, scrambled[1]);
  // Nothing arms on a frame without the sync byte, nor on a null frame.
  std::vector<UINT8> junk(20, 0x55);
  EXPECT_EQ(A2D_SbcChkFrInit(junk.data()), 0);
  EXPECT_EQ(A2D_SbcChkFrInit(nullptr), 0);
  A2D_SbcDescramble(f.data(), static_cast<UINT16>(f.size()));
  EXPECT_EQ(f, scrambled[1]);
  // Armed by a later stream's first frame, it works on this one's frames too.
  A2D_SbcChkFrInit(scrambled[0].data());
  A2D_SbcDescramble(f.data(), static_cast<UINT16>(f.size()));
  EXPECT_TRUE(CrcHolds(f));
}

// A re-initialised encoder (a new bit rate mid-stream) starts a stream whose frames descramble
// and decode like those of a fresh encoder.
TEST_F(SbcScrambleTest, EncoderInitStartsANewStreamCleanly) {
  const EncConfig cfg = {"joint 8/16", SBC_sf44100, SBC_JOINT_STEREO, 8, 16, SBC_LOUDNESS, 328};
  const auto pcm = MakeSignal(Signal::kSweep, 2, 128 * 30, 44100);
  SBC_ENC_PARAMS used = MakeEncoder(cfg);
  EncodeOurs(used, MakeSignal(Signal::kNoise, 2, 128 * 7, 44100));
  used.u16BitRate = 229;
  SBC_Encoder_Init(&used);
  SBC_ENC_PARAMS fresh = MakeEncoder({"joint 8/16", SBC_sf44100, SBC_JOINT_STEREO, 8, 16, SBC_LOUDNESS, 229});
  const auto a = EncodeOurs(used, pcm);
  const auto b = EncodeOurs(fresh, pcm);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a[0][2], 35);
  OurDecoder dec(Join(a));
  ASSERT_EQ(dec.Init(), SBC_DEC_OK);
  EXPECT_TRUE(dec.DecodeAll().empty());
  EXPECT_EQ(dec.deliveries(), 30);
}

}  // namespace
}  // namespace sbc_test
