// GAP roles of the stack node: a GAP connection between two hosts and a stream through it each way,
// with the same pattern, end mark and results as the L2CAP roles (l2cap_role.cpp), so that either
// side may be the L2CAP role of an independent host.
//
//   gap-server  connectable through GAP_SetConnectableMode, listens with GAP_ConnOpen on --psm;
//   gap-client  at --start-ms (1 s on the hub, at once on a real controller) opens a GAP
//               connection to --peer's --psm.
// Once open each side writes --bytes bytes with GAP_ConnWriteData in pieces of --sdu bytes while the
// connection is not congested, and reads what arrives with GAP_ConnReadData, checking the
// --peer-bytes it receives byte by byte. The server ends the exchange with 1 byte once it has sent
// its bytes and holds the client's; then --disconnect names the side that closes (GAP_ConnClose),
// and both wait for the connection and the link to go.
//
// Options: --psm N (0x1001) --mtu N (1691) --sdu N (1500) --bytes N (0) --peer-bytes N (0)
//          --disconnect client|server|none (client) --sec-level N (0) --start-ms N
//          --transfer-limit-ms N (600 s virtual on the hub, 180 s real)
//          --ertm 0|1 (0: basic mode; 1: enhanced retransmission only, window 10) --max-tx N (3)
//          --send-after-peer-data 0|1 (0): this side starts writing only once the other side's first
//          bytes arrived, for a peer host that can take data only some time after its channel opened
// Results: handle, open, open_ms, peer_mtu; sent, refused, rx_bytes, sdus, largest_sdu, bad_sdus,
//          done_marks, congestion_events, uncongestion_events, transfer_ms; closed,
//          closed_by_peer, closed_ms; open_result (when it did not open).
#include <algorithm>
#include <string>
#include <vector>

#include "gki/gki.h"
#include "stack/gap/gap_api.h"
#include "stack/l2cap/l2c_int.h"
#include "tests/support/node/node.h"

namespace {

constexpr uint32_t kHubTransferLimitMs = 600000;
constexpr uint32_t kRealTransferLimitMs = 180000;  // ends a hang on a busy machine
constexpr UINT8 kServiceId = 51;

struct Options {
  bool server = false;
  UINT16 psm = 0x1001;
  UINT16 mtu = L2CAP_MTU_SIZE;
  UINT16 sdu = 1500;
  long long bytes = 0;
  long long peer_bytes = 0;
  std::string disconnect = "client";
  UINT16 sec_level = 0;
  bool ertm = false;
  UINT8 max_tx = 3;
  bool send_after_peer_data = false;
};

// Written by the callbacks through Node::Signal, read by the script inside Node::Wait.
struct State {
  bool open = false;
  uint64_t open_ms = 0;
  bool closed = false;
  int closed_by_peer = -1;
  uint64_t closed_ms = 0;
  long long sent = 0;
  int refused = 0;
  int congestion_events = 0;
  int uncongestion_events = 0;
  long long rx_bytes = 0;
  int sdus = 0;
  int bad_sdus = 0;
  int largest_sdu = 0;
  int done_marks = 0;
};

Options g_opt;
State g_st;
UINT16 g_handle = GAP_INVALID_HANDLE;

// The sender's own counters; it runs under the stack lock (the script, or a GAP event in the BTU
// task), which keeps the two apart.
struct Sender {
  long long sent = 0;
  bool congested = false;
  int refused = 0;
};
Sender g_tx;

void Signal(const std::function<void()>& change) { node::Current().Signal(change); }

UINT8 PatternByte(bool from_server, long long offset) {
  return static_cast<UINT8>(from_server ? (offset * 13 + 5) : (offset * 7 + 3));
}

void Pump() {
  std::vector<UINT8> piece;
  while (g_tx.sent < g_opt.bytes && !g_tx.congested && g_tx.refused == 0) {
    const UINT16 len = static_cast<UINT16>(std::min<long long>(g_opt.sdu, g_opt.bytes - g_tx.sent));
    piece.resize(len);
    for (UINT16 i = 0; i < len; ++i) piece[i] = PatternByte(g_opt.server, g_tx.sent + i);
    UINT16 written = 0;
    const UINT16 rc = GAP_ConnWriteData(g_handle, piece.data(), len, &written);
    g_tx.sent += written;
    if (rc != GAP_SUCCESS || written != len) g_tx.refused += 1;
  }
  const Sender tx = g_tx;
  Signal([&] {
    g_st.sent = tx.sent;
    g_st.refused = tx.refused;
  });
}

// Everything that arrived, read in pieces; what lies past the peer's whole stream is its mark.
void ReadArrived(UINT16 handle) {
  UINT32 queued = 0;
  if (GAP_GetRxQueueCnt(handle, &queued) != GAP_SUCCESS || queued == 0) return;
  long long start = 0;
  Signal([&] { start = g_st.rx_bytes; });
  long long at = start;
  bool intact = true;
  int marks = 0;
  UINT8 piece[512];
  UINT16 n = 0;
  while (GAP_ConnReadData(handle, piece, sizeof(piece), &n) == GAP_SUCCESS && n > 0) {
    for (UINT16 i = 0; i < n; ++i, ++at) {
      if (at >= g_opt.peer_bytes) {
        marks += 1;
        continue;
      }
      intact = intact && piece[i] == PatternByte(!g_opt.server, at);
    }
  }
  const long long data = std::min(at, g_opt.peer_bytes) - std::min(start, g_opt.peer_bytes);
  Signal([&] {
    g_st.done_marks += marks;
    if (data == 0) return;
    g_st.sdus += 1;
    if (!intact) g_st.bad_sdus += 1;
    g_st.largest_sdu = std::max<int>(g_st.largest_sdu, static_cast<int>(data));
    g_st.rx_bytes += data;
  });
}

// ----- GAP events (BTU task) ---------------------------------------------------------------------

void OnGapEvent(UINT16 handle, UINT16 event) {
  const uint64_t now = node::Current().NowMs();
  switch (event) {
    case GAP_EVT_CONN_OPENED:
      Signal([&] {
        g_st.open = true;
        g_st.open_ms = now;
      });
      break;
    case GAP_EVT_CONN_CLOSED:
      Signal([&] {
        g_st.closed = true;
        g_st.closed_by_peer = 1;
        g_st.closed_ms = now;
      });
      break;
    case GAP_EVT_CONN_DATA_AVAIL:
      ReadArrived(handle);
      break;
    case GAP_EVT_CONN_CONGESTED:
      g_tx.congested = true;
      Signal([] { g_st.congestion_events += 1; });
      break;
    case GAP_EVT_CONN_UNCONGESTED:
      g_tx.congested = false;
      Signal([] { g_st.uncongestion_events += 1; });
      Pump();
      break;
    default:
      break;
  }
}

// ----- Script ------------------------------------------------------------------------------------

void ReadOptions(node::Node& node, bool server) {
  g_opt.server = server;
  g_opt.psm = static_cast<UINT16>(node.Number("psm", g_opt.psm));
  g_opt.mtu = static_cast<UINT16>(node.Number("mtu", g_opt.mtu));
  g_opt.sdu = static_cast<UINT16>(node.Number("sdu", g_opt.sdu));
  g_opt.bytes = node.Number("bytes", 0);
  g_opt.peer_bytes = node.Number("peer-bytes", 0);
  g_opt.disconnect = node.Text("disconnect", "client");
  g_opt.sec_level = static_cast<UINT16>(node.Number("sec-level", 0));
  g_opt.ertm = node.Number("ertm", 0) != 0;
  g_opt.send_after_peer_data = node.Number("send-after-peer-data", 0) != 0;
  g_opt.max_tx = static_cast<UINT8>(node.Number("max-tx", 3));
}

L2C_CFG_INFO OurConfig() {
  L2C_CFG_INFO cfg{};
  cfg.mtu_present = TRUE;
  cfg.mtu = g_opt.mtu;
  if (g_opt.ertm) {
    cfg.fcr_present = TRUE;
    cfg.fcr = {L2CAP_FCR_ERTM_MODE, 10, g_opt.max_tx, 0, 0, 0};
  }
  return cfg;
}

UINT8 ChannelModes() { return g_opt.ertm ? L2CAP_FCR_CHAN_OPT_ERTM : 0; }

bool AwaitOpen(node::Node& node) {
  State st;
  node.Wait([&] {
    st = g_st;
    return st.open || st.closed;
  });
  node.Put("open", st.open ? 1 : 0);
  node.Put("open_ms", static_cast<long long>(st.open_ms));
  GkiStackLock lock;
  node.Put("peer_mtu", GAP_ConnGetRemMtuSize(g_handle));
  node.Put("mode", L2CA_GetChnlFcrMode(GAP_ConnGetL2CAPCid(g_handle)));
  return st.open;
}

void Transfer(node::Node& node) {
  const uint64_t t0 = node.NowMs();
  const uint32_t limit = static_cast<uint32_t>(
      node.Number("transfer-limit-ms", node.on_hub() ? kHubTransferLimitMs : kRealTransferLimitMs));
  if (g_opt.send_after_peer_data && g_opt.peer_bytes > 0) {
    node.Wait([] { return g_st.rx_bytes > 0 || g_st.closed; }, limit);
  }
  {
    GkiStackLock lock;
    Pump();
  }
  if (g_opt.server) {
    const bool all = node.Wait(
        [] { return (g_st.rx_bytes >= g_opt.peer_bytes && g_st.sent >= g_opt.bytes) || g_st.closed || g_st.refused > 0; },
        limit);
    bool closed = true;
    node.Wait([&] {
      closed = g_st.closed || g_st.refused > 0;
      return true;
    });
    if (all && !closed) {
      GkiStackLock lock;
      const UINT8 mark = PatternByte(true, 0);
      UINT16 written = 0;
      node.Put("mark_write", GAP_ConnWriteData(g_handle, &mark, 1, &written));
    }
  } else {
    node.Wait([] { return g_st.done_marks > 0 || g_st.closed || g_st.refused > 0; }, limit);
  }
  State st;
  node.Wait([&] {
    st = g_st;
    return true;
  });
  node.Put("transfer_ms", static_cast<long long>(node.NowMs() - t0));
  node.Put("sent", st.sent);
  node.Put("refused", st.refused);
  node.Put("rx_bytes", st.rx_bytes);
  node.Put("sdus", st.sdus);
  node.Put("largest_sdu", st.largest_sdu);
  node.Put("bad_sdus", st.bad_sdus);
  node.Put("done_marks", st.done_marks);
  node.Put("congestion_events", st.congestion_events);
  node.Put("uncongestion_events", st.uncongestion_events);
}

void Close(node::Node& node) {
  bool closed = false;
  node.Wait([&] {
    closed = g_st.closed;
    return true;
  });
  if (!closed && g_opt.disconnect == (g_opt.server ? "server" : "client")) {
    UINT16 rc;
    {
      GkiStackLock lock;
      rc = GAP_ConnClose(g_handle);
    }
    node.Put("close_result", rc);
    const uint64_t now = node.NowMs();
    Signal([&] {
      g_st.closed = true;
      g_st.closed_by_peer = 0;
      g_st.closed_ms = now;
    });
  }
  node.Wait([] { return g_st.closed; }, L2CAP_CHNL_DISCONNECT_TOUT * 1000 + node.step_limit_ms());
  State st;
  node.Wait([&] {
    st = g_st;
    return true;
  });
  node.Put("closed", st.closed ? 1 : 0);
  node.Put("closed_by_peer", st.closed_by_peer);
  node.Put("closed_ms", static_cast<long long>(st.closed_ms));
  {
    // The peer's close released the record; our own close did too.
    GkiStackLock lock;
    node.Put("handle_after_close", GAP_ConnClose(g_handle));
  }
  node.Wait([&] { return node.links().downs > 0; },
            (L2CAP_LINK_INACTIVITY_TOUT + L2CAP_LINK_DISCONNECT_TOUT) * 1000 + node.step_limit_ms());
}

int RunServer(node::Node& node) {
  ReadOptions(node, true);
  {
    GkiStackLock lock;
    node.Put("connectable", GAP_SetConnectableMode(BTM_CONNECTABLE, 0, 0));
    const L2C_CFG_INFO cfg = OurConfig();
    g_handle = GAP_ConnOpen("GAP test server", kServiceId, TRUE, nullptr, g_opt.psm, &cfg, g_opt.sec_level,
                            ChannelModes(), OnGapEvent);
    node.Put("handle", g_handle);
  }
  if (g_handle == GAP_INVALID_HANDLE) return 1;
  if (!AwaitOpen(node)) return 0;
  Transfer(node);
  Close(node);
  return 0;
}

int RunClient(node::Node& node) {
  ReadOptions(node, false);
  BD_ADDR peer = {};
  if (!node.Peer(peer)) return 2;
  node.SleepUntil(static_cast<uint64_t>(node.Number("start-ms", node.on_hub() ? 1000 : 0)));
  {
    GkiStackLock lock;
    const L2C_CFG_INFO cfg = OurConfig();
    g_handle = GAP_ConnOpen("GAP test client", kServiceId, FALSE, peer, g_opt.psm, &cfg, g_opt.sec_level,
                            ChannelModes(), OnGapEvent);
    node.Put("handle", g_handle);
  }
  if (g_handle == GAP_INVALID_HANDLE) return 1;
  if (!AwaitOpen(node)) return 0;
  Transfer(node);
  Close(node);
  return 0;
}

const node::Role kServer("gap-server", RunServer,
                         "--psm N --mtu N --sdu N --bytes N --peer-bytes N --disconnect client|server|none --sec-level N");
const node::Role kClient("gap-client", RunClient,
                         "--peer ADDR --psm N --mtu N --sdu N --bytes N --peer-bytes N --disconnect ... --start-ms N");

}  // namespace
