// Test signals, our encoder run over whole signals, and our decoder fed from a byte vector: what
// the SBC tests and the libsbc comparison share.
#pragma once

#include <cmath>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "codec/sbc/sbc_decoder.h"
#include "codec/sbc/sbc_encoder.h"
#include "stack/a2dp/a2d_api.h"

namespace sbc_test {

struct EncConfig {
  const char* name;
  INT16 freq;
  INT16 mode;
  INT16 subbands;
  INT16 blocks;
  INT16 allocation;
  INT16 rate_kbps;  // the encoder derives its bitpool from it
};

// Test names show the configuration's name.
inline void PrintTo(const EncConfig& c, std::ostream* os) { *os << c.name; }

enum class Signal { kSine, kSweep, kNoise, kSilence, kSquare };
constexpr Signal kAllSignals[] = {Signal::kSine, Signal::kSweep, Signal::kNoise, Signal::kSilence,
                                  Signal::kSquare};

inline const char* SignalName(Signal s) {
  switch (s) {
    case Signal::kSine: return "sine";
    case Signal::kSweep: return "sweep";
    case Signal::kNoise: return "noise";
    case Signal::kSilence: return "silence";
    case Signal::kSquare: return "square";
  }
  return "?";
}

constexpr double kPi = 3.14159265358979323846;
constexpr double kMinus6dBFS = 16384.0;

// `frames_len` samples per channel, channels interleaved; the channels differ (phase, seed).
inline std::vector<INT16> MakeSignal(Signal s, int channels, size_t len, UINT32 fs) {
  std::vector<INT16> pcm(len * channels);
  std::mt19937 rng(43);
  std::uniform_int_distribution<int> noise(-16384, 16383);
  const double top = std::min(20000.0, 0.45 * fs);
  const double duration = static_cast<double>(len) / fs;
  for (size_t i = 0; i < len; ++i) {
    const double t = static_cast<double>(i) / fs;
    for (int ch = 0; ch < channels; ++ch) {
      double v = 0;
      switch (s) {
        case Signal::kSine: v = kMinus6dBFS * std::sin(2 * kPi * 1000 * t + ch); break;
        case Signal::kSweep: {
          // Logarithmic 20 Hz .. 20 kHz (or near Nyquist) over the signal.
          const double k = std::log(top / 20.0);
          v = kMinus6dBFS * std::sin(2 * kPi * 20 * duration / k * (std::exp(k * t / duration) - 1) + ch);
          break;
        }
        case Signal::kNoise: v = noise(rng); break;
        case Signal::kSilence: v = 0; break;
        case Signal::kSquare: {
          const double phase = std::fmod(t * (ch ? 441 : 500), 1.0);
          v = phase < 0.5 ? 32767 : -32768;
          break;
        }
      }
      pcm[i * channels + ch] = static_cast<INT16>(v);
    }
  }
  return pcm;
}

inline SBC_ENC_PARAMS MakeEncoder(const EncConfig& c) {
  SBC_ENC_PARAMS p{};
  p.s16SamplingFreq = c.freq;
  p.s16ChannelMode = c.mode;
  p.s16NumOfSubBands = c.subbands;
  p.s16NumOfBlocks = c.blocks;
  p.s16AllocationMethod = c.allocation;
  p.u16BitRate = c.rate_kbps;
  SBC_Encoder_Init(&p);
  return p;
}

inline int FrameSamples(const SBC_ENC_PARAMS& p) {
  return p.s16NumOfBlocks * p.s16NumOfSubBands * p.s16NumOfChannels;
}

// Every whole frame of `pcm` through our encoder, one frame per call, descrambled as a sender
// does it (the check armed on the first frame).
inline std::vector<std::vector<UINT8>> EncodeOurs(SBC_ENC_PARAMS& p, const std::vector<INT16>& pcm,
                                                  bool descramble = true) {
  std::vector<std::vector<UINT8>> frames;
  const size_t n = FrameSamples(p);
  for (size_t at = 0; at + n <= pcm.size(); at += n) {
    std::memcpy(p.as16PcmBuffer, pcm.data() + at, n * sizeof(INT16));
    UINT8 out[1024];
    p.pu8NextPacket = out;
    SBC_Encoder(&p);
    if (descramble) {
      A2D_SbcChkFrInit(out);
      A2D_SbcDescramble(out, p.u16PacketLength);
    }
    frames.emplace_back(out, out + p.u16PacketLength);
  }
  return frames;
}

inline std::vector<UINT8> Join(const std::vector<std::vector<UINT8>>& frames) {
  std::vector<UINT8> all;
  for (const auto& f : frames) all.insert(all.end(), f.begin(), f.end());
  return all;
}

// Our decoder over a byte vector. The callbacks carry no context, so one decoder at a time.
class OurDecoder {
 public:
  explicit OurDecoder(std::vector<UINT8> input) : input_(std::move(input)) {
    current_ = this;
    params_.AssignOutputBuffer = [](INT16**, UINT32 size) -> BOOLEAN {
      current_->asked_bytes_ = size;
      return current_->refuse_ ? FALSE : TRUE;
    };
    params_.FillInput = [](UINT8* dest, UINT32 max) -> UINT32 { return current_->Give(dest, max); };
    params_.DeliverPcm = [](INT16* pcm, UINT32 n) {
      current_->pcm_.insert(current_->pcm_.end(), pcm, pcm + n);
      ++current_->deliveries_;
    };
    params_.s32WorkMem = work_;
    params_.s32StateMem = state_;
  }
  ~OurDecoder() { current_ = nullptr; }

  int Init() { return SBC_Decoder_Init(&params_); }
  int Decode() { return SBC_Decoder(&params_); }
  // Decodes until the input is used up and nothing more comes out; the returns other than 1.
  std::vector<int> DecodeAll() {
    std::vector<int> errors;
    for (int idle = 0; idle < 3;) {
      const size_t before = pcm_.size();
      const size_t fed = fed_;
      const int r = Decode();
      if (r != SBC_DEC_OK) errors.push_back(r);
      idle = (pcm_.size() == before && fed_ == fed && r == SBC_DEC_OK) ? idle + 1 : 0;
    }
    return errors;
  }

  // Bytes handed per input call (0: as many as asked).
  void set_chunk(size_t n) { chunk_ = n; }
  void set_refuse(bool r) { refuse_ = r; }
  void Append(const std::vector<UINT8>& more) { input_.insert(input_.end(), more.begin(), more.end()); }

  SBC_DEC_PARAMS& params() { return params_; }
  const std::vector<INT16>& pcm() const { return pcm_; }
  int deliveries() const { return deliveries_; }
  size_t fed() const { return fed_; }
  UINT32 asked_bytes() const { return asked_bytes_; }

 private:
  UINT32 Give(UINT8* dest, UINT32 max) {
    size_t n = std::min<size_t>(max, input_.size() - fed_);
    if (chunk_) n = std::min(n, chunk_);
    if (n != 0) std::memcpy(dest, input_.data() + fed_, n);
    fed_ += n;
    return static_cast<UINT32>(n);
  }

  static inline OurDecoder* current_ = nullptr;
  std::vector<UINT8> input_;
  size_t fed_ = 0;
  size_t chunk_ = 0;
  bool refuse_ = false;
  std::vector<INT16> pcm_;
  int deliveries_ = 0;
  UINT32 asked_bytes_ = 0;
  SBC_DEC_PARAMS params_{};
  alignas(8) INT32 work_[SBC_DEC_WORK_MEM_BYTES / 4] = {};
  alignas(8) INT32 state_[SBC_DEC_STATE_MEM_BYTES / 4] = {};
};

}  // namespace sbc_test
