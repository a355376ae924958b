// Internals of the HID device shared by its sources and its tests: the control block, the
// management machine's events and the power-management steps.
#pragma once

#include "base/trace.h"
#include "stack/hid/hidd_api.h"
#include "stack/hid/hidh_int.h"  // connection states and flags, tHID_CONN_CHANS
#include "stack/l2cap/l2c_api.h"

// Ties the HID device's sources together through one control block, hd_cb, which holds the host,
// both channels, the power state and the application's callback. API calls and L2CAP results enter
// hidd_mgmt_process_evt as events; the hidd_conn functions work the channels and the hidd_pm
// functions the link's power mode. The trace macros read their level from hd_cb and evaluate their
// arguments only when that level is reached.
#define HIDD_TRACE(level, type, ...) \
  do { if (hd_cb.trace_level >= (level)) TraceMsg((type), __VA_ARGS__); } while (0)
#define HIDD_TRACE_ERROR(...) HIDD_TRACE(BT_TRACE_LEVEL_ERROR, HID_TRACE_TYPE_ERROR, __VA_ARGS__)
#define HIDD_TRACE_WARNING(...) HIDD_TRACE(BT_TRACE_LEVEL_WARNING, HID_TRACE_TYPE_WARNING, __VA_ARGS__)
#define HIDD_TRACE_EVENT(...) HIDD_TRACE(BT_TRACE_LEVEL_EVENT, HID_TRACE_TYPE_EVENT, __VA_ARGS__)
#define HIDD_TRACE_DEBUG(...) HIDD_TRACE(BT_TRACE_LEVEL_DEBUG, HID_TRACE_TYPE_DEBUG, __VA_ARGS__)

// Management states.
constexpr UINT8 HIDD_DEV_NO_CONN = 0;
constexpr UINT8 HIDD_DEV_CONNECTING = 1;
constexpr UINT8 HIDD_DEV_CONNECTED = 2;
constexpr UINT8 HIDD_DEV_DISCONNECTING = 3;
constexpr int HIDD_DEV_NUM_STATES = 4;

// Management events.
constexpr UINT8 HOST_CONN_OPEN = 0;
constexpr UINT8 HOST_CONN_CLOSE = 1;
constexpr UINT8 HOST_CONN_LOST = 2;
constexpr UINT8 HOST_CONN_FAIL = 3;
constexpr UINT8 HID_API_CONNECT = 4;
constexpr UINT8 HID_API_DISCONNECT = 5;
constexpr UINT8 HID_API_SEND_DATA = 6;
constexpr int HIDD_NUM_EVENTS = 7;

// What HID_API_SEND_DATA carries.
struct tHID_SND_DATA_PARAMS {
  BOOLEAN ctrl_ch;
  UINT8 trans_type;
  UINT8 param;
  // Set to null once hidd_conn_snd_data has taken it; if it is still set after an error, the
  // caller owns it.
  BT_HDR* buf;
};

using tHIDDEV_CONN = tHID_CONN_CHANS;

struct tHIDDEV_CB {
  BD_ADDR host_addr;
  BOOLEAN host_known;
  BOOLEAN known_host_only;
  UINT8 dev_state;
  UINT8 conn_tries;
  // Zero selects the control channel's unsecured service, any other value the secured one.
  UINT8 sec_mask;
  // One-time size cap for the next control channel answer; 0 means none.
  UINT16 get_rep_buf_sz;
  tHIDDEV_CONN conn;
  tGKI_TIMER_LIST_ENT conn_timer;  // repage
  tGKI_TIMER_LIST_ENT idle_tle;
  tHID_DEV_PWR_MD pm_params[HID_DEV_NUM_POWER_SETS];
  UINT8 curr_pm_mode;
  UINT16 curr_interval;
  // Set with each mode request and cleared by the next mode change; requests made meanwhile are
  // dropped.
  BOOLEAN pm_ctrl_busy;
  UINT8 conn_substate;
  tHID_DEV_PWR_MD final_pm;  // requested; mode HID_DEV_PM_NO_REQUEST none
  BOOLEAN use_qos_flg;
  BOOLEAN unplug_on;
  tHID_DEV_QOS_INFO qos_info;
  tHID_DEV_CALLBACK* callback;
  L2C_CFG_INFO l2cap_ctrl_cfg;
  L2C_CFG_INFO l2cap_int_cfg;
  BOOLEAN reg_flag;
  UINT8 trace_level;
};
extern tHIDDEV_CB hd_cb;

tHID_STATUS hidd_mgmt_process_evt(UINT8 event, void* p_data);
tHID_STATUS hidd_conn_reg(void);
void hidd_conn_dereg(void);
tHID_STATUS hidd_conn_initiate(void);
tHID_STATUS hidd_conn_disconnect(void);
tHID_STATUS hidd_conn_snd_data(tHID_SND_DATA_PARAMS* p_data);
void hidd_proc_repage_timeout(tGKI_TIMER_LIST_ENT* p_tle);

void hidd_pm_init(void);
void hidd_pm_start(void);
void hidd_pm_stop(void);
void hidd_pm_suspend_evt(void);
void hidd_pm_set_power_mode(const tHID_DEV_PWR_MD* p_req_mode);
