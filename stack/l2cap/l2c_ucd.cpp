// The connectionless channel: registrations, discovery of the peer's connectionless support and
// MTU, and the per-datagram security checks in both directions. Every link has at most one
// connectionless channel (local and remote CID 2), owned by the internal PSM-0 registration whose
// callbacks hand each datagram to the registration of its own PSM.
#include <cstring>

#include "stack/btm/btm_acl_seams.h"
#include "stack/btu/btu_seams.h"
#include "stack/l2cap/l2c_int.h"

namespace {

constexpr UINT16 kUcdRcbPsm = 0;  // the internal registration that owns every connectionless channel

UINT8* buf_data(BT_HDR* p_buf) { return reinterpret_cast<UINT8*>(p_buf + 1) + p_buf->offset; }

UINT16 buf_psm(BT_HDR* p_buf) {
  const UINT8* p = buf_data(p_buf);
  return static_cast<UINT16>(p[0] | (p[1] << 8));
}

void free_queue(tGKI_BUF_Q* p_q) {
  while (void* p = GKI_dequeue(p_q)) GKI_freebuf(p);
}

tL2C_RCB* ucd_rcb() { return l2cu_find_rcb_by_psm(kUcdRcbPsm); }

// A user registration with a connectionless state (never the internal one).
tL2C_RCB* user_rcb(UINT16 psm) {
  if (psm == kUcdRcbPsm) return nullptr;
  return l2cu_find_rcb_by_psm(psm);
}

tL2C_CCB* ucd_ccb_of(tL2C_LCB* p_lcb) {
  return p_lcb != nullptr ? l2cu_find_ccb_by_cid(p_lcb, L2CAP_CONNECTIONLESS_CID) : nullptr;
}

// The information types each connectionless channel asked the peer for itself. An exchange that
// ends (answer, reject or time-out) without the asked type means the peer will not give it:
// asking again would repeat every 3 s for as long as the link lasts.
UINT8 ucd_asked[MAX_L2CAP_CHANNELS];

UINT8& asked_of(const tL2C_CCB* p_ccb) { return ucd_asked[p_ccb - l2cb.ccb_pool]; }

// ----- Dispatchers of the internal registration --------------------------------------------------

void ucd_discover_cback(const BD_ADDR rem_bda, UINT8 info_type, UINT32 data) {
  L2CAP_TRACE_DEBUG("L2CAP - l2c_ucd_discover_cback");
  const UINT8 wait_bit =
      info_type == L2CAP_UCD_INFO_TYPE_RECEPTION ? L2C_UCD_STATE_W4_RECEPTION : L2C_UCD_STATE_W4_MTU;
  for (tL2C_RCB& rcb : l2cb.rcb_pool) {
    if (!rcb.in_use || rcb.psm == kUcdRcbPsm || !(rcb.ucd_state & wait_bit)) continue;
    rcb.ucd_state = static_cast<UINT8>(rcb.ucd_state & ~wait_bit);
    if (rcb.ucd_cb_info.pL2CA_UCD_Discover_Cb != nullptr)
      rcb.ucd_cb_info.pL2CA_UCD_Discover_Cb(rem_bda, info_type, data);
  }
}

void ucd_data_ind_cback(const BD_ADDR rem_bda, BT_HDR* p_buf) {
  L2CAP_TRACE_DEBUG("L2CAP - l2c_ucd_data_ind_cback");
  const UINT16 psm = buf_psm(p_buf);
  p_buf->offset = static_cast<UINT16>(p_buf->offset + L2CAP_UCD_OVERHEAD);
  p_buf->len = static_cast<UINT16>(p_buf->len - L2CAP_UCD_OVERHEAD);
  tL2C_RCB* p_rcb = user_rcb(psm);
  if (p_rcb == nullptr || !(p_rcb->ucd_state & L2C_UCD_STATE_REGISTERED) ||
      p_rcb->ucd_cb_info.pL2CA_UCD_Data_Cb == nullptr) {
    L2CAP_TRACE_ERROR("L2CAP - no RCB for l2c_ucd_data_ind_cback, PSM: 0x%04x", psm);
    GKI_freebuf(p_buf);
    return;
  }
  p_rcb->ucd_cb_info.pL2CA_UCD_Data_Cb(rem_bda, p_buf);
}

void ucd_congestion_status_cback(const BD_ADDR rem_bda, BOOLEAN congested) {
  L2CAP_TRACE_DEBUG("L2CAP - l2c_ucd_congestion_status_cback");
  for (tL2C_RCB& rcb : l2cb.rcb_pool) {
    if (!rcb.in_use || rcb.psm == kUcdRcbPsm || rcb.ucd_state == L2C_UCD_STATE_UNUSED) continue;
    tL2CA_UCD_CONGESTION_STATUS_CB* p_cb = rcb.ucd_cb_info.pL2CA_UCD_Congestion_Status_Cb;
    if (p_cb == nullptr) continue;
    L2CAP_TRACE_DEBUG("L2CAP - Calling UCDCongestionStatus_Cb (%d), PSM=0x%04x, BDA: %08x%04x,", congested,
                      rcb.psm, (rem_bda[0] << 24) + (rem_bda[1] << 16) + (rem_bda[2] << 8) + rem_bda[3],
                      (rem_bda[4] << 8) + rem_bda[5]);
    p_cb(rem_bda, congested);
  }
}

// The internal registration's channel callbacks: a connectionless channel has no connection,
// configuration or disconnection to report.
void ucd_connect_cfm_cback(UINT16, UINT16) {}
void ucd_config_ind_cback(UINT16, L2C_CFG_INFO*) {}
void ucd_config_cfm_cback(UINT16, L2C_CFG_INFO*) {}
void ucd_disconnect_ind_cback(UINT16, BOOLEAN) {}

// ----- Channel set-up, discovery, security checks ---------------------------------------------------

void set_idle_timer(tL2C_CCB* p_ccb) {
  btu_start_timer(&p_ccb->timer_entry, BTU_TTYPE_L2CAP_CHNL, p_ccb->fixed_chnl_idle_tout);
}

// After one check: the channel comes back at once while datagrams of either direction wait, so
// that none waits out the idle time behind another.
void rearm_after_check(tL2C_CCB* p_ccb) {
  const tL2C_LCB* p_lcb = p_ccb->p_lcb;
  if (p_lcb->ucd_out_sec_pending_q.count != 0 || p_lcb->ucd_in_sec_pending_q.count != 0)
    btu_start_timer(&p_ccb->timer_entry, BTU_TTYPE_L2CAP_CHNL, 0);
  else
    set_idle_timer(p_ccb);
}

tL2C_CCB* alloc_ucd_ccb(tL2C_LCB* p_lcb, tL2C_RCB* p_ucd_rcb) {
  tL2C_CCB* p_ccb = l2cu_allocate_ccb(p_lcb, 0);
  if (p_ccb == nullptr) return nullptr;
  p_ccb->local_cid = L2CAP_CONNECTIONLESS_CID;
  p_ccb->remote_cid = L2CAP_CONNECTIONLESS_CID;
  p_ccb->p_rcb = p_ucd_rcb;
  p_ccb->fixed_chnl_idle_tout = L2CAP_UCD_IDLE_TIMEOUT;
  asked_of(p_ccb) = 0;
  l2cu_change_pri_ccb(p_ccb, L2CAP_CHNL_PRIORITY_MEDIUM);
  return p_ccb;
}

// Security check of the first datagram waiting in one direction (none waiting: the channel is
// simply open). The state moves first: the check may complete before it returns.
void start_sec_check(tL2C_CCB* p_ccb, bool outgoing) {
  tL2C_LCB* p_lcb = p_ccb->p_lcb;
  tGKI_BUF_Q* p_q = outgoing ? &p_lcb->ucd_out_sec_pending_q : &p_lcb->ucd_in_sec_pending_q;
  auto* p_buf = static_cast<BT_HDR*>(GKI_getfirst(p_q));
  if (p_buf == nullptr) {
    p_ccb->chnl_state = CST_OPEN;
    return;
  }
  p_ccb->chnl_state = outgoing ? CST_ORIG_W4_SEC_COMP : CST_TERM_W4_SEC_COMP;
  const UINT8 conn_type = outgoing ? (BTM_SEC_CONN_UCD | BTM_SEC_CONN_ORIGINATOR) : BTM_SEC_CONN_UCD;
  btm_acl_seams.btm_sec_l2cap_access_req(p_lcb->remote_bd_addr, buf_psm(p_buf), p_lcb->handle, conn_type,
                                         l2c_link_sec_comp, p_ccb);
}

bool any_user_waiting(UINT8 wait_bit) {
  for (const tL2C_RCB& rcb : l2cb.rcb_pool) {
    if (rcb.in_use && rcb.psm != kUcdRcbPsm && (rcb.ucd_state & wait_bit)) return true;
  }
  return false;
}

enum class Pending { kNone, kWaiting, kReleased };

void ask_peer(tL2C_CCB* p_ccb, UINT16 info_type, UINT8 info_bit) {
  tL2C_LCB* p_lcb = p_ccb->p_lcb;
  if (p_lcb->w4_info_rsp) return;  // the exchange under way ends first; the question comes after it
  l2cu_send_peer_info_req(p_lcb, info_type);
  asked_of(p_ccb) = static_cast<UINT8>(asked_of(p_ccb) | info_bit);
}

// Answers the discovery questions the link can answer now and asks the peer for the rest.
// `exchange_over`: an information exchange just ended, so what this channel asked and did not get
// will not come.
Pending check_pending_info_req(tL2C_CCB* p_ccb, bool exchange_over) {
  tL2C_LCB* p_lcb = p_ccb->p_lcb;
  UINT8 unanswered = 0;
  if (exchange_over) {
    unanswered = static_cast<UINT8>(asked_of(p_ccb) & ~p_lcb->info_rx_bits);
    asked_of(p_ccb) = 0;
  }
  const bool waits_reception = any_user_waiting(L2C_UCD_STATE_W4_RECEPTION);
  const bool waits_mtu = any_user_waiting(L2C_UCD_STATE_W4_MTU);
  if (!waits_reception && !waits_mtu) return Pending::kNone;
  const bool features_known = (p_lcb->info_rx_bits & L2CAP_INFO_EXT_FEATURES_BIT) != 0;
  // A peer that does not receive connectionless data, or never told whether it does, has no
  // connectionless MTU to ask for either: every question gets its answer now, 0.
  if ((features_known && !(p_lcb->peer_ext_fea & L2CAP_EXTFEA_UCD_RECEPTION)) ||
      (unanswered & L2CAP_INFO_EXT_FEATURES_BIT)) {
    L2CAP_TRACE_WARNING("L2CAP - UCD is not supported by peer, l2c_ucd_check_pending_info_req");
    if (waits_reception) ucd_discover_cback(p_lcb->remote_bd_addr, L2CAP_UCD_INFO_TYPE_RECEPTION, 0);
    if (waits_mtu) ucd_discover_cback(p_lcb->remote_bd_addr, L2CAP_UCD_INFO_TYPE_MTU, 0);
    l2c_ucd_delete_sec_pending_q(p_lcb);
    l2cu_release_ccb(p_ccb);
    return Pending::kReleased;
  }
  Pending pending = Pending::kNone;
  if (waits_reception) {
    if (features_known) {
      ucd_discover_cback(p_lcb->remote_bd_addr, L2CAP_UCD_INFO_TYPE_RECEPTION, L2CAP_EXTFEA_UCD_RECEPTION);
    } else {
      pending = Pending::kWaiting;
      ask_peer(p_ccb, L2CAP_EXTENDED_FEATURES_INFO_TYPE, L2CAP_INFO_EXT_FEATURES_BIT);
    }
  }
  if (waits_mtu) {
    if (p_lcb->info_rx_bits & L2CAP_INFO_CONNLESS_MTU_BIT) {
      ucd_discover_cback(p_lcb->remote_bd_addr, L2CAP_UCD_INFO_TYPE_MTU, p_lcb->ucd_mtu);
    } else if (unanswered & L2CAP_INFO_CONNLESS_MTU_BIT) {
      L2CAP_TRACE_WARNING("L2CAP - peer did not give its UCD MTU, l2c_ucd_check_pending_info_req");
      ucd_discover_cback(p_lcb->remote_bd_addr, L2CAP_UCD_INFO_TYPE_MTU, 0);
    } else {
      pending = Pending::kWaiting;
      ask_peer(p_ccb, L2CAP_CONNLESS_MTU_INFO_TYPE, L2CAP_INFO_CONNLESS_MTU_BIT);
    }
  }
  return pending;
}

// The link went, or never came up: nothing the peer was to tell will come. Every waiting user is
// answered as for a peer without connectionless reception, so no registration waits for good.
void answer_lost_discovery(tL2C_CCB* p_ccb) {
  asked_of(p_ccb) = 0;
  const bool waits_reception = any_user_waiting(L2C_UCD_STATE_W4_RECEPTION);
  const bool waits_mtu = any_user_waiting(L2C_UCD_STATE_W4_MTU);
  if (!waits_reception && !waits_mtu) return;
  L2CAP_TRACE_WARNING("L2CAP - link gone before UCD discovery ended");
  if (waits_reception) ucd_discover_cback(p_ccb->p_lcb->remote_bd_addr, L2CAP_UCD_INFO_TYPE_RECEPTION, 0);
  if (waits_mtu) ucd_discover_cback(p_ccb->p_lcb->remote_bd_addr, L2CAP_UCD_INFO_TYPE_MTU, 0);
}

// Makes sure the peer's link and its connectionless channel exist (the link may still be coming).
bool ucd_connect(const BD_ADDR rem_bda) {
  if (!btu_seams.BTM_IsDeviceUp()) {
    L2CAP_TRACE_WARNING("l2c_ucd_connect - BTU not ready");
    return false;
  }
  tL2C_LCB* p_lcb = l2cu_find_lcb_by_bd_addr(rem_bda, BT_TRANSPORT_BR_EDR);
  if (p_lcb == nullptr) {
    p_lcb = l2cu_alloc_lcb(rem_bda, FALSE, BT_TRANSPORT_BR_EDR);
    if (p_lcb == nullptr || !l2cu_create_conn(p_lcb, BT_TRANSPORT_BR_EDR)) {
      L2CAP_TRACE_WARNING("L2CAP - conn not started l2c_ucd_connect");
      return false;
    }
  } else if ((p_lcb->info_rx_bits & L2CAP_INFO_EXT_FEATURES_BIT) &&
             !(p_lcb->peer_ext_fea & L2CAP_EXTFEA_UCD_RECEPTION)) {
    L2CAP_TRACE_WARNING("L2CAP - UCD is not supported by peer, l2c_ucd_connect");
    return false;
  }
  if (ucd_ccb_of(p_lcb) != nullptr) return true;
  tL2C_RCB* p_ucd_rcb = ucd_rcb();
  if (p_ucd_rcb == nullptr) {
    L2CAP_TRACE_WARNING("L2CAP - no UCD registered, l2c_ucd_connect");
    return false;
  }
  tL2C_CCB* p_ccb = alloc_ucd_ccb(p_lcb, p_ucd_rcb);
  if (p_ccb == nullptr) {
    L2CAP_TRACE_WARNING("L2CAP - no CCB for l2c_ucd_connect");
    return false;
  }
  if (p_lcb->link_state == LINK_CONNECTED) p_ccb->chnl_state = CST_OPEN;
  return true;
}

// Room for the PSM and the L2CAP and ACL headers in front of the data; a buffer without it is
// copied into one that has it (nullptr, the buffer freed, when none is free).
BT_HDR* with_psm_room(BT_HDR* p_buf) {
  constexpr UINT16 kHeadroom = L2CAP_UCD_OVERHEAD + L2CAP_PKT_OVERHEAD + HCI_DATA_PREAMBLE_SIZE;
  if (p_buf->offset >= kHeadroom) return p_buf;
  auto* p_new = static_cast<BT_HDR*>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + kHeadroom + p_buf->len)));
  if (p_new != nullptr) {
    *p_new = *p_buf;
    p_new->offset = kHeadroom;
    std::memcpy(buf_data(p_new), buf_data(p_buf), p_buf->len);
  }
  GKI_freebuf(p_buf);
  return p_new;
}

// ----- Channel events ----------------------------------------------------------------------------

typedef BOOLEAN (*tUCD_ACTION)(tL2C_CCB* p_ccb, void* p_data);

BOOLEAN queue_incoming(tL2C_CCB* p_ccb, void* p_data) {
  GKI_enqueue(&p_ccb->p_lcb->ucd_in_sec_pending_q, p_data);
  return TRUE;
}

BOOLEAN queue_outgoing(tL2C_CCB* p_ccb, void* p_data) {
  GKI_enqueue(&p_ccb->p_lcb->ucd_out_sec_pending_q, p_data);
  l2cu_check_channel_congestion(p_ccb);
  return TRUE;
}

// Only the discovery; the check in progress goes on.
BOOLEAN check_discovery(tL2C_CCB* p_ccb, void*) {
  check_pending_info_req(p_ccb, true);
  return TRUE;
}

// The link came up or an information exchange ended: the waiting datagrams go once discovery is
// done.
BOOLEAN closed_ready(tL2C_CCB* p_ccb, bool exchange_over) {
  const Pending pending = check_pending_info_req(p_ccb, exchange_over);
  if (pending != Pending::kNone) return TRUE;
  tL2C_LCB* p_lcb = p_ccb->p_lcb;
  if (p_lcb->ucd_out_sec_pending_q.count != 0) {
    start_sec_check(p_ccb, true);
  } else if (p_lcb->ucd_in_sec_pending_q.count != 0) {
    start_sec_check(p_ccb, false);
  } else {
    p_ccb->chnl_state = CST_OPEN;
    set_idle_timer(p_ccb);
  }
  return TRUE;
}

BOOLEAN closed_link_up(tL2C_CCB* p_ccb, void*) { return closed_ready(p_ccb, false); }
BOOLEAN closed_info_rsp(tL2C_CCB* p_ccb, void*) { return closed_ready(p_ccb, true); }

BOOLEAN orig_sec_comp(tL2C_CCB* p_ccb, void*) {
  p_ccb->chnl_state = CST_OPEN;
  tL2C_LCB* p_lcb = p_ccb->p_lcb;
  if (auto* p_buf = static_cast<BT_HDR*>(GKI_dequeue(&p_lcb->ucd_out_sec_pending_q))) {
    l2c_enqueue_peer_data(p_ccb, p_buf);
    l2c_link_check_send_pkts(p_lcb, nullptr, nullptr);
  }
  if (p_ccb->in_use) rearm_after_check(p_ccb);
  return TRUE;
}

BOOLEAN orig_sec_comp_neg(tL2C_CCB* p_ccb, void*) {
  p_ccb->chnl_state = CST_OPEN;
  tL2C_LCB* p_lcb = p_ccb->p_lcb;
  if (void* p_buf = GKI_dequeue(&p_lcb->ucd_out_sec_pending_q)) GKI_freebuf(p_buf);
  l2cu_check_channel_congestion(p_ccb);
  rearm_after_check(p_ccb);
  return TRUE;
}

BOOLEAN orig_recheck(tL2C_CCB* p_ccb, void*) {
  start_sec_check(p_ccb, true);
  return TRUE;
}

BOOLEAN term_sec_comp(tL2C_CCB* p_ccb, void*) {
  p_ccb->chnl_state = CST_OPEN;
  tL2C_LCB* p_lcb = p_ccb->p_lcb;
  auto* p_buf = static_cast<BT_HDR*>(GKI_dequeue(&p_lcb->ucd_in_sec_pending_q));
  // The timer before the delivery: the user's callback may release the channel.
  rearm_after_check(p_ccb);
  if (p_buf != nullptr) ucd_data_ind_cback(p_lcb->remote_bd_addr, p_buf);
  return TRUE;
}

BOOLEAN term_sec_comp_neg(tL2C_CCB* p_ccb, void* p_data) {
  const auto* ci = static_cast<const L2C_CONN_INFO*>(p_data);
  if (ci != nullptr && ci->l2cap_result == BTM_DELAY_CHECK) return FALSE;
  p_ccb->chnl_state = CST_OPEN;
  tL2C_LCB* p_lcb = p_ccb->p_lcb;
  if (void* p_buf = GKI_dequeue(&p_lcb->ucd_in_sec_pending_q)) GKI_freebuf(p_buf);
  rearm_after_check(p_ccb);
  return TRUE;
}

BOOLEAN term_recheck(tL2C_CCB* p_ccb, void*) {
  start_sec_check(p_ccb, false);
  return TRUE;
}

BOOLEAN open_peer_data(tL2C_CCB* p_ccb, void* p_data) {
  btu_stop_timer(&p_ccb->timer_entry);
  queue_incoming(p_ccb, p_data);
  start_sec_check(p_ccb, false);
  return TRUE;
}

BOOLEAN open_data_write(tL2C_CCB* p_ccb, void* p_data) {
  btu_stop_timer(&p_ccb->timer_entry);
  queue_outgoing(p_ccb, p_data);
  start_sec_check(p_ccb, true);
  return TRUE;
}

BOOLEAN open_timeout(tL2C_CCB* p_ccb, void*) {
  tL2C_LCB* p_lcb = p_ccb->p_lcb;
  if (p_lcb->ucd_in_sec_pending_q.count != 0) {
    start_sec_check(p_ccb, false);
  } else if (p_lcb->ucd_out_sec_pending_q.count != 0) {
    start_sec_check(p_ccb, true);
  } else {
    l2cu_release_ccb(p_ccb);  // idle time is up
  }
  return TRUE;
}

struct UcdEntry {
  UINT8 state;
  UINT8 event;
  tUCD_ACTION action;
};

// Events a state does not list go on to the channel state machine.
constexpr UcdEntry kUcdTable[] = {
    {CST_CLOSED, L2CEVT_LP_CONNECT_CFM, closed_link_up},
    {CST_CLOSED, L2CEVT_L2CAP_INFO_RSP, closed_info_rsp},
    {CST_CLOSED, L2CEVT_L2CAP_DATA, queue_incoming},
    {CST_CLOSED, L2CEVT_L2CA_DATA_WRITE, queue_outgoing},

    {CST_ORIG_W4_SEC_COMP, L2CEVT_SEC_COMP, orig_sec_comp},
    {CST_ORIG_W4_SEC_COMP, L2CEVT_SEC_COMP_NEG, orig_sec_comp_neg},
    {CST_ORIG_W4_SEC_COMP, L2CEVT_SEC_RE_SEND_CMD, orig_recheck},
    {CST_ORIG_W4_SEC_COMP, L2CEVT_L2CAP_INFO_RSP, check_discovery},
    {CST_ORIG_W4_SEC_COMP, L2CEVT_L2CAP_DATA, queue_incoming},
    {CST_ORIG_W4_SEC_COMP, L2CEVT_L2CA_DATA_WRITE, queue_outgoing},

    {CST_TERM_W4_SEC_COMP, L2CEVT_SEC_COMP, term_sec_comp},
    {CST_TERM_W4_SEC_COMP, L2CEVT_SEC_COMP_NEG, term_sec_comp_neg},
    {CST_TERM_W4_SEC_COMP, L2CEVT_SEC_RE_SEND_CMD, term_recheck},
    {CST_TERM_W4_SEC_COMP, L2CEVT_L2CAP_INFO_RSP, check_discovery},
    {CST_TERM_W4_SEC_COMP, L2CEVT_L2CAP_DATA, queue_incoming},
    {CST_TERM_W4_SEC_COMP, L2CEVT_L2CA_DATA_WRITE, queue_outgoing},

    {CST_OPEN, L2CEVT_L2CAP_INFO_RSP, check_discovery},
    {CST_OPEN, L2CEVT_L2CAP_DATA, open_peer_data},
    {CST_OPEN, L2CEVT_L2CA_DATA_WRITE, open_data_write},
    {CST_OPEN, L2CEVT_TIMEOUT, open_timeout},
};

}  // namespace

// ----- API -----------------------------------------------------------------------------------------

BOOLEAN L2CA_UcdRegister(UINT16 psm, const tL2CAP_UCD_CB_INFO* p_cb_info) {
  L2CAP_TRACE_API("L2CA_UcdRegister()  PSM: 0x%04x", psm);
  if (p_cb_info == nullptr || p_cb_info->pL2CA_UCD_Discover_Cb == nullptr ||
      p_cb_info->pL2CA_UCD_Data_Cb == nullptr) {
    L2CAP_TRACE_ERROR("L2CAP - no callback registering PSM(0x%04x) on UCD", psm);
    return FALSE;
  }
  tL2C_RCB* p_rcb = user_rcb(psm);
  if (p_rcb == nullptr) {
    L2CAP_TRACE_ERROR("L2CAP - no RCB for L2CA_UcdRegister, PSM: 0x%04x", psm);
    return FALSE;
  }
  if (ucd_rcb() == nullptr) {
    tL2C_RCB* p_ucd = l2cu_allocate_rcb(kUcdRcbPsm);
    if (p_ucd == nullptr) {
      L2CAP_TRACE_ERROR("L2CAP - no RCB available for L2CA_UcdRegister");
      return FALSE;
    }
    p_ucd->real_psm = kUcdRcbPsm;
    p_ucd->ucd_state = L2C_UCD_STATE_REGISTERED;
    p_ucd->ucd_cb_info = {ucd_discover_cback, ucd_data_ind_cback, ucd_congestion_status_cback};
    p_ucd->api.pL2CA_ConnectCfm_Cb = ucd_connect_cfm_cback;
    p_ucd->api.pL2CA_ConfigInd_Cb = ucd_config_ind_cback;
    p_ucd->api.pL2CA_ConfigCfm_Cb = ucd_config_cfm_cback;
    p_ucd->api.pL2CA_DisconnectInd_Cb = ucd_disconnect_ind_cback;
  }
  p_rcb->ucd_state = L2C_UCD_STATE_REGISTERED;
  p_rcb->ucd_cb_info = *p_cb_info;
  return TRUE;
}

BOOLEAN L2CA_UcdDeregister(UINT16 psm) {
  L2CAP_TRACE_API("L2CA_UcdDeregister()  PSM: 0x%04x", psm);
  tL2C_RCB* p_rcb = user_rcb(psm);
  if (p_rcb == nullptr) {
    L2CAP_TRACE_ERROR("L2CAP - no RCB for L2CA_UcdDeregister, PSM: 0x%04x", psm);
    return FALSE;
  }
  p_rcb->ucd_state = L2C_UCD_STATE_UNUSED;
  for (const tL2C_RCB& rcb : l2cb.rcb_pool) {
    if (rcb.in_use && rcb.psm != kUcdRcbPsm && rcb.ucd_state != L2C_UCD_STATE_UNUSED) return TRUE;
  }
  // The last user is gone: so are every connectionless channel and the datagrams they held.
  for (tL2C_LCB& lcb : l2cb.lcb_pool) {
    if (!lcb.in_use || lcb.transport != BT_TRANSPORT_BR_EDR) continue;
    l2c_ucd_delete_sec_pending_q(&lcb);
    if (tL2C_CCB* p_ccb = ucd_ccb_of(&lcb)) l2cu_release_ccb(p_ccb);
  }
  if (tL2C_RCB* p_ucd = ucd_rcb()) l2cu_release_rcb(p_ucd);
  return TRUE;
}

BOOLEAN L2CA_UcdDiscover(UINT16 psm, const BD_ADDR rem_bda, UINT8 info_type) {
  L2CAP_TRACE_API("L2CA_UcdDiscover()  PSM: 0x%04x  type: 0x%02x", psm, info_type);
  tL2C_RCB* p_rcb = user_rcb(psm);
  if (p_rcb == nullptr || p_rcb->ucd_state == L2C_UCD_STATE_UNUSED) {
    L2CAP_TRACE_ERROR("L2CAP - no RCB for L2CA_UcdDiscover, PSM: 0x%04x", psm);
    return FALSE;
  }
  if (!ucd_connect(rem_bda)) return FALSE;
  tL2C_LCB* p_lcb = l2cu_find_lcb_by_bd_addr(rem_bda, BT_TRANSPORT_BR_EDR);
  tL2C_CCB* p_ccb = ucd_ccb_of(p_lcb);
  if (p_ccb == nullptr) return FALSE;
  if (info_type & L2CAP_UCD_INFO_TYPE_RECEPTION) p_rcb->ucd_state |= L2C_UCD_STATE_W4_RECEPTION;
  if (info_type & L2CAP_UCD_INFO_TYPE_MTU) p_rcb->ucd_state |= L2C_UCD_STATE_W4_MTU;
  if (p_lcb->link_state == LINK_CONNECTED) check_pending_info_req(p_ccb, false);
  return TRUE;
}

UINT16 L2CA_UcdDataWrite(UINT16 psm, const BD_ADDR rem_bda, BT_HDR* p_buf, UINT16 flags) {
  L2CAP_TRACE_API("L2CA_UcdDataWrite()  PSM: 0x%04x", psm);
  tL2C_RCB* p_rcb = user_rcb(psm);
  if (p_rcb == nullptr || p_rcb->ucd_state == L2C_UCD_STATE_UNUSED) {
    L2CAP_TRACE_ERROR("L2CAP - no RCB for L2CA_UcdDataWrite, PSM: 0x%04x", psm);
    GKI_freebuf(p_buf);
    return L2CAP_DW_FAILED;
  }
  if (!ucd_connect(rem_bda)) {
    GKI_freebuf(p_buf);
    return L2CAP_DW_FAILED;
  }
  tL2C_LCB* p_lcb = l2cu_find_lcb_by_bd_addr(rem_bda, BT_TRANSPORT_BR_EDR);
  tL2C_CCB* p_ccb = ucd_ccb_of(p_lcb);
  if (p_ccb == nullptr || (p_buf = with_psm_room(p_buf)) == nullptr) {
    if (p_ccb == nullptr) GKI_freebuf(p_buf);
    return L2CAP_DW_FAILED;
  }
  p_buf->offset = static_cast<UINT16>(p_buf->offset - L2CAP_UCD_OVERHEAD);
  p_buf->len = static_cast<UINT16>(p_buf->len + L2CAP_UCD_OVERHEAD);
  UINT8* p = buf_data(p_buf);
  p[0] = static_cast<UINT8>(psm);
  p[1] = static_cast<UINT8>(psm >> 8);
  if ((p_lcb->info_rx_bits & L2CAP_INFO_CONNLESS_MTU_BIT) && p_lcb->ucd_mtu != 0 && p_lcb->ucd_mtu < p_buf->len) {
    L2CAP_TRACE_WARNING("L2CAP - Handle: 0x%04x  UCD bigger than peer's UCD mtu size cannot be sent",
                        p_lcb->handle);
    GKI_freebuf(p_buf);
    return L2CAP_DW_FAILED;
  }
  if (p_ccb->cong_sent) {
    L2CAP_TRACE_ERROR("L2CAP - Handle: 0x%04x UCD cannot be sent, already congested count: %u  buff_quota: %u",
                      p_lcb->handle, p_ccb->xmit_hold_q.count + p_lcb->ucd_out_sec_pending_q.count,
                      p_ccb->buff_quota);
    GKI_freebuf(p_buf);
    return L2CAP_DW_FAILED;
  }
  p_buf->layer_specific = flags;
  l2c_csm_execute(p_ccb, L2CEVT_L2CA_DATA_WRITE, p_buf);
  return p_ccb->in_use && p_ccb->cong_sent ? L2CAP_DW_CONGESTED : L2CAP_DW_SUCCESS;
}

BOOLEAN L2CA_UcdSetIdleTimeout(const BD_ADDR rem_bda, UINT16 timeout) {
  L2CAP_TRACE_API("L2CA_UcdSetIdleTimeout()  Timeout: 0x%04x", timeout);
  tL2C_CCB* p_ccb = ucd_ccb_of(l2cu_find_lcb_by_bd_addr(rem_bda, BT_TRANSPORT_BR_EDR));
  if (p_ccb == nullptr) return FALSE;
  p_ccb->fixed_chnl_idle_tout = timeout;
  return TRUE;
}

BOOLEAN L2CA_UCDSetTxPriority(const BD_ADDR rem_bda, UINT8 priority) {
  L2CAP_TRACE_API("L2CA_UCDSetTxPriority()  priority: %d", priority);
  tL2C_CCB* p_ccb = ucd_ccb_of(l2cu_find_lcb_by_bd_addr(rem_bda, BT_TRANSPORT_BR_EDR));
  if (p_ccb == nullptr || priority >= L2CAP_NUM_CHNL_PRIORITY) return FALSE;
  l2cu_change_pri_ccb(p_ccb, priority);
  return TRUE;
}

// ----- Lower layers --------------------------------------------------------------------------------

BOOLEAN l2c_ucd_process_rx(tL2C_LCB* p_lcb, BT_HDR* p_buf) {
  // Nothing can be checked or delivered without the PSM.
  if (p_buf->len < L2CAP_UCD_OVERHEAD) {
    L2CAP_TRACE_WARNING("L2CAP - UCD packet too short for its PSM, length: %d", p_buf->len);
    GKI_freebuf(p_buf);
    return TRUE;
  }
  tL2C_CCB* p_ccb = ucd_ccb_of(p_lcb);
  if (p_ccb == nullptr) {
    tL2C_RCB* p_ucd_rcb = ucd_rcb();
    if (p_ucd_rcb == nullptr) return FALSE;
    p_ccb = alloc_ucd_ccb(p_lcb, p_ucd_rcb);
    if (p_ccb == nullptr) {
      L2CAP_TRACE_WARNING("L2CAP - no CCB for UCD reception");
      GKI_freebuf(p_buf);
      return TRUE;
    }
    p_ccb->chnl_state = CST_OPEN;
  }
  l2c_csm_execute(p_ccb, L2CEVT_L2CAP_DATA, p_buf);
  return TRUE;
}

BOOLEAN l2c_ucd_process_event(tL2C_CCB* p_ccb, UINT8 event, void* p_data) {
  // The channel state machine then releases the channel as it does any other on a lost link.
  if (event == L2CEVT_LP_DISCONNECT_IND || event == L2CEVT_LP_CONNECT_CFM_NEG) {
    answer_lost_discovery(p_ccb);
    return FALSE;
  }
  for (const UcdEntry& e : kUcdTable) {
    if (e.state == p_ccb->chnl_state && e.event == event) return e.action(p_ccb, p_data);
  }
  return FALSE;
}

void l2c_ucd_delete_sec_pending_q(tL2C_LCB* p_lcb) {
  free_queue(&p_lcb->ucd_out_sec_pending_q);
  free_queue(&p_lcb->ucd_in_sec_pending_q);
}

UINT16 l2c_ucd_out_pending_count(const tL2C_CCB* p_ccb) {
  if (p_ccb->local_cid != L2CAP_CONNECTIONLESS_CID || p_ccb->p_lcb == nullptr) return 0;
  return p_ccb->p_lcb->ucd_out_sec_pending_q.count;
}

void l2c_ucd_congestion_status(const BD_ADDR rem_bda, BOOLEAN congested) {
  ucd_congestion_status_cback(rem_bda, congested);
}
