// The BTU task: the one thread of control of every protocol layer. Its loop handles mailbox 0
// (transport and internal messages), the 1-second and quick timer lists, mailbox 2 (BTA) and the
// BTA timer, in that order, each completely.
#include <cstring>

#include "base/trace.h"
#include "stack/btu/btu.h"
#include "stack/btu/btu_int.h"
#include "stack/btu/btu_seams.h"

// Runs the protocol stack's single thread: it starts the layers, then waits for GKI events and
// hands messages and expired timers to their receivers. Timer lists and registrations live in
// btu_cb, while other layers are called through btu_seams. BTE_Init must run before the task,
// since it sets up the lists; it also wipes earlier entries of the btu_cb registration tables.
// Both timer lists follow one pattern: the first entry starts a periodic GKI timer, each tick ages
// the list, and an empty list stops the timer.
tBTU_CB btu_cb;

namespace {

bool in_btu_task() { return GKI_is_task_thread() && GKI_get_taskid() == BTU_TASK; }

// Other tasks must not start or stop the BTU's GKI timers (GKI timers belong to the task that
// starts them), so they ask the BTU task by message.
void post_timer_request(UINT16 event) {
  auto* p_msg = static_cast<BT_HDR*>(GKI_getbuf(BT_HDR_SIZE));
  if (p_msg == nullptr) return;
  p_msg->event = event;
  p_msg->len = 0;
  p_msg->offset = 0;
  p_msg->layer_specific = 0;
  GKI_send_msg(BTU_TASK, BTU_HCI_RCV_MBOX, p_msg);
}

bool list_empty(const tGKI_TIMER_LIST* p_list) { return p_list->p_first == nullptr; }

void remove_if_listed(tGKI_TIMER_LIST* p_list, tGKI_TIMER_LIST_ENT* p_tle) {
  if (p_tle->in_use) GKI_remove_from_timer_list(p_list, p_tle);
}

// Types of the 1-second list whose owners are fixed layers.
bool is_layer_timer_type(UINT16 type) {
  // This list decides where an expiry goes: a type named here reaches its registered owner, while
  // an unlisted one falls through to the btu_register_timer table. Dispatch uses the type as an
  // index into timer_owner without a range test, so a type added here must stay below
  // BTU_MAX_TIMER_TYPES.
  switch (type) {
    case BTU_TTYPE_BTM_DEV_CTL: case BTU_TTYPE_L2CAP_LINK: case BTU_TTYPE_L2CAP_CHNL:
    case BTU_TTYPE_L2CAP_HOLD: case BTU_TTYPE_L2CAP_FCR_ACK: case BTU_TTYPE_L2CAP_INFO:
    case BTU_TTYPE_SDP: case BTU_TTYPE_BTM_ACL: case BTU_TTYPE_BTM_RMT_NAME:
    case BTU_TTYPE_RFCOMM_MFC: case BTU_TTYPE_RFCOMM_PORT: case BTU_TTYPE_SPP_CONN_RETRY:
    case BTU_TTYPE_BNEP: case BTU_TTYPE_OBX_CLIENT_TO: case BTU_TTYPE_OBX_SERVER_TO:
    case BTU_TTYPE_OBX_SVR_SESS_TO: case BTU_TTYPE_AVDT_CCB_RET: case BTU_TTYPE_AVDT_CCB_RSP:
    case BTU_TTYPE_AVDT_CCB_IDLE: case BTU_TTYPE_AVDT_SCB_TC: case BTU_TTYPE_HID_HOST_REPAGE_TO:
    case BTU_TTYPE_LITE_SYNC: case BTU_TTYPE_BLE_INQUIRY: case BTU_TTYPE_BLE_GAP_LIM_DISC:
    case BTU_TTYPE_BLE_RANDOM_ADDR: case BTU_TTYPE_BLE_GAP_FAST_ADV: case BTU_TTYPE_BLE_OBSERVE:
    case BTU_TTYPE_ATT_WAIT_FOR_RSP: case BTU_TTYPE_SMP_PAIRING_CMD:
    case BTU_TTYPE_ATT_WAIT_FOR_IND_ACK: case BTU_TTYPE_AVRC:
      return true;
    default:
      return false;
  }
}

void dispatch_one_sec_timer(tGKI_TIMER_LIST_ENT* p_tle) {
  const UINT16 type = p_tle->event;
  if (type == BTU_TTYPE_USER_FUNC) {
    auto* p_cback = reinterpret_cast<tBTU_TIMER_CALLBACK*>(p_tle->param);
    if (p_cback != nullptr) p_cback(p_tle);
    return;
  }
  // Command timeout types count up from the base, one per local controller, so the difference is
  // the controller id: the base type itself means controller 0.
  if (type >= BTU_TTYPE_BTU_CMD_CMPL && type < BTU_TTYPE_BTU_CMD_CMPL + BTU_MAX_LOCAL_CTRLS) {
    btu_hcif_cmd_timeout(static_cast<UINT8>(type - BTU_TTYPE_BTU_CMD_CMPL));
    return;
  }
  if (is_layer_timer_type(type)) {
    if (tBTU_TIMER_OWNER* owner = btu_seams.timer_owner[type]) owner(type, p_tle);
    return;
  }
  // Other types are matched by entry address, not by type, so two entries may share a type and
  // still reach different callbacks. The registration outlives the expiry.
  for (tBTU_TIMER_REG& reg : btu_cb.timer_reg) {
    if (reg.p_tle == p_tle) {
      if (reg.timer_cb != nullptr) reg.timer_cb(p_tle);
      return;
    }
  }
}

bool is_obex_route(UINT16 route) {
  switch (route) {
    case BT_EVT_TO_OBX_CL_MSG: case BT_EVT_TO_OBX_SR_MSG: case BT_EVT_TO_OBX_CL_L2C_MSG:
    case BT_EVT_TO_OBX_SR_L2C_MSG: case BT_EVT_TO_FTP_SRVR_CMDS: case BT_EVT_TO_FTP_CLNT_CMDS:
    case BT_EVT_TO_OPP_SRVR_CMDS: case BT_EVT_TO_OPP_CLNT_CMDS: case BT_EVT_TO_BPP_PR_CMDS:
    case BT_EVT_TO_BPP_SND_CMDS: case BT_EVT_TO_BIP_CMDS:
      return true;
    default:
      return false;
  }
}

}  // namespace

// ----- Task ------------------------------------------------------------------------------------

void btu_route_mbox0_msg(BT_HDR* p_msg) {
  // The event word holds two parts: the route picks the receiver, and the sub-event gives the HCI
  // event and command routes their controller id.
  const UINT16 route = p_msg->event & BT_EVT_MASK;
  const UINT8 sub = static_cast<UINT8>(p_msg->event & BT_SUB_EVT_MASK);
  switch (route) {
    case BT_EVT_TO_BTU_HCI_EVT:
      // The event handler only borrows the message, so it is freed here. The ACL, SCO, command,
      // segment and IPC routes give the buffer away and must not free it.
      btu_hcif_process_event(sub, p_msg);
      GKI_freebuf(p_msg);
      return;
    case BT_EVT_TO_BTU_HCI_ACL:
      btu_seams.l2c_rcv_acl_data(p_msg);
      return;
    case BT_EVT_TO_BTU_HCI_SCO:
      btu_seams.sco_rcv_data(p_msg);
      return;
    case BT_EVT_TO_BTU_HCI_CMD:
      btu_hcif_send_cmd(sub, p_msg);
      return;
    case BT_EVT_TO_BTU_L2C_SEG_XMIT:
      btu_seams.l2c_link_segments_xmitted(p_msg);
      return;
    case BT_EVT_TO_START_TIMER:
      GKI_start_timer(BTU_ONE_SEC_TIMER, BTU_ONE_SEC_GKI_TICKS, TRUE);
      GKI_freebuf(p_msg);
      return;
    case BT_EVT_TO_STOP_TIMER:
      // The request may be out of date: an entry may have been added between the post and this
      // point, so the list is looked at again before the timer stops.
      if (list_empty(&btu_cb.timer_queue)) GKI_stop_timer(BTU_ONE_SEC_TIMER);
      GKI_freebuf(p_msg);
      return;
    case BT_EVT_TO_START_QUICK_TIMER:
      GKI_start_timer(BTU_QUICK_TIMER, 1, TRUE);
      GKI_freebuf(p_msg);
      return;
    case BT_EVT_TO_BTU_IPC_EVT:
      btu_seams.btm_ipc_dispatch_evt(p_msg);
      return;
    default:
      break;
  }
  if (is_obex_route(route)) {
    btu_seams.obex_msg(route, p_msg + 1);
    GKI_freebuf(p_msg);
    return;
  }
  for (tBTU_EVENT_REG& reg : btu_cb.event_reg) {
    if (reg.event_cb != nullptr && reg.event_range == route) {
      // The callback takes over the message. Only routes not handled above get this far, so a
      // range registered for a built-in route is not called.
      reg.event_cb(p_msg);
      return;
    }
  }
  GKI_freebuf(p_msg);
}

UINT32 btu_task(UINT32 /*param*/) {
  // The HCI services task sends the first event once it runs.
  UINT16 event = GKI_wait(0xFFFF, 0);
  if (event & GKI_SHUTDOWN_EVT) {
    if (btu_cb.trace_level >= BT_TRACE_LEVEL_API) TraceMsg0(BTU_TRACE_API, "BTU task exit");
    return 0;
  }
  btu_init_core();
  BTE_InitStack();
  btu_seams.bta_sys_init();
  GKI_send_event(BTUI_APP_TASK, BTU_APP_STACK_READY_EVT);

  for (;;) {
    event = GKI_wait(0xFFFF, 0);
    if (event & TASK_MBOX_0_EVT_MASK) {
      while (auto* p_msg = static_cast<BT_HDR*>(GKI_read_mbox(BTU_HCI_RCV_MBOX))) btu_route_mbox0_msg(p_msg);
    }
    if (event & TIMER_0_EVT_MASK) btu_process_timer_evt();
    if (event & TIMER_2_EVT_MASK) btu_process_quick_timer_evt();
    if (event & BTU_BTA_MSG_EVT_MASK) {
      while (auto* p_msg = static_cast<BT_HDR*>(GKI_read_mbox(BTU_BTA_MBOX))) btu_seams.bta_sys_event(p_msg);
    }
    if (event & TIMER_1_EVT_MASK) btu_seams.bta_sys_timer_update();
    // Tested last, so that work signalled in the same wait is handled before the layers give back
    // their buffers.
    if (event & GKI_SHUTDOWN_EVT) {
      btu_seams.gap_free();
      btu_seams.gatt_free();
      btu_seams.l2c_free();
      if (btu_cb.trace_level >= BT_TRACE_LEVEL_API) TraceMsg0(BTU_TRACE_API, "BTU task exit");
      return 0;
    }
  }
}

// ----- 1-second list ---------------------------------------------------------------------------

void btu_start_timer(tGKI_TIMER_LIST_ENT* p_tle, UINT16 type, UINT32 timeout_sec) {
  if (p_tle == nullptr) return;
  // Only an empty list needs the periodic timer started; with entries present it is already
  // running. The test comes before the removal below, so restarting the sole entry leaves the
  // timer alone.
  if (list_empty(&btu_cb.timer_queue)) {
    if (in_btu_task())
      GKI_start_timer(BTU_ONE_SEC_TIMER, BTU_ONE_SEC_GKI_TICKS, TRUE);
    else
      post_timer_request(BT_EVT_TO_START_TIMER);
  }
  remove_if_listed(&btu_cb.timer_queue, p_tle);
  p_tle->event = type;
  // ticks is signed and an entry expires at ticks <= 0, so an uncapped 3000000000 would turn
  // negative and expire at the next tick; it is held at 2147483647 instead.
  p_tle->ticks = static_cast<INT32>(timeout_sec > 0x7FFFFFFF ? 0x7FFFFFFF : timeout_sec);
  GKI_add_to_timer_list(&btu_cb.timer_queue, p_tle);
}

void btu_stop_timer(tGKI_TIMER_LIST_ENT* p_tle) {
  if (p_tle == nullptr) return;
  remove_if_listed(&btu_cb.timer_queue, p_tle);
  if (in_btu_task()) {
    if (list_empty(&btu_cb.timer_queue)) GKI_stop_timer(BTU_ONE_SEC_TIMER);
  } else {
    post_timer_request(BT_EVT_TO_STOP_TIMER);
  }
}

UINT32 btu_remaining_time(tGKI_TIMER_LIST_ENT* p_tle) {
  // Negative answers become 0, since the cast alone would turn -1 into 4294967295 seconds.
  INT32 ticks = GKI_get_remaining_ticks(&btu_cb.timer_queue, p_tle);
  return ticks > 0 ? static_cast<UINT32>(ticks) : 0;
}

void btu_process_timer_evt(void) {
  // This timer fires once a second, so the list ages by 1. The loop tests only the head, which
  // relies on the list being kept in order of expiry.
  GKI_update_timer_list(&btu_cb.timer_queue, 1);
  // Each entry leaves the list before its owner runs, so the owner may restart it.
  while (btu_cb.timer_queue.p_first != nullptr && btu_cb.timer_queue.p_first->ticks <= 0) {
    tGKI_TIMER_LIST_ENT* p_tle = btu_cb.timer_queue.p_first;
    GKI_remove_from_timer_list(&btu_cb.timer_queue, p_tle);
    dispatch_one_sec_timer(p_tle);
  }
  // Tested after the owners have run, since one of them may have restarted its entry; that entry
  // still needs the tick.
  if (list_empty(&btu_cb.timer_queue)) GKI_stop_timer(BTU_ONE_SEC_TIMER);
}

// ----- Quick list ------------------------------------------------------------------------------

void btu_start_quick_timer(tGKI_TIMER_LIST_ENT* p_tle, UINT16 type, UINT32 timeout_ticks) {
  if (p_tle == nullptr) return;
  if (list_empty(&btu_cb.quick_timer_queue)) {
    if (in_btu_task())
      GKI_start_timer(BTU_QUICK_TIMER, 1, TRUE);
    else
      post_timer_request(BT_EVT_TO_START_QUICK_TIMER);
  }
  remove_if_listed(&btu_cb.quick_timer_queue, p_tle);
  p_tle->event = type;
  p_tle->ticks = static_cast<INT32>(timeout_ticks > 0x7FFFFFFF ? 0x7FFFFFFF : timeout_ticks);
  GKI_add_to_timer_list(&btu_cb.quick_timer_queue, p_tle);
}

void btu_stop_quick_timer(tGKI_TIMER_LIST_ENT* p_tle) {
  if (p_tle == nullptr) return;
  remove_if_listed(&btu_cb.quick_timer_queue, p_tle);
  if (list_empty(&btu_cb.quick_timer_queue)) GKI_stop_timer(BTU_QUICK_TIMER);
}

void process_quick_timer_evt(tGKI_TIMER_LIST* p_tlq) {
  if (p_tlq == nullptr || p_tlq->p_first == nullptr) return;
  GKI_update_timer_list(p_tlq, 1);
  while (p_tlq->p_first != nullptr && p_tlq->p_first->ticks <= 0) {
    tGKI_TIMER_LIST_ENT* p_tle = p_tlq->p_first;
    GKI_remove_from_timer_list(p_tlq, p_tle);
    // Just these two layer types reach their owners from the quick list. Every other type goes to
    // the vendor callback, and is dropped if there is none.
    if (p_tle->event == BTU_TTYPE_L2CAP_CHNL || p_tle->event == BTU_TTYPE_L2CAP_FCR_ACK) {
      if (tBTU_TIMER_OWNER* owner = btu_seams.timer_owner[p_tle->event]) owner(p_tle->event, p_tle);
    } else if (btu_cb.p_vendor_cback != nullptr)
      btu_cb.p_vendor_cback(BTU_VND_EVT_QUICK_TIMER, p_tle);
  }
}

void btu_process_quick_timer_evt(void) {
  process_quick_timer_evt(&btu_cb.quick_timer_queue);
  // The stop is done here because process_quick_timer_evt() returns early on an empty list; a tick
  // that finds nothing queued thus still stops the timer.
  if (list_empty(&btu_cb.quick_timer_queue)) GKI_stop_timer(BTU_QUICK_TIMER);
}

// ----- Registrations ---------------------------------------------------------------------------

static_assert(BTU_TTYPE_AVRC < BTU_MAX_TIMER_TYPES, "every layer timer type has a place in the owner registry");

BOOLEAN btu_register_timer_owner(UINT16 type, tBTU_TIMER_OWNER* p_owner) {
  if (type >= BTU_MAX_TIMER_TYPES || !is_layer_timer_type(type)) return FALSE;
  btu_seams.timer_owner[type] = p_owner;
  return TRUE;
}

void btu_register_timer(tGKI_TIMER_LIST_ENT* p_tle, UINT16 type, UINT32 timeout,
                        tBTU_TIMER_CALLBACK* timer_cb) {
  tBTU_TIMER_REG* p_free = nullptr;
  // One pass both looks for the entry's own registration and remembers the first free place. A
  // known entry keeps its place and gets the new callback, so registering again doubles as a
  // restart.
  for (tBTU_TIMER_REG& reg : btu_cb.timer_reg) {
    if (reg.p_tle == p_tle) {
      reg.timer_cb = timer_cb;
      btu_start_timer(p_tle, type, timeout);
      return;
    }
    if (reg.p_tle == nullptr && p_free == nullptr) p_free = &reg;
  }
  if (p_free == nullptr) return;
  p_free->p_tle = p_tle;
  p_free->timer_cb = timer_cb;
  btu_start_timer(p_tle, type, timeout);
}

void btu_deregister_timer(tGKI_TIMER_LIST_ENT* p_tle) {
  for (tBTU_TIMER_REG& reg : btu_cb.timer_reg) {
    // Free places hold a null entry, so without the null test a null argument would match the
    // first of them.
    if (reg.p_tle == p_tle && p_tle != nullptr) {
      btu_stop_timer(p_tle);
      reg.p_tle = nullptr;
      reg.timer_cb = nullptr;
      return;
    }
  }
}

void btu_register_event_range(UINT16 range, tBTU_EVENT_CALLBACK* event_cb) {
  // Routing compares against the masked event, so the range is masked the same way; leftover
  // sub-event bits would keep it from ever matching.
  range &= BT_EVT_MASK;
  for (tBTU_EVENT_REG& reg : btu_cb.event_reg) {
    // A place is in use only while its callback is set, so the zero range of a free place cannot
    // match. A null callback for a known range frees its place.
    if (reg.event_cb != nullptr && reg.event_range == range) {
      reg.event_cb = event_cb;
      if (event_cb == nullptr) reg.event_range = 0;
      return;
    }
  }
  if (event_cb == nullptr) return;
  // A second pass is needed because the range's existing registration may sit behind a free place;
  // taking that place during the first pass could register the range twice.
  for (tBTU_EVENT_REG& reg : btu_cb.event_reg) {
    if (reg.event_cb == nullptr) {
      reg.event_range = range;
      reg.event_cb = event_cb;
      return;
    }
  }
}

void btu_deregister_event_range(UINT16 range) { btu_register_event_range(range, nullptr); }

// ----- Start-up values and transport state -----------------------------------------------------

UINT32 BTE_Init(void) {
  std::memset(&btu_cb, 0, sizeof(btu_cb));
  GKI_init_timer_list(&btu_cb.timer_queue);
  GKI_init_timer_list(&btu_cb.quick_timer_queue);
  btu_cb.hcit_acl_pkt_size = BTU_DEFAULT_ACL_PKT_SIZE;
  // An HCI ACL packet begins with a 4-byte header (handle with flags, then length), so the data
  // size is what remains of the packet.
  btu_cb.hcit_acl_data_size = BTU_DEFAULT_ACL_PKT_SIZE - 4;
  btu_cb.hcit_ble_acl_pkt_size = BTU_DEFAULT_BLE_ACL_PKT_SIZE;
  btu_cb.hcit_ble_acl_data_size = BTU_DEFAULT_BLE_ACL_PKT_SIZE - 4;
  btu_cb.trace_level = BT_TRACE_LEVEL_DEBUG;
  for (tHCI_CMD_CB& cb : btu_cb.hci_cmd_cb) {
    GKI_init_queue(&cb.cmd_xmit_q);
    GKI_init_queue(&cb.cmd_cmpl_q);
    cb.cmd_window = 1;
    cb.cmd_cmpl_timer.ticks = GKI_UNUSED_LIST_ENTRY;
  }
  return 1;
}

UINT16 BTU_AclPktSize(void) { return btu_cb.hcit_acl_pkt_size; }
UINT16 BTU_BleAclPktSize(void) { return btu_cb.hcit_ble_acl_pkt_size; }
UINT8 BTU_ReadTransportState(void) { return btu_cb.transport_state; }
BOOLEAN BTU_IsHciOverIpc(void) { return btu_cb.hci_over_ipc; }

void BTU_SetTransportState(UINT8 state) {
  const UINT8 cur = btu_cb.transport_state;
  const bool cur_ipc = cur == BTU_LITE_STACK_ACTIVE || cur == BTU_LITE_TRANSPORT_ACTIVE;
  if (state == BTU_LITE_STACK_ACTIVE || state == BTU_LITE_TRANSPORT_ACTIVE) {
    // Moving from one lite state to the other changes neither the line speed nor hci_over_ipc;
    // only an entry from outside does.
    if (!cur_ipc) {
      btu_seams.com_set_ipc_line_speed(TRUE);
      btu_cb.hci_over_ipc = TRUE;
    }
  } else if (state == BTU_FULL_STACK_ACTIVE || state == BTU_FULL_TRANSPORT_ACTIVE) {
    // Switching counts here too, because it leaves hci_over_ipc as it was: on the path lite,
    // switching, full, cur is BTU_TRANSPORT_SWITCHING by now and the flag is still TRUE.
    if (cur_ipc || cur == BTU_TRANSPORT_SWITCHING) {
      btu_seams.com_set_ipc_line_speed(FALSE);
      btu_cb.hci_over_ipc = FALSE;
    }
  }
  btu_cb.transport_state = state;
  // The null buffer brings no new command. The call comes after the state and hci_over_ipc are
  // stored, so it runs with the new values, and it is left out while switching.
  if (state != BTU_TRANSPORT_SWITCHING) btu_hcif_send_cmd(LOCAL_BR_EDR_CONTROLLER_ID, nullptr);
}

namespace {
constexpr UINT16 BT_IPC_TRANSPORT_EVT = 0x9002;
}

void BTU_SetLiteTransportState(UINT8 state) {
  if (btu_cb.trace_level >= BT_TRACE_LEVEL_API)
    TraceMsg1(BTU_TRACE_API, "BTU_SetLiteTransportState state=%d", state);
  // The first byte tells the two messages under this event apart: 0 for the state, 1 for the
  // disable flag. The array ends with this function, so the pointer is not valid after the return.
  const UINT8 msg[2] = {0, state};
  btu_seams.uipc_send(BT_IPC_TRANSPORT_EVT, sizeof(msg), msg);
}

void BTU_DisableLiteHciTransport(UINT8 disable) {
  if (btu_cb.trace_level >= BT_TRACE_LEVEL_API)
    TraceMsg1(BTU_TRACE_API, "BTU_DisableLiteHciTransport bDisable=%d", disable);
  const UINT8 msg[2] = {1, disable};
  btu_seams.uipc_send(BT_IPC_TRANSPORT_EVT, sizeof(msg), msg);
}

void btu_uipc_rx_cback(BT_HDR* p_msg) {
  if (p_msg == nullptr) return;
  // Traced before the send, because once the message is posted the BTU task may already have freed
  // it.
  if (btu_cb.trace_level >= BT_TRACE_LEVEL_DEBUG)
    TraceMsg3(BTU_TRACE_DEBUG, "btu_uipc_rx_cback event 0x%x, len %d, offset %d", p_msg->event,
              p_msg->len, p_msg->offset);
  GKI_send_msg(BTU_TASK, BTU_HCI_RCV_MBOX, p_msg);
}

// ----- Layer start-up --------------------------------------------------------------------------

void btu_init_core(void) {
  btu_seams.btm_core_init();
  btu_seams.l2c_init();
  btu_seams.sdp_init();
  btu_seams.gatt_init();
  btu_seams.srvc_eng_init();
  btu_seams.SMP_Init();
  btu_seams.btm_ble_init();
}

void BTE_InitStack(void) {
  // btu_task() calls this after btu_init_core(), so the profiles start on top of layers already
  // set up. The calls return nothing, so no result can stop the sequence.
  btu_seams.BTE_ZivaInit();
  btu_seams.RFCOMM_Init();
  btu_seams.SPP_Init();
  btu_seams.DUN_Init();
  btu_seams.OBX_Init();
  btu_seams.BIP_Init();
  btu_seams.GOEP_Init();
  btu_seams.FTP_Init();
  btu_seams.OPP_Init();
  btu_seams.BPP_Init();
  btu_seams.BNEP_Init();
  btu_seams.PAN_Init();
  btu_seams.A2D_Init();
  btu_seams.VDP_Init();
  btu_seams.AVRC_Init();
  btu_seams.GAP_Init();
  btu_seams.HID_DevInit();
  btu_seams.HID_HostInit();
}
