// What the AV sink (module 18) calls out to the application, and how the application answers it:
// the sink's audio and video call-out tables in the order the sink's stream actions index them,
// the product's entries, and the call-ins with the messages they post to the sink. The tables
// start as the product's entries; a test puts its own in and bta_avk_co_reset() puts them back.
// Call-outs run in the BTU task; call-ins may be called from any task.
#pragma once

#include "base/bt_types.h"
#include "bta/av/bta_avk_api.h"
#include "bta/sys/bta_sys.h"

// The sink's audio call-out table, in slot order.
struct tBTA_AVK_CO_FUNCTS {
  // TRUE for each sink SEP; the sink asks for indexes 0 and 1.
  BOOLEAN (*init)(UINT8* p_codec_type, UINT8* p_codec_info, UINT8* p_num_protect, UINT8* p_protect_info,
                  UINT8 index);
  void (*disc_res)(UINT8 num_seps, UINT8 num_snk, const BD_ADDR addr);
  // 0 accepts the configuration written into p_codec_info.
  UINT8 (*getcfg)(UINT8 codec_type, UINT8* p_codec_info, UINT8* p_sep_info_idx, UINT8 seid, UINT8* p_num_protect,
                  UINT8* p_protect_info);
  // Answered with bta_avk_ci_setconfig.
  void (*setcfg)(UINT8 codec_type, const UINT8* p_codec_info, UINT8 seid, const BD_ADDR addr, UINT8 num_protect,
                 const UINT8* p_protect_info);
  void (*open)(UINT8 codec_type, const UINT8* p_codec_info, UINT16 mtu);
  void (*close)(void);
  void (*start)(UINT8 codec_type);
  void (*stop)(void);
  // Every media packet; the call-out owns and frees the buffer.
  void (*data)(UINT8 codec_type, BT_HDR* p_pkt, UINT32 time_stamp, UINT16 seq_num, UINT8 m_pt);
  // An error code, or 0 when the first delay report is due (sent with BTA_AvkDelayReport).
  void (*delay)(UINT16 err);
};
extern tBTA_AVK_CO_FUNCTS bta_avk_a2d_cos;

// The sink's video call-out table, in slot order; arguments otherwise as the audio table's.
struct tBTA_AVK_CO_VIDEO_FUNCTS {
  BOOLEAN (*init)(UINT8* p_codec_type, UINT8* p_codec_info, UINT8* p_num_protect, UINT8* p_protect_info,
                  UINT8 index);
  void (*disc_res)(UINT8 num_seps, UINT8 num_snk, const BD_ADDR addr);
  UINT8 (*getcfg)(UINT8 codec_type, UINT8* p_codec_info, UINT8* p_sep_info_idx, UINT8 seid, UINT8* p_num_protect,
                  UINT8* p_protect_info);
  void (*setcfg)(UINT8 codec_type, const UINT8* p_codec_info, UINT8 seid, const BD_ADDR addr, UINT8 num_protect,
                 const UINT8* p_protect_info);
  // The application hands AVDTP its reassembly buffer for `avdt_handle` (AVDT_SetMediaBuf).
  void (*open)(UINT8 codec_type, const UINT8* p_codec_info, UINT8 avdt_handle, UINT16 mtu);
  void (*close)(void);
  void (*start)(UINT8 codec_type);
  void (*stop)(void);
  // One whole frame; the data stays AVDTP's.
  void (*data)(UINT8 codec_type, UINT8* p_data, UINT32 len, UINT32 time_stamp, UINT16 seq_num, UINT8 m_pt,
               UINT8 avdt_handle);
  void (*delay)(UINT16 err);
};
extern tBTA_AVK_CO_VIDEO_FUNCTS bta_avk_vdp_cos;

// The product's entries in both tables.
void bta_avk_co_reset(void);
// With UCODEC running (UCODEC_Init), the audio entries configure, open and close it and post every
// received SBC packet to its mailbox; off (the start) they drop the media.
void bta_avk_co_play_to_ucodec(BOOLEAN on);

// ----- Call-ins and their messages (module 18) -----------------------------------------------------

constexpr UINT16 BTA_AVK_CI_SETCONFIG_OK_EVT = BTA_SYS_EVT_START(BTA_ID_AVK) + 0x18;    // 0x1218
constexpr UINT16 BTA_AVK_CI_SETCONFIG_FAIL_EVT = BTA_SYS_EVT_START(BTA_ID_AVK) + 0x19;  // 0x1219
constexpr UINT16 BTA_AVK_CI_CP_SCMS_EVT = BTA_SYS_EVT_START(BTA_ID_AVK) + 0x1A;         // 0x121A

struct tBTA_AVK_CI_SETCONFIG {
  BT_HDR hdr;  // layer_specific: the sink handle
  UINT8 err_code;
  UINT8 category;
};

struct tBTA_AVK_CI_CP_SCMS {
  BT_HDR hdr;  // layer_specific: the sink handle
  BOOLEAN enable;
  UINT8 scms_hdr;
};

// err_code 0 accepts the peer's configuration, any other refuses it with that code.
void bta_avk_ci_setconfig(UINT8 hndl, UINT8 err_code, UINT8 category);
void bta_avk_ci_cp_scms(UINT8 hndl, BOOLEAN enable, UINT8 scms_hdr);
