// The HCI services task: every packet for the controller passes through its mailbox, and it alone
// writes to the transport, one packet at a time.
#include <atomic>

#include "base/trace.h"
#include "stack/hci/hci_port.h"
#include "stack/hci/hci_seams.h"
#include "stack/hci/hci_transport.h"

namespace {

// Returning 0 makes the task's next GKI_wait timeout 0.
UINT32 PortHandleEvent(UINT16 /*events*/) { return 0; }

// The selected transport set and the argument for its open call. Both are atomic because
// bte_hcisu_select may run on another thread than the task that reads them.
std::atomic<const tHCISU_IF*> g_hcisu_if{&hcisu_port_if};
std::atomic<void*> g_hcisu_cfg{nullptr};
// The HCI task's quick timers; kept under the one-task-at-a-time rule.
tGKI_TIMER_LIST g_quick_timers;

bool IsOutgoingKind(UINT16 kind) {
  return kind == BT_EVT_TO_LM_HCI_CMD || kind == BT_EVT_TO_LM_HCI_ACL || kind == BT_EVT_TO_LM_HCI_SCO ||
         kind == HCIT_EVT_LM_DIAG;
}

void DiscardAmp(BT_HDR* p_buf) {
  if (hcit_trace_level >= BT_TRACE_LEVEL_ERROR) {
    TraceMsgSys(TRACE_TYPE_HCIT_ERROR, "HCIS: AMP not included. Discarding AMP message.");
  }
  GKI_freebuf(p_buf);
}

// init comes before open because it tells the set which task and event to signal, and an opened
// port may signal at once. Entries a set leaves null are skipped.
void bte_hcisu_init(void) {
  GKI_init_timer_list(&g_quick_timers);
  const tHCISU_IF* p_if = g_hcisu_if.load();
  if (p_if->init) p_if->init(HCIT_BTU_TASK, HCISU_TASK, HCISU_RX_EVT);
  if (p_if->open) p_if->open(g_hcisu_cfg.load());
}

// Takes ownership of the buffer: an outgoing packet passes to the set's send, and in the other
// cases it is freed here.
void HandleMbox(BT_HDR* p_buf) {
  const UINT16 kind = p_buf->event & HCIT_EVT_KIND_MASK;
  if (IsOutgoingKind(kind)) {
    // Keeps the high byte and bit 0 of the event and clears bits 1 to 7 before the set sees it.
    p_buf->event &= 0xFF01;
    const tHCISU_IF* p_if = g_hcisu_if.load();
    if (p_if->send) {
      p_if->send(p_buf);
    } else {
      GKI_freebuf(p_buf);
    }
  } else if (p_buf->event == HCISU_QUICK_TIMER_START) {
    // Another thread asked for the tick by message, so that the timer is started from the HCI task
    // itself.
    GKI_start_timer(HCISU_QUICK_TIMER, 1, TRUE);
    GKI_freebuf(p_buf);
  } else {
    GKI_freebuf(p_buf);
  }
}

}  // namespace

const tHCISU_IF hcisu_port_if = {nullptr, nullptr, nullptr, bte_hci_transport_send, PortHandleEvent};

void bte_hcisu_select(const tHCISU_IF* p_if, void* p_cfg) {
  // The argument is stored before the set, so a task that loads the new set also finds its
  // argument. Selecting a set after bte_hcisu_init has run changes send and event handling, but
  // does not call init or open on it.
  g_hcisu_cfg.store(p_cfg);
  g_hcisu_if.store(p_if != nullptr ? p_if : &hcisu_port_if);
}

// Gives the buffer away on each path: to the IPC sender, to the HCI task's mailbox or back to the
// pool. Tracing comes first because the buffer may no longer be touched after the hand-over.
void bte_hcisu_send(BT_HDR* p_buf, UINT16 event) {
  p_buf->event = event;
  switch (event & HCIT_EVT_KIND_MASK) {
    case BT_EVT_TO_LM_HCI_CMD: hcit_disp_hci_cmd(p_buf); break;
    case BT_EVT_TO_LM_HCI_ACL: hcit_disp_hci_acl(p_buf, FALSE); break;
    case BT_EVT_TO_LM_HCI_SCO: hcit_disp_hci_sco(p_buf, FALSE); break;
    default: break;
  }
  if (hcit_is_hci_over_ipc()) {
    hcit_uipc_send_buf(p_buf);
    return;
  }
  // Tested after the IPC branch, so over IPC a packet with a higher controller id is still
  // forwarded.
  if ((event & HCIT_EVT_CTRL_ID_MASK) > HCIT_CTRL_ID_LE) {
    DiscardAmp(p_buf);
    return;
  }
  GKI_send_msg(HCISU_TASK, HCISU_MBOX, p_buf);
}

UINT32 bte_hcisu_task(UINT32 /*param*/) {
  bte_hcisu_init();
  // Sent only after init and open have returned, so the BTU task does not hear of the start before
  // the transport was opened.
  GKI_send_event(HCIT_BTU_TASK, HCISU_STARTED_EVT);

  UINT32 timeout = 0;
  for (;;) {
    const UINT16 events = GKI_wait(0xFFFF, timeout);
    const tHCISU_IF* p_if = g_hcisu_if.load();
    // No events means that the wait timed out, and the set gets its turn then as well. Its return
    // value is the next timeout; a wake-up for mail or timers alone leaves the previous one in
    // force.
    if ((events & HCISU_RX_EVT) || events == 0) {
      timeout = p_if->handle_event ? p_if->handle_event(events) : 0;
    }
    // One event may stand for several messages, so the mailbox is read until it is empty.
    if (events & HCISU_MBOX_EVT) {
      while (BT_HDR* p_buf = static_cast<BT_HDR*>(GKI_read_mbox(HCISU_MBOX))) HandleMbox(p_buf);
    }
    if (events & TIMER_2_EVT_MASK) {
      hcit_process_quick_timer_evt(&g_quick_timers);
      // Stops the periodic tick once the last quick timer has left the list;
      // bte_hcisu_start_quick_timer starts it again.
      if (GKI_timer_queue_is_empty(&g_quick_timers)) GKI_stop_timer(HCISU_QUICK_TIMER);
    }
    // Checked last, so mail and timers signalled in the same wake-up are still handled.
    if (events & GKI_SHUTDOWN_EVT) break;
  }
  return 0;
}

void bte_hcisu_start_quick_timer(tGKI_TIMER_LIST_ENT* p_tle, UINT16 type, UINT32 ticks) {
  // The tick runs only while the list has entries, so it needs starting just when the list is
  // empty. This test must stay ahead of the add below.
  if (GKI_timer_queue_is_empty(&g_quick_timers)) {
    if (GKI_is_task_thread() && GKI_get_taskid() == HCISU_TASK) {
      GKI_start_timer(HCISU_QUICK_TIMER, 1, TRUE);
    } else if (BT_HDR* p_msg = static_cast<BT_HDR*>(GKI_getbuf(BT_HDR_SIZE))) {
      p_msg->event = HCISU_QUICK_TIMER_START;
      p_msg->len = p_msg->offset = p_msg->layer_specific = 0;
      GKI_send_msg(HCISU_TASK, HCISU_MBOX, p_msg);
    }
  }
  // Taking the entry out first lets a caller restart a timer that is still queued without linking
  // it twice.
  GKI_remove_from_timer_list(&g_quick_timers, p_tle);
  p_tle->event = type;
  p_tle->ticks = static_cast<INT32>(ticks);
  GKI_add_to_timer_list(&g_quick_timers, p_tle);
}

void bte_hcisu_stop_quick_timer(tGKI_TIMER_LIST_ENT* p_tle) {
  GKI_remove_from_timer_list(&g_quick_timers, p_tle);
  // Off the HCI task the tick is left running; the task stops it at the next tick, when it finds
  // the list empty.
  if (GKI_timer_queue_is_empty(&g_quick_timers) && GKI_is_task_thread() &&
      GKI_get_taskid() == HCISU_TASK) {
    GKI_stop_timer(HCISU_QUICK_TIMER);
  }
}

// Type 4 succeeds without touching p_out, type 5 also stores 1 there when p_out is given, and
// other types return FALSE.
BOOLEAN BTSIM_GetConfig(UINT8 type, UINT8* p_out) {
  if (type == 4) return TRUE;
  if (type == 5) {
    if (p_out) *p_out = 1;
    return TRUE;
  }
  return FALSE;
}

void bte_hcisu_lp_allow_bt_device_sleep(void) {}
void bte_hcisu_lp_app_sleeping(void) {}
void bte_hcisu_lp_h4ibss_evt(void) {}
void bte_hcisu_lp_wakeup_host(void) {}
void bte_hcisu_reset_slip(void) {}
void HCILP_AllowBTDeviceSleep(void) {}
void HCILP_Init(void) {}
void HCILP_IsTxDoneCplted(void) {}
void HCILP_WakeupHost(void) {}
BOOLEAN HCILP_WakeupBTDevice(void) { return TRUE; }

void ZIVA_PCM2Setup_Write(void) {}
void ZIVA_PRM_Reset_H5(void) {}
void ZIVA_SetARCMode(void) {}
void BTM_ContinueReset(void) {}
void DispAvct(void) {}
void DispAvdtMsg(void) {}
void DispBnep(void) {}
void DispHidFrame(void) {}
void DispL2CCmd(void) {}
void DispLMDiagEvent(void) {}
void DispMca(void) {}
void DispObxMsg(void) {}
void DispSdp(void) {}
void DispSdpFullList(void) {}
BOOLEAN BTM_IsPowerManagerOn(void) { return TRUE; }
BOOLEAN HID_UCDFindDevHdl(void) { return TRUE; }
BOOLEAN SMP_IsLeScSuppLocally(void) { return TRUE; }
