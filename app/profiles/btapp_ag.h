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
void btapp_ag_cback(UINT8 event, tBTA_AG* p_data);
const char* btapp_ag_evt_str(UINT8 event);
UINT16 btapp_ag_report_code(UINT8 event);

// The application task's handler of 0x2021-0x2024: 0x2022 disables, 0x2023 enables.
void btui_bta_ag_evt_hdlr(BT_HDR* p_msg);
// The audio gateway's start routine: enable, then the call model's initialisation.
void btapp_ag_start();

// The call model.
// Resets the control block (gains 7, indicators "0,0,1,3,0,3,0,0", no call).
void btui_platform_ag_init();
// An AT-command event of the module.
void btui_platform_ag_event(UINT8 event, tBTA_AG* p_data);
struct tBTUI_AG_CALL {
  char number[129];
  UINT8 type;  // 129, or 145 for a "+" number
};
// The call in set-up (ringing), or null.
const tBTUI_AG_CALL* btui_ag_get_call_in_setup();

// The script wrapper's report of a gateway event: nothing in this system receives it.
void btui_app_swrap_ag_report(UINT16 code, const void* p_data);
