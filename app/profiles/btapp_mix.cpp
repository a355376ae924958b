/*
 * Mixes a second sound, from a file in test_files\mix or from chirp settings, into the routed
 * audio. A start checks the route, opens the file and reads its first frame header for the codec
 * settings, then hands scale, codec or mixing values to the device manager. The fill function
 * afterwards reads the open file round and round. All of them share btapp_mix_cb, whose name and
 * av_fmt must be set after init and before a file start.
 */
#include "app/profiles/btapp_mix.h"

#include <cstring>

#include "app/btui_app.h"
#include "app/dm/btapp_dm_ops.h"
#include "app/profiles/btapp_av.h"
#include "app/profiles/btapp_media_seam.h"
#include "app/profiles/btapp_plb.h"
#include "app/profiles/btapp_plb_frame.h"
#include "bta/sys/bta_sys.h"
#include "gki/gki.h"
#include "host/btui_cfg.h"
#include "os/fs.h"
#include "stack/btu/btu.h"

tBTAPP_MIX_CB btapp_mix_cb;

namespace {

// Clearing the pointer allows repeated calls, and a null pointer is how the burst functions know
// that no file is open.
void close_file() {
  tBTAPP_MIX_FILE& f = btapp_mix_cb.file;
  if (f.p_file != nullptr) std::fclose(f.p_file);
  f.p_file = nullptr;
}

// Seeks back to pos after reading, so that looking at a header does not consume it: the first fill
// must start with the whole frame, and the stream must agree with file.pos.
bool read_at(UINT32 pos, UINT8* p_buf, size_t n) {
  std::FILE* p_file = btapp_mix_cb.file.p_file;
  const bool ok = os::SeekFile(p_file, pos, SEEK_SET) && std::fread(p_buf, 1, n, p_file) == n;
  os::SeekFile(p_file, pos, SEEK_SET);
  return ok;
}

// Low byte first: 0x1234 is stored as 34 12.
void put16(UINT8* p, UINT16 v) {
  p[0] = static_cast<UINT8>(v);
  p[1] = static_cast<UINT8>(v >> 8);
}

}  // namespace

void btapp_mix_load_cfg() {
  tBTAPP_MIX_CB& cb = btapp_mix_cb;
  // One byte per value, from the low end: primary left, mix left, primary right, mix right. Values
  // 0x10, 0x20, 0x30 and 0x40 give 0x40302010.
  cb.scale = static_cast<UINT32>(btui_cfg.scale_pri_l) | static_cast<UINT32>(btui_cfg.scale_mix_l) << 8 |
             static_cast<UINT32>(btui_cfg.scale_pri_r) << 16 | static_cast<UINT32>(btui_cfg.scale_mix_r) << 24;
  const UINT16 v[] = {btui_cfg.chirp_amp_a, btui_cfg.chirp_tone_a, btui_cfg.chirp_mark_a, btui_cfg.chirp_space_a,
                      btui_cfg.chirp_amp_b, btui_cfg.chirp_tone_b, btui_cfg.chirp_mark_b, btui_cfg.chirp_space_b};
  // The four values of a fill bytes 0 to 7 and those of b bytes 8 to 15.
  for (int i = 0; i < 8; ++i) put16(cb.chirp + 2 * i, v[i]);
}

// The file is closed before the block is cleared, since clearing would lose the only pointer to
// it.
void btapp_mix_init() {
  close_file();
  btapp_mix_cb = {};
  btapp_mix_load_cfg();
}

// The result points into the control block and is overwritten by the next call.
const char* btapp_mix_get_playfile_name() {
  tBTAPP_MIX_CB& cb = btapp_mix_cb;
  const char* p_ext = cb.av_fmt == BTAPP_PLB_AV_FMT_SBC   ? "sbc"
                      : cb.av_fmt == BTAPP_PLB_AV_FMT_MP3 ? "mp3"
                      : cb.av_fmt == BTAPP_PLB_AV_FMT_M4A ? "m4a"
                                                          : nullptr;
  if (p_ext == nullptr) {
    APPL_TRACE_ERROR("Unknown Audio Mix file format");
    return nullptr;
  }
  const size_t name_len = strnlen(cb.name, sizeof(cb.name));
  // A length equal to the array size means the name has no terminator. Separators and colons are
  // refused so that the name stays inside the mix folder.
  if (name_len == 0 || name_len == sizeof(cb.name) || std::strpbrk(cb.name, "\\/:") != nullptr ||
      std::strcmp(cb.name, "..") == 0) {
    APPL_TRACE_ERROR("btapp_mix_get_playfile_name : bad entry name");
    return nullptr;
  }
  const int n = std::snprintf(cb.path, sizeof(cb.path), "%s\\test_files\\mix\\%s.%s", btui_cfg.root_path, cb.name,
                              p_ext);
  if (n < 0 || static_cast<size_t>(n) >= sizeof(cb.path)) {
    cb.path[0] = '\0';
    return nullptr;
  }
  APPL_TRACE_DEBUG("btapp_mix_get_playfile_name : %s.%s", cb.name, p_ext);
  return cb.path;
}

// On success the stream stands at the first media frame and loop_start marks the same place. On
// failure no file is left open.
BOOLEAN btapp_mix_open_file() {
  tBTAPP_MIX_CB& cb = btapp_mix_cb;
  tBTAPP_MIX_FILE& f = cb.file;
  close_file();
  f.loop_start = 0;
  const char* p_path = btapp_mix_get_playfile_name();
  if (p_path == nullptr) {
    APPL_TRACE_ERROR("btapp_mix_open_file : Filename error");
    return FALSE;
  }
  uint64_t size = 0;
  // The size limit keeps every offset within a signed 32-bit long, which the fseek calls of the
  // fill cast to. Opening comes last, so a failed check leaves p_file null.
  if (!os::IsRegularFile(p_path, &size) || size > 0x7FFFFFFF || (f.p_file = os::OpenFile(p_path, "rb")) == nullptr) {
    APPL_TRACE_ERROR("btapp_mix_open_file : File open error");
    return FALSE;
  }
  f.end = static_cast<UINT32>(size);
  f.pos = 0;
  bool ok = false;
  if (cb.av_fmt == BTAPP_PLB_AV_FMT_SBC) {
    cb.fmt_code = BTAPP_PLB_FMT_SBC;
    UINT8 hdr[3];
    A2D_SBC_CIE cie;
    tBTAPP_AV_SBC_CFG sbc = {};
    if (!read_at(0, hdr, sizeof(hdr)) || !btapp_plb_sbc_prs_frame_hdr(hdr, &cie)) {
      APPL_TRACE_ERROR("btapp_mix_open_file : SBC header parse error");
    } else if (!btapp_av_convert_sbc_cie_codec_config(&cie, &sbc)) {
      APPL_TRACE_ERROR("btapp_mix_open_file : Converting SBC codec_info failed");
    } else {
      // Cleared first because a start packs 12 bytes from here, whichever format filled them.
      std::memset(cb.codec_cfg, 0, sizeof(cb.codec_cfg));
      std::memcpy(cb.codec_cfg, &sbc, sizeof(sbc));
      cb.frame_len = btapp_plb_sbc_frame_len(&cie);
      ok = true;
    }
  } else if (cb.av_fmt == BTAPP_PLB_AV_FMT_MP3) {
    cb.fmt_code = BTAPP_PLB_FMT_MP3_V1;
    UINT8 hdr[4];
    bool read = read_at(0, hdr, sizeof(hdr));
    if (read && hdr[0] == 'I' && hdr[1] == 'D' && hdr[2] == '3') {
      // With a tag of 1,034 bytes both become 1034, so each later round restarts at the media and
      // not at the tag. A tag that reaches the file end makes the open fail.
      f.loop_start = f.pos = btapp_media_seam.btui_av_skip_id3_hdr(f.p_file);
      read = f.loop_start < f.end && read_at(f.pos, hdr, sizeof(hdr));
      if (!read) os::SeekFile(f.p_file, f.pos, SEEK_SET);
    }
    tBTAPP_PLB_MP3_HDR mp3;
    const UINT16 len = read ? btapp_plb_mp3_prs_frame_hdr(hdr, &mp3) : 0;
    if (len == 0) {
      APPL_TRACE_ERROR("btapp_mix_open_file : MP3 header parse error");
    } else {
      if (mp3.version == BTAPP_PLB_MPEG_V2) cb.fmt_code = BTAPP_PLB_FMT_MP3_V2;
      else if (mp3.version == BTAPP_PLB_MPEG_V25) cb.fmt_code = BTAPP_PLB_FMT_MP3_V25;
      std::memset(cb.codec_cfg, 0, sizeof(cb.codec_cfg));
      cb.codec_cfg[0] = mp3.ch_mode;
      cb.codec_cfg[1] = mp3.samp_idx;
      cb.codec_cfg[2] = mp3.bitrate_idx;
      cb.frame_len = len;
      ok = true;
    }
  } else {
    APPL_TRACE_ERROR("btapp_mix_open_file : unknown av_fmt (%d)", cb.av_fmt);
  }
  if (!ok) {
    close_file();
    // The format code was set before the header was checked, so a failed open has to take it back.
    cb.fmt_code = 0;
    return FALSE;
  }
  APPL_TRACE_DEBUG("btapp_mix_open_file : File opened successfully.");
  return TRUE;
}

// Only routes 1 to 3 follow the player's state; for another route the answer is FALSE even while
// it plays.
BOOLEAN btapp_mix_route_active() {
  const UINT8 r = btui_cb.route_source;
  return (r == 1 || r == 2 || r == 3) ? btapp_plb_cb.playing : FALSE;
}

void btapp_mix_play_if_routed() {
  const UINT8 r = btui_cb.route_source;
  if (r == 1 || r == 2 || r == 3) btapp_plb_play();
}

void btapp_mix_start_aud_mix(UINT8 mix_type, UINT8 param) {
  tBTAPP_MIX_CB& cb = btapp_mix_cb;
  // The failure message is allocated up front. Without a buffer the start still runs, but a
  // failure then goes unreported.
  auto* p_msg = static_cast<BT_HDR*>(GKI_getbuf(BTUI_MMI_MSG_SIZE));
  if (p_msg != nullptr) {
    std::memset(p_msg, 0, BT_HDR_SIZE);
    p_msg->event = BTUI_MMI_MIX_START_FAILED;
    p_msg->len = BTUI_MMI_MSG_SIZE - BT_HDR_SIZE;
  }
  auto post = [&] {
    if (p_msg != nullptr) GKI_send_msg(BTUI_APP_TASK, BTUI_APP_MBOX, p_msg);
  };
  // The cause of a failure travels in a header field: offset for no route, layer_specific for
  // route flags that exclude a file, len 0 for a file that would not open.
  if (btui_cb.route_source == BTAPP_MIX_NO_ROUTE) {
    if (p_msg != nullptr) p_msg->offset = BTAPP_MIX_NO_ROUTE;
    return post();
  }
  if (mix_type == BTAPP_MIX_TYPE_FILE) {
    if (btui_cb.route_flags != 0) {
      if (p_msg != nullptr) p_msg->layer_specific = btui_cb.route_flags;
      return post();
    }
    if (!btapp_mix_open_file()) {
      if (p_msg != nullptr) p_msg->len = 0;
      return post();
    }
  }
  // From here on nothing is reported, so the unsent buffer must be given back.
  if (p_msg != nullptr) GKI_freebuf(p_msg);

  APPL_TRACE_DEBUG("btapp_mix_start_aud_mix : mix_type = 0x%02x", mix_type);
  cb.mix_type = mix_type;
  cb.mixing = TRUE;
  // Reloaded on each start because the two lines below change scale and chirp in place, and those
  // changes must not carry over to the next mix.
  btapp_mix_load_cfg();
  if (mix_type != BTAPP_MIX_TYPE_CHIRP) std::memset(cb.chirp, 0, sizeof(cb.chirp));
  // Keeps bytes 0 and 2 and clears bytes 1 and 3: 0x40302010 becomes 0x00300010.
  if (btapp_plb_cb.file.no_data) cb.scale &= 0x00FF00FF;  // the two mixing values
  const UINT16 handle = btapp_plb_cb.rt_handle;
  if (btapp_mix_route_active()) {
    btapp_dm_set_audio_scale(handle, cb.scale);
    btapp_mix_play_if_routed();
  } else if (mix_type == BTAPP_MIX_TYPE_FILE) {
    UINT32 w[3] = {};
    // Packed low byte first, four to a word: byte 5 lands in w[1], shifted by 8.
    for (int i = 0; i < 12; ++i) w[i / 4] |= static_cast<UINT32>(cb.codec_cfg[i]) << (8 * (i % 4));
    btapp_dm_set_audio_codec(BTAPP_MIX_CODEC_HANDLE, cb.fmt_code, w[0], w[1], w[2]);
  } else {
    btapp_dm_set_audio_mixing(handle, mix_type, param, cb.scale, cb.chirp);
  }
}

void btapp_mix_stop_aud_mix() {
  tBTAPP_MIX_CB& cb = btapp_mix_cb;
  cb.mixing = FALSE;
  cb.fmt_code = 0;
  btapp_dm_set_audio_mixing(btapp_plb_cb.rt_handle, 0, 255, cb.scale, nullptr);
  // In other modes the file stays open after a stop, and the fill function would go on from its
  // last position.
  if (cb.mix_mode == BTAPP_MIX_MODE_CLOSE_ON_STOP) close_file();
  cb.mix_type = 0;
}

UINT32 btapp_mix_get_burst_size(UINT32 requested) {
  return btapp_mix_cb.file.p_file != nullptr ? requested : 0;
}

// TRUE means no file is open and the buffer is untouched. FALSE means the whole buffer was
// written, also after a read error.
BOOLEAN btapp_mix_fill_burst_data(UINT8* p_buf, UINT32 size) {
  tBTAPP_MIX_FILE& f = btapp_mix_cb.file;
  if (f.p_file == nullptr) {
    APPL_TRACE_ERROR("btapp_mix_fill_burst_data: File not open");
    return TRUE;
  }
  UINT32 done = 0;
  while (done < size) {
    if (f.pos >= f.end) {
      // Nothing between the loop start and the end (a tag with no media after it): going round
      // would never fill the buffer.
      if (f.loop_start >= f.end) break;
      f.pos = f.loop_start;
      if (std::fseek(f.p_file, static_cast<long>(f.pos), SEEK_SET) != 0) break;
    }
    const UINT32 left = f.end - f.pos;
    // Never reads past the end noted at open. With end 1000, position 900, loop start 0 and 300
    // bytes wanted, it reads 100, wraps, reads 200 and stops at position 200.
    const UINT32 want = size - done < left ? size - done : left;
    const UINT32 n = static_cast<UINT32>(std::fread(p_buf + done, 1, want, f.p_file));
    done += n;
    f.pos += n;
    if (n != want) {
      APPL_TRACE_ERROR("btapp_mix_fill_burst_data: file read error");
      break;
    }
    if (f.pos == f.end) {
      f.pos = f.loop_start;
      if (std::fseek(f.p_file, static_cast<long>(f.pos), SEEK_SET) != 0) break;
    }
  }
  // What a read error or an empty loop left unfilled goes out as silence, not as stale bytes.
  if (done < size) std::memset(p_buf + done, 0, size - done);
  return FALSE;
}
