// Calls of the HCI transport into the layers above it. Each call has a default that serves until
// the owning layer registers its own implementation at start-up (before the transport opens);
// registering null restores the default.
//
//   packet sizes         BTU_AclPktSize / BTU_BleAclPktSize: 676 and 31 (4-byte header included)
//   HCI over IPC         BTU_IsHciOverIpc: FALSE; btm_uipc_send_buf: frees the buffer
//   ACL reassembly       l2cap_link_chk_pkt_start / _end: the buffer as it is, and TRUE
//   protocol decoders    DispHciCmd, DispHciEvt, DispHciAclData, DispHciScoData: nothing
//   HCI quick timers     process_quick_timer_evt: expired entries are taken off the list
//   device lost          hcit_device_lost: nothing (the port stops its readers either way)
//
// The decoders only look at a buffer; they never take it.
#pragma once

#include "gki/gki.h"
#include "base/bt_types.h"

constexpr UINT16 HCIT_DEFAULT_ACL_PKT_SIZE = 676;
constexpr UINT16 HCIT_DEFAULT_BLE_ACL_PKT_SIZE = 31;

typedef UINT16 (*tHCIT_PKT_SIZE_FN)(void);
typedef BOOLEAN (*tHCIT_CHECK_FN)(void);
typedef void (*tHCIT_BUF_FN)(BT_HDR* p_buf);
typedef BT_HDR* (*tHCIT_PKT_START_FN)(BT_HDR* p_buf);
typedef void (*tHCIT_DISP_DIR_FN)(BT_HDR* p_buf, UINT8 is_rcvd);
typedef void (*tHCIT_TIMER_LIST_FN)(tGKI_TIMER_LIST* p_tlist);
typedef void (*tHCIT_DEVICE_LOST_FN)(UINT32 error);

void HCIT_RegisterPktSizes(tHCIT_PKT_SIZE_FN acl_pkt_size, tHCIT_PKT_SIZE_FN ble_acl_pkt_size);
void HCIT_RegisterHciOverIpc(tHCIT_CHECK_FN is_hci_over_ipc, tHCIT_BUF_FN uipc_send_buf);
void HCIT_RegisterReassembly(tHCIT_PKT_START_FN chk_pkt_start, tHCIT_CHECK_FN chk_pkt_end);
void HCIT_RegisterDecoders(tHCIT_BUF_FN disp_cmd, tHCIT_BUF_FN disp_evt,
                           tHCIT_DISP_DIR_FN disp_acl, tHCIT_DISP_DIR_FN disp_sco);
void HCIT_RegisterQuickTimerHandler(tHCIT_TIMER_LIST_FN process_quick_timer_evt);
// The decoders' data switch, which start-up sets before the transport opens (null: no decoders).
void HCIT_RegisterDataSwitch(UINT32* data_switch);
// Told once per open of the transport when its device is gone (unplugged, or its driver stopped
// answering), with the driver's error. Runs on a reader thread of the port: it must not wait for
// the stack or close the port itself.
void HCIT_RegisterDeviceLost(tHCIT_DEVICE_LOST_FN device_lost);
// All defaults again (tests).
void HCIT_ResetSeams(void);

// The transport's side of the seams.
// Start-up's data-switch value: events decoded with their parameters, ACL and SCO not traced.
constexpr UINT32 HCIT_DATA_SWITCH_STARTUP = 2;
void hcit_store_data_switch(UINT32 value);
UINT16 hcit_acl_pkt_size(void);
UINT16 hcit_ble_acl_pkt_size(void);
BOOLEAN hcit_is_hci_over_ipc(void);
void hcit_uipc_send_buf(BT_HDR* p_buf);
// Run on transport threads, under the stack lock (see hci_seams.cpp).
BT_HDR* hcit_link_chk_pkt_start(BT_HDR* p_buf);
BOOLEAN hcit_link_chk_pkt_end(void);
// Start and end check of a packet that arrived whole, under one hold of the stack lock: the buffer
// to deliver now, or null when L2CAP keeps or dropped it.
BT_HDR* hcit_link_chk_whole_pkt(BT_HDR* p_buf);
void hcit_disp_hci_cmd(BT_HDR* p_buf);
void hcit_disp_hci_evt(BT_HDR* p_buf);
void hcit_disp_hci_acl(BT_HDR* p_buf, UINT8 is_rcvd);
void hcit_disp_hci_sco(BT_HDR* p_buf, UINT8 is_rcvd);
void hcit_process_quick_timer_evt(tGKI_TIMER_LIST* p_tlist);
void hcit_device_lost(UINT32 error);
