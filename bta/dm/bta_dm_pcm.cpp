// The PCM down-sampler. The filtered path keeps 96 bytes of history so that every frame is
// filtered with 12 frames on either side, even across blocks: each frame is handled 48 bytes'
// worth of frames after it arrives.
#include "bta/dm/bta_dm_pcm.h"

#include <cstring>
#include <vector>

namespace {

constexpr INT32 kDstRate = 8000;
constexpr UINT32 kHistHalf = 96;               // bytes of the previous block kept, and of the new head
constexpr UINT32 kReach = 48;                  // bytes of 12 frames of the widest format
constexpr int kTaps = 12;                      // frames on either side of the centre
constexpr INT32 kDivisor = 30000;
constexpr INT32 kMax = 32767;
constexpr INT32 kMin = -32768;

// A sample value at a frame, by format: the filtered and the picked variant.
typedef INT32 (*tSAMPLE)(const UINT8* p);

INT32 s16(const UINT8* p) { return static_cast<INT16>(p[0] | (p[1] << 8)); }
INT32 mono16(const UINT8* p) { return s16(p); }
INT32 stereo16_filtered(const UINT8* p) { return (s16(p) + s16(p + 2)) >> 1; }
INT32 stereo16_picked(const UINT8* p) { return (s16(p) >> 1) + (s16(p + 2) >> 1); }
INT32 mono8(const UINT8* p) { return (p[0] - 128) * 256; }
INT32 stereo8(const UINT8* p) { return ((p[0] - 128) + (p[1] - 128)) * 128; }

struct tFORMAT {
  tSAMPLE filtered;
  tSAMPLE picked;
  UINT32 frame_bytes;
};
const tFORMAT kMono16 = {mono16, mono16, 2};
const tFORMAT kStereo16 = {stereo16_filtered, stereo16_picked, 4};
const tFORMAT kMono8 = {mono8, mono8, 1};
const tFORMAT kStereo8 = {stereo8, stereo8, 2};

struct tPCM_STATE {
  INT32 accum;
  UINT32 src_rate;
  const tFORMAT* p_fmt;
  bool filtered;
  UINT8 history[2 * kHistHalf];
  UINT8 held[kHistHalf];  // a short block waiting for the next one
  UINT32 held_len;
};
tPCM_STATE pcm = {0, 8000, &kMono16, false, {}, {}, 0};

INT32 clamp(INT32 v) { return v > kMax ? kMax : (v < kMin ? kMin : v); }

// x[k] for k in -12..12 around the frame at p: x[0] the centre, pair(k) = x[-k] + x[+k].
struct tWINDOW {
  INT32 x[2 * kTaps + 1];
  INT32 c() const { return x[kTaps]; }
  INT32 pair(int k) const { return x[kTaps - k] + x[kTaps + k]; }
};

INT32 filter(UINT32 rate, const tWINDOW& w) {
  switch (rate) {
    case 44100: {
      const INT32 g1 = 1587 * w.c() + 1522 * w.pair(1) + 1337 * w.pair(2) + 1058 * w.pair(3);
      const INT32 g2 = 725 * w.pair(4) + 384 * w.pair(5) + 79 * w.pair(6);
      const INT32 g3 = 156 * w.pair(7) + 298 * w.pair(8) + 345 * w.pair(9);
      const INT32 g4 = 306 * w.pair(10) + 207 * w.pair(11) + 78 * w.pair(12);
      return clamp(g1 / kDivisor + g2 / kDivisor - g3 / kDivisor - g4 / kDivisor);
    }
    case 22050: {
      const INT32 g1 = 127 * w.pair(7) + 350 * w.pair(8) + 265 * w.pair(9) + 6 * w.pair(10);
      const INT32 g2 = 2993 * w.c() + 2568 * w.pair(1) + 1509 * w.pair(2) + 331 * w.pair(3);
      const INT32 g3 = 454 * w.pair(4) + 620 * w.pair(5) + 305 * w.pair(6);
      const INT32 g4 = 201 * w.pair(11);
      return clamp(g1 / kDivisor + g2 / kDivisor - g3 / kDivisor - g4 / kDivisor);
    }
    default: {  // 11025
      const INT32 g = 6349 * w.c() + 2874 * w.pair(1) - 1148 * w.pair(2) - 287 * w.pair(3) + 675 * w.pair(4) -
                      258 * w.pair(5) - 206 * w.pair(6) + 266 * w.pair(7);
      return clamp(g / kDivisor);
    }
  }
}

void put16(UINT8*& p_out, INT32 v) {
  *p_out++ = static_cast<UINT8>(v & 0xFF);
  *p_out++ = static_cast<UINT8>((v >> 8) & 0xFF);
}

// Walks the frames of buf at byte positions [from, to); each needs kReach bytes on either side.
void walk_filtered(const UINT8* p_buf, UINT32 from, UINT32 to, UINT8*& p_out) {
  const UINT32 fb = pcm.p_fmt->frame_bytes;
  for (UINT32 pos = from; pos < to; pos += fb) {
    pcm.accum -= kDstRate;
    if (pcm.accum >= 0) continue;
    tWINDOW w;
    for (int k = -kTaps; k <= kTaps; ++k) {
      w.x[kTaps + k] = pcm.p_fmt->filtered(p_buf + static_cast<INT32>(pos) + k * static_cast<INT32>(fb));
    }
    put16(p_out, filter(pcm.src_rate, w));
    pcm.accum += static_cast<INT32>(pcm.src_rate);
  }
}

UINT32 resample_filtered(const UINT8* p_src, UINT32 len, UINT8* p_dst) {
  UINT8* p_out = p_dst;
  std::memcpy(pcm.history + kHistHalf, p_src, kHistHalf);
  walk_filtered(pcm.history, kReach, kHistHalf + kReach, p_out);
  walk_filtered(p_src, kReach, len - kReach, p_out);
  std::memcpy(pcm.history, p_src + len - kHistHalf, kHistHalf);
  return static_cast<UINT32>(p_out - p_dst);
}

UINT32 resample_picked(const UINT8* p_src, UINT32 len, UINT8* p_dst) {
  UINT8* p_out = p_dst;
  const UINT32 fb = pcm.p_fmt->frame_bytes;
  INT32 accum = static_cast<INT32>(pcm.src_rate / 2);
  for (UINT32 pos = 0; pos + fb <= len; pos += fb) {
    accum -= kDstRate;
    if (accum >= 0) continue;
    put16(p_out, pcm.p_fmt->picked(p_src + pos));
    accum += static_cast<INT32>(pcm.src_rate);
  }
  return static_cast<UINT32>(p_out - p_dst);
}

}  // namespace

INT32 BTA_DmPcmInitSamples(UINT32 src_rate, UINT32 bits, UINT32 channels) {
  pcm.src_rate = src_rate;
  pcm.accum = static_cast<INT32>(src_rate / 2);
  std::memset(pcm.history, 0, sizeof(pcm.history));
  pcm.held_len = 0;
  pcm.filtered = src_rate == 11025 || src_rate == 22050 || src_rate == 44100;
  const bool eight = bits == 8;
  const bool mono = channels == 1;
  pcm.p_fmt = eight ? (mono ? &kMono8 : &kStereo8) : (mono ? &kMono16 : &kStereo16);
  return 1;
}

INT32 BTA_DmPcmResample(const void* p_src, UINT32 in_bytes, void* p_dst) {
  const auto* p_in = static_cast<const UINT8*>(p_src);
  auto* p_out = static_cast<UINT8*>(p_dst);
  if (!pcm.filtered) return static_cast<INT32>(resample_picked(p_in, in_bytes, p_out));
  // A short block waits for the next; a held one is joined with it, as one block would be.
  std::vector<UINT8> joined;
  if (pcm.held_len > 0) {
    joined.assign(pcm.held, pcm.held + pcm.held_len);
    joined.insert(joined.end(), p_in, p_in + in_bytes);
    p_in = joined.data();
    in_bytes = static_cast<UINT32>(joined.size());
  }
  if (in_bytes < kHistHalf) {
    std::memmove(pcm.held, p_in, in_bytes);
    pcm.held_len = in_bytes;
    return 0;
  }
  pcm.held_len = 0;
  const UINT32 whole = in_bytes - in_bytes % pcm.p_fmt->frame_bytes;  // a trailing partial frame is ignored
  return static_cast<INT32>(resample_filtered(p_in, whole, p_out));
}
