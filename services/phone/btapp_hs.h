// The hands-free unit as the application drives it: one control block for the one connection to
// the phone, the user-level actions (answer, end, redial, call hold, voice recognition, volume)
// turned into hands-free commands for the stack, the registration of the role and the phone's
// device record.
//
// Threads: these run on the caller's thread (the hands-free command thread or the BTU task) and
// only post to the stack. btui_hsc_cb is shared with the hands-free pipe and timer threads: it,
// the hands-free flags and the pipe states are read and written under the one lock hfp_mutex().
#pragma once

#include <cstddef>
#include <mutex>

#include "app/devdb/btui_devdb.h"
#include "base/bt_types.h"
#include "bta/hs/bta_hs_api.h"
#include "os/sync.h"

// ----- Control block -------------------------------------------------------------------------------

// Call-state flags of a connection entry.
constexpr UINT16 BTUI_HS_ST_IDLE = 0x0001;
constexpr UINT16 BTUI_HS_ST_CONNECTED = 0x0002;
constexpr UINT16 BTUI_HS_ST_CALL_LIST_SETUP = 0x0004;
constexpr UINT16 BTUI_HS_ST_OUT_CALL_SETUP = 0x0008;
constexpr UINT16 BTUI_HS_ST_SCO_OPEN = 0x0010;
constexpr UINT16 BTUI_HS_ST_VOICE_RECOGNITION = 0x0020;
constexpr UINT16 BTUI_HS_ST_RINGING = 0x0040;
constexpr UINT16 BTUI_HS_ST_CALL_WAITING = 0x0080;
constexpr UINT16 BTUI_HS_ST_CALL_ACTIVE = 0x0100;
constexpr UINT16 BTUI_HS_ST_IN_BAND_RING = 0x0200;
constexpr UINT16 BTUI_HS_ST_CALL_HELD = 0x2000;
constexpr UINT16 BTUI_HS_ST_RESERVED = 0x4000;  // kept when the link closes

// Indicator slots, in the order of the entry's position and value arrays.
enum : UINT8 {
  BTUI_HS_IND_CALL = 0,
  BTUI_HS_IND_CALLSETUP = 1,
  BTUI_HS_IND_SERVICE = 2,
  BTUI_HS_IND_BATTCHG = 3,
  BTUI_HS_IND_SIGNAL = 4,
  BTUI_HS_IND_CALLHELD = 5,
  BTUI_HS_IND_ROAM = 6,
  BTUI_HS_IND_BEARER = 7,
  BTUI_HS_NUM_IND = 8,
};

constexpr int BTUI_HS_NUM_CALLS = 3;
constexpr int BTUI_HS_CALL_NUM_LEN = 27;  // zero included
constexpr int BTUI_HS_NUM_CONN = 1;
constexpr UINT8 BTUI_HS_APP_ID = 3;

// Handle 1 is entry 0.
constexpr UINT16 BTUI_HS_HANDLE = 1;

#pragma pack(push, 1)

struct tBTUI_HS_CALL_REC {
  UINT8 idx;
  UINT8 dir;
  UINT8 status;
  UINT8 mode;
  UINT8 mpty;
  char num[BTUI_HS_CALL_NUM_LEN];
};
static_assert(sizeof(tBTUI_HS_CALL_REC) == 32);

struct tBTUI_HS_CONN {
  BD_ADDR bd_addr;
  UINT8 service;  // BTA_HSP_HS_SERVICE_ID or BTA_HFP_HS_SERVICE_ID
  UINT8 is_open;
  UINT8 audio_open_pending;
  UINT8 ring;
  UINT16 peer_features;
  UINT8 last_dialed;
  UINT8 ind_names_known;
  UINT8 ind_pos[BTUI_HS_NUM_IND];  // 1-based positions in the phone's list; 0 = absent
  UINT8 ind_val[BTUI_HS_NUM_IND];  // ind_val[BTUI_HS_IND_CALL] is curr_call_ind
  UINT16 call_state;
  tBTUI_HS_CALL_REC calls[BTUI_HS_NUM_CALLS];
  UINT8 clcc_supported;
  UINT8 reject_audio;
  UINT8 cvsd_only;
  UINT8 reserved;
};
static_assert(sizeof(tBTUI_HS_CONN) == 132);
static_assert(offsetof(tBTUI_HS_CONN, call_state) == 30);
static_assert(offsetof(tBTUI_HS_CONN, clcc_supported) == 128);

struct tBTUI_HSC_CB {
  tBTUI_HS_CONN conn_cb[BTUI_HS_NUM_CONN];
  UINT8 registered;
  UINT8 mute_inband_ring;
  UINT32 incoming_dialog;  // the headset UI's incoming-call dialog, 0 when none
  // Set while the unit is taken down for our own gateway's link (btapp_hs_deregister): the module
  // is disabled then, and registering again has to enable it first.
  UINT8 disabled;
};

#pragma pack(pop)

extern tBTUI_HSC_CB btui_hsc_cb;

// The hands-free service's one lock. Recursive, so that a path holding it may call the functions
// here; it is never held while waiting for a pipe client or for the stack to call back.
os::RecursiveMutex& hfp_mutex();
using HfpLock = std::lock_guard<os::RecursiveMutex>;

// The entry of `handle`, or null for any handle but 1.
tBTUI_HS_CONN* btapp_hs_conn(UINT16 handle);

// ----- What the unit calls below it -------------------------------------------------------------

// The stack's hands-free API, the device manager's record calls, the MMI post to the application
// task and the device database; a test puts recording fakes in their place and
// btapp_hs_stack_reset() puts the product's back.
struct tBTAPP_HS_STACK {
  void (*Enable)(tBTA_HS_CBACK* p_cback);
  void (*Disable)();
  void (*Register)(UINT32 services, UINT8 sec_mask, UINT16 features, const UINT8 settings[3],
                   const char* const service_names[2], UINT8 app_id);
  void (*Deregister)(UINT16 handle);
  void (*Open)(UINT16 handle, const BD_ADDR bd_addr, UINT8 sec_mask, UINT32 services);
  void (*Close)(UINT16 handle);
  void (*AudioOpen)(UINT16 handle);
  void (*AudioClose)(UINT16 handle);
  void (*AudioOpenResp)(UINT16 handle, BOOLEAN accept);
  void (*Command)(UINT16 handle, UINT8 command, const void* p_data);
  BOOLEAN (*SecDeleteDevice)(const BD_ADDR bd_addr);
  UINT8 (*DmRemoveDevice)(const BD_ADDR bd_addr);
  // BR/EDR; called from threads that are not GKI tasks (the product's takes the stack lock).
  BOOLEAN (*IsAclConnectionUp)(const BD_ADDR bd_addr);
  // An MMI message to BTUI_APP, mailbox 0: `len` payload bytes at byte 8 of a 272-byte buffer.
  // Nothing is sent when no buffer is free.
  void (*PostMmi)(UINT16 event, const void* p_payload, UINT16 len);
  void (*StoreHsSettings)();
  tBTUI_REM_DEVICE* (*FindDevice)(const BD_ADDR bd_addr);
  BOOLEAN (*StoreDevice)(const tBTUI_REM_DEVICE* p_rec);
  void (*LoadDevice)(const tBTUI_REM_DEVICE* p_rec);
};
extern tBTAPP_HS_STACK btapp_hs_stack;
void btapp_hs_stack_reset();

// ----- Operations ----------------------------------------------------------------------------------

// The services of the configuration restricted to the headset and hands-free bits.
UINT32 btapp_hs_services_mask();
UINT8 btapp_hs_sec_mask();

// Handles are 1-based. Functions that pick a connection use btapp_hs_find_call_conn.
// Registers the unit; after btapp_hs_deregister it enables the module instead, whose enable event
// registers.
BOOLEAN btapp_hs_register();
// Deregisters the unit and disables the module (our own gateway takes the audio).
void btapp_hs_deregister();
UINT16 btapp_hs_reconnect_last();
BOOLEAN btapp_hs_close(UINT16 handle);
BOOLEAN btapp_hs_answer_call();
BOOLEAN btapp_hs_reject_call();
BOOLEAN btapp_hs_end_call();
void btapp_hs_audio_transfer();
// `p_data`: for codes 0, 1, 5, 7, 19 a 16-bit value at its start; for 11 and 20 text; may be null.
void btapp_hs_command(UINT16 handle, UINT8 code, const void* p_data);
BOOLEAN btapp_hs_check_last_dialed();
UINT8 btapp_hs_get_open_conn_mask(UINT8* p_mask);
// The handle of the first open entry whose call-state flags share a bit with `flags`; else of the
// first entry on the headset profile; else 0.
UINT16 btapp_hs_find_call_conn(UINT16 flags);
void btapp_hs_propagate_spk_gain(UINT16 handle, UINT16 gain);
void btapp_hs_propagate_mic_gain(UINT16 handle, UINT16 gain);
void btapp_hs_call_button();
void btapp_hs_chld_hold_accept(UINT16 handle);
void btapp_hs_chld_release_held(UINT16 handle);
void btapp_hs_chld_release_accept(UINT16 handle);
void btapp_hs_chld_join_calls(UINT16 handle);
void btapp_hs_chld_transfer(UINT16 handle);
BOOLEAN btapp_hs_toggle_voice_recognition(UINT16 handle);
BOOLEAN btapp_hs_redial(UINT16 handle);
void btapp_hs_store_device_services(tBTUI_REM_DEVICE* p_rec);
// Adds the service id's bit to the phone's record, making a record when there is none; stores it.
void btapp_hs_record_service(const BD_ADDR bd_addr, tBTUI_REM_DEVICE* p_rec, UINT8 service);
UINT16 btapp_hs_swrap_event_id(UINT8 event);
// Where the callback reports each event to a test script (the sample UI's report builder, which
// main/ puts here); null: nowhere. Called with btapp_hs_swrap_event_id(event) and the event data.
extern void (*btapp_hs_swrap_report)(UINT16 code, const tBTA_HS* p_data);
// The name of an HS event code as the log prints it ("BTA_HS_OPEN_EVT"); "UNKNOWN" past the table.
const char* btapp_hs_event_name(UINT8 event);

// The unit's own call-outs (bta_hs_co): traces only.
void btapp_hs_install_call_outs();
