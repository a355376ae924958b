// RFCOMM on L2CAP PSM 3: registration, the L2CAP callbacks with connection collisions, and the
// dispatch of received frames to the multiplexer or its ports.
#include <cstring>

#include "gki/gki.h"
#include "stack/l2cap/l2c_api.h"
#include "stack/rfcomm/rfc_int.h"

namespace {

// Ties RFCOMM to L2CAP: RFCOMM_Init registers a table of callbacks, and those for an existing
// channel find its multiplexer control block by channel id before acting. Connection,
// configuration and disconnection callbacks become events for the multiplexer state machine.
// Received buffers are parsed into rfc_cb.rx_frame, then DLCI 0 goes to the multiplexer and the
// other DLCIs to PortFrame. When both devices connect at once, pending_lcid and pending_id hold
// the peer's request until our own attempt is decided.
constexpr UINT32 kCollisionTickModulus = 10;  // the collision timer adds the tick count modulo this

// How long we hold the peer's request before giving up our own. Two devices' tick counts rarely
// agree, so the two sides of a collision pick different delays and one gives up first.
UINT32 CollisionDelay() { return RFC_T_COLLISION_BASE + GKI_get_tick_count() % kCollisionTickModulus; }

void QosViolationInd(const BD_ADDR) {}

// The initiator sends commands with C/R 1 and the other side with C/R 0, so a command we receive
// has 0 when we are the initiator and 1 when the peer is.
bool IsCommand(const tRFC_MCB* p_mcb, UINT8 cr) { return cr == (p_mcb->is_initiator ? 0 : 1); }

// A frame on DLCI 2..61.
void PortFrame(tRFC_MCB* p_mcb, UINT8 event, BT_HDR* p_buf) {
  const MX_FRAME& frame = rfc_cb.rx_frame;
  const UINT8 dlci = frame.dlci;
  if (event == RFC_EVENT_SABME && p_mcb->state != RFC_MX_STATE_CONNECTED) {
    RFCOMM_TRACE_WARNING("Received SAMBE DLCI=%d in invalid state=%d", dlci, p_mcb->state);
    rfc_send_dm(p_mcb, dlci, TRUE);
    GKI_freebuf(p_buf);
    return;
  }
  tPORT* p_port = port_find_mcb_dlci_port(p_mcb, dlci);
  if (p_port == nullptr || p_port->rfc.p_mcb == nullptr) {
    // Only a SABME can claim a listening server's port. Any other frame for an unbound DLCI gets
    // no port: a command is answered with a DM that copies its poll bit, a response is dropped.
    p_port = event == RFC_EVENT_SABME ? port_find_listening_server(dlci) : nullptr;
    if (p_port == nullptr) {
      if (event == RFC_EVENT_SABME) {
        rfc_send_dm(p_mcb, dlci, TRUE);  // no server listens on this channel
      } else if (IsCommand(p_mcb, frame.cr)) {
        rfc_send_dm(p_mcb, dlci, frame.pf);
      }
      GKI_freebuf(p_buf);
      return;
    }
    std::memcpy(p_port->bd_addr, p_mcb->bd_addr, BD_ADDR_LEN);
    port_select_mtu(p_port);
    port_bind(p_port, p_mcb);
  }
  if (event == RFC_EVENT_UIH) {
    // Credits count even when the frame has no data. Such a frame ends here, while one with data
    // passes its buffer on to the port state machine.
    if (frame.credit != 0) rfc_inc_credit(p_port, frame.credit);
    if (p_buf->len > 0) {
      rfc_port_sm_execute(p_port, RFC_EVENT_UIH, p_buf);
    } else {
      GKI_freebuf(p_buf);
    }
    return;
  }
  GKI_freebuf(p_buf);
  rfc_port_sm_execute(p_port, event, nullptr);
}

}  // namespace

UINT16 RFCOMM_Init(void) {
  rfc_cb = {};
  rfc_cb.last_mux = MAX_BD_CONNECTIONS;
  rfc_cb.trace_level = BT_TRACE_LEVEL_DEBUG;
  L2C_REG_CBACKS& reg = rfc_cb.reg_info;
  reg.pL2CA_ConnectInd_Cb = RFCOMM_ConnectInd;
  reg.pL2CA_ConnectCfm_Cb = RFCOMM_ConnectCnf;
  reg.pL2CA_ConfigInd_Cb = RFCOMM_ConfigInd;
  reg.pL2CA_ConfigCfm_Cb = RFCOMM_ConfigCnf;
  reg.pL2CA_DisconnectInd_Cb = RFCOMM_DisconnectInd;
  reg.pL2CA_QoSViolationInd_Cb = QosViolationInd;
  reg.pL2CA_DataInd_Cb = RFCOMM_BufDataInd;
  reg.pL2CA_CongestionStatus_Cb = RFCOMM_CongestionStatusInd;
  // The table lies in rfc_cb and not on the stack, so its address stays valid after this function
  // returns.
  return L2CA_Register(BT_PSM_RFCOMM, &reg);
}

void RFCOMM_ConnectInd(const BD_ADDR bd_addr, UINT16 lcid, UINT16, UINT8 id) {
  tRFC_MCB* p_mcb = rfc_mcb_alloc(bd_addr, FALSE);
  // A block that is not idle already serves a multiplexer with this peer. Its request is held in a
  // collision and refused otherwise, without touching that multiplexer.
  if (p_mcb != nullptr && p_mcb->state != RFC_MX_STATE_IDLE) {
    if (p_mcb->is_initiator && p_mcb->state == RFC_MX_STATE_WAIT_CONN_CNF) {
      // Both sides opened at once: hold the peer's request until ours is decided.
      p_mcb->pending_lcid = lcid;
      p_mcb->pending_id = id;
      RFCOMM_TRACE_DEBUG(
          "RFCOMM_ConnectInd start timer for collision, initiator's LCID(0x%x), acceptor's LCID(0x%x)",
          p_mcb->lcid, lcid);
      // If no confirmation comes first, this timeout drops our attempt and takes the peer's
      // request. With a tick count of 1237 the delay is RFC_T_COLLISION_BASE + 7.
      rfc_timer_start(p_mcb, CollisionDelay());
      return;
    }
    p_mcb = nullptr;
  }
  if (p_mcb == nullptr) {
    L2CA_ConnectRsp(bd_addr, id, lcid, L2CAP_CONN_NO_RESOURCES, 0);
    return;
  }
  p_mcb->lcid = lcid;
  // The channel must be mapped before the event runs, because the configuration callbacks that
  // follow find the block only through it.
  rfc_set_lcid_mcb(p_mcb, lcid);
  rfc_mx_sm_execute(p_mcb, RFC_MX_EVENT_CONN_IND, &id);
}

void rfc_retry_as_acceptor(tRFC_MCB* p_mcb) {
  // Our own channel is unmapped first, while p_mcb->lcid still names it. The state must then be
  // IDLE, since WAIT_CONN_CNF ignores the CONN_IND replayed at the end.
  rfc_set_lcid_mcb(nullptr, p_mcb->lcid);
  p_mcb->lcid = p_mcb->pending_lcid;
  p_mcb->pending_lcid = 0;
  rfc_set_lcid_mcb(p_mcb, p_mcb->lcid);
  p_mcb->is_initiator = FALSE;
  p_mcb->state = RFC_MX_STATE_IDLE;
  // As acceptor our clients' channels take the odd DLCI (2 x SCN + 1).
  for (int dlci = RFCOMM_MAX_DLCI - 1; dlci >= 2; dlci -= 2) {
    if (p_mcb->port_inx[dlci] == 0) continue;
    // For SCN 5 the port index moves from entry 10 to entry 11. The port is then looked up under
    // 11, so the move has to come before its own dlci is raised.
    p_mcb->port_inx[dlci + 1] = p_mcb->port_inx[dlci];
    p_mcb->port_inx[dlci] = 0;
    if (tPORT* p_port = port_find_mcb_dlci_port(p_mcb, static_cast<UINT8>(dlci + 1))) p_port->dlci++;
    RFCOMM_TRACE_DEBUG("RFCOMM MX - DLCI:%d -> %d", dlci, dlci + 1);
  }
  UINT8 id = p_mcb->pending_id;
  rfc_mx_sm_execute(p_mcb, RFC_MX_EVENT_CONN_IND, &id);
}

void RFCOMM_ConnectCnf(UINT16 lcid, UINT16 result) {
  tRFC_MCB* p_mcb = rfc_find_lcid_mcb(lcid);
  if (p_mcb == nullptr) {
    RFCOMM_TRACE_ERROR("RFCOMM_ConnectCnf LCID:0x%x", lcid);
    return;
  }
  // A held request makes this result decide the collision: if our attempt failed we accept the
  // peer's channel, if it succeeded we refuse that one and go on with ours.
  if (p_mcb->pending_lcid != 0) {
    if (result != L2CAP_CONN_OK) {
      RFCOMM_TRACE_DEBUG("RFCOMM_ConnectCnf retry as acceptor on pending LCID(0x%x)", p_mcb->pending_lcid);
      rfc_retry_as_acceptor(p_mcb);
      return;
    }
    RFCOMM_TRACE_DEBUG("RFCOMM_ConnectCnf peer gave up pending LCID(0x%x)", p_mcb->pending_lcid);
    L2CA_ConnectRsp(p_mcb->bd_addr, p_mcb->pending_id, p_mcb->pending_lcid, L2CAP_CONN_NO_RESOURCES, 0);
    p_mcb->pending_lcid = 0;
  }
  p_mcb->lcid = lcid;
  rfc_mx_sm_execute(p_mcb, RFC_MX_EVENT_CONN_CNF, &result);
}

void RFCOMM_ConfigInd(UINT16 lcid, L2C_CFG_INFO* p_cfg) {
  tRFC_MCB* p_mcb = rfc_find_lcid_mcb(lcid);
  if (p_mcb == nullptr) {
    RFCOMM_TRACE_ERROR("RFCOMM_ConfigInd LCID:0x%x", lcid);
    return;
  }
  rfc_mx_sm_execute(p_mcb, RFC_MX_EVENT_CONF_IND, p_cfg);
}

void RFCOMM_ConfigCnf(UINT16 lcid, L2C_CFG_INFO* p_cfg) {
  tRFC_MCB* p_mcb = rfc_find_lcid_mcb(lcid);
  if (p_mcb == nullptr) {
    RFCOMM_TRACE_ERROR("RFCOMM_ConfigCnf no MCB LCID:0x%x", lcid);
    return;
  }
  rfc_mx_sm_execute(p_mcb, RFC_MX_EVENT_CONF_CNF, p_cfg);
}

void RFCOMM_DisconnectInd(UINT16 lcid, BOOLEAN ack_needed) {
  // The answer goes out before the lookup, so the peer gets it even when no control block knows
  // the channel.
  if (ack_needed) L2CA_DisconnectRsp(lcid);
  tRFC_MCB* p_mcb = rfc_find_lcid_mcb(lcid);
  if (p_mcb == nullptr) {
    RFCOMM_TRACE_WARNING("RFCOMM_DisconnectInd LCID:0x%x", lcid);
    return;
  }
  rfc_mx_sm_execute(p_mcb, RFC_MX_EVENT_DISC_IND, nullptr);
}

void RFCOMM_CongestionStatusInd(UINT16 lcid, BOOLEAN congested) {
  tRFC_MCB* p_mcb = rfc_find_lcid_mcb(lcid);
  if (p_mcb == nullptr) {
    RFCOMM_TRACE_ERROR("RFCOMM_CongestionStatusInd dropped LCID:0x%x", lcid);
    return;
  }
  RFCOMM_TRACE_EVENT("RFCOMM_CongestionStatusInd LCID:0x%x", lcid);
  p_mcb->l2cap_congested = congested;
  if (!congested) rfc_check_send_cmd(p_mcb);
  // Two things can stop the ports, L2CAP congestion and the peer's FCOFF. While FCOFF holds, the
  // end of congestion must not restart them; the FCON handler checks the congestion flag in turn.
  if (!rfc_cb.peer_rx_disabled) PORT_FlowInd(p_mcb, 0, !congested);
}

void RFCOMM_BufDataInd(UINT16 lcid, BT_HDR* p_buf) {
  tRFC_MCB* p_mcb = rfc_find_lcid_mcb(lcid);
  if (p_mcb == nullptr) {
    RFCOMM_TRACE_WARNING("RFCOMM_BufDataInd LCID:0x%x", lcid);
    GKI_freebuf(p_buf);
    return;
  }
  rfc_disp_frame(p_buf, 1);
  const UINT8 event = rfc_parse_frame(p_mcb, p_buf);
  if (event == RFC_EVENT_BAD_FRAME) {
    GKI_freebuf(p_buf);
    return;
  }
  if (rfc_cb.rx_frame.dlci == 0) {
    if (event == RFC_EVENT_UIH) {
      rfc_process_mx_command(p_mcb, p_buf);
      return;
    }
    // SABME, UA, DM and DISC matter only as events here, so their buffer goes first. A UIH buffer
    // is instead handed over to rfc_process_mx_command.
    GKI_freebuf(p_buf);
    rfc_mx_sm_execute(p_mcb, event, nullptr);
    return;
  }
  PortFrame(p_mcb, event, p_buf);
}
