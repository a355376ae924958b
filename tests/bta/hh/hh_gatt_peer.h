// The GATT side of the BTA HID host tests: a scripted GATT client, Device Information, security and
// background connections below HID over GATT. Cache queries answer from a small peer database;
// reads and writes are kept until the test answers them (Answer), each from the database or with a
// status the test set for that attribute. Every call is a text line in the fixture's list.
#pragma once

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "bta/hh/bta_hh_int.h"

namespace hhtest {

inline void Call(const std::string& s);
inline std::string Fmt(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
inline std::string Hex(const UINT8* p, UINT16 len);

using Bytes = std::vector<UINT8>;

// One characteristic of the peer with its descriptors' values.
struct PeerChar {
  UINT16 srvc;
  UINT8 srvc_inst;
  UINT16 uuid;
  UINT8 inst;
  UINT8 prop;
  Bytes value;
  std::map<UINT16, Bytes> descr;
};

// A read or write our side started and the peer has not answered.
struct GattOp {
  UINT8 event;  // the GATT client event that answers it
  tBTA_GATTC_CHAR_ID id;
  UINT16 descr;  // 0 for the characteristic itself
};

struct LeFake {
  std::vector<PeerChar> db;
  bool battery_included = true;
  UINT8 sec_flags = 0;
  bool use_le = false;
  bool dis_starts = true;
  std::deque<GattOp> pending;
  std::map<std::pair<UINT16, UINT16>, UINT8> status;  // (characteristic, descriptor) -> status
  tDIS_READ_CBACK* p_dis_cb = nullptr;
  tBTM_SEC_CALLBACK* p_enc_cb = nullptr;
  void* p_enc_ref = nullptr;
  tBTA_GATTC_CBACK* p_gatt_cb = nullptr;
};

inline LeFake& le() {
  static LeFake f;
  return f;
}

inline std::string IdText(const tBTA_GATTC_CHAR_ID& c) {
  return Fmt("%04x/%d %04x/%d", c.srvc_id.id.uuid.uu.uuid16, c.srvc_id.id.inst_id, c.char_id.uuid.uu.uuid16,
             c.char_id.inst_id);
}

inline bool SameChar(const PeerChar& p, const tBTA_GATTC_CHAR_ID& c) {
  return p.srvc == c.srvc_id.id.uuid.uu.uuid16 && p.srvc_inst == c.srvc_id.id.inst_id &&
         p.uuid == c.char_id.uuid.uu.uuid16 && p.inst == c.char_id.inst_id;
}

inline PeerChar* FindChar(const tBTA_GATTC_CHAR_ID& c) {
  for (PeerChar& p : le().db)
    if (SameChar(p, c)) return &p;
  return nullptr;
}

inline tBTA_GATTC_CHAR_ID CharIdOf(const PeerChar& p) {
  tBTA_GATTC_CHAR_ID c{};
  c.srvc_id.id.uuid.len = 2;
  c.srvc_id.id.uuid.uu.uuid16 = p.srvc;
  c.srvc_id.id.inst_id = p.srvc_inst;
  c.srvc_id.is_primary = TRUE;
  c.char_id.uuid.len = 2;
  c.char_id.uuid.uu.uuid16 = p.uuid;
  c.char_id.inst_id = p.inst;
  return c;
}

// ----- The scripted calls ---------------------------------------------------------------------------

inline void FakeAppRegister(const tBT_UUID* p_uuid, tBTA_GATTC_CBACK* p_cb) {
  le().p_gatt_cb = p_cb;
  Call("GATTC_AppRegister " + std::string(reinterpret_cast<const char*>(p_uuid->uu.uuid128), 14) +
       Fmt(" %d%d len %d", p_uuid->uu.uuid128[14], p_uuid->uu.uuid128[15], p_uuid->len));
}
inline void FakeAppDeregister(UINT8 cif) { Call(Fmt("GATTC_AppDeregister %d", cif)); }
inline void FakeOpen(UINT8 cif, const BD_ADDR bda, BOOLEAN direct, UINT8 transport) {
  Call(Fmt("GATTC_Open %d %02x %s %d", cif, bda[5], direct ? "direct" : "background", transport));
}
inline void FakeCancelOpen(UINT8 cif, const BD_ADDR bda, BOOLEAN direct) {
  Call(Fmt("GATTC_CancelOpen %d %02x %s", cif, bda[5], direct ? "direct" : "background"));
}
inline void FakeClose(UINT16 conn_id) { Call(Fmt("GATTC_Close %d", conn_id)); }
inline void FakeSearch(UINT16 conn_id, const tBT_UUID* p_uuid) {
  Call(Fmt("GATTC_Search %d %04x", conn_id, p_uuid->uu.uuid16));
}
inline void FakeRead(UINT16, const tBTA_GATTC_CHAR_ID* p_id, UINT8) {
  Call("GATTC_Read " + IdText(*p_id));
  le().pending.push_back({BTA_GATTC_READ_CHAR_EVT, *p_id, 0});
}
inline void FakeReadDescr(UINT16, const tBTA_GATTC_CHAR_DESCR_ID* p_id, UINT8) {
  Call("GATTC_ReadDescr " + IdText(p_id->char_id) + Fmt(" %04x", p_id->descr_id.uuid.uu.uuid16));
  le().pending.push_back({BTA_GATTC_READ_DESCR_EVT, p_id->char_id, p_id->descr_id.uuid.uu.uuid16});
}
inline void FakeWrite(UINT16, const tBTA_GATTC_CHAR_ID* p_id, UINT8 type, UINT16 len, const UINT8* p_value, UINT8) {
  Call("GATTC_Write " + IdText(*p_id) + Fmt(" t%d ", type) + Hex(p_value, len));
  le().pending.push_back({BTA_GATTC_WRITE_CHAR_EVT, *p_id, 0});
}
inline void FakeWriteDescr(UINT16, const tBTA_GATTC_CHAR_DESCR_ID* p_id, UINT8 type, const tBTA_GATT_UNFMT* p_data,
                           UINT8) {
  Call("GATTC_WriteDescr " + IdText(p_id->char_id) + Fmt(" %04x t%d ", p_id->descr_id.uuid.uu.uuid16, type) +
       Hex(p_data->p_value, p_data->len));
  le().pending.push_back({BTA_GATTC_WRITE_DESCR_EVT, p_id->char_id, p_id->descr_id.uuid.uu.uuid16});
}
inline tBTA_GATT_STATUS FakeRegNotif(UINT8 cif, const BD_ADDR, const tBTA_GATTC_CHAR_ID* p_id) {
  Call(Fmt("GATTC_RegNotif %d ", cif) + IdText(*p_id));
  return BTA_GATT_OK;
}
inline tBTA_GATT_STATUS FakeDeregNotif(UINT8 cif, const BD_ADDR, const tBTA_GATTC_CHAR_ID* p_id) {
  Call(Fmt("GATTC_DeregNotif %d ", cif) + IdText(*p_id));
  return BTA_GATT_OK;
}
// The cache queries walk the database in its order.
inline tBTA_GATT_STATUS FindFrom(size_t from, const tBTA_GATT_SRVC_ID& s, const tBT_UUID* p_cond,
                                 tBTA_GATTC_CHAR_ID* p_out, UINT8* p_prop) {
  for (size_t i = from; i < le().db.size(); ++i) {
    const PeerChar& p = le().db[i];
    if (p.srvc != s.id.uuid.uu.uuid16 || p.srvc_inst != s.id.inst_id) continue;
    if (p_cond != nullptr && p_cond->uu.uuid16 != p.uuid) continue;
    *p_out = CharIdOf(p);
    if (p_prop != nullptr) *p_prop = p.prop;
    return BTA_GATT_OK;
  }
  return BTA_GATT_ERROR;
}
inline tBTA_GATT_STATUS FakeFirstChar(UINT16, const tBTA_GATT_SRVC_ID* p_srvc, const tBT_UUID* p_cond,
                                      tBTA_GATTC_CHAR_ID* p_out, UINT8* p_prop) {
  return FindFrom(0, *p_srvc, p_cond, p_out, p_prop);
}
inline tBTA_GATT_STATUS FakeNextChar(UINT16, const tBTA_GATTC_CHAR_ID* p_start, const tBT_UUID* p_cond,
                                     tBTA_GATTC_CHAR_ID* p_out, UINT8* p_prop) {
  for (size_t i = 0; i < le().db.size(); ++i)
    if (SameChar(le().db[i], *p_start)) return FindFrom(i + 1, p_start->srvc_id, p_cond, p_out, p_prop);
  return BTA_GATT_ERROR;
}
inline tBTA_GATT_STATUS FakeFirstIncl(UINT16, const tBTA_GATT_SRVC_ID*, const tBT_UUID*,
                                      tBTA_GATTC_INCL_SVC_ID* p_out) {
  if (!le().battery_included) return BTA_GATT_ERROR;
  *p_out = {};
  p_out->incl_svc_id.id.uuid.len = 2;
  p_out->incl_svc_id.id.uuid.uu.uuid16 = UUID_SERVCLASS_BATTERY;
  p_out->incl_svc_id.is_primary = TRUE;
  return BTA_GATT_OK;
}
inline BOOLEAN FakeReadDis(const BD_ADDR, tDIS_READ_CBACK* p_cb) {
  Call("DIS_ReadDISInfo");
  le().p_dis_cb = p_cb;
  return le().dis_starts;
}
inline UINT8 FakeSetEncryption(const BD_ADDR, UINT8 transport, tBTM_SEC_CALLBACK* p_cb, void* p_ref) {
  Call(Fmt("BTM_SetEncryption %d act %d", transport, *static_cast<const UINT8*>(p_ref)));
  le().p_enc_cb = p_cb;
  le().p_enc_ref = p_ref;
  return BTM_CMD_STARTED;
}
inline BOOLEAN FakeSecFlags(const BD_ADDR, UINT8* p_flags, UINT8) {
  *p_flags = le().sec_flags;
  return TRUE;
}
inline BOOLEAN FakeUseLeLink(const BD_ADDR) { return le().use_le; }
inline void FakeBgConnType(UINT8 type, tBTA_DM_BLE_SEL_CBACK*) { Call(Fmt("BTA_DmBleSetBgConnType %d", type)); }

inline void InstallLeFake() {
  le() = LeFake{};
  bta_hh_le_lower = {FakeAppRegister, FakeAppDeregister, FakeOpen,          FakeCancelOpen,    FakeClose,
                     FakeSearch,      FakeRead,          FakeReadDescr,     FakeWrite,         FakeWriteDescr,
                     FakeRegNotif,    FakeDeregNotif,    FakeFirstChar,     FakeNextChar,      FakeFirstIncl,
                     FakeReadDis,     FakeSetEncryption, FakeSecFlags,      FakeUseLeLink,     FakeBgConnType};
}

// The peer's answer to the oldest pending operation, as the GATT client reports it.
inline void AnswerOne() {
  const GattOp op = le().pending.front();
  le().pending.pop_front();
  const UINT16 char_uuid = op.id.char_id.uuid.uu.uuid16;
  UINT8 status = BTA_GATT_OK;
  const auto it = le().status.find({char_uuid, op.descr});
  if (it != le().status.end()) status = it->second;
  const PeerChar* p_char = FindChar(op.id);
  Bytes value;
  if (p_char == nullptr) {
    status = BTA_GATT_FAIL;  // not in the cache: the client fails it at once
  } else if (op.descr == 0) {
    value = p_char->value;
  } else if (auto d = p_char->descr.find(op.descr); d != p_char->descr.end()) {
    value = d->second;
  } else {
    status = BTA_GATT_FAIL;
  }
  tBTA_GATTC data{};
  tBTA_GATT_READ_VAL rv{};
  if (op.event == BTA_GATTC_READ_CHAR_EVT || op.event == BTA_GATTC_READ_DESCR_EVT) {
    data.read.status = status;
    data.read.conn_id = 0x0103;
    data.read.srvc_id = op.id.srvc_id;
    data.read.char_id = op.id.char_id;
    data.read.descr_type.uuid.len = op.descr != 0 ? 2 : 0;
    data.read.descr_type.uuid.uu.uuid16 = op.descr;
    rv.unformat.len = static_cast<UINT16>(value.size());
    rv.unformat.p_value = value.data();
    data.read.p_value = status == BTA_GATT_OK ? &rv : nullptr;
  } else {
    data.write.status = status;
    data.write.conn_id = 0x0103;
    data.write.srvc_id = op.id.srvc_id;
    data.write.char_id = op.id.char_id;
    data.write.descr_type.uuid.len = op.descr != 0 ? 2 : 0;
    data.write.descr_type.uuid.uu.uuid16 = op.descr;
  }
  le().p_gatt_cb(op.event, &data);
}

// The HID device of most tests: HID Information, a Report Map with an External Report Reference,
// an input Report (id 3) with its configuration, an output Report (id 4), Protocol Mode, Control
// Point, boot keyboard input and output, boot mouse input; an included Battery service whose Level
// has a configuration and a Report Reference; Scan Parameters with a notifying Scan Refresh.
inline std::vector<PeerChar> HidDeviceDb() {
  return {
      {0x1812, 0, 0x2A4A, 0, 0x02, {0x11, 0x01, 0x21, 0x03}, {}},
      {0x1812, 0, 0x2A4B, 0, 0x02, {0x05, 0x01, 0x09, 0x06, 0xA1, 0x01}, {{0x2907, {0x19, 0x2A}}}},
      {0x1812, 0, 0x2A4D, 0, 0x12, {0xAA, 0xBB}, {{0x2902, {0x00, 0x00}}, {0x2908, {0x03, 0x01}}}},
      {0x1812, 0, 0x2A4D, 1, 0x0E, {0x00}, {{0x2908, {0x04, 0x02}}}},
      {0x1812, 0, 0x2A4E, 0, 0x06, {0x01}, {}},
      {0x1812, 0, 0x2A4C, 0, 0x04, {}, {}},
      {0x1812, 0, 0x2A22, 0, 0x12, {0x00, 0x00, 0x04}, {{0x2902, {0x00, 0x00}}}},
      {0x1812, 0, 0x2A32, 0, 0x0E, {0x00}, {}},
      {0x1812, 0, 0x2A33, 0, 0x12, {0x01, 0x02, 0x03}, {{0x2902, {0x00, 0x00}}}},
      {0x180F, 0, 0x2A19, 0, 0x12, {0x5A}, {{0x2902, {0x00, 0x00}}, {0x2908, {0x05, 0x01}}}},
      {0x1813, 0, 0x2A4F, 0, 0x04, {}, {}},
      {0x1813, 0, 0x2A31, 0, 0x10, {0x00}, {{0x2902, {0x00, 0x00}}}},
  };
}

}  // namespace hhtest
