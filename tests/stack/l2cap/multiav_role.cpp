// Multi-AV role of the stack node: one media packet for two peers at once.
//
//   multiav-source  opens a basic-mode channel on --psm (0x1001) to --peer and to --peer2 (each an
//                   l2cap-server with --peer-bytes --len), puts both into the Multi-AV group and
//                   writes one media buffer of --len bytes (the client's stream pattern of the L2CAP
//                   roles, so each server checks it byte by byte). Once both servers have sent their
//                   end marks it takes the channels out of the group and closes them, and waits for
//                   the idle links to go.
// Results: open_1, open_2, write_result, end_marks, closed.
#include <string>

#include "gki/gki.h"
#include "stack/btm/btm_sec.h"
#include "stack/l2cap/l2c_api.h"
#include "stack/l2cap/l2c_int.h"
#include "stack/l2cap/l2c_multiav.h"
#include "tests/support/node/node.h"

namespace {

constexpr int kMembers = 2;
constexpr UINT8 kServiceId = 52;

struct State {
  UINT16 lcid[kMembers] = {};
  bool cfg_ind[kMembers] = {};
  bool cfg_cfm[kMembers] = {};
  int end_marks = 0;
  int closed = 0;
};
State g_st;

void Signal(const std::function<void()>& change) { node::Current().Signal(change); }

int SlotOf(UINT16 lcid) {
  for (int i = 0; i < kMembers; ++i)
    if (g_st.lcid[i] == lcid) return i;
  return -1;
}

// The client's stream pattern of the L2CAP roles (l2cap_role.cpp).
UINT8 ClientPatternByte(long long offset) { return static_cast<UINT8>(offset * 7 + 3); }

void OnConnectCfm(UINT16 lcid, UINT16 result) {
  if (result != L2CAP_CONN_OK) return;
  L2C_CFG_INFO cfg{};
  cfg.mtu_present = TRUE;
  cfg.mtu = L2CAP_MTU_SIZE;
  L2CA_ConfigReq(lcid, &cfg);
}
void OnConfigInd(UINT16 lcid, L2C_CFG_INFO* p_cfg) {
  L2C_CFG_INFO rsp{};
  rsp.flags = p_cfg->flags;
  L2CA_ConfigRsp(lcid, &rsp);
  Signal([&] {
    const int i = SlotOf(lcid);
    if (i >= 0) g_st.cfg_ind[i] = true;
  });
}
void OnConfigCfm(UINT16 lcid, L2C_CFG_INFO* p_cfg) {
  const bool ok = p_cfg->result == L2CAP_CFG_OK;
  Signal([&] {
    const int i = SlotOf(lcid);
    if (i >= 0) g_st.cfg_cfm[i] = ok;
  });
}
void OnDisconnectInd(UINT16 lcid, BOOLEAN ack) {
  if (ack) L2CA_DisconnectRsp(lcid);
  Signal([] { ++g_st.closed; });
}
void OnDisconnectCfm(UINT16, UINT16) {
  Signal([] { ++g_st.closed; });
}
void OnData(UINT16, BT_HDR* p_buf) {
  GKI_freebuf(p_buf);
  Signal([] { ++g_st.end_marks; });
}
const L2C_REG_CBACKS kCallbacks = {nullptr,         OnConnectCfm, nullptr, OnConfigInd, OnConfigCfm, OnDisconnectInd,
                                   OnDisconnectCfm, nullptr,      OnData,  nullptr,     nullptr};

int RunSource(node::Node& node) {
  BD_ADDR peers[kMembers] = {};
  if (!node.Peer(peers[0]) || !node.Address("peer2", peers[1])) return 2;
  const UINT16 psm = static_cast<UINT16>(node.Number("psm", 0x1001));
  const UINT16 len = static_cast<UINT16>(node.Number("len", 500));
  node.SleepUntil(static_cast<uint64_t>(node.Number("start-ms", 1000)));
  {
    GkiStackLock lock;
    // The security manager wants a record of the channel's service, even one that asks for nothing.
    BTM_SetSecurityLevel(TRUE, "MULTIAV_TEST", kServiceId, BTM_SEC_NONE, psm, 0, 0);
    const UINT16 local_psm = L2CA_Register(psm, &kCallbacks);
    for (int i = 0; i < kMembers; ++i) {
      const UINT16 lcid = L2CA_ConnectReq(local_psm, peers[i]);
      Signal([&] { g_st.lcid[i] = lcid; });
    }
  }
  const auto open = [](int i) { return g_st.cfg_ind[i] && g_st.cfg_cfm[i]; };
  node.Wait([&] { return open(0) && open(1); });
  State st;
  node.Wait([&] {
    st = g_st;
    return true;
  });
  node.Put("open_1", open(0) ? 1 : 0);
  node.Put("open_2", open(1) ? 1 : 0);
  if (!open(0) || !open(1)) return 0;
  {
    GkiStackLock lock;
    for (UINT16 lcid : st.lcid) L2CA_MultiAvCid(lcid, TRUE);
    auto* p_buf = static_cast<BT_HDR*>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + L2CAP_MIN_OFFSET + len)));
    *p_buf = BT_HDR{0, len, L2CAP_MIN_OFFSET, 0};
    UINT8* p = reinterpret_cast<UINT8*>(p_buf + 1) + p_buf->offset;
    for (UINT16 i = 0; i < len; ++i) p[i] = ClientPatternByte(i);
    node.Put("write_result", L2CA_MultiAvWrite(p_buf));
  }
  node.Wait([] { return g_st.end_marks >= kMembers; });
  node.Put("end_marks", g_st.end_marks);
  {
    GkiStackLock lock;
    for (UINT16 lcid : st.lcid) {
      L2CA_MultiAvCid(lcid, FALSE);
      L2CA_DisconnectReq(lcid);
    }
  }
  node.Wait([] { return g_st.closed >= kMembers; });
  node.Put("closed", g_st.closed);
  node.Wait([&] { return node.links().downs >= kMembers; },
            (L2CAP_LINK_INACTIVITY_TOUT + L2CAP_LINK_DISCONNECT_TOUT) * 1000 + node.step_limit_ms());
  return 0;
}

const node::Role kSource("multiav-source", RunSource, "one media packet to --peer and --peer2; --psm/--len/--start-ms");

}  // namespace
