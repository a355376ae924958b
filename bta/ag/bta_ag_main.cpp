// The audio gateway's event handler, its state machine (one table, indexed by state and event), the
// actions of registration, opening and closing, and the handling of connection collisions.
#include <cstring>

#include "bta/ag/bta_ag_int.h"

// Being static it starts zeroed, with no instance in use and no callback, so reports go nowhere
// until the gateway is enabled.
tBTA_AG_CB bta_ag_cb;

namespace {

// How long a collided open waits before it is tried again, which gives the device's own connection
// time to arrive.
constexpr INT32 kColliTimeoutMs = 2000;
constexpr UINT8 kNoAppId = 5;  // the app id of an answer for a handle with no instance
constexpr UINT8 kColliIdAcl = 0;
constexpr UINT8 kColliIdRfcomm = BTA_ID_AG;

// ----- Actions ------------------------------------------------------------------------------------

enum : UINT8 {
  // The values index kActions, so both lists must keep the same order. IGNORE is 34, one past
  // SETCODEC at 33: it has no entry and must be tested for before the lookup.
  REGISTER, DEREGISTER, START_DEREG, START_CLOSE, START_OPEN, OPEN_FAIL, API_AUDIO_OPEN_FAIL, API_AUDIO_CLOSE_FAIL,
  RFC_DO_OPEN, RFC_DO_CLOSE, RFC_OPEN, RFC_ACP_OPEN, RFC_CLOSE, RFC_FAIL, RFC_DATA, DISC_INT_RES, DISC_ACP_RES,
  DISC_FAIL, FREE_DB, SCO_LISTEN, SCO_OPEN, SCO_CLOSE, SCO_SHUTDOWN, SCO_CONN_OPEN, SCO_CONN_CLOSE, POST_SCO_OPEN,
  POST_SCO_CLOSE, CI_SCO_DATA, RESULT, SEND_RING, SVC_CONN_OPEN, CI_RX_DATA, RCVD_SLC_READY, SETCODEC,
  IGNORE = 34,
};

typedef void (*tBTA_AG_ACTION)(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data);

void bta_ag_register(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data);
void bta_ag_deregister(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data);
void bta_ag_start_dereg(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data);
void bta_ag_start_close(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data);
void bta_ag_open_fail(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data);
void bta_ag_api_audio_open_fail(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data);
void bta_ag_api_audio_close_fail(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data);
void bta_ag_rcvd_slc_ready(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data);
void bta_ag_setcodec(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data);

// Entry n belongs to action number n: START_OPEN is 4 and finds bta_ag_start_open as the fifth
// entry.
const tBTA_AG_ACTION kActions[] = {
    bta_ag_register,      bta_ag_deregister,     bta_ag_start_dereg,         bta_ag_start_close,
    bta_ag_start_open,    bta_ag_open_fail,      bta_ag_api_audio_open_fail, bta_ag_api_audio_close_fail,
    bta_ag_rfc_do_open,   bta_ag_rfc_do_close,   bta_ag_rfc_open,            bta_ag_rfc_acp_open,
    bta_ag_rfc_close,     bta_ag_rfc_fail,       bta_ag_rfc_data,            bta_ag_disc_int_res,
    bta_ag_disc_acp_res,  bta_ag_disc_fail,      bta_ag_free_db,             bta_ag_sco_listen,
    bta_ag_sco_open,      bta_ag_sco_close,      bta_ag_sco_shutdown,        bta_ag_sco_conn_open,
    bta_ag_sco_conn_close, bta_ag_post_sco_open, bta_ag_post_sco_close,      bta_ag_ci_sco_data,
    bta_ag_result,        bta_ag_send_ring,      bta_ag_svc_conn_open,       bta_ag_ci_rx_data,
    bta_ag_rcvd_slc_ready, bta_ag_setcodec,
};
// Catches an action added to only one of the two lists. It compares counts, so two entries in
// swapped order would still pass.
static_assert(sizeof(kActions) / sizeof(kActions[0]) == SETCODEC + 1);

// ----- State table: {first action, second action, next state} per state and event ------------------

struct tBTA_AG_ROW {
  // IGNORE here ends the row, so a lone action has to stand in this place; an act2 behind an
  // IGNORE would not run.
  UINT8 act1;
  UINT8 act2;
  // Stored before the actions run, so they already see the new state and may still replace it.
  UINT8 next;
};

constexpr UINT8 I = BTA_AG_INIT_ST, OG = BTA_AG_OPENING_ST, O = BTA_AG_OPEN_ST, C = BTA_AG_CLOSING_ST;

// A discovery result that finds the instance in Initial belongs to a search that was cancelled (or
// outlived its connection): the search is over, so its database goes.
const tBTA_AG_ROW kStInit[BTA_AG_NUM_SM_EVTS] = {
    {REGISTER, IGNORE, I},              // Register Request
    {DEREGISTER, IGNORE, I},            // Deregister Request
    {START_OPEN, IGNORE, OG},           // Open SLC Request
    {IGNORE, IGNORE, I},                // Close SLC Request
    {API_AUDIO_OPEN_FAIL, IGNORE, I},   // Open Audio Request
    {API_AUDIO_CLOSE_FAIL, IGNORE, I},  // Close Audio Request
    {IGNORE, IGNORE, I},                // AT Result
    {IGNORE, IGNORE, I},                // Set Codec Request
    {RFC_ACP_OPEN, SCO_LISTEN, O},      // RFC Opened
    {IGNORE, IGNORE, I},                // RFC Closed
    {IGNORE, IGNORE, I},                // RFC SRV Closed
    {IGNORE, IGNORE, I},                // RFC Data
    {SCO_CONN_OPEN, IGNORE, I},         // Audio Opened
    {SCO_CONN_CLOSE, IGNORE, I},        // Audio Closed
    {FREE_DB, IGNORE, I},               // Discovery ACP Result
    {FREE_DB, IGNORE, I},               // Discovery INT Result
    {IGNORE, IGNORE, I},                // Discovery OK
    {IGNORE, IGNORE, I},                // Discovery Failed
    {IGNORE, IGNORE, I},                // CI RX Write
    {IGNORE, IGNORE, I},                // Ring Timeout
    {IGNORE, IGNORE, I},                // Service Timeout
    {IGNORE, IGNORE, I},                // SCO data Callin
    {IGNORE, IGNORE, I},                // SLC Ready Callin
};

// Rows follow the event order labelled in kStInit. An outgoing open passes through Discovery INT
// Result, Discovery OK, which starts the RFCOMM connection, and RFC Opened, which leads to Open.
// Another open request meanwhile is answered with a failure and leaves the running one alone. A
// failed discovery or a closed port leads back to Initial.
const tBTA_AG_ROW kStOpening[BTA_AG_NUM_SM_EVTS] = {
    {IGNORE, IGNORE, OG},
    {RFC_DO_CLOSE, START_DEREG, C},
    {OPEN_FAIL, IGNORE, OG},
    {RFC_DO_CLOSE, IGNORE, C},
    {API_AUDIO_OPEN_FAIL, IGNORE, OG},
    {API_AUDIO_CLOSE_FAIL, IGNORE, OG},
    {IGNORE, IGNORE, OG},
    {IGNORE, IGNORE, OG},
    {RFC_OPEN, SCO_LISTEN, O},
    {RFC_FAIL, IGNORE, I},
    {IGNORE, IGNORE, OG},
    {IGNORE, IGNORE, OG},
    {SCO_CONN_OPEN, IGNORE, OG},
    {SCO_CONN_CLOSE, IGNORE, OG},
    {IGNORE, IGNORE, OG},
    {DISC_INT_RES, IGNORE, OG},
    {RFC_DO_OPEN, IGNORE, OG},
    {DISC_FAIL, IGNORE, I},
    {IGNORE, IGNORE, OG},
    {IGNORE, IGNORE, OG},
    {IGNORE, IGNORE, OG},
    {IGNORE, IGNORE, OG},
    {IGNORE, IGNORE, OG},
};

// Closing and deregistering both go through START_CLOSE, which ends audio before RFCOMM;
// deregistering also marks the instance for release. When audio closes, POST_SCO_CLOSE comes
// before SCO_CONN_CLOSE, so the stored follow-up step is handled first.
const tBTA_AG_ROW kStOpen[BTA_AG_NUM_SM_EVTS] = {
    {IGNORE, IGNORE, O},
    {START_CLOSE, START_DEREG, C},
    {OPEN_FAIL, IGNORE, O},
    {START_CLOSE, IGNORE, C},
    {SCO_OPEN, IGNORE, O},
    {SCO_CLOSE, IGNORE, O},
    {RESULT, IGNORE, O},
    {SETCODEC, IGNORE, O},
    {IGNORE, IGNORE, O},
    {RFC_CLOSE, IGNORE, I},
    {IGNORE, IGNORE, O},
    {RFC_DATA, IGNORE, O},
    {SCO_CONN_OPEN, POST_SCO_OPEN, O},
    {POST_SCO_CLOSE, SCO_CONN_CLOSE, O},
    {DISC_ACP_RES, IGNORE, O},
    {IGNORE, IGNORE, O},
    {IGNORE, IGNORE, O},
    {IGNORE, IGNORE, O},
    {CI_RX_DATA, IGNORE, O},
    {SEND_RING, IGNORE, O},
    {SVC_CONN_OPEN, IGNORE, O},
    {CI_SCO_DATA, IGNORE, O},
    {RCVD_SLC_READY, IGNORE, O},
};

// Waits for the end of whatever was running. That is RFC Closed for a connection, or Discovery INT
// Result for an instance closed during its search, which has no port to wait for; both lead to
// Initial. Discovery OK is ignored here, so a service found too late is not connected to.
// Deregistering only marks the instance, as the close is already under way.
const tBTA_AG_ROW kStClosing[BTA_AG_NUM_SM_EVTS] = {
    {IGNORE, IGNORE, C},
    {START_DEREG, IGNORE, C},
    {OPEN_FAIL, IGNORE, C},
    {IGNORE, IGNORE, C},
    {API_AUDIO_OPEN_FAIL, IGNORE, C},
    {API_AUDIO_CLOSE_FAIL, IGNORE, C},
    {IGNORE, IGNORE, C},
    {IGNORE, IGNORE, C},
    {IGNORE, IGNORE, C},
    {RFC_CLOSE, IGNORE, I},
    {IGNORE, IGNORE, C},
    {IGNORE, IGNORE, C},
    {SCO_CONN_OPEN, IGNORE, C},
    {POST_SCO_CLOSE, SCO_CONN_CLOSE, C},
    {FREE_DB, IGNORE, C},
    {FREE_DB, IGNORE, I},
    {IGNORE, IGNORE, C},
    {IGNORE, IGNORE, C},
    {IGNORE, IGNORE, C},
    {IGNORE, IGNORE, C},
    {IGNORE, IGNORE, C},
    {IGNORE, IGNORE, C},
    {IGNORE, IGNORE, C},
};

// Indexed by the state value, so the order has to be Initial 0, Opening 1, Open 2, Closing 3.
const tBTA_AG_ROW* const kStateTables[] = {kStInit, kStOpening, kStOpen, kStClosing};

const char* state_name(UINT8 state) {
  switch (state) {
    case BTA_AG_INIT_ST: return "Initial";
    case BTA_AG_OPENING_ST: return "Opening";
    case BTA_AG_OPEN_ST: return "Open";
    case BTA_AG_CLOSING_ST: return "Closing";
    default: return "Unknown AG State";
  }
}

// Indexed by the low byte of the event. A missing string would still compile and leave a null
// pointer at the end for the trace to print, so keep one for each event.
const char* const kEventNames[BTA_AG_NUM_SM_EVTS] = {
    "Register Request", "Deregister Request", "Open SLC Request", "Close SLC Request", "Open Audio Request",
    "Close Audio Request", "AT Result", "Set Codec Request", "RFC Opened", "RFC Closed", "RFC SRV Closed",
    "RFC Data", "Audio Opened", "Audio Closed", "Discovery ACP Result", "Discovery INT Result", "Discovery OK",
    "Discovery Failed", "CI RX Write", "Ring Timeout", "Service Timeout", "SCO data Callin", "SLC Ready Callin",
};

// Indexed by the result value, so its order has to follow the BTA_AG_*_RES codes.
const char* const kResultNames[BTA_AG_NUM_RES] = {
    "BTA_AG_SPK_RES", "BTA_AG_MIC_RES", "BTA_AG_INBAND_RING_RES", "BTA_AG_CIND_RES", "BTA_AG_BINP_RES",
    "BTA_AG_IND_RES", "BTA_AG_BVRA_RES", "BTA_AG_CNUM_RES", "BTA_AG_BTRH_RES", "BTA_AG_CLCC_RES", "BTA_AG_COPS_RES",
    "BTA_AG_IN_CALL_RES", "BTA_AG_IN_CALL_CONN_RES", "BTA_AG_CALL_WAIT_RES", "BTA_AG_OUT_CALL_ORIG_RES",
    "BTA_AG_OUT_CALL_ALERT_RES", "BTA_AG_OUT_CALL_CONN_RES", "BTA_AG_CALL_CANCEL_RES", "BTA_AG_END_CALL_RES",
    "BTA_AG_IN_CALL_HELD_RES", "BTA_AG_BIND_RES", "BTA_AG_BUSY_RES", "BTA_AG_UNAT_RES",
};

const char* event_name(UINT16 event) {
  // Enable and disable are tested first because their low bytes, 0x18 and 0x19, lie past the end
  // of kEventNames.
  if (event == BTA_AG_API_ENABLE_EVT) return "Enable AG";
  if (event == BTA_AG_API_DISABLE_EVT) return "Disable AG";
  const UINT8 e = static_cast<UINT8>(event & 0xFF);
  return e < BTA_AG_NUM_SM_EVTS ? kEventNames[e] : "Unknown AG Event";
}

const char* result_name(UINT8 result) { return result < BTA_AG_NUM_RES ? kResultNames[result] : "Unknown AG Result"; }

// Takes the first free slot and clears it, so nothing of an earlier registration shows through.
// Returns null when all slots are taken, which the caller has to report.
tBTA_AG_SCB* scb_alloc(void) {
  for (UINT8 i = 0; i < BTA_AG_NUM_SCB; ++i) {
    tBTA_AG_SCB* p_scb = &bta_ag_cb.scb[i];
    if (p_scb->in_use) continue;
    *p_scb = {};
    p_scb->in_use = TRUE;
    // Zero can be a real link index, so "no link" needs its own value after the clearing.
    p_scb->sco_idx = BTM_INVALID_SCO_INDEX;
    p_scb->hsp_version = 0x0102;
    APPL_TRACE_DEBUG("bta_ag_scb_alloc %d", i + 1);
    return p_scb;
  }
  APPL_TRACE_WARNING("Out of ag scbs");
  return nullptr;
}

// Answers a request whose handle has no instance, so the application is not left waiting. An open
// request with a released handle, for example, yields BTA_AG_OPEN_EVT with status
// BTA_AG_FAIL_RESOURCES. Events other than the four listed here are only traced.
void report_no_scb(UINT16 event) {
  UINT8 cb_event;
  switch (event) {
    case BTA_AG_API_OPEN_EVT: cb_event = BTA_AG_OPEN_EVT; break;
    case BTA_AG_API_CLOSE_EVT: cb_event = BTA_AG_CLOSE_EVT; break;
    case BTA_AG_API_AUDIO_OPEN_EVT: cb_event = BTA_AG_AUDIO_OPEN_EVT; break;
    case BTA_AG_API_AUDIO_CLOSE_EVT: cb_event = BTA_AG_AUDIO_CLOSE_EVT; break;
    default:
      APPL_TRACE_DEBUG("No callback event for this AG API Event");
      return;
  }
  tBTA_AG data = {};
  // Real handles start at 1, so 0 cannot be mistaken for an instance.
  data.hdr.handle = 0;
  data.hdr.app_id = kNoAppId;
  data.hdr.status = BTA_AG_FAIL_RESOURCES;
  bta_ag_report(cb_event, &data);
}

void colli_timer_cback(tGKI_TIMER_LIST_ENT* p_tle) {
  APPL_TRACE_DEBUG("bta_ag_colli_timer_cback");
  tBTA_AG_SCB* p_scb = reinterpret_cast<tBTA_AG_SCB*>(p_tle->param);
  // The parameter is a plain pointer into the instance array, so the slot must be checked for
  // still being in use.
  if (p_scb == nullptr || !p_scb->in_use) return;
  // Cleared before the retry, so that the instance no longer counts as waiting while
  // bta_ag_resume_open runs.
  p_scb->colli_timer_on = FALSE;
  bta_ag_resume_open(p_scb);
}

// ----- Actions of this file -------------------------------------------------------------------------

void bta_ag_register(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data) {
  const tBTA_AG_API_REGISTER& reg = p_data->api_register;
  // The request is copied into the instance first, because bta_ag_start_servers gets only the
  // instance and the service mask.
  p_scb->reg_services = reg.services;
  p_scb->serv_sec_mask = reg.sec_mask;
  p_scb->features = reg.features;
  p_scb->app_id = reg.app_id;
  bta_ag_create_records(p_scb, &reg);
  bta_ag_start_servers(p_scb, p_scb->reg_services);
  // This report is where the application learns the handle it has to use in later requests.
  bta_ag_report_hdr(p_scb, BTA_AG_REGISTER_EVT, BTA_AG_SUCCESS);
}

// Runs in Initial, where there is no connection to wait for, so the instance can be released at
// once.
void bta_ag_deregister(tBTA_AG_SCB* p_scb, tBTA_AG_DATA*) {
  p_scb->dealloc = TRUE;
  bta_ag_del_records(p_scb);
  bta_ag_close_servers(p_scb, p_scb->reg_services);
  // Has to come last: it clears the record, reg_services included, which the server close above
  // still reads.
  bta_ag_scb_dealloc(p_scb);
}

// The deregistration of an instance that is not idle. The service records go now, so new devices
// no longer find it, but the slot stays in use because the connection still needs it.
void bta_ag_start_dereg(tBTA_AG_SCB* p_scb, tBTA_AG_DATA*) {
  p_scb->dealloc = TRUE;
  bta_ag_del_records(p_scb);
}

// Audio has to end before the RFCOMM channel beneath it is closed. With an open voice link the
// channel close is only noted in post_sco; without one it is closed right away.
void bta_ag_start_close(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data) {
  if (bta_ag_sco_is_open(p_scb)) {
    p_scb->post_sco = BTA_AG_POST_SCO_CLOSE_RFC;
  } else {
    p_scb->post_sco = BTA_AG_POST_SCO_NONE;
    bta_ag_rfc_do_close(p_scb, p_data);
  }
  // Comes after post_sco is set, so that the follow-up step is known by the time the voice link
  // reports its end.
  bta_ag_sco_shutdown(p_scb, p_data);
}

void bta_ag_open_fail(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data) {
  // Uses the address from the request, since the instance may be busy with a different device.
  bta_ag_report_open(p_scb, p_data->api_open.bd_addr, BTA_AG_FAIL_RESOURCES);
}

void bta_ag_api_audio_open_fail(tBTA_AG_SCB* p_scb, tBTA_AG_DATA*) {
  bta_ag_report_hdr(p_scb, BTA_AG_AUDIO_OPEN_EVT, BTA_AG_FAIL_RESOURCES);
}

void bta_ag_api_audio_close_fail(tBTA_AG_SCB* p_scb, tBTA_AG_DATA*) {
  bta_ag_report_hdr(p_scb, BTA_AG_AUDIO_CLOSE_EVT, BTA_AG_FAIL_RESOURCES);
}

void bta_ag_rcvd_slc_ready(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data) {
  APPL_TRACE_DEBUG("bta_ag_rcvd_slc_ready: handle = %d", bta_ag_scb_to_idx(p_scb));
  // In the other parse modes the gateway handles the AT commands itself, so this call-in does not
  // bring the service connection up.
  if (bta_ag_cb.parse_mode == BTA_AG_PASS_THROUGH) bta_ag_svc_conn_open(p_scb, p_data);
}

// Records the codec choice and answers with BTA_AG_WBS_EVT either way. If peer_codecs lacks the
// mSBC bit, a request for mSBC gets BTA_AG_FAIL_RESOURCES and the earlier sco_codec stays in
// place. BTA_AG_CODEC_NONE is accepted too.
void bta_ag_setcodec(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data) {
  const UINT16 codec = p_data->api_setcodec.codec;
  UINT8 status;
  // CVSD is always there; mSBC only when the device listed it.
  if (codec == BTA_AG_CODEC_NONE || codec == BTA_AG_CODEC_CVSD ||
      (codec == BTA_AG_CODEC_MSBC && (p_scb->peer_codecs & BTA_AG_CODEC_MSBC))) {
    p_scb->sco_codec = codec;
    p_scb->codec_updated = TRUE;
    status = BTA_AG_SUCCESS;
    APPL_TRACE_DEBUG("bta_ag_setcodec: Updated codec type %d", codec);
  } else {
    status = BTA_AG_FAIL_RESOURCES;
    APPL_TRACE_ERROR("bta_ag_setcodec error: unsupported codec type %d", codec);
  }
  tBTA_AG data = {};
  data.val.hdr.handle = bta_ag_scb_to_idx(p_scb);
  data.val.hdr.app_id = p_scb->app_id;
  data.val.hdr.status = status;
  // Echoes the requested codec even on failure, so the application can tell which request was
  // refused.
  data.val.num = codec;
  bta_ag_report(BTA_AG_WBS_EVT, &data);
}

// Tests in_use just before each call, because an action may release instances while the loop runs.
void run_on_all_in_use(UINT16 event, tBTA_AG_DATA* p_data) {
  for (tBTA_AG_SCB& scb : bta_ag_cb.scb)
    if (scb.in_use) bta_ag_sm_execute(&scb, event, p_data);
}

}  // namespace

// ----- Shared -------------------------------------------------------------------------------------

tBTA_AG_SCB* bta_ag_scb_by_idx(UINT16 handle) {
  // Handles count from 1, so 0 would index before the array.
  if (handle < 1 || handle > BTA_AG_NUM_SCB) {
    APPL_TRACE_DEBUG("ag scb idx %d out of range", handle);
    return nullptr;
  }
  // Handle 1 is scb[0], and so on; bta_ag_scb_to_idx is the inverse.
  tBTA_AG_SCB* p_scb = &bta_ag_cb.scb[handle - 1];
  if (!p_scb->in_use) {
    APPL_TRACE_WARNING("ag scb idx %d not allocated", handle);
    return nullptr;
  }
  return p_scb;
}

// The pointer difference is the array index, so &scb[2] gives handle 3. p_scb has to point into
// bta_ag_cb.scb.
UINT16 bta_ag_scb_to_idx(const tBTA_AG_SCB* p_scb) { return static_cast<UINT16>(p_scb - bta_ag_cb.scb + 1); }

BOOLEAN bta_ag_other_scb_open(const tBTA_AG_SCB* p_curr_scb) {
  for (const tBTA_AG_SCB& scb : bta_ag_cb.scb)
    if (scb.in_use && &scb != p_curr_scb && scb.state == BTA_AG_OPEN_ST) return TRUE;
  return FALSE;
}

BOOLEAN bta_ag_scb_open(const tBTA_AG_SCB* p_curr_scb) {
  // Accepts null, so callers can pass the result of a lookup directly.
  return p_curr_scb != nullptr && p_curr_scb->in_use && p_curr_scb->state == BTA_AG_OPEN_ST;
}

// Releases the slot and, if the gateway has been disabled meanwhile, reports that once the last
// instance is gone. The caller must not use p_scb as this instance afterwards.
void bta_ag_scb_dealloc(tBTA_AG_SCB* p_scb) {
  const UINT16 handle = bta_ag_scb_to_idx(p_scb);
  APPL_TRACE_DEBUG("bta_ag_scb_dealloc %d", handle);
  // The timers must stop before the record is cleared: a running entry is linked into the timer
  // list, and wiping its links would damage that list.
  bta_sys_timer_stop(&p_scb->act_timer);
  bta_sys_timer_stop(&p_scb->cn_timer);
  bta_sys_timer_stop(&p_scb->colli_timer);
  // Must also come before the clearing, which would lose the only pointer to the database.
  bta_ag_orphan_db(p_scb);
  // The voice link must not keep pointing at a released instance.
  if (bta_ag_cb.sco.p_curr_scb == p_scb) bta_ag_cb.sco.p_curr_scb = nullptr;
  if (bta_ag_cb.sco.p_xfer_scb == p_scb) bta_ag_cb.sco.p_xfer_scb = nullptr;
  *p_scb = {};
  p_scb->sco_idx = BTM_INVALID_SCO_INDEX;
  // Still registered means this was an ordinary deregistration, with nothing more to report.
  if (bta_sys_registration_active(BTA_ID_AG)) return;
  // While another instance is in use the report has to wait. With one idle and one open instance,
  // the idle one returns here and the open one reports when it is released after its close.
  for (const tBTA_AG_SCB& scb : bta_ag_cb.scb)
    if (scb.in_use) return;
  tBTA_AG data = {};
  data.hdr.handle = handle;
  bta_ag_report(BTA_AG_DISABLE_EVT, &data);
}

void bta_ag_post(UINT16 handle, UINT16 event) {
  auto* p = static_cast<BT_HDR*>(GKI_getbuf(BT_HDR_SIZE));
  // Without a buffer the event is lost and the caller is not told.
  if (p == nullptr) return;
  *p = {event, 0, 0, handle};
  // Hands the buffer over; it must not be touched after this call.
  bta_sys_post_msg(p);
}

void bta_ag_post_u16(UINT16 handle, UINT16 event, UINT16 value) {
  auto* p = static_cast<tBTA_AG_RFC*>(GKI_getbuf(sizeof(tBTA_AG_RFC)));
  if (p == nullptr) return;
  p->hdr = {event, 0, 0, handle};
  // Named for the port handle, but it carries whatever 16-bit value the event needs.
  p->port_handle = value;
  bta_sys_post_msg(p);
}

// p_data may be null, as on enabling. Otherwise it points to a local of the caller in this file's
// reports, so the application has to copy what it wants to keep before returning.
void bta_ag_report(UINT8 event, tBTA_AG* p_data) {
  if (bta_ag_cb.p_cback != nullptr) bta_ag_cb.p_cback(event, p_data);
}

void bta_ag_report_hdr(tBTA_AG_SCB* p_scb, UINT8 event, UINT8 status) {
  tBTA_AG data = {};
  data.hdr.handle = bta_ag_scb_to_idx(p_scb);
  data.hdr.app_id = p_scb->app_id;
  data.hdr.status = status;
  bta_ag_report(event, &data);
}

void bta_ag_report_open(tBTA_AG_SCB* p_scb, const BD_ADDR bd_addr, UINT8 status) {
  tBTA_AG data = {};
  data.open.hdr.handle = bta_ag_scb_to_idx(p_scb);
  data.open.hdr.app_id = p_scb->app_id;
  data.open.hdr.status = status;
  std::memcpy(data.open.bd_addr, bd_addr, BD_ADDR_LEN);
  // Any service index other than BTA_AG_HFP_IDX is reported as the headset service.
  data.open.service_id = p_scb->conn_service == BTA_AG_HFP_IDX ? BTA_HFP_SERVICE_ID_AG : BTA_HSP_SERVICE_ID_AG;
  data.open.initiator = p_scb->role == BTA_AG_ROLE_INT;
  bta_ag_report(BTA_AG_OPEN_EVT, &data);
}

// Declares the service connection up. It is also the action for the service timeout and, in
// pass-through mode, for the SLC-ready call-in, so several paths can reach it for one connection.
void bta_ag_svc_conn_open(tBTA_AG_SCB* p_scb, tBTA_AG_DATA*) {
  // Keeps a second trigger from resetting bia_mask or reporting the connection twice.
  if (p_scb->slc_up) return;
  p_scb->bia_mask = 0;
  p_scb->slc_up = TRUE;
  // The connection is up, so a pending timeout has nothing left to do.
  bta_sys_timer_stop(&p_scb->act_timer);
  // A call was already active or being set up when the device connected, so audio use is announced
  // now and not left for the next call event.
  if (p_scb->call_ind != 0 || p_scb->callsetup_ind != 0) bta_sys_sco_use(BTA_ID_AG, p_scb->app_id, p_scb->peer_addr);
  tBTA_AG data = {};
  data.conn.hdr.handle = bta_ag_scb_to_idx(p_scb);
  data.conn.hdr.app_id = p_scb->app_id;
  data.conn.peer_features = p_scb->peer_features;
  data.conn.peer_codecs = p_scb->peer_codecs;
  bta_ag_report(BTA_AG_CONN_EVT, &data);
}

// Both sides tried to connect at the same moment. The instance gives up its own attempt, listens
// again so the device's connection can come in, and retries after two seconds.
void bta_ag_collision_cback(UINT8, UINT8 id, UINT8, const BD_ADDR peer) {
  tBTA_AG_SCB* p_scb = nullptr;
  for (tBTA_AG_SCB& scb : bta_ag_cb.scb) {
    // in_use has to be checked as well, because a free slot holds an all-zero address.
    if (scb.in_use && std::memcmp(scb.peer_addr, peer, BD_ADDR_LEN) == 0) {
      p_scb = &scb;
      break;
    }
  }
  // Only an attempt still in Opening can be backed out; an instance that is already connected is
  // left alone.
  if (p_scb == nullptr || p_scb->state != BTA_AG_OPENING_ST) return;
  if (id == kColliIdAcl) {
    APPL_TRACE_WARNING("AG found collision (ACL) ...");
  } else if (id == kColliIdRfcomm) {
    APPL_TRACE_WARNING("AG found collision (RFCOMM) ...");
  } else {
    APPL_TRACE_WARNING("AG found collision (?\?\?) ...");
  }
  // Set directly, not through the table. From Initial an incoming RFC Opened is accepted, and
  // bta_ag_resume_open needs this state to retry.
  p_scb->state = BTA_AG_INIT_ST;
  // A result the cancelled search still delivers then meets the Initial row, which frees its
  // database.
  bta_ag_cancel_disc(p_scb);
  // With the servers closed, the device's own connection would find nothing to connect to. Servers
  // still open are not started twice.
  if (bta_ag_servers_closed(p_scb)) bta_ag_start_servers(p_scb, p_scb->reg_services);
  p_scb->colli_timer.p_cback = colli_timer_cback;
  p_scb->colli_timer.param = reinterpret_cast<uintptr_t>(p_scb);
  bta_sys_timer_start(&p_scb->colli_timer, 0, kColliTimeoutMs);
  p_scb->colli_timer_on = TRUE;
}

void bta_ag_resume_open(tBTA_AG_SCB* p_scb) {
  if (p_scb == nullptr) {
    APPL_TRACE_ERROR("bta_ag_resume_open, Null p_scb");
    return;
  }
  APPL_TRACE_DEBUG("bta_ag_resume_open, Handle(%d)", bta_ag_scb_to_idx(p_scb));
  // If the device connected during the wait, the state is now Open and the retry is dropped.
  if (p_scb->state != BTA_AG_INIT_ST) return;
  p_scb->state = BTA_AG_OPENING_ST;
  // There is no request message here, hence the null; the open has to work from what the instance
  // kept.
  bta_ag_start_open(p_scb, nullptr);
}

// Finds a registered instance without a connection, leaving out p_curr_scb even if it is idle
// itself.
tBTA_AG_SCB* bta_ag_get_other_idle_scb(const tBTA_AG_SCB* p_curr_scb) {
  for (tBTA_AG_SCB& scb : bta_ag_cb.scb)
    if (scb.in_use && &scb != p_curr_scb && scb.state == BTA_AG_INIT_ST) return &scb;
  APPL_TRACE_DEBUG("bta_ag_get_other_idle_scb: No idle AG scb");
  return nullptr;
}

// Runs one event on one instance: the state and the event's low byte select a row, the new state
// is stored, then up to two actions run in order. For example, RFC Opened (0x0508) in Initial
// selects row 8, moves to Open and runs RFC_ACP_OPEN, then SCO_LISTEN.
void bta_ag_sm_execute(tBTA_AG_SCB* p_scb, UINT16 event, tBTA_AG_DATA* p_data) {
  const UINT8 e = static_cast<UINT8>(event & 0xFF);
  const UINT8 old_state = p_scb->state;
  // Voice data is left out of the trace, and AT results are traced only in Open, the one state
  // whose row acts on them.
  if (event != BTA_AG_CI_SCO_DATA_EVT && (event != BTA_AG_API_RESULT_EVT || old_state == BTA_AG_OPEN_ST)) {
    const char* p_name = event == BTA_AG_API_RESULT_EVT && p_data != nullptr
                             ? result_name(p_data->api_result.result) : event_name(event);
    APPL_TRACE_EVENT("AG evt (hdl 0x%04x): State %d (%s), Event 0x%04x (%s%s)", bta_ag_scb_to_idx(p_scb), old_state,
                     state_name(old_state), event, event == BTA_AG_API_RESULT_EVT ? "AT Result  " : "", p_name);
  }
  // This check has to precede the lookup, as the tables have just 23 rows.
  if (e >= BTA_AG_NUM_SM_EVTS) {
    APPL_TRACE_ERROR("AG evt out of range, ignoring...");
    return;
  }
  const tBTA_AG_ROW& row = kStateTables[old_state][e];
  // Stored before the actions, so an action that changes the state itself, or runs another event
  // on this instance, is not overwritten afterwards.
  p_scb->state = row.next;
  for (UINT8 act : {row.act1, row.act2}) {
    if (act == IGNORE) break;
    kActions[act](p_scb, p_data);
    // A deregistration may have released the instance; nothing more may run on it.
    if (!p_scb->in_use) return;
  }
  // Compares the state left by the actions, which may differ from row.next.
  if (p_scb->state != old_state) {
    APPL_TRACE_EVENT("BTA AG State Change: [%s] -> [%s] after Event [%s]", state_name(old_state),
                     state_name(p_scb->state), event_name(event));
  }
}

// Entry point for the gateway's messages. Registration picks a fresh slot, results may go to
// several instances, enable and disable act on the whole gateway, and the rest go to the instance
// named by the handle.
BOOLEAN bta_ag_hdl_event(BT_HDR* p_msg) {
  auto* p_data = reinterpret_cast<tBTA_AG_DATA*>(p_msg);
  switch (p_msg->event) {
    case BTA_AG_API_REGISTER_EVT:
      // The request has no handle yet, so the slot is chosen here, before the state machine runs.
      if (tBTA_AG_SCB* p_scb = scb_alloc()) {
        bta_ag_sm_execute(p_scb, p_msg->event, p_data);
      } else {
        tBTA_AG data = {};
        data.hdr.status = BTA_AG_FAIL_RESOURCES;
        bta_ag_report(BTA_AG_REGISTER_EVT, &data);
      }
      break;
    case BTA_AG_API_RESULT_EVT:
      // Other events have no such broadcast; the default case would look this value up as an
      // ordinary handle.
      if (p_msg->layer_specific == BTA_AG_HANDLE_ALL) {
        run_on_all_in_use(p_msg->event, p_data);
      } else if (tBTA_AG_SCB* p_scb = bta_ag_scb_by_idx(p_msg->layer_specific)) {
        bta_ag_sm_execute(p_scb, p_msg->event, p_data);
      }
      break;
    case BTA_AG_API_ENABLE_EVT: {
      // Whatever an earlier enable left holds nothing the new one needs: its timers stop and its
      // buffers go (a running search's database once that search has ended).
      for (tBTA_AG_SCB& scb : bta_ag_cb.scb) {
        // The clearing below would otherwise wipe timer entries that are still linked into the
        // timer list.
        bta_sys_timer_stop(&scb.act_timer);
        bta_sys_timer_stop(&scb.cn_timer);
        bta_sys_timer_stop(&scb.colli_timer);
        bta_ag_orphan_db(&scb);
      }
      tSDP_DISCOVERY_DB* orphans[BTA_AG_NUM_CB_HANDLES];
      // Saved across the clearing, because running searches still write into these databases and
      // their callbacks have to find them to free them.
      std::memcpy(orphans, bta_ag_cb.p_orphan_db, sizeof(orphans));
      bta_ag_cb = {};
      for (tBTA_AG_SCB& scb : bta_ag_cb.scb) scb.sco_idx = BTM_INVALID_SCO_INDEX;
      std::memcpy(bta_ag_cb.p_orphan_db, orphans, sizeof(orphans));
      const auto& en = *reinterpret_cast<tBTA_AG_API_ENABLE*>(p_msg);
      // Set after the clearing, so the enable report at the end goes to the new callback.
      bta_ag_cb.p_cback = en.p_cback;
      bta_ag_cb.parse_mode = en.parse_mode;
      bta_ag_co.bta_ag_co_init();
      bta_sys_collision_register(BTA_ID_AG, bta_ag_collision_cback);
      bta_ag_report(BTA_AG_ENABLE_EVT, nullptr);
      break;
    }
    case BTA_AG_API_DISABLE_EVT: {
      if (!bta_sys_registration_active(BTA_ID_AG)) {
        APPL_TRACE_ERROR("BTA AG is already disabled, ignoring ...");
        break;
      }
      GKI_lock();
      // Must come before the deregistrations: bta_ag_scb_dealloc sends the disable report only
      // when it finds the registration gone.
      bta_sys_clear_registration(BTA_ID_AG);
      GKI_unlock();
      bool any = false;
      for (tBTA_AG_SCB& scb : bta_ag_cb.scb) {
        if (!scb.in_use) continue;
        any = true;
        // Idle instances are released within this call. Connected ones only start closing, so the
        // disable report may come later.
        bta_ag_sm_execute(&scb, BTA_AG_API_DEREGISTER_EVT, p_data);
      }
      // With no instance there will be no release to send the report, so it is sent here.
      if (!any) bta_ag_report(BTA_AG_DISABLE_EVT, nullptr);
      bta_sys_collision_register(BTA_ID_AG, nullptr);
      break;
    }
    default:
      if (tBTA_AG_SCB* p_scb = bta_ag_scb_by_idx(p_msg->layer_specific)) {
        bta_ag_sm_execute(p_scb, p_msg->event, p_data);
      } else {
        report_no_scb(p_msg->event);
      }
      break;
  }
  // Tells the caller that it may free the message, so actions must copy what they want to keep
  // from p_data.
  return TRUE;
}
