// The Service Changed configuration role of the stack node.
//
//   gatt-ccc-central  finds --peer by LE discovery and pairs with it over LE as a device without
//                     input or output (Secure Connections); once the pairing has worked it asks
//                     GATT to configure the peer's Service Changed indications and GAP to read the
//                     peer's name, and waits for both to end and the link they held to go.
//
// Results: found, pair_reason, ccc_ended (1 when the configuration ended in time), name_status
//          (1 success, 0 failure), peer_name.
#include <string>

#include "gki/gki.h"
#include "stack/btm/btm_api.h"
#include "stack/btm/btm_ble_api.h"
#include "stack/btm/btm_ble_sec.h"
#include "stack/btm/btm_inq.h"
#include "stack/btm/btm_sec.h"
#include "stack/gap/gap_ble.h"
#include "stack/gatt/gatt_api.h"
#include "stack/gatt/gatt_int.h"
#include "stack/l2cap/l2c_api.h"
#include "stack/smp/smp_api.h"
#include "tests/support/node/node.h"

namespace {

struct State {
  bool found = false;
  bool discovery_done = false;
  int pair_reason = -1;
  int name_status = -1;
  std::string name;
};
State g_st;
BD_ADDR g_peer = {};

UINT8 OnLe(UINT8 event, const BD_ADDR bda, void* p_data) {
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
    case BTM_LE_COMPLT_EVT: {
      const int reason = d->complt.reason;
      node::Current().Signal([reason] { g_st.pair_reason = reason; });
      return 0;
    }
    default:
      return 0;
  }
}

// Checked between short sleeps: it takes the stack lock, which a Wait condition must not.
bool PollUntil(node::Node& node, bool (*done)(), uint32_t limit_ms) {
  constexpr uint32_t kStepMs = 10;
  for (uint32_t waited = 0; waited < limit_ms; waited += kStepMs) {
    {
      GkiStackLock lock;
      if (done()) return true;
    }
    node.Sleep(kStepMs);
  }
  GkiStackLock lock;
  return done();
}

bool ConfigurationEnded() {
  for (const tGATT_SVC_CHG_CCC& b : gatt_cb.profile_clcb)
    if (b.in_use && bdaddr_cmp(b.bda, g_peer) == 0) return false;
  return true;
}

int RunCentral(node::Node& node) {
  if (!node.Peer(g_peer)) return 2;
  {
    GkiStackLock lock;
    tBTM_APPL_INFO info{};
    info.p_le_callback = OnLe;
    BTM_SecRegister(&info);
    tBTM_INQ_PARMS parms{};
    parms.mode = BTM_BLE_GENERAL_INQUIRY;
    parms.duration = 2;
    BTM_StartInquiry(
        &parms,
        [](tBTM_INQ_RESULTS* p, const UINT8*) {
          if (bdaddr_cmp(p->remote_bd_addr, g_peer) == 0) node::Current().Signal([] { g_st.found = true; });
        },
        [](void*) { node::Current().Signal([] { g_st.discovery_done = true; }); });
  }
  State st;
  node.Wait([&] {
    st = g_st;
    return st.discovery_done;
  });
  node.Put("found", st.found ? 1 : 0);
  if (!st.found) return 0;
  {
    GkiStackLock lock;
    SMP_Pair(g_peer);
  }
  node.Wait([&] {
    st = g_st;
    return st.pair_reason >= 0;
  });
  node.Put("pair_reason", st.pair_reason);
  if (st.pair_reason != 0) return 0;
  // Both hold the link while they run; it goes once both have ended.
  BOOLEAN started;
  {
    GkiStackLock lock;
    GATT_ConfigServiceChangeCCC(g_peer, TRUE, BT_TRANSPORT_LE);
    started = GAP_BleReadPeerDevName(g_peer, [](BOOLEAN ok, const BD_ADDR, UINT16 len, const UINT8* p_name) {
      const std::string name(reinterpret_cast<const char*>(p_name), p_name != nullptr ? len : 0);
      node::Current().Signal([ok, name] {
        g_st.name_status = ok ? 1 : 0;
        g_st.name = name;
      });
    });
  }
  node.Put("ccc_ended", PollUntil(node, ConfigurationEnded, node.step_limit_ms()) ? 1 : 0);
  if (started) {
    node.Wait([&] {
      st = g_st;
      return st.name_status >= 0;
    });
    node.Put("name_status", st.name_status);
    node.Put("peer_name", st.name);
  }
  node.Wait([&] { return node.links().downs >= 1; }, 60000);
  return 0;
}

const node::Role kCentral("gatt-ccc-central", RunCentral, "--peer ADDR");

}  // namespace
