// The sample UI of the OBEX profiles: the file transfer client and server, the object push client
// and server and the phone book client. Each UI init takes its profile's start slot, fills the
// profile's menu and key slots and calls the application enable; each MMI handler turns the
// application's events into texts on the display.
//
// Threads: BTUI_APP only.
#pragma once

#include "base/bt_types.h"
#include "gki/gki.h"

// The application enables the inits call (tests record them).
struct tBTUI_OBEX_UI_ENABLES {
  void (*ftc)();
  void (*fts)();
  void (*opc)();
  void (*ops)();
  void (*pbc)();
};
extern tBTUI_OBEX_UI_ENABLES btui_obex_ui_enables;
void btui_obex_ui_enables_reset();

void btui_ftc_ui_init();
void btui_fts_ui_init();
void btui_opc_ui_init();
void btui_ops_ui_init();
void btui_pbc_ui_init();

void btui_bta_ftc_evt_hdlr(BT_HDR* p_msg);  // 0x204B-0x2058
void btui_bta_fts_evt_hdlr(BT_HDR* p_msg);  // 0x2059-0x205C
void btui_bta_opc_evt_hdlr(BT_HDR* p_msg);  // 0x2044-0x2046
void btui_bta_ops_evt_hdlr(BT_HDR* p_msg);  // 0x2047-0x2048
void btui_bta_pbc_evt_hdlr(BT_HDR* p_msg);  // 0x205D-0x2062

// The file transfer client UI's own state (cleared by its init).
constexpr int BTUI_FTC_MAX_SHOWN = 91;  // listing entries on the peer folder menu at most
constexpr int BTUI_FTC_TEXT_LEN = 128;
struct tBTUI_FTC_UI {
  UINT32 main_menu;
  BOOLEAN main_shown;
  UINT32 peer_menu;  // the "Peer Dir" menu or the "No Folders or No Connection" box
  int local_count;
  BOOLEAN enabled_seen;
  BOOLEAN first_listing;  // the next complete listing is the first after open
  BOOLEAN listing_shown;
  int selected;  // index of the chosen file entry, -1 none
  BOOLEAN delete_current;  // the delete question is for the working folder
  UINT8 edit_action;       // 3 copy, 4 move, 5 permission
  int shown;               // entries on the peer folder menu
};
extern tBTUI_FTC_UI btui_ftc_ui;
// "File Transfer".
void btui_menu_ftc_main();
// "Peer Dir" over the application's parsed listing, or the no-folder box while closed.
void btui_ftc_list_peer_folder(BOOLEAN show_folders);
// The first three characters as user, group, other digits (0-7, anything else 0); FALSE when the
// user digit is 0 (or missing).
BOOLEAN btui_ftc_parse_permission(const char* p_text, UINT8 out[3]);

// The phone book client UI's own state (cleared by its init). Folder codes: 0 root, 3 telecom,
// 4 SIM1, 5 SIM1/telecom, 6-12 the phone books of telecom, 13-17 those of SIM1/telecom.
struct tBTUI_PBC_UI {
  UINT32 main_menu;
  BOOLEAN main_shown;
  BOOLEAN enabled_seen;
  UINT32 card_list;
  int selected;  // the chosen vCard's entry, -1 none
  UINT8 current;
  UINT8 target;
  UINT8 back_to;  // where going up leads
  BOOLEAN menu_listing;  // a listing started from "Log vCard-list" runs
  UINT8 pending_op;      // 2: a failed listing is not shown
  int shown;
};
extern tBTUI_PBC_UI btui_pbc_ui;
// The application calls of the phone book menus (tests record them).
struct tBTUI_PBC_CALLS {
  void (*open)();
  void (*close)();
  void (*chdir)(const char* p_folder, BOOLEAN up);
  void (*get_phonebook)(const char* p_name, UINT16 max_count, UINT16 offset, UINT8 reset_missed);
  void (*list_vcards)(const char* p_folder, const char* p_value, UINT16 max_count, UINT16 offset, UINT8 reset_missed);
  void (*get_vcard)(const char* p_handle);
};
extern tBTUI_PBC_CALLS btui_pbc_calls;
void btui_pbc_calls_reset();
// "Phone Book Access Client": the connection rows, and with a phone book session open "Pull
// PhoneBook" and the rows of the current folder from row 4 on.
void btui_menu_pbc_main();
// The main menu's folder row `row` (4 on) chosen in the current folder.
void btui_pbc_move(UINT32 row);

// "Object Push" (or "OPC Disabled!!!").
void btui_menu_opc_main();

// The name of an object format byte: 0 "Other" ... 6 "vMessage"; 255 and anything above 6 "Other".
const char* btui_op_format_name(UINT8 format);

// A peer's text (at most `max_len` bytes, up to its end) with control characters escaped and cut
// to fit `size` bytes with its end.
void btui_peer_text(const UINT8* p_text, size_t max_len, char* p_out, size_t size);
