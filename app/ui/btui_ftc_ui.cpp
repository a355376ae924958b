// The file transfer client UI: its init, the "File Transfer" menus and the handler of the client
// application's MMI events.
#include <cstdio>
#include <cstring>
#include <string>

#include "app/btui_app.h"
#include "app/devdb/btui_devdb.h"
#include "app/disc/btapp_disc.h"
#include "app/dm/btui_dm_mmi.h"
#include "app/profiles/btapp_fs.h"
#include "app/profiles/btapp_ftc.h"
#include "app/ui/btui_device_lists.h"
#include "app/ui/btui_menu.h"
#include "app/ui/btui_obex_ui.h"
#include "base/trace.h"
#include "bta/sys/bta_sys.h"
#include "bta/obex/bta_fs_co.h"
#include "bta/obex/bta_ftc_api.h"
#include "host/btui_cfg.h"

// State shared by the menu callbacks and the event handler: display handles, the selected entry,
// the pending edit action and the flags that steer the next listing. btui_ftc_ui_init resets it.
tBTUI_FTC_UI btui_ftc_ui;

namespace {

// These numbers are compared with btapp_ftc_cb.service and with the service byte of the open
// event. The file transfer one is also a bit position: 1 << 8 gives the mask 0x100 for the device
// lists.
constexpr UINT8 kServiceOpp = 7;
constexpr UINT8 kServiceFtp = 8;
constexpr UINT8 kServiceBip = 11;
// The device manager's service mask of file transfer.
constexpr UINT32 kFtpServices = 1u << kServiceFtp;
// Values for btui_cb.state. The put and get values are read back in select_file_cback, which does
// not list the peer folder again while one of them is set.
constexpr UINT32 kStateLocalFiles = 0x40C;
constexpr UINT32 kStatePut = 0x40D;
constexpr UINT32 kStateGet = 0x40E;
constexpr UINT32 kStateRemove = 0x40F;
// From this version on, file_options offers copy, move and permission as well as get and delete.
constexpr UINT16 kVersionExtended = 0x0102;
constexpr int kShownNameLen = 16;
// Closes a rebuild makes at most while looking for the main menu: every display the tables hold.
constexpr int kMaxCloses = BTUI_MENU_CBACK_MAX + BTUI_MSGBOX_CBACK_MAX + BTUI_EDITBOX_CBACK_MAX;

// Row values of the peer folder menu's fixed rows; entry rows hold the entry's index.
constexpr uintptr_t kRowPutFile = 0x10000;
// The fixed row values start at 0x10000, above any entry index, so peer_folder_cback can tell both
// kinds apart by the value alone. Keep new fixed rows above that range too.
constexpr uintptr_t kRowNewFolder = 0x10001;
constexpr uintptr_t kRowDeleteFolder = 0x10002;
constexpr uintptr_t kRowBackToRoot = 0x10003;

// Kept in btui_ftc_ui.edit_action while the edit box is up, because its callback receives just a
// handle and a key and must learn from there what the typed text is for.
constexpr UINT8 kEditCopy = 3;
constexpr UINT8 kEditMove = 4;
constexpr UINT8 kEditPermission = 5;

// One entry row of the peer folder menu. p_name borrows the name held by the application's listing
// and is what requests are made with; text is the shortened form for the screen. The 3 extra bytes
// hold "<", ">" and the terminator.
struct ShownEntry {
  const char* p_name;
  char text[kShownNameLen + 3];
  BOOLEAN folder;
};
ShownEntry g_shown[BTUI_FTC_MAX_SHOWN];
// The menu has at most four fixed rows besides the entries, so at least the last element stays
// zero. Row texts point into g_shown, which is why both arrays live at file scope.
tBTUI_MENU_ITEM g_folder_items[BTUI_FTC_MAX_SHOWN + 5];

const char* workdir() { return btapp_ftc_cb.p_workdir != nullptr ? btapp_ftc_cb.p_workdir : ""; }
// A missing working folder reads as "", so it counts as the root as well.
bool at_root() { return workdir()[0] == '\0'; }
bool has_active_session() { return bta_fs_co_get_active_sess_cb(BTAPP_FTC_APP_ID) != nullptr; }

void show_text(const char* p_text, UINT32 ms = 3000) { btui_show_text(p_text, ms); }

// The platform hands out the current item untyped: a menu row under a menu, the typed text under
// an edit box. Use this one in menu callbacks and typed_text in edit box callbacks.
const tBTUI_MENU_ITEM* current_row() { return static_cast<const tBTUI_MENU_ITEM*>(btui_platform.current_item()); }
const char* typed_text() { return static_cast<const char*>(btui_platform.current_item()); }

// Closes the current display and the one under it.
void close_two() {
  // The current display is asked for again before the second close, because the first close
  // changes which one is on top.
  btui_close_display(btui_platform.current_display());
  btui_close_display(btui_platform.current_display());
}

UINT32 main_cback(UINT32 handle, UINT32 key);

// Closes what lies above the main menu, then the menu itself, and shows it anew so that its rows
// fit the present service and session. The loop is bounded, so it ends even if the stored handle
// is no longer among the displays.
void rebuild_main() {
  for (int i = 0; i < kMaxCloses && btui_platform.current_display() != btui_ftc_ui.main_menu; ++i) {
    btui_close_display(btui_platform.current_display());
  }
  if (btui_ftc_ui.main_menu != 0) btui_close_display(btui_ftc_ui.main_menu);
  btui_menu_ftc_main();
}

// ----- Connection menus -----------------------------------------------------------------------------

void act_connect() {
  show_text("Opening...");
  // Goes down to the main menu but leaves it standing, unlike rebuild_main; it is rebuilt when the
  // open event arrives. The test for 0 ends the loop once no display is left.
  for (int i = 0; i < kMaxCloses && btui_platform.current_display() != btui_ftc_ui.main_menu &&
                  btui_platform.current_display() != 0;
       ++i) {
    btui_close_display(btui_platform.current_display());
  }
  btapp_ftc_open(FALSE);
}

void act_delete() {
  const auto* p_dev = static_cast<const tBTUI_REM_DEVICE*>(btui_cb.p_selected_rem_device);
  if (p_dev == nullptr) return;
  BD_ADDR addr;
  // The address is copied out and the selection cleared before the delete, so that neither the
  // call nor later code depends on the record being removed.
  bdaddr_copy(addr, p_dev->bd_addr);
  btui_cb.p_selected_rem_device = nullptr;
  btui_delete_device(addr);
  rebuild_main();
  show_text("Device Deleted");
}

void show_device_menu(BOOLEAN saved) {
  // Both variants have two rows: a saved device can be deleted, one that is not saved can be
  // saved.
  const tBTUI_MENU_PAIR rows[] = {{"Connect", act_connect}, saved ? tBTUI_MENU_PAIR{"Delete ", act_delete}
                                                                  : tBTUI_MENU_PAIR{"Save", btui_device_menu_save}};
  btui_show_device_menu(saved, rows, 2);
}

void saved_back(UINT32) { rebuild_main(); }

const tBTUI_DEVICE_LISTS kDeviceLists = {kFtpServices, BTUI_COD_OBJECT_TRANSFER, 0, nullptr, show_device_menu, saved_back};

void view_devices() { btui_show_device_lists(&kDeviceLists); }

void act_resume() { btapp_ftc_resume(); }

void menu_open_connection() {
  std::memset(btui_menu_items, 0, sizeof(btui_menu_items));
  const tBTUI_MENU_PAIR rows[] = {{"View Devices", view_devices}, {"Resume Connection", act_resume}};
  // The resume row comes last, so filling one row instead of two leaves it out when no session is
  // suspended.
  const int count = btui_menu_fill_items(bta_fs_co_num_suspended_session(BTAPP_FTC_APP_ID) > 0 ? 2 : 1,
                                         btui_menu_items, 0, rows);
  const UINT32 h = btui_show_menu(btui_menu_items, static_cast<UINT8>(count), btui_menu_item_cback, "Open Connection");
  btui_platform.set_soft_keys(h, "Back", nullptr);
}

// ----- Local files and transfers --------------------------------------------------------------------

void select_file_cback(UINT32 handle, UINT32 key, const tBTUI_MENU_ITEM* p_item);

void view_files() {
  btui_cb.state = kStateLocalFiles;
  // The count is kept for send_file, which checks the chosen position against it. The first
  // argument is TRUE for service 11, whose files are sent with image properties.
  btui_ftc_ui.local_count =
      btui_ftc_list_local_files(btapp_ftc_cb.service == kServiceBip ? TRUE : FALSE, select_file_cback);
}

// The index counts from 1: the list callback adds 1 to the row value, so row value 0 asks for file
// 1. With three files listed, 3 is accepted and 4 is refused with a text.
void send_file(int index) {
  char path[BTAPP_FTC_PATH_LEN];
  tBTAPP_FTC_IMG_PROPS props = {};
  if (index > btui_ftc_ui.local_count || !btui_ftc_get_file_path(index, path, sizeof path, &props)) {
    show_text("Can not process the selected file");
    return;
  }
  btui_cb.state = kStatePut;
  show_text("Sending File on BT...", 1500);
  // The properties filled in by btui_ftc_get_file_path go along for the imaging service; the other
  // services pass null.
  btapp_ftc_put_file(path, btapp_ftc_cb.service == kServiceBip ? reinterpret_cast<const UINT8*>(&props) : nullptr);
}

// The local file list: a chosen file is sent; Back closes the list and, for file transfer, the
// peer folder menu under it, which is listed again unless a transfer runs.
void select_file_cback(UINT32 handle, UINT32 key, const tBTUI_MENU_ITEM* p_item) {
  if (key == BTUI_KEY_SELECT) {
    // The bound is checked on the unsigned row value before it is narrowed to int, so an oversized
    // value cannot turn into a negative index.
    if (p_item != nullptr && p_item->value < static_cast<uintptr_t>(BTAPP_FTC_MAX_LOCAL_FILES)) {
      send_file(static_cast<int>(p_item->value) + 1);
    } else {
      show_text("Can not process the selected file");
    }
    return;
  }
  if (key != BTUI_KEY_SOFT1) return;
  btui_close_display(handle);
  // For this service the list was opened from the peer folder menu, which still lies under it. The
  // other two services open it from the main menu and have no peer menu to close.
  if (btapp_ftc_cb.service == kServiceFtp) {
    APPL_TRACE_DEBUG("closing peer menu handle:%d", btui_ftc_ui.peer_menu);
    btui_close_display(btui_ftc_ui.peer_menu);
    if (btui_cb.state != kStatePut && btui_cb.state != kStateGet) btui_ftc_refresh_peer_folder();
  }
}

// ----- Peer folder ----------------------------------------------------------------------------------

const ShownEntry* selected() { return btui_ftc_ui.selected < 0 ? nullptr : &g_shown[btui_ftc_ui.selected]; }
// Gives "" when nothing is selected (index -1) or the entry has no name, so callers can compare
// and print without a null test.
const char* selected_name() {
  const ShownEntry* p = selected();
  return p != nullptr && p->p_name != nullptr ? p->p_name : "";
}

// Either key removes the question and the file options menu under it, which leaves the peer folder
// menu on top. The state changes to "get" just when a request was made.
UINT32 get_file_cback(UINT32 handle, UINT32 key) {
  if (key == BTUI_KEY_SOFT1) {
    close_two();
    show_text("Receiving File on BT...", 1500);
    // The application refuses a name that would leave its folder.
    if (btapp_ftc_cb.is_open != 0) {
      btapp_ftc_get_file(selected_name());
      btui_cb.state = kStateGet;
    } else {
      show_text("GET FILE FAILED (Resources)");
    }
  } else if (key == BTUI_KEY_SOFT2) {
    btui_close_display(handle);
    btui_close_display(btui_platform.current_display());
  }
  return 0;
}

void act_get() {
  // Static, because the box stays up after this function has returned.
  static char text[BTUI_FTC_TEXT_LEN];
  char name[kShownNameLen * 4 + 1];
  // The name comes from the peer, so it goes through btui_peer_text before it is shown. The buffer
  // takes 16 * 4 = 64 characters and the terminator.
  btui_peer_text(reinterpret_cast<const UINT8*>(selected_name()), BTAPP_FTC_PATH_LEN, name, sizeof name);
  std::snprintf(text, sizeof text, " Do you want to get file %s ?", name);
  const UINT32 h = btui_show_msg_box(text, get_file_cback);
  btui_platform.set_soft_keys(h, "Ok", "Cancel");
}

// Asks the application to remove either the working folder or the selected entry; the outcome
// comes later as a remove event. The flag delete_current decides, so whoever opens the question
// must have set it.
UINT32 delete_cback(UINT32 handle, UINT32 key) {
  if (key == BTUI_KEY_SOFT1) {
    if (btui_ftc_ui.delete_current) {
      // The working folder: the application goes up first, then removes it.
      btapp_ftc_remove(workdir(), TRUE);
    } else {
      const ShownEntry* p = selected();
      btapp_ftc_remove(selected_name(), p != nullptr && p->folder ? TRUE : FALSE);
    }
    btui_close_display(handle);
    btui_cb.state = kStateRemove;
  } else if (key == BTUI_KEY_SOFT2) {
    btui_close_display(handle);
  }
  return 0;
}

void act_delete_item() {
  static char text[BTUI_FTC_TEXT_LEN];
  const ShownEntry* p = selected();
  // The row for deleting the working folder sets delete_current and clears the selection, so there
  // is no entry name to show and the question speaks of the current folder.
  if (btui_ftc_ui.delete_current || std::strcmp(selected_name(), "..") == 0) {
    std::snprintf(text, sizeof text, " Do you want to delete current folder?");
  } else {
    char name[kShownNameLen * 4 + 1];
    btui_peer_text(reinterpret_cast<const UINT8*>(selected_name()), BTAPP_FTC_PATH_LEN, name, sizeof name);
    std::snprintf(text, sizeof text, " Do you want to delete %s ?", name);
  }
  // A file's question comes from the options menu, which is closed here so that the box lies on
  // the peer folder menu. For the working folder the peer folder menu itself is on top and has to
  // stay.
  if (p != nullptr && !p->folder) btui_close_display(btui_platform.current_display());
  const UINT32 h = btui_show_msg_box(text, delete_cback);
  btui_platform.set_soft_keys(h, "Ok", "Cancel");
}

// Done runs the stored action with the typed text, and both keys then close the edit box and the
// options menu under it. The text must be read before the closes, while the edit box is still the
// current display.
UINT32 action_edit_cback(UINT32 handle, UINT32 key) {
  if (key == BTUI_KEY_SOFT1) {
    const char* p_text = typed_text();
    if (p_text == nullptr) p_text = "";
    switch (btui_ftc_ui.edit_action) {
      case kEditCopy: btapp_ftc_copy_file(selected_name(), p_text); break;
      case kEditMove: btapp_ftc_move_file(selected_name(), p_text); break;
      case kEditPermission: {
        UINT8 perm[3];
        // A text that does not parse sends nothing to the peer, but the displays are closed all
        // the same, so the user starts again from the file's options.
        if (btui_ftc_parse_permission(p_text, perm)) {
          btapp_ftc_set_permission(selected_name(), perm[0], perm[1], perm[2]);
        } else {
          show_text("invalid permission!!");
        }
        break;
      }
      default: break;
    }
  }
  if (key == BTUI_KEY_SOFT1 || key == BTUI_KEY_SOFT2) {
    btui_close_display(handle);
    btui_close_display(btui_platform.current_display());
  }
  return 0;
}

void edit_action(UINT8 action) {
  // Stored before the box is shown, since action_edit_cback looks it up when the key arrives.
  btui_ftc_ui.edit_action = action;
  const UINT32 h = btui_show_edit_box(2, action_edit_cback,
                                      action == kEditPermission ? "Enter Permission: " : "Enter Dest name: ");
  btui_platform.set_soft_keys(h, "Done", "Cancel");
}

// A null text is passed on as an empty name. One display is closed here, not two, because the edit
// box was opened straight from the peer folder menu.
UINT32 mkdir_cback(UINT32 handle, UINT32 key) {
  if (key == BTUI_KEY_SOFT1) {
    const char* p_text = typed_text();
    btapp_ftc_mkdir(p_text != nullptr ? p_text : "");
  }
  if (key == BTUI_KEY_SOFT1 || key == BTUI_KEY_SOFT2) btui_close_display(handle);
  return 0;
}

void create_folder() {
  const UINT32 h = btui_show_edit_box(1, mkdir_cback, "Enter name: ");
  btui_platform.set_soft_keys(h, "Done", "Cancel");
}

void file_options() {
  // The rows are ordered so that a shorter count drops the extended actions: 2 keeps get and
  // delete, 5 takes them all. The lambdas capture nothing, so they convert to the plain function
  // pointers a row holds.
  const tBTUI_MENU_PAIR rows[] = {{"Get File", act_get},
                                  {"Delete File", act_delete_item},
                                  {"Copy File", [] { edit_action(kEditCopy); }},
                                  {"Move File", [] { edit_action(kEditMove); }},
                                  {"Set Permission", [] { edit_action(kEditPermission); }}};
  std::memset(btui_menu_items, 0, sizeof(btui_menu_items));
  const int count =
      btui_menu_fill_items(btapp_ftc_cb.version >= kVersionExtended ? 5 : 2, btui_menu_items, 0, rows);
  const UINT32 h = btui_show_menu(btui_menu_items, static_cast<UINT8>(count), btui_menu_item_cback, "FILE OPTION");
  btui_platform.set_soft_keys(h, "Back", nullptr);
}

UINT32 no_folders_cback(UINT32 handle, UINT32 key) { return key == BTUI_KEY_SOFT1 ? btui_close_display(handle) : 0; }

UINT32 peer_folder_cback(UINT32 handle, UINT32 key) {
  // Exit closes the menu without asking the application to close the connection.
  if (key == BTUI_KEY_SOFT1) return btui_close_display(handle);
  if (key == BTUI_KEY_SOFT2) {
    btapp_ftc_suspend();
    return 0;
  }
  if (key != BTUI_KEY_SELECT) return 0;
  const tBTUI_MENU_ITEM* p_item = current_row();
  if (p_item == nullptr) return 0;
  switch (p_item->value) {
    case kRowPutFile: view_files(); break;
    case kRowNewFolder: create_folder(); break;
    case kRowDeleteFolder:
      // With no entry selected and delete_current set, act_delete_item and delete_cback work on
      // the working folder instead of an entry.
      btui_ftc_ui.selected = -1;
      btui_ftc_ui.delete_current = TRUE;
      act_delete_item();
      break;
    // A null folder with flag 0 is the request for the root; below, ".." goes with flag 1 and a
    // named folder with flag 0.
    case kRowBackToRoot: btui_act_chdir(nullptr, 0); break;
    default: {
      // What is not a fixed row must be an index below the number of entries last listed; a larger
      // value is ignored before it can index g_shown.
      if (p_item->value >= static_cast<uintptr_t>(btui_ftc_ui.shown)) return 0;
      const ShownEntry& e = g_shown[p_item->value];
      if (e.folder) {
        btui_act_chdir(e.p_name, std::strcmp(e.p_name, "..") == 0 ? 1 : 0);
      } else {
        // The file actions and their callbacks find the entry through this index, so it is set
        // before the options menu opens. Clearing delete_current undoes an earlier choice of the
        // folder row.
        btui_ftc_ui.selected = static_cast<int>(p_item->value);
        btui_ftc_ui.delete_current = FALSE;
        file_options();
      }
      break;
    }
  }
  return 0;
}

// ----- Transfer texts -------------------------------------------------------------------------------

void transfer_text(const BT_HDR* p_msg, bool put) {
  const UINT8* p = reinterpret_cast<const UINT8*>(p_msg);
  const UINT8 status = p[BTUI_MMI_FTC_STATUS_OFFSET];
  UINT32 rate;
  UINT32 bytes;
  std::memcpy(&rate, p + BTUI_MMI_FTC_RATE_OFFSET, sizeof rate);
  std::memcpy(&bytes, p + BTUI_MMI_FTC_BYTES_OFFSET, sizeof bytes);
  char text[BTUI_FTC_TEXT_LEN];
  switch (status) {
    case BTA_FTC_OK:
      if (bytes > 999) {
        std::snprintf(text, sizeof text, "Transfer Complete: %uk total (%ukBps)", bytes / 1000, rate);
      } else {
        std::snprintf(text, sizeof text, "Transfer Complete: %u total (%ukBps)", bytes, rate);
      }
      break;
    case BTA_FTC_NO_PERMISSION: std::snprintf(text, sizeof text, "Transfer Failed No permission "); break;
    case BTA_FTC_NOT_FOUND:
      std::snprintf(text, sizeof text, "%s",
                    put ? "Transfer Failed, File Not Found" : "Transfer Failed, File Not Found,   File Name Too Big");
      break;
    case BTA_FTC_FULL: std::snprintf(text, sizeof text, "Transfer Failed, Full or Too Big"); break;
    case BTA_FTC_ABORTED: std::snprintf(text, sizeof text, "Transfer Aborted"); break;
    default: std::snprintf(text, sizeof text, "Transfer Failed"); break;
  }
  APPL_TRACE_EVENT("%s", text);
  show_text(text);
}

// Decides whether a listing event redraws the peer folder menu. Failed, unfinished and
// empty-result events leave the menu as it is, and so does a folder removal still under way, whose
// intermediate listings are not for the user.
void on_listing(const UINT8* p) {
  tBTAPP_FTC_CB& cb = btapp_ftc_cb;
  const UINT8 status = p[BTUI_MMI_FTC_STATUS_OFFSET];
  if (status != 0) {
    // During a folder removal a failed listing is passed over without a text, and the pending
    // operation stays set.
    if (cb.pending_op != BTAPP_FTC_PENDING_REMOVE_DIR) {
      show_text("Directory listing failed");
      cb.pending_op = 0;
    }
    return;
  }
  if (cb.pending_op == BTAPP_FTC_PENDING_REMOVE_DIR || p[BTUI_MMI_FTC_FINAL_OFFSET] == 0 ||
      p[BTUI_MMI_FTC_RESULT_OFFSET] == 0) {
    return;
  }
  // The first listing after an open has no older peer menu to replace, so nothing is closed;
  // closing here would take away the main menu.
  if (btui_ftc_ui.first_listing) {
    btui_ftc_list_peer_folder(TRUE);
    btui_ftc_ui.first_listing = FALSE;
    return;
  }
  APPL_TRACE_DEBUG("FTC: Directory listing: list_refresh? %d", cb.refresh);
  // Without the refresh flag the old menu is still on top and has to go before the new one is
  // shown. The flag counts for one listing and is cleared at once.
  if (!cb.refresh) btui_close_display(btui_platform.current_display());
  cb.refresh = FALSE;
  btui_ftc_list_peer_folder(TRUE);
  // The success texts wait for the new listing, so they appear over a menu that already shows the
  // change. The pending operation is cleared last because both tests read it.
  if (cb.pending_op == BTAPP_FTC_PENDING_MKDIR) show_text("Directory Created (or existed)");
  if (cb.pending_op == BTAPP_FTC_PENDING_REMOVE) show_text("Delete Succeeded.");
  cb.pending_op = 0;
}

}  // namespace

// Reads up to three octal digits into out; a missing or other character counts as 0. So "754"
// gives 7, 5, 4 and "7" gives 7, 0, 0, both accepted, while "064", an empty text and null are
// refused because the first digit is 0.
BOOLEAN btui_ftc_parse_permission(const char* p_text, UINT8 out[3]) {
  const size_t len = p_text != nullptr ? strnlen(p_text, 3) : 0;
  for (size_t i = 0; i < 3; ++i) {
    out[i] = i < len && p_text[i] >= '0' && p_text[i] <= '7' ? static_cast<UINT8>(p_text[i] - '0') : 0;
  }
  return out[0] != 0 ? TRUE : FALSE;
}

void btui_ftc_list_peer_folder(BOOLEAN show_folders) {
  const tBTAPP_FTC_CB& cb = btapp_ftc_cb;
  if (cb.is_open == 0) {
    // The box's handle is stored as the peer menu, so code that closes the peer menu closes this
    // box too.
    btui_ftc_ui.peer_menu = btui_show_msg_box("No Folders or No Connection", no_folders_cback);
    btui_platform.set_soft_keys(btui_ftc_ui.peer_menu, "Exit", nullptr);
    btui_ftc_ui.listing_shown = TRUE;
    return;
  }
  int n = 0;
  auto add = [&n](const char* p_text, uintptr_t value) {
    // The third field is the row's position counted from 1, while the value tells the callback
    // what was chosen.
    g_folder_items[n] = {p_text, value, static_cast<UINT32>(n + 1)};
    ++n;
  };
  std::memset(g_folder_items, 0, sizeof g_folder_items);
  add("Put File->", kRowPutFile);
  add("New Folder->", kRowNewFolder);
  const bool empty = cb.empty_folder || cb.entry_count == 0;
  // Offered just for an empty folder below the root, because this row removes the working folder
  // itself.
  if (!at_root() && empty) add("Delete Folder->", kRowDeleteFolder);
  if (!at_root()) add("Back to Root->", kRowBackToRoot);
  btui_ftc_ui.shown = 0;
  const int limit = cb.is_open < BTUI_FTC_MAX_SHOWN ? cb.is_open : BTUI_FTC_MAX_SHOWN;
  for (int i = 0; i < cb.entry_count && i < BTAPP_FTC_FOLDER_ENTRIES && btui_ftc_ui.shown < limit; ++i) {
    const tXML_FOLDER_ENTRY& e = cb.entries.folder[i];
    const bool folder = e.kind == XML_FOLDER_KIND_FOLDER;
    // Skipped folders take no place in g_shown, so row values index g_shown and not the
    // application's entries. If the first entry is a hidden folder, the file after it gets row
    // value 0.
    if (folder && !show_folders) continue;
    const char* p_name = e.p_name != nullptr ? reinterpret_cast<const char*>(e.p_name) : "";
    ShownEntry& s = g_shown[btui_ftc_ui.shown];
    // The name is kept as the peer sent it, because requests must use that form and not the
    // escaped, shortened text of the row.
    s.p_name = p_name;
    s.folder = folder ? TRUE : FALSE;
    // A peer's name: escaped, at most 16 characters on the row.
    std::string shown = EscapeControlChars(std::string_view(p_name, strnlen(p_name, e.name_len)));
    // The cut comes after escaping, so escape characters count towards the 16. With the folder
    // brackets that makes at most 18 characters and a terminator, which fits text exactly.
    if (shown.size() > kShownNameLen) shown.resize(kShownNameLen);
    std::snprintf(s.text, sizeof s.text, folder ? "<%s>" : "%s", shown.c_str());
    add(s.text, static_cast<uintptr_t>(btui_ftc_ui.shown));
    ++btui_ftc_ui.shown;
  }
  btui_ftc_ui.peer_menu = btui_show_menu(g_folder_items, static_cast<UINT8>(n), peer_folder_cback, "Peer Dir");
  // The suspend key gets a label just while a session is active; null leaves it without one.
  btui_platform.set_soft_keys(btui_ftc_ui.peer_menu, "Exit", has_active_session() ? "Suspend" : nullptr);
  btui_ftc_ui.listing_shown = TRUE;
}

void btui_menu_ftc_main() {
  std::memset(btui_menu_items, 0, sizeof(btui_menu_items));
  int n = 0;
  // The codes are what main_cback switches on and are independent of the position: with no active
  // session, "Abort Transfer" is the fourth row but has code 9. A new row needs its own code
  // there.
  auto add = [&n](const char* p_text, uintptr_t code) {
    btui_menu_items[n] = {p_text, code, static_cast<UINT32>(n + 1)};
    ++n;
  };
  add("Open connection", 1);
  add("Close connection", 2);
  // Services other than these two, including none chosen yet, get the folder listing row.
  if (btapp_ftc_cb.service == kServiceOpp) {
    add("Send file", 4);
  } else if (btapp_ftc_cb.service == kServiceBip) {
    add("Send Image", 5);
  } else {
    add("Folder Listing", 3);
  }
  if (has_active_session()) add("Suspend Conn", 7);
  add("Abort Transfer", 9);
  btui_ftc_ui.main_menu = btui_show_menu(btui_menu_items, static_cast<UINT8>(n), main_cback, "File Transfer");
  btui_platform.set_soft_keys(btui_ftc_ui.main_menu, "Back", nullptr);
  btui_ftc_ui.main_shown = TRUE;
}

namespace {

UINT32 main_cback(UINT32 handle, UINT32 key) {
  if (key == BTUI_KEY_SOFT1) {
    // Cleared so that a later close event does not bring back a menu the user has left.
    btui_ftc_ui.main_shown = FALSE;
    return btui_close_display(handle);
  }
  if (key != BTUI_KEY_SELECT) return 0;
  const tBTUI_MENU_ITEM* p_item = current_row();
  if (p_item == nullptr) return 0;
  switch (p_item->value) {
    case 1: menu_open_connection(); break;
    case 2:
      show_text("Closing...");
      btapp_ftc_close();
      break;
    case 3: btui_ftc_refresh_peer_folder(); break;
    case 4:
    // Both codes open the same list, since view_files looks at the service itself to choose files
    // or images.
    case 5: view_files(); break;
    case 7:
      show_text("Suspending...");
      btapp_ftc_suspend();
      break;
    case 9:
      show_text("Aborting...");
      btapp_ftc_abort();
      break;
    default: break;
  }
  return 0;
}

}  // namespace

void btui_ftc_ui_init() {
  btui_ftc_ui = {};
  // The reset above leaves 0, which would mean the first entry; -1 means that none is selected.
  btui_ftc_ui.selected = -1;
  btui_cfg.ftc_ui.p_event_hdlr = [](UINT32) { APPL_TRACE_DEBUG("btui_ftc_event_hdlr ui_state %d", btui_cb.state); };
  btui_cfg.ftc_ui.p_menu = btui_menu_ftc_main;
  btui_obex_ui_enables.ftc();
}

void btui_bta_ftc_evt_hdlr(BT_HDR* p_msg) {
  const UINT8* p = reinterpret_cast<const UINT8*>(p_msg);
  const UINT8 status = p[BTUI_MMI_FTC_STATUS_OFFSET];
  char text[BTUI_FTC_TEXT_LEN];
  switch (p_msg->event) {
    case BTUI_MMI_FTC_ENABLE:
      // The first enable event passes silently; later ones show a text.
      if (!btui_ftc_ui.enabled_seen) {
        btui_ftc_ui.enabled_seen = TRUE;
      } else {
        show_text("FT Client Enabled");
      }
      break;
    case BTUI_MMI_FTC_OPEN: {
      const UINT8 service = p[BTUI_MMI_FTC_SERVICE_OFFSET];
      if (service == kServiceOpp) {
        std::snprintf(text, sizeof text, "FTC CONNECTION OPEN...[%s]", "OPP");
      } else if (service == kServiceFtp) {
        std::snprintf(text, sizeof text, "FTC CONNECTION OPEN...%s", "FTP");
      } else if (service == kServiceBip) {
        std::snprintf(text, sizeof text, "FTC CONNECTION OPEN...[%s] Getting Imaging capabilities", "BIP");
      } else {
        std::snprintf(text, sizeof text, "FTC CONNECTION OPEN...[unknown]");
      }
      // Set before the first listing can arrive, so that on_listing closes no display for it. The
      // main menu is then rebuilt for the new service, and the text comes last because the rebuild
      // closes displays.
      btui_ftc_ui.first_listing = TRUE;
      rebuild_main();
      show_text(text);
      break;
    }
    case BTUI_MMI_FTC_BI_CAPS: show_text("Got Imaging capabilities"); break;
    case BTUI_MMI_FTC_THUMBNAIL: show_text("sending the thumbnail"); break;
    case BTUI_MMI_FTC_CLOSE:
      // The rebuild closes the peer folder menu along with everything else above the main menu, so
      // its stored handle is dropped. If the user has left the main menu, just the text appears.
      if (btui_ftc_ui.main_shown) {
        rebuild_main();
        btui_ftc_ui.peer_menu = 0;
        btui_cb.dialog_busy = FALSE;
      }
      show_text("Connection Closed");
      break;
    case BTUI_MMI_FTC_LIST: on_listing(p); break;
    case BTUI_MMI_FTC_REMOVE:
      if (status != 0) {
        APPL_TRACE_DEBUG("File Transfer Client Remove Failure: %d", status);
        show_text("Delete Failed.", 1500);
        // Without this, the next successful listing would report a delete that failed.
        btapp_ftc_cb.pending_op = 0;
      } else {
        // Lists the working folder again; on_listing then redraws the menu and shows the success
        // text for the pending removal.
        BTA_FtcListDir(".");
      }
      break;
    case BTUI_MMI_FTC_MKDIR:
      if (status != 0) {
        show_text("FTC Make DIR Failed.", 1500);
        btapp_ftc_cb.pending_op = 0;
      } else {
        // Just traced here, as on_listing tells the user once the folder has been listed with the
        // directory pending.
        APPL_TRACE_DEBUG("File Transfer Client Make DIR Complete");
      }
      break;
    case BTUI_MMI_FTC_CHDIR:
      // A successful change shows no text of its own.
      if (status != 0) show_text("dir change failed");
      break;
    case BTUI_MMI_FTC_PUT: transfer_text(p_msg, true); break;
    case BTUI_MMI_FTC_COPY:
    case BTUI_MMI_FTC_MOVE:
    case BTUI_MMI_FTC_PERMISSION: {
      const char* p_what = p_msg->event == BTUI_MMI_FTC_COPY   ? "COPY"
                           : p_msg->event == BTUI_MMI_FTC_MOVE ? "MOVE"
                                                               : "PERMISSION";
      if (status != 0) {
        std::snprintf(text, sizeof text, "FTC %s Failed", p_what);
        show_text(text, 1500);
      } else {
        APPL_TRACE_DEBUG("File Transfer Client %s Complete", p_what);
      }
      break;
    }
    case BTUI_MMI_FTC_GET: transfer_text(p_msg, false); break;
    default: break;
  }
}
