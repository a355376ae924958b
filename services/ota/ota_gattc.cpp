/*
 * Finds the control point and data characteristics of a firmware service on each link, and turns
 * their asynchronous GATT writes into blocking calls. Discovery stores a record per station
 * address; a writer looks it up, arms an event, sends and waits, and the write callbacks sort each
 * result to the matching wait and signal it. Records, waits and hooks are guarded by g_mu, which
 * is not held during waits, stack calls or hooks. The blocking calls must not run on the thread
 * that delivers the callbacks, or the result could not arrive before the time-out.
 */
#include "services/ota/ota_gattc.h"

#include <cstring>
#include <memory>
#include <mutex>

#include "base/trace.h"
#include "bta/gatt/bta_gattc_api.h"
#include "bta/sys/bta_sys.h"
#include "host/ble_task_event.h"
#include "os/sync.h"
#include "stack/gatt/gatt_api.h"

// 9E5D1E47-5C13-43A0-8635-82AD38A1386F
const UINT8 VRBS_FOTA_SERVICE_UUID128[16] = {0x6F, 0x38, 0xA1, 0x38, 0xAD, 0x82, 0x35, 0x86,
                                             0xA0, 0x43, 0x13, 0x5C, 0x47, 0x1E, 0x5D, 0x9E};
// E3DD50BF-F7A7-4E99-838E-570A086C666B
const UINT8 VRBS_FOTA_CONTROL_POINT_UUID128[16] = {0x6B, 0x66, 0x6C, 0x08, 0x0A, 0x57, 0x8E, 0x83,
                                                   0x99, 0x4E, 0xA7, 0xF7, 0xBF, 0x50, 0xDD, 0xE3};
// 92E86C7A-D961-4091-B74F-2409E72EFE36
const UINT8 VRBS_FOTA_DATA_UUID128[16] = {0x36, 0xFE, 0x2E, 0xE7, 0x09, 0x24, 0x4F, 0xB7,
                                          0x91, 0x40, 0x61, 0xD9, 0x7A, 0x6C, 0xE8, 0x92};

namespace {

// The standard Client Characteristic Configuration descriptor, through which a client turns
// notifications on.
constexpr UINT16 kCccdUuid = 0x2902;
// The longest a writer blocks: five seconds, after which the write counts as failed.
constexpr UINT32 kWriteWaitMs = 5000;
constexpr int kRecords = BTAPP_GATTC_PROFILE_MAX_CLCB;

// What the search found on one link.
struct FotaRec {
  // Cleared when the link closes. Pointers to the record may remain in p_client, so the callbacks
  // have to check this before they trust its contents.
  bool in_use = false;
  BD_ADDR bd_addr = {};
  tBTA_GATT_SRVC_ID srvc_id = {};
  bool control_point_found = false;
  tBTA_GATTC_CHAR_ID control_point = {};
  UINT8 control_point_prop = 0;
  bool cccd_found = false;
  bool data_found = false;
  tBTA_GATTC_CHAR_ID data = {};
};

// The values index g_pending, and Classify returns them as int with -1 for "none", so they must
// stay 0 to 2.
enum Which { kDescr = 0, kControl = 1, kData = 2 };

// There is one slot per kind of write, not per link, so only one write of each kind may be
// outstanding at a time.
struct Pending {
  // Shared, so a waiter's own reference keeps the event alive while btapp_vrbs_fota_reset drops
  // this one.
  std::shared_ptr<host::AutoResetEvent> evt;
  bool ok = false;
};

// Guards all the state below. Functions ending in "Locked" expect the caller to hold it.
os::Mutex g_mu;
FotaRec g_recs[kRecords];
Pending g_pending[3];
BD_ADDR g_link_addr;
tVRBS_FOTA_NOTIFY_CB g_notify_cb = nullptr;
tVRBS_FOTA_WRITE_FAIL_CB g_write_fail_cb = nullptr;
tVRBS_FOTA_CLOSE_CB g_close_cb = nullptr;

bool SameAddr(const BD_ADDR a, const BD_ADDR b) { return std::memcmp(a, b, BD_ADDR_LEN) == 0; }

// Compares only the UUID member that the length selects; lengths other than 16 and 32 bits are
// compared as full 128-bit values.
bool SameId(const tBTA_GATT_ID& a, const tBTA_GATT_ID& b) {
  if (a.inst_id != b.inst_id || a.uuid.len != b.uuid.len) return false;
  if (a.uuid.len == BTA_UUID_LEN_16) return a.uuid.uu.uuid16 == b.uuid.uu.uuid16;
  if (a.uuid.len == BTA_UUID_LEN_32) return a.uuid.uu.uuid32 == b.uuid.uu.uuid32;
  return std::memcmp(a.uuid.uu.uuid128, b.uuid.uu.uuid128, sizeof a.uuid.uu.uuid128) == 0;
}

tBT_UUID Uuid128(const UINT8 bytes[16]) {
  tBT_UUID u{};
  u.len = BTA_UUID_LEN_128;
  std::memcpy(u.uu.uuid128, bytes, 16);
  return u;
}
tBT_UUID Uuid16(UINT16 v) {
  tBT_UUID u{};
  u.len = BTA_UUID_LEN_16;
  u.uu.uuid16 = v;
  return u;
}

FotaRec* FindLocked(const BD_ADDR bd_addr) {
  for (FotaRec& r : g_recs) {
    if (r.in_use && SameAddr(r.bd_addr, bd_addr)) return &r;
  }
  return nullptr;
}

// Returns the station's existing record if there is one, so a repeated discovery does not use up a
// second slot; otherwise it takes the first free one.
FotaRec* TakeLocked(const BD_ADDR bd_addr) {
  if (FotaRec* r = FindLocked(bd_addr)) return r;
  for (FotaRec& r : g_recs) {
    if (!r.in_use) {
      r = FotaRec{};
      r.in_use = true;
      std::memcpy(r.bd_addr, bd_addr, BD_ADDR_LEN);
      return &r;
    }
  }
  // Every record in use: the first is taken over (a link long gone).
  g_recs[0] = FotaRec{};
  g_recs[0].in_use = true;
  std::memcpy(g_recs[0].bd_addr, bd_addr, BD_ADDR_LEN);
  return &g_recs[0];
}

// A conn_id of 0xFFFF is treated as no connection, so a write fails at once instead of running
// into its time-out.
bool ConnId(const BD_ADDR bd_addr, UINT16* p_conn_id) {
  tBTAPP_GATTC_PROFILE_CLCB* p = btapp_gattc_profile_find_clcb_by_bda(bd_addr);
  if (p == nullptr || p->conn_id == 0xFFFF) return false;
  *p_conn_id = p->conn_id;
  return true;
}

// Arms the wait of `which`; the event to wait on.
std::shared_ptr<host::AutoResetEvent> Arm(Which which) {
  std::lock_guard<os::Mutex> g(g_mu);
  Pending& p = g_pending[which];
  if (!p.evt) p.evt = host::AutoResetEvent::Create();
  // Drops a signal left by an earlier write whose result came after its time-out; otherwise the
  // new wait would end at once.
  p.evt->Reset();
  p.ok = false;
  return p.evt;
}

// False covers a time-out, a closed event and a reported failure alike; only the last of these
// reaches the `ok` flag.
bool Await(Which which, const std::shared_ptr<host::AutoResetEvent>& evt) {
  if (evt->Wait(kWriteWaitMs) != host::WaitResult::kSignalled) return false;
  std::lock_guard<os::Mutex> g(g_mu);
  return g_pending[which].ok;
}

// The result is stored before the event is set, so the woken writer reads the right value. Setting
// it outside the lock lets that writer take g_mu without waiting for this thread.
void Complete(Which which, bool ok) {
  std::shared_ptr<host::AutoResetEvent> evt;
  {
    std::lock_guard<os::Mutex> g(g_mu);
    g_pending[which].ok = ok;
    evt = g_pending[which].evt;
  }
  if (evt) evt->Set();
}

// Common path of both characteristic writes. It refuses without sending when the link, the record
// or the wanted characteristic is missing.
bool Write(const BD_ADDR bd_addr, Which which, const UINT8* p_value, UINT16 len) {
  UINT16 conn_id = 0;
  if (!ConnId(bd_addr, &conn_id)) return false;
  tBTA_GATTC_CHAR_ID id;
  {
    std::lock_guard<os::Mutex> g(g_mu);
    const FotaRec* r = FindLocked(bd_addr);
    if (r == nullptr) return false;
    if (which == kControl ? !r->control_point_found : !r->data_found) return false;
    // Copied under the lock, because the link may close and clear the record before the write goes
    // out.
    id = which == kControl ? r->control_point : r->data;
  }
  // Arming has to come before the write call: the result may arrive on another thread before that
  // call returns.
  const auto evt = Arm(which);
  BTA_GATTC_WriteCharValue(conn_id, &id, BTA_GATTC_TYPE_WRITE, len, p_value, GATT_AUTH_REQ_NO_MITM);
  return Await(which, evt);
}

// Which wait a write result belongs to; -1 when it is none of ours.
int Classify(const tBTAPP_GATTC_SVC_REC* p_rec, const tBTA_GATTC_WRITE* p_write, BD_ADDR bd_addr_out) {
  std::lock_guard<os::Mutex> g(g_mu);
  const auto* r = p_rec != nullptr ? static_cast<const FotaRec*>(p_rec->p_client) : nullptr;
  // A record cleared at link close gives -1, so a late result for it wakes nobody.
  if (r == nullptr || !r->in_use) return -1;
  std::memcpy(bd_addr_out, r->bd_addr, BD_ADDR_LEN);
  if (r->control_point_found && SameId(p_write->char_id, r->control_point.char_id)) {
    // A result for the descriptor carries the control point's characteristic id as well; only the
    // descriptor UUID tells it from a write to the control point itself.
    const bool cccd = p_write->descr_type.uuid.len == BTA_UUID_LEN_16 && p_write->descr_type.uuid.uu.uuid16 == kCccdUuid;
    return cccd ? kDescr : kControl;
  }
  if (r->data_found && SameId(p_write->char_id, r->data.char_id)) return kData;
  return -1;
}

// The registration receives the address of this table, so it has static lifetime.
const tBTAPP_GATTC_CLIENT kClient = [] {
  tBTAPP_GATTC_CLIENT c{};
  c.init = btapp_vrbs_fota_init;
  c.char_explore = btapp_vrbs_fota_char_explore;
  c.write_cmpl = btapp_vrbs_fota_write_cmpl;
  c.write_fail = btapp_vrbs_fota_write_fail_cb;
  c.notify = btapp_vrbs_fota_notify;
  c.close = btapp_vrbs_fota_close_cb;
  return c;
}();

}  // namespace

// Creates the events ahead of use. Arm creates a missing one too, so a write also works after
// btapp_vrbs_fota_reset.
void btapp_vrbs_fota_init() {
  std::lock_guard<os::Mutex> g(g_mu);
  for (Pending& p : g_pending) {
    if (!p.evt) p.evt = host::AutoResetEvent::Create();
  }
}

void btapp_vrbs_fota_register() { btapp_gattc_profile_register_client(BTAPP_GATTC_SVC_VRBS_FOTA, &kClient); }

void btapp_vrbs_fota_char_explore(tBTAPP_GATTC_PROFILE_CLCB* p_clcb, tBTAPP_GATTC_SVC_REC* p_rec,
                                  const tBTA_GATTC_SRVC_RES* p_res) {
  if (p_clcb == nullptr || p_rec == nullptr || p_res == nullptr) return;
  // Collected in a local record, so the lookups run without g_mu and other threads see either the
  // old record or the complete new one.
  FotaRec found;
  found.in_use = true;
  std::memcpy(found.bd_addr, p_clcb->bd_addr, BD_ADDR_LEN);
  found.srvc_id = p_res->service_uuid;
  const tBT_UUID cp_uuid = Uuid128(VRBS_FOTA_CONTROL_POINT_UUID128);
  const tBT_UUID data_uuid = Uuid128(VRBS_FOTA_DATA_UUID128);
  const tBT_UUID cccd_uuid = Uuid16(kCccdUuid);
  if (BTA_GATTC_GetFirstChar(p_res->conn_id, &found.srvc_id, &cp_uuid, &found.control_point,
                             &found.control_point_prop) == BTA_GATT_OK) {
    found.control_point_found = true;
    APPL_TRACE_DEBUG("Find VRBS_FOTA control point!, p_cb->control_point_prop = %d", found.control_point_prop);
    tBTA_GATTC_CHAR_DESCR_ID descr;
    // The descriptor is looked up under the control point and so only after that was found. A
    // missing item is logged and does not stop the rest.
    if (BTA_GATTC_GetFirstCharDescr(p_res->conn_id, &found.control_point, &cccd_uuid, &descr) == BTA_GATT_OK) {
      found.cccd_found = true;
      APPL_TRACE_DEBUG("Find VRBS_FOTA control point descriptor!");
    } else {
      APPL_TRACE_ERROR("Not find VRBS_FOTA control point descriptor!");
    }
  } else {
    APPL_TRACE_ERROR("Not find VRBS_FOTA control point!");
  }
  UINT8 prop = 0;
  if (BTA_GATTC_GetFirstChar(p_res->conn_id, &found.srvc_id, &data_uuid, &found.data, &prop) == BTA_GATT_OK) {
    found.data_found = true;
    APPL_TRACE_DEBUG("Find VRBS_FOTA data!");
  } else {
    APPL_TRACE_ERROR("Not find VRBS_FOTA data!");
  }
  std::lock_guard<os::Mutex> g(g_mu);
  FotaRec* r = TakeLocked(p_clcb->bd_addr);
  *r = found;
  // The callbacks find the record through this pointer. It points into the static array g_recs, so
  // it stays valid memory after the link is gone.
  p_rec->p_client = r;
}

// Writes the control point's configuration descriptor, registers for its notifications and waits
// for the write result. The return value reflects the write alone, not the registration.
bool btapp_vrbs_fota_set_descriptor(const BD_ADDR bd_addr, UINT16 value) {
  UINT16 conn_id = 0;
  if (!ConnId(bd_addr, &conn_id)) return false;
  tBTA_GATTC_CHAR_DESCR_ID descr{};
  {
    std::lock_guard<os::Mutex> g(g_mu);
    const FotaRec* r = FindLocked(bd_addr);
    if (r == nullptr || !r->control_point_found) return false;
    descr.char_id = r->control_point;
  }
  descr.descr_id.uuid = Uuid16(kCccdUuid);
  // Low byte first, as GATT sends it: 0x0001 goes out as 01 00.
  UINT8 bytes[2] = {static_cast<UINT8>(value), static_cast<UINT8>(value >> 8)};
  tBTA_GATT_UNFMT data{sizeof bytes, bytes};
  const auto evt = Arm(kDescr);
  BTA_GATTC_WriteCharDescr(conn_id, &descr, BTA_GATTC_TYPE_WRITE, &data, GATT_AUTH_REQ_NO_MITM);
  btapp_gattc_profile_register_notif(bd_addr, &descr.char_id, TRUE);
  return Await(kDescr, evt);
}

bool btapp_vrbs_fota_write_control_point(const BD_ADDR bd_addr, const UINT8* p_value, UINT16 len) {
  return Write(bd_addr, kControl, p_value, len);
}

bool btapp_vrbs_fota_write_data(const BD_ADDR bd_addr, const UINT8* p_value, UINT16 len) {
  return Write(bd_addr, kData, p_value, len);
}

void btapp_vrbs_fota_write_cmpl(tBTAPP_GATTC_SVC_REC* p_rec, const tBTA_GATTC_WRITE* p_write) {
  BD_ADDR addr;
  const int which = Classify(p_rec, p_write, addr);
  if (which == kDescr) APPL_TRACE_DEBUG("write command client configuration complete status: %d", p_write->status);
  if (which == kData) APPL_TRACE_DEBUG("write DATA complete status: %d", p_write->status);
  // Reaching this callback counts as success, and the status is only logged; failures arrive
  // through btapp_vrbs_fota_write_fail_cb.
  if (which >= 0) Complete(static_cast<Which>(which), true);
}

void btapp_vrbs_fota_write_fail_cb(tBTAPP_GATTC_SVC_REC* p_rec, const tBTA_GATTC_WRITE* p_write) {
  APPL_TRACE_ERROR("Write GATT fail status: %d", p_write != nullptr ? p_write->status : 0);
  tVRBS_FOTA_WRITE_FAIL_CB hook;
  {
    std::lock_guard<os::Mutex> g(g_mu);
    // Copied under the lock and called outside it, so the hook may itself call functions here that
    // take g_mu.
    hook = g_write_fail_cb;
  }
  // Runs before the writer is woken, so the hook's effects are in place when the blocking call
  // returns false. It is called for any failure, including one that Classify cannot place.
  if (hook != nullptr) hook();
  // The waiting writer hears of the failure at once instead of after its time-out.
  BD_ADDR addr;
  const int which = p_write != nullptr ? Classify(p_rec, p_write, addr) : -1;
  if (which >= 0) Complete(static_cast<Which>(which), false);
}

void btapp_vrbs_fota_notify(UINT16, tBTAPP_GATTC_SVC_REC* p_rec, const tBTA_GATTC_NOTIFY* p_notify) {
  tVRBS_FOTA_NOTIFY_CB hook;
  {
    std::lock_guard<os::Mutex> g(g_mu);
    const auto* r = p_rec != nullptr ? static_cast<const FotaRec*>(p_rec->p_client) : nullptr;
    // Only notifications from the control point go on to the hook; those from an unknown record or
    // another characteristic are dropped.
    if (r == nullptr || !r->control_point_found || !SameId(p_notify->char_id.char_id, r->control_point.char_id)) {
      return;
    }
    hook = g_notify_cb;
  }
  APPL_TRACE_DEBUG("receive notification to VRBS_FOTA Control Point");
  if (hook != nullptr) hook(p_notify->len, p_notify->value);
}

void btapp_vrbs_fota_close_cb(const BD_ADDR bd_addr) {
  APPL_TRACE_DEBUG("FOTA got GATT close status");
  tVRBS_FOTA_CLOSE_CB hook;
  {
    std::lock_guard<os::Mutex> g(g_mu);
    hook = g_close_cb;
    // Clearing the record before the hook runs means that a write to this address is already
    // refused when the hook is called.
    if (FotaRec* r = FindLocked(bd_addr)) *r = FotaRec{};
  }
  if (hook != nullptr) hook(bd_addr);
}

void btapp_vrbs_fota_register_notify_cb(tVRBS_FOTA_NOTIFY_CB cb) {
  std::lock_guard<os::Mutex> g(g_mu);
  g_notify_cb = cb;
}
void btapp_vrbs_fota_register_write_fail_cb(tVRBS_FOTA_WRITE_FAIL_CB cb) {
  std::lock_guard<os::Mutex> g(g_mu);
  g_write_fail_cb = cb;
}
void btapp_vrbs_fota_register_close_cb(tVRBS_FOTA_CLOSE_CB cb) {
  std::lock_guard<os::Mutex> g(g_mu);
  g_close_cb = cb;
}

void btapp_vrbs_fota_set_link_addr(const BD_ADDR bd_addr) {
  std::lock_guard<os::Mutex> g(g_mu);
  std::memcpy(g_link_addr, bd_addr, BD_ADDR_LEN);
}

void btapp_vrbs_fota_reset() {
  std::lock_guard<os::Mutex> g(g_mu);
  for (FotaRec& r : g_recs) r = FotaRec{};
  for (Pending& p : g_pending) {
    // Closed before it is dropped, because a waiter may still hold its own reference; Await treats
    // anything but a signal as failure.
    if (p.evt) p.evt->Close();
    p = Pending{};
  }
  std::memset(g_link_addr, 0, sizeof g_link_addr);
  g_notify_cb = nullptr;
  g_write_fail_cb = nullptr;
  g_close_cb = nullptr;
}
