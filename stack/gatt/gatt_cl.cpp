// The GATT client: MTU exchange, discovery, reads (by type, handle, multiple, characteristic value,
// partial; long values through read blobs), writes (without response, plain, long through
// verified prepared writes, single prepared writes) and execute write, the processing of every
// server response, notification and indication, and the completions to the applications.
#include <algorithm>
#include <cstring>

#include "stack/btu/btu.h"
#include "stack/gatt/gatt_int.h"

namespace {

// Drives an operation block from the request to the completion callback, one at a time per
// connection. An API call checks its arguments, takes a block from gatt_cb.clcb and sends the
// first PDU; reads and writes first pass gatt_security_check_start, which may delay them.
// gatt_cl_dispatch pairs a response with the request at the head of the link's command queue, and
// the handler either sends a follow-up request with the same block or calls gatt_end_operation.
// That frees the block before the application is told, so a block must not be touched after a call
// that may end it.
constexpr UINT16 kNoClcb = GATT_CL_MAX_LCB;
constexpr UINT8 kFindInfoFormat16 = 1;
constexpr UINT8 kFindInfoFormat128 = 2;
// Smallest pair of each read-by-(group-)type procedure: handle plus its fixed fields.
constexpr UINT8 kMinGroupPair = 6;    // handle, end handle, 16-bit UUID
constexpr UINT8 kMinInclPair = 8;     // handle, start, end, 16-bit UUID (128-bit ones come as 6)
constexpr UINT8 kMinCharPair = 7;     // handle, property, value handle, 16-bit UUID
constexpr UINT8 kMinValuePair = 2;    // handle, empty value

// Congested means the PDU was accepted, and started means it waits in the command queue. With
// another result no response will come, so the caller has to end or free the operation itself.
bool is_sent(tGATT_STATUS rt) { return rt == GATT_SUCCESS || rt == GATT_CONGESTED || rt == GATT_CMD_STARTED; }

tGATT_LINK* link_of(UINT16 conn_id) { return gatt_get_tcb_by_idx(gatt_get_tcb_idx(conn_id)); }

// Gives nullptr while the operation has no buffer. For a multiple read the same buffer holds a
// tGATT_READ_MULTI, so this view does not apply there.
tGATT_ATTR_VALUE* attr_buf(tGATT_CL_OP* p_clcb) { return reinterpret_cast<tGATT_ATTR_VALUE*>(p_clcb->p_attr_buf); }

// Allocates on first use and returns the same buffer afterwards, so bytes collected by earlier
// responses survive. It starts zeroed, gatt_clcb_dealloc frees it, and nullptr means no buffer was
// available.
UINT8* take_attr_buf(tGATT_CL_OP* p_clcb) {
  if (p_clcb->p_attr_buf == nullptr) {
    p_clcb->p_attr_buf = static_cast<UINT8*>(GKI_getbuf(sizeof(tGATT_ATTR_VALUE)));
    if (p_clcb->p_attr_buf != nullptr) std::memset(p_clcb->p_attr_buf, 0, sizeof(tGATT_ATTR_VALUE));
  }
  return p_clcb->p_attr_buf;
}

// ----- Discovery ------------------------------------------------------------------------------

void gatt_act_discover(tGATT_CL_OP* p_clcb) {
  // This is the normal end of a discovery as well as a guard: next_discovery_step sets s_handle to
  // 0 when the handle space is used up, and a start beyond e_handle means the requested range is
  // done. Both complete with success.
  if (p_clcb->s_handle == 0 || p_clcb->s_handle > p_clcb->e_handle) {
    gatt_end_operation(p_clcb, GATT_SUCCESS, nullptr);
    return;
  }
  tGATT_CL_MSG msg;
  std::memset(&msg, 0, sizeof(msg));
  UINT8 op_code = 0;
  switch (p_clcb->op_subtype) {
    case GATT_DISC_SRVC_ALL:
    case GATT_DISC_INC_SRVC:
    case GATT_DISC_CHAR:
      // Primary services use the group request because its answer carries each service's end
      // handle; includes and characteristics are found by the type of their declarations.
      op_code = p_clcb->op_subtype == GATT_DISC_SRVC_ALL ? GATT_REQ_READ_BY_GRP_TYPE : GATT_REQ_READ_BY_TYPE;
      msg.browse.s_handle = p_clcb->s_handle;
      msg.browse.e_handle = p_clcb->e_handle;
      msg.browse.uuid.len = LEN_UUID_16;
      msg.browse.uuid.uu.uuid16 = p_clcb->op_subtype == GATT_DISC_SRVC_ALL ? GATT_UUID_PRI_SERVICE
                                  : p_clcb->op_subtype == GATT_DISC_INC_SRVC ? GATT_UUID_INCLUDE_SERVICE
                                                                             : GATT_UUID_CHAR_DECLARE;
      break;
    case GATT_DISC_SRVC_BY_UUID: {
      op_code = GATT_REQ_FIND_TYPE_VALUE;
      tGATT_FIND_TYPE_VALUE& f = msg.find_type_value;
      f.s_handle = p_clcb->s_handle;
      f.e_handle = p_clcb->e_handle;
      f.uuid.len = LEN_UUID_16;
      f.uuid.uu.uuid16 = GATT_UUID_PRI_SERVICE;
      // The value to match is the wanted service's UUID itself, so value_len is the length that
      // was written to the stream.
      UINT8* p = f.value;
      f.value_len = gatt_build_uuid_to_stream(&p, p_clcb->uuid);
      break;
    }
    case GATT_DISC_CHAR_DSCPT:
      op_code = GATT_REQ_FIND_INFO;
      msg.browse.s_handle = p_clcb->s_handle;
      msg.browse.e_handle = p_clcb->e_handle;
      break;
    default:
      break;
  }
  const tGATT_STATUS st = attp_send_client_pdu(p_clcb->p_tcb, p_clcb->clcb_idx, op_code, &msg);
  // Nothing is in flight after a failed send, so the discovery ends here with a general error.
  if (!is_sent(st)) gatt_end_operation(p_clcb, GATT_ERROR, nullptr);
}

// Where discovery goes on after a response whose last handle was `last`.
void next_discovery_step(tGATT_CL_OP* p_clcb, UINT16 last) {
  // Example: after last = 0x0005 the search goes on at 0x0006. After 0xFFFF the sum would wrap to
  // 0, and a last handle of 0 would restart at 1; both are turned into 0, which gatt_act_discover
  // takes as the end.
  p_clcb->s_handle = (last == 0 || last == 0xFFFF) ? 0 : static_cast<UINT16>(last + 1);
  gatt_act_discover(p_clcb);
}

void report_disc(tGATT_CL_OP* p_clcb, tGATT_DISC_RESULT* p_result) {
  if (p_clcb->p_reg->app_cb.p_disc_res_cb != nullptr)
    p_clcb->p_reg->app_cb.p_disc_res_cb(p_clcb->conn_id, p_clcb->op_subtype, p_result);
}

// ----- Writes ---------------------------------------------------------------------------------

tGATT_STATUS gatt_send_prepare_write(tGATT_LINK* p_tcb, tGATT_CL_OP* p_clcb) {
  tGATT_ATTR_VALUE* p_rec = attr_buf(p_clcb);
  GATT_TRACE_DEBUG("gatt_send_prepare_write type=0x%x", p_clcb->op_subtype);
  // Op code, handle and offset take 5 bytes. At an MTU of 23 that leaves 18 for the value, so 50
  // bytes go out as 18, 18 and 14 at offsets 0, 18 and 36.
  const UINT16 room = static_cast<UINT16>(p_tcb->payload_size - 5);
  const UINT16 to_send = std::min<UINT16>(static_cast<UINT16>(p_rec->len - p_rec->offset), room);
  UINT16 offset = p_rec->offset;
  // For a single prepared write the caller's offset sits in start_offset, since p_rec->offset
  // counts the bytes already prepared. A start of 40 therefore goes out as offset 40 while the
  // data is taken from the start of the record.
  if (p_clcb->op_subtype == GATT_WRITE_PREPARE) offset = static_cast<UINT16>(offset + p_clcb->start_offset);
  GATT_TRACE_DEBUG("offset =0x%x len=%d", offset, to_send);
  tGATT_CL_MSG msg;
  msg.attr_value.handle = p_rec->handle;
  msg.attr_value.offset = offset;
  msg.attr_value.len = to_send;
  std::memcpy(msg.attr_value.value, p_rec->value + p_rec->offset, to_send);
  // The length of this piece is kept for the response: the echo must match it, and the progress
  // moves on by it.
  p_clcb->counter = to_send;
  return attp_send_client_pdu(p_tcb, p_clcb->clcb_idx, GATT_REQ_PREPARE_WRITE, &msg);
}

// TRUE makes the server write what it has queued and FALSE discards it. The block stays in use for
// the response, and its status field decides what the application is told then.
void send_exec_write(tGATT_CL_OP* p_clcb, BOOLEAN execute) {
  tGATT_CL_MSG msg;
  msg.exec_write = execute;
  const tGATT_STATUS rt = attp_send_client_pdu(p_clcb->p_tcb, p_clcb->clcb_idx, GATT_REQ_EXEC_WRITE, &msg);
  if (!is_sent(rt)) gatt_end_operation(p_clcb, rt, nullptr);
}

void gatt_check_write_long_terminate(tGATT_CL_OP* p_clcb, const tGATT_ATTR_VALUE& echo) {
  GATT_TRACE_DEBUG("gatt_check_write_long_terminate ");
  tGATT_ATTR_VALUE* p_rec = attr_buf(p_clcb);
  // The echo must repeat the handle, the length and the bytes of the piece just sent. The counter
  // and p_rec->offset still describe that piece, so the check has to run before they move on.
  const bool same = echo.handle == p_rec->handle && echo.len == p_clcb->counter &&
                    std::memcmp(echo.value, p_rec->value + p_rec->offset, echo.len) == 0;
  if (!same) {
    // The failure is noted first and the server's queue is cancelled. The operation ends when the
    // execute response arrives, and then reports this status instead of success.
    p_clcb->status = GATT_ERROR;
    send_exec_write(p_clcb, FALSE);
    return;
  }
  p_rec->offset = static_cast<UINT16>(p_rec->offset + p_clcb->counter);
  // Example with 50 bytes at an MTU of 23: after the second echo the offset is 36, below 50, so
  // the last 14 bytes follow. After the third it is 50, and the queue is executed.
  if (p_rec->offset < p_rec->len) {
    const tGATT_STATUS rt = gatt_send_prepare_write(p_clcb->p_tcb, p_clcb);
    if (!is_sent(rt)) gatt_end_operation(p_clcb, rt, nullptr);
    return;
  }
  send_exec_write(p_clcb, TRUE);
}

// ----- Response processing --------------------------------------------------------------------

void process_error_rsp(tGATT_LINK*, tGATT_CL_OP* p_clcb, UINT16 len, UINT8* p_data) {
  GATT_TRACE_DEBUG("gatt_process_error_rsp ");
  AttReader r(p_data, len);
  const UINT8 req_op = r.U8();
  const UINT16 handle = r.U16();
  const UINT8 reason = r.U8();
  // An error response carries the failed op code, the handle and the reason, 4 bytes in all. A
  // shorter one gives no usable reason, so a general error is reported.
  if (!r.ok()) {
    gatt_end_operation(p_clcb, GATT_ERROR, nullptr);
    return;
  }
  if (p_clcb->operation == GATTC_OPTYPE_DISCOVERY) {
    GATT_TRACE_DEBUG("gatt_proc_disc_error_rsp reason: %02x cmd_code %04x", reason, req_op);
    tGATT_STATUS status = reason;
    switch (req_op) {
      case GATT_REQ_FIND_INFO: case GATT_REQ_FIND_TYPE_VALUE: case GATT_REQ_READ_BY_TYPE:
      case GATT_REQ_READ_BY_GRP_TYPE:
        // "Attribute not found" is how a server says that the range holds nothing more, so it ends
        // a discovery with success. Another reason is passed on unchanged.
        if (reason == GATT_NOT_FOUND) {
          GATT_TRACE_DEBUG("Discovery completed");
          status = GATT_SUCCESS;
        }
        break;
      default:
        GATT_TRACE_ERROR("Incorrect discovery opcode %04x", req_op);
        break;
    }
    gatt_end_operation(p_clcb, status, nullptr);
    return;
  }
  tGATT_ATTR_VALUE* p_rec = attr_buf(p_clcb);
  // Only a plain or long write to the same handle is treated here; single prepared writes and
  // commands take the common exit at the end.
  if (p_clcb->operation == GATTC_OPTYPE_WRITE && p_clcb->op_subtype == GATT_WRITE && p_rec != nullptr &&
      handle == p_rec->handle) {
    // The first failure wins: a status set earlier, for example by a mismatched echo, is not
    // replaced by a later reason.
    if (p_clcb->status == GATT_SUCCESS) p_clcb->status = reason;
    // A non-zero offset means earlier pieces are still queued at the server and must be cancelled.
    // If the first piece is refused, nothing is queued and the write ends at once.
    if (req_op == GATT_REQ_PREPARE_WRITE && p_rec->offset != 0) {
      send_exec_write(p_clcb, FALSE);
      return;
    }
    gatt_end_operation(p_clcb, p_clcb->status, nullptr);
    return;
  }
  // A value that exactly fills the read response, 22 bytes at an MTU of 23, makes the client ask
  // for a blob although nothing is left. The server may answer "not long"; the value read so far
  // is then complete and is delivered as success.
  if (p_clcb->operation == GATTC_OPTYPE_READ && p_clcb->op_subtype == GATT_READ_BY_HANDLE &&
      req_op == GATT_REQ_READ_BLOB && reason == GATT_NOT_LONG && p_clcb->first_read_blob_after_read) {
    gatt_end_operation(p_clcb, GATT_SUCCESS, p_rec != nullptr ? p_rec->value : nullptr);
    return;
  }
  gatt_end_operation(p_clcb, reason, nullptr);
}

void process_mtu_rsp(tGATT_LINK* p_tcb, tGATT_CL_OP* p_clcb, UINT16 len, UINT8* p_data) {
  AttReader r(p_data, len);
  // Example: with 185 requested, an answer of 100 gives 100, 500 gives 185, and 10 is raised to
  // 23.
  const UINT16 answer = r.U16();
  if (!r.ok()) {
    gatt_end_operation(p_clcb, GATT_ERROR, nullptr);
    return;
  }
  // The request's MTU waited in the counter: the link takes the smaller of both, at least 23.
  p_tcb->payload_size = std::min<UINT16>(p_clcb->counter, std::max<UINT16>(answer, GATT_DEF_BLE_MTU_SIZE));
  // The channel's transmit length has to follow the new MTU, or L2CAP would keep working with the
  // old size.
  if (p_tcb->transport == BT_TRANSPORT_LE) l2cble_set_fixed_chnl_tx_len(p_tcb->peer_bda, L2CAP_ATT_CID, p_tcb->payload_size);
  gatt_end_operation(p_clcb, GATT_SUCCESS, nullptr);
}

void process_find_info_rsp(tGATT_CL_OP* p_clcb, UINT16 len, UINT8* p_data) {
  AttReader r(p_data, len);
  const UINT8 format = r.U8();
  // The format fixes the UUID size for the whole response: pairs are 2 + 2 = 4 bytes for format 1
  // and 2 + 16 = 18 for format 2. Another format gives 0 and is refused below.
  const UINT16 uuid_len = format == kFindInfoFormat16 ? LEN_UUID_16 : format == kFindInfoFormat128 ? LEN_UUID_128 : 0;
  // At least one pair and no partial pair: the loop below reads without further checks and relies
  // on this.
  if (!r.ok() || uuid_len == 0 || r.remaining() == 0 || r.remaining() % (2u + uuid_len) != 0 ||
      p_clcb->op_subtype != GATT_DISC_CHAR_DSCPT) {
    gatt_end_operation(p_clcb, GATT_ERROR, nullptr);
    return;
  }
  UINT16 last = 0;
  while (r.remaining() != 0) {
    tGATT_DISC_RESULT result{};
    result.handle = r.U16();
    gatt_parse_uuid(&result.type, uuid_len, r.Bytes(uuid_len));
    last = result.handle;
    report_disc(p_clcb, &result);
  }
  // Discovery continues behind the last handle of the response, since one response may hold just a
  // part of the range.
  next_discovery_step(p_clcb, last);
}

void process_find_type_value_rsp(tGATT_CL_OP* p_clcb, UINT16 len, UINT8* p_data) {
  GATT_TRACE_DEBUG("gatt_process_find_type_value_rsp ");
  // The response is a list of start and end handles, 4 bytes per service, and carries no UUID. The
  // loop relies on whole entries.
  if (p_clcb->op_subtype != GATT_DISC_SRVC_BY_UUID || len == 0 || len % 4 != 0) {
    gatt_end_operation(p_clcb, GATT_ERROR, nullptr);
    return;
  }
  AttReader r(p_data, len);
  UINT16 last = 0;
  while (r.remaining() != 0) {
    tGATT_DISC_RESULT result{};
    // The request matched on this UUID, so the one asked for stands in for the type the response
    // leaves out.
    result.type = p_clcb->uuid;
    result.handle = r.U16();
    result.value.group_value.e_handle = r.U16();
    result.value.group_value.service_type = p_clcb->uuid;
    // The end of the group is taken, not its start: after a service at 0x0010-0x0013 the search
    // goes on at 0x0014 and skips the attributes inside it.
    last = result.value.group_value.e_handle;
    report_disc(p_clcb, &result);
  }
  next_discovery_step(p_clcb, last);
}

UINT8 min_pair_len(const tGATT_CL_OP* p_clcb) {
  if (p_clcb->operation == GATTC_OPTYPE_DISCOVERY) {
    if (p_clcb->op_subtype == GATT_DISC_SRVC_ALL) return kMinGroupPair;
    // An include entry can be as short as 6 bytes, because one with a 128-bit UUID comes without
    // the UUID.
    if (p_clcb->op_subtype == GATT_DISC_INC_SRVC) return kMinGroupPair;
    return kMinCharPair;
  }
  // For a plain read by type the value may be empty, so the handle alone is enough.
  return p_clcb->op_subtype == GATT_READ_CHAR_VALUE ? kMinCharPair : kMinValuePair;
}

void process_read_by_type_rsp(tGATT_LINK* p_tcb, tGATT_CL_OP* p_clcb, UINT8 op_code, UINT16 len, UINT8* p_data) {
  AttReader r(p_data, len);
  const UINT8 value_len = r.U8();
  // A read by type uses the first pair alone, so it is exempt from the check that the list divides
  // evenly.
  const bool read_type_1 = p_clcb->operation == GATTC_OPTYPE_READ && p_clcb->op_subtype == GATT_READ_BY_TYPE;
  // The pair length comes from the peer, so it is held against the MTU, the bytes received and the
  // least the procedure needs. The minimum is never zero, which also protects the division and
  // keeps the loop moving.
  if (!r.ok() || value_len > p_tcb->payload_size - 2 || value_len > len - 1 || value_len < min_pair_len(p_clcb) ||
      (!read_type_1 && (len - 1) % value_len != 0)) {
    GATT_TRACE_ERROR("gatt_process_read_by_type_rsp: Discard response op_code=%d vale_len=%d > (MTU-2=%d or msg_len-1=%d)",
                     op_code, value_len, p_tcb->payload_size - 2, len - 1);
    gatt_end_operation(p_clcb, GATT_ERROR, nullptr);
    return;
  }
  UINT16 last = 0;
  while (r.remaining() >= value_len) {
    // Each pair gets a reader of its own, so a short field cannot run on into the next pair.
    AttReader pair(r.Bytes(value_len), value_len);
    const UINT16 handle = pair.U16();
    // Zero is not a valid attribute handle, and discovery could not continue from it, so the whole
    // operation fails.
    if (handle == 0) {
      gatt_end_operation(p_clcb, GATT_INVALID_HANDLE, nullptr);
      return;
    }
    last = handle;
    if (p_clcb->operation == GATTC_OPTYPE_DISCOVERY && p_clcb->op_subtype == GATT_DISC_SRVC_ALL) {
      tGATT_DISC_RESULT result{};
      result.handle = handle;
      result.value.group_value.e_handle = pair.U16();
      if (result.value.group_value.e_handle == 0) {
        gatt_end_operation(p_clcb, GATT_INVALID_HANDLE, nullptr);
        return;
      }
      const UINT16 uuid_len = static_cast<UINT16>(pair.remaining());
      if (!gatt_parse_uuid(&result.type, uuid_len, pair.Bytes(uuid_len))) {
        GATT_TRACE_ERROR("discover all service response parsing failure");
        break;
      }
      result.value.group_value.service_type = result.type;
      // As in the search by UUID, the next request starts behind the service's end. When the UUID
      // cannot be parsed, the loop stops before this point and the search goes on behind the
      // service's start handle.
      last = result.value.group_value.e_handle;
      report_disc(p_clcb, &result);
    } else if (p_clcb->operation == GATTC_OPTYPE_DISCOVERY && p_clcb->op_subtype == GATT_DISC_INC_SRVC) {
      tGATT_DISC_RESULT result{};
      result.handle = handle;
      result.value.incl_service.s_handle = pair.U16();
      result.value.incl_service.e_handle = pair.U16();
      if (result.value.incl_service.s_handle == 0 || result.value.incl_service.e_handle == 0) {
        gatt_end_operation(p_clcb, GATT_INVALID_HANDLE, nullptr);
        return;
      }
      // 8 bytes are handle, start, end and a 16-bit UUID, so the entry is complete and can be
      // reported at once.
      if (value_len == 8) {
        gatt_parse_uuid(&result.type, LEN_UUID_16, pair.Bytes(2));
        result.value.incl_service.service_type = result.type;
        report_disc(p_clcb, &result);
      } else if (value_len == 6) {
        // The 128-bit UUID is read from the included service's declaration, then discovery resumes.
        p_clcb->read_uuid128_next_handle = static_cast<UINT16>(handle + 1);
        // The read response will carry nothing but the UUID, so the handles found here are kept
        // until process_read_rsp adds it.
        p_clcb->read_uuid128_result = result;
        p_clcb->read_uuid128_wait = TRUE;
        // This value makes gatt_act_read send a read of s_handle, the first handle of the included
        // service. Further pairs of this response are dropped; they are found again when the
        // search resumes behind this entry.
        p_clcb->op_subtype = GATT_READ_INC_SRV_UUID128;
        p_clcb->s_handle = result.value.incl_service.s_handle;
        gatt_act_read(p_clcb, 0);
        return;
      } else {
        GATT_TRACE_ERROR("gatt_process_read_by_type_rsp INCL_SRVC failed with invalid data value_len=%d", value_len);
        gatt_end_operation(p_clcb, GATT_INVALID_PDU, nullptr);
        return;
      }
    } else if (read_type_1) {
      const UINT16 vlen = static_cast<UINT16>(value_len - 2);
      // The caller gave a range, so the handle that matched is kept both for the completion and
      // for the read blobs that may follow.
      p_clcb->s_handle = handle;
      // Op code, pair length and handle take 4 bytes, so at an MTU of 23 a value of 19 bytes fills
      // the response and may have been cut there.
      if (vlen == p_tcb->payload_size - 4) {
        // A full pair: the rest comes with read blobs.
        if (take_attr_buf(p_clcb) == nullptr || vlen > GATT_MAX_ATTR_LEN) {
          gatt_end_operation(p_clcb, GATT_INTERNAL_ERROR, nullptr);
          return;
        }
        std::memcpy(attr_buf(p_clcb)->value, pair.Bytes(vlen), vlen);
        // The counter holds the bytes collected, here 19. Being non-zero, it makes gatt_act_read
        // send a read blob from offset 19 rather than a new read.
        p_clcb->counter = vlen;
        p_clcb->op_subtype = GATT_READ_BY_HANDLE;
        gatt_act_read(p_clcb, p_clcb->counter);
        return;
      }
      // gatt_end_operation takes the length of the value from the counter, so it must be set
      // first.
      p_clcb->counter = vlen;
      gatt_end_operation(p_clcb, GATT_SUCCESS, const_cast<UINT8*>(pair.Bytes(vlen)));
      return;
    } else {  // characteristic declarations: discovery type 4 and read type 4
      tGATT_DISC_RESULT result{};
      result.handle = handle;
      result.value.dclr_value.char_prop = pair.U8();
      result.value.dclr_value.val_handle = pair.U16();
      if (result.value.dclr_value.val_handle == 0) {
        gatt_end_operation(p_clcb, GATT_INVALID_HANDLE, nullptr);
        return;
      }
      const UINT16 uuid_len = static_cast<UINT16>(pair.remaining());
      if (!gatt_parse_uuid(&result.value.dclr_value.char_uuid, uuid_len, pair.Bytes(uuid_len))) {
        gatt_end_operation(p_clcb, GATT_SUCCESS, nullptr);
        return;
      }
      result.type = result.value.dclr_value.char_uuid;
      // A characteristic with another UUID is skipped, but last has already moved past it, so the
      // search does not return to it.
      if (!gatt_uuid_equal(p_clcb->uuid, result.value.dclr_value.char_uuid)) continue;
      if (p_clcb->operation == GATTC_OPTYPE_READ) {
        // The declaration has given the value's handle; a second request now reads the value
        // itself. The first match wins and the rest of the response is not looked at.
        p_clcb->op_subtype = GATT_READ_CHAR_VALUE_HDL;
        p_clcb->s_handle = result.value.dclr_value.val_handle;
        gatt_act_read(p_clcb, 0);
        return;
      }
      report_disc(p_clcb, &result);
    }
  }
  if (p_clcb->operation == GATTC_OPTYPE_DISCOVERY) {
    next_discovery_step(p_clcb, last);
  } else {
    // Read type 4 goes on through the declarations after the last one seen.
    if (last == 0xFFFF || last + 1 > p_clcb->e_handle) {
      gatt_end_operation(p_clcb, GATT_NOT_FOUND, nullptr);
      return;
    }
    // No declaration in this response matched, so the same request goes out again for the rest of
    // the range. The check above keeps last + 1 from wrapping and from passing e_handle.
    p_clcb->s_handle = static_cast<UINT16>(last + 1);
    gatt_act_read(p_clcb, 0);
  }
}

void process_read_rsp(tGATT_LINK* p_tcb, tGATT_CL_OP* p_clcb, UINT8 op_code, UINT16 len, UINT8* p_data) {
  if (p_clcb->operation == GATTC_OPTYPE_DISCOVERY) {
    // During discovery a read is sent just to fetch an included service's UUID, so the answer must
    // be awaited and exactly 16 bytes long.
    if (!p_clcb->read_uuid128_wait || len != LEN_UUID_128) {
      gatt_end_operation(p_clcb, GATT_INVALID_PDU, nullptr);
      return;
    }
    tGATT_DISC_RESULT result = p_clcb->read_uuid128_result;
    // The stored handles and the UUID now make one complete result. The wait flag is cleared
    // before the search goes on, so a stray read response is not taken for another UUID.
    gatt_parse_uuid(&result.type, LEN_UUID_128, p_data);
    result.value.incl_service.service_type = result.type;
    p_clcb->read_uuid128_wait = FALSE;
    p_clcb->op_subtype = GATT_DISC_INC_SRVC;
    report_disc(p_clcb, &result);
    // The search resumes behind the include declaration, not behind the included service, which
    // may lie anywhere.
    p_clcb->s_handle = p_clcb->read_uuid128_next_handle;
    gatt_act_discover(p_clcb);
    return;
  }
  if (p_clcb->operation != GATTC_OPTYPE_READ) {
    gatt_end_operation(p_clcb, GATT_ERROR, nullptr);
    return;
  }
  if (p_clcb->op_subtype == GATT_READ_BY_HANDLE) {
    // The counter is the write position in the buffer. If the buffer is already full or cannot be
    // had, the read fails, handing over what was collected.
    if (p_clcb->counter >= GATT_MAX_ATTR_LEN || take_attr_buf(p_clcb) == nullptr) {
      GATT_TRACE_ERROR("attr offset = %d p_attr_buf = %d ", p_clcb->counter, p_clcb->p_attr_buf != nullptr);
      gatt_end_operation(p_clcb, GATT_NO_RESOURCES, p_clcb->p_attr_buf != nullptr ? attr_buf(p_clcb)->value : nullptr);
      return;
    }
    // The copy is limited to the space left, so a last piece that is too long is cut at the end of
    // the record.
    const UINT16 take = std::min<UINT16>(len, static_cast<UINT16>(GATT_MAX_ATTR_LEN - p_clcb->counter));
    std::memcpy(attr_buf(p_clcb)->value + p_clcb->counter, p_data, take);
    const UINT16 old = p_clcb->counter;
    p_clcb->counter = static_cast<UINT16>(p_clcb->counter + take);
    // A full response suggests that more follows. At an MTU of 23, a value of 50 bytes comes as
    // 22, 22 and 6; the 6 are fewer than 22 and end the read.
    if (len == p_tcb->payload_size - 1 && p_clcb->counter < GATT_MAX_ATTR_LEN) {
      GATT_TRACE_DEBUG("full pkt issue read blob for remianing bytes old offset=%d len=%d new offset=%d", old, len,
                       p_clcb->counter);
      gatt_act_read(p_clcb, p_clcb->counter);
      return;
    }
    gatt_end_operation(p_clcb, GATT_SUCCESS, attr_buf(p_clcb)->value);
    return;
  }
  (void)op_code;
  // The other reads take one response. For a partial read the counter held the offset until now;
  // from here on it is the length to report.
  p_clcb->counter = std::min<UINT16>(len, GATT_MAX_ATTR_LEN);
  gatt_end_operation(p_clcb, GATT_SUCCESS, p_data);
}

void process_prep_write_rsp(tGATT_CL_OP* p_clcb, UINT8 op_code, UINT16 len, UINT8* p_data) {
  GATT_TRACE_ERROR("value resp op_code = %s len = %d", gatt_dbg_op_name(op_code), len);
  AttReader r(p_data, len);
  tGATT_ATTR_VALUE echo;
  echo.conn_id = p_clcb->conn_id;
  echo.handle = r.U16();
  echo.offset = r.U16();
  echo.auth_req = 0;
  // The operation is checked before the echo is used, because the comparison reads the value
  // buffer and only writes are sure to have one.
  if (!r.ok() || p_clcb->operation != GATTC_OPTYPE_WRITE || p_clcb->p_attr_buf == nullptr) {
    gatt_end_operation(p_clcb, GATT_ERROR, nullptr);
    return;
  }
  echo.len = static_cast<UINT16>(std::min<size_t>(r.remaining(), GATT_MAX_ATTR_LEN));
  std::memcpy(echo.value, r.here(), echo.len);
  if (p_clcb->op_subtype == GATT_WRITE_PREPARE) {
    // A single prepared write is not compared here: the application gets the echo and decides
    // whether to execute or cancel.
    gatt_end_operation(p_clcb, GATT_SUCCESS, &echo);
    return;
  }
  if (p_clcb->op_subtype == GATT_WRITE) {
    // In a long write the pieces are checked one by one, and the next step is sent from there.
    gatt_check_write_long_terminate(p_clcb, echo);
    return;
  }
  gatt_end_operation(p_clcb, GATT_ERROR, nullptr);
}

void process_notification(tGATT_LINK* p_tcb, UINT8 op_code, UINT16 len, UINT8* p_data) {
  GATT_TRACE_DEBUG("gatt_process_notification ");
  const bool is_ind = op_code == GATT_HANDLE_VALUE_IND;
  AttReader r(p_data, len);
  tGATT_ATTR_VALUE value;
  value.handle = r.U16();
  value.offset = 0;
  value.auth_req = 0;
  if (!r.ok() || value.handle == 0) {
    // Too short or no handle: an indication still gets its confirmation.
    if (is_ind) gatt_send_ind_confirm(p_tcb);
    return;
  }
  // A BR/EDR MTU reaches 672: values beyond the record are cut.
  value.len = static_cast<UINT16>(std::min<size_t>(r.remaining(), GATT_MAX_ATTR_LEN));
  std::memcpy(value.value, r.here(), value.len);
  if (gatt_btm_seams.vendor_cback != nullptr) {
    tGATT_VND_NOTIF n{};
    bdaddr_copy(n.bda, p_tcb->peer_bda);
    n.len = value.len;
    n.handle = value.handle;
    n.p_value = value.value;
    // The vendor hook sees the value first. A return of 1 ends the processing here, so no
    // application is called.
    if (gatt_btm_seams.vendor_cback(GATT_VND_EVT_NOTIFICATION, &n) == 1) return;
  }
  if (is_ind) {
    // A count left from an earlier indication is dropped, or it would be added to the one made
    // below.
    if (p_tcb->ind_count != 0) {
      GATT_TRACE_ERROR("gatt_process_notification rcv Ind. but ind_count=%d (will reset ind_count)", p_tcb->ind_count);
      p_tcb->ind_count = 0;
    }
    // Counts the applications that will be told. Above zero it marks a confirmation as owed, and
    // GATTC_SendHandleValueConfirm refuses to send one when it is zero.
    for (const tGATT_APP& reg : gatt_cb.cl_rcb)
      if (reg.in_use && reg.app_cb.p_cmpl_cb != nullptr) ++p_tcb->ind_count;
    // With nobody to confirm it, the indication is acknowledged at once, since the peer may not
    // send another before that. Otherwise the timer watches over the wait for an application.
    if (p_tcb->ind_count == 0) gatt_send_ind_confirm(p_tcb);
    else gatt_start_ind_ack_timer(p_tcb);
  }
  // Read once before the callbacks; the applications get it as the status, which tells them how
  // well the link was protected when the value arrived.
  const tGATT_STATUS encrypt_status = gatt_get_link_encrypt_status(p_tcb);
  const UINT8 event = is_ind ? GATTC_OPTYPE_INDICATION : GATTC_OPTYPE_NOTIFICATION;
  // Taken before the loop because a callback may close the link; from here on the loop does not
  // use p_tcb.
  const UINT8 tcb_idx = p_tcb->tcb_idx;
  for (tGATT_APP& reg : gatt_cb.cl_rcb) {
    if (!reg.in_use || reg.app_cb.p_cmpl_cb == nullptr) continue;
    tGATT_CL_RESULT result;
    // Each application gets a fresh copy with its own connection id, so a change made by one does
    // not reach the next.
    result.att_value = value;
    result.att_value.conn_id = gatt_create_conn_id(tcb_idx, reg.gatt_if);
    reg.app_cb.p_cmpl_cb(result.att_value.conn_id, event, encrypt_status, &result);
  }
}

}  // namespace

// ----- Operation blocks -----------------------------------------------------------------------

tGATT_CL_OP* gatt_clcb_alloc(UINT16 conn_id) {
  // Takes the first free block and clears what its last user left. Link and application are looked
  // up from conn_id without a check, so the API calls validate both first. nullptr means that no
  // block is free.
  for (UINT16 i = 0; i < GATT_CL_MAX_LCB; ++i) {
    tGATT_CL_OP& c = gatt_cb.clcb[i];
    if (c.in_use) continue;
    std::memset(&c, 0, sizeof(c));
    c.in_use = TRUE;
    c.conn_id = conn_id;
    c.clcb_idx = i;
    c.p_reg = gatt_get_regcb(gatt_get_gatt_if(conn_id));
    c.p_tcb = link_of(conn_id);
    return &c;
  }
  return nullptr;
}

void gatt_clcb_dealloc(tGATT_CL_OP* p_clcb) {
  // Freeing a block twice, or freeing none, has no effect.
  if (p_clcb == nullptr || !p_clcb->in_use) return;
  // Data that points into this buffer must be copied before this call, as gatt_end_operation does
  // with the value of a long read.
  if (p_clcb->p_attr_buf != nullptr) GKI_freebuf(p_clcb->p_attr_buf);
  tGATT_LINK* p_tcb = p_clcb->p_tcb;
  if (p_tcb != nullptr && p_tcb->in_use) {
    // Nothing that outlives the block may still point at it: a late response or encryption
    // result then finds no operation instead of a freed or reused one.
    for (void* p = GKI_getfirst(&p_tcb->pending_enc_clcb); p != nullptr;) {
      // The next entry is fetched first, because the current one may be unlinked and freed.
      void* p_next = GKI_getnext(p);
      if (*static_cast<tGATT_CL_OP**>(p) == p_clcb) {
        GKI_remove_from_queue(&p_tcb->pending_enc_clcb, p);
        GKI_freebuf(p);
      }
      p = p_next;
    }
    // Walks the ring of commands from the oldest to the next free slot. The slots stay in place
    // with an index that names no block, so the response to a request already sent is still
    // matched and the order of the queue holds.
    for (UINT8 i = p_tcb->pending_cl_req; i != p_tcb->next_slot_inq; i = static_cast<UINT8>((i + 1) % GATT_CL_MAX_CMD_Q))
      if (p_tcb->cl_cmd_q[i].clcb_idx == p_clcb->clcb_idx) p_tcb->cl_cmd_q[i].clcb_idx = kNoClcb;
  }
  std::memset(p_clcb, 0, sizeof(*p_clcb));
}

BOOLEAN gatt_is_clcb_allocated(UINT16 conn_id) {
  // The API calls use this to allow one operation per connection; a second one gets GATT_BUSY
  // until the first has been freed.
  for (const tGATT_CL_OP& c : gatt_cb.clcb)
    if (c.in_use && c.conn_id == conn_id) return TRUE;
  return FALSE;
}

// ----- API ------------------------------------------------------------------------------------

tGATT_STATUS GATTC_ConfigureMTU(UINT16 conn_id, UINT16 mtu) {
  GATT_TRACE_API("GATTC_ConfigureMTU conn_id=%d mtu=%d", conn_id, mtu);
  tGATT_LINK* p_tcb = link_of(conn_id);
  // The request must be at least the default MTU, so the smaller of request and answer chosen
  // later cannot fall below it.
  if (p_tcb == nullptr || gatt_get_regcb(gatt_get_gatt_if(conn_id)) == nullptr || mtu < GATT_DEF_BLE_MTU_SIZE ||
      mtu > GATT_MAX_MTU_SIZE)
    return GATT_ILLEGAL_PARAMETER;
  // The exchange is offered on LE links alone.
  if (p_tcb->transport == BT_TRANSPORT_BR_EDR) return GATT_ERROR;
  if (gatt_is_clcb_allocated(conn_id)) {
    GATT_TRACE_ERROR("GATTC_ConfigureMTU GATT_BUSY conn_id = %d", conn_id);
    return GATT_BUSY;
  }
  tGATT_CL_OP* p_clcb = gatt_clcb_alloc(conn_id);
  if (p_clcb == nullptr) return GATT_NO_RESOURCES;
  p_clcb->operation = GATTC_OPTYPE_CONFIG;
  p_clcb->counter = mtu;  // the requested MTU until the answer comes
  tGATT_CL_MSG msg;
  msg.mtu = mtu;
  const tGATT_STATUS rt = attp_send_client_pdu(p_tcb, p_clcb->clcb_idx, GATT_REQ_MTU, &msg);
  // The caller learns of a failed send from the return value, so the block is freed without a
  // completion callback.
  if (!is_sent(rt)) gatt_clcb_dealloc(p_clcb);
  return rt;
}

tGATT_STATUS GATTC_Discover(UINT16 conn_id, UINT8 disc_type, const tGATT_DISC_REQ* p_param) {
  GATT_TRACE_API("GATTC_Discover conn_id=%d disc_type=%d", conn_id, disc_type);
  tGATT_LINK* p_tcb = link_of(conn_id);
  // The type is checked here because gatt_act_discover has no branch for an unknown one.
  if (p_tcb == nullptr || gatt_get_regcb(gatt_get_gatt_if(conn_id)) == nullptr || p_param == nullptr ||
      disc_type == 0 || disc_type >= GATT_DISC_MAX) {
    GATT_TRACE_ERROR("GATTC_Discover Illegal param: disc_type %d conn_id = %d", disc_type, conn_id);
    return GATT_ILLEGAL_PARAMETER;
  }
  if (gatt_is_clcb_allocated(conn_id)) {
    GATT_TRACE_ERROR("GATTC_Discover GATT_BUSY conn_id = %d", conn_id);
    return GATT_BUSY;
  }
  // A start above the end is not refused here: gatt_act_discover completes it with success and no
  // results.
  if (p_param->s_handle == 0 || p_param->e_handle == 0 ||
      (disc_type == GATT_DISC_SRVC_BY_UUID && p_param->service.len == 0))
    return GATT_ILLEGAL_PARAMETER;
  tGATT_CL_OP* p_clcb = gatt_clcb_alloc(conn_id);
  if (p_clcb == nullptr) return GATT_NO_RESOURCES;
  p_clcb->operation = GATTC_OPTYPE_DISCOVERY;
  p_clcb->op_subtype = disc_type;
  p_clcb->s_handle = p_param->s_handle;
  p_clcb->e_handle = p_param->e_handle;
  p_clcb->uuid = p_param->service;
  // This may already end the operation, for an empty range or a failed send. The completion
  // callback then runs before GATTC_Discover returns, and the return value is still success.
  gatt_act_discover(p_clcb);
  return GATT_SUCCESS;
}

tGATT_STATUS GATTC_Read(UINT16 conn_id, UINT8 type, const tGATT_READ_PARAM* p_read) {
  GATT_TRACE_API("GATTC_Read conn_id=%d type=%d", conn_id, type);
  tGATT_LINK* p_tcb = link_of(conn_id);
  // The handle count is checked before a block is taken, since the array of handles has a fixed
  // size.
  const bool bad_multi = type == GATT_READ_MULTIPLE && p_read != nullptr &&
                         (p_read->read_multiple.num_handles == 0 ||
                          p_read->read_multiple.num_handles > GATT_MAX_READ_MULTI_HANDLES);
  if (p_tcb == nullptr || gatt_get_regcb(gatt_get_gatt_if(conn_id)) == nullptr || p_read == nullptr || type == 0 ||
      type >= GATT_READ_MAX || bad_multi) {
    GATT_TRACE_ERROR("GATT_Read Illegal param: conn_id %d, type 0%d,", conn_id, type);
    return GATT_ILLEGAL_PARAMETER;
  }
  if (gatt_is_clcb_allocated(conn_id)) {
    GATT_TRACE_ERROR("GATTC_Read GATT_BUSY conn_id = %d", conn_id);
    return GATT_BUSY;
  }
  tGATT_CL_OP* p_clcb = gatt_clcb_alloc(conn_id);
  if (p_clcb == nullptr) return GATT_NO_RESOURCES;
  p_clcb->operation = GATTC_OPTYPE_READ;
  p_clcb->op_subtype = type;
  // Read through by_handle whatever the type, so each variant of the parameter must keep auth_req
  // in the same place.
  p_clcb->auth_req = p_read->by_handle.auth_req;
  p_clcb->counter = 0;
  switch (type) {
    case GATT_READ_BY_TYPE:
    case GATT_READ_CHAR_VALUE:
      p_clcb->s_handle = p_read->service.s_handle;
      p_clcb->e_handle = p_read->service.e_handle;
      p_clcb->uuid = p_read->service.uuid;
      break;
    case GATT_READ_MULTIPLE:
      p_clcb->s_handle = 0;
      if (take_attr_buf(p_clcb) == nullptr) {
        gatt_clcb_dealloc(p_clcb);
        return GATT_NO_RESOURCES;
      }
      // The list is stored in the buffer because the request may wait for encryption after the
      // caller's parameter is gone. It must not be larger than tGATT_ATTR_VALUE, the size of the
      // buffer.
      std::memcpy(p_clcb->p_attr_buf, &p_read->read_multiple, sizeof(tGATT_READ_MULTI));
      break;
    case GATT_READ_BY_HANDLE:
      p_clcb->s_handle = p_read->by_handle.handle;
      break;
    case GATT_READ_PARTIAL:
      p_clcb->s_handle = p_read->partial.handle;
      // For this type the counter carries the offset into the value until the response arrives.
      p_clcb->counter = p_read->partial.offset;
      break;
    default:
      break;
  }
  // FALSE means the operation was neither sent nor kept waiting, so it is freed here and no
  // callback follows. After TRUE it may already be finished and freed, so p_clcb is not used
  // again.
  if (!gatt_security_check_start(p_clcb)) {
    gatt_clcb_dealloc(p_clcb);
    return GATT_NO_RESOURCES;
  }
  return GATT_SUCCESS;
}

tGATT_STATUS GATTC_Write(UINT16 conn_id, UINT8 type, const tGATT_ATTR_VALUE* p_write) {
  tGATT_LINK* p_tcb = link_of(conn_id);
  if (p_tcb == nullptr || gatt_get_regcb(gatt_get_gatt_if(conn_id)) == nullptr || p_write == nullptr ||
      (type != GATT_WRITE_NO_RSP && type != GATT_WRITE && type != GATT_WRITE_PREPARE)) {
    GATT_TRACE_ERROR("GATT_Write Illegal param: conn_id %d, type 0%d,", conn_id, type);
    return GATT_ILLEGAL_PARAMETER;
  }
  // What does not fit one PDU of its kind, or the value record, is refused rather than cut.
  const UINT16 mtu = p_tcb->payload_size;
  // Op code and handle take 3 bytes of a command and the offset 2 more of a prepared write: at an
  // MTU of 23 the limits are 20 and 18. GATT_WRITE has no such limit, because gatt_act_write
  // splits a longer value.
  if (p_write->len > GATT_MAX_ATTR_LEN || (type == GATT_WRITE_NO_RSP && p_write->len > mtu - 3) ||
      (type == GATT_WRITE_PREPARE && p_write->len > mtu - 5)) {
    GATT_TRACE_ERROR("GATT_Write Illegal param: conn_id %d, type 0%d,", conn_id, type);
    return GATT_ILLEGAL_PARAMETER;
  }
  if (gatt_is_clcb_allocated(conn_id)) {
    GATT_TRACE_ERROR("GATTC_Write GATT_BUSY conn_id = %d", conn_id);
    return GATT_BUSY;
  }
  tGATT_CL_OP* p_clcb = gatt_clcb_alloc(conn_id);
  if (p_clcb == nullptr) return GATT_NO_RESOURCES;
  p_clcb->operation = GATTC_OPTYPE_WRITE;
  p_clcb->op_subtype = type;
  p_clcb->auth_req = p_write->auth_req;
  if (take_attr_buf(p_clcb) == nullptr) {
    gatt_clcb_dealloc(p_clcb);
    return GATT_NO_RESOURCES;
  }
  tGATT_ATTR_VALUE* p_rec = attr_buf(p_clcb);
  // Copies the whole record, not just len bytes, so p_write must point to a complete
  // tGATT_ATTR_VALUE.
  std::memcpy(p_rec, p_write, sizeof(*p_rec));
  if (type == GATT_WRITE_PREPARE) {
    // The caller's offset moves to start_offset, because p_rec->offset has to start at zero as the
    // count of bytes prepared.
    p_clcb->start_offset = p_write->offset;
    p_rec->offset = 0;
  } else {
    p_rec->offset = 0;  // bytes prepared so far in a long write
  }
  // As in GATTC_Read, FALSE leaves the block to be freed here and TRUE means it may be gone
  // already.
  if (!gatt_security_check_start(p_clcb)) {
    gatt_clcb_dealloc(p_clcb);
    return GATT_NO_RESOURCES;
  }
  return GATT_SUCCESS;
}

tGATT_STATUS GATTC_ExecuteWrite(UINT16 conn_id, BOOLEAN is_execute) {
  GATT_TRACE_API("GATTC_ExecuteWrite conn_id=%d is_execute=%d", conn_id, is_execute);
  tGATT_LINK* p_tcb = link_of(conn_id);
  if (p_tcb == nullptr || gatt_get_regcb(gatt_get_gatt_if(conn_id)) == nullptr) {
    GATT_TRACE_ERROR("GATTC_ExecuteWrite Illegal param: conn_id %d", conn_id);
    return GATT_ILLEGAL_PARAMETER;
  }
  // A running operation would share the block, so the pieces have to be prepared one by one before
  // they are executed.
  if (gatt_is_clcb_allocated(conn_id)) {
    GATT_TRACE_ERROR("GATTC_Write GATT_BUSY conn_id = %d", conn_id);
    return GATT_BUSY;
  }
  tGATT_CL_OP* p_clcb = gatt_clcb_alloc(conn_id);
  if (p_clcb == nullptr) {
    GATT_TRACE_ERROR("Unable to allocate client CB for conn_id %d ", conn_id);
    return GATT_NO_RESOURCES;
  }
  p_clcb->operation = GATTC_OPTYPE_EXE_WRITE;
  GATT_TRACE_DEBUG("gatt_send_queue_write_cancel ");
  // A failed send is reported through the completion callback, not by the return value.
  send_exec_write(p_clcb, is_execute ? TRUE : FALSE);
  return GATT_SUCCESS;
}

tGATT_STATUS GATTC_SendHandleValueConfirm(UINT16 conn_id, UINT16 handle) {
  GATT_TRACE_API("GATTC_SendHandleValueConfirm conn_id=%d handle=0x%x", conn_id, handle);
  tGATT_LINK* p_tcb = link_of(conn_id);
  if (p_tcb == nullptr) {
    GATT_TRACE_ERROR("GATTC_SendHandleValueConfirm - Unknown conn_id: %u", conn_id);
    return GATT_ILLEGAL_PARAMETER;
  }
  // One indication takes one confirmation. Several applications may have been told of it; the
  // first to confirm sends the answer, and later calls succeed without sending.
  if (p_tcb->ind_count == 0) {
    GATT_TRACE_DEBUG("GATTC_SendHandleValueConfirm - conn_id: %u - ignored not waiting for indicaiton ack", conn_id);
    return GATT_SUCCESS;
  }
  btu_stop_timer(&p_tcb->ind_ack_timer_ent);
  GATT_TRACE_DEBUG("notif_count=%d ", p_tcb->ind_count);
  tGATT_CL_MSG msg;
  msg.handle = handle;
  // A confirmation gets no response and belongs to no operation, so it carries the index that
  // names no block.
  const tGATT_STATUS rt = attp_send_client_pdu(p_tcb, kNoClcb, GATT_HANDLE_VALUE_CONF, &msg);
  // Cleared whatever the result of the send, so this indication cannot be confirmed again.
  p_tcb->ind_count = 0;
  return rt;
}

// Confirms for the stack itself when no application will do so. It leaves ind_count and the timer
// alone.
void gatt_send_ind_confirm(tGATT_LINK* p_tcb) {
  if (p_tcb == nullptr) return;
  tGATT_CL_MSG msg;
  msg.handle = 0;
  attp_send_client_pdu(p_tcb, kNoClcb, GATT_HANDLE_VALUE_CONF, &msg);
}

// ----- Steps ----------------------------------------------------------------------------------

void gatt_act_read(tGATT_CL_OP* p_clcb, UINT16 offset) {
  // Sends the next request of a read. The subtype chooses the PDU and the block holds the handles;
  // response handlers change the subtype and call here again to continue. A failed send ends the
  // operation, so the block may be gone afterwards.
  tGATT_LINK* p_tcb = p_clcb->p_tcb;
  tGATT_CL_MSG msg;
  std::memset(&msg, 0, sizeof(msg));
  UINT8 op_code = 0;
  switch (p_clcb->op_subtype) {
    case GATT_READ_CHAR_VALUE:
    case GATT_READ_BY_TYPE:
      op_code = GATT_REQ_READ_BY_TYPE;
      msg.browse.s_handle = p_clcb->s_handle;
      msg.browse.e_handle = p_clcb->e_handle;
      if (p_clcb->op_subtype == GATT_READ_BY_TYPE) {
        msg.browse.uuid = p_clcb->uuid;
      } else {
        msg.browse.uuid.len = LEN_UUID_16;
        // A read by characteristic UUID first looks through the declarations;
        // process_read_by_type_rsp compares their UUIDs with the one wanted.
        msg.browse.uuid.uu.uuid16 = GATT_UUID_CHAR_DECLARE;
      }
      break;
    case GATT_READ_CHAR_VALUE_HDL:
    case GATT_READ_BY_HANDLE:
      // Put back at once, so process_read_rsp delivers the single response as the finished value
      // and does not go on with read blobs.
      if (p_clcb->op_subtype == GATT_READ_CHAR_VALUE_HDL) p_clcb->op_subtype = GATT_READ_CHAR_VALUE;
      // The counter, not the offset argument, decides between a first read and a continuation, so
      // callers set it to the bytes already collected.
      if (p_clcb->counter == 0) {
        op_code = GATT_REQ_READ;
        msg.handle = p_clcb->s_handle;
      } else {
        p_clcb->first_read_blob_after_read = !p_clcb->first_read_blob_after_read;
        GATT_TRACE_DEBUG("gatt_act_read first_read_blob_after_read=%d", p_clcb->first_read_blob_after_read);
        op_code = GATT_REQ_READ_BLOB;
        // Example: after a full first response at an MTU of 23, the blob asks for the same handle
        // from offset 22.
        msg.read_blob.handle = p_clcb->s_handle;
        msg.read_blob.offset = offset;
      }
      break;
    case GATT_READ_MULTIPLE: {
      op_code = GATT_REQ_READ_MULTI;
      const auto* p_req = reinterpret_cast<const tGATT_READ_MULTI*>(p_clcb->p_attr_buf);
      msg.read_multi.num_handles = p_req->num_handles;
      // Copies the full array; num_handles says how many entries count.
      std::memcpy(msg.read_multi.handles, p_req->handles, sizeof(p_req->handles));
      break;
    }
    case GATT_READ_PARTIAL:
      op_code = GATT_REQ_READ_BLOB;
      msg.read_blob.handle = p_clcb->s_handle;
      msg.read_blob.offset = p_clcb->counter;
      break;
    case GATT_READ_INC_SRV_UUID128:
      op_code = GATT_REQ_READ;
      msg.handle = p_clcb->s_handle;
      // The operation is a discovery again as soon as the read is built; read_uuid128_wait alone
      // marks that a UUID is due.
      p_clcb->op_subtype = GATT_DISC_INC_SRVC;
      break;
    default:
      GATT_TRACE_ERROR("Unknown read type: %d", p_clcb->op_subtype);
      gatt_end_operation(p_clcb, GATT_INTERNAL_ERROR, nullptr);
      return;
  }
  const tGATT_STATUS rt = attp_send_client_pdu(p_tcb, p_clcb->clcb_idx, op_code, &msg);
  if (!is_sent(rt)) gatt_end_operation(p_clcb, rt, nullptr);
}

void gatt_act_write(tGATT_CL_OP* p_clcb, UINT8 sec_act) {
  tGATT_LINK* p_tcb = p_clcb->p_tcb;
  tGATT_ATTR_VALUE* p_rec = attr_buf(p_clcb);
  // The value comes from the buffer filled by GATTC_Write; without it there is nothing to send.
  if (p_rec == nullptr) {
    gatt_end_operation(p_clcb, GATT_INTERNAL_ERROR, nullptr);
    return;
  }
  // The completion reports s_handle, so it takes the written handle here.
  p_clcb->s_handle = p_rec->handle;
  tGATT_STATUS rt = GATT_SUCCESS;
  UINT8 op_code = 0;
  switch (p_clcb->op_subtype) {
    case GATT_WRITE_NO_RSP: {
      // For a signed write the signature has already been appended to the record and counted in
      // its length; just the op code differs.
      op_code = sec_act == GATT_SEC_SIGN_DATA ? GATT_SIGN_CMD_WRITE : GATT_CMD_WRITE;
      tGATT_CL_MSG msg;
      msg.attr_value = *p_rec;
      rt = attp_send_client_pdu(p_tcb, p_clcb->clcb_idx, op_code, &msg);
      // A command has no response: it is done once it is out (or when the queue sends it).
      if (rt == GATT_SUCCESS || rt == GATT_CONGESTED) {
        gatt_end_operation(p_clcb, rt, nullptr);
        return;
      }
      // Other results are judged below: a queued command keeps its block until the queue sends it,
      // and a failure ends it.
      break;
    }
    case GATT_WRITE:
      // At an MTU of 23 a value of 20 bytes fits one write request. One of 21 goes out as prepared
      // writes of 18 and 3 bytes and is then executed.
      if (p_rec->len > p_tcb->payload_size - 3) {
        op_code = GATT_REQ_PREPARE_WRITE;
        rt = gatt_send_prepare_write(p_tcb, p_clcb);
      } else {
        op_code = GATT_REQ_WRITE;
        tGATT_CL_MSG msg;
        msg.attr_value = *p_rec;
        rt = attp_send_client_pdu(p_tcb, p_clcb->clcb_idx, op_code, &msg);
      }
      break;
    case GATT_WRITE_PREPARE:
      op_code = GATT_REQ_PREPARE_WRITE;
      rt = gatt_send_prepare_write(p_tcb, p_clcb);
      break;
    default:
      GATT_TRACE_ERROR("Unknown write type: %d", p_clcb->op_subtype);
      gatt_end_operation(p_clcb, GATT_INTERNAL_ERROR, nullptr);
      return;
  }
  // Covers the branches that have not ended the operation themselves; no response will come, so
  // the application is told now.
  if (!is_sent(rt)) {
    GATT_TRACE_ERROR("gatt_act_write() failed op_code=0x%x", op_code);
    gatt_end_operation(p_clcb, rt, nullptr);
  }
}

// The single exit of an operation: it builds the result, frees the block and then calls the
// application. The order is fixed, because p_data may point into the block's buffer and the
// callback may ask for the same connection again.
void gatt_end_operation(tGATT_CL_OP* p_clcb, tGATT_STATUS status, void* p_data) {
  GATT_TRACE_DEBUG("gatt_end_operation status=%d op=%d subtype=%d", status, p_clcb->operation, p_clcb->op_subtype);
  tGATT_CL_RESULT result;
  // Clears the fields before the value array but not the array itself, so an application must rely
  // on len for the valid bytes.
  std::memset(&result, 0, offsetof(tGATT_ATTR_VALUE, value));
  result.att_value.conn_id = p_clcb->conn_id;
  const UINT8 op = p_clcb->operation;
  UINT8 subtype = p_clcb->op_subtype;
  tGATT_LINK* p_tcb = p_clcb->p_tcb;
  if (op == GATTC_OPTYPE_READ) {
    result.att_value.handle = p_clcb->s_handle;
    // The counter is the length for a successful read. Without data it may still hold an offset or
    // a partial count, so the length is set to 0 below.
    result.att_value.len = std::min<UINT16>(p_clcb->counter, GATT_MAX_ATTR_LEN);
    if (p_data != nullptr) std::memmove(result.att_value.value, p_data, result.att_value.len);
    else result.att_value.len = 0;
  } else if (op == GATTC_OPTYPE_WRITE) {
    result.att_value.handle = p_clcb->s_handle;
    if (subtype == GATT_WRITE_PREPARE) {
      // The echo replaces the whole result, including the handle set above, and shows the
      // application what the server has queued.
      if (p_data != nullptr) result.att_value = *static_cast<tGATT_ATTR_VALUE*>(p_data);
      else GATT_TRACE_DEBUG("Rcv Prepare write rsp but no data");
    }
  } else if (op == GATTC_OPTYPE_CONFIG) {
    // Reports the MTU now in force on the link; after a failed exchange that is the unchanged one.
    result.mtu = p_tcb != nullptr ? p_tcb->payload_size : 0;
  }
  // An included service's UUID is fetched inside an include discovery, so a failure at that point
  // is reported under the type the application asked for.
  if (op == GATTC_OPTYPE_DISCOVERY && subtype == GATT_READ_INC_SRV_UUID128) subtype = GATT_DISC_INC_SRVC;
  const UINT16 conn_id = p_clcb->conn_id;
  // The callbacks are read out now, since freeing the block clears p_reg.
  tGATT_CMPL_CBACK* p_cmpl_cb = p_clcb->p_reg != nullptr ? p_clcb->p_reg->app_cb.p_cmpl_cb : nullptr;
  tGATT_DISC_CMPL_CB* p_disc_cmpl_cb = p_clcb->p_reg != nullptr ? p_clcb->p_reg->app_cb.p_disc_cmpl_cb : nullptr;
  // Freed first, so that the callback may start the next operation at once.
  gatt_clcb_dealloc(p_clcb);
  if (op == GATTC_OPTYPE_DISCOVERY && p_disc_cmpl_cb != nullptr) {
    // A discovery has its own completion callback and gets no result data; its findings were
    // reported one by one before.
    p_disc_cmpl_cb(conn_id, subtype, status);
  } else if (op != GATTC_OPTYPE_DISCOVERY && p_cmpl_cb != nullptr && op != GATTC_OPTYPE_NONE) {
    p_cmpl_cb(conn_id, op, status, &result);
  } else {
    // Without a matching callback nobody is told, but the block has been freed all the same.
    GATT_TRACE_WARNING("gatt_end_operation not sent out op=%d p_disc_cmpl_cb:%p p_cmpl_cb:%p", op,
                       reinterpret_cast<void*>(p_disc_cmpl_cb), reinterpret_cast<void*>(p_cmpl_cb));
  }
}

// ----- Received responses, notifications and indications --------------------------------------

void gatt_cl_dispatch(tGATT_LINK* p_tcb, UINT8 op_code, UINT16 len, UINT8* p_data) {
  // Notifications and indications come unasked, so they skip the matching below and leave a
  // request in flight untouched.
  const bool is_value_push = op_code == GATT_HANDLE_VALUE_NOTIF || op_code == GATT_HANDLE_VALUE_IND;
  tGATT_CL_OP* p_clcb = nullptr;
  if (!is_value_push) {
    // Only the request in flight (its slot is not waiting to be sent) can be answered.
    const bool in_flight = p_tcb->pending_cl_req != p_tcb->next_slot_inq &&
                           !p_tcb->cl_cmd_q[p_tcb->pending_cl_req].to_send;
    const UINT8 cmd_code = in_flight ? p_tcb->cl_cmd_q[p_tcb->pending_cl_req].op_code : 0;
    // ATT response codes follow their request by one, so a read request 0x0A expects 0x0B. Command
    // codes without a response give 0.
    const UINT8 rsp_code =
        (cmd_code == 0x00 || cmd_code == GATT_RSP_ERROR || cmd_code == GATT_CMD_WRITE) ? 0 : static_cast<UINT8>(cmd_code + 1);
    // An unexpected response is dropped before the queue or the timer is touched, so the real
    // answer can still arrive.
    if (!in_flight || (rsp_code != op_code && op_code != GATT_RSP_ERROR)) {
      GATT_TRACE_WARNING("ATT - Ignore wrong response. Receives (%02x)                                 Request(%02x) Ignored",
                         op_code, rsp_code);
      return;
    }
    UINT8 taken = 0;
    // The request leaves the queue before the response is processed, because the handler may send
    // a follow-up at once. p_clcb may be null when the operation was freed meanwhile; the response
    // is then used up without effect.
    p_clcb = gatt_cmd_queue_take(p_tcb, &taken);
    btu_stop_timer(&p_tcb->rsp_timer_ent);
  }
  // len leaves out the op code, so the PDU is len + 1 bytes. At an MTU of 23, 22 is the largest
  // length accepted.
  if (len >= p_tcb->payload_size) {
    GATT_TRACE_ERROR("invalid response/indicate pkt size: %d, PDU size: %d", len + 1, p_tcb->payload_size);
    if (is_value_push) {
      // An oversized indication is not delivered, but it is confirmed, or the peer could send no
      // more of them.
      if (op_code == GATT_HANDLE_VALUE_IND) gatt_send_ind_confirm(p_tcb);
      return;
    }
    if (p_clcb != nullptr) gatt_end_operation(p_clcb, GATT_ERROR, nullptr);
    // The request is settled although its response was refused, so the commands waiting behind it
    // can go.
    gatt_cl_send_next_cmd_inq(p_tcb);
    return;
  }
  if (is_value_push) {
    process_notification(p_tcb, op_code, len, p_data);
    return;
  }
  if (p_clcb != nullptr) {
    switch (op_code) {
      case GATT_RSP_ERROR: process_error_rsp(p_tcb, p_clcb, len, p_data); break;
      case GATT_RSP_MTU: process_mtu_rsp(p_tcb, p_clcb, len, p_data); break;
      case GATT_RSP_FIND_INFO: process_find_info_rsp(p_clcb, len, p_data); break;
      case GATT_RSP_FIND_TYPE_VALUE: process_find_type_value_rsp(p_clcb, len, p_data); break;
      case GATT_RSP_READ_BY_TYPE:
      case GATT_RSP_READ_BY_GRP_TYPE: process_read_by_type_rsp(p_tcb, p_clcb, op_code, len, p_data); break;
      case GATT_RSP_READ:
      case GATT_RSP_READ_BLOB:
      case GATT_RSP_READ_MULTI: process_read_rsp(p_tcb, p_clcb, op_code, len, p_data); break;
      case GATT_RSP_WRITE: gatt_end_operation(p_clcb, GATT_SUCCESS, nullptr); break;
      case GATT_RSP_PREPARE_WRITE: process_prep_write_rsp(p_clcb, op_code, len, p_data); break;
      // The response itself carries no result. The status noted earlier is reported, so a long
      // write that was cancelled ends with its failure and not with success.
      case GATT_RSP_EXEC_WRITE: gatt_end_operation(p_clcb, p_clcb->status, nullptr); break;
      default: GATT_TRACE_ERROR("Unknown opcode = %d", op_code); break;
    }
  }
  // Runs after the handler, when the slot of the answered request is free and a waiting command
  // may go out.
  gatt_cl_send_next_cmd_inq(p_tcb);
}
