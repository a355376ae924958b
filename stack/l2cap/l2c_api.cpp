// The L2CA_* programming interface: argument checks, results and the events it raises.
#include <cstring>

#include "stack/btm/btm_acl.h"
#include "stack/btm/btm_acl_seams.h"
#include "stack/btu/btu_seams.h"
#include "stack/btu/hcimsgs.h"
#include "stack/l2cap/l2c_int.h"
#include "stack/l2cap/l2c_multiav.h"
#include "stack/l2cap/l2c_sync.h"

namespace {

// Virtual PSMs are even, while a real PSM must be odd, so a number from this range can never equal
// one that a peer or a server uses.
constexpr UINT16 kFirstVirtualPsm = 0x1002;
constexpr UINT16 kVirtualPsmLimit = 0x8000;
constexpr UINT16 kDynamicPsmBase = 0x1001;
constexpr UINT16 kDynamicPsmMax = 0xFEFF;
constexpr UINT16 kReservedPsmFirst = 0x5AE1;
constexpr UINT16 kReservedPsmLast = 0x5AFF;
// The longest automatic flush timeout HCI accepts, in slots of 0.625 ms; about 1279 ms.
constexpr UINT16 kMaxFlushSlots = 2047;
const BD_ADDR kBdAddrAny = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

void apply_ertm_info(tL2C_CCB* p_ccb, const L2C_ERTM_INFO* p_ertm_info) {
  // Without ERTM information the channel keeps what it was allocated with.
  if (p_ertm_info == nullptr) return;
  p_ccb->ertm_info = *p_ertm_info;
  UINT8* pools[] = {&p_ccb->ertm_info.user_rx_pool_id, &p_ccb->ertm_info.user_tx_pool_id,
                    &p_ccb->ertm_info.fcr_rx_pool_id, &p_ccb->ertm_info.fcr_tx_pool_id};
  for (UINT8* p_pool : pools) {
    // Unset or unknown pool ids are replaced by pool 3 before any of them is used, since the size
    // lookup below needs a pool that exists.
    if (*p_pool == 0xFF || *p_pool >= GKI_NUM_TOTAL_BUF_POOLS) *p_pool = 3;
  }
  const UINT16 pool_size = GKI_get_pool_bufsize(p_ccb->ertm_info.user_rx_pool_id);
  // A pool of 600 bytes gives an MTU of 583. The test keeps a pool of 17 bytes or less from
  // wrapping round to a huge MTU.
  p_ccb->max_rx_mtu = pool_size > 17 ? static_cast<UINT16>(pool_size - 17) : 0;
}

tL2C_CCB* ccb_for_api(UINT16 cid, const char* what) {
  // No link is given, because callers of the interface know a channel only by its CID. A null
  // return has already been logged with the caller's name.
  tL2C_CCB* p_ccb = l2cu_find_ccb_by_cid(nullptr, cid);
  if (p_ccb == nullptr) L2CAP_TRACE_WARNING("L2CAP - no CCB for %s, CID: %d", what, cid);
  return p_ccb;
}

UINT16 flush_timeout_to_slots(UINT16 flush_tout, bool* p_ok) {
  *p_ok = true;
  // HCI takes 0 slots as no automatic flush, which both of these values ask for. *p_ok tells this
  // 0 from the one returned for a value out of range.
  if (flush_tout == 0 || flush_tout == L2CAP_NO_AUTOMATIC_FLUSH) return 0;
  if (flush_tout == L2CAP_NO_RETRANSMISSION) return 1;
  // Milliseconds to slots of 0.625 ms, that is times 8/5, with 3 added for rounding. 100 ms gives
  // 803 / 5 = 160; 1279 ms gives 2047, the last value accepted; 1280 ms gives 2048 and is refused.
  const UINT32 slots = (static_cast<UINT32>(flush_tout) * 8 + 3) / 5;
  if (slots > kMaxFlushSlots) {
    *p_ok = false;
    return 0;
  }
  return static_cast<UINT16>(slots);
}

}  // namespace

// ----- Registration and PSMs --------------------------------------------------------------------

UINT16 L2CA_Register(UINT16 psm, const L2C_REG_CBACKS* p_cb_info) {
  L2CAP_TRACE_API("L2CAP - L2CA_Register() called for PSM: 0x%04x", psm);
  // These four callbacks are required. The others may be null, and a null connect indication also
  // marks an outgoing-only user below.
  if (p_cb_info == nullptr || p_cb_info->pL2CA_ConfigCfm_Cb == nullptr ||
      p_cb_info->pL2CA_ConfigInd_Cb == nullptr || p_cb_info->pL2CA_DataInd_Cb == nullptr ||
      p_cb_info->pL2CA_DisconnectInd_Cb == nullptr) {
    L2CAP_TRACE_ERROR("L2CAP - no cb registering PSM: 0x%04x", psm);
    return 0;
  }
  // A PSM is odd, and the lowest bit of its upper byte is clear: 0x0011 passes, while 0x0010 and
  // 0x0101 are refused.
  if ((psm & 0x0001) == 0 || (psm & 0x0100) != 0) {
    L2CAP_TRACE_ERROR("L2CAP - invalid PSM value, PSM: 0x%04x", psm);
    return 0;
  }
  UINT16 vpsm = psm;
  // An outgoing-only user of a dynamic PSM gets a private virtual PSM, so that its security
  // record and registration do not collide with a server of the same PSM.
  if (p_cb_info->pL2CA_ConnectInd_Cb == nullptr && psm >= kDynamicPsmBase) {
    // Takes the first free even number from 0x1002 to 0x7FFE. The caller must use the returned
    // number, not its own PSM, in later calls.
    for (vpsm = kFirstVirtualPsm; vpsm < kVirtualPsmLimit; vpsm = static_cast<UINT16>(vpsm + 2)) {
      if (l2cu_find_rcb_by_psm(vpsm) == nullptr) break;
    }
    if (vpsm >= kVirtualPsmLimit) {
      L2CAP_TRACE_ERROR("L2CAP - no RCB available, PSM: 0x%04x  vPSM: 0x%04x", psm, vpsm);
      return 0;
    }
    L2CAP_TRACE_API("L2CA_Register - Real PSM: 0x%04x  Virtual PSM: 0x%04x", psm, vpsm);
  }
  // Registering a PSM again reuses its record and replaces the callbacks. The callbacks are
  // copied, so the caller's structure need not outlive the call. real_psm keeps the number asked
  // for beside the virtual one.
  tL2C_RCB* p_rcb = l2cu_find_rcb_by_psm(vpsm);
  if (p_rcb == nullptr) {
    p_rcb = l2cu_allocate_rcb(vpsm);
    if (p_rcb == nullptr) {
      L2CAP_TRACE_WARNING("L2CAP - no RCB available, PSM: 0x%04x  vPSM: 0x%04x", psm, vpsm);
      return 0;
    }
  }
  p_rcb->api = *p_cb_info;
  p_rcb->real_psm = psm;
  return vpsm;
}

// Takes the number that L2CA_Register returned, which for an outgoing-only user is the virtual
// PSM.
void L2CA_Deregister(UINT16 psm) {
  L2CAP_TRACE_API("L2CAP - L2CA_Deregister() called for PSM: 0x%04x", psm);
  tL2C_RCB* p_rcb = l2cu_find_rcb_by_psm(psm);
  if (p_rcb == nullptr) {
    L2CAP_TRACE_WARNING("L2CAP - PSM: 0x%04x not found for deregistration", psm);
    return;
  }
  for (tL2C_LCB& lcb : l2cb.lcb_pool) {
    if (!lcb.in_use || lcb.link_state == LINK_DISCONNECTING) continue;
    tL2C_CCB* p_ccb = lcb.p_first_ccb;
    if (p_ccb == nullptr || p_ccb->p_rcb != p_rcb) continue;
    // This channel has already sent its disconnect request and is waiting for the answer, so a
    // second one is not raised.
    if (p_ccb->chnl_state == CST_W4_L2CAP_DISCONNECT_RSP) continue;
    l2c_csm_execute(p_ccb, L2CEVT_L2CA_DISCONNECT_REQ, nullptr);
  }
  l2cu_release_rcb(p_rcb);
}

UINT16 L2CA_AllocatePSM(void) {
  for (;;) {
    // A step of 2 keeps the number odd, and the added 0x0100 skips upper bytes that are odd: after
    // 0x10FF comes 0x1101, which becomes 0x1201. Past the end, 0xFEFF leads by way of 0xFF01 to an
    // overflow to 0x0001, which the range check turns into 0x1001.
    UINT16 psm = static_cast<UINT16>(l2cb.dyn_psm + 2);
    if (psm & 0x0100) psm = static_cast<UINT16>(psm + 0x0100);
    if (psm > kDynamicPsmMax || psm < kDynamicPsmBase) psm = kDynamicPsmBase;
    // Stored before the tests below, so that continue moves on from this number and does not try
    // it again. The result is not registered here; the advancing position is what keeps two calls
    // in a row from giving the same PSM.
    l2cb.dyn_psm = psm;
    if (psm >= kReservedPsmFirst && psm <= kReservedPsmLast) continue;
    if (l2cu_find_rcb_by_psm(psm) == nullptr) break;
  }
  L2CAP_TRACE_API("L2CA_AllocatePSM: return  PSM: 0x%04x", l2cb.dyn_psm);
  return l2cb.dyn_psm;
}

BOOLEAN L2CA_RegisterFixedChannel(UINT16 fixed_cid, const L2C_FIXED_CHNL_REG* p_freg) {
  if (fixed_cid < L2CAP_FIRST_FIXED_CHNL || fixed_cid > L2CAP_LAST_FIXED_CHNL || p_freg == nullptr) {
    L2CAP_TRACE_ERROR("L2CA_RegisterFixedChannel()  Invalid CID: 0x%04x", fixed_cid);
    return FALSE;
  }
  // The table starts at the first fixed channel, hence the offset. The registration is copied and
  // replaces an earlier one for the same CID.
  l2cb.fixed_reg[fixed_cid - L2CAP_FIRST_FIXED_CHNL] = *p_freg;
  return TRUE;
}

// ----- Connection-oriented channels -------------------------------------------------------------

UINT16 L2CA_ConnectReq(UINT16 psm, const BD_ADDR p_bd_addr) {
  return L2CA_ErtmConnectReq(psm, p_bd_addr, nullptr);
}

UINT16 L2CA_ErtmConnectReq(UINT16 psm, const BD_ADDR p_bd_addr, const L2C_ERTM_INFO* p_ertm_info) {
  L2CAP_TRACE_API("L2CA_ErtmConnectReq()  PSM: 0x%04x", psm);
  if (!btu_seams.BTM_IsDeviceUp()) {
    L2CAP_TRACE_WARNING("L2CAP connect req - BTU not ready");
    return 0;
  }
  tL2C_RCB* p_rcb = l2cu_find_rcb_by_psm(psm);
  if (p_rcb == nullptr) {
    L2CAP_TRACE_WARNING("L2CAP - no RCB for L2CA_conn_req, PSM: 0x%04x", psm);
    return 0;
  }
  // An existing link to the peer is shared by all its channels; only the first channel creates
  // one.
  tL2C_LCB* p_lcb = l2cu_find_lcb_by_bd_addr(p_bd_addr, BT_TRANSPORT_BR_EDR);
  if (p_lcb == nullptr) {
    p_lcb = l2cu_alloc_lcb(p_bd_addr, FALSE, BT_TRANSPORT_BR_EDR);
    if (p_lcb == nullptr || !l2cu_create_conn(p_lcb, BT_TRANSPORT_BR_EDR)) {
      L2CAP_TRACE_WARNING("L2CAP - conn not started for PSM: 0x%04x  p_lcb: 0x%08x", psm,
                          static_cast<unsigned>(reinterpret_cast<uintptr_t>(p_lcb)));
      return 0;
    }
  }
  tL2C_CCB* p_ccb = l2cu_allocate_ccb(p_lcb, 0);
  if (p_ccb == nullptr) {
    L2CAP_TRACE_WARNING("L2CAP - no CCB for L2CA_conn_req, PSM: 0x%04x", psm);
    // A link made just for this channel keeps its connect timer and goes when it fires.
    return 0;
  }
  p_ccb->p_rcb = p_rcb;
  // Must come before the state machine runs, which works from the channel's settings.
  apply_ertm_info(p_ccb, p_ertm_info);
  // Three cases. On a connected link the request starts now. On one that is going down the channel
  // is parked as pending. On one still being set up nothing is raised here, and the caller gets
  // its CID before the link exists.
  if (p_lcb->link_state == LINK_CONNECTED && !p_lcb->disc_sent) {
    l2c_csm_execute(p_ccb, L2CEVT_L2CA_CONNECT_REQ, nullptr);
  } else if (p_lcb->link_state == LINK_DISCONNECTING || p_lcb->disc_sent) {
    L2CAP_TRACE_DEBUG("L2CAP API - link disconnecting: RETRY LATER");
    p_lcb->p_pending_ccb = p_ccb;
  }
  const UINT16 lcid = p_ccb->local_cid;
  L2CAP_TRACE_API("L2CAP - L2CA_conn_req(psm: 0x%04x) returned CID: 0x%04x", psm, lcid);
  return lcid;
}

BOOLEAN L2CA_ConnectRsp(const BD_ADDR p_bd_addr, UINT8 id, UINT16 lcid, UINT16 result, UINT16 status) {
  return L2CA_ErtmConnectRsp(p_bd_addr, id, lcid, result, status, nullptr);
}

BOOLEAN L2CA_ErtmConnectRsp(const BD_ADDR p_bd_addr, UINT8 id, UINT16 lcid, UINT16 result,
                            UINT16 status, const L2C_ERTM_INFO* p_ertm_info) {
  tL2C_LCB* p_lcb = l2cu_find_lcb_by_bd_addr(p_bd_addr, BT_TRANSPORT_BR_EDR);
  if (p_lcb == nullptr) {
    L2CAP_TRACE_WARNING("L2CAP - no LCB for L2CA_conn_rsp");
    return FALSE;
  }
  tL2C_CCB* p_ccb = l2cu_find_ccb_by_cid(p_lcb, lcid);
  if (p_ccb == nullptr) {
    L2CAP_TRACE_WARNING("L2CAP - no CCB for L2CA_conn_rsp");
    return FALSE;
  }
  // The id ties the answer to the peer's request. An answer to an older request, whose channel may
  // have been reused since, is refused here.
  if (p_ccb->remote_id != id) {
    L2CAP_TRACE_WARNING("L2CAP - bad id in L2CA_conn_rsp. Exp: %d  Got: %d", p_ccb->remote_id, id);
    return FALSE;
  }
  apply_ertm_info(p_ccb, p_ertm_info);
  L2C_CONN_INFO ci{};
  bdaddr_copy(ci.bd_addr, p_bd_addr);
  ci.l2cap_result = result;
  ci.l2cap_status = status;
  // Pending counts as a positive answer because the channel lives on and a final response follows.
  // Any other result takes the negative path.
  if (result == L2CAP_CONN_OK || result == L2CAP_CONN_PENDING)
    l2c_csm_execute(p_ccb, L2CEVT_L2CA_CONNECT_RSP, &ci);
  else
    l2c_csm_execute(p_ccb, L2CEVT_L2CA_CONNECT_RSP_NEG, &ci);
  return TRUE;
}

BOOLEAN L2CA_ConfigReq(UINT16 cid, L2C_CFG_INFO* p_cfg) {
  if (p_cfg == nullptr) return FALSE;
  tL2C_CCB* p_ccb = ccb_for_api(cid, "L2CA_cfg_req");
  if (p_ccb == nullptr) return FALSE;
  // The ERTM options are settled first, as this step may change the caller's structure, and the
  // mode tests below go by the result. A refusal ends the request before anything is stored or
  // sent.
  if (!l2c_fcr_adj_our_req_options(p_ccb, p_cfg)) return FALSE;
  // FCS and the extended flow specification have no place in basic mode, so they are taken out.
  // The MTU limit applies only here; ERTM requests were dealt with in the step above.
  if (!p_cfg->fcr_present || p_cfg->fcr.mode == L2CAP_FCR_BASIC_MODE) {
    p_cfg->fcs_present = FALSE;
    p_cfg->ext_flow_spec_present = FALSE;
    if (p_cfg->mtu_present && p_cfg->mtu > L2CAP_MTU_SIZE) {
      L2CAP_TRACE_WARNING("L2CAP - adjust MTU: %u too large", p_cfg->mtu);
      p_cfg->mtu = L2CAP_MTU_SIZE;
    }
  }
  // Saved before the event so that the state machine, and later L2CA_GetCurrentConfig, see what
  // was really asked for after the adjustments.
  p_ccb->our_cfg = *p_cfg;
  l2c_csm_execute(p_ccb, L2CEVT_L2CA_CONFIG_REQ, p_cfg);
  return TRUE;
}

BOOLEAN L2CA_ConfigRsp(UINT16 cid, L2C_CFG_INFO* p_cfg) {
  if (p_cfg == nullptr) return FALSE;
  tL2C_CCB* p_ccb = ccb_for_api(cid, "L2CA_cfg_rsp");
  if (p_ccb == nullptr) return FALSE;
  if (p_cfg->result == L2CAP_CFG_OK || p_cfg->result == L2CAP_CFG_PENDING) {
    l2c_csm_execute(p_ccb, L2CEVT_L2CA_CONFIG_RSP, p_cfg);
  } else {
    p_cfg->fcr_present = FALSE;
    // The response names the options that were refused. Their bits are cleared so that they no
    // longer count as given by the peer, and the peer has to send them again.
    if (p_cfg->mtu_present) p_ccb->peer_cfg_bits &= static_cast<UINT16>(~L2CAP_CH_CFG_MASK_MTU);
    if (p_cfg->flush_to_present) p_ccb->peer_cfg_bits &= static_cast<UINT16>(~L2CAP_CH_CFG_MASK_FLUSH_TO);
    if (p_cfg->qos_present) p_ccb->peer_cfg_bits &= static_cast<UINT16>(~L2CAP_CH_CFG_MASK_QOS);
    l2c_csm_execute(p_ccb, L2CEVT_L2CA_CONFIG_RSP_NEG, p_cfg);
  }
  return TRUE;
}

BOOLEAN L2CA_DisconnectReq(UINT16 cid) {
  tL2C_CCB* p_ccb = ccb_for_api(cid, "L2CA_disc_req");
  if (p_ccb == nullptr) return FALSE;
  // TRUE means that the request was handed to the state machine, not that the channel is closed;
  // the user hears of that through its callbacks.
  l2c_csm_execute(p_ccb, L2CEVT_L2CA_DISCONNECT_REQ, nullptr);
  return TRUE;
}

BOOLEAN L2CA_DisconnectRsp(UINT16 cid) {
  tL2C_CCB* p_ccb = ccb_for_api(cid, "L2CA_disc_rsp");
  if (p_ccb == nullptr) return FALSE;
  l2c_csm_execute(p_ccb, L2CEVT_L2CA_DISCONNECT_RSP, nullptr);
  return TRUE;
}

UINT8 L2CA_DataWrite(UINT16 cid, BT_HDR* p_data) { return L2CA_DataWriteEx(cid, p_data, 0); }

UINT8 L2CA_DataWriteEx(UINT16 cid, BT_HDR* p_data, UINT16 flags) {
  // Apart from null, the buffer is taken whatever the result: the failing paths free it and the
  // last one hands it on. A caller must not free it after L2CAP_DW_FAILED.
  if (p_data == nullptr) return L2CAP_DW_FAILED;
  tL2C_CCB* p_ccb = l2cu_find_ccb_by_cid(nullptr, cid);
  if (p_ccb == nullptr) {
    L2CAP_TRACE_WARNING("L2CAP - no CCB for L2CA_DataWrite, CID: %d", cid);
    GKI_freebuf(p_data);
    return L2CAP_DW_FAILED;
  }
  // An SDU larger than the peer takes would be refused by the peer anyway.
  if (p_data->len > p_ccb->peer_cfg.mtu) {
    L2CAP_TRACE_WARNING("L2CAP - CID: 0x%04x  cannot send message bigger than peer's mtu size", cid);
    GKI_freebuf(p_data);
    return L2CAP_DW_FAILED;
  }
  p_data->layer_specific = flags;
  // A channel that has reported congestion takes nothing more until it is lifted, so a user that
  // ignores L2CAP_DW_CONGESTED loses its next buffer here.
  if (p_ccb->cong_sent) {
    L2CAP_TRACE_ERROR("L2CAP - CID: 0x%04x cannot send, already congested  xmit_hold_q.count: %u  buff_quota: %u",
                      cid, p_ccb->xmit_hold_q.count, p_ccb->buff_quota);
    GKI_freebuf(p_data);
    return L2CAP_DW_FAILED;
  }
  l2c_csm_execute(p_ccb, L2CEVT_L2CA_DATA_WRITE, p_data);
  // The write may have led to the channel being released, so it is checked before its fields are
  // read. The data was handed over, hence success. L2CAP_DW_CONGESTED likewise means that this
  // buffer was taken, but that the next should wait.
  if (!l2cu_is_ccb_active(p_ccb)) return L2CAP_DW_SUCCESS;
  // While the transport switches, every channel is told to hold its writes.
  return p_ccb->cong_sent || l2c_sync_channel_congested(p_ccb) ? L2CAP_DW_CONGESTED : L2CAP_DW_SUCCESS;
}

UINT16 L2CA_FlushChannel(UINT16 lcid, UINT16 num_to_flush) {
  if (lcid == 0) return l2c_multiav_flush(num_to_flush);
  tL2C_CCB* p_ccb = l2cu_find_ccb_by_cid(nullptr, lcid);
  tL2C_LCB* p_lcb = p_ccb != nullptr ? p_ccb->p_lcb : nullptr;
  if (p_ccb == nullptr || p_lcb == nullptr) {
    L2CAP_TRACE_WARNING("L2CA_FlushChannel()  abnormally returning 0  CID: 0x%04x", lcid);
    return 0;
  }
  // A count of 0 only asks how many buffers are waiting; the steps that free buffers are all
  // skipped.
  if (num_to_flush != 0) {
    L2CAP_TRACE_API("L2CA_FlushChannel (FLUSH)  CID: 0x%04x  NumToFlush: %d  QC: %u  pFirst: 0x%08x",
                    lcid, num_to_flush, p_ccb->xmit_hold_q.count,
                    static_cast<unsigned>(reinterpret_cast<uintptr_t>(p_ccb->xmit_hold_q.p_first)));
  } else {
    L2CAP_TRACE_API("L2CA_FlushChannel (QUERY)  CID: 0x%04x", lcid);
  }
  if (num_to_flush != 0 && l2c_multiav_is_member(p_ccb)) {
    // Buffers freed from the multi-AV queue count towards the request. The subtraction is capped,
    // so a larger result leaves 0 and does not wrap round.
    const UINT16 freed = l2c_multiav_flush_member(lcid, num_to_flush);
    num_to_flush = static_cast<UINT16>(num_to_flush - (freed < num_to_flush ? freed : num_to_flush));
  }
  UINT16 left_on_link = 0;
  // The link queue goes before the hold queue because its buffers are nearer to being sent. With 3
  // buffers there, 5 on hold and 4 to flush, on a channel outside multi-AV, all 3 and one held
  // buffer go, the callback is told 1, and 4 is returned.
  if (num_to_flush != 0) {
    if ((btm_acl_seams.btm_local_features(0)[6] & 0x40) && btm_acl_seams.BTM_GetNumScoLinks() == 0 &&
        !l2cb.is_flush_active) {
      // The flag keeps a further flush command from being sent while one is outstanding. The
      // command clears what the controller already holds, which the queues here cannot reach.
      l2cb.is_flush_active = TRUE;
      btsnd_hcic_enhanced_flush(p_lcb->handle, 0);
    }
    // Buffers of this channel not yet started on the link queue.
    for (auto* p_buf = static_cast<BT_HDR*>(GKI_getfirst(&p_lcb->link_xmit_data_q));
         p_buf != nullptr && num_to_flush != 0;) {
      // The successor is fetched first, because the buffer may be removed and freed. The queue is
      // shared by the link's channels, and the event field holds the CID a buffer belongs to.
      auto* p_next = static_cast<BT_HDR*>(GKI_getnext(p_buf));
      if (p_buf->event == lcid) {
        GKI_remove_from_queue(&p_lcb->link_xmit_data_q, p_buf);
        GKI_freebuf(p_buf);
        --num_to_flush;
      }
      p_buf = p_next;
    }
  }
  UINT16 flushed_from_hold = 0;
  while (num_to_flush != 0 && p_ccb->xmit_hold_q.count != 0) {
    GKI_freebuf(GKI_dequeue(&p_ccb->xmit_hold_q));
    --num_to_flush;
    ++flushed_from_hold;
  }
  // Only buffers from the hold queue are counted for the user; those taken from the link queue are
  // not included.
  if (flushed_from_hold != 0 && p_ccb->p_rcb != nullptr && p_ccb->p_rcb->api.pL2CA_TxComplete_Cb != nullptr)
    p_ccb->p_rcb->api.pL2CA_TxComplete_Cb(lcid, flushed_from_hold);
  for (auto* p_buf = static_cast<BT_HDR*>(GKI_getfirst(&p_lcb->link_xmit_data_q)); p_buf != nullptr;
       p_buf = static_cast<BT_HDR*>(GKI_getnext(p_buf))) {
    if (p_buf->event == lcid) ++left_on_link;
  }
  const UINT16 num_left = static_cast<UINT16>(left_on_link + p_ccb->xmit_hold_q.count);
  L2CAP_TRACE_API("L2CA_FlushChannel()  flushed: %u + %u,  num_left: %u", flushed_from_hold, 0, num_left);
  // The hold queue may have become shorter, so congestion is judged again, which can let the user
  // resume writing.
  l2cu_check_channel_congestion(p_ccb);
  return num_left;
}

BOOLEAN L2CA_GetCurrentConfig(UINT16 lcid, L2C_CFG_INFO** pp_our_cfg, UINT16* p_our_cfg_bits,
                              L2C_CFG_INFO** pp_peer_cfg, UINT16* p_peer_cfg_bits) {
  tL2C_CCB* p_ccb = l2cu_find_ccb_by_cid(nullptr, lcid);
  if (p_ccb == nullptr) {
    L2CAP_TRACE_ERROR("No CCB for CID:0x%04x", lcid);
    return FALSE;
  }
  // Our side has no stored bit mask, so it is built from the present flags; the peer's mask is
  // kept in the channel. Null outputs are skipped.
  const L2C_CFG_INFO& our = p_ccb->our_cfg;
  UINT16 our_bits = 0;
  if (our.mtu_present) our_bits |= L2CAP_CH_CFG_MASK_MTU;
  if (our.qos_present) our_bits |= L2CAP_CH_CFG_MASK_QOS;
  if (our.flush_to_present) our_bits |= L2CAP_CH_CFG_MASK_FLUSH_TO;
  if (our.fcr_present) our_bits |= L2CAP_CH_CFG_MASK_FCR;
  if (our.fcs_present) our_bits |= L2CAP_CH_CFG_MASK_FCS;
  if (our.ext_flow_spec_present) our_bits |= L2CAP_CH_CFG_MASK_EXT_FLOW_SPEC;
  // The caller gets pointers into the channel itself, not copies. They hold only as long as the
  // channel exists, and writing through them changes its configuration.
  if (pp_our_cfg != nullptr) *pp_our_cfg = &p_ccb->our_cfg;
  if (p_our_cfg_bits != nullptr) *p_our_cfg_bits = our_bits;
  if (pp_peer_cfg != nullptr) *pp_peer_cfg = &p_ccb->peer_cfg;
  if (p_peer_cfg_bits != nullptr) *p_peer_cfg_bits = p_ccb->peer_cfg_bits;
  return TRUE;
}

UINT8 L2CA_GetChnlFcrMode(UINT16 lcid) {
  tL2C_CCB* p_ccb = l2cu_find_ccb_by_cid(nullptr, lcid);
  // An unknown CID gives basic mode, so this result does not prove that the channel exists.
  return p_ccb != nullptr ? p_ccb->peer_cfg.fcr.mode : L2CAP_FCR_BASIC_MODE;
}

BOOLEAN L2CA_SetTxPriority(UINT16 cid, UINT8 priority) {
  tL2C_CCB* p_ccb = ccb_for_api(cid, "L2CA_SetTxPriority");
  if (p_ccb == nullptr || priority >= L2CAP_NUM_CHNL_PRIORITY) return FALSE;
  l2cu_change_pri_ccb(p_ccb, priority);
  return TRUE;
}

BOOLEAN L2CA_SetChnlDataRate(UINT16 cid, UINT8 tx, UINT8 rx) {
  tL2C_CCB* p_ccb = ccb_for_api(cid, "L2CA_SetChnlDataRate");
  if (p_ccb == nullptr) return FALSE;
  p_ccb->tx_data_rate = tx;
  p_ccb->rx_data_rate = rx;
  // The buffer shares of the channels depend on these rates, so they are worked out again at once.
  l2c_link_adjust_chnl_allocation();
  return TRUE;
}

BOOLEAN L2CA_SetChnlFlushability(UINT16 cid, BOOLEAN is_flushable) {
  tL2C_CCB* p_ccb = ccb_for_api(cid, "L2CA_SetChnlFlushability");
  if (p_ccb == nullptr) return FALSE;
  p_ccb->is_flushable = is_flushable;
  return TRUE;
}

UINT16 L2CA_LocalLoopbackReq(UINT16 psm, UINT16 handle, const BD_ADDR p_bd_addr) {
  if (!btu_seams.BTM_IsDeviceUp()) return 0;
  tL2C_RCB* p_rcb = l2cu_find_rcb_by_psm(psm);
  if (p_rcb == nullptr) return 0;
  tL2C_LCB* p_lcb = l2cu_alloc_lcb(p_bd_addr, FALSE, BT_TRANSPORT_BR_EDR);
  if (p_lcb == nullptr) return 0;
  // The link is declared connected without any exchange with a controller; the handle from the
  // caller is taken as it is.
  p_lcb->link_state = LINK_CONNECTED;
  p_lcb->handle = handle;
  tL2C_CCB* p_ccb = l2cu_allocate_ccb(p_lcb, 0);
  if (p_ccb == nullptr) {
    // The link was made for this channel alone, so it is given back when there is no channel to
    // put on it.
    l2cu_release_lcb(p_lcb);
    return 0;
  }
  // The channel starts out open and configured in both directions, with itself as its peer:
  // remote_cid equals local_cid, so what it sends is addressed back to it.
  p_ccb->chnl_state = CST_OPEN;
  p_ccb->remote_cid = p_ccb->local_cid;
  p_ccb->config_done = IB_CFG_DONE | OB_CFG_DONE | RECONFIG_FLAG;
  p_ccb->p_rcb = p_rcb;
  return p_ccb->local_cid;
}

// ----- Links and controller ---------------------------------------------------------------------

BOOLEAN L2CA_SetIdleTimeout(UINT16 cid, UINT16 timeout, BOOLEAN is_global) {
  if (is_global) {
    // Sets only the default and ignores the CID. Links that exist keep the timeout they have.
    l2cb.idle_timeout = timeout;
    return TRUE;
  }
  tL2C_CCB* p_ccb = ccb_for_api(cid, "L2CA_SetIdleTimeout");
  if (p_ccb == nullptr || p_ccb->p_lcb == nullptr || !p_ccb->p_lcb->in_use ||
      p_ccb->p_lcb->link_state != LINK_CONNECTED)
    return FALSE;
  p_ccb->p_lcb->idle_timeout = timeout;
  return TRUE;
}

BOOLEAN L2CA_SetIdleTimeoutByBdAddr(const BD_ADDR bd_addr, UINT16 timeout, UINT8 transport) {
  auto apply = [timeout](tL2C_LCB* p_lcb) {
    p_lcb->idle_timeout = timeout;
    // A link without channels is already idle, so its idle handling is run again to put the new
    // timeout into effect. With channels, the value waits until the last one closes.
    if (p_lcb->p_first_ccb == nullptr) l2cu_no_dynamic_ccbs(p_lcb);
  };
  // The address of all FF stands for every connected link. The answer is TRUE even when there is
  // none.
  if (bdaddr_cmp(bd_addr, kBdAddrAny) == 0) {
    for (tL2C_LCB& lcb : l2cb.lcb_pool) {
      if (lcb.in_use && lcb.link_state == LINK_CONNECTED) apply(&lcb);
    }
    return TRUE;
  }
  tL2C_LCB* p_lcb = l2cu_find_lcb_by_bd_addr(bd_addr, transport);
  if (p_lcb == nullptr || p_lcb->link_state != LINK_CONNECTED) return FALSE;
  apply(p_lcb);
  return TRUE;
}

BOOLEAN L2CA_SetFlushTimeout(const BD_ADDR bd_addr, UINT16 flush_tout) {
  bool ok;
  const UINT16 slots = flush_timeout_to_slots(flush_tout, &ok);
  if (!ok) {
    L2CAP_TRACE_WARNING("WARNING L2CA_SetFlushTimeout timeout(0x%x) is out of range", flush_tout);
    return FALSE;
  }
  // Zero and L2CAP_NO_AUTOMATIC_FLUSH mean the same, so one form is stored. Otherwise a change
  // from one to the other would look new and cost a needless HCI command.
  const UINT16 stored = flush_tout == 0 ? L2CAP_NO_AUTOMATIC_FLUSH : flush_tout;
  if (bdaddr_cmp(bd_addr, kBdAddrAny) == 0) {
    for (tL2C_LCB& lcb : l2cb.lcb_pool) {
      if (!lcb.in_use || lcb.link_state != LINK_CONNECTED || lcb.link_flush_tout == stored) continue;
      // The value is stored only after the command was accepted, so a failed link is tried again
      // by the next call. Links handled before the failure keep the new timeout.
      if (!btsnd_hcic_write_auto_flush_tout(lcb.handle, slots)) return FALSE;
      lcb.link_flush_tout = stored;
    }
    return TRUE;
  }
  tL2C_LCB* p_lcb = l2cu_find_lcb_by_bd_addr(bd_addr, BT_TRANSPORT_BR_EDR);
  if (p_lcb == nullptr || p_lcb->link_state != LINK_CONNECTED) {
    L2CAP_TRACE_WARNING("WARNING L2CA_SetFlushTimeout No lcb for bd_addr [...;%02x%02x%02x]",
                        bd_addr[3], bd_addr[4], bd_addr[5]);
    return FALSE;
  }
  if (p_lcb->link_flush_tout != stored) {
    if (!btsnd_hcic_write_auto_flush_tout(p_lcb->handle, slots)) return FALSE;
    p_lcb->link_flush_tout = stored;
  }
  return TRUE;
}

UINT8 L2CA_SetDesireRole(UINT8 new_role) {
  // 0x40 forbids role switches and 0x80 allows them again; neither is a role, so desire_role stays
  // as it was. From 0xC0 up, where both bits are set, nothing changes, and a call with such a
  // value just reads the desired role.
  if (new_role < 0xC0) {
    if (new_role & 0x40) l2cb.disallow_switch = TRUE;
    else if (new_role & 0x80) l2cb.disallow_switch = FALSE;
  }
  if (new_role == HCI_ROLE_MASTER || new_role == HCI_ROLE_SLAVE) l2cb.desire_role = new_role;
  return l2cb.desire_role;
}

BOOLEAN L2CA_Ping(const BD_ADDR p_bd_addr, tL2CA_ECHO_RSP_CB* p_callback) {
  if (!btu_seams.BTM_IsDeviceUp() || p_callback == nullptr) return FALSE;
  tL2C_LCB* p_lcb = l2cu_find_lcb_by_bd_addr(p_bd_addr, BT_TRANSPORT_BR_EDR);
  if (p_lcb == nullptr) {
    p_lcb = l2cu_alloc_lcb(p_bd_addr, FALSE, BT_TRANSPORT_BR_EDR);
    if (p_lcb == nullptr) return FALSE;
    if (!l2cu_create_conn(p_lcb, BT_TRANSPORT_BR_EDR)) return FALSE;
    // The request cannot go out before the link is up, so only the callback is left on the link
    // for now.
    p_lcb->p_echo_rsp_cb = p_callback;
    return TRUE;
  }
  // A stored callback marks a ping in progress, and a link has room for one. Replacing it would
  // leave the first caller without an answer.
  if (p_lcb->p_echo_rsp_cb != nullptr) {
    L2CAP_TRACE_WARNING("L2CAP - rejected second L2CA_ping");
    return FALSE;
  }
  if (p_lcb->link_state == LINK_DISCONNECTING) {
    L2CAP_TRACE_WARNING("L2CAP - L2CA_ping rejected - link disconnecting");
    return FALSE;
  }
  p_lcb->p_echo_rsp_cb = p_callback;
  if (p_lcb->link_state == LINK_CONNECTED) {
    l2cu_send_peer_echo_req(p_lcb, nullptr, 0);
    // The timer bounds the wait for the answer. It is the link's own timer, so starting it here
    // replaces what it was running for.
    btu_start_timer(&p_lcb->timer_entry, BTU_TTYPE_L2CAP_LINK, L2CAP_LINK_ECHO_TOUT);
  }
  return TRUE;
}

BOOLEAN L2CA_SetAclPriority(const BD_ADDR bd_addr, UINT8 priority) {
  return L2CA_SetAclPriorityExt(bd_addr, priority, L2CAP_ACL_PRIORITY_DIRECTION);
}

BOOLEAN L2CA_SetAclPriorityExt(const BD_ADDR bd_addr, UINT8 priority, UINT8 direction) {
  L2CAP_TRACE_API("L2CA_SetAclPriorityExt priority: %d direction: %d", priority, direction);
  tBTM_VND_ACL_PRIORITY rec{};
  bdaddr_copy(rec.bd_addr, bd_addr);
  rec.priority = priority;
  rec.reset_after_rs = FALSE;
  rec.kind = direction;
  // The priority is not stored here. The vendor handler decides, and l2cu_get_acl_priority and
  // l2cu_store_acl_priority give it access to the link's handle and stored values.
  return btm_acl_seams.btm_vendor_event(BTM_VND_EVT_ACL_PRIORITY, &rec) ? TRUE : FALSE;
}

BOOLEAN l2cu_get_acl_priority(const BD_ADDR bd_addr, UINT16* p_handle, UINT8* p_priority) {
  tL2C_LCB* p_lcb = l2cu_find_lcb_by_bd_addr(bd_addr, BT_TRANSPORT_BR_EDR);
  if (p_lcb == nullptr) return FALSE;
  *p_handle = p_lcb->handle;
  *p_priority = p_lcb->acl_priority;
  return TRUE;
}

void l2cu_store_acl_priority(const BD_ADDR bd_addr, UINT8 direction, UINT8 priority) {
  tL2C_LCB* p_lcb = l2cu_find_lcb_by_bd_addr(bd_addr, BT_TRANSPORT_BR_EDR);
  if (p_lcb == nullptr) return;
  p_lcb->acl_priority = priority;
  p_lcb->acl_pri_direction = direction;
  // Only this kind of priority affects how buffers are shared between links; with other directions
  // the values are just recorded.
  if (direction == L2CAP_ACL_PRIORITY_DIRECTION) l2c_link_adjust_allocation();
}

// No echo request is sent, so none is reported as started: a caller that took TRUE would wait for
// an answer that never comes. The buffer is ours from the call, as with every send.
BOOLEAN L2CA_Echo(const BD_ADDR, BT_HDR* p_data, void*) {
  if (p_data != nullptr) GKI_freebuf(p_data);
  return FALSE;
}

BOOLEAN L2CA_RegForNoCPEvt(tL2CA_NOCP_CB* p_cb, const BD_ADDR p_bda) {
  tL2C_LCB* p_lcb = l2cu_find_lcb_by_bd_addr(p_bda, BT_TRANSPORT_BR_EDR);
  if (p_lcb == nullptr) return FALSE;
  // There is one callback per link, so a new one replaces the old and null removes it. It belongs
  // to the link, so it has to be registered again for a new connection.
  p_lcb->p_nocp_cb = p_cb;
  return TRUE;
}

BOOLEAN L2CA_GetBDAddrbyHandle(UINT16 handle, BD_ADDR bd_addr) {
  tL2C_LCB* p_lcb = l2cu_find_lcb_by_handle(handle);
  // The output is left untouched on failure, so callers must look at the result before using the
  // address.
  if (p_lcb == nullptr) return FALSE;
  bdaddr_copy(bd_addr, p_lcb->remote_bd_addr);
  return TRUE;
}

BOOLEAN L2CA_GetPeerFeatures(const BD_ADDR bd_addr, UINT32* p_ext_feat, UINT8* p_chnl_mask) {
  tL2C_LCB* p_lcb = l2cu_find_lcb_by_bd_addr(bd_addr, BT_TRANSPORT_BR_EDR);
  if (p_lcb == nullptr) {
    L2CAP_TRACE_WARNING("L2CA_GetPeerFeatures() No BDA: %08x%04x",
                        (bd_addr[0] << 24) + (bd_addr[1] << 16) + (bd_addr[2] << 8) + bd_addr[3],
                        (bd_addr[4] << 8) + bd_addr[5]);
    return FALSE;
  }
  if (p_ext_feat != nullptr) *p_ext_feat = p_lcb->peer_ext_fea;
  // The caller's array must hold L2CAP_FIXED_CHNL_ARRAY_SIZE bytes. Either output may be null when
  // it is not wanted.
  if (p_chnl_mask != nullptr) std::memcpy(p_chnl_mask, p_lcb->peer_chnl_mask, L2CAP_FIXED_CHNL_ARRAY_SIZE);
  return TRUE;
}

UINT16 L2CA_GetDisconnectReason(const BD_ADDR remote_bda, UINT8 transport) {
  tL2C_LCB* p_lcb = l2cu_find_lcb_by_bd_addr(remote_bda, transport);
  // The reason lives in the link's control block, so it must be read before that is released.
  // Afterwards the answer is 0, the same as for a peer never connected.
  return p_lcb != nullptr ? p_lcb->disc_reason : 0;
}


UINT8 L2CA_SetTraceLevel(UINT8 new_level) {
  // 0xFF only reads the level.
  if (new_level != 0xFF) l2cb.l2cap_trace_level = new_level;
  return l2cb.l2cap_trace_level;
}

void l2cu_set_info_rsp_mask(UINT32 mask) { l2cb.l2cap_info_rsp_mask = mask; }
