// The extended inquiry response the device manager writes: the local name, the 16-bit UUIDs of the
// services the profile modules registered, the application's own UUIDs of all three sizes and the
// configured extra fields; and the two application functions that read inquiry results' EIR.
#include <cstring>

#include "bta/dm/bta_dm_disc.h"
#include "stack/btu/hcimsgs.h"

namespace {

constexpr UINT8 kEirNameComplete = 0x09;
constexpr UINT8 kEirNameShort = 0x08;
constexpr UINT8 kEirFlags = 0x01;
constexpr UINT8 kEirManufacturer = 0xFF;
constexpr UINT8 kEirTxPower = 0x0A;
// A second headset service UUID, handled apart in BTA_GetEirService because the lookup table there
// holds one UUID per service id.
constexpr UINT16 kHeadsetAltUuid = 0x1131;
constexpr UINT8 kMaxEirUuid16Read = 32;
// The name decision keeps room for the UUID list: 220 bytes less two per 16-bit UUID.
constexpr int kNameRoom = 220;
// 111 two-byte UUIDs are 222 bytes, already more than kNameRoom, so a higher count could not
// change the name decision.
constexpr int kMaxUuidCount = 111;
// What the fields after the name may use, before the name's own length is taken off.
constexpr int kSpaceAfterName = 222;
constexpr int kMaxNameLen = HCIC_EIR_DATA_LEN - 2;  // one field header in 240 bytes

tBTA_DM_EIR_CONF g_default_cfg;

// Lives across EIR builds: every build starts again from this state, so a change here reaches the
// peer only after bta_dm_set_eir has run.
struct {
  UINT32 eir_uuid[BTM_EIR_SERVICE_ARRAY_SIZE];  // BTM's mask of the registered services
  tBT_UUID custom_uuid[BTA_EIR_SERVER_NUM_CUSTOM_UUID];  // length 0: free
  tBTA_DM_EIR_CONF* p_cfg;
} g_eir;

// Looked up afresh by its callers, so a configuration set later applies from the next build;
// without one the defaults of bta_dm_eir_reset hold.
const tBTA_DM_EIR_CONF& cfg(void) { return g_eir.p_cfg != nullptr ? *g_eir.p_cfg : g_default_cfg; }

void put_le(UINT8*& p, UINT32 v, int bytes) {
  for (int i = 0; i < bytes; ++i) *p++ = static_cast<UINT8>(v >> (8 * i));
}

// Counts set bits, one per round, since word & (word - 1) clears the lowest one: 0b1100 takes two
// rounds. Only the modules' services count here; the application's custom 16-bit UUIDs do not
// influence the name decision.
int count_uuid16(void) {
  int n = 0;
  for (UINT32 word : g_eir.eir_uuid)
    for (; word != 0; word &= word - 1) ++n;
  return n > kMaxUuidCount ? kMaxUuidCount : n;
}

// The custom UUIDs of one size as one list field, header always written; `left` is what the
// following fields may still use.
void put_custom_list(UINT8*& p, int& left, UINT16 size, UINT8 complete_type, const char* what) {
  // The header is filled in last, when the count and the type are known. The caller must have at
  // least 2 bytes left. Example: with 20 left and two 128-bit UUIDs, max is 18 / 16 = 1, so one is
  // written, the length byte is 17 and 2 bytes remain.
  UINT8* p_hdr = p;
  p += 2;
  const int max = (left - 2) / size;
  int n = 0;
  UINT8 type = complete_type;
  for (const tBT_UUID& u : g_eir.custom_uuid) {
    if (u.len != size) continue;
    if (n >= max) {
      // The "more UUIDs available" type of each size is one below its "complete list" type.
      type = static_cast<UINT8>(complete_type - 1);
      APPL_TRACE_WARNING("BTA EIR: UUID %s list is truncated", what);
      break;
    }
    if (size == LEN_UUID_128) {
      // EIR is little-endian while the array is kept most significant byte first, so it goes out
      // back to front.
      for (int i = LEN_UUID_128 - 1; i >= 0; --i) *p++ = u.uu.uuid128[i];
    } else {
      put_le(p, size == LEN_UUID_16 ? u.uu.uuid16 : u.uu.uuid32, size);
    }
    ++n;
  }
  // The length byte counts the type byte but not itself; the 2 taken from `left` covers both.
  p_hdr[0] = static_cast<UINT8>(n * size + 1);
  p_hdr[1] = type;
  left -= n * size + 2;
}

// Does not check the space itself: the caller must have seen that `left` covers len + 2.
void put_field(UINT8*& p, int& left, UINT8 type, const UINT8* p_data, UINT8 len) {
  *p++ = static_cast<UINT8>(len + 1);
  *p++ = type;
  std::memcpy(p, p_data, len);
  p += len;
  left -= len + 2;
}

// Adds or removes one custom UUID. One pass finds both an equal entry and the first free slot, so
// a duplicate is refused even when a slot is free. The EIR is rewritten only when the table has
// changed.
void update_eir_uuid(BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tBTA_DM_API_UPDATE_EIR_UUID*>(p_msg);
  const UINT16 len = p->uuid.len;
  if (len != LEN_UUID_16 && len != LEN_UUID_32 && len != LEN_UUID_128) {
    APPL_TRACE_ERROR("Invalid UUID length for EIR: %d", len);
    return;
  }
  tBT_UUID* p_equal = nullptr;
  tBT_UUID* p_free = nullptr;
  for (tBT_UUID& u : g_eir.custom_uuid) {
    if (u.len == 0) {
      if (p_free == nullptr) p_free = &u;
    } else if (u.len == len && std::memcmp(&u.uu, &p->uuid.uu, len) == 0) {
      p_equal = &u;
    }
  }
  if (p->is_add) {
    if (p_equal != nullptr) {
      APPL_TRACE_ERROR("UUID is already added for EIR");
    } else if (p_free == nullptr) {
      APPL_TRACE_ERROR("No space to add UUID for EIR");
    } else {
      *p_free = p->uuid;
      bta_dm_set_eir(nullptr);
    }
    return;
  }
  if (p_equal == nullptr) {
    APPL_TRACE_ERROR("UUID is not found for EIR");
    return;
  }
  // Zeroing sets the length to 0, which marks the slot free again.
  std::memset(p_equal, 0, sizeof(*p_equal));
  bta_dm_set_eir(nullptr);
}

void set_eir_config(BT_HDR* p_msg) {
  // Only the pointer is kept, so the application's structure, and the data it points to, must stay
  // valid for later builds. Null goes back to the defaults.
  g_eir.p_cfg = reinterpret_cast<tBTA_DM_API_SET_EIR_CONFIG*>(p_msg)->p_eir_cfg;
  bta_dm_set_eir(nullptr);
}

}  // namespace

void bta_dm_eir_update_uuid(UINT16 uuid16, BOOLEAN adding) {
  // The configured mask decides which services may appear; for others neither the bits nor the EIR
  // change.
  if (!BTM_HasEirService(cfg().uuid_mask, uuid16)) return;
  if (adding) {
    APPL_TRACE_EVENT("Adding UUID=0x%04X into EIR", uuid16);
    BTM_AddEirService(g_eir.eir_uuid, uuid16);
  } else {
    APPL_TRACE_EVENT("Removing UUID=0x%04X from EIR", uuid16);
    BTM_RemoveEirService(g_eir.eir_uuid, uuid16);
  }
  bta_dm_set_eir(nullptr);
  APPL_TRACE_EVENT("bta_dm_eir_update_uuid UUID bit mask=0x%08X %08X", g_eir.eir_uuid[1], g_eir.eir_uuid[0]);
}

// Builds the whole EIR anew in the order name, UUID lists by rising size, then configured fields,
// so the later ones are the first to be dropped when space runs out. A null name means the current
// local name; if that cannot be read, an empty name field is written.
void bta_dm_set_eir(const char* p_local_name) {
  if (p_local_name == nullptr) {
    char* p_name = nullptr;
    if (bta_dm_disc_lower.BTM_ReadLocalDeviceName(&p_name) != BTM_SUCCESS) {
      APPL_TRACE_ERROR("Fail to read local device name for EIR");
    } else {
      p_local_name = p_name;
    }
  }
  auto* p_buf = static_cast<BT_HDR*>(GKI_getpoolbuf(HCI_CMD_POOL_ID));
  if (p_buf == nullptr) {
    APPL_TRACE_ERROR("bta_dm_set_eir couldn't allocate buffer");
    return;
  }
  UINT8* const p_start = reinterpret_cast<UINT8*>(p_buf + 1) + HCIC_EIR_DATA_OFFSET;
  // Unused bytes must be zero: a zero length byte ends the EIR data for the reader.
  std::memset(p_start, 0, HCIC_EIR_DATA_LEN);
  APPL_TRACE_DEBUG("BTA is generating EIR");
  const tBTA_DM_EIR_CONF& c = cfg();
  UINT8* p = p_start;

  int name_len = p_local_name != nullptr ? static_cast<int>(strnlen(p_local_name, BD_NAME_LEN)) : 0;
  UINT8 name_type = kEirNameComplete;
  // A name no longer than the configured minimum is never cut. With the default of 50, a 100-byte
  // name stays whole beside 60 services (220 - 120 = 100) but is cut to 50 beside 61.
  if (name_len > c.bta_dm_eir_min_name_len && kNameRoom - 2 * count_uuid16() < name_len) {
    name_len = c.bta_dm_eir_min_name_len;
    name_type = kEirNameShort;
    APPL_TRACE_WARNING("BTA EIR: local name is shortened");
  }
  // A minimum length near 240 must not carry a long name past the buffer.
  if (name_len > kMaxNameLen) name_len = kMaxNameLen;
  *p++ = static_cast<UINT8>(name_len + 1);
  *p++ = name_type;
  if (name_len > 0) std::memcpy(p, p_local_name, name_len);
  p += name_len;
  // The name's own header is not counted, so the name and the fields after it take at most 224 of
  // the 240 bytes. A name over 222 makes this negative and the UUID lists are skipped.
  int left = kSpaceAfterName - name_len;

  if (left > 1) {
    UINT8* p_hdr = p;
    p += 2;
    const int max = (left - 2) / LEN_UUID_16;
    UINT8 num = 0;
    UINT8 type = BTM_GetEirSupportedServices(g_eir.eir_uuid, &p, static_cast<UINT8>(max), &num);
    if (type == BTM_EIR_MORE_16BITS_UUID_TYPE) APPL_TRACE_WARNING("BTA EIR: UUID 16-bit list is truncated");
    // Custom UUIDs continue the same field after the services, and only if those all fitted. With
    // 212 bytes left, 3 services and 2 custom UUIDs give a length byte of 11 and leave 200.
    int n = num;
    for (const tBT_UUID& u : g_eir.custom_uuid) {
      if (u.len != LEN_UUID_16 || type != BTM_EIR_COMPLETE_16BITS_UUID_TYPE) continue;
      if (n >= max) {
        type = BTM_EIR_MORE_16BITS_UUID_TYPE;
        APPL_TRACE_WARNING("BTA EIR: UUID 16-bit list is truncated");
        break;
      }
      put_le(p, u.uu.uuid16, LEN_UUID_16);
      ++n;
    }
    p_hdr[0] = static_cast<UINT8>(n * LEN_UUID_16 + 1);
    p_hdr[1] = type;
    left -= n * LEN_UUID_16 + 2;
  }
  if (left > 1) put_custom_list(p, left, LEN_UUID_32, BTM_EIR_COMPLETE_32BITS_UUID_TYPE, "32-bit");
  if (left > 1) put_custom_list(p, left, LEN_UUID_128, BTM_EIR_COMPLETE_128BITS_UUID_TYPE, "128-bit");

  if (c.bta_dm_eir_flag_len != 0 && c.bta_dm_eir_flags != nullptr && left >= c.bta_dm_eir_flag_len + 2)
    put_field(p, left, kEirFlags, c.bta_dm_eir_flags, c.bta_dm_eir_flag_len);
  if (c.bta_dm_eir_manufac_spec_len != 0 && c.bta_dm_eir_manufac_spec != nullptr &&
      left >= c.bta_dm_eir_manufac_spec_len + 2)
    put_field(p, left, kEirManufacturer, c.bta_dm_eir_manufac_spec, c.bta_dm_eir_manufac_spec_len);
  // The field takes 3 bytes. The power is read through the pointer at each build, so a changed
  // value shows only after the next one.
  if (c.bta_dm_eir_inq_tx_power != nullptr && left > 2) {
    const UINT8 power = static_cast<UINT8>(*c.bta_dm_eir_inq_tx_power);
    put_field(p, left, kEirTxPower, &power, 1);
  }
  // Copied as it is, without a header, so it must already consist of complete length, type and
  // data fields.
  if (c.bta_dm_eir_additional_len != 0 && c.bta_dm_eir_additional != nullptr) {
    if (left >= c.bta_dm_eir_additional_len) {
      APPL_TRACE_DEBUG("BTA is writing additional EIR field length:%d", c.bta_dm_eir_additional_len);
      std::memcpy(p, c.bta_dm_eir_additional, c.bta_dm_eir_additional_len);
      p += c.bta_dm_eir_additional_len;
      left -= c.bta_dm_eir_additional_len;
    } else {
      APPL_TRACE_ERROR("Not enough space to write Additional EIR field(s)");
    }
  }
  if (left > 0) *p = 0;
  bta_dm_disc_lower.BTM_WriteEIR(p_buf);
}

// Drops the registered services, the custom UUIDs and the application's configuration. The
// defaults are set here and not at their definition, so this must run before the first build;
// bta_dm_eir_install sees to that.
void bta_dm_eir_reset(void) {
  std::memset(&g_eir, 0, sizeof(g_eir));
  g_default_cfg = {};
  g_default_cfg.bta_dm_eir_min_name_len = BTA_DM_EIR_MIN_NAME_LEN;
  g_default_cfg.uuid_mask[0] = 0xFFFFFFFF;
  g_default_cfg.uuid_mask[1] = 0xFFFFFFFF;
}

void bta_dm_eir_install(tBTA_DM_ACTION** actions) {
  bta_dm_eir_reset();
  // The low byte of an event is its index in the action table.
  actions[BTA_DM_API_UPDATE_EIR_UUID_EVT & 0x00FF] = update_eir_uuid;
  actions[BTA_DM_API_SET_EIR_CONFIG_EVT & 0x00FF] = set_eir_config;
  bta_dm_seams.eir_update_uuid = bta_dm_eir_update_uuid;
}

const UINT8* BTA_CheckEirData(const UINT8* p_eir, UINT8 type, UINT8* p_length) {
  return BTM_CheckEirData(p_eir, type, p_length);
}

// Bits are added to *p_services and none are cleared, so the caller must initialise it.
void BTA_GetEirService(const UINT8* p_eir, UINT32* p_services) {
  UINT8 num = 0;
  UINT8 list[kMaxEirUuid16Read * LEN_UUID_16];
  BTM_GetEirUuidList(p_eir, LEN_UUID_16, &num, list, kMaxEirUuid16Read);
  // Keeps the loop within `list`, whatever count comes back.
  if (num > kMaxEirUuid16Read) num = kMaxEirUuid16Read;
  for (int i = 0; i < num; ++i) {
    UINT16 uuid;
    std::memcpy(&uuid, list + 2 * i, sizeof(uuid));
    for (int id = 0; id < BTA_MAX_SERVICE_ID; ++id) {
      if (bta_service_id_to_uuid_lkup_tbl[id] == uuid) {
        *p_services |= BTA_SERVICE_ID_TO_MASK(id);
        break;
      }
    }
    if (uuid == kHeadsetAltUuid) *p_services |= BTA_SERVICE_ID_TO_MASK(BTA_HSP_SERVICE_ID);
  }
}
