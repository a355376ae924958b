/*
 * Serves the samples of an MP4 video track from one control block that holds the open file, its
 * table places and the walk position. Reading the configuration must succeed first: open only
 * reports whether that left a file open, and read and skip go on from the walk it started. Read
 * and skip share a count of passed-over samples, which the next delivered sample turns into its
 * time-stamp step.
 */
#include "app/media/btui_av_mp4v.h"

#include "bta/sys/bta_sys.h"
#include "os/fs.h"

tBTUI_AV_MP4V_CB btui_av_mp4v_cb;

const tBTUI_AV_VIDEO_IF btui_av_mp4v_if = {
    btui_av_mp4v_init,  btui_av_mp4v_read_cfg, btui_av_mp4v_open, btui_av_mp4v_time,
    btui_av_mp4v_close, btui_av_mp4v_read,     btui_av_mp4v_skip,
};

namespace {

constexpr UINT32 kTsPerMs = 90;  // the 90 kHz RTP clock
constexpr UINT32 kMaxResult = 0xFFFF;

tBTUI_AV_MP4V_CB& cb = btui_av_mp4v_cb;

void CloseFile() {
  if (cb.p_file != nullptr) std::fclose(cb.p_file);
  cb.p_file = nullptr;
}

}  // namespace

void btui_av_mp4v_init() {
  // Closed before the block is cleared, because clearing drops the only handle to the file.
  CloseFile();
  cb = {};
}

UINT8 btui_av_mp4v_read_cfg(const char* p_path, UINT8* p_codec_info) {
  CloseFile();
  cb.skipped = 0;
  cb.p_file = btui_av_mp4_open_track(BTUI_AV_MP4_VIDEO, p_path, p_codec_info, &cb.tbl, &cb.walk);
  return cb.p_file != nullptr ? 0 : 1;
}

BOOLEAN btui_av_mp4v_open(UINT8 handle) {
  cb.p_cfg = handle;
  return cb.p_file != nullptr ? 0 : 1;
}

void btui_av_mp4v_time(UINT32* p_period_ms) {
  if (p_period_ms != nullptr) *p_period_ms = cb.tbl.period;
}

void btui_av_mp4v_close() { CloseFile(); }

UINT16 btui_av_mp4v_read(UINT8* p_buf, UINT32 buf_len, UINT32* p_ts_inc) {
  tBTUI_AV_MP4_WALK& w = cb.walk;
  while (cb.p_file != nullptr && w.idx < cb.tbl.last) {
    UINT32 size = 0;
    if (!btui_av_mp4_walk_size(&w, &size)) {
      APPL_TRACE_ERROR("btui_av_mp4v_read: sample %d is not in the file's tables", w.idx);
      return 0;
    }
    APPL_TRACE_DEBUG("size_offset: 0x%x, size: 0x%x, offset: 0x%x, idx: %d, last: %d", cb.tbl.size_offset, size,
                     static_cast<UINT32>(w.pos), w.idx + 1, cb.tbl.last);
    // The position is kept here because the step moves the walk on to the following sample.
    const UINT64 at = w.pos;
    btui_av_mp4_walk_step(&w, size);
    if (p_buf == nullptr || size > buf_len || size > kMaxResult) {
      APPL_TRACE_WARNING("btui_av_mp4v_read: sample of %d bytes skipped, the buffer holds %d", size, buf_len);
      ++cb.skipped;
      continue;
    }
    const size_t got =
        os::SeekFile(cb.p_file, static_cast<int64_t>(at), SEEK_SET) ? std::fread(p_buf, 1, size, cb.p_file) : 0;
    // With 2 samples skipped and a period of 40 the step is 3 x 40 x 90 = 10800, so the time
    // stamps stay in line across the gap.
    if (p_ts_inc != nullptr) *p_ts_inc = (cb.skipped + 1) * cb.tbl.period * kTsPerMs;
    cb.skipped = 0;
    return static_cast<UINT16>(got);
  }
  return 0;
}

UINT8 btui_av_mp4v_skip(UINT8 due) {
  if (cb.p_file == nullptr) return 0;
  tBTUI_AV_MP4_TBL& t = cb.tbl;
  tBTUI_AV_MP4_WALK& w = cb.walk;
  // The next sync sample at or after the next sample (1-based `next_sync` above the 0-based idx).
  while (t.next_sync != 0 && t.next_sync <= w.idx && t.sync_pos < t.sync_end) {
    UINT8 b[4];
    if (!os::SeekFile(cb.p_file, t.sync_pos, SEEK_SET) || std::fread(b, 1, 4, cb.p_file) != 4) return 0;
    t.next_sync = (UINT32(b[0]) << 24) | (UINT32(b[1]) << 16) | (UINT32(b[2]) << 8) | b[3];
    t.sync_pos += 4;
  }
  if (t.next_sync <= w.idx) return 0;
  // With idx 10 and next_sync 16 the sync sample has index 15, so n is 5: a `due` of 6 jumps, a
  // `due` of 5 does not.
  const UINT32 n = t.next_sync - 1 - w.idx;
  if (n == 0 || n >= due) return 0;
  // A seek that fails may have changed part of the walk, so the copy puts reading back where it
  // was.
  const tBTUI_AV_MP4_WALK before = w;
  if (!btui_av_mp4_walk_seek(&w, t.next_sync - 1)) {
    w = before;
    return 0;
  }
  cb.skipped += n;
  return static_cast<UINT8>(n);
}
