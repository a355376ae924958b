// The server's attribute database: handle blocks reserved per service (kept in descending start
// order), the attributes of each service carved from pool-8 buffers, the started services in
// ascending handle order, the SDP record of services offered over BR/EDR, and the read and write
// permission checks.
#include <algorithm>
#include <cstring>

#include "stack/gatt/gatt_int.h"
#include "stack/sdp/sdp_api.h"

namespace {

// Highest attribute handle. Sums on handles are done in 32 bits and compared with this before they
// are narrowed, so passing the end shows up instead of wrapping to a low handle.
constexpr UINT16 kMaxHandles = 0xFFFF;
constexpr UINT16 kPermReadMask = 0x0007;
constexpr UINT16 kPermWriteMask = 0x01F0;
// Bits 7 and 8. The write masks overlap on purpose: bit 5 is in both the encryption and the
// authentication mask and bit 6 in both the encryption and the MITM mask, so one permission bit
// can trigger two checks.
constexpr UINT16 kPermWriteSignedMask = 0x0180;
constexpr UINT16 kPermWriteEncMask = 0x0060;
constexpr UINT16 kPermWriteAuthMask = 0x00A0;
constexpr UINT16 kPermWriteMitmMask = 0x0140;
constexpr UINT16 kPermReadEncMask = 0x0006;
// Bits of the sec_flag argument, which describes the link at the time of the request. The
// permission checks test them one by one: link encrypted, link key known, link key authenticated.
constexpr UINT8 kSecFlagEncrypted = 0x04;
constexpr UINT8 kSecFlagLkeyKnown = 0x10;
constexpr UINT8 kSecFlagLkeyAuthed = 0x20;
constexpr UINT8 kMaxPairValue = 253;  // a read-by-type length byte holds value + 2
constexpr UINT16 UUID_PROTOCOL_ATT = 0x0007;

// Bluetooth base UUID, least significant byte first, with the 32-bit value at bytes 12-15.
constexpr UINT8 kBaseUuidLe[16] = {0xFB, 0x34, 0x9B, 0x5F, 0x80, 0x00, 0x00, 0x80,
                                   0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

// Widens a UUID to its 128-bit form, least significant byte first. A length other than 2 or 4 is
// taken as 128-bit and copied whole over the base UUID.
void uuid_to_128(const tBT_UUID& in, UINT8 out[16]) {
  std::memcpy(out, kBaseUuidLe, 16);
  if (in.len == LEN_UUID_16) {
    // Low byte first: 0x1800 gives out[12] = 0x00 and out[13] = 0x18, with bytes 14 and 15 left at
    // zero from the base.
    out[12] = static_cast<UINT8>(in.uu.uuid16);
    out[13] = static_cast<UINT8>(in.uu.uuid16 >> 8);
  } else if (in.len == LEN_UUID_32) {
    for (int i = 0; i < 4; ++i) out[12 + i] = static_cast<UINT8>(in.uu.uuid32 >> (8 * i));
  } else {
    std::memcpy(out, in.uu.uuid128, 16);
  }
}

bool is_uuid16(const tBT_UUID& u, UINT16 v) { return u.len == LEN_UUID_16 && u.uu.uuid16 == v; }

// ----- Handle blocks --------------------------------------------------------------------------

tGATT_HANDLE_BLOCK* alloc_hdl_buffer() {
  // The first unused slot of the fixed array is taken; nullptr means that the array is full. The
  // block is not on the handle list yet, because add_hdl_to_list needs its start handle filled in
  // first.
  for (tGATT_HANDLE_BLOCK& b : gatt_cb.hdl_list) {
    if (b.in_use) continue;
    std::memset(&b, 0, sizeof(b));
    b.in_use = TRUE;
    // Must follow the memset, which would otherwise wipe the initialised queue.
    GKI_init_queue(&b.svc_db.svc_buffer);
    return &b;
  }
  return nullptr;
}

// Drops the whole attribute storage of a service at once. Attributes and their values live inside
// these buffers, so pointers to them are dead afterwards. The handle counters stay as they are;
// gatts_init_service_db sets them anew.
void free_db_buffers(tGATT_SVC_DB* p_db) {
  while (!GKI_queue_is_empty(&p_db->svc_buffer)) GKI_freebuf(GKI_dequeue(&p_db->svc_buffer));
  p_db->p_attr_list = nullptr;
  p_db->p_free_mem = nullptr;
  p_db->mem_free = 0;
}

// Gives the slot back by zeroing it, in_use included. The list links are wiped too, so a linked
// block has to go through remove_hdl_from_list first, and a pending entry that points at its range
// has to be dropped.
void free_hdl_buffer(tGATT_HANDLE_BLOCK* p) {
  if (p == nullptr) return;
  free_db_buffers(&p->svc_db);
  std::memset(p, 0, sizeof(*p));
}

// Descending start handle: a new block goes before the first one with a lower start.
void add_hdl_to_list(tGATT_HANDLE_BLOCK* p_new) {
  // With 0x50 and 0x28 on the list, 0x40 lands between them. GATTS_CreateService relies on this
  // order: the first block marks the top of the handles in use.
  tGATT_HDL_LIST_INFO& l = gatt_cb.hdl_list_info;
  tGATT_HANDLE_BLOCK* p = l.p_first;
  while (p != nullptr && p->asgn_range.s_handle >= p_new->asgn_range.s_handle) p = p->p_next;
  // When the walk ran off the end, p is null and the block is appended behind p_last; otherwise it
  // is linked in just before p. The neighbours and the list ends are updated after the new block's
  // own links are set.
  p_new->p_next = p;
  p_new->p_prev = p != nullptr ? p->p_prev : l.p_last;
  if (p_new->p_prev != nullptr) p_new->p_prev->p_next = p_new;
  else l.p_first = p_new;
  if (p != nullptr) p->p_prev = p_new;
  else l.p_last = p_new;
  ++l.count;
}

// Unlinks a block that must be on the list. A missing neighbour means the block was at that end,
// so the list head or tail moves instead. The block's range and attributes stay usable until
// free_hdl_buffer.
void remove_hdl_from_list(tGATT_HANDLE_BLOCK* p) {
  tGATT_HDL_LIST_INFO& l = gatt_cb.hdl_list_info;
  if (p->p_prev != nullptr) p->p_prev->p_next = p->p_next;
  else l.p_first = p->p_next;
  if (p->p_next != nullptr) p->p_next->p_prev = p->p_prev;
  else l.p_last = p->p_prev;
  p->p_next = p->p_prev = nullptr;
  if (l.count > 0) --l.count;
}

// ----- Service list ---------------------------------------------------------------------------

void update_last_primary() {
  // Recomputed by a full walk after an insertion or removal. The list ascends by start handle, so
  // the last primary entry met is the one with the highest start; the result is null if there is
  // none.
  tGATT_SRV_LIST_INFO& l = gatt_cb.srv_list_info;
  l.p_last_primary = nullptr;
  for (tGATT_SRV_ENTRY* p = l.p_first; p != nullptr; p = p->p_next)
    if (p->is_primary) l.p_last_primary = p;
}

// Inserts by ascending start handle, the reverse of the handle block list. s_hdl and is_primary
// must be filled in before the call, since the position and p_last_primary are derived from them.
void add_srv_to_list(tGATT_SRV_ENTRY* p_new) {
  tGATT_SRV_LIST_INFO& l = gatt_cb.srv_list_info;
  tGATT_SRV_ENTRY* p = l.p_first;
  while (p != nullptr && p->s_hdl < p_new->s_hdl) p = p->p_next;
  p_new->p_next = p;
  p_new->p_prev = p != nullptr ? p->p_prev : l.p_last;
  if (p_new->p_prev != nullptr) p_new->p_prev->p_next = p_new;
  else l.p_first = p_new;
  if (p != nullptr) p->p_prev = p_new;
  else l.p_last = p_new;
  ++l.count;
  update_last_primary();
}

// Unlinks the entry and clears it for reuse. The links are read before the memset, and
// p_last_primary is worked out again last, so it cannot keep pointing at the removed entry.
void remove_srv_from_list(tGATT_SRV_ENTRY* p) {
  tGATT_SRV_LIST_INFO& l = gatt_cb.srv_list_info;
  if (p->p_prev != nullptr) p->p_prev->p_next = p->p_next;
  else l.p_first = p->p_next;
  if (p->p_next != nullptr) p->p_next->p_prev = p->p_prev;
  else l.p_last = p->p_prev;
  std::memset(p, 0, sizeof(*p));
  if (l.count > 0) --l.count;
  update_last_primary();
}

// ----- Pending new services -------------------------------------------------------------------

struct tPENDING_SRV {
  // Points into the asgn_range of a handle block and is not owned here. The entry has to leave the
  // queue before that block is cleared or reused.
  tGATT_HANDLE_RANGE* p_range;
};

// Matches by the address of the range, not by its contents, so the caller must pass the range
// inside the block itself and not a copy.
void* find_pending(const tGATT_HANDLE_RANGE* p_range) {
  for (void* p = GKI_getfirst(&gatt_cb.pending_new_srv_start_q); p != nullptr; p = GKI_getnext(p))
    if (static_cast<tPENDING_SRV*>(p)->p_range == p_range) return p;
  return nullptr;
}

// Unlinks the entry before freeing it. The result matters to GATTS_DeleteService: true means the
// service was still waiting for its first start.
bool drop_pending(const tGATT_HANDLE_RANGE* p_range) {
  void* p = find_pending(p_range);
  if (p == nullptr) return false;
  GKI_remove_from_queue(&gatt_cb.pending_new_srv_start_q, p);
  GKI_freebuf(p);
  return true;
}

// ----- Attribute records ----------------------------------------------------------------------

bool take_db_buffer(tGATT_SVC_DB* p_db) {
  // Adds one more pool buffer to the service and makes it the current one for carve. The service
  // owns it through svc_buffer until free_db_buffers. On failure nothing in p_db has changed.
  auto* p_buf = static_cast<BT_HDR*>(GKI_getpoolbuf(GATT_DB_POOL_ID));
  if (p_buf == nullptr) return false;
  const UINT16 size = GKI_get_buf_size(p_buf);
  std::memset(p_buf, 0, size);
  GKI_enqueue(&p_db->svc_buffer, p_buf);
  // The records start at the very beginning of the buffer: the BT_HDR type is just a handle for
  // the queue calls, and its area is used for records as well.
  p_db->p_free_mem = reinterpret_cast<UINT8*>(p_buf);
  p_db->mem_free = size;
  return true;
}

// Hands out the next piece of the current buffer. Pieces are not given back one by one; they go
// when the service's buffers are freed. If a new buffer is needed, the unused tail of the old one
// is abandoned.
UINT8* carve(tGATT_SVC_DB* p_db, UINT16 size) {
  // Rounds up to a multiple of 8: 20 becomes 24, and 24 stays 24.
  size = static_cast<UINT16>((size + 7) & ~7);  // keeps records aligned
  if (p_db->mem_free < size) {
    GATT_TRACE_DEBUG("allocate_svc_db_buf allocating extra buffer");
    if (!take_db_buffer(p_db)) return nullptr;
  }
  UINT8* p = p_db->p_free_mem;
  p_db->p_free_mem += size;
  p_db->mem_free = static_cast<UINT16>(p_db->mem_free - size);
  return p;
}

// Creates an attribute with the service's next handle and appends it to the list. The new record
// has no value; callers that need one attach it from copy_extra_byte_in_db. Returns nullptr for a
// bad UUID, a full range or lack of memory.
tGATT_ATTR* allocate_attr_in_db(tGATT_SVC_DB* p_db, const tBT_UUID* p_uuid, UINT16 perm) {
  if (p_uuid == nullptr || (p_uuid->len != LEN_UUID_16 && p_uuid->len != LEN_UUID_32 && p_uuid->len != LEN_UUID_128)) {
    GATT_TRACE_ERROR("illegal UUID");
    return nullptr;
  }
  GATT_TRACE_DEBUG("allocate attr %d bytes ", static_cast<int>(sizeof(tGATT_ATTR)));
  // end_handle is one past the last usable handle: a service at 0x28 with 4 handles has end_handle
  // 0x2C and may fill 0x28 to 0x2B.
  if (p_db->next_handle >= p_db->end_handle) {
    GATT_TRACE_DEBUG("handle space full. handle_max = %d next_handle = %d", p_db->end_handle, p_db->next_handle);
    return nullptr;
  }
  auto* p_attr = reinterpret_cast<tGATT_ATTR*>(carve(p_db, sizeof(tGATT_ATTR)));
  if (p_attr == nullptr) {
    GATT_TRACE_ERROR("allocate_attr_in_db failed, no resources");
    return nullptr;
  }
  std::memset(p_attr, 0, sizeof(*p_attr));
  p_attr->uuid = *p_uuid;
  p_attr->uuid_type = p_uuid->len == LEN_UUID_16   ? GATT_ATTR_UUID_TYPE_16
                      : p_uuid->len == LEN_UUID_32 ? GATT_ATTR_UUID_TYPE_32
                                                   : GATT_ATTR_UUID_TYPE_128;
  p_attr->permission = perm;
  // The handle is consumed after the memory has been obtained, so a failed allocation leaves no
  // gap in the numbering.
  p_attr->handle = p_db->next_handle++;
  if (p_db->p_attr_list == nullptr) {
    p_db->p_attr_list = p_attr;
  } else {
    // Appending at the tail keeps the list in ascending handle order. gatts_read_by_type_pairs
    // stops early because of it, and read_attr_value finds a characteristic's value right behind
    // its declaration.
    tGATT_ATTR* p = p_db->p_attr_list;
    while (p->p_next != nullptr) p = p->p_next;
    p->p_next = p_attr;
  }
  if (p_uuid->len == LEN_UUID_16)
    GATT_TRACE_DEBUG("=====> handle = [0x%04x] uuid16 = [0x%04x] perm=0x%02x ", p_attr->handle, p_uuid->uu.uuid16, perm);
  else if (p_uuid->len == LEN_UUID_32)
    GATT_TRACE_DEBUG("=====> handle = [0x%04x] uuid32 = [0x%08x] perm=0x%02x ", p_attr->handle, p_uuid->uu.uuid32, perm);
  else
    GATT_TRACE_DEBUG("=====> handle = [0x%04x] uuid128 = [0x%02x:0x%02x] perm=0x%02x ", p_attr->handle,
                     p_uuid->uu.uuid128[0], p_uuid->uu.uuid128[1], perm);
  return p_attr;
}

// Unlinks the last attribute (the one just added) and gives its handle back.
void deallocate_attr_in_db(tGATT_SVC_DB* p_db, tGATT_ATTR* p_attr) {
  // Walks the links themselves rather than the records, so removing the first attribute needs no
  // special case. An attribute that is not found changes nothing.
  tGATT_ATTR** pp = &p_db->p_attr_list;
  while (*pp != nullptr && *pp != p_attr) pp = &(*pp)->p_next;
  if (*pp == nullptr) return;
  *pp = p_attr->p_next;
  // Correct just for the newest attribute: for an older one, this would hand out a handle that is
  // still in use. The record's bytes stay taken until the buffers are freed.
  --p_db->next_handle;
}

// Value record for the declarations that the stack answers itself. It is carved from the same
// buffers as the attribute and is freed together with them.
tGATT_ATTR_VALUE_STORE* copy_extra_byte_in_db(tGATT_SVC_DB* p_db) {
  auto* p = reinterpret_cast<tGATT_ATTR_VALUE_STORE*>(carve(p_db, sizeof(tGATT_ATTR_VALUE_STORE)));
  if (p == nullptr) GATT_TRACE_ERROR("copy_extra_byte_in_db failed, no resources");
  else std::memset(p, 0, sizeof(*p));
  return p;
}

// 32-bit UUIDs are stored as 128-bit ones.
tBT_UUID stored_uuid(const tBT_UUID& in) {
  // 16-bit and 128-bit UUIDs pass unchanged, so the values kept for service and include
  // declarations are in one of those two forms.
  if (in.len != LEN_UUID_32) return in;
  tBT_UUID out{};
  out.len = LEN_UUID_128;
  uuid_to_128(in, out.uu.uuid128);
  return out;
}

// Adds the attribute that opens a service. It has to be the first one in the database, because
// find_started_service reads the service UUID from the head of the attribute list.
bool add_service_declaration(tGATT_SVC_DB* p_db, const tBT_UUID* p_service, BOOLEAN is_pri) {
  GATT_TRACE_DEBUG("add_service_declaration");
  tBT_UUID type{};
  type.len = LEN_UUID_16;
  type.uu.uuid16 = is_pri ? GATT_UUID_PRI_SERVICE : GATT_UUID_SEC_SERVICE;
  tGATT_ATTR* p_attr = allocate_attr_in_db(p_db, &type, GATT_PERM_READ);
  if (p_attr == nullptr) return false;
  p_attr->p_value = copy_extra_byte_in_db(p_db);
  if (p_attr->p_value == nullptr) {
    // Without a value the declaration could not be answered, so the attribute is taken out again
    // and its handle returned.
    deallocate_attr_in_db(p_db, p_attr);
    return false;
  }
  p_attr->p_value->uuid = stored_uuid(*p_service);
  return true;
}

bool gatts_init_service_db(tGATT_SVC_DB* p_db, const tBT_UUID* p_service, BOOLEAN is_pri, UINT16 s_hdl,
                           UINT16 num_handle) {
  // The database must be empty at this point, either fresh from alloc_hdl_buffer or cleared by
  // free_db_buffers. If a later step fails, the buffer stays queued and the caller releases it
  // with the block.
  if (!take_db_buffer(p_db)) {
    GATT_TRACE_ERROR("allocate_svc_db_buf failed, no resources");
    GATT_TRACE_ERROR("gatts_init_service_db failed, no resources");
    return false;
  }
  p_db->next_handle = s_hdl;
  // Exclusive end, unlike asgn_range.e_handle, which is the last handle of the range.
  p_db->end_handle = static_cast<UINT16>(s_hdl + num_handle);
  return add_service_declaration(p_db, p_service, is_pri);
}

// ----- SDP ------------------------------------------------------------------------------------

UINT32 gatt_add_sdp_record(const tBT_UUID* p_uuid, UINT16 start_hdl, UINT16 end_hdl) {
  GATT_TRACE_DEBUG("gatt_add_sdp_record s_hdl=0x%x  s_hdl=0x%x", start_hdl, end_hdl);
  // Zero means that no record was made. GATTS_StartService stores that value as it is, and
  // GATTS_StopService then skips the deletion.
  const UINT32 sdp_handle = SDP_CreateRecord();
  if (sdp_handle == 0) return 0;
  // The longest content is one descriptor byte plus a 16-byte UUID, 17 bytes.
  UINT8 buf[20];
  UINT8* p = buf;
  switch (p_uuid->len) {
    case LEN_UUID_16:
      SDP_AddServiceClassIdList(sdp_handle, 1, &p_uuid->uu.uuid16);
      break;
    case LEN_UUID_32:
      *p++ = static_cast<UINT8>((UUID_DESC_TYPE << 3) | SIZE_FOUR_BYTES);
      // SDP carries numbers most significant byte first: 0x12345678 is written as 12 34 56 78.
      for (int i = 3; i >= 0; --i) *p++ = static_cast<UINT8>(p_uuid->uu.uuid32 >> (8 * i));
      SDP_AddAttribute(sdp_handle, ATTR_ID_SERVICE_CLASS_ID_LIST, DATA_ELE_SEQ_DESC_TYPE, static_cast<UINT32>(p - buf), buf);
      break;
    case LEN_UUID_128:
      *p++ = static_cast<UINT8>((UUID_DESC_TYPE << 3) | SIZE_SIXTEEN_BYTES);
      for (int i = 15; i >= 0; --i) *p++ = p_uuid->uu.uuid128[i];  // SDP: most significant first
      SDP_AddAttribute(sdp_handle, ATTR_ID_SERVICE_CLASS_ID_LIST, DATA_ELE_SEQ_DESC_TYPE, static_cast<UINT32>(p - buf), buf);
      break;
    default:
      GATT_TRACE_ERROR("inavlid UUID len=%d", p_uuid->len);
      // The record already exists at this point, so it has to be deleted or it would stay
      // registered without a service class.
      SDP_DeleteRecord(sdp_handle);
      return 0;
  }
  // Tells an SDP client how to reach the service: L2CAP on the ATT channel, then ATT with the
  // first and last handle of the service as parameters.
  tSDP_PROTOCOL_ELEM proto[2]{};
  proto[0].protocol_uuid = UUID_PROTOCOL_L2CAP;
  proto[0].num_params = 1;
  proto[0].params[0] = BT_PSM_ATT;
  proto[1].protocol_uuid = UUID_PROTOCOL_ATT;
  proto[1].num_params = 2;
  proto[1].params[0] = start_hdl;
  proto[1].params[1] = end_hdl;
  SDP_AddProtocolList(sdp_handle, 2, proto);
  // Membership in the public browse group lets a client find the service by browsing, without
  // knowing its UUID.
  const UINT16 browse = UUID_SERVCLASS_PUBLIC_BROWSE_GROUP;
  SDP_AddUuidSequence(sdp_handle, ATTR_ID_BROWSE_GROUP_LIST, 1, &browse);
  return sdp_handle;
}

bool find_started_service(const tBT_UUID& app_uuid, const tBT_UUID& svc_uuid, UINT16 svc_inst) {
  for (const tGATT_SR_SERVICE& s : gatt_cb.sr_reg) {
    // The application UUID is compared byte for byte, including the part of the union that a short
    // UUID leaves unused, so both sides must come from the same copied value.
    if (!s.in_use || s.service_instance != svc_inst || std::memcmp(&s.app_uuid, &app_uuid, sizeof(app_uuid)) != 0)
      continue;
    // The first attribute is the service declaration, and its value holds the service UUID. A
    // started service whose buffers have been freed has no list and does not match.
    const tGATT_ATTR* p_decl = s.p_db != nullptr ? s.p_db->p_attr_list : nullptr;
    if (p_decl != nullptr && p_decl->p_value != nullptr && gatt_uuid_equal(p_decl->p_value->uuid, stored_uuid(svc_uuid))) {
      GATT_TRACE_ERROR("Active Service Found ");
      return true;
    }
  }
  return false;
}

}  // namespace

// ----- UUIDs ----------------------------------------------------------------------------------

BOOLEAN gatt_uuid_equal(const tBT_UUID& a, const tBT_UUID& b) {
  // An empty UUID acts as a wildcard and equals everything. Callers that want an exact match have
  // to check the length themselves, as gatt_find_hdl_buffer_by_app_id and gatts_read_by_type_pairs
  // do.
  if (a.len == 0 || b.len == 0) return TRUE;
  if (a.len == b.len && a.len == LEN_UUID_16) return a.uu.uuid16 == b.uu.uuid16;
  if (a.len == b.len && a.len == LEN_UUID_32) return a.uu.uuid32 == b.uu.uuid32;
  // Mixed lengths are compared in 128-bit form, so 16-bit 0x1800 equals the base UUID that carries
  // 0x1800.
  UINT8 x[16], y[16];
  uuid_to_128(a, x);
  uuid_to_128(b, y);
  return std::memcmp(x, y, 16) == 0;
}

// Accepts the 2-byte and 16-byte forms and refuses other lengths, 4 included. A refused UUID is
// left with length 0, which gatt_uuid_equal treats as a wildcard, so the result must be checked
// before the UUID is used.
BOOLEAN gatt_parse_uuid(tBT_UUID* p_uuid, UINT16 len, const UINT8* p) {
  std::memset(p_uuid, 0, sizeof(*p_uuid));
  if (len == LEN_UUID_16) {
    p_uuid->len = LEN_UUID_16;
    // Little-endian on the wire: bytes 00 28 give 0x2800.
    p_uuid->uu.uuid16 = static_cast<UINT16>(p[0] | (p[1] << 8));
    return TRUE;
  }
  if (len == LEN_UUID_128) {
    p_uuid->len = LEN_UUID_128;
    std::memcpy(p_uuid->uu.uuid128, p, LEN_UUID_128);
    return TRUE;
  }
  return FALSE;
}

// ----- Lookups --------------------------------------------------------------------------------

void gatt_db_reset(void) {
  // Empties the two list heads and nothing else; the blocks, entries and attribute buffers they
  // linked are not released here.
  gatt_cb.hdl_list_info = {};
  gatt_cb.srv_list_info = {};
}

// Returns the attribute buffers and the pending entries to the pools. It goes through the array
// rather than the list, so blocks that are not linked are covered too. The blocks stay marked in
// use.
void gatt_db_free(void) {
  for (tGATT_HANDLE_BLOCK& b : gatt_cb.hdl_list)
    if (b.in_use) free_db_buffers(&b.svc_db);
  while (!GKI_queue_is_empty(&gatt_cb.pending_new_srv_start_q)) GKI_freebuf(GKI_dequeue(&gatt_cb.pending_new_srv_start_q));
}

// Matches the start handle alone; a handle in the middle of a service is not found.
// gatt_sr_service_index_of accepts those, but looks at started services.
tGATT_HANDLE_BLOCK* gatt_find_hdl_buffer_by_handle(UINT16 handle) {
  for (tGATT_HANDLE_BLOCK& b : gatt_cb.hdl_list)
    if (b.in_use && b.asgn_range.s_handle == handle) return &b;
  return nullptr;
}

// Finds the block reserved for an application, service UUID and instance, whether or not it has
// attributes yet. The lengths must agree, so a service reserved under a 16-bit UUID is not found
// by its 128-bit form.
tGATT_HANDLE_BLOCK* gatt_find_hdl_buffer_by_app_id(const tBT_UUID* p_app_uuid, const tBT_UUID* p_svc_uuid,
                                                   UINT16 svc_inst) {
  for (tGATT_HANDLE_BLOCK* p = gatt_cb.hdl_list_info.p_first; p != nullptr; p = p->p_next) {
    if (std::memcmp(&p->asgn_range.app_uuid128, p_app_uuid, sizeof(tBT_UUID)) == 0 &&
        p->asgn_range.svc_inst == svc_inst && p->asgn_range.svc_uuid.len == p_svc_uuid->len &&
        gatt_uuid_equal(p->asgn_range.svc_uuid, *p_svc_uuid))
      return p;
  }
  return nullptr;
}

// Accepts a handle anywhere inside a started service, both ends included. GATT_MAX_SR_PROFILES,
// one past the last index, stands for not found and must be checked before indexing sr_reg.
UINT8 gatt_sr_service_index_of(UINT16 handle) {
  for (UINT8 i = 0; i < GATT_MAX_SR_PROFILES; ++i) {
    const tGATT_SR_SERVICE& s = gatt_cb.sr_reg[i];
    if (s.in_use && handle >= s.s_hdl && handle <= s.e_hdl) return i;
  }
  return GATT_MAX_SR_PROFILES;
}

tGATT_ATTR* gatts_find_attr(tGATT_SVC_DB* p_db, UINT16 handle) {
  if (p_db == nullptr) return nullptr;
  for (tGATT_ATTR* p = p_db->p_attr_list; p != nullptr; p = p->p_next)
    if (p->handle == handle) return p;
  return nullptr;
}

// Frees the application's attributes but keeps its handle blocks reserved. A later
// GATTS_CreateService finds the block again and rebuilds the service on the same handles.
void gatt_free_app_service_dbs(const tBT_UUID* p_app_id) {
  for (tGATT_HANDLE_BLOCK& b : gatt_cb.hdl_list) {
    if (b.in_use && std::memcmp(&b.asgn_range.app_uuid128, p_app_id, sizeof(tBT_UUID)) == 0)
      free_db_buffers(&b.svc_db);
  }
}

// ----- Building services ----------------------------------------------------------------------

BOOLEAN GATTS_AddHandleRange(const tGATT_HANDLE_RANGE* p_hndl_range) {
  tGATT_HANDLE_BLOCK* p = alloc_hdl_buffer();
  if (p == nullptr) return FALSE;
  // Reserves a known range without attributes. It has to be copied before add_hdl_to_list, which
  // sorts by its start handle. No pending entry is queued, so starting this service later does not
  // call gatt_proc_srv_chg.
  p->asgn_range = *p_hndl_range;
  add_hdl_to_list(p);
  return TRUE;
}

UINT16 GATTS_CreateService(tGATT_IF gatt_if, const tBT_UUID* p_svc_uuid, UINT16 svc_inst, UINT16 num_handles,
                           BOOLEAN is_pri) {
  GATT_TRACE_API("GATTS_CreateService");
  tGATT_APP* p_reg = gatt_get_regcb(gatt_if);
  if (p_reg == nullptr || p_svc_uuid == nullptr) {
    GATT_TRACE_ERROR("Inavlid gatt_if=%d", gatt_if);
    return 0;
  }
  // These two services take their start handles from the configuration. They are neither passed to
  // the save callback nor queued as pending.
  const bool is_gatt = is_uuid16(*p_svc_uuid, UUID_SERVCLASS_GATT_SERVER);
  const bool is_gap = is_uuid16(*p_svc_uuid, UUID_SERVCLASS_GAP_SERVER);
  tGATT_HANDLE_BLOCK* p_list = gatt_find_hdl_buffer_by_app_id(&p_reg->app_uuid128, p_svc_uuid, svc_inst);
  void* p_pending = nullptr;
  UINT16 s_hdl;
  if (p_list != nullptr) {
    GATT_TRACE_DEBUG("Already allocated handles for this service before!!");
    GATT_TRACE_DEBUG("Service already been created!!");
    // A block that is being created again: its earlier attributes go, unless it runs.
    if (gatt_sr_service_index_of(p_list->asgn_range.s_handle) != GATT_MAX_SR_PROFILES &&
        gatt_cb.sr_reg[gatt_sr_service_index_of(p_list->asgn_range.s_handle)].p_db == &p_list->svc_db)
      return 0;
    // The block keeps its place and handles, so a service that is created again appears to clients
    // where it was before.
    free_db_buffers(&p_list->svc_db);
    // A range loaded from the store does not say whether its service is primary: the creator does.
    p_list->asgn_range.is_primary = is_pri;
    s_hdl = p_list->asgn_range.s_handle;
    // The reserved range overrides the caller's count: 0x28 to 0x2F gives 8 handles, whatever was
    // asked for.
    num_handles = static_cast<UINT16>(p_list->asgn_range.e_handle - s_hdl + 1);
  } else {
    if (is_gatt) s_hdl = gatt_cb.hdl_cfg_gatt_start;
    else if (is_gap) s_hdl = gatt_cb.hdl_cfg_gap_start;
    else {
      UINT32 start = gatt_cb.hdl_cfg_app_start;
      // The first block has the highest start, so the new range begins right behind it, but not
      // below the application area: with the area at 0x28 and a top block ending at 0x30, it
      // starts at 0x31. Gaps lower down are not reused.
      if (gatt_cb.hdl_list_info.p_first != nullptr)
        start = std::max<UINT32>(start, gatt_cb.hdl_list_info.p_first->asgn_range.e_handle + 1UL);
      // A top block ending at 0xFFFF makes start 0x10000. Zero is not a valid handle and takes the
      // error path below.
      s_hdl = start > kMaxHandles ? 0 : static_cast<UINT16>(start);
    }
    // 0x10000 - s_hdl is the number of handles left: from 0xFFF0 on there are 16, so a request for
    // 17 is refused.
    if (s_hdl == 0 || num_handles == 0 || static_cast<UINT32>(kMaxHandles) + 1 - s_hdl < num_handles) {
      GATT_TRACE_ERROR("GATTS_ReserveHandles: no handles, s_hdl: %u  needed: %u", s_hdl, num_handles);
      return 0;
    }
    p_list = alloc_hdl_buffer();
    if (p_list == nullptr) {
      GATT_TRACE_ERROR("GATTS_ReserveHandles: no free handle blocks");
      return 0;
    }
    p_list->asgn_range.app_uuid128 = p_reg->app_uuid128;
    p_list->asgn_range.svc_uuid = *p_svc_uuid;
    p_list->asgn_range.svc_inst = svc_inst;
    p_list->asgn_range.s_handle = s_hdl;
    p_list->asgn_range.e_handle = static_cast<UINT16>(s_hdl + num_handles - 1);
    p_list->asgn_range.is_primary = is_pri;
    add_hdl_to_list(p_list);
    if (!is_gatt && !is_gap) {
      // TRUE reports an added range; GATTS_DeleteService passes FALSE for a removed one. The
      // pointer leads into the block itself.
      if (gatt_cb.cb_info.p_nv_save_callback != nullptr) gatt_cb.cb_info.p_nv_save_callback(TRUE, &p_list->asgn_range);
      GATT_TRACE_DEBUG("Add a new srv chg item");
      // Marks the service as new. GATTS_StartService looks for this entry, calls gatt_proc_srv_chg
      // once and then drops it.
      auto* p_entry = static_cast<tPENDING_SRV*>(GKI_getbuf(sizeof(tPENDING_SRV)));
      if (p_entry == nullptr) {
        GATT_TRACE_ERROR("gatt_add_pending_new_srv_start: no free blocks");
        remove_hdl_from_list(p_list);
        free_hdl_buffer(p_list);
        return 0;
      }
      p_entry->p_range = &p_list->asgn_range;
      GKI_enqueue(&gatt_cb.pending_new_srv_start_q, p_entry);
      p_pending = p_entry;
    }
  }
  // On failure the order counts: the pending entry goes first because it points into the block,
  // then the block leaves the list, and last its buffers are freed and it is cleared.
  if (!gatts_init_service_db(&p_list->svc_db, p_svc_uuid, is_pri, s_hdl, num_handles)) {
    GATT_TRACE_ERROR("GATTS_ReserveHandles: service DB initialization failed");
    if (p_pending != nullptr) {
      GKI_remove_from_queue(&gatt_cb.pending_new_srv_start_q, p_pending);
      GKI_freebuf(p_pending);
    } else {
      // A block that was found rather than allocated may still have an entry from its earlier
      // creation.
      drop_pending(&p_list->asgn_range);
    }
    remove_hdl_from_list(p_list);
    free_hdl_buffer(p_list);
    return 0;
  }
  GATT_TRACE_DEBUG("GATTS_CreateService(success): handles needed:%u s_hdl=%u e_hdl=%u %s[%x] is_primary=%d",
                   num_handles, p_list->asgn_range.s_handle, p_list->asgn_range.e_handle,
                   p_svc_uuid->len == LEN_UUID_16 ? "uuid16" : "uuid128", p_svc_uuid->uu.uuid16, is_pri);
  return s_hdl;
}

// Adds an include declaration to service_handle and returns its handle, or 0 on failure. Both
// arguments must be start handles of reserved blocks. The declaration uses up one handle of the
// including service.
UINT16 GATTS_AddIncludeService(UINT16 service_handle, UINT16 include_svc_handle) {
  tGATT_HANDLE_BLOCK* p_decl = gatt_find_hdl_buffer_by_handle(service_handle);
  if (p_decl == nullptr) {
    GATT_TRACE_DEBUG("Service not created");
    return 0;
  }
  tGATT_HANDLE_BLOCK* p_incl = gatt_find_hdl_buffer_by_handle(include_svc_handle);
  if (p_incl == nullptr) {
    GATT_TRACE_DEBUG("Included Service not created");
    return 0;
  }
  const tGATT_HANDLE_RANGE& r = p_incl->asgn_range;
  if (r.svc_uuid.len == 0 || r.s_handle == 0 || r.e_handle == 0) {
    GATT_TRACE_ERROR("gatts_add_included_service Illegal Params.");
    return 0;
  }
  GATT_TRACE_DEBUG("gatts_add_included_service: s_hdl = 0x%04x e_hdl = 0x%04x uuid = 0x%04x", r.s_handle, r.e_handle,
                   r.svc_uuid.uu.uuid16);
  tBT_UUID type{};
  type.len = LEN_UUID_16;
  type.uu.uuid16 = GATT_UUID_INCLUDE_SERVICE;
  tGATT_ATTR* p_attr = allocate_attr_in_db(&p_decl->svc_db, &type, GATT_PERM_READ);
  if (p_attr == nullptr) return 0;
  p_attr->p_value = copy_extra_byte_in_db(&p_decl->svc_db);
  if (p_attr->p_value == nullptr) {
    deallocate_attr_in_db(&p_decl->svc_db, p_attr);
    return 0;
  }
  // The range and UUID are copied, so the declaration does not follow later changes to the
  // included block.
  p_attr->p_value->incl_handle.s_handle = r.s_handle;
  p_attr->p_value->incl_handle.e_handle = r.e_handle;
  p_attr->p_value->incl_handle.service_type = stored_uuid(r.svc_uuid);
  return p_attr->handle;
}

// Adds a declaration and a value attribute, which together take two handles, and returns the
// handle of the value. On failure it returns 0 and the handles are given back.
UINT16 GATTS_AddCharacteristic(UINT16 service_handle, const tBT_UUID* p_char_uuid, UINT16 perm, UINT8 property) {
  tGATT_HANDLE_BLOCK* p_decl = gatt_find_hdl_buffer_by_handle(service_handle);
  if (p_decl == nullptr) {
    GATT_TRACE_DEBUG("Service not created");
    return 0;
  }
  GATT_TRACE_DEBUG("gatts_add_characteristic perm=0x%0x property=0x%0x", perm, property);
  // The signed-write property and the signed-write permission must both be present or both be
  // absent; a characteristic that offers one without the other is refused.
  const bool signed_prop = (property & GATT_CHAR_PROP_BIT_AUTH) != 0;
  const bool signed_perm = (perm & kPermWriteSignedMask) != 0;
  if (signed_prop != signed_perm) {
    GATT_TRACE_DEBUG("Invalid configuration property=0x%x perm=0x%x ", property, perm);
    return 0;
  }
  tGATT_SVC_DB* p_db = &p_decl->svc_db;
  tBT_UUID type{};
  type.len = LEN_UUID_16;
  type.uu.uuid16 = GATT_UUID_CHAR_DECLARE;
  // The declaration has to be allocated immediately before the value: read_attr_value takes the
  // characteristic UUID from the next attribute in the list.
  tGATT_ATTR* p_char_decl = allocate_attr_in_db(p_db, &type, GATT_PERM_READ);
  if (p_char_decl == nullptr) return 0;
  p_char_decl->p_value = copy_extra_byte_in_db(p_db);
  if (p_char_decl->p_value == nullptr) {
    deallocate_attr_in_db(p_db, p_char_decl);
    return 0;
  }
  tGATT_ATTR* p_char_val = allocate_attr_in_db(p_db, p_char_uuid, perm);
  if (p_char_val == nullptr) {
    // The value was not added, so the declaration is the last attribute again, as
    // deallocate_attr_in_db requires.
    deallocate_attr_in_db(p_db, p_char_decl);
    return 0;
  }
  p_char_decl->p_value->char_decl.property = property;
  // Known once the value attribute exists. With the declaration at 0x2A, this is 0x2B.
  p_char_decl->p_value->char_decl.char_val_handle = p_char_val->handle;
  return p_char_val->handle;
}

// Appends a descriptor at the next handle. It belongs to the characteristic added last, since
// position is the sole link between them, so descriptors must be added before the next
// characteristic.
UINT16 GATTS_AddCharDescriptor(UINT16 service_handle, UINT16 perm, const tBT_UUID* p_descr_uuid) {
  tGATT_HANDLE_BLOCK* p_decl = gatt_find_hdl_buffer_by_handle(service_handle);
  if (p_decl == nullptr) {
    GATT_TRACE_DEBUG("Service not created");
    return 0;
  }
  if (p_descr_uuid == nullptr ||
      (p_descr_uuid->len != LEN_UUID_16 && p_descr_uuid->len != LEN_UUID_32 && p_descr_uuid->len != LEN_UUID_128)) {
    GATT_TRACE_DEBUG("Illegal parameter");
    return 0;
  }
  GATT_TRACE_DEBUG("gatts_add_char_descr uuid=0x%04x", p_descr_uuid->uu.uuid16);
  tGATT_ATTR* p_attr = allocate_attr_in_db(&p_decl->svc_db, p_descr_uuid, perm);
  if (p_attr == nullptr) {
    GATT_TRACE_DEBUG("gatts_add_char_descr Fail for adding char descriptors.");
    return 0;
  }
  return p_attr->handle;
}

// Makes a created service visible: a registration record, an optional SDP record and an entry in
// the ascending service list. Its attributes should be in place by then, since a new service is
// announced at the end of this call.
tGATT_STATUS GATTS_StartService(tGATT_IF gatt_if, UINT16 service_handle, UINT8 sup_transport) {
  GATT_TRACE_API("GATTS_StartService");
  tGATT_APP* p_reg = gatt_get_regcb(gatt_if);
  if (p_reg == nullptr) {
    GATT_TRACE_ERROR("Applicaiton not found ");
    return GATT_NOT_FOUND;
  }
  tGATT_HANDLE_BLOCK* p_list = gatt_find_hdl_buffer_by_handle(service_handle);
  // A range reserved by GATTS_AddHandleRange has no attributes until GATTS_CreateService has run,
  // and cannot be started before that.
  if (p_list == nullptr || p_list->svc_db.p_attr_list == nullptr) {
    GATT_TRACE_ERROR("no service found");
    return GATT_NOT_FOUND;
  }
  if (find_started_service(p_list->asgn_range.app_uuid128, p_list->asgn_range.svc_uuid, p_list->asgn_range.svc_inst)) {
    GATT_TRACE_ERROR("Duplicate Service start - Service already started");
    return GATT_SERVICE_STARTED;
  }
  int i_sreg = -1;
  // The lowest free slot wins, so the first service started after a reset takes record 0, which
  // GATTS_StopService refuses to stop.
  for (int i = 0; i < GATT_MAX_SR_PROFILES; ++i) {
    if (!gatt_cb.sr_reg[i].in_use) {
      i_sreg = i;
      break;
    }
  }
  if (i_sreg < 0) {
    GATT_TRACE_ERROR("GATTS_StartService: no free server registration block");
    return GATT_NO_RESOURCES;
  }
  tGATT_SR_SERVICE& s = gatt_cb.sr_reg[i_sreg];
  std::memset(&s, 0, sizeof(s));
  s.in_use = TRUE;
  s.app_uuid = p_list->asgn_range.app_uuid128;
  s.service_instance = p_list->asgn_range.svc_inst;
  s.type = p_list->asgn_range.is_primary ? GATT_UUID_PRI_SERVICE : GATT_UUID_SEC_SERVICE;
  s.s_hdl = p_list->asgn_range.s_handle;
  s.e_hdl = p_list->asgn_range.e_handle;
  // Refers to the database inside the handle block, it does not copy it. The block must therefore
  // outlive this record; GATTS_DeleteService stops the service before it frees the block.
  s.p_db = &p_list->svc_db;
  s.gatt_if = gatt_if;
  GATT_TRACE_DEBUG("total GKI buffer in db [%d]", 0);
  // Secondary services get no SDP record. If the record cannot be made, sdp_handle is 0 and the
  // service starts all the same.
  if ((sup_transport & GATT_TRANSPORT_BR_EDR) && s.type == GATT_UUID_PRI_SERVICE)
    s.sdp_handle = gatt_add_sdp_record(&p_list->asgn_range.svc_uuid, s.s_hdl, s.e_hdl);

  // The entry uses the same index as the registration record; GATTS_StopService depends on that to
  // find it.
  tGATT_SRV_ENTRY& e = gatt_cb.srv_list[i_sreg];
  std::memset(&e, 0, sizeof(e));
  e.s_hdl = s.s_hdl;
  e.i_sreg = static_cast<UINT8>(i_sreg);
  e.in_use = TRUE;
  e.is_primary = s.type == GATT_UUID_PRI_SERVICE;
  add_srv_to_list(&e);
  GATT_TRACE_DEBUG("allocated i_sreg=%d ", i_sreg);
  GATT_TRACE_DEBUG("s_hdl=%d e_hdl=%d type=0x%x svc_inst=%d sdp_hdl=0x%x", s.s_hdl, s.e_hdl, s.type,
                   s.service_instance, s.sdp_handle);
  // The entry exists until the first start. After a stop and a restart it is gone, so the same
  // service is not announced as new again.
  if (find_pending(&p_list->asgn_range) != nullptr) {
    GATT_TRACE_DEBUG("gatt_sr_is_new_srv_chg: Yes");
    gatt_proc_srv_chg();
    drop_pending(&p_list->asgn_range);
  }
  return GATT_SUCCESS;
}

void GATTS_StopService(UINT16 service_handle) {
  GATT_TRACE_API("GATTS_StopService %u", service_handle);
  // A handle anywhere inside the service will do. The handle block and its attributes are left
  // alone, so the service can be started again with the same handles.
  const UINT8 idx = gatt_sr_service_index_of(service_handle);
  // Record 0 is the built-in GATT service: it runs for as long as the stack.
  if (idx == 0 || idx >= GATT_MAX_SR_PROFILES) {
    GATT_TRACE_ERROR("GATTS_StopService service_handle: %u is not in use", service_handle);
    return;
  }
  tGATT_SR_SERVICE& s = gatt_cb.sr_reg[idx];
  if (s.sdp_handle != 0) SDP_DeleteRecord(s.sdp_handle);
  // Must come before the record is cleared for reuse, so that the list holds no entry for a free
  // slot.
  remove_srv_from_list(&gatt_cb.srv_list[idx]);
  std::memset(&s, 0, sizeof(s));
}

// Removes a service altogether: it is stopped if running, reported to the save callback, and its
// handles and attributes are released. FALSE means an unknown application or service.
BOOLEAN GATTS_DeleteService(tGATT_IF gatt_if, const tBT_UUID* p_svc_uuid, UINT16 svc_inst) {
  GATT_TRACE_DEBUG("GATTS_DeleteService");
  tGATT_APP* p_reg = gatt_get_regcb(gatt_if);
  if (p_reg == nullptr || p_svc_uuid == nullptr) {
    GATT_TRACE_ERROR("Applicaiton not foud");
    return FALSE;
  }
  tGATT_HANDLE_BLOCK* p_list = gatt_find_hdl_buffer_by_app_id(&p_reg->app_uuid128, p_svc_uuid, svc_inst);
  if (p_list == nullptr) {
    GATT_TRACE_ERROR("No Service found");
    return FALSE;
  }
  // A service that was still waiting for its first start has not been announced, so dropping the
  // entry is enough. Otherwise gatt_proc_srv_chg is called for the removal.
  if (drop_pending(&p_list->asgn_range))
    GATT_TRACE_DEBUG("Delete a new service changed item - the service has not yet started");
  else
    gatt_proc_srv_chg();
  const UINT8 idx = gatt_sr_service_index_of(p_list->asgn_range.s_handle);
  // The handle lookup alone could hit a record that covers the same handles but belongs to another
  // block, so the database pointer is compared as well.
  if (idx < GATT_MAX_SR_PROFILES && gatt_cb.sr_reg[idx].p_db == &p_list->svc_db)
    GATTS_StopService(p_list->asgn_range.s_handle);
  GATT_TRACE_DEBUG("released handles s_hdl=%u e_hdl=%u", p_list->asgn_range.s_handle, p_list->asgn_range.e_handle);
  // Ranges below the application area were not saved on creation. The callback runs before the
  // block is freed, because it is given a pointer into the block.
  if (p_list->asgn_range.s_handle >= gatt_cb.hdl_cfg_app_start && gatt_cb.cb_info.p_nv_save_callback != nullptr)
    gatt_cb.cb_info.p_nv_save_callback(FALSE, &p_list->asgn_range);
  remove_hdl_from_list(p_list);
  free_hdl_buffer(p_list);
  return TRUE;
}

BOOLEAN GATTS_NVRegister(const tGATT_NV_CALLOUTS* p_cb_info) {
  if (p_cb_info == nullptr) return FALSE;
  // The callouts are copied, so the caller's structure need not outlive the call. They are in
  // place before gatt_init_srv_chg runs.
  gatt_cb.cb_info = *p_cb_info;
  gatt_init_srv_chg();
  return TRUE;
}

// ----- Permission checks and reads ------------------------------------------------------------

static UINT8 min_key_size(UINT16 perm) {
  // Bits 12 to 15 hold the minimum key size less 6: 1 stands for 7 bytes and 10 for 16. Zero sets
  // no minimum.
  const UINT8 v = static_cast<UINT8>((perm >> 12) & 0x0F);
  return v != 0 ? static_cast<UINT8>(v + 6) : 0;
}

// Decides whether an attribute may be read over the given link. The order of the checks decides
// which error a client sees: not permitted, then authentication, then encryption, then key size.
tGATT_STATUS gatts_read_perm_check(tGATT_ATTR* p_attr, BOOLEAN read_long, UINT8 sec_flag, UINT8 key_size) {
  const UINT16 perm = p_attr->permission;
  if ((perm & kPermReadMask) == 0) {
    GATT_TRACE_ERROR("GATT_READ_NOT_PERMIT");
    return GATT_READ_NOT_PERMIT;
  }
  // Fails when there is neither a key nor encryption. With a known key on an unencrypted link the
  // request goes on to the encryption check, which returns GATT_INSUF_ENCRYPTION instead.
  if ((perm & GATT_PERM_READ_ENCRYPTED) && !(sec_flag & kSecFlagLkeyKnown) && !(sec_flag & kSecFlagEncrypted)) {
    GATT_TRACE_ERROR("GATT_INSUF_AUTHENTICATION");
    return GATT_INSUF_AUTHENTICATION;
  }
  if ((perm & GATT_PERM_READ_ENC_MITM) && !(sec_flag & kSecFlagLkeyAuthed)) {
    GATT_TRACE_ERROR("GATT_INSUF_AUTHENTICATION: MITM Required");
    return GATT_INSUF_AUTHENTICATION;
  }
  if ((perm & kPermReadEncMask) && !(sec_flag & kSecFlagEncrypted)) {
    GATT_TRACE_ERROR("GATT_INSUF_ENCRYPTION");
    return GATT_INSUF_ENCRYPTION;
  }
  // The link is known to be encrypted here. A minimum of 0 never fails, as key_size is unsigned.
  if ((perm & kPermReadEncMask) && (sec_flag & kSecFlagEncrypted) && key_size < min_key_size(perm)) {
    GATT_TRACE_ERROR("GATT_INSUF_KEY_SIZE");
    return GATT_INSUF_KEY_SIZE;
  }
  // These types have short values that fit in an ordinary read, so a long read of them is refused.
  // Attributes with a longer UUID pass.
  if (read_long && p_attr->uuid.len == LEN_UUID_16) {
    switch (p_attr->uuid.uu.uuid16) {
      case GATT_UUID_PRI_SERVICE: case GATT_UUID_SEC_SERVICE: case GATT_UUID_INCLUDE_SERVICE:
      case GATT_UUID_CHAR_DECLARE: case GATT_UUID_CHAR_EXT_PROP: case GATT_UUID_CHAR_CLIENT_CONFIG:
      case GATT_UUID_CHAR_SRVR_CONFIG: case GATT_UUID_CHAR_PRESENT_FORMAT:
        GATT_TRACE_ERROR("GATT_NOT_LONG");
        return GATT_NOT_LONG;
      default:
        break;
    }
  }
  return GATT_SUCCESS;
}

tGATT_STATUS read_attr_value(tGATT_ATTR* p_attr, UINT16 offset, UINT8** p_data, BOOLEAN read_long, UINT16 mtu,
                             UINT16* p_len, UINT8 sec_flag, UINT8 key_size) {
  GATT_TRACE_DEBUG("read_attr_value uuid=0x%04x perm=0x%0x sec_flag=0x%x offset=%d read_long=%d",
                   p_attr->uuid.uu.uuid16, p_attr->permission, sec_flag, offset, read_long);
  // Checked before anything else, so a client without the rights does not learn whether the value
  // is held here or by the application.
  const tGATT_STATUS status = gatts_read_perm_check(p_attr, read_long, sec_flag, key_size);
  if (status != GATT_SUCCESS) return status;
  // GATT_PENDING means the value is not stored in the database and the caller has to get it from
  // the application. Characteristic values and descriptors have no p_value and end here.
  if (p_attr->uuid.len != LEN_UUID_16 || p_attr->p_value == nullptr) return GATT_PENDING;
  // The longest value is a characteristic declaration with a 128-bit UUID: 1 + 2 + 16 = 19 bytes.
  UINT8 tmp[20];
  UINT8* p = tmp;
  switch (p_attr->uuid.uu.uuid16) {
    case GATT_UUID_PRI_SERVICE:
    case GATT_UUID_SEC_SERVICE:
      gatt_build_uuid_to_stream(&p, p_attr->p_value->uuid);
      break;
    case GATT_UUID_INCLUDE_SERVICE: {
      const tGATT_INCL_SRVC_VAL& v = p_attr->p_value->incl_handle;
      p = att_put16(p, v.s_handle);
      p = att_put16(p, v.e_handle);
      // Only a 16-bit service UUID is included, giving 6 bytes; otherwise the value has 4. A
      // client gets a longer UUID by reading the included service's own declaration.
      if (v.service_type.len == LEN_UUID_16) p = att_put16(p, v.service_type.uu.uuid16);
      break;
    }
    case GATT_UUID_CHAR_DECLARE: {
      const tGATT_CHAR_DECL& d = p_attr->p_value->char_decl;
      p = att_put8(p, d.property);
      p = att_put16(p, d.char_val_handle);
      // GATTS_AddCharacteristic puts the value attribute directly behind its declaration, so the
      // next record supplies the UUID.
      const tGATT_ATTR* p_val = p_attr->p_next;
      if (p_val != nullptr) gatt_build_uuid_to_stream(&p, p_val->uuid);
      break;
    }
    default:
      return GATT_PENDING;
  }
  const UINT16 len = static_cast<UINT16>(p - tmp);
  // The mtu argument is the room for the value alone. Nothing has been written to the caller's
  // buffer yet, so on this and the other error returns p_data and p_len are unchanged.
  if (len > mtu) return GATT_NO_RESOURCES;
  std::memcpy(*p_data, tmp, len);
  *p_data += len;
  *p_len = len;
  return GATT_SUCCESS;
}

tGATT_STATUS gatts_read_perm_check_by_handle(tGATT_SVC_DB* p_db, BOOLEAN is_long, UINT16 handle, UINT8 sec_flag,
                                             UINT8 key_size) {
  tGATT_ATTR* p_attr = gatts_find_attr(p_db, handle);
  if (p_attr == nullptr) return GATT_NOT_FOUND;
  return gatts_read_perm_check(p_attr, is_long, sec_flag, key_size);
}

tGATT_STATUS gatts_write_attr_perm_check(tGATT_SVC_DB* p_db, UINT8 op_code, UINT16 handle, UINT16 offset,
                                         const UINT8* p_data, UINT16 len, UINT8 sec_flag, UINT8 key_size) {
  GATT_TRACE_DEBUG("gatts_write_attr_perm_check op_code=0x%0x handle=0x%04x offset=%d len=%d sec_flag=0x%0x key_size=%d",
                   op_code, handle, offset, len, sec_flag, key_size);
  tGATT_ATTR* p_attr = gatts_find_attr(p_db, handle);
  if (p_attr == nullptr) return GATT_NOT_FOUND;
  // A working copy, because the plain-write case below may replace it; the attribute keeps its own
  // permission.
  UINT16 perm = p_attr->permission;
  // Taken before perm can be replaced: the replacement is a single permission bit without the key
  // size, and reading it later would lose the minimum.
  const UINT8 min_key = min_key_size(perm);
  GATT_TRACE_DEBUG("gatts_write_attr_perm_check p_attr->permission =0x%04x min_key_size==0x%04x", perm, min_key);
  // A plain write on a signed attribute must meet the encryption that the signature stood for.
  if ((op_code == GATT_REQ_WRITE || op_code == GATT_CMD_WRITE) && (perm & kPermWriteSignedMask)) {
    // Signed plus encrypted is reduced to encrypted, so the signed bit no longer counts. A
    // permission with the signed bit alone stays as it is and still needs a known key through
    // kPermWriteAuthMask.
    if ((perm & GATT_PERM_WRITE_SIGNED) && (perm & GATT_PERM_WRITE_ENCRYPTED)) perm = GATT_PERM_WRITE_ENCRYPTED;
    else if (((perm & GATT_PERM_WRITE_SIGNED_MITM) && (perm & GATT_PERM_WRITE_ENCRYPTED)) ||
             (perm & GATT_PERM_WRITE_ENC_MITM))
      perm = GATT_PERM_WRITE_ENC_MITM;
  }
  if (op_code == GATT_SIGN_CMD_WRITE) {
    if (!(perm & kPermWriteSignedMask)) GATT_TRACE_DEBUG("gatts_write_attr_perm_check - sign cmd write not allowed");
    // A signature stands in for encryption, so a signed command has no place on a link that is
    // already encrypted.
    if (sec_flag & kSecFlagEncrypted) {
      GATT_TRACE_ERROR("gatts_write_attr_perm_check - Error!! sign cmd write sent on a encypted link");
      return GATT_INVALID_PDU;
    }
  }
  if ((perm & kPermWriteMask) == 0) {
    GATT_TRACE_ERROR("gatts_write_attr_perm_check - GATT_WRITE_NOT_PERMIT");
    return GATT_WRITE_NOT_PERMIT;
  }
  // Unlike the read check, encryption does not make up for a missing key flag here: the key must
  // be known even on an encrypted link.
  if ((perm & kPermWriteAuthMask) && !(sec_flag & kSecFlagLkeyKnown)) {
    GATT_TRACE_ERROR("gatts_write_attr_perm_check - GATT_INSUF_AUTHENTICATION");
    return GATT_INSUF_AUTHENTICATION;
  }
  if ((perm & kPermWriteMitmMask) && !(sec_flag & kSecFlagLkeyAuthed)) {
    GATT_TRACE_ERROR("gatts_write_attr_perm_check - GATT_INSUF_AUTHENTICATION: MITM required");
    return GATT_INSUF_AUTHENTICATION;
  }
  if ((perm & kPermWriteEncMask) && !(sec_flag & kSecFlagEncrypted)) {
    GATT_TRACE_ERROR("gatts_write_attr_perm_check - GATT_INSUF_ENCRYPTION");
    return GATT_INSUF_ENCRYPTION;
  }
  if ((perm & kPermWriteEncMask) && (sec_flag & kSecFlagEncrypted) && key_size < min_key) {
    GATT_TRACE_ERROR("gatts_write_attr_perm_check - GATT_INSUF_KEY_SIZE");
    return GATT_INSUF_KEY_SIZE;
  }
  tGATT_STATUS status = GATT_SUCCESS;
  bool two_byte_value = false;
  if (p_attr->uuid.len == LEN_UUID_16) {
    switch (p_attr->uuid.uu.uuid16) {
      // These descriptors refuse a write whatever their permission bits say. The result is kept in
      // status, so the data pointer check below still comes first.
      case GATT_UUID_CHAR_EXT_PROP: case GATT_UUID_CHAR_PRESENT_FORMAT: case GATT_UUID_CHAR_AGG_FORMAT:
      case GATT_UUID_CHAR_VALID_RANGE:
        status = GATT_WRITE_NOT_PERMIT;
        break;
      case GATT_UUID_CHAR_CLIENT_CONFIG: case GATT_UUID_CHAR_SRVR_CONFIG:
        two_byte_value = true;
        break;
      default:
        break;
    }
  }
  if (p_data == nullptr && len != 0) return GATT_INVALID_PDU;
  if (two_byte_value) {
    // A two-byte value cannot be written in parts, so a prepared write has to start at offset 0.
    if (op_code == GATT_REQ_PREPARE_WRITE && offset != 0) {
      GATT_TRACE_ERROR("gatts_write_attr_perm_check - GATT_NOT_LONG");
      return GATT_NOT_LONG;
    }
    // Holds for the other op codes too: a client or server configuration value is exactly 2 bytes.
    if (len != 2) {
      GATT_TRACE_ERROR("gatts_write_attr_perm_check - GATT_INVALID_PDU");
      return GATT_INVALID_ATTR_LEN;
    }
  }
  return status;
}

tGATT_STATUS gatts_read_by_type_pairs(tGATT_SVC_DB* p_db, UINT16 s_handle, UINT16 e_handle, const tBT_UUID& type,
                                      UINT8* p_rsp, UINT16 room, UINT16 mtu, UINT16* p_len, UINT8* p_pair_len,
                                      UINT8 sec_flag, UINT8 key_size, UINT16* p_err_handle) {
  // Stays this way if no attribute in the range has the type. During the loop it carries the
  // result of the latest read, which the two returns at the end interpret.
  tGATT_STATUS status = GATT_NOT_FOUND;
  UINT16 used = 0;
  bool any = false;
  for (tGATT_ATTR* p_attr = p_db != nullptr ? p_db->p_attr_list : nullptr; p_attr != nullptr; p_attr = p_attr->p_next) {
    if (p_attr->handle < s_handle) continue;
    // The list ascends by handle, so nothing further on can be in the range.
    if (p_attr->handle > e_handle) break;
    // The length test undoes the wildcard in gatt_uuid_equal for an attribute without a UUID. A
    // 128-bit type still matches a 16-bit attribute of the same value.
    if (!gatt_uuid_equal(p_attr->uuid, type) || p_attr->uuid.len == 0) continue;
    const UINT16 left = static_cast<UINT16>(room - used);
    // A pair needs 2 bytes for the handle and at least 1 for the value. The subtraction cannot go
    // below zero, as cap keeps used within room.
    if (left < 3) {
      status = GATT_NO_RESOURCES;
      break;
    }
    UINT8* p = p_rsp + used;
    // Written ahead of the value. If the read then fails, used is not advanced, so these two bytes
    // do not count as part of the response.
    att_put16(p, p_attr->handle);
    UINT8* p_val = p + 2;
    UINT16 len = 0;
    // A pair's value never exceeds min(MTU - 4, 253): the length byte must hold it.
    const UINT16 cap = std::min<UINT16>(static_cast<UINT16>(left - 2),
                                        std::min<UINT16>(static_cast<UINT16>(mtu - 4), kMaxPairValue));
    status = read_attr_value(p_attr, 0, &p_val, FALSE, cap, &len, sec_flag, key_size);
    if (status == GATT_PENDING) {
      *p_err_handle = p_attr->handle;
      break;
    }
    if (status != GATT_SUCCESS) {
      *p_err_handle = p_attr->handle;
      break;
    }
    if (!any) {
      *p_pair_len = static_cast<UINT8>(len + 2);
    } else if (*p_pair_len != len + 2) {
      // One length byte describes the whole list, so the first pair fixes the size. A
      // characteristic declaration with a 16-bit UUID makes a 7-byte pair and one with a 128-bit
      // UUID a 21-byte pair; the list ends between them, and the client asks again from there.
      GATT_TRACE_ERROR("format mismatch");
      status = GATT_NO_RESOURCES;
      break;
    }
    any = true;
    used = static_cast<UINT16>(used + 2 + len);
  }
  *p_len = used;
  // Once a pair is in the buffer, running out of attributes or room, or meeting a different
  // length, just ends the list, and the call succeeds with what was collected.
  if (any && (status == GATT_NOT_FOUND || status == GATT_NO_RESOURCES || status == GATT_SUCCESS)) return GATT_SUCCESS;
  // What is left with pairs present is GATT_PENDING or a permission error, returned with p_len
  // still counting the earlier pairs. With no pairs, a value that did not fit is reported as
  // GATT_NOT_FOUND.
  return any ? status : (status == GATT_NO_RESOURCES ? GATT_NOT_FOUND : status);
}
