// The AV sink application: the BTA AV sink's enable and callback, its AVRCP controller and
// absolute-volume target, the call-outs of both sink tables (audio and video), the glue that drives
// UCODEC and the dump of the received stream under test_files\avk.
//
// Threads: the callback, the metadata handler and the call-outs run in the BTU task; the retry
// timer's callback, the MMI handler and the controller commands in the application task. They
// share the control block one task at a time under the GKI rule.
#pragma once

#include "base/bt_types.h"
#include "bta/av/bta_avk_api.h"
#include "codec/ucodec/ucodec.h"
#include "gki/gki.h"

// Status word bits.
constexpr UINT16 BTAPP_AVK_ST_SIG_OPEN = 0x02;
constexpr UINT16 BTAPP_AVK_ST_STR_OPEN = 0x04;
constexpr UINT16 BTAPP_AVK_ST_RC_OPEN = 0x08;
constexpr UINT16 BTAPP_AVK_ST_STARTED = 0x10;
constexpr UINT16 BTAPP_AVK_ST_SUSPENDED = 0x20;
constexpr UINT16 BTAPP_AVK_ST_STOPPED = 0x40;

constexpr int BTAPP_AVK_NUM_NOTIF = 14;   // event ids 1-14
constexpr UINT8 BTAPP_AVK_RC_RETRIES = 2;
constexpr UINT8 BTAPP_AVK_SBC_VOLUME = 32;  // each SBC configuration starts at this volume
constexpr UINT32 BTAPP_AVK_TRUST_MASK = 0x00090000;
constexpr int BTAPP_AVK_DUMP_BASE_LEN = 32;
constexpr int BTAPP_AVK_DUMP_PATH_LEN = 600;

struct tBTAPP_AVK_CB {
  UINT8 enabled;
  UINT8 label;   // AVRCP transaction label of the next controller command
  UINT8 volume;  // 0-255
  UINT16 status;
  UINT8 rc_handle;  // BTA_AVK_RC_HANDLE_NONE while no AVRCP link is open
  UINT8 seps_disabled;
  UINT16 notif_mask;  // bit (event id - 1) for each event the peer registered
  UINT8 notif_labels[BTAPP_AVK_NUM_NOTIF];
  UINT8 notif_cmd_label;  // label of our own pending RegisterNotification, 0xFF none
  tGKI_TIMER_LIST_ENT rc_open_tle;
  UINT8 rc_open_retries;
  // The sink codec.
  UINT8 codec_kind;     // 0 SBC, 1 MPEG-1,2 audio
  UINT8 codec_restart;  // 1 while a stopped stream keeps the codec open
  char dump_base[BTAPP_AVK_DUMP_BASE_LEN + 1];
  UINT16 dump_counter;
  char dump_path[BTAPP_AVK_DUMP_PATH_LEN];
  // The script's start report carries the first on success, the second on failure (the sample UI
  // sets them at its start).
  UINT8 codec_types[2];
};
extern tBTAPP_AVK_CB btapp_avk_cb;

// Puts the application's call-outs into bta_avk_a2d_cos and bta_avk_vdp_cos and its dump-name and
// start routines into UCODEC and the application start table.
void btapp_avk_install();

void btapp_avk_init();
void btapp_avk_disable();
void btapp_avk_cback(tBTA_AVK_EVT event, tBTA_AVK* p_data);
void btapp_avk_rc_meta_msg_handler(tBTA_AVK_META_MSG* p_meta);
void btapp_avk_open_rc_timer_cback(tGKI_TIMER_LIST_ENT* p_tle);

void btapp_avk_open(const BD_ADDR bd_addr, tBTA_AVK_HNDL handle);
void btapp_avk_close();
void btapp_avk_start();
void btapp_avk_stop(BOOLEAN suspend);
void btapp_avk_update_stream_end_points(BOOLEAN enable);
void btapp_avk_delay_report(tBTA_AVK_CHNL chnl, UINT16 delay);
void btapp_avk_rc_open();
void btapp_avk_rc_close();
// Pass-through key: press, 200 ms, release. Application task only (it waits).
void btapp_avk_send_rc_cmd(UINT8 op_id);

// Metadata commands to the peer's target.
void btapp_avk_rc_get_capabilities(UINT8 capability_id);
void btapp_avk_rc_list_player_app_attr();
void btapp_avk_rc_get_cur_player_app_value(UINT8 num_attr, const UINT8* p_attrs);
void btapp_avk_rc_get_element_attibutes(UINT8 num_attr, const UINT32* p_attrs);
void btapp_avk_rc_get_play_status();
void btapp_avk_rc_register_notification(UINT8 event_id, UINT32 interval);
void btapp_avk_rc_request_continuing_rsp(UINT8 target_pdu);
void btapp_avk_rc_abort_continuing_rsp(UINT8 target_pdu);
void btapp_avk_rc_get_folder_items(UINT8 scope, UINT32 start_item, UINT32 end_item, UINT8 attr_count,
                                   UINT32* p_attr_list);
void btapp_avk_rc_get_total_num_of_items(UINT8 scope);

// Script commands: 0x300 start, 0x301 close, 0x302 stop with suspend, 0x303 delay report, 0x304 RC
// open, 0x305 RC close; any other code is ignored.
constexpr UINT16 BTUI_AVK_SWRAP_START = 0x300;
constexpr UINT16 BTUI_AVK_SWRAP_CLOSE = 0x301;
constexpr UINT16 BTUI_AVK_SWRAP_STOP = 0x302;
constexpr UINT16 BTUI_AVK_SWRAP_DELAY = 0x303;
constexpr UINT16 BTUI_AVK_SWRAP_RC_OPEN = 0x304;
constexpr UINT16 BTUI_AVK_SWRAP_RC_CLOSE = 0x305;
void btui_avk_swrap_evt_hdlr(UINT16 code, tBTA_AVK_CHNL chnl, UINT16 delay);
// The application task's handler of the sink's MMI events (0x20EC-0x20ED): a trace.
void btui_bta_avk_evt_hdlr(BT_HDR* p_msg);
// The sample UI's script report of a sink event (through btapp_swrap_reports).
void btui_avk_notify_swrap(tBTA_AVK_EVT event, tBTA_AVK* p_data);
// Hears every sink event after the application handled it (a test's watch); null: nobody.
extern void (*btapp_avk_observe)(tBTA_AVK_EVT event, tBTA_AVK* p_data);

// Volume keys (press) and the local volume.
void btui_platform_avk_remote_cmd(UINT8 op_id, UINT8 key_state);
void btui_avk_set_volume(UINT8 volume);

// ----- Codec glue -----------------------------------------------------------------------------------
void btui_avk_codec_init();
void btui_avk_codec_open();
void btui_avk_codec_start();
void btui_avk_codec_stop();
void btui_avk_codec_close();
void btui_avk_codec_write_sbc(BT_HDR* p_buf, UINT32 timestamp, UINT16 seq_num);
void btui_avk_codec_write_m12(BT_HDR* p_buf, UINT32 timestamp, UINT16 seq_num);
// The SBC codec element (length byte first) as UCODEC's record; TRUE answers the stack's
// set-configuration first. FALSE when a field carried no valid bit (the codec is not configured).
BOOLEAN btui_avk_codec_sbc_cnf(const UINT8* p_codec_info, BOOLEAN answer);
void btui_avk_codec_m12_cnf(const UINT8* p_codec_info);
// The record the last btui_avk_codec_sbc_cnf built, for tests.
const tUCODEC_CNF& btui_avk_last_sbc_cnf();
// A new dump file's path (codec kind 0 ".sbc", 1 ".mp3") when "AVK_FILE_DUMP" is on, else null.
const char* btui_avk_get_fname(UINT8 codec_kind);

// Clears the call-outs' state (discovery, candidates, configuration); tests.
void btapp_avk_co_reset_state();
