// Internals of the BTA HID host: the control block with its eleven device blocks and the maps from
// HID handles to blocks.
#pragma once

#include "base/trace.h"
#include "bta/hh/bta_hh_api.h"

// Device block states.
constexpr UINT8 BTA_HH_NULL_ST = 0;
constexpr UINT8 BTA_HH_IDLE_ST = 1;
constexpr UINT8 BTA_HH_W4_CONN_ST = 2;
constexpr UINT8 BTA_HH_CONN_ST = 3;
constexpr UINT8 BTA_HH_W4_SEC = 4;

// Application ids by device type.
constexpr UINT8 BTA_HH_APP_ID_KB = 1;
constexpr UINT8 BTA_HH_APP_ID_MI = 2;
constexpr UINT8 BTA_HH_APP_ID_RMC = 3;
constexpr UINT8 BTA_HH_APP_ID_3DSG = 4;
constexpr UINT8 BTA_HH_APP_ID_JOY = 5;
constexpr UINT8 BTA_HH_APP_ID_GPAD = 6;

constexpr UINT16 BTA_HH_SUP_TOUT_AVLBL = 0x0040;  // the attribute-mask bit of a record's timeout

constexpr UINT32 BTA_HH_TRACE_TYPE_EVENT = 0x00060003;
constexpr UINT32 BTA_HH_TRACE_TYPE_DEBUG = 0x00060004;

struct tBTA_HH_DEV_CB {
  tBTA_HH_DEV_DSCP_INFO dscp_info;
  BD_ADDR addr;
  UINT16 attr_mask;
  UINT16 w4_evt;
  UINT8 index;
  UINT8 sub_class;
  UINT8 sec_mask;
  UINT8 app_id;
  UINT8 hid_handle;
  BOOLEAN vp;
  BOOLEAN in_use;
  BOOLEAN incoming_conn;
  UINT8 mode;  // low nibble current, high nibble requested
  UINT8 state;
  BOOLEAN is_le_device;
};

// Keyboard state that boot reports carry from one to the next.
struct tBTA_HH_KB_CB {
  BOOLEAN mod_key[BTA_HH_MOD_MAX_KEY];
  BOOLEAN num_lock;
  BOOLEAN caps_lock;
  UINT8 last_report[BTA_HH_MAX_RPT_CHARS];
};

struct tBTA_HH_CB {
  tBTA_HH_KB_CB kb_cb;
  tBTA_HH_DEV_CB kdev[BTA_HH_MAX_DEVICE];
  tBTA_HH_DEV_CB* p_cur;
  UINT8 cb_index[BTA_HH_MAX_KNOWN];  // classic HID handle -> block
  UINT8 le_cb_index[BTA_HH_MAX_DEVICE];  // (LE handle >> 4) - 1 -> block
};
extern tBTA_HH_CB bta_hh_cb;

// A device type of the table: the sub class >> 2 and the app id it gets.
struct tBTA_HH_SPT_TOD {
  UINT8 tod;
  UINT8 app_id;
};
extern const tBTA_HH_SPT_TOD p_devt_list[];
extern const int p_devt_list_len;

// The block of an address (or a free one given the address), BTA_HH_IDX_INVALID when all are used.
UINT8 bta_hh_find_cb(const BD_ADDR bda);
void bta_hh_clean_up_kdev(tBTA_HH_DEV_CB* p_cb);
void bta_hh_add_device_to_list(tBTA_HH_DEV_CB* p_cb, UINT8 handle, UINT16 attr_mask, const UINT8* p_dscp,
                               UINT16 dscp_len, UINT8 sub_class, UINT16 ssr_max_latency, UINT16 ssr_min_tout,
                               UINT16 sup_tout, UINT8 app_id);
// Whether the sub class is a device type the host takes; sets the block's app id when it is.
BOOLEAN bta_hh_tod_spt(tBTA_HH_DEV_CB* p_cb, UINT8 sub_class);
// Sets every block's index, idle state and invalid handle, and empties the classic map.
void bta_hh_init_blocks(void);

// Connects the device manager's power-management queries to this module.
void bta_hh_wire_dm(void);
