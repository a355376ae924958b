// The imaging client roles (the initiator's primary connection and the responder's secondary
// connection): service search, connect with the service's Target, GET and PUT with file bodies
// through the file call-backs, abort and stop.
#include <cstdio>
#include <cstring>
#include <new>

#include "stack/bip/bip_int.h"
#include "stack/btm/btm_sec.h"
#include "stack/goep/goep_api.h"

namespace {

// Drives each client connection as a state machine: bip_cl_start fills the control block and feeds
// in the first command, and bip_cl_sm_execute passes later ones to the act_ function that the
// current state allows. The state goes from CS_IDLE through CS_W4_CONN and CS_CONN to CS_CLOSING,
// and act_closed clears the block. One operation runs at a time, marked by a non-zero b_op. File
// calls and OBEX requests answer later as new commands, so op_sts records which answer is due and
// what it must lead to. Endings call end_file before end_op, because end_op clears the fields that
// end_file reads.
constexpr UINT16 kMtu = 8153;
constexpr UINT16 kReqPktSize = 660;
constexpr UINT16 kPutPktSize = 8192;
// Passed both to GKI_getbuf and to SDP_InitDiscoveryDb, so the buffer and the size the database
// believes it has stay equal.
constexpr UINT16 kDiscDbSize = 2200;
constexpr UINT16 kUuidResponder = 0x111B;
constexpr UINT16 kUuidRefObjects = 0x111D;
constexpr UINT16 kUuidArchObjects = 0x111C;
constexpr UINT16 kAttrCapabilities = 0x0310;
constexpr UINT16 kAttrFeatures = 0x0311;
constexpr UINT16 kAttrFunctions = 0x0312;
constexpr UINT16 kAttrCapacity = 0x0313;
constexpr UINT16 kMaxListEntries = 1024;

const char* state_name(UINT8 st) {
  // Indexed by the state value, so the names must keep the order of the BIP_CS_* constants; a
  // value above BIP_CS_CLOSING gets the fallback text.
  static const char* const kNames[] = {"CS_NULL", "CS_IDLE", "CS_W4_CONN", "CS_CONN", "CS_CLOSING"};
  return st <= BIP_CS_CLOSING ? kNames[st] : "BAD BIP CS!";
}

// Calls the user directly, inside the running action. Paths that end an operation therefore call
// end_op first, so that the block is already free for the next request when the user hears of it.
void report(tBIP_CL_CB* c, UINT8 event, void* p_data, UINT8 status) {
  if (c->p_cback != nullptr) c->p_cback(event, p_data, status);
}
void report_error(tBIP_CL_CB* c, const char* p_text, UINT8 status) {
  // The const_cast only fits the text to the call-back's void*; the receiver must not write to it.
  report(c, BIP_EVT_ERROR, const_cast<char*>(p_text), status);
}

// The role is told from the block's address, so c must point into bip_cb.cl; a local copy of the
// secondary block would be taken for the initiator.
UINT8 handle_of(const tBIP_CL_CB* c) { return c == &bip_cb.cl[1] ? BIP_HANDLE_REF_CONN : BIP_HANDLE_INITIATOR; }
// The event that a file call-back gives back with its answer, which routes the answer to this
// role. For handle 6 and BIP_CMD_CI_WRITE the low byte is (6 - 4) << 6 | 3 = 0x83.
UINT16 ci_event(const tBIP_CL_CB* c, UINT8 cmd) { return bip_msg_event(handle_of(c), cmd); }

void free_obx_pkt(BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tBIP_OBX_MSG*>(p_msg);
  if (p->p_pkt != nullptr) GKI_freebuf(p->p_pkt);
  // Cleared because bip_cl_sm_execute calls this again after the action; without it the packet
  // would be freed twice.
  p->p_pkt = nullptr;
}

// Runs a command at once, nested in the current action, and under the state as it stands now: a
// command that state does not list is dropped. The nested command may end in act_closed and wipe
// the block, so callers return straight afterwards.
void run_internal(tBIP_CL_CB* c, UINT8 cmd) {
  tBIP_OBX_MSG rec = {};
  rec.hdr.event = ci_event(c, cmd);
  bip_cl_sm_execute(handle_of(c), cmd, &rec.hdr);
}

void free_reader(tBIP_CL_CB* c) {
  if (c->p_obj != nullptr) {
    // The tables belong to the record, so they go before the record itself. Reader and record are
    // released together because the reader was set up to fill this record.
    bip_xml_free(c->p_obj);
    delete c->p_obj;
  }
  delete c->p_xp;
  c->p_obj = nullptr;
  c->p_xp = nullptr;
}

// The local file of the running operation: closed, and dropped when the operation did not end well.
void end_file(tBIP_CL_CB* c, bool drop) {
  // Makes a second call harmless, and covers operations that opened no file.
  if (c->fd == BIP_FS_NO_FD) return;
  // Discarding applies to GET files, which are written to a temporary; without the seek, the close
  // would give a partial file its final name. A PUT's source file is just closed.
  if (drop && (c->op_sts & BIP_OS_FILE) != 0 && c->b_op < BIP_OP_PUT_IMAGE && bip_cb.fs.seek != nullptr)
    bip_cb.fs.seek(c->fd, 0, BIP_FS_SEEK_DISCARD, c->app_id);
  if (bip_cb.fs.close != nullptr) bip_cb.fs.close(c->fd, c->app_id);
  c->fd = BIP_FS_NO_FD;
}

// Releases the waiting packet and the reader, then marks the connection free: act_get and act_put
// refuse a request while b_op is non-zero. It leaves the file open, so end_file has to come first.
void end_op(tBIP_CL_CB* c) {
  GOEP_FreeBuf(reinterpret_cast<void**>(&c->p_pkt));
  free_reader(c);
  c->b_op = 0;
  c->op_sts = 0;
}

// ----- Service search -----------------------------------------------------------------------------------
UINT16 search_uuid(const tBIP_CL_CB* c) {
  // The two secondary services have class ids of their own. Services 1-6 share the responder's id
  // and are told apart by the feature bits that sdp_cback checks.
  if (c->service == BIP_SVC_REF_OBJECTS) return kUuidRefObjects;
  if (c->service == BIP_SVC_ARCH_OBJECTS) return kUuidArchObjects;
  return kUuidResponder;
}

// The search reports nothing but a status, so the role comes from bip_cb.sdp_handle. The first
// record that fits is copied into a message and posted; with none, found stays FALSE and
// act_connect reports it. A role stopped during the search has service 0, hence no p_svc, and
// matches nothing.
void sdp_cback(UINT16 status) {
  const UINT8 handle = bip_cb.sdp_handle;
  tBIP_CL_CB* c = bip_cl_cb(handle);
  tBIP_SDP_MSG msg = {};
  tSDP_DISC_REC* p_rec = nullptr;
  const tBIP_SVC_INFO* p_svc = bip_svc_info(c->service);
  // p_rec is handed back as the starting point, so each continue below moves on to the next record
  // of the class instead of testing the same one again.
  while (status == SDP_SUCCESS && bip_cb.p_db != nullptr && p_svc != nullptr &&
         (p_rec = SDP_FindServiceInDb(bip_cb.p_db, search_uuid(c), p_rec)) != nullptr) {
    tSDP_PROTOCOL_ELEM elem = {};
    // A record without an RFCOMM channel number gives nothing to connect to.
    if (!SDP_FindProtocolListElemInRec(p_rec, UUID_PROTOCOL_RFCOMM, &elem) || elem.num_params == 0) continue;
    tBIP_SDP_INFO info = {};
    info.scn = static_cast<UINT8>(elem.params[0]);
    tSDP_DISC_ATTR* p_attr = SDP_FindAttributeInRec(p_rec, kAttrFunctions);
    // Type and length are checked before the union is read. An absent or odd attribute leaves
    // functions at 0, which act_connect replaces with the service's own set.
    if (p_attr != nullptr && p_attr->type() == UINT_DESC_TYPE && p_attr->len() == 4) info.functions = p_attr->attr_value.u32;
    if (handle == BIP_HANDLE_INITIATOR) {
      p_attr = SDP_FindAttributeInRec(p_rec, kAttrFeatures);
      if (p_attr != nullptr && p_attr->type() == UINT_DESC_TYPE && p_attr->len() == 2) info.features = p_attr->attr_value.u16;
      p_attr = SDP_FindAttributeInRec(p_rec, kAttrCapabilities);
      if (p_attr != nullptr && p_attr->type() == UINT_DESC_TYPE && p_attr->len() == 1) info.capabilities = p_attr->attr_value.u8;
      BIP_TRACE_DEBUG("features:x%x, service: %d/0x%x", info.features, c->service, p_svc->features);
      // One common feature bit is enough. A record offering 0x0002 for a service whose mask is
      // 0x0001 gives 0 and is passed over.
      if ((info.features & p_svc->features) == 0) continue;
    } else {
      // The peer may run several secondary services of the same class; the service ID saved by
      // bip_cl_start picks the right one. The length is compared first so that memcmp has a full
      // 16 bytes to read.
      p_attr = SDP_FindAttributeInRec(p_rec, ATTR_ID_SERVICE_ID);
      if (p_attr == nullptr || p_attr->len() != BIP_SERVICE_ID_LEN ||
          std::memcmp(p_attr->attr_value.array, bip_cb.service_id, BIP_SERVICE_ID_LEN) != 0)
        continue;
    }
    msg.found = TRUE;
    msg.info = info;
    break;
  }
  // A non-null p_db is what marks a search as running, for both roles, so it has to be released on
  // success and failure alike. The message holds its own copy of what was found.
  GOEP_FreeBuf(reinterpret_cast<void**>(&bip_cb.p_db));
  bip_cb.sdp_handle = 0;
  bip_post(handle, BIP_CMD_SDP_RESULT, &msg.hdr, sizeof(msg));
}

void act_start_sdp(tBIP_CL_CB* c, BT_HDR*) {
  const UINT8 handle = handle_of(c);
  // The two client roles share one database and one sdp_handle, so a second search is turned away.
  // The user then gets the error followed by BIP_EVT_CLOSED, as the stop ends the block.
  if (bip_cb.p_db != nullptr) {
    report_error(c, BIP_ERR_SDP_BUSY, BIP_ST_NO_RES);
    return run_internal(c, BIP_CMD_API_STOP);
  }
  bip_cb.p_db = static_cast<tSDP_DISCOVERY_DB*>(GKI_getbuf(kDiscDbSize));
  if (bip_cb.p_db != nullptr) {
    tBT_UUID uuid = {};
    uuid.len = 2;
    uuid.uu.uuid16 = search_uuid(c);
    const UINT16 primary[] = {ATTR_ID_SERVICE_CLASS_ID_LIST, ATTR_ID_PROTOCOL_DESC_LIST, ATTR_ID_SERVICE_NAME,
                              kAttrFunctions, kAttrCapabilities, kAttrFeatures, kAttrCapacity};
    const UINT16 secondary[] = {ATTR_ID_SERVICE_CLASS_ID_LIST, ATTR_ID_PROTOCOL_DESC_LIST, ATTR_ID_SERVICE_NAME,
                                kAttrFunctions, ATTR_ID_SERVICE_ID};
    const bool prim = handle == BIP_HANDLE_INITIATOR;
    // Set before the request, because sdp_cback reads it to learn whose search has ended.
    bip_cb.sdp_handle = handle;
    // The counts 7 and 5 are the lengths of the two arrays and must change with them. An attribute
    // that sdp_cback looks up has to be listed here to be fetched.
    if (SDP_InitDiscoveryDb(bip_cb.p_db, kDiscDbSize, 1, &uuid, prim ? 7 : 5, prim ? primary : secondary) &&
        SDP_ServiceSearchAttributeRequest(c->bd_addr, bip_cb.p_db, sdp_cback))
      return;
    // Undoes the claim on the shared search; otherwise later searches would be refused as busy.
    bip_cb.sdp_handle = 0;
    GOEP_FreeBuf(reinterpret_cast<void**>(&bip_cb.p_db));
  }
  report_error(c, BIP_ERR_NO_SERVICE, BIP_ST_FAIL);
  run_internal(c, BIP_CMD_API_STOP);
}

// ----- Connection ---------------------------------------------------------------------------------------
void act_connect(tBIP_CL_CB* c, BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tBIP_SDP_MSG*>(p_msg);
  const tBIP_SVC_INFO* p_svc = bip_svc_info(c->service);
  // The message comes either from sdp_cback or from bip_cl_start, when the caller already knew the
  // channel.
  if (!p->found || p_svc == nullptr) {
    report(c, BIP_EVT_SDP, const_cast<char*>(BIP_ERR_NO_SERVICE), BIP_ST_FAIL);
    return run_internal(c, BIP_CMD_API_STOP);
  }
  if (p->info.functions == 0) p->info.functions = p_svc->functions;  // no record read: the service's own
  report(c, BIP_EVT_SDP, &p->info, BIP_ST_OK);
  // Keeps what both the peer offers and the service allows; act_get and act_put test operations
  // against it. A peer offering 0x0003 on a service allowing 0x0006 leaves 0x0002.
  c->functions = p->info.functions & p_svc->functions;
  c->scn = p->info.scn;
  const UINT8 service_id = handle_of(c) == BIP_HANDLE_INITIATOR ? 25 : 26;
  GOEP_SetSecurityLevel(TRUE, "BIP", service_id, c->sec_mask, c->scn);
  BT_HDR* p_pkt = OBX_HdrInit(OBX_HANDLE_NULL, kReqPktSize);
  if (p_pkt != nullptr && OBX_AddTargetHdr(p_pkt, p_svc->target, sizeof p_svc->target) &&
      OBX_ConnectReq(c->bd_addr, c->scn, kMtu, bip_cl_obx_cback, &c->handle, p_pkt) == OBX_SUCCESS) {
    // The state changes only once the connect is under way. On the failure path below it is still
    // CS_IDLE, so the stop finishes at once without a Disconnect.
    c->state = BIP_CS_W4_CONN;
    return;
  }
  // A connect that was not accepted leaves the packet here, so it is freed here.
  if (p_pkt != nullptr) GKI_freebuf(p_pkt);
  report(c, BIP_EVT_CONNECTED, nullptr, BIP_ST_CONN_FAIL);
  run_internal(c, BIP_CMD_API_STOP);
}

void act_connected(tBIP_CL_CB* c, BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tBIP_OBX_MSG*>(p_msg);
  if (p->rsp_code != OBX_RSP_OK) {
    // The OBEX layer closes a refused connection itself; its close ends the block.
    report(c, BIP_EVT_CONNECTED, nullptr, BIP_ST_CONN_FAIL);
    // Replaces the CS_CONN that the state machine set just before this call, so that no request is
    // taken while the close is awaited.
    c->state = BIP_CS_CLOSING;
    return;
  }
  tBIP_CONN_INFO info = {};
  std::memcpy(info.bd_addr, c->bd_addr, BD_ADDR_LEN);
  info.peer_mtu = p->param.conn.mtu;
  info.service = c->service;
  report(c, BIP_EVT_CONNECTED, &info, BIP_ST_OK);
}

// Ends a Connect the user cannot or will not answer: the connect fails and the session closes.
void fail_auth(tBIP_CL_CB* c) {
  report(c, BIP_EVT_CONNECTED, nullptr, BIP_ST_CONN_FAIL);
  c->state = BIP_CS_CLOSING;
  OBX_DisconnectReq(c->handle, nullptr);
}

void act_password(tBIP_CL_CB* c, BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tBIP_OBX_MSG*>(p_msg);
  if (c->auth_answered) {
    // A challenge after our answer: the password was wrong. Asking again would go on forever.
    free_obx_pkt(p_msg);
    BIP_TRACE_WARNING("bip: the responder refused the password");
    return fail_auth(c);
  }
  UINT8 charset = 0, realm_len = 0, option = 0;
  UINT8* p_realm = nullptr;
  BOOLEAN userid = FALSE;
  // Bit 0 of the challenge's options asks for a user id: option 0x01 reports TRUE, 0x00 FALSE.
  // Without a readable challenge the user is still asked, with FALSE.
  if (p->p_pkt != nullptr && OBX_ReadChallenge(p->p_pkt, &charset, &p_realm, &realm_len, &option))
    userid = (option & 0x01) != 0;
  report(c, BIP_EVT_AUTH, &userid, BIP_ST_OK);
}

void act_auth(tBIP_CL_CB* c, BT_HDR* p_msg) {
  auto* p = static_cast<tBIP_PARAM_COPY*>(reinterpret_cast<tBIP_API_MSG*>(p_msg)->p_param);
  // No password: the user declines the challenge.
  if (p != nullptr && p->password_len != 0 &&
      OBX_AuthResponse(c->handle, p->password, p->password_len, p->userid_len != 0 ? p->userid : nullptr,
                       p->userid_len, FALSE) == OBX_SUCCESS) {
    // Lets act_password recognise a further challenge as a refusal of this answer.
    c->auth_answered = TRUE;
    return;
  }
  fail_auth(c);
}

// Stop: with a connection, Disconnect (its close ends the block); without one, CLOSE_CMPL at once.
void act_stop(tBIP_CL_CB* c, BT_HDR*) {
  // sec_conn goes from 1 to 2 when the secondary connection ends; other values are left alone.
  if (handle_of(c) == BIP_HANDLE_REF_CONN && bip_cb.sec_conn == 1) bip_cb.sec_conn = 2;
  // The initiator's secondary service serves the peer of this connection, so it is stopped along
  // with it.
  if (handle_of(c) == BIP_HANDLE_INITIATOR && bip_sr_cb(BIP_HANDLE_REF_SERVICE)->state != BIP_SS_NULL)
    BIP_StopRefService();
  // From CS_W4_CONN and CS_CONN the state machine sets CS_CLOSING before calling, which selects
  // the Disconnect. From CS_IDLE there is no session, and the block ends directly.
  if (c->state == BIP_CS_CLOSING && c->handle != OBX_HANDLE_NULL) {
    OBX_DisconnectReq(c->handle, nullptr);
    return;
  }
  run_internal(c, BIP_CMD_CLOSE_CMPL);
}

void act_closed(tBIP_CL_CB* c, BT_HDR*) {
  // The file goes first, while b_op and op_sts still tell whether it is an unfinished GET file to
  // discard.
  end_file(c, true);
  end_op(c);
  // Saved before the memset wipes it. The user is called last, when the block is back in its
  // unstarted state.
  tBIP_CBACK* p_cback = c->p_cback;
  const bool secondary = handle_of(c) == BIP_HANDLE_REF_CONN;
  std::memset(c, 0, sizeof(*c));
  // The memset leaves 0, which could be a real descriptor; end_file would then close a file this
  // role does not own.
  c->fd = BIP_FS_NO_FD;
  // The secondary connection that ends without a stop still counts as finished for GetStatus.
  if (secondary && bip_cb.sec_conn == 1) bip_cb.sec_conn = 2;
  if (p_cback != nullptr) p_cback(BIP_EVT_CLOSED, nullptr, BIP_ST_OK);
}

// An open answered during the close: its descriptor was never stored in c->fd, so end_file cannot
// see it and it is discarded and closed here before the block goes.
void act_close_ci_open(tBIP_CL_CB* c, BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tGOEP_OPEN_RSP*>(p_msg);
  if (p->status == BIP_FS_OK && bip_cb.fs.close != nullptr) {
    if (bip_cb.fs.seek != nullptr) bip_cb.fs.seek(static_cast<int>(p->fd), 0, BIP_FS_SEEK_DISCARD, c->app_id);
    bip_cb.fs.close(static_cast<int>(p->fd), c->app_id);
  }
  act_closed(c, p_msg);
}

void act_obx_close(tBIP_CL_CB* c, BT_HDR* p_msg) {
  free_obx_pkt(p_msg);
  // A file call-back still outstanding finishes the close when it answers.
  if ((c->op_sts & BIP_OS_CI) == 0) run_internal(c, BIP_CMD_CLOSE_CMPL);
}

// ----- GET ----------------------------------------------------------------------------------------------
bool send_get(tBIP_CL_CB* c) {
  BT_HDR* p_pkt = OBX_HdrInit(c->handle, kReqPktSize);
  if (p_pkt == nullptr) return false;
  // Only the first request carries the operation's headers; the ones that fetch further parts go
  // out bare. act_obx_evt clears BIP_OS_FIRST at the first response.
  if ((c->op_sts & BIP_OS_FIRST) != 0 && !bip_add_get_hdrs(p_pkt, c->b_op, &c->get)) {
    GKI_freebuf(p_pkt);
    report_error(c, BIP_ERR_XML, BIP_ST_FAIL);
    return false;
  }
  if (OBX_GetReq(c->handle, TRUE, p_pkt) != OBX_SUCCESS) {
    GKI_freebuf(p_pkt);
    report_error(c, BIP_ERR_GET, BIP_ST_NO_RES);
    return false;
  }
  // Tells act_abort that a response is due. The state machine clears it at the next OBEX command.
  c->op_sts |= BIP_OS_REQ;
  return true;
}

// GET 4-8 store their body in a file. GET 1-3 feed it to the XML reader, and GetStatus has no
// object to keep.
bool stores_to_file(UINT8 b_op) {
  return b_op == BIP_OP_GET_IMAGE || b_op == BIP_OP_GET_THUMB || b_op == BIP_OP_GET_ATTACH ||
         b_op == BIP_OP_GET_PARTIAL || b_op == BIP_OP_GET_MONITOR;
}

void act_get(tBIP_CL_CB* c, BT_HDR* p_msg) {
  auto* p_api = reinterpret_cast<tBIP_API_MSG*>(p_msg);
  auto* p = static_cast<tBIP_PARAM_COPY*>(p_api->p_param);
  const UINT8 b_op = p_api->b_op;
  const tBIP_OP_INFO* p_op = bip_op_info(b_op);
  BIP_TRACE_API("bip_ca_get ls:x%x op:x%x", c->op_sts, b_op);
  // One request at a time on the connection: a GetStatus ends with its first response, so it
  // never holds another operation up; while anything else runs every GET is refused.
  if (p == nullptr || p_op == nullptr || (c->functions & p_op->function) == 0 || c->b_op != 0) {
    report_error(c, BIP_ERR_GET, BIP_ST_NOT_AVAIL);
    return;
  }
  c->b_op = b_op;
  // The request is kept in the block because, for file operations, its headers are built only
  // after the open has been answered.
  c->get = p->get_req;
  c->op_sts = BIP_OS_FIRST;
  c->result = {};
  c->result.b_op = b_op;
  if (b_op <= BIP_OP_GET_PROPS) {
    c->p_obj = new (std::nothrow) tBIP_XML_OBJ();
    c->p_xp = new (std::nothrow) tBIP_XP_STATE();
    if (c->p_obj == nullptr || c->p_xp == nullptr) {
      // Frees whichever of the two allocations succeeded, as well as clearing the operation.
      end_op(c);
      return report_error(c, BIP_ERR_GET, BIP_ST_NO_RES);
    }
    bip_xp_init(c->p_xp, c->p_obj, kMaxListEntries);
  }
  if (stores_to_file(b_op)) {
    std::snprintf(c->file_name, sizeof c->file_name, "%s", p->get_req.local_file);
    // Set before the open, because the answer clears BIP_OS_CI. The request goes out from
    // act_ci_open, so a file that cannot be opened costs no exchange with the responder.
    c->op_sts |= BIP_OS_CI | BIP_OS_FILE;
    bip_cb.fs.open(c->file_name, BIP_FS_O_CREATE, 0, ci_event(c, BIP_CMD_CI_OPEN), c->app_id);
    return;
  }
  if (!send_get(c)) end_op(c);
}

// Ends the running GET with `code`: the operation event with what came, then event 9 on success.
void end_get(tBIP_CL_CB* c, UINT8 code) {
  c->result.rsp_code = code;
  c->result.final = TRUE;
  // A failed GET hands over no object: what was read of it is not the responder's object.
  c->result.p_obj = code == OBX_RSP_OK ? c->p_obj : nullptr;
  end_file(c, code != OBX_RSP_OK);
  // The event, the result and the object are taken out first, since end_op clears b_op and would
  // free the object. The report then finds the connection ready for another request.
  const UINT8 evt = bip_op_event(handle_of(c), c->b_op);
  tBIP_GET_RESULT result = c->result;
  tBIP_XML_OBJ* p_obj = c->p_obj;
  c->p_obj = nullptr;  // kept through the report
  end_op(c);
  report(c, evt, &result, TRUE);
  // The object lives just until the call-back returns; a user who needs it longer has to copy it,
  // tables included.
  if (p_obj != nullptr) {
    bip_xml_free(p_obj);
    delete p_obj;
  }
  if (code == OBX_RSP_OK) report(c, BIP_EVT_GET_DONE, nullptr, code);
}

void read_first_rsp(tBIP_CL_CB* c, BT_HDR* p_pkt) {
  UINT32 len = 0;
  if (OBX_ReadLengthHdr(p_pkt, &len)) c->result.length = len;
  UINT8* p_values[16] = {};
  UINT8 n = bip_read_app_params(p_pkt, "0123456789", p_values);  // up to ten items
  for (UINT8 i = 0; i < n && i < 16; ++i) {
    const UINT8* v = p_values[i];
    if (v == nullptr) continue;
    // The pointer is to the item's value; its tag and length are the two bytes in front.
    const UINT8 tag = v[-2], vlen = v[-1];
    UINT32 val = 0;
    // Values are big-endian: the bytes 01 2C give 0x012C = 300. At most four bytes are taken, so
    // val cannot overflow.
    for (UINT8 k = 0; k < vlen && k < 4; ++k) val = val << 8 | v[k];
    // Items whose length does not fit their tag are ignored, leaving the result's field at 0.
    if (tag == BIP_AP_NB_RETURNED_HANDLES && vlen == 2) c->result.nb_returned_handles = static_cast<UINT16>(val);
    if (tag == BIP_AP_TOTAL_SIZE && vlen == 4) c->result.total_size = val;
    if (tag == BIP_AP_END_FLAG && vlen == 1) c->result.end_flag = static_cast<UINT8>(val);
  }
  if (c->b_op == BIP_OP_GET_MONITOR) bip_read_img_handle_hdr(p_pkt, c->result.img_handle);
}

void act_obx_evt(tBIP_CL_CB* c, BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tBIP_OBX_MSG*>(p_msg);
  // Kept because a file answer comes later, when the packet's code is gone: act_ci_write and
  // act_ci_read use it to tell whether the responder still expects something.
  c->last_rsp = p->rsp_code;
  // The order of these tests matters. An abort's response ends the operation whatever its flags
  // say, a timeout is reported and leaves the operation as it is, and a postponed abort comes
  // before any use of the response's data.
  if (p->obx_event == OBX_ABORT_RSP_EVT) {
    free_obx_pkt(p_msg);
    end_file(c, true);
    end_op(c);
    return report(c, BIP_EVT_OP_DONE, nullptr, BIP_ST_OK);
  }
  if (p->obx_event == OBX_TIMEOUT_EVT) {
    free_obx_pkt(p_msg);
    return report(c, BIP_EVT_TIMEOUT, nullptr, BIP_ST_OK);
  }
  // The abort had to wait for this response, so that two requests were not under way at once. The
  // data is thrown away and the abort sent now.
  if ((c->op_sts & BIP_OS_ABORT) != 0) {
    free_obx_pkt(p_msg);
    return run_internal(c, BIP_CMD_SND_ABORT);
  }
  if (p->obx_event == OBX_GET_RSP_EVT && c->b_op != 0 && c->b_op < BIP_OP_PUT_IMAGE) {
    BIP_TRACE_DEBUG("bip_ca_proc_get_rsp b_op:%d, op_sts:%x", c->b_op, c->op_sts);
    const UINT8 code = p->rsp_code;
    if (p->p_pkt != nullptr && (c->op_sts & BIP_OS_FIRST) != 0) read_first_rsp(c, p->p_pkt);
    c->op_sts &= static_cast<UINT8>(~BIP_OS_FIRST);
    if (code != OBX_RSP_CONTINUE && code != OBX_RSP_OK) {
      free_obx_pkt(p_msg);
      return end_get(c, code);
    }
    UINT8* p_body = nullptr;
    UINT16 len = 0;
    BOOLEAN end = FALSE;
    // A response may lack a body, so its presence is checked first; after that, a failing read
    // means a malformed header and not an empty part.
    const bool has_body = p->p_pkt != nullptr && (OBX_CheckHdr(p->p_pkt, OBX_HI_BODY) != nullptr ||
                                                   OBX_CheckHdr(p->p_pkt, OBX_HI_BODY_END) != nullptr);
    if (has_body && OBX_ReadBodyHdr(p->p_pkt, &p_body, &len, &end) == 0) {
      free_obx_pkt(p_msg);
      return end_get(c, OBX_RSP_BAD_REQUEST);
    }
    if (c->p_xp != nullptr) {
      if (len > 0) {
        // The reader works in place on the packet's bytes, so the packet is freed only after this
        // call.
        const UINT8 r = bip_xp_parse(c->p_xp, p_body, len);
        if (r == BIP_XP_BAD) {
          free_obx_pkt(p_msg);
          report_error(c, BIP_ERR_XML, BIP_ST_FAIL);
          // After a Continue the responder still holds the operation open and has to be told.
          // After a final code there is nothing left to abort.
          if (code == OBX_RSP_CONTINUE) OBX_AbortReq(c->handle, nullptr);
          return end_get(c, OBX_RSP_BAD_REQUEST);
        }
      }
      free_obx_pkt(p_msg);
      if (code == OBX_RSP_OK && !c->p_xp->done) {
        // The last response came before the object's root element ended: no success.
        report_error(c, BIP_ERR_XML, BIP_ST_FAIL);
        return end_get(c, OBX_RSP_BAD_REQUEST);
      }
      if (code == OBX_RSP_OK) return end_get(c, code);
      // Shows the user the object as read so far, then asks for the next part; the record stays
      // with the block and keeps growing.
      c->result.p_obj = c->p_obj;
      c->result.final = FALSE;
      report(c, bip_op_event(handle_of(c), c->b_op), &c->result, FALSE);
      if (!send_get(c)) end_get(c, OBX_RSP_INTRNL_SRVR_ERR);
      return;
    }
    if (c->b_op == BIP_OP_GET_STATUS) {
      free_obx_pkt(p_msg);
      return end_get(c, code);  // its Continue is reported as it comes
    }
    if (len > 0 && c->fd != BIP_FS_NO_FD) {
      c->p_pkt = p->p_pkt;  // kept until the write is answered
      // p_body points into this packet. Clearing the message's pointer keeps the state machine
      // from freeing it under the running write; act_ci_write frees it.
      p->p_pkt = nullptr;
      c->result.bytes = len;
      c->last_rsp = code;
      c->op_sts |= BIP_OS_CI;
      bip_cb.fs.write(c->fd, p_body, len, ci_event(c, BIP_CMD_CI_WRITE), c->app_id);
      return;
    }
    free_obx_pkt(p_msg);
    // No body to store: a final code ends the GET, and a Continue just leads to the next request.
    if (code == OBX_RSP_OK) return end_get(c, code);
    if (!send_get(c)) end_get(c, OBX_RSP_INTRNL_SRVR_ERR);
    return;
  }
  if (p->obx_event == OBX_PUT_RSP_EVT && c->b_op >= BIP_OP_PUT_IMAGE) {
    const UINT8 code = p->rsp_code;
    tBIP_PUT_RESULT result = {};
    result.b_op = c->b_op;
    result.rsp_code = code;
    if (p->p_pkt != nullptr) bip_read_img_handle_hdr(p->p_pkt, result.img_handle);
    free_obx_pkt(p_msg);
    // A Continue asks for the next piece of the file. The packet is prepared first and the file is
    // read straight into its body, so room is the most that one read may bring.
    if (code == OBX_RSP_CONTINUE && (c->op_sts & BIP_OS_FILE) != 0) {
      c->p_pkt = OBX_HdrInit(c->handle, kPutPktSize);
      UINT16 room = kPutPktSize;
      c->p_body = c->p_pkt != nullptr ? OBX_AddBodyStart(c->p_pkt, &room) : nullptr;
      if (c->p_body == nullptr || room == 0) {
        OBX_AbortReq(c->handle, nullptr);
        end_file(c, false);
        const UINT8 b_op = c->b_op;
        end_op(c);
        result.b_op = b_op;
        return report(c, BIP_EVT_PUT_RESULT, &result, BIP_ST_NO_RES);
      }
      c->body_room = room;
      c->op_sts |= BIP_OS_CI;
      bip_cb.fs.read(c->fd, c->p_body, room, ci_event(c, BIP_CMD_CI_READ), c->app_id);
      return;
    }
    if (code == OBX_RSP_CONTINUE) {
      // No body to send: the final PUT goes.
      BT_HDR* p_pkt = OBX_HdrInit(c->handle, kReqPktSize);
      if (p_pkt != nullptr && OBX_PutReq(c->handle, TRUE, p_pkt) == OBX_SUCCESS) {
        c->op_sts |= BIP_OS_REQ;
        return;
      }
      if (p_pkt != nullptr) GKI_freebuf(p_pkt);
    }
    // Reached with the responder's final code, which becomes the status. A PUT's file is a source,
    // hence nothing to drop.
    end_file(c, false);
    end_op(c);
    return report(c, BIP_EVT_PUT_RESULT, &result, code);
  }
  // A response that matches no running operation, such as one arriving after the operation was
  // ended here, is dropped.
  free_obx_pkt(p_msg);
}

// ----- PUT ----------------------------------------------------------------------------------------------
bool has_file_body(UINT8 b_op) {
  // Decides three things together: whether act_put opens a file, whether a Length header may go
  // out, and whether the first PUT is already the final one.
  return b_op == BIP_OP_PUT_IMAGE || b_op == BIP_OP_PUT_THUMB || b_op == BIP_OP_PUT_ATTACH ||
         b_op == BIP_OP_START_PRINT;
}

// The first PUT: the operation's headers, and no body yet (the body follows the first Continue).
bool send_first_put(tBIP_CL_CB* c, INT32 length) {
  BT_HDR* p_pkt = OBX_HdrInit(c->handle, kReqPktSize);
  if (p_pkt == nullptr) return false;
  if (!bip_add_put_hdrs(p_pkt, c->b_op, &c->put)) {
    GKI_freebuf(p_pkt);
    report_error(c, BIP_ERR_XML, BIP_ST_FAIL);
    return false;
  }
  // A negative length means the size is not known; the header is then left out instead of being
  // sent as a huge unsigned number.
  if (length >= 0 && has_file_body(c->b_op)) OBX_AddLengthHdr(p_pkt, static_cast<UINT32>(length));
  // DeleteImage and StartArchive carry no body: their only PUT is final.
  const BOOLEAN final = has_file_body(c->b_op) ? FALSE : TRUE;
  if (OBX_PutReq(c->handle, final, p_pkt) != OBX_SUCCESS) {
    GKI_freebuf(p_pkt);
    report_error(c, BIP_ERR_PUT, BIP_ST_NO_RES);
    return false;
  }
  c->op_sts |= BIP_OS_REQ;
  return true;
}

void act_put(tBIP_CL_CB* c, BT_HDR* p_msg) {
  auto* p_api = reinterpret_cast<tBIP_API_MSG*>(p_msg);
  auto* p = static_cast<tBIP_PARAM_COPY*>(p_api->p_param);
  const UINT8 b_op = p_api->b_op;
  const tBIP_OP_INFO* p_op = bip_op_info(b_op);
  BIP_TRACE_API("bip_ca_put ls:x%x op:x%x", c->op_sts, b_op);
  if (p == nullptr || p_op == nullptr || (c->functions & p_op->function) == 0 || c->b_op != 0) {
    report_error(c, BIP_ERR_PUT, BIP_ST_NOT_AVAIL);
    return;
  }
  BIP_TRACE_DEBUG("map fn:x%x cb:x%x", p_op->function, c->functions);
  c->b_op = b_op;
  c->put = p->put_req;
  c->op_sts = 0;
  if (has_file_body(b_op)) {
    // An empty local_file falls back on the name sent to the peer: with name "a.jpg" alone,
    // "a.jpg" is also the file opened.
    std::snprintf(c->file_name, sizeof c->file_name, "%s", p->put_req.local_file[0] != 0 ? p->put_req.local_file
                                                                                         : p->put_req.name);
    c->op_sts |= BIP_OS_CI | BIP_OS_FILE;
    bip_cb.fs.open(c->file_name, BIP_FS_O_RDONLY, 0, ci_event(c, BIP_CMD_CI_OPEN), c->app_id);
    return;
  }
  if (!send_first_put(c, -1)) end_op(c);
}

void act_ci_open(tBIP_CL_CB* c, BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tGOEP_OPEN_RSP*>(p_msg);
  if (c->b_op == 0) return;
  // Nothing has gone to the responder yet, so the abort ends locally. The descriptor is stored
  // first so that end_file can discard and close the file.
  if ((c->op_sts & BIP_OS_ABORT) != 0) {
    if (p->status == BIP_FS_OK) c->fd = static_cast<int>(p->fd);
    end_file(c, true);
    end_op(c);
    return report(c, BIP_EVT_OP_DONE, nullptr, BIP_ST_OK);
  }
  if (p->status != BIP_FS_OK) {
    report_error(c, BIP_ERR_OPEN, BIP_ST_FAIL);
    const UINT8 b_op = c->b_op;
    end_op(c);
    // A PUT also gets its result event, so its user sees an end to the operation; for a GET the
    // error event is the only report.
    if (b_op >= BIP_OP_PUT_IMAGE) {
      tBIP_PUT_RESULT result = {};
      result.b_op = b_op;
      result.rsp_code = OBX_RSP_NOT_FOUND;
      report(c, BIP_EVT_PUT_RESULT, &result, OBX_RSP_NOT_FOUND);
    }
    return;
  }
  c->fd = static_cast<int>(p->fd);
  if (c->b_op >= BIP_OP_PUT_IMAGE) {
    if (send_first_put(c, static_cast<INT32>(p->file_size))) return;
    end_file(c, false);
    return end_op(c);
  }
  if (!send_get(c)) {
    end_file(c, true);
    end_op(c);
  }
}

void act_ci_read(tBIP_CL_CB* c, BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tGOEP_READ_RSP*>(p_msg);
  // A read answered after its PUT has ended has no packet left to fill.
  if (c->b_op < BIP_OP_PUT_IMAGE || c->p_pkt == nullptr) return;
  if ((c->op_sts & BIP_OS_ABORT) != 0) {
    GOEP_FreeBuf(reinterpret_cast<void**>(&c->p_pkt));
    return run_internal(c, BIP_CMD_SND_ABORT);
  }
  tBIP_PUT_RESULT result = {};
  result.b_op = c->b_op;
  // End of file is a good result too: it can bring the last bytes along with it.
  if (p->status != BIP_FS_OK && p->status != BIP_FS_EOF) {
    if (c->last_rsp == OBX_RSP_CONTINUE) OBX_AbortReq(c->handle, nullptr);
    end_file(c, false);
    end_op(c);
    result.rsp_code = OBX_RSP_INTRNL_SRVR_ERR;
    return report(c, BIP_EVT_PUT_RESULT, &result, BIP_ST_NO_RES);
  }
  // End of file makes this the last PUT, even with 0 bytes read; the body is then closed by an
  // empty end part.
  const BOOLEAN final = p->status == BIP_FS_EOF;
  // Holds the body to the room reserved in the packet: with room for 8000, a count of 9000 is
  // taken as 8000.
  const UINT16 n = p->bytes_read <= c->body_room ? p->bytes_read : c->body_room;
  BT_HDR* p_pkt = c->p_pkt;
  // Given up before the send, since an accepted packet belongs to OBEX and end_op would otherwise
  // free it as well.
  c->p_pkt = nullptr;
  if (!OBX_AddBodyEnd(p_pkt, c->p_body, n, final) || OBX_PutReq(c->handle, final, p_pkt) != OBX_SUCCESS) {
    GKI_freebuf(p_pkt);
    OBX_AbortReq(c->handle, nullptr);
    end_file(c, false);
    end_op(c);
    result.rsp_code = OBX_RSP_INTRNL_SRVR_ERR;
    return report(c, BIP_EVT_PUT_RESULT, &result, BIP_ST_NO_RES);
  }
  // The responder's next Continue starts the next read, so file and link take turns.
  c->op_sts |= BIP_OS_REQ;
}

void act_ci_write(tBIP_CL_CB* c, BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tGOEP_WRITE_RSP*>(p_msg);
  // Comes before the tests so that the packet is released on every path, including those that
  // return early.
  GOEP_FreeBuf(reinterpret_cast<void**>(&c->p_pkt));
  if (c->b_op == 0 || c->b_op >= BIP_OP_PUT_IMAGE) return;
  if ((c->op_sts & BIP_OS_ABORT) != 0) return run_internal(c, BIP_CMD_SND_ABORT);
  if (p->status != BIP_FS_OK) {
    if (c->last_rsp == OBX_RSP_CONTINUE) OBX_AbortReq(c->handle, nullptr);
    return end_get(c, OBX_RSP_INTRNL_SRVR_ERR);
  }
  // The response that brought these bytes decides: a final code ends the GET now that they are
  // stored, a Continue asks for more.
  if (c->last_rsp == OBX_RSP_OK) return end_get(c, OBX_RSP_OK);
  c->result.final = FALSE;
  report(c, bip_op_event(handle_of(c), c->b_op), &c->result, FALSE);
  // Without this, a last response with no body would report the previous part's bytes again.
  c->result.bytes = 0;
  if (!send_get(c)) end_get(c, OBX_RSP_INTRNL_SRVR_ERR);
}

// ----- Abort --------------------------------------------------------------------------------------------
void act_abort(tBIP_CL_CB* c, BT_HDR*) {
  if (c->b_op == 0) return report(c, BIP_EVT_OP_DONE, nullptr, BIP_ST_OK);
  // With no answer due, the abort goes at once. Otherwise it is only noted, and the OBEX response
  // or file answer that arrives next carries it out.
  if ((c->op_sts & (BIP_OS_REQ | BIP_OS_CI)) == 0) return run_internal(c, BIP_CMD_SND_ABORT);
  c->op_sts |= BIP_OS_ABORT;
}

void act_snd_abort(tBIP_CL_CB* c, BT_HDR*) {
  // Cleared so that the abort is not sent twice. When it is accepted, the file and the operation
  // stay until OBX_ABORT_RSP_EVT ends them in act_obx_evt; when refused, they end here.
  c->op_sts &= static_cast<UINT8>(~BIP_OS_ABORT);
  if (OBX_AbortReq(c->handle, nullptr) != OBX_SUCCESS) {
    end_file(c, true);
    end_op(c);
    report(c, BIP_EVT_OP_DONE, nullptr, BIP_ST_OK);
  }
}

// ----- State machine ------------------------------------------------------------------------------------
bool is_obx(UINT8 cmd) { return cmd >= BIP_CMD_OBX_CONN && cmd <= BIP_CMD_OBX_EVT; }
// Both range tests rest on the command numbers, 1-3 for file answers and 4-7 for OBEX, so a
// renumbered command could clear the wrong flag or be treated as holding a packet.
bool is_ci(UINT8 cmd) { return cmd >= BIP_CMD_CI_OPEN && cmd <= BIP_CMD_CI_WRITE; }

}  // namespace

void bip_cl_start(UINT8 handle, tBIP_API_MSG* p_msg) {
  tBIP_CL_CB* c = bip_cl_cb(handle);
  auto* p = static_cast<tBIP_PARAM_COPY*>(p_msg->p_param);
  if (p == nullptr) return;
  const tBIP_START_INITIATOR& s = p->init;
  if (c->state != BIP_CS_NULL) {
    // The answer goes to the call-back of the new request; the running role's own is not
    // disturbed.
    if (s.p_cback != nullptr) s.p_cback(BIP_EVT_STARTED, &handle, BIP_ST_STARTED);
    return;
  }
  const bool ok = handle == BIP_HANDLE_INITIATOR ? (s.service >= 1 && s.service <= 6)
                                                 : (s.service == BIP_SVC_REF_OBJECTS || s.service == BIP_SVC_ARCH_OBJECTS);
  // The file open call-back must be installed before a start, as act_get and act_put call it
  // without a test.
  if (!ok || bip_cb.fs.open == nullptr) {
    if (s.p_cback != nullptr) s.p_cback(BIP_EVT_STARTED, &handle, BIP_ST_BAD_SERVICE);
    return;
  }
  std::memset(c, 0, sizeof(*c));
  c->fd = BIP_FS_NO_FD;
  c->p_cback = s.p_cback;
  c->service = s.service;
  c->sec_mask = s.sec_mask;
  c->app_id = s.app_id;
  std::memcpy(c->bd_addr, s.bd_addr, BD_ADDR_LEN);
  // Saved outside the block for sdp_cback, which matches it against the peer's records.
  if (handle == BIP_HANDLE_REF_CONN) std::memcpy(bip_cb.service_id, p->con_ref.service_id, BIP_SERVICE_ID_LEN);
  report(c, BIP_EVT_STARTED, &handle, BIP_ST_OK);
  c->state = BIP_CS_IDLE;
  // With a known channel the search is skipped by feeding in a made-up result. Its functions stay
  // 0, so act_connect assumes the service's full set. The secondary connection always searches.
  if (handle == BIP_HANDLE_INITIATOR && s.scn != 0) {
    tBIP_SDP_MSG msg = {};
    msg.found = TRUE;
    msg.info.scn = s.scn;
    msg.hdr.event = bip_msg_event(handle, BIP_CMD_SDP_RESULT);
    bip_cl_sm_execute(handle, BIP_CMD_SDP_RESULT, &msg.hdr);
    return;
  }
  BT_HDR hdr = {};
  hdr.event = bip_msg_event(handle, BIP_CMD_API_START);
  bip_cl_sm_execute(handle, BIP_CMD_API_START, &hdr);
}

void bip_cl_sm_execute(UINT8 handle, UINT8 cmd, BT_HDR* p_msg) {
  tBIP_CL_CB* c = bip_cl_cb(handle);
  BIP_TRACE_EVENT("bip_cl_sm_execute handle:%d, event: 0x%x.%s, state: %s", handle, p_msg->event, bip_cmd_name(cmd),
                  state_name(c->state));
  // The awaited answer is here, so its flag is cleared before the action, which may set it again
  // for a new request or file call.
  if (is_obx(cmd)) c->op_sts &= static_cast<UINT8>(~BIP_OS_REQ);
  if (is_ci(cmd)) c->op_sts &= static_cast<UINT8>(~BIP_OS_CI);
  const UINT8 st = c->state;
  switch (st) {
    case BIP_CS_IDLE:
      if (cmd == BIP_CMD_API_START) act_start_sdp(c, p_msg);
      else if (cmd == BIP_CMD_SDP_RESULT) act_connect(c, p_msg);
      else if (cmd == BIP_CMD_API_STOP) act_stop(c, p_msg);
      else if (cmd == BIP_CMD_CLOSE_CMPL) act_closed(c, p_msg);
      break;
    case BIP_CS_W4_CONN:
      if (cmd == BIP_CMD_OBX_CONN) {
        // Set before the action, which moves on to CS_CLOSING itself if the connect was refused.
        c->state = BIP_CS_CONN;
        act_connected(c, p_msg);
      } else if (cmd == BIP_CMD_OBX_PSWD) {
        act_password(c, p_msg);
      } else if (cmd == BIP_CMD_API_AUTH) {
        act_auth(c, p_msg);
      } else if (cmd == BIP_CMD_OBX_CLOSE) {
        // Must precede the action: the CLOSE_CMPL it runs inside is not handled in CS_W4_CONN and
        // would be lost.
        c->state = BIP_CS_CLOSING;
        act_obx_close(c, p_msg);
      } else if (cmd == BIP_CMD_API_STOP) {
        c->state = BIP_CS_CLOSING;
        act_stop(c, p_msg);
      }
      break;
    case BIP_CS_CONN:
      if (cmd == BIP_CMD_API_GET) act_get(c, p_msg);
      else if (cmd == BIP_CMD_API_PUT) act_put(c, p_msg);
      else if (cmd == BIP_CMD_OBX_EVT) act_obx_evt(c, p_msg);
      else if (cmd == BIP_CMD_CI_OPEN) act_ci_open(c, p_msg);
      else if (cmd == BIP_CMD_CI_READ) act_ci_read(c, p_msg);
      else if (cmd == BIP_CMD_CI_WRITE) act_ci_write(c, p_msg);
      else if (cmd == BIP_CMD_API_ABORT) act_abort(c, p_msg);
      else if (cmd == BIP_CMD_SND_ABORT) act_snd_abort(c, p_msg);
      else if (cmd == BIP_CMD_OBX_CLOSE) {
        c->state = BIP_CS_CLOSING;
        act_obx_close(c, p_msg);
      } else if (cmd == BIP_CMD_API_STOP) {
        // act_stop sends its Disconnect only when it finds CS_CLOSING.
        c->state = BIP_CS_CLOSING;
        act_stop(c, p_msg);
      }
      break;
    case BIP_CS_CLOSING:
      // While closing, file answers complete the close that act_obx_close put off, and API
      // commands are ignored.
      if (cmd == BIP_CMD_CI_OPEN) act_close_ci_open(c, p_msg);
      else if (cmd == BIP_CMD_CI_READ || cmd == BIP_CMD_CI_WRITE || cmd == BIP_CMD_CLOSE_CMPL) act_closed(c, p_msg);
      else if (cmd == BIP_CMD_OBX_CLOSE) act_obx_close(c, p_msg);
      break;
    default:
      break;
  }
  BIP_TRACE_DEBUG("new state: %s, action: %d, event_ind:%d", state_name(c->state), cmd, handle - BIP_HANDLE_INITIATOR);
  // Frees a packet that no action took over, also when the state ignored the command. It uses
  // p_msg alone, as the block may have been wiped by now.
  if (is_obx(cmd)) free_obx_pkt(p_msg);
}
