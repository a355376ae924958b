// The local service database: records of fixed size in creation order, their attributes in ID
// order with values packed in a per-record pad, the record builders and the Device ID record.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "stack/sdp/sdp_int.h"

namespace {

// Builders encode into a scratch buffer of this size; nothing longer fits a record's pad anyway.
constexpr UINT16 kScratchLen = SDP_MAX_PAD_LEN + 16;
// SDP_AddUuidSequence keeps its UUID elements within this many bytes (84 UUIDs).
constexpr UINT32 kMaxUuidSeqBytes = 253;
// SDP_AddSequence keeps its elements within this many bytes.
constexpr UINT32 kMaxSequenceBytes = 256;
// A hex dump takes two characters a byte, so the trace buffer is twice this plus a NUL: 200 bytes
// need 401 characters.
constexpr int kMaxTracedValueBytes = 200;
// Compared for equality: a Device ID record counts as the primary one only when its primary_record
// is exactly 1.
constexpr UINT8 kDiPrimaryRecord = 1;

// The vendor extension's vendor id: a setting that outlives the stack's restarts.
UINT16 vor_vendor_id = VOR_EXT_DEFAULT_VENDOR_ID;

// Every function here works on this one database without a lock, so calls must stay in the BTU
// task.
tSDP_DB& db() { return sdp_cb.server_db; }

// Runs before SDP_AddAttribute looks up the record or checks the size, so refused additions are
// traced too. The level test comes first to spare the formatting work when debug output is off.
void trace_add_attribute(UINT32 handle, UINT16 attr_id, UINT8 attr_type, UINT32 attr_len, const UINT8* p_val) {
  if (sdp_cb.trace_level <= BT_TRACE_LEVEL_EVENT || p_val == nullptr) return;
  char text[2 * kMaxTracedValueBytes + 1] = {};
  // Text-like types print as characters with a dot for unprintable bytes. Numbers, UUIDs and
  // sequences print as hex, so a UUID value 11 01 shows as "1101".
  if (attr_type == NULL_DESC_TYPE || attr_type == TEXT_STR_DESC_TYPE || attr_type >= URL_DESC_TYPE) {
    const UINT32 n = std::min<UINT32>(attr_len, kMaxTracedValueBytes);
    for (UINT32 i = 0; i < n; ++i) text[i] = std::isprint(p_val[i]) ? static_cast<char>(p_val[i]) : '.';
  } else if (attr_type == BOOLEAN_DESC_TYPE && attr_len > 0) {
    std::snprintf(text, sizeof(text), "%d", p_val[0]);
  } else {
    const UINT32 n = std::min<UINT32>(attr_len, kMaxTracedValueBytes);
    // Each call writes two digits and a NUL; the next one overwrites that NUL. The last pair ends
    // at index 399 at most, leaving its NUL in the final slot.
    for (UINT32 i = 0; i < n; ++i) std::snprintf(text + 2 * i, 3, "%02X", p_val[i]);
  }
  TraceMsg(SDP_TRACE_TYPE_DEBUG, "SDP_AddAttribute: handle:0x%x, id:0x%04x, type:%d, len:%u, value:%s", handle,
           attr_id, attr_type, attr_len, text);
}

// A scratch buffer for a builder; traces the builder's name when there is none.
UINT8* builder_buf(const char* who) {
  // The caller owns the buffer and must release it on every path, either through
  // add_built_sequence or with GKI_freebuf when it gives up early.
  auto* p = static_cast<UINT8*>(GKI_getbuf(kScratchLen));
  if (p == nullptr) SDP_TRACE_ERROR("%s cannot get a buffer!", who);
  return p;
}

// Adds a sequence attribute from a builder and frees its scratch buffer.
BOOLEAN add_built_sequence(UINT32 handle, UINT16 attr_id, UINT8* p_buf, UINT8* p_end) {
  // The buffer holds only the elements. The outer sequence header is not stored; sdpu_value_hdr
  // derives it from type and length whenever the record is encoded.
  const BOOLEAN ok = SDP_AddAttribute(handle, attr_id, DATA_ELE_SEQ_DESC_TYPE,
                                      static_cast<UINT32>(p_end - p_buf), p_buf);
  // SDP_AddAttribute copies the value into the record's pad, so the buffer can go whether or not
  // the addition succeeded.
  GKI_freebuf(p_buf);
  return ok;
}

// One protocol descriptor (0x35 len 0x19 UUID params) at p, within `room` bytes; null when it does
// not fit.
UINT8* build_protocol_elem(UINT8* p, size_t room, const tSDP_PROTOCOL_ELEM& e) {
  // Clamped because params has just SDP_MAX_PROTOCOL_PARAMS slots; a larger count would read past
  // the array.
  const UINT16 num_params = std::min<UINT16>(e.num_params, SDP_MAX_PROTOCOL_PARAMS);
  const bool rfcomm = e.protocol_uuid == UUID_PROTOCOL_RFCOMM;
  // An RFCOMM parameter is a one-byte channel (header + 1 = 2 bytes); others are 16-bit (header +
  // 2 = 3 bytes). RFCOMM with one channel gives len 3 + 2 = 5, so the descriptor takes 7 bytes
  // with its own header.
  const size_t param_len = rfcomm ? 2 : 3;
  const size_t len = 3 + num_params * param_len;
  // Checked before anything is written, so a descriptor that does not fit leaves the buffer
  // untouched.
  if (2 + len > room) return nullptr;
  p = sdp_put8(p, SDP_SEQ_HDR_1);
  p = sdp_put8(p, static_cast<UINT8>(len));
  p = sdp_put8(p, SDP_UUID16_HDR);
  p = sdp_put16(p, e.protocol_uuid);
  for (UINT16 i = 0; i < num_params; ++i) {
    if (rfcomm) {
      p = sdp_put8(p, SDP_UINT8_HDR);
      p = sdp_put8(p, static_cast<UINT8>(e.params[i]));  // the server channel
    } else {
      p = sdp_put8(p, SDP_UINT16_HDR);
      p = sdp_put16(p, e.params[i]);
    }
  }
  return p;
}

// Only these five lengths can be expressed in the header byte itself. Other lengths, 0 and 3 for
// example, need a separate length field, which the default result signals to the callers.
UINT8 size_index_for(UINT32 len) {
  switch (len) {
    case 1: return SIZE_ONE_BYTE;
    case 2: return SIZE_TWO_BYTES;
    case 4: return SIZE_FOUR_BYTES;
    case 8: return SIZE_EIGHT_BYTES;
    case 16: return SIZE_SIXTEEN_BYTES;
    default: return SIZE_IN_NEXT_BYTE;
  }
}

// Length of a Device ID string with its NUL; 0 for an empty one, more than the limit for one
// without a NUL inside the array.
size_t di_text_len(const char* s) {
  // strnlen stops at the array's end. An unterminated string yields 256 + 1 = 257, which
  // SDP_SetLocalDiRecord then rejects as above SDP_MAX_ATTR_TEXT.
  const size_t n = strnlen(s, SDP_MAX_ATTR_TEXT);
  return n == 0 ? 0 : n + 1;
}

// Values are stored high byte first, as sdp_put16 wrote them: 01 03 reads as 0x0103. A missing or
// too short attribute leaves *p_out alone, so the caller must preset it.
void get_di_u16(const tSDP_RECORD& rec, UINT16 attr_id, UINT16* p_out) {
  for (int i = 0; i < rec.num_attributes; ++i) {
    const tSDP_ATTRIBUTE& a = rec.attribute[i];
    if (a.id == attr_id && a.len >= 2) {
      const UINT8* v = rec.value(a);
      *p_out = static_cast<UINT16>((v[0] << 8) | v[1]);
    }
  }
}

// The stored length normally counts the NUL, but a text cut by SDP_AddAttribute has lost it, and
// peers of this function rely on termination; hence one is written after at most 255 copied bytes.
// A missing attribute leaves p_out unchanged.
void get_di_text(const tSDP_RECORD& rec, UINT16 attr_id, char* p_out) {
  for (int i = 0; i < rec.num_attributes; ++i) {
    const tSDP_ATTRIBUTE& a = rec.attribute[i];
    if (a.id != attr_id) continue;
    const UINT32 n = std::min<UINT32>(a.len, SDP_MAX_ATTR_TEXT - 1);  // always NUL-terminated
    std::memcpy(p_out, rec.value(a), n);
    p_out[n] = '\0';
  }
}

}  // namespace

// The pointer refers into the record array. SDP_DeleteRecord shifts later records down, so don't
// keep it across a deletion; null means the handle is unknown.
tSDP_RECORD* sdp_db_find_record(UINT32 handle) {
  for (int i = 0; i < db().num_records; ++i)
    if (db().record[i].record_handle == handle) return &db().record[i];
  return nullptr;
}

// Resetting the count is enough: old contents stay in the slots, and SDP_CreateRecord clears a
// slot before reusing it. Handle numbering starts again at SDP_FIRST_RECORD_HANDLE.
void sdp_db_reset(void) {
  db().num_records = 0;
  db().di_primary_handle = 0;
}

// Writes the data-element header for a value and returns its size, 1 to 3 bytes, so p_hdr needs
// room for three. The type sits in the top five bits, the size index in the low three. A 4-byte
// unsigned integer gives 1 << 3 | 2 = 0x0A; a 300-byte sequence gives 0x36 0x01 0x2C.
UINT16 sdpu_value_hdr(const tSDP_ATTRIBUTE& a, UINT8* p_hdr) {
  const UINT8 type_bits = static_cast<UINT8>(a.type << 3);
  switch (a.type) {
    case NULL_DESC_TYPE:
      p_hdr[0] = 0;
      return 1;
    case UINT_DESC_TYPE:
    case TWO_COMP_INT_DESC_TYPE:
    case UUID_DESC_TYPE:
    case BOOLEAN_DESC_TYPE:
      // An integer, UUID or boolean of an irregular length leaves the switch and gets an explicit
      // length field like text.
      if (size_index_for(a.len) != SIZE_IN_NEXT_BYTE) {
        p_hdr[0] = static_cast<UINT8>(type_bits | size_index_for(a.len));
        return 1;
      }
      break;
    default:
      break;
  }
  if (a.len <= 0xFF) {
    p_hdr[0] = static_cast<UINT8>(type_bits | SIZE_IN_NEXT_BYTE);
    p_hdr[1] = static_cast<UINT8>(a.len);
    return 2;
  }
  // Two length bytes suffice because SDP_AddAttribute keeps a value within the pad's 400 bytes.
  p_hdr[0] = static_cast<UINT8>(type_bits | SIZE_IN_NEXT_WORD);
  sdp_put16(p_hdr + 1, static_cast<UINT16>(a.len));
  return 3;
}

// Must agree byte for byte with what sdpu_build_attrib_entry writes. The leading 3 is the
// attribute ID element, a header and two bytes; the record-handle attribute therefore counts 3 + 1
// + 4 = 8. A null element has no value bytes, whatever its stored length.
UINT32 sdpu_attr_elem_len(const tSDP_ATTRIBUTE& a) {
  UINT8 hdr[3];
  return 3 + sdpu_value_hdr(a, hdr) + (a.type == NULL_DESC_TYPE ? 0 : a.len);
}

// Appends the ID element, the value header and the value, and returns the new end. It checks no
// bounds: the caller must have room for a.len + 6 bytes, the 6 being the ID element and the
// longest header.
UINT8* sdpu_build_attrib_entry(UINT8* p, const tSDP_RECORD& rec, const tSDP_ATTRIBUTE& a) {
  p = sdp_put8(p, SDP_UINT16_HDR);
  p = sdp_put16(p, a.id);
  const UINT16 hdr_len = sdpu_value_hdr(a, p);
  p += hdr_len;
  if (a.type != NULL_DESC_TYPE && a.len > 0) {
    std::memcpy(p, rec.value(a), a.len);
    p += a.len;
  }
  return p;
}

// ----- Records and attributes ----------------------------------------------------------------------

UINT32 SDP_CreateRecord(void) {
  if (db().num_records >= SDP_MAX_RECORDS) {
    SDP_TRACE_ERROR("SDP_CreateRecord fail, exceed maximum records:%d", SDP_MAX_RECORDS);
    return 0;
  }
  // One above the last record's handle, which keeps handles unique and ascending in the array.
  // With 0x10000 and 0x10001 present, deleting the first still makes the next one 0x10002;
  // deleting the last makes its number available again.
  const UINT32 handle =
      db().num_records == 0 ? SDP_FIRST_RECORD_HANDLE : db().record[db().num_records - 1].record_handle + 1;
  tSDP_RECORD& rec = db().record[db().num_records];
  std::memset(&rec, 0, sizeof(rec));
  rec.record_handle = handle;
  // The count must go up before SDP_AddAttribute below, which finds the record by handle among the
  // counted ones only.
  db().num_records++;
  UINT8 value[4];
  sdp_put32(value, handle);
  SDP_AddAttribute(handle, ATTR_ID_SERVICE_RECORD_HDL, UINT_DESC_TYPE, sizeof(value), value);
  SDP_TRACE_API("SDP_CreateRecord ok, num_records:%d", db().num_records);
  return handle;
}

// Handle 0 is not a record: it empties the whole database and always succeeds.
BOOLEAN SDP_DeleteRecord(UINT32 handle) {
  if (handle == 0) {
    sdp_db_reset();
    return TRUE;
  }
  for (int i = 0; i < db().num_records; ++i) {
    if (db().record[i].record_handle != handle) continue;
    // Closing the gap keeps creation order, on which the handle choice in SDP_CreateRecord
    // depends. Records can be moved as raw bytes because attributes refer to their values by pad
    // offset, not by pointer.
    std::memmove(&db().record[i], &db().record[i + 1],
                 sizeof(tSDP_RECORD) * static_cast<size_t>(db().num_records - i - 1));
    db().num_records--;
    // The primary handle must not outlive its record, or SDP_SetLocalDiRecord would try to update
    // a record that no longer exists.
    if (db().di_primary_handle == handle) db().di_primary_handle = 0;
    SDP_TRACE_API("SDP_DeleteRecord ok, num_records:%d", db().num_records);
    return TRUE;
  }
  return FALSE;
}

BOOLEAN SDP_DeleteAttribute(UINT32 handle, UINT16 attr_id) {
  tSDP_RECORD* p_rec = sdp_db_find_record(handle);
  if (p_rec == nullptr) return FALSE;
  for (int i = 0; i < p_rec->num_attributes; ++i) {
    // A copy, not a reference: the memmove below overwrites this slot while its offset and length
    // are still needed.
    const tSDP_ATTRIBUTE gone = p_rec->attribute[i];
    if (gone.id != attr_id) continue;
    SDP_TRACE_API("Deleting attr_id 0x%04x for handle 0x%x", attr_id, handle);
    std::memmove(&p_rec->attribute[i], &p_rec->attribute[i + 1],
                 sizeof(tSDP_ATTRIBUTE) * static_cast<size_t>(p_rec->num_attributes - i - 1));
    p_rec->num_attributes--;
    // Close the gap in the pad: later values move down.
    const UINT32 end = gone.pad_offset + gone.len;
    // With values at 0..3, 4..5 and 6..9, removing the middle one moves four bytes from offset 6
    // to 4, and the free pointer drops from 10 to 8.
    std::memmove(p_rec->attr_pad + gone.pad_offset, p_rec->attr_pad + end, p_rec->free_pad_ptr - end);
    p_rec->free_pad_ptr -= gone.len;
    // All attributes are examined because the pad is in order of insertion while the array is in
    // order of ID; a value behind the gap may belong to a lower ID.
    for (int j = 0; j < p_rec->num_attributes; ++j)
      if (p_rec->attribute[j].pad_offset >= end) p_rec->attribute[j].pad_offset = static_cast<UINT16>(p_rec->attribute[j].pad_offset - gone.len);
    return TRUE;
  }
  return FALSE;
}

// Stores a copy of the value at the end of the pad and its descriptor at the position its ID
// demands. Checks come before changes, so a FALSE result means the record is unchanged.
BOOLEAN SDP_AddAttribute(UINT32 handle, UINT16 attr_id, UINT8 attr_type, UINT32 attr_len, const UINT8* p_val) {
  trace_add_attribute(handle, attr_id, attr_type, attr_len, p_val);
  tSDP_RECORD* p_rec = sdp_db_find_record(handle);
  if (p_rec == nullptr) return FALSE;
  // Adding an existing ID replaces it, but only once the new value is known to fit: a refused
  // replacement leaves the record as it was.
  const tSDP_ATTRIBUTE* p_old = nullptr;
  for (int i = 0; i < p_rec->num_attributes; ++i)
    if (p_rec->attribute[i].id == attr_id) p_old = &p_rec->attribute[i];
  // A replacement is allowed even in a full record, since it frees the slot it takes.
  if (p_old == nullptr && p_rec->num_attributes >= SDP_MAX_REC_ATTR) {
    SDP_TRACE_ERROR("SDP_AddAttribute fail, record full: ID %d", attr_id);
    return FALSE;
  }
  // Pad use once the old value is gone. With 390 bytes used and 20 of them replaced, 370 remain,
  // so a new value of 25 bytes fits although 390 + 25 would not.
  const UINT32 pad_kept = p_rec->free_pad_ptr - (p_old != nullptr ? p_old->len : 0);

  UINT32 len = attr_len;
  // Reaching 400 already counts as too long, so a non-text value can't take the pad's last byte.
  // Text is cut to what is left instead: with 380 kept, a 50-byte string stores 20 bytes and the
  // call still returns TRUE.
  if (p_val == nullptr || len + pad_kept >= SDP_MAX_PAD_LEN) {
    if (p_val != nullptr && attr_type == TEXT_STR_DESC_TYPE) {
      len = SDP_MAX_PAD_LEN - pad_kept;
      SDP_TRACE_WARNING("SDP_AddAttribute: attr_len:%d too long. truncate to (%d)", attr_len, len);
    } else {
      SDP_TRACE_ERROR("SDP_AddAttribute fail, length exceed maximum: ID %d: attr_len:%d ", attr_id, attr_len);
      return FALSE;
    }
  }
  // Must precede the search for a position and the use of free_pad_ptr, because the deletion
  // shifts both the array and the pad.
  if (p_old != nullptr) SDP_DeleteAttribute(handle, attr_id);

  // Finds the first ID that is not lower, keeping the array in ascending ID order, the order in
  // which SDP lists a record's attributes.
  int pos = 0;
  while (pos < p_rec->num_attributes && p_rec->attribute[pos].id < attr_id) ++pos;
  std::memmove(&p_rec->attribute[pos + 1], &p_rec->attribute[pos],
               sizeof(tSDP_ATTRIBUTE) * static_cast<size_t>(p_rec->num_attributes - pos));
  tSDP_ATTRIBUTE& a = p_rec->attribute[pos];
  a.id = attr_id;
  a.type = attr_type;
  a.len = len;
  a.pad_offset = static_cast<UINT16>(p_rec->free_pad_ptr);
  if (len > 0) std::memcpy(p_rec->attr_pad + p_rec->free_pad_ptr, p_val, len);
  p_rec->free_pad_ptr += len;
  p_rec->num_attributes++;
  return TRUE;
}

// Encodes attributes from offset 3, leaving room for the longer of the two sequence headers; the
// header is filled in last, when the size is known. That is why a short record begins at p_data +
// 1.
INT32 SDP_ReadRecord(UINT32 handle, UINT8* p_data, INT32* p_data_len) {
  constexpr INT32 kSeqHdrRoom = 3;
  const tSDP_RECORD* p_rec = sdp_db_find_record(handle);
  if (p_rec == nullptr || p_data == nullptr || p_data_len == nullptr || *p_data_len < kSeqHdrRoom) return -1;
  UINT8* p = p_data + kSeqHdrRoom;
  // Stops at the first attribute that might not fit, without trying smaller ones behind it. The
  // result is then a shorter but complete sequence, still reported as success.
  for (int i = 0; i < p_rec->num_attributes; ++i) {
    const tSDP_ATTRIBUTE& a = p_rec->attribute[i];
    // Room for the value plus its ID element and the longest value header.
    if (static_cast<int64_t>(a.len) + 6 > *p_data_len - (p - p_data)) break;
    p = sdpu_build_attrib_entry(p, *p_rec, a);
  }
  const INT32 total = static_cast<INT32>(p - p_data);
  const INT32 content = total - kSeqHdrRoom;
  // The total includes the 3 reserved bytes, so content is at most 252 here and fits the one-byte
  // length. A content of 8 gives total 11 and a reported length of 10: two header bytes plus 8.
  if (total < 256) {
    p_data[1] = SDP_SEQ_HDR_1;
    p_data[2] = static_cast<UINT8>(content);
    *p_data_len = total - 1;
    return 1;
  }
  p_data[0] = SDP_SEQ_HDR_2;
  sdp_put16(p_data + 1, static_cast<UINT16>(content));
  *p_data_len = total;
  return 0;
}

// ----- Builders ---------------------------------------------------------------------------------------

BOOLEAN SDP_AddServiceClassIdList(UINT32 handle, UINT16 num_services, const UINT16* p_service_uuids) {
  // A null list is accepted with a count of zero, which stores an empty sequence.
  if (p_service_uuids == nullptr && num_services > 0) return FALSE;
  // Each UUID takes a header byte and two value bytes. 133 of them make 399 bytes and pass; 134
  // would make 402. This bound also keeps the loop inside the scratch buffer.
  if (static_cast<UINT32>(num_services) * 3 > SDP_MAX_PAD_LEN) return FALSE;
  UINT8* p_buf = builder_buf("SDP_AddServiceClassIdList");
  if (p_buf == nullptr) return FALSE;
  UINT8* p = p_buf;
  for (UINT16 i = 0; i < num_services; ++i) {
    p = sdp_put8(p, SDP_UUID16_HDR);
    p = sdp_put16(p, p_service_uuids[i]);
  }
  return add_built_sequence(handle, ATTR_ID_SERVICE_CLASS_ID_LIST, p_buf, p);
}

BOOLEAN SDP_AddProtocolList(UINT32 handle, UINT16 num_elem, const tSDP_PROTOCOL_ELEM* p_elem_list) {
  if (p_elem_list == nullptr && num_elem > 0) return FALSE;
  UINT8* p_buf = builder_buf("SDP_AddProtocolList");
  if (p_buf == nullptr) return FALSE;
  UINT8* p = p_buf;
  for (UINT16 i = 0; i < num_elem; ++i) {
    // The room shrinks with what is already written. One descriptor that does not fit abandons the
    // whole list, so no partial protocol stack is stored.
    p = build_protocol_elem(p, SDP_MAX_PAD_LEN - static_cast<size_t>(p - p_buf), p_elem_list[i]);
    if (p == nullptr) {
      SDP_TRACE_ERROR("SDP_AddProtocolList - too long");
      GKI_freebuf(p_buf);
      return FALSE;
    }
  }
  return add_built_sequence(handle, ATTR_ID_PROTOCOL_DESC_LIST, p_buf, p);
}

// Builds one nested sequence for each protocol list. A null p marks overflow, ends both loops and
// leads to the common cleanup below.
BOOLEAN SDP_AddAdditionProtoLists(UINT32 handle, UINT16 num_elem, const tSDP_PROTO_LIST_ELEM* p_proto_list) {
  if (p_proto_list == nullptr && num_elem > 0) return FALSE;
  UINT8* p_buf = builder_buf("SDP_AddAdditionProtoLists");
  if (p_buf == nullptr) return FALSE;
  UINT8* p = p_buf;
  for (UINT16 i = 0; i < num_elem && p != nullptr; ++i) {
    if (SDP_MAX_PAD_LEN - (p - p_buf) < 2) {
      p = nullptr;
      break;
    }
    // The length byte is skipped now and filled in after the inner loop. Three descriptors of at
    // most 11 bytes make 33, so one byte is enough.
    UINT8* p_len = p + 1;
    p = sdp_put8(p, SDP_SEQ_HDR_1) + 1;
    const UINT16 n = std::min<UINT16>(p_proto_list[i].num_elems, SDP_MAX_LIST_ELEMS_PER_LIST);
    for (UINT16 j = 0; j < n && p != nullptr; ++j)
      p = build_protocol_elem(p, SDP_MAX_PAD_LEN - static_cast<size_t>(p - p_buf), p_proto_list[i].list_elem[j]);
    if (p != nullptr) *p_len = static_cast<UINT8>(p - p_len - 1);
  }
  if (p == nullptr) {
    SDP_TRACE_ERROR("SDP_AddAdditionProtoLists - too long");
    GKI_freebuf(p_buf);
    return FALSE;
  }
  return add_built_sequence(handle, ATTR_ID_ADDITION_PROTO_DESC_LISTS, p_buf, p);
}

BOOLEAN SDP_AddProfileDescriptorList(UINT32 handle, UINT16 profile_uuid, UINT16 version) {
  UINT8* p_buf = builder_buf("SDP_AddProfileDescriptorList");
  if (p_buf == nullptr) return FALSE;
  UINT8* p = p_buf;
  p = sdp_put8(p, SDP_SEQ_HDR_1);
  // The two elements inside: a UUID and a version, three bytes each. The descriptor has its own
  // sequence header because the attribute is a list of such pairs.
  p = sdp_put8(p, 6);
  p = sdp_put8(p, SDP_UUID16_HDR);
  p = sdp_put16(p, profile_uuid);
  p = sdp_put8(p, SDP_UINT16_HDR);
  p = sdp_put16(p, version);
  return add_built_sequence(handle, ATTR_ID_BT_PROFILE_DESC_LIST, p_buf, p);
}

BOOLEAN SDP_AddLanguageBaseAttrIDList(UINT32 handle, UINT16 lang, UINT16 char_enc, UINT16 base_id) {
  UINT8* p_buf = builder_buf("SDP_AddLanguageBaseAttrIDList");
  if (p_buf == nullptr) return FALSE;
  UINT8* p = p_buf;
  // The order matters: language, character encoding and base ID form one triple of 16-bit numbers,
  // 9 bytes in all.
  for (UINT16 v : {lang, char_enc, base_id}) {
    p = sdp_put8(p, SDP_UINT16_HDR);
    p = sdp_put16(p, v);
  }
  return add_built_sequence(handle, ATTR_ID_LANGUAGE_BASE_ATTR_ID_LIST, p_buf, p);
}

BOOLEAN SDP_AddUuidSequence(UINT32 handle, UINT16 attr_id, UINT16 num_uuids, const UINT16* p_uuids) {
  if (p_uuids == nullptr && num_uuids > 0) return FALSE;
  UINT8* p_buf = builder_buf("SDP_AddUuidSequence");
  if (p_buf == nullptr) return FALSE;
  UINT8* p = p_buf;
  UINT16 added = 0;
  // Surplus UUIDs are dropped with a warning, and the call can still succeed: after 84 UUIDs 252
  // bytes are used, and 252 + 3 exceeds 253.
  while (added < num_uuids && static_cast<UINT32>(p - p_buf) + 3 <= kMaxUuidSeqBytes) {
    p = sdp_put8(p, SDP_UUID16_HDR);
    p = sdp_put16(p, p_uuids[added++]);
  }
  if (added < num_uuids) SDP_TRACE_WARNING("SDP_AddUuidSequence - too long, add %d uuids of %d", added, num_uuids);
  return add_built_sequence(handle, attr_id, p_buf, p);
}

// Encodes elements of mixed types until one would pass the limit or has a length but no value. The
// elements before that one are still stored; only when the very first fails is nothing added.
BOOLEAN SDP_AddSequence(UINT32 handle, UINT16 attr_id, UINT16 num_elem, const UINT8* type, const UINT8* len,
                        UINT8* const* p_val) {
  if (num_elem > 0 && (type == nullptr || len == nullptr || p_val == nullptr)) return FALSE;
  UINT8* p_buf = builder_buf("SDP_AddSequence");
  if (p_buf == nullptr) return FALSE;
  UINT8* p = p_buf;
  UINT16 added = 0;
  for (; added < num_elem; ++added) {
    const UINT8 idx = size_index_for(len[added]);
    // Header byte, length byte if the size index can't express the length, then the value: 2 bytes
    // cost 3, 5 bytes cost 7.
    const UINT32 elem_len = 1u + (idx == SIZE_IN_NEXT_BYTE ? 1u : 0u) + len[added];
    if (static_cast<UINT32>(p - p_buf) + elem_len > kMaxSequenceBytes || (len[added] > 0 && p_val[added] == nullptr))
      break;
    p = sdp_put8(p, static_cast<UINT8>((type[added] << 3) | idx));
    if (idx == SIZE_IN_NEXT_BYTE) p = sdp_put8(p, len[added]);
    if (len[added] > 0) std::memcpy(p, p_val[added], len[added]);
    p += len[added];
  }
  if (added < num_elem) {
    if (added == 0) {
      SDP_TRACE_ERROR("SDP_AddSequence - too long(attribute is not added)!!");
      GKI_freebuf(p_buf);
      return FALSE;
    }
    SDP_TRACE_WARNING("SDP_AddSequence - too long, add %d elements of %d", added, num_elem);
  }
  return add_built_sequence(handle, attr_id, p_buf, p);
}

// ----- Device ID ------------------------------------------------------------------------------------

UINT16 SDP_SetLocalDiRecord(const tSDP_DI_RECORD* p_device_info, UINT32* p_handle) {
  // Cleared up front so that every error return leaves the caller with handle 0.
  if (p_handle != nullptr) *p_handle = 0;
  if (p_device_info == nullptr) return SDP_ILLEGAL_PARAMETER;

  UINT32 handle = 0;
  if (p_device_info->primary_record == kDiPrimaryRecord && db().di_primary_handle != 0)
    handle = db().di_primary_handle;
  else if ((handle = SDP_CreateRecord()) == 0)
    return SDP_NO_RESOURCES;

  bool ok = true;
  const UINT16 pnp = UUID_SERVCLASS_PNP_INFORMATION;
  ok = SDP_AddServiceClassIdList(handle, 1, &pnp);
  UINT8 u16[2];
  if (ok) {
    sdp_put16(u16, SDP_DI_SPEC_ID);
    ok = SDP_AddAttribute(handle, ATTR_ID_SPECIFICATION_ID, UINT_DESC_TYPE, 2, u16);
  }
  const struct {
    UINT16 id;
    UINT8 type;
    const char* text;
  } texts[] = {
      {ATTR_ID_CLIENT_EXE_URL, URL_DESC_TYPE, p_device_info->client_executable_url},
      {ATTR_ID_SERVICE_DESCRIPTION, TEXT_STR_DESC_TYPE, p_device_info->service_description},
      {ATTR_ID_DOCUMENTATION_URL, URL_DESC_TYPE, p_device_info->documentation_url},
  };
  // Strings are stored with their NUL, and an empty one adds no attribute. They share the 400-byte
  // pad with everything else: a description cut to fill it leaves no room for the numbers that
  // follow, so the registration fails.
  for (const auto& t : texts) {
    if (!ok) break;
    const size_t n = di_text_len(t.text);
    if (n == 0) continue;
    ok = n <= SDP_MAX_ATTR_TEXT &&
         SDP_AddAttribute(handle, t.id, t.type, static_cast<UINT32>(n), reinterpret_cast<const UINT8*>(t.text));
  }
  const struct {
    UINT16 id;
    UINT16 value;
  } numbers[] = {
      {ATTR_ID_VENDOR_ID, p_device_info->vendor},
      {ATTR_ID_PRODUCT_ID, p_device_info->product},
      {ATTR_ID_PRODUCT_VERSION, p_device_info->version},
  };
  for (const auto& n : numbers) {
    if (!ok) break;
    sdp_put16(u16, n.value);
    ok = SDP_AddAttribute(handle, n.id, UINT_DESC_TYPE, 2, u16);
  }
  if (ok) {
    const UINT8 primary = p_device_info->primary_record;
    ok = SDP_AddAttribute(handle, ATTR_ID_PRIMARY_RECORD, BOOLEAN_DESC_TYPE, 1, &primary);
  }
  if (ok) {
    sdp_put16(u16, p_device_info->vendor_id_source);
    ok = SDP_AddAttribute(handle, ATTR_ID_VENDOR_ID_SOURCE, UINT_DESC_TYPE, 2, u16);
  }
  // A half-built record is never left behind. This also removes a primary record that was being
  // updated, and SDP_DeleteRecord then clears the primary handle.
  if (!ok) {
    SDP_DeleteRecord(handle);
    return SDP_DI_REG_FAILED;
  }
  if (p_device_info->primary_record == kDiPrimaryRecord) db().di_primary_handle = handle;
  if (p_handle != nullptr) *p_handle = handle;
  return SDP_SUCCESS;
}

// A handle of 0 on entry selects the primary record; on success *p_handle receives the handle
// actually used, otherwise 0.
UINT16 SDP_GetLocalDiRecord(tSDP_DI_GET_RECORD* p_device_info, UINT32* p_handle) {
  if (p_device_info == nullptr || p_handle == nullptr) return SDP_ILLEGAL_PARAMETER;
  const UINT32 handle = *p_handle == 0 ? db().di_primary_handle : *p_handle;
  const tSDP_RECORD* p_rec = handle == 0 ? nullptr : sdp_db_find_record(handle);
  if (p_rec == nullptr) {
    *p_handle = 0;
    return SDP_NO_DI_RECORD_FOUND;
  }
  // The getters leave absent attributes untouched, so this makes them read as 0 or an empty
  // string.
  std::memset(p_device_info, 0, sizeof(*p_device_info));
  get_di_u16(*p_rec, ATTR_ID_SPECIFICATION_ID, &p_device_info->spec_id);
  get_di_u16(*p_rec, ATTR_ID_VENDOR_ID, &p_device_info->rec.vendor);
  get_di_u16(*p_rec, ATTR_ID_VENDOR_ID_SOURCE, &p_device_info->rec.vendor_id_source);
  get_di_u16(*p_rec, ATTR_ID_PRODUCT_ID, &p_device_info->rec.product);
  get_di_u16(*p_rec, ATTR_ID_PRODUCT_VERSION, &p_device_info->rec.version);
  for (int i = 0; i < p_rec->num_attributes; ++i)
    if (p_rec->attribute[i].id == ATTR_ID_PRIMARY_RECORD && p_rec->attribute[i].len >= 1)
      p_device_info->rec.primary_record = p_rec->value(p_rec->attribute[i])[0];
  get_di_text(*p_rec, ATTR_ID_CLIENT_EXE_URL, p_device_info->rec.client_executable_url);
  get_di_text(*p_rec, ATTR_ID_SERVICE_DESCRIPTION, p_device_info->rec.service_description);
  get_di_text(*p_rec, ATTR_ID_DOCUMENTATION_URL, p_device_info->rec.documentation_url);
  *p_handle = handle;
  return SDP_SUCCESS;
}

// ----- Vendor extension of the Device ID record --------------------------------------------------------

void VOR_ExtSetVendorId(UINT16 vendor_id) { vor_vendor_id = vendor_id; }
UINT16 VOR_ExtGetVendorId(void) { return vor_vendor_id; }

// Extends the primary Device ID record, creating a minimal one first if there is none. Repeated
// calls are harmless to the attribute count, as SDP_AddAttribute replaces existing IDs.
BOOLEAN VOR_ExtCreateRecord(void) {
  if (db().di_primary_handle == 0 || sdp_db_find_record(db().di_primary_handle) == nullptr) {
    tSDP_DI_RECORD di{};
    di.vendor = vor_vendor_id;
    di.vendor_id_source = 1;
    di.primary_record = kDiPrimaryRecord;
    UINT32 handle = 0;
    if (SDP_SetLocalDiRecord(&di, &handle) != SDP_SUCCESS) return FALSE;
  }
  // Read again because SDP_SetLocalDiRecord above may just have set it.
  const UINT32 handle = db().di_primary_handle;
  const UINT16 browse = UUID_SERVCLASS_PUBLIC_BROWSE_GROUP;
  UINT8 one[2];
  sdp_put16(one, 0x0001);
  return SDP_AddUuidSequence(handle, ATTR_ID_BROWSE_GROUP_LIST, 1, &browse) &&
         SDP_AddAttribute(handle, ATTR_ID_VENDOR_EXT_1, UINT_DESC_TYPE, sizeof(one), one);
}

BOOLEAN VOR_ExtAddPinCode(void) {
  // Unlike VOR_ExtCreateRecord, this does not create the primary record; that one has to exist
  // already.
  if (db().di_primary_handle == 0 || sdp_db_find_record(db().di_primary_handle) == nullptr) return FALSE;
  const UINT8 zero[4] = {};
  return SDP_AddAttribute(db().di_primary_handle, ATTR_ID_VENDOR_EXT_PIN, UINT_DESC_TYPE, sizeof(zero), zero);
}

UINT32 vor_sdp_show_ext(void* /*p_ignored*/, const char* p_text) {
  constexpr UINT16 kShowProduct = 4660;
  tSDP_DI_RECORD di{};
  di.vendor = vor_vendor_id;
  di.vendor_id_source = 1;
  di.product = kShowProduct;
  di.version = 1;
  di.primary_record = kDiPrimaryRecord;
  // The structure starts zeroed and at most 255 characters are copied, so the last byte remains
  // NUL even for a longer text.
  if (p_text != nullptr) std::strncpy(di.service_description, p_text, SDP_MAX_ATTR_TEXT - 1);
  UINT32 handle = 0;
  // Returns the record's handle; 0 can serve as failure because record handles start at 0x10000.
  return SDP_SetLocalDiRecord(&di, &handle) == SDP_SUCCESS ? handle : 0;
}

// ----- Odds and ends -------------------------------------------------------------------------------------

UINT8 SDP_SetTraceLevel(UINT8 new_level) {
  // 0xFF leaves the level alone, which lets a caller just read it.
  if (new_level != 0xFF) sdp_cb.trace_level = new_level;
  return sdp_cb.trace_level;
}

// Treat the result as zero or nonzero: the difference is cast to unsigned, so "a" against "b"
// gives 0xFFFF, not -1. A null argument also gives 0.
UINT16 bta_op_strnicmp(const char* a, const char* b, UINT32 n) {
  if (a == nullptr || b == nullptr) return 0;
  for (UINT32 i = 0; i < n; ++i) {
    // The cast matters: tolower is undefined for negative values other than EOF, which a signed
    // char above 0x7F would produce.
    const int ca = std::tolower(static_cast<unsigned char>(a[i]));
    const int cb = std::tolower(static_cast<unsigned char>(b[i]));
    if (ca != cb) return static_cast<UINT16>(ca - cb);
    // Both strings end here, since the characters are equal; going on would read past their
    // terminators.
    if (ca == 0) break;
  }
  return 0;
}
