// The AV source's call-outs as this system's test application answers them: one SBC source end
// point, a configuration taken from the peer's capabilities within our own, an acceptor that
// accepts what it can play and refuses the rest, a media clock on the BTA timer list that turns a
// test tone into SBC packets while a stream is started, and no video end point. The tables hold
// these entries until a test (or the later application) puts its own in; bta_av_co_reset puts
// them back.
#include <algorithm>
#include <cstring>

#include "bta/av/bta_av_ci.h"
#include "bta/av/bta_av_co.h"
#include "bta/av/bta_av_co_sbc.h"
#include "bta/av/bta_av_int.h"
#include "bta/sys/bta_sys.h"
#include "stack/a2dp/a2d_api.h"

namespace {

// Our capabilities: 44.1 and 48 kHz, every mode, block length, subband count and allocation,
// bitpools 2 to 53 (the high-quality setting of joint stereo at 44.1 kHz).
constexpr A2D_SBC_CIE kSbcCaps = {
    A2D_SBC_IE_SAMP_FREQ_44 | A2D_SBC_IE_SAMP_FREQ_48,
    A2D_SBC_IE_CH_MD_MONO | A2D_SBC_IE_CH_MD_DUAL | A2D_SBC_IE_CH_MD_STEREO | A2D_SBC_IE_CH_MD_JOINT,
    A2D_SBC_IE_BLOCKS_4 | A2D_SBC_IE_BLOCKS_8 | A2D_SBC_IE_BLOCKS_12 | A2D_SBC_IE_BLOCKS_16,
    A2D_SBC_IE_SUBBAND_4 | A2D_SBC_IE_SUBBAND_8,
    A2D_SBC_IE_ALLOC_MD_S | A2D_SBC_IE_ALLOC_MD_L,
    53,
    A2D_SBC_IE_MIN_BITPOOL};
// What we take from a peer's capabilities when it has it.
constexpr A2D_SBC_CIE kSbcPref = {A2D_SBC_IE_SAMP_FREQ_44, A2D_SBC_IE_CH_MD_JOINT, A2D_SBC_IE_BLOCKS_16,
                                  A2D_SBC_IE_SUBBAND_8,    A2D_SBC_IE_ALLOC_MD_L,  53,
                                  A2D_SBC_IE_MIN_BITPOOL};
constexpr UINT8 kSbcSepIndex = 0;
constexpr UINT8 kNumSeps = 1;
// AVDTP error of a configuration we cannot play (unsupported configuration).
constexpr UINT8 kBadConfig = 0x29;
constexpr UINT8 kAvdtCategoryCodec = 7;  // media codec service category
// The media clock runs on the BTA list's own period.
constexpr UINT32 kMediaTickMs = BTA_SYS_TIMER_PERIOD_MS;

struct Stream {
  BOOLEAN open;
  BOOLEAN started;
  UINT8 codec_info[AVDT_CODEC_SIZE];
  UINT16 mtu;
};

struct App {
  Stream streams[BTA_AV_NUM_STRS];
  tBTA_AV_CO_SBC src;
  tGKI_TIMER_LIST_ENT clock;
  UINT32 drops;
};
App app;

Stream* StreamOf(tBTA_AV_HNDL hndl) {
  const int idx = (hndl & BTA_AV_HNDL_MSK) - 1;
  if ((hndl & BTA_AV_CHNL_MSK) != BTA_AV_CHNL_AUDIO || idx < 0 || idx >= BTA_AV_NUM_STRS) return nullptr;
  return &app.streams[idx];
}

bool AnyStarted() {
  for (const Stream& s : app.streams)
    if (s.started) return true;
  return false;
}

void MediaTick(tGKI_TIMER_LIST_ENT* p_tle) {
  if (bta_av_co_sbc_tick(&app.src, kMediaTickMs) > 0) bta_av_ci_src_data_ready(BTA_AV_CHNL_AUDIO);
  bta_sys_timer_start(p_tle, 0, kMediaTickMs);
}

// An element is its length byte and that many bytes, within the 10 AVDTP keeps.
void CopyCodecInfo(UINT8* p_dst, const UINT8* p_src) {
  std::memset(p_dst, 0, AVDT_CODEC_SIZE);
  std::memcpy(p_dst, p_src, std::min<size_t>(size_t{p_src[0]} + 1, AVDT_CODEC_SIZE));
}

void StopClock() {
  bta_sys_timer_stop(&app.clock);
  bta_av_co_sbc_reset(&app.src);
}

}  // namespace

tBTA_AV_CO_FUNCTS bta_av_a2d_cos;
tBTA_AV_CO_FUNCTS bta_av_vdp_cos;
tBTA_AV_CO_DIRECT bta_av_co_direct;

void bta_av_co_reset(void) {
  bta_av_a2d_cos = {bta_av_co_init,          bta_av_co_audio_disc_res, bta_av_co_audio_getconfig,
                    bta_av_co_audio_setconfig, bta_av_co_audio_open,   bta_av_co_audio_close,
                    bta_av_co_audio_start,   bta_av_co_audio_stop,     bta_av_co_audio_src_data_path,
                    bta_av_co_audio_delay,   bta_av_co_audio_get_cp_info};
  bta_av_vdp_cos = {bta_av_co_video_init,      bta_av_co_video_disc_res, bta_av_co_video_getconfig,
                    bta_av_co_video_setconfig, bta_av_co_video_open,     bta_av_co_video_close,
                    bta_av_co_video_start,     bta_av_co_video_stop,     bta_av_co_video_src_data_path,
                    bta_av_co_video_delay,     bta_av_co_video_get_cp_info};
  bta_av_co_direct = {bta_av_co_audio_starting, bta_av_co_audio_drop, bta_av_co_get_codec_info,
                      bta_av_co_video_report_rr, bta_av_co_set_video_cfg};
  // The stack is down: the media clock is in no timer list.
  std::memset(&app, 0, sizeof(app));
}

BOOLEAN bta_av_co_init(UINT8* p_codec_type, UINT8* p_codec_info, UINT8* p_num_protect, UINT8* p_protect_info,
                       UINT8 index) {
  (void)p_protect_info;
  if (index >= kNumSeps) return FALSE;
  *p_codec_type = A2D_MEDIA_CT_SBC;
  *p_num_protect = 0;
  return A2D_BldSbcInfo(AVDT_MEDIA_AUDIO, &kSbcCaps, p_codec_info) == A2D_SUCCESS;
}

void bta_av_co_audio_disc_res(tBTA_AV_HNDL hndl, UINT8 num_seps, UINT8 num_snk, const BD_ADDR addr) {
  (void)addr;
  APPL_TRACE_DEBUG("bta_av_co_audio_disc_res h:x%x num_seps:%d num_snk:%d", hndl, num_seps, num_snk);
}

UINT8 bta_av_co_audio_getconfig(tBTA_AV_HNDL hndl, UINT8 codec_type, UINT8* p_codec_info, UINT8* p_sep_info_idx,
                                UINT8 seid, UINT8* p_num_protect, UINT8* p_protect_info) {
  (void)p_sep_info_idx;
  (void)p_protect_info;
  if (codec_type != A2D_MEDIA_CT_SBC) {
    APPL_TRACE_DEBUG("bta_av_co_audio_getconfig h:x%x seid:%d codec %d not ours", hndl, seid, codec_type);
    return A2D_WRONG_CODEC;
  }
  const UINT8 result = bta_av_sbc_select_cfg(p_codec_info, &kSbcCaps, &kSbcPref);
  APPL_TRACE_DEBUG("bta_av_co_audio_getconfig h:x%x seid:%d result:x%x", hndl, seid, result);
  if (result == A2D_SUCCESS) *p_num_protect = 0;
  return result;
}

void bta_av_co_audio_setconfig(tBTA_AV_HNDL hndl, UINT8 codec_type, const UINT8* p_codec_info, UINT8 seid,
                               const BD_ADDR addr, UINT8 num_protect, const UINT8* p_protect_info) {
  (void)addr;
  (void)p_protect_info;
  const bool playable = codec_type == A2D_MEDIA_CT_SBC && num_protect == 0 &&
                        bta_av_sbc_check_cfg(p_codec_info, &kSbcCaps) == A2D_SUCCESS;
  APPL_TRACE_DEBUG("bta_av_co_audio_setconfig h:x%x seid:%d playable:%d", hndl, seid, playable);
  if (playable) bta_av_ci_setconfig(hndl, AVDT_SUCCESS, 0, 0, nullptr, FALSE);
  else bta_av_ci_setconfig(hndl, AVDT_ERR_UNSUP_CFG, kAvdtCategoryCodec, 0, nullptr, FALSE);
}

void bta_av_co_audio_open(tBTA_AV_HNDL hndl, UINT8 codec_type, const UINT8* p_codec_info, UINT16 mtu) {
  Stream* p = StreamOf(hndl);
  APPL_TRACE_DEBUG("bta_av_co_audio_open h:x%x codec:%d mtu:%d", hndl, codec_type, mtu);
  if (p == nullptr) return;
  p->open = TRUE;
  p->mtu = mtu;
  CopyCodecInfo(p->codec_info, p_codec_info);
}

void bta_av_co_audio_close(tBTA_AV_HNDL hndl, UINT8 codec_type, UINT16 mtu) {
  Stream* p = StreamOf(hndl);
  APPL_TRACE_DEBUG("bta_av_co_audio_close h:x%x codec:%d mtu:%d", hndl, codec_type, mtu);
  if (p == nullptr) return;
  std::memset(p, 0, sizeof(*p));
  if (!AnyStarted()) StopClock();
}

void bta_av_co_audio_start(tBTA_AV_HNDL hndl, UINT8 codec_type, const UINT8* p_codec_info, BOOLEAN* p_no_rtp_hdr) {
  *p_no_rtp_hdr = FALSE;
  Stream* p = StreamOf(hndl);
  if (p == nullptr) return;
  CopyCodecInfo(p->codec_info, p_codec_info);
  p->started = TRUE;
  // One source feeds every started stream (the stack copies its packets to the others): the
  // first stream to start sets it up.
  if (app.src.configured) return;
  if (codec_type != A2D_MEDIA_CT_SBC || !bta_av_co_sbc_config(&app.src, p_codec_info, p->mtu)) {
    APPL_TRACE_ERROR("bta_av_co_audio_start h:x%x: no media for codec %d, mtu %d", hndl, codec_type, p->mtu);
    return;
  }
  APPL_TRACE_DEBUG("bta_av_co_audio_start h:x%x bitpool:%d frame:%d frames/packet:%d", hndl, app.src.enc.s16BitPool,
                   app.src.frame_len, app.src.frames_per_pkt);
  app.clock.p_cback = MediaTick;
  bta_sys_timer_start(&app.clock, 0, kMediaTickMs);
}

void bta_av_co_audio_stop(tBTA_AV_HNDL hndl, UINT8 codec_type) {
  APPL_TRACE_DEBUG("bta_av_co_audio_stop h:x%x codec:%d", hndl, codec_type);
  Stream* p = StreamOf(hndl);
  if (p != nullptr) p->started = FALSE;
  if (!AnyStarted()) StopClock();
}

void* bta_av_co_audio_src_data_path(UINT8 codec_type, UINT32* p_len, UINT32* p_timestamp) {
  if (codec_type != A2D_MEDIA_CT_SBC) return nullptr;
  BT_HDR* p_buf = bta_av_co_sbc_take(&app.src, p_timestamp);
  if (p_buf != nullptr) *p_len = p_buf->len;
  return p_buf;
}

void bta_av_co_audio_delay(tBTA_AV_HNDL hndl, UINT16 delay) {
  APPL_TRACE_DEBUG("bta_av_co_audio_delay h:x%x delay:%d", hndl, delay);
}

UINT8 bta_av_co_audio_get_cp_info(tBTA_AV_HNDL hndl, UINT8* p_num_protect, UINT8* p_protect_info) {
  (void)hndl;
  (void)p_protect_info;
  *p_num_protect = 0;
  return 0;
}

void bta_av_co_audio_starting(tBTA_AV_HNDL hndl) { bta_av_ci_startok(hndl); }

void bta_av_co_audio_drop(tBTA_AV_HNDL hndl) {
  ++app.drops;
  APPL_TRACE_DEBUG("bta_av_co_audio_drop h:x%x drops:%u", hndl, app.drops);
}

void bta_av_co_get_codec_info(tBTA_AV_HNDL hndl, UINT8* p_info) {
  (void)hndl;
  std::memset(p_info, 0, BTA_AV_CO_CODEC_INFO_LEN);
}

void bta_av_co_video_report_rr(UINT32 packet_lost) { (void)packet_lost; }

void bta_av_co_set_video_cfg(UINT8 status, UINT8 avdt_handle) {
  (void)status;
  (void)avdt_handle;
}

// ----- Video: this build streams none --------------------------------------------------------------

BOOLEAN bta_av_co_video_init(UINT8* p_codec_type, UINT8* p_codec_info, UINT8* p_num_protect, UINT8* p_protect_info,
                             UINT8 index) {
  return FALSE;
}

void bta_av_co_video_disc_res(tBTA_AV_HNDL hndl, UINT8 num_seps, UINT8 num_snk, const BD_ADDR addr) {
}

UINT8 bta_av_co_video_getconfig(tBTA_AV_HNDL hndl, UINT8 codec_type, UINT8* p_codec_info, UINT8* p_sep_info_idx,
                                UINT8 seid, UINT8* p_num_protect, UINT8* p_protect_info) {
  return A2D_WRONG_CODEC;
}

void bta_av_co_video_setconfig(tBTA_AV_HNDL hndl, UINT8 codec_type, const UINT8* p_codec_info, UINT8 seid,
                               const BD_ADDR addr, UINT8 num_protect, const UINT8* p_protect_info) {
  bta_av_ci_setconfig(hndl, AVDT_ERR_UNSUP_CFG, kAvdtCategoryCodec, 0, nullptr, FALSE);
}

void bta_av_co_video_open(tBTA_AV_HNDL hndl, UINT8 codec_type, const UINT8* p_codec_info, UINT16 mtu) {
}

void bta_av_co_video_close(tBTA_AV_HNDL hndl, UINT8 codec_type, UINT16 mtu) {
}

void bta_av_co_video_start(tBTA_AV_HNDL hndl, UINT8 codec_type, const UINT8* p_codec_info, BOOLEAN* p_no_rtp_hdr) {
  *p_no_rtp_hdr = FALSE;
}

void bta_av_co_video_stop(tBTA_AV_HNDL hndl, UINT8 codec_type) {
}

void* bta_av_co_video_src_data_path(UINT8 codec_type, UINT32* p_len, UINT32* p_timestamp) {
  return nullptr;
}

void bta_av_co_video_delay(tBTA_AV_HNDL hndl, UINT16 delay) {
}

UINT8 bta_av_co_video_get_cp_info(tBTA_AV_HNDL hndl, UINT8* p_num_protect, UINT8* p_protect_info) {
  *p_num_protect = 0;
  return 0;
}

namespace {
struct CoInit {
  CoInit() { bta_av_co_reset(); }
} co_init;
}  // namespace
