// The server API: starting and stopping a server, and the profile's answers. Each answer puts the
// response code, the fixed part and the layer's own headers (Session Sequence Number, Connection Id
// on a Connect, Single Response Mode) in front of the profile's headers and runs the matching
// confirm event of the session's machine.
#include <cstring>

#include "gki/gki.h"
#include "stack/l2cap/l2c_api.h"
#include "stack/obex/obx_int.h"
#include "stack/rfcomm/port_api.h"

namespace {

// Sixteen bytes, the sum of the pieces named. The longest prefix built in this API is the Connect
// answer's, 3 + 4 + 2 + 5 = 14, so Prefix appends without a bounds check. A new header in front of
// the profile's needs its size added here.
constexpr UINT16 kMaxPrefix = 3 + 4 + 2 + 5 + 2;  // code and length, Connect part, SSN, Connection Id, SRM
constexpr UINT8 kObexVersion = 0x10;
constexpr UINT8 kRealmMax = OBX_MAX_REALM_LEN;

// A Bluetooth PSM has an odd low byte and an even high byte. 0x1001 & 0x0101 gives 0x0001 and
// passes; 0x1101 gives 0x0101 and fails. Zero fails too, so an unset PSM reads as no L2CAP.
bool valid_psm(UINT16 psm) { return (psm & 0x0101) == 0x0001; }

struct Prefix {
  UINT8 bytes[kMaxPrefix] = {};
  UINT16 len = 0;
  void U8(UINT8 v) { bytes[len++] = v; }
  void U32(UINT32 v) {
    // High byte first, as OBEX sends its numbers: 0x00012345 goes out as 00 01 23 45.
    for (int shift = 24; shift >= 0; shift -= 8) U8(static_cast<UINT8>(v >> shift));
  }
};

// Adds nothing outside these two session states, so answers on a plain connection carry no
// sequence number. The number sent is one above the stored one, which stays unchanged here; the
// cast wraps 255 to 0.
void add_ssn(const tOBX_SR_SESS_CB* p_scb, Prefix* p) {
  if (p_scb->sess_st != OBX_SESS_ACTIVE && p_scb->sess_st != OBX_SESS_SUSPEND_PENDING) return;
  p->U8(OBX_HI_SESSION_SN);
  p->U8(static_cast<UINT8>(p_scb->ssn + 1));
}

// Common path of the answers below except Connect's. p_pkt holds the profile's headers and may be
// null for an answer without any. A failing return passes nothing to the machine and frees nothing
// here, so p_pkt is then still the caller's.
tOBX_STATUS obx_sr_send_rsp(tOBX_HANDLE handle, UINT8 event, UINT16 kind, UINT8 rsp_code, BT_HDR* p_pkt) {
  tOBX_SR_SESS_CB* p_scb = obx_sr_get_scb(handle);
  if (p_scb == nullptr) {
    OBX_TRACE_ERROR("obx_sr_send_rsp Bad Handle: 0x%x", handle);
    return OBX_BAD_HANDLE;
  }
  // The final bit is taken off for the comparisons and put back for sending, so the profile may
  // pass a code with or without it: 0x20 and 0xA0 both go out as 0xA0.
  const UINT8 code = rsp_code & ~OBX_FINAL;
  Prefix prefix;
  prefix.U8(static_cast<UINT8>(code | OBX_FINAL));
  // These two zeros hold the place of the packet length, which depends on the profile's headers
  // behind the prefix.
  prefix.U8(0);
  prefix.U8(0);
  add_ssn(p_scb, &prefix);
  if (event == OBX_DISCNT_CFM_SEVT) p_scb->conn_id = 0;
  // With any other code the mode's flags stay as they are and no SRM header goes out.
  if ((p_scb->srm & OBX_SRM_ENABLE) && (code == OBX_RSP_CONTINUE || code == OBX_RSP_OK)) {
    if (p_scb->srm & OBX_SRM_REQING) {
      // The client asked for single response mode on this operation: engaged with this answer.
      prefix.U8(OBX_HI_SRM);
      prefix.U8(OBX_HI_SRM_ENABLE);
      p_scb->srm = static_cast<UINT8>((p_scb->srm & ~OBX_SRM_REQING) | OBX_SRM_ENGAGE | OBX_SRM_NEXT);
    } else if (p_scb->srmp & OBX_SRMP_WAIT_FLAG) {
      p_scb->srm |= OBX_SRM_NEXT;  // the client waits: each answer goes out
    }
  }
  BT_HDR* p_rsp = obx_prepend_fixed(p_pkt, prefix.bytes, prefix.len);
  if (p_rsp == nullptr) return OBX_NO_RESOURCES;
  p_rsp->event = kind;
  obx_ssm_event(p_scb, event, p_rsp);
  return OBX_SUCCESS;
}

}  // namespace

// Serves RFCOMM through scn, L2CAP through psm, or both at once. *p_handle is written on success
// alone, so a caller must go by the status before using it.
tOBX_STATUS OBX_StartServer(const tOBX_StartParams* p_params, tOBX_HANDLE* p_handle) {
  if (p_params == nullptr || p_handle == nullptr) return OBX_FAILURE;
  if (p_params->max_sessions > OBX_MAX_SR_SESSION) {
    OBX_TRACE_ERROR("OBX_StartServer bad max_sessions:%d (1-%d)", p_params->max_sessions, OBX_MAX_SR_SESSION);
    return OBX_FAILURE;
  }
  const bool l2c = valid_psm(p_params->psm);
  if (p_params->scn == 0 && !l2c) {
    OBX_TRACE_ERROR("OBX_StartServer bad scn:%d and psm:0x%x", p_params->scn, p_params->psm);
    return OBX_FAILURE;
  }
  if (p_params->p_cback == nullptr) {
    OBX_TRACE_ERROR("OBX_StartServer without a callback");
    return OBX_FAILURE;
  }
  tOBX_SR_ALLOC alloc = {};
  alloc.scn = p_params->scn;
  // An invalid PSM beside a usable SCN is no error: it becomes 0 and the server runs on RFCOMM
  // alone.
  alloc.psm = l2c ? p_params->psm : 0;
  alloc.mtu = p_params->mtu;
  alloc.max_sessions = p_params->max_sessions == 0 ? 1 : p_params->max_sessions;
  alloc.srm = p_params->srm;
  alloc.get_nonf = p_params->get_nonf;
  alloc.nonce = p_params->nonce;
  alloc.max_suspend = p_params->max_suspend;
  alloc.p_cback = p_params->p_cback;
  const tOBX_HANDLE server = obx_sr_alloc_cb(&alloc);
  if (server == 0) return OBX_NO_RESOURCES;
  tOBX_SR_CB* p_cb = obx_sr_get_cb(server);
  tOBX_SR_SESS_CB* p_first = obx_sr_get_scb(server);
  if (p_cb == nullptr || p_first == nullptr) {
    obx_sr_free_cb(server);
    return OBX_NO_RESOURCES;
  }
  if (p_params->scn != 0) {
    static const BD_ADDR kAnyAddr = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    // The listening port belongs to the first session's block; the all-FF address stands for any
    // peer.
    const tOBX_STATUS status = obx_open_port(&p_first->ll_cb, kAnyAddr, p_params->scn);
    if (status != OBX_SUCCESS) {
      if (alloc.psm != 0) L2CA_Deregister(alloc.psm);
      obx_sr_free_cb(server);
      return status;
    }
  }
  if (p_params->authenticate) {
    // One buffer holds the packet header and, right behind it, the authentication record; p_auth +
    // 1 below is where the record starts.
    auto* p_auth = static_cast<BT_HDR*>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + sizeof(tOBX_AUTH_REC))));
    if (p_auth == nullptr) {
      if (p_first->ll_cb.id != 0) RFCOMM_RemoveServer(p_first->ll_cb.id);
      if (alloc.psm != 0) L2CA_Deregister(alloc.psm);
      obx_sr_free_cb(server);
      return OBX_NO_RESOURCES;
    }
    auto* p_rec = reinterpret_cast<tOBX_AUTH_REC*>(p_auth + 1);
    std::memset(p_rec, 0, sizeof(*p_rec));
    p_rec->nonce = p_params->nonce;
    p_rec->option = p_params->auth_option;
    p_rec->realm_charset = p_params->realm_charset;
    if (p_params->p_realm != nullptr) {
      p_rec->realm_len = p_params->realm_len > kRealmMax ? kRealmMax : p_params->realm_len;
      std::memcpy(p_rec->realm, p_params->p_realm, p_rec->realm_len);
    }
    p_cb->p_auth = p_auth;
  }
  // Three cases: no target gives length 0, an empty target gives the any-target mark, and a real
  // one is copied, cut to the size of the field. OBX_ConnectRsp reads the length again to decide
  // on a Who header.
  if (p_params->p_target == nullptr) {
    p_cb->target_len = 0;
  } else if (p_params->p_target->len == 0) {
    p_cb->target_len = OBX_ANY_TARGET_LEN;
  } else {
    p_cb->target_len = p_params->p_target->len > sizeof(p_cb->target) ? sizeof(p_cb->target) : p_params->p_target->len;
    std::memcpy(p_cb->target, p_params->p_target->target, p_cb->target_len);
  }
  OBX_TRACE_DEBUG("OBX_StartServer target len:%d, authenticate:%d handle:0x%x", p_cb->target_len,
                  p_params->authenticate, server);
  p_first->state = OBX_SS_NOT_CONNECTED;
  *p_handle = server;
  return OBX_SUCCESS;
}

tOBX_STATUS OBX_StopServer(tOBX_HANDLE handle) {
  tOBX_SR_CB* p_cb = obx_sr_get_cb(handle);
  // A handle with bits above the low byte is refused even if a server block is found for it:
  // 0x0102 fails, 0x0002 goes on.
  if (p_cb == nullptr || (handle & ~0xFF) != 0) {
    OBX_TRACE_ERROR("OBX_StopServer Bad Handle: 0x%x", handle);
    return OBX_BAD_HANDLE;
  }
  // Done while the server block still exists, since the table and its timers are reached through
  // it.
  obx_free_suspended(p_cb);
  for (int k = 0; k < p_cb->num_sess; ++k) {
    // The sess entries count from 1, so entry 3 means sr_sess[2].
    tOBX_SR_SESS_CB* p_scb = &obx_cb.sr_sess[p_cb->sess[k] - 1];
    tOBX_COMM_CB* p_pcb = &p_scb->ll_cb;
    if (p_pcb->id == 0) continue;
    const bool l2c = obx_is_l2c(p_pcb);
    if (p_pcb->tx_mtu != 0 && p_scb->state != OBX_SS_NULL) {
      // A connected client hears that the service is gone.
      static const UINT8 kGone[] = {OBX_RSP_SERVICE_UNAVL | OBX_FINAL, 0, 3};
      if (BT_HDR* p_rsp = obx_prepend_fixed(nullptr, kGone, sizeof(kGone))) {
        p_rsp->event = OBX_KIND_DISCONNECT_RSP;
        // An unsent packet gives way to this last answer; it is freed first because the pointer to
        // it is about to be overwritten.
        if (p_pcb->p_txmsg != nullptr) GKI_freebuf(p_pcb->p_txmsg);
        p_pcb->p_txmsg = p_rsp;
        if (p_pcb->p_send_fn != nullptr) p_pcb->p_send_fn(p_pcb);
      }
    }
    // The id and the transport kind are read before the close, so the calls below do not depend on
    // what closing leaves in the block.
    const UINT16 id = p_pcb->id;
    if (p_pcb->p_close_fn != nullptr) p_pcb->p_close_fn(id);
    if (!l2c) RFCOMM_RemoveServer(id);
    obx_release_transport(p_pcb);
  }
  if (p_cb->psm != 0) L2CA_Deregister(p_cb->psm);
  obx_sr_free_cb(handle);
  return OBX_SUCCESS;
}

// Connect has its own path because four more bytes follow the length: version, flags and the
// largest packet this side accepts.
tOBX_STATUS OBX_ConnectRsp(tOBX_HANDLE handle, UINT8 rsp_code, BT_HDR* p_pkt) {
  tOBX_SR_SESS_CB* p_scb = obx_sr_get_scb(handle);
  if (p_scb == nullptr) {
    OBX_TRACE_ERROR("OBX_ConnectRsp Bad Handle: 0x%x", handle);
    return OBX_BAD_HANDLE;
  }
  const UINT8 code = rsp_code & ~OBX_FINAL;
  Prefix prefix;
  prefix.U8(static_cast<UINT8>(code | OBX_FINAL));
  prefix.U8(0);
  prefix.U8(0);
  prefix.U8(kObexVersion);
  prefix.U8(0);
  // The receive MTU in two bytes, high one first: 0x2000 goes out as 20 00.
  prefix.U8(static_cast<UINT8>(p_scb->ll_cb.rx_mtu >> 8));
  prefix.U8(static_cast<UINT8>(p_scb->ll_cb.rx_mtu));
  add_ssn(p_scb, &prefix);
  if (p_scb->conn_id != 0 && code == OBX_RSP_OK) {
    prefix.U8(OBX_HI_CONN_ID);
    prefix.U32(p_scb->conn_id);
  }
  const tOBX_SR_CB* p_cb = obx_sr_get_cb(p_scb->handle);
  // A server with a specific target names itself in a Who header, unless the profile has already
  // put one in its packet.
  const bool who = p_cb != nullptr && p_cb->target_len != 0 && p_cb->target_len != OBX_ANY_TARGET_LEN;
  BT_HDR* p_rsp = p_pkt;
  if (who && (p_rsp == nullptr || OBX_CheckHdr(p_rsp, OBX_HI_WHO) == nullptr)) {
    if (p_rsp == nullptr) p_rsp = OBX_HdrInit(handle, OBX_MIN_MTU);
    if (p_rsp == nullptr || !OBX_AddWhoHdr(p_rsp, p_cb->target, p_cb->target_len)) {
      // A packet made here is freed on failure, while one from the profile stays with the caller.
      // The failure path of obx_prepend_fixed below keeps the same rule.
      if (p_pkt == nullptr && p_rsp != nullptr) GKI_freebuf(p_rsp);
      return OBX_NO_RESOURCES;
    }
  }
  BT_HDR* p_out = obx_prepend_fixed(p_rsp, prefix.bytes, prefix.len);
  if (p_out == nullptr) {
    if (p_rsp != p_pkt) GKI_freebuf(p_rsp);
    return OBX_NO_RESOURCES;
  }
  p_out->event = OBX_KIND_CONNECT_RSP;
  obx_ssm_event(p_scb, OBX_CONNECT_CFM_SEVT, p_out);
  return OBX_SUCCESS;
}

// The one answer in this group that also clears the session's connection id, through the event it
// passes.
tOBX_STATUS OBX_DisconnectRsp(tOBX_HANDLE handle, UINT8 rsp_code, BT_HDR* p_pkt) {
  return obx_sr_send_rsp(handle, OBX_DISCNT_CFM_SEVT, OBX_KIND_DISCONNECT_RSP, rsp_code, p_pkt);
}
tOBX_STATUS OBX_PutRsp(tOBX_HANDLE handle, UINT8 rsp_code, BT_HDR* p_pkt) {
  return obx_sr_send_rsp(handle, OBX_PUT_CFM_SEVT, OBX_KIND_PUT_RSP, rsp_code, p_pkt);
}
// With a single response mode request pending, a Continue gets a prefix of 3 + 2 = 5 bytes, or 7
// when a reliable session adds its sequence number.
tOBX_STATUS OBX_GetRsp(tOBX_HANDLE handle, UINT8 rsp_code, BT_HDR* p_pkt) {
  return obx_sr_send_rsp(handle, OBX_GET_CFM_SEVT, OBX_KIND_GET_RSP, rsp_code, p_pkt);
}
tOBX_STATUS OBX_SetPathRsp(tOBX_HANDLE handle, UINT8 rsp_code, BT_HDR* p_pkt) {
  return obx_sr_send_rsp(handle, OBX_SETPATH_CFM_SEVT, OBX_KIND_SETPATH_RSP, rsp_code, p_pkt);
}
tOBX_STATUS OBX_ActionRsp(tOBX_HANDLE handle, UINT8 rsp_code, BT_HDR* p_pkt) {
  return obx_sr_send_rsp(handle, OBX_ACTION_CFM_SEVT, OBX_KIND_ACTION_RSP, rsp_code, p_pkt);
}
tOBX_STATUS OBX_AbortRsp(tOBX_HANDLE handle, UINT8 rsp_code, BT_HDR* p_pkt) {
  return obx_sr_send_rsp(handle, OBX_ABORT_CFM_SEVT, OBX_KIND_ABORT_RSP, rsp_code, p_pkt);
}
