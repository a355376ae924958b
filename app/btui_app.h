// The application task, BTUI_APP (GKI task 5): it takes the MMI messages that the device-manager
// and profile callbacks post from the BTU task, routes them to the UI handlers, passes
// script-wrapper commands on and runs the application's one-second timer list. Also the
// application start and the configuration path the service hands over before the stack starts.
//
// Threads: everything routed from mailbox 0 runs on BTUI_APP. btui_app_start runs there once at
// stack start-up and a second time on the service thread after it. btui_app_start_timer and
// btui_app_stop_timer may be called from any GKI task, one at a time under the GKI rule.
#pragma once

#include "base/bt_types.h"
#include "gki/gki.h"

// Mailbox-0 message classes: event AND BTUI_APP_EVT_CLASS_MASK.
constexpr UINT16 BTUI_APP_EVT_CLASS_MASK = 0xF000;
constexpr UINT16 BTUI_APP_KEY_EVT = 0x1000;
constexpr UINT16 BTUI_APP_MMI_EVT = 0x2000;
constexpr UINT16 BTUI_APP_SWRAP_EVT = 0x4000;
constexpr UINT16 BTUI_APP_START_TIMER_EVT = 0x5000;
constexpr UINT16 BTUI_APP_CALL_EVT = 0x6000;

constexpr UINT8 BTUI_APP_MBOX = 0;
constexpr UINT8 BTUI_APP_TIMER = 0;
constexpr INT32 BTUI_APP_TIMER_TICKS = 100;  // one second of 10 ms ticks
constexpr UINT16 BTUI_MMI_MSG_SIZE = 272;
constexpr UINT16 BTUI_START_TIMER_MSG_SIZE = 8;

// The configuration-location block: folder in bytes 0-511, file name in bytes 512-1023.
constexpr int BTUI_CFG_PATH_BLOCK_LEN = 1024;
constexpr int BTUI_CFG_PATH_FIELD_LEN = 512;

// Handlers of the MMI event ranges.
enum tBTUI_MMI_ROUTE : UINT8 {
  BTUI_MMI_ROUTE_DM,
  BTUI_MMI_ROUTE_AG,
  BTUI_MMI_ROUTE_HS,
  BTUI_MMI_ROUTE_OPC,
  BTUI_MMI_ROUTE_OPS,
  BTUI_MMI_ROUTE_FTC,
  BTUI_MMI_ROUTE_FTS,
  BTUI_MMI_ROUTE_PBC,
  BTUI_MMI_ROUTE_AV,
  BTUI_MMI_ROUTE_MCE,
  BTUI_MMI_ROUTE_MSE,
  BTUI_MMI_ROUTE_PLAYBACK,
  BTUI_MMI_ROUTE_MIX,
  BTUI_MMI_ROUTE_AVK,
  BTUI_MMI_ROUTE_COUNT,
  BTUI_MMI_ROUTE_IGNORED = BTUI_MMI_ROUTE_COUNT,  // accepted, nothing runs
  BTUI_MMI_ROUTE_DROPPED,
};

// The route of MMI event `event`; the playback and mixer ranges only with `playback`.
tBTUI_MMI_ROUTE btui_app_mmi_route(UINT16 event, BOOLEAN playback);

typedef void(tBTUI_MSG_HDLR)(BT_HDR* p_msg);

// What the UI pieces above this one plug in; every slot may stay null (nothing runs). The task
// frees every message after its handler returns.
struct tBTUI_APP_UI {
  tBTUI_MSG_HDLR* mmi[BTUI_MMI_ROUTE_COUNT];
  tBTUI_MSG_HDLR* key;
  tBTUI_MSG_HDLR* swrap;
  // The profile UI callbacks' set-up, run with the configuration at task creation.
  void (*cfg_init)();
  // The body of "MMI Task", run once.
  void (*menu_init)();
  // The device manager's start (enables the stack; the second start waits for it).
  void (*dm_init)();
  // The stack is starting: the device manager's next start is a first one.
  void (*dm_start_over)();
};
extern tBTUI_APP_UI btui_app_ui;

// The start routine of each classic profile application, filled by the profile applications'
// install functions (null: the profile has none yet); the sample UI swaps its UI inits in.
// btui_app_cfg_init clears the configuration record, reads it and stores the routines whose
// configuration flag is on in the record's UI-init slots, in the order AG, HS, DG, FTC, PBC, FTS,
// PBS, OPS, OPC, AVK, MSE, MCE, playback and mix, LE. The device manager's "enabled" report
// (MMI 0x2011) runs the stored ones whose flag is still on once per stack start: AG, DG, FTC, PBC,
// FTS, PBS, OPS, OPC, AVK, MSE, MCE, LE, then playback and mix only while the UI state is idle.
struct tBTUI_APP_PROFILE_STARTS {
  void (*ag)();   // audio gateway (HSP or HFP in the services mask)
  void (*ftc)();  // file transfer client
  void (*pbc)();  // phone book client
  void (*fts)();  // file transfer server
  void (*pbs)();  // phone book server
  void (*ops)();  // object push server
  void (*opc)();  // object push client
  void (*avk)();  // AV sink
  void (*mse)();  // message access server
  void (*mce)();  // message access client
  void (*playback)();
  void (*mix)();  // with playback
  void (*hs)();   // hands-free unit: stored, never run (its pipe server registers the unit)
  void (*dg)();   // data gateway (serial, dial-up, fax or client in the services mask)
  void (*ble)();  // LE profiles (find-me flag)
};
extern tBTUI_APP_PROFILE_STARTS btui_app_profile_starts;
constexpr UINT16 BTUI_MMI_DM_ENABLED = 0x2011;
// Runs the stored start routines, the first time only after each btui_app_cfg_init. TRUE when
// they ran now.
BOOLEAN btui_app_run_profile_starts();
// The configuration load and the registration above; run by btui_app_create_tasks at every start.
void btui_app_cfg_init();

// The application control block: the fields of the task and start; the UI pieces keep theirs.
// The UI state: the owning profile in bits 8-15, a sub-state in bits 0-7; 0 is idle.
constexpr UINT32 BTUI_UI_STATE_MASK = 0xFFFF;
struct tBTUI_CB {
  UINT32 state;  // bits 8-15: the profile UI that owns key messages
  UINT32 search_state;
  UINT32 prev_state;
  BD_ADDR local_bd_addr;
  UINT32 connected_services;
  void* p_selected_rem_device;
  BD_ADDR peer_bdaddr;
  UINT8 oob_hash[16];
  UINT8 oob_randomizer[16];
  BD_ADDR oob_bdaddr;
  UINT32 passkey;
  UINT8 keypress_count;
  UINT8 peer_auth_req;
  UINT8 peer_io_cap;
  BD_ADDR dedicated_bond_bdaddr;
  UINT8 is_dedicated_bonding;
  UINT8 bond_kind;
  char peer_name[18];
  UINT8 dialog_busy;
  UINT32 dialog_handle;
  UINT8 auth_service;
  UINT32 search_services;
  UINT8 search_num_uuid;
  char ui_msg[600];
  UINT16 ui_msg_len;
  UINT8 ui_msg_collect;
  UINT32 current_search_menu_handle;
  UINT32 menu_handle;
  UINT32 bonding_box_handle;
  UINT8 bonding;
  tGKI_TIMER_LIST timer_queue;
  void* p_new_devices_cback;
  UINT8 menu_action;
  void* p_di_buf;
  UINT32 di_handle;
  UINT8 switch_state[4];
  // audio route
  UINT8 route_source;
  UINT8 route_byte_1;
  UINT8 route_byte_2;
  UINT8 mixing_mode;
  UINT8 mixing_state;
  UINT8 route_flags;
  UINT8 eq_mode;
  UINT32 pending_bursts;
  UINT16 burst_size_cap;
  UINT16 codec_type;
  UINT32 codec_params[3];
  UINT8 route_tail[2];
};
extern tBTUI_CB btui_cb;
// LE device handling runs only while set; set at every start.
extern UINT8 btui_ble_supported;

// The stack start-up's seam: creates "BTUI_APP" and "MMI Task".
void btui_app_create_tasks();
UINT32 btui_app_task(UINT32 param);

// -1 for a null block (both texts left empty), else 0.
int btui_set_config_path(const char* p_block);
// The kept texts.
const char* btui_config_folder();
const char* btui_config_file_name();

void btui_app_start();
// The start with Bluetooth stored as off: the playback and mix UI inits when playback is configured.
void btui_app_start_without_bt();
void btui_app_enable_bt();
void btui_app_send_mmi_evt(UINT16 event, UINT16 value);
// Has the task call `p_fn` (a hand-over from a thread that is not a task, which may not touch stack
// state). FALSE when no buffer was free: nothing was posted.
BOOLEAN btui_app_post_call(void (*p_fn)());
void btui_app_mmi_evt_hdlr(BT_HDR* p_msg);
void btui_app_key_evt_hdlr(BT_HDR* p_msg);

// `p_tle`'s callback is the caller's; `seconds` counts the task's one-second ticks.
void btui_app_start_timer(tGKI_TIMER_LIST_ENT* p_tle, UINT16 type, UINT32 seconds);
void btui_app_stop_timer(tGKI_TIMER_LIST_ENT* p_tle);
// Whether the task's timer 0 runs.
BOOLEAN btui_app_timer_running();
