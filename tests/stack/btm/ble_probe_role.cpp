// The LE probe role of the stack node, for independent peers: find an advertiser, connect fixed
// channel 4 to it and ask its ATT server for its primary services.
//
//   le-probe  runs LE general discovery for --duration-s seconds and reports what it found of
//             --peer; then L2CA_ConnectFixedChnl(4) to it, sends one ATT Read By Group Type
//             Request for primary services (handles 1..0xFFFF), waits for the answer, and removes
//             the channel (the idle link goes).
//
// Results: found, peer_name (complete local name), discovery_done, connect_started, att_up,
//          att_rsp (hex of the first ATT response or error on the channel), link_downs.
#include <cstdio>
#include <cstring>
#include <string>

#include "gki/gki.h"
#include "stack/btm/btm_api.h"
#include "stack/btm/btm_ble_api.h"
#include "stack/btm/btm_inq.h"
#include "stack/l2cap/l2c_api.h"
#include "tests/support/node/node.h"

namespace {

constexpr UINT8 kAttErrorRsp = 0x01;
constexpr UINT8 kAttReadByGroupTypeRsp = 0x11;
const UINT8 kPrimaryServicesReq[] = {0x10, 0x01, 0x00, 0xFF, 0xFF, 0x00, 0x28};

struct ProbeState {
  int found = 0;
  std::string name;
  bool discovery_done = false;
  bool up = false;
  std::string rsp;
};
ProbeState g_probe;
BD_ADDR g_probe_peer = {};

std::string Hex(const UINT8* p, UINT16 n) {
  std::string out;
  char two[3];
  for (UINT16 i = 0; i < n; ++i) {
    std::snprintf(two, sizeof(two), "%02x", p[i]);
    out += two;
  }
  return out;
}

void OnResult(tBTM_INQ_RESULTS* p, const UINT8* p_data) {
  if (bdaddr_cmp(p->remote_bd_addr, g_probe_peer) != 0) return;
  UINT8 len = 0;
  const UINT8* p_name = BTM_CheckAdvData(p_data, BTM_BLE_AD_TYPE_NAME_CMPL, &len);
  const std::string name = p_name != nullptr ? std::string(reinterpret_cast<const char*>(p_name), len) : "";
  node::Current().Signal([&] {
    ++g_probe.found;
    if (!name.empty()) g_probe.name = name;
  });
}
void OnDone(void*) {
  node::Current().Signal([] { g_probe.discovery_done = true; });
}

void OnConn(const BD_ADDR, BOOLEAN connected, UINT16, UINT8) {
  node::Current().Signal([&] { g_probe.up = connected != FALSE; });
}
void OnData(const BD_ADDR, BT_HDR* p_buf) {
  const UINT8* p = reinterpret_cast<const UINT8*>(p_buf + 1) + p_buf->offset;
  const bool answer = p_buf->len > 0 && (p[0] == kAttReadByGroupTypeRsp || p[0] == kAttErrorRsp);
  const std::string hex = answer ? Hex(p, p_buf->len) : "";
  GKI_freebuf(p_buf);
  if (!answer) return;
  node::Current().Signal([&] {
    if (g_probe.rsp.empty()) g_probe.rsp = hex;
  });
}

int RunProbe(node::Node& node) {
  if (!node.Peer(g_probe_peer)) return 2;
  const UINT8 duration = static_cast<UINT8>(node.Number("duration-s", 3));
  {
    GkiStackLock lock;
    L2C_FIXED_CHNL_REG reg{};
    reg.pL2CA_FixedConn_Cb = OnConn;
    reg.pL2CA_FixedData_Cb = OnData;
    reg.default_idle_tout = 0xFFFF;
    L2CA_RegisterFixedChannel(L2CAP_ATT_CID, &reg);
    tBTM_INQ_PARMS p{};
    p.mode = BTM_BLE_GENERAL_INQUIRY;
    p.duration = duration;
    BTM_StartInquiry(&p, OnResult, OnDone);
  }
  ProbeState st;
  node.Wait([&] {
    st = g_probe;
    return st.discovery_done;
  }, (duration + 10) * 1000u);
  node.Put("discovery_done", st.discovery_done ? 1 : 0);
  node.Put("found", st.found);
  node.Put("peer_name", st.name);
  if (st.found == 0) return 0;
  BOOLEAN started;
  {
    GkiStackLock lock;
    started = L2CA_ConnectFixedChnl(L2CAP_ATT_CID, g_probe_peer);
  }
  node.Put("connect_started", started ? 1 : 0);
  const bool up = node.Wait([&] {
    st = g_probe;
    return st.up;
  });
  node.Put("att_up", up ? 1 : 0);
  if (!up) return 0;
  {
    GkiStackLock lock;
    auto* p_buf = static_cast<BT_HDR*>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + 16 + sizeof(kPrimaryServicesReq))));
    p_buf->offset = 16;
    p_buf->len = sizeof(kPrimaryServicesReq);
    std::memcpy(reinterpret_cast<UINT8*>(p_buf + 1) + p_buf->offset, kPrimaryServicesReq, sizeof(kPrimaryServicesReq));
    L2CA_SendFixedChnlData(L2CAP_ATT_CID, g_probe_peer, p_buf);
  }
  node.Wait([&] {
    st = g_probe;
    return !st.rsp.empty() || !st.up;
  });
  node.Put("att_rsp", st.rsp);
  {
    GkiStackLock lock;
    L2CA_SetFixedChannelTout(g_probe_peer, L2CAP_ATT_CID, 0);
    L2CA_RemoveFixedChnl(L2CAP_ATT_CID, g_probe_peer);
  }
  node.Wait([&] { return node.links().downs >= 1; });
  return 0;
}

const node::Role kProbe("le-probe", RunProbe, "--peer ADDR [--duration-s N]");

}  // namespace
