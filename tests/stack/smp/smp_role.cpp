// The LE security roles of the stack node: two stacks pair over an LE link, and the central
// encrypts again with the stored key after a reconnection.
//
//   le-sec-peripheral  advertises connectable; answers the IO capability request with --io and
//                      --auth, a passkey request with --passkey (with --passkey-file PATH: writes
//                      the passkey it shows there, and answers with what the other node wrote
//                      there once it is there); after its first link goes it
//                      advertises again and waits for the central's second link to end.
//   le-sec-central     finds --peer by LE discovery and bonds with it over LE (--io, --auth,
//                      --passkey, --passkey-file as above), from its public address or with
//                      --own-addr static|rpa from a random static address (its public address
//                      with the top two bits set) or a resolvable private one; then drops the
//                      link, (--corrupt-ltk 1: flips a bit of
//                      the stored peer LTK), connects again, encrypts with the stored key, and, when
//                      that worked, encrypts once more (a key refresh) before it leaves. With
//                      --until-link-gone 1 it leaves the link after pairing to the peer instead,
//                      and waits for it to go (result peer_ended).
//
// Results: pair_reason, pair_sec_level, key_types (the record's LE key bits), pltk and lltk (hex),
//          peer_addr_type (the record's address type, 1 random),
//          passkey_shown, first_encrypted; the central also reenc_result (BTM status of the
//          encryption with the stored key, -1 when no link came up), refresh_result,
//          second_down_reason, first_drop_ms and second_drop_ms (how long each drop of its own took,
//          -1 when the link stayed); the peripheral advertising (1 once the controller advertises),
//          second_encrypted (1 when its second link was encrypted), second_down_reason.
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "gki/gki.h"
#include "stack/btm/btm_api.h"
#include "stack/btm/btm_ble_api.h"
#include "stack/btm/btm_ble_privacy.h"
#include "stack/btm/btm_ble_sec.h"
#include "stack/btm/btm_inq.h"
#include "stack/btm/btm_sec.h"
#include "stack/btm/btm_sec_int.h"
#include "stack/l2cap/l2c_api.h"
#include "stack/l2cap/l2c_int.h"
#include "stack/smp/smp_api.h"
#include "tests/support/node/node.h"
#include "tests/support/node/shown_passkey.h"

namespace {

struct SecState {
  bool found = false;
  bool discovery_done = false;
  int pair_reason = -1;
  int pair_sec_level = -1;
  long long passkey_shown = -1;
  int enc_result = -1;  // the last BTM_SetEncryption callback
  int enc_results = 0;
  bool passkey_wanted = false;  // asked for a passkey that --passkey-file is to give
  int encryptions = 0;          // LE links that came up encrypted (or were encrypted afresh)
  int second_link_encryptions = 0;  // of those, the ones on the second link or later
  BD_ADDR passkey_peer = {};
};
SecState g_sec;
BD_ADDR g_sec_peer = {};
UINT8 g_io = SMP_IO_CAP_NONE;
UINT8 g_auth = SMP_AUTH_BOND;
UINT32 g_passkey = 0;
std::string g_passkey_file;

UINT8 OnLe(UINT8 event, const BD_ADDR bda, void* p_data) {
  auto* d = static_cast<tBTM_LE_EVT_DATA*>(p_data);
  switch (event) {
    case BTM_LE_IO_REQ_EVT:
      d->io_req.io_cap = g_io;
      d->io_req.oob_data = 0;
      d->io_req.auth_req = g_auth;
      d->io_req.max_key_size = SMP_MAX_ENC_KEY_SIZE;
      d->io_req.init_keys = SMP_SEC_KEY_TYPE_ENC | SMP_SEC_KEY_TYPE_ID | SMP_SEC_KEY_TYPE_CSRK;
      d->io_req.resp_keys = SMP_SEC_KEY_TYPE_ENC | SMP_SEC_KEY_TYPE_ID | SMP_SEC_KEY_TYPE_CSRK;
      return 0;
    case BTM_LE_SEC_REQUEST_EVT:
      BTM_SecurityGrant(bda, BTM_SUCCESS);
      return 0;
    case BTM_LE_KEY_REQ_EVT: {
      if (g_passkey_file.empty()) {
        BTM_BlePasskeyReply(bda, BTM_SUCCESS, g_passkey);
        return 0;
      }
      BD_ADDR peer;
      bdaddr_copy(peer, bda);
      node::Current().Signal([peer] {
        g_sec.passkey_wanted = true;
        bdaddr_copy(g_sec.passkey_peer, peer);
      });
      return 0;
    }
    case BTM_LE_NC_REQ_EVT: {
      const long long shown = d->key_notif;
      node::Current().Signal([shown] { g_sec.passkey_shown = shown; });
      BTM_BleConfirmReply(bda, BTM_SUCCESS);
      return 0;
    }
    case BTM_LE_KEY_NOTIF_EVT: {
      const long long shown = d->key_notif;
      if (!g_passkey_file.empty()) node::WriteShownPasskey(g_passkey_file, static_cast<unsigned long>(shown));
      node::Current().Signal([shown] { g_sec.passkey_shown = shown; });
      return 0;
    }
    case BTM_LE_COMPLT_EVT: {
      const int reason = d->complt.reason;
      const int level = d->complt.sec_level;
      node::Current().Signal([reason, level] {
        g_sec.pair_reason = reason;
        g_sec.pair_sec_level = level;
      });
      return 0;
    }
    default:
      return 0;
  }
}

// An ATT stand-in, so that either side can hold an LE link up without pairing.
void RegisterAtt() {
  L2C_FIXED_CHNL_REG reg{};
  reg.pL2CA_FixedConn_Cb = [](const BD_ADDR, BOOLEAN, UINT16, UINT8) {};
  reg.pL2CA_FixedData_Cb = [](const BD_ADDR, BT_HDR* p_buf) { GKI_freebuf(p_buf); };
  reg.default_idle_tout = 0xFFFF;
  L2CA_RegisterFixedChannel(L2CAP_ATT_CID, &reg);
}

void Setup(node::Node& node) {
  g_io = static_cast<UINT8>(node.Number("io", SMP_IO_CAP_NONE));
  g_auth = static_cast<UINT8>(node.Number("auth", SMP_AUTH_BOND));
  g_passkey = static_cast<UINT32>(node.Number("passkey", 0));
  g_passkey_file = node.Text("passkey-file");
  GkiStackLock lock;
  RegisterAtt();
  tBTM_APPL_INFO info{};
  info.p_le_callback = OnLe;
  BTM_SecRegister(&info);
}

std::string Hex(const UINT8* p, int n) {
  std::string s;
  char b[3];
  for (int i = 0; i < n; ++i) {
    std::snprintf(b, sizeof(b), "%02x", p[i]);
    s += b;
  }
  return s;
}

void PutKeys(node::Node& node) {
  GkiStackLock lock;
  UINT8 types = 0;
  btm_ble_get_enc_key_type(g_sec_peer, &types);
  node.Put("key_types", types);
  const tBTM_SEC_DEV* p = btm_find_dev(g_sec_peer);
  if (p == nullptr) return;
  node.Put("pltk", Hex(p->pltk, 16));
  node.Put("lltk", Hex(p->lltk, 16));
  node.Put("peer_addr_type", p->ble_addr_type);
}

void Advertise() {
  GkiStackLock lock;
  tBTM_BLE_ADV_DATA data{};
  BTM_BleWriteAdvData(BTM_BLE_AD_BIT_FLAGS, &data);
  BTM_SetConnectability(BTM_BLE_CONNECTABLE, 0, 0);
  BTM_SetDiscoverability(BTM_BLE_GENERAL_DISCOVERABLE, 0, 0);
}

// A central may connect once this is out: btvirt refuses a connection to a device that is not
// advertising at that moment (0x3E) rather than waiting for it.
void ReportAdvertising(node::Node& node) {
  node.Settle();
  node.Put("advertising", 1);
}

// Waits for a condition on stack state. It takes the stack lock, which a Wait condition must not
// (stack callbacks hold it while they signal the node), so it is checked between short sleeps.
bool PollUntil(node::Node& node, const std::function<bool()>& done, uint32_t limit_ms = 30000) {
  constexpr uint32_t kStepMs = 10;
  for (uint32_t waited = 0; waited < limit_ms; waited += kStepMs) {
    if (done()) return true;
    node.Sleep(kStepMs);
  }
  return done();
}

// Counts each LE encryption as the controller reports it, before the stack goes on with it: the
// central may end a link a few milliseconds after encrypting it, which a poll of the state misses.
void (*g_link_encrypted_next)(const BD_ADDR, UINT8) = nullptr;
void CountLinkEncrypted(const BD_ADDR bd_addr, UINT8 status) {
  const tBTM_SEC_DEV* p = btm_find_dev(bd_addr);
  if (status == 0 && p != nullptr && (p->sec_flags & BTM_SEC_LE_ENCRYPTED))
    node::Current().Signal([] {
      ++g_sec.encryptions;
      if (node::Current().links().ups >= 2) ++g_sec.second_link_encryptions;
    });
  g_link_encrypted_next(bd_addr, status);
}

// Nothing of ours for the peer's LE link waits in L2CAP or in the controller.
bool LinkDataSent(const BD_ADDR peer) {
  GkiStackLock lock;
  tL2C_LCB* lcb = l2cu_find_lcb_by_bd_addr(peer, BT_TRANSPORT_LE);
  if (lcb == nullptr) return true;
  if (lcb->sent_not_acked != 0 || !GKI_queue_is_empty(&lcb->link_xmit_data_q)) return false;
  for (tL2C_CCB* ccb : lcb->p_fixed_ccbs)
    if (ccb != nullptr && !GKI_queue_is_empty(&ccb->xmit_hold_q)) return false;
  return true;
}

bool LeEncrypted(const BD_ADDR peer) {
  GkiStackLock lock;
  UINT8 flags = 0, size = 0;
  return BTM_GetLeSecurityState(peer, &flags, &size) && (flags & BTM_BLE_SEC_FLAG_ENCRYPTED);
}

// Until the pairing has ended. With --passkey-file a passkey request is answered with the number
// the other node shows, once that node has written it there: its user reads it and types it here.
SecState WaitForPairing(node::Node& node) {
  constexpr uint32_t kLimitMs = 60000;
  constexpr uint32_t kReadStepMs = 10;
  bool answered = false;
  SecState st;
  const uint64_t end = node.NowMs() + kLimitMs;
  while (node.NowMs() < end) {
    node.Wait([&] {
      st = g_sec;
      return st.pair_reason >= 0 || (st.passkey_wanted && !answered);
    }, static_cast<uint32_t>(end - node.NowMs()));
    if (st.pair_reason >= 0) break;
    if (!st.passkey_wanted || answered) continue;
    unsigned long passkey = 0;
    if (!node::ReadShownPasskey(g_passkey_file, &passkey)) {
      node.Sleep(kReadStepMs);
      continue;
    }
    answered = true;
    GkiStackLock lock;
    BTM_BlePasskeyReply(st.passkey_peer, BTM_SUCCESS, static_cast<UINT32>(passkey));
  }
  return st;
}

int RunPeripheral(node::Node& node) {
  Setup(node);
  {
    GkiStackLock lock;
    g_link_encrypted_next = btm_sec_seams.btm_ble_link_encrypted;
    btm_sec_seams.btm_ble_link_encrypted = CountLinkEncrypted;
  }
  Advertise();
  ReportAdvertising(node);
  SecState st = WaitForPairing(node);
  node.Put("pair_reason", st.pair_reason);
  node.Put("pair_sec_level", st.pair_sec_level);
  node.Put("passkey_shown", st.passkey_shown);
  {
    GkiStackLock lock;
    // The central is the only LE peer: its record is the one with an LE link.
    for (const tBTM_SEC_DEV& rec : btm_sec_cb.sec_dev_rec)
      if (rec.device_type & BT_DEVICE_TYPE_BLE) bdaddr_copy(g_sec_peer, rec.bd_addr);
  }
  // Counted, not read from the link: the central may already have ended it.
  int encryptions = 0;
  node.Wait([&] {
    encryptions = g_sec.encryptions;
    return true;
  });
  node.Put("first_encrypted", encryptions > 0 ? 1 : 0);
  PutKeys(node);
  if (!node.Wait([&] { return node.links().downs >= 1; }, 60000)) return 0;
  if (node.Number("reconnect", 1) == 0) return 0;
  Advertise();
  if (!node.Wait([&] { return node.links().ups >= 2 || node.links().downs >= 2; }, 60000)) return 0;
  node.Wait(
      [&] {
        encryptions = g_sec.second_link_encryptions;
        return node.links().downs >= 2;
      },
      60000);
  node.Put("second_encrypted", encryptions > 0 ? 1 : 0);
  node.Put("second_down_reason", node.links().down_reason);
  GkiStackLock lock;
  BTM_SetConnectability(BTM_BLE_NON_CONNECTABLE, 0, 0);
  BTM_SetDiscoverability(BTM_BLE_NON_DISCOVERABLE, 0, 0);
  return 0;
}

void OnFound(tBTM_INQ_RESULTS* p, const UINT8*) {
  if (bdaddr_cmp(p->remote_bd_addr, g_sec_peer) != 0) return;
  node::Current().Signal([] { g_sec.found = true; });
}
void OnDiscoveryDone(void*) {
  node::Current().Signal([] { g_sec.discovery_done = true; });
}
void OnEncrypted(const BD_ADDR, UINT8, void*, UINT8 result) {
  const int r = result;
  node::Current().Signal([r] {
    g_sec.enc_result = r;
    ++g_sec.enc_results;
  });
}

// Drops the LE link at once and waits until it is gone; puts how long that took under `key` (-1:
// the link stayed).
void DropLink(node::Node& node, int downs_before, const char* key) {
  const uint64_t start = node.NowMs();
  {
    GkiStackLock lock;
    L2CA_SetIdleTimeoutByBdAddr(g_sec_peer, 0, BT_TRANSPORT_LE);
    L2CA_RemoveFixedChnl(L2CAP_ATT_CID, g_sec_peer);
  }
  const bool gone = node.Wait([&] { return node.links().downs > downs_before; }, 60000);
  node.Put(key, gone ? static_cast<long long>(node.NowMs() - start) : -1);
}

int Encrypt(node::Node& node, int results_before) {
  UINT8 act = BTM_BLE_SEC_ENCRYPT;
  UINT8 rc;
  {
    GkiStackLock lock;
    rc = BTM_SetEncryption(g_sec_peer, BT_TRANSPORT_LE, OnEncrypted, &act);
  }
  if (rc != BTM_CMD_STARTED) return rc;
  SecState st;
  node.Wait([&] {
    st = g_sec;
    return st.enc_results > results_before || node.links().downs >= 2;
  });
  return st.enc_results > results_before ? st.enc_result : -2;
}

// Our own address for the links to come, set before any of them.
bool SetOwnAddress(node::Node& node) {
  const std::string own = node.Text("own-addr", "public");
  if (own == "public") return true;
  {
    GkiStackLock lock;
    if (own == "rpa") {
      BTM_BleConfigPrivacy(TRUE);
    } else if (own == "static") {
      BD_ADDR addr;
      bdaddr_copy(addr, node.local_address());
      addr[0] |= 0xC0;
      if (BTM_BleSetRandomStaticAddr(addr) != BTM_CMD_STARTED) return false;
    } else {
      return false;
    }
  }
  node.Settle();
  return true;
}

int RunCentral(node::Node& node) {
  if (!node.Peer(g_sec_peer)) return 2;
  Setup(node);
  if (!SetOwnAddress(node)) return 2;
  {
    GkiStackLock lock;
    tBTM_INQ_PARMS p{};
    p.mode = BTM_BLE_GENERAL_INQUIRY;
    p.duration = 2;
    BTM_StartInquiry(&p, OnFound, OnDiscoveryDone);
  }
  SecState st;
  node.Wait([&] {
    st = g_sec;
    return st.discovery_done;
  });
  node.Put("found", st.found ? 1 : 0);
  UINT8 rc;
  {
    GkiStackLock lock;
    rc = SMP_Pair(g_sec_peer);
  }
  node.Put("pair_started", rc);
  st = WaitForPairing(node);
  node.Put("pair_reason", st.pair_reason);
  node.Put("pair_sec_level", st.pair_sec_level);
  node.Put("passkey_shown", st.passkey_shown);
  node.Put("first_encrypted", LeEncrypted(g_sec_peer) ? 1 : 0);
  PutKeys(node);
  // Our own keys went last: the link goes once the controller has sent all of them.
  PollUntil(node, [] { return LinkDataSent(g_sec_peer); });
  if (node.Number("until-link-gone", 0) != 0) {
    // Sent is not taken in: a peer that handles what arrives at its own pace (a host in real time)
    // knows when our keys are in, and ends the link then.
    const bool gone = node.Wait([&] { return node.links().downs > 0; }, 60000);
    node.Put("peer_ended", gone ? 1 : 0);
    return 0;
  }
  if (node.Number("reconnect", 1) == 0 || st.pair_reason != 0) {
    DropLink(node, 0, "first_drop_ms");
    return 0;
  }
  DropLink(node, 0, "first_drop_ms");
  if (node.Number("corrupt-ltk", 0) != 0) {
    GkiStackLock lock;
    const tBTM_SEC_DEV* p = btm_find_dev(g_sec_peer);
    tBTM_LE_KEY_VALUE v{};
    std::memcpy(v.penc_key.ltk, p->pltk, 16);
    std::memcpy(v.penc_key.rand, p->rand, 8);
    v.penc_key.ediv = p->ediv;
    v.penc_key.sec_level = p->sec_level;
    v.penc_key.key_size = p->key_size;
    v.penc_key.ltk[0] ^= 0x01;
    BTM_SecAddBleKey(g_sec_peer, &v, BTM_LE_KEY_PENC);
  }
  {
    GkiStackLock lock;
    L2CA_ConnectFixedChnl(L2CAP_ATT_CID, g_sec_peer);
  }
  if (!node.Wait([&] { return node.links().ups >= 2; }, 60000)) {
    node.Put("reenc_result", -1);
    return 0;
  }
  const int reenc = Encrypt(node, 0);
  node.Put("reenc_result", reenc);
  if (reenc == BTM_SUCCESS) {
    UINT8 refresh;
    {
      GkiStackLock lock;
      const BT_OCTET16 unused{};
      refresh = btm_ble_start_encrypt(g_sec_peer, FALSE, unused);
    }
    node.Put("refresh_started", refresh);
    PollUntil(node, [&] {
      GkiStackLock lock;
      return !BTM_BleSecurityProcIsRunning(g_sec_peer);
    });
    node.Put("refresh_encrypted", LeEncrypted(g_sec_peer) ? 1 : 0);
    DropLink(node, 1, "second_drop_ms");
  } else {
    node.Wait([&] { return node.links().downs >= 2; }, 60000);
  }
  node.Put("second_down_reason", node.links().down_reason);
  return 0;
}

const node::Role kPeripheral("le-sec-peripheral", RunPeripheral, "[--io N] [--auth N] [--passkey N] [--reconnect 0]");
const node::Role kCentral("le-sec-central", RunCentral,
                          "--peer ADDR [--io N] [--auth N] [--passkey N] [--own-addr public|static|rpa] [--reconnect 0] "
                          "[--corrupt-ltk 1] [--until-link-gone 1]");

}  // namespace
