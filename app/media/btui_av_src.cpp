/*
 * Binds an AV stream to the file play control. btui_av_src_open builds a tBTUI_AV_OPEN from the
 * stream's parameters and hands it over; the start and data call-outs then work on
 * btui_av_file_cb.open and on g_src, which remembers the codec type, the pending first start and
 * the running time stamp. Packets come back through the out queue: DataReady signals the stream,
 * which fetches them with btui_av_src_data. The open has to come before a start or a data request,
 * since it resets g_src.
 */
#include "app/media/btui_av_src.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "app/media/btui_av_file.h"
#include "app/media/btui_av_play.h"
#include "app/media/btui_av_timer.h"
#include "bta/av/bta_av_api.h"
#include "bta/av/bta_av_ci.h"
#include "bta/sys/bta_sys.h"
#include "gki/gki.h"
#include "host/btui_cfg.h"
#include "os/sync.h"
#include "stack/a2dp/a2d_api.h"
#include "stack/avdt/avdt_api.h"

namespace {

struct tSRC_CB {
  UINT8 handle;
  UINT8 codec_type;
  bool fresh;          // opened, not yet started: the first start plays the item from its start
  UINT32 time_stamp;   // of the next packet
};
tSRC_CB g_src;

// The module queued packets: the stream takes them in the BTU task.
void DataReady(UINT8 ready) {
  if (ready) bta_av_ci_src_data_ready(BTA_AV_CHNL_AUDIO);
}

}  // namespace

void btui_av_src_open(UINT8 handle, UINT8 codec_type, const UINT8* p_codec_info, UINT16 mtu) {
  std::lock_guard<os::RecursiveMutex> g(btui_av_media_lock());
  APPL_TRACE_DEBUG("btui_av_src_open h:x%x codec:%d mtu:%d", handle, codec_type, mtu);
  tBTUI_AV_OPEN open{};
  open.p_cback = DataReady;
  open.line_speed_normal = btui_cfg.av_line_speed_kbps;
  open.line_speed_busy = btui_cfg.av_line_speed_busy;
  open.line_speed_swamped = btui_cfg.av_line_speed_swampd;
  open.offset = AVDT_MEDIA_OFFSET;
  open.mtu = mtu;
  open.pool_id = BTUI_AV_SRC_POOL_ID;
  open.q_limit = BTUI_AV_SRC_Q_LIMIT;
  if (p_codec_info != nullptr) {
    // The first byte counts the bytes after it, so a value of 6 copies 7; the size of the field
    // caps a larger count.
    const size_t len = std::min<size_t>(size_t{p_codec_info[0]} + 1, sizeof open.cur_codec_info);
    std::memcpy(open.cur_codec_info, p_codec_info, len);
    std::memcpy(open.peer_codec_info, p_codec_info, len);
    if (codec_type == A2D_MEDIA_CT_SBC) A2D_ParsSbcInfo(&open.cur_cie.sbc, open.cur_codec_info, FALSE);
    else if (codec_type == A2D_MEDIA_CT_M12) A2D_ParsM12Info(&open.cur_cie.m12, open.cur_codec_info, FALSE);
  }
  g_src = {handle, codec_type, true, 0};
  btui_av_audio_open1(&open, p_codec_info, FALSE);
}

void btui_av_src_start(UINT8 handle, UINT8 codec_type, const UINT8* p_codec_info) {
  (void)p_codec_info;
  std::lock_guard<os::RecursiveMutex> g(btui_av_media_lock());
  APPL_TRACE_DEBUG("btui_av_src_start h:x%x codec:%d fresh:%d", handle, codec_type, g_src.fresh);
  tBTUI_AV_FILE_CB& cb = btui_av_file_cb;
  cb.open.started = 1;
  if (g_src.fresh) {
    // Cleared before the resume call, so a later start without a new open takes the timer path
    // below.
    g_src.fresh = false;
    // TRUE: the file needs another configuration; the stream starts again once it has it.
    btui_av_audio_resume_play();
    return;
  }
  if (cb.p_if == nullptr || cb.p_if->time == nullptr) return;
  // The module writes its tick period first, because the timer is started with that value.
  cb.p_if->time(&cb.open.tick_period_ms);
  btui_av_start_timer(0, cb.open.tick_period_ms);
}

void btui_av_src_stop(UINT8 handle) {
  APPL_TRACE_DEBUG("btui_av_src_stop h:x%x", handle);
  btui_av_audio_stop1();
}

void btui_av_src_close(UINT8 handle) {
  APPL_TRACE_DEBUG("btui_av_src_close h:x%x", handle);
  btui_av_audio_close1();
}

void* btui_av_src_data(UINT8 codec_type, UINT32* p_len, UINT32* p_timestamp) {
  std::lock_guard<os::RecursiveMutex> g(btui_av_media_lock());
  // A mismatch returns before the dequeue, so the packets stay queued.
  if (codec_type != g_src.codec_type) return nullptr;
  auto* p_buf = static_cast<BT_HDR*>(GKI_dequeue(&btui_av_file_cb.open.out_q));
  if (p_buf == nullptr) return nullptr;
  if (p_len != nullptr) *p_len = p_buf->len;
  if (p_timestamp != nullptr) *p_timestamp = g_src.time_stamp;
  // event holds the packet's time-stamp step: steps of 1920 give the stamps 0, 1920 and 3840.
  g_src.time_stamp += p_buf->event;
  return p_buf;
}
