// The message access client UI: its init, the root-gated handler of the client application's MMI
// events that drives the browsing flow, the "MCE" menus and the event-report view.
#include <cstdio>
#include <cstring>
#include <string>

#include "app/btui_app.h"
#include "app/devdb/btui_devdb.h"
#include "app/dm/btui_dm_mmi.h"
#include "app/profiles/btapp_mce.h"
#include "app/profiles/btapp_mce_co.h"
#include "app/ui/btui_obex_ui.h"
#include "bta/obex/bta_fs_co.h"
#include "app/ui/btui_device_lists.h"
#include "app/ui/btui_map_ui.h"
#include "app/ui/btui_menu.h"
#include "base/trace.h"
#include "bta/sys/bta_sys.h"
#include "host/btui_cfg.h"
#include "os/fs.h"

// Drives the browsing of a message server from menus. Key callbacks send requests through
// btui_mce_calls or the client application and put up a waiting box; the results come back later
// as MMI events to btui_bta_mce_evt_hdlr, which closes the box, starts the next step or lists the
// peer folder. Going back means closing displays until a remembered one is current, so the root,
// main menu and peer menu handles in btui_mce_cb must be right. btui_mce_init has to run first,
// and opening the main menu sets the root that lets events through.
tBTUI_MCE_CB btui_mce_cb;
tBTUI_MCE_CALLS btui_mce_calls;

// The entries are matched by position, so their order must follow the members of tBTUI_MCE_CALLS.
// Several share a signature, such as close and update_inbox, and swapping those two would compile
// and call the wrong operation.
void btui_mce_calls_reset() {
  btui_mce_calls = {btapp_mce_enable,
                    btapp_mce_disable,
                    btapp_mce_script_open,
                    btapp_mce_close,
                    btapp_mce_mn_start,
                    btapp_mce_mn_stop,
                    btapp_mce_register_notif,
                    btapp_mce_get_folder_list,
                    btapp_mce_get_msg_list,
                    btapp_mce_get_msg,
                    btapp_mce_push_msg,
                    btapp_mce_update_inbox,
                    btapp_mce_set_msg_status,
                    btapp_mce_set_folder,
                    btapp_mce_set_send_mmi_msg_status,
                    btapp_mce_abort,
                    static_cast<BOOLEAN (*)(UINT8)>(btapp_mce_get_mas_ins_info),
                    btapp_mce_back_to_root};
}

namespace {

// Fills the call table during static initialisation, so the menus and script commands have their
// targets even if nothing calls the reset; the variable itself is not read.
[[maybe_unused]] const bool g_defaults = (btui_mce_calls_reset(), true);

tBTUI_MCE_CB& ui = btui_mce_cb;
tBTAPP_MCE_CB& app = btapp_mce_cb;

// The device manager's service mask of message access.
constexpr UINT32 kMapServices = 0x800000;
// Bounds the closing loops by the number of display slots of the three kinds, so a display that
// stays current after its close cannot keep a loop running forever.
constexpr int kMaxCloses = BTUI_MENU_CBACK_MAX + BTUI_MSGBOX_CBACK_MAX + BTUI_EDITBOX_CBACK_MAX;
constexpr UINT32 kStatusMs = 300000;
constexpr UINT8 kFracFirst = 0;
constexpr UINT8 kFracNext = 1;
constexpr UINT8 kFracNone = 2;
constexpr UINT8 kCharsetUtf8 = 1;
constexpr size_t kDetailsLen = 2200;
constexpr int kFolderNameShown = 16;
constexpr int kHandleShown = 12;

// Row values of the peer folder menu's fixed rows; entry rows hold their row record's index.
constexpr uintptr_t kRowUpload = 0x10000;
constexpr uintptr_t kRowNewSize = 0x10001;
constexpr uintptr_t kRowBackToRoot = 0x10002;

// One row of the peer folder menu.
struct PeerRow {
  // Points into the listing's own entry and is no copy, so a row is good only as long as the
  // listing it was built from is kept.
  const UINT8* p_name;  // the entry's name or handle
  UINT16 name_len;
  // Holds the row as shown: a folder takes up to 16 characters plus two brackets and the
  // terminator, 19 in all; a handle takes the four of hnd= plus 12 and the terminator, 17. A
  // handle made longer by escaping is cut to the field.
  char text[24];
  BOOLEAN message;
  // Index into the folder or message listing of the instance, depending on the message flag; it
  // can differ from the row number because skipped entries take no row.
  UINT16 entry;
  UINT8 inst;
};
constexpr int kMaxPeerRows = 91;
PeerRow g_rows[kMaxPeerRows];
// Up to 91 entry rows follow at most three fixed ones, 94 in all, which fits both this array of 95
// and the UINT8 row count.
tBTUI_MENU_ITEM g_peer_items[kMaxPeerRows + 4];
tBTUI_MENU_ITEM g_inst_items[BTAPP_MCE_NUM_INST + 1];
char g_inst_texts[BTAPP_MCE_NUM_INST][BTAPP_MCE_SRV_NAME_LEN + 1];

const tBTUI_MENU_ITEM* current_row() { return static_cast<const tBTUI_MENU_ITEM*>(btui_platform.current_item()); }
UINT32 current() { return btui_platform.current_display(); }

void text(const char* p_text, UINT32 ms = 3000) { btui_show_text(p_text, ms); }

std::string shown(const UINT8* p, UINT16 len) {
  return p != nullptr ? EscapeControlChars(std::string_view(reinterpret_cast<const char*>(p), len)) : std::string();
}

// Handles below the main menu and the root, cleared by going back to main or root.
void clear_handles() {
  // Everything not saved here becomes 0, so a new field that is not a display handle must be added
  // to both halves or each way back loses it. The main menu's handle is cleared too, and
  // btui_act_mce_back_to_main puts it back.
  const UINT32 root = ui.root;
  const UINT8 cur = ui.cur_inst, reg = ui.reg_inst, rpt = ui.rpt_inst, tr = ui.transparent, re = ui.retry,
              cs = ui.charset, frac = ui.last_frac;
  const int sel = ui.selected;
  ui = {};
  ui.root = root;
  ui.cur_inst = cur;
  ui.reg_inst = reg;
  ui.rpt_inst = rpt;
  ui.transparent = tr;
  ui.retry = re;
  ui.charset = cs;
  ui.last_frac = frac;
  ui.selected = sel;
}

void clear_browsing_handles(bool peer_menu_too) {
  ui.details_box = ui.options_menu = 0;
  ui.delete_box = ui.undelete_box = ui.read_yes_box = ui.read_no_box = 0;
  ui.upload_list = 0;
  if (peer_menu_too) ui.peer_menu = 0;
  else ui.get_msg_box = 0;
}

// Closes displays until `stop` (or none) is current.
void close_until(UINT32 stop, bool trace = false) {
  for (int i = 0; i < kMaxCloses && current() != 0 && current() != stop; ++i) {
    if (trace) APPL_TRACE_DEBUG("close handle=%d", current());
    btui_close_display(current());
  }
}

UINT8 server_count() { return app.disc.num_inst < BTAPP_MCE_NUM_INST ? app.disc.num_inst : BTAPP_MCE_NUM_INST; }

const char* server_name(UINT8 idx) { return idx < BTAPP_MCE_NUM_INST ? app.disc.inst[idx].p_srv_name : ""; }

// The servers of the last search as rows (value: index); only connected ones when `connected`.
UINT8 instance_rows(bool connected) {
  // The table and its texts are shared by the server, close, browsing, registration, report and
  // info menus, and each call overwrites the last rows.
  std::memset(g_inst_items, 0, sizeof g_inst_items);
  UINT8 n = 0;
  for (UINT8 i = 0; i < server_count(); ++i) {
    if (connected && !btapp_mce_is_connected(i)) continue;
    std::snprintf(g_inst_texts[n], sizeof g_inst_texts[n], "%s", EscapeControlChars(server_name(i)).c_str());
    // The value keeps the instance index because the row number can differ: with only instances 0
    // and 2 connected, rows 0 and 1 hold the values 0 and 2, and the callbacks go by the value.
    g_inst_items[n] = {g_inst_texts[n], i, static_cast<UINT32>(n + 1)};
    ++n;
  }
  return n;
}

UINT32 show_box(const char* p_text, tBTUI_DISP_CBACK_FN* p_cback, const char* p_soft1, const char* p_soft2 = nullptr) {
  const UINT32 h = btui_show_msg_box(p_text, p_cback);
  btui_platform.set_soft_keys(h, p_soft1, p_soft2);
  return h;
}

UINT32 show_menu(tBTUI_MENU_ITEM* p_items, UINT8 n, tBTUI_DISP_CBACK_FN* p_cback, const char* p_title,
                 const char* p_soft1 = "Back") {
  const UINT32 h = btui_show_menu(p_items, n, p_cback, p_title);
  btui_platform.set_soft_keys(h, p_soft1, nullptr);
  return h;
}

UINT32 back_to_main_cback(UINT32, UINT32 key) {
  if (key == BTUI_KEY_SOFT1) btui_act_mce_back_to_main();
  return 0;
}

// ----- Finding servers and connecting --------------------------------------------------------------

UINT32 server_menu_cback(UINT32, UINT32 key) {
  if (key == BTUI_KEY_SOFT1) {
    btui_act_mce_back_to_main();
    return 0;
  }
  const tBTUI_MENU_ITEM* p_row = current_row();
  if (key != BTUI_KEY_SELECT || p_row == nullptr || p_row->value >= BTAPP_MCE_NUM_INST) return 0;
  const UINT8 idx = static_cast<UINT8>(p_row->value);
  if (btapp_mce_is_connected(idx)) {
    text("Already connected");
    return 0;
  }
  // The box stays up until the open event arrives: on success the flow goes on to the listing, on
  // failure the displays down to the main menu are closed.
  ui.connecting_box = show_box("Connecting...", back_to_main_cback, "Exit");
  btapp_mce_connect(idx);
  return 0;
}

void show_server_menu() {
  const UINT8 n = instance_rows(false);
  if (n == 0) {
    btui_act_mce_back_to_main();
    APPL_TRACE_DEBUG("Find no service");
    text("Find no service!");
    return;
  }
  ui.server_menu = show_menu(g_inst_items, n, server_menu_cback, "Open Connection", "Cancel");
}

UINT32 sdp_box_cback(UINT32, UINT32 key) {
  if (key == BTUI_KEY_SOFT1) btapp_mse_sdp_searching_abort();
  return 0;
}

void start_sdp() {
  const auto* p_dev = static_cast<const tBTUI_REM_DEVICE*>(btui_cb.p_selected_rem_device);
  if (p_dev == nullptr) return;
  // The last search is reused when it is marked found and was for the same address, so choosing
  // the device again shows its servers without a new search. Any other device starts one, which
  // ends in BTUI_MMI_MCE_SDP_CBACK.
  if (app.disc.found && bdaddr_cmp(app.disc.bd_addr, p_dev->bd_addr) == 0) {
    show_server_menu();
    return;
  }
  ui.sdp_box = show_box("SDP Searching...", sdp_box_cback, "Cancel");
  btapp_mce_init_sdp(p_dev->bd_addr);
}

void act_delete() {
  const auto* p_dev = static_cast<const tBTUI_REM_DEVICE*>(btui_cb.p_selected_rem_device);
  if (p_dev == nullptr) return;
  BD_ADDR addr;
  // The address is copied and the selection cleared before the delete, because both refer to the
  // record that the delete removes.
  bdaddr_copy(addr, p_dev->bd_addr);
  btui_cb.p_selected_rem_device = nullptr;
  btui_delete_device(addr);
  btui_act_mce_back_to_main();
  text("Device Deleted");
}

void device_menu(BOOLEAN saved) {
  const tBTUI_MENU_PAIR saved_rows[] = {{"Start SDP Search", start_sdp}, {"Delete ", act_delete}};
  const tBTUI_MENU_PAIR new_rows[] = {{"Connect", start_sdp}, {"Save", btui_device_menu_save}};
  btui_show_device_menu(saved, saved ? saved_rows : new_rows, 2);
}

// SOFT1 on the saved list: the list and the display under it go, the main menu is built anew.
void saved_back(UINT32 handle) {
  btui_close_display(handle);
  btui_close_display(current());
  btui_act_mce_back_to_main();
  // The old main menu must be closed before the new one is built, as btui_menu_mce_main takes
  // whatever is current as the root; with the old menu still open, that menu would become the
  // root.
  if (ui.main_menu != 0) btui_close_display(ui.main_menu);
  btui_menu_mce_main();
}

const UINT8 kMapCod[6] = {0x10, 0, 0, 0x10, 0, 0};
const tBTUI_DEVICE_LISTS kDeviceLists = {kMapServices, kMapCod, 0, nullptr, device_menu, saved_back};

void view_devices() { btui_show_device_lists(&kDeviceLists); }

// ----- Closing and browsing menus --------------------------------------------------------------------

UINT32 close_box_cback(UINT32, UINT32 key) {
  if (key != BTUI_KEY_SOFT1) return 0;
  // The request is already out, so the close event can still arrive and show its text after this
  // box is gone.
  btapp_mce_cb.inst[ui.cur_inst].ma_oper = BTAPP_MCE_OPER_NONE;
  btui_act_mce_back_to_main();
  return 0;
}

UINT32 close_menu_cback(UINT32 handle, UINT32 key) {
  if (key == BTUI_KEY_SOFT1) {
    btui_act_mce_back_to_main();
    return 0;
  }
  const tBTUI_MENU_ITEM* p_row = current_row();
  if (key != BTUI_KEY_SELECT || p_row == nullptr || p_row->value >= BTAPP_MCE_NUM_INST) return 0;
  (void)handle;
  const UINT8 idx = static_cast<UINT8>(p_row->value);
  btui_mce_calls.close(btapp_mce_get_inst_id_with_inst_idx(idx));
  ui.cur_inst = idx;
  ui.close_box = show_box("Close ConnectionPlease wait...", close_box_cback, "Exit");
  return 0;
}

UINT32 browsing_box_cback(UINT32, UINT32 key) {
  if (key != BTUI_KEY_SOFT1) return 0;
  btapp_mce_set_browsing_setup(ui.cur_inst, FALSE);
  btui_act_mce_back_to_main();
  return 0;
}

UINT32 browsing_menu_cback(UINT32, UINT32 key) {
  if (key == BTUI_KEY_SOFT1) {
    btui_act_mce_back_to_main();
    return 0;
  }
  const tBTUI_MENU_ITEM* p_row = current_row();
  if (key != BTUI_KEY_SELECT || p_row == nullptr || p_row->value >= BTAPP_MCE_NUM_INST) return 0;
  ui.cur_inst = static_cast<UINT8>(p_row->value);
  btapp_mce_set_active_inst_idx(ui.cur_inst);
  // The results of the walk come back as MMI events; the handler then asks for the messages or
  // shows the folders, and the peer menu opens over this box.
  btapp_mce_start_folder_walk(ui.cur_inst);
  ui.browsing_box = show_box("Update Folder and Msg list. Please wait...", browsing_box_cback, "Cancel");
  return 0;
}

// An instance menu of the connected instances, or the note that there is none.
UINT32 connected_menu(tBTUI_DISP_CBACK_FN* p_cback, const char* p_title) {
  const UINT8 n = instance_rows(true);
  if (n == 0) {
    text("Make a MA connection first!!");
    return 0;
  }
  return show_menu(g_inst_items, n, p_cback, p_title);
}

// ----- MN server and notifications ----------------------------------------------------------------

UINT32 mn_name_cback(UINT32 handle, UINT32 key) {
  if (key == BTUI_KEY_SOFT1 || key == BTUI_KEY_SOFT2 + 1) {
    btui_close_display(handle);
    ui.mn_name_box = 0;
    return 0;
  }
  if (key != BTUI_KEY_SELECT && key != BTUI_KEY_SOFT2) return 0;
  const char* p_name = static_cast<const char*>(btui_platform.current_item());
  btui_close_display(handle);
  ui.mn_name_box = 0;
  ui.mn_start_box = show_box("Start MN Srv    Please wait...", back_to_main_cback, "Exit");
  btui_mce_calls.mn_start(0, p_name != nullptr ? p_name : "");
  return 0;
}

void mn_start() {
  if (app.mn.started) {
    text("MN server started!!");
    return;
  }
  ui.mn_name_box = btui_show_edit_box(1, mn_name_cback, "Enter name: ");
  btui_platform.set_soft_keys(ui.mn_name_box, "Done", "Cancel");
}

int registrations() {
  int n = 0;
  // Both conditions count: a registration mark left on an instance that is no longer connected
  // does not hold up stopping the server.
  for (const tBTAPP_MCE_INST& in : app.inst) n += in.connected && in.reg_status == BTA_MCE_NOTIF_ON ? 1 : 0;
  return n;
}

void mn_stop() {
  if (!app.mn.started) return;
  if (registrations() > 0) {
    text("Please deregister all message notification services before stopping MN");
    return;
  }
  ui.mn_stop_box = show_box("Stop MN Srv     Please wait...", back_to_main_cback, "Exit");
  btui_mce_calls.mn_stop();
}

UINT32 set_status_cback(UINT32, UINT32 key) {
  if (key == BTUI_KEY_SOFT1) {
    btui_act_mce_back_to_main();
    return 0;
  }
  const tBTUI_MENU_ITEM* p_row = current_row();
  if (key != BTUI_KEY_SELECT || p_row == nullptr) return 0;
  const UINT8 id = btapp_mce_get_inst_id_with_inst_idx(ui.reg_inst);
  // The value goes to register_notif as the status, so a row with another value is refused here
  // before any request is made.
  if (p_row->value != 0 && p_row->value != 1) {
    APPL_TRACE_ERROR("btui_menu_mce_set_reg_sts_cback:Unknow item data");
    return 0;
  }
  const bool on = p_row->value == 1;
  if (id == BTAPP_MCE_NO_INST) {
    APPL_TRACE_ERROR(on ? "btui_menu_mce_set_reg_sts_on Unable to find inst_id idx=%d"
                        : "btui_menu_mce_set_reg_sts_off Unable to find inst_id idx=%d",
                     ui.reg_inst);
    return 0;
  }
  btui_mce_calls.register_notif(id, on ? 1 : 0);
  if (on) ui.reg_on_box = show_box("Set Registration Status ON.   Please Wait..", back_to_main_cback, "Exit");
  else ui.reg_off_box = show_box("Set Registration Status OFF.  Please Wait..", back_to_main_cback, "Exit");
  return 0;
}

UINT32 reg_menu_cback(UINT32, UINT32 key) {
  if (key == BTUI_KEY_SOFT1) {
    btui_act_mce_back_to_main();
    return 0;
  }
  const tBTUI_MENU_ITEM* p_row = current_row();
  if (key != BTUI_KEY_SELECT || p_row == nullptr || p_row->value >= BTAPP_MCE_NUM_INST) return 0;
  ui.reg_inst = static_cast<UINT8>(p_row->value);
  static tBTUI_MENU_ITEM items[2];
  std::memset(items, 0, sizeof items);
  // Only the opposite of the present state is offered: a registration that is on gives the row OFF
  // with value 0, and set_status_cback sends that value on as the status.
  items[0] = app.inst[ui.reg_inst].reg_status == BTA_MCE_NOTIF_ON ? tBTUI_MENU_ITEM{"OFF", 0, 1}
                                                                  : tBTUI_MENU_ITEM{"ON", 1, 1};
  ui.set_status_menu = show_menu(items, 1, set_status_cback, "Set Status to");
  return 0;
}

UINT32 rpt_box_cback(UINT32 handle, UINT32 key) {
  if (key == BTUI_KEY_SOFT1) {
    btui_close_display(handle);
    ui.rpt_box = 0;
  } else if (key == BTUI_KEY_SOFT2) {
    btui_act_mce_back_to_main();
  }
  return 0;
}

void rpt_list_cback(UINT32, UINT32 key, const tBTUI_MENU_ITEM* p_item) {
  if (key == BTUI_KEY_SOFT1) {
    btui_close_display(current());
    ui.rpt_list = 0;
    return;
  }
  if (key != BTUI_KEY_SELECT || p_item == nullptr) return;
  char path[BTUI_ROOT_PATH_LEN + 300];
  // Starts empty so that a report without a path, or one that cannot be opened, still gives a box,
  // only without text.
  char view[BTUI_MCE_RPT_TEXT_LEN] = "";
  if (btui_mce_platform_get_file_path(ui.rpt_inst, static_cast<UINT8>(p_item->value), BTUI_MCE_PATH_NOTIF, path,
                                      sizeof path)) {
    btui_mce_evt_rpt_text(path, view, sizeof view);
  }
  ui.rpt_box = show_box(view, rpt_box_cback, "Back", "Exit");
}

UINT32 rpt_inst_cback(UINT32, UINT32 key) {
  if (key == BTUI_KEY_SOFT1) {
    btui_act_mce_back_to_main();
    return 0;
  }
  const tBTUI_MENU_ITEM* p_row = current_row();
  if (key != BTUI_KEY_SELECT || p_row == nullptr || p_row->value >= BTAPP_MCE_NUM_INST) return 0;
  ui.rpt_inst = static_cast<UINT8>(p_row->value);
  btui_platform_mce_list_map_evt_rpts(ui.rpt_inst);
  ui.rpt_list = current();
  return 0;
}

UINT32 notif_menu_cback(UINT32, UINT32 key) {
  if (key == BTUI_KEY_SOFT1) {
    btui_act_mce_back_to_main();
    return 0;
  }
  const tBTUI_MENU_ITEM* p_row = current_row();
  if (key != BTUI_KEY_SELECT || p_row == nullptr) return 0;
  if (!app.mn.started) {
    text("MN server is not started!!");
    return 0;
  }
  if (p_row->value == 0) ui.reg_menu = connected_menu(reg_menu_cback, "Set Reg Status");
  else ui.rpt_inst_menu = connected_menu(rpt_inst_cback, "Read Evt Reports");
  return 0;
}

UINT32 info_menu_cback(UINT32, UINT32 key) {
  if (key == BTUI_KEY_SOFT1) {
    btui_act_mce_back_to_main();
    return 0;
  }
  const tBTUI_MENU_ITEM* p_row = current_row();
  if (key != BTUI_KEY_SELECT || p_row == nullptr || p_row->value >= BTAPP_MCE_NUM_INST) return 0;
  btui_mce_calls.get_mas_ins_info(btapp_mce_get_inst_id_with_inst_idx(static_cast<UINT8>(p_row->value)));
  return 0;
}

// ----- Main menu ----------------------------------------------------------------------------------------

UINT32 main_cback(UINT32 handle, UINT32 key) {
  if (key == BTUI_KEY_SOFT1) {
    btui_close_display(handle);
    ui.main_menu = 0;
    return 0;
  }
  const tBTUI_MENU_ITEM* p_row = current_row();
  if (key != BTUI_KEY_SELECT || p_row == nullptr) return 0;
  switch (p_row->value) {
    case 1: {
      const tBTUI_MENU_PAIR rows[] = {{"View Devices", view_devices}};
      std::memset(btui_menu_items, 0, sizeof(btui_menu_items));
      const int n = btui_menu_fill_items(1, btui_menu_items, 0, rows);
      ui.find_menu = show_menu(btui_menu_items, static_cast<UINT8>(n), btui_menu_item_cback, "Find MA Servers");
      break;
    }
    case 2: ui.close_menu = connected_menu(close_menu_cback, "Close Connection"); break;
    case 3: ui.browsing_menu = connected_menu(browsing_menu_cback, "Msg Browsing"); break;
    case 4: mn_start(); break;
    case 5: mn_stop(); break;
    case 6: {
      static tBTUI_MENU_ITEM items[3];
      std::memset(items, 0, sizeof items);
      items[0] = {"Set Reg Status", 0, 1};
      items[1] = {"Read Evt Reports", 1, 2};
      ui.notif_menu = show_menu(items, 2, notif_menu_cback, "Msg Notification");
      break;
    }
    case 7: ui.info_menu = show_menu(g_inst_items, instance_rows(false), info_menu_cback, "Msg Inst Info"); break;
    case 8:
      ui.transparent = btapp_mce_toggle_status(ui.transparent);
      text(ui.transparent ? "Transparent ON" : "Transparent OFF", 1500);
      break;
    default: break;
  }
  return 0;
}

// ----- Peer folder menu, message details and operations ---------------------------------------------

UINT32 peer_menu_cback(UINT32 handle, UINT32 key);

const tXML_ML_ENTRY* selected_entry() {
  if (ui.selected < 0) return nullptr;
  const PeerRow& r = g_rows[ui.selected];
  // The listing may have been replaced since the row was built, so the entry index is checked
  // against the present count; callers must expect null.
  if (r.inst >= BTAPP_MCE_NUM_INST || r.entry >= app.ml[r.inst].entry_count) return nullptr;
  return &app.ml[r.inst].entries[r.entry];
}

std::string selected_handle() {
  const tXML_ML_ENTRY* p_e = selected_entry();
  return p_e != nullptr && p_e->p_handle != nullptr
             ? std::string(reinterpret_cast<const char*>(p_e->p_handle), p_e->handle_len)
             : std::string();
}

UINT16 session_of_cur() { return btapp_mce_get_sess_id_with_inst_idx(ui.cur_inst); }

// The cancel of a status or transfer box: back to browsing, the text, the instance's operation reset.
void cancel_oper(const char* p_text, const char* p_who) {
  btui_act_mce_back_to_folder_browsing();
  text(p_text);
  // The instance may have lost its connection while the box was up, so the operation is reset only
  // when it is still connected and has a session; otherwise this just traces.
  if (btapp_mce_is_connected(ui.cur_inst) && session_of_cur() != 0) {
    app.inst[ui.cur_inst].ma_oper = BTAPP_MCE_OPER_NONE;
  } else {
    APPL_TRACE_ERROR("%s can not find sess_id", p_who);
  }
}

#define CANCEL_CBACK(name, cancel_text)                          \
  UINT32 name(UINT32, UINT32 key) {                              \
    if (key == BTUI_KEY_SOFT1) cancel_oper(cancel_text, #name); \
    return 0;                                                    \
  }
CANCEL_CBACK(btui_act_mce_get_msg_cback, "Cancel Get Msg")
CANCEL_CBACK(btui_act_mce_undelete_cback, "Cancel Undelete Msg")
CANCEL_CBACK(btui_act_mce_delete_cback, "Cancel Delete  Msg")
CANCEL_CBACK(btui_act_mce_read_no_cback, "Cancel Set Msg  Read Status to no")
CANCEL_CBACK(btui_act_mce_read_yes_cback, "Cancel Set Msg  Read Status to yes")
CANCEL_CBACK(btui_act_mce_upload_cback, "Cancel Upload Msg")
#undef CANCEL_CBACK

void set_status(UINT8 indicator, UINT8 value, UINT32* p_box, const char* p_text, tBTUI_DISP_CBACK_FN* p_cback) {
  // Indicator 0 is the read state and 1 the deleted state, going by the calls in options_cback:
  // (1, 1) deletes, (1, 0) undeletes, (0, 1) marks as read. The local string keeps the handle text
  // alive through the call.
  const std::string h = selected_handle();
  btui_mce_calls.set_msg_status(btapp_mce_get_inst_id_with_inst_idx(ui.cur_inst), h.c_str(), indicator, value);
  *p_box = show_box(p_text, p_cback, "Cancel");
}

UINT32 options_cback(UINT32, UINT32 key) {
  if (key == BTUI_KEY_SOFT1) {
    btui_act_mce_back_to_folder_browsing();
    return 0;
  }
  const tBTUI_MENU_ITEM* p_row = current_row();
  if (key != BTUI_KEY_SELECT || p_row == nullptr || ui.selected < 0) return 0;
  const PeerRow& r = g_rows[ui.selected];
  switch (p_row->value) {
    case 0: {
      const std::string h = selected_handle();
      // A message marked as fractioned is fetched piece by piece: it starts with kFracFirst here,
      // and the get-message event asks for the next pieces until the last. kFracNone makes that
      // event treat the first answer as the whole message.
      ui.last_frac = btapp_mce_is_fractioned_deliver(r.inst, r.entry) ? kFracFirst : kFracNone;
      btui_mce_calls.get_msg(btapp_mce_get_inst_id_with_inst_idx(ui.cur_inst), h.c_str(),
                             btapp_mce_is_attachment_included(r.inst, r.entry), kCharsetUtf8, ui.last_frac);
      ui.get_msg_box = show_box("Get Msg...      Please wait", btui_act_mce_get_msg_cback, "Cancel");
      break;
    }
    case 1:
      set_status(1, 0, &ui.undelete_box, "Undelete Msg... Please wait", btui_act_mce_undelete_cback);
      break;
    case 2: set_status(1, 1, &ui.delete_box, "Delete Msg...   Please wait", btui_act_mce_delete_cback); break;
    case 3:
      set_status(0, 0, &ui.read_no_box, "Set Msg Read    Status to no ...Please wait", btui_act_mce_read_no_cback);
      break;
    case 4:
      set_status(0, 1, &ui.read_yes_box, "Set Msg Read    Status to yes...Please wait", btui_act_mce_read_yes_cback);
      break;
    default: break;
  }
  return 0;
}

void show_options() {
  const tXML_ML_ENTRY* p_e = selected_entry();
  if (p_e == nullptr) return;
  static tBTUI_MENU_ITEM items[3];
  std::memset(items, 0, sizeof items);
  items[0] = {"Get msg", 0, 1};
  // The row values are the cases of options_cback, not the row numbers: 1 and 2 both stand in the
  // second row, 3 and 4 in the third, and which of each pair is shown depends on the folder and
  // the read mark.
  items[1] = btapp_mce_is_deleted_folder(app.inst[ui.cur_inst].cur_path) ? tBTUI_MENU_ITEM{"Undelete msg", 1, 2}
                                                                         : tBTUI_MENU_ITEM{"Delete msg", 2, 2};
  const bool read = p_e->p_read != nullptr && std::string(reinterpret_cast<const char*>(p_e->p_read), p_e->read_len) == "yes";
  items[2] = read ? tBTUI_MENU_ITEM{"Set read sts:no", 3, 3} : tBTUI_MENU_ITEM{"Set read sts:yes", 4, 3};
  ui.options_menu = show_menu(items, 3, options_cback, "Msg Options");
}

UINT32 details_cback(UINT32 handle, UINT32 key) {
  if (key == BTUI_KEY_SOFT1) {
    btui_close_display(handle);
    ui.details_box = 0;
  } else if (key == BTUI_KEY_SOFT2) {
    show_options();
  }
  return 0;
}

void show_details() {
  const tXML_ML_ENTRY* p_e = selected_entry();
  if (p_e == nullptr) return;
  const struct {
    const char* p_fmt;
    const UINT8* p;
    UINT16 len;
  } attrs[] = {
      {"handle=%s ", p_e->p_handle, p_e->handle_len},
      {"subject=%s ", p_e->p_subject, p_e->subject_len},
      {"read=%s ", p_e->p_read, p_e->read_len},
      {"reception_status=%s ", p_e->p_reception_status, p_e->reception_status_len},
      {"type=%s ", p_e->p_type, p_e->type_len},
      {"sender_name=%s ", p_e->p_sender_name, p_e->sender_name_len},
      {"sender_addressing=%s ", p_e->p_sender_addressing, p_e->sender_addressing_len},
      {"datetime=%s ", p_e->p_datetime, p_e->datetime_len},
      {"replyto_addressing=%s ", p_e->p_replyto_addressing, p_e->replyto_addressing_len},
      {"recipient_name=%s ", p_e->p_recipient_name, p_e->recipient_name_len},
      {"recipient_addressing=%s ", p_e->p_recipient_addressing, p_e->recipient_addressing_len},
      {"org_msg_size=%s ", p_e->p_size, p_e->size_len},
      {"text=%s ", p_e->p_text, p_e->text_len},
      {"attachment_size=%s ", p_e->p_attachment_size, p_e->attachment_size_len},
      {"priority_status=%s ", p_e->p_priority, p_e->priority_len},
      {"sent=%s ", p_e->p_sent, p_e->sent_len},
      {"protected=%s ", p_e->p_protected, p_e->protected_len},
  };
  std::string details;
  bool cut = false;
  for (const auto& a : attrs) {
    if (a.len == 0 || a.p == nullptr) continue;
    char part[kDetailsLen];
    // The format comes from the table above and the peer's text goes in as an argument only, with
    // control characters escaped, so a percent sign in it is shown as it is.
    std::snprintf(part, sizeof part, a.p_fmt, shown(a.p, a.len).c_str());
    // The text holds at most 2199 characters. With 2190 there and a part of 30, the sum of 2220 is
    // too long, so 9 characters are added and the loop ends; later attributes are left out.
    if (details.size() + std::strlen(part) > kDetailsLen - 1) {
      details.append(part, kDetailsLen - 1 - details.size());
      cut = true;
      break;
    }
    details += part;
  }
  if (cut) APPL_TRACE_WARNING("btui_mce: message details cut at %u bytes", static_cast<unsigned>(kDetailsLen - 1));
  APPL_TRACE_DEBUG("Msg list size=%d", static_cast<int>(details.size()));
  ui.details_box = show_box(details.c_str(), details_cback, "Back", "Options");
}

// Runs from the file list opened by the upload row; btui_mce_init registers it in
// btui_mce_menu_actions. The row value is the file's index, which the platform turns into a path;
// if it cannot, nothing is sent and the list stays open.
void upload_list_cback(UINT32, UINT32 key, const tBTUI_MENU_ITEM* p_item) {
  if (key == BTUI_KEY_SOFT1) {
    btui_act_mce_back_to_folder_browsing();
    return;
  }
  if (key != BTUI_KEY_SELECT || p_item == nullptr) return;
  char path[BTUI_ROOT_PATH_LEN + 300];
  if (!btui_mce_platform_get_file_path(ui.cur_inst, static_cast<UINT8>(p_item->value), BTUI_MCE_PATH_MSG, path,
                                       sizeof path)) {
    return;
  }
  ui.upload_box = show_box("Upload Msg...", btui_act_mce_upload_cback, "Cancel");
  btui_mce_calls.push_msg(btapp_mce_get_inst_id_with_inst_idx(ui.cur_inst), "", path, ui.transparent, ui.retry,
                          ui.charset);
}

// The fixed rows are tested first, by values above any row index; the rest index g_rows. Choosing
// a folder sends a change of folder whose result arrives as BTUI_MMI_MCE_SET_FOLDER_STS, while
// choosing a message opens its details from the listing already held, with no request.
UINT32 peer_menu_cback(UINT32, UINT32 key) {
  if (key == BTUI_KEY_SOFT1) {
    btui_act_mce_back_to_main();
    return 0;
  }
  const tBTUI_MENU_ITEM* p_row = current_row();
  if (key != BTUI_KEY_SELECT || p_row == nullptr) return 0;
  const UINT8 inst = ui.cur_inst;
  if (p_row->value == kRowUpload) {
    btui_platform_mce_list_upload_msg_files(inst);
    ui.upload_list = current();
    return 0;
  }
  if (p_row->value == kRowBackToRoot) {
    btapp_mce_chdir(BTA_MCE_DIR_NAV_ROOT_OR_DOWN_ONE_LVL, "", inst);
    return 0;
  }
  if (p_row->value == kRowNewSize) {
    static tBTA_MCE_MSG_LIST_FILTER filter;
    filter = {};
    // A count of 0 asks, in MAP, for the size of the listing without its entries, and read status
    // 1 limits it to unread messages. This filter is separate from the one the script commands
    // build.
    filter.max_list_count = 0;
    filter.read_status = 1;
    btui_mce_calls.get_msg_list(btapp_mce_get_inst_id_with_inst_idx(inst), "", &filter);
    return 0;
  }
  if (p_row->value >= kMaxPeerRows) return 0;
  ui.selected = static_cast<int>(p_row->value);
  const PeerRow& r = g_rows[p_row->value];
  if (r.message) {
    show_details();
    return 0;
  }
  // The name sent is the listing's own and not the row text, which is escaped and cut to 16
  // characters and so may match no folder on the server.
  const std::string name(reinterpret_cast<const char*>(r.p_name), r.name_len);
  const bool sent = name == ".." ? btapp_mce_chdir(BTA_MCE_DIR_NAV_UP_ONE_LVL, "", inst)
                                 : btapp_mce_chdir(BTA_MCE_DIR_NAV_ROOT_OR_DOWN_ONE_LVL, name.c_str(), inst);
  if (!sent) {
    btui_act_mce_back_to_main();
    text("Chang dir failed");
  }
  return 0;
}

UINT32 no_folder_cback(UINT32, UINT32) {
  APPL_TRACE_DEBUG("btui_mce no folder box");
  return 0;
}

// ----- Event reports --------------------------------------------------------------------------------

// The value of `key` in the first line holding it: the characters between the line's first '<' and
// its first '>'.
bool rpt_value(const char* p_data, size_t len, const char* p_key, std::string* p_value) {
  size_t pos = 0;
  while (pos < len) {
    const char* p_line = p_data + pos;
    const void* p_nl = std::memchr(p_line, '\n', len - pos);
    const size_t full = p_nl != nullptr ? static_cast<size_t>(static_cast<const char*>(p_nl) - p_line) : len - pos;
    pos += full + 1;
    // A line is read up to its bounded length; the rest of a longer one is passed over.
    std::string line(p_line, full < BTUI_MCE_RPT_LINE_LEN ? full : BTUI_MCE_RPT_LINE_LEN);
    if (full > BTUI_MCE_RPT_LINE_LEN) APPL_TRACE_WARNING("btui_mce: report line cut at %u", static_cast<unsigned>(BTUI_MCE_RPT_LINE_LEN));
    // The key may stand anywhere in the line, so the order of the lines in the file decides which
    // one is used. A line starting with # is passed over even if it holds the key.
    if (line.empty() || line[0] == '#' || line.find(p_key) == std::string::npos) continue;
    const size_t open = line.find('<');
    const size_t close = line.find('>');
    // The first line holding the key decides: if its brackets are missing, reversed or lost past
    // the cut, the key counts as absent and later lines are not tried. In type = <NewMessage> the
    // brackets are at 7 and 18, so the 10 characters from 8 are taken.
    if (open == std::string::npos || close == std::string::npos || close < open) return false;
    *p_value = line.substr(open + 1, close - open - 1);
    return true;
  }
  return false;
}

}  // namespace

// ----- Public operations -------------------------------------------------------------------------------

void btui_mce_handle_row(const char* p_handle, size_t len, char* p_out, size_t size) {
  const size_t from = len > static_cast<size_t>(kHandleShown) ? len - kHandleShown : 0;
  std::snprintf(p_out, size, "hnd=%s", EscapeControlChars(std::string_view(p_handle + from, len - from)).c_str());
}

void btui_mce_evt_rpt_text_of(const char* p_data, size_t len, char* p_out, size_t size) {
  // Size 0 has no room for a terminator, and size - 1 below would wrap around to a huge length.
  if (size == 0) return;
  static const struct {
    const char* p_key;
    const char* p_fmt;
  } kKeys[] = {{"type", "type=%s "},         {"handle", "handle=%s "},     {"folder", "folder=%s "},
               {"old_folder", "olde_folder=%s "}, {"msg_type", "msg_type=%s "}, {"datetime", "datetime=%s "},
               {"subject", "subject=%s "},   {"sender_name", "sender_name=%s "}, {"priority", "priority=%s "}};
  std::string out;
  bool cut = false;
  for (const auto& k : kKeys) {
    std::string value;
    if (!rpt_value(p_data, len, k.p_key, &value)) continue;
    std::string part = k.p_fmt;
    // The value is put in by replacement and not through printf, so no fixed buffer limits it here
    // and its own percent signs mean nothing. Each format in the table must hold a %s, or find
    // gives no valid position.
    part.replace(part.find("%s"), 2, EscapeControlChars(value));
    if (out.size() + part.size() > size - 1) {
      out.append(part, 0, size - 1 - out.size());
      cut = true;
      break;
    }
    out += part;
  }
  if (cut) APPL_TRACE_WARNING("btui_mce: event report text cut at %u bytes", static_cast<unsigned>(size - 1));
  std::snprintf(p_out, size, "%s", out.c_str());
}

BOOLEAN btui_mce_evt_rpt_text(const char* p_path, char* p_out, size_t size) {
  if (size > 0) p_out[0] = '\0';
  std::string data;
  os::FsError err = os::FsError::kNone;
  const int fd = p_path != nullptr ? os::FileOpen(p_path, BTA_FS_O_RDONLY, &err) : -1;
  if (fd < 0) {
    APPL_TRACE_ERROR("Could not open notification report file");
    return FALSE;
  }
  char buf[512];
  for (;;) {
    const int32_t n = os::FileRead(fd, buf, sizeof buf);
    // The end of the file and a read error both end the loop; what was read up to then is still
    // used.
    if (n <= 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  os::FileClose(fd);
  btui_mce_evt_rpt_text_of(data.data(), data.size(), p_out, size);
  return TRUE;
}

// Does nothing while no main menu is known. The loop also stops at the root, so that displays that
// were there before the menus opened stay open.
void btui_act_mce_back_to_main() {
  if (ui.main_menu == 0) return;
  for (int i = 0; i < kMaxCloses && current() != 0 && current() != ui.main_menu && current() != ui.root; ++i)
    btui_close_display(current());
  clear_handles();
  // clear_handles has just zeroed this handle, so the display the loop stopped at is put back as
  // the main menu.
  ui.main_menu = current();
}

void btui_act_mce_back_to_root() {
  APPL_TRACE_DEBUG("btui_act_mce_back_to_root root=%d", ui.root);
  // Without this check a root of 0 would let close_until close every display up to its limit.
  if (ui.root == 0) return;
  close_until(ui.root, true);
  clear_handles();
}

void btui_act_mce_back_to_folder_browsing() {
  close_until(ui.peer_menu);
  clear_browsing_handles(false);
}

// Unlike going back to browsing, this also closes the peer menu, for when its listing is out of
// date and will be shown anew, as after a status change.
void btui_act_mce_close_peer_menu_handle() {
  close_until(ui.peer_menu);
  if (ui.peer_menu != 0 && current() == ui.peer_menu) btui_close_display(ui.peer_menu);
  clear_browsing_handles(true);
}

// Builds the peer menu from the listings the application holds, without a request: fixed rows,
// then folders, then messages when asked for, until 91 entry rows are used. Folders come first, so
// with 91 of them no message is listed. Each entry row's value is its g_rows index, by which
// peer_menu_cback finds the entry.
void btui_mce_list_peer_folder(UINT8 inst, BOOLEAN with_messages) {
  if (inst >= BTAPP_MCE_NUM_INST) return;
  const tBTAPP_MCE_FOLDER_READER& f = app.folder[inst];
  const tBTAPP_MCE_ML_READER& m = app.ml[inst];
  const bool folders = f.active != FALSE;
  if (!folders && !(with_messages && m.active)) {
    // The box takes the peer menu's handle, so the later ways back treat it like the menu.
    ui.peer_menu = show_box("No Folders or No Connection", no_folder_cback, "Exit");
    return;
  }
  std::memset(g_peer_items, 0, sizeof g_peer_items);
  UINT8 n = 0;
  g_peer_items[n++] = {"Upload Msg->", kRowUpload, 1};
  g_peer_items[n++] = {"Get New MSG Size", kRowNewSize, 2};
  const bool at_root = app.inst[inst].cur_path[0] == '\0';
  if (!at_root) g_peer_items[n++] = {"Back to Root->", kRowBackToRoot, 3};
  int rows = 0;
  for (UINT16 i = 0; folders && i < f.entry_count && rows < kMaxPeerRows; ++i) {
    const tXML_FOLDER_ENTRY& e = f.entries[i];
    if (e.kind == XML_FOLDER_KIND_FILE || e.p_name == nullptr) continue;
    const std::string name(reinterpret_cast<const char*>(e.p_name), e.name_len);
    // At the root there is nothing above, so a parent entry is left out, as is the Back to Root
    // row.
    if (at_root && name == "..") continue;
    PeerRow& r = g_rows[rows];
    r = {e.p_name, e.name_len, {}, FALSE, i, inst};
    std::snprintf(r.text, sizeof r.text, "<%.*s>", kFolderNameShown, EscapeControlChars(name).c_str());
    g_peer_items[n] = {r.text, static_cast<uintptr_t>(rows), static_cast<UINT32>(n + 1)};
    ++n;
    ++rows;
  }
  for (UINT16 i = 0; with_messages && i < m.entry_count && rows < kMaxPeerRows; ++i) {
    const tXML_ML_ENTRY& e = m.entries[i];
    if (e.p_handle == nullptr || e.handle_len == 0) continue;
    PeerRow& r = g_rows[rows];
    r = {e.p_handle, e.handle_len, {}, TRUE, i, inst};
    btui_mce_handle_row(reinterpret_cast<const char*>(e.p_handle), e.handle_len, r.text, sizeof r.text);
    g_peer_items[n] = {r.text, static_cast<uintptr_t>(rows), static_cast<UINT32>(n + 1)};
    ++n;
    ++rows;
  }
  ui.peer_menu = show_menu(g_peer_items, n, peer_menu_cback, "Peer Dir", "Exit");
}

void btui_menu_mce_main() {
  if (!app.enabled) {
    text("Please use script cmd to enable MCE!!");
    APPL_TRACE_DEBUG("btapp_mce_init root=%d", ui.root);
    return;
  }
  // The display under the menu becomes the root. From here on the event handler lets results
  // through whenever something else is current, and btui_act_mce_back_to_root closes down to it.
  ui.root = current();
  static tBTUI_MENU_ITEM items[9];
  static const char* const kRows[] = {"Find MA Servers",  "Close connection",   "Msg Browsing",      "Start MN Server",
                                      "Stop MN Server",   "Msg Notification",   "Get MAS inst Info", "Toggle Trans"};
  std::memset(items, 0, sizeof items);
  // Values run from 1 to 8 in the order of kRows and are the cases of main_cback, so a row cannot
  // be moved without moving its case.
  for (UINT32 i = 0; i < 8; ++i) items[i] = {kRows[i], i + 1, i + 1};
  ui.main_menu = show_menu(items, 8, main_cback, "MCE");
  APPL_TRACE_DEBUG("btapp_mce_init root=%d main=%d", ui.root, ui.main_menu);
}

void btui_mce_init() {
  APPL_TRACE_DEBUG("btui_mce_init");
  btui_mce_cb = {};
  btui_mce_cb.selected = -1;
  btui_mce_cb.last_frac = kFracNone;
  btui_mce_cb.charset = kCharsetUtf8;
  btui_mce_filter = {};
  btui_mce_filter_current = FALSE;
  btui_cfg.mce_ui.p_event_hdlr = [](UINT32) { APPL_TRACE_DEBUG("btui_mce_event_hdlr ui_state %d", btui_cb.state); };
  btui_cfg.mce_ui.p_menu = btui_menu_mce_main;
  // The file lists are opened by platform functions, and these are the key callbacks for them:
  // first the one for uploads, then the one for reports.
  btui_mce_menu_actions = {upload_list_cback, rpt_list_cback};
  btui_mce_calls.enable();
}

// Takes the flow one step further per event. A usual run goes from the open event through the
// folder list and the message list to the peer menu. A failed step mostly closes back to the main
// menu or the peer menu and says which step it was; such a text is shown after the closing, so
// that the closing loop cannot take it down.
void btui_bta_mce_evt_hdlr(BT_HDR* p_msg) {
  const UINT8* p = reinterpret_cast<const UINT8*>(p_msg) + BTUI_MMI_MCE_DATA_OFFSET;
  const UINT16 event = p_msg->event;
  // Results count only while a menu or box lies over the root; at the root they belong to script
  // commands. The root is 0 until the main menu has been opened, so before that only the
  // notification event passes.
  if (!((ui.root != 0 && current() != ui.root) || event == BTUI_MMI_MCE_NOTIF)) {
    APPL_TRACE_DEBUG("At the root screen - Ignore MMI event for script initiated cmds");
    return;
  }
  const UINT8 status = p[0];
  // An index outside the table falls back to 0, so the accesses below stay in bounds. The
  // notification event has another layout: p[0] is its instance and the type text starts at p + 1,
  // so neither status nor idx applies to it.
  const UINT8 idx = p[1] < BTAPP_MCE_NUM_INST ? p[1] : 0;
  const bool ok = status == BTA_MCE_OK;
  switch (event) {
    case BTUI_MMI_MCE_ENABLE: APPL_TRACE_DEBUG("Rcv BTUI_MMI_MCE_ENABLE root=%d", ui.root); break;
    case BTUI_MMI_MCE_SDP_CBACK:
      // Here both bytes are results and p[1] is no instance index: either one being nonzero counts
      // as a failed search.
      if (p[0] == 0 && p[1] == 0) {
        show_server_menu();
      } else {
        btui_act_mce_back_to_main();
        text("SDP Searching   Failed");
      }
      break;
    case BTUI_MMI_MCE_SDP_ABORT_PENDING: ui.sdp_abort_box = btui_show_msg_box("SDP Abort.......Please Wait", nullptr); break;
    case BTUI_MMI_MCE_OPEN:
      if (ok && btapp_mce_get_inst_id_with_inst_idx(idx) != BTAPP_MCE_NO_INST) {
        ui.cur_inst = idx;
        // When p[2] is 0 the walk starts at once. Otherwise the first folder is reached in steps:
        // telecom now, with msg kept as the next; the first folder event changes to msg and clears
        // the next name, and the second finds none and starts the browsing setup.
        if (p[2] == 0) {
          btapp_mce_start_folder_walk(idx);
        } else {
          btapp_mce_set_first_folder_setup(idx, TRUE);
          if (btapp_mce_chdir(BTA_MCE_DIR_NAV_ROOT_OR_DOWN_ONE_LVL, "telecom", idx)) {
            app.inst[idx].ma_oper = BTAPP_MCE_OPER_SET_FOLDER;
            btapp_mce_set_next_folder(idx, "msg");
          } else {
            APPL_TRACE_ERROR("btui_bta_mce_evt_hdlr can not change to the telecom folder");
          }
        }
      } else {
        btui_act_mce_back_to_main();
        text("Open connection failed!");
      }
      break;
    case BTUI_MMI_MCE_CLOSE:
      btui_act_mce_back_to_main();
      APPL_TRACE_DEBUG(ok ? "Status OK" : "Status not OK");
      text(ok ? "Close connection completed!" : "Close connection failed!");
      break;
    case BTUI_MMI_MCE_UPDATE_INBOX: btapp_mce_start_browsing_setup(idx); break;
    case BTUI_MMI_MCE_GET_MSG:
      if (!ok) {
        btui_act_mce_back_to_folder_browsing();
        text("Get Msg         failed!");
      } else if (ui.last_frac != kFracNone && p[2] == 0 && ui.selected >= 0) {
        // More fractions follow: the next one is asked without a word on the display.
        ui.last_frac = kFracNext;
        const PeerRow& r = g_rows[ui.selected];
        const std::string h = selected_handle();
        btui_mce_calls.get_msg(btapp_mce_get_inst_id_with_inst_idx(idx), h.c_str(),
                               btapp_mce_is_attachment_included(r.inst, r.entry), kCharsetUtf8, kFracNext);
      } else {
        btui_act_mce_back_to_folder_browsing();
        text("Get Msg         completed!");
      }
      break;
    case BTUI_MMI_MCE_PUSH_MSG:
      btui_act_mce_back_to_folder_browsing();
      text(ok ? "Push msg        completed!" : "Push msg        failed!");
      break;
    case BTUI_MMI_MCE_NOTIF: {
      char type[BTUI_MMI_MCE_NOTIF_TYPE_LEN];
      btui_peer_text(p + 1, BTUI_MMI_MCE_NOTIF_TYPE_LEN - 1, type, sizeof type);
      char line[160];
      std::snprintf(line, sizeof line, "Rcv MAP-Event-Report: type = %s from %s server", type,
                    EscapeControlChars(server_name(p[0] < BTAPP_MCE_NUM_INST ? p[0] : 0)).c_str());
      text(line);
      break;
    }
    case BTUI_MMI_MCE_NOTIF_REG:
      // If the user has left the box, or the registration did not come from the menu, the result
      // is passed over in silence.
      if (current() != 0 && (current() == ui.reg_on_box || current() == ui.reg_off_box)) {
        btui_act_mce_back_to_main();
        text(ok ? "Notif reg       completed!" : "Notif reg       failed!");
      }
      break;
    case BTUI_MMI_MCE_SET_FOLDER_STS:
      if (ok && btapp_mce_get_inst_id_with_inst_idx(idx) != BTAPP_MCE_NO_INST) {
        btapp_mce_set_to_new_folder(idx);
        if (!btapp_mce_is_first_folder_setup(idx)) {
          btapp_mce_start_folder_walk(idx);
        } else if (btapp_mce_get_next_folder(idx)[0] != '\0') {
          const std::string next = btapp_mce_get_next_folder(idx);
          if (btapp_mce_chdir(BTA_MCE_DIR_NAV_ROOT_OR_DOWN_ONE_LVL, next.c_str(), idx)) {
            app.inst[idx].ma_oper = BTAPP_MCE_OPER_SET_FOLDER;
            btapp_mce_set_next_folder(idx, "");
          }
        } else {
          btapp_mce_set_first_folder_setup(idx, FALSE);
          btapp_mce_start_browsing_setup(idx);
        }
      } else {
        // The setup mark must not outlive a failed step, or the next folder change would be taken
        // for part of the setup.
        if (btapp_mce_is_first_folder_setup(idx)) btapp_mce_set_first_folder_setup(idx, FALSE);
        btui_act_mce_back_to_main();
        text("Dir change      failed!");
      }
      break;
    case BTUI_MMI_MCE_GET_FOLDER_LIST:
      if (!ok) {
        btapp_mce_set_browsing_setup(idx, FALSE);
        btui_act_mce_back_to_main();
        text("Get Folder List failed!");
      } else if (p[2] != 0) {
        // In the msg folder itself only the folders are shown; in any other the message list is
        // asked for, and the peer menu waits for its event.
        if (std::strcmp(app.inst[idx].cur_path, "\\telecom\\msg") == 0) {
          btui_mce_list_peer_folder(idx, FALSE);
        } else {
          btui_mce_calls.get_msg_list(btapp_mce_get_inst_id_with_inst_idx(idx), "",
                                      btui_mce_filter_current ? &btui_mce_filter : nullptr);
        }
      }
      break;
    case BTUI_MMI_MCE_GET_MSG_LIST:
      // The menu is built on p[2] alone, so a failed message listing can still show the folders;
      // the failure text then follows the menu.
      if (p[2] != 0) btui_mce_list_peer_folder(idx, TRUE);
      if (!ok) text("Get Msg List    failed!");
      break;
    case BTUI_MMI_MCE_SET_MSG_STS:
      // The status in the shown listing may be out of date now, so the folder is walked again and
      // the old menu closed; a failed change does the same.
      btapp_mce_start_folder_walk(idx);
      btui_act_mce_close_peer_menu_handle();
      text(ok ? "Set Msg Status  completed!" : "Set Msg Status  failed!", kStatusMs);
      break;
    case BTUI_MMI_MCE_MN_START:
    case BTUI_MMI_MCE_MN_STOP: {
      const bool start = event == BTUI_MMI_MCE_MN_START;
      const UINT32 box = start ? ui.mn_start_box : ui.mn_stop_box;
      APPL_TRACE_DEBUG("Rcv BTUI_MMI_MCE_MN_START handle=%d start_pending_handle=%d", current(), box);
      // Both ways end at the main menu; the result text appears only if the waiting box was still
      // current, that is, when the user had not left it.
      if (box != 0 && current() == box) {
        btui_act_mce_back_to_main();
        if (start) text(ok ? "MN Server       started!" : "MN Server       failed to start!");
        else text(ok ? "MN Server       stopped!" : "MN Server       failed to stop!");
      } else {
        APPL_TRACE_DEBUG("current handle not match");
        btui_act_mce_back_to_main();
      }
      break;
    }
    case BTUI_MMI_MCE_BACK_TO_ROOT: btui_act_mce_back_to_root(); break;
    case BTUI_MMI_MCE_DISABLE:
      APPL_TRACE_DEBUG("Rcv BTUI_MMI_MCE_DISABLE");
      btui_act_mce_back_to_root();
      break;
    default: break;
  }
}
