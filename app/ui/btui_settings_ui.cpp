/*
 * Shows the settings menus and turns each chosen row into a device-manager call with a short text
 * on screen. The builders at the end pick the rows and hand them to show_actions, which copies
 * them into btui_menu_items; that table is shared, so building one menu overwrites the rows of the
 * one before. A chosen row runs its action function, while the name and UUID edit boxes and the
 * Device ID record list have key callbacks of their own. The LE, DI and MPS menus leave their
 * handle in btui_cb.menu_handle, which the "Add DI record" action needs to close its menu before
 * rebuilding it.
 */
#include "app/ui/btui_settings_ui.h"

#include <cstdio>
#include <cstring>

#include "app/btui_app.h"
#include "app/devdb/btui_devdb.h"
#include "app/dm/btapp_dm_ops.h"
#include "app/dm/btui_dm_mmi.h"
#include "app/ui/btui_menu.h"
#include "base/trace.h"

UINT8 btui_settings_test_mode = 0;

namespace {

constexpr UINT32 kDiTextMs = 6000;
constexpr UINT32 kRemoteDiFailMs = 3000;
constexpr UINT8 kEditModeText = 2;

// The two DUMO values are the plain LE values with a low-byte bit added: 0x202 is 0x200 plus 0x02,
// and 0x101 is 0x100 plus 0x01. The plain LE modes leave the low byte at zero, so choosing "LE
// Gen-Disc" after "DUMO Visible" also drops that low-byte bit.
constexpr UINT16 kLeDiscGeneral = 0x200;
constexpr UINT16 kLeDiscLimited = 0x100;
constexpr UINT16 kLeDiscDumo = 0x202;
constexpr UINT16 kLeConnectable = 0x100;
constexpr UINT16 kLeConnDumo = 0x101;

void text(const char* p_text) { btui_show_text(p_text); }

UINT32 current_display() { return btui_platform.current_display(); }

// Fills the shared rows with {text, action} pairs, ids from 1, and shows them.
template <size_t N>
UINT32 show_actions(const tBTUI_MENU_PAIR (&rows)[N], int count, const char* p_title) {
  // count may be smaller than N, since "SETTINGS" fills 11 or 12 of its 12 slots, but must not
  // exceed N or the size of the shared table. Clearing the whole table first keeps rows of a
  // longer, earlier menu from staying behind the new ones.
  std::memset(btui_menu_items, 0, sizeof(btui_menu_items));
  for (int i = 0; i < count; ++i) {
    // The function's address travels as the row's integer value, so every row shown this way needs
    // a plain function without parameters. Ids start at 1: the first row gets 1, not 0.
    btui_menu_items[i] = {rows[i].p_text, reinterpret_cast<uintptr_t>(rows[i].p_action), static_cast<UINT32>(i + 1)};
  }
  return btui_show_menu(btui_menu_items, static_cast<UINT8>(count), btui_menu_item_cback, p_title);
}

// ----- "SETTINGS" ---------------------------------------------------------------------------------

UINT32 name_cback(UINT32 handle, UINT32 key) {
  // SOFT1 and SOFT2 are the "Done" and "Cancel" keys that act_bt_name puts on the box; other keys
  // leave it open.
  if (key == BTUI_KEY_SOFT1) {
    const auto* p_name = static_cast<const char*>(btui_platform.current_item());
    if (p_name != nullptr) {
      btapp_dm_set_local_name(p_name);
      char shown[64];
      // The text is built from the name in the database after the call, not from what was typed.
      // The fixed part takes 14 characters, so names longer than 49 are cut in this message only.
      std::snprintf(shown, sizeof shown, "Name Changed: %s", btui_device_db.local_device_name);
      text(shown);
    }
    // The box and the "SETTINGS" below it go; "SETTINGS" comes back with the new name.
    btui_close_display(handle);
    // The display is asked for again after the box has closed, so the handle is that of the menu
    // underneath. With no typed text the name stays, but the menu is still rebuilt.
    btui_close_display(current_display());
    btui_menu_settings();
  } else if (key == BTUI_KEY_SOFT2) {
    btui_close_display(handle);
  }
  return 0;
}

void act_bt_name() {
  const UINT32 handle = btui_show_edit_box(kEditModeText, name_cback, "Enter name ");
  btui_platform.set_soft_keys(handle, "Done", "Cancel");
}

void act_disable_bt() {
  // The menu goes first, so none of its rows can be chosen while Bluetooth is going down; the
  // message box stays as the only sign.
  btui_close_display(current_display());
  btapp_dm_disable_bluetooth();
  btui_show_msg_box("Disabling Bluetooth", nullptr);
}

// The flag records the request, not a confirmed result: it is set before the device manager is
// called. A second choice therefore only shows "Enabled Test Mode" and makes no further call until
// test mode is disabled again.
void act_enable_test_mode() {
  if (btui_settings_test_mode) {
    text("Enabled Test Mode");
    return;
  }
  btui_settings_test_mode = 1;
  btapp_dm_enable_test_mode();
  text("Enabling Test Mode");
}

void act_disable_test_mode() {
  if (!btui_settings_test_mode) {
    text("Disabled Test Mode");
    return;
  }
  btui_settings_test_mode = 0;
  btapp_dm_disable_test_mode();
  text("Disabling Test Mode");
}

void start_switch(const char* p_text, void (*p_switch)()) {
  // The rows of "SETTINGS" depend on the switch state, so the menu must not stay open across a
  // switch with a row that no longer fits. The menu mark is set before p_switch runs, so code
  // inside that call already sees it.
  btui_close_display(current_display());
  btui_cb.switch_state[BTAPP_DM_SWITCH_MENU] = TRUE;
  text(p_text);
  p_switch();
}
void act_bb_to_mm() { start_switch("Switching from BB->MM", btapp_dm_switch_to_mm); }
void act_mm_to_bb() { start_switch("Switching from MM->BB", btapp_dm_switch_mm_to_bb); }
void act_bb_to_btc() { start_switch("Switching from BB->BTC", btapp_dm_switch_to_btc); }
void act_btc_to_bb() { start_switch("Switching from BTC->BB", btapp_dm_switch_btc_to_bb); }

// The extended-inquiry UUID boxes: 4, 8 or 32 hexadecimal digits.
UINT32 uuid_box(UINT32 handle, UINT32 key, void (*p_op)(const tBT_UUID*)) {
  if (key == BTUI_KEY_SOFT1) {
    const auto* p_text = static_cast<const char*>(btui_platform.current_item());
    // The UUID starts zeroed, and a length still zero after the conversion is the sign of failure.
    // No text at all ends in the same "Invalid UUID" branch. The box closes either way, so a wrong
    // entry has to be typed again from the menu.
    tBT_UUID uuid{};
    if (p_text != nullptr) btui_ascii_to_uuid(p_text, &uuid);
    if (uuid.len != 0) {
      // p_op gets the address of a local, valid only during this call.
      p_op(&uuid);
    } else {
      text("Invalid UUID");
    }
    btui_close_display(handle);
  } else if (key == BTUI_KEY_SOFT2) {
    btui_close_display(handle);
  }
  return 0;
}
// The box callback receives just a handle and a key, so the operation to run is fixed inside the
// lambda. The lambda must capture nothing, or it could not be passed as a plain function pointer.
void act_add_uuid() {
  const UINT32 handle = btui_show_edit_box(kEditModeText, [](UINT32 h, UINT32 k) {
    return uuid_box(h, k, btapp_dm_eir_add_uuid);
  }, "Enter UUID ");
  btui_platform.set_soft_keys(handle, "Done", "Cancel");
}
void act_remove_uuid() {
  const UINT32 handle = btui_show_edit_box(kEditModeText, [](UINT32 h, UINT32 k) {
    return uuid_box(h, k, btapp_dm_eir_remove_uuid);
  }, "Enter UUID ");
  btui_platform.set_soft_keys(handle, "Done", "Cancel");
}

// ----- "Visibility" --------------------------------------------------------------------------------

void visibility(const char* p_text) {
  // The actions call this before the device manager, so the text announces a request and does not
  // confirm its result.
  btui_cb.state = BTUI_STATE_VISIBILITY;
  text(p_text);
}
void act_visible() {
  btui_platform_msg_clear();
  visibility("Phone is visible");
  btapp_dm_set_discoverable(TRUE, FALSE);
}
void act_conn_paired_only() {
  visibility("Phone is connectable to paired device only ");
  btapp_dm_set_conn_paired_only(TRUE, FALSE);
}
void act_conn_all() {
  visibility("Phone is connectable to all devices ");
  btapp_dm_set_conn_paired_only(FALSE, FALSE);
}
// Only discoverability is changed; the pairable and connectable settings stay as the other rows
// left them.
void act_hidden() {
  visibility("Phone is not visible");
  btapp_dm_set_discoverable(FALSE, FALSE);
}
void act_find_me() {
  visibility("Phone is in Find-Me mode");
  btapp_dm_start_find_me();
}
void act_pairable() {
  visibility("Phone is pairable");
  btapp_dm_set_pairable(TRUE, FALSE);
}
void act_non_pairable() {
  visibility("Phone is not pairable ");
  btapp_dm_set_pairable(FALSE, FALSE);
}

// ----- "LE SETTINGS" -------------------------------------------------------------------------------

void le(const char* p_text) {
  btui_cb.state = BTUI_STATE_LE_SETTINGS;
  btui_platform_msg_clear();
  text(p_text);
}
// A discoverable mode with the current connectable one, or the other way round.
void le_disc(const char* p_text, UINT16 mode) {
  le(p_text);
  // btapp_dm_set_visibility takes both modes together, so the one not being changed is read back
  // from the database. With conn_mode 0x100, "LE Gen-Disc" asks for (0x200, 0x100).
  btapp_dm_set_visibility(mode, btui_device_db.conn_mode);
}
void le_conn(const char* p_text, UINT16 mode) {
  le(p_text);
  btapp_dm_set_visibility(btui_device_db.disc_mode, mode);
}
void act_le_gen_disc() { le_disc("Phone is LE discoverable", kLeDiscGeneral); }
void act_le_non_disc() { le_disc("Phone is LE non-discoverable", 0); }
void act_le_lim_disc() { le_disc("Phone is LE limited discoverable", kLeDiscLimited); }
void act_le_connectable() { le_conn("Phone is LE connectable", kLeConnectable); }
void act_le_non_conn() { le_conn("Phone is LE non connectable", 0); }
void act_dumo_visible() { le_disc("Phone is DUMO Visible", kLeDiscDumo); }
void act_dumo_connectable() { le_conn("Phone is DUMO Connetable", kLeConnDumo); }
void act_broadcast() {}
void act_scatternet_on() {
  le("Scatternet Enabled");
  btapp_dm_ble_scatternet_enable(TRUE);
}
void act_scatternet_off() {
  le("Scatternet Disabled");
  btapp_dm_ble_scatternet_enable(FALSE);
}
void act_dyn_scan_on() {
  le("Dynamic Scan Enabled");
  btapp_dm_ble_dynamic_scan_enable(TRUE);
}
void act_dyn_scan_off() {
  le("Dynamic Scan DDisabled");
  btapp_dm_ble_dynamic_scan_enable(FALSE);
}

// ----- Device ID records ---------------------------------------------------------------------------

void show_di(const tSDP_DI_GET_RECORD& r) {
  char shown[128];
  // With four hex digits in each field the text is 75 characters plus the primary number, which
  // fits the buffer.
  std::snprintf(shown, sizeof shown, "Primary:[%d] SpecID: [%04x] VendorID: [%04x] Version [%04x] ProductID: [%04x]",
                r.rec.primary_record, r.spec_id, r.rec.vendor, r.rec.version, r.rec.product);
  btui_show_text(shown, kDiTextMs);
}

void act_add_di() {
  if (btapp_dm_set_local_di_record(FALSE) != 0) {
    text("DI record Add Failed. ");
    return;
  }
  // The old menu must close before the rebuild, because btui_menu_di_record stores the new handle
  // in this same field. The rebuild is what brings in the "Get DI record" row once di_handle is
  // nonzero.
  btui_close_display(btui_cb.menu_handle);
  btui_menu_di_record();
  text("Di Record Added.");
}
void get_local_di(UINT32 handle) {
  tSDP_DI_GET_RECORD r{};
  if (btapp_dm_get_local_di_record(handle, &r) != 0) {
    btui_show_text("Error Getting DI record. ", kDiTextMs);
    return;
  }
  show_di(r);
}
void act_get_primary_di() { get_local_di(0); }
// The row is offered only while di_handle is nonzero, so this does not fall back to handle 0, the
// one used for the primary record.
void act_get_di() { get_local_di(btui_cb.di_handle); }

void act_mps_add() {}
void act_mps_delete() {}

// The rows point at these texts after btui_menu_di_records has returned, so they cannot live on
// its stack. "<record 3>" needs 11 bytes with its terminator.
char g_di_rows[BTUI_DI_MENU_MAX][16];

UINT32 di_records_cback(UINT32 handle, UINT32 key) {
  if (key == BTUI_KEY_SOFT1) {
    // The records are read from the discovery's buffer for as long as the menu is open, so it is
    // released only on the closing key. Selecting a row keeps both menu and buffer, and another
    // record can be opened next.
    btapp_dm_di_release();
    return btui_close_display(handle);
  }
  if (key != BTUI_KEY_SELECT) return 0;
  const auto* p_item = static_cast<const tBTUI_MENU_ITEM*>(btui_platform.current_item());
  if (p_item == nullptr) return 0;
  tSDP_DI_GET_RECORD r{};
  // Row values count from 1, so "<record 2>" asks for record 2; a nonzero result means failure.
  if (btapp_dm_get_di_record(&r, static_cast<UINT8>(p_item->value)) != 0) {
    btui_show_text("Get Remote DI record fail.", kRemoteDiFailMs);
    return 0;
  }
  show_di(r);
  return 0;
}

}  // namespace

void btui_menu_settings() {
  const UINT8* s = btui_cb.switch_state;
  tBTUI_MENU_PAIR rows[12] = {
      {"Visibility", btui_menu_visibility},
      {"BT Name", act_bt_name},
      {"Disable BT", act_disable_bt},
      {"Enable Test Mode", act_enable_test_mode},
      {"Disable Test Mode", act_disable_test_mode},
      {"DI record", btui_menu_di_record},
      {"MPS record", btui_menu_mps_record},
      {"LE Settings", btui_menu_le_settings},
  };
  int n = 8;
  // The pending-switch entry counts only while the switched flag is set. After a switch to MM or
  // BTC just the way back is offered; otherwise both directions are. That gives 8 + 1 + 2 = 11 or
  // 8 + 2 + 2 = 12 rows, which exactly fills the array, so another row needs a larger one.
  if (s[BTAPP_DM_SWITCHED] && s[BTAPP_DM_PENDING_SWITCH] == BTAPP_DM_SWITCH_TO_MM) {
    rows[n++] = {"Switch MM->BB", act_mm_to_bb};
  } else if (s[BTAPP_DM_SWITCHED] && s[BTAPP_DM_PENDING_SWITCH] == BTAPP_DM_SWITCH_TO_BTC) {
    rows[n++] = {"Switch BTC->BB", act_btc_to_bb};
  } else {
    rows[n++] = {"Switch BB->MM", act_bb_to_mm};
    rows[n++] = {"Switch BB->BTC", act_bb_to_btc};
  }
  rows[n++] = {"Add UUID", act_add_uuid};
  rows[n++] = {"Remove UUID", act_remove_uuid};
  show_actions(rows, n, "SETTINGS");
}

void btui_menu_visibility() {
  static constexpr tBTUI_MENU_PAIR kRows[] = {
      {"Visible", act_visible},     {"Conn Paired Only", act_conn_paired_only}, {"Conn to All", act_conn_all},
      {"Hidden", act_hidden},       {"Find Me", act_find_me},                   {"Pairable", act_pairable},
      {"Non-Pairable", act_non_pairable},
  };
  show_actions(kRows, 7, "Visibility");
}

void btui_menu_le_settings() {
  static constexpr tBTUI_MENU_PAIR kRows[] = {
      {"LE Gen-Disc", act_le_gen_disc},
      {"LE Non-Disc", act_le_non_disc},
      {"LE Lim-Disc", act_le_lim_disc},
      {"LE Connectable", act_le_connectable},
      {"LE non-conn", act_le_non_conn},
      {"DUMO Visible", act_dumo_visible},
      {"DUMO connectable", act_dumo_connectable},
      {"Broadcast", act_broadcast},
      {"Scatternet Ena", act_scatternet_on},
      {"Scatternet DisA", act_scatternet_off},
      {"DynScan Ena", act_dyn_scan_on},
      {"DynScan DisA", act_dyn_scan_off},
  };
  btui_cb.menu_handle = show_actions(kRows, 12, "LE SETTINGS");
}

void btui_menu_di_record() {
  static constexpr tBTUI_MENU_PAIR kRows[] = {
      {"Add DI record", act_add_di},
      {"Get Primary DI", act_get_primary_di},
      {"Get DI record", act_get_di},
  };
  // "Get DI record" is last in the table so that a count of 2 hides it while there is no record
  // handle.
  btui_cb.menu_handle = show_actions(kRows, btui_cb.di_handle != 0 ? 3 : 2, "SETTINGS");
}

void btui_menu_mps_record() {
  static constexpr tBTUI_MENU_PAIR kRows[] = {{"Add MPS Record", act_mps_add}, {"Delete MPS Record", act_mps_delete}};
  btui_cb.menu_handle = show_actions(kRows, 2, "SETTINGS");
}

void btui_menu_di_records(UINT8 count) {
  // Records beyond the limit are not offered: a count of 5 shows three rows, matching the size of
  // g_di_rows.
  const UINT8 n = count < BTUI_DI_MENU_MAX ? count : BTUI_DI_MENU_MAX;
  if (n == 0) {
    // Without a menu no closing key will come to release the buffer, so it is released here.
    btapp_dm_di_release();
    text("No DI record found !");
    return;
  }
  std::memset(btui_menu_items, 0, sizeof(btui_menu_items));
  for (UINT8 i = 0; i < n; ++i) {
    std::snprintf(g_di_rows[i], sizeof g_di_rows[i], "<record %d>", i + 1);
    btui_menu_items[i] = {g_di_rows[i], static_cast<uintptr_t>(i + 1), static_cast<UINT32>(i + 1)};
  }
  btui_show_menu(btui_menu_items, n, di_records_cback, "DI Record");
}
