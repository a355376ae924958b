// Fixed-point SBC decoder driven by callbacks: each SBC_Decoder call pulls bytes from the caller,
// decodes at most one frame and hands its PCM (16-bit, channels interleaved) to the PCM callback.
// The caller owns the record and both memory areas. Runs in the caller's thread.
#pragma once

#include "base/bt_types.h"
#include "codec/sbc/sbc_frame.h"

// Memory the caller provides, aligned for 32-bit values.
constexpr int SBC_DEC_WORK_MEM_BYTES = 2560;
constexpr int SBC_DEC_HISTORY_BYTES = 1920;
constexpr int SBC_DEC_STAGING_BYTES = 1000;
constexpr int SBC_DEC_STATE_MEM_BYTES = SBC_DEC_HISTORY_BYTES + SBC_DEC_STAGING_BYTES;

// Returns of SBC_Decoder_Init and SBC_Decoder.
constexpr int SBC_DEC_OK = 1;             // a frame decoded, or more bytes are needed
constexpr int SBC_DEC_NO_OUTPUT = 0;      // the output-buffer callback refused
constexpr int SBC_DEC_CRC_ERROR = -1;
constexpr int SBC_DEC_NO_SYNC = -2;
constexpr int SBC_DEC_TOO_SHORT = -3;
constexpr int SBC_DEC_NO_RECORD = -4;
// SBC_Decoder reports frame errors as unsigned 16-bit values.
constexpr int SBC_DEC_FRAME_NO_SYNC = 0xFFFE;
constexpr int SBC_DEC_FRAME_BAD = 0xFFFF;  // CRC mismatch or a bitpool above the frame's limit

struct SBC_DEC_PARAMS;

// Gets a pointer to the decoder's PCM output pointer (the work memory's 256-sample area) and the
// bytes one frame needs; may point it at a buffer of its own of at least that size. Non-zero when
// a buffer is there.
typedef BOOLEAN (*tSBC_DEC_OUT_BUF_CB)(INT16** pp_pcm, UINT32 size);
// Fills up to `max` bytes at `dest`; returns how many it gave.
typedef UINT32 (*tSBC_DEC_IN_CB)(UINT8* dest, UINT32 max);
// One decoded frame: `samples` values, channels interleaved.
typedef void (*tSBC_DEC_PCM_CB)(INT16* pcm, UINT32 samples);

struct SBC_DEC_PARAMS {
  tSBC_DEC_OUT_BUF_CB AssignOutputBuffer;
  tSBC_DEC_IN_CB FillInput;
  tSBC_DEC_PCM_CB DeliverPcm;
  INT32* s32WorkMem;   // SBC_DEC_WORK_MEM_BYTES
  INT32* s32StateMem;  // SBC_DEC_STATE_MEM_BYTES

  // Set by SBC_Decoder_Init.
  INT32* s32Scratch;
  UINT8* pu8Staging;
  INT16* as16ScaleFactor;  // [2][8]
  INT16* ps16PcmOut;
  INT16* as16Bits;         // [2][8]
  INT32* s32SbSamples;     // [16][2][8]
  INT32* s32History;       // per channel: slack + 20 x subbands
  INT32 s32WindowPos[2];

  INT16 s16SamplingFreq;
  INT16 s16ChannelMode;
  INT16 s16NumOfSubBands;
  INT16 s16NumOfChannels;
  INT16 s16NumOfBlocks;
  INT16 s16AllocationMethod;
  INT16 s16BitPool;
  UINT8 au8Join[SBC_MAX_SUBBANDS];

  UINT16 u16Consumed;  // bytes of the last frame (or error), dropped by the next call
  UINT16 u16Held;      // bytes in the staging buffer
};

// Clears the history, fills the staging buffer and reads the configuration of the first frame,
// which stays held for the first SBC_Decoder call. 1, or -1 (CRC), -2 (no sync byte in what the
// input gave; nothing held), -3 (the first frame's header and scale factors are not all there),
// -4 (no record or memory).
int SBC_Decoder_Init(SBC_DEC_PARAMS* p);
// Decodes one frame. 1 (decoded, or not enough bytes held yet), 0 (output refused), -4, or
// 0xFFFE / 0xFFFF for a frame without sync byte / with a bad CRC or bitpool: one byte dropped.
int SBC_Decoder(SBC_DEC_PARAMS* p);
