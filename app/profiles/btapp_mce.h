// The message access client application: owns the BTA message access client for the menus and
// scripts. It discovers a peer's message access instances (up to four, addressed by their index in
// the last discovery), keeps one session per instance, runs one request at a time per session,
// tracks the folder path of each instance, reads folder and message listings and event reports into
// entries, keeps received event reports in files and tells the application task of every outcome
// (MMI 0x20AF-0x20C2).
//
// Threads: the callback runs in the BTU task, the requests in the application task; GKI runs one
// task at a time under the stack lock, so both touch the tables without a lock of their own.
#pragma once

#include "app/dm/btui_dm_mmi.h"
#include "base/bt_types.h"
#include "bta/obex/bta_mce_api.h"
#include "xml/xml_api.h"

constexpr UINT8 BTAPP_MCE_APP_ID = 0;
constexpr UINT8 BTAPP_MCE_NUM_INST = 4;
constexpr UINT8 BTAPP_MCE_NO_INST = 255;  // no instance index
constexpr int BTAPP_MCE_PATH_LEN = 512;
constexpr int BTAPP_MCE_FOLDER_LEN = 256;
constexpr int BTAPP_MCE_SRV_NAME_LEN = 17;
constexpr int BTAPP_MCE_MAX_BLOCKS = 20;
constexpr UINT16 BTAPP_MCE_BLOCK_SIZE = 2200;
constexpr UINT16 BTAPP_MCE_FOLDER_ENTRIES = 682;
constexpr UINT16 BTAPP_MCE_ML_ENTRIES = 78;
constexpr UINT16 BTAPP_MCE_RPT_LEN = 1536;
constexpr UINT16 BTAPP_MCE_RPT_ENTRIES = 6;
constexpr UINT16 BTAPP_MCE_SDP_ABORTED = 0xFFF3;

// Operations a session runs; a result is taken only when it matches the session's operation.
constexpr UINT8 BTAPP_MCE_OPER_NONE = 0;
constexpr UINT8 BTAPP_MCE_OPER_UPDATE_INBOX = 1;
constexpr UINT8 BTAPP_MCE_OPER_FOLDER_LIST = 2;
constexpr UINT8 BTAPP_MCE_OPER_MSG_LIST = 3;
constexpr UINT8 BTAPP_MCE_OPER_SET_FOLDER = 4;
constexpr UINT8 BTAPP_MCE_OPER_NOTIF_REG = 5;
constexpr UINT8 BTAPP_MCE_OPER_SET_STATUS = 6;
constexpr UINT8 BTAPP_MCE_OPER_GET_MSG = 7;
constexpr UINT8 BTAPP_MCE_OPER_PUSH = 8;
constexpr UINT8 BTAPP_MCE_OPER_CLOSE = 9;

// Notification server operations.
constexpr UINT8 BTAPP_MCE_MN_OPER_START = 1;
constexpr UINT8 BTAPP_MCE_MN_OPER_STOP = 2;

// MMI events; their data starts at BTUI_MMI_MCE_DATA_OFFSET (bytes: status, instance index, ...).
constexpr UINT16 BTUI_MMI_MCE_ENABLE = 0x20AF;
constexpr UINT16 BTUI_MMI_MCE_SDP_CBACK = 0x20B0;  // 16-bit status, low byte first
constexpr UINT16 BTUI_MMI_MCE_SDP_ABORT_PENDING = 0x20B1;
constexpr UINT16 BTUI_MMI_MCE_OPEN = 0x20B2;         // status, index, 1 new or 0 already connected
constexpr UINT16 BTUI_MMI_MCE_CLOSE = 0x20B3;        // status, index (255: none connected)
constexpr UINT16 BTUI_MMI_MCE_UPDATE_INBOX = 0x20B4;  // status, index
constexpr UINT16 BTUI_MMI_MCE_GET_MSG = 0x20B5;      // status, index, fraction deliver
constexpr UINT16 BTUI_MMI_MCE_PUSH_MSG = 0x20B6;     // status, index, 8 handle bytes
constexpr UINT16 BTUI_MMI_MCE_NOTIF = 0x20B7;        // index, event type text
constexpr UINT16 BTUI_MMI_MCE_NOTIF_REG = 0x20B8;    // status, index
constexpr UINT16 BTUI_MMI_MCE_SET_FOLDER_STS = 0x20B9;  // status, index
constexpr UINT16 BTUI_MMI_MCE_GET_FOLDER_LIST = 0x20BA;  // status, index, final, parse done
constexpr UINT16 BTUI_MMI_MCE_GET_MSG_LIST = 0x20BB;     // status, index, final, parse done
constexpr UINT16 BTUI_MMI_MCE_SET_MSG_STS = 0x20BC;      // status, index
constexpr UINT16 BTUI_MMI_MCE_MN_START = 0x20BD;         // status
constexpr UINT16 BTUI_MMI_MCE_MN_STOP = 0x20BE;          // status
constexpr UINT16 BTUI_MMI_MCE_BACK_TO_ROOT = 0x20C1;
constexpr UINT16 BTUI_MMI_MCE_DISABLE = 0x20C2;
constexpr int BTUI_MMI_MCE_DATA_OFFSET = 8;
constexpr int BTUI_MMI_MCE_NOTIF_TYPE_LEN = 56;

// One instance of the peer's, by its index in the last discovery.
struct tBTAPP_MCE_INST {
  BOOLEAN connected;
  BOOLEAN connecting;
  UINT16 sess_id;
  UINT8 ma_oper;  // BTAPP_MCE_OPER_*
  // Empty at the root, else a backslash before each folder name.
  char cur_path[BTAPP_MCE_PATH_LEN];
  char prev_path[BTAPP_MCE_PATH_LEN];
  char new_path[BTAPP_MCE_PATH_LEN];
  char next_folder[BTAPP_MCE_FOLDER_LEN];
  BOOLEAN first_folder_setup;
  BOOLEAN browsing_setup;
  UINT8 reg_status;  // notification registration as last confirmed
};

// A listing reader of one instance: its entries, up to 20 text blocks of 2,200 bytes.
template <typename tSTATE, typename tENTRY, int kEntries>
struct tBTAPP_MCE_READER {
  tSTATE st;
  tENTRY entries[kEntries];
  UINT8* p_block[BTAPP_MCE_MAX_BLOCKS];
  UINT8 num_blocks;
  UINT16 entry_count;
  BOOLEAN reinit;
  BOOLEAN active;  // initialised and not cleaned up
};
typedef tBTAPP_MCE_READER<tXML_FOLDER_STATE, tXML_FOLDER_ENTRY, BTAPP_MCE_FOLDER_ENTRIES> tBTAPP_MCE_FOLDER_READER;
typedef tBTAPP_MCE_READER<tXML_ML_STATE, tXML_ML_ENTRY, BTAPP_MCE_ML_ENTRIES> tBTAPP_MCE_ML_READER;

struct tBTAPP_MCE_DISC {
  BOOLEAN found;
  BOOLEAN sdp_running;
  BOOLEAN abort_pending;
  BD_ADDR bd_addr;
  UINT8 num_inst;
  tBTA_MCE_MAS_INFO inst[BTAPP_MCE_NUM_INST];
  UINT8 connecting_idx;
};

struct tBTAPP_MCE_SCRIPT {
  BOOLEAN search;
  BOOLEAN open_pending;
  UINT8 inst_id;
  UINT8 inst_idx;
  BD_ADDR bd_addr;
};

struct tBTAPP_MCE_MN {
  BOOLEAN started;
  BOOLEAN connected;
  UINT16 handle;
  BD_ADDR bd_addr;
  char service_name[256];
  UINT8 oper;  // BTAPP_MCE_MN_OPER_* or 0
  // The event report being received.
  UINT8 pkt_count;
  BOOLEAN final;
  UINT8 mas_inst_id;
  UINT16 sess;
  UINT8* p_rpt;  // BTAPP_MCE_RPT_LEN bytes
  UINT16 rpt_len;
};

struct tBTAPP_MCE_RPT_READER {
  tXML_EVT_RPT_STATE st;
  tXML_EVT_RPT_ENTRY entries[BTAPP_MCE_RPT_ENTRIES];
  UINT8* p_block;  // one block of BTAPP_MCE_RPT_LEN bytes
  UINT16 entry_count;
  BOOLEAN reinit;
  BOOLEAN active;
};

struct tBTAPP_MCE_CB {
  BOOLEAN enabled;
  BOOLEAN mmi_on;
  UINT8 active_idx;
  UINT8 req_notif_status;
  tBTAPP_MCE_INST inst[BTAPP_MCE_NUM_INST];
  tBTAPP_MCE_DISC disc;
  tBTAPP_MCE_SCRIPT script;
  tBTAPP_MCE_MN mn;
  tBTAPP_MCE_FOLDER_READER folder[BTAPP_MCE_NUM_INST];
  tBTAPP_MCE_ML_READER ml[BTAPP_MCE_NUM_INST];
  tBTAPP_MCE_RPT_READER rpt;
};
extern tBTAPP_MCE_CB btapp_mce_cb;

// The security mask of the sessions this application opens (0x36 unless a caller that does not
// pair sets another).
extern UINT8 btapp_mce_open_sec_mask;

// ----- Control -----
// Clears everything, MMI events on, enables the module with btui_mce_cback.
void btapp_mce_init();
void btapp_mce_enable();  // init unless enabled
void btapp_mce_disable();
void btapp_mce_set_send_mmi_msg_status(BOOLEAN on);
void btui_mce_cback(tBTA_MCE_EVT event, tBTA_MCE* p_data);

// ----- Discovery and connection -----
void btapp_mce_init_sdp(const BD_ADDR bd_addr);
void btapp_mse_sdp_searching_abort();
// Discovers the peer and connects the instance with that id once it is found.
void btapp_mce_script_open(const BD_ADDR bd_addr, UINT8 inst_id);
void btapp_mce_connect(UINT8 inst_idx);
void btapp_mce_open(const BD_ADDR bd_addr, UINT8 inst_id);
void btapp_mce_abort(const BD_ADDR bd_addr, UINT8 inst_id);

// ----- Requests, by instance id; FALSE when nothing was sent (disabled, no session) -----
BOOLEAN btapp_mce_close(UINT8 inst_id);
BOOLEAN btapp_mce_update_inbox(UINT8 inst_id);
// The caller sets the operation (BTAPP_MCE_OPER_FOLDER_LIST).
BOOLEAN btapp_mce_get_folder_list(UINT8 inst_id, UINT16 max_count, UINT16 offset);
BOOLEAN btapp_mce_get_msg_list(UINT8 inst_id, const char* p_folder, const tBTA_MCE_MSG_LIST_FILTER* p_filter);
BOOLEAN btapp_mce_get_cur_msg_list(UINT8 inst_idx);
BOOLEAN btapp_mce_set_folder(UINT8 inst_id, UINT8 flag, const char* p_name);
BOOLEAN btapp_mce_register_notif(UINT8 inst_id, UINT8 status);
// A handle text of 1 to 16 hexadecimal digits; FALSE for another.
BOOLEAN btapp_mce_set_msg_status(UINT8 inst_id, const char* p_handle, UINT8 indicator, UINT8 value);
BOOLEAN btapp_mce_get_msg(UINT8 inst_id, const char* p_handle, BOOLEAN attachment, tBTA_MA_CHARSET charset,
                          UINT8 frac_req);
BOOLEAN btapp_mce_push_msg(UINT8 inst_id, const char* p_folder, const char* p_file, UINT8 transparent, UINT8 retry,
                           tBTA_MA_CHARSET charset);
// On the first connected session.
BOOLEAN btapp_mce_get_mas_ins_info();
// On the session of the instance id.
BOOLEAN btapp_mce_get_mas_ins_info(UINT8 inst_id);
BOOLEAN btapp_mce_mn_start(UINT8 sec_mask, const char* p_service_name);
BOOLEAN btapp_mce_mn_stop();

// ----- Folder walk -----
void btapp_mce_start_folder_walk(UINT8 inst_idx);
void btapp_mce_start_browsing_setup(UINT8 inst_idx);
void btapp_mce_start_inbox_update(UINT8 inst_idx);
// The path after the change: flag 2 with a name goes down into it, with none to the root; flag 3
// goes up one level and, with a name, down into it. The request is sent only when the path changes
// and the new path fits in 512 bytes with its terminator; TRUE when it was sent.
BOOLEAN btapp_mce_chdir(UINT8 flag, const char* p_name, UINT8 inst_idx);
// The computed path becomes the current one (the set-folder result arrived).
void btapp_mce_set_to_new_folder(UINT8 inst_idx);
void btapp_mce_back_to_root();
const char* btapp_mce_get_next_folder(UINT8 inst_idx);
void btapp_mce_set_next_folder(UINT8 inst_idx, const char* p_name);
BOOLEAN btapp_mce_is_first_folder_setup(UINT8 inst_idx);
void btapp_mce_set_first_folder_setup(UINT8 inst_idx, BOOLEAN on);
BOOLEAN btapp_mce_is_browsing_setup(UINT8 inst_idx);
void btapp_mce_set_browsing_setup(UINT8 inst_idx, BOOLEAN on);

// ----- Look-ups -----
// The connected instance with the session; 255 when there is none.
UINT8 btapp_mce_get_inst_idx_with_sees_id(UINT16 sess_id);
UINT16 btapp_mce_get_sess_id_with_inst_idx(UINT8 inst_idx);
UINT8 btapp_mce_get_inst_id_with_inst_idx(UINT8 inst_idx);  // 255 for an index beyond the table
UINT8 btapp_mce_get_inst_idx_with_inst_id(UINT8 inst_id);   // 255 when not discovered
// The session of a connected instance; FALSE when there is none.
BOOLEAN btapp_mce_get_mas_session_id(UINT8 inst_id, UINT16* p_sess_id);
BOOLEAN btapp_mce_is_connected(UINT8 inst_idx);
BOOLEAN btapp_mce_is_ma_oper_match(UINT8 inst_idx, UINT8 oper);
BOOLEAN btapp_mce_is_mn_oper_match(UINT8 oper);
UINT8 btapp_mce_get_active_inst_idx();
void btapp_mce_set_active_inst_idx(UINT8 inst_idx);

// ----- Utilities and listing queries -----
void btapp_utl_freebuf(void** pp_buf);
BOOLEAN btapp_mce_toggle_status(BOOLEAN flag);
BOOLEAN btapp_mce_is_attachment_included(UINT8 inst_idx, UINT16 entry_idx);
BOOLEAN btapp_mce_is_fractioned_deliver(UINT8 inst_idx, UINT16 entry_idx);
BOOLEAN btapp_mce_is_inbox_folder(const char* p_path);
BOOLEAN btapp_mce_is_deleted_folder(const char* p_path);
BOOLEAN btapp_mce_convert_hex_str_to_64bit_handle(const char* p_text, tBTA_MA_MSG_HANDLE handle);

// ----- Readers (the callback's; public for the menus) -----
// One chunk of a listing into the instance's reader: TRUE when the chunk was the final one and it
// parsed without an error.
BOOLEAN btapp_mce_xml_folder_parse(UINT8 inst_idx, const UINT8* p_data, UINT16 len, BOOLEAN final);
BOOLEAN btapp_mce_xml_ml_parse(UINT8 inst_idx, const UINT8* p_data, UINT16 len, BOOLEAN final);
// A whole event report (at most 1,536 bytes are read).
BOOLEAN btapp_mce_xml_evt_rpt_parse(const UINT8* p_data, UINT16 len);

// The script report code of a callback event; 0 for none.
UINT16 btapp_mce_swrap_code(tBTA_MCE_EVT event);

// ----- The sample menus' file lists -----
// Per instance index up to 25 file names of the msg folder ("*.txt" to push) or of the notif folder
// (kept reports), filled by the two listing functions; the menus address them 1-based.
constexpr int BTUI_MCE_MAX_FILES = 25;
constexpr int BTUI_MCE_FILE_NAME_LEN = 196;
constexpr int BTUI_MCE_MENU_TEXT_LEN = 16;  // a name as a menu row shows it
struct tBTUI_MCE_FILE_LIST {
  char names[BTUI_MCE_MAX_FILES][BTUI_MCE_FILE_NAME_LEN + 1];
  UINT8 count;
};
extern tBTUI_MCE_FILE_LIST btui_mce_file_list[BTAPP_MCE_NUM_INST];

// What the sample menus run when a row of the two lists is chosen (the item's value is the 1-based
// file index); null rows do nothing.
struct tBTUI_MCE_MENU_ACTIONS {
  tBTUI_MENU_SELECT_CBACK* upload;
  tBTUI_MENU_SELECT_CBACK* evt_rpt;
};
extern tBTUI_MCE_MENU_ACTIONS btui_mce_menu_actions;

// The folder of the path type (0 msg, 1 notif), a backslash and the listed name of the 1-based
// index; false when there is no such entry or the path does not fit.
bool btui_mce_platform_get_file_path(UINT8 inst_idx, UINT8 file_idx, UINT8 path_type, char* p_out, size_t size);
// Lists the "*.txt" files of the instance's msg folder (its notif folder), by name, up to 25: with
// none the edit box "No Msgs" ("No Rpts"), else the menu "Upload Msg" ("Evt Rpt List") of the
// names cut to 16 characters. Temporaries of unfinished files and names longer than 196 characters
// are left out. The count listed.
UINT8 btui_platform_mce_list_upload_msg_files(UINT8 inst_idx);
UINT8 btui_platform_mce_list_map_evt_rpts(UINT8 inst_idx);
