/*
 * Runs the headset unit's screens: incoming call, call waiting, call operations, volume and the
 * last connected device. Stack events enter at btui_bta_hs_evt_hdlr, which copies the event data
 * and opens, closes or rebuilds displays; key presses enter at the menu callbacks, which read the
 * highlighted row and act through the btui_hs_seam table. The two sides meet in btui_hs_ui, whose
 * display handles are zero while a window is not up. Menus carry a connection as a zero-based
 * index, and the callbacks add 1 to get the stack's handle. Call state is read afresh through
 * conn_view at each step rather than kept here.
 */
#include "app/ui/btui_hs.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "app/btui_app.h"
#include "app/devdb/btui_devdb.h"
#include "app/dm/btapp_dm_ops.h"
#include "app/ui/btui_device_lists.h"
#include "app/ui/btui_menu.h"
#include "base/trace.h"
#include "bta/hs/bta_hs_api.h"
#include "bta/sys/bta_sys.h"
#include "host/btui_cfg.h"

// on_ring, on_ccwa and on_ciev take a zero handle to mean that the window is not open, so code
// that closes one of these windows must zero its field too, normally through close_and_forget.
tBTUI_HS_UI btui_hs_ui;

namespace {

// The table in force until btui_hs_seam is filled: entries that return something report FALSE or
// 0, so the menus behave as if unregistered with nothing connected. The entries are matched by
// position, so their order must follow the fields of tBTUI_HS_SEAM.
constexpr tBTUI_HS_SEAM kInert = {
    []() -> BOOLEAN { return FALSE; },
    [] {},
    []() -> BOOLEAN { return FALSE; },
    [](UINT16, tBTUI_HS_CONN_VIEW*) -> BOOLEAN { return FALSE; },
    [](UINT16) -> UINT16 { return 0; },
    [](UINT8* p_mask) -> UINT8 {
      if (p_mask != nullptr) *p_mask = 0;
      return 0;
    },
    []() -> BOOLEAN { return FALSE; },
    []() -> BOOLEAN { return FALSE; },
    []() -> BOOLEAN { return FALSE; },
    [] {},
    [](UINT16, UINT8, const void*) {},
    [](UINT16) {},
    [](UINT16) {},
    [](UINT16) {},
    [](UINT16) {},
    [](UINT16) {},
    [](UINT16) -> BOOLEAN { return FALSE; },
    [](UINT16) -> BOOLEAN { return FALSE; },
    [] {},
    [](UINT16) -> BOOLEAN { return FALSE; },
    []() -> UINT16 { return 0; },
    [](UINT16, UINT16) {},
    [](UINT16, UINT16) {},
    [](tBTUI_REM_DEVICE*) {},
};

constexpr UINT32 kHsFeatureRemoteVolume = 0x10;
constexpr UINT32 kHsFeatureEcc = 0x40;
constexpr UINT16 kAgFeatureEcc = 0x80;
constexpr UINT16 kRingIgnored = 0x100;
constexpr UINT16 kCallOpConnFlags = 0x148;
constexpr UINT8 kCmdChld = 7;
constexpr UINT8 kCmdDial = 11;
constexpr UINT8 kCmdBtrh = 14;
constexpr UINT8 kMaxVolume = 15;
// The limits count typed characters only. A number is 126 plus ";", a VoIP address "V" plus 125
// plus ";", both 127 in all; a record number is ">" plus 237 plus ";", 239 in all.
constexpr size_t kMaxNumber = 126;
constexpr size_t kMaxVoip = 125;
constexpr size_t kMaxRecordNum = 237;

void show_text(const char* p_text) { btui_platform.show_text(p_text, 3000); }

// A failed lookup gives an all-zero view, even if the seam had filled part of it. Callers
// therefore need no error check: an unknown handle reads as no call, no call setup and no
// features.
tBTUI_HS_CONN_VIEW conn_view(UINT16 handle) {
  tBTUI_HS_CONN_VIEW v = {};
  if (!btui_hs_seam.conn(handle, &v)) v = {};
  return v;
}

// The event data the message carries, copied whole; the rest of a short buffer reads as zeros.
tBTA_HS event_data(const BT_HDR* p_msg) {
  tBTA_HS data;
  std::memset(&data, 0, sizeof(data));
  // The copy is bounded by the size of the GKI buffer, not by the message's own length field, so
  // it cannot read past the allocation.
  const UINT16 buf = GKI_get_buf_size(const_cast<BT_HDR*>(p_msg));
  // A buffer no larger than the header gives 0 here; a plain subtraction would wrap to a huge
  // size.
  const size_t room = buf > BT_HDR_SIZE ? buf - BT_HDR_SIZE : 0;
  std::memcpy(&data, p_msg + 1, room < sizeof(data) ? room : sizeof(data));
  return data;
}

// Valid only while a menu is the current display: the same platform call returns the typed text
// when an edit box is up, as edit_text relies on.
const tBTUI_MENU_ITEM* current_row() { return static_cast<const tBTUI_MENU_ITEM*>(btui_platform.current_item()); }

// The stored handle is zeroed before the display closes, so anything that runs during the close
// already sees the window as gone. A second call does nothing.
void close_and_forget(UINT32* p_handle) {
  if (*p_handle == 0) return;
  const UINT32 handle = *p_handle;
  *p_handle = 0;
  btui_close_display(handle);
}

// Every row gets the same value, usually the connection index, and is told apart by its id, which
// counts from 1 unless p_ids gives others. The rows keep the label pointers, not copies, so label
// text built at run time needs storage that outlives the caller, like the static row in
// show_last_connected.
UINT32 show_menu(const char* p_title, const char* const* p_rows, int count, UINT32 value, tBTUI_DISP_CBACK_FN* p_cback,
                 const UINT32* p_ids = nullptr) {
  // All menus share this one array, so building a menu wipes the rows of the one before. A
  // callback should take what it needs from its row before it opens another menu.
  std::memset(btui_menu_items, 0, sizeof(btui_menu_items));
  for (int i = 0; i < count && i < BTUI_MAX_MENU_ITEMS; ++i) {
    btui_menu_items[i] = {p_rows[i], value, p_ids != nullptr ? p_ids[i] : static_cast<UINT32>(i + 1)};
  }
  const UINT32 handle = btui_show_menu(btui_menu_items, static_cast<UINT8>(count), p_cback, p_title);
  btui_platform.set_soft_keys(handle, "Back", nullptr);
  return handle;
}

// ----- Incoming call, call waiting -------------------------------------------------------------------

UINT32 incoming_cback(UINT32 handle, UINT32 key) {
  if (key == BTUI_KEY_SELECT) {
    const tBTUI_MENU_ITEM* p_item = current_row();
    if (p_item == nullptr) return 0;
    // Looked up at the key press, since the menu does not record which connection rang; only the
    // Hold row uses it.
    const UINT16 conn = btui_hs_seam.find_call_conn(BTUI_HS_UI_RINGING);
    switch (p_item->item_id) {
      case 1:
        show_text(btui_hs_seam.answer_call() ? "HS Answered the Call." : "Answer Ingnored: No Call Ringing");
        break;
      case 2:
        show_text(btui_hs_seam.reject_call() ? "HS Reject Call" : "Reject Ingnored: No Active Call");
        break;
      case 3: {
        const UINT16 value = 0;
        btui_hs_seam.command(conn, kCmdBtrh, &value);
        show_text("Put incoming call on hold");
        break;
      }
      default: break;
    }
    // The menu closes after any selected row, also when the answer or reject was refused and only
    // a message was shown.
    close_and_forget(&btui_hs_ui.incoming_handle);
  } else if (key == BTUI_KEY_SOFT1) {
    close_and_forget(&btui_hs_ui.incoming_handle);
  }
  return 0;
}

void show_incoming_call(UINT16 handle, const tBTUI_HS_CONN_VIEW& v) {
  static const char* const kRows[] = {"Answer", "Reject ", "Hold"};
  // Reject and Hold are offered for HFP only; with any other service the menu has the single row
  // Answer.
  const int rows = v.service == BTUI_HS_HFP_SERVICE_ID ? 3 : 1;
  btui_hs_ui.incoming_handle = show_menu("Incoming Call", kRows, rows, handle - 1u, incoming_cback);
}

// Reached when the ringing stops on an HSP connection, where on_ring starts the timer. If the menu
// has already been closed by a key, this does nothing.
void ring_timer_expired(tGKI_TIMER_LIST_ENT* /*p_tle*/) {
  APPL_TRACE_DEBUG("Ring Timer expired");
  close_and_forget(&btui_hs_ui.incoming_handle);
}

UINT32 call_wait_cback(UINT32 handle, UINT32 key) {
  if (key == BTUI_KEY_SOFT1) {
    close_and_forget(&btui_hs_ui.call_wait_handle);
    btui_hs_ui.call_op_handle = 0;
    return 0;
  }
  if (key != BTUI_KEY_SELECT) return 0;
  const tBTUI_MENU_ITEM* p_item = current_row();
  if (p_item == nullptr) return 0;
  // Two checks guard the commands: some connection must have a call waiting, and the connection
  // the menu was built for must still have a call. A row value of 0 means handle 1. If either
  // fails, the menu stays open.
  const UINT16 conn = btui_hs_seam.find_call_conn(BTUI_HS_UI_CALL_WAITING);
  if (conn == 0) {
    show_text("Call Wait Ignored: No Active Call or Call Waiting Disabled.");
    return 0;
  }
  if (conn_view(static_cast<UINT16>(p_item->value + 1)).call_ind != 1) return 0;
  UINT16 chld = 0;
  switch (p_item->item_id) {
    // In HFP one operation both releases held calls and turns down a waiting one, so this row
    // makes the same call as "Release Held Call" in the call operation menu.
    case 1: btui_hs_seam.chld_release_held(conn); show_text("Call waiting rejected."); break;
    case 2: btui_hs_seam.chld_release_accept(conn); show_text("Replace the active call."); break;
    case 3: btui_hs_seam.chld_hold_accept(conn); show_text("Toggle with the active call."); break;
    case 4: btui_hs_seam.chld_join_calls(conn); show_text("Call joined."); break;
    case 5: btui_hs_seam.chld_transfer(conn); show_text("Explicit Transfer."); break;
    // In HFP, CHLD=11 is operation 1 applied to call 1: that call alone is released.
    // show_call_waiting offers this row only when both ends support enhanced call control.
    case 6:
      chld = 11;
      btui_hs_seam.command(conn, kCmdChld, &chld);
      show_text("CHLD = 11 sent.");
      break;
    case 7:
      chld = 21;
      btui_hs_seam.command(conn, kCmdChld, &chld);
      show_text("CHLD = 21 sent.");
      break;
    default: break;
  }
  close_and_forget(&btui_hs_ui.call_wait_handle);
  return 0;
}

void show_call_waiting(UINT16 handle, const tBTUI_HS_CONN_VIEW& v) {
  static const char* const kRows[] = {"Reject", "Replace ", "Toggle with Act", "Join the call ", "Explicit Xfer",
                                      "CHLD=1,1 "};
  // Both feature words must have their bit: 0x80 in the peer's and 0x40 in our own configuration.
  // Otherwise the last of the six rows is left out.
  const bool ecc = (v.peer_features & kAgFeatureEcc) != 0 && (btui_cfg.hs_features & kHsFeatureEcc) != 0;
  btui_hs_ui.call_wait_handle = show_menu("Call Waiting", kRows, ecc ? 6 : 5, handle - 1u, call_wait_cback);
}

// ----- Call operations -------------------------------------------------------------------------------

void dial(bool voice) {
  UINT8 mask = 0;
  const UINT8 open = btui_hs_seam.get_open_conn_mask(&mask);
  // The unit has one connection entry: with more open the choice is always handle 1.
  const UINT16 conn = open <= 1 ? btui_hs_seam.find_call_conn(BTUI_HS_UI_CONNECTED) : 1;
  // With no open connection the lookup returns 0, which is not a valid handle, and nothing is
  // sent.
  if (conn == 0) {
    show_text("Dial Ignored: No Active Connection");
  } else if (voice) {
    show_text(btui_hs_seam.toggle_voice_recognition(conn) ? "HS voice dial" : "Not Supported");
  } else {
    // The "Terminate Call" row also ends up here through dial(false), so a FALSE from redial is
    // reported as a terminated call.
    show_text(btui_hs_seam.redial(conn) ? "HS last number dial" : "Call Terminated.");
  }
}

// Dialling goes to handle 1, the unit's one connection entry. The text usually lives in the
// caller's temporary, so the pointer is good only until the command call returns.
void send_dial(const std::string& text) { btui_hs_seam.command(1, kCmdDial, text.c_str()); }

// An edit box's typed text on "Ok"; null otherwise. Both soft keys close the box.
const char* edit_text(UINT32 handle, UINT32 key) {
  if (key != BTUI_KEY_SOFT1 && key != BTUI_KEY_SOFT2) return nullptr;
  // The text must be fetched and copied before the box is closed, because it belongs to the
  // current display.
  const char* p_text = key == BTUI_KEY_SOFT1 ? static_cast<const char*>(btui_platform.current_item()) : nullptr;
  std::string copy = p_text != nullptr ? p_text : "";
  btui_close_display(handle);
  // Static so that the returned pointer survives this call. The next edit box key overwrites it,
  // so callers must use the text at once.
  static std::string kept;
  kept = copy;
  return key == BTUI_KEY_SOFT1 ? kept.c_str() : nullptr;
}

UINT32 number_cback(UINT32 handle, UINT32 key) {
  const char* p_text = edit_text(handle, key);
  // Longer input is cut without a message: 130 digits become the first 126 plus ";". An empty box
  // dials nothing.
  if (p_text != nullptr && p_text[0] != '\0') send_dial(std::string(p_text).substr(0, kMaxNumber) + ";");
  return 0;
}

UINT32 voip_cback(UINT32 handle, UINT32 key) {
  const char* p_text = edit_text(handle, key);
  if (p_text != nullptr && p_text[0] != '\0') send_dial("V" + std::string(p_text).substr(0, kMaxVoip) + ";");
  return 0;
}

UINT32 record_cback(UINT32 handle, UINT32 key) {
  const char* p_text = edit_text(handle, key);
  if (p_text == nullptr) return 0;
  const size_t len = std::strlen(p_text);
  // Unlike the other two boxes, a record number that is too long is refused, since a shortened one
  // would name a different record. Empty input gets the same message, while Cancel shows nothing.
  if (len == 0 || len > kMaxRecordNum) {
    show_text("Memory Dial Index Out of Bound.");
    return 0;
  }
  send_dial(">" + std::string(p_text) + ";");
  return 0;
}

void edit_box(UINT8 mode, tBTUI_DISP_CBACK_FN* p_cback, const char* p_prompt) {
  const UINT32 handle = btui_show_edit_box(mode, p_cback, p_prompt);
  // Soft key 1 must stay "Ok": edit_text returns the text for that key only.
  btui_platform.set_soft_keys(handle, "Ok", "Cancel");
}

enum class CallOp { kActHeld, kEndCall, kTerminate, kIdleHf, kHeadset };

// Picks the menu from the call indicators, for both drawing and key handling, so row numbers mean
// the same in show_call_op and call_op_cback. In HFP a callheld_ind of 2 means a held call with no
// active one. For example, call_ind 1 with callheld_ind 2 gives kActHeld, and with 0 or 1 gives
// kEndCall. A call is tested before the service, so an HSP link with call_ind 1 gets kEndCall too.
CallOp call_op_kind(const tBTUI_HS_CONN_VIEW& v) {
  if (v.call_ind == 1) return v.callheld_ind == 2 ? CallOp::kActHeld : CallOp::kEndCall;
  if (v.service != BTUI_HS_HFP_SERVICE_ID) return CallOp::kHeadset;
  return v.callsetup_ind != 0 ? CallOp::kTerminate : CallOp::kIdleHf;
}

UINT32 call_op_cback(UINT32 handle, UINT32 key) {
  if (key == BTUI_KEY_SOFT1) {
    close_and_forget(&btui_hs_ui.call_op_handle);
    return 0;
  }
  if (key != BTUI_KEY_SELECT) return 0;
  const tBTUI_MENU_ITEM* p_item = current_row();
  if (p_item == nullptr) return 0;
  // The state is read again and the menu kind worked out anew, not remembered from when the rows
  // were drawn. This holds together because on_ciev closes or redraws the menu when the indicators
  // change.
  const tBTUI_HS_CONN_VIEW v = conn_view(static_cast<UINT16>(p_item->value + 1));
  const UINT16 conn = btui_hs_seam.find_call_conn(kCallOpConnFlags);
  const UINT32 row = p_item->item_id;
  switch (call_op_kind(v)) {
    case CallOp::kActHeld:
      if (conn != 0 && row == 1) {
        btui_hs_seam.chld_release_accept(conn);
        show_text("Call Replaced.");
      } else if (conn != 0 && row == 2) {
        btui_hs_seam.chld_release_held(conn);
        show_text("Call Released.");
      }
      break;
    case CallOp::kEndCall:
      if (row == 1) {
        if (btui_hs_seam.end_call()) show_text("Call Ended.");
      } else if (row == 2) {
        btui_hs_seam.audio_transfer();
        show_text("Call Transfered.");
      } else if (conn != 0 && v.callheld_ind == 1) {
        switch (row) {
          case 3: btui_hs_seam.chld_hold_accept(conn); show_text("Call Toggled."); break;
          case 4: btui_hs_seam.chld_release_accept(conn); show_text("Call Toggled."); break;
          case 5: btui_hs_seam.chld_release_held(conn); show_text("Call Released."); break;
          case 6: btui_hs_seam.chld_join_calls(conn); show_text("HS Join Calls."); break;
          case 7: btui_hs_seam.chld_transfer(conn); show_text("HS explicit call transfer."); break;
          default: break;
        }
      }
      break;
    case CallOp::kTerminate: dial(false); break;
    case CallOp::kIdleHf:
      switch (row) {
        case 1: edit_box(1, number_cback, "Enter Number"); break;
        case 2: edit_box(1, record_cback, "Enter Record Num"); break;
        case 3: dial(false); break;
        case 4: dial(true); break;
        case 5: edit_box(2, voip_cback, "Enter VoIP Addr"); break;
        default: break;
      }
      break;
    case CallOp::kHeadset: btui_hs_seam.call_button(); break;
  }
  // Closes by the stored handle, so an edit box opened just above stays on screen.
  close_and_forget(&btui_hs_ui.call_op_handle);
  return 0;
}

void show_call_op(UINT8 index) {
  const tBTUI_HS_CONN_VIEW v = conn_view(static_cast<UINT16>(index + 1));
  static const char* const kActHeld[] = {"Act Held Call", "Rel Held Call"};
  static const char* const kHeld[] = {"End Call",         "Call Xfer", "Toggle Call Held", "Replace Act Call",
                                      "Release Held Call", "Join Call", "Explicit Xfer"};
  static const char* const kTerminate[] = {"Terminate Call"};
  // Built on each call, unlike the static tables, because the voice dial label depends on whether
  // voice recognition is running.
  const char* idle[] = {"Init Dial", "Memory Dial", "Last Num Redial",
                        (v.call_state & BTUI_HS_UI_VOICE_RECOGNITION) ? "De-Act Voice Dial" : "Voice Dial", "VoIP Dial"};
  static const char* const kHeadset[] = {"Send Keypress"};
  const char* const* rows = kHeadset;
  int count = 1;
  switch (call_op_kind(v)) {
    case CallOp::kActHeld: rows = kActHeld; count = 2; break;
    case CallOp::kEndCall: rows = kHeld; count = v.callheld_ind == 1 ? 7 : 2; break;
    case CallOp::kTerminate: rows = kTerminate; break;
    case CallOp::kIdleHf: rows = idle; count = 5; break;
    case CallOp::kHeadset: break;
  }
  btui_hs_ui.conn_index = index;
  btui_hs_ui.call_op_handle = show_menu("CALL OPERATION", rows, count, index, call_op_cback);
}

// ----- Volume, active connection, HEADSET ---------------------------------------------------------------

void step_volume(UINT8* p_vol, bool up, bool spk) {
  const char* kind = spk ? "Spk" : "Mic";
  char text[32];
  // The level stays within 0 to 15. At a limit only the message is shown and no gain is sent.
  if ((up && *p_vol >= kMaxVolume) || (!up && *p_vol == 0)) {
    std::snprintf(text, sizeof text, "%s Vol Reached %s", kind, up ? "Max" : "Min");
    show_text(text);
    return;
  }
  *p_vol = static_cast<UINT8>(up ? *p_vol + 1 : *p_vol - 1);
  UINT8 mask = 0;
  btui_hs_seam.get_open_conn_mask(&mask);
  for (UINT16 h = 1; h <= 8; ++h) {
    // Bit h-1 of the mask stands for handle h: a mask of 0x05 sends the gain to handles 1 and 3.
    if ((mask & (1u << (h - 1))) == 0) continue;
    if (spk) {
      btui_hs_seam.propagate_spk_gain(h, *p_vol);
    } else {
      btui_hs_seam.propagate_mic_gain(h, *p_vol);
    }
  }
  std::snprintf(text, sizeof text, "%s Vol %s", kind, up ? "Increased" : "Decreased");
  show_text(text);
}

UINT32 volume_cback(UINT32 handle, UINT32 key) {
  if (key == BTUI_KEY_SOFT1) return btui_close_display(handle);
  if (key != BTUI_KEY_SELECT) return 0;
  const tBTUI_MENU_ITEM* p_item = current_row();
  if (p_item == nullptr) return 0;
  if ((btui_cfg.hs_features & kHsFeatureRemoteVolume) == 0) {
    show_text("Not Supported");
    return 0;
  }
  switch (p_item->item_id) {
    case 1: step_volume(&btui_hs_settings.spk_vol, true, true); break;
    case 2: step_volume(&btui_hs_settings.spk_vol, false, true); break;
    case 3: step_volume(&btui_hs_settings.mic_vol, true, false); break;
    case 4: step_volume(&btui_hs_settings.mic_vol, false, false); break;
    default: break;
  }
  return 0;
}

UINT32 active_conn_cback(UINT32 handle, UINT32 key) {
  if (key == BTUI_KEY_SOFT1) return btui_close_display(handle);
  if (key != BTUI_KEY_SELECT) return 0;
  const tBTUI_MENU_ITEM* p_item = current_row();
  if (p_item == nullptr) return 0;
  UINT8 mask = 0;
  switch (p_item->item_id) {
    case 1: show_call_op(static_cast<UINT8>(p_item->value)); break;
    case 2: {
      static const char* const kRows[] = {"+ Spk Vol", "- Spk Vol", "+ Mic Vol", "- Mic Vol"};
      show_menu("VOLUME", kRows, 4, p_item->value, volume_cback);
      break;
    }
    case 3:
      btui_hs_seam.get_open_conn_mask(&mask);
      for (UINT16 h = 1; h <= 8; ++h) {
        // Mute sends a gain of 0 but leaves mic_vol alone, so unmuting can send the old level
        // back; with mic_vol 5 the peers get 0, then 5.
        if (mask & (1u << (h - 1))) btui_hs_seam.propagate_mic_gain(h, btui_hs_ui.muted ? btui_hs_settings.mic_vol : 0);
      }
      btui_hs_ui.muted = !btui_hs_ui.muted;
      break;
    case 4:
      btui_hs_seam.get_open_conn_mask(&mask);
      for (UINT16 h = 1; h <= 8; ++h) {
        // Disconnects every open connection, not only the one the menu was opened for.
        if (mask & (1u << (h - 1))) btui_hs_seam.close(h);
      }
      show_text("Disconnecting");
      break;
    default: break;
  }
  return 0;
}

void show_active_conn(UINT8 index) {
  const tBTUI_HS_CONN_VIEW v = conn_view(static_cast<UINT16>(index + 1));
  const char* rows[] = {"Call Op", "Adjust Volume", btui_hs_ui.muted ? "Unmute" : "Mute",
                        v.service == BTUI_HS_HFP_SERVICE_ID ? "Disconnect HF" : "Disconnect HS"};
  show_menu("Active Conn", rows, 4, index, active_conn_cback);
}

void show_last_connected();

constexpr UINT32 kStateAuthorized = 0x305;

// last_conn_cback stores the act_ functions in the rows' value fields. They take no arguments, so
// it sets p_selected_rem_device before showing the menu.
void act_bond() { btui_device_menu_bond(btapp_dm_bond); }

void act_authorize() { btui_device_menu_authorize(btui_hs_seam.store_device_services, kStateAuthorized); }

void act_connect() {
  UINT8 mask = 0;
  // With any connection open the row does nothing, not even show a message.
  if (btui_hs_seam.get_open_conn_mask(&mask) == 0) btui_hs_seam.reconnect_last();
}

void act_delete() {
  // The device menu (the generic callback kept its handle) and the list under it.
  btui_close_display(btui_cb.menu_handle);
  close_and_forget(&btui_hs_ui.last_conn_handle);
  btui_cb.p_selected_rem_device = nullptr;
  // A zero address stands for "no last device". Saving it first makes show_last_connected below
  // take its empty branch and put up the message box.
  std::memset(btui_hs_settings.last_ag, 0, BD_ADDR_LEN);
  btui_nv_store_hs_settings();
  show_last_connected();
  show_text("Device Deleted");
}

const char* device_title(const tBTUI_REM_DEVICE& d) {
  if (d.short_name[0] != '\0') return d.short_name;
  if (d.name[0] != '\0') return d.name;
  return "<NO NAME>";
}

UINT32 last_conn_cback(UINT32 handle, UINT32 key) {
  if (key == BTUI_KEY_SOFT1) {
    // The list and the HEADSET menu under it; HEADSET is built anew.
    btui_hs_ui.last_conn_handle = 0;
    btui_close_display(handle);
    btui_close_display(btui_platform.current_display());
    // The HEADSET row names the current connection state, so a fresh menu picks up a link that
    // opened or closed in the meantime.
    btui_hs_menu();
    return 0;
  }
  if (key != BTUI_KEY_SELECT) return 0;
  tBTUI_REM_DEVICE* p_rec = btui_find_device_rec(btui_hs_settings.last_ag);
  if (p_rec == nullptr) return 0;
  btui_cb.p_selected_rem_device = p_rec;
  static char title[BTUI_NAME_FIELD_LEN + 1];
  std::snprintf(title, sizeof title, "%s", device_title(*p_rec));
  static const char* const kRows[] = {"Bond", "Authorize ", "Connect", "Delete "};
  static tBTUI_MENU_ACTION* const kActions[] = {act_bond, act_authorize, act_connect, act_delete};
  std::memset(btui_menu_items, 0, sizeof(btui_menu_items));
  for (int i = 0; i < 4; ++i) {
    // Here value holds a function pointer for btui_menu_item_cback, not a connection index, which
    // is why show_menu is not used. kRows and kActions must stay in the same order.
    btui_menu_items[i] = {kRows[i], reinterpret_cast<uintptr_t>(kActions[i]), static_cast<UINT32>(i + 1)};
  }
  const UINT32 menu = btui_show_menu(btui_menu_items, 4, btui_menu_item_cback, title);
  btui_platform.set_soft_keys(menu, "Back", nullptr);
  return 0;
}

void show_last_connected() {
  static char row[BTUI_NAME_FIELD_LEN + 24];
  const BD_ADDR zero = {};
  tBTUI_REM_DEVICE* p_rec = std::memcmp(btui_hs_settings.last_ag, zero, BD_ADDR_LEN) != 0
                                ? btui_find_device_rec(btui_hs_settings.last_ag)
                                : nullptr;
  // Also taken when an address is saved but its device record is gone; the stale address is then
  // cleared and stored, so it is not looked up again.
  if (p_rec == nullptr) {
    std::memset(btui_hs_settings.last_ag, 0, BD_ADDR_LEN);
    btui_nv_store_hs_settings();
    btui_show_msg_box("NO LAST CONN DEVICE", nullptr);
    return;
  }
  if (p_rec->short_name[0] != '\0') {
    std::snprintf(row, sizeof row, "%s", p_rec->short_name);
  } else if (p_rec->name[0] != '\0') {
    std::snprintf(row, sizeof row, "%s", p_rec->name);
  } else {
    const UINT8* a = p_rec->bd_addr;
    std::snprintf(row, sizeof row, "%02x:%02x:%02x:%02x:%02x:%02x \n", a[0], a[1], a[2], a[3], a[4], a[5]);
    APPL_TRACE_EVENT("%s", row);
  }
  const char* rows[] = {row};
  btui_hs_ui.last_conn_handle = show_menu("LAST CONNECTED", rows, 1, 0, last_conn_cback);
}

UINT32 headset_cback(UINT32 handle, UINT32 key) {
  if (key == BTUI_KEY_SOFT1) return btui_close_display(handle);
  if (key != BTUI_KEY_SELECT) return 0;
  const tBTUI_MENU_ITEM* p_item = current_row();
  if (p_item == nullptr || p_item->item_id != 1) return 0;
  UINT8 mask = 0;
  // Asked again at the key press instead of trusting the row's label: if the link has dropped
  // since the menu was drawn, the last device is shown instead.
  if (btui_hs_seam.get_open_conn_mask(&mask) != 0) {
    show_active_conn(static_cast<UINT8>(p_item->value));
  } else {
    show_last_connected();
  }
  return 0;
}

UINT32 close_on_soft1(UINT32 handle, UINT32 key) { return key == BTUI_KEY_SOFT1 ? btui_close_display(handle) : 0; }

void trace_event(UINT16 event) { APPL_TRACE_DEBUG("btui_bta_hs_evt_hdlr: got event = %d", event); }

void on_open(const tBTA_HS_OPEN& open) {
  if (open.status != 0) {
    show_text("Connection Open Fail.");
    return;
  }
  const char* role = open.service == BTUI_HS_HFP_SERVICE_ID ? "HF" : "HS";
  char text[96];
  const tBTUI_REM_DEVICE* p_rec = btui_find_device_rec(open.bd_addr);
  if (p_rec != nullptr && p_rec->short_name[0] != '\0') {
    std::snprintf(text, sizeof text, "%s: Connected to <%s>", role, p_rec->short_name);
  } else if (p_rec != nullptr && p_rec->name[0] != '\0') {
    std::snprintf(text, sizeof text, "%s: Connected to <%s>", role, p_rec->name);
  } else {
    const UINT8* a = open.bd_addr;
    std::snprintf(text, sizeof text, "%s: Connected to <%02x:%02x:%02x:%02x:%02x:%02x>", role, a[0], a[1], a[2], a[3],
                  a[4], a[5]);
  }
  // A device name may contain control characters, such as a newline, that would break up the trace
  // line.
  APPL_TRACE_EVENT("%s", EscapeControlChars(text).c_str());
  show_text(text);
}

void on_ring(UINT16 handle) {
  const tBTUI_HS_CONN_VIEW v = conn_view(handle);
  // RING repeats for as long as the call rings, so an open menu means this call is already on
  // screen and must not be stacked again.
  if (btui_hs_ui.incoming_handle != 0 || (v.call_state & kRingIgnored) != 0) {
    APPL_TRACE_DEBUG("ignore ring");
  } else {
    show_incoming_call(handle, v);
  }
  // Runs for ignored rings as well, so each repeat starts the timer again and the menu lasts as
  // long as the ringing. HFP needs no timer, because on_ciev closes the menu when call setup ends.
  if (v.service == BTUI_HS_HSP_SERVICE_ID) {
    btui_hs_ui.ring_tle.p_cback = ring_timer_expired;
    btui_app_start_timer(&btui_hs_ui.ring_tle, 0, BTUI_HS_RING_TICKS);
  }
}

void on_ciev(UINT16 handle) {
  // callsetup_ind falls to 0 once the call is answered, rejected or given up, so the incoming menu
  // has nothing left to act on.
  if (handle != 0 && conn_view(handle).callsetup_ind == 0) close_and_forget(&btui_hs_ui.incoming_handle);
  if (btui_hs_ui.call_op_handle == 0) return;
  const UINT32 op = btui_hs_ui.call_op_handle;
  // Must be asked before the close below. If another display covers the call menu, the menu is
  // closed without being rebuilt, so it does not jump in front of the user.
  const bool current = btui_platform.current_display() == op;
  btui_hs_ui.call_op_handle = 0;
  btui_close_display(op);
  if (current) show_call_op(0);
}

void on_ccwa(UINT16 handle) {
  const tBTUI_HS_CONN_VIEW v = conn_view(handle);
  // One call waiting window at a time, and only while a call is in progress, which call_wait_cback
  // also requires before it sends anything.
  if (btui_hs_ui.call_wait_handle == 0 && v.call_ind == 1) {
    show_call_waiting(handle, v);
  } else {
    APPL_TRACE_ERROR("ignore CW notification");
  }
}

}  // namespace

tBTUI_HS_SEAM btui_hs_seam = kInert;

void btui_hs_seam_reset() { btui_hs_seam = kInert; }

void btui_bta_hs_evt_hdlr(BT_HDR* p_msg) {
  trace_event(p_msg->event);
  // The handlers work on this copy, so short messages reach them with the absent fields as zeros.
  const tBTA_HS data = event_data(p_msg);
  switch (p_msg->event) {
    case BTUI_MMI_HS_OPEN: on_open(data.open); break;
    case BTUI_MMI_HS_CLOSE:
    case BTUI_MMI_HS_CONN_LOSS: show_text("Headset disconnected!"); break;
    case BTUI_MMI_HS_AUDIO_OPEN: show_text("Audio Open"); break;
    case BTUI_MMI_HS_AUDIO_CLOSE: show_text("Audio  Down"); break;
    case BTUI_MMI_HS_OK:
      if (data.val.num == 2) close_and_forget(&btui_hs_ui.incoming_handle);
      break;
    case BTUI_MMI_HS_RING: on_ring(data.hdr.handle); break;
    case BTUI_MMI_HS_CIEV: on_ciev(data.hdr.handle); break;
    case BTUI_MMI_HS_CCWA: on_ccwa(data.hdr.handle); break;
    case BTUI_MMI_HS_DEREGISTER: btui_hs_seam.dereg(); break;
    case BTUI_MMI_HS_REGISTER: btui_hs_seam.reg(); break;
    case BTUI_MMI_HS_CMEE: show_text("Mobile Equipment Error!"); break;
    default: break;
  }
}

BOOLEAN btui_hs_ui_init() {
  APPL_TRACE_DEBUG("HS INIT");
  const BOOLEAN registered = btui_hs_seam.reg();
  // Zero counts as not set and becomes 5; other levels are kept. The saved settings must therefore
  // be loaded before this runs.
  if (btui_hs_settings.spk_vol == 0) btui_hs_settings.spk_vol = 5;
  if (btui_hs_settings.mic_vol == 0) btui_hs_settings.mic_vol = 5;
  btui_cfg.hs_ui.p_event_hdlr = [](UINT32) {};
  btui_cfg.hs_ui.p_menu = btui_hs_menu;
  return registered;
}

void btui_hs_menu() {
  if (!btui_hs_seam.registered()) {
    const UINT32 handle = btui_show_msg_box("HS De-activated!", close_on_soft1);
    btui_platform.set_soft_keys(handle, "OK", nullptr);
    return;
  }
  UINT8 mask = 0;
  const char* row = "Last Connected";
  UINT8 index = 0;
  if (btui_hs_seam.get_open_conn_mask(&mask) != 0) {
    // The lowest open handle wins: a mask of 0x06 gives index 1, which is handle 2. The index
    // travels in the row's value to headset_cback and on to show_active_conn.
    for (UINT8 i = 0; i < 8; ++i) {
      if ((mask & (1u << i)) == 0) continue;
      index = i;
      row = conn_view(static_cast<UINT16>(i + 1)).service == BTUI_HS_HFP_SERVICE_ID ? "HF Connected 1" : "HS Connected 1";
      break;
    }
  }
  const char* rows[] = {row};
  show_menu("HEADSET", rows, 1, index, headset_cback);
}
