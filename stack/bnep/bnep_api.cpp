// BNEP's API: registration, connections, transmit and filters.
#include <cstring>

#include "stack/bnep/bnep_int.h"
#include "stack/btu/btu.h"

namespace {

constexpr UINT16 kVlanTag = 0x8100;
// What follows the 0x8100 type in the payload: two bytes of tag control, then the two-byte inner
// protocol type.
constexpr UINT16 kVlanTagLen = 4;

// The completed flag keeps this true while an established link renegotiates its roles, when
// con_state has left BNEP_STATE_CONNECTED. Filters and status accept that state; writes do not,
// because WriteTarget tests con_state alone.
bool ConnectedOrRoleChange(const tBNEP_CONN* p_bcb) {
  return p_bcb->con_state == BNEP_STATE_CONNECTED || (p_bcb->con_flags & BNEP_FLAGS_CONN_COMPLETED);
}

// Length of the extension-header chain at the start of the data; 0 when it runs past `len`.
UINT16 ExtensionsLength(const UINT8* p_data, UINT16 len) {
  // Each header is a type byte, a length byte and that many data bytes; the flag in the type byte
  // says another header follows. Two headers with 2 and 1 data bytes give (2 + 2) + (2 + 1) = 7. A
  // valid chain is at least 2 bytes long, so 0 can stand for failure.
  BnepReader rd(p_data, len);
  for (;;) {
    const UINT8 ext = rd.U8();
    rd.Bytes(rd.U8());
    // Checked before the flag, so a chain cut short, or one whose last header still promises
    // another, ends here instead of looping on.
    if (!rd.ok()) return 0;
    if (!(ext & BNEP_EXTENSION_FLAG)) return static_cast<UINT16>(rd.pos());
  }
}

// A filtered frame with extension headers still carries them: cuts the payload down to the headers
// (and an 802.1Q tag with its inner type cleared); BNEP_IGNORE_CMD when nothing can go.
UINT8 CutToExtensions(UINT8* p_data, UINT16* p_len, UINT16* p_protocol) {
  const UINT16 ext_len = ExtensionsLength(p_data, *p_len);
  if (ext_len == 0) return BNEP_IGNORE_CMD;
  // The tag sits right after the headers. With ext_len 7, bytes 9 and 10 hold the inner type and
  // are cleared, and the payload becomes 11 bytes. A tagged frame too short for its tag is cut to
  // the headers with protocol 0, like an untagged one.
  if (*p_protocol == kVlanTag && *p_len >= ext_len + kVlanTagLen) {
    p_data[ext_len + 2] = 0;
    p_data[ext_len + 3] = 0;
    *p_len = static_cast<UINT16>(ext_len + kVlanTagLen);
  } else {
    *p_protocol = 0;
    *p_len = ext_len;
  }
  return BNEP_SUCCESS;
}

// Puts the BNEP header in front of the payload, compressed as far as the addresses allow; FALSE
// when the buffer has no room for it.
bool BuildHeader(tBNEP_CONN* p_bcb, BT_HDR* p_buf, UINT16 protocol, const UINT8* p_src, const UINT8* p_dst,
                 bool fw_ext) {
  // A null source means our own address, so p_src is only dereferenced below when it is not null.
  const bool src_ours = p_src == nullptr || std::memcmp(p_src, bnep_cb.my_bda, BD_ADDR_LEN) == 0;
  const bool dst_peer = std::memcmp(p_dst, p_bcb->rem_bda, BD_ADDR_LEN) == 0;
  // An address is left out when the peer can infer it from the link: our own as source, the peer's
  // as destination.
  UINT8 type;
  if (src_ours && dst_peer) {
    type = BNEP_FRAME_COMPRESSED_ETHERNET;
  } else if (dst_peer) {
    type = BNEP_FRAME_COMPRESSED_ETHERNET_SRC_ONLY;
  } else if (src_ours) {
    type = BNEP_FRAME_COMPRESSED_ETHERNET_DEST_ONLY;
  } else {
    type = BNEP_FRAME_GENERAL_ETHERNET;
  }
  const bool with_dst = type == BNEP_FRAME_GENERAL_ETHERNET || type == BNEP_FRAME_COMPRESSED_ETHERNET_DEST_ONLY;
  const bool with_src = type == BNEP_FRAME_GENERAL_ETHERNET || type == BNEP_FRAME_COMPRESSED_ETHERNET_SRC_ONLY;
  // Type byte, up to two addresses and the protocol: 3 bytes fully compressed, 9 with one address,
  // 15 with both.
  const UINT16 hdr_len = static_cast<UINT16>(1 + (with_dst ? BD_ADDR_LEN : 0) + (with_src ? BD_ADDR_LEN : 0) + 2);
  // Besides this header, L2CAP_MIN_OFFSET bytes must stay free in front for the layer below. If
  // they don't, the payload moves further back in the same buffer, provided the buffer is large
  // enough for it at the new offset.
  if (p_buf->offset < hdr_len + L2CAP_MIN_OFFSET) {
    const UINT16 size = GKI_get_buf_size(p_buf);
    if (size < BT_HDR_SIZE + BNEP_MINIMUM_OFFSET + p_buf->len) return false;
    UINT8* p_base = reinterpret_cast<UINT8*>(p_buf + 1);
    // The old and new ranges can overlap, hence memmove. The offset still holds the old position
    // here and is updated only afterwards.
    std::memmove(p_base + BNEP_MINIMUM_OFFSET, p_base + p_buf->offset, p_buf->len);
    p_buf->offset = BNEP_MINIMUM_OFFSET;
  }
  // The header grows backwards into the free space: offset shrinks and len grows by the same
  // amount, so the payload itself stays where it is.
  p_buf->offset = static_cast<UINT16>(p_buf->offset - hdr_len);
  p_buf->len = static_cast<UINT16>(p_buf->len + hdr_len);
  UINT8* p = reinterpret_cast<UINT8*>(p_buf + 1) + p_buf->offset;
  *p++ = static_cast<UINT8>(type | (fw_ext ? BNEP_EXTENSION_FLAG : 0));
  if (with_dst) {
    std::memcpy(p, p_dst, BD_ADDR_LEN);
    p += BD_ADDR_LEN;
  }
  if (with_src) {
    std::memcpy(p, p_src, BD_ADDR_LEN);
    p += BD_ADDR_LEN;
  }
  // The protocol goes out high byte first: 0x0800 becomes 08 00.
  p[0] = static_cast<UINT8>(protocol >> 8);
  p[1] = static_cast<UINT8>(protocol);
  return true;
}

// The checks both writes share; the block, or null with the result in *p_result.
tBNEP_CONN* WriteTarget(UINT16 handle, UINT16 len, UINT8* p_result) {
  // The limit applies to the payload as handed in, before BuildHeader adds its bytes.
  if (len > BNEP_MTU_SIZE) {
    BNEP_TRACE_ERROR("BNEP_Write() length %d exceeded MTU %d", len, BNEP_MTU_SIZE);
    *p_result = BNEP_MTU_EXCEDED;
    return nullptr;
  }
  tBNEP_CONN* p_bcb = bnepu_bcb_of_handle(handle);
  if (p_bcb == nullptr) {
    *p_result = BNEP_WRONG_HANDLE;
    return nullptr;
  }
  // A frame for a channel that is not up has nowhere to go.
  if (p_bcb->con_state != BNEP_STATE_CONNECTED) {
    *p_result = BNEP_WRONG_STATE;
    return nullptr;
  }
  return p_bcb;
}

}  // namespace

UINT8 BNEP_Register(const tBNEP_REGISTER* p_reg_info) {
  // Only the connection state callback is mandatory; the others are stored as given, null
  // included.
  if (p_reg_info == nullptr || p_reg_info->p_conn_state_cb == nullptr) return BNEP_SECURITY_FAIL;
  bnep_cb.p_conn_ind_cb = p_reg_info->p_conn_ind_cb;
  bnep_cb.p_conn_state_cb = p_reg_info->p_conn_state_cb;
  bnep_cb.p_data_ind_cb = p_reg_info->p_data_ind_cb;
  bnep_cb.p_data_buf_cb = p_reg_info->p_data_buf_cb;
  bnep_cb.p_filter_ind_cb = p_reg_info->p_filter_ind_cb;
  bnep_cb.p_mfilter_ind_cb = p_reg_info->p_mfilter_ind_cb;
  bnep_cb.p_tx_data_flow_cb = p_reg_info->p_tx_data_flow_cb;
  if (L2CA_Register(BT_PSM_BNEP, &bnep_cb.reg_info) == 0) {
    BNEP_TRACE_ERROR("BNEP - Registration failed");
    return BNEP_SECURITY_FAIL;
  }
  bnep_cb.profile_registered = TRUE;
  bnep_read_my_addr();
  bnep_cb.bnep_tle.param = 0;
  // The timer is needed only if the read above has not already supplied our address. BuildHeader
  // compares source addresses with it, and BNEP_GetMyBdAddr returns null until it is known.
  if (!bnep_cb.got_my_bd_addr) btu_start_timer(&bnep_cb.bnep_tle, BTU_TTYPE_BNEP, BNEP_ADDR_TIMEOUT);
  return BNEP_SUCCESS;
}

void BNEP_Deregister(void) {
  bnep_cb.p_conn_ind_cb = nullptr;
  bnep_cb.p_conn_state_cb = nullptr;
  bnep_cb.p_data_ind_cb = nullptr;
  bnep_cb.p_data_buf_cb = nullptr;
  bnep_cb.p_filter_ind_cb = nullptr;
  bnep_cb.p_mfilter_ind_cb = nullptr;
  bnep_cb.p_tx_data_flow_cb = nullptr;
  // From here on BNEP_Connect answers BNEP_WRONG_STATE until the next successful registration.
  bnep_cb.profile_registered = FALSE;
  btu_stop_timer(&bnep_cb.bnep_tle);
  L2CA_Deregister(BT_PSM_BNEP);
}

// Opens a new L2CAP channel to a peer without a block, or, for a peer already connected, starts a
// role change on the existing channel. BNEP_SUCCESS only means that the attempt has started.
UINT8 BNEP_Connect(const BD_ADDR p_rem_bda, const tBT_UUID* src_uuid, const tBT_UUID* dst_uuid, UINT16* p_handle) {
  BNEP_TRACE_API("BNEP_Connect()  BDA: %02x-%02x-%02x-%02x-%02x-%02x", p_rem_bda[0], p_rem_bda[1], p_rem_bda[2],
                 p_rem_bda[3], p_rem_bda[4], p_rem_bda[5]);
  if (!bnep_cb.profile_registered) return BNEP_WRONG_STATE;
  // Both UUIDs must have the same size, and that size must be 2, 4 or MAX_UUID_SIZE bytes.
  if (src_uuid == nullptr || dst_uuid == nullptr || src_uuid->len != dst_uuid->len ||
      (src_uuid->len != 2 && src_uuid->len != 4 && src_uuid->len != MAX_UUID_SIZE))
    return BNEP_CONN_FAILED_UUID_SIZE;
  tBNEP_CONN* p_bcb = bnepu_find_bcb_by_bd_addr(p_rem_bda);
  const bool role_change = p_bcb != nullptr;
  if (role_change) {
    if (p_bcb->con_state != BNEP_STATE_CONNECTED) return BNEP_WRONG_STATE;
    // The pair in force is saved before the new one overwrites it; BNEP_ConnectResp restores from
    // these same fields when it refuses a role change.
    p_bcb->prv_src_uuid = p_bcb->src_uuid;
    p_bcb->prv_dst_uuid = p_bcb->dst_uuid;
  } else if ((p_bcb = bnepu_allocate_bcb(p_rem_bda)) == nullptr) {
    return BNEP_NO_RESOURCES;
  }
  p_bcb->con_flags |= BNEP_FLAGS_IS_ORIG;
  p_bcb->src_uuid = *src_uuid;
  p_bcb->dst_uuid = *dst_uuid;
  if (p_handle != nullptr) *p_handle = p_bcb->handle;
  if (role_change) {
    // The channel is already up, so the L2CAP connect is skipped. Leaving the connected state
    // makes writes fail with BNEP_WRONG_STATE in the meantime.
    p_bcb->con_state = BNEP_STATE_SEC_CHECKING;
    bnep_start_security(p_bcb, true);
    return BNEP_SUCCESS;
  }
  p_bcb->con_state = BNEP_STATE_CONN_START;
  p_bcb->l2cap_cid = L2CA_ConnectReq(BT_PSM_BNEP, p_bcb->rem_bda);
  // A channel id of 0 means that no request went out. The callback runs before the release because
  // it is passed the handle and address out of the block.
  if (p_bcb->l2cap_cid == 0) {
    BNEP_TRACE_ERROR("BNEP - Originate failed");
    if (bnep_cb.p_conn_state_cb != nullptr)
      bnep_cb.p_conn_state_cb(p_bcb->handle, p_bcb->rem_bda, BNEP_CONN_FAILED, FALSE);
    bnepu_release_bcb(p_bcb);
    return BNEP_CONN_FAILED;
  }
  bnepu_start_timer(p_bcb, BNEP_CONN_TIMEOUT);
  return BNEP_SUCCESS;
}

// Answers a setup request from the peer, which must still be pending. Clearing
// BNEP_FLAGS_SETUP_RCVD below makes a second answer to the same request fail with
// BNEP_WRONG_STATE.
UINT8 BNEP_ConnectResp(UINT16 handle, UINT8 resp) {
  tBNEP_CONN* p_bcb = bnepu_bcb_of_handle(handle);
  if (p_bcb == nullptr) return BNEP_WRONG_HANDLE;
  if (p_bcb->con_state != BNEP_STATE_CONN_SETUP || !(p_bcb->con_flags & BNEP_FLAGS_SETUP_RCVD))
    return BNEP_WRONG_STATE;
  BNEP_TRACE_API("BNEP_ConnectResp()  for handle %d, responce %d", handle, resp);
  UINT16 code;
  switch (resp) {
    case BNEP_SUCCESS: code = BNEP_SETUP_CONN_OK; break;
    case BNEP_CONN_FAILED_SRC_UUID: code = BNEP_SETUP_INVALID_SRC_UUID; break;
    case BNEP_CONN_FAILED_DST_UUID: code = BNEP_SETUP_INVALID_DEST_UUID; break;
    case BNEP_CONN_FAILED_UUID_SIZE: code = BNEP_SETUP_INVALID_UUID_SIZE; break;
    // Any other result, whatever its cause, reaches the peer as a plain refusal.
    default: code = BNEP_SETUP_CONN_NOT_ALLOWED; break;
  }
  bnep_send_conn_responce(p_bcb, code);
  p_bcb->con_flags &= static_cast<UINT8>(~BNEP_FLAGS_SETUP_RCVD);
  if (resp == BNEP_SUCCESS) {
    bnep_connected(p_bcb);
  } else if (p_bcb->con_flags & BNEP_FLAGS_CONN_COMPLETED) {
    // Refusing a role change does not end the link: it goes back to connected with the UUIDs it
    // had before the request.
    p_bcb->con_state = BNEP_STATE_CONNECTED;
    p_bcb->src_uuid = p_bcb->prv_src_uuid;
    p_bcb->dst_uuid = p_bcb->prv_dst_uuid;
  }
  // The control extensions that came with the request, now that it is answered.
  if (BT_HDR* p_ext = p_bcb->p_pending_data) {
    // Detached first, so the block no longer points at a buffer that is freed below. The buffer is
    // freed even when the block has gone idle and its extensions are skipped.
    p_bcb->p_pending_data = nullptr;
    BnepReader rd(reinterpret_cast<const UINT8*>(p_ext + 1) + p_ext->offset, p_ext->len);
    bool data_ext = false;
    if (p_bcb->con_state != BNEP_STATE_IDLE && !bnep_process_extensions(p_bcb, &rd, false, &data_ext))
      BNEP_TRACE_WARNING("BNEP - extension header runs past the frame, dropped");
    GKI_freebuf(p_ext);
  }
  return BNEP_SUCCESS;
}

UINT8 BNEP_Disconnect(UINT16 handle) {
  tBNEP_CONN* p_bcb = bnepu_bcb_of_handle(handle);
  if (p_bcb == nullptr || p_bcb->con_state == BNEP_STATE_IDLE) return BNEP_WRONG_HANDLE;
  BNEP_TRACE_API("BNEP_Disconnect()  for handle %d", handle);
  // The channel id is read from the block, so the request has to come before the release.
  L2CA_DisconnectReq(p_bcb->l2cap_cid);
  bnepu_release_bcb(p_bcb);
  return BNEP_SUCCESS;
}

// Takes ownership of p_buf whatever the result: each error path frees it, and success hands it to
// bnepu_check_send_packet. The caller must not touch it afterwards.
UINT8 BNEP_WriteBuf(UINT16 handle, const UINT8* p_dest_addr, BT_HDR* p_buf, UINT16 protocol, const UINT8* p_src_addr,
                    BOOLEAN fw_ext_present) {
  UINT8 result = BNEP_SUCCESS;
  tBNEP_CONN* p_bcb = WriteTarget(handle, p_buf->len, &result);
  if (p_bcb == nullptr) {
    GKI_freebuf(p_buf);
    return result;
  }
  UINT8* p_data = reinterpret_cast<UINT8*>(p_buf + 1) + p_buf->offset;
  // The filters look at the bare payload, so they run before the header is built. A refused frame
  // without extension headers is dropped; one with them goes on with the length and protocol that
  // CutToExtensions rewrote.
  if (!bnep_is_packet_allowed(p_bcb, p_dest_addr, protocol, fw_ext_present, p_data, p_buf->len)) {
    if (!fw_ext_present || CutToExtensions(p_data, &p_buf->len, &protocol) != BNEP_SUCCESS) {
      GKI_freebuf(p_buf);
      return BNEP_IGNORE_CMD;
    }
  }
  if (p_bcb->xmit_q.count >= BNEP_MAX_XMITQ_DEPTH) {
    GKI_freebuf(p_buf);
    return BNEP_Q_SIZE_EXCEEDED;
  }
  if (!BuildHeader(p_bcb, p_buf, protocol, p_src_addr, p_dest_addr, fw_ext_present)) {
    GKI_freebuf(p_buf);
    return BNEP_NO_RESOURCES;
  }
  bnepu_check_send_packet(p_bcb, p_buf);
  return BNEP_SUCCESS;
}

// Copies the data into a pool buffer and sends it through BNEP_WriteBuf. The caller keeps p_data,
// and any cutting of a filtered frame changes only the copy.
UINT8 BNEP_Write(UINT16 handle, const UINT8* p_dest_addr, const UINT8* p_data, UINT16 len, UINT16 protocol,
                 const UINT8* p_src_addr, BOOLEAN fw_ext_present) {
  UINT8 result = BNEP_SUCCESS;
  tBNEP_CONN* p_bcb = WriteTarget(handle, len, &result);
  if (p_bcb == nullptr) return result;
  // BNEP_WriteBuf tests this again; testing it here saves an allocation and a copy when the queue
  // is full.
  if (p_bcb->xmit_q.count >= BNEP_MAX_XMITQ_DEPTH) return BNEP_Q_SIZE_EXCEEDED;
  auto* p_buf = static_cast<BT_HDR*>(GKI_getpoolbuf(BNEP_POOL_ID));
  if (p_buf == nullptr) {
    BNEP_TRACE_ERROR("BNEP_Write() not able to get buffer");
    return BNEP_NO_RESOURCES;
  }
  // Leaves the room in front of the payload that BuildHeader uses for the header.
  p_buf->offset = BNEP_MINIMUM_OFFSET;
  p_buf->len = len;
  p_buf->event = 0;
  p_buf->layer_specific = 0;
  if (len > 0) std::memcpy(reinterpret_cast<UINT8*>(p_buf + 1) + p_buf->offset, p_data, len);
  return BNEP_WriteBuf(handle, p_dest_addr, p_buf, protocol, p_src_addr, fw_ext_present);
}

// Replaces the whole set of protocol ranges we ask the peer to apply. Zero filters is valid, needs
// no arrays and empties the set.
UINT8 BNEP_SetProtocolFilters(UINT16 handle, UINT16 num_filters, const UINT16* p_start_array,
                              const UINT16* p_end_array) {
  tBNEP_CONN* p_bcb = bnepu_bcb_of_handle(handle);
  if (p_bcb == nullptr) return BNEP_WRONG_HANDLE;
  if (!ConnectedOrRoleChange(p_bcb)) return BNEP_WRONG_STATE;
  if (num_filters > 0 && (p_start_array == nullptr || p_end_array == nullptr)) return BNEP_SET_FILTER_FAIL;
  // Must precede the loop, since it keeps the index inside the block's fixed arrays.
  if (num_filters > BNEP_MAX_PROT_FILTERS) return BNEP_TOO_MANY_FILTERS;
  for (UINT16 i = 0; i < num_filters; ++i) {
    p_bcb->sent_prot_filter_start[i] = p_start_array[i];
    p_bcb->sent_prot_filter_end[i] = p_end_array[i];
  }
  p_bcb->sent_num_filters = num_filters;
  bnepu_send_peer_our_filters(p_bcb);
  // A new request starts with a fresh retry count, whatever an earlier one had used up.
  p_bcb->re_transmits = 0;
  bnepu_start_timer(p_bcb, BNEP_FILTER_SET_TIMEOUT);
  return BNEP_SUCCESS;
}

UINT8 BNEP_SetMulticastFilters(UINT16 handle, UINT16 num_filters, const UINT8* p_start_array,
                               const UINT8* p_end_array) {
  tBNEP_CONN* p_bcb = bnepu_bcb_of_handle(handle);
  if (p_bcb == nullptr) return BNEP_WRONG_HANDLE;
  if (!ConnectedOrRoleChange(p_bcb)) return BNEP_WRONG_STATE;
  if (num_filters > 0 && (p_start_array == nullptr || p_end_array == nullptr)) return BNEP_SET_FILTER_FAIL;
  if (num_filters > BNEP_MAX_MULTI_FILTERS) return BNEP_TOO_MANY_FILTERS;
  for (UINT16 i = 0; i < num_filters; ++i) {
    // The caller's arrays are flat, with addresses back to back: filter 2 starts at byte 12.
    std::memcpy(p_bcb->sent_mcast_filter_start[i], p_start_array + i * BD_ADDR_LEN, BD_ADDR_LEN);
    std::memcpy(p_bcb->sent_mcast_filter_end[i], p_end_array + i * BD_ADDR_LEN, BD_ADDR_LEN);
  }
  p_bcb->sent_mcast_filters = num_filters;
  bnepu_send_peer_our_multi_filters(p_bcb);
  p_bcb->re_transmits = 0;
  bnepu_start_timer(p_bcb, BNEP_FILTER_SET_TIMEOUT);
  return BNEP_SUCCESS;
}

// The caller's structure is written only once all checks have passed, so an error leaves it as it
// was.
UINT8 BNEP_GetStatus(UINT16 handle, tBNEP_STATUS* p_status) {
  if (p_status == nullptr) return BNEP_NO_RESOURCES;
  tBNEP_CONN* p_bcb = bnepu_bcb_of_handle(handle);
  if (p_bcb == nullptr) return BNEP_WRONG_HANDLE;
  if (!ConnectedOrRoleChange(p_bcb)) return BNEP_WRONG_STATE;
  *p_status = {};
  // Reads 0 during a role change, although the rest of the status is still filled in.
  p_status->con_status = p_bcb->con_state == BNEP_STATE_CONNECTED ? 1 : 0;
  p_status->l2cap_cid = p_bcb->l2cap_cid;
  std::memcpy(p_status->rem_bda, p_bcb->rem_bda, BD_ADDR_LEN);
  p_status->rem_mtu_size = p_bcb->rem_mtu_size;
  p_status->xmit_q_depth = p_bcb->xmit_q.count;
  p_status->sent_num_filters = p_bcb->sent_num_filters;
  p_status->sent_mcast_filters = p_bcb->sent_mcast_filters;
  p_status->rcvd_num_filters = p_bcb->rcvd_num_filters;
  p_status->rcvd_mcast_filters = p_bcb->rcvd_mcast_filters;
  p_status->src_uuid = p_bcb->src_uuid;
  p_status->dst_uuid = p_bcb->dst_uuid;
  return BNEP_SUCCESS;
}

// Points into the shared control block, not at a copy.
const UINT8* BNEP_GetMyBdAddr(void) { return bnep_cb.got_my_bd_addr ? bnep_cb.my_bda : nullptr; }

UINT8 BNEP_SetTraceLevel(UINT8 level) {
  // 0xFF leaves the level alone, which makes the call a plain query.
  if (level != 0xFF) bnep_cb.trace_level = level;
  return bnep_cb.trace_level;
}
