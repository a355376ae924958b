// The PCM down-sampler's speed: samples per second of 44.1 kHz 16-bit stereo through the filter
// and of 48 kHz 16-bit stereo picked, in one run, and their ratio. Input is seeded noise in
// blocks of 4410 frames, the size a 100 ms wave buffer has.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "bta/dm/bta_dm_pcm.h"

namespace {

constexpr int kSeconds = 20;  // of audio per path

double SamplesPerSecond(uint32_t rate) {
  const uint32_t block_frames = rate / 10;
  std::vector<uint8_t> block(block_frames * 4);
  std::mt19937 rng(7);
  for (uint8_t& b : block) b = static_cast<uint8_t>(rng());
  std::vector<int16_t> out(block_frames);
  BTA_DmPcmInitSamples(rate, 16, 2);
  const auto t0 = std::chrono::steady_clock::now();
  long long written = 0;
  for (int i = 0; i < kSeconds * 10; ++i) {
    written += BTA_DmPcmResample(block.data(), static_cast<uint32_t>(block.size()), out.data());
  }
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (written == 0) std::printf("no output\n");
  return static_cast<double>(kSeconds) * rate / s;
}

}  // namespace

int main() {
  const double filtered = SamplesPerSecond(44100);
  const double picked = SamplesPerSecond(48000);
  std::printf("filtered 44.1 kHz stereo: %.0f input frames/s (%.0fx real time)\n", filtered, filtered / 44100);
  std::printf("picked 48 kHz stereo:     %.0f input frames/s (%.0fx real time)\n", picked, picked / 48000);
  std::printf("picked / filtered:        %.1f\n", picked / filtered);
  return 0;
}
