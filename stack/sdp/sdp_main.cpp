// SDP's connections: the four connection blocks that client and server share, channel set-up and
// configuration on PSM 1, the inactivity timer and disconnection, and the stack's entry points.
#include <cstring>

#include "stack/btm/btm_sec.h"
#include "stack/btu/btu.h"
#include "stack/btu/btu_seams.h"
#include "stack/sdp/sdp_int.h"

// State shared by client and server: the connection blocks, the local database and the limits in
// force. A block is taken while its con_state is anything but SDP_STATE_IDLE, and
// SDP_FLAGS_IS_ORIG in con_flags marks a channel opened from this side, which decides where its
// data goes and whether a callback is due.
tSDP_CB sdp_cb;

namespace {

// L2CAP connect results that mean a security failure, and the peer's refusal.
constexpr UINT16 kSecurityResults[] = {0x05, 0x06, 0x0E, 0x18, 0x29};
constexpr UINT16 kRejectedResult = 0x0F;
constexpr char kSdpServiceName[] = "Service Discovery";
constexpr UINT8 kSdpSecServiceId = 0;

// Ends a connection for good. Callback, reason and role are copied out first, because
// sdpu_release_ccb clears p_cb and a new search started in the callback may take over this very
// block. Callers must not touch p_ccb afterwards.
void release_after_callback(tCONN_CB* p_ccb) {
  tSDP_DISC_CMPL_CB* p_cb = p_ccb->p_cb;
  const UINT16 reason = p_ccb->disconnect_reason;
  const bool orig = (p_ccb->con_flags & SDP_FLAGS_IS_ORIG) != 0;
  // The block is free before the callback runs, so that the callback may start a new search.
  sdpu_release_ccb(p_ccb);
  if (orig && p_cb != nullptr) p_cb(reason);
}

// L2CA_ConfigReq gets a copy through a non-const pointer, so the template in sdp_cb stays the same
// for every channel.
void send_my_config(tCONN_CB* p_ccb) {
  L2C_CFG_INFO cfg = sdp_cb.l2cap_my_cfg;
  L2CA_ConfigReq(p_ccb->connection_id, &cfg);
}

// Reached once both directions are configured, from whichever of sdp_config_ind and sdp_config_cfm
// completes the pair. The originating side starts its discovery; the accepting side has nothing to
// send yet and only arms the inactivity timer, so that a silent client can't hold a block.
void became_connected(tCONN_CB* p_ccb) {
  p_ccb->con_state = SDP_STATE_CONNECTED;
  if (p_ccb->con_flags & SDP_FLAGS_IS_ORIG) {
    sdp_disc_connected(p_ccb);
  } else {
    btu_start_timer(&p_ccb->timer_entry, BTU_TTYPE_SDP, SDP_INACT_TIMEOUT_SEC);
  }
}

// ----- L2CAP callbacks ------------------------------------------------------------------------------------

void sdp_connect_ind(const BD_ADDR bd_addr, UINT16 l2cap_cid, UINT16 /*psm*/, UINT8 l2cap_id) {
  tCONN_CB* p_ccb = sdpu_allocate_ccb();
  if (p_ccb == nullptr) return;  // left unanswered: L2CAP's matter
  // The block must leave the idle state and get its CID before L2CAP is answered, since the later
  // callbacks find it by CID among non-idle blocks. IS_ORIG stays clear, which makes this a server
  // channel.
  p_ccb->con_state = SDP_STATE_CFG_SETUP;
  bdaddr_copy(p_ccb->device_address, bd_addr);
  p_ccb->connection_id = l2cap_cid;
  L2CA_ConnectRsp(bd_addr, l2cap_id, l2cap_cid, L2CAP_CONN_OK, 0);
  send_my_config(p_ccb);
}

void sdp_connect_cfm(UINT16 l2cap_cid, UINT16 result) {
  tCONN_CB* p_ccb = sdpu_find_ccb_by_cid(l2cap_cid);
  if (p_ccb == nullptr) {
    SDP_TRACE_WARNING("SDP - Rcvd conn cnf for unknown CID 0x%x", l2cap_cid);
    return;
  }
  if (result == L2CAP_CONN_OK && p_ccb->con_state == SDP_STATE_CONN_SETUP) {
    p_ccb->con_state = SDP_STATE_CFG_SETUP;
    send_my_config(p_ccb);
    return;
  }
  SDP_TRACE_WARNING("SDP - Rcvd conn cnf with error: 0x%x  CID 0x%x", result, p_ccb->connection_id);
  // General failure is the default, and the two checks below refine it: 0x05 becomes
  // SDP_SECURITY_ERR, 0x0F becomes SDP_CONN_REJECTED, and a code in neither group, such as 0x04,
  // stays SDP_CONN_FAILED.
  p_ccb->disconnect_reason = SDP_CONN_FAILED;
  for (UINT16 r : kSecurityResults)
    if (result == r) p_ccb->disconnect_reason = SDP_SECURITY_ERR;
  if (result == kRejectedResult) p_ccb->disconnect_reason = SDP_CONN_REJECTED;
  release_after_callback(p_ccb);
}

void sdp_config_ind(UINT16 l2cap_cid, L2C_CFG_INFO* p_cfg) {
  tCONN_CB* p_ccb = sdpu_find_ccb_by_cid(l2cap_cid);
  if (p_ccb == nullptr) {
    SDP_TRACE_WARNING("SDP - Rcvd L2CAP cfg ind, unknown CID: 0x%x", l2cap_cid);
    return;
  }
  // The peer's MTU is capped at our own 512: an offer of 672 gives 512, 48 gives 48, and no MTU
  // option gives 512.
  p_ccb->rem_mtu_size = (p_cfg->mtu_present && p_cfg->mtu < SDP_MTU_SIZE) ? p_cfg->mtu : SDP_MTU_SIZE;
  // The peer's request structure is reused as our response, so the option flags are cleared to
  // keep its values from being echoed back.
  p_cfg->mtu_present = FALSE;
  p_cfg->flush_to_present = FALSE;
  p_cfg->qos_present = FALSE;
  // Only basic mode is accepted. The refusal names basic mode as the acceptable value and returns
  // without setting HIS_CFG_DONE, so the channel can't open until the peer sends a request that
  // passes.
  if (p_cfg->fcr_present && p_cfg->fcr.mode != L2CAP_FCR_BASIC_MODE) {
    std::memset(&p_cfg->fcr, 0, sizeof(p_cfg->fcr));
    p_cfg->fcr.mode = L2CAP_FCR_BASIC_MODE;
    p_cfg->result = L2CAP_CFG_UNACCEPTABLE_PARAMS;
    L2CA_ConfigRsp(l2cap_cid, p_cfg);
    SDP_TRACE_WARNING("SDP - Rcvd cfg ind, Unacceptable Parameters sent cfg cfm, CID: 0x%x", l2cap_cid);
    return;
  }
  p_cfg->fcr_present = FALSE;
  p_cfg->result = L2CAP_CFG_OK;
  L2CA_ConfigRsp(l2cap_cid, p_cfg);
  // A peer re-configuring an open channel holds it until our direction is configured again too;
  // until then L2CAP sends nothing of ours.
  if (p_ccb->con_state == SDP_STATE_CONNECTED) send_my_config(p_ccb);
  p_ccb->con_flags |= SDP_FLAGS_HIS_CFG_DONE;
  // The CFG_SETUP test keeps a re-configuration of an open channel from running became_connected,
  // and so starting discovery, a second time.
  if ((p_ccb->con_flags & SDP_FLAGS_MY_CFG_DONE) && p_ccb->con_state == SDP_STATE_CFG_SETUP) became_connected(p_ccb);
}

void sdp_config_cfm(UINT16 l2cap_cid, L2C_CFG_INFO* p_cfg) {
  tCONN_CB* p_ccb = sdpu_find_ccb_by_cid(l2cap_cid);
  if (p_ccb == nullptr) {
    SDP_TRACE_WARNING("SDP - Rcvd cfg cfm, unknown CID: 0x%x", l2cap_cid);
    return;
  }
  if (p_cfg->result == L2CAP_CFG_OK) {
    p_ccb->con_flags |= SDP_FLAGS_MY_CFG_DONE;
    if ((p_ccb->con_flags & SDP_FLAGS_HIS_CFG_DONE) && p_ccb->con_state == SDP_STATE_CFG_SETUP)
      became_connected(p_ccb);
    return;
  }
  if (p_cfg->fcr_present) {
    // The peer wants retransmission options settled: offer ours again, basic mode only.
    send_my_config(p_ccb);
    return;
  }
  // The block stays in use here; the originator's callback gets SDP_CFG_FAILED when the
  // disconnection is confirmed.
  sdp_disconnect(p_ccb, SDP_CFG_FAILED);
}

void sdp_disconnect_ind(UINT16 l2cap_cid, BOOLEAN ack_needed) {
  tCONN_CB* p_ccb = sdpu_find_ccb_by_cid(l2cap_cid);
  if (p_ccb == nullptr) {
    SDP_TRACE_WARNING("SDP - Rcvd L2CAP disc, unknown CID: 0x%x", l2cap_cid);
    return;
  }
  if (ack_needed) L2CA_DisconnectRsp(l2cap_cid);
  SDP_TRACE_EVENT("SDP - Rcvd L2CAP disc, CID: 0x%x", l2cap_cid);
  release_after_callback(p_ccb);
}

void sdp_disconnect_cfm(UINT16 l2cap_cid, UINT16 /*result*/) {
  tCONN_CB* p_ccb = sdpu_find_ccb_by_cid(l2cap_cid);
  if (p_ccb == nullptr) {
    SDP_TRACE_WARNING("SDP - Rcvd L2CAP disc cfm, unknown CID: 0x%x", l2cap_cid);
    return;
  }
  SDP_TRACE_EVENT("SDP - Rcvd L2CAP disc cfm, CID: 0x%x", l2cap_cid);
  release_after_callback(p_ccb);
}

// Owns p_msg on every path and frees it at the end, so the client and server handlers must neither
// free it nor keep a pointer into it. A handler may release p_ccb, hence only p_msg is used after
// the call.
void sdp_data_ind(UINT16 l2cap_cid, BT_HDR* p_msg) {
  tCONN_CB* p_ccb = sdpu_find_ccb_by_cid(l2cap_cid);
  if (p_ccb == nullptr) {
    SDP_TRACE_WARNING("SDP - Rcvd L2CAP data, unknown CID: 0x%x", l2cap_cid);
  } else if (p_ccb->con_state != SDP_STATE_CONNECTED) {
    SDP_TRACE_WARNING("SDP - Ignored L2CAP data while in state: %d, CID: 0x%x", p_ccb->con_state, l2cap_cid);
  } else if (p_ccb->con_flags & SDP_FLAGS_IS_ORIG) {
    sdp_disc_server_rsp(p_ccb, p_msg);
  } else {
    sdp_server_handle_client_req(p_ccb, p_msg);
  }
  GKI_freebuf(p_msg);
}

void seam_timer_expired(UINT16, tGKI_TIMER_LIST_ENT* p_tle) { sdp_conn_timer_expired(p_tle); }

}  // namespace

// ----- Connection blocks -------------------------------------------------------------------------------------

tCONN_CB* sdpu_allocate_ccb(void) {
  for (tCONN_CB& ccb : sdp_cb.ccb) {
    if (ccb.con_state != SDP_STATE_IDLE) continue;
    std::memset(&ccb, 0, sizeof(ccb));
    ccb.timer_entry.param = reinterpret_cast<uintptr_t>(&ccb);
    return &ccb;
  }
  return nullptr;
}

// The idle test matters because a released block keeps its old connection_id.
tCONN_CB* sdpu_find_ccb_by_cid(UINT16 cid) {
  for (tCONN_CB& ccb : sdp_cb.ccb)
    if (ccb.con_state != SDP_STATE_IDLE && ccb.connection_id == cid) return &ccb;
  return nullptr;
}

tCONN_CB* sdpu_find_ccb_by_db(const tSDP_DISCOVERY_DB* p_db) {
  // Blocks without a discovery database, such as the server's, hold a null p_db, so a null
  // argument would match one of them.
  if (p_db == nullptr) return nullptr;
  for (tCONN_CB& ccb : sdp_cb.ccb)
    if (ccb.con_state != SDP_STATE_IDLE && ccb.p_db == p_db) return &ccb;
  return nullptr;
}

// Stops the timer before the block becomes reusable, because sdpu_allocate_ccb wipes the timer
// entry with the rest. It runs no callback; release_after_callback does that.
void sdpu_release_ccb(tCONN_CB* p_ccb) {
  btu_stop_timer(&p_ccb->timer_entry);
  p_ccb->con_state = SDP_STATE_IDLE;
  p_ccb->is_attr_search = FALSE;
  p_ccb->p_db = nullptr;
  p_ccb->p_cb = nullptr;
  if (p_ccb->rsp_list != nullptr) {
    SDP_TRACE_DEBUG("releasing SDP rsp_list");
    GKI_freebuf(p_ccb->rsp_list);
    p_ccb->rsp_list = nullptr;
  }
}

// Returns null when no block is free or L2CAP gives no CID; no callback runs then, so the caller
// has to report the failure itself. On success the caller fills in p_db and p_cb.
tCONN_CB* sdp_conn_originate(const BD_ADDR p_bd_addr) {
  tCONN_CB* p_ccb = sdpu_allocate_ccb();
  if (p_ccb == nullptr) {
    SDP_TRACE_WARNING("SDP - no spare CCB for orig");
    return nullptr;
  }
  p_ccb->con_state = SDP_STATE_CONN_SETUP;
  p_ccb->con_flags |= SDP_FLAGS_IS_ORIG;
  // Preset so that a channel lost before any other reason is recorded reports a failure.
  p_ccb->disconnect_reason = SDP_CONN_FAILED;
  bdaddr_copy(p_ccb->device_address, p_bd_addr);
  const UINT16 cid = L2CA_ConnectReq(SDP_PSM, p_bd_addr);
  if (cid == 0) {
    SDP_TRACE_WARNING("SDP - Originate failed");
    sdpu_release_ccb(p_ccb);
    return nullptr;
  }
  p_ccb->connection_id = cid;
  return p_ccb;
}

// Once past connection set-up, the block lives on until L2CAP confirms, and the stored reason is
// passed to the callback then. During set-up it is released before this returns, so callers must
// not use p_ccb afterwards.
void sdp_disconnect(tCONN_CB* p_ccb, UINT16 reason) {
  SDP_TRACE_EVENT("SDP - disconnect CID: 0x%x, reason 0x%x", p_ccb->connection_id, reason);
  L2CA_DisconnectReq(p_ccb->connection_id);
  p_ccb->disconnect_reason = reason;
  // Still connecting, L2CAP will say nothing more about this channel.
  if (p_ccb->con_state == SDP_STATE_CONN_SETUP) release_after_callback(p_ccb);
}

// Releases the block without waiting for L2CAP's confirmation; if one arrives later, its CID
// matches no block and is merely traced.
void sdp_conn_timer_expired(tGKI_TIMER_LIST_ENT* p_tle) {
  auto* p_ccb = reinterpret_cast<tCONN_CB*>(p_tle->param);
  if (p_ccb == nullptr || p_ccb->con_state == SDP_STATE_IDLE) return;
  SDP_TRACE_EVENT("SDP - CCB timeout in state: %d  CID: 0x%x", p_ccb->con_state, p_ccb->connection_id);
  L2CA_DisconnectReq(p_ccb->connection_id);
  p_ccb->disconnect_reason = SDP_CONN_FAILED;
  release_after_callback(p_ccb);
}

BT_HDR* sdpu_get_pdu_buf(UINT8** pp_start) {
  auto* p_buf = static_cast<BT_HDR*>(GKI_getpoolbuf(SDP_DATA_BUF_POOL));
  if (p_buf == nullptr) return nullptr;
  p_buf->offset = L2CAP_MIN_OFFSET;
  // The length starts at zero; the caller sets it once the PDU is written.
  p_buf->len = 0;
  p_buf->event = 0;
  p_buf->layer_specific = 0;
  *pp_start = reinterpret_cast<UINT8*>(p_buf + 1) + p_buf->offset;
  return p_buf;
}

// Builds a 7-byte PDU: the 5-byte header, whose parameter length is 2, then the error code.
// Transaction 0x0001 with error 0x0003 goes out as 01 00 01 00 02 00 03.
void sdpu_build_n_send_error(tCONN_CB* p_ccb, UINT16 trans_num, UINT16 error_code) {
  UINT8* p_start;
  BT_HDR* p_buf = sdpu_get_pdu_buf(&p_start);
  if (p_buf == nullptr) {
    SDP_TRACE_ERROR("SDP - no buf for err msg");
    return;
  }
  UINT8* p = sdp_put8(p_start, SDP_PDU_ERROR_RESPONSE);
  p = sdp_put16(p, trans_num);
  p = sdp_put16(p, 2);
  p = sdp_put16(p, error_code);
  p_buf->len = static_cast<UINT16>(p - p_start);
  L2CA_DataWrite(p_ccb->connection_id, p_buf);
}

// ----- Entry points ----------------------------------------------------------------------------------------

void sdp_init(void) {
  // Zero is SDP_STATE_IDLE, so this also marks every connection block free. It must come before
  // the settings below, and the trace level before the first trace.
  std::memset(&sdp_cb, 0, sizeof(sdp_cb));
  sdp_cb.l2cap_my_cfg.mtu_present = TRUE;
  sdp_cb.l2cap_my_cfg.mtu = SDP_MTU_SIZE;
  sdp_cb.l2cap_my_cfg.flush_to_present = TRUE;
  sdp_cb.l2cap_my_cfg.flush_to = SDP_FLUSH_TO;
  sdp_cb.max_attr_list_size = SDP_MAX_ATTR_LIST_SIZE;
  sdp_cb.max_recs_per_search = SDP_MAX_DISC_SERVER_RECS;
  sdp_cb.trace_level = BT_TRACE_LEVEL_DEBUG;

  // SDP itself asks for no security, either way.
  if (!BTM_SetSecurityLevel(FALSE, kSdpServiceName, kSdpSecServiceId, BTM_SEC_NONE, SDP_PSM, 0, 0))
    SDP_TRACE_ERROR("Security Registration Server failed");
  if (!BTM_SetSecurityLevel(TRUE, kSdpServiceName, kSdpSecServiceId, BTM_SEC_NONE, SDP_PSM, 0, 0))
    SDP_TRACE_ERROR("Security Registration for Client failed");

  // The callback table is filled in before registration, which passes L2CAP its address.
  sdp_cb.reg_info.pL2CA_ConnectInd_Cb = sdp_connect_ind;
  sdp_cb.reg_info.pL2CA_ConnectCfm_Cb = sdp_connect_cfm;
  sdp_cb.reg_info.pL2CA_ConfigInd_Cb = sdp_config_ind;
  sdp_cb.reg_info.pL2CA_ConfigCfm_Cb = sdp_config_cfm;
  sdp_cb.reg_info.pL2CA_DisconnectInd_Cb = sdp_disconnect_ind;
  sdp_cb.reg_info.pL2CA_DisconnectCfm_Cb = sdp_disconnect_cfm;
  sdp_cb.reg_info.pL2CA_DataInd_Cb = sdp_data_ind;
  if (L2CA_Register(SDP_PSM, &sdp_cb.reg_info) == 0) SDP_TRACE_ERROR("SDP Registration failed");
}

// Caps the size at SDP_MAX_ATTR_LIST_SIZE and returns the value now in force, which may be smaller
// than the one asked for.
UINT16 sdp_set_max_attr_list_size(UINT16 max_size) {
  sdp_cb.max_attr_list_size = max_size > SDP_MAX_ATTR_LIST_SIZE ? SDP_MAX_ATTR_LIST_SIZE : max_size;
  return sdp_cb.max_attr_list_size;
}

// Only hooks SDP into the BTU: initialisation waits until the sdp_init seam is called, and
// expiries of BTU_TTYPE_SDP timers are routed to sdp_conn_timer_expired.
void sdp_install_seams(void) {
  btu_seams.sdp_init = sdp_init;
  btu_register_timer_owner(BTU_TTYPE_SDP, seam_timer_expired);
}
