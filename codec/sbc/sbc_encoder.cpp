#include "codec/sbc/sbc_encoder.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__) && !defined(CORVANE_SBC_SCALAR)
#include <emmintrin.h>
#define SBC_ENC_SSE2 1
#endif

#include "stack/a2dp/a2d_api.h"

namespace {

// Window slack of each channel's PCM history, by subbands and channel count: the history is
// copied back once per slack, not shifted every block.
constexpr INT16 kSlack4Mono = 184;
constexpr INT16 kSlack4Two = 72;
constexpr INT16 kSlack8Mono = 144;
constexpr INT16 kSlack8Two = 32;
constexpr int kHistoryBlocks = 10;

constexpr int kMaxBitpool8 = 255;  // one byte
constexpr int kMaxBitpool4Stereo = 128;

// Full scale of scale factor 0.
constexpr int kFullScaleSf0Bits = 15;
constexpr UINT32 kFullScaleSf0 = UINT32{1} << kFullScaleSf0Bits;

// The analysis matrix cos((k + 1/2)(i - M/2) pi / M), scaled by 2^30, taken apart once: column
// i and M - i are equal, column i and 3M - i opposite and column 3M/2 zero, which leaves
// S[k] = sum over n < M of G[n] cos(pi n (k + 1/2) / M), and row M - 1 - k is row k with the odd
// n negated. So the even and the odd half are each summed once for two rows.
constexpr INT32 kAnalysisEven4[2][2] = {
    {1073741824, 759250125},
    {1073741824, -759250125},
};
constexpr INT32 kAnalysisOdd4[2][2] = {
    {992008094, 410903207},
    {410903207, -992008094},
};
constexpr INT32 kAnalysisEven8[4][4] = {
    {1073741824, 992008094, 759250125, 410903207},
    {1073741824, 410903207, -759250125, -992008094},
    {1073741824, -410903207, -759250125, 992008094},
    {1073741824, -992008094, 759250125, -410903207},
};
constexpr INT32 kAnalysisOdd8[4][4] = {
    {1053110176, 892783698, 596538995, 209476638},
    {892783698, -209476638, -1053110176, -596538995},
    {596538995, -1053110176, 209476638, 892783698},
    {209476638, -596538995, 892783698, -1053110176},
};
// Both the filter and the matrix are kept at 2^30: a full-scale tone in one subband leaks the
// rounding of every tap into the others, and at 2^15 that leak alone lifts the scale factors of
// the quiet subbands beside it (and with them the joint-stereo choice) above what the signal
// holds. The windowed sums are kept at 2^16 and fit 32 bits for any input (at most 11592 x 2^16);
// the matrix products carry 2^46, of which subband samples keep 2^14: full scale of scale factor
// sf is 2^(15 + sf).
constexpr int kMatrixShift = 32;
// Each tap is split into its value at 2^15 and the rest at 2^29, both 16 bits wide, so that the
// windowed sums are two sums of 16-bit products in 32 bits (at most 11592 x 2^15 and
// 5 x 2^13 x 2^15), which the compiler can run side by side, rather than 64-bit products.
constexpr int kTapHighShift = 15;
constexpr int kTapLowShift = 1;                       // 2^30 to 2^29
constexpr int kSumHighUp = 1;                         // 2^15 to 2^16
constexpr int kSumLowShift = 30 - kTapLowShift - 16;  // 2^29 to 2^16

INT32 RoundShift(int64_t v, int shift) {
  return static_cast<INT32>((v + (int64_t{1} << (shift - 1))) >> shift);
}

bool ValidConfig(const SBC_ENC_PARAMS* p) {
  return p->s16SamplingFreq >= SBC_sf16000 && p->s16SamplingFreq <= SBC_sf48000 &&
         p->s16ChannelMode >= SBC_MONO && p->s16ChannelMode <= SBC_JOINT_STEREO &&
         (p->s16NumOfSubBands == 4 || p->s16NumOfSubBands == 8) &&
         (p->s16NumOfBlocks == 4 || p->s16NumOfBlocks == 8 || p->s16NumOfBlocks == 12 ||
          p->s16NumOfBlocks == 16) &&
         (p->s16AllocationMethod == SBC_LOUDNESS || p->s16AllocationMethod == SBC_SNR);
}

tSBC_FRAME_CFG FrameConfig(const SBC_ENC_PARAMS* p) {
  return {p->s16SamplingFreq, p->s16NumOfBlocks, p->s16ChannelMode, p->s16AllocationMethod,
          p->s16NumOfSubBands, p->s16NumOfChannels, p->s16BitPool};
}

// The smallest scale factor sf whose full scale 2^(15 + sf) holds LARGEST, at most the largest
// scale factor: from the bit length of largest - 1.
INT16 ScaleFactor(UINT32 largest) {
  if (largest <= kFullScaleSf0) return 0;
  const int sf = std::bit_width(largest - 1) - kFullScaleSf0Bits;
  return static_cast<INT16>(std::min(sf, SBC_MAX_SCALE_FACTOR));
}

UINT32 Magnitude(INT32 v) { return v < 0 ? UINT32{0} - static_cast<UINT32>(v) : static_cast<UINT32>(v); }

template <int N>
struct SplitTaps {
  INT16 high[N];
  INT16 low[N];
  explicit SplitTaps(const INT32 (&taps)[N]) : high(), low() {
    for (int i = 0; i < N; ++i) {
      const INT32 h = RoundShift(taps[i], kTapHighShift);
      high[i] = static_cast<INT16>(h);
      low[i] = static_cast<INT16>(RoundShift(taps[i] - (h << kTapHighShift), kTapLowShift));
    }
  }
};
const SplitTaps<40> kTaps4(kSbcProto4);
const SplitTaps<80> kTaps8(kSbcProto8);

#if SBC_ENC_SSE2
// The taps of each output i in pairs (n, n + 2M) side by side, n = i + 4Mt, the fifth tap paired
// with 0: the order in which the window below multiplies and adds two products at once.
template <int N>
struct PairedTaps {
  static constexpr int kM = N / 10;
  alignas(16) INT16 high[3][2 * kM][2];
  alignas(16) INT16 low[3][2 * kM][2];
  explicit PairedTaps(const SplitTaps<N>& t) : high(), low() {
    for (int pair = 0; pair < 3; ++pair) {
      for (int i = 0; i < 2 * kM; ++i) {
        for (int k = 0; k < 2; ++k) {
          const int n = i + (2 * pair + k) * 2 * kM;
          high[pair][i][k] = n < N ? t.high[n] : INT16{0};
          low[pair][i][k] = n < N ? t.low[n] : INT16{0};
        }
      }
    }
  }
};
const PairedTaps<40> kPaired4(kTaps4);
const PairedTaps<80> kPaired8(kTaps8);

template <int M>
const PairedTaps<10 * M>& Paired() {
  if constexpr (M == 4) return kPaired4;
  else return kPaired8;
}

// The windowed sums y[i] = sum over t < 5 of tap[i + 2Mt] x[i + 2Mt], four outputs per step.
// Integer sums, so the order of the additions does not change them; a pair of products never
// overflows the multiply-add (the high taps stay below 2^15 in size, the low ones below 2^13).
template <int M>
void Window(const INT16* x, INT32* y) {
  const PairedTaps<10 * M>& taps = Paired<M>();
  const __m128i zero = _mm_setzero_si128();
  const __m128i round = _mm_set1_epi32(1 << (kSumLowShift - 1));
  for (int i = 0; i < 2 * M; i += 8) {
    __m128i high[2] = {zero, zero};
    __m128i low[2] = {zero, zero};
    for (int pair = 0; pair < 3; ++pair) {
      const INT16* at = x + i + 4 * M * pair;
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
      const __m128i b = pair < 2 ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 2 * M)) : zero;
      const __m128i ab[2] = {_mm_unpacklo_epi16(a, b), _mm_unpackhi_epi16(a, b)};
      for (int h = 0; h < 2; ++h) {
        const auto* th = reinterpret_cast<const __m128i*>(&taps.high[pair][i + 4 * h][0]);
        const auto* tl = reinterpret_cast<const __m128i*>(&taps.low[pair][i + 4 * h][0]);
        high[h] = _mm_add_epi32(high[h], _mm_madd_epi16(ab[h], _mm_load_si128(th)));
        low[h] = _mm_add_epi32(low[h], _mm_madd_epi16(ab[h], _mm_load_si128(tl)));
      }
    }
    for (int h = 0; h < 2; ++h) {
      const __m128i up = _mm_slli_epi32(high[h], kSumHighUp);
      const __m128i rest = _mm_srai_epi32(_mm_add_epi32(low[h], round), kSumLowShift);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(y + i + 4 * h), _mm_add_epi32(up, rest));
    }
  }
}
#else
template <int M>
void Window(const INT16* x, INT32* y) {
  const SplitTaps<10 * M>* taps = nullptr;
  if constexpr (M == 4) taps = &kTaps4;
  else taps = &kTaps8;
  const SplitTaps<10 * M>& proto = *taps;
  INT32 high[2 * M] = {};
  INT32 low[2 * M] = {};
  for (int j = 0; j < 10 * M; j += 2 * M) {
    for (int i = 0; i < 2 * M; ++i) {
      high[i] += INT32{proto.high[i + j]} * x[i + j];
      low[i] += INT32{proto.low[i + j]} * x[i + j];
    }
  }
  for (int i = 0; i < 2 * M; ++i) y[i] = (high[i] << kSumHighUp) + RoundShift(low[i], kSumLowShift);
}
#endif

// Analysis of one block of one channel: X is the channel's history, newest sample first.
template <int M>
void Analyse(const INT16* x, INT32* y, INT32* out) {
  Window<M>(x, y);
  int64_t g[M];
  g[M / 2] = int64_t{y[0]} + y[M];
  for (int i = 1; i < M / 2; ++i) g[M / 2 - i] = int64_t{y[i]} + y[M - i];
  g[0] = y[M / 2];
  for (int i = M + 1; i < 3 * M / 2; ++i) g[i - M / 2] = int64_t{y[i]} - y[3 * M - i];
  const INT32(*even)[M / 2] = nullptr;
  const INT32(*odd)[M / 2] = nullptr;
  if constexpr (M == 4) {
    even = kAnalysisEven4;
    odd = kAnalysisOdd4;
  } else {
    even = kAnalysisEven8;
    odd = kAnalysisOdd8;
  }
  for (int k = 0; k < M / 2; ++k) {
    int64_t e = 0;
    int64_t o = 0;
    for (int m = 0; m < M / 2; ++m) {
      e += even[k][m] * g[2 * m];
      o += odd[k][m] * g[2 * m + 1];
    }
    out[k] = RoundShift(e + o, kMatrixShift);
    out[M - 1 - k] = RoundShift(e - o, kMatrixShift);
  }
}

template <int M, int C>
void AnalyseFrame(SBC_ENC_PARAMS* p, const INT16* pcm) {
  const int slack = p->s16WindowSlack;
  const int part = slack + kHistoryBlocks * M;
  const int blocks = p->s16NumOfBlocks;
  int pos = p->s16WindowPos;
  INT16* window = p->s16Window;
  for (int blk = 0; blk < blocks; ++blk) {
    if (pos + M > slack) {
      for (int ch = 0; ch < C; ++ch) {
        INT16* w = window + ch * part;
        std::memmove(w + slack, w + slack - pos, sizeof(INT16) * (kHistoryBlocks - 1) * M);
      }
      pos = 0;
    }
    pos += M;
    const INT16* in = pcm + blk * M * C;
    for (int ch = 0; ch < C; ++ch) {
      INT16* x = window + ch * part + slack - pos;
      INT16 block[M];
      for (int i = 0; i < M; ++i) block[M - 1 - i] = in[i * C + ch];
      std::memcpy(x, block, sizeof block);
      INT32 y[2 * M];
      Analyse<M>(x, y, p->s32SbBuffer[blk][ch]);
    }
  }
  p->s16WindowPos = static_cast<INT16>(pos);
}

void AnalyseFrame(SBC_ENC_PARAMS* p, const INT16* pcm) {
  const bool two = p->s16NumOfChannels == 2;
  if (p->s16NumOfSubBands == 4) two ? AnalyseFrame<4, 2>(p, pcm) : AnalyseFrame<4, 1>(p, pcm);
  else two ? AnalyseFrame<8, 2>(p, pcm) : AnalyseFrame<8, 1>(p, pcm);
}

void ScaleFactors(SBC_ENC_PARAMS* p) {
  // Block by block over all subbands of both channels at once: the buffer's own order.
  UINT32 largest[2 * SBC_MAX_SUBBANDS] = {};
  for (int blk = 0; blk < p->s16NumOfBlocks; ++blk) {
    const INT32* s = &p->s32SbBuffer[blk][0][0];
    for (int i = 0; i < 2 * SBC_MAX_SUBBANDS; ++i) largest[i] = std::max(largest[i], Magnitude(s[i]));
  }
  p->s16MaxScaleFactor = 0;
  for (int ch = 0; ch < p->s16NumOfChannels; ++ch) {
    for (int sb = 0; sb < p->s16NumOfSubBands; ++sb) {
      p->as16ScaleFactor[ch][sb] = ScaleFactor(largest[ch * SBC_MAX_SUBBANDS + sb]);
      p->s16MaxScaleFactor = std::max(p->s16MaxScaleFactor, p->as16ScaleFactor[ch][sb]);
    }
  }
}

// Codes a subband as mid and side when that needs smaller scale factors than left and right.
// The last subband is never joined.
void JointStereo(SBC_ENC_PARAMS* p) {
  const int blocks = p->s16NumOfBlocks;
  const int subbands = p->s16NumOfSubBands;
  for (int sb = 0; sb < subbands; ++sb) p->as16Join[sb] = 0;
  // Mid (l + r) / 2 and side (l - r) / 2 of every block and subband, rounded down, in 32 bits: the
  // halves of l and r and the carry of their low bits, kept modulo 2^32 as the stored value is.
  INT32 mid[SBC_MAX_BLOCKS][SBC_MAX_SUBBANDS];
  INT32 side[SBC_MAX_BLOCKS][SBC_MAX_SUBBANDS];
  UINT32 largest_mid[SBC_MAX_SUBBANDS] = {};
  UINT32 largest_side[SBC_MAX_SUBBANDS] = {};
  for (int blk = 0; blk < blocks; ++blk) {
    const INT32* left = p->s32SbBuffer[blk][0];
    const INT32* right = p->s32SbBuffer[blk][1];
    for (int sb = 0; sb < SBC_MAX_SUBBANDS; ++sb) {
      const UINT32 l = static_cast<UINT32>(left[sb] >> 1);
      const UINT32 r = static_cast<UINT32>(right[sb] >> 1);
      const UINT32 l_odd = static_cast<UINT32>(left[sb]) & 1;
      const UINT32 r_odd = static_cast<UINT32>(right[sb]) & 1;
      mid[blk][sb] = static_cast<INT32>(l + r + (l_odd & r_odd));
      side[blk][sb] = static_cast<INT32>(l - r - (~l_odd & r_odd));
    }
  }
  for (int blk = 0; blk < blocks; ++blk) {
    for (int sb = 0; sb < SBC_MAX_SUBBANDS; ++sb) {
      largest_mid[sb] = std::max(largest_mid[sb], Magnitude(mid[blk][sb]));
      largest_side[sb] = std::max(largest_side[sb], Magnitude(side[blk][sb]));
    }
  }
  for (int sb = 0; sb < subbands - 1; ++sb) {
    const INT16 sf_mid = ScaleFactor(largest_mid[sb]);
    const INT16 sf_side = ScaleFactor(largest_side[sb]);
    if (sf_mid + sf_side < p->as16ScaleFactor[0][sb] + p->as16ScaleFactor[1][sb]) {
      p->as16Join[sb] = 1;
      p->as16ScaleFactor[0][sb] = sf_mid;
      p->as16ScaleFactor[1][sb] = sf_side;
      for (int blk = 0; blk < blocks; ++blk) {
        p->s32SbBuffer[blk][0][sb] = mid[blk][sb];
        p->s32SbBuffer[blk][1][sb] = side[blk][sb];
      }
    }
  }
}

// Most significant bit first; whole 32-bit words go out at once.
class BitWriter {
 public:
  explicit BitWriter(UINT8* out) : out_(out) {}
  // VALUE holds no bits above its BITS (at most 32).
  void Put(UINT32 value, int bits) {
    acc_ = (acc_ << bits) | value;
    pending_ += bits;
    if (pending_ >= 32) {
      pending_ -= 32;
      const UINT32 word = static_cast<UINT32>(acc_ >> pending_);
      out_[pos_] = static_cast<UINT8>(word >> 24);
      out_[pos_ + 1] = static_cast<UINT8>(word >> 16);
      out_[pos_ + 2] = static_cast<UINT8>(word >> 8);
      out_[pos_ + 3] = static_cast<UINT8>(word);
      pos_ += 4;
    }
  }
  // Pads the last byte with zero bits; returns the bytes written.
  size_t Finish() {
    if (pending_ % 8 != 0) Put(0, 8 - pending_ % 8);
    while (pending_ > 0) {
      pending_ -= 8;
      out_[pos_++] = static_cast<UINT8>(acc_ >> pending_);
    }
    return pos_;
  }

 private:
  UINT8* out_;
  size_t pos_ = 0;
  uint64_t acc_ = 0;  // never more than 31 + 32 bits pending
  int pending_ = 0;
};

// A sample's level in a subband of BITS bits under scale factor SF: (sample + 2^(15 + sf)) times
// 2^bits - 1, over 2^(16 + sf), within 0 .. 2^bits - 1.
struct Quantiser {
  int64_t levels;
  int64_t offset;
  int shift;
  int bits;
  int index;  // of the subband in a block's samples: channel * SBC_MAX_SUBBANDS + subband
};

UINT32 Level(const INT32* samples, const Quantiser& c) {
  const int64_t level = ((samples[c.index] + c.offset) * c.levels) >> c.shift;
  return static_cast<UINT32>(std::clamp<int64_t>(level, 0, c.levels));
}

void Pack(SBC_ENC_PARAMS* p, UINT8* out) {
  const tSBC_FRAME_CFG cfg = FrameConfig(p);
  const int channels = p->s16NumOfChannels;
  const int subbands = p->s16NumOfSubBands;
  const int blocks = p->s16NumOfBlocks;
  BitWriter w(out);
  w.Put(SBC_SYNC_WORD, 8);
  w.Put(p->u16SbcHeader & 0xFF, 8);
  w.Put(static_cast<UINT8>(p->s16BitPool), 8);
  w.Put(0, 8);  // the CRC, once the bits it covers are written
  if (p->s16ChannelMode == SBC_JOINT_STEREO)
    for (int sb = 0; sb < subbands; ++sb) w.Put(p->as16Join[sb] & 1, 1);
  // The subbands given bits, in the order they are written, worked out once for all blocks.
  Quantiser q[2 * SBC_MAX_SUBBANDS];
  int count = 0;
  for (int ch = 0; ch < channels; ++ch) {
    for (int sb = 0; sb < subbands; ++sb) {
      const int sf = p->as16ScaleFactor[ch][sb];
      w.Put(static_cast<UINT32>(sf) & 0xF, 4);
      const int bits = p->as16Bits[ch][sb];
      if (bits > 0) {
        q[count++] = {(int64_t{1} << bits) - 1, int64_t{1} << (15 + sf), 16 + sf, bits,
                      ch * SBC_MAX_SUBBANDS + sb};
      }
    }
  }
  for (int blk = 0; blk < blocks; ++blk) {
    const INT32* samples = &p->s32SbBuffer[blk][0][0];
    // Two subbands (at most 32 bits) per write.
    int i = 0;
    for (; i + 1 < count; i += 2) {
      const UINT32 first = Level(samples, q[i]);
      const UINT32 second = Level(samples, q[i + 1]);
      w.Put(first << q[i + 1].bits | second, q[i].bits + q[i + 1].bits);
    }
    if (i < count) w.Put(Level(samples, q[i]), q[i].bits);
  }
  p->u16PacketLength = static_cast<UINT16>(w.Finish());
  out[3] = sbc_frame_crc(out, cfg);
}

}  // namespace

INT16 sbc_enc_bitpool(INT16 freq, INT16 mode, INT16 subbands, INT16 blocks, INT16 rate_kbps) {
  const int32_t fs = static_cast<int32_t>(kSbcSamplingFreqHz[freq & 3]);
  const int32_t sb = subbands;
  const int32_t rate = rate_kbps;
  INT16 bitpool;
  if (mode == SBC_MONO || mode == SBC_DUAL) {
    const int32_t channels = mode == SBC_MONO ? 1 : 2;
    bitpool = static_cast<INT16>(sb * rate * 1000 / (fs * channels) - (32 / channels + 4 * sb) / blocks);
    bitpool = static_cast<INT16>(std::min<int32_t>(bitpool, 16 * sb));
  } else {
    const int32_t channels = 2;
    bitpool = static_cast<INT16>(sb * rate * 1000 / fs - ((4 * channels - 2 + mode) * sb + 32) / blocks);
    const int32_t length = 4 + (4 * channels * sb) / 8 + (bitpool * blocks + (mode - 2) * sb) / 8;
    const int32_t frame_rate = fs * 8 * length / (blocks * sb * 1000);
    if (frame_rate > rate) --bitpool;
    bitpool = static_cast<INT16>(std::min<int32_t>(bitpool, sb == 8 ? kMaxBitpool8 : kMaxBitpool4Stereo));
  }
  return bitpool < 0 ? INT16{0} : bitpool;
}

UINT8 SBC_Encoder_Init(SBC_ENC_PARAMS* p) {
  if (p == nullptr) return 0;
  if (!ValidConfig(p)) {
    // Nothing is encoded until a valid configuration comes.
    p->s16NumOfChannels = 0;
    p->u16PacketLength = 0;
    return 0;
  }
  p->s16NumOfChannels = p->s16ChannelMode == SBC_MONO ? 1 : 2;
  p->s16BitPool = sbc_enc_bitpool(p->s16SamplingFreq, p->s16ChannelMode, p->s16NumOfSubBands,
                                  p->s16NumOfBlocks, p->u16BitRate);
  const tSBC_FRAME_CFG cfg = FrameConfig(p);
  p->u16SbcHeader = sbc_header_byte(cfg);
  const bool mono = p->s16NumOfChannels == 1;
  if (p->s16NumOfSubBands == 4) p->s16WindowSlack = mono ? kSlack4Mono : kSlack4Two;
  else p->s16WindowSlack = mono ? kSlack8Mono : kSlack8Two;
  p->s16WindowPos = 0;
  std::memset(p->s16Window, 0, sizeof(p->s16Window));
  std::memset(p->as16Join, 0, sizeof(p->as16Join));
  std::memset(p->s32SbBuffer, 0, sizeof(p->s32SbBuffer));
  p->u8NumPacketToEncode = 1;
  p->u16PacketLength = 0;
  // The scrambling step keeps no state of its own (see a2d_sbc_check.cpp): a new stream starts
  // clean with the history cleared here.
  return static_cast<UINT8>(SBC_FRAME_HEADER_BYTES + p->s16NumOfSubBands * p->s16NumOfChannels / 2);
}

INT16 SBC_Encoder(SBC_ENC_PARAMS* p) {
  if (p == nullptr || p->s16NumOfChannels == 0 || p->pu8NextPacket == nullptr) return 1;
  const int frame_samples = p->s16NumOfBlocks * p->s16NumOfSubBands * p->s16NumOfChannels;
  const int frames = std::min<int>(p->u8NumPacketToEncode, SBC_ENC_PCM_SAMPLES / frame_samples);
  p->ps16NextPcmBuffer = p->as16PcmBuffer;
  const tSBC_FRAME_CFG cfg = FrameConfig(p);
  for (int f = 0; f < frames; ++f) {
    p->pu8Packet = p->pu8NextPacket;
    AnalyseFrame(p, p->ps16NextPcmBuffer);
    p->ps16NextPcmBuffer += frame_samples;
    ScaleFactors(p);
    if (p->s16ChannelMode == SBC_JOINT_STEREO) JointStereo(p);
    sbc_allocate_bits(cfg, p->as16ScaleFactor, p->as16Bits);
    Pack(p, p->pu8Packet);
    a2d_sbc_scramble(p->pu8Packet, p->u16PacketLength);
    p->pu8NextPacket += p->u16PacketLength;
  }
  p->u8NumPacketToEncode = 1;
  return 1;
}
