// The sample UI of message access: the client's UI (its init, the root-gated handler of the client
// application's MMI events, the browsing menus, the event-report view) and its script commands
// (command words 0x02xx), the server's UI (its init, the handler that starts the preconfigured
// instances, the server-information and notification menus) and its script commands (0x01xx).
//
// Threads: BTUI_APP only.
#pragma once

#include <cstddef>

#include "app/profiles/btapp_mce.h"
#include "app/profiles/btapp_mse.h"
#include "base/bt_types.h"
#include "bta/obex/bta_mce_api.h"
#include "bta/obex/bta_mse_api.h"
#include "gki/gki.h"

// ----- Message access client ------------------------------------------------------------------------

// The client UI's display handles (0 when none) and its own fields.
struct tBTUI_MCE_CB {
  UINT32 root;  // the display current when the main menu was built
  UINT32 main_menu;
  UINT32 find_menu;
  UINT32 server_menu;
  UINT32 connecting_box;
  UINT32 sdp_box;
  UINT32 sdp_abort_box;
  UINT32 peer_menu;  // the peer folder menu or its no-folder box
  UINT32 upload_list;
  UINT32 upload_box;
  UINT32 details_box;
  UINT32 options_menu;
  UINT32 delete_box;
  UINT32 undelete_box;
  UINT32 read_yes_box;
  UINT32 read_no_box;
  UINT32 get_msg_box;
  UINT32 close_menu;
  UINT32 close_box;
  UINT32 browsing_menu;
  UINT32 browsing_box;
  UINT32 mn_name_box;
  UINT32 mn_start_box;
  UINT32 mn_stop_box;
  UINT32 notif_menu;
  UINT32 reg_menu;
  UINT32 set_status_menu;
  UINT32 reg_on_box;
  UINT32 reg_off_box;
  UINT32 rpt_inst_menu;
  UINT32 rpt_list;
  UINT32 rpt_box;
  UINT32 info_menu;
  // Fields of the browsing and notification menus.
  UINT8 cur_inst;      // 0..3
  int selected;        // entry index of the chosen message row, -1 none
  UINT8 last_frac;     // 0 first, 1 next, 2 none
  UINT8 reg_inst;
  UINT8 rpt_inst;
  UINT8 transparent;   // push options
  UINT8 retry;
  UINT8 charset;
};
extern tBTUI_MCE_CB btui_mce_cb;

// Registers the client UI (key and menu slots) and enables the client application; clears the
// UI's handles, the root among them.
void btui_mce_init();
void btui_bta_mce_evt_hdlr(BT_HDR* p_msg);  // 0x20AF-0x20C2
void btui_menu_mce_main();

// Navigation.
void btui_act_mce_back_to_main();
void btui_act_mce_back_to_root();
void btui_act_mce_back_to_folder_browsing();
void btui_act_mce_close_peer_menu_handle();

// The peer folder menu of the instance (folders only, or folders then messages).
void btui_mce_list_peer_folder(UINT8 inst_idx, BOOLEAN with_messages);

// The event-report view's text of a saved report file: for each key the value of the first line
// holding it, appended to a text of at most BTUI_MCE_RPT_TEXT_LEN - 1 characters (values escaped,
// the text cut with a trace when it would not fit). FALSE when the file cannot be opened.
constexpr size_t BTUI_MCE_RPT_TEXT_LEN = 512;
constexpr size_t BTUI_MCE_RPT_LINE_LEN = 255;
BOOLEAN btui_mce_evt_rpt_text(const char* p_path, char* p_out, size_t size);
// The same over a file's contents (the fuzz target's entry).
void btui_mce_evt_rpt_text_of(const char* p_data, size_t len, char* p_out, size_t size);

// The text a message row shows of a handle: the whole handle up to 12 characters, else its last 12.
void btui_mce_handle_row(const char* p_handle, size_t len, char* p_out, size_t size);

// Script commands 0x0200-0x02FF.
void btui_app_swrap_mce_evt_hdlr(BT_HDR* p_msg);

// The message-list filter of the script's filter commands and whether one is current.
extern tBTA_MCE_MSG_LIST_FILTER btui_mce_filter;
extern BOOLEAN btui_mce_filter_current;

// What the client's script commands and menus call (tests record them).
struct tBTUI_MCE_CALLS {
  void (*enable)();
  void (*disable)();
  void (*script_open)(const BD_ADDR bd_addr, UINT8 inst_id);
  BOOLEAN (*close)(UINT8 inst_id);
  BOOLEAN (*mn_start)(UINT8 sec_mask, const char* p_name);
  BOOLEAN (*mn_stop)();
  BOOLEAN (*register_notif)(UINT8 inst_id, UINT8 status);
  BOOLEAN (*get_folder_list)(UINT8 inst_id, UINT16 max_count, UINT16 offset);
  BOOLEAN (*get_msg_list)(UINT8 inst_id, const char* p_folder, const tBTA_MCE_MSG_LIST_FILTER* p_filter);
  BOOLEAN (*get_msg)(UINT8 inst_id, const char* p_handle, BOOLEAN attachment, tBTA_MA_CHARSET charset,
                     UINT8 frac_req);
  BOOLEAN (*push_msg)(UINT8 inst_id, const char* p_folder, const char* p_file, UINT8 transparent, UINT8 retry,
                      tBTA_MA_CHARSET charset);
  BOOLEAN (*update_inbox)(UINT8 inst_id);
  BOOLEAN (*set_msg_status)(UINT8 inst_id, const char* p_handle, UINT8 indicator, UINT8 value);
  BOOLEAN (*set_folder)(UINT8 inst_id, UINT8 flag, const char* p_name);
  void (*set_mmi)(BOOLEAN on);
  void (*abort)(const BD_ADDR bd_addr, UINT8 inst_id);
  BOOLEAN (*get_mas_ins_info)(UINT8 inst_id);
  void (*back_to_root)();
};
extern tBTUI_MCE_CALLS btui_mce_calls;
void btui_mce_calls_reset();

// ----- Message access server ------------------------------------------------------------------------

struct tBTUI_MSE_CB {
  UINT32 main_menu;
  UINT32 server_menu;  // "MAS Server Sel"
  UINT32 notif_menu;   // "Send Notification"
  UINT32 file_list;
  UINT8 notif_inst;    // the chosen instance's index and id
  UINT8 notif_inst_id;
};
extern tBTUI_MSE_CB btui_mse_cb;

// Registers the server UI (key and menu slots) and enables the server application.
void btui_mse_ui_init();
// 0x20C3-0x20CF: a successful enable starts the preconfigured instances; the others change nothing.
void btui_bta_mse_evt_hdlr(BT_HDR* p_msg);
void btui_menu_mse_main();
// The server-information text of instance slot `slot` (at most BTUI_MSE_INFO_LEN - 1 characters).
constexpr size_t BTUI_MSE_INFO_LEN = 200;
void btui_mse_info_text(UINT8 mas_inst_id, const char* p_name, UINT8 msg_types, char* p_out, size_t size);

// Script commands 0x0100-0x01FF.
void btui_app_swrap_mse_evt_hdlr(BT_HDR* p_msg);

struct tBTUI_MSE_CALLS {
  void (*init)();
  void (*disable)();
  BOOLEAN (*start)(UINT8 mas_inst_id, const char* p_name, UINT8 msg_types, const char* p_inst_info, UINT32 features);
  void (*stop)(UINT8 mas_inst_id);
  void (*close)(UINT8 mas_inst_id);
  void (*mn_close)(const BD_ADDR bd_addr);
  void (*send_enh_notif)(const tBTA_MSE_ENH_NOTIF* p_notif);
  void (*send_notif)(UINT8 mas_inst_id, tBTA_MA_EVT_TYPE evt_type, const tBTA_MA_MSG_HANDLE handle,
                     const char* p_folder, const char* p_old_folder, tBTA_MA_MSG_TYPE msg_type,
                     const BD_ADDR bd_addr);
  void (*set_update_inbox_allow)(UINT8 answer);
  void (*set_notif_reg_allow)(UINT8 answer);
  void (*set_access_allow)(UINT8 answer);
  void (*set_mmi)(BOOLEAN on);
  void (*ma_close)(const BD_ADDR bd_addr, UINT8 mas_inst_id);
  void (*mn_abort)(UINT8 mas_inst_id);
  void (*start_preconfig)();
};
extern tBTUI_MSE_CALLS btui_mse_calls;
void btui_mse_calls_reset();
