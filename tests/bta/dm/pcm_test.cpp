// The PCM down-sampler: the frame walk and phase of the filtered rates, picking at other rates,
// the four sample formats, saturation, and blocks split anywhere, against a model that filters
// the whole stream at once instead of block by block.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <random>
#include <vector>

#include "bta/dm/bta_dm_pcm.h"

namespace {

struct Fmt {
  int bits;
  int channels;
  int frame_bytes() const { return (bits == 8 ? 1 : 2) * (channels == 1 ? 1 : 2); }
};

std::vector<int16_t> Convert(const std::vector<uint8_t>& in, const std::vector<size_t>& splits) {
  std::vector<int16_t> out;
  size_t at = 0;
  for (size_t n : splits) {
    std::vector<int16_t> dst(n + 200);  // far more than any block can give
    const int bytes = BTA_DmPcmResample(in.data() + at, static_cast<uint32_t>(n), dst.data());
    EXPECT_EQ(bytes % 2, 0);
    out.insert(out.end(), dst.begin(), dst.begin() + bytes / 2);
    at += n;
  }
  return out;
}

std::vector<int16_t> ConvertWhole(const std::vector<uint8_t>& in) { return Convert(in, {in.size()}); }

std::vector<uint8_t> Mono16(const std::vector<int16_t>& s) {
  std::vector<uint8_t> b;
  for (int16_t v : s) {
    b.push_back(static_cast<uint8_t>(v & 0xFF));
    b.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
  }
  return b;
}

// ----- The model: one pass over the whole stream, 64-bit arithmetic -------------------------------

int64_t Le16(const uint8_t* p) { return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8))); }

int64_t Value(const Fmt& f, const uint8_t* p, bool filtered) {
  if (f.bits == 8 && f.channels == 1) return (int64_t{p[0]} - 128) * 256;
  if (f.bits == 8) return (int64_t{p[0]} + p[1] - 256) * 128;
  if (f.channels == 1) return Le16(p);
  const int64_t l = Le16(p), r = Le16(p + 2);
  // Arithmetic shifts, written as floor divisions.
  auto half = [](int64_t v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); };
  return filtered ? half(l + r) : half(l) + half(r);
}

struct Term {
  int k;  // 0: the centre alone; k > 0: x[-k] + x[+k]
  int64_t coef;
};
using Group = std::vector<Term>;

// Each filter as signed groups; every group is divided on its own.
std::vector<std::pair<int, Group>> Filter(int rate) {
  if (rate == 44100) {
    return {{+1, {{0, 1587}, {1, 1522}, {2, 1337}, {3, 1058}}},
            {+1, {{4, 725}, {5, 384}, {6, 79}}},
            {-1, {{7, 156}, {8, 298}, {9, 345}}},
            {-1, {{10, 306}, {11, 207}, {12, 78}}}};
  }
  if (rate == 22050) {
    return {{+1, {{7, 127}, {8, 350}, {9, 265}, {10, 6}}},
            {+1, {{0, 2993}, {1, 2568}, {2, 1509}, {3, 331}}},
            {-1, {{4, 454}, {5, 620}, {6, 305}}},
            {-1, {{11, 201}}}};
  }
  return {{+1, {{0, 6349}, {1, 2874}, {2, -1148}, {3, -287}, {4, 675}, {5, -258}, {6, -206}, {7, 266}}}};
}

int64_t TruncDiv(int64_t a, int64_t b) { return a / b; }  // C++ truncates toward zero

std::vector<int16_t> Model(const Fmt& f, int rate, const std::vector<std::vector<uint8_t>>& blocks) {
  const size_t fb = f.frame_bytes();
  const bool filtered = rate == 11025 || rate == 22050 || rate == 44100;
  std::vector<int16_t> out;
  if (!filtered) {
    for (const auto& b : blocks) {
      int64_t acc = rate / 2;
      for (size_t pos = 0; pos + fb <= b.size(); pos += fb) {
        acc -= 8000;
        if (acc < 0) {
          out.push_back(static_cast<int16_t>(Value(f, &b[pos], false)));
          acc += rate;
        }
      }
    }
    return out;
  }
  // The stream the filter sees: 48 bytes of silence of context, 48 bytes of silent frames that are
  // walked, then the blocks (short ones joined with the next, trailing partial frames dropped).
  // The cleared history is zero bytes (for 8-bit input that is not silence).
  std::vector<uint8_t> s(96, 0);
  std::vector<uint8_t> pending;
  for (const auto& b : blocks) {
    pending.insert(pending.end(), b.begin(), b.end());
    if (pending.size() < 96) continue;
    pending.resize(pending.size() - pending.size() % fb);
    s.insert(s.end(), pending.begin(), pending.end());
    pending.clear();
  }
  int64_t acc = rate / 2;
  const auto groups = Filter(rate);
  for (size_t pos = 48; pos + 48 < s.size(); pos += fb) {
    acc -= 8000;
    if (acc >= 0) continue;
    auto x = [&](int k) { return Value(f, &s[pos + k * static_cast<int64_t>(fb)], true); };
    int64_t y = 0;
    for (const auto& [sign, g] : groups) {
      int64_t sum = 0;
      for (const Term& t : g) sum += t.coef * (t.k == 0 ? x(0) : x(-t.k) + x(t.k));
      y += sign * TruncDiv(sum, 30000);
    }
    out.push_back(static_cast<int16_t>(std::clamp<int64_t>(y, -32768, 32767)));
    acc += rate;
  }
  return out;
}

// ----- Cases ----------------------------------------------------------------------------------------

TEST(PcmResample, FirstFilteredBlockWalksTheHistoryAndKeepsItsTail) {
  ASSERT_EQ(BTA_DmPcmInitSamples(44100, 16, 1), 1);
  std::vector<int16_t> s(4410, 1000);
  EXPECT_EQ(ConvertWhole(Mono16(s)).size(), 800u);
  // The phase is back where it started: the next 4410 give 800 again, at the same instants.
  EXPECT_EQ(ConvertWhole(Mono16(s)).size(), 800u);
}

TEST(PcmResample, PickedRatesTakeTheSamplesThePhaseSelects) {
  std::vector<int16_t> s;
  for (int i = 0; i < 64; ++i) s.push_back(static_cast<int16_t>(i * 100 - 3000));
  BTA_DmPcmInitSamples(8000, 16, 1);
  EXPECT_EQ(ConvertWhole(Mono16(s)), s);
  BTA_DmPcmInitSamples(16000, 16, 1);
  std::vector<int16_t> odd;
  for (size_t i = 1; i < s.size(); i += 2) odd.push_back(s[i]);
  EXPECT_EQ(ConvertWhole(Mono16(s)), odd);
}

// No filter's gain reaches 1 (the largest possible output is 19417, at 11025 Hz), so full-scale
// input cannot saturate; what it must not do is overflow the 32-bit group sums.
TEST(PcmResample, FullScaleSquaresMatchTheModelAtEveryFilteredRate) {
  for (int rate : {44100, 22050, 11025}) {
    std::vector<uint8_t> in;
    for (int i = 0; i < 4410; ++i) {
      const bool high = (i / (rate / 2000)) % 2 == 0;
      in.insert(in.end(), high ? std::initializer_list<uint8_t>{0xFF, 0x7F, 0xFF, 0x7F}
                               : std::initializer_list<uint8_t>{0x00, 0x80, 0x00, 0x80});
    }
    BTA_DmPcmInitSamples(rate, 16, 2);
    const auto out = ConvertWhole(in);
    EXPECT_EQ(out, Model({16, 2}, rate, {in})) << rate;
    EXPECT_GT(*std::max_element(out.begin(), out.end()), 10000) << rate;
    EXPECT_LT(*std::min_element(out.begin(), out.end()), -10000) << rate;
  }
}

TEST(PcmResample, EightBitAndStereoSampleValues) {
  struct Row {
    Fmt f;
    std::vector<uint8_t> frame;
    int16_t picked;
  };
  const Row rows[] = {
      {{8, 1}, {128}, 0},
      {{8, 1}, {255}, 127 * 256},
      {{8, 2}, {255, 255}, 32512},
      {{8, 2}, {0, 0}, -32768},
      {{16, 2}, {3, 0, 5, 0}, 3},                 // 1 + 2
      {{16, 2}, {0xFF, 0xFF, 0xFF, 0xFF}, -2},    // -1 >> 1 twice
  };
  for (const Row& r : rows) {
    BTA_DmPcmInitSamples(8000, r.f.bits, r.f.channels);
    std::vector<uint8_t> in;
    for (int i = 0; i < 10; ++i) in.insert(in.end(), r.frame.begin(), r.frame.end());
    const auto out = ConvertWhole(in);
    ASSERT_EQ(out.size(), 10u);
    EXPECT_EQ(out[0], r.picked) << r.f.bits << "/" << r.f.channels;
  }
  // The filtered stereo path mixes first: 3 and 5 make 4, which the model filters as 4.
  const std::vector<std::vector<uint8_t>> block(1, [] {
    std::vector<uint8_t> b;
    for (int i = 0; i < 2000; ++i) b.insert(b.end(), {3, 0, 5, 0});
    return b;
  }());
  BTA_DmPcmInitSamples(11025, 16, 2);
  EXPECT_EQ(ConvertWhole(block[0]), Model({16, 2}, 11025, block));
}

TEST(PcmResample, MatchesTheModelOnRandomInputSplitAnywhere) {
  std::mt19937 rng(2026);
  const Fmt fmts[] = {{16, 1}, {16, 2}, {8, 1}, {8, 2}};
  const int rates[] = {44100, 22050, 11025, 48000};
  for (const Fmt& f : fmts) {
    for (int rate : rates) {
      const size_t fb = f.frame_bytes();
      std::vector<std::vector<uint8_t>> blocks;
      std::vector<uint8_t> all;
      std::vector<size_t> splits;
      for (int b = 0; b < 40; ++b) {
        // Mostly whole frames, now and then a block too short to filter alone.
        size_t n = (rng() % 4 == 0) ? fb * (1 + rng() % (95 / fb)) : fb * (1 + rng() % 300);
        std::vector<uint8_t> block(n);
        for (uint8_t& byte : block) byte = static_cast<uint8_t>(rng());
        all.insert(all.end(), block.begin(), block.end());
        blocks.push_back(block);
        splits.push_back(n);
      }
      BTA_DmPcmInitSamples(rate, f.bits, f.channels);
      EXPECT_EQ(Convert(all, splits), Model(f, rate, blocks)) << f.bits << "/" << f.channels << " " << rate;
    }
  }
}

TEST(PcmResample, TrailingPartialFrameIsIgnoredAndNothingBeyondTheBlockIsRead) {
  BTA_DmPcmInitSamples(44100, 16, 2);
  // Exactly the block on the heap: ASan reports any read past it.
  std::vector<uint8_t> odd(403, 7);
  std::vector<int16_t> dst(300);
  const int bytes = BTA_DmPcmResample(odd.data(), static_cast<uint32_t>(odd.size()), dst.data());
  BTA_DmPcmInitSamples(44100, 16, 2);
  std::vector<uint8_t> whole(400, 7);
  std::vector<int16_t> dst2(300);
  EXPECT_EQ(BTA_DmPcmResample(whole.data(), 400, dst2.data()), bytes);
  EXPECT_EQ(std::vector<int16_t>(dst.begin(), dst.begin() + bytes / 2),
            std::vector<int16_t>(dst2.begin(), dst2.begin() + bytes / 2));
}

}  // namespace
