// Signed writes between two stacks that bonded over LE, the writer scripted at the ATT level.
//
//   le-sign-server  GATT with one characteristic that takes signed writes without response; it
//                   writes the characteristic's value handle to --handle-file, advertises, bonds
//                   with the central that connects (keys both ways, signing keys among them),
//                   advertises again once that link has gone and stays until the second has.
//   le-sign-writer  an ATT stand-in in place of GATT: finds --peer by LE discovery, bonds with it,
//                   drops the link and connects again without encrypting; then sends one Signed
//                   Write Command to the handle in --handle-file for each of --counters N,N,...,
//                   the i-th carrying the value i and signed with the counter given (its own
//                   signing counter set to it first, as a peer replaying a captured write would).
//
// Results (server): written (the values of the writes its application got, in order, comma
// separated), counter_reports (signing-counter reports the application got), peer_counter (the
// last reported lowest counter the peer's signatures may carry). (writer): pair_reason, sent.
#include <cstring>
#include <string>
#include <vector>

#include "gki/gki.h"
#include "stack/btm/btm_api.h"
#include "stack/btm/btm_ble_api.h"
#include "stack/btm/btm_ble_sec.h"
#include "stack/btm/btm_inq.h"
#include "stack/btm/btm_sec.h"
#include "stack/btm/btm_sec_int.h"
#include "stack/gatt/gatt_api.h"
#include "stack/l2cap/l2c_api.h"
#include "stack/smp/smp_api.h"
#include "tests/support/node/node.h"
#include "tests/support/node/shown_passkey.h"

namespace {

constexpr UINT8 kAttSignedWriteCmd = 0xD2;

struct SignState {
  bool found = false;
  bool discovery_done = false;
  int pair_reason = -1;
  std::string written;
  int counter_reports = 0;
  long long peer_counter = -1;
};
SignState g_sign;

UINT8 OnLe(UINT8 event, const BD_ADDR bda, void* p_data) {
  auto* d = static_cast<tBTM_LE_EVT_DATA*>(p_data);
  switch (event) {
    case BTM_LE_IO_REQ_EVT:
      d->io_req.io_cap = SMP_IO_CAP_NONE;
      d->io_req.oob_data = 0;
      d->io_req.auth_req = SMP_AUTH_BOND;
      d->io_req.max_key_size = SMP_MAX_ENC_KEY_SIZE;
      d->io_req.init_keys = SMP_SEC_KEY_TYPE_ENC | SMP_SEC_KEY_TYPE_ID | SMP_SEC_KEY_TYPE_CSRK;
      d->io_req.resp_keys = SMP_SEC_KEY_TYPE_ENC | SMP_SEC_KEY_TYPE_ID | SMP_SEC_KEY_TYPE_CSRK;
      return 0;
    case BTM_LE_SEC_REQUEST_EVT:
      BTM_SecurityGrant(bda, BTM_SUCCESS);
      return 0;
    case BTM_LE_COMPLT_EVT: {
      const int reason = d->complt.reason;
      node::Current().Signal([reason] { g_sign.pair_reason = reason; });
      return 0;
    }
    case BTM_LE_SIGN_COUNTERS_EVT: {
      const long long peer = d->sign_counters.peer_counter;
      node::Current().Signal([peer] {
        ++g_sign.counter_reports;
        g_sign.peer_counter = peer;
      });
      return 0;
    }
    default:
      return 0;
  }
}

void RegisterSecurity() {
  tBTM_APPL_INFO info{};
  info.p_le_callback = OnLe;
  BTM_SecRegister(&info);
}

SignState Snapshot(node::Node& node) {
  SignState st;
  node.Wait([&] {
    st = g_sign;
    return true;
  });
  return st;
}

void Advertise() {
  GkiStackLock lock;
  tBTM_BLE_ADV_DATA data{};
  BTM_BleWriteAdvData(BTM_BLE_AD_BIT_FLAGS, &data);
  BTM_SetConnectability(BTM_BLE_CONNECTABLE, 0, 0);
  BTM_SetDiscoverability(BTM_BLE_GENERAL_DISCOVERABLE, 0, 0);
}

void OnWrite(UINT16, UINT32, UINT8 type, tGATTS_DATA* p_data) {
  if (type != GATTS_REQ_TYPE_WRITE || p_data->write_req.len == 0) return;
  const int value = p_data->write_req.value[0];
  node::Current().Signal([value] {
    if (!g_sign.written.empty()) g_sign.written += ",";
    g_sign.written += std::to_string(value);
  });
}

int RunServer(node::Node& node) {
  UINT16 value_handle = 0;
  {
    GkiStackLock lock;
    RegisterSecurity();
    static const tGATT_APP_CBACKS kCallbacks = {
        [](tGATT_IF, const BD_ADDR, UINT16, BOOLEAN, UINT16, UINT8) {}, nullptr, nullptr, nullptr, OnWrite, nullptr,
    };
    tBT_UUID app{};
    app.len = 16;
    std::memset(app.uu.uuid128, 0x5C, 16);
    const tGATT_IF gif = GATT_Register(&app, &kCallbacks);
    tBT_UUID service{};
    service.len = 16;
    std::memset(service.uu.uuid128, 0x5D, 16);
    const UINT16 start = GATTS_CreateService(gif, &service, 0, 4, TRUE);
    tBT_UUID characteristic{};
    characteristic.len = 16;
    std::memset(characteristic.uu.uuid128, 0x5E, 16);
    value_handle = GATTS_AddCharacteristic(start, &characteristic, GATT_PERM_WRITE_SIGNED,
                                           GATT_CHAR_PROP_BIT_WRITE_NR | GATT_CHAR_PROP_BIT_AUTH);
    GATTS_StartService(gif, start, GATT_TRANSPORT_LE);
  }
  node::WriteShownPasskey(node.Text("handle-file"), value_handle);
  Advertise();
  node.Settle();
  node.Put("advertising", 1);
  if (!node.Wait([&] { return node.links().downs >= 1; }, 60000)) return 0;
  Advertise();
  if (!node.Wait([&] { return node.links().ups >= 2; }, 60000)) return 0;
  node.Wait([&] { return node.links().downs >= 2; }, 60000);
  const SignState st = Snapshot(node);
  node.Put("written", st.written);
  node.Put("counter_reports", st.counter_reports);
  node.Put("peer_counter", st.peer_counter);
  return 0;
}

BD_ADDR g_server = {};

void OnFound(tBTM_INQ_RESULTS* p, const UINT8*) {
  if (bdaddr_cmp(p->remote_bd_addr, g_server) == 0) node::Current().Signal([] { g_sign.found = true; });
}

void DropLink(node::Node& node, int downs_before) {
  {
    GkiStackLock lock;
    L2CA_SetIdleTimeoutByBdAddr(g_server, 0, BT_TRANSPORT_LE);
    L2CA_RemoveFixedChnl(L2CAP_ATT_CID, g_server);
  }
  node.Wait([&] { return node.links().downs > downs_before; }, 60000);
}

// One Signed Write Command carrying `value`, signed with our signing counter at `counter`.
bool SendSignedWrite(UINT16 handle, UINT32 counter, UINT8 value) {
  GkiStackLock lock;
  const tBTM_SEC_DEV* p = btm_find_dev(g_server);
  if (p == nullptr) return false;
  tBTM_LE_KEY_VALUE key{};
  std::memcpy(key.lcsrk_key.csrk, p->lcsrk, BT_OCTET16_LEN);
  key.lcsrk_key.div = p->div;
  key.lcsrk_key.sec_level = p->local_csrk_sec_level;
  key.lcsrk_key.counter = counter;
  if (!BTM_SecAddBleKey(g_server, &key, BTM_LE_KEY_LCSRK)) return false;
  const UINT8 pdu[] = {kAttSignedWriteCmd, static_cast<UINT8>(handle), static_cast<UINT8>(handle >> 8), value};
  UINT8 signature[BTM_BLE_AUTH_SIGN_LEN];
  if (!BTM_BleDataSignature(g_server, pdu, sizeof(pdu), signature)) return false;
  auto* p_buf = static_cast<BT_HDR*>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + L2CAP_MIN_OFFSET + sizeof(pdu) +
                                                                     BTM_BLE_AUTH_SIGN_LEN)));
  if (p_buf == nullptr) return false;
  p_buf->offset = L2CAP_MIN_OFFSET;
  p_buf->len = static_cast<UINT16>(sizeof(pdu) + BTM_BLE_AUTH_SIGN_LEN);
  UINT8* out = reinterpret_cast<UINT8*>(p_buf + 1) + p_buf->offset;
  std::memcpy(out, pdu, sizeof(pdu));
  std::memcpy(out + sizeof(pdu), signature, BTM_BLE_AUTH_SIGN_LEN);
  return L2CA_SendFixedChnlData(L2CAP_ATT_CID, g_server, p_buf) != L2CAP_DW_FAILED;
}

std::vector<UINT32> Counters(const std::string& text) {
  std::vector<UINT32> out;
  size_t at = 0;
  while (at < text.size()) {
    const size_t comma = text.find(',', at);
    out.push_back(static_cast<UINT32>(std::stoul(text.substr(at, comma - at), nullptr, 0)));
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  return out;
}

int RunWriter(node::Node& node) {
  if (!node.Peer(g_server)) return 2;
  {
    GkiStackLock lock;
    RegisterSecurity();
    L2C_FIXED_CHNL_REG reg{};
    reg.pL2CA_FixedConn_Cb = [](const BD_ADDR, BOOLEAN, UINT16, UINT8) {};
    reg.pL2CA_FixedData_Cb = [](const BD_ADDR, BT_HDR* p_buf) { GKI_freebuf(p_buf); };
    reg.default_idle_tout = 0xFFFF;
    L2CA_RegisterFixedChannel(L2CAP_ATT_CID, &reg);
    tBTM_INQ_PARMS p{};
    p.mode = BTM_BLE_GENERAL_INQUIRY;
    p.duration = 2;
    BTM_StartInquiry(&p, OnFound, [](void*) { node::Current().Signal([] { g_sign.discovery_done = true; }); });
  }
  node.Wait([&] { return g_sign.discovery_done; });
  {
    GkiStackLock lock;
    SMP_Pair(g_server);
  }
  node.Wait([&] { return g_sign.pair_reason >= 0; }, 60000);
  const SignState st = Snapshot(node);
  node.Put("pair_reason", st.pair_reason);
  if (st.pair_reason != 0) return 0;
  // Our own keys went last; give them time to cross before the link goes.
  node.Sleep(500);
  DropLink(node, 0);
  {
    GkiStackLock lock;
    L2CA_ConnectFixedChnl(L2CAP_ATT_CID, g_server);
  }
  if (!node.Wait([&] { return node.links().ups >= 2; }, 60000)) return 0;
  unsigned long handle = 0;
  if (!node::ReadShownPasskey(node.Text("handle-file"), &handle)) return 2;
  int sent = 0;
  UINT8 value = 0;
  for (const UINT32 counter : Counters(node.Text("counters"))) {
    if (SendSignedWrite(static_cast<UINT16>(handle), counter, value++)) ++sent;
    node.Settle();
  }
  node.Put("sent", sent);
  node.Sleep(500);
  DropLink(node, 1);
  return 0;
}

const node::Role kServer("le-sign-server", RunServer, "--handle-file PATH");
const node::Role kWriter("le-sign-writer", RunWriter, "--peer ADDR --handle-file PATH --counters N,N,...");

}  // namespace
