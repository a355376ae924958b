/*
 * Finds the control points of a BSV2 station's main and FOTA services, and turns the stack's
 * asynchronous GATT reads and writes into calls that block until the answer or a timeout.
 * Exploring stores the characteristic ids in the engine's service record, and later operations
 * fetch them from there by slot. An operation clears its kind's result and event, issues the
 * request and waits; the completion handler stores the result and sets the event. Results are kept
 * per operation kind, not per station, so one operation of a kind may be in flight at a time.
 * Waiting on the thread that delivers completions would run into the timeout.
 */
#include "services/basestation/bsv2_client.h"

#include <cstring>
#include <memory>
#include <mutex>

#include "bta/gatt/bta_gattc_api.h"
#include "bta/sys/bta_sys.h"
#include "host/ble_task_event.h"
#include "os/sync.h"
#include "stack/btm/btm_acl.h"
#include "stack/gatt/gatt_api.h"

// Uuid128 copies these tables byte for byte, so they must stand in the byte order that
// tBT_UUID::uuid128 uses. Within a service the UUIDs here differ in byte 12 alone.
const UINT8 BSV2_CHANNEL_CP_UUID[16] = {0x24, 0xD1, 0xBC, 0xEA, 0x5F, 0x78, 0x23, 0x15,
                                        0xDE, 0xEF, 0x12, 0x12, 0x24, 0x15, 0x00, 0x00};
const UINT8 BSV2_POWER_CP_UUID[16] = {0x24, 0xD1, 0xBC, 0xEA, 0x5F, 0x78, 0x23, 0x15,
                                      0xDE, 0xEF, 0x12, 0x12, 0x25, 0x15, 0x00, 0x00};
const UINT8 BSV2_DFU_CONTROL_UUID[16] = {0x50, 0xEA, 0xDA, 0x30, 0x88, 0x83, 0xB8, 0x9F,
                                         0x60, 0x4F, 0x15, 0xF3, 0x01, 0x00, 0xC9, 0x8E};
const UINT8 BSV2_DFU_DATA_UUID[16] = {0x50, 0xEA, 0xDA, 0x30, 0x88, 0x83, 0xB8, 0x9F,
                                      0x60, 0x4F, 0x15, 0xF3, 0x02, 0x00, 0xC9, 0x8E};
const UINT8 BSV2_BOOT_CONTROL_UUID[16] = {0x50, 0xEA, 0xDA, 0x30, 0x88, 0x83, 0xB8, 0x9F,
                                          0x60, 0x4F, 0x15, 0xF3, 0x03, 0x00, 0xC9, 0x8E};

namespace {

constexpr UINT8 kTransportLe = 2;
constexpr UINT16 kNoConnId = 0;

// Slots of the engine's records (see btapp_gattc_profile.h).
constexpr int kChannelCp = 0;
constexpr int kPowerCp = 1;
// These count within the FOTA service's record, so 0 means the DFU control point there and the
// channel control point in the main service. A slot number has to travel together with its
// service.
constexpr int kDfuControl = 0;
constexpr int kDfuData = 1;
constexpr int kBootControl = 2;

using Event = std::shared_ptr<host::AutoResetEvent>;

// One result and event per operation kind.
enum Op { kRead, kChannelWrite, kPowerWrite, kBootWrite, kBootDescrWrite, kDfuControlWrite, kDfuDataWrite,
          kDfuDescrWrite, kOps };

// Guarded by g_mu, never held across a wait.
os::Mutex g_mu;
// 1 = the stack reported success. 0 covers a failure, an operation still pending and one that
// timed out.
UINT8 g_result[kOps];
// Empty until the init functions have run; Wait does not block on an empty event.
Event g_evt[kOps];
UINT8 g_value[BSV2_VALUE_LEN];
// Meaningful together with g_result[kRead] == 1; the three are written under one lock so that a
// reader never pairs a length with another answer's bytes.
UINT16 g_value_len;
tBSV2_EXPLORE_CB* g_control_cb;
tBSV2_EXPLORE_CB* g_boot_cb;
tBSV2_EXPLORE_CB* g_dfu_control_cb;
tBSV2_EXPLORE_CB* g_dfu_data_cb;

// The whole structure is zeroed first because a 16-bit UUID fills just part of the union, and the
// rest would otherwise be indeterminate.
tBT_UUID Uuid16(UINT16 v) {
  tBT_UUID u;
  std::memset(&u, 0, sizeof(u));
  u.len = 2;
  u.uu.uuid16 = v;
  return u;
}
tBT_UUID Uuid128(const UINT8* v) {
  tBT_UUID u;
  std::memset(&u, 0, sizeof(u));
  u.len = 16;
  std::memcpy(u.uu.uuid128, v, 16);
  return u;
}

// Has to run before the request is issued: an answer can arrive before the caller reaches Wait,
// and a reset after that would erase it. The returned copy keeps the event alive for the waiter
// even if an init or reset replaces the stored one meanwhile.
Event Begin(Op op) {
  std::lock_guard<os::Mutex> g(g_mu);
  g_result[op] = 0;
  if (g_evt[op]) g_evt[op]->Reset();
  return g_evt[op];
}
// The outcome of the wait itself is not looked at. After a timeout the result is still the 0 that
// Begin stored, so a timeout reads as a failure.
UINT8 Wait(Op op, const Event& evt, UINT32 ms) {
  if (evt) evt->Wait(ms);
  std::lock_guard<os::Mutex> g(g_mu);
  return g_result[op];
}
// The result is stored before the event is set, so a woken waiter finds it. Setting happens
// outside the lock, which the waiter needs straight away.
void Finish(Op op, UINT8 result) {
  Event evt;
  {
    std::lock_guard<os::Mutex> g(g_mu);
    g_result[op] = result;
    evt = g_evt[op];
  }
  if (evt) evt->Set();
}
// The slot comes by reference so that the pointer is read under the lock and not at the call. The
// callback runs with the lock released, so it may itself register callbacks or start another
// operation's bookkeeping without blocking on g_mu.
void Report(tBSV2_EXPLORE_CB* const& slot, UINT8 result) {
  tBSV2_EXPLORE_CB* cb;
  {
    std::lock_guard<os::Mutex> g(g_mu);
    cb = slot;
  }
  if (cb != nullptr) cb(result);
}

// The length is tested first because the UUID is a union: in a 128-bit UUID, uuid16 would show two
// bytes of the longer value.
bool IsCcc(const tBTA_GATTC_WRITE* w) {
  return w->descr_type.uuid.len == 2 && w->descr_type.uuid.uu.uuid16 == BSV2_CCCD_UUID;
}

// ----- Defaults of the calls --------------------------------------------------------------------
BOOLEAN DefaultAclUp(const BD_ADDR a) { return BTM_IsAclConnectionUp(a, kTransportLe); }
// Leaves *p_conn_id untouched when the address has no link record.
BOOLEAN DefaultConnId(const BD_ADDR a, UINT16* p_conn_id) {
  tBTAPP_GATTC_PROFILE_CLCB* p = btapp_gattc_profile_find_clcb_by_bda(a);
  if (p == nullptr) return FALSE;
  *p_conn_id = p->conn_id;
  return TRUE;
}
// Copies what exploring stored in the slot. Success means that the link record exists, not that
// the characteristic was found on the station.
BOOLEAN DefaultFindChar(const BD_ADDR a, tBTAPP_GATTC_SVC svc, int slot, tBTA_GATTC_CHAR_ID* p_char_id) {
  tBTAPP_GATTC_PROFILE_CLCB* p = btapp_gattc_profile_find_clcb_by_bda(a);
  if (p == nullptr) return FALSE;
  *p_char_id = p->svc[svc].chars[slot];
  return TRUE;
}
void DefaultRead(UINT16 conn_id, const tBTA_GATTC_CHAR_ID* p_char_id) {
  BTA_GATTC_ReadCharacteristic(conn_id, p_char_id, GATT_AUTH_REQ_NONE);
}
void DefaultWrite(UINT16 conn_id, const tBTA_GATTC_CHAR_ID* p_char_id, UINT16 len, const UINT8* p_value) {
  BTA_GATTC_WriteCharValue(conn_id, p_char_id, BTA_GATTC_TYPE_WRITE, len, p_value, GATT_AUTH_REQ_NONE);
}
// The value is at most two bytes, the size of a client configuration; the caller in this code
// passes exactly two. The local copy provides the writable buffer that the unformatted value
// points to.
void DefaultWriteDescr(UINT16 conn_id, const tBTA_GATTC_CHAR_DESCR_ID* p_descr_id, UINT16 len, const UINT8* p_value) {
  UINT8 copy[2] = {};
  std::memcpy(copy, p_value, len < sizeof(copy) ? len : sizeof(copy));
  tBTA_GATT_UNFMT data{len, copy};
  BTA_GATTC_WriteCharDescr(conn_id, p_descr_id, BTA_GATTC_TYPE_WRITE, &data, GATT_AUTH_REQ_NONE);
}
void DefaultRegisterNotif(const BD_ADDR a, const tBTA_GATTC_CHAR_ID* p_char_id) {
  btapp_gattc_profile_register_notif(a, p_char_id, TRUE);
}

// The link's connection id and the characteristic in the engine's record; FALSE (with the error
// trace of `name`) when the address has no link record.
bool Target(const BD_ADDR a, tBTAPP_GATTC_SVC svc, int slot, const char* name, UINT16* p_conn_id,
            tBTA_GATTC_CHAR_ID* p_char) {
  // A connection id of 0 counts as no link even when the record exists. *p_conn_id is written on
  // success alone.
  UINT16 conn_id = kNoConnId;
  if (!bsv2_client_calls.conn_id(a, &conn_id) || conn_id == kNoConnId ||
      !bsv2_client_calls.find_char(a, svc, slot, p_char)) {
    APPL_TRACE_ERROR("VRBS: [ERR] %s cannot find CLCB by address", name);
    return false;
  }
  *p_conn_id = conn_id;
  return true;
}

// Returns 1 when the station accepted the write, and 0 when the link record is missing, the write
// failed or BSV2_WRITE_WAIT_MS ran out; the caller cannot tell these apart. `op` must be the kind
// that the slot's completion handler finishes, or the wait always times out. `data` must hold
// `len` bytes.
UINT8 WritePoint(const BD_ADDR a, tBTAPP_GATTC_SVC svc, int slot, Op op, const char* name, const UINT8* data,
                 UINT16 len) {
  UINT16 conn_id;
  tBTA_GATTC_CHAR_ID ch;
  if (!Target(a, svc, slot, name, &conn_id, &ch)) return 0;
  const Event evt = Begin(op);
  bsv2_client_calls.write(conn_id, &ch, len, data);
  return Wait(op, evt, BSV2_WRITE_WAIT_MS);
}

// `line` is used as the format string and must contain a single %d, for the result. A null
// completion counts as a failure, so the waiter is released early instead of sitting out its
// timeout.
void WriteCmpl(Op op, const tBTA_GATTC_WRITE* w, const char* line) {
  const UINT8 result = w != nullptr && w->status == BTA_GATT_OK ? 1 : 0;
  APPL_TRACE_DEBUG(line, result);
  Finish(op, result);
}

// Looks up the characteristic of `uuid` in the service and stores it in the record's slot.
bool FindChar(const tBTA_GATTC_SRVC_RES* r, tBTAPP_GATTC_SVC_REC* p_rec, int slot, const UINT8* uuid) {
  const tBT_UUID cond = Uuid128(uuid);
  return bsv2_client_calls.get_first_char(r->conn_id, &p_rec->srvc_id, &cond, &p_rec->chars[slot],
                                          &p_rec->props[slot]) == BTA_GATT_OK;
}
bool FindDescr(UINT16 conn_id, const tBTA_GATTC_CHAR_ID& ch, UINT16 uuid, tBTA_GATTC_CHAR_DESCR_ID* p_out) {
  const tBT_UUID cond = Uuid16(uuid);
  return bsv2_client_calls.get_first_descr(conn_id, &ch, &cond, p_out) == BTA_GATT_OK;
}

// Binds the handlers to the slots of the main service. Entries not assigned here stay null from
// the c{} initialization. The index must match the slot used when the request is issued, because
// that is how a completion finds its operation.
const tBTAPP_GATTC_CLIENT kClient = [] {
  tBTAPP_GATTC_CLIENT c{};
  c.init = btapp_bsv2_init;
  c.char_explore = btapp_bsv2_char_explore;
  c.write_char[kChannelCp] = btapp_bsv2_write_channel_cmpl;
  c.write_char[kPowerCp] = btapp_bsv2_write_power_cmpl;
  c.read_char[kChannelCp] = btapp_bsv2_read_channel_cmpl;
  return c;
}();

// The control and bootloader slots also take notifications; the data slot has just a write
// completion.
const tBTAPP_GATTC_CLIENT kFotaClient = [] {
  tBTAPP_GATTC_CLIENT c{};
  c.init = btapp_bsv2_fota_init;
  c.char_explore = btapp_bsv2_fota_char_explore;
  c.write_char[kDfuControl] = btapp_bsv2_fota_write_dfu_control_cmpl;
  c.write_char[kDfuData] = btapp_bsv2_fota_write_dfu_data_cmpl;
  c.write_char[kBootControl] = btapp_bsv2_fota_write_boot_cmpl;
  c.notify_char[kDfuControl] = btapp_bsv2_fota_process_dfu_notify;
  c.notify_char[kBootControl] = btapp_bsv2_fota_process_boot_notify;
  return c;
}();

// Shorter notifications are padded with zeros in the log: a single byte 0x20 gives 0x20 followed
// by two zero values, while len still shows 1. The loop bound on n->len keeps stale bytes of the
// value buffer out of the trace.
void LogNotify(const char* name, const tBTA_GATTC_NOTIFY* n) {
  if (n == nullptr) return;
  APPL_TRACE_DEBUG("VRBS: %s, len = %d", name, n->len);
  UINT8 head[3] = {};
  for (int i = 0; i < 3 && i < n->len; ++i) head[i] = n->value[i];
  APPL_TRACE_DEBUG("VRBS: Notify val = 0x%2X 0x%2X 0x%2X", head[0], head[1], head[2]);
}

}  // namespace

// The operations and the exploring reach the stack through this table, so replacing an entry
// diverts them.
tBSV2_CLIENT_CALLS bsv2_client_calls;

// Writes the table without g_mu, so no operation or exploring may be running on another thread.
void bsv2_client_reset_calls() {
  tBSV2_CLIENT_CALLS& c = bsv2_client_calls;
  c.acl_up = DefaultAclUp;
  c.conn_id = DefaultConnId;
  c.find_char = DefaultFindChar;
  c.get_first_char = BTA_GATTC_GetFirstChar;
  c.get_next_char = BTA_GATTC_GetNextChar;
  c.get_first_descr = BTA_GATTC_GetFirstCharDescr;
  c.get_next_descr = BTA_GATTC_GetNextCharDescr;
  c.read = DefaultRead;
  c.write = DefaultWrite;
  c.write_descr = DefaultWriteDescr;
  c.register_notif = DefaultRegisterNotif;
}

namespace {
// Fills the table during static initialization, so the entries are set without an explicit call.
// The comma expression merely gives the initializer a value.
const bool g_calls_set = (bsv2_client_reset_calls(), true);
}

// Drops events, results and explore callbacks, but leaves bsv2_client_calls as it is. Afterwards
// an operation does not block until an init function has created its event again, and callbacks
// have to be registered anew.
void bsv2_client_reset() {
  std::lock_guard<os::Mutex> g(g_mu);
  for (Event& e : g_evt) {
    if (e) e->Close();
    e.reset();
  }
  std::memset(g_result, 0, sizeof(g_result));
  std::memset(g_value, 0, sizeof(g_value));
  g_value_len = 0;
  g_control_cb = g_boot_cb = g_dfu_control_cb = g_dfu_data_cb = nullptr;
}

const tBTAPP_GATTC_CLIENT* btapp_bsv2_client() { return &kClient; }
const tBTAPP_GATTC_CLIENT* btapp_bsv2_fota_client() { return &kFotaClient; }

// Must not run while an operation is waiting: the waiter holds the old event, whereas Finish would
// set the new one. The inner block ends before the FOTA part because that function takes g_mu
// itself.
void btapp_bsv2_init() {
  {
    std::lock_guard<os::Mutex> g(g_mu);
    for (Op op : {kRead, kChannelWrite, kPowerWrite}) {
      if (g_evt[op]) g_evt[op]->Close();
      g_evt[op] = host::AutoResetEvent::Create();
    }
  }
  btapp_bsv2_fota_init();
}

// Also run from btapp_bsv2_init, so its events may be created more than once; the previous ones
// are closed first.
void btapp_bsv2_fota_init() {
  std::lock_guard<os::Mutex> g(g_mu);
  for (Op op : {kBootWrite, kBootDescrWrite, kDfuControlWrite, kDfuDataWrite, kDfuDescrWrite}) {
    if (g_evt[op]) g_evt[op]->Close();
    g_evt[op] = host::AutoResetEvent::Create();
  }
}

// Register before exploring starts: Report does not keep a result, so one that arrives with no
// callback set is lost. Null unregisters. The same holds for the three functions below.
void btapp_bsv2_register_control_explore_cb(tBSV2_EXPLORE_CB* p_cb) {
  std::lock_guard<os::Mutex> g(g_mu);
  g_control_cb = p_cb;
}
void btapp_bsv2_register_boot_explore_cb(tBSV2_EXPLORE_CB* p_cb) {
  std::lock_guard<os::Mutex> g(g_mu);
  g_boot_cb = p_cb;
}
void btapp_bsv2_register_dfu_control_explore_cb(tBSV2_EXPLORE_CB* p_cb) {
  std::lock_guard<os::Mutex> g(g_mu);
  g_dfu_control_cb = p_cb;
}
void btapp_bsv2_register_dfu_data_explore_cb(tBSV2_EXPLORE_CB* p_cb) {
  std::lock_guard<os::Mutex> g(g_mu);
  g_dfu_data_cb = p_cb;
}

// ----- Explore ----------------------------------------------------------------------------------

void btapp_bsv2_char_explore(tBTAPP_GATTC_PROFILE_CLCB*, tBTAPP_GATTC_SVC_REC* p_rec,
                             const tBTA_GATTC_SRVC_RES* p_res) {
  if (p_rec == nullptr || p_res == nullptr) return;
  // FindChar searches within p_rec->srvc_id, so this assignment has to come first.
  p_rec->srvc_id = p_res->service_uuid;
  // Starts at 1 and is cleared by any missing piece. The search goes on after a miss, so that the
  // log names the others too, and the callback gets one verdict for both control points. With a
  // complete channel point but no user description on the power point, it receives 0.
  UINT8 found = 1;
  tBTA_GATTC_CHAR_DESCR_ID descr;
  if (!FindChar(p_res, p_rec, kChannelCp, BSV2_CHANNEL_CP_UUID)) {
    APPL_TRACE_ERROR("VRBS: Not find BSV2 channel control point!");
    found = 0;
  } else {
    APPL_TRACE_DEBUG("VRBS: Find BSV2 channel control point!, p_cb->control_point_prop = %d", p_rec->props[kChannelCp]);
    const bool ccc = FindDescr(p_res->conn_id, p_rec->chars[kChannelCp], BSV2_CCCD_UUID, &descr);
    if (ccc) {
      APPL_TRACE_DEBUG("VRBS: Find BSV2 channel control descriptor 0x%04x!", BSV2_CCCD_UUID);
    } else {
      APPL_TRACE_ERROR("VRBS: Not find BSV2 channel control descriptor 0x%04x!", BSV2_CCCD_UUID);
      found = 0;
    }
    // The user description is taken wherever it stands among the descriptors: some stations
    // list it before the client configuration.
    tBTA_GATTC_CHAR_DESCR_ID user;
    // A separate search by UUID, independent of where the previous one ended; this is what makes
    // the descriptor order irrelevant.
    if (FindDescr(p_res->conn_id, p_rec->chars[kChannelCp], BSV2_USER_DESCR_UUID, &user)) {
      APPL_TRACE_DEBUG("VRBS: Find BSV2 channel control descriptor 0x%04x!", BSV2_USER_DESCR_UUID);
    } else {
      APPL_TRACE_ERROR("VRBS: Not find BSV2 channel control descriptor 0x%04x!", BSV2_USER_DESCR_UUID);
      found = 0;
    }
  }
  if (!FindChar(p_res, p_rec, kPowerCp, BSV2_POWER_CP_UUID)) {
    APPL_TRACE_ERROR("VRBS: Not find BSV2 power control point!");
    found = 0;
  } else {
    APPL_TRACE_DEBUG("VRBS: Find BSV2 power control point!, p_cb->control_point_prop = %d", p_rec->props[kPowerCp]);
    if (FindDescr(p_res->conn_id, p_rec->chars[kPowerCp], BSV2_USER_DESCR_UUID, &descr)) {
      APPL_TRACE_DEBUG("VRBS: Find BSV2 power control descriptor 0x%04x!", BSV2_USER_DESCR_UUID);
    } else {
      APPL_TRACE_ERROR("VRBS: Not find BSV2 power control descriptor 0x%04x!", BSV2_USER_DESCR_UUID);
      found = 0;
    }
  }
  // Reached whether or not anything was found; the early return on a null argument is the one path
  // that reports nothing.
  Report(g_control_cb, found);
}

// Unlike the main service, the three points are judged separately, each to its own callback, in
// the order DFU control, DFU data, bootloader. A missing bootloader point therefore leaves the DFU
// results at 1. The control and bootloader points also need their client configuration descriptor
// to count as found.
void btapp_bsv2_fota_char_explore(tBTAPP_GATTC_PROFILE_CLCB*, tBTAPP_GATTC_SVC_REC* p_rec,
                                  const tBTA_GATTC_SRVC_RES* p_res) {
  if (p_rec == nullptr || p_res == nullptr) return;
  p_rec->srvc_id = p_res->service_uuid;
  tBTA_GATTC_CHAR_DESCR_ID descr;
  if (!FindChar(p_res, p_rec, kDfuControl, BSV2_DFU_CONTROL_UUID)) {
    APPL_TRACE_ERROR("VRBS: Not find BSV2 DFU control point!");
    Report(g_dfu_control_cb, 0);
  } else {
    APPL_TRACE_DEBUG("VRBS: Find BSV2 dfu control point!, p_cb->dfu_point_prop = %d", p_rec->props[kDfuControl]);
    if (FindDescr(p_res->conn_id, p_rec->chars[kDfuControl], BSV2_CCCD_UUID, &descr)) {
      APPL_TRACE_DEBUG("VRBS: Find BSV2 dfu control descriptor 0x%04x!", BSV2_CCCD_UUID);
      Report(g_dfu_control_cb, 1);
    } else {
      APPL_TRACE_ERROR("VRBS: Not find BSV2 dfu control descriptor 0x%04x!", BSV2_CCCD_UUID);
      Report(g_dfu_control_cb, 0);
    }
  }
  // No descriptor is looked for here: the data point has no notification handler in kFotaClient.
  if (!FindChar(p_res, p_rec, kDfuData, BSV2_DFU_DATA_UUID)) {
    APPL_TRACE_ERROR("VRBS: Not find BSV2 DFU data point!");
    Report(g_dfu_data_cb, 0);
  } else {
    APPL_TRACE_DEBUG("VRBS: Find BSV2 dfu data point!, p_cb->dfu_data_prop = %d", p_rec->props[kDfuData]);
    Report(g_dfu_data_cb, 1);
  }
  if (!FindChar(p_res, p_rec, kBootControl, BSV2_BOOT_CONTROL_UUID)) {
    APPL_TRACE_ERROR("VRBS: Not find BSV2 bootloader control point!");
    Report(g_boot_cb, 0);
  } else {
    APPL_TRACE_DEBUG("VRBS: Find BSV2 boot control point!, p_cb->boot_point_prop = %d", p_rec->props[kBootControl]);
    if (FindDescr(p_res->conn_id, p_rec->chars[kBootControl], BSV2_CCCD_UUID, &descr)) {
      APPL_TRACE_DEBUG("VRBS: Find BSV2 bootloader control descriptor 0x%04x!", BSV2_CCCD_UUID);
      Report(g_boot_cb, 1);
    } else {
      APPL_TRACE_ERROR("VRBS: Not find BSV2 bootloader control descriptor 0x%04x!", BSV2_CCCD_UUID);
      Report(g_boot_cb, 0);
    }
  }
}

// ----- Read and writes --------------------------------------------------------------------------

UINT16 btapp_bsv2_read_channel(const BD_ADDR bd_addr, UINT8* out) {
  if (!bsv2_client_calls.acl_up(bd_addr)) {
    APPL_TRACE_DEBUG("VRBS: ACL is down. Do not GATT read");
    return 0;
  }
  UINT16 conn_id = kNoConnId;
  tBTA_GATTC_CHAR_ID ch;
  if (!bsv2_client_calls.conn_id(bd_addr, &conn_id) || conn_id == kNoConnId ||
      !bsv2_client_calls.find_char(bd_addr, BTAPP_GATTC_SVC_BSV2, kChannelCp, &ch)) {
    return 0;
  }
  Event evt;
  {
    std::lock_guard<os::Mutex> g(g_mu);
    // Does what Begin does, and clears the value length under the same lock so that an earlier
    // answer's length cannot survive.
    g_result[kRead] = 0;
    g_value_len = 0;
    if (g_evt[kRead]) g_evt[kRead]->Reset();
    evt = g_evt[kRead];
  }
  bsv2_client_calls.read(conn_id, &ch);
  const UINT8 result = Wait(kRead, evt, BSV2_READ_WAIT_MS);
  APPL_TRACE_DEBUG("VRBS: Read BSv2 channel result = %d", result);
  if (result != 1) return 0;
  std::lock_guard<os::Mutex> g(g_mu);
  // Bounds the copy by the size of g_value, whatever length was stored.
  const UINT16 len = g_value_len <= BSV2_VALUE_LEN ? g_value_len : 0;
  std::memcpy(out, g_value, len);
  return len;
}

// Each outcome, including a null or oversized answer, goes on to store a result and set the event,
// so that btapp_bsv2_read_channel does not wait longer than it must.
void btapp_bsv2_read_channel_cmpl(tBTAPP_GATTC_SVC_REC*, const tBTA_GATTC_READ* p_read) {
  UINT8 result = 0;
  UINT8 value[BSV2_VALUE_LEN] = {};
  UINT16 len = 0;
  if (p_read == nullptr || p_read->status != BTA_GATT_OK) {
    APPL_TRACE_DEBUG("VRBS: btapp_bsv2_read_channel_cmpl status: %d", p_read != nullptr ? p_read->status : -1);
  } else if (p_read->p_value == nullptr || p_read->p_value->unformat.p_value == nullptr) {
    APPL_TRACE_DEBUG("VRBS: btapp_bsv2_read_channel_cmpl NULL result pointer");
  } else {
    APPL_TRACE_DEBUG("VRBS: btapp_bsv2_read_channel_cmpl");
    const tBTA_GATT_UNFMT& v = p_read->p_value->unformat;
    if (v.len > BSV2_VALUE_LEN) {
      // Never copied: a longer answer is refused whole.
      APPL_TRACE_DEBUG("VRBS: btapp_bsv2_read_channel_cmpl invalid len = %d", v.len);
    } else {
      std::memcpy(value, v.p_value, v.len);
      len = v.len;
      result = 1;
    }
  }
  Event evt;
  {
    std::lock_guard<os::Mutex> g(g_mu);
    // Copies the full zero-padded buffer, so no bytes of a longer earlier answer remain behind the
    // new one. After a failure the buffer is all zeros and the length 0.
    std::memcpy(g_value, value, sizeof(value));
    g_value_len = len;
    g_result[kRead] = result;
    evt = g_evt[kRead];
  }
  if (evt) evt->Set();
}

// Sends exactly one byte, data[0].
UINT8 btapp_bsv2_write_channel_point(const BD_ADDR bd_addr, const UINT8* data) {
  return WritePoint(bd_addr, BTAPP_GATTC_SVC_BSV2, kChannelCp, kChannelWrite, "btapp_bsv2_write_channel_point", data,
                    1);
}
UINT8 btapp_bsv2_write_power_point(const BD_ADDR bd_addr, const UINT8* data) {
  return WritePoint(bd_addr, BTAPP_GATTC_SVC_BSV2, kPowerCp, kPowerWrite, "btapp_bsv2_write_power_point", data, 1);
}
// `data` must hold BSV2_DFU_COMMAND_LEN bytes; that many are sent whatever the command.
UINT8 btapp_bsv2_write_dfu_control_point(const BD_ADDR bd_addr, const UINT8* data) {
  return WritePoint(bd_addr, BTAPP_GATTC_SVC_BSV2_FOTA, kDfuControl, kDfuControlWrite,
                    "btapp_bsv2_write_dfu_control_point", data, BSV2_DFU_COMMAND_LEN);
}

// Writes `value` to the client configuration descriptor of the DFU control point. The descriptor
// is looked up again on each call because exploring checks for it without storing its id.
UINT8 btapp_bsv2_fota_set_dfu_descriptor(const BD_ADDR bd_addr, UINT16 value) {
  UINT16 conn_id;
  tBTA_GATTC_CHAR_ID ch;
  if (!Target(bd_addr, BTAPP_GATTC_SVC_BSV2_FOTA, kDfuControl, "btapp_bsv2_fota_set_dfu_descriptor", &conn_id, &ch)) {
    return 0;
  }
  tBTA_GATTC_CHAR_DESCR_ID descr;
  if (!FindDescr(conn_id, ch, BSV2_CCCD_UUID, &descr)) {
    APPL_TRACE_ERROR("VRBS: Not find BSV2 dfu control descriptor 0x%04x!", BSV2_CCCD_UUID);
    return 0;
  }
  const Event evt = Begin(kDfuDescrWrite);
  // GATT values go least significant byte first: 0x0001, which enables notifications, becomes
  // {0x01, 0x00}.
  const UINT8 bytes[2] = {static_cast<UINT8>(value & 0xFF), static_cast<UINT8>(value >> 8)};
  bsv2_client_calls.write_descr(conn_id, &descr, sizeof(bytes), bytes);
  // Requested before the wait, so the registration does not depend on the outcome of the
  // descriptor write.
  bsv2_client_calls.register_notif(bd_addr, &ch);
  return Wait(kDfuDescrWrite, evt, BSV2_WRITE_WAIT_MS);
}

// ----- Completions and notifications ------------------------------------------------------------

void btapp_bsv2_write_channel_cmpl(tBTAPP_GATTC_SVC_REC*, const tBTA_GATTC_WRITE* w) {
  WriteCmpl(kChannelWrite, w, "VRBS: Write BSV2 channel command result %d");
}
void btapp_bsv2_write_power_cmpl(tBTAPP_GATTC_SVC_REC*, const tBTA_GATTC_WRITE* w) {
  WriteCmpl(kPowerWrite, w, "VRBS: Write BSV2 power command result %d");
}
void btapp_bsv2_fota_write_dfu_data_cmpl(tBTAPP_GATTC_SVC_REC*, const tBTA_GATTC_WRITE* w) {
  WriteCmpl(kDfuDataWrite, w, "VRBS: Write BSV2 DFU data command result %d");
}
// Command and descriptor writes on this point complete through the same slot; the descriptor UUID
// decides which operation is finished.
void btapp_bsv2_fota_write_boot_cmpl(tBTAPP_GATTC_SVC_REC*, const tBTA_GATTC_WRITE* w) {
  if (w != nullptr && IsCcc(w)) {
    WriteCmpl(kBootDescrWrite, w, "VRBS: Write BSV2 boot descriptor result %d");
  } else {
    WriteCmpl(kBootWrite, w, "VRBS: Write BSV2 boot command result %d");
  }
}
// Separates the two waits on the DFU control point: btapp_bsv2_fota_set_dfu_descriptor waits for
// kDfuDescrWrite, btapp_bsv2_write_dfu_control_point for kDfuControlWrite. A null completion
// carries no UUID and finishes the command write with 0.
void btapp_bsv2_fota_write_dfu_control_cmpl(tBTAPP_GATTC_SVC_REC*, const tBTA_GATTC_WRITE* w) {
  if (w != nullptr && IsCcc(w)) {
    WriteCmpl(kDfuDescrWrite, w, "VRBS: Write BSV2 DFU descriptor result %d");
  } else {
    WriteCmpl(kDfuControlWrite, w, "VRBS: Write BSV2 DFU control command result %d");
  }
}

// Notifications are logged and wake no waiter; the same goes for the DFU one below.
void btapp_bsv2_fota_process_boot_notify(const tBTA_GATTC_NOTIFY* p_notify) {
  LogNotify("btapp_bsv2_fota_process_boot_notify", p_notify);
}
void btapp_bsv2_fota_process_dfu_notify(const tBTA_GATTC_NOTIFY* p_notify) {
  LogNotify("btapp_bsv2_fota_process_dfu_notify", p_notify);
}
