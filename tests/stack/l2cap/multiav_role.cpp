// Multi-AV role of the stack node: media packets for two peers at once.
//
//   multiav-source  opens a channel on --psm (0x1001) to --peer and to --peer2 (each an l2cap-server
//                   with --peer-bytes, in basic mode unless --mode1 ertm puts the first in enhanced
//                   retransmission mode), waits until neither link has a packet without its credit,
//                   puts both into the Multi-AV group and writes --count (1)
//                   media buffers of --len bytes back to back (with --shrink 1 it then takes the
//                   second member out, so the group's queue goes to the first as ordinary data)
//                   (the client's stream pattern of the
//                   L2CAP roles, each buffer starting with its stream offset when --self-describing
//                   1, so each server checks it byte by byte). It waits for --marks end marks (both
//                   with one buffer, else none), with more than one buffer (some may be dropped)
//                   for the group to drain, then --settle-ms (0 with one buffer, else 2000) for the
//                   last packets and the peers' acknowledgements. Then it takes the channels out of
//                   the group and closes them, and waits for the idle links to go.
// Results: open_1, open_2, mode_1, mode_2, write_result (the first write), write_results (every
//          write, "1,2,..."), queued (the group's queue before each write), dropped, queued_at_shrink, congestion
//          (the group's congestion reports, "1,0,..."), end_marks, still_open, closed.
#include <string>
#include <vector>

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
  std::string congestion;  // the group's reports in order: "1" congested, "0" no longer
  bool cfg_ind[kMembers] = {};
  bool cfg_cfm[kMembers] = {};
  int end_marks = 0;
  int closed = 0;
};
State g_st;
L2C_ERTM_INFO g_ertm{L2CAP_FCR_ERTM_MODE, L2CAP_FCR_CHAN_OPT_ERTM, 0xFF, 0xFF, 0xFF, 0xFF};
bool g_first_ertm = false;  // --mode1 ertm

void Signal(const std::function<void()>& change) { node::Current().Signal(change); }

int SlotOf(UINT16 lcid) {
  for (int i = 0; i < kMembers; ++i)
    if (g_st.lcid[i] == lcid) return i;
  return -1;
}

bool IsFirst(UINT16 lcid) {
  bool first = false;
  Signal([&] { first = SlotOf(lcid) == 0; });
  return first;
}

// The client's stream pattern of the L2CAP roles (l2cap_role.cpp).
UINT8 ClientPatternByte(long long offset) { return static_cast<UINT8>(offset * 7 + 3); }

bool IsFirst(UINT16 lcid);

void OnConnectCfm(UINT16 lcid, UINT16 result) {
  if (result != L2CAP_CONN_OK) return;
  L2C_CFG_INFO cfg{};
  cfg.mtu_present = TRUE;
  cfg.mtu = L2CAP_MTU_SIZE;
  if (g_first_ertm && IsFirst(lcid)) {
    cfg.fcr_present = TRUE;
    cfg.fcr = L2C_FCR_OPTS{L2CAP_FCR_ERTM_MODE, 10, 3, 0, 0, 0};
  }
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
// Local CID 0: the group's congestion.
void OnCongestion(UINT16 lcid, BOOLEAN congested) {
  if (lcid != 0) return;
  Signal([&] { g_st.congestion += std::string(g_st.congestion.empty() ? "" : ",") + (congested ? "1" : "0"); });
}
void OnData(UINT16, BT_HDR* p_buf) {
  GKI_freebuf(p_buf);
  Signal([] { ++g_st.end_marks; });
}
const L2C_REG_CBACKS kCallbacks = {nullptr,         OnConnectCfm, nullptr, OnConfigInd, OnConfigCfm, OnDisconnectInd,
                                   OnDisconnectCfm, nullptr,      OnData,  OnCongestion, nullptr};


BT_HDR* MediaBuffer(UINT16 len, long long stream_offset, bool self_describing) {
  auto* p_buf = static_cast<BT_HDR*>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + L2CAP_MIN_OFFSET + len)));
  *p_buf = BT_HDR{0, len, L2CAP_MIN_OFFSET, 0};
  UINT8* p = reinterpret_cast<UINT8*>(p_buf + 1) + p_buf->offset;
  for (UINT16 i = 0; i < len; ++i) p[i] = ClientPatternByte(stream_offset + i);
  constexpr int kOffsetBytes = 8;
  if (self_describing && len >= kOffsetBytes) {
    for (int i = 0; i < kOffsetBytes; ++i) p[i] = static_cast<UINT8>(stream_offset >> (8 * i));
  }
  return p_buf;
}

// Until no packet waits for its credit on any member link. Polled on hub time: once the credits are
// back nothing moves on the links until the writes, so the state they start from does not depend
// on which poll saw it.
bool WaitForMemberCredits(node::Node& node, const UINT16 (&lcids)[kMembers]) {
  constexpr uint32_t kPollMs = 10;
  const uint64_t limit = node.NowMs() + node.step_limit_ms();
  for (;;) {
    bool empty = true;
    {
      GkiStackLock lock;
      for (UINT16 lcid : lcids) {
        const tL2C_CCB* p_ccb = l2cu_find_ccb_by_cid(nullptr, lcid);
        empty = empty && p_ccb != nullptr && p_ccb->p_lcb != nullptr && p_ccb->p_lcb->sent_not_acked == 0;
      }
    }
    if (empty) return true;
    if (node.NowMs() >= limit) return false;
    node.Sleep(kPollMs);
  }
}

std::string Joined(const std::vector<int>& values) {
  std::string out;
  for (int v : values) out += (out.empty() ? "" : ",") + std::to_string(v);
  return out;
}

int RunSource(node::Node& node) {
  BD_ADDR peers[kMembers] = {};
  if (!node.Peer(peers[0]) || !node.Address("peer2", peers[1])) return 2;
  const UINT16 psm = static_cast<UINT16>(node.Number("psm", 0x1001));
  const UINT16 len = static_cast<UINT16>(node.Number("len", 500));
  const int count = static_cast<int>(node.Number("count", 1));
  const bool self_describing = node.Number("self-describing", 0) != 0;
  const bool shrink = node.Number("shrink", 0) != 0;
  g_first_ertm = node.Text("mode1", "basic") == "ertm";
  node.SleepUntil(static_cast<uint64_t>(node.Number("start-ms", 1000)));
  {
    GkiStackLock lock;
    // The security manager wants a record of the channel's service, even one that asks for nothing.
    BTM_SetSecurityLevel(TRUE, "MULTIAV_TEST", kServiceId, BTM_SEC_NONE, psm, 0, 0);
    const UINT16 local_psm = L2CA_Register(psm, &kCallbacks);
    for (int i = 0; i < kMembers; ++i) {
      const UINT16 lcid = i == 0 && g_first_ertm ? L2CA_ErtmConnectReq(local_psm, peers[i], &g_ertm)
                                                 : L2CA_ConnectReq(local_psm, peers[i]);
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
  // The writes start from empty links: the credits for the last signalling packets may come back
  // in the very millisecond of the last configuration answer, and whether the stack has taken them
  // in before the writes would decide which buffers can leave at once.
  if (!WaitForMemberCredits(node, st.lcid)) {
    node.Put("error", "the member links never got their credits back");
    return 1;
  }
  std::vector<int> results, queued;
  int dropped = 0;
  {
    GkiStackLock lock;
    node.Put("mode_1", L2CA_GetChnlFcrMode(st.lcid[0]));
    node.Put("mode_2", L2CA_GetChnlFcrMode(st.lcid[1]));
    for (UINT16 lcid : st.lcid) L2CA_MultiAvCid(lcid, TRUE);
    UINT8 start = 0, end = 0, discard = 0;
    l2c_multiav_levels(&start, &end, &discard);
    for (int i = 0; i < count; ++i) {
      // Beyond the discard level a write drops the oldest buffer before anything is sent.
      const UINT16 before = L2CA_FlushChannel(0, 0);
      if (before + 1 > discard) ++dropped;
      queued.push_back(before);
      results.push_back(L2CA_MultiAvWrite(MediaBuffer(len, static_cast<long long>(i) * len, self_describing)));
    }
    if (shrink) {
      node.Put("queued_at_shrink", L2CA_FlushChannel(0, 0));
      L2CA_MultiAvCid(st.lcid[1], FALSE);
    }
  }
  node.Put("write_result", results[0]);
  node.Put("write_results", Joined(results));
  node.Put("queued", Joined(queued));
  node.Put("dropped", dropped);
  const int marks = static_cast<int>(node.Number("marks", count == 1 ? kMembers : 0));
  node.Wait([&] { return g_st.end_marks >= marks; });
  if (count > 1) node.Wait([] { return !g_st.congestion.empty() && g_st.congestion.back() == '0'; });
  node.SleepUntil(node.NowMs() + static_cast<uint64_t>(node.Number("settle-ms", count == 1 ? 0 : 2000)));
  node.Wait([&] {
    st = g_st;
    return true;
  });
  node.Put("end_marks", st.end_marks);
  node.Put("congestion", st.congestion);
  {
    GkiStackLock lock;
    // Still open when this side closes them: no peer's frame upset a member's channel meanwhile.
    int still_open = 0;
    for (UINT16 lcid : st.lcid) {
      const tL2C_CCB* p_ccb = l2cu_find_ccb_by_cid(nullptr, lcid);
      if (p_ccb != nullptr && p_ccb->chnl_state == CST_OPEN) ++still_open;
    }
    node.Put("still_open", still_open);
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

const node::Role kSource("multiav-source", RunSource, "media packets to --peer and --peer2; --psm/--len/--count/--mode1/--self-describing/--shrink/--marks/--settle-ms/--start-ms");

}  // namespace
