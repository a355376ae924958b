// The phone book client UI: its init, the "Phone Book Access Client" menus with the phone book
// folder tree, and the handler of the client application's MMI events.
#include <cstdio>
#include <cstring>
#include <string>

#include "app/btui_app.h"
#include "app/devdb/btui_devdb.h"
#include "app/disc/btapp_disc.h"
#include "app/dm/btui_dm_mmi.h"
#include "app/profiles/btapp_pbc.h"
#include "app/ui/btui_device_lists.h"
#include "app/ui/btui_menu.h"
#include "app/ui/btui_obex_ui.h"
#include "base/trace.h"
#include "bta/sys/bta_sys.h"
#include "host/btui_cfg.h"

tBTUI_PBC_UI btui_pbc_ui;
tBTUI_PBC_CALLS btui_pbc_calls;

void btui_pbc_calls_reset() {
  btui_pbc_calls = {btapp_pbc_open, btapp_pbc_close, btapp_pbc_chdir, btapp_pbc_get_phonebook, btapp_pbc_list_vards,
                    btapp_pbc_get_vcard};
}

namespace {

// Fills the call table during static initialisation. It has to stay below the definition of
// btui_pbc_calls, since objects in one file are initialised in order.
[[maybe_unused]] const bool g_defaults = (btui_pbc_calls_reset(), true);

constexpr UINT8 kServicePbap = 20;
constexpr UINT32 kStateMain = 0xB00;
constexpr UINT32 kStateGetCard = 0xB04;
constexpr UINT32 kStateIdle = 1;
constexpr UINT8 kPendingQuiet = 2;
constexpr int kShownNameLen = 16;
// As many closes as there are callback slots for menus, message boxes and edit boxes together,
// which bounds the loop in close_down_to_main.
constexpr int kMaxCloses = BTUI_MENU_CBACK_MAX + BTUI_MSGBOX_CBACK_MAX + BTUI_EDITBOX_CBACK_MAX;

// The phone book folders: name and the code of the folder holding it.
struct Folder {
  const char* p_name;
  UINT8 parent;
};
// The index is the folder code, so entries must not be moved. Codes 0 to 2 stand for the root and
// the two moves "to root" and "up"; the rest are real folders. For example, 16 is "mch" with
// parent 5, which is "telecom" with parent 4, "SIM1".
constexpr Folder kFolders[] = {
    {"", 0},    {"", 0},    {"..", 0},  {"telecom", 0}, {"SIM1", 0}, {"telecom", 4}, {"pb", 3}, {"ich", 3}, {"och", 3},
    {"mch", 3}, {"cch", 3}, {"spd", 3}, {"fav", 3},     {"pb", 5},   {"ich", 5},     {"och", 5}, {"mch", 5}, {"cch", 5},
};
constexpr UINT8 kRoot = 0;
constexpr UINT8 kGoRoot = 1;
constexpr UINT8 kGoUp = 2;
constexpr UINT8 kTelecom = 3;
constexpr UINT8 kSim1 = 4;
constexpr UINT8 kSimTelecom = 5;
constexpr UINT8 kFirstBook = 6;
constexpr UINT8 kLastFolder = 17;

bool pbap_open() { return btapp_pbc_state.service == kServicePbap; }
void show_text(const char* p_text, UINT32 ms = 3000) { btui_show_text(p_text, ms); }
// The platform returns one untyped pointer for the current item. It is a menu row while a menu is
// on top and the typed string while an edit box is, so each helper may be used only from the
// callback of its own kind of display.
const tBTUI_MENU_ITEM* current_row() { return static_cast<const tBTUI_MENU_ITEM*>(btui_platform.current_item()); }
const char* typed_text() { return static_cast<const char*>(btui_platform.current_item()); }

// Closes the top display again and again until the main menu is on top or nothing is left. The
// count ends the loop even if a close does not change what is on top.
void close_down_to_main() {
  for (int i = 0; i < kMaxCloses && btui_platform.current_display() != btui_pbc_ui.main_menu &&
                  btui_platform.current_display() != 0;
       ++i) {
    btui_close_display(btui_platform.current_display());
  }
}

// The main menu's rows depend on the session and the folder, so it is closed and built anew. Its
// old copy is closed only when it is really on top; otherwise the new menu opens over whatever is
// there.
void refresh_main() {
  if (btui_pbc_ui.main_shown) close_down_to_main();
  if (btui_pbc_ui.main_menu != 0 && btui_platform.current_display() == btui_pbc_ui.main_menu) {
    btui_close_display(btui_pbc_ui.main_menu);
  }
  btui_menu_pbc_main();
}

// ----- Connection menus -----------------------------------------------------------------------------

const tBTUI_REM_DEVICE* selected_device() { return static_cast<const tBTUI_REM_DEVICE*>(btui_cb.p_selected_rem_device); }

void act_connect() {
  show_text("Opening...");
  close_down_to_main();
  btui_pbc_calls.open();
}

void act_delete() {
  const tBTUI_REM_DEVICE* p_dev = selected_device();
  if (p_dev == nullptr) return;
  BD_ADDR addr;
  // The address is copied and the selection cleared before the delete, because the selection
  // points at the device's record, which must not be used once it is deleted.
  bdaddr_copy(addr, p_dev->bd_addr);
  btui_cb.p_selected_rem_device = nullptr;
  btui_delete_device(addr);
  // Two displays are closed, each time the one then on top, before the main menu is rebuilt.
  btui_close_display(btui_platform.current_display());
  btui_close_display(btui_platform.current_display());
  refresh_main();
  show_text("Device Deleted");
}

void show_device_menu(BOOLEAN saved) {
  const tBTUI_MENU_PAIR rows[] = {{"Connect", act_connect}, saved ? tBTUI_MENU_PAIR{"Delete ", act_delete}
                                                                  : tBTUI_MENU_PAIR{"Save", btui_device_menu_save}};
  btui_show_device_menu(saved, rows, 2);
}

constexpr UINT32 kPbapServices = 0x100000;

// Closes the list itself and the display that was under it, then rebuilds the main menu.
void saved_back(UINT32 handle) {
  btui_close_display(handle);
  btui_close_display(btui_platform.current_display());
  refresh_main();
}

const tBTUI_DEVICE_LISTS kDeviceLists = {kPbapServices, BTUI_COD_OBJECT_TRANSFER, 0, nullptr, show_device_menu, saved_back};

void view_devices() { btui_show_device_lists(&kDeviceLists); }

void menu_open_connection() {
  std::memset(btui_menu_items, 0, sizeof(btui_menu_items));
  const tBTUI_MENU_PAIR rows[] = {{"View Devices", view_devices}};
  const int count = btui_menu_fill_items(1, btui_menu_items, 0, rows);
  const UINT32 h = btui_show_menu(btui_menu_items, static_cast<UINT8>(count), btui_menu_item_cback, "Open Connection");
  btui_platform.set_soft_keys(h, "Back", nullptr);
}

// ----- Pull and option menus ------------------------------------------------------------------------

UINT16 max_count() { return btui_cfg.pbc_max_list_count; }
UINT16 list_offset() { return btui_cfg.pbc_list_offset; }

UINT32 specify_cback(UINT32 handle, UINT32 key) {
  if (key != BTUI_KEY_SOFT1) return 0;
  const char* p_path = typed_text();
  // Only the phone book paths the application knows are asked for.
  if (p_path != nullptr && btapp_pbc_phonebook_file(p_path) != nullptr) {
    btui_pbc_calls.get_phonebook(p_path, max_count(), 0, 0);
  } else {
    show_text("Wrong file name", 1500);
  }
  return btui_close_display(handle);
}

// A maximum count of 0 asks the phone book server for the size instead of the entries, which is
// why the size rows pass 0 where the others pass the configured count and offset. The menu stays
// open after a choice, so several pulls can be started in turn.
UINT32 pull_cback(UINT32 handle, UINT32 key) {
  if (key == BTUI_KEY_SOFT1) return btui_close_display(handle);
  if (key != BTUI_KEY_SELECT) return 0;
  const tBTUI_MENU_ITEM* p_item = current_row();
  if (p_item == nullptr) return 0;
  switch (p_item->item_id) {
    case 1: btui_pbc_calls.get_phonebook("telecom/pb.vcf", max_count(), list_offset(), 0); break;
    case 2: btui_pbc_calls.get_phonebook("telecom/pb.vcf", 0, 0, 0); break;
    case 3: btui_pbc_calls.get_phonebook("SIM1/telecom/pb.vcf", max_count(), list_offset(), 0); break;
    case 4: btui_pbc_calls.get_phonebook("SIM1/telecom/pb.vcf", 0, 0, 0); break;
    case 5: {
      const UINT32 h = btui_show_edit_box(1, specify_cback, "Enter PB path");
      btui_platform.set_soft_keys(h, "Done", nullptr);
      break;
    }
    case 6: btui_pbc_calls.get_phonebook("telecom/mch.vcf", 0, 0, 0); break;
    case 7: btui_pbc_calls.get_phonebook("telecom/cch.vcf", 0, 0, 0); break;
    case 8: btui_pbc_calls.get_phonebook("telecom/spd.vcf", 0, 0, 0); break;
    case 9: btui_pbc_calls.get_phonebook("telecom/fav.vcf", 0, 0, 0); break;
    default: break;
  }
  return 0;
}

void menu_pull() {
  static const char* const kRows[] = {"Phone book",   "Phone book size", "SIM PB",        "SIM PB size",  "Specify PB",
                                      "TELE MCH size", "TELE CCH size",  "TELE SPD size", "TELE FAV size"};
  std::memset(btui_menu_items, 0, sizeof(btui_menu_items));
  // The ids run from 1 in the order of the texts, and pull_cback switches on them, so a new row
  // needs its case at the same position.
  for (int i = 0; i < 9; ++i) btui_menu_items[i] = {kRows[i], 0, static_cast<UINT32>(i + 1)};
  const UINT32 h = btui_show_menu(btui_menu_items, 9, pull_cback, "PBC Pull PhoneBook");
  btui_platform.set_soft_keys(h, "Back", nullptr);
}

// The path of phone book folder `code` ("telecom/pb", "SIM1/telecom/mch").
std::string folder_path(UINT8 code) {
  // Built from the leaf upwards: code 16 starts as "mch", parent 5 makes it "telecom/mch", parent
  // 4 makes it "SIM1/telecom/mch", and that folder's parent is the root, which ends the loop. The
  // code must be a valid table index.
  std::string path = kFolders[code].p_name;
  for (UINT8 up = kFolders[code].parent; up != kRoot; up = kFolders[up].parent) {
    path = std::string(kFolders[up].p_name) + "/" + path;
  }
  return path;
}

// True for "mch" and "cch" in both trees, the two folders that hold missed calls; only these offer
// the rows that reset the missed call count.
bool resets(UINT8 target) { return target == 9 || target == 10 || target == 16 || target == 17; }

void list_target(const char* p_value, UINT16 max, UINT8 reset) {
  if (btui_pbc_ui.target < kFirstBook || btui_pbc_ui.target > kLastFolder) return;
  // Only the folder's own name is passed, not its path, so the listing is relative to the folder
  // the session is in, which is the book's parent when the option menu was opened from there.
  btui_pbc_calls.list_vcards(kFolders[btui_pbc_ui.target].p_name, p_value, max, list_offset(), reset);
}

UINT32 search_cback(UINT32 handle, UINT32 key) {
  if (key != BTUI_KEY_SOFT1) return 0;
  const char* p_value = typed_text();
  // A null value means a listing without a search, so a missing text is turned into an empty
  // string to keep this a search request.
  list_target(p_value != nullptr ? p_value : "", max_count(), 0);
  return btui_close_display(handle);
}

UINT32 pb_option_cback(UINT32 handle, UINT32 key) {
  if (key == BTUI_KEY_SOFT1) return btui_close_display(handle);
  if (key != BTUI_KEY_SELECT) return 0;
  const tBTUI_MENU_ITEM* p_item = current_row();
  if (p_item == nullptr) return 0;
  const UINT8 target = btui_pbc_ui.target;
  // Pulls need the full path from the root, unlike the listings: target 9 gives "telecom/mch.vcf".
  const std::string book = folder_path(target) + ".vcf";
  switch (p_item->item_id) {
    // The only row that enters the folder; the main menu follows when the change is confirmed by
    // its event.
    case 1: btui_pbc_calls.chdir(kFolders[target].p_name, FALSE); break;
    case 2: {
      const UINT32 h = btui_show_edit_box(1, search_cback, "PhoneBook Search Value");
      btui_platform.set_soft_keys(h, "Done", nullptr);
      show_text("Enter name or phone number");
      break;
    }
    case 3: list_target(nullptr, 0, 0); break;
    // From here on the last argument is 1 and asks for the reset of the missed calls; these cases
    // can be reached only when menu_pb_option showed all seven rows.
    case 4: btui_pbc_calls.get_phonebook(book.c_str(), max_count(), 0, 1); break;
    case 5: btui_pbc_calls.get_phonebook(book.c_str(), 0, 0, 1); break;
    case 6: list_target(nullptr, max_count(), 1); break;
    case 7: list_target(nullptr, 0, 1); break;
    default: break;
  }
  return 0;
}

void menu_pb_option() {
  static const char* const kRows[] = {"Set PhoneBook",  "Get Listing",     "Get Listing(Size)", "Reset NMC PB",
                                      "Reset NMC PB SZ", "Reset NMC PBL", "Reset NMC PBL SZ"};
  // The four reset rows stand at the end of the table, so leaving them out is just a shorter count
  // and the ids of the first three stay the same.
  const int count = resets(btui_pbc_ui.target) ? 7 : 3;
  std::memset(btui_menu_items, 0, sizeof(btui_menu_items));
  for (int i = 0; i < count; ++i) btui_menu_items[i] = {kRows[i], 0, static_cast<UINT32>(i + 1)};
  const UINT32 h = btui_show_menu(btui_menu_items, static_cast<UINT8>(count), pb_option_cback, "PB OPTION");
  btui_platform.set_soft_keys(h, "Back", nullptr);
}

UINT32 main_cback(UINT32 handle, UINT32 key) {
  if (key == BTUI_KEY_SOFT1) {
    // Once this is cleared, a close event no longer closes displays down to this menu, and
    // refresh_main leaves the displays above alone.
    btui_pbc_ui.main_shown = FALSE;
    btui_cb.state = kStateIdle;
    return btui_close_display(handle);
  }
  if (key != BTUI_KEY_SELECT) return 0;
  const tBTUI_MENU_ITEM* p_item = current_row();
  if (p_item == nullptr) return 0;
  const UINT32 row = p_item->item_id;
  if (row == 1) {
    menu_open_connection();
  } else if (row == 2) {
    btui_pbc_calls.close();
    show_text("Closing...");
  } else if (row == 3 && pbap_open()) {
    menu_pull();
  } else if (row >= 4 && pbap_open()) {
    btui_pbc_move(row);
  }
  return 0;
}

// ----- vCard list -----------------------------------------------------------------------------------

char g_card_text[BTAPP_PBC_VLIST_ENTRIES][kShownNameLen + 1];
// The card list has its own rows because it stays open while the option menu above it refills
// btui_menu_items.
tBTUI_MENU_ITEM g_card_items[BTAPP_PBC_VLIST_ENTRIES + 1];

UINT32 get_card_cback(UINT32 handle, UINT32 key) {
  if (key == BTUI_KEY_SOFT1) {
    const int i = btui_pbc_ui.selected;
    // The entries belong to the application and may have been replaced since the row was chosen,
    // so the index and the handle are tested again before the pull.
    if (i >= 0 && i < btapp_pbc_cb.entry_count && btapp_pbc_cb.entries[i].p_handle != nullptr) {
      btui_pbc_calls.get_vcard(reinterpret_cast<const char*>(btapp_pbc_cb.entries[i].p_handle));
    }
    btui_close_display(handle);
    // After the question, the option menu below it is closed too, which brings the card list back.
    btui_close_display(btui_platform.current_display());
  } else if (key == BTUI_KEY_SOFT2) {
    btui_close_display(handle);
    btui_close_display(btui_platform.current_display());
    // Undoes the folder change made when the card was chosen. After "Ok" the same step up waits
    // until the get event has arrived.
    btui_pbc_calls.chdir("..", TRUE);
    show_text("Cancel Get File", 1500);
  }
  return 0;
}

void act_get_card() {
  // Static, so that the text stays valid while the box is open, after this function has returned.
  static char text[BTUI_FTC_TEXT_LEN];
  const char* p_name = btui_pbc_ui.selected >= 0 ? g_card_text[btui_pbc_ui.selected] : "";
  std::snprintf(text, sizeof text, " Do you want to get vcard for %s ?", p_name);
  const UINT32 h = btui_show_msg_box(text, get_card_cback);
  btui_platform.set_soft_keys(h, "Ok", "Cancel");
}

UINT32 card_list_cback(UINT32 handle, UINT32 key) {
  if (key == BTUI_KEY_SOFT1) {
    btui_cb.state = kStateMain;
    return btui_close_display(handle);
  }
  if (key != BTUI_KEY_SELECT) return 0;
  const tBTUI_MENU_ITEM* p_item = current_row();
  // Only as many rows as were filled can be chosen; after an empty listing this count is 0.
  if (p_item == nullptr || p_item->value >= static_cast<uintptr_t>(btui_pbc_ui.shown)) return 0;
  btui_pbc_ui.selected = static_cast<int>(p_item->value);
  // Set before the folder change below, because the change's event checks this state and must not
  // rebuild the main menu over the card list.
  btui_cb.state = kStateGetCard;
  const tBTUI_MENU_PAIR rows[] = {{"Get File", act_get_card}};
  std::memset(btui_menu_items, 0, sizeof(btui_menu_items));
  const int count = btui_menu_fill_items(1, btui_menu_items, 0, rows);
  const UINT32 h = btui_show_menu(btui_menu_items, static_cast<UINT8>(count), btui_menu_item_cback, "FILE OPTION");
  btui_platform.set_soft_keys(h, "Back", nullptr);
  // The listing was made by name from the parent folder, but a card is fetched by its handle
  // alone, which is looked up in the current folder, so the session has to enter it first.
  if (btui_pbc_ui.target <= kLastFolder) btui_pbc_calls.chdir(kFolders[btui_pbc_ui.target].p_name, FALSE);
  return 0;
}

UINT32 no_cards_cback(UINT32 handle, UINT32 key) { return key == BTUI_KEY_SOFT1 ? btui_close_display(handle) : 0; }

void list_peer_cards() {
  const tBTAPP_PBC_CB& cb = btapp_pbc_cb;
  // Cleared first, so that the box shown for an empty listing leaves no valid row count behind.
  btui_pbc_ui.shown = 0;
  if (!pbap_open() || cb.entry_count == 0) {
    btui_pbc_ui.card_list = btui_show_msg_box("No VCard or No Connection", no_cards_cback);
    btui_platform.set_soft_keys(btui_pbc_ui.card_list, "Exit", nullptr);
    return;
  }
  std::memset(g_card_items, 0, sizeof g_card_items);
  // The upper bound also keeps the count within the byte that the menu call takes.
  const int limit = cb.entry_count < BTUI_FTC_MAX_SHOWN ? cb.entry_count : BTUI_FTC_MAX_SHOWN;
  for (int i = 0; i < limit; ++i) {
    const tXML_VLIST_ENTRY& e = cb.entries[i];
    const char* p_name = e.p_name != nullptr ? reinterpret_cast<const char*>(e.p_name) : "";
    // A peer's name: escaped, at most 16 characters on the row.
    std::string shown = EscapeControlChars(std::string_view(p_name, strnlen(p_name, e.name_len)));
    // Cut after the escaping, since one control character can become several; the limit therefore
    // holds for what is displayed.
    if (shown.size() > kShownNameLen) shown.resize(kShownNameLen);
    std::snprintf(g_card_text[i], sizeof g_card_text[i], "%s", shown.c_str());
    g_card_items[i] = {g_card_text[i], static_cast<uintptr_t>(i), static_cast<UINT32>(i + 1)};
    ++btui_pbc_ui.shown;
  }
  btui_pbc_ui.card_list = btui_show_menu(g_card_items, static_cast<UINT8>(limit), card_list_cback, "Peer VCARD");
  btui_platform.set_soft_keys(btui_pbc_ui.card_list, "Exit", nullptr);
}

}  // namespace

// Turns a row into a folder code or one of the moves, then acts on it. What a row means depends on
// the current folder: in telecom, row 6 becomes 7 ("ich") and row 11 becomes 12 ("fav"); in
// SIM1/telecom, row 6 becomes 14 and row 9 becomes 17. A row that fits no case leaves 0, and
// nothing happens.
void btui_pbc_move(UINT32 row) {
  tBTUI_PBC_UI& ui = btui_pbc_ui;
  const UINT8 current = ui.current;
  const bool in_book = current >= kFirstBook;
  UINT8 target = 0;
  if (row == 4) {
    if (current == kRoot) {
      target = kTelecom;
    } else {
      target = kGoUp;
      // Noted now because the target will hold the move code, not the folder it leads to.
      ui.back_to = kFolders[current].parent;
    }
  } else if (row == 5) {
    // The second folder row: SIM1 from the root, "pb" from telecom, telecom from SIM1, "pb" from
    // SIM1/telecom, and from inside a phone book the way back to the root.
    target = current == kRoot ? kSim1
             : current == kTelecom ? kFirstBook
             : current == kSim1 ? kSimTelecom
             : current == kSimTelecom ? 13
             : kGoRoot;
  } else if (row == 6 && in_book) {
    if (ui.menu_listing) return;
    ui.target = current;
    // The null name lists the folder the session is already in. The flag set next blocks further
    // moves and listings until the list event clears it.
    btui_pbc_calls.list_vcards(nullptr, nullptr, max_count(), list_offset(), 0);
    ui.menu_listing = TRUE;
    return;
  } else if (current == kTelecom && row <= 11) {
    target = static_cast<UINT8>(row + 1);
  } else if (current == kSimTelecom && row <= 9) {
    target = static_cast<UINT8>(row + 8);
  }
  if (target == 0 || ui.menu_listing) return;
  ui.target = target;
  if (target >= kFirstBook) {
    // Choosing a phone book sends nothing yet; the option menu works on the target just stored,
    // while the current folder stays as it is.
    menu_pb_option();
  } else if (target == kGoRoot) {
    // A null folder name leads to the root. The target is replaced with the real code, since the
    // change event copies it to the current folder.
    btui_pbc_calls.chdir(nullptr, FALSE);
    ui.target = kRoot;
  } else if (target == kGoUp) {
    // The same for going up: from code 16 the target becomes 5, so the confirmed change lands on
    // SIM1/telecom and not on the code of the move.
    ui.target = ui.back_to;
    btui_pbc_calls.chdir("..", TRUE);
  } else {
    btui_pbc_calls.chdir(kFolders[target].p_name, FALSE);
  }
}

void btui_menu_pbc_main() {
  static const char* const kRootRows[] = {"<telecom>", "<SIM1>"};
  static const char* const kTelecomRows[] = {"<..>", "<pb>", "<ich>", "<och>", "<mch>", "<cch>", "<spd>", "<fav>"};
  static const char* const kSimRows[] = {"<..>", "<telecom>"};
  static const char* const kBookRows[] = {"<..>", "<Root folder>", "Log vCard-list"};
  btui_cb.state = kStateMain;
  std::memset(btui_menu_items, 0, sizeof(btui_menu_items));
  int n = 0;
  // Gives each row its position from 1 as id. The three fixed rows come first, so folder rows
  // start at 4, which btui_pbc_move relies on.
  auto add = [&n](const char* p_text) {
    btui_menu_items[n] = {p_text, 0, static_cast<UINT32>(n + 1)};
    ++n;
  };
  add("Open connection");
  add("Close connection");
  if (pbap_open()) {
    add("Pull PhoneBook");
    const UINT8 c = btui_pbc_ui.current;
    const char* const* p_rows = kRootRows;
    // Two rows suit both the root and SIM1; the other folders set their own count.
    int count = 2;
    if (c == kTelecom) {
      p_rows = kTelecomRows;
      count = 8;
    } else if (c == kSimTelecom) {
      p_rows = kTelecomRows;  // without the speed dial and favourites
      count = 6;
    } else if (c == kSim1) {
      p_rows = kSimRows;
    } else if (c >= kFirstBook) {
      p_rows = kBookRows;
      count = 3;
    }
    for (int i = 0; i < count; ++i) add(p_rows[i]);
  }
  btui_pbc_ui.main_menu =
      btui_show_menu(btui_menu_items, static_cast<UINT8>(n), main_cback, "Phone Book Access Client");
  btui_platform.set_soft_keys(btui_pbc_ui.main_menu, "Back", nullptr);
  btui_pbc_ui.main_shown = TRUE;
}

void btui_pbc_ui_init() {
  btui_pbc_ui = {};
  // 0 is a valid entry, so "none" has to be set apart from the cleared state.
  btui_pbc_ui.selected = -1;
  btui_cfg.pbc_ui.p_event_hdlr = [](UINT32) { APPL_TRACE_DEBUG("btui_pbc_event_hdlr ui_state %d", btui_cb.state); };
  btui_cfg.pbc_ui.p_menu = btui_menu_pbc_main;
  btui_obex_ui_enables.pbc();
}

void btui_bta_pbc_evt_hdlr(BT_HDR* p_msg) {
  const UINT8* p = reinterpret_cast<const UINT8*>(p_msg);
  const UINT8 status = p[BTUI_MMI_PBC_STATUS_OFFSET];
  tBTUI_PBC_UI& ui = btui_pbc_ui;
  char text[BTUI_FTC_TEXT_LEN];
  switch (p_msg->event) {
    case BTUI_MMI_PBC_ENABLE:
      // The first enable, which follows the init, passes silently; only later ones are announced.
      if (!ui.enabled_seen) {
        ui.enabled_seen = TRUE;
      } else {
        show_text("PBC Client Enabled");
      }
      break;
    case BTUI_MMI_PBC_OPEN:
      refresh_main();
      show_text(p[BTUI_MMI_PBC_SERVICE_OFFSET] == kServicePbap ? "PBC CONNECTION OPEN...[PBAP]"
                                                                : "PBC CONNECTION OPEN...[unknown]");
      break;
    case BTUI_MMI_PBC_CLOSE:
      if (ui.main_shown) {
        // The main menu itself is not rebuilt here, so main_cback has to refuse the rows that no
        // longer apply.
        close_down_to_main();
        btui_cb.dialog_busy = FALSE;
      }
      show_text("Connection Closed");
      break;
    case BTUI_MMI_PBC_LIST:
      // Tested before the status: a listing started from the main menu only releases the block on
      // moves, whether it worked or failed, and shows nothing.
      if (ui.menu_listing) {
        ui.menu_listing = FALSE;
      } else if (status != 0) {
        if (ui.pending_op != kPendingQuiet) show_text("VCard listing failed");
        // Intermediate results are passed over; the cards are listed once the final one arrives
        // with a result and the session is still open.
        ui.pending_op = 0;
      } else if (pbap_open() && p[BTUI_MMI_PBC_RESULT_OFFSET] != 0 && p[BTUI_MMI_PBC_FINAL_OFFSET] != 0) {
        list_peer_cards();
        ui.pending_op = 0;
      }
      break;
    case BTUI_MMI_PBC_CHDIR:
      if (status != 0) {
        APPL_TRACE_DEBUG("PBC CHDIR Failed.");
        show_text("PBC Change DIR Failed.", 1500);
        ui.pending_op = 0;
      } else {
        APPL_TRACE_DEBUG("PBC CHDIR");
        // The current folder follows only a confirmed change, so after a failure the menu still
        // matches the session. Changes made around a card pull are left out, because they enter
        // the folder and leave it again.
        if (pbap_open() && btui_cb.state != kStateGetCard) {
          ui.current = ui.target;
          refresh_main();
        }
      }
      break;
    case BTUI_MMI_PBC_GET: {
      UINT32 bytes;
      // Copied bytewise because the field may not be aligned for a 32-bit read.
      std::memcpy(&bytes, p + BTUI_MMI_PBC_BYTES_OFFSET, sizeof bytes);
      const bool size_only = btui_cfg.pbc_max_list_count == 0;
      switch (status) {
        case 0: {
          // From 1024 bytes on the size is given in whole kilobytes, rounded down: 1023 is shown
          // as "1023 total", and both 1024 and 2047 as "1k total".
          const bool k = bytes > 1023;
          const UINT32 shown = k ? bytes / 1024 : bytes;
          if (size_only) {
            // Both formats take the same arguments in the same order, so they can be swapped
            // freely; the number of entries is the full value, not divided.
            std::snprintf(text, sizeof text,
                          k ? "Transfer Complete: status %d, (%uk total)    Number of entries: %u"
                            : "Transfer Complete: status %d, (%u total)     Number of entries: %u",
                          status, shown, bytes);
          } else {
            std::snprintf(text, sizeof text,
                          k ? "Transfer Complete: status %d, (%uk total)" : "Transfer Complete: status %d, (%u total)",
                          status, shown);
          }
          break;
        }
        case BTA_PBC_NO_PERMISSION: std::snprintf(text, sizeof text, "Transfer Failed No permission "); break;
        case BTA_PBC_NOT_FOUND:
          std::snprintf(text, sizeof text, "Transfer Failed, File Not Found,   File Name Too Big");
          break;
        case BTA_PBC_FULL: std::snprintf(text, sizeof text, "Transfer Failed, Full or Too Big"); break;
        case BTA_PBC_ABORTED: std::snprintf(text, sizeof text, "Transfer Aborted"); break;
        case BTA_PBC_PRECONDITION_FAILED: std::snprintf(text, sizeof text, "Transfer Failed, Precondition Failed"); break;
        default: std::snprintf(text, sizeof text, "Transfer Failed"); break;
      }
      APPL_TRACE_EVENT("%s", text);
      show_text(text);
      // Leaves the folder entered for the card, after a failed get as well as a good one. The
      // state is kept, so the answer to this change does not rebuild the main menu either.
      if (btui_cb.state == kStateGetCard) btui_pbc_calls.chdir("..", TRUE);
      break;
    }
    default: break;
  }
}
