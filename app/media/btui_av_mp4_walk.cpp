/*
 * Walks the samples of one MP4 track in file order, reading its sample tables from disk as needed
 * instead of loading them. The walk holds the current sample, chunk, position and stsc run, all
 * counted from 0, and borrows the open file and the module's table. Opening a track analyses the
 * file, which fills the table, then starts the walk at sample 0. From there each sample takes a
 * size call, which also settles the position, and then a step by that size; seek and restore place
 * the walk elsewhere.
 */
#include "app/media/btui_av_mp4_walk.h"

#include "bta/sys/bta_sys.h"
#include "os/fs.h"

namespace {

constexpr UINT32 kNoRun = 0xFFFFFFFFu;
constexpr UINT32 kStscEntryLen = 12;

// Reads a big-endian number of up to 8 bytes; `out` is written only on success.
bool ReadBe(std::FILE* f, UINT64 at, UINT32 len, UINT64* out) {
  UINT8 b[8];
  if (len > sizeof b || !os::SeekFile(f, static_cast<int64_t>(at), SEEK_SET) || std::fread(b, 1, len, f) != len)
    return false;
  UINT64 v = 0;
  for (UINT32 i = 0; i < len; ++i) v = (v << 8) | b[i];
  *out = v;
  return true;
}
bool ReadBe32(std::FILE* f, UINT64 at, UINT32* out) {
  UINT64 v = 0;
  if (!ReadBe(f, at, 4, &v)) return false;
  *out = static_cast<UINT32>(v);
  return true;
}

bool ChunkStart(const tBTUI_AV_MP4_WALK& w, UINT32 chunk, UINT64* out) {
  const tBTUI_AV_MP4_TBL& t = *w.p_tbl;
  if (chunk >= t.chunk_count) return false;
  return ReadBe(w.p_file, t.chunk_offset + UINT64{t.chunk_entry_size} * chunk, t.chunk_entry_size, out);
}

// Makes run `run` the current one. A run of 0 samples per chunk, or runs whose first chunks do
// not rise, break the table.
bool EnterRun(tBTUI_AV_MP4_WALK& w, UINT32 run) {
  const tBTUI_AV_MP4_TBL& t = *w.p_tbl;
  const UINT64 at = t.stsc_pos + UINT64{kStscEntryLen} * run;
  UINT32 first = 0, spc = 0;
  if (run >= t.stsc_count || !ReadBe32(w.p_file, at, &first) || !ReadBe32(w.p_file, at + 4, &spc) || spc == 0)
    return false;
  w.run = run;
  w.run_spc = spc;
  w.next_run_chunk = kNoRun;
  if (run + 1 < t.stsc_count) {
    UINT32 next_first = 0;
    if (!ReadBe32(w.p_file, at + kStscEntryLen, &next_first) || next_first <= first) return false;
    // stsc counts chunks from 1 and the walk from 0, so a next run starting at chunk 3 is stored
    // as 2, the first chunk outside this run.
    w.next_run_chunk = next_first - 1;
  }
  return true;
}

bool SampleSize(const tBTUI_AV_MP4_WALK& w, UINT32 idx, UINT32* out) {
  if (w.p_tbl->fixed_size != 0) {
    *out = w.p_tbl->fixed_size;
    return true;
  }
  return ReadBe32(w.p_file, w.p_tbl->size_offset + UINT64{4} * idx, out);
}

}  // namespace

bool btui_av_mp4_walk_start(tBTUI_AV_MP4_WALK* p_walk, std::FILE* p_file, const tBTUI_AV_MP4_TBL* p_tbl) {
  tBTUI_AV_MP4_WALK& w = *p_walk;
  w = {};
  w.p_file = p_file;
  w.p_tbl = p_tbl;
  return EnterRun(w, 0) && ChunkStart(w, 0, &w.pos);
}

// Moves to the next chunk when the current one is used up, so `pos` is valid for reading only
// after this call. `idx` is not compared with the sample count here.
bool btui_av_mp4_walk_size(tBTUI_AV_MP4_WALK* p_walk, UINT32* p_size) {
  tBTUI_AV_MP4_WALK& w = *p_walk;
  if (w.chunk_sample >= w.run_spc) {
    const UINT32 chunk = w.chunk + 1;
    UINT64 start = 0;
    if (chunk >= w.next_run_chunk && !EnterRun(w, w.run + 1)) return false;
    if (!ChunkStart(w, chunk, &start)) return false;
    w.chunk = chunk;
    w.chunk_sample = 0;
    w.pos = start;
  }
  return SampleSize(w, w.idx, p_size);
}

void btui_av_mp4_walk_step(tBTUI_AV_MP4_WALK* p_walk, UINT32 size) {
  p_walk->pos += size;
  ++p_walk->chunk_sample;
  ++p_walk->idx;
}

// With runs starting at chunks 1 and 3, of 4 and 2 samples per chunk, sample 9 skips the first
// run's 8 samples and lands in chunk 2 at place 1; its position is that chunk's start plus the
// size of sample 8.
bool btui_av_mp4_walk_seek(tBTUI_AV_MP4_WALK* p_walk, UINT32 idx) {
  tBTUI_AV_MP4_WALK& w = *p_walk;
  if (idx >= w.p_tbl->last || !EnterRun(w, 0)) return false;
  // Whole runs first, then the chunk inside the run.
  UINT32 first_chunk = 0, first_sample = 0;
  while (w.next_run_chunk != kNoRun) {
    const UINT64 run_samples = UINT64{w.next_run_chunk - first_chunk} * w.run_spc;
    if (idx < first_sample + run_samples) break;
    // The cast loses nothing: the check above leaves `run_samples` no larger than `idx`.
    first_sample += static_cast<UINT32>(run_samples);
    first_chunk = w.next_run_chunk;
    if (!EnterRun(w, w.run + 1)) return false;
  }
  const UINT32 chunk = first_chunk + (idx - first_sample) / w.run_spc;
  const UINT32 in_chunk = (idx - first_sample) % w.run_spc;
  UINT64 pos = 0;
  if (!ChunkStart(w, chunk, &pos)) return false;
  for (UINT32 s = idx - in_chunk; s < idx; ++s) {
    UINT32 size = 0;
    if (!SampleSize(w, s, &size)) return false;
    pos += size;
  }
  w.idx = idx;
  w.chunk = chunk;
  w.chunk_sample = in_chunk;
  w.pos = pos;
  return true;
}

// Unlike seek, accepts `idx` equal to the sample count, a finished walk. Only the run is worked
// out again, from `chunk`; `chunk_sample` and `pos` are taken as given.
bool btui_av_mp4_walk_restore(tBTUI_AV_MP4_WALK* p_walk, UINT32 idx, UINT32 chunk, UINT32 chunk_sample,
                              UINT64 pos) {
  tBTUI_AV_MP4_WALK& w = *p_walk;
  if (idx > w.p_tbl->last || chunk >= w.p_tbl->chunk_count || !EnterRun(w, 0)) return false;
  while (w.next_run_chunk != kNoRun && chunk >= w.next_run_chunk) {
    if (!EnterRun(w, w.run + 1)) return false;
  }
  w.idx = idx;
  w.chunk = chunk;
  w.chunk_sample = chunk_sample;
  w.pos = pos;
  return true;
}

// The caller closes the returned file. The walk keeps pointers to it and to `p_tbl`, so both must
// outlast the walk.
std::FILE* btui_av_mp4_open_track(UINT8 variant, const char* p_path, UINT8* p_codec_info, tBTUI_AV_MP4_TBL* p_tbl,
                                  tBTUI_AV_MP4_WALK* p_walk) {
  tBTUI_AV_MP4_INFO_REQ req = {};
  req.variant = variant;
  req.flags = BTUI_AV_MP4_FLAGS;
  req.path = p_path;
  req.debug_file = "debug_mp4.txt";
  req.verbosity = 1;
  req.p_tbl = p_tbl;
  *p_tbl = {};
  *p_walk = {};
  if (p_path == nullptr || p_codec_info == nullptr || btui_av_mp4_analyse_file(&req, p_codec_info) == 0) return nullptr;
  std::FILE* p_file = os::OpenFile(p_path, "rb");
  if (p_file == nullptr) return nullptr;
  if (!btui_av_mp4_walk_start(p_walk, p_file, p_tbl)) {
    APPL_TRACE_ERROR("btui_av_mp4_open_track: the sample tables of %s cannot be read", p_path);
    std::fclose(p_file);
    return nullptr;
  }
  return p_file;
}
