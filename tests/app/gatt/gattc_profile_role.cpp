// The GATT client profile engine in a stack node, and a GATT server that hosts stand-ins for every
// service the engine routes.
//
//   app-gattc-peer  the BTA GATT server with the services 0x1803 and 0x1802 (Alert Level), 0x1804
//                   (Tx Power Level), and 128-bit services whose lowest bytes are those of the
//                   ANCS (D0 00 2D 12), the Rux settings service (00 00 2D 12), and the rows
//                   0xCB00, 0x386F and 0xD124, each with one characteristic (read, write,
//                   notify). Pairs as a device without input or output; advertises connectable
//                   again after each link until --links N (1) links have gone (with --links 0
//                   it advertises until --until-ms, 60 s). A write to the
//                   ANCS stand-in's characteristic is answered with --write-status (0).
//   app-gattc       the application layer with the engine (btapp_gattc_profile_init) and a client
//                   registered in every row of its routing table; takes --peer as an LE device,
//                   then by --act (the blocking opens wait on the hub's time; every event of the
//                   engine's client signals the script):
//     walk    opens the peer (btapp_gattc_profile_connect), waits for its walk, writes 01 to the
//             ANCS stand-in's characteristic and closes.
//     ancs    the ANCS open (btapp_gattc_profile_connect_ancs) of the peer (or of --ancs ADDR),
//             with its walk when it opened; then closes.
//     bs      the base-station open (btapp_gattc_profile_connect_ext_no_clear) of --peer, with its
//             walk, a close, the first-generation disconnect's mark (isServiceRefresh), the same
//             open again, a close; then of --silent (an address nobody answers at).
//     secure  three ANCS opens of the peer, each with its walk and the end-of-walk action, the
//             link closed after each: without keys (a bond), with the keys the bond saved (an
//             encryption), and with the force-bond flag set (a bond again).
//
// Results (app-gattc): searches ("all" or the 16-bit filter, in order), search_cmpl (calls of the
// search-complete first-callback), search_res (calls of the search-result first-callback),
// explored ("row:count" per row a search result reached),
// ignored (keys traced as ignored), profile_events (in order), ancs_writes (the ANCS client's
// write completions, "status" each), opens (open requests), cancels (cancel-open requests),
// refreshes (per open, "r" refreshed or "-" not), bs_status, bs_silent_status, bs_silent_ms,
// end_actions ("bond"/"encrypt" per ANCS walk end), force_bond_end, auth (the device manager's
// authentication-complete records, "1"/"0" each).
// Results (app-gattc-peer): writes (handle:status each), links.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "app/app_install.h"
#include "app/btui_app.h"
#include "app/devdb/btui_devdb.h"
#include "app/devdb/devdb_install.h"
#include "app/dm/btapp_dm.h"
#include "app/dm/dm_install.h"
#include "app/gatt/btapp_gattc_profile.h"
#include "base/trace.h"
#include "bta/dm/bta_dm_api.h"
#include "bta/gatt/bta_gattc_api.h"
#include "bta/gatt/bta_gatts_api.h"
#include "gki/gki.h"
#include "host/btui_cfg.h"
#include "stack/btm/btm_api.h"
#include "stack/btm/btm_ble_api.h"
#include "stack/btm/btm_ble_int.h"
#include "stack/btm/btm_ble_sec.h"
#include "stack/btm/btm_inq.h"
#include "stack/btm/btm_sec.h"
#include "stack/smp/smp_api.h"
#include "tests/support/hub_link.h"
#include "tests/support/node/node.h"

namespace {

node::Node& N() { return node::Current(); }

void Append(std::string& list, const std::string& item) { list += (list.empty() ? "" : ",") + item; }

std::string Hex16(UINT16 v) {
  char b[8];
  std::snprintf(b, sizeof b, "%04X", v);
  return b;
}

tBT_UUID U16(UINT16 v) {
  tBT_UUID u{};
  u.len = BTA_UUID_LEN_16;
  u.uu.uuid16 = v;
  return u;
}
// A 128-bit UUID (least significant byte first) whose lowest bytes are `low`.
tBT_UUID U128(std::vector<UINT8> low, UINT8 fill) {
  tBT_UUID u{};
  u.len = BTA_UUID_LEN_128;
  std::memset(u.uu.uuid128, fill, BTA_UUID_LEN_128);
  if (!low.empty()) std::memcpy(u.uu.uuid128, low.data(), low.size());
  return u;
}

// The services of the peer, in the order it creates them. Index 3 is the ANCS stand-in.
constexpr int kAncsIndex = 3;
std::vector<tBT_UUID> PeerServices() {
  return {U16(0x1803),
          U16(0x1804),
          U16(0x1802),
          U128({0xD0, 0x00, 0x2D, 0x12}, 0x51),
          U128({0x00, 0x00, 0x2D, 0x12}, 0x52),
          U128({0x00, 0xCB}, 0x53),
          U128({0x6F, 0x38}, 0x54),
          U128({0x24, 0xD1}, 0x55)};
}
UINT16 CharUuid(int index) {
  if (index == 0 || index == 2) return 0x2A06;  // Alert Level
  if (index == 1) return 0x2A07;                // Tx Power Level
  return static_cast<UINT16>(0xFF00 + index);
}

// ----- The peer ----------------------------------------------------------------------------------

struct PeerState {
  tGATT_IF server_if = 0;
  UINT16 last_service_id = 0;
  int creates = 0;
  int chars = 0;
  int starts = 0;
  UINT16 ancs_char_handle = 0;
  std::string writes;
  int connects = 0;
  int disconnects = 0;
};
PeerState g_peer_st;
UINT8 g_write_status = 0;

void OnPeerServer(UINT8 event, tBTA_GATTS* p) {
  switch (event) {
    case BTA_GATTS_REG_EVT: {
      const tGATT_IF server_if = p->reg_oper.server_if;
      N().Signal([=] { g_peer_st.server_if = server_if; });
      return;
    }
    case BTA_GATTS_CREATE_EVT: {
      const UINT16 id = p->create.service_id;
      N().Signal([=] {
        g_peer_st.last_service_id = id;
        ++g_peer_st.creates;
      });
      return;
    }
    case BTA_GATTS_ADD_CHAR_EVT: {
      const UINT16 handle = p->add_result.attr_id;
      N().Signal([=] {
        if (g_peer_st.chars == kAncsIndex) g_peer_st.ancs_char_handle = handle;
        ++g_peer_st.chars;
      });
      return;
    }
    case BTA_GATTS_START_EVT:
      N().Signal([] { ++g_peer_st.starts; });
      return;
    case BTA_GATTS_CONNECT_EVT:
      N().Signal([] { ++g_peer_st.connects; });
      return;
    case BTA_GATTS_DISCONNECT_EVT:
      N().Signal([] { ++g_peer_st.disconnects; });
      return;
    case BTA_GATTS_READ_EVT: {
      tGATT_ATTR_VALUE v{};
      v.handle = p->req_data.p_data->read_req.handle;
      v.len = 1;
      v.value[0] = 0x01;
      BTA_GATTS_SendRsp(p->req_data.conn_id, p->req_data.trans_id, GATT_SUCCESS, &v);
      return;
    }
    case BTA_GATTS_WRITE_EVT: {
      const tBTA_GATTS_REQ r = p->req_data;
      const UINT16 handle = r.p_data->write_req.handle;
      UINT16 ancs = 0;
      N().Signal([&] { ancs = g_peer_st.ancs_char_handle; });
      const UINT8 status = handle == ancs ? g_write_status : GATT_SUCCESS;
      if (r.p_data->write_req.need_rsp) BTA_GATTS_SendRsp(r.conn_id, r.trans_id, status, nullptr);
      N().Signal([=] { Append(g_peer_st.writes, std::to_string(handle) + ":" + std::to_string(status)); });
      return;
    }
    default:
      return;
  }
}

UINT8 OnPeerLeSecurity(UINT8 event, const BD_ADDR bda, void* p_data) {
  auto* d = static_cast<tBTM_LE_EVT_DATA*>(p_data);
  switch (event) {
    case BTM_LE_IO_REQ_EVT:
      d->io_req.io_cap = SMP_IO_CAP_NONE;
      d->io_req.oob_data = 0;
      d->io_req.auth_req = SMP_AUTH_BOND | SMP_SC_SUPPORT_BIT;
      d->io_req.max_key_size = SMP_MAX_ENC_KEY_SIZE;
      d->io_req.init_keys = SMP_SEC_KEY_TYPE_ENC | SMP_SEC_KEY_TYPE_ID;
      d->io_req.resp_keys = SMP_SEC_KEY_TYPE_ENC | SMP_SEC_KEY_TYPE_ID;
      return 0;
    case BTM_LE_SEC_REQUEST_EVT:
      BTM_SecurityGrant(bda, BTM_SUCCESS);
      return 0;
    case BTM_LE_NC_REQ_EVT:
      BTM_BleConfirmReply(bda, BTM_SUCCESS);
      return 0;
    default:
      return 0;
  }
}

void PeerAdvertise() {
  GkiStackLock lock;
  tBTM_BLE_ADV_DATA data{};
  BTM_BleWriteAdvData(BTM_BLE_AD_BIT_FLAGS, &data);
  BTM_SetConnectability(BTM_BLE_CONNECTABLE, 0, 0);
  BTM_SetDiscoverability(BTM_BLE_GENERAL_DISCOVERABLE, 0, 0);
}

int RunPeer(node::Node& node) {
  g_write_status = static_cast<UINT8>(node.Number("write-status", 0));
  {
    GkiStackLock lock;
    tBTM_APPL_INFO info{};
    info.p_le_callback = OnPeerLeSecurity;
    BTM_SecRegister(&info);
  }
  const tBT_UUID app = U128({}, 0x61);
  BTA_GATTS_AppRegister(&app, OnPeerServer);
  PeerState st;
  node.Wait([&] {
    st = g_peer_st;
    return st.server_if != 0;
  });
  const std::vector<tBT_UUID> services = PeerServices();
  for (size_t i = 0; i < services.size(); ++i) {
    BTA_GATTS_CreateService(st.server_if, &services[i], 0, 4, TRUE);
    node.Wait([&] {
      st = g_peer_st;
      return st.creates == static_cast<int>(i + 1);
    });
    const tBT_UUID chr = U16(CharUuid(static_cast<int>(i)));
    BTA_GATTS_AddCharacteristic(st.last_service_id, &chr, GATT_PERM_READ | GATT_PERM_WRITE,
                                GATT_CHAR_PROP_BIT_READ | GATT_CHAR_PROP_BIT_WRITE | GATT_CHAR_PROP_BIT_NOTIFY);
    node.Wait([&] {
      st = g_peer_st;
      return st.chars == static_cast<int>(i + 1);
    });
    BTA_GATTS_StartService(st.last_service_id, GATT_TRANSPORT_LE);
    node.Wait([&] {
      st = g_peer_st;
      return st.starts == static_cast<int>(i + 1);
    });
  }
  node.Put("services_started", st.starts);
  const int links = static_cast<int>(node.Number("links", 1));
  if (links == 0) {
    PeerAdvertise();
    node.SleepUntil(static_cast<uint64_t>(node.Number("until-ms", 60000)));
  }
  for (int link = 1; link <= links; ++link) {
    PeerAdvertise();
    if (!node.Wait([&] {
          st = g_peer_st;
          return st.disconnects >= link;
        }, 120000))
      break;
  }
  node.Put("writes", st.writes);
  node.Put("links", st.disconnects);
  return 0;
}

// ----- The engine ----------------------------------------------------------------------------------

struct EngineState {
  bool enabled = false;
  std::string searches, ignored, profile_events, ancs_writes, refreshes, end_actions, auth;
  std::map<std::string, int> explored;
  int search_cmpl = 0;
  int search_res = 0;
  int opens = 0;
  int cancels = 0;
  int closes = 0;
  int link_downs = 0;
  bool pending_refresh = false;  // an open is being walked without a refresh so far
  UINT16 conn_id = 0;
  tBTA_GATT_SRVC_ID ancs_srvc{};
};
EngineState g_eng;
BD_ADDR g_target;

const char* const kRowNames[BTAPP_GATTC_SVC_COUNT] = {"ia",   "ll",   "tx",   "glucose", "rsc",       "csc", "cp",
                                                      "ancs", "ruxs", "vrbs", "vrbs_fota", "bsv2", "bsv2_fota"};

void OnTrace(UINT32, const char* text) {
  static const char kIgnored[] = "ignore service uuid 0x";
  const char* at = std::strstr(text, kIgnored);
  if (at == nullptr) return;
  const std::string key(at + sizeof kIgnored - 1, 4);
  N().Signal([key] { Append(g_eng.ignored, key); });
}

template <int Row>
void Explore(tBTAPP_GATTC_PROFILE_CLCB*, tBTAPP_GATTC_SVC_REC* p_rec, const tBTA_GATTC_SRVC_RES*) {
  const tBTA_GATT_SRVC_ID id = p_rec->srvc_id;
  N().Signal([id] {
    ++g_eng.explored[kRowNames[Row]];
    if (Row == BTAPP_GATTC_SVC_ANCS) g_eng.ancs_srvc = id;
  });
}
void AncsWriteCmpl(tBTAPP_GATTC_SVC_REC*, const tBTA_GATTC_WRITE* p_write) {
  const int status = p_write->status;
  N().Signal([status] { Append(g_eng.ancs_writes, std::to_string(status)); });
}
template <int... Rows>
void RegisterRows(std::integer_sequence<int, Rows...>) {
  (btapp_gattc_profile_register_client(static_cast<tBTAPP_GATTC_SVC>(Rows),
                                       [] {
                                         static tBTAPP_GATTC_CLIENT c{};
                                         c.char_explore = Explore<Rows>;
                                         if (Rows == BTAPP_GATTC_SVC_ANCS) c.write_cmpl = AncsWriteCmpl;
                                         return &c;
                                       }()),
   ...);
}

void OnProfileEvent(const tBTAPP_GATTC_PROFILE_EVT_REC* p_rec) {
  if (p_rec->data_len != 1) return;  // a device manager value record
  const int event = p_rec->event;
  N().Signal([event] { Append(g_eng.profile_events, std::to_string(event)); });
}
void OnSearchRes(tBTA_GATTC*) {
  N().Signal([] { ++g_eng.search_res; });
}
void OnSearchCmpl() {
  N().Signal([] { ++g_eng.search_cmpl; });
}

// What the engine asks of the stack, counted on its way.
void CountedOpen(UINT8 client_if, const BD_ADDR bda, BOOLEAN is_direct, UINT8 transport) {
  N().Signal([] {
    ++g_eng.opens;
    g_eng.pending_refresh = true;
  });
  BTA_GATTC_Open(client_if, bda, is_direct, transport);
}
void CountedCancelOpen(UINT8 client_if, const BD_ADDR bda, BOOLEAN is_direct) {
  N().Signal([] { ++g_eng.cancels; });
  BTA_GATTC_CancelOpen(client_if, bda, is_direct);
}
void CountedRefresh(const BD_ADDR bda) {
  N().Signal([] {
    Append(g_eng.refreshes, "r");
    g_eng.pending_refresh = false;
  });
  BTA_GATTC_Refresh(bda);
}
void CountedSearch(UINT16 conn_id, const tBT_UUID* p_uuid) {
  const std::string what = p_uuid == nullptr ? "all" : Hex16(p_uuid->uu.uuid16);
  N().Signal([=] {
    // A full search right after an open that asked for no refresh.
    if (p_uuid == nullptr && g_eng.pending_refresh) Append(g_eng.refreshes, "-");
    if (p_uuid == nullptr) g_eng.pending_refresh = false;
    Append(g_eng.searches, what);
    g_eng.conn_id = conn_id;
  });
  BTA_GATTC_ServiceSearchRequest(conn_id, p_uuid);
}
// The engine's client callback, and a signal after each event: a blocking open waiting on the
// script thread looks at its event again.
void SignalledCback(UINT8 event, tBTA_GATTC* p_data) {
  btapp_gattc_profile_cback(event, p_data);
  N().Signal();
}
void SignalledRegister(const tBT_UUID* p_uuid, tBTA_GATTC_CBACK*) { BTA_GATTC_AppRegister(p_uuid, SignalledCback); }
void CountedClose(UINT16 conn_id) {
  BTA_GATTC_Close(conn_id);
}
void RecordedEncryption(const BD_ADDR bda, UINT8 transport, tBTA_DM_ENCRYPT_CBACK* p_cback, UINT8 sec_act) {
  N().Signal([] { Append(g_eng.end_actions, "encrypt"); });
  BTA_DmSetEncryption(bda, transport, p_cback, sec_act);
}
void RecordedBond(const BD_ADDR bda, UINT8 transport) {
  N().Signal([] { Append(g_eng.end_actions, "bond"); });
  BTA_DmBondByTransport(bda, transport);
}

void OnDmMmi(BT_HDR* p_msg) {
  const UINT8 event = static_cast<UINT8>(p_msg->event & 0xFF);
  N().Signal([event] {
    if (event == 0x11) g_eng.enabled = true;
    if (event == 0x0F) ++g_eng.link_downs;
  });
}
void OnDmEvent(const tBTAPP_DM_EVENT_REC* p_rec) {
  if (p_rec->event != BTA_DM_AUTH_CMPL_EVT) return;
  const int result = p_rec->result;
  N().Signal([result] { Append(g_eng.auth, std::to_string(result)); });
}
// A numeric comparison the peer's pairing asks for: yes.
void OnComparison(UINT32) { BTA_DmConfirm(g_target, TRUE); }

void ConfigureBonding() {
  btui_cfg.dm_auth_req = 4;  // general bonding
  btui_cfg.smp_auth_req = SMP_AUTH_BOND;
  btui_cfg.smp_key_size = SMP_MAX_ENC_KEY_SIZE;
  btui_cfg.smp_init_key = SMP_SEC_KEY_TYPE_ENC | SMP_SEC_KEY_TYPE_ID;
  btui_cfg.smp_resp_key = SMP_SEC_KEY_TYPE_ENC | SMP_SEC_KEY_TYPE_ID;
}

void SetUpEngine(node::Node& node) {
  SetTraceObserver(OnTrace);
  node.LeaveAclChangesToTheDm();
  corvane_install_app();
  corvane_install_app_devdb();
  corvane_install_app_dm();
  btui_app_ui.cfg_init = ConfigureBonding;
  btui_app_ui.mmi[BTUI_MMI_ROUTE_DM] = OnDmMmi;
  btapp_dm_register_sp_cfm_req_cb(OnComparison);
  btapp_dm_event_register_cb(OnDmEvent);
  tBTAPP_GATTC_PROFILE_CALLS& c = btapp_gattc_profile_calls;
  c.app_register = SignalledRegister;
  c.open = CountedOpen;
  c.cancel_open = CountedCancelOpen;
  c.refresh = CountedRefresh;
  c.search = CountedSearch;
  c.close = CountedClose;
  c.set_encryption = RecordedEncryption;
  c.bond = RecordedBond;
}

EngineState Snapshot(node::Node& node) {
  EngineState st;
  node.Wait([&] {
    st = g_eng;
    return true;
  });
  return st;
}

// Until the walk of the open link has run its nine searches.
bool WaitWalk(node::Node& node, int walks) {
  return node.Wait([walks] { return g_eng.search_cmpl >= 9 * walks; }, 60000);
}

// Until the engine has freed the link's block and the link itself has gone.
bool CloseAndWait(node::Node& node) {
  const EngineState st = Snapshot(node);
  btapp_gattc_profile_disconnect(g_target);
  return node.Wait([st] { return g_eng.closes > st.closes && g_eng.link_downs > st.link_downs; }, 60000);
}

// Counts the engine's closes: the engine has freed its block when this runs (it is called last).
void OnClosed(const BD_ADDR) {
  N().Signal([] { ++g_eng.closes; });
}

// The blocking opens, made on the script thread as a service makes them on its own.
INT32 BsOpen(const BD_ADDR peer) {
  stacklink::BlockingCallOnHubTime on_hub_time;
  return btapp_gattc_profile_connect_ext_no_clear(peer, TRUE);
}
void AncsOpen(const BD_ADDR peer) {
  stacklink::BlockingCallOnHubTime on_hub_time;
  btapp_gattc_profile_connect_ancs(peer, TRUE);
}

void WriteAncs(node::Node& node) {
  const EngineState st = Snapshot(node);
  tBTA_GATTC_CHAR_ID char_id{};
  UINT8 prop = 0;
  tBT_UUID cond = U16(CharUuid(kAncsIndex));
  {
    GkiStackLock lock;
    if (BTA_GATTC_GetFirstChar(st.conn_id, &st.ancs_srvc, &cond, &char_id, &prop) != BTA_GATT_OK) {
      node.Put("error", "no ANCS characteristic");
      return;
    }
  }
  static UINT8 value[] = {0x01};
  BTA_GATTC_WriteCharValue(st.conn_id, &char_id, BTA_GATTC_TYPE_WRITE, sizeof value, value, 0);
  node.Wait([] { return !g_eng.ancs_writes.empty(); });
}

int RunEngine(node::Node& node) {
  if (!node.Peer(g_target)) return 2;
  if (!node.Wait([] { return g_eng.enabled; })) {
    node.Put("error", "no enable");
    return 1;
  }
  RegisterRows(std::make_integer_sequence<int, BTAPP_GATTC_SVC_COUNT>());
  {
    // The close handler of the firmware-update row runs last in every close.
    static tBTAPP_GATTC_CLIENT fota{};
    fota.char_explore = Explore<BTAPP_GATTC_SVC_VRBS_FOTA>;
    fota.close = OnClosed;
    btapp_gattc_profile_register_client(BTAPP_GATTC_SVC_VRBS_FOTA, &fota);
  }
  btapp_gattc_profile_register_eventcb(OnProfileEvent);
  btapp_gattc_profile_register_search_res_cb(OnSearchRes);
  btapp_gattc_profile_register_search_cmpl_cb(OnSearchCmpl);
  btapp_gattc_profile_init();
  if (!node.Wait([] { return btapp_gattc_profile_state().registered != 0; })) {
    node.Put("error", "not registered");
    return 1;
  }
  {
    GkiStackLock lock;
    BTA_DmAddBleDevice(g_target, BLE_ADDR_PUBLIC, BT_DEVICE_TYPE_BLE);
  }
  const std::string act = node.Text("act", "walk");
  if (act == "walk") {
    btapp_gattc_profile_connect(g_target, TRUE);
    WaitWalk(node, 1);
    WriteAncs(node);
    CloseAndWait(node);
  } else if (act == "ancs") {
    BD_ADDR target;
    if (!node.Address("ancs", target)) bdaddr_copy(target, g_target);
    AncsOpen(target);
    if (btapp_gattc_profile_query_clcb_by_bda(target)) {
      WaitWalk(node, 1);
      CloseAndWait(node);
    }
  } else if (act == "bs") {
    node.Put("bs_status", BsOpen(g_target));
    WaitWalk(node, 1);
    CloseAndWait(node);
    btapp_gattc_profile_set_service_refresh();
    node.Put("bs_status_2", BsOpen(g_target));
    WaitWalk(node, 2);
    CloseAndWait(node);
    BD_ADDR silent;
    if (node.Address("silent", silent)) {
      const uint64_t before = node.NowMs();
      {
        GkiStackLock lock;
        BTA_DmAddBleDevice(silent, BLE_ADDR_PUBLIC, BT_DEVICE_TYPE_BLE);
      }
      node.Put("bs_silent_status", BsOpen(silent));
      node.Put("bs_silent_ms", static_cast<long long>(node.NowMs() - before));
    }
  } else if (act == "secure") {
    for (int walk = 1; walk <= 3; ++walk) {
      if (walk == 3) btapp_gattc_profile_force_bond();
      AncsOpen(g_target);
      WaitWalk(node, walk);
      // The end-of-walk action's outcome: the authentication-complete record.
      node.Wait([walk] { return static_cast<int>(std::count(g_eng.auth.begin(), g_eng.auth.end(), ',')) + 1 >= walk &&
                                !g_eng.auth.empty(); });
      CloseAndWait(node);
    }
    node.Put("force_bond_end", btapp_gattc_profile_state().force_bond);
  }
  const EngineState st = Snapshot(node);
  node.Put("searches", st.searches);
  node.Put("search_cmpl", st.search_cmpl);
  node.Put("search_res", st.search_res);
  std::string explored;
  for (const auto& [row, count] : st.explored) Append(explored, row + ":" + std::to_string(count));
  node.Put("explored", explored);
  node.Put("ignored", st.ignored);
  node.Put("profile_events", st.profile_events);
  node.Put("ancs_writes", st.ancs_writes);
  node.Put("opens", st.opens);
  node.Put("cancels", st.cancels);
  node.Put("refreshes", st.refreshes);
  node.Put("end_actions", st.end_actions);
  node.Put("auth", st.auth);
  btapp_gattc_profile_disable();
  // The client module goes, and with it the peers' cached databases.
  BTA_GATTC_Disable();
  node.Settle();
  return 0;
}

const node::Role kPeer("app-gattc-peer", RunPeer, "[--write-status N] [--links N] [--until-ms N]");
const node::Role kEngine("app-gattc", RunEngine, "--peer ADDR [--act walk|ancs|bs|secure] [--silent ADDR] [--ancs ADDR]",
                         SetUpEngine);

}  // namespace
