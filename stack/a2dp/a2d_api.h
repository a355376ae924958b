// A2DP support library: codec information elements of SBC, MPEG-1,2 Audio and MPEG-2,4 AAC, the
// SBC media payload header, the SBC configuration helpers of the AV call-outs, and the check that
// scrambles SBC frames on their way out of the encoder.
#pragma once

#include <cstddef>

#include "base/bt_types.h"

// Result codes.
constexpr UINT8 A2D_SUCCESS = 0;
constexpr UINT8 A2D_FAIL = 10;
constexpr UINT8 A2D_BUSY = 11;
constexpr UINT8 A2D_INVALID_PARAMS = 12;
constexpr UINT8 A2D_WRONG_CODEC = 13;
constexpr UINT8 A2D_BAD_SAMP_FREQ = 0xC3;
constexpr UINT8 A2D_NS_SAMP_FREQ = 0xC4;
constexpr UINT8 A2D_BAD_CH_MODE = 0xC5;
constexpr UINT8 A2D_NS_CH_MODE = 0xC6;
constexpr UINT8 A2D_BAD_SUBBANDS = 0xC7;
constexpr UINT8 A2D_NS_SUBBANDS = 0xC8;
constexpr UINT8 A2D_BAD_ALLOC_MTHD = 0xC9;
constexpr UINT8 A2D_NS_ALLOC_MTHD = 0xCA;
constexpr UINT8 A2D_BAD_MIN_BITPOOL = 0xCB;
constexpr UINT8 A2D_NS_MIN_BITPOOL = 0xCC;
constexpr UINT8 A2D_BAD_MAX_BITPOOL = 0xCD;
constexpr UINT8 A2D_NS_MAX_BITPOOL = 0xCE;
constexpr UINT8 A2D_BAD_LAYER = 0xCF;
constexpr UINT8 A2D_NS_LAYER = 0xD0;
constexpr UINT8 A2D_NS_CRC = 0xD1;
constexpr UINT8 A2D_NS_MPF = 0xD2;
constexpr UINT8 A2D_NS_VBR = 0xD3;
constexpr UINT8 A2D_BAD_BIT_RATE = 0xD4;
constexpr UINT8 A2D_NS_BIT_RATE = 0xD5;
constexpr UINT8 A2D_BAD_OBJ_TYPE = 0xD6;
constexpr UINT8 A2D_BAD_CHANNEL = 0xD8;
constexpr UINT8 A2D_BAD_BLOCK_LEN = 0xDD;

// Trace level in force after A2D_Init.
constexpr UINT8 A2D_DEFAULT_TRACE_LEVEL = 5;
constexpr UINT16 A2D_AVDT_SDP_VERSION = 0x0103;

// Clears the control block (the frame check is disarmed); AVDTP version 0x0103; trace level 5.
void A2D_Init(void);
// 0xFF reads the level; anything else sets it. Returns the level in force.
UINT8 A2D_SetTraceLevel(UINT8 level);
// The AVDTP version that later service records carry.
void a2d_set_avdt_sdp_ver(UINT16 version);

// SBC media payload header: fragmented 0x80, start 0x40, last 0x20, frames in bits 3-0.
constexpr UINT8 A2D_SBC_HDR_F_MSK = 0x80;
constexpr UINT8 A2D_SBC_HDR_S_MSK = 0x40;
constexpr UINT8 A2D_SBC_HDR_L_MSK = 0x20;
constexpr UINT8 A2D_SBC_HDR_NUM_MSK = 0x0F;

// Packs / unpacks the one-byte SBC media payload header; NULL pointers do nothing.
void A2D_BldSbcMplHdr(UINT8* p_dst, BOOLEAN frag, BOOLEAN start, BOOLEAN last, UINT8 num);
void A2D_ParsSbcMplHdr(const UINT8* p_src, BOOLEAN* p_frag, BOOLEAN* p_start, BOOLEAN* p_last,
                       UINT8* p_num);

// 0 when no bit of `num` is set, 1 when exactly one, 2 when more.
constexpr UINT8 A2D_SET_ZERO_BIT = 0;
constexpr UINT8 A2D_SET_ONE_BIT = 1;
constexpr UINT8 A2D_SET_MULTL_BIT = 2;
UINT8 A2D_BitsSet(UINT8 num);

// ---- Frame scrambling of SBC frames ----
// The encoder scrambles every frame it writes; whoever sends them descrambles first. Frames are
// whole SBC frames starting at their sync byte.

// Scrambles one frame in place (the encoder's step). Frames shorter than a header and one more
// byte, or without the sync byte, are left alone.
void a2d_sbc_scramble(UINT8* frame, size_t len);
// Arms the check on the first frame it is given (later calls leave it armed) and returns the
// frame's header length: the 4 header bytes and the scale factors of its subbands and channels.
// 0 for a NULL frame or one without the sync byte (nothing armed).
UINT8 A2D_SbcChkFrInit(const UINT8* frame);
// Undoes a2d_sbc_scramble on one frame in place while the check is armed; else changes nothing.
void A2D_SbcDescramble(UINT8* frame, UINT16 len);
