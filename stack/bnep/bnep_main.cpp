// BNEP on L2CAP PSM 15: the channel's callbacks, received frames and the timers.
#include <algorithm>
#include <cstring>

#include "stack/bnep/bnep_int.h"
#include "stack/btu/btu.h"
#include "stack/btu/btu_seams.h"

// Turns L2CAP channel events into steps of each connection block's state, and sorts received
// packets into control messages and Ethernet frames for the profile. BNEP_Init wipes the shared
// bnep_cb and fills the callback table, through which the handlers in the anonymous namespace are
// reached. A handler first looks up the block by channel id, then moves its state from configuring
// through security and setup, restarting the block's timer as it goes. The two directions of
// configuration may finish in either order, and ConfigDone runs on whichever comes second. Paths
// that give up report to the profile while the block still holds its data, and then release it.
tBNEP_CB bnep_cb;

namespace {

// A received frame must be longer than this for its type (0..4): the header and one octet.
constexpr UINT16 kMinFrameLen[] = {14, 1, 2, 8, 8};

// Accepts an incoming channel only when a profile is registered, the peer has no block yet and one
// is free. The order of the tests matters: allocation comes last, so a refused request never takes
// a block. BNEP_FLAGS_IS_ORIG is not set here, and that is what later makes this side the
// acceptor, which waits for the setup request.
void ConnectInd(const BD_ADDR bd_addr, UINT16 l2cap_cid, UINT16, UINT8 l2cap_id) {
  tBNEP_CONN* p_bcb = bnepu_find_bcb_by_bd_addr(bd_addr);
  if (!bnep_cb.profile_registered || p_bcb != nullptr || (p_bcb = bnepu_allocate_bcb(bd_addr)) == nullptr) {
    L2CA_ConnectRsp(bd_addr, l2cap_id, l2cap_cid, L2CAP_CONN_NO_PSM, 0);
    return;
  }
  p_bcb->con_state = BNEP_STATE_CFG_SETUP;
  p_bcb->l2cap_cid = l2cap_cid;
  L2CA_ConnectRsp(bd_addr, l2cap_id, l2cap_cid, L2CAP_CONN_OK, 0);
  L2C_CFG_INFO cfg = bnep_cb.l2cap_my_cfg;
  L2CA_ConfigReq(l2cap_cid, &cfg);
  bnepu_start_timer(p_bcb, BNEP_CONN_TIMEOUT);
  BNEP_TRACE_EVENT("BNEP - Rcvd L2CAP conn ind, CID: 0x%x", l2cap_cid);
}

// Reads the handle and address out of the block, so it has to run before bnepu_release_bcb. The
// result is dropped when no profile callback is set.
void ReportState(tBNEP_CONN* p_bcb, UINT8 result, bool is_role_change) {
  if (bnep_cb.p_conn_state_cb != nullptr)
    bnep_cb.p_conn_state_cb(p_bcb->handle, p_bcb->rem_bda, result, is_role_change ? TRUE : FALSE);
}

void ConnectCfm(UINT16 l2cap_cid, UINT16 result) {
  tBNEP_CONN* p_bcb = bnepu_find_bcb_by_cid(l2cap_cid);
  if (p_bcb == nullptr) {
    BNEP_TRACE_WARNING("BNEP - Rcvd conn cnf for unknown CID 0x%x", l2cap_cid);
    return;
  }
  // Two cases meet here. A refused connection has no channel to close, while a successful confirm
  // in an unexpected state does, so only the latter sends a disconnect request.
  if (result != L2CAP_CONN_OK || p_bcb->con_state != BNEP_STATE_CONN_START) {
    BNEP_TRACE_WARNING("BNEP - Rcvd conn cnf with error: 0x%x  CID 0x%x", result, l2cap_cid);
    if (result == L2CAP_CONN_OK) L2CA_DisconnectReq(l2cap_cid);
    if (p_bcb->con_flags & BNEP_FLAGS_IS_ORIG) ReportState(p_bcb, BNEP_CONN_FAILED, false);
    bnepu_release_bcb(p_bcb);
    return;
  }
  p_bcb->con_state = BNEP_STATE_CFG_SETUP;
  L2C_CFG_INFO cfg = bnep_cb.l2cap_my_cfg;
  L2CA_ConfigReq(l2cap_cid, &cfg);
  bnepu_start_timer(p_bcb, BNEP_CONN_TIMEOUT);
}

// Both configurations done: the acceptor waits for the setup request, the originator checks
// security and then sends it.
void ConfigDone(tBNEP_CONN* p_bcb) {
  // Moving past BNEP_STATE_CFG_SETUP is also what makes later configuration events count as
  // reconfiguration, so ConfigDone is not run again for the same channel.
  p_bcb->con_state = BNEP_STATE_SEC_CHECKING;
  bnepu_start_timer(p_bcb, BNEP_HOST_TIMEOUT);
  if (p_bcb->con_flags & BNEP_FLAGS_IS_ORIG) bnep_start_security(p_bcb, true);
}

void ConfigInd(UINT16 l2cap_cid, L2C_CFG_INFO* p_cfg) {
  tBNEP_CONN* p_bcb = bnepu_find_bcb_by_cid(l2cap_cid);
  if (p_bcb == nullptr) {
    BNEP_TRACE_WARNING("BNEP - Rcvd L2CAP cfg ind, unknown CID: 0x%x", l2cap_cid);
    return;
  }
  // The peer configures the configured channel again: ours goes again too, and nothing else moves.
  const bool reconfig = p_bcb->con_state > BNEP_STATE_CFG_SETUP;
  if (reconfig) {
    L2C_CFG_INFO cfg = bnep_cb.l2cap_my_cfg;
    L2CA_ConfigReq(l2cap_cid, &cfg);
  }
  // Frames up to our own MTU must fit the peer's: a smaller one is countered with ours.
  if (!p_cfg->mtu_present || p_cfg->mtu < BNEP_MTU_SIZE) {
    BNEP_TRACE_WARNING("BNEP - Rcvd cfg ind with bad MTU %d, CID: 0x%x", p_cfg->mtu_present ? p_cfg->mtu : 0,
                       l2cap_cid);
    // The peer's request is reused as the answer: it carries our 1691 as the acceptable MTU, and
    // the other options are cleared so that only the MTU is countered. BNEP_FLAGS_HIS_CFG_DONE
    // stays unset, so setup waits for another request from the peer, or for the timer.
    p_cfg->mtu_present = TRUE;
    p_cfg->mtu = BNEP_MTU_SIZE;
    p_cfg->result = L2CAP_CFG_UNACCEPTABLE_PARAMS;
    p_cfg->flush_to_present = FALSE;
    p_cfg->qos_present = FALSE;
    p_cfg->fcr_present = FALSE;
    p_cfg->fcs_present = FALSE;
    p_cfg->ext_flow_spec_present = FALSE;
    L2CA_ConfigRsp(l2cap_cid, p_cfg);
    return;
  }
  // Anything below 1691 has been turned away above, so this always stores 1691: a peer offering
  // 1691 gives 1691, and one offering 4096 is capped to it.
  p_bcb->rem_mtu_size = std::min<UINT16>(p_cfg->mtu, BNEP_MTU_SIZE);
  p_cfg->result = L2CAP_CFG_OK;
  p_cfg->mtu_present = FALSE;
  p_cfg->flush_to_present = FALSE;
  L2CA_ConfigRsp(l2cap_cid, p_cfg);
  if (reconfig) return;
  p_bcb->con_flags |= BNEP_FLAGS_HIS_CFG_DONE;
  if (p_bcb->con_flags & BNEP_FLAGS_MY_CFG_DONE) ConfigDone(p_bcb);
}

void ConfigCfm(UINT16 l2cap_cid, L2C_CFG_INFO* p_cfg) {
  tBNEP_CONN* p_bcb = bnepu_find_bcb_by_cid(l2cap_cid);
  if (p_bcb == nullptr) {
    BNEP_TRACE_WARNING("BNEP - Rcvd L2CAP cfg cfm, unknown CID: 0x%x", l2cap_cid);
    return;
  }
  const bool reconfig = p_bcb->con_state > BNEP_STATE_CFG_SETUP;
  // This is tested before the reconfiguration return, so a refused reconfiguration also ends a
  // connection that is already up. The profile then hears of a disconnection, whereas an
  // originator still setting up gets BNEP_CONN_FAILED_CFG and an acceptor that never connected
  // gets no report.
  if (p_cfg->result != L2CAP_CFG_OK) {
    BNEP_TRACE_WARNING("BNEP - Rcvd cfg cfm with error 0x%x, CID: 0x%x", p_cfg->result, l2cap_cid);
    if (p_bcb->con_state == BNEP_STATE_CONNECTED)
      ReportState(p_bcb, BNEP_CONN_DISCONNECTED, false);
    else if (p_bcb->con_flags & BNEP_FLAGS_IS_ORIG)
      ReportState(p_bcb, BNEP_CONN_FAILED_CFG, false);
    L2CA_DisconnectReq(l2cap_cid);
    bnepu_release_bcb(p_bcb);
    return;
  }
  if (reconfig) return;
  p_bcb->con_flags |= BNEP_FLAGS_MY_CFG_DONE;
  if (p_bcb->con_flags & BNEP_FLAGS_HIS_CFG_DONE) ConfigDone(p_bcb);
}

void DisconnectInd(UINT16 l2cap_cid, BOOLEAN ack_needed) {
  // Answered before the lookup, so the peer gets its response even when the channel has no block
  // any more.
  if (ack_needed) L2CA_DisconnectRsp(l2cap_cid);
  tBNEP_CONN* p_bcb = bnepu_find_bcb_by_cid(l2cap_cid);
  if (p_bcb == nullptr) {
    BNEP_TRACE_WARNING("BNEP - Rcvd L2CAP disc, unknown CID: 0x%x", l2cap_cid);
    return;
  }
  BNEP_TRACE_EVENT("BNEP - Rcvd L2CAP disc, CID: 0x%x", l2cap_cid);
  // BNEP_FLAGS_CONN_COMPLETED outside the connected state means that a role change was under way.
  // Its failure is reported even on the accepting side, because the profile already knows this
  // connection. An acceptor that never got that far is released without a report.
  const bool role_change = (p_bcb->con_flags & BNEP_FLAGS_CONN_COMPLETED) != 0;
  if (p_bcb->con_state == BNEP_STATE_CONNECTED) {
    ReportState(p_bcb, BNEP_CONN_DISCONNECTED, false);
  } else if ((p_bcb->con_flags & BNEP_FLAGS_IS_ORIG) || role_change) {
    ReportState(p_bcb, BNEP_CONN_FAILED, role_change);
  }
  bnepu_release_bcb(p_bcb);
}

// Nothing is left to do here: the paths in this file that request a disconnect release the block
// straight away, without waiting for this confirm.
void DisconnectCfm(UINT16 l2cap_cid, UINT16 result) {
  BNEP_TRACE_EVENT("BNEP - Rcvd L2CAP disc cfm, CID: 0x%x, Result 0x%x", l2cap_cid, result);
}

void CongestionStatus(UINT16 l2cap_cid, BOOLEAN congested) {
  tBNEP_CONN* p_bcb = bnepu_find_bcb_by_cid(l2cap_cid);
  if (p_bcb == nullptr) {
    BNEP_TRACE_WARNING("BNEP - Rcvd L2CAP cong, unknown CID: 0x%x", l2cap_cid);
    return;
  }
  if (congested) {
    p_bcb->con_flags |= BNEP_FLAGS_L2CAP_CONGESTED;
    if (bnep_cb.p_tx_data_flow_cb != nullptr) bnep_cb.p_tx_data_flow_cb(p_bcb->handle, BNEP_TX_FLOW_OFF);
    return;
  }
  // The flag has to be cleared before the loop, which runs only while it is clear. Queued frames
  // then leave in queue order until the queue is empty or congestion returns; whatever is left
  // waits for the next uncongested event.
  p_bcb->con_flags &= static_cast<UINT8>(~BNEP_FLAGS_L2CAP_CONGESTED);
  if (bnep_cb.p_tx_data_flow_cb != nullptr) bnep_cb.p_tx_data_flow_cb(p_bcb->handle, BNEP_TX_FLOW_ON);
  // The write may report congestion again (or release the block) before it returns.
  while (p_bcb->con_state != BNEP_STATE_IDLE && !(p_bcb->con_flags & BNEP_FLAGS_L2CAP_CONGESTED)) {
    auto* p_buf = static_cast<BT_HDR*>(GKI_dequeue(&p_bcb->xmit_q));
    if (p_buf == nullptr) break;
    L2CA_DataWrite(l2cap_cid, p_buf);
  }
}

// An Ethernet frame for the profile: decodes the header, processes the control extensions and
// hands on what remains, from the first data extension (if any) on.
void EthernetFrame(tBNEP_CONN* p_bcb, BT_HDR* p_buf, UINT8 type, bool extension) {
  UINT8* const p_start = reinterpret_cast<UINT8*>(p_buf + 1) + p_buf->offset;
  BnepReader rd(p_start, p_buf->len);
  rd.U8();  // the type octet
  // An address left out of a compressed header is implied by the channel: the destination is ours
  // and the source is the peer's. On the air the destination comes before the source, so the two
  // reads below must keep their order.
  const UINT8* p_dst = bnep_cb.my_bda;
  const UINT8* p_src = p_bcb->rem_bda;
  if (type == BNEP_FRAME_GENERAL_ETHERNET || type == BNEP_FRAME_COMPRESSED_ETHERNET_DEST_ONLY) p_dst = rd.Bytes(BD_ADDR_LEN);
  if (type == BNEP_FRAME_GENERAL_ETHERNET || type == BNEP_FRAME_COMPRESSED_ETHERNET_SRC_ONLY) p_src = rd.Bytes(BD_ADDR_LEN);
  const UINT16 protocol = rd.U16();
  bool data_ext = false;
  if (rd.ok() && extension && !bnep_process_extensions(p_bcb, &rd, true, &data_ext)) {
    BNEP_TRACE_WARNING("BNEP - extension header runs past the frame, dropped");
    GKI_freebuf(p_buf);
    return;
  }
  if (!rd.ok() || p_bcb->con_state != BNEP_STATE_CONNECTED) {
    GKI_freebuf(p_buf);  // too short, or a control extension took the connection down
    return;
  }
  // The addresses point into the frame: copy them before it is trimmed.
  BD_ADDR src, dst;
  std::memcpy(src, p_src, BD_ADDR_LEN);
  std::memcpy(dst, p_dst, BD_ADDR_LEN);
  // A general frame without extensions uses 1 + 6 + 6 + 2 = 15 octets, so the offset grows by 15
  // and the length shrinks by 15. When the walk stopped at a data extension, that header stays at
  // the front of the payload and fw_ext tells the profile so.
  const UINT16 used = static_cast<UINT16>(rd.pos());
  p_buf->offset = static_cast<UINT16>(p_buf->offset + used);
  p_buf->len = static_cast<UINT16>(p_buf->len - used);
  const BOOLEAN fw_ext = data_ext ? TRUE : FALSE;
  // The buffer callback has precedence and takes ownership of p_buf, so nothing may touch it after
  // the call. The data callback only borrows the payload, and the buffer is freed once it returns.
  if (bnep_cb.p_data_buf_cb != nullptr) {
    bnep_cb.p_data_buf_cb(p_bcb->handle, src, dst, protocol, p_buf, fw_ext);
    return;
  }
  if (bnep_cb.p_data_ind_cb != nullptr)
    bnep_cb.p_data_ind_cb(p_bcb->handle, src, dst, protocol, reinterpret_cast<UINT8*>(p_buf + 1) + p_buf->offset,
                          p_buf->len, fw_ext);
  GKI_freebuf(p_buf);
}

void ControlFrame(tBNEP_CONN* p_bcb, BT_HDR* p_buf, bool extension) {
  const UINT8* const p_start = reinterpret_cast<const UINT8*>(p_buf + 1) + p_buf->offset;
  BnepReader rd(p_start, p_buf->len);
  rd.U8();  // the type octet
  const UINT8 ctrl_type = p_buf->len > 1 ? p_start[1] : 0xFF;
  // Both values are taken before the message is processed, since that moves the reader on and can
  // change the state.
  const bool was_connected = p_bcb->con_state == BNEP_STATE_CONNECTED;
  if (!bnep_process_control_packet(p_bcb, &rd, false)) {
    GKI_freebuf(p_buf);
    return;
  }
  if (extension && p_bcb->con_state != BNEP_STATE_IDLE) {
    // A setup request's extension headers wait for its answer.
    if (ctrl_type == BNEP_SETUP_CONNECTION_REQUEST_MSG && !was_connected &&
        (p_bcb->con_flags & BNEP_FLAGS_SETUP_RCVD) && p_bcb->p_pending_data == nullptr) {
      const UINT16 rest = static_cast<UINT16>(rd.remaining());
      auto* p_copy = static_cast<BT_HDR*>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + rest)));
      if (p_copy != nullptr) {
        p_copy->offset = 0;
        p_copy->len = rest;
        p_copy->event = 0;
        p_copy->layer_specific = 0;
        std::memcpy(p_copy + 1, rd.here(), rest);
        p_bcb->p_pending_data = p_copy;
      }
    } else {
      bool data_ext = false;
      if (!bnep_process_extensions(p_bcb, &rd, false, &data_ext))
        BNEP_TRACE_WARNING("BNEP - extension header runs past the frame, dropped");
    }
  }
  GKI_freebuf(p_buf);
}

void DataInd(UINT16 l2cap_cid, BT_HDR* p_buf) {
  tBNEP_CONN* p_bcb = bnepu_find_bcb_by_cid(l2cap_cid);
  if (p_bcb == nullptr) {
    BNEP_TRACE_WARNING("BNEP - Rcvd L2CAP data, unknown CID: 0x%x", l2cap_cid);
    GKI_freebuf(p_buf);
    return;
  }
  const UINT8* p = reinterpret_cast<const UINT8*>(p_buf + 1) + p_buf->offset;
  // An empty packet reads as 0xFF, whose type is 0x7F, so the range test below drops it. That test
  // must stay ahead of the kMinFrameLen lookup, which has entries only for types 0 to 4.
  const UINT8 first = p_buf->len > 0 ? p[0] : 0xFF;
  const UINT8 type = first & BNEP_TYPE_MASK;
  const bool extension = (first & BNEP_EXTENSION_FLAG) != 0;
  if (type > BNEP_FRAME_COMPRESSED_ETHERNET_DEST_ONLY) {
    BNEP_TRACE_EVENT("BNEP - rcvd frame, unknown type: 0x%02x", first);
    GKI_freebuf(p_buf);
    return;
  }
  if (p_buf->len <= kMinFrameLen[type] || p_buf->len > BNEP_MTU_SIZE) {
    BNEP_TRACE_EVENT("BNEP - rcvd frame, bad len: %d  type: 0x%02x", p_buf->len, first);
    GKI_freebuf(p_buf);
    return;
  }
  if (type == BNEP_FRAME_CONTROL) {
    ControlFrame(p_bcb, p_buf, extension);
    return;
  }
  if (p_bcb->con_state != BNEP_STATE_CONNECTED) {
    BNEP_TRACE_EVENT("BNEP - Ignored L2CAP data while in state: %d, CID: 0x%x", p_bcb->con_state, l2cap_cid);
    // Its control extensions are still answered (an unknown type with command-not-understood).
    if (extension) {
      // The header is stepped over just to reach the extensions. Data extensions are skipped
      // rather than stopped at, because the payload is not going to the profile.
      BnepReader rd(p, p_buf->len);
      rd.U8();
      if (type == BNEP_FRAME_GENERAL_ETHERNET || type == BNEP_FRAME_COMPRESSED_ETHERNET_DEST_ONLY) rd.Bytes(BD_ADDR_LEN);
      if (type == BNEP_FRAME_GENERAL_ETHERNET || type == BNEP_FRAME_COMPRESSED_ETHERNET_SRC_ONLY) rd.Bytes(BD_ADDR_LEN);
      rd.U16();
      bool data_ext = false;
      if (rd.ok()) bnep_process_extensions(p_bcb, &rd, false, &data_ext);
    }
    GKI_freebuf(p_buf);
    return;
  }
  EthernetFrame(p_bcb, p_buf, type, extension);
}

void QosViolation(const BD_ADDR) {}

}  // namespace

void bnep_read_my_addr(void) {
  if (bnep_cb.got_my_bd_addr) return;
  if (btu_seams.BTM_IsDeviceUp == nullptr || !btu_seams.BTM_IsDeviceUp()) return;
  BD_ADDR addr = {};
  btu_seams.BTM_GetLocalDeviceAddr(addr);
  // An all-zero result is taken as not known yet, so got_my_bd_addr stays FALSE and the timer asks
  // again.
  static const BD_ADDR kZero = {};
  if (std::memcmp(addr, kZero, BD_ADDR_LEN) == 0) {
    BNEP_TRACE_EVENT("bnep_read_addr_cb: Not possible to read the Bd Address now");
    return;
  }
  std::memcpy(bnep_cb.my_bda, addr, BD_ADDR_LEN);
  bnep_cb.got_my_bd_addr = TRUE;
}

void bnep_timer_expired(UINT16, tGKI_TIMER_LIST_ENT* p_tle) {
  auto* p_bcb = reinterpret_cast<tBNEP_CONN*>(p_tle->param);
  // A null param marks the local-address timer, which has no connection and rearms itself every 2
  // seconds until the address is known. Otherwise param is the connection block.
  if (p_bcb == nullptr) {
    bnep_read_my_addr();
    if (!bnep_cb.got_my_bd_addr) btu_start_timer(&bnep_cb.bnep_tle, BTU_TTYPE_BNEP, BNEP_ADDR_TIMEOUT);
    return;
  }
  BNEP_TRACE_EVENT("BNEP - CCB timeout in state: %d  CID: 0x%x flags %x, re_transmit %d", p_bcb->con_state,
                   p_bcb->l2cap_cid, p_bcb->con_flags, p_bcb->re_transmits);
  if (p_bcb->con_state == BNEP_STATE_IDLE) return;
  const bool originator = (p_bcb->con_flags & BNEP_FLAGS_IS_ORIG) != 0;
  if (p_bcb->con_state == BNEP_STATE_CONN_SETUP) {
    if (!originator) {
      L2CA_DisconnectReq(p_bcb->l2cap_cid);
      // The count is compared before it is raised: starting from 0, the expiries that see 0, 1 and
      // 2 send the request again and the fourth gives up.
      bnepu_release_bcb(p_bcb);
    } else if (p_bcb->re_transmits++ < BNEP_MAX_RETRANSMITS) {
      bnep_send_conn_req(p_bcb);
      bnepu_start_timer(p_bcb, BNEP_CONN_TIMEOUT);
    } else {
      L2CA_DisconnectReq(p_bcb->l2cap_cid);
      ReportState(p_bcb, BNEP_CONN_FAILED, false);
      bnepu_release_bcb(p_bcb);
    }
    return;
  }
  if (p_bcb->con_state == BNEP_STATE_CONNECTED) {
    const bool proto = (p_bcb->con_flags & BNEP_FLAGS_FILTER_RESP_PEND) != 0;
    const bool multi = (p_bcb->con_flags & BNEP_FLAGS_MULTI_RESP_PEND) != 0;
    if (!proto && !multi) return;
    // The protocol and multicast filters share one counter and one timer, so each retry resends
    // whichever answers are still pending. When the retries run out the whole connection is
    // closed, not just the filter request.
    if (p_bcb->re_transmits++ < BNEP_MAX_RETRANSMITS) {
      if (proto) bnepu_send_peer_our_filters(p_bcb);
      if (multi) bnepu_send_peer_our_multi_filters(p_bcb);
      bnepu_start_timer(p_bcb, BNEP_FILTER_SET_TIMEOUT);
      return;
    }
    L2CA_DisconnectReq(p_bcb->l2cap_cid);
    ReportState(p_bcb, BNEP_SET_FILTER_FAIL, false);
    bnepu_release_bcb(p_bcb);
    return;
  }
  // Reached while connecting, configuring or in the security state, where nothing is resent. Only
  // an originator is told.
  L2CA_DisconnectReq(p_bcb->l2cap_cid);
  if (originator) ReportState(p_bcb, BNEP_CONN_FAILED, false);
  bnepu_release_bcb(p_bcb);
}

void BNEP_Init(void) {
  // Everything is cleared, including the registered profile, the connections and our known
  // address, and nothing held by the old blocks is released. It therefore belongs at start-up,
  // before connections exist.
  bnep_cb = {};
  bnep_cb.trace_level = BT_TRACE_LEVEL_DEBUG;
  bnep_cb.l2cap_my_cfg.mtu_present = TRUE;
  bnep_cb.l2cap_my_cfg.mtu = BNEP_MTU_SIZE;
  bnep_cb.l2cap_my_cfg.flush_to_present = TRUE;
  bnep_cb.l2cap_my_cfg.flush_to = 0xFFFF;  // infinite: Ethernet frames are never flushed
  L2C_REG_CBACKS& reg = bnep_cb.reg_info;
  reg.pL2CA_ConnectInd_Cb = ConnectInd;
  reg.pL2CA_ConnectCfm_Cb = ConnectCfm;
  reg.pL2CA_ConfigInd_Cb = ConfigInd;
  reg.pL2CA_ConfigCfm_Cb = ConfigCfm;
  reg.pL2CA_DisconnectInd_Cb = DisconnectInd;
  reg.pL2CA_DisconnectCfm_Cb = DisconnectCfm;
  reg.pL2CA_QoSViolationInd_Cb = QosViolation;
  reg.pL2CA_DataInd_Cb = DataInd;
  reg.pL2CA_CongestionStatus_Cb = CongestionStatus;
  for (int i = 0; i < BNEP_MAX_CONNECTIONS; ++i) {
    // Handles are the index plus one, so they run from 1 to 7 and 0 never names a connection. They
    // are set after the wipe above, which would otherwise zero them.
    bnep_cb.bcb[i].handle = static_cast<UINT16>(i + 1);
    GKI_init_queue(&bnep_cb.bcb[i].xmit_q);
  }
}

void bnep_install_seams(void) {
  btu_seams.BNEP_Init = BNEP_Init;
  btu_register_timer_owner(BTU_TTYPE_BNEP, bnep_timer_expired);
}
