// The LE link roles of the stack node: a central that connects by the background list and a
// peripheral that starts advertising when told, both holding fixed channel 4 open (an ATT stand-in)
// while either of them changes the connection parameters.
//
//   le-link-peripheral  registers CID 4 and, from --start-ms, advertises connectable (with --name
//                       also general discoverable, the name in the data); once the
//                       channel is up it may ask for new parameters (--update at --update-ms), then
//                       stays until the channel closes and stops advertising.
//   le-link-central     registers CID 4, puts --peer on the background list and starts auto
//                       connection; once the channel is up it may change the parameters itself
//                       (--update at --update-ms), keeps the link until --hold-ms and then removes
//                       the channel (the idle link goes). A channel that closes first ends the
//                       background connection instead.
//
// --update MIN,MAX,LATENCY,TIMEOUT.
// Results: att_up, att_up_ms, update_at_ms, update_ok (what L2CA_UpdateBleConnParams answered),
//          att_closed_reason, att_closed_ms, adv_start_ms.
#include <cstdio>
#include <string>

#include "gki/gki.h"
#include "stack/btm/btm_api.h"
#include "stack/btm/btm_ble_api.h"
#include "stack/l2cap/l2c_api.h"
#include "tests/support/node/node.h"

namespace {

struct LinkState {
  bool up = false;
  uint64_t up_ms = 0;
  int closed_reason = -1;
  uint64_t closed_ms = 0;
};
LinkState g_link;
BD_ADDR g_link_peer = {};

void OnConn(const BD_ADDR bda, BOOLEAN connected, UINT16 reason, UINT8) {
  const uint64_t now = node::Current().NowMs();
  node::Current().Signal([&] {
    if (connected) {
      bdaddr_copy(g_link_peer, bda);
      g_link.up = true;
      g_link.up_ms = now;
    } else if (g_link.up) {
      g_link.up = false;
      g_link.closed_reason = reason;
      g_link.closed_ms = now;
    }
  });
}
void OnData(const BD_ADDR, BT_HDR* p_buf) { GKI_freebuf(p_buf); }

void Register() {
  L2C_FIXED_CHNL_REG reg{};
  reg.pL2CA_FixedConn_Cb = OnConn;
  reg.pL2CA_FixedData_Cb = OnData;
  reg.default_idle_tout = 0xFFFF;
  L2CA_RegisterFixedChannel(L2CAP_ATT_CID, &reg);
}

bool WaitUp(node::Node& node) {
  LinkState st;
  const bool up = node.Wait([&] {
    st = g_link;
    return st.up;
  }, 60000);
  node.Put("att_up", up ? 1 : 0);
  if (up) node.Put("att_up_ms", static_cast<long long>(st.up_ms));
  return up;
}

// The update asked for on the command line, at its time, while the channel is still up.
void MaybeUpdate(node::Node& node) {
  if (!node.Has("update")) return;
  unsigned v[4] = {};
  if (std::sscanf(node.Text("update").c_str(), "%u,%u,%u,%u", &v[0], &v[1], &v[2], &v[3]) != 4) return;
  node.SleepUntil(static_cast<uint64_t>(node.Number("update-ms", 0)));
  node.Put("update_at_ms", static_cast<long long>(node.NowMs()));
  GkiStackLock lock;
  const BOOLEAN ok = L2CA_UpdateBleConnParams(g_link_peer, static_cast<UINT16>(v[0]), static_cast<UINT16>(v[1]),
                                              static_cast<UINT16>(v[2]), static_cast<UINT16>(v[3]));
  node.Put("update_ok", ok ? 1 : 0);
}

// Waits for the channel to close (or `until_ms`) and reports how it did.
bool WaitClosed(node::Node& node, uint64_t until_ms) {
  LinkState st;
  const uint64_t now = node.NowMs();
  const bool closed = node.Wait([&] {
    st = g_link;
    return !st.up;
  }, static_cast<uint32_t>(until_ms > now ? until_ms - now : 1));
  if (closed) {
    node.Put("att_closed_reason", st.closed_reason);
    node.Put("att_closed_ms", static_cast<long long>(st.closed_ms));
  }
  return closed;
}

int RunPeripheral(node::Node& node) {
  {
    GkiStackLock lock;
    Register();
  }
  node.SleepUntil(static_cast<uint64_t>(node.Number("start-ms", 0)));
  node.Put("adv_start_ms", static_cast<long long>(node.NowMs()));
  {
    GkiStackLock lock;
    tBTM_BLE_ADV_DATA data{};
    if (node.Has("name")) {
      BTM_SetLocalDeviceName(node.Text("name").c_str());
      BTM_BleWriteAdvData(BTM_BLE_AD_BIT_FLAGS | BTM_BLE_AD_BIT_DEV_NAME, &data);
      BTM_SetDiscoverability(BTM_BLE_GENERAL_DISCOVERABLE, 0, 0);
    } else {
      BTM_BleWriteAdvData(BTM_BLE_AD_BIT_FLAGS, &data);
    }
    BTM_SetConnectability(BTM_BLE_CONNECTABLE, 0, 0);
  }
  if (WaitUp(node)) {
    MaybeUpdate(node);
    WaitClosed(node, node.NowMs() + 120000);
  }
  GkiStackLock lock;
  BTM_SetDiscoverability(BTM_BLE_NON_DISCOVERABLE, 0, 0);
  BTM_SetConnectability(BTM_BLE_NON_CONNECTABLE, 0, 0);
  return 0;
}

int RunCentral(node::Node& node) {
  if (!node.Peer(g_link_peer)) return 2;
  {
    GkiStackLock lock;
    Register();
    BTM_BleUpdateBgConnDev(TRUE, g_link_peer);
    BTM_BleSetBgConnType(BTM_BLE_CONN_TYPE_AUTO, nullptr);
  }
  const bool up = WaitUp(node);
  if (up) MaybeUpdate(node);
  const bool closed = up && WaitClosed(node, static_cast<uint64_t>(node.Number("hold-ms", 10000)));
  {
    GkiStackLock lock;
    BTM_BleSetBgConnType(BTM_BLE_CONN_TYPE_NONE, nullptr);
    BTM_BleUpdateBgConnDev(FALSE, g_link_peer);
    if (up && !closed) {
      L2CA_SetFixedChannelTout(g_link_peer, L2CAP_ATT_CID, 0);
      L2CA_RemoveFixedChnl(L2CAP_ATT_CID, g_link_peer);
    }
  }
  if (up && !closed) node.Wait([&] { return node.links().downs >= 1; });
  return 0;
}

const node::Role kPeripheral("le-link-peripheral", RunPeripheral,
                             "[--start-ms N] [--name TEXT] [--update MIN,MAX,LAT,TOUT --update-ms N]");
const node::Role kCentral("le-link-central", RunCentral,
                          "--peer ADDR [--hold-ms N] [--update MIN,MAX,LAT,TOUT --update-ms N]");

}  // namespace
