// The device manager's search and discovery machine over recording fakes of BTM's inquiry and
// names, SDP and the GATT client, all answering as the input says: arbitrary devices (types,
// EIR answers, names), arbitrary SDP statuses and databases, GATT opens, services and closes,
// cancels, timers and ACL drops, and requests of every kind at arbitrary moments. Every chunk of
// the input is [control][argument]. The whole iteration runs in a GKI task that is the system
// manager's, so module 2's messages are taken from its mailbox after every step, and GKI's ticks
// move only when the input says. After the input the pending answers are given until the machine
// is idle: every request started while idle must have ended (DISC_CMPL, its DISC_RES, event 5 or
// a cancel), a cancel is reported at most once per cancel asked, the DM's GATT connection is
// closed, and every GKI buffer is back.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "bta/dm/bta_dm_disc.h"
#include "bta/sys/bta_sys.h"
#include "gki/gki.h"

namespace {

constexpr UINT8 kTask = 6;
constexpr UINT16 kRunEvt = EVENT_MASK(8);  // the first event bit of an application
constexpr int kDevices = 3;
constexpr UINT8 kCif = 5;
constexpr UINT16 kConn = 0x0105;
constexpr int kRunOutSteps = 400;
const BD_ADDR kPeers[kDevices] = {{0xB0, 1, 2, 3, 4, 5}, {0xC0, 1, 2, 3, 4, 5}, {0xD0, 1, 2, 3, 4, 5}};
const UINT32 kMasks[] = {0,
                         1u << 1,
                         1u << 5,
                         (1u << 0) | (1u << 3),
                         BTA_ALL_SERVICE_MASK,
                         BTA_BLE_SERVICE_MASK,
                         BTA_BLE_SERVICE_MASK | (1u << 1),
                         (1u << 29) | (1u << 12)};
const UINT16 kSdpStatuses[] = {0x0000, 0xFFF0, 0xFFF4, 0xFFF1, 0xFFF6, 0xFFF7, 0x0005};
const UINT8 kNameAnswers[] = {BTM_CMD_STARTED, BTM_BUSY, BTM_WRONG_MODE, BTM_NO_RESOURCES};

const uint8_t* g_data = nullptr;
size_t g_size = 0;
std::atomic<bool> g_done{false};

// What the fakes were asked and what they wait to answer.
struct Fakes {
  tBTM_INQ_INFO db[kDevices];  // BTM's inquiry database
  int db_count;
  UINT8 dev_type[kDevices];
  UINT8 inq_start;
  UINT8 cancel_inq;
  UINT16 inq_active;
  tBTM_INQ_RESULTS_CB* p_results_cb;
  tBTM_CMPL_CB* p_inq_cmpl_cb;
  UINT8 name_start;
  tBTM_CMPL_CB* p_name_cb;
  BD_ADDR name_peer;
  tBTM_RMT_NAME_CALLBACK* p_notify;
  BOOLEAN sdp_accept;
  tSDP_DISC_CMPL_CB* p_sdp_cb;
  UINT32 db_services;  // bit n: the database holds service id n's class
  BOOLEAN pnp_primary;
  BOOLEAN acl_up;
  UINT8 gattc_reg_status;
  tBTA_GATTC_CBACK* p_gattc_cb;
  BD_ADDR gatt_peer;
  bool gatt_opening;
  bool gatt_searching;
  UINT16 gatt_conn;  // 0xFFFF: none open
  // The application's side.
  int requests;      // started while idle
  int queued;        // asked while cancelling and kept by the DM (for the record)
  int ends;
  int cancels_asked;
  int idle_cancels;  // answered at once through the last callback, when there is one
  int cancel_events;
};
Fakes g;
tSDP_DISC_REC g_rec;
tSDP_DISC_ATTR g_attr;

UINT32 BuffersInUse() {
  UINT32 n = 0;
  for (UINT8 pool = 0; pool < GKI_NUM_TOTAL_BUF_POOLS; ++pool) n += GKI_poolinuse(pool);
  return n;
}

void Drain() {
  while (auto* p_msg = static_cast<BT_HDR*>(GKI_read_mbox(BTA_SYS_MBOX))) bta_sys_event(p_msg);
}

int ServiceIdOf(UINT16 uuid) {
  for (int id = 0; id < BTA_MAX_SERVICE_ID; ++id)
    if (bta_service_id_to_uuid_lkup_tbl[id] == uuid) return id;
  return -1;
}

tBTM_INQ_INFO* Find(const BD_ADDR a) {
  for (int i = 0; i < g.db_count; ++i)
    if (bdaddr_cmp(g.db[i].results.remote_bd_addr, a) == 0) return &g.db[i];
  return nullptr;
}

void OnSearch(UINT8 event, tBTA_DM_SEARCH* p_data) {
  // The records are read as an application would.
  volatile UINT8 sink = 0;
  switch (event) {
    case BTA_DM_INQ_RES_EVT:
      sink = p_data->inq_res.bd_addr[0];
      break;
    case BTA_DM_DISC_RES_EVT:
      sink = static_cast<UINT8>(strnlen(reinterpret_cast<const char*>(p_data->disc_res.bd_name), BD_NAME_LEN));
      break;
    case BTA_DM_DISC_BLE_RES_EVT:
      sink = p_data->disc_ble_res.service.uu.uuid128[15];
      break;
    case BTA_DM_DISC_CMPL_EVT:
    case BTA_DM_DI_DISC_CMPL_EVT:
      ++g.ends;
      break;
    case BTA_DM_SEARCH_CANCEL_CMPL_EVT:
      ++g.cancel_events;
      ++g.ends;
      break;
    default:
      break;
  }
  (void)sink;
}

// A single discovery ends with its result.
void OnDiscover(UINT8 event, tBTA_DM_SEARCH* p_data) {
  OnSearch(event, p_data);
  if (event == BTA_DM_DISC_RES_EVT) ++g.ends;
}

void InstallFakes() {
  bta_dm_disc_lower_reset();
  tBTA_DM_DISC_LOWER& l = bta_dm_disc_lower;
  l.BTM_ClearInqDb = [](const BD_ADDR) { return UINT8{BTM_SUCCESS}; };
  l.BTM_StartInquiry = [](const tBTM_INQ_PARMS*, tBTM_INQ_RESULTS_CB* p_res, tBTM_CMPL_CB* p_cmpl) {
    if (g.inq_start == BTM_CMD_STARTED) {
      g.p_results_cb = p_res;
      g.p_inq_cmpl_cb = p_cmpl;
      g.inq_active = 1;
    }
    return g.inq_start;
  };
  l.BTM_CancelInquiry = [] { return g.cancel_inq; };
  l.BTM_IsInquiryActive = [] { return g.inq_active; };
  l.BTM_InqDbRead = [](const BD_ADDR a) { return Find(a); };
  l.BTM_InqDbFirst = []() -> tBTM_INQ_INFO* { return g.db_count > 0 ? &g.db[0] : nullptr; };
  l.BTM_InqDbNext = [](tBTM_INQ_INFO* p) -> tBTM_INQ_INFO* {
    const int i = static_cast<int>(p - g.db) + 1;
    return i >= 1 && i < g.db_count ? &g.db[i] : nullptr;
  };
  l.BTM_CancelRemoteDeviceName = [] { return UINT8{BTM_CMD_STARTED}; };
  l.BTM_SecAddRmtNameNotifyCallback = [](tBTM_RMT_NAME_CALLBACK* p) {
    g.p_notify = p;
    return BOOLEAN{TRUE};
  };
  l.BTM_SecDeleteRmtNameNotifyCallback = [](tBTM_RMT_NAME_CALLBACK* p) {
    if (p == g.p_notify) g.p_notify = nullptr;
    return BOOLEAN{TRUE};
  };
  l.BTM_HasInquiryEirService = [](const tBTM_INQ_RESULTS* p, UINT16 uuid) {
    // The device's EIR answer for a service: found, absent or unknown, from its own bits.
    const int id = ServiceIdOf(uuid);
    const UINT32 bits = p->eir_uuid[0] | (p->eir_uuid[1] << 8);
    if (id < 0) return static_cast<UINT8>((bits >> 15) & 1 ? BTM_EIR_FOUND : BTM_EIR_UNKNOWN);
    return static_cast<UINT8>((bits >> (id % 15)) % 3);
  };
  l.BTM_IsAclConnectionUp = [](const BD_ADDR, UINT8) { return g.acl_up; };
  l.SDP_InitDiscoveryDb = [](tSDP_DISCOVERY_DB* p_db, UINT32, UINT16, const tBT_UUID*, UINT16, const UINT16*) {
    std::memset(p_db, 0, sizeof(*p_db));
    return BOOLEAN{TRUE};
  };
  l.SDP_ServiceSearchAttributeRequest = [](const BD_ADDR, tSDP_DISCOVERY_DB*, tSDP_DISC_CMPL_CB* p_cb) {
    if (g.sdp_accept) g.p_sdp_cb = p_cb;
    return g.sdp_accept;
  };
  l.SDP_FindServiceInDb = [](tSDP_DISCOVERY_DB*, UINT16 uuid, tSDP_DISC_REC* p_start) -> tSDP_DISC_REC* {
    const int id = ServiceIdOf(uuid);
    return p_start == nullptr && id >= 0 && (g.db_services >> id) & 1 ? &g_rec : nullptr;
  };
  l.SDP_FindAttributeInRec = [](tSDP_DISC_REC*, UINT16) -> tSDP_DISC_ATTR* {
    return g.pnp_primary ? &g_attr : nullptr;
  };
  l.SDP_FindServiceUUIDInRec = [](tSDP_DISC_REC*, tBT_UUID*) { return BOOLEAN{FALSE}; };
  l.SDP_DiDiscover = [](const BD_ADDR, tSDP_DISCOVERY_DB*, UINT32, tSDP_DISC_CMPL_CB* p_cb) {
    if (!g.sdp_accept) return UINT16{1};
    g.p_sdp_cb = p_cb;
    return UINT16{0};
  };
  l.SDP_GetNumDiRecords = [](tSDP_DISCOVERY_DB*) { return UINT8{1}; };
  l.BTA_GATTC_AppRegister = [](const tBT_UUID*, tBTA_GATTC_CBACK* p_cb) {
    g.p_gattc_cb = p_cb;
    tBTA_GATTC d = {};
    d.reg_oper.status = g.gattc_reg_status;
    d.reg_oper.client_if = g.gattc_reg_status == 0 ? kCif : 0;
    p_cb(BTA_GATTC_REG_EVT, &d);
  };
  l.BTA_GATTC_Open = [](UINT8, const BD_ADDR a, BOOLEAN, UINT8) {
    bdaddr_copy(g.gatt_peer, a);
    g.gatt_opening = true;
  };
  l.BTA_GATTC_ServiceSearchRequest = [](UINT16, const tBT_UUID*) { g.gatt_searching = true; };
  l.BTA_GATTC_CancelOpen = [](UINT8, const BD_ADDR, BOOLEAN) { g.gatt_opening = false; };
  l.BTA_GATTC_Close = [](UINT16) {
    g.gatt_conn = 0xFFFF;
    g.gatt_searching = false;
  };
  l.GAP_BleReadPeerPrefConnParams = [](const BD_ADDR) {};
  bta_dm_lower_reset();
  bta_dm_btm.BTM_ReadRemoteDeviceName = [](const BD_ADDR a, tBTM_CMPL_CB* p_cb, UINT8) {
    bdaddr_copy(g.name_peer, a);
    g.p_name_cb = g.name_start == BTM_CMD_STARTED ? p_cb : nullptr;
    return g.name_start;
  };
  bta_dm_btm.BTM_ReadDevInfo = [](const BD_ADDR a, UINT8* p_type, UINT8* p_addr_type) {
    *p_type = BT_DEVICE_TYPE_BREDR;
    *p_addr_type = 0;
    for (int i = 0; i < kDevices; ++i)
      if (bdaddr_cmp(a, kPeers[i]) == 0) *p_type = g.dev_type[i];
  };
}

void Gattc(UINT8 event, tBTA_GATTC* p_data) {
  if (g.p_gattc_cb != nullptr) g.p_gattc_cb(event, p_data);
}

// ----- The answers ------------------------------------------------------------------------------

void InquiryDone() {
  tBTM_CMPL_CB* p_cmpl = g.p_inq_cmpl_cb;
  tBTM_INQ_RESULTS_CB* p_res = g.p_results_cb;
  g.p_inq_cmpl_cb = nullptr;
  g.p_results_cb = nullptr;
  g.inq_active = 0;
  if (p_res != nullptr)
    for (int i = 0; i < g.db_count; ++i) p_res(&g.db[i].results, nullptr);
  tBTM_INQUIRY_CMPL c = {BTM_SUCCESS, static_cast<UINT8>(g.db_count)};
  if (p_cmpl != nullptr) p_cmpl(&c);
}

void NameArrives(const uint8_t* name, size_t len) {
  tBTM_CMPL_CB* p_cb = g.p_name_cb;
  g.p_name_cb = nullptr;
  tBTM_REMOTE_DEV_NAME rem = {};
  bdaddr_copy(rem.bd_addr, g.name_peer);
  rem.length = static_cast<UINT16>(len);  // may claim more than the name holds
  std::memcpy(rem.remote_bd_name, name, len < BD_NAME_LEN ? len : BD_NAME_LEN);
  if (p_cb != nullptr) p_cb(&rem);
}

void NotifyName(bool ours) {
  if (g.p_notify == nullptr) return;
  UINT8 name[BD_NAME_LEN + 1] = {'n'};
  g.p_notify(ours ? g.name_peer : kPeers[2], nullptr, name);
}

void SdpDone(UINT16 status) {
  tSDP_DISC_CMPL_CB* p_cb = g.p_sdp_cb;
  g.p_sdp_cb = nullptr;
  if (p_cb != nullptr) p_cb(status);
}

void GattOpened(UINT8 status) {
  g.gatt_opening = false;
  tBTA_GATTC d = {};
  d.open.status = status;
  d.open.conn_id = status == 0 ? kConn : 0xFFFF;
  d.open.client_if = kCif;
  bdaddr_copy(d.open.remote_bda, g.gatt_peer);
  if (status == 0) g.gatt_conn = kConn;
  Gattc(BTA_GATTC_OPEN_EVT, &d);
}

void GattSearch(UINT8 arg) {
  tBTA_GATTC d = {};
  d.srvc_res.conn_id = g.gatt_conn;
  d.srvc_res.service_uuid.id.uuid.len = (arg & 1) ? 16 : 2;
  std::memset(d.srvc_res.service_uuid.id.uuid.uu.uuid128, arg, 16);
  for (int i = 0; i < (arg >> 1) % 4; ++i) Gattc(BTA_GATTC_SEARCH_RES_EVT, &d);
  g.gatt_searching = false;
  d.search_cmpl.status = (arg & 0x40) ? 133 : 0;
  d.search_cmpl.conn_id = g.gatt_conn;
  Gattc(BTA_GATTC_SEARCH_CMPL_EVT, &d);
}

void GattClosed() {
  tBTA_GATTC d = {};
  d.close.conn_id = g.gatt_conn;
  d.close.reason = 0x08;
  g.gatt_conn = 0xFFFF;
  g.gatt_searching = false;
  Gattc(BTA_GATTC_CLOSE_EVT, &d);
}

// GKI's ticks (10 ms) move on, and the BTA timer list with them.
void Advance(uint32_t ms) {
  GKI_timer_update(static_cast<INT32>(ms / 10));
  bta_sys_timer_update();
}

// ----- The requests -----------------------------------------------------------------------------

void Request(UINT8 kind, UINT8 arg) {
  const UINT16 state = bta_dm_search_state();
  if (state != BTA_DM_SEARCH_IDLE && state != BTA_DM_SEARCH_CANCELLING) return;
  static tBT_UUID uuids[3];
  for (int i = 0; i < 3; ++i) {
    uuids[i] = {};
    uuids[i].len = (arg & (0x10 << i)) ? 16 : 2;
    std::memset(uuids[i].uu.uuid128, 0x18 + i, 16);
  }
  tBTA_SERVICE_MASK_EXT ext = {kMasks[arg % 8], static_cast<UINT8>((arg >> 3) % 4), uuids};
  const BD_ADDR& peer = kPeers[(arg >> 6) % kDevices];
  static UINT8 di_db[1000];
  switch (kind % 3) {
    case 0: {
      tBTM_INQ_PARMS inq = {BTM_GENERAL_INQUIRY, 4, 0, FALSE, 0, {}};
      BTA_DmSearchExt(&inq, &ext, OnSearch);
      break;
    }
    case 1:
      BTA_DmDiscoverByTransport(peer, &ext, OnDiscover, arg & 0x80, static_cast<UINT8>(kind / 3 % 3));
      break;
    default:
      // The DM starts a Device ID discovery only while idle.
      if (state != BTA_DM_SEARCH_IDLE) return;
      BTA_DmDiDiscover(peer, reinterpret_cast<tSDP_DISCOVERY_DB*>(di_db), sizeof(di_db), OnSearch);
      break;
  }
  if (state == BTA_DM_SEARCH_IDLE) {
    ++g.requests;
  } else {
    g.queued = 1;  // a newer one replaces the one kept
  }
}

void Cancel() {
  // A cancel while cancelling drops the request kept.
  if (bta_dm_search_state() == BTA_DM_SEARCH_CANCELLING) g.queued = 0;
  if (bta_dm_search_state() == BTA_DM_SEARCH_IDLE && g.requests > 0) ++g.idle_cancels;
  ++g.cancels_asked;
  BTA_DmSearchCancel();
}

// The next answer the fakes owe, if any; false when nothing is pending.
bool AnswerSomething(UINT8 arg) {
  if (g.p_inq_cmpl_cb != nullptr) {
    InquiryDone();
  } else if (g.p_sdp_cb != nullptr) {
    SdpDone(kSdpStatuses[arg % 7]);
  } else if (g.p_name_cb != nullptr) {
    const UINT8 name[] = {'p', 'e', 'e', 'r'};
    NameArrives(name, arg % 5);
  } else if (g.p_notify != nullptr) {
    NotifyName(arg & 1);
  } else if (g.gatt_opening) {
    GattOpened((arg & 3) == 0 ? 133 : 0);
  } else if (g.gatt_searching) {
    if ((arg & 0x30) == 0) {
      GattClosed();
    } else {
      GattSearch(arg);
    }
  } else {
    return false;
  }
  return true;
}

void Configure(const uint8_t* p, size_t n) {
  auto at = [&](size_t i) -> UINT8 { return i < n ? p[i] : 0; };
  std::memset(&g, 0, sizeof(g));
  g.gatt_conn = 0xFFFF;
  g.db_count = at(0) % (kDevices + 1);
  for (int i = 0; i < kDevices; ++i) {
    tBTM_INQ_INFO& info = g.db[i];
    bdaddr_copy(info.results.remote_bd_addr, kPeers[i]);
    info.results.dev_class[1] = at(1 + i);
    info.results.eir_uuid[0] = at(4 + i);
    info.results.eir_uuid[1] = at(7 + i);
    info.results.inq_result_type = BTM_INQ_RESULT_BR;
    g.dev_type[i] = static_cast<UINT8>(1 + at(10 + i) % 3);
  }
  g.inq_start = (at(13) & 7) == 0 ? BTM_BUSY : BTM_CMD_STARTED;
  g.cancel_inq = (at(13) & 0x18) == 0 ? BTM_WRONG_MODE : BTM_CMD_STARTED;
  g.sdp_accept = (at(13) & 0xE0) != 0;
  g.db_services = static_cast<UINT32>(at(14) | (at(15) << 8) | (at(16) << 16) | (at(17) << 24));
  g.pnp_primary = at(18) & 1;
  g.acl_up = (at(18) >> 1) & 1;
  g.gattc_reg_status = (at(18) & 0x0C) == 0 ? 128 : 0;
  g.name_start = kNameAnswers[(at(18) >> 4) % 4];
}

constexpr size_t kConfigLen = 19;

void RunIteration() {
  bta_sys_init();
  bta_sys_set_trace_level(0);
  static const tBTA_SYS_REG kSearchReg = {bta_dm_search_sm_execute, nullptr};
  bta_sys_set_registration(BTA_ID_DM_SEARCH, &kSearchReg);
  bta_dm_search_install();
  Configure(g_data, g_size);
  InstallFakes();
  const UINT32 baseline = BuffersInUse();

  for (size_t pos = kConfigLen; pos + 2 <= g_size; pos += 2) {
    const UINT8 control = g_data[pos];
    const UINT8 arg = g_data[pos + 1];
    switch (control & 0x07) {
      case 0:
        Request(static_cast<UINT8>(control >> 3), arg);
        break;
      case 1:
        Cancel();
        break;
      case 2:
        g.name_start = kNameAnswers[(control >> 3) % 4];
        g.sdp_accept = (control & 0x20) == 0 || (control & 0x40) == 0;
        AnswerSomething(arg);
        break;
      case 3:
        Advance(static_cast<uint32_t>(arg) * 50);
        break;
      case 4:
        bta_dm_search_acl_down(kPeers[arg % kDevices], (arg & 0x80) ? BT_TRANSPORT_LE : BT_TRANSPORT_BR_EDR);
        break;
      case 5:
        // Unasked answers: a late inquiry completion, a name nobody waits for, a GATT close.
        if (arg & 1) NotifyName(arg & 2);
        if ((arg & 4) && g.gatt_conn != 0xFFFF) GattClosed();
        break;
      default:
        g.acl_up = arg & 1;
        break;
    }
    Drain();
  }

  // Everything owed is answered until the machine rests; the GATT connection's close timer runs.
  g.name_start = BTM_CMD_STARTED;
  for (int step = 0; step < kRunOutSteps; ++step) {
    const bool busy = bta_dm_search_state() != BTA_DM_SEARCH_IDLE;
    if (!AnswerSomething(static_cast<UINT8>(step * 37))) {
      if (!busy && g.gatt_conn == 0xFFFF) break;
      Advance(BTA_DM_SEARCH_WAIT_MS + 100);
    }
    Drain();
  }
  Advance(BTA_DM_GATT_CLOSE_MS + 100);
  Drain();
  if (bta_dm_search_state() != BTA_DM_SEARCH_IDLE) std::abort();
  if (g.gatt_conn != 0xFFFF || g.gatt_opening) std::abort();
  // Requests kept while cancelling may run and end too: at least one end per request started.
  if (g.ends - g.idle_cancels < g.requests) std::abort();
  if (g.cancel_events > g.cancels_asked) std::abort();
  bta_dm_search_reset();
  bta_sys_clear_registration(BTA_ID_DM_SEARCH);
  bta_dm_disc_lower_reset();
  bta_dm_lower_reset();
  if (BuffersInUse() != baseline) std::abort();
}

UINT32 FuzzTask(UINT32) {
  for (;;) {
    const UINT16 evt = GKI_wait(kRunEvt, 0);
    if (evt & kRunEvt) {
      RunIteration();
      g_done = true;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  GKI_init();
  GKI_unlock();
  GKI_create_task(FuzzTask, kTask, "FUZZ", nullptr, 0);
  // The task's thread is joined before the process ends.
  std::atexit([] { GKI_shutdown(); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  g_data = data;
  g_size = size;
  g_done = false;
  GKI_send_event(kTask, kRunEvt);
  while (!g_done) std::this_thread::yield();
  return 0;
}
