// The imaging server roles (the responder's primary service and the initiator's secondary service):
// start with the offer checked, the service record and the OBEX server, the Target check of a
// Connect, the requests turned into user events, and the user's answers sent with their file
// bodies through the file call-backs.
#include <cstdio>
#include <cstring>

#include "stack/bip/bip_int.h"
#include "stack/btm/btm_acl.h"
#include "stack/btm/btm_sec.h"
#include "stack/goep/goep_api.h"

namespace {

// Runs both server roles as state machines, one control block each, from listening through an
// optional password step to connected and closing. bip_sr_start checks the offer and opens the
// service; from then on bip_sr_sm_execute takes OBEX events, the user's answers and file
// completions. A request is parsed, remembered in b_op and reported, and the user's answer starts
// the transfer: XML is built piece by piece, files move one packet at a time through bip_cb.fs.
// b_op must return to 0, through end_op, before the next request is accepted, and closing waits
// for a file call-back still under way.
constexpr UINT16 kMtu = 8153;
constexpr UINT16 kUuidProfile = 0x111A;
constexpr UINT16 kUuidResponder = 0x111B;
constexpr UINT16 kUuidArchObjects = 0x111C;
constexpr UINT16 kUuidRefObjects = 0x111D;
constexpr UINT16 kProfileVersion = 0x0100;
constexpr UINT16 kCodObjectTransfer = 0x1000;
// The function bits a secondary service may offer; start_ref_service masks the user's functions
// with this value or the next.
constexpr UINT32 kRefObjectsFunctions = 0x1000;
constexpr UINT32 kArchObjectsFunctions = 0x7E1;

const char* state_name(UINT8 st) {
  // The order must follow the BIP_SS_ values, because the state is the index.
  static const char* const kNames[] = {"SS_NULL", "SS_LISTEN", "SS_W4_CONN", "SS_CONN", "SS_CLOSING"};
  return st <= BIP_SS_CLOSING ? kNames[st] : "UNKNOWN BIP S STATE!";
}

// The place of the block in bip_cb tells the role, with index 1 for the responder as in bip_sr_cb.
// This still works after the block has been zeroed.
UINT8 handle_of(const tBIP_SR_CB* s) { return s == &bip_cb.sr[1] ? BIP_HANDLE_RESPONDER : BIP_HANDLE_REF_SERVICE; }
// The event code handed to a file call-back, so that its completion comes back to this role as the
// given command.
UINT16 ci_event(const tBIP_SR_CB* s, UINT8 cmd) { return bip_msg_event(handle_of(s), cmd); }

// Without a call-back the event is dropped.
void report(tBIP_SR_CB* s, UINT8 event, void* p_data, UINT8 status) {
  if (s->p_cback != nullptr) s->p_cback(event, p_data, status);
}
void report_error(tBIP_SR_CB* s, const char* p_text, UINT8 status) {
  report(s, BIP_EVT_ERROR, const_cast<char*>(p_text), status);
}

// Frees the packet if it is still attached. A handler that keeps it must clear p_pkt in the
// message, as the PUT branch of act_request does, or it would be freed twice.
void free_obx_pkt(BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tBIP_OBX_MSG*>(p_msg);
  if (p->p_pkt != nullptr) GKI_freebuf(p->p_pkt);
  p->p_pkt = nullptr;
}

typedef tOBX_STATUS(tRSP_FN)(tOBX_HANDLE, UINT8, BT_HDR*);
// A packet that was accepted belongs to the OBEX layer; after a failed call it is still ours and
// is freed here. Callers must not touch p_pkt afterwards in either case.
void respond(tBIP_SR_CB* s, tRSP_FN* fn, UINT8 code, BT_HDR* p_pkt) {
  if (fn(s->handle, code, p_pkt) != OBX_SUCCESS && p_pkt != nullptr) GKI_freebuf(p_pkt);
}

// Feeds the state machine a command of its own at once, without the queue. The record is a full
// zeroed OBEX message, so code that casts it finds a null packet.
void run_internal(tBIP_SR_CB* s, UINT8 cmd) {
  tBIP_OBX_MSG rec = {};
  rec.hdr.event = ci_event(s, cmd);
  bip_sr_sm_execute(handle_of(s), cmd, &rec.hdr);
}

// The parameter copy goes first, since the message holds the only pointer to it.
void free_rsp(tBIP_SR_CB* s) {
  if (s->p_rsp == nullptr) return;
  delete static_cast<tBIP_PARAM_COPY*>(s->p_rsp->p_param);
  GKI_freebuf(s->p_rsp);
  s->p_rsp = nullptr;
}

// The running operation ends; a file being written is dropped unless it was completed.
void end_op(tBIP_SR_CB* s, bool drop) {
  if (s->fd != BIP_FS_NO_FD) {
    // The discard needs an open descriptor, so it comes before the close. Operations from
    // BIP_OP_PUT_IMAGE up are those that write; a file being read is just closed.
    if (drop && s->b_op >= BIP_OP_PUT_IMAGE && bip_cb.fs.seek != nullptr)
      bip_cb.fs.seek(s->fd, 0, BIP_FS_SEEK_DISCARD, s->app_id);
    if (bip_cb.fs.close != nullptr) bip_cb.fs.close(s->fd, s->app_id);
    s->fd = BIP_FS_NO_FD;
  }
  GOEP_FreeBuf(reinterpret_cast<void**>(&s->p_pkt));
  free_rsp(s);
  // Cleared after the test above, which still needs to know the kind of operation. With 0 here the
  // next request can be taken.
  s->b_op = 0;
  s->op_sts &= BIP_OS_CI;  // an outstanding call-back is still to come
  s->cont = {};
  s->remaining = 0;
}

// ----- Start and stop -----------------------------------------------------------------------------------
void stop_service(tBIP_SR_CB* s) {
  // Undoes a start, complete or not: a record, server or channel that was not obtained is still
  // zero and is skipped, so open_service can call this after a failure at any step.
  end_op(s, true);
  if (s->handle != OBX_HANDLE_NULL) OBX_StopServer(s->handle);
  if (s->sdp_handle != 0) SDP_DeleteRecord(s->sdp_handle);
  // These ids must stay the ones start_responder and start_ref_service pass to open_service.
  BTM_SecClrService(handle_of(s) == BIP_HANDLE_RESPONDER ? 25 : 26);
  if (s->scn != 0) BTM_FreeSCN(s->scn);
  // This wipes the user's call-back too, so a caller that still has to report must save it first.
  std::memset(s, 0, sizeof(*s));
  s->fd = BIP_FS_NO_FD;
}

// Lays the value out with the most significant byte first in the given number of bytes: 0x1E1 with
// size 4 becomes 00 00 01 E1. The size may be at most 8.
bool add_uint_attr(UINT32 record, UINT16 id, UINT64 value, UINT8 size) {
  UINT8 bytes[8];
  for (int i = size - 1; i >= 0; --i, value >>= 8) bytes[i] = static_cast<UINT8>(value);
  return SDP_AddAttribute(record, id, UINT_DESC_TYPE, size, bytes) != FALSE;
}

// The part of a start both services share: the record with the service's own attributes
// (`add_attrs`), the OBEX server for `p_target` (every Target when it is empty) on s->scn, and the
// security entry. A failure undoes what was done and reports the start failed; FALSE then.
template <class AddAttrs>
bool open_service(tBIP_SR_CB* s, const char* p_name, UINT16 cls, const tOBX_TARGET& target, UINT8 sec_id,
                  UINT8 sec_mask, AddAttrs add_attrs) {
  const UINT8 handle = handle_of(s);
  UINT8 status = BIP_ST_OK;
  if (GOEP_Register(p_name, &s->sdp_handle, s->scn, 1, &cls, kUuidProfile, kProfileVersion) != GOEP_SUCCESS) {
    BIP_TRACE_ERROR("GOEP_Register failed!!");
    status = BIP_ST_FAIL;
  } else if (!add_attrs()) {
    BIP_TRACE_ERROR("registering SDP failed!!");
    status = BIP_ST_FAIL;
  } else {
    tOBX_TARGET t = target;
    tOBX_StartParams sp = {};
    sp.p_target = &t;
    sp.p_cback = bip_sr_obx_cback;
    sp.mtu = kMtu;
    sp.scn = s->scn;
    // One session per server, because the control block has room for one peer and one operation.
    sp.max_sessions = 1;
    if (OBX_StartServer(&sp, &s->handle) != OBX_SUCCESS) {
      BIP_TRACE_ERROR("start OBX server failed!!");
      status = BIP_ST_FAIL;
    }
  }
  if (status != BIP_ST_OK) {
    // Saved because stop_service zeroes the block; without it the failed start could not be
    // reported.
    tBIP_CBACK* p_cback = s->p_cback;
    stop_service(s);
    if (p_cback != nullptr) p_cback(BIP_EVT_STARTED, const_cast<UINT8*>(&handle), status);
    return false;
  }
  GOEP_SetSecurityLevel(FALSE, p_name, sec_id, sec_mask, s->scn);
  return true;
}

// The state is set before the report, so the user hears of the start when the role is already
// listening.
void listening(tBIP_SR_CB* s) {
  const UINT8 handle = handle_of(s);
  s->state = BIP_SS_LISTEN;
  report(s, BIP_EVT_STARTED, const_cast<UINT8*>(&handle), BIP_ST_OK);
}

void start_responder(tBIP_SR_CB* s, const tBIP_START_RESPONDER& r) {
  const UINT8 handle = BIP_HANDLE_RESPONDER;
  const char* p_why = nullptr;
  // Checked before the block is touched, so a refused offer leaves nothing to undo. The call-back
  // is taken from the request, as the block does not hold it yet.
  if (!bip_validate_responder(r.features, r.functions, r.capabilities, &p_why)) {
    BIP_TRACE_ERROR("%s", p_why);
    if (r.p_cback != nullptr) r.p_cback(BIP_EVT_STARTED, const_cast<UINT8*>(&handle), BIP_ST_BAD_SERVICE);
    return;
  }
  std::memset(s, 0, sizeof(*s));
  s->fd = BIP_FS_NO_FD;
  s->p_cback = r.p_cback;
  s->functions = r.functions;
  s->features = r.features;
  s->app_id = r.app_id;
  // A channel given by the user is taken as it is; 0 asks for one to be allocated.
  s->scn = r.scn != 0 ? r.scn : BTM_AllocateSCN();
  const tOBX_TARGET any = {};  // every Target reaches the Connect check
  // The lambda reads s->sdp_handle when it runs, which is after GOEP_Register has filled it in, so
  // the attributes go to the new record.
  const bool ok = open_service(s, r.service_name, kUuidResponder, any, 25, r.sec_mask, [&] {
    return add_uint_attr(s->sdp_handle, 0x0313, r.capacity, 8) &&
           add_uint_attr(s->sdp_handle, 0x0310, r.capabilities, 1) &&
           add_uint_attr(s->sdp_handle, 0x0312, r.functions, 4) && add_uint_attr(s->sdp_handle, 0x0311, r.features, 2);
  });
  if (!ok) return;
  if (r.cod_cmd != 0) {
    tGAP_COD cod = r.cod;
    GAP_SetDeviceClass(&cod, r.cod_cmd);
  }
  tGAP_COD service = {};
  service.service = kCodObjectTransfer;
  GAP_SetDeviceClass(&service, GAP_SET_COD_SERVICE_CLASS);
  listening(s);
}

void start_ref_service(tBIP_SR_CB* s, const tBIP_START_REF_SERVICE& r) {
  const UINT8 handle = BIP_HANDLE_REF_SERVICE;
  const bool ref = r.service == BIP_SVC_REF_OBJECTS;
  if (!ref && r.service != BIP_SVC_ARCH_OBJECTS) {
    if (r.p_cback != nullptr) r.p_cback(BIP_EVT_STARTED, const_cast<UINT8*>(&handle), BIP_ST_FAIL);
    return;
  }
  std::memset(s, 0, sizeof(*s));
  s->fd = BIP_FS_NO_FD;
  s->p_cback = r.p_cback;
  s->service = r.service;
  // Bits the service cannot have are dropped without an error: 0x1003 offered for the referenced
  // objects service leaves 0x1000. The record shows the masked value.
  s->functions = r.functions & (ref ? kRefObjectsFunctions : kArchObjectsFunctions);
  s->app_id = r.app_id;
  s->scn = r.scn != 0 ? r.scn : BTM_AllocateSCN();
  // Unlike the responder, this server is opened for one Target, the one of its service.
  tOBX_TARGET target = {};
  target.len = 16;
  std::memcpy(target.target, bip_svc_info(r.service)->target, 16);
  const bool ok = open_service(s, r.service_name, ref ? kUuidRefObjects : kUuidArchObjects, target, 26, r.sec_mask, [&] {
    return SDP_AddAttribute(s->sdp_handle, ATTR_ID_SERVICE_ID, UUID_DESC_TYPE, BIP_SERVICE_ID_LEN, r.service_id) &&
           add_uint_attr(s->sdp_handle, 0x0312, s->functions, 4);
  });
  if (ok) listening(s);
}

// ----- Connection ---------------------------------------------------------------------------------------
// The service a Connect asks for, with the functions then available; 0 when none of ours.
UINT8 verify_target(tBIP_SR_CB* s, BT_HDR* p_pkt) {
  UINT8* p_target = nullptr;
  UINT16 len = 0;
  UINT8 service = 0;
  // With no packet or no Target header the service stays 0, which the tests below turn into a
  // refusal.
  if (p_pkt != nullptr && OBX_ReadTargetHdr(p_pkt, &p_target, &len, 0)) service = bip_svc_by_target(p_target, len);
  const tBIP_SVC_INFO* p_svc = bip_svc_info(service);
  // The responder takes a known service that shares a feature bit with its offer; the secondary
  // service takes just the one it was started for.
  if (handle_of(s) == BIP_HANDLE_RESPONDER) {
    if (p_svc == nullptr || (p_svc->features & s->features) == 0) service = 0;
  } else if (service != s->service) {
    service = 0;
  }
  BIP_TRACE_EVENT("bip_verify_target service:%d, sup_ft:x%x, sup_fns:x%x", service, s->features, s->functions);
  // Leaves the functions that both the service defines and the user offered. If the service has
  // 0x1E1 and the offer is 0x0E1, 0x0E1 remains; requests are later checked against this value.
  s->avail = service != 0 ? (bip_svc_info(service)->functions & s->functions) : 0;
  return service;
}

void act_connect(tBIP_SR_CB* s, BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tBIP_OBX_MSG*>(p_msg);
  const UINT8 service = verify_target(s, p->p_pkt);
  if (service == 0) {
    s->state = BIP_SS_LISTEN;
    return respond(s, OBX_ConnectRsp, OBX_RSP_SERVICE_UNAVL, nullptr);
  }
  s->service = service;
  s->peer_mtu = p->param.conn.mtu;
  std::memcpy(s->bd_addr, p->param.conn.peer_addr, BD_ADDR_LEN);
  BT_HDR* p_rsp = nullptr;
  if (handle_of(s) == BIP_HANDLE_RESPONDER) {
    // A server of one fixed Target (the secondary service) gets its Who from the OBEX layer.
    p_rsp = OBX_HdrInit(s->handle, OBX_MIN_MTU);
    // When no packet could be had, the Connect is still accepted, but without a Who header.
    if (p_rsp != nullptr) OBX_AddWhoHdr(p_rsp, bip_svc_info(service)->target, 16);
  }
  respond(s, OBX_ConnectRsp, OBX_RSP_OK, p_rsp);
  tBIP_CONN_INFO info = {};
  std::memcpy(info.bd_addr, s->bd_addr, BD_ADDR_LEN);
  info.peer_mtu = s->peer_mtu;
  info.service = service;
  // Set before the report, so that BIP_CheckService already shows the connection when the user is
  // told.
  s->state = BIP_SS_CONN;
  report(s, BIP_EVT_CONNECTED, &info, BIP_ST_OK);
}

// Asks the user for a password after the Target check. The answer comes back through BIP_Auth and
// act_auth, while the state machine waits in BIP_SS_W4_CONN.
void act_password(tBIP_SR_CB* s, BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tBIP_OBX_MSG*>(p_msg);
  if (verify_target(s, p->p_pkt) == 0) {
    // A Target we do not serve is not shown to the user; the challenge is answered with no
    // password.
    OBX_Password(s->handle, nullptr, 0, nullptr, 0);
    return;
  }
  UINT8* p_userid = nullptr;
  UINT8 userid_len = 0, option = 0;
  BOOLEAN challenged = FALSE;
  if (p->p_pkt != nullptr) OBX_ReadAuthParams(p->p_pkt, &p_userid, &userid_len, &challenged, &option);
  // Bit 0 of the option tells the user whether a user id is wanted as well.
  BOOLEAN userid = (option & 0x01) != 0;
  report(s, BIP_EVT_AUTH, &userid, BIP_ST_OK);
}

void act_auth(tBIP_SR_CB* s, BT_HDR* p_msg) {
  auto* p = static_cast<tBIP_PARAM_COPY*>(reinterpret_cast<tBIP_API_MSG*>(p_msg)->p_param);
  if (p == nullptr) return;
  // An empty password or user id goes on as a null pointer. The strings lie in the parameter copy,
  // which proc_btu_event frees once this handler returns.
  OBX_Password(s->handle, p->password_len != 0 ? p->password : nullptr, p->password_len,
               p->userid_len != 0 ? p->userid : nullptr, p->userid_len);
}

void act_closed(tBIP_SR_CB* s, BT_HDR*) {
  end_op(s, true);
  // end_op leaves the call-back flag standing; with the connection gone the next one starts with
  // no flags at all.
  s->op_sts = 0;
  if (handle_of(s) == BIP_HANDLE_RESPONDER) s->service = 0;  // the secondary service keeps its one service
  s->avail = 0;
  std::memset(s->bd_addr, 0, BD_ADDR_LEN);
  s->state = BIP_SS_LISTEN;
  // While a started print or archive job is marked by sec_conn 1, losing the primary connection
  // also takes down our client connection to the peer.
  if (handle_of(s) == BIP_HANDLE_RESPONDER && bip_cb.sec_conn == 1 &&
      bip_cl_cb(BIP_HANDLE_REF_CONN)->state != BIP_CS_NULL)
    BIP_DisconRefService();
  report(s, BIP_EVT_CLOSED, nullptr, BIP_ST_OK);
  // Stopping waits until the close has been reported. The call-back is carried over the zeroing,
  // since stop_service would otherwise lose it.
  if (s->stop_after_close) {
    tBIP_CBACK* p_cback = s->p_cback;
    stop_service(s);
    s->p_cback = p_cback;
  }
}

// ----- GET ----------------------------------------------------------------------------------------------
BT_HDR* new_rsp(tBIP_SR_CB* s) {
  // Uses the peer's packet size when it lies between 255 and kMtu, and kMtu otherwise: 1024 gives
  // 1024, while 0 or 20000 gives 8153.
  const UINT16 size = s->peer_mtu >= 255 && s->peer_mtu < kMtu ? s->peer_mtu : kMtu;
  return OBX_HdrInit(s->handle, size);
}

// Ends the operation before answering, so the client's next request finds the server free. A file
// open for reading is closed, not discarded, as b_op is below the PUT range.
void get_fail(tBIP_SR_CB* s, UINT8 code) {
  end_op(s, true);
  respond(s, OBX_GetRsp, code, nullptr);
}

// The next response of an XML object: the body from where the last one ended.
void send_xml(tBIP_SR_CB* s) {
  auto* p = static_cast<tBIP_PARAM_COPY*>(s->p_rsp->p_param);
  BT_HDR* p_pkt = new_rsp(s);
  if (p_pkt == nullptr) return get_fail(s, OBX_RSP_INTRNL_SRVR_ERR);
  // The start of the object shows in an untouched resume position together with send_len_first.
  // The flag is cleared next, so the list headers go out with the first packet alone.
  const bool first = s->cont.group == 0 && s->cont.index == 0 && s->send_len_first;
  s->send_len_first = FALSE;
  if (first && s->b_op == BIP_OP_GET_LIST && p->get_rsp.p_list != nullptr) {
    // The number of entries with the high byte first: 300 entries give 01 2C.
    UINT8 nb[2] = {static_cast<UINT8>(p->list.num_entries >> 8), static_cast<UINT8>(p->list.num_entries)};
    const tOBX_TRIPLET items[] = {{BIP_AP_NB_RETURNED_HANDLES, 2, nb}};
    UINT8 room[600];
    tXML_BUF desc = {room, room + sizeof room, FALSE};
    if (!OBX_AddAppParamHdr(p_pkt, items, 1) || bip_bld_handles_desc(&p->list.filter, &desc) != BIP_BLD_DONE ||
        !OBX_AddByteStrHdr(p_pkt, BIP_HI_IMG_DESCR, room, static_cast<UINT16>(desc.p_cur - room))) {
      // The packet is not yet in the control block, so end_op would not free it; each failure path
      // here has to.
      GKI_freebuf(p_pkt);
      report_error(s, BIP_ERR_XML, BIP_ST_FAIL);
      return get_fail(s, OBX_RSP_INTRNL_SRVR_ERR);
    }
  }
  UINT16 room = 0;
  UINT8* p_body = OBX_AddBodyStart(p_pkt, &room);
  if (p_body == nullptr || room == 0) {
    GKI_freebuf(p_pkt);
    return get_fail(s, OBX_RSP_INTRNL_SRVR_ERR);
  }
  tXML_BUF buf = {p_body, p_body + room, FALSE};
  // Stays invalid when the user's answer lacks the object for this operation, which ends the GET
  // with an error.
  UINT8 r = BIP_BLD_INVALID;
  // The builder notes in s->cont where it stopped for lack of room, and the next call goes on from
  // there.
  if (s->b_op == BIP_OP_GET_CAPS && p->get_rsp.p_caps != nullptr) r = bip_bld_img_caps(&p->caps, &buf, &s->cont);
  else if (s->b_op == BIP_OP_GET_LIST && p->get_rsp.p_list != nullptr) r = bip_bld_img_list(&p->list, &buf, &s->cont);
  else if (s->b_op == BIP_OP_GET_PROPS && p->get_rsp.p_props != nullptr) r = bip_bld_img_props(&p->props, &buf, &s->cont);
  if (r == BIP_BLD_INVALID) {
    GKI_freebuf(p_pkt);
    report_error(s, BIP_ERR_XML, BIP_ST_FAIL);
    return get_fail(s, OBX_RSP_INTRNL_SRVR_ERR);
  }
  const bool done = r == BIP_BLD_DONE;
  OBX_AddBodyEnd(p_pkt, p_body, static_cast<UINT16>(buf.p_cur - p_body), done ? TRUE : FALSE);
  if (done) {
    // The packet is a local here, so end_op leaves it alone. It does free the user's answer, so p
    // must not be used below.
    end_op(s, false);
    respond(s, OBX_GetRsp, OBX_RSP_OK, p_pkt);
    return report(s, BIP_EVT_OP_DONE, nullptr, BIP_ST_OK);
  }
  // The client's next GET leads act_request back here for the rest.
  respond(s, OBX_GetRsp, OBX_RSP_CONTINUE, p_pkt);
}

// The next response of a file: read into the body space of a new response.
void read_file(tBIP_SR_CB* s) {
  // For the first part get_ci_open has already made a packet with its headers; later parts start
  // with a fresh one.
  if (s->p_pkt == nullptr) {
    s->p_pkt = new_rsp(s);
    if (s->p_pkt == nullptr) return get_fail(s, OBX_RSP_INTRNL_SRVR_ERR);
  }
  UINT16 room = 0;
  s->p_body = OBX_AddBodyStart(s->p_pkt, &room);
  if (s->p_body == nullptr || room == 0) return get_fail(s, OBX_RSP_INTRNL_SRVR_ERR);
  // Keeps the read inside the requested part: with 100 bytes remaining and room for 900, 100 are
  // read.
  if (s->b_op == BIP_OP_GET_PARTIAL && s->remaining < room) room = static_cast<UINT16>(s->remaining);
  s->body_room = room;
  // Raised before the call, because bip_sr_sm_execute clears it when the completion arrives. While
  // it is set, a further GET is refused.
  s->op_sts |= BIP_OS_CI;
  bip_cb.fs.read(s->fd, s->p_body, room, ci_event(s, BIP_CMD_CI_READ), s->app_id);
}

void act_get_rsp(tBIP_SR_CB* s, BT_HDR* p_msg) {
  auto* p_api = reinterpret_cast<tBIP_API_MSG*>(p_msg);
  auto* p = static_cast<tBIP_PARAM_COPY*>(p_api->p_param);
  // The answer must fit the running operation and be the first one for it; a kept p_rsp means one
  // is already being sent.
  if (p == nullptr || s->b_op == 0 || p_api->b_op != s->b_op || s->p_rsp != nullptr) {
    return report_error(s, BIP_ERR_GET_OP, BIP_ST_FAIL);
  }
  const UINT8 code = p->get_rsp.rsp_code;
  if (s->b_op == BIP_OP_GET_STATUS) {
    UINT8 answer = code;
    // With 0 the user leaves the status to us: sec_conn 1 means the job is still running and gives
    // CONTINUE, 2 gives OK and resets the mark, anything else means no job was started.
    if (answer == 0) {
      if (bip_cb.sec_conn == 1) {
        answer = OBX_RSP_CONTINUE;
      } else if (bip_cb.sec_conn == 2) {
        answer = OBX_RSP_OK;
        bip_cb.sec_conn = 0;
      } else {
        answer = OBX_RSP_PRECONDTN_FAILED;
      }
    }
    end_op(s, false);
    return respond(s, OBX_GetRsp, answer, nullptr);
  }
  // A refusal by the user goes to the client as it is, and a code left at 0 becomes an internal
  // error.
  if (code != OBX_RSP_OK) return get_fail(s, code == 0 ? OBX_RSP_INTRNL_SRVR_ERR : code);
  // The answer is kept until the object is sent whole.
  auto* p_keep = static_cast<tBIP_API_MSG*>(GKI_getbuf(sizeof(tBIP_API_MSG)));
  if (p_keep == nullptr) return get_fail(s, OBX_RSP_INTRNL_SRVR_ERR);
  *p_keep = *p_api;
  // Ownership moves to the kept message. Otherwise proc_btu_event would delete the copy when this
  // handler returns, while s->p_rsp still needs it for later packets.
  p_api->p_param = nullptr;  // now the kept answer's
  s->p_rsp = p_keep;
  // Operations up to BIP_OP_GET_PROPS answer with XML built here; the ones after it send a file.
  if (s->b_op <= BIP_OP_GET_PROPS) {
    s->cont = {};
    s->send_len_first = TRUE;
    return send_xml(s);
  }
  if (p->get_rsp.file_name[0] == '\0') {
    report_error(s, BIP_ERR_OPEN, BIP_ST_FAIL);
    return get_fail(s, OBX_RSP_NOT_FOUND);
  }
  // The rest follows in get_ci_open once the file system reports back.
  s->op_sts |= BIP_OS_CI | BIP_OS_FILE;
  bip_cb.fs.open(p->get_rsp.file_name, BIP_FS_O_RDONLY, 0, ci_event(s, BIP_CMD_CI_OPEN), s->app_id);
}

void get_ci_open(tBIP_SR_CB* s, const tGOEP_OPEN_RSP* p) {
  if (p->status != BIP_FS_OK) {
    report_error(s, BIP_ERR_OPEN, BIP_ST_FAIL);
    return get_fail(s, OBX_RSP_NOT_FOUND);
  }
  s->fd = static_cast<int>(p->fd);
  const INT32 size = static_cast<INT32>(p->file_size);
  s->p_pkt = new_rsp(s);
  if (s->p_pkt == nullptr) return get_fail(s, OBX_RSP_INTRNL_SRVR_ERR);
  auto* q = static_cast<tBIP_PARAM_COPY*>(s->p_rsp->p_param);
  // The length is added when the size is known; a negative size leaves the header out.
  if (s->b_op == BIP_OP_GET_IMAGE && size >= 0) OBX_AddLengthHdr(s->p_pkt, static_cast<UINT32>(size));
  if (s->b_op == BIP_OP_GET_MONITOR) bip_add_img_handle_hdr(s->p_pkt, q->get_rsp.img_handle);
  if (s->b_op == BIP_OP_GET_PARTIAL) {
    UINT32 len = 0;
    UINT8 end_flag = 0;
    // Fits the part to the real size of the file, which is not known before this point.
    bip_partial_span(size, s->partial_offset, s->partial_length, &len, &end_flag);
    const UINT32 offset = s->partial_offset;
    OBX_AddLengthHdr(s->p_pkt, len);
    UINT8 total[4] = {static_cast<UINT8>(p->file_size >> 24), static_cast<UINT8>(p->file_size >> 16),
                      static_cast<UINT8>(p->file_size >> 8), static_cast<UINT8>(p->file_size)};
    UINT8 end[1] = {end_flag};
    const tOBX_TRIPLET items[] = {{BIP_AP_TOTAL_SIZE, 4, total}, {BIP_AP_END_FLAG, 1, end}};
    OBX_AddAppParamHdr(s->p_pkt, items, 2);
    // Counts down the bytes still owed; read_file and get_ci_read stop the transfer by it.
    s->remaining = len;
    if (bip_cb.fs.seek != nullptr) bip_cb.fs.seek(s->fd, static_cast<INT32>(offset), BIP_FS_SEEK_SET, s->app_id);
    // For an offset at or past the end there is nothing to read, so the answer is finished here
    // with an empty end of body and no file read.
    if (len == 0) {
      BT_HDR* p_pkt = s->p_pkt;
      // Taken out of the block, or end_op would free the packet that is about to be sent.
      s->p_pkt = nullptr;
      OBX_AddBodyEnd(p_pkt, nullptr, 0, TRUE);
      end_op(s, false);
      respond(s, OBX_GetRsp, OBX_RSP_OK, p_pkt);
      return report(s, BIP_EVT_OP_DONE, nullptr, BIP_ST_OK);
    }
  }
  read_file(s);
}

void get_ci_read(tBIP_SR_CB* s, const tGOEP_READ_RSP* p) {
  // With no packet waiting, this completion belongs to a read that has since been given up.
  if (s->p_pkt == nullptr) return;
  if (p->status != BIP_FS_OK && p->status != BIP_FS_EOF) return get_fail(s, OBX_RSP_INTRNL_SRVR_ERR);
  // Bounds the reported count by what was asked for, as it becomes the length of the body header.
  UINT16 n = p->bytes_read <= s->body_room ? p->bytes_read : s->body_room;
  bool last = p->status == BIP_FS_EOF;
  if (s->b_op == BIP_OP_GET_PARTIAL) {
    // With 300 bytes owed and a room of 200, the first read leaves 100 and answers CONTINUE; the
    // next one, capped to 100, reaches 0 and ends the object even if the file goes on.
    s->remaining -= n <= s->remaining ? n : s->remaining;
    if (s->remaining == 0) last = true;
  }
  BT_HDR* p_pkt = s->p_pkt;
  // Detached for the same reason as in get_ci_open: end_op frees what the block still holds.
  s->p_pkt = nullptr;
  OBX_AddBodyEnd(p_pkt, s->p_body, n, last ? TRUE : FALSE);
  if (last) {
    end_op(s, false);
    respond(s, OBX_GetRsp, OBX_RSP_OK, p_pkt);
    return report(s, BIP_EVT_OP_DONE, nullptr, BIP_ST_OK);
  }
  // The file stays open, and the next GET reaches read_file again.
  respond(s, OBX_GetRsp, OBX_RSP_CONTINUE, p_pkt);
}

// ----- PUT ----------------------------------------------------------------------------------------------
void put_fail(tBIP_SR_CB* s, UINT8 code) {
  end_op(s, true);
  respond(s, OBX_PutRsp, code, nullptr);
}

bool pkt_has_body(BT_HDR* p_pkt) {
  // Looks for either form, since the last piece of an object comes in an end-of-body header.
  return p_pkt != nullptr && (OBX_CheckHdr(p_pkt, OBX_HI_BODY) != nullptr || OBX_CheckHdr(p_pkt, OBX_HI_BODY_END) != nullptr);
}

// Writes the body of the held packet, or answers at once when it has none.
void write_held(tBIP_SR_CB* s) {
  UINT8* p_body = nullptr;
  UINT16 len = 0;
  BOOLEAN end = FALSE;
  if (pkt_has_body(s->p_pkt)) {
    if (OBX_ReadBodyHdr(s->p_pkt, &p_body, &len, &end) == 0) return put_fail(s, OBX_RSP_BAD_REQUEST);
    // The packet is kept while the write runs, because p_body points into it; put_ci_write frees
    // it afterwards. An empty body has nothing to write and falls through.
    if (len > 0) {
      s->op_sts |= BIP_OS_CI;
      bip_cb.fs.write(s->fd, p_body, len, ci_event(s, BIP_CMD_CI_WRITE), s->app_id);
      return;
    }
  }
  GOEP_FreeBuf(reinterpret_cast<void**>(&s->p_pkt));
  // More packets are to come, so the client is asked for the next one. It gets this answer only
  // after the write has finished, which holds it to the speed of the file system.
  if ((s->op_sts & BIP_OS_FINAL) == 0) return respond(s, OBX_PutRsp, OBX_RSP_CONTINUE, nullptr);
  // The object is whole: its file takes its name, and the user gives the final answer.
  if (s->fd != BIP_FS_NO_FD && bip_cb.fs.close != nullptr) bip_cb.fs.close(s->fd, s->app_id);
  s->fd = BIP_FS_NO_FD;
  // b_op stays set, as act_put_rsp still needs it to match the user's final answer.
  report(s, BIP_EVT_PUT_RECEIVED, &s->b_op, BIP_ST_OK);
}

void act_put_rsp(tBIP_SR_CB* s, BT_HDR* p_msg) {
  auto* p_api = reinterpret_cast<tBIP_API_MSG*>(p_msg);
  auto* p = static_cast<tBIP_PARAM_COPY*>(p_api->p_param);
  // Accepts an answer for the running PUT or a go-ahead with BIP_OP_PUT_CONTINUE; anything else is
  // reported back to the user and the client's exchange is left as it was.
  if (p == nullptr || s->b_op < BIP_OP_PUT_IMAGE || (p_api->b_op != s->b_op && p_api->b_op != BIP_OP_PUT_CONTINUE)) {
    return report_error(s, BIP_ERR_PUT_OP, BIP_ST_FAIL);
  }
  if (p_api->b_op == BIP_OP_PUT_CONTINUE) {
    // The go-ahead may name a file once. A second one would open another file for the same object.
    if ((s->op_sts & BIP_OS_FILE) != 0 || s->fd != BIP_FS_NO_FD) return report_error(s, BIP_ERR_PUT_OP, BIP_ST_FAIL);
    if (p->put_rsp.file_name[0] == '\0') {
      // No body is taken: the exchange goes on to its final packet.
      GOEP_FreeBuf(reinterpret_cast<void**>(&s->p_pkt));
      if ((s->op_sts & BIP_OS_FINAL) == 0) respond(s, OBX_PutRsp, OBX_RSP_CONTINUE, nullptr);
      else report(s, BIP_EVT_PUT_RECEIVED, &s->b_op, BIP_ST_OK);
      return;
    }
    // The first packet stays in s->p_pkt while the file is opened; put_ci_open then has it
    // written.
    s->op_sts |= BIP_OS_CI | BIP_OS_FILE;
    bip_cb.fs.open(p->put_rsp.file_name, BIP_FS_O_CREATE, 0, ci_event(s, BIP_CMD_CI_OPEN), s->app_id);
    return;
  }
  BT_HDR* p_pkt = nullptr;
  // A final answer with no code becomes an internal error, so the client always gets a real
  // response code.
  const UINT8 code = p->put_rsp.rsp_code != 0 ? p->put_rsp.rsp_code : OBX_RSP_INTRNL_SRVR_ERR;
  // Only a stored image or a display command returns a handle, and only when the answer is a good
  // one.
  if ((s->b_op == BIP_OP_PUT_IMAGE || s->b_op == BIP_OP_REMOTE_DISPLAY) && p->put_rsp.img_handle[0] != '\0' &&
      (code == OBX_RSP_OK || code == BIP_RSP_PARTIAL_CONTENT)) {
    p_pkt = OBX_HdrInit(s->handle, OBX_MIN_MTU);
    if (p_pkt != nullptr) bip_add_img_handle_hdr(p_pkt, p->put_rsp.img_handle);
  }
  // The object is whole when the final packet has come and its file is closed again. An answer
  // given earlier ends the transfer, and end_op then discards the unfinished file.
  const bool whole = (s->op_sts & BIP_OS_FINAL) != 0 && s->fd == BIP_FS_NO_FD;
  end_op(s, !whole || (code != OBX_RSP_OK && code != BIP_RSP_PARTIAL_CONTENT));
  s->op_sts = 0;
  respond(s, OBX_PutRsp, code, p_pkt);
}

void put_ci_open(tBIP_SR_CB* s, const tGOEP_OPEN_RSP* p) {
  if (p->status != BIP_FS_OK) {
    report_error(s, BIP_ERR_OPEN, BIP_ST_FAIL);
    return put_fail(s, OBX_RSP_INTRNL_SRVR_ERR);
  }
  s->fd = static_cast<int>(p->fd);
  write_held(s);
}

void put_ci_write(tBIP_SR_CB* s, const tGOEP_WRITE_RSP* p) {
  if (p->status != BIP_FS_OK) return put_fail(s, OBX_RSP_INTRNL_SRVR_ERR);
  // With the packet gone, write_held finds no body this time. It then asks for the next packet or,
  // after the final one, closes the file and tells the user.
  GOEP_FreeBuf(reinterpret_cast<void**>(&s->p_pkt));
  write_held(s);
}

// ----- Requests -----------------------------------------------------------------------------------------
void act_request(tBIP_SR_CB* s, BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tBIP_OBX_MSG*>(p_msg);
  switch (p->obx_event) {
    case OBX_DISCONNECT_REQ_EVT:
      return respond(s, OBX_DisconnectRsp, OBX_RSP_OK, nullptr);
    case OBX_ABORT_REQ_EVT:
      // An abort with nothing running is still answered with OK, but the user hears of it only
      // when an operation was really ended.
      if (s->b_op != 0) {
        end_op(s, true);
        report(s, BIP_EVT_ABORTED, nullptr, BIP_ST_OK);
      }
      return respond(s, OBX_AbortRsp, OBX_RSP_OK, nullptr);
    case OBX_SETPATH_REQ_EVT:
      return respond(s, OBX_SetPathRsp, OBX_RSP_BAD_REQUEST, nullptr);
    case OBX_ACTION_REQ_EVT:
      return respond(s, OBX_ActionRsp, OBX_RSP_BAD_REQUEST, nullptr);
    case OBX_GET_REQ_EVT: {
      if (s->b_op != 0) {
        // The next part of an object being sent.
        if (s->p_rsp != nullptr && s->b_op <= BIP_OP_GET_PROPS && (s->op_sts & BIP_OS_CI) == 0) return send_xml(s);
        // A file transfer goes on when its file is open and no read is under way. A GET that fits
        // neither case is refused without disturbing the operation.
        if (s->p_rsp != nullptr && s->fd != BIP_FS_NO_FD && (s->op_sts & BIP_OS_CI) == 0) return read_file(s);
        return respond(s, OBX_GetRsp, OBX_RSP_BAD_REQUEST, nullptr);
      }
      tBIP_SR_REQ req = {};
      const UINT8 code = bip_read_get_req(p->p_pkt, &req.b_op, &req.get);
      if (code != OBX_RSP_OK) return respond(s, OBX_GetRsp, code, nullptr);
      const tBIP_OP_INFO* p_op = bip_op_info(req.b_op);
      const UINT8 evt = bip_op_event(handle_of(s), req.b_op);
      // A known operation is still forbidden when this role has no event for it or the connected
      // service does not include its function.
      if (evt == 0 || (s->avail & p_op->function) == 0) return respond(s, OBX_GetRsp, OBX_RSP_FORBIDDEN, nullptr);
      s->b_op = req.b_op;
      s->op_sts = 0;
      free_rsp(s);
      // GetPartialImage keeps its part until the file is open.
      s->partial_offset = req.get.partial_offset;
      s->partial_length = req.get.partial_length;
      // Tells the user that no length is given, which is how a GET is reported.
      req.length = -1;
      // The record is on this stack, so the user has to copy what it needs before the call-back
      // returns.
      report(s, evt, &req, BIP_ST_OK);
      return;
    }
    case OBX_PUT_REQ_EVT: {
      const BOOLEAN final = p->param.put.final;
      if (s->b_op >= BIP_OP_PUT_IMAGE) {
        // The next packet of the object.
        if (s->p_pkt != nullptr || (s->op_sts & (BIP_OS_CI | BIP_OS_FINAL)) != 0)
          return respond(s, OBX_PutRsp, OBX_RSP_BAD_REQUEST, nullptr);
        // Remembered because the packet may be written much later; write_held looks at the flag
        // when the write is done.
        if (final) s->op_sts |= BIP_OS_FINAL;
        // The block takes the packet over. Clearing it in the message keeps free_obx_pkt from
        // freeing it at the end of the state machine.
        s->p_pkt = p->p_pkt;
        p->p_pkt = nullptr;
        if (s->fd != BIP_FS_NO_FD) return write_held(s);
        // Without a file, a packet with no body is simply acknowledged, or reported as received
        // when it is the final one.
        if (!pkt_has_body(s->p_pkt)) return write_held(s);
        return put_fail(s, OBX_RSP_BAD_REQUEST);  // a body nobody takes
      }
      if (s->b_op != 0) return respond(s, OBX_PutRsp, OBX_RSP_BAD_REQUEST, nullptr);
      tBIP_SR_REQ req = {};
      UINT8 code = bip_read_put_req(p->p_pkt, &req.b_op, &req.put);
      // The name comes from the peer, so GOEP_NameOk must accept it before the user sees it.
      if (code == OBX_RSP_OK && req.b_op == BIP_OP_PUT_IMAGE &&
          !GOEP_NameOk(req.put.name, static_cast<UINT16>(std::strlen(req.put.name))))
        code = OBX_RSP_BAD_REQUEST;
      if (code != OBX_RSP_OK) return respond(s, OBX_PutRsp, code, nullptr);
      const tBIP_OP_INFO* p_op = bip_op_info(req.b_op);
      const UINT8 evt = bip_op_event(handle_of(s), req.b_op);
      if (evt == 0 || (s->avail & p_op->function) == 0) return respond(s, OBX_PutRsp, OBX_RSP_FORBIDDEN, nullptr);
      UINT32 len = 0;
      // The length the client announces, or -1 when it sent none.
      req.length = OBX_ReadLengthHdr(p->p_pkt, &len) ? static_cast<INT32>(len) : -1;
      s->b_op = req.b_op;
      // Starts the flags afresh. For an object that fits one packet, the final mark is set right
      // here.
      s->op_sts = final ? BIP_OS_FINAL : 0;
      s->p_pkt = p->p_pkt;  // its body is written once the user names the file
      p->p_pkt = nullptr;
      // Marks a job as started, which a later status request reads in act_get_rsp, and keeps the
      // service id it came with.
      if (req.b_op == BIP_OP_START_PRINT || req.b_op == BIP_OP_START_ARCHIVE) {
        bip_cb.sec_conn = 1;
        std::memcpy(bip_cb.service_id, req.put.service_id, BIP_SERVICE_ID_LEN);
      }
      return report(s, evt, &req, BIP_ST_OK);
    }
    default:
      return;
  }
}

void act_ci(tBIP_SR_CB* s, UINT8 cmd, BT_HDR* p_msg) {
  if (s->b_op == 0) {
    // The operation ended while the call-back ran: a file it opened is closed.
    if (cmd == BIP_CMD_CI_OPEN) {
      auto* p = reinterpret_cast<tGOEP_OPEN_RSP*>(p_msg);
      if (p->status == BIP_FS_OK && bip_cb.fs.close != nullptr) {
        // Nobody will use this file any more, so it is discarded as end_op would do for a
        // broken-off write, and then closed.
        if (bip_cb.fs.seek != nullptr) bip_cb.fs.seek(static_cast<int>(p->fd), 0, BIP_FS_SEEK_DISCARD, s->app_id);
        bip_cb.fs.close(static_cast<int>(p->fd), s->app_id);
      }
    }
    return;
  }
  const bool put = s->b_op >= BIP_OP_PUT_IMAGE;
  if (cmd == BIP_CMD_CI_OPEN) {
    auto* p = reinterpret_cast<tGOEP_OPEN_RSP*>(p_msg);
    return put ? put_ci_open(s, p) : get_ci_open(s, p);
  }
  // The direction is tested too, so a late read completion cannot be taken for part of a PUT, nor
  // a write for part of a GET.
  if (cmd == BIP_CMD_CI_READ && !put) return get_ci_read(s, reinterpret_cast<tGOEP_READ_RSP*>(p_msg));
  if (cmd == BIP_CMD_CI_WRITE && put) return put_ci_write(s, reinterpret_cast<tGOEP_WRITE_RSP*>(p_msg));
}

// Both range tests need the command codes of their group to stay consecutive.
bool is_obx(UINT8 cmd) { return cmd >= BIP_CMD_OBX_CONN && cmd <= BIP_CMD_OBX_EVT; }
bool is_ci(UINT8 cmd) { return cmd >= BIP_CMD_CI_OPEN && cmd <= BIP_CMD_CI_WRITE; }

// Ends a connection, a service or both, depending on the state and the flag set by the API
// function.
void act_stop(tBIP_SR_CB* s, BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tBIP_API_MSG*>(p_msg);
  if (s->state == BIP_SS_CONN) {
    // The service cannot be taken down while its client is still connected, so the wish is noted
    // and act_closed carries it out after the close.
    if (p->flag == 0) s->stop_after_close = TRUE;
    s->state = BIP_SS_CLOSING;
    end_op(s, true);
    // The Disconnect response goes out unasked to end the session; the cleanup follows when the
    // state machine runs act_closed.
    respond(s, OBX_DisconnectRsp, OBX_RSP_SERVICE_UNAVL, nullptr);
    return;
  }
  if (p->flag != 0) return;  // no client to close
  tBIP_CBACK* p_cback = s->p_cback;
  stop_service(s);
  (void)p_cback;
}

}  // namespace

// Checks that features, functions and capabilities of a responder fit together. The first reason
// found is kept and put in p_why, an empty text on success, while the walk goes on to collect the
// allowed bits.
BOOLEAN bip_validate_responder(UINT16 features, UINT32 functions, UINT8 capabilities, const char** p_why) {
  struct Need {
    UINT16 feature;
    UINT32 functions;
    const char* why;
  };
  // One row per feature bit with the functions it requires. The rows must keep the order of the
  // services from BIP_SVC_IMAGE_PULL on, because the loop below uses the row number as an offset.
  static const Need kNeeds[] = {
      {0x0010, 0x1E1, "failed validating pull"},
      {0x0020, 0x10801, "failed validating advanced image print"},
      {0x0040, 0x12000, "failed validating automatic archive"},
      {0x0080, 0x41C0, "failed validating remote camera"},
      {0x0100, 0x33, "failed validating remote display"},
  };
  const char* why = nullptr;
  UINT32 allowed = 0;
  const UINT16 push = features & 0x000F;
  if (push != 0) {
    // At most one push bit may be set: 0x3 & 0x2 is 0x2 and fails, 0x4 & 0x3 is 0 and passes. Push
    // also needs both low function bits.
    if ((push & (push - 1)) != 0 || (functions & 0x3) != 0x3) why = "failed validating push";
    allowed |= bip_svc_info(BIP_SVC_IMAGE_PUSH)->functions | 0x3;
  }
  for (UINT8 i = 0; i < sizeof kNeeds / sizeof kNeeds[0]; ++i) {
    const Need& n = kNeeds[i];
    if ((features & n.feature) == 0) continue;
    if (why == nullptr && (functions & n.functions) != n.functions) why = n.why;
    // Besides the required functions, those the service table lists for this feature are allowed
    // too.
    allowed |= n.functions | bip_svc_info(static_cast<UINT8>(BIP_SVC_IMAGE_PULL + i))->functions;
  }
  // Refuses feature bits beyond the nine known ones, and functions that no offered feature
  // accounts for.
  if (why == nullptr && (features > 0x1FF || (functions & ~allowed) != 0)) why = "failed validating supported functions";
  if (why == nullptr) {
    // Each capability bit needs a feature that goes with it: capability 0x08, for example, is
    // refused unless feature 0x100 is offered. A capability bit that is not set asks for nothing.
    const bool ok = ((capabilities & 0x01) == 0 || (features & 0x1F) != 0) &&
                    ((capabilities & 0x02) == 0 || (features & 0x80) != 0) &&
                    ((capabilities & 0x04) == 0 || (features & 0x2F) != 0) &&
                    ((capabilities & 0x08) == 0 || (features & 0x100) != 0);
    if (!ok) {
      BIP_TRACE_ERROR("failed validating capabilities:x%x, features:x%x", capabilities, features);
      why = "failed validating capabilities";
    }
  }
  int targets = 0;
  // Each round clears the lowest set bit, so 0x0110 goes to 0x0100 and then 0, which counts two.
  for (UINT16 f = features & 0x1FF; f != 0; f &= static_cast<UINT16>(f - 1)) ++targets;
  BIP_TRACE_DEBUG("num_targets: %d", targets);
  // Catches an offer with no features and no functions, which passes the tests above.
  if (why == nullptr && targets == 0) why = "failed validating supported functions";
  if (p_why != nullptr) *p_why = why != nullptr ? why : "";
  return why == nullptr ? TRUE : FALSE;
}

void bip_sr_start(UINT8 handle, tBIP_API_MSG* p_msg) {
  tBIP_SR_CB* s = bip_sr_cb(handle);
  auto* p = static_cast<tBIP_PARAM_COPY*>(p_msg->p_param);
  if (p == nullptr) return;
  tBIP_CBACK* p_cback = handle == BIP_HANDLE_RESPONDER ? p->resp.p_cback : p->ref.p_cback;
  // A running service is left untouched. The call-back of the new request is told, not the one in
  // the block.
  if (s->state != BIP_SS_NULL) {
    if (p_cback != nullptr) p_cback(BIP_EVT_STARTED, &handle, BIP_ST_STARTED);
    return;
  }
  if (handle == BIP_HANDLE_RESPONDER) return start_responder(s, p->resp);
  start_ref_service(s, p->ref);
}

// Each state takes the commands it lists and ignores the rest, so a role that is not started
// ignores all of them.
void bip_sr_sm_execute(UINT8 handle, UINT8 cmd, BT_HDR* p_msg) {
  tBIP_SR_CB* s = bip_sr_cb(handle);
  BIP_TRACE_EVENT("bip_sr_sm_execute handle:%d, event: 0x%x.%s, state: %s", handle, p_msg->event, bip_cmd_name(cmd),
                  state_name(s->state));
  // Done before the switch, so that the handlers see the call-back as finished and may start the
  // next one.
  if (is_ci(cmd)) s->op_sts &= static_cast<UINT8>(~BIP_OS_CI);
  switch (s->state) {
    case BIP_SS_LISTEN:
    case BIP_SS_W4_CONN:
      if (cmd == BIP_CMD_OBX_CONN) {
        if (s->state == BIP_SS_LISTEN) act_connect(s, p_msg);
        else {
          // Here the Target was already checked in act_password, so the connection is taken over
          // without a second check or a response of our own.
          s->state = BIP_SS_CONN;
          auto* p = reinterpret_cast<tBIP_OBX_MSG*>(p_msg);
          s->peer_mtu = p->param.conn.mtu;
          std::memcpy(s->bd_addr, p->param.conn.peer_addr, BD_ADDR_LEN);
          tBIP_CONN_INFO info = {};
          std::memcpy(info.bd_addr, s->bd_addr, BD_ADDR_LEN);
          info.peer_mtu = s->peer_mtu;
          info.service = s->service;
          report(s, BIP_EVT_CONNECTED, &info, BIP_ST_OK);
        }
      } else if (cmd == BIP_CMD_OBX_PSWD && s->state == BIP_SS_LISTEN) {
        // From here BIP_Auth is accepted; in the listening state its command would be ignored.
        s->state = BIP_SS_W4_CONN;
        act_password(s, p_msg);
      } else if (cmd == BIP_CMD_API_AUTH && s->state == BIP_SS_W4_CONN) {
        act_auth(s, p_msg);
      } else if (cmd == BIP_CMD_API_STOP) {
        act_stop(s, p_msg);
      } else if (cmd == BIP_CMD_OBX_CLOSE) {
        // A client that leaves before it is connected was not reported to the user, so its close
        // is not either.
        s->state = BIP_SS_LISTEN;
      } else if (cmd == BIP_CMD_OBX_EVT) {
        act_request(s, p_msg);  // a Disconnect that ends a refused connect
      }
      break;
    case BIP_SS_CONN:
      if (cmd == BIP_CMD_OBX_EVT) act_request(s, p_msg);
      else if (cmd == BIP_CMD_API_GET) act_get_rsp(s, p_msg);
      else if (cmd == BIP_CMD_API_PUT) act_put_rsp(s, p_msg);
      else if (is_ci(cmd)) act_ci(s, cmd, p_msg);
      else if (cmd == BIP_CMD_API_STOP) act_stop(s, p_msg);
      else if (cmd == BIP_CMD_OBX_CLOSE) {
        s->state = BIP_SS_CLOSING;
        // With a file call-back still out, the close has to wait, since its completion may bring
        // an open file that must be closed. Otherwise it is finished at once.
        if ((s->op_sts & BIP_OS_CI) == 0) run_internal(s, BIP_CMD_CLOSE_CMPL);
      }
      break;
    case BIP_SS_CLOSING:
      if (cmd == BIP_CMD_CI_OPEN) {
        // After an OBEX close the operation is still marked as running; with 0 here act_ci takes
        // the branch that discards the file instead of going on with the transfer.
        s->b_op = 0;  // the file it opened is closed at once
        act_ci(s, cmd, p_msg);
        act_closed(s, p_msg);
      } else if (cmd == BIP_CMD_CI_READ || cmd == BIP_CMD_CI_WRITE || cmd == BIP_CMD_CLOSE_CMPL) {
        // Either the last file call-back has come back or there was none; both roads end in the
        // same cleanup.
        act_closed(s, p_msg);
      } else if (cmd == BIP_CMD_OBX_CLOSE) {
        // When a call-back is still out, nothing is done here and its completion runs act_closed.
        if ((s->op_sts & BIP_OS_CI) == 0) run_internal(s, BIP_CMD_CLOSE_CMPL);
      }
      break;
    default:
      break;
  }
  BIP_TRACE_DEBUG("bip_sr_sm_execute new state: %s", state_name(s->state));
  // Comes after the switch, so the packet is there for the whole action. A packet that a handler
  // took over is null by now and is left alone.
  if (is_obx(cmd)) free_obx_pkt(p_msg);
}
