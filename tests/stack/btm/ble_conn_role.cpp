// The LE connection roles of the stack node: an ATT stand-in on fixed channel 4 that moves bytes
// both ways over an LE link.
//
//   le-att-server  advertises connectable; once the channel is up it sends --bytes in --chunk-byte
//                  ATT Write Commands, as fast as the channel takes them (a congested channel is
//                  waited out), and counts what arrives; with all of it in, it sends its end mark
//                  (a Write Command to handle 0xFFFF), and ends when the channel closes.
//   le-att-client  finds --peer by LE discovery, connects CID 4 to it, sends --bytes the same way,
//                  waits for the peer's bytes and end mark, then removes the channel (the idle
//                  link goes).
//
// Results: att_up, att_up_ms, sent, received, refused (sends that failed), congested (times the
//          channel said so), att_closed_reason.
#include <cstring>
#include <string>

#include "gki/gki.h"
#include "stack/btm/btm_api.h"
#include "stack/btm/btm_ble_api.h"
#include "stack/btm/btm_inq.h"
#include "stack/l2cap/l2c_api.h"
#include "tests/support/node/node.h"

namespace {

constexpr UINT8 kAttWriteCommand = 0x52;
constexpr UINT16 kDataHandle = 0x0003;
constexpr UINT16 kEndHandle = 0xFFFF;
constexpr UINT16 kAttHeader = 3;

struct AttState {
  bool up = false;
  uint64_t up_ms = 0;
  int closed_reason = -1;
  long long received = 0;
  bool congested = false;
  int congestions = 0;
  bool found = false;
  bool discovery_done = false;
  bool end_mark = false;
};
AttState g_att;
BD_ADDR g_att_peer = {};

void OnAttConn(const BD_ADDR bda, BOOLEAN connected, UINT16 reason, UINT8) {
  const uint64_t now = node::Current().NowMs();
  node::Current().Signal([&] {
    if (connected) {
      bdaddr_copy(g_att_peer, bda);
      g_att.up = true;
      g_att.up_ms = now;
    } else {
      g_att.up = false;
      g_att.closed_reason = reason;
    }
  });
}
void OnAttData(const BD_ADDR, BT_HDR* p_buf) {
  const UINT8* p = reinterpret_cast<const UINT8*>(p_buf + 1) + p_buf->offset;
  const bool end = p_buf->len == kAttHeader && p[0] == kAttWriteCommand && p[1] == 0xFF && p[2] == 0xFF;
  const long long n = end ? 0 : p_buf->len;
  GKI_freebuf(p_buf);
  node::Current().Signal([&] {
    g_att.received += n;
    if (end) g_att.end_mark = true;
  });
}
void OnAttCong(const BD_ADDR, BOOLEAN congested) {
  node::Current().Signal([&] {
    g_att.congested = congested != FALSE;
    if (congested) ++g_att.congestions;
  });
}

void RegisterAtt() {
  L2C_FIXED_CHNL_REG reg{};
  reg.pL2CA_FixedConn_Cb = OnAttConn;
  reg.pL2CA_FixedData_Cb = OnAttData;
  reg.pL2CA_FixedCong_Cb = OnAttCong;
  reg.default_idle_tout = 0xFFFF;
  L2CA_RegisterFixedChannel(L2CAP_ATT_CID, &reg);
}

UINT16 SendOne(UINT16 handle, UINT16 n, UINT8* p_fill) {
  GkiStackLock lock;
  auto* p_buf = static_cast<BT_HDR*>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + 16 + n)));
  if (p_buf == nullptr) return L2CAP_DW_FAILED;
  p_buf->offset = 16;
  p_buf->len = n;
  auto* p = reinterpret_cast<UINT8*>(p_buf + 1) + p_buf->offset;
  p[0] = kAttWriteCommand;
  p[1] = static_cast<UINT8>(handle);
  p[2] = static_cast<UINT8>(handle >> 8);
  for (UINT16 i = kAttHeader; i < n; ++i) p[i] = (*p_fill)++;
  return L2CA_SendFixedChnlData(L2CAP_ATT_CID, g_att_peer, p_buf);
}

// Sends `total` bytes in Write Commands of `chunk` bytes as fast as the channel takes them; once
// it says it is congested, the sender waits until it is not.
void SendAll(node::Node& node, long long total, UINT16 chunk) {
  long long sent = 0;
  int refused = 0;
  UINT8 fill = 0;
  while (sent < total) {
    const UINT16 n = static_cast<UINT16>(total - sent < chunk ? total - sent : chunk);
    const UINT16 rc = SendOne(kDataHandle, n < kAttHeader ? kAttHeader : n, &fill);
    if (rc == L2CAP_DW_FAILED) {
      ++refused;
      break;
    }
    sent += n;
    if (rc == L2CAP_DW_CONGESTED) {
      AttState st;
      node.Wait([&] {
        st = g_att;
        return !st.congested || !st.up;
      });
      if (!st.up) break;
    }
  }
  node.Put("sent", sent);
  node.Put("refused", refused);
}

void OnFound(tBTM_INQ_RESULTS* p, const UINT8*) {
  if (bdaddr_cmp(p->remote_bd_addr, g_att_peer) != 0) return;
  node::Current().Signal([] { g_att.found = true; });
}
void OnDiscoveryDone(void*) {
  node::Current().Signal([] { g_att.discovery_done = true; });
}

int RunAttServer(node::Node& node) {
  const UINT16 chunk = static_cast<UINT16>(node.Number("chunk", 200));
  const long long bytes = node.Number("bytes", 0);
  const long long peer_bytes = node.Number("peer-bytes", 0);
  {
    GkiStackLock lock;
    RegisterAtt();
    tBTM_BLE_ADV_DATA data{};
    BTM_BleWriteAdvData(BTM_BLE_AD_BIT_FLAGS, &data);
    BTM_SetConnectability(BTM_BLE_CONNECTABLE, 0, 0);
    BTM_SetDiscoverability(BTM_BLE_GENERAL_DISCOVERABLE, 0, 0);
  }
  AttState st;
  if (!node.Wait([&] {
        st = g_att;
        return st.up;
      }, 60000)) {
    node.Put("att_up", 0);
    return 0;
  }
  node.Put("att_up", 1);
  SendAll(node, bytes, chunk);
  node.Wait([&] {
    st = g_att;
    return st.received >= peer_bytes || !st.up;
  });
  UINT8 none = 0;
  SendOne(kEndHandle, kAttHeader, &none);
  node.Wait([&] {
    st = g_att;
    return !st.up;
  }, 60000);
  node.Put("received", st.received);
  node.Put("congested", st.congestions);
  node.Put("att_closed_reason", st.closed_reason);
  return 0;
}

int RunAttClient(node::Node& node) {
  if (!node.Peer(g_att_peer)) return 2;
  const UINT16 chunk = static_cast<UINT16>(node.Number("chunk", 200));
  const long long bytes = node.Number("bytes", 0);
  const long long peer_bytes = node.Number("peer-bytes", 0);
  {
    GkiStackLock lock;
    RegisterAtt();
    tBTM_INQ_PARMS p{};
    p.mode = BTM_BLE_GENERAL_INQUIRY;
    p.duration = 2;
    BTM_StartInquiry(&p, OnFound, OnDiscoveryDone);
  }
  AttState st;
  node.Wait([&] {
    st = g_att;
    return st.discovery_done;
  });
  node.Put("found", st.found ? 1 : 0);
  BOOLEAN started;
  {
    GkiStackLock lock;
    started = L2CA_ConnectFixedChnl(L2CAP_ATT_CID, g_att_peer);
  }
  node.Put("connect_started", started ? 1 : 0);
  if (!node.Wait([&] {
        st = g_att;
        return st.up;
      })) {
    node.Put("att_up", 0);
    return 0;
  }
  node.Put("att_up", 1);
  node.Put("att_up_ms", static_cast<long long>(st.up_ms));
  SendAll(node, bytes, chunk);
  // The peer's end mark comes after its bytes and once it has all of ours.
  node.Wait([&] {
    st = g_att;
    return (st.received >= peer_bytes && st.end_mark) || !st.up;
  }, 120000);
  node.Put("received", st.received);
  node.Put("congested", st.congestions);
  {
    GkiStackLock lock;
    L2CA_SetFixedChannelTout(g_att_peer, L2CAP_ATT_CID, 0);
    L2CA_RemoveFixedChnl(L2CAP_ATT_CID, g_att_peer);
  }
  node.Wait([&] { return node.links().downs >= 1; });
  return 0;
}

const node::Role kAttServer("le-att-server", RunAttServer, "[--bytes N] [--peer-bytes N] [--chunk N]");
const node::Role kAttClient("le-att-client", RunAttClient, "--peer ADDR [--bytes N] [--peer-bytes N] [--chunk N]");

}  // namespace
