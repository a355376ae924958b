// The stream machine of the AV source: one table per state of {event, up to two actions, next
// state}, the audio action table the actions index, and the machine's runner.
#include "bta/av/bta_av_int.h"
#include "bta/av/bta_av_sm.h"

namespace {

using bta_av_sm::Row;

// Indexes into the SCB's action table, in its order.
enum : UINT8 {
  // The order here is a contract with bta_av_a2d_action: each value is the position of its
  // function there. CP_SCMS, for example, is 8, and bta_av_cp_scms is the ninth entry. A new
  // action has to be inserted at the same position in both lists, or every later name would call
  // its neighbour's function.
  DO_DISC_A2D, CLEANUP, FREE_SDB, CONFIG_IND, DISCONNECT_REQ, SECURITY_REQ, SECURITY_RSP, SETCONFIG_RSP,
  CP_SCMS, ST_RC_TIMER, STR_OPENED, SECURITY_IND, SECURITY_CFM, DO_CLOSE, CONNECT_REQ, SDP_FAILED,
  DISC_RESULTS, DISC_RES_AS_ACP, OPEN_FAILED, GETCAP_RESULTS, SETCONFIG_REJ, DISCOVER_REQ, CONN_FAILED,
  DO_START, STR_STOPPED, RECONFIG, DATA_PATH, PROC_START, START_OK, START_FAILED, STR_CLOSED, CLR_CONG,
  SUSPEND_CFM, RCFG_STR_OK, RCFG_FAILED, RCFG_CONNECT, RCFG_DISCNTD, SUSPEND_CONT, RCFG_CFM, RCFG_OPEN,
  SECURITY_REJ, OPEN_RC, CHK_2ND_START, SAVE_CAPS, GETCAP_FAIL_AS_ACP, SET_USE_RC, CCO_CLOSE, SWITCH_ROLE,
  ROLE_RES, RETRY_ROLE_SWITCH, DELAY_CO, OPEN_AT_INC, SET_COLL_START, DO_DISC_AS_ACP, SDP_RES_AS_ACP,
  DISC_FAIL_AS_ACP,
  NONE,  // no action
};
// This proves only that the two counts agree, not that the order does. If the enum grew past the
// constant, NONE would no longer match the table size; if the constant grew alone, the table's
// tail would be filled with null pointers.
static_assert(NONE == BTA_AV_NUM_ACTIONS);

// Short names for the state numbers, which also serve as indexes into kStates, so their values
// must match the order in which the tables are listed there.
constexpr UINT8 INIT = BTA_AV_INIT_SST;
constexpr UINT8 INCOMING = BTA_AV_INCOMING_SST;
constexpr UINT8 OPENING = BTA_AV_OPENING_SST;
constexpr UINT8 OPEN = BTA_AV_OPEN_SST;
constexpr UINT8 RCFG = BTA_AV_RCFG_SST;
constexpr UINT8 CLOSING = BTA_AV_CLOSING_SST;

// An idle stream rejects a peer's configuration. The INCOMING row accepts one instead, and
// bta_av_ssm_execute may move the SCB there before the lookup. BTA_AV_ACP_CONNECT_EVT runs no
// action: the change of state is its whole effect.
constexpr Row kInit[] = {
    {BTA_AV_API_OPEN_EVT, DO_DISC_A2D, NONE, OPENING},
    {BTA_AV_API_CLOSE_EVT, CLEANUP, NONE, INIT},
    {BTA_AV_SDP_DISC_OK_EVT, FREE_SDB, NONE, INIT},
    {BTA_AV_SDP_DISC_FAIL_EVT, FREE_SDB, NONE, INIT},
    {BTA_AV_STR_CONFIG_IND_EVT, SETCONFIG_REJ, NONE, INIT},
    {BTA_AV_ACP_CONNECT_EVT, NONE, NONE, INCOMING},
};

// An open request from the application does not move the stream to OPENING here; OPEN_AT_INC
// handles it while the peer's attempt goes on. In the two-action rows the order matters: a failed
// set-configuration sends its response first and cleans up second, and both actions already see
// the state as INIT.
constexpr Row kIncoming[] = {
    {BTA_AV_API_OPEN_EVT, OPEN_AT_INC, NONE, INCOMING},
    {BTA_AV_API_CLOSE_EVT, CCO_CLOSE, DISCONNECT_REQ, CLOSING},
    {BTA_AV_API_PROTECT_REQ_EVT, SECURITY_REQ, NONE, INCOMING},
    {BTA_AV_API_PROTECT_RSP_EVT, SECURITY_RSP, NONE, INCOMING},
    {BTA_AV_CI_SETCONFIG_OK_EVT, SETCONFIG_RSP, ST_RC_TIMER, INCOMING},
    {BTA_AV_CI_SETCONFIG_FAIL_EVT, SETCONFIG_RSP, CLEANUP, INIT},
    {BTA_AV_CI_CP_SCMS_EVT, CP_SCMS, NONE, INCOMING},
    {BTA_AV_SDP_DISC_OK_EVT, SDP_RES_AS_ACP, NONE, INCOMING},
    {BTA_AV_SDP_DISC_FAIL_EVT, SDP_RES_AS_ACP, NONE, INCOMING},
    {BTA_AV_STR_DISC_OK_EVT, DISC_RES_AS_ACP, NONE, INCOMING},
    {BTA_AV_STR_DISC_FAIL_EVT, DISC_FAIL_AS_ACP, NONE, INCOMING},
    {BTA_AV_STR_GETCAP_OK_EVT, SAVE_CAPS, NONE, INCOMING},
    {BTA_AV_STR_GETCAP_FAIL_EVT, GETCAP_FAIL_AS_ACP, NONE, INCOMING},
    {BTA_AV_STR_OPEN_OK_EVT, STR_OPENED, NONE, OPEN},
    {BTA_AV_STR_CLOSE_EVT, CCO_CLOSE, CLEANUP, INIT},
    {BTA_AV_AVDT_DISCONNECT_EVT, CCO_CLOSE, CLEANUP, INIT},
    {BTA_AV_STR_CONFIG_IND_EVT, CONFIG_IND, NONE, INCOMING},
    {BTA_AV_STR_SECURITY_IND_EVT, SECURITY_IND, NONE, INCOMING},
    {BTA_AV_STR_SECURITY_CFM_EVT, SECURITY_CFM, NONE, INCOMING},
    {BTA_AV_AVDT_DELAY_RPT_EVT, DELAY_CO, NONE, INCOMING},
};

// Failures part ways here. A failed service search or a lost AVDT link returns straight to INIT,
// while a failed stream discovery, capability query or open goes to CLOSING, which waits for a
// further event, such as the AVDT disconnect, before INIT. A configuration from the peer in this
// state hands the stream over to INCOMING, so the peer's attempt takes the place of ours.
constexpr Row kOpening[] = {
    {BTA_AV_API_CLOSE_EVT, DO_CLOSE, NONE, CLOSING},
    {BTA_AV_API_PROTECT_REQ_EVT, SECURITY_REQ, NONE, OPENING},
    {BTA_AV_API_PROTECT_RSP_EVT, SECURITY_RSP, NONE, OPENING},
    {BTA_AV_CI_CP_SCMS_EVT, CP_SCMS, NONE, OPENING},
    {BTA_AV_SDP_DISC_OK_EVT, CONNECT_REQ, NONE, OPENING},
    {BTA_AV_SDP_DISC_FAIL_EVT, SDP_FAILED, NONE, INIT},
    {BTA_AV_STR_DISC_OK_EVT, DISC_RESULTS, NONE, OPENING},
    {BTA_AV_STR_DISC_FAIL_EVT, OPEN_FAILED, NONE, CLOSING},
    {BTA_AV_STR_GETCAP_OK_EVT, GETCAP_RESULTS, NONE, OPENING},
    {BTA_AV_STR_GETCAP_FAIL_EVT, OPEN_FAILED, NONE, CLOSING},
    {BTA_AV_STR_OPEN_OK_EVT, ST_RC_TIMER, STR_OPENED, OPEN},
    {BTA_AV_STR_OPEN_FAIL_EVT, OPEN_FAILED, NONE, CLOSING},
    {BTA_AV_STR_CONFIG_IND_EVT, CONFIG_IND, NONE, INCOMING},
    {BTA_AV_STR_SECURITY_IND_EVT, SECURITY_IND, NONE, OPENING},
    {BTA_AV_STR_SECURITY_CFM_EVT, SECURITY_CFM, NONE, OPENING},
    {BTA_AV_AVRC_TIMER_EVT, SWITCH_ROLE, NONE, OPENING},
    {BTA_AV_AVDT_CONNECT_EVT, DISCOVER_REQ, NONE, OPENING},
    {BTA_AV_AVDT_DISCONNECT_EVT, CONN_FAILED, NONE, INIT},
    {BTA_AV_ROLE_CHANGE_EVT, ROLE_RES, NONE, OPENING},
    {BTA_AV_AVDT_DELAY_RPT_EVT, DELAY_CO, NONE, OPENING},
};

// Most events leave the stream in OPEN, since starting, stopping and suspending are not states of
// their own in this table. On a write confirmation, CLR_CONG has to run before DATA_PATH, so that
// the next send follows the clearing of the congestion. A peer's new configuration is rejected
// because the stream is already set up.
constexpr Row kOpen[] = {
    {BTA_AV_API_CLOSE_EVT, DO_CLOSE, NONE, CLOSING},
    {BTA_AV_AP_START_EVT, DO_START, NONE, OPEN},
    {BTA_AV_AP_STOP_EVT, STR_STOPPED, NONE, OPEN},
    {BTA_AV_API_RECONFIG_EVT, RECONFIG, NONE, RCFG},
    {BTA_AV_API_PROTECT_REQ_EVT, SECURITY_REQ, NONE, OPEN},
    {BTA_AV_API_PROTECT_RSP_EVT, SECURITY_RSP, NONE, OPEN},
    {BTA_AV_API_RC_OPEN_EVT, SET_USE_RC, OPEN_RC, OPEN},
    {BTA_AV_SRC_DATA_READY_EVT, DATA_PATH, NONE, OPEN},
    {BTA_AV_CI_CP_SCMS_EVT, CP_SCMS, NONE, OPEN},
    {BTA_AV_SDP_DISC_OK_EVT, SDP_RES_AS_ACP, NONE, OPEN},
    {BTA_AV_SDP_DISC_FAIL_EVT, SDP_RES_AS_ACP, NONE, OPEN},
    {BTA_AV_STR_DISC_OK_EVT, DISC_RES_AS_ACP, NONE, OPEN},
    {BTA_AV_STR_DISC_FAIL_EVT, DISC_FAIL_AS_ACP, NONE, OPEN},
    {BTA_AV_STR_GETCAP_OK_EVT, SAVE_CAPS, NONE, OPEN},
    {BTA_AV_STR_GETCAP_FAIL_EVT, GETCAP_FAIL_AS_ACP, NONE, OPEN},
    {BTA_AV_PROC_START_EVT, PROC_START, NONE, OPEN},
    {BTA_AV_STR_START_OK_EVT, START_OK, NONE, OPEN},
    {BTA_AV_STR_START_FAIL_EVT, START_FAILED, NONE, OPEN},
    {BTA_AV_STR_CLOSE_EVT, STR_CLOSED, NONE, INIT},
    {BTA_AV_AVDT_DISCONNECT_EVT, STR_CLOSED, NONE, INIT},
    {BTA_AV_STR_CONFIG_IND_EVT, SETCONFIG_REJ, NONE, OPEN},
    {BTA_AV_STR_SECURITY_IND_EVT, SECURITY_IND, NONE, OPEN},
    {BTA_AV_STR_SECURITY_CFM_EVT, SECURITY_CFM, NONE, OPEN},
    {BTA_AV_STR_WRITE_CFM_EVT, CLR_CONG, DATA_PATH, OPEN},
    {BTA_AV_STR_SUSPEND_CFM_EVT, SUSPEND_CFM, NONE, OPEN},
    {BTA_AV_AVRC_TIMER_EVT, OPEN_RC, CHK_2ND_START, OPEN},
    {BTA_AV_ROLE_CHANGE_EVT, ROLE_RES, NONE, OPEN},
    {BTA_AV_AVDT_DELAY_RPT_EVT, DELAY_CO, NONE, OPEN},
    {BTA_AV_ROLE_SWITCH_TIMER_EVT, RETRY_ROLE_SWITCH, NONE, OPEN},
};

// A stream close or an AVDT disconnect is a step of the reconfiguration here, so both stay in
// RCFG, whereas in OPEN they end in INIT. Success comes back through BTA_AV_STR_OPEN_OK_EVT to
// OPEN; failed discovery or capabilities give the stream up. BTA_AV_SRC_DATA_READY_EVT has no row,
// so media data that becomes ready meanwhile triggers no send.
constexpr Row kRcfg[] = {
    {BTA_AV_API_CLOSE_EVT, DISCONNECT_REQ, NONE, CLOSING},
    {BTA_AV_CI_CP_SCMS_EVT, CP_SCMS, NONE, RCFG},
    {BTA_AV_SDP_DISC_OK_EVT, FREE_SDB, NONE, RCFG},
    {BTA_AV_SDP_DISC_FAIL_EVT, FREE_SDB, NONE, RCFG},
    {BTA_AV_STR_DISC_OK_EVT, DISC_RESULTS, NONE, RCFG},
    {BTA_AV_STR_DISC_FAIL_EVT, STR_CLOSED, NONE, INIT},
    {BTA_AV_STR_GETCAP_OK_EVT, GETCAP_RESULTS, NONE, RCFG},
    {BTA_AV_STR_GETCAP_FAIL_EVT, STR_CLOSED, NONE, INIT},
    {BTA_AV_STR_OPEN_OK_EVT, RCFG_STR_OK, NONE, OPEN},
    {BTA_AV_STR_OPEN_FAIL_EVT, RCFG_FAILED, NONE, RCFG},
    {BTA_AV_STR_START_OK_EVT, SET_COLL_START, NONE, RCFG},
    {BTA_AV_STR_CLOSE_EVT, RCFG_CONNECT, NONE, RCFG},
    {BTA_AV_STR_CONFIG_IND_EVT, SETCONFIG_REJ, NONE, RCFG},
    {BTA_AV_STR_SUSPEND_CFM_EVT, SUSPEND_CONT, NONE, RCFG},
    {BTA_AV_STR_RECONFIG_CFM_EVT, RCFG_CFM, NONE, RCFG},
    {BTA_AV_AVDT_CONNECT_EVT, RCFG_OPEN, NONE, RCFG},
    {BTA_AV_AVDT_DISCONNECT_EVT, RCFG_DISCNTD, NONE, RCFG},
    {BTA_AV_AVDT_DELAY_RPT_EVT, DELAY_CO, NONE, RCFG},
};

// An open that completes after the close was asked for is not accepted: DO_CLOSE runs and the
// state stays CLOSING. The ways out are a service search result or the AVDT disconnect, and they
// all lead to INIT.
constexpr Row kClosing[] = {
    {BTA_AV_API_CLOSE_EVT, DISCONNECT_REQ, NONE, CLOSING},
    {BTA_AV_STR_OPEN_FAIL_EVT, DISCONNECT_REQ, NONE, CLOSING},
    {BTA_AV_STR_CLOSE_EVT, DISCONNECT_REQ, NONE, CLOSING},
    {BTA_AV_SDP_DISC_OK_EVT, SDP_FAILED, NONE, INIT},
    {BTA_AV_SDP_DISC_FAIL_EVT, SDP_FAILED, NONE, INIT},
    {BTA_AV_STR_OPEN_OK_EVT, DO_CLOSE, NONE, CLOSING},
    {BTA_AV_STR_CONFIG_IND_EVT, SETCONFIG_REJ, NONE, CLOSING},
    {BTA_AV_STR_SECURITY_IND_EVT, SECURITY_REJ, NONE, CLOSING},
    {BTA_AV_AVDT_DISCONNECT_EVT, STR_CLOSED, NONE, INIT},
};

using StateTable = bta_av_sm::StateTable<BTA_AV_NUM_SSM_EVTS>;

// Fixes the event range and the no-action value for this machine, so that a table below names just
// its state and rows.
template <size_t N>
constexpr StateTable expand(UINT8 state, const Row (&rows)[N]) {
  // An event's cell is its number minus BTA_AV_FIRST_SSM_EVT. Since kStates is constexpr, a row
  // whose event falls outside the range fails to compile. Two rows for the same event do compile,
  // and the later one silently wins.
  return bta_av_sm::expand<BTA_AV_NUM_SSM_EVTS, BTA_AV_FIRST_SSM_EVT, NONE>(state, rows);
}

// Looked up by position with p_scb->state, so each entry must sit at the index equal to its
// state's value. The state passed to expand() is what ignored events keep, so it has to be the one
// the rows belong to.
constexpr StateTable kStates[BTA_AV_NUM_SSTS] = {
    expand(INIT, kInit),   expand(INCOMING, kIncoming), expand(OPENING, kOpening),
    expand(OPEN, kOpen),   expand(RCFG, kRcfg),         expand(CLOSING, kClosing),
};

}  // namespace

// The machine does not name this table when it runs: run() calls through p_scb->p_act_tbl, so an
// SCB has to point here for the indexes in the rows above to reach these functions.
const tBTA_AV_ACT bta_av_a2d_action[BTA_AV_NUM_ACTIONS] = {
    bta_av_do_disc_a2d,    bta_av_cleanup,         bta_av_free_sdb,          bta_av_config_ind,
    bta_av_disconnect_req, bta_av_security_req,    bta_av_security_rsp,      bta_av_setconfig_rsp,
    bta_av_cp_scms,        bta_av_st_rc_timer,     bta_av_str_opened,        bta_av_security_ind,
    bta_av_security_cfm,   bta_av_do_close,        bta_av_connect_req,       bta_av_sdp_failed,
    bta_av_disc_results,   bta_av_disc_res_as_acp, bta_av_open_failed,       bta_av_getcap_results,
    bta_av_setconfig_rej,  bta_av_discover_req,    bta_av_conn_failed,       bta_av_do_start,
    bta_av_str_stopped,    bta_av_reconfig,        bta_av_data_path,         bta_av_proc_start,
    bta_av_start_ok,       bta_av_start_failed,    bta_av_str_closed,        bta_av_clr_cong,
    bta_av_suspend_cfm,    bta_av_rcfg_str_ok,     bta_av_rcfg_failed,       bta_av_rcfg_connect,
    bta_av_rcfg_discntd,   bta_av_suspend_cont,    bta_av_rcfg_cfm,          bta_av_rcfg_open,
    bta_av_security_rej,   bta_av_open_rc,         bta_av_chk_2nd_start,     bta_av_save_caps,
    bta_av_getcap_fail_as_acp, bta_av_set_use_rc,  bta_av_cco_close,         bta_av_switch_role,
    bta_av_role_res,       bta_av_retry_role_switch, bta_av_delay_co,        bta_av_open_at_inc,
    bta_av_set_coll_start, bta_av_do_disc_as_acp,  bta_av_sdp_res_as_acp,    bta_av_disc_fail_as_acp,
};

// Used for tracing. The result is a string literal, so callers must not free it, and an unlisted
// value yields "unknown" rather than null.
const char* bta_av_sst_code(UINT8 state) {
  switch (state) {
    case INIT: return "INIT";
    case INCOMING: return "INCOMING";
    case OPENING: return "OPENING";
    case OPEN: return "OPEN";
    case RCFG: return "RCFG";
    case CLOSING: return "CLOSING";
    default: return "unknown";
  }
}

// Handles one event for one stream: checks the input, settles which SCB takes an incoming
// configuration, then runs the cell for the state and event. Actions run inside this call, after
// the new state is stored, so an action that posts another event through here is handled under the
// new state.
void bta_av_ssm_execute(tBTA_AV_SCB* p_scb, UINT16 event, tBTA_AV_DATA* p_data) {
  if (p_scb == nullptr) {
    APPL_TRACE_EVENT("AV channel not registered");
    return;
  }
  // Both values become array indexes below, so anything out of range is dropped here, without a
  // trace.
  if (event < BTA_AV_FIRST_SSM_EVT || event > BTA_AV_LAST_SSM_EVT || p_scb->state >= BTA_AV_NUM_SSTS) return;
  // A configuration from the peer for an idle SCB while another waits as INCOMING: this SCB takes
  // the incoming role, so the INCOMING row applies.
  if (p_scb->state == INIT && event == BTA_AV_STR_CONFIG_IND_EVT) {
    // Only the first waiting SCB gives up its place. If none is INCOMING, p_scb stays in INIT and
    // its row there rejects the configuration.
    for (tBTA_AV_SCB* p_other : bta_av_cb.p_scb) {
      if (p_other == nullptr || p_other == p_scb || p_other->state != INCOMING) continue;
      // The state is written directly, so no close or cleanup action runs for the other SCB; its
      // collision flags are cleared by hand for the same reason.
      p_other->state = INIT;
      p_other->coll_mask = 0;
      p_scb->state = INCOMING;
      break;
    }
  }
  // Traced before run() changes the state, so the log shows the state the event is handled in,
  // including a move to INCOMING made just above.
  APPL_TRACE_EVENT("AV Sevent(0x%x)=0x%x(%s) state=%d(%s)", p_scb->hndl, event, bta_av_evt_code(event),
                   p_scb->state, bta_av_sst_code(p_scb->state));
  // For example, BTA_AV_STR_OPEN_OK_EVT in OPENING stores OPEN, then calls bta_av_st_rc_timer and
  // bta_av_str_opened in that order. The second call uses p_scb again, so the first action of a
  // pair must leave the SCB valid.
  bta_av_sm::run<NONE>(kStates[p_scb->state].cell[event - BTA_AV_FIRST_SSM_EVT], p_scb, p_data);
}
