// What the BTA AV source calls out to the application: every codec, media-data and
// content-protection decision. An SCB holds a pointer to one eleven-slot table in the order the
// stream actions index it; the direct call-outs sit in a table of their own. Both tables start as
// the product's entries; a test puts recording fakes in their place and bta_av_co_reset() puts the
// product's back. All call-outs run in the BTU task.
#pragma once

#include "base/bt_types.h"
#include "bta/av/bta_av_api.h"

// The source's call-out table, in slot order.
struct tBTA_AV_CO_FUNCTS {
  // TRUE when a SEP exists for `index`; the stack asks for 0..9 and stops at the first FALSE.
  BOOLEAN (*init)(UINT8* p_codec_type, UINT8* p_codec_info, UINT8* p_num_protect, UINT8* p_protect_info,
                  UINT8 index);
  void (*disc_res)(tBTA_AV_HNDL hndl, UINT8 num_seps, UINT8 num_snk, const BD_ADDR addr);
  // 0 accepts the configuration written into p_codec_info; non-zero moves on to the next peer SEP.
  UINT8 (*getcfg)(tBTA_AV_HNDL hndl, UINT8 codec_type, UINT8* p_codec_info, UINT8* p_sep_info_idx, UINT8 seid,
                  UINT8* p_num_protect, UINT8* p_protect_info);
  // Answered with bta_av_ci_setconfig.
  void (*setcfg)(tBTA_AV_HNDL hndl, UINT8 codec_type, const UINT8* p_codec_info, UINT8 seid,
                 const BD_ADDR addr, UINT8 num_protect, const UINT8* p_protect_info);
  void (*open)(tBTA_AV_HNDL hndl, UINT8 codec_type, const UINT8* p_codec_info, UINT16 mtu);
  void (*close)(tBTA_AV_HNDL hndl, UINT8 codec_type, UINT16 mtu);
  void (*start)(tBTA_AV_HNDL hndl, UINT8 codec_type, const UINT8* p_codec_info, BOOLEAN* p_no_rtp_hdr);
  void (*stop)(tBTA_AV_HNDL hndl, UINT8 codec_type);
  // The next media buffer (payload after room for the AVDTP and L2CAP headers), or null.
  void* (*data)(UINT8 codec_type, UINT32* p_len, UINT32* p_timestamp);
  void (*delay)(tBTA_AV_HNDL hndl, UINT16 delay);  // 1/10 ms
  // 0, or 0x0A to fail a reconfiguration.
  UINT8 (*get_cp_info)(tBTA_AV_HNDL hndl, UINT8* p_num_protect, UINT8* p_protect_info);
};

constexpr int BTA_AV_CO_INIT = 0;
constexpr int BTA_AV_CO_DISC_RES = 1;
constexpr int BTA_AV_CO_GETCFG = 2;
constexpr int BTA_AV_CO_SETCFG = 3;
constexpr int BTA_AV_CO_OPEN = 4;
constexpr int BTA_AV_CO_CLOSE = 5;
constexpr int BTA_AV_CO_START = 6;
constexpr int BTA_AV_CO_STOP = 7;
constexpr int BTA_AV_CO_DATAPATH = 8;
constexpr int BTA_AV_CO_DELAY = 9;
constexpr int BTA_AV_CO_GET_CP_INFO = 10;

// The audio table an audio SCB points at.
extern tBTA_AV_CO_FUNCTS bta_av_a2d_cos;

// The video table a video SCB points at: the same slots over video codec elements; its data
// call-out gives the next whole video frame (the application's until the next call) and its length.
extern tBTA_AV_CO_FUNCTS bta_av_vdp_cos;
BOOLEAN bta_av_co_video_init(UINT8* p_codec_type, UINT8* p_codec_info, UINT8* p_num_protect, UINT8* p_protect_info,
                             UINT8 index);
void bta_av_co_video_disc_res(tBTA_AV_HNDL hndl, UINT8 num_seps, UINT8 num_snk, const BD_ADDR addr);
UINT8 bta_av_co_video_getconfig(tBTA_AV_HNDL hndl, UINT8 codec_type, UINT8* p_codec_info, UINT8* p_sep_info_idx,
                                UINT8 seid, UINT8* p_num_protect, UINT8* p_protect_info);
void bta_av_co_video_setconfig(tBTA_AV_HNDL hndl, UINT8 codec_type, const UINT8* p_codec_info, UINT8 seid,
                               const BD_ADDR addr, UINT8 num_protect, const UINT8* p_protect_info);
void bta_av_co_video_open(tBTA_AV_HNDL hndl, UINT8 codec_type, const UINT8* p_codec_info, UINT16 mtu);
void bta_av_co_video_close(tBTA_AV_HNDL hndl, UINT8 codec_type, UINT16 mtu);
void bta_av_co_video_start(tBTA_AV_HNDL hndl, UINT8 codec_type, const UINT8* p_codec_info, BOOLEAN* p_no_rtp_hdr);
void bta_av_co_video_stop(tBTA_AV_HNDL hndl, UINT8 codec_type);
void* bta_av_co_video_src_data_path(UINT8 codec_type, UINT32* p_len, UINT32* p_timestamp);
void bta_av_co_video_delay(tBTA_AV_HNDL hndl, UINT16 delay);
UINT8 bta_av_co_video_get_cp_info(tBTA_AV_HNDL hndl, UINT8* p_num_protect, UINT8* p_protect_info);

// The direct call-outs.
struct tBTA_AV_CO_DIRECT {
  // A peer started the stream or it resumes after SCO; answered with bta_av_ci_startok.
  void (*audio_starting)(tBTA_AV_HNDL hndl);
  void (*audio_drop)(tBTA_AV_HNDL hndl);
  // Fills the 18-byte codec record the multimedia light stack gets at start.
  void (*get_codec_info)(tBTA_AV_HNDL hndl, UINT8* p_info);
  void (*video_report_rr)(UINT32 packet_lost);
  void (*set_video_cfg)(UINT8 status, UINT8 avdt_handle);
};
extern tBTA_AV_CO_DIRECT bta_av_co_direct;
constexpr int BTA_AV_CO_CODEC_INFO_LEN = 18;

// The product's entries in both tables.
void bta_av_co_reset(void);

// The product's call-outs (the defaults of the tables).
BOOLEAN bta_av_co_init(UINT8* p_codec_type, UINT8* p_codec_info, UINT8* p_num_protect, UINT8* p_protect_info,
                       UINT8 index);
void bta_av_co_audio_disc_res(tBTA_AV_HNDL hndl, UINT8 num_seps, UINT8 num_snk, const BD_ADDR addr);
UINT8 bta_av_co_audio_getconfig(tBTA_AV_HNDL hndl, UINT8 codec_type, UINT8* p_codec_info, UINT8* p_sep_info_idx,
                                UINT8 seid, UINT8* p_num_protect, UINT8* p_protect_info);
void bta_av_co_audio_setconfig(tBTA_AV_HNDL hndl, UINT8 codec_type, const UINT8* p_codec_info, UINT8 seid,
                               const BD_ADDR addr, UINT8 num_protect, const UINT8* p_protect_info);
void bta_av_co_audio_open(tBTA_AV_HNDL hndl, UINT8 codec_type, const UINT8* p_codec_info, UINT16 mtu);
void bta_av_co_audio_close(tBTA_AV_HNDL hndl, UINT8 codec_type, UINT16 mtu);
void bta_av_co_audio_start(tBTA_AV_HNDL hndl, UINT8 codec_type, const UINT8* p_codec_info, BOOLEAN* p_no_rtp_hdr);
void bta_av_co_audio_stop(tBTA_AV_HNDL hndl, UINT8 codec_type);
void* bta_av_co_audio_src_data_path(UINT8 codec_type, UINT32* p_len, UINT32* p_timestamp);
void bta_av_co_audio_delay(tBTA_AV_HNDL hndl, UINT16 delay);
UINT8 bta_av_co_audio_get_cp_info(tBTA_AV_HNDL hndl, UINT8* p_num_protect, UINT8* p_protect_info);
void bta_av_co_audio_starting(tBTA_AV_HNDL hndl);
void bta_av_co_audio_drop(tBTA_AV_HNDL hndl);
void bta_av_co_get_codec_info(tBTA_AV_HNDL hndl, UINT8* p_info);
void bta_av_co_video_report_rr(UINT32 packet_lost);
void bta_av_co_set_video_cfg(UINT8 status, UINT8 avdt_handle);
