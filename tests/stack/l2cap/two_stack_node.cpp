// One stack of the two-stack L2CAP tests and benchmark: a process that runs the whole stack
// (transport, HCI and BTU tasks, device control, ACL links, L2CAP) on simulated controller
// <instance> of the hub at <address>, on the hub's virtual time, and plays one role:
//
//   server  turns on page scan, registers the PSM, accepts and configures the channel, takes SDUs;
//   client  at 1 s connects to the server's PSM, configures, sends one SDU;
//   --disconnect client|server|none  which side closes the channel once the SDU has crossed.
//   --bench-bytes N  the client sends N bytes in SDUs of --sdu bytes as fast as congestion allows;
//                    the server answers with a 1-byte SDU once it has them all.
//
// Results go to standard output as "key=value" lines; times are virtual milliseconds.
//
//   l2cap_two_stack_node --hub 127.0.0.1:<port> --instance <n> --role server|client
//                        [--peer AA:BB:CC:DD:EE:FF] [--psm N] [--mtu N] [--sdu N]
//                        [--disconnect client|server|none] [--bench-bytes N] [--trace FILE]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "gki/gki.h"
#include "host/trace.h"
#include "main/layers.h"
#include "stack/btm/btm_acl.h"
#include "stack/btm/btm_api.h"
#include "stack/btu/hcimsgs.h"
#include "stack/hci/bte_startup.h"
#include "stack/l2cap/l2c_api.h"
#include "tests/support/hub_link.h"

namespace {

constexpr uint32_t kStepLimitMs = 30000;  // virtual time any one step may take
constexpr uint32_t kClientStartMs = 1000;  // the server is up and scanning long before this
constexpr uint32_t kSettleMs = 500;        // after the SDU, before the client closes the channel
constexpr UINT8 kPageScanOnly = 0x02;

struct Options {
  std::string hub;
  int instance = 0;
  std::string role;
  std::string peer;
  UINT16 psm = 0x1001;
  UINT16 mtu = L2CAP_MTU_SIZE;
  UINT16 sdu = 1500;
  std::string disconnect = "client";
  long long bench_bytes = 0;
  std::string trace;
};

// Everything the callbacks report; written inside HubLink::Signal, read by the script.
struct State {
  std::atomic<UINT16> lcid{0};
  std::atomic<int> connect_result{-1};
  std::atomic<bool> cfg_ind{false};
  std::atomic<int> cfg_cfm_result{-1};
  std::atomic<int> peer_mtu{-1};
  std::atomic<uint64_t> open_ms{0};
  std::atomic<bool> closed{false};
  std::atomic<int> closed_by_peer{-1};
  std::atomic<uint64_t> closed_ms{0};
  std::atomic<int> link_ups{0};
  std::atomic<int> link_downs{0};
  std::atomic<uint64_t> link_up_ms{0};
  std::atomic<uint64_t> link_down_ms{0};
  std::atomic<int> sdus{0};
  std::atomic<int> bad_sdus{0};
  std::atomic<int> first_sdu_len{-1};
  std::atomic<long long> rx_bytes{0};
  std::atomic<bool> congested{false};
  std::atomic<int> congestion_events{0};
  std::atomic<int> done_acks{0};
  std::atomic<int> done_sent{0};
};

Options g_opt;
State g_state;
stacklink::HubLink* g_link = nullptr;

bool IsOpen() { return g_state.cfg_ind.load() && g_state.cfg_cfm_result.load() == L2CAP_CFG_OK; }

uint64_t Now() { return g_link->NowMs(); }

void Signal(const std::function<void()>& change) { g_link->Signal(change); }

UINT8 PatternByte(long long offset) { return static_cast<UINT8>((offset * 7 + 3) & 0xFF); }

BT_HDR* MakeSdu(UINT16 len, long long stream_offset) {
  auto* p_buf = static_cast<BT_HDR*>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + L2CAP_MIN_OFFSET + len)));
  if (p_buf == nullptr) return nullptr;
  p_buf->event = 0;
  p_buf->offset = L2CAP_MIN_OFFSET;
  p_buf->len = len;
  p_buf->layer_specific = 0;
  UINT8* p = reinterpret_cast<UINT8*>(p_buf + 1) + p_buf->offset;
  for (UINT16 i = 0; i < len; ++i) p[i] = PatternByte(stream_offset + i);
  return p_buf;
}

void SendConfig(UINT16 lcid) {
  L2C_CFG_INFO cfg{};
  cfg.mtu_present = TRUE;
  cfg.mtu = g_opt.mtu;
  L2CA_ConfigReq(lcid, &cfg);
}

// ----- L2CAP and ACL callbacks (BTU task) --------------------------------------------------------

void OnConnectInd(const BD_ADDR bd_addr, UINT16 lcid, UINT16 psm, UINT8 id) {
  Signal([&] { g_state.lcid = lcid; });
  L2CA_ConnectRsp(bd_addr, id, lcid, L2CAP_CONN_OK, 0);
  SendConfig(lcid);
}

void OnConnectCfm(UINT16 lcid, UINT16 result) {
  Signal([&] { g_state.connect_result = result; });
  if (result == L2CAP_CONN_OK) SendConfig(lcid);
}

void OnConfigInd(UINT16 lcid, L2C_CFG_INFO* p_cfg) {
  const int mtu = p_cfg->mtu_present ? p_cfg->mtu : L2CAP_DEFAULT_MTU;
  L2C_CFG_INFO rsp{};
  rsp.result = L2CAP_CFG_OK;
  rsp.flags = p_cfg->flags;
  L2CA_ConfigRsp(lcid, &rsp);
  Signal([&] {
    g_state.peer_mtu = mtu;
    g_state.cfg_ind = true;
    if (IsOpen() && g_state.open_ms == 0) g_state.open_ms = Now();
  });
}

void OnConfigCfm(UINT16 lcid, L2C_CFG_INFO* p_cfg) {
  Signal([&] {
    g_state.cfg_cfm_result = p_cfg->result;
    if (IsOpen() && g_state.open_ms == 0) g_state.open_ms = Now();
  });
}

void OnDisconnectInd(UINT16 lcid, BOOLEAN ack_needed) {
  if (ack_needed) L2CA_DisconnectRsp(lcid);
  Signal([&] {
    g_state.closed = true;
    g_state.closed_by_peer = 1;
    g_state.closed_ms = Now();
  });
}

void OnDisconnectCfm(UINT16 lcid, UINT16 result) {
  Signal([&] {
    g_state.closed = true;
    g_state.closed_by_peer = 0;
    g_state.closed_ms = Now();
  });
}

void OnDataInd(UINT16 lcid, BT_HDR* p_buf) {
  const UINT8* p = reinterpret_cast<const UINT8*>(p_buf + 1) + p_buf->offset;
  const UINT16 len = p_buf->len;
  const long long start = g_state.rx_bytes.load();
  bool intact = true;
  if (g_opt.role == "server") {
    for (UINT16 i = 0; i < len && intact; ++i) intact = p[i] == PatternByte(start + i);
  }
  GKI_freebuf(p_buf);
  bool answer = false;
  Signal([&] {
    if (g_state.first_sdu_len < 0) g_state.first_sdu_len = len;
    g_state.sdus += 1;
    if (!intact) g_state.bad_sdus += 1;
    g_state.rx_bytes += len;
    if (g_opt.role == "client") g_state.done_acks += 1;
    answer = g_opt.bench_bytes > 0 && g_opt.role == "server" && g_state.done_sent == 0 &&
             g_state.rx_bytes >= g_opt.bench_bytes;
    if (answer) g_state.done_sent = 1;
  });
  if (answer) {
    if (BT_HDR* p_done = MakeSdu(1, 0)) L2CA_DataWrite(lcid, p_done);
  }
}

// Benchmark sender: writes SDUs until the channel reports congestion or all bytes are out. Runs
// with the stack lock held: from the script to start, then from the congestion callback (BTU task)
// each time the channel drains, so the channel is refilled without waiting for another thread.
std::atomic<long long> g_bench_sent{0};
std::atomic<int> g_bench_refused{0};

void PumpBench(UINT16 lcid) {
  while (g_bench_sent < g_opt.bench_bytes && !g_state.congested && g_bench_refused == 0) {
    const UINT16 len = static_cast<UINT16>(std::min<long long>(g_opt.sdu, g_opt.bench_bytes - g_bench_sent));
    BT_HDR* p_buf = MakeSdu(len, g_bench_sent);
    if (p_buf == nullptr) {
      g_bench_refused += 1;
      return;
    }
    const UINT8 r = L2CA_DataWrite(lcid, p_buf);
    if (r == L2CAP_DW_FAILED) {
      g_bench_refused += 1;
      return;
    }
    g_bench_sent += len;
    if (r == L2CAP_DW_CONGESTED) g_state.congested = true;
  }
}

void OnCongestion(UINT16 lcid, BOOLEAN congested) {
  Signal([&] {
    g_state.congested = congested != FALSE;
    if (congested) g_state.congestion_events += 1;
  });
  if (!congested && g_opt.bench_bytes > 0 && g_opt.role == "client") PumpBench(lcid);
}

void OnAclChange(const BD_ADDR, const UINT8*, const UINT8*, const UINT8*, BOOLEAN is_new, UINT16,
                 UINT8) {
  Signal([&] {
    if (is_new) {
      g_state.link_ups += 1;
      g_state.link_up_ms = Now();
    } else {
      g_state.link_downs += 1;
      g_state.link_down_ms = Now();
    }
  });
}

const L2C_REG_CBACKS kServerCallbacks = {
    OnConnectInd,  OnConnectCfm, nullptr,   OnConfigInd,  OnConfigCfm, OnDisconnectInd,
    OnDisconnectCfm, nullptr,    OnDataInd, OnCongestion, nullptr};
// An outgoing-only user registers without a connect indication (and is given a PSM of its own).
const L2C_REG_CBACKS kClientCallbacks = {
    nullptr,       OnConnectCfm, nullptr,   OnConfigInd,  OnConfigCfm, OnDisconnectInd,
    OnDisconnectCfm, nullptr,    OnDataInd, OnCongestion, nullptr};

// ----- Script ------------------------------------------------------------------------------------

void Put(const char* key, long long value) { std::printf("%s=%lld\n", key, value); }
void PutText(const char* key, const std::string& value) { std::printf("%s=%s\n", key, value.c_str()); }

std::string AddrText(const BD_ADDR a) {
  char text[32];
  std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", a[0], a[1], a[2], a[3], a[4], a[5]);
  return text;
}

bool Wait(const std::function<bool()>& done, uint32_t limit_ms = kStepLimitMs) {
  return g_link->WaitUntil(done, limit_ms);
}

void SleepUntil(uint64_t at_ms) {
  const uint64_t now = Now();
  if (at_ms > now) g_link->Sleep(static_cast<uint32_t>(at_ms - now));
}

bool StartStack() {
  char cfg[BTE_CFG_BLOCK_LEN] = {};
  char error_text[BTE_ERROR_TEXT_LEN] = {};
  // Controller n is driver instance n; NONVRAM keeps the nodes from sharing a store file.
  std::snprintf(cfg, BTE_CFG_TEXT_LEN, "PORT=USB%d NONVRAM", g_opt.instance);
  if (app_init(cfg, error_text) != 0) {
    PutText("error", error_text);
    return false;
  }
  BD_ADDR local = {};
  {
    GkiStackLock lock;
    BTM_GetLocalDeviceAddr(local);
    BTM_AclRegisterForChanges(OnAclChange);
  }
  PutText("address", AddrText(local));
  Put("up_ms", static_cast<long long>(Now()));
  return true;
}

// Waits until the channel is open and reports how it went.
bool AwaitOpen() {
  const bool open = Wait([] { return IsOpen() || g_state.closed.load() || g_state.connect_result > 0; });
  Put("open", IsOpen() ? 1 : 0);
  Put("open_ms", static_cast<long long>(g_state.open_ms.load()));
  Put("peer_mtu", g_state.peer_mtu.load());
  Put("lcid", g_state.lcid.load());
  return open && IsOpen();
}

void ReportPeerFeatures(const BD_ADDR peer) {
  UINT32 features = 0;
  UINT8 fixed_channels[16] = {};  // room for the whole fixed-channel mask
  BOOLEAN known;
  {
    GkiStackLock lock;
    known = L2CA_GetPeerFeatures(peer, &features, fixed_channels);
  }
  Put("peer_features_known", known ? 1 : 0);
  Put("peer_features", known ? features : -1);
}

void Disconnect() {
  GkiStackLock lock;
  L2CA_DisconnectReq(g_state.lcid.load());
}

void AwaitClose() {
  Wait([] { return g_state.closed.load(); });
  Put("closed", g_state.closed ? 1 : 0);
  Put("closed_by_peer", g_state.closed_by_peer.load());
  Put("closed_ms", static_cast<long long>(g_state.closed_ms.load()));
  // The link outlives its last channel by the idle time-out.
  Wait([] { return g_state.link_downs.load() > 0; });
  Put("link_ups", g_state.link_ups.load());
  Put("link_downs", g_state.link_downs.load());
  Put("link_up_ms", static_cast<long long>(g_state.link_up_ms.load()));
  Put("link_down_ms", static_cast<long long>(g_state.link_down_ms.load()));
}

long long CpuMs() { return static_cast<long long>(std::clock()) * 1000 / CLOCKS_PER_SEC; }

void Bench(UINT16 lcid) {
  const auto t0 = std::chrono::steady_clock::now();
  const long long cpu0 = CpuMs();
  {
    GkiStackLock lock;
    PumpBench(lcid);
  }
  Wait([] { return g_state.done_acks.load() > 0 || g_state.closed.load() || g_bench_refused.load() > 0; },
       600000);
  const auto t1 = std::chrono::steady_clock::now();
  Put("bench_sent", g_bench_sent.load());
  Put("bench_refused", g_bench_refused.load());
  Put("bench_done", g_state.done_acks.load());
  Put("bench_real_us", std::chrono::duration_cast<std::chrono::microseconds>(t1 - t0).count());
  Put("bench_cpu_ms", CpuMs() - cpu0);
  Put("bench_virtual_ms", static_cast<long long>(Now()));
  Put("congestion_events", g_state.congestion_events.load());
}

int RunClient() {
  BD_ADDR peer = {};
  if (!ParseBdAddrString(g_opt.peer.c_str(), peer)) {
    PutText("error", "bad --peer");
    return 2;
  }
  SleepUntil(kClientStartMs);
  UINT16 lcid;
  {
    GkiStackLock lock;
    const UINT16 local_psm = L2CA_Register(g_opt.psm, &kClientCallbacks);
    Put("registered_psm", local_psm);
    lcid = L2CA_ConnectReq(local_psm, peer);
  }
  Signal([&] { g_state.lcid = lcid; });
  Put("connect_req_lcid", lcid);
  if (lcid == 0 || !AwaitOpen()) {
    Put("connect_result", g_state.connect_result.load());
    return 0;
  }
  ReportPeerFeatures(peer);
  if (g_opt.bench_bytes > 0) {
    Bench(lcid);
    Disconnect();
    AwaitClose();
    return 0;
  }
  BT_HDR* p_buf = MakeSdu(g_opt.sdu, 0);
  UINT8 written;
  {
    GkiStackLock lock;
    written = L2CA_DataWrite(lcid, p_buf);
  }
  Put("data_write", written);
  if (g_opt.disconnect == "client") {
    g_link->Sleep(kSettleMs);
    Disconnect();
  }
  AwaitClose();
  return 0;
}

int RunServer() {
  {
    GkiStackLock lock;
    btsnd_hcic_write_scan_enable(kPageScanOnly);
    Put("registered_psm", L2CA_Register(g_opt.psm, &kServerCallbacks));
  }
  if (!AwaitOpen()) return 0;
  if (g_opt.bench_bytes > 0) {
    const long long cpu0 = CpuMs();
    Wait([] { return g_state.done_sent.load() > 0 || g_state.closed.load(); }, 600000);
    Put("rx_bytes", g_state.rx_bytes.load());
    Put("bad_sdus", g_state.bad_sdus.load());
    Put("bench_cpu_ms", CpuMs() - cpu0);
    AwaitClose();
    return 0;
  }
  Wait([] { return g_state.sdus.load() > 0 || g_state.closed.load(); });
  Put("sdus", g_state.sdus.load());
  Put("first_sdu_len", g_state.first_sdu_len.load());
  Put("bad_sdus", g_state.bad_sdus.load());
  if (g_opt.disconnect == "server") Disconnect();
  AwaitClose();
  Put("sdus_total", g_state.sdus.load());
  return 0;
}

bool ParseOptions(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    const char* v = argv[i + 1];
    if (key == "--hub") g_opt.hub = v;
    else if (key == "--instance") g_opt.instance = std::atoi(v);
    else if (key == "--role") g_opt.role = v;
    else if (key == "--peer") g_opt.peer = v;
    else if (key == "--psm") g_opt.psm = static_cast<UINT16>(std::strtol(v, nullptr, 0));
    else if (key == "--mtu") g_opt.mtu = static_cast<UINT16>(std::atoi(v));
    else if (key == "--sdu") g_opt.sdu = static_cast<UINT16>(std::atoi(v));
    else if (key == "--disconnect") g_opt.disconnect = v;
    else if (key == "--bench-bytes") g_opt.bench_bytes = std::atoll(v);
    else if (key == "--trace") g_opt.trace = v;
    else return false;
  }
  return (argc % 2) == 1 && !g_opt.hub.empty() && (g_opt.role == "server" || g_opt.role == "client");
}

}  // namespace

int main(int argc, char** argv) {
  if (!ParseOptions(argc, argv)) {
    std::fprintf(stderr, "usage: l2cap_two_stack_node --hub ADDR --instance N --role server|client ...\n");
    return 2;
  }
  std::FILE* trace = g_opt.trace.empty() ? nullptr : std::fopen(g_opt.trace.c_str(), "w");
  if (trace) SetTraceFile(trace);

  corvane_install_layers();

  stacklink::HubLink link;
  g_link = &link;
  link.Start(g_opt.hub);
  int rc = 2;
  if (StartStack()) rc = g_opt.role == "server" ? RunServer() : RunClient();
  Put("end_ms", static_cast<long long>(Now()));
  PutText("status", "done");
  std::fflush(stdout);
  app_stop();
  link.Stop();
  g_link = nullptr;
  if (trace) {
    SetTraceFile(nullptr);
    std::fclose(trace);
  }
  return rc;
}
