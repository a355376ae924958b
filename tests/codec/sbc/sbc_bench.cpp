// Ours and libsbc on the same 60 s of 44.1 kHz stereo (a sweep, then noise): encoding at bitpool
// 53, joint stereo, 8 subbands, 16 blocks, and decoding the same frames. Prints nanoseconds per
// frame of each and the speed ratios ours / libsbc (above 1: ours is faster). Each is the best of
// kRuns runs, so that other load on the machine shows less. Not a test.
#include <sbc/sbc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "sbc_test_util.h"

namespace {

using Clock = std::chrono::steady_clock;

// Half of the signal is sweep and half is noise, by integer division, so an even value keeps the
// full length: 60 gives twice 30 s, or twice 1,323,000 samples per channel.
constexpr size_t kSeconds = 60;
constexpr UINT32 kRate = 44100;
constexpr int kRuns = 5;

// The shortest of kRuns runs of `run`.
template <typename Run>
Clock::duration Best(Run run) {
  // Starts at the largest duration so that the first run replaces it.
  Clock::duration best = Clock::duration::max();
  for (int i = 0; i < kRuns; ++i) {
    const Clock::time_point t0 = Clock::now();
    run();
    best = std::min(best, Clock::now() - t0);
  }
  return best;
}

// Goes to floating point before dividing, so fractions of a nanosecond survive.
double NsPerFrame(Clock::duration d, size_t frames) {
  return std::chrono::duration<double, std::nano>(d).count() / static_cast<double>(frames);
}

}  // namespace

int main() {
  using namespace sbc_test;
  A2D_Init();
  const EncConfig cfg = {"joint 8/16 at 328", SBC_sf44100, SBC_JOINT_STEREO, 8, 16, SBC_LOUDNESS, 328};
  std::vector<INT16> pcm = MakeSignal(Signal::kSweep, 2, kSeconds / 2 * kRate, kRate);
  const std::vector<INT16> noise = MakeSignal(Signal::kNoise, 2, kSeconds / 2 * kRate, kRate);
  pcm.insert(pcm.end(), noise.begin(), noise.end());

  SBC_ENC_PARAMS ours = MakeEncoder(cfg);
  const size_t frame_samples = FrameSamples(ours);
  // Rounds down to whole frames: 5,292,000 samples at 256 a frame give 20,671 frames, and the last
  // 224 samples are not encoded.
  const size_t frames = pcm.size() / frame_samples;
  static size_t frames_total;
  frames_total = frames;
  std::vector<UINT8> our_bytes;
  const double our_enc = NsPerFrame(Best([&] {
    SBC_Encoder_Init(&ours);
    // The resize at the end of a run shrinks the vector, so each run restores its full size. A
    // frame takes 119 bytes at bitpool 53, so 120 is enough; a higher bitpool needs more, here and
    // in their_bytes.
    our_bytes.assign(frames * 120, 0);
    UINT8* out = our_bytes.data();
    for (size_t f = 0; f < frames; ++f) {
      std::memcpy(ours.as16PcmBuffer, pcm.data() + f * frame_samples, frame_samples * sizeof(INT16));
      // SBC_Encoder moves pu8NextPacket past the frame it writes, so out keeps the frame's start
      // for the calls that follow.
      ours.pu8NextPacket = out;
      SBC_Encoder(&ours);
      A2D_SbcChkFrInit(out);
      A2D_SbcDescramble(out, ours.u16PacketLength);
      out += ours.u16PacketLength;
    }
    // Both decoders take size() as the end of the input, so the unused tail has to go.
    our_bytes.resize(out - our_bytes.data());
  }), frames);

  std::vector<UINT8> their_bytes(frames * 120);
  const double their_enc = NsPerFrame(Best([&] {
    sbc_t sbc;
    sbc_init(&sbc, 0);
    sbc.frequency = SBC_FREQ_44100;
    sbc.blocks = SBC_BLK_16;
    sbc.subbands = SBC_SB_8;
    sbc.mode = SBC_MODE_JOINT_STEREO;
    sbc.allocation = SBC_AM_LOUDNESS;
    // Reuses the bitpool our encoder derived from 328 kbit/s, so both encoders work at the same
    // setting.
    sbc.bitpool = static_cast<uint8_t>(ours.s16BitPool);
    sbc.endian = SBC_LE;
    size_t at = 0;
    for (size_t f = 0; f < frames; ++f) {
      ssize_t written = 0;
      sbc_encode(&sbc, pcm.data() + f * frame_samples, frame_samples * sizeof(INT16), their_bytes.data() + at,
                 their_bytes.size() - at, &written);
      at += written;
    }
    sbc_finish(&sbc);
  }), frames);

  // Both decoders on our frames, each handing its PCM to a caller that only counts it.
  size_t our_decoded = 0;
  const double our_dec = NsPerFrame(Best([&] {
    // The two callbacks below capture nothing and can reach only static variables. These outlive a
    // run, so each run sets them again, and does so before SBC_Decoder_Init, which already pulls
    // input through FillInput.
    static const std::vector<UINT8>* input;
    static size_t fed;
    static size_t delivered;
    input = &our_bytes;
    fed = 0;
    delivered = 0;
    alignas(8) static INT32 work[SBC_DEC_WORK_MEM_BYTES / 4];
    alignas(8) static INT32 state[SBC_DEC_STATE_MEM_BYTES / 4];
    SBC_DEC_PARAMS dec{};
    dec.s32WorkMem = work;
    dec.s32StateMem = state;
    dec.FillInput = [](UINT8* dest, UINT32 max) -> UINT32 {
      const size_t n = std::min<size_t>(max, input->size() - fed);
      std::memcpy(dest, input->data() + fed, n);
      fed += n;
      return static_cast<UINT32>(n);
    };
    dec.DeliverPcm = [](INT16*, UINT32) { ++delivered; };
    SBC_Decoder_Init(&dec);
    // The count has to end the loop, because SBC_Decoder also returns SBC_DEC_OK without PCM when
    // it lacks a whole frame. Any other result ends the run early.
    while (delivered < frames_total && SBC_Decoder(&dec) == SBC_DEC_OK) {
    }
    our_decoded = delivered;
  }), frames);

  size_t decoded = 0;
  const double their_dec = NsPerFrame(Best([&] {
    sbc_t sbc;
    sbc_init(&sbc, 0);
    sbc.endian = SBC_LE;
    INT16 pcm_out[SBC_MAX_PCM_SAMPLES];
    // Reset in each run, so the number printed is the last run's and not a sum over all five.
    decoded = 0;
    for (size_t pos = 0; pos < our_bytes.size();) {
      size_t written = 0;
      const ssize_t used =
          sbc_decode(&sbc, our_bytes.data() + pos, our_bytes.size() - pos, pcm_out, sizeof(pcm_out), &written);
      // Without progress pos would stay where it is and the loop would not end.
      if (used <= 0) break;
      pos += used;
      ++decoded;
    }
    sbc_finish(&sbc);
  }), frames);

  std::printf("SBC, 60 s of 44.1 kHz stereo, joint stereo 8 subbands 16 blocks, bitpool %d, %zu frames, best of %d\n",
              ours.s16BitPool, frames, kRuns);
  // The ratio is libsbc's time over ours: 2000 ns against 1000 ns prints 0.50. The aims are only
  // printed; the exit code does not depend on them.
  std::printf("encode  ours %8.0f ns/frame   libsbc %8.0f ns/frame   speed ours/libsbc %.2f (aim >= 0.5)\n",
              our_enc, their_enc, their_enc / our_enc);
  std::printf("decode  ours %8.0f ns/frame   libsbc %8.0f ns/frame   speed ours/libsbc %.2f (aim >= 1.0)\n",
              our_dec, their_dec, their_dec / our_dec);
  // The times above are divided by the full frame count, so they are comparable only if both
  // numbers here equal it.
  std::printf("frames decoded: ours %zu, libsbc %zu\n", our_decoded, decoded);
  return 0;
}
