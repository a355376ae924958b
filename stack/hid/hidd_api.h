// The classic HID device: the HID SDP record, the control and interrupt channels towards one host
// in either direction, repaging a known host, the host's transactions as events for one
// application, sending reports, handshakes and controls with segmentation, and the link's power
// mode through three parameter sets and an idle timer. BTU task only.
#pragma once

#include "base/bt_types.h"
#include "gki/gki.h"
#include "stack/btm/btm_pm.h"
#include "stack/hid/hid_defs.h"
#include "stack/hid/hidh_api.h"  // tHID_DEV_SDP_INFO

constexpr UINT16 HID_DEV_MTU_SIZE = 800;
constexpr UINT8 HID_DEV_MAX_CONN_RETRY = 16;
constexpr UINT32 HID_DEV_REPAGE_WIN = 1;     // seconds between pages of a lost host
constexpr UINT32 HID_DEV_INACT_TIMEOUT = 60;  // seconds of quiet before the idle power set

// Security service ids and channels of the device's control channel.
constexpr UINT8 BTM_SEC_SERVICE_HIDD_SEC_CTRL = 22;
constexpr UINT8 BTM_SEC_SERVICE_HIDD_NOSEC_CTRL = 23;
constexpr UINT8 BTM_SEC_SERVICE_HIDD_INTR = 24;
constexpr UINT32 HIDD_SEC_CHN = 3;
constexpr UINT32 HIDD_NOSEC_CHN = 4;

// Events to the application: (event, data, pointer).
constexpr UINT8 HID_DEV_EVT_OPEN = 0;
constexpr UINT8 HID_DEV_EVT_CLOSE = 1;
constexpr UINT8 HID_DEV_EVT_RETRYING = 2;
constexpr UINT8 HID_DEV_EVT_MODE_CHG = 3;
constexpr UINT8 HID_DEV_EVT_PM_FAILED = 4;
constexpr UINT8 HID_DEV_EVT_CONTROL = 5;
constexpr UINT8 HID_DEV_EVT_GET_REPORT = 6;
constexpr UINT8 HID_DEV_EVT_SET_REPORT = 7;
constexpr UINT8 HID_DEV_EVT_GET_PROTO = 8;
constexpr UINT8 HID_DEV_EVT_SET_PROTO = 9;
constexpr UINT8 HID_DEV_EVT_GET_IDLE = 10;
constexpr UINT8 HID_DEV_EVT_SET_IDLE = 11;
constexpr UINT8 HID_DEV_EVT_DATA = 12;
constexpr UINT8 HID_DEV_EVT_DATC = 13;
constexpr UINT8 HID_DEV_EVT_L2CAP_CONGEST = 14;

// Power parameter sets.
constexpr UINT8 HID_DEV_ACTIVE_POWER = 0;
constexpr UINT8 HID_DEV_IDLE_POWER = 1;
constexpr UINT8 HID_DEV_SUSPEND_POWER = 2;
constexpr int HID_DEV_NUM_POWER_SETS = 3;
constexpr UINT8 HID_DEV_PM_NO_REQUEST = 0xFF;
// The power manager's id for callers that only set a mode.
constexpr UINT8 HID_DEV_PM_ID = 128;

typedef tBTM_PM_PWR_MD tHID_DEV_PWR_MD;

// Flow specifications of the control channel, the interrupt channel and the HCI link.
struct tHID_DEV_QOS_INFO {
  FLOW_SPEC ctrl_ch;
  FLOW_SPEC int_ch;
  FLOW_SPEC hci;
};

typedef void(tHID_DEV_CALLBACK)(UINT8 event, UINT32 data, void* p_data);

struct tHID_DEV_REG_INFO {
  BD_ADDR host_addr;  // FF:FF:FF:FF:FF:FF: any host
  const tHID_DEV_QOS_INFO* qos_info;
  tHID_DEV_CALLBACK* app_cback;
};

void HID_DevInit(void);
tHID_STATUS HID_DevRegister(const tHID_DEV_REG_INFO* p_reg_info);
tHID_STATUS HID_DevDeregister(void);
tHID_STATUS HID_DevConnect(void);
tHID_STATUS HID_DevDisconnect(void);
tHID_STATUS HID_DevHandShake(UINT8 res_code);
// Takes the buffer (may be null) in every case.
tHID_STATUS HID_DevSendData(BOOLEAN control_ch, UINT8 rep_type, BT_HDR* data_buf);
tHID_STATUS HID_DevVirtualUnplug(void);
tHID_STATUS HID_DevSetPowerMgmtParams(UINT8 conn_substate, const tHID_DEV_PWR_MD* p_pm_params);
tHID_STATUS HID_DevSetSecurityLevel(const char* serv_name, UINT8 sec_lvl);
// A new SDP record from the information given; its handle, 0 on failure.
UINT32 HID_DevSetSDPRecord(const tHID_DEV_SDP_INFO* p_sdp_info);
// Every HCI mode change (the device manager's call).
void hidd_pm_proc_mode_change(UINT8 hci_status, UINT8 mode, UINT16 interval);

// Puts HID_DevInit and the mode-change sink into the BTU's seams.
void hidd_install_seams(void);
