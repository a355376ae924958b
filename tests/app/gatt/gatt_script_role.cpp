// The script-driven GATT server and client of the application layer in stack nodes.
//
//   app-gatts-loop  registers the script server, starts one service, advertises connectable, and
//                   once the peer is connected starts a notification loop of --count N (3); ends
//                   when the link has gone.
//   app-gattc-open  at --start-ms (3 s) opens --peer (an LE device) with the script client, stays
//                   --hold-ms (2000) and closes.
//
// Results (server): server_if, loop_left (the loop's count once it stopped moving), confs (the
// statuses of the confirmations, in order). (client): client_if, opened (1 once the client's table
// holds the link), closed.
#include <cstring>
#include <string>

#include "app/app_install.h"
#include "app/gatt/btapp_gatt_script.h"
#include "bta/gatt/bta_gattc_api.h"
#include "bta/gatt/bta_gatts_api.h"
#include "gki/gki.h"
#include "stack/btm/btm_api.h"
#include "stack/btm/btm_ble_api.h"
#include "stack/btm/btm_ble_int.h"
#include "stack/btm/btm_sec.h"
#include "tests/support/node/node.h"

namespace {

node::Node& N() { return node::Current(); }

struct State {
  std::string confs;
  int connects = 0;
  int disconnects = 0;
  int opens = 0;
  int closes = 0;
  UINT16 conn_id = 0;
  UINT16 service_id = 0;
  int started = 0;
  BD_ADDR peer = {};
};
State g_st;

void OnGatts(UINT8 event, tBTA_GATTS* p) {
  if (event == BTA_GATTS_CONF_EVT) {
    const int status = p->conf.status;
    N().Signal([status] { g_st.confs += (g_st.confs.empty() ? "" : ",") + std::to_string(status); });
  } else if (event == BTA_GATTS_CONNECT_EVT) {
    const tBTA_GATTS_CONN c = p->conn;
    N().Signal([c] {
      ++g_st.connects;
      g_st.conn_id = c.conn_id;
      bdaddr_copy(g_st.peer, c.remote_bda);
    });
  } else if (event == BTA_GATTS_DISCONNECT_EVT) {
    N().Signal([] { ++g_st.disconnects; });
  } else if (event == BTA_GATTS_CREATE_EVT) {
    const UINT16 id = p->create.service_id;
    N().Signal([id] { g_st.service_id = id; });
  } else if (event == BTA_GATTS_START_EVT) {
    N().Signal([] { ++g_st.started; });
  }
}
void OnGattc(UINT8 event, tBTA_GATTC*) {
  if (event == BTA_GATTC_OPEN_EVT) N().Signal([] { ++g_st.opens; });
  if (event == BTA_GATTC_CLOSE_EVT) N().Signal([] { ++g_st.closes; });
}

void SetUp(node::Node&) {
  corvane_install_app();
  btapp_gatt_script_reports.gatts = OnGatts;
  btapp_gatt_script_reports.gattc = OnGattc;
}

State Snapshot(node::Node& node) {
  State st;
  node.Wait([&] {
    st = g_st;
    return true;
  });
  return st;
}

int RunServer(node::Node& node) {
  tBT_UUID app{};
  app.len = BTA_UUID_LEN_128;
  std::memset(app.uu.uuid128, 0x62, BTA_UUID_LEN_128);
  btapp_gatts_register(&app);
  if (!node.Wait([] { return btapp_gatt_script_state().server_registered != 0; })) return 1;
  const tGATT_IF server_if = btapp_gatt_script_state().server_if;
  node.Put("server_if", server_if);
  // A service of ours below the loop's handle, as the script that runs the loop has made.
  tBT_UUID service = app;
  service.uu.uuid128[0] = 0x64;
  BTA_GATTS_CreateService(server_if, &service, 0, 4, TRUE);
  node.Wait([] { return g_st.service_id != 0; });
  BTA_GATTS_StartService(Snapshot(node).service_id, BTA_GATT_TRANSPORT_LE);
  node.Wait([] { return g_st.started > 0; });
  {
    GkiStackLock lock;
    tBTM_BLE_ADV_DATA data{};
    BTM_BleWriteAdvData(BTM_BLE_AD_BIT_FLAGS, &data);
    BTM_SetConnectability(BTM_BLE_CONNECTABLE, 0, 0);
    BTM_SetDiscoverability(BTM_BLE_GENERAL_DISCOVERABLE, 0, 0);
  }
  if (!node.Wait([] { return g_st.connects > 0; }, 60000)) return 1;
  const State st = Snapshot(node);
  btapp_gatts_set_notif_loop(server_if, st.peer, FALSE, static_cast<UINT32>(node.Number("count", 3)));
  // The loop runs by itself; once it has stopped the count stays where it is.
  node.Sleep(1000);
  tBTAPP_GATTS_CLCB clcb{};
  node.Put("loop_left", btapp_gatts_get_clcb(st.conn_id, &clcb) ? static_cast<long long>(clcb.loop_count) : -1);
  node.Wait([] { return g_st.disconnects > 0; }, 60000);
  node.Put("confs", Snapshot(node).confs);
  return 0;
}

int RunClient(node::Node& node) {
  BD_ADDR peer;
  if (!node.Peer(peer)) return 2;
  tBT_UUID app{};
  app.len = BTA_UUID_LEN_128;
  std::memset(app.uu.uuid128, 0x63, BTA_UUID_LEN_128);
  btapp_gattc_register(&app);
  if (!node.Wait([] { return btapp_gatt_script_state().client_registered != 0; })) return 1;
  const UINT8 client_if = btapp_gatt_script_state().client_if;
  node.Put("client_if", client_if);
  {
    GkiStackLock lock;
    BTM_SecAddBleDevice(peer, nullptr, BT_DEVICE_TYPE_BLE, BLE_ADDR_PUBLIC);
  }
  // The server advertises by then.
  node.SleepUntil(static_cast<uint64_t>(node.Number("start-ms", 3000)));
  btapp_gattc_open(client_if, peer, TRUE, FALSE);
  node.Wait([] { return g_st.opens > 0; });
  node.Put("opened", btapp_gatt_script_state().client_conns);
  node.Sleep(static_cast<uint32_t>(node.Number("hold-ms", 2000)));
  btapp_gattc_close(client_if, peer, FALSE);
  node.Wait([] { return g_st.closes > 0; });
  node.Put("closed", Snapshot(node).closes);
  node.Wait([&] { return node.links().downs > 0; });
  // The client module goes, and with it the peer's cached database.
  BTA_GATTC_Disable();
  node.Settle();
  return 0;
}

const node::Role kServer("app-gatts-loop", RunServer, "[--count N]", SetUp);
const node::Role kClient("app-gattc-open", RunClient, "--peer ADDR [--start-ms N] [--hold-ms N]", SetUp);

}  // namespace
