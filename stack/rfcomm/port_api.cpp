// The PORT/RFCOMM API: opening and closing ports, their settings and signals, and the transmit and
// receive paths. Application threads may call PORT_Read, PORT_ReadData, PORT_Purge and
// PORT_WriteData: their queue work runs inside the GKI lock.
#include <algorithm>
#include <cstring>

#include "gki/gki.h"
#include "stack/rfcomm/rfc_int.h"

namespace {

// Maps 16-bit handles to entries of rfc_cb.port and carries out the user's requests on them.
// RFCOMM_CreateConnection sets up an entry; a server then waits, while a client is bound to a
// multiplexer and starts opening. Most other calls resolve the handle through PortOf, then change
// the entry or pass a request on to the multiplexer. Sent data leaves at once through port_write
// when the link allows it and otherwise waits in the transmit queue; received data is taken from
// the receive queue, after which the peer may get room to send again. Queue contents and
// queue_size change together under the GKI lock.
const BD_ADDR kAnyAddr = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr UINT8 kMaxScn = 30;
constexpr UINT16 kDunUuid = 0x1103;
constexpr UINT16 kFaxUuid = 0x1111;
constexpr UINT8 kSignalsDefault = MODEM_SIGNAL_DTRDSR | MODEM_SIGNAL_RTSCTS | MODEM_SIGNAL_DCD;
constexpr UINT8 kSignalsModem = MODEM_SIGNAL_DTRDSR | MODEM_SIGNAL_RTSCTS;
constexpr UINT16 kWriteDataOffset = 18;
constexpr UINT16 kWriteDataEvent = 0x1500;

// The port behind a handle; null with the result to return (9 bad handle, 10 not opened).
tPORT* PortOf(UINT16 handle, int* p_result) {
  if (handle == 0 || handle > MAX_RFC_PORTS) {
    *p_result = PORT_BAD_HANDLE;
    return nullptr;
  }
  tPORT* p_port = &rfc_cb.port[handle - 1];
  if (!p_port->in_use || p_port->state == PORT_STATE_CLOSED) {
    *p_result = PORT_NOT_OPENED;
    return nullptr;
  }
  *p_result = PORT_SUCCESS;
  return p_port;
}

// The mask is 0 after RFCOMM_CreateConnection, so the user hears no events until PORT_SetEventMask
// has chosen some. A null callback is allowed.
void Notify(tPORT* p_port, UINT32 events) {
  events &= p_port->ev_mask;
  if (events != 0 && p_port->p_callback != nullptr) p_port->p_callback(events, p_port->inx);
}

// Client side of opening. Without a multiplexer the new port is released again, so a failed open
// does not use up an entry.
int PortOpenContinue(tPORT* p_port) {
  tRFC_MCB* p_mcb = rfc_mcb_alloc(p_port->bd_addr, TRUE);
  if (p_mcb == nullptr) {
    RFCOMM_TRACE_WARNING("port_open_continue no mx channel");
    port_release_port(p_port);
    return PORT_NO_RESOURCES;
  }
  port_bind(p_port, p_mcb);
  // The MTU has to be settled here, because the parameter negotiation below sends p_port->mtu.
  port_select_mtu(p_port);
  // An idle multiplexer, or one still being disconnected, has to be started first. On a connected
  // one the port can negotiate its parameters straight away. In any other state the opening is
  // already under way and nothing is sent from here.
  if (p_mcb->state == RFC_MX_STATE_IDLE || p_mcb->state == RFC_MX_STATE_DISC_WAIT_UA) {
    RFCOMM_StartReq(p_mcb);
  } else if (p_mcb->state == RFC_MX_STATE_CONNECTED) {
    RFCOMM_ParNegReq(p_mcb, p_port->dlci, p_port->mtu);
  } else {
    RFCOMM_TRACE_DEBUG("port_open_continue: mx state(%d) mx channel is openning", p_mcb->state);
  }
  return PORT_SUCCESS;
}

// Octets that still fit after a queued buffer's data: its real size less the header, the offset,
// the data and the FCS octet the frame gets behind it. A caller's PORT_Write buffer may be small.
UINT32 RoomAfterData(BT_HDR* p_buf) {
  constexpr UINT32 kFcsLen = 1;
  const UINT32 used = sizeof(BT_HDR) + p_buf->offset + p_buf->len + kFcsLen;
  const UINT32 size = GKI_get_buf_size(p_buf);
  return size > used ? size - used : 0;
}

// Frees the buffers a read consumed, then lets the peer send again for them.
void ReleaseRead(tPORT* p_port, UINT16 count) {
  if (count > 0) port_flow_control_peer(p_port, TRUE, count);
}

}  // namespace

// Server ports return success as soon as the entry is filled. For a client, PORT_SUCCESS means
// that opening has begun, not that the link is up; p_mgmt_cb is stored for the port's later state
// reports.
int RFCOMM_CreateConnection(UINT16 uuid, UINT8 scn, BOOLEAN is_server, UINT16 mtu, const BD_ADDR bd_addr,
                            UINT16* p_handle, tPORT_CALLBACK* p_mgmt_cb) {
  RFCOMM_TRACE_API("RFCOMM_CreateConnection() called SCN: %d is_server:%d mtu:%d", scn, is_server, mtu);
  *p_handle = 0;
  if (scn == 0 || scn > kMaxScn) {
    RFCOMM_TRACE_ERROR("RFCOMM_CreateConnection - invalid SCN");
    return PORT_INVALID_SCN;
  }
  // On a multiplexer the peer opened, our channels take the odd DLCI.
  tRFC_MCB* p_mcb = port_find_mcb(bd_addr);
  // The channel sits above the direction bit: channel 5 gives DLCI 10, or 11 for a client on a
  // multiplexer the peer opened.
  UINT8 dlci = static_cast<UINT8>(scn << 1);
  if (!is_server && p_mcb != nullptr && !p_mcb->is_initiator) dlci++;
  if (!is_server) {
    // A second client port to the same DLCI and peer is refused, before an entry is taken. Servers
    // skip this test.
    if (tPORT* p_old = port_find_dlci_client(dlci, bd_addr)) {
      RFCOMM_TRACE_WARNING("RFCOMM_CreateConnection - already opened state:%d, RFC state:%d, MCB state:%d",
                           p_old->state, p_old->rfc.state, p_mcb != nullptr ? p_mcb->state : 0);
      return PORT_ALREADY_OPENED;
    }
  }
  tPORT* p_port = port_alloc_record();
  if (p_port == nullptr) {
    RFCOMM_TRACE_WARNING("RFCOMM_CreateConnection - no resources");
    return PORT_NO_RESOURCES;
  }
  p_port->dlci = dlci;
  std::memcpy(p_port->bd_addr, is_server ? kAnyAddr : bd_addr, BD_ADDR_LEN);
  // DUN and fax ports start without DCD, which for a modem reports a carrier; the other services
  // start with it on.
  p_port->default_signal_state = (uuid == kDunUuid || uuid == kFaxUuid) ? kSignalsModem : kSignalsDefault;
  RFCOMM_TRACE_EVENT("RFCOMM_CreateConnection dlci:%d signal state:0x%x", dlci, p_port->default_signal_state);
  *p_handle = p_port->inx;
  p_port->uuid = uuid;
  p_port->scn = scn;
  p_port->is_server = is_server;
  p_port->state = PORT_STATE_OPENING;
  p_port->ev_mask = 0;
  // Zero or anything from the default upwards gives the default, so a caller can only lower the
  // MTU.
  p_port->mtu = (mtu > 0 && mtu < RFCOMM_DEFAULT_MTU) ? mtu : RFCOMM_DEFAULT_MTU;
  if (is_server) {
    // keep_mtu preserves the configured MTU of the server apart from p_port->mtu.
    p_port->keep_port_handle = TRUE;
    p_port->keep_mtu = p_port->mtu;
  }
  p_port->local_ctrl.modem_signal = p_port->default_signal_state;
  p_port->local_ctrl.fc = FALSE;
  p_port->p_mgmt_callback = p_mgmt_cb;
  if (is_server) return PORT_SUCCESS;
  return PortOpenContinue(p_port);
}

// Local close: the user sees the line drop, then the data link goes (or the port at once).
static void port_begin_close(tPORT* p_port) {
  // The old signals are saved before clearing, since the events come from comparing both values:
  // only signals that really changed are reported.
  const UINT8 old_signals = p_port->peer_ctrl.modem_signal;
  p_port->line_status |= LINE_STATUS_FAILED;
  p_port->peer_ctrl.modem_signal &= ~(MODEM_SIGNAL_DTRDSR | MODEM_SIGNAL_RTSCTS | MODEM_SIGNAL_DCD);
  Notify(p_port, port_signal_change_events(old_signals, p_port->peer_ctrl.modem_signal) | PORT_EV_CONNECT_ERR |
                     PORT_EV_ERR);
  // With a data link up, only its release is requested here and the port entry stays. Without one
  // there is no answer to wait for, so the port is finished below.
  if (p_port->rfc.p_mcb != nullptr && p_port->rfc.state != RFC_STATE_CLOSED) {
    RFCOMM_DlcReleaseReq(p_port->rfc.p_mcb, p_port->dlci);
    return;
  }
  // The callback comes before the release, while the port's callback pointer and handle are still
  // in place.
  if (p_port->p_mgmt_callback != nullptr) p_port->p_mgmt_callback(PORT_CLOSED, p_port->inx);
  port_release_port(p_port);
}

// Closing a port that is not open counts as success, so a repeated close does no harm; only a
// handle out of range is an error.
int RFCOMM_RemoveConnection(UINT16 handle) {
  RFCOMM_TRACE_API("RFCOMM_RemoveConnection() handle:%d", handle);
  if (handle == 0 || handle > MAX_RFC_PORTS) {
    RFCOMM_TRACE_ERROR("RFCOMM_RemoveConnection() BAD handle:%d", handle);
    return PORT_BAD_HANDLE;
  }
  tPORT* p_port = &rfc_cb.port[handle - 1];
  if (!p_port->in_use || p_port->state == PORT_STATE_CLOSED) {
    RFCOMM_TRACE_EVENT("RFCOMM_RemoveConnection() Not opened:%d", handle);
    return PORT_SUCCESS;
  }
  p_port->state = PORT_STATE_CLOSING;
  port_begin_close(p_port);
  return PORT_SUCCESS;
}

int RFCOMM_RemoveServer(UINT16 handle) {
  RFCOMM_TRACE_API("RFCOMM_RemoveServer() handle:%d", handle);
  if (handle == 0 || handle > MAX_RFC_PORTS) {
    RFCOMM_TRACE_ERROR("RFCOMM_RemoveServer() BAD handle:%d", handle);
    return PORT_BAD_HANDLE;
  }
  tPORT* p_port = &rfc_cb.port[handle - 1];
  // Cleared first, so port_begin_close makes no PORT_CLOSED report for a removed server. The event
  // callback is separate and can still be called.
  p_port->p_mgmt_callback = nullptr;
  if (!p_port->in_use || p_port->state == PORT_STATE_CLOSED) {
    RFCOMM_TRACE_EVENT("RFCOMM_RemoveServer() Not opened:%d", handle);
    return PORT_SUCCESS;
  }
  // Has to be cleared before the close begins, as the flag marks a port whose handle is to be
  // kept.
  p_port->keep_port_handle = FALSE;
  p_port->state = PORT_STATE_CLOSING;
  port_begin_close(p_port);
  return PORT_SUCCESS;
}

int PORT_SetEventCallback(UINT16 handle, tPORT_CALLBACK* p_callback) {
  int result;
  if (tPORT* p_port = PortOf(handle, &result)) p_port->p_callback = p_callback;
  return result;
}

int PORT_SetDataCallback(UINT16 handle, tPORT_DATA_CALLBACK* p_callback) {
  int result;
  if (tPORT* p_port = PortOf(handle, &result)) p_port->p_data_callback = p_callback;
  return result;
}

int PORT_SetEventMask(UINT16 handle, UINT32 mask) {
  int result;
  if (tPORT* p_port = PortOf(handle, &result)) p_port->ev_mask = mask;
  return result;
}

// Connected means three things together: a multiplexer is bound, its peer is ready, and this
// port's own data link is open. The outputs are written only then.
int PORT_CheckConnection(UINT16 handle, BD_ADDR bd_addr, UINT16* p_lcid) {
  RFCOMM_TRACE_API("PORT_CheckConnection() handle:%d", handle);
  int result;
  tPORT* p_port = PortOf(handle, &result);
  if (p_port == nullptr) return result;
  const tRFC_MCB* p_mcb = p_port->rfc.p_mcb;
  if (p_mcb == nullptr || !p_mcb->peer_ready || p_port->rfc.state != RFC_STATE_OPENED) return PORT_LINE_ERR;
  std::memcpy(bd_addr, p_mcb->bd_addr, BD_ADDR_LEN);
  if (p_lcid != nullptr) *p_lcid = p_mcb->lcid;
  return PORT_SUCCESS;
}

// Reports the first matching multiplexer. A connected one still counts as opening if no port is
// bound to it, or if the first bound port in table order is not open yet; later ports are not
// looked at.
BOOLEAN PORT_IsOpening(BD_ADDR bd_addr) {
  for (const tRFC_MCB& m : rfc_cb.mcb) {
    bool opening = m.state > RFC_MX_STATE_IDLE && m.state < RFC_MX_STATE_CONNECTED;
    if (m.state == RFC_MX_STATE_CONNECTED) {
      const tPORT* p_first = nullptr;
      for (const tPORT& p : rfc_cb.port) {
        if (p.in_use && p.rfc.p_mcb == &m) {
          p_first = &p;
          break;
        }
      }
      opening = p_first == nullptr || p_first->rfc.state != RFC_STATE_OPENED;
    }
    if (opening) {
      std::memcpy(bd_addr, m.bd_addr, BD_ADDR_LEN);
      return TRUE;
    }
  }
  return FALSE;
}

// A line error refuses the settings altogether. Otherwise they are stored even when nothing is
// sent, and a change in fields other than the baud rate stays local.
int PORT_SetState(UINT16 handle, const tPORT_STATE* p_settings) {
  RFCOMM_TRACE_API("PORT_SetState() handle:%d FC_TYPE:0x%x", handle, p_settings->fc_type);
  int result;
  tPORT* p_port = PortOf(handle, &result);
  if (p_port == nullptr) return result;
  if (p_port->line_status != 0) return PORT_LINE_ERR;
  const UINT8 old_baud = p_port->user_port_pars.baud_rate;
  p_port->user_port_pars = *p_settings;
  // Only a connected link can carry the offer; a port not yet open offers nothing.
  if (old_baud != p_settings->baud_rate && p_port->rfc.p_mcb != nullptr &&
      p_port->rfc.state == RFC_STATE_OPENED) {
    RFCOMM_PortNegReq(p_port->rfc.p_mcb, p_port->dlci, &p_port->user_port_pars);
  }
  return PORT_SUCCESS;
}

int PORT_Control(UINT16 handle, UINT8 signal) {
  RFCOMM_TRACE_API("PORT_Control() handle:%d signal:0x%x", handle, signal);
  int result;
  tPORT* p_port = PortOf(handle, &result);
  if (p_port == nullptr) return result;
  const UINT8 old_signals = p_port->local_ctrl.modem_signal;
  UINT8& signals = p_port->local_ctrl.modem_signal;
  // A break applies to one request, so the mark of an earlier one is wiped before the new signal
  // is handled.
  p_port->local_ctrl.break_signal = 0;
  switch (signal) {
    case PORT_SET_DTRDSR: signals |= MODEM_SIGNAL_DTRDSR; break;
    case PORT_CLR_DTRDSR: signals &= ~MODEM_SIGNAL_DTRDSR; break;
    case PORT_SET_CTSRTS: signals |= MODEM_SIGNAL_RTSCTS; break;
    case PORT_CLR_CTSRTS: signals &= ~MODEM_SIGNAL_RTSCTS; break;
    case PORT_SET_RI: signals |= MODEM_SIGNAL_RI; break;
    case PORT_CLR_RI: signals &= ~MODEM_SIGNAL_RI; break;
    case PORT_SET_DCD: signals |= MODEM_SIGNAL_DCD; break;
    case PORT_CLR_DCD: signals &= ~MODEM_SIGNAL_DCD; break;
    case PORT_BREAK: p_port->local_ctrl.break_signal = 1; break;
    default: break;
  }
  // Setting a signal that is already on sends nothing. A break changes no signal bit and therefore
  // needs its own test.
  if ((signals != old_signals || signal == PORT_BREAK) && p_port->rfc.p_mcb != nullptr)
    RFCOMM_ControlReq(p_port->rfc.p_mcb, p_port->dlci, &p_port->local_ctrl);
  return PORT_SUCCESS;
}

// Stops or resumes reception at the user's wish. `enable` TRUE means data may flow, so the stored
// flag is its inverse.
int PORT_FlowControl(UINT16 handle, BOOLEAN enable) {
  RFCOMM_TRACE_API("PORT_FlowControl() handle:%d enable: %d", handle, enable);
  int result;
  tPORT* p_port = PortOf(handle, &result);
  if (p_port == nullptr) return result;
  tRFC_MCB* p_mcb = p_port->rfc.p_mcb;
  if (p_mcb == nullptr) return PORT_NOT_OPENED;
  p_port->rx.user_fc = !enable;
  // With credits, resuming passes a count of 0, because no buffer was consumed; stopping sends
  // nothing here. Without credits the combined state is signalled to the peer, and only when it
  // changed: if peer_fc still holds the peer back, enabling sends nothing.
  if (p_mcb->flow == RFC_FLOW_CREDIT) {
    if (enable) port_flow_control_peer(p_port, TRUE, 0);
  } else {
    const BOOLEAN old_fc = p_port->local_ctrl.fc;
    p_port->local_ctrl.fc = p_port->rx.peer_fc || !enable;
    if (p_port->local_ctrl.fc != old_fc) RFCOMM_ControlReq(p_mcb, p_port->dlci, &p_port->local_ctrl);
  }
  // Data that arrived while the user had reception stopped is announced now, together with a flag
  // character event held back until this moment.
  if (enable && p_port->rx.queue_size != 0) {
    UINT32 events = PORT_EV_RXCHAR;
    if (p_port->rx_flag_ev_pending) {
      p_port->rx_flag_ev_pending = FALSE;
      events |= PORT_EV_RXFLAG;
    }
    Notify(p_port, events);
  }
  return PORT_SUCCESS;
}

int PORT_SendError(UINT16 handle, UINT8 errors) {
  RFCOMM_TRACE_API("PORT_SendError() handle:%d errors:0x%x", handle, errors);
  int result;
  tPORT* p_port = PortOf(handle, &result);
  if (p_port == nullptr) return result;
  if (p_port->rfc.p_mcb == nullptr) return PORT_NOT_OPENED;
  RFCOMM_LineStatusReq(p_port->rfc.p_mcb, p_port->dlci, errors);
  return PORT_SUCCESS;
}

int PORT_Test(UINT16 handle, const UINT8* p_data, UINT16 len) {
  RFCOMM_TRACE_API("PORT_Test() len:%d", len);
  int result;
  tPORT* p_port = PortOf(handle, &result);
  if (p_port == nullptr) return result;
  // Test data is limited by the port's MTU, or by the default peer MTU while none is set. This
  // bound also keeps the size computed below small.
  if (len > (p_port->mtu == 0 ? RFCOMM_DEFAULT_PEER_PORT_MTU : p_port->mtu)) return PORT_UNKNOWN_ERROR;
  if (p_port->rfc.p_mcb == nullptr) return PORT_NOT_OPENED;
  // Data beyond a command buffer take one from a pool that holds them, never a write past its end.
  const UINT16 size = static_cast<UINT16>(BT_HDR_SIZE + RFCOMM_TEST_OFFSET + len + 1);
  auto* p_buf = static_cast<BT_HDR*>(size <= GKI_BUF2_SIZE ? GKI_getpoolbuf(RFCOMM_CMD_POOL_ID) : GKI_getbuf(size));
  if (p_buf == nullptr) return PORT_NO_MEM;
  std::memset(p_buf, 0, BT_HDR_SIZE);
  p_buf->offset = RFCOMM_TEST_OFFSET;
  p_buf->len = len;
  // Data starts `offset` octets behind the header, which leaves room in front for the protocol
  // headers.
  std::memcpy(reinterpret_cast<UINT8*>(p_buf + 1) + p_buf->offset, p_data, len);
  rfc_send_test(p_port->rfc.p_mcb, TRUE, p_buf);
  return PORT_SUCCESS;
}

int PORT_GetState(UINT16 handle, tPORT_STATE* p_settings) {
  int result;
  tPORT* p_port = PortOf(handle, &result);
  if (p_port == nullptr) return result;
  if (p_port->line_status != 0) return PORT_LINE_ERR;
  *p_settings = p_port->user_port_pars;
  return PORT_SUCCESS;
}

int PORT_GetModemStatus(UINT16 handle, UINT8* p_signal) {
  int result;
  tPORT* p_port = PortOf(handle, &result);
  if (p_port != nullptr) *p_signal = p_port->peer_ctrl.modem_signal;
  return result;
}

// A hold flag is the inverse of the peer's signal: with RTSCTS off and the other two on, flags is
// PORT_FLAG_CTS_HOLD alone. Queue sizes are in octets, unlike PORT_GetRxQueueCnt, which counts
// buffers.
int PORT_GetQueueStatus(UINT16 handle, tPORT_STATUS* p_status) {
  int result;
  tPORT* p_port = PortOf(handle, &result);
  if (p_port == nullptr) return result;
  const UINT8 signals = p_port->peer_ctrl.modem_signal;
  p_status->flags = 0;
  if (!(signals & MODEM_SIGNAL_RTSCTS)) p_status->flags |= PORT_FLAG_CTS_HOLD;
  if (!(signals & MODEM_SIGNAL_DTRDSR)) p_status->flags |= PORT_FLAG_DSR_HOLD;
  if (!(signals & MODEM_SIGNAL_DCD)) p_status->flags |= PORT_FLAG_RLSD_HOLD;
  p_status->in_queue_size = static_cast<UINT16>(p_port->rx.queue_size);
  p_status->out_queue_size = static_cast<UINT16>(p_port->tx.queue_size);
  p_status->mtu_size = p_port->peer_mtu;
  return PORT_SUCCESS;
}

int PORT_GetRxQueueCnt(UINT16 handle, UINT16* p_rx_queue_count) {
  int result;
  tPORT* p_port = PortOf(handle, &result);
  if (p_port == nullptr) return result;
  if (p_port->line_status != 0) return PORT_LINE_ERR;
  *p_rx_queue_count = p_port->rx.queue.count;
  return PORT_SUCCESS;
}

// Hands out the errors and then clears them, except LINE_STATUS_FAILED: a port that is closing
// stays failed.
int PORT_ClearError(UINT16 handle, UINT16* p_errors, tPORT_STATUS* p_status) {
  int result;
  tPORT* p_port = PortOf(handle, &result);
  if (p_port == nullptr) return result;
  *p_errors = p_port->line_status;
  p_port->line_status &= LINE_STATUS_FAILED;
  return PORT_GetQueueStatus(handle, p_status);
}

int PORT_Purge(UINT16 handle, UINT8 purge_flags) {
  int result;
  tPORT* p_port = PortOf(handle, &result);
  if (p_port == nullptr) return result;
  if (purge_flags & PORT_PURGE_RXCLEAR) {
    GKI_lock();
    // The count is taken before the queue is emptied, as the peer is given room for that many
    // buffers afterwards.
    const UINT16 count = p_port->rx.queue.count;
    while (void* p = GKI_dequeue(&p_port->rx.queue)) GKI_freebuf(p);
    p_port->rx.queue_size = 0;
    GKI_unlock();
    ReleaseRead(p_port, count);
  }
  if (purge_flags & PORT_PURGE_TXCLEAR) {
    GKI_lock();
    while (void* p = GKI_dequeue(&p_port->tx.queue)) GKI_freebuf(p);
    p_port->tx.queue_size = 0;
    GKI_unlock();
    // Emptying the queue may end a stop of the user's own sending, so the flow state is checked
    // again along with reporting the empty queue.
    Notify(p_port, port_check_user_flow(p_port) | PORT_EV_TXEMPTY);
  }
  return PORT_SUCCESS;
}

// On success the buffer belongs to the caller, who has to free it. An empty queue also returns
// PORT_SUCCESS, with *pp_buf null, so the pointer has to be tested.
int PORT_Read(UINT16 handle, BT_HDR** pp_buf) {
  *pp_buf = nullptr;
  int result;
  tPORT* p_port = PortOf(handle, &result);
  if (p_port == nullptr) return result;
  if (p_port->line_status != 0) return PORT_LINE_ERR;
  GKI_lock();
  auto* p_buf = static_cast<BT_HDR*>(GKI_dequeue(&p_port->rx.queue));
  if (p_buf != nullptr) p_port->rx.queue_size -= p_buf->len;
  GKI_unlock();
  if (p_buf != nullptr) {
    *pp_buf = p_buf;
    ReleaseRead(p_port, 1);
  }
  return PORT_SUCCESS;
}

// Copies across buffer borders until max_len is used up or the queue is empty. Two queued buffers
// of 10 and 20 octets read with max_len 15 give 15 octets: the first is freed, the second keeps
// its last 15.
int PORT_ReadData(UINT16 handle, char* p_data, UINT16 max_len, UINT16* p_len) {
  *p_len = 0;
  int result;
  tPORT* p_port = PortOf(handle, &result);
  if (p_port == nullptr) return result;
  if (p_port->line_status != 0) return PORT_LINE_ERR;
  UINT16 freed = 0;
  GKI_lock();
  while (max_len > 0) {
    auto* p_buf = static_cast<BT_HDR*>(GKI_getfirst(&p_port->rx.queue));
    if (p_buf == nullptr) break;
    const UINT8* p_src = reinterpret_cast<UINT8*>(p_buf + 1) + p_buf->offset;
    const UINT16 n = std::min(max_len, p_buf->len);
    std::memcpy(p_data, p_src, n);
    p_data += n;
    *p_len = static_cast<UINT16>(*p_len + n);
    max_len = static_cast<UINT16>(max_len - n);
    p_port->rx.queue_size -= n;
    if (n < p_buf->len) {  // a partly read buffer keeps its place
      // Moving the offset and shortening the length together makes the next read go on at the
      // first octet not yet copied.
      p_buf->offset = static_cast<UINT16>(p_buf->offset + n);
      p_buf->len = static_cast<UINT16>(p_buf->len - n);
      break;
    }
    GKI_freebuf(GKI_dequeue(&p_port->rx.queue));
    ++freed;
  }
  GKI_unlock();
  if (*p_len == 1) {
    // p_data has moved past the copied data, so index -1 is the single octet just read.
    RFCOMM_TRACE_EVENT("PORT_ReadData queue:%d returned:%d %x", p_port->rx.queue_size, *p_len, p_data[-1]);
  } else {
    RFCOMM_TRACE_EVENT("PORT_ReadData queue:%d returned:%d", p_port->rx.queue_size, *p_len);
  }
  // Only buffers emptied completely count; one read in part is credited when its last octet goes.
  ReleaseRead(p_port, freed);
  return PORT_SUCCESS;
}

// Takes over p_buf on every path: it is sent, queued or freed, and the caller must not touch it
// afterwards. PORT_SUCCESS means sent, PORT_CMD_PENDING queued.
int port_write(tPORT* p_port, BT_HDR* p_buf) {
  if (p_port->is_server && p_port->rfc.state != RFC_STATE_OPENED) {
    GKI_freebuf(p_buf);
    return PORT_CLOSED;
  }
  tRFC_MCB* p_mcb = p_port->rfc.p_mcb;
  // Direct sending needs the peer's flow open, a ready multiplexer, an open data link, and the
  // control exchange finished in both directions, which takes both port_ctrl bits, not just one.
  if (!p_port->tx.peer_fc && p_mcb != nullptr && p_mcb->peer_ready && p_port->rfc.state == RFC_STATE_OPENED &&
      (p_port->port_ctrl & (PORT_CTRL_REQ_SENT | PORT_CTRL_IND_RECEIVED)) ==
          (PORT_CTRL_REQ_SENT | PORT_CTRL_IND_RECEIVED)) {
    RFCOMM_TRACE_EVENT("PORT_Write : Data is being sent");
    RFCOMM_DataReq(p_mcb, p_port->dlci, p_buf);
    return PORT_SUCCESS;
  }
  // Tested before the new buffer is added, so the queue may pass the limit by one buffer. The
  // octet limit and the buffer limit apply separately: many tiny buffers can fill the queue as
  // well.
  if (p_port->tx.queue_size > PORT_TX_CRITICAL_WM || p_port->tx.queue.count > PORT_TX_BUF_CRITICAL_WM) {
    RFCOMM_TRACE_WARNING("PORT_Write: Queue size: %d", p_port->tx.queue_size);
    GKI_freebuf(p_buf);
    Notify(p_port, PORT_EV_ERR);
    return PORT_TX_FULL;
  }
  RFCOMM_TRACE_EVENT("PORT_Write : Data is enqued. flow disabled %d peer_ready %d state %d ctrl_state %x",
                     p_port->tx.peer_fc, p_mcb != nullptr ? p_mcb->peer_ready : 0, p_port->rfc.state,
                     p_port->port_ctrl);
  GKI_lock();
  GKI_enqueue(&p_port->tx.queue, p_buf);
  p_port->tx.queue_size += p_buf->len;
  GKI_unlock();
  return PORT_CMD_PENDING;
}

int PORT_Write(UINT16 handle, BT_HDR* p_buf) {
  int result;
  tPORT* p_port = PortOf(handle, &result);
  if (p_port == nullptr) {
    GKI_freebuf(p_buf);
    return result;
  }
  if (p_port->line_status != 0) {
    RFCOMM_TRACE_WARNING("PORT_Write: Data dropped line_status:0x%x", p_port->line_status);
    GKI_freebuf(p_buf);
    return PORT_LINE_ERR;
  }
  const int rc = port_write(p_port, p_buf);
  // Checked after port_write, when a newly queued buffer already counts towards the limits.
  UINT32 events = port_check_user_flow(p_port);
  if (rc == PORT_SUCCESS) events |= PORT_EV_TXCHAR | PORT_EV_TXEMPTY;
  Notify(p_port, events);
  // A refused buffer is reported besides the ERR event: the caller learns its data did not go.
  return rc == PORT_TX_FULL ? PORT_TX_FULL : PORT_SUCCESS;
}

// Copies the data, so the caller keeps its memory. PORT_SUCCESS does not mean that everything was
// accepted: *p_len tells how much was, and the rest has to be offered again.
int PORT_WriteData(UINT16 handle, const char* p_data, UINT16 max_len, UINT16* p_len) {
  *p_len = 0;
  int result;
  tPORT* p_port = PortOf(handle, &result);
  if (p_port == nullptr) {
    const bool in_range = handle != 0 && handle <= MAX_RFC_PORTS;
    RFCOMM_TRACE_WARNING("PORT_WriteData() no port state:%d", in_range ? rfc_cb.port[handle - 1].state : 0);
    return result;
  }
  if (max_len == 0 || p_port->peer_mtu == 0) {
    RFCOMM_TRACE_ERROR("PORT_WriteData() peer_mtu:%d", p_port->peer_mtu);
    return PORT_UNKNOWN_ERROR;
  }
  // A frame may exceed neither the room in a data buffer nor what the peer accepts.
  const UINT16 frame_max = std::min<UINT16>(PORT_WRITE_ROOM, p_port->peer_mtu);
  // Bytes first fill the last queued buffer.
  GKI_lock();
  auto* p_last = static_cast<BT_HDR*>(p_port->tx.queue.p_last);
  // All or nothing: with frame_max 127 and 100 octets queued, 20 more are appended (120), while 30
  // (130) go to new buffers in full. The second size test covers buffers queued by PORT_Write,
  // which may be smaller than the pool's. Holding the lock keeps the last buffer from being
  // dequeued during the copy.
  if (p_last != nullptr && p_last->len + max_len <= frame_max && max_len <= RoomAfterData(p_last)) {
    std::memcpy(reinterpret_cast<UINT8*>(p_last + 1) + p_last->offset + p_last->len, p_data, max_len);
    p_last->len = static_cast<UINT16>(p_last->len + max_len);
    p_port->tx.queue_size += max_len;
    *p_len = max_len;
    GKI_unlock();
    return PORT_SUCCESS;
  }
  GKI_unlock();
  UINT32 events = 0;
  int rc = PORT_SUCCESS;
  // Stops at the high watermarks or when the pool is empty, leaving the remainder to the caller.
  // 300 octets with frame_max 127 become buffers of 127, 127 and 46.
  while (max_len > 0 && p_port->tx.queue_size <= PORT_TX_HIGH_WM && p_port->tx.queue.count <= PORT_TX_BUF_HIGH_WM) {
    auto* p_buf = static_cast<BT_HDR*>(GKI_getpoolbuf(PORT_DATA_POOL_ID));
    if (p_buf == nullptr) break;
    const UINT16 n = std::min(frame_max, max_len);
    // The offset leaves space in front of the data for the headers added on the way down.
    p_buf->offset = kWriteDataOffset;
    p_buf->len = n;
    p_buf->event = kWriteDataEvent;
    p_buf->layer_specific = handle;
    std::memcpy(reinterpret_cast<UINT8*>(p_buf + 1) + p_buf->offset, p_data, n);
    RFCOMM_TRACE_EVENT("PORT_WriteData %d bytes", n);
    rc = port_write(p_port, p_buf);
    events |= port_check_user_flow(p_port);
    // port_write has already freed a refused buffer; leaving before *p_len grows keeps its octets
    // out of the accepted count.
    if (rc != PORT_SUCCESS && rc != PORT_CMD_PENDING) break;
    if (rc == PORT_SUCCESS) events |= PORT_EV_TXCHAR;
    *p_len = static_cast<UINT16>(*p_len + n);
    p_data += n;
    max_len = static_cast<UINT16>(max_len - n);
  }
  // Reported only if all data was taken and the last buffer was not queued; a queued one means
  // that data is still waiting.
  if (max_len == 0 && rc != PORT_CMD_PENDING) events |= PORT_EV_TXEMPTY;
  Notify(p_port, events);
  return PORT_SUCCESS;
}

UINT8 PORT_SetTraceLevel(UINT8 level) {
  // 0xFF changes nothing and just reads the level, so it cannot be set as one.
  if (level != 0xFF) rfc_cb.trace_level = level;
  return rfc_cb.trace_level;
}
