// The audio gateway application: the PC as the phone side towards headsets and hands-free units.
// It enables the gateway module with one callback, registers up to two gateway instances, keeps a
// control block per instance, posts the application messages of the link and audio changes and
// hands every AT-command event to the call model (btui_platform_ag_*).
//
// Threads: the callback runs in the BTU task; enable, disable and the menu entries run in the
// application task BTUI_APP. One at a time under the GKI rule.
#pragma once

#include "app/devdb/btui_devdb.h"
#include "base/bt_types.h"
#include "bta/ag/bta_ag_api.h"
#include "gki/gki.h"

constexpr int BTAPP_AG_NUM_INST = 2;
constexpr UINT8 BTAPP_AG_MAX_GAIN = 15;
constexpr int BTAPP_AG_IND_LEN = 15;  // eight digits and seven commas

// Application messages of the audio gateway.
constexpr UINT16 BTUI_MMI_AG_OPEN = 0x2000;
constexpr UINT16 BTUI_MMI_AG_CLOSE = 0x2001;
constexpr UINT16 BTUI_MMI_AG_AUDIO_OPEN = 0x2021;
constexpr UINT16 BTUI_MMI_AG_DISABLE = 0x2022;
constexpr UINT16 BTUI_MMI_AG_ENABLE = 0x2023;
constexpr UINT16 BTUI_MMI_AG_AUDIO_CLOSE = 0x2024;
constexpr UINT16 BTUI_MMI_AG_CONNECTED = 0x2040;
constexpr UINT16 BTUI_MMI_AG_ALL_CLOSED = 0x2041;

// 0x2000: the open event's outcome (the message is BTUI_MMI_MSG_SIZE bytes).
struct tBTUI_AG_OPEN_MSG {
  BT_HDR hdr;
  BD_ADDR bd_addr;
  UINT8 status;
  UINT8 service_id;
};
// 0x2001: the closed instance's service; 0x2021/0x2024 carry the handle in hdr.layer_specific.
struct tBTUI_AG_CLOSE_MSG {
  BT_HDR hdr;
  UINT8 service_id;
};

struct tBTAPP_AG_INST {
  UINT8 service_id;  // BTA_HSP_SERVICE_ID_AG or BTA_HFP_SERVICE_ID_AG of the open link
  UINT16 handle;
  UINT8 open;
  UINT8 audio;
  UINT8 spk_gain;
  UINT8 mic_gain;
  UINT8 vr;
  UINT16 peer_features;
  UINT16 peer_codecs;
  UINT16 sel_codec;  // BTA_AG_CODEC_NONE when none was chosen
  tBTUI_REM_DEVICE* p_device;
};

// Phone call states (the call model's).
constexpr UINT8 BTAPP_AG_CALL_IDLE = 0;
constexpr UINT8 BTAPP_AG_CALL_RINGING = 1;
constexpr UINT8 BTAPP_AG_CALL_DIALLING = 2;
constexpr UINT8 BTAPP_AG_CALL_ACTIVE = 3;
constexpr UINT8 BTAPP_AG_CALL_HELD_INCOMING = 4;

struct tBTAPP_AG_CB {
  UINT8 enabled;
  tBTAPP_AG_INST inst[BTAPP_AG_NUM_INST];
  // "call,callsetup,service,signal,roam,battchg,callheld,bearer" as digits: indicator n at 2(n-1).
  char ind[BTAPP_AG_IND_LEN + 1];
  UINT16 cur_handle;  // the instance the call model last acted for; also the codec's handle
  UINT8 call_state;
  UINT8 inband_ring;
  // The call model's.
  UINT8 btrh_state;  // 4: none
  UINT8 btrh_cmd;
  UINT8 suppress_conn_res;
  UINT8 atd_err_code;  // 255: off
  UINT16 atd_err_timer;
  tGKI_TIMER_LIST_ENT tle;
  UINT16 timer_handle;
};
extern tBTAPP_AG_CB btapp_ag_cb;

// 0 without HSP and HFP in the services mask or when the module is already enabled; else the
// services mask AND 0x60.
int btapp_ag_enable();
void btapp_ag_disable();
void btapp_ag_close(UINT8 idx);
// FALSE when both instances are open ("AG Busy").
BOOLEAN btapp_ag_connect_device(const tBTUI_REM_DEVICE* p_device);
// One step up or down within 0..15; the gain is sent even when it stays.
void btapp_ag_change_spk_volume(UINT8 idx, BOOLEAN up);
void btapp_ag_change_mic_volume(UINT8 idx, BOOLEAN up);
// idx 0 or 1: that instance when its voice recognition is active; 2: the first one active.
void btapp_ag_disable_vr(UINT8 idx);
// The first instance with voice recognition active, or 2.
UINT8 btapp_ag_first_vr_inst();
void btapp_ag_set_codec(UINT8 idx, UINT16 codec);
void btapp_ag_set_device_authorized(tBTUI_REM_DEVICE* p_device);
// Makes the record the only saved device marked as the gateway's default, and saves it.
void btapp_ag_set_default_device(tBTUI_REM_DEVICE* p_device);
void btapp_ag_cback(UINT8 event, tBTA_AG* p_data);
const char* btapp_ag_evt_str(UINT8 event);
UINT16 btapp_ag_report_code(UINT8 event);

// The audio gateway's start routine: enable, then the call model's initialisation.
void btapp_ag_start();

// The call model: the phone's telephony behind the gateway. It runs in the BTU task (called from
// the callback); the timer callback of the delayed dial error runs in the application task.
constexpr int BTUI_AG_MAX_CALLS = 3;
constexpr int BTUI_AG_NUM_LEN = 128;  // characters of a number; longer ones are cut

// States of a call in the list.
constexpr UINT8 BTUI_AG_CALL_NONE = 0;
constexpr UINT8 BTUI_AG_CALL_INCOMING = 1;
constexpr UINT8 BTUI_AG_CALL_OUTGOING = 2;
constexpr UINT8 BTUI_AG_CALL_ACTIVE = 3;
constexpr UINT8 BTUI_AG_CALL_HELD = 4;

// Number types.
constexpr UINT8 BTUI_AG_NUM_NATIONAL = 129;
constexpr UINT8 BTUI_AG_NUM_INTERNATIONAL = 145;
constexpr UINT8 BTUI_AG_NUM_ADDRESS = 255;

struct tBTUI_AG_CALL {
  UINT8 in_use;
  char number[BTUI_AG_NUM_LEN + 1];
  UINT8 type;
  UINT8 call_id;  // 1..3, unique among the calls in use
  UINT8 state;
  UINT8 direction;  // 0: placed by the gateway
  char stored_number[BTUI_AG_NUM_LEN + 1];  // memory dial, redial and the headset button
  char address[BTUI_AG_NUM_LEN + 1];
};
extern tBTUI_AG_CALL btui_ag_call_ent[BTUI_AG_MAX_CALLS];

// Events of the phone state machine.
enum : UINT8 {
  BTUI_AG_EVT_ORIGINATE = 0,
  BTUI_AG_EVT_HANGUP = 1,
  BTUI_AG_EVT_ANSWER = 2,
  BTUI_AG_EVT_BTRH = 3,
  BTUI_AG_EVT_REJECT = 4,
  BTUI_AG_EVT_INCOMING = 5,
  BTUI_AG_EVT_PEER_ANSWER = 6,
  BTUI_AG_EVT_PEER_ANSWER2 = 7,
  BTUI_AG_EVT_ORIGINATE2 = 8,
  BTUI_AG_EVT_ORIGINATE3 = 9,
  BTUI_AG_EVT_REMOTE_ALERT = 10,
  BTUI_AG_EVT_REMOTE_CONN = 11,
  BTUI_AG_EVT_REMOTE_HANGUP = 12,
  BTUI_AG_EVT_WAITING = 13,
  BTUI_AG_EVT_CANCELLED = 14,
  BTUI_AG_EVT_BUSY = 15,
  BTUI_AG_EVT_CKPD = 16,
};

// Sample data of the phone (settings of this system).
extern const char* const btui_ag_waiting_call_num;
extern const char* const btui_ag_voice_tag_num;
extern const char* const btui_ag_subscriber_num;
extern const char* const btui_ag_operator_name;
extern const char* const btui_ag_manufacturer_name;

// Resets the control block (gains 7, indicators "0,0,1,3,0,3,0,0", no call).
void btui_platform_ag_init();
// An AT-command event of the module.
void btui_platform_ag_event(UINT8 event, tBTA_AG* p_data);
// The phone state machine; results go to every instance.
void btui_ag_proc_call_event(UINT16 handle, UINT8 event, UINT8 inst);

// The call list.
UINT8 btui_ag_get_new_call_id();  // 0 when none is free
tBTUI_AG_CALL* btui_ag_get_free_call();
tBTUI_AG_CALL* btui_ag_get_call_by_id(UINT8 id);
tBTUI_AG_CALL* btui_ag_get_call_in_setup();
BOOLEAN btui_ag_is_call_in_setup();
void btui_ag_count_calls(UINT8* p_active, UINT8* p_held);
UINT8 btui_ag_callheld_value();
void btui_ag_drop_call(UINT8 id);
void btui_ag_drop_calls_in_state(UINT8 state);
// TRUE when a call moved.
BOOLEAN btui_ag_move_calls(UINT8 from, UINT8 to);
// Copies at most `max` characters, stopping before ';', and terminates (dst holds max + 1).
void btui_ag_copy_number(char* p_dst, const char* p_src, int max);
void btui_ag_reset_calls();
const char* btui_ag_call_state_str(UINT8 state);

void btui_ag_send_ok(UINT16 handle);
void btui_ag_send_error(UINT16 handle, UINT16 code);
void btui_ag_atd_err_timeout(tGKI_TIMER_LIST_ENT* p_tle);
UINT8 btui_ag_clcc_status(UINT8 state, UINT8 active);
UINT8 btui_ag_clcc_mpty(UINT8 state, UINT8 active, UINT8 held);
BOOLEAN btui_ag_check_memdial(const char* p_text);

// The script wrapper's report of a gateway event (the sample UI's, through btapp_swrap_reports).
void btui_app_swrap_ag_report(UINT16 code, const void* p_data);
