// The client API: opening a connection and the requests. Each request puts its fixed part and the
// layer's own headers (Session Sequence Number, Connection Id, Single Response Mode, in that order)
// in front of the profile's headers and runs the matching event of the client machine.
#include <cstring>

#include "gki/gki.h"
#include "stack/obex/obx_int.h"

namespace {

// The sum allows for every part at once, 14 bytes. A Put with SSN, Connection Id and SRM takes 3 +
// 2 + 5 + 2 = 12. Prefix::U8 does not check the bound, so a further header needs this raised.
constexpr UINT16 kMaxPrefix = 3 + 2 + 2 + 5 + 2;  // opcode and length, flags, SSN, Connection Id, SRM

// Bit 0 of the low byte must be set and bit 0 of the high byte clear: 0x1001 passes, 0x1002 and
// 0x0101 fail. Zero fails too, so a caller can pass it to ask for no L2CAP registration.
bool valid_psm(UINT16 psm) { return (psm & 0x0101) == 0x0001; }

struct Prefix {
  UINT8 bytes[kMaxPrefix] = {};
  UINT16 len = 0;
  void U8(UINT8 v) { bytes[len++] = v; }
  void U32(UINT32 v) {
    for (int shift = 24; shift >= 0; shift -= 8) U8(static_cast<UINT8>(v >> shift));
  }
};

// Puts the number in as it stands; obx_ca_snd_req counts it up when the request is sent. Outside
// an active session no header is added.
void add_ssn(tOBX_CL_CB* p_cb, Prefix* p) {
  if (p_cb->sess_st != OBX_SESS_ACTIVE) return;
  p->U8(OBX_HI_SESSION_SN);
  p->U8(p_cb->ssn);
}

void add_conn_id(tOBX_CL_CB* p_cb, Prefix* p) {
  p->U8(OBX_HI_CONN_ID);
  p->U32(p_cb->conn_id);
}

// The kind stays with the packet, so that a request held in p_next_req during a partial send can
// be turned back into its event by req_event_of_kind. Connect, SetPath and Session requests get
// theirs where they are built.
UINT16 kind_of_event(UINT8 event) {
  switch (event) {
    case OBX_DISCNT_REQ_CEVT: return OBX_KIND_DISCONNECT_REQ;
    case OBX_PUT_REQ_CEVT: return OBX_KIND_PUT_REQ;
    case OBX_GET_REQ_CEVT: return OBX_KIND_GET_REQ;
    case OBX_ACTION_REQ_CEVT: return OBX_KIND_ACTION_REQ;
    case OBX_ABORT_REQ_CEVT: return OBX_KIND_ABORT_REQ;
    default: return OBX_KIND_HDRS;
  }
}

// OBX_SUCCESS means the request reached the state machine, not that it was sent: in a state
// without a row for the event, obx_csm_event logs a warning and frees the packet.
tOBX_STATUS obx_cl_send_req(tOBX_HANDLE handle, UINT8 event, UINT8 opcode, BT_HDR* p_pkt) {
  tOBX_CL_CB* p_cb = obx_cl_get_cb(handle);
  if (p_cb == nullptr) {
    OBX_TRACE_ERROR("bad client handle 0x%x", handle);
    return OBX_BAD_HANDLE;
  }
  Prefix prefix;
  prefix.U8(opcode);
  prefix.U8(0);
  prefix.U8(0);
  add_ssn(p_cb, &prefix);
  // Disconnect and Abort carry a known Connection Id whatever the state, other requests just at
  // the start of an operation. A Put made in CONNECTED has it; the next Put of the same object,
  // made in OBX_CS_PUT, does not.
  const bool always_id = opcode == (OBX_REQ_DISCONNECT | OBX_FINAL) || opcode == (OBX_REQ_ABORT | OBX_FINAL);
  if (p_cb->conn_id != OBX_INVALID_CONN_ID &&
      (always_id || p_cb->state == OBX_CS_CONNECTED || p_cb->state == OBX_CS_OP_UNAUTH))
    add_conn_id(p_cb, &prefix);
  const UINT8 op = opcode & ~OBX_FINAL;
  if ((p_cb->srm & OBX_SRM_ENABLE) && p_cb->state == OBX_CS_CONNECTED &&
      (op == OBX_REQ_PUT || op == OBX_REQ_GET)) {
    // In CONNECTED no Put is running, so a packet with nothing but Body headers is a late part of
    // an operation that has ended. Two headers, both Body, are dropped; Name and Body give num 2
    // and num_body 1 and start a new Put.
    if (op == OBX_REQ_PUT && p_pkt != nullptr) {
      UINT8 num_body = 0;
      const UINT8 num = OBX_ReadNumHdrs(p_pkt, &num_body);
      OBX_TRACE_DEBUG("num_hdrs:%d num_body:%d", num, num_body);
      if (num != 0 && num == num_body) {
        OBX_TRACE_DEBUG("it is left-over, drop it");
        GKI_freebuf(p_pkt);
        return OBX_FAILURE;
      }
    }
    // WAIT holds back the prompts for further parts in obx_ca_snd_put_req and obx_ca_srm_put_req
    // until an answer has come; obx_ca_notify clears it on a Continue.
    p_cb->srm |= op == OBX_REQ_PUT ? (OBX_SRM_REQING | OBX_SRM_WAIT) : OBX_SRM_REQING;
    prefix.U8(OBX_HI_SRM);
    prefix.U8(OBX_HI_SRM_ENABLE);
    OBX_TRACE_DEBUG("cb srm: 0x%x/0x%x", p_cb->srm, p_cb->srmp);
  }
  BT_HDR* p_req = obx_prepend_fixed(p_pkt, prefix.bytes, prefix.len);
  if (p_req == nullptr) return OBX_NO_RESOURCES;
  p_req->event = kind_of_event(event);
  obx_csm_event(p_cb, event, p_req);
  return OBX_SUCCESS;
}

}  // namespace

// Also used by obx_ca_session_ok and obx_ca_session_fail for the Connect held during session
// creation. On FALSE the packet still belongs to the caller, and those two free it.
BOOLEAN obx_ca_connect_req(tOBX_CL_CB* p_cb, BT_HDR* p_pkt) {
  Prefix prefix;
  prefix.U8(OBX_REQ_CONNECT | OBX_FINAL);
  prefix.U8(0);
  prefix.U8(0);
  constexpr UINT8 kObexVersion = 0x10;
  prefix.U8(kObexVersion);
  prefix.U8(0);  // flags
  prefix.U8(static_cast<UINT8>(p_cb->ll_cb.rx_mtu >> 8));
  prefix.U8(static_cast<UINT8>(p_cb->ll_cb.rx_mtu));
  add_ssn(p_cb, &prefix);
  if (p_cb->srm != 0) p_cb->srm = OBX_SRM_ENABLE;
  BT_HDR* p_req = obx_prepend_fixed(p_pkt, prefix.bytes, prefix.len);
  if (p_req == nullptr) return FALSE;
  p_req->event = OBX_KIND_CONNECT_REQ;
  obx_csm_event(p_cb, OBX_CONNECT_REQ_CEVT, p_req);
  return TRUE;
}

// *p_handle is read as well as written, so it must be initialised. A handle whose transport is
// already open gets just another Connect, as after a password challenge; mtu, p_cback, bd_addr and
// scn are then ignored.
tOBX_STATUS OBX_ConnectReq(const BD_ADDR bd_addr, UINT8 scn, UINT16 mtu, tOBX_CL_CBACK* p_cback,
                           tOBX_HANDLE* p_handle, BT_HDR* p_pkt) {
  if (p_handle == nullptr || bd_addr == nullptr) return OBX_FAILURE;
  tOBX_CL_CB* p_cb = obx_cl_get_cb(*p_handle);
  if (p_cb == nullptr) p_cb = obx_cl_alloc_cb();
  if (p_cb == nullptr) return OBX_NO_RESOURCES;
  if (p_cb->ll_cb.id == 0) {
    p_cb->ll_cb.rx_mtu = mtu;
    p_cb->p_cback = p_cback;
    // obx_csm_event refuses a block in OBX_CS_NULL, so the state has to be set before an event can
    // come in.
    p_cb->state = OBX_CS_NOT_CONNECTED;
    bdaddr_copy(p_cb->peer_addr, bd_addr);
    const tOBX_STATUS status = obx_open_port(&p_cb->ll_cb, bd_addr, scn);
    if (status != OBX_SUCCESS) {
      OBX_TRACE_ERROR("Error opening port for scn: %d", scn);
      obx_cl_free_cb(p_cb);
      return status;
    }
    *p_handle = p_cb->ll_cb.handle;
  }
  if (!obx_ca_connect_req(p_cb, p_pkt)) return OBX_NO_RESOURCES;
  return OBX_SUCCESS;
}

// Prepares a block but opens no connection; OBX_CreateSession does that. With p_sess_info the
// suspended session's block is looked up, otherwise the handle's block is reused or a new one
// taken.
tOBX_STATUS OBX_AllocSession(const UINT8* p_sess_info, UINT8 scn, UINT16* p_psm, tOBX_CL_CBACK* p_cback,
                             tOBX_HANDLE* p_handle) {
  OBX_TRACE_API("OBX_AllocSession scn: %d, psm:0x%x", scn, p_psm != nullptr ? *p_psm : 0);
  if (p_handle == nullptr) return OBX_FAILURE;
  tOBX_CL_CB* p_cb = nullptr;
  if (p_sess_info != nullptr) {
    p_cb = obx_cl_get_suspended_cb(p_handle, p_sess_info);
    if (p_cb == nullptr) return OBX_NO_RESOURCES;
    p_cb->srm = p_sess_info[OBX_SESS_INFO_SRM_IDX];
  } else {
    p_cb = obx_cl_get_cb(*p_handle);
    if (p_cb == nullptr) p_cb = obx_cl_alloc_cb();
    if (p_cb == nullptr) return OBX_NO_RESOURCES;
  }
  p_cb->rsp_code = 0;
  if (p_cb->psm != 0) L2CA_Deregister(p_cb->psm);
  p_cb->psm = 0;
  if (p_cb->sess_st != OBX_SESS_SUSPENDED) p_cb->sess_st = OBX_SESS_NONE;
  if (p_psm != nullptr && valid_psm(*p_psm)) {
    if (obx_register_l2c(p_cb, *p_psm) != 0) *p_psm = p_cb->psm;
  }
  // Without a PSM the channel number is what is left to connect by. With neither and no stored
  // session the block is of no use and is given back.
  if (p_cb->psm == 0) {
    if (scn == 0 && p_sess_info == nullptr) {
      obx_cl_free_cb(p_cb);
      return OBX_NO_RESOURCES;
    }
    p_cb->scn = scn;
  }
  *p_handle = p_cb->ll_cb.handle;
  p_cb->p_cback = p_cback;
  p_cb->state = OBX_CS_NOT_CONNECTED;
  return OBX_SUCCESS;
}

// Needs a block in NOT_CONNECTED, as OBX_AllocSession leaves it, with no session in progress. A
// nonce of zero asks for a plain Connect, another value for a reliable session.
tOBX_STATUS OBX_CreateSession(const BD_ADDR bd_addr, UINT16 mtu, BOOLEAN srm, UINT32 nonce, tOBX_HANDLE handle,
                              BT_HDR* p_pkt) {
  OBX_TRACE_API("OBX_CreateSession handle: 0x%x", handle);
  tOBX_CL_CB* p_cb = obx_cl_get_cb(handle);
  if (p_cb == nullptr || bd_addr == nullptr || p_cb->state != OBX_CS_NOT_CONNECTED || p_cb->sess_st != 0) {
    OBX_TRACE_ERROR("bad state: %d, or sess_st:%d", p_cb ? p_cb->state : 0, p_cb ? p_cb->sess_st : 0);
    return OBX_NO_RESOURCES;
  }
  if (p_cb->ll_cb.id == 0) {
    p_cb->ll_cb.rx_mtu = mtu;
    bdaddr_copy(p_cb->peer_addr, bd_addr);
    OBX_TRACE_DEBUG("scn: %d, psm:0x%x", p_cb->scn, p_cb->psm);
    tOBX_STATUS status = OBX_NO_RESOURCES;
    if (p_cb->psm != 0) status = obx_open_l2c(p_cb, bd_addr);
    else if (p_cb->scn != 0) status = obx_open_port(&p_cb->ll_cb, bd_addr, p_cb->scn);
    if (status != OBX_SUCCESS) {
      obx_cl_free_cb(p_cb);
      return status;
    }
  }
  p_cb->srm = srm ? OBX_SRM_ENABLE : 0;
  p_cb->nonce = nonce;
  p_cb->sess_st = OBX_SESS_NONE;
  if (nonce == 0) {
    if (!obx_ca_connect_req(p_cb, p_pkt)) return OBX_NO_RESOURCES;
    return OBX_SUCCESS;
  }
  // A reliable session first; the Connect (its headers held meanwhile) follows once it exists.
  BD_ADDR local;
  obx_local_addr(local);
  UINT8 op = OBX_SESS_OP_CREATE;
  UINT8 tout[4];
  // Stored before the triplets are built, because the nonce triplet points into sess_info;
  // create_ok later computes the session id from the same bytes.
  obx_put_be32(&p_cb->sess_info[OBX_SESS_INFO_NONCE_IDX], nonce);
  obx_put_be32(&p_cb->sess_info[OBX_SESS_INFO_TO_IDX], obx_cb.sess_tout_val);
  tOBX_TRIPLET trip[4] = {{OBX_TAG_SESS_PARAM_SESS_OP, 1, &op},
                          {OBX_TAG_SESS_PARAM_ADDR, BD_ADDR_LEN, local},
                          {OBX_TAG_SESS_PARAM_NONCE, OBX_LOCAL_NONCE_SIZE, &p_cb->sess_info[OBX_SESS_INFO_NONCE_IDX]}};
  UINT8 n = 3;
  if (obx_add_timeout(&trip[n], obx_cb.sess_tout_val, &p_cb->param.sess, tout)) ++n;
  BT_HDR* p_req = obx_build_sess_pkt(handle, OBX_REQ_SESSION | OBX_FINAL, OBX_KIND_SESSION_REQ, trip, n);
  if (p_req == nullptr) {
    obx_cl_free_cb(p_cb);
    return OBX_NO_RESOURCES;
  }
  if (p_cb->p_next_req != nullptr) GKI_freebuf(p_cb->p_next_req);
  // From here the block owns p_pkt. CREATING must be set before the event runs: obx_ca_snd_part
  // checks it so as not to send the held Connect ahead of the session's answer.
  p_cb->p_next_req = p_pkt;
  p_cb->sess_st = OBX_SESS_CREATING;
  obx_csm_event(p_cb, OBX_SESSION_REQ_CEVT, p_req);
  return OBX_SUCCESS;
}

tOBX_STATUS OBX_DisconnectReq(tOBX_HANDLE handle, BT_HDR* p_pkt) {
  return obx_cl_send_req(handle, OBX_DISCNT_REQ_CEVT, OBX_REQ_DISCONNECT | OBX_FINAL, p_pkt);
}

tOBX_STATUS OBX_PutReq(tOBX_HANDLE handle, BOOLEAN final, BT_HDR* p_pkt) {
  return obx_cl_send_req(handle, OBX_PUT_REQ_CEVT, final ? (OBX_REQ_PUT | OBX_FINAL) : OBX_REQ_PUT, p_pkt);
}

tOBX_STATUS OBX_GetReq(tOBX_HANDLE handle, BOOLEAN final, BT_HDR* p_pkt) {
  OBX_TRACE_API("OBX_GetReq final: 0x%x", final);
  return obx_cl_send_req(handle, OBX_GET_REQ_CEVT, final ? (OBX_REQ_GET | OBX_FINAL) : OBX_REQ_GET, p_pkt);
}

tOBX_STATUS OBX_AbortReq(tOBX_HANDLE handle, BT_HDR* p_pkt) {
  return obx_cl_send_req(handle, OBX_ABORT_REQ_CEVT, OBX_REQ_ABORT | OBX_FINAL, p_pkt);
}

tOBX_STATUS OBX_ActionReq(tOBX_HANDLE handle, UINT8 action, BT_HDR* p_pkt) {
  if (p_pkt == nullptr) {
    OBX_TRACE_ERROR("OBX_ActionReq must include Name & DestName Header for Copy/Move action");
    OBX_TRACE_ERROR("OBX_ActionReq must include Name & Permission Header for Set Object Permission action");
    return OBX_FAILURE;
  }
  if (obx_cl_get_cb(handle) == nullptr) return OBX_BAD_HANDLE;
  const UINT8 action_id[2] = {OBX_HI_ACTION_ID, action};
  if (obx_prepend_fixed(p_pkt, action_id, sizeof(action_id)) == nullptr) return OBX_NO_RESOURCES;
  return obx_cl_send_req(handle, OBX_ACTION_REQ_CEVT, OBX_REQ_ACTION | OBX_FINAL, p_pkt);
}

// Built here and not in obx_cl_send_req because two more fixed bytes, flags and constants, stand
// between the length and the headers.
tOBX_STATUS OBX_SetPathReq(tOBX_HANDLE handle, UINT8 flags, BT_HDR* p_pkt) {
  tOBX_CL_CB* p_cb = obx_cl_get_cb(handle);
  if (p_cb == nullptr) return OBX_BAD_HANDLE;
  Prefix prefix;
  prefix.U8(OBX_REQ_SETPATH | OBX_FINAL);
  prefix.U8(0);
  prefix.U8(0);
  prefix.U8(flags & 0x03);
  prefix.U8(0);  // constants
  add_ssn(p_cb, &prefix);
  if (p_cb->conn_id != OBX_INVALID_CONN_ID) add_conn_id(p_cb, &prefix);
  BT_HDR* p_req = obx_prepend_fixed(p_pkt, prefix.bytes, prefix.len);
  if (p_req == nullptr) return OBX_NO_RESOURCES;
  p_req->event = OBX_KIND_SETPATH_REQ;
  obx_csm_event(p_cb, OBX_SETPATH_REQ_CEVT, p_req);
  return OBX_SUCCESS;
}
