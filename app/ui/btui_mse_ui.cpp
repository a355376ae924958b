// The message access server UI: its init, the handler of the server application's MMI events, the
// "MSE" menus and the server's script commands.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/btui_app.h"
#include "app/dm/btui_dm_mmi.h"
#include "app/profiles/btapp_mse.h"
#include "app/profiles/btapp_mse_notif.h"
#include "app/ui/btui_map_ui.h"
#include "app/ui/btui_menu.h"
#include "app/ui/btui_swrap_params.h"
#include "base/trace.h"
#include "bta/sys/bta_sys.h"
#include "host/btui_cfg.h"
#include "os/fs.h"

tBTUI_MSE_CB btui_mse_cb;
// Script commands and the init reach the server application through this table, so its functions
// can be replaced; the menus' instance and session queries call it directly.
tBTUI_MSE_CALLS btui_mse_calls;

void btui_mse_calls_reset() {
  // Positional, so the order must follow the fields of tBTUI_MSE_CALLS. Several entries have the
  // same signature, and a swap between those would still compile.
  btui_mse_calls = {btapp_mse_init,
                    btapp_mse_disable,
                    btapp_mse_start,
                    btapp_mse_stop,
                    btapp_mse_close,
                    btapp_mse_mn_close,
                    btapp_mse_send_enh_notif,
                    btapp_mse_send_notif,
                    btapp_mse_set_update_inbox_allow_type,
                    btapp_mse_set_notif_reg_allow_type,
                    btapp_mse_set_access_allow_type,
                    btapp_mse_set_send_mmi_msg_status,
                    btapp_mse_ma_close,
                    btapp_mse_mn_abort,
                    btapp_mse_start_preconfig_servers};
}

namespace {

// Exists for its initialiser, which fills btui_mse_calls during static initialisation so that the
// table is usable without an explicit reset.
[[maybe_unused]] const bool g_defaults = (btui_mse_calls_reset(), true);

constexpr uintptr_t kRowServerInfo = 1;
constexpr uintptr_t kRowSendNotif = 2;
constexpr int kMaxCloses = BTUI_MENU_CBACK_MAX + BTUI_MSGBOX_CBACK_MAX + BTUI_EDITBOX_CBACK_MAX;

// The platform's notification report files (test_files\mse\tst_notif), listed by name.
constexpr int kMaxNotifFiles = 25;
std::string g_notif_files[kMaxNotifFiles];
// Also tells file_list_cback what is on the display: 0 means the "No Rpts" box, anything else the
// file menu.
int g_notif_count = 0;

// Shared by the server and notification menus, each of which refills them through instance_rows.
// The extra row stays zero.
tBTUI_MENU_ITEM g_items[BTAPP_MSE_NUM_INST + 1];
char g_rows[BTAPP_MSE_NUM_INST][24];

const tBTUI_MENU_ITEM* current_row() { return static_cast<const tBTUI_MENU_ITEM*>(btui_platform.current_item()); }

UINT32 main_cback(UINT32 handle, UINT32 key);

// Closes displays until the main menu is current (or none is left) and forgets the others.
void back_to_main() {
  // The current display is asked for again after each close. The bound keeps the loop finite
  // should a display stay current after being closed.
  for (int i = 0; i < kMaxCloses && btui_platform.current_display() != 0 &&
                  btui_platform.current_display() != btui_mse_cb.main_menu;
       ++i) {
    btui_close_display(btui_platform.current_display());
  }
  btui_mse_cb.server_menu = 0;
  btui_mse_cb.notif_menu = 0;
  btui_mse_cb.file_list = 0;
}

// The instances with `pick` as menu rows (value: slot); the row count.
template <typename tPICK>
UINT8 instance_rows(tPICK pick) {
  std::memset(g_items, 0, sizeof g_items);
  UINT8 n = 0;
  for (int slot = 0; slot < BTAPP_MSE_NUM_INST; ++slot) {
    tBTAPP_MSE_INST_INFO info = {};
    // pick sees active instances only. A slot that is skipped leaves no gap in the rows: with
    // slots 0 and 2 active, the second row has value 2, so the value and not the row number
    // identifies the instance.
    if (!btapp_mse_get_inst_info(slot, &info) || !info.active || !pick(info)) continue;
    // Control characters are escaped before the name is cut to the 23 characters a row holds.
    std::snprintf(g_rows[n], sizeof g_rows[n], "%s", EscapeControlChars(info.p_service_name).c_str());
    g_items[n] = {g_rows[n], static_cast<uintptr_t>(slot), static_cast<UINT32>(n + 1)};
    ++n;
  }
  return n;
}

UINT32 info_box_cback(UINT32 handle, UINT32 key) {
  if (key == BTUI_KEY_SOFT1 || key == BTUI_KEY_SELECT) btui_close_display(handle);
  return 0;
}

UINT32 server_menu_cback(UINT32 handle, UINT32 key) {
  if (key == BTUI_KEY_SOFT1) {
    btui_close_display(handle);
    btui_mse_cb.server_menu = 0;
    return 0;
  }
  const tBTUI_MENU_ITEM* p_row = current_row();
  // The value is checked against the slot count before it is narrowed to int and used for the
  // lookup.
  if (key != BTUI_KEY_SELECT || p_row == nullptr || p_row->value >= BTAPP_MSE_NUM_INST) return 0;
  tBTAPP_MSE_INST_INFO info = {};
  // The details are fetched again at selection, because the instance may have changed since the
  // menu was built.
  if (!btapp_mse_get_inst_info(static_cast<int>(p_row->value), &info)) return 0;
  char text[BTUI_MSE_INFO_LEN];
  btui_mse_info_text(info.mas_inst_id, info.p_service_name, info.msg_types, text, sizeof text);
  const UINT32 h = btui_show_msg_box(text, info_box_cback);
  btui_platform.set_soft_keys(h, "Back", nullptr);
  return 0;
}

// Lists the active instances whatever their sessions; with none active the menu has no rows and
// just its "Back" key.
void show_server_menu() {
  const UINT8 n = instance_rows([](const tBTAPP_MSE_INST_INFO&) { return true; });
  APPL_TRACE_DEBUG("num of menu items =%d", n);
  btui_mse_cb.server_menu = btui_show_menu(g_items, n, server_menu_cback, "MAS Server Sel");
  btui_platform.set_soft_keys(btui_mse_cb.server_menu, "Back", nullptr);
}

UINT32 file_list_cback(UINT32 handle, UINT32 key) {
  if (key == BTUI_KEY_SOFT1) {
    // From the "No Rpts" box "Back" goes straight to the main menu. From a real list it closes
    // that list alone and the instance menu reappears.
    if (g_notif_count == 0) back_to_main();
    else btui_close_display(handle);
    return 0;
  }
  const tBTUI_MENU_ITEM* p_row = current_row();
  // File values start at 1, so 0 is not a file and the highest valid value equals g_notif_count.
  if (key != BTUI_KEY_SELECT || p_row == nullptr || p_row->value == 0 ||
      p_row->value > static_cast<uintptr_t>(g_notif_count)) {
    return 0;
  }
  // Uses the full stored name, not the row text, which may be cut or escaped.
  const std::string path = std::string(btui_cfg.root_path) + "\\test_files\\mse\\tst_notif\\" +
                           g_notif_files[p_row->value - 1];
  // The menus are closed first so that the result text appears over the main menu.
  back_to_main();
  btui_show_text(btapp_mse_send_notif_report_file(path) == MseNotifFile::kOk ? "Notification report sent"
                                                                             : "Can not process the selected rpt");
  return 0;
}

// The report files of the notification folder as a menu (value: 1-based index).
void show_notif_files() {
  g_notif_count = 0;
  std::vector<os::FolderEntry> entries;
  const std::string folder = std::string(btui_cfg.root_path) + "\\test_files\\mse\\tst_notif";
  // Static, like the texts below, so that the rows and the pointers in them stay valid after this
  // function returns.
  static tBTUI_MENU_ITEM items[kMaxNotifFiles + 1];
  static char rows[kMaxNotifFiles][17];
  std::memset(items, 0, sizeof items);
  // A folder that cannot be listed is treated like an empty one: the count stays 0 and the box
  // appears.
  if (os::ListFolder(folder, &entries) == os::FsError::kNone) {
    for (const os::FolderEntry& e : entries) {
      // Subfolders are passed over, and once 25 files are held the remaining entries are ignored.
      if (e.stat.is_folder || g_notif_count == kMaxNotifFiles) continue;
      g_notif_files[g_notif_count] = e.name;
      // At most 16 characters are shown, which with the terminator fills the 17 bytes of a row.
      std::snprintf(rows[g_notif_count], sizeof rows[g_notif_count], "%.16s", EscapeControlChars(e.name).c_str());
      items[g_notif_count] = {rows[g_notif_count], static_cast<uintptr_t>(g_notif_count + 1),
                              static_cast<UINT32>(g_notif_count + 1)};
      ++g_notif_count;
    }
  }
  if (g_notif_count == 0) {
    btui_mse_cb.file_list = btui_show_msg_box("No Rpts", file_list_cback);
  } else {
    btui_mse_cb.file_list = btui_show_menu(items, static_cast<UINT8>(g_notif_count), file_list_cback, "Notif Files");
  }
  btui_platform.set_soft_keys(btui_mse_cb.file_list, "Back", nullptr);
}

UINT32 notif_menu_cback(UINT32 handle, UINT32 key) {
  if (key == BTUI_KEY_SOFT1) {
    btui_close_display(handle);
    btui_mse_cb.notif_menu = 0;
    return 0;
  }
  const tBTUI_MENU_ITEM* p_row = current_row();
  if (key != BTUI_KEY_SELECT || p_row == nullptr || p_row->value >= BTAPP_MSE_NUM_INST) return 0;
  tBTAPP_MSE_INST_INFO info = {};
  if (!btapp_mse_get_inst_info(static_cast<int>(p_row->value), &info)) return 0;
  // Both keys of the chosen instance are kept, the slot and the MAS instance id, before the file
  // list covers this menu.
  btui_mse_cb.notif_inst = static_cast<UINT8>(p_row->value);
  btui_mse_cb.notif_inst_id = info.mas_inst_id;
  show_notif_files();
  return 0;
}

void show_notif_menu() {
  // Offers just the instances with at least one notification session. The main menu shows its
  // "Send notification" row on the total session count, so the two follow the same condition.
  const UINT8 n = instance_rows([](const tBTAPP_MSE_INST_INFO& i) { return btapp_mse_num_mn_sess_for_mas(i.mas_inst_id) > 0; });
  btui_mse_cb.notif_menu = btui_show_menu(g_items, n, notif_menu_cback, "Send Notification");
  btui_platform.set_soft_keys(btui_mse_cb.notif_menu, "Back", nullptr);
}

// Compares the row values with the two row constants rather than calling them as functions, so
// these rows must not be used with btui_menu_item_cback.
UINT32 main_cback(UINT32 handle, UINT32 key) {
  if (key == BTUI_KEY_SOFT1) {
    btui_close_display(handle);
    // With the handle gone, back_to_main no longer has a display to stop at and closes down to
    // none.
    btui_mse_cb.main_menu = 0;
    return 0;
  }
  const tBTUI_MENU_ITEM* p_row = current_row();
  if (key != BTUI_KEY_SELECT || p_row == nullptr) return 0;
  if (p_row->value == kRowServerInfo) show_server_menu();
  else if (p_row->value == kRowSendNotif) show_notif_menu();
  return 0;
}

// ----- Script commands ----------------------------------------------------------------------------------

void read_addr(const btui::Params& p, int offset, BD_ADDR out) { std::memcpy(out, p.At(offset), BD_ADDR_LEN); }

// A text field into `out`; FALSE when the field starts beyond the message.
template <size_t N>
bool text(btui::Params& p, UINT16 cmd, int offset, int field, char (&out)[N]) {
  return btui::CopyTextField(p, "btui_app_swrap_mse_evt_hdlr", cmd, offset, field, out);
}

// Runs one command and returns false when the message lacks a field. The checks come before the
// call in each case that has parameters, so a short message never reaches the server with partial
// data. Parameters start at offset 8.
bool run_mse_command(UINT16 cmd, btui::Params& p) {
  tBTUI_MSE_CALLS& c = btui_mse_calls;
  BD_ADDR addr;
  switch (cmd) {
    case 0x0100: c.init(); return true;
    case 0x0101: c.disable(); return true;
    case 0x0102: {
      char name[23];
      char info[201];
      // The fields follow each other without gaps: a byte at 8, the name in 9 to 30, a byte at 31,
      // the info text in 32 to 231 and a 32-bit value at 232. The buffers have one byte more than
      // their fields for the terminator.
      if (!p.Has(8, 1) || !text(p, cmd, 9, 22, name) || !p.Has(31, 1) || !text(p, cmd, 32, 200, info) ||
          !p.Has(232, 4)) {
        return false;
      }
      c.start(p.U8(8), name, p.U8(31), info, p.U32(232));
      return true;
    }
    case 0x0103:
      if (!p.Has(8, 1)) return false;
      c.stop(p.U8(8));
      return true;
    case 0x0104:
      if (!p.Has(8, 1)) return false;
      APPL_TRACE_DEBUG("btui_app_swrap_mse_close inst_id=%d", p.U8(8));
      c.close(p.U8(8));
      return true;
    case 0x0105:
      // read_addr copies six bytes without a check of its own, so the range has to be confirmed
      // here.
      if (!p.Has(8, 6)) return false;
      read_addr(p, 8, addr);
      c.mn_close(addr);
      return true;
    // Accepted without any action.
    case 0x0106: return true;
    case 0x0107: {
      static tBTA_MSE_ENH_NOTIF n;
      // The structure is static, so it is cleared each time to keep an earlier command's fields
      // out of this one.
      n = {};
      // The first ten bytes are two single-byte fields and the message handle at 10. Texts then
      // alternate with fixed parts: the folders at 18 and 274, seven bytes at 530 for the message
      // type and the excluded address, and the remaining texts from 537 on.
      if (!p.Has(8, 10) || !text(p, cmd, 18, 256, n.folder) || !text(p, cmd, 274, 256, n.old_folder) ||
          !p.Has(530, 7) || !text(p, cmd, 537, 20, n.datetime) || !text(p, cmd, 557, 256, n.subject) ||
          !text(p, cmd, 813, 256, n.sender_name) || !text(p, cmd, 1069, BTA_MSE_PRIORITY_LEN + 1, n.priority)) {
        return false;
      }
      n.evt_type = p.U8(8);
      n.mas_inst_id = p.U8(9);
      std::memcpy(n.handle, p.At(10), BTA_MA_HANDLE_SIZE);
      n.msg_type = p.U8(530);
      read_addr(p, 531, n.excluded_addr);
      c.send_enh_notif(&n);
      return true;
    }
    case 0x0108: {
      static char folder[514];
      static char old_folder[514];
      // Each folder field is 513 bytes wide, so the second starts at 18 + 513 = 531 and the fixed
      // part at 1044: one byte, then the address at 1045.
      if (!p.Has(8, 10) || !text(p, cmd, 18, 513, folder) || !text(p, cmd, 531, 513, old_folder) || !p.Has(1044, 7)) {
        return false;
      }
      tBTA_MA_MSG_HANDLE handle;
      std::memcpy(handle, p.At(10), BTA_MA_HANDLE_SIZE);
      read_addr(p, 1045, addr);
      // The call takes byte 9 before byte 8, the reverse of their order in the message.
      c.send_notif(p.U8(9), p.U8(8), handle, folder, old_folder, p.U8(1044), addr);
      return true;
    }
    case 0x0109:
    case 0x010A:
    case 0x010B:
    case 0x010C: {
      // These four commands have the same layout, a single byte, and differ just in the function
      // that receives it.
      if (!p.Has(8, 1)) return false;
      const UINT8 v = p.U8(8);
      if (cmd == 0x0109) c.set_update_inbox_allow(v);
      else if (cmd == 0x010A) c.set_notif_reg_allow(v);
      else if (cmd == 0x010B) c.set_access_allow(v);
      else c.set_mmi(v);
      return true;
    }
    case 0x010D:
      // Seven bytes: the address in 8 to 13 and the instance id at 14.
      if (!p.Has(8, 7)) return false;
      read_addr(p, 8, addr);
      APPL_TRACE_DEBUG("btui_app_swrap_mse_ma_close inst_id=%d", p.U8(14));
      c.ma_close(addr, p.U8(14));
      return true;
    case 0x010E:
      if (!p.Has(8, 1)) return false;
      APPL_TRACE_DEBUG("btui_app_swrap_mse_mn_abort inst_id=%d", p.U8(8));
      c.mn_abort(p.U8(8));
      return true;
    // An unknown command counts as handled, because false would be logged as a message that is too
    // short.
    default: return true;
  }
}

}  // namespace

// Builds the details text in p_out, never writing more than size bytes. A null name is shown as
// empty.
void btui_mse_info_text(UINT8 mas_inst_id, const char* p_name, UINT8 msg_types, char* p_out, size_t size) {
  // With size 0 there is no room even for the terminator.
  if (size == 0) return;
  static const struct {
    UINT8 bit;
    const char* p_text;
  } kTypes[] = {{0x01, " Email"}, {0x02, " GSM SMS"}, {0x04, " CDMA SMS"}, {0x08, " MMS"}};
  std::string types;
  for (const auto& t : kTypes) {
    if ((msg_types & t.bit) == 0) continue;
    // The texts begin with a space, so a comma is enough between them: msg_types 0x05 gives "
    // Email, CDMA SMS".
    if (!types.empty()) types += ",";
    types += t.p_text;
  }
  // The name gives way: the text keeps its fixed parts and the type list whole.
  const std::string head = "MasInstanceId:" + std::to_string(mas_inst_id) + "; Name:";
  const std::string tail = "; Supported Msg:" + types;
  // Escaping can lengthen the name, so it is done before the lengths are added up.
  std::string name = EscapeControlChars(p_name != nullptr ? p_name : "");
  const size_t room = size - 1;
  if (head.size() + name.size() + tail.size() > room) {
    const size_t fixed = head.size() + tail.size();
    // For a size of 100 and 60 characters of fixed text, 99 - 60 = 39 characters of the name
    // remain. When the fixed text alone fills the room the name is dropped, and snprintf cuts the
    // end if it is still too long.
    name.resize(fixed < room ? room - fixed : 0);
    APPL_TRACE_WARNING("btui_mse_info_text: service name cut to %u characters", static_cast<unsigned>(name.size()));
  }
  std::snprintf(p_out, size, "%s%s%s", head.c_str(), name.c_str(), tail.c_str());
}

void btui_mse_ui_init() {
  btui_mse_cb = {};
  btui_cfg.mse_ui.p_event_hdlr = [](UINT32) { APPL_TRACE_DEBUG("******btui_mse_event_hdlr ui_state %d", btui_cb.state); };
  btui_cfg.mse_ui.p_menu = btui_menu_mse_main;
  // Runs last, after the state is cleared and the hooks are set, and goes through btui_mse_calls,
  // so a replaced table must be in place before this function is called.
  btui_mse_calls.init();
}

void btui_bta_mse_evt_hdlr(BT_HDR* p_msg) {
  // The status is a byte at a fixed offset from the start of the message, not a header field as in
  // the mixer's handler.
  const UINT8 status = reinterpret_cast<const UINT8*>(p_msg)[BTUI_MMI_MSE_DATA_OFFSET];
  // The preconfigured servers wait for a successful enable; a failed one and the other events have
  // no effect here.
  if (p_msg->event == BTUI_MMI_MSE_ENABLE && status == BTA_MSE_OK) btui_mse_calls.start_preconfig();
}

void btui_menu_mse_main() {
  std::memset(btui_menu_items, 0, sizeof(btui_menu_items));
  btui_menu_items[0] = {"Server Info", kRowServerInfo, 1};
  UINT8 n = 1;
  // The second row depends on the sessions open at this moment. It is not added to a menu already
  // on the display, which has to be opened again to show it.
  if (btapp_mse_num_mn_sess() > 0) btui_menu_items[n++] = {"Send notification", kRowSendNotif, 2};
  btui_mse_cb.main_menu = btui_show_menu(btui_menu_items, n, main_cback, "MSE");
  btui_platform.set_soft_keys(btui_mse_cb.main_menu, "Back", nullptr);
}

void btui_app_swrap_mse_evt_hdlr(BT_HDR* p_msg) {
  const UINT16 cmd = p_msg->layer_specific;
  APPL_TRACE_DEBUG("btui_app_swrap_mse_evt_hdlr : cmd = %04x", cmd);
  btui::Params p(p_msg);
  // is_short is asked after the command has run, so it also reflects what happened while the
  // fields were read.
  if (!run_mse_command(cmd, p) || p.is_short())
    APPL_TRACE_ERROR("btui_app_swrap_mse_evt_hdlr: cmd %04x dropped, message too short", cmd);
}
