// Our encoder and decoder against libsbc, an independent SBC implementation used as a black box
// through its public API: frames of ours decode there and sound as good as its own, and our
// decoder stays within one of an exact decode of either encoder's frames.
#include <gtest/gtest.h>
#include <sbc/sbc.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "sbc_exact_decoder.h"
#include "sbc_libsbc.h"
#include "sbc_test_util.h"

namespace sbc_test {
namespace {

// Bounds of the comparison. They are the requirement, not a tolerance to tune: a row that misses
// one shows a fault to find.
constexpr double kSnrMarginDb = 1.0;      // ours through libsbc vs libsbc's own pair
// Our decoder's own bound is kMaxExactDiff (sbc_exact_decoder.h) from the exact decode.
// libsbc's fixed-point synthesis strays from the exact one by up to 10 near full scale, and wraps
// round where an overshoot should saturate: its decode of the same frames, compared modulo 2^16,
// only tells apart a gross fault that the exact decoder shares (the bit allocation).
constexpr int kMaxLibsbcDiff = 16;
constexpr int kMaxLag = 256;              // codec delay searched
constexpr size_t kSignalSamples = 13230;  // 0.3 s at 44.1 kHz per channel
constexpr size_t kWarmUp = 1024;          // samples before the filters have filled
constexpr size_t kLagWindow = 4096;
constexpr size_t kClickAt = 3000;         // inside the lag window

// One row per frame configuration at a fixed bitpool. Together they take every sampling rate and
// channel mode, both subband counts and allocations, each block count, and bitpools 2, 19, 35, 53
// and the largest each mode allows (255 where one byte is the limit).
struct Row {
  const char* name;
  INT16 freq;
  INT16 mode;
  INT16 subbands;
  INT16 blocks;
  INT16 allocation;
  INT16 bitpool;
};
const Row kRows[] = {
    {"Joint44k8x16Bp53", SBC_sf44100, SBC_JOINT_STEREO, 8, 16, SBC_LOUDNESS, 53},
    {"Joint16k8x16SnrBp2", SBC_sf16000, SBC_JOINT_STEREO, 8, 16, SBC_SNR, 2},
    {"Joint48k4x8Bp19", SBC_sf48000, SBC_JOINT_STEREO, 4, 8, SBC_LOUDNESS, 19},
    {"Joint44k4x16SnrBp35", SBC_sf44100, SBC_JOINT_STEREO, 4, 16, SBC_SNR, 35},
    {"Joint32k8x12Bp53", SBC_sf32000, SBC_JOINT_STEREO, 8, 12, SBC_LOUDNESS, 53},
    {"Joint48k8x16SnrBp255", SBC_sf48000, SBC_JOINT_STEREO, 8, 16, SBC_SNR, 255},
    {"Joint16k4x16Bp128", SBC_sf16000, SBC_JOINT_STEREO, 4, 16, SBC_LOUDNESS, 128},
    {"Stereo32k4x16Bp2", SBC_sf32000, SBC_STEREO, 4, 16, SBC_LOUDNESS, 2},
    {"Stereo48k8x16SnrBp19", SBC_sf48000, SBC_STEREO, 8, 16, SBC_SNR, 19},
    {"Stereo16k8x8Bp35", SBC_sf16000, SBC_STEREO, 8, 8, SBC_LOUDNESS, 35},
    {"Stereo44k8x16Bp53", SBC_sf44100, SBC_STEREO, 8, 16, SBC_LOUDNESS, 53},
    {"Stereo44k8x16Bp175", SBC_sf44100, SBC_STEREO, 8, 16, SBC_LOUDNESS, 175},
    {"Stereo44k8x16Bp250", SBC_sf44100, SBC_STEREO, 8, 16, SBC_LOUDNESS, 250},
    {"Stereo32k8x4Bp255", SBC_sf32000, SBC_STEREO, 8, 4, SBC_LOUDNESS, 255},
    {"Stereo48k4x16SnrBp128", SBC_sf48000, SBC_STEREO, 4, 16, SBC_SNR, 128},
    {"Mono16k8x16Bp2", SBC_sf16000, SBC_MONO, 8, 16, SBC_LOUDNESS, 2},
    {"Mono32k4x16SnrBp19", SBC_sf32000, SBC_MONO, 4, 16, SBC_SNR, 19},
    {"Mono44k8x8Bp35", SBC_sf44100, SBC_MONO, 8, 8, SBC_LOUDNESS, 35},
    {"Mono48k4x4Bp53", SBC_sf48000, SBC_MONO, 4, 4, SBC_LOUDNESS, 53},
    {"Mono44k8x16SnrBp128", SBC_sf44100, SBC_MONO, 8, 16, SBC_SNR, 128},
    {"Mono16k4x12Bp64", SBC_sf16000, SBC_MONO, 4, 12, SBC_LOUDNESS, 64},
    {"Dual48k8x16Bp2", SBC_sf48000, SBC_DUAL, 8, 16, SBC_LOUDNESS, 2},
    {"Dual16k4x16Bp19", SBC_sf16000, SBC_DUAL, 4, 16, SBC_LOUDNESS, 19},
    {"Dual32k8x16SnrBp35", SBC_sf32000, SBC_DUAL, 8, 16, SBC_SNR, 35},
    {"Dual44k4x8SnrBp53", SBC_sf44100, SBC_DUAL, 4, 8, SBC_SNR, 53},
    {"Dual48k8x12Bp128", SBC_sf48000, SBC_DUAL, 8, 12, SBC_LOUDNESS, 128},
    {"Dual32k4x4Bp64", SBC_sf32000, SBC_DUAL, 4, 4, SBC_LOUDNESS, 64},
};

// Test names show the row's name.
void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

enum class Kind { kTone, kSquare, kNoise, kClick, kOneSilent, kSilence };
struct Sound {
  const char* name;
  Kind kind;
  double hz;
};
// Tones sit a few hertz off the round figure: a tone at exactly a quarter or an eighth of the
// sampling rate repeats every 4 or 8 samples, every frame is the same, and whether a leak of two
// units into a quiet subband lifts its scale factor decides the whole signal, both ways by up to
// 16 dB between two encoders that agree everywhere else.
constexpr double kDetuneHz = 3.7;
const Sound kSounds[] = {
    {"tone1k", Kind::kTone, 1000 + kDetuneHz},     {"tone4k", Kind::kTone, 4000 + kDetuneHz},
    {"tone6k", Kind::kTone, 6000 + kDetuneHz},     {"tone8k", Kind::kTone, 8000 + kDetuneHz},
    {"tone16k", Kind::kTone, 16000 + kDetuneHz},   {"square1k", Kind::kSquare, 1000},
    {"square4k", Kind::kSquare, 4000},             {"noise", Kind::kNoise, 0},
    {"click", Kind::kClick, 0},                    {"one_silent", Kind::kOneSilent, 1000 + kDetuneHz},
    {"silence", Kind::kSilence, 0},
};
constexpr double kToneLevel = 0.9 * 32767;
constexpr double kHighestToneShare = 0.45;  // of the sampling rate

// `len` samples per channel, channels interleaved; the channels differ (phase, seed).
std::vector<INT16> MakeSound(const Sound& s, int channels, size_t len, UINT32 fs) {
  std::vector<INT16> pcm(len * channels);
  std::mt19937 rng(43);
  std::uniform_int_distribution<int> noise(-32768, 32767);
  for (size_t i = 0; i < len; ++i) {
    const double t = static_cast<double>(i) / fs;
    for (int ch = 0; ch < channels; ++ch) {
      double v = 0;
      switch (s.kind) {
        case Kind::kTone: v = kToneLevel * std::sin(2 * kPi * s.hz * t + ch); break;
        case Kind::kSquare: v = std::fmod(t * s.hz + 0.25 * ch, 1.0) < 0.5 ? 32767 : -32768; break;
        case Kind::kNoise: v = noise(rng); break;
        case Kind::kClick: v = i == kClickAt ? (ch ? -32768 : 32767) : 0; break;
        case Kind::kOneSilent: v = ch ? 0 : kToneLevel * std::sin(2 * kPi * s.hz * t); break;
        case Kind::kSilence: break;
      }
      pcm[i * channels + ch] = static_cast<INT16>(v);
    }
  }
  return pcm;
}

class Libsbc {
 public:
  explicit Libsbc(const SBC_ENC_PARAMS& p) {
    sbc_init(&sbc_, 0);
    sbc_.frequency = static_cast<uint8_t>(p.s16SamplingFreq);
    sbc_.blocks = static_cast<uint8_t>(p.s16NumOfBlocks / 4 - 1);
    sbc_.subbands = p.s16NumOfSubBands == 8 ? SBC_SB_8 : SBC_SB_4;
    sbc_.mode = static_cast<uint8_t>(p.s16ChannelMode);
    sbc_.allocation = p.s16AllocationMethod == SBC_SNR ? SBC_AM_SNR : SBC_AM_LOUDNESS;
    sbc_.bitpool = static_cast<uint8_t>(p.s16BitPool);
    sbc_.endian = SBC_LE;
  }
  ~Libsbc() { sbc_finish(&sbc_); }

  std::vector<std::vector<UINT8>> Encode(const std::vector<INT16>& pcm) {
    const size_t code_bytes = sbc_get_codesize(&sbc_);
    std::vector<std::vector<UINT8>> frames;
    for (size_t at = 0; (at + code_bytes / 2) <= pcm.size(); at += code_bytes / 2) {
      UINT8 out[1024];
      ssize_t written = 0;
      const ssize_t used = sbc_encode(&sbc_, pcm.data() + at, code_bytes, out, sizeof(out), &written);
      EXPECT_EQ(used, static_cast<ssize_t>(code_bytes));
      frames.emplace_back(out, out + written);
    }
    return frames;
  }

 private:
  sbc_t sbc_;
};

std::vector<INT16> OurDecode(const std::vector<std::vector<UINT8>>& frames) {
  OurDecoder dec(Join(frames));
  EXPECT_EQ(dec.Init(), SBC_DEC_OK);
  EXPECT_TRUE(dec.DecodeAll().empty());
  return dec.pcm();
}

double SnrDb(const std::vector<INT16>& ref, const std::vector<INT16>& out, int channels, int lag,
             size_t from, size_t to) {
  double signal = 0;
  double noise = 0;
  for (size_t i = from; i < to; ++i) {
    for (int ch = 0; ch < channels; ++ch) {
      const double x = ref[i * channels + ch];
      const double y = out[(i + lag) * channels + ch];
      signal += x * x;
      noise += (x - y) * (x - y);
    }
  }
  if (noise == 0) return 200;
  return 10 * std::log10(signal / noise);
}

// The lag (codec delay) at which `out` matches `in` best, and the SNR there over the signal.
double AlignedSnrDb(const std::vector<INT16>& in, const std::vector<INT16>& out, int channels, int* lag) {
  const size_t frames = std::min(in.size(), out.size()) / channels - kMaxLag;
  double best = -1e9;
  for (int l = 0; l <= kMaxLag; ++l) {
    const double s = SnrDb(in, out, channels, l, kWarmUp, kWarmUp + kLagWindow);
    if (s > best) {
      best = s;
      *lag = l;
    }
  }
  return SnrDb(in, out, channels, *lag, kWarmUp, frames);
}

// The largest difference per sample between `a` and `b` over the samples both have; modulo 2^16
// when `wrapped`.
int MaxDiff(const std::vector<INT16>& a, const std::vector<INT16>& b, bool wrapped = false) {
  int most = 0;
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    const int d = wrapped ? static_cast<INT16>(static_cast<UINT16>(a[i] - b[i])) : a[i] - b[i];
    most = std::max(most, std::abs(d));
  }
  return most;
}

SBC_ENC_PARAMS MakeEncoder(const Row& r) {
  SBC_ENC_PARAMS p{};
  p.s16SamplingFreq = r.freq;
  p.s16ChannelMode = r.mode;
  p.s16NumOfSubBands = r.subbands;
  p.s16NumOfBlocks = r.blocks;
  p.s16AllocationMethod = r.allocation;
  SBC_Encoder_Init(&p);
  p.s16BitPool = r.bitpool;  // the row's own, not one from a bit rate
  return p;
}

class SbcOracleTest : public ::testing::TestWithParam<Row> {
 protected:
  void SetUp() override { A2D_Init(); }
};

TEST_P(SbcOracleTest, AgainstLibsbc) {
  const Row& row = GetParam();
  const UINT32 fs = kSbcSamplingFreqHz[row.freq];
  for (const Sound& sound : kSounds) {
    SCOPED_TRACE(sound.name);
    SBC_ENC_PARAMS ours = MakeEncoder(row);
    const int channels = ours.s16NumOfChannels;
    if (sound.kind == Kind::kOneSilent && channels == 1) continue;
    if (sound.hz > kHighestToneShare * fs) continue;
    const auto pcm = MakeSound(sound, channels, kSignalSamples, fs);
    const auto our_frames = EncodeOurs(ours, pcm);
    Libsbc theirs_enc(ours);
    const auto their_frames = theirs_enc.Encode(pcm);
    ASSERT_EQ(our_frames.size(), their_frames.size());

    // Every frame of ours is one libsbc reads, laid out as its own.
    for (size_t i = 0; i < our_frames.size(); ++i) {
      ASSERT_EQ(our_frames[i].size(), their_frames[i].size()) << "frame " << i;
      ASSERT_TRUE(std::equal(our_frames[i].begin(), our_frames[i].begin() + 3, their_frames[i].begin()))
          << "frame " << i;
    }
    int bad = 0;
    const auto libsbc_of_ours = LibsbcDecode(our_frames, &bad);
    EXPECT_EQ(bad, 0);
    const auto libsbc_of_theirs = LibsbcDecode(their_frames, &bad);
    ASSERT_EQ(bad, 0);
    const auto ours_of_theirs = OurDecode(their_frames);
    const auto ours_of_ours = OurDecode(our_frames);
    ASSERT_EQ(ours_of_theirs.size(), libsbc_of_theirs.size());

    // Our decoder, both ways round: within one of the exact decode on every sample.
    EXPECT_LE(MaxDiff(ours_of_theirs, ExactDecode(their_frames)), kMaxExactDiff);
    EXPECT_LE(MaxDiff(ours_of_ours, ExactDecode(our_frames)), kMaxExactDiff);
    EXPECT_LE(MaxDiff(ours_of_theirs, libsbc_of_theirs, true), kMaxLibsbcDiff);
    EXPECT_LE(MaxDiff(ours_of_ours, libsbc_of_ours, true), kMaxLibsbcDiff);

    if (sound.kind == Kind::kSilence) {
      for (const auto* out : {&libsbc_of_ours, &ours_of_theirs, &ours_of_ours})
        EXPECT_TRUE(std::all_of(out->begin(), out->end(), [](INT16 v) { return v == 0; }));
      continue;
    }

    int our_lag = 0;
    int their_lag = 0;
    const double our_snr = AlignedSnrDb(pcm, libsbc_of_ours, channels, &our_lag);
    const double their_snr = AlignedSnrDb(pcm, libsbc_of_theirs, channels, &their_lag);
    // (A tone's best lag is only known modulo its period: the lags may differ by periods.)
    EXPECT_GE(our_snr, their_snr - kSnrMarginDb) << "lags " << our_lag << "/" << their_lag;
    RecordProperty(std::string(sound.name) + "_snr_ours_theirs",
                   std::to_string(our_snr) + "/" + std::to_string(their_snr));

    if (sound.kind == Kind::kSquare) {
      // Where the input has held its level for longer than the filters reach, the output has
      // its sign and most of its size: no wrap-around.
      const size_t reach = 10 * row.subbands;
      for (size_t i = kWarmUp; i + our_lag + reach < libsbc_of_ours.size() / channels; ++i) {
        for (int ch = 0; ch < channels; ++ch) {
          const INT16 x = pcm[i * channels + ch];
          bool steady = i >= reach && i + reach < pcm.size() / channels;
          for (size_t k = i - reach; steady && k <= i + reach; ++k) steady = pcm[k * channels + ch] == x;
          if (!steady) continue;
          for (const auto* out : {&libsbc_of_ours, &ours_of_ours}) {
            const INT16 y = (*out)[(i + our_lag) * channels + ch];
            ASSERT_GT(x > 0 ? y : -y, 16384) << "sample " << i << " in " << x << " out " << y;
          }
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, SbcOracleTest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return info.param.name; });

}  // namespace
}  // namespace sbc_test
