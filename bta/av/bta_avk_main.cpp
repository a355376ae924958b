// The BTA AV sink's core: the control block, the dispatch of its messages to the module-wide
// handlers, the main (AVRCP) machine or a stream's machine, the trace names, the control block's
// timer, and the two AVDTP stream callbacks with their translation of AVDTP events into stream
// messages.
#include <cstring>

#include "bta/av/bta_avk_int.h"

tBTA_AVK_CB bta_avk_cb;

namespace {

// ----- Trace names -------------------------------------------------------------------------------

constexpr const char* kEvtNames[] = {
    "API_DISABLE",        "API_REMOTE_CMD",   "API_VENDOR_CMD",     "API_VENDOR_RSP",
    "API_META_MSG_EVT",   "API_AVRCP_OPEN_REQ", "API_AVRCP_CLOSE_REQ", "SDP_AVRC_DISC",
    "AVRC_OPEN",          "AVRC_CLOSE",       "AVRC_OPEN_REQ",      "AVRC_CLOSE_REQ",
    "AVRC_MSG",           "AVRCP_OPEN_REQ_AS_ACP", "AVRCP_TIMER",   "CONN_CHG",
    "DEREG_COMP",         "API_OPEN",         "API_CLOSE",          "API_START",
    "API_STOP",           "API_PROTECT_REQ",  "API_PROTECT_RSP",    "API_DELAY",
    "CI_SETCONFIG_OK",    "CI_SETCONFIG_FAIL", "CI_CP_SCMS_EVT",    "SDP_DISC_OK",
    "SDP_DISC_FAIL",      "STR_DISC_OK",      "STR_DISC_FAIL",      "STR_GETCAP_OK",
    "STR_GETCAP_FAIL",    "STR_OPEN_OK",      "STR_OPEN_FAIL",      "STR_START_OK",
    "STR_START_FAIL",     "STR_CLOSE",        "STR_CONFIG_IND",     "STR_SECURITY_IND",
    "STR_SECURITY_CFM",   "STR_SUSPEND_CFM",  "STR_RECONFIG_CFM",   "STR_RECONFIG_IND",
    "AVDT_CONNECT",       "DELAY_RPT_CFM",    "AVDT_DISCONNECT",    "API_ENABLE",
    "API_REGISTER",       "API_DEREGISTER",   "API_UPDATE_SEPS",    "SIG_CHG",
};
// The report-channel event (0x1234) has no name of its own and traces as "unknown".
static_assert(sizeof(kEvtNames) / sizeof(kEvtNames[0]) == BTA_AVK_AVDT_RPT_CONN_EVT - BTA_AVK_FIRST_SM_EVT);

// Reporting channels need nothing from the sink's module.
void rpt_conn(tBTA_AVK_DATA*) {}

// ----- Module-wide handlers, by event from API_ENABLE on -----------------------------------------

constexpr tBTA_AVK_NSM_ACT kNsmAct[] = {
    bta_avk_api_enable,       // API_ENABLE
    bta_avk_api_register,     // API_REGISTER
    bta_avk_api_deregister,   // API_DEREGISTER
    bta_avk_api_update_seps,  // API_UPDATE_SEPS
    bta_avk_sig_chg,          // SIG_CHG
    rpt_conn,                 // report channel
};
static_assert(sizeof(kNsmAct) / sizeof(kNsmAct[0]) == BTA_AVK_NUM_NSM_EVTS);

// ----- The main machine: AVRCP -------------------------------------------------------------------

enum : UINT8 {
  DISABLE,
  RC_REMOTE_CMD,
  RC_VENDOR_CMD,
  RC_VENDOR_RSP,
  RC_FREE_RSP,
  RC_META_MSG,
  RC_API_DISC,
  RC_API_CLOSE,
  RC_DISC_DONE,
  RC_OPENED,
  RC_CLOSED,
  RC_DISC,
  RC_CLOSE,
  RC_FREE_MSG,
  RC_MSG,
  RC_START_TIMER,
  RC_TIMER,
  CONN_CHG,
  DEREG_COMP,
  X,  // no action
};
static_assert(X == BTA_AVK_NUM_MAIN_ACTIONS);

}  // namespace

const tBTA_AVK_MAIN_ACT bta_avk_main_action[BTA_AVK_NUM_MAIN_ACTIONS] = {
    bta_avk_disable,      bta_avk_rc_remote_cmd, bta_avk_rc_vendor_cmd, bta_avk_rc_vendor_rsp,
    bta_av_rc_free_rsp,   bta_avk_rc_meta_msg,   bta_avk_rc_api_disc,   bta_avk_rc_api_close,
    bta_avk_rc_disc_done, bta_avk_rc_opened,     bta_avk_rc_closed,     bta_avk_rc_disc,
    bta_avk_rc_close,     bta_av_rc_free_msg,    bta_avk_rc_msg,        bta_avk_rc_start_timer,
    bta_avk_rc_timer,     bta_avk_conn_chg,      bta_avk_dereg_comp,
};
const tBTA_AVK_MAIN_ACT* p_bta_avk_main_act = bta_avk_main_action;

namespace {

struct MainCell {
  UINT8 action;
  UINT8 next;
};

constexpr UINT8 I = BTA_AVK_INIT_ST;
constexpr UINT8 O = BTA_AVK_OPEN_ST;

// [event][state]: INIT, OPEN.
constexpr MainCell kMainTable[BTA_AVK_NUM_SM_EVTS][2] = {
    /* API_DISABLE           */ {{DISABLE, I}, {DISABLE, I}},
    /* API_REMOTE_CMD        */ {{X, I}, {RC_REMOTE_CMD, O}},
    /* API_VENDOR_CMD        */ {{X, I}, {RC_VENDOR_CMD, O}},
    /* API_VENDOR_RSP        */ {{X, I}, {RC_VENDOR_RSP, O}},
    /* API_META_MSG_EVT      */ {{RC_FREE_RSP, I}, {RC_META_MSG, O}},
    /* API_AVRCP_OPEN_REQ    */ {{RC_API_DISC, I}, {X, O}},
    /* API_AVRCP_CLOSE_REQ   */ {{X, I}, {RC_API_CLOSE, I}},
    /* SDP_AVRC_DISC         */ {{RC_DISC_DONE, I}, {RC_DISC_DONE, O}},
    /* AVRC_OPEN             */ {{RC_OPENED, O}, {RC_OPENED, O}},
    /* AVRC_CLOSE            */ {{RC_CLOSED, I}, {RC_CLOSED, I}},
    /* AVRC_OPEN_REQ         */ {{RC_DISC, I}, {RC_DISC, O}},
    /* AVRC_CLOSE_REQ        */ {{X, I}, {RC_CLOSE, I}},
    /* AVRC_MSG              */ {{RC_FREE_MSG, I}, {RC_MSG, O}},
    /* AVRCP_OPEN_REQ_AS_ACP */ {{RC_START_TIMER, I}, {X, O}},
    /* AVRCP_TIMER           */ {{RC_TIMER, I}, {X, O}},
    /* CONN_CHG              */ {{CONN_CHG, I}, {CONN_CHG, O}},
    /* DEREG_COMP            */ {{DEREG_COMP, I}, {DEREG_COMP, O}},
};

// ----- AVDTP stream events -----------------------------------------------------------------------

constexpr UINT16 kNoEvt = 0;
constexpr int kNumAvdtEvts = AVDT_MAX_EVT + 1;

// By AVDTP event, without and with an error in the event header. A peer's start is accepted at
// once, so its indication is a started stream; write confirmations (15) and delay reports from a
// peer (20) mean nothing to a sink.
constexpr UINT16 kStrEvtOk[kNumAvdtEvts] = {
    BTA_AVK_STR_DISC_OK_EVT,      BTA_AVK_STR_GETCAP_OK_EVT,    BTA_AVK_STR_OPEN_OK_EVT,
    BTA_AVK_STR_OPEN_OK_EVT,      BTA_AVK_STR_CONFIG_IND_EVT,   BTA_AVK_STR_START_OK_EVT,
    BTA_AVK_STR_START_OK_EVT,     BTA_AVK_STR_SUSPEND_CFM_EVT,  BTA_AVK_STR_SUSPEND_CFM_EVT,
    BTA_AVK_STR_CLOSE_EVT,        BTA_AVK_STR_CLOSE_EVT,        BTA_AVK_STR_RECONFIG_CFM_EVT,
    BTA_AVK_STR_RECONFIG_IND_EVT, BTA_AVK_STR_SECURITY_CFM_EVT, BTA_AVK_STR_SECURITY_IND_EVT,
    kNoEvt,                       BTA_AVK_AVDT_CONNECT_EVT,     BTA_AVK_AVDT_DISCONNECT_EVT,
    BTA_AVK_AVDT_RPT_CONN_EVT,    BTA_AVK_AVDT_RPT_CONN_EVT,    kNoEvt,
    BTA_AVK_DELAY_RPT_CFM_EVT,
};
constexpr UINT16 kStrEvtFail[kNumAvdtEvts] = {
    BTA_AVK_STR_DISC_FAIL_EVT,    BTA_AVK_STR_GETCAP_FAIL_EVT,  BTA_AVK_STR_OPEN_FAIL_EVT,
    BTA_AVK_STR_OPEN_OK_EVT,      BTA_AVK_STR_CONFIG_IND_EVT,   BTA_AVK_STR_START_FAIL_EVT,
    BTA_AVK_STR_START_OK_EVT,     BTA_AVK_STR_SUSPEND_CFM_EVT,  BTA_AVK_STR_SUSPEND_CFM_EVT,
    BTA_AVK_STR_CLOSE_EVT,        BTA_AVK_STR_CLOSE_EVT,        BTA_AVK_STR_RECONFIG_CFM_EVT,
    BTA_AVK_STR_RECONFIG_IND_EVT, BTA_AVK_STR_SECURITY_CFM_EVT, BTA_AVK_STR_SECURITY_IND_EVT,
    kNoEvt,                       BTA_AVK_AVDT_CONNECT_EVT,     BTA_AVK_AVDT_DISCONNECT_EVT,
    BTA_AVK_AVDT_RPT_CONN_EVT,    BTA_AVK_AVDT_RPT_CONN_EVT,    kNoEvt,
    BTA_AVK_DELAY_RPT_CFM_EVT,
};

void proc_stream_evt(tBTA_AVK_CHNL chnl, UINT8 handle, const BD_ADDR bd_addr, UINT8 event, tAVDT_CTRL* p_data) {
  if (bta_avk_cb.p_scb[chnl] != nullptr && event < kNumAvdtEvts) {
    const BOOLEAN has_err = p_data != nullptr && p_data->hdr.err_code != 0;
    const UINT16 code = has_err ? kStrEvtFail[event] : kStrEvtOk[event];
    // Its length field stays 0: only bta_avk_sig_chg puts the acceptor flag there.
    tBTA_AVK_STR_MSG* p_msg = code == kNoEvt ? nullptr : bta_av_new_str_msg(code, handle, bd_addr, event, p_data);
    if (p_msg != nullptr) {
      p_msg->hdr.layer_specific = chnl;
      bta_sys_post_msg(p_msg);
    }
  }

  if (event == AVDT_DISCONNECT_IND_EVT) {
    // The arbiter hands it on to both modules' signalling callbacks, this one's included.
    APPL_TRACE_DEBUG("Notifying bta_ar of signalling channel close(locally initiated).");
    bta_ar_avdt_cback(handle, bd_addr, event, p_data);
  }
}

void timer_cback(tGKI_TIMER_LIST_ENT* p_tle) {
  bta_avk_post_evt(p_tle->event, static_cast<UINT16>(p_tle->param));
}

}  // namespace

// ----- Dispatch ----------------------------------------------------------------------------------

const char* bta_avk_evt_code(UINT16 evt_code) {
  if (evt_code < BTA_AVK_FIRST_SM_EVT || evt_code >= BTA_AVK_AVDT_RPT_CONN_EVT) return "unknown";
  return kEvtNames[evt_code - BTA_AVK_FIRST_SM_EVT];
}

// The same two states as the source's main machine.
const char* bta_avk_st_code(UINT8 state) { return bta_av_st_code(state); }

BOOLEAN bta_avk_dispatch(BT_HDR* p_msg) {
  const UINT16 event = p_msg->event;
  if (event > BTA_AVK_LAST_NSM_EVT) return TRUE;
  auto* p_data = reinterpret_cast<tBTA_AVK_DATA*>(p_msg);
  if (event >= BTA_AVK_FIRST_NSM_EVT) {
    APPL_TRACE_EVENT("AVK nsm event=0x%x(%s)", event, bta_avk_evt_code(event));
    kNsmAct[event - BTA_AVK_FIRST_NSM_EVT](p_data);
  } else if (event <= BTA_AVK_LAST_SM_EVT) {
    bta_avk_sm_execute(&bta_avk_cb, event, p_data);
  } else {
    const UINT16 handle = p_msg->layer_specific;
    APPL_TRACE_EVENT("handle=0x%x", handle);
    if (handle == BTA_AVK_HNDL_ALL) {
      // The audio stream first: its actions may post events the video stream must see after it.
      for (UINT8 chnl = 0; chnl < BTA_AVK_NUM_STRS; ++chnl)
        bta_avk_ssm_execute(bta_avk_hndl_to_scb(chnl), event, p_data);
    } else {
      bta_avk_ssm_execute(bta_avk_hndl_to_scb(handle), event, p_data);
    }
  }
  return TRUE;
}

void bta_avk_sm_execute(tBTA_AVK_CB* p_cb, UINT16 event, tBTA_AVK_DATA* p_data) {
  if (event < BTA_AVK_FIRST_SM_EVT || event > BTA_AVK_LAST_SM_EVT || p_cb->state > BTA_AVK_OPEN_ST) return;
  APPL_TRACE_EVENT("AVK event=0x%x(%s) state=%d(%s)", event, bta_avk_evt_code(event), p_cb->state,
                   bta_avk_st_code(p_cb->state));
  const MainCell& cell = kMainTable[event - BTA_AVK_FIRST_SM_EVT][p_cb->state];
  // The next state goes in first: an action may run events that read it.
  p_cb->state = cell.next;
  if (cell.action != X) p_bta_avk_main_act[cell.action](p_cb, p_data);
}

tBTA_AVK_SCB* bta_avk_hndl_to_scb(UINT16 handle) {
  return handle < BTA_AVK_NUM_STRS ? bta_avk_cb.p_scb[handle] : nullptr;
}

// ----- Reports, messages and the timer -----------------------------------------------------------

void bta_avk_report(tBTA_AVK_EVT event, tBTA_AVK* p_data) {
  if (bta_avk_cb.p_cback != nullptr) bta_avk_cb.p_cback(event, p_data);
}

void bta_avk_post_evt(UINT16 event, UINT16 handle) {
  auto* p = static_cast<BT_HDR*>(GKI_getbuf(sizeof(BT_HDR)));
  if (p == nullptr) return;
  std::memset(p, 0, sizeof(*p));
  p->event = event;
  p->layer_specific = handle;
  bta_sys_post_msg(p);
}

void bta_avk_start_timer(UINT16 event, INT32 timeout_ms, tBTA_AVK_HNDL hndl) {
  bta_avk_cb.timer.p_cback = timer_cback;
  bta_avk_cb.timer.param = hndl;
  bta_sys_timer_start(&bta_avk_cb.timer, event, timeout_ms);
}

void bta_avk_stop_timer(void) { bta_sys_timer_stop(&bta_avk_cb.timer); }

void bta_avk_ssm_execute_empty(tBTA_AVK_SCB* p_scb, UINT16 event) {
  tBTA_AVK_STR_MSG msg{};
  msg.hdr.event = event;
  msg.hdr.layer_specific = p_scb != nullptr ? p_scb->hndl : 0;
  bta_avk_ssm_execute(p_scb, event, reinterpret_cast<tBTA_AVK_DATA*>(&msg));
}

// ----- Stream callbacks --------------------------------------------------------------------------

void bta_avk_stream0_cback(UINT8 handle, const BD_ADDR bd_addr, UINT8 event, tAVDT_CTRL* p_data) {
  APPL_TRACE_EVENT("bta_avk_stream0_cback avdt_handle: %d event=0x%x", handle, event);
  proc_stream_evt(BTA_AVK_CHNL_AUDIO, handle, bd_addr, event, p_data);
}

void bta_avk_stream1_cback(UINT8 handle, const BD_ADDR bd_addr, UINT8 event, tAVDT_CTRL* p_data) {
  APPL_TRACE_EVENT("bta_avk_stream1_cback avdt_handle: %d event=0x%x", handle, event);
  proc_stream_evt(BTA_AVK_CHNL_VIDEO, handle, bd_addr, event, p_data);
}

// ----- The source's shared actions for the sink's blocks -----------------------------------------

void bta_av_rc_free_rsp(tBTA_AVK_CB*, tBTA_AVK_DATA* p_data) {
  if (p_data->api_meta_msg.p_pkt != nullptr) GKI_freebuf(p_data->api_meta_msg.p_pkt);
  p_data->api_meta_msg.p_pkt = nullptr;
}

void bta_av_rc_free_msg(tBTA_AVK_CB*, tBTA_AVK_DATA* p_data) {
  tBTA_AVK_RC_MSG& msg = p_data->rc_msg;
  if (msg.opcode == AVRC_OP_BROWSE && msg.msg.browse.p_browse_pkt != nullptr) GKI_freebuf(msg.msg.browse.p_browse_pkt);
  msg.msg.browse.p_browse_pkt = nullptr;
}

void bta_av_free_sdb(tBTA_AVK_SCB* p_scb, tBTA_AVK_DATA*) {
  if (p_scb->p_disc_db == nullptr) return;
  GKI_freebuf(p_scb->p_disc_db);
  p_scb->p_disc_db = nullptr;
}
