// SPP roles of the stack node: a named serial-port server, a client that finds it (by inquiry or
// at an address) and exchanges a stream both ways, and a run of the library's refusals.
//
//   spp-server  SPP_Listen(--port p1, --service "Serial A"); once connected opens the port and
//               sends --bytes while checking what comes; after the client went, reports whether
//               the server listens again; then removes it (the last server: scans off).
//               With --record-scn N it registers, instead, a serial-port record naming channel N
//               and no port; with --plain 1 nothing but page and inquiry scan.
//   spp-client  SPP_Connect(--port c1, --peer or any address, --service) at --start-ms (1 s); on
//               a connection opens the port, sends --bytes, waits for --peer-bytes, then
//               SPP_Close and SPP_Remove. Without a connection it watches --watch-ms (5 s) of
//               status calls and removes the port.
//   spp-api     the refusals of the API on one stack.
//
// Results: statuses ("status:state" per call, comma-separated), status_ms (the times), open_status,
//          fc_type, sent, rx_bytes, bad_bytes, remove_result, relisten, inquiry (1 when an inquiry
//          ran), and the spp-api codes.
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "gki/gki.h"
#include "stack/btm/btm_inq.h"
#include "stack/btu/hcimsgs.h"
#include "stack/rfcomm/dun_api.h"
#include "stack/rfcomm/port_api.h"
#include "stack/rfcomm/spp_int.h"
#include "tests/support/node/node.h"

namespace {

constexpr UINT32 kEventMask = PORT_EV_RXCHAR | PORT_EV_TXEMPTY | PORT_EV_FCS;
constexpr uint32_t kTransferLimitMs = 120000;

struct State {
  std::string statuses;
  std::string status_ms;
  int connected = 0;
  int dropped = 0;
  long long sent = 0;
  long long rx_bytes = 0;
  long long bad_bytes = 0;
};
State g_st;
std::string g_port;
bool g_server = false;
long long g_bytes = 0;
long long g_sent = 0;  // stack side
UINT16 g_handle = 0;   // stack side

void Signal(const std::function<void()>& change) { node::Current().Signal(change); }

UINT8 PatternByte(bool from_server, long long offset) {
  return static_cast<UINT8>((from_server ? (offset * 13 + 5) : (offset * 7 + 3)) + (offset >> 8));
}

void OnStatus(const char* p_name, UINT16 status, UINT8 state, const BD_ADDR, UINT16) {
  const uint64_t now = node::Current().NowMs();
  const std::string name = p_name;
  Signal([=] {
    if (!g_st.statuses.empty()) {
      g_st.statuses += ",";
      g_st.status_ms += ",";
    }
    g_st.statuses += name + ":" + std::to_string(status) + ":" + std::to_string(state);
    g_st.status_ms += std::to_string(now);
    if (status == 0 && state == SPP_STATE_CONNECTED) ++g_st.connected;
    if (status == 0 && state == SPP_STATE_WAITING) ++g_st.dropped;
  });
}

// PORT_WriteData reports its events before it returns, and an event may ask for more: that
// request only marks the running loop to go on, or the same bytes would go twice.
bool g_pumping = false;
bool g_pump_again = false;
void Pump() {
  if (g_handle == 0) return;
  if (g_pumping) {
    g_pump_again = true;
    return;
  }
  g_pumping = true;
  UINT8 chunk[1024];
  do {
    g_pump_again = false;
    while (g_sent < g_bytes) {
      const UINT16 n = static_cast<UINT16>(std::min<long long>(sizeof(chunk), g_bytes - g_sent));
      for (UINT16 i = 0; i < n; ++i) chunk[i] = PatternByte(g_server, g_sent + i);
      UINT16 written = 0;
      const int r = PORT_WriteData(g_handle, reinterpret_cast<const char*>(chunk), n, &written);
      g_sent += written;
      if (r != PORT_SUCCESS || written < n) break;
    }
  } while (g_pump_again && g_sent < g_bytes);
  g_pumping = false;
  const long long sent = g_sent;
  Signal([sent] { g_st.sent = sent; });
}

void OnEvent(UINT32 events, UINT16 handle) {
  if (events & PORT_EV_RXCHAR) {
    char buf[1024];
    for (;;) {
      UINT16 len = 0;
      if (PORT_ReadData(handle, buf, sizeof(buf), &len) != PORT_SUCCESS || len == 0) break;
      long long start = 0;
      Signal([&] { start = g_st.rx_bytes; });
      long long bad = 0;
      for (UINT16 i = 0; i < len; ++i)
        if (static_cast<UINT8>(buf[i]) != PatternByte(!g_server, start + i)) ++bad;
      Signal([&] {
        g_st.rx_bytes += len;
        g_st.bad_bytes += bad;
      });
    }
  }
  if (events & (PORT_EV_TXEMPTY | PORT_EV_FCS)) Pump();
}

State Snapshot(node::Node& node) {
  State st;
  node.Wait([&] {
    st = g_st;
    return true;
  });
  return st;
}

void PutStatuses(node::Node& node) {
  const State st = Snapshot(node);
  node.Put("statuses", st.statuses);
  node.Put("status_ms", st.status_ms);
}

// Opens the connected port and moves both streams; true when both are whole.
bool Exchange(node::Node& node, long long peer_bytes) {
  {
    GkiStackLock lock;
    UINT16 status = 0xFFFF;
    g_handle = SPP_Open(g_port.c_str(), OnEvent, kEventMask, &status);
    node.Put("open_status", status);
    tPORT_STATE ps{};
    PORT_GetState(g_handle, &ps);
    node.Put("fc_type", ps.fc_type);
    Pump();
  }
  const bool whole = node.Wait([&] { return g_st.sent >= g_bytes && g_st.rx_bytes >= peer_bytes; }, kTransferLimitMs);
  const State st = Snapshot(node);
  node.Put("sent", st.sent);
  node.Put("rx_bytes", st.rx_bytes);
  node.Put("bad_bytes", st.bad_bytes);
  return whole;
}

void AwaitLinkDown(node::Node& node) {
  node.Wait([&] { return node.links().downs > 0; }, 8 * node.step_limit_ms());
}

int RunServer(node::Node& node) {
  g_server = true;
  g_port = node.Text("port", "p1");
  g_bytes = node.Number("bytes", 0);
  const std::string service = node.Text("service", "Serial A");
  const long long record_scn = node.Number("record-scn", 0);
  if (node.Number("plain", 0) != 0 || record_scn != 0) {
    {
      GkiStackLock lock;
      BTM_SetDiscoverability(BTM_GENERAL_DISCOVERABLE, 0, 0);
      BTM_SetConnectability(BTM_CONNECTABLE, 0, 0);
      if (record_scn != 0)
        DUN_AddRecord(UUID_SERVCLASS_SERIAL_PORT, service.c_str(), static_cast<UINT8>(record_scn), 0,
                      SDP_CreateRecord());
    }
    node.Sleep(static_cast<uint32_t>(node.Number("stay-ms", 8000)));
    return 0;
  }
  {
    GkiStackLock lock;
    node.Put("listen_result", SPP_Listen(g_port.c_str(), service.c_str(), 0, {0, 0}, OnStatus));
    node.Put("listen_again_result", SPP_Listen("p2", service.c_str(), 0, {0, 0}, OnStatus));
    tSPP_CONN_INFO info{};
    SPP_GetConnectionInfo(g_port.c_str(), &info);
    node.Put("scn", spp_cb.rec[0].scn);
  }
  if (node.Wait([] { return g_st.connected > 0; }, 6 * node.step_limit_ms())) {
    Exchange(node, node.Number("peer-bytes", 0));
    node.Wait([] { return g_st.dropped > 0; }, 4 * node.step_limit_ms());
    GkiStackLock lock;
    const tSPP_REC& r = spp_cb.rec[0];
    g_handle = 0;
    const bool relisten = r.in_use && r.state == SPP_STATE_WAITING && r.sub_state == SPP_SUB_LISTENING &&
                          !r.opened && r.p_event_cb == nullptr && r.bd_addr[0] == 0xFF;
    node.Put("relisten", relisten ? 1 : 0);
  }
  PutStatuses(node);
  AwaitLinkDown(node);
  {
    GkiStackLock lock;
    node.Put("remove_result", SPP_Remove(g_port.c_str()));
  }
  node.Sleep(500);
  return 0;
}

int RunClient(node::Node& node) {
  g_server = false;
  g_port = node.Text("port", "c1");
  g_bytes = node.Number("bytes", 0);
  BD_ADDR peer;
  std::memset(peer, 0xFF, BD_ADDR_LEN);
  if (node.Has("peer") && !node.Peer(peer)) return 2;
  const std::string service = node.Text("service", "Serial A");
  node.SleepUntil(static_cast<uint64_t>(node.Number("start-ms", 1000)));
  {
    GkiStackLock lock;
    node.Put("connect_result", SPP_Connect(g_port.c_str(), peer, service.c_str(), 0, {0, 0}, OnStatus));
    node.Put("inquiry", BTM_IsInquiryActive() != 0 ? 1 : 0);
  }
  if (node.Wait([] { return g_st.connected > 0; }, static_cast<uint32_t>(node.Number("watch-ms", 5000)) +
                                                      (node.Has("watch-ms") ? 0 : 6 * node.step_limit_ms()))) {
    Exchange(node, node.Number("peer-bytes", 0));
    node.Sleep(500);  // the last credits and frames settle
    {
      GkiStackLock lock;
      g_handle = 0;
      node.Put("remove_opened_result", SPP_Remove(g_port.c_str()));
      node.Put("close_result", SPP_Close(g_port.c_str()));
      node.Put("remove_result", SPP_Remove(g_port.c_str()));
    }
    node.Wait([] { return g_st.dropped > 0; });
  } else {
    GkiStackLock lock;
    node.Put("remove_result", SPP_Remove(g_port.c_str()));
  }
  PutStatuses(node);
  AwaitLinkDown(node);
  return 0;
}

// The refusals, each on a fresh name; the results as codes.
int RunApi(node::Node& node) {
  const BD_ADDR peer = {0xC0, 0xDE, 0x00, 0x00, 0x00, 0x77};
  {
    GkiStackLock lock;
    node.Put("connect_no_name_no_addr", SPP_Connect("x1", nullptr, "", 0, {0, 0}, OnStatus));
    node.Put("listen_level4", SPP_Listen("x2", "Serial X", 0, {4, 0}, OnStatus));
    node.Put("listen_no_service", SPP_Listen("x3", "", 0, {0, 0}, OnStatus));
    node.Put("listen_a", SPP_Listen("s1", "Serial A", 0, {0, 0}, OnStatus));
    node.Put("listen_same_service", SPP_Listen("s2", "Serial A", 0, {0, 0}, OnStatus));
    node.Put("listen_same_port", SPP_Listen("s1", "Serial B", 0, {0, 0}, OnStatus));
    node.Put("listen_b", SPP_Listen("s3", "Serial B", 0, {3, 0xFF}, OnStatus));
    node.Put("scan_after_listen", BTM_ReadDiscoverability(nullptr, nullptr));
    node.Put("connect_any", SPP_Connect("c1", nullptr, "Serial Z", 0, {0, 0}, OnStatus));
    node.Put("connect_second", SPP_Connect("c2", peer, "Serial Z", 0, {0, 0}, OnStatus));
    node.Put("sdp_handle_client", SPP_GetSDPServiceHandle("c1", nullptr));
    UINT16 status = 0xFFFF;
    const UINT16 handle = SPP_Open("s1", OnEvent, kEventMask, &status);
    node.Put("open_server", status);
    node.Put("open_server_handle_ok", handle != 0 ? 1 : 0);
    SPP_Open("s1", OnEvent, kEventMask, &status);
    node.Put("open_twice", status);
    SPP_Open("c1", OnEvent, kEventMask, &status);
    node.Put("open_client_early", status);
    node.Put("remove_opened", SPP_Remove("s1"));
    node.Put("close", SPP_Close("s1"));
    node.Put("close_again", SPP_Close("s1"));
    node.Put("remove_closed", SPP_Remove("s1"));
    node.Put("remove_unknown", SPP_Remove("nobody"));
    node.Put("close_client", SPP_Close("c1"));
    node.Put("remove_client", SPP_Remove("c1"));
    node.Put("inquiry_after_remove", BTM_IsInquiryActive() != 0 ? 1 : 0);
  }
  node.Sleep(500);
  {
    GkiStackLock lock;
    node.Put("remove_b", SPP_Remove("s3"));  // the last server: scans off
  }
  node.Sleep(500);
  {
    GkiStackLock lock;
    node.Put("scan_after_remove", BTM_ReadDiscoverability(nullptr, nullptr));
  }
  return 0;
}

const node::Role kServer("spp-server", RunServer, "--port/--service/--bytes/--peer-bytes/--record-scn/--plain");
const node::Role kClient("spp-client", RunClient, "--port/--peer/--service/--bytes/--peer-bytes/--watch-ms");
const node::Role kApi("spp-api", RunApi, "the API's refusals on one stack");

}  // namespace
