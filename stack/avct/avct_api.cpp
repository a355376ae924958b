// The AVCTP API: registration with L2CAP and the security manager, connections, browsing, and
// messages handed to the link and browsing state machines.
#include <algorithm>

#include "stack/avct/avct_int.h"
#include "stack/btm/btm_sec.h"

namespace {

constexpr UINT32 kSecProtoL2cap = 0;
constexpr UINT32 kSecChannel = 0;

// The security level is set twice per PSM, once as originator and once as acceptor, so that it
// covers channels opened from either side.
void register_psm(UINT16 psm, const L2C_REG_CBACKS* p_cbacks, UINT8 sec_mask) {
  L2CA_Register(psm, p_cbacks);
  BTM_SetSecurityLevel(TRUE, "", BTM_SEC_SERVICE_AVCTP, sec_mask, psm, kSecProtoL2cap, kSecChannel);
  BTM_SetSecurityLevel(FALSE, "", BTM_SEC_SERVICE_AVCTP, sec_mask, psm, kSecProtoL2cap, kSecChannel);
}

}  // namespace

void AVCT_Register(UINT16 mtu, UINT16 mtu_br, UINT8 sec_mask) {
  AVCT_TRACE_API("AVCT_Register");
  register_psm(AVCT_PSM, &avct_l2c_appl, sec_mask);
  // Wipes every link, browsing and connection block, so handles from before this call no longer
  // stand for anything. The queues, MTUs and trace level must be set after it or they would be
  // lost.
  avct_cb = tAVCT_CB{};
  for (tAVCT_LCB& lcb : avct_cb.lcb) GKI_init_queue(&lcb.tx_q);
  register_psm(AVCT_BR_PSM, &avct_l2c_br_appl, sec_mask);
  // Requests below the protocol minimum are raised, not refused: a control MTU of 20 becomes 48,
  // and a browsing MTU of 100 becomes 335.
  avct_cb.mtu = std::max(mtu, AVCT_MIN_CONTROL_MTU);
  avct_cb.mtu_br = std::max(mtu_br, AVCT_MIN_BROWSE_MTU);
  avct_cb.trace_level = BT_TRACE_LEVEL_DEBUG;
}

void AVCT_Deregister(void) {
  AVCT_TRACE_API("AVCT_Deregister");
  L2CA_Deregister(AVCT_PSM);
}

// Allocates the connection first and then ties it to the peer's link, reusing a link that exists.
// AVCT_SUCCESS means only that the connection waits or that opening has begun; the outcome comes
// through the control callback. The handle is written before the later checks, so it must not be
// used when another status is returned.
UINT16 AVCT_CreateConn(UINT8* p_handle, const tAVCT_CC* p_cc, const BD_ADDR peer_addr) {
  if (p_handle == nullptr || p_cc == nullptr) return AVCT_NO_RESOURCES;
  AVCT_TRACE_API("AVCT_CreateConn: %d, control:%d", p_cc->role, p_cc->control);
  tAVCT_CCB* p_ccb = avct_ccb_alloc(p_cc);
  if (p_ccb == nullptr) return AVCT_NO_RESOURCES;
  *p_handle = avct_ccb_to_idx(p_ccb);
  if (p_cc->role == AVCT_ACP) return AVCT_SUCCESS;  // waits for the peer's channel

  tAVCT_LCB* p_lcb = avct_lcb_by_bd(peer_addr);
  if (p_lcb == nullptr) p_lcb = avct_lcb_alloc(peer_addr);
  if (p_lcb == nullptr) {
    // AVCT_NO_EVT makes the release silent: the caller learns of the failure from the return
    // value, not from its callback.
    avct_ccb_dealloc(p_ccb, AVCT_NO_EVT, 0, nullptr);
    return AVCT_NO_RESOURCES;
  }
  // Checked before p_lcb is set, so that the new connection cannot be taken for the one that
  // already holds its profile id.
  if (avct_lcb_has_pid(p_lcb, p_cc->pid) != nullptr) {
    avct_ccb_dealloc(p_ccb, AVCT_NO_EVT, 0, nullptr);
    return AVCT_PID_IN_USE;
  }
  p_ccb->p_lcb = p_lcb;
  AVCT_TRACE_DEBUG("ch_state: %d", p_lcb->ch_state);
  tAVCT_LCB_EVT evt;
  evt.p_ccb = p_ccb;
  avct_lcb_event(p_lcb, AVCT_LCB_UL_BIND_EVT, &evt);
  return AVCT_SUCCESS;
}

UINT16 AVCT_RemoveConn(UINT8 handle) {
  AVCT_TRACE_API("AVCT_RemoveConn");
  tAVCT_CCB* p_ccb = avct_ccb_by_idx(handle);
  if (p_ccb == nullptr) return AVCT_BAD_HANDLE;
  // With no link there is no channel to close, so the block is released at once. Otherwise the
  // link's state machine decides what the unbind does.
  if (p_ccb->p_lcb == nullptr) {
    avct_ccb_dealloc(p_ccb, AVCT_NO_EVT, 0, nullptr);
  } else {
    tAVCT_LCB_EVT evt;
    evt.p_ccb = p_ccb;
    avct_lcb_event(p_ccb->p_lcb, AVCT_LCB_UL_UNBIND_EVT, &evt);
  }
  return AVCT_SUCCESS;
}

UINT16 AVCT_CreateBrowse(UINT8 handle, UINT8 role) {
  AVCT_TRACE_API("AVCT_CreateBrowse: %d", role);
  tAVCT_CCB* p_ccb = avct_ccb_by_idx(handle);
  if (p_ccb == nullptr) return AVCT_BAD_HANDLE;
  // Marks the connection as a user of browsing. AVCT_MsgReq accepts browsing messages on this mark
  // even while no browsing block is bound.
  p_ccb->allocated |= AVCT_ALOC_BCB;
  // An acceptor is bound later, by avct_bcb_report_open, when the channel on its link opens.
  if (role == AVCT_ACP) return AVCT_SUCCESS;
  tAVCT_LCB* p_lcb = p_ccb->p_lcb;
  if (p_lcb == nullptr) return AVCT_NOT_OPEN;
  tAVCT_BCB* p_bcb = avct_bcb_by_lcb(p_lcb);
  // A browsing block carries its link's index + 1: the block of link 0 gets 1, as 0 means unused.
  p_bcb->allocated = p_lcb->allocated;
  // Bound before the event, because the browsing actions find whom to report to by comparing
  // p_bcb.
  p_ccb->p_bcb = p_bcb;
  tAVCT_LCB_EVT evt;
  evt.p_ccb = p_ccb;
  avct_bcb_event(p_bcb, AVCT_LCB_UL_BIND_EVT, &evt);
  return AVCT_SUCCESS;
}

UINT16 AVCT_RemoveBrowse(UINT8 handle) {
  AVCT_TRACE_API("AVCT_RemoveBrowse");
  tAVCT_CCB* p_ccb = avct_ccb_by_idx(handle);
  if (p_ccb == nullptr) return AVCT_BAD_HANDLE;
  if (p_ccb->p_bcb != nullptr) {
    tAVCT_LCB_EVT evt;
    evt.p_ccb = p_ccb;
    avct_bcb_event(p_ccb->p_bcb, AVCT_LCB_UL_UNBIND_EVT, &evt);
  }
  return AVCT_SUCCESS;
}

UINT16 AVCT_GetBrowseMtu(UINT8 handle) {
  tAVCT_CCB* p_ccb = avct_ccb_by_idx(handle);
  // Until the peer has configured the channel its MTU is not known: the smallest it may have.
  if (p_ccb == nullptr || p_ccb->p_bcb == nullptr || p_ccb->p_bcb->peer_mtu == 0) return AVCT_MIN_BROWSE_MTU;
  return p_ccb->p_bcb->peer_mtu;
}

// An unknown handle, a missing link and an MTU not yet known all give the default of 672, so the
// result does not tell whether the handle is valid.
UINT16 AVCT_GetPeerMtu(UINT8 handle) {
  tAVCT_CCB* p_ccb = avct_ccb_by_idx(handle);
  if (p_ccb == nullptr || p_ccb->p_lcb == nullptr || p_ccb->p_lcb->peer_mtu == 0) return AVCT_DEFAULT_PEER_MTU;
  return p_ccb->p_lcb->peer_mtu;
}

UINT16 AVCT_MsgReq(UINT8 handle, UINT8 label, UINT8 cr, BT_HDR* p_msg) {
  AVCT_TRACE_API("AVCT_MsgReq");
  if (p_msg == nullptr) return AVCT_NO_RESOURCES;
  AVCT_TRACE_API("len: %d", p_msg->len);
  tAVCT_CCB* p_ccb = avct_ccb_by_idx(handle);
  if (p_ccb == nullptr) {
    GKI_freebuf(p_msg);
    return AVCT_BAD_HANDLE;
  }
  if (p_ccb->p_lcb == nullptr) {
    GKI_freebuf(p_msg);
    return AVCT_NOT_OPEN;
  }
  tAVCT_LCB_EVT evt;
  // The label is cut to four bits and cr to two, the room they have in the packet's first byte:
  // label 0x13 is sent as 3.
  evt.ul_msg = {p_msg, p_ccb, static_cast<UINT8>(label & 0x0F), static_cast<UINT8>(cr & AVCT_CR_IPID_MASK)};
  if (p_msg->layer_specific != AVCT_DATA_BROWSE) {
    avct_lcb_event(p_ccb->p_lcb, AVCT_LCB_UL_MSG_EVT, &evt);
    return AVCT_SUCCESS;
  }
  if (p_ccb->p_bcb == nullptr && (p_ccb->allocated & AVCT_ALOC_BCB) == 0) {
    GKI_freebuf(p_msg);
    return AVCT_BAD_HANDLE;
  }
  // Binds a connection that has only the mark from AVCT_CreateBrowse, so that the outcome of the
  // channel is reported to it too.
  p_ccb->p_bcb = avct_bcb_by_lcb(p_ccb->p_lcb);
  avct_bcb_event(p_ccb->p_bcb, AVCT_LCB_UL_MSG_EVT, &evt);
  return AVCT_SUCCESS;
}
