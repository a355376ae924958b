/*
 * Runs the menus of the audio sink and turns their rows into calls on the sink application and its
 * remote control. btui_avk_ui_init enables the sink and registers btui_avk_menu, from which
 * control passes to the file dump, last connected device and RC command menus, and from there to
 * sub-menus or edit boxes. Rows depend on the state in btapp_avk_cb at the time a menu is built,
 * so a change of state shows only in a rebuilt menu. The sink's operations go through
 * btui_avk_calls, which is filled at static initialization.
 */
#include "app/ui/btui_avk_ui.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/btui_app.h"
#include "app/devdb/btui_devdb.h"
#include "app/dm/btapp_dm.h"
#include "app/dm/btapp_dm_ops.h"
#include "app/dm/btui_dm_mmi.h"
#include "app/profiles/btapp_avk.h"
#include "app/ui/btui_device_lists.h"
#include "app/ui/btui_menu.h"
#include "base/trace.h"
#include "bta/obex/bta_fs_co.h"
#include "bta/sys/bta_sys.h"
#include "host/btui_cfg.h"

tBTUI_AVK_CALLS btui_avk_calls;

void btui_avk_calls_reset() {
  btui_avk_calls = {btapp_avk_init,
                    btapp_avk_disable,
                    btapp_avk_update_stream_end_points,
                    btapp_avk_open,
                    btapp_avk_close,
                    btapp_avk_rc_open,
                    btapp_avk_rc_close,
                    btapp_avk_send_rc_cmd,
                    btapp_avk_rc_get_capabilities,
                    btapp_avk_rc_list_player_app_attr,
                    btapp_avk_rc_get_cur_player_app_value,
                    btapp_avk_rc_get_element_attibutes,
                    btapp_avk_rc_get_play_status,
                    btapp_avk_rc_register_notification,
                    btapp_avk_rc_request_continuing_rsp,
                    btapp_avk_rc_abort_continuing_rsp,
                    btapp_avk_rc_get_folder_items,
                    btapp_avk_rc_get_total_num_of_items};
}

namespace {

[[maybe_unused]] const bool g_defaults = (btui_avk_calls_reset(), true);

constexpr UINT8 kCodecTypeOk = 0;
constexpr UINT8 kCodecTypeFailed = 1;
constexpr UINT32 kAvServices = BTAPP_AVK_TRUST_MASK;
constexpr UINT32 kNotifInterval = 5;
constexpr UINT32 kAllItems = 0xFFFFFFFF;
constexpr UINT8 kScopeNowPlaying = 3;
// Typed PDU ids: "0x" and two digits, or a few more characters that still read as one byte.
constexpr size_t kPduTextLen = 16;

// Values of "AVK RC Cmd": the high byte picks the kind.
constexpr UINT32 kRcKindMask = 0xF00;
constexpr UINT32 kRcMeta = 0x100;
constexpr UINT32 kRcNotif = 0x200;
constexpr UINT32 kRcLink = 0x400;
constexpr UINT32 kRcOpen = 0x408;
constexpr UINT32 kRcClose = 0x409;
constexpr UINT8 kOpVolUp = 0x41;
constexpr UINT8 kOpVolDown = 0x42;

UINT32 g_snk_menu = 0;
UINT32 g_last_menu = 0;

void show_text(const char* p_text) { btui_platform.show_text(p_text, 3000); }

const tBTUI_MENU_ITEM* current_row() { return static_cast<const tBTUI_MENU_ITEM*>(btui_platform.current_item()); }

bool stream_connected() { return (btapp_avk_cb.status & BTAPP_AVK_ST_SIG_OPEN) != 0; }
bool rc_connected() { return (btapp_avk_cb.status & BTAPP_AVK_ST_RC_OPEN) != 0; }

struct Row {
  const char* p_text;
  UINT32 value;
};

// Rows by value, ids 1..n in order, soft key "Back".
UINT32 show_rows(const char* p_title, const Row* p_rows, int count, tBTUI_DISP_CBACK_FN* p_cback) {
  // The shared row array gets the text pointers, not the characters, so a caller's text has to
  // outlive the menu: literals do, and show_last_connected uses a static buffer. The caller keeps
  // count within the size of btui_menu_items.
  std::memset(btui_menu_items, 0, sizeof(btui_menu_items));
  for (int i = 0; i < count; ++i) btui_menu_items[i] = {p_rows[i].p_text, p_rows[i].value, static_cast<UINT32>(i + 1)};
  const UINT32 handle = btui_show_menu(btui_menu_items, static_cast<UINT8>(count), p_cback, p_title);
  btui_platform.set_soft_keys(handle, "Back", nullptr);
  return handle;
}

// ----- "Filedump" -----------------------------------------------------------------------------------

void show_filedump();

UINT32 dump_name_cback(UINT32 handle, UINT32 key) {
  if (key == BTUI_KEY_SOFT1) {
    // The typed text is read and applied while the box is still open, since the pointer is to the
    // display's own item.
    const auto* p_text = static_cast<const char*>(btui_platform.current_item());
    const BOOLEAN changed = btui_avk_set_dump_name(p_text != nullptr ? p_text : "");
    btui_close_display(handle);
    if (changed) {
      char shown[64];
      // The temporary string from EscapeControlChars lives until the end of this statement, long
      // enough for c_str() here but not for a pointer kept afterwards.
      std::snprintf(shown, sizeof shown, "Name Changed: %s", EscapeControlChars(btapp_avk_cb.dump_base).c_str());
      show_text(shown);
    } else {
      show_text("Invalid Name");
    }
  } else if (key == BTUI_KEY_SOFT2) {
    btui_close_display(handle);
  }
  return 0;
}

UINT32 filedump_cback(UINT32 handle, UINT32 key) {
  if (key == BTUI_KEY_SOFT1) return btui_close_display(handle);
  if (key != BTUI_KEY_SELECT) return 0;
  const tBTUI_MENU_ITEM* p_item = current_row();
  if (p_item == nullptr) return 0;
  // Ids are positions in show_filedump's rows: 1 opens the name box and 2 flips the dump flag. A
  // row inserted there would shift them.
  if (p_item->item_id == 1) {
    const UINT32 box = btui_show_edit_box(2, dump_name_cback, "Dump name ");
    btui_platform.set_soft_keys(box, "Done", "Cancel");
  } else if (p_item->item_id == 2) {
    btui_close_display(handle);
    // The flag flips before the menu is shown again because show_filedump picks the row text from
    // it: from 0 it goes to 1 and the row reads Disable Filedump.
    btui_cfg.avk_file_dump = btui_cfg.avk_file_dump ? 0 : 1;
    show_filedump();
    show_text(btui_cfg.avk_file_dump ? "AVK filedump Enabled" : "AVK filedump Disabled");
  }
  return 0;
}

void show_filedump() {
  const Row rows[] = {{"Dump Name", 1}, {btui_cfg.avk_file_dump ? "Disable Filedump" : "Enable Filedump", 2}};
  show_rows("Filedump", rows, 2, filedump_cback);
}

// ----- "AVK RC Cmd" and its sub-menus ----------------------------------------------------------------

// A sub-menu of the controller: its rows only while AVRCP is connected.
UINT32 show_rc_sub(const char* p_title, const Row* p_rows, int count, tBTUI_DISP_CBACK_FN* p_cback) {
  return show_rows(p_title, p_rows, rc_connected() ? count : 0, p_cback);
}

// The display callback takes just a handle and a key, so the action comes in as a template
// argument and each sub-menu gets its own instance. The menu stays open after a choice, which
// allows several commands in a row.
template <void (*kRun)(UINT32 value)>
UINT32 rc_sub_cback(UINT32 handle, UINT32 key) {
  if (key == BTUI_KEY_SOFT1) return btui_close_display(handle);
  if (key != BTUI_KEY_SELECT) return 0;
  const tBTUI_MENU_ITEM* p_item = current_row();
  if (p_item != nullptr) kRun(static_cast<UINT32>(p_item->value));
  return 0;
}

void run_capab(UINT32 value) { btui_avk_calls.get_capabilities(static_cast<UINT8>(value)); }
void run_notif(UINT32 value) { btui_avk_calls.register_notification(static_cast<UINT8>(value), kNotifInterval); }
void run_scope(UINT32 value) { btui_avk_calls.get_folder_items(static_cast<UINT8>(value), 0, kAllItems, 0, nullptr); }

void show_capab() {
  static const Row kRows[] = {{"COMPANY ID", 2}, {"EVENTS SUP'TED", 3}};
  show_rc_sub("AVK RC Capab", kRows, 2, rc_sub_cback<run_capab>);
}

void show_notif() {
  static const Row kRows[] = {{"PBACK CHANGE", 1}, {"TRACK CHANGE", 2}, {"NOTIF VOL CHANGE", 0x0D}};
  show_rc_sub("AVK RC Notif", kRows, 3, rc_sub_cback<run_notif>);
}

void show_scope() {
  static const Row kRows[] = {{"MP LIST", 0}, {"MP VIRTUAL FS", 1}, {"SEARCH", 2}, {"NOW PLAYING", 3}};
  show_rc_sub("Scope", kRows, 4, rc_sub_cback<run_scope>);
}

// The typed text as one byte in hexadecimal ("0x" allowed); FALSE for anything else.
bool read_pdu(const char* p_text, UINT8* p_pdu) {
  char text[kPduTextLen + 1];
  std::snprintf(text, sizeof text, "%s", p_text != nullptr ? p_text : "");
  char* p_end = nullptr;
  const unsigned long v = std::strtoul(text, &p_end, 16);
  // strtoul leaves p_end at the start if it read no digit, otherwise at the first character it
  // could not use. So 0x40 and 40 both give 64, 4G fails on the G, 100 fails as 256, and an empty
  // text fails the first test.
  if (p_end == text || *p_end != '\0' || v > 0xFF) return false;
  *p_pdu = static_cast<UINT8>(v);
  return true;
}

// One body serves both edit boxes; kAbort picks the call. The text is parsed before the box
// closes, and an unreadable entry closes the box as well, so the user has to choose the row again.
template <bool kAbort>
UINT32 pdu_cback(UINT32 handle, UINT32 key) {
  if (key != BTUI_KEY_SOFT1) return 0;
  UINT8 pdu = 0;
  if (read_pdu(static_cast<const char*>(btui_platform.current_item()), &pdu)) {
    if (kAbort) {
      btui_avk_calls.abort_continuing_rsp(pdu);
    } else {
      btui_avk_calls.request_continuing_rsp(pdu);
    }
  } else {
    show_text("Invalid PDU");
  }
  return btui_close_display(handle);
}

void ask_pdu(const char* p_prompt, tBTUI_DISP_CBACK_FN* p_cback) {
  const UINT32 box = btui_show_edit_box(2, p_cback, p_prompt);
  btui_platform.set_soft_keys(box, "Done", nullptr);
  show_text("Enter PDU");
}

// cmd is the low byte of the chosen row's value, so 0x171 arrives as 0x71 and opens the Scope
// menu. Commands that need a further choice or a typed id open a menu or box; the others are sent
// at once with fixed arguments.
void run_meta(UINT8 cmd) {
  switch (cmd) {
    case 0x10: show_capab(); break;
    case 0x11: btui_avk_calls.list_player_app_attr(); break;
    case 0x13: {
      const UINT8 attrs[] = {1, 2, 3, 4};
      btui_avk_calls.get_cur_player_app_value(4, attrs);
      break;
    }
    case 0x20: {
      const UINT32 attrs[] = {1, 2, 3, 4, 5, 6, 7};
      btui_avk_calls.get_element_attributes(7, attrs);
      break;
    }
    case 0x30: btui_avk_calls.get_play_status(); break;
    case 0x40: ask_pdu("Cont Rsp (0x00)", pdu_cback<false>); break;
    case 0x41: ask_pdu("Abort Rsp (0x00)", pdu_cback<true>); break;
    case 0x71: show_scope(); break;
    case 0x75: btui_avk_calls.get_total_num_of_items(kScopeNowPlaying); break;
    default: break;
  }
}

UINT32 rc_cmd_cback(UINT32 handle, UINT32 key) {
  if (key == BTUI_KEY_SOFT1) return btui_close_display(handle);
  if (key != BTUI_KEY_SELECT) return 0;
  const tBTUI_MENU_ITEM* p_item = current_row();
  if (p_item == nullptr) return 0;
  // The kind comes from bits 8 to 11 and the argument from the low byte. 0x111 is kind 0x100 with
  // 0x11 for run_meta, 0x231 is kind 0x200 and opens the notification menu whatever its low byte,
  // and 0x44 has kind 0 and falls to the default, which sends 0x44.
  const UINT32 value = static_cast<UINT32>(p_item->value);
  const UINT8 low = static_cast<UINT8>(value & 0xFF);
  switch (value & kRcKindMask) {
    case kRcMeta: run_meta(low); break;
    case kRcNotif: show_notif(); break;
    case kRcLink:
      // The link rows are matched on the whole value, and the menu closes since its rows depend on
      // the link state being changed.
      if (value == kRcOpen) {
        btui_avk_calls.rc_open();
        btui_close_display(handle);
        show_text("Opening RC");
      } else if (value == kRcClose) {
        btui_avk_calls.rc_close();
        btui_close_display(handle);
        show_text("Closing RC");
      }
      break;
    default:
      if (low == kOpVolUp) show_text("Volume Up");
      if (low == kOpVolDown) show_text("Volume Down");
      btui_avk_calls.send_rc_cmd(low);
      break;
  }
  return 0;
}

void show_rc_cmd() {
  static const Row kConnected[] = {
      {"Close AVRCP", kRcClose},   {"PLAY", 0x44},          {"STOP", 0x45},         {"PAUSE", 0x46},
      {"FORWARD", 0x4B},           {"BACKWARD", 0x4C},      {"VOL UP", kOpVolUp},   {"VOL DOWN", kOpVolDown},
      {"CAPABILITIES", 0x110},     {"LIST ATTR'TS", 0x111}, {"SET'GS VALUE", 0x113}, {"GET ATTR'TS", 0x120},
      {"GET STATUS", 0x130},       {"REG NOTIF", 0x231},    {"REG CONT RESP", 0x140}, {"ABORT CONT RESP", 0x141},
      {"FOLDER ITEMS", 0x171},     {"GetNumItems Now", 0x175},
  };
  static const Row kOpen[] = {{"Open AVRCP", kRcOpen}};
  if (rc_connected()) {
    show_rows("AVK RC Cmd", kConnected, static_cast<int>(sizeof kConnected / sizeof kConnected[0]), rc_cmd_cback);
  } else {
    show_rows("AVK RC Cmd", kOpen, 1, rc_cmd_cback);
  }
}

// ----- "LAST CONNECTED" and its device menu ---------------------------------------------------------

tBTUI_REM_DEVICE* current_device() { return static_cast<tBTUI_REM_DEVICE*>(btui_cb.p_selected_rem_device); }

bool addr_zero(const BD_ADDR a) {
  for (int i = 0; i < BD_ADDR_LEN; ++i) {
    if (a[i] != 0) return false;
  }
  return true;
}

// Both copies have to go: clearing the address in memory alone would leave the old one in
// non-volatile storage.
void forget_last() {
  std::memset(btui_avk_last_addr, 0, BD_ADDR_LEN);
  btui_nv_store_avk_last_addr();
}

void act_bond() { btui_device_menu_bond(btapp_dm_bond); }

void act_authorize() {
  tBTUI_REM_DEVICE* p_dev = current_device();
  if (p_dev == nullptr) return;
  // The database record is preferred, and the selected object serves if the address has none. Both
  // trust fields are set before the record is stored and loaded, and the |= keeps trust already
  // given to other services.
  tBTUI_REM_DEVICE* p_rec = btui_find_device_rec(p_dev->bd_addr);
  if (p_rec == nullptr) p_rec = p_dev;
  p_rec->is_trusted = 1;
  p_rec->trusted_mask |= kAvServices;
  btui_store_device(p_rec);
  btapp_dm_load_device(p_rec);
  show_text("Device   Authorized");
}

void act_connect() {
  const tBTUI_REM_DEVICE* p_dev = current_device();
  if (p_dev == nullptr) return;
  btui_avk_calls.open(p_dev->bd_addr, 0);
}

void act_delete() {
  forget_last();
  // Cleared so that no later device action works on the deleted choice: act_connect and
  // act_authorize return on null.
  btui_cb.p_selected_rem_device = nullptr;
  // The device menu (the generic callback kept its handle), then "LAST CONNECTED" under it.
  btui_close_display(btui_cb.menu_handle);
  const UINT32 last = g_last_menu;
  g_last_menu = 0;
  if (last != 0) btui_close_display(last);
  btui_avk_menu();
  show_text("Device Deleted");
}

UINT32 last_cback(UINT32 handle, UINT32 key) {
  if (key == BTUI_KEY_SOFT1) {
    g_last_menu = 0;
    return btui_close_display(handle);
  }
  if (key != BTUI_KEY_SELECT) return 0;
  // The row's value is not used: the record is looked up again by address, so a record removed
  // since the menu was shown makes the key do nothing. The message box of show_last_connected
  // shares this callback.
  tBTUI_REM_DEVICE* p_rec = btui_find_device_rec(btui_avk_last_addr);
  if (p_rec == nullptr) return 0;
  btui_cb.p_selected_rem_device = p_rec;
  static const tBTUI_MENU_PAIR kRows[] = {
      {"Bond", act_bond}, {"Authorize ", act_authorize}, {"Connect", act_connect}, {"Delete ", act_delete}};
  btui_show_device_menu(TRUE, kRows, 4);
  return 0;
}

void show_last_connected() {
  if (stream_connected()) {
    show_text("AVK already connected");
    return;
  }
  // An all-zero address stands for no last device and skips the lookup. An address whose record is
  // gone is handled likewise, and forget_last then clears it from storage.
  const tBTUI_REM_DEVICE* p_rec = addr_zero(btui_avk_last_addr) ? nullptr : btui_find_device_rec(btui_avk_last_addr);
  if (p_rec == nullptr) {
    forget_last();
    btui_show_msg_box("NO Last Connected Device", last_cback);
    return;
  }
  static char row[BTUI_NAME_FIELD_LEN + 1];
  char addr[18];
  const UINT8* a = btui_avk_last_addr;
  std::snprintf(addr, sizeof addr, "%02x:%02x:%02x:%02x:%02x:%02x", a[0], a[1], a[2], a[3], a[4], a[5]);
  // The short name comes first, then the full name, then the address text, so a device without a
  // name still gets a readable row.
  const char* p_name = p_rec->short_name[0] != '\0' ? p_rec->short_name : p_rec->name[0] != '\0' ? p_rec->name : addr;
  std::snprintf(row, sizeof row, "%s", EscapeControlChars(p_name).c_str());
  APPL_TRACE_EVENT("Last connected SRC : %s", addr);
  const Row rows[] = {{row, 0}};
  g_last_menu = show_rows("LAST CONNECTED", rows, 1, last_cback);
}

// ----- "AV SNK" --------------------------------------------------------------------------------------

UINT32 snk_cback(UINT32 handle, UINT32 key) {
  if (key == BTUI_KEY_SOFT1) {
    g_snk_menu = 0;
    return btui_close_display(handle);
  }
  if (key != BTUI_KEY_SELECT) return 0;
  const tBTUI_MENU_ITEM* p_item = current_row();
  if (p_item == nullptr) return 0;
  switch (p_item->value) {
    case BTUI_AVK_ROW_ENABLE:
      btui_avk_calls.init();
      btui_close_display(handle);
      break;
    case BTUI_AVK_ROW_DISABLE:
      // Disabling is refused while the stream is connected; the menu closes in either case.
      if (stream_connected()) {
        show_text("AVK is connected. Close connection first to disable AVK.");
      } else {
        btui_avk_calls.disable();
      }
      btui_close_display(handle);
      break;
    case BTUI_AVK_ROW_FILEDUMP: show_filedump(); break;
    case BTUI_AVK_ROW_DISABLE_SEPS:
      btui_avk_calls.update_stream_end_points(FALSE);
      btui_close_display(handle);
      btui_avk_menu();
      break;
    case BTUI_AVK_ROW_ENABLE_SEPS: btui_avk_calls.update_stream_end_points(TRUE); break;
    case BTUI_AVK_ROW_LAST_CONNECTED: show_last_connected(); break;
    case BTUI_AVK_ROW_CLOSE: btui_avk_calls.close(); break;
    case BTUI_AVK_ROW_RC_COMMAND: show_rc_cmd(); break;
    default: break;
  }
  return 0;
}

}  // namespace

void btui_avk_menu() {
  // At most five of the six places are used: an enabled sink without a connection lists Last
  // Connected, the SEP toggle, Filedump, Disable and RC Command. A connected one lists three rows,
  // a disabled one just Enable.
  Row rows[6];
  int count = 0;
  if (!btapp_avk_cb.enabled) {
    rows[count++] = {"Enable", BTUI_AVK_ROW_ENABLE};
  } else {
    if (stream_connected()) {
      rows[count++] = {"Close", BTUI_AVK_ROW_CLOSE};
    } else {
      rows[count++] = {"Last Connected", BTUI_AVK_ROW_LAST_CONNECTED};
      rows[count++] = btapp_avk_cb.seps_disabled ? Row{"Enable Sink SEPs", BTUI_AVK_ROW_ENABLE_SEPS}
                                                 : Row{"Disable Sink SEPs", BTUI_AVK_ROW_DISABLE_SEPS};
      rows[count++] = {"Filedump", BTUI_AVK_ROW_FILEDUMP};
    }
    rows[count++] = {"Disable", BTUI_AVK_ROW_DISABLE};
    rows[count++] = {"RC Command", BTUI_AVK_ROW_RC_COMMAND};
  }
  g_snk_menu = show_rows("AV SNK", rows, count, snk_cback);
}

BOOLEAN btui_avk_set_dump_name(const char* p_text) {
  char name[BTAPP_AVK_DUMP_BASE_LEN + 1];
  // strnlen stops at the limit, so a longer text is cut rather than refused and the terminator
  // still fits in name. Null counts as a text of length 0.
  const size_t len = p_text != nullptr ? strnlen(p_text, BTAPP_AVK_DUMP_BASE_LEN) : 0;
  std::memcpy(name, p_text != nullptr ? p_text : "", len);
  name[len] = '\0';
  // The name starts a file name inside the dump folder: it may not lead out of it.
  if (!bta_fs_name_ok(name, static_cast<UINT16>(len))) {
    APPL_TRACE_ERROR("btui_avk_set_dump_name: refused [%s]", EscapeControlChars(name).c_str());
    return FALSE;
  }
  // Reached only by an accepted name, so a refusal keeps the old base and counter. len + 1 takes
  // the terminator along.
  std::memcpy(btapp_avk_cb.dump_base, name, len + 1);
  btapp_avk_cb.dump_counter = 0;
  return TRUE;
}

void btui_avk_ui_init() {
  // With the sink left out of the configuration neither the enable nor the menu registration
  // happens, so p_menu keeps its earlier value.
  if (!btui_cfg.avk_included) return;
  btui_avk_calls.init();
  btui_cfg.avk_ui.p_menu = btui_avk_menu;
  btapp_avk_cb.codec_types[0] = kCodecTypeOk;
  btapp_avk_cb.codec_types[1] = kCodecTypeFailed;
  std::snprintf(btapp_avk_cb.dump_base, sizeof(btapp_avk_cb.dump_base), "avk");
}
