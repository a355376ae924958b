// ATT PDUs: the client and server builders with their checks and MTU cuts, the hand-over to
// L2CAP on the link's bearer, and the per-link client command queue that keeps one request in
// flight while later requests and commands wait.
#include <algorithm>
#include <cstring>

#include "stack/btu/btu.h"
#include "stack/gatt/gatt_int.h"

namespace {

// Bluetooth base UUID in PDU (little-endian) order, without its 4 leading value bytes.
constexpr UINT8 kBaseUuidLe[12] = {0xFB, 0x34, 0x9B, 0x5F, 0x80, 0x00, 0x00, 0x80, 0x00, 0x10, 0x00, 0x00};

// The position in this table is the low six bits of the opcode, as gatt_dbg_op_name computes it,
// so entries must keep their order and the unused codes need their "Reserved" fillers. Entries 20
// and 21 are the exceptions: the write command and the signed write are placed there by hand.
constexpr const char* kOpNames[32] = {
    "UNKNOWN",
    "ATT_RSP_ERROR",
    "ATT_REQ_MTU",
    "ATT_RSP_MTU",
    "ATT_REQ_READ_INFO",
    "ATT_RSP_READ_INFO",
    "ATT_REQ_FIND_TYPE_VALUE",
    "ATT_RSP_FIND_TYPE_VALUE",
    "ATT_REQ_READ_BY_TYPE",
    "ATT_RSP_READ_BY_TYPE",
    "ATT_REQ_READ",
    "ATT_RSP_READ",
    "ATT_REQ_READ_BLOB",
    "ATT_RSP_READ_BLOB",
    "GATT_REQ_READ_MULTI",
    "GATT_RSP_READ_MULTI",
    "GATT_REQ_READ_BY_GRP_TYPE",
    "GATT_RSP_READ_BY_GRP_TYPE",
    "ATT_REQ_WRITE",
    "ATT_RSP_WRITE",
    "ATT_CMD_WRITE",
    "ATT_SIGN_CMD_WRITE",
    "ATT_REQ_PREPARE_WRITE",
    "ATT_RSP_PREPARE_WRITE",
    "ATT_REQ_EXEC_WRITE",
    "ATT_RSP_EXEC_WRITE",
    "Reserved",
    "ATT_HANDLE_VALUE_NOTIF",
    "Reserved",
    "ATT_HANDLE_VALUE_IND",
    "ATT_HANDLE_VALUE_CONF",
    "ATT_OP_CODE_MAX",
};

// Chooses which PDUs alloc_msg takes from the value pool. The execute-write request and response
// are in the set too, although they carry no attribute value.
bool is_value_pdu(UINT8 op) {
  switch (op) {
    case GATT_RSP_READ: case GATT_RSP_READ_BLOB: case GATT_HANDLE_VALUE_NOTIF: case GATT_HANDLE_VALUE_IND:
    case GATT_REQ_WRITE: case GATT_CMD_WRITE: case GATT_SIGN_CMD_WRITE: case GATT_REQ_PREPARE_WRITE:
    case GATT_RSP_PREPARE_WRITE: case GATT_RSP_READ_BY_TYPE: case GATT_REQ_EXEC_WRITE: case GATT_RSP_EXEC_WRITE:
      return true;
    default:
      return false;
  }
}

// A message with room for `pdu_len` bytes at the ATT offset; value PDUs from pool 3.
BT_HDR* alloc_msg(UINT8 op, UINT16 pdu_len) {
  // The size covers the GKI header, the gap in front of the PDU and the PDU itself, so a builder
  // may write exactly pdu_len bytes from pdu_start on.
  const UINT16 size = static_cast<UINT16>(BT_HDR_SIZE + GATT_MSG_OFFSET + pdu_len);
  BT_HDR* p_buf = nullptr;
  // A value PDU too large for one buffer of the pool falls through to GKI_getbuf, which is asked
  // for the full size.
  if (is_value_pdu(op) && size <= GKI_get_pool_bufsize(GATT_VALUE_POOL_ID))
    p_buf = static_cast<BT_HDR*>(GKI_getpoolbuf(GATT_VALUE_POOL_ID));
  else
    p_buf = static_cast<BT_HDR*>(GKI_getbuf(size));
  // Exhausted buffers show up as null here; each builder tests for it before writing and passes
  // the null on to its caller.
  if (p_buf == nullptr) return nullptr;
  p_buf->event = 0;
  p_buf->offset = GATT_MSG_OFFSET;
  p_buf->layer_specific = 0;
  // The length stays 0 until the builder has written the PDU and sets the real count.
  p_buf->len = 0;
  return p_buf;
}

// Adding 1 to the pointer steps over the whole BT_HDR, and offset then counts bytes from there, so
// offset must be set before this is called.
UINT8* pdu_start(BT_HDR* p_buf) { return reinterpret_cast<UINT8*>(p_buf + 1) + p_buf->offset; }

// The UUID's wire length: 2, or 16 for 32- and 128-bit ones; 0 for a bad length.
UINT16 uuid_wire_len(const tBT_UUID& uuid) {
  // ATT has no 4-byte UUID form, so a 32-bit UUID is counted at its expanded size. The result must
  // match what gatt_build_uuid_to_stream writes, because build_handle_range sizes its buffer from
  // it.
  if (uuid.len == LEN_UUID_16) return 2;
  if (uuid.len == LEN_UUID_32 || uuid.len == LEN_UUID_128) return 16;
  return 0;
}

// Builds requests made of a start and an end handle, with an attribute type behind them if
// with_type is set. Null can mean a bad range, a bad UUID length or no buffer, so
// attp_send_client_pdu checks the parameters itself first to report them as illegal.
BT_HDR* build_handle_range(UINT8 op, const tGATT_CL_MSG& m, bool with_type) {
  const UINT16 s = m.browse.s_handle, e = m.browse.e_handle;
  if (s == 0 || e == 0 || e < s) return nullptr;
  const UINT16 type_len = with_type ? uuid_wire_len(m.browse.uuid) : 0;
  if (with_type && type_len == 0) return nullptr;
  // The fixed part is 1 opcode byte and two 2-byte handles; with a type the PDU is 7 or 21 bytes
  // long.
  BT_HDR* p_buf = alloc_msg(op, static_cast<UINT16>(5 + type_len));
  if (p_buf == nullptr) return nullptr;
  UINT8* p = pdu_start(p_buf);
  UINT8* const start = p;
  p = att_put8(p, op);
  p = att_put16(p, s);
  p = att_put16(p, e);
  if (with_type) gatt_build_uuid_to_stream(&p, m.browse.uuid);
  p_buf->len = static_cast<UINT16>(p - start);
  return p_buf;
}

// Builds PDUs that carry a handle, optionally an offset, and a value cut to the MTU. With an MTU
// of 23 a plain write or notification holds 20 value bytes (23 - 3), a prepared write 18 (23 - 5).
// A cut is only logged; the caller gets no sign of it in the result.
BT_HDR* build_handle_value(UINT8 op, UINT16 handle, UINT16 offset, bool with_offset, const UINT8* p_value,
                           UINT16 len, UINT16 mtu) {
  const UINT16 hdr = with_offset ? 5 : 3;
  // The comparison keeps the unsigned subtraction from wrapping: an MTU no larger than the header
  // leaves room for 0 bytes.
  const UINT16 room = mtu > hdr ? static_cast<UINT16>(mtu - hdr) : 0;
  if (len > room) {
    GATT_TRACE_WARNING("attribute value too long, to be truncated to %d", room);
    len = room;
  }
  BT_HDR* p_buf = alloc_msg(op, static_cast<UINT16>(hdr + len));
  if (p_buf == nullptr) return nullptr;
  UINT8* p = pdu_start(p_buf);
  p = att_put8(p, op);
  p = att_put16(p, handle);
  if (with_offset) p = att_put16(p, offset);
  // With an empty value the copy is skipped, so p_value may be null in that case.
  if (len != 0) std::memcpy(p, p_value, len);
  p_buf->len = static_cast<UINT16>(hdr + len);
  return p_buf;
}

BT_HDR* build_op_only(UINT8 op) {
  BT_HDR* p_buf = alloc_msg(op, 1);
  if (p_buf == nullptr) return nullptr;
  pdu_start(p_buf)[0] = op;
  p_buf->len = 1;
  return p_buf;
}

// Builds read responses, which are an opcode followed by the bare value. An MTU of 23 leaves 22
// value bytes; a client that receives a full response fetches the rest with read-blob requests.
BT_HDR* build_value_only(UINT8 op, const UINT8* p_value, UINT16 len, UINT16 mtu) {
  const UINT16 room = static_cast<UINT16>(mtu - 1);
  if (len > room) {
    GATT_TRACE_WARNING("attribute value too long, to be truncated to %d", room);
    len = room;
  }
  BT_HDR* p_buf = alloc_msg(op, static_cast<UINT16>(1 + len));
  if (p_buf == nullptr) return nullptr;
  UINT8* p = pdu_start(p_buf);
  p[0] = op;
  if (len != 0) std::memcpy(p + 1, p_value, len);
  p_buf->len = static_cast<UINT16>(1 + len);
  return p_buf;
}

}  // namespace

// Returns a printable name for traces. The two write commands are compared by their full opcode
// because their high bits are lost in the mask: 0x52 and 0xD2 both give 0x12, the index of the
// ordinary write request. Other codes with bit 0x20 set return early, which keeps the index within
// the 32 entries.
const char* gatt_dbg_op_name(UINT8 op_code) {
  UINT8 idx = op_code & 0x3F;
  if (op_code == GATT_CMD_WRITE) idx = 20;
  else if (op_code == GATT_SIGN_CMD_WRITE) idx = 21;
  else if (op_code & 0x20) return "Exceeds Max Op Code";
  return kOpNames[idx];
}

// ----- Client ---------------------------------------------------------------------------------

tGATT_STATUS attp_send_client_pdu(tGATT_LINK* p_tcb, UINT16 clcb_idx, UINT8 op_code, tGATT_CL_MSG* p_msg) {
  // Checks the parameters, builds the PDU and hands it to attp_queue_or_send. Bad parameters
  // return GATT_ILLEGAL_PARAMETER before a buffer is allocated.
  if (p_tcb == nullptr) {
    GATT_TRACE_ERROR("Peer device not connected");
    return GATT_NO_RESOURCES;
  }
  const UINT16 mtu = p_tcb->payload_size;
  BT_HDR* p_cmd = nullptr;
  bool known = true;
  switch (op_code) {
    case GATT_REQ_MTU:
      if (p_msg->mtu > GATT_MAX_MTU_SIZE) return GATT_ILLEGAL_PARAMETER;
      // The link's MTU follows the server's answer (gatt_cl.cpp), not the request.
      p_cmd = alloc_msg(op_code, 3);
      if (p_cmd != nullptr) {
        UINT8* p = pdu_start(p_cmd);
        p = att_put8(p, op_code);
        att_put16(p, p_msg->mtu);
        p_cmd->len = 3;
      }
      break;
    case GATT_REQ_FIND_INFO:
      // build_handle_range makes the same test, but its null would come out below as
      // GATT_NO_RESOURCES rather than as a parameter error.
      if (p_msg->browse.s_handle == 0 || p_msg->browse.e_handle == 0 || p_msg->browse.e_handle < p_msg->browse.s_handle)
        return GATT_ILLEGAL_PARAMETER;
      p_cmd = build_handle_range(op_code, *p_msg, false);
      break;
    case GATT_REQ_READ_BY_TYPE:
    case GATT_REQ_READ_BY_GRP_TYPE: {
      const UINT16 s = p_msg->browse.s_handle, e = p_msg->browse.e_handle;
      if (s == 0 || e == 0 || e < s || uuid_wire_len(p_msg->browse.uuid) == 0) return GATT_ILLEGAL_PARAMETER;
      p_cmd = build_handle_range(op_code, *p_msg, true);
      break;
    }
    case GATT_REQ_FIND_TYPE_VALUE: {
      const tGATT_FIND_TYPE_VALUE& f = p_msg->find_type_value;
      // The request's type field is 2 bytes wide in ATT, so longer UUIDs are refused instead of
      // being expanded.
      if (f.uuid.len != LEN_UUID_16) return GATT_ILLEGAL_PARAMETER;
      // Opcode, two handles and the type take 7 bytes. With an MTU of 23, 16 bytes remain for the
      // value, just enough for a 128-bit UUID; a longer value is cut without a trace.
      const UINT16 room = mtu > 7 ? static_cast<UINT16>(mtu - 7) : 0;
      const UINT16 len = std::min<UINT16>(std::min<UINT16>(f.value_len, room), GATT_MAX_ATTR_LEN);
      p_cmd = alloc_msg(op_code, static_cast<UINT16>(7 + len));
      if (p_cmd != nullptr) {
        UINT8* p = pdu_start(p_cmd);
        p = att_put8(p, op_code);
        p = att_put16(p, f.s_handle);
        p = att_put16(p, f.e_handle);
        p = att_put16(p, f.uuid.uu.uuid16);
        if (len != 0) std::memcpy(p, f.value, len);
        p_cmd->len = static_cast<UINT16>(7 + len);
      }
      break;
    }
    case GATT_REQ_READ:
      // ATT reserves handle 0 as invalid, so it can never name an attribute to read.
      if (p_msg->handle == 0) return GATT_ILLEGAL_PARAMETER;
      p_cmd = alloc_msg(op_code, 3);
      if (p_cmd != nullptr) {
        UINT8* p = pdu_start(p_cmd);
        p = att_put8(p, op_code);
        att_put16(p, p_msg->handle);
        p_cmd->len = 3;
      }
      break;
    case GATT_REQ_READ_BLOB:
      if (p_msg->read_blob.handle == 0) return GATT_ILLEGAL_PARAMETER;
      p_cmd = alloc_msg(op_code, 5);
      if (p_cmd != nullptr) {
        UINT8* p = pdu_start(p_cmd);
        p = att_put8(p, op_code);
        p = att_put16(p, p_msg->read_blob.handle);
        att_put16(p, p_msg->read_blob.offset);
        p_cmd->len = 5;
      }
      break;
    case GATT_REQ_READ_MULTI: {
      const tGATT_READ_MULTI_MSG& m = p_msg->read_multi;
      // The upper bound keeps the loop below within the handles array, and the lower one rejects a
      // request that would name no attribute.
      if (m.num_handles == 0 || m.num_handles > GATT_MAX_MULTI_MSG_HANDLES) return GATT_ILLEGAL_PARAMETER;
      p_cmd = alloc_msg(op_code, static_cast<UINT16>(1 + 2 * m.num_handles));
      if (p_cmd != nullptr) {
        UINT8* p = pdu_start(p_cmd);
        p = att_put8(p, op_code);
        UINT16 len = 1;
        // Stops before a handle that would cross the MTU: with 23, the length grows from 1 in
        // steps of 2 and ends at 23 after 11 handles. The buffer was sized for all handles, so
        // len, not the allocation, tells how much is sent.
        for (UINT16 i = 0; i < m.num_handles && len + 2 <= mtu; ++i) {
          p = att_put16(p, m.handles[i]);
          len = static_cast<UINT16>(len + 2);
        }
        p_cmd->len = len;
      }
      break;
    }
    case GATT_REQ_WRITE:
    case GATT_CMD_WRITE:
    case GATT_SIGN_CMD_WRITE:
      if (p_msg->attr_value.handle == 0) return GATT_ILLEGAL_PARAMETER;
      p_cmd = build_handle_value(op_code, p_msg->attr_value.handle, 0, false, p_msg->attr_value.value,
                                 std::min<UINT16>(p_msg->attr_value.len, GATT_MAX_ATTR_LEN), mtu);
      break;
    case GATT_REQ_PREPARE_WRITE:
      if (p_msg->attr_value.handle == 0) return GATT_ILLEGAL_PARAMETER;
      // Unlike the plain writes, the offset goes on the wire here, which costs 2 bytes of value
      // room.
      p_cmd = build_handle_value(op_code, p_msg->attr_value.handle, p_msg->attr_value.offset, true,
                                 p_msg->attr_value.value, std::min<UINT16>(p_msg->attr_value.len, GATT_MAX_ATTR_LEN),
                                 mtu);
      break;
    case GATT_REQ_EXEC_WRITE:
      p_cmd = alloc_msg(op_code, 2);
      if (p_cmd != nullptr) {
        UINT8* p = pdu_start(p_cmd);
        p[0] = op_code;
        // Only bit 0 of the flag counts: 0x01 or 0x03 executes the prepared writes, 0x00 or 0x02
        // cancels them.
        p[1] = (p_msg->exec_write & 0x01) ? GATT_PREP_WRITE_EXEC : GATT_PREP_WRITE_CANCEL;
        p_cmd->len = 2;
      }
      break;
    case GATT_HANDLE_VALUE_CONF:
      p_cmd = build_op_only(op_code);
      break;
    default:
      known = false;
      break;
  }
  // An unknown opcode and a failed allocation give the same status, so the caller can't tell them
  // apart.
  if (!known || p_cmd == nullptr) return GATT_NO_RESOURCES;
  return attp_queue_or_send(p_tcb, clcb_idx, op_code, p_cmd);
}

// Sends the PDU at once if the link's command ring is empty and queues it otherwise, taking
// ownership of p_cmd in either case. GATT_CMD_STARTED means queued, not sent; GATT_SUCCESS and
// GATT_CONGESTED mean L2CAP has accepted it.
tGATT_STATUS attp_queue_or_send(tGATT_LINK* p_tcb, UINT16 clcb_idx, UINT8 op_code, BT_HDR* p_cmd) {
  if (p_tcb == nullptr) {
    GKI_freebuf(p_cmd);
    return GATT_ERROR;
  }
  // Clearing the signature bit turns a signed write into a plain write command, so both follow the
  // same no-response path here and in gatt_cl_send_next_cmd_inq.
  const UINT8 cmd_code = op_code & static_cast<UINT8>(~GATT_AUTH_SIGN_MASK);
  // Equal indexes mean nothing is in flight or waiting. A confirmation skips the ring because it
  // answers the server's indication and is independent of the client's own outstanding request.
  if (p_tcb->pending_cl_req == p_tcb->next_slot_inq || op_code == GATT_HANDLE_VALUE_CONF) {
    const tGATT_STATUS att_ret = attp_to_l2cap(p_tcb, p_cmd);
    // Congestion still counts as sent. Only PDUs that expect a response start the timer and take a
    // slot; a write command or a confirmation would otherwise block the ring waiting for an answer
    // that never comes.
    if ((att_ret == GATT_SUCCESS || att_ret == GATT_CONGESTED) && op_code != GATT_HANDLE_VALUE_CONF &&
        cmd_code != GATT_CMD_WRITE) {
      gatt_start_rsp_timer(p_tcb);
      // The slot keeps no buffer, since L2CAP has it by now; it only records which operation and
      // opcode the response belongs to.
      gatt_cmd_queue_put(p_tcb, clcb_idx, FALSE, cmd_code, nullptr);
    }
    return att_ret;
  }
  if (!gatt_cmd_queue_put(p_tcb, clcb_idx, TRUE, cmd_code, p_cmd)) {
    GATT_TRACE_ERROR("attp_queue_or_send: command queue full, op 0x%02x refused", cmd_code);
    // The refused command never entered the ring, so its buffer has to be released here.
    GKI_freebuf(p_cmd);
    return GATT_NO_RESOURCES;
  }
  return GATT_CMD_STARTED;
}

// Appends an entry to the link's ring. to_send TRUE stores a PDU that still has to go out, FALSE
// records one already sent. On FALSE as the result nothing is stored and the caller keeps p_buf.
BOOLEAN gatt_cmd_queue_put(tGATT_LINK* p_tcb, UINT16 clcb_idx, BOOLEAN to_send, UINT8 op_code, BT_HDR* p_buf) {
  // One slot stays free: a write index that reached the read index would read as an empty ring.
  const UINT8 next = static_cast<UINT8>((p_tcb->next_slot_inq + 1) % GATT_CL_MAX_CMD_Q);
  if (next == p_tcb->pending_cl_req) return FALSE;
  tGATT_CMD_Q& slot = p_tcb->cl_cmd_q[p_tcb->next_slot_inq];
  slot.to_send = to_send;
  slot.p_cmd = p_buf;
  slot.op_code = op_code;
  slot.clcb_idx = clcb_idx;
  // Makes the sent request the head, where gatt_cmd_queue_take looks for it. attp_queue_or_send
  // does this only on an empty ring; with entries waiting, moving the read index would skip them.
  if (!to_send) p_tcb->pending_cl_req = p_tcb->next_slot_inq;
  p_tcb->next_slot_inq = next;
  return TRUE;
}

// Removes the head slot and returns its operation. Null has two meanings: the ring was empty, and
// p_op_code is untouched, or the operation is no longer there, and the slot is consumed with its
// opcode reported.
tGATT_CL_OP* gatt_cmd_queue_take(tGATT_LINK* p_tcb, UINT8* p_op_code) {
  if (p_tcb->pending_cl_req == p_tcb->next_slot_inq) return nullptr;
  tGATT_CMD_Q& slot = p_tcb->cl_cmd_q[p_tcb->pending_cl_req];
  *p_op_code = slot.op_code;
  p_tcb->pending_cl_req = static_cast<UINT8>((p_tcb->pending_cl_req + 1) % GATT_CL_MAX_CMD_Q);
  if (slot.clcb_idx >= GATT_CL_MAX_LCB) return nullptr;  // its operation is gone
  tGATT_CL_OP* p_clcb = &gatt_cb.clcb[slot.clcb_idx];
  // The slot holds just an index, so the block may have been released since the command was
  // queued.
  return p_clcb->in_use ? p_clcb : nullptr;
}

// Sends waiting commands from the head of the ring. A request ends the loop and stays at the head
// until it is taken off; write commands complete at once, so several can go out in one call. A
// failed send drops its entry and tries the next. FALSE means the ring ran empty or its head
// wasn't sendable.
BOOLEAN gatt_cl_send_next_cmd_inq(tGATT_LINK* p_tcb) {
  BOOLEAN sent = FALSE;
  while (!sent && p_tcb->pending_cl_req != p_tcb->next_slot_inq) {
    tGATT_CMD_Q& slot = p_tcb->cl_cmd_q[p_tcb->pending_cl_req];
    // A head without to_send is a request already on its way; sending past it would put two
    // requests in flight.
    if (!slot.to_send || slot.p_cmd == nullptr) break;
    const tGATT_STATUS att_ret = attp_to_l2cap(p_tcb, slot.p_cmd);
    // The buffer has been handed over whatever the outcome, so the pointer is cleared to keep it
    // from being sent again.
    slot.p_cmd = nullptr;
    slot.to_send = FALSE;
    if (att_ret != GATT_SUCCESS && att_ret != GATT_CONGESTED) {
      GATT_TRACE_ERROR("gatt_cl_send_next_cmd_inq: L2CAP sent error");
      // The index is copied first because the memset would turn it into 0, which is a valid block
      // number. The slot is gone from the ring before the operation is ended.
      const UINT16 clcb_idx = slot.clcb_idx;
      std::memset(&slot, 0, sizeof(slot));
      p_tcb->pending_cl_req = static_cast<UINT8>((p_tcb->pending_cl_req + 1) % GATT_CL_MAX_CMD_Q);
      // Its operation would otherwise keep the conn_id busy for ever.
      if (clcb_idx < GATT_CL_MAX_LCB && gatt_cb.clcb[clcb_idx].in_use && gatt_cb.clcb[clcb_idx].p_tcb == p_tcb)
        gatt_end_operation(&gatt_cb.clcb[clcb_idx], GATT_INTERNAL_ERROR, nullptr);
      continue;
    }
    sent = TRUE;
    if (slot.op_code != GATT_CMD_WRITE) {
      gatt_start_rsp_timer(p_tcb);
    } else {
      // No response will arrive for a write command, so its slot is taken off and its operation
      // ended right here, with GATT_CONGESTED passed on if L2CAP reported it.
      UINT8 rsp_code = 0;
      tGATT_CL_OP* p_clcb = gatt_cmd_queue_take(p_tcb, &rsp_code);
      if (p_clcb != nullptr) gatt_end_operation(p_clcb, att_ret, nullptr);
      if (att_ret == GATT_SUCCESS) sent = FALSE;  // on to the next slot
    }
    // L2CAP took this message but is congested, so the remaining commands stay in the ring.
    if (att_ret == GATT_CONGESTED) break;
  }
  return sent;
}

// ----- Server ---------------------------------------------------------------------------------

BT_HDR* attp_build_sr_msg(tGATT_LINK* p_tcb, UINT8 op_code, tGATT_SR_MSG* p_msg) {
  // Builds a response, notification or indication without sending it; the caller owns the returned
  // buffer. Null means an unknown opcode or no buffer.
  const UINT16 mtu = p_tcb->payload_size;
  BT_HDR* p_cmd = nullptr;
  switch (op_code) {
    case GATT_RSP_ERROR:
      p_cmd = alloc_msg(op_code, 5);
      if (p_cmd != nullptr) {
        UINT8* p = pdu_start(p_cmd);
        p = att_put8(p, op_code);
        p = att_put8(p, p_msg->error.cmd_code);
        p = att_put16(p, p_msg->error.handle);
        att_put8(p, p_msg->error.reason);
        p_cmd->len = 5;
      }
      break;
    case GATT_RSP_MTU:
      p_cmd = alloc_msg(op_code, 3);
      if (p_cmd != nullptr) {
        UINT8* p = pdu_start(p_cmd);
        p = att_put8(p, op_code);
        att_put16(p, p_msg->mtu);
        p_cmd->len = 3;
      }
      break;
    case GATT_RSP_READ_BY_TYPE: {
      // One pair: its value is at most min(MTU - 4, 253) so that the length byte holds the pair.
      const UINT16 room = std::min<UINT16>(static_cast<UINT16>(mtu - 4), 253);
      // With an MTU of 517, MTU - 4 is 513, so the limit of 253 applies and the pair's length byte
      // reads 255; with an MTU of 23 the value is cut to 19.
      UINT16 len = std::min<UINT16>(p_msg->attr_value.len, GATT_MAX_ATTR_LEN);
      if (len > room) {
        GATT_TRACE_WARNING("attribute value too long, to be truncated to %d", room);
        len = room;
      }
      p_cmd = alloc_msg(op_code, static_cast<UINT16>(4 + len));
      if (p_cmd != nullptr) {
        UINT8* p = pdu_start(p_cmd);
        p = att_put8(p, op_code);
        // This length covers the handle and the value but not the two bytes before them: 19 value
        // bytes give 21.
        p = att_put8(p, static_cast<UINT8>(len + 2));
        p = att_put16(p, p_msg->attr_value.handle);
        if (len != 0) std::memcpy(p, p_msg->attr_value.value, len);
        p_cmd->len = static_cast<UINT16>(4 + len);
      }
      break;
    }
    case GATT_RSP_READ:
    case GATT_RSP_READ_BLOB:
      if (op_code == GATT_RSP_READ_BLOB)
        GATT_TRACE_EVENT("ATT_RSP_READ_BLOB/GATT_RSP_PREPARE_WRITE: len = %d offset = %d", p_msg->attr_value.len,
                         p_msg->attr_value.offset);
      // The value is copied from its first byte and the offset isn't applied here, so for a blob
      // response it must already start at the requested offset.
      p_cmd = build_value_only(op_code, p_msg->attr_value.value,
                               std::min<UINT16>(p_msg->attr_value.len, GATT_MAX_ATTR_LEN), mtu);
      break;
    case GATT_RSP_PREPARE_WRITE:
      GATT_TRACE_EVENT("ATT_RSP_READ_BLOB/GATT_RSP_PREPARE_WRITE: len = %d offset = %d", p_msg->attr_value.len,
                       p_msg->attr_value.offset);
      // The response repeats the handle, offset and value of the request, which lets the client
      // compare them with what it sent.
      p_cmd = build_handle_value(op_code, p_msg->attr_value.handle, p_msg->attr_value.offset, true,
                                 p_msg->attr_value.value, std::min<UINT16>(p_msg->attr_value.len, GATT_MAX_ATTR_LEN),
                                 mtu);
      break;
    case GATT_RSP_WRITE:
    case GATT_RSP_EXEC_WRITE:
      p_cmd = build_op_only(op_code);
      break;
    case GATT_HANDLE_VALUE_NOTIF:
    case GATT_HANDLE_VALUE_IND:
      p_cmd = build_handle_value(op_code, p_msg->attr_value.handle, 0, false, p_msg->attr_value.value,
                                 std::min<UINT16>(p_msg->attr_value.len, GATT_MAX_ATTR_LEN), mtu);
      break;
    default:
      GATT_TRACE_DEBUG("attp_build_sr_msg: unknown op code = %d", op_code);
      // Returning here keeps an unknown opcode from also being logged as a lack of resources.
      return nullptr;
  }
  if (p_cmd == nullptr) GATT_TRACE_ERROR("No resources");
  return p_cmd;
}

tGATT_STATUS attp_send_server_pdu(tGATT_LINK* p_tcb, BT_HDR* p_msg) {
  if (p_tcb == nullptr || p_msg == nullptr) return GATT_NO_RESOURCES;
  // The PDU's first byte is found through offset, so it is set back to where alloc_msg placed the
  // PDU.
  p_msg->offset = GATT_MSG_OFFSET;
  return attp_to_l2cap(p_tcb, p_msg);
}

// Passes a finished PDU to L2CAP and maps the answer to a GATT status. The buffer belongs to L2CAP
// afterwards, so callers neither free nor reuse it, even after an error.
tGATT_STATUS attp_to_l2cap(tGATT_LINK* p_tcb, BT_HDR* p_toL2CAP) {
  gatt_disp_att_msg(p_toL2CAP, 0);
  // The opcode is read before the hand-over because the buffer may be gone by the time the failure
  // trace needs it.
  const UINT8 op_code = pdu_start(p_toL2CAP)[0];
  UINT16 l2cap_ret;
  // The fixed ATT channel is addressed by the peer's address; a dynamic channel is addressed by
  // its own CID.
  if (p_tcb->att_lcid == L2CAP_ATT_CID)
    l2cap_ret = L2CA_SendFixedChnlData(L2CAP_ATT_CID, p_tcb->peer_bda, p_toL2CAP);
  else
    l2cap_ret = L2CA_DataWrite(p_tcb->att_lcid, p_toL2CAP);
  if (l2cap_ret == L2CAP_DW_FAILED) {
    GATT_TRACE_ERROR("ATT   failed to pass msg:0x%0x to L2CAP", op_code);
    return GATT_INTERNAL_ERROR;
  }
  // The message was accepted despite the congestion, so sending it again would duplicate it.
  if (l2cap_ret == L2CAP_DW_CONGESTED) {
    GATT_TRACE_DEBUG("ATT congested, message accepted");
    return GATT_CONGESTED;
  }
  return GATT_SUCCESS;
}

// Answers the request op_code with an error response. With deq set, the pending server command is
// removed even if building or sending failed. GATT_INSUF_RESOURCE is returned if no buffer was
// available.
tGATT_STATUS gatt_sr_send_error(tGATT_LINK* p_tcb, UINT8 err_code, UINT8 op_code, UINT16 handle, BOOLEAN deq) {
  tGATT_SR_MSG msg{};
  msg.error.cmd_code = op_code;
  msg.error.reason = err_code;
  msg.error.handle = handle;
  tGATT_STATUS status = GATT_INSUF_RESOURCE;
  BT_HDR* p_buf = attp_build_sr_msg(p_tcb, GATT_RSP_ERROR, &msg);
  if (p_buf != nullptr) status = attp_send_server_pdu(p_tcb, p_buf);
  if (deq) gatt_dequeue_sr_cmd(p_tcb);
  return status;
}

// Used by the builders for the type field: 2 bytes, or 16 with a 32-bit UUID on the base UUID.
UINT8 gatt_build_uuid_to_stream(UINT8** pp, const tBT_UUID& uuid) {
  // Writes the UUID at *pp, moves *pp past it and returns the byte count. For an unsupported
  // length it returns 0 and leaves *pp where it was.
  UINT8* p = *pp;
  if (uuid.len == LEN_UUID_16) {
    att_put16(p, uuid.uu.uuid16);
    *pp = p + 2;
    return 2;
  }
  if (uuid.len == LEN_UUID_32) {
    // In little-endian order the base UUID's fixed 12 bytes come first and the 32-bit value last,
    // low half first: 0x12345678 ends the field as 78 56 34 12.
    std::memcpy(p, kBaseUuidLe, sizeof(kBaseUuidLe));
    p += sizeof(kBaseUuidLe);
    att_put16(p, static_cast<UINT16>(uuid.uu.uuid32));
    att_put16(p + 2, static_cast<UINT16>(uuid.uu.uuid32 >> 16));
    *pp = p + 4;
    return 16;
  }
  if (uuid.len == LEN_UUID_128) {
    // The bytes are copied unchanged, so uuid128 must already be in little-endian PDU order.
    std::memcpy(p, uuid.uu.uuid128, LEN_UUID_128);
    *pp = p + LEN_UUID_128;
    return 16;
  }
  return 0;
}
