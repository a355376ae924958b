/*
 * Takes a now-playing list through the codec modules: the current index picks a file entry, its
 * format bits pick a module, and that module reads the file and supplies the stream from clock
 * slot 0. When file and stream differ, a state kept in the open parameters leads through the
 * reconfiguration, and a wanted start waits in start_pending. The media lock is recursive because
 * these operations call one another while holding it. A module has to be bound before a file is
 * read, or the read only yields codec information.
 */
#include "app/media/btui_av_play.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "app/media/btui_av_calls.h"
#include "app/media/btui_av_timer.h"
#include "app/media/btui_codec.h"
#include "app/profiles/btapp_av.h"
#include "app/profiles/btapp_plb.h"
#include "app/profiles/btapp_rc.h"
#include "bta/sys/bta_sys.h"
#include "gki/gki.h"
#include "host/btui_cfg.h"
#include "host/btui_cfg_av_meta.h"
#include "os/sync.h"
#include "stack/avdt/avdt_api.h"

tBTUI_AV_FILE_CB btui_av_file_cb;
A2D_SBC_CIE btui_av_sbc_pref = {A2D_SBC_IE_SAMP_FREQ_44, A2D_SBC_IE_CH_MD_JOINT, A2D_SBC_IE_BLOCKS_16,
                                A2D_SBC_IE_SUBBAND_8,    A2D_SBC_IE_ALLOC_MD_L,  89, 2};

namespace {

void SettleNext();

// The media lock for an operation. On a task it first finishes an end of file the clock handed over.
class Guard {
 public:
  // The lock is taken first, so the pending flag is tested and the next item opened in one piece.
  // In a clock event nothing is settled, which keeps the notifications and call-outs of the move
  // off that thread.
  explicit Guard(os::RecursiveMutex& mu) : lock_(mu) {
    if (!btui_av_timer_in_event()) SettleNext();
  }

 private:
  std::lock_guard<os::RecursiveMutex> lock_;
};

// AVRCP events.
constexpr UINT8 kEvtTrackChange = 0x02;
constexpr UINT8 kEvtTrackReachedEnd = 0x03;
constexpr UINT8 kEvtTrackReachedStart = 0x04;
constexpr UINT8 kEvtPlayPosChanged = 0x05;
// Play status.
constexpr UINT8 kStopped = 0;
constexpr UINT8 kPlaying = 1;
constexpr UINT8 kPaused = 2;

// Playback route modes besides the playback's own (BTUI_AV_MODE_PLAYBACK); nothing here sets them.
constexpr UINT8 kAvModeRoute23 = 23;
// The playback's codec settings that select MPEG audio.
constexpr UINT16 kPlbMpegBits = 0x0C;

// The state lives in the open parameters so that a module can request a reconfiguration through
// the pointer its open function gets, as the SBC module does.
UINT8& State() { return btui_av_file_cb.open.recfg_state; }

// With the BTC flag the BTC stack streams routes 23 and 26 itself.
bool BtcStreams(const char* p_op) {
  const UINT8 mode = btui_av_cb.av_mode;
  if (!btui_cfg.av_use_btc || (mode != kAvModeRoute23 && mode != BTUI_AV_MODE_PLAYBACK)) return false;
  APPL_TRACE_DEBUG("%s : Nothing to do if using BTC stack", p_op);
  return true;
}

// The file codec information from the playback's codec settings; false (nothing stored) when the
// settings name no codec configuration.
bool PlaybackCodecInfo() {
  UINT8* info = btui_av_cb.file_codec_info;
  // Built in a local buffer, so settings that fail to convert leave the stored codec information
  // as it was.
  UINT8 built[BTUI_AV_CODEC_INFO_LEN] = {};
  bool ok;
  if (btapp_plb_cb.fmt_code & kPlbMpegBits) {
    tBTAPP_AV_MP3_CFG cfg;
    std::memcpy(&cfg, btapp_plb_cb.codec_cfg, sizeof cfg);
    A2D_M12_CIE ie{};
    ok = btapp_av_convert_codec_config_mp3_cie(&cfg, &ie) && A2D_BldM12Info(AVDT_MEDIA_AUDIO, &ie, built) == A2D_SUCCESS;
  } else {
    tBTAPP_AV_SBC_CFG cfg;
    std::memcpy(&cfg, btapp_plb_cb.codec_cfg, sizeof cfg);
    A2D_SBC_CIE ie{};
    ok = btapp_av_convert_codec_config_sbc_cie(&cfg, &ie) && A2D_BldSbcInfo(AVDT_MEDIA_AUDIO, &ie, built) == A2D_SUCCESS;
  }
  if (!ok) {
    APPL_TRACE_ERROR("btui_audio_read_cfg11: the playback's codec settings build no codec information");
    return false;
  }
  std::memcpy(info, built, sizeof built);
  btui_av_calls.set_file_codec_info(info);
  return true;
}
UINT16 PlayCount() { return btapp_rc_cb.play_count; }
UINT16& CurIdx() { return btapp_rc_cb.cur_play_idx; }

// The file-list entry of now-playing item `i` (the caller checks i < play count).
const tBTUI_AV_FILE_ENT& FileOf(int i) { return btui_av_list.files[btui_av_list.play_order[i]]; }

// "<av folder><name>.<ext>" within the path field; false when it does not fit.
bool BuildPath(const char* p_name, const char* p_ext, char (&out)[512]) {
  const std::string path = btui_av_folder() + p_name + "." + p_ext;
  // The terminator needs a byte too: 511 characters fit the 512-byte field, 512 do not.
  if (path.size() >= sizeof out) return false;
  std::memcpy(out, path.c_str(), path.size() + 1);
  return true;
}

// The module's time function does more than report the period: the SBC module also resets its
// drift and its carried frames there. It therefore has to run before each start of the clock.
// Without a bound module nothing starts.
void StartSlot0() {
  tBTUI_AV_FILE_CB& cb = btui_av_file_cb;
  if (cb.p_if == nullptr || cb.p_if->time == nullptr) return;
  cb.p_if->time(&cb.open.tick_period_ms);
  btui_av_start_timer(0, cb.open.tick_period_ms);
}

void FreeOutQueue() {
  while (void* p = GKI_dequeue(&btui_av_file_cb.open.out_q)) GKI_freebuf(p);
}

void SetCurModule() {
  // The low three bits of av_fmt index the audio module table. An index past the list leaves the
  // binding unchanged.
  if (CurIdx() < PlayCount()) btui_av_file_cb.p_if = btui_av_file_if_tbl[FileOf(CurIdx()).av_fmt & 7];
}

// Play (0x44) and pause (0x46) share one key code. 0 means the operation has no media key, and the
// caller then sends none.
UINT8 MediaKey(UINT8 op_id) {
  switch (op_id) {
    case 0x44:
    case 0x46: return 0xB3;
    case 0x45: return 0xB2;
    case 0x4B: return 0xB0;
    case 0x4C: return 0xB1;
    default: return 0;
  }
}

// The end of a file after the clock stopped: the next item opened (or the end of the list), its
// reconfiguration run and the clock started for it.
void NextItem() {
  tBTUI_AV_FILE_CB& cb = btui_av_file_cb;
  btui_av_calls.send_notification(kEvtTrackReachedEnd);
  if (cb.p_if != nullptr && cb.p_if->close != nullptr) cb.p_if->close();
  // This may step past the last item, which the open below resolves. With 3 items, index 2 becomes
  // 3; a repeating list then goes back to 0, any other list ends with no module bound.
  ++CurIdx();
  btui_audio_open_file1(btui_av_calls.get_cur_codec_info());
  btui_av_do_recfg();
  btui_av_calls.update_busy_level(255);
  // The open clears p_if when the list ended or the file failed, and a draining queue has to empty
  // first; in these cases the clock stays stopped.
  if (cb.p_if != nullptr && State() != BTUI_AV_RECFG_DRAINING) StartSlot0();
}

// Under the media lock, on a task.
void SettleNext() {
  if (!btui_av_file_cb.next_pending) return;
  // Cleared before the move, because NextItem calls operations that take a Guard themselves and
  // would otherwise start the same move again.
  btui_av_file_cb.next_pending = 0;
  NextItem();
}

}  // namespace

// Constructing the guard is the whole job: it settles a pending end of file when called on a task.
void btui_av_play_settle() { Guard g(btui_av_media_lock()); }

void btui_av_file_init() {
  Guard g(btui_av_media_lock());
  btui_av_cb.audio_open_mask = 0;
  btui_av_cb.audio_2m_mask = 0;
  btui_av_cb.audio_3m_mask = 0;
  btui_av_cb.video_open_mask = 0;
  btui_av_cb.video_handle = 255;
  btapp_rc_cb.play_count = 0;
  btapp_rc_cb.cur_play_idx = 0;
  btui_av_list.first_item = 1;
  btui_av_file_cb.p_if = nullptr;
  btui_av_file_cb.start_pending = 0;
  GKI_init_queue(&btui_av_file_cb.open.out_q);
  btui_av_timer_init();
  // With the PC player there is no file list to fill, so the configured names are left alone.
  if (btui_cfg.av_use_player) return;
  btui_av_remove_play_lists_items();
  btui_av_remove_now_playing_items();
  if (btui_cfg.av_first_audio_name[0] != '\0')
    btui_av_add_now_play_item(-1, btui_cfg.av_first_audio_name, btui_cfg.av_first_audio_md);
  if (btui_cfg.av_second_audio_name[0] != '\0')
    btui_av_add_now_play_item(-1, btui_cfg.av_second_audio_name, btui_cfg.av_second_audio_md);
}

// Gets the codec information from one of three sources, tried in order: the playback's settings,
// the fixed SBC preference for the PC player, or the current item's file. Only the last one
// touches a codec module. FALSE means that no usable configuration was found.
BOOLEAN btui_audio_read_cfg11(const UINT8* p_hint) {
  Guard g(btui_av_media_lock());
  tBTUI_AV_FILE_CB& cb = btui_av_file_cb;
  UINT8* info = btui_av_cb.file_codec_info;
  if (btui_av_cb.av_mode == BTUI_AV_MODE_PLAYBACK) return PlaybackCodecInfo() ? TRUE : FALSE;
  if (btui_cfg.av_use_player) {
    A2D_BldSbcInfo(AVDT_MEDIA_AUDIO, &btui_av_sbc_pref, info);
    btui_av_calls.set_file_codec_info(info);
    return TRUE;
  }
  const UINT16 idx = CurIdx();
  if (idx >= PlayCount() || (FileOf(idx).av_fmt & BTUI_AV_FMT_AUDIO) == 0) return FALSE;
  btui_read_meta_records(btui_av_list.play[idx].md_name, 1);
  const tBTUI_AV_FILE_ENT& ent = FileOf(idx);
  const tBTUI_AV_FILE_IF* p_if = btui_av_file_if_tbl[ent.av_fmt & 7];
  if (p_if == nullptr || p_if->read_cfg == nullptr) return FALSE;
  if (!BuildPath(ent.name, btui_av_file_ext_tbl[ent.av_fmt & 7], cb.path)) return FALSE;
  // The buffer serves both ways: it hands the stream's present configuration to the module's
  // read_cfg, which then writes the file's own into it.
  if (p_hint != nullptr) std::memcpy(info, p_hint, BTUI_AV_CODEC_INFO_LEN);
  else info[0] = 0;
  if (p_if->read_cfg(cb.path, info) != 0) return FALSE;
  // A module bound earlier marks a stream in use, so the new file's module takes its place and is
  // opened. With none bound the call only reports the codec information.
  if (cb.p_if != nullptr) {
    // Reset before the module's open function, which may itself set the state to requested; a
    // later reset would lose that request.
    State() = BTUI_AV_RECFG_NONE;
    cb.p_if = p_if;
    // Fetched before the open because the SBC module parses the peer's capabilities there, to
    // limit the bitpool range.
    btui_av_calls.get_peer_cfg(info[2], cb.open.peer_codec_info);
    if (p_if->open != nullptr) p_if->open(&cb.open, info);
  }
  return TRUE;
}

BOOLEAN btui_audio_open_file1(const UINT8* p_hint) {
  Guard g(btui_av_media_lock());
  if (btui_cfg.av_use_player) return TRUE;
  if (CurIdx() >= PlayCount()) {
    APPL_TRACE_DEBUG("end of play list. repeat: %d", btui_cfg.av_repeat_list);
    // The empty list is tested as well, since going back to index 0 would still be past its end.
    if (!btui_cfg.av_repeat_list || PlayCount() == 0) {
      btui_av_file_cb.p_if = nullptr;
      APPL_TRACE_DEBUG("end of play list");
      btui_av_calls.set_play_status(kStopped);
      btui_av_calls.send_mmi_event(BTUI_MMI_AV_END_OF_LIST);
      return FALSE;
    }
    CurIdx() = 0;
  }
  // Both notifications go out before the file is read, so they are also sent for an item that then
  // fails to open.
  btui_av_calls.send_notification(kEvtTrackChange);
  btui_av_calls.send_notification(kEvtTrackReachedStart);
  if (btui_audio_read_cfg11(p_hint)) return TRUE;
  APPL_TRACE_WARNING("file_fn return failure");
  // Nothing of this item can stream: the clock stays stopped.
  btui_av_file_cb.p_if = nullptr;
  btui_av_calls.send_mmi_event(BTUI_MMI_AV_FILE_ERROR);
  return FALSE;
}

void btui_av_open_cur_item() {
  Guard g(btui_av_media_lock());
  // Binding comes first: the read below opens the module on the stream only when p_if is already
  // set.
  SetCurModule();
  btui_audio_open_file1(btui_av_calls.get_cur_codec_info());
  btui_av_calls.set_file_codec_info(btui_av_cb.file_codec_info);
}

// Closes the current item's file and reads it again, so play begins at its start. TRUE means that
// a reconfiguration was asked for and the start waits in start_pending; FALSE means that none was
// needed and the clock was started, given a bound module.
BOOLEAN btui_av_audio_resume_play() {
  Guard g(btui_av_media_lock());
  tBTUI_AV_FILE_CB& cb = btui_av_file_cb;
  if (cb.p_if != nullptr && cb.p_if->close != nullptr) cb.p_if->close();
  btui_audio_read_cfg11(btui_av_calls.get_cur_codec_info());
  btui_av_calls.set_file_codec_info(btui_av_cb.file_codec_info);
  if (btui_av_calls.chk_reconfig_4file_chg()) {
    cb.start_pending = 1;
    btui_av_calls.reconfig_4file();
    State() = BTUI_AV_RECFG_PENDING;
    return TRUE;
  }
  State() = BTUI_AV_RECFG_NONE;
  StartSlot0();
  return FALSE;
}

void btui_av_audio_next_file1() {
  if (!btui_av_timer_in_event()) {
    Guard g(btui_av_media_lock());
    // Stopped before the move, because NextItem starts the clock again with the new module's
    // period.
    btui_av_stop_timer(0);
    NextItem();
    return;
  }
  std::lock_guard<os::RecursiveMutex> g(btui_av_media_lock());
  // One hand-over per end of file: a second call before the task has run must not post another.
  if (btui_av_file_cb.next_pending) return;
  // Posted under the media lock: the task's first operation waits for the flag.
  if (!btui_av_calls.post_to_task([] { Guard settle(btui_av_media_lock()); })) {
    APPL_TRACE_WARNING("btui_av_audio_next_file1: hand-over failed, next tick tries again");
    return;
  }
  // Set only once the post has succeeded. After a failed post the flag stays 0 and the clock keeps
  // running, so a later tick can try again.
  btui_av_file_cb.next_pending = 1;
  btui_av_stop_timer(0);
}

void btui_audio_timer_cback1() {
  // Held for the whole tick, so no task can close the module's file or empty the out queue in the
  // middle of it.
  std::lock_guard<os::RecursiveMutex> g(btui_av_media_lock());
  // A stop between the clock's event and here leaves this tick out.
  if (btui_av_timer_cb.slot[0].reload_ms == 0) return;
  const tBTUI_AV_FILE_IF* p_if = btui_av_file_cb.p_if;
  if (p_if != nullptr && p_if->tmr_cback != nullptr) p_if->tmr_cback();
}

// Acts only on a requested reconfiguration. With packets still queued it stops at draining and
// sends no request; with an empty queue it stops the stream's file side and asks for the new
// configuration.
void btui_av_do_recfg() {
  Guard g(btui_av_media_lock());
  tBTUI_AV_FILE_CB& cb = btui_av_file_cb;
  if (State() != BTUI_AV_RECFG_REQUESTED) return;
  State() = BTUI_AV_RECFG_DRAINING;
  if (!GKI_queue_is_empty(&cb.open.out_q)) return;
  // Saved before the stop, which clears `started`; otherwise a running stream would not be started
  // again afterwards.
  cb.start_pending = cb.open.started;
  btui_av_audio_stop1();
  btui_av_calls.set_file_codec_info(btui_av_cb.file_codec_info);
  // The file's configuration becomes the stream's current one, which the SBC module compares with
  // the next file to decide whether they differ.
  std::memcpy(cb.open.cur_codec_info, btui_av_cb.file_codec_info, BTUI_AV_CODEC_INFO_LEN);
  // A refused request waits as pending, an accepted one stays at draining; btui_av_recfg_pending
  // reports both as running.
  if (!btui_av_calls.reconfig_4file()) State() = BTUI_AV_RECFG_PENDING;
}

void btui_av_audio_open1(const tBTUI_AV_OPEN* p_open, const UINT8* p_codec_info, UINT8 recfg_needed) {
  Guard g(btui_av_media_lock());
  tBTUI_AV_FILE_CB& cb = btui_av_file_cb;
  if (p_open == nullptr || BtcStreams("btui_av_audio_open1")) return;
  // The queued buffers are freed before the structure copy, which overwrites the queue that refers
  // to them.
  FreeOutQueue();
  cb.open = *p_open;
  // The copy also brought in the caller's queue fields, so the queue is set up afresh as empty.
  GKI_init_queue(&cb.open.out_q);
  if (btui_cfg.av_use_player) {
    cb.open.offset = static_cast<UINT16>(cb.open.offset + 1);  // room for the SBC payload header
    if (p_codec_info != nullptr) A2D_ParsSbcInfo(&cb.open.cur_cie.sbc, p_codec_info, FALSE);
    btui_codec_open(&cb.open);
    return;
  }
  if (PlayCount() == 0) return;
  SetCurModule();
  btui_audio_open_file1(p_codec_info);
  btui_av_calls.set_file_codec_info(btui_av_cb.file_codec_info);
  cb.open.started = 0;
  // Has to follow the open, which resets the state. The caller's request then holds even when the
  // module found no difference.
  if (recfg_needed) State() = BTUI_AV_RECFG_REQUESTED;
  btui_av_do_recfg();
}

// Ends the ticks and drops the queued packets but leaves the file open and the module bound, so
// the place in the file is kept.
void btui_av_audio_stop1() {
  Guard g(btui_av_media_lock());
  if (BtcStreams("btui_av_audio_stop1")) return;
  if (btui_cfg.av_use_player) {
    btui_codec_stop();
    return;
  }
  btui_av_file_cb.open.started = 0;
  btui_av_stop_timer(0);
  FreeOutQueue();
}

void btui_av_audio_close1() {
  Guard g(btui_av_media_lock());
  if (BtcStreams("btui_av_audio_close1")) return;
  btui_av_audio_stop1();
  if (btui_cfg.av_use_player) {
    btui_codec_close();
    return;
  }
  btui_av_stop_timer(0);
  if (btui_av_file_cb.p_if != nullptr && btui_av_file_cb.p_if->close != nullptr) btui_av_file_cb.p_if->close();
  // Unbinding keeps a later read of the codec information from opening a module on a closed
  // stream.
  btui_av_file_cb.p_if = nullptr;
}

void btui_av_recfg_done() {
  Guard g(btui_av_media_lock());
  State() = BTUI_AV_RECFG_NONE;
}

BOOLEAN btui_av_recfg_pending() {
  Guard g(btui_av_media_lock());
  return State() == BTUI_AV_RECFG_DRAINING || State() == BTUI_AV_RECFG_PENDING;
}

void btui_av_set_recfg_pending() {
  Guard g(btui_av_media_lock());
  State() = BTUI_AV_RECFG_PENDING;
}

void btui_av_set_start_pending() {
  Guard g(btui_av_media_lock());
  btui_av_file_cb.start_pending = 1;
}

void btui_av_audio_chk_start1() {
  Guard g(btui_av_media_lock());
  if (!btui_av_file_cb.start_pending) return;
  // Cleared before the call, so one waiting start is used up exactly once.
  btui_av_file_cb.start_pending = 0;
  btui_av_calls.start_stream();
}

// Only reports: a state already under way wins, and otherwise the call-out decides for this
// handle. The stored state does not change.
UINT8 btui_av_chk_recfg_needed(UINT8 handle) {
  Guard g(btui_av_media_lock());
  if (State() != BTUI_AV_RECFG_NONE) return State();
  return btui_av_calls.get_need_recfg(handle) ? BTUI_AV_RECFG_REQUESTED : BTUI_AV_RECFG_NONE;
}

void btui_av_read_cur_metadata() {
  Guard g(btui_av_media_lock());
  const UINT16 idx = CurIdx();
  if (PlayCount() != 0 && idx < PlayCount() && (FileOf(idx).av_fmt & BTUI_AV_FMT_AUDIO))
    btui_read_meta_records(btui_av_list.play[idx].md_name, 1);
  else
    btui_read_meta_records("", 1);
}

BOOLEAN btui_av_open_video_file() {
  Guard g(btui_av_media_lock());
  tBTUI_AV_FILE_CB& cb = btui_av_file_cb;
  const UINT16 idx = CurIdx();
  if (idx >= PlayCount() || (FileOf(idx).av_fmt & BTUI_AV_FMT_VIDEO) == 0) {
    cb.p_video_if = nullptr;
    return FALSE;
  }
  const tBTUI_AV_FILE_ENT& ent = FileOf(idx);
  // Bits 4 to 6 choose the video module: 0x10 gives 1, the "mp4" entry.
  const int v = (ent.av_fmt >> 4) & 7;
  cb.p_video_if = v < BTUI_AV_NUM_VIDEO_IF ? btui_av_video_if_tbl[v] : nullptr;
  if (cb.p_video_if == nullptr || cb.p_video_if->read_cfg == nullptr) return FALSE;
  // A local path leaves the audio file's path in the control block untouched.
  char path[512];
  if (!BuildPath(ent.name, btui_av_video_ext_tbl[v], path)) return FALSE;
  return cb.p_video_if->read_cfg(path, cb.video_codec_info) == 0;
}

const tBTUI_AV_VIDEO_IF* btui_av_play_video_if() {
  Guard g(btui_av_media_lock());
  return btui_av_file_cb.p_video_if;
}

void btui_platform_av_remote_cmd(UINT8 rc_handle, UINT8 op_id, UINT8 key_state, BOOLEAN from_play) {
  (void)rc_handle;
  const UINT8 key = MediaKey(op_id);
  if (btui_cfg.av_use_player && key != 0) btui_av_calls.send_media_key(key, key_state == 1);
  if (op_id == 0x4B) APPL_TRACE_DEBUG("next");
  if (op_id == 0x4C) APPL_TRACE_DEBUG("prev");
  // Everything below acts on the release only, so a press and its release make one action. The
  // media key above is passed on for both.
  if (key_state != 1) return;
  Guard g(btui_av_media_lock());
  switch (op_id) {
    case 0x44: {
      if (from_play) break;
      APPL_TRACE_DEBUG("play");
      const UINT8 idx = btui_av_cb.active_audio_idx < BTUI_AV_NUM_AUDIO_ENT ? btui_av_cb.active_audio_idx : 0;
      const UINT8 handle = btui_av_cb.audio[idx].av_handle;
      const UINT8 r = btui_av_chk_recfg_needed(handle);
      btui_av_calls.send_notification(kEvtPlayPosChanged);
      if (r == BTUI_AV_RECFG_REQUESTED || r == BTUI_AV_RECFG_PENDING) {
        btui_av_calls.set_play_status(kPlaying);
        // The start is left to btui_av_audio_chk_start1, since the stream must take the new
        // configuration first.
        btui_av_file_cb.start_pending = 1;
        btui_av_calls.reconfig(handle);
      } else if (btui_av_cb.rcfg_req_cnt == 0) {
        btui_av_calls.start_stream();
      }
      break;
    }
    case 0x45:
      APPL_TRACE_DEBUG("stop");
      btui_av_calls.stop_stream();
      break;
    case 0x46:
      APPL_TRACE_DEBUG("pause");
      btui_av_calls.set_play_status(kPaused);
      btui_av_calls.send_notification(kEvtPlayPosChanged);
      btui_av_calls.av_stop(btui_cfg.av_suspd_rcfg ? TRUE : FALSE);
      break;
    default: break;
  }
}
