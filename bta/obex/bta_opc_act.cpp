// The object push client's actions: discovery, the session, pushes read from a file, pulls of the
// default card into the receive folder, and the end of each.
//
// A pulled card is written to a temporary that takes its name only when the card is complete
// (bta_fs_co_close); a failed pull discards it. The name the server sends passes bta_fs_name_ok
// before it names a file; a refused or missing name stores the card as BTA_OPC_DEFAULT_NAME.
#include <cstdio>
#include <cstring>

#include "bta/obex/bta_opc_int.h"
#include "bta/obex/bta_obx_evt.h"
#include "stack/btm/btm_sec.h"

namespace {

// This block carries an operation from one event to the next. cout_active marks a file call
// waiting for its answer, req_pending an OBEX request and sdp_pending a search; to_do holds the
// halves still to start, obx_oper the one running. A push goes through do_push and
// bta_opc_ci_open, then alternates between bta_opc_put_rsp and bta_opc_ci_read. A pull goes
// through do_pull, bta_opc_get_rsp and bta_opc_ci_open, then alternates between bta_opc_ci_write
// and bta_opc_get_rsp.
tBTA_OPC_CB& cb = bta_opc_cb;

constexpr UINT16 kPathLen = BTA_FS_MAX_PATH + 1;
constexpr UINT16 kNameLen = BTA_FS_MAX_FILE_NAME + 1;
constexpr UINT16 kPsmRfcomm = 3;
constexpr UINT32 kMuxRfcomm = 3;
constexpr UINT16 kSdpDbFull = 0xFFF4;
constexpr UINT16 kUuidObjectPush = 0x1105;
constexpr UINT16 kInitialVersion = 0x0100;
constexpr UINT16 kAssumedVersion = 0x0102;
constexpr int kOpenPullFlags = BTA_FS_O_RDWR | BTA_FS_O_CREAT | BTA_FS_O_TRUNC;
const char* const kVcardType = "text/x-vcard";

void send_event(tBTA_OPC_EVT event, tBTA_OPC* p_data) {
  if (cb.p_cback != nullptr) cb.p_cback(event, p_data);
}

// Takes the address of the pointer, not the pointer itself; the void* parameter lets both compile.
// Clearing the pointer lets several clean-up paths call this for the same buffer.
void free_buf(void* pp_buf) {
  void** pp = static_cast<void**>(pp_buf);
  if (*pp != nullptr) GKI_freebuf(*pp);
  *pp = nullptr;
}

// T must begin with a BT_HDR, because the event is written through that cast. The other fields
// start at zero; without a buffer the result is null.
template <class T>
T* new_msg(UINT16 event) {
  auto* p = static_cast<T*>(GKI_getbuf(sizeof(T)));
  if (p == nullptr) return nullptr;
  std::memset(p, 0, sizeof(T));
  reinterpret_cast<BT_HDR*>(p)->event = event;
  return p;
}

// Runs the state machine before returning, not through the message queue, so cb may have changed
// when the call comes back.
void raise(UINT16 event) {
  tBTA_OPC_DATA data;
  std::memset(&data, 0, sizeof data);
  data.hdr.event = event;
  bta_opc_sm_execute(event, &data);
}

// Object done: `has_code` FALSE reports a failure.
void raise_object_done(bool has_code, UINT8 rsp_code) {
  tBTA_OPC_DATA data;
  std::memset(&data, 0, sizeof data);
  data.hdr.event = BTA_OPC_OBJ_DONE_EVT;
  data.object.has_code = has_code;
  data.object.rsp_code = rsp_code;
  bta_opc_sm_execute(BTA_OPC_OBJ_DONE_EVT, &data);
}

// The count is the size of this one piece, not a running total.
void progress(UINT16 bytes, tBTA_OP_OPER oper) {
  tBTA_OPC data;
  data.prog.obj_size = cb.obj_size;
  data.prog.bytes = bytes;
  data.prog.operation = oper;
  send_event(BTA_OPC_PROGRESS_EVT, &data);
}

// Closes the open file: a pull that did not finish is discarded.
void close_file(bool pull_failed) {
  // Having no open file is a normal case, so callers need not test for it.
  if (cb.fd < 0) return;
  if (pull_failed) {
    const UINT16 status = bta_fs_co_discard(cb.fd, cb.app_id);
    APPL_TRACE_WARNING("OPC: Remove ABORTED Get File Operation [%s], status 0x%02x",
                       cb.p_rcv_path != nullptr ? cb.p_rcv_path : "", status);
  } else {
    bta_fs_co_close(cb.fd, cb.app_id);
  }
  cb.fd = BTA_FS_INVALID_FD;
}

// One allocation backs all four names: only p_send is freed, and the other three point into it and
// must be cleared with it.
void free_names() {
  free_buf(&cb.p_send);
  cb.p_recv = cb.p_name = cb.p_rcv_path = nullptr;
}

// Takes the operation's buffer and copies its texts; FALSE without a buffer.
bool init_op(const tBTA_OPC_API_OP& op) {
  // Failure is the starting value, so an operation cut short before bta_opc_object_done is
  // reported as failed by the close event.
  cb.status = BTA_OPC_FAIL;
  cb.exch_status = BTA_OPC_OK;
  free_names();
  // Laid out as send path, receive folder, name and received path; the name takes kNameLen, the
  // others kPathLen each. Texts that are too long are cut by snprintf, which still ends them with
  // a NUL.
  cb.p_send = static_cast<char*>(GKI_getbuf(3 * kPathLen + kNameLen));
  if (cb.p_send == nullptr) return false;
  cb.p_recv = cb.p_send + kPathLen;
  cb.p_name = cb.p_recv + kPathLen;
  cb.p_rcv_path = cb.p_name + kNameLen;
  std::snprintf(cb.p_send, kPathLen, "%s", op.send);
  std::snprintf(cb.p_recv, kPathLen, "%s", op.recv);
  cb.p_name[0] = '\0';
  cb.p_rcv_path[0] = '\0';
  switch (op.hdr.event) {
    case BTA_OPC_API_PUSH_EVT:
      cb.to_do = BTA_OPC_PUSH_TODO;
      cb.format = op.format;
      break;
    case BTA_OPC_API_PULL_EVT:
      cb.to_do = BTA_OPC_PULL_TODO;
      cb.first_get = TRUE;
      break;
    // Any other event is treated as an exchange: both halves are marked, and the card goes out as
    // vCard 2.1.
    default:
      cb.to_do = BTA_OPC_PUSH_TODO | BTA_OPC_PULL_TODO;
      cb.format = BTA_OP_VCARD21_FMT;
      cb.first_get = TRUE;
      break;
  }
  return true;
}

// Only asks for the file; the request itself is sent from bta_opc_ci_open, once the size is known.
// While cout_active is set, a close is not completed before the file answer is in.
void do_push() {
  cb.to_do &= static_cast<UINT8>(~BTA_OPC_PUSH_TODO);
  cb.obx_oper = OPC_OP_PUT;
  cb.cout_active = TRUE;
  bta_fs_co_open(cb.p_send, BTA_FS_O_RDONLY, 0, BTA_OPC_CI_OPEN_EVT, cb.app_id);
}

// Sends a Get: the first of a pull asks for the default card (Type only, no Name).
void do_pull() {
  free_buf(&cb.p_pkt);
  BT_HDR* p_pkt = OBX_HdrInit(cb.obx_handle, cb.peer_mtu);
  // Only the first Get names a type. The later ones continue the same object and get no header
  // here.
  if (cb.first_get) {
    cb.to_do &= static_cast<UINT8>(~BTA_OPC_PULL_TODO);
    cb.obx_oper = OPC_OP_GET;
    if (p_pkt != nullptr) OBX_AddTypeHdr(p_pkt, kVcardType);
  }
  if (p_pkt == nullptr || OBX_GetReq(cb.obx_handle, TRUE, p_pkt) != OBX_SUCCESS) {
    // A pull without a request would wait for ever: it ends here.
    APPL_TRACE_ERROR("OPC: Get request not sent");
    raise_object_done(false, 0);
    return;
  }
  cb.req_pending = TRUE;
}

void start_now() {
  // In an exchange both bits are set and the push goes first; bta_opc_put_rsp starts the pull
  // afterwards.
  if (cb.to_do & BTA_OPC_PUSH_TODO) do_push();
  else do_pull();
}

// Writes the body of the kept Get response, or asks for more, or ends the pull.
void pull_body() {
  UINT8* p_body = nullptr;
  UINT16 len = 0;
  BOOLEAN end = FALSE;
  if (cb.p_pkt != nullptr && OBX_ReadBodyHdr(cb.p_pkt, &p_body, &len, &end) > 0 && len > 0) {
    // Either sign ends the pull: the OK code noted by bta_opc_get_rsp, or the end flag of the body
    // itself.
    cb.final = cb.final || end;
    // Kept apart because bta_opc_ci_write frees the packet before it reports progress.
    cb.body_bytes = len;
    cb.cout_active = TRUE;
    bta_fs_co_write(cb.fd, p_body, len, BTA_OPC_CI_WRITE_EVT, 0, cb.app_id);
    return;  // the packet stays until the write answer
  }
  // A response without body bytes is no error: the pull asks again, or is done when the response
  // was the final one.
  free_buf(&cb.p_pkt);
  if (!cb.final) do_pull();
  else raise_object_done(true, OBX_RSP_OK);
}

void sdp_cback(UINT16 status) {
  APPL_TRACE_EVENT("bta_opc_sdp_cback status:%d", status);
  UINT8 scn = 0;
  UINT16 psm = 0;
  UINT16 version = kInitialVersion;
  bool found = false;
  // A full database still holds the records that fitted, so it is searched like a complete one.
  if ((status == 0 || status == kSdpDbFull) && cb.p_db != nullptr) {
    tSDP_DISC_REC* p_rec = nullptr;
    while (!found && (p_rec = SDP_FindServiceInDb(cb.p_db, kUuidObjectPush, p_rec)) != nullptr) {
      tSDP_DISC_ATTR* p_attr = SDP_FindAttributeInRec(p_rec, 0x0200);
      // The value counts as a PSM only when it is two bytes wide with bit 0 set and bit 8 clear:
      // 0x1005 passes, 0x1004 and 0x1105 do not. A record that fails here is still tried for an
      // RFCOMM channel.
      if (p_attr != nullptr && p_attr->type() == UINT_DESC_TYPE && p_attr->len() == 2 &&
          (p_attr->attr_value.u16 & 0x0101) == 0x0001) {
        psm = p_attr->attr_value.u16;
        SDP_FindProfileVersionInRec(p_rec, kUuidObjectPush, &version);
        if (version == kInitialVersion) {
          APPL_TRACE_ERROR("Lacking mandatory attribute/version");
          version = kAssumedVersion;
        }
        found = true;
        break;
      }
      tSDP_PROTOCOL_ELEM elem = {};
      if (SDP_FindProtocolListElemInRec(p_rec, UUID_PROTOCOL_RFCOMM, &elem) && elem.num_params > 0) {
        scn = static_cast<UINT8>(elem.params[0]);
        found = true;
      }
    }
  }
  auto* p = new_msg<tBTA_OPC_SDP_RESULT>(found ? BTA_OPC_SDP_OK_EVT : BTA_OPC_SDP_FAIL_EVT);
  // Without a message the failure is run directly; otherwise sdp_pending would stay set and a
  // close would wait for a result that never comes.
  if (p == nullptr) {
    APPL_TRACE_ERROR("OPC: no buffer for the discovery result");
    tBTA_OPC_DATA data = {};
    data.hdr.event = BTA_OPC_SDP_FAIL_EVT;
    bta_opc_sm_execute(BTA_OPC_SDP_FAIL_EVT, &data);
    return;
  }
  p->scn = scn;
  p->psm = psm;
  p->version = version;
  bta_sys_post_msg(p);
}

void obx_cback(tOBX_HANDLE handle, tOBX_EVENT obx_event, UINT8 rsp_code, tOBX_EVT_PARAM param, BT_HDR* p_pkt) {
  UINT16 event = 0;
  switch (obx_event) {
    case OBX_CONNECT_RSP_EVT:
      // Only an OK answer is posted. Any other leaves the event at 0, and the packet is freed
      // below, as for events that are not handled here.
      if (rsp_code == OBX_RSP_OK) {
        event = BTA_OPC_OBX_CONN_RSP_EVT;
      } else {
        APPL_TRACE_WARNING("OPC_CBACK: Bad connect response 0x%02x", rsp_code);
      }
      break;
    case OBX_PUT_RSP_EVT: event = BTA_OPC_OBX_PUT_RSP_EVT; break;
    case OBX_GET_RSP_EVT: event = BTA_OPC_OBX_GET_RSP_EVT; break;
    case OBX_CLOSE_IND_EVT: event = BTA_OPC_OBX_CLOSE_EVT; break;
    case OBX_PASSWORD_EVT: event = BTA_OPC_OBX_PASSWORD_EVT; break;
    default: break;
  }
  if (event == 0) {
    if (p_pkt != nullptr) GKI_freebuf(p_pkt);
    return;
  }
  bta_obx_post_event<tBTA_OPC_OBX_EVT>("OPC", event, handle, obx_event, rsp_code, param, p_pkt, bta_opc_hdl_event);
}

}  // namespace

// Frees the packet of an event nobody acts on. The range test comes first because only these
// events are read as obx_evt.
void bta_opc_drop(tBTA_OPC_DATA* p_data) {
  if (p_data->hdr.event >= BTA_OPC_OBX_CONN_RSP_EVT && p_data->hdr.event <= BTA_OPC_OBX_GET_RSP_EVT)
    free_buf(&p_data->obx_evt.p_pkt);
}

void bta_opc_drop_close(tBTA_OPC_DATA* p_data) {
  bta_opc_drop(p_data);
  bta_opc_close(p_data);
}

void bta_opc_start_discovery(tBTA_OPC_DATA* p_data) {
  if (!init_op(p_data->api_op)) {
    raise_object_done(false, 0);
    return;
  }
  bdaddr_copy(cb.bd_addr, p_data->api_op.bd_addr);
  cb.p_db = static_cast<tSDP_DISCOVERY_DB*>(GKI_getbuf(BTA_OPC_DISC_DB_SIZE));
  if (cb.p_db == nullptr) {
    raise_object_done(false, 0);
    return;
  }
  tBT_UUID uuid = {};
  uuid.len = 2;
  uuid.uu.uuid16 = kUuidObjectPush;
  const UINT16 attrs[] = {ATTR_ID_SERVICE_CLASS_ID_LIST, ATTR_ID_PROTOCOL_DESC_LIST, ATTR_ID_BT_PROFILE_DESC_LIST,
                          0x0200};
  // Set before the request, so that from here on a close waits for the search result instead of
  // completing at once.
  cb.sdp_pending = TRUE;
  ++cb.sdp_searches;
  if (!SDP_InitDiscoveryDb(cb.p_db, BTA_OPC_DISC_DB_SIZE, 1, &uuid, 4, attrs) ||
      !SDP_ServiceSearchAttributeRequest(cb.bd_addr, cb.p_db, sdp_cback))
    raise(BTA_OPC_SDP_FAIL_EVT);
}

void bta_opc_start_op_now(tBTA_OPC_DATA* p_data) {
  // Any of these means that an earlier operation is not finished. The new one is refused with its
  // own failure event and cb is left alone, so the running one goes on.
  if (cb.obx_oper != OPC_OP_NONE || cb.to_do != 0 || cb.cout_active || cb.p_send != nullptr) {
    tBTA_OPC data;
    data.object.p_name = p_data->api_op.send;
    data.object.status = BTA_OPC_FAIL;
    send_event(p_data->hdr.event == BTA_OPC_API_PULL_EVT ? BTA_OPC_OBJECT_EVT : BTA_OPC_OBJECT_PSHD_EVT, &data);
    return;
  }
  if (!init_op(p_data->api_op)) {
    raise_object_done(false, 0);
    return;
  }
  start_now();
}

void bta_opc_sdp_ok(tBTA_OPC_DATA* p_data) {
  const tBTA_OPC_SDP_RESULT& r = p_data->sdp;
  // The message carries copies of the channel, the PSM and the version, so the database can go
  // first.
  free_buf(&cb.p_db);
  cb.sdp_pending = FALSE;
  BT_HDR* p_pkt = OBX_HdrInit(OBX_HANDLE_NULL, BTA_OPC_MTU);
  if (p_pkt == nullptr) {
    cb.status = bta_opc_status_of(BTA_OPC_OWN_FAILURE);
    raise(BTA_OPC_CLOSE_CMPL_EVT);
    return;
  }
  // A channel number takes precedence, and the PSM then goes in as 0. Otherwise psm is both input
  // and output, which is why it is a copy and r.psm keeps the peer's value.
  UINT16 psm = r.scn != 0 ? 0 : r.psm;
  tOBX_STATUS s = OBX_AllocSession(nullptr, r.scn, &psm, obx_cback, &cb.obx_handle);
  if (s == OBX_SUCCESS) {
    BOOLEAN srm = cb.srm;
    if (r.scn != 0) {
      BTM_SetSecurityLevel(TRUE, "BTA_OPC", BTA_OPC_SERVICE_ID, cb.sec_mask, kPsmRfcomm, kMuxRfcomm, r.scn);
      srm = FALSE;
    } else {
      // L2CAP checks the channel under the peer's PSM, the OBEX layer under the one it registered
      // for it (written back); both carry the same outgoing security.
      BTM_SetSecurityLevel(TRUE, "BTA_OPC", BTA_OPC_SERVICE_ID, cb.sec_mask, r.psm, 0, 0);
      if (psm != r.psm) BTM_SetSecurityLevel(TRUE, "BTA_OPC", BTA_OPC_SERVICE_ID, cb.sec_mask, psm, 0, 0);
    }
    APPL_TRACE_EVENT("OPC: session over %s %d, peer version 0x%04x", r.scn != 0 ? "channel" : "PSM",
                     r.scn != 0 ? r.scn : r.psm, r.version);
    s = OBX_CreateSession(cb.bd_addr, BTA_OPC_MTU, srm, 0, cb.obx_handle, p_pkt);
    // From here the connect response or the close event carries on; the code below handles
    // failures only.
    if (s == OBX_SUCCESS) return;
  } else {
    GKI_freebuf(p_pkt);
  }
  // Nothing would ever connect: the operation ends with the close event.
  APPL_TRACE_ERROR("OPC: no OBEX session (%d)", s);
  cb.status = BTA_OPC_FAIL;
  raise(BTA_OPC_CLOSE_CMPL_EVT);
}

// No session was made, so control goes straight to the common end, and the close event reports the
// failure status that init_op set.
void bta_opc_sdp_fail(tBTA_OPC_DATA* p_data) {
  free_buf(&cb.p_db);
  cb.sdp_pending = FALSE;
  bta_opc_session_closed(p_data);
}

// The search result that bta_opc_close was waiting for, whether good or bad; no session is started
// from it.
void bta_opc_sdp_closing(tBTA_OPC_DATA* /*p_data*/) {
  free_buf(&cb.p_db);
  cb.sdp_pending = FALSE;
  if (!cb.cout_active) raise(BTA_OPC_CLOSE_CMPL_EVT);
}

void bta_opc_connected(tBTA_OPC_DATA* p_data) {
  tBTA_OPC_OBX_EVT& o = p_data->obx_evt;
  free_buf(&o.p_pkt);
  // Request packets from here on are built for the peer's MTU, so it must be stored before
  // start_now.
  cb.peer_mtu = o.param.conn.mtu;
  bta_sys_notify_conn_open(BTA_ID_OPC, cb.app_id, cb.bd_addr);
  // Sent before start_now, so the application hears of the connection before any event of the
  // operation.
  send_event(BTA_OPC_OPEN_EVT, nullptr);
  start_now();
}

void bta_opc_ci_open(tBTA_OPC_DATA* p_data) {
  const tBTA_FS_CI_OPEN_EVT& a = p_data->open_evt;
  cb.cout_active = FALSE;
  if (a.status != BTA_FS_CO_OK) {
    cb.last_rsp = a.status == BTA_FS_CO_EACCES ? OBX_RSP_UNAUTHORIZED : OBX_RSP_NOT_FOUND;
    APPL_TRACE_WARNING("OPC: open failed (status %d)", a.status);
    raise(BTA_OPC_API_CLOSE_EVT);
    return;
  }
  cb.fd = a.fd;
  // The first response of the pull has been waiting in cb.p_pkt for the file to open; its body is
  // written now, before another Get goes out.
  if (cb.obx_oper == OPC_OP_GET) {
    pull_body();
    return;
  }
  cb.obj_size = a.file_size;
  // Only the last part of the path is sent as the name, with either slash as separator:
  // "/card/me.vcf" gives "me.vcf", and a path that ends in a slash leaves nothing to send.
  const char* p_base = cb.p_send;
  for (const char* p = cb.p_send; *p != '\0'; ++p)
    if (*p == '\\' || *p == '/') p_base = p + 1;
  if (*p_base == '\0') {
    APPL_TRACE_ERROR("Invalid file name [%s] feed, PutReq NOT sent.", cb.p_send);
    raise(BTA_OPC_API_CLOSE_EVT);
    return;
  }
  BT_HDR* p_pkt = OBX_HdrInit(cb.obx_handle, cb.peer_mtu);
  if (p_pkt == nullptr) {
    raise_object_done(false, 0);
    return;
  }
  OBX_AddUtf8NameHdr(p_pkt, reinterpret_cast<const UINT8*>(p_base));
  if (cb.obj_size != BTA_OPC_LEN_UNKNOWN) OBX_AddLengthHdr(p_pkt, cb.obj_size);
  const char* p_type = nullptr;
  switch (cb.format) {
    case BTA_OP_VCARD21_FMT:
    case BTA_OP_VCARD30_FMT: p_type = "text/x-vcard"; break;
    case BTA_OP_VCAL_FMT:
    case BTA_OP_ICAL_FMT: p_type = "text/x-vcalendar"; break;
    case BTA_OP_VNOTE_FMT: p_type = "text/x-vnote"; break;
    case BTA_OP_VMSG_FMT: p_type = "text/x-vmessage"; break;
    default: break;
  }
  if (p_type != nullptr) OBX_AddTypeHdr(p_pkt, p_type);
  APPL_TRACE_EVENT("OPC: push [%s], type [%s], size %u", p_base, p_type != nullptr ? p_type : "-", cb.obj_size);
  // The first Put carries headers only and is not final; the server's CONTINUE answer brings the
  // first piece of the body in bta_opc_put_rsp.
  if (OBX_PutReq(cb.obx_handle, FALSE, p_pkt) != OBX_SUCCESS) {
    raise_object_done(false, 0);
    return;
  }
  cb.req_pending = TRUE;
}

void bta_opc_put_rsp(tBTA_OPC_DATA* p_data) {
  tBTA_OPC_OBX_EVT& o = p_data->obx_evt;
  cb.req_pending = FALSE;
  APPL_TRACE_DEBUG("bta_opc_obx_put_rsp to_do 0x%02x", cb.to_do);
  free_buf(&o.p_pkt);
  if (cb.obx_oper != OPC_OP_PUT) return;
  if (o.rsp_code == OBX_RSP_CONTINUE) {
    cb.p_pkt = OBX_HdrInit(cb.obx_handle, cb.peer_mtu);
    UINT16 room = cb.peer_mtu;
    // The file is read straight into the packet: this call gives the place for the body and
    // updates room, which then limits the read.
    cb.p_start = cb.p_pkt != nullptr ? OBX_AddBodyStart(cb.p_pkt, &room) : nullptr;
    if (cb.p_start == nullptr || room == 0) {
      free_buf(&cb.p_pkt);
      raise_object_done(false, 0);
      return;
    }
    cb.body_room = room;
    cb.cout_active = TRUE;
    bta_fs_co_read(cb.fd, cb.p_start, room, BTA_OPC_CI_READ_EVT, 0, cb.app_id);
    return;
  }
  // Any answer but CONTINUE ends the push, good or bad, and its code decides the reported status.
  if ((cb.to_do & BTA_OPC_PULL_TODO) == 0) {
    raise_object_done(true, o.rsp_code);
    return;
  }
  // The push half of an exchange: reported, then the pull follows whatever its answer.
  close_file(false);
  cb.exch_status = o.rsp_code == OBX_RSP_OK ? BTA_OPC_OK : BTA_OPC_FAIL;
  tBTA_OPC data;
  data.object.p_name = cb.p_send;
  data.object.status = cb.exch_status;
  send_event(BTA_OPC_OBJECT_PSHD_EVT, &data);
  // The names stay allocated here, because the pull still needs the receive folder and the space
  // for the received path.
  cb.obx_oper = OPC_OP_NONE;
  do_pull();
}

void bta_opc_ci_read(tBTA_OPC_DATA* p_data) {
  const tBTA_FS_CI_READ_EVT& a = p_data->read_evt;
  cb.cout_active = FALSE;
  // The push may have ended while the read was out; cout_active is cleared before this test so
  // that a close is not held up.
  if (cb.obx_oper != OPC_OP_PUT || cb.p_pkt == nullptr) return;
  // A count above the room that was handed out must not become the body length, so it is handled
  // like a read error.
  if ((a.status != BTA_FS_CO_OK && a.status != BTA_FS_CO_EOF) || a.num_read > cb.body_room) {
    free_buf(&cb.p_pkt);
    cb.last_rsp = BTA_OPC_OWN_FAILURE;
    raise(BTA_OPC_API_CLOSE_EVT);
    return;
  }
  // The last piece may still hold bytes. The flag both closes the body and makes the request
  // final.
  const BOOLEAN end = a.status == BTA_FS_CO_EOF;
  BT_HDR* p_pkt = cb.p_pkt;
  // Given up before the request, so that a later clean-up of cb does not free a packet already
  // handed to the OBEX layer.
  cb.p_pkt = nullptr;
  OBX_AddBodyEnd(p_pkt, cb.p_start, a.num_read, end);
  if (OBX_PutReq(cb.obx_handle, end, p_pkt) != OBX_SUCCESS) {
    raise_object_done(false, 0);
    return;
  }
  cb.req_pending = TRUE;
  progress(a.num_read, BTA_OP_PUSH_OPER);
}

void bta_opc_get_rsp(tBTA_OPC_DATA* p_data) {
  tBTA_OPC_OBX_EVT& o = p_data->obx_evt;
  cb.req_pending = FALSE;
  if (cb.obx_oper != OPC_OP_GET) {
    free_buf(&o.p_pkt);
    return;
  }
  cb.final = o.rsp_code == OBX_RSP_OK;
  free_buf(&cb.p_pkt);
  // The packet changes owner here, and clearing o.p_pkt leaves just one. It has to outlive this
  // call: on the first response its body is written only after the file has been opened.
  cb.p_pkt = o.p_pkt;
  o.p_pkt = nullptr;
  // Later responses bring more body for a file that is already open, so the name and length steps
  // below are for the first response only.
  if (!cb.first_get) {
    if (o.rsp_code != OBX_RSP_OK && o.rsp_code != OBX_RSP_CONTINUE) {
      free_buf(&cb.p_pkt);
      raise_object_done(true, o.rsp_code);
      return;
    }
    pull_body();
    return;
  }
  cb.first_get = FALSE;
  if (o.rsp_code != OBX_RSP_OK && o.rsp_code != OBX_RSP_CONTINUE) {
    free_buf(&cb.p_pkt);
    raise_object_done(true, o.rsp_code);
    return;
  }
  UINT16 len = kNameLen;
  bool named = cb.p_pkt != nullptr && OBX_ReadUtf8NameHdr(cb.p_pkt, reinterpret_cast<UINT8*>(cb.p_name), &len);
  if (named) {
    cb.p_name[kNameLen - 1] = '\0';
    const size_t n = std::strlen(cb.p_name);
    named = n > 0 && bta_fs_join_path(cb.p_rcv_path, kPathLen, cb.p_recv, cb.p_name);
    if (!named) APPL_TRACE_WARNING("OPC: the server's name is not used; the card is stored as %s", BTA_OPC_DEFAULT_NAME);
  }
  if (!named) {
    std::snprintf(cb.p_name, kNameLen, "%s", BTA_OPC_DEFAULT_NAME);
    // The default name goes through the same joining step; when that fails too, the pull ends
    // before any file is opened.
    if (!bta_fs_join_path(cb.p_rcv_path, kPathLen, cb.p_recv, cb.p_name)) {
      free_buf(&cb.p_pkt);
      raise_object_done(false, 0);
      return;
    }
  }
  UINT32 length = 0;
  // A missing length is no error: the unknown marker then goes to the file open call and into the
  // progress events.
  cb.obj_size = cb.p_pkt != nullptr && OBX_ReadLengthHdr(cb.p_pkt, &length) ? length : BTA_OPC_LEN_UNKNOWN;
  APPL_TRACE_EVENT("OPC: pulling card into [%s], size %u", cb.p_rcv_path, cb.obj_size);
  cb.cout_active = TRUE;
  bta_fs_co_open(cb.p_rcv_path, kOpenPullFlags, cb.obj_size, BTA_OPC_CI_OPEN_EVT, cb.app_id);
}

void bta_opc_ci_write(tBTA_OPC_DATA* p_data) {
  const tBTA_FS_CI_WRITE_EVT& a = p_data->write_evt;
  cb.cout_active = FALSE;
  // The packet was kept only for the write, so it is freed before the other tests, also when the
  // pull has ended meanwhile.
  free_buf(&cb.p_pkt);
  if (cb.obx_oper != OPC_OP_GET) return;
  if (a.status != BTA_FS_CO_OK) {
    raise_object_done(true, BTA_OPC_OWN_FAILURE);
    return;
  }
  progress(cb.body_bytes, BTA_OP_PULL_OPER);
  // More is asked for only after the last piece is on file, so one response at a time is held.
  if (cb.final) raise_object_done(true, OBX_RSP_OK);
  else do_pull();
}

void bta_opc_object_done(tBTA_OPC_DATA* p_data) {
  const tBTA_OPC_OBJECT_DONE& d = p_data->object;
  UINT8 status = d.has_code ? bta_opc_status_of(d.rsp_code) : BTA_OPC_FAIL;
  const bool pull = cb.obx_oper == OPC_OP_GET;
  free_buf(&cb.p_pkt);
  // The file is closed before the result is reported, so a failed close still turns the pull into
  // a failure. The handle is then cleared because close_file below would discard the file of a
  // pull.
  if (pull && cb.fd >= 0 && status == BTA_OPC_OK) {
    // The card takes its name only now that it is complete.
    if (bta_fs_co_close(cb.fd, cb.app_id) != BTA_FS_CO_OK) status = BTA_OPC_FAIL;
    cb.fd = BTA_FS_INVALID_FD;
  }
  // Still finds an open file in two cases: a failed pull, which is discarded, and a push, which is
  // just closed.
  close_file(pull);
  cb.status = status;
  tBTA_OPC data;
  data.object.p_name = pull ? cb.p_rcv_path : cb.p_send;
  data.object.status = status;
  if (data.object.p_name == nullptr) data.object.p_name = const_cast<char*>("");
  send_event(pull ? BTA_OPC_OBJECT_EVT : BTA_OPC_OBJECT_PSHD_EVT, &data);
  // Freed only after the callback, which was given a pointer into this buffer.
  free_names();
  cb.obx_oper = OPC_OP_NONE;
  cb.to_do = 0;
  cb.first_get = FALSE;
  // A client set up for one operation closes by itself, but only from the connected state; in
  // other states no second close is raised here.
  if (cb.single_op && cb.state == BTA_OPC_CONN_ST) raise(BTA_OPC_API_CLOSE_EVT);
}

void bta_opc_object_done_close(tBTA_OPC_DATA* p_data) {
  bta_opc_object_done(p_data);
  bta_opc_close(p_data);
}

void bta_opc_close(tBTA_OPC_DATA* /*p_data*/) {
  // Set first, because the raise below runs the state machine at once and it must find the closing
  // state.
  cb.state = BTA_OPC_CLOSING_ST;
  if (cb.sdp_pending) return;  // the discovery's result ends the close
  // With a session, the close event of the disconnect completes the close. Without one it
  // completes here, unless a file call is still out, whose answer then has to do it.
  if (cb.obx_handle == OBX_HANDLE_NULL || OBX_DisconnectReq(cb.obx_handle, nullptr) != OBX_SUCCESS) {
    if (!cb.cout_active) raise(BTA_OPC_CLOSE_CMPL_EVT);
  }
}

void bta_opc_obx_close(tBTA_OPC_DATA* p_data) {
  bta_opc_drop(p_data);
  // The transport is already gone; clearing the handle keeps bta_opc_session_closed from asking
  // for another disconnect.
  cb.obx_handle = OBX_HANDLE_NULL;
  if (!cb.cout_active) raise(BTA_OPC_CLOSE_CMPL_EVT);
}

void bta_opc_session_closed(tBTA_OPC_DATA* p_data) {
  const UINT16 event = p_data->hdr.event;
  // An open that succeeded after the close began is taken over here, so that close_file below can
  // end it; otherwise the handle would be lost.
  if (event == BTA_OPC_CI_OPEN_EVT && p_data->open_evt.status == BTA_FS_CO_OK && cb.fd < 0)
    cb.fd = p_data->open_evt.fd;  // a file the close overtook
  cb.cout_active = FALSE;
  free_buf(&cb.p_pkt);
  free_buf(&cb.p_db);
  // Must come before obx_oper is reset, which tells a pull to discard from a push to close, and
  // before free_names, because the trace prints the path.
  close_file(cb.obx_oper == OPC_OP_GET);
  free_names();
  cb.to_do = 0;
  cb.obx_oper = OPC_OP_NONE;
  cb.req_pending = FALSE;
  cb.sdp_pending = FALSE;
  cb.first_get = FALSE;
  if (cb.obx_handle != OBX_HANDLE_NULL && event != BTA_OPC_OBX_CLOSE_EVT && event != BTA_OPC_CLOSE_CMPL_EVT)
    OBX_DisconnectReq(cb.obx_handle, nullptr);  // a call-in that ends the close: the transport goes too
  cb.obx_handle = OBX_HANDLE_NULL;
  bta_sys_notify_conn_close(BTA_ID_OPC, cb.app_id, cb.bd_addr);
  tBTA_OPC data;
  data.status = cb.status;
  // The flag is read and cleared before the callback, while the state changes only after it; the
  // copy carries the decision across.
  const bool disable = cb.disable_pending;
  cb.disable_pending = FALSE;
  send_event(BTA_OPC_CLOSE_EVT, &data);
  cb.state = disable ? BTA_OPC_DISABLED_ST : BTA_OPC_IDLE_ST;
}

void bta_opc_disable(tBTA_OPC_DATA* p_data) {
  // The mark comes first, because the close can complete within the call and
  // bta_opc_session_closed reads the flag to choose the final state.
  cb.disable_pending = TRUE;
  bta_opc_close(p_data);
}

// Leaves the mark without starting a close; when the session ends, the client goes to the disabled
// state instead of idle.
void bta_opc_mark_disable(tBTA_OPC_DATA* /*p_data*/) { cb.disable_pending = TRUE; }

void bta_opc_disable_idle(tBTA_OPC_DATA* /*p_data*/) {
  free_names();
  free_buf(&cb.p_db);
  free_buf(&cb.p_pkt);
  // With the callback gone, send_event drops whatever is still reported.
  cb.p_cback = nullptr;
}
