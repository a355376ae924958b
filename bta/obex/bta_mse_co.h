// The message store contract of the message access server: the call-outs (bta_mse_co_*) through
// which the server asks the application's store for folder entries, listings and messages, and the
// call-ins (bta_mse_ci_*) with which the store answers. Call-outs run in the BTU task; a store may
// answer from inside the call-out (the call-ins only post), but never before it is asked.
//
// Every folder or message name from a peer has passed the one name check (bta_fs_name_ok) before
// the store sees it; a path the server hands over stays inside the instance's root.
//
// bta/ links nothing of the application: the call-outs reach the store through bta_mse_co_funcs,
// whose defaults answer every request with a failure; the application fills the table in.
#pragma once

#include "base/bt_types.h"
#include "bta/obex/bta_mse_api.h"

// Call-in statuses.
constexpr UINT8 BTA_MSE_CO_OK = 0;
constexpr UINT8 BTA_MSE_CO_FAIL = 1;
constexpr UINT8 BTA_MSE_CO_BAD_REQUEST = 2;  // push: the message is refused as malformed
constexpr UINT8 BTA_MSE_CO_EODIR = 7;        // no more entries

constexpr int BTA_MSE_MAX_NAME_LEN = 256;
constexpr int BTA_MSE_PERIOD_LEN = 15;
constexpr int BTA_MSE_FILTER_TEXT_LEN = 255;
constexpr int BTA_MSE_MSE_TIME_LEN = 20;
constexpr UINT16 BTA_MSE_DEFAULT_MAX_LIST_COUNT = 1024;

// Folder entry modes.
constexpr UINT8 BTA_MSE_A_RDONLY = 0x01;
constexpr UINT8 BTA_MSE_A_DIR = 0x02;

// A message-listing request as the peer gave it (cleared before each request).
struct tBTA_MSE_MSG_LIST_FILTER_PARAM {
  UINT32 parameter_mask;  // 0: every attribute
  UINT16 max_list_count;
  UINT16 list_start_offset;
  UINT8 subject_length;
  UINT8 msg_mask;  // FilterMessageType
  char period_begin[BTA_MSE_PERIOD_LEN + 1];
  char period_end[BTA_MSE_PERIOD_LEN + 1];
  UINT8 read_status;
  char recipient[BTA_MSE_FILTER_TEXT_LEN + 1];
  char originator[BTA_MSE_FILTER_TEXT_LEN + 1];
  UINT8 pri_status;
};

// What the store tells about a listing before its entries.
struct tBTA_MSE_MSG_LIST_INFO {
  UINT16 num_of_msg;  // MessagesListingSize
  UINT8 mse_time_len;
  char mse_time[BTA_MSE_MSE_TIME_LEN + 1];
  UINT8 new_msg;
};

struct tBTA_MSE_GET_MSG_PARAM {
  UINT8 attachment;
  tBTA_MA_MSG_HANDLE handle;
  tBTA_MA_CHARSET charset;
  UINT8 fraction_request;  // 0 first, 1 next, 2 none
};

struct tBTA_MSE_PUSH_MSG_PARAM {
  const char* p_folder;  // the destination folder's name, "" for the current folder
  UINT8 transparent;
  UINT8 retry;
  tBTA_MA_CHARSET charset;
};

struct tBTA_MSE_CO_FOLDER_ENTRY {
  char* p_name;  // the server's buffer of BTA_MSE_MAX_NAME_LEN + 1 bytes
  UINT32 size;
  UINT8 mode;  // BTA_MSE_A_*
};

struct tBTA_MSE_CO_FUNCS {
  void (*update_inbox)(UINT16 sess, UINT8 app_id);
  BOOLEAN (*set_folder)(UINT16 sess, const char* p_path);
  // Answer: bta_mse_ci_get_folder_entry (0 entry filled, 7 no more, 1 failed).
  void (*get_folder_entry)(UINT16 sess, const char* p_folder, BOOLEAN first, tBTA_MSE_CO_FOLDER_ENTRY* p_entry,
                           UINT16 evt, UINT8 app_id);
  // `p_path` is the listed folder (the current folder, or the current folder and the requested name).
  void (*get_msg_list_info)(UINT16 sess, const char* p_path, const tBTA_MSE_MSG_LIST_FILTER_PARAM* p_filter,
                            tBTA_MSE_MSG_LIST_INFO* p_info, UINT16 evt, UINT8 app_id);
  // The store stops after max_list_count entries from the offset (status 7).
  void (*get_msg_list_entry)(UINT16 sess, const char* p_path, const tBTA_MSE_MSG_LIST_FILTER_PARAM* p_filter,
                             BOOLEAN first, tBTA_MSE_MSG_LIST_ENTRY* p_entry, UINT16 evt, UINT8 app_id);
  // Writes at most `buf_size` bytes of the bMessage into `p_buf`; answers bta_mse_ci_get_msg.
  void (*get_msg)(UINT16 sess, const tBTA_MSE_GET_MSG_PARAM* p_param, BOOLEAN first, UINT16 buf_size, UINT8* p_buf,
                  UINT16 evt, UINT8 app_id);
  void (*set_msg_delete_status)(UINT16 sess, const tBTA_MA_MSG_HANDLE handle, UINT8 value, UINT16 evt);
  // 0 done, anything else failed.
  UINT8 (*set_msg_read_status)(UINT16 sess, const tBTA_MA_MSG_HANDLE handle, UINT8 value, UINT8 app_id);
  // One body block of a pushed message; answers bta_mse_ci_push_msg (with the new handle on the last).
  void (*push_msg)(UINT16 sess, const tBTA_MSE_PUSH_MSG_PARAM* p_param, UINT16 len, const UINT8* p_data,
                   BOOLEAN first, BOOLEAN last, UINT16 evt, UINT8 app_id);
};
extern tBTA_MSE_CO_FUNCS bta_mse_co_funcs;
void bta_mse_co_funcs_reset();

void bta_mse_co_update_inbox(UINT16 sess, UINT8 app_id);
BOOLEAN bta_mse_co_set_folder(UINT16 sess, const char* p_path);
void bta_mse_co_get_folder_entry(UINT16 sess, const char* p_folder, BOOLEAN first, tBTA_MSE_CO_FOLDER_ENTRY* p_entry,
                                 UINT16 evt, UINT8 app_id);
void bta_mse_co_get_msg_list_info(UINT16 sess, const char* p_path, const tBTA_MSE_MSG_LIST_FILTER_PARAM* p_filter,
                                  tBTA_MSE_MSG_LIST_INFO* p_info, UINT16 evt, UINT8 app_id);
void bta_mse_co_get_msg_list_entry(UINT16 sess, const char* p_path, const tBTA_MSE_MSG_LIST_FILTER_PARAM* p_filter,
                                   BOOLEAN first, tBTA_MSE_MSG_LIST_ENTRY* p_entry, UINT16 evt, UINT8 app_id);
void bta_mse_co_get_msg(UINT16 sess, const tBTA_MSE_GET_MSG_PARAM* p_param, BOOLEAN first, UINT16 buf_size,
                        UINT8* p_buf, UINT16 evt, UINT8 app_id);
void bta_mse_co_set_msg_delete_status(UINT16 sess, const tBTA_MA_MSG_HANDLE handle, UINT8 value, UINT16 evt);
UINT8 bta_mse_co_set_msg_read_status(UINT16 sess, const tBTA_MA_MSG_HANDLE handle, UINT8 value, UINT8 app_id);
void bta_mse_co_push_msg(UINT16 sess, const tBTA_MSE_PUSH_MSG_PARAM* p_param, UINT16 len, const UINT8* p_data,
                         BOOLEAN first, BOOLEAN last, UINT16 evt, UINT8 app_id);

// ----- Call-ins (each posts its message; without a buffer nothing is posted) ------------------------
void bta_mse_ci_get_folder_entry(UINT16 sess, UINT8 status, UINT16 evt);
void bta_mse_ci_get_msg_list_info(UINT16 sess, UINT8 status, UINT16 evt);
void bta_mse_ci_get_msg_list_entry(UINT16 sess, UINT8 status, UINT16 evt);
void bta_mse_ci_get_msg(UINT16 sess, UINT8 status, UINT16 filled, BOOLEAN last, UINT8 frac_deliver, UINT16 evt);
void bta_mse_ci_push_msg(UINT16 sess, UINT8 status, BOOLEAN last, const tBTA_MA_MSG_HANDLE handle, UINT16 evt);
void bta_mse_ci_set_msg_delete_status(UINT16 sess, UINT8 status, UINT16 evt);
