// Internals of the HID host shared by its sources and its tests: the device table and the
// control block.
#pragma once

#include "base/trace.h"
#include "stack/hid/hidh_api.h"
#include "stack/l2cap/l2c_api.h"

#define HIDH_TRACE(level, type, ...) \
  do { if (hh_cb.trace_level >= (level)) TraceMsg((type), __VA_ARGS__); } while (0)
#define HIDH_TRACE_ERROR(...) HIDH_TRACE(BT_TRACE_LEVEL_ERROR, HID_TRACE_TYPE_ERROR, __VA_ARGS__)
#define HIDH_TRACE_WARNING(...) HIDH_TRACE(BT_TRACE_LEVEL_WARNING, HID_TRACE_TYPE_WARNING, __VA_ARGS__)
#define HIDH_TRACE_API(...) HIDH_TRACE(BT_TRACE_LEVEL_API, HID_TRACE_TYPE_API, __VA_ARGS__)
#define HIDH_TRACE_EVENT(...) HIDH_TRACE(BT_TRACE_LEVEL_EVENT, HID_TRACE_TYPE_EVENT, __VA_ARGS__)
#define HIDH_TRACE_DEBUG(...) HIDH_TRACE(BT_TRACE_LEVEL_DEBUG, HID_TRACE_TYPE_DEBUG, __VA_ARGS__)

// Connection states.
constexpr UINT8 HID_CONN_STATE_UNUSED = 0;
constexpr UINT8 HID_CONN_STATE_CONNECTING_CTRL = 1;
constexpr UINT8 HID_CONN_STATE_CONNECTING_INTR = 2;
constexpr UINT8 HID_CONN_STATE_CONFIG = 3;
constexpr UINT8 HID_CONN_STATE_CONNECTED = 4;
constexpr UINT8 HID_CONN_STATE_DISCONNECTING = 5;
constexpr UINT8 HID_CONN_STATE_SECURITY = 6;

// Connection flags.
constexpr UINT8 HID_CONN_FLAGS_IS_ORIG = 0x01;
constexpr UINT8 HID_CONN_FLAGS_HIS_CTRL_CFG_DONE = 0x02;
constexpr UINT8 HID_CONN_FLAGS_MY_CTRL_CFG_DONE = 0x04;
constexpr UINT8 HID_CONN_FLAGS_HIS_INTR_CFG_DONE = 0x08;
constexpr UINT8 HID_CONN_FLAGS_MY_INTR_CFG_DONE = 0x10;
constexpr UINT8 HID_CONN_FLAGS_ALL_CONFIGURED = 0x1E;
constexpr UINT8 HID_CONN_FLAGS_CONGESTED = 0x20;

constexpr UINT8 HID_HOST_TRACE_LEVEL = BT_TRACE_LEVEL_DEBUG;

// The control and interrupt channels towards one peer; the HID device keeps one of these too.
struct tHID_CONN_CHANS {
  UINT8 conn_state;
  UINT8 conn_flags;
  UINT8 ctrl_id;
  UINT16 ctrl_cid;
  UINT16 intr_cid;
  UINT16 rem_mtu_size;
  UINT16 disc_reason;
};

struct tHID_CONN : tHID_CONN_CHANS {
  tGKI_TIMER_LIST_ENT timer_entry;
};

struct tHID_HOST_DEV_CTB {
  BOOLEAN in_use;
  BD_ADDR addr;
  UINT16 attr_mask;
  BOOLEAN state;  // connected
  UINT8 conn_tries;
  tHID_CONN conn;
};

struct tHID_HOST_CB {
  tHID_HOST_DEV_CTB devices[HID_HOST_MAX_DEVICES];
  tHID_HOST_DEV_CALLBACK* callback;
  L2C_CFG_INFO l2cap_cfg;
  FLOW_SPEC ctrl_qos;
  FLOW_SPEC intr_qos;
  BOOLEAN sdp_busy;
  tHID_HOST_SDP_CALLBACK* sdp_cback;
  tSDP_DISCOVERY_DB* p_sdp_db;
  tHID_DEV_SDP_INFO sdp_rec;
  BOOLEAN reg_flag;
  UINT8 trace_level;
};
extern tHID_HOST_CB hh_cb;

tHID_STATUS hidh_conn_reg(void);
void hidh_conn_dereg(void);
tHID_STATUS hidh_conn_initiate(UINT8 dhandle);
tHID_STATUS hidh_conn_disconnect(UINT8 dhandle);
tHID_STATUS hidh_conn_snd_data(UINT8 dhandle, UINT8 trans_type, UINT8 param, UINT16 data, UINT8 report_id,
                               BT_HDR* buf);
void hidh_proc_repage_timeout(tGKI_TIMER_LIST_ENT* p_tle);

// Sends one transaction on `cid`: the header, `extras` after it in the first packet, and the
// buffer's data (the buffer may be null; it is taken in every case), in packets of at most
// `limit` bytes; congestion between packets is read from `*p_conn_flags`.
tHID_STATUS hid_send_packets(UINT16 cid, UINT8 trans_type, UINT8 param, const UINT8* extras, UINT8 n_extras,
                             BT_HDR* buf, UINT16 limit, const UINT8* p_conn_flags);
