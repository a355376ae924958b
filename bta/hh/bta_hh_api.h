// The BTA HID host (BTA module 21): the application's requests to classic HID devices (open,
// close, transactions, add and remove), the events that answer them, the boot-report parser, and
// the device manager's two power-management queries. Every request posts a message to the BTU task;
// the callback runs there.
#pragma once

#include "base/bt_types.h"
#include "gki/gki.h"

typedef UINT8 tBTA_HH_STATUS;
constexpr tBTA_HH_STATUS BTA_HH_OK = 0;
constexpr tBTA_HH_STATUS BTA_HH_HS_HID_NOT_READY = 1;
constexpr tBTA_HH_STATUS BTA_HH_HS_INVALID_RPT_ID = 2;
constexpr tBTA_HH_STATUS BTA_HH_HS_TRANS_NOT_SPT = 3;
constexpr tBTA_HH_STATUS BTA_HH_HS_INVALID_PARAM = 4;
constexpr tBTA_HH_STATUS BTA_HH_HS_ERROR = 5;
constexpr tBTA_HH_STATUS BTA_HH_ERR = 6;
constexpr tBTA_HH_STATUS BTA_HH_ERR_SDP = 7;
constexpr tBTA_HH_STATUS BTA_HH_ERR_PROTO = 8;
constexpr tBTA_HH_STATUS BTA_HH_ERR_DB_FULL = 9;
constexpr tBTA_HH_STATUS BTA_HH_ERR_TOD_UNSPT = 10;
constexpr tBTA_HH_STATUS BTA_HH_ERR_NO_RES = 11;
constexpr tBTA_HH_STATUS BTA_HH_ERR_AUTH_FAILED = 12;
constexpr tBTA_HH_STATUS BTA_HH_ERR_HDL = 13;
constexpr tBTA_HH_STATUS BTA_HH_ERR_SEC = 14;

constexpr UINT8 BTA_HH_MAX_KNOWN = 7;      // classic devices (the HID host core's table)
constexpr UINT8 BTA_HH_MAX_DEVICE = 11;    // device blocks, classic and LE
constexpr UINT8 BTA_HH_IDX_INVALID = 0xFF;
constexpr UINT8 BTA_HH_INVALID_HANDLE = 0xFF;
constexpr UINT16 BTA_HH_DEFAULT_SUP_TOUT = 3200;
constexpr UINT16 BTA_HH_SSR_PARAM_INVALID = 0xFFFF;

// Boot reports.
constexpr UINT8 BTA_HH_KEYBD_RPT_ID = 1;
constexpr UINT8 BTA_HH_MOUSE_RPT_ID = 2;
constexpr UINT8 BTA_HH_DEVT_UNKNOWN = 0;
constexpr int BTA_HH_MAX_RPT_CHARS = 8;
constexpr int BTA_HH_BOOT_KEYS = 6;
constexpr int BTA_HH_MOD_MAX_KEY = 4;  // Ctrl, Shift, Alt, GUI

struct tBTA_HH_KEYBD_RPT {
  UINT8 this_char[BTA_HH_BOOT_KEYS];
  BOOLEAN mod_key[BTA_HH_MOD_MAX_KEY];
  BOOLEAN caps_lock;
  BOOLEAN num_lock;
};

struct tBTA_HH_MICE_RPT {
  UINT8 mouse_button;
  INT8 delta_x;
  INT8 delta_y;
};

struct tBTA_HH_BOOT_RPT {
  UINT8 dev_type;  // the report id: 1 keyboard, 2 mouse, 0 none
  union {
    tBTA_HH_KEYBD_RPT keybd_rpt;
    tBTA_HH_MICE_RPT mice_rpt;
  } data_rpt;
};

// The first part of a device block: what BTA_HhAddDev takes and BTA_HH_GET_DSCP_EVT gives back.
struct tBTA_HH_DEV_DSCP_INFO {
  UINT16 vendor_id;
  UINT16 product_id;
  UINT16 version;
  UINT16 ssr_max_latency;
  UINT16 ssr_min_tout;
  UINT16 supervision_tout;
  UINT8 ctry_code;
  UINT8 flag;
  UINT16 dl_len;
  UINT8* dsc_list;
};

// Callback events.
constexpr UINT8 BTA_HH_ENABLE_EVT = 0;
constexpr UINT8 BTA_HH_DISABLE_EVT = 1;
constexpr UINT8 BTA_HH_OPEN_EVT = 2;
constexpr UINT8 BTA_HH_CLOSE_EVT = 3;
constexpr UINT8 BTA_HH_GET_RPT_EVT = 4;
constexpr UINT8 BTA_HH_SET_RPT_EVT = 5;
constexpr UINT8 BTA_HH_GET_PROTO_EVT = 6;
constexpr UINT8 BTA_HH_SET_PROTO_EVT = 7;
constexpr UINT8 BTA_HH_GET_IDLE_EVT = 8;
constexpr UINT8 BTA_HH_SET_IDLE_EVT = 9;
constexpr UINT8 BTA_HH_GET_DSCP_EVT = 10;
constexpr UINT8 BTA_HH_ADD_DEV_EVT = 11;
constexpr UINT8 BTA_HH_RMV_DEV_EVT = 12;
constexpr UINT8 BTA_HH_VC_UNPLUG_EVT = 13;
constexpr UINT8 BTA_HH_DATA_EVT = 15;
constexpr UINT8 BTA_HH_UPDATE_SCPP_EVT = 17;

// Protocol modes as the application sees them (the HID protocol byte is the other way round).
typedef UINT8 tBTA_HH_PROTO_MODE;
constexpr tBTA_HH_PROTO_MODE BTA_HH_PROTO_RPT_MODE = 0;
constexpr tBTA_HH_PROTO_MODE BTA_HH_PROTO_BOOT_MODE = 1;
constexpr tBTA_HH_PROTO_MODE BTA_HH_PROTO_UNKNOWN = 0xFF;

// Report types of the transactions.
constexpr UINT8 BTA_HH_RPTT_RESRV = 0;
constexpr UINT8 BTA_HH_RPTT_INPUT = 1;
constexpr UINT8 BTA_HH_RPTT_OUTPUT = 2;
constexpr UINT8 BTA_HH_RPTT_FEATURE = 3;

// Control operations of BTA_HhSendCtrl.
constexpr UINT8 BTA_HH_CTRL_NOP = 0;
constexpr UINT8 BTA_HH_CTRL_HARD_RESET = 1;
constexpr UINT8 BTA_HH_CTRL_SOFT_RESET = 2;
constexpr UINT8 BTA_HH_CTRL_SUSPEND = 3;
constexpr UINT8 BTA_HH_CTRL_EXIT_SUSPEND = 4;
constexpr UINT8 BTA_HH_CTRL_VIRTUAL_CABLE_UNPLUG = 5;

// BTA_HH_OPEN_EVT.
struct tBTA_HH_CONN {
  BD_ADDR bda;
  tBTA_HH_STATUS status;
  UINT8 handle;
  BOOLEAN le_hid;
  BOOLEAN scps_supported;
};

// BTA_HH_ADD_DEV_EVT and BTA_HH_RMV_DEV_EVT.
struct tBTA_HH_DEV_INFO {
  BD_ADDR bda;
  tBTA_HH_STATUS status;
  UINT8 handle;
};

// Close, set-type answers, virtual unplug, LE data and scan-parameter answers.
struct tBTA_HH_CBDATA {
  tBTA_HH_STATUS status;
  UINT8 handle;
};

// Answers of GET_REPORT, GET_PROTOCOL and GET_IDLE.
struct tBTA_HH_HSDATA {
  tBTA_HH_STATUS status;
  UINT8 handle;
  union {
    tBTA_HH_PROTO_MODE proto_mode;
    BT_HDR* p_rpt_data;  // freed by the module once the callback returns
    UINT8 idle_rate;
  } rsp_data;
};

union tBTA_HH {
  tBTA_HH_STATUS status;          // enable, disable
  tBTA_HH_CONN conn;              // open
  tBTA_HH_CBDATA dev_status;      // close, set-type answers, unplug, LE data, scan parameters
  tBTA_HH_DEV_INFO dev_info;      // add, remove
  tBTA_HH_HSDATA hs_data;         // get-type answers
  tBTA_HH_DEV_DSCP_INFO dscp_info;  // get descriptor
};

typedef void(tBTA_HH_CBACK)(UINT8 event, tBTA_HH* p_data);

void BTA_HhEnable(UINT8 sec_mask, tBTA_HH_CBACK* p_cback);
void BTA_HhDisable(void);
void BTA_HhOpen(const BD_ADDR dev_bda, tBTA_HH_PROTO_MODE mode, UINT8 sec_mask);
void BTA_HhClose(UINT8 dev_handle);
void BTA_HhSendCtrl(UINT8 dev_handle, UINT8 c_type);
void BTA_HhGetReport(UINT8 dev_handle, UINT8 r_type, UINT8 rpt_id, UINT16 buf_size);
// The buffer (its report bytes, report id first when the device numbers its reports) is the
// module's from here on.
void BTA_HhSetReport(UINT8 dev_handle, UINT8 r_type, BT_HDR* p_data);
void BTA_HhGetProtoMode(UINT8 dev_handle);
void BTA_HhSetProtoMode(UINT8 dev_handle, tBTA_HH_PROTO_MODE mode);
void BTA_HhGetIdle(UINT8 dev_handle);
void BTA_HhSetIdle(UINT8 dev_handle, UINT16 idle_rate);
// The buffer's layer-specific word carries the report type; the buffer is the module's.
void BTA_HhSendData(UINT8 dev_handle, const BD_ADDR dev_bda, BT_HDR* p_data);
void BTA_HhGetDscpInfo(UINT8 dev_handle);
// Takes a copy of the descriptor list.
void BTA_HhAddDev(const BD_ADDR bda, UINT16 attr_mask, UINT8 sub_class, UINT8 app_id,
                  tBTA_HH_DEV_DSCP_INFO dscp_info);
void BTA_HhRemoveDev(UINT8 dev_handle);
void BTA_HhUpdateLeScanParam(UINT8 dev_handle, UINT16 scan_int, UINT16 scan_win);

// Parses a boot-protocol report (report id first) into `p_data`; the keyboard's modifier and lock
// states, and the keys already held, carry over from report to report.
void BTA_HhParseBootRpt(tBTA_HH_BOOT_RPT* p_data, const UINT8* p_report, UINT16 report_len);

// The device manager's queries for its power management (0 found, 6 unknown peer).
tBTA_HH_STATUS bta_hh_read_ssr_param(const BD_ADDR bd_addr, UINT16* p_max_ssr_lat, UINT16* p_min_ssr_tout);
tBTA_HH_STATUS bta_hh_read_lsto(const BD_ADDR bd_addr, UINT16* p_sup_tout);
