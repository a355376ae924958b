// The object push library's server: up to three push servers on one RFCOMM channel, each serving
// one peer; pushed objects of the enabled formats and the default card, each after the
// application's access answer, on the registered file call-outs.
#include <cstdio>
#include <cstring>

#include "stack/btm/btm_acl.h"
#include "stack/btm/btm_sec.h"
#include "stack/gap/gap_api.h"
#include "stack/goep/opp_int.h"
#include "stack/sdp/sdp_record_util.h"

namespace {

// Runs each push or pull as a chain of messages. obx_cback posts OBEX requests to
// opp_srvr_hdl_event, which picks the instance from the event's handle bits and runs its row of
// the state table. A first PUT or GET ends in an access event. The application's answer starts the
// file open, whose answer starts the first write or sends the pull's first reply. Later requests
// each move one body block, and the peer is answered when the file call-out has answered. While
// co_pending is set, the packet and file belong to that call-out, so abort, close and disable wait
// for its answer.
constexpr UINT16 kUuidOpp = 0x1105;
constexpr UINT16 kProfileVersion = 0x0100;
constexpr UINT16 kAttrFormats = 0x0303;
constexpr UINT16 kMtu = 8153;
constexpr UINT8 kServiceId = 6;
constexpr UINT16 kPsmRfcomm = 3;
constexpr UINT32 kMuxRfcomm = 3;
constexpr UINT16 kPushWorkSize = 509;  // path in the first 256 bytes, the name from byte 256
// Room for a path and its terminating zero, and also the offset of the name in a push's work
// buffer. kPushWorkSize must follow any change: 509 - 256 leaves 253 bytes, a name of 252
// characters and its zero.
constexpr UINT16 kPathBuf = FTP_MAX_PATH + 1;
constexpr UINT16 kObjectTransferCod = 0x1000;
// Keep this in lower case: new_pull folds the peer's Type to lower case before comparing but takes
// this text as it stands.
const char kVcardType[] = "text/x-vcard";

tOPP_SRVR_CB& scb() { return opp_cb.srvr; }

// The event data sits on the caller's stack, and its pointers lead into the work buffer or the
// request packet, so the application must copy what it wants to keep after the callback returns.
void report(UINT8 handle, UINT8 event, tOPP_SRVR_EVT_DATA* p_data) {
  if (scb().p_cback != nullptr) scb().p_cback(handle, event, p_data);
}

// Takes the address of the pointer. Callers write no null of their own afterwards, so a pointer
// that stayed set would be freed again by the next reset.
void free_buf(void* pp) { GOEP_FreeBuf(static_cast<void**>(pp)); }

tOPP_OBX_EVT* obx(BT_HDR* p_msg) { return reinterpret_cast<tOPP_OBX_EVT*>(p_msg); }

typedef tOBX_STATUS(tRSP_FN)(tOBX_HANDLE, UINT8, BT_HDR*);
// Settles who owns the reply packet: a successful call hands it to OBX, a failed one leaves it
// here to be freed. The caller must not touch p_pkt afterwards in either case.
void respond(tOPP_SRVR_INST& in, tRSP_FN* fn, UINT8 code, BT_HDR* p_pkt) {
  if (fn(in.obx_handle, code, p_pkt) != OBX_SUCCESS && p_pkt != nullptr) GKI_freebuf(p_pkt);
}

void continue_disable();

// Ends the instance's transfer: the packet freed, the file closed (a failed push's file dropped
// first, so nothing partial is named), the work buffer freed.
void reset(tOPP_SRVR_INST& in, bool failed) {
  // Must run with no call-out outstanding, because a read or write would still be using this
  // packet. The co_pending flag is not touched here; callers settle it first.
  free_buf(&in.p_pkt);
  // Aborts and closes of a pull also arrive with failed set, so the operation is checked to keep
  // the application's own file. An empty path means the push was not yet allowed and no file was
  // asked for.
  if (failed && in.operation == OPP_OPER_PUSH && in.p_work != nullptr && in.p_work[0] != '\0' &&
      opp_cb.fs.unlink != nullptr) {
    OPP_TRACE_EVENT("OPP Server: Remove ABORTED Push File Operation [%s], status 0x%02x", in.p_work,
                    OBX_RSP_INTRNL_SRVR_ERR);
    opp_cb.fs.unlink(in.p_work, scb().app_id);
  }
  if (in.fd != FTP_FS_NO_FD && opp_cb.fs.close != nullptr) opp_cb.fs.close(in.fd, scb().app_id);
  in.fd = FTP_FS_NO_FD;
  free_buf(&in.p_work);
  in.obj_size = -1;
  // The name points into the work buffer that was just freed.
  in.p_name = nullptr;
  in.operation = OPP_OPER_NONE;
  // An access answer that arrives after this finds nothing pending and is dropped by
  // act_accessrsp.
  in.acc_pending = OPP_OPER_NONE;
  in.abort_pending = FALSE;
  in.body_len = 0;
}

// ----- OBEX callback ----------------------------------------------------------------------------------------
void obx_cback(tOBX_HANDLE handle, tOBX_EVENT event, tOBX_EVT_PARAM param, BT_HDR* p_pkt) {
  UINT8 code;
  switch (event) {
    case OBX_CONNECT_REQ_EVT: code = OPP_SRVR_OBX_CONN_EVT; break;
    case OBX_DISCONNECT_REQ_EVT: code = OPP_SRVR_OBX_DISC_EVT; break;
    case OBX_PUT_REQ_EVT: code = OPP_SRVR_OBX_PUT_EVT; break;
    case OBX_GET_REQ_EVT: code = OPP_SRVR_OBX_GET_EVT; break;
    case OBX_ABORT_REQ_EVT: code = OPP_SRVR_OBX_ABORT_EVT; break;
    case OBX_CLOSE_IND_EVT: code = OPP_SRVR_OBX_CLOSE_EVT; break;
    case OBX_SETPATH_REQ_EVT:
    case OBX_ACTION_REQ_EVT: code = OPP_SRVR_OBX_DISC_EVT; break;  // answered as requests not served here
    default:
      // Time-outs and the rest are not the server's business.
      if (p_pkt != nullptr) GKI_freebuf(p_pkt);
      return;
  }
  // Instance handles start at 1, so 0 can stand for "no started instance has this OBEX handle".
  // The packet then has no taker and is freed here.
  UINT8 hdl = 0;
  for (const tOPP_SRVR_INST& in : scb().inst) {
    if (in.started && in.obx_handle == handle) hdl = in.handle;
  }
  OPP_TRACE_DEBUG("obx_handle %d, opp_handle %d", handle, hdl);
  if (hdl == 0) {
    if (p_pkt != nullptr) GKI_freebuf(p_pkt);
    return;
  }
  // The original OBEX event travels along with the mapped code. That is how act_disconnect tells a
  // set-path or action request from a real disconnect, although the three share one code.
  ftp_post_obx(static_cast<UINT16>(OPP_SRVR_EVT_BASE + code + (hdl << OPP_SRVR_HDL_SHIFT)), handle, event, 0,
               param, p_pkt, opp_srvr_hdl_event);
}

// ----- Enable, record, disable ---------------------------------------------------------------------------
void do_enable(BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tOPP_SRVR_API_ENABLE*>(p_msg);
  tOPP_SRVR_CB& c = scb();
  tOPP_SRVR_EVT_DATA data = {};
  // Failure is assumed until at least one server has started, so a missing channel number and a
  // failed first start both report status 1.
  data.status = 1;
  if (c.enabled) {
    OPP_TRACE_WARNING("OPP Server: enable while enabled, refused");
    if (p->p_cback != nullptr) p->p_cback(0, OPP_SRVR_ENABLE_EVT, &data);
    return;
  }
  // Wipes the handles, flags and pointers of every instance. The two fields whose idle value is
  // not zero are set again in the loop below.
  std::memset(&c, 0, sizeof(c));
  for (tOPP_SRVR_INST& in : c.inst) {
    in.fd = FTP_FS_NO_FD;
    in.obj_size = -1;
  }
  c.p_cback = p->p_cback;
  c.app_id = p->app_id;
  c.scn = BTM_AllocateSCN();
  if (c.scn != 0) {
    // A request for 0 servers gives one, and a request above OPP_SRVR_MAX_SERVERS is cut to that
    // limit.
    UINT8 n = p->num_servers == 0 ? 1 : p->num_servers;
    if (n > OPP_SRVR_MAX_SERVERS) n = OPP_SRVR_MAX_SERVERS;
    for (UINT8 i = 0; i < n; ++i) {
      tOBX_StartParams sp = {};
      sp.p_target = nullptr;  // connects with a Target are refused
      sp.p_cback = obx_cback;
      sp.mtu = kMtu;
      sp.scn = c.scn;
      tOPP_SRVR_INST& in = c.inst[i];
      // The first failure ends the loop but keeps the servers already started. If the second of
      // three fails, the enable still succeeds with one.
      if (OBX_StartServer(&sp, &in.obx_handle) != OBX_SUCCESS) break;
      OPP_TRACE_EVENT("OBX_StartServer: obx_handle = %d", in.obx_handle);
      // The handle is the array index plus one; opp_srvr_hdl_event subtracts the one again to find
      // the instance.
      in.handle = static_cast<UINT8>(i + 1);
      in.state = OPP_SRVR_LISTEN_ST;
      in.started = TRUE;
      ++c.num_started;
    }
    if (c.num_started > 0) {
      BTM_SetSecurityLevel(FALSE, "", kServiceId, p->sec_mask, kPsmRfcomm, kMuxRfcomm, c.scn);
      // The "any" bit widens the mask to all seven format bits, so the checks in new_push and
      // new_pull and the SDP list need no special case for known formats.
      c.formats = (p->formats & OPP_FMT_MASK_ANY) != 0 ? 0x7F : p->formats;
      c.enabled = TRUE;
      data.status = 0;
    } else {
      BTM_FreeSCN(c.scn);
      c.scn = 0;
    }
  }
  report(0, OPP_SRVR_ENABLE_EVT, &data);
}

void do_register_sdp(BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tOPP_SRVR_API_SDP*>(p_msg);
  tOPP_SRVR_CB& c = scb();
  if (!c.enabled) return;
  // Registering again replaces the record, so one server does not advertise two.
  if (c.sdp_handle != 0) {
    OPP_TRACE_EVENT("OPP_SrvrRegisterSDP(): deleting existing SDP record handle 0x%08x", c.sdp_handle);
    SDP_DeleteRecord(c.sdp_handle);
    c.sdp_handle = 0;
  }
  const UINT16 cls = kUuidOpp;
  if (GOEP_Register("", &c.sdp_handle, c.scn, 1, &cls, kUuidOpp, kProfileVersion) != GOEP_SUCCESS) {
    OPP_TRACE_ERROR("OPP_SrvrRegisterSDP FAILED");
    c.sdp_handle = 0;
    return;
  }
  UINT16 name_len = p->name_len <= sizeof p->name ? p->name_len : sizeof p->name;
  if (name_len != 0) {
    SDP_AddAttribute(c.sdp_handle, ATTR_ID_SERVICE_NAME, TEXT_STR_DESC_TYPE, name_len,
                     reinterpret_cast<const UINT8*>(p->name));
    SDP_AddLanguageBaseAttrIDList(c.sdp_handle, 0x656E, 0x006A, 0x0100);
  }
  static const UINT8 kCodes[] = {1, 2, 3, 4, 5, 6, 0xFF};
  UINT8 types[7];
  UINT8 lens[7];
  UINT8 values[7];
  UINT8* p_vals[7];
  UINT16 n = 0;
  // Lists one single-byte element per enabled format, packed without gaps. With formats 0x41, bits
  // 0 and 6 are set, so n ends at 2 and the values are 1 and 0xFF.
  for (UINT8 bit = 0; bit < 7; ++bit) {
    if ((c.formats & (1u << bit)) == 0) continue;
    types[n] = UINT_DESC_TYPE;
    lens[n] = 1;
    values[n] = kCodes[bit];
    p_vals[n] = &values[n];
    ++n;
  }
  if (n > 0) SDP_AddSequence(c.sdp_handle, kAttrFormats, n, types, lens, p_vals);
  tGAP_COD cod = {};
  cod.service = kObjectTransferCod;
  GAP_SetDeviceClass(&cod, GAP_SET_COD_SERVICE_CLASS);
  tOPP_SRVR_EVT_DATA data = {};
  data.sdp_handle = c.sdp_handle;
  report(0, OPP_SRVR_SDP_EVT, &data);
}

// Stops every started instance without a pending call-out; once none waits for one the server is
// disabled (the record stays).
void continue_disable() {
  tOPP_SRVR_CB& c = scb();
  if (!c.disabling) return;
  bool waiting = false;
  for (tOPP_SRVR_INST& in : c.inst) {
    if (!in.started) continue;
    // The call-out may still be using this instance's packet and file. It stays started, and its
    // answer leads back here through act_ci, act_late_answer or act_close_cmpl.
    if (in.co_pending) {
      waiting = true;
      continue;
    }
    reset(in, true);
    in.started = FALSE;
    in.state = OPP_SRVR_LISTEN_ST;
    OBX_StopServer(in.obx_handle);
  }
  // The channel number and the security entry are shared by the instances, so they are released
  // after the last one has stopped.
  if (waiting) return;
  c.enabled = FALSE;
  c.disabling = FALSE;
  c.num_started = 0;
  BTM_SecClrService(kServiceId);
  if (c.scn != 0) BTM_FreeSCN(c.scn);
  c.scn = 0;
}

// Ignores the instance it is given, since disabling concerns the whole server. The flag stays set
// so that later call-out answers can carry on the work.
void act_disable(tOPP_SRVR_INST&, BT_HDR*) {
  scb().disabling = TRUE;
  continue_disable();
}

// ----- Connection --------------------------------------------------------------------------------------
void act_connect(tOPP_SRVR_INST& in, BT_HDR* p_msg) {
  tOPP_OBX_EVT* p = obx(p_msg);
  // Both values outlive the request: the MTU sizes the packets of a pull, and the address finds
  // the device name for the access event.
  in.peer_mtu = p->param.conn.mtu;
  std::memcpy(in.bd_addr, p->param.conn.peer_addr, BD_ADDR_LEN);
  OPP_TRACE_EVENT("OPP Server Connect: peer mtu 0x%04x", in.peer_mtu);
  ftp_free_obx_pkt(p_msg);
  respond(in, OBX_ConnectRsp, OBX_RSP_OK, nullptr);
  tOPP_SRVR_EVT_DATA data = {};
  std::memcpy(data.bd_addr, in.bd_addr, BD_ADDR_LEN);
  report(in.handle, OPP_SRVR_OPEN_EVT, &data);
}

void act_disconnect(tOPP_SRVR_INST& in, BT_HDR* p_msg) {
  tOPP_OBX_EVT* p = obx(p_msg);
  ftp_free_obx_pkt(p_msg);
  switch (p->obx_event) {
    case OBX_DISCONNECT_REQ_EVT: return respond(in, OBX_DisconnectRsp, OBX_RSP_OK, nullptr);
    // The state table has already moved a connected instance to closing. A set-path or action
    // request is merely refused and does not end the connection, so the state is put back.
    case OBX_SETPATH_REQ_EVT: in.state = OPP_SRVR_CONN_ST; return respond(in, OBX_SetPathRsp, OBX_RSP_BAD_REQUEST, nullptr);
    case OBX_ACTION_REQ_EVT: in.state = OPP_SRVR_CONN_ST; return respond(in, OBX_ActionRsp, OBX_RSP_BAD_REQUEST, nullptr);
    default: return respond(in, OBX_DisconnectRsp, OBX_RSP_BAD_REQUEST, nullptr);
  }
}

void run_close_cmpl(tOPP_SRVR_INST& in);

void act_close(tOPP_SRVR_INST& in, BT_HDR* p_msg) {
  if (obx(p_msg)->p_pkt != nullptr) OPP_TRACE_WARNING("OPP Server: OBX CLOSE CALLED WITH non-NULL Packet!!!");
  ftp_free_obx_pkt(p_msg);
  // With a call-out pending the instance waits in the closing state, where the answer itself
  // completes the close. Otherwise nothing more will come, so the completion is run at once.
  if (!in.co_pending) run_close_cmpl(in);
}

// The common end of a connection, reached from a finished close, a late call-out answer or the
// application's close. It drops an unfinished push, reports the close with a null data pointer,
// and lets a waiting disable go on.
void act_close_cmpl(tOPP_SRVR_INST& in, BT_HDR* p_msg) {
  if ((p_msg->event & 0xFF) == OPP_SRVR_CI_OPEN_EVT) {
    // The answer that was awaited opened a file: it goes with the rest.
    auto* p = reinterpret_cast<tGOEP_OPEN_RSP*>(p_msg);
    if (p->status == FTP_FS_OK && in.fd == FTP_FS_NO_FD) in.fd = static_cast<int>(p->fd);
  }
  in.co_pending = FALSE;
  std::memset(in.bd_addr, 0, sizeof in.bd_addr);
  reset(in, true);
  report(in.handle, OPP_SRVR_CLOSE_EVT, nullptr);
  continue_disable();
}

// The application ends the connection; with a call-out pending the close completes at its answer.
void act_api_close(tOPP_SRVR_INST& in, BT_HDR* p_msg) {
  respond(in, OBX_DisconnectRsp, OBX_RSP_OK, nullptr);
  if (in.co_pending) {
    // Overrules the listening state that the table has already set. The awaited answer must meet
    // the closing rows, which finish the close.
    in.state = OPP_SRVR_CLOSING_ST;
    return;
  }
  act_close_cmpl(in, p_msg);
}

// ----- Push ------------------------------------------------------------------------------------------
void end_push(tOPP_SRVR_INST& in, UINT8 code) {
  // The file is closed, or dropped on failure, before the peer gets its answer. The two good codes
  // are the ones that keep the file.
  reset(in, code != OBX_RSP_OK && code != OBX_RSP_CONTINUE);
  respond(in, OBX_PutRsp, code, nullptr);
}

// Writes the body of the held PUT packet (none: a zero-byte write).
void write_body(tOPP_SRVR_INST& in) {
  UINT8* p_body = nullptr;
  UINT16 len = 0;
  BOOLEAN end = FALSE;
  const bool has_body = in.p_pkt != nullptr && (OBX_CheckHdr(in.p_pkt, OBX_HI_BODY) != nullptr ||
                                                 OBX_CheckHdr(in.p_pkt, OBX_HI_BODY_END) != nullptr);
  if (has_body && OBX_ReadBodyHdr(in.p_pkt, &p_body, &len, &end) == 0) return end_push(in, OBX_RSP_BAD_REQUEST);
  // Kept for the progress event, which ci_write reports once the write is confirmed.
  in.body_len = len;
  // Set before the call, so that an answer handled during the call could not be followed by a
  // stale TRUE. The body pointer leads into the held packet, which therefore stays until ci_write
  // frees it.
  in.co_pending = TRUE;
  opp_cb.fs.write(in.fd, p_body, len, OPP_SRVR_EVT_BASE + OPP_SRVR_CI_WRITE_EVT + (in.handle << OPP_SRVR_HDL_SHIFT),
                  scb().app_id);
}

void access_request(tOPP_SRVR_INST& in, const UINT8* p_type, UINT16 type_len) {
  tOPP_SRVR_EVT_DATA data = {};
  tOPP_SRVR_ACCESS& a = data.access;
  a.p_name = in.p_name;
  a.p_type = reinterpret_cast<const char*>(p_type);
  // The Type is passed as the peer sent it, with a length, so the application must not rely on a
  // terminating zero.
  a.type_len = p_type != nullptr ? type_len : 0;
  a.obj_size = in.obj_size;
  const UINT8* p_dev = BTM_SecReadDevName(in.bd_addr);
  if (p_dev != nullptr) std::snprintf(a.dev_name, sizeof a.dev_name, "%s", reinterpret_cast<const char*>(p_dev));
  a.oper = in.operation;
  a.format = in.format;
  // Set before the event goes out, so that the answer finds it. act_accessrsp accepts an answer
  // for exactly this operation.
  in.acc_pending = in.operation;
  report(in.handle, OPP_SRVR_ACCESS_EVT, &data);
}

void new_push(tOPP_SRVR_INST& in, BT_HDR* p_msg) {
  tOPP_OBX_EVT* p = obx(p_msg);
  in.final = p->param.put.final;
  in.p_work = static_cast<char*>(GKI_getbuf(kPushWorkSize));
  if (in.p_work == nullptr) {
    ftp_free_obx_pkt(p_msg);
    return end_push(in, OBX_RSP_INTRNL_SRVR_ERR);
  }
  // The zeroed first byte tells reset that no path has been chosen yet.
  std::memset(in.p_work, 0, kPushWorkSize);
  in.p_name = in.p_work + kPathBuf;
  char name[4 * FTP_MAX_NAME + 4] = {};
  // One byte less than the buffer, so that the name stays zero-terminated.
  UINT16 len = sizeof name - 1;
  if (p->p_pkt == nullptr || OBX_CheckHdr(p->p_pkt, OBX_HI_NAME) == nullptr ||
      !OBX_ReadUtf8NameHdr(p->p_pkt, reinterpret_cast<UINT8*>(name), &len) || !ftp_name_ok(name) || name[0] == '\0') {
    ftp_free_obx_pkt(p_msg);
    return end_push(in, OBX_RSP_BAD_REQUEST);
  }
  std::memcpy(in.p_name, name, std::strlen(name) + 1);  // at most 252 characters (checked)
  UINT8 fmt = opp_format_of(in.p_name);
  if (fmt == 0 && (scb().formats & OPP_FMT_MASK_ANY) != 0) fmt = OPP_FMT_ANY;
  // Format f is enabled by bit f - 1. Format 3 needs bit 0x04, so a mask of 0x03 refuses it and
  // 0x7F lets it through.
  if (fmt == 0 || (fmt != OPP_FMT_ANY && (scb().formats & (1u << (fmt - 1))) == 0)) {
    ftp_free_obx_pkt(p_msg);
    return end_push(in, OBX_RSP_UNSUPTD_TYPE);
  }
  in.format = fmt;
  UINT32 obj_len = 0;
  // A missing Length header gives -1, which the application sees as it is and the open call-out
  // receives as 0.
  in.obj_size = OBX_ReadLengthHdr(p->p_pkt, &obj_len) ? static_cast<INT32>(obj_len) : -1;
  UINT8* p_type = nullptr;
  UINT16 type_len = 0;
  if (!OBX_ReadTypeHdr(p->p_pkt, &p_type, &type_len)) p_type = nullptr;
  free_buf(&in.p_pkt);
  in.p_pkt = p->p_pkt;  // its body is written once the application allows the push
  // Ownership has moved to the instance; clearing the message's pointer keeps the packet from
  // being freed with the message. The Type read above points into this packet and so stays valid
  // for the access event.
  p->p_pkt = nullptr;
  in.operation = OPP_OPER_PUSH;
  OPP_TRACE_EVENT("OPP Server Access Request...Name [%s], Oper [%d], Format [%d]", in.p_name, in.operation, in.format);
  access_request(in, p_type, type_len);
}

// ----- Pull -----------------------------------------------------------------------------------------------
void end_pull(tOPP_SRVR_INST& in, UINT8 code) {
  // The file is closed and the buffers are freed without an unlink, since a pull reads a file that
  // belongs to the application.
  reset(in, false);
  respond(in, OBX_GetRsp, code, nullptr);
}

void new_pull(tOPP_SRVR_INST& in, BT_HDR* p_msg) {
  tOPP_OBX_EVT* p = obx(p_msg);
  if ((scb().formats & 0x01) == 0) {
    ftp_free_obx_pkt(p_msg);
    return end_pull(in, OBX_RSP_UNSUPTD_TYPE);
  }
  UINT8* p_type = nullptr;
  UINT16 type_len = 0;
  bool ok = p->p_pkt != nullptr && OBX_ReadTypeHdr(p->p_pkt, &p_type, &type_len);
  // The Type may carry its terminating zero.
  if (ok && type_len > 0 && p_type[type_len - 1] == '\0') --type_len;
  ok = ok && type_len == sizeof kVcardType - 1;
  for (UINT16 i = 0; ok && i < type_len; ++i) {
    char ch = static_cast<char>(p_type[i]);
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    ok = ch == kVcardType[i];
  }
  if (ok && OBX_CheckHdr(p->p_pkt, OBX_HI_NAME) != nullptr && OBX_ReadHdrLen(p->p_pkt, OBX_HI_NAME) > 0) {
    // Only an empty Name asks for the default card.
    UINT16 wname[4] = {};
    UINT16 wlen = 4;
    ok = OBX_ReadNameHdr(p->p_pkt, wname, &wlen) && (wlen == 0 || wname[0] == 0);
  }
  if (!ok) {
    ftp_free_obx_pkt(p_msg);
    return end_pull(in, OBX_RSP_FORBIDDEN);
  }
  // The reply packet is prepared before access is asked for, and ci_open puts the Name and Length
  // into it. Lack of memory thus shows up before the application is bothered.
  in.p_pkt = OBX_HdrInit(in.obx_handle, in.peer_mtu);
  // Holds a path and no name, since a pull has no pushed object name; p_name stays null in its
  // access event.
  in.p_work = static_cast<char*>(GKI_getbuf(kPathBuf));
  if (in.p_pkt == nullptr || in.p_work == nullptr) {
    ftp_free_obx_pkt(p_msg);
    return end_pull(in, OBX_RSP_INTRNL_SRVR_ERR);
  }
  in.p_work[0] = '\0';
  in.obj_size = -1;
  in.format = OPP_FMT_VCARD21;
  in.operation = OPP_OPER_PULL;
  OPP_TRACE_EVENT("OPP Server Access vCARD Request");
  access_request(in, p_type, type_len);  // the Type lives in the request packet, freed after
  ftp_free_obx_pkt(p_msg);
}

// The next block of the card: a packet of the peer's size with as much as fits.
void next_block(tOPP_SRVR_INST& in) {
  free_buf(&in.p_pkt);
  in.p_pkt = OBX_HdrInit(in.obx_handle, in.peer_mtu);
  // Goes in as the packet size and comes back as the space left for body data, which becomes the
  // size of the read.
  UINT16 room = in.peer_mtu;
  in.p_body = in.p_pkt != nullptr ? OBX_AddBodyStart(in.p_pkt, &room) : nullptr;
  if (in.p_body == nullptr || room == 0) return end_pull(in, OBX_RSP_INTRNL_SRVR_ERR);
  // ci_read limits the reported byte count to this value, so the body cannot be closed beyond the
  // space it was given.
  in.body_room = room;
  in.co_pending = TRUE;
  opp_cb.fs.read(in.fd, in.p_body, room, OPP_SRVR_EVT_BASE + OPP_SRVR_CI_READ_EVT + (in.handle << OPP_SRVR_HDL_SHIFT),
                 scb().app_id);
}

// ----- Requests and answers ------------------------------------------------------------------------------
void act_put(tOPP_SRVR_INST& in, BT_HDR* p_msg) {
  tOPP_OBX_EVT* p = obx(p_msg);
  // A further packet of the running push: access is granted and the previous write is done. It
  // replaces the held packet and goes straight to the file.
  if (in.operation == OPP_OPER_PUSH && in.acc_pending == OPP_OPER_NONE && !in.co_pending) {
    in.final = p->param.put.final;
    free_buf(&in.p_pkt);
    in.p_pkt = p->p_pkt;
    p->p_pkt = nullptr;
    return write_body(in);
  }
  if (in.operation != OPP_OPER_NONE || in.co_pending) {
    // No part of the running transfer.
    ftp_free_obx_pkt(p_msg);
    return respond(in, OBX_PutRsp, OBX_RSP_BAD_REQUEST, nullptr);
  }
  new_push(in, p_msg);
}

void act_get(tOPP_SRVR_INST& in, BT_HDR* p_msg) {
  // The first GET goes through new_pull and is answered with the Name and Length. Each GET after
  // that fetches one block of the body.
  if (in.operation == OPP_OPER_PULL && in.acc_pending == OPP_OPER_NONE && !in.co_pending) {
    ftp_free_obx_pkt(p_msg);
    return next_block(in);
  }
  if (in.operation != OPP_OPER_NONE || in.co_pending) {
    ftp_free_obx_pkt(p_msg);
    return respond(in, OBX_GetRsp, OBX_RSP_BAD_REQUEST, nullptr);
  }
  new_pull(in, p_msg);
}

void act_accessrsp(tOPP_SRVR_INST& in, BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tOPP_SRVR_API_ACCESSRSP*>(p_msg);
  char* p_path = p->p_path;
  // The path is taken from the message, and every way out below must free it once.
  p->p_path = nullptr;
  // An answer that comes after an abort, or names another operation, changes nothing; its path is
  // just freed.
  if (in.acc_pending == OPP_OPER_NONE || p->oper != in.acc_pending) {
    if (in.acc_pending != OPP_OPER_PUSH && in.acc_pending != OPP_OPER_PULL && in.acc_pending != OPP_OPER_NONE)
      OPP_TRACE_ERROR("OPP Server ACCRSP: Unknown tOPP_OPER value (%d)", in.acc_pending);
    free_buf(&p_path);
    return;
  }
  in.acc_pending = OPP_OPER_NONE;
  // An allow without a usable path counts as a refusal. A path of exactly FTP_MAX_PATH characters
  // still fits, because the buffer has one byte more for the zero.
  const bool allow = p->answer == OPP_ACCESS_ALLOW && p_path != nullptr && p_path[0] != '\0' &&
                     std::strlen(p_path) <= FTP_MAX_PATH;
  if (p->oper == OPP_OPER_PUSH) {
    if (!allow) {
      free_buf(&p_path);
      return end_push(in, p->answer == OPP_ACCESS_UNSUPPORTED ? OBX_RSP_UNSUPTD_TYPE : OBX_RSP_UNAUTHORIZED);
    }
    std::snprintf(in.p_work, kPathBuf, "%s", p_path);
    free_buf(&p_path);
    OPP_TRACE_EVENT("OPP Server PUSH OBJ: Name [%s], Length = 0x%0x (0 = n/a)", in.p_work,
                    in.obj_size < 0 ? 0 : in.obj_size);
    in.co_pending = TRUE;
    opp_cb.fs.open(in.p_work, FTP_FS_O_CREATE, in.obj_size < 0 ? 0 : static_cast<UINT32>(in.obj_size),
                   OPP_SRVR_EVT_BASE + OPP_SRVR_CI_OPEN_EVT + (in.handle << OPP_SRVR_HDL_SHIFT), scb().app_id);
    return;
  }
  if (!allow) {
    free_buf(&p_path);
    return end_pull(in, OBX_RSP_UNAUTHORIZED);
  }
  std::snprintf(in.p_work, kPathBuf, "%s", p_path);
  free_buf(&p_path);
  OPP_TRACE_EVENT("OPP Server PULL VCARD: Name [%s]", in.p_work);
  in.co_pending = TRUE;
  opp_cb.fs.open(in.p_work, FTP_FS_O_RDONLY, 0, OPP_SRVR_EVT_BASE + OPP_SRVR_CI_OPEN_EVT + (in.handle << OPP_SRVR_HDL_SHIFT),
                 scb().app_id);
}

void ci_open(tOPP_SRVR_INST& in, const tGOEP_OPEN_RSP* p) {
  if (in.operation == OPP_OPER_PUSH) {
    if (p->status != FTP_FS_OK) {
      return end_push(in, p->status == FTP_FS_EACCES     ? OBX_RSP_UNAUTHORIZED
                          : p->status == FTP_FS_ENOSPACE ? OBX_RSP_DATABASE_FULL
                                                         : OBX_RSP_INTRNL_SRVR_ERR);
    }
    in.fd = static_cast<int>(p->fd);
    // The body of the first PUT has been waiting in the held packet since new_push and is written
    // now.
    return write_body(in);
  }
  if (in.operation != OPP_OPER_PULL) return;
  if (p->status != FTP_FS_OK) return end_pull(in, p->status == FTP_FS_EACCES ? OBX_RSP_UNAUTHORIZED : OBX_RSP_NOT_FOUND);
  in.fd = static_cast<int>(p->fd);
  in.obj_size = static_cast<INT32>(p->file_size);
  // The peer is told the file name without its folders: "cards\me.vcf" gives "me.vcf", and a path
  // without a backslash is sent whole.
  const char* p_sep = std::strrchr(in.p_work, '\\');
  const char* p_name = p_sep != nullptr ? p_sep + 1 : in.p_work;
  BT_HDR* p_pkt = in.p_pkt;
  // Taken out of the instance first, because the reset for an empty file would otherwise free the
  // packet about to be sent.
  in.p_pkt = nullptr;
  OBX_AddUtf8NameHdr(p_pkt, reinterpret_cast<const UINT8*>(p_name));
  OBX_AddLengthHdr(p_pkt, static_cast<UINT32>(in.obj_size));
  // An empty file finishes the pull here with no body. Otherwise the file stays open, and the
  // peer's next GET starts the reading.
  const UINT8 code = in.obj_size > 0 ? OBX_RSP_CONTINUE : OBX_RSP_OK;
  if (code == OBX_RSP_OK) reset(in, false);
  respond(in, OBX_GetRsp, code, p_pkt);
}

void ci_write(tOPP_SRVR_INST& in, const tGOEP_WRITE_RSP* p) {
  // An answer that does not belong to the current push and its file is ignored.
  if (in.operation != OPP_OPER_PUSH || static_cast<int>(p->fd) != in.fd) return;
  free_buf(&in.p_pkt);
  if (p->status != FTP_FS_OK) return end_push(in, OBX_RSP_INTRNL_SRVR_ERR);
  if (in.body_len > 0) {
    tOPP_SRVR_EVT_DATA data = {};
    data.progress = {in.obj_size, in.body_len, OPP_OPER_PUSH};
    report(in.handle, OPP_SRVR_PROGRESS_EVT, &data);
  }
  in.body_len = 0;
  // The peer sends its next PUT after this reply, so one write is outstanding at a time.
  if (!in.final) return respond(in, OBX_PutRsp, OBX_RSP_CONTINUE, nullptr);
  // The object is named (closed) before the application hears of it.
  if (opp_cb.fs.close != nullptr) opp_cb.fs.close(in.fd, scb().app_id);
  // Keeps the reset inside end_push from closing the same file twice.
  in.fd = FTP_FS_NO_FD;
  tOPP_SRVR_EVT_DATA data = {};
  data.object = {in.p_name, in.format};
  // Must come before end_push, whose reset frees the buffer that holds the name.
  report(in.handle, OPP_SRVR_OBJECT_EVT, &data);
  end_push(in, OBX_RSP_OK);
}

void ci_read(tOPP_SRVR_INST& in, const tGOEP_READ_RSP* p) {
  if (in.operation != OPP_OPER_PULL || static_cast<int>(p->fd) != in.fd || in.p_pkt == nullptr) return;
  // The end-of-file status may come with the last bytes. A 1000-byte card with room for 600 can go
  // as 600 with "continue", then 400 with end-of-file, which becomes OK and closes the body.
  UINT8 code = p->status == FTP_FS_OK ? OBX_RSP_CONTINUE : p->status == FTP_FS_EOF ? OBX_RSP_OK : OBX_RSP_INTRNL_SRVR_ERR;
  BT_HDR* p_pkt = in.p_pkt;
  in.p_pkt = nullptr;
  if (code != OBX_RSP_INTRNL_SRVR_ERR) {
    const UINT16 n = p->bytes_read <= in.body_room ? p->bytes_read : in.body_room;
    if (code == OBX_RSP_CONTINUE && n < in.body_room)
      OPP_TRACE_DEBUG("OPP Server Read: Requested (0x%04x), Read In (0x%04x)", in.body_room, n);
    OBX_AddBodyEnd(p_pkt, in.p_body, n, code == OBX_RSP_OK);
    if (n > 0) {
      tOPP_SRVR_EVT_DATA data = {};
      data.progress = {in.obj_size, n, OPP_OPER_PULL};
      report(in.handle, OPP_SRVR_PROGRESS_EVT, &data);
    }
  } else {
    GKI_freebuf(p_pkt);
    p_pkt = nullptr;
  }
  // The last block or an error ends the transfer. The reply packet is already out of the instance,
  // so the reset does not free it.
  if (code != OBX_RSP_CONTINUE) reset(in, false);
  respond(in, OBX_GetRsp, code, p_pkt);
}

void act_ci(tOPP_SRVR_INST& in, BT_HDR* p_msg) {
  // Cleared before the answer is handled, because ci_open can start a write that sets it again.
  // Clearing it afterwards would lose track of that write.
  in.co_pending = FALSE;
  const UINT8 event = static_cast<UINT8>(p_msg->event & 0x1F);
  if (in.abort_pending) {
    // The abort waited for this answer.
    if (event == OPP_SRVR_CI_OPEN_EVT) {
      auto* p = reinterpret_cast<tGOEP_OPEN_RSP*>(p_msg);
      // The instance takes over the freshly opened file so that the reset below closes it and, for
      // a push, removes it.
      if (p->status == FTP_FS_OK) in.fd = static_cast<int>(p->fd);
    }
    reset(in, true);
    respond(in, OBX_AbortRsp, OBX_RSP_OK, nullptr);
  } else {
    switch (event) {
      case OPP_SRVR_CI_OPEN_EVT: ci_open(in, reinterpret_cast<tGOEP_OPEN_RSP*>(p_msg)); break;
      case OPP_SRVR_CI_WRITE_EVT: ci_write(in, reinterpret_cast<tGOEP_WRITE_RSP*>(p_msg)); break;
      default: ci_read(in, reinterpret_cast<tGOEP_READ_RSP*>(p_msg)); break;
    }
  }
  // A disable may have been waiting for this answer. If handling it started another call-out, the
  // disable goes on waiting.
  continue_disable();
}

// A call-out's answer after the instance stopped serving: a file it opened is closed.
void act_late_answer(tOPP_SRVR_INST& in, BT_HDR* p_msg) {
  in.co_pending = FALSE;
  if ((p_msg->event & 0x1F) == OPP_SRVR_CI_OPEN_EVT) {
    auto* p = reinterpret_cast<tGOEP_OPEN_RSP*>(p_msg);
    // Closed directly from the answer, since the instance has not taken this file into its own fd.
    if (p->status == FTP_FS_OK && opp_cb.fs.close != nullptr) opp_cb.fs.close(static_cast<int>(p->fd), scb().app_id);
  }
  continue_disable();
}

void act_abort(tOPP_SRVR_INST& in, BT_HDR* p_msg) {
  ftp_free_obx_pkt(p_msg);
  if (in.co_pending) {
    // Freeing now would take the buffer from under a running read or write. act_ci does the reset
    // and sends the abort reply when the answer comes.
    in.abort_pending = TRUE;
    return;
  }
  reset(in, true);
  respond(in, OBX_AbortRsp, OBX_RSP_OK, nullptr);
}

void act_timeout(tOPP_SRVR_INST& in, BT_HDR* p_msg) {
  ftp_free_obx_pkt(p_msg);
  tOPP_SRVR_EVT_DATA data = {};
  data.oper = in.operation;
  report(in.handle, OPP_SRVR_TIMEOUT_EVT, &data);
}

// ----- State machine ----------------------------------------------------------------------------------
typedef void(tACTION)(tOPP_SRVR_INST& in, BT_HDR* p_msg);
struct tROW {
  tACTION* act;
  UINT8 next;
};
// Leaves the state as it is. This value and kNone share the field with real states, so neither may
// equal a state number.
constexpr UINT8 kSame = 0xFF;
// Marks an event that is not expected in a state. sm_execute tests this value rather than a null
// action.
constexpr UINT8 kNone = 0xFE;

struct tSTATE {
  tROW rows[OPP_SRVR_NUM_EVTS];
};

// Starts with every event unexpected and then fills in the state's own rows, so a newly added
// event is ignored until it gets a row. Disable is accepted in every state.
tSTATE make_state(UINT8 st) {
  tSTATE s;
  for (tROW& r : s.rows) r = {nullptr, kNone};
  auto set = [&](UINT8 e, tACTION* a, UINT8 next) { s.rows[e] = {a, next}; };
  set(OPP_SRVR_API_DISABLE_EVT, act_disable, OPP_SRVR_LISTEN_ST);
  switch (st) {
    case OPP_SRVR_LISTEN_ST:
      for (UINT8 e : {OPP_SRVR_CI_OPEN_EVT, OPP_SRVR_CI_WRITE_EVT, OPP_SRVR_CI_READ_EVT}) set(e, act_late_answer, kSame);
      set(OPP_SRVR_OBX_CONN_EVT, act_connect, OPP_SRVR_CONN_ST);
      break;
    case OPP_SRVR_CONN_ST:
      set(OPP_SRVR_API_ACCESSRSP_EVT, act_accessrsp, kSame);
      set(OPP_SRVR_API_CLOSE_EVT, act_api_close, OPP_SRVR_LISTEN_ST);
      for (UINT8 e : {OPP_SRVR_CI_OPEN_EVT, OPP_SRVR_CI_WRITE_EVT, OPP_SRVR_CI_READ_EVT}) set(e, act_ci, kSame);
      set(OPP_SRVR_OBX_DISC_EVT, act_disconnect, OPP_SRVR_CLOSING_ST);
      set(OPP_SRVR_OBX_ABORT_EVT, act_abort, kSame);
      set(OPP_SRVR_OBX_CLOSE_EVT, act_close, OPP_SRVR_CLOSING_ST);
      set(OPP_SRVR_OBX_PUT_EVT, act_put, kSame);
      set(OPP_SRVR_OBX_GET_EVT, act_get, kSame);
      set(OPP_SRVR_OBX_TOUT_EVT, act_timeout, kSame);
      break;
    default:  // CLOSING
      set(OPP_SRVR_OBX_DISC_EVT, act_disconnect, kSame);
      set(OPP_SRVR_OBX_ABORT_EVT, act_abort, kSame);
      set(OPP_SRVR_OBX_CLOSE_EVT, act_close, kSame);
      set(OPP_SRVR_OBX_TOUT_EVT, act_timeout, kSame);
      // While closing, the answer to whichever call-out was pending finishes the close, just as
      // the internal completion event does.
      for (UINT8 e : {OPP_SRVR_CI_OPEN_EVT, OPP_SRVR_CI_WRITE_EVT, OPP_SRVR_CI_READ_EVT, OPP_SRVR_CLOSE_CMPL_EVT})
        set(e, act_close_cmpl, OPP_SRVR_LISTEN_ST);
      break;
  }
  return s;
}

// Indexed by the instance's state, so the order here must match the numeric values of the three
// states.
const tSTATE kStates[] = {make_state(OPP_SRVR_LISTEN_ST), make_state(OPP_SRVR_CONN_ST),
                          make_state(OPP_SRVR_CLOSING_ST)};

// Relies on the OBEX event codes being contiguous from connect to time-out. It decides which
// messages are treated as carrying a packet to free.
bool is_obx_event(UINT8 event) { return event >= OPP_SRVR_OBX_CONN_EVT && event <= OPP_SRVR_OBX_TOUT_EVT; }

void sm_execute(tOPP_SRVR_INST& in, UINT8 event, BT_HDR* p_msg) {
  if (event >= OPP_SRVR_NUM_EVTS || in.state > OPP_SRVR_CLOSING_ST) return;
  const tROW& row = kStates[in.state].rows[event];
  if (row.next == kNone) {
    if (event == OPP_SRVR_API_ACCESSRSP_EVT) {
      // An unexpected access answer still owns its path, which has to be freed here because no
      // action will run.
      free_buf(&reinterpret_cast<tOPP_SRVR_API_ACCESSRSP*>(p_msg)->p_path);
    } else if (is_obx_event(event)) {
      // Unwanted here: not kept, and a request is not left unanswered.
      tOPP_OBX_EVT* p = obx(p_msg);
      ftp_free_obx_pkt(p_msg);
      if (p->obx_event == OBX_PUT_REQ_EVT) respond(in, OBX_PutRsp, OBX_RSP_BAD_REQUEST, nullptr);
      else if (p->obx_event == OBX_GET_REQ_EVT) respond(in, OBX_GetRsp, OBX_RSP_BAD_REQUEST, nullptr);
    }
    return;
  }
  OPP_TRACE_DEBUG("OPP Server Evt: Handle [%d], State 0x%02x, Event 0x%02x", in.handle, in.state, event);
  const UINT8 old = in.state;
  // The new state is set before the action runs. Actions can then overrule it, as act_api_close
  // does, or run a nested event against it, as act_close does.
  if (row.next != kSame) in.state = row.next;
  if (row.act != nullptr) row.act(in, p_msg);
  if (in.state != old)
    OPP_TRACE_DEBUG("OPP Server State Change (hdl %d): 0x%02x -> 0x%02x after Event 0x%02x", in.handle, old, in.state,
                    event);
}

// Runs the completion event directly with a message on the stack. The instance must already be in
// the closing state, as the connected state has no row for this event.
void run_close_cmpl(tOPP_SRVR_INST& in) {
  tOPP_OBX_EVT rec = {};
  rec.hdr.event = static_cast<UINT16>(OPP_SRVR_EVT_BASE + OPP_SRVR_CLOSE_CMPL_EVT + (in.handle << OPP_SRVR_HDL_SHIFT));
  sm_execute(in, OPP_SRVR_CLOSE_CMPL_EVT, &rec.hdr);
}

}  // namespace

extern "C" void opp_srvr_hdl_event(BT_HDR* p_msg) {
  const UINT16 masked = static_cast<UINT16>(p_msg->event & OPP_SRVR_EVT_MASK);
  const UINT8 event = static_cast<UINT8>(masked & 0xFF);
  UINT8 hdl = static_cast<UINT8>((p_msg->event >> OPP_SRVR_HDL_SHIFT) & 0x07);
  // Handled before the enabled check, since the server is not yet enabled when this arrives.
  if (event == OPP_SRVR_API_ENABLE_EVT) return do_enable(p_msg);
  if (event == OPP_SRVR_API_SDP_EVT) return do_register_sdp(p_msg);
  tOPP_SRVR_CB& c = scb();
  if (!c.enabled || hdl > OPP_SRVR_MAX_SERVERS) {
    // A dropped message must still give up what it carries: the path of an access answer or the
    // packet of an OBEX event.
    if (event == OPP_SRVR_API_ACCESSRSP_EVT) free_buf(&reinterpret_cast<tOPP_SRVR_API_ACCESSRSP*>(p_msg)->p_path);
    else if (is_obx_event(event)) ftp_free_obx_pkt(p_msg);
    return;
  }
  // A message without a handle runs on the first instance. For a disable the choice does not
  // matter, because act_disable walks through all of them.
  if (hdl == 0) hdl = 1;
  tOPP_SRVR_INST& in = c.inst[hdl - 1];
  if (!in.started && event != OPP_SRVR_API_DISABLE_EVT) {
    // An instance that does not serve: a late call-out answer still closes what it opened.
    if (event == OPP_SRVR_CI_OPEN_EVT || event == OPP_SRVR_CI_WRITE_EVT || event == OPP_SRVR_CI_READ_EVT)
      sm_execute(in, event, p_msg);
    else if (event == OPP_SRVR_API_ACCESSRSP_EVT)
      free_buf(&reinterpret_cast<tOPP_SRVR_API_ACCESSRSP*>(p_msg)->p_path);
    else if (is_obx_event(event))
      ftp_free_obx_pkt(p_msg);
    return;
  }
  sm_execute(in, event, p_msg);
}
