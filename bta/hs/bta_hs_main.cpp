// The hands-free unit's event handler, its state machine (one table, indexed by state and event)
// and the actions of registration, opening and closing.
#include <cstring>

#include "bta/hs/bta_hs_int.h"
#include "bta/sys/bta_utils.h"

// Routes the hands-free unit's messages to its instances and drives each one through four states.
// bta_hs_hdl_event finds the instance from the handle in layer_specific, or allocates one for a
// registration, and passes the event to bta_hs_sm_execute, which looks up a row by state and event
// and runs up to two actions. Enable and disable are handled outside the tables. The instances,
// the application's callback and the orphaned discovery databases live in bta_hs_cb. An instance
// deregistered while connected is only marked, and is freed once its RFCOMM connection has closed.
tBTA_HS_CB bta_hs_cb;

namespace {

constexpr UINT16 kAudioServiceClass = 0x2000;  // the Audio bit in the service part of the class of device

// ----- Actions ------------------------------------------------------------------------------------

enum : UINT8 {
  // The values are indices into kActions, so both lists must keep the same order. The
  // static_assert below checks only the length: two swapped entries would still build and run the
  // wrong action.
  REGISTER, DEREGISTER, START_DEREG, START_CLOSE, START_OPEN, RFC_DO_OPEN, RFC_DO_CLOSE, RFC_ACP_OPEN, RFC_OPEN,
  RFC_CLOSE, RFC_FAIL, RFC_DATA, DISC_INT_RES, DISC_ACP_RES, DISC_FAIL, FREE_DB, CONN_LOSS, SCO_LISTEN, SCO_OPEN,
  SCO_CLOSE, SCO_SHUTDOWN, SCO_CONN_OPEN, SCO_CONN_CLOSE, POST_SCO_CLOSE, AUDIO_OPEN_REQ, AUDIO_OPEN_RESP,
  SEND_AT_CMD, AT_TIMEOUT, SCO_DATA_CALLIN,
  // Lies outside kActions and must never be used as an index; bta_hs_sm_execute stops at it.
  IGNORE = 31,
};

typedef void (*tBTA_HS_ACTION)(tBTA_HS_SCB* p_scb, tBTA_HS_DATA* p_data);

void bta_hs_register(tBTA_HS_SCB* p_scb, tBTA_HS_DATA* p_data);
void bta_hs_deregister(tBTA_HS_SCB* p_scb, tBTA_HS_DATA* p_data);
void bta_hs_start_dereg(tBTA_HS_SCB* p_scb, tBTA_HS_DATA* p_data);
void bta_hs_start_close(tBTA_HS_SCB* p_scb, tBTA_HS_DATA* p_data);
void bta_hs_rfc_close(tBTA_HS_SCB* p_scb, tBTA_HS_DATA* p_data);
void bta_hs_rfc_fail(tBTA_HS_SCB* p_scb, tBTA_HS_DATA* p_data);
void bta_hs_disc_fail(tBTA_HS_SCB* p_scb, tBTA_HS_DATA* p_data);
void bta_hs_conn_loss(tBTA_HS_SCB* p_scb, tBTA_HS_DATA* p_data);
void bta_hs_post_sco_close(tBTA_HS_SCB* p_scb, tBTA_HS_DATA* p_data);

const tBTA_HS_ACTION kActions[] = {
    bta_hs_register,       bta_hs_deregister,     bta_hs_start_dereg,     bta_hs_start_close,
    bta_hs_start_open,     bta_hs_rfc_do_open,    bta_hs_rfc_do_close,    bta_hs_rfc_acp_open,
    bta_hs_rfc_open,       bta_hs_rfc_close,      bta_hs_rfc_fail,        bta_hs_rfc_data,
    bta_hs_disc_int_res,   bta_hs_disc_acp_res,   bta_hs_disc_fail,       bta_hs_free_db,
    bta_hs_conn_loss,      bta_hs_sco_listen,     bta_hs_sco_open,        bta_hs_sco_close,
    bta_hs_sco_shutdown,   bta_hs_sco_conn_open,  bta_hs_sco_conn_close,  bta_hs_post_sco_close,
    bta_hs_audio_open_req, bta_hs_audio_open_resp, bta_hs_send_at_cmd,    bta_hs_at_timeout,
    bta_hs_sco_data_callin,
};
static_assert(sizeof(kActions) / sizeof(kActions[0]) == SCO_DATA_CALLIN + 1);

// ----- State table: {first action, second action, next state} per state and event ------------------

struct tBTA_HS_ROW {
  // IGNORE here ends the row, so an action that stands alone belongs in act1; one put in act2
  // after an IGNORE would not run.
  UINT8 act1;
  UINT8 act2;
  // Stored before the actions run, so they already see the new state in the instance.
  UINT8 next;
};

constexpr UINT8 I = BTA_HS_INIT_ST, OG = BTA_HS_OPENING_ST, O = BTA_HS_OPEN_ST, C = BTA_HS_CLOSING_ST;

// In all four tables the row number is the low byte of the event, so the rows must follow the
// event enum: BTA_HS_RFC_OPEN_EVT is 0x1909 and picks row 9. Here that row means the phone
// connected to one of our servers, and the instance goes straight to Open. The audio rows stay
// active because a voice link shut down along with RFCOMM can report its close after the instance
// is back in Initial.
const tBTA_HS_ROW kStInit[BTA_HS_NUM_SM_EVTS] = {
    {REGISTER, IGNORE, I},          // Register Request
    {DEREGISTER, IGNORE, I},        // Deregister Request
    {START_OPEN, IGNORE, OG},       // Open SLC Request
    {IGNORE, IGNORE, I},            // Close SLC Request
    {IGNORE, IGNORE, I},            // Open Audio Request
    {IGNORE, IGNORE, I},            // Close Audio Request
    {IGNORE, IGNORE, I},            // Audio Open Response
    {IGNORE, IGNORE, I},            // Audio Set Conn Prio
    {IGNORE, IGNORE, I},            // AT Command
    {RFC_ACP_OPEN, SCO_LISTEN, O},  // RFC Opened
    {IGNORE, IGNORE, I},            // RFC Closed
    {IGNORE, IGNORE, I},            // RFC Conn Lost
    {IGNORE, IGNORE, I},            // RFC SRV Closed
    {IGNORE, IGNORE, I},            // RFC Data
    {SCO_CONN_OPEN, IGNORE, I},     // Audio Opened
    {SCO_CONN_CLOSE, IGNORE, I},    // Audio Closed
    {FREE_DB, IGNORE, I},           // Discovery ACP Result
    {IGNORE, IGNORE, I},            // Discovery INT Result
    {IGNORE, IGNORE, I},            // Discovery OK
    {IGNORE, IGNORE, I},            // Discovery Failed
    {IGNORE, IGNORE, I},            // Audio Stack Open Request
    {IGNORE, IGNORE, I},            // AT Command Timeout
    {IGNORE, IGNORE, I},            // SCO data Callin
};

// Runs from the open request until RFCOMM is up: Discovery OK starts the RFCOMM connection, and
// RFC Opened leads to Open. A close or deregistration moves to Closing instead of Initial, because
// the running search or connection attempt still has to report its end.
const tBTA_HS_ROW kStOpening[BTA_HS_NUM_SM_EVTS] = {
    {IGNORE, IGNORE, OG},
    {RFC_DO_CLOSE, START_DEREG, C},
    {IGNORE, IGNORE, OG},
    {RFC_DO_CLOSE, IGNORE, C},
    {IGNORE, IGNORE, OG},
    {IGNORE, IGNORE, OG},
    {IGNORE, IGNORE, OG},
    {IGNORE, IGNORE, OG},
    {IGNORE, IGNORE, OG},
    {RFC_OPEN, SCO_LISTEN, O},
    {RFC_FAIL, IGNORE, I},
    {IGNORE, IGNORE, OG},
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
};

// A lost connection only flushes and reports; the instance stays in Open until the RFC Closed
// event does the cleanup. Each Audio Closed also runs POST_SCO_CLOSE, which acts only if a close
// request is waiting for the voice link to go.
const tBTA_HS_ROW kStOpen[BTA_HS_NUM_SM_EVTS] = {
    {IGNORE, IGNORE, O},
    {START_CLOSE, START_DEREG, C},
    {IGNORE, IGNORE, O},
    {START_CLOSE, IGNORE, C},
    {SCO_OPEN, IGNORE, O},
    {SCO_CLOSE, IGNORE, O},
    {AUDIO_OPEN_RESP, IGNORE, O},
    {IGNORE, IGNORE, O},
    {SEND_AT_CMD, IGNORE, O},
    {IGNORE, IGNORE, O},
    {RFC_CLOSE, SCO_SHUTDOWN, I},
    {CONN_LOSS, IGNORE, O},
    {IGNORE, IGNORE, O},
    {RFC_DATA, IGNORE, O},
    {SCO_CONN_OPEN, IGNORE, O},
    {SCO_CONN_CLOSE, POST_SCO_CLOSE, O},
    {DISC_ACP_RES, IGNORE, O},
    {IGNORE, IGNORE, O},
    {IGNORE, IGNORE, O},
    {IGNORE, IGNORE, O},
    {AUDIO_OPEN_REQ, IGNORE, O},
    {AT_TIMEOUT, IGNORE, O},
    {SCO_DATA_CALLIN, IGNORE, O},
};

// A discovery result that finds the instance here was started in Opening and overtaken by a close
// or a deregistration: it ends the connection attempt as an RFCOMM close would.
const tBTA_HS_ROW kStClosing[BTA_HS_NUM_SM_EVTS] = {
    {IGNORE, IGNORE, C},
    {START_DEREG, IGNORE, C},
    {IGNORE, IGNORE, C},
    {IGNORE, IGNORE, C},
    {IGNORE, IGNORE, C},
    {IGNORE, IGNORE, C},
    {IGNORE, IGNORE, C},
    {IGNORE, IGNORE, C},
    {IGNORE, IGNORE, C},
    {IGNORE, IGNORE, C},
    {RFC_CLOSE, IGNORE, I},
    {IGNORE, IGNORE, C},
    {IGNORE, IGNORE, C},
    {IGNORE, IGNORE, C},
    {SCO_CONN_OPEN, IGNORE, C},
    {SCO_CONN_CLOSE, POST_SCO_CLOSE, C},
    {FREE_DB, IGNORE, C},
    {FREE_DB, RFC_CLOSE, I},
    {IGNORE, IGNORE, C},
    {IGNORE, IGNORE, C},
    {IGNORE, IGNORE, C},
    {IGNORE, IGNORE, C},
    {IGNORE, IGNORE, C},
};

// Indexed by the state value, so the order must be that of the state enum, 0 Initial to 3 Closing.
const tBTA_HS_ROW* const kStateTables[] = {kStInit, kStOpening, kStOpen, kStClosing};

const char* state_name(UINT8 state) {
  switch (state) {
    case BTA_HS_INIT_ST: return "Initial";
    case BTA_HS_OPENING_ST: return "Opening";
    case BTA_HS_OPEN_ST: return "Open";
    case BTA_HS_CLOSING_ST: return "Closing";
    default: return "Unknown HS State";
  }
}

const char* const kEventNames[BTA_HS_NUM_SM_EVTS] = {
    "Register Request", "Deregister Request", "Open SLC Request", "Close SLC Request", "Open Audio Request",
    "Close Audio Request", "Audio Open Response", "Audio Set Conn Prio", "AT Command", "RFC Opened",
    "RFC Closed", "RFC Conn Lost", "RFC SRV Closed", "RFC Data", "Audio Opened", "Audio Closed",
    "Discovery ACP Result", "Discovery INT Result", "Discovery OK", "Discovery Failed",
    "Audio Stack Open Request", "AT Command Timeout", "SCO data Callin",
};

const char* event_name(UINT16 event) {
  // The low byte is the position within the module's events: 0x190A gives 10, "RFC Closed". 0x1917
  // gives 23 and falls outside the names.
  const UINT8 e = static_cast<UINT8>(event & 0xFF);
  return e < BTA_HS_NUM_SM_EVTS ? kEventNames[e] : "Unknown HS Event";
}

// Takes the first free record; its position fixes the handle the application will use. With both
// records taken it returns null, and the registration ends there without a callback.
tBTA_HS_SCB* scb_alloc(void) {
  for (UINT8 i = 0; i < BTA_HS_NUM_SCB; ++i) {
    tBTA_HS_SCB* p_scb = &bta_hs_cb.scb[i];
    if (p_scb->in_use) continue;
    *p_scb = {};
    p_scb->in_use = TRUE;
    // A cleared record would read as SCO index 0, so "no link" has to be set explicitly.
    p_scb->sco_idx = BTM_INVALID_SCO_INDEX;
    p_scb->codec = BTA_HS_CODEC_CVSD;
    APPL_TRACE_DEBUG("bta_hs_scb_alloc %d", i);
    return p_scb;
  }
  APPL_TRACE_WARNING("Out of hs scbs");
  return nullptr;
}

void set_audio_class(BOOLEAN add) {
  tBTA_UTL_COD cod = {0, 0, kAudioServiceClass};
  bta_util_set_device_class(&cod, add ? BTA_UTL_SET_COD_SERVICE_CLASS : BTA_UTL_CLR_COD_SERVICE_CLASS);
}

void report_hdr(tBTA_HS_SCB* p_scb, UINT8 event) {
  tBTA_HS data = {};
  data.hdr.handle = bta_hs_scb_to_handle(p_scb);
  data.hdr.app_id = p_scb->app_id;
  bta_hs_report(p_scb, event, &data);
}

// Copies the peer address out of the instance, so callers that clear peer_addr must do so after
// this call. A failed open carries BTA_HS_SERVICE_NONE, as no service was connected.
void report_open(tBTA_HS_SCB* p_scb, UINT8 status) {
  tBTA_HS data = {};
  data.open.hdr.handle = bta_hs_scb_to_handle(p_scb);
  data.open.hdr.app_id = p_scb->app_id;
  std::memcpy(data.open.bd_addr, p_scb->peer_addr, BD_ADDR_LEN);
  if (status == BTA_HS_SUCCESS) {
    data.open.service = p_scb->conn_service == BTA_HS_HFP_IDX ? BTA_HFP_HS_SERVICE_ID : BTA_HSP_HS_SERVICE_ID;
  } else {
    data.open.service = BTA_HS_SERVICE_NONE;
  }
  data.open.status = status;
  bta_hs_report(p_scb, BTA_HS_OPEN_EVT, &data);
}

// ----- Actions of this file -------------------------------------------------------------------------

void bta_hs_register(tBTA_HS_SCB* p_scb, tBTA_HS_DATA* p_data) {
  const tBTA_HS_API_REGISTER& reg = p_data->api_register;
  p_scb->reg_services = reg.services;
  p_scb->serv_sec_mask = reg.sec_mask;
  p_scb->features = reg.features;
  p_scb->app_id = reg.app_id;
  p_scb->spk_gain = reg.settings[0];
  p_scb->mic_gain = reg.settings[1];
  p_scb->setting3 = reg.settings[2];
  bta_hs_create_records(p_scb, &reg);
  bta_hs_start_servers(p_scb, p_scb->reg_services);
  bta_hs_at_queue_init(p_scb);
  set_audio_class(TRUE);
  // Comes last, when records, servers and queue are set up. The handle in this event is the one
  // the application passes to later API calls.
  report_hdr(p_scb, BTA_HS_REGISTER_EVT);
}

// Used in Initial, where there is no connection to wait for, so the instance is freed at once.
void bta_hs_deregister(tBTA_HS_SCB* p_scb, tBTA_HS_DATA*) {
  p_scb->dealloc = TRUE;
  bta_hs_del_records(p_scb);
  bta_hs_close_servers(p_scb, p_scb->reg_services);
  // The queue goes before the record is cleared: its buffers would be lost with it.
  bta_hs_at_queue_free(p_scb);
  // Filled in before bta_hs_scb_dealloc, which zeroes the record and the app id with it.
  tBTA_HS data = {};
  data.hdr.handle = bta_hs_scb_to_handle(p_scb);
  data.hdr.app_id = p_scb->app_id;
  bta_hs_scb_dealloc(p_scb);
  set_audio_class(FALSE);
  if (bta_hs_cb.p_cback != nullptr) bta_hs_cb.p_cback(BTA_HS_DEREGISTER_EVT, &data);
}

// Deregistration with a connection or an attempt still up. The service records go now, but the
// instance must live until bta_hs_rfc_close finds the dealloc mark and frees it.
void bta_hs_start_dereg(tBTA_HS_SCB* p_scb, tBTA_HS_DATA*) {
  p_scb->dealloc = TRUE;
  bta_hs_del_records(p_scb);
}

void bta_hs_start_close(tBTA_HS_SCB* p_scb, tBTA_HS_DATA* p_data) {
  // With voice up, the SCO link goes first and RFCOMM stays until Audio Closed runs
  // bta_hs_post_sco_close. Without voice, RFCOMM is closed right here.
  if (p_scb->sco_open) {
    p_scb->post_sco_close = TRUE;
  } else {
    p_scb->post_sco_close = FALSE;
    bta_hs_rfc_do_close(p_scb, p_data);
  }
  bta_hs_sco_shutdown(p_scb, p_data);
}

void bta_hs_post_sco_close(tBTA_HS_SCB* p_scb, tBTA_HS_DATA*) {
  // After an ordinary end of audio the flag is FALSE and the RFCOMM connection stays up.
  if (p_scb->post_sco_close != TRUE) return;
  if (p_scb->conn_handle != 0) bta_hs_lower.RFCOMM_RemoveConnection(p_scb->conn_handle);
  p_scb->post_sco_close = FALSE;
}

// Ends an established connection and also an attempt cut short in Closing. The peer address is
// cleared only after bta_sys_notify_conn_close, which is given it.
void bta_hs_rfc_close(tBTA_HS_SCB* p_scb, tBTA_HS_DATA*) {
  p_scb->peer_features = 0;
  p_scb->codec = BTA_HS_CODEC_CVSD;
  p_scb->conn_service = 0;
  p_scb->role = 0;
  p_scb->slc_step = 0;
  p_scb->slc_up = FALSE;
  bta_hs_at_parser_reset(&p_scb->at_cb);
  std::memset(p_scb->hf_ind, 0, sizeof(p_scb->hf_ind));
  bta_sys_notify_conn_close(BTA_ID_HS, p_scb->app_id, p_scb->peer_addr);
  report_hdr(p_scb, BTA_HS_CLOSE_EVT);
  std::memset(p_scb->peer_addr, 0, BD_ADDR_LEN);
  p_scb->sco_open = FALSE;
  bta_hs_at_queue_flush(p_scb);
  // Second half of a deregistration begun by bta_hs_start_dereg. It must return here: the record
  // is zeroed, and the loop below would work on a free instance.
  if (p_scb->dealloc) {
    if (p_scb->conn_handle != 0) bta_hs_lower.RFCOMM_RemoveServer(p_scb->conn_handle);
    bta_hs_scb_dealloc(p_scb);
    return;
  }
  // Restarts only servers that are not running. The shift gives 0x00200000 for index 0 (headset)
  // and 0x00400000 for index 1 (hands-free); masking with reg_services yields 0 for a service that
  // was not registered.
  for (UINT8 i = 0; i < BTA_HS_NUM_SERVICES; ++i) {
    // The accepted port is still a server and listens again by itself.
    if (p_scb->serv_handle[i] == 0) bta_hs_start_servers(p_scb, p_scb->reg_services & (BTA_HSP_HS_SERVICE_MASK << i));
  }
  p_scb->conn_handle = 0;
}

// The outgoing RFCOMM connection did not come up. The instance is back in Initial, so the servers
// for its registered services are started again before the failure is reported.
void bta_hs_rfc_fail(tBTA_HS_SCB* p_scb, tBTA_HS_DATA*) {
  p_scb->conn_handle = 0;
  p_scb->conn_service = 0;
  p_scb->peer_features = 0;
  p_scb->role = 0;
  p_scb->slc_up = FALSE;
  bta_hs_at_queue_flush(p_scb);
  bta_hs_start_servers(p_scb, p_scb->reg_services);
  report_open(p_scb, BTA_HS_FAIL_RFCOMM);
  std::memset(p_scb->peer_addr, 0, BD_ADDR_LEN);
}

// Discovery ended before any RFCOMM connection was requested, so there is less to undo than in
// bta_hs_rfc_fail: only the servers and the peer address.
void bta_hs_disc_fail(tBTA_HS_SCB* p_scb, tBTA_HS_DATA*) {
  bta_hs_start_servers(p_scb, p_scb->reg_services);
  report_open(p_scb, BTA_HS_FAIL_SDP);
  std::memset(p_scb->peer_addr, 0, BD_ADDR_LEN);
}

void bta_hs_conn_loss(tBTA_HS_SCB* p_scb, tBTA_HS_DATA*) {
  bta_hs_at_queue_flush(p_scb);
  report_hdr(p_scb, BTA_HS_CONN_LOSS_EVT);
}

// Each instance gets the same message, whose handle is BTA_HS_ALL_HANDLES, so an action must take
// its instance from p_scb and not from the header.
void run_on_all(UINT16 event, tBTA_HS_DATA* p_data) {
  for (tBTA_HS_SCB& scb : bta_hs_cb.scb)
    if (scb.in_use) bta_hs_sm_execute(&scb, event, p_data);
}

}  // namespace

// ----- Shared -------------------------------------------------------------------------------------

tBTA_HS_SCB* bta_hs_scb_by_handle(UINT16 handle) {
  // Handles count from 1, so that 0 is never valid: 1 is scb[0], 2 is scb[1], and 3 is refused.
  if (handle < 1 || handle > BTA_HS_NUM_SCB) {
    APPL_TRACE_DEBUG("hs scb idx %d out of range", handle);
    return nullptr;
  }
  tBTA_HS_SCB* p_scb = &bta_hs_cb.scb[handle - 1];
  if (!p_scb->in_use) {
    APPL_TRACE_WARNING("hs scb idx %d not allocated", handle);
    return nullptr;
  }
  return p_scb;
}

// The inverse of bta_hs_scb_by_handle; the pointer must point into bta_hs_cb.scb.
UINT16 bta_hs_scb_to_handle(const tBTA_HS_SCB* p_scb) { return static_cast<UINT16>(p_scb - bta_hs_cb.scb + 1); }

void bta_hs_scb_dealloc(tBTA_HS_SCB* p_scb) {
  APPL_TRACE_DEBUG("bta_hs_scb_dealloc");
  const UINT16 handle = bta_hs_scb_to_handle(p_scb);
  // The timer entry and the database pointer sit inside the record, so both must be dealt with
  // before it is zeroed.
  bta_sys_timer_stop(&p_scb->at_timer);
  bta_hs_orphan_db(p_scb);
  *p_scb = {};
  // The disable event is due only when the module has been disabled and no instance is left. With
  // two instances in use, freeing the first returns in the loop below and freeing the second
  // reports.
  if (bta_sys_registration_active(BTA_ID_HS)) return;
  for (const tBTA_HS_SCB& scb : bta_hs_cb.scb)
    if (scb.in_use) return;
  tBTA_HS data = {};
  data.hdr.handle = handle;
  if (bta_hs_cb.p_cback != nullptr) bta_hs_cb.p_cback(BTA_HS_DISABLE_EVT, &data);
}

// Posts a bare header, so the action that receives it may read nothing of p_data beyond hdr. If no
// buffer is available the event is lost silently.
void bta_hs_post(tBTA_HS_SCB* p_scb, UINT16 event) {
  auto* p = static_cast<BT_HDR*>(GKI_getbuf(BT_HDR_SIZE));
  if (p == nullptr) return;
  *p = {event, 0, 0, bta_hs_scb_to_handle(p_scb)};
  bta_sys_post_msg(p);
}

// The value follows the header directly, where tBTA_HS_RFC has port_handle and tBTA_HS_DISC_RESULT
// has status, so one function fits both kinds of event.
void bta_hs_post_u16(UINT16 handle, UINT16 event, UINT16 value) {
  auto* p = static_cast<tBTA_HS_RFC*>(GKI_getbuf(sizeof(tBTA_HS_RFC)));
  if (p == nullptr) return;
  p->hdr = {event, 0, 0, handle};
  p->port_handle = value;
  bta_sys_post_msg(p);
}

void bta_hs_report(tBTA_HS_SCB*, UINT8 event, tBTA_HS* p_data) {
  if (bta_hs_cb.p_cback != nullptr) bta_hs_cb.p_cback(event, p_data);
}

void bta_hs_svc_conn_open(tBTA_HS_SCB* p_scb) {
  // Reports the connection once; slc_up is cleared again by bta_hs_rfc_close and bta_hs_rfc_fail.
  if (p_scb->slc_up) return;
  p_scb->slc_up = TRUE;
  tBTA_HS data = {};
  data.conn.hdr.handle = bta_hs_scb_to_handle(p_scb);
  data.conn.hdr.app_id = p_scb->app_id;
  data.conn.peer_features = p_scb->peer_features;
  bta_hs_report(p_scb, BTA_HS_CONN_EVT, &data);
}

void bta_hs_rfc_do_close(tBTA_HS_SCB* p_scb, tBTA_HS_DATA*) {
  // conn_handle is 0 while discovery is still running; then nothing is requested, and the
  // discovery result ends the Closing state.
  if (p_scb->conn_handle != 0) bta_hs_lower.RFCOMM_RemoveConnection(p_scb->conn_handle);
}

void bta_hs_rfc_open(tBTA_HS_SCB* p_scb, tBTA_HS_DATA*) {
  bta_hs_at_parser_init(p_scb);
  bta_sys_notify_conn_open(BTA_ID_HS, p_scb->app_id, p_scb->peer_addr);
  report_open(p_scb, BTA_HS_SUCCESS);
  // A hands-free connection begins its command exchange at step 0, and BTA_HS_CONN_EVT is not sent
  // here. A headset connection has no such exchange, so it is reported as up at once and the gains
  // follow.
  if (p_scb->conn_service == BTA_HS_HFP_IDX) {
    APPL_TRACE_EVENT("Device connected as HF");
    p_scb->slc_step = 0;
    bta_hs_slc_next(p_scb);
    return;
  }
  APPL_TRACE_EVENT("Device connected as HS");
  bta_hs_svc_conn_open(p_scb);
  if (p_scb->features & BTA_HS_FEAT_VOL) {
    bta_hs_send_cmd(p_scb, BTA_HS_AT_VGS, BTA_HS_AT_SET, BTA_HS_AT_ARG_INT, nullptr, p_scb->spk_gain);
    bta_hs_send_cmd(p_scb, BTA_HS_AT_VGM, BTA_HS_AT_SET, BTA_HS_AT_ARG_INT, nullptr, p_scb->mic_gain);
  }
}

void bta_hs_sm_execute(tBTA_HS_SCB* p_scb, UINT16 event, tBTA_HS_DATA* p_data) {
  const UINT8 e = static_cast<UINT8>(event & 0xFF);
  // Enable and disable have low bytes 23 and 24 and would index past the tables.
  if (e >= BTA_HS_NUM_SM_EVTS) return;
  const UINT8 old_state = p_scb->state;
  // SCO data events arrive whenever outgoing voice is ready, so tracing them would flood the log.
  if (old_state == BTA_HS_OPEN_ST && event != BTA_HS_SCO_DATA_CI_EVT) {
    APPL_TRACE_EVENT("HS state=0x%x(%s), event=%d (%s)", old_state, state_name(old_state), event, event_name(event));
  }
  const tBTA_HS_ROW& row = kStateTables[old_state][e];
  // Set before the actions because one of them may free the record; a later write would put a
  // state into a free instance. For example, a deregistration in Opening sets Closing, then runs
  // RFC_DO_CLOSE and START_DEREG.
  p_scb->state = row.next;
  for (UINT8 act : {row.act1, row.act2}) {
    if (act == IGNORE) break;
    kActions[act](p_scb, p_data);
    // A deregistration may have freed the instance; nothing more may run on it.
    if (!p_scb->in_use) return;
  }
  if (p_scb->state != old_state) {
    APPL_TRACE_EVENT("BTA HS State Change: [%s] -> [%s] after Event [%s]", state_name(old_state),
                     state_name(p_scb->state), event_name(event));
  }
}

BOOLEAN bta_hs_hdl_event(BT_HDR* p_msg) {
  auto* p_data = reinterpret_cast<tBTA_HS_DATA*>(p_msg);
  switch (p_msg->event) {
    case BTA_HS_API_REGISTER_EVT:
      // Registration is the one message that arrives without an instance, so it allocates its own.
      if (tBTA_HS_SCB* p_scb = scb_alloc()) bta_hs_sm_execute(p_scb, p_msg->event, p_data);
      break;
    case BTA_HS_API_AT_CMD_EVT:
      if (p_msg->layer_specific == BTA_HS_ALL_HANDLES) {
        run_on_all(p_msg->event, p_data);
      } else if (tBTA_HS_SCB* p_scb = bta_hs_scb_by_handle(p_msg->layer_specific)) {
        bta_hs_sm_execute(p_scb, p_msg->event, p_data);
      }
      break;
    case BTA_HS_API_ENABLE_EVT: {
      // An instance left over from an earlier enable holds nothing the new one needs: its buffers go
      // (a running search's database once the search has ended).
      for (tBTA_HS_SCB& scb : bta_hs_cb.scb) {
        // Stopped for free records too: the whole block is wiped below, and a timer still running
        // would be wiped with it.
        bta_sys_timer_stop(&scb.at_timer);
        // Only instances in use have had their queue set up, which happens at registration.
        if (scb.in_use) bta_hs_at_queue_free(&scb);
        bta_hs_orphan_db(&scb);
      }
      tSDP_DISCOVERY_DB* orphans[BTA_HS_NUM_CB_HANDLES];
      // These databases must survive the wipe: their searches still write into them, and the
      // search callbacks free them.
      std::memcpy(orphans, bta_hs_cb.p_orphan_db, sizeof(orphans));
      bta_hs_cb = {};
      std::memcpy(bta_hs_cb.p_orphan_db, orphans, sizeof(orphans));
      bta_hs_cb.p_cback = reinterpret_cast<tBTA_HS_API_ENABLE*>(p_msg)->p_cback;
      bta_hs_co.bta_hs_co_init();
      // This event carries no data, so the callback must not read p_data for it.
      if (bta_hs_cb.p_cback != nullptr) bta_hs_cb.p_cback(BTA_HS_ENABLE_EVT, nullptr);
      break;
    }
    case BTA_HS_API_DISABLE_EVT: {
      if (!bta_sys_registration_active(BTA_ID_HS)) {
        APPL_TRACE_ERROR("BTA HS is already disabled, ignoring ...");
        break;
      }
      GKI_lock();
      // Must come before the deregistrations: bta_hs_scb_dealloc reports the disable only once the
      // registration is gone.
      bta_sys_clear_registration(BTA_ID_HS);
      GKI_unlock();
      bool any = false;
      for (tBTA_HS_SCB& scb : bta_hs_cb.scb) {
        if (!scb.in_use) continue;
        any = true;
        // An instance in Initial is freed within this call; a connected one goes later, when its
        // RFCOMM connection has closed.
        bta_hs_sm_execute(&scb, BTA_HS_API_DEREGISTER_EVT, p_data);
      }
      // With no instance in use, no bta_hs_scb_dealloc will follow to report the disable, so it is
      // reported here.
      if (!any) {
        tBTA_HS data = {};
        if (bta_hs_cb.p_cback != nullptr) bta_hs_cb.p_cback(BTA_HS_DISABLE_EVT, &data);
      }
      break;
    }
    default:
      // An event whose instance was freed while the message was queued finds no record and is
      // dropped.
      if (tBTA_HS_SCB* p_scb = bta_hs_scb_by_handle(p_msg->layer_specific)) {
        bta_hs_sm_execute(p_scb, p_msg->event, p_data);
      }
      break;
  }
  // The handler frees no message itself and returns TRUE on each path, dropped events included.
  return TRUE;
}
