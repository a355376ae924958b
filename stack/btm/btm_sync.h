// Light-stack synchronisation: the IPC path to the controller's light stack (UIPC channel 1, or
// tunnelled in vendor command 0xFC8B and its completions), the state machine that opens and
// closes that path and moves established L2CAP channels and AV streams between the two stacks,
// and the AVDTP part of that move. L2CAP registers its own part as layer 0
// (btm_sync_register_layer); everything runs in the BTU task.
#pragma once

#include "gki/gki.h"
#include "base/bt_types.h"

// IPC message events (a message is a GKI buffer whose event is one of these).
constexpr UINT16 BT_IPC_TRACE_EVT = 0x9000;
constexpr UINT16 BT_IPC_ACL_EVT = 0x9001;
constexpr UINT16 BT_IPC_TRANSPORT_EVT_ID = 0x9002;
constexpr UINT16 BT_IPC_L2C_SYNC_EVT = 0x9003;
constexpr UINT16 BT_IPC_APP_EVT = 0x9005;
constexpr UINT16 BT_IPC_AVDT_SYNC_EVT = 0x9006;
constexpr UINT16 BT_IPC_OPEN_CLOSE_EVT = 0x9008;
constexpr UINT16 BT_IPC_BIN_TRACE_EVT = 0x9009;
constexpr UINT16 BT_IPC_RT_DATA_EVT = 0x900A;

constexpr UINT16 HCI_VSC_LITE_STACK_IPC = 0xFC8B;
// Vendor-path bodies: the event and the body are the command's 255 parameter bytes at most.
constexpr UINT16 BTM_IPC_VSC_MAX_BODY = 253;

// IPC paths (btm_get_ipc_path).
constexpr UINT8 BTM_IPC_PATH_NONE = 0;
constexpr UINT8 BTM_IPC_PATH_UIPC = 1;
constexpr UINT8 BTM_IPC_PATH_VSC = 2;

// Requester operations.
constexpr UINT8 BTM_SYNC_OP_UIPC = 0;        // open, or switch to the light stack, over UIPC
constexpr UINT8 BTM_SYNC_OP_RESYNC = 2;
constexpr UINT8 BTM_SYNC_OP_VSC = 3;         // open, or switch, over the vendor command
constexpr UINT8 BTM_SYNC_OP_BACK_UIPC = 4;   // switch back to the full stack
constexpr UINT8 BTM_SYNC_OP_BACK_VSC = 5;

// Requester callback events.
constexpr UINT8 BTM_SYNC_EVT_FINISHED = 0;  // status 0 or the failure code
constexpr UINT8 BTM_SYNC_EVT_SWITCHED = 1;  // answer with BTM_SyncBtaRsp
constexpr UINT8 BTM_SYNC_EVT_RESYNC_DONE = 2;
constexpr UINT8 BTM_SYNC_EVT_IPC_OPEN = 3;
constexpr UINT8 BTM_SYNC_EVT_IPC_CLOSED = 4;

// Failure codes.
constexpr UINT8 BTM_SYNC_FAIL_LAYER_REFUSED = 1;
constexpr UINT8 BTM_SYNC_FAIL_SWITCH = 2;
constexpr UINT8 BTM_SYNC_FAIL_LAYER_SYNC = 3;
constexpr UINT8 BTM_SYNC_FAIL_REQUESTER = 4;
constexpr UINT8 BTM_SYNC_FAIL_RELEASE = 5;
constexpr UINT8 BTM_SYNC_FAIL_RESYNC_TOUT = 6;
constexpr UINT8 BTM_SYNC_FAIL_TIMEOUT = 7;
constexpr UINT8 BTM_SYNC_FAIL_OPEN = 8;

// Layer completion statuses.
constexpr UINT8 BTM_SYNC_LAYER_OK = 0;
constexpr UINT8 BTM_SYNC_LAYER_FAILED = 10;

// States.
enum : UINT8 {
  BTM_SYNC_ST_IDLE,
  BTM_SYNC_ST_W4_OPEN_SWITCH,
  BTM_SYNC_ST_W4_OPEN,
  BTM_SYNC_ST_IPC_OPEN,
  BTM_SYNC_ST_W4_SWITCH_LIGHT,
  BTM_SYNC_ST_W4_SYNC_LIGHT,
  BTM_SYNC_ST_LIGHT_ACTIVE,
  BTM_SYNC_ST_W4_RESYNC,
  BTM_SYNC_ST_W4_SWITCH_FULL,
  BTM_SYNC_ST_W4_SYNC_FULL,
  BTM_SYNC_NUM_STATES
};

constexpr int BTM_SYNC_NUM_CHNL = 5;
struct tBTM_SYNC_LAYER_PARAMS {
  UINT8 op;
  UINT16 l2c_lcids[BTM_SYNC_NUM_CHNL];   // 0 = none
  UINT8 avdt_handles[BTM_SYNC_NUM_CHNL];  // 0 = none
};

typedef void(tBTM_SYNC_CBACK)(UINT8 event, UINT8 status);
typedef void(tBTM_SYNC_LAYER_CMPL)(UINT8 status);
typedef void(tBTM_IPC_EVT_HANDLER)(UINT8 zero, BT_HDR* p_msg);  // the handler owns the buffer

// One synchronised layer. `reply` gets the body of that layer's IPC reply (length-checked by the
// layer itself).
struct tBTM_SYNC_LAYER {
  BOOLEAN (*notify)(UINT8 op);
  void (*request)(const tBTM_SYNC_LAYER_PARAMS* p_params, tBTM_SYNC_LAYER_CMPL* p_cmpl);
  void (*reset)(void);
  void (*reply)(const UINT8* p, UINT16 len);
};
constexpr UINT8 BTM_SYNC_LAYER_L2CAP = 0;
constexpr UINT8 BTM_SYNC_LAYER_AVDTP = 1;
constexpr UINT8 BTM_SYNC_NUM_LAYERS = 2;
// Null removes the layer's row (it is then skipped).
void btm_sync_register_layer(UINT8 idx, const tBTM_SYNC_LAYER* p_layer);

// What the AVDTP part reads from, and writes back to, a stream (the AV layer's stream records).
struct tBTM_SYNC_AVDT_STREAM {
  BOOLEAN has_signalling;  // FALSE: the stream has no signalling connection
  BD_ADDR peer_addr;
  UINT16 media_lcid;
  UINT16 media_tc_value;  // from the media channel's transport entry
  UINT8 stream_byte;
  UINT16 stream_value;
  UINT32 value32;         // handed over with request op 8
  BOOLEAN marker;         // the stream's marker flag
  UINT8 marker_byte;
};
struct tBTM_SYNC_SEAMS {
  // FALSE: no stream with this handle (the default: no AV layer).
  BOOLEAN (*avdt_scb_from_handle)(UINT8 handle, tBTM_SYNC_AVDT_STREAM* p_out);
  // A value written back into the stream by the light stack's op-5 reply; FALSE: no stream.
  BOOLEAN (*avdt_store_value)(UINT8 handle, UINT16 value);
  // Each received IPC message is posted to the BTU task's mailbox 0 (btm_ipc_dispatch_evt then
  // handles it there); tests replace this to run the BTU's part themselves.
  void (*post_to_btu)(BT_HDR* p_msg);
};
extern tBTM_SYNC_SEAMS btm_sync_seams;

// Requester API (BTM statuses: 1 started, 0 nothing to do, 5 no callback given, 6 wrong state).
UINT8 BTM_OpenUIPC(UINT8 operation, tBTM_SYNC_CBACK* p_cb);
UINT8 BTM_CloseUIPC(tBTM_SYNC_CBACK* p_cb);
UINT8 BTM_SyncStack(UINT8 operation, tBTM_SYNC_CBACK* p_cb);
void BTM_SyncBtaRsp(UINT8 status, const tBTM_SYNC_LAYER_PARAMS* p_params);
UINT8 btm_get_ipc_path(void);
BOOLEAN BTM_IpcSend(UINT16 len, const UINT8* p_body);
BOOLEAN BTM_IpcSendBuf(BT_HDR* p_msg);
void BTM_RegIpcEvtHandler(tBTM_IPC_EVT_HANDLER* p_handler);
void BTM_RegRTIpcEvtHandler(tBTM_IPC_EVT_HANDLER* p_handler);

// IPC transport.
void btm_uipc_init(void);
BOOLEAN btm_uipc_send(UINT16 ipc_event, const UINT8* p_body, UINT16 len);
void btm_uipc_send_buf(BT_HDR* p_msg);
void btm_ipc_dispatch_evt(BT_HDR* p_msg);
// The light-stack sender of ACL data: over UIPC channel 1 while HCI runs over IPC, else to the
// HCI task (event 0x2100). Takes the buffer.
void btm_sync_send_acl(BT_HDR* p_buf);

// State machine (events 0..11) and its read-outs.
void btm_sync_sm_execute(UINT8 event, void* p_data);
UINT8 btm_sync_state(void);
UINT8 btm_sync_substate(void);
UINT8 btm_sync_failure_code(void);
void btm_sync_init(void);
// The COM transport's normal and IPC line speeds (115200 and 921600 until set); the switch command
// carries speed 0 when they are equal.
void btm_sync_set_line_speeds(UINT32 normal, UINT32 ipc);

// Puts the synchronisation into the BTU and device-manager seams; part of the one install call.
void btm_sync_install_seams(void);
// Back to the defaults: no AV streams, messages posted to the BTU task, no layer rows.
void btm_sync_seams_reset(void);
