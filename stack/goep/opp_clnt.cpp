// The object push library's client: its state machine, the service search with the peer's formats,
// one connection per request, the push, the pull of the default card and the exchange of both, on
// the registered file call-outs.
#include <cstdio>
#include <cstring>

#include "stack/btm/btm_sec.h"
#include "stack/goep/goep_clnt.h"
#include "stack/goep/opp_int.h"

namespace {

// Runs one push, pull or exchange at a time through a table of states and events. Messages enter
// at opp_clnt_hdl_event, and sm_execute picks the row for the current state, which names up to two
// actions and the next state. A request searches for the peer's channel, connects, then alternates
// between one OBEX request and one file call-out, whose answers come back as further events. The
// request's data stays in opp_cb.clnt from act_start_req until act_close_cmpl, which wipes it and
// reports the result once neither a call-out nor the connection is outstanding.
constexpr UINT16 kUuidOpp = 0x1105;
constexpr UINT16 kAttrFormats = 0x0303;
constexpr UINT16 kConnMtu = 8153;
constexpr UINT16 kPutPktSize = 8192;
constexpr UINT8 kServiceId = 6;
constexpr UINT16 kPsmRfcomm = 3;
constexpr UINT32 kMuxRfcomm = 3;
constexpr size_t kMaxType = 48;
constexpr size_t kPathBuf = FTP_MAX_PATH + 1;
constexpr size_t kNameBuf = FTP_MAX_NAME + 1;
const char kVcardType[] = "text/x-vcard";
const char kDefaultCard[] = "default.vcf";

tOPP_CLNT_CB& cb() { return opp_cb.clnt; }

void report(UINT8 event, tOPP_CLNT_EVT_DATA* p_data) {
  if (cb().p_cback != nullptr) cb().p_cback(event, p_data);
}

// The byte count is that of the latest packet, not a running total. The object size is -1 when a
// pulled card came without a Length header.
void report_progress(UINT16 bytes, UINT8 operation) {
  tOPP_CLNT_EVT_DATA data = {};
  data.progress = {cb().obj_size, bytes, operation};
  report(OPP_CLNT_PROGRESS_EVT, &data);
}

void free_buf(void* pp) { GOEP_FreeBuf(static_cast<void**>(pp)); }

tOPP_OBX_EVT* obx(BT_HDR* p_msg) { return reinterpret_cast<tOPP_OBX_EVT*>(p_msg); }

void sm_execute(UINT8 event, BT_HDR* p_msg);

// Runs an internal event now: OBX_CMPL with a response code, or CLOSE_CMPL.
void run_cmpl(UINT8 code) {
  // The record lives on the stack because sm_execute runs the event before returning. The call is
  // nested inside the action of another event, and the state it sets survives, since the outer
  // sm_execute stored its own next state before running its actions.
  tOPP_OBX_EVT rec = {};
  rec.hdr.event = OPP_CLNT_EVT_BASE + OPP_CLNT_OBX_CMPL_EVT;
  rec.rsp_code = code;
  sm_execute(OPP_CLNT_OBX_CMPL_EVT, &rec.hdr);
}
void run_close_cmpl() {
  tOPP_OBX_EVT rec = {};
  rec.hdr.event = OPP_CLNT_EVT_BASE + OPP_CLNT_CLOSE_CMPL_EVT;
  sm_execute(OPP_CLNT_CLOSE_CMPL_EVT, &rec.hdr);
}

// Records a failure as the result unless one is recorded already.
void fail(tOPP_STATUS status) {
  // The first failure wins. A password request records OPP_NO_PERMISSION, and if the disconnect
  // then times out, the later OPP_FAIL does not replace it.
  if (cb().result == OPP_OK) cb().result = status;
}

// Closes the local file; a pulled card that did not arrive whole is dropped first (never named).
void end_local_file() {
  // Can be called twice, as the descriptor is reset once closed: after a complete pull,
  // act_record_status closes the file and act_close_cmpl finds nothing left to do. A file being
  // pushed is only closed, never removed, because the removal asks for a pull.
  tOPP_CLNT_CB& c = cb();
  if (c.fd == FTP_FS_NO_FD) return;
  if (c.operation == OPP_OPER_PULL && !c.pull_done && c.p_card_path != nullptr && opp_cb.fs.unlink != nullptr) {
    OPP_TRACE_EVENT("OPP Client: Remove ABORTED Get vCard Operation [%s], status 0x%02x", c.p_card_path,
                    c.aborting ? OPP_ABORTED : c.result);
    opp_cb.fs.unlink(c.p_card_path, c.app_id);
  }
  if (opp_cb.fs.close != nullptr) opp_cb.fs.close(c.fd, c.app_id);
  c.fd = FTP_FS_NO_FD;
}

// ----- OBEX callback ----------------------------------------------------------------------------------------
void obx_cback(tOBX_HANDLE handle, tOBX_EVENT event, UINT8 rsp_code, tOBX_EVT_PARAM param, BT_HDR* p_pkt) {
  // Turns the OBEX event into this client's event number and posts it with its packet, so the work
  // is done in opp_clnt_hdl_event. An event without a number here is not posted, so its packet is
  // freed on the spot.
  UINT8 code;
  switch (event) {
    case OBX_CONNECT_RSP_EVT: code = OPP_CLNT_OBX_CONN_RSP_EVT; break;
    case OBX_PUT_RSP_EVT: code = OPP_CLNT_OBX_PUT_RSP_EVT; break;
    case OBX_GET_RSP_EVT: code = OPP_CLNT_OBX_GET_RSP_EVT; break;
    case OBX_ABORT_RSP_EVT: code = OPP_CLNT_OBX_ABORT_RSP_EVT; break;
    case OBX_CLOSE_IND_EVT: code = OPP_CLNT_OBX_CLOSE_EVT; break;
    case OBX_TIMEOUT_EVT: code = OPP_CLNT_OBX_TOUT_EVT; break;
    case OBX_PASSWORD_EVT: code = OPP_CLNT_OBX_PASSWORD_EVT; break;
    default:
      if (p_pkt != nullptr) GKI_freebuf(p_pkt);
      return;
  }
  ftp_post_obx(static_cast<UINT16>(OPP_CLNT_EVT_BASE + code), handle, event, rsp_code, param, p_pkt,
               opp_clnt_hdl_event);
}

// ----- Service search -------------------------------------------------------------------------------------
// The supported-formats list: values 1..6 set bit value-1, 0xFF sets bit 6; anything else ends it.
UINT8 read_formats(tSDP_DISC_REC* p_rec) {
  // The list 1, 3, 0xFF gives 0x01 + 0x04 + 0x40 = 0x45. The list 1, 9, 2 gives 0x01 only, because
  // 9 ends the reading before 2 is seen.
  tSDP_DISC_ATTR* p_attr = SDP_FindAttributeInRec(p_rec, kAttrFormats);
  if (p_attr == nullptr || p_attr->type() != DATA_ELE_SEQ_DESC_TYPE) return 0;
  UINT8 mask = 0;
  for (tSDP_DISC_ATTR* p = p_attr->first_sub(); p != nullptr; p = p->next()) {
    if (p->type() != UINT_DESC_TYPE || p->len() != 1) break;
    const UINT8 v = p->attr_value.u8;
    if (v >= 1 && v <= 6) mask = static_cast<UINT8>(mask | (1u << (v - 1)));
    else if (v == 0xFF) mask |= OPP_FMT_MASK_ANY;
    else break;
  }
  return mask;
}

void sdp_cback(UINT16 status) {
  OPP_TRACE_DEBUG("opp_clnt_sdp_cback status:%d", status);
  // The result normally travels in a buffer that can be posted. When none is available it is built
  // on the stack, and goep_clnt_post_search is told which of the two it got.
  auto* p = static_cast<tOPP_CLNT_SDP_RESULT*>(GKI_getbuf(sizeof(tOPP_CLNT_SDP_RESULT)));
  tOPP_CLNT_SDP_RESULT local;
  tOPP_CLNT_SDP_RESULT* r = p != nullptr ? p : &local;
  tSDP_DISC_REC* p_rec = goep_clnt_read_search(opp_cb, status, kUuidOpp, true, r);
  if (p_rec != nullptr && opp_cb.sdp_search_mode != 0) r->formats = read_formats(p_rec);
  UINT8 evt;
  // An application's search gets one completion event, and act_report_search sorts out the
  // outcome. A request's own search is split here into found and failed, because the state table
  // needs different rows for them.
  if (opp_cb.sdp_search_mode != 0) evt = OPP_CLNT_SDP_CMPL_EVT;
  else evt = (r->sdp_status == SDP_SUCCESS && r->found != 0) ? OPP_CLNT_SDP_OK_EVT : OPP_CLNT_SDP_FAIL_EVT;
  goep_clnt_post_search(r, p != nullptr, static_cast<UINT16>(OPP_CLNT_EVT_BASE + evt), opp_clnt_hdl_event);
}

// 0 when the search runs, else 4 (one is running already) or 1.
tOPP_STATUS start_search(const BD_ADDR bd_addr, tOPP_CLNT_CBACK* p_result, UINT8 mode) {
  // Mode 1 marks a search asked for by the application, mode 0 one made for a request. Both use
  // the single search kept in opp_cb, so one kind can find the other busy. The count passed below
  // must match this array.
  const UINT16 attrs[] = {ATTR_ID_SERVICE_CLASS_ID_LIST, ATTR_ID_PROTOCOL_DESC_LIST,
                          ATTR_ID_LANGUAGE_BASE_ATTR_ID_LIST, ATTR_ID_BT_PROFILE_DESC_LIST,
                          ATTR_ID_SERVICE_NAME, kAttrFormats};
  switch (goep_clnt_start_search(opp_cb, p_result, mode, kUuidOpp, attrs, 6, bd_addr, sdp_cback)) {
    case GOEP_CLNT_SEARCH_STARTED: return OPP_OK;
    case GOEP_CLNT_SEARCH_BUSY: return OPP_BUSY;
    default: return OPP_FAIL;
  }
}

// ----- Actions ----------------------------------------------------------------------------------------------
void act_start_search(BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tOPP_CLNT_API_SEARCH*>(p_msg);
  // Only a failure to start is reported here; otherwise the answer comes later through
  // act_report_search. The callback goes to the search and not into the client block, so a running
  // request keeps its own.
  const tOPP_STATUS status = start_search(p->bd_addr, p->p_cback, 1);
  if (status != OPP_OK && p->p_cback != nullptr) {
    tOPP_CLNT_EVT_DATA data = {};
    data.search.status = status;
    p->p_cback(OPP_CLNT_SEARCH_EVT, &data);
  }
}

void act_report_search(BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tOPP_CLNT_SDP_RESULT*>(p_msg);
  tOPP_CLNT_EVT_DATA data = {};
  // A search that broke down gives OPP_FAIL, while one that ran without finding the service gives
  // OPP_NOT_FOUND. In both cases the other fields stay zero.
  if (p->sdp_status != SDP_SUCCESS) {
    data.search.status = OPP_FAIL;
  } else if (p->found == 0) {
    data.search.status = OPP_NOT_FOUND;
  } else {
    data.search = {OPP_OK, p->formats, p->name, p->name_len, p->language, p->char_encoding, p->base_attr_id,
                   p->version};
  }
  if (opp_cb.p_sdp_cback != nullptr) opp_cb.p_sdp_cback(OPP_CLNT_SEARCH_EVT, &data);
}

void act_free_db(BT_HDR*) { goep_clnt_free_search(opp_cb); }

// A local path names the object after its last backslash.
bool names_a_file(const char* p_path) {
  // "C:\cards\me.vcf" passes. "me.vcf" has no backslash and a path that ends in one has no name
  // after it, so both are turned down.
  const char* p_sep = p_path != nullptr ? std::strrchr(p_path, '\\') : nullptr;
  return p_sep != nullptr && p_sep[1] != '\0' && std::strlen(p_path) <= FTP_MAX_PATH;
}
bool folder_ok(const char* p_folder) {
  return p_folder != nullptr && p_folder[0] != '\0' && std::strlen(p_folder) <= FTP_MAX_PATH;
}

// Push, pull or exchange: the request's work buffer, then the search for the peer's channel.
void act_start_req(BT_HDR* p_msg) {
  // The callback is stored before anything is checked, since a rejected request is also reported
  // through it, as a close event with the status.
  tOPP_CLNT_CB& c = cb();
  const UINT8 event = static_cast<UINT8>(p_msg->event & 0xFF);
  const char* p_path = nullptr;
  const char* p_type = nullptr;
  const char* p_folder = nullptr;
  const UINT8* p_addr = nullptr;
  if (event == OPP_CLNT_API_PUSH_EVT) {
    auto* p = reinterpret_cast<tOPP_CLNT_API_PUSH*>(p_msg);
    c.p_cback = p->p_cback;
    p_path = p->p_path;
    p_type = p->p_type;
    p_addr = p->bd_addr;
    c.sec_mask = p->sec_mask;
    c.unused = p->unused;
    c.app_id = p->app_id;
  } else if (event == OPP_CLNT_API_PULL_EVT) {
    auto* p = reinterpret_cast<tOPP_CLNT_API_PULL*>(p_msg);
    c.p_cback = p->p_cback;
    p_folder = p->p_folder;
    p_addr = p->bd_addr;
    c.sec_mask = p->sec_mask;
    c.app_id = p->app_id;
  } else {
    auto* p = reinterpret_cast<tOPP_CLNT_API_EXCH*>(p_msg);
    c.p_cback = p->p_cback;
    p_path = p->p_path;
    p_folder = p->p_folder;
    p_type = kVcardType;
    p_addr = p->bd_addr;
    c.sec_mask = p->sec_mask;
    c.app_id = p->app_id;
  }
  c.result = OPP_OK;
  c.push_status = OPP_OK;
  const tOPP_FS_CBACKS& fs = opp_cb.fs;
  tOPP_STATUS status = OPP_OK;
  // All five call-outs are checked here, so the later steps can call open, read and write without
  // testing them. A search database still held, even by an application's search, also makes the
  // request busy.
  if (fs.open == nullptr || fs.close == nullptr || fs.read == nullptr || fs.write == nullptr ||
      fs.unlink == nullptr || opp_cb.p_db != nullptr) {
    OPP_TRACE_ERROR("OPP: No FS Callbacks Registered or BUSY");
    status = OPP_BUSY;
  } else if ((event != OPP_CLNT_API_PULL_EVT && !names_a_file(p_path)) ||
             (event != OPP_CLNT_API_PUSH_EVT && !folder_ok(p_folder)) ||
             (p_type != nullptr && std::strlen(p_type) > kMaxType)) {
    status = OPP_FAIL;  // nothing to send or nowhere to keep the card: no packet goes out
  } else if ((c.p_work = static_cast<char*>(GKI_getbuf(static_cast<UINT16>(2 * kPathBuf + kNameBuf + kMaxType + 1)))) ==
             nullptr) {
    status = OPP_FAIL;
  } else {
    // Work buffer: [path 256][folder 256][card name 253][type 49].
    char* p_w = c.p_work;
    // With the sizes above, the folder starts at offset 256, the card name at 512 and the type at
    // 765, 814 bytes in all. Clearing it leaves the path and card name as empty strings until they
    // are filled.
    std::memset(p_w, 0, 2 * kPathBuf + kNameBuf + kMaxType + 1);
    if (p_path != nullptr) std::snprintf(p_w, kPathBuf, "%s", p_path);
    if (p_folder != nullptr) {
      c.p_folder = p_w + kPathBuf;
      std::snprintf(c.p_folder, kPathBuf, "%s", p_folder);
    }
    c.p_card = p_w + 2 * kPathBuf;
    if (p_type != nullptr) {
      char* p_t = p_w + 2 * kPathBuf + kNameBuf;
      std::snprintf(p_t, kMaxType + 1, "%s", p_type);
      c.p_type = p_t;
    }
    // An exchange sets both bits. Each is cleared when its half starts, so act_put_rsp can tell
    // from the pull bit whether anything follows the push.
    c.pending = static_cast<UINT8>((p_path != nullptr ? OPP_PENDING_PUSH : 0) |
                                   (p_folder != nullptr ? OPP_PENDING_PULL : 0));
    // Makes the first GET response, and only that one, choose the card's name and open the file.
    c.first_rsp = p_folder != nullptr;
    std::memcpy(c.bd_addr, p_addr, BD_ADDR_LEN);
    status = start_search(c.bd_addr, c.p_cback, 0);
  }
  // The state is already W4_CONN here, but no connection or call-out is outstanding, so the close
  // completes at once: it frees the work buffer if there is one, returns to IDLE and reports the
  // status.
  if (status != OPP_OK) {
    c.result = status;
    run_close_cmpl();
  }
}

void act_connect(BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tOPP_CLNT_SDP_RESULT*>(p_msg);
  tOPP_CLNT_CB& c = cb();
  // OBEX owns the packet once the connect request is accepted; until then it must be freed here.
  BT_HDR* p_pkt = OBX_HdrInit(OBX_HANDLE_NULL, kConnMtu);
  if (p_pkt != nullptr) {
    // The security level is tied to the channel the search found, so it has to be set after the
    // search and before the connect request.
    BTM_SetSecurityLevel(TRUE, "OPP_CLNT", kServiceId, c.sec_mask, kPsmRfcomm, kMuxRfcomm, p->scn);
    if (OBX_ConnectReq(c.bd_addr, p->scn, kConnMtu, obx_cback, &c.handle, p_pkt) == OBX_SUCCESS) {
      // Set when the request is accepted, not when the peer answers. From here on act_close_cmpl
      // waits for the connection to close, even if it never came up.
      c.obx_open = TRUE;
      return;
    }
    GKI_freebuf(p_pkt);
  }
  c.result = OPP_FAIL;
  run_close_cmpl();
}

// The table frees the search database before this action. The close event sent from here may lead
// the application to start another request, which act_start_req would refuse while the database is
// held.
void act_sdp_fail(BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tOPP_CLNT_SDP_RESULT*>(p_msg);
  fail(p->sdp_status != SDP_SUCCESS ? OPP_FAIL : OPP_NOT_FOUND);
  run_close_cmpl();
}

// The next GET of the pull: the Type on the first request only. False when it could not go out.
bool send_get() {
  // The first call of a pull is recognised by the operation not yet being a pull. It switches the
  // operation before sending, so a failure from here on counts against the pull. Later calls send
  // a GET without the Type.
  tOPP_CLNT_CB& c = cb();
  BT_HDR* p_pkt = OBX_HdrInit(c.handle, c.peer_mtu);
  if (p_pkt == nullptr) return false;
  if (c.operation != OPP_OPER_PULL) {
    c.pending &= static_cast<UINT8>(~OPP_PENDING_PULL);
    c.operation = OPP_OPER_PULL;
    if (!OBX_AddTypeHdr(p_pkt, kVcardType)) {
      GKI_freebuf(p_pkt);
      return false;
    }
  }
  if (OBX_GetReq(c.handle, TRUE, p_pkt) != OBX_SUCCESS) {
    GKI_freebuf(p_pkt);
    return false;
  }
  // Tells act_abort_or_disc that a request is awaiting its response and has to be aborted before
  // the disconnect.
  c.req_out = TRUE;
  return true;
}

// A request that cannot go out ends the operation (the connection is not left waiting).
void next_get() {
  if (!send_get()) run_cmpl(OPP_RSP_LOCAL_FAIL);
}

void start_push() {
  tOPP_CLNT_CB& c = cb();
  c.pending &= static_cast<UINT8>(~OPP_PENDING_PUSH);
  c.operation = OPP_OPER_PUSH;
  // Set before the call-out so that its answer always finds it set. While it is set act_close_cmpl
  // holds back, because the answer may bring a descriptor that must be closed.
  c.co_pending = TRUE;
  opp_cb.fs.open(c.p_work, FTP_FS_O_RDONLY, 0, OPP_CLNT_EVT_BASE + OPP_CLNT_CI_OPEN_EVT, c.app_id);
}

void act_connected(BT_HDR* p_msg) {
  tOPP_OBX_EVT* p = obx(p_msg);
  tOPP_CLNT_CB& c = cb();
  // This frees the packet only; the message and its response code are still read below.
  ftp_free_obx_pkt(p_msg);
  if (p->rsp_code != OBX_RSP_OK) {
    // Refused: the connection ends with the mapped status.
    c.state = OPP_CLNT_CLOSING_ST;
    // opp_map_rsp turns CONTINUE into OPP_OK, which would hide that the connection was not
    // accepted, so that case is recorded as OPP_FAIL.
    fail(opp_map_rsp(p->rsp_code) != OPP_OK ? opp_map_rsp(p->rsp_code) : OPP_FAIL);
    OBX_DisconnectReq(c.handle, nullptr);
    return;
  }
  c.peer_mtu = p->param.conn.mtu;
  report(OPP_CLNT_OPEN_EVT, nullptr);
  // In an exchange the push goes first, and act_put_rsp starts the pull when it is over.
  if ((c.pending & OPP_PENDING_PUSH) != 0) start_push();
  else next_get();
}

// The first PUT: Name (after the local path's last backslash), Length, Type; no body.
bool send_first_put() {
  tOPP_CLNT_CB& c = cb();
  if (!goep_clnt_first_put(c.handle, kPutPktSize, c.p_work, c.obj_size, c.p_type)) return false;
  c.req_out = TRUE;
  return true;
}

// The body of the GET response held in c.p_pkt: written, or the pull goes on or ends.
void write_body() {
  // Reached from act_ci_open for the first response, once the file is open, and straight from
  // act_get_rsp for later ones.
  tOPP_CLNT_CB& c = cb();
  UINT8* p_body = nullptr;
  UINT16 len = 0;
  BOOLEAN end = FALSE;
  if (!goep_clnt_read_body(c.p_pkt, &p_body, &len, &end)) {
    free_buf(&c.p_pkt);
    return run_cmpl(OBX_RSP_BAD_REQUEST);
  }
  // An OK response ends the object whatever body header it carries.
  c.final = (c.last_rsp == OBX_RSP_OK || end) ? TRUE : FALSE;
  // The next GET waits for act_ci_write, so one packet at most is held. A response without body
  // data skips the write: after CONTINUE the pull goes on, after OK it ends with what the file
  // already holds.
  if (len > 0) {
    c.body_len = len;
    c.co_pending = TRUE;
    opp_cb.fs.write(c.fd, p_body, len, OPP_CLNT_EVT_BASE + OPP_CLNT_CI_WRITE_EVT, c.app_id);
    return;
  }
  free_buf(&c.p_pkt);
  if (c.final) return run_cmpl(OBX_RSP_OK);
  next_get();
}

void act_ci_open(BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tGOEP_OPEN_RSP*>(p_msg);
  tOPP_CLNT_CB& c = cb();
  // Serves both directions. During a pull the first GET response is still held in c.p_pkt, so a
  // failed open must release it.
  c.co_pending = FALSE;
  if (p->status != FTP_FS_OK) {
    free_buf(&c.p_pkt);
    // The file error is expressed as an OBEX code so that act_record_status can map it like a
    // peer's answer: no access becomes OPP_NO_PERMISSION, anything else OPP_NOT_FOUND. In an
    // exchange this ends the whole request, without trying the pull.
    return run_cmpl(p->status == FTP_FS_EACCES ? OBX_RSP_UNAUTHORIZED : OBX_RSP_NOT_FOUND);
  }
  c.fd = static_cast<int>(p->fd);
  if (c.operation == OPP_OPER_PUSH) {
    c.obj_size = static_cast<INT32>(p->file_size);
    if (!send_first_put()) run_cmpl(OPP_RSP_LOCAL_FAIL);
    return;
  }
  write_body();
}

void act_put_rsp(BT_HDR* p_msg) {
  tOPP_OBX_EVT* p = obx(p_msg);
  tOPP_CLNT_CB& c = cb();
  c.req_out = FALSE;
  ftp_free_obx_pkt(p_msg);
  if (c.operation != OPP_OPER_PUSH) return;
  // CONTINUE asks for more data. The packet is prepared first and the file is read straight into
  // its body space, with act_ci_read sending it on.
  if (p->rsp_code == OBX_RSP_CONTINUE) {
    UINT16 room = 0;
    if (!goep_clnt_body_start(c.handle, kPutPktSize, &c.p_pkt, &c.p_body, &room)) {
      free_buf(&c.p_pkt);
      return run_cmpl(OPP_RSP_LOCAL_FAIL);
    }
    c.body_room = room;
    c.co_pending = TRUE;
    opp_cb.fs.read(c.fd, c.p_body, room, OPP_CLNT_EVT_BASE + OPP_CLNT_CI_READ_EVT, c.app_id);
    return;
  }
  if ((c.pending & OPP_PENDING_PULL) == 0) return run_cmpl(p->rsp_code);
  // The push half of an exchange is over, whatever its outcome: the pull follows.
  if (c.fd != FTP_FS_NO_FD) opp_cb.fs.close(c.fd, c.app_id);
  c.fd = FTP_FS_NO_FD;
  // Kept apart from the result so that the pull can still run and deliver its card. If the peer
  // refuses the push as not found and the pull works, the application gets the object event and
  // then a close with OPP_NOT_FOUND.
  c.push_status = opp_map_rsp(p->rsp_code);
  c.obj_size = -1;
  next_get();
}

void act_ci_read(BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tGOEP_READ_RSP*>(p_msg);
  tOPP_CLNT_CB& c = cb();
  c.co_pending = FALSE;
  if (c.operation != OPP_OPER_PUSH || c.p_pkt == nullptr) return;
  if (p->status != FTP_FS_OK && p->status != FTP_FS_EOF) {
    free_buf(&c.p_pkt);
    return run_cmpl(OPP_RSP_LOCAL_FAIL);
  }
  // End of file can arrive together with the last bytes. A ten-byte file read in one go gives EOF
  // with 10 bytes, so they go out in a single final packet.
  const BOOLEAN final = p->status == FTP_FS_EOF;
  const UINT16 n = p->bytes_read <= c.body_room ? p->bytes_read : c.body_room;
  BT_HDR* p_pkt = c.p_pkt;
  // The packet is detached before it is handed over, so the clean-up in act_close_cmpl cannot free
  // it a second time.
  c.p_pkt = nullptr;
  if (!goep_clnt_body_send(c.handle, p_pkt, c.p_body, n, final)) return run_cmpl(OPP_RSP_LOCAL_FAIL);
  c.req_out = TRUE;
  report_progress(n, OPP_OPER_PUSH);
}

void act_get_rsp(BT_HDR* p_msg) {
  tOPP_OBX_EVT* p = obx(p_msg);
  tOPP_CLNT_CB& c = cb();
  c.req_out = FALSE;
  if (c.operation != OPP_OPER_PULL) return ftp_free_obx_pkt(p_msg);
  const UINT8 code = p->rsp_code;
  c.last_rsp = code;
  if (code != OBX_RSP_CONTINUE && code != OBX_RSP_OK) {
    ftp_free_obx_pkt(p_msg);
    return run_cmpl(code);
  }
  free_buf(&c.p_pkt);
  c.p_pkt = p->p_pkt;  // kept until its body is written
  // Ownership moves from the message to the client block, so nothing that later handles the
  // message can free the packet.
  p->p_pkt = nullptr;
  if (!c.first_rsp) return write_body();
  c.first_rsp = FALSE;
  // The card's name: the peer's Name when the one name check takes it, else the default.
  char name[4 * FTP_MAX_NAME + 4] = {};
  UINT16 len = sizeof name - 1;
  if (c.p_pkt == nullptr || OBX_CheckHdr(c.p_pkt, OBX_HI_NAME) == nullptr ||
      !OBX_ReadUtf8NameHdr(c.p_pkt, reinterpret_cast<UINT8*>(name), &len) || !ftp_name_ok(name) || name[0] == '\0')
    std::snprintf(name, sizeof name, "%s", kDefaultCard);
  std::memcpy(c.p_card, name, std::strlen(name) + 1);  // at most 252 characters (checked)
  UINT32 obj_len = 0;
  // Length is optional. Without it the size is -1, which the progress events pass on and the open
  // call below replaces with 0.
  c.obj_size = (c.p_pkt != nullptr && OBX_ReadLengthHdr(c.p_pkt, &obj_len)) ? static_cast<INT32>(obj_len) : -1;
  // Checked before formatting, as snprintf would silently cut the name. A 250-character folder
  // with "default.vcf" needs 250 + 1 + 11 = 262 characters, over the limit of 255, and the pull
  // fails.
  const size_t path_len = std::strlen(c.p_folder) + 1 + std::strlen(c.p_card);
  if (path_len > FTP_MAX_PATH) {
    free_buf(&c.p_pkt);
    return run_cmpl(OPP_RSP_LOCAL_FAIL);
  }
  // The path takes the place of the pushed file's (its file is closed by now).
  c.p_card_path = c.p_work;
  // The folder and card name lie in other parts of the work buffer, so source and destination do
  // not overlap.
  std::snprintf(c.p_card_path, kPathBuf, "%s\\%s", c.p_folder, c.p_card);
  c.co_pending = TRUE;
  opp_cb.fs.open(c.p_card_path, FTP_FS_O_CREATE, c.obj_size < 0 ? 0 : static_cast<UINT32>(c.obj_size),
                 OPP_CLNT_EVT_BASE + OPP_CLNT_CI_OPEN_EVT, c.app_id);
}

void act_ci_write(BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tGOEP_WRITE_RSP*>(p_msg);
  tOPP_CLNT_CB& c = cb();
  c.co_pending = FALSE;
  // The body has been written by now, so the response packet can go, whatever the outcome.
  free_buf(&c.p_pkt);
  if (c.operation != OPP_OPER_PULL) return;
  if (p->status != FTP_FS_OK) return run_cmpl(OPP_RSP_LOCAL_FAIL);
  report_progress(c.body_len, OPP_OPER_PULL);
  if (c.final) return run_cmpl(OBX_RSP_OK);
  next_get();
}

// OBX_CMPL: the result recorded; a whole card is named before the application hears of it.
void act_record_status(BT_HDR* p_msg) {
  tOPP_CLNT_CB& c = cb();
  const UINT8 code = obx(p_msg)->rsp_code;
  const tOPP_STATUS status = code == OPP_RSP_LOCAL_FAIL ? OPP_FAIL : opp_map_rsp(code);
  fail(status);
  if (c.operation == OPP_OPER_PULL && status == OPP_OK) {
    // Must be set before end_local_file, which would otherwise remove the card as incomplete. The
    // file is closed before the event, so the application can open it from its callback.
    c.pull_done = TRUE;
    end_local_file();
    tOPP_CLNT_EVT_DATA data = {};
    // The name points into the work buffer, which act_close_cmpl frees. An application that needs
    // it after the close event has to copy it.
    data.object.p_name = c.p_card;
    report(OPP_CLNT_OBJECT_EVT, &data);
  }
  // A failed push decides the result of an exchange, even over a different failure of the pull.
  if (c.push_status != OPP_OK) c.result = c.push_status;
}

void act_abort_or_disc(BT_HDR*) {
  // After an abort, the peer's abort response arrives in CLOSING and act_disconnect follows it.
  // With no request out, the disconnect goes at once.
  if (cb().req_out) OBX_AbortReq(cb().handle, nullptr);
  else OBX_DisconnectReq(cb().handle, nullptr);
}

// Only sets the mark; act_close_cmpl turns it into OPP_ABORTED over any other result. The table
// also runs this when the connection closes in CONN, so a peer that drops out in mid-request is
// reported as an abort too.
void act_set_abort(BT_HDR*) { cb().aborting = TRUE; }

void act_disconnect(BT_HDR*) { OBX_DisconnectReq(cb().handle, nullptr); }

// The connection went before it was up: a failure, not an abort by the application.
void act_close_unconnected(BT_HDR* p_msg) {
  fail(OPP_FAIL);
  cb().obx_open = FALSE;
  ftp_free_obx_pkt(p_msg);
  // With a file call-out still unanswered, act_answer_closing finishes the close later.
  if (!cb().co_pending) run_close_cmpl();
}

void act_second_silence(BT_HDR* p_msg) {
  // No close indication is awaited after this. If one still arrives once the client is idle,
  // sm_execute discards it.
  OBX_DisconnectReq(cb().handle, nullptr);
  act_close_unconnected(p_msg);
}

void act_close(BT_HDR* p_msg) {
  if (obx(p_msg)->obx_event == OBX_CLOSE_IND_EVT) cb().obx_open = FALSE;
  ftp_free_obx_pkt(p_msg);
  if (!cb().co_pending) run_close_cmpl();
}

void act_timeout(BT_HDR* p_msg) {
  ftp_free_obx_pkt(p_msg);
  // The application first learns which operation timed out. This event does not end the request:
  // the close event follows once the connection is gone or the disconnect has timed out as well.
  tOPP_CLNT_EVT_DATA data = {};
  data.oper = cb().operation;
  report(OPP_CLNT_TIMEOUT_EVT, &data);
  // The peer went silent: the request ends rather than waiting for ever.
  cb().state = OPP_CLNT_CLOSING_ST;
  fail(OPP_FAIL);
  OBX_DisconnectReq(cb().handle, nullptr);
}

// A password request: no authentication here, the connection ends refused.
void act_password(BT_HDR* p_msg) {
  ftp_free_obx_pkt(p_msg);
  fail(OPP_NO_PERMISSION);
  cb().state = OPP_CLNT_CLOSING_ST;
  OBX_DisconnectReq(cb().handle, nullptr);
}

// A call-out's answer in CLOSING: a file it opened is closed with the rest; the close completes
// once the connection is gone too.
void act_answer_closing(BT_HDR* p_msg) {
  tOPP_CLNT_CB& c = cb();
  c.co_pending = FALSE;
  if ((p_msg->event & 0xFF) == OPP_CLNT_CI_OPEN_EVT) {
    auto* p = reinterpret_cast<tGOEP_OPEN_RSP*>(p_msg);
    // The descriptor is stored so that end_local_file can find it. If a pull was aborted while its
    // file was being opened, the new file is both closed and removed.
    if (p->status == FTP_FS_OK && c.fd == FTP_FS_NO_FD) c.fd = static_cast<int>(p->fd);
  }
  free_buf(&c.p_pkt);
  run_close_cmpl();
}

void act_close_cmpl(BT_HDR*) {
  tOPP_CLNT_CB& c = cb();
  // Complete only when nothing is awaited any more: a call-out's answer or the connection's close
  // keeps CLOSING, and whichever comes last completes.
  if (c.co_pending || c.obx_open) {
    c.state = OPP_CLNT_CLOSING_ST;
    return;
  }
  free_buf(&c.p_pkt);
  if (c.aborting) c.result = OPP_ABORTED;
  // Has to come before the work buffer is freed, because the card's path lies in it.
  end_local_file();
  free_buf(&c.p_work);
  // Status and callback are copied out before the block is wiped, and the callback runs last, with
  // the client already idle, so it can start the next request.
  const tOPP_STATUS status = c.result;
  tOPP_CLNT_CBACK* p_cback = c.p_cback;
  std::memset(&c, 0, sizeof(c));
  // Zero does not stand for "no file", so the marker is put back after the wipe.
  c.fd = FTP_FS_NO_FD;
  c.state = OPP_CLNT_IDLE_ST;
  if (p_cback != nullptr) {
    tOPP_CLNT_EVT_DATA data = {};
    data.status = status;
    p_cback(OPP_CLNT_CLOSE_EVT, &data);
  }
}

// ----- State machine ----------------------------------------------------------------------------------
typedef void(tACTION)(BT_HDR* p_msg);
// The actions run in order and a null ends the row. The next state is the default outcome, which
// an action may change.
struct tROW {
  tACTION* act[2];
  UINT8 next;
};
constexpr UINT8 kNone = 0xFE;  // not listed: an OBEX event's packet is freed

struct tSTATE {
  tROW rows[OPP_CLNT_NUM_EVTS];
};

tSTATE make_state(UINT8 st) {
  tSTATE s;
  // Each row starts as not listed. The three rows set next are common to all states: an
  // application's search may run beside a request, and a close may complete from anywhere.
  for (tROW& r : s.rows) r = {{nullptr, nullptr}, kNone};
  auto set = [&](UINT8 e, tACTION* a, tACTION* b, UINT8 next) { s.rows[e] = {{a, b}, next}; };
  const UINT8 w = OPP_CLNT_W4_CONN_ST, cn = OPP_CLNT_CONN_ST, cl = OPP_CLNT_CLOSING_ST;
  set(OPP_CLNT_API_SEARCH_EVT, act_start_search, nullptr, st);
  set(OPP_CLNT_SDP_CMPL_EVT, act_report_search, act_free_db, st);
  set(OPP_CLNT_CLOSE_CMPL_EVT, act_close_cmpl, nullptr, cl);
  switch (st) {
    case OPP_CLNT_IDLE_ST:
      // The start events are listed in IDLE alone, so a second request cannot overwrite the block
      // of a running one.
      for (UINT8 e : {OPP_CLNT_API_PUSH_EVT, OPP_CLNT_API_PULL_EVT, OPP_CLNT_API_EXCH_EVT}) set(e, act_start_req, nullptr, w);
      break;
    case OPP_CLNT_W4_CONN_ST:
      set(OPP_CLNT_API_ABORT_EVT, act_set_abort, act_abort_or_disc, cl);
      set(OPP_CLNT_SDP_OK_EVT, act_connect, act_free_db, w);
      set(OPP_CLNT_SDP_FAIL_EVT, act_free_db, act_sdp_fail, cl);
      set(OPP_CLNT_OBX_CONN_RSP_EVT, act_connected, nullptr, cn);
      for (UINT8 e : {OPP_CLNT_OBX_ABORT_RSP_EVT, OPP_CLNT_OBX_PUT_RSP_EVT, OPP_CLNT_OBX_GET_RSP_EVT})
        set(e, ftp_free_obx_pkt, nullptr, w);
      set(OPP_CLNT_OBX_TOUT_EVT, act_timeout, nullptr, cl);
      set(OPP_CLNT_OBX_PASSWORD_EVT, act_password, nullptr, cl);
      set(OPP_CLNT_OBX_CLOSE_EVT, act_close_unconnected, nullptr, cl);
      set(OPP_CLNT_OBX_CMPL_EVT, act_record_status, act_abort_or_disc, cl);
      break;
    case OPP_CLNT_CONN_ST:
      set(OPP_CLNT_API_ABORT_EVT, act_set_abort, act_abort_or_disc, cl);
      set(OPP_CLNT_CI_WRITE_EVT, act_ci_write, nullptr, cn);
      set(OPP_CLNT_CI_READ_EVT, act_ci_read, nullptr, cn);
      set(OPP_CLNT_CI_OPEN_EVT, act_ci_open, nullptr, cn);
      set(OPP_CLNT_OBX_CONN_RSP_EVT, ftp_free_obx_pkt, nullptr, cn);
      set(OPP_CLNT_OBX_ABORT_RSP_EVT, ftp_free_obx_pkt, nullptr, cn);
      set(OPP_CLNT_OBX_TOUT_EVT, act_timeout, nullptr, cl);
      set(OPP_CLNT_OBX_PASSWORD_EVT, act_password, nullptr, cl);
      set(OPP_CLNT_OBX_CLOSE_EVT, act_set_abort, act_close, cl);
      set(OPP_CLNT_OBX_PUT_RSP_EVT, act_put_rsp, nullptr, cn);
      set(OPP_CLNT_OBX_GET_RSP_EVT, act_get_rsp, nullptr, cn);
      set(OPP_CLNT_OBX_CMPL_EVT, act_record_status, act_abort_or_disc, cl);
      break;
    default:  // CLOSING
      set(OPP_CLNT_API_ABORT_EVT, act_set_abort, nullptr, cl);
      set(OPP_CLNT_OBX_ABORT_RSP_EVT, ftp_free_obx_pkt, act_disconnect, cl);
      set(OPP_CLNT_SDP_OK_EVT, act_free_db, act_close_unconnected, cl);
      set(OPP_CLNT_SDP_FAIL_EVT, act_free_db, act_close_unconnected, cl);
      // These answers are still wanted after the request has failed or been aborted, since the
      // close waits for them.
      for (UINT8 e : {OPP_CLNT_CI_WRITE_EVT, OPP_CLNT_CI_READ_EVT, OPP_CLNT_CI_OPEN_EVT})
        set(e, act_answer_closing, nullptr, cl);
      set(OPP_CLNT_OBX_CONN_RSP_EVT, ftp_free_obx_pkt, act_disconnect, cl);
      // A second silence (the disconnect unanswered too) ends the request.
      set(OPP_CLNT_OBX_TOUT_EVT, act_second_silence, nullptr, cl);
      for (UINT8 e : {OPP_CLNT_OBX_PASSWORD_EVT, OPP_CLNT_OBX_PUT_RSP_EVT, OPP_CLNT_OBX_GET_RSP_EVT})
        set(e, ftp_free_obx_pkt, nullptr, cl);
      set(OPP_CLNT_OBX_CLOSE_EVT, act_close, nullptr, cl);
      break;
  }
  return s;
}

// Indexed by the state number, so the order here must follow the values of the state constants.
const tSTATE kStates[] = {make_state(OPP_CLNT_IDLE_ST), make_state(OPP_CLNT_W4_CONN_ST),
                          make_state(OPP_CLNT_CONN_ST), make_state(OPP_CLNT_CLOSING_ST)};

// Relies on these event numbers being contiguous. Only messages in this range are read as OBEX
// events, with a handle and a packet.
bool is_obx_event(UINT8 event) { return event >= OPP_CLNT_OBX_CONN_RSP_EVT && event <= OPP_CLNT_OBX_GET_RSP_EVT; }

void sm_execute(UINT8 event, BT_HDR* p_msg) {
  tOPP_CLNT_CB& c = cb();
  if (event >= OPP_CLNT_NUM_EVTS || c.state > OPP_CLNT_CLOSING_ST) return;
  if (is_obx_event(event) && (c.state == OPP_CLNT_IDLE_ST || obx(p_msg)->handle != c.handle)) {
    ftp_free_obx_pkt(p_msg);  // a connection this request does not own (an earlier one's late events)
    return;
  }
  const tROW& row = kStates[c.state].rows[event];
  if (row.next == kNone) {
    if (is_obx_event(event)) ftp_free_obx_pkt(p_msg);
    return;
  }
  OPP_TRACE_DEBUG("OPP Client Event Handler: State 0x%02x, Event 0x%02x", c.state, event);
  const UINT8 old = c.state;
  // Stored before the actions because they may run further events. When the last write is answered
  // in CONN, act_ci_write runs OBX_CMPL, which moves to CLOSING and disconnects; storing CONN
  // afterwards would undo that.
  c.state = row.next;
  for (tACTION* a : row.act) {
    if (a == nullptr) break;
    a(p_msg);
  }
  if (c.state != old) OPP_TRACE_DEBUG("OPP Client State Change: 0x%02x -> 0x%02x after Event 0x%02x", old, c.state, event);
}

}  // namespace

extern "C" void opp_clnt_hdl_event(BT_HDR* p_msg) {
  // The low byte of the event selects the table row. The message itself is not freed here.
  p_msg->layer_specific = 0;
  sm_execute(static_cast<UINT8>(p_msg->event & 0xFF), p_msg);
}
