// The decoder's buffering, resynchronisation and error returns.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "codec/sbc/sbc_frame.h"
#include "sbc_exact_decoder.h"
#include "sbc_test_util.h"

namespace sbc_test {
namespace {

// Drives the SBC decoder with frames from our own encoder that are whole, damaged, cut short or
// refused by the output, and checks what it returns, keeps and delivers. Each test joins the
// frames into one byte stream for an OurDecoder, calls Init to find the first frame, and then
// Decode step by step or DecodeAll for the rest. The state left behind is read through params(),
// the output through pcm() and deliveries(). Tests of damage after start-up alter the second
// frame, so that Init and the first Decode still succeed.
class SbcDecoderTest : public ::testing::Test {
 protected:
  void SetUp() override { A2D_Init(); }

  // The sample count is per channel: two frames of 16 blocks and 8 subbands need 2 x 16 x 8 = 256.
  // MakeEncoder has to come first, since the channel count is read from its result.
  static std::vector<std::vector<UINT8>> Frames(const EncConfig& cfg, Signal s, int count) {
    SBC_ENC_PARAMS p = MakeEncoder(cfg);
    return EncodeOurs(p, MakeSignal(s, p.s16NumOfChannels, count * p.s16NumOfBlocks * p.s16NumOfSubBands, 44100));
  }
  // 328 kbit/s comes to bitpool 53 and frames of 119 bytes.
  static constexpr EncConfig kJoint = {"joint 8/16", SBC_sf44100, SBC_JOINT_STEREO, 8, 16, SBC_LOUDNESS, 328};
  static constexpr EncConfig kDual = {"dual 8/16", SBC_sf44100, SBC_DUAL, 8, 16, SBC_LOUDNESS, 300};
};

TEST_F(SbcDecoderTest, InitFindsTheFirstFrame) {
  const auto frames = Frames(kJoint, Signal::kSine, 2);
  std::vector<UINT8> lead = {0x01, 0x02, 0x03};
  lead.insert(lead.end(), frames[0].begin(), frames[0].end());
  OurDecoder dec(lead);
  ASSERT_EQ(dec.Init(), SBC_DEC_OK);
  // Init drops the three lead bytes and holds the frame without decoding it; the PCM comes from
  // the first Decode.
  EXPECT_EQ(dec.params().u16Held, frames[0].size());
  EXPECT_EQ(dec.params().s16NumOfSubBands, 8);
  EXPECT_EQ(dec.params().s16NumOfBlocks, 16);
  EXPECT_EQ(dec.params().s16ChannelMode, SBC_JOINT_STEREO);
  EXPECT_EQ(dec.params().s16BitPool, 53);
  EXPECT_EQ(dec.Decode(), SBC_DEC_OK);
  EXPECT_EQ(dec.deliveries(), 1);
  // 16 blocks x 8 subbands x 2 channels.
  EXPECT_EQ(dec.pcm().size(), 256u);
}

TEST_F(SbcDecoderTest, InitErrors) {
  const auto frame = Frames(kJoint, Signal::kSine, 1)[0];
  std::vector<UINT8> bad_crc = frame;
  // Byte 3 of a frame is its CRC, so the header and audio data stay intact.
  bad_crc[3] ^= 0x40;
  // The join flags and scale factors of this configuration end at byte 13 (4 + 1 + 8), so 8 bytes
  // stop among the scale factors.
  std::vector<UINT8> header_only(frame.begin(), frame.begin() + 8);
  struct Case {
    const char* name;
    std::vector<UINT8> data;
    int result;
    UINT16 held;
  } cases[] = {
      {"no sync byte", std::vector<UINT8>(50, 0x11), SBC_DEC_NO_SYNC, 0},
      {"nothing at all", {}, SBC_DEC_NO_SYNC, 0},
      {"sync among the last three bytes", {0x11, 0x11, 0x11, 0x9C, 0xBD, 0x35}, SBC_DEC_TOO_SHORT, 3},
      {"scale factors not all there", header_only, SBC_DEC_TOO_SHORT, 8},
      {"CRC", bad_crc, SBC_DEC_CRC_ERROR, static_cast<UINT16>(frame.size())},
  };
  // The held count shows what Init keeps: nothing without a sync byte, and otherwise everything
  // from the sync byte on, even when the CRC is wrong.
  for (const Case& c : cases) {
    OurDecoder dec(c.data);
    EXPECT_EQ(dec.Init(), c.result) << c.name;
    EXPECT_EQ(dec.params().u16Held, c.held) << c.name;
  }
  EXPECT_EQ(SBC_Decoder_Init(nullptr), SBC_DEC_NO_RECORD);
  EXPECT_EQ(SBC_Decoder(nullptr), SBC_DEC_NO_RECORD);
  OurDecoder never_init({});
  EXPECT_EQ(never_init.Decode(), SBC_DEC_NO_RECORD);
}

TEST_F(SbcDecoderTest, WrongCrcDropsOneByte) {
  auto frames = Frames(kJoint, Signal::kSine, 3);
  frames[1][3] ^= 0x01;
  OurDecoder dec(Join(frames));
  ASSERT_EQ(dec.Init(), SBC_DEC_OK);
  EXPECT_EQ(dec.Decode(), SBC_DEC_OK);
  EXPECT_EQ(dec.Decode(), SBC_DEC_FRAME_BAD);
  // Only one byte is given up, not the length the damaged frame claims, so a real frame starting
  // inside it could still be found.
  EXPECT_EQ(dec.params().u16Consumed, 1);
  EXPECT_EQ(dec.deliveries(), 1);
  dec.Decode();
  EXPECT_EQ(dec.params().pu8Staging[0], frames[1][1]);
  // Resynchronised one byte per call, the third frame decodes.
  dec.DecodeAll();
  EXPECT_EQ(dec.deliveries(), 2);
}

TEST_F(SbcDecoderTest, WaitsForWholeFrames) {
  const auto frames = Frames(kJoint, Signal::kSine, 2);
  const size_t len = frames[0].size();
  // The first frame and half of the second.
  std::vector<UINT8> data = frames[0];
  // Half of 119 rounds down to 59 bytes; the Append below supplies the other 60.
  data.insert(data.end(), frames[1].begin(), frames[1].begin() + len / 2);
  OurDecoder dec(data);
  ASSERT_EQ(dec.Init(), SBC_DEC_OK);
  EXPECT_EQ(dec.Decode(), SBC_DEC_OK);
  EXPECT_EQ(dec.deliveries(), 1);
  // SBC_DEC_OK alone does not mean PCM came out: with half a frame the result is the same, and
  // only the delivery count tells the two apart.
  EXPECT_EQ(dec.Decode(), SBC_DEC_OK);
  EXPECT_EQ(dec.deliveries(), 1);
  EXPECT_EQ(dec.params().u16Held, len / 2);
  dec.Append(std::vector<UINT8>(frames[1].begin() + len / 2, frames[1].end()));
  EXPECT_EQ(dec.Decode(), SBC_DEC_OK);
  EXPECT_EQ(dec.deliveries(), 2);
  // Three bytes or fewer: 1 and no PCM.
  dec.Append({0x9C, 0xBD, 0x35});
  EXPECT_EQ(dec.Decode(), SBC_DEC_OK);
  EXPECT_EQ(dec.params().u16Held, 3);
  EXPECT_EQ(dec.deliveries(), 2);
}

TEST_F(SbcDecoderTest, RefusedOutputStopsBeforeParsingAndLosesNothing) {
  auto frames = Frames(kJoint, Signal::kSine, 3);
  frames[1][3] ^= 0x01;  // would be a CRC error if it were parsed
  OurDecoder dec(Join(frames));
  ASSERT_EQ(dec.Init(), SBC_DEC_OK);
  ASSERT_EQ(dec.Decode(), SBC_DEC_OK);
  dec.set_refuse(true);
  // The output is asked for before the CRC is checked, so the damage in this frame stays
  // unreported until output is accepted again. Nothing is consumed, and the call can be repeated
  // with the same result.
  EXPECT_EQ(dec.Decode(), SBC_DEC_NO_OUTPUT);
  EXPECT_EQ(dec.params().u16Consumed, 0);
  // One frame of PCM in bytes: 16 blocks x 2 channels x 8 subbands x 2 bytes = 512.
  EXPECT_EQ(dec.asked_bytes(), 16u * 2 * 8 * 2);
  EXPECT_EQ(dec.Decode(), SBC_DEC_NO_OUTPUT);
  dec.set_refuse(false);
  EXPECT_EQ(dec.Decode(), SBC_DEC_FRAME_BAD);
  dec.DecodeAll();
  EXPECT_EQ(dec.deliveries(), 2);
  EXPECT_EQ(dec.fed(), Join(frames).size());
}

TEST_F(SbcDecoderTest, BitpoolAboveTheFrameLimitIsAFrameError) {
  auto frames = Frames(kDual, Signal::kSine, 2);
  frames[1][2] = 200;  // dual channel: at most 16 x 8
  // The CRC covers the bitpool byte, so it is computed after that byte changes. With a matching
  // CRC, the error can only come from the bitpool being above 128.
  frames[1][3] = sbc_frame_crc(frames[1].data(), sbc_parse_header(frames[1][1], 200));
  OurDecoder dec(Join(frames));
  ASSERT_EQ(dec.Init(), SBC_DEC_OK);
  EXPECT_EQ(dec.Decode(), SBC_DEC_OK);
  EXPECT_EQ(dec.Decode(), SBC_DEC_FRAME_BAD);
  EXPECT_EQ(dec.params().u16Consumed, 1);
  EXPECT_EQ(dec.deliveries(), 1);
}

// However the input arrives, the same PCM comes out.
TEST_F(SbcDecoderTest, ChunkSizesDoNotChangeTheOutput) {
  const auto data = Join(Frames(kJoint, Signal::kSweep, 20));
  std::vector<INT16> reference;
  // Sizes 1 and 7 are smaller than the 119-byte frame, and 120 is one byte more than it.
  for (size_t chunk : {size_t{0}, size_t{1}, size_t{7}, size_t{120}}) {
    OurDecoder dec(data);
    ASSERT_EQ(dec.Init(), SBC_DEC_OK);
    dec.set_chunk(chunk);
    EXPECT_TRUE(dec.DecodeAll().empty()) << chunk;
    if (reference.empty()) reference = dec.pcm();
    else EXPECT_EQ(dec.pcm(), reference) << chunk;
  }
  // Also guards the comparison above: if no pass produced PCM, reference would stay empty and
  // nothing would have been compared.
  EXPECT_EQ(reference.size(), 20u * 256);
}

// A full-scale square overshoots past the 16-bit range after synthesis: the output holds at the
// rails there, as the exact decode does, and never wraps round to the other sign.
TEST_F(SbcDecoderTest, FullScaleSaturates) {
  // 1000 kbit/s comes to bitpool 175, well above the 53 used in the other tests.
  SBC_ENC_PARAMS p = MakeEncoder({"stereo 8/16", SBC_sf44100, SBC_STEREO, 8, 16, SBC_LOUDNESS, 1000});
  const auto pcm = MakeSignal(Signal::kSquare, 2, 128 * 40, 44100);
  const auto frames = EncodeOurs(p, pcm);
  OurDecoder dec(Join(frames));
  ASSERT_EQ(dec.Init(), SBC_DEC_OK);
  dec.DecodeAll();
  const auto& out = dec.pcm();
  const auto exact = ExactDecode(frames);
  // The input is exactly 40 frames, so no samples are missing at the end. Equal sizes also keep
  // the indexing in the last loop within range.
  ASSERT_EQ(out.size(), pcm.size());
  ASSERT_EQ(exact.size(), pcm.size());
  // The exact decode must reach both rails, or the test would pass without any saturation taking
  // place.
  EXPECT_GT(std::count(exact.begin(), exact.end(), 32767), 0);
  EXPECT_GT(std::count(exact.begin(), exact.end(), -32768), 0);
  // A sample that wrapped round would be off by about 65,535, far beyond the one step allowed.
  for (size_t i = 0; i < out.size(); ++i) ASSERT_LE(std::abs(out[i] - exact[i]), 1) << "sample " << i;
}

}  // namespace
}  // namespace sbc_test
