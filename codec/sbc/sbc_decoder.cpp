#include "codec/sbc/sbc_decoder.h"

#include <algorithm>
#include <cstring>

namespace {

// Synthesis history slack per channel: one channel of 4 or 8 subbands, or each of two channels.
// With the 20 x subbands values of the window each fits the 1920-byte history.
constexpr int kSlackMono4 = 400;
constexpr int kSlackMono8 = 320;
constexpr int kSlackTwo = 80;
constexpr int kHistoryBlocks = 10;  // of 2 x subbands values

// Work memory layout, in 32-bit words.
constexpr int kScratchWords = 2 * SBC_MAX_SUBBANDS;
constexpr int kSbSampleWords = SBC_MAX_BLOCKS * SBC_MAX_CHANNELS * SBC_MAX_SUBBANDS;
constexpr int kScaleFactorWords = SBC_MAX_CHANNELS * SBC_MAX_SUBBANDS / 2;  // s16 pairs
constexpr int kBitsWords = SBC_MAX_CHANNELS * SBC_MAX_SUBBANDS / 2;
constexpr int kPcmWords = SBC_MAX_PCM_SAMPLES / 2;
static_assert((kScratchWords + kSbSampleWords + kScaleFactorWords + kBitsWords + kPcmWords) * 4 <=
              SBC_DEC_WORK_MEM_BYTES);

// floor(2^30 / (2^b - 1)) for b bits: one multiplication instead of a division per sample.
constexpr INT32 kReciprocal[17] = {
    0,         0x40000000, 0x15555555, 0x09249249, 0x04444444, 0x02108421, 0x01041041,
    0x00810204, 0x00404040, 0x00201008, 0x00100401, 0x00080100, 0x00040040, 0x00020010,
    0x00010004, 0x00008001, 0x00004000,
};
// Subband samples are kept one bit below the encoder's scale (full scale of scale factor sf is
// 2^(14 + sf) here): a joint-stereo sum of two scale-factor-15 samples then still fits 32 bits.
constexpr int kReciprocalShift = 16;

// The synthesis matrix cos((i + M/2)(k + 1/2) pi / M) scaled by 2^28, the rows i kept on its
// symmetries: row M - i is the negative of row i (row M/2 zero), row 3M - i equals row i. Rows
// kept: i = 0 .. M/2 - 1 and M .. 3M/2. At 2^15 their rounding alone moves near-full-scale output
// by 2.
constexpr INT32 kSynthesis4[5][4] = {
    {189812531, -189812531, -189812531, 189812531},
    {102725802, -248002024, 248002024, -102725802},
    {-189812531, 189812531, 189812531, -189812531},
    {-248002024, -102725802, 102725802, 248002024},
    {-268435456, -268435456, -268435456, -268435456},
};
constexpr INT32 kSynthesis8[9][8] = {
    {189812531, -189812531, -189812531, 189812531, 189812531, -189812531, -189812531, 189812531},
    {149134749, -263277544, 52369160, 223195925, -223195925, -52369160, 263277544, -149134749},
    {102725802, -248002024, 248002024, -102725802, -102725802, 248002024, -248002024, 102725802},
    {52369160, -149134749, 223195925, -263277544, 263277544, -223195925, 149134749, -52369160},
    {-189812531, 189812531, 189812531, -189812531, -189812531, 189812531, 189812531, -189812531},
    {-223195925, 52369160, 263277544, 149134749, -149134749, -263277544, -52369160, 223195925},
    {-248002024, -102725802, 102725802, 248002024, 248002024, 102725802, -102725802, -248002024},
    {-263277544, -223195925, -149134749, -52369160, 52369160, 149134749, 223195925, 263277544},
    {-268435456, -268435456, -268435456, -268435456, -268435456, -268435456, -268435456, -268435456},
};
// History values keep 2^14 of the matrix's 2^28 x 2^13.
constexpr int kMatrixShift = 27;

// The prototype filter again, scaled by 2^20: at the encoder's 2^15 the rounding of the small
// taps of the 8-subband filter alone moves output samples by up to 6.
// clang-format off
constexpr INT32 kWindow4[40] = {
    0, 563, 1564, 2867, 4024, 4081, 1956, -3209,
    11444, 21431, 30278, 33758, 27134, 6430, -30222, -81418,
    142180, 204460, 258617, 295518, 308612, 295518, 258617, 204460,
    -142180, -81418, -30222, 6430, 27134, 33758, 30278, 21431,
    -11444, -3209, 1956, 4081, 4024, 2867, 1564, 563,
};
constexpr INT32 kWindow8[80] = {
    0, 164, 360, 582, 864, 1195, 1548, 1870,
    2110, 2206, 2091, 1695, 946, -187, -1730, -3667,
    5934, 8419, 10966, 13366, 15364, 16677, 17009, 16063,
    13566, 9288, 3066, -5155, -15352, -27378, -40973, -55771,
    71302, 87016, 102315, 116598, 129252, 139738, 147591, 152452,
    154094, 152452, 147591, 139738, 129252, 116598, 102315, 87016,
    -71302, -55771, -40973, -27378, -15352, -5155, 3066, 9288,
    13566, 16063, 17009, 16677, 15364, 13366, 10966, 8419,
    -5934, -3667, -1730, -187, 946, 1695, 2091, 2206,
    2110, 1870, 1548, 1195, 864, 582, 360, 164,
};
// clang-format on
// The window's products carry 2^20 (filter) and 2^14 (history); the synthesis gain is -M, so
// 2^34 / 4 and 2^34 / 8 are shifted out, with rounding.
constexpr int kOutputShift4 = 32;
constexpr int kOutputShift8 = 31;

INT32 Saturate32(int64_t v) {
  return static_cast<INT32>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}
INT16 Saturate16(int64_t v) { return static_cast<INT16>(std::clamp<int64_t>(v, -32768, 32767)); }

int Slack(const SBC_DEC_PARAMS* p) {
  if (p->s16NumOfChannels == 2) return kSlackTwo;
  return p->s16NumOfSubBands == 4 ? kSlackMono4 : kSlackMono8;
}

tSBC_FRAME_CFG FrameConfig(const SBC_DEC_PARAMS* p, int bitpool) {
  return {p->s16SamplingFreq, p->s16NumOfBlocks, p->s16ChannelMode, p->s16AllocationMethod,
          p->s16NumOfSubBands, p->s16NumOfChannels, bitpool};
}

UINT32 Fill(SBC_DEC_PARAMS* p) {
  const UINT32 room = SBC_DEC_STAGING_BYTES - p->u16Held;
  if (p->FillInput == nullptr || room == 0) return 0;
  // A callback that claims more than it was asked for gave no more than that.
  const UINT32 got = std::min(p->FillInput(p->pu8Staging + p->u16Held, room), room);
  p->u16Held = static_cast<UINT16>(p->u16Held + got);
  return got;
}

// Most significant bit first, never past the frame (bits beyond it read as 0).
class BitReader {
 public:
  BitReader(const UINT8* data, size_t len, size_t bit_pos) : data_(data), len_(len), pos_(bit_pos) {}
  // n is 1..16: the bits lie in at most three bytes from the current one.
  UINT32 Get(int n) {
    const size_t byte = pos_ >> 3;
    UINT32 window = 0;
    for (size_t i = 0; i < 3; ++i) window = (window << 8) | (byte + i < len_ ? data_[byte + i] : 0);
    const int used = static_cast<int>(pos_ & 7);
    pos_ += n;
    return (window >> (24 - used - n)) & ((UINT32{1} << n) - 1);
  }

 private:
  const UINT8* data_;
  size_t len_;
  size_t pos_;
};

// Reads join flags, scale factors and samples of the held frame and dequantises them.
void ParseFrame(SBC_DEC_PARAMS* p, const tSBC_FRAME_CFG& cfg, size_t len) {
  const int m = cfg.subbands;
  const int channels = cfg.channels;
  BitReader r(p->pu8Staging, len, SBC_FRAME_HEADER_BYTES * 8);
  std::memset(p->au8Join, 0, sizeof(p->au8Join));
  if (cfg.mode == SBC_JOINT_STEREO) {
    for (int sb = 0; sb < m; ++sb) p->au8Join[sb] = static_cast<UINT8>(r.Get(1));
    p->au8Join[m - 1] = 0;  // the last subband is never joined
  }
  INT16(*sf)[SBC_MAX_SUBBANDS] = reinterpret_cast<INT16(*)[SBC_MAX_SUBBANDS]>(p->as16ScaleFactor);
  INT16(*bits)[SBC_MAX_SUBBANDS] = reinterpret_cast<INT16(*)[SBC_MAX_SUBBANDS]>(p->as16Bits);
  for (int ch = 0; ch < channels; ++ch)
    for (int sb = 0; sb < m; ++sb) sf[ch][sb] = static_cast<INT16>(r.Get(4));
  sbc_allocate_bits(cfg, sf, bits);
  for (int blk = 0; blk < cfg.blocks; ++blk) {
    for (int ch = 0; ch < channels; ++ch) {
      INT32* out = p->s32SbSamples + (blk * SBC_MAX_CHANNELS + ch) * SBC_MAX_SUBBANDS;
      for (int sb = 0; sb < m; ++sb) {
        const int b = bits[ch][sb];
        if (b == 0) {
          out[sb] = 0;
          continue;
        }
        const int64_t q = r.Get(b);
        const int64_t centred = (2 * q + 2 - (int64_t{1} << b)) * (int64_t{1} << sf[ch][sb]);
        const int64_t half = int64_t{1} << (kReciprocalShift - 1);
        out[sb] = Saturate32((centred * kReciprocal[b] + half) >> kReciprocalShift);
      }
    }
  }
  if (cfg.mode == SBC_JOINT_STEREO) {
    for (int blk = 0; blk < cfg.blocks; ++blk) {
      INT32* left = p->s32SbSamples + (blk * SBC_MAX_CHANNELS) * SBC_MAX_SUBBANDS;
      INT32* right = left + SBC_MAX_SUBBANDS;
      for (int sb = 0; sb < m; ++sb) {
        if (!p->au8Join[sb]) continue;
        const int64_t mid = left[sb];
        const int64_t side = right[sb];
        left[sb] = Saturate32(mid + side);
        right[sb] = Saturate32(mid - side);
      }
    }
  }
}

template <int M>
void Synthesise(INT32* v, const INT32* s, INT16* pcm, int stride) {
  const INT32(*rows)[M] = nullptr;
  const INT32* proto = nullptr;
  int out_shift = 0;
  if constexpr (M == 4) {
    rows = kSynthesis4;
    proto = kWindow4;
    out_shift = kOutputShift4;
  } else {
    rows = kSynthesis8;
    proto = kWindow8;
    out_shift = kOutputShift8;
  }
  const int64_t half = int64_t{1} << (out_shift - 1);
  // Row n = i + M/2 of the matrix is the same for subband k and M - 1 - k, up to the sign
  // (-1)^n: each row sums over half the subbands, of their sums for even n, differences for odd.
  int64_t sum[M / 2];
  int64_t diff[M / 2];
  for (int k = 0; k < M / 2; ++k) {
    sum[k] = int64_t{s[k]} + s[M - 1 - k];
    diff[k] = int64_t{s[k]} - s[M - 1 - k];
  }
  auto row = [&](int r, int i) {
    const int64_t* half = ((i + M / 2) & 1) ? diff : sum;
    int64_t acc = 0;
    for (int k = 0; k < M / 2; ++k) acc += rows[r][k] * half[k];
    return Saturate32((acc + (int64_t{1} << (kMatrixShift - 1))) >> kMatrixShift);
  };
  for (int i = 0; i < M / 2; ++i) v[i] = row(i, i);
  v[M / 2] = 0;
  for (int i = M / 2 + 1; i < M; ++i) v[i] = Saturate32(-int64_t{v[M - i]});
  for (int i = M; i <= 3 * M / 2; ++i) v[i] = row(i - M / 2, i);
  for (int i = 3 * M / 2 + 1; i < 2 * M; ++i) v[i] = v[3 * M - i];
  for (int j = 0; j < M; ++j) {
    int64_t acc = 0;
    for (int i = 0; i < 5; ++i) {
      acc += int64_t{proto[j + 2 * M * i]} * v[j + 4 * M * i];
      acc += int64_t{proto[j + M + 2 * M * i]} * v[j + 3 * M + 4 * M * i];
    }
    pcm[j * stride] = Saturate16(-((acc + half) >> out_shift));
  }
}

void SynthesiseFrame(SBC_DEC_PARAMS* p, INT16* pcm) {
  const int m = p->s16NumOfSubBands;
  const int channels = p->s16NumOfChannels;
  const int slack = Slack(p);
  const int part = slack + 2 * kHistoryBlocks * m;
  for (int blk = 0; blk < p->s16NumOfBlocks; ++blk) {
    for (int ch = 0; ch < channels; ++ch) {
      INT32* h = p->s32History + ch * part;
      INT32& pos = p->s32WindowPos[ch];
      if (pos + 2 * m > slack) {
        std::memmove(h + slack, h + slack - pos, sizeof(INT32) * (kHistoryBlocks - 1) * 2 * m);
        pos = 0;
      }
      pos += 2 * m;
      INT32* v = h + slack - pos;
      const INT32* s = p->s32SbSamples + (blk * SBC_MAX_CHANNELS + ch) * SBC_MAX_SUBBANDS;
      INT16* out = pcm + blk * m * channels + ch;
      if (m == 4) Synthesise<4>(v, s, out, channels);
      else Synthesise<8>(v, s, out, channels);
    }
  }
}

void SetPointers(SBC_DEC_PARAMS* p) {
  INT32* w = p->s32WorkMem;
  p->s32Scratch = w;
  w += kScratchWords;
  p->s32SbSamples = w;
  w += kSbSampleWords;
  p->as16ScaleFactor = reinterpret_cast<INT16*>(w);
  w += kScaleFactorWords;
  p->as16Bits = reinterpret_cast<INT16*>(w);
  w += kBitsWords;
  p->ps16PcmOut = reinterpret_cast<INT16*>(w);
}

}  // namespace

int SBC_Decoder_Init(SBC_DEC_PARAMS* p) {
  if (p == nullptr || p->s32WorkMem == nullptr || p->s32StateMem == nullptr) return SBC_DEC_NO_RECORD;
  p->s32History = p->s32StateMem;
  std::memset(p->s32History, 0, SBC_DEC_HISTORY_BYTES);
  p->s32WindowPos[0] = p->s32WindowPos[1] = 0;
  p->pu8Staging = reinterpret_cast<UINT8*>(p->s32StateMem) + SBC_DEC_HISTORY_BYTES;
  p->u16Consumed = 0;
  p->u16Held = 0;
  p->s16NumOfSubBands = 0;  // no configuration until a header is read
  SetPointers(p);
  Fill(p);
  UINT8* data = p->pu8Staging;
  if (p->u16Held == 0 || data[0] != SBC_SYNC_WORD) {
    UINT8* sync = static_cast<UINT8*>(std::memchr(data, SBC_SYNC_WORD, p->u16Held));
    if (sync == nullptr) {
      p->u16Held = 0;
      return SBC_DEC_NO_SYNC;
    }
    const UINT16 skip = static_cast<UINT16>(sync - data);
    std::memmove(data, sync, p->u16Held - skip);
    p->u16Held = static_cast<UINT16>(p->u16Held - skip);
    Fill(p);
  }
  if (p->u16Held < SBC_FRAME_HEADER_BYTES) return SBC_DEC_TOO_SHORT;
  const tSBC_FRAME_CFG cfg = sbc_parse_header(data[1], data[2]);
  p->s16SamplingFreq = static_cast<INT16>(cfg.freq);
  p->s16NumOfBlocks = static_cast<INT16>(cfg.blocks);
  p->s16ChannelMode = static_cast<INT16>(cfg.mode);
  p->s16AllocationMethod = static_cast<INT16>(cfg.allocation);
  p->s16NumOfSubBands = static_cast<INT16>(cfg.subbands);
  p->s16NumOfChannels = static_cast<INT16>(cfg.channels);
  p->s16BitPool = static_cast<INT16>(cfg.bitpool);
  if (p->u16Held < sbc_frame_crc_span(cfg)) return SBC_DEC_TOO_SHORT;
  if (sbc_frame_crc(data, cfg) != data[3]) return SBC_DEC_CRC_ERROR;
  return SBC_DEC_OK;
}

int SBC_Decoder(SBC_DEC_PARAMS* p) {
  if (p == nullptr || p->s32WorkMem == nullptr || p->pu8Staging == nullptr ||
      p->s16NumOfSubBands == 0) {
    return SBC_DEC_NO_RECORD;
  }
  const UINT16 drop = std::min(p->u16Consumed, p->u16Held);
  std::memmove(p->pu8Staging, p->pu8Staging + drop, p->u16Held - drop);
  p->u16Held = static_cast<UINT16>(p->u16Held - drop);
  p->u16Consumed = 0;
  // What the input gives is held even when the output is refused below: nothing is lost.
  Fill(p);

  const UINT32 pcm_samples = static_cast<UINT32>(p->s16NumOfBlocks) * p->s16NumOfChannels * p->s16NumOfSubBands;
  INT16* pcm = p->ps16PcmOut;
  if (p->AssignOutputBuffer != nullptr &&
      (!p->AssignOutputBuffer(&pcm, pcm_samples * sizeof(INT16)) || pcm == nullptr)) {
    return SBC_DEC_NO_OUTPUT;
  }
  if (p->u16Held < SBC_FRAME_HEADER_BYTES) return SBC_DEC_OK;

  const UINT8* data = p->pu8Staging;
  if (data[0] != SBC_SYNC_WORD) {
    p->u16Consumed = 1;
    return SBC_DEC_FRAME_NO_SYNC;
  }
  const tSBC_FRAME_CFG cfg = FrameConfig(p, data[2]);
  if (cfg.bitpool > sbc_max_bitpool(cfg)) {
    p->u16Consumed = 1;
    return SBC_DEC_FRAME_BAD;
  }
  const size_t len = sbc_frame_length(cfg);
  if (p->u16Held < len) return SBC_DEC_OK;  // the rest comes with a later call
  if (sbc_frame_crc(data, cfg) != data[3]) {
    p->u16Consumed = 1;
    return SBC_DEC_FRAME_BAD;
  }
  p->s16BitPool = static_cast<INT16>(cfg.bitpool);
  ParseFrame(p, cfg, len);
  p->u16Consumed = static_cast<UINT16>(len);
  SynthesiseFrame(p, pcm);
  if (p->DeliverPcm != nullptr) p->DeliverPcm(pcm, pcm_samples);
  return SBC_DEC_OK;
}
