// One stack of the two-stack interop test on BlueZ's emulated controller (btvirt): a process that
// runs the whole stack (transport, HCI and BTU tasks, device control, ACL links, L2CAP) on its own
// btvirt controller, reached through the H4 driver stand-in, and plays one role. btvirt's air runs
// in real time, so this node does too: the real clock, the stack's own tick thread, and short
// limits on every step.
//
//   server  turns on page scan (unless --scan 0), registers the PSM, accepts and configures the
//           channel;
//   client  connects to the server's PSM and configures.
// Once the channel is open both ends send --bytes bytes at once, in SDUs of --sdu bytes, as fast as
// the channel's congestion allows, and check what they receive byte by byte. The server ends its
// stream with a 1-byte SDU once it holds all of the client's bytes; the client then closes the
// channel, and the idle link goes down on both.
//
// The node sees the HCI traffic through a counting wrapper around the driver stand-in, so it can
// tell that the stack never had more ACL packets in the controller than its buffers hold.
//
// Results go to standard output as "key=value" lines; times are real milliseconds since start-up.
//
//   btvirt_two_stack_node --backend h4unix:<socket> --role server|client [--peer AA:BB:CC:DD:EE:FF]
//                         [--psm N] [--mtu N] [--sdu N] [--bytes N] [--trace FILE] [--hci-log FILE]
//                         [--scan 0|1]
//
// --hci-log writes every HCI packet as a text line ("> cmd|acl|sco <hex>" to the controller,
// "< evt|acl|sco <hex>" from it), to compare btvirt's answers with the simulated controller's.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "gki/gki.h"
#include "host/trace.h"
#include "main/layers.h"
#include "os/driver.h"
#include "os/driver_h4.h"
#include "stack/btm/btm_acl.h"
#include "stack/btm/btm_acl_seams.h"
#include "stack/btm/btm_api.h"
#include "stack/btu/btu.h"
#include "stack/btu/hcimsgs.h"
#include "stack/hci/bte_startup.h"
#include "stack/l2cap/l2c_api.h"

namespace {

constexpr uint32_t kStepLimitMs = 10000;      // any one step: page, open, close
constexpr uint32_t kTransferLimitMs = 60000;  // the transfer both ways
constexpr uint32_t kLinkDownLimitMs = 10000;  // the idle time-out and the disconnection
constexpr UINT8 kPageScanOnly = 0x02;

struct Options {
  std::string backend;
  std::string role;
  std::string peer;
  UINT16 psm = 0x1001;
  UINT16 mtu = L2CAP_MTU_SIZE;
  UINT16 sdu = 1500;
  long long bytes = 100000;
  std::string trace;
  std::string hci_log;
  bool scan = true;
};

// Everything the callbacks report; changed through Signal, read by the script thread.
struct State {
  std::atomic<UINT16> lcid{0};
  std::atomic<int> connect_result{-1};
  std::atomic<bool> cfg_ind{false};
  std::atomic<int> cfg_cfm_result{-1};
  std::atomic<int> peer_mtu{-1};
  std::atomic<bool> closed{false};
  std::atomic<int> closed_by_peer{-1};
  std::atomic<int> link_ups{0};
  std::atomic<int> link_downs{0};
  std::atomic<long long> rx_bytes{0};
  std::atomic<int> sdus{0};
  std::atomic<int> bad_sdus{0};
  std::atomic<int> largest_sdu{0};
  std::atomic<int> done_marks{0};
  std::atomic<long long> sent{0};
  std::atomic<int> refused{0};
  std::atomic<bool> congested{false};
  std::atomic<int> congestion_events{0};
};

Options g_opt;
State g_state;
std::mutex g_mu;
std::condition_variable g_cv;
std::chrono::steady_clock::time_point g_t0;

long long Now() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - g_t0)
      .count();
}

// Any thread: applies `change` under the script's lock and wakes the script.
void Signal(const std::function<void()>& change = nullptr) {
  {
    std::lock_guard<std::mutex> g(g_mu);
    if (change) change();
  }
  g_cv.notify_all();
}

// Script thread: true once `done()` holds, false after `limit_ms` of real time.
bool Wait(const std::function<bool()>& done, uint32_t limit_ms = kStepLimitMs) {
  std::unique_lock<std::mutex> lock(g_mu);
  return g_cv.wait_for(lock, std::chrono::milliseconds(limit_ms), done);
}

bool IsServer() { return g_opt.role == "server"; }
bool IsOpen() { return g_state.cfg_ind.load() && g_state.cfg_cfm_result.load() == L2CAP_CFG_OK; }

// The two directions carry different patterns, so a byte echoed back or misrouted is caught.
UINT8 PatternByte(bool from_server, long long offset) {
  return static_cast<UINT8>(from_server ? (offset * 13 + 5) : (offset * 7 + 3));
}

BT_HDR* MakeSdu(UINT16 len, long long stream_offset) {
  auto* p_buf = static_cast<BT_HDR*>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + L2CAP_MIN_OFFSET + len)));
  if (p_buf == nullptr) return nullptr;
  p_buf->event = 0;
  p_buf->offset = L2CAP_MIN_OFFSET;
  p_buf->len = len;
  p_buf->layer_specific = 0;
  UINT8* p = reinterpret_cast<UINT8*>(p_buf + 1) + p_buf->offset;
  for (UINT16 i = 0; i < len; ++i) p[i] = PatternByte(IsServer(), stream_offset + i);
  return p_buf;
}

void SendConfig(UINT16 lcid) {
  L2C_CFG_INFO cfg{};
  cfg.mtu_present = TRUE;
  cfg.mtu = g_opt.mtu;
  L2CA_ConfigReq(lcid, &cfg);
}

// Writes SDUs until the channel reports congestion or every byte is out. Runs with the stack lock
// held: from the script to start, then from the congestion callback (BTU task) each time the
// channel drains, so the channel is refilled at once.
void Pump(UINT16 lcid) {
  while (g_state.sent < g_opt.bytes && !g_state.congested && g_state.refused == 0) {
    const UINT16 len = static_cast<UINT16>(std::min<long long>(g_opt.sdu, g_opt.bytes - g_state.sent));
    BT_HDR* p_buf = MakeSdu(len, g_state.sent);
    const UINT8 r = p_buf ? L2CA_DataWrite(lcid, p_buf) : static_cast<UINT8>(L2CAP_DW_FAILED);
    if (r == L2CAP_DW_FAILED) {
      Signal([] { g_state.refused += 1; });
      return;
    }
    Signal([&] {
      g_state.sent += len;
      if (r == L2CAP_DW_CONGESTED) g_state.congested = true;
    });
  }
}

// ----- The driver, counted -----------------------------------------------------------------------

constexpr uint8_t kEvNumCompletedPackets = 0x13;

// ACL packets written to the controller and given back by Number Of Completed Packets, and the
// most that were in the controller at once. A packet counts as in the controller from just before
// its write until the event returning it has been read, so the count never undercounts.
struct AclCounts {
  std::mutex mu;
  long long written = 0;
  long long completed = 0;
  long long max_in_controller = 0;
  int largest_payload = 0;
};
AclCounts g_acl;
std::FILE* g_hci_log = nullptr;
std::mutex g_hci_log_mu;

void LogPacket(const char* what, const void* bytes, uint32_t size) {
  if (g_hci_log == nullptr) return;
  std::lock_guard<std::mutex> g(g_hci_log_mu);
  std::fprintf(g_hci_log, "%lld %s ", Now(), what);
  const auto* p = static_cast<const uint8_t*>(bytes);
  for (uint32_t i = 0; i < size; ++i) std::fprintf(g_hci_log, "%02x", p[i]);
  std::fputc('\n', g_hci_log);
}

const char* PacketKind(uint32_t code) {
  switch (code) {
    case os::kUsbIoctlWriteCommand: return "> cmd";
    case os::kUsbIoctlWriteAcl: return "> acl";
    case os::kUsbIoctlWriteSco: return "> sco";
    case os::kUsbIoctlReadEvent: return "< evt";
    case os::kUsbIoctlReadAcl: return "< acl";
    case os::kUsbIoctlReadSco: return "< sco";
    default: return nullptr;
  }
}

class CountingDriver : public os::UsbDriver {
 public:
  explicit CountingDriver(std::unique_ptr<os::UsbDriver> inner) : inner_(std::move(inner)) {}

  os::DriverResult Control(uint32_t code, const void* in, uint32_t in_size, void* out,
                           uint32_t out_size) override {
    if (code == os::kUsbIoctlWriteAcl && in_size >= 4) {
      const auto* p = static_cast<const uint8_t*>(in);
      std::lock_guard<std::mutex> g(g_acl.mu);
      g_acl.written += 1;
      g_acl.max_in_controller = std::max(g_acl.max_in_controller, g_acl.written - g_acl.completed);
      g_acl.largest_payload = std::max(g_acl.largest_payload, p[2] | (p[3] << 8));
    }
    const char* kind = PacketKind(code);
    const bool is_write = kind != nullptr && kind[0] == '>';
    if (is_write) LogPacket(kind, in, in_size);
    const os::DriverResult r = inner_->Control(code, in, in_size, out, out_size);
    if (kind != nullptr && !is_write && r.ok && r.bytes > 0) LogPacket(kind, out, r.bytes);
    if (code == os::kUsbIoctlReadEvent && r.ok && r.bytes >= 3) {
      const auto* e = static_cast<const uint8_t*>(out);
      if (e[0] == kEvNumCompletedPackets) {
        long long credits = 0;
        for (uint32_t i = 0, at = 3; i < e[2] && at + 4 <= r.bytes; ++i, at += 4) {
          credits += e[at + 2] | (e[at + 3] << 8);
        }
        std::lock_guard<std::mutex> g(g_acl.mu);
        g_acl.completed += credits;
      }
    }
    return r;
  }
  void Close() override { inner_->Close(); }

 private:
  std::unique_ptr<os::UsbDriver> inner_;
};

// The stack opens the "inproc" backend, which hands it the stand-in wrapped in the counter.
void InstallCountingDriver(const std::string& backend) {
  os::SetInProcessDriverFactory([backend](int instance, uint32_t* error) -> std::unique_ptr<os::UsbDriver> {
    auto inner = os::driver_h4::Open(backend, instance, error);
    if (!inner) return nullptr;
    return std::make_unique<CountingDriver>(std::move(inner));
  });
  os::SetDriverBackend("inproc");
}

// ----- L2CAP and ACL callbacks (BTU task) --------------------------------------------------------

void OnConnectInd(const BD_ADDR bd_addr, UINT16 lcid, UINT16, UINT8 id) {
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
  });
}

void OnConfigCfm(UINT16, L2C_CFG_INFO* p_cfg) { Signal([&] { g_state.cfg_cfm_result = p_cfg->result; }); }

void OnDisconnectInd(UINT16 lcid, BOOLEAN ack_needed) {
  if (ack_needed) L2CA_DisconnectRsp(lcid);
  Signal([] {
    g_state.closed = true;
    g_state.closed_by_peer = 1;
  });
}

void OnDisconnectCfm(UINT16, UINT16) {
  Signal([] {
    g_state.closed = true;
    g_state.closed_by_peer = 0;
  });
}

void OnDataInd(UINT16, BT_HDR* p_buf) {
  const UINT8* p = reinterpret_cast<const UINT8*>(p_buf + 1) + p_buf->offset;
  const UINT16 len = p_buf->len;
  const long long start = g_state.rx_bytes.load();
  // Everything past the peer's whole stream is its end mark.
  const bool mark = start >= g_opt.bytes;
  bool intact = true;
  for (UINT16 i = 0; i < len && intact && !mark; ++i) intact = p[i] == PatternByte(!IsServer(), start + i);
  GKI_freebuf(p_buf);
  Signal([&] {
    if (mark) {
      g_state.done_marks += 1;
      return;
    }
    g_state.sdus += 1;
    if (!intact) g_state.bad_sdus += 1;
    g_state.largest_sdu = std::max<int>(g_state.largest_sdu, len);
    g_state.rx_bytes += len;
  });
}

void OnCongestion(UINT16 lcid, BOOLEAN congested) {
  Signal([&] {
    g_state.congested = congested != FALSE;
    if (congested) g_state.congestion_events += 1;
  });
  if (!congested) Pump(lcid);
}

void OnAclChange(const BD_ADDR, const UINT8*, const UINT8*, const UINT8*, BOOLEAN is_new, UINT16, UINT8) {
  Signal([&] { (is_new ? g_state.link_ups : g_state.link_downs) += 1; });
}

const L2C_REG_CBACKS kServerCallbacks = {
    OnConnectInd,  OnConnectCfm, nullptr,   OnConfigInd,  OnConfigCfm, OnDisconnectInd,
    OnDisconnectCfm, nullptr,    OnDataInd, OnCongestion, nullptr};
// An outgoing-only user registers without a connect indication (and is given a PSM of its own).
const L2C_REG_CBACKS kClientCallbacks = {
    nullptr,       OnConnectCfm, nullptr,   OnConfigInd,  OnConfigCfm, OnDisconnectInd,
    OnDisconnectCfm, nullptr,    OnDataInd, OnCongestion, nullptr};

// ----- Script ------------------------------------------------------------------------------------

void Put(const char* key, long long value) {
  std::printf("%s=%lld\n", key, value);
  std::fflush(stdout);
}
void PutText(const char* key, const std::string& value) {
  std::printf("%s=%s\n", key, value.c_str());
  std::fflush(stdout);
}

std::string AddrText(const BD_ADDR a) {
  char text[32];
  std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", a[0], a[1], a[2], a[3], a[4], a[5]);
  return text;
}

bool StartStack() {
  char cfg[BTE_CFG_BLOCK_LEN] = {};
  char error_text[BTE_ERROR_TEXT_LEN] = {};
  // The stand-in has one instance; each process's connection is a btvirt controller of its own.
  // NONVRAM keeps the nodes from sharing a store file.
  std::snprintf(cfg, BTE_CFG_TEXT_LEN, "PORT=USB0 NONVRAM");
  if (app_init(cfg, error_text) != 0) {
    PutText("error", error_text);
    return false;
  }
  BD_ADDR local = {};
  {
    GkiStackLock lock;
    BTM_GetLocalDeviceAddr(local);
    BTM_AclRegisterForChanges(OnAclChange);
    Put("acl_pkt_size", BTU_AclPktSize());
    Put("acl_buf_count", btm_acl_seams.btm_acl_buf_count());
  }
  Put("up_ms", Now());
  // The test reads this line to start the client, so it comes last.
  PutText("address", AddrText(local));
  return true;
}

bool AwaitOpen() {
  const bool open = Wait([] { return IsOpen() || g_state.closed.load() || g_state.connect_result > 0; });
  Put("open", IsOpen() ? 1 : 0);
  Put("open_ms", Now());
  Put("peer_mtu", g_state.peer_mtu.load());
  return open && IsOpen();
}

// Both directions at once; the server marks the end of its stream once it holds the client's.
void Transfer(UINT16 lcid) {
  const long long t0 = Now();
  {
    GkiStackLock lock;
    Pump(lcid);
  }
  if (IsServer()) {
    Wait([] { return (g_state.rx_bytes >= g_opt.bytes && g_state.sent >= g_opt.bytes) || g_state.closed ||
                     g_state.refused > 0; },
         kTransferLimitMs);
    if (g_state.rx_bytes >= g_opt.bytes && g_state.sent >= g_opt.bytes) {
      GkiStackLock lock;
      BT_HDR* p_mark = MakeSdu(1, 0);
      Put("mark_write", p_mark ? L2CA_DataWrite(lcid, p_mark) : -1);
    }
  } else {
    Wait([] { return g_state.done_marks > 0 || g_state.closed || g_state.refused > 0; }, kTransferLimitMs);
  }
  Put("transfer_ms", Now() - t0);
  Put("sent", g_state.sent.load());
  Put("refused", g_state.refused.load());
  Put("rx_bytes", g_state.rx_bytes.load());
  Put("sdus", g_state.sdus.load());
  Put("largest_sdu", g_state.largest_sdu.load());
  Put("bad_sdus", g_state.bad_sdus.load());
  Put("done_marks", g_state.done_marks.load());
  Put("congestion_events", g_state.congestion_events.load());
}

void AwaitClose() {
  Wait([] { return g_state.closed.load(); });
  Put("closed", g_state.closed ? 1 : 0);
  Put("closed_by_peer", g_state.closed_by_peer.load());
  Put("closed_ms", Now());
  // The link outlives its last channel by the idle time-out.
  Wait([] { return g_state.link_downs.load() > 0; }, kLinkDownLimitMs);
  Put("link_ups", g_state.link_ups.load());
  Put("link_downs", g_state.link_downs.load());
  Put("link_down_ms", Now());
  std::lock_guard<std::mutex> g(g_acl.mu);
  Put("acl_written", g_acl.written);
  Put("acl_completed", g_acl.completed);
  Put("acl_max_in_controller", g_acl.max_in_controller);
  Put("acl_largest_payload", g_acl.largest_payload);
}

int RunClient() {
  BD_ADDR peer = {};
  if (!ParseBdAddrString(g_opt.peer.c_str(), peer)) {
    PutText("error", "bad --peer");
    return 2;
  }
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
  Transfer(lcid);
  {
    GkiStackLock lock;
    L2CA_DisconnectReq(lcid);
  }
  AwaitClose();
  return 0;
}

int RunServer() {
  {
    GkiStackLock lock;
    if (g_opt.scan) btsnd_hcic_write_scan_enable(kPageScanOnly);
    Put("registered_psm", L2CA_Register(g_opt.psm, &kServerCallbacks));
  }
  if (!AwaitOpen()) return 0;
  Transfer(g_state.lcid);
  AwaitClose();
  return 0;
}

bool ParseOptions(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    const char* v = argv[i + 1];
    if (key == "--backend") g_opt.backend = v;
    else if (key == "--role") g_opt.role = v;
    else if (key == "--peer") g_opt.peer = v;
    else if (key == "--psm") g_opt.psm = static_cast<UINT16>(std::strtol(v, nullptr, 0));
    else if (key == "--mtu") g_opt.mtu = static_cast<UINT16>(std::atoi(v));
    else if (key == "--sdu") g_opt.sdu = static_cast<UINT16>(std::atoi(v));
    else if (key == "--bytes") g_opt.bytes = std::atoll(v);
    else if (key == "--trace") g_opt.trace = v;
    else if (key == "--hci-log") g_opt.hci_log = v;
    else if (key == "--scan") g_opt.scan = std::atoi(v) != 0;
    else return false;
  }
  return (argc % 2) == 1 && !g_opt.backend.empty() && (g_opt.role == "server" || g_opt.role == "client") &&
         g_opt.sdu > 0 && g_opt.bytes > 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (!ParseOptions(argc, argv)) {
    std::fprintf(stderr,
                 "usage: btvirt_two_stack_node --backend h4unix:<socket> --role server|client ...\n");
    return 2;
  }
  g_t0 = std::chrono::steady_clock::now();
  std::FILE* trace = g_opt.trace.empty() ? nullptr : std::fopen(g_opt.trace.c_str(), "w");
  if (trace) SetTraceFile(trace);
  if (!g_opt.hci_log.empty()) g_hci_log = std::fopen(g_opt.hci_log.c_str(), "w");

  corvane_install_layers();
  bte_set_tick_thread_enabled(TRUE);
  InstallCountingDriver(g_opt.backend);

  int rc = 2;
  if (StartStack()) rc = IsServer() ? RunServer() : RunClient();
  Put("end_ms", Now());
  PutText("status", "done");
  app_stop();
  if (trace) {
    SetTraceFile(nullptr);
    std::fclose(trace);
  }
  if (g_hci_log) {
    std::lock_guard<std::mutex> g(g_hci_log_mu);
    std::fclose(g_hci_log);
    g_hci_log = nullptr;
  }
  return rc;
}
