// L2CAP roles of the stack node: a channel between two stacks and a stream through it each way.
//
//   l2cap-server  turns page scan on (unless --scan 0), registers the PSM, accepts and configures;
//   l2cap-client  at --start-ms (1 s on the hub, at once on a real controller) connects to --peer's
//                 PSM and configures; reports whether it learned the peer's extended features.
// Once the channel is open each side sends --bytes bytes in SDUs of --sdu bytes as fast as the
// channel's congestion allows, and checks the --peer-bytes it receives byte by byte (each direction
// has its own pattern, so an echoed or misrouted byte shows). The server ends the exchange with a
// 1-byte SDU once it has sent its bytes and holds the client's. Then --disconnect names the side
// that closes the channel (client: once the end mark arrived; server: right after sending it; none:
// neither, for tests that take the link away), and both wait for the channel and the link to go.
// With --stall-limit-ms the transfer gives up once nothing has moved either way for that long, and
// this side closes the channel whatever --disconnect says: a peer that vanished without its
// controller telling (btvirt) leaves the stack to find out through its own time-outs. With
// --stall-armed-by FILE that clock starts only once FILE exists: a test that takes the peer away
// creates it then, so a pause of a busy machine before cannot look like the peer's loss.
// --chnl-disc-tout S, --link-idle-tout S and --link-disc-tout S (seconds; the stack's own by
// default) shorten how long the stack waits for an unanswered channel disconnection, before an
// idle link goes, and for an unanswered link disconnection.
//
// Channel modes: --mode basic|ertm|stream (basic) is the preferred one, --allowed N the mask of
// allowed modes (1 basic, 8 ERTM, 0x10 streaming; the preferred one with basic by default), --win N
// (10), --max-tx N (3), --mps N (0: the stack's default), --fcs 0|1 (not asked), --pool N (GKI pool
// of the SDUs both ways; 0xFF: the stack's choice), --fcr-pool N (of the frames; --pool's by default).
// Options: --psm N (0x1001) --mtu N --sdu N (1500) --bytes N (0) --peer-bytes N (0)
//          --disconnect client|server|none (client) --scan 0|1 (1) --start-ms N
//          --transfer-limit-ms N (600 s virtual on the hub, 180 s real) --stall-limit-ms N (none)
//          --self-describing 0|1 (0: each SDU carries its stream offset in its first 8 bytes, so a
//          receiver that loses SDUs still checks the ones it gets)
//          --send-after-peer-data 0|1 (0): this side starts sending only once the other side's first
//          SDU arrived, for a peer host that can take data only some time after its channel opened
// Results: registered_psm, open, open_ms, peer_mtu, lcid, mode, tx_mps, peer_features_known (client),
//          connect_result (client, when the channel did not open); sent, refused, rx_bytes, sdus,
//          largest_sdu, bad_sdus, done_marks, congestion_events, starved_events (writes that waited
//          for a free buffer), stalled, transfer_ms,
//          transfer_real_us, transfer_cpu_ms; disconnect_req_ms (when this side closed),
//          disconnect_result (its confirmation's result), closed, closed_by_peer, closed_ms,
//          sdus_total; disconnect_req_ticks and closed_ticks: the same moments on the stack's own
//          clock (GKI ticks of 10 ms), which its timers run on whatever the load.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>

#include "gki/gki.h"
#include "os/process.h"
#include "stack/btm/btm_sec.h"
#include "stack/btu/hcimsgs.h"
#include "stack/l2cap/l2c_api.h"
#include "stack/l2cap/l2c_int.h"
#include "tests/support/node/node.h"

namespace {

constexpr UINT8 kPageScanOnly = 0x02;
constexpr uint32_t kHubTransferLimitMs = 600000;
constexpr uint32_t kRealTransferLimitMs = 180000;  // ends a hang on a busy machine

// Service id of the test channel in the security manager.
constexpr UINT8 kServiceId = 50;

struct Options {
  bool server = false;
  UINT16 psm = 0x1001;
  UINT16 mtu = L2CAP_MTU_SIZE;
  UINT16 sdu = 1500;
  long long bytes = 0;
  long long peer_bytes = 0;
  std::string disconnect = "client";
  UINT16 sec_level = BTM_SEC_NONE;  // the service's security in the security manager
  bool confirm = false;              // a user who accepts every numeric comparison
  L2C_ERTM_INFO ertm{L2CAP_FCR_BASIC_MODE, L2CAP_FCR_CHAN_OPT_BASIC, 0xFF, 0xFF, 0xFF, 0xFF};
  L2C_FCR_OPTS fcr{};
  int fcs = -1;  // -1: no FCS option
  bool self_describing = false;  // each SDU starts with its stream offset (for lossy modes)
  bool send_after_peer_data = false;
  std::string stall_armed_by;
};

// Written by the callbacks through Node::Signal, read by the script inside Node::Wait.
struct State {
  UINT16 lcid = 0;
  int connect_result = -1;
  bool cfg_ind = false;
  int cfg_cfm_result = -1;
  int peer_mtu = -1;
  uint64_t open_ms = 0;
  bool closed = false;
  int closed_by_peer = -1;
  uint64_t closed_ms = 0;
  UINT32 closed_ticks = 0;
  int disconnect_result = -1;
  long long sent = 0;
  int refused = 0;
  int congestion_events = 0;
  int starved_events = 0;
  long long rx_bytes = 0;
  int sdus = 0;
  int bad_sdus = 0;
  int largest_sdu = 0;
  int done_marks = 0;

  bool open() const { return cfg_ind && cfg_cfm_result == L2CAP_CFG_OK; }
};

Options g_opt;
State g_st;

void Signal(const std::function<void()>& change) { node::Current().Signal(change); }

// A self-describing SDU's first bytes: its offset in the stream, little-endian.
constexpr int kOffsetBytes = 8;

UINT8 PatternByte(bool from_server, long long offset) {
  return static_cast<UINT8>(from_server ? (offset * 13 + 5) : (offset * 7 + 3));
}

BT_HDR* MakeSdu(UINT16 len, long long stream_offset) {
  // An SDU larger than the public pools hold comes from the channel's own user pool (--pool), as
  // a layer that configures a large MTU takes its buffers: GKI_getbuf reaches public pools only.
  const UINT16 size = static_cast<UINT16>(BT_HDR_SIZE + L2CAP_MIN_OFFSET + len);
  const UINT8 pool = g_opt.ertm.user_tx_pool_id;
  const bool from_pool = pool < GKI_NUM_TOTAL_BUF_POOLS && size > GKI_BUF3_SIZE && size <= GKI_get_pool_bufsize(pool);
  auto* p_buf = static_cast<BT_HDR*>(from_pool ? GKI_getpoolbuf(pool) : GKI_getbuf(size));
  if (p_buf == nullptr) return nullptr;
  p_buf->event = 0;
  p_buf->offset = L2CAP_MIN_OFFSET;
  p_buf->len = len;
  p_buf->layer_specific = 0;
  UINT8* p = reinterpret_cast<UINT8*>(p_buf + 1) + p_buf->offset;
  for (UINT16 i = 0; i < len; ++i) p[i] = PatternByte(g_opt.server, stream_offset + i);
  if (g_opt.self_describing && len >= kOffsetBytes) {
    for (int i = 0; i < kOffsetBytes; ++i) p[i] = static_cast<UINT8>(stream_offset >> (8 * i));
  }
  return p_buf;
}

// The sender's own counters. The sender runs with the stack lock held, from the script to start and
// from the congestion callback (BTU task) each time the channel drains, so the channel is refilled
// at once; the lock keeps the two apart.
struct Sender {
  long long sent = 0;
  bool congested = false;
  // No buffer was free: the pool is held by frames the peer has not acknowledged yet, so the
  // sender waits for the channel's transmit-complete report (frames freed) instead of failing.
  bool starved = false;
  int starved_events = 0;
  int refused = 0;
};
Sender g_tx;

// Writes SDUs until the channel reports congestion, no buffer is free or every byte is out, then
// tells the script.
void Pump(UINT16 lcid) {
  g_tx.starved = false;
  while (g_tx.sent < g_opt.bytes && !g_tx.congested && g_tx.refused == 0) {
    const UINT16 len = static_cast<UINT16>(std::min<long long>(g_opt.sdu, g_opt.bytes - g_tx.sent));
    BT_HDR* p_buf = MakeSdu(len, g_tx.sent);
    if (p_buf == nullptr) {
      g_tx.starved = true;
      g_tx.starved_events += 1;
      break;
    }
    const UINT8 r = L2CA_DataWrite(lcid, p_buf);
    if (r == L2CAP_DW_FAILED) {
      g_tx.refused += 1;
    } else {
      g_tx.sent += len;
      g_tx.congested = r == L2CAP_DW_CONGESTED;
    }
  }
  const Sender tx = g_tx;
  Signal([&] {
    g_st.sent = tx.sent;
    g_st.refused = tx.refused;
    g_st.starved_events = tx.starved_events;
  });
}

void SendConfig(UINT16 lcid) {
  L2C_CFG_INFO cfg{};
  cfg.mtu_present = TRUE;
  cfg.mtu = g_opt.mtu;
  if (g_opt.ertm.preferred_mode != L2CAP_FCR_BASIC_MODE) {
    cfg.fcr_present = TRUE;
    cfg.fcr = g_opt.fcr;
  }
  if (g_opt.fcs >= 0) {
    cfg.fcs_present = TRUE;
    cfg.fcs = static_cast<UINT8>(g_opt.fcs);
  }
  L2CA_ConfigReq(lcid, &cfg);
}

// ----- Callbacks (BTU task) ----------------------------------------------------------------------------

void MarkOpenIfBoth() {
  if (g_st.open() && g_st.open_ms == 0) g_st.open_ms = node::Current().NowMs();
}

void OnConnectInd(const BD_ADDR bd_addr, UINT16 lcid, UINT16, UINT8 id) {
  Signal([&] { g_st.lcid = lcid; });
  L2CA_ErtmConnectRsp(bd_addr, id, lcid, L2CAP_CONN_OK, 0, &g_opt.ertm);
  SendConfig(lcid);
}

void OnConnectCfm(UINT16 lcid, UINT16 result) {
  Signal([&] { g_st.connect_result = result; });
  if (result == L2CAP_CONN_OK) SendConfig(lcid);
}

void OnConfigInd(UINT16 lcid, L2C_CFG_INFO* p_cfg) {
  const int mtu = p_cfg->mtu_present ? p_cfg->mtu : L2CAP_DEFAULT_MTU;
  L2C_CFG_INFO rsp{};
  rsp.result = L2CAP_CFG_OK;
  rsp.flags = p_cfg->flags;
  L2CA_ConfigRsp(lcid, &rsp);
  Signal([&] {
    g_st.peer_mtu = mtu;
    g_st.cfg_ind = true;
    MarkOpenIfBoth();
  });
}

void OnConfigCfm(UINT16, L2C_CFG_INFO* p_cfg) {
  Signal([&] {
    g_st.cfg_cfm_result = p_cfg->result;
    MarkOpenIfBoth();
  });
}

void Closed(bool by_peer) {
  const uint64_t now = node::Current().NowMs();
  const UINT32 ticks = GKI_get_tick_count();
  Signal([&] {
    g_st.closed = true;
    g_st.closed_by_peer = by_peer ? 1 : 0;
    g_st.closed_ms = now;
    g_st.closed_ticks = ticks;
  });
}

void OnDisconnectInd(UINT16 lcid, BOOLEAN ack_needed) {
  if (ack_needed) L2CA_DisconnectRsp(lcid);
  Closed(true);
}

void OnDisconnectCfm(UINT16, UINT16 result) {
  Signal([&] { g_st.disconnect_result = result; });
  Closed(false);
}

void OnDataInd(UINT16, BT_HDR* p_buf) {
  const UINT8* p = reinterpret_cast<const UINT8*>(p_buf + 1) + p_buf->offset;
  const UINT16 len = p_buf->len;
  long long start = 0;
  Signal([&] { start = g_st.rx_bytes; });
  // Everything past the peer's whole stream is its end mark (with self-describing SDUs, anything
  // too short to say where it belongs).
  const bool mark = g_opt.self_describing ? len < kOffsetBytes : start >= g_opt.peer_bytes;
  bool intact = true;
  UINT16 from = 0;
  if (g_opt.self_describing && !mark) {
    start = 0;
    for (int i = 0; i < kOffsetBytes; ++i) start |= static_cast<long long>(p[i]) << (8 * i);
    from = kOffsetBytes;
    intact = start >= 0 && start + len <= g_opt.peer_bytes;
  }
  for (UINT16 i = from; i < len && intact && !mark; ++i) intact = p[i] == PatternByte(!g_opt.server, start + i);
  GKI_freebuf(p_buf);
  Signal([&] {
    if (mark) {
      g_st.done_marks += 1;
      return;
    }
    g_st.sdus += 1;
    if (!intact) g_st.bad_sdus += 1;
    g_st.largest_sdu = std::max<int>(g_st.largest_sdu, len);
    g_st.rx_bytes += len;
  });
}

void OnCongestion(UINT16 lcid, BOOLEAN congested) {
  g_tx.congested = congested != FALSE;
  if (congested) {
    Signal([] { g_st.congestion_events += 1; });
  } else {
    Pump(lcid);
  }
}

// Frames the peer acknowledged went back to their pool: a sender that found none free goes on.
void OnTxComplete(UINT16 lcid, UINT16) {
  if (g_tx.starved && !g_tx.congested) Pump(lcid);
}

const L2C_REG_CBACKS kServerCallbacks = {
    OnConnectInd,  OnConnectCfm, nullptr,   OnConfigInd,  OnConfigCfm, OnDisconnectInd,
    OnDisconnectCfm, nullptr,    OnDataInd, OnCongestion, OnTxComplete};
// An outgoing-only user registers without a connect indication (and is given a PSM of its own).
const L2C_REG_CBACKS kClientCallbacks = {
    nullptr,       OnConnectCfm, nullptr,   OnConfigInd,  OnConfigCfm, OnDisconnectInd,
    OnDisconnectCfm, nullptr,    OnDataInd, OnCongestion, OnTxComplete};

// ----- Script ------------------------------------------------------------------------------------------

void ReadOptions(node::Node& node, bool server) {
  g_opt.server = server;
  g_opt.psm = static_cast<UINT16>(node.Number("psm", g_opt.psm));
  g_opt.mtu = static_cast<UINT16>(node.Number("mtu", g_opt.mtu));
  g_opt.sdu = static_cast<UINT16>(node.Number("sdu", g_opt.sdu));
  g_opt.bytes = node.Number("bytes", 0);
  g_opt.peer_bytes = node.Number("peer-bytes", 0);
  g_opt.disconnect = node.Text("disconnect", "client");
  g_opt.sec_level = static_cast<UINT16>(node.Number("sec-level", BTM_SEC_NONE));
  g_opt.confirm = node.Number("confirm", 0) != 0;
  const std::string mode = node.Text("mode", "basic");
  const UINT8 preferred = mode == "ertm" ? L2CAP_FCR_ERTM_MODE : mode == "stream" ? L2CAP_FCR_STREAM_MODE : L2CAP_FCR_BASIC_MODE;
  const UINT8 preferred_bit = mode == "ertm" ? L2CAP_FCR_CHAN_OPT_ERTM : mode == "stream" ? L2CAP_FCR_CHAN_OPT_STREAM : 0;
  g_opt.ertm.preferred_mode = preferred;
  g_opt.ertm.allowed_modes = static_cast<UINT8>(node.Number("allowed", preferred_bit | L2CAP_FCR_CHAN_OPT_BASIC));
  const UINT8 pool = static_cast<UINT8>(node.Number("pool", 0xFF));
  const UINT8 fcr_pool = static_cast<UINT8>(node.Number("fcr-pool", pool));
  g_opt.ertm.user_rx_pool_id = g_opt.ertm.user_tx_pool_id = pool;
  g_opt.ertm.fcr_rx_pool_id = g_opt.ertm.fcr_tx_pool_id = fcr_pool;
  g_opt.fcr.mode = preferred;
  g_opt.fcr.tx_win_sz = static_cast<UINT8>(node.Number("win", 10));
  g_opt.fcr.max_transmit = static_cast<UINT8>(node.Number("max-tx", 3));
  g_opt.fcr.mps = static_cast<UINT16>(node.Number("mps", 0));
  g_opt.fcs = static_cast<int>(node.Number("fcs", -1));
  g_opt.self_describing = node.Number("self-describing", 0) != 0;
  g_opt.send_after_peer_data = node.Number("send-after-peer-data", 0) != 0;
  g_opt.stall_armed_by = node.Text("stall-armed-by", "");
  GkiStackLock lock;
  l2cb.chnl_disc_tout = static_cast<UINT32>(node.Number("chnl-disc-tout", l2cb.chnl_disc_tout));
  l2cb.idle_timeout = static_cast<UINT16>(node.Number("link-idle-tout", l2cb.idle_timeout));
  l2cb.link_disc_tout = static_cast<UINT32>(node.Number("link-disc-tout", l2cb.link_disc_tout));
}

// The application's side of Simple Pairing when --confirm is given: numbers are accepted.
UINT8 AcceptComparisons(UINT8 event, tBTM_SP_EVT_DATA* p_data) {
  if (event == BTM_SP_CFM_REQ_EVT) BTM_ConfirmReqReply(BTM_SUCCESS, p_data->cfm_req.bd_addr);
  return BTM_SUCCESS;
}

// Runs under the stack lock.
void RegisterSecurity(BOOLEAN is_originator) {
  BTM_SetSecurityLevel(is_originator, "L2CAP_TEST", kServiceId, g_opt.sec_level, g_opt.psm, 0, 0);
  if (!g_opt.confirm) return;
  tBTM_APPL_INFO app{};
  app.p_sp_callback = AcceptComparisons;
  BTM_SecRegister(&app);
}

bool AwaitOpen(node::Node& node) {
  State st;
  node.Wait([&] {
    st = g_st;
    return st.open() || st.closed || st.connect_result > 0;
  });
  node.Put("open", st.open() ? 1 : 0);
  node.Put("open_ms", static_cast<long long>(st.open_ms));
  node.Put("peer_mtu", st.peer_mtu);
  node.Put("lcid", st.lcid);
  if (st.open()) {
    GkiStackLock lock;
    node.Put("mode", L2CA_GetChnlFcrMode(st.lcid));
    const tL2C_CCB* p_ccb = l2cu_find_ccb_by_cid(nullptr, st.lcid);
    node.Put("tx_mps", p_ccb != nullptr ? p_ccb->tx_mps : 0);
  }
  if (!st.open()) node.Put("connect_result", st.connect_result);
  return st.open();
}

bool StallArmed() { return g_opt.stall_armed_by.empty() || std::filesystem::exists(g_opt.stall_armed_by); }

// Waits up to `limit_ms` for `done`. With a stall limit it gives up sooner, once neither direction
// has moved for `stall_ms` (`*stalled`) since the stall clock was armed.
bool AwaitTransfer(node::Node& node, const std::function<bool()>& done, uint32_t limit_ms, uint32_t stall_ms,
                   bool* stalled) {
  if (stall_ms == 0) return node.Wait(done, limit_ms);
  constexpr uint32_t kArmPollMs = 100;
  const uint64_t end = node.NowMs() + limit_ms;
  for (;;) {
    long long moved = 0;
    bool finished = false;
    node.Wait([&] {
      moved = g_st.sent + g_st.rx_bytes;
      finished = done();
      return true;
    });
    const uint64_t now = node.NowMs();
    if (finished || now >= end) return finished;
    if (!StallArmed()) {
      node.Wait(done, static_cast<uint32_t>(std::min<uint64_t>(kArmPollMs, end - now)));
      continue;
    }
    const uint32_t slice = static_cast<uint32_t>(std::min<uint64_t>(stall_ms, end - now));
    if (node.Wait([&] { return done() || g_st.sent + g_st.rx_bytes != moved; }, slice)) continue;
    *stalled = slice == stall_ms;
    if (*stalled || node.NowMs() >= end) return false;
  }
}

long long CpuMs() { return static_cast<long long>(os::ProcessCpuMs()); }

// Returns true when the transfer stalled.
bool Transfer(node::Node& node) {
  const uint64_t t0 = node.NowMs();
  const auto real0 = std::chrono::steady_clock::now();
  const long long cpu0 = CpuMs();
  UINT16 lcid = 0;
  node.Wait([&] {
    lcid = g_st.lcid;
    return true;
  });
  const uint32_t limit = static_cast<uint32_t>(
      node.Number("transfer-limit-ms", node.on_hub() ? kHubTransferLimitMs : kRealTransferLimitMs));
  if (g_opt.send_after_peer_data && g_opt.peer_bytes > 0) {
    node.Wait([] { return g_st.rx_bytes > 0 || g_st.closed; }, limit);
  }
  {
    GkiStackLock lock;
    Pump(lcid);
  }
  const uint32_t stall_limit = static_cast<uint32_t>(node.Number("stall-limit-ms", 0));
  bool stalled = false;
  if (g_opt.server) {
    const bool all = AwaitTransfer(
        node,
        [] { return (g_st.rx_bytes >= g_opt.peer_bytes && g_st.sent >= g_opt.bytes) || g_st.closed || g_st.refused > 0; },
        limit, stall_limit, &stalled);
    bool closed = true;
    node.Wait([&] {
      closed = g_st.closed || g_st.refused > 0;
      return true;
    });
    if (all && !closed) {
      GkiStackLock lock;
      BT_HDR* p_mark = MakeSdu(1, 0);
      node.Put("mark_write", p_mark ? L2CA_DataWrite(lcid, p_mark) : -1);
    }
  } else {
    AwaitTransfer(node, [] { return g_st.done_marks > 0 || g_st.closed || g_st.refused > 0; }, limit, stall_limit,
                  &stalled);
  }
  State st;
  node.Wait([&] {
    st = g_st;
    return true;
  });
  node.Put("transfer_ms", static_cast<long long>(node.NowMs() - t0));
  node.Put("transfer_real_us",
           std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - real0).count());
  node.Put("transfer_cpu_ms", CpuMs() - cpu0);
  node.Put("sent", st.sent);
  node.Put("refused", st.refused);
  node.Put("rx_bytes", st.rx_bytes);
  node.Put("sdus", st.sdus);
  node.Put("largest_sdu", st.largest_sdu);
  node.Put("bad_sdus", st.bad_sdus);
  node.Put("done_marks", st.done_marks);
  node.Put("congestion_events", st.congestion_events);
  node.Put("starved_events", st.starved_events);
  node.Put("stalled", stalled ? 1 : 0);
  return stalled;
}

void Close(node::Node& node, bool stalled) {
  if (stalled || g_opt.disconnect == (g_opt.server ? "server" : "client")) {
    node.Put("disconnect_req_ms", static_cast<long long>(node.NowMs()));
    GkiStackLock lock;
    node.Put("disconnect_req_ticks", GKI_get_tick_count());
    L2CA_DisconnectReq(g_st.lcid);
  }
  // A peer that no longer answers leaves the request to its time-out.
  UINT32 chnl_disc_tout = 0, link_tout = 0;
  {
    GkiStackLock lock;
    chnl_disc_tout = l2cb.chnl_disc_tout;
    link_tout = l2cb.idle_timeout + l2cb.link_disc_tout;
  }
  node.Wait([] { return g_st.closed; }, chnl_disc_tout * 1000 + node.step_limit_ms());
  State st;
  node.Wait([&] {
    st = g_st;
    return true;
  });
  node.Put("closed", st.closed ? 1 : 0);
  node.Put("closed_by_peer", st.closed_by_peer);
  node.Put("closed_ms", static_cast<long long>(st.closed_ms));
  node.Put("closed_ticks", st.closed_ticks);
  node.Put("disconnect_result", st.disconnect_result);
  node.Put("sdus_total", st.sdus);
  // The link outlives its last channel by the idle time-out (or goes by supervision time-out); when
  // the controller does not complete the disconnection, L2CAP gives it up after its own time-out.
  // The node reports it at the end.
  node.Wait([&] { return node.links().downs > 0; }, link_tout * 1000 + node.step_limit_ms());
}

int RunServer(node::Node& node) {
  ReadOptions(node, true);
  {
    GkiStackLock lock;
    if (node.Number("scan", 1) != 0) btsnd_hcic_write_scan_enable(kPageScanOnly);
    // The security manager wants a record of the channel's service, even one that asks for nothing.
    RegisterSecurity(FALSE);
    node.Put("registered_psm", L2CA_Register(g_opt.psm, &kServerCallbacks));
  }
  if (!AwaitOpen(node)) return 0;
  Close(node, Transfer(node));
  return 0;
}

int RunClient(node::Node& node) {
  ReadOptions(node, false);
  BD_ADDR peer = {};
  if (!node.Peer(peer)) return 2;
  node.SleepUntil(static_cast<uint64_t>(node.Number("start-ms", node.on_hub() ? 1000 : 0)));
  UINT16 lcid;
  {
    GkiStackLock lock;
    RegisterSecurity(TRUE);
    const UINT16 local_psm = L2CA_Register(g_opt.psm, &kClientCallbacks);
    node.Put("registered_psm", local_psm);
    lcid = L2CA_ErtmConnectReq(local_psm, peer, &g_opt.ertm);
  }
  Signal([&] { g_st.lcid = lcid; });
  node.Put("connect_req_lcid", lcid);
  if (lcid == 0 || !AwaitOpen(node)) return 0;
  {
    UINT32 features = 0;
    UINT8 fixed_channels[16] = {};  // room for the whole fixed-channel mask
    GkiStackLock lock;
    node.Put("peer_features_known", L2CA_GetPeerFeatures(peer, &features, fixed_channels) ? 1 : 0);
  }
  Close(node, Transfer(node));
  return 0;
}

const node::Role kServer("l2cap-server", RunServer,
                         "page scan, PSM, channel; --bytes/--peer-bytes/--sdu/--mtu/--psm/--disconnect/--scan/--sec-level/--confirm");
const node::Role kClient("l2cap-client", RunClient,
                         "channel to --peer; --bytes/--peer-bytes/--sdu/--mtu/--psm/--disconnect/--start-ms/--sec-level/--confirm");

}  // namespace
