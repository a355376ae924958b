// The stream state machine: one stream control block per registered stream end point, its table,
// its lookups.
#include <cstring>

#include "stack/avdt/avdt_sm.h"
#include "stack/btu/btu.h"

namespace {

// Each enumerator is an index into both kActions and kActionNames, so the three lists must keep
// the same order: HDL_PKT is 9, and entry 9 of each array is the matching handler and name. A new
// action goes at the same position in all three, before NUM_ACTIONS. IGNORE shares the value of
// NUM_ACTIONS, one past the last valid index, so it must be tested for before any lookup.
enum : UINT8 {
  HDL_ABORT_CMD, HDL_ABORT_RSP, HDL_CLOSE_CMD, HDL_CLOSE_RSP, HDL_GETCONFIG_CMD, HDL_GETCONFIG_RSP,
  HDL_OPEN_CMD, HDL_OPEN_REJ, HDL_OPEN_RSP, HDL_PKT, DROP_PKT, HDL_RECONFIG_CMD, HDL_RECONFIG_RSP,
  HDL_SECURITY_CMD, HDL_SECURITY_RSP, HDL_SETCONFIG_CMD, HDL_SETCONFIG_REJ, HDL_SETCONFIG_RSP,
  HDL_START_CMD, HDL_START_RSP, HDL_SUSPEND_CMD, HDL_SUSPEND_RSP, HDL_TC_CLOSE, HDL_TC_CLOSE_STO,
  HDL_TC_OPEN, HDL_TC_OPEN_STO, SND_DELAY_RPT_REQ, HDL_DELAY_RPT_CMD, HDL_DELAY_RPT_RSP, HDL_WRITE_REQ,
  SND_ABORT_REQ, SND_ABORT_RSP, SND_CLOSE_REQ, SND_STREAM_CLOSE, SND_CLOSE_RSP, SND_GETCONFIG_REQ,
  SND_GETCONFIG_RSP, SND_OPEN_REQ, SND_OPEN_RSP, SND_RECONFIG_REQ, SND_RECONFIG_RSP, SND_SECURITY_REQ,
  SND_SECURITY_RSP, SND_SETCONFIG_REQ, SND_SETCONFIG_REJ, SND_SETCONFIG_RSP, SND_TC_CLOSE, CB_ERR,
  CONG_STATE, REJ_STATE, REJ_IN_USE, REJ_NOT_IN_USE, SET_REMOVE, FREE_PKT, CLR_PKT, CHK_SND_PKT,
  TC_TIMER, CLR_VARS, DEALLOC, SET_SCMS, SYNC_SCMS,
  NUM_ACTIONS,
  IGNORE = NUM_ACTIONS
};

// Handlers indexed by the action enumerators. The array size catches an entry too many at compile
// time, but a forgotten one would shift the handlers after it and leave a null pointer at the end,
// which avdt_scb_event would call without checking.
const tAVDT_SCB_ACTION kActions[NUM_ACTIONS] = {
    avdt_scb_hdl_abort_cmd,     avdt_scb_hdl_abort_rsp,     avdt_scb_hdl_close_cmd,
    avdt_scb_hdl_close_rsp,     avdt_scb_hdl_getconfig_cmd, avdt_scb_hdl_getconfig_rsp,
    avdt_scb_hdl_open_cmd,      avdt_scb_hdl_open_rej,      avdt_scb_hdl_open_rsp,
    avdt_scb_hdl_pkt,           avdt_scb_drop_pkt,          avdt_scb_hdl_reconfig_cmd,
    avdt_scb_hdl_reconfig_rsp,  avdt_scb_hdl_security_cmd,  avdt_scb_hdl_security_rsp,
    avdt_scb_hdl_setconfig_cmd, avdt_scb_hdl_setconfig_rej, avdt_scb_hdl_setconfig_rsp,
    avdt_scb_hdl_start_cmd,     avdt_scb_hdl_start_rsp,     avdt_scb_hdl_suspend_cmd,
    avdt_scb_hdl_suspend_rsp,   avdt_scb_hdl_tc_close,      avdt_scb_hdl_tc_close_sto,
    avdt_scb_hdl_tc_open,       avdt_scb_hdl_tc_open_sto,   avdt_scb_snd_delay_rpt_req,
    avdt_scb_hdl_delay_rpt_cmd, avdt_scb_hdl_delay_rpt_rsp, avdt_scb_hdl_write_req,
    avdt_scb_snd_abort_req,     avdt_scb_snd_abort_rsp,     avdt_scb_snd_close_req,
    avdt_scb_snd_stream_close,  avdt_scb_snd_close_rsp,     avdt_scb_snd_getconfig_req,
    avdt_scb_snd_getconfig_rsp, avdt_scb_snd_open_req,      avdt_scb_snd_open_rsp,
    avdt_scb_snd_reconfig_req,  avdt_scb_snd_reconfig_rsp,  avdt_scb_snd_security_req,
    avdt_scb_snd_security_rsp,  avdt_scb_snd_setconfig_req, avdt_scb_snd_setconfig_rej,
    avdt_scb_snd_setconfig_rsp, avdt_scb_snd_tc_close,      avdt_scb_cb_err,
    avdt_scb_cong_state,        avdt_scb_rej_state,         avdt_scb_rej_in_use,
    avdt_scb_rej_not_in_use,    avdt_scb_set_remove,        avdt_scb_free_pkt,
    avdt_scb_clr_pkt,           avdt_scb_chk_snd_pkt,       avdt_scb_tc_timer,
    avdt_scb_clr_vars,          avdt_scb_dealloc,           avdt_scb_set_scms,
    avdt_scb_sync_scms,
};

// Trace text for the actions, in the enumerators' order. It has no effect on behaviour, but a
// misplaced entry makes the trace name the wrong handler.
const char* const kActionNames[NUM_ACTIONS] = {
    "hdl_abort_cmd",     "hdl_abort_rsp",     "hdl_close_cmd",     "hdl_close_rsp",     "hdl_getconfig_cmd",
    "hdl_getconfig_rsp", "hdl_open_cmd",      "hdl_open_rej",      "hdl_open_rsp",      "hdl_pkt",
    "drop_pkt",          "hdl_reconfig_cmd",  "hdl_reconfig_rsp",  "hdl_security_cmd",  "hdl_security_rsp",
    "hdl_setconfig_cmd", "hdl_setconfig_rej", "hdl_setconfig_rsp", "hdl_start_cmd",     "hdl_start_rsp",
    "hdl_suspend_cmd",   "hdl_suspend_rsp",   "hdl_tc_close",      "hdl_tc_close_sto",  "hdl_tc_open",
    "hdl_tc_open_sto",   "snd_delay_rpt_req", "hdl_delay_rpt_cmd", "hdl_delay_rpt_rsp", "hdl_write_req",
    "snd_abort_req",     "snd_abort_rsp",     "snd_close_req",     "snd_stream_close",  "snd_close_rsp",
    "snd_getconfig_req", "snd_getconfig_rsp", "snd_open_req",      "snd_open_rsp",      "snd_reconfig_req",
    "snd_reconfig_rsp",  "snd_security_req",  "snd_security_rsp",  "snd_setconfig_req", "snd_setconfig_rej",
    "snd_setconfig_rsp", "snd_tc_close",      "cb_err",            "cong_state",        "rej_state",
    "rej_in_use",        "rej_not_in_use",    "set_remove",        "free_pkt",          "clr_pkt",
    "chk_snd_pkt",       "tc_timer",          "clr_vars",          "dealloc",           "set_scms",
    "sync_scms",
};

// Indexed by the state's numeric value, in the same order as the columns of kStateTable, so a
// state added to one needs a place in the other.
const char* const kStateNames[AVDT_SCB_NUM_STATES] = {"SCB_IDLE_ST", "SCB_CONF_ST",   "SCB_OPENING_ST",
                                                      "SCB_OPEN_ST", "SCB_STREAM_ST", "SCB_CLOSING_ST"};

// Indexed by event number, in the same order as the rows of kStateTable. Inserting an event means
// adding a name here and a row there at the same position; otherwise the trace and the behaviour
// disagree about which event ran.
const char* const kEventNames[AVDT_SCB_NUM_EVENTS] = {
    "API_REMOVE_EVT",        "API_WRITE_REQ_EVT",     "API_GETCONFIG_REQ_EVT", "API_DELAY_RPT_REQ",
    "API_SETCONFIG_REQ_EVT", "API_OPEN_REQ_EVT",      "API_CLOSE_REQ_EVT",     "API_RECONFIG_REQ_EVT",
    "API_SECURITY_REQ_EVT",  "API_ABORT_REQ_EVT",     "API_GETCONFIG_RSP_EVT", "API_SETCONFIG_RSP_EVT",
    "API_SETCONFIG_REJ_EVT", "API_OPEN_RSP_EVT",      "API_CLOSE_RSP_EVT",     "API_RECONFIG_RSP_EVT",
    "API_SECURITY_RSP_EVT",  "API_ABORT_RSP_EVT",     "API_SET_SCMS_EVT",      "MSG_SETCONFIG_CMD_EVT",
    "MSG_GETCONFIG_CMD_EVT", "MSG_OPEN_CMD_EVT",      "MSG_START_CMD_EVT",     "MSG_SUSPEND_CMD_EVT",
    "MSG_CLOSE_CMD_EVT",     "MSG_ABORT_CMD_EVT",     "MSG_RECONFIG_CMD_EVT",  "MSG_SECURITY_CMD_EVT",
    "MSG_DELAY_RPT_CMD_EVT", "MSG_DELAY_RPT_RSP_EVT", "MSG_SETCONFIG_RSP_EVT", "MSG_GETCONFIG_RSP_EVT",
    "MSG_OPEN_RSP_EVT",      "MSG_START_RSP_EVT",     "MSG_SUSPEND_RSP_EVT",   "MSG_CLOSE_RSP_EVT",
    "MSG_ABORT_RSP_EVT",     "MSG_RECONFIG_RSP_EVT",  "MSG_SECURITY_RSP_EVT",  "MSG_SETCONFIG_REJ_EVT",
    "MSG_OPEN_REJ_EVT",      "MSG_START_REJ_EVT",     "MSG_SUSPEND_REJ_EVT",   "TC_TOUT_EVT",
    "TC_OPEN_EVT",           "TC_CLOSE_EVT",          "TC_CONG_EVT",           "TC_DATA_EVT",
    "CC_CLOSE_EVT",
};

// One cell of the state table: up to two actions and the state to enter. For example,
// {HDL_SUSPEND_CMD, CLR_PKT, OPEN} in the STREAM column makes the state OPEN, then runs the
// suspend handler, then CLR_PKT. A cell left out of the table would be zero filled, and 0 means
// HDL_ABORT_CMD, not "do nothing", so empty cells must be written out with X.
struct Row {
  // Runs first. When this is X the cell does nothing beyond its state change, because dispatch
  // stops at the first X and never looks at act2.
  UINT8 act1;
  // Runs after act1 with the same event data, so act1 must leave that data in a condition act2 can
  // still use.
  UINT8 act2;
  // Must be filled in even when nothing changes: a cell that stays put names its own column's
  // state.
  UINT8 next;
};

// Short names for the table's cells. When this side sets up the stream, the path is:
// API_SETCONFIG_REQ_EVT sends and stays in IDLE, MSG_SETCONFIG_RSP_EVT enters CONF,
// MSG_OPEN_RSP_EVT enters OPENING, TC_OPEN_EVT enters OPEN and MSG_START_RSP_EVT enters STREAM.
// Requests on this path leave the state alone; the peer's answer or the channel event moves it.
constexpr UINT8 IDLE = AVDT_SCB_IDLE_ST;
// On CC_CLOSE_EVT or API_ABORT_RSP_EVT this state runs HDL_TC_CLOSE directly and returns to IDLE.
// From OPENING, OPEN and STREAM the same events lead to CLOSING instead, to wait there for
// TC_CLOSE_EVT.
constexpr UINT8 CONF = AVDT_SCB_CONF_ST;
// Waits for TC_OPEN_EVT. If TC_TOUT_EVT comes first, an abort is sent and the stream goes to
// CLOSING.
constexpr UINT8 OPENING = AVDT_SCB_OPENING_ST;
// The one state in which reconfiguration is carried out: API_RECONFIG_REQ_EVT gives CB_ERR in the
// others, and MSG_RECONFIG_CMD_EVT is rejected there.
constexpr UINT8 OPEN = AVDT_SCB_OPEN_ST;
// The one state that handles media. Elsewhere API_WRITE_REQ_EVT runs FREE_PKT and TC_DATA_EVT runs
// DROP_PKT, so those cells must not be turned into X: the packet would then reach no handler at
// all.
constexpr UINT8 STREAM = AVDT_SCB_STREAM_ST;
// In the table only TC_CLOSE_EVT leads out of this state, to IDLE. A TC_TOUT_EVT here runs
// SND_TC_CLOSE again and keeps waiting.
constexpr UINT8 CLOSING = AVDT_SCB_CLOSING_ST;
// Keeps the table's columns narrow; it stands for "no action".
constexpr UINT8 X = IGNORE;

// One row per event; columns IDLE, CONF, OPENING, OPEN, STREAM, CLOSING.
const Row kStateTable[AVDT_SCB_NUM_EVENTS][AVDT_SCB_NUM_STATES] = {
    // API_REMOVE_EVT
    {{DEALLOC, X, IDLE}, {SND_ABORT_REQ, SET_REMOVE, CONF}, {SND_CLOSE_REQ, SET_REMOVE, CLOSING},
     {SND_CLOSE_REQ, SET_REMOVE, CLOSING}, {SND_STREAM_CLOSE, SET_REMOVE, CLOSING}, {SET_REMOVE, X, CLOSING}},
    // API_WRITE_REQ_EVT
    {{FREE_PKT, X, IDLE}, {FREE_PKT, X, CONF}, {FREE_PKT, X, OPENING}, {FREE_PKT, X, OPEN},
     {HDL_WRITE_REQ, CHK_SND_PKT, STREAM}, {FREE_PKT, X, CLOSING}},
    // API_GETCONFIG_REQ_EVT
    {{X, X, IDLE}, {SND_GETCONFIG_REQ, X, CONF}, {SND_GETCONFIG_REQ, X, OPENING}, {SND_GETCONFIG_REQ, X, OPEN},
     {SND_GETCONFIG_REQ, X, STREAM}, {X, X, CLOSING}},
    // API_DELAY_RPT_REQ
    {{X, X, IDLE}, {SND_DELAY_RPT_REQ, X, CONF}, {SND_DELAY_RPT_REQ, X, OPENING}, {SND_DELAY_RPT_REQ, X, OPEN},
     {SND_DELAY_RPT_REQ, X, STREAM}, {X, X, CLOSING}},
    // API_SETCONFIG_REQ_EVT
    {{SND_SETCONFIG_REQ, X, IDLE}, {CB_ERR, X, CONF}, {CB_ERR, X, OPENING}, {CB_ERR, X, OPEN},
     {CB_ERR, X, STREAM}, {CB_ERR, X, CLOSING}},
    // API_OPEN_REQ_EVT
    {{X, X, IDLE}, {SND_OPEN_REQ, X, CONF}, {CB_ERR, X, OPENING}, {CB_ERR, X, OPEN}, {CB_ERR, X, STREAM},
     {X, X, CLOSING}},
    // API_CLOSE_REQ_EVT
    {{X, X, IDLE}, {SND_ABORT_REQ, X, CONF}, {SND_CLOSE_REQ, X, CLOSING}, {SND_CLOSE_REQ, X, CLOSING},
     {SND_STREAM_CLOSE, X, CLOSING}, {X, X, CLOSING}},
    // API_RECONFIG_REQ_EVT
    {{CB_ERR, X, IDLE}, {CB_ERR, X, CONF}, {CB_ERR, X, OPENING}, {SND_RECONFIG_REQ, X, OPEN}, {CB_ERR, X, STREAM},
     {CB_ERR, X, CLOSING}},
    // API_SECURITY_REQ_EVT
    {{CB_ERR, X, IDLE}, {SND_SECURITY_REQ, X, CONF}, {SND_SECURITY_REQ, X, OPENING}, {SND_SECURITY_REQ, X, OPEN},
     {SND_SECURITY_REQ, X, STREAM}, {CB_ERR, X, CLOSING}},
    // API_ABORT_REQ_EVT
    {{X, X, IDLE}, {SND_ABORT_REQ, X, CONF}, {SND_ABORT_REQ, X, CLOSING}, {SND_ABORT_REQ, X, CLOSING},
     {SND_ABORT_REQ, CLR_PKT, CLOSING}, {X, X, CLOSING}},
    // API_GETCONFIG_RSP_EVT
    {{X, X, IDLE}, {SND_GETCONFIG_RSP, X, CONF}, {SND_GETCONFIG_RSP, X, OPENING}, {SND_GETCONFIG_RSP, X, OPEN},
     {SND_GETCONFIG_RSP, X, STREAM}, {X, X, CLOSING}},
    // API_SETCONFIG_RSP_EVT
    {{SND_SETCONFIG_RSP, X, CONF}, {X, X, CONF}, {X, X, OPENING}, {X, X, OPEN}, {X, X, STREAM}, {X, X, CLOSING}},
    // API_SETCONFIG_REJ_EVT
    {{SND_SETCONFIG_REJ, X, IDLE}, {X, X, CONF}, {X, X, OPENING}, {X, X, OPEN}, {X, X, STREAM}, {X, X, CLOSING}},
    // API_OPEN_RSP_EVT
    {{X, X, IDLE}, {SND_OPEN_RSP, X, OPENING}, {X, X, OPENING}, {X, X, OPEN}, {X, X, STREAM}, {X, X, CLOSING}},
    // API_CLOSE_RSP_EVT
    {{X, X, IDLE}, {X, X, CONF}, {SND_CLOSE_RSP, SND_TC_CLOSE, CLOSING}, {SND_CLOSE_RSP, TC_TIMER, CLOSING},
     {SND_CLOSE_RSP, TC_TIMER, CLOSING}, {X, X, CLOSING}},
    // API_RECONFIG_RSP_EVT
    {{X, X, IDLE}, {X, X, CONF}, {X, X, OPENING}, {SND_RECONFIG_RSP, X, OPEN}, {X, X, STREAM}, {X, X, CLOSING}},
    // API_SECURITY_RSP_EVT
    {{X, X, IDLE}, {SND_SECURITY_RSP, X, CONF}, {SND_SECURITY_RSP, X, OPENING}, {SND_SECURITY_RSP, X, OPEN},
     {SND_SECURITY_RSP, X, STREAM}, {X, X, CLOSING}},
    // API_ABORT_RSP_EVT
    {{SND_ABORT_RSP, X, IDLE}, {SND_ABORT_RSP, HDL_TC_CLOSE, IDLE}, {SND_ABORT_RSP, SND_TC_CLOSE, CLOSING},
     {SND_ABORT_RSP, TC_TIMER, CLOSING}, {SND_ABORT_RSP, TC_TIMER, CLOSING}, {SND_ABORT_RSP, X, CLOSING}},
    // API_SET_SCMS_EVT
    {{SET_SCMS, X, IDLE}, {SET_SCMS, SYNC_SCMS, CONF}, {SET_SCMS, SYNC_SCMS, OPENING}, {SET_SCMS, SYNC_SCMS, OPEN},
     {SET_SCMS, SYNC_SCMS, STREAM}, {SET_SCMS, SYNC_SCMS, CLOSING}},
    // MSG_SETCONFIG_CMD_EVT
    {{HDL_SETCONFIG_CMD, X, IDLE}, {REJ_IN_USE, X, CONF}, {REJ_STATE, X, OPENING}, {REJ_STATE, X, OPEN},
     {REJ_STATE, X, STREAM}, {REJ_STATE, X, CLOSING}},
    // MSG_GETCONFIG_CMD_EVT
    {{REJ_STATE, X, IDLE}, {HDL_GETCONFIG_CMD, X, CONF}, {HDL_GETCONFIG_CMD, X, OPENING},
     {HDL_GETCONFIG_CMD, X, OPEN}, {HDL_GETCONFIG_CMD, X, STREAM}, {REJ_STATE, X, CLOSING}},
    // MSG_OPEN_CMD_EVT
    {{REJ_STATE, X, IDLE}, {HDL_OPEN_CMD, X, CONF}, {REJ_STATE, X, OPENING}, {REJ_STATE, X, OPEN},
     {REJ_STATE, X, STREAM}, {REJ_STATE, X, CLOSING}},
    // MSG_START_CMD_EVT
    {{X, X, IDLE}, {X, X, CONF}, {X, X, OPENING}, {HDL_START_CMD, X, STREAM}, {X, X, STREAM}, {X, X, CLOSING}},
    // MSG_SUSPEND_CMD_EVT
    {{X, X, IDLE}, {X, X, CONF}, {X, X, OPENING}, {X, X, OPEN}, {HDL_SUSPEND_CMD, CLR_PKT, OPEN}, {X, X, CLOSING}},
    // MSG_CLOSE_CMD_EVT
    {{REJ_STATE, X, IDLE}, {REJ_STATE, X, CONF}, {HDL_CLOSE_CMD, X, OPENING}, {HDL_CLOSE_CMD, X, OPEN},
     {HDL_CLOSE_CMD, X, STREAM}, {REJ_STATE, X, CLOSING}},
    // MSG_ABORT_CMD_EVT
    {{HDL_ABORT_CMD, X, IDLE}, {HDL_ABORT_CMD, X, CONF}, {HDL_ABORT_CMD, X, OPENING}, {HDL_ABORT_CMD, X, OPEN},
     {HDL_ABORT_CMD, CLR_PKT, STREAM}, {HDL_ABORT_CMD, X, CLOSING}},
    // MSG_RECONFIG_CMD_EVT
    {{REJ_NOT_IN_USE, X, IDLE}, {REJ_STATE, X, CONF}, {REJ_STATE, X, OPENING}, {HDL_RECONFIG_CMD, X, OPEN},
     {REJ_STATE, X, STREAM}, {REJ_STATE, X, CLOSING}},
    // MSG_SECURITY_CMD_EVT
    {{REJ_STATE, X, IDLE}, {HDL_SECURITY_CMD, X, CONF}, {HDL_SECURITY_CMD, X, OPENING}, {HDL_SECURITY_CMD, X, OPEN},
     {HDL_SECURITY_CMD, X, STREAM}, {REJ_STATE, X, CLOSING}},
    // MSG_DELAY_RPT_CMD_EVT
    {{REJ_STATE, X, IDLE}, {HDL_DELAY_RPT_CMD, X, CONF}, {HDL_DELAY_RPT_CMD, X, OPENING},
     {HDL_DELAY_RPT_CMD, X, OPEN}, {HDL_DELAY_RPT_CMD, X, STREAM}, {REJ_STATE, X, CLOSING}},
    // MSG_DELAY_RPT_RSP_EVT
    {{HDL_DELAY_RPT_RSP, X, IDLE}, {HDL_DELAY_RPT_RSP, X, CONF}, {HDL_DELAY_RPT_RSP, X, OPENING},
     {HDL_DELAY_RPT_RSP, X, OPEN}, {HDL_DELAY_RPT_RSP, X, STREAM}, {HDL_DELAY_RPT_RSP, X, CLOSING}},
    // MSG_SETCONFIG_RSP_EVT
    {{HDL_SETCONFIG_RSP, X, CONF}, {X, X, CONF}, {X, X, OPENING}, {X, X, OPEN}, {X, X, STREAM}, {X, X, CLOSING}},
    // MSG_GETCONFIG_RSP_EVT
    {{X, X, IDLE}, {HDL_GETCONFIG_RSP, X, CONF}, {HDL_GETCONFIG_RSP, X, OPENING}, {HDL_GETCONFIG_RSP, X, OPEN},
     {HDL_GETCONFIG_RSP, X, STREAM}, {X, X, CLOSING}},
    // MSG_OPEN_RSP_EVT
    {{X, X, IDLE}, {HDL_OPEN_RSP, X, OPENING}, {X, X, OPENING}, {X, X, OPEN}, {X, X, STREAM}, {X, X, CLOSING}},
    // MSG_START_RSP_EVT
    {{X, X, IDLE}, {X, X, CONF}, {X, X, OPENING}, {HDL_START_RSP, X, STREAM}, {X, X, STREAM}, {X, X, CLOSING}},
    // MSG_SUSPEND_RSP_EVT
    {{X, X, IDLE}, {X, X, CONF}, {X, X, OPENING}, {X, X, OPEN}, {HDL_SUSPEND_RSP, CLR_PKT, OPEN}, {X, X, CLOSING}},
    // MSG_CLOSE_RSP_EVT
    {{X, X, IDLE}, {X, X, CONF}, {X, X, OPENING}, {X, X, OPEN}, {X, X, STREAM}, {SND_TC_CLOSE, HDL_CLOSE_RSP, CLOSING}},
    // MSG_ABORT_RSP_EVT
    {{X, X, IDLE}, {HDL_ABORT_RSP, HDL_TC_CLOSE, IDLE}, {SND_TC_CLOSE, HDL_ABORT_RSP, CLOSING}, {X, X, IDLE},
     {X, X, STREAM}, {SND_TC_CLOSE, HDL_ABORT_RSP, CLOSING}},
    // MSG_RECONFIG_RSP_EVT
    {{X, X, IDLE}, {X, X, CONF}, {X, X, OPENING}, {HDL_RECONFIG_RSP, X, OPEN}, {HDL_RECONFIG_RSP, X, STREAM},
     {X, X, CLOSING}},
    // MSG_SECURITY_RSP_EVT
    {{X, X, IDLE}, {HDL_SECURITY_RSP, X, CONF}, {HDL_SECURITY_RSP, X, OPENING}, {HDL_SECURITY_RSP, X, OPEN},
     {HDL_SECURITY_RSP, X, STREAM}, {X, X, CLOSING}},
    // MSG_SETCONFIG_REJ_EVT
    {{HDL_SETCONFIG_REJ, X, IDLE}, {X, X, CONF}, {X, X, OPENING}, {X, X, OPEN}, {X, X, STREAM}, {X, X, CLOSING}},
    // MSG_OPEN_REJ_EVT
    {{X, X, IDLE}, {HDL_OPEN_REJ, X, IDLE}, {X, X, OPENING}, {X, X, OPEN}, {X, X, STREAM}, {X, X, CLOSING}},
    // MSG_START_REJ_EVT
    {{HDL_START_RSP, X, IDLE}, {HDL_START_RSP, X, CONF}, {HDL_START_RSP, X, OPENING}, {HDL_START_RSP, X, OPEN},
     {HDL_START_RSP, X, STREAM}, {HDL_START_RSP, X, CLOSING}},
    // MSG_SUSPEND_REJ_EVT
    {{HDL_SUSPEND_RSP, X, IDLE}, {HDL_SUSPEND_RSP, X, CONF}, {HDL_SUSPEND_RSP, X, OPENING},
     {HDL_SUSPEND_RSP, X, OPEN}, {HDL_SUSPEND_RSP, X, STREAM}, {HDL_SUSPEND_RSP, X, CLOSING}},
    // TC_TOUT_EVT
    {{X, X, IDLE}, {X, X, CONF}, {SND_ABORT_REQ, X, CLOSING}, {X, X, OPEN}, {X, X, STREAM},
     {SND_TC_CLOSE, X, CLOSING}},
    // TC_OPEN_EVT
    {{X, X, IDLE}, {X, X, CONF}, {HDL_TC_OPEN, X, OPEN}, {HDL_TC_OPEN_STO, X, OPEN}, {X, X, STREAM},
     {SND_TC_CLOSE, X, CLOSING}},
    // TC_CLOSE_EVT
    {{X, X, IDLE}, {X, X, CONF}, {HDL_TC_CLOSE, X, IDLE}, {HDL_TC_CLOSE_STO, X, OPEN}, {HDL_TC_CLOSE, X, IDLE},
     {HDL_TC_CLOSE, X, IDLE}},
    // TC_CONG_EVT
    {{X, X, IDLE}, {X, X, CONF}, {CONG_STATE, X, OPENING}, {CONG_STATE, X, OPEN}, {CONG_STATE, CHK_SND_PKT, STREAM},
     {X, X, CLOSING}},
    // TC_DATA_EVT
    {{DROP_PKT, X, IDLE}, {DROP_PKT, X, CONF}, {DROP_PKT, X, OPENING}, {DROP_PKT, X, OPEN}, {HDL_PKT, X, STREAM},
     {DROP_PKT, X, CLOSING}},
    // CC_CLOSE_EVT
    {{CLR_VARS, X, IDLE}, {HDL_TC_CLOSE, X, IDLE}, {SND_TC_CLOSE, X, CLOSING}, {SND_TC_CLOSE, X, CLOSING},
     {SND_TC_CLOSE, X, CLOSING}, {X, X, CLOSING}},
};

}  // namespace

// Looks up the cell for the event and the current state, stores the new state, then runs the
// cell's actions in order. An event that means nothing in a state is not an error here: its cell
// simply holds X and the same state.
void avdt_scb_event(tAVDT_SCB* p_scb, UINT8 event, tAVDT_SCB_EVT* p_data) {
  // These bounds protect every array lookup below, including the name tables used by the trace, so
  // the check has to come first. On this path no action runs and p_data is left untouched.
  if (p_scb == nullptr || event >= AVDT_SCB_NUM_EVENTS || p_scb->state >= AVDT_SCB_NUM_STATES) return;
  AVDT_TRACE_EVENT("SCB hdl=%d event=%d/%s state=%s", avdt_scb_to_hdl(p_scb), event, kEventNames[event],
                   kStateNames[p_scb->state]);
  // Handlers are not passed the event, so it is recorded here before they run. Some serve several
  // events: HDL_START_RSP runs for both MSG_START_RSP_EVT and MSG_START_REJ_EVT.
  p_scb->curr_evt = event;
  const Row& row = kStateTable[event][p_scb->state];
  // The new state is stored before the actions run, so a handler that reads the state, or raises
  // another event on this stream, sees the new one. For API_CLOSE_REQ_EVT in STREAM,
  // SND_STREAM_CLOSE already runs in CLOSING. Nothing writes the state after the actions, so a
  // change made by a handler stands.
  if (row.next != p_scb->state) {
    AVDT_TRACE_EVENT("AVDT_SCB new_state=%s", kStateNames[row.next]);
    p_scb->state = row.next;
  }
  // The order matters to the table: MSG_CLOSE_RSP_EVT in CLOSING runs SND_TC_CLOSE before
  // HDL_CLOSE_RSP.
  for (UINT8 act : {row.act1, row.act2}) {
    if (act == IGNORE) break;
    AVDT_TRACE_EVENT("AVDT_SCB act=%s", kActionNames[act]);
    kActions[act](p_scb, p_data);
    // avdt_scb_dealloc zeroes the whole block, so a second action would work on an empty stream
    // with no CCB.
    if (!p_scb->allocated) break;  // freed by the action (remove after close)
  }
}

// ----- Lookups -----------------------------------------------------------------------------------

tAVDT_SCB* avdt_scb_from_handle(UINT8 handle) {
  // Handles count from 1, so 0 never names a stream and AVDT_NUM_SEPS itself is valid. The check
  // must precede the lookup, since handle - 1 would index before the table for 0.
  if (handle == 0 || handle > AVDT_NUM_SEPS) {
    AVDT_TRACE_ERROR("scb hdl %d out of range", handle);
    return nullptr;
  }
  tAVDT_SCB* p_scb = &avdt_cb.scb[handle - 1];
  // A slot in range may still be unregistered or already freed. Callers get null for that as well
  // as for a bad handle, and must check for it.
  if (!p_scb->allocated) {
    AVDT_TRACE_WARNING("scb hdl %d not allocated", handle);
    return nullptr;
  }
  return p_scb;
}

// The inverse of avdt_scb_from_handle: the distance from the table's start plus one, so
// &avdt_cb.scb[2] gives 3. The pointer must point into avdt_cb.scb; whether the slot is allocated
// is not checked.
UINT8 avdt_scb_to_hdl(const tAVDT_SCB* p_scb) { return static_cast<UINT8>(p_scb - avdt_cb.scb + 1); }

// Returns a slot to the free pool, releasing what the block owns before wiping it. It has the
// handler signature because the table runs it for API_REMOVE_EVT in IDLE; in the other states
// removal is only marked with SET_REMOVE, alongside a close or abort where one is still needed.
void avdt_scb_dealloc(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* /*p_data*/) {
  AVDT_TRACE_DEBUG("avdt_scb_dealloc hdl=%d", avdt_scb_to_hdl(p_scb));
  // Must come before the memset, which also clears the timer entry: a running timer must not have
  // its entry wiped underneath it.
  btu_stop_timer(&p_scb->timer_entry);
  while (!GKI_queue_is_empty(&p_scb->frag_q)) GKI_freebuf(GKI_dequeue(&p_scb->frag_q));
  // The block's pointers are the only ones used to release its buffers here, so the queued
  // fragments and this pending packet have to be freed before the memset erases them.
  if (p_scb->p_pkt != nullptr) GKI_freebuf(p_scb->p_pkt);
  // Clearing `allocated` makes avdt_scb_from_handle refuse the handle and makes avdt_scb_event
  // stop after the current action. The state becomes 0, which is the IDLE column.
  std::memset(p_scb, 0, sizeof(*p_scb));
}

// Checks that every listed stream belongs to this CCB and is in the state the operation needs.
// Returns 0 if all pass, and also for an empty list. Otherwise it returns the first failure's
// error and puts that SEID in *p_err_seid, which is not written on success. With state 1 and SEIDs
// 1, 2, 3 where 2 is only open, the result is AVDT_ERR_BAD_STATE with SEID 2, and 3 is never
// looked at.
UINT8 avdt_scb_verify(tAVDT_CCB* p_ccb, UINT8 state, const UINT8* p_seid, UINT16 num_seid, UINT8* p_err_seid) {
  // Check 0 and 3: open; 1: streaming; 2: streaming with suspend supported.
  const UINT8 want = (state == 1 || state == 2) ? AVDT_SCB_STREAM_ST : AVDT_SCB_OPEN_ST;
  AVDT_TRACE_DEBUG("avdt_scb_verify state %d", state);
  UINT8 err = 0;
  // Testing err in the loop condition stops at the first failure, so a later stream cannot
  // overwrite the reported SEID.
  for (UINT16 i = 0; i < num_seid && err == 0; ++i) {
    const UINT8 seid = p_seid[i];
    // A SEID is used directly as the local handle, so 0, out of range and unregistered values all
    // come back as null.
    tAVDT_SCB* p_scb = avdt_scb_from_handle(seid);
    // The null test must stay first, as the other two read the block. The CCB comparison keeps one
    // peer's request from passing on a stream that belongs to another.
    if (p_scb == nullptr || p_scb->p_ccb != p_ccb || p_scb->state != want) {
      err = AVDT_ERR_BAD_STATE;
    } else if (state == 2 && (p_scb->cs.nsc_mask & AVDT_NSC_SUSPEND)) {
      // A set bit in nsc_mask means the command is not supported, so a streaming end point with
      // the suspend bit set fails with this code rather than as a bad state.
      err = AVDT_ERR_NSC;
    }
    if (err != 0) {
      *p_err_seid = seid;
      // The block may be null here, since an unknown SEID also ends up on this path; the mask is
      // then traced as 0.
      AVDT_TRACE_DEBUG("avdt_scb_verify state %d, nsc_mask0x%x, ret: %d", state,
                       p_scb != nullptr ? p_scb->cs.nsc_mask : 0, err);
    }
  }
  return err;
}
