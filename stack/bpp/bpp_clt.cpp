// The client channel: every outgoing OBEX connection of the printing library (the sender's job
// and status channels, each printer handle's referenced-object channel). It finds the service,
// connects, sends documents (PUT) and SOAP requests (GET with body), receives SOAP answers and
// referenced objects, and handles abort and close.
#include <cstring>
#include <new>

#include "stack/bpp/bpp_int.h"
#include "stack/btu/btu.h"
#include "stack/goep/goep_api.h"

namespace {

// Drives one channel as a table machine: bpp_clt_sm_execute finds the row for the channel's state
// and event, moves the state, then runs the row's action, which may raise further events through
// run(). Between events the channel remembers its transfer in op, fd, p_pkt, bytes and flags;
// BPP_FL_REQ marks an unanswered OBEX request and BPP_FL_CI an unanswered file call-out. A
// document cycles through file read, PUT and answer, a referenced object through GET, file write
// and next GET. An abort that meets either flag is normally parked in BPP_FL_ABORT and picked up
// by the handler of the awaited answer. end_transfer wipes this shared state, so values needed for
// a report are taken before it.
constexpr UINT8 kSecIds[] = {0, 12, 13, 14};  // by role: job, status, referenced objects

using tACTION = void (*)(tBPP_CHNL*, BT_HDR*);

void run(tBPP_CHNL* c, UINT8 event, BT_HDR* p_msg = nullptr) { bpp_clt_sm_execute(c, event, p_msg); }

bool sender_chnl(const tBPP_CHNL* c) { return c->role != BPP_CHNL_REF; }

// Bad Request is read as the peer being busy, and codes without a case of their own become
// BPP_FAIL. CONTINUE counts as success like OK.
UINT8 map_status(UINT8 rsp) {
  switch (rsp) {
    case OBX_RSP_CONTINUE:
    case OBX_RSP_OK: return BPP_OK;
    case OBX_RSP_BAD_REQUEST: return BPP_BUSY;
    case OBX_RSP_UNSUPTD_TYPE: return BPP_UNSUP_MEDIA;
    default: return BPP_FAIL;
  }
}

void report_status(tBPP_CHNL* c, UINT8 event, UINT8 status) { bpp_report(c, event, &status); }

// The discard mark has to go before the close because it needs the open descriptor. Resetting fd
// makes a second call harmless, so the cleanup paths can overlap.
void close_file(tBPP_CHNL* c, bool discard) {
  if (c->fd == BPP_FS_NO_FD) return;
  if (c->p_fs != nullptr) {
    if (discard && c->p_fs->seek != nullptr) c->p_fs->seek(c->fd, 0, BPP_FS_SEEK_DISCARD, c->app_id);
    if (c->p_fs->close != nullptr) c->p_fs->close(c->fd, c->app_id);
  }
  c->fd = BPP_FS_NO_FD;
}

// Ends the running transfer: the file closed (a partly written one dropped), the packet freed.
void end_transfer(tBPP_CHNL* c, bool discard = false) {
  close_file(c, discard);
  bpp_free_pkt(c);
  c->op = 0;
  c->bytes = 0;
  // BPP_FL_HELD_SOAP is not in this mask: abort_rsp calls end_transfer first and tests that flag
  // afterwards to send the request that waited for the abort.
  c->flags &= static_cast<UINT16>(~(BPP_FL_REQ | BPP_FL_CI | BPP_FL_ABORT | BPP_FL_BODY_END | BPP_FL_SOAP_MORE |
                                    BPP_FL_GET_EVENT));
}

BT_HDR* new_pkt(tBPP_CHNL* c) { return OBX_HdrInit(c->obx_handle, BPP_PKT_SIZE); }

void open_file(tBPP_CHNL* c, UINT16 flags) {
  // Set before the call-out, so the flag is in place whenever the answer comes; act_ci_open clears
  // it.
  c->flags |= BPP_FL_CI;
  if (c->p_fs == nullptr || c->p_fs->open == nullptr) {
    // Without an open function the channel answers itself with a failure, so act_ci_open handles
    // this case like any other failed open.
    GOEP_OpenRsp(static_cast<UINT32>(BPP_FS_NO_FD), BPP_FAIL, 0, bpp_ci_event(c, FALSE, BPP_CLT_CI_OPEN_EVT));
    return;
  }
  c->p_fs->open(c->name, flags, 0, bpp_ci_event(c, FALSE, BPP_CLT_CI_OPEN_EVT), c->app_id);
}

// Reads the next piece of a document into the waiting packet.
void read_next(tBPP_CHNL* c) {
  UINT16 room = BPP_PKT_SIZE;
  c->p_body = OBX_AddBodyStart(c->p_pkt, &room);
  c->body_room = room;
  if (c->p_body == nullptr || c->p_fs == nullptr || c->p_fs->read == nullptr) {
    end_transfer(c);
    report_status(c, BPP_DOC_DONE_EVT, BPP_NO_RESOURCES);
    return;
  }
  c->flags |= BPP_FL_CI;
  c->p_fs->read(c->fd, c->p_body, room, bpp_ci_event(c, FALSE, BPP_CLT_CI_READ_EVT), c->app_id);
}

// Sends the abort now, unless a request or a call-out is outstanding (it goes when that ends).
void send_abort(tBPP_CHNL* c) {
  if (c->flags & (BPP_FL_REQ | BPP_FL_CI)) {
    c->flags |= BPP_FL_ABORT;
    return;
  }
  c->flags &= static_cast<UINT16>(~BPP_FL_ABORT);
  bpp_free_pkt(c);
  if (OBX_AbortReq(c->obx_handle, nullptr) == OBX_SUCCESS) c->flags |= BPP_FL_REQ;
}

void abort_rsp(tBPP_CHNL* c);

// ----- SOAP ------------------------------------------------------------------------------------------------

// The next packet of the request: a piece of the text (never final), or at the end an empty
// End-of-Body with the final bit.
void send_soap_packet(tBPP_CHNL* c) {
  BT_HDR* p_pkt = new_pkt(c);
  if (p_pkt == nullptr) {
    end_transfer(c);
    report_status(c, BPP_NOT_SENT_EVT, BPP_NO_RESOURCES);
    return;
  }
  // The Type header belongs to the first packet alone, the one built before any text was sent.
  const bool first = c->bld.sent == 0 && c->bld.active;
  if (first) OBX_AddTypeHdr(p_pkt, BPP_SOAP_TYPE);
  BOOLEAN final = FALSE;
  // A packet that carries text never has the final bit, so even a short request takes at least two
  // GETs: one with the text and one with the empty End-of-Body.
  if (c->bld.active) {
    UINT16 room = BPP_PKT_SIZE;
    UINT8* p_body = OBX_AddBodyStart(p_pkt, &room);
    UINT16 n = 0;
    const UINT8 st = p_body != nullptr ? bpp_soap_next(&c->bld, p_body, room, &n) : BPP_BLD_FAIL;
    BPP_TRACE_DEBUG("bpp_ca_proc_soap_get:: sts = %02x", st);
    if (st == BPP_BLD_FAIL || !OBX_AddBodyEnd(p_pkt, p_body, n, FALSE)) {
      GKI_freebuf(p_pkt);
      end_transfer(c);
      report_status(c, BPP_NOT_SENT_EVT, BPP_FAIL);
      return;
    }
    // While this flag is set, a CONTINUE answer asks for the next piece of the request; once it is
    // cleared, answers carry the SOAP reply. soap_get_rsp tells the two phases apart by it.
    c->flags |= BPP_FL_SOAP_MORE;
  } else {
    OBX_AddBodyHdr(p_pkt, nullptr, 0, TRUE);
    BPP_TRACE_DEBUG("bpp_ca_proc_soap_get:: after body_end sts = %02x", BPP_BLD_DONE);
    c->flags &= static_cast<UINT16>(~BPP_FL_SOAP_MORE);
    final = TRUE;
  }
  if (OBX_GetReq(c->obx_handle, final, p_pkt) != OBX_SUCCESS) {
    end_transfer(c);
    report_status(c, BPP_NOT_SENT_EVT, BPP_FAIL);
    return;
  }
  c->flags |= BPP_FL_REQ;
}

// The built request must already be in c->bld, since send_soap_packet draws its text from there.
void start_soap(tBPP_CHNL* c, UINT8 op) {
  // The previous answer's results are released here.
  if (c->p_soap != nullptr) bpp_free_text_items(&c->p_soap->rsp.pr);
  delete c->p_soap;
  // With no context left, ensure_soap allocates and initialises a new one when the first answer
  // packet arrives.
  c->p_soap = nullptr;
  c->op = op;
  if (op == BPP_OP_GET_EVENT) c->flags |= BPP_FL_GET_EVENT;
  send_soap_packet(c);
}

// The message m only borrows the attributes and text of p->p_copy, so p has to stay alive until
// bpp_soap_build returns.
UINT8 build_request(tBPP_CHNL* c, tBPP_SOAP_BLD* p_bld, const tBPP_API_MSG* p) {
  tBPP_SOAP_MSG m = {};
  m.op = p->op;
  m.job_id = p->job_id;
  m.mask = p->mask;
  m.media_type = p->media_type;
  if (p->p_copy != nullptr) {
    m.p_attrs = p->p_copy->job.attrs;
    m.num_attrs = p->p_copy->job.count;
    m.p_text = p->p_copy->s1.c_str();
  }
  (void)c;
  return bpp_soap_build(p_bld, &m);
}

// The operation's result record, for a report.
void* result_of(tBPP_CHNL* c) {
  tBPP_SOAP_RSP& r = c->p_soap->rsp;
  switch (c->op) {
    case BPP_OP_GET_PR_ATTRS: return &r.pr;
    case BPP_OP_GET_JOB_ATTRS: return &r.job_attrs;
    case BPP_OP_GET_EVENT: return &r.event;
    case BPP_OP_GET_MARGINS: return &r.margins;
    default: return &r.job;
  }
}

// Every record gets the status, so whichever one result_of picks for the running operation carries
// it.
void set_status(tBPP_CHNL* c, UINT16 st) {
  tBPP_SOAP_RSP& r = c->p_soap->rsp;
  r.pr.op_status = st;
  r.job.op_status = st;
  r.event.op_status = st;
  r.job_attrs.op_status = st;
  r.margins.op_status = st;
}

// With fresh false an existing parser keeps its position, so an answer can be spread over several
// packets; with fresh true it starts on a new message. A newly allocated context is always
// initialised. False comes back only when the allocation fails.
bool ensure_soap(tBPP_CHNL* c, bool fresh) {
  if (c->p_soap == nullptr) {
    c->p_soap = new (std::nothrow) tBPP_SOAP_CTX();
    fresh = true;
  }
  if (c->p_soap == nullptr) return false;
  if (fresh) {
    bpp_free_text_items(&c->p_soap->rsp.pr);
    bpp_soap_parse_init(&c->p_soap->ps, TRUE, nullptr, &c->p_soap->rsp);
  }
  return true;
}

void soap_get_rsp(tBPP_CHNL* c, tBPP_OBX_MSG* m) {
  c->flags &= static_cast<UINT16>(~BPP_FL_REQ);
  // Kept because end_transfer zeroes c->op before the report that has to name the operation.
  const UINT8 op = c->op;
  if (c->flags & BPP_FL_ABORT) return send_abort(c);
  // Any code but CONTINUE here means the peer answered before the whole request was out; it falls
  // through and is treated as the real answer.
  if (c->flags & BPP_FL_SOAP_MORE) {
    if (m->rsp_code == OBX_RSP_CONTINUE) return send_soap_packet(c);
    BPP_TRACE_WARNING("Unexpected GetRsp() rsp code = %d", m->rsp_code);
  }
  if (m->rsp_code != OBX_RSP_CONTINUE && m->rsp_code != OBX_RSP_OK) {
    if (!ensure_soap(c, true)) return end_transfer(c);
    set_status(c, map_status(m->rsp_code));
    void* p_result = result_of(c);
    end_transfer(c);
    bpp_report(c, op, p_result);
    return;
  }
  if (!ensure_soap(c, false)) return end_transfer(c);
  UINT8* p_body = nullptr;
  UINT16 len = 0;
  BOOLEAN end = FALSE;
  // Partial is the starting value, so a packet without a body is accepted while more packets are
  // to come.
  UINT8 result = BPP_PARSE_PARTIAL;
  if (m->p_pkt != nullptr && OBX_ReadBodyHdr(m->p_pkt, &p_body, &len, &end) == 1 && len > 0) {
    BPP_TRACE_DEBUG("SOAP answer: %.*s", len, reinterpret_cast<char*>(p_body));
    result = bpp_soap_parse(&c->p_soap->ps, p_body, len);
  }
  const bool more = m->rsp_code == OBX_RSP_CONTINUE;
  // A well-formed answer to a different operation counts as an error, because its data would sit
  // in a record other than the one reported.
  if (result == BPP_PARSE_COMPLETE && c->p_soap->rsp.op != op) result = BPP_PARSE_ERROR;
  // The last response must bring the message to completion. For an answer in two packets, CONTINUE
  // with the first half gives PARTIAL and leads to another GET, then OK with the rest gives
  // COMPLETE and the report.
  if (result == BPP_PARSE_ERROR || (!more && result != BPP_PARSE_COMPLETE)) {
    set_status(c, BPP_FAIL);
    void* p_result = result_of(c);
    if (more) OBX_AbortReq(c->obx_handle, nullptr);
    end_transfer(c);
    bpp_report(c, op, p_result);
    return;
  }
  if (result == BPP_PARSE_COMPLETE) {
    bpp_report(c, op, result_of(c));
    // A GetEvent answer goes on: each event is a message of its own.
    if (op == BPP_OP_GET_EVENT && more) ensure_soap(c, true);
  }
  // Only the operation is closed here. The results stay in p_soap, because the reported record
  // lives there; a later request or act_free releases them.
  if (!more) {
    c->op = 0;
    c->flags &= static_cast<UINT16>(~BPP_FL_GET_EVENT);
    return;
  }
  // The request is already complete, so an empty GET with the final bit is enough to fetch the
  // next part of the answer.
  BT_HDR* p_pkt = new_pkt(c);
  if (p_pkt == nullptr || OBX_GetReq(c->obx_handle, TRUE, p_pkt) != OBX_SUCCESS) return end_transfer(c);
  c->flags |= BPP_FL_REQ;
}

// ----- Referenced objects (printer) -------------------------------------------------------------------------

void ref_done(tBPP_CHNL* c, UINT8 status) {
  // Filled in before end_transfer, which sets c->bytes to zero. Any status but BPP_OK also
  // discards the partly written file.
  tBPP_REF_DONE done = {status, c->file_size, c->bytes, c->length};
  end_transfer(c, status != BPP_OK);
  bpp_report(c, BPP_REF_DONE_EVT, &done);
}

// Takes the response code of the packet just dealt with: CONTINUE fetches another, anything else
// finishes the object with its mapped status, so OK ends as BPP_OK.
void ref_next(tBPP_CHNL* c, UINT8 rsp) {
  if (rsp != OBX_RSP_CONTINUE) return ref_done(c, map_status(rsp));
  BT_HDR* p_pkt = new_pkt(c);
  if (p_pkt == nullptr || OBX_GetReq(c->obx_handle, TRUE, p_pkt) != OBX_SUCCESS) return ref_done(c, BPP_FAIL);
  c->flags |= BPP_FL_REQ;
}

void ref_get_rsp(tBPP_CHNL* c, tBPP_OBX_MSG* m) {
  c->flags &= static_cast<UINT16>(~BPP_FL_REQ);
  if (c->flags & BPP_FL_ABORT) return send_abort(c);
  UINT32 size = 0;
  if (bpp_read_app_u32(m->p_pkt, BPP_AP_FILE_SIZE, &size)) c->file_size = size;
  if (m->p_pkt != nullptr && OBX_ReadLengthHdr(m->p_pkt, &size)) c->length = size;
  UINT8* p_body = nullptr;
  UINT16 len = 0;
  BOOLEAN end = FALSE;
  const UINT8 found = m->p_pkt != nullptr ? OBX_ReadBodyHdr(m->p_pkt, &p_body, &len, &end) : 0;
  // More than one body header in a packet is not accepted. BPP_FL_REQ is already clear, so with a
  // file open act_api_abort discards it and sends the abort at once.
  if (found > 1) return run(c, BPP_CLT_API_ABORT_EVT);
  // With no file open, as when only the size was asked for, body data is skipped and the exchange
  // simply goes on.
  if (len > 0 && c->fd != BPP_FS_NO_FD && c->p_fs != nullptr && c->p_fs->write != nullptr) {
    // The write must finish before the next GET, so the response code is stored for act_ci_write
    // to hand to ref_next.
    c->last_rsp = m->rsp_code;
    bpp_free_pkt(c);
    c->p_pkt = m->p_pkt;  // kept until the write is answered
    // Taking the packet out of the message stops bpp_clt_sm_execute from freeing it after this
    // action, while p_body still points into it for the write.
    m->p_pkt = nullptr;
    c->flags |= BPP_FL_CI;
    c->bytes += len;
    c->p_fs->write(c->fd, p_body, len, bpp_ci_event(c, FALSE, BPP_CLT_CI_WRITE_EVT), c->app_id);
    return;
  }
  ref_next(c, m->rsp_code);
}

// ----- Actions -------------------------------------------------------------------------------------------------

void act_sdp(tBPP_CHNL* c, BT_HDR*) {
  // A search that starts delivers its result later as BPP_CLT_SDP_EVT. One that cannot start is
  // reported, and the channel is closed right away.
  if (bpp_sdp_search(c, static_cast<UINT8>(c->role - 1))) return;
  report_status(c, c->role == BPP_CHNL_REF ? BPP_REF_NO_SVC_EVT : BPP_START_EVT, BPP_NO_SERVICE);
  run(c, BPP_CLT_CLOSE_CMPL_EVT);
}

void act_connect(tBPP_CHNL* c, BT_HDR* p_msg) {
  // No message or a channel number of 0 both mean that the service was not found.
  const UINT8 scn = p_msg != nullptr ? reinterpret_cast<tBPP_SDP_MSG*>(p_msg)->scn : 0;
  UINT8 status = BPP_NO_SERVICE;
  if (scn != 0) {
    c->scn = scn;
    // The security level is set for this channel number before the connect request that has to
    // obey it.
    GOEP_SetSecurityLevel(TRUE, "", kSecIds[c->role], c->sec_mask, scn);
    BT_HDR* p_pkt = OBX_HdrInit(OBX_HANDLE_NULL, BPP_CONN_PKT_SIZE);
    UINT8 target[16];
    bpp_uuid128(c->role == BPP_CHNL_JOB ? BPP_UUID_DIRECT : c->role == BPP_CHNL_STATUS ? BPP_UUID_STATUS
                                                                                        : BPP_UUID_REF_OBJECTS,
                target);
    if (p_pkt != nullptr && OBX_AddTargetHdr(p_pkt, target, sizeof target) &&
        OBX_ConnectReq(c->bd_addr, scn, BPP_PKT_SIZE, bpp_clt_obx_cback, &c->obx_handle, p_pkt) == OBX_SUCCESS)
      return;
    if (p_pkt != nullptr) GKI_freebuf(p_pkt);
    // The null handle lets act_disconnect skip the OBEX disconnect and finish at once.
    c->obx_handle = OBX_HANDLE_NULL;
    status = BPP_FAIL;
  }
  if (c->role == BPP_CHNL_REF && status == BPP_NO_SERVICE) report_status(c, BPP_REF_NO_SVC_EVT, status);
  else report_status(c, BPP_START_EVT, status);
  // The row has already moved the state to W4_CONN. With a null handle the disconnect goes on to
  // CLOSING, raises CLOSE_CMPL, and so reaches act_close_cmpl in state IDLE, all inside this call.
  run(c, BPP_CLT_API_DISCONNECT_EVT);
}

void act_conn_rsp(tBPP_CHNL* c, BT_HDR* p_msg) {
  auto* m = reinterpret_cast<tBPP_OBX_MSG*>(p_msg);
  if (m->rsp_code != OBX_RSP_OK) {
    // A refused Connect: the OBEX layer closes the link, and its close ends the channel.
    report_status(c, BPP_START_EVT, BPP_FAIL);
    // Overrides the CONN state that the table row set before this action ran.
    c->state = BPP_CLT_CLOSING_ST;
    return;
  }
  bpp_report(c, BPP_OPEN_EVT, c->bd_addr);
}

void act_password(tBPP_CHNL* c, BT_HDR* p_msg) {
  auto* m = reinterpret_cast<tBPP_OBX_MSG*>(p_msg);
  tBPP_PASSWORD_DATA d = {};
  UINT8 option = 0;
  UINT8* p_realm = nullptr;
  if (m->p_pkt != nullptr && OBX_ReadChallenge(m->p_pkt, &d.realm_charset, &p_realm, &d.realm_len, &option)) {
    // The realm points into the received packet, which bpp_clt_sm_execute frees right after this
    // action, so the pointer is good only during the report.
    d.p_realm = p_realm;
    d.userid_required = (option & 0x01) != 0;
  }
  bpp_report(c, BPP_PASSWORD_EVT, &d);
}

void act_auth_rsp(tBPP_CHNL* c, BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tBPP_API_MSG*>(p_msg);
  const tBPP_COPY* cp = p->p_copy;
  const std::string pw = cp != nullptr ? cp->s1 : std::string();
  const std::string uid = cp != nullptr ? cp->s2 : std::string();
  if (OBX_AuthResponse(c->obx_handle, reinterpret_cast<const UINT8*>(pw.data()), static_cast<UINT8>(pw.size()),
                       reinterpret_cast<const UINT8*>(uid.data()), static_cast<UINT8>(uid.size()),
                       FALSE) != OBX_SUCCESS) {
    report_status(c, BPP_NOT_SENT_EVT, BPP_FAIL);
    run(c, BPP_CLT_API_DISCONNECT_EVT);
  }
}

// The sender's job channel takes its referenced-object service and status channel down with it.
void close_dependents(tBPP_CHNL* c) {
  if (c != &bpp_snd_cb.job) return;
  bpp_stop_ref_server();
  if (bpp_snd_cb.status.state != BPP_CLT_NULL_ST) {
    bpp_snd_cb.status.flags |= BPP_FL_CLOSING;
    run(&bpp_snd_cb.status, BPP_CLT_API_DISCONNECT_EVT);
  }
}

void act_disconnect(tBPP_CHNL* c, BT_HDR*) {
  // Without an OBEX connection there is no close event to wait for, so the close completes
  // directly.
  if (c->obx_handle == OBX_HANDLE_NULL) return run(c, BPP_CLT_CLOSE_CMPL_EVT);
  close_dependents(c);
  c->flags |= BPP_FL_CLOSING;
  // If the disconnect cannot be sent, the channel behaves as if the link had closed; otherwise it
  // would wait in CLOSING.
  if (OBX_DisconnectReq(c->obx_handle, nullptr) != OBX_SUCCESS) run(c, BPP_CLT_OBX_CLOSE_EVT);
}

void act_obx_close(tBPP_CHNL* c, BT_HDR*) {
  close_dependents(c);
  // An outstanding read or write still uses the memory of c->p_pkt, which act_close_cmpl frees.
  // The close therefore waits for the file's answer, and act_late_answer completes it.
  if ((c->flags & BPP_FL_CI) == 0) run(c, BPP_CLT_CLOSE_CMPL_EVT);
}

void act_close_cmpl(tBPP_CHNL* c, BT_HDR*) {
  c->obx_handle = OBX_HANDLE_NULL;
  end_transfer(c, true);
  bpp_free_soap(c);
  const bool was_held = (c->flags & BPP_FL_HELD_SOAP) != 0;
  (void)was_held;
  // The close is reported from a copy, since a sender's channel is cleared before the report goes
  // out. A referenced-object channel only has its flags reset.
  tBPP_CHNL copy = *c;
  if (sender_chnl(c)) {
    bpp_chnl_clear(c);  // the role must be started again
  } else {
    c->flags = 0;
  }
  bpp_report(&copy, BPP_CLOSE_EVT, nullptr);
}

void act_late_answer(tBPP_CHNL* c, BT_HDR*) {
  close_file(c, true);
  c->flags &= static_cast<UINT16>(~BPP_FL_CI);
  // The row has set IDLE before this action, so the event finds the IDLE row and the channel ends
  // in NULL_ST.
  run(c, BPP_CLT_CLOSE_CMPL_EVT);
}

// Here s1 is the local path and s2 the document's MIME type. The headers are packed first and the
// packet waits in c->p_pkt; read_next adds the body once the file is open. Every refusal is
// reported as BPP_NOT_SENT_EVT, and a busy one leaves the running transfer alone.
void act_send_doc(tBPP_CHNL* c, BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tBPP_API_MSG*>(p_msg);
  UINT8 status = BPP_OK;
  const tBPP_COPY* cp = p->p_copy;
  if (c->op != 0 || (c->flags & (BPP_FL_REQ | BPP_FL_CI))) {
    status = BPP_BUSY;
  } else if (cp == nullptr || cp->s2.empty() || cp->s2.size() > BPP_TYPE_MAX) {
    status = BPP_NO_MIME;
  } else if (cp->s1.empty() || cp->s1.size() > BPP_NAME_MAX) {
    status = BPP_NO_NAME;
  }
  if (status == BPP_OK) {
    if (p->flag && !bpp_snd_cb.ref_running) bpp_start_ref_server();
    c->p_pkt = new_pkt(c);
    // The Name is the file's own name, never the local path.
    const std::string& path = cp->s1;
    // Both separators count: "/tmp/a/doc.xhtml" has its last one at index 6, so the Name is
    // "doc.xhtml". A path without any is used whole.
    const size_t cut = path.find_last_of("/\\");
    const std::string base = cut == std::string::npos ? path : path.substr(cut + 1);
    bool ok = c->p_pkt != nullptr && OBX_AddTypeHdr(c->p_pkt, cp->s2.c_str());
    if (ok && p->job_id != 0) {
      // The job id is sent high byte first: 258 becomes 00 00 01 02. An id of 0 means no job, and
      // the header is left out.
      UINT8 id[4] = {static_cast<UINT8>(p->job_id >> 24), static_cast<UINT8>(p->job_id >> 16),
                     static_cast<UINT8>(p->job_id >> 8), static_cast<UINT8>(p->job_id)};
      tOBX_TRIPLET t = {BPP_AP_JOB_ID, 4, id};
      ok = OBX_AddAppParamHdr(c->p_pkt, &t, 1);
    }
    ok = ok && OBX_AddUtf8NameHdr(c->p_pkt, reinterpret_cast<const UINT8*>(base.c_str()));
    if (!ok) {
      bpp_free_pkt(c);
      status = BPP_NO_RESOURCES;
    }
  }
  if (status != BPP_OK) return report_status(c, BPP_NOT_SENT_EVT, status);
  // The full path is kept, for open_file and for the abort report.
  std::snprintf(c->name, sizeof c->name, "%s", cp->s1.c_str());
  std::snprintf(c->type, sizeof c->type, "%s", cp->s2.c_str());
  c->job_id = p->job_id;
  c->op = BPP_OP_DOC;
  c->bytes = 0;
  open_file(c, BPP_FS_O_RDONLY);
}

void act_ci_open(tBPP_CHNL* c, BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tGOEP_OPEN_RSP*>(p_msg);
  c->flags &= static_cast<UINT16>(~BPP_FL_CI);
  if (p->status == BPP_FS_OK) {
    // Stored before the abort check, so that the end_transfer inside abort_rsp finds the
    // descriptor and closes the file.
    c->fd = static_cast<int>(p->fd);
    // A referenced object's size comes from the peer's answer, so the size of the local target
    // file must not replace it.
    if (c->role != BPP_CHNL_REF) c->file_size = p->file_size;
  }
  if (c->flags & BPP_FL_ABORT) {
    // Nothing went out yet: the abort completes here.
    c->flags &= static_cast<UINT16>(~BPP_FL_ABORT);
    return abort_rsp(c);
  }
  if (p->status != BPP_FS_OK) {
    const bool doc = c->role != BPP_CHNL_REF;
    end_transfer(c);
    if (doc) {
      bpp_stop_ref_server();
      report_status(c, BPP_DOC_DONE_EVT, BPP_FAIL);
    } else {
      tBPP_REF_DONE done = {BPP_FAIL, 0, 0, 0};
      bpp_report(c, BPP_REF_DONE_EVT, &done);
    }
    return;
  }
  if (c->role != BPP_CHNL_REF) return read_next(c);
  // This is the GET that act_api_get built and parked until the local file was open. Clearing
  // c->p_pkt before passing it on keeps end_transfer from freeing it as well.
  BT_HDR* p_pkt = c->p_pkt;
  c->p_pkt = nullptr;
  if (OBX_GetReq(c->obx_handle, TRUE, p_pkt) != OBX_SUCCESS) return ref_done(c, BPP_FAIL);
  c->flags |= BPP_FL_REQ;
}

void act_ci_read(tBPP_CHNL* c, BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tGOEP_READ_RSP*>(p_msg);
  c->flags &= static_cast<UINT16>(~BPP_FL_CI);
  if (c->flags & BPP_FL_ABORT) return send_abort(c);
  if (p->status != BPP_FS_OK && p->status != BPP_FS_EOF) {
    // Bytes above zero mean that an earlier piece was already sent, so the peer has an operation
    // to abort. It is read before end_transfer resets the count.
    const bool put_running = c->bytes > 0;
    end_transfer(c);
    if (put_running) OBX_AbortReq(c->obx_handle, nullptr);
    return report_status(c, BPP_DOC_DONE_EVT, BPP_NO_RESOURCES);
  }
  UINT16 n = p->bytes_read > c->body_room ? c->body_room : p->bytes_read;
  c->bytes += n;
  // With room for 1000 bytes, a file of 2500 ends at the third read, since 500 is less than 1000.
  // A file of 2000 ends at the second, where bytes reaches file_size, so no empty PUT has to
  // follow.
  const BOOLEAN final = p->status == BPP_FS_EOF || n < c->body_room || c->bytes >= c->file_size;
  BT_HDR* p_pkt = c->p_pkt;
  c->p_pkt = nullptr;
  if (!OBX_AddBodyEnd(p_pkt, c->p_body, n, final) || OBX_PutReq(c->obx_handle, final, p_pkt) != OBX_SUCCESS) {
    end_transfer(c);
    return report_status(c, BPP_DOC_DONE_EVT, BPP_FAIL);
  }
  c->flags |= BPP_FL_REQ;
  tBPP_PROGRESS progress = {c->bytes, c->file_size};
  bpp_report(c, BPP_PROGRESS_EVT, &progress);
}

void act_ci_write(tBPP_CHNL* c, BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tGOEP_WRITE_RSP*>(p_msg);
  c->flags &= static_cast<UINT16>(~BPP_FL_CI);
  // The write is over, so the packet kept for it can go, whether the transfer continues or is
  // aborted.
  bpp_free_pkt(c);
  if (c->flags & BPP_FL_ABORT) return send_abort(c);
  if (p->status != BPP_FS_OK) {
    OBX_AbortReq(c->obx_handle, nullptr);
    return ref_done(c, BPP_NO_RESOURCES);
  }
  ref_next(c, c->last_rsp);
}

// CONTINUE asks for the next piece of an open document. Any other code ends the transfer, even in
// mid-document, and its mapped status goes out with BPP_DOC_DONE_EVT.
void put_rsp(tBPP_CHNL* c, tBPP_OBX_MSG* m) {
  c->flags &= static_cast<UINT16>(~BPP_FL_REQ);
  if (c->flags & BPP_FL_ABORT) return send_abort(c);
  if (m->rsp_code == OBX_RSP_CONTINUE && c->op == BPP_OP_DOC && c->fd != BPP_FS_NO_FD) {
    c->p_pkt = new_pkt(c);
    if (c->p_pkt != nullptr) return read_next(c);
  }
  end_transfer(c);
  report_status(c, BPP_DOC_DONE_EVT, map_status(m->rsp_code));
}

void abort_rsp(tBPP_CHNL* c) {
  end_transfer(c, true);
  // The document's sender learns that it was aborted, also when a request waited for the abort.
  bpp_report(c, BPP_ABORT_EVT, c->name);
  if (c->flags & BPP_FL_HELD_SOAP) {
    c->flags &= static_cast<UINT16>(~BPP_FL_HELD_SOAP);
    const UINT8 op = c->held_op;
    tBPP_SOAP_BLD held = c->held;
    // The waiting request is moved to a local and c->held emptied before bpp_free_soap runs, so
    // the cleanup finds nothing of it in the channel.
    c->held = {};
    bpp_free_soap(c);
    c->bld = held;
    // Set only now because end_transfer zeroed op and cleared BPP_FL_GET_EVENT above.
    c->op = op;
    if (op == BPP_OP_GET_EVENT) c->flags |= BPP_FL_GET_EVENT;
    send_soap_packet(c);
  }
}

void act_obx_rsp(tBPP_CHNL* c, BT_HDR* p_msg) {
  auto* m = reinterpret_cast<tBPP_OBX_MSG*>(p_msg);
  switch (m->obx_event) {
    case OBX_PUT_RSP_EVT: return put_rsp(c, m);
    // The role decides how a GET answer is read: object data on a referenced-object channel, SOAP
    // on the sender's channels.
    case OBX_GET_RSP_EVT: return c->role == BPP_CHNL_REF ? ref_get_rsp(c, m) : soap_get_rsp(c, m);
    case OBX_ABORT_RSP_EVT:
      c->flags &= static_cast<UINT16>(~BPP_FL_REQ);
      return abort_rsp(c);
    case OBX_TIMEOUT_EVT: return bpp_report(c, BPP_TIMEOUT_EVT, nullptr);
    default: return;
  }
}

// On a referenced-object channel s2 names the wanted object and s1 the local file to write. On the
// sender's channels the message describes a SOAP request, which is sent, held behind a document's
// abort, or refused as busy.
void act_api_get(tBPP_CHNL* c, BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tBPP_API_MSG*>(p_msg);
  if (c->role == BPP_CHNL_REF) {
    const tBPP_COPY* cp = p->p_copy;
    if (c->op != 0 || cp == nullptr || cp->s2.empty()) {
      tBPP_REF_DONE done = {static_cast<UINT8>(c->op != 0 ? BPP_BUSY : BPP_FAIL), 0, 0, 0};
      return bpp_report(c, BPP_REF_DONE_EVT, &done);
    }
    c->p_pkt = new_pkt(c);
    UINT8 off[4] = {static_cast<UINT8>(p->offset >> 24), static_cast<UINT8>(p->offset >> 16),
                    static_cast<UINT8>(p->offset >> 8), static_cast<UINT8>(p->offset)};
    // Going through UINT32 keeps the bit pattern of a negative count, so -1 is sent as FF FF FF
    // FF.
    const UINT32 cnt = static_cast<UINT32>(p->count);
    UINT8 count[4] = {static_cast<UINT8>(cnt >> 24), static_cast<UINT8>(cnt >> 16), static_cast<UINT8>(cnt >> 8),
                      static_cast<UINT8>(cnt)};
    UINT8 zero[4] = {0, 0, 0, 0};
    // The third entry, a file size of zero, is sent only when p->flag asks for the size; the call
    // below passes 3 or 2 entries accordingly.
    tOBX_TRIPLET t[3] = {{BPP_AP_OFFSET, 4, off}, {BPP_AP_COUNT, 4, count}, {BPP_AP_FILE_SIZE, 4, zero}};
    const bool ok = c->p_pkt != nullptr && OBX_AddTypeHdr(c->p_pkt, BPP_REF_OBJ_TYPE) &&
                    OBX_AddUtf8NameHdr(c->p_pkt, reinterpret_cast<const UINT8*>(cp->s2.c_str())) &&
                    OBX_AddAppParamHdr(c->p_pkt, t, p->flag ? 3 : 2);
    if (!ok) {
      bpp_free_pkt(c);
      tBPP_REF_DONE done = {BPP_NO_RESOURCES, 0, 0, 0};
      return bpp_report(c, BPP_REF_DONE_EVT, &done);
    }
    c->op = BPP_OP_GET_REF_OBJ;
    c->offset = p->offset;
    c->count = p->count;
    c->size_wanted = p->flag;
    c->file_size = 0;
    c->bytes = 0;
    c->length = 0;
    if (p->count == 0 || cp->s1.empty()) {
      // Only the size is asked for: nothing is written locally.
      BT_HDR* p_pkt = c->p_pkt;
      c->p_pkt = nullptr;
      if (OBX_GetReq(c->obx_handle, TRUE, p_pkt) != OBX_SUCCESS) return ref_done(c, BPP_FAIL);
      c->flags |= BPP_FL_REQ;
      return;
    }
    std::snprintf(c->name, sizeof c->name, "%s", cp->s1.c_str());
    // The finished GET waits in c->p_pkt and is sent by act_ci_open.
    return open_file(c, BPP_FS_O_CREATE);
  }
  if (c->op == BPP_OP_DOC) {
    // A document is on its way: it is aborted first, and the request goes after the abort's answer.
    BPP_TRACE_EVENT("p_cb->b_op = %02x", c->op);
    // op stays BPP_OP_DOC until the abort is answered, so a further request in that time comes
    // here again and replaces the one being held.
    bpp_soap_free(&c->held);
    const UINT8 st = build_request(c, &c->held, p);
    // The request is built before anything is aborted, so one that cannot be built leaves the
    // document running.
    if (st != BPP_OK) return report_status(c, BPP_NOT_SENT_EVT, st);
    c->held_op = p->op;
    c->flags |= BPP_FL_HELD_SOAP;
    if (c->fd != BPP_FS_NO_FD && (c->flags & (BPP_FL_REQ | BPP_FL_CI)) == 0) close_file(c, false);
    return send_abort(c);
  }
  if (c->op != 0 || (c->flags & (BPP_FL_REQ | BPP_FL_CI | BPP_FL_HELD_SOAP))) {
    return report_status(c, BPP_NOT_SENT_EVT, BPP_BUSY);
  }
  // Built in a local first: if that fails, the channel's previous answer is still intact.
  tBPP_SOAP_BLD bld = {};
  const UINT8 st = build_request(c, &bld, p);
  if (st != BPP_OK) return report_status(c, BPP_NOT_SENT_EVT, st);
  bpp_free_soap(c);
  c->bld = bld;
  start_soap(c, p->op);
}

void act_api_abort(tBPP_CHNL* c, BT_HDR*) {
  // An open GetEvent waits on the printer: it is aborted at once.
  if ((c->flags & BPP_FL_GET_EVENT) && (c->flags & BPP_FL_REQ) && (c->flags & BPP_FL_SOAP_MORE) == 0) {
    // send_abort would park the abort behind an outstanding request, and this one may stay
    // unanswered until the printer has an event. Clearing the flag sends it now.
    c->flags &= static_cast<UINT16>(~BPP_FL_REQ);
    return send_abort(c);
  }
  if (c->flags & (BPP_FL_REQ | BPP_FL_CI)) {
    c->flags |= BPP_FL_ABORT;
    return;
  }
  if (c->op != 0 && c->fd != BPP_FS_NO_FD) {
    // A partly received object is discarded, while a document was only being read and is just
    // closed.
    close_file(c, c->role == BPP_CHNL_REF);
    return send_abort(c);
  }
  // Nothing is outstanding and no file is open, so the abort is answered locally without going to
  // the peer.
  end_transfer(c, true);
  bpp_report(c, BPP_ABORT_EVT, c->name);
}

void act_send_abort(tBPP_CHNL* c, BT_HDR*) { send_abort(c); }

void act_free(tBPP_CHNL* c, BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tBPP_API_MSG*>(p_msg);
  if (p->p_copy == nullptr || c->p_soap == nullptr) return;
  // Only a pointer to the record this channel holds now is honoured; any other is ignored. The
  // text items go, the context itself stays.
  if (p->p_copy->p_free == &c->p_soap->rsp.pr) bpp_free_text_items(&c->p_soap->rsp.pr);
}

// ----- The machine ---------------------------------------------------------------------------------------------

constexpr UINT8 kSame = 0xFF;
struct tROW {
  UINT8 state;
  UINT8 event;
  tACTION action;
  UINT8 next;
};
// Each pair of state and event has one row. Pairs without a row are ignored, except for a late
// file open, which bpp_clt_sm_execute handles itself. BPP_CLT_NULL_ST has no rows, so a channel in
// that state reacts to nothing else.
const tROW kTable[] = {
    {BPP_CLT_IDLE_ST, BPP_CLT_API_CONNECT_EVT, act_sdp, BPP_CLT_IDLE_ST},
    {BPP_CLT_IDLE_ST, BPP_CLT_SDP_EVT, act_connect, BPP_CLT_W4_CONN_ST},
    {BPP_CLT_IDLE_ST, BPP_CLT_API_DISCONNECT_EVT, act_disconnect, BPP_CLT_IDLE_ST},
    {BPP_CLT_IDLE_ST, BPP_CLT_CLOSE_CMPL_EVT, act_close_cmpl, BPP_CLT_NULL_ST},
    {BPP_CLT_W4_CONN_ST, BPP_CLT_OBX_CONN_RSP_EVT, act_conn_rsp, BPP_CLT_CONN_ST},
    {BPP_CLT_W4_CONN_ST, BPP_CLT_OBX_PASSWORD_EVT, act_password, BPP_CLT_W4_CONN_ST},
    {BPP_CLT_W4_CONN_ST, BPP_CLT_API_AUTHRSP_EVT, act_auth_rsp, BPP_CLT_W4_CONN_ST},
    {BPP_CLT_W4_CONN_ST, BPP_CLT_API_ABORT_EVT, act_disconnect, BPP_CLT_W4_CONN_ST},
    {BPP_CLT_W4_CONN_ST, BPP_CLT_API_DISCONNECT_EVT, act_disconnect, BPP_CLT_CLOSING_ST},
    {BPP_CLT_W4_CONN_ST, BPP_CLT_OBX_CLOSE_EVT, act_obx_close, BPP_CLT_CLOSING_ST},
    {BPP_CLT_CONN_ST, BPP_CLT_CI_OPEN_EVT, act_ci_open, BPP_CLT_CONN_ST},
    {BPP_CLT_CONN_ST, BPP_CLT_CI_READ_EVT, act_ci_read, BPP_CLT_CONN_ST},
    {BPP_CLT_CONN_ST, BPP_CLT_CI_WRITE_EVT, act_ci_write, BPP_CLT_CONN_ST},
    {BPP_CLT_CONN_ST, BPP_CLT_OBX_RSP_EVT, act_obx_rsp, BPP_CLT_CONN_ST},
    {BPP_CLT_CONN_ST, BPP_CLT_API_DISCONNECT_EVT, act_disconnect, BPP_CLT_CLOSING_ST},
    {BPP_CLT_CONN_ST, BPP_CLT_OBX_CLOSE_EVT, act_obx_close, BPP_CLT_CLOSING_ST},
    {BPP_CLT_CONN_ST, BPP_CLT_API_SEND_DOC_EVT, act_send_doc, BPP_CLT_CONN_ST},
    {BPP_CLT_CONN_ST, BPP_CLT_API_GET_EVT, act_api_get, BPP_CLT_CONN_ST},
    {BPP_CLT_CONN_ST, BPP_CLT_API_ABORT_EVT, act_api_abort, BPP_CLT_CONN_ST},
    {BPP_CLT_CONN_ST, BPP_CLT_ABORT_EVT, act_send_abort, BPP_CLT_CONN_ST},
    {BPP_CLT_CONN_ST, BPP_CLT_API_FREE_EVT, act_free, kSame},
    {BPP_CLT_CLOSING_ST, BPP_CLT_API_FREE_EVT, act_free, kSame},
    {BPP_CLT_CLOSING_ST, BPP_CLT_OBX_CLOSE_EVT, act_obx_close, BPP_CLT_CLOSING_ST},
    {BPP_CLT_CLOSING_ST, BPP_CLT_CI_OPEN_EVT, act_late_answer, BPP_CLT_IDLE_ST},
    {BPP_CLT_CLOSING_ST, BPP_CLT_CI_READ_EVT, act_late_answer, BPP_CLT_IDLE_ST},
    {BPP_CLT_CLOSING_ST, BPP_CLT_CI_WRITE_EVT, act_late_answer, BPP_CLT_IDLE_ST},
    {BPP_CLT_CLOSING_ST, BPP_CLT_CLOSE_CMPL_EVT, act_close_cmpl, BPP_CLT_IDLE_ST},
};

}  // namespace

void bpp_clt_sm_execute(tBPP_CHNL* c, UINT8 event, BT_HDR* p_msg) {
  BPP_TRACE_EVENT("bpp client chnl %d handle %d state %d event 0x%02x", c->role, c->handle, c->state, event);
  // The test relies on the OBEX events being numbered without a gap from CONN_RSP to RSP, because
  // only their messages may be read as tBPP_OBX_MSG.
  const bool obx = event >= BPP_CLT_OBX_CONN_RSP_EVT && event <= BPP_CLT_OBX_RSP_EVT && p_msg != nullptr;
  const tROW* p_row = nullptr;
  for (const tROW& r : kTable) {
    if (r.state == c->state && r.event == event) {
      p_row = &r;
      break;
    }
  }
  if (p_row != nullptr) {
    // The state moves before the action, so events raised inside it are looked up in the new
    // state, and a state the action sets itself is not overwritten.
    if (p_row->next != kSame) c->state = p_row->next;
    p_row->action(c, p_msg);
  } else if (event == BPP_CLT_CI_OPEN_EVT && p_msg != nullptr) {
    // A file opened for a channel that is gone is closed again.
    auto* p = reinterpret_cast<tGOEP_OPEN_RSP*>(p_msg);
    if (p->status == BPP_FS_OK && c->p_fs != nullptr && c->p_fs->close != nullptr)
      c->p_fs->close(static_cast<int>(p->fd), c->app_id);
  }
  if (obx) {
    auto* m = reinterpret_cast<tBPP_OBX_MSG*>(p_msg);
    // Frees the received packet after the action, or when no row matched. An action that wants to
    // keep it must set m->p_pkt to null, as ref_get_rsp does.
    if (m->p_pkt != nullptr) GKI_freebuf(m->p_pkt);
    m->p_pkt = nullptr;
  }
}
