// A2DP support library: codec information elements of SBC, MPEG-1,2 Audio and MPEG-2,4 AAC, the
// SBC media payload header, the SBC configuration helpers of the AV call-outs, and the check that
// scrambles SBC frames on their way out of the encoder.
#pragma once

#include <cstddef>

#include "base/bt_types.h"
#include "stack/avdt/avdt_api.h"  // AVDT_PSM
#include "stack/sdp/sdp_api.h"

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

// ---- Service record and search ----
constexpr UINT16 UUID_SERVCLASS_AUDIO_SOURCE = 0x110A;
constexpr UINT16 UUID_SERVCLASS_AUDIO_SINK = 0x110B;
constexpr UINT16 UUID_SERVCLASS_ADV_AUDIO_DISTRIBUTION = 0x110D;
constexpr UINT16 UUID_PROTOCOL_AVDTP = 0x0019;
constexpr UINT16 A2D_VERSION = 0x0103;
constexpr UINT16 ATTR_ID_PROVIDER_NAME = 0x0102;
constexpr UINT16 ATTR_ID_SUPPORTED_FEATURES = 0x0311;

// Adds the A2DP attributes to the local record `sdp_handle`: class, L2CAP/AVDTP protocol list,
// profile 0x110D 0x0103, supported features (when not 0), provider and service names (when given,
// with their terminating zero) and the public browse group. 12 for handle 0 or a class other
// than 0x110A/0x110B; 10 when an attribute was not added; else 0.
UINT8 A2D_AddRecord(UINT16 service_uuid, const char* p_service_name, const char* p_provider_name,
                    UINT16 features, UINT32 sdp_handle);

// What a search found in the first record of the service. The names point into the caller's
// discovery database and are not zero-terminated by us (their lengths count what the peer sent).
struct tA2D_Service {
  UINT16 service_len;
  UINT16 provider_len;
  char* p_service_name;
  char* p_provider_name;
  UINT16 features;
  UINT16 avdt_version;
};
// Called in the BTU task when the search ends.
typedef void(tA2D_FIND_CBACK)(BOOLEAN found, tA2D_Service* p_service);

// The caller's discovery database; with no attribute list the search asks for the six that
// tA2D_Service needs.
struct tA2D_SDP_DB_PARAMS {
  UINT32 db_len;
  UINT16 num_attr;
  tSDP_DISCOVERY_DB* p_db;
  const UINT16* p_attrs;
};

// Starts a search-attribute request for `service_uuid` (0x110A or 0x110B) at `bd_addr`. 12 for
// another UUID, a missing database or callback; 11 while a search runs (one at a time); 10 when
// SDP refused; else 0, and `p_cback` gets the result.
UINT8 A2D_FindService(UINT16 service_uuid, const BD_ADDR bd_addr, const tA2D_SDP_DB_PARAMS* p_db,
                      tA2D_FIND_CBACK* p_cback);

// Puts A2D_Init into the BTU's start-up seams.
void a2d_install_seams(void);

// ---- Codec information elements ----
// Elements as AVDTP keeps them: byte 0 is the length of what follows, then the media type, the
// codec type and the codec's own bytes.
constexpr UINT8 A2D_MEDIA_CT_SBC = 0;
constexpr UINT8 A2D_MEDIA_CT_M12 = 1;
constexpr UINT8 A2D_MEDIA_CT_M24 = 2;
constexpr UINT8 A2D_SBC_INFO_LEN = 6;
constexpr UINT8 A2D_M12_INFO_LEN = 6;
constexpr UINT8 A2D_M24_INFO_LEN = 8;

// SBC field values, in their bit positions of the element.
constexpr UINT8 A2D_SBC_IE_SAMP_FREQ_MSK = 0xF0;
constexpr UINT8 A2D_SBC_IE_SAMP_FREQ_16 = 0x80;
constexpr UINT8 A2D_SBC_IE_SAMP_FREQ_32 = 0x40;
constexpr UINT8 A2D_SBC_IE_SAMP_FREQ_44 = 0x20;
constexpr UINT8 A2D_SBC_IE_SAMP_FREQ_48 = 0x10;
constexpr UINT8 A2D_SBC_IE_CH_MD_MSK = 0x0F;
constexpr UINT8 A2D_SBC_IE_CH_MD_MONO = 0x08;
constexpr UINT8 A2D_SBC_IE_CH_MD_DUAL = 0x04;
constexpr UINT8 A2D_SBC_IE_CH_MD_STEREO = 0x02;
constexpr UINT8 A2D_SBC_IE_CH_MD_JOINT = 0x01;
constexpr UINT8 A2D_SBC_IE_BLOCKS_MSK = 0xF0;
constexpr UINT8 A2D_SBC_IE_BLOCKS_4 = 0x80;
constexpr UINT8 A2D_SBC_IE_BLOCKS_8 = 0x40;
constexpr UINT8 A2D_SBC_IE_BLOCKS_12 = 0x20;
constexpr UINT8 A2D_SBC_IE_BLOCKS_16 = 0x10;
constexpr UINT8 A2D_SBC_IE_SUBBAND_MSK = 0x0C;
constexpr UINT8 A2D_SBC_IE_SUBBAND_4 = 0x08;
constexpr UINT8 A2D_SBC_IE_SUBBAND_8 = 0x04;
constexpr UINT8 A2D_SBC_IE_ALLOC_MD_MSK = 0x03;
constexpr UINT8 A2D_SBC_IE_ALLOC_MD_S = 0x02;
constexpr UINT8 A2D_SBC_IE_ALLOC_MD_L = 0x01;
constexpr UINT8 A2D_SBC_IE_MIN_BITPOOL = 2;
constexpr UINT8 A2D_SBC_IE_MAX_BITPOOL = 250;

struct A2D_SBC_CIE {
  UINT8 samp_freq;
  UINT8 ch_mode;
  UINT8 block_len;
  UINT8 num_subbands;
  UINT8 alloc_mthd;
  UINT8 max_bitpool;
  UINT8 min_bitpool;
};

// MPEG-1,2 Audio.
constexpr UINT8 A2D_M12_IE_LAYER_MSK = 0xE0;
constexpr UINT8 A2D_M12_IE_CRC_MSK = 0x10;
constexpr UINT8 A2D_M12_IE_CH_MD_MSK = 0x0F;
constexpr UINT8 A2D_M12_IE_MPF_MSK = 0x40;
constexpr UINT8 A2D_M12_IE_SAMP_FREQ_MSK = 0x3F;
constexpr UINT8 A2D_M12_IE_VBR_MSK = 0x80;
constexpr UINT16 A2D_M12_IE_BITRATE_MSK = 0x7FFF;

struct A2D_M12_CIE {
  UINT8 layer;
  BOOLEAN crc;
  UINT8 ch_mode;
  BOOLEAN mpf;
  UINT8 samp_freq;
  BOOLEAN vbr;
  UINT16 bitrate;
};

// MPEG-2,4 AAC.
constexpr UINT8 A2D_M24_IE_OBJ_MSK = 0xF0;
constexpr UINT16 A2D_M24_IE_SAMP_FREQ_MSK = 0xFFF0;
constexpr UINT8 A2D_M24_IE_CHNL_MSK = 0x0C;
constexpr UINT8 A2D_M24_IE_VBR_MSK = 0x80;
constexpr UINT32 A2D_M24_IE_BITRATE_MSK = 0x7FFFFF;

struct A2D_M24_CIE {
  UINT8 obj_type;
  UINT16 samp_freq;
  UINT8 chnl;
  BOOLEAN vbr;
  UINT32 bitrate;
};

// Build: 12 for fields outside their bits or bitpools outside 2..250 (minimum above maximum);
// else the element (7 bytes) and 0.
UINT8 A2D_BldSbcInfo(UINT8 media_type, const A2D_SBC_CIE* p_ie, UINT8* p_result);
// Parse: 12 on NULL, 13 for another length or codec; for a configuration (for_caps FALSE) every
// field must have one bit, checked allocation, subbands, block length, channel mode, frequency;
// then the bitpools (0xCB minimum, 0xCD maximum, the latter winning). The record is filled.
UINT8 A2D_ParsSbcInfo(A2D_SBC_CIE* p_ie, const UINT8* p_info, BOOLEAN for_caps);
UINT8 A2D_BldM12Info(UINT8 media_type, const A2D_M12_CIE* p_ie, UINT8* p_result);
UINT8 A2D_ParsM12Info(A2D_M12_CIE* p_ie, const UINT8* p_info, BOOLEAN for_caps);
UINT8 A2D_BldM24Info(UINT8 media_type, const A2D_M24_CIE* p_ie, UINT8* p_result);
UINT8 A2D_ParsM24Info(A2D_M24_CIE* p_ie, const UINT8* p_info, BOOLEAN for_caps);

// ---- Configuration helpers of the AV call-outs ----
// Picks an SBC configuration from the peer's capability element (rewritten with it, media type
// 0, on success) within the own capabilities, preferring `p_pref`'s values. The last error met,
// or 0.
UINT8 bta_av_sbc_select_cfg(UINT8* p_peer, const A2D_SBC_CIE* p_cap, const A2D_SBC_CIE* p_pref);
// The first field of a configuration element that the capabilities do not allow, or 0.
UINT8 bta_av_sbc_check_cfg(const UINT8* p_cfg, const A2D_SBC_CIE* p_cap);
UINT8 bta_av_m12_check_cfg(const UINT8* p_cfg, const A2D_M12_CIE* p_cap);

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
