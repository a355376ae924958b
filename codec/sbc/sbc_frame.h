// The SBC frame as both ends of the codec see it: header fields, the CRC, the frame length, the
// prototype filter and the bit allocation. The encoder and the decoder share these so that they
// cannot drift apart on the bitstream.
#pragma once

#include <cstddef>

#include "base/bt_types.h"

constexpr UINT8 SBC_SYNC_WORD = 0x9C;
constexpr int SBC_FRAME_HEADER_BYTES = 4;  // sync, header byte, bitpool, CRC

// Header field values (the frame's header byte and the records of both ends use them).
constexpr INT16 SBC_sf16000 = 0;
constexpr INT16 SBC_sf32000 = 1;
constexpr INT16 SBC_sf44100 = 2;
constexpr INT16 SBC_sf48000 = 3;
constexpr INT16 SBC_MONO = 0;
constexpr INT16 SBC_DUAL = 1;
constexpr INT16 SBC_STEREO = 2;
constexpr INT16 SBC_JOINT_STEREO = 3;
constexpr INT16 SBC_LOUDNESS = 0;
constexpr INT16 SBC_SNR = 1;

constexpr int SBC_MAX_SUBBANDS = 8;
constexpr int SBC_MAX_CHANNELS = 2;
constexpr int SBC_MAX_BLOCKS = 16;
constexpr int SBC_MAX_BITS = 16;  // per sample
constexpr int SBC_MAX_SCALE_FACTOR = 15;
// One frame's PCM at most: 16 blocks x 2 channels x 8 subbands.
constexpr int SBC_MAX_PCM_SAMPLES = SBC_MAX_BLOCKS * SBC_MAX_CHANNELS * SBC_MAX_SUBBANDS;

// Sampling frequencies in Hz, by header index.
extern const UINT32 kSbcSamplingFreqHz[4];

// The A2DP prototype filter, scaled by 2^30 and rounded: 40 taps for 4 subbands, 80 for 8.
extern const INT32 kSbcProto4[40];
extern const INT32 kSbcProto8[80];

// A frame's configuration as its header gives it.
struct tSBC_FRAME_CFG {
  int freq;        // index 0..3
  int blocks;      // 4, 8, 12, 16
  int mode;        // SBC_MONO .. SBC_JOINT_STEREO
  int allocation;  // SBC_LOUDNESS or SBC_SNR
  int subbands;    // 4 or 8
  int channels;    // 1 or 2
  int bitpool;
};

// The configuration read from a frame's header byte (its second byte) and bitpool.
tSBC_FRAME_CFG sbc_parse_header(UINT8 header, UINT8 bitpool);
// The header byte for a configuration.
UINT8 sbc_header_byte(const tSBC_FRAME_CFG& cfg);

// The largest bitpool a frame may carry: 16 per subband for one channel (mono, dual channel),
// 32 per subband for two channels coded together (stereo, joint stereo).
int sbc_max_bitpool(const tSBC_FRAME_CFG& cfg);

// Bytes of a whole frame: header, join flags and scale factors, then the samples.
size_t sbc_frame_length(const tSBC_FRAME_CFG& cfg);
// Bytes up to the end of the scale factors (with the join flags), which the CRC covers.
size_t sbc_frame_crc_span(const tSBC_FRAME_CFG& cfg);

// The frame's CRC-8 (polynomial 0x1D, initial 0x0F) over its header byte, its bitpool, then the
// join flags and scale factors up to the bit the configuration ends them at. `frame` starts at
// the sync byte and holds at least sbc_frame_crc_span() bytes.
UINT8 sbc_frame_crc(const UINT8* frame, const tSBC_FRAME_CFG& cfg);

// Bits per sample of each channel and subband from the scale factors, as the A2DP bit
// allocation gives them.
void sbc_allocate_bits(const tSBC_FRAME_CFG& cfg, const INT16 scale_factors[2][8], INT16 bits[2][8]);
