// The imaging roles' frame: the state every role shares, the BTU dispatch of the 0x6300 events, the
// OBEX callbacks and the API functions, which copy their records into messages for the BTU task.
#include <cstring>
#include <new>

#include "stack/bip/bip_int.h"
#include "stack/btu/btu.h"
#include "stack/btu/btu_seams.h"
#include "stack/goep/goep_api.h"
#include "stack/obex/obx_int.h"

// Carries API calls and OBEX events of the imaging roles, two clients and two servers, into one
// handler on the BTU task. API functions copy the caller's record into a heap block and send it
// through send_api; the OBEX call-backs wrap their arguments in a message for bip_post.
// proc_btu_event then splits the event code into role and command and passes the message to that
// role's start function or state machine. The roles share bip_cb, which BIP_Init resets and which
// the API functions also read to refuse calls that do not fit the current connection.
tBIP_CB bip_cb;

const char BIP_ERR_OPEN[] = "Can not open the file";
const char BIP_ERR_GET[] = "Cannot send Get Request";
const char BIP_ERR_PUT[] = "Cannot send Put Request";
const char BIP_ERR_XML[] = "Bad XML object";
const char BIP_ERR_SDP_BUSY[] = "SDP DB busy";
const char BIP_ERR_GET_OP[] = "Bad Get Op";
const char BIP_ERR_PUT_OP[] = "Bad Put Op";
const char BIP_ERR_NO_SERVICE[] = "Service not found";

namespace {

constexpr UINT8 kDefaultTraceLevel = 5;

// The route hands over a pointer just past the message header, so stepping back one BT_HDR gives
// the start of the message.
BT_HDR* msg_of(void* p_data) { return static_cast<BT_HDR*>(p_data) - 1; }

// Runs one message to its end. A start has its own function because it fills the control block the
// state machine works on; an event that does not split into role and command is ignored.
void proc_btu_event(BT_HDR* p_msg) {
  UINT8 handle = 0, cmd = 0;
  if (!bip_msg_split(p_msg->event, &handle, &cmd)) return;
  BIP_TRACE_DEBUG("bip_proc_btu_event event: 0x%x, ind: %d, cmd: %d", p_msg->event, handle - BIP_HANDLE_INITIATOR,
                  cmd);
  const bool client = handle == BIP_HANDLE_INITIATOR || handle == BIP_HANDLE_REF_CONN;
  if (cmd == BIP_CMD_API_START) {
    auto* p_api = reinterpret_cast<tBIP_API_MSG*>(p_msg);
    if (client) bip_cl_start(handle, p_api);
    else bip_sr_start(handle, p_api);
  } else if (client) {
    bip_cl_sm_execute(handle, cmd, p_msg);
  } else {
    bip_sr_sm_execute(handle, cmd, p_msg);
  }
  // The parameter copy dies here, once the handler has returned. A handler that needs it longer
  // must clear p_param first, as act_get_rsp does, or it would keep a dangling pointer. The range
  // test needs the API command codes to stay consecutive from START to ABORT.
  if (cmd >= BIP_CMD_API_START && cmd <= BIP_CMD_API_ABORT) bip_free_api_param(p_msg);
}

void route(UINT16, void* p_data) { proc_btu_event(msg_of(p_data)); }

// The handle of the role that holds this OBEX handle (clients) or server (servers); 0 when none.
UINT8 role_of_obx(tOBX_HANDLE handle, bool client) {
  if (client) {
    for (UINT8 h : {BIP_HANDLE_INITIATOR, BIP_HANDLE_REF_CONN}) {
      const tBIP_CL_CB* p = bip_cl_cb(h);
      // A role in its null state is skipped, so a zeroed or leftover handle cannot draw events to
      // it.
      if (p->state != BIP_CS_NULL && p->handle == handle) return h;
    }
    return 0;
  }
  for (UINT8 h : {BIP_HANDLE_REF_SERVICE, BIP_HANDLE_RESPONDER}) {
    // For example, a server handle 0x03 owns a session handle 0x0103, because both give 0x03 under
    // the mask.
    const tBIP_SR_CB* p = bip_sr_cb(h);
    // A server's sessions carry handles of the server in their low byte.
    if (p->state != BIP_SS_NULL && (p->handle & 0xFF) == (handle & 0xFF)) return h;
  }
  return 0;
}

// Finds the role that owns the OBEX handle and queues the event for it. The packet travels inside
// the message, so from here on the receiving role has to free it.
void post_obx(bool client, tOBX_HANDLE handle, tOBX_EVENT event, UINT8 rsp_code, tOBX_EVT_PARAM param, BT_HDR* p_pkt) {
  const UINT8 role = role_of_obx(handle, client);
  if (role == 0) {
    // Without an owner no state machine will see the packet, so it would leak if it were not freed
    // here.
    if (p_pkt != nullptr) GKI_freebuf(p_pkt);
    return;
  }
  // Close, password and connect have commands of their own; other events share this one and are
  // told apart by obx_event. The connect event is the response on a client but the request on a
  // server.
  UINT8 cmd = BIP_CMD_OBX_EVT;
  if (event == OBX_CLOSE_IND_EVT) cmd = BIP_CMD_OBX_CLOSE;
  else if (event == OBX_PASSWORD_EVT) cmd = BIP_CMD_OBX_PSWD;
  else if (event == (client ? OBX_CONNECT_RSP_EVT : OBX_CONNECT_REQ_EVT)) cmd = BIP_CMD_OBX_CONN;
  tBIP_OBX_MSG local = {};
  local.handle = handle;
  local.obx_event = event;
  local.rsp_code = rsp_code;
  local.param = param;
  local.p_pkt = p_pkt;
  // The record lives on this stack frame. That is enough, since bip_post either copies the given
  // size or handles the message before it returns.
  bip_post(role, cmd, &local.hdr, sizeof(local));
}

tBIP_PARAM_COPY* new_copy() { return new (std::nothrow) tBIP_PARAM_COPY(); }

// Takes over p_copy: it is deleted here when there is no message buffer, and otherwise by
// proc_btu_event after the command has run. BIP_SUCCESS means the command was sent, not that it
// has been carried out.
tBIP_STATUS send_api(UINT8 handle, UINT8 cmd, UINT8 b_op, UINT8 flag, tBIP_PARAM_COPY* p_copy) {
  auto* p = static_cast<tBIP_API_MSG*>(GKI_getbuf(sizeof(tBIP_API_MSG)));
  if (p == nullptr) {
    delete p_copy;
    return BIP_NO_RESOURCES;
  }
  std::memset(p, 0, sizeof(*p));
  p->hdr.event = bip_msg_event(handle, cmd);
  p->b_op = b_op;
  p->flag = flag;
  p->size = sizeof(tBIP_PARAM_COPY);
  p->p_param = p_copy;
  GOEP_SendMsg(p);
  return BIP_SUCCESS;
}

// The functions a role may run now: clients the connected service's AND the peer's, servers those
// available on the connected service.
UINT32 role_functions(UINT8 handle) {
  if (handle == BIP_HANDLE_INITIATOR || handle == BIP_HANDLE_REF_CONN) return bip_cl_cb(handle)->functions;
  return bip_sr_cb(handle)->avail;
}

// The operation must be known, must have an event on this role and must have its function bit
// among those open now. A server's avail is 0 without an accepted Target, so its answers are
// refused then. The null test has to come first because the last test reads p_op.
bool op_allowed(UINT8 handle, UINT8 b_op) {
  const tBIP_OP_INFO* p_op = bip_op_info(b_op);
  return p_op != nullptr && bip_op_event(handle, b_op) != 0 && (role_functions(handle) & p_op->function) != 0;
}

// Copies a caller's array into a vector of the parameter copy and points the copied record at the
// vector's storage, so the message does not depend on the caller's memory. A null or empty table
// gives a null pointer. The vector must not grow afterwards, or the pointer would dangle.
template <typename T>
void copy_table(std::vector<T>* p_vec, const T* p_src, size_t n, T** pp_dst) {
  if (p_src == nullptr || n == 0) {
    *pp_dst = nullptr;
    return;
  }
  p_vec->assign(p_src, p_src + n);
  *pp_dst = p_vec->data();
}

}  // namespace

// A handle other than BIP_HANDLE_REF_CONN falls to block 0, so callers must check the handle
// themselves.
tBIP_CL_CB* bip_cl_cb(UINT8 handle) { return &bip_cb.cl[handle == BIP_HANDLE_REF_CONN ? 1 : 0]; }
tBIP_SR_CB* bip_sr_cb(UINT8 handle) { return &bip_cb.sr[handle == BIP_HANDLE_RESPONDER ? 1 : 0]; }

// Sends a copy of p_msg to a role. The size must cover the full record and not just its header,
// because the handlers cast the BT_HDR back to the larger type.
void bip_post(UINT8 handle, UINT8 cmd, BT_HDR* p_msg, UINT16 size) {
  p_msg->event = bip_msg_event(handle, cmd);
  auto* p = static_cast<BT_HDR*>(GKI_getbuf(size));
  if (p == nullptr) {
    // No buffer: the event is not lost, it runs now (we are in the BTU task already).
    proc_btu_event(p_msg);
    return;
  }
  std::memcpy(p, p_msg, size);
  GOEP_SendMsg(p);
}

// Clearing the pointer makes a second call harmless, as deleting null does nothing.
void bip_free_api_param(BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tBIP_API_MSG*>(p_msg);
  delete static_cast<tBIP_PARAM_COPY*>(p->p_param);
  p->p_param = nullptr;
}

void bip_cl_obx_cback(tOBX_HANDLE handle, tOBX_EVENT event, UINT8 rsp_code, tOBX_EVT_PARAM param, BT_HDR* p_pkt) {
  BIP_TRACE_DEBUG("bip_obx_cl_cback handle:%d, event: %d, rsp_code: 0x%x", handle, event, rsp_code);
  post_obx(true, handle, event, rsp_code, param, p_pkt);
}

// A server receives requests, which have no response code, so 0 goes in its place.
void bip_sr_obx_cback(tOBX_HANDLE handle, tOBX_EVENT event, tOBX_EVT_PARAM param, BT_HDR* p_pkt) {
  BIP_TRACE_DEBUG("bip_obx_sr_cback handle:%d, event: %d", handle, event);
  post_obx(false, handle, event, 0, param, p_pkt);
}

extern "C" {

UINT8 BIP_Init(void) {
  // Packets held by the clients are released first; the assignment below would overwrite the
  // pointers and leak them.
  for (tBIP_CL_CB& c : bip_cb.cl) GOEP_FreeBuf(reinterpret_cast<void**>(&c.p_pkt));
  bip_cb = tBIP_CB{};
  // Zeroing the block does not mark the files as closed. The marker has to be set, because end_op
  // closes any descriptor that differs from BIP_FS_NO_FD.
  for (tBIP_CL_CB& c : bip_cb.cl) c.fd = BIP_FS_NO_FD;
  for (tBIP_SR_CB& s : bip_cb.sr) s.fd = BIP_FS_NO_FD;
  bip_trace_level = kDefaultTraceLevel;
  return 128;
}

// The table is copied, so the caller's structure may go away. A null argument leaves the earlier
// call-backs in place.
void BIP_SetFsCbacks(const tBIP_FS_CBACKS* p_cbacks) {
  if (p_cbacks != nullptr) bip_cb.fs = *p_cbacks;
}

void BIP_SetTraceLevel(UINT8 level) { bip_trace_level = level; }

// Reports the service only while the role is connected; other states and unknown handles give 0.
UINT8 BIP_CheckService(UINT8 handle) {
  if (handle == BIP_HANDLE_INITIATOR || handle == BIP_HANDLE_REF_CONN) {
    const tBIP_CL_CB* p = bip_cl_cb(handle);
    return p->state == BIP_CS_CONN ? p->service : 0;
  }
  if (handle == BIP_HANDLE_REF_SERVICE || handle == BIP_HANDLE_RESPONDER) {
    const tBIP_SR_CB* p = bip_sr_cb(handle);
    return p->state == BIP_SS_CONN ? p->service : 0;
  }
  return 0;
}

tBIP_STATUS BIP_StartInitiator(const tBIP_START_INITIATOR* p_start) {
  // A start without a call-back is refused at once, since its result could not be reported to
  // anyone.
  if (p_start == nullptr || p_start->p_cback == nullptr) return BIP_BAD_PARAMS;
  tBIP_PARAM_COPY* p = new_copy();
  if (p == nullptr) return BIP_NO_RESOURCES;
  p->init = *p_start;
  return send_api(BIP_HANDLE_INITIATOR, BIP_CMD_API_START, 0, 0, p);
}

tBIP_STATUS BIP_StopInitiator(void) { return send_api(BIP_HANDLE_INITIATOR, BIP_CMD_API_STOP, 0, 0, nullptr); }

tBIP_STATUS BIP_StartResponder(const tBIP_START_RESPONDER* p_start) {
  if (p_start == nullptr || p_start->p_cback == nullptr) return BIP_BAD_PARAMS;
  tBIP_PARAM_COPY* p = new_copy();
  if (p == nullptr) return BIP_NO_RESOURCES;
  p->resp = *p_start;
  // The caller may have filled the whole array, so the last byte is forced to zero before the name
  // is used as a C string.
  p->resp.service_name[sizeof(p->resp.service_name) - 1] = 0;
  return send_api(BIP_HANDLE_RESPONDER, BIP_CMD_API_START, 0, 0, p);
}

tBIP_STATUS BIP_StopResponder(void) { return send_api(BIP_HANDLE_RESPONDER, BIP_CMD_API_STOP, 0, 0, nullptr); }

tBIP_STATUS BIP_StartRefService(const tBIP_START_REF_SERVICE* p_start) {
  if (p_start == nullptr || p_start->p_cback == nullptr) return BIP_BAD_PARAMS;
  tBIP_PARAM_COPY* p = new_copy();
  if (p == nullptr) return BIP_NO_RESOURCES;
  p->ref = *p_start;
  p->ref.service_name[sizeof(p->ref.service_name) - 1] = 0;
  return send_api(BIP_HANDLE_REF_SERVICE, BIP_CMD_API_START, 0, 0, p);
}

tBIP_STATUS BIP_StopRefService(void) { return send_api(BIP_HANDLE_REF_SERVICE, BIP_CMD_API_STOP, 0, 0, nullptr); }

// Connects back to the device that is connected to the responder. The shared fields are laid out
// in init, as for an initiator start, and con_ref keeps the caller's full record.
tBIP_STATUS BIP_ConRefService(const tBIP_CON_REF_SERVICE* p_params) {
  if (p_params == nullptr || p_params->p_cback == nullptr) return BIP_BAD_PARAMS;
  const tBIP_SR_CB* p_rsp = bip_sr_cb(BIP_HANDLE_RESPONDER);
  // The peer address comes from the responder's block, so without a connection there is nowhere to
  // connect to.
  if (p_rsp->state != BIP_SS_CONN) return BIP_NO_RESOURCES;
  tBIP_PARAM_COPY* p = new_copy();
  if (p == nullptr) return BIP_NO_RESOURCES;
  p->init.p_cback = p_params->p_cback;
  p->init.service = p_params->service;
  p->init.sec_mask = p_params->sec_mask;
  p->init.app_id = p_params->app_id;
  std::memcpy(p->init.bd_addr, p_rsp->bd_addr, BD_ADDR_LEN);
  p->con_ref = *p_params;
  return send_api(BIP_HANDLE_REF_CONN, BIP_CMD_API_START, 0, 0, p);
}

tBIP_STATUS BIP_DisconRefService(void) { return send_api(BIP_HANDLE_REF_CONN, BIP_CMD_API_STOP, 0, 0, nullptr); }

tBIP_STATUS BIP_Close(UINT8 handle) {
  if (handle != BIP_HANDLE_REF_SERVICE && handle != BIP_HANDLE_RESPONDER) return BIP_BAD_PARAMS;
  // The flag 1 tells act_stop to disconnect the client and leave the service running; the stop
  // functions pass 0, which ends the service as well.
  return send_api(handle, BIP_CMD_API_STOP, 0, 1, nullptr);
}

tBIP_STATUS BIP_Auth(UINT8 handle, const UINT8* p_password, UINT8 password_len, const UINT8* p_userid,
                     UINT8 userid_len) {
  if (handle < BIP_HANDLE_INITIATOR || handle > BIP_HANDLE_RESPONDER) return BIP_NO_RESOURCES;
  tBIP_PARAM_COPY* p = new_copy();
  if (p == nullptr) return BIP_NO_RESOURCES;
  // A null pointer counts as length 0 whatever length was given, and a longer password is cut to
  // the array's size. The user id below follows the same rule.
  p->password_len = p_password != nullptr ? (password_len < sizeof p->password ? password_len : sizeof p->password) : 0;
  if (p->password_len != 0) std::memcpy(p->password, p_password, p->password_len);
  p->userid_len = p_userid != nullptr ? (userid_len < sizeof p->userid ? userid_len : sizeof p->userid) : 0;
  if (p->userid_len != 0) std::memcpy(p->userid, p_userid, p->userid_len);
  return send_api(handle, BIP_CMD_API_AUTH, 0, 0, p);
}

tBIP_STATUS BIP_GetRequest(UINT8 handle, UINT8 b_op, const tBIP_GET_REQ* p_req) {
  // Bit 0x02 of the handle picks the client and the other bits are ignored. Further down, the
  // response functions use the same bit to pick the server.
  const UINT8 role = (handle & 0x02) != 0 ? BIP_HANDLE_REF_CONN : BIP_HANDLE_INITIATOR;
  // The range test relies on the GET operations being numbered without a gap from GET_CAPS to
  // GET_STATUS.
  if (b_op < BIP_OP_GET_CAPS || b_op > BIP_OP_GET_STATUS || !op_allowed(role, b_op)) return BIP_BAD_PARAMS;
  tBIP_PARAM_COPY* p = new_copy();
  if (p == nullptr) return BIP_NO_RESOURCES;
  if (p_req != nullptr) p->get_req = *p_req;
  return send_api(role, BIP_CMD_API_GET, b_op, 0, p);
}

tBIP_STATUS BIP_PutRequest(UINT8 handle, UINT8 b_op, const tBIP_PUT_REQ* p_req) {
  const UINT8 role = (handle & 0x02) != 0 ? BIP_HANDLE_REF_CONN : BIP_HANDLE_INITIATOR;
  if (b_op < BIP_OP_PUT_IMAGE || b_op > BIP_OP_START_ARCHIVE || !op_allowed(role, b_op)) return BIP_BAD_PARAMS;
  if (b_op == BIP_OP_REMOTE_DISPLAY && (p_req == nullptr || p_req->display < 1 || p_req->display > 4))
    return BIP_BAD_PARAMS;
  // The archive start is the one operation that may come without a record.
  if (p_req == nullptr && b_op != BIP_OP_START_ARCHIVE) return BIP_BAD_PARAMS;
  tBIP_PARAM_COPY* p = new_copy();
  if (p == nullptr) return BIP_NO_RESOURCES;
  if (p_req != nullptr) p->put_req = *p_req;
  return send_api(role, BIP_CMD_API_PUT, b_op, 0, p);
}

tBIP_STATUS BIP_AbortRequest(UINT8 handle) {
  if (handle != BIP_HANDLE_INITIATOR && handle != BIP_HANDLE_REF_CONN) return BIP_BAD_HANDLE;
  return send_api(handle, BIP_CMD_API_ABORT, 0, 0, nullptr);
}

// Makes a deep copy of the answer, because the BTU task reads it after this call may have returned
// and the caller's tables may be gone.
tBIP_STATUS BIP_GetResponse(UINT8 handle, UINT8 b_op, const tBIP_GET_RSP* p_rsp) {
  const UINT8 role = (handle & 0x02) != 0 ? BIP_HANDLE_RESPONDER : BIP_HANDLE_REF_SERVICE;
  if (p_rsp == nullptr || b_op < BIP_OP_GET_CAPS || b_op > BIP_OP_GET_STATUS || !op_allowed(role, b_op))
    return BIP_BAD_PARAMS;
  tBIP_PARAM_COPY* p = new_copy();
  if (p == nullptr) return BIP_NO_RESOURCES;
  p->get_rsp = *p_rsp;
  p->get_rsp.file_name[sizeof(p->get_rsp.file_name) - 1] = 0;
  // The structure copy brought the caller's pointers along. They are cleared here, and the one
  // that belongs to b_op is set again to the copied object; send_xml treats a pointer left null as
  // a bad object.
  p->get_rsp.p_caps = nullptr;
  p->get_rsp.p_list = nullptr;
  p->get_rsp.p_props = nullptr;
  if (b_op == BIP_OP_GET_CAPS && p_rsp->p_caps != nullptr) {
    p->caps = *p_rsp->p_caps;
    copy_table(&p->formats, p_rsp->p_caps->p_img_formats, p->caps.num_img_formats, &p->caps.p_img_formats);
    copy_table(&p->attach_formats, p_rsp->p_caps->p_attach_formats, p->caps.num_attach_formats,
               &p->caps.p_attach_formats);
    p->get_rsp.p_caps = &p->caps;
  } else if (b_op == BIP_OP_GET_LIST && p_rsp->p_list != nullptr) {
    p->list = *p_rsp->p_list;
    copy_table(&p->entries, p_rsp->p_list->p_entries, p->list.num_entries, &p->list.p_entries);
    p->get_rsp.p_list = &p->list;
  } else if (b_op == BIP_OP_GET_PROPS && p_rsp->p_props != nullptr) {
    p->props = *p_rsp->p_props;
    copy_table(&p->variants, p_rsp->p_props->p_variants, p->props.num_variants, &p->props.p_variants);
    copy_table(&p->attachments, p_rsp->p_props->p_attachments, p->props.num_attachments, &p->props.p_attachments);
    p->get_rsp.p_props = &p->props;
  }
  return send_api(role, BIP_CMD_API_GET, b_op, 0, p);
}

tBIP_STATUS BIP_PutResponse(UINT8 handle, UINT8 b_op, const tBIP_PUT_RSP* p_rsp) {
  const UINT8 role = (handle & 0x02) != 0 ? BIP_HANDLE_RESPONDER : BIP_HANDLE_REF_SERVICE;
  // BIP_OP_PUT_CONTINUE skips the checks because it is no operation of its own: it tells the
  // server to go on with the PUT already running, and act_put_rsp checks that there is one.
  if (b_op != BIP_OP_PUT_CONTINUE && (b_op < BIP_OP_PUT_IMAGE || b_op > BIP_OP_START_ARCHIVE || !op_allowed(role, b_op)))
    return BIP_BAD_PARAMS;
  if (p_rsp == nullptr && b_op != BIP_OP_PUT_CONTINUE) return BIP_BAD_PARAMS;
  tBIP_PARAM_COPY* p = new_copy();
  if (p == nullptr) return BIP_NO_RESOURCES;
  if (p_rsp != nullptr) p->put_rsp = *p_rsp;
  p->put_rsp.file_name[sizeof(p->put_rsp.file_name) - 1] = 0;
  p->put_rsp.img_handle[sizeof(p->put_rsp.img_handle) - 1] = 0;
  return send_api(role, BIP_CMD_API_PUT, b_op, 0, p);
}

}  // extern "C"

void bip_install_seams(void) {
  // The lambda drops BIP_Init's return value to fit the hook.
  btu_seams.BIP_Init = [] { BIP_Init(); };
  obx_register_route(BT_EVT_TO_BIP_CMDS, route);
}
