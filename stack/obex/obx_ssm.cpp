// The server state machine: one table of {state, event, action, next state} for every session,
// the actions, the processing of a verified request, the Target check and the collection of
// non-final Gets. The row's next state is stored before its action runs; a non-zero action result
// overrides it; a request the action left pending reaches the profile after the action.
#include <cstring>

#include "base/sm_table.h"
#include "gki/gki.h"
#include "stack/obex/obx_int.h"
#include "stack/rfcomm/port_api.h"

namespace {

// An action gets the session and the event's packet and returns the next state; 0 leaves the state
// as it stands when the action ends. On a request event, an action that frees, keeps or sends
// p_pkt must also clear api_evt, because obx_ssm_event otherwise hands the same packet to the
// profile afterwards.
typedef UINT8 (*tOBX_SR_ACT)(tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt);
using Row = sm::Row<tOBX_SR_ACT>;
// Used in rows whose event does not move the machine by itself. The action can still do so through
// its result: obx_sa_rej_req returns OBX_SS_PARTIAL_SENT when its answer did not go out whole.
constexpr UINT8 kKeep = sm::kKeepState;

// Indexed by the state value, so the order has to follow the OBX_SS_ constants. The names serve
// the traces; obx_sr_state_name checks the range before it reads here.
const char* const kStateNames[OBX_SS_MAX] = {
    "NULL",  "NOT_CONN", "SESS_I", "CONN_I", "WAIT_AUTH", "AUTH_I", "CONN",  "DISCNT_I", "SETPATH_I", "ACT_I",
    "ABORT_I", "PUT_I",  "GET_I",  "PUT",    "GET",       "PUT_S",  "GET_S", "PART",     "WAIT_CLS"};
// Indexed by the event value. A request stands eight places before its confirm, for example PUT_R
// at 3 and PUT_C at 11; obx_ssm_event uses the same distance when it turns a request event into
// the confirm event of its refusal.
const char* const kEventNames[] = {"CONN_R",  "SESS_R",  "DISCNT_R", "PUT_R",    "GET_R",   "SETPATH_R",
                                   "ACT_R",   "ABORT_R", "CONN_C",   "SESS_C",   "DISCNT_C", "PUT_C",
                                   "GET_C",   "SETPATH_C", "ACT_C",  "ABORT_C",  "PORT_CLS", "FCS_SET",
                                   "STATE",   "TIMEOUT", "BAD_REQ",  "TX_EMPTY"};

// The bound comes from the array itself, so a name added to the table is found without a second
// change; an event past the end is traced as "?".
const char* event_name(UINT8 event) {
  return event < sizeof(kEventNames) / sizeof(kEventNames[0]) ? kEventNames[event] : "?";
}

// Opcode (1), packet length (2), version (1), flags (1) and maximum packet length (2) make 7
// bytes. obx_sr_proc_pkt reads the last two at offset 5, so a shorter Connect has to be turned
// away before that read.
constexpr UINT16 kConnectFixedLen = 7;
// A merge takes place only while the two packet lengths together stay below this value, so the
// sum, at most 8191, also fits the UINT16 length fields.
constexpr UINT16 kMergeLimit = 8192;

// Events such as OBX_STATE_SEVT are raised with a null packet, and the actions free what they were
// given without looking, so the null check sits here.
void free_pkt(BT_HDR* p_pkt) {
  if (p_pkt != nullptr) GKI_freebuf(p_pkt);
}

// The handle of this one connection, which the profile sees in its callbacks. It differs from
// p_scb->handle, which names the server and is the key for obx_sr_get_cb and obx_add_port.
tOBX_HANDLE handle_of(const tOBX_SR_SESS_CB* p_scb) { return p_scb->ll_cb.handle; }

// Looked up through the server each time rather than kept in the session; the result is null when
// the server's control block is not found, and callers have to allow for that.
tOBX_SR_CBACK* cback_of(const tOBX_SR_SESS_CB* p_scb) {
  const tOBX_SR_CB* p_cb = obx_sr_get_cb(p_scb->handle);
  return p_cb != nullptr ? p_cb->p_cback : nullptr;
}

// Calls the profile directly from inside an action, ahead of the event obx_ssm_event may still
// send through api_evt. The packet passes to the callback; without a callback it is freed here, so
// the caller must not touch it afterwards in either case. The profile may answer from within the
// call and so run the machine again.
void report(tOBX_SR_SESS_CB* p_scb, tOBX_EVENT event, BT_HDR* p_pkt) {
  tOBX_SR_CBACK* p_cback = cback_of(p_scb);
  if (p_cback == nullptr) {
    free_pkt(p_pkt);
    return;
  }
  p_cback(handle_of(p_scb), event, p_scb->param, p_pkt);
}

// The cong flag counts for an L2CAP channel only. For an RFCOMM session the result is false
// whatever the flag holds; there a transport that takes no more data shows as p_send_fn returning
// false.
bool is_l2c_congested(const tOBX_SR_SESS_CB* p_scb) { return obx_is_l2c(&p_scb->ll_cb) && p_scb->ll_cb.cong; }

// The request event of a packet kind (a held request run after a partly sent response).
UINT8 req_event_of_kind(UINT16 kind) {
  // A received packet carries its kind in p_pkt->event, which outlives the call that brought it
  // in. obx_sa_snd_part uses this mapping to run a request that obx_sa_save_req had put aside.
  switch (kind) {
    case OBX_KIND_CONNECT_REQ: return OBX_CONNECT_REQ_SEVT;
    case OBX_KIND_SESSION_REQ: return OBX_SESSION_REQ_SEVT;
    case OBX_KIND_DISCONNECT_REQ: return OBX_DISCNT_REQ_SEVT;
    case OBX_KIND_PUT_REQ: return OBX_PUT_REQ_SEVT;
    case OBX_KIND_GET_REQ: return OBX_GET_REQ_SEVT;
    case OBX_KIND_SETPATH_REQ: return OBX_SETPATH_REQ_SEVT;
    case OBX_KIND_ACTION_REQ: return OBX_ACTION_REQ_SEVT;
    case OBX_KIND_ABORT_REQ: return OBX_ABORT_REQ_SEVT;
    default: return OBX_BAD_SM_EVT;
  }
}

// The transport dropped in an active session: kept for a resume (the profile stores it with
// OBX_AddSuspendedSession); the event parameters hold the session for the close that follows.
bool save_session_for_resume(tOBX_SR_SESS_CB* p_scb) {
  // The row has already stored OBX_SS_NOT_CONNECTED when this runs, so the state to save is in
  // prev_state. If a response was half sent, that state is OBX_SS_PARTIAL_SENT, which means
  // nothing after a resume; next_state then holds where the response was leading.
  UINT8 saved = p_scb->prev_state == OBX_SS_PARTIAL_SENT ? p_scb->next_state : p_scb->prev_state;
  if (p_scb->srm_get_done != 0 && saved == OBX_SS_CONNECTED) {
    // The final parts of a streamed Get may have gone with the link: it is resumed as streaming.
    saved = OBX_SS_GET_SRM;
    p_scb->srm = p_scb->srm_get_done;
  }
  // The mark has done its work once the saved state is chosen; left set, it would colour a later
  // link loss that has nothing to do with this Get.
  p_scb->srm_get_done = 0;
  // Without streaming, a request the profile had not answered yet is sent again after the resume.
  // The machine must then be in a state that takes it: OBX_SS_PUT_TRANSACTION accepts a Put,
  // whereas OBX_SS_PUT_INDICATED would close the port on it. The same holds for Get.
  if ((p_scb->srm & OBX_SRM_ENGAGE) == 0) {
    if (saved == OBX_SS_PUT_INDICATED) saved = OBX_SS_PUT_TRANSACTION;
    else if (saved == OBX_SS_GET_INDICATED) saved = OBX_SS_GET_TRANSACTION;
  }
  p_scb->sess_info[OBX_SESS_INFO_ST_IDX] = saved;
  p_scb->sess_info[OBX_SESS_INFO_SRM_IDX] = p_scb->srm;
  OBX_TRACE_DEBUG("saved state:0x%x, srm:0x%x", saved, p_scb->srm);
  // The live session ends here, while the parameters below still tell the profile OBX_SESS_ACTIVE:
  // that is the state of the session it is to store. p_sess_info points into the session block,
  // whose state and streaming bytes were written just above.
  p_scb->sess_st = OBX_SESS_NONE;
  std::memset(&p_scb->param, 0, sizeof(p_scb->param));
  p_scb->param.sess.ssn = p_scb->ssn;
  p_scb->param.sess.sess_op = OBX_SESS_OP_NONE;
  p_scb->param.sess.sess_st = OBX_SESS_ACTIVE;
  bdaddr_copy(p_scb->param.sess.peer_addr, p_scb->peer_addr);
  p_scb->param.sess.p_sess_info = p_scb->sess_info;
  p_scb->param.sess.timeout = obx_get_be32(&p_scb->sess_info[OBX_SESS_INFO_TO_IDX]);  // the one agreed
  p_scb->param.sess.nssn = p_scb->ssn;
  report(p_scb, OBX_SESSION_INFO_EVT, nullptr);
  return true;
}

// ----- Actions -------------------------------------------------------------------------------------------

UINT8 obx_sa_snd_rsp(tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt);

// The transport is gone: the profile hears of the close, and the session listens again.
UINT8 obx_sa_connection_error(tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt) {
  // Runs when the port closes and also as the last step of obx_sa_close_port. The order matters:
  // the session is saved first, while its state and streaming flags are intact, then the packets
  // and the transport are released, then the profile hears of the close, and last a new listener
  // is asked for. The result 0 leaves the row's OBX_SS_NOT_CONNECTED in place.
  OBX_TRACE_DEBUG("obx_sa_connection_error tx_mtu: %d, sess_st:%d state:%d, prev_state:%d", p_scb->ll_cb.tx_mtu,
                  p_scb->sess_st, p_scb->state, p_scb->prev_state);
  const bool saved = p_scb->sess_st == OBX_SESS_ACTIVE && save_session_for_resume(p_scb);
  if (!saved) p_scb->sess_st = OBX_SESS_NONE;
  p_scb->srm_get_done = 0;
  // tx_mtu is set by a Connect request or a resume and zeroed here, so a non-zero value means that
  // a client had got that far. With zero the port failed while listening and the profile gets no
  // close event.
  const bool was_up = p_scb->ll_cb.tx_mtu != 0;
  const bool l2c = obx_is_l2c(&p_scb->ll_cb);
  // Both the copied or collected request and the request held behind a partial send belong to the
  // old connection. The pointers are cleared because obx_sa_save_req and others free whatever they
  // find there.
  for (BT_HDR** pp : {&p_scb->p_saved_msg, &p_scb->p_next_rsp}) {
    free_pkt(*pp);
    *pp = nullptr;
  }
  if (p_scb->ll_cb.id != 0 && p_scb->ll_cb.p_close_fn != nullptr) p_scb->ll_cb.p_close_fn(p_scb->ll_cb.id);
  obx_release_transport(&p_scb->ll_cb);
  // What was negotiated with the old client goes, while the server's own settings stay for the
  // next one: OBX_SRM_ENABLE and OBX_SRMP_NONF_EVT are the two bits that survive.
  p_scb->srm &= OBX_SRM_ENABLE;
  p_scb->srmp &= OBX_SRMP_NONF_EVT;
  p_scb->cur_op = OBX_CUR_OP_NONE;
  p_scb->conn_id = 0;
  const tOBX_HANDLE server = p_scb->handle;
  if (was_up) {
    // Zeroed before the report, so that a second close event for the same session finds was_up
    // false and does not report the close again. When the session was saved, param is left alone:
    // it still describes that session for the close event.
    p_scb->ll_cb.tx_mtu = 0;
    if (!saved) std::memset(&p_scb->param, 0, sizeof(p_scb->param));
    p_scb->api_evt = 0;
    report(p_scb, OBX_CLOSE_IND_EVT, p_pkt);
  } else {
    free_pkt(p_pkt);
  }
  // l2c was read before obx_release_transport, since the transport's kind is needed after the
  // release. An L2CAP session gets the RFCOMM send and close functions back.
  if (l2c) {
    // The session is free for the next channel; a port server listens again.
    p_scb->ll_cb.p_send_fn = obx_rfc_snd_msg;
    p_scb->ll_cb.p_close_fn = obx_close_server_port;
  }
  // A listener that failed is not replaced at once: its multiplexer may be going down.
  if (was_up || l2c) obx_add_port(server);
  return 0;
}

// Completes a delayed state change: when a response was sent in part, obx_sa_snd_rsp left its
// target in next_state, and obx_sa_snd_part raises OBX_STATE_SEVT once the rest is out. The target
// is returned, so it overrides the row's kKeep.
UINT8 obx_sa_state(tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt) {
  free_pkt(p_pkt);
  return p_scb->next_state;
}

// Closes the transport from this side; the close is complete here (the transport reports nothing
// back for a connection the layer closed itself).
UINT8 obx_sa_close_port(tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt) {
  // The packet is freed here and null is passed on, so obx_sa_connection_error reports the close
  // without it. api_evt is cleared because the request that led to the close must not reach the
  // profile after the close event.
  free_pkt(p_pkt);
  p_scb->api_evt = 0;
  obx_sa_connection_error(p_scb, nullptr);
  return OBX_SS_NOT_CONNECTED;
}

// Used for a second Put, Get, SetPath or Action that arrives while the profile still owes an
// answer. It clears api_evt and leaves the rest to obx_sa_close_port, so the profile still hears
// of the close if a client was up.
UINT8 obx_sa_close_port_noevt(tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt) {
  p_scb->api_evt = 0;
  return obx_sa_close_port(p_scb, p_pkt);
}

// Runs when the timer ends or the transmit queue empties in a state without an OBEX connection,
// typically after a refusal or a Disconnect answer. It closes the transport if a peer is still on
// it; otherwise it just drops the event and lets the row's OBX_SS_NOT_CONNECTED stand.
UINT8 obx_sa_clean_port(tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt) {
  obx_stop_timer(&p_scb->ll_cb.tle);
  BD_ADDR addr;
  // A session just created waits for its Connect on this connection: the answer that went out is
  // no refusal.
  const bool session_waits = p_scb->sess_st == OBX_SESS_ACTIVE;
  if (!session_waits && p_scb->ll_cb.id != 0 && OBX_GetPeerAddr(handle_of(p_scb), addr) != 0) {
    obx_sa_close_port(p_scb, p_pkt);
    return OBX_SS_NOT_CONNECTED;
  }
  free_pkt(p_pkt);
  p_scb->api_evt = 0;
  return 0;
}

// Checks a Connect in a fixed order: Target and Connection ID, then the server's demand for
// authentication, then a challenge from the client, then the plain case. The first three end here
// with a refusal, a challenge or OBX_PASSWORD_EVT; only the last leads to OBX_CONNECT_REQ_EVT, on
// which the profile decides.
UINT8 obx_sa_connect_ind(tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt) {
  OBX_TRACE_DEBUG("obx_sa_connect_ind");
  p_scb->srm &= OBX_SRM_ENABLE;
  p_scb->api_evt = 0;
  tOBX_SR_CB* p_cb = obx_sr_get_cb(p_scb->handle);
  const UINT8 code = p_cb != nullptr ? obx_verify_target(p_cb, p_scb, p_pkt) : OBX_RSP_SERVICE_UNAVL;
  if (code != OBX_RSP_OK) {
    // The Connect itself goes back as the refusal.
    obx_pkt_data(p_pkt)[0] = static_cast<UINT8>(code | OBX_FINAL);
    // The row has stored OBX_SS_CONN_INDICATED. obx_sa_snd_rsp takes the current state as the one
    // to go to and keeps it in next_state if the packet goes out in part, so the state has to be
    // corrected before the call, not just in the result.
    p_scb->state = OBX_SS_NOT_CONNECTED;
    const UINT8 r = obx_sa_snd_rsp(p_scb, p_pkt);
    return r == OBX_SS_PARTIAL_SENT ? r : OBX_SS_NOT_CONNECTED;
  }
  // A server with a Target gives the connection an ID. One that is already there is kept: a client
  // that was challenged comes back with a second Connect, and the ID it was given must still match
  // in obx_verify_target.
  if (p_cb->target_len != 0 && p_scb->conn_id == 0) {
    p_scb->conn_id = obx_sr_get_next_conn_id();
    OBX_TRACE_DEBUG(" **** obx_sr_get_next_conn_id (0x%08x)", p_scb->conn_id);
  }
  if (p_cb->p_auth != nullptr) {
    // A server that authenticates every client answers the first Connect with a challenge.
    BT_HDR* p_rsp = obx_unauthorize_rsp(p_cb, p_scb, p_pkt);
    if (p_rsp == nullptr) return OBX_SS_NOT_CONNECTED;
    p_scb->state = OBX_SS_WAIT_AUTH;
    const UINT8 r = obx_sa_snd_rsp(p_scb, p_rsp);
    return r == OBX_SS_PARTIAL_SENT ? r : OBX_SS_WAIT_AUTH;
  }
  if (obx_challenge_ok(p_pkt)) {
    // The profile answers with the password first.
    free_pkt(p_scb->p_saved_msg);
    p_scb->p_saved_msg = obx_dup_pkt(p_pkt);
    p_scb->api_evt = OBX_PASSWORD_EVT;
    return OBX_SS_AUTH_IND;
  }
  // The Connection ID and the packet size go into the session data, because a resume goes on
  // without a Connect and has to take both from there. The size is stored high byte first: 1024
  // (0x0400) becomes 4 and 0, and obx_sa_sess_conn_ind puts it together again as (4 << 8) | 0.
  if (p_scb->sess_st == OBX_SESS_ACTIVE) {
    obx_put_be32(&p_scb->sess_info[OBX_SESS_INFO_ID_IDX], p_scb->conn_id);
    p_scb->sess_info[OBX_SESS_INFO_MTU_IDX] = static_cast<UINT8>(p_scb->ll_cb.tx_mtu >> 8);
    p_scb->sess_info[OBX_SESS_INFO_MTU_IDX + 1] = static_cast<UINT8>(p_scb->ll_cb.tx_mtu);
    // The session event and the Connect event share p_scb->param. The Connect's values are set
    // aside for the session report and put back, since obx_ssm_event sends them with
    // OBX_CONNECT_REQ_EVT after this action.
    const tOBX_EVT_PARAM conn = p_scb->param;
    std::memset(&p_scb->param, 0, sizeof(p_scb->param));
    p_scb->param.sess.ssn = p_scb->ssn;
    p_scb->param.sess.sess_st = p_scb->sess_st;
    bdaddr_copy(p_scb->param.sess.peer_addr, p_scb->peer_addr);
    p_scb->param.sess.p_sess_info = p_scb->sess_info;
    p_scb->param.sess.nssn = p_scb->ssn;
    report(p_scb, OBX_SESSION_REQ_EVT, nullptr);
    p_scb->param = conn;
  }
  p_scb->api_evt = OBX_CONNECT_REQ_EVT;
  return 0;
}

// The client sends a new Connect on a transport whose last OBEX connection has ended but which was
// not closed. The profile has seen no close for the old connection, so it gets one first; then the
// request is handled like a first Connect. The timer must stop, or its timeout could close the new
// connection.
UINT8 obx_sa_wc_conn_ind(tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt) {
  obx_stop_timer(&p_scb->ll_cb.tle);
  // The Connect's parameters were filled in by obx_sr_proc_pkt before the event and are needed
  // again after the close report, which goes out with cleared ones.
  const tOBX_EVT_PARAM param = p_scb->param;
  std::memset(&p_scb->param, 0, sizeof(p_scb->param));
  report(p_scb, OBX_CLOSE_IND_EVT, nullptr);
  p_scb->param = param;
  return obx_sa_connect_ind(p_scb, p_pkt);
}

// The second Connect of a challenged client. The Target is checked again, as this is a new
// request. With an answer to the challenge, a copy is kept and the profile is asked for the
// password, staying in the row's OBX_SS_AUTH_IND until it answers; in the other cases the client
// gets a response from here.
UINT8 obx_sa_auth_ind(tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt) {
  p_scb->api_evt = 0;
  tOBX_SR_CB* p_cb = obx_sr_get_cb(p_scb->handle);
  const UINT8 code = p_cb != nullptr ? obx_verify_target(p_cb, p_scb, p_pkt) : OBX_RSP_SERVICE_UNAVL;
  if (code == OBX_RSP_OK && obx_auth_rsp_digest(p_pkt) != nullptr) {
    free_pkt(p_scb->p_saved_msg);
    p_scb->p_saved_msg = obx_dup_pkt(p_pkt);
    p_scb->api_evt = OBX_PASSWORD_EVT;
    return 0;
  }
  BT_HDR* p_rsp = p_pkt;
  if (code == OBX_RSP_OK) {
    // A Connect without an answer to the challenge gets a new one.
    p_rsp = obx_unauthorize_rsp(p_cb, p_scb, p_pkt);
    if (p_rsp == nullptr) return OBX_SS_NOT_CONNECTED;
  } else {
    obx_pkt_data(p_rsp)[0] = static_cast<UINT8>(code | OBX_FINAL);
    p_rsp->event = OBX_KIND_CONNECT_RSP;
  }
  // Both responses end the attempt: the next Connect is then handled by obx_sa_connect_ind from
  // the start. The state is set before sending so that a partly sent response leads to the same
  // place.
  p_scb->state = OBX_SS_NOT_CONNECTED;
  const UINT8 r = obx_sa_snd_rsp(p_scb, p_rsp);
  return r == OBX_SS_PARTIAL_SENT ? r : OBX_SS_NOT_CONNECTED;
}

// The profile's answer decides the state. Success leads to OBX_SS_CONNECTED; Unauthorized with a
// challenge header leads to OBX_SS_WAIT_AUTH, where the client's next Connect is expected; any
// other code, Unauthorized without a challenge included, leaves the client unconnected. The row's
// OBX_SS_CONNECTED is thus just a default that this result replaces.
UINT8 obx_sa_connect_rsp(tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt) {
  free_pkt(p_scb->p_saved_msg);
  p_scb->p_saved_msg = nullptr;
  const UINT8 code = obx_pkt_data(p_pkt)[0];
  UINT8 next = OBX_SS_NOT_CONNECTED;
  if (code == (OBX_RSP_OK | OBX_FINAL)) next = OBX_SS_CONNECTED;
  else if (code == (OBX_RSP_UNAUTHORIZED | OBX_FINAL) && OBX_CheckHdr(p_pkt, OBX_HI_CHALLENGE) != nullptr)
    next = OBX_SS_WAIT_AUTH;
  p_scb->state = next;
  const UINT8 r = obx_sa_snd_rsp(p_scb, p_pkt);
  return r != 0 ? r : next;
}

UINT8 obx_sa_session_none(tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt) {
  // Reliable sessions are not offered: a Session request is answered as one not implemented.
  OBX_TRACE_DEBUG("no reliable session (state %s)", obx_sr_state_name(p_scb->state));
  free_pkt(p_pkt);
  p_scb->api_evt = 0;
  BT_HDR* p_rsp = obx_build_dummy_rsp(p_scb, OBX_RSP_NOT_IMPLEMENTED);
  if (p_rsp == nullptr) return 0;
  p_rsp->event = OBX_KIND_SESSION_RSP;
  // If the row has stored OBX_SS_SESS_INDICATED, the state the client was in is in prev_state. In
  // other rows, such as the one in OBX_SS_DISCNT_IND, the stored state is itself the one to stay
  // in. Thus a client that asks for a session while connected stays connected.
  const UINT8 back = p_scb->state == OBX_SS_SESS_INDICATED ? p_scb->prev_state : p_scb->state;
  p_scb->state = back;
  const UINT8 r = obx_sa_snd_rsp(p_scb, p_rsp);
  return r != 0 ? r : back;
}

// Sends a session answer and leaves the machine in `final` (the sending itself must not treat the
// answer as the end of a Put or Get).
UINT8 send_session_rsp(tOBX_SR_SESS_CB* p_scb, BT_HDR* p_rsp, UINT8 final) {
  // OBX_SS_SESS_INDICATED is not one of the Put and Get states obx_sa_snd_rsp looks for, so a
  // success code here does not end a running operation or clear its streaming flags.
  p_scb->state = OBX_SS_SESS_INDICATED;
  const UINT8 r = obx_sa_snd_rsp(p_scb, p_rsp);
  if (r == OBX_SS_PARTIAL_SENT) {
    // obx_sa_snd_rsp has put OBX_SS_SESS_INDICATED into next_state. It is replaced by the real
    // target, which obx_sa_state returns when the remainder has gone.
    p_scb->next_state = final;
    return r;
  }
  p_scb->state = final;
  return final;
}

// Consumes the request, so the profile does not hear of it, and sends a response without session
// parameters. If there is no buffer for the response, the machine still returns to `back`.
UINT8 refuse_session(tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt, UINT8 code, UINT8 back) {
  free_pkt(p_pkt);
  p_scb->api_evt = 0;
  BT_HDR* p_rsp = obx_build_sess_pkt(handle_of(p_scb), static_cast<UINT8>(code | OBX_FINAL), OBX_KIND_SESSION_RSP,
                                     nullptr, 0);
  if (p_rsp == nullptr) return back;
  return send_session_rsp(p_scb, p_rsp, back);
}

// Fills param for a session event from the current state of p_scb, so sess_st and ssn have to be
// up to date before the call. p_sess_info is a pointer to the session's own data, not a copy.
void fill_sess_param(tOBX_SR_SESS_CB* p_scb, UINT8 op, UINT32 timeout, UINT32 offset, UINT8 nssn) {
  std::memset(&p_scb->param, 0, sizeof(p_scb->param));
  p_scb->param.sess.ssn = p_scb->ssn;
  p_scb->param.sess.sess_op = op;
  p_scb->param.sess.sess_st = p_scb->sess_st;
  bdaddr_copy(p_scb->param.sess.peer_addr, p_scb->peer_addr);
  p_scb->param.sess.p_sess_info = p_scb->sess_info;
  p_scb->param.sess.timeout = timeout;
  p_scb->param.sess.obj_offset = offset;
  p_scb->param.sess.nssn = nssn;
}

// The Session Opcode of a request, after the triplets' lengths are checked; 0 or the refusal code.
UINT8 read_sess_request(BT_HDR* p_pkt, tOBX_TRIPLET* p_trip, UINT8* p_num, UINT8* p_op) {
  *p_num = OBX_MAX_SESS_PARAM_TRIP;
  // p_num goes in as the room in p_trip and comes back as the number of triplets found. A request
  // without session parameters is a bad request; one whose parameters are malformed or lack the
  // opcode is forbidden.
  if (!OBX_ReadTriplet(p_pkt, OBX_HI_SESSION_PARAM, p_trip, p_num) || *p_num == 0) return OBX_RSP_BAD_REQUEST;
  if (!obx_sess_params_ok(p_trip, *p_num)) return OBX_RSP_FORBIDDEN;
  // obx_find_triplet signals "not found" by returning the count it was given, so an index equal to
  // *p_num must not be used. The one byte read below relies on the length check just made.
  const UINT8 ind = obx_find_triplet(p_trip, *p_num, OBX_TAG_SESS_PARAM_SESS_OP);
  OBX_TRACE_DEBUG("sess_op ind:%d, num:%d", ind, *p_num);
  if (ind == *p_num) return OBX_RSP_FORBIDDEN;
  *p_op = p_trip[ind].p_array[0];
  OBX_TRACE_DEBUG("sess_op :%d", *p_op);
  return 0;
}

// A Session request before any connection: create or resume.
UINT8 obx_sa_sess_conn_ind(tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt) {
  // Works in three steps. The request is checked and code, session state, number and offset are
  // set; the response is built from them; then a created session waits for its Connect, while a
  // resumed one goes straight to its saved state and is reported as connected. A failure in the
  // first step ends in refuse_session with the state still OBX_SS_NOT_CONNECTED.
  OBX_TRACE_DEBUG("obx_sa_sess_conn_ind");
  tOBX_SR_CB* p_cb = obx_sr_get_cb(p_scb->handle);
  // A nonce of zero marks a server that offers no reliable sessions; the count used for new
  // sessions skips zero for that reason.
  if (p_cb == nullptr || p_cb->nonce == 0) {
    OBX_TRACE_ERROR("reliable session is not supported by this server");
    return obx_sa_session_none(p_scb, p_pkt);
  }
  tOBX_TRIPLET trip[OBX_MAX_SESS_PARAM_TRIP];
  UINT8 num = 0;
  UINT8 op = OBX_SESS_OP_NONE;
  UINT8 code = read_sess_request(p_pkt, trip, &num, &op);
  const UINT8 old_st = p_scb->sess_st;
  UINT32 offset = 0;
  UINT8 sid[OBX_SESSION_ID_SIZE];
  if (code == 0 && op == OBX_SESS_OP_RESUME) {
    code = OBX_RSP_SERVICE_UNAVL;
    tOBX_SPND_CB* p_spnd = obx_find_suspended_session(p_scb, trip, num);
    if (p_spnd != nullptr) {
      // The stored data is copied first because the check works on the session's own copy. The
      // session ID is worked out again from this request into sid and compared with the stored
      // one, so a client that cannot produce the same ID does not get the session; the copied data
      // is then wiped.
      std::memcpy(p_scb->sess_info, p_spnd->sess_info, OBX_SESSION_INFO_SIZE);
      if (!obx_sa_check_sess_params(p_scb, sid, trip, num) &&
          std::memcmp(sid, p_scb->sess_info, OBX_SESSION_ID_SIZE) == 0) {
        // The stored entry is given up together with its timer, so a resumed session cannot time
        // out or be resumed a second time from the same entry.
        p_spnd->state = 0;
        if (p_spnd->stle.param != 0) obx_stop_timer(&p_spnd->stle);
        p_spnd->stle.param = 0;
        // Lets obx_sr_proc_pkt accept, for the first request after the resume, a sequence number
        // one below the expected one.
        p_scb->srmp |= OBX_SRMP_SESS_FST;
        code = OBX_RSP_OK;
        p_scb->sess_st = OBX_SESS_RESUMING;
        const UINT8 nssn_ind = obx_find_triplet(trip, num, OBX_TAG_SESS_PARAM_NSEQNUM);
        const UINT8 req_nssn = nssn_ind != num ? trip[nssn_ind].p_array[0] : 0;
        const UINT32 req_offset = obx_read_obj_offset(trip, num);
        const UINT8 srm = p_scb->sess_info[OBX_SESS_INFO_SRM_IDX];
        OBX_TRACE_DEBUG("p_spndcb->offset: 0x%x srm:x%x op_ssn %d ssn %d", p_spnd->offset, srm, req_nssn,
                        p_spnd->ssn);
        p_scb->ssn = p_spnd->ssn;
        // Only a streamed transfer resumes at an offset. The client's offset is taken when it is
        // non-zero and not beyond the stored one: with 5000 stored, a client at 3000 goes on from
        // 3000 with its own sequence number, while one that claims 6000 goes on from 5000 with the
        // stored number.
        if (srm & OBX_SRM_ENGAGE) {
          offset = p_spnd->offset;
          if (req_offset != 0 && req_offset <= p_spnd->offset) {
            offset = req_offset;
            p_scb->ssn = req_nssn;
            // For a streamed Get the session keeps the number before the next one, and the
            // response adds one again. A client that asks for 8 leaves ssn at 7 and reads 8 in the
            // answer.
            if (p_scb->sess_info[OBX_SESS_INFO_ST_IDX] == OBX_SS_GET_SRM) p_scb->ssn--;
          }
        }
        OBX_TRACE_DEBUG("offset: 0x%x ssn:%d obj_offset:0x%x srm:0x%x", offset, p_scb->ssn, p_spnd->offset, srm);
      } else {
        std::memset(p_scb->sess_info, 0, OBX_SESSION_INFO_SIZE);
      }
    }
  } else if (code == 0 && op == OBX_SESS_OP_CREATE) {
    code = OBX_RSP_FORBIDDEN;
    // A session that is already active is not replaced by a new one; the request is refused as
    // forbidden.
    if (p_scb->sess_st != OBX_SESS_ACTIVE) {
      UINT8 nonce[4];
      obx_put_be32(nonce, p_cb->nonce);
      std::memcpy(&p_scb->sess_info[OBX_SESS_INFO_NONCE_IDX], nonce, 4);
      // The server's nonce moves on with each attempt to create a session, also a failed one, so
      // two attempts do not share a value until the count wraps. After 0xFFFFFFFF it goes to 1,
      // because 0 would switch sessions off.
      p_cb->nonce = p_cb->nonce == 0xFFFFFFFF ? 1 : p_cb->nonce + 1;
      // The nonce has to be in sess_info before this call. On a create the check writes the new
      // session ID straight to the start of sess_info; on a resume the ID goes to sid instead, for
      // the comparison.
      if (!obx_sa_check_sess_params(p_scb, p_scb->sess_info, trip, num)) {
        code = OBX_RSP_OK;
        p_scb->sess_st = OBX_SESS_CREATING;
        p_scb->ssn = 0;
      }
    }
  } else if (code == 0) {
    code = OBX_RSP_FORBIDDEN;
  }
  p_scb->param.sess.sess_op = op;
  OBX_TRACE_DEBUG("obx_sa_sess_conn_ind tx_mtu: %d, sess_st:%d->%d, rsp_code:0x%x", p_scb->ll_cb.tx_mtu, old_st,
                  p_scb->sess_st, code);
  if (code != OBX_RSP_OK) return refuse_session(p_scb, p_pkt, code, OBX_SS_NOT_CONNECTED);

  // The answer: this side's address, nonce and the session id; a resume adds where to go on.
  BD_ADDR local;
  obx_local_addr(local);
  const bool resume = op == OBX_SESS_OP_RESUME;
  const UINT8 resume_state = p_scb->sess_info[OBX_SESS_INFO_ST_IDX];
  UINT8 nssn = static_cast<UINT8>(p_scb->ssn + (resume_state == OBX_SS_GET_SRM ? 1 : 0));
  // The triplets hold pointers, not values. off, tout, nssn and local must therefore live until
  // obx_build_sess_pkt has put them into the packet.
  UINT8 off[4];
  UINT8 tout[4];
  tOBX_TRIPLET rsp[OBX_MAX_SESS_PARAM_TRIP];
  UINT8 n = 0;
  rsp[n++] = {OBX_TAG_SESS_PARAM_ADDR, BD_ADDR_LEN, local};
  rsp[n++] = {OBX_TAG_SESS_PARAM_NONCE, OBX_LOCAL_NONCE_SIZE, &p_scb->sess_info[OBX_SESS_INFO_NONCE_IDX]};
  rsp[n++] = {OBX_TAG_SESS_PARAM_SESS_ID, OBX_SESSION_ID_SIZE, p_scb->sess_info};
  if (resume) {
    rsp[n++] = {OBX_TAG_SESS_PARAM_NSEQNUM, 1, &nssn};
    if (offset != 0) {
      obx_put_be32(off, offset);
      rsp[n++] = {OBX_TAG_SESS_PARAM_OBJ_OFF, 4, off};
    }
  }
  UINT32 timeout = OBX_INFINITE_TIMEOUT;
  // With a client timeout of 60 and ours of 30, the session gets 30 and the answer says so; with
  // 20 from the client, 20 holds and no timeout is sent back. A client that names none counts as
  // infinite, so our finite value wins. The agreed value is kept in sess_info for the report when
  // the link drops.
  obx_read_timeout(trip, num, &timeout, &p_scb->sess_info[OBX_SESS_INFO_TO_IDX]);
  // The shorter of the client's timeout and ours holds; ours goes back only when it is the shorter.
  if (obx_cb.sess_tout_val < timeout) {
    timeout = obx_cb.sess_tout_val;
    obx_put_be32(&p_scb->sess_info[OBX_SESS_INFO_TO_IDX], timeout);
    if (obx_add_timeout(&rsp[n], timeout, nullptr, tout)) ++n;
  }
  BT_HDR* p_rsp = obx_build_sess_pkt(handle_of(p_scb), OBX_RSP_OK | OBX_FINAL, OBX_KIND_SESSION_RSP, rsp, n);
  // Without a buffer the client gets no answer, so the session state goes back to what it was
  // before the request.
  if (p_rsp == nullptr) {
    p_scb->sess_st = old_st;
    free_pkt(p_pkt);
    p_scb->api_evt = 0;
    return OBX_SS_NOT_CONNECTED;
  }
  // From here on requests are checked for their sequence number. The state is set before
  // fill_sess_param, which copies it for the profile.
  p_scb->sess_st = OBX_SESS_ACTIVE;
  fill_sess_param(p_scb, op, timeout, offset, nssn);
  // A new session still needs its Connect, so the machine stays unconnected. The request is
  // neither freed nor is api_evt cleared, so obx_ssm_event reports it with the parameters filled
  // in above.
  if (!resume) return send_session_rsp(p_scb, p_rsp, OBX_SS_NOT_CONNECTED);

  // Resumed: the connection goes on where it stopped, without a Connect.
  UINT8 final = resume_state != 0 && resume_state < OBX_SS_MAX ? resume_state : OBX_SS_CONNECTED;
  const UINT8 r = send_session_rsp(p_scb, p_rsp, final);
  // No Connect follows a resume, so what a Connect would have settled is taken from the saved
  // data: streaming flags, Connection ID and packet size. tx_mtu must not stay zero, as
  // obx_sa_connection_error would then not report the close.
  p_scb->srm = p_scb->sess_info[OBX_SESS_INFO_SRM_IDX];
  p_scb->conn_id = obx_get_be32(&p_scb->sess_info[OBX_SESS_INFO_ID_IDX]);
  const UINT16 mtu = static_cast<UINT16>((p_scb->sess_info[OBX_SESS_INFO_MTU_IDX] << 8) |
                                         p_scb->sess_info[OBX_SESS_INFO_MTU_IDX + 1]);
  p_scb->ll_cb.tx_mtu = mtu != 0 ? mtu : OBX_MIN_MTU;
  OBX_TRACE_DEBUG("new_state; %d Connection ID: 0x%x, srm:0x%x", final, p_scb->conn_id, p_scb->srm);
  // A streamed Get goes on without a new request from the client, so the server has to be set
  // going again itself.
  if (final == OBX_SS_GET_SRM && (p_scb->srm & OBX_SRM_ENGAGE)) obx_post_srm_get_resume(&p_scb->ll_cb);
  // Two events are due, the session and the connection, and obx_ssm_event sends at most one
  // through api_evt. Both are therefore reported here, without a packet, and api_evt is cleared.
  free_pkt(p_pkt);
  p_scb->api_evt = 0;
  report(p_scb, OBX_SESSION_REQ_EVT, nullptr);
  std::memset(&p_scb->param, 0, sizeof(p_scb->param));
  p_scb->param.conn.ssn = p_scb->ssn;
  bdaddr_copy(p_scb->param.conn.peer_addr, p_scb->peer_addr);
  p_scb->param.conn.mtu = p_scb->ll_cb.tx_mtu;
  p_scb->param.conn.handle = handle_of(p_scb);
  OBX_TRACE_DEBUG("RESUME tx_mtu: %d", p_scb->ll_cb.tx_mtu);
  report(p_scb, OBX_CONNECT_REQ_EVT, nullptr);
  std::memset(&p_scb->param, 0, sizeof(p_scb->param));
  return r;
}

// A Session request in a connection: close, suspend; anything else is refused.
UINT8 obx_sa_session_ind(tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt) {
  // Handles a session command in a running connection. A close is answered here; a suspend is left
  // to the profile, and is put off if the profile still owes the answer to a Put or Get. Create
  // and resume are refused, since a session cannot begin inside a connection; a timeout change or
  // an unknown opcode is forbidden.
  OBX_TRACE_DEBUG("obx_sa_session_ind");
  // The state to return to: the row for most states stores OBX_SS_SESS_INDICATED first, which
  // leaves the real one in prev_state.
  const UINT8 back = p_scb->state == OBX_SS_SESS_INDICATED ? p_scb->prev_state : p_scb->state;
  tOBX_SR_CB* p_cb = obx_sr_get_cb(p_scb->handle);
  if (p_cb == nullptr || p_cb->nonce == 0) {
    OBX_TRACE_ERROR("reliable session is not supported by this server");
    return obx_sa_session_none(p_scb, p_pkt);
  }
  tOBX_TRIPLET trip[OBX_MAX_SESS_PARAM_TRIP];
  UINT8 num = 0;
  UINT8 op = OBX_SESS_OP_NONE;
  UINT8 code = read_sess_request(p_pkt, trip, &num, &op);
  if (code == OBX_RSP_BAD_REQUEST) code = OBX_RSP_FORBIDDEN;
  const UINT8 old_st = p_scb->sess_st;
  if (code == 0) {
    code = OBX_RSP_FORBIDDEN;
    switch (op) {
      // A close must name the session it means; without the ID, or with another one, the session
      // stays and the request is forbidden.
      case OBX_SESS_OP_CLOSE: {
        const UINT8 ind = obx_find_triplet(trip, num, OBX_TAG_SESS_PARAM_SESS_ID);
        if (p_scb->sess_st != OBX_SESS_NONE && ind != num &&
            std::memcmp(trip[ind].p_array, p_scb->sess_info, OBX_SESSION_ID_SIZE) == 0) {
          p_scb->sess_st = OBX_SESS_CLOSING;
          code = OBX_RSP_OK;
        }
        break;
      }
      case OBX_SESS_OP_SUSPEND:
        if (p_scb->sess_st == OBX_SESS_ACTIVE) {
          p_scb->sess_st = OBX_SESS_SUSPENDING;
          // Saved now, because the state will have changed by the time the profile answers.
          // obx_sa_session_rsp reads it back if the suspend is refused.
          p_scb->sess_info[OBX_SESS_INFO_ST_IDX] = back;
          p_scb->sess_info[OBX_SESS_INFO_SRM_IDX] = p_scb->srm;
          code = OBX_RSP_OK;
          // The profile still owes the answer to the Put or Get it holds: the suspend waits for it.
          if (back == OBX_SS_PUT_INDICATED || back == OBX_SS_GET_INDICATED) p_scb->sess_st = OBX_SESS_SUSPEND_PENDING;
        }
        break;
      case OBX_SESS_OP_CREATE:
      case OBX_SESS_OP_RESUME: code = OBX_RSP_SERVICE_UNAVL; break;
      default: break;  // set timeout and unknown opcodes
    }
  }
  OBX_TRACE_DEBUG("obx_sa_session_ind tx_mtu: %d, sess_st:%d->%d, rsp_code:0x%x pstate:%d", p_scb->ll_cb.tx_mtu,
                  old_st, p_scb->sess_st, code, back);
  if (code == OBX_RSP_OK && op == OBX_SESS_OP_SUSPEND) {
    UINT32 timeout = 0;
    obx_read_timeout(trip, num, &timeout, &p_scb->sess_info[OBX_SESS_INFO_TO_IDX]);
    fill_sess_param(p_scb, op, timeout, 0, p_scb->ssn);
    // The machine goes back to the Put or Get state so that the profile's answer finds its row
    // there. obx_sa_snd_rsp sees the pending suspend when that answer is sent, and only then
    // raises the session event.
    if (p_scb->sess_st == OBX_SESS_SUSPEND_PENDING) {
      free_pkt(p_pkt);
      p_scb->api_evt = 0;
      return back;
    }
    p_scb->api_evt = OBX_SESSION_REQ_EVT;  // the profile answers with OBX_SessionRsp
    return 0;
  }
  BT_HDR* p_rsp = obx_build_sess_pkt(handle_of(p_scb), static_cast<UINT8>(code | OBX_FINAL), OBX_KIND_SESSION_RSP,
                                     nullptr, 0);
  const bool closed = code == OBX_RSP_OK && op == OBX_SESS_OP_CLOSE;
  fill_sess_param(p_scb, op, 0, 0, p_scb->ssn);
  if (p_rsp == nullptr) {
    // A close that could not be answered did not happen as far as the client knows, so the session
    // gets its former state back.
    if (closed) p_scb->sess_st = old_st;
    free_pkt(p_pkt);
    p_scb->api_evt = 0;
    return back;
  }
  // After a close the machine waits in OBX_SS_WAIT_CLOSE for the client to drop the transport or
  // start anew. The session is set to none after the response is sent, and param follows, so the
  // profile sees the final state in the report.
  const UINT8 r = send_session_rsp(p_scb, p_rsp, closed ? OBX_SS_WAIT_CLOSE : back);
  if (closed) p_scb->sess_st = OBX_SESS_NONE;
  p_scb->param.sess.sess_st = p_scb->sess_st;
  return r;  // the request is still reported
}

// A session command after a Disconnect or a session close. If the session outlived the Disconnect,
// it is handled as in a connection; otherwise it may create or resume a session on the same
// transport. When that succeeds, the profile is told that the old connection closed, with the new
// session's parameters set aside meanwhile.
UINT8 obx_sa_wc_sess_ind(tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt) {
  OBX_TRACE_DEBUG("obx_sa_wc_sess_ind sess_st:%d", p_scb->sess_st);
  if (p_scb->sess_st == OBX_SESS_ACTIVE) return obx_sa_session_ind(p_scb, p_pkt);
  const UINT8 r = obx_sa_sess_conn_ind(p_scb, p_pkt);
  OBX_TRACE_DEBUG("obx_sa_wc_sess_ind (after obx_sa_sess_conn_ind) sess_st:%d", p_scb->sess_st);
  if (p_scb->sess_st == OBX_SESS_ACTIVE) {
    const tOBX_EVT_PARAM param = p_scb->param;
    std::memset(&p_scb->param, 0, sizeof(p_scb->param));
    report(p_scb, OBX_CLOSE_IND_EVT, nullptr);
    p_scb->param = param;
  }
  return r;
}

// The profile's answer to a suspend or close (OBX_SessionRsp).
UINT8 obx_sa_session_rsp(tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt) {
  OBX_TRACE_DEBUG("obx_sa_session_rsp pstate:%d", p_scb->prev_state);
  OBX_TRACE_DEBUG("sess_st: %d op:%d", p_scb->sess_st, p_scb->param.sess.sess_op);
  UINT8 final = OBX_SS_NOT_CONNECTED;
  // The session state tells which answer this is: none left means a close, after which the client
  // is expected to drop the transport. Suspending or active means that the session goes on in the
  // state saved when the suspend came in. In other cases the machine ends unconnected.
  if (p_scb->sess_st == OBX_SESS_NONE) {
    final = OBX_SS_WAIT_CLOSE;
  } else if (p_scb->sess_st == OBX_SESS_SUSPENDING || p_scb->sess_st == OBX_SESS_ACTIVE) {
    // A suspend the profile refused: the session goes on where it was.
    p_scb->sess_st = OBX_SESS_ACTIVE;
    const UINT8 st = p_scb->sess_info[OBX_SESS_INFO_ST_IDX];
    final = st != 0 && st < OBX_SS_MAX ? st : OBX_SS_CONNECTED;
  }
  return send_session_rsp(p_scb, p_pkt, final);
}

// Holds one request while the previous response is still going out; the rows use it for Session,
// Disconnect and Abort, and a newer one replaces the one held. The session owns the packet until
// obx_sa_snd_part runs it, and api_evt is cleared so that the profile does not hear of it early.
UINT8 obx_sa_save_req(tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt) {
  if (p_scb->p_next_rsp != nullptr) {
    OBX_TRACE_WARNING("free next req: 0x%x", p_scb->p_next_rsp);
    GKI_freebuf(p_scb->p_next_rsp);
  }
  p_scb->p_next_rsp = p_pkt;
  p_scb->api_evt = 0;
  return 0;
}

// The transport takes data again. If the rest of the response now goes out whole, three things
// follow in order: the delayed state change, the held request, which has to meet the new state,
// and the next part of a streamed Get. If it does not, the machine stays in OBX_SS_PARTIAL_SENT
// and waits for the next such event.
UINT8 obx_sa_snd_part(tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt) {
  free_pkt(p_pkt);
  if (p_scb->ll_cb.p_send_fn == nullptr || !p_scb->ll_cb.p_send_fn(&p_scb->ll_cb)) return 0;
  const tOBX_HANDLE handle = handle_of(p_scb);
  obx_ssm_event(p_scb, OBX_STATE_SEVT, nullptr);
  if (p_scb->p_next_rsp != nullptr) {
    BT_HDR* p_req = p_scb->p_next_rsp;
    p_scb->p_next_rsp = nullptr;
    // api_evt was cleared when the request was put aside. It is taken from the packet again, so
    // that the profile gets the request as if it had just arrived.
    p_scb->api_evt = static_cast<tOBX_EVENT>(p_req->event);
    obx_ssm_event(p_scb, req_event_of_kind(p_req->event), p_req);
  }
  // The held request may have closed the connection inside the call above. With another handle in
  // the block, the check on the streamed Get below would be about a different connection.
  if (handle_of(p_scb) != handle) return 0;
  OBX_TRACE_DEBUG("obx_sa_snd_part state:%d, srm:0x%x", p_scb->state, p_scb->srm);
  if (p_scb->state == OBX_SS_GET_SRM && (p_scb->srmp & OBX_SRMP_WAIT_FLAG) == 0 && p_scb->last_rsp == OBX_RSP_CONTINUE)
    report(p_scb, OBX_GET_REQ_EVT, nullptr);
  return 0;
}

// Answers a request that does not fit the state without asking the profile. A Disconnect is
// granted, so that a client can leave even when it is not connected; other requests get Service
// Unavailable. p_pkt may be null.
UINT8 obx_sa_rej_req(tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt) {
  OBX_TRACE_DEBUG("obx_sa_rej_req");
  const bool disc = p_pkt != nullptr && (obx_pkt_data(p_pkt)[0] & ~OBX_FINAL) == OBX_REQ_DISCONNECT;
  UINT32 conn_id = p_scb->conn_id;
  if (disc) {
    // A Disconnect may name a connection this session no longer knows, so the ID in the request is
    // sent back in preference to our own.
    UINT32 pkt_id = 0;
    if (OBX_Read4ByteHdr(p_pkt, OBX_HI_CONN_ID, &pkt_id)) conn_id = pkt_id;
  }
  free_pkt(p_pkt);
  p_scb->api_evt = 0;
  // Room for the largest case: code and length (3), session sequence number (2) and Connection ID
  // (5), 10 bytes in all. Absent headers leave len shorter.
  UINT8 fixed[3 + 2 + 5] = {static_cast<UINT8>((disc ? OBX_RSP_OK : OBX_RSP_SERVICE_UNAVL) | OBX_FINAL), 0, 0};
  UINT16 len = 3;
  if (p_scb->sess_st == OBX_SESS_ACTIVE) {
    fixed[len++] = OBX_HI_SESSION_SN;
    // Announces the number the session moves to; obx_sa_snd_rsp then raises ssn by the same one,
    // as this is not a session response. The cast makes 0 follow 255.
    fixed[len++] = static_cast<UINT8>(p_scb->ssn + 1);
  }
  if (conn_id != 0) {
    fixed[len++] = OBX_HI_CONN_ID;
    for (int shift = 24; shift >= 0; shift -= 8) fixed[len++] = static_cast<UINT8>(conn_id >> shift);
  }
  BT_HDR* p_rsp = obx_prepend_fixed(nullptr, fixed, len);
  if (p_rsp == nullptr) return 0;
  p_rsp->event = OBX_KIND_PUT_RSP;
  // The kind makes obx_sa_snd_rsp start the timer, and in OBX_SS_DISCNT_IND a timeout closes the
  // port, so a client that does not hang up is not waited for without end.
  if (disc) {
    p_rsp->event = OBX_KIND_DISCONNECT_RSP;
    p_scb->state = OBX_SS_DISCNT_IND;
  }
  const UINT8 r = obx_sa_snd_rsp(p_scb, p_rsp);
  if (r == OBX_SS_PARTIAL_SENT) return r;
  return disc ? OBX_SS_DISCNT_IND : r;
}

UINT8 obx_sa_abort_rsp(tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt) {
  // cur_op still names the interrupted operation, because obx_sr_proc_pkt does not overwrite it
  // for an Abort. While streaming is engaged the client does not wait for an answer to each
  // packet, so no Continue is added.
  if (p_scb->cur_op != OBX_CUR_OP_NONE && (p_scb->srm & OBX_SRM_ENGAGE) == 0) {
    // The interrupted operation still owes its answer: it goes first.
    if (BT_HDR* p_cont = obx_build_dummy_rsp(p_scb, OBX_RSP_CONTINUE)) {
      const UINT8 state = p_scb->state;
      obx_sa_snd_rsp(p_scb, p_cont);
      if (p_scb->state == OBX_SS_PARTIAL_SENT) {
        // The Abort's answer waits behind it; it is short and goes when the port takes data.
        p_scb->next_state = OBX_SS_CONNECTED;
      }
      p_scb->state = state;
    }
  }
  // The aborted transfer may have left requests in the receive queue. They are dropped before the
  // answer goes out, and flow control is looked at again because the queue is now empty.
  p_scb->srm &= OBX_SRM_ENABLE;
  while (void* p = GKI_dequeue(&p_scb->ll_cb.rx_q)) GKI_freebuf(p);
  obx_flow_control(&p_scb->ll_cb);
  return obx_sa_snd_rsp(p_scb, p_pkt);
}

// The profile answers the Put or Get after the Abort has already come in. The answer is still
// sent, but the machine stays in OBX_SS_ABORT_IND, as the Abort is not answered yet. Sending
// clears cur_op, so obx_sa_abort_rsp adds no Continue, and a second late answer is dropped.
UINT8 obx_sa_op_rsp(tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt) {
  if (p_scb->cur_op != OBX_CUR_OP_NONE) {
    const UINT8 state = p_scb->state;
    obx_sa_snd_rsp(p_scb, p_pkt);
    p_scb->state = state;
    return OBX_SS_ABORT_IND;
  }
  OBX_TRACE_WARNING("OBX is not waiting for a rsp API!!");
  free_pkt(p_pkt);
  return 0;
}

UINT8 obx_sa_get_ind(tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt) {
  // Streaming starts when this side allows it and the client has asked for it; both bits are
  // needed. With one alone the Get goes on packet by packet.
  const bool srm_go = (p_scb->srm & (OBX_SRM_ENABLE | OBX_SRM_REQING)) == (OBX_SRM_ENABLE | OBX_SRM_REQING);
  const bool final = (obx_pkt_data(p_pkt)[0] & OBX_FINAL) != 0;
  // A profile that did not ask for non-final Gets through OBX_SRMP_NONF_EVT sees one request,
  // however many packets the client used. The first packet is kept here and answered with
  // Continue; the following ones are added by collect_get.
  if (!final && (p_scb->srmp & OBX_SRMP_NONF_EVT) == 0) {
    // Collected here until the final one.
    p_scb->srmp |= OBX_SRMP_NONF_GET;
    free_pkt(p_scb->p_saved_msg);
    p_scb->p_saved_msg = p_pkt;
    p_scb->api_evt = 0;
    OBX_GetRsp(handle_of(p_scb), OBX_RSP_CONTINUE, nullptr);
    return srm_go ? OBX_SS_GET_SRM : 0;
  }
  return srm_go ? OBX_SS_GET_SRM : 0;
}

// Merges a Get into the collected one; the final one goes to the profile as one request.
UINT8 collect_get(tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt, bool answer_continue) {
  const bool final = (obx_pkt_data(p_pkt)[0] & OBX_FINAL) != 0;
  // Both packets go into the merge and one comes back, or null when no buffer was found, in which
  // case both are gone already. So p_pkt must not be used below, and the final bit is read before.
  p_scb->p_saved_msg = obx_merge_get_req(p_scb->p_saved_msg, p_pkt);
  p_scb->api_evt = 0;
  if (p_scb->p_saved_msg == nullptr) {
    // No room for the collected request: the client hears of it rather than waiting.
    p_scb->srmp &= static_cast<UINT8>(~OBX_SRMP_NONF_GET);
    // The row has stored its state before the action, so the profile-side call finds a state in
    // which a Get answer is accepted.
    OBX_GetRsp(handle_of(p_scb), OBX_RSP_INTRNL_SRVR_ERR, nullptr);
    return 0;
  }
  if (!final) {
    if (answer_continue) OBX_GetRsp(handle_of(p_scb), OBX_RSP_CONTINUE, nullptr);
    return 0;
  }
  p_scb->srmp &= static_cast<UINT8>(~OBX_SRMP_NONF_GET);
  BT_HDR* p_merged = p_scb->p_saved_msg;
  p_scb->p_saved_msg = nullptr;
  // The merged packet starts with the opcode of the first part, which was not final; the bit is
  // added so that the profile sees a complete request.
  obx_pkt_data(p_merged)[0] |= OBX_FINAL;
  p_scb->param.put.final = TRUE;
  // Reported here and not through api_evt, because obx_ssm_event would hand over p_pkt, which the
  // merge has used up.
  report(p_scb, OBX_GET_REQ_EVT, p_merged);
  std::memset(&p_scb->param, 0, sizeof(p_scb->param));
  return 0;
}

UINT8 obx_sa_get_req(tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt) {
  OBX_TRACE_DEBUG("obx_sa_get_req srmp:0x%x final:%d", p_scb->srmp, (obx_pkt_data(p_pkt)[0] & OBX_FINAL) != 0);
  if ((p_scb->srmp & OBX_SRMP_NONF_GET) == 0) return 0;  // the driver reports it
  return collect_get(p_scb, p_pkt, true);
}

// Differs from obx_sa_get_req in that no Continue follows a non-final part: with streaming on, the
// client sends the parts without waiting for one.
UINT8 obx_sa_srm_get_req(tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt) {
  OBX_TRACE_DEBUG("obx_sa_srm_get_req srm:0x%x srmp:0x%x", p_scb->srm, p_scb->srmp);
  if ((p_scb->srmp & OBX_SRMP_NONF_GET) == 0) return 0;
  return collect_get(p_scb, p_pkt, false);
}

UINT8 obx_sa_put_ind(tOBX_SR_SESS_CB* p_scb, BT_HDR*) {
  const bool srm_go = (p_scb->srm & (OBX_SRM_ENABLE | OBX_SRM_REQING)) == (OBX_SRM_ENABLE | OBX_SRM_REQING);
  return srm_go ? OBX_SS_PUT_SRM : 0;
}

UINT8 obx_sa_srm_put_req(tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt) {
  // A non-final Put in a stream is not answered on the link. The mark is cleared in
  // obx_sa_srm_put_rsp, when the profile has dealt with the packet.
  if ((obx_pkt_data(p_pkt)[0] & OBX_FINAL) == 0) p_scb->srm |= OBX_SRM_NO_RESP;
  return 0;
}

// The profile answers each Put, but in a stream a Continue normally stays here: the sequence
// number moves on and the packet is freed. A response goes out when OBX_SRM_NEXT is set, which any
// code other than Continue brings about. Then the next request in the receive queue is taken up.
UINT8 obx_sa_srm_put_rsp(tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt) {
  const UINT8 code = obx_pkt_data(p_pkt)[0] & ~OBX_FINAL;
  if (code != OBX_RSP_CONTINUE) {
    p_scb->srm |= OBX_SRM_NEXT;
    // A failure during streaming finds more Puts on their way. OBX_SRM_ABORT survives
    // obx_sa_snd_rsp, which otherwise clears the streaming flags, and tells obx_sr_proc_pkt to
    // drop them.
    if (code != OBX_RSP_OK) p_scb->srm |= OBX_SRM_ABORT;
  }
  p_scb->srm &= static_cast<UINT8>(~OBX_SRM_NO_RESP);
  OBX_TRACE_DEBUG("obx_sa_srm_put_rsp srm:0x%x rsp_code:0x%x", p_scb->srm, code);
  UINT8 r = 0;
  if (p_scb->srm & OBX_SRM_NEXT) {
    p_scb->srm &= static_cast<UINT8>(~OBX_SRM_NEXT);
    r = obx_sa_snd_rsp(p_scb, p_pkt);
  } else {
    if (p_scb->sess_st == OBX_SESS_ACTIVE) p_scb->ssn++;
    p_scb->cur_op = OBX_CUR_OP_NONE;
    obx_start_timer(&p_scb->ll_cb);
    GKI_freebuf(p_pkt);
  }
  // The state is stored by hand because the queue is worked off below, inside this action, and the
  // queued requests must meet the state the response led to. The result 0 at the end then leaves
  // whatever state they reach.
  if (r != 0) {
    p_scb->prev_state = p_scb->state;
    p_scb->state = r;
  }
  const tOBX_HANDLE handle = handle_of(p_scb);
  // Normally one request is taken per answer, since the profile has to answer it before the next.
  // After a failure the loop goes on as long as the packets are leftovers of the failed Put, and
  // ends with the first one that was really processed.
  while (auto* p_req = static_cast<BT_HDR*>(GKI_dequeue(&p_scb->ll_cb.rx_q))) {
    const UINT8 dropped = obx_sr_proc_pkt(p_scb, p_req);
    // Processing a request can close the connection; a changed handle shows that the block no
    // longer belongs to the one being served, so neither its queue nor its state is touched.
    if (handle_of(p_scb) != handle) return 0;
    obx_flow_control(&p_scb->ll_cb);
    OBX_TRACE_DEBUG("obx_sa_srm_put_rsp rx_q.count: %d srm:0x%x, ret:%d", p_scb->ll_cb.rx_q.count, p_scb->srm,
                    dropped);
    if (!((p_scb->srm & OBX_SRM_ABORT) && dropped)) break;
  }
  return 0;
}

// An L2CAP channel can take data again during a streamed Get. If the last response was a Continue,
// the object is not finished, and api_evt makes obx_ssm_event ask the profile for the next part.
// While the channel is still congested nothing is asked for.
UINT8 obx_sa_srm_get_fcs(tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt) {
  free_pkt(p_pkt);
  OBX_TRACE_DEBUG("obx_sa_srm_get_fcs cong:%d", p_scb->ll_cb.cong);
  if (is_l2c_congested(p_scb)) return 0;
  if (p_scb->last_rsp == OBX_RSP_CONTINUE) p_scb->api_evt = OBX_GET_REQ_EVT;
  return 0;
}

UINT8 obx_sa_srm_get_rsp(tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt) {
  OBX_TRACE_DEBUG("obx_sa_srm_get_rsp srm:0x%x", p_scb->srm);
  return obx_sa_snd_rsp(p_scb, p_pkt);
}

// All responses pass through here, and the function takes the current state as its starting point,
// so callers set p_scb->state first. It works out the state the response leads to, counts the
// sequence number, hands the packet to the transport and returns that state, OBX_SS_PARTIAL_SENT
// if the transport did not take it whole, or 0 if the profile has already moved the machine on.
UINT8 obx_sa_snd_rsp(tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt) {
  UINT8 result = p_scb->state;
  const UINT8 code = obx_pkt_data(p_pkt)[0] & ~OBX_FINAL;
  p_scb->cur_op = OBX_CUR_OP_NONE;
  const bool op_state = result == OBX_SS_PUT_INDICATED || result == OBX_SS_GET_INDICATED ||
                        result == OBX_SS_PUT_TRANSACTION || result == OBX_SS_GET_TRANSACTION ||
                        result == OBX_SS_PUT_SRM || result == OBX_SS_GET_SRM;
  // Any code but Continue ends a Put or Get. For a Get, the row has stored OBX_SS_GET_TRANSACTION
  // before this call: with Continue that state is returned and the client's next Get is awaited,
  // with any other code the result is OBX_SS_CONNECTED.
  if (code != OBX_RSP_CONTINUE && op_state) {
    result = OBX_SS_CONNECTED;
    // Kept before the flags are cleared below. The last parts may not have reached the client when
    // the link drops, and save_session_for_resume then saves the Get as still streaming. The next
    // request from the client clears the mark.
    if (p_scb->state == OBX_SS_GET_SRM && code == OBX_RSP_OK && (p_scb->srm & OBX_SRM_ENGAGE) &&
        p_scb->sess_st == OBX_SESS_ACTIVE)
      p_scb->srm_get_done = p_scb->srm;
    if ((p_scb->srm & OBX_SRM_ABORT) == 0) p_scb->srm &= OBX_SRM_ENABLE;
  }
  OBX_TRACE_DEBUG("obx_sa_snd_rsp sess_st:%d, event:%d", p_scb->sess_st, p_pkt->event);
  const bool suspend_waits = p_scb->sess_st == OBX_SESS_SUSPEND_PENDING && p_pkt->event != OBX_KIND_SESSION_RSP;
  // Each response inside a session raises the number by one, except those to Session commands.
  // This also counts the response a suspend is waiting for, as the session is still running then.
  if ((p_scb->sess_st == OBX_SESS_ACTIVE || suspend_waits) && p_pkt->event != OBX_KIND_SESSION_RSP) p_scb->ssn++;
  if (suspend_waits) {
    // The answer the suspend waited for: the session is suspended in the state this answer leaves,
    // and the profile now answers the suspend.
    p_scb->sess_st = OBX_SESS_SUSPENDING;
    // result is already the state after this response, so a finished Put is saved as connected and
    // an unfinished one as still going. The machine then goes to OBX_SS_SESS_INDICATED, the state
    // that has a row for the profile's answer to the suspend.
    p_scb->sess_info[OBX_SESS_INFO_ST_IDX] = result;
    p_scb->sess_info[OBX_SESS_INFO_SRM_IDX] = p_scb->srm;
    p_scb->param.sess.ssn = p_scb->ssn;
    p_scb->param.sess.nssn = p_scb->ssn;
    p_scb->param.sess.sess_st = p_scb->sess_st;
    p_scb->param.sess.sess_op = OBX_SESS_OP_SUSPEND;
    p_scb->param.sess.p_sess_info = p_scb->sess_info;
    bdaddr_copy(p_scb->param.sess.peer_addr, p_scb->peer_addr);
    p_scb->api_evt = OBX_SESSION_REQ_EVT;
    result = OBX_SS_SESS_INDICATED;
  }
  // p_txmsg holds one packet, and the session owns it until the transport has taken it; without
  // the release the older one would be lost when the pointer is overwritten.
  if (p_scb->ll_cb.p_txmsg != nullptr) {
    OBX_TRACE_WARNING("obx_sa_snd_rsp: a packet still being sent is dropped");
    GKI_freebuf(p_scb->ll_cb.p_txmsg);
  }
  p_scb->ll_cb.p_txmsg = p_pkt;
  if (p_pkt->event == OBX_KIND_DISCONNECT_RSP) obx_start_timer(&p_scb->ll_cb);
  const bool cont = code == OBX_RSP_CONTINUE;
  p_scb->last_rsp = code;
  if (p_scb->ll_cb.p_send_fn == nullptr || !p_scb->ll_cb.p_send_fn(&p_scb->ll_cb)) {
    // The packet stays in p_txmsg, and the target waits in next_state until obx_sa_snd_part has
    // sent the rest.
    p_scb->next_state = result;
    return OBX_SS_PARTIAL_SENT;
  }
  // The client's wish to wait holds back one part: it is read first and then cleared, so the next
  // response is not held by it again.
  const bool client_waits = (p_scb->srmp & OBX_SRMP_WAIT_FLAG) != 0;
  p_scb->srmp &= static_cast<UINT8>(~OBX_SRMP_WAIT_FLAG);
  // A streamed Get is driven by the server: after a Continue the next part is fetched from the
  // profile without a request. This stops when the client asked to wait or the L2CAP channel is
  // congested; in the latter case obx_sa_srm_get_fcs takes over later. A waiting suspend has
  // changed result, so no new part is fetched then.
  if (p_scb->state == OBX_SS_GET_SRM && result == OBX_SS_GET_SRM && cont) {
    if (!client_waits && !is_l2c_congested(p_scb)) {
      // Streaming: the profile gives the next part at once. Its answer, made from the callback,
      // moves the machine on; that state stands.
      report(p_scb, OBX_GET_REQ_EVT, nullptr);
      return 0;
    }
    OBX_TRACE_DEBUG("obx_sa_snd_rsp cong:%d", p_scb->ll_cb.cong);
  }
  return result;
}

// clang-format off
const Row kServerRows[] = {
    {OBX_SS_NOT_CONNECTED, OBX_CONNECT_REQ_SEVT,  obx_sa_connect_ind,      OBX_SS_CONN_INDICATED},
    {OBX_SS_NOT_CONNECTED, OBX_SESSION_REQ_SEVT,  obx_sa_sess_conn_ind,    OBX_SS_SESS_INDICATED},
    {OBX_SS_NOT_CONNECTED, OBX_DISCNT_REQ_SEVT,   obx_sa_rej_req,          kKeep},
    {OBX_SS_NOT_CONNECTED, OBX_PUT_REQ_SEVT,      obx_sa_rej_req,          kKeep},
    {OBX_SS_NOT_CONNECTED, OBX_GET_REQ_SEVT,      obx_sa_rej_req,          kKeep},
    {OBX_SS_NOT_CONNECTED, OBX_SETPATH_REQ_SEVT,  obx_sa_rej_req,          kKeep},
    {OBX_SS_NOT_CONNECTED, OBX_ACTION_REQ_SEVT,   obx_sa_rej_req,          kKeep},
    {OBX_SS_NOT_CONNECTED, OBX_ABORT_REQ_SEVT,    obx_sa_rej_req,          kKeep},
    {OBX_SS_NOT_CONNECTED, OBX_PORT_CLOSE_SEVT,   obx_sa_connection_error, OBX_SS_NOT_CONNECTED},
    {OBX_SS_NOT_CONNECTED, OBX_STATE_SEVT,        obx_sa_state,            kKeep},
    {OBX_SS_NOT_CONNECTED, OBX_TIMEOUT_SEVT,      obx_sa_clean_port,       OBX_SS_NOT_CONNECTED},
    {OBX_SS_NOT_CONNECTED, OBX_BAD_REQ_SEVT,      obx_sa_rej_req,          kKeep},
    {OBX_SS_NOT_CONNECTED, OBX_TX_EMPTY_SEVT,     obx_sa_clean_port,       OBX_SS_NOT_CONNECTED},

    {OBX_SS_SESS_INDICATED, OBX_CONNECT_REQ_SEVT, obx_sa_close_port,       OBX_SS_NOT_CONNECTED},
    {OBX_SS_SESS_INDICATED, OBX_SESSION_REQ_SEVT, obx_sa_close_port,       OBX_SS_NOT_CONNECTED},
    {OBX_SS_SESS_INDICATED, OBX_DISCNT_REQ_SEVT,  obx_sa_close_port,       OBX_SS_NOT_CONNECTED},
    {OBX_SS_SESS_INDICATED, OBX_PUT_REQ_SEVT,     obx_sa_close_port,       OBX_SS_NOT_CONNECTED},
    {OBX_SS_SESS_INDICATED, OBX_GET_REQ_SEVT,     obx_sa_close_port,       OBX_SS_NOT_CONNECTED},
    {OBX_SS_SESS_INDICATED, OBX_SETPATH_REQ_SEVT, obx_sa_close_port,       OBX_SS_NOT_CONNECTED},
    {OBX_SS_SESS_INDICATED, OBX_ACTION_REQ_SEVT,  obx_sa_close_port,       OBX_SS_NOT_CONNECTED},
    {OBX_SS_SESS_INDICATED, OBX_ABORT_REQ_SEVT,   obx_sa_close_port,       OBX_SS_NOT_CONNECTED},
    {OBX_SS_SESS_INDICATED, OBX_SESSION_CFM_SEVT, obx_sa_session_rsp,      OBX_SS_NOT_CONNECTED},
    {OBX_SS_SESS_INDICATED, OBX_DISCNT_CFM_SEVT,  obx_sa_close_port,       OBX_SS_NOT_CONNECTED},
    {OBX_SS_SESS_INDICATED, OBX_PORT_CLOSE_SEVT,  obx_sa_connection_error, OBX_SS_NOT_CONNECTED},
    {OBX_SS_SESS_INDICATED, OBX_STATE_SEVT,       obx_sa_state,            kKeep},
    {OBX_SS_SESS_INDICATED, OBX_BAD_REQ_SEVT,     obx_sa_close_port,       OBX_SS_NOT_CONNECTED},

    {OBX_SS_CONN_INDICATED, OBX_CONNECT_REQ_SEVT, obx_sa_close_port,       OBX_SS_NOT_CONNECTED},
    {OBX_SS_CONN_INDICATED, OBX_SESSION_REQ_SEVT, obx_sa_close_port,       OBX_SS_NOT_CONNECTED},
    {OBX_SS_CONN_INDICATED, OBX_DISCNT_REQ_SEVT,  obx_sa_close_port,       OBX_SS_NOT_CONNECTED},
    {OBX_SS_CONN_INDICATED, OBX_PUT_REQ_SEVT,     obx_sa_close_port,       OBX_SS_NOT_CONNECTED},
    {OBX_SS_CONN_INDICATED, OBX_GET_REQ_SEVT,     obx_sa_close_port,       OBX_SS_NOT_CONNECTED},
    {OBX_SS_CONN_INDICATED, OBX_SETPATH_REQ_SEVT, obx_sa_close_port,       OBX_SS_NOT_CONNECTED},
    {OBX_SS_CONN_INDICATED, OBX_ACTION_REQ_SEVT,  obx_sa_close_port,       OBX_SS_NOT_CONNECTED},
    {OBX_SS_CONN_INDICATED, OBX_ABORT_REQ_SEVT,   obx_sa_close_port,       OBX_SS_NOT_CONNECTED},
    {OBX_SS_CONN_INDICATED, OBX_CONNECT_CFM_SEVT, obx_sa_connect_rsp,      OBX_SS_CONNECTED},
    {OBX_SS_CONN_INDICATED, OBX_DISCNT_CFM_SEVT,  obx_sa_close_port,       OBX_SS_NOT_CONNECTED},
    {OBX_SS_CONN_INDICATED, OBX_PORT_CLOSE_SEVT,  obx_sa_connection_error, OBX_SS_NOT_CONNECTED},
    {OBX_SS_CONN_INDICATED, OBX_STATE_SEVT,       obx_sa_state,            kKeep},
    {OBX_SS_CONN_INDICATED, OBX_BAD_REQ_SEVT,     obx_sa_close_port,       OBX_SS_NOT_CONNECTED},

    {OBX_SS_WAIT_AUTH,     OBX_CONNECT_REQ_SEVT,  obx_sa_auth_ind,         OBX_SS_AUTH_IND},
    {OBX_SS_WAIT_AUTH,     OBX_SESSION_REQ_SEVT,  obx_sa_close_port,       OBX_SS_NOT_CONNECTED},
    {OBX_SS_WAIT_AUTH,     OBX_DISCNT_REQ_SEVT,   obx_sa_close_port,       OBX_SS_NOT_CONNECTED},
    {OBX_SS_WAIT_AUTH,     OBX_PUT_REQ_SEVT,      obx_sa_close_port,       OBX_SS_NOT_CONNECTED},
    {OBX_SS_WAIT_AUTH,     OBX_GET_REQ_SEVT,      obx_sa_close_port,       OBX_SS_NOT_CONNECTED},
    {OBX_SS_WAIT_AUTH,     OBX_SETPATH_REQ_SEVT,  obx_sa_close_port,       OBX_SS_NOT_CONNECTED},
    {OBX_SS_WAIT_AUTH,     OBX_ACTION_REQ_SEVT,   obx_sa_close_port,       OBX_SS_NOT_CONNECTED},
    {OBX_SS_WAIT_AUTH,     OBX_ABORT_REQ_SEVT,    obx_sa_close_port,       OBX_SS_NOT_CONNECTED},
    {OBX_SS_WAIT_AUTH,     OBX_DISCNT_CFM_SEVT,   obx_sa_close_port,       OBX_SS_NOT_CONNECTED},
    {OBX_SS_WAIT_AUTH,     OBX_PORT_CLOSE_SEVT,   obx_sa_connection_error, OBX_SS_NOT_CONNECTED},
    {OBX_SS_WAIT_AUTH,     OBX_STATE_SEVT,        obx_sa_state,            kKeep},
    {OBX_SS_WAIT_AUTH,     OBX_TIMEOUT_SEVT,      obx_sa_close_port,       OBX_SS_NOT_CONNECTED},
    {OBX_SS_WAIT_AUTH,     OBX_BAD_REQ_SEVT,      obx_sa_close_port,       OBX_SS_NOT_CONNECTED},

    {OBX_SS_AUTH_IND,      OBX_CONNECT_REQ_SEVT,  obx_sa_close_port,       OBX_SS_NOT_CONNECTED},
    {OBX_SS_AUTH_IND,      OBX_SESSION_REQ_SEVT,  obx_sa_close_port,       OBX_SS_NOT_CONNECTED},
    {OBX_SS_AUTH_IND,      OBX_DISCNT_REQ_SEVT,   obx_sa_close_port,       OBX_SS_NOT_CONNECTED},
    {OBX_SS_AUTH_IND,      OBX_PUT_REQ_SEVT,      obx_sa_close_port,       OBX_SS_NOT_CONNECTED},
    {OBX_SS_AUTH_IND,      OBX_GET_REQ_SEVT,      obx_sa_close_port,       OBX_SS_NOT_CONNECTED},
    {OBX_SS_AUTH_IND,      OBX_SETPATH_REQ_SEVT,  obx_sa_close_port,       OBX_SS_NOT_CONNECTED},
    {OBX_SS_AUTH_IND,      OBX_ACTION_REQ_SEVT,   obx_sa_close_port,       OBX_SS_NOT_CONNECTED},
    {OBX_SS_AUTH_IND,      OBX_ABORT_REQ_SEVT,    obx_sa_close_port,       OBX_SS_NOT_CONNECTED},
    {OBX_SS_AUTH_IND,      OBX_CONNECT_CFM_SEVT,  obx_sa_connect_rsp,      OBX_SS_CONNECTED},
    {OBX_SS_AUTH_IND,      OBX_SESSION_CFM_SEVT,  obx_sa_connect_rsp,      OBX_SS_CONNECTED},
    {OBX_SS_AUTH_IND,      OBX_DISCNT_CFM_SEVT,   obx_sa_close_port,       OBX_SS_NOT_CONNECTED},
    {OBX_SS_AUTH_IND,      OBX_PORT_CLOSE_SEVT,   obx_sa_connection_error, OBX_SS_NOT_CONNECTED},
    {OBX_SS_AUTH_IND,      OBX_STATE_SEVT,        obx_sa_state,            kKeep},
    {OBX_SS_AUTH_IND,      OBX_BAD_REQ_SEVT,      obx_sa_close_port,       OBX_SS_NOT_CONNECTED},

    {OBX_SS_CONNECTED,     OBX_CONNECT_REQ_SEVT,  obx_sa_rej_req,          kKeep},
    {OBX_SS_CONNECTED,     OBX_SESSION_REQ_SEVT,  obx_sa_session_ind,      OBX_SS_SESS_INDICATED},
    {OBX_SS_CONNECTED,     OBX_DISCNT_REQ_SEVT,   nullptr,                 OBX_SS_DISCNT_IND},
    {OBX_SS_CONNECTED,     OBX_PUT_REQ_SEVT,      obx_sa_put_ind,          OBX_SS_PUT_INDICATED},
    {OBX_SS_CONNECTED,     OBX_GET_REQ_SEVT,      obx_sa_get_ind,          OBX_SS_GET_INDICATED},
    {OBX_SS_CONNECTED,     OBX_SETPATH_REQ_SEVT,  nullptr,                 OBX_SS_SETPATH_IND},
    {OBX_SS_CONNECTED,     OBX_ACTION_REQ_SEVT,   nullptr,                 OBX_SS_ACTION_IND},
    {OBX_SS_CONNECTED,     OBX_ABORT_REQ_SEVT,    obx_sa_rej_req,          kKeep},
    {OBX_SS_CONNECTED,     OBX_DISCNT_CFM_SEVT,   obx_sa_close_port,       OBX_SS_NOT_CONNECTED},
    {OBX_SS_CONNECTED,     OBX_PORT_CLOSE_SEVT,   obx_sa_connection_error, OBX_SS_NOT_CONNECTED},
    {OBX_SS_CONNECTED,     OBX_STATE_SEVT,        obx_sa_state,            kKeep},
    {OBX_SS_CONNECTED,     OBX_BAD_REQ_SEVT,      obx_sa_rej_req,          kKeep},

    {OBX_SS_DISCNT_IND,    OBX_CONNECT_REQ_SEVT,  obx_sa_close_port,       OBX_SS_NOT_CONNECTED},
    {OBX_SS_DISCNT_IND,    OBX_SESSION_REQ_SEVT,  obx_sa_session_ind,      OBX_SS_DISCNT_IND},
    {OBX_SS_DISCNT_IND,    OBX_DISCNT_REQ_SEVT,   obx_sa_close_port,       OBX_SS_NOT_CONNECTED},
    {OBX_SS_DISCNT_IND,    OBX_PUT_REQ_SEVT,      obx_sa_close_port_noevt, OBX_SS_NOT_CONNECTED},
    {OBX_SS_DISCNT_IND,    OBX_GET_REQ_SEVT,      obx_sa_close_port_noevt, OBX_SS_NOT_CONNECTED},
    {OBX_SS_DISCNT_IND,    OBX_SETPATH_REQ_SEVT,  obx_sa_close_port_noevt, OBX_SS_NOT_CONNECTED},
    {OBX_SS_DISCNT_IND,    OBX_ACTION_REQ_SEVT,   obx_sa_close_port_noevt, OBX_SS_NOT_CONNECTED},
    {OBX_SS_DISCNT_IND,    OBX_ABORT_REQ_SEVT,    obx_sa_close_port,       OBX_SS_NOT_CONNECTED},
    {OBX_SS_DISCNT_IND,    OBX_DISCNT_CFM_SEVT,   obx_sa_snd_rsp,          OBX_SS_WAIT_CLOSE},
    {OBX_SS_DISCNT_IND,    OBX_PORT_CLOSE_SEVT,   obx_sa_connection_error, OBX_SS_NOT_CONNECTED},
    {OBX_SS_DISCNT_IND,    OBX_STATE_SEVT,        obx_sa_state,            kKeep},
    {OBX_SS_DISCNT_IND,    OBX_TIMEOUT_SEVT,      obx_sa_close_port,       OBX_SS_NOT_CONNECTED},
    {OBX_SS_DISCNT_IND,    OBX_BAD_REQ_SEVT,      obx_sa_close_port,       OBX_SS_NOT_CONNECTED},

    {OBX_SS_SETPATH_IND,   OBX_CONNECT_REQ_SEVT,  obx_sa_close_port,       OBX_SS_NOT_CONNECTED},
    {OBX_SS_SETPATH_IND,   OBX_SESSION_REQ_SEVT,  nullptr,                 OBX_SS_DISCNT_IND},
    {OBX_SS_SETPATH_IND,   OBX_DISCNT_REQ_SEVT,   nullptr,                 OBX_SS_DISCNT_IND},
    {OBX_SS_SETPATH_IND,   OBX_PUT_REQ_SEVT,      obx_sa_close_port_noevt, OBX_SS_NOT_CONNECTED},
    {OBX_SS_SETPATH_IND,   OBX_GET_REQ_SEVT,      obx_sa_close_port_noevt, OBX_SS_NOT_CONNECTED},
    {OBX_SS_SETPATH_IND,   OBX_SETPATH_REQ_SEVT,  obx_sa_close_port_noevt, OBX_SS_NOT_CONNECTED},
    {OBX_SS_SETPATH_IND,   OBX_ACTION_REQ_SEVT,   obx_sa_close_port_noevt, OBX_SS_NOT_CONNECTED},
    {OBX_SS_SETPATH_IND,   OBX_ABORT_REQ_SEVT,    obx_sa_close_port,       OBX_SS_NOT_CONNECTED},
    {OBX_SS_SETPATH_IND,   OBX_DISCNT_CFM_SEVT,   obx_sa_close_port,       OBX_SS_NOT_CONNECTED},
    {OBX_SS_SETPATH_IND,   OBX_SETPATH_CFM_SEVT,  obx_sa_snd_rsp,          OBX_SS_CONNECTED},
    {OBX_SS_SETPATH_IND,   OBX_PORT_CLOSE_SEVT,   obx_sa_connection_error, OBX_SS_NOT_CONNECTED},
    {OBX_SS_SETPATH_IND,   OBX_STATE_SEVT,        obx_sa_state,            kKeep},
    {OBX_SS_SETPATH_IND,   OBX_BAD_REQ_SEVT,      obx_sa_close_port,       OBX_SS_NOT_CONNECTED},

    {OBX_SS_ACTION_IND,    OBX_CONNECT_REQ_SEVT,  obx_sa_close_port,       OBX_SS_NOT_CONNECTED},
    {OBX_SS_ACTION_IND,    OBX_SESSION_REQ_SEVT,  nullptr,                 OBX_SS_DISCNT_IND},
    {OBX_SS_ACTION_IND,    OBX_DISCNT_REQ_SEVT,   nullptr,                 OBX_SS_DISCNT_IND},
    {OBX_SS_ACTION_IND,    OBX_PUT_REQ_SEVT,      obx_sa_close_port_noevt, OBX_SS_NOT_CONNECTED},
    {OBX_SS_ACTION_IND,    OBX_GET_REQ_SEVT,      obx_sa_close_port_noevt, OBX_SS_NOT_CONNECTED},
    {OBX_SS_ACTION_IND,    OBX_SETPATH_REQ_SEVT,  obx_sa_close_port_noevt, OBX_SS_NOT_CONNECTED},
    {OBX_SS_ACTION_IND,    OBX_ACTION_REQ_SEVT,   obx_sa_close_port_noevt, OBX_SS_NOT_CONNECTED},
    {OBX_SS_ACTION_IND,    OBX_ABORT_REQ_SEVT,    obx_sa_close_port,       OBX_SS_NOT_CONNECTED},
    {OBX_SS_ACTION_IND,    OBX_DISCNT_CFM_SEVT,   obx_sa_close_port,       OBX_SS_NOT_CONNECTED},
    {OBX_SS_ACTION_IND,    OBX_ACTION_CFM_SEVT,   obx_sa_snd_rsp,          OBX_SS_CONNECTED},
    {OBX_SS_ACTION_IND,    OBX_PORT_CLOSE_SEVT,   obx_sa_connection_error, OBX_SS_NOT_CONNECTED},
    {OBX_SS_ACTION_IND,    OBX_STATE_SEVT,        obx_sa_state,            kKeep},
    {OBX_SS_ACTION_IND,    OBX_BAD_REQ_SEVT,      obx_sa_close_port,       OBX_SS_NOT_CONNECTED},

    {OBX_SS_ABORT_IND,     OBX_CONNECT_REQ_SEVT,  obx_sa_close_port,       OBX_SS_NOT_CONNECTED},
    {OBX_SS_ABORT_IND,     OBX_SESSION_REQ_SEVT,  nullptr,                 OBX_SS_DISCNT_IND},
    {OBX_SS_ABORT_IND,     OBX_DISCNT_REQ_SEVT,   nullptr,                 OBX_SS_DISCNT_IND},
    {OBX_SS_ABORT_IND,     OBX_PUT_REQ_SEVT,      obx_sa_close_port,       OBX_SS_NOT_CONNECTED},
    {OBX_SS_ABORT_IND,     OBX_GET_REQ_SEVT,      obx_sa_close_port,       OBX_SS_NOT_CONNECTED},
    {OBX_SS_ABORT_IND,     OBX_SETPATH_REQ_SEVT,  obx_sa_close_port,       OBX_SS_NOT_CONNECTED},
    {OBX_SS_ABORT_IND,     OBX_ACTION_REQ_SEVT,   obx_sa_close_port,       OBX_SS_NOT_CONNECTED},
    {OBX_SS_ABORT_IND,     OBX_ABORT_REQ_SEVT,    obx_sa_close_port,       OBX_SS_NOT_CONNECTED},
    {OBX_SS_ABORT_IND,     OBX_DISCNT_CFM_SEVT,   obx_sa_close_port,       OBX_SS_NOT_CONNECTED},
    {OBX_SS_ABORT_IND,     OBX_PUT_CFM_SEVT,      obx_sa_op_rsp,           OBX_SS_ABORT_IND},
    {OBX_SS_ABORT_IND,     OBX_GET_CFM_SEVT,      obx_sa_op_rsp,           OBX_SS_ABORT_IND},
    {OBX_SS_ABORT_IND,     OBX_ABORT_CFM_SEVT,    obx_sa_abort_rsp,        OBX_SS_CONNECTED},
    {OBX_SS_ABORT_IND,     OBX_PORT_CLOSE_SEVT,   obx_sa_connection_error, OBX_SS_NOT_CONNECTED},
    {OBX_SS_ABORT_IND,     OBX_STATE_SEVT,        obx_sa_state,            kKeep},
    {OBX_SS_ABORT_IND,     OBX_BAD_REQ_SEVT,      obx_sa_close_port,       OBX_SS_NOT_CONNECTED},

    {OBX_SS_PUT_INDICATED, OBX_CONNECT_REQ_SEVT,  obx_sa_close_port,       OBX_SS_NOT_CONNECTED},
    {OBX_SS_PUT_INDICATED, OBX_SESSION_REQ_SEVT,  obx_sa_session_ind,      OBX_SS_SESS_INDICATED},
    {OBX_SS_PUT_INDICATED, OBX_DISCNT_REQ_SEVT,   nullptr,                 OBX_SS_DISCNT_IND},
    {OBX_SS_PUT_INDICATED, OBX_PUT_REQ_SEVT,      obx_sa_close_port_noevt, OBX_SS_NOT_CONNECTED},
    {OBX_SS_PUT_INDICATED, OBX_GET_REQ_SEVT,      obx_sa_close_port_noevt, OBX_SS_NOT_CONNECTED},
    {OBX_SS_PUT_INDICATED, OBX_SETPATH_REQ_SEVT,  obx_sa_close_port_noevt, OBX_SS_NOT_CONNECTED},
    {OBX_SS_PUT_INDICATED, OBX_ACTION_REQ_SEVT,   obx_sa_close_port_noevt, OBX_SS_NOT_CONNECTED},
    {OBX_SS_PUT_INDICATED, OBX_ABORT_REQ_SEVT,    nullptr,                 OBX_SS_ABORT_IND},
    {OBX_SS_PUT_INDICATED, OBX_DISCNT_CFM_SEVT,   obx_sa_close_port,       OBX_SS_NOT_CONNECTED},
    {OBX_SS_PUT_INDICATED, OBX_PUT_CFM_SEVT,      obx_sa_snd_rsp,          OBX_SS_PUT_TRANSACTION},
    {OBX_SS_PUT_INDICATED, OBX_PORT_CLOSE_SEVT,   obx_sa_connection_error, OBX_SS_NOT_CONNECTED},
    {OBX_SS_PUT_INDICATED, OBX_STATE_SEVT,        obx_sa_state,            kKeep},
    {OBX_SS_PUT_INDICATED, OBX_BAD_REQ_SEVT,      obx_sa_close_port,       OBX_SS_NOT_CONNECTED},

    {OBX_SS_GET_INDICATED, OBX_CONNECT_REQ_SEVT,  obx_sa_close_port,       OBX_SS_NOT_CONNECTED},
    {OBX_SS_GET_INDICATED, OBX_SESSION_REQ_SEVT,  obx_sa_session_ind,      OBX_SS_SESS_INDICATED},
    {OBX_SS_GET_INDICATED, OBX_DISCNT_REQ_SEVT,   nullptr,                 OBX_SS_DISCNT_IND},
    {OBX_SS_GET_INDICATED, OBX_PUT_REQ_SEVT,      obx_sa_close_port_noevt, OBX_SS_NOT_CONNECTED},
    {OBX_SS_GET_INDICATED, OBX_GET_REQ_SEVT,      obx_sa_close_port_noevt, OBX_SS_NOT_CONNECTED},
    {OBX_SS_GET_INDICATED, OBX_SETPATH_REQ_SEVT,  obx_sa_close_port_noevt, OBX_SS_NOT_CONNECTED},
    {OBX_SS_GET_INDICATED, OBX_ACTION_REQ_SEVT,   obx_sa_close_port_noevt, OBX_SS_NOT_CONNECTED},
    {OBX_SS_GET_INDICATED, OBX_ABORT_REQ_SEVT,    nullptr,                 OBX_SS_ABORT_IND},
    {OBX_SS_GET_INDICATED, OBX_DISCNT_CFM_SEVT,   obx_sa_close_port,       OBX_SS_NOT_CONNECTED},
    {OBX_SS_GET_INDICATED, OBX_GET_CFM_SEVT,      obx_sa_snd_rsp,          OBX_SS_GET_TRANSACTION},
    {OBX_SS_GET_INDICATED, OBX_PORT_CLOSE_SEVT,   obx_sa_connection_error, OBX_SS_NOT_CONNECTED},
    {OBX_SS_GET_INDICATED, OBX_STATE_SEVT,        obx_sa_state,            kKeep},
    {OBX_SS_GET_INDICATED, OBX_BAD_REQ_SEVT,      obx_sa_close_port,       OBX_SS_NOT_CONNECTED},

    {OBX_SS_PUT_TRANSACTION, OBX_CONNECT_REQ_SEVT, obx_sa_close_port,      OBX_SS_NOT_CONNECTED},
    {OBX_SS_PUT_TRANSACTION, OBX_SESSION_REQ_SEVT, obx_sa_session_ind,     OBX_SS_SESS_INDICATED},
    {OBX_SS_PUT_TRANSACTION, OBX_DISCNT_REQ_SEVT,  nullptr,                OBX_SS_DISCNT_IND},
    {OBX_SS_PUT_TRANSACTION, OBX_PUT_REQ_SEVT,     nullptr,                OBX_SS_PUT_INDICATED},
    {OBX_SS_PUT_TRANSACTION, OBX_GET_REQ_SEVT,     obx_sa_close_port,      OBX_SS_NOT_CONNECTED},
    {OBX_SS_PUT_TRANSACTION, OBX_SETPATH_REQ_SEVT, obx_sa_close_port,      OBX_SS_NOT_CONNECTED},
    {OBX_SS_PUT_TRANSACTION, OBX_ACTION_REQ_SEVT,  obx_sa_close_port,      OBX_SS_NOT_CONNECTED},
    {OBX_SS_PUT_TRANSACTION, OBX_ABORT_REQ_SEVT,   nullptr,                OBX_SS_ABORT_IND},
    {OBX_SS_PUT_TRANSACTION, OBX_DISCNT_CFM_SEVT,  obx_sa_close_port,      OBX_SS_NOT_CONNECTED},
    {OBX_SS_PUT_TRANSACTION, OBX_PORT_CLOSE_SEVT,  obx_sa_connection_error, OBX_SS_NOT_CONNECTED},
    {OBX_SS_PUT_TRANSACTION, OBX_STATE_SEVT,       obx_sa_state,           kKeep},
    {OBX_SS_PUT_TRANSACTION, OBX_BAD_REQ_SEVT,     obx_sa_close_port,      OBX_SS_NOT_CONNECTED},

    {OBX_SS_GET_TRANSACTION, OBX_CONNECT_REQ_SEVT, obx_sa_close_port,      OBX_SS_NOT_CONNECTED},
    {OBX_SS_GET_TRANSACTION, OBX_SESSION_REQ_SEVT, obx_sa_session_ind,     OBX_SS_SESS_INDICATED},
    {OBX_SS_GET_TRANSACTION, OBX_DISCNT_REQ_SEVT,  nullptr,                OBX_SS_DISCNT_IND},
    {OBX_SS_GET_TRANSACTION, OBX_PUT_REQ_SEVT,     obx_sa_close_port,      OBX_SS_NOT_CONNECTED},
    {OBX_SS_GET_TRANSACTION, OBX_GET_REQ_SEVT,     obx_sa_get_req,         OBX_SS_GET_INDICATED},
    {OBX_SS_GET_TRANSACTION, OBX_SETPATH_REQ_SEVT, obx_sa_close_port,      OBX_SS_NOT_CONNECTED},
    {OBX_SS_GET_TRANSACTION, OBX_ACTION_REQ_SEVT,  obx_sa_close_port,      OBX_SS_NOT_CONNECTED},
    {OBX_SS_GET_TRANSACTION, OBX_ABORT_REQ_SEVT,   nullptr,                OBX_SS_ABORT_IND},
    {OBX_SS_GET_TRANSACTION, OBX_DISCNT_CFM_SEVT,  obx_sa_close_port,      OBX_SS_NOT_CONNECTED},
    {OBX_SS_GET_TRANSACTION, OBX_PORT_CLOSE_SEVT,  obx_sa_connection_error, OBX_SS_NOT_CONNECTED},
    {OBX_SS_GET_TRANSACTION, OBX_STATE_SEVT,       obx_sa_state,           kKeep},
    {OBX_SS_GET_TRANSACTION, OBX_BAD_REQ_SEVT,     obx_sa_close_port,      OBX_SS_NOT_CONNECTED},

    {OBX_SS_PUT_SRM,       OBX_CONNECT_REQ_SEVT,  obx_sa_close_port,       OBX_SS_NOT_CONNECTED},
    {OBX_SS_PUT_SRM,       OBX_SESSION_REQ_SEVT,  obx_sa_session_ind,      OBX_SS_SESS_INDICATED},
    {OBX_SS_PUT_SRM,       OBX_DISCNT_REQ_SEVT,   nullptr,                 OBX_SS_DISCNT_IND},
    {OBX_SS_PUT_SRM,       OBX_PUT_REQ_SEVT,      obx_sa_srm_put_req,      OBX_SS_PUT_SRM},
    {OBX_SS_PUT_SRM,       OBX_GET_REQ_SEVT,      obx_sa_close_port,       OBX_SS_NOT_CONNECTED},
    {OBX_SS_PUT_SRM,       OBX_SETPATH_REQ_SEVT,  obx_sa_close_port,       OBX_SS_NOT_CONNECTED},
    {OBX_SS_PUT_SRM,       OBX_ACTION_REQ_SEVT,   obx_sa_close_port,       OBX_SS_NOT_CONNECTED},
    {OBX_SS_PUT_SRM,       OBX_ABORT_REQ_SEVT,    nullptr,                 OBX_SS_ABORT_IND},
    {OBX_SS_PUT_SRM,       OBX_DISCNT_CFM_SEVT,   obx_sa_close_port,       OBX_SS_NOT_CONNECTED},
    {OBX_SS_PUT_SRM,       OBX_PUT_CFM_SEVT,      obx_sa_srm_put_rsp,      OBX_SS_PUT_SRM},
    {OBX_SS_PUT_SRM,       OBX_PORT_CLOSE_SEVT,   obx_sa_connection_error, OBX_SS_NOT_CONNECTED},
    {OBX_SS_PUT_SRM,       OBX_STATE_SEVT,        obx_sa_state,            kKeep},
    {OBX_SS_PUT_SRM,       OBX_BAD_REQ_SEVT,      obx_sa_close_port,       OBX_SS_NOT_CONNECTED},

    {OBX_SS_GET_SRM,       OBX_CONNECT_REQ_SEVT,  obx_sa_close_port,       OBX_SS_NOT_CONNECTED},
    {OBX_SS_GET_SRM,       OBX_SESSION_REQ_SEVT,  obx_sa_session_ind,      OBX_SS_SESS_INDICATED},
    {OBX_SS_GET_SRM,       OBX_DISCNT_REQ_SEVT,   nullptr,                 OBX_SS_DISCNT_IND},
    {OBX_SS_GET_SRM,       OBX_PUT_REQ_SEVT,      obx_sa_close_port,       OBX_SS_NOT_CONNECTED},
    {OBX_SS_GET_SRM,       OBX_GET_REQ_SEVT,      obx_sa_srm_get_req,      OBX_SS_GET_SRM},
    {OBX_SS_GET_SRM,       OBX_SETPATH_REQ_SEVT,  obx_sa_close_port,       OBX_SS_NOT_CONNECTED},
    {OBX_SS_GET_SRM,       OBX_ACTION_REQ_SEVT,   obx_sa_close_port,       OBX_SS_NOT_CONNECTED},
    {OBX_SS_GET_SRM,       OBX_ABORT_REQ_SEVT,    nullptr,                 OBX_SS_ABORT_IND},
    {OBX_SS_GET_SRM,       OBX_DISCNT_CFM_SEVT,   obx_sa_close_port,       OBX_SS_NOT_CONNECTED},
    {OBX_SS_GET_SRM,       OBX_GET_CFM_SEVT,      obx_sa_srm_get_rsp,      OBX_SS_GET_SRM},
    {OBX_SS_GET_SRM,       OBX_PORT_CLOSE_SEVT,   obx_sa_connection_error, OBX_SS_NOT_CONNECTED},
    {OBX_SS_GET_SRM,       OBX_FCS_SET_SEVT,      obx_sa_srm_get_fcs,      OBX_SS_GET_SRM},
    {OBX_SS_GET_SRM,       OBX_STATE_SEVT,        obx_sa_state,            kKeep},
    {OBX_SS_GET_SRM,       OBX_BAD_REQ_SEVT,      obx_sa_close_port,       OBX_SS_NOT_CONNECTED},

    {OBX_SS_PARTIAL_SENT,  OBX_CONNECT_REQ_SEVT,  obx_sa_close_port,       OBX_SS_NOT_CONNECTED},
    {OBX_SS_PARTIAL_SENT,  OBX_SESSION_REQ_SEVT,  obx_sa_save_req,         kKeep},
    {OBX_SS_PARTIAL_SENT,  OBX_DISCNT_REQ_SEVT,   obx_sa_save_req,         kKeep},
    {OBX_SS_PARTIAL_SENT,  OBX_PUT_REQ_SEVT,      obx_sa_close_port,       OBX_SS_NOT_CONNECTED},
    {OBX_SS_PARTIAL_SENT,  OBX_GET_REQ_SEVT,      obx_sa_close_port,       OBX_SS_NOT_CONNECTED},
    {OBX_SS_PARTIAL_SENT,  OBX_SETPATH_REQ_SEVT,  obx_sa_close_port,       OBX_SS_NOT_CONNECTED},
    {OBX_SS_PARTIAL_SENT,  OBX_ACTION_REQ_SEVT,   obx_sa_close_port,       OBX_SS_NOT_CONNECTED},
    {OBX_SS_PARTIAL_SENT,  OBX_ABORT_REQ_SEVT,    obx_sa_save_req,         kKeep},
    {OBX_SS_PARTIAL_SENT,  OBX_DISCNT_CFM_SEVT,   obx_sa_close_port,       OBX_SS_NOT_CONNECTED},
    {OBX_SS_PARTIAL_SENT,  OBX_PORT_CLOSE_SEVT,   obx_sa_connection_error, OBX_SS_NOT_CONNECTED},
    {OBX_SS_PARTIAL_SENT,  OBX_FCS_SET_SEVT,      obx_sa_snd_part,         kKeep},
    {OBX_SS_PARTIAL_SENT,  OBX_STATE_SEVT,        obx_sa_state,            kKeep},
    {OBX_SS_PARTIAL_SENT,  OBX_BAD_REQ_SEVT,      obx_sa_close_port,       OBX_SS_NOT_CONNECTED},

    {OBX_SS_WAIT_CLOSE,    OBX_CONNECT_REQ_SEVT,  obx_sa_wc_conn_ind,      OBX_SS_CONN_INDICATED},
    {OBX_SS_WAIT_CLOSE,    OBX_SESSION_REQ_SEVT,  obx_sa_wc_sess_ind,      OBX_SS_SESS_INDICATED},
    {OBX_SS_WAIT_CLOSE,    OBX_DISCNT_REQ_SEVT,   obx_sa_rej_req,          kKeep},
    {OBX_SS_WAIT_CLOSE,    OBX_PUT_REQ_SEVT,      obx_sa_rej_req,          kKeep},
    {OBX_SS_WAIT_CLOSE,    OBX_GET_REQ_SEVT,      obx_sa_rej_req,          kKeep},
    {OBX_SS_WAIT_CLOSE,    OBX_SETPATH_REQ_SEVT,  obx_sa_rej_req,          kKeep},
    {OBX_SS_WAIT_CLOSE,    OBX_ACTION_REQ_SEVT,   obx_sa_rej_req,          kKeep},
    {OBX_SS_WAIT_CLOSE,    OBX_ABORT_REQ_SEVT,    obx_sa_rej_req,          kKeep},
    {OBX_SS_WAIT_CLOSE,    OBX_PORT_CLOSE_SEVT,   obx_sa_connection_error, OBX_SS_NOT_CONNECTED},
    {OBX_SS_WAIT_CLOSE,    OBX_STATE_SEVT,        obx_sa_state,            kKeep},
    {OBX_SS_WAIT_CLOSE,    OBX_TIMEOUT_SEVT,      obx_sa_clean_port,       OBX_SS_NOT_CONNECTED},
    {OBX_SS_WAIT_CLOSE,    OBX_BAD_REQ_SEVT,      obx_sa_rej_req,          kKeep},
};
// clang-format on

bool is_request_event(UINT8 event) { return event >= OBX_SESSION_REQ_SEVT && event <= OBX_ACTION_REQ_SEVT; }

}  // namespace

// Also used outside the table, so a state beyond OBX_SS_MAX gives "?" and no read past the array.
const char* obx_sr_state_name(UINT8 state) { return state < OBX_SS_MAX ? kStateNames[state] : "?"; }

// Entry point for requests, profile answers and transport events. It takes over p_pkt: a packet
// for an invalid state or without a row is freed, a row's action owns what it gets, and a request
// left in api_evt goes on to the profile. Actions and callbacks may call it again for the same
// session, so the state after the action is not necessarily that of the row.
void obx_ssm_event(tOBX_SR_SESS_CB* p_scb, UINT8 event, BT_HDR* p_pkt) {
  if (p_scb->state == OBX_SS_NULL || p_scb->state >= OBX_SS_MAX) {
    OBX_TRACE_WARNING("Invalid state: %d", p_scb->state);
    free_pkt(p_pkt);
    return;
  }
  OBX_TRACE_DEBUG("For Server SHandle 0x%x, State: %s, Event: %s/%d srm:0x%x ssn:%d", handle_of(p_scb),
                  obx_sr_state_name(p_scb->state), event_name(event), event, p_scb->srm, p_scb->ssn);
  const Row* p_row = sm::Find(kServerRows, p_scb->state, event);
  if (p_row == nullptr) {
    OBX_TRACE_WARNING("Ignore event %d in state %d", event, p_scb->state);
    free_pkt(p_pkt);
    return;
  }
  sm::RunStoreFirst(*p_row, &p_scb->state, &p_scb->prev_state,
                    [p_scb, p_pkt](tOBX_SR_ACT action) { return action(p_scb, p_pkt); });
  if (p_scb->api_evt != 0) {
    const tOBX_EVENT event_out = p_scb->api_evt;
    p_scb->api_evt = 0;
    // The range runs from Session to Action and so leaves out Connect, where a challenge is
    // allowed, and Abort.
    if (is_request_event(event) && p_pkt != nullptr && OBX_CheckHdr(p_pkt, OBX_HI_CHALLENGE) != nullptr) {
      // A challenge belongs on a Connect only: refused without the profile.
      GKI_freebuf(p_pkt);
      std::memset(&p_scb->param, 0, sizeof(p_scb->param));
      if (BT_HDR* p_rsp = obx_build_dummy_rsp(p_scb, OBX_RSP_BAD_REQUEST)) {
        // Response kinds and confirm events are laid out in the order of the requests. For a Put,
        // event 3, the kind is OBX_KIND_CONNECT_RSP + 3 and the event 3 + 8 = 11, the Put confirm.
        // Sending the refusal through the machine lets the normal row leave the state the request
        // had just entered.
        p_rsp->event = static_cast<UINT16>(OBX_KIND_CONNECT_RSP + event);
        obx_ssm_event(p_scb, static_cast<UINT8>(event + 8), p_rsp);
      }
    } else {
      // param is copied and cleared before the callback, because the profile may answer from
      // inside it and so run the machine again, which fills in param for other events.
      const tOBX_EVT_PARAM param = p_scb->param;
      std::memset(&p_scb->param, 0, sizeof(p_scb->param));
      // The packet of a confirm event is the profile's answer, handed to the transport already.
      const bool answer = event >= OBX_CONNECT_CFM_SEVT && event <= OBX_ABORT_CFM_SEVT;
      tOBX_SR_CBACK* p_cback = cback_of(p_scb);
      if (p_cback != nullptr) p_cback(handle_of(p_scb), event_out, param, answer ? nullptr : p_pkt);
      else if (!answer) free_pkt(p_pkt);
    }
  } else if (p_row->action == nullptr) {
    free_pkt(p_pkt);
  }
  OBX_TRACE_DEBUG("result state = %s ssn:%d", obx_sr_state_name(p_scb->state), p_scb->ssn);
}

// Checks a received request before the machine sees it: leftovers of a failed Put, the session
// sequence number, the Connection ID and the streaming headers. A failed check turns the event
// into OBX_BAD_REQ_SEVT, for which the state's row decides between a refusal and a close. Returns
// 1 only for a dropped leftover, which obx_sa_srm_put_rsp uses to empty its queue.
UINT8 obx_sr_proc_pkt(tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt) {
  UINT8* p = obx_pkt_data(p_pkt);
  tOBX_RX_HDR* p_rx = obx_rx_hdr(p_pkt);
  UINT8 sm_evt = p_rx->sm_evt;
  const UINT8 opcode = p[0];
  const UINT8 req = opcode & ~OBX_FINAL;
  p_scb->api_evt = static_cast<tOBX_EVENT>(p_pkt->event);
  p_scb->srm_get_done = 0;  // the peer goes on: it had the whole of a streamed Get
  std::memset(&p_scb->param, 0, sizeof(p_scb->param));
  p_scb->param.put.final = (opcode & OBX_FINAL) != 0;
  UINT8 rsp_code = OBX_RSP_OK;
  UINT32 pkt_id = 0;
  const bool has_id = OBX_Read4ByteHdr(p_pkt, OBX_HI_CONN_ID, &pkt_id) != FALSE;
  UINT8 ssn = 0;
  const bool has_ssn = OBX_Read1ByteHdr(p_pkt, OBX_HI_SESSION_SN, &ssn) != FALSE;
  OBX_TRACE_DEBUG("obx_sr_proc_pkt 0x%x srm:0x%x sess_st:%d req_code:0x%x, sm_evt:%d ssn:%d", handle_of(p_scb),
                  p_scb->srm, p_scb->sess_st, opcode, sm_evt, ssn);
  OBX_TRACE_DEBUG("srmp:0x%x", p_scb->srmp);

  if (p_scb->srm & OBX_SRM_ABORT) {
    if (req == OBX_REQ_PUT) {
      UINT8 num_body = 0;
      const UINT8 num = OBX_ReadNumHdrs(p_pkt, &num_body);
      // A leftover has nothing but body headers, the Connection ID and the sequence number. With
      // one body and both others, num is 3 and 3 - 1 - 1 - 1 gives 0: dropped. With a name as
      // well, the result is 1, so it is a new Put, streaming is reset and the request is
      // processed.
      const UINT8 others = static_cast<UINT8>(num - num_body - (has_id ? 1 : 0) - (has_ssn ? 1 : 0));
      OBX_TRACE_DEBUG("num_hdrs:%d num_body:%d num_id:%d num_ssn:%d", num, num_body, has_id, has_ssn);
      if (num >= num_body && others == 0) {
        // What a failed streaming Put still had on its way: dropped.
        p_scb->ssn = static_cast<UINT8>(ssn + 1);
        GKI_freebuf(p_pkt);
        p_scb->api_evt = 0;
        return 1;
      }
    }
    p_scb->srm &= OBX_SRM_ENABLE;
  }

  // In an active session a request must carry the expected number; a missing or different one
  // makes it a bad request. Session commands and Abort are exempt from the check.
  if (p_scb->sess_st == OBX_SESS_ACTIVE && req != OBX_REQ_SESSION && req != OBX_REQ_ABORT) {
    rsp_code = OBX_RSP_BAD_REQUEST;
    if (has_ssn && ssn == p_scb->ssn) {
      rsp_code = OBX_RSP_OK;
      // Example: the session resumed with 6 and the first request carries 5. It is accepted and
      // ssn goes back to 5, so the response counts up to 6 again. The cast lets 255 count as the
      // one before 0. The permission is withdrawn after this first request, whatever came of it.
      p_scb->param.ssn = ssn;
    } else if (has_ssn && (p_scb->srmp & OBX_SRMP_SESS_FST) && ssn == static_cast<UINT8>(p_scb->ssn - 1)) {
      // The first request after a resume repeats the one whose answer the link took: the profile
      // sees its number, so it can give that part again.
      rsp_code = OBX_RSP_OK;
      p_scb->ssn = ssn;
      p_scb->param.ssn = ssn;
    }
    OBX_TRACE_DEBUG("ssn pkt/cb=%d/%d", ssn, p_scb->ssn);
    p_scb->srmp &= static_cast<UINT8>(~OBX_SRMP_SESS_FST);
  }

  if (req == OBX_REQ_CONNECT) {
    if (p_pkt->len < kConnectFixedLen) {
      // No room for the version, flags and packet length: refused, nothing else happens.
      OBX_TRACE_ERROR("short Connect request (%d bytes)", p_pkt->len);
      GKI_freebuf(p_pkt);
      p_scb->api_evt = 0;
      BT_HDR* p_rsp = obx_build_dummy_rsp(p_scb, OBX_RSP_BAD_REQUEST);
      if (p_rsp != nullptr) {
        p_rsp->event = OBX_KIND_CONNECT_RSP;
        const UINT8 r = obx_sa_snd_rsp(p_scb, p_rsp);
        // The response is sent without an event of the machine, so a changed state has to be
        // stored here in the way a row would do it.
        if (r != 0 && r != p_scb->state) {
          p_scb->prev_state = p_scb->state;
          p_scb->state = r;
        }
      }
      return 0;
    }
    BeReader r(p + 5, 2);
    UINT16 mtu = r.U16();
    // The size is capped at what this side supports, and 0 is read as the minimum. A value from 1
    // up to just below OBX_MIN_MTU is kept as it is, and obx_verify_target refuses it for a server
    // without a Target.
    if (mtu > OBX_MAX_MTU) mtu = OBX_MAX_MTU;
    if (mtu == 0) mtu = OBX_MIN_MTU;
    p_scb->param.conn.handle = handle_of(p_scb);
    p_scb->param.conn.mtu = mtu;
    bdaddr_copy(p_scb->param.conn.peer_addr, p_scb->peer_addr);
    // Stored before the event runs, since obx_verify_target and the session data in
    // obx_sa_connect_ind read it from here.
    p_scb->ll_cb.tx_mtu = mtu;
  } else if (req == OBX_REQ_SESSION) {
    if (has_id) {
      OBX_TRACE_ERROR("Session command should not use Connection ID: 0x%x", pkt_id);
      sm_evt = OBX_BAD_REQ_SEVT;
    }
  } else {
    OBX_TRACE_DEBUG("Connection ID: 0x%x/0x%x state:%d", pkt_id, p_scb->conn_id, p_scb->state);
    // An ID in the request must be the one this connection was given; a request without one fits a
    // connection that has none.
    bool ok = has_id ? (p_scb->conn_id != 0 && pkt_id == p_scb->conn_id) : p_scb->conn_id == 0;
    // A connection with an ID also takes packets without it when they plainly belong to it: an
    // Abort, or the next packet of a Put or Get already under way. The first packet of an
    // operation has no such excuse.
    if (!has_id && !ok) {
      const UINT8 st = p_scb->state;
      ok = req == OBX_REQ_ABORT ||
           (req == OBX_REQ_PUT && (st == OBX_SS_PUT_TRANSACTION || st == OBX_SS_PUT_SRM)) ||
           (req == OBX_REQ_GET && (st == OBX_SS_GET_TRANSACTION || st == OBX_SS_GET_SRM));
    }
    if (!ok) {
      sm_evt = OBX_BAD_REQ_SEVT;
      p_scb->api_evt = 0;
    }
    if (req == OBX_REQ_PUT) {
      p_scb->param.put.type = 0;
      // Only a Put that is complete in its first packet is classified. Without any body header the
      // type is 1; with just an empty End of Body it is 2; one that carries data stays 0. In the
      // middle of a transfer an empty final packet is the normal end, so the state has to be
      // OBX_SS_CONNECTED.
      if (p_scb->state == OBX_SS_CONNECTED && (opcode & OBX_FINAL)) {
        UINT8* p_body = nullptr;
        UINT16 body_len = 0;
        BOOLEAN end = FALSE;
        const bool has_body = OBX_CheckHdr(p_pkt, OBX_HI_BODY) != nullptr;
        const bool has_end = OBX_CheckHdr(p_pkt, OBX_HI_BODY_END) != nullptr;
        if (!has_body && !has_end) p_scb->param.put.type = 1;
        else if (!has_body && OBX_ReadBodyHdr(p_pkt, &p_body, &body_len, &end) && body_len == 0)
          p_scb->param.put.type = 2;
      }
      OBX_TRACE_EVENT("Put request type: %d", p_scb->param.put.type);
    } else if (req == OBX_REQ_SETPATH) {
      // SetPath has a flags byte after the length. It travels to the profile in put.final,
      // replacing the final bit stored there earlier; a packet too short for it gives 0.
      p_scb->param.put.final = p_pkt->len > 3 ? p[3] : 0;
    } else if (req == OBX_REQ_GET && (p_scb->srm & OBX_SRM_ENGAGE) && (p_scb->srmp & OBX_SRMP_NONF_GET) == 0 &&
               sm_evt != OBX_BAD_REQ_SEVT) {
      OBX_TRACE_WARNING("GET Request while SRM already engaged!!! (ignoring...)");
      GKI_freebuf(p_pkt);
      p_scb->api_evt = 0;
      return 0;
    }
  }
  // Read before the event, because obx_sa_put_ind and obx_sa_get_ind decide from these flags
  // whether the operation streams.
  p_scb->srmp |= obx_read_srm(&p_scb->srm, FALSE, p_pkt);
  OBX_TRACE_DEBUG("After process SRM header p_scb->srm=0x%x, p_scb->srmp=0x%x", p_scb->srm, p_scb->srmp);
  // Marks that a response is owed. An Abort does not overwrite it: obx_sa_abort_rsp and
  // obx_sa_op_rsp must still see which operation was interrupted.
  if (sm_evt != OBX_BAD_REQ_SEVT && req != OBX_REQ_ABORT) p_scb->cur_op = static_cast<UINT8>(opcode | OBX_FINAL);
  if (rsp_code != OBX_RSP_OK) sm_evt = OBX_BAD_REQ_SEVT;
  if (sm_evt == OBX_BAD_REQ_SEVT) {
    // A bad request stays between the machine and the client; the profile does not hear of the
    // request itself, though it may hear of the close that follows in some states.
    p_scb->api_evt = 0;
    p_rx->sm_evt = OBX_BAD_REQ_SEVT;
  }
  OBX_TRACE_DEBUG("rsp_code:0x%x, sm_evt:%d", rsp_code, sm_evt);
  // Both values are read before the event, which may free the packet and release the transport. An
  // RFCOMM port is now taken by this client, so the server is given another one to listen on,
  // whether or not the Connect was accepted.
  const bool rfc_connect = req == OBX_REQ_CONNECT && !obx_is_l2c(&p_scb->ll_cb);
  const tOBX_HANDLE server = p_scb->handle;
  obx_ssm_event(p_scb, sm_evt, p_pkt);
  if (rfc_connect) obx_add_port(server);
  return 0;
}

// Returns the response code for a Connect and changes nothing on success. On a refusal it turns
// the packet's kind into a Connect response, since the callers send the request packet itself back
// with a new first byte.
UINT8 obx_verify_target(tOBX_SR_CB* p_cb, tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt) {
  UINT32 pkt_id = 0;
  const bool has_id = OBX_Read4ByteHdr(p_pkt, OBX_HI_CONN_ID, &pkt_id) != FALSE;
  UINT8* p_target = nullptr;
  UINT16 target_len = 0;
  const bool has_target = OBX_ReadTargetHdr(p_pkt, &p_target, &target_len, 0) != FALSE;
  UINT8 code;
  if (p_cb->target_len != 0) {
    // For a server with a Target the order of the tests counts. ID and Target together are wrong
    // in any case. An ID that matches is enough alone, as for a client that returns after a
    // challenge. Then a server open to any Target accepts, and last the Target must match in
    // length and content.
    if (has_id && has_target) code = OBX_RSP_BAD_REQUEST;
    else if (has_id && p_scb->conn_id != 0 && pkt_id == p_scb->conn_id) code = OBX_RSP_OK;
    else if (p_cb->target_len == OBX_ANY_TARGET_LEN) code = OBX_RSP_OK;
    else if (has_target && target_len == p_cb->target_len && std::memcmp(p_target, p_cb->target, target_len) == 0)
      code = OBX_RSP_OK;
    else code = OBX_RSP_SERVICE_UNAVL;
  } else if (has_id) {
    code = has_target ? OBX_RSP_BAD_REQUEST : OBX_RSP_SERVICE_UNAVL;
  } else if (has_target) {
    code = OBX_RSP_SERVICE_UNAVL;
  } else {
    code = p_scb->ll_cb.tx_mtu < OBX_MIN_MTU ? OBX_RSP_FORBIDDEN : OBX_RSP_OK;
  }
  OBX_TRACE_DEBUG("obx_verify_target rsp: %x, id:%x, code:%x", code, pkt_id, p_cb->target_len);
  if (code != OBX_RSP_OK) p_pkt->event = OBX_KIND_CONNECT_RSP;
  return code;
}

// Appends the headers of p_pkt to p_saved and returns the packet to keep. It takes over both:
// p_pkt is freed after the merge, p_saved may be replaced by a larger buffer, and null means that
// both are gone. With nothing saved yet, p_pkt itself is returned.
BT_HDR* obx_merge_get_req(BT_HDR* p_saved, BT_HDR* p_pkt) {
  if (p_saved == nullptr) return p_pkt;
  UINT8* p = obx_pkt_data(p_pkt);
  // The opcode and length (3 bytes) and a leading Connection ID (5 bytes) are already in the first
  // part and must not appear again. With 100 bytes saved and a packet of 50 that carries an ID, 42
  // bytes are added and the result is 142. A packet with nothing after that adds nothing.
  UINT16 skip = 3;
  if (p_pkt->len >= skip + 5 && p[skip] == OBX_HI_CONN_ID) skip += 5;
  if (p_pkt->len > skip && static_cast<UINT32>(p_saved->len) + p_pkt->len < kMergeLimit) {
    const UINT16 need = static_cast<UINT16>(p_saved->len + p_pkt->len);
    // The space before the data counts as used. With an offset of 20 in the example above, the old
    // buffer needs 20 + 100 + 42 bytes after its header. The new one starts at offset 0 and is
    // sized for 150, the sum of both whole lengths.
    const UINT32 used = BT_HDR_SIZE + static_cast<UINT32>(p_saved->offset) + p_saved->len;
    if (used + (p_pkt->len - skip) > GKI_get_buf_size(p_saved)) {
      void* p_new = nullptr;
      const UINT32 want = BT_HDR_SIZE + static_cast<UINT32>(need);
      if (want > OBX_LRG_DATA_POOL_SIZE - 1) {
        // The pool is asked for its free count first, so that an exhausted one leads to the error
        // path below.
        if (GKI_poolfreecount(OBX_LRG_DATA_POOL_ID) > 0) p_new = GKI_getpoolbuf(OBX_LRG_DATA_POOL_ID);
      } else {
        p_new = GKI_getbuf(OBX_LRG_DATA_POOL_SIZE);
      }
      // The size is checked again, since the buffer received may be smaller than the merge needs.
      // Both requests are released on this path, and collect_get turns the null into an error
      // response to the client.
      if (p_new == nullptr || GKI_get_buf_size(p_new) < want) {
        OBX_TRACE_ERROR("obx_merge_get_req: no buffer for %d bytes: request dropped", need);
        free_pkt(static_cast<BT_HDR*>(p_new));
        GKI_freebuf(p_saved);
        GKI_freebuf(p_pkt);
        return nullptr;
      }
      auto* p_big = static_cast<BT_HDR*>(p_new);
      *p_big = *p_saved;
      p_big->offset = 0;
      std::memcpy(obx_pkt_data(p_big), obx_pkt_data(p_saved), p_saved->len);
      GKI_freebuf(p_saved);
      p_saved = p_big;
    }
    std::memcpy(obx_pkt_data(p_saved) + p_saved->len, p + skip, p_pkt->len - skip);
    p_saved->len = static_cast<UINT16>(p_saved->len + p_pkt->len - skip);
    // Comes after len is updated: the packet also carries its length in its own first bytes, which
    // still show the size of the first part.
    obx_adjust_packet_len(p_saved);
  }
  GKI_freebuf(p_pkt);
  return p_saved;
}
