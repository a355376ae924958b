// The RFCOMM multiplexer state machine: one table of actions by state and event. An action that
// leaves the state does so itself, since several choose their next state from the event's data.
#include <cstring>

#include "gki/gki.h"
#include "stack/l2cap/l2c_api.h"
#include "stack/rfcomm/rfc_int.h"

namespace {

constexpr int kNumStates = 7;
constexpr int kNumEvents = RFC_MX_EVENT_DISC_IND + 1;
constexpr UINT16 kFailedStart = 1;
constexpr UINT16 kL2capFrameOverhead = 6;  // RFCOMM address, control, two length octets, credit, FCS

const char* const kStateHandlerNames[kNumStates] = {
    "rfc_mx_sm_state_idle",       "rfc_mx_sm_state_wait_conn_cnf", "rfc_mx_sm_state_configure",
    "rfc_mx_sm_sabme_wait_ua",    "rfc_mx_sm_state_wait_sabme",    "rfc_mx_sm_state_connected",
    "rfc_mx_sm_state_disc_wait_ua",
};

typedef void (*tMX_ACTION)(tRFC_MCB* p_mcb, UINT8 event, void* p_data);

UINT16 Result16(void* p_data) { return p_data != nullptr ? *static_cast<UINT16*>(p_data) : 0; }

void SendConfigReq(tRFC_MCB* p_mcb) {
  RFCOMM_TRACE_EVENT("rfc_mx_send_config_req");
  L2C_CFG_INFO cfg{};
  cfg.mtu_present = TRUE;
  cfg.mtu = RFCOMM_L2CAP_MTU;
  L2CA_ConfigReq(p_mcb->lcid, &cfg);
}

// Both configurations done: the initiator opens DLCI 0, the acceptor waits for it.
void ConfigDone(tRFC_MCB* p_mcb) {
  if (!p_mcb->local_cfg_sent || !p_mcb->peer_cfg_rcvd || p_mcb->state != RFC_MX_STATE_CONFIGURE) return;
  if (p_mcb->is_initiator) {
    rfc_send_sabme(p_mcb, 0);
    p_mcb->state = RFC_MX_STATE_SABME_WAIT_UA;
  } else {
    p_mcb->state = RFC_MX_STATE_WAIT_SABME;
  }
  rfc_timer_start(p_mcb, RFC_T_MX_START);
}

void Connected(tRFC_MCB* p_mcb) {
  p_mcb->state = RFC_MX_STATE_CONNECTED;
  p_mcb->peer_ready = TRUE;
  PORT_StartCnf(p_mcb, 0);
}

// ----- Actions ------------------------------------------------------------------------------------

void Nothing(tRFC_MCB*, UINT8, void*) {}

void Error(tRFC_MCB* p_mcb, UINT8 event, void*) {
  RFCOMM_TRACE_ERROR("Mx error state %d event %d", p_mcb->state, event);
}

void DmFinal(tRFC_MCB* p_mcb, UINT8, void*) { rfc_send_dm(p_mcb, 0, TRUE); }

void DmNotFinal(tRFC_MCB* p_mcb, UINT8, void* p_data) {
  if (p_data != nullptr) GKI_freebuf(p_data);
  rfc_send_dm(p_mcb, 0, FALSE);
}

void UaOnly(tRFC_MCB* p_mcb, UINT8, void*) { rfc_send_ua(p_mcb, 0); }

void StartL2cap(tRFC_MCB* p_mcb, UINT8, void*) {
  p_mcb->peer_l2cap_mtu = RFCOMM_DEFAULT_PEER_MTU;
  p_mcb->lcid = L2CA_ConnectReq(BT_PSM_RFCOMM, p_mcb->bd_addr);
  if (p_mcb->lcid == 0) {
    PORT_StartCnf(p_mcb, kFailedStart);
    return;
  }
  rfc_set_lcid_mcb(p_mcb, p_mcb->lcid);
  p_mcb->state = RFC_MX_STATE_WAIT_CONN_CNF;
}

void AcceptL2cap(tRFC_MCB* p_mcb, UINT8, void* p_data) {
  rfc_timer_start(p_mcb, RFC_T_ACCEPTOR_CONFIG);
  L2CA_ConnectRsp(p_mcb->bd_addr, *static_cast<UINT8*>(p_data), p_mcb->lcid, L2CAP_CONN_OK, 0);
  SendConfigReq(p_mcb);
  p_mcb->state = RFC_MX_STATE_CONFIGURE;
}

void ConnTimeout(tRFC_MCB* p_mcb, UINT8 event, void*) {
  p_mcb->state = RFC_MX_STATE_IDLE;
  L2CA_DisconnectReq(p_mcb->lcid);
  if (p_mcb->pending_lcid != 0) {
    RFCOMM_TRACE_DEBUG("RFCOMM MX retry as acceptor in collision case - evt:%d in state:%d", event,
                       p_mcb->state);
    rfc_retry_as_acceptor(p_mcb);
    return;
  }
  PORT_CloseInd(p_mcb);
}

void ConnCnf(tRFC_MCB* p_mcb, UINT8, void* p_data) {
  const UINT16 result = Result16(p_data);
  if (result != L2CAP_CONN_OK) {
    p_mcb->state = RFC_MX_STATE_IDLE;
    PORT_StartCnf(p_mcb, result);
    return;
  }
  p_mcb->state = RFC_MX_STATE_CONFIGURE;
  SendConfigReq(p_mcb);
}

// The largest information field the peer takes: its L2CAP MTU less the RFCOMM header and FCS.
UINT16 PeerInfoSize(const L2C_CFG_INFO* p_cfg) {
  return p_cfg->mtu_present ? static_cast<UINT16>(p_cfg->mtu - kL2capFrameOverhead) : RFCOMM_DEFAULT_PEER_MTU;
}

void ConfInd(tRFC_MCB* p_mcb, UINT8, void* p_data) {
  auto* p_cfg = static_cast<L2C_CFG_INFO*>(p_data);
  p_mcb->peer_l2cap_mtu = PeerInfoSize(p_cfg);
  p_cfg->mtu_present = FALSE;
  p_cfg->flush_to_present = FALSE;
  p_cfg->qos_present = FALSE;
  p_cfg->result = L2CAP_CFG_OK;
  L2CA_ConfigRsp(p_mcb->lcid, p_cfg);
  p_mcb->peer_cfg_rcvd = TRUE;
  ConfigDone(p_mcb);
}

void ConfCnf(tRFC_MCB* p_mcb, UINT8, void* p_data) {
  auto* p_cfg = static_cast<L2C_CFG_INFO*>(p_data);
  RFCOMM_TRACE_EVENT("rfc_mx_conf_cnf p_cfg:%08x res:%d ", static_cast<unsigned>(reinterpret_cast<uintptr_t>(p_cfg)),
                     p_cfg != nullptr ? p_cfg->result : 0);
  if (p_cfg == nullptr || p_cfg->result != L2CAP_CFG_OK) {
    const UINT16 lcid = p_mcb->lcid;
    if (p_mcb->is_initiator) {
      PORT_StartCnf(p_mcb, p_cfg != nullptr ? p_cfg->result : kFailedStart);
      L2CA_DisconnectReq(lcid);
    }
    rfc_mcb_release(p_mcb);
    return;
  }
  p_mcb->local_cfg_sent = TRUE;
  ConfigDone(p_mcb);
}

void DiscInd(tRFC_MCB* p_mcb, UINT8, void*) {
  p_mcb->state = RFC_MX_STATE_IDLE;
  PORT_CloseInd(p_mcb);
}

// The start failed after the L2CAP channel was up: take it down and tell the ports.
void StartFailed(tRFC_MCB* p_mcb, UINT8, void*) {
  p_mcb->state = RFC_MX_STATE_IDLE;
  L2CA_DisconnectReq(p_mcb->lcid);
  PORT_StartCnf(p_mcb, kFailedStart);
}

void UaReceived(tRFC_MCB* p_mcb, UINT8, void*) {
  rfc_timer_stop(p_mcb);
  Connected(p_mcb);
}

void DmWhileWaitingUa(tRFC_MCB* p_mcb, UINT8 event, void* p_data) {
  rfc_timer_stop(p_mcb);
  StartFailed(p_mcb, event, p_data);
}

void SabmeReceived(tRFC_MCB* p_mcb, UINT8, void*) {
  if (p_mcb->pending_lcid != 0) {
    // The peer gave up its own attempt and opened ours: no need to ask the ports.
    p_mcb->pending_lcid = 0;
    rfc_send_ua(p_mcb, 0);
    rfc_timer_stop(p_mcb);
    Connected(p_mcb);
    return;
  }
  rfc_timer_stop(p_mcb);
  PORT_StartInd(p_mcb);
}

void StartRsp(tRFC_MCB* p_mcb, UINT8, void* p_data) {
  if (Result16(p_data) != 0) {
    rfc_send_dm(p_mcb, 0, TRUE);
    return;
  }
  rfc_send_ua(p_mcb, 0);
  Connected(p_mcb);
}

void AcceptorGaveUp(tRFC_MCB* p_mcb, UINT8, void*) {
  p_mcb->state = RFC_MX_STATE_IDLE;
  L2CA_DisconnectReq(p_mcb->lcid);
  PORT_CloseInd(p_mcb);
}

// The peer configures the open channel again. Our own configuration goes with the answer (L2CAP
// holds our frames until both are done) and the multiplexer stays as it is. An MTU below the frames
// the open ports already send is refused with the one they need.
void Reconfigure(tRFC_MCB* p_mcb, UINT8, void* p_data) {
  auto* p_cfg = static_cast<L2C_CFG_INFO*>(p_data);
  SendConfigReq(p_mcb);
  const UINT16 info_size = PeerInfoSize(p_cfg);
  p_cfg->flush_to_present = FALSE;
  p_cfg->qos_present = FALSE;
  if (info_size < p_mcb->peer_l2cap_mtu) {
    RFCOMM_TRACE_WARNING("RFCOMM re-configuration to MTU %d refused, frames need %d", info_size + kL2capFrameOverhead,
                         p_mcb->peer_l2cap_mtu + kL2capFrameOverhead);
    p_cfg->mtu_present = TRUE;
    p_cfg->mtu = static_cast<UINT16>(p_mcb->peer_l2cap_mtu + kL2capFrameOverhead);
    p_cfg->result = L2CAP_CFG_UNACCEPTABLE_PARAMS;
    L2CA_ConfigRsp(p_mcb->lcid, p_cfg);
    return;
  }
  p_mcb->peer_l2cap_mtu = info_size;
  p_cfg->mtu_present = FALSE;
  p_cfg->result = L2CAP_CFG_OK;
  L2CA_ConfigRsp(p_mcb->lcid, p_cfg);
}

// Our configuration of a re-configured channel: accepted, nothing changes; refused, the channel
// would stay half-configured, so it goes.
void Reconfigured(tRFC_MCB* p_mcb, UINT8 event, void* p_data) {
  const auto* p_cfg = static_cast<const L2C_CFG_INFO*>(p_data);
  if (p_cfg != nullptr && p_cfg->result == L2CAP_CFG_OK) return;
  RFCOMM_TRACE_WARNING("RFCOMM re-configuration refused: %d", p_cfg != nullptr ? p_cfg->result : 0);
  if (p_mcb->state == RFC_MX_STATE_SABME_WAIT_UA) {
    rfc_timer_stop(p_mcb);
    StartFailed(p_mcb, event, p_data);
  } else if (p_mcb->state == RFC_MX_STATE_WAIT_SABME) {
    rfc_timer_stop(p_mcb);
    AcceptorGaveUp(p_mcb, event, p_data);
  } else {
    p_mcb->state = RFC_MX_STATE_IDLE;
    L2CA_DisconnectReq(p_mcb->lcid);
    PORT_CloseInd(p_mcb);
  }
}

void Reopen(tRFC_MCB* p_mcb);

// The peer closes the multiplexer. A port of ours that was opening when the peer's DISC crossed
// its request (the peer closed its last link just as we asked for a new one) is not failed: the
// multiplexer opens again on a fresh channel, as initiator, and the port starts over.
void PeerDisc(tRFC_MCB* p_mcb, UINT8, void*) {
  rfc_send_ua(p_mcb, 0);
  if (PORT_CloseIndKeepOpening(p_mcb)) {
    L2CA_DisconnectReq(p_mcb->lcid);
    Reopen(p_mcb);
    return;
  }
  if (p_mcb->is_initiator) L2CA_DisconnectReq(p_mcb->lcid);
  rfc_mcb_release(p_mcb);
}

void Close(tRFC_MCB* p_mcb, UINT8, void*) {
  rfc_timer_start(p_mcb, RFC_T_DISC);
  rfc_send_disc(p_mcb, 0);
  p_mcb->state = RFC_MX_STATE_DISC_WAIT_UA;
}

void Closed(tRFC_MCB* p_mcb, UINT8, void*) {
  L2CA_DisconnectReq(p_mcb->lcid);
  if (!p_mcb->restart_required) {
    rfc_mcb_release(p_mcb);
    return;
  }
  // A port asked for the multiplexer while it was closing: open a fresh channel as initiator.
  Reopen(p_mcb);
}

void Reopen(tRFC_MCB* p_mcb) {
  const UINT16 lcid = L2CA_ConnectReq(BT_PSM_RFCOMM, p_mcb->bd_addr);
  if (lcid == 0) {
    PORT_StartCnf(p_mcb, kFailedStart);
    return;
  }
  p_mcb->lcid = lcid;
  rfc_set_lcid_mcb(p_mcb, lcid);
  while (void* p = GKI_dequeue(&p_mcb->cmd_q)) GKI_freebuf(p);
  rfc_timer_start(p_mcb, RFC_T_L2CAP_CONN);
  p_mcb->is_initiator = TRUE;
  p_mcb->local_cfg_sent = FALSE;
  p_mcb->peer_cfg_rcvd = FALSE;
  p_mcb->restart_required = FALSE;
  p_mcb->state = RFC_MX_STATE_WAIT_CONN_CNF;
}

void Restart(tRFC_MCB* p_mcb, UINT8, void*) { p_mcb->restart_required = TRUE; }

// ----- The table ----------------------------------------------------------------------------------

// Rows by state, columns by event: SABME UA DM DISC UIH TIMEOUT START_REQ START_RSP CLOSE_REQ
// CONN_CNF CONN_IND CONF_CNF CONF_IND (13) DISC_IND. Null: ignored.
constexpr tMX_ACTION kTable[kNumStates][kNumEvents] = {
    // IDLE
    {nullptr, Nothing, Nothing, DmFinal, DmNotFinal, nullptr, StartL2cap, Error, nullptr, Error,
     AcceptL2cap, Error, Error, nullptr, nullptr},
    // WAIT_CONN_CNF
    {nullptr, nullptr, nullptr, nullptr, nullptr, ConnTimeout, Error, nullptr, nullptr, ConnCnf,
     nullptr, nullptr, ConfInd, nullptr, DiscInd},
    // CONFIGURE
    {nullptr, nullptr, nullptr, nullptr, nullptr, StartFailed, Error, nullptr, nullptr, Error,
     nullptr, ConfCnf, ConfInd, nullptr, DiscInd},
    // SABME_WAIT_UA
    {nullptr, UaReceived, DmWhileWaitingUa, nullptr, nullptr, StartFailed, Error, nullptr, nullptr,
     Error, nullptr, Reconfigured, Reconfigure, nullptr, DiscInd},
    // WAIT_SABME
    {SabmeReceived, nullptr, nullptr, nullptr, nullptr, AcceptorGaveUp, nullptr, StartRsp, nullptr,
     nullptr, nullptr, Reconfigured, Reconfigure, nullptr, DiscInd},
    // CONNECTED
    {nullptr, nullptr, nullptr, PeerDisc, nullptr, Close, nullptr, nullptr, Close, nullptr, nullptr,
     Reconfigured, Reconfigure, nullptr, DiscInd},
    // DISC_WAIT_UA
    {nullptr, Closed, Closed, UaOnly, DmNotFinal, Closed, Restart, nullptr, Nothing, nullptr, nullptr,
     nullptr, nullptr, nullptr, DiscInd},
};

}  // namespace

void rfc_mx_sm_execute(tRFC_MCB* p_mcb, UINT8 event, void* p_data) {
  const UINT8 state = p_mcb->state;
  if (state >= kNumStates || event >= kNumEvents) return;
  RFCOMM_TRACE_EVENT("%s - evt:%d", kStateHandlerNames[state], event);
  const tMX_ACTION action = kTable[state][event];
  if (action == nullptr) {
    RFCOMM_TRACE_EVENT("RFCOMM MX ignored - evt:%d in state:%d", event, state);
    if (event == RFC_EVENT_UIH && p_data != nullptr) GKI_freebuf(p_data);
    return;
  }
  action(p_mcb, event, p_data);
}

void RFCOMM_StartReq(tRFC_MCB* p_mcb) { rfc_mx_sm_execute(p_mcb, RFC_MX_EVENT_START_REQ, nullptr); }

void RFCOMM_StartRsp(tRFC_MCB* p_mcb, UINT16 result) {
  rfc_mx_sm_execute(p_mcb, RFC_MX_EVENT_START_RSP, &result);
}
