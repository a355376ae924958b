// The AV source's UI: the "AV DEVICES" menu tree (enable and disable, the source's stream end
// points, the saved and found sinks, connection, streaming and remote control) and the handler of
// the AV MMI events 0x2069-0x206D. The AV source is enabled only from this menu.
//
// Threads: BTUI_APP only; the AV source's control block is written by its callback in the BTU task
// and only read here.
#pragma once

#include "app/devdb/btui_devdb.h"
#include "app/ui/btui_menu.h"
#include "base/bt_types.h"
#include "gki/gki.h"

constexpr UINT8 BTUI_AV_CHNL_AUDIO = 0x40;
constexpr UINT8 BTUI_AV_CHNL_VIDEO = 0x80;
constexpr UINT8 BTUI_AV_CHNL_NONE = 0xFF;

// Playback route modes (btui_av_cb.av_mode) the menus act on besides 26 (BTUI_AV_MODE_PLAYBACK).
constexpr UINT8 BTUI_AV_MODE_23 = 23;
constexpr UINT8 BTUI_AV_MODE_28 = 28;

// Row values of "AV DEVICES"; rows of "Active Audio" carry BTUI_AV_ROW_ENTRY + the entry index.
constexpr UINT32 BTUI_AV_ROW_ENABLE = 0;
constexpr UINT32 BTUI_AV_ROW_DISABLE = 1;
constexpr UINT32 BTUI_AV_ROW_DISABLE_SEPS = 2;
constexpr UINT32 BTUI_AV_ROW_ENABLE_SEPS = 3;
constexpr UINT32 BTUI_AV_ROW_VIEW_DEVICES = 4;
constexpr UINT32 BTUI_AV_ROW_AUDIO = 0x40;
constexpr UINT32 BTUI_AV_ROW_VIDEO = 0x80;
constexpr UINT32 BTUI_AV_ROW_ENTRY = 0xC0;

// The UI's own state, and the playback UI's flags it reads and sets.
struct tBTUI_AV_UI {
  UINT8 cur_chnl;         // BTUI_AV_CHNL_*
  UINT8 cur_hndl;         // the AV handle the stream menu acts on
  UINT8 plb_link_open;    // the AV link is open for playback
  UINT8 plb_close_asked;  // playback asked to close the AV link
  UINT8 plb_conn_asked;   // playback asked for the AV connection
};
extern tBTUI_AV_UI btui_av_ui;

// The AV source application's and the file play's operations the menus call; btui_av_ui_calls_reset
// puts theirs back, a test puts recording ones in.
struct tBTUI_AV_UI_CALLS {
  void (*enable)();
  void (*disable)();
  void (*update_stream_end_points)(BOOLEAN enable);
  void (*open)(const BD_ADDR bd_addr, UINT8 handle);
  void (*close)(UINT8 handle);
  void (*start_stream)();
  void (*stop_stream)();
  void (*rc_volume_up)();
  void (*rc_volume_down)();
  void (*rc_open)();
  void (*rc_close)();
  void (*set_device_authorized)(tBTUI_REM_DEVICE* p_rec);
  BOOLEAN (*get_free_hndl)(UINT8 chnl, UINT8* p_hndl);
  void (*rc_send_notification)(UINT8 event_id);
  BOOLEAN (*read_cfg11)(const UINT8* p_hint);
  BOOLEAN (*open_video_file)();
  UINT8 (*chk_recfg_needed)(UINT8 handle);
  void (*set_start_pending)();
  UINT8 (*reconfig)(UINT8 handle);
  UINT8 (*add_now_play_item)(int index, const char* p_name, const char* p_md_name);
  void (*remove_now_playing_items)();
  UINT8 (*file_menu)(tBTUI_DISP_CBACK_FN* p_cback);
  BOOLEAN (*bond)(tBTUI_REM_DEVICE* p_device);
};
extern tBTUI_AV_UI_CALLS btui_av_ui_calls;
void btui_av_ui_calls_reset();

// "AV DEVICES": "Enable AV" while the source is off; else "View Devices", "Connected Audio" and
// "Connected Video" for the open channels ("Disable AV" with neither) and the stream-end-point
// toggle. In route mode 28 the now-playing list is emptied first (play count 1).
void btui_menu_av_devices();
// Connects btui_cb.p_selected_rem_device on btui_av_ui.cur_chnl with a free handle, once the
// current now-playing item's file suits the channel.
void btui_act_av_device_connect();
// "Start Streaming": a stream whose codec must follow the file is reconfigured first and starts
// after it; otherwise it starts at once.
void btui_av_ui_start_stream();
// The AV MMI events 0x2069-0x206D as texts (0x2069 also notifies the controller, event 5).
void btui_bta_av_evt_hdlr(BT_HDR* p_msg);
