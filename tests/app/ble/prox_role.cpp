// The proximity reporter and the proximity monitor of the application in stack nodes.
//
//   app-prox-reporter  registers the TX power application (as the BLE UI does at enable), then
//                      enables the reporter: Link Loss, Immediate Alert and TX Power, advertising
//                      and visibility. Ends when the link has gone.
//   app-prox-monitor   enables the monitor (the profile engine's client), finds --peer by LE
//                      discovery and opens it through the engine, which walks its services. At
//                      the end of the walk it writes Link Loss level 2; at --read-ms (10000) it
//                      reads the TX power level (the engine then reads the link's RSSI for the
//                      path-loss check); at
//                      --reread-ms (14000) it reads the level again; at --close-ms (30000) it closes
//                      the link and disables the monitor. The RSSI-monitor alerts come from the test.
//
// Results (reporter): services_ms (when the three services were up), ll_level, ia_level.
// (monitor): walked_ms (when the walk found the three services), tx_power (the level last read) and
// ia_level (the last level written), both at --close-ms.
#include <cstring>

#include "app/app_install.h"
#include "app/ble/btapp_ble_servers.h"
#include "app/ble/btapp_prox_monitor.h"
#include "app/btui_app.h"
#include "app/devdb/devdb_install.h"
#include "app/dm/dm_install.h"
#include "app/gatt/btapp_gattc_profile.h"
#include "app/gatt/gatt_install.h"
#include "bta/dm/bta_dm_api.h"
#include "bta/gatt/bta_gattc_api.h"
#include "gki/gki.h"
#include "stack/btm/btm_acl.h"
#include "stack/btm/btm_ble_api.h"
#include "stack/btm/btm_inq.h"
#include "tests/support/node/node.h"

namespace {

node::Node& N() { return node::Current(); }

// Until `done` holds on the stack's side of the lock; false after the step limit.
bool WaitStack(node::Node& node, const std::function<bool()>& done) {
  const uint64_t end = node.NowMs() + node.step_limit_ms();
  while (node.NowMs() < end) {
    {
      GkiStackLock lock;
      if (done()) return true;
    }
    node.Sleep(50);
  }
  return false;
}

constexpr UINT8 kMmiLinkDown = 0x0F;
constexpr UINT8 kMmiEnabled = 0x11;

struct AppState {
  bool enabled = false;
  int link_downs = 0;
};
AppState g_app;

void OnMmi(BT_HDR* p_msg) {
  const UINT8 event = static_cast<UINT8>(p_msg->event & 0xFF);
  N().Signal([event] {
    if (event == kMmiEnabled) g_app.enabled = true;
    if (event == kMmiLinkDown) ++g_app.link_downs;
  });
}

// The application layer with its device manager, which advertises for the reporter and arms the
// monitor's RSSI alerts.
void SetUp(node::Node& node) {
  node.LeaveAclChangesToTheDm();
  corvane_install_app();
  corvane_install_app_devdb();
  corvane_install_app_dm();
  corvane_install_app_gatt();
  btui_app_ui.mmi[BTUI_MMI_ROUTE_DM] = OnMmi;
}

int RunReporter(node::Node& node) {
  if (!node.Wait([] { return g_app.enabled; })) return 1;
  {
    GkiStackLock lock;
    btapp_tx_power_init();
  }
  if (!WaitStack(node, [] { return btapp_tx_power_cb.registered != 0; })) return 1;
  {
    GkiStackLock lock;
    btapp_prox_reporter_enable();
  }
  if (!WaitStack(node, [] {
        return btapp_linkloss_cb.alert_level_handle != 0 && btapp_immediate_alert_cb.alert_level_handle != 0 &&
               btapp_prox_reporter_cb.tx_power_inst != BTAPP_TX_POWER_NO_INST;
      }))
    return 1;
  node.Put("services_ms", static_cast<long long>(node.NowMs()));
  node.Wait([] { return g_app.link_downs > 0; }, 60000);
  GkiStackLock lock;
  node.Put("ll_level", btapp_linkloss_cb.alert_level);
  node.Put("ia_level", btapp_immediate_alert_cb.alert_level);
  btapp_prox_reporter_disable();
  return 0;
}

struct MonitorState {
  bool found = false;
  bool inquiry_done = false;
};
MonitorState g_mon;
BD_ADDR g_peer = {};

bool Walked() {
  const tBTAPP_GATTC_PROFILE_CLCB* p = btapp_gattc_profile_find_clcb_by_bda(g_peer);
  return p != nullptr && p->search_step == 0 && p->svc[BTAPP_GATTC_SVC_IMMEDIATE_ALERT].found &&
         p->svc[BTAPP_GATTC_SVC_LINK_LOSS].found && p->svc[BTAPP_GATTC_SVC_TX_POWER].found;
}

int RunMonitor(node::Node& node) {
  if (!node.Peer(g_peer)) return 2;
  if (!node.Wait([] { return g_app.enabled; })) return 1;
  {
    GkiStackLock lock;
    btapp_prox_monitor_enable();
    tBTM_INQ_PARMS parms{};
    parms.mode = BTM_BLE_GENERAL_INQUIRY;
    parms.duration = 3;
    BTM_StartInquiry(
        &parms,
        [](tBTM_INQ_RESULTS* p, const UINT8*) {
          if (bdaddr_cmp(p->remote_bd_addr, g_peer) == 0) N().Signal([] { g_mon.found = true; });
        },
        [](void*) { N().Signal([] { g_mon.inquiry_done = true; }); });
  }
  node.SleepUntil(static_cast<uint64_t>(node.Number("start-ms", 2000)));
  MonitorState st;
  node.Wait([&] {
    st = g_mon;
    return st.inquiry_done;
  });
  node.Put("found", st.found ? 1 : 0);
  if (!st.found || !WaitStack(node, [] { return btapp_gattc_profile_state().registered != 0; })) return 1;
  {
    GkiStackLock lock;
    btapp_gattc_profile_connect(g_peer, TRUE);
  }
  if (!WaitStack(node, Walked)) return 1;
  node.Put("walked_ms", static_cast<long long>(node.NowMs()));
  // One request at a time on the link, as from the menus.
  {
    GkiStackLock lock;
    btapp_prox_write_ll_level(g_peer, BTAPP_ALERT_HIGH);
  }
  node.SleepUntil(static_cast<uint64_t>(node.Number("read-ms", 10000)));
  {
    GkiStackLock lock;
    btapp_prox_read_tx_power(g_peer);
  }
  node.SleepUntil(static_cast<uint64_t>(node.Number("reread-ms", 14000)));
  {
    GkiStackLock lock;
    btapp_prox_read_tx_power(g_peer);
  }
  node.SleepUntil(static_cast<uint64_t>(node.Number("close-ms", 30000)));
  {
    GkiStackLock lock;
    const tBTAPP_GATTC_PROFILE_CLCB* p = btapp_gattc_profile_find_clcb_by_bda(g_peer);
    if (p != nullptr) {
      node.Put("tx_power", p->tx_power);
      node.Put("ia_level", p->ia_alert_level);
    }
    btapp_gattc_profile_disconnect(g_peer);
    BTA_DmCloseACL(g_peer, FALSE, BT_TRANSPORT_LE);
  }
  if (!WaitStack(node, [] { return !BTM_IsAclConnectionUp(g_peer, BT_TRANSPORT_LE); })) return 1;
  {
    GkiStackLock lock;
    btapp_prox_monitor_disable();
    // The client's server caches go with the GATT client.
    BTA_GATTC_Disable();
  }
  node.Settle();
  return 0;
}

const node::Role kReporter("app-prox-reporter", RunReporter, "", SetUp);
const node::Role kMonitor("app-prox-monitor", RunMonitor,
                          "--peer ADDR [--start-ms N] [--read-ms N] [--reread-ms N] [--close-ms N]", SetUp);

}  // namespace
