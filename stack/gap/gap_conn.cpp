// GAP's connection service: up to 8 connections on L2CAP PSMs that profiles open as servers or
// clients, each with its security registration, carrying bytes (GAP_ConnReadData/WriteData) or
// whole buffers (GAP_ConnBTRead/BTWrite). A connection opens once both configurations are done and
// the security check passed (flags HIS_CFG_DONE, MY_CFG_DONE, SEC_DONE).
//
// A configuration with FCR options asks L2CAP for enhanced retransmission: GAP hands L2CAP the ERTM
// information (preferred and allowed modes, pools), and the ERTM branches below pick the pool of
// sent buffers, the largest MTU and the mode in use.
#include <algorithm>
#include <cstring>

#include "stack/btm/btm_sec_int.h"
#include "stack/gap/gap_int.h"

namespace {

const BD_ADDR kAnyAddr = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// ----- Records -----------------------------------------------------------------------------------

tGAP_CCB* gap_find_ccb_by_handle(UINT16 handle) {
  if (handle >= GAP_MAX_CONNECTIONS) return nullptr;
  tGAP_CCB* p = &gap_cb.ccb_pool[handle];
  return p->con_state != GAP_CCB_STATE_IDLE ? p : nullptr;
}

tGAP_CCB* gap_find_ccb_by_cid(UINT16 cid) {
  for (tGAP_CCB& c : gap_cb.ccb_pool)
    if (c.con_state != GAP_CCB_STATE_IDLE && c.con_state != GAP_CCB_STATE_LISTENING && c.connection_id == cid)
      return &c;
  return nullptr;
}

tGAP_CCB* gap_allocate_ccb() {
  for (UINT16 i = 0; i < GAP_MAX_CONNECTIONS; ++i) {
    tGAP_CCB* p = &gap_cb.ccb_pool[i];
    if (p->con_state != GAP_CCB_STATE_IDLE) continue;
    std::memset(p, 0, sizeof(*p));
    p->gap_handle = i;
    p->rem_mtu_size = L2CAP_MTU_SIZE;
    GKI_init_queue(&p->tx_queue);
    GKI_init_queue(&p->rx_queue);
    return p;
  }
  return nullptr;
}

void free_queue(tGKI_BUF_Q* p_q) {
  while (void* p_buf = GKI_dequeue(p_q)) GKI_freebuf(p_buf);
}

// Gives the record back; the last record on its PSM takes the PSM's registrations with it.
void gap_release_ccb(tGAP_CCB* p) {
  p->rx_queue_size = 0;
  free_queue(&p->rx_queue);
  free_queue(&p->tx_queue);
  p->con_state = GAP_CCB_STATE_IDLE;
  for (const tGAP_CCB& c : gap_cb.ccb_pool)
    if (c.con_state != GAP_CCB_STATE_IDLE && c.psm == p->psm) return;
  BTM_SecClrService(p->service_id);
  L2CA_Deregister(p->psm);
}

// The user hears of the close first (it may still read what arrived), then the record goes unless
// the callback closed it already.
void gap_close_and_release(tGAP_CCB* p) {
  const UINT16 cid = p->connection_id;
  if (p->p_callback != nullptr) p->p_callback(p->gap_handle, GAP_EVT_CONN_CLOSED);
  if (p->con_state != GAP_CCB_STATE_IDLE && p->connection_id == cid) gap_release_ccb(p);
}

void gap_checks_con_flags(tGAP_CCB* p) {
  GAP_TRACE_EVENT("gap_checks_con_flags conn_flags:0x%x, ", p->con_flags);
  if ((p->con_flags & GAP_CCB_FLAGS_CONN_DONE) != GAP_CCB_FLAGS_CONN_DONE) return;
  if (p->con_state == GAP_CCB_STATE_CONNECTED) return;  // a reconfiguration
  p->con_state = GAP_CCB_STATE_CONNECTED;
  if (p->p_callback != nullptr) p->p_callback(p->gap_handle, GAP_EVT_CONN_OPENED);
  // Data that came while our security check still ran is the user's now.
  if (p->con_state == GAP_CCB_STATE_CONNECTED && !GKI_queue_is_empty(&p->rx_queue) && p->p_callback != nullptr)
    p->p_callback(p->gap_handle, GAP_EVT_CONN_DATA_AVAIL);
}

bool in_ertm_mode(const tGAP_CCB* p) { return p->cfg.fcr.mode == L2CAP_FCR_ERTM_MODE; }

void send_config(tGAP_CCB* p) {
  L2C_CFG_INFO cfg = p->cfg;
  L2CA_ConfigReq(p->connection_id, &cfg);
}

// Hands the transmit queue to L2CAP until it is empty or the channel is congested.
UINT16 gap_send_queue(tGAP_CCB* p) {
  while (auto* p_buf = static_cast<BT_HDR*>(GKI_dequeue(&p->tx_queue))) {
    const UINT8 result = L2CA_DataWrite(p->connection_id, p_buf);
    if (result == L2CAP_DW_CONGESTED) {
      p->is_congested = TRUE;
      break;
    }
    if (result != L2CAP_DW_SUCCESS) return GAP_ERR_BAD_STATE;
  }
  return GAP_SUCCESS;
}

// ----- Security ----------------------------------------------------------------------------------

void gap_sec_check_complete(const BD_ADDR, UINT8, void* p_ref_data, UINT8 res) {
  auto* p = static_cast<tGAP_CCB*>(p_ref_data);
  GAP_TRACE_EVENT("gap_sec_check_complete conn_state:%d, conn_flags:0x%x, status:%d", p->con_state,
                  p->con_flags, res);
  if (p->con_state == GAP_CCB_STATE_IDLE) return;
  if (res == BTM_SUCCESS) {
    p->con_flags |= GAP_CCB_FLAGS_SEC_DONE;
    gap_checks_con_flags(p);
  } else {
    // The disconnection's confirmation closes the record (gap_disconnect_cfm).
    L2CA_DisconnectReq(p->connection_id);
  }
}

// ----- L2CAP callbacks (BTU task) ----------------------------------------------------------------

void gap_connect_ind(const BD_ADDR bd_addr, UINT16 l2cap_cid, UINT16 psm, UINT8 l2cap_id) {
  tGAP_CCB* p = nullptr;
  for (tGAP_CCB& c : gap_cb.ccb_pool) {
    if (c.con_state == GAP_CCB_STATE_LISTENING && c.psm == psm &&
        (!c.rem_addr_specified || bdaddr_cmp(c.rem_dev_address, bd_addr) == 0)) {
      p = &c;
      break;
    }
  }
  if (p == nullptr) {
    GAP_TRACE_WARNING("*******");
    GAP_TRACE_WARNING("WARNING: GAP Conn Indication for Unexpected Bd Addr...Disconnecting");
    GAP_TRACE_WARNING("*******");
    L2CA_DisconnectReq(l2cap_cid);
    return;
  }
  p->con_state = GAP_CCB_STATE_CFG_SETUP;
  bdaddr_copy(p->rem_dev_address, bd_addr);
  p->connection_id = l2cap_cid;
  L2CA_ErtmConnectRsp(bd_addr, l2cap_id, l2cap_cid, L2CAP_CONN_OK, L2CAP_CONN_OK, &p->ertm_info);
  GAP_TRACE_EVENT("GAP_CONN - Rcvd L2CAP conn ind, CID: 0x%x", p->connection_id);
  send_config(p);
}

void gap_connect_cfm(UINT16 l2cap_cid, UINT16 result) {
  tGAP_CCB* p = gap_find_ccb_by_cid(l2cap_cid);
  if (p == nullptr) return;
  UINT8 sec_result = BTM_SUCCESS;
  // A client whose outgoing security was not left to L2CAP checks it on the open channel.
  if (result == L2CAP_CONN_OK && (p->con_flags & GAP_CCB_FLAGS_SEC_DONE) == 0) {
    sec_result = btm_sec_mx_access_request(p->rem_dev_address, p->sec_psm, TRUE, 0, 0, gap_sec_check_complete, p);
  }
  if (result == L2CAP_CONN_OK && (sec_result == BTM_SUCCESS || sec_result == BTM_CMD_STARTED) &&
      p->con_state == GAP_CCB_STATE_CONN_SETUP) {
    p->con_state = GAP_CCB_STATE_CFG_SETUP;
    send_config(p);
    return;
  }
  gap_close_and_release(p);
}

void gap_config_ind(UINT16 l2cap_cid, L2C_CFG_INFO* p_cfg) {
  tGAP_CCB* p = gap_find_ccb_by_cid(l2cap_cid);
  if (p == nullptr) return;
  // The peer configures the open channel again: ours goes again too, and the channel stays open.
  if (p->con_state == GAP_CCB_STATE_CONNECTED) send_config(p);
  const UINT16 local_mtu_max =
      in_ertm_mode(p) ? static_cast<UINT16>(GKI_get_pool_bufsize(p->ertm_info.user_tx_pool_id) - GAP_ERTM_OVERHEAD)
                      : L2CAP_MTU_SIZE;
  // A peer that names no MTU takes L2CAP's default.
  const UINT16 peer_mtu = p_cfg->mtu_present ? p_cfg->mtu : L2CAP_DEFAULT_MTU;
  p->rem_mtu_size = std::min(local_mtu_max, peer_mtu);
  p_cfg->result = L2CAP_CFG_OK;
  p_cfg->mtu_present = FALSE;
  p_cfg->flush_to_present = FALSE;
  p_cfg->fcs_present = FALSE;
  L2CA_ConfigRsp(l2cap_cid, p_cfg);
  p->con_flags |= GAP_CCB_FLAGS_HIS_CFG_DONE;
  gap_checks_con_flags(p);
}

void gap_config_cfm(UINT16 l2cap_cid, L2C_CFG_INFO* p_cfg) {
  tGAP_CCB* p = gap_find_ccb_by_cid(l2cap_cid);
  if (p == nullptr) return;
  if (p_cfg->result != L2CAP_CFG_OK) {
    // The channel would stay configured half-way with nobody on it.
    L2CA_DisconnectReq(l2cap_cid);
    gap_close_and_release(p);
    return;
  }
  p->con_flags |= GAP_CCB_FLAGS_MY_CFG_DONE;
  p->cfg.fcr.mode = p->cfg.fcr_present && p_cfg->fcr_present ? p_cfg->fcr.mode : L2CAP_FCR_BASIC_MODE;
  gap_checks_con_flags(p);
}

void gap_disconnect_ind(UINT16 l2cap_cid, BOOLEAN ack_needed) {
  GAP_TRACE_EVENT("GAP_CONN - Rcvd L2CAP disc, CID: 0x%x", l2cap_cid);
  tGAP_CCB* p = gap_find_ccb_by_cid(l2cap_cid);
  if (p == nullptr) return;
  if (ack_needed) L2CA_DisconnectRsp(l2cap_cid);
  gap_close_and_release(p);
}

// Only a disconnection GAP started on its own (a failed security check) still has its record.
void gap_disconnect_cfm(UINT16 l2cap_cid, UINT16) {
  tGAP_CCB* p = gap_find_ccb_by_cid(l2cap_cid);
  if (p != nullptr) gap_close_and_release(p);
}

// A peer whose configuration is done may send before our own security check has passed: that data
// waits, unannounced, until the connection opens (or goes with the record when the check fails).
void gap_data_ind(UINT16 l2cap_cid, BT_HDR* p_buf) {
  tGAP_CCB* p = gap_find_ccb_by_cid(l2cap_cid);
  if (p == nullptr || (p->con_state != GAP_CCB_STATE_CONNECTED && p->con_state != GAP_CCB_STATE_CFG_SETUP)) {
    GKI_freebuf(p_buf);
    return;
  }
  GKI_enqueue(&p->rx_queue, p_buf);
  p->rx_queue_size += p_buf->len;
  if (p->con_state == GAP_CCB_STATE_CONNECTED && p->p_callback != nullptr)
    p->p_callback(p->gap_handle, GAP_EVT_CONN_DATA_AVAIL);
}

void gap_congestion_ind(UINT16 l2cap_cid, BOOLEAN is_congested) {
  GAP_TRACE_EVENT("GAP_CONN - Rcvd L2CAP Is Congested (%d), CID: 0x%x", is_congested, l2cap_cid);
  tGAP_CCB* p = gap_find_ccb_by_cid(l2cap_cid);
  if (p == nullptr) return;
  p->is_congested = is_congested;
  if (p->p_callback != nullptr)
    p->p_callback(p->gap_handle, is_congested ? GAP_EVT_CONN_CONGESTED : GAP_EVT_CONN_UNCONGESTED);
  if (!is_congested) gap_send_queue(p);
}

bool is_any_address(const BD_ADDR a) { return bdaddr_cmp(a, kAnyAddr) == 0; }

// Another open record serves `psm` as a server (its registration must keep answering peers).
bool server_on_psm(UINT16 psm) {
  for (const tGAP_CCB& c : gap_cb.ccb_pool)
    if (c.con_state != GAP_CCB_STATE_IDLE && c.psm == psm && (c.con_flags & GAP_CCB_FLAGS_IS_ORIG) == 0) return true;
  return false;
}

}  // namespace

void gap_conn_init(void) {
  L2C_REG_CBACKS& r = gap_cb.reg_info;
  std::memset(&r, 0, sizeof(r));
  r.pL2CA_ConnectInd_Cb = gap_connect_ind;
  r.pL2CA_ConnectCfm_Cb = gap_connect_cfm;
  r.pL2CA_ConfigInd_Cb = gap_config_ind;
  r.pL2CA_ConfigCfm_Cb = gap_config_cfm;
  r.pL2CA_DisconnectInd_Cb = gap_disconnect_ind;
  r.pL2CA_DisconnectCfm_Cb = gap_disconnect_cfm;
  r.pL2CA_DataInd_Cb = gap_data_ind;
  r.pL2CA_CongestionStatus_Cb = gap_congestion_ind;
}

// ----- API ---------------------------------------------------------------------------------------

UINT16 GAP_ConnOpen(const char* p_serv_name, UINT8 service_id, BOOLEAN is_server, const BD_ADDR p_rem_bda,
                    UINT16 psm, const L2C_CFG_INFO* p_cfg, UINT16 security, UINT8 chan_mode_mask,
                    tGAP_CONN_CALLBACK* p_cb) {
  GAP_TRACE_EVENT("GAP_CONN - Open Request");
  tGAP_CCB* p = gap_allocate_ccb();
  if (p == nullptr) return GAP_INVALID_HANDLE;
  // Until it is registered the record is only taken, not in use: giving it back is leaving it.
  if (p_rem_bda != nullptr && !is_any_address(p_rem_bda)) {
    p->rem_addr_specified = TRUE;
    bdaddr_copy(p->rem_dev_address, p_rem_bda);
  } else if (!is_server) {
    if (p_rem_bda != nullptr) GAP_TRACE_ERROR("GAP ERROR: Client must specify a remote BD ADDR to connect to!");
    return GAP_INVALID_HANDLE;
  }
  if (p_cfg != nullptr) p->cfg = *p_cfg;
  p->p_callback = p_cb;
  p->service_id = service_id;

  // A client on a PSM below the dynamic range shares its registration with a server there.
  gap_cb.reg_info.pL2CA_ConnectInd_Cb = is_server || server_on_psm(psm) ? gap_connect_ind : nullptr;
  p->psm = L2CA_Register(psm, &gap_cb.reg_info);
  if (p->psm == 0) {
    GAP_TRACE_ERROR("GAP_ConnOpen: Failure registering PSM 0x%04x", psm);
    return GAP_INVALID_HANDLE;
  }

  p->sec_psm = psm;
  if (!BTM_SetSecurityLevel(!is_server, p_serv_name != nullptr ? p_serv_name : "", service_id, security, psm, 0,
                            0)) {
    GAP_TRACE_ERROR("GAP_CONN - Security Error");
    gap_release_ccb(p);
    return GAP_INVALID_HANDLE;
  }

  // Pools 0xFF leave the choice to L2CAP.
  p->ertm_info.user_rx_pool_id = GAP_FCR_POOL_ID_DEFAULT;
  p->ertm_info.user_tx_pool_id = GAP_FCR_POOL_ID_DEFAULT;
  p->ertm_info.fcr_rx_pool_id = GAP_FCR_POOL_ID_DEFAULT;
  p->ertm_info.fcr_tx_pool_id = GAP_FCR_POOL_ID_DEFAULT;
  if (p->cfg.fcr_present) {
    p->ertm_info.preferred_mode = p->cfg.fcr.mode;
    p->ertm_info.user_rx_pool_id = GAP_DATA_POOL_ID;
    p->ertm_info.user_tx_pool_id = GAP_DATA_POOL_ID;
  }
  p->ertm_info.allowed_modes = chan_mode_mask != 0 ? chan_mode_mask : L2CAP_FCR_CHAN_OPT_BASIC;

  if (is_server) {
    p->con_flags |= GAP_CCB_FLAGS_SEC_DONE;  // L2CAP checks incoming channels itself
    p->con_state = GAP_CCB_STATE_LISTENING;
    return p->gap_handle;
  }
  p->con_flags |= GAP_CCB_FLAGS_IS_ORIG;
  if ((security & (BTM_SEC_OUT_AUTHORIZE | BTM_SEC_OUT_AUTHENTICATE | BTM_SEC_OUT_ENCRYPT)) == 0)
    p->con_flags |= GAP_CCB_FLAGS_SEC_DONE;
  p->con_state = GAP_CCB_STATE_CONN_SETUP;
  p->connection_id = L2CA_ErtmConnectReq(p->psm, p->rem_dev_address, &p->ertm_info);
  if (p->connection_id == 0) {
    gap_release_ccb(p);
    return GAP_INVALID_HANDLE;
  }
  return p->gap_handle;
}

UINT16 GAP_ConnClose(UINT16 gap_handle) {
  GAP_TRACE_EVENT("GAP_CONN - close  handle: 0x%x", gap_handle);
  tGAP_CCB* p = gap_find_ccb_by_handle(gap_handle);
  if (p == nullptr) return GAP_ERR_BAD_HANDLE;
  if (p->con_state != GAP_CCB_STATE_LISTENING) L2CA_DisconnectReq(p->connection_id);
  gap_release_ccb(p);
  return GAP_SUCCESS;
}

UINT16 GAP_ConnReadData(UINT16 gap_handle, UINT8* p_data, UINT16 max_len, UINT16* p_len) {
  tGAP_CCB* p = gap_find_ccb_by_handle(gap_handle);
  if (p_len != nullptr) *p_len = 0;
  if (p == nullptr) return GAP_ERR_BAD_HANDLE;
  if (GKI_queue_is_empty(&p->rx_queue)) return GAP_NO_DATA_AVAIL_IN_QUEUE;
  UINT16 copied = 0;
  while (max_len > 0) {
    auto* p_buf = static_cast<BT_HDR*>(GKI_getfirst(&p->rx_queue));
    if (p_buf == nullptr) break;
    const UINT16 n = std::min(max_len, p_buf->len);
    if (p_data != nullptr) {
      std::memcpy(p_data, reinterpret_cast<const UINT8*>(p_buf + 1) + p_buf->offset, n);
      p_data += n;
    }
    // A buffer read in part keeps the rest for the next read.
    p_buf->offset = static_cast<UINT16>(p_buf->offset + n);
    p_buf->len = static_cast<UINT16>(p_buf->len - n);
    max_len = static_cast<UINT16>(max_len - n);
    copied = static_cast<UINT16>(copied + n);
    if (p_buf->len == 0) GKI_freebuf(GKI_dequeue(&p->rx_queue));
  }
  p->rx_queue_size -= copied;
  if (p_len != nullptr) *p_len = copied;
  GAP_TRACE_EVENT("GAP_ConnReadData - rx_queue_size left=%d, *p_len=%d", p->rx_queue_size, copied);
  return GAP_SUCCESS;
}

UINT16 GAP_ConnBTRead(UINT16 gap_handle, BT_HDR** pp_buf) {
  tGAP_CCB* p = gap_find_ccb_by_handle(gap_handle);
  if (p == nullptr) return GAP_ERR_BAD_HANDLE;
  auto* p_buf = static_cast<BT_HDR*>(GKI_dequeue(&p->rx_queue));
  if (pp_buf != nullptr) *pp_buf = p_buf;
  if (p_buf == nullptr) return GAP_NO_DATA_AVAIL_IN_QUEUE;
  p->rx_queue_size -= p_buf->len;
  if (pp_buf == nullptr) GKI_freebuf(p_buf);
  return GAP_SUCCESS;
}

UINT16 GAP_ConnWriteData(UINT16 gap_handle, const UINT8* p_data, UINT16 max_len, UINT16* p_len) {
  if (p_len != nullptr) *p_len = 0;
  tGAP_CCB* p = gap_find_ccb_by_handle(gap_handle);
  if (p == nullptr) return GAP_ERR_BAD_HANDLE;
  if (p->con_state != GAP_CCB_STATE_CONNECTED) return GAP_ERR_BAD_STATE;
  if (p_data == nullptr && max_len > 0) return GAP_ERR_ILL_PARM;
  const UINT8 pool = in_ertm_mode(p) ? p->ertm_info.user_tx_pool_id : GAP_DATA_POOL_ID;
  const UINT16 pool_size = GKI_get_pool_bufsize(pool);
  const UINT16 headroom = BT_HDR_SIZE + L2CAP_MIN_OFFSET;
  const UINT16 room = pool_size > headroom ? static_cast<UINT16>(pool_size - headroom) : 0;
  const UINT16 sdu_max = std::min(p->rem_mtu_size, room);
  UINT16 status = GAP_SUCCESS;
  UINT16 taken = 0;
  while (max_len > 0 && sdu_max > 0) {
    auto* p_buf = static_cast<BT_HDR*>(GKI_getpoolbuf(pool));
    if (p_buf == nullptr) {
      status = GAP_ERR_CONGESTED;
      break;
    }
    const UINT16 len = std::min(max_len, sdu_max);
    p_buf->event = GAP_DATA_EVENT;
    p_buf->offset = L2CAP_MIN_OFFSET;
    p_buf->len = len;
    p_buf->layer_specific = 0;
    std::memcpy(reinterpret_cast<UINT8*>(p_buf + 1) + p_buf->offset, p_data + taken, len);
    GKI_enqueue(&p->tx_queue, p_buf);
    taken = static_cast<UINT16>(taken + len);
    max_len = static_cast<UINT16>(max_len - len);
    GAP_TRACE_EVENT("GAP_WriteData %d bytes", len);
  }
  if (p_len != nullptr) *p_len = taken;
  // What was queued goes out even when the pool ran dry part-way.
  if (!p->is_congested) {
    const UINT16 sent = gap_send_queue(p);
    if (status == GAP_SUCCESS) status = sent;
  }
  return status;
}

UINT16 GAP_ConnBTWrite(UINT16 gap_handle, BT_HDR* p_buf) {
  if (p_buf == nullptr) return GAP_ERR_BAD_STATE;
  tGAP_CCB* p = gap_find_ccb_by_handle(gap_handle);
  if (p == nullptr) {
    GKI_freebuf(p_buf);
    return GAP_ERR_BAD_HANDLE;
  }
  if (p->con_state != GAP_CCB_STATE_CONNECTED) {
    GKI_freebuf(p_buf);
    return GAP_ERR_BAD_STATE;
  }
  if (p_buf->offset < L2CAP_MIN_OFFSET) {
    GKI_freebuf(p_buf);
    return GAP_ERR_BUF_OFFSET;
  }
  GKI_enqueue(&p->tx_queue, p_buf);
  return p->is_congested ? GAP_SUCCESS : gap_send_queue(p);
}

UINT16 GAP_ConnReconfig(UINT16 gap_handle, const L2C_CFG_INFO* p_cfg) {
  tGAP_CCB* p = gap_find_ccb_by_handle(gap_handle);
  if (p == nullptr) return GAP_ERR_BAD_HANDLE;
  if (p_cfg == nullptr) return GAP_ERR_ILL_PARM;
  p->cfg = *p_cfg;
  if (p->con_state == GAP_CCB_STATE_CONNECTED) send_config(p);
  return GAP_SUCCESS;
}

UINT16 GAP_ConnSetIdleTimeout(UINT16 gap_handle, UINT16 timeout) {
  tGAP_CCB* p = gap_find_ccb_by_handle(gap_handle);
  if (p != nullptr && L2CA_SetIdleTimeout(p->connection_id, timeout, FALSE)) return GAP_SUCCESS;
  return GAP_ERR_BAD_HANDLE;
}

UINT8* GAP_ConnGetRemoteAddr(UINT16 gap_handle) {
  tGAP_CCB* p = gap_find_ccb_by_handle(gap_handle);
  if (p == nullptr || p->con_state <= GAP_CCB_STATE_LISTENING) {
    GAP_TRACE_EVENT("GAP_ConnGetRemoteAddr return Error ");
    return nullptr;
  }
  const UINT8* a = p->rem_dev_address;
  GAP_TRACE_EVENT("GAP_ConnGetRemoteAddr bda :0x%02x:0x%02x:0x%02x:0x%02x:0x%02x:0x%02x\n", a[0], a[1], a[2], a[3],
                  a[4], a[5]);
  return p->rem_dev_address;
}

UINT16 GAP_ConnGetRemMtuSize(UINT16 gap_handle) {
  const tGAP_CCB* p = gap_find_ccb_by_handle(gap_handle);
  return p != nullptr ? p->rem_mtu_size : 0;
}

UINT16 GAP_ConnGetL2CAPCid(UINT16 gap_handle) {
  const tGAP_CCB* p = gap_find_ccb_by_handle(gap_handle);
  return p != nullptr ? p->connection_id : 0;
}

UINT16 GAP_GetRxQueueCnt(UINT16 gap_handle, UINT32* p_rx_queue_count) {
  const tGAP_CCB* p = gap_find_ccb_by_handle(gap_handle);
  UINT16 rc = 0xFFFF;
  UINT32 count = 0;
  if (p != nullptr && p->con_state == GAP_CCB_STATE_CONNECTED) {
    count = p->rx_queue_size;
    rc = GAP_SUCCESS;
  }
  if (p_rx_queue_count != nullptr) *p_rx_queue_count = count;
  GAP_TRACE_EVENT("GAP_GetRxQueueCnt - rc = 0x%04x, rx_queue_count=%d", rc, count);
  return rc;
}
