// L2CAP callbacks of the control channel (PSM 0x0017) and the browsing channel (PSM 0x001B):
// accepting and refusing channels, the collision of two control channels, configuration, and
// the events they raise in the link and browsing control blocks.
#include "stack/avct/avct_int.h"

namespace {

// Browsing channel FCR option: enhanced retransmission, window 10, 20 transmissions, 2 s
// retransmission and 12 s monitor time-outs; MPS 0 leaves the segment size to L2CAP.
constexpr L2C_FCR_OPTS kBrFcrOpts = {L2CAP_FCR_ERTM_MODE, 10, 20, 2000, 12000, 0};
// One GKI pool number, used for the four buffer pool entries of avct_br_ertm_info.
constexpr UINT8 kBrPool = 3;

// Fills in only the result, so it suits events whose actions read nothing else, here LL_OPEN and
// LL_CLOSE. Congestion and data callbacks build their own event. The event lives on the stack and
// must not be kept by an action after the call.
void raise(tAVCT_LCB* p_lcb, UINT8 event, UINT16 result) {
  tAVCT_LCB_EVT evt;
  evt.result = result;
  avct_lcb_event(p_lcb, event, &evt);
}

// The block's type picks the overload: browsing blocks take the same event codes but run through
// avct_bcb_event and its own action table.
void raise(tAVCT_BCB* p_bcb, UINT8 event, UINT16 result) {
  tAVCT_LCB_EVT evt;
  evt.result = result;
  avct_bcb_event(p_bcb, event, &evt);
}

// Proposes just our receive MTU. The zeroed structure marks the other options as absent, so
// L2CAP's defaults hold for them, unlike on the browsing channel, which also asks for a
// retransmission mode.
void send_cfg(UINT16 lcid) {
  AVCT_TRACE_DEBUG("avct_l2c snd Cfg Req");
  L2C_CFG_INFO cfg{};
  cfg.mtu_present = TRUE;
  cfg.mtu = avct_cb.mtu;
  L2CA_ConfigReq(lcid, &cfg);
}

// A connection bound to the link yields to the peer's control channel in a collision.
bool avct_l2c_is_ct(tAVCT_LCB* p_lcb) {
  // Several connections can share a link, so the whole table is searched; one bound connection
  // with the AVCT_PASSIVE bit is enough. With no connection bound the answer is false and the
  // caller refuses the peer's channel.
  for (const tAVCT_CCB& ccb : avct_cb.ccb) {
    if (!ccb.allocated || ccb.p_lcb != p_lcb) continue;
    AVCT_TRACE_DEBUG("avct_l2c_is_ct control:x%x", ccb.cc.control);
    if (ccb.cc.control & AVCT_PASSIVE) return true;
  }
  return false;
}

// ----- Control channel ---------------------------------------------------------------------------

void avct_l2c_connect_ind_cback(const BD_ADDR bd_addr, UINT16 lcid, UINT16, UINT8 id) {
  // Example of a collision: our request is pending on 0x41 when the peer opens 0x42. conflict_lcid
  // becomes 0x41, ch_lcid becomes 0x42 and configuration starts on 0x42. The confirmation for 0x41
  // still finds this block through conflict_lcid.
  UINT16 result = L2CAP_CONN_OK;
  tAVCT_LCB* p_lcb = avct_lcb_by_bd(bd_addr);
  if (p_lcb == nullptr) {
    // The new block's state machine is not told yet. It stays idle until configuration ends, and
    // LL_OPEN then takes it straight from idle to open.
    p_lcb = avct_lcb_alloc(bd_addr);
    if (p_lcb == nullptr) result = L2CAP_CONN_NO_RESOURCES;
  } else if (avct_l2c_is_ct(p_lcb) && p_lcb->ch_state != AVCT_CH_OPEN) {
    // Both sides opened at once: the peer's channel wins and ours goes once it connects.
    p_lcb->conflict_lcid = p_lcb->ch_lcid;
    AVCT_TRACE_DEBUG("avct_l2c_connect_ind_cback conflict_lcid:0x%x", p_lcb->conflict_lcid);
  } else {
    // The link has a control channel already, so the second one is refused and the first is left
    // untouched.
    result = L2CAP_CONN_NO_RESOURCES;
  }
  // The answer goes out before the configuration request, because a channel has to be accepted
  // before it can be configured. On L2CAP_CONN_OK p_lcb is never null: the one path that leaves it
  // null also sets a refusal.
  L2CA_ConnectRsp(bd_addr, id, lcid, result, 0);
  if (result == L2CAP_CONN_OK) {
    p_lcb->ch_lcid = lcid;
    p_lcb->ch_state = AVCT_CH_CFG;
    send_cfg(lcid);
  }
  AVCT_TRACE_DEBUG("avct_l2c_connect_ind_cback: 0x%x, res: %d, ch_state: %d", lcid, result,
                   p_lcb != nullptr ? p_lcb->ch_state : 0);
}

void avct_l2c_connect_cfm_cback(UINT16 lcid, UINT16 result) {
  // The lookup matches conflict_lcid as well as ch_lcid, so the confirmation of a channel given up
  // in a collision arrives here too.
  tAVCT_LCB* p_lcb = avct_lcb_by_lcid(lcid);
  if (p_lcb == nullptr) return;
  AVCT_TRACE_DEBUG("avct_l2c_connect_cfm_cback lcid:0x%x result: %d ch_state: %d, conflict_lcid:0x%x", lcid, result,
                   p_lcb->ch_state, p_lcb->conflict_lcid);
  if (p_lcb->ch_state == AVCT_CH_CONN) {
    if (result == L2CAP_CONN_OK) {
      p_lcb->ch_state = AVCT_CH_CFG;
      send_cfg(lcid);
    } else if (p_lcb->conflict_lcid == lcid) {
      p_lcb->conflict_lcid = 0;
    } else {
      // While the link is opening, this event reports the failure to the bound connections and
      // then releases the link block.
      raise(p_lcb, AVCT_LCB_LL_CLOSE_EVT, result);
    }
  } else if (p_lcb->conflict_lcid == lcid) {
    // Our own channel of a collision: the peer's is in use already.
    if (result == L2CAP_CONN_OK) L2CA_DisconnectReq(lcid);
    // With conflict_lcid cleared, the later disconnect confirmation for our channel finds no block
    // and is ignored. If it still matched, it would raise LL_CLOSE and take down the peer's
    // channel, which is the one in use.
    p_lcb->conflict_lcid = 0;
  }
}

void avct_l2c_config_ind_cback(UINT16 lcid, L2C_CFG_INFO* p_cfg) {
  tAVCT_LCB* p_lcb = avct_lcb_by_lcid(lcid);
  if (p_lcb == nullptr) return;
  AVCT_TRACE_DEBUG("avct_l2c_config_ind_cback: 0x%x, ch_state: %d", lcid, p_lcb->ch_state);
  // The peer configures the open channel again: ours goes again too, and the channel stays open.
  const bool reconfig = p_lcb->ch_state == AVCT_CH_OPEN;
  if (reconfig) send_cfg(lcid);
  // Stored on a re-configuration too, since avct_lcb_send_msg fragments by this value. A request
  // without an MTU option sets the default again and does not keep an earlier value.
  p_lcb->peer_mtu = p_cfg->mtu_present ? p_cfg->mtu : AVCT_DEFAULT_PEER_MTU;
  // A zeroed response carries the result L2CAP_CFG_OK and no options, so the peer's request is
  // accepted as it stands.
  L2C_CFG_INFO rsp{};
  L2CA_ConfigRsp(lcid, &rsp);
  if (reconfig) return;
  // Both directions must be configured before the channel is open, and they can finish in either
  // order. Here the peer's half is done; if the confirmation of ours came first, the channel opens
  // now, otherwise avct_l2c_config_cfm_cback opens it.
  p_lcb->ch_flags |= AVCT_L2C_CFG_IND_DONE;
  if (p_lcb->ch_flags & AVCT_L2C_CFG_CFM_DONE) {
    p_lcb->ch_state = AVCT_CH_OPEN;
    raise(p_lcb, AVCT_LCB_LL_OPEN_EVT, 0);
  }
  AVCT_TRACE_DEBUG("ch_state cfi: %d ", p_lcb->ch_state);
}

void avct_l2c_config_cfm_cback(UINT16 lcid, L2C_CFG_INFO* p_cfg) {
  tAVCT_LCB* p_lcb = avct_lcb_by_lcid(lcid);
  if (p_lcb == nullptr) return;
  AVCT_TRACE_DEBUG("avct_l2c_config_cfm_cback: 0x%x, ch_state: %d, res: %d", lcid, p_lcb->ch_state, p_cfg->result);
  if (p_lcb->ch_state == AVCT_CH_OPEN && p_cfg->result != L2CAP_CFG_OK) {
    // A refused re-configuration would leave the channel half-configured.
    p_lcb->ch_result = p_cfg->result;
    L2CA_DisconnectReq(lcid);
    return;
  }
  // A successful confirmation on an open channel ends here. It belongs to a re-configuration, and
  // going on would raise LL_OPEN a second time.
  if (p_lcb->ch_state != AVCT_CH_CFG) return;
  if (p_cfg->result != L2CAP_CFG_OK) {
    AVCT_TRACE_DEBUG("ERROR avct_l2c_config_cfm_cback L2CA_DisconnectReq %d ", p_lcb->ch_state);
    // Kept until the disconnect confirmation, whose own result tells only how the disconnect went
    // and not why it was requested.
    p_lcb->ch_result = p_cfg->result;
    L2CA_DisconnectReq(lcid);
    return;
  }
  p_lcb->ch_flags |= AVCT_L2C_CFG_CFM_DONE;
  if (p_lcb->ch_flags & AVCT_L2C_CFG_IND_DONE) {
    p_lcb->ch_state = AVCT_CH_OPEN;
    raise(p_lcb, AVCT_LCB_LL_OPEN_EVT, 0);
  }
  AVCT_TRACE_DEBUG("ch_state cfc: %d ", p_lcb->ch_state);
}

// The peer, or the loss of the link, ended the channel. L2CAP passes no reason here, so the close
// event carries AVCT_RESULT_FAIL; the response is sent only when L2CAP asks for one.
void avct_l2c_disconnect_ind_cback(UINT16 lcid, BOOLEAN ack_needed) {
  tAVCT_LCB* p_lcb = avct_lcb_by_lcid(lcid);
  if (p_lcb == nullptr) return;
  AVCT_TRACE_DEBUG("avct_l2c_disconnect_ind_cback: 0x%x, ch_state: %d", lcid, p_lcb->ch_state);
  if (ack_needed) L2CA_DisconnectRsp(lcid);
  raise(p_lcb, AVCT_LCB_LL_CLOSE_EVT, AVCT_RESULT_FAIL);
}

void avct_l2c_disconnect_cfm_cback(UINT16 lcid, UINT16 result) {
  tAVCT_LCB* p_lcb = avct_lcb_by_lcid(lcid);
  if (p_lcb == nullptr) return;
  AVCT_TRACE_DEBUG("avct_l2c_disconnect_cfm_cback: 0x%x, ch_state: %d, res: %d", lcid, p_lcb->ch_state, result);
  // A stored configuration error wins over the disconnect's own result: with ch_result 2 and
  // result 0, the close event carries 2. It is cleared before the event so that a later channel
  // does not report it again.
  const UINT16 res = p_lcb->ch_result != 0 ? p_lcb->ch_result : result;
  p_lcb->ch_result = 0;
  raise(p_lcb, AVCT_LCB_LL_CLOSE_EVT, res);
}

void avct_l2c_congestion_ind_cback(UINT16 lcid, BOOLEAN is_congested) {
  tAVCT_LCB* p_lcb = avct_lcb_by_lcid(lcid);
  if (p_lcb == nullptr) return;
  AVCT_TRACE_DEBUG("avct_l2c_congestion_ind_cback: 0x%x", lcid);
  tAVCT_LCB_EVT evt;
  evt.cong = is_congested;
  avct_lcb_event(p_lcb, AVCT_LCB_LL_CONG_EVT, &evt);
}

// The buffer belongs to this callback. Without a link block it is freed here; otherwise it goes on
// with the event, and the action that the link's state selects takes it over.
void avct_l2c_data_ind_cback(UINT16 lcid, BT_HDR* p_buf) {
  tAVCT_LCB* p_lcb = avct_lcb_by_lcid(lcid);
  if (p_lcb == nullptr) {
    AVCT_TRACE_WARNING("ERROR -> avct_l2c_data_ind_cback drop buffer");
    GKI_freebuf(p_buf);
    return;
  }
  tAVCT_LCB_EVT evt;
  evt.p_buf = p_buf;
  avct_lcb_event(p_lcb, AVCT_LCB_LL_MSG_EVT, &evt);
}

// ----- Browsing channel --------------------------------------------------------------------------

void avct_l2c_br_connect_ind_cback(const BD_ADDR bd_addr, UINT16 lcid, UINT16, UINT8 id) {
  // Refusal is the starting point: a browsing channel is accepted only when the peer already has a
  // link block and that link's browsing block is free.
  UINT16 result = L2CAP_CONN_NO_RESOURCES;
  tAVCT_BCB* p_bcb = nullptr;
  tAVCT_LCB* p_lcb = avct_lcb_by_bd(bd_addr);
  if (p_lcb != nullptr) {
    p_bcb = avct_bcb_by_lcb(p_lcb);
    if (!p_bcb->allocated) {
      // Takes over the link's number, which is never 0 for an allocated link, so the browsing
      // block now counts as in use and avct_bcb_by_lcid can find it.
      p_bcb->allocated = p_lcb->allocated;
      result = L2CAP_CONN_OK;
    }
  }
  // Works on a copy, because the preferred mode depends on the answer while avct_br_ertm_info
  // stays constant.
  L2C_ERTM_INFO ertm = avct_br_ertm_info;
  ertm.preferred_mode = result == L2CAP_CONN_OK ? kBrFcrOpts.mode : 0;
  L2CA_ErtmConnectRsp(bd_addr, id, lcid, result, 0, &ertm);
  if (result == L2CAP_CONN_OK) {
    p_bcb->ch_lcid = lcid;
    p_bcb->ch_state = AVCT_CH_CFG;
    avct_l2c_send_br_cfg(lcid);
  }
}

void avct_l2c_br_connect_cfm_cback(UINT16 lcid, UINT16 result) {
  tAVCT_BCB* p_bcb = avct_bcb_by_lcid(lcid);
  // There is no collision handling here: a confirmation for a block that is not waiting for one is
  // ignored.
  if (p_bcb == nullptr || p_bcb->ch_state != AVCT_CH_CONN) return;
  if (result != L2CAP_CONN_OK) {
    raise(p_bcb, AVCT_LCB_LL_CLOSE_EVT, result);
    return;
  }
  p_bcb->ch_state = AVCT_CH_CFG;
  avct_l2c_send_br_cfg(lcid);
}

void avct_l2c_br_config_ind_cback(UINT16 lcid, L2C_CFG_INFO* p_cfg) {
  tAVCT_BCB* p_bcb = avct_bcb_by_lcid(lcid);
  if (p_bcb == nullptr) return;
  const bool reconfig = p_bcb->ch_state == AVCT_CH_OPEN;
  if (reconfig) avct_l2c_send_br_cfg(lcid);
  // The response starts as a copy of the request, so the peer's retransmission option goes back
  // with it. QoS, flush time-out and flags are taken out, and the MTU is decided below.
  L2C_CFG_INFO rsp = *p_cfg;
  rsp.qos_present = FALSE;
  rsp.flush_to_present = FALSE;
  rsp.flags = 0;
  UINT16 peer_mtu = p_cfg->mtu_present ? p_cfg->mtu : AVCT_DEFAULT_PEER_MTU;
  rsp.mtu_present = FALSE;
  // A larger MTU is not refused. It is cut to the maximum, and both the response and the stored
  // peer_mtu use the reduced value.
  if (peer_mtu > AVCT_BR_MAX_PEER_MTU) {
    rsp.mtu_present = TRUE;
    rsp.mtu = AVCT_BR_MAX_PEER_MTU;
    AVCT_TRACE_DEBUG("avct_l2c_br_config_ind_cback peer_mtu:%d use:%d", peer_mtu, AVCT_BR_MAX_PEER_MTU);
    peer_mtu = AVCT_BR_MAX_PEER_MTU;
  }
  // On this path neither peer_mtu nor AVCT_L2C_CFG_IND_DONE is set, so the channel cannot open on
  // an MTU that is too small.
  if (peer_mtu < AVCT_MIN_BROWSE_MTU) {
    // Counter-proposal; the channel stays in configuration for the peer's next request.
    rsp.result = L2CAP_CFG_UNACCEPTABLE_PARAMS;
    rsp.mtu_present = TRUE;
    rsp.mtu = AVCT_MIN_BROWSE_MTU;
    L2CA_ConfigRsp(lcid, &rsp);
    return;
  }
  p_bcb->peer_mtu = peer_mtu;
  rsp.result = L2CAP_CFG_OK;
  L2CA_ConfigRsp(lcid, &rsp);
  if (reconfig) return;
  p_bcb->ch_flags |= AVCT_L2C_CFG_IND_DONE;
  if (p_bcb->ch_flags & AVCT_L2C_CFG_CFM_DONE) {
    p_bcb->ch_state = AVCT_CH_OPEN;
    raise(p_bcb, AVCT_LCB_LL_OPEN_EVT, 0);
  }
}

void avct_l2c_br_config_cfm_cback(UINT16 lcid, L2C_CFG_INFO* p_cfg) {
  tAVCT_BCB* p_bcb = avct_bcb_by_lcid(lcid);
  if (p_bcb == nullptr) return;
  // An open channel whose re-configuration is refused is closed, with the reason kept in ch_result
  // for the disconnect confirmation. A successful one falls through to the state check below and
  // changes nothing.
  if (p_bcb->ch_state == AVCT_CH_OPEN && p_cfg->result != L2CAP_CFG_OK) {
    p_bcb->ch_result = p_cfg->result;
    L2CA_DisconnectReq(lcid);
    return;
  }
  if (p_bcb->ch_state != AVCT_CH_CFG) return;
  if (p_cfg->result != L2CAP_CFG_OK) {
    p_bcb->ch_result = p_cfg->result;
    L2CA_DisconnectReq(lcid);
    return;
  }
  p_bcb->ch_flags |= AVCT_L2C_CFG_CFM_DONE;
  if (p_bcb->ch_flags & AVCT_L2C_CFG_IND_DONE) {
    p_bcb->ch_state = AVCT_CH_OPEN;
    raise(p_bcb, AVCT_LCB_LL_OPEN_EVT, 0);
  }
}

void avct_l2c_br_disconnect_ind_cback(UINT16 lcid, BOOLEAN ack_needed) {
  tAVCT_BCB* p_bcb = avct_bcb_by_lcid(lcid);
  if (p_bcb == nullptr) return;
  if (ack_needed) L2CA_DisconnectRsp(lcid);
  raise(p_bcb, AVCT_LCB_LL_CLOSE_EVT, AVCT_RESULT_FAIL);
}

void avct_l2c_br_disconnect_cfm_cback(UINT16 lcid, UINT16 result) {
  tAVCT_BCB* p_bcb = avct_bcb_by_lcid(lcid);
  if (p_bcb == nullptr) return;
  // As on the control channel, the configuration error that led to the disconnect takes precedence
  // over the disconnect's result.
  const UINT16 res = p_bcb->ch_result != 0 ? p_bcb->ch_result : result;
  p_bcb->ch_result = 0;
  raise(p_bcb, AVCT_LCB_LL_CLOSE_EVT, res);
}

void avct_l2c_br_congestion_ind_cback(UINT16 lcid, BOOLEAN is_congested) {
  tAVCT_BCB* p_bcb = avct_bcb_by_lcid(lcid);
  if (p_bcb == nullptr) return;
  tAVCT_LCB_EVT evt;
  evt.cong = is_congested;
  avct_bcb_event(p_bcb, AVCT_LCB_LL_CONG_EVT, &evt);
}

void avct_l2c_br_data_ind_cback(UINT16 lcid, BT_HDR* p_buf) {
  tAVCT_BCB* p_bcb = avct_bcb_by_lcid(lcid);
  // No browsing block will take the buffer over, so it has to be freed here.
  if (p_bcb == nullptr) {
    GKI_freebuf(p_buf);
    return;
  }
  tAVCT_LCB_EVT evt;
  evt.p_buf = p_buf;
  avct_bcb_event(p_bcb, AVCT_LCB_LL_MSG_EVT, &evt);
}

}  // namespace

// The entries are positional and must follow the member order of L2C_REG_CBACKS. A nullptr marks a
// callback that this channel does not supply.
const L2C_REG_CBACKS avct_l2c_appl = {
    avct_l2c_connect_ind_cback,    avct_l2c_connect_cfm_cback,    nullptr, avct_l2c_config_ind_cback,
    avct_l2c_config_cfm_cback,     avct_l2c_disconnect_ind_cback, avct_l2c_disconnect_cfm_cback, nullptr,
    avct_l2c_data_ind_cback,       avct_l2c_congestion_ind_cback, nullptr,
};

// Same layout as avct_l2c_appl. Separate functions are needed because a browsing channel ID is
// looked up among the browsing blocks and not the link blocks.
const L2C_REG_CBACKS avct_l2c_br_appl = {
    avct_l2c_br_connect_ind_cback,    avct_l2c_br_connect_cfm_cback,    nullptr, avct_l2c_br_config_ind_cback,
    avct_l2c_br_config_cfm_cback,     avct_l2c_br_disconnect_ind_cback, avct_l2c_br_disconnect_cfm_cback, nullptr,
    avct_l2c_br_data_ind_cback,       avct_l2c_br_congestion_ind_cback, nullptr,
};

const L2C_ERTM_INFO avct_br_ertm_info = {L2CAP_FCR_ERTM_MODE, L2CAP_FCR_CHAN_OPT_ERTM, kBrPool, kBrPool, kBrPool,
                                         kBrPool};

// Used for channels opened by either side and for re-configuration. The retransmission option goes
// with each request, because without it L2CAP would configure basic mode, and browsing needs
// enhanced retransmission.
void avct_l2c_send_br_cfg(UINT16 lcid) {
  L2C_CFG_INFO cfg{};
  cfg.mtu_present = TRUE;
  cfg.mtu = avct_cb.mtu_br;
  cfg.fcr_present = TRUE;
  cfg.fcr = kBrFcrOpts;
  L2CA_ConfigReq(lcid, &cfg);
}
