// File-play control: walks the now-playing list, prepares each item's file with its codec module,
// binds the module to the stream's open parameters, keeps the stream's codec configuration in line
// with the file (reconfiguration states 0-3), runs media-clock slot 0 while a module streams,
// moves to the next item at the end of a file, and turns AVRCP pass-through keys into play, stop
// and pause.
//
// Threads: every operation takes the media lock (btui_av_timer.h), so the control block and the out
// queue are seen whole by the tasks and the media clock's thread. The clock's thread runs only the
// module's tick and never touches stack state: the end of a file (btui_av_audio_next_file1 from a
// tick) stops the clock and hands the move to the next item to the application task, which makes
// the AVRCP notifications, the AV call-out calls and the MMI posts. Until the task has run it, every
// operation called on a task runs it first, so the tasks see the next item opened at the end of the
// file, in order.
#pragma once

#include "app/media/btui_av_file.h"
#include "base/bt_types.h"

// Reconfiguration states.
constexpr UINT8 BTUI_AV_RECFG_NONE = 0;
constexpr UINT8 BTUI_AV_RECFG_REQUESTED = 1;
constexpr UINT8 BTUI_AV_RECFG_DRAINING = 2;
constexpr UINT8 BTUI_AV_RECFG_PENDING = 3;
// The AV menus' events.
constexpr UINT16 BTUI_MMI_AV_END_OF_LIST = 0x2069;
constexpr UINT16 BTUI_MMI_AV_FILE_ERROR = 0x206A;

struct tBTUI_AV_FILE_CB {
  const tBTUI_AV_FILE_IF* p_if;  // the current audio module
  tBTUI_AV_OPEN open;
  char path[512];
  UINT8 start_pending;
  UINT8 next_pending;  // the clock handed the end of a file to the application task
  const tBTUI_AV_VIDEO_IF* p_video_if;
  UINT8 video_codec_info[10];
};
extern tBTUI_AV_FILE_CB btui_av_file_cb;
// The SBC configuration the PC player streams.
extern A2D_SBC_CIE btui_av_sbc_pref;

void btui_av_file_init();
// On a task: runs an end of file the clock handed over that the application task has not run yet.
void btui_av_play_settle();
// `p_hint`: the stream's codec information, or null.
BOOLEAN btui_audio_read_cfg11(const UINT8* p_hint);
BOOLEAN btui_audio_open_file1(const UINT8* p_hint);
void btui_av_open_cur_item();
BOOLEAN btui_av_audio_resume_play();
// On the clock's thread (a module's tick at the end of its file) this stops the clock and hands the
// rest to the application task; on a task it moves on at once.
void btui_av_audio_next_file1();
// Slot 0's callback: the current module's tick, on the clock's thread without the stack lock. A
// module's tick touches only its own state, the open parameters and GKI buffers and queues.
void btui_audio_timer_cback1();
void btui_av_audio_open1(const tBTUI_AV_OPEN* p_open, const UINT8* p_codec_info, UINT8 recfg_needed);
void btui_av_audio_stop1();
void btui_av_audio_close1();
void btui_av_do_recfg();
void btui_av_recfg_done();
// True while a reconfiguration runs (draining or pending).
BOOLEAN btui_av_recfg_pending();
void btui_av_set_recfg_pending();
void btui_av_set_start_pending();
void btui_av_audio_chk_start1();
UINT8 btui_av_chk_recfg_needed(UINT8 handle);
void btui_av_read_cur_metadata();
BOOLEAN btui_av_open_video_file();
// `key_state` 0 pressed, 1 released.
void btui_platform_av_remote_cmd(UINT8 rc_handle, UINT8 op_id, UINT8 key_state, BOOLEAN from_play);
// The video module slot 1 serves, or null.
const tBTUI_AV_VIDEO_IF* btui_av_play_video_if();
