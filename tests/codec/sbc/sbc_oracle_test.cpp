// Our encoder and decoder against libsbc, an independent SBC implementation used as a black box
// through its public API: frames of ours decode there, sound as good as its own, and our decoder
// reproduces its decoder's output.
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

// Bounds of the comparison. They are the requirement, not a tolerance to tune: a configuration
// that misses one shows a fault to find.
constexpr double kSnrMarginDb = 1.0;      // ours through libsbc vs libsbc's own pair
constexpr double kMinDecoderSnrDb = 70.0;
// The per-sample bound against libsbc's decoder (kMaxDecoderDiff, kMaxExactDiff) is sbc_exact_decoder.h's.
constexpr int kMaxLag = 256;              // codec delay searched
constexpr size_t kSignalSamples = 26460;  // 0.6 s at 44.1 kHz per channel
constexpr size_t kWarmUp = 1024;          // samples before the filters have filled
constexpr size_t kLagWindow = 4096;

const EncConfig kConfigs[] = {
    {"Joint44k8x16at328", SBC_sf44100, SBC_JOINT_STEREO, 8, 16, SBC_LOUDNESS, 328},
    {"Joint44k8x16at229", SBC_sf44100, SBC_JOINT_STEREO, 8, 16, SBC_LOUDNESS, 229},
    {"Joint48k8x16at345", SBC_sf48000, SBC_JOINT_STEREO, 8, 16, SBC_LOUDNESS, 345},
    {"Stereo44k8x16at1000", SBC_sf44100, SBC_STEREO, 8, 16, SBC_LOUDNESS, 1000},
    {"Mono16k4x16at300", SBC_sf16000, SBC_MONO, 4, 16, SBC_LOUDNESS, 300},
    {"Dual44k8x16at300", SBC_sf44100, SBC_DUAL, 8, 16, SBC_LOUDNESS, 300},
    {"JointSnr44k8x16at328", SBC_sf44100, SBC_JOINT_STEREO, 8, 16, SBC_SNR, 328},
    {"Joint44k8x4at328", SBC_sf44100, SBC_JOINT_STEREO, 8, 4, SBC_LOUDNESS, 328},
    {"Joint44k8x8at328", SBC_sf44100, SBC_JOINT_STEREO, 8, 8, SBC_LOUDNESS, 328},
    {"Joint44k8x12at328", SBC_sf44100, SBC_JOINT_STEREO, 8, 12, SBC_LOUDNESS, 328},
    {"Joint44k4x16at328", SBC_sf44100, SBC_JOINT_STEREO, 4, 16, SBC_LOUDNESS, 328},
    {"Stereo32k4x8at200", SBC_sf32000, SBC_STEREO, 4, 8, SBC_SNR, 200},
};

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

struct Difference {
  int max_abs;          // over the samples where ours is not the exact one
  int libsbc_off;       // samples beyond kMaxDecoderDiff where ours is exact: libsbc's error
  double snr_db;
};
// Our decoder's output `a` against libsbc's `b`; `exact` is the exact decode of the same frames.
Difference Compare(const std::vector<INT16>& a, const std::vector<INT16>& b, const std::vector<INT16>& exact) {
  Difference d{0, 0, 0};
  double signal = 0;
  double noise = 0;
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const int diff = a[i] - b[i];
    if (std::abs(diff) > kMaxDecoderDiff && std::abs(a[i] - exact[i]) <= kMaxExactDiff) {
      ++d.libsbc_off;
    } else {
      d.max_abs = std::max(d.max_abs, std::abs(diff));
    }
    signal += static_cast<double>(b[i]) * b[i];
    noise += static_cast<double>(diff) * diff;
  }
  d.snr_db = noise == 0 ? 200 : 10 * std::log10(signal / noise);
  return d;
}

class SbcOracleTest : public ::testing::TestWithParam<EncConfig> {
 protected:
  void SetUp() override { A2D_Init(); }
};

TEST_P(SbcOracleTest, AgainstLibsbc) {
  const EncConfig& cfg = GetParam();
  for (Signal signal : kAllSignals) {
    SCOPED_TRACE(SignalName(signal));
    SBC_ENC_PARAMS ours = MakeEncoder(cfg);
    const int channels = ours.s16NumOfChannels;
    const auto pcm = MakeSignal(signal, channels, kSignalSamples, kSbcSamplingFreqHz[cfg.freq]);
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

    if (signal == Signal::kSilence) {
      for (const auto* out : {&libsbc_of_ours, &ours_of_theirs, &ours_of_ours})
        EXPECT_TRUE(std::all_of(out->begin(), out->end(), [](INT16 v) { return v == 0; }));
      continue;
    }

    int our_lag = 0;
    int their_lag = 0;
    const double our_snr = AlignedSnrDb(pcm, libsbc_of_ours, channels, &our_lag);
    const double their_snr = AlignedSnrDb(pcm, libsbc_of_theirs, channels, &their_lag);
    // (A sine's best lag is only known modulo its period: the lags may differ by periods.)
    EXPECT_GE(our_snr, their_snr - kSnrMarginDb) << "lags " << our_lag << "/" << their_lag;

    if (signal == Signal::kSquare) {
      // Where the input has held its level for longer than the filters reach, the output has
      // its sign and most of its size: no wrap-around.
      const size_t reach = 10 * cfg.subbands;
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

    const Difference on_theirs = Compare(ours_of_theirs, libsbc_of_theirs, ExactDecode(their_frames));
    EXPECT_LE(on_theirs.max_abs, kMaxDecoderDiff);
    EXPECT_GE(on_theirs.snr_db, kMinDecoderSnrDb);
    const Difference on_ours = Compare(ours_of_ours, libsbc_of_ours, ExactDecode(our_frames));
    EXPECT_LE(on_ours.max_abs, kMaxDecoderDiff);
    EXPECT_GE(on_ours.snr_db, kMinDecoderSnrDb);
    const std::string name = SignalName(signal);
    RecordProperty(name + "_snr_ours_theirs", std::to_string(our_snr) + "/" + std::to_string(their_snr));
    RecordProperty(name + "_libsbc_off_exact", on_theirs.libsbc_off + on_ours.libsbc_off);
  }
}

INSTANTIATE_TEST_SUITE_P(Configurations, SbcOracleTest, ::testing::ValuesIn(kConfigs),
                         [](const ::testing::TestParamInfo<EncConfig>& info) { return info.param.name; });

}  // namespace
}  // namespace sbc_test
