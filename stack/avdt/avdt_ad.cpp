// The adaptation layer: AVDTP's transport channels (signalling, media, reporting) on L2CAP PSM 0x19,
// their tables, the L2CAP callbacks and the security checks of the signalling channel.
#include <cstring>

#include "stack/avdt/avdt_sm.h"
#include "stack/btm/btm_sec.h"
#include "stack/btm/btm_sec_int.h"
#include "stack/btu/btm_vsc.h"
#include "stack/l2cap/l2c_api.h"
#include "stack/l2cap/l2c_multiav.h"

namespace {

// Tracks AVDTP transport channels in tc_tbl and moves each from connecting or waiting, through a
// security check for signalling, to configuration and open. L2CAP callbacks find the entry through
// lcid_tbl; writes and stream events go through rt_tbl, indexed by channel block and tcid.
// Opening, closing, congestion and data are passed up: tcid 0 goes to the channel block, any other
// tcid to the stream whose handle is in rt_tbl. avdt_ad_init has to clear the tables before
// channels are used.
constexpr UINT16 kReasonSecurity = 3;

// Takes the first unused entry and wipes what its last user left. The tcid stays 0, the signalling
// value, until the caller sets another. Returns null when the table is full.
tAVDT_TC_TBL* alloc_tc(const tAVDT_CCB* p_ccb) {
  for (tAVDT_TC_TBL& tbl : avdt_cb.ad.tc_tbl) {
    if (tbl.state != AVDT_AD_ST_UNUSED) continue;
    std::memset(&tbl, 0, sizeof(tbl));
    tbl.state = AVDT_AD_ST_IDLE;
    tbl.peer_mtu = AVDT_DEFAULT_PEER_MTU;
    tbl.ccb_idx = avdt_ccb_index_of(p_ccb);
    return &tbl;
  }
  return nullptr;
}

// Inverse of avdt_ad_type_to_tcid: for stream handle 3, tcid 5 gives media and tcid 6 gives
// reporting.
UINT8 type_of_tcid(UINT8 tcid) {
  const UINT8 type = tcid == 0 ? AVDT_CHAN_SIG : (tcid & 1) ? AVDT_CHAN_MEDIA : AVDT_CHAN_REPORT;
  AVDT_TRACE_DEBUG("tcid: %d, type: %d", tcid, type);
  return type;
}

// Makes the entry findable by its L2CAP channel id. Only the ids L2CAP hands out have a slot.
void bind_lcid(tAVDT_TC_TBL* p_tbl, UINT16 lcid) {
  p_tbl->lcid = lcid;
  // The slot is the distance from the first dynamic id: with a base of 0x40, lcid 0x42 uses slot
  // 2.
  if (lcid >= L2CAP_BASE_APPL_CID && lcid < L2CAP_BASE_APPL_CID + AVDT_NUM_LCID_TBL) {
    avdt_cb.ad.lcid_tbl[lcid - L2CAP_BASE_APPL_CID] = avdt_ad_tc_tbl_to_idx(p_tbl);
    AVDT_TRACE_DEBUG("avdt_cb.ad.lcid_tbl[%d] = %d", lcid - L2CAP_BASE_APPL_CID, avdt_ad_tc_tbl_to_idx(p_tbl));
  } else {
    AVDT_TRACE_ERROR("lcid 0x%x outside the channel table", lcid);
  }
  // This is the outgoing direction, read by avdt_ad_write_req. Both indexes come from the entry,
  // so ccb_idx and tcid must be set before the call.
  avdt_cb.ad.rt_tbl[p_tbl->ccb_idx][p_tbl->tcid].lcid = lcid;
  AVDT_TRACE_DEBUG("avdt_cb.ad.rt_tbl[%d][%d].lcid = 0x%x", p_tbl->ccb_idx, p_tbl->tcid, lcid);
}

// Our configuration request: MTU and flush time-out only.
void send_config(const tAVDT_TC_TBL* p_tbl) {
  // Zeroed first, so options not set below stay marked as not present.
  L2C_CFG_INFO cfg{};
  cfg.mtu_present = TRUE;
  cfg.mtu = p_tbl->my_mtu;
  cfg.flush_to_present = TRUE;
  cfg.flush_to = p_tbl->my_flush_to;
  L2CA_ConfigReq(p_tbl->lcid, &cfg);
}

// Result of the check for a signalling channel we opened. L2CAP has already connected it, so
// success goes straight to configuration and failure has to disconnect. Without an address or a
// known peer, the lookup takes the first signalling entry in SEC_INT.
void sec_check_complete_orig(const BD_ADDR bd_addr, UINT8 /*transport*/, void* /*p_ref*/, UINT8 res) {
  AVDT_TRACE_DEBUG("avdt_sec_check_complete_orig res: %d", res);
  tAVDT_CCB* p_ccb = bd_addr != nullptr ? avdt_ccb_by_bd(bd_addr) : nullptr;
  tAVDT_TC_TBL* p_tbl = avdt_ad_tc_tbl_by_st(AVDT_CHAN_SIG, p_ccb, AVDT_AD_ST_SEC_INT);
  if (p_tbl == nullptr) return;
  if (res == BTM_SUCCESS) {
    p_tbl->state = AVDT_AD_ST_CFG;
    send_config(p_tbl);
  } else {
    // The lcid is needed here, before the close releases the entry. A later confirmation for it is
    // then dropped by the lookup.
    L2CA_DisconnectReq(p_tbl->lcid);
    avdt_ad_tc_close_ind(p_tbl, kReasonSecurity);
  }
}

// Result of the check for a signalling channel the peer opened. The connection request still waits
// for its final answer, which is sent with the id and lcid that l2c_connect_ind stored. Unlike the
// originating side, this one does not search other peers when the address is missing or unknown.
void sec_check_complete_term(const BD_ADDR bd_addr, UINT8 /*transport*/, void* /*p_ref*/, UINT8 res) {
  AVDT_TRACE_DEBUG("avdt_sec_check_complete_term res: %d", res);
  if (bd_addr == nullptr) {
    AVDT_TRACE_WARNING("avdt_sec_check_complete_term: NULL BD_ADDR");
    return;
  }
  tAVDT_CCB* p_ccb = avdt_ccb_by_bd(bd_addr);
  tAVDT_TC_TBL* p_tbl = p_ccb != nullptr ? avdt_ad_tc_tbl_by_st(AVDT_CHAN_SIG, p_ccb, AVDT_AD_ST_SEC_ACP) : nullptr;
  if (p_tbl == nullptr) return;
  if (res != BTM_SUCCESS) {
    L2CA_ConnectRsp(bd_addr, p_tbl->id, p_tbl->lcid, L2CAP_CONN_SECURITY_BLOCK, L2CAP_CONN_OK);
    avdt_ad_tc_close_ind(p_tbl, kReasonSecurity);
    return;
  }
  L2CA_ConnectRsp(bd_addr, p_tbl->id, p_tbl->lcid, L2CAP_CONN_OK, L2CAP_CONN_OK);
  // Bound before send_config, so that the configuration callbacks for this lcid can find the
  // entry.
  bind_lcid(p_tbl, p_tbl->lcid);
  p_tbl->state = AVDT_AD_ST_CFG;
  send_config(p_tbl);
}

// ----- L2CAP callbacks ---------------------------------------------------------------------------

void l2c_connect_ind(const BD_ADDR bd_addr, UINT16 lcid, UINT16 /*psm*/, UINT8 id) {
  // For a peer that already has a channel block, the request is taken as a stream channel and must
  // match an entry that avdt_ad_open_req left in ACP. For an unknown peer it is taken as the
  // signalling channel.
  tAVDT_CCB* p_ccb = avdt_ccb_by_bd(bd_addr);
  if (p_ccb != nullptr) {
    UINT16 result = L2CAP_CONN_OK;
    tAVDT_TC_TBL* p_tbl = nullptr;
    if (avdt_ad_tc_tbl_by_st(AVDT_CHAN_SIG, p_ccb, AVDT_AD_ST_CONN) != nullptr) {
      result = L2CAP_CONN_NO_RESOURCES;  // both sides connect the signalling channel: ours goes on
    } else {
      // The request does not say which stream channel it is for. The lookup does not tell media
      // from reporting, so the first waiting entry in table order is taken.
      p_tbl = avdt_ad_tc_tbl_by_st(AVDT_CHAN_MEDIA, p_ccb, AVDT_AD_ST_ACP);
      if (p_tbl == nullptr) result = L2CAP_CONN_NO_PSM;
    }
    L2CA_ConnectRsp(bd_addr, id, lcid, result, L2CAP_CONN_OK);
    if (result != L2CAP_CONN_OK) return;
    bind_lcid(p_tbl, lcid);
    p_tbl->state = AVDT_AD_ST_CFG;
    send_config(p_tbl);
    return;
  }
  p_ccb = avdt_ccb_alloc(bd_addr);
  tAVDT_TC_TBL* p_tbl = p_ccb != nullptr ? alloc_tc(p_ccb) : nullptr;
  if (p_tbl == nullptr) {
    if (p_ccb != nullptr) avdt_ccb_dealloc(p_ccb, nullptr);  // no channel for it: the block goes too
    L2CA_ConnectRsp(bd_addr, id, lcid, L2CAP_CONN_NO_RESOURCES, L2CAP_CONN_OK);
    return;
  }
  p_tbl->my_mtu = avdt_cb.rcb.ctrl_mtu;
  p_tbl->my_flush_to = AVDT_SIG_FLUSH_TO;
  p_tbl->tcid = 0;
  // The lcid, id and state have to be in place before the access request: its callback may run
  // within that call, looks for SEC_ACP and answers with these values.
  p_tbl->lcid = lcid;
  p_tbl->id = id;
  p_tbl->state = AVDT_AD_ST_SEC_ACP;
  p_tbl->cfg_flags = AVDT_L2C_CFG_CONN_ACP;
  // A check that completes at once has answered the peer already.
  if (btm_sec_mx_access_request(bd_addr, AVDT_PSM, FALSE, BTM_SEC_PROTO_AVDT, AVDT_CHAN_SIG, sec_check_complete_term,
                                nullptr) == BTM_CMD_STARTED)
    L2CA_ConnectRsp(bd_addr, id, lcid, L2CAP_CONN_PENDING, L2CAP_CONN_OK);
}

void l2c_connect_cfm(UINT16 lcid, UINT16 result) {
  AVDT_TRACE_DEBUG("avdt_l2c_connect_cfm_cback lcid: %d, result: %d", lcid, result);
  tAVDT_TC_TBL* p_tbl = avdt_ad_tc_tbl_by_lcid(lcid);
  // Only a channel still in CONN takes this answer; a late or repeated one is ignored.
  if (p_tbl == nullptr || p_tbl->state != AVDT_AD_ST_CONN) return;
  if (result != L2CAP_CONN_OK) {
    avdt_ad_tc_close_ind(p_tbl, result);
    return;
  }
  // Stream channels skip the security check and go straight to configuration.
  if (p_tbl->tcid != 0) {
    p_tbl->state = AVDT_AD_ST_CFG;
    send_config(p_tbl);
    return;
  }
  tAVDT_CCB* p_ccb = avdt_ccb_by_idx(p_tbl->ccb_idx);
  if (p_ccb == nullptr || !p_ccb->allocated) {
    avdt_ad_tc_close_ind(p_tbl, L2CAP_CONN_NO_RESOURCES);
    return;
  }
  // Set before the request, because its callback searches for SEC_INT and may run at once.
  p_tbl->state = AVDT_AD_ST_SEC_INT;
  p_tbl->cfg_flags = AVDT_L2C_CFG_CONN_INT;
  btm_sec_mx_access_request(p_ccb->peer_addr, AVDT_PSM, TRUE, BTM_SEC_PROTO_AVDT, AVDT_CHAN_SIG,
                            sec_check_complete_orig, nullptr);
}

// One half of the configuration: the peer's request is answered here, ours is confirmed in
// l2c_config_cfm. They may come in either order, and whichever comes second opens the channel.
void l2c_config_ind(UINT16 lcid, L2C_CFG_INFO* p_cfg) {
  tAVDT_TC_TBL* p_tbl = avdt_ad_tc_tbl_by_lcid(lcid);
  if (p_tbl == nullptr) return;
  // The peer configures the open channel again: ours goes again too, and the channel stays open.
  if (p_tbl->state == AVDT_AD_ST_OPEN) send_config(p_tbl);
  // A request without the MTU option resets the value to the default; it does not keep the last
  // one.
  p_tbl->peer_mtu = p_cfg->mtu_present ? p_cfg->mtu : AVDT_DEFAULT_PEER_MTU;
  AVDT_TRACE_DEBUG("peer_mtu: %d, lcid: x%x", p_tbl->peer_mtu, lcid);
  L2C_CFG_INFO rsp{};
  rsp.result = L2CAP_CFG_OK;
  L2CA_ConfigRsp(lcid, &rsp);
  // A repeated request is answered, but must not report the channel open a second time.
  if (p_tbl->cfg_flags & AVDT_L2C_CFG_IND_DONE) return;
  p_tbl->cfg_flags |= AVDT_L2C_CFG_IND_DONE;
  if (p_tbl->cfg_flags & AVDT_L2C_CFG_CFM_DONE) avdt_ad_tc_open_ind(p_tbl);
}

void l2c_config_cfm(UINT16 lcid, L2C_CFG_INFO* p_cfg) {
  tAVDT_TC_TBL* p_tbl = avdt_ad_tc_tbl_by_lcid(lcid);
  if (p_tbl == nullptr) return;
  // A refused re-configuration would leave the channel half-configured.
  if (p_tbl->state == AVDT_AD_ST_OPEN && p_cfg->result != L2CAP_CFG_OK) L2CA_DisconnectReq(lcid);
  // For an open channel the work ends here, so a re-configuration is not taken for a new opening.
  if (p_tbl->state != AVDT_AD_ST_CFG) return;
  if (p_cfg->result != L2CAP_CFG_OK) {
    L2CA_DisconnectReq(lcid);
    return;
  }
  p_tbl->cfg_flags |= AVDT_L2C_CFG_CFM_DONE;
  if (p_tbl->cfg_flags & AVDT_L2C_CFG_IND_DONE) avdt_ad_tc_open_ind(p_tbl);
}

void l2c_disconnect_ind(UINT16 lcid, BOOLEAN ack_needed) {
  AVDT_TRACE_DEBUG("avdt_l2c_disconnect_ind_cback lcid: %d, ack_needed: %d", lcid, ack_needed);
  // Answered before the lookup, so the peer gets its response even when no entry matches.
  if (ack_needed) L2CA_DisconnectRsp(lcid);
  tAVDT_TC_TBL* p_tbl = avdt_ad_tc_tbl_by_lcid(lcid);
  if (p_tbl != nullptr) avdt_ad_tc_close_ind(p_tbl, 0);
}

// Finishes a disconnect that avdt_ad_close_req or a refused configuration started. Until this
// arrives the entry keeps its state.
void l2c_disconnect_cfm(UINT16 lcid, UINT16 result) {
  AVDT_TRACE_DEBUG("avdt_l2c_disconnect_cfm_cback lcid: %d, result: %d", lcid, result);
  tAVDT_TC_TBL* p_tbl = avdt_ad_tc_tbl_by_lcid(lcid);
  if (p_tbl != nullptr) avdt_ad_tc_close_ind(p_tbl, result);
}

void l2c_congestion(UINT16 lcid, BOOLEAN congested) {
  if (lcid == 0) {  // the multi-AV group
    avdt_cb.multiav_cong = congested;
    if (!congested && avdt_cb.p_multiav_pkt != nullptr) {
      BT_HDR* p_pkt = avdt_cb.p_multiav_pkt;
      // Unhooked before the write, so a congestion callback during the write cannot send the
      // packet twice.
      avdt_cb.p_multiav_pkt = nullptr;
      p_pkt->layer_specific = 1;
      L2CA_MultiAvWrite(p_pkt);
      // This is the write confirmation that AVDT_WriteMultiAv held back when it kept the packet.
      if (avdt_cb.p_conn_cback != nullptr)
        avdt_cb.p_conn_cback(AVDT_MULTI_AV_HANDLE, nullptr, AVDT_WRITE_CFM_EVT, nullptr);
    }
    return;
  }
  tAVDT_TC_TBL* p_tbl = avdt_ad_tc_tbl_by_lcid(lcid);
  if (p_tbl != nullptr) avdt_ad_tc_cong_ind(p_tbl, congested);
}

// The buffer passes on to the channel's owner; with no entry to take it, it is freed here.
void l2c_data_ind(UINT16 lcid, BT_HDR* p_buf) {
  tAVDT_TC_TBL* p_tbl = avdt_ad_tc_tbl_by_lcid(lcid);
  if (p_tbl != nullptr)
    avdt_ad_tc_data_ind(p_tbl, p_buf);
  else
    GKI_freebuf(p_buf);
}

// The slots are positional and must follow the order of L2C_REG_CBACKS; a null marks a callback
// this layer does not supply.
const L2C_REG_CBACKS kL2capCallbacks = {
    l2c_connect_ind,    l2c_connect_cfm, nullptr,        l2c_config_ind, l2c_config_cfm, l2c_disconnect_ind,
    l2c_disconnect_cfm, nullptr,         l2c_data_ind,   l2c_congestion, nullptr,
};

}  // namespace

void avdt_l2c_register(void) { L2CA_Register(AVDT_PSM, &kL2capCallbacks); }

// After the wipe an unset lcid_tbl slot reads as entry 0, so a slot alone proves nothing and
// avdt_ad_tc_tbl_by_lcid compares the stored lcid too.
void avdt_ad_init(void) {
  std::memset(&avdt_cb.ad, 0, sizeof(avdt_cb.ad));
  for (tAVDT_TC_TBL& tbl : avdt_cb.ad.tc_tbl) tbl.peer_mtu = AVDT_DEFAULT_PEER_MTU;
}

// Gives each stream two ids and leaves 0 to signalling: handle 1 has media 1 and reporting 2,
// handle 2 has 3 and 4. The scheme relies on handles starting at 1, since handle 0 would give
// reporting the signalling id.
UINT8 avdt_ad_type_to_tcid(UINT8 type, const tAVDT_SCB* p_scb) {
  if (type == AVDT_CHAN_SIG || p_scb == nullptr) return 0;
  const UINT8 hdl = avdt_scb_to_hdl(p_scb);
  return static_cast<UINT8>(type == AVDT_CHAN_MEDIA ? 2 * hdl - 1 : 2 * hdl);
}

// Matches on both peer and tcid, because the signalling id is 0 for every peer. A null stream
// finds the signalling channel whatever the type.
tAVDT_TC_TBL* avdt_ad_find_tc_entry(UINT8 type, tAVDT_CCB* p_ccb, const tAVDT_SCB* p_scb) {
  if (p_ccb == nullptr) return nullptr;
  const UINT8 tcid = avdt_ad_type_to_tcid(type, p_scb);
  const UINT8 ccb_idx = avdt_ccb_index_of(p_ccb);
  for (tAVDT_TC_TBL& tbl : avdt_cb.ad.tc_tbl)
    if (tbl.state != AVDT_AD_ST_UNUSED && tbl.tcid == tcid && tbl.ccb_idx == ccb_idx) return &tbl;
  return nullptr;
}

tAVDT_TC_TBL* avdt_ad_tc_tbl_by_lcid(UINT16 lcid) {
  if (lcid < L2CAP_BASE_APPL_CID || lcid >= L2CAP_BASE_APPL_CID + AVDT_NUM_LCID_TBL) {
    AVDT_TRACE_WARNING("no transport channel for lcid 0x%x", lcid);
    return nullptr;
  }
  const UINT8 idx = avdt_cb.ad.lcid_tbl[lcid - L2CAP_BASE_APPL_CID];
  if (idx >= AVDT_NUM_TC_TBL) return nullptr;
  tAVDT_TC_TBL* p_tbl = &avdt_cb.ad.tc_tbl[idx];
  // A slot may still name an entry that has been reused since.
  if (p_tbl->state == AVDT_AD_ST_UNUSED || p_tbl->lcid != lcid) return nullptr;
  return p_tbl;
}

// With a channel block, only signalling and non-signalling are told apart, so asking for media can
// return a reporting entry. With a null block the type is ignored and the first signalling entry
// in this state is returned, whatever its peer.
tAVDT_TC_TBL* avdt_ad_tc_tbl_by_st(UINT8 type, tAVDT_CCB* p_ccb, UINT8 state) {
  for (tAVDT_TC_TBL& tbl : avdt_cb.ad.tc_tbl) {
    if (tbl.state != state) continue;
    if (p_ccb == nullptr) {
      if (tbl.tcid == 0) return &tbl;
      continue;
    }
    if (tbl.ccb_idx != avdt_ccb_index_of(p_ccb)) continue;
    if ((type == AVDT_CHAN_SIG) == (tbl.tcid == 0)) return &tbl;
  }
  return nullptr;
}

// Computed as a pointer difference, so p_tbl must point into tc_tbl.
UINT8 avdt_ad_tc_tbl_to_idx(const tAVDT_TC_TBL* p_tbl) {
  const UINT8 idx = static_cast<UINT8>(p_tbl - avdt_cb.ad.tc_tbl);
  AVDT_TRACE_DEBUG("avdt_ad_tc_tbl_to_idx: %d", idx);
  return idx;
}

// As acceptor this only reserves an entry in ACP for l2c_connect_ind to find; otherwise it
// connects at once.
void avdt_ad_open_req(UINT8 type, tAVDT_CCB* p_ccb, tAVDT_SCB* p_scb, UINT8 role) {
  if (p_ccb == nullptr) return;
  tAVDT_TC_TBL* p_tbl = alloc_tc(p_ccb);
  if (p_tbl == nullptr) {
    AVDT_TRACE_ERROR("avdt_ad_open_req: Cannot allocate p_tbl");
    return;
  }
  p_tbl->tcid = avdt_ad_type_to_tcid(type, p_scb);
  AVDT_TRACE_DEBUG("avdt_ad_open_req: type: %d, role: %d, tcid:%d", type, role, p_tbl->tcid);
  if (type == AVDT_CHAN_SIG) {
    p_tbl->my_mtu = avdt_cb.rcb.ctrl_mtu;
    p_tbl->my_flush_to = AVDT_SIG_FLUSH_TO;
  } else {
    p_tbl->my_mtu = p_scb->cs.mtu;
    p_tbl->my_flush_to = p_scb->cs.flush_to;
    // Later events for this channel find their stream through this handle.
    avdt_cb.ad.rt_tbl[p_tbl->ccb_idx][p_tbl->tcid].scb_hdl = avdt_scb_to_hdl(p_scb);
    AVDT_TRACE_DEBUG("avdt_cb.ad.rt_tbl[%d][%d].scb_hdl = %d", p_tbl->ccb_idx, p_tbl->tcid, avdt_scb_to_hdl(p_scb));
  }
  if (role == AVDT_ACP) {
    p_tbl->state = AVDT_AD_ST_ACP;
    return;
  }
  p_tbl->state = AVDT_AD_ST_CONN;
  const UINT16 lcid = L2CA_ConnectReq(AVDT_PSM, p_ccb->peer_addr);
  // An id of 0 means no connection was started, so the failure is reported through the same path
  // as a later close.
  if (lcid != 0)
    bind_lcid(p_tbl, lcid);
  else
    avdt_ad_tc_close_ind(p_tbl, 0);
}

void avdt_ad_close_req(UINT8 type, tAVDT_CCB* p_ccb, tAVDT_SCB* p_scb) {
  tAVDT_TC_TBL* p_tbl = avdt_ad_find_tc_entry(type, p_ccb, p_scb);
  if (p_tbl == nullptr) return;
  AVDT_TRACE_DEBUG("avdt_ad_close_req state: %d", p_tbl->state);
  switch (p_tbl->state) {
    case AVDT_AD_ST_UNUSED:
      break;
    // No L2CAP channel exists yet, so there is no confirmation to wait for and the close is
    // reported directly.
    case AVDT_AD_ST_ACP:
      avdt_ad_tc_close_ind(p_tbl, 0);
      break;
    default:
      L2CA_DisconnectReq(p_tbl->lcid);
      break;
  }
}

// Takes over p_buf: it is freed here without a channel block and handed to L2CAP otherwise.
UINT8 avdt_ad_write_req(UINT8 type, tAVDT_CCB* p_ccb, tAVDT_SCB* p_scb, BT_HDR* p_buf) {
  if (p_ccb == nullptr) {
    GKI_freebuf(p_buf);
    return L2CAP_DW_FAILED;
  }
  p_buf->layer_specific = type;
  const UINT8 tcid = avdt_ad_type_to_tcid(type, p_scb);
  return L2CA_DataWrite(avdt_cb.ad.rt_tbl[avdt_ccb_index_of(p_ccb)][tcid].lcid, p_buf);
}

void avdt_ad_tc_open_ind(tAVDT_TC_TBL* p_tbl) {
  p_tbl->state = AVDT_AD_ST_OPEN;
  tAVDT_CCB* p_ccb = avdt_ccb_by_idx(p_tbl->ccb_idx);
  if (p_tbl->tcid == 0) {
    L2CA_SetTxPriority(p_tbl->lcid, L2CAP_CHNL_PRIORITY_HIGH);
    tAVDT_CCB_EVT evt{};
    evt.acceptor = (p_tbl->cfg_flags & AVDT_L2C_CFG_CONN_ACP) ? 1 : 0;
    avdt_ccb_event(p_ccb, AVDT_CCB_LL_OPEN_EVT, &evt);
    return;
  }
  tAVDT_SCB* p_scb = avdt_scb_from_handle(avdt_cb.ad.rt_tbl[p_tbl->ccb_idx][p_tbl->tcid].scb_hdl);
  if (p_scb == nullptr) return;
  tAVDT_SCB_EVT evt{};
  // The field carries the channel type here, not an error, so the stream can tell media from
  // reporting.
  evt.open.hdr.err_param = type_of_tcid(p_tbl->tcid);
  evt.open.peer_mtu = p_tbl->peer_mtu;
  evt.open.lcid = p_tbl->lcid;
  avdt_scb_event(p_scb, AVDT_SCB_TC_OPEN_EVT, &evt);
}

// Releases the entry before the event goes up, so a handler that opens a channel may already reuse
// it. Callers must not rely on p_tbl afterwards.
void avdt_ad_tc_close_ind(tAVDT_TC_TBL* p_tbl, UINT16 /*reason*/) {
  const UINT8 old_state = p_tbl->state;
  p_tbl->state = AVDT_AD_ST_UNUSED;
  p_tbl->cfg_flags = 0;
  p_tbl->peer_mtu = AVDT_DEFAULT_PEER_MTU;
  AVDT_TRACE_DEBUG("avdt_ad_tc_close_ind tcid: %d, old: %d", p_tbl->tcid, old_state);
  if (p_tbl->tcid == 0) {
    avdt_ccb_event(avdt_ccb_by_idx(p_tbl->ccb_idx), AVDT_CCB_LL_CLOSE_EVT, nullptr);
    return;
  }
  // A stream that has gone meanwhile does not hear of its channel any more.
  tAVDT_SCB* p_scb = avdt_scb_from_handle(avdt_cb.ad.rt_tbl[p_tbl->ccb_idx][p_tbl->tcid].scb_hdl);
  if (p_scb == nullptr) return;
  tAVDT_SCB_EVT evt{};
  // The state before the release tells an attempt that never opened from the loss of an open
  // channel.
  evt.close.old_tc_state = old_state;
  evt.close.tcid = p_tbl->tcid;
  evt.close.type = type_of_tcid(p_tbl->tcid);
  avdt_scb_event(p_scb, AVDT_SCB_TC_CLOSE_EVT, &evt);
}

void avdt_ad_tc_cong_ind(tAVDT_TC_TBL* p_tbl, BOOLEAN is_congested) {
  if (p_tbl->tcid == 0) {
    tAVDT_CCB_EVT evt{};
    evt.llcong = is_congested;
    avdt_ccb_event(avdt_ccb_by_idx(p_tbl->ccb_idx), AVDT_CCB_LL_CONG_EVT, &evt);
    return;
  }
  tAVDT_SCB* p_scb = avdt_scb_from_handle(avdt_cb.ad.rt_tbl[p_tbl->ccb_idx][p_tbl->tcid].scb_hdl);
  if (p_scb == nullptr) return;
  tAVDT_SCB_EVT evt{};
  evt.llcong = is_congested;
  avdt_scb_event(p_scb, AVDT_SCB_TC_CONG_EVT, &evt);
}

// From here p_buf belongs to the message parser or to the stream; only when the stream has gone is
// it freed here.
void avdt_ad_tc_data_ind(tAVDT_TC_TBL* p_tbl, BT_HDR* p_buf) {
  p_buf->layer_specific = type_of_tcid(p_tbl->tcid);
  if (p_tbl->tcid == 0) {
    avdt_msg_ind(avdt_ccb_by_idx(p_tbl->ccb_idx), p_buf);
    return;
  }
  tAVDT_SCB* p_scb = avdt_scb_from_handle(avdt_cb.ad.rt_tbl[p_tbl->ccb_idx][p_tbl->tcid].scb_hdl);
  if (p_scb == nullptr) {
    GKI_freebuf(p_buf);
    return;
  }
  tAVDT_SCB_EVT evt{};
  evt.p_pkt = p_buf;
  avdt_scb_event(p_scb, AVDT_SCB_TC_DATA_EVT, &evt);
}
