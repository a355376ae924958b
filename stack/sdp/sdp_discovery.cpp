// The SDP client: the two discovery procedures over a connection block, their continuation, and the
// parser that turns the server's attribute lists into records inside the caller's discovery
// database. Every element header and length is checked against the bytes that arrived.
#include <algorithm>
#include <cstring>

#include "stack/btu/btu.h"
#include "stack/sdp/sdp_int.h"

namespace {

// The upper 16 bits are the first attribute ID and the lower 16 the last, so this asks for 0x0000
// through 0xFFFF.
constexpr UINT32 kAllAttributesRange = 0x0000FFFF;

// ----- Space in the caller's memory -------------------------------------------------------------------

UINT8* db_alloc(tSDP_DISCOVERY_DB* p_db, UINT32 size) {
  if (size > p_db->mem_free) return nullptr;
  UINT8* p = p_db->p_free_mem.get();
  p_db->p_free_mem.set(p + size);
  p_db->mem_free -= size;
  // Cleared memory gives new records and attributes empty links, which the append loops need to
  // find the end of a list.
  std::memset(p, 0, size);
  return p;
}

// For example, 5 becomes 8 and 8 stays 8.
UINT32 round_up4(UINT32 n) { return (n + 3) & ~3u; }

// ----- Requests -----------------------------------------------------------------------------------------

UINT8* put_uuid_list(UINT8* p, const tSDP_DISCOVERY_DB* p_db) {
  // The length byte is skipped now and filled in once the UUIDs are written. One 16-bit UUID takes
  // a header byte and two value bytes, so the byte becomes 3; the length byte itself is not
  // counted.
  UINT8* p_len = p + 1;
  p = sdp_put8(p, SDP_SEQ_HDR_1) + 1;
  for (UINT16 i = 0; i < p_db->num_uuid_filters; ++i) {
    const tBT_UUID& u = p_db->uuid_filters[i];
    if (u.len == 2) {
      p = sdp_put16(sdp_put8(p, SDP_UUID16_HDR), u.uu.uuid16);
    } else if (u.len == 4) {
      p = sdp_put32(sdp_put8(p, SDP_UUID32_HDR), u.uu.uuid32);
    } else {
      p = sdp_put8(p, SDP_UUID128_HDR);
      std::memcpy(p, u.uu.uuid128, MAX_UUID_SIZE);
      p += MAX_UUID_SIZE;
    }
  }
  *p_len = static_cast<UINT8>(p - p_len - 1);
  return p;
}

UINT8* put_attr_list(UINT8* p, const tSDP_DISCOVERY_DB* p_db) {
  if (p_db->num_attr_filters == 0) {
    p = sdp_put8(p, SDP_SEQ_HDR_1);
    // One header byte plus the four bytes of the range.
    p = sdp_put8(p, 5);
    p = sdp_put8(p, SDP_UINT32_HDR);
    return sdp_put32(p, kAllAttributesRange);
  }
  // Each ID takes a header byte and two value bytes. 85 filters make 255 bytes, which fits a
  // one-byte length; 86 make 258 and need the two-byte form.
  const UINT16 len = static_cast<UINT16>(3 * p_db->num_attr_filters);
  if (len >= 0x100) {
    p = sdp_put16(sdp_put8(p, SDP_SEQ_HDR_2), len);
  } else {
    p = sdp_put8(sdp_put8(p, SDP_SEQ_HDR_1), static_cast<UINT8>(len));
  }
  for (UINT16 i = 0; i < p_db->num_attr_filters; ++i) p = sdp_put16(sdp_put8(p, SDP_UINT16_HDR), p_db->attr_filters[i]);
  return p;
}

// A single zero byte stands for no continuation, so the length is written in either case.
UINT8* put_continuation(UINT8* p, const UINT8* p_cont, UINT8 cont_len) {
  p = sdp_put8(p, cont_len);
  if (cont_len > 0) std::memcpy(p, p_cont, cont_len);
  return p + cont_len;
}

// Sends one request of `pdu_id` with the continuation the server gave (none: cont_len 0).
void send_request(tCONN_CB* p_ccb, UINT8 pdu_id, const UINT8* p_cont, UINT8 cont_len) {
  // The parameters are rebuilt from the connection block and the database filters for each
  // request, so a continued request repeats those of the one before it. The continuation bytes are
  // copied here, while the response they point into is still being handled.
  UINT8* p_start;
  BT_HDR* p_buf = sdpu_get_pdu_buf(&p_start);
  if (p_buf == nullptr) {
    SDP_TRACE_ERROR("SDP - no buf for request");
    sdp_disconnect(p_ccb, SDP_NO_RESOURCES);
    return;
  }
  UINT8* p = sdp_put8(p_start, pdu_id);
  p = sdp_put16(p, p_ccb->transaction_id++);
  // The parameter length is known only at the end, so its place is kept and filled in afterwards.
  // It counts from p_params, without the PDU ID, transaction ID and the length field.
  UINT8* p_param_len = p;
  p += 2;
  const UINT8* p_params = p;
  switch (pdu_id) {
    case SDP_PDU_SERVICE_SEARCH_REQ:
      p = put_uuid_list(p, p_ccb->p_db);
      p = sdp_put16(p, sdp_cb.max_recs_per_search);
      break;
    case SDP_PDU_SERVICE_ATTR_REQ:
      // cur_handle must be below num_handles here; the response handlers see to that before they
      // ask for attributes.
      p = sdp_put32(p, p_ccb->handles[p_ccb->cur_handle]);
      p = sdp_put16(p, sdp_cb.max_attr_list_size);
      p = put_attr_list(p, p_ccb->p_db);
      break;
    default:
      p = put_uuid_list(p, p_ccb->p_db);
      p = sdp_put16(p, sdp_cb.max_attr_list_size);
      p = put_attr_list(p, p_ccb->p_db);
      break;
  }
  p = put_continuation(p, p_cont, cont_len);
  sdp_put16(p_param_len, static_cast<UINT16>(p - p_params));
  p_buf->len = static_cast<UINT16>(p - p_start);
  L2CA_DataWrite(p_ccb->connection_id, p_buf);
  // Started with each request and stopped by sdp_disc_server_rsp, so it measures the wait for one
  // response and not the whole search.
  btu_start_timer(&p_ccb->timer_entry, BTU_TTYPE_SDP, SDP_INACT_TIMEOUT_SEC);
}

// ----- Record parsing -----------------------------------------------------------------------------------

void append_attr(tSDP_DISC_REC* p_rec, tSDP_DISC_ATTR* p_parent, tSDP_DISC_ATTR* p_attr) {
  // New entries go to the end, under the parent if there is one and else directly under the
  // record, so stored order is the server's order. p_link points at the link in place, because the
  // last one has to be changed.
  tSDP_DISC_LINK<tSDP_DISC_ATTR>* p_link = p_parent != nullptr ? &p_parent->attr_value.p_sub_attr : &p_rec->p_first_attr;
  while (p_link->get() != nullptr) p_link = &p_link->get()->p_next_attr;
  p_link->set(p_attr);
}

// The entry comes back unlinked: until the caller runs append_attr, no search can reach it. Null
// means that the database is full.
tSDP_DISC_ATTR* new_attr(tSDP_DISCOVERY_DB* p_db, UINT32 size, UINT16 attr_id, UINT8 type, UINT32 len) {
  auto* p_attr = reinterpret_cast<tSDP_DISC_ATTR*>(db_alloc(p_db, size));
  if (p_attr == nullptr) return nullptr;
  p_attr->attr_id = attr_id;
  p_attr->attr_len_type = static_cast<UINT16>((type << SDP_DISC_ATTR_TYPE_SHIFT) | (len & SDP_DISC_ATTR_LEN_MASK));
  return p_attr;
}

// Rounding up to a multiple of four keeps the free pointer aligned for the next entry. The minimum
// keeps room for the fixed-size values and the child link.
UINT32 value_space(UINT32 len) {
  return std::max(SDP_DISC_ATTR_MIN_SIZE, round_up4(SDP_DISC_ATTR_HDR_SIZE + len));
}

UINT16 be16(const UINT8* p) { return static_cast<UINT16>((p[0] << 8) | p[1]); }
UINT32 be32(const UINT8* p) {
  // The bytes are widened before the shift, since a first byte of 0x80 or more shifted by 24 would
  // overflow a signed int.
  return (static_cast<UINT32>(p[0]) << 24) | (static_cast<UINT32>(p[1]) << 16) | (static_cast<UINT32>(p[2]) << 8) | p[3];
}

// Declared ahead because the two functions call each other: add_attr hands sequences to
// add_sequence, which calls it for each element.
bool add_attr(SdpReader& r, tCONN_CB* p_ccb, tSDP_DISC_REC* p_rec, UINT16 attr_id, tSDP_DISC_ATTR* p_parent,
              int level, bool in_add_proto);

// A sequence or alternative: the entry first, then its elements as sub-attributes.
bool add_sequence(tCONN_CB* p_ccb, tSDP_DISC_REC* p_rec, UINT16 attr_id, tSDP_DISC_ATTR* p_parent, UINT8 type,
                  const UINT8* p_val, UINT32 len, int level, bool in_add_proto) {
  // The sequence is dropped without an error. The caller's reader has already passed its bytes, so
  // parsing goes on with the next element.
  if (level >= SDP_MAX_NEST_LEVELS) {
    SDP_TRACE_WARNING("SDP - attr nesting too deep");
    return true;
  }
  tSDP_DISC_ATTR* p_attr = new_attr(p_ccb->p_db, SDP_DISC_ATTR_MIN_SIZE, attr_id, type, len);
  if (p_attr == nullptr) return false;
  // Linked before the elements are parsed, so if one of them fails, the sequence stays in the
  // record with what was added so far.
  append_attr(p_rec, p_parent, p_attr);
  // A reader limited to this value keeps an element from reaching into the data after the
  // sequence.
  SdpReader inner(p_val, len);
  // The flag is handed down instead of being taken from attr_id, because the ID changes to
  // ATTR_ID_PROTOCOL_DESC_LIST for a nested protocol list.
  const bool children_in_add_proto = in_add_proto || attr_id == ATTR_ID_ADDITION_PROTO_DESC_LISTS;
  while (inner.remaining() > 0)
    if (!add_attr(inner, p_ccb, p_rec, attr_id, p_attr, level + 1, children_in_add_proto)) return false;
  return true;
}

// Takes one element from r. False stops the whole record, for a bad header or a full database; an
// element that is merely skipped returns true.
bool add_attr(SdpReader& r, tCONN_CB* p_ccb, tSDP_DISC_REC* p_rec, UINT16 attr_id, tSDP_DISC_ATTR* p_parent,
              int level, bool in_add_proto) {
  tSDP_DISCOVERY_DB* p_db = p_ccb->p_db;
  UINT8 type;
  UINT32 len;
  if (!r.ElementHeader(&type, &len)) return false;
  // Taking the value here moves r past the element, so the branches that skip it still leave r at
  // the next one.
  const UINT8* p_val = r.Bytes(len);
  tSDP_DISC_ATTR* p_attr = nullptr;
  switch (type) {
    case UINT_DESC_TYPE:
    case TWO_COMP_INT_DESC_TYPE:
      // With nothing after it, the number cannot introduce a list and is stored as a plain
      // integer.
      if (in_add_proto && len == 2 && be16(p_val) == ATTR_ID_PROTOCOL_DESC_LIST && r.remaining() > 0) {
        // Inside the additional lists an attribute ID may introduce a nested protocol list: the
        // element after it is its content.
        p_attr = new_attr(p_db, SDP_DISC_ATTR_MIN_SIZE, ATTR_ID_PROTOCOL_DESC_LIST, DATA_ELE_SEQ_DESC_TYPE, 0);
        if (p_attr == nullptr) return false;
        append_attr(p_rec, p_parent, p_attr);
        return add_attr(r, p_ccb, p_rec, ATTR_ID_PROTOCOL_DESC_LIST, p_attr, level + 1, in_add_proto);
      }
      // Values of 1, 2 and 4 bytes are converted to host order and get four bytes of space. Other
      // lengths, such as 8, are kept as raw bytes in the order they arrived.
      p_attr = new_attr(p_db, value_space(len == 1 || len == 2 || len == 4 ? 4 : len), attr_id, type, len);
      if (p_attr == nullptr) return false;
      if (len == 1) p_attr->attr_value.u8 = p_val[0];
      else if (len == 2) p_attr->attr_value.u16 = be16(p_val);
      else if (len == 4) p_attr->attr_value.u32 = be32(p_val);
      else std::memcpy(p_attr->attr_value.array, p_val, len);
      break;
    case UUID_DESC_TYPE: {
      static constexpr UINT8 kBaseTail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                              0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};
      UINT32 u32 = 0;
      // UUIDs are stored in their shortest form, so the searches can compare 16-bit values
      // directly. A 32-bit 0x00001101 is stored in 2 bytes, while 0x00011101 needs all 4. A
      // 16-byte UUID is shortened the same way if its last 12 bytes equal kBaseTail.
      UINT32 stored = len;
      if (len == 2) {
        u32 = be16(p_val);
      } else if (len == 4) {
        u32 = be32(p_val);
        stored = u32 < 0x10000 ? 2 : 4;
      } else if (len == 16 && std::memcmp(p_val + 4, kBaseTail, sizeof(kBaseTail)) == 0) {
        u32 = be32(p_val);
        stored = u32 < 0x10000 ? 2 : 4;
      } else if (len != 16) {
        SDP_TRACE_WARNING("SDP - bad len in UUID attr: %d", len);
        // Returned before anything is allocated, so the bad element leaves no entry and the rest
        // of the record is still read.
        return true;
      }
      p_attr = new_attr(p_db, value_space(stored == 16 ? 16 : 4), attr_id, type, stored);
      if (p_attr == nullptr) return false;
      if (stored == 2) p_attr->attr_value.u16 = static_cast<UINT16>(u32);
      else if (stored == 4) p_attr->attr_value.u32 = u32;
      else std::memcpy(p_attr->attr_value.array, p_val, MAX_UUID_SIZE);
      break;
    }
    case TEXT_STR_DESC_TYPE:
    case URL_DESC_TYPE:
      p_attr = new_attr(p_db, value_space(len), attr_id, type, len);
      if (p_attr == nullptr) return false;
      // No terminator is stored; readers have to use the entry's length.
      std::memcpy(p_attr->attr_value.array, p_val, len);
      break;
    case BOOLEAN_DESC_TYPE:
      if (len != 1) {
        SDP_TRACE_WARNING("SDP - bad len in boolean attr: %d", len);
        return true;
      }
      p_attr = new_attr(p_db, value_space(4), attr_id, type, len);
      if (p_attr == nullptr) return false;
      p_attr->attr_value.u8 = p_val[0];
      break;
    case DATA_ELE_SEQ_DESC_TYPE:
    case DATA_ELE_ALT_DESC_TYPE:
      // add_sequence links its own entry, so this returns directly and does not reach the append
      // below.
      return add_sequence(p_ccb, p_rec, attr_id, p_parent, type, p_val, len, level, in_add_proto);
    default:
      // Other types get an entry of length 0 without a value, so a search by ID still shows that
      // the attribute was there.
      p_attr = new_attr(p_db, SDP_DISC_ATTR_MIN_SIZE, attr_id, type, 0);
      if (p_attr == nullptr) return false;
      break;
  }
  append_attr(p_rec, p_parent, p_attr);
  return true;
}

// One record's attribute list (a sequence of ID and value pairs) from `r` into the database.
bool save_attr_seq(tCONN_CB* p_ccb, SdpReader& r) {
  const size_t at = r.pos();
  UINT8 type;
  UINT32 len;
  // The type is in the upper five bits of the header byte: 0x35 >> 3 is 6, a sequence. The test
  // for remaining bytes comes first, since the byte is read directly.
  if (r.remaining() == 0 || (r.here()[0] >> 3) != DATA_ELE_SEQ_DESC_TYPE) {
    SDP_TRACE_WARNING("SDP - Wrong type: 0x%02x in attr_rsp", r.remaining() > 0 ? r.here()[0] : 0);
    return false;
  }
  if (!r.ElementHeader(&type, &len)) {
    SDP_TRACE_WARNING("SDP - Bad len in attr_rsp %d", static_cast<int>(at));
    return false;
  }
  // The record gets its own reader while r moves on behind it, which lets the combined search call
  // this again for the next record.
  SdpReader seq(r.Bytes(len), len);
  auto* p_rec = reinterpret_cast<tSDP_DISC_REC*>(db_alloc(p_ccb->p_db, SDP_DISC_REC_SIZE));
  if (p_rec == nullptr) {
    SDP_TRACE_WARNING("SDP - DB full add_record");
    return false;
  }
  bdaddr_copy(p_rec->remote_bd_addr, p_ccb->device_address);
  tSDP_DISC_LINK<tSDP_DISC_REC>* p_link = &p_ccb->p_db->p_first_rec;
  while (p_link->get() != nullptr) p_link = &p_link->get()->p_next_rec;
  // The record joins the list before its attributes are read. If one of them fails, the record
  // remains in the database with those already stored.
  p_link->set(p_rec);

  while (seq.remaining() > 0) {
    const UINT8 hdr = seq.U8();
    // Each pair must begin with a 16-bit unsigned integer, the attribute ID. With any other
    // header, the start of the value is unknown and the record is given up.
    if (hdr != SDP_UINT16_HDR) {
      SDP_TRACE_WARNING("SDP - Bad type: 0x%02x or len: %d in attr_rsp", hdr >> 3, hdr & 0x07);
      return false;
    }
    const UINT16 attr_id = seq.U16();
    if (!seq.ok() || !add_attr(seq, p_ccb, p_rec, attr_id, nullptr, 0, false)) {
      SDP_TRACE_WARNING("SDP - DB full add_attr");
      return false;
    }
  }
  return true;
}

void copy_raw(tSDP_DISCOVERY_DB* p_db, const UINT8* p, UINT32 len) {
  // The raw copy is optional. SDP_InitDiscoveryDb clears these fields, so a caller who wants the
  // copy has to set the buffer after that call.
  if (p_db->p_raw_data == nullptr || p_db->raw_used >= p_db->raw_size) return;
  // What does not fit is cut off without an error: with raw_size 100 and raw_used 90, a list of 30
  // bytes adds only 10.
  const UINT32 n = std::min(len, p_db->raw_size - p_db->raw_used);
  std::memcpy(p_db->p_raw_data + p_db->raw_used, p, n);
  p_db->raw_used += n;
}

// ----- Responses ----------------------------------------------------------------------------------------

// Reads the continuation at the end of a response. FALSE (and the search ended) when it is malformed.
bool read_continuation(tCONN_CB* p_ccb, SdpReader& r, const UINT8** pp_cont, UINT8* p_len) {
  *p_len = r.U8();
  *pp_cont = r.Bytes(*p_len);
  // The length is limited here because send_request copies the bytes into its buffer without a
  // check of its own.
  if (!r.ok() || *p_len > SDP_MAX_CONTINUATION_LEN) {
    sdp_disconnect(p_ccb, SDP_INVALID_CONT_STATE);
    return false;
  }
  return true;
}

void process_service_search_rsp(tCONN_CB* p_ccb, SdpReader& r) {
  r.U16();  // total count
  const UINT16 cur = r.U16();
  // Each handle takes four bytes, so 5 handles need 20. The wider type keeps the product from
  // wrapping for large counts.
  if (!r.ok() || static_cast<size_t>(cur) * 4 > r.remaining()) {
    sdp_disconnect(p_ccb, SDP_INVALID_CONT_STATE);
    return;
  }
  for (UINT16 i = 0; i < cur; ++i) {
    const UINT32 handle = r.U32();
    // Handles beyond the array are still read, though not kept, so that the reader ends up at the
    // continuation.
    if (p_ccb->num_handles < SDP_MAX_DISC_SERVER_RECS) p_ccb->handles[p_ccb->num_handles++] = handle;
  }
  const UINT8* p_cont;
  UINT8 cont_len;
  if (!read_continuation(p_ccb, r, &p_cont, &cont_len)) return;
  // A server that keeps continuing cannot hold the link: the search goes on only while it brings
  // handles and there is room for them.
  if (cont_len > 0 && cur > 0 && p_ccb->num_handles < SDP_MAX_DISC_SERVER_RECS) {
    send_request(p_ccb, SDP_PDU_SERVICE_SEARCH_REQ, p_cont, cont_len);
    return;
  }
  if (cont_len > 0) SDP_TRACE_WARNING("SDP - search continuation not followed, %d handles held", p_ccb->num_handles);
  if (p_ccb->num_handles == 0) {
    SDP_TRACE_WARNING("SDP - Rcvd ServiceSearchRsp, no matches");
    sdp_disconnect(p_ccb, SDP_NO_RECS_MATCH);
    return;
  }
  // The state changes before the request goes out, because sdp_disc_server_rsp accepts an
  // attribute response only in this state.
  p_ccb->disc_state = SDP_DISC_WAIT_ATTR;
  p_ccb->cur_handle = 0;
  p_ccb->list_len = 0;
  send_request(p_ccb, SDP_PDU_SERVICE_ATTR_REQ, nullptr, 0);
}

// Appends an attribute response's bytes to the accumulation. FALSE when the search ended.
bool accumulate(tCONN_CB* p_ccb, SdpReader& r, const UINT8** pp_cont, UINT8* p_cont_len) {
  const UINT16 count = r.U16();
  const UINT8* p_bytes = r.Bytes(count);
  // Checked before the copy, so a count larger than the received data never reaches memcpy.
  if (!r.ok()) {
    sdp_disconnect(p_ccb, SDP_INVALID_CONT_STATE);
    return false;
  }
  // Allocated at the first response and reused for the later ones; only list_len is reset between
  // records.
  if (p_ccb->rsp_list == nullptr) {
    p_ccb->rsp_list = static_cast<UINT8*>(GKI_getbuf(SDP_MAX_LIST_BYTE_COUNT));
    if (p_ccb->rsp_list == nullptr) {
      SDP_TRACE_ERROR("SDP - no gki buf to save rsp");
      sdp_disconnect(p_ccb, SDP_NO_RESOURCES);
      return false;
    }
  }
  // Added in 32 bits: 60000 + 10000 would wrap to 4464 in 16 bits and pass the test.
  if (static_cast<UINT32>(p_ccb->list_len) + count > SDP_MAX_LIST_BYTE_COUNT) {
    sdp_disconnect(p_ccb, SDP_INVALID_PDU_SIZE);
    return false;
  }
  std::memcpy(p_ccb->rsp_list + p_ccb->list_len, p_bytes, count);
  p_ccb->list_len = static_cast<UINT16>(p_ccb->list_len + count);
  return read_continuation(p_ccb, r, pp_cont, p_cont_len);
}

void process_service_attr_rsp(tCONN_CB* p_ccb, SdpReader& r) {
  const UINT8* p_cont;
  UINT8 cont_len;
  if (!accumulate(p_ccb, r, &p_cont, &cont_len)) return;
  if (cont_len > 0) {
    // cur_handle has not moved, so this asks for the rest of the same record. Parsing waits until
    // the list is complete, as a part may end inside an element.
    send_request(p_ccb, SDP_PDU_SERVICE_ATTR_REQ, p_cont, cont_len);
    return;
  }
  // Copied before parsing, so the raw bytes are kept even if the record cannot be stored.
  copy_raw(p_ccb->p_db, p_ccb->rsp_list, p_ccb->list_len);
  SdpReader rec(p_ccb->rsp_list, p_ccb->list_len);
  if (!save_attr_seq(p_ccb, rec)) {
    // save_attr_seq returns the same false for a full database and for malformed data, so both end
    // with this reason. Records stored earlier remain.
    sdp_disconnect(p_ccb, SDP_DB_FULL);
    return;
  }
  // Without this reset the next record would be appended to the bytes of this one.
  p_ccb->list_len = 0;
  if (++p_ccb->cur_handle < p_ccb->num_handles) {
    send_request(p_ccb, SDP_PDU_SERVICE_ATTR_REQ, nullptr, 0);
    return;
  }
  sdp_disconnect(p_ccb, SDP_SUCCESS);
}

void process_service_search_attr_rsp(tCONN_CB* p_ccb, SdpReader& r) {
  const UINT8* p_cont;
  UINT8 cont_len;
  if (!accumulate(p_ccb, r, &p_cont, &cont_len)) return;
  if (cont_len > 0) {
    send_request(p_ccb, SDP_PDU_SERVICE_SEARCH_ATTR_REQ, p_cont, cont_len);
    return;
  }
  SdpReader all(p_ccb->rsp_list, p_ccb->list_len);
  UINT8 type;
  UINT32 len;
  if (all.remaining() == 0 || (all.here()[0] >> 3) != DATA_ELE_SEQ_DESC_TYPE) {
    SDP_TRACE_WARNING("SDP - Wrong type: 0x%02x in attr_rsp", all.remaining() > 0 ? all.here()[0] : 0);
    sdp_disconnect(p_ccb, SDP_INVALID_CONT_STATE);
    return;
  }
  // The outer sequence must fill the accumulated bytes exactly: with a two-byte header and 12
  // bytes collected, its length has to be 10.
  if (!all.ElementHeader(&type, &len) || len != all.remaining()) {
    SDP_TRACE_WARNING("SDP - Bad len in attr_rsp %d", p_ccb->list_len);
    sdp_disconnect(p_ccb, SDP_INVALID_CONT_STATE);
    return;
  }
  // The reader is already past the outer header, so the raw copy holds the records one after
  // another, as it does in the per-handle search.
  copy_raw(p_ccb->p_db, all.here(), len);
  // An empty list runs no pass and ends with SDP_SUCCESS and no records, while the handle search
  // reports SDP_NO_RECS_MATCH when nothing is found.
  while (all.remaining() > 0) {
    if (!save_attr_seq(p_ccb, all)) {
      sdp_disconnect(p_ccb, SDP_DB_FULL);
      return;
    }
  }
  sdp_disconnect(p_ccb, SDP_SUCCESS);
}

}  // namespace

// Sends the first request once the connection is up. It relies on start_search having set the
// database and is_attr_search; from then on each response triggers the next request or the
// disconnect.
void sdp_disc_connected(tCONN_CB* p_ccb) {
  if (p_ccb->is_attr_search) {
    p_ccb->disc_state = SDP_DISC_WAIT_SEARCH_ATTR;
    send_request(p_ccb, SDP_PDU_SERVICE_SEARCH_ATTR_REQ, nullptr, 0);
  } else {
    p_ccb->num_handles = 0;
    p_ccb->disc_state = SDP_DISC_WAIT_HANDLES;
    send_request(p_ccb, SDP_PDU_SERVICE_SEARCH_REQ, nullptr, 0);
  }
}

void sdp_disc_server_rsp(tCONN_CB* p_ccb, BT_HDR* p_msg) {
  btu_stop_timer(&p_ccb->timer_entry);
  const UINT8* p_data = reinterpret_cast<const UINT8*>(p_msg + 1) + p_msg->offset;
  SdpReader hdr(p_data, p_msg->len);
  const UINT8 pdu_id = hdr.U8();
  hdr.U16();  // transaction ID
  const UINT16 param_len = hdr.U16();
  // Fewer parameter bytes than received are accepted; the reader made below is cut to param_len,
  // so what follows them is ignored.
  if (!hdr.ok() || param_len > hdr.remaining()) {
    sdp_disconnect(p_ccb, SDP_INVALID_CONT_STATE);
    return;
  }
  SdpReader r(hdr.here(), param_len);
  // A response must fit the state as well as the PDU ID. An attribute response while handles are
  // awaited, for instance, ends the search with SDP_GENERIC_ERROR.
  if (pdu_id == SDP_PDU_SERVICE_SEARCH_RSP && p_ccb->disc_state == SDP_DISC_WAIT_HANDLES) {
    process_service_search_rsp(p_ccb, r);
  } else if (pdu_id == SDP_PDU_SERVICE_ATTR_RSP && p_ccb->disc_state == SDP_DISC_WAIT_ATTR) {
    process_service_attr_rsp(p_ccb, r);
  } else if (pdu_id == SDP_PDU_SERVICE_SEARCH_ATTR_RSP && p_ccb->disc_state == SDP_DISC_WAIT_SEARCH_ATTR) {
    process_service_search_attr_rsp(p_ccb, r);
  } else {
    SDP_TRACE_WARNING("SDP - Unexp. PDU: %d in state: %d", pdu_id, p_ccb->disc_state);
    sdp_disconnect(p_ccb, SDP_GENERIC_ERROR);
  }
}

// ----- API ------------------------------------------------------------------------------------------------

BOOLEAN SDP_InitDiscoveryDb(tSDP_DISCOVERY_DB* p_db, UINT32 len, UINT16 num_uuid, const tBT_UUID* p_uuid_list,
                            UINT16 num_attr, const UINT16* p_attr_list) {
  // A null list is accepted if its count is 0. The filter counts are checked because the lists are
  // copied into fixed arrays inside the database.
  if (p_db == nullptr || len < SDP_DISC_DB_HEADER_SIZE || num_uuid > SDP_MAX_UUID_FILTERS ||
      num_attr > SDP_MAX_ATTR_FILTERS || (num_uuid > 0 && p_uuid_list == nullptr) ||
      (num_attr > 0 && p_attr_list == nullptr)) {
    SDP_TRACE_ERROR("SDP_InitDiscoveryDb Illegal param: p_db 0x%p, len %u, num_uuid %d, num_attr %d",
                    static_cast<void*>(p_db), len, num_uuid, num_attr);
    return FALSE;
  }
  // Links are 32-bit signed offsets: memory beyond their reach is left unused.
  constexpr UINT32 kMaxUsable = 0x7FFF0000;
  // All len bytes are cleared, so the caller's memory must really be that large, and whatever the
  // database held before is lost.
  std::memset(p_db, 0, len);
  p_db->mem_size = std::min(len, kMaxUsable) - SDP_DISC_DB_HEADER_SIZE;
  p_db->mem_free = p_db->mem_size;
  p_db->p_free_mem.set(reinterpret_cast<UINT8*>(p_db) + SDP_DISC_DB_HEADER_SIZE);
  p_db->num_uuid_filters = num_uuid;
  for (UINT16 i = 0; i < num_uuid; ++i) p_db->uuid_filters[i] = p_uuid_list[i];
  p_db->num_attr_filters = num_attr;
  for (UINT16 i = 0; i < num_attr; ++i) p_db->attr_filters[i] = p_attr_list[i];
  // The protocol requires attribute IDs in ascending order in a request, so the caller may pass
  // them in any order.
  std::sort(p_db->attr_filters, p_db->attr_filters + num_attr);
  return TRUE;
}

namespace {

// TRUE means that the connection was started. The database must stay valid until the search ends,
// since the requests read its filters and the responses are stored in it.
BOOLEAN start_search(const BD_ADDR p_bd_addr, tSDP_DISCOVERY_DB* p_db, tSDP_DISC_CMPL_CB* p_cb, bool attr_search) {
  if (p_bd_addr == nullptr || p_db == nullptr) return FALSE;
  tCONN_CB* p_ccb = sdp_conn_originate(p_bd_addr);
  if (p_ccb == nullptr) return FALSE;
  p_ccb->disc_state = SDP_DISC_WAIT_CONN;
  p_ccb->p_db = p_db;
  p_ccb->p_cb = p_cb;
  // Read by sdp_disc_connected to choose the procedure, so it has to be set before the connection
  // event is handled.
  p_ccb->is_attr_search = attr_search;
  return TRUE;
}

}  // namespace

// Uses two steps: it collects the matching handles first and then requests the attributes of each
// handle in turn.
BOOLEAN SDP_ServiceSearchRequest(const BD_ADDR p_bd_addr, tSDP_DISCOVERY_DB* p_db, tSDP_DISC_CMPL_CB* p_cb) {
  return start_search(p_bd_addr, p_db, p_cb, false);
}

// Uses one combined request, whose response carries the attribute lists of all matching records
// together.
BOOLEAN SDP_ServiceSearchAttributeRequest(const BD_ADDR p_bd_addr, tSDP_DISCOVERY_DB* p_db, tSDP_DISC_CMPL_CB* p_cb) {
  return start_search(p_bd_addr, p_db, p_cb, true);
}

// The search is identified by its database pointer. FALSE means that no connection block is using
// that database.
BOOLEAN SDP_CancelServiceSearch(tSDP_DISCOVERY_DB* p_db) {
  tCONN_CB* p_ccb = sdpu_find_ccb_by_db(p_db);
  if (p_ccb == nullptr) return FALSE;
  // In this state no response handler is selected any more, so a late response adds nothing to the
  // database.
  p_ccb->disc_state = SDP_DISC_WAIT_CANCEL;
  sdp_disconnect(p_ccb, SDP_CANCEL);
  return TRUE;
}
