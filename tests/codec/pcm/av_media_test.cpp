// Payload headers in front of media buffers and the up-sampler of the AV source.
#include <gtest/gtest.h>

#include <vector>

#include "codec/pcm/av_media.h"

namespace {

struct MediaBuf {
  explicit MediaBuf(UINT16 offset, UINT16 len) : bytes(sizeof(BT_HDR) + offset + len, 0xAA) {
    hdr()->offset = offset;
    hdr()->len = len;
  }
  BT_HDR* hdr() { return reinterpret_cast<BT_HDR*>(bytes.data()); }
  UINT8* data() { return bytes.data() + sizeof(BT_HDR) + hdr()->offset; }
  std::vector<UINT8> bytes;
};

TEST(AvMediaTest, SbcMediaHeader) {
  MediaBuf b(20, 100);
  bta_av_sbc_add_media_hdr(b.hdr(), 7);
  EXPECT_EQ(b.hdr()->offset, 19);
  EXPECT_EQ(b.hdr()->len, 101);
  EXPECT_EQ(b.data()[0], 0x07);
  EXPECT_EQ(b.data()[1], 0xAA);
}

TEST(AvMediaTest, MpegMediaHeader) {
  MediaBuf b(20, 100);
  bta_av_m12_add_media_hdr(b.hdr(), 0x0205);
  EXPECT_EQ(b.hdr()->offset, 16);
  EXPECT_EQ(b.hdr()->len, 104);
  EXPECT_EQ(std::vector<UINT8>(b.data(), b.data() + 5), (std::vector<UINT8>{0, 0, 0x02, 0x05, 0xAA}));
}

TEST(AvMediaTest, NoRoomBeforeTheDataLeavesTheBufferAlone) {
  for (UINT16 offset : {0, 3}) {
    MediaBuf b(offset, 10);
    const std::vector<UINT8> before = b.bytes;
    bta_av_m12_add_media_hdr(b.hdr(), 0x0205);
    if (offset == 0) bta_av_sbc_add_media_hdr(b.hdr(), 1);
    EXPECT_EQ(b.bytes, before) << offset;
  }
  bta_av_sbc_add_media_hdr(nullptr, 1);
  bta_av_m12_add_media_hdr(nullptr, 1);
}

std::vector<INT16> Frames(const UINT8* out, int bytes) {
  std::vector<INT16> v;
  for (int i = 0; i + 1 < bytes; i += 2) v.push_back(static_cast<INT16>(out[i] | (out[i + 1] << 8)));
  return v;
}

TEST(AvMediaTest, ResampleBeforeSetUpDoesNothing) {
  bta_av_sbc_init_up_sample(0, 44100, 16, 2);  // a rate of 0 chooses no converter
  UINT8 in[8] = {};
  UINT8 out[16] = {};
  UINT32 used = 99;
  EXPECT_EQ(bta_av_sbc_resample(in, out, sizeof(in), sizeof(out), &used), 0);
  EXPECT_EQ(used, 0u);
}

TEST(AvMediaTest, Mono16At22050DoublesEverySampleOnBothChannels) {
  bta_av_sbc_init_up_sample(22050, 44100, 16, 1);
  std::vector<UINT8> in(100);
  for (int i = 0; i < 50; ++i) {
    in[2 * i] = static_cast<UINT8>(i * 3);
    in[2 * i + 1] = static_cast<UINT8>(0x80 | i);
  }
  std::vector<UINT8> out(1000);
  UINT32 used = 0;
  ASSERT_EQ(bta_av_sbc_resample(in.data(), out.data(), 100, 1000, &used), 400);
  EXPECT_EQ(used, 100u);
  const auto v = Frames(out.data(), 400);
  for (int i = 0; i < 50; ++i) {
    const INT16 x = static_cast<INT16>(in[2 * i] | (in[2 * i + 1] << 8));
    for (int k = 0; k < 4; ++k) EXPECT_EQ(v[4 * i + k], x) << i;
  }
}

TEST(AvMediaTest, EightBitSamplesCentreOnZero) {
  struct Case {
    UINT16 channels;
    std::vector<UINT8> in;
    std::vector<INT16> out;  // one output frame per input frame (equal rates)
  } cases[] = {
      {1, {0x80, 0xFF, 0x00}, {0, 0, 32512, 32512, -32768, -32768}},
      {2, {0x80, 0xFF, 0x00, 0x81}, {0, 32512, -32768, 256}},
  };
  for (const Case& c : cases) {
    bta_av_sbc_init_up_sample(44100, 44100, 8, c.channels);
    std::vector<UINT8> out(64);
    UINT32 used = 0;
    const int n = bta_av_sbc_resample(c.in.data(), out.data(), static_cast<UINT32>(c.in.size()), 64, &used);
    EXPECT_EQ(used, c.in.size());
    EXPECT_EQ(Frames(out.data(), n), c.out);
  }
}

// Repetitions owed from a call without room come first in the next one, and only those: every
// input sample goes out exactly D/S times however the output room cuts the calls.
TEST(AvMediaTest, OwedRepetitionsCarryToTheNextCall) {
  bta_av_sbc_init_up_sample(22050, 44100, 16, 1);
  const UINT8 a_b[4] = {0x01, 0x00, 0x02, 0x00};  // A = 1, B = 2
  UINT8 out[16] = {};
  UINT32 used = 0;
  ASSERT_EQ(bta_av_sbc_resample(a_b, out, 4, 4, &used), 4);
  EXPECT_EQ(used, 2u);
  EXPECT_EQ(Frames(out, 4), (std::vector<INT16>{1, 1}));
  ASSERT_EQ(bta_av_sbc_resample(a_b + 2, out, 2, 8, &used), 8);
  EXPECT_EQ(used, 2u);
  EXPECT_EQ(Frames(out, 8), (std::vector<INT16>{1, 1, 2, 2}));
  // B still owes one repetition; then nothing is owed.
  ASSERT_EQ(bta_av_sbc_resample(a_b, out, 0, 16, &used), 4);
  EXPECT_EQ(used, 0u);
  EXPECT_EQ(Frames(out, 4), (std::vector<INT16>{2, 2}));
  EXPECT_EQ(bta_av_sbc_resample(a_b, out, 0, 16, &used), 0);
}

TEST(AvMediaTest, OutputRoomIsCountedInWholeFrames) {
  bta_av_sbc_init_up_sample(44100, 48000, 16, 2);
  std::vector<UINT8> in(400, 0x11);
  std::vector<UINT8> out(64 + 3, 0xEE);
  UINT32 used = 0;
  EXPECT_EQ(bta_av_sbc_resample(in.data(), out.data(), 400, 63, &used), 60);
  EXPECT_EQ(out[60], 0xEE);
}

}  // namespace
