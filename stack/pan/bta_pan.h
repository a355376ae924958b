// The pieces of the BTA PAN module that sit with PAN: the call-ins (bta_pan_ci_*), which post
// messages for module 0x0D to the BTU task's BTA mailbox, and the actions that the BTA PAN state
// machine runs on a connection's control block. The call-outs (bta_pan_co_*) and the system
// manager's connection reports are a seam table whose defaults do nothing (a transmit buffer
// handed to the default is freed). Everything runs in the BTU task.
#pragma once

#include "base/bt_types.h"
#include "gki/gki.h"

// The system manager's id of the module (its messages' high byte).
constexpr UINT8 BTA_PAN_SYS_ID = 0x0D;

// Events of module 0x0D.
constexpr UINT16 BTA_PAN_CI_TX_READY_EVT = 0x0D01;
constexpr UINT16 BTA_PAN_CI_RX_READY_EVT = 0x0D02;
constexpr UINT16 BTA_PAN_CI_TX_FLOW_EVT = 0x0D03;
constexpr UINT16 BTA_PAN_CI_RX_WRITEBUF_EVT = 0x0D05;
constexpr UINT16 BTA_PAN_CONN_CLOSE_EVT = 0x0D07;
constexpr UINT16 BTA_PAN_BNEP_FLOW_ENABLE_EVT = 0x0D09;

// User callback events.
constexpr UINT8 BTA_PAN_OPEN_EVT = 3;
constexpr UINT8 BTA_PAN_CLOSE_EVT = 4;

constexpr UINT8 BTA_PAN_SUCCESS = 0;
constexpr UINT8 BTA_PAN_FAIL = 1;

// Data-path mode: receive in the low nibble, transmit in the high one.
constexpr UINT8 BTA_PAN_RX_PUSH = 0x01;  // buffers pushed to PAN
constexpr UINT8 BTA_PAN_RX_PULL = 0x02;         // the call-out pulls
constexpr UINT8 BTA_PAN_RX_MASK = 0x0F;
constexpr UINT8 BTA_PAN_TX_PUSH = 0x10;  // buffers pushed to the call-out
constexpr UINT8 BTA_PAN_TX_PULL = 0x20;  // the call-out pulls
constexpr UINT8 BTA_PAN_TX_MASK = 0xF0;

constexpr int BTA_PAN_NUM_CONN = 4;

// What a BTA PAN data buffer carries after its message header.
struct tBTA_PAN_DATA_PARAMS {
  BT_HDR hdr;
  BD_ADDR src;
  BD_ADDR dst;
  UINT16 protocol;
  BOOLEAN ext;
  BOOLEAN forward;
};

// Messages.
struct tBTA_PAN_CI_TX_FLOW {
  BT_HDR hdr;
  BOOLEAN enable;
};
struct tBTA_PAN_CONN {
  BT_HDR hdr;
  UINT16 handle;
  UINT8 result;
};

// The open event given to the user.
struct tBTA_PAN_OPEN {
  BD_ADDR bd_addr;
  UINT16 handle;
  UINT8 local_role;
  UINT8 peer_role;
  UINT8 status;
};
typedef void(tBTA_PAN_CBACK)(UINT8 event, void* p_data);

// A connection's control block.
struct tBTA_PAN_SCB {
  BD_ADDR bd_addr;
  tGKI_BUF_Q data_queue;  // received frames for the call-out
  UINT16 handle;
  BOOLEAN in_use;
  BOOLEAN pan_flow_enable;  // PAN takes frames
  BOOLEAN app_flow_enable;  // the call-out takes frames
  UINT8 q_level;            // most buffers kept queued
  UINT8 app_id;
  UINT8 local_role;
  UINT8 peer_role;
  UINT8 data_path;  // BTA_PAN_RX_* | BTA_PAN_TX_*
};

struct tBTA_PAN_CB {
  tBTA_PAN_SCB scb[BTA_PAN_NUM_CONN];
  tBTA_PAN_CBACK* p_cback;
};
extern tBTA_PAN_CB bta_pan_cb;

// ----- Call-outs and the system manager's reports (seams) ----------------------------------------
struct tBTA_PAN_SEAMS {
  void (*co_open)(UINT16 handle, UINT8 app_id, UINT8 local_role, UINT8 peer_role, const BD_ADDR peer_addr);
  void (*co_close)(UINT16 handle, UINT8 app_id);
  void (*co_tx_path)(UINT16 handle, UINT8 app_id);
  void (*co_rx_path)(UINT16 handle, UINT8 app_id);
  // Takes the buffer.
  void (*co_tx_writebuf)(UINT16 handle, UINT8 app_id, const BD_ADDR src, const BD_ADDR dst, UINT16 protocol,
                         BT_HDR* p_buf, BOOLEAN ext, BOOLEAN forward);
  void (*sys_conn_open)(UINT8 id, UINT8 app_id, const BD_ADDR peer_addr);
  void (*sys_conn_close)(UINT8 id, UINT8 app_id, const BD_ADDR peer_addr);
};
extern tBTA_PAN_SEAMS bta_pan_seams;
void bta_pan_seams_reset(void);

// ----- Call-ins ----------------------------------------------------------------------------------
void bta_pan_ci_tx_ready(UINT16 handle);
void bta_pan_ci_rx_ready(UINT16 handle);
void bta_pan_ci_tx_flow(UINT16 handle, BOOLEAN enable);
// The buffer becomes the message: `dst` in its destination field, `src` in its source field.
void bta_pan_ci_rx_writebuf(UINT16 handle, const BD_ADDR dst, const BD_ADDR src, UINT16 protocol, BT_HDR* p_buf,
                            BOOLEAN ext);
// The next buffer of the connection's queue with its fields, or null.
BT_HDR* bta_pan_ci_readbuf(UINT16 handle, BD_ADDR src, BD_ADDR dst, UINT16* p_protocol, BOOLEAN* p_ext,
                           BOOLEAN* p_forward);
void bta_pan_ci_set_pfilters(UINT16 handle, UINT16 num_filters, const UINT16* p_start_array, const UINT16* p_end_array);
void bta_pan_ci_set_mfilters(UINT16 handle, UINT16 num_mcast_filters, const UINT8* p_start_array,
                             const UINT8* p_end_array);

// ----- Actions (the BTA PAN state machine's) -----------------------------------------------------
tBTA_PAN_SCB* bta_pan_scb_by_handle(UINT16 handle);
void bta_pan_scb_dealloc(tBTA_PAN_SCB* p_scb);
void bta_pan_api_close(tBTA_PAN_SCB* p_scb, BT_HDR* p_msg);
void bta_pan_conn_open(tBTA_PAN_SCB* p_scb, BT_HDR* p_msg);
void bta_pan_conn_close(tBTA_PAN_SCB* p_scb, BT_HDR* p_msg);
void bta_pan_tx_path(tBTA_PAN_SCB* p_scb, BT_HDR* p_msg);
void bta_pan_rx_path(tBTA_PAN_SCB* p_scb, BT_HDR* p_msg);
void bta_pan_tx_flow(tBTA_PAN_SCB* p_scb, BT_HDR* p_msg);
void bta_pan_write_buf(tBTA_PAN_SCB* p_scb, BT_HDR* p_msg);
void bta_pan_free_buf(tBTA_PAN_SCB* p_scb, BT_HDR* p_msg);
