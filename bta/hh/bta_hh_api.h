// The BTA HID host's public types: statuses, device types, the device's descriptor information,
// and the boot-report parser. The module's requests and its HID-over-GATT side build on the
// device blocks of bta_hh_int.h.
#pragma once

#include "base/bt_types.h"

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

// Parses a boot-protocol report (report id first) into `p_data`; the keyboard's modifier and lock
// states, and the keys already held, carry over from report to report.
void BTA_HhParseBootRpt(tBTA_HH_BOOT_RPT* p_data, const UINT8* p_report, UINT16 report_len);

// The device manager's queries for its power management (0 found, 6 unknown peer).
tBTA_HH_STATUS bta_hh_read_ssr_param(const BD_ADDR bd_addr, UINT16* p_max_ssr_lat, UINT16* p_min_ssr_tout);
tBTA_HH_STATUS bta_hh_read_lsto(const BD_ADDR bd_addr, UINT16* p_sup_tout);
