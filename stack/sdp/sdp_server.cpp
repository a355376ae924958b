// The SDP server: parses the three request PDUs, matches them against the local database and cuts
// the answers to the peer's MTU with a continuation state of its own. Every element header and
// length of a request is checked against the bytes actually received, at every level.
#include <algorithm>
#include <cstring>

#include "stack/btu/btu.h"
#include "stack/sdp/sdp_int.h"

namespace {

// The Core's smallest MaximumAttributeByteCount: below it a response could never move forward.
constexpr UINT16 kMinAttrByteCount = 7;
// Response overheads besides the attribute bytes: PDU header, byte count, longest continuation.
constexpr UINT16 kAttrRspOverhead = SDP_PDU_HDR_LEN + 2 + 1 + SDP_CONTINUATION_LEN;
// And besides the handles: PDU header, total and current count, longest continuation.
constexpr UINT16 kSearchRspOverhead = SDP_PDU_HDR_LEN + 2 + 2 + 1 + SDP_CONTINUATION_LEN;
// An attribute element this long or longer is never split across PDUs.
constexpr UINT32 kMaxSplitAttrLen = 256;
constexpr UINT16 kRecordSeqHdrLen = 3;
// The response scratch: the peer's MTU is capped at SDP_MTU_SIZE, so no response's attribute
// bytes exceed it.
constexpr UINT16 kScratchLen = SDP_MTU_SIZE;

struct UuidSeq {
  int num;
  struct {
    const UINT8* p;
    UINT16 len;
  } uuid[SDP_MAX_PATTERN_UUIDS];
};

struct AttrSeq {
  int num;
  struct {
    UINT16 start;
    UINT16 end;
  } attr[SDP_MAX_ATTR_RANGES];
};

// A continuation state: absent, or the 2-byte count we sent.
struct Continuation {
  bool present;
  UINT16 value;
};

bool parse_uuid_seq(SdpReader& r, UuidSeq* p_seq) {
  UINT8 type;
  UINT32 len;
  if (!r.ElementHeader(&type, &len) || type != DATA_ELE_SEQ_DESC_TYPE) return false;
  SdpReader seq(r.Bytes(len), len);
  p_seq->num = 0;
  while (seq.remaining() > 0) {
    if (p_seq->num >= SDP_MAX_PATTERN_UUIDS) return false;
    if (!seq.ElementHeader(&type, &len) || type != UUID_DESC_TYPE || (len != 2 && len != 4 && len != 16))
      return false;
    p_seq->uuid[p_seq->num].p = seq.Bytes(len);
    p_seq->uuid[p_seq->num].len = static_cast<UINT16>(len);
    p_seq->num++;
  }
  return p_seq->num > 0;
}

// The attribute ID list. An element that is not an unsigned integer ends the list: the byte after
// its header is where the continuation state then starts (a quirk peers may rely on).
bool parse_attr_seq(SdpReader& r, AttrSeq* p_seq) {
  const UINT8 hdr = r.U8();
  if (hdr != SDP_SEQ_HDR_1 && hdr != SDP_SEQ_HDR_2 && hdr != ((DATA_ELE_SEQ_DESC_TYPE << 3) | SIZE_IN_NEXT_LONG))
    return false;
  UINT32 len = hdr == SDP_SEQ_HDR_1 ? r.U8() : hdr == SDP_SEQ_HDR_2 ? r.U16() : r.U32();
  if (!r.ok() || len > r.remaining()) return false;
  const size_t list_start = r.pos();
  SdpReader seq(r.here(), len);
  p_seq->num = 0;
  size_t resume = list_start + len;
  while (seq.remaining() > 0) {
    const size_t elem_start = seq.pos();
    UINT8 type;
    UINT32 elem_len;
    if (seq.here()[0] >> 3 != UINT_DESC_TYPE) {
      resume = list_start + elem_start + 1;
      break;
    }
    if (!seq.ElementHeader(&type, &elem_len)) return false;
    if (p_seq->num >= SDP_MAX_ATTR_RANGES) return false;
    if (elem_len == 2) {
      p_seq->attr[p_seq->num].start = p_seq->attr[p_seq->num].end = seq.U16();
    } else if (elem_len == 4) {
      p_seq->attr[p_seq->num].start = seq.U16();
      p_seq->attr[p_seq->num].end = seq.U16();
    } else {
      return false;
    }
    p_seq->num++;
  }
  if (p_seq->num == 0) return false;
  r.Bytes(resume - r.pos());
  return r.ok();
}

// FALSE: a continuation the server cannot have sent.
bool parse_continuation(SdpReader& r, Continuation* p_cont) {
  const UINT8 len = r.U8();
  p_cont->present = len != 0;
  p_cont->value = 0;
  if (len == 0) return r.ok();
  if (len != SDP_CONTINUATION_LEN) return false;
  p_cont->value = r.U16();
  return r.ok();
}

bool uuid_in_elements(const UINT8* p, UINT32 len, const UINT8* p_uuid, UINT16 uuid_len, int level) {
  SdpReader r(p, len);
  while (r.remaining() > 0) {
    UINT8 type;
    UINT32 elem_len;
    if (!r.ElementHeader(&type, &elem_len)) return false;
    const UINT8* p_val = r.Bytes(elem_len);
    if (type == UUID_DESC_TYPE && sdpu_compare_uuid_arrays(p_val, elem_len, p_uuid, uuid_len)) return true;
    if (type == DATA_ELE_SEQ_DESC_TYPE && level < SDP_MAX_NEST_LEVELS &&
        uuid_in_elements(p_val, elem_len, p_uuid, uuid_len, level + 1))
      return true;
  }
  return false;
}

bool record_has_uuid(const tSDP_RECORD& rec, const UINT8* p_uuid, UINT16 uuid_len) {
  for (int i = 0; i < rec.num_attributes; ++i) {
    const tSDP_ATTRIBUTE& a = rec.attribute[i];
    if (a.type == UUID_DESC_TYPE && sdpu_compare_uuid_arrays(rec.value(a), a.len, p_uuid, uuid_len)) return true;
    if (a.type == DATA_ELE_SEQ_DESC_TYPE && uuid_in_elements(rec.value(a), a.len, p_uuid, uuid_len, 1)) return true;
  }
  return false;
}

// The records matching every UUID of the pattern, in database order, at most `max` of them.
int matching_records(const UuidSeq& seq, const tSDP_RECORD** p_out, int max) {
  int n = 0;
  for (int i = 0; i < sdp_cb.server_db.num_records && n < max; ++i) {
    const tSDP_RECORD& rec = sdp_cb.server_db.record[i];
    bool all = true;
    for (int u = 0; u < seq.num && all; ++u) all = record_has_uuid(rec, seq.uuid[u].p, seq.uuid[u].len);
    if (all) p_out[n++] = &rec;
  }
  return n;
}

bool attr_in_seq(const AttrSeq& seq, UINT16 id) {
  for (int i = 0; i < seq.num; ++i)
    if (id >= seq.attr[i].start && id <= seq.attr[i].end) return true;
  return false;
}

UINT32 matching_attrs_len(const tSDP_RECORD& rec, const AttrSeq& seq) {
  UINT32 len = 0;
  for (int i = 0; i < rec.num_attributes; ++i)
    if (attr_in_seq(seq, rec.attribute[i].id)) len += sdpu_attr_elem_len(rec.attribute[i]);
  return len;
}

UINT8* put_list_header(UINT8* p, UINT32 len, bool two_byte) {
  if (two_byte) {
    p = sdp_put8(p, SDP_SEQ_HDR_2);
    return sdp_put16(p, static_cast<UINT16>(len));
  }
  p = sdp_put8(p, SDP_SEQ_HDR_1);
  return sdp_put8(p, static_cast<UINT8>(len));
}

enum class Fill { kRecordDone, kPduFull, kTooBig };

// Writes the record's matching attributes from the stored position until `p_end`; an attribute
// that does not fit is sent in part and finished in the next PDU. kPduFull means a matching
// attribute, or the rest of one, is still to go.
Fill write_attrs(const tSDP_RECORD& rec, const AttrSeq& seq, UINT8** pp, UINT8* p_end, tSDP_CONT_INFO* p_ci) {
  UINT8 elem[3 + 3 + SDP_MAX_PAD_LEN];
  for (; p_ci->next_attr_index < rec.num_attributes; p_ci->next_attr_index++, p_ci->next_attr_start_offset = 0) {
    const tSDP_ATTRIBUTE& a = rec.attribute[p_ci->next_attr_index];
    if (!attr_in_seq(seq, a.id)) continue;
    const INT32 room = static_cast<INT32>(p_end - *pp);
    if (room <= 0) return Fill::kPduFull;
    const UINT32 elem_len = static_cast<UINT32>(sdpu_build_attrib_entry(elem, rec, a) - elem);
    const UINT32 off = std::min<UINT32>(p_ci->next_attr_start_offset, elem_len);
    const UINT32 left = elem_len - off;
    if (left <= static_cast<UINT32>(room)) {
      std::memcpy(*pp, elem + off, left);
      *pp += left;
      continue;
    }
    if (elem_len >= kMaxSplitAttrLen) {
      SDP_TRACE_WARNING("SDP attr too big: max_list_len=%d,attr_len=%d", room, elem_len);
      return Fill::kTooBig;
    }
    std::memcpy(*pp, elem + off, static_cast<size_t>(room));
    *pp += room;
    p_ci->next_attr_start_offset = static_cast<UINT16>(off + static_cast<UINT32>(room));
    return Fill::kPduFull;
  }
  return Fill::kRecordDone;
}

// The attribute-response side shared by ServiceAttribute and ServiceSearchAttribute: the
// requested byte count and the continuation checks. 0 when the response may go on.
UINT16 start_attr_response(tCONN_CB* p_ccb, const Continuation& cont, bool* p_unanswered) {
  *p_unanswered = false;
  if (!cont.present) {
    // Sized for the largest MTU we accept, not the current one: the peer may re-configure a larger
    // MTU while the scratch is held, and every later response is cut to the MTU of its own time.
    if (p_ccb->rsp_list == nullptr) p_ccb->rsp_list = static_cast<UINT8*>(GKI_getbuf(kScratchLen));
    if (p_ccb->rsp_list == nullptr) {
      SDP_TRACE_ERROR("SDP - no scratch buf for search rsp");
      *p_unanswered = true;
      return SDP_NO_RESOURCES;
    }
    p_ccb->cont_offset = 0;
    p_ccb->cont_info = {};
    return SDP_SUCCESS;
  }
  if (p_ccb->rsp_list == nullptr) return SDP_NO_RESOURCES;
  if (cont.value != p_ccb->cont_offset) return SDP_INVALID_CONT_STATE;
  return SDP_SUCCESS;
}

// Sends an attribute response with the scratch bytes [0, len) and the continuation.
void send_attr_response(tCONN_CB* p_ccb, UINT8 pdu_id, UINT16 trans_num, UINT16 len, bool more) {
  UINT8* p_start;
  BT_HDR* p_buf = sdpu_get_pdu_buf(&p_start);
  if (p_buf == nullptr) {
    SDP_TRACE_ERROR("SDP - no buf for attr rsp");
    return;
  }
  if (more) p_ccb->cont_offset = static_cast<UINT16>(p_ccb->cont_offset + len);
  UINT8* p = sdp_put8(p_start, pdu_id);
  p = sdp_put16(p, trans_num);
  p = sdp_put16(p, static_cast<UINT16>(2 + len + (more ? 1 + SDP_CONTINUATION_LEN : 1)));
  p = sdp_put16(p, len);
  std::memcpy(p, p_ccb->rsp_list, len);
  p += len;
  if (more) {
    p = sdp_put8(p, SDP_CONTINUATION_LEN);
    p = sdp_put16(p, p_ccb->cont_offset);
  } else {
    p = sdp_put8(p, 0);
  }
  p_buf->len = static_cast<UINT16>(p - p_start);
  L2CA_DataWrite(p_ccb->connection_id, p_buf);
}

UINT16 max_list_len_for(tCONN_CB* p_ccb, UINT16 requested) {
  return std::min<UINT16>(requested, static_cast<UINT16>(p_ccb->rem_mtu_size - kAttrRspOverhead));
}

UINT16 process_service_search(tCONN_CB* p_ccb, UINT16 trans_num, SdpReader& r) {
  UuidSeq uuids;
  if (!parse_uuid_seq(r, &uuids)) return SDP_INVALID_REQ_SYNTAX;
  const UINT16 max_replies = r.U16();
  Continuation cont;
  const bool cont_ok = parse_continuation(r, &cont);
  if (!r.ok()) return SDP_INVALID_REQ_SYNTAX;
  if (!cont_ok) return SDP_INVALID_CONT_STATE;

  const tSDP_RECORD* recs[SDP_MAX_RECORDS];
  const int total = matching_records(uuids, recs, std::min<int>(max_replies, SDP_MAX_RECORDS));
  if (cont.present) {
    if (cont.value != p_ccb->cont_offset || cont.value > total) return SDP_INVALID_CONT_STATE;
  } else {
    p_ccb->cont_offset = 0;
  }
  const int rem = total - p_ccb->cont_offset;
  const int per_rsp = (p_ccb->rem_mtu_size - kSearchRspOverhead) / 4;
  const int cur = std::min(rem, per_rsp);
  const int first = p_ccb->cont_offset;
  const bool more = cur < rem;

  UINT8* p_start;
  BT_HDR* p_buf = sdpu_get_pdu_buf(&p_start);
  if (p_buf == nullptr) {
    SDP_TRACE_ERROR("SDP - no buf for search rsp");
    return SDP_SUCCESS;
  }
  if (more) p_ccb->cont_offset = static_cast<UINT16>(p_ccb->cont_offset + cur);
  UINT8* p = sdp_put8(p_start, SDP_PDU_SERVICE_SEARCH_RSP);
  p = sdp_put16(p, trans_num);
  p = sdp_put16(p, static_cast<UINT16>(2 + 2 + cur * 4 + (more ? 1 + SDP_CONTINUATION_LEN : 1)));
  p = sdp_put16(p, static_cast<UINT16>(total));
  p = sdp_put16(p, static_cast<UINT16>(cur));
  for (int i = 0; i < cur; ++i) p = sdp_put32(p, recs[first + i]->record_handle);
  if (more) {
    p = sdp_put8(p, SDP_CONTINUATION_LEN);
    p = sdp_put16(p, p_ccb->cont_offset);
  } else {
    p = sdp_put8(p, 0);
  }
  p_buf->len = static_cast<UINT16>(p - p_start);
  L2CA_DataWrite(p_ccb->connection_id, p_buf);
  return SDP_SUCCESS;
}

UINT16 process_service_attr(tCONN_CB* p_ccb, UINT16 trans_num, SdpReader& r) {
  const UINT32 handle = r.U32();
  if (!r.ok()) return SDP_INVALID_SERV_REC_HDL;
  const UINT16 requested = r.U16();
  AttrSeq attrs;
  if (!r.ok() || requested < kMinAttrByteCount || !parse_attr_seq(r, &attrs)) return SDP_INVALID_REQ_SYNTAX;
  const tSDP_RECORD* p_rec = sdp_db_find_record(handle);
  if (p_rec == nullptr) return SDP_INVALID_SERV_REC_HDL;
  Continuation cont;
  const bool cont_ok = parse_continuation(r, &cont);
  if (!r.ok()) return SDP_INVALID_REQ_SYNTAX;
  if (!cont_ok) return SDP_INVALID_CONT_STATE;
  bool unanswered;
  const UINT16 status = start_attr_response(p_ccb, cont, &unanswered);
  if (unanswered) return SDP_SUCCESS;
  if (status != SDP_SUCCESS) return status;

  const UINT16 max_list_len = max_list_len_for(p_ccb, requested);
  UINT8* p = p_ccb->rsp_list;
  if (!cont.present) {
    const UINT32 len = matching_attrs_len(*p_rec, attrs);
    p = put_list_header(p, len, len + 3 > 0xFF);
  }
  const Fill fill = write_attrs(*p_rec, attrs, &p, p_ccb->rsp_list + max_list_len, &p_ccb->cont_info);
  if (fill == Fill::kTooBig) return SDP_NO_RESOURCES;
  const bool more = fill == Fill::kPduFull;
  send_attr_response(p_ccb, SDP_PDU_SERVICE_ATTR_RSP, trans_num, static_cast<UINT16>(p - p_ccb->rsp_list), more);
  return SDP_SUCCESS;
}

UINT16 process_service_search_attr(tCONN_CB* p_ccb, UINT16 trans_num, SdpReader& r) {
  UuidSeq uuids;
  if (!parse_uuid_seq(r, &uuids)) return SDP_INVALID_REQ_SYNTAX;
  const UINT16 requested = r.U16();
  AttrSeq attrs;
  if (!r.ok() || requested < kMinAttrByteCount || !parse_attr_seq(r, &attrs)) return SDP_INVALID_REQ_SYNTAX;
  Continuation cont;
  const bool cont_ok = parse_continuation(r, &cont);
  if (!r.ok()) return SDP_INVALID_REQ_SYNTAX;
  if (!cont_ok) return SDP_INVALID_CONT_STATE;
  bool unanswered;
  const UINT16 status = start_attr_response(p_ccb, cont, &unanswered);
  if (unanswered) return SDP_SUCCESS;
  if (status != SDP_SUCCESS) return status;

  const tSDP_RECORD* recs[SDP_MAX_RECORDS];
  const int num_recs = matching_records(uuids, recs, SDP_MAX_RECORDS);
  const UINT16 max_list_len = max_list_len_for(p_ccb, requested);
  UINT8* p = p_ccb->rsp_list;
  UINT8* const p_end = p_ccb->rsp_list + max_list_len;
  if (!cont.present) {
    UINT32 total = 0;
    for (int i = 0; i < num_recs; ++i) {
      const UINT32 len = matching_attrs_len(*recs[i], attrs);
      if (len > 0) total += len + kRecordSeqHdrLen;
    }
    p = put_list_header(p, total, total > 0xFF);
  }
  tSDP_CONT_INFO& ci = p_ccb->cont_info;
  bool pdu_full = false;
  for (; ci.next_rec_index < num_recs; ci.next_rec_index++, ci.rec_hdr_sent = FALSE, ci.next_attr_index = 0,
                                       ci.next_attr_start_offset = 0) {
    const tSDP_RECORD& rec = *recs[ci.next_rec_index];
    const UINT32 len = matching_attrs_len(rec, attrs);
    if (len == 0) continue;
    if (!ci.rec_hdr_sent) {
      if (p_end - p < kRecordSeqHdrLen) {
        pdu_full = true;
        break;
      }
      p = put_list_header(p, len, true);
      ci.rec_hdr_sent = TRUE;
    }
    const Fill fill = write_attrs(rec, attrs, &p, p_end, &ci);
    if (fill == Fill::kTooBig) return SDP_NO_RESOURCES;
    if (fill == Fill::kPduFull) {
      pdu_full = true;
      break;
    }
  }
  // A full PDU always leaves something: the next record's header or a matching attribute.
  const bool more = pdu_full;
  send_attr_response(p_ccb, SDP_PDU_SERVICE_SEARCH_ATTR_RSP, trans_num, static_cast<UINT16>(p - p_ccb->rsp_list),
                     more);
  return SDP_SUCCESS;
}

}  // namespace

bool SdpReader::ElementHeader(UINT8* p_type, UINT32* p_len) {
  const UINT8 hdr = U8();
  *p_type = static_cast<UINT8>(hdr >> 3);
  switch (hdr & 0x07) {
    case SIZE_ONE_BYTE: *p_len = *p_type == NULL_DESC_TYPE ? 0 : 1; break;
    case SIZE_TWO_BYTES: *p_len = 2; break;
    case SIZE_FOUR_BYTES: *p_len = 4; break;
    case SIZE_EIGHT_BYTES: *p_len = 8; break;
    case SIZE_SIXTEEN_BYTES: *p_len = 16; break;
    case SIZE_IN_NEXT_BYTE: *p_len = U8(); break;
    case SIZE_IN_NEXT_WORD: *p_len = U16(); break;
    default: *p_len = U32(); break;
  }
  if (!ok() || *p_len > remaining()) {
    Fail();
    return false;
  }
  return true;
}

void sdp_server_handle_client_req(tCONN_CB* p_ccb, BT_HDR* p_msg) {
  const UINT8* p_data = reinterpret_cast<const UINT8*>(p_msg + 1) + p_msg->offset;
  SdpReader hdr(p_data, p_msg->len);
  const UINT8 pdu_id = hdr.U8();
  const UINT16 trans_num = hdr.U16();
  const UINT16 param_len = hdr.U16();

  btu_start_timer(&p_ccb->timer_entry, BTU_TTYPE_SDP, SDP_INACT_TIMEOUT_SEC);

  if (!hdr.ok() || param_len > hdr.remaining()) {
    sdpu_build_n_send_error(p_ccb, trans_num, SDP_INVALID_PDU_SIZE);
    return;
  }
  SdpReader params(hdr.here(), param_len);
  UINT16 status;
  switch (pdu_id) {
    case SDP_PDU_SERVICE_SEARCH_REQ:
      status = process_service_search(p_ccb, trans_num, params);
      break;
    case SDP_PDU_SERVICE_ATTR_REQ:
      status = process_service_attr(p_ccb, trans_num, params);
      break;
    case SDP_PDU_SERVICE_SEARCH_ATTR_REQ:
      status = process_service_search_attr(p_ccb, trans_num, params);
      break;
    default:
      SDP_TRACE_WARNING("SDP - server got unknown PDU: 0x%x", pdu_id);
      status = SDP_INVALID_REQ_SYNTAX;
      break;
  }
  if (status != SDP_SUCCESS) sdpu_build_n_send_error(p_ccb, trans_num, status);
}
