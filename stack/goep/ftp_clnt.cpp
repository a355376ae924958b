// The file transfer library's client: its state machine, the service search, connection,
// get, put, listing, folder changes, delete, abort and close, on the registered file call-outs.
#include <cstdio>
#include <cstring>

#include "stack/btm/btm_sec.h"
#include "stack/goep/ftp_int.h"
#include "stack/goep/goep_clnt.h"

namespace {

// Drives one OBEX file transfer connection from a table of states and events, with everything it
// remembers held in ftp_cb.clnt. API requests, OBEX responses, search results and file call-out
// answers arrive as messages at ftp_clnt_hdl_event, and sm_execute stores the row's next state and
// runs its actions. An open runs the service search, then the OBEX connect. A put or get then
// alternates between one OBEX packet and one file call-out, so neither side runs ahead of the
// other. Only one operation runs at a time, marked by op, while co_pending marks an unanswered
// file call-out that an abort or close has to wait for.
constexpr UINT16 kUuidFtp = 0x1106;
constexpr UINT16 kConnMtu = 8153;
constexpr UINT16 kPutPktSize = 8192;
// Size for requests that carry no file data: get, listing, folder change and delete.
constexpr UINT16 kSmallPktSize = 660;
constexpr UINT16 kPutWorkSize = 256;
constexpr UINT8 kServiceId = 7;
constexpr UINT16 kPsmRfcomm = 3;
constexpr UINT32 kMuxRfcomm = 3;
constexpr UINT8 kSetPathParent = 3;  // back up, do not create
constexpr UINT8 kSetPathDown = 2;    // do not create
constexpr UINT8 kSetPathMake = 0;
const char kListingType[] = "x-obex/folder-listing";

tFTP_CLNT_CB& cb() { return ftp_cb.clnt; }

void report(UINT8 event, tFTP_CLNT_EVT_DATA* p_data) {
  if (cb().p_cback != nullptr) cb().p_cback(event, p_data);
}
void report_status(UINT8 event, tFTP_STATUS status) {
  tFTP_CLNT_EVT_DATA data = {};
  data.status = status;
  report(event, &data);
}
void report_list(tFTP_STATUS status, UINT8* p_data, UINT16 len, BOOLEAN final) {
  tFTP_CLNT_EVT_DATA data = {};
  data.list = {status, p_data, len, final};
  report(FTP_CLNT_LIST_EVT, &data);
}
// The size reported is -1 during a get whose first response had no Length header.
void report_progress(UINT16 bytes) {
  tFTP_CLNT_EVT_DATA data = {};
  data.progress = {cb().obj_size, bytes};
  report(FTP_CLNT_PROGRESS_EVT, &data);
}

// Takes the address of the pointer as void*, so that one helper serves the packet, work buffer and
// other pointer types.
void free_buf(void* pp) { GOEP_FreeBuf(static_cast<void**>(pp)); }

// Declared early because the run_ helpers below feed events back into the state machine from
// inside its own actions.
void sm_execute(UINT8 event, BT_HDR* p_msg);

// Runs an internal event now: OBX_CMPL with a code, or CLOSE_CMPL with a close status.
void run_cmpl(UINT8 code) {
  tFTP_OBX_EVT rec = {};
  rec.hdr.event = FTP_CLNT_EVT_BASE + FTP_CLNT_OBX_CMPL_EVT;
  rec.rsp_code = code;
  sm_execute(FTP_CLNT_OBX_CMPL_EVT, &rec.hdr);
}
// The status travels in layer_specific. A zero there makes act_close_cmpl fall back to the stored
// close_status.
void run_close_cmpl(UINT8 status) {
  tFTP_OBX_EVT rec = {};
  rec.hdr.event = FTP_CLNT_EVT_BASE + FTP_CLNT_CLOSE_CMPL_EVT;
  rec.hdr.layer_specific = status;
  sm_execute(FTP_CLNT_CLOSE_CMPL_EVT, &rec.hdr);
}
// Lets a connect that failed locally take the same path as a close from the peer. The code
// FTP_RSP_LOCAL_FAIL makes act_close record FTP_FAIL.
void run_obx_close(UINT8 code) {
  tFTP_OBX_EVT rec = {};
  rec.hdr.event = FTP_CLNT_EVT_BASE + FTP_CLNT_OBX_CLOSE_EVT;
  rec.rsp_code = code;
  sm_execute(FTP_CLNT_OBX_CLOSE_EVT, &rec.hdr);
}

// Closes the local file; after a failed get the file is dropped first (never named).
void end_local_file(bool drop) {
  // Must run while op and p_work are still set, since they decide whether a file is dropped and
  // which one. A put never unlinks anything, because its local file is the user's source. Calling
  // it with no open file skips the close.
  tFTP_CLNT_CB& c = cb();
  if (drop && c.op == FTP_OP_GET && c.p_work != nullptr && ftp_cb.fs.unlink != nullptr) {
    FTP_TRACE_EVENT("FTPC: Get File Operation Aborted or Error [%s]", c.p_work);
    ftp_cb.fs.unlink(c.p_work, c.app_id);
  }
  if (c.fd != FTP_FS_NO_FD && ftp_cb.fs.close != nullptr) ftp_cb.fs.close(c.fd, c.app_id);
  c.fd = FTP_FS_NO_FD;
}

// ----- OBEX callback ----------------------------------------------------------------------------------------
void obx_cback(tOBX_HANDLE handle, tOBX_EVENT event, UINT8 rsp_code, tOBX_EVT_PARAM param, BT_HDR* p_pkt) {
  // Translates OBEX events to client events and posts them, so the work is normally done later
  // from the message queue. The packet goes with the record, and an event with no translation has
  // its packet freed here because nobody else will take it.
  UINT8 code;
  switch (event) {
    case OBX_CONNECT_RSP_EVT: code = FTP_CLNT_OBX_CONN_RSP_EVT; break;
    case OBX_PUT_RSP_EVT: code = FTP_CLNT_OBX_PUT_RSP_EVT; break;
    case OBX_GET_RSP_EVT: code = FTP_CLNT_OBX_GET_RSP_EVT; break;
    case OBX_SETPATH_RSP_EVT: code = FTP_CLNT_OBX_SETPATH_RSP_EVT; break;
    case OBX_ABORT_RSP_EVT: code = FTP_CLNT_OBX_ABORT_RSP_EVT; break;
    case OBX_CLOSE_IND_EVT: code = FTP_CLNT_OBX_CLOSE_EVT; break;
    case OBX_TIMEOUT_EVT: code = FTP_CLNT_OBX_TOUT_EVT; break;
    case OBX_PASSWORD_EVT: code = FTP_CLNT_OBX_PASSWORD_EVT; break;
    default:
      if (p_pkt != nullptr) GKI_freebuf(p_pkt);
      return;
  }
  ftp_post_obx(static_cast<UINT16>(FTP_CLNT_EVT_BASE + code), handle, event, rsp_code, param, p_pkt,
               ftp_clnt_hdl_event);
}

// ----- Service search -------------------------------------------------------------------------------------
void sdp_cback(UINT16 status) {
  FTP_TRACE_DEBUG("ftc_sdp_cback status:%d", status);
  // If no buffer can be had, the result is read into a stack record and p is null.
  // goep_clnt_post_search is told which of the two it got.
  auto* p = static_cast<tFTP_CLNT_SDP_RESULT*>(GKI_getbuf(sizeof(tFTP_CLNT_SDP_RESULT)));
  tFTP_CLNT_SDP_RESULT local;
  tFTP_CLNT_SDP_RESULT* r = p != nullptr ? p : &local;
  goep_clnt_read_search(ftp_cb, status, kUuidFtp, false, r);
  UINT8 evt;
  // A nonzero mode means the application asked for the search and gets the result whatever it is.
  // Mode 0 belongs to an open, where success also needs a matching record: a search that succeeds
  // with found equal to 0 becomes SDP_FAIL.
  if (ftp_cb.sdp_search_mode != 0) evt = FTP_CLNT_SDP_CMPL_EVT;
  else evt = (status == SDP_SUCCESS && r->found != 0) ? FTP_CLNT_SDP_OK_EVT : FTP_CLNT_SDP_FAIL_EVT;
  goep_clnt_post_search(r, p != nullptr, static_cast<UINT16>(FTP_CLNT_EVT_BASE + evt), ftp_clnt_hdl_event);
}

// 0 when the search runs, else 5 (one is running already) or 1.
tFTP_STATUS start_search(const BD_ADDR bd_addr, tFTP_CLNT_CBACK* p_result, UINT8 mode) {
  // The number of entries is passed separately as 5 below, so the two must change together.
  const UINT16 attrs[] = {ATTR_ID_SERVICE_CLASS_ID_LIST, ATTR_ID_PROTOCOL_DESC_LIST,
                          ATTR_ID_LANGUAGE_BASE_ATTR_ID_LIST, ATTR_ID_BT_PROFILE_DESC_LIST, ATTR_ID_SERVICE_NAME};
  switch (goep_clnt_start_search(ftp_cb, p_result, mode, kUuidFtp, attrs, 5, bd_addr, sdp_cback)) {
    case GOEP_CLNT_SEARCH_STARTED: return FTP_OK;
    case GOEP_CLNT_SEARCH_BUSY: return FTP_BUSY;
    default: return FTP_FAIL;
  }
}

// ----- Actions ----------------------------------------------------------------------------------------------
void act_start_search(BT_HDR* p_msg) {
  // A search that can't start is reported straight to the callback in the request, not through
  // report(), because that one belongs to the open connection and may be unset or different.
  auto* p = reinterpret_cast<tFTP_CLNT_API_SEARCH*>(p_msg);
  const tFTP_STATUS status = start_search(p->bd_addr, p->p_cback, 1);
  if (status != FTP_OK && p->p_cback != nullptr) {
    tFTP_CLNT_EVT_DATA data = {};
    data.search.status = status;
    p->p_cback(FTP_CLNT_SEARCH_EVT, &data);
  }
}

void act_report_search(BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tFTP_CLNT_SDP_RESULT*>(p_msg);
  tFTP_CLNT_EVT_DATA data = {};
  if (p->sdp_status != SDP_SUCCESS) {
    data.search.status = FTP_FAIL;
  } else if (p->found == 0) {
    data.search.status = FTP_NOT_FOUND;
  } else {
    data.search = {FTP_OK, p->name, p->name_len, p->language, p->char_encoding, p->base_attr_id, p->version};
  }
  if (ftp_cb.p_sdp_cback != nullptr) ftp_cb.p_sdp_cback(FTP_CLNT_SEARCH_EVT, &data);
}

// Runs as the second action of the search result rows, after the first has used the result.
// act_open refuses while p_db is set, so leaving this out would block later opens.
void act_free_db(BT_HDR*) { goep_clnt_free_search(ftp_cb); }

void act_open(BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tFTP_CLNT_API_OPEN*>(p_msg);
  tFTP_CLNT_CB& c = cb();
  // Stored before the checks so that a refused open can still be reported, through the close
  // event.
  c.p_cback = p->p_cback;
  const tFTP_FS_CBACKS& fs = ftp_cb.fs;
  tFTP_STATUS status;
  // The whole set of call-outs is demanded up front, so later actions call them without testing
  // for null. A non-null p_db means a search still holds its database.
  if (fs.open == nullptr || fs.close == nullptr || fs.read == nullptr || fs.write == nullptr ||
      fs.access == nullptr || fs.unlink == nullptr || ftp_cb.p_db != nullptr) {
    FTP_TRACE_ERROR("FTP: No FS Callbacks Registered or BUSY");
    status = FTP_BUSY;
  } else {
    c.op = FTP_OP_NONE;
    c.sec_mask = p->sec_mask;
    c.app_id = p->app_id;
    std::memcpy(c.bd_addr, p->bd_addr, BD_ADDR_LEN);
    status = start_search(c.bd_addr, c.p_cback, 0);
  }
  // The state is already W4_CONN here. The nested close event takes it back to IDLE and reports
  // the status, so a refused open ends with CLOSE_EVT and not OPEN_EVT.
  if (status != FTP_OK) run_close_cmpl(status);
}

void act_connect(BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tFTP_CLNT_SDP_RESULT*>(p_msg);
  tFTP_CLNT_CB& c = cb();
  // There is no connection yet, hence the null handle. OBX_ConnectReq fills in c.handle.
  BT_HDR* p_pkt = OBX_HdrInit(OBX_HANDLE_NULL, kConnMtu);
  if (p_pkt == nullptr) {
    run_obx_close(FTP_RSP_LOCAL_FAIL);
    return;
  }
  // The security level for this channel has to be registered before the connect request, because
  // it is applied when the connection is set up.
  BTM_SetSecurityLevel(TRUE, "FTP_CLNT", kServiceId, c.sec_mask, kPsmRfcomm, kMuxRfcomm, p->scn);
  OBX_AddTargetHdr(p_pkt, FTP_TARGET_UUID, sizeof FTP_TARGET_UUID);
  // On success OBEX takes over the packet. On failure it is still ours and must be freed.
  if (OBX_ConnectReq(c.bd_addr, p->scn, kConnMtu, obx_cback, &c.handle, p_pkt) != OBX_SUCCESS) {
    GKI_freebuf(p_pkt);
    run_obx_close(FTP_RSP_LOCAL_FAIL);
  }
}

void act_connected(BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tFTP_OBX_EVT*>(p_msg);
  cb().peer_mtu = p->param.conn.mtu;
  const tFTP_STATUS status = ftp_map_rsp(p->rsp_code);
  ftp_free_obx_pkt(p_msg);
  report_status(FTP_CLNT_OPEN_EVT, status);
}

// op is set from the start of an operation until its result is reported, so this is the single
// test that keeps two operations from sharing the work buffer, packet and file.
bool busy() { return cb().op != FTP_OP_NONE; }

void act_put(BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tFTP_CLNT_API_PUT*>(p_msg);
  tFTP_CLNT_CB& c = cb();
  // Reported directly and not through run_cmpl, which would end the operation that is already
  // running.
  if (busy()) {
    report_status(FTP_CLNT_PUTFILE_EVT, FTP_FAIL);
    return;
  }
  // Set before the checks because act_cmpl picks the event to report from op. With op still NONE a
  // failed check would end silently.
  c.op = FTP_OP_PUT;
  UINT8 code = FTP_RSP_LOCAL_FAIL;
  const char* p_path = p->p_path != nullptr ? p->p_path : "";
  const char* p_sep = std::strrchr(p_path, '\\');
  BOOLEAN is_dir = FALSE;
  if (p_sep == nullptr || p_sep[1] == '\0' || std::strlen(p_path) > FTP_MAX_PATH) {
    code = FTP_RSP_LOCAL_FAIL;  // no name to give the peer
  } else if (UINT16 st = ftp_cb.fs.access(p_path, FTP_FS_ACC_READ, &is_dir, c.app_id); st != FTP_FS_OK || is_dir) {
    // A folder counts as not permitted, like a denied file. Any other access error is reported as
    // not found.
    code = (is_dir || st == FTP_FS_EACCES) ? OBX_RSP_UNAUTHORIZED : OBX_RSP_NOT_FOUND;
  } else if ((c.p_work = static_cast<char*>(GKI_getbuf(kPutWorkSize))) != nullptr) {
    // The path is copied because the open is answered by a later event, and send_first_put still
    // needs it then.
    std::snprintf(c.p_work, kPutWorkSize, "%s", p_path);
    c.co_pending = TRUE;
    ftp_cb.fs.open(c.p_work, FTP_FS_O_RDONLY, 0, FTP_CLNT_EVT_BASE + FTP_CLNT_CI_OPEN_EVT, c.app_id);
    return;
  }
  run_cmpl(code);
}

// Checks the names, builds the work buffer and opens the local file for creation. The first GET
// goes out only from act_ci_open, so a local file that can't be opened costs no traffic.
void act_get(BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tFTP_CLNT_API_GET*>(p_msg);
  tFTP_CLNT_CB& c = cb();
  if (busy()) {
    report_status(FTP_CLNT_GETFILE_EVT, FTP_FAIL);
    return;
  }
  const char* p_remote = p->p_remote != nullptr ? p->p_remote : "";
  const char* p_path = p->p_path != nullptr ? p->p_path : "";
  const size_t remote_len = std::strlen(p_remote);
  // The upper limit keeps the buffer size within 16 bits: 65277 + 258 is exactly 65535, and one
  // more would wrap to a tiny buffer.
  if (std::strlen(p_path) > FTP_MAX_PATH || remote_len == 0 || remote_len > 0xFFFF - 258 ||
      (c.p_work = static_cast<char*>(GKI_getbuf(static_cast<UINT16>(remote_len + 258)))) == nullptr) {
    // op is still NONE and no file is open, so there is nothing for act_cmpl to clean up.
    report_status(FTP_CLNT_GETFILE_EVT, FTP_FAIL);
    return;
  }
  std::snprintf(c.p_work, FTP_MAX_PATH + 1, "%s", p_path);
  // One buffer holds both strings: the local path first, then the remote name at offset
  // FTP_MAX_PATH + 1. p_name must therefore never be freed by itself, and is dead once p_work is
  // freed.
  c.p_name = c.p_work + FTP_MAX_PATH + 1;
  std::memcpy(c.p_name, p_remote, remote_len + 1);
  c.op = FTP_OP_GET;
  c.co_pending = TRUE;
  ftp_cb.fs.open(c.p_work, FTP_FS_O_CREATE, 0, FTP_CLNT_EVT_BASE + FTP_CLNT_CI_OPEN_EVT, c.app_id);
}

// The next GET of a file: the Name while no response has come yet.
bool send_get_file() {
  // Returns false with the packet already freed, so the caller only has to end the operation.
  // first_rsp stays TRUE until act_get_rsp has seen a response, which keeps the Name out of the
  // later requests.
  tFTP_CLNT_CB& c = cb();
  BT_HDR* p_pkt = OBX_HdrInit(c.handle, kSmallPktSize);
  if (p_pkt == nullptr) return false;
  if (c.first_rsp && !OBX_AddUtf8NameHdr(p_pkt, reinterpret_cast<const UINT8*>(c.p_name))) {
    GKI_freebuf(p_pkt);
    return false;
  }
  if (OBX_GetReq(c.handle, TRUE, p_pkt) != OBX_SUCCESS) {
    GKI_freebuf(p_pkt);
    return false;
  }
  return true;
}

// A listing uses no file and no work buffer, so it never goes through act_cmpl. Its failures and
// its end are both reported as a list event with final set.
void act_list(BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tFTP_CLNT_API_NAME*>(p_msg);
  tFTP_CLNT_CB& c = cb();
  if (busy()) {
    report_list(FTP_FAIL, nullptr, 0, TRUE);
    return;
  }
  BT_HDR* p_pkt = OBX_HdrInit(c.handle, kSmallPktSize);
  bool ok = p_pkt != nullptr && OBX_AddTypeHdr(p_pkt, kListingType);
  // Without a Name header the peer lists its current folder, so a null or empty name leaves the
  // header out.
  if (ok && p->p_name != nullptr && p->p_name[0] != '\0')
    ok = OBX_AddUtf8NameHdr(p_pkt, reinterpret_cast<const UINT8*>(p->p_name));
  if (ok && OBX_GetReq(c.handle, TRUE, p_pkt) == OBX_SUCCESS) {
    // Set only once the request is out, so a failed request leaves the client free.
    c.op = FTP_OP_LIST;
    return;
  }
  if (p_pkt != nullptr) GKI_freebuf(p_pkt);
  report_list(FTP_FAIL, nullptr, 0, TRUE);
}

// A SetPath (change or make folder) or the delete: the request goes out or the event reports 1.
void name_request(UINT8 op, UINT8 evt, const char* p_name, UINT8 flags) {
  // A null p_name leaves out the Name header, but an empty string still adds one, and the two mean
  // different things in a SetPath. flags is not used for a delete.
  tFTP_CLNT_CB& c = cb();
  BT_HDR* p_pkt = OBX_HdrInit(c.handle, kSmallPktSize);
  bool ok = p_pkt != nullptr;
  if (ok && p_name != nullptr) ok = OBX_AddUtf8NameHdr(p_pkt, reinterpret_cast<const UINT8*>(p_name));
  if (ok) {
    // In OBEX a delete is a final PUT with a Name and no body, so its answer comes back through
    // act_put_rsp.
    ok = (op == FTP_OP_DELETE ? OBX_PutReq(c.handle, TRUE, p_pkt) : OBX_SetPathReq(c.handle, flags, p_pkt)) ==
         OBX_SUCCESS;
  }
  if (ok) {
    c.op = op;
    return;
  }
  if (p_pkt != nullptr) GKI_freebuf(p_pkt);
  report_status(evt, FTP_FAIL);
}

void act_chdir(BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tFTP_CLNT_API_CHDIR*>(p_msg);
  if (busy()) return report_status(FTP_CLNT_CHDIR_EVT, FTP_BUSY);
  // Going up is expressed by the flags alone, so no Name is sent.
  if (p->parent != 0) return name_request(FTP_OP_CHDIR, FTP_CLNT_CHDIR_EVT, nullptr, kSetPathParent);
  // A missing name is turned into an empty one, which in SetPath asks for the root folder.
  name_request(FTP_OP_CHDIR, FTP_CLNT_CHDIR_EVT, p->p_name != nullptr ? p->p_name : "", kSetPathDown);
}

void act_mkdir(BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tFTP_CLNT_API_NAME*>(p_msg);
  if (p->p_name == nullptr || p->p_name[0] == '\0') return report_status(FTP_CLNT_MKDIR_EVT, FTP_NOT_FOUND);
  if (busy()) return report_status(FTP_CLNT_MKDIR_EVT, FTP_BUSY);
  name_request(FTP_OP_MKDIR, FTP_CLNT_MKDIR_EVT, p->p_name, kSetPathMake);
}

void act_remove(BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tFTP_CLNT_API_NAME*>(p_msg);
  if (busy()) return report_status(FTP_CLNT_REMOVE_EVT, FTP_BUSY);
  if (p->p_name == nullptr || p->p_name[0] == '\0') return report_status(FTP_CLNT_REMOVE_EVT, FTP_FAIL);
  name_request(FTP_OP_DELETE, FTP_CLNT_REMOVE_EVT, p->p_name, 0);
}

void act_authrsp(BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tFTP_AUTHRSP*>(p_msg);
  // The lengths come from the request, so each is cut to the size of its array before OBEX reads
  // that many bytes. A zero length passes a null pointer.
  const UINT8 pw_len = p->password_len <= sizeof p->password ? p->password_len : sizeof p->password;
  const UINT8 id_len = p->userid_len <= sizeof p->userid ? p->userid_len : sizeof p->userid;
  OBX_AuthResponse(cb().handle, pw_len != 0 ? p->password : nullptr, pw_len, id_len != 0 ? p->userid : nullptr,
                   id_len, FALSE);
}

void act_abort(BT_HDR*) {
  if (!busy()) return;
  // Marks an abort asked for by the application. The result is reported by act_abort_rsp, or by
  // the call-out answer if a file call is still pending then.
  cb().aborting = TRUE;
  OBX_AbortReq(cb().handle, nullptr);
}

void act_abort_or_disc(BT_HDR*) {
  // aborting is deliberately left alone: when the abort response arrives in CLOSING with it clear,
  // act_abort_rsp goes on to disconnect.
  if (busy()) OBX_AbortReq(cb().handle, nullptr);
  else OBX_DisconnectReq(cb().handle, nullptr);
}

// Sends the first PUT of a file: Name (after the local path's last backslash) and Length.
bool send_first_put() { return goep_clnt_first_put(cb().handle, kPutPktSize, cb().p_work, cb().obj_size, nullptr); }

// Continues a put or get once the local file is open. If the first request goes out it returns at
// once, and every other path falls through to run_cmpl with the code chosen on the way.
void act_ci_open(BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tGOEP_OPEN_RSP*>(p_msg);
  tFTP_CLNT_CB& c = cb();
  c.co_pending = FALSE;
  UINT8 code = FTP_RSP_LOCAL_FAIL;
  if (c.aborting) {
    // The file may have been opened before the abort was noticed. Keeping its descriptor lets
    // act_cmpl close it and, for a get, remove it.
    if (p->status == FTP_FS_OK) c.fd = static_cast<int>(p->fd);
    code = FTP_RSP_ABORTED;
  } else if (p->status != FTP_FS_OK) {
    code = p->status == FTP_FS_EACCES ? OBX_RSP_UNAUTHORIZED : OBX_RSP_NOT_FOUND;
  } else {
    c.fd = static_cast<int>(p->fd);
    if (c.op == FTP_OP_PUT) {
      c.obj_size = static_cast<INT32>(p->file_size);
      if (send_first_put()) return;
    } else if (c.op == FTP_OP_GET) {
      // The size is unknown until the first response brings a Length header.
      c.obj_size = -1;
      c.body_len = 0;
      c.first_rsp = TRUE;
      if (send_get_file()) return;
    }
  }
  run_cmpl(code);
}

// Serves both delete and put. For a put, CONTINUE starts the next round: get a packet, have the
// file read straight into its body, and send it from act_ci_read. Any other code ends the put, an
// OK as success.
void act_put_rsp(BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tFTP_OBX_EVT*>(p_msg);
  tFTP_CLNT_CB& c = cb();
  // Frees only the packet. The record itself stays, so rsp_code can still be read below.
  ftp_free_obx_pkt(p_msg);
  if (c.op == FTP_OP_DELETE) {
    c.op = FTP_OP_NONE;
    report_status(FTP_CLNT_REMOVE_EVT, ftp_map_rsp(p->rsp_code));
    return;
  }
  if (c.op != FTP_OP_PUT) return;
  if (p->rsp_code != OBX_RSP_CONTINUE) {
    run_cmpl(p->rsp_code);
    return;
  }
  UINT16 room = 0;
  if (!goep_clnt_body_start(c.handle, kPutPktSize, &c.p_pkt, &c.p_body, &room)) {
    run_cmpl(FTP_RSP_LOCAL_FAIL);
    return;
  }
  // Kept so that act_ci_read can hold the answer to the space that was really offered.
  c.body_room = room;
  c.co_pending = TRUE;
  ftp_cb.fs.read(c.fd, c.p_body, room, FTP_CLNT_EVT_BASE + FTP_CLNT_CI_READ_EVT, c.app_id);
}

void act_ci_read(BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tGOEP_READ_RSP*>(p_msg);
  tFTP_CLNT_CB& c = cb();
  c.co_pending = FALSE;
  // The unsent packet is still in p_pkt, and act_cmpl frees it.
  if (c.aborting) return run_cmpl(FTP_RSP_ABORTED);
  if (c.op != FTP_OP_PUT || c.p_pkt == nullptr) return;
  if (p->status != FTP_FS_OK && p->status != FTP_FS_EOF) return run_cmpl(FTP_RSP_LOCAL_FAIL);
  // End of file is not an error: the bytes read with it are sent as the last body, and the peer's
  // answer then ends the put.
  const BOOLEAN final = p->status == FTP_FS_EOF;
  const UINT16 n = p->bytes_read <= c.body_room ? p->bytes_read : c.body_room;
  BT_HDR* p_pkt = c.p_pkt;
  // The packet is handed to the send call, so it leaves the control block first. Otherwise
  // act_cmpl would free it a second time after a failed send.
  c.p_pkt = nullptr;
  if (!goep_clnt_body_send(c.handle, p_pkt, c.p_body, n, final)) return run_cmpl(FTP_RSP_LOCAL_FAIL);
  report_progress(n);
}

// Handles each GET response, for a listing or a file. Listing data goes straight to the
// application and the next part is requested at once. File data goes to the write call-out, and
// the next GET waits for act_ci_write, so a slow file system holds back the peer.
void act_get_rsp(BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tFTP_OBX_EVT*>(p_msg);
  tFTP_CLNT_CB& c = cb();
  const UINT8 code = p->rsp_code;
  if (c.op == FTP_OP_LIST) {
    if (code != OBX_RSP_CONTINUE && code != OBX_RSP_OK) {
      c.op = FTP_OP_NONE;
      ftp_free_obx_pkt(p_msg);
      report_list(ftp_map_rsp(code), nullptr, 0, TRUE);
      return;
    }
    UINT8* p_body = nullptr;
    UINT16 len = 0;
    BOOLEAN end = FALSE;
    const UINT8 got = p->p_pkt != nullptr ? OBX_ReadBodyHdr(p->p_pkt, &p_body, &len, &end) : 0;
    bool ok = true;
    if (code == OBX_RSP_CONTINUE) {
      BT_HDR* p_next = OBX_HdrInit(c.handle, kSmallPktSize);
      ok = p_next != nullptr && OBX_GetReq(c.handle, TRUE, p_next) == OBX_SUCCESS;
      if (!ok && p_next != nullptr) GKI_freebuf(p_next);
    }
    // Cleared before the last report, so the callback finds the client free.
    if (code == OBX_RSP_OK || !ok) c.op = FTP_OP_NONE;
    if (!ok) {
      report_list(FTP_FAIL, nullptr, 0, TRUE);
    } else if (got != 0 && len > 0) {
      report_list(FTP_OK, p_body, len, code == OBX_RSP_OK ? TRUE : end);
    } else if (code == OBX_RSP_OK) {
      // A listing that ends without a body still ends for the application.
      report_list(FTP_OK, nullptr, 0, TRUE);
    }
    // Must follow the report, since p_body points into this packet.
    ftp_free_obx_pkt(p_msg);
    return;
  }
  if (c.op != FTP_OP_GET) return ftp_free_obx_pkt(p_msg);
  if (code != OBX_RSP_CONTINUE && code != OBX_RSP_OK) {
    ftp_free_obx_pkt(p_msg);
    return run_cmpl(code);
  }
  // Remembered because the write is answered by a later event, which no longer has the response
  // code.
  c.final = code == OBX_RSP_OK;
  // Only the first response is searched for the total length, and -1 stands for none given.
  if (c.first_rsp) {
    UINT32 len = 0;
    c.obj_size = (p->p_pkt != nullptr && OBX_ReadLengthHdr(p->p_pkt, &len)) ? static_cast<INT32>(len) : -1;
    c.first_rsp = FALSE;
  }
  UINT8* p_body = nullptr;
  UINT16 len = 0;
  BOOLEAN end = FALSE;
  if (!goep_clnt_read_body(p->p_pkt, &p_body, &len, &end)) {
    ftp_free_obx_pkt(p_msg);
    return run_cmpl(OBX_RSP_BAD_REQUEST);
  }
  if (len > 0) {
    c.p_pkt = p->p_pkt;  // kept until the write is answered
    // Ownership moves to the control block. Clearing the record's pointer keeps a later
    // ftp_free_obx_pkt from freeing data that is still being written.
    p->p_pkt = nullptr;
    c.body_len = len;
    c.co_pending = TRUE;
    ftp_cb.fs.write(c.fd, p_body, len, FTP_CLNT_EVT_BASE + FTP_CLNT_CI_WRITE_EVT, c.app_id);
    return;
  }
  ftp_free_obx_pkt(p_msg);
  // A response without data needs no write, so the next GET is sent from here.
  if (!c.final) {
    if (!send_get_file()) run_cmpl(FTP_RSP_LOCAL_FAIL);
    return;
  }
  run_cmpl(code);
}

void act_ci_write(BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tGOEP_WRITE_RSP*>(p_msg);
  tFTP_CLNT_CB& c = cb();
  c.co_pending = FALSE;
  // The write has ended, so its source packet can go, whether it succeeded or not.
  free_buf(&c.p_pkt);
  if (c.aborting) return run_cmpl(FTP_RSP_ABORTED);
  if (c.op != FTP_OP_GET) return;
  if (p->status != FTP_FS_OK) return run_cmpl(FTP_RSP_LOCAL_FAIL);
  report_progress(c.body_len);
  // The peer has no more data, so the get succeeds only now, after its last bytes were written.
  if (c.final) return run_cmpl(OBX_RSP_OK);
  if (!send_get_file()) run_cmpl(FTP_RSP_LOCAL_FAIL);
}

void act_setpath_rsp(BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tFTP_OBX_EVT*>(p_msg);
  tFTP_CLNT_CB& c = cb();
  ftp_free_obx_pkt(p_msg);
  // Both folder operations share this response, and op tells which event the application is
  // waiting for.
  if (c.op != FTP_OP_CHDIR && c.op != FTP_OP_MKDIR) return;
  const UINT8 evt = c.op == FTP_OP_CHDIR ? FTP_CLNT_CHDIR_EVT : FTP_CLNT_MKDIR_EVT;
  c.op = FTP_OP_NONE;
  report_status(evt, ftp_map_rsp(p->rsp_code));
}

void act_cmpl(BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tFTP_OBX_EVT*>(p_msg);
  tFTP_CLNT_CB& c = cb();
  const tFTP_STATUS status = ftp_map_rsp(p->rsp_code);
  // Comes first because it needs op, p_work and the descriptor, all of which are cleared below.
  // Any status but FTP_OK also removes a partly received file.
  end_local_file(status != FTP_OK);
  // Saved so that everything can be reset before the report, letting the application start its
  // next operation from a clean state.
  const UINT8 op = c.op;
  free_buf(&c.p_pkt);
  free_buf(&c.p_work);
  c.p_name = nullptr;
  c.op = FTP_OP_NONE;
  c.aborting = FALSE;
  if (op == FTP_OP_PUT) report_status(FTP_CLNT_PUTFILE_EVT, status);
  else if (op == FTP_OP_GET) {
    if (status != FTP_OK) FTP_TRACE_EVENT("FTPC: Get File Operation status 0x%02x", status);
    report_status(FTP_CLNT_GETFILE_EVT, status);
  }
}

void act_abort_rsp(BT_HDR* p_msg) {
  ftp_free_obx_pkt(p_msg);
  tFTP_CLNT_CB& c = cb();
  // Not asked for by the application, so the abort was the first half of a close, and the
  // disconnect is the second.
  if (!c.aborting) {
    OBX_DisconnectReq(c.handle, nullptr);
    return;
  }
  // With a file call still out, its buffer and descriptor are in use. The act_ci_ action sees
  // aborting and finishes instead.
  if (!c.co_pending) run_cmpl(FTP_RSP_ABORTED);
}

void act_timeout(BT_HDR* p_msg) {
  ftp_free_obx_pkt(p_msg);
  if (!busy()) return;
  // Must come before the close event, which wipes the control block and the handle with it.
  OBX_DisconnectReq(cb().handle, nullptr);
  run_close_cmpl(FTP_ABORTED);
}

void act_password(BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tFTP_OBX_EVT*>(p_msg);
  tFTP_CLNT_EVT_DATA data = {};
  UINT8 option = 0;
  // Lives on the stack, so the application must use or copy the realm before its callback returns.
  UINT8 realm[32] = {};
  UINT8* p_realm = nullptr;
  if (p->p_pkt != nullptr &&
      OBX_ReadChallenge(p->p_pkt, &data.password.realm_charset, &p_realm, &data.password.realm_len, &option)) {
    // The realm lives in the packet, which goes now: the event carries a copy.
    if (data.password.realm_len > sizeof realm) data.password.realm_len = sizeof realm;
    if (p_realm != nullptr) std::memcpy(realm, p_realm, data.password.realm_len);
    data.password.p_realm = realm;
    // Bit 0 of the challenge options asks for a user ID besides the password.
    data.password.userid_required = (option & 0x01) != 0;
  }
  ftp_free_obx_pkt(p_msg);
  report(FTP_CLNT_PASSWORD_EVT, &data);
}

void act_close(BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tFTP_OBX_EVT*>(p_msg);
  ftp_free_obx_pkt(p_msg);
  tFTP_CLNT_CB& c = cb();
  // A set-up that could not go on is no success.
  if (p->rsp_code == FTP_RSP_LOCAL_FAIL) c.close_status = FTP_FAIL;
  // A pending read or write still uses p_pkt, so the close waits in CLOSING until
  // act_answer_closes gets the answer.
  if (!c.co_pending) run_close_cmpl(c.close_status);
}

void act_sdp_fail(BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tFTP_CLNT_SDP_RESULT*>(p_msg);
  cb().close_status = p->sdp_status != SDP_SUCCESS ? FTP_FAIL : FTP_NOT_FOUND;
  // act_close reads its message as an OBEX record, but p_msg is a search result. An empty record
  // is passed so that no search data is taken for a packet pointer or response code.
  tFTP_OBX_EVT rec = {};
  act_close(&rec.hdr);
}

// The one place where a connection ends. An unfinished put or get gets no event of its own here:
// the close event stands for both, and a partly received file is removed.
void act_close_cmpl(BT_HDR* p_msg) {
  tFTP_CLNT_CB& c = cb();
  const UINT8 status = static_cast<UINT8>(p_msg->layer_specific != 0 ? p_msg->layer_specific : c.close_status);
  end_local_file(true);
  free_buf(&c.p_pkt);
  free_buf(&c.p_work);
  // Saved because the memset below wipes it, and called last so that the application sees a client
  // that is already idle.
  tFTP_CLNT_CBACK* p_cback = c.p_cback;
  std::memset(&c, 0, sizeof(c));
  // Zero could be a real descriptor, so the cleared block needs this mark put back.
  c.fd = FTP_FS_NO_FD;
  c.state = FTP_CLNT_IDLE_ST;
  if (p_cback != nullptr) {
    tFTP_CLNT_EVT_DATA data = {};
    data.status = status;
    p_cback(FTP_CLNT_CLOSE_EVT, &data);
  }
}

// CLOSING: the pending answer finishes the close.
void act_answer_closes(BT_HDR*) {
  // The row has already set IDLE, so the nested close event is found in the IDLE table. Its
  // CLOSE_CMPL entry is needed for this path.
  cb().co_pending = FALSE;
  run_close_cmpl(cb().close_status);
}

// ----- State machine ----------------------------------------------------------------------------------
typedef void(tACTION)(BT_HDR* p_msg);
// Up to two actions run in order, and a null ends the list. next is stored before they run.
struct tROW {
  tACTION* act[2];
  UINT8 next;
};
constexpr UINT8 kSame = 0xFF;
constexpr UINT8 kNone = 0xFE;  // not listed: nothing happens

struct tSTATE {
  tROW rows[FTP_CLNT_NUM_EVTS];
};

// Builds one state's table, indexed by event. All rows start as kNone, so an event has an effect
// only where it is set below, and an unknown state gets the CLOSING table.
tSTATE make_state(UINT8 st) {
  tSTATE s;
  for (tROW& r : s.rows) r = {{nullptr, nullptr}, kNone};
  auto set = [&](UINT8 e, tACTION* a, tACTION* b, UINT8 next) { s.rows[e] = {{a, b}, next}; };
  const UINT8 w = FTP_CLNT_W4_CONN_ST, cn = FTP_CLNT_CONN_ST, cl = FTP_CLNT_CLOSING_ST, id = FTP_CLNT_IDLE_ST;
  switch (st) {
    case FTP_CLNT_IDLE_ST:
      set(FTP_CLNT_API_SEARCH_EVT, act_start_search, nullptr, id);
      set(FTP_CLNT_API_OPEN_EVT, act_open, nullptr, w);
      set(FTP_CLNT_SDP_CMPL_EVT, act_report_search, act_free_db, id);
      // A close that an open refused at once runs here (the next state is stored first).
      set(FTP_CLNT_CLOSE_CMPL_EVT, act_close_cmpl, nullptr, id);
      break;
    // Search and OBEX connect are both under way here. File requests are not listed, so they are
    // ignored until the connect response moves the state to CONN.
    case FTP_CLNT_W4_CONN_ST:
      set(FTP_CLNT_API_SEARCH_EVT, act_start_search, nullptr, w);
      set(FTP_CLNT_API_CLOSE_EVT, act_abort_or_disc, nullptr, cl);
      set(FTP_CLNT_API_AUTHRSP_EVT, act_authrsp, nullptr, w);
      set(FTP_CLNT_SDP_OK_EVT, act_connect, act_free_db, w);
      set(FTP_CLNT_SDP_FAIL_EVT, act_sdp_fail, act_free_db, cl);
      set(FTP_CLNT_SDP_CMPL_EVT, act_report_search, act_free_db, w);
      set(FTP_CLNT_OBX_CONN_RSP_EVT, act_connected, nullptr, cn);
      // These answer requests that can't have been made yet, so only their packets are dropped.
      for (UINT8 e : {FTP_CLNT_OBX_ABORT_RSP_EVT, FTP_CLNT_OBX_PUT_RSP_EVT, FTP_CLNT_OBX_GET_RSP_EVT,
                      FTP_CLNT_OBX_SETPATH_RSP_EVT})
        set(e, ftp_free_obx_pkt, nullptr, w);
      set(FTP_CLNT_OBX_TOUT_EVT, act_abort_or_disc, ftp_free_obx_pkt, cl);
      set(FTP_CLNT_OBX_PASSWORD_EVT, act_password, nullptr, w);
      set(FTP_CLNT_OBX_CLOSE_EVT, act_close, nullptr, cl);
      set(FTP_CLNT_CLOSE_CMPL_EVT, act_close_cmpl, nullptr, id);
      break;
    case FTP_CLNT_CONN_ST:
      set(FTP_CLNT_API_SEARCH_EVT, act_start_search, nullptr, cn);
      set(FTP_CLNT_API_CLOSE_EVT, act_abort_or_disc, nullptr, cl);
      set(FTP_CLNT_API_PUT_EVT, act_put, nullptr, cn);
      set(FTP_CLNT_API_GET_EVT, act_get, nullptr, cn);
      set(FTP_CLNT_API_LIST_EVT, act_list, nullptr, cn);
      set(FTP_CLNT_API_CHDIR_EVT, act_chdir, nullptr, cn);
      set(FTP_CLNT_API_MKDIR_EVT, act_mkdir, nullptr, cn);
      set(FTP_CLNT_API_REMOVE_EVT, act_remove, nullptr, cn);
      set(FTP_CLNT_API_AUTHRSP_EVT, act_authrsp, nullptr, cn);
      set(FTP_CLNT_API_ABORT_EVT, act_abort, nullptr, cn);
      set(FTP_CLNT_SDP_CMPL_EVT, act_report_search, act_free_db, cn);
      set(FTP_CLNT_CI_WRITE_EVT, act_ci_write, nullptr, cn);
      set(FTP_CLNT_CI_READ_EVT, act_ci_read, nullptr, cn);
      set(FTP_CLNT_CI_OPEN_EVT, act_ci_open, nullptr, cn);
      set(FTP_CLNT_OBX_CONN_RSP_EVT, ftp_free_obx_pkt, nullptr, cn);
      set(FTP_CLNT_OBX_ABORT_RSP_EVT, act_abort_rsp, nullptr, cn);
      set(FTP_CLNT_OBX_TOUT_EVT, act_timeout, nullptr, cn);
      set(FTP_CLNT_OBX_PASSWORD_EVT, act_password, nullptr, cn);
      set(FTP_CLNT_OBX_CLOSE_EVT, act_close, nullptr, cl);
      set(FTP_CLNT_OBX_PUT_RSP_EVT, act_put_rsp, nullptr, cn);
      set(FTP_CLNT_OBX_GET_RSP_EVT, act_get_rsp, nullptr, cn);
      set(FTP_CLNT_OBX_SETPATH_RSP_EVT, act_setpath_rsp, nullptr, cn);
      set(FTP_CLNT_OBX_CMPL_EVT, act_cmpl, nullptr, cn);
      set(FTP_CLNT_CLOSE_CMPL_EVT, act_close_cmpl, nullptr, id);
      break;
    // CLOSING accepts no new work but searches. It waits for the peer, a timeout or a pending file
    // answer to finish the close.
    default:
      set(FTP_CLNT_API_SEARCH_EVT, act_start_search, nullptr, cl);
      set(FTP_CLNT_SDP_OK_EVT, act_sdp_fail, act_free_db, cl);
      set(FTP_CLNT_SDP_FAIL_EVT, act_sdp_fail, act_free_db, cl);
      set(FTP_CLNT_SDP_CMPL_EVT, act_report_search, act_free_db, cl);
      for (UINT8 e : {FTP_CLNT_CI_WRITE_EVT, FTP_CLNT_CI_READ_EVT, FTP_CLNT_CI_OPEN_EVT})
        set(e, act_answer_closes, nullptr, id);
      set(FTP_CLNT_OBX_ABORT_RSP_EVT, act_abort_rsp, nullptr, cl);
      set(FTP_CLNT_OBX_TOUT_EVT, act_timeout, nullptr, cl);
      set(FTP_CLNT_OBX_CLOSE_EVT, act_close, nullptr, cl);
      for (UINT8 e : {FTP_CLNT_OBX_CONN_RSP_EVT, FTP_CLNT_OBX_PASSWORD_EVT, FTP_CLNT_OBX_PUT_RSP_EVT,
                      FTP_CLNT_OBX_GET_RSP_EVT, FTP_CLNT_OBX_SETPATH_RSP_EVT})
        set(e, ftp_free_obx_pkt, nullptr, cl);
      set(FTP_CLNT_CLOSE_CMPL_EVT, act_close_cmpl, nullptr, id);
      break;
  }
  return s;
}

// sm_execute indexes this with the state number, so the order must follow the numeric values of
// the states.
const tSTATE kStates[] = {make_state(FTP_CLNT_IDLE_ST), make_state(FTP_CLNT_W4_CONN_ST),
                          make_state(FTP_CLNT_CONN_ST), make_state(FTP_CLNT_CLOSING_ST)};

// Relies on the codes between these two all arriving as tFTP_OBX_EVT records, since the caller
// casts the message to that type to free its packet.
bool is_obx_event(UINT8 event) { return event >= FTP_CLNT_OBX_CONN_RSP_EVT && event <= FTP_CLNT_OBX_SETPATH_RSP_EVT; }

void sm_execute(UINT8 event, BT_HDR* p_msg) {
  tFTP_CLNT_CB& c = cb();
  if (event >= FTP_CLNT_NUM_EVTS || c.state > FTP_CLNT_CLOSING_ST) return;
  const tROW& row = kStates[c.state].rows[event];
  if (row.next == kNone) {
    // Nothing to do in this state; a packet that came with the event is not kept.
    if (is_obx_event(event)) ftp_free_obx_pkt(p_msg);
    return;
  }
  FTP_TRACE_DEBUG("FTPC: state %d event 0x%02x", c.state, event);
  // Has to come before the actions, which may run nested events. When act_open is refused, the
  // nested close sets IDLE; storing W4_CONN afterwards would leave the client stuck waiting for a
  // connection.
  c.state = row.next;
  for (tACTION* a : row.act) {
    if (a == nullptr) break;
    a(p_msg);
  }
}

}  // namespace

extern "C" void ftp_clnt_hdl_event(BT_HDR* p_msg) {
  // act_close_cmpl reads this field as a status, so whatever the queue left in it must not get
  // through.
  p_msg->layer_specific = 0;
  // The low byte is the event's index in the state tables, and the rest is the base used for
  // routing.
  sm_execute(static_cast<UINT8>(p_msg->event & 0xFF), p_msg);
}
