// Device Information: the local service's characteristics and values, and the reads of a peer's.
#include <algorithm>
#include <cstring>

#include "gki/gki.h"
#include "stack/srvc/srvc_int.h"

// Keeps the local Device Information values for peers to read, and reads the same characteristics
// from a peer; both roles share dis_cb. For the server, DIS_SrInit registers the service,
// DIS_SrUpdate fills in values, and the engine checks dis_valid_handle_range before it calls
// dis_read_attr_value. For the client, DIS_ReadDISInfo claims a connection record, then
// dis_gatt_c_read_dis_req and dis_c_cmpl_cback take turns over the UUID table until
// dis_gatt_c_read_dis_value_cmpl hands the values to the callback. Index and callback are global,
// so one client read runs at a time across peers. srvc_eng_init has to run first, as it sets the
// index to idle.
tDIS_CB dis_cb;

namespace {

// Each of the nine characteristics in the table below takes a declaration and a value, and the
// service declaration takes one more: 2 * 9 + 1 = 19. Another characteristic would need two more.
constexpr UINT16 kDisServiceHandles = 19;
constexpr UINT16 kFirstStringUuid = GATT_UUID_MODEL_NUMBER_STR;
constexpr UINT16 kReadAllStart = 0x0001;
constexpr UINT16 kReadAllEnd = 0xFFFF;

// Table order is the bit order of the attribute mask.
constexpr UINT16 kDisAttrUuid[DIS_MAX_CHAR_NUM] = {
    GATT_UUID_SYSTEM_ID,  GATT_UUID_MODEL_NUMBER_STR, GATT_UUID_SERIAL_NUMBER_STR,
    GATT_UUID_FW_VERSION_STR, GATT_UUID_HW_VERSION_STR, GATT_UUID_SW_VERSION_STR,
    GATT_UUID_MANU_NAME,  GATT_UUID_IEEE_DATA,        GATT_UUID_PNP_ID,
};

// Works because the string UUIDs are consecutive, with System ID just below the range and PnP ID
// above it.
bool is_string_uuid(UINT16 uuid) { return uuid >= kFirstStringUuid && uuid <= GATT_UUID_IEEE_DATA; }

// Low byte first, as attribute values travel: 0x1234 is written as 34 12. Returns the position
// after the two bytes so that calls can be chained.
UINT8* put16(UINT8* p, UINT16 v) {
  p[0] = static_cast<UINT8>(v);
  p[1] = static_cast<UINT8>(v >> 8);
  return p + 2;
}
UINT16 get16(const UINT8* p) { return static_cast<UINT16>(p[0] | (p[1] << 8)); }

// Writes the source at offset 0, vendor at 1, product at 3 and version at 5, the same offsets
// store_read_value uses for a peer's value.
void put_pnp_id(UINT8* p, const tDIS_PNP_ID& id) {
  *p++ = id.vendor_id_src;
  p = put16(p, id.vendor_id);
  p = put16(p, id.product_id);
  put16(p, id.product_version);
}

// A zero-terminated GKI copy of `len` bytes; null when no buffer.
UINT8* copy_string(const UINT8* p_data, UINT16 len) {
  auto* p_str = static_cast<UINT8*>(GKI_getbuf(static_cast<UINT16>(len + 1)));
  if (p_str == nullptr) return nullptr;
  // DIS_SrUpdate passes a length of 0 together with a null pointer, and memcpy must not be given
  // null.
  if (len != 0) std::memcpy(p_str, p_data, len);
  p_str[len] = 0;
  return p_str;
}

// Nulls each pointer after freeing it, so a second pass over the same array does not free a buffer
// twice.
void free_strings(UINT8* (&strings)[DIS_MAX_STRING_DATA]) {
  for (UINT8*& p : strings) {
    if (p != nullptr) GKI_freebuf(p);
    p = nullptr;
  }
}

UINT32 addr_hi(const BD_ADDR a) { return static_cast<UINT32>((a[0] << 24) + (a[1] << 16) + (a[2] << 8) + a[3]); }
UINT32 addr_lo(const BD_ADDR a) { return static_cast<UINT32>((a[4] << 8) + a[5]); }

// Sets a value's mask bit once the value is stored, which lets the callback tell a missing value
// from an empty one. System ID and PnP ID are dropped when their length is not the exact size.
void store_read_value(tDIS_VALUE& v, UINT16 uuid, const tGATT_ATTR_VALUE& att) {
  const UINT8* p = att.value;
  switch (uuid) {
    case GATT_UUID_SYSTEM_ID:
      SRVC_TRACE_EVENT("DIS_ATTR_SYS_ID_BIT");
      if (att.len != DIS_SYSTEM_ID_SIZE) return;
      v.system_id = 0;
      // The least significant byte comes first, so the loop starts at the last byte: a value that
      // begins 01 02 ends up with 0x0201 in its low 16 bits.
      for (int i = DIS_SYSTEM_ID_SIZE - 1; i >= 0; --i) v.system_id = (v.system_id << 8) | p[i];
      v.attr_mask |= DIS_ATTR_SYS_ID_BIT;
      return;
    case GATT_UUID_PNP_ID:
      if (att.len != DIS_PNP_ID_SIZE) return;
      v.pnp_id.vendor_id_src = p[0];
      v.pnp_id.vendor_id = get16(p + 1);
      v.pnp_id.product_id = get16(p + 3);
      v.pnp_id.product_version = get16(p + 5);
      v.attr_mask |= DIS_ATTR_PNP_ID_BIT;
      return;
    default: {
      if (!is_string_uuid(uuid)) return;
      UINT8*& p_str = v.data_string[uuid - kFirstStringUuid];
      if (p_str != nullptr) GKI_freebuf(p_str);
      p_str = copy_string(p, std::min<UINT16>(att.len, GATT_MAX_ATTR_LEN));
      // Slot and bit differ by one, because bit 0 belongs to System ID: the model number sits in
      // slot 0 and sets bit 1.
      if (p_str != nullptr) v.attr_mask |= static_cast<UINT16>(1u << (uuid - GATT_UUID_SYSTEM_ID));
      return;
    }
  }
}

}  // namespace

// The strings go first, since the memset erases the pointers to them. A zeroed record may be
// passed too; it has nothing to free.
void dis_free_values(tDIS_VALUE* p_value) {
  free_strings(p_value->data_string);
  std::memset(p_value, 0, sizeof(*p_value));
}

// ----- Server ----------------------------------------------------------------------------------

BOOLEAN dis_valid_handle_range(UINT16 handle) {
  return dis_cb.enabled && dis_cb.service_handle != 0 && handle >= dis_cb.service_handle &&
         handle <= dis_cb.max_handle;
}

// Finds the table entry by handle and writes the value in wire order. Handles inside the service
// range that are not a characteristic's value handle give GATT_NOT_FOUND. The two fixed-size
// values refuse long reads; strings honour the offset the engine put into p_value.
tGATT_STATUS dis_read_attr_value(UINT16 handle, tGATT_ATTR_VALUE* p_value, BOOLEAN is_long) {
  const tDIS_DB_ENTRY* p_entry = nullptr;
  for (const tDIS_DB_ENTRY& e : dis_cb.dis_attr)
    if (e.handle != 0 && e.handle == handle) p_entry = &e;
  if (p_entry == nullptr) return GATT_NOT_FOUND;
  UINT8* p = p_value->value;
  const tDIS_ATTR_VALUE& v = dis_cb.dis_attr_value;
  switch (p_entry->uuid) {
    case GATT_UUID_SYSTEM_ID:
      if (is_long) return GATT_NOT_LONG;
      for (int i = 0; i < DIS_SYSTEM_ID_SIZE; ++i) p[i] = static_cast<UINT8>(v.system_id >> (8 * i));
      p_value->len = DIS_SYSTEM_ID_SIZE;
      break;
    case GATT_UUID_PNP_ID:
      if (is_long) return GATT_NOT_LONG;
      put_pnp_id(p, v.pnp_id);
      p_value->len = DIS_PNP_ID_SIZE;
      break;
    default: {
      const UINT8* p_str = v.data_string[p_entry->uuid - kFirstStringUuid];
      const UINT16 len = p_str == nullptr ? 0
                         : static_cast<UINT16>(std::min<size_t>(std::strlen(reinterpret_cast<const char*>(p_str)),
                                                                GATT_MAX_ATTR_LEN));
      // With a 10-character string, offset 4 returns 6 bytes, offset 10 succeeds with none, and
      // offset 11 is refused. A string never set counts as length 0.
      if (p_value->offset > len) return GATT_INVALID_OFFSET;
      p_value->len = static_cast<UINT16>(len - p_value->offset);
      if (p_value->len != 0) std::memcpy(p, p_str + p_value->offset, p_value->len);
      SRVC_TRACE_EVENT("GATT_UUID_MANU_NAME len=0x%04x", len);
      break;
    }
  }
  return GATT_SUCCESS;
}

UINT8 DIS_SrInit(UINT16 dis_attr_mask) {
  if (dis_cb.enabled) {
    SRVC_TRACE_ERROR("DIS already initalized");
    return DIS_SUCCESS;
  }
  // A client read may be running: it outlives the server's set-up.
  tDIS_READ_CBACK* const p_read_cback = dis_cb.p_read_dis_cback;
  const UINT8 read_idx = dis_cb.dis_read_uuid_idx;
  // Freed before the memset, which would lose the pointers. Values set before this call are gone
  // afterwards, so DIS_SrUpdate has to come after it.
  free_strings(dis_cb.dis_attr_value.data_string);
  std::memset(&dis_cb, 0, sizeof(dis_cb));
  dis_cb.p_read_dis_cback = p_read_cback;
  dis_cb.dis_read_uuid_idx = read_idx;

  tBT_UUID uuid{};
  uuid.len = SRVC_UUID16_LEN;
  uuid.uu.uuid16 = UUID_SERVCLASS_DEVICE_INFO;
  dis_cb.service_handle = GATTS_CreateService(srvc_eng_cb.gatt_if, &uuid, 0, kDisServiceHandles, TRUE);
  // Leaves enabled false, so DIS_SrInit can be called again after this failure.
  if (dis_cb.service_handle == 0) {
    SRVC_TRACE_ERROR("Can not create service, DIS_Init failed!");
    return DIS_SERVICE_NOT_CREATED;
  }
  dis_cb.max_handle = static_cast<UINT16>(dis_cb.service_handle + kDisServiceHandles);

  // Every characteristic from bit 0 up to the highest bit asked for is offered.
  UINT16 remaining = dis_attr_mask;
  // Shifting stops the loop after the highest set bit: mask 0x0005 goes 5, 2, 1, 0 and adds System
  // ID, model number and serial number, although bit 1 was not set.
  for (int i = 0; remaining != 0 && i < DIS_MAX_CHAR_NUM; ++i, remaining = static_cast<UINT16>(remaining >> 1)) {
    uuid.uu.uuid16 = kDisAttrUuid[i];
    dis_cb.dis_attr[i].uuid = kDisAttrUuid[i];
    dis_cb.dis_attr[i].handle =
        GATTS_AddCharacteristic(dis_cb.service_handle, &uuid, GATT_PERM_READ, GATT_CHAR_PROP_BIT_READ);
    SRVC_TRACE_DEBUG("DIS_SrInit:  handle of new attribute 0x%04x = %d", kDisAttrUuid[i], dis_cb.dis_attr[i].handle);
  }
  const tGATT_STATUS status = GATTS_StartService(srvc_eng_cb.gatt_if, dis_cb.service_handle, GATT_TRANSPORT_LE_BR_EDR);
  dis_cb.enabled = TRUE;
  return status;
}

// Changes one value per call, even when several bits are set: System ID is tried first, then PnP
// ID, then the lowest string bit. Mask 0x0006 therefore updates the model number alone.
UINT8 DIS_SrUpdate(UINT16 dis_attr_bit, const tDIS_ATTR* p_info) {
  if (p_info == nullptr) return DIS_ILLEGAL_PARAM;
  tDIS_ATTR_VALUE& v = dis_cb.dis_attr_value;
  if (dis_attr_bit & DIS_ATTR_SYS_ID_BIT) {
    v.system_id = p_info->system_id;
    return DIS_SUCCESS;
  }
  if (dis_attr_bit & DIS_ATTR_PNP_ID_BIT) {
    v.pnp_id = p_info->pnp_id;
    return DIS_SUCCESS;
  }
  for (int bit = 1; bit <= DIS_MAX_STRING_DATA; ++bit) {
    if ((dis_attr_bit & (1u << bit)) == 0) continue;
    UINT8*& p_str = v.data_string[bit - 1];
    if (p_str != nullptr) GKI_freebuf(p_str);
    // The old buffer is already freed, so when no new one can be had the slot holds null and peers
    // read an empty string.
    p_str = copy_string(p_info->data_str.p_data, p_info->data_str.p_data == nullptr ? 0 : p_info->data_str.len);
    return p_str == nullptr ? DIS_NO_RESOURCES : DIS_SUCCESS;
  }
  return DIS_ILLEGAL_PARAM;
}

// ----- Client ----------------------------------------------------------------------------------

BOOLEAN DIS_ReadDISInfo(const BD_ADDR peer_bda, tDIS_READ_CBACK* p_cback) {
  // The index doubles as the busy flag. Before srvc_eng_init it is 0 rather than DIS_READ_IDLE,
  // which refuses the read as well.
  if (dis_cb.dis_read_uuid_idx != DIS_READ_IDLE || p_cback == nullptr) return FALSE;
  dis_cb.p_read_dis_cback = p_cback;
  dis_cb.dis_read_uuid_idx = 0;
  SRVC_TRACE_EVENT("DIS_ReadDISInfo() - BDA: %08x%04x  cl_read_uuid: 0x%04x", addr_hi(peer_bda),
                   addr_lo(peer_bda), kDisAttrUuid[0]);
  UINT16 conn_id = 0;
  const BOOLEAN connected = GATT_GetConnIdIfConnected(srvc_eng_cb.gatt_if, peer_bda, &conn_id, BT_TRANSPORT_LE);
  if (!connected) SRVC_TRACE_DEBUG("DIS_ReadDISInfo: GATT_GetConnIdIfConnected returns FALSE");
  BOOLEAN started = srvc_eng_request_channel(peer_bda, SRVC_ID_DIS);
  if (started) {
    // This look-up sees connected records only; the loop below finds the one just claimed for a
    // link that is not up yet.
    tSRVC_CLCB* p_clcb = srvc_eng_find_clcb_by_bd_addr(peer_bda);
    for (tSRVC_CLCB& c : srvc_eng_cb.clcb)
      if (p_clcb == nullptr && c.in_use && !c.connected && c.cur_srvc_id == SRVC_ID_DIS &&
          bdaddr_cmp(c.bda, peer_bda) == 0)
        p_clcb = &c;
    if (p_clcb != nullptr) {
      dis_free_values(&p_clcb->dis_value);  // this read's values only
      if (connected && !p_clcb->connected) {  // the link came up while every record was taken
        p_clcb->conn_id = conn_id;
        p_clcb->connected = TRUE;
      }
    }
    if (!connected) {
      started = GATT_Connect(srvc_eng_cb.gatt_if, peer_bda, TRUE, BT_TRANSPORT_LE);
      // A plain clear is enough here, because dis_free_values has already released the strings.
      if (!started && p_clcb != nullptr) std::memset(p_clcb, 0, sizeof(*p_clcb));
    }
  }
  if (!started) {
    dis_cb.dis_read_uuid_idx = DIS_READ_IDLE;
    dis_cb.p_read_dis_cback = nullptr;
    return FALSE;
  }
  // Without a link, srvc_eng_connect_cback starts the reads later. With one, the callback may run
  // before this function returns, if every request is refused at once.
  if (connected) dis_gatt_c_read_dis_req(conn_id);
  return TRUE;
}

void dis_gatt_c_read_dis_req(UINT16 conn_id) {
  tGATT_READ_PARAM param{};
  param.service.auth_req = GATT_AUTH_REQ_NONE;
  param.service.s_handle = kReadAllStart;
  param.service.e_handle = kReadAllEnd;
  param.service.uuid.len = SRVC_UUID16_LEN;
  // Leaves after the first accepted request, so one read is outstanding at a time and its
  // completion resumes the loop. Requests refused on the spot are skipped, and running off the
  // table ends the read.
  for (; dis_cb.dis_read_uuid_idx < DIS_MAX_CHAR_NUM; ++dis_cb.dis_read_uuid_idx) {
    param.service.uuid.uu.uuid16 = kDisAttrUuid[dis_cb.dis_read_uuid_idx];
    if (GATTC_Read(conn_id, GATT_READ_BY_TYPE, &param) == GATT_SUCCESS) return;
    SRVC_TRACE_ERROR("Read DISInfo: 0x%04x GATT_Read Failed", param.service.uuid.uu.uuid16);
  }
  dis_gatt_c_read_dis_value_cmpl(srvc_eng_find_clcb_by_conn_id(conn_id));
}

void dis_c_cmpl_cback(tSRVC_CLCB* p_clcb, UINT8 op, tGATT_STATUS status, tGATT_CL_RESULT* p_data) {
  // Also catches a completion that arrives while idle, since DIS_READ_IDLE lies beyond the table
  // and would index past it.
  if (dis_cb.dis_read_uuid_idx >= DIS_MAX_CHAR_NUM) return;
  const UINT16 read_type = kDisAttrUuid[dis_cb.dis_read_uuid_idx];
  SRVC_TRACE_EVENT("dis_c_cmpl_cback() - op_code: 0x%02x  status: 0x%02x  read_type: 0x%04x", op, status, read_type);
  if (op != GATTC_OPTYPE_READ) return;
  // A failed read, such as for a characteristic the peer lacks, leaves its mask bit clear and the
  // sequence goes on.
  if (status == GATT_SUCCESS && p_data != nullptr) store_read_value(p_clcb->dis_value, read_type, p_data->att_value);
  ++dis_cb.dis_read_uuid_idx;
  dis_gatt_c_read_dis_req(p_clcb->conn_id);
}

void dis_gatt_c_read_dis_value_cmpl(tSRVC_CLCB* p_clcb) {
  dis_cb.dis_read_uuid_idx = DIS_READ_IDLE;
  tDIS_READ_CBACK* const p_cback = dis_cb.p_read_dis_cback;
  dis_cb.p_read_dis_cback = nullptr;  // the callback may start the next read
  if (p_clcb == nullptr) return;
  p_clcb->cur_srvc_id = SRVC_ID_NONE;
  // The values go out before the engine lets go of the link: its loss clears the record.
  if (p_cback != nullptr) {
    SRVC_TRACE_ERROR("dis_gatt_c_read_dis_value_cmpl: attr_mask = 0x%04x", p_clcb->dis_value.attr_mask);
    SRVC_TRACE_EVENT("calling p_read_dis_cbackd");
    p_cback(p_clcb->bda, &p_clcb->dis_value);
  }
  // Checked again after the callback: if it started another read on this record, cur_srvc_id is
  // set once more and the link has to stay up.
  if (p_clcb->in_use && p_clcb->connected && p_clcb->cur_srvc_id == SRVC_ID_NONE) GATT_Disconnect(p_clcb->conn_id);
}
