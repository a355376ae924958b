// Fixed-point SBC encoder. The caller owns one record per stream: it sets the configuration and
// the target bit rate, calls SBC_Encoder_Init, then for every frame fills as_pcmBuffer and the
// output pointer and calls SBC_Encoder. Runs in the thread of whoever streams; no shared state but
// the frame-scrambling check of the A2DP library.
#pragma once

#include "base/bt_types.h"
#include "codec/sbc/sbc_frame.h"

constexpr int SBC_ENC_WINDOW_SAMPLES = 224;  // PCM history shared by the channels
constexpr int SBC_ENC_PCM_SAMPLES = 256;     // one frame of the largest configuration

struct SBC_ENC_PARAMS {
  // Set by the caller before SBC_Encoder_Init (channels and bitpool are set by it).
  INT16 s16SamplingFreq;      // SBC_sf16000 .. SBC_sf48000
  INT16 s16ChannelMode;       // SBC_MONO .. SBC_JOINT_STEREO
  INT16 s16NumOfSubBands;     // 4 or 8
  INT16 s16NumOfChannels;
  INT16 s16NumOfBlocks;       // 4, 8, 12 or 16
  INT16 s16AllocationMethod;  // SBC_LOUDNESS or SBC_SNR
  INT16 s16BitPool;

  INT16 s16Window[SBC_ENC_WINDOW_SAMPLES];       // each channel: its slack, then 10 blocks
  INT16 u16BitRate;                              // target, kbit/s
  UINT8 u8NumPacketToEncode;                     // frames per SBC_Encoder call (set back to 1)
  INT16 as16Join[SBC_MAX_SUBBANDS];
  INT16 s16MaxScaleFactor;
  INT16 as16ScaleFactor[2][SBC_MAX_SUBBANDS];
  INT16* ps16NextPcmBuffer;
  INT16 as16PcmBuffer[SBC_ENC_PCM_SAMPLES];      // one frame, channels interleaved
  INT16 as16Bitneed[2][SBC_MAX_SUBBANDS];
  INT32 s32SbBuffer[SBC_MAX_BLOCKS][2][SBC_MAX_SUBBANDS];
  INT16 as16Bits[2][SBC_MAX_SUBBANDS];
  UINT8* pu8Packet;                              // where the next frame goes
  UINT8* pu8NextPacket;                          // the caller's output pointer, advanced
  INT16 s16WindowSlack;
  INT16 s16WindowPos;
  UINT16 u16SbcHeader;                           // the frame header's second byte
  UINT16 u16PacketLength;                        // bytes of the frame just written
};

// Derives channels, bitpool, header byte and window slack from the configuration and bit rate,
// clears the history. Returns the header length of the frames it will write (4 header bytes and
// the scale factors), the value the frame check works with.
UINT8 SBC_Encoder_Init(SBC_ENC_PARAMS* p);
// Encodes u8NumPacketToEncode frames (at most as many as as16PcmBuffer holds) to pu8NextPacket,
// advancing it; each frame leaves scrambled. u16PacketLength holds the last frame's length.
// Returns 1.
INT16 SBC_Encoder(SBC_ENC_PARAMS* p);

// The bitpool SBC_Encoder_Init derives for a configuration and bit rate (kbit/s).
INT16 sbc_enc_bitpool(INT16 freq, INT16 mode, INT16 subbands, INT16 blocks, INT16 rate_kbps);
