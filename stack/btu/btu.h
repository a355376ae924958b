// BTU: the task in which every protocol layer runs (GKI task 4), its two timer lists, the HCI
// command flow towards the controller and the dispatch of HCI events to the layers.
//
// Everything here runs in the BTU task, except the timer start/stop calls and btu_hcif_send_cmd,
// which other tasks and non-task threads may call while they hold the GKI stack lock.
#pragma once

#include "gki/gki.h"
#include "base/bt_types.h"

// GKI task ids of the stack and its application.
constexpr UINT8 MMI_TASK = 0;
constexpr UINT8 BTU_TASK = 4;
constexpr UINT8 BTUI_APP_TASK = 5;

// Mailboxes and GKI timers of the BTU task.
constexpr UINT8 BTU_HCI_RCV_MBOX = 0;
constexpr UINT8 BTU_BTA_MBOX = 2;
constexpr UINT8 BTU_ONE_SEC_TIMER = 0;  // drives the 1-second list
constexpr UINT8 BTU_BTA_TIMER = 1;      // drives the BTA timers
constexpr UINT8 BTU_QUICK_TIMER = 2;    // drives the 10 ms quick list
constexpr UINT16 BTU_BTA_MSG_EVT_MASK = TASK_MBOX_2_EVT_MASK;

// Event sent to the application task once every layer is initialised.
constexpr UINT16 BTU_APP_STACK_READY_EVT = 0x0001;

// Internal messages to mailbox 0 (other tasks must not touch the BTU's GKI timers).
constexpr UINT16 BT_EVT_TO_START_TIMER = 0x3C00;
constexpr UINT16 BT_EVT_TO_STOP_TIMER = 0x3D00;
constexpr UINT16 BT_EVT_TO_START_QUICK_TIMER = 0x3E00;

// Mailbox-0 routes (high byte of the message event).
constexpr UINT16 BT_EVT_MASK = 0xFF00;
constexpr UINT16 BT_SUB_EVT_MASK = 0x00FF;
constexpr UINT16 BT_EVT_TO_BTU_HCI_CMD = 0x1600;
constexpr UINT16 BT_EVT_TO_BTU_L2C_SEG_XMIT = 0x1900;
constexpr UINT16 BT_EVT_TO_OBX_CL_MSG = 0x3100;
constexpr UINT16 BT_EVT_TO_OBX_SR_MSG = 0x3200;
constexpr UINT16 BT_EVT_TO_OBX_CL_L2C_MSG = 0x3400;
constexpr UINT16 BT_EVT_TO_OBX_SR_L2C_MSG = 0x3500;
constexpr UINT16 BT_EVT_TO_FTP_SRVR_CMDS = 0x3600;
constexpr UINT16 BT_EVT_TO_FTP_CLNT_CMDS = 0x3700;
constexpr UINT16 BT_EVT_TO_OPP_SRVR_CMDS = 0x3900;
constexpr UINT16 BT_EVT_TO_OPP_CLNT_CMDS = 0x3A00;
constexpr UINT16 BT_EVT_TO_BPP_PR_CMDS = 0x6100;
constexpr UINT16 BT_EVT_TO_BPP_SND_CMDS = 0x6200;
constexpr UINT16 BT_EVT_TO_BIP_CMDS = 0x6300;
constexpr UINT16 BT_EVT_TO_BTU_IPC_EVT = 0x9000;

// BTU timer types (the event field of a timer entry) and their owners.
constexpr UINT16 BTU_TTYPE_BTM_DEV_CTL = 1;
constexpr UINT16 BTU_TTYPE_L2CAP_LINK = 2;
constexpr UINT16 BTU_TTYPE_L2CAP_CHNL = 3;
constexpr UINT16 BTU_TTYPE_L2CAP_HOLD = 4;
constexpr UINT16 BTU_TTYPE_SDP = 5;
constexpr UINT16 BTU_TTYPE_BTM_ACL = 7;
constexpr UINT16 BTU_TTYPE_BTM_RMT_NAME = 8;
constexpr UINT16 BTU_TTYPE_RFCOMM_MFC = 9;
constexpr UINT16 BTU_TTYPE_RFCOMM_PORT = 10;
constexpr UINT16 BTU_TTYPE_SPP_CONN_RETRY = 12;
constexpr UINT16 BTU_TTYPE_USER_FUNC = 13;
constexpr UINT16 BTU_TTYPE_BNEP = 20;
constexpr UINT16 BTU_TTYPE_OBX_CLIENT_TO = 21;
constexpr UINT16 BTU_TTYPE_OBX_SERVER_TO = 22;
constexpr UINT16 BTU_TTYPE_OBX_SVR_SESS_TO = 23;
constexpr UINT16 BTU_TTYPE_AVDT_CCB_RET = 26;
constexpr UINT16 BTU_TTYPE_AVDT_CCB_RSP = 27;
constexpr UINT16 BTU_TTYPE_AVDT_CCB_IDLE = 28;
constexpr UINT16 BTU_TTYPE_AVDT_SCB_TC = 29;
constexpr UINT16 BTU_TTYPE_HID_HOST_REPAGE_TO = 31;
constexpr UINT16 BTU_TTYPE_LITE_SYNC = 41;
constexpr UINT16 BTU_TTYPE_L2CAP_FCR_ACK = 42;
constexpr UINT16 BTU_TTYPE_L2CAP_INFO = 43;
constexpr UINT16 BTU_TTYPE_BTU_CMD_CMPL = 44;  // + controller id
constexpr UINT16 BTU_TTYPE_BLE_INQUIRY = 47;
constexpr UINT16 BTU_TTYPE_BLE_GAP_LIM_DISC = 48;
constexpr UINT16 BTU_TTYPE_ATT_WAIT_FOR_RSP = 49;
constexpr UINT16 BTU_TTYPE_SMP_PAIRING_CMD = 50;
constexpr UINT16 BTU_TTYPE_BLE_RANDOM_ADDR = 51;
constexpr UINT16 BTU_TTYPE_ATT_WAIT_FOR_IND_ACK = 53;
constexpr UINT16 BTU_TTYPE_BLE_GAP_FAST_ADV = 55;
constexpr UINT16 BTU_TTYPE_BLE_OBSERVE = 56;
constexpr UINT16 BTU_TTYPE_AVRC = 60;

// Ticks of GKI timer 0 per second (10 ms ticks).
constexpr INT32 BTU_ONE_SEC_GKI_TICKS = 100;
// How long a sent command may wait for its Command Complete or Command Status.
constexpr UINT32 BTU_CMD_CMPL_TIMEOUT_SEC = 8;

// Controllers with a command block (only the local BR/EDR controller here).
constexpr UINT8 BTU_MAX_LOCAL_CTRLS = 1;
constexpr UINT8 LOCAL_BR_EDR_CONTROLLER_ID = 0;

constexpr int BTU_MAX_REG_TIMER = 2;
constexpr int BTU_MAX_REG_EVENT = 6;

// Transport states (BTU_SetTransportState).
constexpr UINT8 BTU_FULL_STACK_ACTIVE = 0;
constexpr UINT8 BTU_LITE_STACK_ACTIVE = 1;
constexpr UINT8 BTU_TRANSPORT_SWITCHING = 2;
constexpr UINT8 BTU_FULL_TRANSPORT_ACTIVE = 3;
constexpr UINT8 BTU_LITE_TRANSPORT_ACTIVE = 4;

constexpr UINT16 BTU_DEFAULT_ACL_PKT_SIZE = 676;
constexpr UINT16 BTU_DEFAULT_BLE_ACL_PKT_SIZE = 31;

typedef void(tBTU_TIMER_CALLBACK)(tGKI_TIMER_LIST_ENT* p_tle);
typedef void(tBTU_EVENT_CALLBACK)(BT_HDR* p_hdr);

struct tBTU_TIMER_REG {
  tGKI_TIMER_LIST_ENT* p_tle;
  tBTU_TIMER_CALLBACK* timer_cb;
};

struct tBTU_EVENT_REG {
  UINT16 event_range;
  tBTU_EVENT_CALLBACK* event_cb;
};

// Command block of one controller.
struct tHCI_CMD_CB {
  tGKI_BUF_Q cmd_xmit_q;  // not yet sent
  tGKI_BUF_Q cmd_cmpl_q;  // copies of sent commands waiting for their answer
  UINT16 cmd_window;      // commands the controller accepts now
  tGKI_TIMER_LIST_ENT cmd_cmpl_timer;
};

// Controller-vendor callback (installed by the vendor extensions): event and its data.
constexpr UINT8 BTU_VND_EVT_QUICK_TIMER = 6;
constexpr UINT8 BTU_VND_EVT_HCI_EVT_EF = 7;
struct tBTU_VND_HCI_EVT {
  const UINT8* p_params;
  UINT8 param_len;
};
typedef void(tBTU_VENDOR_CBACK)(UINT8 event, void* p_data);

struct tBTU_CB {
  tBTU_TIMER_REG timer_reg[BTU_MAX_REG_TIMER];
  tBTU_EVENT_REG event_reg[BTU_MAX_REG_EVENT];
  tGKI_TIMER_LIST quick_timer_queue;  // 10 ms ticks
  tGKI_TIMER_LIST timer_queue;        // 1 s ticks

  UINT16 hcit_acl_data_size;
  UINT16 hcit_acl_pkt_size;
  UINT16 hcit_ble_acl_data_size;
  UINT16 hcit_ble_acl_pkt_size;
  UINT8 trace_level;  // HCI services trace level
  UINT8 transport_state;
  BOOLEAN hci_over_ipc;

  tHCI_CMD_CB hci_cmd_cb[BTU_MAX_LOCAL_CTRLS];
  tBTU_VENDOR_CBACK* p_vendor_cback;
};

extern tBTU_CB btu_cb;

// Task body.
UINT32 btu_task(UINT32 param);

// 1-second list.
void btu_start_timer(tGKI_TIMER_LIST_ENT* p_tle, UINT16 type, UINT32 timeout_sec);
void btu_stop_timer(tGKI_TIMER_LIST_ENT* p_tle);
UINT32 btu_remaining_time(tGKI_TIMER_LIST_ENT* p_tle);
// Quick list (10 ms ticks).
void btu_start_quick_timer(tGKI_TIMER_LIST_ENT* p_tle, UINT16 type, UINT32 timeout_ticks);
void btu_stop_quick_timer(tGKI_TIMER_LIST_ENT* p_tle);
void btu_process_quick_timer_evt(void);
void process_quick_timer_evt(tGKI_TIMER_LIST* p_tlq);
// Runs the 1-second list for one second (the BTU task does this on every timer-0 event).
void btu_process_timer_evt(void);

void btu_register_timer(tGKI_TIMER_LIST_ENT* p_tle, UINT16 type, UINT32 timeout,
                        tBTU_TIMER_CALLBACK* timer_cb);
void btu_deregister_timer(tGKI_TIMER_LIST_ENT* p_tle);
void btu_register_event_range(UINT16 range, tBTU_EVENT_CALLBACK* event_cb);
void btu_deregister_event_range(UINT16 range);

// Handles one mailbox-0 message as the task loop does (frees or hands on the buffer).
void btu_route_mbox0_msg(BT_HDR* p_msg);

// HCI command flow and event dispatch.
void btu_hcif_send_cmd(UINT8 controller_id, BT_HDR* p_buf);
void btu_hcif_process_event(UINT8 controller_id, BT_HDR* p_msg);
void btu_hcif_cmd_timeout(UINT8 controller_id);
void btu_hcif_flush_cmd_queue(void);
void btu_hcif_send_host_rdy_for_data(void);
void btu_hcif_keep_pending_cmd(UINT8 controller_id, BT_HDR* p_buf);

// Start-up values and the transport-state API.
UINT32 BTE_Init(void);
UINT16 BTU_AclPktSize(void);
UINT16 BTU_BleAclPktSize(void);
UINT8 BTU_ReadTransportState(void);
BOOLEAN BTU_IsHciOverIpc(void);
void BTU_SetTransportState(UINT8 state);
void BTU_SetLiteTransportState(UINT8 state);
void BTU_DisableLiteHciTransport(UINT8 disable);
void btu_uipc_rx_cback(BT_HDR* p_msg);

// Called once by the BTU task before its loop.
void btu_init_core(void);
void BTE_InitStack(void);
