// The server channel: every incoming OBEX connection of the printing library (each printer
// handle's job and status servers, the sender's referenced-object server). Documents arrive by
// PUT with a name dialogue, SOAP requests by GET with body, referenced objects leave by GET.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "stack/bpp/bpp_int.h"
#include "stack/btu/btu.h"
#include "stack/goep/goep_api.h"

namespace {

using tACTION = void (*)(tBPP_CHNL*, BT_HDR*);

// Feeds a follow-up event into the state machine from inside an action. The row's next state is
// stored before its action runs, so the nested event is looked up in the new state: act_obx_close
// called from BPP_SRV_CONN_ST runs BPP_SRV_CLOSE_CMPL_EVT against the BPP_SRV_CLOSING_ST row.
void run(tBPP_CHNL* c, UINT8 event, BT_HDR* p_msg = nullptr) { bpp_srv_sm_execute(c, event, p_msg); }

UINT16 role_uuid(UINT8 role) {
  return role == BPP_CHNL_JOB ? BPP_UUID_DIRECT : role == BPP_CHNL_STATUS ? BPP_UUID_STATUS : BPP_UUID_REF_OBJECTS;
}

// Sends one response and settles who owns the packet. When the OBX call succeeds the packet is no
// longer this code's; when it fails, the packet is freed here. Callers must therefore not touch or
// free p_pkt after this call.
void answer(tBPP_CHNL* c, tOBX_STATUS (*fn)(tOBX_HANDLE, UINT8, BT_HDR*), UINT8 code, BT_HDR* p_pkt = nullptr) {
  if (fn(c->obx_handle, code, p_pkt) != OBX_SUCCESS && p_pkt != nullptr) GKI_freebuf(p_pkt);
}

// Closes the channel's file, at most once per open: fd is reset at the end, so a second call
// returns at once. The normal end of a document relies on that, calling this with discard false
// before end_transfer does its own closing.
void close_file(tBPP_CHNL* c, bool discard) {
  if (c->fd == BPP_FS_NO_FD) return;
  if (c->p_fs != nullptr) {
    // The discard request needs the still open fd, so it goes out before the close.
    if (discard && c->p_fs->seek != nullptr) c->p_fs->seek(c->fd, 0, BPP_FS_SEEK_DISCARD, c->app_id);
    if (c->p_fs->close != nullptr) c->p_fs->close(c->fd, c->app_id);
  }
  c->fd = BPP_FS_NO_FD;
}

// Ends the running transfer; an abort that waited for it is answered now.
void end_transfer(tBPP_CHNL* c, bool discard = false) {
  bpp_free_pkt(c);
  // Worked out before the flags are cleared below. A document whose last body part has not arrived
  // is discarded even when the caller asked for a plain end, so a partial file is not kept.
  const bool doc_unfinished = c->op == BPP_OP_DOC && (c->flags & BPP_FL_BODY_END) == 0;
  close_file(c, discard || doc_unfinished);
  // Runs after the file is closed and before the name is wiped, because the abort report passes
  // c->name. Callers that find BPP_FL_ABORT set can leave the abort response to this step.
  if (c->flags & BPP_FL_ABORT) {
    answer(c, OBX_AbortRsp, OBX_RSP_OK);
    bpp_report(c, BPP_ABORT_EVT, c->name);
  }
  c->bytes = 0;
  c->count = 0;
  c->offset = 0;
  c->op = 0;
  // Drops the flags of one transfer. BPP_FL_NO_TARGET, BPP_FL_APP_CLOSED and BPP_FL_CLOSING stay
  // set, since they belong to the connection or the shutdown and are read later by soap_get,
  // act_close_cmpl and act_stop.
  c->flags &= static_cast<UINT16>(~(BPP_FL_REQ | BPP_FL_CI | BPP_FL_ABORT | BPP_FL_BODY_END | BPP_FL_RSP_MORE |
                                    BPP_FL_SOAP_REQ | BPP_FL_GET_EVENT));
  c->name[0] = 0;
  bpp_soap_free(&c->bld);
  // Event answers still queued behind the current one go down with the transfer, and each queued
  // builder is released before the count is reset.
  for (UINT8 i = 0; i < c->evq_n; ++i) bpp_soap_free(&c->evq[i]);
  c->evq_n = 0;
}

// The peer's Target against the role's service: 2, 4 or 16 bytes.
bool target_ok(tBPP_CHNL* c, BT_HDR* p_pkt, bool* p_none, UINT8* p_target, UINT16* p_len) {
  UINT8* p = nullptr;
  UINT16 len = 0;
  *p_none = p_pkt == nullptr || !OBX_ReadTargetHdr(p_pkt, &p, &len, 0);
  *p_len = 0;
  // A missing Target and a wrong one both return false, but p_none tells them apart, because the
  // job channel accepts the first and refuses the second.
  if (*p_none) return false;
  UINT8 full[16];
  bpp_uuid128(role_uuid(c->role), full);
  bool ok = false;
  // The short forms are compared with their place inside the 128-bit UUID: a 4-byte Target with
  // bytes 0 to 3, a 2-byte one with bytes 2 and 3. A 16-bit UUID 0x1234 expands to 00 00 12 34 and
  // so on, so the bytes 12 34 match at full + 2. Other lengths fail.
  if (len == 2) ok = std::memcmp(p, full + 2, 2) == 0;
  else if (len == 4) ok = std::memcmp(p, full, 4) == 0;
  else if (len == 16) ok = std::memcmp(p, full, 16) == 0;
  if (ok) {
    // Copied only after a match, when len is 2, 4 or 16, so a 16-byte buffer at the caller is
    // enough.
    std::memcpy(p_target, p, len);
    *p_len = len;
  }
  return ok;
}

// ----- Connection ----------------------------------------------------------------------------------------------

void prepare_ref_client(tBPP_CHNL* c) {
  tBPP_CHNL& r = bpp_cb.pr[c->handle - 1].ref_clt;
  // A client that is already past idle keeps its running connection; only an unused or idle one is
  // set up afresh for this printer handle.
  if (r.state != BPP_CLT_NULL_ST && r.state != BPP_CLT_IDLE_ST) return;
  bpp_chnl_clear(&r);
  r.handle = c->handle;
  r.role = BPP_CHNL_REF;
  r.state = BPP_CLT_IDLE_ST;
  // Takes the address of the job connection, so act_connect has to store the peer address in the
  // channel before it calls here.
  std::memcpy(r.bd_addr, c->bd_addr, BD_ADDR_LEN);
  r.p_fs = &bpp_cb.fs;
  r.p_cback = bpp_cb.p_cback;
  r.app_id = bpp_cb.app_id;
}

// Accepts or refuses an OBEX connection. The Target must match the role's service, except that a
// job channel may come without one; a referenced-object channel must also come from the printer of
// the connected job. On success a job channel brings up its status server and its
// referenced-object client before the application hears of the open.
void act_connect(tBPP_CHNL* c, BT_HDR* p_msg) {
  auto* m = reinterpret_cast<tBPP_OBX_MSG*>(p_msg);
  bool none = false;
  UINT8 target[16];
  UINT16 len = 0;
  bool ok = target_ok(c, m->p_pkt, &none, target, &len);
  if (none && c->role == BPP_CHNL_JOB) ok = true;  // documents only
  if (ok && c->role == BPP_CHNL_REF) {
    // Only the printer our job channel is connected to may pull referenced objects.
    ok = bpp_snd_cb.job.state == BPP_CLT_CONN_ST &&
         std::memcmp(m->param.conn.peer_addr, bpp_snd_cb.job.bd_addr, BD_ADDR_LEN) == 0;
  }
  if (!ok) {
    BPP_TRACE_WARNING("connection refused on channel %d", c->role);
    // The state machine has already moved the channel to BPP_SRV_CONN_ST, so a refusal has to put
    // it back to idle by hand.
    c->state = BPP_SRV_IDLE_ST;
    return answer(c, OBX_ConnectRsp, OBX_RSP_SERVICE_UNAVL);
  }
  std::memcpy(c->bd_addr, m->param.conn.peer_addr, BD_ADDR_LEN);
  // Can only be set on a job channel, as the other roles were refused above. soap_get rejects
  // requests on such a connection, which leaves it usable for documents.
  if (none) c->flags |= BPP_FL_NO_TARGET;
  else c->flags &= static_cast<UINT16>(~BPP_FL_NO_TARGET);
  BT_HDR* p_rsp = nullptr;
  if (c->role == BPP_CHNL_JOB && !none) {
    // The job server takes any Target, so it names the one it accepted itself.
    p_rsp = OBX_HdrInit(c->obx_handle, BPP_CONN_PKT_SIZE);
    // If no packet could be had, p_rsp stays null and the connection is still accepted, just
    // without the Who header.
    if (p_rsp != nullptr) OBX_AddWhoHdr(p_rsp, target, len);
  }
  answer(c, OBX_ConnectRsp, OBX_RSP_OK, p_rsp);
  if (c->role == BPP_CHNL_JOB) {
    bpp_start_status_server(c->handle);
    prepare_ref_client(c);
  }
  bpp_report(c, BPP_OPEN_EVT, c->bd_addr);
}

// Handles an authentication challenge that arrives before the connection is up. The Target is
// judged by the same rule as in act_connect; if it passes, the application is asked for a password
// and the channel waits in BPP_SRV_W4_AUTH_ST for act_api_password.
void act_password(tBPP_CHNL* c, BT_HDR* p_msg) {
  auto* m = reinterpret_cast<tBPP_OBX_MSG*>(p_msg);
  bool none = false;
  UINT8 target[16];
  UINT16 len = 0;
  if (!target_ok(c, m->p_pkt, &none, target, &len) && !(none && c->role == BPP_CHNL_JOB)) {
    // A challenge from a peer that asks for the wrong service is answered with empty credentials
    // at once, without asking the application.
    OBX_Password(c->obx_handle, nullptr, 0, nullptr, 0);
    return;
  }
  UINT8* p_userid = nullptr;
  UINT8 userid_len = 0, option = 0;
  BOOLEAN challenged = FALSE;
  if (m->p_pkt != nullptr) OBX_ReadAuthParams(m->p_pkt, &p_userid, &userid_len, &challenged, &option);
  tBPP_PASSWORD_DATA d = {};
  // Bit 0 of the challenge options asks for a user id. Without a packet option stays 0, so no user
  // id is requested.
  d.userid_required = (option & 0x01) != 0;
  bpp_report(c, BPP_PASSWORD_EVT, &d);
}

void act_api_password(tBPP_CHNL* c, BT_HDR* p_msg) {
  const tBPP_COPY* cp = reinterpret_cast<tBPP_API_MSG*>(p_msg)->p_copy;
  if (cp == nullptr) return;
  OBX_Password(c->obx_handle, reinterpret_cast<const UINT8*>(cp->s1.data()), static_cast<UINT8>(cp->s1.size()),
               reinterpret_cast<const UINT8*>(cp->s2.data()), static_cast<UINT8>(cp->s2.size()));
}

// The job connection of a handle takes its referenced-object client and status server down.
void close_dependents(tBPP_CHNL* c) {
  // Handles count from 1 and index the printer arrays as handle - 1, so a value outside 1 to
  // BPP_MAX_PRINTERS has to stop here.
  if (c->role != BPP_CHNL_JOB || c->handle < 1 || c->handle > BPP_MAX_PRINTERS) return;
  tBPP_CHNL& r = bpp_cb.pr[c->handle - 1].ref_clt;
  if (r.state != BPP_CLT_NULL_ST) bpp_clt_sm_execute(&r, BPP_CLT_API_DISCONNECT_EVT, nullptr);
  tBPP_CHNL& s = bpp_cb.status[c->handle - 1];
  if (s.state == BPP_SRV_NULL_ST) return;
  s.flags |= BPP_FL_CLOSING;
  // Status channels use bit handle + 3 of the mask and job channels bit handle - 1 (see act_stop).
  // For handle 1 that is 0x0010 for the status server and 0x0001 for the job server.
  bpp_cb.closing_mask |= static_cast<UINT16>(1u << (c->handle + 3));
  // An unconnected status server is stopped right now through act_stop. A connected or closing one
  // just keeps BPP_FL_CLOSING, and act_close_cmpl stops it when its own connection has ended.
  if (s.state != BPP_SRV_CONN_ST && s.state != BPP_SRV_CLOSING_ST) run(&s, BPP_SRV_API_CLOSE_EVT);
}

// Starts the end of a connection the OBEX layer has closed. If a file call is still outstanding,
// the clean-up must wait, because the file system may still use the packet buffer or be about to
// deliver an fd; the callback event then finishes it from BPP_SRV_CLOSING_ST.
void act_obx_close(tBPP_CHNL* c, BT_HDR*) {
  close_dependents(c);
  if (c->role == BPP_CHNL_REF) {
    UINT8 st = BPP_OK;
    bpp_report(c, BPP_DOC_DONE_EVT, &st);
  }
  if ((c->flags & BPP_FL_CI) == 0) run(c, BPP_SRV_CLOSE_CMPL_EVT);
}

// Takes a server down for good. A job channel takes its status server and referenced-object client
// slot with it, while the referenced-object server has its own stop function.
void act_stop(tBPP_CHNL* c, BT_HDR*) {
  if (c->role == BPP_CHNL_REF) return bpp_stop_ref_server();
  // Handle and role are saved first, because they are still needed after bpp_chnl_clear has run on
  // the channel.
  const UINT8 h = c->handle;
  const bool job = c->role == BPP_CHNL_JOB;
  if (c->flags & BPP_FL_CLOSING) {
    const UINT16 bit = static_cast<UINT16>(1u << (job ? h - 1 : h + 3));
    bpp_cb.closing_mask &= static_cast<UINT16>(~bit);
  }
  if (c->obx_handle != OBX_HANDLE_NULL) OBX_StopServer(c->obx_handle);
  bpp_chnl_clear(c);
  if (job && h >= 1 && h <= BPP_MAX_PRINTERS) {
    tBPP_CHNL& s = bpp_cb.status[h - 1];
    if (s.state != BPP_SRV_NULL_ST) {
      if (s.obx_handle != OBX_HANDLE_NULL) OBX_StopServer(s.obx_handle);
      bpp_chnl_clear(&s);
    }
    bpp_chnl_clear(&bpp_cb.pr[h - 1].ref_clt);
    bool any = false;
    // Once no printer slot has a job channel outside BPP_SRV_NULL_ST, the state shared by all
    // handles (start count, both SCNs, closing mask) is reset. While one is still in use, its SCNs
    // must stay.
    for (const tBPP_PR_SLOT& slot : bpp_cb.pr) any |= slot.job.state != BPP_SRV_NULL_ST;
    if (!any) {
      bpp_cb.num_started = 0;
      bpp_cb.job_scn = 0;
      bpp_cb.status_scn = 0;
      bpp_cb.closing_mask = 0;
    }
  }
}

// Final clean-up of a connection, reached from the close event or from the file callback that
// delayed it. The rows leading here store BPP_SRV_IDLE_ST first, which is why the close event for
// a closing job channel below finds the idle row and runs act_stop.
void act_close_cmpl(tBPP_CHNL* c, BT_HDR*) {
  end_transfer(c, true);
  bpp_free_soap(c);
  // Read before the flag is cleared: act_close_by_app has already reported the close, so a second
  // BPP_CLOSE_EVT is held back.
  const bool app_closed = (c->flags & BPP_FL_APP_CLOSED) != 0;
  c->flags &= static_cast<UINT16>(~(BPP_FL_APP_CLOSED | BPP_FL_NO_TARGET));
  if (!app_closed) bpp_report(c, BPP_CLOSE_EVT, nullptr);
  // A referenced-object server lives for one connection, and a status server marked as closing has
  // only waited for this moment, so both are stopped instead of going back to listening.
  if (c->role == BPP_CHNL_REF || (c->role == BPP_CHNL_STATUS && (c->flags & BPP_FL_CLOSING))) return act_stop(c, nullptr);
  if (c->role == BPP_CHNL_JOB && (c->flags & BPP_FL_CLOSING)) run(c, BPP_SRV_API_CLOSE_EVT);
}

// Closes a live connection at the application's wish. The close is reported at once and
// BPP_FL_APP_CLOSED keeps act_close_cmpl from reporting it again; the clean-up follows when the
// OBEX close event reaches the channel in BPP_SRV_CLOSING_ST.
void act_close_by_app(tBPP_CHNL* c, BT_HDR*) {
  close_dependents(c);
  c->flags |= BPP_FL_APP_CLOSED;
  answer(c, OBX_DisconnectRsp, OBX_RSP_OK);
  bpp_report(c, BPP_CLOSE_EVT, nullptr);
}

// ----- Documents -----------------------------------------------------------------------------------------------

// Writes the body of the held packet, or answers it when it has none.
void write_body(tBPP_CHNL* c) {
  UINT8* p_body = nullptr;
  UINT16 len = 0;
  BOOLEAN end = FALSE;
  const UINT8 found = OBX_ReadBodyHdr(c->p_pkt, &p_body, &len, &end);
  // More than one body header in a packet is refused and the document discarded. With none, len
  // stays 0 and the packet is answered below without a write.
  if (found > 1) {
    end_transfer(c, true);
    return answer(c, OBX_PutRsp, OBX_RSP_FORBIDDEN);
  }
  // Remembered in the flags because the write ends later: act_doc_written reads it to choose
  // between asking for more and finishing the document.
  if (end) c->flags |= BPP_FL_BODY_END;
  if (len > 0 && c->p_fs != nullptr && c->p_fs->write != nullptr) {
    c->flags |= BPP_FL_CI;
    c->bytes += len;
    // p_body points into the held packet, so c->p_pkt must stay allocated until act_doc_written
    // frees it. The PUT gets its response from there as well, which keeps a single write running
    // at a time.
    c->p_fs->write(c->fd, p_body, len, bpp_ci_event(c, TRUE, BPP_SRV_CI_WRITE_EVT), c->app_id);
    return;
  }
  bpp_free_pkt(c);
  if ((c->flags & BPP_FL_BODY_END) == 0) return answer(c, OBX_PutRsp, OBX_RSP_CONTINUE);
  const UINT8 code = c->end_rsp;
  // Closing without discard keeps the finished document; end_transfer then finds no open file and
  // clears the rest. The peer gets its final response after the file is closed.
  close_file(c, false);
  end_transfer(c);
  answer(c, OBX_PutRsp, code);
  UINT8 st = BPP_OK;
  bpp_report(c, BPP_DOC_DONE_EVT, &st);
}

// Takes one PUT packet of a document. The first one is held unanswered while the application
// chooses a file name (act_name_rsp) and the file is opened (act_doc_opened); later ones go
// straight to write_body.
void doc_put(tBPP_CHNL* c, tBPP_OBX_MSG* m) {
  if (c->role != BPP_CHNL_JOB) return answer(c, OBX_PutRsp, OBX_RSP_BAD_REQUEST);
  if (c->op == BPP_OP_DOC && c->fd != BPP_FS_NO_FD) {
    bpp_free_pkt(c);
    c->p_pkt = m->p_pkt;
    // The channel owns the packet from here on. Without the null, bpp_srv_sm_execute would free it
    // after the action, while a write may still be reading from it.
    m->p_pkt = nullptr;
    return write_body(c);
  }
  // The operation is running but has no file yet, so the name answer or the open is still pending
  // and another PUT is out of turn.
  if (c->op != 0) return answer(c, OBX_PutRsp, OBX_RSP_BAD_REQUEST);
  // The first PUT of a document: its Type, Name and Description go to the application.
  UINT8* p_type = nullptr;
  UINT16 type_len = 0;
  char type[BPP_TYPE_MAX + 1] = {};
  if (OBX_ReadTypeHdr(m->p_pkt, &p_type, &type_len) && type_len > 0) {
    // An overlong type is cut to BPP_TYPE_MAX characters, which leaves room for the terminator.
    const UINT16 n = type_len > BPP_TYPE_MAX ? BPP_TYPE_MAX : type_len;
    std::memcpy(type, p_type, n);
    type[n] = 0;
  }
  char name[BPP_NAME_MAX + 1] = {};
  UINT16 name_cap = sizeof name - 1;
  const bool has_name = OBX_ReadUtf8NameHdr(m->p_pkt, reinterpret_cast<UINT8*>(name), &name_cap) && name[0] != 0;
  char descr[BPP_DESCR_MAX + 1] = {};
  UINT16 descr_cap = sizeof descr - 1;
  const bool has_descr = OBX_ReadUtf8DescrHdr(m->p_pkt, reinterpret_cast<UINT8*>(descr), &descr_cap) && descr[0] != 0;
  if (type[0] == 0 && !has_name && !has_descr) return answer(c, OBX_PutRsp, OBX_RSP_BAD_REQUEST);
  // A name from the peer is one plain file name or nothing at all.
  if (has_name && !GOEP_NameOk(name, static_cast<UINT16>(std::strlen(name)))) {
    BPP_TRACE_WARNING("document name refused");
    return answer(c, OBX_PutRsp, OBX_RSP_BAD_REQUEST);
  }
  UINT32 job_id = 0;
  bpp_read_app_u32(m->p_pkt, BPP_AP_JOB_ID, &job_id);
  bpp_free_pkt(c);
  c->p_pkt = m->p_pkt;
  m->p_pkt = nullptr;
  c->op = BPP_OP_DOC;
  c->job_id = job_id;
  c->bytes = 0;
  std::snprintf(c->type, sizeof c->type, "%s", type);
  std::snprintf(c->name, sizeof c->name, "%s", name);
  tBPP_DOC_DATA d = {name, type, descr, job_id};
  // The pointers in d lead to local buffers that end with this function. A non-zero job id is
  // reported as BPP_NOT_SENT_EVT, a missing or zero one as BPP_PROGRESS_EVT.
  bpp_report(c, job_id != 0 ? BPP_NOT_SENT_EVT : BPP_PROGRESS_EVT, &d);
}

void act_name_rsp(tBPP_CHNL* c, BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tBPP_API_MSG*>(p_msg);
  // Accepted just while a document waits for its name: packet held, no file and no file call
  // running. A second or late answer is ignored and cannot open another file.
  if (c->op != BPP_OP_DOC || c->fd != BPP_FS_NO_FD || (c->flags & BPP_FL_CI) || c->p_pkt == nullptr) return;
  // A code above 0x26 is the application's refusal and goes to the peer as it is. A smaller code
  // without a name cannot be carried out and becomes an internal error.
  if (p->rsp > 0x26 || p->p_copy == nullptr || p->p_copy->s1.empty()) {
    const UINT8 code = p->rsp > 0x26 ? p->rsp : OBX_RSP_INTRNL_SRVR_ERR;
    end_transfer(c);
    return answer(c, OBX_PutRsp, code);
  }
  // Kept until the whole document has been written and then sent as the final response; values
  // below OBX_RSP_OK are raised to it.
  c->end_rsp = p->rsp >= OBX_RSP_OK ? p->rsp : OBX_RSP_OK;
  std::snprintf(c->name, sizeof c->name, "%s", p->p_copy->s1.c_str());
  c->flags |= BPP_FL_CI;
  if (c->p_fs == nullptr || c->p_fs->open == nullptr) {
    // Without an open function the failure is delivered as an ordinary open result, so
    // act_doc_opened stays the one place that cleans up.
    GOEP_OpenRsp(static_cast<UINT32>(BPP_FS_NO_FD), BPP_FAIL, 0, bpp_ci_event(c, TRUE, BPP_SRV_CI_OPEN_EVT));
    return;
  }
  c->p_fs->open(c->name, BPP_FS_O_CREATE, 0, bpp_ci_event(c, TRUE, BPP_SRV_CI_OPEN_EVT), c->app_id);
}

void act_doc_opened(tBPP_CHNL* c, BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tGOEP_OPEN_RSP*>(p_msg);
  if (p->status == BPP_FS_OK) c->fd = static_cast<int>(p->fd);
  if (p->status != BPP_FS_OK) {
    BPP_TRACE_ERROR("Can not open the file.");
    // Must be read before end_transfer clears the flag. An aborted transfer has had its abort
    // response from there, so no PUT response may follow.
    const bool aborted = (c->flags & BPP_FL_ABORT) != 0;
    end_transfer(c, true);
    if (!aborted) answer(c, OBX_PutRsp, OBX_RSP_INTRNL_SRVR_ERR);
    return;
  }
  if (c->flags & BPP_FL_ABORT) return end_transfer(c, true);
  write_body(c);
}

void act_doc_written(tBPP_CHNL* c, BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tGOEP_WRITE_RSP*>(p_msg);
  // The file system is done with the body, so the held packet can go, whatever the result of the
  // write was.
  bpp_free_pkt(c);
  if (c->flags & BPP_FL_ABORT) return end_transfer(c, true);
  if (p->status != BPP_FS_OK) {
    end_transfer(c, true);
    return answer(c, OBX_PutRsp, OBX_RSP_INTRNL_SRVR_ERR);
  }
  if ((c->flags & BPP_FL_BODY_END) == 0) return answer(c, OBX_PutRsp, OBX_RSP_CONTINUE);
  const UINT8 code = c->end_rsp;
  close_file(c, false);
  end_transfer(c);
  answer(c, OBX_PutRsp, code);
  UINT8 st = BPP_OK;
  bpp_report(c, BPP_DOC_DONE_EVT, &st);
}

// ----- SOAP ----------------------------------------------------------------------------------------------------

// The next packet of the answer.
void send_rsp_packet(tBPP_CHNL* c) {
  BPP_TRACE_DEBUG("bpp_psb_send_more_soap attrsnt: %d", static_cast<int>(c->bld.sent));
  BT_HDR* p_pkt = OBX_HdrInit(c->obx_handle, BPP_PKT_SIZE);
  if (p_pkt == nullptr) {
    end_transfer(c);
    return answer(c, OBX_GetRsp, OBX_RSP_INTRNL_SRVR_ERR);
  }
  const bool first = c->bld.sent == 0;
  bool ok = true;
  // The first packet alone carries the Type header and, for a created job, the job id. Headers go
  // in before the body is opened, since the body takes the room that is left.
  if (first) ok = OBX_AddTypeHdr(p_pkt, BPP_SOAP_TYPE);
  if (ok && first && (c->op == BPP_OP_CREATE_JOB || c->op == BPP_OP_CREATE_PRECISE_JOB)) {
    // Most significant byte first: job id 0x00000102 is sent as 00 00 01 02.
    UINT8 id[4] = {static_cast<UINT8>(c->job_id >> 24), static_cast<UINT8>(c->job_id >> 16),
                   static_cast<UINT8>(c->job_id >> 8), static_cast<UINT8>(c->job_id)};
    tOBX_TRIPLET t = {BPP_AP_JOB_ID, 4, id};
    ok = OBX_AddAppParamHdr(p_pkt, &t, 1);
  }
  UINT16 room = BPP_PKT_SIZE;
  UINT8* p_body = ok ? OBX_AddBodyStart(p_pkt, &room) : nullptr;
  UINT16 n = 0;
  const UINT8 st = p_body != nullptr ? bpp_soap_next(&c->bld, p_body, room, &n) : BPP_BLD_FAIL;
  BPP_TRACE_DEBUG("status:0x%x", st);
  const bool get_event = c->op == BPP_OP_GET_EVENT;
  // An event answer keeps the GET open: its end is a Body, never the End-of-Body.
  const BOOLEAN end = st == BPP_BLD_DONE && !get_event;
  if (st == BPP_BLD_FAIL || !OBX_AddBodyEnd(p_pkt, p_body, n, end)) {
    GKI_freebuf(p_pkt);
    end_transfer(c);
    return answer(c, OBX_GetRsp, OBX_RSP_INTRNL_SRVR_ERR);
  }
  // This packet answers the open GET. Whatever is left has to wait for the peer's next GET, which
  // soap_get recognises by BPP_FL_RSP_MORE.
  c->flags &= static_cast<UINT16>(~BPP_FL_REQ);
  UINT8 code = OBX_RSP_CONTINUE;
  if (st == BPP_BLD_CONTINUE) {
    c->flags |= BPP_FL_RSP_MORE;
  } else {
    c->flags &= static_cast<UINT16>(~BPP_FL_RSP_MORE);
    if (!get_event) {
      code = OBX_RSP_OK;
      c->op = 0;
    } else if (c->evq_n > 0) {
      // The oldest queued event becomes the current answer and the rest move up: with B, C, D
      // queued, bld takes B and C, D remain. The builders are moved bytewise, so the vacated last
      // slot is reset rather than freed; its contents live on one place lower.
      c->bld = c->evq[0];
      std::memmove(c->evq, c->evq + 1, sizeof(c->evq[0]) * (c->evq_n - 1));
      c->evq[--c->evq_n] = {};
    }
  }
  answer(c, OBX_GetRsp, code, p_pkt);
}

// Hands a fully parsed request to the application. The operation code doubles as the event number
// of the report and is kept in c->op, where act_api_rsp compares it with the answer. p_data points
// into the channel's own SOAP context.
void request_done(tBPP_CHNL* c) {
  tBPP_SOAP_REQ& r = c->p_soap->req;
  c->op = r.op;
  c->flags &= static_cast<UINT16>(~BPP_FL_SOAP_REQ);
  c->flags |= BPP_FL_REQ;  // the final GET waits for the application's answer
  void* p_data = nullptr;
  switch (r.op) {
    case BPP_OP_GET_PR_ATTRS: r.pr.complete = 1; p_data = &r.pr; break;
    case BPP_OP_GET_JOB_ATTRS: r.job.complete = 1; p_data = &r.job; break;
    case BPP_OP_CANCEL_JOB:
    case BPP_OP_GET_EVENT: r.id.complete = 1; p_data = &r.id; break;
    default: r.create.complete = 1; p_data = &r.create; break;
  }
  // From now on a GET without a body counts as a request for the next event instead of a broken
  // SOAP request.
  if (r.op == BPP_OP_GET_EVENT) c->flags |= BPP_FL_GET_EVENT;
  bpp_report(c, r.op, p_data);
}

// Serves one GET on a SOAP channel. It either sends the next piece of a running answer, waits for
// or sends the next event, or feeds the body to the parser until the final GET completes the
// request.
void soap_get(tBPP_CHNL* c, tBPP_OBX_MSG* m) {
  BPP_TRACE_DEBUG("bpp_proc_soap_get flags 0x%x op %d", c->flags, c->op);
  if (c->flags & BPP_FL_NO_TARGET) return answer(c, OBX_GetRsp, OBX_RSP_BAD_REQUEST);
  if (c->flags & BPP_FL_RSP_MORE) {
    c->flags |= BPP_FL_REQ;
    return send_rsp_packet(c);
  }
  const bool final = m->param.put.final != 0;
  UINT8* p_body = nullptr;
  UINT16 len = 0;
  BOOLEAN end = FALSE;
  const UINT8 found = OBX_ReadBodyHdr(m->p_pkt, &p_body, &len, &end);
  if ((c->flags & BPP_FL_SOAP_REQ) == 0) {
    if ((c->flags & BPP_FL_GET_EVENT) && found == 0) {
      // The sender fetches the next event: the GET waits for the application.
      c->flags |= BPP_FL_REQ;
      // An answer that arrived before this GET is sent now. Otherwise the GET stays open and
      // act_api_rsp sends the answer when it comes.
      if (c->bld.active) send_rsp_packet(c);
      return;
    }
    if (c->op != 0 || (c->flags & BPP_FL_REQ)) return answer(c, OBX_GetRsp, OBX_RSP_BAD_REQUEST);
    UINT8* p_type = nullptr;
    UINT16 type_len = 0;
    const size_t want = std::strlen(BPP_SOAP_TYPE);
    const BOOLEAN has_type = OBX_ReadTypeHdr(m->p_pkt, &p_type, &type_len);
    BPP_TRACE_DEBUG("bpp_proc_soap_get type %d len %d body %d/%d", has_type, type_len, found, len);
    // The Type may come with or without a closing zero: the expected text must match in full, and
    // a longer value must continue with a zero byte. The first packet also needs exactly one body
    // header.
    if (!has_type || type_len < want ||
        std::memcmp(p_type, BPP_SOAP_TYPE, want) != 0 || (type_len > want && p_type[want] != 0) || found != 1) {
      return answer(c, OBX_GetRsp, OBX_RSP_BAD_REQUEST);
    }
    // Allocated on the first SOAP request of the connection, reused for later ones and released in
    // act_close_cmpl.
    if (c->p_soap == nullptr) c->p_soap = new (std::nothrow) tBPP_SOAP_CTX();
    if (c->p_soap == nullptr) return answer(c, OBX_GetRsp, OBX_RSP_INTRNL_SRVR_ERR);
    bpp_soap_parse_init(&c->p_soap->ps, FALSE, &c->p_soap->req, nullptr);
    c->flags |= BPP_FL_SOAP_REQ;
    if (!final) BPP_TRACE_DEBUG("bpp_proc_soap_get:: more SOAP request is coming");
  }
  UINT8 result = BPP_PARSE_PARTIAL;
  if (found > 1) {
    result = BPP_PARSE_ERROR;
  } else if (len > 0) {
    BPP_TRACE_DEBUG("SOAP request: %.*s", len, reinterpret_cast<char*>(p_body));
    result = bpp_soap_parse(&c->p_soap->ps, p_body, len);
  } else {
    result = bpp_soap_parse(&c->p_soap->ps, nullptr, 0);
  }
  // A final GET ends the request, so a document that is still incomplete then is refused just like
  // one that fails to parse. Clearing BPP_FL_SOAP_REQ lets the next GET start a new request.
  if (result == BPP_PARSE_ERROR || (final && result != BPP_PARSE_COMPLETE)) {
    c->flags &= static_cast<UINT16>(~BPP_FL_SOAP_REQ);
    return answer(c, OBX_GetRsp, OBX_RSP_BAD_REQUEST);
  }
  // The request phase runs to the final GET; only then is the request the application's.
  if (!final) return answer(c, OBX_GetRsp, OBX_RSP_CONTINUE);
  request_done(c);
}

void act_api_rsp(tBPP_CHNL* c, BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tBPP_API_MSG*>(p_msg);
  if (c->role == BPP_CHNL_REF) {
    // The file name is wanted once: after the request was reported and before a file is open or
    // being opened.
    if (c->op != BPP_OP_GET_REF_OBJ || c->fd != BPP_FS_NO_FD || (c->flags & BPP_FL_CI)) return;
    const std::string local = p->p_copy != nullptr ? p->p_copy->s1 : std::string();
    // Only a plain name inside the configured folder is served.
    const std::string path = std::string(bpp_snd_cb.ref_folder) + "/" + local;
    // The size test uses >= so that the closing zero fits too; the copy below takes path.size() +
    // 1 bytes.
    if (local.empty() || bpp_snd_cb.ref_folder[0] == 0 || path.size() >= sizeof c->name ||
        !GOEP_NameOk(local.c_str(), static_cast<UINT16>(local.size()))) {
      end_transfer(c);
      return answer(c, OBX_GetRsp, OBX_RSP_NOT_FOUND);
    }
    std::memcpy(c->name, path.c_str(), path.size() + 1);
    c->flags |= BPP_FL_CI;
    if (c->p_fs == nullptr || c->p_fs->open == nullptr) {
      GOEP_OpenRsp(static_cast<UINT32>(BPP_FS_NO_FD), BPP_FAIL, 0, bpp_ci_event(c, TRUE, BPP_SRV_CI_OPEN_EVT));
      return;
    }
    c->p_fs->open(c->name, BPP_FS_O_RDONLY, 0, bpp_ci_event(c, TRUE, BPP_SRV_CI_OPEN_EVT), c->app_id);
    return;
  }
  if (p->op != c->op || c->op == 0) {
    BPP_TRACE_WARNING("answer to op %u while %u is pending", p->op, c->op);
    // An open GET must get some response, and clearing BPP_FL_REQ afterwards prevents a second one
    // for the same GET.
    if (c->flags & BPP_FL_REQ) answer(c, OBX_GetRsp, OBX_RSP_INTRNL_SRVR_ERR);
    c->flags &= static_cast<UINT16>(~BPP_FL_REQ);
    return;
  }
  if (c->bld.active && c->op != BPP_OP_GET_EVENT) {
    BPP_TRACE_WARNING("an answer is still going out");
    return;
  }
  tBPP_SOAP_MSG m = {};
  m.op = p->op;
  m.response = TRUE;
  m.job_id = p->job_id;
  m.op_status = p->status;
  if (p->p_copy != nullptr) {
    // The message borrows the attributes and text of p_copy, so it has to be built into SOAP
    // before this function returns.
    m.p_attrs = p->p_copy->attrs.data();
    m.num_attrs = static_cast<UINT8>(p->p_copy->attrs.size());
    m.p_text = p->p_copy->s1.c_str();
  }
  c->job_id = p->job_id;
  // Events that come faster than the sender fetches them wait, one answer each.
  if (c->bld.active) {
    if (c->evq_n == BPP_EVENT_QUEUE) {
      BPP_TRACE_WARNING("event answers queue full: one dropped");
      return;
    }
    // The slot counts only if the build succeeded; a failed one is reused by the next event.
    if (bpp_soap_build(&c->evq[c->evq_n], &m) == BPP_OK) ++c->evq_n;
    return;
  }
  bpp_soap_build(&c->bld, &m);
  if (!c->bld.active) {
    BPP_TRACE_ERROR("bpp_sa_get_rsp:: sts = %02x", BPP_BLD_FAIL);
    if (c->flags & BPP_FL_REQ) answer(c, OBX_GetRsp, OBX_RSP_INTRNL_SRVR_ERR);
    // After a failed event answer the operation stays open so that later events can still be sent.
    // Other operations end here.
    const bool keep_event = c->op == BPP_OP_GET_EVENT;
    c->flags &= static_cast<UINT16>(~BPP_FL_REQ);
    if (!keep_event) c->op = 0;
    return;
  }
  if (c->flags & BPP_FL_REQ) send_rsp_packet(c);
}

// ----- Referenced objects (sender) ------------------------------------------------------------------------------

void ref_get(tBPP_CHNL* c, tBPP_OBX_MSG* m) {
  // Serves one GET for a referenced object. The first checks type and name and asks the
  // application for the file; act_obj_opened answers it with the length. Each later GET starts one
  // file read, which act_obj_read answers.
  if (c->op == BPP_OP_GET_REF_OBJ && c->fd != BPP_FS_NO_FD) {
    // The next response of the object.
    if (c->count <= 0) {
      // Nothing is left to send, for example when the offset lies at or past the end of the file,
      // so the object ends with an empty End-of-Body.
      BT_HDR* p_pkt = OBX_HdrInit(c->obx_handle, BPP_PKT_SIZE);
      if (p_pkt != nullptr) OBX_AddBodyHdr(p_pkt, nullptr, 0, TRUE);
      BPP_TRACE_DEBUG("bpp_get_obj_rsp: end: offset [%d], done [%d]", static_cast<int>(c->offset),
                      static_cast<int>(c->bytes));
      end_transfer(c);
      return answer(c, OBX_GetRsp, OBX_RSP_OK, p_pkt);
    }
    bpp_free_pkt(c);
    // The response packet is built before the read so that the file system fills its body
    // directly. It is held in c->p_pkt until act_obj_read completes it.
    c->p_pkt = OBX_HdrInit(c->obx_handle, BPP_PKT_SIZE);
    UINT16 room = BPP_PKT_SIZE;
    c->p_body = c->p_pkt != nullptr ? OBX_AddBodyStart(c->p_pkt, &room) : nullptr;
    if (c->p_body == nullptr || c->p_fs == nullptr || c->p_fs->read == nullptr) {
      end_transfer(c);
      return answer(c, OBX_GetRsp, OBX_RSP_INTRNL_SRVR_ERR);
    }
    // Asks for no more than is still owed: with 100 bytes left and room for 500, 100 are read.
    // body_room keeps this size for the check of the result.
    if (static_cast<INT32>(room) > c->count) room = static_cast<UINT16>(c->count);
    c->body_room = room;
    c->flags |= BPP_FL_CI;
    c->p_fs->read(c->fd, c->p_body, room, bpp_ci_event(c, TRUE, BPP_SRV_CI_READ_EVT), c->app_id);
    return;
  }
  if (c->op != 0) return answer(c, OBX_GetRsp, OBX_RSP_BAD_REQUEST);
  UINT8* p_type = nullptr;
  UINT16 type_len = 0;
  const size_t want = std::strlen(BPP_REF_OBJ_TYPE);
  if (!OBX_ReadTypeHdr(m->p_pkt, &p_type, &type_len) || type_len < want ||
      std::memcmp(p_type, BPP_REF_OBJ_TYPE, want) != 0)
    return answer(c, OBX_GetRsp, OBX_RSP_BAD_REQUEST);
  char name[BPP_REF_NAME_MAX + 1] = {};
  UINT16 cap = BPP_REF_NAME_MAX;
  if (!OBX_ReadUtf8NameHdr(m->p_pkt, reinterpret_cast<UINT8*>(name), &cap) || name[0] == 0)
    return answer(c, OBX_GetRsp, OBX_RSP_FORBIDDEN);
  // A name that is no plain file name is never looked up.
  if (!GOEP_NameOk(name, static_cast<UINT16>(std::strlen(name)))) return answer(c, OBX_GetRsp, OBX_RSP_NOT_FOUND);
  UINT32 offset = 0, count_value = 0, size = 0;
  bpp_read_app_u32(m->p_pkt, BPP_AP_OFFSET, &offset);
  // A missing Count becomes -1, which act_obj_opened turns into everything from the offset to the
  // end of the file.
  const INT32 count = bpp_read_app_u32(m->p_pkt, BPP_AP_COUNT, &count_value) ? static_cast<INT32>(count_value) : -1;
  const bool size_wanted = bpp_read_app_u32(m->p_pkt, BPP_AP_FILE_SIZE, &size) != FALSE;
  c->op = BPP_OP_GET_REF_OBJ;
  c->offset = offset;
  c->count = count;
  c->size_wanted = size_wanted;
  c->bytes = 0;
  c->flags |= BPP_FL_REQ;
  std::snprintf(c->name, sizeof c->name, "%s", name);
  tBPP_REF_OBJ_REQ r = {name, offset, count, size_wanted};
  bpp_report(c, BPP_REF_OBJ_EVT, &r);
}

void act_obj_opened(tBPP_CHNL* c, BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tGOEP_OPEN_RSP*>(p_msg);
  if (p->status != BPP_FS_OK) {
    BPP_TRACE_WARNING("bpp_proc_get_obj: error respose");
    end_transfer(c);
    return answer(c, OBX_GetRsp, p->status == BPP_FS_EACCES ? OBX_RSP_UNAUTHORIZED : OBX_RSP_NOT_FOUND);
  }
  c->fd = static_cast<int>(p->fd);
  c->file_size = p->file_size;
  if (c->flags & BPP_FL_ABORT) return end_transfer(c);
  // The count is what the file holds from the offset on (0 past its end).
  const UINT32 rest = c->offset < c->file_size ? c->file_size - c->offset : 0;
  // For a file of 1000 bytes and offset 300, rest is 700: a count of 800 or -1 becomes 700, a
  // count of 200 stays. With offset 1200 the count is 0 and the next GET ends the object.
  if (c->count < 0 || static_cast<UINT32>(c->count) > rest) c->count = static_cast<INT32>(rest);
  BT_HDR* p_pkt = OBX_HdrInit(c->obx_handle, BPP_PKT_SIZE);
  bool ok = p_pkt != nullptr && OBX_AddLengthHdr(p_pkt, static_cast<UINT32>(c->count));
  if (ok && c->size_wanted) {
    UINT8 size[4] = {static_cast<UINT8>(c->file_size >> 24), static_cast<UINT8>(c->file_size >> 16),
                     static_cast<UINT8>(c->file_size >> 8), static_cast<UINT8>(c->file_size)};
    tOBX_TRIPLET t = {BPP_AP_FILE_SIZE, 4, size};
    ok = OBX_AddAppParamHdr(p_pkt, &t, 1);
  }
  if (!ok) {
    if (p_pkt != nullptr) GKI_freebuf(p_pkt);
    end_transfer(c);
    return answer(c, OBX_GetRsp, OBX_RSP_INTRNL_SRVR_ERR);
  }
  if (c->offset != 0 && c->count > 0 && c->p_fs != nullptr && c->p_fs->seek != nullptr)
    c->p_fs->seek(c->fd, static_cast<INT32>(c->offset), BPP_FS_SEEK_SET, c->app_id);
  c->flags &= static_cast<UINT16>(~BPP_FL_REQ);
  // This response has no body, just the length and, if asked for, the file size. The data starts
  // with the next GET.
  answer(c, OBX_GetRsp, OBX_RSP_CONTINUE, p_pkt);
}

void act_obj_read(tBPP_CHNL* c, BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tGOEP_READ_RSP*>(p_msg);
  if (static_cast<int>(p->fd) != c->fd) {
    end_transfer(c);
    return answer(c, OBX_GetRsp, OBX_RSP_INTRNL_SRVR_ERR);
  }
  if (c->flags & BPP_FL_ABORT) return end_transfer(c);
  if (p->status != BPP_FS_OK && p->status != BPP_FS_EOF) {
    end_transfer(c);
    return answer(c, OBX_GetRsp, OBX_RSP_INTRNL_SRVR_ERR);
  }
  // The reported byte count is capped at the size that was asked for, so the body cannot end
  // beyond the room set aside for it.
  const UINT16 n = p->bytes_read > c->body_room ? c->body_room : p->bytes_read;
  c->bytes += n;
  c->count -= n;
  // Zero bytes read also end the object; otherwise the peer would keep fetching empty parts.
  const bool final = c->count <= 0 || p->status == BPP_FS_EOF || n == 0;
  if (!final && n < c->body_room)
    BPP_TRACE_DEBUG("bpp_get_obj_rsp: Requested (0x%04x), Read In (0x%04x)", c->body_room, n);
  BT_HDR* p_pkt = c->p_pkt;
  // The packet is taken off the channel first, because end_transfer below frees whatever c->p_pkt
  // holds and this packet is still to be sent.
  c->p_pkt = nullptr;
  OBX_AddBodyEnd(p_pkt, c->p_body, n, final);
  tBPP_PROGRESS progress = {c->bytes, c->file_size};
  bpp_report(c, BPP_PROGRESS_EVT, &progress);
  if (final) {
    BPP_TRACE_DEBUG("bpp_get_obj_rsp: end: offset [%d], done [%d]", static_cast<int>(c->offset),
                    static_cast<int>(c->bytes));
    end_transfer(c);
  }
  answer(c, OBX_GetRsp, final ? OBX_RSP_OK : OBX_RSP_CONTINUE, p_pkt);
}

// ----- Requests -------------------------------------------------------------------------------------------------

void abort_req(tBPP_CHNL* c) {
  if (c->role == BPP_CHNL_STATUS) {
    const bool event = (c->flags & BPP_FL_GET_EVENT) != 0;
    end_transfer(c);
    answer(c, OBX_AbortRsp, OBX_RSP_OK);
    return bpp_report(c, event ? BPP_REF_OBJ_EVT : BPP_ABORT_EVT, event ? nullptr : c->name);
  }
  if (c->flags & BPP_FL_CI) {
    // A file call is still running and may use the buffers. The abort is just noted; the
    // callback's action calls end_transfer, which answers it.
    c->flags |= BPP_FL_ABORT;
    return;
  }
  // Set although nothing is pending, because end_transfer sends the abort response and the report
  // when it sees this flag.
  c->flags |= BPP_FL_ABORT;
  end_transfer(c, true);
}

void act_request(tBPP_CHNL* c, BT_HDR* p_msg) {
  auto* m = reinterpret_cast<tBPP_OBX_MSG*>(p_msg);
  switch (m->obx_event) {
    case OBX_DISCONNECT_REQ_EVT:
      end_transfer(c, true);
      return answer(c, OBX_DisconnectRsp, OBX_RSP_OK);
    case OBX_PUT_REQ_EVT: return doc_put(c, m);
    case OBX_GET_REQ_EVT: return c->role == BPP_CHNL_REF ? ref_get(c, m) : soap_get(c, m);
    case OBX_ABORT_REQ_EVT: return abort_req(c);
    case OBX_TIMEOUT_EVT:
      if (c->role == BPP_CHNL_REF) return bpp_stop_ref_server();
      return bpp_report(c, BPP_TIMEOUT_EVT, nullptr);
    case OBX_SETPATH_REQ_EVT: return answer(c, OBX_SetPathRsp, OBX_RSP_BAD_REQUEST);
    case OBX_ACTION_REQ_EVT: return answer(c, OBX_ActionRsp, OBX_RSP_NOT_IMPLEMENTED);
    default: return;
  }
}

// The open finished after the connection had gone. The new fd is adopted just long enough for
// close_file to discard and close it, then the postponed clean-up runs.
void act_close_file_then_cmpl(tBPP_CHNL* c, BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tGOEP_OPEN_RSP*>(p_msg);
  if (p->status == BPP_FS_OK) c->fd = static_cast<int>(p->fd);
  close_file(c, true);
  act_close_cmpl(c, p_msg);
}

// ----- The machine -----------------------------------------------------------------------------------------------

// One action per role (job, status, referenced object); null does nothing.
struct tROW {
  UINT8 state;
  UINT8 event;
  // Indexed by role - 1, so the role constants must keep the order job, status, referenced object.
  tACTION action[3];
  // Stored before the action runs, so an action may overwrite it, as act_connect does when it
  // refuses.
  UINT8 next;
};
// The first row with matching state and event is used, and an event without a row does nothing in
// that state. The callback rows of BPP_SRV_CLOSING_ST finish a close that had to wait for the file
// system.
const tROW kTable[] = {
    {BPP_SRV_IDLE_ST, BPP_SRV_OBX_CONN_EVT, {act_connect, act_connect, act_connect}, BPP_SRV_CONN_ST},
    {BPP_SRV_IDLE_ST, BPP_SRV_OBX_PASSWORD_EVT, {act_password, act_password, nullptr}, BPP_SRV_W4_AUTH_ST},
    {BPP_SRV_W4_AUTH_ST, BPP_SRV_OBX_PASSWORD_EVT, {act_password, act_password, nullptr}, BPP_SRV_W4_AUTH_ST},
    {BPP_SRV_IDLE_ST, BPP_SRV_OBX_CLOSE_EVT, {act_obx_close, act_obx_close, act_obx_close}, BPP_SRV_IDLE_ST},
    {BPP_SRV_W4_AUTH_ST, BPP_SRV_OBX_CLOSE_EVT, {act_obx_close, act_obx_close, act_obx_close}, BPP_SRV_IDLE_ST},
    {BPP_SRV_IDLE_ST, BPP_SRV_CLOSE_CMPL_EVT, {act_close_cmpl, act_close_cmpl, act_close_cmpl}, BPP_SRV_IDLE_ST},
    {BPP_SRV_W4_AUTH_ST, BPP_SRV_CLOSE_CMPL_EVT, {nullptr, nullptr, nullptr}, BPP_SRV_IDLE_ST},
    {BPP_SRV_IDLE_ST, BPP_SRV_API_CLOSE_EVT, {act_stop, act_stop, act_stop}, BPP_SRV_IDLE_ST},
    {BPP_SRV_W4_AUTH_ST, BPP_SRV_API_CLOSE_EVT, {act_stop, act_stop, act_stop}, BPP_SRV_IDLE_ST},
    {BPP_SRV_W4_AUTH_ST, BPP_SRV_OBX_CONN_EVT, {act_connect, nullptr, nullptr}, BPP_SRV_CONN_ST},
    {BPP_SRV_W4_AUTH_ST, BPP_SRV_API_PASSWORD_EVT, {act_api_password, nullptr, nullptr}, BPP_SRV_W4_AUTH_ST},
    {BPP_SRV_CONN_ST, BPP_SRV_CI_OPEN_EVT, {act_doc_opened, nullptr, act_obj_opened}, BPP_SRV_CONN_ST},
    {BPP_SRV_CONN_ST, BPP_SRV_CI_READ_EVT, {nullptr, nullptr, act_obj_read}, BPP_SRV_CONN_ST},
    {BPP_SRV_CONN_ST, BPP_SRV_CI_WRITE_EVT, {act_doc_written, nullptr, nullptr}, BPP_SRV_CONN_ST},
    {BPP_SRV_CONN_ST, BPP_SRV_OBX_CLOSE_EVT, {act_obx_close, act_obx_close, act_obx_close}, BPP_SRV_CLOSING_ST},
    {BPP_SRV_CLOSING_ST, BPP_SRV_OBX_CLOSE_EVT, {act_obx_close, act_obx_close, act_obx_close}, BPP_SRV_CLOSING_ST},
    {BPP_SRV_CONN_ST, BPP_SRV_OBX_REQ_EVT, {act_request, act_request, act_request}, BPP_SRV_CONN_ST},
    {BPP_SRV_CONN_ST, BPP_SRV_API_CLOSE_EVT, {act_close_by_app, act_close_by_app, act_close_by_app}, BPP_SRV_CLOSING_ST},
    {BPP_SRV_CONN_ST, BPP_SRV_API_RSP_EVT, {act_api_rsp, act_api_rsp, act_api_rsp}, BPP_SRV_CONN_ST},
    {BPP_SRV_CONN_ST, BPP_SRV_API_NAME_RSP_EVT, {act_name_rsp, nullptr, nullptr}, BPP_SRV_CONN_ST},
    {BPP_SRV_CLOSING_ST, BPP_SRV_CI_OPEN_EVT,
     {act_close_file_then_cmpl, act_close_file_then_cmpl, act_close_file_then_cmpl}, BPP_SRV_IDLE_ST},
    {BPP_SRV_CLOSING_ST, BPP_SRV_CI_READ_EVT, {act_close_cmpl, act_close_cmpl, act_close_cmpl}, BPP_SRV_IDLE_ST},
    {BPP_SRV_CLOSING_ST, BPP_SRV_CI_WRITE_EVT, {act_close_cmpl, act_close_cmpl, act_close_cmpl}, BPP_SRV_IDLE_ST},
    {BPP_SRV_CLOSING_ST, BPP_SRV_CLOSE_CMPL_EVT, {act_close_cmpl, act_close_cmpl, act_close_cmpl}, BPP_SRV_IDLE_ST},
};

}  // namespace

// Runs one event: finds the row, stores the next state, calls the role's action and then frees the
// OBEX packet unless the action took it. Actions may re-enter through run or clear the channel, so
// nothing after the action reads c.
void bpp_srv_sm_execute(tBPP_CHNL* c, UINT8 event, BT_HDR* p_msg) {
  BPP_TRACE_EVENT("bpp server chnl %d handle %d state %d event 0x%02x", c->role, c->handle, c->state, event);
  // This test and the next one work on ranges, so the OBEX events and the file callback events
  // must each stay numbered in one unbroken run.
  const bool obx = event >= BPP_SRV_OBX_CONN_EVT && event <= BPP_SRV_OBX_REQ_EVT && p_msg != nullptr;
  // The file call has ended whatever the state, so the flag is cleared before the action, which
  // may start the next call and set it again.
  if (event >= BPP_SRV_CI_OPEN_EVT && event <= BPP_SRV_CI_WRITE_EVT) c->flags &= static_cast<UINT16>(~BPP_FL_CI);
  const tROW* p_row = nullptr;
  for (const tROW& r : kTable) {
    if (r.state == c->state && r.event == event) {
      p_row = &r;
      break;
    }
  }
  if (p_row != nullptr && c->role >= BPP_CHNL_JOB && c->role <= BPP_CHNL_REF) {
    c->state = p_row->next;
    if (p_row->action[c->role - 1] != nullptr) p_row->action[c->role - 1](c, p_msg);
  } else if (event == BPP_SRV_CI_OPEN_EVT && p_msg != nullptr) {
    auto* p = reinterpret_cast<tGOEP_OPEN_RSP*>(p_msg);
    // An open that succeeds in a state with no row for it has no user left, so its file is closed
    // here and the fd does not leak.
    if (p->status == BPP_FS_OK && c->p_fs != nullptr && c->p_fs->close != nullptr)
      c->p_fs->close(static_cast<int>(p->fd), c->app_id);
  }
  if (obx) {
    auto* m = reinterpret_cast<tBPP_OBX_MSG*>(p_msg);
    // An action that keeps the packet sets m->p_pkt to null, as doc_put does; the others leave it
    // to be freed here.
    if (m->p_pkt != nullptr) GKI_freebuf(m->p_pkt);
    m->p_pkt = nullptr;
  }
}
