#include "sim/cvsd.h"

#include <algorithm>

namespace sim {

namespace {

constexpr int kStepsPerSample = 8;  // 64 kHz on the air against 8 kHz at the host
// Fixed point: the estimate and the step carry 10 fraction bits, so the leaks below keep their
// precision on small values.
constexpr int kScaleBits = 10;
constexpr int32_t kScale = 1 << kScaleBits;
constexpr int32_t kDeltaMin = 10 * kScale;
constexpr int32_t kDeltaMax = 1280 * kScale;
constexpr int32_t kEstimateMax = 32767 * kScale;
constexpr int32_t kEstimateMin = -32768 * kScale;
constexpr int kRunLength = 4;  // equal bits in a row that make the step grow
constexpr uint8_t kRunMask = (1u << kRunLength) - 1;
// The estimate leaks by 1/32 each step, the step size by 1/1024 while it does not grow.
constexpr int kEstimateLeakShift = 5;
constexpr int kDeltaLeakShift = 10;

int16_t ToSample(int32_t estimate) { return static_cast<int16_t>(estimate / kScale); }

}  // namespace

int32_t CvsdState::Step(bool up) {
  history_ = static_cast<uint8_t>((history_ << 1) | (up ? 1 : 0));
  if (steps_ < kRunLength) ++steps_;
  const uint8_t run = history_ & kRunMask;
  if (steps_ == kRunLength && (run == 0 || run == kRunMask)) {
    delta_ = std::min(delta_ + kDeltaMin, kDeltaMax);
  } else {
    delta_ = std::max(delta_ - (delta_ >> kDeltaLeakShift), kDeltaMin);
  }
  const int64_t y = static_cast<int64_t>(estimate_) + (up ? delta_ : -delta_);
  const auto clamped = static_cast<int32_t>(std::clamp<int64_t>(y, kEstimateMin, kEstimateMax));
  estimate_ = clamped - (clamped >> kEstimateLeakShift);
  return estimate_;
}

std::vector<uint8_t> CvsdEncoder::Encode(const uint8_t* pcm, size_t samples) {
  std::vector<uint8_t> air(samples, 0);
  for (size_t i = 0; i < samples; ++i) {
    const int32_t sample = static_cast<int16_t>(pcm[2 * i] | (pcm[2 * i + 1] << 8)) * kScale;
    for (int k = 0; k < kStepsPerSample; ++k) {
      const int32_t target =
          last_ + static_cast<int32_t>((static_cast<int64_t>(sample) - last_) * (k + 1) / kStepsPerSample);
      const bool up = target >= state_.estimate();
      state_.Step(up);
      if (up) air[i] = static_cast<uint8_t>(air[i] | (1u << k));
    }
    last_ = sample;
  }
  return air;
}

std::vector<uint8_t> CvsdDecoder::Decode(const uint8_t* air, size_t n) {
  std::vector<uint8_t> pcm;
  pcm.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) {
    int32_t estimate = 0;
    for (int k = 0; k < kStepsPerSample; ++k) estimate = state_.Step(((air[i] >> k) & 1) != 0);
    const int16_t s = ToSample(estimate);
    pcm.push_back(static_cast<uint8_t>(s & 0xFF));
    pcm.push_back(static_cast<uint8_t>((s >> 8) & 0xFF));
  }
  return pcm;
}

}  // namespace sim
