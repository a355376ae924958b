// The stack node's roles for our private address renewed under a running activity: the renewal
// comes while the controller advertises and scans, and a central that meets us only afterwards
// must find, connect to and pair with the address our stack names.
//
//   le-rpa-renewal-peripheral  privacy on (once the local IRK exists), advertises connectable and
//                              scans without end; its stack renews the address at 900 s. Then it
//                              pairs with the central that comes (SC just works, bonding).
//   le-rpa-renewal-central     at 905 s finds the first device advertising from a resolvable
//                              address by LE discovery, connects to it and pairs (SC just works).
//
// Results: the peripheral's rpa1 and rpa2 (its private address before and after the renewal),
//          pair_reason, conn_local and conn_local_type (BTM_ReadConnectionAddr on the link);
//          the central's found (the address it met), pair_reason, conn_peer and conn_peer_type
//          (BTM_ReadRemoteConnectionAddr).
#include <string>

#include "gki/gki.h"
#include "stack/btm/btm_api.h"
#include "stack/btm/btm_ble_api.h"
#include "stack/btm/btm_ble_int.h"
#include "stack/btm/btm_ble_privacy.h"
#include "stack/btm/btm_ble_sec.h"
#include "stack/btm/btm_inq.h"
#include "stack/btm/btm_sec.h"
#include "stack/btm/btm_sec_int.h"
#include "stack/l2cap/l2c_api.h"
#include "stack/smp/smp_api.h"
#include "tests/support/node/node.h"

namespace {

constexpr uint64_t kBeforeRenewalMs = 890000;
constexpr uint64_t kMeetAtMs = 905000;
constexpr UINT8 kAuth = SMP_AUTH_BOND | SMP_SC_SUPPORT_BIT;
constexpr UINT8 kRpaTopMask = 0xC0, kRpaTop = 0x40;

struct RenewalState {
  int pair_reason = -1;
  bool found = false;
  bool discovery_done = false;
  BD_ADDR found_addr = {};
};
RenewalState g_state;

std::string Hex(const BD_ADDR a) { return node::Node::AddressText(a); }

UINT8 OnLe(UINT8 event, const BD_ADDR bda, void* p_data) {
  auto* d = static_cast<tBTM_LE_EVT_DATA*>(p_data);
  switch (event) {
    case BTM_LE_IO_REQ_EVT:
      d->io_req.io_cap = SMP_IO_CAP_NONE;
      d->io_req.oob_data = 0;
      d->io_req.auth_req = kAuth;
      d->io_req.max_key_size = SMP_MAX_ENC_KEY_SIZE;
      d->io_req.init_keys = SMP_SEC_KEY_TYPE_ENC | SMP_SEC_KEY_TYPE_ID;
      d->io_req.resp_keys = SMP_SEC_KEY_TYPE_ENC | SMP_SEC_KEY_TYPE_ID;
      return 0;
    case BTM_LE_SEC_REQUEST_EVT:
      BTM_SecurityGrant(bda, BTM_SUCCESS);
      return 0;
    case BTM_LE_COMPLT_EVT: {
      const int reason = d->complt.reason;
      node::Current().Signal([reason] { g_state.pair_reason = reason; });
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

bool IsZero(const UINT8* p, int n) {
  for (int i = 0; i < n; ++i)
    if (p[i] != 0) return false;
  return true;
}

std::string PrivateAddress() {
  GkiStackLock lock;
  BD_ADDR a;
  btm_ble_get_private_addr(a);
  return Hex(a);
}

int WaitPairing(node::Node& node) {
  RenewalState st;
  node.Wait([&] {
    st = g_state;
    return st.pair_reason >= 0;
  }, 60000);
  node.Put("pair_reason", st.pair_reason);
  return st.pair_reason;
}

int RunPeripheral(node::Node& node) {
  Setup();
  // A new local IRK brings a new address: privacy waits for the first one. Nothing signals the
  // script when the key or the address is there, so it looks every 10 ms.
  auto irk_ready = [] {
    GkiStackLock lock;
    return !IsZero(btm_ble_local_irk(), BT_OCTET16_LEN);
  };
  for (int i = 0; i < 500 && !irk_ready(); ++i) node.Sleep(10);
  {
    GkiStackLock lock;
    BTM_BleConfigPrivacy(TRUE);
  }
  const BD_ADDR zero = {};
  for (int i = 0; i < 100 && PrivateAddress() == Hex(zero); ++i) node.Sleep(10);
  node.Put("rpa1", PrivateAddress());
  {
    GkiStackLock lock;
    tBTM_BLE_ADV_DATA data{};
    BTM_BleWriteAdvData(BTM_BLE_AD_BIT_FLAGS, &data);
    BTM_SetConnectability(BTM_BLE_CONNECTABLE, 0, 0);
    BTM_SetDiscoverability(BTM_BLE_GENERAL_DISCOVERABLE, 0, 0);
    BTM_BleObserve(TRUE, 0, nullptr, nullptr);
  }
  node.SleepUntil(kBeforeRenewalMs);
  node.Put("rpa_before", PrivateAddress());
  node.SleepUntil(kMeetAtMs);
  node.Put("rpa2", PrivateAddress());
  WaitPairing(node);
  BD_ADDR peer = {};
  {
    GkiStackLock lock;
    for (const tBTM_SEC_DEV& rec : btm_sec_cb.sec_dev_rec)
      if ((rec.sec_flags & BTM_SEC_IN_USE) && (rec.device_type & BT_DEVICE_TYPE_BLE)) bdaddr_copy(peer, rec.bd_addr);
    BD_ADDR local = {};
    UINT8 type = 0xFF;
    BTM_ReadConnectionAddr(peer, local, &type);
    node.Put("conn_local", Hex(local));
    node.Put("conn_local_type", type);
    BTM_BleObserve(FALSE, 0, nullptr, nullptr);
  }
  node.Wait([&] { return node.links().downs >= 1; }, 60000);
  return 0;
}

// BTU task: the first device heard from a resolvable address.
void OnFound(tBTM_INQ_RESULTS* p, const UINT8*) {
  if (p->ble_addr_type != BLE_ADDR_RANDOM || (p->remote_bd_addr[0] & kRpaTopMask) != kRpaTop) return;
  BD_ADDR a;
  bdaddr_copy(a, p->remote_bd_addr);
  node::Current().Signal([a] {
    if (g_state.found) return;
    g_state.found = true;
    bdaddr_copy(g_state.found_addr, a);
  });
}
void OnDiscoveryDone(void*) {
  node::Current().Signal([] { g_state.discovery_done = true; });
}

int RunCentral(node::Node& node) {
  Setup();
  node.SleepUntil(kMeetAtMs);
  {
    GkiStackLock lock;
    tBTM_INQ_PARMS p{};
    p.mode = BTM_BLE_GENERAL_INQUIRY;
    p.duration = 2;
    BTM_StartInquiry(&p, OnFound, OnDiscoveryDone);
  }
  RenewalState st;
  node.Wait([&] {
    st = g_state;
    return st.found || st.discovery_done;
  }, 30000);
  if (!st.found) return 1;
  node.Put("found", Hex(st.found_addr));
  {
    GkiStackLock lock;
    SMP_Pair(st.found_addr);
  }
  if (WaitPairing(node) == 0) {
    GkiStackLock lock;
    BD_ADDR addr = {};
    UINT8 type = 0xFF;
    BTM_ReadRemoteConnectionAddr(st.found_addr, addr, &type);
    node.Put("conn_peer", Hex(addr));
    node.Put("conn_peer_type", type);
  }
  node.Wait([&] {
    st = g_state;
    return st.discovery_done;
  }, 30000);
  // Our keys went last; give them time to cross before the link goes.
  node.Sleep(500);
  {
    GkiStackLock lock;
    L2CA_SetIdleTimeoutByBdAddr(st.found_addr, 0, BT_TRANSPORT_LE);
    L2CA_RemoveFixedChnl(L2CAP_ATT_CID, st.found_addr);
  }
  node.Wait([&] { return node.links().downs >= 1; }, 60000);
  return 0;
}

const node::Role kPeripheral("le-rpa-renewal-peripheral", RunPeripheral, "");
const node::Role kCentral("le-rpa-renewal-central", RunCentral, "");

}  // namespace
