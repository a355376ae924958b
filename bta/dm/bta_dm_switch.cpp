// Switching between the full host stack and the controller's lite stacks: the DM asks BTM to
// synchronise, keeps which stack runs (the lite mode), relays the lite stack's IPC events to the AV
// source, and answers the hub's lite-stack hooks for the AV source and audio routing. Before
// Bluetooth goes off the DM first switches back to the full stack. BTU task only.
#include <cstring>

#include "bta/dm/bta_dm_core.h"
#include "bta/dm/bta_dm_le.h"

namespace {

// Switch modes as BTM takes them.
constexpr UINT8 kModeToBtc = BTM_SYNC_OP_VSC;
constexpr UINT8 kModeBackFromMm = BTM_SYNC_OP_BACK_UIPC;
constexpr UINT8 kModeBackFromBtc = BTM_SYNC_OP_BACK_VSC;
// The switch callback's only event: the switch has ended.
constexpr UINT8 kSwitchDone = 0;
constexpr UINT8 kBtmStarted = 1;
// The first payload bytes of the lite stack's messages that are the AV source's business.
constexpr UINT8 kAvIpcEvents[] = {1, 3, 5, 7, 9, 10, 12, 14, 16, 18, 41};

struct tBTA_DM_SWITCH_CB {
  UINT8 requested_mode;
  UINT8 lite_mode;
  tBTA_DM_SWITCH_CBACK* p_switch_cback;
  tBTA_SYS_IPC_HDLR* p_av_ipc_hdlr;
  tBTA_SYS_NOTIFY_HDLR* p_notify_hdlr;
  tBTA_SYS_SYNC_CBACK* p_av_sync_cback;
  // The hardware-off step waits for its own switch back.
  BOOLEAN off_switch_running;
};
tBTA_DM_SWITCH_CB g_switch;

void report(UINT8 status) {
  if (g_switch.p_switch_cback != nullptr) g_switch.p_switch_cback(kSwitchDone, status);
}

void sync_btm_cback(UINT8 event, UINT8 status) {
  APPL_TRACE_EVENT("bta_dm_hdl_sync_stack_btm_evt_cback evt=%d, status=%d", event, status);
  switch (event) {
    case BTM_SYNC_EVT_FINISHED:
      if (status == 0) {
        if (g_switch.lite_mode == BTA_SYS_LITE_MODE_FULL) {
          g_switch.lite_mode = g_switch.requested_mode == kModeToBtc ? BTA_SYS_LITE_MODE_BTC : BTA_SYS_LITE_MODE_MM;
        } else {
          g_switch.lite_mode = BTA_SYS_LITE_MODE_FULL;
        }
        report(BTA_SUCCESS);
      } else {
        report(BTA_FAILURE);
      }
      break;
    case BTM_SYNC_EVT_SWITCHED:
      if (status != 0) {
        report(BTA_FAILURE);
      } else if (g_switch.p_av_sync_cback != nullptr) {
        UINT8 mode = g_switch.requested_mode;
        g_switch.p_av_sync_cback(0, &mode);
      } else {
        tBTM_SYNC_LAYER_PARAMS params;
        std::memset(&params, 0, sizeof(params));
        params.op = g_switch.requested_mode;
        bta_dm_le_lower.BTM_SyncBtaRsp(0, &params);
      }
      break;
    case BTM_SYNC_EVT_IPC_OPEN:
    case BTM_SYNC_EVT_IPC_CLOSED:
      break;
    default:
      APPL_TRACE_ERROR("unexpected event %d status %d", event, status);
      break;
  }
}

void switch_stack(BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tBTA_DM_API_SWITCH_STACK*>(p_msg);
  APPL_TRACE_EVENT(" bta_dm_switch_stack ");
  g_switch.p_switch_cback = p->p_cback;
  // Without an AV source to ask, nothing stands in the way.
  if (g_switch.p_notify_hdlr != nullptr && g_switch.p_notify_hdlr(p->new_mode) == 0) {
    report(BTA_FAILURE);
    return;
  }
  g_switch.requested_mode = p->new_mode;
  if (bta_dm_le_lower.BTM_SyncStack(p->new_mode, sync_btm_cback) != kBtmStarted) report(BTA_FAILURE);
}

// BTM's IPC path hands over the AV source's messages; they go through the DM's mailbox so that
// the AV source sees them in order with its other messages.
void ipc_btm_hdlr(UINT8 ipc_event, BT_HDR* p_msg) {
  APPL_TRACE_EVENT("bta_dm_hdl_ipc_evt");
  p_msg->event = BTA_DM_IPC_EVT;
  p_msg->layer_specific = ipc_event;
  bta_sys_post_msg(p_msg);
}

// The AV source's handler borrows the message for the call; the DM frees it afterwards.
void ipc_evt_hdlr(BT_HDR* p_msg) {
  APPL_TRACE_EVENT("bta_dm_ipc_evt_hdlr");
  if (p_msg->len < 1) {
    APPL_TRACE_WARNING("bta_dm_ipc_evt_hdlr: empty message dropped");
    return;
  }
  const UINT8 first = reinterpret_cast<const UINT8*>(p_msg + 1)[p_msg->offset];
  bool for_av = false;
  for (UINT8 e : kAvIpcEvents) for_av = for_av || e == first;
  if (!for_av || g_switch.p_av_ipc_hdlr == nullptr) return;
  p_msg->layer_specific = first;
  g_switch.p_av_ipc_hdlr(p_msg);
}

// ----- The hub's lite-stack hooks -----------------------------------------------------------------

void ipc_hook(UINT8 id, tBTA_SYS_IPC_HDLR* p_hdlr) {
  if (id == BTA_ID_AV) g_switch.p_av_ipc_hdlr = p_hdlr;
}

void sync_hook(UINT8 id, tBTA_SYS_SYNC_CBACK* p_cback) {
  if (id == BTA_ID_AV) g_switch.p_av_sync_cback = p_cback;
}

void notify_hook(UINT8, tBTA_SYS_NOTIFY_HDLR* p_hdlr) {
  APPL_TRACE_EVENT("bta_dm_register_notify_cback");
  g_switch.p_notify_hdlr = p_hdlr;
}

UINT8 lite_mode_hook(void) {
  APPL_TRACE_EVENT("bta_dm_is_switched_to_lite mode=%d", g_switch.lite_mode);
  return g_switch.lite_mode;
}

void* sync_result_hook(UINT8 subsystem, void* p_result) {
  APPL_TRACE_EVENT("bta_dm_proc_sync_result, subsys(%d)", subsystem);
  if (p_result == nullptr) return nullptr;
  const auto* p = static_cast<const tBTA_SYS_SYNC_RESULT*>(p_result);
  tBTM_SYNC_LAYER_PARAMS params;
  std::memset(&params, 0, sizeof(params));
  params.op = g_switch.requested_mode;
  for (int i = 0; i < BTA_SYS_SYNC_NUM_STREAMS && i < BTM_SYNC_NUM_CHNL; ++i) {
    params.l2c_lcids[i] = p->lcids[i];
    params.avdt_handles[i] = p->avdt_handles[i];
  }
  bta_dm_le_lower.BTM_SyncBtaRsp(p->result, &params);
  return nullptr;
}

// ----- Switching back before Bluetooth goes off -----------------------------------------------------

void disable_switch_cback(UINT8 event, UINT8 status) {
  if (event != kSwitchDone) {
    APPL_TRACE_DEBUG("bta_dm_sys_disable_switch_cback Unknown event=%d status=%d", event, status);
    return;
  }
  APPL_TRACE_DEBUG("bta_dm_sys_disable_switch_cback SwitchComplete status=%d", status);
  if (status != BTA_SUCCESS) {
    // A lite stack that will not give the controller back is left to the reset that follows;
    // asking again would hold Bluetooth off for ever.
    APPL_TRACE_WARNING("bta_dm_sys_disable_switch_cback: switch back failed, going off in full mode");
    g_switch.lite_mode = BTA_SYS_LITE_MODE_FULL;
  }
  g_switch.off_switch_running = FALSE;
  bta_dm_sys_hw_cback(0);
}

void start_off_switch(UINT8 mode) {
  g_switch.off_switch_running = TRUE;
  auto* p_msg = reinterpret_cast<tBTA_DM_API_SWITCH_STACK*>(GKI_getbuf(sizeof(tBTA_DM_API_SWITCH_STACK)));
  if (p_msg == nullptr) {
    disable_switch_cback(kSwitchDone, BTA_FAILURE);
    return;
  }
  std::memset(p_msg, 0, sizeof(*p_msg));
  p_msg->hdr.event = BTA_DM_API_SWITCH_STACK_EVT;
  p_msg->new_mode = mode;
  p_msg->p_cback = disable_switch_cback;
  switch_stack(&p_msg->hdr);
  GKI_freebuf(p_msg);
}

}  // namespace

BOOLEAN bta_dm_switch_hw_off(void) {
  if (g_switch.off_switch_running) return FALSE;
  if (g_switch.lite_mode == BTA_SYS_LITE_MODE_MM) {
    APPL_TRACE_DEBUG("Switch BTA from MM to BB");
    start_off_switch(kModeBackFromMm);
    return FALSE;  // a switch that ended at once has run the off step already
  }
  if (g_switch.lite_mode == BTA_SYS_LITE_MODE_BTC) {
    APPL_TRACE_DEBUG("Switch BTA from BTC to BB");
    start_off_switch(kModeBackFromBtc);
    return FALSE;
  }
  return TRUE;
}

void bta_dm_switch_hw_on(void) {
  g_switch = {};
  bta_dm_le_lower.BTM_RegIpcEvtHandler(ipc_btm_hdlr);
  bta_sys_sync_result_hook_register(sync_result_hook);
  bta_sys_notify_hook_register(notify_hook);
  bta_sys_ipc_hook_register(ipc_hook);
  bta_sys_lite_mode_hook_register(lite_mode_hook);
  bta_sys_sync_hook_register(sync_hook);
}

UINT8 bta_dm_lite_mode(void) { return g_switch.lite_mode; }

void bta_dm_switch_install(tBTA_DM_ACTION** actions) {
  g_switch = {};
  actions[BTA_DM_API_SWITCH_STACK_EVT & 0x00FF] = switch_stack;
  actions[BTA_DM_IPC_EVT & 0x00FF] = ipc_evt_hdlr;
}
