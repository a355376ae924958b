// The test-file feed: instead of the microphone, the WAV files of the test folder go to the phone
// one after the other in a loop, one outgoing buffer per feed interval of the multimedia timer,
// down-converted to 8000 Hz on a narrow-band link.
//
// Threads: the list and the current file are set up in the BTU task (codec init) and used by the
// timer's thread until the codec close stops the timer (which waits for a tick under way).
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "bta/dm/bta_dm_pcm.h"
#include "bta/sys/bta_sys.h"
#include "os/fs.h"
#include "os/mm_timer.h"
#include "services/phone/btui_sco_codec.h"
#include "services/phone/btui_sco_int.h"

namespace {

constexpr size_t kWavHeaderRead = 48;  // the samples start here
// Rounded down to whole frames by read_frames before the read.
constexpr UINT16 kDownConvertReadMax = 330;
constexpr UINT32 kNarrowRate = 8000;
constexpr UINT32 kWideRate = 16000;
constexpr UINT16 kWaveFormatPcm = 1;
constexpr size_t kConvertOutMax = 1024;

struct FileEntry {
  char name[BTUI_SCO_FILE_NAME_LEN + 1];  // without its extension
  UINT32 rate;
  std::string file;  // the name in the folder, opened as listed
};

// Counts only after parse_header returned true; a refused header may leave values in it.
struct WavInfo {
  UINT16 channels = 0;
  UINT32 rate = 0;
  UINT16 bits = 0;
};

FileEntry files[BTUI_SCO_MAX_FILES];
UINT8 file_count = 0;
UINT8 file_current = 0;
std::FILE* cur_file = nullptr;
std::string cur_name;
// Two bytes per channel, as just 16-bit files are opened: 2 for mono, 4 for stereo. Must not be 0,
// since read_frames divides by it.
UINT16 cur_frame = 2;  // bytes of one frame of the current file

os::MultimediaTimer file_timer;
UINT32 timer_period = 0;
// Counts the successful starts, so that the timer ends with the last matching stop.
UINT8 timer_starts = 0;
// Lives across ticks: a packet that one tick leaves short is topped up by the next one.
BT_HDR* p_partial = nullptr;
std::vector<UINT8> converted;  // down-converted samples not yet fed

// Little-endian, built from the last byte down: the bytes 40 1F give 0x1F40, which is 8000.
UINT32 get_le(const UINT8* p, int bytes) {
  UINT32 v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

std::string test_folder() { return btui_sco_program_folder() + "test_files\\sco\\"; }

// The facts of a 48-byte header; false for what is not 8- or 16-bit PCM of one or two channels.
bool parse_header(const UINT8* h, size_t n, WavInfo* info) {
  // The length is tested first, because a short read leaves the rest of the buffer unset.
  if (n < kWavHeaderRead || std::memcmp(h, "RIFF", 4) != 0 || std::memcmp(h + 8, "WAVE", 4) != 0) return false;
  if (get_le(h + 20, 2) != kWaveFormatPcm) return false;
  info->channels = static_cast<UINT16>(get_le(h + 22, 2));
  info->rate = get_le(h + 24, 4);
  info->bits = static_cast<UINT16>(get_le(h + 34, 2));
  return (info->channels == 1 || info->channels == 2) && (info->bits == 8 || info->bits == 16) && info->rate != 0;
}

// Leaves the file position behind the header, where read_frames goes on with the samples.
bool read_header(std::FILE* f, WavInfo* info) {
  UINT8 h[kWavHeaderRead];
  return parse_header(h, std::fread(h, 1, sizeof h, f), info);
}

// Returns 1 for a new entry. A known name gets its rate replaced but keeps its file; that case and
// a full list both return 0.
UINT8 add_entry(const char* p_name, UINT32 rate, const std::string& file) {
  APPL_TRACE_DEBUG("btui_sco_check_dup, file count = %d", file_count);
  for (int i = 0; i < file_count; ++i) {
    if (std::strcmp(files[i].name, p_name) == 0) {
      files[i].rate = rate;
      return 0;
    }
  }
  if (file_count >= BTUI_SCO_MAX_FILES) return 0;
  FileEntry& e = files[file_count++];
  std::snprintf(e.name, sizeof e.name, "%s", p_name);
  e.rate = rate;
  e.file = file;
  APPL_TRACE_DEBUG("add new file %s", e.name);
  return 1;
}

UINT8 add_file(const std::string& entry_name) {
  // The cut comes before the search for the extension: a name so long that its ".wav" lies beyond
  // the limit is not listed.
  std::string name = entry_name.substr(0, BTUI_SCO_FILE_NAME_LEN);
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return 0;
  std::string ext = name.substr(dot + 1);
  // The unsigned char keeps bytes above 127 in the range tolower accepts.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (ext != "wav") return 0;
  name.resize(dot);
  const std::string path = test_folder() + entry_name;
  std::FILE* f = os::OpenFile(path, "rb");
  if (f == nullptr) {
    APPL_TRACE_ERROR("could not open file %s\n", path.c_str());
    return 0;
  }
  WavInfo info;
  const bool ok = read_header(f, &info);
  std::fclose(f);
  if (!ok || info.bits != 16) return 0;
  // Nothing is converted for a wide-band link, so other rates are refused here. On a narrow-band
  // link a higher rate is accepted and converted while feeding.
  if (btui_sco_feed_ctx().tx_rate == kWideRate && info.rate != kWideRate) return 0;
  return add_entry(name.c_str(), info.rate, entry_name);
}

void close_current(bool trace_handle) {
  if (cur_file == nullptr) return;
  if (std::fclose(cur_file) != 0) {
    if (trace_handle) {
      APPL_TRACE_WARNING("close file: handle:%d error=%d ", 0, static_cast<int>(os::LastSystemError()));
    } else {
      APPL_TRACE_WARNING("close file: error=%d ", static_cast<int>(os::LastSystemError()));
    }
  }
  // Dropped even when fclose failed, since the stream must not be used after that call.
  cur_file = nullptr;
  cur_name.clear();
}

// Strictly above 8000 Hz: a file at or below that rate goes out as it is.
bool down_converting(UINT32 file_rate) { return btui_sco_feed_ctx().tx_rate == kNarrowRate && file_rate > kNarrowRate; }

// Serves already converted samples first.
UINT16 take_converted(UINT8* p_buf, UINT16 size) {
  const UINT16 n = static_cast<UINT16>(std::min<size_t>(size, converted.size()));
  std::memcpy(p_buf, converted.data(), n);
  converted.erase(converted.begin(), converted.begin() + n);
  return n;
}

// Bytes of whole frames read into `p`, at most `max`; 0 at the end of the file (a frame cut
// short by the end is dropped).
UINT16 read_frames(UINT8* p, UINT16 max) {
  if (cur_file == nullptr) return 0;
  // Reads start and end on a frame boundary, or the two channels of a stereo file would get out of
  // step. Asked for 330 bytes at 4 per frame, it reads 328.
  const UINT16 want = static_cast<UINT16>(max - max % cur_frame);
  if (want == 0) return 0;
  const size_t n = std::fread(p, 1, want, cur_file);
  return static_cast<UINT16>(n - n % cur_frame);
}

}  // namespace

UINT8 btui_sco_check_dup(const char* p_name, UINT32 rate) {
  return add_entry(p_name, rate, std::string(p_name) + ".wav");
}

UINT8 btui_sco_init_file_list(void) {
  // Closed and reset before the list is rebuilt, because the open file and file_current refer to
  // the entries that are dropped.
  close_current(false);
  converted.clear();
  file_count = 0;
  file_current = 0;
  std::vector<os::FolderEntry> entries;
  os::ListFolder(test_folder(), &entries);
  // By name, so that every system plays the files in the same order.
  std::sort(entries.begin(), entries.end(), [](const os::FolderEntry& a, const os::FolderEntry& b) { return a.name < b.name; });
  for (const os::FolderEntry& e : entries) {
    if (e.stat.is_folder) continue;
    if (file_count > BTUI_SCO_MAX_FILES) break;
    APPL_TRACE_DEBUG("file: x%x, %s", e.stat.read_only ? 0x01 : 0x80, e.name.c_str());
    add_file(e.name);
  }
  return btui_sco_open_next_file();
}

// Opens the file at file_current or, if that cannot be used, the next usable one, wrapping round
// the list. A caller that wants to move on advances the index first, as btui_sco_get_dw_sample
// does.
UINT8 btui_sco_open_next_file(void) {
  close_current(false);
  converted.clear();
  const UINT32 tx_rate = btui_sco_feed_ctx().tx_rate;
  // One try per entry ends the search when no file fits. An empty list skips the loop and so the
  // modulo by zero below.
  for (int tries = 0; tries < file_count; ++tries) {
    FileEntry& e = files[file_current];
    const std::string path = test_folder() + e.file;
    std::FILE* f = os::OpenFile(path, "rb");
    WavInfo info;
    if (f == nullptr) {
      // Read again although the list has the rate: this moves the file on to its samples and gives
      // the channel count, which the list does not hold.
      APPL_TRACE_ERROR("opening file %s failed", path.c_str());
    } else if (!read_header(f, &info) || info.bits != 16) {
      std::fclose(f);
      APPL_TRACE_ERROR("opening file %s failed", path.c_str());
    } else if (tx_rate == kWideRate && info.rate != kWideRate) {
      std::fclose(f);
      APPL_TRACE_DEBUG("closing file %s: (Using WBS but not 16kbps)", path.c_str());
    } else {
      cur_file = f;
      cur_name = e.name;
      e.rate = info.rate;
      cur_frame = static_cast<UINT16>(info.channels * 2);
      APPL_TRACE_DEBUG("file %s open succeed.", path.c_str());
      // Same condition as down_converting, so that the converter is ready for this file's format
      // before its first block arrives.
      if (tx_rate == kNarrowRate && info.rate > kNarrowRate) BTA_DmPcmInitSamples(info.rate, info.bits, info.channels);
      return 1;
    }
    file_current = static_cast<UINT8>((file_current + 1) % file_count);
  }
  APPL_TRACE_ERROR("no audio file to play!!");
  return 0;
}

// Returns up to `size` bytes. 0 means that the file has ended; by then the next usable file is
// already open. Leftover converted samples are served before the file is read, so its end is
// noticed after they have gone out.
UINT16 btui_sco_get_dw_sample(UINT32 file_rate, UINT8* p_buf, UINT16 size) {
  if (!converted.empty()) return take_converted(p_buf, size);
  UINT16 n = 0;
  if (down_converting(file_rate)) {
    // The converter may hold a short block back: read on until it gives samples or the file ends.
    UINT8 in[kDownConvertReadMax];
    UINT8 out[kConvertOutMax];
    for (;;) {
      const UINT16 got = read_frames(in, kDownConvertReadMax);
      if (got == 0) break;
      const INT32 made = BTA_DmPcmResample(in, got, out);
      if (made > 0) {
        // A block may give more than the caller asked for; the surplus stays in `converted` for
        // the next calls.
        converted.insert(converted.end(), out, out + made);
        n = take_converted(p_buf, size);
        break;
      }
    }
  } else {
    n = read_frames(p_buf, size);
  }
  if (n > 0) return n;
  APPL_TRACE_WARNING(" btui_sco_get_dw_sample: fd:%d error=%d", cur_file != nullptr ? 1 : -1,
                     cur_file != nullptr ? std::ferror(cur_file) : 0);
  close_current(false);
  // With three files index 2 goes on to 0; a single file is simply opened again.
  if (file_count > 0) file_current = static_cast<UINT8>((file_current + 1) % file_count);
  APPL_TRACE_DEBUG("Finish sending one file");
  btui_sco_open_next_file();
  return 0;
}

// One tick moves up to feed_size bytes into packets of out_pkt_size. It collects them in pieces,
// as a call may return less than asked, and stops at the end of a file, so that the next file
// starts with the next tick.
void btui_sco_feed_file_data(void) {
  const tBTUI_SCO_FEED_CTX ctx = btui_sco_feed_ctx();
  UINT16 queued = 0;
  UINT8 samples[BTUI_SCO_FEED_WB_BYTES];
  while (queued < ctx.feed_size && cur_file != nullptr && file_count > 0) {
    const UINT16 want = std::min<UINT16>(static_cast<UINT16>(ctx.feed_size - queued), sizeof samples);
    const UINT16 n = btui_sco_get_dw_sample(files[file_current].rate, samples, want);
    if (n == 0) break;
    UINT16 done = 0;
    while (done < n) {
      if (p_partial == nullptr) {
        p_partial = static_cast<BT_HDR*>(GKI_getpoolbuf(ctx.pool_id));
        if (p_partial == nullptr) {
          APPL_TRACE_ERROR("Can not allocate SCO buffer.");
          return;
        }
        *p_partial = {0, 0, BTUI_SCO_OUT_OFFSET, 0};
      }
      // Fills the packet or uses up the samples, whichever comes first. With packets of 60 bytes,
      // 48 already in the partial one and n = 120, the steps are 12, 60 and 48; the last 48 wait
      // in p_partial.
      const UINT16 take = std::min<UINT16>(static_cast<UINT16>(n - done), static_cast<UINT16>(ctx.out_pkt_size - p_partial->len));
      std::memcpy(reinterpret_cast<UINT8*>(p_partial + 1) + BTUI_SCO_OUT_OFFSET + p_partial->len, samples + done, take);
      p_partial->len = static_cast<UINT16>(p_partial->len + take);
      done = static_cast<UINT16>(done + take);
      if (p_partial->len >= ctx.out_pkt_size) {
        btui_sco_queue_out(p_partial);
        p_partial = nullptr;
      }
    }
    queued = static_cast<UINT16>(queued + n);
  }
  // Also signals when this tick queued nothing but earlier buffers still wait.
  if (!btui_sco_out_queue_empty()) btui_sco_signal_data_ready();
}

UINT8 btui_sco_start_file_io_timer(UINT32 interval_ms) {
  if (file_timer.id() == 0) {
    os::TimerCaps caps;
    if (!os::GetTimerCaps(&caps)) {
      APPL_TRACE_DEBUG("Failed to get the timer resolution - can't continue");
      return 0;
    }
    const UINT32 period = std::clamp<UINT32>(interval_ms, caps.min_period_ms, caps.max_period_ms);
    if (!os::BeginTimerPeriod(period)) {
      APPL_TRACE_DEBUG("Failed to set the timer resolution value (%d)- can't continue", period);
      return 0;
    }
    APPL_TRACE_DEBUG("Time Resolution value set to %d millisecs.", period);
    timer_period = period;
    if (file_timer.Start(period, btui_sco_feed_file_data) == 0) {
      // Gives the resolution back here, because the stop does so just for a running timer.
      os::EndTimerPeriod(period);
      return 0;
    }
  } else if (interval_ms / 5 < timer_period && interval_ms / 5 > 0) {
    timer_period = interval_ms / 5;
    file_timer.Start(timer_period, btui_sco_feed_file_data);
  }
  ++timer_starts;
  APPL_TRACE_DEBUG("btui_sco_start_file_io_timer: %d, id: %d", timer_starts, file_timer.id());
  return 1;
}

void btui_sco_stop_file_io_timer(void) {
  // A surplus stop leaves the count at 0 instead of wrapping it to 255.
  if (timer_starts > 0) --timer_starts;
  if (timer_starts == 0 && file_timer.id() != 0) {
    file_timer.Stop();
    os::EndTimerPeriod(timer_period);
  }
  close_current(true);
}

// Call this with the timer stopped: a tick uses the buffer and `converted` too, and no lock guards
// them.
void btui_sco_feed_release() {
  if (p_partial != nullptr) GKI_freebuf(p_partial);
  p_partial = nullptr;
  converted.clear();
}

int btui_sco_file_count(void) { return file_count; }
std::string btui_sco_file_name(int index) { return index >= 0 && index < file_count ? files[index].name : ""; }
int btui_sco_file_current(void) { return file_current; }
std::string btui_sco_open_file_name(void) { return cur_name; }
