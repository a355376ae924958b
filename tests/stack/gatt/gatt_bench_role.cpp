// The ATT throughput roles of the stack node (tests/bench/att_bench.cpp runs them).
//
//   att-bench-b  fixed channel 4 taken raw, in GATT's place; advertises connectable. Answers an
//                MTU request with --mtu. With --server 1 GATT's own server answers instead: a
//                service of B's with the data and end-mark characteristics, which GATT must put at
//                --data-handle and --end-handle (notifications through GATTS_HandleValueNotification,
//                write commands reaching B's application). --mode notify: sends --bytes as notifications of
//                --mtu - 3 bytes (handle 3), as fast as channel congestion lets it, then the end
//                mark (a notification of handle 0xFFFF, or --end-handle). --mode write: counts the
//                write commands that arrive and answers the end mark (a write command to the end
//                handle) with its own.
//   att-bench-a  connects to --peer over LE. With --raw 0 through GATT (one application): the
//                MTU exchange for --mtu, then notifications counted by GATT's callback, or write
//                commands through GATTC_Write paced by its 0x8F completions and the congestion
//                callback; with --raw 1 on fixed channel 4 itself with the same PDUs. --decode 1
//                registers an ATT decoder that formats every PDU as a trace line. Once the end
//                mark is in, it lets the link go.
// Both ask for LE data length 251 once the link is up.
//
// Results: mtu (A: the exchanged one), pdus and bytes (of the receiving side, values only),
//          transfer_real_us (receiver: first PDU to the end mark; sender: first send to the
//          end), transfer_cpu_ms (the same span), pool3_peak (GKI pool 3's most buffers in use),
//          refused (sends that failed).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "gki/gki.h"
#include "os/process.h"
#include "stack/btm/btm_acl.h"
#include "stack/btm/btm_api.h"
#include "stack/btm/btm_ble_api.h"
#include "stack/btm/btm_inq.h"
#include "stack/btu/hcimsgs.h"
#include "stack/gatt/gatt_api.h"
#include "stack/l2cap/l2c_api.h"
#include "tests/support/node/node.h"

namespace {

constexpr UINT8 kMtuReq = 0x02;
constexpr UINT8 kMtuRsp = 0x03;
constexpr UINT8 kNotification = 0x1B;
constexpr UINT8 kWriteCommand = 0x52;
constexpr UINT16 kDataHandle = 0x0003;
constexpr UINT16 kEndHandle = 0xFFFF;
constexpr UINT16 kBenchService = 0xFFB0, kBenchData = 0xFFB1, kBenchEnd = 0xFFB2;
constexpr UINT16 kAttHeader = 3;
constexpr UINT16 kMaxTxOctets = 251;
constexpr UINT16 kMaxTxTime = 2120;
constexpr UINT8 kValuePool = 3;

using Clock = std::chrono::steady_clock;

long long CpuMs() { return static_cast<long long>(os::ProcessCpuMs()); }

// Shared between the BTU task and the script thread.
struct Bench {
  std::atomic<bool> up{false};
  std::atomic<bool> closed{false};
  std::atomic<bool> congested{false};
  std::atomic<bool> end{false};
  std::atomic<long long> pdus{0};
  std::atomic<long long> bytes{0};
  std::atomic<long long> first_us{-1};  // since the role started
  std::atomic<long long> end_us{-1};
  std::atomic<long long> cpu_first{-1};
  std::atomic<int> mtu{23};
  std::atomic<int> refused{0};
  UINT16 data_handle = kDataHandle;  // set before the link comes up
  UINT16 end_handle = kEndHandle;
  Clock::time_point t0 = Clock::now();
  long long Us() const {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count();
  }
  // One value PDU in: counted; the first starts the clocks, the end mark stops them.
  void Received(UINT16 handle, UINT16 value_len) {
    if (handle == end_handle) {
      end_us = Us();
      end = true;
      node::Current().Signal();
      return;
    }
    if (first_us < 0) {
      first_us = Us();
      cpu_first = CpuMs();
    }
    ++pdus;
    bytes += value_len;
  }
};
Bench g;
BD_ADDR g_remote = {};
UINT16 g_mtu_option = 23;

BT_HDR* Pdu(UINT8 op, UINT16 handle, UINT16 value_len) {
  auto* p_buf = static_cast<BT_HDR*>(GKI_getpoolbuf(kValuePool));
  if (p_buf == nullptr) return nullptr;
  p_buf->offset = L2CAP_MIN_OFFSET;
  p_buf->len = static_cast<UINT16>(kAttHeader + value_len);
  UINT8* p = reinterpret_cast<UINT8*>(p_buf + 1) + p_buf->offset;
  p[0] = op;
  p[1] = static_cast<UINT8>(handle);
  p[2] = static_cast<UINT8>(handle >> 8);
  for (UINT16 i = 0; i < value_len; ++i) p[kAttHeader + i] = static_cast<UINT8>(i);
  return p_buf;
}

// BTU task: false when the send failed; a congested channel takes this one and no more.
bool SendRaw(BT_HDR* p_buf) {
  if (p_buf == nullptr) return false;
  const UINT16 rc = L2CA_SendFixedChnlData(L2CAP_ATT_CID, g_remote, p_buf);
  if (rc == L2CAP_DW_CONGESTED) g.congested = true;
  if (rc == L2CAP_DW_FAILED) ++g.refused;
  return rc != L2CAP_DW_FAILED;
}

void AskDataLength() {
  btsnd_hcic_ble_set_data_length(BTM_GetHCIConnHandle(g_remote, BT_TRANSPORT_LE), kMaxTxOctets, kMaxTxTime);
}

// ----- Raw fixed channel (B always, A with --raw 1) -----------------------------------------------

void OnRawConn(const BD_ADDR bda, BOOLEAN connected, UINT16, UINT8) {
  if (connected) {
    bdaddr_copy(g_remote, bda);
    AskDataLength();
    g.up = true;
  } else {
    g.closed = true;
  }
  node::Current().Signal();
}

void OnRawData(const BD_ADDR, BT_HDR* p_buf) {
  const UINT8* p = reinterpret_cast<const UINT8*>(p_buf + 1) + p_buf->offset;
  const UINT16 len = p_buf->len;
  const UINT8 op = len > 0 ? p[0] : 0;
  const UINT16 handle = len >= kAttHeader ? static_cast<UINT16>(p[1] | (p[2] << 8)) : 0;
  GKI_freebuf(p_buf);
  if (op == kMtuReq && len >= 3) {
    BT_HDR* p_rsp = Pdu(kMtuRsp, g_mtu_option, 0);  // the "handle" field is the MTU
    if (p_rsp != nullptr) p_rsp->len = 3;
    SendRaw(p_rsp);
    const UINT16 client = handle;
    g.mtu = client < g_mtu_option ? client : g_mtu_option;
    node::Current().Signal();
    return;
  }
  if ((op == kWriteCommand || op == kNotification) && len >= kAttHeader) {
    // B answers the writer's end mark with its own, so the writer knows all has arrived.
    if (handle == g.end_handle && op == kWriteCommand) SendRaw(Pdu(kNotification, g.end_handle, 0));
    g.Received(handle, static_cast<UINT16>(len - kAttHeader));
  }
}

void OnRawCong(const BD_ADDR, BOOLEAN congested) {
  g.congested = congested != FALSE;
  if (!congested) node::Current().Signal();
}

void RegisterRaw() {
  L2C_FIXED_CHNL_REG reg{};
  reg.pL2CA_FixedConn_Cb = OnRawConn;
  reg.pL2CA_FixedData_Cb = OnRawData;
  reg.pL2CA_FixedCong_Cb = OnRawCong;
  reg.default_idle_tout = 0xFFFF;
  L2CA_RegisterFixedChannel(L2CAP_ATT_CID, &reg);
}

// Sends `total` bytes as PDUs of `value_len` through `send` (BTU task, under the stack lock),
// waiting out congestion; then the end mark. Reports the sender's side.
template <typename Send>
void Pump(node::Node& node, long long total, UINT16 value_len, Send send) {
  const long long start_us = g.Us();
  const long long cpu0 = CpuMs();
  long long sent = 0;
  while (sent < total && !g.closed) {
    {
      GkiStackLock lock;
      while (!g.congested && sent < total) {
        if (!send(g.data_handle, value_len)) break;
        sent += value_len;
      }
    }
    if (g.refused > 0) break;
    if (sent < total) node.Wait([] { return !g.congested || g.closed; });
  }
  {
    GkiStackLock lock;
    send(g.end_handle, 0);
  }
  node.Put("sent", sent);
  node.Put("send_real_us", g.Us() - start_us);
  node.Put("send_cpu_ms", CpuMs() - cpu0);
}

void PutReceived(node::Node& node) {
  node.Put("pdus", g.pdus.load());
  node.Put("bytes", g.bytes.load());
  node.Put("transfer_real_us", g.end_us - g.first_us);
  node.Put("transfer_cpu_ms", CpuMs() - g.cpu_first);
}

// ----- B's real GATT server (--server 1) ----------------------------------------------------------

UINT16 g_conn_id = 0;

void OnLinkOfGatt(tGATT_IF, const BD_ADDR bda, UINT16 conn_id, BOOLEAN connected, UINT16, UINT8) {
  if (connected) {
    g_conn_id = conn_id;
    bdaddr_copy(g_remote, bda);
    AskDataLength();
    g.up = true;
  } else {
    g.closed = true;
  }
  node::Current().Signal();
}

void OnCongestion(UINT16, BOOLEAN congested) {
  g.congested = congested != FALSE;
  if (!congested) node::Current().Signal();
}

const UINT8 kNoValue[1] = {0};

void OnServerRequest(UINT16 conn_id, UINT32 trans_id, UINT8 type, tGATTS_DATA* p_data) {
  if (type == GATTS_REQ_TYPE_MTU) {
    g.mtu = p_data->mtu;
    node::Current().Signal();
    return;
  }
  if (type != GATTS_REQ_TYPE_WRITE) return;
  const tGATT_WRITE_REQ_SR& w = p_data->write_req;
  if (w.need_rsp) GATTS_SendRsp(conn_id, trans_id, GATT_SUCCESS, nullptr);
  // B answers the writer's end mark with its own, so the writer knows all has arrived.
  if (w.handle == g.end_handle) GATTS_HandleValueNotification(conn_id, g.end_handle, 0, kNoValue);
  g.Received(w.handle, w.len);
}

const tGATT_APP_CBACKS kServerCallbacks = {OnLinkOfGatt, nullptr, nullptr, nullptr, OnServerRequest, OnCongestion};

tBT_UUID Uuid16(UINT16 v) {
  tBT_UUID u{};
  u.len = 2;
  u.uu.uuid16 = v;
  return u;
}

// The data and end-mark characteristics (notify, write without response) in a service of B's
// own; false when GATT did not take them where --data-handle and --end-handle say.
bool StartBenchService() {
  tBT_UUID app{};
  app.len = 16;
  std::memset(app.uu.uuid128, 0x71, 16);
  const tGATT_IF gif = GATT_Register(&app, &kServerCallbacks);
  GATT_StartIf(gif);
  const tBT_UUID svc = Uuid16(kBenchService), data = Uuid16(kBenchData), end = Uuid16(kBenchEnd);
  const UINT16 s = GATTS_CreateService(gif, &svc, 0, 5, TRUE);
  constexpr UINT8 kProps = GATT_CHAR_PROP_BIT_NOTIFY | GATT_CHAR_PROP_BIT_WRITE_NR;
  const UINT16 data_handle = GATTS_AddCharacteristic(s, &data, GATT_PERM_WRITE, kProps);
  const UINT16 end_handle = GATTS_AddCharacteristic(s, &end, GATT_PERM_WRITE, kProps);
  return s != 0 && GATTS_StartService(gif, s, GATT_TRANSPORT_LE) == GATT_SUCCESS && data_handle == g.data_handle &&
         end_handle == g.end_handle;
}

bool GattNotify(UINT16 handle, UINT16 value_len) {
  static UINT8 value[GATT_MAX_ATTR_LEN];
  for (UINT16 i = 0; i < value_len; ++i) value[i] = static_cast<UINT8>(i);
  const tGATT_STATUS rc = GATTS_HandleValueNotification(g_conn_id, handle, value_len, value);
  // 0x8F: sent, and the channel is now congested.
  if (rc == GATT_CONGESTED) g.congested = true;
  else if (rc != GATT_SUCCESS) ++g.refused;
  return rc == GATT_SUCCESS || rc == GATT_CONGESTED;
}

void HandlesFromOptions(node::Node& node) {
  g.data_handle = static_cast<UINT16>(node.Number("data-handle", kDataHandle));
  g.end_handle = static_cast<UINT16>(node.Number("end-handle", kEndHandle));
}

int RunB(node::Node& node) {
  g_mtu_option = static_cast<UINT16>(node.Number("mtu", 23));
  const bool notify = node.Text("mode", "notify") == "notify";
  const long long total = node.Number("bytes", 1 << 20);
  const bool server = node.Number("server", 0) != 0;
  HandlesFromOptions(node);
  {
    GkiStackLock lock;
    if (server) {
      if (!StartBenchService()) {
        node.Put("error", "bench service not where the options say");
        return 1;
      }
    } else {
      RegisterRaw();
    }
    tBTM_BLE_ADV_DATA data{};
    BTM_BleWriteAdvData(BTM_BLE_AD_BIT_FLAGS, &data);
    BTM_SetConnectability(BTM_BLE_CONNECTABLE, 0, 0);
    BTM_SetDiscoverability(BTM_BLE_GENERAL_DISCOVERABLE, 0, 0);
  }
  if (!node.Wait([] { return g.up.load(); }, 60000)) return 1;
  if (notify) {
    // The client's MTU exchange comes first when it asks for more than the default.
    if (g_mtu_option > GATT_DEF_BLE_MTU_SIZE && node.Number("raw", 0) == 0) node.Wait([] { return g.mtu > 23; });
    const UINT16 value_len = static_cast<UINT16>((node.Number("raw", 0) != 0 ? g_mtu_option : g.mtu.load()) - kAttHeader);
    if (server) Pump(node, total, value_len, GattNotify);
    else Pump(node, total, value_len, [](UINT16 h, UINT16 n) { return SendRaw(Pdu(kNotification, h, n)); });
  } else {
    node.Wait([] { return g.end || g.closed; }, 600000);
    PutReceived(node);
  }
  node.Wait([] { return g.closed.load(); }, 600000);
  node.Put("refused", g.refused.load());
  node.Put("pool3_peak", GKI_poolmaxused(kValuePool));
  return 0;
}

// ----- A through GATT ---------------------------------------------------------------------------------

bool g_discovery_done = false;  // under the node's lock
volatile unsigned g_decoded_chars = 0;  // keeps the decoder's work from being optimised away
std::atomic<int> g_op_done{0};

void Decode(BT_HDR* p_buf, UINT8 is_rcvd) {
  // What a trace decoder costs: the PDU as a line of text, then dropped.
  static char line[3 * 600 + 32];
  const UINT8* p = reinterpret_cast<const UINT8*>(p_buf + 1) + p_buf->offset;
  int at = std::snprintf(line, sizeof(line), "ATT %s len=%u:", is_rcvd ? "rcvd" : "sent", p_buf->len);
  for (UINT16 i = 0; i < p_buf->len && at + 4 < static_cast<int>(sizeof(line)); ++i)
    at += std::snprintf(line + at, sizeof(line) - static_cast<size_t>(at), " %02x", p[i]);
  g_decoded_chars = g_decoded_chars + static_cast<unsigned>(at);
}

const tGATT_APP_CBACKS kCallbacks = {
    [](tGATT_IF, const BD_ADDR bda, UINT16 conn_id, BOOLEAN connected, UINT16, UINT8) {
      if (connected) {
        g_conn_id = conn_id;
        bdaddr_copy(g_remote, bda);
        AskDataLength();
        g.up = true;
      } else {
        g.closed = true;
      }
      node::Current().Signal();
    },
    [](UINT16, UINT8 op, tGATT_STATUS status, tGATT_CL_RESULT* p_data) {
      if (op == GATTC_OPTYPE_NOTIFICATION) {
        g.Received(p_data->att_value.handle, p_data->att_value.len);
        return;
      }
      if (op == GATTC_OPTYPE_WRITE) {
        // A write command ends when it is out; 0x8F: out, and the channel is now congested.
        if (status == GATT_CONGESTED) g.congested = true;
        else if (status != GATT_SUCCESS) ++g.refused;
        return;
      }
      if (op == GATTC_OPTYPE_CONFIG) {
        if (status == GATT_SUCCESS) g.mtu = p_data->mtu;
        g_op_done = op;
        node::Current().Signal();
      }
    },
    nullptr,
    nullptr,
    nullptr,
    [](UINT16, BOOLEAN congested) {
      g.congested = congested != FALSE;
      if (!congested) node::Current().Signal();
    },
};

bool GattWrite(UINT16 handle, UINT16 value_len) {
  static tGATT_ATTR_VALUE w;
  w.handle = handle;
  w.offset = 0;
  w.len = value_len;
  for (UINT16 i = 0; i < value_len; ++i) w.value[i] = static_cast<UINT8>(i);
  const tGATT_STATUS rc = GATTC_Write(g_conn_id, GATT_WRITE_NO_RSP, &w);
  if (rc != GATT_SUCCESS) ++g.refused;
  return rc == GATT_SUCCESS;
}

int RunA(node::Node& node) {
  BD_ADDR peer = {};
  if (!node.Peer(peer)) return 2;
  const UINT16 mtu = static_cast<UINT16>(node.Number("mtu", 23));
  const bool notify = node.Text("mode", "notify") == "notify";
  const bool raw = node.Number("raw", 0) != 0;
  const long long total = node.Number("bytes", 1 << 20);
  HandlesFromOptions(node);
  tGATT_IF gif = 0;
  // LE discovery first: the stack connects over LE only to a device it knows as one.
  {
    GkiStackLock lock;
    tBTM_INQ_PARMS parms{};
    parms.mode = BTM_BLE_GENERAL_INQUIRY;
    parms.duration = 1;
    BTM_StartInquiry(&parms, nullptr, [](void*) { node::Current().Signal([] { g_discovery_done = true; }); });
  }
  node.Wait([] { return g_discovery_done; });
  {
    GkiStackLock lock;
    if (raw) {
      RegisterRaw();
      L2CA_ConnectFixedChnl(L2CAP_ATT_CID, peer);
    } else {
      if (node.Number("decode", 0) != 0) GATT_RegisterAttDecoder(Decode);
      tBT_UUID app{};
      app.len = 16;
      std::memset(app.uu.uuid128, 0x70, 16);
      gif = GATT_Register(&app, &kCallbacks);
      GATT_Connect(gif, peer, TRUE, BT_TRANSPORT_LE);
    }
  }
  if (!node.Wait([] { return g.up.load(); }, 60000)) return 1;
  if (raw) {
    g.mtu = mtu;
  } else if (mtu > GATT_DEF_BLE_MTU_SIZE) {
    {
      GkiStackLock lock;
      GATTC_ConfigureMTU(g_conn_id, mtu);
    }
    node.Wait([] { return g_op_done == GATTC_OPTYPE_CONFIG; });
  }
  node.Put("mtu", g.mtu.load());
  const UINT16 value_len = static_cast<UINT16>(g.mtu - kAttHeader);
  if (notify) {
    node.Wait([] { return g.end || g.closed; }, 600000);
    PutReceived(node);
  } else if (raw) {
    Pump(node, total, value_len, [](UINT16 h, UINT16 n) { return SendRaw(Pdu(kWriteCommand, h, n)); });
    node.Wait([] { return g.end || g.closed; }, 600000);
  } else {
    Pump(node, total, value_len, GattWrite);
    node.Wait([] { return g.end || g.closed; }, 600000);
  }
  node.Put("refused", g.refused.load());
  node.Put("pool3_peak", GKI_poolmaxused(kValuePool));
  {
    GkiStackLock lock;
    if (raw) {
      L2CA_RemoveFixedChnl(L2CAP_ATT_CID, peer);
    } else {
      GATT_Disconnect(g_conn_id);
    }
  }
  node.Wait([&] { return g.closed && node.links().downs >= 1; });
  if (!raw) {
    GkiStackLock lock;
    GATT_Deregister(gif);
    GATT_RegisterAttDecoder(nullptr);
  }
  return 0;
}

const node::Role kBenchB("att-bench-b", RunB,
                         "--mtu N --mode notify|write --bytes N [--raw 1 | --server 1] [--data-handle N --end-handle N]");
const node::Role kBenchA("att-bench-a", RunA,
                         "--peer ADDR --mtu N --mode notify|write --bytes N [--raw 1] [--decode 1] "
                         "[--data-handle N --end-handle N]");

}  // namespace
