// BNEP's connection blocks, the control messages it builds and the ones it receives, the filters
// and the security check of the setup.
#include <cstring>

#include "stack/bnep/bnep_int.h"
#include "stack/btm/btm_sec_int.h"
#include "stack/btu/btu.h"

namespace {

// Leaves room in front of the message for the headers that the layers below prepend.
constexpr UINT16 kCtrlOffset = L2CAP_MIN_OFFSET;
const BD_ADDR kZeroAddr = {};

// Writes high byte first whatever the host's byte order, and returns the position after the value
// so that calls can be chained. 0x0800 becomes 08 00.
UINT8* Put16(UINT8* p, UINT16 v) {
  p[0] = static_cast<UINT8>(v >> 8);
  p[1] = static_cast<UINT8>(v);
  return p + 2;
}

// Writes 2, 4 or 16 bytes as uuid.len says; any length other than 2 or 4 is treated as 16. The
// caller must have that much room. A 4-byte 0x00001115 goes out as 00 00 11 15, while 128-bit
// values are already kept in wire order and are copied as they are.
UINT8* PutUuid(UINT8* p, const tBT_UUID& uuid) {
  if (uuid.len == 2) return Put16(p, uuid.uu.uuid16);
  if (uuid.len == 4) {
    p = Put16(p, static_cast<UINT16>(uuid.uu.uuid32 >> 16));
    return Put16(p, static_cast<UINT16>(uuid.uu.uuid32));
  }
  std::memcpy(p, uuid.uu.uuid128, MAX_UUID_SIZE);
  return p + MAX_UUID_SIZE;
}

// The caller must have checked that len is 2, 4 or MAX_UUID_SIZE and that p holds that many bytes,
// because every other length ends in the 16-byte copy.
void ReadUuid(const UINT8* p, UINT8 len, tBT_UUID* p_uuid) {
  *p_uuid = {};
  p_uuid->len = len;
  if (len == 2) {
    p_uuid->uu.uuid16 = static_cast<UINT16>((p[0] << 8) | p[1]);
  } else if (len == 4) {
    p_uuid->uu.uuid32 = (static_cast<UINT32>(p[0]) << 24) | (static_cast<UINT32>(p[1]) << 16) |
                        (static_cast<UINT32>(p[2]) << 8) | p[3];
  } else {
    std::memcpy(p_uuid->uu.uuid128, p, MAX_UUID_SIZE);
  }
}

// A control message: packet type, then `body`.
void SendControl(tBNEP_CONN* p_bcb, const UINT8* p_body, UINT16 len) {
  // Without a buffer the message is dropped and callers are not told, so they carry on as if it
  // had been sent.
  auto* p_buf = static_cast<BT_HDR*>(GKI_getpoolbuf(BNEP_POOL_ID));
  if (p_buf == nullptr) {
    BNEP_TRACE_ERROR("BNEP - not able to send control message, no buffer");
    return;
  }
  p_buf->offset = kCtrlOffset;
  p_buf->event = 0;
  p_buf->layer_specific = 0;
  // The payload starts `offset` bytes after the BT_HDR itself, not directly behind it.
  UINT8* p = reinterpret_cast<UINT8*>(p_buf + 1) + p_buf->offset;
  *p++ = BNEP_FRAME_CONTROL;
  std::memcpy(p, p_body, len);
  // The extra byte is the packet type: a 3-byte response body gives a length of 4.
  p_buf->len = static_cast<UINT16>(len + 1);
  // Ownership of the buffer passes on here; it must not be touched or freed afterwards.
  bnepu_check_send_packet(p_bcb, p_buf);
}

// Setup and filter responses share one layout, the message code and then a 16-bit result, so this
// one builder serves them all.
void SendResponse(tBNEP_CONN* p_bcb, UINT8 msg, UINT16 code) {
  UINT8 body[3] = {msg};
  Put16(body + 1, code);
  SendControl(p_bcb, body, sizeof(body));
}

// BNEP_FLAGS_CONN_COMPLETED stays set while a later setup exchange moves con_state away from
// connected, so filter messages are still accepted during a role change.
bool ConnectedOrRoleChange(const tBNEP_CONN* p_bcb) {
  return p_bcb->con_state == BNEP_STATE_CONNECTED || (p_bcb->con_flags & BNEP_FLAGS_CONN_COMPLETED);
}

// Undoes a failed role change: the link stays up with the roles it had. It relies on the prv_
// UUIDs having been saved before src_uuid and dst_uuid were overwritten.
void RestorePrevious(tBNEP_CONN* p_bcb) {
  p_bcb->con_state = BNEP_STATE_CONNECTED;
  p_bcb->src_uuid = p_bcb->prv_src_uuid;
  p_bcb->dst_uuid = p_bcb->prv_dst_uuid;
}

void ReportState(tBNEP_CONN* p_bcb, UINT8 result, bool is_role_change) {
  if (bnep_cb.p_conn_state_cb != nullptr)
    bnep_cb.p_conn_state_cb(p_bcb->handle, p_bcb->rem_bda, result, is_role_change ? TRUE : FALSE);
}

// Handles a peer's setup request, either for a new connection or as a role change on an open one.
// A request that passes the checks only starts the security check; the answer to the peer follows
// from bnep_sec_check_complete or later.
void SetupRequest(tBNEP_CONN* p_bcb, UINT8 uuid_len, const UINT8* p_uuids) {
  const UINT8 state = p_bcb->con_state;
  if (state != BNEP_STATE_CONN_SETUP && state != BNEP_STATE_SEC_CHECKING && state != BNEP_STATE_CONNECTED) {
    BNEP_TRACE_ERROR("BNEP - setup request in bad state %d", state);
    SendResponse(p_bcb, BNEP_SETUP_CONNECTION_RESPONSE_MSG, BNEP_SETUP_CONN_NOT_ALLOWED);
    return;
  }
  // The first request is still being worked on and will get its own answer, so a repeat is dropped
  // without a response.
  if (p_bcb->con_flags & BNEP_FLAGS_SETUP_RCVD) {
    BNEP_TRACE_ERROR("BNEP - Duplicate Setup message received while doing security check");
    return;
  }
  // While our own request is outstanding the peer may not send one. Once connected, either side
  // may ask for a role change, whoever opened the link.
  if (state != BNEP_STATE_CONNECTED && (p_bcb->con_flags & BNEP_FLAGS_IS_ORIG)) {
    BNEP_TRACE_ERROR("BNEP - setup request when we are originator");
    SendResponse(p_bcb, BNEP_SETUP_CONNECTION_RESPONSE_MSG, BNEP_SETUP_CONN_NOT_ALLOWED);
    return;
  }
  // Must happen before ReadUuid overwrites the pair, since both the comparison below and
  // RestorePrevious need the old values.
  if (state == BNEP_STATE_CONNECTED) {
    p_bcb->prv_src_uuid = p_bcb->src_uuid;
    p_bcb->prv_dst_uuid = p_bcb->dst_uuid;
  }
  // Checked before the UUIDs are read, so a rejected length leaves the current roles untouched.
  if (uuid_len != 2 && uuid_len != 4 && uuid_len != MAX_UUID_SIZE) {
    BNEP_TRACE_ERROR("BNEP - Bad UID len %d in ConnReq", uuid_len);
    SendResponse(p_bcb, BNEP_SETUP_CONNECTION_RESPONSE_MSG, BNEP_SETUP_INVALID_UUID_SIZE);
    return;
  }
  // The request names the destination (ours) first, then the source (the peer's).
  ReadUuid(p_uuids, uuid_len, &p_bcb->src_uuid);
  // The second UUID starts right after the first: with uuid_len 2, the source is at bytes 2 and 3.
  ReadUuid(p_uuids + uuid_len, uuid_len, &p_bcb->dst_uuid);
  // A repeat of the roles already in force is confirmed at once, without a new security check or a
  // report to the application. This shortcut covers 2-byte UUIDs; longer ones take the full path.
  if (state == BNEP_STATE_CONNECTED && uuid_len == 2 && bnepu_same_uuid(p_bcb->src_uuid, p_bcb->prv_src_uuid) &&
      bnepu_same_uuid(p_bcb->dst_uuid, p_bcb->prv_dst_uuid)) {
    SendResponse(p_bcb, BNEP_SETUP_CONNECTION_RESPONSE_MSG, BNEP_SETUP_CONN_OK);
    return;
  }
  p_bcb->con_flags |= BNEP_FLAGS_SETUP_RCVD;
  // Set before the check starts because bnep_sec_check_complete ignores results that arrive in
  // another state.
  p_bcb->con_state = BNEP_STATE_SEC_CHECKING;
  BNEP_TRACE_EVENT("BNEP initiating security check for incoming call for uuid 0x%x", bnepu_uuid16(p_bcb->src_uuid));
  bnep_start_security(p_bcb, false);
}

// Takes the peer's answer to our setup request. It counts only in BNEP_STATE_CONN_SETUP and on the
// originating side, so a stray or late answer cannot change an established link.
void SetupResponse(tBNEP_CONN* p_bcb, UINT16 code) {
  if (p_bcb->con_state != BNEP_STATE_CONN_SETUP) {
    BNEP_TRACE_ERROR("BNEP - setup response in bad state %d", p_bcb->con_state);
    return;
  }
  if (!(p_bcb->con_flags & BNEP_FLAGS_IS_ORIG)) {
    BNEP_TRACE_ERROR("BNEP - setup response when we are not originator");
    return;
  }
  if (code == BNEP_SETUP_CONN_OK) {
    bnep_connected(p_bcb);
    return;
  }
  // Codes without a result of their own, such as BNEP_SETUP_CONN_NOT_ALLOWED, are reported as the
  // general BNEP_CONN_FAILED.
  const UINT8 result = code == BNEP_SETUP_INVALID_DEST_UUID  ? BNEP_CONN_FAILED_DST_UUID
                       : code == BNEP_SETUP_INVALID_SRC_UUID ? BNEP_CONN_FAILED_SRC_UUID
                       : code == BNEP_SETUP_INVALID_UUID_SIZE ? BNEP_CONN_FAILED_UUID_SIZE
                                                              : BNEP_CONN_FAILED;
  // A refused role change is not fatal: the old roles come back and the link stays. Only a refused
  // first setup goes on to disconnect.
  if (p_bcb->con_flags & BNEP_FLAGS_CONN_COMPLETED) {
    BNEP_TRACE_EVENT("BNEP - role change response is %d", code);
    RestorePrevious(p_bcb);
    btu_stop_timer(&p_bcb->conn_tle);
    ReportState(p_bcb, result, true);
    return;
  }
  BNEP_TRACE_ERROR("BNEP - setup response %d is not OK", code);
  L2CA_DisconnectReq(p_bcb->l2cap_cid);
  // Reported before the release, while the block still counts as in use and its handle cannot go
  // to another connection.
  ReportState(p_bcb, result, false);
  bnepu_release_bcb(p_bcb);
}

// Replaces the protocol ranges the peer wants to receive, which bnep_is_packet_allowed later
// applies to outgoing packets. The new set is taken whole or not at all.
void PeerProtocolFilters(tBNEP_CONN* p_bcb, const UINT8* p_filters, UINT16 len) {
  if (!ConnectedOrRoleChange(p_bcb)) {
    BNEP_TRACE_DEBUG("BNEP received filter set from peer when there is no connection");
    return;
  }
  // Each range is two 16-bit values, start and end, so 8 bytes make two ranges and 6 bytes are
  // refused.
  if (len % 4 != 0) {
    BNEP_TRACE_EVENT("BNEP - bad filter len: %d", len);
    SendResponse(p_bcb, BNEP_FILTER_NET_TYPE_RESPONSE_MSG, BNEP_FILTER_CRL_BAD_RANGE);
    return;
  }
  const UINT16 count = static_cast<UINT16>(len / 4);
  if (count > BNEP_MAX_PROT_FILTERS) {
    SendResponse(p_bcb, BNEP_FILTER_NET_TYPE_RESPONSE_MSG, BNEP_FILTER_CRL_MAX_REACHED);
    return;
  }
  // Ranges are collected in local arrays first, so a bad one in the middle of the list leaves the
  // stored filters as they were.
  UINT16 start[BNEP_MAX_PROT_FILTERS], end[BNEP_MAX_PROT_FILTERS];
  BnepReader rd(p_filters, len);
  for (UINT16 i = 0; i < count; ++i) {
    start[i] = rd.U16();
    end[i] = rd.U16();
    if (end[i] < start[i]) {
      SendResponse(p_bcb, BNEP_FILTER_NET_TYPE_RESPONSE_MSG, BNEP_FILTER_CRL_BAD_RANGE);
      return;
    }
  }
  // The application gets the ranges as they came in the message, in wire order, with TRUE marking
  // them as set by the peer.
  if (bnep_cb.p_filter_ind_cb != nullptr) bnep_cb.p_filter_ind_cb(p_bcb->handle, TRUE, BNEP_SUCCESS, len, p_filters);
  std::memcpy(p_bcb->rcvd_prot_filter_start, start, sizeof(start));
  std::memcpy(p_bcb->rcvd_prot_filter_end, end, sizeof(end));
  // A count of zero is valid and removes the filtering, since bnep_is_packet_allowed checks
  // protocols only when this is above zero.
  p_bcb->rcvd_num_filters = count;
  SendResponse(p_bcb, BNEP_FILTER_NET_TYPE_RESPONSE_MSG, BNEP_FILTER_CRL_OK);
}

// The multicast counterpart of PeerProtocolFilters, with address pairs of 2 * BD_ADDR_LEN bytes.
// An empty list lifts the restriction.
void PeerMulticastFilters(tBNEP_CONN* p_bcb, const UINT8* p_filters, UINT16 len) {
  if (!ConnectedOrRoleChange(p_bcb)) {
    BNEP_TRACE_DEBUG("BNEP received multicast filter set from peer when there is no connection");
    return;
  }
  constexpr UINT16 kRangeLen = 2 * BD_ADDR_LEN;
  if (len % kRangeLen != 0) {
    BNEP_TRACE_EVENT("BNEP - bad filter len: %d", len);
    SendResponse(p_bcb, BNEP_FILTER_MULTI_ADDR_RESPONSE_MSG, BNEP_FILTER_CRL_BAD_RANGE);
    return;
  }
  if (len > BNEP_MAX_MULTI_FILTERS * kRangeLen) {
    BNEP_TRACE_EVENT("BNEP - Too many filters");
    SendResponse(p_bcb, BNEP_FILTER_MULTI_ADDR_RESPONSE_MSG, BNEP_FILTER_CRL_MAX_REACHED);
    return;
  }
  const UINT16 count = static_cast<UINT16>(len / kRangeLen);
  // Every range is checked before the first is stored, so a refusal keeps the old filters. memcmp
  // orders the addresses by their first differing byte, which matches their numeric order on the
  // wire.
  for (UINT16 i = 0; i < count; ++i) {
    const UINT8* p = p_filters + i * kRangeLen;
    if (std::memcmp(p, p + BD_ADDR_LEN, BD_ADDR_LEN) > 0) {
      SendResponse(p_bcb, BNEP_FILTER_MULTI_ADDR_RESPONSE_MSG, BNEP_FILTER_CRL_BAD_RANGE);
      return;
    }
  }
  p_bcb->rcvd_mcast_filters = 0;
  for (UINT16 i = 0; i < count; ++i) {
    const UINT8* p = p_filters + i * kRangeLen;
    // The all-zero range stands for "no multicast at all".
    if (std::memcmp(p, kZeroAddr, BD_ADDR_LEN) == 0 && std::memcmp(p + BD_ADDR_LEN, kZeroAddr, BD_ADDR_LEN) == 0) {
      // Overrides the ranges already counted, wherever in the list the all-zero one stands, and
      // makes the rest irrelevant.
      p_bcb->rcvd_mcast_filters = BNEP_BLOCK_ALL_MULTICAST;
      break;
    }
    std::memcpy(p_bcb->rcvd_mcast_filter_start[i], p, BD_ADDR_LEN);
    std::memcpy(p_bcb->rcvd_mcast_filter_end[i], p + BD_ADDR_LEN, BD_ADDR_LEN);
    p_bcb->rcvd_mcast_filters++;
  }
  BNEP_TRACE_EVENT("BNEP multicast filters %d", p_bcb->rcvd_mcast_filters);
  SendResponse(p_bcb, BNEP_FILTER_MULTI_ADDR_RESPONSE_MSG, BNEP_FILTER_CRL_OK);
  if (bnep_cb.p_mfilter_ind_cb != nullptr) bnep_cb.p_mfilter_ind_cb(p_bcb->handle, TRUE, BNEP_SUCCESS, len, p_filters);
}

// Ends the wait for the peer's answer to filters we sent. The two filter kinds have separate
// pending flags, so an answer to one does not complete the other.
void FilterResponse(tBNEP_CONN* p_bcb, UINT8 pending_flag, UINT16 code) {
  if (!ConnectedOrRoleChange(p_bcb)) return;
  if (!(p_bcb->con_flags & pending_flag)) {
    BNEP_TRACE_ERROR(pending_flag == BNEP_FLAGS_FILTER_RESP_PEND
                         ? "BNEP - filter response when not expecting"
                         : "BNEP - multicast filter response when not expecting");
    return;
  }
  btu_stop_timer(&p_bcb->conn_tle);
  // Cleared before the callback runs, so a second answer to the same request is rejected as
  // unexpected.
  p_bcb->con_flags &= static_cast<UINT8>(~pending_flag);
  p_bcb->re_transmits = 0;
  tBNEP_FILTER_IND_CB* p_cb =
      pending_flag == BNEP_FLAGS_FILTER_RESP_PEND ? bnep_cb.p_filter_ind_cb : bnep_cb.p_mfilter_ind_cb;
  // FALSE marks this as the result of our own request; no ranges come with it, hence length 0 and
  // a null pointer.
  if (p_cb != nullptr) p_cb(p_bcb->handle, FALSE, code != BNEP_FILTER_CRL_OK ? BNEP_SET_FILTER_FAIL : BNEP_SUCCESS, 0, nullptr);
}

}  // namespace

// ----- Blocks ------------------------------------------------------------------------------------

tBNEP_CONN* bnepu_find_bcb_by_cid(UINT16 cid) {
  // Idle blocks must be skipped: a released block has cid 0 and would otherwise match a search for
  // 0.
  for (tBNEP_CONN& b : bnep_cb.bcb)
    if (b.con_state != BNEP_STATE_IDLE && b.l2cap_cid == cid) return &b;
  return nullptr;
}

// The state test matters here because bnepu_release_bcb leaves rem_bda in place, so a free block
// can still hold the address of its last peer.
tBNEP_CONN* bnepu_find_bcb_by_bd_addr(const BD_ADDR bd_addr) {
  for (tBNEP_CONN& b : bnep_cb.bcb)
    if (b.con_state != BNEP_STATE_IDLE && std::memcmp(b.rem_bda, bd_addr, BD_ADDR_LEN) == 0) return &b;
  return nullptr;
}

// Takes the first idle block, or returns null when all are in use. The caller must give it a
// non-idle con_state, as only that marks it as taken.
tBNEP_CONN* bnepu_allocate_bcb(const BD_ADDR bd_addr) {
  for (int i = 0; i < BNEP_MAX_CONNECTIONS; ++i) {
    tBNEP_CONN& b = bnep_cb.bcb[i];
    if (b.con_state != BNEP_STATE_IDLE) continue;
    // Wipes what the last connection left behind, such as filters, UUIDs and counters.
    b = {};
    GKI_init_queue(&b.xmit_q);
    std::memcpy(b.rem_bda, bd_addr, BD_ADDR_LEN);
    // Handles are the array index plus one, so block 0 has handle 1 and 0 is never valid.
    // bnepu_bcb_of_handle reverses this.
    b.handle = static_cast<UINT16>(i + 1);
    b.conn_tle.param = reinterpret_cast<uintptr_t>(&b);
    return &b;
  }
  return nullptr;
}

// Checks only the range. The block returned may be idle, so callers have to look at con_state
// themselves.
tBNEP_CONN* bnepu_bcb_of_handle(UINT16 handle) {
  if (handle < 1 || handle > BNEP_MAX_CONNECTIONS) return nullptr;
  return &bnep_cb.bcb[handle - 1];
}

// Frees everything the block owns and makes it available again. It does not close the L2CAP
// channel; callers that need that must do so first, because l2cap_cid is cleared here.
void bnepu_release_bcb(tBNEP_CONN* p_bcb) {
  btu_stop_timer(&p_bcb->conn_tle);
  if (p_bcb->p_pending_data != nullptr) GKI_freebuf(p_bcb->p_pending_data);
  p_bcb->p_pending_data = nullptr;
  while (void* p = GKI_dequeue(&p_bcb->xmit_q)) GKI_freebuf(p);
  p_bcb->con_state = BNEP_STATE_IDLE;
  p_bcb->con_flags = 0;
  p_bcb->l2cap_cid = 0;
}

// The timer's param carries the block's address, so that the expiry can be traced back to its
// connection.
void bnepu_start_timer(tBNEP_CONN* p_bcb, UINT32 seconds) {
  p_bcb->conn_tle.param = reinterpret_cast<uintptr_t>(p_bcb);
  btu_start_timer(&p_bcb->conn_tle, BTU_TTYPE_BNEP, seconds);
}

// For a 128-bit UUID this takes bytes 2 and 3, where the short value sits in the Bluetooth base
// form: 00 00 11 15 ... gives 0x1115. A 4-byte UUID is returned in full, not cut to 16 bits.
UINT32 bnepu_uuid16(const tBT_UUID& uuid) {
  if (uuid.len == 2) return uuid.uu.uuid16;
  if (uuid.len == 4) return uuid.uu.uuid32;
  return static_cast<UINT32>((uuid.uu.uuid128[2] << 8) | uuid.uu.uuid128[3]);
}

// Different lengths never match, even for the same service: 0x1115 in 2 bytes and 0x00001115 in 4
// are unequal.
bool bnepu_same_uuid(const tBT_UUID& a, const tBT_UUID& b) {
  if (a.len != b.len) return false;
  if (a.len == 2) return a.uu.uuid16 == b.uu.uuid16;
  if (a.len == 4) return a.uu.uuid32 == b.uu.uuid32;
  return std::memcmp(a.uu.uuid128, b.uu.uuid128, MAX_UUID_SIZE) == 0;
}

// ----- Sending -----------------------------------------------------------------------------------

void bnepu_check_send_packet(tBNEP_CONN* p_bcb, BT_HDR* p_buf) {
  // Takes ownership of p_buf in every case: it is queued or dropped while the channel is
  // congested, and otherwise handed to L2CAP. Callers do not learn which.
  if (p_bcb->con_flags & BNEP_FLAGS_L2CAP_CONGESTED) {
    if (p_bcb->xmit_q.count >= BNEP_MAX_XMITQ_DEPTH) {
      BNEP_TRACE_EVENT("BNEP - congested, dropping buf, CID: 0x%x", p_bcb->l2cap_cid);
      GKI_freebuf(p_buf);
    } else {
      GKI_enqueue(&p_bcb->xmit_q, p_buf);
    }
    return;
  }
  L2CA_DataWrite(p_bcb->l2cap_cid, p_buf);
}

// Builds the setup request with the destination UUID before the source. One length byte covers
// both, so dst_uuid and src_uuid must have the same length. With 2-byte UUIDs the body is 6 bytes.
void bnep_send_conn_req(tBNEP_CONN* p_bcb) {
  UINT8 body[2 + 2 * MAX_UUID_SIZE];
  UINT8* p = body;
  *p++ = BNEP_SETUP_CONNECTION_REQUEST_MSG;
  *p++ = static_cast<UINT8>(p_bcb->dst_uuid.len);
  p = PutUuid(p, p_bcb->dst_uuid);
  p = PutUuid(p, p_bcb->src_uuid);
  SendControl(p_bcb, body, static_cast<UINT16>(p - body));
}

void bnep_send_conn_responce(tBNEP_CONN* p_bcb, UINT16 resp_code) {
  SendResponse(p_bcb, BNEP_SETUP_CONNECTION_RESPONSE_MSG, resp_code);
}

void bnep_send_command_not_understood(tBNEP_CONN* p_bcb, UINT8 cmd_code) {
  const UINT8 body[2] = {BNEP_CONTROL_COMMAND_NOT_UNDERSTOOD, cmd_code};
  SendControl(p_bcb, body, sizeof(body));
}

// sent_num_filters must not exceed BNEP_MAX_PROT_FILTERS, which sizes the body. Two ranges give a
// length field of 8 and a body of 11 bytes.
void bnepu_send_peer_our_filters(tBNEP_CONN* p_bcb) {
  UINT8 body[3 + 4 * BNEP_MAX_PROT_FILTERS];
  UINT8* p = body;
  *p++ = BNEP_FILTER_NET_TYPE_SET_MSG;
  p = Put16(p, static_cast<UINT16>(4 * p_bcb->sent_num_filters));
  for (UINT16 i = 0; i < p_bcb->sent_num_filters; ++i) {
    p = Put16(p, p_bcb->sent_prot_filter_start[i]);
    p = Put16(p, p_bcb->sent_prot_filter_end[i]);
  }
  SendControl(p_bcb, body, static_cast<UINT16>(p - body));
  // FilterResponse accepts the peer's answer only while this flag is set.
  p_bcb->con_flags |= BNEP_FLAGS_FILTER_RESP_PEND;
}

// Works like bnepu_send_peer_our_filters, with address pairs and its own pending flag.
// sent_mcast_filters is used as a plain count here and must stay within BNEP_MAX_MULTI_FILTERS.
void bnepu_send_peer_our_multi_filters(tBNEP_CONN* p_bcb) {
  UINT8 body[3 + 2 * BD_ADDR_LEN * BNEP_MAX_MULTI_FILTERS];
  UINT8* p = body;
  *p++ = BNEP_FILTER_MULTI_ADDR_SET_MSG;
  p = Put16(p, static_cast<UINT16>(2 * BD_ADDR_LEN * p_bcb->sent_mcast_filters));
  for (UINT16 i = 0; i < p_bcb->sent_mcast_filters; ++i) {
    std::memcpy(p, p_bcb->sent_mcast_filter_start[i], BD_ADDR_LEN);
    std::memcpy(p + BD_ADDR_LEN, p_bcb->sent_mcast_filter_end[i], BD_ADDR_LEN);
    p += 2 * BD_ADDR_LEN;
  }
  SendControl(p_bcb, body, static_cast<UINT16>(p - body));
  p_bcb->con_flags |= BNEP_FLAGS_MULTI_RESP_PEND;
}

// ----- Receiving ---------------------------------------------------------------------------------

bool bnep_process_control_packet(tBNEP_CONN* p_bcb, BnepReader* p_rd, bool in_extension) {
  // Handles one control message and returns true if it was complete, even when its content was
  // refused. False means that the reader's position can no longer be relied on to find what
  // follows.
  const UINT8 ctrl_type = p_rd->U8();
  if (!p_rd->ok()) return false;
  BNEP_TRACE_EVENT("BNEP proc'ing control pkt p_rem_len %d, is_ext %d, ctrl_type %d",
                   static_cast<int>(p_rd->remaining()), in_extension ? 1 : 0, ctrl_type);
  switch (ctrl_type) {
    case BNEP_CONTROL_COMMAND_NOT_UNDERSTOOD: {
      const UINT8 rejected = p_rd->U8();
      if (!p_rd->ok()) break;
      BNEP_TRACE_ERROR("BNEP Received Cmd not understood for ctl pkt type: %d", rejected);
      return true;
    }
    case BNEP_SETUP_CONNECTION_REQUEST_MSG: {
      const UINT8 uuid_len = p_rd->U8();
      // The whole request must be there before anything of it is read.
      const UINT8* p_uuids = p_rd->Bytes(2u * uuid_len);
      if (!p_rd->ok()) {
        BNEP_TRACE_ERROR("BNEP Received Setup message with bad length");
        break;
      }
      // Inside an extension header, setup messages are consumed but have no effect; only filter
      // messages and their answers act there.
      if (!in_extension) SetupRequest(p_bcb, uuid_len, p_uuids);
      return true;
    }
    case BNEP_SETUP_CONNECTION_RESPONSE_MSG: {
      const UINT16 code = p_rd->U16();
      if (!p_rd->ok()) {
        BNEP_TRACE_ERROR("BNEP Received Setup message with bad length");
        break;
      }
      if (!in_extension) SetupResponse(p_bcb, code);
      return true;
    }
    case BNEP_FILTER_NET_TYPE_SET_MSG: {
      const UINT16 len = p_rd->U16();
      const UINT8* p_filters = p_rd->Bytes(len);
      if (!p_rd->ok()) {
        BNEP_TRACE_ERROR("BNEP Received Filter set message with bad length");
        break;
      }
      PeerProtocolFilters(p_bcb, p_filters, len);
      return true;
    }
    case BNEP_FILTER_MULTI_ADDR_SET_MSG: {
      const UINT16 len = p_rd->U16();
      const UINT8* p_filters = p_rd->Bytes(len);
      if (!p_rd->ok()) {
        BNEP_TRACE_ERROR("BNEP Received Multicast Filter Set message with bad length");
        break;
      }
      PeerMulticastFilters(p_bcb, p_filters, len);
      return true;
    }
    case BNEP_FILTER_NET_TYPE_RESPONSE_MSG:
    case BNEP_FILTER_MULTI_ADDR_RESPONSE_MSG: {
      const UINT16 code = p_rd->U16();
      if (!p_rd->ok()) break;
      FilterResponse(p_bcb,
                     ctrl_type == BNEP_FILTER_NET_TYPE_RESPONSE_MSG ? BNEP_FLAGS_FILTER_RESP_PEND
                                                                    : BNEP_FLAGS_MULTI_RESP_PEND,
                     code);
      return true;
    }
    default:
      BNEP_TRACE_ERROR("BNEP - bad ctl pkt type: %d", ctrl_type);
      bnep_send_command_not_understood(p_bcb, ctrl_type);
      return false;  // its length is unknown: nothing after it can be found
  }
  // The bytes the failed read found (remaining() says 0 once a read has failed).
  BNEP_TRACE_ERROR("BNEP - bad ctl pkt length: %d", static_cast<int>(p_rd->size() - p_rd->pos()));
  return false;
}

// Walks the chain of extension headers, acting on control messages and skipping other types, or
// stopping at the first of those when stop_at_data is set. False means a header was cut short.
bool bnep_process_extensions(tBNEP_CONN* p_bcb, BnepReader* p_rd, bool stop_at_data, bool* p_data_ext) {
  *p_data_ext = false;
  for (;;) {
    const size_t header_at = p_rd->pos();
    const UINT8 ext_type = p_rd->U8();
    const UINT8 ext_len = p_rd->U8();
    const UINT8* p_ext = p_rd->Bytes(ext_len);
    if (!p_rd->ok()) return false;
    if ((ext_type & BNEP_TYPE_MASK) != BNEP_EXTENSION_FILTER_CONTROL) {
      if (stop_at_data) {
        BNEP_TRACE_EVENT("Data extension type 0x%x found", ext_type & BNEP_TYPE_MASK);
        p_rd->Seek(header_at);  // the profile gets the frame from this header on
        *p_data_ext = true;
        return true;
      }
    } else if (ext_len > 0) {
      // A control message inside: its own length is bounded by the header's.
      BnepReader inner(p_ext, ext_len);
      // The result is not needed: the outer reader has already moved past ext_len bytes, so a bad
      // message inside does not affect the next header.
      bnep_process_control_packet(p_bcb, &inner, true);
      // Handling the message can run application callbacks. If the block is idle afterwards the
      // walk ends, and true then does not mean the connection still exists, so callers must check
      // con_state.
      if (p_bcb->con_state == BNEP_STATE_IDLE) return true;
    }
    // The flag bit in the type byte announces another header; without it, the payload comes next.
    if (!(ext_type & BNEP_EXTENSION_FLAG)) return true;
  }
}

// ----- Security ----------------------------------------------------------------------------------

void bnep_start_security(tBNEP_CONN* p_bcb, bool is_originator) {
  if (is_originator)
    BNEP_TRACE_EVENT("BNEP initiating security procedures for src uuid 0x%x", bnepu_uuid16(p_bcb->src_uuid));
  // Access is checked for src_uuid, our own side's service, in both directions. The block travels
  // as the reference pointer and comes back in bnep_sec_check_complete.
  btm_sec_mx_access_request(p_bcb->rem_bda, BT_PSM_BNEP, is_originator ? TRUE : FALSE, BNEP_SEC_PROTOCOL,
                            bnepu_uuid16(p_bcb->src_uuid), bnep_sec_check_complete, p_bcb);
}

void bnep_sec_check_complete(const BD_ADDR, UINT8, void* p_ref_data, UINT8 result) {
  auto* p_bcb = static_cast<tBNEP_CONN*>(p_ref_data);
  if (p_bcb == nullptr) return;
  // A result can arrive after the connection was dropped or has moved on; it must not restart or
  // tear down anything then.
  if (p_bcb->con_state != BNEP_STATE_SEC_CHECKING) {
    BNEP_TRACE_EVENT("BNEP Conn in wrong state %d when security is completed", p_bcb->con_state);
    return;
  }
  const bool role_change = (p_bcb->con_flags & BNEP_FLAGS_CONN_COMPLETED) != 0;
  const bool ok = result == BTM_SUCCESS;
  // The originator has sent nothing yet at this point, so success sends the setup request and
  // failure needs no message to the peer.
  if (p_bcb->con_flags & BNEP_FLAGS_IS_ORIG) {
    if (ok) {
      p_bcb->con_state = BNEP_STATE_CONN_SETUP;
      bnep_send_conn_req(p_bcb);
      p_bcb->re_transmits = 0;
      bnepu_start_timer(p_bcb, BNEP_CONN_TIMEOUT);
      return;
    }
    ReportState(p_bcb, BNEP_SECURITY_FAIL, role_change);
    if (role_change) {
      RestorePrevious(p_bcb);
    } else {
      L2CA_DisconnectReq(p_bcb->l2cap_cid);
      bnepu_release_bcb(p_bcb);
    }
    return;
  }
  if (ok) {
    if (bnep_cb.p_conn_ind_cb != nullptr) {
      // Leaves the checking state before the application is asked, so an answer given from inside
      // the callback finds the connection waiting for it.
      p_bcb->con_state = BNEP_STATE_CONN_SETUP;
      bnep_cb.p_conn_ind_cb(p_bcb->handle, p_bcb->rem_bda, &p_bcb->dst_uuid, &p_bcb->src_uuid,
                            role_change ? TRUE : FALSE);
    } else {
      // With no callback registered there is nobody to ask, so the connection is accepted
      // directly.
      bnep_send_conn_responce(p_bcb, BNEP_SETUP_CONN_OK);
      bnep_connected(p_bcb);
    }
    return;
  }
  bnep_send_conn_responce(p_bcb, BNEP_SETUP_CONN_NOT_ALLOWED);
  if (role_change) {
    // Without this the peer's next role change request would be dropped as a duplicate, since the
    // link lives on.
    p_bcb->con_flags &= static_cast<UINT8>(~BNEP_FLAGS_SETUP_RCVD);
    RestorePrevious(p_bcb);
  } else {
    L2CA_DisconnectReq(p_bcb->l2cap_cid);
    bnepu_release_bcb(p_bcb);
  }
}

void bnep_connected(tBNEP_CONN* p_bcb) {
  // Read before the flag is set below; afterwards a first connection would look like a role
  // change.
  const bool role_change = (p_bcb->con_flags & BNEP_FLAGS_CONN_COMPLETED) != 0;
  p_bcb->con_state = BNEP_STATE_CONNECTED;
  // The mask keeps the lower six flag bits and clears the top two: 0xC1 becomes 0x01 before the
  // completed flag is added.
  p_bcb->con_flags = static_cast<UINT8>((p_bcb->con_flags & 0x3F) | BNEP_FLAGS_CONN_COMPLETED);
  btu_stop_timer(&p_bcb->conn_tle);
  p_bcb->re_transmits = 0;
  ReportState(p_bcb, BNEP_SUCCESS, role_change);
}

// ----- Filtering ---------------------------------------------------------------------------------

bool bnep_is_packet_allowed(tBNEP_CONN* p_bcb, const UINT8* p_dest_addr, UINT16 protocol, bool fw_ext_present,
                            const UINT8* p_data, UINT16 len) {
  constexpr UINT16 kVlanTag = 0x8100;
  // No stored ranges means every protocol passes.
  if (p_bcb->rcvd_num_filters > 0) {
    UINT16 proto = protocol;
    if (proto == kVlanTag) {
      BnepReader rd(p_data, len);
      // Extension headers stand before the tag, so each is stepped over by its type, length and
      // payload until one has no follow-on flag.
      while (fw_ext_present && rd.ok()) {
        const UINT8 ext = rd.U8();
        rd.Bytes(rd.U8());
        if (!(ext & BNEP_EXTENSION_FLAG)) break;
      }
      // The inner type only when the whole tag is there.
      if (rd.ok() && rd.remaining() >= 4) {
        rd.U16();
        proto = rd.U16();
      }
    }
    // Both ends of a range are included, and one matching range is enough.
    bool in_range = false;
    for (UINT16 i = 0; i < p_bcb->rcvd_num_filters && !in_range; ++i)
      in_range = proto >= p_bcb->rcvd_prot_filter_start[i] && proto <= p_bcb->rcvd_prot_filter_end[i];
    if (!in_range) {
      BNEP_TRACE_DEBUG("Ignoring protocol 0x%x in BNEP data write", proto);
      return false;
    }
  }
  // The lowest bit of the first address byte marks group addresses, broadcast included. Unicast
  // destinations skip the multicast ranges.
  if ((p_dest_addr[0] & 0x01) && p_bcb->rcvd_mcast_filters > 0) {
    // Stays false under BNEP_BLOCK_ALL_MULTICAST, which is a marker and not a count, so it must
    // not reach the loop.
    bool in_range = false;
    if (p_bcb->rcvd_mcast_filters != BNEP_BLOCK_ALL_MULTICAST) {
      for (UINT16 i = 0; i < p_bcb->rcvd_mcast_filters && !in_range; ++i)
        in_range = std::memcmp(p_dest_addr, p_bcb->rcvd_mcast_filter_start[i], BD_ADDR_LEN) >= 0 &&
                   std::memcmp(p_dest_addr, p_bcb->rcvd_mcast_filter_end[i], BD_ADDR_LEN) <= 0;
    }
    if (!in_range) {
      BNEP_TRACE_DEBUG("Ignoring multicast address %x.%x.%x.%x.%x.%x in BNEP data write", p_dest_addr[0],
                       p_dest_addr[1], p_dest_addr[2], p_dest_addr[3], p_dest_addr[4], p_dest_addr[5]);
      return false;
    }
  }
  return true;
}
