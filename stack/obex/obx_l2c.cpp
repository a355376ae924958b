// The L2CAP transport: channels in enhanced retransmission mode, their callbacks (each only posts a
// message to the BTU task), the channel-open handshake, the messages' processing and the send path.
#include <algorithm>
#include <cstring>

#include "gki/gki.h"
#include "stack/btm/btm_sec_int.h"
#include "stack/btu/btu.h"
#include "stack/obex/obx_int.h"

namespace {

// Caps the trace dumps of received packets, so a long packet shows only its first 32 bytes.
constexpr UINT16 kDumpBytes = 32;
// One code byte and a two-byte length: a packet shorter than this has no complete length field to
// read.
constexpr UINT16 kPktLenFieldEnd = 3;

bool is_client(const tOBX_COMM_CB* p_pcb) { return (p_pcb->handle & OBX_CL_HANDLE_MASK) != 0; }
// The high byte comes first: 0x01 0x2C reads as 300.
UINT16 get16(const UINT8* p) { return static_cast<UINT16>((p[0] << 8) | p[1]); }

// Copies the caller's message into a GKI buffer and queues it to the BTU task. The handle's client
// bit selects the event, and so whether the client or the server handler gets it. With no buffer
// the message is dropped after a trace.
void post(tOBX_COMM_CB* p_lcb, UINT32 type, const tOBX_L2C_EVT_MSG& msg_in) {
  auto* p_msg = static_cast<BT_HDR*>(GKI_getbuf(BT_HDR_SIZE + sizeof(tOBX_L2C_EVT_MSG)));
  if (p_msg == nullptr) {
    OBX_TRACE_ERROR("no buffer for L2CAP message %d", type);
    // The message would have carried the packet to its next owner; without it nobody else would
    // free the packet.
    if (type == OBX_L2C_EVT_DATA_IND && msg_in.param.p_pkt != nullptr) GKI_freebuf(msg_in.param.p_pkt);
    return;
  }
  p_msg->event = is_client(p_lcb) ? BT_EVT_TO_OBX_CL_L2C_MSG : BT_EVT_TO_OBX_SR_L2C_MSG;
  p_msg->len = sizeof(tOBX_L2C_EVT_MSG);
  p_msg->offset = 0;
  p_msg->layer_specific = 0;
  // The message body sits directly behind the BT_HDR, which is why the buffer was sized for both.
  auto* p_evt = reinterpret_cast<tOBX_L2C_EVT_MSG*>(p_msg + 1);
  *p_evt = msg_in;
  // Set after the copy, because callers fill in only the parameters and the copy would overwrite
  // these two fields.
  p_evt->p_lcb = p_lcb;
  p_evt->type = type;
  GKI_send_msg(BTU_TASK, BTU_HCI_RCV_MBOX, p_msg);
}
}  // namespace

// Queues the resume so that the application callback runs from obx_sr_proc_l2c_evt and not inside
// the caller. Only the server handler has a case for it; the client handler ignores the type.
void obx_post_srm_get_resume(tOBX_COMM_CB* p_lcb) {
  tOBX_L2C_EVT_MSG msg = {};
  post(p_lcb, OBX_L2C_EVT_RESUME, msg);
}

namespace {

// For messages that carry one number at most: CONG takes its flag from value[0], while CLOSE
// ignores the value.
void post_value(tOBX_COMM_CB* p_lcb, UINT32 type, UINT32 value) {
  tOBX_L2C_EVT_MSG msg = {};
  msg.param.value[0] = value;
  post(p_lcb, type, msg);
}

// Builds our side of the configuration. The MTU offered is rx_mtu, the size we accept, while
// tx_mtu comes from the peer's request. First configuration and re-configuration both use it, so
// both offer the same retransmission options.
void fill_cfg(const tOBX_COMM_CB* p_lcb, L2C_CFG_INFO* p_cfg) {
  *p_cfg = {};
  p_cfg->mtu_present = TRUE;
  p_cfg->mtu = p_lcb->rx_mtu;
  p_cfg->fcr_present = TRUE;
  p_cfg->fcr = {L2CAP_FCR_ERTM_MODE, OBX_FCR_OPT_TX_WINDOW, OBX_FCR_OPT_MAX_TX, OBX_FCR_OPT_RETX_TOUT,
                OBX_FCR_OPT_MONITOR_TOUT, 0};
}

// Opens the channel once every flag in OBX_L2C_CONN_RQS_DONE is set. Security and the two
// configuration directions may finish in any order, so each sets its own flag and then calls here;
// the last one opens the channel.
void obx_l2c_checks_ch_flags(tOBX_COMM_CB* p_lcb) {
  OBX_TRACE_DEBUG("obx_l2c_checks_ch_flags ch_flags:0x%x ", p_lcb->ch_flags);
  // The comparison is with the whole mask, as a non-zero test would pass after the first flag. The
  // state test keeps a channel that is already open from being announced again.
  if ((p_lcb->ch_flags & OBX_L2C_CONN_RQS_DONE) != OBX_L2C_CONN_RQS_DONE || p_lcb->ch_state == OBX_CH_OPEN) return;
  p_lcb->ch_state = OBX_CH_OPEN;
  obx_start_timer(p_lcb);
  post_value(p_lcb, OBX_L2C_EVT_CONG, FALSE);  // opens the channel for the layer above
}

// Receives the result of the access request made in obx_l2c_connect_cfm_cback, which passed the
// channel's control block as p_ref. This is the client's path; an accepted channel starts with the
// security flag already set.
void obx_l2c_sec_check_complete(const BD_ADDR, UINT8, void* p_ref, UINT8 status) {
  auto* p_lcb = static_cast<tOBX_COMM_CB*>(p_ref);
  tOBX_CL_CB* p_cb = obx_cl_cb_by_lcb(p_lcb);
  // The result can arrive after the connection has been given up, when the handle is zero and
  // there is nothing left to advance.
  if (p_cb == nullptr || p_lcb->handle == 0) return;
  OBX_TRACE_DEBUG("obx_l2c_sec_check_complete ch_state:%d, ch_flags:0x%x, status:%d", p_lcb->ch_state,
                  p_lcb->ch_flags, status);
  if (p_lcb->ch_state == OBX_CH_IDLE) return;
  if (status != 0) {
    // Only the disconnect is requested here; the state machine learns of it through the CLOSE
    // message that the disconnect callback posts.
    L2CA_DisconnectReq(p_lcb->id);
    return;
  }
  p_lcb->ch_flags |= OBX_L2C_SEC_CMPL;
  obx_l2c_checks_ch_flags(p_lcb);
}

// No session is chosen yet, so the message is posted on the shared server block and
// obx_sr_proc_l2c_evt picks the session by PSM.
void obx_l2c_connect_ind_cback(const BD_ADDR bd_addr, UINT16 lcid, UINT16 psm, UINT8 id) {
  tOBX_L2C_EVT_MSG msg = {};
  bdaddr_copy(msg.param.conn_ind.bd_addr, bd_addr);
  msg.param.conn_ind.lcid = lcid;
  msg.param.conn_ind.psm = psm;
  msg.param.conn_ind.id = id;
  post(&obx_cb.sr_l2cb, OBX_L2C_EVT_CONN_IND, msg);
}

void obx_l2c_connect_cfm_cback(UINT16 lcid, UINT16 result) {
  tOBX_COMM_CB* p_lcb = obx_lcid_2lcb(lcid);
  if (p_lcb == nullptr) return;
  OBX_TRACE_DEBUG("obx_l2c_connect_cfm_cback ch_state:%d", p_lcb->ch_state);
  // Only a channel still waiting for its connection moves on; a confirmation in any other state is
  // ignored.
  if (p_lcb->ch_state != OBX_CH_CONN) return;
  if (result != L2CAP_CONN_OK) {
    post_value(p_lcb, OBX_L2C_EVT_CLOSE, 0);
    return;
  }
  tOBX_CL_CB* p_cb = obx_cl_cb_by_lcb(p_lcb);
  if (p_cb == nullptr) return;
  // Must precede the configuration request, because obx_l2c_config_cfm_cback records a first
  // result only in this state.
  p_lcb->ch_state = OBX_CH_CFG;
  // Security and configuration run side by side; neither waits for the other, and
  // obx_l2c_checks_ch_flags joins them.
  btm_sec_mx_access_request(p_cb->peer_addr, p_cb->psm, TRUE, 0, 0, obx_l2c_sec_check_complete, p_lcb);
  L2C_CFG_INFO cfg;
  fill_cfg(p_lcb, &cfg);
  L2CA_ConfigReq(lcid, &cfg);
}

// Answers the peer's configuration and takes the size we may send from it. The request may come in
// several parts, and only the last one counts towards opening the channel.
void obx_l2c_config_ind_cback(UINT16 lcid, L2C_CFG_INFO* p_cfg) {
  tOBX_COMM_CB* p_lcb = obx_lcid_2lcb(lcid);
  L2C_CFG_INFO rsp = {};
  rsp.result = L2CAP_CFG_OK;
  // Echoes the peer's flags, so that a partial request gets a response marked as partial too.
  rsp.flags = p_cfg->flags;
  if (p_lcb == nullptr) {
    // An unmapped channel still gets its answer, so the peer is not left waiting for one.
    L2CA_ConfigRsp(lcid, &rsp);
    return;
  }
  // The peer configures the open channel again: ours goes again too, and the channel stays open.
  if (p_lcb->ch_state == OBX_CH_OPEN && (p_cfg->flags & L2CAP_CFG_FLAGS_MASK_CONT) == 0) {
    L2C_CFG_INFO cfg;
    fill_cfg(p_lcb, &cfg);
    L2CA_ConfigReq(lcid, &cfg);
  }
  UINT16 tx_mtu = p_cfg->mtu_present ? p_cfg->mtu : OBX_L2C_DEFAULT_MTU;
  // A larger offer is accepted but used only up to OBX_MAX_MTU, and the response carries the
  // reduced value. A smaller offer is taken as it is and the response leaves the MTU out.
  if (tx_mtu > OBX_MAX_MTU) {
    tx_mtu = OBX_MAX_MTU;
    rsp.mtu_present = TRUE;
    rsp.mtu = OBX_MAX_MTU;
  }
  OBX_TRACE_DEBUG("obx_l2c_config_ind_cback tx_mtu:%d use:%d", p_cfg->mtu_present ? p_cfg->mtu : 0, tx_mtu);
  p_lcb->tx_mtu = tx_mtu;
  L2CA_ConfigRsp(lcid, &rsp);
  if (p_cfg->flags & L2CAP_CFG_FLAGS_MASK_CONT) return;  // the rest of the peer's options follow
  // A re-configuration finds the flag already set and ends here, leaving the open channel as it
  // was.
  if ((p_lcb->ch_flags & OBX_L2C_CFG_IND_DONE) == 0) {
    p_lcb->ch_flags |= OBX_L2C_CFG_IND_DONE;
    obx_l2c_checks_ch_flags(p_lcb);
  }
}

void obx_l2c_config_cfm_cback(UINT16 lcid, L2C_CFG_INFO* p_cfg) {
  tOBX_COMM_CB* p_lcb = obx_lcid_2lcb(lcid);
  if (p_lcb == nullptr) return;
  // A refused re-configuration would leave the channel half-configured.
  if (p_lcb->ch_state == OBX_CH_OPEN && p_cfg->result != L2CAP_CFG_OK) L2CA_DisconnectReq(lcid);
  // A successful re-configuration of an open channel stops here; the flag below matters only
  // during set-up.
  if (p_lcb->ch_state != OBX_CH_CFG) return;
  if (p_cfg->result != L2CAP_CFG_OK) {
    L2CA_DisconnectReq(lcid);
    return;
  }
  p_lcb->ch_flags |= OBX_L2C_CFG_CFM_DONE;
  obx_l2c_checks_ch_flags(p_lcb);
}

void obx_l2c_disconnect_ind_cback(UINT16 lcid, BOOLEAN ack_needed) {
  // Acknowledged before the lookup, so the peer gets its response even when the channel is no
  // longer mapped.
  if (ack_needed) L2CA_DisconnectRsp(lcid);
  if (tOBX_COMM_CB* p_lcb = obx_lcid_2lcb(lcid)) post_value(p_lcb, OBX_L2C_EVT_CLOSE, 0);
}

void obx_l2c_disconnect_cfm_cback(UINT16 lcid, UINT16) {
  if (tOBX_COMM_CB* p_lcb = obx_lcid_2lcb(lcid)) post_value(p_lcb, OBX_L2C_EVT_CLOSE, 0);
}

// Takes ownership of p_buf: it is freed here for an unknown channel, and otherwise travels by
// pointer in the message, where post frees it if the message cannot be sent.
void obx_l2c_data_ind_cback(UINT16 lcid, BT_HDR* p_buf) {
  tOBX_COMM_CB* p_lcb = obx_lcid_2lcb(lcid);
  if (p_lcb == nullptr) {
    GKI_freebuf(p_buf);
    return;
  }
  OBX_TRACE_DEBUG("obx_l2c_data_ind_cback 0x%x, len:%d, offset:%d", p_buf, p_buf->len, p_buf->offset);
  obx_dump_hex(obx_pkt_data(p_buf), "rsp cback", std::min<UINT16>(p_buf->len, kDumpBytes));
  tOBX_L2C_EVT_MSG msg = {};
  msg.param.p_pkt = p_buf;
  post(p_lcb, OBX_L2C_EVT_DATA_IND, msg);
}

void obx_l2c_congestion_ind_cback(UINT16 lcid, BOOLEAN congested) {
  OBX_TRACE_DEBUG("obx_l2c_congestion_ind_cback lcid:%d, is_congested:%d", lcid, congested);
  if (tOBX_COMM_CB* p_lcb = obx_lcid_2lcb(lcid)) post_value(p_lcb, OBX_L2C_EVT_CONG, congested);
}

// The two tables differ only at the start: the server is told of incoming connections, the client
// of the outcome of its own. The shared callbacks find their side through the channel map. Entries
// go by position, so the null slots must stay.
const L2C_REG_CBACKS kServerCallbacks = {
    obx_l2c_connect_ind_cback, nullptr, nullptr, obx_l2c_config_ind_cback, obx_l2c_config_cfm_cback,
    obx_l2c_disconnect_ind_cback, obx_l2c_disconnect_cfm_cback, nullptr, obx_l2c_data_ind_cback,
    obx_l2c_congestion_ind_cback, nullptr};
const L2C_REG_CBACKS kClientCallbacks = {
    nullptr, obx_l2c_connect_cfm_cback, nullptr, obx_l2c_config_ind_cback, obx_l2c_config_cfm_cback,
    obx_l2c_disconnect_ind_cback, obx_l2c_disconnect_cfm_cback, nullptr, obx_l2c_data_ind_cback,
    obx_l2c_congestion_ind_cback, nullptr};

// Guards each index into l2c_map: the first id maps to entry 0, and OBX_FIRST_LCID +
// OBX_NUM_CHANNEL_MAP is already outside.
bool lcid_in_map(UINT16 lcid) { return lcid >= OBX_FIRST_LCID && lcid < OBX_FIRST_LCID + OBX_NUM_CHANNEL_MAP; }

// A received packet: its code and declared length checked, its scratch area in front of the data.
// FALSE (packet freed) when it cannot be used; `*p_bad_len` tells a length that differs from what
// arrived, which closes the channel.
bool prepare_rx(BT_HDR* p_pkt, bool* p_bad_len) {
  *p_bad_len = false;
  if (p_pkt->offset < OBX_RX_HDR_SIZE) {
    // The scratch area needs room in front of the data; move the data up when the buffer allows.
    const UINT16 shift = static_cast<UINT16>(OBX_RX_HDR_SIZE - p_pkt->offset);
    const UINT32 size = GKI_get_buf_size(p_pkt);
    // Header, scratch area and data must all fit after the move. If they do not, the packet is
    // lost but `*p_bad_len` stays false, so the channel remains open.
    if (BT_HDR_SIZE + OBX_RX_HDR_SIZE + static_cast<UINT32>(p_pkt->len) > size) return false;
    UINT8* p = obx_pkt_data(p_pkt);
    // The old and new places can overlap when the shift is smaller than the data, hence memmove.
    std::memmove(p + shift, p, p_pkt->len);
    p_pkt->offset = OBX_RX_HDR_SIZE;
  }
  // Looked up afresh, because the move above may have changed the offset.
  const UINT8* p = obx_pkt_data(p_pkt);
  // The packet's own length must be exactly what arrived.
  if (p_pkt->len < kPktLenFieldEnd || get16(p + 1) != p_pkt->len) {
    OBX_TRACE_WARNING("Received bad packet len -Disconnecting: %d, got %d", p_pkt->len >= 3 ? get16(p + 1) : 0,
                      p_pkt->len);
    *p_bad_len = true;
    return false;
  }
  tOBX_RX_HDR* p_rx = obx_rx_hdr(p_pkt);
  // Buffers carry old contents, so the scratch area is cleared before its fields are set; the
  // callers fill in sm_evt afterwards.
  std::memset(p_rx, 0, OBX_RX_HDR_SIZE);
  p_rx->code = p[0];
  p_rx->pkt_len = p_pkt->len;
  const UINT32 room = GKI_get_buf_size(p_pkt);
  const UINT32 used = static_cast<UINT32>(p_pkt->offset) + p_pkt->len + BT_HDR_SIZE;
  // From here on layer_specific holds the free bytes behind the data. With a 700-byte buffer, an
  // offset of 20, 300 bytes of data and, say, an 8-byte header, that is 372; the comparison keeps
  // the unsigned subtraction from wrapping.
  p_pkt->layer_specific = room > used ? static_cast<UINT16>(room - used) : 0;
  return true;
}

}  // namespace

// Shared by the connecting and the accepting side, so both ask for the same mode and buffer pools.
void obx_l2c_fill_ertm_info(L2C_ERTM_INFO* p_info) {
  *p_info = {L2CAP_FCR_ERTM_MODE, L2CAP_FCR_CHAN_OPT_ERTM, OBX_USER_POOL_ID, OBX_USER_POOL_ID, OBX_FCR_POOL_ID,
             OBX_FCR_POOL_ID};
}

// A null p_cl registers the server table. For a client the returned PSM is also stored, since
// obx_open_l2c connects with that stored value.
UINT16 obx_register_l2c(tOBX_CL_CB* p_cl, UINT16 psm) {
  if (p_cl == nullptr) return L2CA_Register(psm, &kServerCallbacks);
  p_cl->psm = L2CA_Register(psm, &kClientCallbacks);
  return p_cl->psm;
}

void obx_close_l2c(UINT16 lcid) { L2CA_DisconnectReq(lcid); }

// Turns a channel id into its control block through l2c_map, which holds the owner's handle.
// Returns null for an id outside the map, an unused entry or a handle without a control block; the
// callbacks rely on this to ignore stale channels.
tOBX_COMM_CB* obx_lcid_2lcb(UINT16 lcid) {
  if (!lcid_in_map(lcid)) {
    OBX_TRACE_WARNING("obx_lcid_2lcb: channel id 0x%x out of range", lcid);
    return nullptr;
  }
  const tOBX_HANDLE handle = obx_cb.l2c_map[lcid - OBX_FIRST_LCID];
  const tOBX_HANDLE masked = static_cast<tOBX_HANDLE>(handle & 0xFF);
  OBX_TRACE_DEBUG("obx_lcid_2lcb lcid:0x%x obx_handle:0x%x obx_mskd_handle:0x%x", lcid, handle, masked);
  // Zero marks an entry that no connection uses.
  if (handle == 0) return nullptr;
  if (handle & OBX_CL_HANDLE_MASK) {
    tOBX_CL_CB* p_cb = obx_cl_get_cb(handle);
    return p_cb != nullptr ? &p_cb->ll_cb : nullptr;
  }
  // For a server handle the low byte is the server number and the bits above it are traced as the
  // session index: 0x0203 would be server 3, index 2.
  if (masked > OBX_NUM_SERVERS) return nullptr;
  tOBX_SR_SESS_CB* p_scb = obx_sr_get_scb(handle);
  if (p_scb == nullptr) return nullptr;
  OBX_TRACE_DEBUG("p_lcb lcid:0x%x sess_ind:%d, sr_sess[%d]", lcid, (handle >> 8), p_scb - obx_cb.sr_sess);
  return &p_scb->ll_cb;
}

// Starts a client connection and returns before it is up. Success means only that the request went
// out; obx_l2c_connect_cfm_cback carries on from there. The PSM must already have been stored by
// obx_register_l2c.
tOBX_STATUS obx_open_l2c(tOBX_CL_CB* p_cb, const BD_ADDR bd_addr) {
  tOBX_COMM_CB* p_lcb = &p_cb->ll_cb;
  OBX_TRACE_DEBUG("obx_open_l2c rxmtu:%d, cbmtu:%d", p_lcb->rx_mtu, OBX_MAX_MTU);
  obx_free_buf(p_lcb);
  // Done before connecting, because fill_cfg later offers this value to the peer.
  p_lcb->rx_mtu = std::clamp<UINT16>(p_lcb->rx_mtu, OBX_MIN_MTU, OBX_MAX_MTU);
  bdaddr_copy(p_cb->peer_addr, bd_addr);
  L2C_ERTM_INFO info;
  obx_l2c_fill_ertm_info(&info);
  const UINT16 lcid = L2CA_ErtmConnectReq(p_cb->psm, bd_addr, &info);
  OBX_TRACE_DEBUG("obx_open_l2c rxmtu:%d, lcid:%d, l2c.handle:0x%x", p_lcb->rx_mtu, lcid, p_lcb->handle);
  if (lcid == 0) return OBX_NO_RESOURCES;
  if (!lcid_in_map(lcid)) {
    OBX_TRACE_WARNING("obx_open_l2c: channel id 0x%x outside the channel map", lcid);
    // L2CAP has already allocated this channel, so it must be given back: without a map entry no
    // callback could find its owner.
    L2CA_DisconnectReq(lcid);
    return OBX_NO_RESOURCES;
  }
  p_lcb->id = lcid;
  p_lcb->ch_state = OBX_CH_CONN;
  // Flags left from an earlier connection would let this one open before its own steps are done.
  p_lcb->ch_flags = 0;
  p_lcb->cong = TRUE;  // nothing goes out before the channel opens
  // From now on the callbacks can find this control block by channel id.
  obx_cb.l2c_map[lcid - OBX_FIRST_LCID] = p_lcb->handle;
  p_lcb->p_close_fn = obx_close_l2c;
  p_lcb->p_send_fn = obx_l2c_snd_msg;
  return OBX_SUCCESS;
}

// Sends the pending packet, if there is one. FALSE means the channel is congested and the packet
// still waits in p_txmsg; TRUE means nothing is left pending, including when there was nothing to
// send.
BOOLEAN obx_l2c_snd_msg(tOBX_COMM_CB* p_lcb) {
  if (p_lcb->cong) return FALSE;
  BT_HDR* p_pkt = p_lcb->p_txmsg;
  if (p_pkt == nullptr) return TRUE;
  OBX_TRACE_DEBUG("obx_l2c_snd_msg len:%d, offset:0x%x", p_pkt->len, p_pkt->offset);
  obx_stop_timer(&p_lcb->tle);
  obx_start_timer(p_lcb);  // while the packet still tells whether it is a Disconnect
  // The write hands the buffer over to L2CAP, so the pointer is dropped first and cannot be used
  // again.
  p_lcb->p_txmsg = nullptr;
  if (L2CA_DataWrite(p_lcb->id, p_pkt) == L2CAP_DW_CONGESTED) {
    OBX_TRACE_DEBUG("obx_l2c_snd_msg congested");
    // This packet was still taken by L2CAP, so the result stays TRUE; only the next send is held
    // back, until a CONG message clears the flag.
    p_lcb->cong = TRUE;
  }
  return TRUE;
}

void obx_cl_proc_l2c_evt(void* p_data) {
  const auto* p_msg = static_cast<const tOBX_L2C_EVT_MSG*>(p_data);
  tOBX_COMM_CB* p_lcb = p_msg->p_lcb;
  tOBX_CL_CB* p_cb = obx_cl_cb_by_lcb(p_lcb);
  // The connection may have gone away while the message was queued. A data message still owns its
  // packet, which has to be freed here.
  if (p_cb == nullptr || p_lcb->handle == 0) {
    if (p_msg->type == OBX_L2C_EVT_DATA_IND) GKI_freebuf(p_msg->param.p_pkt);
    return;
  }
  switch (p_msg->type) {
    case OBX_L2C_EVT_CONG:
      // Updated before the event, so that a send made while the state machine handles it sees the
      // new value. The event is the same for congestion starting and ending.
      p_lcb->cong = p_msg->param.value[0] != 0;
      obx_sm_seams.csm_event(p_cb, OBX_FCS_SET_CEVT, nullptr);
      break;
    case OBX_L2C_EVT_CLOSE:
      obx_sm_seams.csm_event(p_cb, OBX_PORT_CLOSE_CEVT, nullptr);
      break;
    case OBX_L2C_EVT_DATA_IND: {
      BT_HDR* p_pkt = p_msg->param.p_pkt;
      bool bad_len = false;
      if (!prepare_rx(p_pkt, &bad_len)) {
        GKI_freebuf(p_pkt);
        // Only a wrong length closes the channel; a packet that lacked room for the scratch area
        // is just dropped.
        if (bad_len) L2CA_DisconnectReq(p_lcb->id);
        break;
      }
      tOBX_RX_HDR* p_rx = obx_rx_hdr(p_pkt);
      p_rx->sm_evt = obx_verify_response(p_rx->code);
      OBX_TRACE_DEBUG("obx_cl_proc_l2c_evt event:0x%x/0x%x state:%d srm:0x%x", p_rx->code, p_rx->sm_evt,
                      p_cb->state, p_cb->srm);
      if (p_rx->sm_evt == OBX_BAD_SM_EVT) {
        OBX_TRACE_ERROR("bad SM event");
        GKI_freebuf(p_pkt);
        break;
      }
      // The header's event field is reused to carry the packet kind to the code that processes it.
      p_pkt->event = OBX_KIND_PUT_RSP;
      // A packet goes straight to processing only if nothing older is waiting, which keeps arrival
      // order, and if OBX_SRM_NO_RESP is not set.
      if (!GKI_queue_is_empty(&p_lcb->rx_q) || (p_cb->srm & OBX_SRM_NO_RESP)) {
        obx_queue_rx(p_lcb, p_pkt);
        OBX_TRACE_DEBUG("obx_cl_proc_l2c_evt rx_q.count:%d, stopped:%d state:%d", p_lcb->rx_q.count, p_lcb->stopped,
                        p_cb->state);
      } else {
        obx_sm_seams.cl_proc_pkt(p_cb, p_pkt);
      }
      break;
    }
    default:
      break;
  }
}

void obx_sr_proc_l2c_evt(void* p_data) {
  const auto* p_msg = static_cast<const tOBX_L2C_EVT_MSG*>(p_data);
  tOBX_COMM_CB* p_lcb = p_msg->p_lcb;
  // Handled ahead of the session lookup, because this message carries the shared server block,
  // which belongs to no session.
  if (p_msg->type == OBX_L2C_EVT_CONN_IND) {
    const tOBX_L2C_IND& ind = p_msg->param.conn_ind;
    L2C_ERTM_INFO info;
    obx_l2c_fill_ertm_info(&info);
    tOBX_SR_SESS_CB* p_scb = obx_sr_get_l2c_scb(ind.psm);
    tOBX_SR_CB* p_cb = obx_sr_cb_by_psm(ind.psm);
    // Without a free session, a server for the PSM or a map entry the connection is refused, and
    // the peer is told so.
    if (p_scb == nullptr || p_cb == nullptr || !lcid_in_map(ind.lcid)) {
      L2CA_ErtmConnectRsp(ind.bd_addr, ind.id, ind.lcid, L2CAP_CONN_NO_RESOURCES, 0, &info);
      return;
    }
    p_scb->state = OBX_SS_NOT_CONNECTED;
    bdaddr_copy(p_scb->peer_addr, ind.bd_addr);
    bdaddr_copy(p_scb->param.conn.peer_addr, ind.bd_addr);
    if (!L2CA_ErtmConnectRsp(ind.bd_addr, ind.id, ind.lcid, L2CAP_CONN_OK, 0, &info)) return;
    tOBX_COMM_CB* p_scl = &p_scb->ll_cb;
    p_scl->id = ind.lcid;
    // Must be in place before the configuration request, or the configuration callbacks could not
    // find the session.
    obx_cb.l2c_map[ind.lcid - OBX_FIRST_LCID] = p_scl->handle;
    OBX_TRACE_DEBUG("l2c_map[%d]=0x%x", ind.lcid - OBX_FIRST_LCID, p_scl->handle);
    p_scl->ch_state = OBX_CH_CFG;
    p_scl->ch_flags = OBX_L2C_SEC_CMPL;  // the acceptor's security is L2CAP's business
    // Holds back sending until the CONG message posted at channel opening clears it.
    p_scl->cong = TRUE;
    L2C_CFG_INFO cfg;
    fill_cfg(p_scl, &cfg);
    L2CA_ConfigReq(ind.lcid, &cfg);
    return;
  }
  tOBX_SR_SESS_CB* p_scb = obx_sr_scb_by_lcb(p_lcb);
  if (p_scb == nullptr || p_lcb->handle == 0) {
    if (p_msg->type == OBX_L2C_EVT_DATA_IND) GKI_freebuf(p_msg->param.p_pkt);
    return;
  }
  switch (p_msg->type) {
    case OBX_L2C_EVT_CONG:
      p_lcb->cong = p_msg->param.value[0] != 0;
      obx_sm_seams.ssm_event(p_scb, OBX_FCS_SET_SEVT, nullptr);
      break;
    case OBX_L2C_EVT_CLOSE:
      obx_sm_seams.ssm_event(p_scb, OBX_PORT_CLOSE_SEVT, nullptr);
      break;
    case OBX_L2C_EVT_DATA_IND: {
      BT_HDR* p_pkt = p_msg->param.p_pkt;
      OBX_TRACE_DEBUG("obx_sr_proc_l2c_evt len:%d, offset:%d", p_pkt->len, p_pkt->offset);
      obx_dump_hex(obx_pkt_data(p_pkt), "rsp evt", std::min<UINT16>(p_pkt->len, kDumpBytes));
      bool bad_len = false;
      if (!prepare_rx(p_pkt, &bad_len)) {
        GKI_freebuf(p_pkt);
        // Unlike the client, which disconnects directly, the server reports a bad length to its
        // state machine as a closed port.
        if (bad_len) obx_sm_seams.ssm_event(p_scb, OBX_PORT_CLOSE_SEVT, nullptr);
        break;
      }
      tOBX_RX_HDR* p_rx = obx_rx_hdr(p_pkt);
      UINT16 kind = OBX_KIND_HDRS;
      // Yields the state machine event and may replace the default kind, which then goes into the
      // packet's event field.
      p_rx->sm_evt = obx_verify_request(p_rx->code, &kind);
      if (p_rx->sm_evt == OBX_BAD_SM_EVT) {
        OBX_TRACE_ERROR("bad opcode:0x%x disconnect now", p_rx->code);
        GKI_freebuf(p_pkt);
        obx_sm_seams.ssm_event(p_scb, OBX_TX_EMPTY_SEVT, nullptr);
        break;
      }
      p_pkt->event = kind;
      OBX_TRACE_DEBUG("opcode:0x%x event:%d sm_evt:%d", p_rx->code, kind, p_rx->sm_evt);
      // The same rule as on the client side: direct processing only with an empty queue and no
      // OBX_SRM_NO_RESP, otherwise the packet joins the queue behind the older ones.
      if (GKI_queue_is_empty(&p_lcb->rx_q) && (p_scb->srm & OBX_SRM_NO_RESP) == 0) {
        obx_sm_seams.sr_proc_pkt(p_scb, p_pkt);
      } else {
        obx_queue_rx(p_lcb, p_pkt);
        OBX_TRACE_DEBUG("obx_sr_proc_l2c_evt stopped:%d state:%d rx_q.count:%d, srm:0x%x", p_lcb->stopped,
                        p_scb->state, p_lcb->rx_q.count, p_scb->srm);
      }
      break;
    }
    // Posted by obx_post_srm_get_resume: the application gets a GET request event with no packet,
    // and of the parameters only the session number is filled in.
    case OBX_L2C_EVT_RESUME: {
      const tOBX_SR_CB* p_cb = obx_sr_get_cb(p_scb->handle);
      if (p_cb != nullptr && p_cb->p_cback != nullptr) {
        tOBX_EVT_PARAM param = {};
        param.ssn = p_scb->ssn;
        p_cb->p_cback(p_lcb->handle, OBX_GET_REQ_EVT, param, nullptr);
      }
      break;
    }
    default:
      break;
  }
}
