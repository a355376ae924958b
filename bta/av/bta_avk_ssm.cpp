// The stream machine of the AV sink: one table per state of {event, up to two actions, next
// state}, the audio and video action tables the actions index, and the machine's runner.
#include "bta/av/bta_av_sm.h"
#include "bta/av/bta_avk_int.h"

namespace {

using bta_av_sm::Row;

// Indexes into the SCB's action table, in its order.
enum : UINT8 {
  // An action's value is its slot in both action tables: DO_SDP is 0 and CLEANUP is 1, which picks
  // bta_avk_cleanup, the first name in BTA_AVK_COMMON_ACTIONS. A new action has to go in at the
  // same place here and in that list.
  DO_SDP, CLEANUP, FREE_SDB, CONFIG_IND, DISCONNECT_REQ, SECURITY_REQ, SECURITY_RSP, SETCONFIG_RSP, CP_SCMS,
  RECONFIG_RSP, SIG_OPENED, SIG_CLOSED, SIG_OPEN_FAIL, STR_OPENED, STR_OPEN_FAIL, SECURITY_IND, SECURITY_CFM,
  DO_CLOSE, CONNECT_REQ, SDP_FAILED, SETCONFIG_REJ, DISCOVER_REQ, SIG_HDL_AP_CLOSE, DO_START, STR_STOPPED,
  RECONFIG, START_OK, START_FAILED, SUSPEND_CFM, SECURITY_REJ, OPEN_RC, HDL_STR_CLOSE, SAVE_CAPS, CONFIG_REJ,
  DELAY_REPORT, DELAY_CFM,
  NONE,  // no action
};
// This ties only the count to the tables' size. Two names swapped in one of the lists would still
// build and run the wrong action.
static_assert(NONE == BTA_AVK_NUM_ACTIONS);

// These values also index kStates, so they must follow the order of its entries.
constexpr UINT8 INIT = BTA_AVK_INIT_SST;
constexpr UINT8 SIG_OPENING = BTA_AVK_SIG_OPENING_SST;
constexpr UINT8 SIG_OPEN = BTA_AVK_SIG_OPEN_SST;
constexpr UINT8 INCOMING = BTA_AVK_INCOMING_SST;
constexpr UINT8 OPEN = BTA_AVK_OPEN_SST;
constexpr UINT8 CLOSING = BTA_AVK_CLOSING_SST;

// An idle stream leaves by one of three ways: the application opens it and a search starts, the
// peer configures it first, or the signalling channel comes up on its own.
constexpr Row kInit[] = {
    {BTA_AVK_API_OPEN_EVT, DO_SDP, NONE, SIG_OPENING},
    {BTA_AVK_API_CLOSE_EVT, CLEANUP, NONE, INIT},
    {BTA_AVK_STR_CLOSE_EVT, HDL_STR_CLOSE, NONE, INIT},
    {BTA_AVK_STR_CONFIG_IND_EVT, CONFIG_IND, NONE, INCOMING},
    {BTA_AVK_AVDT_CONNECT_EVT, SIG_OPENED, OPEN_RC, SIG_OPEN},
};

// A successful search only asks for the connection and stays here; it is the later AVDTP connect
// event that moves on to SIG_OPEN. A failed search or a disconnect ends in INIT. A peer that
// configures the stream meanwhile takes it to INCOMING.
constexpr Row kSigOpening[] = {
    {BTA_AVK_API_CLOSE_EVT, CLEANUP, NONE, INIT},
    {BTA_AVK_SDP_DISC_OK_EVT, CONNECT_REQ, NONE, SIG_OPENING},
    {BTA_AVK_SDP_DISC_FAIL_EVT, SDP_FAILED, NONE, INIT},
    {BTA_AVK_STR_CLOSE_EVT, HDL_STR_CLOSE, NONE, SIG_OPENING},
    {BTA_AVK_STR_CONFIG_IND_EVT, CONFIG_IND, NONE, INCOMING},
    {BTA_AVK_AVDT_CONNECT_EVT, SIG_OPENED, OPEN_RC, SIG_OPEN},
    {BTA_AVK_DELAY_RPT_CFM_EVT, DELAY_CFM, NONE, SIG_OPENING},
    {BTA_AVK_AVDT_DISCONNECT_EVT, SIG_OPEN_FAIL, NONE, INIT},
};

// Signalling is up but no stream is configured. An application close only requests the disconnect
// and stays here; the cleanup waits for the disconnect event, which leads back to INIT.
constexpr Row kSigOpen[] = {
    {BTA_AVK_API_CLOSE_EVT, SIG_HDL_AP_CLOSE, DISCONNECT_REQ, SIG_OPEN},
    {BTA_AVK_STR_CONFIG_IND_EVT, CONFIG_IND, NONE, INCOMING},
    {BTA_AVK_AVDT_DISCONNECT_EVT, SIG_CLOSED, CLEANUP, INIT},
};

// A search begun in SIG_OPENING can still be running when the peer's configuration brings the
// stream here. Its result is no longer needed, so both search outcomes merely free the database. A
// refused configuration is answered first and cleaned up second, then the stream is idle again.
constexpr Row kIncoming[] = {
    {BTA_AVK_API_CLOSE_EVT, DISCONNECT_REQ, NONE, CLOSING},
    {BTA_AVK_API_PROTECT_REQ_EVT, SECURITY_REQ, NONE, INCOMING},
    {BTA_AVK_API_PROTECT_RSP_EVT, SECURITY_RSP, NONE, INCOMING},
    {BTA_AVK_API_DELAY_EVT, DELAY_REPORT, NONE, INCOMING},
    {BTA_AVK_CI_SETCONFIG_OK_EVT, SETCONFIG_RSP, NONE, INCOMING},
    {BTA_AVK_CI_SETCONFIG_FAIL_EVT, SETCONFIG_RSP, CLEANUP, INIT},
    {BTA_AVK_CI_CP_SCMS_EVT, CP_SCMS, NONE, INCOMING},
    {BTA_AVK_SDP_DISC_OK_EVT, FREE_SDB, NONE, INCOMING},
    {BTA_AVK_SDP_DISC_FAIL_EVT, FREE_SDB, NONE, INCOMING},
    {BTA_AVK_STR_GETCAP_OK_EVT, SAVE_CAPS, NONE, INCOMING},
    {BTA_AVK_STR_OPEN_OK_EVT, STR_OPENED, NONE, OPEN},
    {BTA_AVK_STR_CLOSE_EVT, STR_OPEN_FAIL, CLEANUP, INIT},
    {BTA_AVK_STR_SECURITY_IND_EVT, SECURITY_IND, NONE, INCOMING},
    {BTA_AVK_STR_SECURITY_CFM_EVT, SECURITY_CFM, NONE, INCOMING},
    {BTA_AVK_DELAY_RPT_CFM_EVT, DELAY_CFM, NONE, INCOMING},
    {BTA_AVK_AVDT_DISCONNECT_EVT, CLEANUP, NONE, INIT},
};

// Start, stop and suspend all stay in OPEN, so this state alone does not tell whether media is
// flowing. Here the application's configuration answer, good or bad, goes to RECONFIG_RSP rather
// than SETCONFIG_RSP, because the stream is already set up. For the same reason a fresh
// configuration is rejected, while a reconfiguration goes through CONFIG_IND.
constexpr Row kOpen[] = {
    {BTA_AVK_API_CLOSE_EVT, DO_CLOSE, NONE, CLOSING},
    {BTA_AVK_API_START_EVT, DO_START, NONE, OPEN},
    {BTA_AVK_API_STOP_EVT, STR_STOPPED, NONE, OPEN},
    {BTA_AVK_API_PROTECT_REQ_EVT, SECURITY_REQ, NONE, OPEN},
    {BTA_AVK_API_PROTECT_RSP_EVT, SECURITY_RSP, NONE, OPEN},
    {BTA_AVK_API_DELAY_EVT, DELAY_REPORT, NONE, OPEN},
    {BTA_AVK_CI_SETCONFIG_OK_EVT, RECONFIG_RSP, NONE, OPEN},
    {BTA_AVK_CI_SETCONFIG_FAIL_EVT, RECONFIG_RSP, NONE, OPEN},
    {BTA_AVK_CI_CP_SCMS_EVT, CP_SCMS, NONE, OPEN},
    {BTA_AVK_SDP_DISC_OK_EVT, FREE_SDB, NONE, OPEN},
    {BTA_AVK_SDP_DISC_FAIL_EVT, FREE_SDB, NONE, OPEN},
    {BTA_AVK_STR_GETCAP_OK_EVT, SAVE_CAPS, NONE, OPEN},
    {BTA_AVK_STR_START_OK_EVT, START_OK, NONE, OPEN},
    {BTA_AVK_STR_START_FAIL_EVT, START_FAILED, NONE, OPEN},
    {BTA_AVK_STR_CLOSE_EVT, HDL_STR_CLOSE, NONE, CLOSING},
    {BTA_AVK_STR_CONFIG_IND_EVT, CONFIG_REJ, NONE, OPEN},
    {BTA_AVK_STR_SECURITY_IND_EVT, SECURITY_IND, NONE, OPEN},
    {BTA_AVK_STR_SECURITY_CFM_EVT, SECURITY_CFM, NONE, OPEN},
    {BTA_AVK_STR_SUSPEND_CFM_EVT, SUSPEND_CFM, NONE, OPEN},
    {BTA_AVK_STR_RECONFIG_IND_EVT, CONFIG_IND, NONE, OPEN},
    {BTA_AVK_DELAY_RPT_CFM_EVT, DELAY_CFM, NONE, OPEN},
    {BTA_AVK_AVDT_DISCONNECT_EVT, SIG_CLOSED, CLEANUP, INIT},
};

// Stream results that were under way may still arrive here: a late open success is closed again,
// and an open failure goes on to the disconnect. Only two rows leave this state: the disconnect,
// to INIT, and a new configuration from the peer, to INCOMING.
constexpr Row kClosing[] = {
    {BTA_AVK_API_CLOSE_EVT, DISCONNECT_REQ, NONE, CLOSING},
    {BTA_AVK_STR_OPEN_FAIL_EVT, DISCONNECT_REQ, NONE, CLOSING},
    {BTA_AVK_STR_OPEN_OK_EVT, DO_CLOSE, NONE, CLOSING},
    {BTA_AVK_STR_CLOSE_EVT, HDL_STR_CLOSE, NONE, CLOSING},
    {BTA_AVK_STR_CONFIG_IND_EVT, CONFIG_IND, NONE, INCOMING},
    {BTA_AVK_STR_SECURITY_IND_EVT, SECURITY_REJ, NONE, CLOSING},
    {BTA_AVK_DELAY_RPT_CFM_EVT, DELAY_CFM, NONE, CLOSING},
    {BTA_AVK_AVDT_DISCONNECT_EVT, SIG_CLOSED, CLEANUP, INIT},
};

using Table = bta_av_sm::StateTable<BTA_AVK_NUM_SSM_EVTS>;
// N is deduced from the array, so rows can be added to a state's table without keeping a count
// anywhere.
template <size_t N>
constexpr Table expand(UINT8 state, const Row (&rows)[N]) {
  return bta_av_sm::expand<BTA_AVK_NUM_SSM_EVTS, BTA_AVK_FIRST_SSM_EVT, NONE>(state, rows);
}

// The runner indexes this by the stream's state, so the entries must stand in the order of the
// state values. Swapping two would build and give a state the other's transitions.
constexpr Table kStates[BTA_AVK_NUM_SSTS] = {
    expand(INIT, kInit),         expand(SIG_OPENING, kSigOpening), expand(SIG_OPEN, kSigOpen),
    expand(INCOMING, kIncoming), expand(OPEN, kOpen),              expand(CLOSING, kClosing),
};

}  // namespace

// The audio and video tables differ only in how the peer is searched.
#define BTA_AVK_COMMON_ACTIONS                                                                          \
  bta_avk_cleanup, bta_av_free_sdb, bta_avk_config_ind, bta_avk_disconnect_req, bta_avk_security_req,   \
      bta_avk_security_rsp, bta_avk_setconfig_rsp, bta_avk_cp_scms, bta_avk_reconfig_rsp,               \
      bta_avk_sig_opened, bta_avk_sig_closed, bta_avk_sig_open_fail, bta_avk_str_opened,                \
      bta_avk_str_open_fail, bta_avk_security_ind, bta_avk_security_cfm, bta_avk_do_close,              \
      bta_avk_connect_req, bta_avk_sdp_failed, bta_avk_setconfig_rej, bta_avk_discover_req,             \
      bta_avk_sig_hdl_ap_close, bta_avk_do_start, bta_avk_str_stopped, bta_avk_reconfig,                \
      bta_avk_start_ok, bta_avk_start_failed, bta_avk_suspend_cfm, bta_avk_security_rej,                \
      bta_avk_open_rc, bta_avk_hdl_str_close, bta_avk_save_caps, bta_avk_config_rej,                    \
      bta_avk_delay_report, bta_avk_delay_cfm

// A name missing from the list would leave the last slot a null pointer, with no build error; one
// too many does not compile.
const tBTA_AVK_ACT bta_avk_a2d_action[BTA_AVK_NUM_ACTIONS] = {bta_avk_do_sdp, BTA_AVK_COMMON_ACTIONS};
const tBTA_AVK_ACT bta_avk_vdp_action[BTA_AVK_NUM_ACTIONS] = {bta_avk_do_sdp_vdp, BTA_AVK_COMMON_ACTIONS};

// The text goes into the trace line of bta_avk_ssm_execute. It is looked up by value and not by
// index, so an unexpected state is still printable.
const char* bta_avk_sst_code(UINT8 state) {
  switch (state) {
    case INIT: return "INIT";
    case SIG_OPENING: return "BTA_AVK_SIG_OPENING_SST";
    case SIG_OPEN: return "SIG_OPEN";
    case INCOMING: return "INCOMING";
    case OPEN: return "OPEN";
    case CLOSING: return "CLOSING";
    default: return "unknown";
  }
}

// Looks up the cell for the stream's state and the event, and runs it with p_data passed through
// to the actions. A null stream is an ordinary case: bta_avk_dispatch tries each channel for
// BTA_AVK_HNDL_ALL, registered or not, and a handle out of range also comes back as null.
void bta_avk_ssm_execute(tBTA_AVK_SCB* p_scb, UINT16 event, tBTA_AVK_DATA* p_data) {
  if (p_scb == nullptr) {
    APPL_TRACE_EVENT("AV channel not registered");
    return;
  }
  // Both table indexes are checked here; an event or state outside its range is dropped without a
  // trace.
  if (event < BTA_AVK_FIRST_SSM_EVT || event > BTA_AVK_LAST_SSM_EVT || p_scb->state >= BTA_AVK_NUM_SSTS) return;
  // Traced before the cell runs, so the line shows the state in which the event arrived.
  APPL_TRACE_EVENT("AVK Sevent=0x%x(%s) state=%d(%s)", event, bta_avk_evt_code(event), p_scb->state,
                   bta_avk_sst_code(p_scb->state));
  // Cells count from the first stream event. An API_OPEN in INIT, for example, finds DO_SDP with
  // no second action and SIG_OPENING as the next state.
  bta_av_sm::run<NONE>(kStates[p_scb->state].cell[event - BTA_AVK_FIRST_SSM_EVT], p_scb, p_data);
}
