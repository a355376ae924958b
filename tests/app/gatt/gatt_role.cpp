// The application's GATT stores in a stack node: the node runs the application layer (its task, the
// device database in an NV file in --nv-dir, the device manager, and the NV-backed GATT call-outs),
// with the BTA GATT server or client on top; run again on the same folder, it shows what came back.
//
//   app-gatt --peer A --nv-dir DIR --act server|client [--bond 1] [--links N] [--start-ms N]
//
// * server: registers a GATT server application with one 128-bit service of kChars readable
//   characteristics, advertises connectable (again after each link) and ends when its --links N
//   (1) links have gone. Its handle ranges (item 9) and service-changed clients (item 10) are
//   reported as loaded at the start and as held at the end.
// * client: at --start-ms (3 s) opens --peer with the BTA GATT client over LE, searches its
//   services and closes. With --bond 1 it first opens and searches the server not saved yet,
//   bonds over that link through the device manager, closes, drops what the client holds of the
//   server (BTA_GATTC_Refresh), and then opens and searches again, which stores the cache.
//
// Results (server): enabled, hndl_num/hndl_hash and srv_chg_num/srv_chg_hash at the start and with
// _end at the end. (client): enabled, with --bond unsaved_open, unsaved_services, unsaved_saves
// (batches of the first discovery) and auth; then open, services (how many the search found),
// search_status, loads (the status of every cache load answered, in order), saves (cache batches
// stored after the bond), cached_records (the peer's records in item 8).
#include <cstdio>
#include <cstring>
#include <string>

#include "app/app_install.h"
#include "app/btui_app.h"
#include "app/devdb/btui_devdb.h"
#include "app/devdb/devdb_install.h"
#include "app/dm/btapp_dm.h"
#include "app/dm/dm_install.h"
#include "app/gatt/btapp_gatt.h"
#include "app/gatt/gatt_install.h"
#include "bta/dm/bta_dm_api.h"
#include "bta/gatt/bta_gattc_api.h"
#include "bta/gatt/bta_gattc_co.h"
#include "bta/gatt/bta_gatts_api.h"
#include "gki/gki.h"
#include "host/btui_cfg.h"
#include "stack/btm/btm_ble_api.h"
#include "stack/btm/btm_ble_int.h"
#include "stack/btm/btm_sec.h"
#include "stack/btm/btm_inq.h"
#include "stack/smp/smp_api.h"
#include "tests/support/node/node.h"

namespace {

constexpr UINT8 kMmiLinkDown = 0x0F;
constexpr UINT8 kMmiLinkUp = 0x10;
constexpr UINT8 kMmiEnabled = 0x11;
constexpr UINT8 kGeneralBonding = 4;
// With the stack's own GAP and GATT services this gives the client between 20 and 29 records.
constexpr int kChars = 14;

struct State {
  bool enabled = false;
  int link_ups = 0;
  int link_downs = 0;
  int auth = -1;
  UINT8 client_if = 0;
  UINT8 server_if = 0;
  UINT16 service_id = 0;
  bool started = false;
  int open_status = -1;
  UINT16 conn_id = 0;
  int services = 0;
  int search_status = -1;
  std::string loads;
  int saves = 0;
  bool saving_ended = false;
};
State g_st;
BD_ADDR g_peer;

node::Node& N() { return node::Current(); }

void Append(std::string& list, const std::string& item) { list += (list.empty() ? "" : ",") + item; }

// BTUI_APP task.
void OnDmMmi(BT_HDR* p_msg) {
  const UINT8 event = static_cast<UINT8>(p_msg->event & 0xFF);
  N().Signal([event] {
    if (event == kMmiEnabled) g_st.enabled = true;
    if (event == kMmiLinkUp) ++g_st.link_ups;
    if (event == kMmiLinkDown) ++g_st.link_downs;
  });
}

// BTU task.
void OnDmEvent(const tBTAPP_DM_EVENT_REC* p_rec) {
  if (p_rec->event != BTA_DM_AUTH_CMPL_EVT) return;
  const int result = p_rec->result;
  N().Signal([result] { g_st.auth = result; });
}

// The application's cache call-outs, watched on their way: the status each load is answered with
// (what the application's store gives for the same request) and the batches stored.
tBTA_GATTC_CO g_app_co;
void WatchedLoad(const BD_ADDR bda, UINT16 evt, UINT16 start_index, UINT16 conn_id) {
  tBTA_GATTC_NV_ATTR batch[BTA_GATTC_NV_LOAD_MAX];
  UINT16 n = 0;
  const int status = btapp_gattc_cache_load_batch(bda, start_index, &n, batch);
  N().Signal([status] { Append(g_st.loads, std::to_string(status)); });
  g_app_co.bta_gattc_co_cache_load(bda, evt, start_index, conn_id);
}
void WatchedSave(const BD_ADDR bda, UINT16 evt, UINT16 num_attr, const tBTA_GATTC_NV_ATTR* p_attr_list,
                 UINT16 attr_index, UINT16 conn_id) {
  N().Signal([] { ++g_st.saves; });
  g_app_co.bta_gattc_co_cache_save(bda, evt, num_attr, p_attr_list, attr_index, conn_id);
}
void WatchedClose(const BD_ADDR bda, UINT16 conn_id) {
  N().Signal([] {
    if (g_st.saves > 0) g_st.saving_ended = true;
  });
  g_app_co.bta_gattc_co_cache_close(bda, conn_id);
}

void Configure() {
  btui_cfg.dm_auth_req = kGeneralBonding;
  btui_cfg.smp_auth_req = SMP_AUTH_BOND;
  btui_cfg.smp_key_size = SMP_MAX_ENC_KEY_SIZE;
  btui_cfg.smp_init_key = SMP_SEC_KEY_TYPE_ENC | SMP_SEC_KEY_TYPE_ID;
  btui_cfg.smp_resp_key = SMP_SEC_KEY_TYPE_ENC | SMP_SEC_KEY_TYPE_ID;
}

void SetUp(node::Node& node) {
  node.LeaveAclChangesToTheDm();
  corvane_install_app();
  corvane_install_app_devdb();
  corvane_install_app_dm();
  corvane_install_app_gatt();
  g_app_co = bta_gattc_co;
  bta_gattc_co.bta_gattc_co_cache_load = WatchedLoad;
  bta_gattc_co.bta_gattc_co_cache_save = WatchedSave;
  bta_gattc_co.bta_gattc_co_cache_close = WatchedClose;
  btui_app_ui.cfg_init = Configure;
  btui_app_ui.mmi[BTUI_MMI_ROUTE_DM] = OnDmMmi;
  btapp_dm_event_register_cb(OnDmEvent);
}

std::string Hash(const void* p, size_t len) {
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < len; ++i) {
    h ^= static_cast<const UINT8*>(p)[i];
    h *= 1099511628211ull;
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
  return text;
}

void ReportServerStores(node::Node& node, const std::string& when) {
  GkiStackLock lock;
  node.Put("hndl_num" + when, btapp_gatts_hndl_range.num);
  node.Put("hndl_hash" + when, Hash(&btapp_gatts_hndl_range, sizeof btapp_gatts_hndl_range));
  node.Put("srv_chg_num" + when, btapp_gatts_srv_chg_db.num);
  node.Put("srv_chg_hash" + when, Hash(&btapp_gatts_srv_chg_db, sizeof btapp_gatts_srv_chg_db));
}

tBT_UUID Uuid128(UINT8 fill) {
  tBT_UUID u{};
  u.len = BTA_UUID_LEN_128;
  std::memset(u.uu.uuid128, fill, BTA_UUID_LEN_128);
  return u;
}
tBT_UUID Uuid16(UINT16 v) {
  tBT_UUID u{};
  u.len = BTA_UUID_LEN_16;
  u.uu.uuid16 = v;
  return u;
}

void OnServer(UINT8 event, tBTA_GATTS* p) {
  switch (event) {
    case BTA_GATTS_REG_EVT: {
      const UINT8 server_if = p->reg_oper.status == 0 ? p->reg_oper.server_if : 0;
      N().Signal([server_if] { g_st.server_if = server_if; });
      return;
    }
    case BTA_GATTS_CREATE_EVT: {
      const UINT16 id = p->create.status == 0 ? p->create.service_id : 0;
      N().Signal([id] { g_st.service_id = id; });
      return;
    }
    case BTA_GATTS_START_EVT:
      N().Signal([] { g_st.started = true; });
      return;
    case BTA_GATTS_READ_EVT: {
      const tBTA_GATTS_REQ r = p->req_data;
      tGATT_ATTR_VALUE v{};
      v.handle = r.p_data->read_req.handle;
      v.len = 1;
      BTA_GATTS_SendRsp(r.conn_id, r.trans_id, GATT_SUCCESS, &v);
      return;
    }
    default:
      return;
  }
}

int RunServer(node::Node& node) {
  ReportServerStores(node, "");
  const tBT_UUID app = Uuid128(0x64), service = Uuid128(0x65);
  BTA_GATTS_AppRegister(&app, OnServer);
  if (!node.Wait([] { return g_st.server_if != 0; })) return 1;
  BTA_GATTS_CreateService(g_st.server_if, &service, 0, 1 + 2 * kChars, TRUE);
  if (!node.Wait([] { return g_st.service_id != 0; })) return 1;
  for (int i = 0; i < kChars; ++i) {
    const tBT_UUID chr = Uuid16(static_cast<UINT16>(0x2B00 + i));
    BTA_GATTS_AddCharacteristic(g_st.service_id, &chr, GATT_PERM_READ, GATT_CHAR_PROP_BIT_READ);
  }
  BTA_GATTS_StartService(g_st.service_id, GATT_TRANSPORT_LE);
  if (!node.Wait([] { return g_st.started; })) return 1;
  const int links = static_cast<int>(node.Number("links", 1));
  for (int link = 1; link <= links; ++link) {
    {
      GkiStackLock lock;
      tBTM_BLE_ADV_DATA data{};
      BTM_BleWriteAdvData(BTM_BLE_AD_BIT_FLAGS, &data);
      BTM_SetConnectability(BTM_BLE_CONNECTABLE, 0, 0);
      BTM_SetDiscoverability(BTM_BLE_GENERAL_DISCOVERABLE, 0, 0);
    }
    if (!node.Wait([link] { return g_st.link_downs >= link; }, 60000)) break;
  }
  // What the link's end leaves to store (the client's service-changed state) is stored by then.
  node.Settle();
  ReportServerStores(node, "_end");
  return 0;
}

void OnClient(UINT8 event, tBTA_GATTC* p) {
  switch (event) {
    case BTA_GATTC_REG_EVT: {
      const UINT8 cif = p->reg_oper.status == 0 ? p->reg_oper.client_if : 0;
      N().Signal([cif] { g_st.client_if = cif; });
      return;
    }
    case BTA_GATTC_OPEN_EVT: {
      const int status = p->open.status;
      const UINT16 conn_id = p->open.conn_id;
      N().Signal([status, conn_id] {
        g_st.open_status = status;
        g_st.conn_id = conn_id;
      });
      return;
    }
    case BTA_GATTC_DEREG_EVT:
      N().Signal([] { g_st.client_if = 0; });
      return;
    case BTA_GATTC_SEARCH_RES_EVT:
      N().Signal([] { ++g_st.services; });
      return;
    case BTA_GATTC_SEARCH_CMPL_EVT: {
      const int status = p->search_cmpl.status;
      N().Signal([status] { g_st.search_status = status; });
      return;
    }
    default:
      return;
  }
}

int CachedRecords() {
  GkiStackLock lock;
  const UINT8 slot = btui_find_device_index(g_peer);
  int n = 0;
  for (const tBTAPP_GATTC_CACHE_ENT& e : btapp_gattc_cache_ent) n += e.in_use && e.slot == slot ? 1 : 0;
  return n;
}

// Opens --peer and searches its services: how many were found.
void OpenAndSearch(node::Node& node) {
  N().Signal([] {
    g_st.open_status = -1;
    g_st.search_status = -1;
    g_st.services = 0;
  });
  BTA_GATTC_Open(g_st.client_if, g_peer, TRUE, BTA_GATT_TRANSPORT_LE);
  if (!node.Wait([] { return g_st.open_status >= 0; })) return;
  BTA_GATTC_ServiceSearchRequest(g_st.conn_id, nullptr);
  node.Wait([] { return g_st.search_status >= 0; });
}

void Close(node::Node& node, int links) {
  BTA_GATTC_Close(g_st.conn_id);
  {
    GkiStackLock lock;
    BTA_DmCloseACL(g_peer, FALSE, BT_TRANSPORT_LE);
  }
  node.Wait([links] { return g_st.link_downs >= links; }, 60000);
}

int RunClient(node::Node& node) {
  const bool bond = node.Number("bond", 0) != 0;
  const tBT_UUID app = Uuid128(0x66);
  BTA_GATTC_AppRegister(&app, OnClient);
  if (!node.Wait([] { return g_st.client_if != 0; })) return 1;
  node.SleepUntil(static_cast<uint64_t>(node.Number("start-ms", 3000)));
  if (bond) {
    {
      GkiStackLock lock;
      BTA_DmAddBleDevice(g_peer, BLE_ADDR_PUBLIC, BT_DEVICE_TYPE_BLE);
    }
    // Not saved yet: the server's services are discovered and their batches go nowhere.
    OpenAndSearch(node);
    node.Put("unsaved_open", g_st.open_status);
    node.Put("unsaved_services", g_st.services);
    node.Put("unsaved_saves", g_st.saves);
    {
      GkiStackLock lock;
      BTA_DmBondByTransport(g_peer, BT_TRANSPORT_LE);
    }
    node.Wait([] { return g_st.auth >= 0; });
    node.Put("auth", g_st.auth);
    // The server finishes its part of the bond (the keys it keeps) by then.
    node.Sleep(1000);
    Close(node, 1);
    // What the client holds of the server goes, so that the next open starts from the store.
    BTA_GATTC_Refresh(g_peer);
    N().Signal([] {
      g_st.saves = 0;
      g_st.saving_ended = false;
    });
  }
  OpenAndSearch(node);
  if (bond) node.Wait([] { return g_st.saving_ended; });
  node.Put("open", g_st.open_status);
  node.Put("services", g_st.services);
  node.Put("search_status", g_st.search_status);
  node.Put("loads", g_st.loads);
  node.Put("saves", g_st.saves);
  node.Put("cached_records", CachedRecords());
  Close(node, bond ? 2 : 1);
  // What the client holds of the server goes with the module.
  BTA_GATTC_Disable();
  node.Wait([] { return g_st.client_if == 0; });
  return 0;
}

int Run(node::Node& node) {
  if (!node.Peer(g_peer)) return 2;
  if (!node.Wait([] { return g_st.enabled; })) {
    node.Put("error", "no enable");
    return 1;
  }
  node.Put("enabled", 1);
  return node.Text("act", "server") == "client" ? RunClient(node) : RunServer(node);
}

const node::Role kAppGatt("app-gatt", Run, "--peer A --nv-dir DIR --act server|client [--bond 1] [--start-ms N]",
                          SetUp);

}  // namespace
