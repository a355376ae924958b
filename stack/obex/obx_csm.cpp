// The client state machine: one table of {state, event, action, next state}, the actions, and
// the processing of a verified response. The row's next state is stored before its action runs; a
// non-zero action result overrides it; an event the action left pending reaches the profile after
// the action. Actions feed further events through obx_csm_event (STATE, TX_EMPTY, DISCNT_R ...).
#include <cstring>

#include "base/sm_table.h"
#include "gki/gki.h"
#include "stack/obex/obx_int.h"

namespace {

// An action owns p_pkt: it frees, stores or passes it on. The exception is an action that leaves
// api_evt set; then obx_csm_event hands the packet to the profile, so the action must not free it.
// Returning 0 keeps the state as it stands, even one stored by a nested event.
typedef UINT8 (*tOBX_CL_ACT)(tOBX_CL_CB* p_cb, BT_HDR* p_pkt);

// Indexed by state, so the order has to follow the OBX_CS_ values. A missing name would leave a
// null pointer at the end.
const char* const kStateNames[OBX_CS_MAX] = {
    "NULL",  "NOT_CONN", "SESS_RS", "CONN_RS", "UNAUTH", "CONN",  "DISCNT_RS", "OP_UNAUTH", "SETPATH_RS",
    "ACT_RS", "ABORT_RS", "PUT_RS", "GET_RS", "PUT",    "GET",   "PUT_S",     "GET_S",     "PART"};
const char* const kEventNames[] = {"CONN_R", "SESS_R",  "DISCNT_R", "PUT_R",   "GET_R",    "SETPATH_R",
                                   "ACT_R",  "ABORT_R", "OK_C",     "CONT_C",  "FAIL_C",   "PORT_CLS",
                                   "TX_EMPTY", "FCS_SET", "STATE",  "TIMEOUT"};

const char* event_name(UINT8 event) {
  return event < sizeof(kEventNames) / sizeof(kEventNames[0]) ? kEventNames[event] : "?";
}

tOBX_HANDLE handle_of(const tOBX_CL_CB* p_cb) { return p_cb->ll_cb.handle; }

// Internal events come without a packet, hence the test for null.
void free_pkt(BT_HDR* p_pkt) {
  if (p_pkt != nullptr) GKI_freebuf(p_pkt);
}

// Leaves the state alone; the caller or the table row sets it. With id 0 no transport is open and
// nothing happens.
void close_transport(tOBX_CL_CB* p_cb) {
  if (p_cb->ll_cb.p_close_fn != nullptr && p_cb->ll_cb.id != 0) p_cb->ll_cb.p_close_fn(p_cb->ll_cb.id);
}

// The callback event of a response reported in `state`; 0 where none is reported.
tOBX_EVENT rsp_event(UINT8 state) {
  // By the time an action asks, some rows have already stored the next state. A Disconnect's
  // answer is therefore seen in NOT_CONNECTED, a Put's Continue in OBX_CS_PUT. CONNECTED stands
  // for an Abort because obx_ca_abort can answer one there without sending it.
  switch (state) {
    case OBX_CS_NOT_CONNECTED:
    case OBX_CS_DISCNT_RS: return OBX_DISCONNECT_RSP_EVT;
    case OBX_CS_SESS_RS: return OBX_SESSION_RSP_EVT;
    case OBX_CS_CONN_RS: return OBX_CONNECT_RSP_EVT;
    case OBX_CS_CONNECTED:
    case OBX_CS_ABORT_RS: return OBX_ABORT_RSP_EVT;
    case OBX_CS_SETPATH_RS: return OBX_SETPATH_RSP_EVT;
    case OBX_CS_ACTION_RS: return OBX_ACTION_RSP_EVT;
    case OBX_CS_PUT_RS:
    case OBX_CS_PUT:
    case OBX_CS_PUT_SRM: return OBX_PUT_RSP_EVT;
    case OBX_CS_GET_RS:
    case OBX_CS_GET:
    case OBX_CS_GET_SRM: return OBX_GET_RSP_EVT;
    default: return 0;
  }
}

bool is_put_state(UINT8 state) {
  return state == OBX_CS_PUT_RS || state == OBX_CS_PUT || state == OBX_CS_PUT_SRM;
}

// The machine event of a request packet, by its kind.
UINT8 req_event_of_kind(UINT16 kind) {
  // Counterpart of kind_of_event, for a request that waited in p_next_req. A kind not listed gives
  // an event that no table row names.
  switch (kind) {
    case OBX_KIND_CONNECT_REQ: return OBX_CONNECT_REQ_CEVT;
    case OBX_KIND_SESSION_REQ: return OBX_SESSION_REQ_CEVT;
    case OBX_KIND_DISCONNECT_REQ: return OBX_DISCNT_REQ_CEVT;
    case OBX_KIND_PUT_REQ: return OBX_PUT_REQ_CEVT;
    case OBX_KIND_GET_REQ: return OBX_GET_REQ_CEVT;
    case OBX_KIND_SETPATH_REQ: return OBX_SETPATH_REQ_CEVT;
    case OBX_KIND_ACTION_REQ: return OBX_ACTION_REQ_CEVT;
    case OBX_KIND_ABORT_REQ: return OBX_ABORT_REQ_CEVT;
    default: return OBX_BAD_SM_EVT;
  }
}

// Calls the profile at once with the block's parameters.
void report(tOBX_CL_CB* p_cb, tOBX_EVENT event, BT_HDR* p_pkt) {
  // With no callback nobody takes the packet, so it is freed here.
  if (p_cb->p_cback == nullptr) {
    free_pkt(p_pkt);
    return;
  }
  // The callback runs while the action is still at work and may feed new events, so the state must
  // be in order before this call.
  p_cb->p_cback(handle_of(p_cb), event, p_cb->rsp_code, p_cb->param, p_pkt);
}

// Leaves the report to obx_csm_event, which makes it after the action's result state is stored; a
// request from the callback then finds CONNECTED. The response's sequence number replaces the
// block's own count.
void set_pending(tOBX_CL_CB* p_cb, tOBX_EVENT event) {
  p_cb->api_evt = event;
  p_cb->ssn = p_cb->param.ssn;
  OBX_TRACE_DEBUG("ssn:0x%x", p_cb->ssn);
}

// ----- Reliable sessions ----------------------------------------------------------------------------------

void report_no_pkt(tOBX_CL_CB* p_cb, tOBX_EVENT event, UINT8 code, const tOBX_EVT_PARAM& param) {
  // Takes the parameters from the caller, so a report in the middle of an action leaves the
  // block's param and pending event untouched.
  if (p_cb->p_cback != nullptr) p_cb->p_cback(handle_of(p_cb), event, code, param, nullptr);
}

// The transport dropped in an active session: the session is kept for a resume and the profile
// gets its information (the profile stores it for OBX_AllocSession). Fills `p_param` for the close.
void save_session_for_resume(tOBX_CL_CB* p_cb, UINT8* p_info, tOBX_EVT_PARAM* p_param) {
  // The port-close row has stored NOT_CONNECTED, so the interrupted state is in prev_state. During
  // a partial send that is just PARTIAL_SENT, and next_state names the state the request was
  // heading for, for instance PUT_RS.
  UINT8 saved = p_cb->prev_state == OBX_CS_PARTIAL_SENT ? p_cb->next_state : p_cb->prev_state;
  // The flag marks a link loss outside single response mode; resume_ok then accepts a sequence
  // number that is off by one.
  if ((p_cb->srm & OBX_SRM_ENGAGE) == 0) saved |= OBX_CL_STATE_DROP;
  else if (saved == OBX_CS_GET_SRM) p_cb->srm = static_cast<UINT8>(p_cb->srm & ~OBX_SRM_NO_RESP);
  p_cb->sess_info[OBX_SESS_INFO_ST_IDX] = saved;
  p_cb->sess_info[OBX_SESS_INFO_SRM_IDX] = p_cb->srm;
  OBX_TRACE_DEBUG("obx_ca_connect_error saved state:0x%x, srm:0x%x", saved, p_cb->srm);
  p_cb->sess_st = OBX_SESS_NONE;
  // Copied out because obx_ca_connect_error frees the block before its last report. The buffer is
  // on that function's stack, so the pointer in p_param holds good for the callbacks alone.
  std::memcpy(p_info, p_cb->sess_info, OBX_SESSION_INFO_SIZE);
  std::memset(p_param, 0, sizeof(*p_param));
  p_param->sess.ssn = p_cb->ssn;
  p_param->sess.sess_op = OBX_SESS_OP_NONE;
  p_param->sess.sess_st = OBX_SESS_ACTIVE;
  bdaddr_copy(p_param->sess.peer_addr, p_cb->peer_addr);
  p_param->sess.p_sess_info = p_info;
  p_param->sess.timeout = obx_get_be32(&p_cb->sess_info[OBX_SESS_INFO_TO_IDX]);  // the one agreed
  p_param->sess.nssn = p_cb->ssn;
  report_no_pkt(p_cb, OBX_SESSION_INFO_EVT, OBX_RSP_OK, *p_param);
}

// The Session request that closes an active session after a Disconnect; NULL when none was built.
BT_HDR* obx_ca_close_sess_req(tOBX_CL_CB* p_cb) {
  UINT8 op = OBX_SESS_OP_CLOSE;
  const tOBX_TRIPLET trip[2] = {{OBX_TAG_SESS_PARAM_SESS_OP, 1, &op},
                                {OBX_TAG_SESS_PARAM_SESS_ID, OBX_SESSION_ID_SIZE, p_cb->sess_info}};
  BT_HDR* p_req = obx_build_sess_pkt(handle_of(p_cb), OBX_REQ_SESSION | OBX_FINAL, OBX_KIND_SESSION_REQ, trip, 2);
  // CLOSING is set just when there is a request to send; otherwise the session stays ACTIVE and
  // obx_ca_notify goes on to close the transport.
  if (p_req != nullptr) p_cb->sess_st = OBX_SESS_CLOSING;
  OBX_TRACE_DEBUG("obx_ca_close_sess_req shandle:0x%x, sess_st:%d", handle_of(p_cb), p_cb->sess_st);
  return p_req;
}

// ----- Actions -------------------------------------------------------------------------------------------

UINT8 obx_ca_notify(tOBX_CL_CB* p_cb, BT_HDR* p_pkt);
UINT8 obx_ca_srm_get_req(tOBX_CL_CB* p_cb, BT_HDR* p_pkt);

// The common way out for requests. It needs a real packet, whose first byte gives the opcode, and
// the block takes ownership through p_txmsg. The row's next state is already in p_cb->state; an
// action that wants another one must set it before calling.
UINT8 obx_ca_snd_req(tOBX_CL_CB* p_cb, BT_HDR* p_pkt) {
  const UINT8 code = obx_pkt_data(p_pkt)[0];
  p_cb->final = (code & OBX_FINAL) != 0;
  OBX_TRACE_DEBUG("obx_ca_snd_req rsp_code: 0x%x final:%d", code, p_cb->final);
  free_pkt(p_cb->p_saved_req);
  p_cb->p_saved_req = obx_dup_pkt(p_pkt);
  OBX_TRACE_DEBUG("event p_saved_req:%d, pkt:%d, final: %d", p_cb->p_saved_req != nullptr, p_pkt->len, p_cb->final);
  // Responses still queued belong to the operation being aborted and would be taken for the
  // Abort's answer. Flow control is then updated for the emptied queue.
  if (code == (OBX_REQ_ABORT | OBX_FINAL)) {
    OBX_TRACE_DEBUG("obx_ca_snd_req abort free rx_q");
    while (void* p = GKI_dequeue(&p_cb->ll_cb.rx_q)) GKI_freebuf(p);
    obx_flow_control(&p_cb->ll_cb);
  }
  if (p_cb->ll_cb.p_txmsg != nullptr) {
    OBX_TRACE_WARNING("obx_ca_snd_req: a packet still being sent is dropped");
    GKI_freebuf(p_cb->ll_cb.p_txmsg);
  }
  p_cb->ll_cb.p_txmsg = p_pkt;
  // The first request after a resume is on its way, so obx_ca_abort goes back to answering an idle
  // Abort itself.
  p_cb->srmp = static_cast<UINT8>(p_cb->srmp & ~OBX_SRMP_SESS_FST);
  // The packet already carries the old value; from here ssn is the number for the next request. A
  // partial send counts as well.
  if (p_cb->sess_st == OBX_SESS_ACTIVE) p_cb->ssn++;
  // Not all sent yet: the state meant to follow is put aside and PARTIAL_SENT overrides it. A
  // first Put stores PUT_RS from the row, next_state becomes PUT_RS, and obx_ca_snd_part returns
  // to it through the STATE event once the rest is out.
  if (p_cb->ll_cb.p_send_fn == nullptr || !p_cb->ll_cb.p_send_fn(&p_cb->ll_cb)) {
    p_cb->next_state = p_cb->state;
    return OBX_CS_PARTIAL_SENT;
  }
  return 0;
}

UINT8 obx_ca_connect_error(tOBX_CL_CB* p_cb, BT_HDR* p_pkt) {
  UINT8 info[OBX_SESSION_INFO_SIZE];
  // Parameters, handle and callback are copied first, since the block is gone at the time of the
  // report.
  tOBX_EVT_PARAM param = p_cb->param;
  if (p_cb->sess_st == OBX_SESS_ACTIVE) save_session_for_resume(p_cb, info, &param);
  const tOBX_HANDLE handle = handle_of(p_cb);
  tOBX_CL_CBACK* p_cback = p_cb->p_cback;
  // The block is free before the profile hears of the close: it may open a new one at once.
  obx_cl_free_cb(p_cb);
  if (p_cback != nullptr) p_cback(handle, OBX_CLOSE_IND_EVT, 0, param, p_pkt);
  else free_pkt(p_pkt);
  return 0;
}

// Moves the machine to next_state, set by a partial send or by the mismatch branch of
// obx_ca_notify. The rows are kKeep, so the value returned here decides.
UINT8 obx_ca_state(tOBX_CL_CB* p_cb, BT_HDR* p_pkt) {
  free_pkt(p_pkt);
  return p_cb->next_state;
}

// Makes no report; the profile is told by obx_ca_connect_error when the port-close event comes.
UINT8 obx_ca_close_port(tOBX_CL_CB* p_cb, BT_HDR* p_pkt) {
  free_pkt(p_pkt);
  close_transport(p_cb);
  return 0;
}

UINT8 obx_ca_connect_fail(tOBX_CL_CB* p_cb, BT_HDR* p_pkt) {
  // A usable challenge leaves the connection open for a second Connect. p_auth gets a copy because
  // the packet itself goes to the profile with the pending event.
  if (p_cb->rsp_code == OBX_RSP_UNAUTHORIZED && p_pkt != nullptr && obx_challenge_ok(p_pkt)) {
    p_cb->api_evt = OBX_PASSWORD_EVT;
    free_pkt(p_cb->p_auth);
    p_cb->p_auth = obx_dup_pkt(p_pkt);
    return OBX_CS_UNAUTH;
  }
  report(p_cb, OBX_CONNECT_RSP_EVT, p_pkt);
  // The row has stored UNAUTH, so this event closes the transport and ends in NOT_CONNECTED. It
  // follows the report so that the profile sees the refusal before the close. The 0 returned
  // leaves the nested state in place.
  obx_csm_event(p_cb, OBX_DISCNT_REQ_CEVT, nullptr);
  return 0;
}

// Runs in CONN_RS. Without a digest failure the transport is just dropped. After one, the server
// has already answered OK and counts the connection as made, so it gets a proper Disconnect
// request first.
UINT8 obx_ca_start_disconnect(tOBX_CL_CB* p_cb, BT_HDR* p_pkt) {
  if (p_cb->wait_auth != OBX_AUTH_DIGEST_FAILED) {
    free_pkt(p_pkt);
    close_transport(p_cb);
    p_cb->wait_auth = 0;
    return OBX_CS_NOT_CONNECTED;
  }
  free_pkt(p_pkt);
  // Room for the largest case, 10 bytes: fixed part, sequence number and Connection Id.
  UINT8 fixed[3 + 2 + 5] = {OBX_REQ_DISCONNECT | OBX_FINAL, 0, 0};
  UINT16 len = 3;
  if (p_cb->sess_st == OBX_SESS_ACTIVE) {
    fixed[len++] = OBX_HI_SESSION_SN;
    fixed[len++] = p_cb->ssn;
  }
  if (p_cb->conn_id != OBX_INVALID_CONN_ID) {
    fixed[len++] = OBX_HI_CONN_ID;
    for (int shift = 24; shift >= 0; shift -= 8) fixed[len++] = static_cast<UINT8>(p_cb->conn_id >> shift);
  }
  p_cb->wait_auth = 0;
  BT_HDR* p_req = obx_prepend_fixed(nullptr, fixed, len);
  if (p_req == nullptr) {
    close_transport(p_cb);
    return OBX_CS_NOT_CONNECTED;
  }
  p_req->event = OBX_KIND_DISCONNECT_REQ;
  // Set by hand because the row is kKeep: on a partial send obx_ca_snd_req copies p_cb->state into
  // next_state, and CONN_RS would come back once the rest is sent.
  p_cb->state = OBX_CS_DISCNT_RS;
  const UINT8 r = obx_ca_snd_req(p_cb, p_req);
  return r != 0 ? r : OBX_CS_DISCNT_RS;
}

// An interim Continue during a Disconnect or Abort is dropped, and the wait goes on with the timer
// started anew.
UINT8 obx_ca_start_timer(tOBX_CL_CB* p_cb, BT_HDR* p_pkt) {
  free_pkt(p_pkt);
  obx_start_timer(&p_cb->ll_cb);
  return 0;
}

// A final OK while an Abort waits. An answer to an Abort carries no object: one with a Body is the
// last response of the aborted Get, sent before the server saw the Abort. Taken for the Abort's
// answer, it would leave the real one to be taken for the next request's.
UINT8 obx_ca_abort_ok(tOBX_CL_CB* p_cb, BT_HDR* p_pkt) {
  if (p_pkt != nullptr &&
      (OBX_CheckHdr(p_pkt, OBX_HI_BODY_END) != nullptr || OBX_CheckHdr(p_pkt, OBX_HI_BODY) != nullptr)) {
    OBX_TRACE_DEBUG("obx_ca_abort_ok: the aborted operation's last response, dropped");
    // The row is kKeep and the result 0, so the machine stays in ABORT_RS for the real answer.
    return obx_ca_start_timer(p_cb, p_pkt);
  }
  return obx_ca_notify(p_cb, p_pkt);
}

UINT8 obx_ca_fail_rsp(tOBX_CL_CB* p_cb, BT_HDR* p_pkt) {
  // The operation's use of single response mode ends here; the permission to use it in the next
  // one stays.
  p_cb->srm &= OBX_SRM_ENABLE;
  // A challenge is not reported as a failure: the profile gets the password event and can repeat
  // the request from OP_UNAUTH, which has rows for Put, Get, SetPath and Action.
  if (p_cb->rsp_code == OBX_RSP_UNAUTHORIZED && p_pkt != nullptr && obx_challenge_ok(p_pkt)) {
    p_cb->api_evt = OBX_PASSWORD_EVT;
    free_pkt(p_cb->p_auth);
    p_cb->p_auth = obx_dup_pkt(p_pkt);
    return OBX_CS_OP_UNAUTH;
  }
  // The FAIL rows that lead here keep the waiting state so that rsp_event can still tell the
  // operation: PUT_RS gives the Put response event. With CONNECTED stored first it would give an
  // Abort's.
  set_pending(p_cb, rsp_event(p_cb->state));
  return OBX_CS_CONNECTED;
}

// Finishes a partial send and then catches up in a fixed order: the state, the held request, then
// a queued response or the next prompt of a streaming Put. Each step relies on the state left by
// the one before. While data is left, the machine stays in PARTIAL_SENT.
UINT8 obx_ca_snd_part(tOBX_CL_CB* p_cb, BT_HDR* p_pkt) {
  free_pkt(p_pkt);
  OBX_TRACE_DEBUG("obx_ca_snd_part sess_st:%d", p_cb->sess_st);
  if (p_cb->ll_cb.p_send_fn == nullptr || !p_cb->ll_cb.p_send_fn(&p_cb->ll_cb)) return 0;
  const tOBX_HANDLE handle = handle_of(p_cb);
  obx_csm_event(p_cb, OBX_STATE_CEVT, nullptr);
  // While a session is being created, p_next_req holds the Connect, which must wait for the
  // session's answer; obx_ca_session_ok or obx_ca_session_fail sends it.
  if (p_cb->p_next_req != nullptr && p_cb->sess_st != OBX_SESS_CREATING) {
    BT_HDR* p_req = p_cb->p_next_req;
    // Cleared before the event runs, since the events it sets off can store a new held request.
    p_cb->p_next_req = nullptr;
    obx_csm_event(p_cb, req_event_of_kind(p_req->event), p_req);
  }
  if (handle_of(p_cb) != handle) return 0;  // closed meanwhile
  OBX_TRACE_DEBUG("obx_ca_snd_part state:%d, srm:0x%x", p_cb->state, p_cb->srm);
  // Responses that arrived during the partial send were queued by obx_ca_save_rsp, because they
  // can be judged just in the state now restored. One is taken per call.
  if (auto* p_rsp = static_cast<BT_HDR*>(GKI_dequeue(&p_cb->ll_cb.rx_q))) {
    obx_cl_proc_pkt(p_cb, p_rsp);
    if (handle_of(p_cb) == handle) obx_flow_control(&p_cb->ll_cb);
  } else if (p_cb->state == OBX_CS_PUT_SRM && (p_cb->srm & OBX_SRM_WAIT) == 0 && !p_cb->final) {
    // The server does not answer the parts of a streaming Put, so a Continue is made up to ask the
    // profile for the next one. The null packet tells obx_ca_notify that no response came in.
    p_cb->rsp_code = OBX_RSP_CONTINUE;
    obx_ca_notify(p_cb, nullptr);
  }
  return 0;
}

// An active session is reported first, then the connection. The row is kKeep because obx_ca_notify
// needs to see CONN_RS to choose the event.
UINT8 obx_ca_connect_ok(tOBX_CL_CB* p_cb, BT_HDR* p_pkt) {
  if (p_cb->sess_st == OBX_SESS_ACTIVE) {
    // The session's information is complete now: the profile stores it for a resume.
    obx_put_be32(&p_cb->sess_info[OBX_SESS_INFO_ID_IDX], p_cb->conn_id);
    // High byte first, the order in which obx_ca_session_ok reads it back after a resume.
    p_cb->sess_info[OBX_SESS_INFO_MTU_IDX] = static_cast<UINT8>(p_cb->ll_cb.tx_mtu >> 8);
    p_cb->sess_info[OBX_SESS_INFO_MTU_IDX + 1] = static_cast<UINT8>(p_cb->ll_cb.tx_mtu);
    tOBX_EVT_PARAM param = {};
    param.sess.sess_st = p_cb->sess_st;
    // Points into the block, so the profile has to copy what it wants to keep beyond the block's
    // life.
    param.sess.p_sess_info = p_cb->sess_info;
    param.sess.nssn = p_cb->param.ssn;
    report_no_pkt(p_cb, OBX_SESSION_RSP_EVT, p_cb->rsp_code, param);
  }
  return obx_ca_notify(p_cb, p_pkt);
}

// Ends a session exchange in one of three ways: nothing to do, a plain Connect if the server
// refused to create a session, or a local authentication failure and a closed transport.
UINT8 obx_ca_session_fail(tOBX_CL_CB* p_cb, BT_HDR* p_pkt) {
  const UINT8 old = p_cb->sess_st;
  if (old == OBX_SESS_NONE || old == OBX_SESS_SUSPENDED || old == OBX_SESS_ACTIVE) {
    // No session exchange is waiting (a timer in NOT_CONN).
    free_pkt(p_pkt);
    return 0;
  }
  // Reset before obx_ca_connect_req, so that the plain Connect goes out without a Session Sequence
  // Number.
  p_cb->sess_st = OBX_SESS_NONE;
  OBX_TRACE_DEBUG("obx_ca_session_fail, sess_st:%d->%d", old, p_cb->sess_st);
  free_pkt(p_pkt);
  const tOBX_EVT_PARAM none = {};
  // A refusal needs a real error code. 0 is the cleared value, and OK means that the answer did
  // not hold up in obx_ca_session_ok; both end in the failure below.
  if (old == OBX_SESS_CREATING && p_cb->rsp_code != OBX_RSP_OK && p_cb->rsp_code != 0) {
    // The server keeps no sessions: a plain Connect.
    report_no_pkt(p_cb, OBX_SESSION_RSP_EVT, p_cb->rsp_code, none);
    BT_HDR* p_conn = p_cb->p_next_req;
    p_cb->p_next_req = nullptr;
    p_cb->state = OBX_CS_NOT_CONNECTED;
    if (!obx_ca_connect_req(p_cb, p_conn)) {
      free_pkt(p_conn);
      close_transport(p_cb);
    }
    return 0;
  }
  report_no_pkt(p_cb, OBX_SESSION_RSP_EVT, OBX_RSP_LOCAL_AUTH_FAIL, none);
  close_transport(p_cb);
  return 0;
}

// A created session's answer: the server's address, nonce and session id, the id checked against
// the one both sides compute.
bool create_ok(tOBX_CL_CB* p_cb, const tOBX_TRIPLET* p_trip, UINT8 num) {
  // obx_find_triplet gives num for a missing tag, which is what the test below relies on.
  const UINT8 addr = obx_find_triplet(p_trip, num, OBX_TAG_SESS_PARAM_ADDR);
  const UINT8 nonce = obx_find_triplet(p_trip, num, OBX_TAG_SESS_PARAM_NONCE);
  const UINT8 sid = obx_find_triplet(p_trip, num, OBX_TAG_SESS_PARAM_SESS_ID);
  if (addr == num || nonce == num || sid == num) {
    OBX_TRACE_ERROR("Session response without address, nonce or session id");
    return false;
  }
  BD_ADDR local;
  obx_local_addr(local);
  // Writes this side's id to the front of sess_info, computed from both addresses and both nonces.
  // The later request to close the session takes the id from there.
  obx_session_id(p_cb->sess_info, local, &p_cb->sess_info[OBX_SESS_INFO_NONCE_IDX], OBX_LOCAL_NONCE_SIZE,
                 p_trip[addr].p_array, p_trip[nonce].p_array, p_trip[nonce].len);
  obx_dump_hex(p_cb->sess_info, "cl sess id", OBX_SESSION_ID_SIZE);
  obx_dump_hex(p_trip[sid].p_array, "sr sess id", OBX_SESSION_ID_SIZE);
  OBX_TRACE_DEBUG("verify session id");
  return std::memcmp(p_cb->sess_info, p_trip[sid].p_array, OBX_SESSION_ID_SIZE) == 0;
}

// A resume's answer: the next sequence number the server expects, by how the session ended.
bool resume_ok(tOBX_CL_CB* p_cb, const tOBX_TRIPLET* p_trip, UINT8 num, UINT8* p_nssn, UINT32* p_offset) {
  const UINT8 ind = obx_find_triplet(p_trip, num, OBX_TAG_SESS_PARAM_NSEQNUM);
  if (ind == num || p_trip[ind].len != 1) {
    OBX_TRACE_ERROR("RESUME:do not have valid NSSN tag");
    return false;
  }
  UINT8 nssn = p_trip[ind].p_array[0];
  const UINT8 st = p_cb->sess_info[OBX_SESS_INFO_ST_IDX];
  // In engaged mode requests and responses do not go in step, so the server's number and object
  // offset are taken as they come.
  if (p_cb->sess_info[OBX_SESS_INFO_SRM_IDX] & OBX_SRM_ENGAGE) {
    *p_offset = obx_read_obj_offset(p_trip, num);
    OBX_TRACE_DEBUG("RESUME:SRM is engaged and object offset:0x%x (0x%x)", *p_offset, p_cb->param.sess.obj_offset);
    p_cb->ssn = nssn;
  } else if (nssn == p_cb->ssn) {
    OBX_TRACE_DEBUG("RESUME:nssn matches expected ssn");
    // A Get request was taken but its answer went with the link: the request goes again with its
    // own number (the server takes that number once after a resume), so that the server's profile
    // gives the same part again instead of the next one.
    if ((st & OBX_CL_STATE_DROP) && (st & ~OBX_CL_STATE_DROP) == OBX_CS_GET_RS) p_cb->ssn--;
  } else if (st & OBX_CL_STATE_DROP) {
    OBX_TRACE_DEBUG("RESUME:link drop suspend nssn:%d cb ssn:%d", nssn, p_cb->ssn);
    // The server still expects the last request. With ssn 5 and nssn 4, ssn goes back to 4, so the
    // request can be sent again under its number. The cast makes this work around zero: ssn 0
    // matches nssn 255.
    if (nssn == static_cast<UINT8>(p_cb->ssn - 1)) {
      OBX_TRACE_DEBUG("RESUME:nssn matches expected(ssn-1)");
      p_cb->ssn--;
    } else if (nssn == static_cast<UINT8>(p_cb->ssn + 1)) {
      OBX_TRACE_DEBUG("RESUME:nssn matches expected(ssn+1)");
      // The number is lowered for the report to the profile: ssn 5 and nssn 6 are reported as 5,
      // and ssn stays 5.
      nssn--;
    } else {
      OBX_TRACE_ERROR("RESUME:bad NSSN:%d (%d)", nssn, p_cb->ssn);
      return false;
    }
  } else {
    // Without the link-drop flag both sides stopped at the same number, so anything but a match is
    // refused.
    OBX_TRACE_ERROR("RESUME:bad NSSN:%d (%d)", nssn, p_cb->ssn);
    return false;
  }
  *p_nssn = nssn;
  return true;
}

// The row has stored NOT_CONNECTED. A created session goes straight on to the Connect, a suspended
// or closed one lets the transport go, and a resumed one sets its own state from the stored
// information.
UINT8 obx_ca_session_ok(tOBX_CL_CB* p_cb, BT_HDR* p_pkt) {
  tOBX_TRIPLET trip[OBX_MAX_SESS_PARAM_TRIP];
  UINT8 num = OBX_MAX_SESS_PARAM_TRIP;
  if (!OBX_ReadTriplet(p_pkt, OBX_HI_SESSION_PARAM, trip, &num)) num = 0;
  bool ok = obx_sess_params_ok(trip, num) != FALSE;
  OBX_TRACE_DEBUG("obx_ca_session_ok sess_st: %d ssn:%d obj_offset:%d prev_state:%d", p_cb->sess_st, p_cb->ssn,
                  p_cb->param.sess.obj_offset, p_cb->prev_state);
  UINT32 timeout = 0;
  if (ok) obx_read_timeout(trip, num, &timeout, &p_cb->sess_info[OBX_SESS_INFO_TO_IDX]);
  const UINT8 old = p_cb->sess_st;
  UINT8 op = OBX_SESS_OP_NONE;
  UINT8 nssn = 0;
  UINT32 offset = 0;
  // Bad parameters are sent to the default case whatever the session status was.
  switch (ok ? old : OBX_SESS_NONE) {
    case OBX_SESS_SUSPENDING:
      p_cb->sess_st = OBX_SESS_SUSPENDED;
      p_cb->sess_info[OBX_SESS_INFO_SRM_IDX] = p_cb->srm;
      OBX_TRACE_DEBUG("suspend saved st:%d, srm:0x%x", p_cb->sess_info[OBX_SESS_INFO_ST_IDX], p_cb->srm);
      op = OBX_SESS_OP_SUSPEND;
      break;
    case OBX_SESS_CLOSING:
      p_cb->sess_st = OBX_SESS_NONE;
      op = OBX_SESS_OP_CLOSE;
      break;
    case OBX_SESS_CREATING:
      ok = create_ok(p_cb, trip, num);
      if (ok) {
        p_cb->sess_st = OBX_SESS_ACTIVE;
        // Numbering starts at 0 with the Connect that follows, which carries the header because
        // the session is already ACTIVE.
        p_cb->ssn = 0;
        OBX_TRACE_DEBUG("freeing received packet");
        free_pkt(p_pkt);
        BT_HDR* p_conn = p_cb->p_next_req;
        p_cb->p_next_req = nullptr;
        if (!obx_ca_connect_req(p_cb, p_conn)) {
          free_pkt(p_conn);
          close_transport(p_cb);
        }
        // A Connect that went out has moved the state to CONN_RS, and 0 leaves it there.
        return 0;
      }
      break;
    case OBX_SESS_RESUMING:
      ok = resume_ok(p_cb, trip, num, &nssn, &offset);
      op = OBX_SESS_OP_RESUME;
      break;
    default:
      ok = false;
      break;
  }
  OBX_TRACE_DEBUG("obx_ca_session_ok prev:%d, sess_st:%d->%d obj_offset:%d status:%d", p_cb->prev_state, old,
                  p_cb->sess_st, offset, ok);
  if (!ok) {
    if (p_cb->sess_st == OBX_SESS_CLOSING) p_cb->sess_st = OBX_SESS_NONE;
    // The state is NOT_CONNECTED by now, so this runs obx_ca_session_fail, which takes the packet.
    // A failed create arrives there with status CREATING and code OK and ends as a local
    // authentication failure.
    obx_csm_event(p_cb, OBX_TIMEOUT_CEVT, p_pkt);
    return 0;
  }
  free_pkt(p_pkt);
  tOBX_EVT_PARAM param = {};
  param.sess.ssn = p_cb->ssn;
  param.sess.sess_op = op;
  param.sess.sess_st = p_cb->sess_st;
  param.sess.p_sess_info = p_cb->sess_info;
  param.sess.timeout = timeout;
  param.sess.obj_offset = offset;
  param.sess.nssn = nssn;
  if (op != OBX_SESS_OP_RESUME) {
    report_no_pkt(p_cb, OBX_SESSION_RSP_EVT, p_cb->rsp_code, param);
    // Suspended or closed: the transport goes.
    obx_csm_event(p_cb, OBX_TX_EMPTY_CEVT, nullptr);
    return 0;
  }
  p_cb->sess_st = OBX_SESS_ACTIVE;
  param.sess.sess_st = p_cb->sess_st;
  p_cb->srm = p_cb->sess_info[OBX_SESS_INFO_SRM_IDX];
  // save_session_for_resume may have added the flag to the state, so it has to go before the value
  // is used as one.
  UINT8 new_state = static_cast<UINT8>(p_cb->sess_info[OBX_SESS_INFO_ST_IDX] & ~OBX_CL_STATE_DROP);
  OBX_TRACE_DEBUG("RESUME:info new_state:0x%x, srm:0x%x", p_cb->sess_info[OBX_SESS_INFO_ST_IDX], p_cb->srm);
  if ((p_cb->srm & OBX_SRM_ENGAGE) == 0) {
    // The interrupted operation, if any, is ended by the profile (an Abort goes out first).
    p_cb->srmp |= OBX_SRMP_SESS_FST;
    new_state = OBX_CS_CONNECTED;
  } else if (new_state == OBX_CS_GET_SRM) {
    // Makes up for the count obx_ca_srm_get_req adds when the profile asks for the next part: 7
    // becomes 6 here and 7 again there. NO_RESP holds arriving parts until that request.
    p_cb->ssn--;
    p_cb->srm |= OBX_SRM_NO_RESP;
  }
  OBX_TRACE_DEBUG("RESUME:new_state:%d, srm:0x%x", new_state, p_cb->srm);
  // The value comes from stored information; out of range it would make obx_csm_event refuse
  // further events.
  if (new_state == 0 || new_state >= OBX_CS_MAX) new_state = OBX_CS_CONNECTED;
  report_no_pkt(p_cb, OBX_SESSION_RSP_EVT, p_cb->rsp_code, param);
  // A resume has no Connect exchange to agree on a size, so the stored one is used: bytes 04 00
  // give 1024.
  const UINT16 mtu = static_cast<UINT16>((p_cb->sess_info[OBX_SESS_INFO_MTU_IDX] << 8) |
                                         p_cb->sess_info[OBX_SESS_INFO_MTU_IDX + 1]);
  p_cb->ll_cb.tx_mtu = mtu;
  OBX_TRACE_DEBUG("RESUME: tx_mtu: %d", mtu);
  // Set before the Connect response is reported, so that a request made from that callback meets
  // the restored state. The 0 returned keeps it from being overwritten.
  p_cb->state = new_state;
  tOBX_EVT_PARAM conn = {};
  conn.conn.ssn = p_cb->ssn;
  bdaddr_copy(conn.conn.peer_addr, p_cb->peer_addr);
  conn.conn.mtu = mtu;
  conn.conn.handle = handle_of(p_cb);
  report_no_pkt(p_cb, OBX_CONNECT_RSP_EVT, OBX_RSP_OK, conn);
  return 0;
}

// A Continue (or the timer) while a session request waits: a Get response that crossed a suspend
// is kept for the profile.
UINT8 obx_ca_session_cont(tOBX_CL_CB* p_cb, BT_HDR* p_pkt) {
  OBX_TRACE_DEBUG("obx_ca_session_cont sess_st:%d prev_state:%d, srm:0x%x", p_cb->sess_st, p_cb->prev_state,
                  p_cb->srm);
  // A null packet comes from the timer; the session request simply goes on waiting.
  if (p_pkt == nullptr) return 0;
  if (p_cb->sess_st == OBX_SESS_SUSPENDING && p_cb->prev_state == OBX_CS_GET_SRM) {
    // The profile has not asked for this part yet. It goes to the head of the queue, ahead of
    // later ones, until obx_ca_session_get fetches it.
    if (p_cb->srm & OBX_SRM_NO_RESP) {
      GKI_enqueue_head(&p_cb->ll_cb.rx_q, p_pkt);
      OBX_TRACE_DEBUG("obx_ca_session_cont rx_q.count:%d", p_cb->ll_cb.rx_q.count);
      return 0;
    }
    p_cb->srm |= OBX_SRM_NO_RESP;
    // Left pending, so obx_csm_event gives p_pkt to the profile; that is why it is not freed here.
    p_cb->api_evt = OBX_GET_RSP_EVT;
    OBX_TRACE_DEBUG("obx_ca_session_cont srm: 0x%x(e)", p_cb->srm);
    return 0;
  }
  // The answer to the request sent before the suspend: the profile learns it was taken (a Put's
  // part as much as a Get's), so that it neither sends it again nor loses it after the resume.
  const bool owed = p_cb->prev_state == OBX_CS_GET_RS || p_cb->prev_state == OBX_CS_PUT_RS;
  if (p_cb->sess_st == OBX_SESS_SUSPENDING && owed) {
    p_cb->api_evt = p_cb->prev_state == OBX_CS_GET_RS ? OBX_GET_RSP_EVT : OBX_PUT_RSP_EVT;
    return 0;
  }
  free_pkt(p_pkt);
  return 0;
}

// A Get made while a session request waits for its answer. If a streaming Get is being suspended,
// it releases a queued part, which comes back through obx_ca_session_cont; otherwise the request
// is dropped.
UINT8 obx_ca_session_get(tOBX_CL_CB* p_cb, BT_HDR* p_pkt) {
  OBX_TRACE_DEBUG("obx_ca_session_get sess_st:%d prev_state: %d, srm:0x%x", p_cb->sess_st, p_cb->prev_state,
                  p_cb->srm);
  if (p_cb->sess_st == OBX_SESS_SUSPENDING && p_cb->prev_state == OBX_CS_GET_SRM) return obx_ca_srm_get_req(p_cb, p_pkt);
  free_pkt(p_pkt);
  return 0;
}

UINT8 obx_ca_abort(tOBX_CL_CB* p_cb, BT_HDR* p_pkt) {
  OBX_TRACE_DEBUG("obx_ca_abort srm:0x%x srmp:0x%x", p_cb->srm, p_cb->srmp);
  // After a resume the server may still hold the interrupted operation, so the Abort is really
  // sent.
  if ((p_cb->srmp & OBX_SRMP_SESS_FST) && p_cb->sess_st != OBX_SESS_SUSPENDING) {
    // Set before sending, for a partial send would otherwise return to CONNECTED, the state the
    // row has stored.
    p_cb->state = OBX_CS_ABORT_RS;
    const UINT8 r = obx_ca_snd_req(p_cb, p_pkt);
    return r != 0 ? r : OBX_CS_ABORT_RS;
  }
  if (p_cb->sess_st == OBX_SESS_SUSPENDING) p_cb->srmp = static_cast<UINT8>(p_cb->srmp & ~OBX_SRMP_SESS_FST);
  // No operation is running: answered here, nothing goes on the air.
  p_cb->rsp_code = OBX_RSP_OK;
  // Made to agree with the OK above; if the last request had been a non-final one, the mismatch
  // test in obx_ca_notify would close the connection.
  p_cb->final = TRUE;
  return obx_ca_notify(p_cb, p_pkt);
}

UINT8 obx_ca_snd_put_req(tOBX_CL_CB* p_cb, BT_HDR* p_pkt) {
  OBX_TRACE_DEBUG("obx_ca_snd_put_req, srm:0x%x", p_cb->srm);
  const UINT8 r = obx_ca_snd_req(p_cb, p_pkt);
  // Not engaged: the result stands and the answer is awaited in PUT_RS. Engaged, the state becomes
  // PUT_SRM, by way of next_state if the send was partial.
  if ((p_cb->srm & OBX_SRM_ENGAGE) == 0) return r;
  if (r == OBX_CS_PARTIAL_SENT) {
    p_cb->next_state = OBX_CS_PUT_SRM;
    return r;
  }
  p_cb->state = OBX_CS_PUT_SRM;
  if ((p_cb->srm & OBX_SRM_WAIT) == 0) {
    p_cb->rsp_code = OBX_RSP_CONTINUE;
    std::memset(&p_cb->param, 0, 3);
    return obx_ca_notify(p_cb, nullptr);
  }
  return 0;
}

UINT8 obx_ca_snd_get_req(tOBX_CL_CB* p_cb, BT_HDR* p_pkt) {
  OBX_TRACE_DEBUG("obx_ca_snd_get_req srm:0x%x", p_cb->srm);
  UINT8 r = obx_ca_snd_req(p_cb, p_pkt);
  // Being allowed is enough to go to GET_SRM. Whether the server joins in shows in its first
  // response, and obx_ca_srm_get_notify falls back to GET if it does not.
  if (p_cb->srm & OBX_SRM_ENABLE) {
    if (r == OBX_CS_PARTIAL_SENT) p_cb->next_state = OBX_CS_GET_SRM;
    else r = OBX_CS_GET_SRM;
  }
  // The profile has just asked for a part, so the first response is delivered rather than held.
  p_cb->srm = static_cast<UINT8>(p_cb->srm & ~OBX_SRM_NO_RESP);
  OBX_TRACE_DEBUG("srm:0x%x", p_cb->srm);
  return r;
}

// An Action or Abort in the middle of a stream. A response still queued after the send belongs to
// the operation given up, so it is dropped, provided the block still serves the same connection.
UINT8 obx_ca_srm_snd_req(tOBX_CL_CB* p_cb, BT_HDR* p_pkt) {
  p_cb->srm = static_cast<UINT8>(p_cb->srm & ~OBX_SRM_NO_RESP);
  const tOBX_HANDLE handle = handle_of(p_cb);
  const UINT8 r = obx_ca_snd_req(p_cb, p_pkt);
  OBX_TRACE_DEBUG("obx_ca_srm_snd_req rx_q.count: %d, srm:0x%x", p_cb->ll_cb.rx_q.count, p_cb->srm);
  if (handle_of(p_cb) == handle) {
    if (void* p = GKI_dequeue(&p_cb->ll_cb.rx_q)) {
      GKI_freebuf(p);
      obx_flow_control(&p_cb->ll_cb);
    }
  }
  return r;
}

UINT8 obx_ca_srm_put_req(tOBX_CL_CB* p_cb, BT_HDR* p_pkt) {
  const UINT8 r = obx_ca_snd_req(p_cb, p_pkt);
  OBX_TRACE_DEBUG("obx_ca_srm_put_req state:%d srm:0x%x, final:%d rsp_code:0x%x", p_cb->state, p_cb->srm, p_cb->final,
                  p_cb->rsp_code);
  // After a partial send obx_ca_snd_part does the prompting, a final part is answered by the
  // server, and WAIT means that the server's answer must come first.
  if (r == OBX_CS_PARTIAL_SENT || p_cb->final || (p_cb->srm & OBX_SRM_WAIT)) return r;
  // Streaming: the profile is asked for the next part at once, nobody answers in between.
  p_cb->rsp_code = OBX_RSP_CONTINUE;
  return obx_ca_notify(p_cb, nullptr);
}

// The profile's request for the next streamed part. It counts in the session's numbering although
// nothing goes on the air, and it delivers one queued part if there is one.
UINT8 obx_ca_srm_get_req(tOBX_CL_CB* p_cb, BT_HDR* p_pkt) {
  OBX_TRACE_DEBUG("obx_ca_srm_get_req sess_st: %d, rx_q.count: %d, srm:0x%x", p_cb->sess_st, p_cb->ll_cb.rx_q.count,
                  p_cb->srm);
  obx_start_timer(&p_cb->ll_cb);
  // Cleared before the queued part is processed, or obx_ca_srm_get_notify would put it back on the
  // queue.
  p_cb->srm = static_cast<UINT8>(p_cb->srm & ~OBX_SRM_NO_RESP);
  if (p_cb->sess_st == OBX_SESS_ACTIVE) p_cb->ssn++;
  free_pkt(p_pkt);  // the server streams on its own: nothing is sent
  const tOBX_HANDLE handle = handle_of(p_cb);
  if (auto* p_rsp = static_cast<BT_HDR*>(GKI_dequeue(&p_cb->ll_cb.rx_q))) {
    OBX_TRACE_DEBUG("obx_ca_srm_get_req rx_q.count: %d", p_cb->ll_cb.rx_q.count);
    obx_cl_proc_pkt(p_cb, p_rsp);
  }
  if (handle_of(p_cb) == handle) obx_flow_control(&p_cb->ll_cb);
  OBX_TRACE_DEBUG("obx_ca_srm_get_req srm:0x%x", p_cb->srm);
  return 0;
}

UINT8 obx_ca_srm_put_notify(tOBX_CL_CB* p_cb, BT_HDR* p_pkt) {
  OBX_TRACE_DEBUG("obx_ca_srm_put_notify srm: 0x%x, srmp: 0x%x", p_cb->srm, p_cb->srmp);
  return obx_ca_notify(p_cb, p_pkt);
}

UINT8 obx_ca_srm_get_notify(tOBX_CL_CB* p_cb, BT_HDR* p_pkt) {
  OBX_TRACE_DEBUG("obx_ca_srm_get_notify srm: 0x%x", p_cb->srm);
  p_cb->srm = static_cast<UINT8>(p_cb->srm & ~OBX_SRM_WAIT);
  if ((p_cb->srm & OBX_SRM_ENGAGE) == 0) {
    // The server did not engage: a plain Get. The state is GET before the profile hears of the
    // response, so that its next request, made from the callback, is sent.
    p_cb->state = OBX_CS_GET;
    return obx_ca_notify(p_cb, p_pkt);
  }
  if (p_cb->srm & OBX_SRM_NO_RESP) {
    // The profile has not asked for the previous part yet: hold this one.
    GKI_enqueue_head(&p_cb->ll_cb.rx_q, p_pkt);
    OBX_TRACE_DEBUG("obx_ca_srm_get_notify rx_q.count:%d", p_cb->ll_cb.rx_q.count);
    return 0;
  }
  // The server wants to be asked before it goes on, so a Get goes out for the following part,
  // unless this packet already has the object's end.
  if ((p_cb->srmp & OBX_SRMP_WAIT) && p_pkt != nullptr && OBX_CheckHdr(p_pkt, OBX_HI_BODY_END) == nullptr) {
    OBX_TRACE_DEBUG("obx_ca_srm_get_notify - Resending Get Request (SRMP=1), hdl %x", handle_of(p_cb));
    obx_resend_get_req_msg(handle_of(p_cb));
  }
  // Cleared so that obx_ca_notify does not turn it into WAIT.
  p_cb->srmp = static_cast<UINT8>(p_cb->srmp & ~OBX_SRMP_WAIT);
  // Set before the report, because a Get from inside the callback clears it again; set afterwards,
  // it would hold back a part already asked for.
  p_cb->srm |= OBX_SRM_NO_RESP;
  const UINT8 r = obx_ca_notify(p_cb, p_pkt);
  OBX_TRACE_DEBUG("obx_ca_srm_get_notify srm: 0x%x(e) state:%s", p_cb->srm, obx_cl_state_name(p_cb->state));
  return r;
}

UINT8 obx_ca_save_rsp(tOBX_CL_CB* p_cb, BT_HDR* p_pkt) {
  if (p_pkt != nullptr) obx_queue_rx(&p_cb->ll_cb, p_pkt);
  return 0;
}

UINT8 obx_ca_save_req(tOBX_CL_CB* p_cb, BT_HDR* p_pkt) {
  // One request can be held, and a newer one replaces it. If a Session request is followed by an
  // Abort, the Abort alone is sent.
  if (p_cb->p_next_req != nullptr) {
    OBX_TRACE_WARNING("free next req: 0x%x", p_cb->p_next_req);
    GKI_freebuf(p_cb->p_next_req);
  }
  p_cb->p_next_req = p_pkt;
  return 0;
}

// Reports a response according to the state it is seen in. A Continue is reported at once, since
// the state already allows the next request; the final answer of an operation is left pending
// until CONNECTED is stored.
UINT8 obx_ca_notify(tOBX_CL_CB* p_cb, BT_HDR* p_pkt) {
  const UINT8 state = p_cb->state;
  const tOBX_EVENT event = rsp_event(state);
  OBX_TRACE_DEBUG("obx_ca_notify state: %s, prev_state: %s, rsp:0x%x, sess_st:%d, event:%d srm:0x%x",
                  obx_cl_state_name(state), obx_cl_state_name(p_cb->prev_state), p_cb->rsp_code, p_cb->sess_st, event,
                  p_cb->srm);
  const bool cont = p_cb->rsp_code == OBX_RSP_CONTINUE;
  // Two mismatches: a final Put answered with Continue, or a non-final request answered with
  // another code than Continue. A final Get may get Continue, as the server can have more to send.
  if ((p_cb->final && cont && is_put_state(state)) || (!p_cb->final && !cont)) {
    OBX_TRACE_ERROR("final:%d on the request mismatch the responde code:0x%x", p_cb->final, p_cb->rsp_code);
    // The event was chosen above, so the move to NOT_CONNECTED does not change what is reported;
    // the TX_EMPTY event then closes the transport.
    p_cb->next_state = OBX_CS_NOT_CONNECTED;
    obx_csm_event(p_cb, OBX_STATE_CEVT, nullptr);
    report(p_cb, event, p_pkt);
    obx_csm_event(p_cb, OBX_TX_EMPTY_CEVT, nullptr);
    return 0;
  }
  if (event == 0) {
    free_pkt(p_pkt);
    return 0;
  }
  switch (state) {
    case OBX_CS_NOT_CONNECTED:
      // NOT_CONNECTED is what the row has stored; prev_state shows that this is a Disconnect's
      // answer. The transport stays up for the session close, and obx_ca_session_ok drops it
      // afterwards.
      if (p_cb->sess_st == OBX_SESS_ACTIVE && p_cb->prev_state == OBX_CS_DISCNT_RS) {
        if (BT_HDR* p_close = obx_ca_close_sess_req(p_cb)) {
          // The session is closed before the profile hears of the disconnect.
          obx_csm_event(p_cb, OBX_SESSION_REQ_CEVT, p_close);
          report(p_cb, event, p_pkt);
          return 0;
        }
      }
      report(p_cb, event, p_pkt);
      obx_csm_event(p_cb, OBX_TX_EMPTY_CEVT, nullptr);
      return 0;
    case OBX_CS_CONN_RS:
      // obx_cl_proc_pkt sets this code when the server's digest fails. The state is still CONN_RS,
      // so the event below runs obx_ca_start_disconnect.
      if (p_cb->rsp_code == OBX_RSP_LOCAL_AUTH_FAIL) {
        report(p_cb, event, p_pkt);
        obx_csm_event(p_cb, OBX_DISCNT_REQ_CEVT, nullptr);
        return 0;
      }
      set_pending(p_cb, event);
      return OBX_CS_CONNECTED;
    case OBX_CS_ABORT_RS:
      p_cb->srm &= OBX_SRM_ENABLE;
      OBX_TRACE_DEBUG("(ab) disengage srm:0x%x", p_cb->srm);
      set_pending(p_cb, event);
      return OBX_CS_CONNECTED;
    case OBX_CS_PUT_RS:
    case OBX_CS_GET_RS:
    case OBX_CS_PUT:
    case OBX_CS_GET:
    case OBX_CS_PUT_SRM:
    case OBX_CS_GET_SRM:
      if (cont) {
        if (p_cb->srm & OBX_SRM_ENGAGE) {
          // The server has engaged: the state stored by the Continue row, PUT or GET, is changed
          // to its streaming twin.
          if (p_cb->state == OBX_CS_PUT) p_cb->state = OBX_CS_PUT_SRM;
          else if (p_cb->state == OBX_CS_GET) p_cb->state = OBX_CS_GET_SRM;
          // A null packet is a prompt the machine made itself. A real response while WAIT is clear
          // has no place in a streaming Put.
          if (p_cb->state == OBX_CS_PUT_SRM && p_pkt != nullptr && (p_cb->srm & OBX_SRM_WAIT) == 0) {
            OBX_TRACE_ERROR("unexpected PUT response. disconnect now!!");
            GKI_freebuf(p_pkt);
            close_transport(p_cb);
            return 0;
          }
        }
        p_cb->srm = static_cast<UINT8>(p_cb->srm & ~OBX_SRM_WAIT);
        // The server's wish to wait counts for one response: WAIT has just been dropped and is set
        // again if this response asks anew.
        if (p_cb->srmp != 0) {
          p_cb->srm |= OBX_SRM_WAIT;
          p_cb->srmp = 0;
        }
        // The profile may send its next request from this callback, so 0 is returned to leave the
        // state that request stored.
        report(p_cb, event, p_pkt);
        return 0;
      }
      p_cb->srm &= OBX_SRM_ENABLE;
      OBX_TRACE_DEBUG("disengage srm:0x%x", p_cb->srm);
      set_pending(p_cb, event);
      return OBX_CS_CONNECTED;
    default:
      set_pending(p_cb, event);
      return OBX_CS_CONNECTED;
  }
}

// ----- The table ------------------------------------------------------------------------------------------

using Row = sm::Row<tOBX_CL_ACT>;
// Rows with kKeep leave the next state to the action or let it see the waiting state, as PUT_RS
// with OK. A pair without a row is ignored: a second Put in PUT_RS is dropped, and a timeout there
// does nothing.
constexpr UINT8 kKeep = sm::kKeepState;

// clang-format off
const Row kClientRows[] = {
    {OBX_CS_NOT_CONNECTED, OBX_CONNECT_REQ_CEVT, obx_ca_snd_req,          OBX_CS_CONN_RS},
    {OBX_CS_NOT_CONNECTED, OBX_SESSION_REQ_CEVT, obx_ca_snd_req,          OBX_CS_SESS_RS},
    {OBX_CS_NOT_CONNECTED, OBX_PORT_CLOSE_CEVT,  obx_ca_connect_error,    OBX_CS_NOT_CONNECTED},
    {OBX_CS_NOT_CONNECTED, OBX_TX_EMPTY_CEVT,    obx_ca_close_port,       OBX_CS_NOT_CONNECTED},
    {OBX_CS_NOT_CONNECTED, OBX_STATE_CEVT,       obx_ca_state,            kKeep},
    {OBX_CS_NOT_CONNECTED, OBX_TIMEOUT_CEVT,     obx_ca_session_fail,     OBX_CS_NOT_CONNECTED},

    {OBX_CS_SESS_RS,       OBX_DISCNT_REQ_CEVT,  obx_ca_close_port,       OBX_CS_NOT_CONNECTED},
    {OBX_CS_SESS_RS,       OBX_GET_REQ_CEVT,     obx_ca_session_get,      OBX_CS_SESS_RS},
    {OBX_CS_SESS_RS,       OBX_OK_CFM_CEVT,      obx_ca_session_ok,       OBX_CS_NOT_CONNECTED},
    {OBX_CS_SESS_RS,       OBX_CONT_CFM_CEVT,    obx_ca_session_cont,     OBX_CS_SESS_RS},
    {OBX_CS_SESS_RS,       OBX_FAIL_CFM_CEVT,    obx_ca_session_fail,     OBX_CS_NOT_CONNECTED},
    {OBX_CS_SESS_RS,       OBX_PORT_CLOSE_CEVT,  obx_ca_connect_error,    OBX_CS_NOT_CONNECTED},
    {OBX_CS_SESS_RS,       OBX_STATE_CEVT,       obx_ca_state,            kKeep},
    {OBX_CS_SESS_RS,       OBX_TIMEOUT_CEVT,     obx_ca_session_cont,     OBX_CS_SESS_RS},

    {OBX_CS_CONN_RS,       OBX_DISCNT_REQ_CEVT,  obx_ca_start_disconnect, kKeep},
    {OBX_CS_CONN_RS,       OBX_OK_CFM_CEVT,      obx_ca_connect_ok,       kKeep},
    {OBX_CS_CONN_RS,       OBX_FAIL_CFM_CEVT,    obx_ca_connect_fail,     OBX_CS_UNAUTH},
    {OBX_CS_CONN_RS,       OBX_PORT_CLOSE_CEVT,  obx_ca_connect_error,    OBX_CS_NOT_CONNECTED},
    {OBX_CS_CONN_RS,       OBX_STATE_CEVT,       obx_ca_state,            kKeep},
    {OBX_CS_CONN_RS,       OBX_TIMEOUT_CEVT,     obx_ca_close_port,       OBX_CS_NOT_CONNECTED},

    {OBX_CS_UNAUTH,        OBX_CONNECT_REQ_CEVT, obx_ca_snd_req,          OBX_CS_CONN_RS},
    {OBX_CS_UNAUTH,        OBX_DISCNT_REQ_CEVT,  obx_ca_close_port,       OBX_CS_NOT_CONNECTED},
    {OBX_CS_UNAUTH,        OBX_PORT_CLOSE_CEVT,  obx_ca_connect_error,    OBX_CS_NOT_CONNECTED},
    {OBX_CS_UNAUTH,        OBX_STATE_CEVT,       obx_ca_state,            kKeep},

    {OBX_CS_CONNECTED,     OBX_SESSION_REQ_CEVT, obx_ca_snd_req,          OBX_CS_SESS_RS},
    {OBX_CS_CONNECTED,     OBX_DISCNT_REQ_CEVT,  obx_ca_snd_req,          OBX_CS_DISCNT_RS},
    {OBX_CS_CONNECTED,     OBX_PUT_REQ_CEVT,     obx_ca_snd_put_req,      OBX_CS_PUT_RS},
    {OBX_CS_CONNECTED,     OBX_GET_REQ_CEVT,     obx_ca_snd_get_req,      OBX_CS_GET_RS},
    {OBX_CS_CONNECTED,     OBX_SETPATH_REQ_CEVT, obx_ca_snd_req,          OBX_CS_SETPATH_RS},
    {OBX_CS_CONNECTED,     OBX_ACTION_REQ_CEVT,  obx_ca_snd_req,          OBX_CS_ACTION_RS},
    {OBX_CS_CONNECTED,     OBX_ABORT_REQ_CEVT,   obx_ca_abort,            OBX_CS_CONNECTED},
    {OBX_CS_CONNECTED,     OBX_PORT_CLOSE_CEVT,  obx_ca_connect_error,    OBX_CS_NOT_CONNECTED},
    {OBX_CS_CONNECTED,     OBX_STATE_CEVT,       obx_ca_state,            kKeep},

    {OBX_CS_DISCNT_RS,     OBX_DISCNT_REQ_CEVT,  obx_ca_close_port,       OBX_CS_NOT_CONNECTED},
    {OBX_CS_DISCNT_RS,     OBX_OK_CFM_CEVT,      obx_ca_notify,           OBX_CS_NOT_CONNECTED},
    {OBX_CS_DISCNT_RS,     OBX_CONT_CFM_CEVT,    obx_ca_start_timer,      OBX_CS_DISCNT_RS},
    {OBX_CS_DISCNT_RS,     OBX_FAIL_CFM_CEVT,    obx_ca_close_port,       OBX_CS_NOT_CONNECTED},
    {OBX_CS_DISCNT_RS,     OBX_PORT_CLOSE_CEVT,  obx_ca_connect_error,    OBX_CS_NOT_CONNECTED},
    {OBX_CS_DISCNT_RS,     OBX_STATE_CEVT,       obx_ca_state,            kKeep},
    {OBX_CS_DISCNT_RS,     OBX_TIMEOUT_CEVT,     obx_ca_close_port,       OBX_CS_NOT_CONNECTED},

    {OBX_CS_OP_UNAUTH,     OBX_DISCNT_REQ_CEVT,  obx_ca_close_port,       OBX_CS_NOT_CONNECTED},
    {OBX_CS_OP_UNAUTH,     OBX_PUT_REQ_CEVT,     obx_ca_snd_req,          OBX_CS_PUT_RS},
    {OBX_CS_OP_UNAUTH,     OBX_GET_REQ_CEVT,     obx_ca_snd_req,          OBX_CS_GET_RS},
    {OBX_CS_OP_UNAUTH,     OBX_SETPATH_REQ_CEVT, obx_ca_snd_req,          OBX_CS_SETPATH_RS},
    {OBX_CS_OP_UNAUTH,     OBX_ACTION_REQ_CEVT,  obx_ca_snd_req,          OBX_CS_ACTION_RS},
    {OBX_CS_OP_UNAUTH,     OBX_ABORT_REQ_CEVT,   nullptr,                 OBX_CS_CONNECTED},
    {OBX_CS_OP_UNAUTH,     OBX_PORT_CLOSE_CEVT,  obx_ca_connect_error,    OBX_CS_NOT_CONNECTED},
    {OBX_CS_OP_UNAUTH,     OBX_STATE_CEVT,       obx_ca_state,            kKeep},

    {OBX_CS_SETPATH_RS,    OBX_DISCNT_REQ_CEVT,  obx_ca_snd_req,          OBX_CS_DISCNT_RS},
    {OBX_CS_SETPATH_RS,    OBX_OK_CFM_CEVT,      obx_ca_notify,           kKeep},
    {OBX_CS_SETPATH_RS,    OBX_FAIL_CFM_CEVT,    obx_ca_fail_rsp,         kKeep},
    {OBX_CS_SETPATH_RS,    OBX_PORT_CLOSE_CEVT,  obx_ca_connect_error,    OBX_CS_NOT_CONNECTED},
    {OBX_CS_SETPATH_RS,    OBX_STATE_CEVT,       obx_ca_state,            kKeep},

    {OBX_CS_ACTION_RS,     OBX_DISCNT_REQ_CEVT,  obx_ca_snd_req,          OBX_CS_DISCNT_RS},
    {OBX_CS_ACTION_RS,     OBX_OK_CFM_CEVT,      obx_ca_notify,           kKeep},
    {OBX_CS_ACTION_RS,     OBX_FAIL_CFM_CEVT,    obx_ca_fail_rsp,         kKeep},
    {OBX_CS_ACTION_RS,     OBX_PORT_CLOSE_CEVT,  obx_ca_connect_error,    OBX_CS_NOT_CONNECTED},
    {OBX_CS_ACTION_RS,     OBX_STATE_CEVT,       obx_ca_state,            kKeep},

    {OBX_CS_ABORT_RS,      OBX_DISCNT_REQ_CEVT,  obx_ca_snd_req,          OBX_CS_DISCNT_RS},
    {OBX_CS_ABORT_RS,      OBX_OK_CFM_CEVT,      obx_ca_abort_ok,         kKeep},
    {OBX_CS_ABORT_RS,      OBX_CONT_CFM_CEVT,    obx_ca_start_timer,      OBX_CS_ABORT_RS},
    {OBX_CS_ABORT_RS,      OBX_FAIL_CFM_CEVT,    obx_ca_notify,           OBX_CS_CONNECTED},
    {OBX_CS_ABORT_RS,      OBX_PORT_CLOSE_CEVT,  obx_ca_connect_error,    OBX_CS_NOT_CONNECTED},
    {OBX_CS_ABORT_RS,      OBX_STATE_CEVT,       obx_ca_state,            kKeep},

    {OBX_CS_PUT_RS,        OBX_SESSION_REQ_CEVT, obx_ca_snd_req,          OBX_CS_SESS_RS},
    {OBX_CS_PUT_RS,        OBX_DISCNT_REQ_CEVT,  obx_ca_close_port,       OBX_CS_NOT_CONNECTED},
    {OBX_CS_PUT_RS,        OBX_ACTION_REQ_CEVT,  obx_ca_snd_req,          OBX_CS_ABORT_RS},
    {OBX_CS_PUT_RS,        OBX_ABORT_REQ_CEVT,   obx_ca_snd_req,          OBX_CS_ABORT_RS},
    {OBX_CS_PUT_RS,        OBX_OK_CFM_CEVT,      obx_ca_notify,           kKeep},
    {OBX_CS_PUT_RS,        OBX_CONT_CFM_CEVT,    obx_ca_notify,           OBX_CS_PUT},
    {OBX_CS_PUT_RS,        OBX_FAIL_CFM_CEVT,    obx_ca_fail_rsp,         kKeep},
    {OBX_CS_PUT_RS,        OBX_PORT_CLOSE_CEVT,  obx_ca_connect_error,    OBX_CS_NOT_CONNECTED},
    {OBX_CS_PUT_RS,        OBX_STATE_CEVT,       obx_ca_state,            kKeep},

    {OBX_CS_GET_RS,        OBX_SESSION_REQ_CEVT, obx_ca_snd_req,          OBX_CS_SESS_RS},
    {OBX_CS_GET_RS,        OBX_DISCNT_REQ_CEVT,  obx_ca_close_port,       OBX_CS_NOT_CONNECTED},
    {OBX_CS_GET_RS,        OBX_ACTION_REQ_CEVT,  obx_ca_snd_req,          OBX_CS_ABORT_RS},
    {OBX_CS_GET_RS,        OBX_ABORT_REQ_CEVT,   obx_ca_snd_req,          OBX_CS_ABORT_RS},
    {OBX_CS_GET_RS,        OBX_OK_CFM_CEVT,      obx_ca_notify,           kKeep},
    {OBX_CS_GET_RS,        OBX_CONT_CFM_CEVT,    obx_ca_notify,           OBX_CS_GET},
    {OBX_CS_GET_RS,        OBX_FAIL_CFM_CEVT,    obx_ca_fail_rsp,         kKeep},
    {OBX_CS_GET_RS,        OBX_PORT_CLOSE_CEVT,  obx_ca_connect_error,    OBX_CS_NOT_CONNECTED},
    {OBX_CS_GET_RS,        OBX_STATE_CEVT,       obx_ca_state,            kKeep},

    {OBX_CS_PUT,           OBX_SESSION_REQ_CEVT, obx_ca_snd_req,          OBX_CS_SESS_RS},
    {OBX_CS_PUT,           OBX_DISCNT_REQ_CEVT,  obx_ca_close_port,       OBX_CS_NOT_CONNECTED},
    {OBX_CS_PUT,           OBX_PUT_REQ_CEVT,     obx_ca_snd_req,          OBX_CS_PUT_RS},
    {OBX_CS_PUT,           OBX_ACTION_REQ_CEVT,  obx_ca_snd_req,          OBX_CS_ABORT_RS},
    {OBX_CS_PUT,           OBX_ABORT_REQ_CEVT,   obx_ca_snd_req,          OBX_CS_ABORT_RS},
    {OBX_CS_PUT,           OBX_PORT_CLOSE_CEVT,  obx_ca_connect_error,    OBX_CS_NOT_CONNECTED},
    {OBX_CS_PUT,           OBX_STATE_CEVT,       obx_ca_state,            kKeep},

    {OBX_CS_GET,           OBX_SESSION_REQ_CEVT, obx_ca_snd_req,          OBX_CS_SESS_RS},
    {OBX_CS_GET,           OBX_DISCNT_REQ_CEVT,  obx_ca_close_port,       OBX_CS_NOT_CONNECTED},
    {OBX_CS_GET,           OBX_GET_REQ_CEVT,     obx_ca_snd_req,          OBX_CS_GET_RS},
    {OBX_CS_GET,           OBX_ACTION_REQ_CEVT,  obx_ca_snd_req,          OBX_CS_ABORT_RS},
    {OBX_CS_GET,           OBX_ABORT_REQ_CEVT,   obx_ca_snd_req,          OBX_CS_ABORT_RS},
    {OBX_CS_GET,           OBX_PORT_CLOSE_CEVT,  obx_ca_connect_error,    OBX_CS_NOT_CONNECTED},
    {OBX_CS_GET,           OBX_STATE_CEVT,       obx_ca_state,            kKeep},

    {OBX_CS_PUT_SRM,       OBX_SESSION_REQ_CEVT, obx_ca_snd_req,          OBX_CS_SESS_RS},
    {OBX_CS_PUT_SRM,       OBX_DISCNT_REQ_CEVT,  obx_ca_close_port,       OBX_CS_NOT_CONNECTED},
    {OBX_CS_PUT_SRM,       OBX_PUT_REQ_CEVT,     obx_ca_srm_put_req,      OBX_CS_PUT_SRM},
    {OBX_CS_PUT_SRM,       OBX_ACTION_REQ_CEVT,  obx_ca_srm_snd_req,      OBX_CS_ABORT_RS},
    {OBX_CS_PUT_SRM,       OBX_ABORT_REQ_CEVT,   obx_ca_srm_snd_req,      OBX_CS_ABORT_RS},
    {OBX_CS_PUT_SRM,       OBX_OK_CFM_CEVT,      obx_ca_notify,           kKeep},
    {OBX_CS_PUT_SRM,       OBX_CONT_CFM_CEVT,    obx_ca_srm_put_notify,   OBX_CS_PUT_SRM},
    {OBX_CS_PUT_SRM,       OBX_FAIL_CFM_CEVT,    obx_ca_fail_rsp,         kKeep},
    {OBX_CS_PUT_SRM,       OBX_PORT_CLOSE_CEVT,  obx_ca_connect_error,    OBX_CS_NOT_CONNECTED},
    {OBX_CS_PUT_SRM,       OBX_STATE_CEVT,       obx_ca_state,            kKeep},

    {OBX_CS_GET_SRM,       OBX_SESSION_REQ_CEVT, obx_ca_snd_req,          OBX_CS_SESS_RS},
    {OBX_CS_GET_SRM,       OBX_DISCNT_REQ_CEVT,  obx_ca_close_port,       OBX_CS_NOT_CONNECTED},
    {OBX_CS_GET_SRM,       OBX_GET_REQ_CEVT,     obx_ca_srm_get_req,      OBX_CS_GET_SRM},
    {OBX_CS_GET_SRM,       OBX_ACTION_REQ_CEVT,  obx_ca_srm_snd_req,      OBX_CS_ABORT_RS},
    {OBX_CS_GET_SRM,       OBX_ABORT_REQ_CEVT,   obx_ca_srm_snd_req,      OBX_CS_ABORT_RS},
    {OBX_CS_GET_SRM,       OBX_OK_CFM_CEVT,      obx_ca_notify,           kKeep},
    {OBX_CS_GET_SRM,       OBX_CONT_CFM_CEVT,    obx_ca_srm_get_notify,   OBX_CS_GET_SRM},
    {OBX_CS_GET_SRM,       OBX_FAIL_CFM_CEVT,    obx_ca_fail_rsp,         kKeep},
    {OBX_CS_GET_SRM,       OBX_PORT_CLOSE_CEVT,  obx_ca_connect_error,    OBX_CS_NOT_CONNECTED},
    {OBX_CS_GET_SRM,       OBX_STATE_CEVT,       obx_ca_state,            kKeep},

    {OBX_CS_PARTIAL_SENT,  OBX_SESSION_REQ_CEVT, obx_ca_save_req,         OBX_CS_PARTIAL_SENT},
    {OBX_CS_PARTIAL_SENT,  OBX_DISCNT_REQ_CEVT,  obx_ca_close_port,       OBX_CS_NOT_CONNECTED},
    {OBX_CS_PARTIAL_SENT,  OBX_ACTION_REQ_CEVT,  obx_ca_save_req,         OBX_CS_PARTIAL_SENT},
    {OBX_CS_PARTIAL_SENT,  OBX_ABORT_REQ_CEVT,   obx_ca_save_req,         OBX_CS_PARTIAL_SENT},
    {OBX_CS_PARTIAL_SENT,  OBX_OK_CFM_CEVT,      obx_ca_save_rsp,         kKeep},
    {OBX_CS_PARTIAL_SENT,  OBX_CONT_CFM_CEVT,    obx_ca_save_rsp,         kKeep},
    {OBX_CS_PARTIAL_SENT,  OBX_FAIL_CFM_CEVT,    obx_ca_save_rsp,         kKeep},
    {OBX_CS_PARTIAL_SENT,  OBX_PORT_CLOSE_CEVT,  obx_ca_connect_error,    OBX_CS_NOT_CONNECTED},
    {OBX_CS_PARTIAL_SENT,  OBX_FCS_SET_CEVT,     obx_ca_snd_part,         kKeep},
    {OBX_CS_PARTIAL_SENT,  OBX_STATE_CEVT,       obx_ca_state,            kKeep},
};
// clang-format on

}  // namespace

const char* obx_cl_state_name(UINT8 state) { return state < OBX_CS_MAX ? kStateNames[state] : "?"; }

void obx_csm_event(tOBX_CL_CB* p_cb, UINT8 event, BT_HDR* p_pkt) {
  if (p_cb->state == OBX_CS_NULL || p_cb->state >= OBX_CS_MAX) {
    OBX_TRACE_WARNING("Invalid state: %d", p_cb->state);
    free_pkt(p_pkt);
    return;
  }
  OBX_TRACE_DEBUG("Client Handle 0x%x, State: %s, event: %s srm:0x%x", handle_of(p_cb), obx_cl_state_name(p_cb->state),
                  event_name(event), p_cb->srm);
  const Row* p_row = sm::Find(kClientRows, p_cb->state, event);
  if (p_row == nullptr) {
    OBX_TRACE_WARNING("Ignore event %s(%d) in state %s(%d)", event_name(event), event, obx_cl_state_name(p_cb->state),
                      p_cb->state);
    free_pkt(p_pkt);
    return;
  }
  sm::RunStoreFirst(*p_row, &p_cb->state, &p_cb->prev_state,
                    [p_cb, p_pkt](tOBX_CL_ACT action) { return action(p_cb, p_pkt); });
  if (p_cb->api_evt != 0) {
    // The pending report is cleared before the profile runs: a request it makes from the callback
    // leaves and reports its own.
    const tOBX_EVENT event_out = p_cb->api_evt;
    const UINT8 rsp_code = p_cb->rsp_code;
    const tOBX_EVT_PARAM param = p_cb->param;
    p_cb->api_evt = 0;
    // Back to 0, which obx_ca_session_fail does not take for a refusal by the server.
    p_cb->rsp_code = 0;
    std::memset(&p_cb->param, 0, sizeof(p_cb->param));
    if (p_cb->p_cback != nullptr) p_cb->p_cback(handle_of(p_cb), event_out, rsp_code, param, p_pkt);
    else free_pkt(p_pkt);
  } else if (p_row->action == nullptr) {
    // An Abort in OP_UNAUTH is such a row: the state changes to CONNECTED without anything being
    // sent or reported.
    free_pkt(p_pkt);
  }
  OBX_TRACE_DEBUG("result state = %s/%d", obx_cl_state_name(p_cb->state), p_cb->state);
}

// The way in for a response. It fills rsp_code, param, srm and srmp before the event, because the
// actions read them; sm_evt in the packet's receive header picks the event. The packet is taken
// over.
void obx_cl_proc_pkt(tOBX_CL_CB* p_cb, BT_HDR* p_pkt) {
  OBX_TRACE_DEBUG("obx_cl_proc_pkt 0x%x srm:0x%x, sess_st:%d", handle_of(p_cb), p_cb->srm, p_cb->sess_st);
  const UINT8* p = obx_pkt_data(p_pkt);
  p_cb->rsp_code = static_cast<UINT8>(p[0] & ~OBX_FINAL);
  p_pkt->event = OBX_KIND_PUT_RSP;
  if (p_cb->state == OBX_CS_CONN_RS) {
    // One byte of code, two of length, one of version, one of flags and two of packet size, which
    // is why the size is read at offset 5.
    constexpr UINT16 kConnectFixedLen = 7;
    if (p_pkt->len < kConnectFixedLen) {
      // A Connect response without its fixed part: the connect failed.
      OBX_TRACE_ERROR("short Connect response (%d bytes): closing", p_pkt->len);
      GKI_freebuf(p_pkt);
      close_transport(p_cb);
      // This event frees the block through obx_ca_connect_error, so p_cb must not be used after
      // it.
      obx_csm_event(p_cb, OBX_PORT_CLOSE_CEVT, nullptr);
      return;
    }
    p_pkt->event = OBX_KIND_CONNECT_RSP;
    BeReader r(p + 5, 2);
    UINT16 mtu = r.U16();
    if (mtu > OBX_MAX_MTU) mtu = OBX_MAX_MTU;
    if (mtu == 0) mtu = OBX_MIN_MTU;
    p_cb->param.conn.handle = handle_of(p_cb);
    p_cb->param.conn.mtu = mtu;
    bdaddr_copy(p_cb->param.conn.peer_addr, p_cb->peer_addr);
    p_cb->ll_cb.tx_mtu = mtu;
    UINT32 conn_id = 0;
    if (OBX_Read4ByteHdr(p_pkt, OBX_HI_CONN_ID, &conn_id)) {
      p_cb->conn_id = conn_id;
      OBX_TRACE_DEBUG("Connection ID: 0x%x", conn_id);
    }
  }
  if (p_cb->sess_st == OBX_SESS_ACTIVE) {
    UINT8 ssn = 0;
    if (OBX_Read1ByteHdr(p_pkt, OBX_HI_SESSION_SN, &ssn)) {
      // set_pending later makes this the number for the next request.
      p_cb->param.ssn = ssn;
      OBX_TRACE_DEBUG("ssn:%d", ssn);
    }
  }
  if (p_cb->wait_auth == OBX_AUTH_WAIT_DIGEST && p_cb->rsp_code == OBX_RSP_OK) {
    p_cb->wait_auth = 0;
    if (!obx_cl_verify_digest(p_cb, p_pkt)) {
      OBX_TRACE_ERROR("Failed - server does not provide good digest");
      p_cb->wait_auth = OBX_AUTH_DIGEST_FAILED;
      // The packet still runs its own event, OK; in CONN_RS it is the changed code that makes
      // obx_ca_notify report the failure and disconnect.
      p_cb->rsp_code = OBX_RSP_LOCAL_AUTH_FAIL;
    }
  }
  // The old challenge goes before the event runs, because obx_ca_connect_fail or obx_ca_fail_rsp
  // may store a new one.
  free_pkt(p_cb->p_auth);
  p_cb->p_auth = nullptr;
  p_cb->srmp = obx_read_srm(&p_cb->srm, TRUE, p_pkt);
  obx_csm_event(p_cb, obx_rx_hdr(p_pkt)->sm_evt, p_pkt);
}

// Sends a bare final Get, without profile headers and without an event, to ask for the next part
// of a streaming Get.
void obx_resend_get_req_msg(tOBX_HANDLE handle) {
  OBX_TRACE_DEBUG("obx_resend_get_req_msg (hdl %x)", handle);
  tOBX_CL_CB* p_cb = obx_cl_get_cb(handle);
  UINT8 fixed[3 + 2 + 5] = {OBX_REQ_GET | OBX_FINAL, 0, 0};
  UINT16 len = 3;
  BT_HDR* p_req = nullptr;
  if (p_cb != nullptr) {
    if (p_cb->sess_st == OBX_SESS_ACTIVE) {
      fixed[len++] = OBX_HI_SESSION_SN;
      fixed[len++] = p_cb->ssn;
    }
    // In GET_SRM, the state obx_ca_srm_get_notify handles, the Connection Id is left out, as in
    // other requests that continue an operation.
    if (p_cb->conn_id != OBX_INVALID_CONN_ID &&
        (p_cb->state == OBX_CS_CONNECTED || p_cb->state == OBX_CS_OP_UNAUTH)) {
      fixed[len++] = OBX_HI_CONN_ID;
      for (int shift = 24; shift >= 0; shift -= 8) fixed[len++] = static_cast<UINT8>(p_cb->conn_id >> shift);
    }
    p_req = obx_prepend_fixed(nullptr, fixed, len);
  }
  if (p_req == nullptr) {
    OBX_TRACE_ERROR("obx_resend_get_req_msg (hdl %x): Error getting buffer to resend", handle);
    return;
  }
  p_req->event = OBX_KIND_GET_REQ;
  const UINT8 r = obx_ca_snd_req(p_cb, p_req);
  // No table row is at work for this send, so PARTIAL_SENT has to be entered by hand;
  // obx_ca_snd_req has already put the present state into next_state.
  if (r != 0) {
    p_cb->prev_state = p_cb->state;
    p_cb->state = r;
  }
}
