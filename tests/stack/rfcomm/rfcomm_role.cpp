// RFCOMM roles of the stack node: a serial-port server and a client that connects to it, each
// sending a stream through its port and checking the one it receives byte by byte.
//
//   rfcomm-server  page scan on, SCN --scn listening (UUID --uuid), with --sdp 1 a serial-port
//                  record for it (DUN_AddRecord); once the client closed the port, reports whether
//                  the server listens again under the same handle, mask and callback, then waits
//                  for the link to go.
//   rfcomm-client  at --start-ms (1 s) opens --scn on --peer (with --find 1 the channel DUN_FindService
//                  finds for --uuid); once both streams are whole, closes with RFCOMM_RemoveConnection
//                  and waits for the link to go.
//
// Options: --scn N (1) --uuid N (0x1101) --mtu N (0) --bytes N (0) --peer-bytes N (0)
//          --open-limit-ms N (four steps): how long a port may take to open
//          --reader fast|slow|callback (fast): reads everything at each RXCHAR, reads --slow-bytes
//          (700) every --slow-ms (20) from the script, or takes the data in a data callback.
//          --reconfigure-mtu N (0): once a quarter of both streams crossed, configures the
//          multiplexer's L2CAP channel again with MTU N (reconfigure_result).
// Results: handle, open (1 when the management callback said 0), open_ms, connected_events,
//          mgmt_codes (every code, comma-separated), dlci, mtu, peer_mtu, sent, rx_bytes,
//          bad_bytes, stalled, transfer_ms, transfer_real_us, transfer_cpu_ms; closed_code; server:
//          relisten (1 when back listening as before); client with --find: found, found_scn.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "gki/gki.h"
#include "os/process.h"
#include "stack/btm/btm_sec.h"
#include "stack/btu/hcimsgs.h"
#include "stack/l2cap/l2c_int.h"
#include "stack/rfcomm/dun_api.h"
#include "stack/rfcomm/port_api.h"
#include "stack/rfcomm/rfc_int.h"
#include "tests/support/node/node.h"

namespace {

constexpr UINT8 kPageScanOnly = 0x02;
constexpr UINT8 kServiceId = 40;
constexpr UINT32 kEventMask = PORT_EV_RXCHAR | PORT_EV_TXEMPTY | PORT_EV_CONNECTED | PORT_EV_FC | PORT_EV_FCS |
                              PORT_EV_TXCHAR | PORT_EV_CONNECT_ERR;
constexpr uint32_t kTransferLimitMs = 300000;
constexpr uint32_t kStallMs = 20000;  // no byte either way for this long: the transfer stalled
const BD_ADDR kAnyAddr = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

struct Options {
  bool server = false;
  UINT8 scn = 1;
  UINT16 uuid = 0x1101;
  UINT16 mtu = 0;
  long long bytes = 0;
  long long peer_bytes = 0;
  std::string reader = "fast";
  UINT16 slow_bytes = 700;
  uint32_t slow_ms = 20;
  UINT16 reconfigure_mtu = 0;
};

struct State {
  UINT16 handle = 0;
  bool open = false;
  uint64_t open_ms = 0;
  int connected_events = 0;
  std::string mgmt_codes;
  int closed_code = -1;
  long long sent = 0;
  long long rx_bytes = 0;
  long long bad_bytes = 0;
};

Options g_opt;
State g_st;
long long g_sent = 0;  // stack side (BTU task or script under the stack lock)
UINT16 g_handle = 0;   // the port carrying the streams, stack side

void Signal(const std::function<void()>& change) { node::Current().Signal(change); }

// Each direction has its own pattern; the high part makes a repeated or lost chunk of any
// power-of-two size show.
UINT8 PatternByte(bool from_server, long long offset) {
  return static_cast<UINT8>((from_server ? (offset * 13 + 5) : (offset * 7 + 3)) + (offset >> 8));
}

// Checks received bytes against the peer's pattern; runs on the stack side.
void Received(const UINT8* p, UINT16 len) {
  long long start = 0;
  Signal([&] { start = g_st.rx_bytes; });
  long long bad = 0;
  for (UINT16 i = 0; i < len; ++i)
    if (p[i] != PatternByte(!g_opt.server, start + i)) ++bad;
  Signal([&] {
    g_st.rx_bytes += len;
    g_st.bad_bytes += bad;
  });
}

// Writes until the port takes no more or the stream is out; under the stack lock or in the BTU task.
// PORT_WriteData reports its events before it returns, and an event may ask for more: that request
// only marks the running loop to go on, or the same bytes would go twice.
bool g_pumping = false;
bool g_pump_again = false;
void Pump() {
  if (g_handle == 0) return;
  if (g_pumping) {
    g_pump_again = true;
    return;
  }
  g_pumping = true;
  UINT8 chunk[4096];  // more than a frame: PORT_WriteData cuts full frames
  do {
    g_pump_again = false;
    while (g_sent < g_opt.bytes) {
      const UINT16 n = static_cast<UINT16>(std::min<long long>(sizeof(chunk), g_opt.bytes - g_sent));
      for (UINT16 i = 0; i < n; ++i) chunk[i] = PatternByte(g_opt.server, g_sent + i);
      UINT16 written = 0;
      const int r = PORT_WriteData(g_handle, reinterpret_cast<const char*>(chunk), n, &written);
      g_sent += written;
      if (r != PORT_SUCCESS || written < n) break;
    }
  } while (g_pump_again && g_sent < g_opt.bytes);
  g_pumping = false;
  const long long sent = g_sent;
  Signal([sent] { g_st.sent = sent; });
}

void ReadAll(UINT16 handle) {
  char buf[2048];
  for (;;) {
    UINT16 len = 0;
    if (PORT_ReadData(handle, buf, sizeof(buf), &len) != PORT_SUCCESS || len == 0) return;
    Received(reinterpret_cast<const UINT8*>(buf), len);
  }
}

// ----- Callbacks (BTU task) ----------------------------------------------------------------------

void OnEvent(UINT32 events, UINT16 handle) {
  if (events & PORT_EV_CONNECTED) Signal([] { ++g_st.connected_events; });
  if ((events & PORT_EV_RXCHAR) && g_opt.reader == "fast") ReadAll(handle);
  if (events & (PORT_EV_TXEMPTY | PORT_EV_FCS | PORT_EV_TXCHAR)) Pump();
}

int OnData(UINT16, void* p_data, UINT16 len) {
  Received(static_cast<const UINT8*>(p_data), len);
  return 0;
}

void OnMgmt(UINT32 code, UINT16 handle) {
  const uint64_t now = node::Current().NowMs();
  Signal([=] {
    if (!g_st.mgmt_codes.empty()) g_st.mgmt_codes += ",";
    g_st.mgmt_codes += std::to_string(code);
    if (code == PORT_SUCCESS && !g_st.open) {
      g_st.open = true;
      g_st.open_ms = now;
      g_st.handle = handle;
    } else if (code != PORT_SUCCESS) {
      g_st.closed_code = static_cast<int>(code);
    }
  });
  if (code != PORT_SUCCESS) return;
  g_handle = handle;
  PORT_SetEventCallback(handle, OnEvent);
  PORT_SetEventMask(handle, kEventMask);
  if (g_opt.reader == "callback") PORT_SetDataCallback(handle, OnData);
}

// ----- Script ------------------------------------------------------------------------------------

void ReadOptions(node::Node& node, bool server) {
  g_opt.server = server;
  g_opt.scn = static_cast<UINT8>(node.Number("scn", 1));
  g_opt.uuid = static_cast<UINT16>(node.Number("uuid", 0x1101));
  g_opt.mtu = static_cast<UINT16>(node.Number("mtu", 0));
  g_opt.bytes = node.Number("bytes", 0);
  g_opt.peer_bytes = node.Number("peer-bytes", 0);
  g_opt.reader = node.Text("reader", "fast");
  g_opt.slow_bytes = static_cast<UINT16>(node.Number("slow-bytes", 700));
  g_opt.slow_ms = static_cast<uint32_t>(node.Number("slow-ms", 20));
  g_opt.reconfigure_mtu = static_cast<UINT16>(node.Number("reconfigure-mtu", 0));
}

// The server port (under the stack lock); its handle.
UINT16 Listen(node::Node& node) {
  BTM_SetSecurityLevel(FALSE, "SPP", kServiceId, BTM_SEC_NONE, BT_PSM_RFCOMM, 3, g_opt.scn);
  UINT16 handle = 0;
  const int r = RFCOMM_CreateConnection(g_opt.uuid, g_opt.scn, TRUE, g_opt.mtu, kAnyAddr, &handle, OnMgmt);
  node.Put("listen_result", r);
  // Set before a peer comes: the server keeps both when it listens again.
  PORT_SetEventCallback(handle, OnEvent);
  PORT_SetEventMask(handle, kEventMask);
  return handle;
}

UINT16 Connect(node::Node& node, const BD_ADDR peer) {
  BTM_SetSecurityLevel(TRUE, "SPP", kServiceId, BTM_SEC_NONE, BT_PSM_RFCOMM, 3, g_opt.scn);
  UINT16 handle = 0;
  const int r = RFCOMM_CreateConnection(g_opt.uuid, g_opt.scn, FALSE, g_opt.mtu, peer, &handle, OnMgmt);
  node.Put("connect_result", r);
  PORT_SetEventCallback(handle, OnEvent);
  PORT_SetEventMask(handle, kEventMask);
  return handle;
}

bool AwaitOpen(node::Node& node) {
  State st;
  node.Wait([&] {
    st = g_st;
    return st.open || st.closed_code >= 0;
  }, static_cast<uint32_t>(node.Number("open-limit-ms", 4 * node.step_limit_ms())));
  node.Put("open", st.open ? 1 : 0);
  node.Put("open_ms", static_cast<long long>(st.open_ms));
  if (st.open) {
    GkiStackLock lock;
    const tPORT& p = rfc_cb.port[st.handle - 1];
    node.Put("dlci", p.dlci);
    node.Put("mtu", p.mtu);
    node.Put("peer_mtu", p.peer_mtu);
  }
  return st.open;
}

// Both streams, with the reader the options name. Returns true when they are whole.
long long CpuMs() { return static_cast<long long>(os::ProcessCpuMs()); }

bool Transfer(node::Node& node) {
  const uint64_t t0 = node.NowMs();
  const auto real0 = std::chrono::steady_clock::now();
  const long long cpu0 = CpuMs();
  {
    GkiStackLock lock;
    Pump();
  }
  auto done = [] { return g_st.sent >= g_opt.bytes && g_st.rx_bytes >= g_opt.peer_bytes; };
  bool stalled = false;
  bool whole = false;
  bool reconfigured = false;
  long long moved = -1;
  uint64_t last_move = node.NowMs();
  while (!whole && !stalled && node.NowMs() - t0 < kTransferLimitMs) {
    if (g_opt.reader == "slow") {
      node.Sleep(g_opt.slow_ms);
      GkiStackLock lock;
      char buf[4096];
      UINT16 len = 0;
      if (PORT_ReadData(g_handle, buf, std::min<UINT16>(g_opt.slow_bytes, sizeof(buf)), &len) == PORT_SUCCESS &&
          len > 0)
        Received(reinterpret_cast<const UINT8*>(buf), len);
    } else {
      node.Wait([&] { return done() || g_st.sent + g_st.rx_bytes != moved || g_st.closed_code >= 0; }, 1000);
    }
    long long now_moved = 0;
    bool closed = false;
    node.Wait([&] {
      whole = done();
      now_moved = g_st.sent + g_st.rx_bytes;
      closed = g_st.closed_code >= 0;
      return true;
    });
    if (closed) break;
    // Once a quarter of both streams crossed, the multiplexer's channel is configured again as a
    // peer may do at any time.
    if (g_opt.reconfigure_mtu != 0 && !reconfigured && now_moved * 4 >= g_opt.bytes + g_opt.peer_bytes) {
      reconfigured = true;
      GkiStackLock lock;
      L2C_CFG_INFO cfg{};
      cfg.mtu_present = TRUE;
      cfg.mtu = g_opt.reconfigure_mtu;
      node.Put("reconfigure_result", L2CA_ConfigReq(rfc_cb.port[g_handle - 1].rfc.p_mcb->lcid, &cfg));
    }
    if (now_moved != moved) {
      moved = now_moved;
      last_move = node.NowMs();
    }
    stalled = node.NowMs() - last_move > kStallMs;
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
  node.Put("rx_bytes", st.rx_bytes);
  node.Put("bad_bytes", st.bad_bytes);
  node.Put("stalled", stalled ? 1 : 0);
  return whole;
}

void AwaitLinkDown(node::Node& node) {
  node.Wait([&] { return node.links().downs > 0; },
            (L2CAP_LINK_INACTIVITY_TOUT + L2CAP_LINK_DISCONNECT_TOUT) * 1000 + 4 * node.step_limit_ms());
}

void PutEnd(node::Node& node) {
  State st;
  node.Wait([&] {
    st = g_st;
    return true;
  });
  node.Put("connected_events", st.connected_events);
  node.Put("mgmt_codes", st.mgmt_codes);
  node.Put("closed_code", st.closed_code);
}

int RunServer(node::Node& node) {
  ReadOptions(node, true);
  UINT16 handle;
  {
    GkiStackLock lock;
    btsnd_hcic_write_scan_enable(kPageScanOnly);
    handle = Listen(node);
    if (node.Number("sdp", 0) != 0)
      node.Put("record_result", DUN_AddRecord(g_opt.uuid, "Serial Port", g_opt.scn, 0, SDP_CreateRecord()));
  }
  node.Put("handle", handle);
  if (AwaitOpen(node)) {
    Transfer(node);
    node.Wait([] { return g_st.closed_code >= 0; }, 4 * node.step_limit_ms());
    GkiStackLock lock;
    const tPORT& p = rfc_cb.port[handle - 1];
    const bool relisten = p.in_use && p.state == PORT_STATE_OPENING && p.rfc.p_mcb == nullptr && p.is_server &&
                          p.ev_mask == kEventMask && p.p_callback == OnEvent && p.dlci == 2 * g_opt.scn &&
                          std::memcmp(p.bd_addr, kAnyAddr, BD_ADDR_LEN) == 0;
    node.Put("relisten", relisten ? 1 : 0);
  }
  PutEnd(node);
  AwaitLinkDown(node);
  {
    GkiStackLock lock;
    RFCOMM_RemoveServer(handle);
  }
  return 0;
}

// ----- Finding the channel -----------------------------------------------------------------------

struct FindState {
  int found = -1;  // -1 while the search runs
  int scn = 0;
};
FindState g_find;
std::vector<UINT64> g_db(4000 / 8);

void OnFound(BOOLEAN found, UINT8 scn, const char*, UINT16, UINT16) {
  Signal([=] {
    g_find.found = found ? 1 : 0;
    g_find.scn = scn;
  });
}

// DUN_FindService for --uuid on the peer; its channel becomes --scn.
bool Find(node::Node& node, const BD_ADDR peer) {
  BOOLEAN refused;
  {
    GkiStackLock lock;
    refused = DUN_FindService(g_opt.uuid, peer, reinterpret_cast<tSDP_DISCOVERY_DB*>(g_db.data()),
                              static_cast<UINT16>(g_db.size() * 8), OnFound);
  }
  node.Put("find_refused", refused ? 1 : 0);
  if (refused) return false;
  FindState st;
  node.Wait([&] {
    st = g_find;
    return st.found >= 0;
  }, 2 * node.step_limit_ms());
  node.Put("found", st.found);
  node.Put("found_scn", st.scn);
  if (st.found != 1) return false;
  g_opt.scn = static_cast<UINT8>(st.scn);
  return true;
}

int RunClient(node::Node& node) {
  ReadOptions(node, false);
  BD_ADDR peer = {};
  if (!node.Peer(peer)) return 2;
  node.SleepUntil(static_cast<uint64_t>(node.Number("start-ms", 1000)));
  if (node.Number("find", 0) != 0 && !Find(node, peer)) return 0;
  UINT16 handle;
  {
    GkiStackLock lock;
    handle = Connect(node, peer);
  }
  node.Put("handle", handle);
  if (AwaitOpen(node)) {
    // The second CONNECTED comes with the modem status exchange: wait for it before sending.
    node.Wait([] { return g_st.connected_events >= 2 || g_st.closed_code >= 0; });
    const bool whole = Transfer(node);
    // Nothing may wait in our transmit queue when the port closes.
    if (whole) {
      for (int i = 0; i < 100; ++i) {
        tPORT_STATUS status{};
        {
          GkiStackLock lock;
          if (PORT_GetQueueStatus(handle, &status) != PORT_SUCCESS || status.out_queue_size == 0) break;
        }
        node.Sleep(100);
      }
    }
    node.Put("close_ms", static_cast<long long>(node.NowMs()));
    {
      GkiStackLock lock;
      node.Put("remove_result", RFCOMM_RemoveConnection(handle));
    }
    node.Wait([] { return g_st.closed_code >= 0; });
  }
  PutEnd(node);
  AwaitLinkDown(node);
  return 0;
}

// ----- Both sides open at once ------------------------------------------------------------------

struct PeerState {
  std::string server_codes;
  std::string client_codes;
};
PeerState g_peer;

void AddCode(std::string* codes, UINT32 code) {
  if (!codes->empty()) *codes += ",";
  *codes += std::to_string(code);
}
void OnServerMgmt(UINT32 code, UINT16) { Signal([code] { AddCode(&g_peer.server_codes, code); }); }
void OnClientMgmt(UINT32 code, UINT16) { Signal([code] { AddCode(&g_peer.client_codes, code); }); }

// Listens on --scn and, with the link already up (--link-first 1 brings it up with a port of its
// own, opened and closed), opens a client port to --peer's --scn at --open-at-ms; once both of this side's ports are open for
// --hold-ms (1000), closes the client port and waits for the link to go.
int RunPeer(node::Node& node) {
  ReadOptions(node, false);
  BD_ADDR peer = {};
  if (!node.Peer(peer)) return 2;
  UINT16 server = 0;
  {
    GkiStackLock lock;
    btsnd_hcic_write_scan_enable(kPageScanOnly);
    BTM_SetSecurityLevel(FALSE, "SPP", kServiceId, BTM_SEC_NONE, BT_PSM_RFCOMM, 3, g_opt.scn);
    BTM_SetSecurityLevel(TRUE, "SPP", kServiceId, BTM_SEC_NONE, BT_PSM_RFCOMM, 3, g_opt.scn);
    node.Put("listen_result",
             RFCOMM_CreateConnection(g_opt.uuid, g_opt.scn, TRUE, 0, kAnyAddr, &server, OnServerMgmt));
  }
  node.SleepUntil(1000);
  UINT16 client = 0;
  if (node.Number("link-first", 0) != 0) {
    // A port opened and closed first leaves the link up, paired and encrypted: at the moment both
    // open, nothing stands before their L2CAP requests.
    {
      GkiStackLock lock;
      RFCOMM_CreateConnection(g_opt.uuid, g_opt.scn, FALSE, 0, peer, &client, OnClientMgmt);
    }
    node.Wait([] { return !g_peer.client_codes.empty(); });
    {
      GkiStackLock lock;
      RFCOMM_RemoveConnection(client);
    }
    node.Put("link_first", node.Wait([] { return g_peer.client_codes == "0,19"; }) ? 1 : 0);
  }
  node.SleepUntil(static_cast<uint64_t>(node.Number("open-at-ms", 3000)));
  node.Signal([] { g_peer = {}; });
  {
    GkiStackLock lock;
    node.Put("link_up_at_open", node.links().ups > 0 ? 1 : 0);
    node.Put("connect_result",
             RFCOMM_CreateConnection(g_opt.uuid, g_opt.scn, FALSE, 0, peer, &client, OnClientMgmt));
  }
  const bool both = node.Wait([] { return g_peer.server_codes == "0" && g_peer.client_codes == "0"; },
                              4 * node.step_limit_ms());
  node.Put("both_open", both ? 1 : 0);
  {
    GkiStackLock lock;
    node.Put("client_dlci", rfc_cb.port[client - 1].dlci);
    node.Put("server_dlci", rfc_cb.port[server - 1].dlci);
    const tRFC_MCB* p_mcb = rfc_cb.port[client - 1].rfc.p_mcb;
    node.Put("initiator", p_mcb != nullptr ? p_mcb->is_initiator : -1);
  }
  node.Sleep(static_cast<uint32_t>(node.Number("hold-ms", 1000)));
  {
    GkiStackLock lock;
    RFCOMM_RemoveConnection(client);
  }
  node.Wait([&] { return node.links().downs > 0; },
            (L2CAP_LINK_INACTIVITY_TOUT + L2CAP_LINK_DISCONNECT_TOUT) * 1000 + 4 * node.step_limit_ms());
  PeerState st;
  node.Wait([&] {
    st = g_peer;
    return true;
  });
  node.Put("server_codes", st.server_codes);
  node.Put("client_codes", st.client_codes);
  {
    GkiStackLock lock;
    node.Put("server_listening", rfc_cb.port[server - 1].state == PORT_STATE_OPENING ? 1 : 0);
    RFCOMM_RemoveServer(server);
  }
  return 0;
}

const node::Role kPeer("rfcomm-peer", RunPeer,
                       "listens on --scn and opens --peer's --scn at --open-at-ms; --link-first/--hold-ms");
const node::Role kServer("rfcomm-server", RunServer,
                         "serial port on --scn; --uuid/--mtu/--bytes/--peer-bytes/--reader/--sdp");
const node::Role kClient("rfcomm-client", RunClient,
                         "serial port to --peer's --scn; --uuid/--mtu/--bytes/--peer-bytes/--reader/--start-ms/--find");

}  // namespace
