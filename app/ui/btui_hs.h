// The hands-free unit's UI: the MMI handler of the unit's events (0x2025-0x2043) with the
// incoming-call display and its ring timer, and the HEADSET menus. The unit itself lives in the
// phone service, which the application layer never includes: what the UI reads of it and asks of
// it goes through btui_hs_seam, whose defaults do nothing (FALSE, 0, no connection); the service's
// side fills it at start.
//
// Threads: BTUI_APP only. The seam's reads take the unit's own lock.
#pragma once

#include "app/devdb/btui_devdb.h"
#include "base/bt_types.h"
#include "gki/gki.h"

// What the UI reads of connection entry `handle` - 1.
struct tBTUI_HS_CONN_VIEW {
  UINT8 service;  // 21 headset profile, 22 hands-free profile
  UINT8 is_open;
  UINT8 call_ind;
  UINT8 callsetup_ind;
  UINT8 callheld_ind;
  UINT16 peer_features;
  UINT16 call_state;
};

constexpr UINT8 BTUI_HS_HSP_SERVICE_ID = 21;
constexpr UINT8 BTUI_HS_HFP_SERVICE_ID = 22;
// Call-state flags the UI reads.
constexpr UINT16 BTUI_HS_UI_CONNECTED = 0x02;
constexpr UINT16 BTUI_HS_UI_OUT_CALL_SETUP = 0x08;
constexpr UINT16 BTUI_HS_UI_VOICE_RECOGNITION = 0x20;
constexpr UINT16 BTUI_HS_UI_RINGING = 0x40;
constexpr UINT16 BTUI_HS_UI_CALL_WAITING = 0x80;
constexpr UINT16 BTUI_HS_UI_CALL_ACTIVE = 0x100;

struct tBTUI_HS_SEAM {
  BOOLEAN (*reg)();
  void (*dereg)();
  BOOLEAN (*registered)();
  // FALSE for a handle without an entry.
  BOOLEAN (*conn)(UINT16 handle, tBTUI_HS_CONN_VIEW* p_out);
  UINT16 (*find_call_conn)(UINT16 flags);
  UINT8 (*get_open_conn_mask)(UINT8* p_mask);
  BOOLEAN (*answer_call)();
  BOOLEAN (*reject_call)();
  BOOLEAN (*end_call)();
  void (*audio_transfer)();
  // `p_data`: a 16-bit value for the numeric commands, a text for the dial commands.
  void (*command)(UINT16 handle, UINT8 code, const void* p_data);
  void (*chld_hold_accept)(UINT16 handle);
  void (*chld_release_held)(UINT16 handle);
  void (*chld_release_accept)(UINT16 handle);
  void (*chld_join_calls)(UINT16 handle);
  void (*chld_transfer)(UINT16 handle);
  BOOLEAN (*toggle_voice_recognition)(UINT16 handle);
  BOOLEAN (*redial)(UINT16 handle);
  void (*call_button)();
  BOOLEAN (*close)(UINT16 handle);
  UINT16 (*reconnect_last)();
  void (*propagate_spk_gain)(UINT16 handle, UINT16 gain);
  void (*propagate_mic_gain)(UINT16 handle, UINT16 gain);
  // Trusts the record for the unit's services and hands it to the unit.
  void (*store_device_services)(tBTUI_REM_DEVICE* p_rec);
};
extern tBTUI_HS_SEAM btui_hs_seam;
void btui_hs_seam_reset();

// The unit's MMI events.
constexpr UINT16 BTUI_MMI_HS_OPEN = 0x2025;
constexpr UINT16 BTUI_MMI_HS_ENABLE = 0x2026;
constexpr UINT16 BTUI_MMI_HS_CLOSE = 0x2028;
constexpr UINT16 BTUI_MMI_HS_CONN = 0x2029;
constexpr UINT16 BTUI_MMI_HS_CONN_LOSS = 0x202A;
constexpr UINT16 BTUI_MMI_HS_AUDIO_OPEN = 0x202B;
constexpr UINT16 BTUI_MMI_HS_AUDIO_CLOSE = 0x202C;
constexpr UINT16 BTUI_MMI_HS_OK = 0x202D;
constexpr UINT16 BTUI_MMI_HS_RING = 0x202E;
constexpr UINT16 BTUI_MMI_HS_CIEV = 0x2031;
constexpr UINT16 BTUI_MMI_HS_CCWA = 0x2032;
constexpr UINT16 BTUI_MMI_HS_DEREGISTER = 0x2040;
constexpr UINT16 BTUI_MMI_HS_REGISTER = 0x2041;
constexpr UINT16 BTUI_MMI_HS_CMEE = 0x2043;
// Ticks of the application's one-second timer list an incoming call's display waits on a
// headset-profile link.
constexpr UINT32 BTUI_HS_RING_TICKS = 6;

// The MMI message's payload (from byte 8): the unit's event data, the connection handle first;
// the open event's holds the address, the service and the status after it, the value events'
// the text and then the numeric value.
void btui_bta_hs_evt_hdlr(BT_HDR* p_msg);
// Registers the unit, puts the volumes at 5 where they are 0 and fills the HS slots; stored by the
// registration, never run.
BOOLEAN btui_hs_ui_init();
// The HEADSET menu (or "HS De-activated!").
void btui_hs_menu();

// The UI's state, for tests.
struct tBTUI_HS_UI {
  UINT32 incoming_handle;
  UINT32 call_wait_handle;
  UINT32 call_op_handle;
  BOOLEAN muted;
  UINT8 conn_index;  // the connection of the open menus
  UINT32 last_conn_handle;  // the LAST CONNECTED list
  tGKI_TIMER_LIST_ENT ring_tle;
};
extern tBTUI_HS_UI btui_hs_ui;
