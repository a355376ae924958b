// The BTA GATT client's server cache: discovery over LE (GATT) and BR/EDR (SDP), the explore
// list, the cache in pool buffers, loading and saving through the call-outs, service search, the
// cache queries and the mapping between ids and handles.
#include <algorithm>
#include <cstring>

#include "bta/gatt/bta_gattc_co.h"
#include "bta/gatt/bta_gattc_int.h"
#include "stack/l2cap/l2c_api.h"

namespace {

constexpr UINT16 kUuidProtocolAtt = 0x0007;
constexpr UINT16 kAttrServiceClassIdList = 0x0001;
constexpr UINT16 kAttrProtocolDescList = 0x0004;

// Records in the cache buffers start on 8-byte boundaries so their pointers are aligned.
constexpr UINT16 Align8(size_t n) { return static_cast<UINT16>((n + 7) & ~static_cast<size_t>(7)); }
constexpr UINT16 kSrvcRecSize = Align8(sizeof(tBTA_GATTC_CACHE));
// The UUID bytes sit behind the record, so they count towards its size before rounding: 34 bytes
// become 40, and 48 stay 48.
UINT16 AttrRecSize(UINT16 uuid_len) { return Align8(sizeof(tBTA_GATTC_CACHE_ATTR) + uuid_len); }

// Query kinds.
constexpr UINT8 kQueryIncl = BTA_GATTC_ATTR_TYPE_INCL_SRVC;
// The query kinds reuse the stored attribute types, so bta_gattc_query_cache can compare a
// record's attr_type with the kind directly.
constexpr UINT8 kQueryChar = BTA_GATTC_ATTR_TYPE_CHAR_ATTR;
constexpr UINT8 kQueryDescr = BTA_GATTC_ATTR_TYPE_CHAR_DESCR_ATTR;

// Indexed by attribute type 0 to 2. Type 3, a service, has no entry, so users check for type < 3
// first.
const char* const kAttrTypeLetter[] = {"I", "C", "D"};

bool IsLe(const tBTA_GATTC_CLCB* p_clcb) { return p_clcb->transport == BTA_GATT_TRANSPORT_LE; }

// Runs an event on the block at once instead of posting it. The message is a bare header on this
// stack, so an action reached this way must not keep it, free it or read event-specific fields.
// The discovery actions here ignore their message for that reason.
void RunOnBlock(tBTA_GATTC_CLCB* p_clcb, UINT16 event) {
  BT_HDR msg;
  std::memset(&msg, 0, sizeof(msg));
  msg.event = event;
  msg.layer_specific = p_clcb->bta_conn_id;
  bta_gattc_sm_execute(p_clcb, event, reinterpret_cast<tBTA_GATTC_DATA*>(&msg));
}

// Every block of the record ends discovery with this status.
void bta_gattc_reset_discover_st(tBTA_GATTC_SERV* p_srcb, tBTA_GATT_STATUS status) {
  for (tBTA_GATTC_CLCB& c : bta_gattc_cb.clcb) {
    if (c.in_use && c.p_srcb == p_srcb) {
      // The status goes in before the event because bta_gattc_disc_cmpl reads it to decide whether
      // the cache is kept.
      c.status = status;
      RunOnBlock(&c, BTA_GATTC_DISCOVER_CMPL_EVT);
    }
  }
}

// All blocks of one server share its cache, so all of them enter the discovery state together;
// bta_gattc_query_cache then answers them with busy. The status is set back to OK because
// bta_gattc_disc_cmpl_cback treats any other value as a failed discovery.
void bta_gattc_set_discover_st(tBTA_GATTC_SERV* p_srcb) {
  for (tBTA_GATTC_CLCB& c : bta_gattc_cb.clcb) {
    if (c.in_use && c.p_srcb == p_srcb) {
      c.status = BTA_GATT_OK;
      c.state = BTA_GATTC_DISCOVER_ST;
    }
  }
}

// Appends one pool buffer and makes it the place new records are carved from. Whatever was left of
// the previous buffer is given up, so a record lies whole within one buffer. On failure the old
// p_free and free_byte are unchanged.
tBTA_GATT_STATUS bta_gattc_alloc_cache_buf(tBTA_GATTC_SERV* p_srcb) {
  auto* p_buf = static_cast<UINT8*>(GKI_getpoolbuf(BTA_GATTC_CACHE_POOL));
  if (p_buf == nullptr) {
    APPL_TRACE_DEBUG("No resources: GKI buffer allocation failed.");
    return BTA_GATT_NO_RESOURCES;
  }
  const UINT16 size = GKI_get_pool_bufsize(BTA_GATTC_CACHE_POOL);
  std::memset(p_buf, 0, size);
  GKI_enqueue(&p_srcb->cache_buffer, p_buf);
  p_srcb->p_free = p_buf;
  p_srcb->free_byte = size;
  return BTA_GATT_OK;
}

void bta_gattc_free_cache_buffers(tBTA_GATTC_SERV* p_srcb) {
  while (!GKI_queue_is_empty(&p_srcb->cache_buffer)) GKI_freebuf(GKI_dequeue(&p_srcb->cache_buffer));
  // The service and attribute records live inside the buffers just freed, so every pointer into
  // them is cleared as well.
  p_srcb->p_srvc_cache = nullptr;
  p_srcb->p_cur_srvc = nullptr;
  p_srcb->p_free = nullptr;
  p_srcb->free_byte = 0;
}

void bta_gattc_free_srvc_list(tBTA_GATTC_SERV* p_srcb) {
  if (p_srcb->p_srvc_list != nullptr) GKI_freebuf(p_srcb->p_srvc_list);
  p_srcb->p_srvc_list = nullptr;
}

// Starts a discovery from nothing: old cache and list go first, then a zeroed explore list and a
// first cache buffer are made. If the second allocation fails the list stays in place, and
// bta_gattc_disc_cmpl frees it.
tBTA_GATT_STATUS bta_gattc_init_cache(tBTA_GATTC_SERV* p_srcb) {
  bta_gattc_free_cache_buffers(p_srcb);
  bta_gattc_free_srvc_list(p_srcb);
  p_srcb->p_srvc_list = static_cast<tBTA_GATTC_ATTR_REC*>(GKI_getbuf(BTA_GATTC_ATTR_LIST_SIZE));
  if (p_srcb->p_srvc_list == nullptr) {
    APPL_TRACE_DEBUG("No resources: GKI buffer allocation failed.");
    return BTA_GATT_NO_RESOURCES;
  }
  std::memset(p_srcb->p_srvc_list, 0, BTA_GATTC_ATTR_LIST_SIZE);
  p_srcb->total_srvc = 0;
  p_srcb->cur_srvc_idx = 0;
  p_srcb->cur_char_idx = 0;
  p_srcb->next_avail_idx = 0;
  p_srcb->total_char = 0;
  return bta_gattc_alloc_cache_buf(p_srcb);
}

// The UUID bytes of a cache record: 2 for a 16-bit UUID, 16 least significant first otherwise.
UINT16 StoreUuid(const tBT_UUID* p_uuid, UINT8* p_out) {
  // The output must have room for 16 bytes. Any length other than 2 or 16 is handled as a 32-bit
  // UUID and stored in its 128-bit form.
  if (p_uuid->len == BTA_UUID_LEN_16) {
    p_out[0] = static_cast<UINT8>(p_uuid->uu.uuid16);
    p_out[1] = static_cast<UINT8>(p_uuid->uu.uuid16 >> 8);
    return BTA_UUID_LEN_16;
  }
  if (p_uuid->len == BTA_UUID_LEN_128) {
    std::memcpy(p_out, p_uuid->uu.uuid128, BTA_UUID_LEN_128);
    return BTA_UUID_LEN_128;
  }
  // 32-bit: in the Base UUID.
  static const UINT8 kBase[BTA_UUID_LEN_128] = {0xFB, 0x34, 0x9B, 0x5F, 0x80, 0x00, 0x00, 0x80,
                                            0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  std::memcpy(p_out, kBase, BTA_UUID_LEN_128);
  // The four bytes go in least significant first: 0x12345678 puts 78 56 34 12 at positions 12 to
  // 15.
  for (int i = 0; i < 4; ++i) p_out[12 + i] = static_cast<UINT8>(p_uuid->uu.uuid32 >> (8 * i));
  return BTA_UUID_LEN_128;
}

// Wraps the UUID in an id with instance 0 to go through bta_gattc_cpygattid, and takes only the
// UUID back out.
void CopyUuid(tBT_UUID* p_dst, const tBT_UUID* p_src) {
  tBTA_GATT_ID src{}, dst{};
  src.uuid = *p_src;
  bta_gattc_cpygattid(&dst, &src);
  *p_dst = dst.uuid;
}

tBTA_GATT_STATUS bta_gattc_add_srvc_to_cache(tBTA_GATTC_SERV* p_srcb, UINT16 s_handle, UINT16 e_handle,
                                             const tBT_UUID* p_uuid, BOOLEAN is_primary, UINT8 srvc_inst) {
  APPL_TRACE_DEBUG("Add a service into Service");
  APPL_TRACE_DEBUG("free byte = %d,  req %d bytes.", p_srcb->free_byte, kSrvcRecSize);
  if (p_srcb->free_byte < kSrvcRecSize) {
    if (bta_gattc_alloc_cache_buf(p_srcb) != BTA_GATT_OK) {
      // Out of memory for a service ends exploring: the list is freed here, which is why later
      // steps test p_srvc_list before using it.
      bta_gattc_free_srvc_list(p_srcb);
      p_srcb->free_byte = 0;
      return BTA_GATT_NO_RESOURCES;
    }
  }
  // Alignment holds because p_free starts at the buffer's start and moves on by sizes rounded to
  // 8.
  auto* p_new = reinterpret_cast<tBTA_GATTC_CACHE*>(p_srcb->p_free);
  std::memset(p_new, 0, sizeof(*p_new));
  CopyUuid(&p_new->service_uuid.id.uuid, p_uuid);
  p_new->service_uuid.id.inst_id = srvc_inst;
  p_new->service_uuid.is_primary = is_primary;
  p_new->s_handle = s_handle;
  p_new->e_handle = e_handle;
  p_srcb->p_free += kSrvcRecSize;
  p_srcb->free_byte = static_cast<UINT16>(p_srcb->free_byte - kSrvcRecSize);
  if (p_srcb->p_srvc_cache == nullptr) {
    p_srcb->p_srvc_cache = p_new;
  } else {
    // p_cur_srvc is the tail of the list and also the service that new attributes join. It is set
    // whenever p_srvc_cache is set, so it needs no null check here.
    p_srcb->p_cur_srvc->p_next = p_new;
  }
  p_srcb->p_cur_srvc = p_new;
  return BTA_GATT_OK;
}

// Unpacks the stored bytes into a tBT_UUID first. TRUE asks for an exact match, unlike the FALSE
// used where a null condition has to match everything.
bool AttrUuidEquals(const tBTA_GATTC_CACHE_ATTR* p_attr, const tBT_UUID* p_uuid) {
  tBT_UUID u;
  bta_gattc_pack_attr_uuid(p_attr, &u);
  return bta_gattc_uuid_compare(&u, p_uuid, TRUE) != FALSE;
}

// Characteristics count every attribute of their service with the same UUID; descriptors only
// those after their characteristic; included services are always 0.
UINT8 AttrInstance(const tBTA_GATTC_CACHE* p_srvc, const tBT_UUID* p_uuid, UINT8 attr_type) {
  if (attr_type == BTA_GATTC_ATTR_TYPE_INCL_SRVC) return 0;
  // The new attribute is not linked in yet when this runs, so the first with a UUID gets 0 and the
  // second gets 1. Descriptors start counting after p_cur_char, so the same descriptor UUID under
  // two characteristics is 0 in both.
  const tBTA_GATTC_CACHE_ATTR* p = p_srvc->p_attr;
  if (attr_type == BTA_GATTC_ATTR_TYPE_CHAR_DESCR_ATTR)
    p = p_srvc->p_cur_char != nullptr ? p_srvc->p_cur_char->p_next : p_srvc->p_attr;
  UINT8 n = 0;
  for (; p != nullptr; p = p->p_next)
    if (AttrUuidEquals(p, p_uuid)) ++n;
  return n;
}

// Appends an attribute to the service added last, so the order of calls decides ownership: service
// first, then each characteristic directly followed by its descriptors. A failed allocation
// returns before anything is linked.
tBTA_GATT_STATUS bta_gattc_add_attr_to_cache(tBTA_GATTC_SERV* p_srcb, UINT16 handle, const tBT_UUID* p_uuid,
                                             UINT8 property, UINT8 type) {
  if (p_srcb->p_cur_srvc == nullptr) {
    APPL_TRACE_ERROR("Illegal action to add char/descr/incl srvc before adding a service!");
    return BTA_GATT_WRONG_STATE;
  }
  UINT8 uuid_bytes[BTA_UUID_LEN_128];
  const UINT16 uuid_len = StoreUuid(p_uuid, uuid_bytes);
  const UINT16 len = AttrRecSize(uuid_len);
  APPL_TRACE_DEBUG("bta_gattc_add_attr_to_cache: Add a [%s] into Service", type < 3 ? kAttrTypeLetter[type] : "?");
  if (p_srcb->free_byte < len && bta_gattc_alloc_cache_buf(p_srcb) != BTA_GATT_OK) return BTA_GATT_NO_RESOURCES;
  auto* p_attr = reinterpret_cast<tBTA_GATTC_CACHE_ATTR*>(p_srcb->p_free);
  std::memset(p_attr, 0, sizeof(*p_attr));
  // The UUID bytes follow the record in the same allocation and need no freeing of their own.
  p_attr->p_uuid = reinterpret_cast<UINT8*>(p_attr + 1);
  std::memcpy(p_attr->p_uuid, uuid_bytes, uuid_len);
  p_attr->uuid_len = uuid_len;
  p_attr->attr_handle = handle;
  p_attr->property = property;
  p_attr->attr_type = type;
  // Instances are counted with the UUID as stored, not as passed in: a 32-bit UUID has become a
  // 128-bit one by now and has to be compared in that form.
  tBT_UUID stored;
  bta_gattc_pack_attr_uuid(p_attr, &stored);
  p_attr->inst_id = AttrInstance(p_srcb->p_cur_srvc, &stored, type);
  p_srcb->p_free += len;
  p_srcb->free_byte = static_cast<UINT16>(p_srcb->free_byte - len);
  tBTA_GATTC_CACHE* p_srvc = p_srcb->p_cur_srvc;
  if (p_srvc->p_attr == nullptr) {
    // For an included service, property holds the is_primary flag rather than characteristic
    // properties; the included-service queries read it back that way.
    p_srvc->p_attr = p_attr;
  } else {
    p_srvc->p_last_attr->p_next = p_attr;
  }
  p_srvc->p_last_attr = p_attr;
  // Later descriptors count their instances from here, so only a characteristic moves p_cur_char.
  if (type == BTA_GATTC_ATTR_TYPE_CHAR_ATTR) p_srvc->p_cur_char = p_attr;
  return BTA_GATT_OK;
}

// ----- Explore list ---------------------------------------------------------------------------------

tBTA_GATT_STATUS bta_gattc_add_srvc_to_list(tBTA_GATTC_SERV* p_srcb, UINT16 s_handle, UINT16 e_handle,
                                            const tBT_UUID* p_uuid, BOOLEAN is_primary) {
  // The list has two parts: services fill indexes 0 to total_srvc - 1, and the characteristics of
  // the service being explored follow from total_srvc on. A service may be appended only while
  // that second part is not in use, because it takes the slot where the characteristics begin.
  if (p_srcb->p_srvc_list == nullptr || p_srcb->total_srvc >= BTA_GATTC_MAX_CACHE_CHAR) {
    APPL_TRACE_ERROR("service not added, no resources or wrong state");
    return BTA_GATT_DB_FULL;
  }
  tBTA_GATTC_ATTR_REC* p_rec = p_srcb->p_srvc_list + p_srcb->total_srvc;
  std::memset(p_rec, 0, sizeof(*p_rec));
  p_rec->s_handle = s_handle;
  p_rec->e_handle = e_handle;
  p_rec->is_primary = is_primary;
  CopyUuid(&p_rec->uuid, p_uuid);
  // Counts the earlier services with the same UUID, so a second service 0x180F gets instance 1.
  UINT8 inst = 0;
  for (UINT8 i = 0; i < p_srcb->total_srvc; ++i)
    if (bta_gattc_uuid_compare(&p_srcb->p_srvc_list[i].uuid, &p_rec->uuid, TRUE)) ++inst;
  p_rec->srvc_inst_id = inst;
  ++p_srcb->total_srvc;
  APPL_TRACE_DEBUG("bta_gattc_add_srvc_to_list handle = %d, service type = 0x%04x", s_handle, p_uuid->uu.uuid16);
  return BTA_GATT_OK;
}

tBTA_GATT_STATUS bta_gattc_add_char_to_list(tBTA_GATTC_SERV* p_srcb, UINT16 decl_handle, UINT16 value_handle,
                                            const tBT_UUID* p_uuid, UINT8 property) {
  if (p_srcb->p_srvc_list == nullptr) {
    APPL_TRACE_ERROR("No service available, unexpected char discovery result");
    return BTA_GATT_ERROR;
  }
  // cur_srvc_idx must name a listed service, since its end handle is read below.
  if (p_srcb->cur_srvc_idx >= p_srcb->total_srvc) {
    APPL_TRACE_ERROR("char not added, no resources");
    return BTA_GATT_DB_FULL;
  }
  // The characteristic before ends where this one's declaration starts, whether or not this one
  // finds room: its descriptor search must not take the characteristics left out for descriptors.
  if (p_srcb->total_char > 0 && p_srcb->next_avail_idx > 0) {
    // A value at handle 4 in a service ending at 20 first gets the end 20. When the next
    // declaration arrives at 7, that end drops to 6. The total_char test above keeps this from
    // shortening a service record when the first characteristic comes in.
    UINT16& prev_end = p_srcb->p_srvc_list[p_srcb->next_avail_idx - 1].e_handle;
    prev_end = std::min(prev_end, static_cast<UINT16>(decl_handle - 1));
  }
  if (p_srcb->next_avail_idx >= BTA_GATTC_MAX_CACHE_CHAR) {
    APPL_TRACE_ERROR("char not added, no resources");
    return BTA_GATT_DB_FULL;
  }
  tBTA_GATTC_ATTR_REC* p_rec = p_srcb->p_srvc_list + p_srcb->next_avail_idx;
  std::memset(p_rec, 0, sizeof(*p_rec));
  p_rec->s_handle = value_handle;
  // Provisional end: the service's own. It stays for the last characteristic and is shortened when
  // another one follows.
  p_rec->e_handle = p_srcb->p_srvc_list[p_srcb->cur_srvc_idx].e_handle;
  p_rec->property = property;
  CopyUuid(&p_rec->uuid, p_uuid);
  ++p_srcb->next_avail_idx;
  ++p_srcb->total_char;
  return BTA_GATT_OK;
}

// An included service whose range is already in the list is not explored again.
BOOLEAN bta_gattc_srvc_in_list(tBTA_GATTC_SERV* p_srcb, UINT16 s_handle, UINT16 e_handle) {
  // A zero handle is reported as already listed, so the caller does not add the range to the
  // explore list.
  if (s_handle == 0 || e_handle == 0) {
    APPL_TRACE_ERROR("invalid included service handle: [0x%04x ~ 0x%04x]", s_handle, e_handle);
    return TRUE;
  }
  for (UINT8 i = 0; i < p_srcb->total_srvc && p_srcb->p_srvc_list != nullptr; ++i) {
    const tBTA_GATTC_ATTR_REC& r = p_srcb->p_srvc_list[i];
    // One equal end is enough; the ranges need not agree at both.
    if (r.s_handle == s_handle || r.e_handle == e_handle) return TRUE;
  }
  return FALSE;
}

void TraceExploreList(tBTA_GATTC_SERV* p_srcb, UINT8 from, UINT8 count) {
  if (p_srcb->p_srvc_list == nullptr) return;
  APPL_TRACE_ERROR("<================Start Explore Queue =============>");
  for (UINT8 i = from; i < from + count && i < BTA_GATTC_MAX_CACHE_CHAR; ++i) {
    const tBTA_GATTC_ATTR_REC& r = p_srcb->p_srvc_list[i];
    APPL_TRACE_ERROR("\t rec[%d] uuid[0x%04x] s_handle[%d] e_handle[%d] is_primary[%d]", i, r.uuid.uu.uuid16,
                     r.s_handle, r.e_handle, r.is_primary);
  }
  APPL_TRACE_ERROR("<================ End Explore Queue =============>");
}

void TraceCache(tBTA_GATTC_SERV* p_srcb) {
  // Returns early at low trace levels, so the walk over the whole cache is skipped when its output
  // would not be shown.
  if (appl_trace_level < BT_TRACE_LEVEL_ERROR) return;
  APPL_TRACE_ERROR("<================Start Server Cache =============>");
  int i = 0;
  for (tBTA_GATTC_CACHE* p = p_srcb->p_srvc_cache; p != nullptr; p = p->p_next, ++i) {
    const tBT_UUID& u = p->service_uuid.id.uuid;
    APPL_TRACE_ERROR("Service[%d]: handle[%d ~ %d] %s[0x%04x] inst[%d]", i, p->s_handle, p->e_handle,
                     u.len == BTA_UUID_LEN_16 ? "uuid16" : "uuid128", u.uu.uuid16, p->service_uuid.id.inst_id);
    if (u.len == BTA_UUID_LEN_128) {
      const UINT8* b = u.uu.uuid128;
      APPL_TRACE_ERROR("full UUID128(1-6) %02x %02x %02x %02x %02x %02x", b[0], b[1], b[2], b[3], b[4], b[5]);
      APPL_TRACE_ERROR("full UUID128(7-12) %02x %02x %02x %02x %02x %02x", b[6], b[7], b[8], b[9], b[10], b[11]);
      APPL_TRACE_ERROR("full UUID128(13-16) %02x %02x %02x %02x", b[12], b[13], b[14], b[15]);
    }
    int j = 0;
    for (tBTA_GATTC_CACHE_ATTR* a = p->p_attr; a != nullptr; a = a->p_next, ++j) {
      // The two lowest UUID bytes: the whole UUID for a 16-bit one, only the start of the stored
      // bytes for a 128-bit one.
      const UINT16 u16 = static_cast<UINT16>(a->p_uuid[0] | (a->p_uuid[1] << 8));
      APPL_TRACE_ERROR("\t Attr[0x%04x] handle[%d] uuid[0x%04x] inst[%d] type[%s] prop[0x%1x]", j, a->attr_handle,
                       u16, a->inst_id, a->attr_type < 3 ? kAttrTypeLetter[a->attr_type] : "?", a->property);
    }
  }
  APPL_TRACE_ERROR("<================End Server Cache =============>");
  APPL_TRACE_ERROR(" ");
}

// ----- Discovery steps ------------------------------------------------------------------------------

void bta_gattc_explore_srvc(UINT16 conn_id, tBTA_GATTC_SERV* p_srcb);
// The discovery steps form a loop: a service's included services, then its characteristics, then
// the descriptors of each characteristic, then the next service. Normally a step hands over to
// GATT and bta_gattc_disc_cmpl_cback picks up the next one. When a step cannot be started, its
// completion function is called directly so that the loop goes on.
void bta_gattc_char_dscpt_disc_cmpl(UINT16 conn_id, tBTA_GATTC_SERV* p_srcb);
void bta_gattc_incl_srvc_disc_cmpl(UINT16 conn_id, tBTA_GATTC_SERV* p_srcb);

tBTA_GATT_STATUS bta_gattc_discover_procedure(UINT16 conn_id, UINT8 disc_type, UINT16 s_handle, UINT16 e_handle) {
  APPL_TRACE_DEBUG("discover range [%d ~ %d]", s_handle, e_handle);
  // An empty range is a refusal, which the exploring steps treat as "nothing found". A
  // characteristic value at handle 6 that also ends at 6 asks for descriptors in 7 to 6 and gets
  // none this way.
  if (s_handle > e_handle || s_handle == 0) return BTA_GATT_FAIL;
  tGATT_DISC_REQ param;
  std::memset(&param, 0, sizeof(param));
  param.s_handle = s_handle;
  param.e_handle = e_handle;
  return GATTC_Discover(conn_id, disc_type, &param);
}

void bta_gattc_sdp_callback(UINT16 sdp_status);

tBTA_GATT_STATUS bta_gattc_sdp_service_disc(UINT16 conn_id, tBTA_GATTC_SERV* p_srcb) {
  // One SDP database at a time: a second BR/EDR discovery is refused rather than replacing it.
  if (bta_gattc_cb.p_sdp_db != nullptr) return BTA_GATT_FAIL;
  auto* p_db = static_cast<tSDP_DISCOVERY_DB*>(GKI_getbuf(BTA_GATTC_SDP_DB_SIZE));
  if (p_db == nullptr) return BTA_GATT_NO_RESOURCES;
  tBT_UUID uuid{};
  uuid.len = BTA_UUID_LEN_16;
  uuid.uu.uuid16 = kUuidProtocolAtt;
  // The service class list yields the service's UUID; the protocol list yields its handle range,
  // as parameters of the ATT entry.
  const UINT16 attrs[] = {kAttrServiceClassIdList, kAttrProtocolDescList};
  if (!SDP_InitDiscoveryDb(p_db, BTA_GATTC_SDP_DB_SIZE, 1, &uuid, 2, attrs) ||
      !SDP_ServiceSearchAttributeRequest(p_srcb->server_bda, p_db, bta_gattc_sdp_callback)) {
    GKI_freebuf(p_db);
    return BTA_GATT_FAIL;
  }
  // Set only once the request is accepted, so a refused one leaves no trace. A non-null p_sdp_db
  // also marks a search as running. The callback returns at once while it is null, so it must not
  // run before this line.
  bta_gattc_cb.p_sdp_db = p_db;
  bta_gattc_cb.sdp_conn_id = conn_id;
  return BTA_GATT_OK;
}

void bta_gattc_sdp_callback(UINT16 sdp_status) {
  tSDP_DISCOVERY_DB* p_db = bta_gattc_cb.p_sdp_db;
  // The callback takes the database over and frees it below on each path. Clearing the global
  // first also allows another SDP discovery to start.
  bta_gattc_cb.p_sdp_db = nullptr;
  if (p_db == nullptr) return;
  const UINT16 conn_id = bta_gattc_cb.sdp_conn_id;
  tBTA_GATTC_CLCB* p_clcb = bta_gattc_find_clcb_by_conn_id(conn_id);
  tBTA_GATTC_SERV* p_srcb = p_clcb != nullptr ? p_clcb->p_srcb : nullptr;
  // The connection may have ended during the search; the results are then dropped, but the
  // database is still freed.
  if (p_srcb == nullptr) {
    APPL_TRACE_ERROR("GATT service discovery is done on unknown connection");
  } else if (sdp_status == SDP_SUCCESS || sdp_status == SDP_DB_FULL) {
    // A full database is used as far as it goes: the records that fitted are listed, and the rest
    // are left out.
    for (tSDP_DISC_REC* p_rec = p_db->first_rec(); p_rec != nullptr; p_rec = p_rec->next()) {
      tBT_UUID service_uuid{};
      tSDP_PROTOCOL_ELEM pe{};
      if (!SDP_FindServiceUUIDInRec(p_rec, &service_uuid) ||
          !SDP_FindProtocolListElemInRec(p_rec, kUuidProtocolAtt, &pe))
        continue;
      // The ATT entry's parameters are the first and last handle of the service. A missing one
      // reads as 0 and the record is skipped below.
      const UINT16 start = pe.num_params >= 1 ? pe.params[0] : 0;
      const UINT16 end = pe.num_params >= 2 ? pe.params[1] : 0;
      APPL_TRACE_EVENT("Found ATT service [0x%04x] handle[0x%04x ~ 0x%04x]", service_uuid.uu.uuid16, start, end);
      if (start == 0 || end == 0) {
        APPL_TRACE_ERROR("invalid start_handle = %d end_handle = %d", start, end);
        continue;
      }
      // SDP carries 128-bit UUIDs most significant byte first; the cache keeps them the other way.
      if (service_uuid.len == BTA_UUID_LEN_128) {
        tBT_UUID swapped = service_uuid;
        for (int i = 0; i < BTA_UUID_LEN_128; ++i) swapped.uu.uuid128[i] = service_uuid.uu.uuid128[BTA_UUID_LEN_128 - 1 - i];
        service_uuid = swapped;
      }
      // A service that does not fit in the list is passed over, and the remaining records are
      // still tried.
      bta_gattc_add_srvc_to_list(p_srcb, start, end, &service_uuid, TRUE);
    }
  }
  GKI_freebuf(p_db);
  if (p_srcb == nullptr) return;
  if (sdp_status == SDP_SUCCESS || sdp_status == SDP_DB_FULL) {
    // SDP delivers all services in one go, so exploring starts here directly. Over LE the same
    // step follows from the completion callback of the primary service search.
    bta_gattc_explore_srvc(conn_id, p_srcb);
  } else {
    // The search failed: discovery ends as a failed GATT step does.
    bta_gattc_disc_cmpl_cback(conn_id, GATT_DISC_SRVC_ALL, BTA_GATT_FAIL);
  }
}

tBTA_GATT_STATUS bta_gattc_discover_pri_service(tBTA_GATTC_CLCB* p_clcb, tBTA_GATTC_SERV* p_srcb) {
  if (!p_clcb->in_use) return BTA_GATT_FAIL;
  // Over LE one GATT request covers the whole handle range. BR/EDR asks SDP instead, and its
  // answer comes through bta_gattc_sdp_callback.
  if (IsLe(p_clcb)) return bta_gattc_discover_procedure(p_clcb->bta_conn_id, GATT_DISC_SRVC_ALL, 1, 0xFFFF);
  return bta_gattc_sdp_service_disc(p_clcb->bta_conn_id, p_srcb);
}

void bta_gattc_start_disc_char_dscp(UINT16 conn_id, tBTA_GATTC_SERV* p_srcb) {
  APPL_TRACE_DEBUG("starting discover characteristics descriptor");
  const tBTA_GATTC_ATTR_REC& r = p_srcb->p_srvc_list[p_srcb->cur_char_idx];
  const UINT16 s = static_cast<UINT16>(r.s_handle + 1);
  // Descriptors can start right after the value handle. At 0xFFFF the next handle would wrap to 0,
  // so the search is skipped and counts as finished.
  if (r.s_handle == 0xFFFF || bta_gattc_discover_procedure(conn_id, GATT_DISC_CHAR_DSCPT, s, r.e_handle) != 0)
    bta_gattc_char_dscpt_disc_cmpl(conn_id, p_srcb);
}

// The characteristic at cur_char_idx goes into the cache and its descriptors are discovered.
void bta_gattc_explore_char(UINT16 conn_id, tBTA_GATTC_SERV* p_srcb) {
  const tBTA_GATTC_ATTR_REC& r = p_srcb->p_srvc_list[p_srcb->cur_char_idx];
  // The characteristic must enter the cache before its descriptors are searched: they are appended
  // behind it as they arrive, and their instances are counted from it.
  bta_gattc_add_attr_to_cache(p_srcb, r.s_handle, &r.uuid, r.property, BTA_GATTC_ATTR_TYPE_CHAR_ATTR);
  bta_gattc_start_disc_char_dscp(conn_id, p_srcb);
}

void bta_gattc_next_srvc(UINT16 conn_id, tBTA_GATTC_SERV* p_srcb) {
  // Included services appended while exploring get their turn too, because bta_gattc_explore_srvc
  // compares the index with the grown total_srvc.
  ++p_srcb->cur_srvc_idx;
  bta_gattc_explore_srvc(conn_id, p_srcb);
}

void bta_gattc_char_disc_cmpl(UINT16 conn_id, tBTA_GATTC_SERV* p_srcb) {
  TraceExploreList(p_srcb, p_srcb->cur_char_idx, p_srcb->total_char);
  // total_char is now the number of characteristics still to explore, starting at cur_char_idx. A
  // service with none is finished at once.
  if (p_srcb->total_char > 0) {
    bta_gattc_explore_char(conn_id, p_srcb);
  } else {
    bta_gattc_next_srvc(conn_id, p_srcb);
  }
}

void bta_gattc_char_dscpt_disc_cmpl(UINT16 conn_id, tBTA_GATTC_SERV* p_srcb) {
  // Counts off the characteristic just finished. With three found, total_char goes 3, 2, 1, 0
  // while cur_char_idx moves on twice. The test keeps the unsigned count from wrapping below 0.
  if (p_srcb->total_char > 0) --p_srcb->total_char;
  if (p_srcb->total_char == 0) {
    APPL_TRACE_DEBUG("all char has been explored");
    bta_gattc_next_srvc(conn_id, p_srcb);
    return;
  }
  ++p_srcb->cur_char_idx;
  bta_gattc_explore_char(conn_id, p_srcb);
}

// The included services are in: the characteristics of the service come next. A step GATT
// refuses counts as done, so exploring goes on and discovery ends.
void bta_gattc_incl_srvc_disc_cmpl(UINT16 conn_id, tBTA_GATTC_SERV* p_srcb) {
  // Set again because included services may have been appended since bta_gattc_explore_srvc set
  // it: with 5 services and 2 more found, characteristics start at index 7 and not 5, where they
  // would overwrite the new services.
  p_srcb->cur_char_idx = p_srcb->next_avail_idx = p_srcb->total_srvc;
  p_srcb->total_char = 0;
  const tBTA_GATTC_ATTR_REC& r = p_srcb->p_srvc_list[p_srcb->cur_srvc_idx];
  if (bta_gattc_discover_procedure(conn_id, GATT_DISC_CHAR, r.s_handle, r.e_handle) != 0)
    bta_gattc_char_disc_cmpl(conn_id, p_srcb);
}

// Puts the service at cur_srvc_idx into the cache and starts its first discovery step. When the
// list is used up, or the service could not be stored, it moves on to saving.
void bta_gattc_explore_srvc(UINT16 conn_id, tBTA_GATTC_SERV* p_srcb) {
  tBTA_GATTC_CLCB* p_clcb = bta_gattc_find_clcb_by_conn_id(conn_id);
  if (p_clcb == nullptr) {
    APPL_TRACE_ERROR("unknown connection ID");
    return;
  }
  APPL_TRACE_DEBUG("Start service discovery: srvc_idx = %d", p_srcb->cur_srvc_idx);
  p_srcb->next_avail_idx = p_srcb->cur_char_idx = p_srcb->total_srvc;
  if (p_srcb->p_srvc_list != nullptr && p_srcb->cur_srvc_idx < p_srcb->total_srvc) {
    // A copy rather than a reference, since bta_gattc_add_srvc_to_cache may free the list that
    // holds the record.
    const tBTA_GATTC_ATTR_REC r = p_srcb->p_srvc_list[p_srcb->cur_srvc_idx];
    if (bta_gattc_add_srvc_to_cache(p_srcb, r.s_handle, r.e_handle, &r.uuid, r.is_primary, r.srvc_inst_id) ==
        BTA_GATT_OK) {
      if (bta_gattc_discover_procedure(conn_id, GATT_DISC_INC_SRVC, r.s_handle, r.e_handle) != 0)
        bta_gattc_incl_srvc_disc_cmpl(conn_id, p_srcb);
      return;
    }
  }
  APPL_TRACE_ERROR("No More Service found");
  TraceCache(p_srcb);
  // The state tells bta_gattc_ci_open, which answers both kinds of open, that this one is for
  // writing; TRUE says the same to the call-out. The blocks stay in the discovery state until
  // bta_gattc_end_saving.
  p_srcb->state = BTA_GATTC_SERV_SAVE;
  bta_gattc_co.bta_gattc_co_cache_open(p_srcb->server_bda, BTA_GATTC_CI_CACHE_OPEN_EVT, conn_id, TRUE);
}

// ----- Saving and loading ---------------------------------------------------------------------------

// The record numbered `index` (a service, then its attributes, then the next service), or false.
bool NvRecord(tBTA_GATTC_SERV* p_srcb, UINT16 index, tBTA_GATTC_NV_ATTR* p_out) {
  // Counts from the start of the cache on each call. For a service with two attributes followed by
  // another service, index 0 is the first service, 1 and 2 are its attributes and 3 is the second
  // service.
  UINT16 n = 0;
  for (const tBTA_GATTC_CACHE* p = p_srcb->p_srvc_cache; p != nullptr; p = p->p_next) {
    if (n == index) {
      std::memset(p_out, 0, sizeof(*p_out));
      CopyUuid(&p_out->uuid, &p->service_uuid.id.uuid);
      p_out->s_handle = p->s_handle;
      p_out->e_handle = p->e_handle;
      p_out->attr_type = BTA_GATTC_ATTR_TYPE_SRVC;
      p_out->id = p->service_uuid.id.inst_id;
      p_out->is_primary = p->service_uuid.is_primary;
      return true;
    }
    ++n;
    for (const tBTA_GATTC_CACHE_ATTR* a = p->p_attr; a != nullptr; a = a->p_next, ++n) {
      if (n != index) continue;
      std::memset(p_out, 0, sizeof(*p_out));
      tBT_UUID u;
      bta_gattc_pack_attr_uuid(a, &u);
      CopyUuid(&p_out->uuid, &u);
      // No instance is stored for an attribute. bta_gattc_rebuild_cache adds the records back in
      // the same order, and AttrInstance works the number out again.
      p_out->s_handle = a->attr_handle;
      p_out->attr_type = a->attr_type;
      p_out->prop = a->property;
      return true;
    }
  }
  return false;
}

// The next batch of up to 10 records; false when nothing is left.
bool bta_gattc_cache_save(tBTA_GATTC_SERV* p_srcb, UINT16 conn_id) {
  tBTA_GATTC_NV_ATTR batch[BTA_GATTC_NV_LOAD_MAX];
  UINT16 n = 0;
  while (n < BTA_GATTC_NV_LOAD_MAX && NvRecord(p_srcb, static_cast<UINT16>(p_srcb->attr_index + n), &batch[n])) ++n;
  // Nothing left to save. A cache of 23 records goes out as 10, 10 and 3, and the fourth call ends
  // here.
  if (n == 0) return false;
  const UINT16 first = p_srcb->attr_index;
  p_srcb->attr_index = static_cast<UINT16>(p_srcb->attr_index + n);
  // The batch lies on this stack, so the call-out has to take what it needs before it returns. The
  // reply event leads to the next batch.
  bta_gattc_co.bta_gattc_co_cache_save(p_srcb->server_bda, BTA_GATTC_CI_CACHE_SAVE_EVT, n, batch, first, conn_id);
  return true;
}

// Ends discovery for all blocks of the server. Their status is left as it is, so a block marked by
// bta_gattc_restart_discover still counts as failed, while the others finish with the OK set at
// the start.
void bta_gattc_end_saving(tBTA_GATTC_SERV* p_srcb, UINT16 close_conn_id) {
  p_srcb->attr_index = 0;
  bta_gattc_co.bta_gattc_co_cache_close(p_srcb->server_bda, close_conn_id);
  for (tBTA_GATTC_CLCB& c : bta_gattc_cb.clcb)
    if (c.in_use && c.p_srcb == p_srcb) RunOnBlock(&c, BTA_GATTC_DISCOVER_CMPL_EVT);
}

void bta_gattc_rebuild_cache(tBTA_GATTC_SERV* p_srcb, UINT16 num_attr, const tBTA_GATTC_NV_ATTR* p_attr,
                             UINT16 attr_index) {
  APPL_TRACE_ERROR("bta_gattc_rebuild_cache");
  // Only the first batch clears the old cache. Later batches append, and the attributes of one
  // service may be split between two batches because p_cur_srvc is kept in between.
  if (attr_index == 0) {
    bta_gattc_free_cache_buffers(p_srcb);
    if (bta_gattc_alloc_cache_buf(p_srcb) != BTA_GATT_OK) {
      APPL_TRACE_ERROR("allocate cache buffer failed, no resources");
      return;
    }
  }
  for (UINT16 i = 0; i < num_attr; ++i) {
    const tBTA_GATTC_NV_ATTR& r = p_attr[i];
    // Only 16- and 128-bit UUIDs are stored; anything else is a damaged record.
    if (r.uuid.len != BTA_UUID_LEN_16 && r.uuid.len != BTA_UUID_LEN_128) continue;
    // Types 0 to 2 are attributes and 3 is a service; other values are ignored. An attribute that
    // comes before any service is refused by bta_gattc_add_attr_to_cache.
    if (r.attr_type <= BTA_GATTC_ATTR_TYPE_CHAR_DESCR_ATTR) {
      bta_gattc_add_attr_to_cache(p_srcb, r.s_handle, &r.uuid, r.prop, r.attr_type);
    } else if (r.attr_type == BTA_GATTC_ATTR_TYPE_SRVC) {
      bta_gattc_add_srvc_to_cache(p_srcb, r.s_handle, r.e_handle, &r.uuid, r.is_primary, r.id);
    }
  }
}

// ----- Queries --------------------------------------------------------------------------------------

bool AttrIdEquals(const tBTA_GATTC_CACHE_ATTR* p_attr, const tBTA_GATT_ID* p_id) {
  // The instance is compared first because it is cheap; the UUID has to be unpacked before it can
  // be compared.
  return p_attr->inst_id == p_id->inst_id && AttrUuidEquals(p_attr, &p_id->uuid);
}

void AttrId(const tBTA_GATTC_CACHE_ATTR* p_attr, tBTA_GATT_ID* p_id) {
  std::memset(p_id, 0, sizeof(*p_id));
  bta_gattc_pack_attr_uuid(p_attr, &p_id->uuid);
  p_id->inst_id = p_attr->inst_id;
}

tBTA_GATT_STATUS bta_gattc_query_cache(UINT16 conn_id, UINT8 kind, const tBTA_GATT_SRVC_ID* p_srvc_id,
                                       const tBTA_GATT_ID* p_start, const tBTA_GATT_ID* p_descr_start,
                                       const tBT_UUID* p_cond, tBTA_GATT_ID* p_output, UINT8* p_property) {
  // The queries run in the caller's thread, so the lock is held until return to keep the cache
  // from being changed or freed during the walk.
  GkiStackLock lock;
  tBTA_GATTC_CLCB* p_clcb = bta_gattc_find_clcb_by_conn_id(conn_id);
  if (p_clcb == nullptr) {
    APPL_TRACE_ERROR("Unknown conn ID: %d", conn_id);
    return BTA_GATT_ILLEGAL_PARAMETER;
  }
  if (p_clcb->state != BTA_GATTC_CONN_ST) {
    APPL_TRACE_ERROR("server cache not available, CLCB state = %d", p_clcb->state);
    // Busy during discovery, when asking again later can succeed; a plain failure in the other
    // states.
    return p_clcb->state == BTA_GATTC_DISCOVER_ST ? BTA_GATT_BUSY : BTA_GATT_FAIL;
  }
  tBTA_GATTC_SERV* p_srcb = p_clcb->p_srcb;
  // The explore list exists only while a cache is being built, so a list still present means the
  // cache is not complete yet.
  if (p_srcb == nullptr || p_srcb->p_srvc_cache == nullptr || p_srcb->p_srvc_list != nullptr) {
    APPL_TRACE_ERROR("No server cache available");
    return BTA_GATT_FAIL;
  }
  const tBTA_GATTC_CACHE* p_srvc = p_srcb->p_srvc_cache;
  while (p_srvc != nullptr && !bta_gattc_srvcid_compare(&p_srvc->service_uuid, p_srvc_id)) p_srvc = p_srvc->p_next;
  if (p_srvc == nullptr) {
    APPL_TRACE_ERROR("In the given service, can not find matching record");
    return BTA_GATT_FAIL;
  }
  APPL_TRACE_DEBUG("found matching service [0x%04x], inst[%d]", p_srvc->service_uuid.id.uuid.uu.uuid16,
                   p_srvc->service_uuid.id.inst_id);
  // Two markers to get past before a result counts: the start attribute and, for the next
  // descriptor, the start descriptor. A null start counts as already passed, so the "first"
  // queries begin at the top.
  bool start_passed = p_start == nullptr;
  bool descr_passed = p_descr_start == nullptr;
  for (const tBTA_GATTC_CACHE_ATTR* a = p_srvc->p_attr; a != nullptr; a = a->p_next) {
    APPL_TRACE_DEBUG("\t Attr[%d] handle[0x%04x] uuid[0x%04x] inst[%d] type[%d]", 0, a->attr_handle,
                     static_cast<UINT16>(a->p_uuid[0] | (a->p_uuid[1] << 8)), a->inst_id, a->attr_type);
    if (!start_passed) {
      // The type is checked along with the id because different kinds may share UUID and instance.
      // A descriptor query starts from a characteristic, hence the second case.
      if (AttrIdEquals(a, p_start) &&
          (a->attr_type == kind || (kind == kQueryDescr && a->attr_type == BTA_GATTC_ATTR_TYPE_CHAR_ATTR)))
        start_passed = true;
      continue;
    }
    tBT_UUID u;
    bta_gattc_pack_attr_uuid(a, &u);
    if (kind == kQueryDescr) {
      // The descriptors of a characteristic directly follow it, so the first attribute of another
      // kind ends the search. Going on would return descriptors of the next characteristic.
      if (a->attr_type != BTA_GATTC_ATTR_TYPE_CHAR_DESCR_ATTR) break;
      if (!descr_passed) {
        if (AttrIdEquals(a, p_descr_start)) descr_passed = true;
        // Skips up to and including the start descriptor, so that the query returns the one after
        // it.
        continue;
      }
    } else if (a->attr_type != kind) {
      continue;
    }
    if (!bta_gattc_uuid_compare(p_cond, &u, FALSE)) continue;
    APPL_TRACE_DEBUG("found char handle mapping characteristic");
    // The output is written only on a match; a failed query leaves the caller's result as it was.
    AttrId(a, p_output);
    if (p_property != nullptr) *p_property = a->property;
    return BTA_GATT_OK;
  }
  APPL_TRACE_ERROR("In the given service, can not find matching record");
  return BTA_GATT_FAIL;
}

}  // namespace

// ----- Actions ----------------------------------------------------------------------------------------

void bta_gattc_free_cache(tBTA_GATTC_SERV* p_srcb) {
  bta_gattc_free_cache_buffers(p_srcb);
  bta_gattc_free_srvc_list(p_srcb);
}

void bta_gattc_start_discover(tBTA_GATTC_CLCB* p_clcb, tBTA_GATTC_DATA*) {
  tBTA_GATTC_SERV* p_srcb = p_clcb->p_srcb;
  if (p_srcb == nullptr) {
    APPL_TRACE_ERROR("unknown device, can not start discovery");
    return;
  }
  APPL_TRACE_DEBUG("bta_gattc_start_discover conn_id=%d p_clcb->p_srcb->state = %d", p_clcb->bta_conn_id,
                   p_srcb->state);
  // Discovery starts now if the record asks for it, or if it is idle and the block holds no
  // command. BTA_GATTC_REQ_WAITING lets a postponed discovery start even though a command is held.
  const bool now = p_srcb->state == BTA_GATTC_SERV_DISC ||
                   (p_srcb->state == BTA_GATTC_SERV_IDLE &&
                    (p_clcb->p_q_cmd == nullptr || p_clcb->auto_update == BTA_GATTC_REQ_WAITING));
  if (!now) {
    // Postponed: bta_gattc_disc_cmpl sees this mark when it runs and starts the discovery then. On
    // an idle record the block goes back to the connected state, as nothing is running.
    p_clcb->auto_update = BTA_GATTC_DISC_WAITING;
    if (p_srcb->state == BTA_GATTC_SERV_IDLE) p_clcb->state = BTA_GATTC_CONN_ST;
    return;
  }
  p_clcb->auto_update = BTA_GATTC_NO_SCHEDULE;
  p_srcb->srvc_hdl_chg = FALSE;
  p_srcb->update_count = 0;
  p_srcb->state = BTA_GATTC_SERV_DISC_ACT;
  // Connection parameter updates are held off during an LE discovery; bta_gattc_disc_cmpl allows
  // them again, so each way out has to pass through it.
  if (IsLe(p_clcb)) L2CA_EnableUpdateBleConnParams(p_clcb->bda, FALSE);
  // Must come before the first request, because bta_gattc_disc_res_cback drops results for a block
  // that is not in the discovery state.
  bta_gattc_set_discover_st(p_srcb);
  tBTA_GATT_STATUS status = bta_gattc_init_cache(p_srcb);
  if (status == BTA_GATT_OK) status = bta_gattc_discover_pri_service(p_clcb, p_srcb);
  if (status != BTA_GATT_OK) {
    APPL_TRACE_ERROR("discovery on server failed");
    // Nothing is running, so completion is forced here. Otherwise the blocks would stay in the
    // discovery state.
    bta_gattc_reset_discover_st(p_srcb, status);
  } else {
    // Marks the block whose connection carries the discovery. If it closes, bta_gattc_disc_close
    // has to end discovery for the others too.
    p_clcb->disc_active = TRUE;
  }
}

void bta_gattc_disc_cmpl(tBTA_GATTC_CLCB* p_clcb, tBTA_GATTC_DATA*) {
  APPL_TRACE_DEBUG("bta_gattc_disc_cmpl conn_id=%d", p_clcb->bta_conn_id);
  tBTA_GATTC_SERV* p_srcb = p_clcb->p_srcb;
  if (IsLe(p_clcb)) L2CA_EnableUpdateBleConnParams(p_clcb->bda, TRUE);
  p_srcb->state = BTA_GATTC_SERV_IDLE;
  p_clcb->disc_active = FALSE;
  // A failed or restarted discovery leaves a partial cache, so both the memory copy and the
  // application's stored copy are dropped.
  if (p_clcb->status != BTA_GATT_OK) {
    bta_gattc_free_cache_buffers(p_srcb);
    bta_gattc_co.bta_gattc_co_cache_reset(p_srcb->server_bda);
  }
  // Freeing the list also opens the cache to queries, which refuse while it exists.
  bta_gattc_free_srvc_list(p_srcb);
  if (p_clcb->auto_update == BTA_GATTC_DISC_WAITING) {
    // The changed mark lets bta_gattc_start_discover go ahead despite a held command. That command
    // stays held and runs after the new discovery, against the new cache.
    p_clcb->auto_update = BTA_GATTC_REQ_WAITING;
    RunOnBlock(p_clcb, BTA_GATTC_INT_DISCOVER_EVT);
    return;
  }
  if (p_clcb->p_q_cmd != nullptr) {
    // The held command runs as if it had just arrived; it is freed unless it was held again.
    tBTA_GATTC_DATA* p_q_cmd = p_clcb->p_q_cmd;
    // The slot is emptied first, so that the command can be held again while it runs.
    p_clcb->p_q_cmd = nullptr;
    // The keep flag may already be set for the message of an outer run of the state machine. It is
    // saved and cleared so that it speaks only for the held command, then put back below.
    const UINT8 keep_before = p_clcb->flags & BTA_GATTC_CLCB_KEEP_MSG;
    p_clcb->flags &= static_cast<UINT8>(~BTA_GATTC_CLCB_KEEP_MSG);
    bta_gattc_sm_execute(p_clcb, p_q_cmd->hdr.event, p_q_cmd);
    if (!(p_clcb->flags & BTA_GATTC_CLCB_KEEP_MSG)) GKI_freebuf(p_q_cmd);
    p_clcb->flags = static_cast<UINT8>((p_clcb->flags & ~BTA_GATTC_CLCB_KEEP_MSG) | keep_before);
  }
}

void bta_gattc_restart_discover(tBTA_GATTC_CLCB* p_clcb, tBTA_GATTC_DATA*) {
  // The changed status makes the next completion callback end the running discovery as failed, and
  // the waiting mark makes bta_gattc_disc_cmpl start a new one.
  p_clcb->status = BTA_GATT_DISC_RESTART;
  p_clcb->auto_update = BTA_GATTC_DISC_WAITING;
}

void bta_gattc_disc_close(tBTA_GATTC_CLCB* p_clcb, tBTA_GATTC_DATA* p_data) {
  APPL_TRACE_DEBUG("Discovery cancel conn_id=%d", p_clcb->bta_conn_id);
  if (p_clcb->disc_active) {
    // This block's connection carries the discovery, so it ends for all blocks of the server. A
    // block that only waited steps back to the connected state alone, and the discovery goes on.
    bta_gattc_reset_discover_st(p_clcb->p_srcb, BTA_GATT_FAIL);
  } else {
    p_clcb->state = BTA_GATTC_CONN_ST;
  }
  // The completion event may have released the block, so in_use is tested again before the close
  // runs on it.
  if (p_clcb->in_use) bta_gattc_sm_execute(p_clcb, BTA_GATTC_API_CLOSE_EVT, p_data);
}

void bta_gattc_search(tBTA_GATTC_CLCB* p_clcb, tBTA_GATTC_DATA* p_data) {
  APPL_TRACE_DEBUG("bta_gattc_search conn_id=%d", p_clcb->bta_conn_id);
  // Reported when there is no cache to search. With a cache the status is OK even if no service
  // matches.
  tBTA_GATT_STATUS status = BTA_GATT_ERROR;
  tBTA_GATTC_SERV* p_srcb = p_clcb->p_srcb;
  if (p_srcb != nullptr && p_srcb->p_srvc_cache != nullptr) {
    status = BTA_GATT_OK;
    for (tBTA_GATTC_CACHE* p = p_srcb->p_srvc_cache; p != nullptr; p = p->p_next) {
      if (!bta_gattc_uuid_compare(p_data->api_search.p_srvc_uuid, &p->service_uuid.id.uuid, FALSE)) continue;
      APPL_TRACE_DEBUG("found service [0x%04x], inst[%d] handle [%d]", p->service_uuid.id.uuid.uu.uuid16,
                       p->service_uuid.id.inst_id, p->s_handle);
      // The registration is looked up again for each result, as the application's callback may
      // have changed it.
      if (p_clcb->p_rcb == nullptr || p_clcb->p_rcb->p_cback == nullptr) continue;
      tBTA_GATTC cb_data;
      std::memset(&cb_data, 0, sizeof(cb_data));
      cb_data.srvc_res.conn_id = p_clcb->bta_conn_id;
      cb_data.srvc_res.service_uuid = p->service_uuid;
      (*p_clcb->p_rcb->p_cback)(BTA_GATTC_SEARCH_RES_EVT, &cb_data);
    }
  }
  // Sent once after all results, so the application knows that no more will follow.
  if (p_clcb->p_rcb == nullptr || p_clcb->p_rcb->p_cback == nullptr) return;
  tBTA_GATTC cb_data;
  std::memset(&cb_data, 0, sizeof(cb_data));
  cb_data.search_cmpl.status = status;
  cb_data.search_cmpl.conn_id = p_clcb->bta_conn_id;
  (*p_clcb->p_rcb->p_cback)(BTA_GATTC_SEARCH_CMPL_EVT, &cb_data);
}

void bta_gattc_cache_open(tBTA_GATTC_CLCB* p_clcb, tBTA_GATTC_DATA*) {
  // Opens the stored copy for reading; FALSE marks that against the TRUE used for saving. The
  // record must be in the LOAD state when the reply comes, since bta_gattc_ci_open acts only on
  // LOAD and SAVE.
  bta_gattc_set_discover_st(p_clcb->p_srcb);
  APPL_TRACE_DEBUG("bta_gattc_cache_open conn_id=%d", p_clcb->bta_conn_id);
  bta_gattc_co.bta_gattc_co_cache_open(p_clcb->p_srcb->server_bda, BTA_GATTC_CI_CACHE_OPEN_EVT, p_clcb->bta_conn_id,
                                       FALSE);
}

void bta_gattc_ci_open(tBTA_GATTC_CLCB* p_clcb, tBTA_GATTC_DATA* p_data) {
  tBTA_GATTC_SERV* p_srcb = p_clcb->p_srcb;
  APPL_TRACE_DEBUG("bta_gattc_ci_open conn_id=%d server state=%d", p_clcb->bta_conn_id, p_srcb->state);
  if (p_srcb->state == BTA_GATTC_SERV_LOAD) {
    if (p_data->ci_open.status == BTA_GATT_OK) {
      p_srcb->attr_index = 0;
      bta_gattc_co.bta_gattc_co_cache_load(p_srcb->server_bda, BTA_GATTC_CI_CACHE_LOAD_EVT, 0, p_clcb->bta_conn_id);
    } else {
      // No stored copy to read: the server is discovered instead. The DISC state makes
      // bta_gattc_start_discover begin at once.
      p_srcb->state = BTA_GATTC_SERV_DISC;
      bta_gattc_start_discover(p_clcb, nullptr);
    }
  } else if (p_srcb->state == BTA_GATTC_SERV_SAVE) {
    // The first batch is sent only if the open succeeded. A failed open or an empty cache ends the
    // saving, which also completes the discovery.
    if (p_data->ci_open.status != BTA_GATT_OK || !bta_gattc_cache_save(p_srcb, p_clcb->bta_conn_id))
      bta_gattc_end_saving(p_srcb, p_clcb->bta_conn_id);
  }
}

void bta_gattc_ci_load(tBTA_GATTC_CLCB* p_clcb, tBTA_GATTC_DATA* p_data) {
  tBTA_GATTC_SERV* p_srcb = p_clcb->p_srcb;
  const tBTA_GATTC_CI_LOAD& m = p_data->ci_load;
  APPL_TRACE_DEBUG("bta_gattc_ci_load conn_id=%d load status=%d", p_clcb->bta_conn_id, m.status);
  bta_gattc_co.bta_gattc_co_cache_close(p_srcb->server_bda, 0);
  const UINT16 num = m.num_attr > BTA_GATTC_NV_LOAD_MAX ? BTA_GATTC_NV_LOAD_MAX : m.num_attr;
  // A load of 23 records runs as three replies: 10 with status MORE, 10 with MORE at index 10, and
  // 3 with OK at index 20. attr_index is advanced after the rebuild, so the first batch is seen
  // with index 0 and clears the old cache.
  if ((m.status == BTA_GATT_OK || m.status == BTA_GATT_MORE) && num > 0) {
    bta_gattc_rebuild_cache(p_srcb, num, m.attr, p_srcb->attr_index);
    if (m.status == BTA_GATT_MORE) {
      p_srcb->attr_index = static_cast<UINT16>(p_srcb->attr_index + num);
      bta_gattc_co.bta_gattc_co_cache_load(p_srcb->server_bda, BTA_GATTC_CI_CACHE_LOAD_EVT, p_srcb->attr_index,
                                           p_clcb->bta_conn_id);
      return;
    }
    p_srcb->attr_index = 0;
    bta_gattc_reset_discover_st(p_srcb, BTA_GATT_OK);
  } else if (m.status == BTA_GATT_OK && num == 0 && p_srcb->attr_index > 0 && p_srcb->p_srvc_cache != nullptr) {
    // A store of exactly 10, 20, ... records ends with an empty last batch: the load is complete.
    p_srcb->attr_index = 0;
    bta_gattc_reset_discover_st(p_srcb, BTA_GATT_OK);
  } else {
    // Any other reply, such as a failure or an empty first batch, falls back to discovery.
    // bta_gattc_init_cache drops what was loaded so far.
    p_srcb->state = BTA_GATTC_SERV_DISC;
    p_srcb->attr_index = 0;
    bta_gattc_start_discover(p_clcb, nullptr);
  }
}

void bta_gattc_ci_save(tBTA_GATTC_CLCB* p_clcb, tBTA_GATTC_DATA*) {
  APPL_TRACE_DEBUG("bta_gattc_ci_save conn_id=%d  ", p_clcb->bta_conn_id);
  // Each save reply sends the next batch; when none is left, saving and discovery end together.
  if (!bta_gattc_cache_save(p_clcb->p_srcb, p_clcb->bta_conn_id)) bta_gattc_end_saving(p_clcb->p_srcb, 0);
}

void bta_gattc_process_api_refresh(tBTA_GATTC_DATA* p_msg) {
  tBTA_GATTC_SERV* p_srvcb = bta_gattc_find_srvr_cache(p_msg->api_conn.remote_bda);
  if (p_srvcb != nullptr) {
    if (p_srvcb->connected && p_srvcb->num_clcb != 0) {
      for (tBTA_GATTC_CLCB& c : bta_gattc_cb.clcb) {
        if (c.in_use && c.p_srcb == p_srvcb) {
          // One block is enough, because bta_gattc_start_discover moves every block of the server
          // into discovery. The new discovery rewrites the stored copy, so the function returns
          // without resetting it.
          RunOnBlock(&c, BTA_GATTC_INT_DISCOVER_EVT);
          return;
        }
      }
    } else {
      // Nobody is connected, so the cache is just dropped.
      bta_gattc_free_cache(p_srvcb);
    }
  }
  // Also reached for a server without a record, whose stored copy may still exist.
  bta_gattc_co.bta_gattc_co_cache_reset(p_msg->api_conn.remote_bda);
}

// ----- Discovery callbacks from GATT ------------------------------------------------------------------

void bta_gattc_disc_res_cback(UINT16 conn_id, UINT8 disc_type, tGATT_DISC_RESULT* p_data) {
  tBTA_GATTC_CLCB* p_clcb = bta_gattc_find_clcb_by_conn_id(conn_id);
  // Late results, arriving after the discovery has ended for this block, are dropped.
  if (p_clcb == nullptr || p_clcb->state != BTA_GATTC_DISCOVER_ST || p_clcb->p_srcb == nullptr) return;
  tBTA_GATTC_SERV* p_srcb = p_clcb->p_srcb;
  switch (disc_type) {
    case GATT_DISC_SRVC_ALL:
    case GATT_DISC_SRVC_BY_UUID:
      bta_gattc_add_srvc_to_list(p_srcb, p_data->handle, p_data->value.group_value.e_handle,
                                 &p_data->value.group_value.service_type, TRUE);
      break;
    case GATT_DISC_INC_SRVC: {
      const tGATT_INCL_SRVC& incl = p_data->value.incl_service;
      const BOOLEAN pri_srvc = bta_gattc_srvc_in_list(p_srcb, incl.s_handle, incl.e_handle);
      // A range not yet listed becomes a secondary service at the end of the explore list and is
      // explored in its turn.
      if (!pri_srvc) bta_gattc_add_srvc_to_list(p_srcb, incl.s_handle, incl.e_handle, &incl.service_type, FALSE);
      // Whether the service was already listed is stored as the attribute's property, which the
      // included-service queries return as is_primary.
      bta_gattc_add_attr_to_cache(p_srcb, p_data->handle, &incl.service_type, pri_srvc,
                                  BTA_GATTC_ATTR_TYPE_INCL_SRVC);
      break;
    }
    case GATT_DISC_CHAR:
      // Characteristics wait in the explore list instead of going into the cache, because each
      // one's descriptors have to be cached right behind it. The declaration handle only serves to
      // end the characteristic before.
      bta_gattc_add_char_to_list(p_srcb, p_data->handle, p_data->value.dclr_value.val_handle,
                                 &p_data->value.dclr_value.char_uuid, p_data->value.dclr_value.char_prop);
      break;
    case GATT_DISC_CHAR_DSCPT:
      // Descriptors go straight into the cache, behind the characteristic that
      // bta_gattc_explore_char has just added.
      bta_gattc_add_attr_to_cache(p_srcb, p_data->handle, &p_data->type, 0, BTA_GATTC_ATTR_TYPE_CHAR_DESCR_ATTR);
      break;
    default:
      break;
  }
}

void bta_gattc_disc_cmpl_cback(UINT16 conn_id, UINT8 disc_type, tGATT_STATUS status) {
  tBTA_GATTC_CLCB* p_clcb = bta_gattc_find_clcb_by_conn_id(conn_id);
  if (p_clcb == nullptr || p_clcb->p_srcb == nullptr) return;
  if (status != GATT_SUCCESS || p_clcb->status != GATT_SUCCESS) {
    // The first failure is kept: a status already set, for example by bta_gattc_restart_discover,
    // is not overwritten by a later one.
    if (p_clcb->status == GATT_SUCCESS) p_clcb->status = status;
    RunOnBlock(p_clcb, BTA_GATTC_DISCOVER_CMPL_EVT);
    return;
  }
  tBTA_GATTC_SERV* p_srcb = p_clcb->p_srcb;
  // Without the list there is nothing left to explore, so a completion that comes after the
  // discovery has ended is ignored.
  if (p_clcb->state != BTA_GATTC_DISCOVER_ST || p_srcb->p_srvc_list == nullptr) return;
  switch (disc_type) {
    case GATT_DISC_SRVC_ALL:
    case GATT_DISC_SRVC_BY_UUID:
      TraceExploreList(p_srcb, 0, p_srcb->total_srvc);
      bta_gattc_explore_srvc(conn_id, p_srcb);
      break;
    case GATT_DISC_INC_SRVC:
      bta_gattc_incl_srvc_disc_cmpl(conn_id, p_srcb);
      break;
    case GATT_DISC_CHAR:
      bta_gattc_char_disc_cmpl(conn_id, p_srcb);
      break;
    case GATT_DISC_CHAR_DSCPT:
      bta_gattc_char_dscpt_disc_cmpl(conn_id, p_srcb);
      break;
    default:
      break;
  }
}

// ----- Ids and handles --------------------------------------------------------------------------------

UINT16 bta_gattc_id2handle(tBTA_GATTC_SERV* p_srcb, const tBTA_GATT_SRVC_ID* p_service_id,
                           const tBTA_GATT_ID* p_char_id, const tBTA_GATT_ID* p_descr_uuid) {
  // Handle 0 is not a valid ATT handle, so 0 means "not found" throughout.
  if (p_srcb == nullptr) return 0;
  for (const tBTA_GATTC_CACHE* p = p_srcb->p_srvc_cache; p != nullptr; p = p->p_next) {
    APPL_TRACE_DEBUG("Service: handle[%d] uuid[0x%04x] inst[%d]", p->s_handle, p->service_uuid.id.uuid.uu.uuid16,
                     p->service_uuid.id.inst_id);
    if (!bta_gattc_srvcid_compare(&p->service_uuid, p_service_id)) continue;
    bool char_found = false;
    for (const tBTA_GATTC_CACHE_ATTR* a = p->p_attr; a != nullptr; a = a->p_next) {
      APPL_TRACE_DEBUG("\t Attr[0x%04x] handle[0x%04x] uuid[0x%04x] inst[%d] type[%d]", 0, a->attr_handle,
                       static_cast<UINT16>(a->p_uuid[0] | (a->p_uuid[1] << 8)), a->inst_id, a->attr_type);
      // Two phases: first find the characteristic, then look for the descriptor among the
      // attributes directly behind it. Without a descriptor id the first phase already gives the
      // answer.
      if (!char_found) {
        if (!AttrIdEquals(a, p_char_id)) continue;
        if (p_descr_uuid == nullptr) return a->attr_handle;
        APPL_TRACE_DEBUG("found matching characteristic for the descriptor");
        char_found = true;
        continue;
      }
      if (a->attr_type != BTA_GATTC_ATTR_TYPE_CHAR_DESCR_ATTR) {
        APPL_TRACE_DEBUG("no matching descriptor found!! start of next characteristic");
        break;
      }
      if (AttrIdEquals(a, p_descr_uuid)) {
        APPL_TRACE_DEBUG("found descriptor!!");
        return a->attr_handle;
      }
      APPL_TRACE_DEBUG("descriptor UUID not matching");
    }
    // The service matched but the attribute did not. Service ids include the instance, so no
    // further service is tried.
    return 0;
  }
  return 0;
}

BOOLEAN bta_gattc_handle2id(tBTA_GATTC_SERV* p_srcb, UINT16 handle, tBTA_GATT_SRVC_ID* p_service_id,
                            tBTA_GATT_ID* p_char_id, tBTA_GATT_ID* p_descr_type) {
  // Cleared before the lookup, so parts that do not apply read as zero: a service handle fills the
  // service id alone, and a failed lookup leaves all three empty.
  std::memset(p_service_id, 0, sizeof(*p_service_id));
  std::memset(p_char_id, 0, sizeof(*p_char_id));
  std::memset(p_descr_type, 0, sizeof(*p_descr_type));
  if (p_srcb == nullptr) return FALSE;
  for (const tBTA_GATTC_CACHE* p = p_srcb->p_srvc_cache; p != nullptr; p = p->p_next) {
    if (p->s_handle == handle) {
      *p_service_id = p->service_uuid;
      return TRUE;
    }
    const tBTA_GATTC_CACHE_ATTR* p_char = nullptr;
    for (const tBTA_GATTC_CACHE_ATTR* a = p->p_attr; a != nullptr; a = a->p_next) {
      // Remembers the latest characteristic, because a descriptor record does not name the one it
      // belongs to.
      if (a->attr_type == BTA_GATTC_ATTR_TYPE_CHAR_ATTR) p_char = a;
      if (a->attr_handle != handle) continue;
      *p_service_id = p->service_uuid;
      if (a->attr_type == BTA_GATTC_ATTR_TYPE_CHAR_DESCR_ATTR) {
        AttrId(a, p_descr_type);
        if (p_char != nullptr) {
          AttrId(p_char, p_char_id);
        } else {
          APPL_TRACE_ERROR("descriptor does not belong to any chracteristic, error");
        }
      } else {
        // A characteristic or an included service: both report their id in p_char_id.
        AttrId(a, p_char_id);
      }
      return TRUE;
    }
  }
  return FALSE;
}

// ----- Query functions --------------------------------------------------------------------------------

tBTA_GATT_STATUS BTA_GATTC_GetFirstChar(UINT16 conn_id, const tBTA_GATT_SRVC_ID* p_srvc_id,
                                        const tBT_UUID* p_char_uuid_cond, tBTA_GATTC_CHAR_ID* p_char_result,
                                        UINT8* p_property) {
  if (p_srvc_id == nullptr || p_char_result == nullptr) return BTA_GATT_ILLEGAL_PARAMETER;
  // Copied first, so that the caller may pass the service id inside the result structure as input.
  const tBTA_GATT_SRVC_ID srvc = *p_srvc_id;
  const tBTA_GATT_STATUS status = bta_gattc_query_cache(conn_id, kQueryChar, &srvc, nullptr, nullptr,
                                                        p_char_uuid_cond, &p_char_result->char_id, p_property);
  if (status == BTA_GATT_OK) p_char_result->srvc_id = srvc;
  return status;
}

tBTA_GATT_STATUS BTA_GATTC_GetNextChar(UINT16 conn_id, const tBTA_GATTC_CHAR_ID* p_start_char_id,
                                       const tBT_UUID* p_char_uuid_cond, tBTA_GATTC_CHAR_ID* p_char_result,
                                       UINT8* p_property) {
  if (p_start_char_id == nullptr || p_char_result == nullptr) return BTA_GATT_ILLEGAL_PARAMETER;
  // The copy allows the same structure as start and result, so an application can step through the
  // characteristics in place.
  const tBTA_GATTC_CHAR_ID start = *p_start_char_id;
  const tBTA_GATT_STATUS status = bta_gattc_query_cache(conn_id, kQueryChar, &start.srvc_id, &start.char_id, nullptr,
                                                        p_char_uuid_cond, &p_char_result->char_id, p_property);
  if (status == BTA_GATT_OK) p_char_result->srvc_id = start.srvc_id;
  return status;
}

tBTA_GATT_STATUS BTA_GATTC_GetFirstCharDescr(UINT16 conn_id, const tBTA_GATTC_CHAR_ID* p_char_id,
                                             const tBT_UUID* p_descr_uuid_cond,
                                             tBTA_GATTC_CHAR_DESCR_ID* p_descr_result) {
  if (p_char_id == nullptr || p_descr_result == nullptr) return BTA_GATT_ILLEGAL_PARAMETER;
  const tBTA_GATTC_CHAR_ID start = *p_char_id;
  // The characteristic is the start marker. With no start descriptor, the first match behind it is
  // returned.
  const tBTA_GATT_STATUS status = bta_gattc_query_cache(conn_id, kQueryDescr, &start.srvc_id, &start.char_id, nullptr,
                                                        p_descr_uuid_cond, &p_descr_result->descr_id, nullptr);
  if (status == BTA_GATT_OK) p_descr_result->char_id = start;
  return status;
}

tBTA_GATT_STATUS BTA_GATTC_GetNextCharDescr(UINT16 conn_id, const tBTA_GATTC_CHAR_DESCR_ID* p_start_descr_id,
                                            const tBT_UUID* p_descr_uuid_cond,
                                            tBTA_GATTC_CHAR_DESCR_ID* p_descr_result) {
  if (p_start_descr_id == nullptr || p_descr_result == nullptr) return BTA_GATT_ILLEGAL_PARAMETER;
  const tBTA_GATTC_CHAR_DESCR_ID start = *p_start_descr_id;
  const tBTA_GATT_STATUS status =
      bta_gattc_query_cache(conn_id, kQueryDescr, &start.char_id.srvc_id, &start.char_id.char_id, &start.descr_id,
                            p_descr_uuid_cond, &p_descr_result->descr_id, nullptr);
  if (status == BTA_GATT_OK) p_descr_result->char_id = start.char_id;
  return status;
}

tBTA_GATT_STATUS BTA_GATTC_GetFirstIncludedService(UINT16 conn_id, const tBTA_GATT_SRVC_ID* p_srvc_id,
                                                   const tBT_UUID* p_uuid_cond, tBTA_GATTC_INCL_SVC_ID* p_result) {
  if (p_srvc_id == nullptr || p_result == nullptr) return BTA_GATT_ILLEGAL_PARAMETER;
  const tBTA_GATT_SRVC_ID srvc = *p_srvc_id;
  UINT8 property = 0;
  const tBTA_GATT_STATUS status = bta_gattc_query_cache(conn_id, kQueryIncl, &srvc, nullptr, nullptr, p_uuid_cond,
                                                        &p_result->incl_svc_id.id, &property);
  if (status == BTA_GATT_OK) {
    p_result->srvc_id = srvc;
    // For included services the cached property is the primary flag, so it goes into is_primary
    // instead of being returned as a property.
    p_result->incl_svc_id.is_primary = property;
  }
  return status;
}

tBTA_GATT_STATUS BTA_GATTC_GetNextIncludedService(UINT16 conn_id, const tBTA_GATTC_INCL_SVC_ID* p_start_id,
                                                  const tBT_UUID* p_uuid_cond, tBTA_GATTC_INCL_SVC_ID* p_result) {
  if (p_start_id == nullptr || p_result == nullptr) return BTA_GATT_ILLEGAL_PARAMETER;
  const tBTA_GATTC_INCL_SVC_ID start = *p_start_id;
  UINT8 property = 0;
  const tBTA_GATT_STATUS status = bta_gattc_query_cache(conn_id, kQueryIncl, &start.srvc_id, &start.incl_svc_id.id,
                                                        nullptr, p_uuid_cond, &p_result->incl_svc_id.id, &property);
  if (status == BTA_GATT_OK) {
    // The including service is the one the caller started from; the query itself fills in only the
    // id of the included one.
    p_result->srvc_id = start.srvc_id;
    p_result->incl_svc_id.is_primary = property;
  }
  return status;
}
