// The LE privacy roles of the stack node: two stacks bond over LE (identity keys exchanged), then
// one hides behind resolvable private addresses and the other has to know it all the same.
//
//   le-priv-peripheral  advertises connectable and bonds with the central that comes (--auth N,
//                       default bonding). --private-first 1: privacy on before it advertises, so
//                       the central meets it under its private address (reported as rpa). With
//                       --hide 1, once that link is gone: privacy on, advertising again from its
//                       private address (renewed by its stack after 900 s), and at 920 s after the
//                       link went it stops advertising and connects to the central from the
//                       address of the moment.
//   le-priv-central     finds --peer by LE discovery (--discovery N, in 1.28 s units) and bonds
//                       with it while the discovery still runs (--preload 1: a bonded device with
//                       an identity key is there from the start, so the discovery scan uses address
//                       resolution). With --hide 1, once the link is gone it observes twice for 3 s
//                       (10 s and 908 s after the link went), then advertises connectable and waits
//                       for the peer's link.
//
// Results: pair_reason; the peripheral rpa (--private-first), rpa1 and rpa2 (its private address
//          before and after the renewal), conn_local and conn_local_type (what
//          BTM_ReadConnectionAddr gives on its link to the central: the first with
//          --private-first, else the second); the central found, rl_state_at_pair,
//          seen1/seen2 (the private address the peer's record held after each observation) and
//          seen1_reports/seen2_reports (reports naming the peer's record), conn_known (the second
//          link is up under the peer's record) and conn_peer/conn_peer_type
//          (BTM_ReadRemoteConnectionAddr).
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "gki/gki.h"
#include "stack/btm/btm_acl.h"
#include "stack/btm/btm_api.h"
#include "stack/btm/btm_ble_api.h"
#include "stack/btm/btm_ble_int.h"
#include "stack/btm/btm_ble_privacy.h"
#include "stack/btm/btm_ble_privacy_int.h"
#include "stack/btm/btm_ble_sec.h"
#include "stack/btm/btm_inq.h"
#include "stack/btm/btm_sec.h"
#include "stack/btm/btm_sec_int.h"
#include "stack/l2cap/l2c_api.h"
#include "stack/smp/smp_api.h"
#include "tests/support/node/node.h"

namespace {

constexpr uint32_t kObserveAfterMs = 10000;
constexpr uint32_t kObserveAgainAfterMs = 908000;
constexpr uint32_t kReconnectAfterMs = 920000;
constexpr UINT8 kObserveSeconds = 3;

struct PrivState {
  bool found = false;
  bool discovery_done = false;
  int pair_reason = -1;
  bool observe_done = false;
  int reports = 0;  // observation reports naming the peer's record
  BD_ADDR seen = {};
};
PrivState g_priv;
BD_ADDR g_peer = {};
UINT8 g_auth = SMP_AUTH_BOND;

std::string Hex(const BD_ADDR a) { return node::Node::AddressText(a); }

UINT8 OnLe(UINT8 event, const BD_ADDR bda, void* p_data) {
  auto* d = static_cast<tBTM_LE_EVT_DATA*>(p_data);
  switch (event) {
    case BTM_LE_IO_REQ_EVT:
      d->io_req.io_cap = SMP_IO_CAP_NONE;
      d->io_req.oob_data = 0;
      d->io_req.auth_req = g_auth;
      d->io_req.max_key_size = SMP_MAX_ENC_KEY_SIZE;
      d->io_req.init_keys = SMP_SEC_KEY_TYPE_ENC | SMP_SEC_KEY_TYPE_ID;
      d->io_req.resp_keys = SMP_SEC_KEY_TYPE_ENC | SMP_SEC_KEY_TYPE_ID;
      return 0;
    case BTM_LE_SEC_REQUEST_EVT:
      BTM_SecurityGrant(bda, BTM_SUCCESS);
      return 0;
    case BTM_LE_COMPLT_EVT: {
      const int reason = d->complt.reason;
      node::Current().Signal([reason] { g_priv.pair_reason = reason; });
      return 0;
    }
    default:
      return 0;
  }
}

void Setup() {
  GkiStackLock lock;
  L2C_FIXED_CHNL_REG reg{};
  reg.pL2CA_FixedConn_Cb = [](const BD_ADDR, BOOLEAN, UINT16, UINT8) {};
  reg.pL2CA_FixedData_Cb = [](const BD_ADDR, BT_HDR* p_buf) { GKI_freebuf(p_buf); };
  reg.default_idle_tout = 0xFFFF;
  L2CA_RegisterFixedChannel(L2CAP_ATT_CID, &reg);
  tBTM_APPL_INFO info{};
  info.p_le_callback = OnLe;
  BTM_SecRegister(&info);
}

void Advertise(bool on) {
  GkiStackLock lock;
  if (on) {
    tBTM_BLE_ADV_DATA data{};
    BTM_BleWriteAdvData(BTM_BLE_AD_BIT_FLAGS, &data);
  }
  BTM_SetConnectability(on ? BTM_BLE_CONNECTABLE : BTM_BLE_NON_CONNECTABLE, 0, 0);
  BTM_SetDiscoverability(on ? BTM_BLE_GENERAL_DISCOVERABLE : BTM_BLE_NON_DISCOVERABLE, 0, 0);
}

void DropLink(node::Node& node, int downs_before) {
  {
    GkiStackLock lock;
    L2CA_SetIdleTimeoutByBdAddr(g_peer, 0, BT_TRANSPORT_LE);
    L2CA_RemoveFixedChnl(L2CAP_ATT_CID, g_peer);
  }
  node.Wait([&] { return node.links().downs > downs_before; }, 60000);
}

std::string PrivateAddress() {
  GkiStackLock lock;
  BD_ADDR a;
  btm_ble_get_private_addr(a);
  return Hex(a);
}

void PutConnectionAddress(node::Node& node) {
  GkiStackLock lock;
  BD_ADDR local;
  UINT8 type = 0xFF;
  BTM_ReadConnectionAddr(g_peer, local, &type);
  node.Put("conn_local", Hex(local));
  node.Put("conn_local_type", type);
}

int RunPeripheral(node::Node& node) {
  g_auth = static_cast<UINT8>(node.Number("auth", SMP_AUTH_BOND));
  Setup();
  const bool private_first = node.Number("private-first", 0) != 0;
  if (private_first) {
    // Privacy waits for the local IRK: a new IRK brings a new address, and the one advertised
    // before would no longer be ours.
    auto irk_ready = [] {
      GkiStackLock lock;
      const UINT8* irk = btm_ble_local_irk();
      for (int i = 0; i < 16; ++i)
        if (irk[i] != 0) return true;
      return false;
    };
    for (int i = 0; i < 500 && !irk_ready(); ++i) node.Sleep(10);
    {
      GkiStackLock lock;
      BTM_BleConfigPrivacy(TRUE);
    }
    // The address is set once the controller has given its random number.
    const BD_ADDR zero = {};
    const std::string none = Hex(zero);
    for (int i = 0; i < 100 && PrivateAddress() == none; ++i) node.Sleep(10);
    node.Put("rpa", PrivateAddress());
  }
  Advertise(true);
  PrivState st;
  node.Wait([&] {
    st = g_priv;
    return st.pair_reason >= 0;
  }, 60000);
  node.Put("pair_reason", st.pair_reason);
  {
    GkiStackLock lock;
    for (const tBTM_SEC_DEV& rec : btm_sec_cb.sec_dev_rec)
      if ((rec.sec_flags & BTM_SEC_IN_USE) && (rec.device_type & BT_DEVICE_TYPE_BLE)) bdaddr_copy(g_peer, rec.bd_addr);
  }
  if (private_first) PutConnectionAddress(node);
  if (!node.Wait([&] { return node.links().downs >= 1; }, 60000)) return 1;
  uint64_t down_ms = 0;
  node.Wait([&] {
    down_ms = node.links().down_ms;
    return true;
  });
  if (node.Number("hide", 0) == 0) return 0;
  {
    GkiStackLock lock;
    BTM_BleConfigPrivacy(TRUE);
  }
  Advertise(true);
  node.Sleep(1000);
  node.Put("rpa1", PrivateAddress());
  node.SleepUntil(down_ms + kObserveAgainAfterMs - 3000);
  node.Put("rpa2", PrivateAddress());
  node.SleepUntil(down_ms + kReconnectAfterMs);
  Advertise(false);
  {
    GkiStackLock lock;
    L2CA_ConnectFixedChnl(L2CAP_ATT_CID, g_peer);
  }
  if (!node.Wait([&] { return node.links().ups >= 2; }, 60000)) return 0;
  PutConnectionAddress(node);
  node.Wait([&] { return node.links().downs >= 2; }, 60000);
  return 0;
}

void OnFound(tBTM_INQ_RESULTS* p, const UINT8*) {
  if (bdaddr_cmp(p->remote_bd_addr, g_peer) != 0) return;
  node::Current().Signal([] { g_priv.found = true; });
}
void OnDiscoveryDone(void*) {
  node::Current().Signal([] { g_priv.discovery_done = true; });
}
// BTU task: the report has been through resolution; the record tells the address it came from.
void OnObserved(tBTM_INQ_RESULTS* p, const UINT8*) {
  if (bdaddr_cmp(p->remote_bd_addr, g_peer) != 0) return;
  const tBTM_SEC_DEV* rec = btm_find_dev(g_peer);
  BD_ADDR seen = {};
  if (rec != nullptr) bdaddr_copy(seen, rec->cur_rand_addr);
  node::Current().Signal([seen] {
    ++g_priv.reports;
    bdaddr_copy(g_priv.seen, seen);
  });
}
void OnObserveDone(void*) {
  node::Current().Signal([] { g_priv.observe_done = true; });
}

// A bonded device that gave us its identity key, as if loaded from storage.
void Preload() {
  GkiStackLock lock;
  const BD_ADDR other = {0x00, 0x1B, 0xDC, 0x00, 0x00, 0x77};
  BTM_SecAddBleDevice(other, nullptr, BT_DEVICE_TYPE_BLE, BLE_ADDR_PUBLIC);
  tBTM_LE_KEY_VALUE v{};
  for (int i = 0; i < 16; ++i) v.pid_key.irk[i] = static_cast<UINT8>(0x30 + i);
  v.pid_key.addr_type = BLE_ADDR_PUBLIC;
  bdaddr_copy(v.pid_key.static_addr, other);
  BTM_SecAddBleKey(other, &v, BTM_LE_KEY_PID);
}

void Observe(node::Node& node, const char* key) {
  node.Wait([] {
    g_priv.observe_done = false;
    g_priv.reports = 0;
    std::memset(g_priv.seen, 0, BD_ADDR_LEN);
    return true;
  });
  {
    GkiStackLock lock;
    BTM_BleObserve(TRUE, kObserveSeconds, OnObserved, OnObserveDone);
  }
  PrivState st;
  node.Wait([&] {
    st = g_priv;
    return st.observe_done;
  }, 30000);
  node.Put(key, Hex(st.seen));
  node.Put(std::string(key) + "_reports", st.reports);
}

int RunCentral(node::Node& node) {
  if (!node.Peer(g_peer)) return 2;
  Setup();
  if (node.Number("preload", 0) != 0) {
    Preload();
    // The list counts the device once the controller has taken it.
    node.Sleep(100);
  }
  {
    GkiStackLock lock;
    tBTM_INQ_PARMS p{};
    p.mode = BTM_BLE_GENERAL_INQUIRY;
    p.duration = static_cast<UINT8>(node.Number("discovery", 2));
    BTM_StartInquiry(&p, OnFound, OnDiscoveryDone);
  }
  PrivState st;
  node.Wait([&] {
    st = g_priv;
    return st.found || st.discovery_done;
  });
  node.Put("found", st.found ? 1 : 0);
  {
    GkiStackLock lock;
    node.Put("rl_state_at_pair", btm_ble_privacy_cb.rl_state);
    SMP_Pair(g_peer);
  }
  node.Wait([&] {
    st = g_priv;
    return st.pair_reason >= 0;
  }, 60000);
  node.Put("pair_reason", st.pair_reason);
  node.Wait([&] {
    st = g_priv;
    return st.discovery_done;
  }, 60000);

  // Our own keys went last; give them time to cross before the link goes.
  node.Sleep(500);
  DropLink(node, 0);
  uint64_t down_ms = 0;
  node.Wait([&] {
    down_ms = node.links().down_ms;
    return true;
  });
  if (node.Number("hide", 0) == 0) return 0;
  node.SleepUntil(down_ms + kObserveAfterMs);
  Observe(node, "seen1");
  node.SleepUntil(down_ms + kObserveAgainAfterMs);
  Observe(node, "seen2");
  Advertise(true);
  if (!node.Wait([&] { return node.links().ups >= 2; }, 60000)) return 0;
  Advertise(false);
  {
    GkiStackLock lock;
    node.Put("conn_known", BTM_IsAclConnectionUp(g_peer, BT_TRANSPORT_LE) ? 1 : 0);
    BD_ADDR addr = {};
    UINT8 type = 0xFF;
    BTM_ReadRemoteConnectionAddr(g_peer, addr, &type);
    node.Put("conn_peer", Hex(addr));
    node.Put("conn_peer_type", type);
  }
  node.Sleep(200);
  DropLink(node, 1);
  return 0;
}

const node::Role kPeripheral("le-priv-peripheral", RunPeripheral, "[--auth N] [--private-first 1] [--hide 1]");
const node::Role kCentral("le-priv-central", RunCentral, "--peer ADDR [--discovery N] [--preload 1] [--hide 1]");

}  // namespace
