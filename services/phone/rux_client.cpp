/*
 * Talks to the settings characteristic of the peer over a GATT link that the profile engine owns.
 * The engine calls the explore handler, which stores the service and characteristic in the link's
 * record; btapp_ruxs_cfg later checks that record and turns notifications on. Notified values and
 * finished writes both pass through Report, which packs them into one shared record for the
 * registered callback. g_mu guards the callback and the peer address, while the record buffer
 * belongs to the BTU task.
 */
#include "services/phone/rux_client.h"

#include <cstring>
#include <mutex>

#include "bta/sys/bta_sys.h"
#include "os/sync.h"
#include "services/phone/ancs_client.h"

const UINT8 kRuxsServiceUuid[16] = {0x00, 0x00, 0x2D, 0x12, 0x1E, 0x4B, 0x0F, 0xA4,
                                    0x99, 0x4E, 0xCE, 0xB5, 0x31, 0xF4, 0x05, 0x79};
const UINT8 kRuxsSettingsUuid[16] = {0xD4, 0x13, 0xEB, 0xFA, 0xF6, 0x72, 0x57, 0x87,
                                     0x7E, 0x46, 0x05, 0xDB, 0x7E, 0x0F, 0x59, 0x08};

namespace {

constexpr UINT16 kUuidCcc = 0x2902;
constexpr UINT8 kWriteType = 2;
constexpr UINT8 kAuthReq = 1;
constexpr UINT16 kNoConnId = 0xFFFF;

os::Mutex g_mu;
tRUXS_INFO_CBACK* g_cb = nullptr;
BD_ADDR g_peer = {};
UINT8 g_record[RUXS_RECORD_SIZE];  // BTU task only

bool DefaultFindPeer(const BD_ADDR bda, UINT16* conn_id, tBTAPP_GATTC_SVC_REC* rec) {
  tBTAPP_GATTC_PROFILE_CLCB* p = btapp_gattc_profile_find_clcb_by_bda(bda);
  if (p == nullptr) return false;
  *conn_id = p->conn_id;
  *rec = p->svc[BTAPP_GATTC_SVC_RUXS];
  return true;
}

// Packs the bytes behind a 16-bit length, low byte first: a finished write (one byte, 9) becomes
// 01 00 09. The caller must keep len at or below RUXS_VALUE_MAX, since 2 + 254 fills the 256-byte
// buffer exactly.
void Report(const UINT8* bytes, size_t len) {
  tRUXS_INFO_CBACK* cb;
  {
    std::lock_guard<os::Mutex> lock(g_mu);
    // Copied out so that the callback runs without g_mu and may itself call
    // btapp_ruxs_info_register.
    cb = g_cb;
  }
  if (cb == nullptr) return;
  // Clears what a longer earlier value left behind the new one.
  std::memset(g_record, 0, sizeof g_record);
  g_record[0] = static_cast<UINT8>(len & 0xFF);
  g_record[1] = static_cast<UINT8>((len >> 8) & 0xFF);
  std::memcpy(g_record + 2, bytes, len);
  // The record is valid only until the next report, which overwrites the same buffer.
  cb(g_record);
}

// Matches instance and full 128-bit UUID; a characteristic with a shorter UUID form does not
// match.
bool SameChar(const tBTA_GATT_ID& a, const tBTA_GATT_ID& b) {
  return a.inst_id == b.inst_id && a.uuid.len == 16 && b.uuid.len == 16 &&
         std::memcmp(a.uuid.uu.uuid128, b.uuid.uu.uuid128, 16) == 0;
}

// Fits the handler to the engine's callback shape by dropping the BOOLEAN result.
void NotifyHandler(UINT16 conn_id, tBTAPP_GATTC_SVC_REC* p_rec, const tBTA_GATTC_NOTIFY* p_notify) {
  btapp_ruxs_process_char_indicate(conn_id, p_rec, p_notify);
}

const tBTAPP_GATTC_CLIENT kClient = [] {
  tBTAPP_GATTC_CLIENT c{};
  c.char_explore = btapp_ruxs_char_explore;
  c.write_cmpl = btapp_ruxs_write_cmpl;
  c.notify = NotifyHandler;
  return c;
}();

// The peer's link, when it has one with a usable connection id.
bool Peer(const BD_ADDR bda, UINT16* conn_id, tBTAPP_GATTC_SVC_REC* rec) {
  return ruxs_calls.find_peer(bda, conn_id, rec) && *conn_id != kNoConnId;
}

// Runs before ruxs_calls is defined further down, which works because that table is plain pointers
// with no initialiser that would run later and wipe it.
struct ResetCallsOnce {
  ResetCallsOnce() { ruxs_reset_calls(); }
} reset_calls_once;

}  // namespace

tRUXS_CALLS ruxs_calls;

void ruxs_reset_calls() { ruxs_calls = {DefaultFindPeer, BTA_GATTC_ConfigureMTU}; }

void btapp_ruxs_client_init() { btapp_gattc_profile_register_client(BTAPP_GATTC_SVC_RUXS, &kClient); }

void btapp_ruxs_char_explore(tBTAPP_GATTC_PROFILE_CLCB* p_clcb, tBTAPP_GATTC_SVC_REC* p_rec,
                             const tBTA_GATTC_SRVC_RES* p_res) {
  // Stored first, because the characteristic lookup below searches within this service id.
  p_rec->srvc_id = p_res->service_uuid;
  const UINT8* u = p_rec->srvc_id.id.uuid.uu.uuid128;
  APPL_TRACE_DEBUG("[AncsRuxClient] %s [info] RUXS service UUID(last 2 bytes): 0x%04X", __func__, u[0] | (u[1] << 8));
  tBT_UUID cond{};
  cond.len = 16;
  std::memcpy(cond.uu.uuid128, kRuxsSettingsUuid, 16);
  tBTA_GATTC_CHAR_ID& ch = p_rec->chars[RUXS_CHAR_SETTINGS];
  if (ancs_client_calls.get_first_char(p_clcb->conn_id, &p_rec->srvc_id, &cond, &ch,
                                       &p_rec->props[RUXS_CHAR_SETTINGS]) != BTA_GATT_OK) {
    APPL_TRACE_ERROR("%s [ERR] Get charatceristic for rux setting fail !", __func__);
    // A zeroed id has UUID length 0, so btapp_ruxs_check_service_uuid later refuses the record and
    // btapp_ruxs_cfg writes nothing.
    std::memset(&ch, 0, sizeof ch);
    return;
  }
  tBT_UUID ccc{};
  ccc.len = 2;
  ccc.uu.uuid16 = kUuidCcc;
  tBTA_GATTC_CHAR_DESCR_ID descr{};
  // The outcome is only logged; btapp_ruxs_cfg builds the descriptor id itself from the
  // characteristic and the 16-bit UUID.
  const bool found = ancs_client_calls.get_first_descr(p_clcb->conn_id, &ch, &ccc, &descr) == BTA_GATT_OK;
  APPL_TRACE_DEBUG("[AncsRuxClient] settings client configuration %s", found ? "found" : "not found");
}

// Compares both UUIDs from byte 15 down, which is the most significant byte first, and logs the
// first pair that differs. The length tests come first because the 128-bit form of the union is
// meaningful only at length 16.
BOOLEAN btapp_ruxs_check_service_uuid(const tBTAPP_GATTC_SVC_REC* p_rec) {
  const tBT_UUID& s = p_rec->srvc_id.id.uuid;
  const tBT_UUID& c = p_rec->chars[RUXS_CHAR_SETTINGS].char_id.uuid;
  if (s.len != 16) {
    APPL_TRACE_ERROR("[AncsRuxClient] %s [ERR] Invalid uuid length ! (p_cb uuid len: %d)", __func__, s.len);
    return FALSE;
  }
  for (int i = 15; i >= 0; --i) {
    if (s.uu.uuid128[i] != kRuxsServiceUuid[i]) {
      APPL_TRACE_ERROR("[AncsRuxClient] %s [ERR] Invalid uuid (Orig: 0x%02X, Invalid: 0x%02X)", __func__,
                       kRuxsServiceUuid[i], s.uu.uuid128[i]);
      return FALSE;
    }
  }
  if (c.len != 16) {
    APPL_TRACE_ERROR("[AncsRuxClient] %s [ERR] Invalid rux char uuid length ! (p_cb char uuid len: %d)", __func__,
                     c.len);
    return FALSE;
  }
  for (int i = 15; i >= 0; --i) {
    if (c.uu.uuid128[i] != kRuxsSettingsUuid[i]) {
      APPL_TRACE_ERROR("[AncsRuxClient] %s [ERR] Invalid rux char uuid (Orig: 0x%02X, Invalid: 0x%02X)", __func__,
                       kRuxsSettingsUuid[i], c.uu.uuid128[i]);
      return FALSE;
    }
  }
  return TRUE;
}

void btapp_ruxs_config_mtu(const BD_ADDR bda, UINT16 mtu) {
  UINT16 conn_id = 0;
  tBTAPP_GATTC_SVC_REC rec{};
  if (!Peer(bda, &conn_id, &rec)) return;
  ruxs_calls.configure_mtu(conn_id, mtu);
}

// Does nothing without a usable link. Otherwise it checks the explored record, writes the
// configuration descriptor at the phone and then registers locally for the notifications; the
// write's completion comes back through btapp_ruxs_write_cmpl.
void btapp_ruxs_cfg(const BD_ADDR bda) {
  UINT16 conn_id = 0;
  tBTAPP_GATTC_SVC_REC rec{};
  if (!Peer(bda, &conn_id, &rec)) return;
  {
    std::lock_guard<os::Mutex> lock(g_mu);
    bdaddr_copy(g_peer, bda);
  }
  if (!btapp_ruxs_check_service_uuid(&rec)) {
    APPL_TRACE_ERROR("[AncsRuxClient] %s [WAS] Stop wrtie RUX configure due to invalid service/char uuid", __func__);
    return;
  }
  tBTA_GATTC_CHAR_DESCR_ID descr{};
  descr.char_id.srvc_id = rec.srvc_id;
  descr.char_id.char_id = rec.chars[RUXS_CHAR_SETTINGS].char_id;
  descr.descr_id.uuid.len = 2;
  descr.descr_id.uuid.uu.uuid16 = kUuidCcc;
  // The value 1 as a little-endian 16-bit word, which is the notification bit of a client
  // configuration descriptor.
  UINT8 on[2] = {0x01, 0x00};
  tBTA_GATT_UNFMT value{2, on};
  ancs_client_calls.write_descr(conn_id, &descr, kWriteType, &value, kAuthReq);
  ancs_client_calls.register_notif(bda, &descr.char_id, TRUE);
}

void btapp_ruxs_write_value(const BD_ADDR bda, const UINT8* p_value, size_t len) {
  // The length is passed on as a UINT8, so 255 is the most it can carry; 256 would turn into 0.
  if (len > RUXS_WRITE_MAX) {
    APPL_TRACE_ERROR("[AncsRuxClient] %s [ERR] value of %u bytes not written", __func__, static_cast<unsigned>(len));
    return;
  }
  UINT16 conn_id = 0;
  tBTAPP_GATTC_SVC_REC rec{};
  if (!Peer(bda, &conn_id, &rec)) return;
  tBTA_GATTC_CHAR_ID id{rec.srvc_id, rec.chars[RUXS_CHAR_SETTINGS].char_id};
  ancs_client_calls.write_value(conn_id, &id, kWriteType, static_cast<UINT8>(len), p_value, kAuthReq);
}

// Replaces the previous callback; null stops the reports.
void btapp_ruxs_info_register(tRUXS_INFO_CBACK* p_cback) {
  std::lock_guard<os::Mutex> lock(g_mu);
  g_cb = p_cback;
}

// Completions for the descriptor and for the value carry the same characteristic id, so both end
// in the same one-byte report and only the log tells them apart.
void btapp_ruxs_write_cmpl(tBTAPP_GATTC_SVC_REC* p_rec, const tBTA_GATTC_WRITE* p_write) {
  if (!SameChar(p_write->char_id, p_rec->chars[RUXS_CHAR_SETTINGS].char_id)) return;
  const bool ccc = p_write->descr_type.uuid.len == 2 && p_write->descr_type.uuid.uu.uuid16 == kUuidCcc;
  APPL_TRACE_DEBUG("%s __LINE__%d %s", __func__, __LINE__, ccc ? "SETTING CFG" : "SETTING CHAR");
  const UINT8 done = RUXS_EVT_WRITE_DONE;
  Report(&done, 1);
}

BOOLEAN btapp_ruxs_process_char_indicate(UINT16, tBTAPP_GATTC_SVC_REC* p_rec, const tBTA_GATTC_NOTIFY* p_notify) {
  if (!SameChar(p_notify->char_id.char_id, p_rec->chars[RUXS_CHAR_SETTINGS].char_id)) return FALSE;
  // Limits the length first to the array the bytes come from, then to what the record holds: a
  // notified length of 300 ends at 254 or at the array's size, whichever is smaller.
  size_t len = p_notify->len <= sizeof(p_notify->value) ? p_notify->len : sizeof(p_notify->value);
  if (len > RUXS_VALUE_MAX) len = RUXS_VALUE_MAX;
  Report(p_notify->value, len);
  return TRUE;
}
