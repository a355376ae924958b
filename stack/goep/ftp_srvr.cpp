// The file transfer library's server: enable and disable with the record, connection and
// authentication, folder listings, file get and put through the application's access answer,
// delete, folder changes and make-folder, abort and close, on the registered file call-outs.
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "stack/btm/btm_acl.h"
#include "stack/btm/btm_sec.h"
#include "stack/gap/gap_api.h"
#include "stack/goep/ftp_int.h"
#include "stack/sdp/sdp_record_util.h"

namespace {

constexpr UINT16 kUuidFtp = 0x1106;
constexpr UINT16 kProfileVersion = 0x0100;
constexpr UINT16 kMtu = 8153;
constexpr UINT8 kServiceId = 7;
constexpr UINT16 kPsmRfcomm = 3;
constexpr UINT32 kMuxRfcomm = 3;
constexpr UINT16 kFolderBufSize = 257;
constexpr UINT16 kPathBufSize = 256;
constexpr UINT16 kNameBufSize = FTP_MAX_NAME + 1;
constexpr UINT16 kLineBufSize = 2200;
constexpr UINT16 kObjectTransferCod = 0x1000;
constexpr UINT8 kSetPathBackUp = 0x01;
constexpr UINT8 kSetPathNoCreate = 0x02;
constexpr UINT8 kPutDelete = 1;
const char kListingType[] = "x-obex/folder-listing";
const char kListingHead[] =
    "<?xml version=\"1.0\"?>\n<!DOCTYPE folder-listing SYSTEM \"obex-folder-listing.dtd\">\n"
    "<folder-listing version=\"1.0\">\n";
const char kListingTail[] = "</folder-listing>";
const char kParentLine[] = " <parent-folder/>\n";

tFTP_SRVR_CB& cb() { return ftp_cb.srvr; }

// Events go nowhere while no callback is set; do_enable sets it, and act_disable keeps it when it
// clears the record.
void report(UINT8 event, tFTP_SRVR_EVT_DATA* p_data) {
  if (cb().p_cback != nullptr) cb().p_cback(event, p_data);
}

// Takes the address of the buffer pointer, not the buffer. The void* lets char**, BT_HDR** and
// tFTP_DIRENTRY** through alike, so the compiler does not catch a caller that passes the buffer
// itself.
void free_buf(void* pp) { GOEP_FreeBuf(static_cast<void**>(pp)); }

// Declared early because run_close_cmpl feeds an event back into the state machine from inside an
// action.
void sm_execute(UINT8 event, BT_HDR* p_msg);

// The cast holds just for events posted by obx_cback or built by run_close_cmpl; API messages and
// call-out answers have other layouts behind the same header.
tFTP_OBX_EVT* obx(BT_HDR* p_msg) { return reinterpret_cast<tFTP_OBX_EVT*>(p_msg); }

// The answers: each sends the packet (or none) and keeps nothing.
typedef tOBX_STATUS(tRSP_FN)(tOBX_HANDLE, UINT8, BT_HDR*);
// A packet handed to an OBX answer that fails still belongs to the server, so it is freed here.
// Callers therefore give the packet up in either case and must not touch it after this call.
void respond(tRSP_FN* fn, UINT8 code, BT_HDR* p_pkt) {
  if (fn(cb().handle, code, p_pkt) != OBX_SUCCESS && p_pkt != nullptr) GKI_freebuf(p_pkt);
}

size_t len_of(const char* p) { return p != nullptr ? std::strlen(p) : 0; }

// Whether folder + name + `extra` stays within the 255 characters of a path.
bool fits(const char* p_folder, const char* p_name, size_t extra) {
  // `extra` covers the separator and, where 2 is passed, one spare. A folder of 200 and a name of
  // 53 characters give 200 + 53 + 2 = 255 and pass; the path itself is 254 characters plus the
  // terminator. The make-folder part of set_path passes 1, so its path may reach 255 characters,
  // which with the terminator fills the 256-byte path buffer exactly.
  return len_of(p_folder) + len_of(p_name) + extra <= FTP_MAX_PATH;
}

// A plain text comparison, so paths must be built the same way as the root string: both start as a
// copy of it and grow through make_path.
bool is_root(const char* p_path) { return std::strcmp(p_path, cb().p_rootpath) == 0; }

// Ends a file operation: the packet freed, the file closed (a failed put's file dropped first),
// the buffers freed.
void end_file_op(bool failed) {
  // The common end of listings, gets, puts and deletes, also run when nothing is in progress. It
  // leaves co_pending, abort_pending and final alone, so callers that end an operation with a
  // call-out outstanding must deal with those themselves.
  tFTP_SRVR_CB& c = cb();
  free_buf(&c.p_pkt);
  // The op test limits the unlink to puts: a put refused before act_put sets FTP_OP_PUT has
  // created no file, although p_path may already be set. The path must still be there, so its
  // buffer is freed further down.
  if (failed && c.op == FTP_OP_PUT && c.p_path != nullptr && ftp_cb.fs.unlink != nullptr) {
    FTP_TRACE_EVENT("FTS: Remove ABORTED Push File Operation [%s], status 0x%02x", c.p_path, OBX_RSP_INTRNL_SRVR_ERR);
    ftp_cb.fs.unlink(c.p_path, c.app_id);
  }
  if (c.fd != FTP_FS_NO_FD && ftp_cb.fs.close != nullptr) ftp_cb.fs.close(c.fd, c.app_id);
  c.fd = FTP_FS_NO_FD;
  free_buf(&c.p_name);
  free_buf(&c.p_path);
  free_buf(&c.p_entry);
  c.obj_size = -1;
  c.op = FTP_OP_NONE;
  c.body_len = 0;
  c.acc_pending = 0;
  c.entry_waiting = FALSE;
}

// ----- OBEX callback ----------------------------------------------------------------------------------------
void obx_cback(tOBX_HANDLE handle, tOBX_EVENT event, tOBX_EVT_PARAM param, BT_HDR* p_pkt) {
  // Translates an OBX event into a state machine event and posts it to ftp_srvr_hdl_event together
  // with the original event number. That number matters later: act_disconnect and sm_execute use
  // it to choose which answer to send.
  UINT8 code;
  switch (event) {
    case OBX_CONNECT_REQ_EVT: code = FTP_SRVR_OBX_CONN_EVT; break;
    case OBX_DISCONNECT_REQ_EVT: code = FTP_SRVR_OBX_DISC_EVT; break;
    case OBX_PUT_REQ_EVT: code = FTP_SRVR_OBX_PUT_EVT; break;
    case OBX_GET_REQ_EVT: code = FTP_SRVR_OBX_GET_EVT; break;
    case OBX_SETPATH_REQ_EVT: code = FTP_SRVR_OBX_SETPATH_EVT; break;
    case OBX_ABORT_REQ_EVT: code = FTP_SRVR_OBX_ABORT_EVT; break;
    case OBX_CLOSE_IND_EVT: code = FTP_SRVR_OBX_CLOSE_EVT; break;
    case OBX_PASSWORD_EVT: code = FTP_SRVR_OBX_PASSWORD_EVT; break;
    case OBX_TIMEOUT_EVT:
      // A timeout has no state machine event, so its packet would have no other owner.
      if (p_pkt != nullptr) GKI_freebuf(p_pkt);
      return;
    default:
      if (p_pkt == nullptr) return;
      // The original number travels along, so act_disconnect sees that this is no real disconnect
      // request and answers Bad Request instead of OK.
      code = FTP_SRVR_OBX_DISC_EVT;  // answered as a request the server does not take
      break;
  }
  ftp_post_obx(static_cast<UINT16>(FTP_SRVR_EVT_BASE + code), handle, event, 0, param, p_pkt, ftp_srvr_hdl_event);
}

// ----- Enable and disable ---------------------------------------------------------------------------------
void sdp_register(const char* p_name) {
  // Publishes the service record for the channel in c.scn, so it has to run after do_enable has
  // allocated that number. A failure is only logged; the server goes on listening.
  tFTP_SRVR_CB& c = cb();
  const UINT16 cls = kUuidFtp;
  const tGOEP_STATUS st = GOEP_Register(p_name, &c.sdp_handle, c.scn, 1, &cls, kUuidFtp, kProfileVersion);
  if (st == GOEP_RESOURCES) {
    FTP_TRACE_ERROR("FTS SDP: Unable to register FTP Service");
    return;
  }
  if (st != GOEP_SUCCESS) {
    FTP_TRACE_ERROR("ftp_srvr_sdp_register FAILED");
    // Zero stands for "no record"; act_disable tests it before deleting.
    c.sdp_handle = 0;
    return;
  }
  if (p_name[0] != '\0') SDP_AddLanguageBaseAttrIDList(c.sdp_handle, 0x656E, 0x006A, 0x0100);
  FTP_TRACE_EVENT("FTS:  SDP Registered (handle 0x%08x)", c.sdp_handle);
}

void do_enable(BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tFTP_SRVR_API_ENABLE*>(p_msg);
  tFTP_SRVR_CB& c = cb();
  // A second enable would clear a record that still owns buffers, a channel number and an OBX
  // server.
  if (c.state != FTP_SRVR_IDLE_ST) {
    FTP_TRACE_WARNING("FTS: enable while enabled, ignored");
    return;
  }
  std::memset(&c, 0, sizeof(c));
  // After the clearing, fd and obj_size would read 0, which for obj_size is the size of an empty
  // file, so both get their "none" marks.
  c.fd = FTP_FS_NO_FD;
  c.obj_size = -1;
  c.p_cback = p->p_cback;
  // One allocation holds both paths: the root at offset 0 and the working folder at offset 257, in
  // 514 bytes. Freeing p_rootpath thus releases both, and p_workdir must never be freed by itself.
  c.p_rootpath = static_cast<char*>(GKI_getbuf(2 * kFolderBufSize));
  if (c.p_rootpath == nullptr) {
    FTP_TRACE_ERROR("Not enough Resources to run FTP Server");
  } else {
    c.p_workdir = c.p_rootpath + kFolderBufSize;
    c.app_id = p->app_id;
    c.authenticate = p->authenticate;
    c.scn = BTM_AllocateSCN();
    // The root comes from the caller's message, so it is terminated before the "%s" copies below
    // read it.
    p->root[FTP_MAX_PATH] = '\0';
    std::snprintf(c.p_rootpath, kFolderBufSize, "%s", p->root);
    std::snprintf(c.p_workdir, kFolderBufSize, "%s", p->root);
    // One byte longer than the message field and zeroed, so a service name that fills the field
    // completely still ends in a terminator.
    char name[sizeof p->service_name + 1] = {};
    std::memcpy(name, p->service_name, sizeof p->service_name);
    BTM_SetSecurityLevel(FALSE, name, kServiceId, p->sec_mask, kPsmRfcomm, kMuxRfcomm, c.scn);
    tOBX_TARGET target = {};
    target.len = sizeof FTP_TARGET_UUID;
    std::memcpy(target.target, FTP_TARGET_UUID, sizeof FTP_TARGET_UUID);
    tOBX_StartParams sp = {};
    sp.p_target = &target;
    sp.p_cback = obx_cback;
    sp.mtu = kMtu;
    sp.scn = c.scn;
    sp.authenticate = p->authenticate;
    sp.p_realm = p->realm;
    // The length comes from the caller and is cut to the array it describes, so OBX is not told of
    // more realm bytes than the message holds.
    sp.realm_len = p->realm_len <= sizeof p->realm ? p->realm_len : sizeof p->realm;
    sp.realm_charset = 0;
    const tOBX_STATUS st = OBX_StartServer(&sp, &c.handle);
    // The channel number and the path buffer go back, and the state is still idle, so a later
    // enable can start over. p_workdir pointed into the freed buffer and is cleared by hand.
    if (st != OBX_SUCCESS) {
      FTP_TRACE_ERROR("OBX_StartServer returns error (%d)", st);
      BTM_FreeSCN(c.scn);
      c.scn = 0;
      free_buf(&c.p_rootpath);
      c.p_workdir = nullptr;
    } else {
      c.state = FTP_SRVR_LISTEN_ST;
      tGAP_COD cod = {};
      cod.service = kObjectTransferCod;
      GAP_SetDeviceClass(&cod, GAP_SET_COD_SERVICE_CLASS);
      sdp_register(name);
    }
  }
  report(FTP_SRVR_ENABLE_EVT, nullptr);
}

void act_disable(BT_HDR*) {
  tFTP_SRVR_CB& c = cb();
  // Goes first because it still needs the call-out state, the application id and the path that the
  // clearing below wipes out. An unfinished put loses its file here.
  end_file_op(true);
  OBX_StopServer(c.handle);
  if (c.sdp_handle != 0) SDP_DeleteRecord(c.sdp_handle);
  BTM_SecClrService(kServiceId);
  if (c.scn != 0) BTM_FreeSCN(c.scn);
  free_buf(&c.p_rootpath);
  tFTP_SRVR_CBACK* p_cback = c.p_cback;
  // Leaves the state idle as well. An answer to a call-out still outstanding then meets the idle
  // rows, which ignore it.
  std::memset(&c, 0, sizeof(c));
  c.fd = FTP_FS_NO_FD;
  c.obj_size = -1;
  c.p_cback = p_cback;
}

// ----- Connection --------------------------------------------------------------------------------------
void act_connect(BT_HDR* p_msg) {
  // Runs for a connect request in the listening state. The peer's packet size kept here later
  // sizes the response packets of listings and gets.
  tFTP_SRVR_CB& c = cb();
  tFTP_OBX_EVT* p = obx(p_msg);
  c.peer_mtu = p->param.conn.mtu;
  std::memcpy(c.bd_addr, p->param.conn.peer_addr, BD_ADDR_LEN);
  FTP_TRACE_EVENT("FTS Connect: peer mtu 0x%04x", c.peer_mtu);
  respond(OBX_ConnectRsp, OBX_RSP_OK, nullptr);
  // A connection starts at the root, wherever the previous peer had moved to.
  std::snprintf(c.p_workdir, kFolderBufSize, "%s", c.p_rootpath);
  report(FTP_SRVR_OPEN_EVT, nullptr);
  ftp_free_obx_pkt(p_msg);
}

void act_refuse_connect(BT_HDR* p_msg) {
  ftp_free_obx_pkt(p_msg);
  respond(OBX_ConnectRsp, OBX_RSP_BAD_REQUEST, nullptr);
}

void act_password(BT_HDR* p_msg) {
  tFTP_OBX_EVT* p = obx(p_msg);
  tFTP_SRVR_EVT_DATA data = {};
  UINT8* p_userid = nullptr;
  UINT8 userid_len = 0;
  BOOLEAN challenged = FALSE;
  UINT8 option = 0;
  // The parameters are read out of the packet, so this must come before the packet is freed; the
  // one value passed on, `option`, is a local copy.
  if (p->p_pkt != nullptr) OBX_ReadAuthParams(p->p_pkt, &p_userid, &userid_len, &challenged, &option);
  data.password.userid_required = (option & 0x01) != 0;
  ftp_free_obx_pkt(p_msg);
  report(FTP_SRVR_PASSWORD_EVT, &data);
}

void act_authrsp(BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tFTP_AUTHRSP*>(p_msg);
  // Both lengths are cut to their arrays. A length of zero passes a null pointer, which marks the
  // password or user id as absent.
  const UINT8 pw_len = p->password_len <= sizeof p->password ? p->password_len : sizeof p->password;
  const UINT8 id_len = p->userid_len <= sizeof p->userid ? p->userid_len : sizeof p->userid;
  OBX_Password(cb().handle, pw_len != 0 ? p->password : nullptr, pw_len, id_len != 0 ? p->userid : nullptr, id_len);
}

void act_disconnect(BT_HDR* p_msg) {
  tFTP_OBX_EVT* p = obx(p_msg);
  // Also answers the requests that obx_cback maps to the disconnect event because the server does
  // not take them; those get Bad Request. Reading obx_event after ftp_free_obx_pkt is fine, since
  // that call releases the carried packet and not the message.
  const UINT8 code = p->obx_event == OBX_DISCONNECT_REQ_EVT ? OBX_RSP_OK : OBX_RSP_BAD_REQUEST;
  ftp_free_obx_pkt(p_msg);
  if (p->obx_event == OBX_ACTION_REQ_EVT) respond(OBX_ActionRsp, code, nullptr);
  else respond(OBX_DisconnectRsp, code, nullptr);
}

void act_api_close(BT_HDR*) {
  free_buf(&cb().p_pkt);
  respond(OBX_DisconnectRsp, OBX_RSP_SERVICE_UNAVL, nullptr);
}

void run_close_cmpl() {
  // Completes the close at once by running the state machine again, nested inside act_close. This
  // works because sm_execute has already moved to the closing state, whose row for this event runs
  // act_close_cmpl and returns to listening. The record lives on the stack and carries no packet.
  tFTP_OBX_EVT rec = {};
  rec.hdr.event = FTP_SRVR_EVT_BASE + FTP_SRVR_CLOSE_CMPL_EVT;
  sm_execute(FTP_SRVR_CLOSE_CMPL_EVT, &rec.hdr);
}

void act_close(BT_HDR* p_msg) {
  if (obx(p_msg)->p_pkt != nullptr) FTP_TRACE_WARNING("FTP Server: OBX CLOSE CALLED WITH non-NULL Packet!!!");
  ftp_free_obx_pkt(p_msg);
  // While a file call-out is outstanding its buffers must stay, so the close is left to
  // act_ci_closes, which runs when the answer comes in.
  if (!cb().co_pending) run_close_cmpl();
}

void act_close_cmpl(BT_HDR*) {
  tFTP_SRVR_CB& c = cb();
  c.co_pending = FALSE;
  c.abort_pending = FALSE;
  // Here the connection's traces go: the pending marks, the peer address and the file operation,
  // where a half-received put counts as failed and its file is removed. The application hears of
  // the close last, when the record is ready for the next peer.
  std::memset(c.bd_addr, 0, sizeof c.bd_addr);
  end_file_op(true);
  report(FTP_SRVR_CLOSE_EVT, nullptr);
}

// ----- Names -----------------------------------------------------------------------------------------
enum class NameRead { kNone, kOk, kBad };

// The request's Name into a new name buffer: kNone without a Name header (no buffer), kBad for a
// name the one check refuses or that is too long, or when no buffer is left (`*p_no_buf`).
NameRead read_name(BT_HDR* p_pkt, bool* p_no_buf) {
  tFTP_SRVR_CB& c = cb();
  *p_no_buf = false;
  // Dropping the previous name first lets callers take a null p_name to mean that this request
  // named nothing. It also means this must not run while another operation still uses its name.
  free_buf(&c.p_name);
  if (p_pkt == nullptr || OBX_CheckHdr(p_pkt, OBX_HI_NAME) == nullptr) return NameRead::kNone;
  // The name is read into a stack buffer and checked there, so a pool buffer is taken just for a
  // name that passes. The last byte stays outside `len` to keep room for the terminator.
  char tmp[4 * FTP_MAX_NAME + 4] = {};
  UINT16 len = sizeof tmp - 1;
  if (!OBX_ReadUtf8NameHdr(p_pkt, reinterpret_cast<UINT8*>(tmp), &len)) return NameRead::kBad;
  tmp[sizeof tmp - 1] = '\0';
  if (tmp[0] == '\0') return NameRead::kNone;  // an empty Name names nothing
  if (!ftp_name_ok(tmp)) return NameRead::kBad;
  c.p_name = static_cast<char*>(GKI_getbuf(kNameBufSize));
  if (c.p_name == nullptr) {
    *p_no_buf = true;
    return NameRead::kBad;
  }
  std::memcpy(c.p_name, tmp, std::strlen(tmp) + 1);  // at most 252 characters (checked)
  return NameRead::kOk;
}

// folder, backslash, name into a new path buffer (the caller checked the length); false without one.
bool make_path(const char* p_folder, const char* p_name) {
  tFTP_SRVR_CB& c = cb();
  free_buf(&c.p_path);
  c.p_path = static_cast<char*>(GKI_getbuf(kPathBufSize));
  if (c.p_path == nullptr) return false;
  // Without a name the path is the folder itself, which is how a listing of the current folder
  // gets its path.
  if (p_name == nullptr || p_name[0] == '\0') std::snprintf(c.p_path, kPathBufSize, "%s", p_folder);
  else std::snprintf(c.p_path, kPathBufSize, "%s\\%s", p_folder, p_name);
  return true;
}

// ----- Listing ----------------------------------------------------------------------------------------
// Escapes the five characters that would end or change an attribute value.
void escape_into(char* p_out, size_t out_size, const char* p_text) {
  // Example: A&B becomes A&amp;B. The longest replacements have six characters, which is why
  // add_entry gives it an output of 6 * FTP_MAX_NAME + 1 bytes.
  size_t n = 0;
  for (const char* s = p_text; *s != '\0' && n + 1 < out_size; ++s) {
    const char* rep = nullptr;
    switch (*s) {
      case '&': rep = "&amp;"; break;
      case '<': rep = "&lt;"; break;
      case '>': rep = "&gt;"; break;
      case '"': rep = "&quot;"; break;
      case '\'': rep = "&apos;"; break;
      default: break;
    }
    if (rep == nullptr) {
      p_out[n++] = *s;
      continue;
    }
    const size_t k = std::strlen(rep);
    // Stops before a replacement that does not fit whole, because half an entity would break the
    // listing's XML. The extra 1 keeps the terminator's place.
    if (n + k + 1 > out_size) break;
    std::memcpy(p_out + n, rep, k);
    n += k;
  }
  p_out[n] = '\0';
}

// Starts the response packet of the peer's size with an empty body area.
bool start_rsp_pkt() {
  tFTP_SRVR_CB& c = cb();
  // On success p_pkt, p_body, body_room and a body_len of 0 belong together: p_body points into
  // p_pkt, so it is valid just as long as that packet is held. On failure no packet is left
  // behind.
  free_buf(&c.p_pkt);
  c.p_pkt = OBX_HdrInit(c.handle, c.peer_mtu);
  if (c.p_pkt == nullptr) return false;
  // Goes in as the packet size and comes back as the space left for the body, which is what append
  // and the file read must respect.
  UINT16 room = c.peer_mtu;
  c.p_body = OBX_AddBodyStart(c.p_pkt, &room);
  if (c.p_body == nullptr) {
    free_buf(&c.p_pkt);
    return false;
  }
  c.body_room = room;
  c.body_len = 0;
  return true;
}

bool append(const char* p_text) {
  // The text goes in whole or not at all. The closing tag takes 17 bytes, so with 200 bytes of
  // room and 100 used, a text of 83 characters still fits and one of 84 is refused.
  tFTP_SRVR_CB& c = cb();
  const size_t n = std::strlen(p_text);
  // The closing tag always keeps its room.
  if (c.body_len + n + (sizeof kListingTail - 1) > c.body_room) return false;
  std::memcpy(c.p_body + c.body_len, p_text, n);
  c.body_len = static_cast<UINT16>(c.body_len + n);
  return true;
}

// Ends the listing with `code` (a packet with the body for Continue and OK).
void send_listing(UINT8 code) {
  tFTP_SRVR_CB& c = cb();
  BT_HDR* p_pkt = c.p_pkt;
  // Taken out of the record before end_file_op runs, which would otherwise free the packet that is
  // about to be sent.
  c.p_pkt = nullptr;
  if (code == OBX_RSP_CONTINUE || code == OBX_RSP_OK) {
    if (code == OBX_RSP_OK) {
      std::memcpy(c.p_body + c.body_len, kListingTail, sizeof kListingTail - 1);
      c.body_len = static_cast<UINT16>(c.body_len + sizeof kListingTail - 1);
    }
    // Must come before end_file_op, which sets body_len back to 0. The last argument marks the
    // body as the final part.
    OBX_AddBodyEnd(p_pkt, c.p_body, c.body_len, code == OBX_RSP_OK);
  } else if (p_pkt != nullptr) {
    GKI_freebuf(p_pkt);
    p_pkt = nullptr;
  }
  // Continue keeps the operation, its path and the entry buffer for the peer's next GET; the other
  // codes finish the listing.
  if (code != OBX_RSP_CONTINUE) end_file_op(false);
  respond(OBX_GetRsp, code, p_pkt);
}

void next_entry(bool first) {
  tFTP_SRVR_CB& c = cb();
  // Raised before the call, so that even an answer given from inside it finds the flag up. Until
  // act_ci clears it, new GET and PUT requests are refused.
  c.co_pending = TRUE;
  ftp_cb.fs.getdirentry(c.p_path, first ? TRUE : FALSE, c.p_entry, FTP_SRVR_EVT_BASE + FTP_SRVR_CI_DIRENTRY_EVT,
                        c.app_id);
}

// The line of the entry waiting in the record; false when it does not fit this packet.
// "." and ".." give no line (true).
bool add_entry() {
  tFTP_SRVR_CB& c = cb();
  const tFTP_DIRENTRY& e = *c.p_entry;
  FTP_TRACE_DEBUG("ftp_srvr_add_list_entry: attr:0x%02x, name:%s", e.mode, e.name);
  if ((e.mode & FTP_FS_A_DIR) != 0 && (std::strcmp(e.name, ".") == 0 || std::strcmp(e.name, "..") == 0)) return true;
  char* p_line = static_cast<char*>(GKI_getbuf(kLineBufSize));
  // Reported like a lack of room: the entry waits and is tried again with the next packet. If
  // there is no buffer then either, list_folder ends the listing with an error.
  if (p_line == nullptr) return false;
  char name[6 * FTP_MAX_NAME + 1];
  escape_into(name, sizeof name, e.name);
  if ((e.mode & FTP_FS_A_DIR) != 0) {
    std::snprintf(p_line, kLineBufSize, " <folder name=\"%s\"/>\n", name);
  } else {
    // A read-only file is listed with permission "R", others with "RWD".
    const char* perm = (e.mode & FTP_FS_A_RDONLY) != 0 ? "" : "WD";
    if (e.crtime[0] != '\0')
      std::snprintf(p_line, kLineBufSize, " <file name=\"%s\" size=\"%u\" user-perm=\"R%s\" created=\"%s\"/>\n", name,
                    static_cast<unsigned>(e.filesize), perm, e.crtime);
    else
      std::snprintf(p_line, kLineBufSize, " <file name=\"%s\" size=\"%u\" user-perm=\"R%s\"/>\n", name,
                    static_cast<unsigned>(e.filesize), perm);
  }
  bool ok = append(p_line);
  // An entry that does not fit behind other text returns false and goes to the next packet. There
  // it comes first, with body_len at 0, so a second refusal means it cannot fit at all.
  if (!ok && c.body_len == 0) {
    // Too long for any packet of this peer: left out rather than sent for ever.
    FTP_TRACE_WARNING("FTS: listing entry too long for the peer's packets, left out");
    ok = true;
  }
  GKI_freebuf(p_line);
  return ok;
}

void list_folder(bool is_new) {
  // Starts a listing (is_new) or carries it on when the peer asks for more. It fills nothing by
  // itself beyond the head and a waiting entry: it asks for one entry, and ci_direntry adds it and
  // asks for the next until the packet is full or the folder ends.
  tFTP_SRVR_CB& c = cb();
  if (is_new) {
    if (c.p_name != nullptr && !fits(c.p_workdir, c.p_name, 2)) return send_listing(OBX_RSP_BAD_REQUEST);
    if (!make_path(c.p_workdir, c.p_name)) return send_listing(OBX_RSP_INTRNL_SRVR_ERR);
    BOOLEAN is_dir = FALSE;
    // A named folder must exist and be a folder. The current folder skips the check, since it is
    // either the root or a path set_path has already looked up.
    if (c.p_name != nullptr &&
        (ftp_cb.fs.access(c.p_path, FTP_FS_ACC_EXIST, &is_dir, c.app_id) != FTP_FS_OK || !is_dir))
      return send_listing(OBX_RSP_NOT_FOUND);
    c.is_root = is_root(c.p_path);
    // Stays allocated between packets, because an entry that did not fit is kept in it;
    // end_file_op frees it.
    c.p_entry = static_cast<tFTP_DIRENTRY*>(GKI_getbuf(sizeof(tFTP_DIRENTRY)));
  }
  // One test for both cases: a failed allocation just above, and a packet that cannot be started
  // for a new or a continued listing.
  if (c.p_entry == nullptr || !start_rsp_pkt()) return send_listing(OBX_RSP_INTRNL_SRVR_ERR);
  if (is_new) {
    std::memset(c.p_entry, 0, sizeof(tFTP_DIRENTRY));
    c.op = FTP_OP_LIST;
    FTP_TRACE_EVENT("FTS List Directory: Name [%s]", c.p_name != nullptr ? c.p_name : "");
    append(kListingHead);
    if (!c.is_root) append(kParentLine);
    return next_entry(true);
  }
  // The entry left over from the last packet goes in first. Asking for the next one before that
  // would overwrite it in p_entry.
  if (c.entry_waiting) {
    c.entry_waiting = FALSE;
    if (!add_entry()) return send_listing(OBX_RSP_INTRNL_SRVR_ERR);
  }
  next_entry(false);
}

void ci_direntry(UINT16 status) {
  tFTP_SRVR_CB& c = cb();
  // An answer that comes when no listing is running has no packet to go into.
  if (c.op != FTP_OP_LIST) return;
  if (status == FTP_FS_OK) {
    // The peer's GET stays unanswered while entries still fit; one GET can thus cost many
    // call-outs.
    if (add_entry()) return next_entry(false);
    c.entry_waiting = TRUE;
    return send_listing(OBX_RSP_CONTINUE);
  }
  if (status == FTP_FS_EODIR) return send_listing(OBX_RSP_OK);
  send_listing(status == FTP_FS_FAIL ? OBX_RSP_NOT_FOUND : OBX_RSP_INTRNL_SRVR_ERR);
}

// ----- File get -------------------------------------------------------------------------------------------
// A get that ends with `code` (no body).
void end_get(UINT8 code) {
  end_file_op(code != OBX_RSP_OK);
  respond(OBX_GetRsp, code, nullptr);
}

void file_get(bool is_new) {
  // Opens the file for a new get, or reads the next part for a continued one. A new get is not
  // answered here: ci_open asks the application first, and act_accessrsp sends the first answer.
  tFTP_SRVR_CB& c = cb();
  if (!start_rsp_pkt()) return end_get(OBX_RSP_INTRNL_SRVR_ERR);
  if (is_new) {
    if (c.p_name == nullptr) return end_get(OBX_RSP_BAD_REQUEST);
    if (!fits(c.p_workdir, c.p_name, 2) || !make_path(c.p_workdir, c.p_name)) return end_get(OBX_RSP_INTRNL_SRVR_ERR);
    FTP_TRACE_EVENT("FTS GET FILE: Name [%s]", c.p_name);
    c.op = FTP_OP_GET;
    c.co_pending = TRUE;
    ftp_cb.fs.open(c.p_path, FTP_FS_O_RDONLY, 0, FTP_SRVR_EVT_BASE + FTP_SRVR_CI_OPEN_EVT, c.app_id);
    return;
  }
  c.co_pending = TRUE;
  // The file is read straight into the packet's body area without a copy in between, so p_pkt has
  // to stay in place until ci_read has run.
  ftp_cb.fs.read(c.fd, c.p_body, c.body_room, FTP_SRVR_EVT_BASE + FTP_SRVR_CI_READ_EVT, c.app_id);
}

void ci_read(const tGOEP_READ_RSP* p) {
  tFTP_SRVR_CB& c = cb();
  // Lets through just the answer for the file now open, and just while its packet is still held.
  if (c.op != FTP_OP_GET || static_cast<int>(p->fd) != c.fd || c.p_pkt == nullptr) return;
  UINT8 code = p->status == FTP_FS_OK ? OBX_RSP_CONTINUE : p->status == FTP_FS_EOF ? OBX_RSP_OK
                                                                                      : OBX_RSP_INTRNL_SRVR_ERR;
  if (code == OBX_RSP_INTRNL_SRVR_ERR) return end_get(code);
  // The call-out reports the count, and it is cut to the room that was offered.
  const UINT16 n = p->bytes_read <= c.body_room ? p->bytes_read : c.body_room;
  if (code == OBX_RSP_CONTINUE && n < c.body_room)
    FTP_TRACE_DEBUG("FTS Read: Requested (0x%04x), Read In (0x%04x)", c.body_room, n);
  BT_HDR* p_pkt = c.p_pkt;
  c.p_pkt = nullptr;
  // End of file may come together with the last bytes, so they are sent as the final body part
  // with OK.
  OBX_AddBodyEnd(p_pkt, c.p_body, n, code == OBX_RSP_OK);
  if (n > 0) {
    tFTP_SRVR_EVT_DATA data = {};
    // Reports the bytes of this packet, not a running total. It must come before end_file_op,
    // which sets obj_size to -1.
    data.progress = {c.obj_size, n};
    report(FTP_SRVR_PROGRESS_EVT, &data);
  }
  if (code == OBX_RSP_OK) end_file_op(false);
  respond(OBX_GetRsp, code, p_pkt);
}

// ----- File put, delete ---------------------------------------------------------------------------------
void end_put(UINT8 code) {
  end_file_op(code != OBX_RSP_OK);
  respond(OBX_PutRsp, code, nullptr);
}

// Writes the body of the waiting request packet (kept in p_pkt until the write is answered).
void write_body() {
  // Used for the first packet, held since act_put until the application agreed, and for later
  // ones. p_body points into p_pkt, which is why ci_write and not this method frees the packet
  // after a write.
  tFTP_SRVR_CB& c = cb();
  UINT8* p_body = nullptr;
  UINT16 len = 0;
  BOOLEAN end = FALSE;
  const bool has_body = c.p_pkt != nullptr && (OBX_CheckHdr(c.p_pkt, OBX_HI_BODY) != nullptr ||
                                                OBX_CheckHdr(c.p_pkt, OBX_HI_BODY_END) != nullptr);
  if (has_body && OBX_ReadBodyHdr(c.p_pkt, &p_body, &len, &end) == 0) return end_put(OBX_RSP_BAD_REQUEST);
  if (!has_body) {
    // No body in this packet: a zero-byte write, answered at once.
    free_buf(&c.p_pkt);
    // Reached just for a first packet, as act_put refuses later ones without a body. A final one
    // ends the put with the file as the open left it; otherwise the peer is asked to go on.
    if (c.final) {
      end_file_op(false);
      return respond(OBX_PutRsp, OBX_RSP_OK, nullptr);
    }
    return respond(OBX_PutRsp, OBX_RSP_CONTINUE, nullptr);
  }
  // Remembered for ci_write, which reports it as progress.
  c.body_len = len;
  c.co_pending = TRUE;
  ftp_cb.fs.write(c.fd, p_body, len, FTP_SRVR_EVT_BASE + FTP_SRVR_CI_WRITE_EVT, c.app_id);
}

void do_remove() {
  // Runs entirely inside the request, as access, rmdir and unlink return their status directly. It
  // leaves op at FTP_OP_NONE, so the final end_file_op just frees the name and path.
  tFTP_SRVR_CB& c = cb();
  FTP_TRACE_EVENT("FTS File/Folder Delete: Name [%s]", c.p_name);
  UINT8 code = OBX_RSP_OK;
  BOOLEAN is_dir = FALSE;
  if (!fits(c.p_workdir, c.p_name, 2) || !make_path(c.p_workdir, c.p_name)) {
    code = OBX_RSP_INTRNL_SRVR_ERR;
  } else if (UINT16 st = ftp_cb.fs.access(c.p_path, FTP_FS_ACC_RDWR, &is_dir, c.app_id); st != FTP_FS_OK) {
    code = st == FTP_FS_EACCES ? OBX_RSP_UNAUTHORIZED : OBX_RSP_NOT_FOUND;
  } else {
    st = is_dir ? ftp_cb.fs.rmdir(c.p_path, c.app_id) : ftp_cb.fs.unlink(c.p_path, c.app_id);
    if (st != FTP_FS_OK) {
      FTP_TRACE_WARNING("ftp_srvr_remove: failed on folder: %s (error=%d)", c.p_path, st);
      // A folder that still has contents is not removed; the peer is told so with its own code.
      code = st == FTP_FS_ENOTEMPTY ? OBX_RSP_PRECONDTN_FAILED : OBX_RSP_INTRNL_SRVR_ERR;
    }
  }
  end_file_op(false);
  respond(OBX_PutRsp, code, nullptr);
}

void act_put(BT_HDR* p_msg) {
  tFTP_SRVR_CB& c = cb();
  tFTP_OBX_EVT* p = obx(p_msg);
  // A further packet of the running put, accepted just when no call-out and no application answer
  // is awaited, because the previous packet's buffer may still be in use until then.
  if (c.op == FTP_OP_PUT && c.acc_pending == 0 && !c.co_pending) {
    c.final = p->param.put.final;
    free_buf(&c.p_pkt);
    c.p_pkt = p->p_pkt;
    // Moves the packet from the message to the record, so that it has one owner.
    p->p_pkt = nullptr;
    if (c.p_pkt == nullptr || (OBX_CheckHdr(c.p_pkt, OBX_HI_BODY) == nullptr &&
                               OBX_CheckHdr(c.p_pkt, OBX_HI_BODY_END) == nullptr))
      return end_put(OBX_RSP_BAD_REQUEST);
    return write_body();
  }
  // Has to stand before read_name, which would free the name of the running operation.
  if (c.op != FTP_OP_NONE) {
    // A request while another operation is running is no part of it.
    ftp_free_obx_pkt(p_msg);
    return respond(OBX_PutRsp, OBX_RSP_BAD_REQUEST, nullptr);
  }
  bool no_buf = false;
  const NameRead got = read_name(p->p_pkt, &no_buf);
  // A put needs a name, so a missing one is refused like a bad one.
  if (got != NameRead::kOk) {
    ftp_free_obx_pkt(p_msg);
    return end_put(no_buf ? OBX_RSP_INTRNL_SRVR_ERR : OBX_RSP_BAD_REQUEST);
  }
  if (p->param.put.type == kPutDelete) {
    ftp_free_obx_pkt(p_msg);
    return do_remove();
  }
  FTP_TRACE_EVENT("FTS File Put: Name [%s]", c.p_name);
  c.final = p->param.put.final;
  BOOLEAN is_dir = FALSE;
  // The folder is checked before anything is created in it, so that a folder without write access
  // gives Unauthorized.
  if (ftp_cb.fs.access(c.p_workdir, FTP_FS_ACC_RDWR, &is_dir, c.app_id) != FTP_FS_OK) {
    ftp_free_obx_pkt(p_msg);
    return end_put(OBX_RSP_UNAUTHORIZED);
  }
  if (!fits(c.p_workdir, c.p_name, 2) || !make_path(c.p_workdir, c.p_name)) {
    ftp_free_obx_pkt(p_msg);
    return end_put(OBX_RSP_INTRNL_SRVR_ERR);
  }
  UINT32 len = 0;
  c.obj_size = OBX_ReadLengthHdr(p->p_pkt, &len) ? static_cast<INT32>(len) : -1;
  FTP_TRACE_EVENT("FTS PUT FILE: Name [%s], Length = 0x%0x (0 = n/a)", c.p_name, c.obj_size < 0 ? 0 : c.obj_size);
  free_buf(&c.p_pkt);
  c.p_pkt = p->p_pkt;  // its body is written once the application allows the put
  p->p_pkt = nullptr;
  // Set before the open, because ci_open uses it to tell a put from a get.
  c.op = FTP_OP_PUT;
  c.co_pending = TRUE;
  ftp_cb.fs.open(c.p_path, FTP_FS_O_CREATE, c.obj_size < 0 ? 0 : static_cast<UINT32>(c.obj_size),
                 FTP_SRVR_EVT_BASE + FTP_SRVR_CI_OPEN_EVT, c.app_id);
}

void ci_write(const tGOEP_WRITE_RSP* p) {
  tFTP_SRVR_CB& c = cb();
  if (c.op != FTP_OP_PUT || static_cast<int>(p->fd) != c.fd) return;
  // The write has been answered, so nothing reads from the packet's body now and it can go.
  free_buf(&c.p_pkt);
  if (p->status != FTP_FS_OK) return end_put(OBX_RSP_INTRNL_SRVR_ERR);
  if (c.body_len > 0) {
    tFTP_SRVR_EVT_DATA data = {};
    data.progress = {c.obj_size, c.body_len};
    report(FTP_SRVR_PROGRESS_EVT, &data);
  }
  c.body_len = 0;
  // `final` belongs to the packet just written, so the last one closes the file and answers OK,
  // and others ask for more.
  if (c.final) return end_put(OBX_RSP_OK);
  respond(OBX_PutRsp, OBX_RSP_CONTINUE, nullptr);
}

void ci_open(const tGOEP_OPEN_RSP* p) {
  // An opened file is not used yet. acc_pending records which permission is awaited, the
  // application is asked, and the peer stays without an answer until act_accessrsp.
  tFTP_SRVR_CB& c = cb();
  if (c.op == FTP_OP_GET) {
    if (p->status != FTP_FS_OK)
      return end_get(p->status == FTP_FS_EACCES ? OBX_RSP_UNAUTHORIZED : OBX_RSP_NOT_FOUND);
    c.fd = static_cast<int>(p->fd);
    c.obj_size = static_cast<INT32>(p->file_size);
    c.acc_pending = FTP_SRVR_OPER_GET;
  } else if (c.op == FTP_OP_PUT) {
    if (p->status != FTP_FS_OK) {
      return end_put(p->status == FTP_FS_EACCES   ? OBX_RSP_UNAUTHORIZED
                     : p->status == FTP_FS_ENOSPACE ? OBX_RSP_DATABASE_FULL
                                                    : OBX_RSP_INTRNL_SRVR_ERR);
    }
    c.fd = static_cast<int>(p->fd);
    c.acc_pending = FTP_SRVR_OPER_PUT;
  } else {
    return;
  }
  tFTP_SRVR_EVT_DATA data = {};
  // The name is the server's own buffer and not a copy; end_file_op frees it when the operation
  // ends.
  data.access = {c.p_name, c.obj_size, c.acc_pending};
  report(FTP_SRVR_ACCESS_EVT, &data);
}

void act_accessrsp(BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tFTP_SRVR_API_ACCESSRSP*>(p_msg);
  tFTP_SRVR_CB& c = cb();
  // Drops an answer nobody waits for, or one that names the other operation. Clearing acc_pending
  // next makes a repeated answer drop out here as well.
  if (c.acc_pending == 0 || p->oper != c.acc_pending) return;
  c.acc_pending = 0;
  if (p->oper == FTP_SRVR_OPER_GET) {
    if (p->deny != 0) return end_get(OBX_RSP_UNAUTHORIZED);
    // The first answer carries the length and no body.
    free_buf(&c.p_pkt);
    BT_HDR* p_pkt = OBX_HdrInit(c.handle, c.peer_mtu);
    if (p_pkt == nullptr) return end_get(OBX_RSP_INTRNL_SRVR_ERR);
    // A file of 5000 bytes gets Continue with its length, and the peer's next GET starts the
    // reading. An empty file gets OK at once and the operation is over without a read.
    UINT8 code = OBX_RSP_OK;
    if (c.obj_size >= 0) {
      OBX_AddLengthHdr(p_pkt, static_cast<UINT32>(c.obj_size));
      if (c.obj_size > 0) code = OBX_RSP_CONTINUE;
    }
    // p_pkt is a local here, so end_file_op does not free the answer.
    if (code == OBX_RSP_OK) end_file_op(false);
    return respond(OBX_GetRsp, code, p_pkt);
  }
  if (p->deny != 0) return end_put(OBX_RSP_UNAUTHORIZED);
  write_body();
}

// ----- SetPath ----------------------------------------------------------------------------------------
UINT8 set_path(UINT8 flags, BT_HDR* p_pkt) {
  // Returns the answer code and leaves sending it, and freeing the name and path, to act_setpath.
  // Changes are worked out in `folder`, so a request that fails leaves the working folder as it
  // was.
  tFTP_SRVR_CB& c = cb();
  const bool back_up = (flags & kSetPathBackUp) != 0;
  // The root is the top the peer may see, so there is no way back from it.
  if (back_up && is_root(c.p_workdir)) return OBX_RSP_UNAUTHORIZED;
  bool no_buf = false;
  const NameRead got = read_name(p_pkt, &no_buf);
  if (got == NameRead::kBad) return no_buf ? OBX_RSP_INTRNL_SRVR_ERR : OBX_RSP_BAD_REQUEST;
  char folder[kFolderBufSize];
  std::snprintf(folder, sizeof folder, "%s", c.p_workdir);
  if (back_up) {
    char* p_sep = std::strrchr(folder, '\\');
    // With root "\ftp" (4 characters) and working folder "\ftp\a", the last separator is at offset
    // 4, which is allowed and leaves "\ftp". A separator before the end of the root would lead out
    // of it and is refused.
    if (p_sep == nullptr || p_sep - folder < static_cast<ptrdiff_t>(std::strlen(c.p_rootpath)))
      return OBX_RSP_UNAUTHORIZED;
    *p_sep = '\0';
  }
  if ((flags & kSetPathNoCreate) != 0) {
    if (c.p_name == nullptr) {
      // Without a name, back-up moves to the parent just computed, and a request without back-up
      // goes to the root. With both a name and back-up, the name is looked up in the parent.
      if (!back_up) {
        FTP_TRACE_EVENT("FTS: Setting current path to ROOT");
        std::snprintf(folder, sizeof folder, "%s", c.p_rootpath);
      }
      std::snprintf(c.p_workdir, kFolderBufSize, "%s", folder);
      return OBX_RSP_OK;
    }
    if (!fits(folder, c.p_name, 2) || !make_path(folder, c.p_name)) return OBX_RSP_INTRNL_SRVR_ERR;
    BOOLEAN is_dir = FALSE;
    if (ftp_cb.fs.access(c.p_path, FTP_FS_ACC_EXIST, &is_dir, c.app_id) != FTP_FS_OK || !is_dir)
      return OBX_RSP_NOT_FOUND;
    std::snprintf(c.p_workdir, kFolderBufSize, "%s", c.p_path);
    FTP_TRACE_EVENT("FTS: SET NEW PATH [%s]", c.p_workdir);
    return OBX_RSP_OK;
  }
  // Make folder.
  if (c.p_name == nullptr) return OBX_RSP_BAD_REQUEST;
  if (!fits(folder, c.p_name, 1)) {
    FTP_TRACE_WARNING("ftp_srvr_mkdir: path too long!!!");
    return OBX_RSP_INTRNL_SRVR_ERR;
  }
  if (!make_path(folder, c.p_name)) return OBX_RSP_INTRNL_SRVR_ERR;
  BOOLEAN is_dir = FALSE;
  UINT16 st = FTP_FS_OK;
  UINT8 code = OBX_RSP_OK;
  // A folder that already exists is simply entered, so asking to make it again succeeds.
  if (ftp_cb.fs.access(c.p_path, FTP_FS_ACC_EXIST, &is_dir, c.app_id) == FTP_FS_OK) {
    // If the path is not there, the parent must be writable before mkdir is tried. `st` keeps the
    // status of whichever call failed first and selects the code below.
    if (!is_dir) code = OBX_RSP_INTRNL_SRVR_ERR;  // a file of that name
  } else if ((st = ftp_cb.fs.access(folder, FTP_FS_ACC_RDWR, &is_dir, c.app_id)) != FTP_FS_OK ||
             (st = ftp_cb.fs.mkdir(c.p_path, c.app_id)) != FTP_FS_OK) {
    code = st == FTP_FS_EACCES ? OBX_RSP_UNAUTHORIZED : OBX_RSP_INTRNL_SRVR_ERR;
  }
  FTP_TRACE_EVENT("ftp_srvr_mkdir: co_status [%d], obx_rsp_code [0x%02x]", st, code);
  // A folder made or found becomes the working folder.
  if (code == OBX_RSP_OK) std::snprintf(c.p_workdir, kFolderBufSize, "%s", c.p_path);
  return code;
}

void act_setpath(BT_HDR* p_msg) {
  tFTP_OBX_EVT* p = obx(p_msg);
  tFTP_SRVR_CB& c = cb();
  UINT8 code;
  if (c.op != FTP_OP_NONE) code = OBX_RSP_BAD_REQUEST;
  else code = set_path(p->param.put.final, p->p_pkt);
  free_buf(&c.p_name);
  free_buf(&c.p_path);
  ftp_free_obx_pkt(p_msg);
  respond(OBX_SetPathRsp, code, nullptr);
}

// ----- GET -----------------------------------------------------------------------------------------------
void act_get(BT_HDR* p_msg) {
  tFTP_SRVR_CB& c = cb();
  tFTP_OBX_EVT* p = obx(p_msg);
  // Comes first because a listing or get in progress also has its op set, but cannot go on until
  // the call-out or the application has answered.
  if (c.co_pending || c.acc_pending != 0) {
    ftp_free_obx_pkt(p_msg);
    return respond(OBX_GetRsp, OBX_RSP_BAD_REQUEST, nullptr);
  }
  // While a listing or a get is running, a GET just means "send the next part", so the packet's
  // headers are not looked at.
  if (c.op == FTP_OP_LIST) {
    ftp_free_obx_pkt(p_msg);
    return list_folder(false);
  }
  if (c.op == FTP_OP_GET) {
    ftp_free_obx_pkt(p_msg);
    return file_get(false);
  }
  if (c.op != FTP_OP_NONE) {
    ftp_free_obx_pkt(p_msg);
    return respond(OBX_GetRsp, OBX_RSP_BAD_REQUEST, nullptr);
  }
  bool no_buf = false;
  const NameRead got = read_name(p->p_pkt, &no_buf);
  UINT8* p_type = nullptr;
  UINT16 type_len = 0;
  // Compares the beginning of the type alone, so a value with something behind it, such as a
  // terminator, also counts as a listing.
  const bool listing = p->p_pkt != nullptr && OBX_ReadTypeHdr(p->p_pkt, &p_type, &type_len) &&
                       type_len >= sizeof kListingType - 1 &&
                       std::memcmp(p_type, kListingType, sizeof kListingType - 1) == 0;
  // p_type points into the packet, so it must not be used after this line.
  ftp_free_obx_pkt(p_msg);
  if (got == NameRead::kBad) {
    end_file_op(false);
    return respond(OBX_GetRsp, no_buf ? OBX_RSP_INTRNL_SRVR_ERR : OBX_RSP_BAD_REQUEST, nullptr);
  }
  // A listing without a name shows the current folder, while file_get refuses a get without one.
  if (listing) return list_folder(true);
  FTP_TRACE_EVENT("FTS File Get: Name [%s]", c.p_name != nullptr ? c.p_name : "");
  file_get(true);
}

// ----- Call-out answers and abort ------------------------------------------------------------------------
void act_ci(BT_HDR* p_msg) {
  tFTP_SRVR_CB& c = cb();
  // Cleared before the handlers run, because they may start the next call-out and raise it again.
  c.co_pending = FALSE;
  const UINT8 event = static_cast<UINT8>(p_msg->event & 0xFF);
  if (c.abort_pending) {
    // The abort waited for this answer.
    if (event == FTP_SRVR_CI_OPEN_EVT) {
      auto* p = reinterpret_cast<tGOEP_OPEN_RSP*>(p_msg);
      // The open succeeded after the peer gave up. The descriptor is stored so that end_file_op
      // can close the file.
      if (p->status == FTP_FS_OK) c.fd = static_cast<int>(p->fd);
    }
    c.abort_pending = FALSE;
    end_file_op(true);
    return respond(OBX_AbortRsp, OBX_RSP_OK, nullptr);
  }
  switch (event) {
    case FTP_SRVR_CI_WRITE_EVT: return ci_write(reinterpret_cast<tGOEP_WRITE_RSP*>(p_msg));
    case FTP_SRVR_CI_READ_EVT: return ci_read(reinterpret_cast<tGOEP_READ_RSP*>(p_msg));
    case FTP_SRVR_CI_OPEN_EVT: return ci_open(reinterpret_cast<tGOEP_OPEN_RSP*>(p_msg));
    default: return ci_direntry(reinterpret_cast<tGOEP_DIRENTRY_RSP*>(p_msg)->status);
  }
}

void act_abort(BT_HDR* p_msg) {
  tFTP_SRVR_CB& c = cb();
  ftp_free_obx_pkt(p_msg);
  if (c.op == FTP_OP_NONE) return respond(OBX_AbortRsp, OBX_RSP_BAD_REQUEST, nullptr);
  // The call-out still holds pointers to the path, the entry or the packet, so nothing is freed
  // yet. act_ci finishes the abort and answers it when the call-out reports back.
  if (c.co_pending) {
    c.abort_pending = TRUE;
    return;
  }
  end_file_op(true);
  respond(OBX_AbortRsp, OBX_RSP_OK, nullptr);
}

// A pending answer in CLOSING: the close completes (a file just opened is closed with the rest).
void act_ci_closes(BT_HDR* p_msg) {
  tFTP_SRVR_CB& c = cb();
  if ((p_msg->event & 0xFF) == FTP_SRVR_CI_OPEN_EVT) {
    auto* p = reinterpret_cast<tGOEP_OPEN_RSP*>(p_msg);
    // Stored for the same reason as in act_ci: act_close_cmpl closes what is in c.fd.
    if (p->status == FTP_FS_OK && c.fd == FTP_FS_NO_FD) c.fd = static_cast<int>(p->fd);
  }
  act_close_cmpl(p_msg);
}

// ----- State machine ----------------------------------------------------------------------------------
typedef void(tACTION)(BT_HDR* p_msg);
struct tROW {
  tACTION* act;  // null: frees the packet of an OBEX event
  // A state number, or one of the two marks below.
  UINT8 next;
};
// kSame runs the action without changing state. kNone means the state does not take the event,
// which sm_execute handles apart from the table's actions.
constexpr UINT8 kSame = 0xFF;
constexpr UINT8 kNone = 0xFE;

struct tSTATE {
  tROW rows[FTP_SRVR_NUM_EVTS];
};

tSTATE make_state(UINT8 st) {
  // Marks the whole table as "not taken" first and then sets the rows the state knows, so an event
  // without a line here is refused rather than left undefined.
  tSTATE s;
  for (tROW& r : s.rows) r = {nullptr, kNone};
  // An idle server takes nothing from the table; enabling bypasses it in ftp_srvr_hdl_event.
  if (st == FTP_SRVR_IDLE_ST) return s;
  auto set = [&](UINT8 e, tACTION* a, UINT8 next) { s.rows[e] = {a, next}; };
  set(FTP_SRVR_API_DISABLE_EVT, act_disable, FTP_SRVR_IDLE_ST);
  switch (st) {
    case FTP_SRVR_LISTEN_ST:
      set(FTP_SRVR_OBX_CONN_EVT, act_connect, FTP_SRVR_CONN_ST);
      set(FTP_SRVR_OBX_PASSWORD_EVT, act_password, FTP_SRVR_W4_AUTH_ST);
      break;
    // The application's answer leads back to listening, because the connect request that
    // act_connect accepts is taken there.
    case FTP_SRVR_W4_AUTH_ST:
      set(FTP_SRVR_API_AUTHRSP_EVT, act_authrsp, FTP_SRVR_LISTEN_ST);
      set(FTP_SRVR_API_CLOSE_EVT, nullptr, FTP_SRVR_CLOSING_ST);
      set(FTP_SRVR_OBX_CONN_EVT, act_refuse_connect, kSame);
      set(FTP_SRVR_OBX_DISC_EVT, act_disconnect, kSame);
      set(FTP_SRVR_OBX_CLOSE_EVT, act_close, FTP_SRVR_CLOSING_ST);
      break;
    case FTP_SRVR_CONN_ST:
      set(FTP_SRVR_OBX_CONN_EVT, act_refuse_connect, kSame);
      set(FTP_SRVR_OBX_DISC_EVT, act_disconnect, FTP_SRVR_CLOSING_ST);
      set(FTP_SRVR_OBX_CLOSE_EVT, act_close, FTP_SRVR_CLOSING_ST);
      set(FTP_SRVR_API_ACCESSRSP_EVT, act_accessrsp, kSame);
      set(FTP_SRVR_API_CLOSE_EVT, act_api_close, FTP_SRVR_CLOSING_ST);
      for (UINT8 e : {FTP_SRVR_CI_WRITE_EVT, FTP_SRVR_CI_READ_EVT, FTP_SRVR_CI_OPEN_EVT, FTP_SRVR_CI_DIRENTRY_EVT})
        set(e, act_ci, kSame);
      set(FTP_SRVR_OBX_ABORT_EVT, act_abort, kSame);
      set(FTP_SRVR_OBX_PASSWORD_EVT, nullptr, FTP_SRVR_W4_AUTH_ST);
      set(FTP_SRVR_OBX_PUT_EVT, act_put, kSame);
      set(FTP_SRVR_OBX_GET_EVT, act_get, kSame);
      set(FTP_SRVR_OBX_SETPATH_EVT, act_setpath, kSame);
      break;
    // A close completes here in one of two ways: through the event run_close_cmpl raises, or
    // through the answer to a call-out that was still outstanding. Both lead back to listening.
    default:  // CLOSING
      set(FTP_SRVR_OBX_CONN_EVT, act_refuse_connect, kSame);
      set(FTP_SRVR_OBX_CLOSE_EVT, act_close, FTP_SRVR_CLOSING_ST);
      set(FTP_SRVR_OBX_ABORT_EVT, act_abort, kSame);
      for (UINT8 e : {FTP_SRVR_CI_WRITE_EVT, FTP_SRVR_CI_READ_EVT, FTP_SRVR_CI_OPEN_EVT, FTP_SRVR_CI_DIRENTRY_EVT,
                      FTP_SRVR_CLOSE_CMPL_EVT})
        set(e, e == FTP_SRVR_CLOSE_CMPL_EVT ? act_close_cmpl : act_ci_closes, FTP_SRVR_LISTEN_ST);
      break;
  }
  return s;
}

// Indexed by the state number, so the order must follow the state constants. The tables are built
// by code during program start-up, not at compile time.
const tSTATE kStates[] = {make_state(FTP_SRVR_IDLE_ST), make_state(FTP_SRVR_LISTEN_ST),
                          make_state(FTP_SRVR_W4_AUTH_ST), make_state(FTP_SRVR_CONN_ST),
                          make_state(FTP_SRVR_CLOSING_ST)};

// Relies on the OBX events having consecutive numbers with the connect event first and the SetPath
// event last. A new one outside that range would not have its packet freed by sm_execute.
bool is_obx_event(UINT8 event) { return event >= FTP_SRVR_OBX_CONN_EVT && event <= FTP_SRVR_OBX_SETPATH_EVT; }

void sm_execute(UINT8 event, BT_HDR* p_msg) {
  tFTP_SRVR_CB& c = cb();
  if (event >= FTP_SRVR_NUM_EVTS || c.state > FTP_SRVR_CLOSING_ST) return;
  const tROW& row = kStates[c.state].rows[event];
  if (row.next == kNone) {
    if (is_obx_event(event)) {
      // Unwanted here: not kept, and a request is not left unanswered.
      tFTP_OBX_EVT* p = obx(p_msg);
      const bool request = p->obx_event == OBX_PUT_REQ_EVT || p->obx_event == OBX_GET_REQ_EVT ||
                           p->obx_event == OBX_SETPATH_REQ_EVT;
      ftp_free_obx_pkt(p_msg);
      // An idle server has no OBX session to answer on. p->obx_event is still readable, since just
      // the packet was freed.
      if (request && c.state != FTP_SRVR_IDLE_ST) {
        tRSP_FN* fn = p->obx_event == OBX_PUT_REQ_EVT ? OBX_PutRsp
                      : p->obx_event == OBX_GET_REQ_EVT ? OBX_GetRsp
                                                        : OBX_SetPathRsp;
        respond(fn, OBX_RSP_BAD_REQUEST, nullptr);
      }
    }
    return;
  }
  FTP_TRACE_DEBUG("FTS: state %d event 0x%02x", c.state, event);
  // The new state must be in place before the action runs. act_close may re-enter this function
  // and end in the listening state; setting the state afterwards would put the closing state back
  // over it.
  if (row.next != kSame) c.state = row.next;
  if (row.act != nullptr) row.act(p_msg);
  else if (is_obx_event(event)) ftp_free_obx_pkt(p_msg);
}

}  // namespace

extern "C" void ftp_srvr_hdl_event(BT_HDR* p_msg) {
  // Messages carry FTP_SRVR_EVT_BASE plus the event code, and the low byte is the code.
  const UINT8 event = static_cast<UINT8>(p_msg->event & 0xFF);
  // Handled outside the table because the idle state has no rows of its own and because do_enable
  // must be able to report a second enable.
  if (event == FTP_SRVR_API_ENABLE_EVT) return do_enable(p_msg);
  sm_execute(event, p_msg);
}
