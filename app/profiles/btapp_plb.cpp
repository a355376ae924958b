/*
 * Plays a list of local audio files by giving the routing module their codec, route and bytes.
 * btapp_plb_open_file builds the path of the current entry, parses the first header and records
 * format and configuration in btapp_plb_cb; the routing functions later translate that record into
 * sampling codes and codec words. The callback's route and burst events trigger sending, and the
 * size and fill functions that supply the bytes are published through the slots in btapp_dm_media.
 * The functions share btapp_plb_cb, so btapp_plb_init must run first: it clears the block, fills
 * the slots and registers the callback that receives the routing handle.
 */
#include "app/profiles/btapp_plb.h"

#include <cstring>

#include "app/btui_app.h"
#include "app/dm/btapp_dm_ops.h"
#include "app/profiles/btapp_av.h"
#include "app/profiles/btapp_media_seam.h"
#include "app/profiles/btapp_mix.h"
#include "bta/rt/bta_rt_api.h"
#include "bta/sys/bta_sys.h"
#include "gki/gki.h"
#include "host/btui_cfg.h"
#include "os/fs.h"

// Static storage starts zeroed, so the first btapp_plb_init finds a null p_file and has nothing to
// close.
tBTAPP_PLB_CB btapp_plb_cb;

namespace {

// Indexed by the folder field of an entry, so the order must follow the BTAPP_PLB_DIR_* values:
// folder 2 gives the sbc folder.
const char* const kFolders[] = {"test_files\\fm",           "test_files\\av",          "test_files\\playback\\sbc",
                                "test_files\\playback\\mp3", "test_files\\playback\\mp2", "test_files\\playback\\mp2_5"};

const char* extension(UINT8 av_fmt) {
  switch (av_fmt) {
    case BTAPP_PLB_AV_FMT_SBC: return "sbc";
    case BTAPP_PLB_AV_FMT_MP3: return "mp3";
    case BTAPP_PLB_AV_FMT_M4A: return "m4a";
    case BTAPP_PLB_AV_FMT_AAC: return "aac";
    default: return nullptr;
  }
}

bool is_mpeg(UINT16 code) {
  return code == BTAPP_PLB_FMT_MP3_V1 || code == BTAPP_PLB_FMT_MP3_V2 || code == BTAPP_PLB_FMT_MP3_V25;
}
bool is_aac(UINT16 code) { return code == BTAPP_PLB_FMT_AAC || code == BTAPP_PLB_FMT_AAC_VBR; }

// Closing and nulling belong together: a null p_file stands for "no file open" elsewhere, and a
// second call then does nothing.
void close_file() {
  tBTAPP_PLB_FILE& f = btapp_plb_cb.file;
  if (f.p_file != nullptr) std::fclose(f.p_file);
  f.p_file = nullptr;
}

// Reads `n` bytes at `pos` and puts the file back at `back`.
bool read_at(UINT32 pos, UINT8* p_buf, size_t n, UINT32 back) {
  std::FILE* p_file = btapp_plb_cb.file.p_file;
  // A short read counts as failure. The position is put back in either case, because the burst
  // reader continues from wherever the stream stands.
  const bool ok = os::SeekFile(p_file, pos, SEEK_SET) && std::fread(p_buf, 1, n, p_file) == n;
  os::SeekFile(p_file, back, SEEK_SET);
  return ok;
}

// The length of the frame whose header starts `p` (with `left` bytes there), 0 when it is none.
UINT32 frame_at(UINT16 code, const UINT8* p, size_t left) {
  if (code == BTAPP_PLB_FMT_SBC) {
    A2D_SBC_CIE cie;
    // The length test comes first so that the bytes looked at exist. The sync byte is tested here
    // as well because the parser logs an error on a mismatch, which a byte-by-byte scan would
    // cause again and again.
    if (left < 3 || p[0] != 0x9C || !btapp_plb_sbc_prs_frame_hdr(p, &cie)) return 0;
    return btapp_plb_sbc_frame_len(&cie);
  }
  if (is_mpeg(code)) {
    tBTAPP_PLB_MP3_HDR hdr;
    if (left < 4 || p[0] != 0xFF) return 0;
    return btapp_plb_mp3_prs_frame_hdr(p, &hdr);
  }
  if (is_aac(code)) {
    tBTAPP_PLB_AAC_HDR hdr;
    if (left < 6 || p[0] != 0xFF) return 0;
    return btapp_plb_aac_prs_frame_hdr(p, &hdr);
  }
  return 0;
}

// The three little-endian words of a 12-byte configuration.
void cfg_words(const UINT8* p, UINT32* p_w) {
  for (int w = 0; w < 3; ++w) {
    p_w[w] = 0;
    // Works from the high byte down, so the bytes 10 20 30 40 (hex) become 0x40302010 whatever the
    // byte order of the host.
    for (int b = 3; b >= 0; --b) p_w[w] = (p_w[w] << 8) | p[w * 4 + b];
  }
}

void send_first_burst() {
  const UINT16 n = btapp_dm_get_burst_size();
  if (n == 0) return;
  GKI_delay(BTAPP_PLB_BURST_DELAY_MS);
  btapp_dm_api.rt_send_burst_data(n);
}

// The slots use 16-bit sizes while playback counts in 32 bits. This cast loses nothing, since
// btapp_plb_get_burst_size returns at most the request, which is itself 16 bits wide.
UINT16 plb_burst_size_slot(UINT16 max) { return static_cast<UINT16>(btapp_plb_get_burst_size(max)); }
BOOLEAN plb_fill_slot(UINT8* p_buf, UINT16 len) { return btapp_plb_fill_burst_data(p_buf, len); }
UINT16 mix_burst_size_slot(UINT16 max) { return static_cast<UINT16>(btapp_mix_get_burst_size(max)); }
BOOLEAN mix_fill_slot(UINT8* p_buf, UINT16 len) { return btapp_mix_fill_burst_data(p_buf, len); }

}  // namespace

void btapp_plb_install_burst_slots() {
  btapp_dm_media.plb_get_burst_size = plb_burst_size_slot;
  btapp_dm_media.plb_fill_burst_data = plb_fill_slot;
  btapp_dm_media.mix_get_burst_size = mix_burst_size_slot;
  btapp_dm_media.mix_fill_burst_data = mix_fill_slot;
}

void btapp_plb_init() {
  // The block holds the pointer to the open file, so the file is closed before the block is
  // cleared.
  close_file();
  btapp_plb_cb = {};
  btapp_plb_cb.route = BTAPP_PLB_ROUTE_DEFAULT;
  // Code 4 is what btapp_plb_file_samp_code gives for 48 kHz, and the AAC index 3 set below is 48
  // kHz in its table, so the defaults agree.
  btapp_plb_cb.samp_code_out = 4;
  btapp_plb_cb.samp_code_route2 = 4;
  btapp_plb_cb.aac_cfg.samp_idx = 3;
  btapp_plb_cb.aac_cfg.ch_cfg = 2;
  btapp_plb_install_burst_slots();
  // Registration comes last: its answer stores rt_handle in the block, and clearing the block
  // afterwards would wipe it.
  BTA_RtRegister(btapp_plb_audio_route_cback);
}

const char* btapp_plb_get_playfile_name() {
  tBTAPP_PLB_CB& cb = btapp_plb_cb;
  // Two bounds are needed: count says how many entries are in use, BTAPP_PLB_LIST_MAX how many the
  // array has. An empty list fails the first one.
  if (cb.list.cur >= cb.list.count || cb.list.cur >= BTAPP_PLB_LIST_MAX) {
    APPL_TRACE_ERROR("btapp_plb_get_playfile_name : no current play list entry");
    return nullptr;
  }
  const tBTAPP_PLB_ENTRY& e = cb.list.ent[cb.list.cur];
  if (e.folder >= sizeof(kFolders) / sizeof(kFolders[0])) {
    APPL_TRACE_ERROR("Unknown playback file directory");
    return nullptr;
  }
  const char* p_ext = extension(e.av_fmt);
  if (p_ext == nullptr) {
    APPL_TRACE_ERROR("Unknown playback file format");
    return nullptr;
  }
  // The names come from listing the fixed folders: one that would leave its folder is refused.
  const size_t name_len = strnlen(e.name, BTAPP_PLB_NAME_LEN);
  // The order matters: strnlen shows that a terminator lies within the 33 bytes before strpbrk and
  // strcmp, which depend on one, may run. An accepted name has 1 to 32 characters.
  if (name_len == 0 || name_len == BTAPP_PLB_NAME_LEN || std::strpbrk(e.name, "\\/:") != nullptr ||
      std::strcmp(e.name, "..") == 0) {
    APPL_TRACE_ERROR("btapp_plb_get_playfile_name : bad entry name");
    return nullptr;
  }
  const int n = std::snprintf(cb.path, sizeof(cb.path), "%s\\%s\\%s.%s", btui_cfg.root_path, kFolders[e.folder],
                              e.name, p_ext);
  // snprintf returns the length it needed, so 600 or more means the path was cut. It is emptied so
  // that no truncated path stays in the block.
  if (n < 0 || static_cast<size_t>(n) >= sizeof(cb.path)) {
    cb.path[0] = '\0';
    return nullptr;
  }
  APPL_TRACE_DEBUG("btapp_plb_get_playfile_name : %s.%s", e.name, p_ext);
  return cb.path;
}

// Needs an open file and a sampling index already in aac_cfg, which btapp_plb_init sets to 3. The
// block is written only after the checks have passed, so a refused header leaves aac_cfg and
// frame_len as they were.
BOOLEAN btapp_plb_aac_read_hdr() {
  tBTAPP_PLB_CB& cb = btapp_plb_cb;
  UINT8 hdr[7];
  if (!read_at(cb.file.pos, hdr, sizeof(hdr), cb.file.pos)) return FALSE;
  if (hdr[0] != 0xFF || hdr[1] < 0xF0) {
    APPL_TRACE_ERROR("btapp_plb_aac_read_hdr : no ADTS sync");
    return FALSE;
  }
  // The channel configuration is the file's; the sampling index and VBR flag are the configured ones.
  const UINT8 ch_cfg = static_cast<UINT8>(((hdr[2] & 1) << 2) | (hdr[3] >> 6));
  const UINT8 samp = cb.aac_cfg.samp_idx;
  if (samp < 3 || samp > 11) {
    APPL_TRACE_ERROR("AAC sampling freq ID %d is not supported", samp);
    return FALSE;
  }
  // The channel field straddles two bytes: a low bit of 0 in hdr[2] and 0x80 in hdr[3] give 2, and
  // frame_len then becomes 4096.
  cb.aac_cfg.ch_cfg = ch_cfg;
  cb.aac_cfg.bit_rate = samp == 3 ? 288000 : (samp == 4 ? 264600 : 192000);
  cb.frame_len = static_cast<UINT16>(2048 * ch_cfg);
  return TRUE;
}

BOOLEAN btapp_plb_codec_changed(UINT16 prev_fmt, const UINT8* p_prev_cfg, const tBTAPP_PLB_AAC_HDR* p_prev_aac) {
  const tBTAPP_PLB_CB& cb = btapp_plb_cb;
  // The format is compared first because it decides how the stored configuration is to be read.
  if (prev_fmt != cb.fmt_code) return TRUE;
  if (cb.fmt_code == BTAPP_PLB_FMT_SBC) {
    // The bitpool (byte 5) may change from frame to frame: it is no codec change.
    return std::memcmp(p_prev_cfg, cb.codec_cfg, 5) != 0;
  }
  if (is_aac(cb.fmt_code)) {
    return p_prev_aac->samp_idx != cb.aac_cfg.samp_idx || p_prev_aac->ch_cfg != cb.aac_cfg.ch_cfg ||
           p_prev_aac->bit_rate != cb.aac_cfg.bit_rate || p_prev_aac->vbr != cb.aac_cfg.vbr;
  }
  // For MPEG only the first three bytes carry settings; btapp_plb_open_file zeroes the others, so
  // comparing all 12 picks up no leftovers. A different bit-rate index alone counts as a change.
  return std::memcmp(p_prev_cfg, cb.codec_cfg, BTAPP_PLB_CODEC_CFG_LEN) != 0;
}

BOOLEAN btapp_plb_open_file() {
  tBTAPP_PLB_CB& cb = btapp_plb_cb;
  tBTAPP_PLB_FILE& f = cb.file;
  const UINT16 prev_fmt = cb.fmt_code;
  UINT8 prev_cfg[BTAPP_PLB_CODEC_CFG_LEN];
  // The old configuration is copied before any parsing, since the branches below overwrite it in
  // place and the comparison at the end needs both.
  std::memcpy(prev_cfg, cb.codec_cfg, sizeof(prev_cfg));
  const tBTAPP_PLB_AAC_HDR prev_aac = cb.aac_cfg;
  f.data_start = 0;
  f.jump_pos = 0;
  close_file();

  const char* p_path = btapp_plb_get_playfile_name();
  if (p_path == nullptr) {
    APPL_TRACE_ERROR("btapp_plb_open_file : Filename error");
    return FALSE;
  }
  uint64_t size = 0;
  // The limit of 0x7FFFFFFF bytes keeps positions within a 32-bit signed long, the type
  // btapp_plb_fill_burst_data passes to fseek.
  if (!os::IsRegularFile(p_path, &size) || size > 0x7FFFFFFF ||
      (f.p_file = os::OpenFile(p_path, "rb")) == nullptr) {
    APPL_TRACE_ERROR("btapp_plb_open_file : File open error");
    return FALSE;
  }
  f.end = static_cast<UINT32>(size);
  f.pos = 0;

  bool ok = false;
  // The index needs no new check: btapp_plb_get_playfile_name has tested cur, or this point would
  // not be reached.
  const UINT8 av_fmt = cb.list.ent[cb.list.cur].av_fmt;
  if (av_fmt == BTAPP_PLB_AV_FMT_SBC) {
    cb.fmt_code = BTAPP_PLB_FMT_SBC;
    UINT8 hdr[3];
    A2D_SBC_CIE cie;
    tBTAPP_AV_SBC_CFG sbc = {};
    // The position returns to 0, so the header parsed here is also played as the start of the
    // first frame.
    if (!read_at(0, hdr, sizeof(hdr), 0) || !btapp_plb_sbc_prs_frame_hdr(hdr, &cie)) {
      APPL_TRACE_ERROR("btapp_plb_open_file : SBC header parse error");
    } else if (!btapp_av_convert_sbc_cie_codec_config(&cie, &sbc)) {
      APPL_TRACE_ERROR("btapp_plb_open_file : Converting SBC codec_info failed");
    } else {
      static_assert(sizeof(sbc) <= BTAPP_PLB_CODEC_CFG_LEN);
      // Cleared first, so that bytes beyond the settings are zero when btapp_plb_set_audio_codec
      // sends all 12.
      std::memset(cb.codec_cfg, 0, sizeof(cb.codec_cfg));
      std::memcpy(cb.codec_cfg, &sbc, sizeof(sbc));
      cb.frame_len = btapp_plb_sbc_frame_len(&cie);
      cb.frames_per_sec = btapp_plb_sbc_frames_per_sec(&cie);
      ok = true;
    }
  } else if (av_fmt == BTAPP_PLB_AV_FMT_MP3) {
    UINT8 hdr[4];
    bool read = read_at(0, hdr, sizeof(hdr), 0);
    if (read && hdr[0] == 'I' && hdr[1] == 'D' && hdr[2] == '3') {
      // Playback starts behind the tag, and a tag that reaches the end of the file is refused by
      // the next line. The stream position and pos must agree from here on: bursts are read
      // without a seek and pos only keeps the count.
      f.data_start = f.pos = btapp_media_seam.btui_av_skip_id3_hdr(f.p_file);
      read = f.data_start < f.end && read_at(f.pos, hdr, sizeof(hdr), f.pos);
      if (!read) os::SeekFile(f.p_file, f.pos, SEEK_SET);
    }
    tBTAPP_PLB_MP3_HDR mp3;
    const UINT16 len = read ? btapp_plb_mp3_prs_frame_hdr(hdr, &mp3) : 0;
    if (len == 0) {
      APPL_TRACE_ERROR("btapp_plb_open_file : MP3 header parse error");
    } else {
      cb.fmt_code = mp3.version == BTAPP_PLB_MPEG_V1   ? BTAPP_PLB_FMT_MP3_V1
                    : mp3.version == BTAPP_PLB_MPEG_V2 ? BTAPP_PLB_FMT_MP3_V2
                                                       : BTAPP_PLB_FMT_MP3_V25;
      std::memset(cb.codec_cfg, 0, sizeof(cb.codec_cfg));
      cb.codec_cfg[0] = mp3.ch_mode;
      cb.codec_cfg[1] = mp3.samp_idx;
      cb.codec_cfg[2] = mp3.bitrate_idx;
      cb.frame_len = len;
      cb.frames_per_sec = btapp_plb_mp3_frames_per_sec(cb.fmt_code, mp3.samp_idx);
      ok = true;
    }
  } else if (av_fmt == BTAPP_PLB_AV_FMT_AAC) {
    cb.fmt_code = BTAPP_PLB_FMT_AAC;
    if (!btapp_plb_aac_read_hdr()) {
      APPL_TRACE_ERROR("btapp_plb_open_file : AAC header parse error");
    } else {
      // VBR is a format code of its own, so switching the configured flag makes
      // btapp_plb_codec_changed report a change between two AAC files.
      if (cb.aac_cfg.vbr) cb.fmt_code = BTAPP_PLB_FMT_AAC_VBR;
      cb.frames_per_sec = 0;  // not known from the header: never the last file's
      os::SeekFile(f.p_file, 0, SEEK_SET);
      ok = true;
    }
  } else {
    APPL_TRACE_ERROR("btapp_plb_open_file : unknown av_fmt (%d)", av_fmt);
  }
  if (!ok) {
    close_file();
    return FALSE;
  }
  // Starts a new count for this file. If it stayed at 3072 from the last one,
  // btapp_plb_get_burst_size would return 0 and nothing would be played.
  f.zeros_sent = 0;
  // The flag is only raised here; opening a file with the same codec does not lower it. A reset or
  // a new init does.
  if (cb.compare_codec && btapp_plb_codec_changed(prev_fmt, prev_cfg, &prev_aac)) cb.codec_changed = TRUE;
  APPL_TRACE_DEBUG("btapp_plb_open_file : File opened successfully.");
  return TRUE;
}

BOOLEAN btapp_plb_move_to_next_file() {
  tBTAPP_PLB_LIST& l = btapp_plb_cb.list;
  APPL_TRACE_DEBUG("btapp_plb_move_to_next_file");
  ++l.cur;
  if (l.cur < l.count) return TRUE;
  // The index wraps even when FALSE is returned, so a later start begins with the first entry:
  // with 3 entries, cur goes from 2 to 3 and then to 0.
  l.cur = 0;
  if (l.count == 0) {
    APPL_TRACE_DEBUG("No files in playlist.");
    return FALSE;
  }
  if (btui_cfg.playback_repeat_list) return TRUE;
  APPL_TRACE_DEBUG("End of Playlist.");
  return FALSE;
}

// Reads one window at the offset and tries successive bytes as a header. A sync pattern can also
// occur inside audio data, so a candidate counts only when a second header parses exactly one
// frame length further on.
UINT32 btapp_plb_find_frame_start(UINT32 offset) {
  tBTAPP_PLB_CB& cb = btapp_plb_cb;
  tBTAPP_PLB_FILE& f = cb.file;
  if (f.p_file == nullptr || offset >= f.end) return 0;
  size_t want = 0;
  size_t scan = 0;
  if (cb.fmt_code == BTAPP_PLB_FMT_SBC) {
    // Protects the unsigned subtractions below: a frame_len of 1020 still gives want 4 and scan 1,
    // while 1022 would wrap scan to a huge number.
    if (cb.frame_len >= 1021) return 0;
    want = 1024 - cb.frame_len;
    scan = 1021 - cb.frame_len;
  } else if (is_mpeg(cb.fmt_code)) {
    if (cb.frame_len >= 3068) return 0;
    want = 3072 - cb.frame_len;
    scan = 3068 - cb.frame_len;
  } else if (is_aac(cb.fmt_code)) {
    want = 3072;
    scan = 2048;
  } else {
    return 0;
  }
  if (want > f.end - offset) want = f.end - offset;
  UINT8 buf[3072];
  std::FILE* p_file = f.p_file;
  // The stream's actual position is saved and restored, even after a failed seek, so that the next
  // burst goes on where the last one ended.
  const int64_t back = os::TellFile(p_file);
  size_t n = 0;
  if (os::SeekFile(p_file, offset, SEEK_SET)) n = std::fread(buf, 1, want, p_file);
  if (back >= 0) os::SeekFile(p_file, back, SEEK_SET);
  // Both headers must lie within what was read.
  for (size_t i = 0; i < scan && i < n; ++i) {
    const UINT32 len = frame_at(cb.fmt_code, buf + i, n - i);
    // The successor must start inside the window: with 1000 bytes read, a length of 120 at i 900
    // points to 1020 and is passed over. The scan goes on, since a false sync can carry a bogus
    // length.
    if (len == 0 || i + len >= n) continue;
    if (frame_at(cb.fmt_code, buf + i + len, n - i - len) != 0) return offset + static_cast<UINT32>(i);
  }
  return 0;
}

// The codec_cfg byte to look at depends on fmt_code: byte 0 for SBC, byte 1 for MPEG, while AAC
// uses aac_cfg. Equal rates give equal codes, so 22.05 kHz is 7 both as MPEG-2 index 0 and as AAC
// index 7.
UINT8 btapp_plb_file_samp_code() {
  const tBTAPP_PLB_CB& cb = btapp_plb_cb;
  if (cb.fmt_code == BTAPP_PLB_FMT_SBC) {
    // tBTAPP_AV_SBC_CFG: 16, 32, 44.1, 48 kHz.
    constexpr UINT8 kSbc[] = {1, 2, 3, 4};
    return cb.codec_cfg[0] < 4 ? kSbc[cb.codec_cfg[0]] : BTAPP_PLB_SAMP_NONE;
  }
  if (is_mpeg(cb.fmt_code)) {
    constexpr UINT8 kV1[] = {3, 4, 2};   // 44.1, 48, 32 kHz
    constexpr UINT8 kV2[] = {7, 8, 1};   // 22.05, 24, 16 kHz
    constexpr UINT8 kV25[] = {5, 6, 0};  // 11.025, 12, 8 kHz
    const UINT8 i = cb.codec_cfg[1];
    if (i > 2) return BTAPP_PLB_SAMP_NONE;
    return cb.fmt_code == BTAPP_PLB_FMT_MP3_V1 ? kV1[i] : cb.fmt_code == BTAPP_PLB_FMT_MP3_V2 ? kV2[i] : kV25[i];
  }
  if (is_aac(cb.fmt_code)) {
    // Indexes 3..11: 48, 44.1, 32, 24, 22.05, 16, 12, 11.025, 8 kHz.
    constexpr UINT8 kAac[] = {4, 3, 2, 8, 7, 1, 6, 5, 0};
    const UINT8 i = cb.aac_cfg.samp_idx;
    return i >= 3 && i <= 11 ? kAac[i - 3] : BTAPP_PLB_SAMP_NONE;
  }
  return BTAPP_PLB_SAMP_NONE;
}

// Starts from "no codes, no flags" and fills them in for play only. The source follows
// route_out_type: 0, 1 and 2 give 16, 2 and 1, and a larger type gives 0.
void btapp_plb_route_audio(UINT8 play_state) {
  const tBTAPP_PLB_CB& cb = btapp_plb_cb;
  APPL_TRACE_DEBUG("btapp_plb_route_audio : play_state = %d", play_state);
  constexpr UINT8 kSource[] = {16, 2, 1};
  UINT8 source = cb.route_out_type < 3 ? kSource[cb.route_out_type] : 0;
  UINT8 flags = 0;
  UINT8 local = BTAPP_PLB_SAMP_NONE;
  UINT8 bt = BTAPP_PLB_SAMP_NONE;
  UINT8 route2 = BTAPP_PLB_SAMP_NONE;
  if (play_state == BTAPP_PLB_ROUTE_PLAY) {
    const UINT8 file = btapp_plb_file_samp_code();
    flags = cb.route;
    if (cb.route_out_type == 0) local = file;
    else if (cb.route_out_type == 1) local = cb.samp_code_out;
    if (cb.route == BTAPP_PLB_ROUTE_BT) bt = file;
    if (cb.route == BTAPP_PLB_ROUTE_LOCAL2) route2 = cb.samp_code_route2;
  } else if (play_state != BTAPP_PLB_ROUTE_PAUSE) {
    // Pause keeps the source and drops flags and codes; off, or an unknown state, drops the source
    // as well.
    source = 0;
  }
  btapp_dm_set_audio_route(cb.rt_handle, source, flags, local, bt, route2);
}

void btapp_plb_set_audio_codec() {
  const tBTAPP_PLB_CB& cb = btapp_plb_cb;
  UINT8 cfg[BTAPP_PLB_CODEC_CFG_LEN] = {};
  if (is_aac(cb.fmt_code)) {
    cfg[0] = cb.aac_cfg.samp_idx;
    cfg[1] = cb.aac_cfg.ch_cfg;
    cfg[2] = cb.aac_cfg.vbr;
    // The bit rate goes into bytes 4 to 7, lowest first, so cfg_words returns it whole as the
    // second word. Index 3 with 2 channels and no VBR gives the words 0x0203, 288000 and 0.
    for (int b = 0; b < 4; ++b) cfg[4 + b] = static_cast<UINT8>(cb.aac_cfg.bit_rate >> (8 * b));
  } else {
    std::memcpy(cfg, cb.codec_cfg, sizeof(cfg));
  }
  UINT32 w[3];
  cfg_words(cfg, w);
  btapp_dm_set_audio_codec(cb.rt_handle, cb.fmt_code, w[0], w[1], w[2]);
}

// Ends playback but keeps the handle, route, codec and play list, so the same list can be opened
// again. Whatever is not copied into kept returns to zero, including the playing and paused flags
// and the burst state.
void btapp_plb_reset() {
  tBTAPP_PLB_CB& cb = btapp_plb_cb;
  if (btapp_mix_cb.mixing) btapp_mix_stop_aud_mix();
  int closed = 0;
  if (cb.route == BTAPP_PLB_ROUTE_BT) {
    closed = btui_av_close_mode_streams(BTAPP_PLB_AV_MODE);
    // The route is switched off here only when the close call returned 0. Otherwise its count is
    // kept in av_streams_closing. This runs before the block is rebuilt because
    // btapp_plb_route_audio reads the route from it.
    if (closed == 0) btapp_plb_route_audio(BTAPP_PLB_ROUTE_OFF);
  } else {
    btapp_plb_route_audio(BTAPP_PLB_ROUTE_OFF);
  }
  // The open file is closed: clearing the block would lose it.
  close_file();
  tBTAPP_PLB_CB kept = {};
  kept.rt_handle = cb.rt_handle;
  kept.route = cb.route;
  kept.route_out_type = cb.route_out_type;
  kept.samp_code_out = cb.samp_code_out;
  kept.samp_code_route2 = cb.samp_code_route2;
  kept.fmt_code = cb.fmt_code;
  std::memcpy(kept.codec_cfg, cb.codec_cfg, sizeof(kept.codec_cfg));
  kept.aac_cfg = cb.aac_cfg;
  kept.list = cb.list;
  kept.compare_codec = cb.compare_codec;
  if (closed > 0) kept.av_streams_closing = static_cast<UINT8>(closed);
  cb = kept;
}

void btapp_plb_pause() {
  btapp_plb_cb.paused = TRUE;
  // Cleared before the route changes: the callback switches the controller back only when playing
  // is off.
  btapp_plb_cb.playing = FALSE;
  if (btapp_plb_cb.route == BTAPP_PLB_ROUTE_BT) {
    btapp_av_stop_stream();
  } else {
    btapp_plb_route_audio(BTAPP_PLB_ROUTE_PAUSE);
  }
}

void btapp_plb_play() {
  btapp_plb_cb.paused = FALSE;
  // Set before the route is requested, so that the route response does not take this for a stop
  // and switch the controller back.
  btapp_plb_cb.playing = TRUE;
  if (btapp_plb_cb.route != BTAPP_PLB_ROUTE_BT) {
    btapp_plb_route_audio(BTAPP_PLB_ROUTE_PLAY);
    return;
  }
  // Over Bluetooth the stream starts once the controller runs its lite stack.
  btui_cb.switch_state[BTAPP_DM_RESUME_STREAM] = TRUE;
  btapp_dm_switch_to_btc();
}

void btapp_plb_audio_route_cback(UINT8 opcode, void* p_data) {
  tBTAPP_PLB_CB& cb = btapp_plb_cb;
  const auto* p = static_cast<const tBTA_RT_DATA*>(p_data);
  // A missing payload is treated as a failure with value 0, so the cases below need no null test
  // unless they read the handle.
  const UINT8 status = p != nullptr ? p->status : BTA_RT_FAILURE;
  const UINT32 param = p != nullptr ? p->value : 0;
  APPL_TRACE_DEBUG("btapp_plb_audio_route_cback : opcode:%d, status;%d, param:%d", opcode, status, param);
  switch (opcode) {
    case BTAPP_PLB_RT_REGISTER:
      if (status == BTA_RT_SUCCESS && p != nullptr) {
        cb.rt_handle = p->handle;
        // The AV side gets its own copy of the handle, so both must be updated together.
        btui_av_cb.rt_handle = p->handle;
      }
      break;
    case BTAPP_PLB_RT_CODEC:
      APPL_TRACE_DEBUG("BTA_RT_SET_AUDIO_CODEC_RESP");
      // Playback and mixing share this opcode; a nonzero mix format code decides that the answer
      // belongs to the mixer.
      btui_app_send_mmi_evt(btapp_mix_cb.fmt_code != 0 ? BTUI_MMI_MIX_CODEC_RESP : BTUI_MMI_PLB_CODEC_RESP, status);
      break;
    case BTAPP_PLB_RT_ROUTE:
      APPL_TRACE_DEBUG("BTA_RT_SET_AUDIO_ROUTE_RESP, route_out = 0x%04x", param);
      // Switches back only if bit 0 of the outgoing route is clear, nothing is playing and the
      // earlier switch did take place. Dropping the playing test would end the switched state
      // under a running playback.
      if (!btapp_dm_route_out_bit0(param) && !cb.playing && btui_cb.switch_state[BTAPP_DM_SWITCHED]) {
        btapp_dm_switch_btc_to_bb();
      }
      btui_app_send_mmi_evt(BTUI_MMI_PLB_ROUTE_RESP, status);
      if (btui_cb.route_source == BTAPP_DM_ROUTE_SRC_PLAYBACK && param != 0 && status == BTA_RT_SUCCESS) {
        send_first_burst();
      }
      break;
    case BTAPP_PLB_RT_MIXING:
      APPL_TRACE_DEBUG("BTA_RT_SET_AUDIO_MIX_RESP");
      btui_app_send_mmi_evt(btapp_mix_cb.mixing ? BTUI_MMI_MIX_STARTED : BTUI_MMI_MIX_STOPPED, status);
      if (btui_cb.mixing_mode == BTAPP_DM_MIX_ON && status == BTA_RT_SUCCESS) send_first_burst();
      break;
    case BTAPP_PLB_RT_BURST_FRAMES:
      APPL_TRACE_DEBUG("BTA_RT_AUDIO_BURST_FRAMES_IND, burst_size = %d", param);
      // The pending count is stored before the first burst goes out, since sending belongs to this
      // new request.
      btui_cb.pending_bursts = param;
      send_first_burst();
      cb.burst_started = TRUE;
      cb.burst_count = param;
      break;
    case BTAPP_PLB_RT_BURST_END:
      APPL_TRACE_DEBUG("BTA_RT_AUDIO_BURST_END_IND");
      btui_cb.pending_bursts = 0;
      if (btui_cb.route_source == BTAPP_DM_ROUTE_SRC_PLAYBACK) btui_app_send_mmi_evt(BTUI_MMI_PLB_BURST_END, status);
      break;
    default:
      break;
  }
}

UINT32 btapp_plb_get_burst_size(UINT32 requested) {
  const tBTAPP_PLB_FILE& f = btapp_plb_cb.file;
  if (f.no_data) return 0;
  if (f.zeros_sent >= BTAPP_PLB_EOF_ZEROS) {
    APPL_TRACE_DEBUG("btapp_plb_get_burst_size : Already sent EOF zeroes");
    return 0;
  }
  // A pending jump is applied only by the next fill, so the size is already worked out from the
  // target position.
  const UINT32 pos = f.jump_pos != 0 ? f.jump_pos : f.pos;
  const UINT32 file_left = pos < f.end ? f.end - pos : 0;
  // The zeros already sent are taken off in every case: a request never asks for more zeros than
  // are left to send.
  const UINT32 left = file_left + BTAPP_PLB_EOF_ZEROS - f.zeros_sent;
  // With 1000 file bytes left and no zeros sent, left is 4072: a request for 4096 gets 4072, one
  // for 512 gets 512.
  return requested < left ? requested : left;
}

// Must be called after btapp_plb_get_burst_size with at most the size it returned; the zero count
// then ends at exactly 3072.
BOOLEAN btapp_plb_fill_burst_data(UINT8* p_buf, UINT32 size) {
  tBTAPP_PLB_FILE& f = btapp_plb_cb.file;
  if (f.p_file == nullptr) {
    APPL_TRACE_ERROR("btapp_plb_fill_burst_data: File not open");
    return TRUE;
  }
  if (f.jump_pos != 0) {
    if (f.jump_pos <= f.end && std::fseek(f.p_file, static_cast<long>(f.jump_pos), SEEK_SET) == 0) {
      f.pos = f.jump_pos;
    }
    // Cleared even when the seek failed, so a bad target is dropped and not tried again with each
    // burst.
    f.jump_pos = 0;
  }
  const UINT32 file_left = f.pos < f.end ? f.end - f.pos : 0;
  const UINT32 want = size < file_left ? size : file_left;
  UINT32 n = 0;
  if (want > 0) {
    n = static_cast<UINT32>(std::fread(p_buf, 1, want, f.p_file));
    if (n != want) APPL_TRACE_ERROR("btapp_plb_fill_burst_data: file read error");
    f.pos += n;
  }
  if (n == size) return FALSE;
  // The rest of the burst (the file's end, or bytes a short read did not give) is zeros.
  std::memset(p_buf + n, 0, size - n);
  // With 400 file bytes left and a size of 1024, 624 zeros are added here and the result is FALSE,
  // as 2448 are still to come.
  f.zeros_sent += size - n;
  // With pos at the end, later size requests count only the remaining zeros, so playback still
  // finishes in the normal way.
  if (n != want) f.pos = f.end;  // a read error ends the file
  if (f.zeros_sent >= BTAPP_PLB_EOF_ZEROS) {
    APPL_TRACE_DEBUG("btapp_plb_fill_burst_data: sent EOF zeroes");
    return TRUE;
  }
  return FALSE;
}
