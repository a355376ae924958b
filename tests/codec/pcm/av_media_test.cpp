// Payload headers in front of media buffers and the up-sampler of the AV source.
#include <gtest/gtest.h>

#include <algorithm>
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

// A stereo 16-bit ramp: frame i is (i, -i).
std::vector<UINT8> Ramp(int frames) {
  std::vector<UINT8> v;
  for (int i = 0; i < frames; ++i) {
    for (const int x : {i, -i}) {
      v.push_back(static_cast<UINT8>(x));
      v.push_back(static_cast<UINT8>(static_cast<UINT16>(x) >> 8));
    }
  }
  return v;
}

// Feeds `in` through the up-sampler in calls whose input bytes and output room follow the two
// step lists in turn (input steps need not be whole frames: what is not used is offered again),
// then drains what is still owed.
std::vector<UINT8> UpSampleInSteps(const std::vector<UINT8>& in, const std::vector<UINT32>& in_steps,
                                   const std::vector<UINT32>& room_steps) {
  std::vector<UINT8> out;
  size_t at = 0;
  for (size_t k = 0; at < in.size(); ++k) {
    const UINT32 give = std::min<UINT32>(in_steps[k % in_steps.size()], static_cast<UINT32>(in.size() - at));
    std::vector<UINT8> dst(room_steps[k % room_steps.size()]);
    UINT32 used = 0;
    const int n = bta_av_sbc_resample(in.data() + at, dst.data(), give, static_cast<UINT32>(dst.size()), &used);
    out.insert(out.end(), dst.begin(), dst.begin() + n);
    at += used;
  }
  for (;;) {
    std::vector<UINT8> dst(64);
    UINT32 used = 0;
    const int n = bta_av_sbc_resample(in.data(), dst.data(), 0, 64, &used);
    if (n == 0) break;
    out.insert(out.end(), dst.begin(), dst.begin() + n);
  }
  return out;
}

// However the input and the output room split the calls (read-ahead blocks, packet-sized reads),
// the output is what one pass over all the input gives: the phase of a non-integer ratio carries
// across calls instead of restarting, so no call boundary adds or drops a sample.
TEST(AvMediaTest, OutputIsTheSameHoweverTheCallsSplitTheData) {
  const struct {
    UINT32 src, dst;
  } ratios[] = {{32000, 48000}, {22050, 48000}, {44100, 48000}, {11025, 48000}, {8000, 44100},
                {16000, 44100}, {22050, 44100}, {44100, 44100}, {48000, 44100}};
  const struct {
    std::vector<UINT32> in, room;
  } splits[] = {
      {{4}, {4}},                    // one frame in, one frame out at a time
      {{4, 8, 12}, {1024}},          // input split, room to spare
      {{1 << 20}, {4, 12, 28}},      // output split
      {{6, 18, 4608}, {8, 508, 4}},  // both, with input steps cutting frames
  };
  const int frames = 3001;
  const std::vector<UINT8> in = Ramp(frames);
  for (const auto& r : ratios) {
    SCOPED_TRACE(testing::Message() << r.src << " -> " << r.dst);
    bta_av_sbc_init_up_sample(r.src, r.dst, 16, 2);
    std::vector<UINT8> one(in.size() * 8);
    UINT32 used = 0;
    one.resize(static_cast<size_t>(bta_av_sbc_resample(in.data(), one.data(), static_cast<UINT32>(in.size()),
                                                        static_cast<UINT32>(one.size()), &used)));
    ASSERT_EQ(used, in.size());
    // Every input frame in order, at least once, and ceil(frames * dst / src) frames in all.
    const UINT64 want = std::max<UINT64>(frames, (UINT64{frames} * r.dst + r.src - 1) / r.src);
    ASSERT_EQ(one.size(), want * 4);
    const std::vector<INT16> v = Frames(one.data(), static_cast<int>(one.size()));
    int next = 0;
    for (size_t i = 0; i < v.size(); i += 2) {
      ASSERT_EQ(v[i + 1], -v[i]) << i;
      if (v[i] == next) ++next;
      ASSERT_EQ(v[i], next - 1) << i;
    }
    EXPECT_EQ(next, frames);

    for (const auto& s : splits) {
      SCOPED_TRACE(testing::Message() << "input step " << s.in[0] << ", room " << s.room[0]);
      bta_av_sbc_init_up_sample(r.src, r.dst, 16, 2);
      EXPECT_TRUE(UpSampleInSteps(in, s.in, s.room) == one);
    }
  }
}

// A lower output rate sends every frame once, and keeps doing so over a long stream read in blocks.
TEST(AvMediaTest, LowerOutputRateSendsEachFrameOnceOverALongStream) {
  bta_av_sbc_init_up_sample(48000, 8000, 16, 1);
  const std::vector<UINT8> block(4608, 0x11);
  std::vector<UINT8> out(4 * block.size());
  UINT64 frames_out = 0;
  const int blocks = 1000;  // 2.3 million frames
  for (int b = 0; b < blocks; ++b) {
    UINT32 used = 0;
    frames_out += static_cast<UINT64>(bta_av_sbc_resample(block.data(), out.data(), 4608,
                                                          static_cast<UINT32>(out.size()), &used)) / 4;
    ASSERT_EQ(used, 4608u) << b;
  }
  EXPECT_EQ(frames_out, UINT64{blocks} * 4608 / 2);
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
