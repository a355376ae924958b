// The encoder's bitpool from bit rate, its frames' layout, the joint-stereo rule and the
// frame-scrambling step on its output.
#include <gtest/gtest.h>

#include "codec/sbc/sbc_frame.h"
#include "sbc_golden.h"
#include "sbc_test_util.h"

namespace sbc_test {
namespace {

TEST(SbcEncoderTest, BitpoolFromBitRate) {
  struct Case {
    EncConfig cfg;
    INT16 bitpool;
    UINT16 frame_len;  // 0: not checked
  } cases[] = {
      {{"44.1 kHz joint 8/16 at 328", SBC_sf44100, SBC_JOINT_STEREO, 8, 16, SBC_LOUDNESS, 328}, 53, 119},
      {{"44.1 kHz joint 8/16 at 229", SBC_sf44100, SBC_JOINT_STEREO, 8, 16, SBC_LOUDNESS, 229}, 35, 0},
      {{"48 kHz joint 8/16 at 345", SBC_sf48000, SBC_JOINT_STEREO, 8, 16, SBC_LOUDNESS, 345}, 51, 0},
      {{"44.1 kHz stereo 8/16 at 1000", SBC_sf44100, SBC_STEREO, 8, 16, SBC_LOUDNESS, 1000}, 175, 0},
      {{"formula negative", SBC_sf48000, SBC_JOINT_STEREO, 8, 4, SBC_LOUDNESS, 10}, 0, 0},
      {{"mono 4/16 at 16 kHz, 300: capped", SBC_sf16000, SBC_MONO, 4, 16, SBC_LOUDNESS, 300}, 64, 0},
      {{"dual 8/16 at 44.1, 2000: capped", SBC_sf44100, SBC_DUAL, 8, 16, SBC_LOUDNESS, 2000}, 128, 0},
      {{"joint 8/16 at 44.1, 2000: 255", SBC_sf44100, SBC_JOINT_STEREO, 8, 16, SBC_LOUDNESS, 2000}, 255, 0},
      {{"joint 4/16 at 44.1, 2000: 128", SBC_sf44100, SBC_JOINT_STEREO, 4, 16, SBC_LOUDNESS, 2000}, 128, 0},
      // Where bitpool 53's 119-byte frames would come to 327.99 kbit/s, over a target of 326: one
      // less. (At 327 the frame rate in whole kbit/s, 327, is not over it: 53 stays.)
      {{"44.1 kHz joint 8/16 at 326: lowered", SBC_sf44100, SBC_JOINT_STEREO, 8, 16, SBC_LOUDNESS, 326}, 52, 117},
      {{"48 kHz joint 8/12 at 300: lowered", SBC_sf48000, SBC_JOINT_STEREO, 8, 12, SBC_LOUDNESS, 300}, 41, 75},
      {{"16 kHz stereo 4/12 at 52: lowered", SBC_sf16000, SBC_STEREO, 4, 12, SBC_LOUDNESS, 52}, 7, 19},
  };
  for (const Case& c : cases) {
    SBC_ENC_PARAMS p = MakeEncoder(c.cfg);
    EXPECT_EQ(p.s16BitPool, c.bitpool) << c.cfg.name;
    if (c.frame_len == 0) continue;
    const auto frames = EncodeOurs(p, MakeSignal(Signal::kSine, 2, p.s16NumOfBlocks * p.s16NumOfSubBands, 44100));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].size(), c.frame_len) << c.cfg.name;
  }
}

TEST(SbcEncoderTest, HeaderByteChannelsAndHeaderLength) {
  struct Case {
    EncConfig cfg;
    UINT8 header;
    INT16 channels;
    UINT8 header_len;
  } cases[] = {
      {{"44.1 joint 8/16 loudness", SBC_sf44100, SBC_JOINT_STEREO, 8, 16, SBC_LOUDNESS, 328}, 0xBD, 2, 12},
      {{"16 mono 4/4 SNR", SBC_sf16000, SBC_MONO, 4, 4, SBC_SNR, 64}, 0x02, 1, 6},
      {{"48 dual 4/12 loudness", SBC_sf48000, SBC_DUAL, 4, 12, SBC_LOUDNESS, 200}, 0xE4, 2, 8},
  };
  for (const Case& c : cases) {
    SBC_ENC_PARAMS p{};
    p.s16SamplingFreq = c.cfg.freq;
    p.s16ChannelMode = c.cfg.mode;
    p.s16NumOfSubBands = c.cfg.subbands;
    p.s16NumOfBlocks = c.cfg.blocks;
    p.s16AllocationMethod = c.cfg.allocation;
    p.u16BitRate = c.cfg.rate_kbps;
    EXPECT_EQ(SBC_Encoder_Init(&p), c.header_len) << c.cfg.name;
    EXPECT_EQ(p.u16SbcHeader, c.header) << c.cfg.name;
    EXPECT_EQ(p.s16NumOfChannels, c.channels) << c.cfg.name;
  }
}

TEST(SbcEncoderTest, InvalidConfigurationEncodesNothing) {
  SBC_ENC_PARAMS p = MakeEncoder({"5 subbands", SBC_sf44100, SBC_STEREO, 5, 16, SBC_LOUDNESS, 328});
  UINT8 out[16] = {};
  p.pu8NextPacket = out;
  EXPECT_EQ(SBC_Encoder(&p), 1);
  EXPECT_EQ(p.pu8NextPacket, out);
  EXPECT_EQ(out[0], 0);
}

// Several frames per call only as far as the 256-sample input holds them.
TEST(SbcEncoderTest, FramesPerCallLimitedByThePcmInput) {
  SBC_ENC_PARAMS p = MakeEncoder({"mono 8/8", SBC_sf44100, SBC_MONO, 8, 8, SBC_LOUDNESS, 128});
  ASSERT_EQ(FrameSamples(p), 64);
  std::vector<UINT8> out(4096, 0xEE);
  p.pu8NextPacket = out.data();
  p.u8NumPacketToEncode = 10;
  SBC_Encoder(&p);
  const size_t len = p.u16PacketLength;
  EXPECT_EQ(p.pu8NextPacket - out.data(), static_cast<std::ptrdiff_t>(4 * len));
  EXPECT_EQ(out[4 * len], 0xEE);
  EXPECT_EQ(p.u8NumPacketToEncode, 1);
}

TEST(SbcEncoderTest, LastJointSubbandIsNeverJoint) {
  // Equal channels: every subband codes smaller as mid and side (side is silent).
  SBC_ENC_PARAMS p = MakeEncoder({"joint 8/16", SBC_sf44100, SBC_JOINT_STEREO, 8, 16, SBC_LOUDNESS, 328});
  std::vector<INT16> pcm = MakeSignal(Signal::kNoise, 1, 128 * 8, 44100);
  std::vector<INT16> stereo;
  for (INT16 v : pcm) stereo.insert(stereo.end(), {v, v});
  const auto frames = EncodeOurs(p, stereo);
  for (const auto& f : frames) EXPECT_EQ(f[4], 0xFE);  // join flags, subband 0 first

  SBC_ENC_PARAMS p4 = MakeEncoder({"joint 4/16", SBC_sf44100, SBC_JOINT_STEREO, 4, 16, SBC_LOUDNESS, 200});
  for (const auto& f : EncodeOurs(p4, stereo)) EXPECT_EQ(f[4] >> 4, 0xE);
}

// A subband given no bits adds nothing after the scale factors: the frame is exactly the
// allocated sample bits long.
TEST(SbcEncoderTest, SubbandWithoutBitsWritesNoSampleBits) {
  SBC_ENC_PARAMS p = MakeEncoder({"mono 8/16", SBC_sf44100, SBC_MONO, 8, 16, SBC_LOUDNESS, 100});
  p.s16BitPool = 20;  // few bits: the quiet upper subbands get none
  const auto frames = EncodeOurs(p, MakeSignal(Signal::kSine, 1, 128 * 4, 44100));
  int zero_subbands = 0;
  int sample_bits = 0;
  for (int sb = 0; sb < 8; ++sb) {
    zero_subbands += p.as16Bits[0][sb] == 0;
    sample_bits += p.as16Bits[0][sb] * 16;
  }
  EXPECT_GT(zero_subbands, 0);
  EXPECT_EQ(frames.back().size(), 4u + 4 + (sample_bits + 7) / 8);
}

TEST(SbcEncoderTest, FramesCarryTheirCrc) {
  SBC_ENC_PARAMS p = MakeEncoder({"joint 4/16", SBC_sf44100, SBC_JOINT_STEREO, 4, 16, SBC_LOUDNESS, 200});
  for (const auto& f : EncodeOurs(p, MakeSignal(Signal::kSweep, 2, 64 * 20, 44100))) {
    const tSBC_FRAME_CFG cfg = sbc_parse_header(f[1], f[2]);
    EXPECT_EQ(sbc_frame_length(cfg), f.size());
    EXPECT_EQ(sbc_frame_crc(f.data(), cfg), f[3]);
  }
}

// The exact bytes the encoder writes, pinned per configuration (sbc_golden.h).
TEST(SbcEncoderTest, OutputBytesAreUnchanged) { ExpectGoldenOutput(); }

}  // namespace
}  // namespace sbc_test
