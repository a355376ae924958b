// The message access server (BTA module 26): up to four message access instances, each an OBEX
// server over RFCOMM and L2CAP with its own record, holding up to four peer sessions; folders,
// listings and messages come from the application's message store through the call-outs of
// bta_mse_co.h. For peers that register for notifications the module runs up to seven
// notification clients that connect back to the peer's notification server and send event reports.
//
// Threads: the API may be called from any task and only posts messages; the module, its callbacks
// and the call-outs run in the BTU task.
#pragma once

#include "base/bt_types.h"
#include "bta/obex/bta_ma_api.h"

constexpr int BTA_MSE_NUM_INST = 4;
constexpr int BTA_MSE_NUM_SESS = 4;
constexpr int BTA_MSE_NUM_MN = 7;
constexpr int BTA_MSE_SERVICE_NAME_LEN = 35;
constexpr int BTA_MSE_INST_INFO_LEN = 199;
constexpr int BTA_MSE_DEV_NAME_LEN = 100;
constexpr int BTA_MSE_EVT_TEXT_LEN = 255;
constexpr int BTA_MSE_DATETIME_LEN = 19;
constexpr int BTA_MSE_PRIORITY_LEN = 8;

// The operation of a session.
typedef UINT8 tBTA_MSE_OPER;
constexpr tBTA_MSE_OPER BTA_MSE_OPER_NONE = 0;
constexpr tBTA_MSE_OPER BTA_MSE_OPER_SETPATH = 1;
constexpr tBTA_MSE_OPER BTA_MSE_OPER_GET_FOLDER_LIST = 2;
constexpr tBTA_MSE_OPER BTA_MSE_OPER_GET_MSG_LIST = 3;
constexpr tBTA_MSE_OPER BTA_MSE_OPER_GET_MSG = 4;
constexpr tBTA_MSE_OPER BTA_MSE_OPER_SET_MSG_STATUS = 5;
constexpr tBTA_MSE_OPER BTA_MSE_OPER_DEL_MSG = 6;
constexpr tBTA_MSE_OPER BTA_MSE_OPER_PUSH_MSG = 7;
constexpr tBTA_MSE_OPER BTA_MSE_OPER_NOTIF_REG = 8;
constexpr tBTA_MSE_OPER BTA_MSE_OPER_UPDATE_INBOX = 9;

// Answers of BTA_MseAccessRsp, BTA_MseUpdateInboxRsp and BTA_MseSetNotifRegRsp.
constexpr UINT8 BTA_MSE_ACCESS_ALLOW = 0;
constexpr UINT8 BTA_MSE_ACCESS_FORBID = 1;

// Statuses of the events.
constexpr UINT8 BTA_MSE_OK = 0;
constexpr UINT8 BTA_MSE_FAIL = 1;
constexpr UINT8 BTA_MSE_ABORTED = 2;
constexpr UINT8 BTA_MSE_NO_RESOURCES = 3;
constexpr UINT8 BTA_MSE_NOT_ALLOWED = 9;

// Callback events.
typedef UINT8 tBTA_MSE_EVT;
constexpr tBTA_MSE_EVT BTA_MSE_ENABLE_EVT = 0;
constexpr tBTA_MSE_EVT BTA_MSE_DISABLE_EVT = 1;
constexpr tBTA_MSE_EVT BTA_MSE_ACCESS_EVT = 2;
constexpr tBTA_MSE_EVT BTA_MSE_OPER_CMPL_EVT = 3;
constexpr tBTA_MSE_EVT BTA_MSE_MA_OPEN_EVT = 4;
constexpr tBTA_MSE_EVT BTA_MSE_MA_CLOSE_EVT = 5;
constexpr tBTA_MSE_EVT BTA_MSE_SET_NOTIF_REG_EVT = 6;
constexpr tBTA_MSE_EVT BTA_MSE_NOTIF_REG_EVT = 7;
constexpr tBTA_MSE_EVT BTA_MSE_UPDATE_INBOX_EVT = 8;
constexpr tBTA_MSE_EVT BTA_MSE_GET_MSG_IN_PROG_EVT = 9;
constexpr tBTA_MSE_EVT BTA_MSE_PUSH_MSG_IN_PROG_EVT = 10;
constexpr tBTA_MSE_EVT BTA_MSE_SEND_NOTIF_EVT = 11;
constexpr tBTA_MSE_EVT BTA_MSE_MN_OPEN_EVT = 12;
constexpr tBTA_MSE_EVT BTA_MSE_MN_CLOSE_EVT = 13;
constexpr tBTA_MSE_EVT BTA_MSE_START_EVT = 14;
constexpr tBTA_MSE_EVT BTA_MSE_STOP_EVT = 15;

struct tBTA_MSE_ENABLE {
  UINT8 status;
  UINT8 app_id;
};
struct tBTA_MSE_ACCESS {
  UINT16 sess_handle;
  tBTA_MSE_OPER oper;
  const char* p_path;  // valid during the callback only
  char dev_name[BTA_MSE_DEV_NAME_LEN + 1];
  BD_ADDR bd_addr;
  tBTA_MA_MSG_HANDLE handle;
  UINT8 delete_sts;
};
struct tBTA_MSE_OPER_CMPL {
  UINT32 obj_size;
  UINT16 sess_handle;
  tBTA_MSE_OPER operation;
  UINT8 status;
};
struct tBTA_MSE_MA_OPEN {
  UINT8 mas_inst_id;
  UINT16 sess_handle;
  char dev_name[BTA_MSE_DEV_NAME_LEN + 1];
  BD_ADDR bd_addr;
};
struct tBTA_MSE_MA_CLOSE {
  UINT8 status;
  UINT16 sess_handle;
  UINT8 mas_inst_id;
};
struct tBTA_MSE_SET_NOTIF_REG {
  UINT16 sess_handle;
  UINT8 mas_inst_id;
  UINT8 notif_status;  // 1 on, 0 off
  BD_ADDR bd_addr;
};
struct tBTA_MSE_NOTIF_REG {
  UINT8 status;  // 0 accepted, 1 refused
  UINT16 sess_handle;
  UINT8 mas_inst_id;
  UINT8 notif_status;
  BD_ADDR bd_addr;
};
struct tBTA_MSE_IN_PROG {
  UINT32 obj_size;  // bytes so far
  UINT16 sess_handle;
  UINT16 bytes;  // of this block
};
struct tBTA_MSE_SEND_NOTIF {
  UINT8 status;  // 0 sent, 1 failed, 3 not started
  UINT8 mas_inst_id;
  BD_ADDR bd_addr;
};
struct tBTA_MSE_MN_OPEN {
  char dev_name[BTA_MSE_DEV_NAME_LEN + 1];
  BD_ADDR bd_addr;
  UINT8 first_mas_inst_id;
};
struct tBTA_MSE_MN_CLOSE {
  char dev_name[BTA_MSE_DEV_NAME_LEN + 1];
  BD_ADDR bd_addr;
};
struct tBTA_MSE_START_STOP {
  UINT8 status;
  UINT8 mas_inst_id;
};
union tBTA_MSE {
  tBTA_MSE_ENABLE enable;
  tBTA_MSE_ENABLE disable;
  tBTA_MSE_ACCESS access;
  tBTA_MSE_OPER_CMPL oper_cmpl;
  tBTA_MSE_MA_OPEN ma_open;
  tBTA_MSE_MA_CLOSE ma_close;
  tBTA_MSE_SET_NOTIF_REG set_notif_reg;
  tBTA_MSE_NOTIF_REG notif_reg;
  UINT16 update_inbox_sess;
  tBTA_MSE_IN_PROG in_prog;
  tBTA_MSE_SEND_NOTIF send_notif;
  tBTA_MSE_MN_OPEN mn_open;
  tBTA_MSE_MN_CLOSE mn_close;
  tBTA_MSE_START_STOP start;
  tBTA_MSE_START_STOP stop;
};

typedef void(tBTA_MSE_CBACK)(tBTA_MSE_EVT event, tBTA_MSE* p_data);

// The extended event report of BTA_MseSendEnhNotif.
struct tBTA_MSE_ENH_NOTIF {
  UINT8 mas_inst_id;
  tBTA_MA_EVT_TYPE evt_type;
  tBTA_MA_MSG_HANDLE handle;
  char folder[BTA_MSE_EVT_TEXT_LEN + 1];
  char old_folder[BTA_MSE_EVT_TEXT_LEN + 1];
  tBTA_MA_MSG_TYPE msg_type;
  BD_ADDR excluded_addr;  // the peer left out; all zero leaves nobody out
  char datetime[BTA_MSE_DATETIME_LEN + 1];
  char subject[BTA_MSE_EVT_TEXT_LEN + 1];
  char sender_name[BTA_MSE_EVT_TEXT_LEN + 1];
  char priority[BTA_MSE_PRIORITY_LEN + 1];
};

void BTA_MseEnable(tBTA_MSE_CBACK* p_cback, UINT8 app_id);
void BTA_MseDisable(void);
// Starts an instance. The security mask is raised to authentication and encryption in both
// directions; texts are cut to their sizes.
void BTA_MseStart(UINT8 mas_inst_id, UINT8 sec_mask, const char* p_service_name, const char* p_root_path,
                  tBTA_MA_MSG_TYPE sup_msg_type, const char* p_inst_info, UINT32 sup_features);
void BTA_MseStop(UINT8 mas_inst_id);
void BTA_MseClose(UINT8 mas_inst_id);
void BTA_MseMaClose(const BD_ADDR bd_addr, UINT8 mas_inst_id);
void BTA_MseMnClose(const BD_ADDR bd_addr);
void BTA_MseMnAbort(UINT8 mas_inst_id);
void BTA_MseAccessRsp(UINT16 sess_handle, tBTA_MSE_OPER oper, UINT8 access, const char* p_path);
void BTA_MseUpdateInboxRsp(UINT16 sess_handle, UINT8 answer);
void BTA_MseSetNotifRegRsp(UINT16 sess_handle, UINT8 answer);
void BTA_MseSendNotif(UINT8 mas_inst_id, tBTA_MA_EVT_TYPE evt_type, const tBTA_MA_MSG_HANDLE handle,
                      const char* p_folder, const char* p_old_folder, tBTA_MA_MSG_TYPE msg_type,
                      const BD_ADDR excluded_addr);
void BTA_MseSendEnhNotif(const tBTA_MSE_ENH_NOTIF* p_notif);
