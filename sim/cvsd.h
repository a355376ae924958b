// The voice coding a controller applies between its host's 16-bit linear PCM at 8000 samples/s and
// a SCO link whose air coding is CVSD: every input sample is raised to eight steps at 64 kHz (a
// straight line from the sample before), each step coded as one bit by a continuously variable
// slope delta modulator with syllabic companding, and the receiving side rebuilds the same
// estimate from the bits and takes every eighth step as its output sample. One byte on the air per
// sample, its first step in bit 0; a 1 bit steps up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim {

// The state both ends of one direction of a link keep: the estimate and the step size, and the last
// bits, which decide whether the step grows.
class CvsdState {
 public:
  // Moves the estimate one step up (`up`) or down and returns it.
  int32_t Step(bool up);
  int32_t estimate() const { return estimate_; }

 private:
  int32_t estimate_ = 0;  // scaled by kScale
  int32_t delta_ = 0;     // scaled by kScale
  uint8_t history_ = 0;   // the last bits, newest in bit 0
  uint8_t steps_ = 0;     // how many steps history_ holds (up to the run length)
};

class CvsdEncoder {
 public:
  // `samples` 16-bit little-endian samples from `pcm` to as many bytes of air data.
  std::vector<uint8_t> Encode(const uint8_t* pcm, size_t samples);

 private:
  CvsdState state_;
  int32_t last_ = 0;  // the sample before, the start of the next sample's line
};

class CvsdDecoder {
 public:
  // `n` bytes of air data to n 16-bit little-endian samples.
  std::vector<uint8_t> Decode(const uint8_t* air, size_t n);

 private:
  CvsdState state_;
};

}  // namespace sim
