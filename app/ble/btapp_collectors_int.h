// What the LE demo collectors share inside app/ble: UUID and id helpers, the per-connection record
// pools, and the descriptor write.
#pragma once

#include <cstring>

#include "app/ble/btapp_ble_collectors.h"

namespace ble_collectors {

constexpr UINT16 kUuidCcc = 0x2902;  // client characteristic configuration
constexpr UINT16 kUuidScc = 0x2903;  // server characteristic configuration
constexpr UINT8 kAuthNone = 0;
constexpr UINT16 kNoConnId = 0xFFFF;

inline tBT_UUID Uuid16(UINT16 v) {
  tBT_UUID u{};
  u.len = BTA_UUID_LEN_16;
  u.uu.uuid16 = v;
  return u;
}

inline bool SameUuid(const tBT_UUID& a, const tBT_UUID& b) {
  if (a.len != b.len) return false;
  if (a.len == BTA_UUID_LEN_16) return a.uu.uuid16 == b.uu.uuid16;
  if (a.len == BTA_UUID_LEN_32) return a.uu.uuid32 == b.uu.uuid32;
  return a.len == BTA_UUID_LEN_128 && std::memcmp(a.uu.uuid128, b.uu.uuid128, BTA_UUID_LEN_128) == 0;
}
inline bool SameId(const tBTA_GATT_ID& a, const tBTA_GATT_ID& b) { return a.inst_id == b.inst_id && SameUuid(a.uuid, b.uuid); }
inline bool SameSrvc(const tBTA_GATT_SRVC_ID& a, const tBTA_GATT_SRVC_ID& b) {
  return a.is_primary == b.is_primary && SameId(a.id, b.id);
}
// True when the event names this characteristic (its value, or a descriptor when `descr` is set).
inline bool IsChar(const tBTA_GATTC_CHAR_ID& mine, const tBTA_GATT_SRVC_ID& srvc, const tBTA_GATT_ID& ch) {
  return mine.char_id.uuid.len != 0 && SameSrvc(mine.srvc_id, srvc) && SameId(mine.char_id, ch);
}
inline bool IsDescr(const tBTA_GATT_ID& descr_type, UINT16 uuid16) {
  return descr_type.uuid.len == BTA_UUID_LEN_16 && descr_type.uuid.uu.uuid16 == uuid16;
}

// The record a connection of the engine holds for one collector: records are kept in a pool, one per
// peer, and a record whose connection is gone is taken again.
template <typename T, int N>
T* TakeRecord(T (&pool)[N], tBTAPP_GATTC_PROFILE_CLCB* p_clcb, tBTAPP_GATTC_SVC svc) {
  T* free_rec = nullptr;
  for (T& r : pool) {
    if (std::memcmp(r.bd_addr, p_clcb->bd_addr, BD_ADDR_LEN) == 0) {
      free_rec = &r;
      break;
    }
    if (free_rec != nullptr) continue;
    const tBTAPP_GATTC_PROFILE_CLCB* owner = btapp_gattc_profile_find_clcb_by_bda(r.bd_addr);
    if (owner == nullptr || owner->svc[svc].p_client != &r) free_rec = &r;
  }
  if (free_rec == nullptr) return nullptr;
  std::memset(free_rec, 0, sizeof(T));
  std::memcpy(free_rec->bd_addr, p_clcb->bd_addr, BD_ADDR_LEN);
  return free_rec;
}

// The connection's record and its conn_id; null without a connection, with conn_id 0xFFFF, or when
// discovery never met the service.
template <typename T>
T* FindRecord(const BD_ADDR bd_addr, tBTAPP_GATTC_SVC svc, UINT16* p_conn_id) {
  tBTAPP_GATTC_PROFILE_CLCB* p = btapp_gattc_profile_find_clcb_by_bda(bd_addr);
  if (p == nullptr || p->conn_id == kNoConnId) return nullptr;
  if (p_conn_id != nullptr) *p_conn_id = p->conn_id;
  return static_cast<T*>(p->svc[svc].p_client);
}

// The 2-byte little-endian configuration value, written with response.
inline void WriteCfg(UINT16 conn_id, const tBTA_GATTC_CHAR_DESCR_ID& descr, UINT16 value) {
  UINT8 bytes[2] = {static_cast<UINT8>(value & 0xFF), static_cast<UINT8>(value >> 8)};
  tBTA_GATT_UNFMT data{sizeof bytes, bytes};
  btapp_ble_collector_calls.write_descr(conn_id, &descr, BTA_GATTC_TYPE_WRITE, &data, kAuthNone);
}

inline bool AllZero(const BD_ADDR a) {
  for (int i = 0; i < BD_ADDR_LEN; ++i) {
    if (a[i] != 0) return false;
  }
  return true;
}

const char* TrueFalse(bool b);

// The text of a control point's response value (the cycling power, speed and cadence and running
// control points share them).
const char* ControlPointRspName(UINT8 rsp);

// A formatted message (at most 159 characters) to the UI's message box.
void ShowMessage(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

void ObserverReset();
void CpReset();
void ScReset();
void GlucoseReset();
void RegisterCp();
void RegisterSc();
void RegisterGlucose();

}  // namespace ble_collectors
