// The RFCOMM transport: ports, the port-event messages of the BTU task, packet reassembly from the
// byte stream and the send path.
#include <algorithm>
#include <cstring>

#include "gki/gki.h"
#include "stack/btu/btu.h"
#include "stack/obex/obx_int.h"
#include "stack/rfcomm/port_api.h"

namespace {

constexpr UINT16 kObexServiceId = 8;
constexpr UINT16 kRxPktSize = 8192;
constexpr UINT16 kPktLenFieldEnd = 3;  // code and the two length bytes
constexpr UINT16 kBadPktLen = 4;       // a code, a length and one byte of nothing

bool is_client(const tOBX_COMM_CB* p_pcb) { return (p_pcb->handle & OBX_CL_HANDLE_MASK) != 0; }

UINT16 get16(const UINT8* p) { return static_cast<UINT16>((p[0] << 8) | p[1]); }

void post_port_evt(tOBX_COMM_CB* p_pcb, UINT32 code, UINT16 port_handle) {
  auto* p_msg = static_cast<BT_HDR*>(GKI_getbuf(BT_HDR_SIZE + sizeof(tOBX_PORT_EVT)));
  if (p_msg == nullptr) {
    OBX_TRACE_ERROR("no buffer for port event 0x%x", code);
    return;
  }
  p_msg->event = is_client(p_pcb) ? BT_EVT_TO_OBX_CL_MSG : BT_EVT_TO_OBX_SR_MSG;
  p_msg->len = sizeof(tOBX_PORT_EVT);
  p_msg->offset = 0;
  p_msg->layer_specific = 0;
  auto* p_evt = reinterpret_cast<tOBX_PORT_EVT*>(p_msg + 1);
  p_evt->p_pcb = p_pcb;
  p_evt->code = code;
  p_evt->port_handle = port_handle;
  GKI_send_msg(BTU_TASK, BTU_HCI_RCV_MBOX, p_msg);
}

void obx_rfc_cback(UINT32 code, UINT16 port_handle) {
  tOBX_COMM_CB* p_pcb = obx_port_handle_2cb(port_handle);
  if (p_pcb == nullptr) {
    OBX_TRACE_WARNING("Can not find control block");
    return;
  }
  post_port_evt(p_pcb, code, port_handle);
}

void obx_rfc_mgmt_cback(UINT32 status, UINT16 port_handle) {
  tOBX_COMM_CB* p_pcb = obx_port_handle_2cb(port_handle);
  UINT16 from = port_handle;
  if (p_pcb == nullptr && status != 0 && obx_cb.p_temp_pcb != nullptr) {
    p_pcb = obx_cb.p_temp_pcb;
    obx_cb.p_temp_pcb = nullptr;
    from = 0;
  }
  if (p_pcb == nullptr) {
    OBX_TRACE_WARNING("mgmt cback: Can not find control block");
    return;
  }
  post_port_evt(p_pcb, status != 0 ? OBX_PORT_EV_CLOSED : OBX_PORT_EV_CONNECTED, from);
}

// Room the buffer still has behind the packet's data.
UINT16 room_left(BT_HDR* p_pkt) {
  const UINT32 used = BT_HDR_SIZE + static_cast<UINT32>(p_pkt->offset) + p_pkt->len;
  const UINT32 size = GKI_get_buf_size(p_pkt);
  return size > used ? static_cast<UINT16>(size - used) : 0;
}

// Moves a packet that outgrew its buffer into a large one; FALSE when none is free.
bool move_to_large(tOBX_COMM_CB* p_pcb) {
  if (GKI_poolfreecount(OBX_LRG_DATA_POOL_ID) == 0) return false;
  auto* p_new = static_cast<BT_HDR*>(GKI_getpoolbuf(OBX_LRG_DATA_POOL_ID));
  if (p_new == nullptr) return false;
  BT_HDR* p_old = p_pcb->p_rxmsg;
  std::memcpy(p_new, p_old, BT_HDR_SIZE + p_old->offset + p_old->len);
  p_new->layer_specific = static_cast<UINT16>(room_left(p_new));
  GKI_freebuf(p_old);
  p_pcb->p_rxmsg = p_new;
  return true;
}

// A bad packet: the client closes its port, a server session hears PORT_CLS from its machine.
void close_on_bad_pkt(tOBX_COMM_CB* p_pcb) {
  if (p_pcb->p_rxmsg != nullptr) {
    GKI_freebuf(p_pcb->p_rxmsg);
    p_pcb->p_rxmsg = nullptr;
  }
  p_pcb->wait_buf = FALSE;
  if (is_client(p_pcb)) {
    RFCOMM_RemoveConnection(p_pcb->id);
  } else if (tOBX_SR_SESS_CB* p_scb = obx_sr_scb_by_lcb(p_pcb)) {
    obx_sm_seams.ssm_event(p_scb, OBX_PORT_CLOSE_SEVT, nullptr);
  }
}

UINT8 verify_client_rsp(UINT8 code, UINT16* p_kind) {
  *p_kind = OBX_KIND_PUT_RSP;  // the client's processing makes a Connect response kind 9
  return obx_verify_response(code);
}

// Takes every whole packet the port holds and hands it up or queues it.
template <typename Deliver>
void read_packets(tOBX_COMM_CB* p_pcb, UINT8 (*verify)(UINT8, UINT16*), Deliver deliver) {
  while (BT_HDR* p_pkt = obx_read_data(p_pcb, verify)) {
    if (GKI_queue_is_empty(&p_pcb->rx_q)) deliver(p_pkt);
    else obx_queue_rx(p_pcb, p_pkt);
    if (p_pcb->handle == 0 || p_pcb->id == 0) return;  // the block closed meanwhile
  }
}

}  // namespace

tOBX_COMM_CB* obx_port_handle_2cb(UINT16 port_handle) {
  if (port_handle < 1 || port_handle > OBX_NUM_PORT_MAP) {
    OBX_TRACE_WARNING("obx_port_handle_2cb: port handle %d out of range", port_handle);
    return nullptr;
  }
  const tOBX_HANDLE handle = obx_cb.hdl_map[port_handle - 1];
  OBX_TRACE_DEBUG("obx_port_handle_2cb port_handle:%d obx_handle:0x%x", port_handle, handle);
  if (handle == 0) return nullptr;
  tOBX_COMM_CB* p_pcb = nullptr;
  if (handle & OBX_CL_HANDLE_MASK) {
    if (tOBX_CL_CB* p_cb = obx_cl_get_cb(handle)) p_pcb = &p_cb->ll_cb;
  } else if ((handle & 0xFF) <= OBX_NUM_SERVERS) {
    if (tOBX_SR_SESS_CB* p_scb = obx_sr_get_scb(handle)) p_pcb = &p_scb->ll_cb;
  }
  if (p_pcb != nullptr) OBX_TRACE_DEBUG("p_pcb port_handle:%d", p_pcb->id);
  return p_pcb;
}

void obx_close_port(UINT16 port_handle) { RFCOMM_RemoveConnection(port_handle); }

// A session's port is removed for good: a server port that is only closed listens again under its
// handle, which the layer no longer maps once it has opened the session's next port, so the next
// client's connection would be taken by a port nobody reads.
void obx_close_server_port(UINT16 port_handle) { RFCOMM_RemoveServer(port_handle); }

tOBX_STATUS obx_open_port(tOBX_COMM_CB* p_pcb, const BD_ADDR bd_addr, UINT8 scn) {
  OBX_TRACE_DEBUG("obx_open_port rxmtu:%d, cbmtu:%d", p_pcb->rx_mtu, OBX_MAX_MTU);
  obx_free_buf(p_pcb);
  p_pcb->rx_mtu = std::clamp<UINT16>(p_pcb->rx_mtu, OBX_MIN_MTU, OBX_MAX_MTU);
  const bool client = is_client(p_pcb);
  if (client) obx_cb.p_temp_pcb = p_pcb;
  UINT16 port = 0;
  const int result = RFCOMM_CreateConnection(kObexServiceId, scn, client ? FALSE : TRUE,
                                             static_cast<UINT16>(p_pcb->rx_mtu + 1), bd_addr, &port,
                                             obx_rfc_mgmt_cback);
  if (client) obx_cb.p_temp_pcb = nullptr;
  OBX_TRACE_DEBUG("obx_open_port rxmtu:%d, port_handle:%d, port.handle:0x%x", p_pcb->rx_mtu, port, p_pcb->handle);
  if (result != PORT_SUCCESS) return OBX_NO_RESOURCES;
  if (port < 1 || port > OBX_NUM_PORT_MAP) {
    OBX_TRACE_WARNING("obx_open_port: port handle %d outside the port map", port);
    RFCOMM_RemoveConnection(port);
    return OBX_NO_RESOURCES;
  }
  obx_cb.hdl_map[port - 1] = p_pcb->handle;
  p_pcb->id = port;
  PORT_SetEventCallback(port, obx_rfc_cback);
  PORT_SetEventMask(port, OBX_PORT_EVENT_MASK);
  p_pcb->p_close_fn = client ? obx_close_port : obx_close_server_port;
  p_pcb->p_send_fn = obx_rfc_snd_msg;
  return OBX_SUCCESS;
}

BOOLEAN obx_rfc_snd_msg(tOBX_COMM_CB* p_pcb) {
  BT_HDR* p_pkt = p_pcb->p_txmsg;
  if (p_pkt == nullptr) return TRUE;
  obx_stop_timer(&p_pcb->tle);
  UINT16 written = 0;
  PORT_WriteData(p_pcb->id, reinterpret_cast<const char*>(obx_pkt_data(p_pkt)), p_pkt->len, &written);
  obx_start_timer(p_pcb);
  if (written >= p_pkt->len) {
    GKI_freebuf(p_pkt);
    p_pcb->p_txmsg = nullptr;
    return TRUE;
  }
  p_pkt->offset = static_cast<UINT16>(p_pkt->offset + written);
  p_pkt->len = static_cast<UINT16>(p_pkt->len - written);
  return FALSE;
}

BT_HDR* obx_read_data(tOBX_COMM_CB* p_pcb, UINT8 (*verify)(UINT8 code, UINT16* p_kind)) {
  OBX_TRACE_DEBUG("obx_read_data port_handle:%d", p_pcb->id);
  if (p_pcb->p_rxmsg == nullptr) {
    p_pcb->p_rxmsg = OBX_HdrInit(static_cast<tOBX_HANDLE>(p_pcb->handle | OBX_HANDLE_RX_MTU_MASK), kRxPktSize);
    if (p_pcb->p_rxmsg == nullptr) return nullptr;  // the next data event tries again
    std::memset(obx_rx_hdr(p_pcb->p_rxmsg), 0, OBX_RX_HDR_SIZE);
    p_pcb->wait_buf = FALSE;
  }
  for (;;) {
    BT_HDR* p_pkt = p_pcb->p_rxmsg;
    tOBX_RX_HDR* p_rx = obx_rx_hdr(p_pkt);
    UINT16 ask;
    if (p_pkt->len == 0) ask = 1;
    else if (p_pkt->len < kPktLenFieldEnd) ask = static_cast<UINT16>(kPktLenFieldEnd - p_pkt->len);
    else ask = static_cast<UINT16>(p_rx->pkt_len - p_pkt->len);
    // Never more than the buffer holds: a packet that outgrew a small buffer waits in the port
    // (the peer held off) until a large one is free.
    const UINT16 room = room_left(p_pkt);
    if (ask > room) {
      if (room == 0) {
        if (!move_to_large(p_pcb)) {
          if (!p_pcb->wait_buf) OBX_TRACE_WARNING("obx_read_data: waiting for a large buffer (%d bytes in)", p_pkt->len);
          p_pcb->wait_buf = TRUE;
          if (!p_pcb->stopped) {
            p_pcb->stopped = TRUE;
            PORT_FlowControl(p_pcb->id, FALSE);
          }
          obx_start_retry(p_pcb);
          return nullptr;
        }
        p_pcb->wait_buf = FALSE;
        continue;
      }
      ask = room;
    }
    const UINT16 before = p_pkt->len;
    UINT16 got = 0;
    const int r = PORT_ReadData(p_pcb->id, reinterpret_cast<char*>(obx_pkt_data(p_pkt) + p_pkt->len), ask, &got);
    if (r != PORT_SUCCESS) OBX_TRACE_WARNING("Error %d returned from PORT_Read_Data, len:%d", r, got);
    OBX_TRACE_DEBUG("ask_len: %d, got_len:%d", ask, got);
    if (got == 0) return nullptr;
    p_pkt->len = static_cast<UINT16>(p_pkt->len + got);
    p_pkt->layer_specific = p_pkt->layer_specific > got ? static_cast<UINT16>(p_pkt->layer_specific - got) : 0;
    const UINT8* p = obx_pkt_data(p_pkt);
    if (before == 0) {  // the opcode or response code has just arrived
      UINT16 kind = OBX_KIND_HDRS;
      p_rx->code = p[0];
      p_rx->sm_evt = verify(p[0], &kind);
      p_pkt->event = kind;
      if (p_rx->sm_evt == OBX_BAD_SM_EVT) {
        OBX_TRACE_WARNING("bad opcode:0x%x - Disconnecting", p[0]);
        close_on_bad_pkt(p_pcb);
        return nullptr;
      }
    }
    if (p_rx->pkt_len == 0 && p_pkt->len >= kPktLenFieldEnd) {
      const UINT16 pkt_len = get16(p + 1);
      if (pkt_len > p_pcb->rx_mtu || pkt_len < kPktLenFieldEnd || pkt_len == kBadPktLen) {
        OBX_TRACE_WARNING("Received bad packet len -Disconnecting: %d RX MTU: %x", pkt_len, p_pcb->rx_mtu);
        obx_dump_hex(p, "bad", p_pkt->len);
        close_on_bad_pkt(p_pcb);
        return nullptr;
      }
      p_rx->pkt_len = pkt_len;
    }
    if (p_rx->pkt_len != 0 && p_pkt->len == p_rx->pkt_len) {
      OBX_TRACE_DEBUG("got a packet. opcode:0x%x", p_rx->code);
      p_pcb->p_rxmsg = nullptr;
      p_pcb->wait_buf = FALSE;
      return p_pkt;
    }
  }
}

namespace {

// An event posted for a port the block has since closed (the layer's own close of it reports
// once more) must not reach the block's next port.
bool stale(const tOBX_PORT_EVT* p_evt) {
  if (p_evt->port_handle == 0 || p_evt->port_handle == p_evt->p_pcb->id) return false;
  OBX_TRACE_DEBUG("event 0x%x of port %d dropped: the block holds port %d", p_evt->code, p_evt->port_handle,
                  p_evt->p_pcb->id);
  return true;
}

}  // namespace

void obx_cl_proc_evt(void* p_data) {
  const auto* p_evt = static_cast<const tOBX_PORT_EVT*>(p_data);
  tOBX_COMM_CB* p_pcb = p_evt->p_pcb;
  if (stale(p_evt)) return;
  tOBX_CL_CB* p_cb = obx_cl_get_cb(p_pcb->handle);
  if (p_cb == nullptr || &p_cb->ll_cb != p_pcb) {
    OBX_TRACE_ERROR("Could not find control block for handle: 0x%x", p_pcb->handle);
    return;
  }
  const UINT32 code = p_evt->code;
  if (code & OBX_PORT_EV_CLOSED) {
    obx_sm_seams.csm_event(p_cb, OBX_PORT_CLOSE_CEVT, nullptr);
    return;
  }
  if (code & OBX_PORT_EV_CONNECTED) {
    // The port gives no flow event when it comes up: a request written while it opened (the
    // Connect, held in PART) goes out now.
    if (p_pcb->p_txmsg != nullptr) obx_sm_seams.csm_event(p_cb, OBX_FCS_SET_CEVT, nullptr);
    return;
  }
  if (code & PORT_EV_TXEMPTY) obx_sm_seams.csm_event(p_cb, OBX_TX_EMPTY_CEVT, nullptr);
  if (code & PORT_EV_RXCHAR)
    read_packets(p_pcb, verify_client_rsp, [p_cb](BT_HDR* p_pkt) {
      // An engaged Get holds responses until the profile asks for the next part.
      if (p_cb->srm & OBX_SRM_NO_RESP) obx_queue_rx(&p_cb->ll_cb, p_pkt);
      else obx_sm_seams.cl_proc_pkt(p_cb, p_pkt);
    });
  if ((code & (PORT_EV_FC | PORT_EV_FCS)) == (PORT_EV_FC | PORT_EV_FCS) && p_cb->ll_cb.handle != 0) {
    OBX_TRACE_EVENT("cl flow control event - FCS SET ----");
    obx_sm_seams.csm_event(p_cb, OBX_FCS_SET_CEVT, nullptr);
  }
}

void obx_sr_proc_evt(void* p_data) {
  const auto* p_evt = static_cast<const tOBX_PORT_EVT*>(p_data);
  tOBX_COMM_CB* p_pcb = p_evt->p_pcb;
  OBX_TRACE_DEBUG("obx_sr_proc_evt handle: 0x%x, port_handle:%d", p_pcb->handle, p_pcb->id);
  if (stale(p_evt)) return;
  if (p_pcb->handle == 0 || obx_is_l2c(p_pcb)) return;
  tOBX_SR_SESS_CB* p_scb = obx_sr_get_scb(p_pcb->handle);
  if (p_scb == nullptr || &p_scb->ll_cb != p_pcb) {
    OBX_TRACE_ERROR("Could not find control block for handle: 0x%x", p_pcb->handle);
    return;
  }
  const UINT32 code = p_evt->code;
  if (code & OBX_PORT_EV_CONNECTED) {
    p_pcb->tx_mtu = OBX_MIN_MTU;  // until the Connect request says otherwise
    obx_start_timer(p_pcb);
    UINT16 lcid = 0;
    PORT_CheckConnection(p_pcb->id, p_scb->peer_addr, &lcid);
    bdaddr_copy(p_scb->param.conn.peer_addr, p_scb->peer_addr);
    return;
  }
  if (code & OBX_PORT_EV_CLOSED) {
    obx_sm_seams.ssm_event(p_scb, OBX_PORT_CLOSE_SEVT, nullptr);
    return;
  }
  if (code & PORT_EV_RXCHAR) {
    read_packets(p_pcb, obx_verify_request, [p_scb](BT_HDR* p_pkt) { obx_sm_seams.sr_proc_pkt(p_scb, p_pkt); });
  }
  if (p_scb->ll_cb.handle == 0) return;
  if (code & PORT_EV_TXEMPTY) obx_sm_seams.ssm_event(p_scb, OBX_TX_EMPTY_SEVT, nullptr);
  if ((code & (PORT_EV_FC | PORT_EV_FCS)) == (PORT_EV_FC | PORT_EV_FCS)) {
    OBX_TRACE_EVENT("sr flow control event - FCS SET ----");
    obx_sm_seams.ssm_event(p_scb, OBX_FCS_SET_SEVT, nullptr);
  }
}
