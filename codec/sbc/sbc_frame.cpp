/*
 * Holds the bitstream arithmetic that both ends of the codec depend on: the packing of the header
 * byte, frame lengths, the CRC and the split of the bitpool over the subbands. A tSBC_FRAME_CFG,
 * parsed from a header or filled in by the caller, drives all of it. For the samples, scale
 * factors first become bit needs, and a falling threshold then turns the needs into bits per
 * sample. Nothing here keeps state between calls, and the tables are constant.
 */
#include "codec/sbc/sbc_frame.h"

#include <algorithm>

const UINT32 kSbcSamplingFreqHz[4] = {16000, 32000, 44100, 48000};

// clang-format off
const INT32 kSbcProto4[40] = {
    0, 576115, 1601898, 2935298, 4120164, 4179058, 2003406, -3285782,
    11718563, 21945682, 31005089, 34567968, 27784982, 6584670, -30947094, -83372133,
    145592169, 209366600, 264824099, 302610729, 316018681, 302610729, 264824099, 209366600,
    -145592169, -83372133, -30947094, 6584670, 27784982, 34567968, 31005089, 21945682,
    -11718563, -3285782, 2003406, 4179058, 4120164, 2935298, 1601898, 576115,
};

const INT32 kSbcProto8[80] = {
    0, 168122, 368569, 595519, 884677, 1223985, 1585274, 1915252,
    2160181, 2258852, 2141627, 1735771, 968681, -191991, -1771385, -3755063,
    6076836, 8621515, 11229669, 13687238, 15733030, 17077392, 17417002, 16448018,
    13891192, 9510749, 3139712, -5278279, -15720018, -28035265, -41956610, -57109432,
    73013309, 89104205, 104770779, 119396536, 132354301, 143091576, 151132925, 156111160,
    157791803, 156111160, 151132925, 143091576, 132354301, 119396536, 104770779, 89104205,
    -73013309, -57109432, -41956610, -28035265, -15720018, -5278279, 3139712, 9510749,
    13891192, 16448018, 17417002, 17077392, 15733030, 13687238, 11229669, 8621515,
    -6076836, -3755063, -1771385, -191991, 968681, 1735771, 2141627, 2258852,
    2160181, 1915252, 1585274, 1223985, 884677, 595519, 368569, 168122,
};
// clang-format on

namespace {

// The loudness offsets of the A2DP bit allocation, by sampling frequency.
constexpr INT16 kOffset4[4][4] = {{-1, 0, 0, 0}, {-2, 0, 0, 1}, {-2, 0, 0, 1}, {-2, 0, 0, 1}};
constexpr INT16 kOffset8[4][8] = {{-2, 0, 0, 0, 0, 0, 0, 1},
                                  {-3, 0, 0, 0, 0, 0, 1, 2},
                                  {-4, 0, 0, 0, 0, 0, 1, 2},
                                  {-4, 0, 0, 0, 0, 0, 1, 2}};

constexpr int kLowestSlice = -5 - 16;

constexpr UINT8 kCrcPolynomial = 0x1D;
constexpr UINT8 kCrcInitial = 0x0F;

// CRC-8 of one byte, most significant bit first.
struct CrcTable {
  // Entry b is the CRC register after the eight bits of b have been shifted out. Entry 1 is 0x1D:
  // seven shifts bring the bit to the top, and the eighth drops it and applies the polynomial.
  UINT8 v[256];
  constexpr CrcTable() : v() {
    for (int b = 0; b < 256; ++b) {
      UINT8 crc = static_cast<UINT8>(b);
      for (int i = 0; i < 8; ++i) crc = static_cast<UINT8>((crc & 0x80) ? (crc << 1) ^ kCrcPolynomial : crc << 1);
      v[b] = crc;
    }
  }
  constexpr UINT8 operator[](int i) const { return v[i]; }
};
constexpr CrcTable kCrcTable;
bool TwoChannelsTogether(int mode) { return mode == SBC_STEREO || mode == SBC_JOINT_STEREO; }

// Turns scale factors into needs on a scale that may go below zero. SNR takes the scale factor
// itself. Loudness gives silent subbands -5 and corrects the others by a per-frequency offset.
void BitNeed(const tSBC_FRAME_CFG& cfg, const INT16* sf, INT16* need) {
  for (int sb = 0; sb < cfg.subbands; ++sb) {
    if (cfg.allocation == SBC_SNR) {
      need[sb] = sf[sb];
    } else if (sf[sb] == 0) {
      need[sb] = -5;
    } else {
      const int offset = cfg.subbands == 4 ? kOffset4[cfg.freq][sb] : kOffset8[cfg.freq][sb];
      // Positive results are halved, zero and negative ones stay. At 44.1 kHz with 8 subbands,
      // scale factor 5 in subband 0 gives 5 + 4 = 9, so need 4; scale factor 1 in subband 7 gives
      // 1 - 2 = -1, kept as -1.
      const int loudness = sf[sb] - offset;
      need[sb] = static_cast<INT16>(loudness > 0 ? loudness / 2 : loudness);
    }
  }
}

// The allocation over `count` (channel, subband) slots in the order the A2DP algorithm walks them:
// subband by subband, and within a subband channel by channel.
void Allocate(int bitpool, int count, const INT16* need, INT16* bits) {
  // Lowers bitslice from the largest need until the next slice would reach or pass the bitpool.
  // With needs 4, 2, 0, 0 and bitpool 8 the loop stops at slice 0 with 6 bits counted and 2 in the
  // slice.
  int max_need = 0;
  for (int i = 0; i < count; ++i) max_need = std::max<int>(max_need, need[i]);
  int bitcount = 0;
  int slicecount = 0;
  int bitslice = max_need + 1;
  do {
    --bitslice;
    bitcount += slicecount;
    slicecount = 0;
    // A need 2..15 above the slice takes one bit more, one exactly 1 above it its first 2.
    for (int i = 0; i < count; ++i) {
      const int above = need[i] - bitslice;
      slicecount += (above >= 2 && above <= 15 ? 1 : 0) + (above == 1 ? 2 : 0);
    }
    // Every slot has taken its 16 bits once the slice is 16 below the smallest need (-5): a
    // bitpool above the frame's limit would otherwise never be used up.
  } while (bitcount + slicecount < bitpool && bitslice > kLowestSlice);
  // An exact fit takes the whole slice. In the example above 6 + 2 = 8, so bitslice becomes -1 and
  // the bits come out as 5, 3, 0, 0.
  if (bitcount + slicecount == bitpool) {
    bitcount += slicecount;
    --bitslice;
  }
  for (int i = 0; i < count; ++i)
    bits[i] = static_cast<INT16>(need[i] < bitslice + 2 ? 0 : std::min(need[i] - bitslice, 16));
  // Hands out what the last, partly affordable slice left over, in slot order. With bitpool 7 the
  // same needs start at 4, 2, 0, 0, and the one remaining bit makes it 5, 2, 0, 0. A slot entering
  // at 2 bits needs both of them to be left.
  for (int i = 0; bitcount < bitpool && i < count; ++i) {
    if (bits[i] >= 2 && bits[i] < 16) {
      ++bits[i];
      ++bitcount;
    } else if (need[i] == bitslice + 1 && bitpool > bitcount + 1) {
      bits[i] = 2;
      bitcount += 2;
    }
  }
  // Bits that the first pass could not place, such as a single one where a new slot would need
  // two, go one each to the first slots below 16.
  for (int i = 0; bitcount < bitpool && i < count; ++i) {
    if (bits[i] < 16) {
      ++bits[i];
      ++bitcount;
    }
  }
}

}  // namespace

// Header 0xBD is 10 11 11 0 1 in binary: frequency index 2 (44.1 kHz), 16 blocks, joint stereo,
// loudness, 8 subbands.
tSBC_FRAME_CFG sbc_parse_header(UINT8 header, UINT8 bitpool) {
  tSBC_FRAME_CFG cfg;
  cfg.freq = header >> 6;
  cfg.blocks = (((header >> 4) & 3) + 1) * 4;
  cfg.mode = (header >> 2) & 3;
  cfg.allocation = (header >> 1) & 1;
  cfg.subbands = (header & 1) ? 8 : 4;
  cfg.channels = cfg.mode == SBC_MONO ? 1 : 2;
  cfg.bitpool = bitpool;
  return cfg;
}

// Inverse of sbc_parse_header. The fields are not masked, so blocks must be 4, 8, 12 or 16 and the
// others within their header range, or they spill into neighbouring fields.
UINT8 sbc_header_byte(const tSBC_FRAME_CFG& cfg) {
  return static_cast<UINT8>(cfg.freq << 6 | (cfg.blocks / 4 - 1) << 4 | cfg.mode << 2 |
                            cfg.allocation << 1 | (cfg.subbands == 8 ? 1 : 0));
}

int sbc_max_bitpool(const tSBC_FRAME_CFG& cfg) {
  return (TwoChannelsTogether(cfg.mode) ? 32 : 16) * cfg.subbands;
}

size_t sbc_frame_length(const tSBC_FRAME_CFG& cfg) {
  size_t sample_bits = static_cast<size_t>(cfg.blocks) * cfg.bitpool;
  // Stereo modes share one bitpool between the channels; dual channel spends a whole one on each.
  if (!TwoChannelsTogether(cfg.mode)) sample_bits *= cfg.channels;
  const size_t join_bits = cfg.mode == SBC_JOINT_STEREO ? cfg.subbands : 0;
  // Joint stereo with 16 blocks, 8 subbands and bitpool 53 gives 4 + 8 + (8 + 848 + 7) / 8 = 119
  // bytes.
  return SBC_FRAME_HEADER_BYTES + (4 * cfg.subbands * cfg.channels) / 8 +
         (join_bits + sample_bits + 7) / 8;
}

size_t sbc_frame_crc_span(const tSBC_FRAME_CFG& cfg) {
  const size_t join_bits = cfg.mode == SBC_JOINT_STEREO ? cfg.subbands : 0;
  return SBC_FRAME_HEADER_BYTES + (join_bits + 4 * cfg.subbands * cfg.channels + 7) / 8;
}

UINT8 sbc_frame_crc(const UINT8* frame, const tSBC_FRAME_CFG& cfg) {
  const size_t join_bits = cfg.mode == SBC_JOINT_STEREO ? cfg.subbands : 0;
  // After the header byte and the bitpool: the join flags and scale factors after the CRC byte,
  // whole bytes through the table, the last four bits (4-subband joint stereo) one by one.
  const size_t bits = join_bits + 4 * cfg.subbands * cfg.channels;
  UINT8 crc = kCrcInitial;
  // The sync byte frame[0] and the CRC's own byte frame[3] stay out of the sum.
  crc = kCrcTable[crc ^ frame[1]];
  crc = kCrcTable[crc ^ frame[2]];
  const UINT8* p = frame + SBC_FRAME_HEADER_BYTES;
  for (size_t i = 0; i < bits / 8; ++i) crc = kCrcTable[crc ^ p[i]];
  for (size_t i = 0; i < bits % 8; ++i) {
    const int bit = (p[bits / 8] >> (7 - i)) & 1;
    const int top = crc >> 7;
    crc = static_cast<UINT8>(crc << 1);
    if (top ^ bit) crc ^= kCrcPolynomial;
  }
  return crc;
}

void sbc_allocate_bits(const tSBC_FRAME_CFG& cfg, const INT16 scale_factors[2][8], INT16 bits[2][8]) {
  if (TwoChannelsTogether(cfg.mode)) {
    INT16 need[2 * 8] = {};
    INT16 out[2 * 8];
    INT16 need_ch[2][8] = {};
    BitNeed(cfg, scale_factors[0], need_ch[0]);
    BitNeed(cfg, scale_factors[1], need_ch[1]);
    // The channels are interleaved because Allocate favours early slots: leftover bits must reach
    // channel 0, then channel 1 of a subband before the next subband.
    for (int sb = 0; sb < cfg.subbands; ++sb) {
      for (int ch = 0; ch < 2; ++ch) need[2 * sb + ch] = need_ch[ch][sb];
    }
    Allocate(cfg.bitpool, 2 * cfg.subbands, need, out);
    for (int sb = 0; sb < cfg.subbands; ++sb)
      for (int ch = 0; ch < 2; ++ch) bits[ch][sb] = out[2 * sb + ch];
  } else {
    // Each channel gets the full bitpool of its own. Entries of bits beyond the configured
    // channels and subbands are left unwritten.
    for (int ch = 0; ch < cfg.channels; ++ch) {
      INT16 need[8] = {};
      BitNeed(cfg, scale_factors[ch], need);
      Allocate(cfg.bitpool, cfg.subbands, need, bits[ch]);
    }
  }
}
