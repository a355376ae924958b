/*
 * Streams the samples of an MP4 audio track, one sample to a packet. Reading the configuration
 * opens the track and sets up the table walk; opening the stream parses the stream's and the
 * peer's codec elements; each tick then sends the sample due plus those owed, moving the walk on
 * by one for each sample it handles. The walk and the owed count live in the shared control block,
 * and the sync pair copies them across so that play can go on at the same sample.
 */
#include "app/media/btui_av_m4a.h"

#include <cstring>

#include "app/media/btui_av_stream.h"
#include "bta/sys/bta_sys.h"
#include "gki/gki.h"
#include "os/fs.h"

tBTUI_AV_M4A_CB btui_av_m4a_cb;

const tBTUI_AV_FILE_IF btui_av_m4a_if = {
    btui_av_m4a_init, btui_av_m4a_read_cfg, btui_av_m4a_open, [](tBTUI_AV_OPEN*) -> UINT8 { return FALSE; },
    btui_av_m4a_time, btui_av_m4a_close,    btui_av_m4a_tmr_cback, nullptr, nullptr,
};

namespace {

// Byte offsets of the module's values in the codec sync block.
constexpr size_t kSyncIdx = 0, kSyncChunkSample = 4, kSyncChunk = 8, kSyncPending = 12;

tBTUI_AV_M4A_CB& cb = btui_av_m4a_cb;

void CloseFile() {
  if (cb.p_file != nullptr) std::fclose(cb.p_file);
  cb.p_file = nullptr;
}

// Copying bytes lets a word sit at any offset without alignment rules. The words keep this
// machine's byte order.
void PutWord(tBTUI_AV_SYNC_INFO* p, size_t at, UINT32 v) { std::memcpy(reinterpret_cast<UINT8*>(p) + at, &v, 4); }
UINT32 GetWord(const tBTUI_AV_SYNC_INFO* p, size_t at) {
  UINT32 v;
  std::memcpy(&v, reinterpret_cast<const UINT8*>(p) + at, 4);
  return v;
}

}  // namespace

void btui_av_m4a_init(void (*)(UINT8)) {
  CloseFile();
  cb = {};
}

UINT8 btui_av_m4a_read_cfg(const char* p_path, UINT8* p_codec_info) {
  CloseFile();
  cb.ended = FALSE;
  cb.p_file = btui_av_mp4_open_track(BTUI_AV_MP4_AUDIO, p_path, p_codec_info, &cb.tbl, &cb.walk);
  return cb.p_file != nullptr ? 0 : 1;
}

UINT8 btui_av_m4a_open(tBTUI_AV_OPEN* p_open, UINT8*) {
  if (p_open == nullptr) return FALSE;
  cb.p_cfg = p_open;
  cb.pending = 0;
  A2D_ParsM24Info(&cb.cur_cie, p_open->cur_codec_info, FALSE);
  A2D_ParsM24Info(&cb.peer_cie, p_open->peer_codec_info, TRUE);
  return FALSE;
}

void btui_av_m4a_time(UINT32* p_period_ms) {
  if (p_period_ms != nullptr) *p_period_ms = cb.tbl.period;
}

void btui_av_m4a_close() {
  CloseFile();
  cb.p_cfg = nullptr;
}

void btui_av_m4a_tmr_cback() {
  tBTUI_AV_OPEN* p_open = cb.p_cfg;
  // Samples that found no buffer on earlier ticks are due together with this tick's own.
  UINT32 to_send = cb.pending + 1u;
  if (p_open == nullptr || cb.p_file == nullptr) return;
  while (p_open->out_q.count > p_open->q_limit) GKI_freebuf(GKI_dequeue(&p_open->out_q));
  const UINT16 pkt_max = btui_av_stream_pkt_max(*p_open, 0, p_open->offset);
  tBTUI_AV_MP4_WALK& w = cb.walk;
  while (to_send > 0) {
    if (w.idx >= cb.tbl.last) {
      // Nothing owed can be paid past the last sample, so the debt is cancelled.
      cb.ended = TRUE;
      to_send = 0;
      break;
    }
    UINT32 size = 0;
    if (!btui_av_mp4_walk_size(&w, &size)) {
      APPL_TRACE_ERROR("btui_av_m4a: sample %d is not in the file's tables", w.idx);
      cb.ended = TRUE;
      break;
    }
    APPL_TRACE_DEBUG("size_offset: 0x%x, size: 0x%x, offset: 0x%x, idx: %d, last: %d", cb.tbl.size_offset, size,
                     static_cast<UINT32>(w.pos), w.idx, cb.tbl.last);
    // A sample too large for one packet is passed over, as nothing here splits one, and it does
    // not count as sent: the loop goes on to the next sample in the same tick.
    if (size > pkt_max) {
      APPL_TRACE_DEBUG("skip len %d", size);
    } else {
      auto* p_buf = static_cast<BT_HDR*>(GKI_getpoolbuf(p_open->pool_id));
      if (p_buf == nullptr) break;  // the same sample on the next tick
      p_buf->offset = p_open->offset;
      p_buf->len = 0;
      p_buf->layer_specific = 0;
      p_buf->event = static_cast<UINT16>(cb.tbl.period);
      UINT8* p_data = reinterpret_cast<UINT8*>(p_buf + 1) + p_buf->offset;
      const size_t got = os::SeekFile(cb.p_file, static_cast<int64_t>(w.pos), SEEK_SET)
                             ? std::fread(p_data, 1, size, cb.p_file)
                             : 0;
      APPL_TRACE_DEBUG("read len %d    delta t: %d", static_cast<int>(got), p_buf->event);
      // A short read frees the buffer and, like an oversized sample, leaves the debt unpaid while
      // the walk moves on.
      if (got == size) {
        --to_send;
        p_buf->len = static_cast<UINT16>(size);
        // In 90 kHz units: a 23 ms period gives 2070.
        p_buf->event = static_cast<UINT16>(cb.tbl.period * BTUI_AV_M4A_TS_PER_MS);
        GKI_enqueue(&p_open->out_q, p_buf);
      } else {
        GKI_freebuf(p_buf);
      }
    }
    // Takes this sample's size to move past it. A missing buffer leaves the loop before this
    // point, which is what keeps that sample for the next tick.
    btui_av_mp4_walk_step(&w, size);
  }
  cb.pending = static_cast<UINT8>(to_send);
  btui_av_stream_tick_end(p_open, !cb.ended, CloseFile);
}

void btui_av_m4a_get_sync_info(tBTUI_AV_SYNC_INFO* p_sync) {
  APPL_TRACE_DEBUG("btui_av_m4a_get_sync_info");
  if (p_sync == nullptr) return;
  *p_sync = {};
  if (cb.p_file == nullptr) {
    APPL_TRACE_ERROR("          - file is not opened");
    return;
  }
  PutWord(p_sync, kSyncIdx, cb.walk.idx);
  PutWord(p_sync, kSyncChunkSample, cb.walk.chunk_sample);
  PutWord(p_sync, kSyncChunk, cb.walk.chunk);
  reinterpret_cast<UINT8*>(p_sync)[kSyncPending] = cb.pending;
  p_sync->file_pos = static_cast<int64_t>(cb.walk.pos);
}

void btui_av_m4a_set_sync_info(const tBTUI_AV_SYNC_INFO* p_sync) {
  APPL_TRACE_DEBUG("btui_av_m4a_set_sync_info");
  if (p_sync == nullptr) return;
  if (cb.p_file == nullptr) {
    APPL_TRACE_ERROR("          - file is not opened");
    return;
  }
  // The block comes from the other stack: a chunk or sample outside the track ends it instead.
  cb.pending = reinterpret_cast<const UINT8*>(p_sync)[kSyncPending];
  // On a refused position the walk is put at the end and ended is set, so the next tick sends
  // nothing.
  if (!btui_av_mp4_walk_restore(&cb.walk, GetWord(p_sync, kSyncIdx), GetWord(p_sync, kSyncChunk),
                                GetWord(p_sync, kSyncChunkSample), static_cast<UINT64>(p_sync->file_pos))) {
    APPL_TRACE_ERROR("btui_av_m4a_set_sync_info: position outside the track");
    cb.walk.idx = cb.tbl.last;
    cb.ended = TRUE;
  }
}

void btui_av_mp4_get_sync_info(tBTUI_AV_SYNC_INFO* p_sync) { btui_av_m4a_get_sync_info(p_sync); }
void btui_av_mp4_set_sync_info(const tBTUI_AV_SYNC_INFO* p_sync) { btui_av_m4a_set_sync_info(p_sync); }
