#include "app/media/btui_av_m4a.h"

#include <cstring>
#include <limits>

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

constexpr UINT32 kNoRun = std::numeric_limits<UINT32>::max();
constexpr UINT32 kStscEntryLen = 12;
// Byte offsets of the module's values in the codec sync block.
constexpr size_t kSyncIdx = 0, kSyncChunkSample = 4, kSyncChunk = 8, kSyncPending = 12;

tBTUI_AV_M4A_CB& cb = btui_av_m4a_cb;

void CloseFile() {
  if (cb.p_file != nullptr) std::fclose(cb.p_file);
  cb.p_file = nullptr;
}

bool ReadBe(UINT64 at, UINT32 len, UINT64* out) {
  UINT8 b[8];
  if (len > sizeof b || !os::SeekFile(cb.p_file, static_cast<int64_t>(at), SEEK_SET) ||
      std::fread(b, 1, len, cb.p_file) != len)
    return false;
  UINT64 v = 0;
  for (UINT32 i = 0; i < len; ++i) v = (v << 8) | b[i];
  *out = v;
  return true;
}
bool ReadBe32(UINT64 at, UINT32* out) {
  UINT64 v = 0;
  if (!ReadBe(at, 4, &v)) return false;
  *out = static_cast<UINT32>(v);
  return true;
}

// The file position of chunk `chunk`; false past the chunk-offset table or on a failed read.
bool ChunkStart(UINT32 chunk, UINT64* out) {
  if (chunk >= cb.tbl.chunk_count) return false;
  return ReadBe(cb.tbl.chunk_offset + UINT64{cb.tbl.chunk_entry_size} * chunk, cb.tbl.chunk_entry_size, out);
}

// Makes run `run` of the sample-to-chunk table the current one: its samples per chunk and where
// the next run begins. A run of 0 samples per chunk, or runs whose first chunks do not rise, break
// the table.
bool EnterRun(UINT32 run) {
  const UINT64 at = cb.tbl.stsc_pos + UINT64{kStscEntryLen} * run;
  UINT32 first = 0, spc = 0;
  if (run >= cb.tbl.stsc_count || !ReadBe32(at, &first) || !ReadBe32(at + 4, &spc) || spc == 0) return false;
  cb.run = run;
  cb.run_spc = spc;
  cb.next_run_chunk = kNoRun;
  if (run + 1 < cb.tbl.stsc_count) {
    UINT32 next_first = 0;
    if (!ReadBe32(at + kStscEntryLen, &next_first) || next_first <= first) return false;
    cb.next_run_chunk = next_first - 1;
  }
  return true;
}

// The run that holds `chunk`, walking the table from the start (only after a sync block).
bool FindRun(UINT32 chunk) {
  if (!EnterRun(0)) return false;
  while (cb.next_run_chunk != kNoRun && chunk >= cb.next_run_chunk) {
    if (!EnterRun(cb.run + 1)) return false;
  }
  return true;
}

// On to the next chunk: its run and its first sample's position.
bool NextChunk() {
  const UINT32 chunk = cb.chunk + 1;
  if (chunk >= cb.next_run_chunk && !EnterRun(cb.run + 1)) return false;
  UINT64 start = 0;
  if (!ChunkStart(chunk, &start)) return false;
  cb.chunk = chunk;
  cb.chunk_sample = 0;
  cb.pos = start;
  return true;
}

bool SampleSize(UINT32* out) {
  if (cb.tbl.fixed_size != 0) {
    *out = cb.tbl.fixed_size;
    return true;
  }
  return ReadBe32(cb.tbl.size_offset + UINT64{4} * cb.idx, out);
}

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
  tBTUI_AV_MP4_INFO_REQ req = {};
  req.variant = BTUI_AV_MP4_AUDIO;
  req.flags = BTUI_AV_MP4_FLAGS;
  req.path = p_path;
  req.debug_file = "debug_mp4.txt";
  req.verbosity = 1;
  req.p_tbl = &cb.tbl;
  cb.tbl = {};
  cb.idx = cb.chunk_sample = cb.chunk = 0;
  cb.ended = FALSE;
  if (p_path == nullptr || p_codec_info == nullptr || btui_av_mp4_analyse_file(&req, p_codec_info) == 0) return 1;
  cb.p_file = os::OpenFile(p_path, "rb");
  if (cb.p_file == nullptr) return 1;
  if (!EnterRun(0) || !ChunkStart(0, &cb.pos)) {
    APPL_TRACE_ERROR("btui_av_m4a_read_cfg: the sample tables of %s cannot be read", p_path);
    CloseFile();
    return 1;
  }
  return 0;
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
  UINT32 to_send = cb.pending + 1u;
  if (p_open == nullptr || cb.p_file == nullptr) return;
  while (p_open->out_q.count > p_open->q_limit) GKI_freebuf(GKI_dequeue(&p_open->out_q));
  const UINT16 pkt_max = btui_av_stream_pkt_max(*p_open, 0, p_open->offset);
  while (to_send > 0) {
    if (cb.idx >= cb.tbl.last) {
      cb.ended = TRUE;
      to_send = 0;
      break;
    }
    if (cb.chunk_sample >= cb.run_spc && !NextChunk()) {
      APPL_TRACE_ERROR("btui_av_m4a: chunk %d of sample %d is not in the file's tables", cb.chunk + 1, cb.idx);
      cb.ended = TRUE;
      break;
    }
    UINT32 size = 0;
    if (!SampleSize(&size)) {
      APPL_TRACE_ERROR("btui_av_m4a: no size for sample %d", cb.idx);
      cb.ended = TRUE;
      break;
    }
    APPL_TRACE_DEBUG("size_offset: 0x%x, size: 0x%x, offset: 0x%x, idx: %d, last: %d", cb.tbl.size_offset, size,
                     static_cast<UINT32>(cb.pos), cb.idx, cb.tbl.last);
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
      const size_t got = os::SeekFile(cb.p_file, static_cast<int64_t>(cb.pos), SEEK_SET)
                             ? std::fread(p_data, 1, size, cb.p_file)
                             : 0;
      APPL_TRACE_DEBUG("read len %d    delta t: %d", static_cast<int>(got), p_buf->event);
      if (got == size) {
        --to_send;
        p_buf->len = static_cast<UINT16>(size);
        p_buf->event = static_cast<UINT16>(cb.tbl.period * BTUI_AV_M4A_TS_PER_MS);
        GKI_enqueue(&p_open->out_q, p_buf);
      } else {
        GKI_freebuf(p_buf);
      }
    }
    cb.pos += size;
    ++cb.chunk_sample;
    ++cb.idx;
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
  PutWord(p_sync, kSyncIdx, cb.idx);
  PutWord(p_sync, kSyncChunkSample, cb.chunk_sample);
  PutWord(p_sync, kSyncChunk, cb.chunk);
  reinterpret_cast<UINT8*>(p_sync)[kSyncPending] = cb.pending;
  p_sync->file_pos = static_cast<int64_t>(cb.pos);
}

void btui_av_m4a_set_sync_info(const tBTUI_AV_SYNC_INFO* p_sync) {
  APPL_TRACE_DEBUG("btui_av_m4a_set_sync_info");
  if (p_sync == nullptr) return;
  if (cb.p_file == nullptr) {
    APPL_TRACE_ERROR("          - file is not opened");
    return;
  }
  // The block comes from the other stack: a chunk or sample outside the track ends it instead.
  const UINT32 chunk = GetWord(p_sync, kSyncChunk);
  cb.idx = GetWord(p_sync, kSyncIdx);
  cb.chunk_sample = GetWord(p_sync, kSyncChunkSample);
  cb.pending = reinterpret_cast<const UINT8*>(p_sync)[kSyncPending];
  cb.pos = static_cast<UINT64>(p_sync->file_pos);
  cb.chunk = chunk;
  if (cb.idx > cb.tbl.last || chunk >= cb.tbl.chunk_count || !FindRun(chunk)) {
    APPL_TRACE_ERROR("btui_av_m4a_set_sync_info: position outside the track");
    cb.idx = cb.tbl.last;
    cb.ended = TRUE;
  }
}

void btui_av_mp4_get_sync_info(tBTUI_AV_SYNC_INFO* p_sync) { btui_av_m4a_get_sync_info(p_sync); }
void btui_av_mp4_set_sync_info(const tBTUI_AV_SYNC_INFO* p_sync) { btui_av_m4a_set_sync_info(p_sync); }
