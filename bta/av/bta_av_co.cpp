// The product's AV call-outs (a test application until the media path is built).
#include "bta/av/bta_av_int.h"

BOOLEAN bta_av_co_init(UINT8* p_codec_type, UINT8* p_codec_info, UINT8* p_num_protect, UINT8* p_protect_info, UINT8 index) {
  APPL_TRACE_DEBUG("bta_av_co_init (not built yet)");
  return FALSE;
}

void bta_av_co_audio_disc_res(tBTA_AV_HNDL hndl, UINT8 num_seps, UINT8 num_snk, const BD_ADDR addr) {
  APPL_TRACE_DEBUG("bta_av_co_audio_disc_res (not built yet)");
}

UINT8 bta_av_co_audio_getconfig(tBTA_AV_HNDL hndl, UINT8 codec_type, UINT8* p_codec_info, UINT8* p_sep_info_idx, UINT8 seid, UINT8* p_num_protect, UINT8* p_protect_info) {
  APPL_TRACE_DEBUG("bta_av_co_audio_getconfig (not built yet)");
  return 0;
}

void bta_av_co_audio_setconfig(tBTA_AV_HNDL hndl, UINT8 codec_type, const UINT8* p_codec_info, UINT8 seid, const BD_ADDR addr, UINT8 num_protect, const UINT8* p_protect_info) {
  APPL_TRACE_DEBUG("bta_av_co_audio_setconfig (not built yet)");
}

void bta_av_co_audio_open(tBTA_AV_HNDL hndl, UINT8 codec_type, const UINT8* p_codec_info, UINT16 mtu) {
  APPL_TRACE_DEBUG("bta_av_co_audio_open (not built yet)");
}

void bta_av_co_audio_close(tBTA_AV_HNDL hndl, UINT8 codec_type, UINT16 mtu) {
  APPL_TRACE_DEBUG("bta_av_co_audio_close (not built yet)");
}

void bta_av_co_audio_start(tBTA_AV_HNDL hndl, UINT8 codec_type, const UINT8* p_codec_info, BOOLEAN* p_no_rtp_hdr) {
  APPL_TRACE_DEBUG("bta_av_co_audio_start (not built yet)");
}

void bta_av_co_audio_stop(tBTA_AV_HNDL hndl, UINT8 codec_type) {
  APPL_TRACE_DEBUG("bta_av_co_audio_stop (not built yet)");
}

void* bta_av_co_audio_src_data_path(UINT8 codec_type, UINT32* p_len, UINT32* p_timestamp) {
  APPL_TRACE_DEBUG("bta_av_co_audio_src_data_path (not built yet)");
  return nullptr;
}

void bta_av_co_audio_delay(tBTA_AV_HNDL hndl, UINT16 delay) {
  APPL_TRACE_DEBUG("bta_av_co_audio_delay (not built yet)");
}

UINT8 bta_av_co_audio_get_cp_info(tBTA_AV_HNDL hndl, UINT8* p_num_protect, UINT8* p_protect_info) {
  APPL_TRACE_DEBUG("bta_av_co_audio_get_cp_info (not built yet)");
  return 0;
}

void bta_av_co_audio_starting(tBTA_AV_HNDL hndl) {
  APPL_TRACE_DEBUG("bta_av_co_audio_starting (not built yet)");
}

void bta_av_co_audio_drop(tBTA_AV_HNDL hndl) {
  APPL_TRACE_DEBUG("bta_av_co_audio_drop (not built yet)");
}

void bta_av_co_get_codec_info(tBTA_AV_HNDL hndl, UINT8* p_info) {
  APPL_TRACE_DEBUG("bta_av_co_get_codec_info (not built yet)");
}

void bta_av_co_video_report_rr(UINT32 packet_lost) {
  APPL_TRACE_DEBUG("bta_av_co_video_report_rr (not built yet)");
}

void bta_av_co_set_video_cfg(UINT8 status, UINT8 avdt_handle) {
  APPL_TRACE_DEBUG("bta_av_co_set_video_cfg (not built yet)");
}

tBTA_AV_CO_FUNCTS bta_av_a2d_cos;
tBTA_AV_CO_DIRECT bta_av_co_direct;

void bta_av_co_reset(void) {
  bta_av_a2d_cos = {bta_av_co_init,          bta_av_co_audio_disc_res, bta_av_co_audio_getconfig,
                    bta_av_co_audio_setconfig, bta_av_co_audio_open,   bta_av_co_audio_close,
                    bta_av_co_audio_start,   bta_av_co_audio_stop,     bta_av_co_audio_src_data_path,
                    bta_av_co_audio_delay,   bta_av_co_audio_get_cp_info};
  bta_av_co_direct = {bta_av_co_audio_starting, bta_av_co_audio_drop, bta_av_co_get_codec_info,
                      bta_av_co_video_report_rr, bta_av_co_set_video_cfg};
}

namespace {
struct CoInit {
  CoInit() { bta_av_co_reset(); }
} co_init;
}  // namespace
