// The glucose collector: the engine finds the service and its characteristics itself; the
// collector adds the configuration toggles, the feature read, the Record Access Control Point
// requests and the notification handler. Record contents are not interpreted.
#include <cstring>

#include "app/ble/btapp_collectors_int.h"
#include "bta/sys/bta_sys.h"

using namespace ble_collectors;

namespace {

// The engine's slots of the glucose row.
constexpr int kSlotRacp = 0;
constexpr int kSlotMeas = 1;
constexpr int kSlotContext = 2;
constexpr int kSlotFeature = 3;

// Values of the client configuration descriptor: bit 0 asks for notifications, bit 1 for
// indications.
constexpr UINT16 kNotifyOn = 1;
constexpr UINT16 kIndicateOn = 2;

constexpr UINT8 kOpReport = 1;
constexpr UINT8 kOpDelete = 2;
constexpr UINT8 kOpAbort = 3;
constexpr UINT8 kOpReportNumber = 4;
constexpr UINT8 kOperatorNull = 0;
constexpr UINT8 kOperatorAll = 1;

// One record per possible connection. Explore hands them out, and the engine's service record
// keeps the pointer in p_client.
tBTAPP_GLUCOSE_CB g_pool[BTAPP_GATTC_PROFILE_MAX_CLCB];
UINT8 g_enabled = 0;

// What a request needs to reach one connected peer. The pointers lead into the engine's control
// block and the pool, so a Peer is filled anew for each call and not kept.
struct Peer {
  UINT16 conn_id;
  tBTAPP_GATTC_SVC_REC* rec;
  tBTAPP_GLUCOSE_CB* cb;
};

bool FindPeer(const BD_ADDR bd_addr, Peer* p_peer) {
  tBTAPP_GATTC_PROFILE_CLCB* p = btapp_gattc_profile_find_clcb_by_bda(bd_addr);
  // A peer counts only when it is connected and Explore has attached a record. Otherwise the
  // public requests do nothing, and btapp_glucose_find returns null.
  if (p == nullptr || p->conn_id == kNoConnId || p->svc[BTAPP_GATTC_SVC_GLUCOSE].p_client == nullptr) return false;
  p_peer->conn_id = p->conn_id;
  p_peer->rec = &p->svc[BTAPP_GATTC_SVC_GLUCOSE];
  p_peer->cb = static_cast<tBTAPP_GLUCOSE_CB*>(p_peer->rec->p_client);
  return true;
}

// The state flips at once: no write result reaches the collector.
void Toggle(const BD_ADDR bd_addr, int slot, UINT16 tBTAPP_GLUCOSE_CB::*state, UINT16 on_value) {
  Peer peer;
  if (!FindPeer(bd_addr, &peer)) return;
  UINT16& s = peer.cb->*state;
  // Any nonzero state goes to 0, and 0 goes to on_value: for the RACP the first call writes 2, the
  // next one 0.
  s = s == 0 ? on_value : 0;
  const tBTA_GATTC_CHAR_ID& ch = peer.rec->chars[slot];
  const tBT_UUID ccc = Uuid16(kUuidCcc);
  tBTA_GATTC_CHAR_DESCR_ID descr{};
  // The lookup only supplies the full descriptor ID; when it fails, the ID is put together from
  // the characteristic and the configuration UUID.
  if (btapp_ble_collector_calls.get_first_char_descr(peer.conn_id, &ch, &ccc, &descr) != BTA_GATT_OK) {
    // Not in the cache: the stack reports the failure in the write result.
    descr.char_id = ch;
    descr.descr_id.uuid = ccc;
  }
  WriteCfg(peer.conn_id, descr, s);
  btapp_gattc_profile_register_notif(bd_addr, &ch, TRUE);
}

void Explore(tBTAPP_GATTC_PROFILE_CLCB* p_clcb, tBTAPP_GATTC_SVC_REC* p_rec, const tBTA_GATTC_SRVC_RES*) {
  // This assignment makes the peer visible to FindPeer; until then the toggles, reads and RACP
  // writes return without effect.
  p_rec->p_client = TakeRecord(g_pool, p_clcb, BTAPP_GATTC_SVC_GLUCOSE);
}
void Notify(UINT16, tBTAPP_GATTC_SVC_REC*, const tBTA_GATTC_NOTIFY* p_notify) { btapp_glucose_proc_notify(p_notify); }

// Writes exactly seven bytes, the year with its low byte first: 2024 is 0x07E8 and becomes E8 07.
// The caller provides the room.
void PutDate(UINT8* p, const tBTAPP_GLUCOSE_DATE& d) {
  p[0] = static_cast<UINT8>(d.year & 0xFF);
  p[1] = static_cast<UINT8>(d.year >> 8);
  p[2] = d.month;
  p[3] = d.day;
  p[4] = d.hours;
  p[5] = d.minutes;
  p[6] = d.seconds;
}

}  // namespace

void ble_collectors::RegisterGlucose() {
  tBTAPP_GATTC_CLIENT c{};
  c.char_explore = Explore;
  c.notify = Notify;
  btapp_gattc_profile_register_client(BTAPP_GATTC_SVC_GLUCOSE, &c);
}

// Empties the records but leaves the engine's p_client pointers alone; they still point into this
// static pool.
void ble_collectors::GlucoseReset() {
  std::memset(g_pool, 0, sizeof g_pool);
  g_enabled = 0;
}

tBTAPP_GLUCOSE_CB* btapp_glucose_find(const BD_ADDR bd_addr) {
  Peer peer;
  return FindPeer(bd_addr, &peer) ? peer.cb : nullptr;
}

void btapp_glucose_enable() {
  // The flag only records the request; it does not depend on the outcome of the engine's start.
  g_enabled = 1;
  btapp_gattc_profile_init();
}
UINT8 btapp_glucose_enabled() { return g_enabled; }
void btapp_glucose_disable() {
  g_enabled = 0;
  btapp_gattc_profile_disable();
}

void btapp_glucose_toggle_measurement(const BD_ADDR bd_addr) {
  Toggle(bd_addr, kSlotMeas, &tBTAPP_GLUCOSE_CB::meas_cfg, kNotifyOn);
}
void btapp_glucose_toggle_context(const BD_ADDR bd_addr) {
  Toggle(bd_addr, kSlotContext, &tBTAPP_GLUCOSE_CB::context_cfg, kNotifyOn);
}
void btapp_glucose_toggle_racp(const BD_ADDR bd_addr) {
  Toggle(bd_addr, kSlotRacp, &tBTAPP_GLUCOSE_CB::racp_cfg, kIndicateOn);
}

void btapp_glucose_read_feature(const BD_ADDR bd_addr) {
  Peer peer;
  if (FindPeer(bd_addr, &peer)) btapp_ble_collector_calls.read_char(peer.conn_id, &peer.rec->chars[kSlotFeature], kAuthNone);
}

void btapp_glucose_write_racp(const BD_ADDR bd_addr, UINT8 op, const tBTAPP_GLUCOSE_RANGE* p_range) {
  Peer peer;
  if (!FindPeer(bd_addr, &peer)) return;
  // The largest request is the opcode plus two dates of seven bytes, 1 + 7 + 7 = 15. The bytes not
  // set below stay zero.
  UINT8 bytes[15] = {op};
  UINT16 len = 1;
  switch (op) {
    case kOpReport:
    case kOpDelete:
    // These requests are two bytes long, opcode and operator: a report of all records is 01 01,
    // and an abort below is 03 00.
    case kOpReportNumber: bytes[len++] = kOperatorAll; break;
    case kOpAbort: bytes[len++] = kOperatorNull; break;
    default:
      // Other opcodes carry the two dates at bytes 1 to 7 and 8 to 14. Without a range the opcode
      // goes out alone, with len still 1.
      if (p_range != nullptr) {
        PutDate(bytes + 1, p_range->first);
        PutDate(bytes + 8, p_range->last);
        len = 15;
      }
      break;
  }
  btapp_ble_collector_calls.write_char(peer.conn_id, &peer.rec->chars[kSlotRacp], BTA_GATTC_TYPE_WRITE, len, bytes,
                                       GATT_AUTH_REQ_NO_MITM);
}

BOOLEAN btapp_glucose_proc_notify(const tBTA_GATTC_NOTIFY* n) {
  tBTAPP_GATTC_PROFILE_CLCB* p = btapp_gattc_profile_find_clcb_by_conn_id(n->conn_id);
  if (p == nullptr) return FALSE;
  const tBTAPP_GATTC_SVC_REC& rec = p->svc[BTAPP_GATTC_SVC_GLUCOSE];
  // Handles values of the glucose service alone; found must be checked first, since before
  // discovery srvc_id has nothing to compare with.
  if (!rec.found || !SameSrvc(rec.srvc_id, n->char_id.srvc_id)) return FALSE;
  // TRUE tells the caller that a measurement or its context arrived. An RACP answer ends in FALSE
  // even though it was confirmed.
  if (IsChar(rec.chars[kSlotMeas], n->char_id.srvc_id, n->char_id.char_id)) return TRUE;
  if (IsChar(rec.chars[kSlotContext], n->char_id.srvc_id, n->char_id.char_id)) {
    APPL_TRACE_DEBUG("receive Glucose Measurement Context");
    return TRUE;
  }
  // The RACP: its answers are confirmed, not read.
  if (!n->is_notify) btapp_gattc_send_confirm(n->conn_id, &n->char_id);
  return FALSE;
}
