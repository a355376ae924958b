// The server's side of ATT: requests from peers are answered from the database or handed to the
// owning application through its request callback, the applications' answers are collected into
// one response per request, and notifications and indications go out with one indication
// unconfirmed per link.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "stack/btu/btu.h"
#include "stack/gatt/gatt_int.h"

namespace {

// Counter values wrap at this modulus in take_trans_id, so the ids handed out stay within 1 to
// 0x0FFFFFFF.
constexpr UINT32 kTransIdModulo = 0x0FFFFFFF;
// Seconds an indication may wait for its confirmation before the link's timer fires; ATT sets 30
// seconds as the limit for a transaction.
constexpr UINT16 kConfirmTimeoutSec = 30;
// Floor for the MTU a peer may ask for on LE: process_mtu_req raises a smaller request to this
// value.
constexpr UINT16 kMinLeMtu = GATT_DEF_BLE_MTU_SIZE;
constexpr UINT16 kRangeLen = 4;     // start and end handle
constexpr UINT16 kHandleLen = 2;
constexpr UINT16 kOffsetLen = 2;
// Format byte of a find information response. It covers the whole response, so 2-byte and 16-byte
// UUIDs cannot be mixed in one PDU.
constexpr UINT16 kFindInfoFmt16 = 1;
constexpr UINT16 kFindInfoFmt128 = 2;

// Bluetooth base UUID, least significant byte first, without the 4 value bytes at 12-15.
constexpr UINT8 kBaseUuidLe[12] = {0xFB, 0x34, 0x9B, 0x5F, 0x80, 0x00, 0x00, 0x80, 0x00, 0x10, 0x00, 0x00};

// ATT commands get no response of any kind. Callers use this test to keep errors from being sent
// for them and to let them pass while a request is pending.
bool is_command(UINT8 op) { return op == GATT_CMD_WRITE || op == GATT_SIGN_CMD_WRITE; }

// ATT has no 4-byte UUID form, so a UUID held as 32 bits counts as 16 bytes on the wire, like a
// full 128-bit one.
UINT16 uuid_wire_len(const tBT_UUID& u) { return u.len == LEN_UUID_16 ? LEN_UUID_16 : LEN_UUID_128; }

// Room for one PDU of up to mtu bytes, op code included, with GATT_MSG_OFFSET bytes left free in
// front of it. The length starts at 0 and the caller sets it once the PDU is filled. Null when no
// buffer is available.
BT_HDR* alloc_rsp(UINT16 mtu) {
  auto* p_buf = static_cast<BT_HDR*>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + GATT_MSG_OFFSET + mtu)));
  if (p_buf == nullptr) return nullptr;
  p_buf->event = 0;
  p_buf->offset = GATT_MSG_OFFSET;
  p_buf->layer_specific = 0;
  p_buf->len = 0;
  return p_buf;
}
// The PDU starts p_buf->offset bytes past the header, and p_buf + 1 is the first byte after that
// header. The offset must therefore be set before this is called, as alloc_rsp does.
UINT8* rsp_data(BT_HDR* p_buf) { return reinterpret_cast<UINT8*>(p_buf + 1) + p_buf->offset; }

// The security flags and key size that the permission checks take. Only LE asks for the negotiated
// key size; on any other transport 16 is reported.
void link_security(tGATT_LINK* p_tcb, UINT8* p_sec_flag, UINT8* p_key_size) {
  *p_sec_flag = gatt_get_sec_flags(p_tcb);
  *p_key_size = p_tcb->transport == BT_TRANSPORT_LE ? gatt_btm_seams.le_key_size(p_tcb->peer_bda) : 16;
}

// List entries hold only an index into sr_reg. The record behind it may no longer be in use, so
// callers test in_use before relying on the rest.
tGATT_SR_SERVICE* service_of(tGATT_SRV_ENTRY* p) { return &gatt_cb.sr_reg[p->i_sreg]; }

// The started service (record index order) whose range holds the handle.
tGATT_SR_SERVICE* started_service_by_handle(UINT16 handle) {
  for (tGATT_SR_SERVICE& s : gatt_cb.sr_reg)
    if (s.in_use && handle >= s.s_hdl && handle <= s.e_hdl) return &s;
  return nullptr;
}

// ATT carries 2- and 16-byte UUIDs; a 16-byte one on the base UUID is kept in its short form.
BOOLEAN parse_uuid_from_cmd(tBT_UUID* p_uuid, UINT16 len, const UINT8* p) {
  // Clearing first leaves len at 0, which callers read as "no UUID" when an empty value is parsed.
  std::memset(p_uuid, 0, sizeof(*p_uuid));
  switch (len) {
    case LEN_UUID_16:
      p_uuid->len = LEN_UUID_16;
      p_uuid->uu.uuid16 = static_cast<UINT16>(p[0] | (p[1] << 8));
      return TRUE;
    case LEN_UUID_32:
      GATT_TRACE_ERROR("DO NOT ALLOW 32 BITS UUID IN ATT PDU");
      GATT_TRACE_WARNING("gatt_parse_uuid_from_cmd invalid uuid size");
      return FALSE;
    // The first 12 bytes decide whether the UUID sits on the Bluetooth base; the value is in bytes
    // 12 to 15. With 00 28 00 00 there, the upper half is zero and the result is the 16-bit UUID
    // 0x2800. With 00 28 01 00 it is the 32-bit UUID 0x00012800.
    case LEN_UUID_128:
      if (std::memcmp(p, kBaseUuidLe, sizeof(kBaseUuidLe)) != 0) {
        p_uuid->len = LEN_UUID_128;
        std::memcpy(p_uuid->uu.uuid128, p, LEN_UUID_128);
      } else if (p[14] != 0 || p[15] != 0) {
        p_uuid->len = LEN_UUID_32;
        p_uuid->uu.uuid32 = static_cast<UINT32>(p[12] | (p[13] << 8) | (p[14] << 16) | (static_cast<UINT32>(p[15]) << 24));
      } else {
        p_uuid->len = LEN_UUID_16;
        p_uuid->uu.uuid16 = static_cast<UINT16>(p[12] | (p[13] << 8));
      }
      return TRUE;
    default:
      GATT_TRACE_WARNING("gatt_parse_uuid_from_cmd invalid uuid size");
      // An empty value is accepted with len 0, which find by type value relies on to tell an empty
      // search value from a malformed one. Any other odd length, such as 5, fails.
      return len == 0;
  }
}

// Counts are indexed by gatt_if - 1, as interface numbers start at 1. Passing gatt_if 0 with
// is_reset_first clears the whole array and changes nothing else, which several callers use as a
// plain reset. A decrement at 0 stays at 0, so an answer from an application that was not counted
// does no harm to the array.
void update_cnt(UINT8* p_cnt, tGATT_IF gatt_if, BOOLEAN is_inc, BOOLEAN is_reset_first) {
  if (is_reset_first) std::memset(p_cnt, 0, GATT_MAX_APPS);
  if (gatt_if == 0 || gatt_if > GATT_MAX_APPS) return;
  UINT8& c = p_cnt[gatt_if - 1];
  // A count only tells whether anything is owed: at its top it stays, since wrapping would say
  // "nothing" (a peer may prepare far more writes than 255 before it executes them).
  if (is_inc) {
    if (c < UINT8_MAX) ++c;
  } else if (c > 0) {
    --c;
  }
}

// Whether some application still owes an answer to the pending request. The response is held back
// until every count is 0.
bool any_outstanding(const tGATT_LINK* p_tcb) {
  for (UINT8 c : p_tcb->sr_cmd.cback_cnt)
    if (c != 0) return true;
  return false;
}

// A request taken into sr_cmd (op_code non-zero) records the transaction; commands, MTU requests
// and confirmations only count. 0: a request is already pending.
UINT32 take_trans_id(tGATT_LINK* p_tcb, UINT8 op_code, UINT16 handle) {
  UINT32 trans_id = 0;
  // These take an id without touching sr_cmd, so a write command or confirmation that arrives
  // while a request is pending leaves that request's record intact.
  if (is_command(op_code) || op_code == GATT_REQ_MTU || op_code == GATT_HANDLE_VALUE_CONF) {
    trans_id = ++p_tcb->trans_id;
  } else if (p_tcb->sr_cmd.op_code == 0) {
    // A non-zero op_code is what marks a request as pending. The handle is kept for the response
    // or error built later, when the request PDU itself is gone.
    p_tcb->sr_cmd.op_code = op_code;
    p_tcb->sr_cmd.handle = handle;
    p_tcb->sr_cmd.status = GATT_SUCCESS;
    trans_id = ++p_tcb->trans_id;
    // GATTS_SendRsp compares this id with the one the application passes back, which is how late
    // answers to an earlier request are told apart.
    p_tcb->sr_cmd.trans_id = trans_id;
  }
  // The reduction comes after the id is taken. At 0x0FFFFFFE the next id is 0x0FFFFFFF and the
  // counter falls to 0, so the one after is 1. An id of 0 is thus left free to mean "already
  // pending".
  p_tcb->trans_id %= kTransIdModulo;
  return trans_id;
}

void send_error(tGATT_LINK* p_tcb, UINT8 err, UINT8 op_code, UINT16 handle) {
  gatt_sr_send_error(p_tcb, err, op_code, handle, FALSE);
}

// Start and end handle of the requests that take a range. A short range is malformed; a bad
// one answers with its start handle.
bool read_range(tGATT_LINK* p_tcb, UINT8 op_code, AttReader& r, UINT16* p_s, UINT16* p_e) {
  if (r.remaining() < kRangeLen) {
    send_error(p_tcb, GATT_INVALID_PDU, op_code, 0);
    return false;
  }
  *p_s = r.U16();
  *p_e = r.U16();
  if (*p_s == 0 || *p_e == 0 || *p_s > *p_e) {
    send_error(p_tcb, GATT_INVALID_HANDLE, op_code, *p_s);
    return false;
  }
  return true;
}

// The type UUID after the range: 2 bytes for find by type value, the rest for the others.
bool read_type(tGATT_LINK* p_tcb, UINT8 op_code, AttReader& r, UINT16 s_hdl, tBT_UUID* p_uuid) {
  // Find by type value carries a search value behind the type, so only 2 bytes are consumed and
  // the reader is left at that value. The other requests end with the type, so whatever remains
  // must be a whole UUID.
  const UINT16 len = op_code == GATT_REQ_FIND_TYPE_VALUE ? LEN_UUID_16 : static_cast<UINT16>(r.remaining());
  const UINT8* p = r.remaining() >= LEN_UUID_16 ? r.Bytes(len) : nullptr;
  if (p == nullptr || !parse_uuid_from_cmd(p_uuid, len, p) || p_uuid->len == 0) {
    GATT_TRACE_DEBUG("UUID filter does not exsit");
    send_error(p_tcb, GATT_INVALID_PDU, op_code, s_hdl);
    return false;
  }
  return true;
}

// ----- MTU ------------------------------------------------------------------------------------

void process_mtu_req(tGATT_LINK* p_tcb, AttReader& r) {
  // The MTU request is honoured on LE only; other transports get an error and keep their payload
  // size.
  if (p_tcb->transport != BT_TRANSPORT_LE) {
    send_error(p_tcb, GATT_REQ_NOT_SUPPORTED, GATT_REQ_MTU, 0);
    return;
  }
  const UINT16 asked = r.U16();
  if (!r.ok()) {
    send_error(p_tcb, GATT_INVALID_PDU, GATT_REQ_MTU, 0);
    return;
  }
  // Both ends are clamped rather than refused: a request below the LE default yields the default,
  // and one above GATT_MAX_MTU_SIZE yields that maximum.
  const UINT16 mtu = std::clamp<UINT16>(asked, kMinLeMtu, GATT_MAX_MTU_SIZE);
  // The new size applies from here on: dispatch checks incoming lengths against it, and response
  // buffers are sized from it.
  p_tcb->payload_size = mtu;
  l2cble_set_fixed_chnl_tx_len(p_tcb->peer_bda, L2CAP_ATT_CID, mtu);
  tGATT_SR_MSG msg{};
  msg.mtu = mtu;
  BT_HDR* p_buf = attp_build_sr_msg(p_tcb, GATT_RSP_MTU, &msg);
  if (p_buf != nullptr) attp_send_server_pdu(p_tcb, p_buf);
  // Only advances the link's counter. The id is not used, because applications are told of the MTU
  // with trans_id 0 and owe no answer.
  take_trans_id(p_tcb, GATT_REQ_MTU, 0);
  tGATTS_DATA data{};
  data.mtu = mtu;
  for (tGATT_APP& reg : gatt_cb.cl_rcb)
    if (reg.in_use) gatt_sr_call_app(gatt_create_conn_id(p_tcb->tcb_idx, reg.gatt_if), 0, GATTS_REQ_TYPE_MTU, &data);
}

// ----- Find information -----------------------------------------------------------------------

void process_find_info(tGATT_LINK* p_tcb, AttReader& r) {
  // Walks the services in list order and packs handle and UUID pairs until the range ends, the
  // UUID size changes or the PDU is full. The peer asks again from the next handle to get the
  // rest.
  UINT16 s_hdl = 0, e_hdl = 0;
  if (!read_range(p_tcb, GATT_REQ_FIND_INFO, r, &s_hdl, &e_hdl)) return;
  const UINT16 mtu = p_tcb->payload_size;
  BT_HDR* p_msg = alloc_rsp(mtu);
  if (p_msg == nullptr) {
    GATT_TRACE_ERROR("gatts_process_find_info failed. no resources.");
    send_error(p_tcb, GATT_NO_RESOURCES, GATT_REQ_FIND_INFO, s_hdl);
    return;
  }
  UINT8* p_start = rsp_data(p_msg);
  UINT8* p = p_start + 2;
  // The op code and the format byte take the first two bytes. With an MTU of 23 that leaves 21,
  // enough for five 4-byte entries or one 18-byte entry.
  UINT16 room = static_cast<UINT16>(mtu - 2);
  UINT8 format = 0;
  bool full = false;
  for (tGATT_SRV_ENTRY* e = gatt_cb.srv_list_info.p_first; e != nullptr && !full; e = e->p_next) {
    tGATT_SR_SERVICE* s = service_of(e);
    if (!s->in_use || s->e_hdl < s_hdl || s->s_hdl > e_hdl || s->p_db == nullptr) continue;
    for (tGATT_ATTR* a = s->p_db->p_attr_list; a != nullptr; a = a->p_next) {
      if (a->handle < s_hdl) continue;
      // Leaving the loop here relies on the attributes of a service being listed in rising handle
      // order.
      if (a->handle > e_hdl) break;
      const UINT8 fmt = a->uuid.len == LEN_UUID_16 ? kFindInfoFmt16 : kFindInfoFmt128;
      const UINT16 entry = static_cast<UINT16>(kHandleLen + (fmt == kFindInfoFmt16 ? LEN_UUID_16 : LEN_UUID_128));
      // The first attribute in range fixes the format for the whole response.
      if (format == 0) format = fmt;
      if (fmt != format) {
        GATT_TRACE_DEBUG("format mismatch");
        // The break leaves only the inner loop. This flag also stops the walk over services, so
        // that a later service cannot add entries after a gap.
        full = true;
        break;
      }
      if (room < entry) {
        full = true;
        break;
      }
      p = att_put16(p, a->handle);
      gatt_build_uuid_to_stream(&p, a->uuid);
      room = static_cast<UINT16>(room - entry);
    }
  }
  // The format is still 0 only when no attribute fell in the range. An empty response is not sent;
  // the peer gets an error naming its start handle.
  if (format == 0) {
    GKI_freebuf(p_msg);
    send_error(p_tcb, GATT_NOT_FOUND, GATT_REQ_FIND_INFO, s_hdl);
    return;
  }
  p_start[0] = GATT_RSP_FIND_INFO;
  p_start[1] = format;
  p_msg->len = static_cast<UINT16>(p - p_start);
  attp_send_server_pdu(p_tcb, p_msg);
}

// ----- Find by type value and read by group type: primary services ---------------------------

void process_primary_service_req(tGATT_LINK* p_tcb, UINT8 op_code, AttReader& r) {
  // Serves two requests with one walk. Find by type value returns the handle ranges of services
  // whose UUID equals the given value; read by group type returns each range together with its
  // UUID. Both support primary services alone, and they differ in header size, entry size and in
  // the error for another type.
  UINT16 s_hdl = 0, e_hdl = 0;
  tBT_UUID type{};
  if (!read_range(p_tcb, op_code, r, &s_hdl, &e_hdl) || !read_type(p_tcb, op_code, r, s_hdl, &type)) return;
  const bool by_value = op_code == GATT_REQ_FIND_TYPE_VALUE;
  if (type.len != LEN_UUID_16 || type.uu.uuid16 != GATT_UUID_PRI_SERVICE) {
    if (by_value) {
      GATT_TRACE_DEBUG("unexpected ReadByTypeValue type: 0x%04x", type.uu.uuid16);
      send_error(p_tcb, GATT_NOT_FOUND, op_code, s_hdl);
    } else {
      GATT_TRACE_DEBUG("unexpected ReadByGrpType Group: 0x%04x", type.uu.uuid16);
      send_error(p_tcb, GATT_UNSUPPORT_GRP_TYPE, op_code, s_hdl);
    }
    return;
  }
  tBT_UUID wanted{};
  // What is left after the type is the service UUID to look for. A length that is neither 0, 2 nor
  // 16 is malformed.
  if (by_value && !parse_uuid_from_cmd(&wanted, static_cast<UINT16>(r.remaining()), r.here())) {
    send_error(p_tcb, GATT_INVALID_PDU, op_code, s_hdl);
    return;
  }
  const UINT16 mtu = p_tcb->payload_size;
  BT_HDR* p_msg = alloc_rsp(mtu);
  if (p_msg == nullptr) {
    GATT_TRACE_ERROR("gatts_process_primary_service_req failed. no resources.");
    send_error(p_tcb, GATT_NO_RESOURCES, op_code, s_hdl);
    return;
  }
  UINT8* p_start = rsp_data(p_msg);
  UINT16 used = 0;
  UINT16 first_len = 0;
  const tGATT_SRV_LIST_INFO& list = gatt_cb.srv_list_info;
  for (tGATT_SRV_ENTRY* e = list.p_first; e != nullptr; e = e->p_next) {
    tGATT_SR_SERVICE* s = service_of(e);
    // A service counts by its start handle: one that begins before the range is left out even if
    // it reaches into it. The first attribute must carry a value, since that value holds the
    // service's UUID.
    if (!s->in_use || !e->is_primary || s->s_hdl < s_hdl || s->s_hdl > e_hdl || s->p_db == nullptr ||
        s->p_db->p_attr_list == nullptr || s->p_db->p_attr_list->p_value == nullptr)
      continue;
    const tBT_UUID& svc_uuid = s->p_db->p_attr_list->p_value->uuid;
    // An empty value names no service (the comparison would take it as a wildcard).
    if (by_value && (wanted.len == 0 || !gatt_uuid_equal(svc_uuid, wanted))) continue;
    // Read by group type entries are 6 bytes for a 16-bit service UUID and 20 for any other; find
    // by type value entries are always 4.
    const UINT16 entry = by_value ? kRangeLen : static_cast<UINT16>(kRangeLen + uuid_wire_len(svc_uuid));
    // The header is written only once a service has matched, so first_len staying 0 also serves as
    // the "nothing found" mark after the loop. Only read by group type has a length byte after the
    // op code.
    if (first_len == 0) {
      first_len = entry;
      p_start[0] = by_value ? GATT_RSP_FIND_TYPE_VALUE : GATT_RSP_READ_BY_GRP_TYPE;
      used = 1;
      if (!by_value) p_start[used++] = static_cast<UINT8>(entry);
    }
    // One length byte describes all entries, so a service with another UUID size ends the list. So
    // does a full PDU: at an MTU of 23 with 6-byte entries, used goes 2, 8, 14, 20, and a fourth
    // entry would need 26.
    if (entry != first_len || used + entry > mtu) break;
    UINT8* p = p_start + used;
    p = att_put16(p, s->s_hdl);
    // When the last service in the list is also the last primary one, its group is reported as
    // open-ended. A peer walking the services then knows there is no range left to ask for.
    if (e == list.p_last_primary && e == list.p_last) {
      GATT_TRACE_DEBUG("Use 0xFFFF for the last primary attribute");
      p = att_put16(p, 0xFFFF);
    } else {
      p = att_put16(p, s->e_hdl);
    }
    if (!by_value) gatt_build_uuid_to_stream(&p, svc_uuid);
    used = static_cast<UINT16>(used + entry);
  }
  if (first_len == 0) {
    GKI_freebuf(p_msg);
    send_error(p_tcb, GATT_NOT_FOUND, op_code, s_hdl);
    return;
  }
  p_msg->len = used;
  attp_send_server_pdu(p_tcb, p_msg);
}

// ----- Reads handed to an application ---------------------------------------------------------

// trans_id 0: a new request is recorded and this application alone owes the answer.
tGATT_STATUS ask_app_read(tGATT_LINK* p_tcb, UINT8 op_code, UINT16 handle, UINT16 offset, UINT32 trans_id,
                          tGATT_IF gatt_if) {
  // With an id of 0 the counts left by any earlier request are cleared before this application is
  // counted. Read multiple passes its own id instead, so that each handle adds to the counts
  // already there.
  if (trans_id == 0) {
    trans_id = take_trans_id(p_tcb, op_code, handle);
    if (trans_id == 0) return GATT_BUSY;
    update_cnt(p_tcb->sr_cmd.cback_cnt, gatt_if, TRUE, TRUE);
  } else {
    update_cnt(p_tcb->sr_cmd.cback_cnt, gatt_if, TRUE, FALSE);
  }
  tGATTS_DATA data{};
  data.read_req.handle = handle;
  data.read_req.offset = offset;
  data.read_req.is_long = op_code == GATT_REQ_READ_BLOB;
  // The count is raised before this call because the application may answer from inside its
  // callback. By the time the call returns the request may already be complete and sr_cmd cleared,
  // so GATT_PENDING means only that the caller must send nothing more.
  gatt_sr_call_app(gatt_create_conn_id(p_tcb->tcb_idx, gatt_if), trans_id, GATTS_REQ_TYPE_READ, &data);
  return GATT_PENDING;
}

// ----- Read by type ---------------------------------------------------------------------------

// Whether the service holds a matching attribute after `after` within the range: its pairs were
// cut short (room or another value length), and the list must end there.
bool more_matches(tGATT_SVC_DB* p_db, UINT16 after, UINT16 e_hdl, const tBT_UUID& type) {
  for (tGATT_ATTR* a = p_db != nullptr ? p_db->p_attr_list : nullptr; a != nullptr; a = a->p_next)
    if (a->handle > after && a->handle <= e_hdl && a->uuid.len != 0 && gatt_uuid_equal(a->uuid, type)) return true;
  return false;
}

// Gathers handle and value pairs service by service into one response, as long as they have the
// same length. If the value has to come from an application, the buffer is dropped and the request
// is handed to that application for a single attribute.
void process_read_by_type(tGATT_LINK* p_tcb, AttReader& r) {
  UINT16 s_hdl = 0, e_hdl = 0;
  tBT_UUID type{};
  if (!read_range(p_tcb, GATT_REQ_READ_BY_TYPE, r, &s_hdl, &e_hdl) ||
      !read_type(p_tcb, GATT_REQ_READ_BY_TYPE, r, s_hdl, &type))
    return;
  const UINT16 mtu = p_tcb->payload_size;
  BT_HDR* p_msg = alloc_rsp(mtu);
  if (p_msg == nullptr) {
    GATT_TRACE_ERROR("gatts_process_find_info failed. no resources.");
    send_error(p_tcb, GATT_NO_RESOURCES, GATT_REQ_READ_BY_TYPE, s_hdl);
    return;
  }
  UINT8* p_start = rsp_data(p_msg);
  // Bytes 0 and 1 are the op code and the pair length, so pairs start at offset 2.
  const UINT16 room = static_cast<UINT16>(mtu - 2);
  UINT16 used = 0;
  UINT8 pair_len = 0;
  UINT16 err_handle = 0;
  tGATT_STATUS result = GATT_NOT_FOUND;
  tGATT_IF err_if = 0;
  for (tGATT_SRV_ENTRY* e = gatt_cb.srv_list_info.p_first; e != nullptr; e = e->p_next) {
    tGATT_SR_SERVICE* s = service_of(e);
    if (!s->in_use || s->e_hdl < s_hdl || s->s_hdl > e_hdl) continue;
    UINT8 sec_flag = 0, key_size = 0;
    link_security(p_tcb, &sec_flag, &key_size);
    UINT16 len = 0;
    UINT8 svc_pair_len = 0;
    const tGATT_STATUS st =
        gatts_read_by_type_pairs(s->p_db, s_hdl, e_hdl, type, p_start + 2 + used, static_cast<UINT16>(room - used),
                                 mtu, &len, &svc_pair_len, sec_flag, key_size, &err_handle);
    // No matching attribute in this service is not yet a failure; a later service may have one.
    if (st == GATT_NOT_FOUND) continue;
    if (st != GATT_SUCCESS) {
      result = st;
      // A pending result needs the owner of the attribute, and the service is no longer at hand
      // after the loop.
      err_if = s->gatt_if;
      break;
    }
    // Pairs of another length cannot share the response: the list ends before them.
    if (pair_len != 0 && svc_pair_len != pair_len) break;
    pair_len = svc_pair_len;
    // Start of the last pair written, whose first two bytes are its handle, low byte first. With
    // two 7-byte pairs and used at 0, len is 14 and the last pair begins at offset 2 + 14 - 7 = 9.
    // This must be worked out before used is advanced.
    const UINT8* p_last = p_start + 2 + used + len - pair_len;
    used = static_cast<UINT16>(used + len);
    result = GATT_SUCCESS;
    // If this service still has matches beyond the last pair, pairs from a later service would
    // leave a gap that the peer, continuing after the last handle it got, would not notice.
    if (more_matches(s->p_db, static_cast<UINT16>(p_last[0] | (p_last[1] << 8)), e_hdl, type)) break;
  }
  if (result == GATT_SUCCESS) {
    p_start[0] = GATT_RSP_READ_BY_TYPE;
    p_start[1] = pair_len;
    p_msg->len = static_cast<UINT16>(used + 2);
    attp_send_server_pdu(p_tcb, p_msg);
    return;
  }
  // Released before the application is asked: its answer is built into a buffer of its own by
  // gatt_sr_process_app_rsp.
  GKI_freebuf(p_msg);
  if (result == GATT_PENDING) result = ask_app_read(p_tcb, GATT_REQ_READ_BY_TYPE, err_handle, 0, 0, err_if);
  if (result == GATT_PENDING || result == GATT_BUSY) return;
  // The attribute that caused the error is named if there is one, otherwise the start of the
  // range.
  send_error(p_tcb, result, GATT_REQ_READ_BY_TYPE, err_handle != 0 ? err_handle : s_hdl);
}

// ----- Reads and writes of one attribute ------------------------------------------------------

void process_read(tGATT_LINK* p_tcb, UINT8 op_code, UINT16 handle, tGATT_SR_SERVICE* s, tGATT_ATTR* p_attr,
                  AttReader& r) {
  // Tries to answer from the database at once, and asks the owning application only when
  // read_attr_value reports GATT_PENDING. A plain read keeps offset 0; only read blob carries one
  // in the PDU.
  UINT16 offset = 0;
  if (op_code == GATT_REQ_READ_BLOB) {
    offset = r.U16();
    if (!r.ok()) {
      send_error(p_tcb, GATT_INVALID_PDU, op_code, 0);
      return;
    }
  }
  const UINT16 mtu = p_tcb->payload_size;
  BT_HDR* p_msg = alloc_rsp(mtu);
  if (p_msg == nullptr) {
    GATT_TRACE_ERROR("gatts_process_find_info failed. no resources.");
    send_error(p_tcb, GATT_NO_RESOURCES, op_code, handle);
    return;
  }
  UINT8* p_start = rsp_data(p_msg);
  UINT8* p = p_start + 1;
  UINT8 sec_flag = 0, key_size = 0;
  link_security(p_tcb, &sec_flag, &key_size);
  UINT16 len = 0;
  // The op code takes one byte, so at most mtu - 1 value bytes fit; at an MTU of 23 that is 22.
  tGATT_STATUS st = read_attr_value(p_attr, offset, &p, op_code == GATT_REQ_READ_BLOB, static_cast<UINT16>(mtu - 1),
                                    &len, sec_flag, key_size);
  if (st == GATT_SUCCESS) {
    // In ATT the response op code is the request's plus one, which covers both read and read blob
    // here.
    p_start[0] = static_cast<UINT8>(op_code + 1);
    p_msg->len = static_cast<UINT16>(len + 1);
    attp_send_server_pdu(p_tcb, p_msg);
    return;
  }
  GKI_freebuf(p_msg);
  if (st == GATT_PENDING) st = ask_app_read(p_tcb, op_code, handle, offset, 0, s->gatt_if);
  // GATT_PENDING means the application has been asked and answers through GATTS_SendRsp, possibly
  // already during the call. An error sent here would be a second answer.
  if (st == GATT_PENDING || st == GATT_BUSY) return;
  send_error(p_tcb, st, op_code, handle);
}

// Handles write requests, prepare writes and both kinds of write command. The PDU is turned into a
// tGATTS_DATA record, checked against the attribute's permissions and passed to the owner of the
// service. Nothing is stored here, and the response waits for the application's answer.
void process_write(tGATT_LINK* p_tcb, UINT8 op_code, UINT16 handle, tGATT_SR_SERVICE* s, AttReader& r) {
  const bool cmd = is_command(op_code);
  tGATTS_DATA data{};
  tGATT_WRITE_REQ_SR& w = data.write_req;
  w.handle = handle;
  w.need_rsp = op_code == GATT_REQ_WRITE;
  // A prepare write has a 2-byte offset between handle and value. It also needs an answer, so
  // need_rsp is set although the op code is not GATT_REQ_WRITE.
  if (op_code == GATT_REQ_PREPARE_WRITE) {
    w.offset = r.U16();
    if (!r.ok()) {
      send_error(p_tcb, GATT_INVALID_PDU, op_code, 0);
      return;
    }
    w.is_prep = TRUE;
    w.need_rsp = TRUE;
  }
  size_t len = r.remaining();
  if (op_code == GATT_SIGN_CMD_WRITE) {
    GATT_TRACE_DEBUG("Write CMD with data sigining");
    if (len < GATT_AUTH_SIGN_LEN) return;
    len -= GATT_AUTH_SIGN_LEN;
  }
  // A BR/EDR MTU reaches 672: a value that does not fit the request record is refused whole.
  if (len > GATT_MAX_ATTR_LEN) {
    if (!cmd) send_error(p_tcb, GATT_INVALID_ATTR_LEN, op_code, handle);
    return;
  }
  w.len = static_cast<UINT16>(len);
  if (len != 0) std::memcpy(w.value, r.here(), len);
  UINT8 sec_flag = 0, key_size = 0;
  link_security(p_tcb, &sec_flag, &key_size);
  tGATT_STATUS st = gatts_write_attr_perm_check(s->p_db, op_code, handle, w.offset, w.value, w.len, sec_flag, key_size);
  if (st == GATT_SUCCESS) {
    // Only reached once the permission check has passed. A request is recorded in sr_cmd here,
    // while a command merely gets a number. No count is raised for the owner: with all counts at
    // 0, its first answer completes the request.
    const UINT32 trans_id = take_trans_id(p_tcb, op_code, handle);
    if (trans_id != 0) {
      gatt_sr_call_app(gatt_create_conn_id(p_tcb->tcb_idx, s->gatt_if), trans_id, GATTS_REQ_TYPE_WRITE, &data);
      return;
    }
    GATT_TRACE_ERROR("max pending command, send error");
    st = GATT_BUSY;
  }
  if (!cmd && st != GATT_PENDING && st != GATT_BUSY) send_error(p_tcb, st, op_code, handle);
}

// Common front end for requests that name one attribute: the handle is read and must lie in a
// service in use whose database holds it. The reader is then left at the offset or value for
// process_read or process_write.
void process_attribute_req(tGATT_LINK* p_tcb, UINT8 op_code, AttReader& r) {
  const bool cmd = is_command(op_code);
  const UINT16 handle = r.U16();
  if (!r.ok()) {
    if (!cmd) send_error(p_tcb, GATT_INVALID_PDU, op_code, 0);
    return;
  }
  tGATT_SR_SERVICE* s = started_service_by_handle(handle);
  tGATT_ATTR* p_attr = s != nullptr && s->p_db != nullptr ? gatts_find_attr(s->p_db, handle) : nullptr;
  if (p_attr == nullptr) {
    if (!cmd) send_error(p_tcb, GATT_INVALID_HANDLE, op_code, handle);
    return;
  }
  if (op_code == GATT_REQ_READ || op_code == GATT_REQ_READ_BLOB) process_read(p_tcb, op_code, handle, s, p_attr, r);
  else process_write(p_tcb, op_code, handle, s, r);
}

// ----- Read multiple --------------------------------------------------------------------------

void process_read_multi(tGATT_LINK* p_tcb, AttReader& r) {
  // Works in two passes. The first checks that every handle may be read, so a refusal is sent
  // before anything is recorded or any application is asked. The second fetches the values, and
  // each one, local or from an application, goes through gatt_sr_process_app_rsp, which sends the
  // response when the last has come in.
  GATT_TRACE_DEBUG("gatt_process_read_multi_req");
  if (r.remaining() % kHandleLen != 0) {
    send_error(p_tcb, GATT_INVALID_PDU, GATT_REQ_READ_MULTI, 0);
    return;
  }
  tGATT_SR_MULTI& m = p_tcb->sr_cmd.multi_req;
  m.num_handles = 0;
  UINT8 sec_flag = 0, key_size = 0;
  link_security(p_tcb, &sec_flag, &key_size);
  tGATT_STATUS err = GATT_SUCCESS;
  UINT16 err_handle = 0;
  // Handles beyond GATT_MAX_READ_MULTI_HANDLES are not read; they are logged below and the
  // response covers those before them.
  while (r.remaining() >= kHandleLen && m.num_handles < GATT_MAX_READ_MULTI_HANDLES) {
    const UINT16 handle = r.U16();
    tGATT_SR_SERVICE* s = started_service_by_handle(handle);
    // Set before the checks so that an error names the handle that failed, not the last good one.
    err_handle = handle;
    if (s == nullptr) {
      err = GATT_INVALID_HANDLE;
      break;
    }
    err = gatts_read_perm_check_by_handle(s->p_db, FALSE, handle, sec_flag, key_size);
    if (err != GATT_SUCCESS) {
      GATT_TRACE_DEBUG("read permission denied : 0x%02x", err);
      break;
    }
    m.handles[m.num_handles++] = handle;
  }
  if (err == GATT_SUCCESS && r.remaining() != 0) GATT_TRACE_ERROR("max attribute handle reached in ReadMultiple Request.");
  // A request with no handles at all reaches this point with err_handle still 0 and is refused.
  if (err == GATT_SUCCESS && m.num_handles == 0) err = GATT_INVALID_HANDLE;
  if (err != GATT_SUCCESS) {
    m.num_handles = 0;
    send_error(p_tcb, err, GATT_REQ_READ_MULTI, err_handle);
    return;
  }
  const UINT32 trans_id = take_trans_id(p_tcb, GATT_REQ_READ_MULTI, m.handles[0]);
  if (trans_id == 0) {
    send_error(p_tcb, GATT_NO_RESOURCES, GATT_REQ_READ_MULTI, m.handles[0]);
    return;
  }
  // Interface 0 makes this a pure reset; ask_app_read then counts each application as it is asked.
  update_cnt(p_tcb->sr_cmd.cback_cnt, 0, FALSE, TRUE);
  const UINT8 tcb_idx = p_tcb->tcb_idx;
  tGATT_STATUS st = GATT_SUCCESS;
  // Copied because sr_cmd, and m with it, is cleared as soon as the request completes, which can
  // happen inside the loop.
  const UINT16 count = m.num_handles;
  UINT16 last = 0;
  for (UINT16 i = 0; i < count; ++i) {
    // An answer may complete the request and release it (or the link) under us.
    if (gatt_get_tcb_by_idx(tcb_idx) != p_tcb || p_tcb->sr_cmd.trans_id != trans_id || p_tcb->sr_cmd.op_code == 0) return;
    last = m.handles[i];
    // An application may stop its service while it answers an earlier handle.
    tGATT_SR_SERVICE* s = started_service_by_handle(last);
    tGATT_ATTR* p_attr = s != nullptr && s->p_db != nullptr ? gatts_find_attr(s->p_db, last) : nullptr;
    if (p_attr == nullptr) {
      st = GATT_INVALID_HANDLE;
      break;
    }
    auto* p_val = static_cast<tGATT_ATTR_VALUE*>(GKI_getbuf(sizeof(tGATT_ATTR_VALUE)));
    if (p_val == nullptr) {
      gatt_dequeue_sr_cmd(p_tcb);
      return;
    }
    std::memset(p_val, 0, sizeof(*p_val));
    p_val->handle = last;
    UINT8* p = p_val->value;
    UINT16 len = 0;
    st = read_attr_value(p_attr, 0, &p, FALSE, GATT_MAX_ATTR_LEN, &len, sec_flag, key_size);
    if (st == GATT_SUCCESS) {
      p_val->len = len;
      // A value from the database takes the same path as an application's answer, so the queue
      // fills in one place. The last one may send the response and clear sr_cmd before this
      // returns.
      gatt_sr_process_app_rsp(p_tcb, s->gatt_if, trans_id, GATT_REQ_READ_MULTI, GATT_SUCCESS, p_val);
    } else if (st == GATT_PENDING) {
      st = ask_app_read(p_tcb, GATT_REQ_READ_MULTI, last, 0, trans_id, s->gatt_if);
    }
    // Can be released in either case, as process_read_multi_rsp keeps a copy of its own.
    GKI_freebuf(p_val);
    if (st != GATT_SUCCESS && st != GATT_PENDING) break;
  }
  // An error is sent only while this very request is still pending. If an answer has already
  // completed it, the peer has its response and the record may belong to nothing or to a newer
  // request.
  if (st != GATT_SUCCESS && st != GATT_PENDING && st != GATT_BUSY && gatt_get_tcb_by_idx(tcb_idx) == p_tcb &&
      p_tcb->sr_cmd.trans_id == trans_id && p_tcb->sr_cmd.op_code != 0) {
    send_error(p_tcb, st, GATT_REQ_READ_MULTI, last);
    gatt_dequeue_sr_cmd(p_tcb);
  }
}

// Keeps one answer; true when the response is complete (built, or failed).
bool process_read_multi_rsp(tGATT_LINK* p_tcb, tGATT_STATUS status, const tGATT_ATTR_VALUE* p_rsp) {
  tGATT_SR_CMD& cmd = p_tcb->sr_cmd;
  const UINT16 mtu = p_tcb->payload_size;
  GATT_TRACE_DEBUG("process_read_multi_rsp status=%d mtu=%d", status, mtu);
  // A failure stays: a later answer of another application does not turn it into success.
  if (status != GATT_SUCCESS) {
    cmd.status = status;
    return true;
  }
  auto* p_copy = static_cast<tGATT_ATTR_VALUE*>(GKI_getbuf(sizeof(tGATT_ATTR_VALUE)));
  if (p_copy == nullptr) {
    cmd.status = GATT_INSUF_RESOURCE;
    return false;
  }
  if (p_rsp != nullptr) std::memcpy(p_copy, p_rsp, sizeof(*p_copy));
  else std::memset(p_copy, 0, sizeof(*p_copy));
  GKI_enqueue(&cmd.multi_rsp_q, p_copy);
  GATT_TRACE_DEBUG("Multi read count=%d num_hdls=%d", cmd.multi_rsp_q.count, cmd.multi_req.num_handles);
  // With three handles asked for, the first two answers only queue up and the third goes on to
  // build the response.
  if (cmd.multi_rsp_q.count < cmd.multi_req.num_handles) return false;

  BT_HDR* p_msg = alloc_rsp(mtu);
  if (p_msg == nullptr) {
    cmd.status = GATT_INSUF_RESOURCE;
    return true;
  }
  UINT8* p_start = rsp_data(p_msg);
  UINT16 used = 1;
  p_start[0] = GATT_RSP_READ_MULTI;
  UINT16 i = 0;
  for (void* q = GKI_getfirst(&cmd.multi_rsp_q); q != nullptr && i < cmd.multi_req.num_handles; q = GKI_getnext(q), ++i) {
    const auto* v = static_cast<const tGATT_ATTR_VALUE*>(q);
    // Answers are matched by position: the queue is in order of arrival and must line up with the
    // handles asked for. On a mismatch the status makes the caller send an error, and the partly
    // filled message is released with the request.
    if (v->handle != cmd.multi_req.handles[i]) {
      cmd.status = GATT_NOT_FOUND;
      break;
    }
    const UINT16 vlen = std::min<UINT16>(v->len, GATT_MAX_ATTR_LEN);
    // Values are joined without lengths between them, and the one that does not fit is cut. With
    // an MTU of 23 and three 10-byte values, used goes 1, 11, 21; the third has room for 2 bytes
    // and the PDU ends at 23.
    if (used + vlen > mtu) {
      const UINT16 fit = static_cast<UINT16>(mtu - used);
      GATT_TRACE_DEBUG("multi read overflow available len=%d val_len=%d", fit, vlen);
      std::memcpy(p_start + used, v->value, fit);
      used = mtu;
      break;
    }
    std::memcpy(p_start + used, v->value, vlen);
    used = static_cast<UINT16>(used + vlen);
  }
  p_msg->len = used;
  if (cmd.p_rsp_msg != nullptr) GKI_freebuf(cmd.p_rsp_msg);
  // Only stored here. Sending and giving up ownership happen in gatt_sr_process_app_rsp once no
  // count is left.
  cmd.p_rsp_msg = p_msg;
  return true;
}

// ----- Execute write --------------------------------------------------------------------------

void process_exec_write(tGATT_LINK* p_tcb, AttReader& r) {
  // Finds the applications that accepted prepared writes on this link and tells each one once to
  // execute or cancel. The response goes out when all of them have answered, or at the first
  // failure.
  const UINT8 flags = r.U8();
  if (!r.ok()) {
    send_error(p_tcb, GATT_INVALID_PDU, GATT_REQ_EXEC_WRITE, 0);
    return;
  }
  bool any = false;
  for (UINT8 c : p_tcb->prep_cnt)
    if (c != 0) any = true;
  // An execute with nothing prepared is refused, whether its flag asks to write or to cancel.
  if (!any) {
    GATT_TRACE_ERROR("gatt_process_exec_write_req: no prepare write pending");
    send_error(p_tcb, GATT_ERROR, GATT_REQ_EXEC_WRITE, 0);
    return;
  }
  const UINT32 trans_id = take_trans_id(p_tcb, GATT_REQ_EXEC_WRITE, 0);
  if (trans_id == 0) return;
  // Every count is set before the first call: an application answering at once must not find
  // the others' answers already complete.
  tGATT_IF owed[GATT_MAX_APPS];
  int n = 0;
  update_cnt(p_tcb->sr_cmd.cback_cnt, 0, FALSE, TRUE);
  // Example: prep_cnt of 2, 0, 1 makes owed hold interfaces 1 and 3 with n = 2, one call each
  // however many writes were prepared. Clearing prep_cnt here means that a following execute finds
  // nothing pending unless new writes are prepared.
  for (int i = 0; i < GATT_MAX_APPS; ++i) {
    if (p_tcb->prep_cnt[i] == 0) continue;
    p_tcb->sr_cmd.cback_cnt[i] = 1;
    p_tcb->prep_cnt[i] = 0;
    owed[n++] = static_cast<tGATT_IF>(i + 1);
  }
  const UINT8 tcb_idx = p_tcb->tcb_idx;
  for (int i = 0; i < n; ++i) {
    // Each callback may complete the request or drop the link, so both are checked again before
    // p_tcb is used for the next one.
    if (gatt_get_tcb_by_idx(tcb_idx) != p_tcb || p_tcb->sr_cmd.trans_id != trans_id || p_tcb->sr_cmd.op_code == 0) return;
    tGATTS_DATA data{};
    // Only the execute bit is passed on; without it the application is told to discard its
    // prepared writes.
    data.exec_write = static_cast<UINT8>(flags & GATT_PREP_WRITE_EXEC);
    gatt_sr_call_app(gatt_create_conn_id(tcb_idx, owed[i]), trans_id, GATTS_REQ_TYPE_WRITE_EXEC, &data);
  }
}

// ----- Confirmations and indications ----------------------------------------------------------

void chk_pending_ind(tGATT_LINK* p_tcb) {
  // Sends the oldest waiting indication, one per confirmation. indicate_handle must already be 0,
  // otherwise GATTS_HandleValueIndication would put the value straight back at the end of the
  // queue.
  GATT_TRACE_DEBUG("gatts_chk_pending_ind");
  auto* p_val = static_cast<tGATT_ATTR_VALUE*>(GKI_dequeue(&p_tcb->pending_ind_q));
  if (p_val == nullptr) return;
  GATTS_HandleValueIndication(p_val->conn_id, p_val->handle, p_val->len, p_val->value);
  GKI_freebuf(p_val);
}

// Returns whether the applications should hear of the confirmation. The service changed indication
// belongs to the stack itself, so its confirmation is dealt with here. A srv_chg_handle of 0
// matches nothing.
bool proc_ind_ack(tGATT_LINK* p_tcb, UINT16 handle) {
  GATT_TRACE_DEBUG("gatts_proc_ind_ack ack handle=%d", handle);
  bool to_apps = true;
  if (handle != 0 && handle == gatt_cb.srv_chg_handle) {
    gatts_proc_srv_chg_ind_ack(p_tcb);
    to_apps = false;
  }
  chk_pending_ind(p_tcb);
  return to_apps;
}

void process_confirmation(tGATT_LINK* p_tcb) {
  // Stopped before anything else, since proc_ind_ack may send the next indication, which starts
  // the same timer again.
  btu_stop_timer(&p_tcb->conf_timer_ent);
  if (p_tcb->indicate_handle == 0) {
    GATT_TRACE_ERROR("unexpected handle value confirmation");
    return;
  }
  const UINT16 handle = p_tcb->indicate_handle;
  // Cleared before proc_ind_ack, which can only send a queued indication when none is marked as
  // unconfirmed. The local copy keeps the confirmed handle, as indicate_handle may hold the next
  // one by the time the applications are told.
  p_tcb->indicate_handle = 0;
  const UINT8 tcb_idx = p_tcb->tcb_idx;
  if (!proc_ind_ack(p_tcb, handle)) return;
  tGATTS_DATA data{};
  data.handle = handle;
  for (tGATT_SR_SERVICE& s : gatt_cb.sr_reg) {
    if (!s.in_use || handle < s.s_hdl || handle > s.e_hdl) continue;
    // Looked up again for each service, because an application's callback may have closed the
    // link.
    tGATT_LINK* p = gatt_get_tcb_by_idx(tcb_idx);
    if (p == nullptr) return;
    const UINT32 trans_id = take_trans_id(p, GATT_HANDLE_VALUE_CONF, 0);
    gatt_sr_call_app(gatt_create_conn_id(tcb_idx, s.gatt_if), trans_id, GATTS_REQ_TYPE_CONF, &data);
  }
}

// The link and application of a conn_id, or null.
tGATT_LINK* link_of_conn(UINT16 conn_id) {
  // The conn_id combines link index and interface. Both halves must still be valid, so a stale id
  // of a closed link or a deregistered application gives null.
  tGATT_LINK* p_tcb = gatt_get_tcb_by_idx(gatt_get_tcb_idx(conn_id));
  if (p_tcb == nullptr || gatt_get_regcb(gatt_get_gatt_if(conn_id)) == nullptr) return nullptr;
  return p_tcb;
}

}  // namespace

// ----- Dispatch -------------------------------------------------------------------------------

void gatt_sr_dispatch(tGATT_LINK* p_tcb, UINT8 op_code, UINT16 len, UINT8* p_data) {
  // Write commands carry data a client may send at any time: they pass a pending request.
  if (p_tcb->sr_cmd.op_code != 0 && op_code != GATT_HANDLE_VALUE_CONF && !is_command(op_code)) {
    GATT_TRACE_ERROR("gatt_sr_dispatch: request 0x%02x dropped while 0x%02x is pending", op_code,
                     p_tcb->sr_cmd.op_code);
    return;
  }
  // len leaves out the op code, so the whole PDU is len + 1 bytes and must not exceed
  // payload_size. With a size of 23, len may be at most 22.
  if (len >= p_tcb->payload_size) {
    GATT_TRACE_ERROR("server receive invalid PDU size:%d pdu size:%d", len + 1, p_tcb->payload_size);
    // Commands and confirmations are dropped without an answer, as ATT defines no response to
    // them.
    if (!is_command(op_code) && op_code != GATT_HANDLE_VALUE_CONF) send_error(p_tcb, GATT_INVALID_PDU, op_code, 0);
    return;
  }
  AttReader r(p_data, len);
  switch (op_code) {
    case GATT_REQ_MTU: process_mtu_req(p_tcb, r); break;
    case GATT_REQ_FIND_INFO: process_find_info(p_tcb, r); break;
    case GATT_REQ_FIND_TYPE_VALUE:
    case GATT_REQ_READ_BY_GRP_TYPE: process_primary_service_req(p_tcb, op_code, r); break;
    case GATT_REQ_READ_BY_TYPE: process_read_by_type(p_tcb, r); break;
    case GATT_REQ_READ:
    case GATT_REQ_READ_BLOB:
    case GATT_REQ_WRITE:
    case GATT_REQ_PREPARE_WRITE:
    case GATT_CMD_WRITE:
    case GATT_SIGN_CMD_WRITE: process_attribute_req(p_tcb, op_code, r); break;
    case GATT_REQ_READ_MULTI: process_read_multi(p_tcb, r); break;
    case GATT_REQ_EXEC_WRITE: process_exec_write(p_tcb, r); break;
    case GATT_HANDLE_VALUE_CONF: process_confirmation(p_tcb); break;
    default: break;
  }
}

// The single way into an application's request callback. It runs synchronously, and the callers
// here pass a local record, so an application must copy whatever it wants to keep beyond the call.
// It may also answer from within the callback, so callers must expect sr_cmd to have changed
// afterwards.
void gatt_sr_call_app(UINT16 conn_id, UINT32 trans_id, UINT8 type, tGATTS_DATA* p_data) {
  tGATT_APP* p_reg = gatt_get_regcb(gatt_get_gatt_if(conn_id));
  if (p_reg == nullptr) {
    GATT_TRACE_ERROR("p_reg not found discard request");
    return;
  }
  if (p_reg->app_cb.p_req_cb == nullptr) {
    GATT_TRACE_WARNING("Call back not found for application conn_id=%d", conn_id);
    return;
  }
  p_reg->app_cb.p_req_cb(conn_id, trans_id, type, p_data);
}

// Ends the pending request: the unsent response and queued answers are freed, then the record is
// cleared so that op_code 0 lets the next request in. The frees must come before the memset, which
// would lose the pointers, and the queue is set up again after it.
void gatt_dequeue_sr_cmd(tGATT_LINK* p_tcb) {
  GATT_TRACE_DEBUG("gatt_dequeue_sr_cmd");
  tGATT_SR_CMD& cmd = p_tcb->sr_cmd;
  if (cmd.p_rsp_msg != nullptr) {
    GATT_TRACE_ERROR("free p_tcb->sr_cmd.p_rsp_msg = %d", cmd.p_rsp_msg->len);
    GKI_freebuf(cmd.p_rsp_msg);
  }
  while (!GKI_queue_is_empty(&cmd.multi_rsp_q)) GKI_freebuf(GKI_dequeue(&cmd.multi_rsp_q));
  std::memset(&cmd, 0, sizeof(cmd));
  GKI_init_queue(&cmd.multi_rsp_q);
}

// Takes one answer to the pending request, from an application or from the database during read
// multiple. It lowers that application's count, merges the status, and builds the response once
// nothing is owed. It then sends either that response or an error, and releases the request.
// Afterwards sr_cmd is empty, so callers must not go on using its contents.
tGATT_STATUS gatt_sr_process_app_rsp(tGATT_LINK* p_tcb, tGATT_IF gatt_if, UINT32 /*trans_id*/, UINT8 op_code,
                                     tGATT_STATUS status, const tGATT_ATTR_VALUE* p_msg) {
  GATT_TRACE_DEBUG("gatt_sr_process_app_rsp gatt_if=%d", gatt_if);
  tGATT_SR_CMD& cmd = p_tcb->sr_cmd;
  update_cnt(cmd.cback_cnt, gatt_if, FALSE, FALSE);
  if (op_code == GATT_REQ_READ_MULTI) {
    // More answers are needed, so the request stays pending.
    if (!process_read_multi_rsp(p_tcb, status, p_msg)) return GATT_SUCCESS;
    // A failure goes out at once, whatever other applications still owe.
    if (cmd.status != GATT_SUCCESS) update_cnt(cmd.cback_cnt, 0, FALSE, TRUE);
  } else {
    if (op_code == GATT_REQ_PREPARE_WRITE && status == GATT_SUCCESS) {
      // Only writes the application accepted are counted. process_exec_write later reads these
      // counts to decide whom to call.
      update_cnt(p_tcb->prep_cnt, gatt_if, TRUE, FALSE);
    } else if (op_code == GATT_REQ_EXEC_WRITE && status != GATT_SUCCESS) {
      // One failed execute settles the request, so the others' counts are dropped and the error
      // goes out now. Their answers then find no pending request with that id and GATTS_SendRsp
      // refuses them.
      update_cnt(cmd.cback_cnt, 0, FALSE, TRUE);
    }
    // The first failure is kept; a later success does not overwrite it.
    if (cmd.status == GATT_SUCCESS) cmd.status = status;
    if (!any_outstanding(p_tcb) && cmd.status == GATT_SUCCESS) {
      if (cmd.p_rsp_msg == nullptr) {
        tGATT_SR_MSG msg{};
        if (p_msg != nullptr) msg.attr_value = *p_msg;
        // Without a message from the application, the handle recorded with the request is used for
        // the response.
        msg.attr_value.handle = p_msg != nullptr ? p_msg->handle : cmd.handle;
        cmd.p_rsp_msg = attp_build_sr_msg(p_tcb, static_cast<UINT8>(op_code + 1), &msg);
        if (cmd.p_rsp_msg == nullptr) cmd.status = GATT_NO_RESOURCES;
      } else {
        GATT_TRACE_ERROR("Exception!!! already has respond message");
      }
    }
  }
  // Checked again since a failure above may have cleared the counts. Op code and handle of the
  // error come from sr_cmd, so sending must precede the dequeue.
  if (!any_outstanding(p_tcb)) {
    if (cmd.status == GATT_SUCCESS && cmd.p_rsp_msg != nullptr) {
      attp_send_server_pdu(p_tcb, cmd.p_rsp_msg);
      // The buffer has been handed over for sending; left in place, the dequeue below would free
      // it a second time.
      cmd.p_rsp_msg = nullptr;
    } else {
      const tGATT_STATUS err = cmd.status != GATT_SUCCESS ? cmd.status : GATT_NO_RESOURCES;
      send_error(p_tcb, err, cmd.op_code, cmd.handle);
    }
    gatt_dequeue_sr_cmd(p_tcb);
  }
  GATT_TRACE_DEBUG("gatt_sr_process_app_rsp ret_code=%d", GATT_SUCCESS);
  return GATT_SUCCESS;
}

// ----- Application calls ----------------------------------------------------------------------

tGATT_STATUS GATTS_SendRsp(UINT16 conn_id, UINT32 trans_id, tGATT_STATUS status, const tGATT_ATTR_VALUE* p_msg) {
  GATT_TRACE_API("GATTS_SendRsp: conn_id: %u  trans_id: %u  Status: 0x%04x", conn_id, trans_id, status);
  tGATT_LINK* p_tcb = link_of_conn(conn_id);
  if (p_tcb == nullptr) {
    GATT_TRACE_ERROR("GATTS_SendRsp Unknown  conn_id: %u ", conn_id);
    return GATT_UNKNOWN_CONN_ID;
  }
  // An answer is taken only for the request now pending. A repeated one, or one that arrives after
  // the request was settled, gets GATT_WRONG_STATE and changes nothing.
  if (p_tcb->sr_cmd.op_code == 0 || p_tcb->sr_cmd.trans_id != trans_id) {
    GATT_TRACE_ERROR("GATTS_SendRsp conn_id: %u  waiting for op_code = %02x", conn_id, p_tcb->sr_cmd.op_code);
    return GATT_WRONG_STATE;
  }
  if (p_msg != nullptr && p_msg->len > GATT_MAX_ATTR_LEN) return GATT_ILLEGAL_PARAMETER;
  // The op code is taken from the record, not from the application. The result is GATT_SUCCESS
  // even if the peer is sent an error: it says that the answer was accepted.
  return gatt_sr_process_app_rsp(p_tcb, gatt_get_gatt_if(conn_id), trans_id, p_tcb->sr_cmd.op_code, status, p_msg);
}

// Sends an indication, or queues it while an earlier one on the link is unconfirmed.
// process_confirmation clears the mark and sends the queued ones one at a time, in the order they
// came.
tGATT_STATUS GATTS_HandleValueIndication(UINT16 conn_id, UINT16 attr_handle, UINT16 val_len, const UINT8* p_val) {
  GATT_TRACE_API("GATTS_HandleValueIndication");
  tGATT_LINK* p_tcb = link_of_conn(conn_id);
  if (p_tcb == nullptr) {
    GATT_TRACE_ERROR("GATTS_HandleValueIndication Unknown  conn_id: %u ", conn_id);
    return GATT_UNKNOWN_CONN_ID;
  }
  if (attr_handle == 0 || val_len > GATT_MAX_ATTR_LEN || (val_len != 0 && p_val == nullptr))
    return GATT_ILLEGAL_PARAMETER;
  if (p_tcb->indicate_handle != 0) {
    GATT_TRACE_DEBUG("Add a pending indication");
    auto* p_copy = static_cast<tGATT_ATTR_VALUE*>(GKI_getbuf(sizeof(tGATT_ATTR_VALUE)));
    if (p_copy == nullptr) return GATT_NO_RESOURCES;
    std::memset(p_copy, 0, sizeof(*p_copy));
    p_copy->conn_id = conn_id;
    p_copy->handle = attr_handle;
    p_copy->len = val_len;
    if (val_len != 0) std::memcpy(p_copy->value, p_val, val_len);
    GKI_enqueue(&p_tcb->pending_ind_q, p_copy);
    // Success here means queued: the value is copied, so the caller may reuse its buffer, but
    // nothing has been sent yet.
    return GATT_SUCCESS;
  }
  tGATT_SR_MSG msg{};
  msg.attr_value.conn_id = conn_id;
  msg.attr_value.handle = attr_handle;
  msg.attr_value.len = val_len;
  if (val_len != 0) std::memcpy(msg.attr_value.value, p_val, val_len);
  BT_HDR* p_buf = attp_build_sr_msg(p_tcb, GATT_HANDLE_VALUE_IND, &msg);
  if (p_buf == nullptr) return GATT_NO_RESOURCES;
  const tGATT_STATUS st = attp_send_server_pdu(p_tcb, p_buf);
  // Congestion counts as sent, so the confirmation is awaited just the same. On any other result
  // no handle is marked and no timer runs, and the next indication can go out directly.
  if (st == GATT_SUCCESS || st == GATT_CONGESTED) {
    p_tcb->indicate_handle = attr_handle;
    // Lets the timeout handler find the link whose confirmation did not come.
    p_tcb->conf_timer_ent.param = reinterpret_cast<uintptr_t>(p_tcb);
    btu_start_timer(&p_tcb->conf_timer_ent, BTU_TTYPE_ATT_WAIT_FOR_RSP, kConfirmTimeoutSec);
  }
  return st;
}

// Unlike an indication, a notification has no confirmation. It is sent at once, neither queued nor
// timed, and may pass an indication still waiting on the same link.
tGATT_STATUS GATTS_HandleValueNotification(UINT16 conn_id, UINT16 attr_handle, UINT16 val_len, const UINT8* p_val) {
  GATT_TRACE_API("GATTS_HandleValueNotification");
  tGATT_LINK* p_tcb = link_of_conn(conn_id);
  if (p_tcb == nullptr) {
    GATT_TRACE_ERROR("GATTS_HandleValueNotification Unknown  conn_id: %u ", conn_id);
    return GATT_UNKNOWN_CONN_ID;
  }
  if (attr_handle == 0 || val_len > GATT_MAX_ATTR_LEN || (val_len != 0 && p_val == nullptr))
    return GATT_ILLEGAL_PARAMETER;
  tGATT_SR_MSG msg{};
  msg.attr_value.conn_id = conn_id;
  msg.attr_value.handle = attr_handle;
  msg.attr_value.len = val_len;
  if (val_len != 0) std::memcpy(msg.attr_value.value, p_val, val_len);
  BT_HDR* p_buf = attp_build_sr_msg(p_tcb, GATT_HANDLE_VALUE_NOTIF, &msg);
  if (p_buf == nullptr) return GATT_NO_RESOURCES;
  // The result of the send goes back as it is, congestion included, so the application can slow
  // down.
  return attp_send_server_pdu(p_tcb, p_buf);
}
