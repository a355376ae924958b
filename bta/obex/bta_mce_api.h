// The message access client (BTA module 27): finds a peer's message access instances (up to four),
// opens one session per instance to that peer, and runs the message operations on them: folder
// changes, folder and message listings, message gets into files and pushes from files, status
// changes, inbox updates, notification registration and instance information. A notification
// server of its own takes event reports from the peer of its sessions and hands them to the
// callback packet by packet.
//
// Messages move between OBEX packets and files through the call-outs of bta_mce_co.h; the
// application answers them with the call-ins below.
//
// Threads: the API and the call-ins may be called from any task and only post messages; the
// module, its callback and the call-outs run in the BTU task.
#pragma once

#include "base/bt_types.h"
#include "bta/obex/bta_ma_api.h"

constexpr int BTA_MCE_NUM_MA = 4;            // sessions, one per instance
constexpr int BTA_MCE_MAX_MAS_INFO = 4;      // records a discovery reports
constexpr int BTA_MCE_SERVICE_NAME_LEN = 16;  // of a discovered record
constexpr int BTA_MCE_MN_NAME_LEN = 35;       // of the notification server's record
constexpr int BTA_MCE_DEV_NAME_LEN = 100;
constexpr int BTA_MCE_INST_INFO_LEN = 199;
constexpr int BTA_MCE_FILTER_TIME_LEN = 16;
constexpr int BTA_MCE_FILTER_ADDR_LEN = 256;

// Statuses.
constexpr UINT8 BTA_MCE_OK = 0;
constexpr UINT8 BTA_MCE_FAIL = 1;
constexpr UINT8 BTA_MCE_NOT_SUPPORTED = 12;  // the peer lacks the feature

// Callback events.
typedef UINT8 tBTA_MCE_EVT;
constexpr tBTA_MCE_EVT BTA_MCE_ENABLE_EVT = 0;
constexpr tBTA_MCE_EVT BTA_MCE_START_EVT = 1;
constexpr tBTA_MCE_EVT BTA_MCE_STOP_EVT = 2;
constexpr tBTA_MCE_EVT BTA_MCE_DISCOVER_EVT = 3;
constexpr tBTA_MCE_EVT BTA_MCE_MA_OPEN_EVT = 4;
constexpr tBTA_MCE_EVT BTA_MCE_MA_CLOSE_EVT = 5;
constexpr tBTA_MCE_EVT BTA_MCE_MN_OPEN_EVT = 6;
constexpr tBTA_MCE_EVT BTA_MCE_MN_CLOSE_EVT = 7;
constexpr tBTA_MCE_EVT BTA_MCE_NOTIF_EVT = 8;
constexpr tBTA_MCE_EVT BTA_MCE_NOTIF_REG_EVT = 9;
constexpr tBTA_MCE_EVT BTA_MCE_SET_MSG_STATUS_EVT = 10;
constexpr tBTA_MCE_EVT BTA_MCE_UPDATE_INBOX_EVT = 11;
constexpr tBTA_MCE_EVT BTA_MCE_SET_FOLDER_EVT = 12;
constexpr tBTA_MCE_EVT BTA_MCE_FOLDER_LIST_EVT = 13;
constexpr tBTA_MCE_EVT BTA_MCE_MSG_LIST_EVT = 14;
constexpr tBTA_MCE_EVT BTA_MCE_GET_MSG_EVT = 15;
constexpr tBTA_MCE_EVT BTA_MCE_GET_MAS_INS_INFO_EVT = 16;
constexpr tBTA_MCE_EVT BTA_MCE_PUSH_MSG_EVT = 17;
constexpr tBTA_MCE_EVT BTA_MCE_MSG_PROG_EVT = 18;
constexpr tBTA_MCE_EVT BTA_MCE_OBEX_PUT_RSP_EVT = 19;
constexpr tBTA_MCE_EVT BTA_MCE_OBEX_GET_RSP_EVT = 20;
constexpr tBTA_MCE_EVT BTA_MCE_DISABLE_EVT = 21;

// Folder change flags: up one level, or down into the name (the root when it is empty).
constexpr UINT8 BTA_MCE_DIR_NAV_ROOT_OR_DOWN_ONE_LVL = 2;
constexpr UINT8 BTA_MCE_DIR_NAV_UP_ONE_LVL = 3;

// Fraction requests; any value above 1 sends none.
constexpr UINT8 BTA_MCE_FRAC_REQ_FIRST = 0;
constexpr UINT8 BTA_MCE_FRAC_REQ_NEXT = 1;
constexpr UINT8 BTA_MCE_FRAC_REQ_NO = 2;
constexpr UINT8 BTA_MCE_FRAC_DELIVER_NO = 2;  // the answer carried none

// Push options left out of the request.
constexpr UINT8 BTA_MCE_PUSH_OPTION_NONE = 0xFF;

// Message status indicators and values of BTA_MceSetMsgStatus.
constexpr UINT8 BTA_MCE_STS_INDTR_READ = 0;
constexpr UINT8 BTA_MCE_STS_INDTR_DELETE = 1;

// Notification registration.
constexpr UINT8 BTA_MCE_NOTIF_OFF = 0;
constexpr UINT8 BTA_MCE_NOTIF_ON = 1;

struct tBTA_MCE_MAS_INFO {
  UINT8 mas_inst_id;
  tBTA_MA_MSG_TYPE supported_msg_type;  // mask of BTA_MA_MSG_TYPE_*
  UINT8 scn;
  UINT16 psm;          // 0 when the record has none or a bad one
  UINT32 peer_features;
  char p_srv_name[BTA_MCE_SERVICE_NAME_LEN + 1];
};

struct tBTA_MCE_DISCOVER {
  UINT8 status;  // the SDP status: 0 found, else failed
  BD_ADDR bd_addr;
  UINT8 num_mas;
  tBTA_MCE_MAS_INFO rec[BTA_MCE_MAX_MAS_INFO];
};

struct tBTA_MCE_MA_OPEN {
  UINT16 session_handle;
  UINT8 mas_inst_id;
  UINT8 status;
  BD_ADDR bd_addr;
  char dev_name[BTA_MCE_DEV_NAME_LEN + 1];
};

struct tBTA_MCE_MA_CLOSE {
  UINT16 session_handle;
  UINT8 status;
  BD_ADDR bd_addr;
  char dev_name[BTA_MCE_DEV_NAME_LEN + 1];
};

struct tBTA_MCE_MN_START_STOP {
  UINT8 status;
  UINT16 obx_handle;
};

struct tBTA_MCE_MN_OPEN {
  UINT8 status;
  char dev_name[BTA_MCE_DEV_NAME_LEN + 1];
  BD_ADDR bd_addr;
  UINT16 obx_handle;
  UINT8 rsp_code;
};

struct tBTA_MCE_MN_CLOSE {
  UINT8 status;
  char dev_name[BTA_MCE_DEV_NAME_LEN + 1];
  BD_ADDR bd_addr;
  UINT16 obx_handle;
};

// One packet of an event report; the data lies in the received packet and is valid during the
// callback only.
struct tBTA_MCE_NOTIF {
  UINT16 obx_handle;
  const UINT8* p_data;
  UINT16 len;
  BOOLEAN final;
  UINT8 mas_instance_id;
  UINT8 status;
  UINT8 obx_rsp_code;
};

// Operation ends: session, status, the OBEX response code (0x20 OK).
struct tBTA_MCE_OPER_RSP {
  UINT16 session_handle;
  UINT8 status;
  UINT8 obx_rsp_code;
};

struct tBTA_MCE_LIST_PARAM {
  UINT16 list_size;  // FolderListingSize or MessagesListingSize
  UINT8 new_msg;
};

// One packet of a listing; the data lies in the response packet and is valid during the
// callback only. The parameters come with the first packet only.
struct tBTA_MCE_LIST_DATA {
  const UINT8* p_data;
  const tBTA_MCE_LIST_PARAM* p_param;
  UINT16 session_handle;
  UINT16 data_len;
  BOOLEAN is_final;
  UINT8 status;
  UINT8 obx_rsp_code;
};

struct tBTA_MCE_GET_MSG {
  UINT8 status;
  UINT16 session_handle;
  UINT8 frac_deliver;
  UINT8 obx_rsp_code;
};

struct tBTA_MCE_GET_MAS_INS_INFO {
  UINT8 status;
  UINT16 session_handle;
  UINT8 mas_instance_id;
  char mas_instance_info[BTA_MCE_INST_INFO_LEN + 1];
  UINT8 obx_rsp_code;
};

struct tBTA_MCE_PUSH_MSG {
  UINT16 session_handle;
  UINT8 status;
  tBTA_MA_MSG_HANDLE msg_handle;
  UINT8 obx_rsp_code;
};

struct tBTA_MCE_MSG_PROG {
  UINT32 read_size;
  UINT32 obj_size;
  UINT16 session_handle;
};

struct tBTA_MCE_OBEX_RSP {
  UINT16 session_handle;
  UINT8 mas_instance_id;
  UINT8 rsp_code;
};

union tBTA_MCE {
  UINT8 status;
  tBTA_MCE_DISCOVER discover;
  tBTA_MCE_MA_OPEN ma_open;
  tBTA_MCE_MA_CLOSE ma_close;
  tBTA_MCE_MN_START_STOP mn_start_stop;
  tBTA_MCE_MN_OPEN mn_open;
  tBTA_MCE_MN_CLOSE mn_close;
  tBTA_MCE_NOTIF notif;
  tBTA_MCE_OPER_RSP oper;  // notification registration, status, inbox update, folder change
  tBTA_MCE_LIST_DATA list_data;
  tBTA_MCE_GET_MSG get_msg;
  tBTA_MCE_GET_MAS_INS_INFO get_mas_ins_info;
  tBTA_MCE_PUSH_MSG push_msg;
  tBTA_MCE_MSG_PROG prog;
  tBTA_MCE_OBEX_RSP obex_rsp;
};

typedef void(tBTA_MCE_CBACK)(tBTA_MCE_EVT event, tBTA_MCE* p_data);

struct tBTA_MCE_MSG_LIST_FILTER {
  UINT32 parameter_mask;
  UINT16 max_list_count;
  UINT16 list_start_offset;
  UINT8 subject_length;
  tBTA_MA_MSG_TYPE msg_mask;
  char period_begin[BTA_MCE_FILTER_TIME_LEN + 1];
  char period_end[BTA_MCE_FILTER_TIME_LEN + 1];
  UINT8 read_status;
  char recipient[BTA_MCE_FILTER_ADDR_LEN + 1];
  char originator[BTA_MCE_FILTER_ADDR_LEN + 1];
  UINT8 pri_status;
};

struct tBTA_MCE_GET_MSG_PARAM {
  BOOLEAN attachment;
  tBTA_MA_MSG_HANDLE handle;
  tBTA_MA_CHARSET charset;
  UINT8 fraction_request;  // BTA_MCE_FRAC_REQ_*
};

struct tBTA_MCE_PUSH_MSG_PARAM {
  const char* p_folder;     // the Name of the request: a child folder, or "" for the current one
  const char* p_msg_name;   // the local file holding the bMessage
  UINT8 transparent;        // BTA_MCE_PUSH_OPTION_NONE leaves it out
  UINT8 retry;              // likewise
  tBTA_MA_CHARSET charset;
};

void BTA_MceEnable(tBTA_MCE_CBACK* p_cback, UINT8 app_id);
void BTA_MceDisable(void);
void BTA_MceDiscover(const BD_ADDR bd_addr);
void BTA_MceOpen(const BD_ADDR bd_addr, UINT8 mas_inst_id, UINT8 sec_mask);
void BTA_MceClose(UINT16 session_handle);
void BTA_MceAbort(const BD_ADDR bd_addr, UINT8 mas_inst_id);
void BTA_MceNotifReg(UINT16 session_handle, UINT8 status);
void BTA_MceUpdateInbox(UINT16 session_handle);
// The name is cut to the longest path the file system takes.
void BTA_MceSetFolder(UINT16 session_handle, UINT8 flag, const char* p_folder);
void BTA_MceGetFolderList(UINT16 session_handle, UINT16 max_list_count, UINT16 list_start_offset);
// Without a filter the count is 0xFFFF and the offset 0, and no filter parameter is sent.
void BTA_MceGetMsgList(UINT16 session_handle, const char* p_folder, const tBTA_MCE_MSG_LIST_FILTER* p_filter);
void BTA_MceGetMsg(UINT16 session_handle, const tBTA_MCE_GET_MSG_PARAM* p_param);
void BTA_MceGetMASInstanceInfo(UINT16 session_handle, UINT8 mas_instance_id);
void BTA_MceSetMsgStatus(UINT16 session_handle, const tBTA_MA_MSG_HANDLE handle, UINT8 status_indicator,
                         UINT8 status_value);
void BTA_McePushMsg(UINT16 session_handle, const tBTA_MCE_PUSH_MSG_PARAM* p_param);
void BTA_MceMnStart(UINT8 sec_mask, const char* p_service_name, UINT32 features);
void BTA_MceMnStop(void);

// ----- Call-ins (answers of the call-outs of bta_mce_co.h; each posts the event it was given) -----

// Statuses of the call-ins.
constexpr UINT8 BTA_MCE_CO_OK = 0;
constexpr UINT8 BTA_MCE_CO_FAIL = 1;
constexpr UINT8 BTA_MCE_CO_EACCES = 4;  // an open without permission
constexpr UINT8 BTA_MCE_CO_EOF = 6;     // a read reached the end of the file

void bta_mce_ci_open(int fd, UINT8 status, UINT32 file_size, UINT16 evt, UINT8 mas_inst_id);
void bta_mce_ci_read_upload_msg(UINT8 status, UINT16 num_read, UINT16 evt, UINT16 session_handle);
void bta_mce_ci_write_msg(UINT8 status, UINT16 evt, UINT16 session_handle);
