// The LE demo GATT servers of the application and our BTA GATT client in stack nodes.
//
//   app-ble-servers  starts Immediate Alert, Link Loss, Phone Alert Status, Network Availability and
//                    Current Time (in that order, each once the one before it has started; the
//                    local time fixed at Sunday 2026-12-13 10:20:30), with --tx-power 1 also a
//                    TX Power service without notification, and advertises connectable.
//                    Once the client has configured Alert Status, Network Availability and Current
//                    Time it sets the alert status to 5, turns the ringer on, makes the network
//                    available and the time adjusted manually; ends when the link has gone.
//   app-ble-client   the BTA GATT client: finds --peer by LE discovery, opens it over LE, searches
//                    every service, writes alert level 2 to Immediate Alert without response and 1
//                    to Link Loss, reads Link Loss back, registers for Alert Status, Ringer Setting,
//                    Network Availability and Current Time but configures only Alert Status
//                    (notify), Network Availability (indicate) and Current Time (notify), takes
//                    what comes for --hold-ms (3000) after the third, and closes.
//
// Results (servers): advertising (1 once on), ia_level, ll_level, pushed (1 once the values were changed). (client):
// reg_status, open (status transport), services (uuid/instance in the order found), ia_write, ll_write,
// ll_read (status value), cfg_writes (statuses), notif (uuid:is_notify:value, in arrival order).
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "app/app_install.h"
#include "app/ble/btapp_ble_servers.h"
#include "app/btui_app.h"
#include "app/devdb/btui_devdb.h"
#include "app/devdb/devdb_install.h"
#include "app/dm/btapp_dm.h"
#include "app/dm/dm_install.h"
#include "app/gatt/gatt_install.h"
#include "bta/dm/bta_dm_api.h"
#include "bta/gatt/bta_gattc_api.h"
#include "gki/gki.h"
#include "host/btui_cfg.h"
#include "stack/btm/btm_acl.h"
#include "stack/btm/btm_api.h"
#include "stack/btm/btm_ble_api.h"
#include "stack/btm/btm_ble_int.h"
#include "stack/btm/btm_inq.h"
#include "stack/btm/btm_sec.h"
#include "stack/l2cap/l2c_int.h"  // the link's idle time-outs
#include "stack/smp/smp_api.h"
#include "tests/support/node/node.h"

namespace {

node::Node& N() { return node::Current(); }

// ----- The servers -------------------------------------------------------------------------------

os::LocalTime FixedSunday() {
  os::LocalTime t;
  t.year = 2026;
  t.month = 12;
  t.day = 13;
  t.hour = 10;
  t.minute = 20;
  t.second = 30;
  t.day_of_week = 0;
  return t;
}

void SetUpServers(node::Node&) {
  corvane_install_app();
  btapp_ble_local_time = FixedSunday;
}

// Waits, on the stack's side of the lock, until `done` holds; false after the step limit.
bool WaitStack(node::Node& node, const std::function<bool()>& done, uint32_t limit_ms = 0) {
  const uint64_t end = node.NowMs() + (limit_ms == 0 ? node.step_limit_ms() : limit_ms);
  while (node.NowMs() < end) {
    {
      GkiStackLock lock;
      if (done()) return true;
    }
    node.Sleep(50);
  }
  return false;
}

bool HasCfg(const tBTAPP_GATTS_CLIENT_CFG* p_clients, UINT16 cfg) {
  for (int i = 0; i < BTAPP_GATTS_NUM_CLIENTS; ++i)
    if (p_clients[i].cfg == cfg) return true;
  return false;
}

// The TX power instance the instantiation reported (254 until then).
UINT8 g_tx_power_inst = 0xFF - 1;

int RunServers(node::Node& node) {
  const std::pair<void (*)(), std::function<bool()>> servers[] = {
      {btapp_immediate_alert_init, [] { return btapp_immediate_alert_cb.alert_level_handle != 0; }},
      {btapp_linkloss_init, [] { return btapp_linkloss_cb.alert_level_handle != 0; }},
      {btapp_phalert_server_enable, [] { return btapp_phalert_server_cb.ringer_setting_cfg_handle != 0; }},
      {btapp_nwa_enable, [] { return btapp_nwa_cb.cfg_handle != 0; }},
      {btapp_current_time_enable, [] { return btapp_current_time_cb.cfg_handle != 0; }},
  };
  for (const auto& [start, built] : servers) {
    {
      GkiStackLock lock;
      start();
    }
    if (!WaitStack(node, built)) return 1;
    // The service's start is answered before the next one is created.
    node.Settle();
  }
  if (node.Number("tx-power", 0) != 0) {
    {
      GkiStackLock lock;
      btapp_tx_power_init();
    }
    if (!WaitStack(node, [] { return btapp_tx_power_cb.registered != 0; })) return 1;
    {
      GkiStackLock lock;
      btapp_tx_power_instatiate(nullptr, FALSE, TRUE, [](UINT8 inst, UINT8) { g_tx_power_inst = inst; });
    }
    if (!WaitStack(node, [] { return g_tx_power_inst != 0xFF - 1; }) || g_tx_power_inst != 0) return 1;
    node.Settle();
  }
  {
    GkiStackLock lock;
    tBTM_BLE_ADV_DATA data{};
    BTM_BleWriteAdvData(BTM_BLE_AD_BIT_FLAGS, &data);
    BTM_SetConnectability(BTM_BLE_CONNECTABLE, 0, 0);
    BTM_SetDiscoverability(BTM_BLE_GENERAL_DISCOVERABLE, 0, 0);
  }
  node.Settle();
  node.Put("advertising", 1);
  const bool configured = WaitStack(
      node,
      [] {
        return HasCfg(btapp_phalert_server_cb.alert_status_clients, 1) && HasCfg(btapp_nwa_cb.clients, 2) &&
               HasCfg(btapp_current_time_cb.clients, 1);
      },
      60000);
  if (configured) {
    GkiStackLock lock;
    btapp_phalert_set_alert_status(5);
    btapp_phalert_set_ringer_setting(1);
    btapp_nwa_update_status(1);
    btapp_current_time_set_adjust_reason(1);
  }
  node.Put("pushed", configured ? 1 : 0);
  node.Wait([&] { return node.links().downs > 0; }, 60000);
  {
    GkiStackLock lock;
    node.Put("ia_level", btapp_immediate_alert_cb.alert_level);
    node.Put("ll_level", btapp_linkloss_cb.alert_level);
  }
  return 0;
}

// ----- The client --------------------------------------------------------------------------------

struct ClientState {
  bool found = false;
  bool inquiry_done = false;
  UINT8 cif = 0;
  int reg = -1;
  std::string open;
  UINT16 conn_id = 0;
  std::string services;
  int search_status = -1;
  std::string read;
  int write_status = -1;
  std::string descr_writes;
  int descr_write_count = 0;
  std::string notif;
  int notif_count = 0;
  int close_reason = -1;
  bool deregistered = false;
};
ClientState g_cl;
BD_ADDR g_server = {};

std::string Hex(const UINT8* p, UINT16 len) {
  std::string out;
  char b[4];
  for (UINT16 i = 0; i < len; ++i) {
    std::snprintf(b, sizeof b, "%02x", p[i]);
    out += b;
  }
  return out;
}

std::string IdText(const tBTA_GATT_ID& id) {
  char b[16];
  std::snprintf(b, sizeof b, "%04x/%d", id.uuid.len == 2 ? id.uuid.uu.uuid16 : 0xFFFF, id.inst_id);
  return b;
}

void OnGattc(UINT8 event, tBTA_GATTC* p) {
  switch (event) {
    case BTA_GATTC_REG_EVT: {
      const tBTA_GATTC_REG r = p->reg_oper;
      N().Signal([&] {
        g_cl.reg = r.status;
        g_cl.cif = r.client_if;
      });
      return;
    }
    case BTA_GATTC_OPEN_EVT: {
      const tBTA_GATTC_OPEN o = p->open;
      const std::string text = std::to_string(o.status) + " " + std::to_string(o.transport);
      N().Signal([&] {
        g_cl.open = text;
        g_cl.conn_id = o.conn_id;
      });
      return;
    }
    case BTA_GATTC_SEARCH_RES_EVT: {
      const std::string text = IdText(p->srvc_res.service_uuid.id);
      N().Signal([&] { g_cl.services += (g_cl.services.empty() ? "" : ",") + text; });
      return;
    }
    case BTA_GATTC_SEARCH_CMPL_EVT: {
      const int st = p->search_cmpl.status;
      N().Signal([&] { g_cl.search_status = st; });
      return;
    }
    case BTA_GATTC_READ_CHAR_EVT: {
      std::string text = std::to_string(p->read.status);
      if (p->read.p_value != nullptr)
        text += " " + Hex(p->read.p_value->unformat.p_value, p->read.p_value->unformat.len);
      N().Signal([&] { g_cl.read = text; });
      return;
    }
    case BTA_GATTC_WRITE_CHAR_EVT: {
      const int st = p->write.status;
      N().Signal([&] { g_cl.write_status = st; });
      return;
    }
    case BTA_GATTC_WRITE_DESCR_EVT: {
      const std::string st = std::to_string(p->write.status);
      N().Signal([&] {
        g_cl.descr_writes += (g_cl.descr_writes.empty() ? "" : ",") + st;
        ++g_cl.descr_write_count;
      });
      return;
    }
    case BTA_GATTC_NOTIF_EVT: {
      const std::string text = IdText(p->notify.char_id.char_id).substr(0, 4) + ":" +
                               std::to_string(p->notify.is_notify) + ":" + Hex(p->notify.value, p->notify.len);
      if (!p->notify.is_notify) BTA_GATTC_SendIndConfirm(p->notify.conn_id, &p->notify.char_id);
      N().Signal([&] {
        g_cl.notif += (g_cl.notif.empty() ? "" : ",") + text;
        ++g_cl.notif_count;
      });
      return;
    }
    case BTA_GATTC_CLOSE_EVT: {
      const int reason = p->close.reason;
      N().Signal([&] { g_cl.close_reason = reason; });
      return;
    }
    case BTA_GATTC_DEREG_EVT:
      N().Signal([] { g_cl.deregistered = true; });
      return;
    default:
      return;
  }
}

tBT_UUID U16(UINT16 v) {
  tBT_UUID u{};
  u.len = 2;
  u.uu.uuid16 = v;
  return u;
}

tBTA_GATTC_CHAR_ID CharOf(UINT16 service, UINT16 characteristic) {
  return {{{U16(service), 0}, 1}, {U16(characteristic), 0}};
}

int RunClient(node::Node& node) {
  if (!node.Peer(g_server)) return 2;
  {
    GkiStackLock lock;
    tBT_UUID app{};
    app.len = 16;
    std::memset(app.uu.uuid128, 0x36, 16);
    BTA_GATTC_AppRegister(&app, OnGattc);
    tBTM_INQ_PARMS parms{};
    parms.mode = BTM_BLE_GENERAL_INQUIRY;
    parms.duration = 3;
    BTM_StartInquiry(
        &parms,
        [](tBTM_INQ_RESULTS* p, const UINT8*) {
          if (bdaddr_cmp(p->remote_bd_addr, g_server) == 0) N().Signal([] { g_cl.found = true; });
        },
        [](void*) { N().Signal([] { g_cl.inquiry_done = true; }); });
  }
  ClientState st;
  // The servers start advertising once all five are up.
  node.SleepUntil(static_cast<uint64_t>(node.Number("start-ms", 2000)));
  node.Wait([&] {
    st = g_cl;
    return st.inquiry_done && st.reg >= 0;
  });
  node.Put("reg_status", st.reg);
  if (!st.found || st.cif == 0) return 0;
  BTA_GATTC_Open(st.cif, g_server, TRUE, BTA_GATT_TRANSPORT_LE);
  if (!node.Wait([&] {
        st = g_cl;
        return !st.open.empty();
      }))
    return 0;
  node.Put("open", st.open);
  if (st.open.rfind("0 ", 0) != 0) return 0;
  const UINT16 conn = st.conn_id;
  BTA_GATTC_ServiceSearchRequest(conn, nullptr);
  node.Wait([&] {
    st = g_cl;
    return st.search_status >= 0;
  });
  node.Put("services", st.services);

  static UINT8 level2[] = {0x02};
  static UINT8 level1[] = {0x01};
  const tBTA_GATTC_CHAR_ID ia = CharOf(BTAPP_IMMEDIATE_ALERT_UUID, BTAPP_ALERT_LEVEL_UUID);
  const tBTA_GATTC_CHAR_ID ll = CharOf(BTAPP_LINK_LOSS_UUID, BTAPP_ALERT_LEVEL_UUID);
  // One command at a time: the write command's completion comes once it has been sent.
  BTA_GATTC_WriteCharValue(conn, &ia, BTA_GATTC_TYPE_WRITE_NO_RSP, 1, level2, 0);
  node.Wait([&] {
    st = g_cl;
    return st.write_status >= 0;
  });
  node.Put("ia_write", st.write_status);
  node.Wait([] {
    g_cl.write_status = -1;
    return true;
  });
  BTA_GATTC_WriteCharValue(conn, &ll, BTA_GATTC_TYPE_WRITE, 1, level1, 0);
  node.Wait([&] {
    st = g_cl;
    return st.write_status >= 0;
  });
  node.Put("ll_write", st.write_status);
  BTA_GATTC_ReadCharacteristic(conn, &ll, 0);
  node.Wait([&] {
    st = g_cl;
    return !st.read.empty();
  });
  node.Put("ll_read", st.read);

  const tBTA_GATTC_CHAR_ID alert_status = CharOf(BTAPP_PHALERT_UUID, 0x2A3F);
  const tBTA_GATTC_CHAR_ID ringer = CharOf(BTAPP_PHALERT_UUID, 0x2A41);
  const tBTA_GATTC_CHAR_ID nwa = CharOf(BTAPP_NWA_UUID, BTAPP_NWA_CHAR_UUID);
  const tBTA_GATTC_CHAR_ID ct = CharOf(BTAPP_CURRENT_TIME_UUID, 0x2A2B);
  for (const tBTA_GATTC_CHAR_ID* c : {&alert_status, &ringer, &nwa, &ct})
    BTA_GATTC_RegisterForNotifications(st.cif, g_server, c);
  static UINT8 notify[] = {0x01, 0x00};
  static UINT8 indicate[] = {0x02, 0x00};
  const std::pair<const tBTA_GATTC_CHAR_ID*, UINT8*> configured[] = {
      {&alert_status, notify}, {&nwa, indicate}, {&ct, notify}};
  for (int i = 0; i < 3; ++i) {
    const tBTA_GATTC_CHAR_DESCR_ID ccc = {*configured[i].first, {U16(0x2902), 0}};
    const tBTA_GATT_UNFMT value = {2, configured[i].second};
    BTA_GATTC_WriteCharDescr(conn, &ccc, BTA_GATTC_TYPE_WRITE, &value, 0);
    node.Wait([&] {
      st = g_cl;
      return st.descr_write_count > i;
    });
  }
  node.Put("cfg_writes", st.descr_writes);
  node.Wait([&] {
    st = g_cl;
    return st.notif_count >= 3;
  });
  // Anything further (the ringer setting nobody configured) would come within this.
  node.Sleep(static_cast<uint32_t>(node.Number("hold-ms", 3000)));
  node.Wait([&] {
    st = g_cl;
    return true;
  });
  node.Put("notif", st.notif);
  BTA_GATTC_Close(conn);
  node.Wait([&] {
    st = g_cl;
    return st.close_reason >= 0;
  });
  BTA_GATTC_Disable();
  node.Wait([&] { return g_cl.deregistered; });
  node.Wait([&] { return node.links().downs >= 1; },
            (L2CAP_LINK_INACTIVITY_TOUT + L2CAP_LINK_DISCONNECT_TOUT) * 1000 + 4 * node.step_limit_ms());
  return 0;
}

const node::Role kServers("app-ble-servers", RunServers, "[--tx-power 1]", SetUpServers);
const node::Role kClient("app-ble-client", RunClient, "--peer ADDR [--start-ms N] [--hold-ms N]");

// ----- The current-time configuration of a bonded client across a restart ------------------------
//
//   app-ble-ct  runs the application layer (device database in --nv-dir, device manager, bonding
//               without input or output).
//               --act server: starts the Current Time server and advertises connectable. Once a
//               client has been connected for --push-ms (3000) it sets the adjust reason to 2
//               (--act server only; with --push 0 it pushes nothing); ends when the link has gone.
//               --act client (--peer): opens --peer over LE, searches, bonds over that link,
//               registers for Current Time and writes 01 00 to its configuration, then closes.
//               --act again (--peer): opens --peer over LE, searches, registers for Current Time
//               without writing its configuration, and takes what comes for --hold-ms (5000).
//
// Results (server): enabled, cfg_at_push (the client's configuration the server held when it
// pushed), record_cfg (the client's record's configuration at the end, -1 without a record). (client): open, auth, cfg_write, notif (uuid:is_notify:value).

constexpr UINT8 kMmiLinkDown = 0x0F;
constexpr UINT8 kMmiEnabled = 0x11;
constexpr UINT8 kGeneralBonding = 4;

struct CtState {
  bool enabled = false;
  int link_downs = 0;
  int auth = -1;
};
CtState g_ct;

void OnCtMmi(BT_HDR* p_msg) {
  const UINT8 event = static_cast<UINT8>(p_msg->event & 0xFF);
  N().Signal([event] {
    if (event == kMmiEnabled) g_ct.enabled = true;
    if (event == kMmiLinkDown) ++g_ct.link_downs;
  });
}

void OnCtDmEvent(const tBTAPP_DM_EVENT_REC* p_rec) {
  if (p_rec->event != BTA_DM_AUTH_CMPL_EVT) return;
  const int result = p_rec->result;
  N().Signal([result] { g_ct.auth = result; });
}

void ConfigureBonding() {
  btui_cfg.dm_auth_req = kGeneralBonding;
  btui_cfg.smp_auth_req = SMP_AUTH_BOND;
  btui_cfg.smp_key_size = SMP_MAX_ENC_KEY_SIZE;
  btui_cfg.smp_init_key = SMP_SEC_KEY_TYPE_ENC | SMP_SEC_KEY_TYPE_ID;
  btui_cfg.smp_resp_key = SMP_SEC_KEY_TYPE_ENC | SMP_SEC_KEY_TYPE_ID;
}

void SetUpCt(node::Node& node) {
  node.LeaveAclChangesToTheDm();
  corvane_install_app();
  corvane_install_app_devdb();
  corvane_install_app_dm();
  corvane_install_app_gatt();
  btui_app_ui.cfg_init = ConfigureBonding;
  btui_app_ui.mmi[BTUI_MMI_ROUTE_DM] = OnCtMmi;
  btapp_dm_event_register_cb(OnCtDmEvent);
  btapp_ble_local_time = FixedSunday;
}

int RunCtServer(node::Node& node) {
  {
    GkiStackLock lock;
    btapp_current_time_enable();
  }
  if (!WaitStack(node, [] { return btapp_current_time_cb.cfg_handle != 0; })) return 1;
  node.Settle();
  {
    GkiStackLock lock;
    tBTM_BLE_ADV_DATA data{};
    BTM_BleWriteAdvData(BTM_BLE_AD_BIT_FLAGS, &data);
    BTM_SetConnectability(BTM_BLE_CONNECTABLE, 0, 0);
    BTM_SetDiscoverability(BTM_BLE_GENERAL_DISCOVERABLE, 0, 0);
  }
  BD_ADDR client{};
  const bool connected = WaitStack(
      node,
      [&] {
        for (const tBTAPP_GATTS_CLCB& c : btapp_current_time_cb.clcb) {
          if (c.in_use && c.connected) {
            bdaddr_copy(client, c.bd_addr);
            return true;
          }
        }
        return false;
      },
      60000);
  if (connected && node.Number("push", 1) != 0) {
    node.Sleep(static_cast<uint32_t>(node.Number("push-ms", 3000)));
    GkiStackLock lock;
    node.Put("cfg_at_push", btapp_gatts_client_cfg(btapp_current_time_cb.clients, client));
    btapp_current_time_set_adjust_reason(2);
  }
  node.Wait([] { return g_ct.link_downs > 0; }, 60000);
  node.Settle();
  GkiStackLock lock;
  const tBTUI_REM_DEVICE* p_rec = btui_find_device_rec(client);
  node.Put("record_cfg", p_rec == nullptr ? -1 : p_rec->client_cfg);
  return 0;
}

int RunCtClient(node::Node& node, bool first) {
  if (!node.Peer(g_server)) return 2;
  tBT_UUID app{};
  app.len = 16;
  std::memset(app.uu.uuid128, 0x37, 16);
  BTA_GATTC_AppRegister(&app, OnGattc);
  ClientState st;
  if (!node.Wait([&] {
        st = g_cl;
        return st.reg >= 0;
      }))
    return 1;
  node.SleepUntil(static_cast<uint64_t>(node.Number("start-ms", 3000)));
  if (first) {
    GkiStackLock lock;
    BTA_DmAddBleDevice(g_server, BLE_ADDR_PUBLIC, BT_DEVICE_TYPE_BLE);
  }
  BTA_GATTC_Open(st.cif, g_server, TRUE, BTA_GATT_TRANSPORT_LE);
  if (!node.Wait([&] {
        st = g_cl;
        return !st.open.empty();
      }))
    return 0;
  node.Put("open", st.open);
  if (st.open.rfind("0 ", 0) != 0) return 0;
  const UINT16 conn = st.conn_id;
  BTA_GATTC_ServiceSearchRequest(conn, nullptr);
  node.Wait([&] {
    st = g_cl;
    return st.search_status >= 0;
  });
  if (first) {
    {
      GkiStackLock lock;
      BTA_DmBondByTransport(g_server, BT_TRANSPORT_LE);
    }
    node.Wait([] { return g_ct.auth >= 0; });
    node.Put("auth", g_ct.auth);
  }
  const tBTA_GATTC_CHAR_ID ct = CharOf(BTAPP_CURRENT_TIME_UUID, 0x2A2B);
  BTA_GATTC_RegisterForNotifications(st.cif, g_server, &ct);
  if (first) {
    static UINT8 notify[] = {0x01, 0x00};
    const tBTA_GATTC_CHAR_DESCR_ID ccc = {ct, {U16(0x2902), 0}};
    const tBTA_GATT_UNFMT value = {2, notify};
    BTA_GATTC_WriteCharDescr(conn, &ccc, BTA_GATTC_TYPE_WRITE, &value, 0);
    node.Wait([&] {
      st = g_cl;
      return st.descr_write_count > 0;
    });
    node.Put("cfg_write", st.descr_writes);
    // The server's part of the bond and its record are stored by then.
    node.Sleep(1000);
  } else {
    node.Sleep(static_cast<uint32_t>(node.Number("hold-ms", 5000)));
  }
  node.Wait([&] {
    st = g_cl;
    return true;
  });
  node.Put("notif", st.notif);
  BTA_GATTC_Close(conn);
  {
    GkiStackLock lock;
    BTA_DmCloseACL(g_server, FALSE, BT_TRANSPORT_LE);
  }
  node.Wait([] { return g_ct.link_downs > 0; }, 60000);
  BTA_GATTC_Disable();
  node.Wait([] { return g_cl.deregistered; });
  return 0;
}

int RunCt(node::Node& node) {
  if (!node.Wait([] { return g_ct.enabled; })) return 1;
  node.Put("enabled", 1);
  const std::string act = node.Text("act", "server");
  if (act == "server") return RunCtServer(node);
  return RunCtClient(node, act == "client");
}

const node::Role kCt("app-ble-ct", RunCt,
                     "--nv-dir DIR --act server|client|again [--peer ADDR] [--push 0] [--push-ms N] [--start-ms N] "
                     "[--hold-ms N]",
                     SetUpCt);

}  // namespace
