// Connectionless (CID 2) roles of the stack node.
//
//   ucd-receiver  turns page scan on, registers --psm (and --psm2) for connectionless data, and
//                 collects the datagrams that pass their checks until --expect have come or the
//                 link goes; --mask N replaces the extended features it announces; with
//                 --drop-link 1 it ends the link as soon as it is up, before answering anything.
//   ucd-sender    at --start-ms (1 s) writes --datagrams datagrams of --len bytes back to back to
//                 --peer on a new channel (the link comes up for them), waits until they have
//                 left, then asks the peer whether it receives connectionless data and its MTU with
//                 --psm and --psm2 (whether it receives only), and writes one datagram of the
//                 peer's MTU - 1 bytes (one byte too many with its PSM). With --discover-first 1
//                 it asks first and writes only to a peer that receives. With --expect-rx N it
//                 waits for N datagrams from the peer. Then it deregisters and waits for the idle
//                 link to go. Nothing is written once the link went during discovery (a write
//                 would bring it up again).
// Every security check of a datagram is recorded with its direction and its start and end tick.
// Results (sender): write_1 .. write_N, checks, discover_1, discover_2, check_types ("3,3"), second_check_after_ms (from
// the end of the first check), reception_1, reception_2, mtu, channel_after_discovery,
// oversized_result, rx_datagrams, rx_bytes, bad_datagrams (with --expect-rx). Results (receiver):
// rx_datagrams, rx_bytes, bad_datagrams, rx_psms, checks, check_types.
#include <string>
#include <vector>

#include "gki/gki.h"
#include "stack/btm/btm_acl_seams.h"
#include "stack/btm/btm_sec.h"
#include "stack/btu/hcimsgs.h"
#include "stack/l2cap/l2c_api.h"
#include "stack/l2cap/l2c_int.h"
#include "stack/l2cap/l2c_ucd.h"
#include "tests/support/node/node.h"

namespace {

constexpr UINT8 kPageScanOnly = 0x02;
constexpr UINT8 kServiceId = 51;
constexpr UINT32 kNotAnswered = 0xFFFFFFFF;

struct State {
  std::vector<UINT8> check_types;
  std::vector<uint64_t> check_start_ms, check_end_ms;
  int rx_datagrams = 0;
  long long rx_bytes = 0;
  int bad_datagrams = 0;
  std::string rx_psms;
  UINT32 reception[2] = {kNotAnswered, kNotAnswered};
  UINT32 mtu = kNotAnswered;
};
State g_st;
UINT16 g_psm[2] = {0x1001, 0};

void Signal(const std::function<void()>& change) { node::Current().Signal(change); }

// Datagrams read as HID output reports (a protocol the capture analysers know on CID 2): the
// report's header byte, the datagram's number, then bytes that depend on both and their place.
constexpr UINT8 kHidDataOutput = 0xA2;
constexpr int kPatternStart = 2;
UINT8 PatternByte(int datagram, int i) { return static_cast<UINT8>(datagram * 31 + i * 7); }

BT_HDR* MakeDatagram(int datagram, UINT16 len) {
  auto* p_buf = static_cast<BT_HDR*>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + L2CAP_MIN_OFFSET + len)));
  if (p_buf == nullptr) return nullptr;
  p_buf->event = 0;
  p_buf->offset = L2CAP_MIN_OFFSET;
  p_buf->len = len;
  p_buf->layer_specific = 0;
  UINT8* p = reinterpret_cast<UINT8*>(p_buf + 1) + p_buf->offset;
  if (len > 0) p[0] = kHidDataOutput;
  if (len > 1) p[1] = static_cast<UINT8>(datagram);
  for (UINT16 i = kPatternStart; i < len; ++i) p[i] = PatternByte(datagram, i);
  return p_buf;
}

// ----- Security checks, recorded on their way through (BTU task) -------------------------------------

UINT8 (*g_access_req)(const BD_ADDR, UINT16, UINT16, UINT8, tBTM_SEC_CALLBACK*, void*) = nullptr;
tBTM_SEC_CALLBACK* g_sec_cb = nullptr;

void RecordedSecComplete(const BD_ADDR bda, UINT8 transport, void* p_ref, UINT8 status) {
  const uint64_t now = node::Current().NowMs();
  Signal([&] { g_st.check_end_ms.push_back(now); });
  g_sec_cb(bda, transport, p_ref, status);
}

UINT8 RecordedAccessReq(const BD_ADDR bda, UINT16 psm, UINT16 handle, UINT8 type, tBTM_SEC_CALLBACK* p_cb,
                        void* p_ref) {
  if (!(type & BTM_SEC_CONN_UCD)) return g_access_req(bda, psm, handle, type, p_cb, p_ref);
  const uint64_t now = node::Current().NowMs();
  Signal([&] {
    g_st.check_types.push_back(type);
    g_st.check_start_ms.push_back(now);
  });
  g_sec_cb = p_cb;
  return g_access_req(bda, psm, handle, type, RecordedSecComplete, p_ref);
}

// ----- Connectionless callbacks (BTU task) -------------------------------------------------------------

void OnDiscover(int which, UINT8 type, UINT32 value) {
  Signal([&] {
    if (type == L2CAP_UCD_INFO_TYPE_RECEPTION) g_st.reception[which] = value;
    if (type == L2CAP_UCD_INFO_TYPE_MTU) g_st.mtu = value;
  });
}

void OnData(UINT16 psm, BT_HDR* p_buf) {
  const UINT8* p = reinterpret_cast<const UINT8*>(p_buf + 1) + p_buf->offset;
  bool good = p_buf->len >= kPatternStart && p[0] == kHidDataOutput;
  for (UINT16 i = kPatternStart; good && i < p_buf->len; ++i) good = p[i] == PatternByte(p[1], i);
  const UINT16 len = p_buf->len;
  GKI_freebuf(p_buf);
  Signal([&] {
    ++g_st.rx_datagrams;
    g_st.rx_bytes += len;
    if (!good) ++g_st.bad_datagrams;
    g_st.rx_psms += (g_st.rx_psms.empty() ? "" : ",") + std::to_string(psm);
  });
}

const tL2CAP_UCD_CB_INFO kUcdCallbacks[2] = {
    {[](const BD_ADDR, UINT8 t, UINT32 v) { OnDiscover(0, t, v); }, [](const BD_ADDR, BT_HDR* p) { OnData(g_psm[0], p); },
     nullptr},
    {[](const BD_ADDR, UINT8 t, UINT32 v) { OnDiscover(1, t, v); }, [](const BD_ADDR, BT_HDR* p) { OnData(g_psm[1], p); },
     nullptr},
};

// Connection-oriented callbacks are required to register a PSM (one that takes connections keeps
// its own number); no channel is opened here.
void OnConnectInd(const BD_ADDR bd_addr, UINT16 lcid, UINT16, UINT8 id) {
  L2CA_ConnectRsp(bd_addr, id, lcid, L2CAP_CONN_NO_RESOURCES, 0);
}
void OnConfig(UINT16, L2C_CFG_INFO*) {}
void OnDisconnectInd(UINT16, BOOLEAN) {}
void OnDataInd(UINT16, BT_HDR* p_buf) { GKI_freebuf(p_buf); }
const L2C_REG_CBACKS kCallbacks = {OnConnectInd, nullptr, nullptr, OnConfig, OnConfig, OnDisconnectInd,
                                   nullptr, nullptr, OnDataInd, nullptr, nullptr};

void RegisterPsms(node::Node& node) {
  g_psm[0] = static_cast<UINT16>(node.Number("psm", 0x1001));
  g_psm[1] = static_cast<UINT16>(node.Number("psm2", 0));
  GkiStackLock lock;
  for (int i = 0; i < 2; ++i) {
    if (g_psm[i] == 0) continue;
    BTM_SetUCDSecurityLevel(TRUE, "UCD_TEST", kServiceId, BTM_SEC_NONE, g_psm[i], 0, 0);
    BTM_SetUCDSecurityLevel(FALSE, "UCD_TEST", kServiceId, BTM_SEC_NONE, g_psm[i], 0, 0);
    L2CA_Register(g_psm[i], &kCallbacks);
    node.Put("ucd_registered_" + std::to_string(i + 1), L2CA_UcdRegister(g_psm[i], &kUcdCallbacks[i]) ? 1 : 0);
  }
  g_access_req = btm_acl_seams.btm_sec_l2cap_access_req;
  btm_acl_seams.btm_sec_l2cap_access_req = RecordedAccessReq;
}

void PutChecks(node::Node& node, const State& st) {
  node.Put("checks", static_cast<long long>(st.check_types.size()));
  std::string types;
  for (UINT8 t : st.check_types) types += (types.empty() ? "" : ",") + std::to_string(t);
  node.Put("check_types", types);
}

void AwaitLinkDown(node::Node& node) {
  node.Wait([&] { return node.links().downs > 0; },
            (L2CAP_LINK_INACTIVITY_TOUT + L2CAP_LINK_DISCONNECT_TOUT) * 1000 + node.step_limit_ms());
}

State Snapshot(node::Node& node) {
  State st;
  node.Wait([&] {
    st = g_st;
    return true;
  });
  return st;
}

int RunReceiver(node::Node& node) {
  {
    GkiStackLock lock;
    btsnd_hcic_write_scan_enable(kPageScanOnly);
    if (node.Has("mask")) l2cu_set_info_rsp_mask(static_cast<UINT32>(node.Number("mask", 0)));
  }
  RegisterPsms(node);
  if (node.Number("drop-link", 0) != 0) {
    node.Wait([&] { return node.links().ups > 0; });
    GkiStackLock lock;
    for (const tL2C_LCB& lcb : l2cb.lcb_pool) {
      if (lcb.in_use) btsnd_hcic_disconnect(lcb.handle, HCI_ERR_PEER_USER);
    }
  }
  const int expect = static_cast<int>(node.Number("expect", 0));
  node.Wait([&] { return g_st.rx_datagrams >= expect && node.links().ups > 0; });
  AwaitLinkDown(node);
  const State st = Snapshot(node);
  node.Put("rx_datagrams", st.rx_datagrams);
  node.Put("rx_bytes", st.rx_bytes);
  node.Put("bad_datagrams", st.bad_datagrams);
  node.Put("rx_psms", st.rx_psms);
  PutChecks(node, st);
  GkiStackLock lock;
  for (UINT16 psm : g_psm) {
    if (psm != 0) L2CA_UcdDeregister(psm);
  }
  return 0;
}

// Writes `count` datagrams back to back and waits until each has passed its check.
void WriteDatagrams(node::Node& node, const BD_ADDR peer, int count, UINT16 len) {
  {
    GkiStackLock lock;
    for (int i = 1; i <= count; ++i) {
      BT_HDR* p_buf = MakeDatagram(i, len);
      node.Put("write_" + std::to_string(i), p_buf ? L2CA_UcdDataWrite(g_psm[0], peer, p_buf, 0) : -1);
    }
  }
  node.Wait([&] { return g_st.check_end_ms.size() >= static_cast<size_t>(count); });
  const State st = Snapshot(node);
  PutChecks(node, st);
  if (st.check_start_ms.size() >= 2 && !st.check_end_ms.empty())
    node.Put("second_check_after_ms", static_cast<long long>(st.check_start_ms[1] - st.check_end_ms[0]));
}

int RunSender(node::Node& node) {
  BD_ADDR peer = {};
  if (!node.Peer(peer)) return 2;
  RegisterPsms(node);
  node.SleepUntil(static_cast<uint64_t>(node.Number("start-ms", node.on_hub() ? 1000 : 0)));
  const int datagrams = static_cast<int>(node.Number("datagrams", 2));
  const UINT16 len = static_cast<UINT16>(node.Number("len", 100));
  const bool discover_first = node.Number("discover-first", 0) != 0;
  if (!discover_first) WriteDatagrams(node, peer, datagrams, len);

  {
    GkiStackLock lock;
    node.Put("discover_1", L2CA_UcdDiscover(g_psm[0], peer, L2CAP_UCD_INFO_TYPE_RECEPTION | L2CAP_UCD_INFO_TYPE_MTU));
    if (g_psm[1] != 0) node.Put("discover_2", L2CA_UcdDiscover(g_psm[1], peer, L2CAP_UCD_INFO_TYPE_RECEPTION));
  }
  node.Wait([&] {
    const bool both = g_psm[1] == 0 || g_st.reception[1] != kNotAnswered;
    // The MTU question is answered either way (0 from a peer without reception).
    return g_st.reception[0] != kNotAnswered && both && g_st.mtu != kNotAnswered;
  });
  State st = Snapshot(node);
  node.Put("reception_1", st.reception[0]);
  if (g_psm[1] != 0) node.Put("reception_2", st.reception[1]);
  if (st.mtu != kNotAnswered) node.Put("mtu", st.mtu);
  {
    GkiStackLock lock;
    tL2C_LCB* p_lcb = l2cu_find_lcb_by_bd_addr(peer, BT_TRANSPORT_BR_EDR);
    node.Put("channel_after_discovery", l2cu_find_ccb_by_cid(p_lcb, L2CAP_CONNECTIONLESS_CID) != nullptr ? 1 : 0);
  }
  bool link_gone = false;
  node.Wait([&] {
    link_gone = node.links().downs > 0;
    return true;
  });
  if (discover_first && st.reception[0] != 0 && !link_gone) WriteDatagrams(node, peer, datagrams, len);
  if (!link_gone) {
    GkiStackLock lock;
    const UINT16 big = st.mtu != kNotAnswered && st.mtu > 0 ? static_cast<UINT16>(st.mtu - 1) : len;
    BT_HDR* p_buf = MakeDatagram(datagrams + 1, big);
    node.Put("oversized_result", p_buf ? L2CA_UcdDataWrite(g_psm[0], peer, p_buf, 0) : -1);
  }
  const int expect_rx = static_cast<int>(node.Number("expect-rx", 0));
  if (expect_rx > 0) {
    node.Wait([&] { return g_st.rx_datagrams >= expect_rx || node.links().downs > 0; });
    st = Snapshot(node);
    node.Put("rx_datagrams", st.rx_datagrams);
    node.Put("rx_bytes", st.rx_bytes);
    node.Put("bad_datagrams", st.bad_datagrams);
  }
  {
    GkiStackLock lock;
    for (UINT16 psm : g_psm) {
      if (psm != 0) L2CA_UcdDeregister(psm);
    }
  }
  AwaitLinkDown(node);
  return 0;
}

const node::Role kReceiver("ucd-receiver", RunReceiver, "page scan, connectionless --psm/--psm2; --expect N --mask N");
const node::Role kSender("ucd-sender", RunSender,
                         "datagrams to --peer, then discovery; --psm/--psm2/--datagrams/--len/--start-ms");

}  // namespace
