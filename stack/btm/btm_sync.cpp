/*
 * Moves Bluetooth control between a full stack and a light stack reached over an IPC path, using a
 * table-driven state machine. Exported calls, command completions and time-outs become events; the
 * table gives the next state and an action, and many actions raise the next event themselves. A
 * switch over UIPC opens the path, asks the layers, switches the transport, waits for the
 * requester's answer, syncs the layers in turn, releases the transport and reports. The
 * vendor-command path skips the switch and release commands. Progress lives in one block, sync_cb,
 * so a single operation runs at a time.
 */
#include "stack/btm/btm_sync.h"

#include <cstring>

#include "stack/btm/btm_int.h"
#include "stack/bttrc/bttrc_api.h"
#include "stack/btu/btm_vsc.h"
#include "stack/btu/btu.h"
#include "stack/btu/btu_seams.h"
#include "stack/btu/hcimsgs.h"
#include "stack/hci/uipc.h"

// Receives its defaults from btm_sync_seams_reset during static initialisation, so the hooks set
// there have a target before anything is installed.
tBTM_SYNC_SEAMS btm_sync_seams;

namespace {

// Events.
enum : UINT8 {
  SWITCH_REQ_EVT,
  RESYNC_REQ_EVT,
  OPEN_REQ_EVT,
  CLOSE_REQ_EVT,
  OPEN_OK_EVT,
  CLOSED_EVT,
  LAYERS_OK_EVT,
  BTA_RSP_EVT,
  SWITCHED_EVT,
  SYNC_DONE_EVT,
  FAIL_EVT,
  SPARE_EVT,
  NUM_EVENTS
};

// Sub-states.
constexpr UINT8 SUB_W4_BTA = 0;
constexpr UINT8 SUB_SYNC_LAYERS = 1;
constexpr UINT8 SUB_SWITCH_AFTER_LAYERS = 2;
constexpr UINT8 SUB_RESTORE_SPEED = 3;
constexpr UINT8 SUB_FINAL_RESTORE = 4;

// Layer operations (notify).
constexpr UINT8 LAYER_OP_SWITCH_UIPC = 0;
constexpr UINT8 LAYER_OP_SWITCH_BACK_UIPC = 1;
constexpr UINT8 LAYER_OP_RESYNC = 2;
constexpr UINT8 LAYER_OP_FINISHED = 3;
constexpr UINT8 LAYER_OP_RESYNC_DONE = 4;
constexpr UINT8 LAYER_OP_SWITCH_VSC = 5;
constexpr UINT8 LAYER_OP_SWITCH_BACK_VSC = 6;

// Open/close message kinds (first body byte of 0x9008).
constexpr UINT8 IPC_OPEN_REQ = 0;
constexpr UINT8 IPC_OPEN_RSP = 1;
constexpr UINT8 IPC_CLOSE_REQ = 2;
constexpr UINT8 IPC_CLOSE_RSP = 3;
// One byte each for kind, status and stream count plus two each for major and minor: 1 + 1 + 2 + 2
// + 1 = 7.
constexpr UINT8 IPC_OPEN_RSP_LEN = 7;  // kind, status, major, minor, stream count
constexpr UINT8 BTM_SYNC_STREAMS = 5;

// Light stack's transport states (0x9002 {0, state}).
constexpr UINT32 BTM_SYNC_NORMAL_SPEED = 115200;
constexpr UINT32 BTM_SYNC_IPC_SPEED = 921600;
constexpr UINT32 BTM_SYNC_STATE_TOUT_SEC = 3;
constexpr UINT8 HCI_TRANSPORT_SWITCH_TYPE = 0x28;

// 0x9005 bodies whose first byte is below this, or equal to the second, go to the application.
constexpr UINT8 IPC_APP_FIRST_ROUTING = 0x13;
constexpr UINT8 IPC_APP_EXTRA = 0x29;
constexpr UINT32 LITE_TRACE_TYPE_BIT = 0x04;

enum tACTION : UINT8 {
  A_NONE,
  A_OPEN,
  A_CLOSE,
  A_REPORT_OPEN,
  A_REPORT_CLOSED,
  A_CHECK_LAYERS,
  A_CHECK_RESYNC,
  A_SWITCH,
  A_ASK_BTA,
  A_SYNC_LAYERS,
  A_FINISH,
  A_RESYNC_DONE,
  A_FAIL,
};

// One table entry. The next state is stored before the action runs, so the action and the events
// it raises already see the new state: OPEN_REQ in state 0 first sets state 2, then runs act_open.
struct tCELL {
  tACTION action;
  UINT8 next;  // KEEP: stay
};
// States run from 0 to 9, so 0xFF cannot be mistaken for one.
constexpr UINT8 KEEP = 0xFF;
constexpr tCELL __ = {A_NONE, KEEP};

// clang-format off
// Rows: states; columns: SWITCH_REQ, RESYNC_REQ, OPEN_REQ, CLOSE_REQ, OPEN_OK, CLOSED, LAYERS_OK,
// BTA_RSP, SWITCHED, SYNC_DONE, FAIL, SPARE.
constexpr tCELL kTable[BTM_SYNC_NUM_STATES][NUM_EVENTS] = {
  /* 0 IDLE */           {{A_OPEN, 1}, __, {A_OPEN, 2}, __, __, {A_REPORT_CLOSED, 0}, __, __, __, __, {A_FAIL, 0}, {A_OPEN, 0}},
  /* 1 W4_OPEN_SWITCH */ {__, __, __, __, {A_CHECK_LAYERS, 1}, __, {A_SWITCH, 4}, __, __, __, {A_FAIL, 0}, {A_OPEN, 0}},
  /* 2 W4_OPEN */        {__, __, __, {A_CLOSE, 0}, {A_REPORT_OPEN, 3}, {A_NONE, 3}, __, __, __, __, {A_FAIL, 0}, {A_OPEN, 0}},
  /* 3 IPC_OPEN */       {{A_CHECK_LAYERS, 3}, __, __, {A_CLOSE, 0}, __, __, {A_SWITCH, 4}, __, __, __, {A_FAIL, 0}, {A_OPEN, 0}},
  /* 4 W4_SWITCH_LIGHT */{__, __, __, __, __, __, __, __, {A_ASK_BTA, 5}, __, {A_FAIL, 0}, {A_OPEN, 0}},
  /* 5 W4_SYNC_LIGHT */  {__, __, __, __, __, __, __, {A_SYNC_LAYERS, 5}, __, {A_FINISH, 6}, {A_FAIL, 0}, {A_OPEN, 0}},
  /* 6 LIGHT_ACTIVE */   {{A_CHECK_LAYERS, 6}, {A_CHECK_RESYNC, 7}, __, __, __, __, {A_SWITCH, 8}, __, __, __, {A_FAIL, 0}, {A_OPEN, 0}},
  /* 7 W4_RESYNC */      {__, __, __, __, __, __, __, {A_SYNC_LAYERS, 7}, __, {A_RESYNC_DONE, 6}, {A_FAIL, 6}, {A_OPEN, 0}},
  /* 8 W4_SWITCH_FULL */ {__, __, __, __, __, __, __, __, {A_ASK_BTA, 9}, __, {A_FAIL, 6}, {A_OPEN, 0}},
  /* 9 W4_SYNC_FULL */   {__, __, __, __, __, __, __, {A_SYNC_LAYERS, 9}, __, {A_FINISH, 0}, {A_FAIL, 6}, {A_OPEN, 0}},
};
// clang-format on

// Seconds each state may last (0: a resting state).
constexpr UINT8 kStateTimeout[BTM_SYNC_NUM_STATES] = {0, 3, 3, 0, 3, 3, 0, 3, 3, 3};

// State of the one running operation. btm_sync_init clears it as a whole, apart from ipc_path and
// the default speeds, so handlers registered earlier have to be registered again afterwards. The
// layer table sits outside and survives.
struct tBTM_SYNC_CB {
  // Replaced by each accepted open, close or sync request, so later reports go to the latest
  // requester.
  tBTM_SYNC_CBACK* p_cback;
  UINT16 peer_major;
  UINT16 peer_minor;
  // Not cleared when the path closes; p_rcv_cback is what tells whether messages are accepted.
  UINT8 ipc_path;
  UINT8 failure_code;
  UINT8 state;
  UINT8 substate;
  // The requested BTM_SYNC_OP value. The failure and restore code reads it to learn which stack
  // held the transport before the switch, so it must be set before the event is raised.
  UINT8 operation;
  // Index of the layer whose sync is running. layer_cmpl gets no index of its own and relies on
  // this one.
  UINT8 layer_idx;
  tBTM_SYNC_LAYER_PARAMS params;
  UINT32 normal_speed;
  UINT32 ipc_speed;
  // State for which the timer was last arranged. It differs from state only while an action is
  // still running inside btm_sync_sm_execute.
  UINT8 last_state;
  tGKI_TIMER_LIST_ENT timer;
  tBTM_IPC_EVT_HANDLER* p_app_handler;
  tBTM_IPC_EVT_HANDLER* p_rt_handler;
  // Doubles as the open flag of the vendor path: while it is null, btm_ipc_evt drops incoming
  // messages.
  void (*p_rcv_cback)(BT_HDR* p_msg);
};
tBTM_SYNC_CB sync_cb;
tBTM_SYNC_LAYER sync_layers[BTM_SYNC_NUM_LAYERS];

void set_substate(UINT8 sub) {
  sync_cb.substate = sub;
  BTM_TRACE_DEBUG("btm_sync: sync substate change to %d", sub);
}

void report(UINT8 event, UINT8 status) {
  if (sync_cb.p_cback != nullptr) sync_cb.p_cback(event, status);
}

// Passing the address of a parameter works because the state machine runs the action before it
// returns; nothing may keep that pointer.
void fail(UINT8 code) { btm_sync_sm_execute(FAIL_EVT, &code); }

// ----- IPC path -------------------------------------------------------------------------------

void post_to_btu_default(BT_HDR* p_msg) { btu_uipc_rx_cback(p_msg); }

void btm_sync_rcv(BT_HDR* p_msg) { btm_sync_seams.post_to_btu(p_msg); }

BOOLEAN uipc_rcv(BT_HDR* p_msg) {
  btm_sync_rcv(p_msg);
  return TRUE;
}

// Opens the receive side. The vendor path needs no channel, so setting the callback is enough;
// UIPC sets it only after the channel has opened. Other operations, such as a switch back, are
// refused.
BOOLEAN btm_uipc_open(UINT8 operation) {
  BTM_TRACE_DEBUG("btm_uipc_open dir=%d", operation);
  if (operation == BTM_SYNC_OP_VSC) {
    sync_cb.p_rcv_cback = btm_sync_rcv;
    return TRUE;
  }
  if (operation == BTM_SYNC_OP_UIPC) {
    if (!UIPC_Open(UIPC_CH_ID_LOOPBACK, uipc_rcv)) return FALSE;
    sync_cb.p_rcv_cback = btm_sync_rcv;
    return TRUE;
  }
  BTM_TRACE_ERROR("btm_uipc_open unknown destination");
  return FALSE;
}

void btm_uipc_close() {
  BTM_TRACE_DEBUG("btm_uipc_close dir=%d", sync_cb.ipc_path);
  if (sync_cb.ipc_path == BTM_IPC_PATH_UIPC) UIPC_Close(UIPC_CH_ID_LOOPBACK);
  sync_cb.p_rcv_cback = nullptr;
}

void btm_ipc_evt(tBTM_VSC_CMPL* p);

// Vendor event 0x1A: the device manager hands over the parameters with the sub-code byte turned
// into a status byte of 0.
void btm_ipc_vendor_evt(UINT16, UINT16 len, UINT8* p) {
  tBTM_VSC_CMPL cmpl{HCI_VSC_LITE_STACK_IPC, len, p};
  btm_ipc_evt(&cmpl);
}

// Vendor path receive: {status, IPC event, body}.
void btm_ipc_evt(tBTM_VSC_CMPL* p) {
  BTM_TRACE_DEBUG("btm_ipc_evt");
  if (p == nullptr || p->param_len < 1) return;
  if (p->p_param_buf[0] != 0) {
    BTM_TRACE_ERROR("btm_ipc_evt with error");
    return;
  }
  // A message needs its 2-byte event after the status.
  if (sync_cb.p_rcv_cback == nullptr || p->param_len < 3) return;
  // Cannot wrap, since lengths below 3 have already returned: one status byte and two event bytes
  // come off.
  const UINT16 body_len = static_cast<UINT16>(p->param_len - 3);
  auto* p_msg = static_cast<BT_HDR*>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + body_len)));
  if (p_msg == nullptr) {
    BTM_TRACE_ERROR("btm_ipc_evt: unable to allocate buffer for incoming UIPC message");
    return;
  }
  p_msg->event = static_cast<UINT16>(p->p_param_buf[1] | (p->p_param_buf[2] << 8));
  p_msg->len = body_len;
  p_msg->offset = 0;
  p_msg->layer_specific = 0;
  std::memcpy(p_msg + 1, p->p_param_buf + 3, body_len);
  sync_cb.p_rcv_cback(p_msg);
}

// The body goes into a fixed stack array behind the two event bytes, low byte first. The length is
// not checked here, so callers must keep it within BTM_IPC_VSC_MAX_BODY, as btm_uipc_send and
// btm_uipc_send_buf do.
BOOLEAN send_vsc(UINT16 ipc_event, const UINT8* p_body, UINT16 len) {
  UINT8 params[2 + BTM_IPC_VSC_MAX_BODY];
  params[0] = static_cast<UINT8>(ipc_event);
  params[1] = static_cast<UINT8>(ipc_event >> 8);
  if (len > 0) std::memcpy(params + 2, p_body, len);
  return BTM_VendorSpecificCommand(HCI_VSC_LITE_STACK_IPC, static_cast<UINT8>(len + 2), params,
                                   btm_ipc_evt) == BTM_CMD_STARTED;
}

void btm_uipc_send_seam(UINT16 ipc_event, UINT16 len, const UINT8* p_data) {
  btm_uipc_send(ipc_event, p_data, len);
}

void send_open_close(UINT8 kind) { btm_uipc_send(BT_IPC_OPEN_CLOSE_EVT, &kind, 1); }

// ----- Transport switch and release commands ---------------------------------------------------

void switch_cmpl(tBTM_VSC_CMPL* p);
void release_cmpl(tBTM_VSC_CMPL* p);

// Picks the speed by direction. While undoing a switch the choice is reversed: a failed move to
// the light stack goes back to normal_speed, a failed return goes back to ipc_speed. With two
// equal speeds the command carries 0.
UINT32 switch_speed() {
  if (sync_cb.substate == SUB_RESTORE_SPEED)
    return sync_cb.operation == BTM_SYNC_OP_UIPC ? sync_cb.normal_speed : sync_cb.ipc_speed;
  if (sync_cb.normal_speed == sync_cb.ipc_speed) return 0;
  return sync_cb.state == BTM_SYNC_ST_W4_SWITCH_LIGHT ? sync_cb.ipc_speed : sync_cb.normal_speed;
}

void send_switch_cmd() {
  // Both transports are marked as switching before the command goes out; act_fail looks for this
  // mark to decide whether the transport must be given back.
  BTU_SetTransportState(BTU_TRANSPORT_SWITCHING);
  BTU_SetLiteTransportState(BTU_TRANSPORT_SWITCHING);
  const UINT32 speed = switch_speed();
  // The speed travels low byte first: 921600 is 0x000E1000 and is sent as 00 10 0E 00.
  const UINT8 params[6] = {HCI_TRANSPORT_SWITCH_TYPE, 0x00, static_cast<UINT8>(speed),
                           static_cast<UINT8>(speed >> 8), static_cast<UINT8>(speed >> 16),
                           static_cast<UINT8>(speed >> 24)};
  if (BTM_VendorSpecificCommand(HCI_VSC_TRANSPORT_SWITCH, sizeof params, params, switch_cmpl) !=
          BTM_CMD_STARTED &&
      sync_cb.substate != SUB_RESTORE_SPEED)
    fail(BTM_SYNC_FAIL_SWITCH);
}

void send_release_cmd() {
  if (BTM_VendorSpecificCommand(HCI_VSC_TRANSPORT_RELEASE, 0, nullptr, release_cmpl) !=
          BTM_CMD_STARTED &&
      sync_cb.substate != SUB_RESTORE_SPEED && sync_cb.substate != SUB_FINAL_RESTORE)
    fail(BTM_SYNC_FAIL_RELEASE);
}

// The order of the tests matters: the status byte is read only once the pointer and the length
// have been checked.
bool cmd_ok(const tBTM_VSC_CMPL* p, UINT16 opcode) {
  return p != nullptr && p->opcode == opcode && p->param_len >= 1 && p->p_param_buf[0] == 0;
}

// Serves two flows. In SUB_RESTORE_SPEED the line speed has just been put back, so it sends the
// release that ends the restore and raises no event. Otherwise it raises SWITCHED_EVT, which moves
// state 4 to 5 or 8 to 9 and makes the requester be asked.
void switch_cmpl(tBTM_VSC_CMPL* p) {
  if (!cmd_ok(p, HCI_VSC_TRANSPORT_SWITCH)) {
    fail(BTM_SYNC_FAIL_SWITCH);
    return;
  }
  if (sync_cb.substate == SUB_RESTORE_SPEED) {
    if (sync_cb.operation == BTM_SYNC_OP_UIPC) {
      BTU_SetTransportState(BTU_FULL_TRANSPORT_ACTIVE);
      BTU_SetLiteTransportState(BTU_FULL_TRANSPORT_ACTIVE);
    } else {
      BTU_SetTransportState(BTU_LITE_TRANSPORT_ACTIVE);
    }
    send_release_cmd();
    set_substate(SUB_FINAL_RESTORE);
    return;
  }
  if (sync_cb.state == BTM_SYNC_ST_W4_SWITCH_LIGHT) {
    btu_seams.com_set_ipc_line_speed(TRUE);
    // From here on btm_sync_send_acl sends ACL data through UIPC instead of the HCI hook, so this
    // has to follow a successful switch.
    btu_cb.hci_over_ipc = TRUE;
  } else if (sync_cb.state == BTM_SYNC_ST_W4_SWITCH_FULL) {
    BTU_DisableLiteHciTransport(1);
  }
  btm_sync_sm_execute(SWITCHED_EVT, nullptr);
}

// The substate is tested before the state because a failed switch has already left its waiting
// state. The restore runs release, switch, release: the first release leads to send_switch_cmd,
// the last one to the final report. In a normal run the release is the last step before
// SYNC_DONE_EVT.
void release_cmpl(tBTM_VSC_CMPL* p) {
  if (!cmd_ok(p, HCI_VSC_TRANSPORT_RELEASE)) {
    fail(BTM_SYNC_FAIL_RELEASE);
    return;
  }
  if (sync_cb.substate == SUB_RESTORE_SPEED) {
    send_switch_cmd();
    return;
  }
  if (sync_cb.substate == SUB_FINAL_RESTORE) {
    if (sync_cb.operation == BTM_SYNC_OP_UIPC) {
      BTU_SetLiteTransportState(BTU_FULL_STACK_ACTIVE);
      BTU_SetTransportState(BTU_FULL_STACK_ACTIVE);
    } else {
      BTU_SetTransportState(BTU_LITE_STACK_ACTIVE);
      BTU_SetLiteTransportState(BTU_LITE_STACK_ACTIVE);
    }
    BTM_TRACE_ERROR("btm_sync: failure (%d)", sync_cb.failure_code);
    // This is the report act_fail held back: the requester hears of the failure once the transport
    // is back with its former stack.
    report(BTM_SYNC_EVT_FINISHED, sync_cb.failure_code);
    return;
  }
  if (sync_cb.state == BTM_SYNC_ST_W4_SYNC_LIGHT) {
    // The transport states are set before the event, because act_finish calls the requester back
    // at once and it should find the new stack active.
    BTU_SetTransportState(BTU_LITE_STACK_ACTIVE);
    BTU_SetLiteTransportState(BTU_LITE_STACK_ACTIVE);
    btm_sync_sm_execute(SYNC_DONE_EVT, nullptr);
  } else if (sync_cb.state == BTM_SYNC_ST_W4_SYNC_FULL) {
    BTU_SetLiteTransportState(BTU_FULL_STACK_ACTIVE);
    BTU_SetTransportState(BTU_FULL_STACK_ACTIVE);
    btm_sync_sm_execute(SYNC_DONE_EVT, nullptr);
  }
}

// ----- Layers -----------------------------------------------------------------------------------

void sync_next_layer();

// Each call moves layer_idx on by one, so a layer must call this exactly once per request. It may
// do so from inside its request function; the nesting is then limited by the number of layers.
void layer_cmpl(UINT8 status) {
  if (status != BTM_SYNC_LAYER_OK) {
    BTM_TRACE_DEBUG("btm_sync: layer %i did not sync successfully.", sync_cb.layer_idx);
    fail(BTM_SYNC_FAIL_LAYER_SYNC);
    return;
  }
  ++sync_cb.layer_idx;
  sync_next_layer();
}

// Starts the next layer that has a request function and returns; layer_cmpl comes back here when
// it is done. Layers without one are skipped, so with nothing registered the sync completes at
// once.
void sync_next_layer() {
  while (sync_cb.layer_idx < BTM_SYNC_NUM_LAYERS) {
    const tBTM_SYNC_LAYER& layer = sync_layers[sync_cb.layer_idx];
    if (layer.request != nullptr) {
      layer.request(&sync_cb.params, layer_cmpl);
      return;
    }
    ++sync_cb.layer_idx;
  }
  BTM_TRACE_DEBUG("btm_sync: all layers succesfully synchronized");
  // The vendor path and a resync changed no transport, so there is nothing to release and the sync
  // is done.
  if (sync_cb.ipc_path == BTM_IPC_PATH_VSC || sync_cb.state == BTM_SYNC_ST_W4_RESYNC) {
    btm_sync_sm_execute(SYNC_DONE_EVT, nullptr);
  } else if (sync_cb.state == BTM_SYNC_ST_W4_SYNC_LIGHT) {
    // Set before the release is sent, so that a time-out from here on is reported as a release
    // failure and not as a layer failure.
    set_substate(SUB_SWITCH_AFTER_LAYERS);
    send_release_cmd();
    BTU_SetLiteTransportState(BTU_LITE_TRANSPORT_ACTIVE);
    BTU_SetTransportState(BTU_LITE_TRANSPORT_ACTIVE);
  } else if (sync_cb.state == BTM_SYNC_ST_W4_SYNC_FULL) {
    set_substate(SUB_SWITCH_AFTER_LAYERS);
    send_release_cmd();
    BTU_SetTransportState(BTU_FULL_TRANSPORT_ACTIVE);
  }
}

// Every layer that has a notify is asked; the first refusal is returned as its index.
int notify_layers(UINT8 op) {
  // Asking stops at the first refusal, and layers with a higher index are not called. This also
  // holds for the finish operations, whose result the callers ignore: a layer that returns FALSE
  // there keeps the news from those after it. Layers that had agreed before a refusal are put back
  // by the reset loop in act_fail.
  for (int i = 0; i < BTM_SYNC_NUM_LAYERS; ++i) {
    if (sync_layers[i].notify != nullptr && !sync_layers[i].notify(op)) return i;
  }
  return -1;
}

// ----- Actions ----------------------------------------------------------------------------------

void act_open() {
  sync_cb.ipc_path = sync_cb.operation == BTM_SYNC_OP_UIPC  ? BTM_IPC_PATH_UIPC
                     : sync_cb.operation == BTM_SYNC_OP_VSC ? BTM_IPC_PATH_VSC
                                                            : BTM_IPC_PATH_NONE;
  sync_cb.failure_code = 0;
  if (!btm_uipc_open(sync_cb.operation)) {
    // Nothing would ever answer: fail now rather than at the time-out.
    fail(BTM_SYNC_FAIL_OPEN);
    return;
  }
  send_open_close(IPC_OPEN_REQ);
}

// The table has already put the machine in IDLE on a close request, where CLOSED_EVT leads to the
// closed report. UIPC closes at once; on the vendor path the receive callback must stay set until
// the light stack's close answer has come through it.
void act_close() {
  if (sync_cb.ipc_path == BTM_IPC_PATH_VSC) {
    send_open_close(IPC_CLOSE_REQ);
    return;
  }
  btm_uipc_close();
  btm_sync_sm_execute(CLOSED_EVT, nullptr);
}

// The state stays the same during this check, so it still shows the direction: LIGHT_ACTIVE means
// a switch back, the others a switch to the light stack. LAYERS_OK_EVT then moves the machine to
// state 4 or 8.
void act_check_layers() {
  const bool uipc = sync_cb.ipc_path == BTM_IPC_PATH_UIPC;
  UINT8 op;
  if (sync_cb.state == BTM_SYNC_ST_LIGHT_ACTIVE)
    op = uipc ? LAYER_OP_SWITCH_BACK_UIPC : LAYER_OP_SWITCH_BACK_VSC;
  else
    op = uipc ? LAYER_OP_SWITCH_UIPC : LAYER_OP_SWITCH_VSC;
  const int refused = notify_layers(op);
  if (refused >= 0) {
    BTM_TRACE_DEBUG("btm_sync: layer idx %i did not allow switch/resync", refused);
    fail(BTM_SYNC_FAIL_LAYER_REFUSED);
    return;
  }
  btm_sync_sm_execute(LAYERS_OK_EVT, nullptr);
}

// The machine is already in W4_RESYNC here, so a refusal returns it to LIGHT_ACTIVE. If the layers
// agree, the requester gets the same event as after a switch and must answer with BTM_SyncBtaRsp.
void act_check_resync() {
  if (notify_layers(LAYER_OP_RESYNC) >= 0) {
    fail(BTM_SYNC_FAIL_LAYER_REFUSED);
    return;
  }
  report(BTM_SYNC_EVT_SWITCHED, 0);
}

void act_switch() {
  if (sync_cb.ipc_path == BTM_IPC_PATH_VSC) {
    // The light stack takes over the controller's own transport: no line speed to change and
    // nothing queued to kick.
    btu_cb.transport_state = sync_cb.state == BTM_SYNC_ST_W4_SWITCH_LIGHT ? BTU_LITE_STACK_ACTIVE
                                                                          : BTU_FULL_STACK_ACTIVE;
    btm_sync_sm_execute(SWITCHED_EVT, nullptr);
    return;
  }
  send_switch_cmd();
}

// The machine now waits for BTM_SyncBtaRsp. The substate lets state_timeout tell a silent
// requester from a slow layer.
void act_ask_bta() {
  set_substate(SUB_W4_BTA);
  report(BTM_SYNC_EVT_SWITCHED, 0);
}

// Copies the parameters, as layers may still use them after the caller's have gone. With a null
// pointer the values already held are used again.
void act_sync_layers(const tBTM_SYNC_LAYER_PARAMS* p_params) {
  set_substate(SUB_SYNC_LAYERS);
  if (p_params != nullptr) sync_cb.params = *p_params;
  sync_cb.layer_idx = 0;
  sync_next_layer();
}

void act_finish() {
  notify_layers(LAYER_OP_FINISHED);
  report(BTM_SYNC_EVT_FINISHED, 0);
  // The path is needed while the light stack is active, so it is closed only after a switch back.
  // The finished report comes before the closed one.
  if (sync_cb.operation == BTM_SYNC_OP_BACK_UIPC || sync_cb.operation == BTM_SYNC_OP_BACK_VSC)
    act_close();
}

void act_resync_done() {
  notify_layers(LAYER_OP_RESYNC_DONE);
  report(BTM_SYNC_EVT_RESYNC_DONE, 0);
}

// Undoes as much as the failing step calls for, resets the layers, then reports. A failed UIPC
// open, for example, closes the path, which reports IPC_CLOSED, and then reports FINISHED with the
// failure code.
void act_fail(UINT8 code) {
  sync_cb.failure_code = code;
  switch (code) {
    case BTM_SYNC_FAIL_LAYER_REFUSED:
      // Only a move to the light stack opened the path for itself; for other operations it stays
      // open.
      if (sync_cb.operation == BTM_SYNC_OP_UIPC || sync_cb.operation == BTM_SYNC_OP_VSC) act_close();
      break;
    case BTM_SYNC_FAIL_LAYER_SYNC:
    case BTM_SYNC_FAIL_REQUESTER:
      // On the vendor path act_switch only changed transport_state, so setting it back is the
      // whole undo.
      if (sync_cb.ipc_path == BTM_IPC_PATH_VSC) {
        if (sync_cb.operation == BTM_SYNC_OP_VSC)
          btu_cb.transport_state = BTU_FULL_STACK_ACTIVE;
        else if (sync_cb.operation == BTM_SYNC_OP_BACK_VSC)
          btu_cb.transport_state = BTU_LITE_STACK_ACTIVE;
        break;
      }
      send_release_cmd();
      // Different speeds need the long restore of release, switch and release. With equal speeds
      // the release just sent is the only command, so the substate goes straight to the final
      // step.
      if (sync_cb.normal_speed != sync_cb.ipc_speed) {
        set_substate(SUB_RESTORE_SPEED);
        if (sync_cb.operation == BTM_SYNC_OP_UIPC) {
          BTU_SetLiteTransportState(BTU_LITE_TRANSPORT_ACTIVE);
          BTU_SetTransportState(BTU_LITE_TRANSPORT_ACTIVE);
        } else {
          BTU_SetTransportState(BTU_FULL_TRANSPORT_ACTIVE);
        }
      } else {
        set_substate(SUB_FINAL_RESTORE);
        if (sync_cb.operation == BTM_SYNC_OP_UIPC) {
          BTU_SetTransportState(BTU_FULL_TRANSPORT_ACTIVE);
        } else {
          BTU_SetLiteTransportState(BTU_LITE_TRANSPORT_ACTIVE);
          BTU_SetTransportState(BTU_LITE_TRANSPORT_ACTIVE);
        }
      }
      break;
    case BTM_SYNC_FAIL_OPEN:
      act_close();
      break;
    case BTM_SYNC_FAIL_SWITCH:
      // A switch that failed leaves the command flow held for the switch command alone: give the
      // transport back to the stack that still has it, and close a path opened for this switch.
      if (btu_cb.transport_state == BTU_TRANSPORT_SWITCHING) {
        const bool to_light = sync_cb.operation == BTM_SYNC_OP_UIPC || sync_cb.operation == BTM_SYNC_OP_VSC;
        const UINT8 back = to_light ? BTU_FULL_STACK_ACTIVE : BTU_LITE_STACK_ACTIVE;
        BTU_SetTransportState(back);
        BTU_SetLiteTransportState(back);
      }
      if (sync_cb.operation == BTM_SYNC_OP_UIPC || sync_cb.operation == BTM_SYNC_OP_VSC) act_close();
      break;
    default:
      break;
  }
  for (const tBTM_SYNC_LAYER& layer : sync_layers) {
    if (layer.reset != nullptr) layer.reset();
  }
  // A restore is still waiting for its completions; release_cmpl makes the report at its end.
  // Reporting here as well would tell the requester twice.
  if (sync_cb.substate == SUB_RESTORE_SPEED || sync_cb.substate == SUB_FINAL_RESTORE) return;
  BTM_TRACE_ERROR("btm_sync: failure (%d)", code);
  report(BTM_SYNC_EVT_FINISHED, code);
}

void run_action(tACTION action, void* p_data) {
  switch (action) {
    case A_NONE: return;
    case A_OPEN: act_open(); return;
    case A_CLOSE: act_close(); return;
    case A_REPORT_OPEN: report(BTM_SYNC_EVT_IPC_OPEN, 0); return;
    case A_REPORT_CLOSED: report(BTM_SYNC_EVT_IPC_CLOSED, 0); return;
    case A_CHECK_LAYERS: act_check_layers(); return;
    case A_CHECK_RESYNC: act_check_resync(); return;
    case A_SWITCH: act_switch(); return;
    case A_ASK_BTA: act_ask_bta(); return;
    case A_SYNC_LAYERS: act_sync_layers(static_cast<const tBTM_SYNC_LAYER_PARAMS*>(p_data)); return;
    case A_FINISH: act_finish(); return;
    case A_RESYNC_DONE: act_resync_done(); return;
    case A_FAIL: act_fail(p_data != nullptr ? *static_cast<const UINT8*>(p_data) : BTM_SYNC_FAIL_TIMEOUT); return;
  }
}

// The code chosen here decides what act_fail undoes. In state 5, a silent requester or a stuck
// layer leads to the transport restore, while a missing release answer gives
// BTM_SYNC_FAIL_RELEASE, which only resets the layers and reports.
void state_timeout(UINT16, tGKI_TIMER_LIST_ENT*) {
  BTM_TRACE_ERROR("btm_sync: timeout while in state %i", sync_cb.state);
  UINT8 code = BTM_SYNC_FAIL_TIMEOUT;
  switch (sync_cb.state) {
    case BTM_SYNC_ST_W4_OPEN_SWITCH:
      code = BTM_SYNC_FAIL_OPEN;
      break;
    case BTM_SYNC_ST_W4_SWITCH_LIGHT:
    case BTM_SYNC_ST_W4_SWITCH_FULL:
      code = BTM_SYNC_FAIL_SWITCH;
      break;
    case BTM_SYNC_ST_W4_SYNC_LIGHT:
    case BTM_SYNC_ST_W4_SYNC_FULL:
      code = sync_cb.substate == SUB_W4_BTA        ? BTM_SYNC_FAIL_REQUESTER
             : sync_cb.substate == SUB_SYNC_LAYERS ? BTM_SYNC_FAIL_LAYER_SYNC
             : sync_cb.substate == SUB_SWITCH_AFTER_LAYERS ? BTM_SYNC_FAIL_RELEASE
                                                           : BTM_SYNC_FAIL_TIMEOUT;
      break;
    case BTM_SYNC_ST_W4_RESYNC:
      code = BTM_SYNC_FAIL_RESYNC_TOUT;
      break;
    default:
      break;
  }
  fail(code);
}

// ----- IPC messages ---------------------------------------------------------------------------

void open_rsp(const UINT8* p, UINT16 len) {
  bool ok = len >= IPC_OPEN_RSP_LEN;
  UINT8 streams = 0;
  if (ok) {
    sync_cb.peer_major = static_cast<UINT16>(p[2] | (p[3] << 8));
    sync_cb.peer_minor = static_cast<UINT16>(p[4] | (p[5] << 8));
    streams = p[6];
    BTM_TRACE_DEBUG("btm_ipc_open_rsp: peer ipc version: %i.%i. Streams supported: %i",
                    sync_cb.peer_major, sync_cb.peer_minor, streams);
    ok = p[1] == 0;
    // UIPC needs exactly 5 streams, the vendor path at least 5: an answer of 6 fails on the first
    // and passes on the second.
    if (ok && (sync_cb.ipc_path == BTM_IPC_PATH_UIPC ? streams != BTM_SYNC_STREAMS
                                                     : streams < BTM_SYNC_STREAMS)) {
      BTM_TRACE_ERROR("btm_ipc_open_rsp: num streams mismatch (full-stack:%i, light-stack:%i)",
                      BTM_SYNC_STREAMS, streams);
      ok = false;
    }
  }
  if (ok) {
    btm_sync_sm_execute(OPEN_OK_EVT, nullptr);
    return;
  }
  // The failure closes the path (code 8).
  fail(BTM_SYNC_FAIL_OPEN);
}

void open_close_evt(const UINT8* p, UINT16 len) {
  if (len < 1) return;
  if (p[0] == IPC_OPEN_RSP) {
    open_rsp(p, len);
  } else if (p[0] == IPC_CLOSE_RSP) {
    // The path is closed before the event, so the requester's callback finds it closed already.
    btm_uipc_close();
    btm_sync_sm_execute(CLOSED_EVT, nullptr);
  }
}

void lite_trace(const UINT8* p, UINT16 len) {
  if (len < 4) return;
  // The top byte is widened before its shift, because shifting a value of 0x80 or more left by 24
  // would not fit a signed int.
  const UINT32 type = static_cast<UINT32>(p[0] | (p[1] << 8) | (p[2] << 16)) |
                      (static_cast<UINT32>(p[3]) << 24);
  char text[256];
  UINT16 n = 0;
  // The text ends at its NUL or at the end of the body, whichever comes first.
  while (n < len - 4 && n < sizeof text - 1 && p[4 + n] != 0) {
    text[n] = static_cast<char>(p[4 + n]);
    ++n;
  }
  text[n] = 0;
  // The text is passed as an argument and not as the format, so percent signs in it are printed as
  // they are.
  TraceMsg(type | LITE_TRACE_TYPE_BIT, "[LITE] %s", text);
}

// The handler takes over the message; without one it is freed here. Either way the caller must not
// touch it again.
void to_handler(tBTM_IPC_EVT_HANDLER* p_handler, BT_HDR* p_msg) {
  if (p_handler != nullptr)
    p_handler(0, p_msg);
  else
    GKI_freebuf(p_msg);
}

}  // namespace

// ----- Exported ---------------------------------------------------------------------------------

void btm_sync_register_layer(UINT8 idx, const tBTM_SYNC_LAYER* p_layer) {
  if (idx >= BTM_SYNC_NUM_LAYERS) return;
  sync_layers[idx] = p_layer != nullptr ? *p_layer : tBTM_SYNC_LAYER{};
}

// Calls can nest, since actions raise events. The innermost call arranges the timer for the state
// finally reached, and the outer ones then find state equal to last_state and leave it alone. A
// refused resync goes 6, 7, 6 in this way without starting a timer.
void btm_sync_sm_execute(UINT8 event, void* p_data) {
  if (event >= NUM_EVENTS) return;
  BTM_TRACE_EVENT("btm_sync_sm_execute: state=%d,event=%d", sync_cb.state, event);
  const tCELL cell = kTable[sync_cb.state][event];
  if (cell.next != KEEP) sync_cb.state = cell.next;
  run_action(cell.action, p_data);
  // The timer belongs to the state, not to the substate: in state 5 the same 3 seconds cover the
  // requester's answer, the layers and the release.
  if (sync_cb.state != sync_cb.last_state) {
    BTM_TRACE_DEBUG("btm_sync: state change from %d to %d", sync_cb.last_state, sync_cb.state);
    if (sync_cb.timer.in_use) {
      btu_stop_timer(&sync_cb.timer);
      BTM_TRACE_EVENT("btm_sync: timer stopped");
    }
    sync_cb.last_state = sync_cb.state;
    const UINT8 tout = kStateTimeout[sync_cb.state];
    if (tout != 0) {
      btu_start_timer(&sync_cb.timer, BTU_TTYPE_LITE_SYNC, tout);
      BTM_TRACE_EVENT("btm_sync: timer started (%i sec)", tout);
    }
  }
}

UINT8 btm_sync_state(void) { return sync_cb.state; }
UINT8 btm_sync_substate(void) { return sync_cb.substate; }
UINT8 btm_sync_failure_code(void) { return sync_cb.failure_code; }
UINT8 btm_get_ipc_path(void) { return sync_cb.ipc_path; }

void btm_sync_init(void) {
  // The timer must be stopped before the block is overwritten, as its list entry lies inside it.
  if (sync_cb.timer.in_use) btu_stop_timer(&sync_cb.timer);
  const UINT8 path = sync_cb.ipc_path;
  sync_cb = tBTM_SYNC_CB{};
  sync_cb.ipc_path = path;  // stays as last set until the next open
  sync_cb.normal_speed = BTM_SYNC_NORMAL_SPEED;
  sync_cb.ipc_speed = BTM_SYNC_IPC_SPEED;
  btm_uipc_init();
}

// Lasts until the next btm_sync_init, which brings back the defaults. Two equal values make the
// switch command carry 0 and shorten the restore in act_fail.
void btm_sync_set_line_speeds(UINT32 normal, UINT32 ipc) {
  sync_cb.normal_speed = normal;
  sync_cb.ipc_speed = ipc;
}

void btm_uipc_init(void) {
  BTM_TRACE_DEBUG("btm_uipc_init");
  sync_cb.p_rcv_cback = nullptr;
}

// The result comes through the callback, which can run before this returns: a UIPC open that fails
// at once has already reported by then. If the path is already open, BTM_SUCCESS is returned, no
// callback follows and the stored one is kept.
UINT8 BTM_OpenUIPC(UINT8 operation, tBTM_SYNC_CBACK* p_cb) {
  if (p_cb == nullptr) return BTM_ILLEGAL_VALUE;
  if (sync_cb.state == BTM_SYNC_ST_IPC_OPEN) return BTM_SUCCESS;
  if (sync_cb.state != BTM_SYNC_ST_IDLE) return BTM_WRONG_MODE;
  if (operation != BTM_SYNC_OP_UIPC && operation != BTM_SYNC_OP_VSC) return BTM_ILLEGAL_VALUE;
  sync_cb.p_cback = p_cb;
  sync_cb.operation = operation;
  btm_sync_sm_execute(OPEN_REQ_EVT, nullptr);
  return BTM_CMD_STARTED;
}

UINT8 BTM_CloseUIPC(tBTM_SYNC_CBACK* p_cb) {
  if (p_cb == nullptr) return BTM_ILLEGAL_VALUE;
  if (sync_cb.state == BTM_SYNC_ST_IDLE) return BTM_SUCCESS;
  if (sync_cb.state != BTM_SYNC_ST_W4_OPEN && sync_cb.state != BTM_SYNC_ST_IPC_OPEN)
    return BTM_WRONG_MODE;
  sync_cb.p_cback = p_cb;
  btm_sync_sm_execute(CLOSE_REQ_EVT, nullptr);
  return BTM_CMD_STARTED;
}

// Accepts a switch to the light stack only from IDLE, and a switch back or a resync only while it
// is active. From IDLE the path is opened as part of the switch, without a call to BTM_OpenUIPC.
UINT8 BTM_SyncStack(UINT8 operation, tBTM_SYNC_CBACK* p_cb) {
  if (p_cb == nullptr) return BTM_ILLEGAL_VALUE;
  UINT8 event;
  const bool idle = sync_cb.state == BTM_SYNC_ST_IDLE;
  const bool light = sync_cb.state == BTM_SYNC_ST_LIGHT_ACTIVE;
  if ((idle && (operation == BTM_SYNC_OP_UIPC || operation == BTM_SYNC_OP_VSC)) ||
      (light && (operation == BTM_SYNC_OP_BACK_UIPC || operation == BTM_SYNC_OP_BACK_VSC)))
    event = SWITCH_REQ_EVT;
  else if (light && operation == BTM_SYNC_OP_RESYNC)
    event = RESYNC_REQ_EVT;
  else
    return BTM_WRONG_MODE;
  sync_cb.operation = operation;
  sync_cb.p_cback = p_cb;
  btm_sync_sm_execute(event, nullptr);
  return BTM_CMD_STARTED;
}

// The requester's answer to BTM_SYNC_EVT_SWITCHED. Success has an effect only in the waiting
// states 5, 7 and 9, whereas a non-zero status raises FAIL_EVT, which the table handles in every
// state.
void BTM_SyncBtaRsp(UINT8 status, const tBTM_SYNC_LAYER_PARAMS* p_params) {
  if (status == 0) {
    btm_sync_sm_execute(BTA_RSP_EVT, const_cast<tBTM_SYNC_LAYER_PARAMS*>(p_params));
  } else {
    UINT8 code = BTM_SYNC_FAIL_REQUESTER;
    btm_sync_sm_execute(FAIL_EVT, &code);
  }
}

BOOLEAN btm_uipc_send(UINT16 ipc_event, const UINT8* p_body, UINT16 len) {
  BTM_TRACE_DEBUG("btm_uipc_send");
  switch (sync_cb.ipc_path) {
    case BTM_IPC_PATH_VSC:
      if (len > BTM_IPC_VSC_MAX_BODY) {
        BTM_TRACE_ERROR("btm_uipc_send:msglen=%d, too long for VSC", len);
        return FALSE;
      }
      send_vsc(ipc_event, p_body, len);
      return TRUE;
    case BTM_IPC_PATH_UIPC:
      return UIPC_Send(UIPC_CH_ID_LOOPBACK, ipc_event, p_body, len);
    default:
      return FALSE;
  }
}

// Takes over the message in every case: it is passed on, or copied into a vendor command and
// freed, or dropped and freed.
void btm_uipc_send_buf(BT_HDR* p_msg) {
  BTM_TRACE_DEBUG("btm_uipc_send_buf");
  switch (sync_cb.ipc_path) {
    case BTM_IPC_PATH_VSC:
      // Real-time data does not go into a vendor command on this path; it is relabelled as ACL
      // data and takes the ACL route.
      if (p_msg->event == BT_IPC_RT_DATA_EVT) {
        p_msg->event = BT_EVT_TO_LM_HCI_ACL;
        btm_sync_send_acl(p_msg);
        return;
      }
      if (p_msg->len > BTM_IPC_VSC_MAX_BODY) {
        BTM_TRACE_ERROR("btm_uipc_send_buf:msglen=%d, too long for VSC", p_msg->len);
      } else {
        send_vsc(p_msg->event, reinterpret_cast<const UINT8*>(p_msg + 1) + p_msg->offset,
                 p_msg->len);
      }
      GKI_freebuf(p_msg);
      return;
    case BTM_IPC_PATH_UIPC:
      UIPC_SendBuf(UIPC_CH_ID_LOOPBACK, p_msg);
      return;
    default:
      GKI_freebuf(p_msg);
  }
}

void btm_sync_send_acl(BT_HDR* p_buf) {
  p_buf->event = BT_EVT_TO_LM_HCI_ACL;
  if (btu_cb.hci_over_ipc)
    UIPC_SendBuf(UIPC_CH_ID_LOOPBACK, p_buf);
  else
    btu_seams.hci_send(p_buf, BT_EVT_TO_LM_HCI_ACL);
}

BOOLEAN BTM_IpcSend(UINT16 len, const UINT8* p_body) {
  return btm_uipc_send(BT_IPC_APP_EVT, p_body, len);
}

// TRUE says that the message was taken over, not that it was sent.
BOOLEAN BTM_IpcSendBuf(BT_HDR* p_msg) {
  btm_uipc_send_buf(p_msg);
  return TRUE;
}

void BTM_RegIpcEvtHandler(tBTM_IPC_EVT_HANDLER* p_handler) { sync_cb.p_app_handler = p_handler; }
void BTM_RegRTIpcEvtHandler(tBTM_IPC_EVT_HANDLER* p_handler) { sync_cb.p_rt_handler = p_handler; }

// Ownership follows the way out of the switch: cases that return have handed the message on, cases
// that break have it freed at the end. Code called in the latter, such as a layer's reply, may use
// the data only during the call.
void btm_ipc_dispatch_evt(BT_HDR* p_msg) {
  const UINT8* p = reinterpret_cast<const UINT8*>(p_msg + 1) + p_msg->offset;
  const UINT16 len = p_msg->len;
  switch (p_msg->event) {
    case BT_IPC_TRACE_EVT:
      lite_trace(p, len);
      break;
    case BT_IPC_ACL_EVT:
      p_msg->event = BT_EVT_TO_BTU_HCI_ACL;
      btu_seams.l2c_rcv_acl_data(p_msg);
      return;
    case BT_IPC_L2C_SYNC_EVT:
    case BT_IPC_AVDT_SYNC_EVT: {
      const tBTM_SYNC_LAYER& layer =
          sync_layers[p_msg->event == BT_IPC_L2C_SYNC_EVT ? BTM_SYNC_LAYER_L2CAP : BTM_SYNC_LAYER_AVDTP];
      if (layer.reply != nullptr) layer.reply(p, len);
      break;
    }
    case BT_IPC_APP_EVT:
      // The first body byte picks the handler: 0x12 and 0x29 go to the application, 0x13 and 0x2A
      // to the other handler, as does an empty body.
      if (len >= 1 && (p[0] < IPC_APP_FIRST_ROUTING || p[0] == IPC_APP_EXTRA))
        to_handler(sync_cb.p_app_handler, p_msg);
      else
        to_handler(sync_cb.p_rt_handler, p_msg);
      return;
    case BT_IPC_OPEN_CLOSE_EVT:
      open_close_evt(p, len);
      break;
    case BT_IPC_BIN_TRACE_EVT:
      BTTRC_HdlIpcEvt(p_msg);
      break;
    case BT_IPC_RT_DATA_EVT:
      to_handler(sync_cb.p_rt_handler, p_msg);
      return;
    default:
      BTM_TRACE_ERROR("Unknown IPC Event, 0x%X", p_msg->event);
      break;
  }
  GKI_freebuf(p_msg);
}

void btm_sync_avdt_install(void);

namespace {
// A light-stack ACL packet that starts an L2CAP packet (packet-boundary flag 2) is kept in the ACL
// pool, where the reassembly expects it.
constexpr UINT8 ACL_PB_FIRST_FLUSHABLE = 2;
BOOLEAN sync_check_acl_pool(const UINT8* p, UINT16 len) {
  // The flag sits in bits 4 and 5 of the second header byte: 0x20 gives 2 and passes, 0x10 gives 1
  // and does not. A packet shorter than 2 bytes is refused before that byte is read.
  return len >= 2 && ((p[1] >> 4) & 0x03) == ACL_PB_FIRST_FLUSHABLE;
}
}  // namespace

// Must run after btm_sync_seams_reset, which clears the pool check set here. It also ties
// state_timeout to the timer type that btm_sync_sm_execute starts.
void btm_sync_install_seams(void) {
  uipc_check_acl_pool = sync_check_acl_pool;
  btu_seams.uipc_send = btm_uipc_send_seam;
  btu_seams.uipc_send_buf = btm_uipc_send_buf;
  btu_seams.btm_ipc_dispatch_evt = btm_ipc_dispatch_evt;
  btm_devctl_seams.btm_sync_init = btm_sync_init;
  btm_devctl_seams.btm_ipc_evt = btm_ipc_vendor_evt;
  btu_register_timer_owner(BTU_TTYPE_LITE_SYNC, state_timeout);
  btm_sync_avdt_install();
}

namespace {
BOOLEAN no_stream(UINT8, tBTM_SYNC_AVDT_STREAM*) { return FALSE; }
BOOLEAN no_store(UINT8, UINT16) { return FALSE; }
// Runs the reset during static initialisation. It is defined below btm_sync_seams and sync_layers,
// and objects in one file are initialised in order, so both are ready by then.
struct SeamsInit {
  SeamsInit() { btm_sync_seams_reset(); }
} seams_init;
}  // namespace

// Also empties all layer slots, so layers registered earlier must be registered again.
void btm_sync_seams_reset(void) {
  btm_sync_seams.avdt_scb_from_handle = no_stream;
  btm_sync_seams.avdt_store_value = no_store;
  btm_sync_seams.post_to_btu = post_to_btu_default;
  uipc_check_acl_pool = nullptr;
  for (UINT8 i = 0; i < BTM_SYNC_NUM_LAYERS; ++i) btm_sync_register_layer(i, nullptr);
}
