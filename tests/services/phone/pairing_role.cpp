// The pairing service in a stack node: the application layer (task, device database in memory,
// device manager), the BLE task worker and the pairing pipe's server, with the role as the pipe's
// local client through the native stand-in.
//
//   pairing-service --peer A [--confirm true|false|TRUE|stop] [--unpair 1] [--end-ms N]
//                   [--scan 1 [--scan-again-ms N] [--pair 1]] [--link-first 1]
//
// * With --scan 1 a scan first (and the pairing after it only with --pair 1): BT_SCANNING at 1 s and again at --scan-again-ms (8 s), then
//   BT_STOPSCAN; results scan1 and scan2 (the count and two slots, 129 bytes), stopscan and
//   scan_items_queued (BLE task items still queued at the second scan).
// * At 1 s BT_PAIRING with the peer's address; then the confirmation (BT_PAIR_CONFIRM with the
//   value given, or BT_STOPSCAN for "stop"); then BT_PAIR_GET_AUTH_RESULT until an outcome is
//   there (10 s at most); then BT_PAIR_GET_PAIRED_PASSKEY; with --unpair 1 BT_UNPAIR.
//
// Results (replies as hex of their leading bytes): pairing (5 bytes), confirm (1), auth (2),
// passkey (5), unpair (1), key_stored (1 when the device database holds a link key for the
// peer), acl_up (the BR/EDR link after the unpair).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/app_install.h"
#include "app/btui_app.h"
#include "app/devdb/btui_devdb.h"
#include "app/devdb/devdb_install.h"
#include "app/dm/dm_install.h"
#include "gki/gki.h"
#include "host/ble_task_queue.h"
#include "os/clock.h"
#include "os/pipe.h"
#include "os/sync.h"
#include "stack/btm/btm_acl.h"
#include "stack/l2cap/l2c_api.h"
#include "services/phone/pairing_server.h"
#include "tests/support/node/node.h"

// Filled here for the hands-free service role (hfp_role.cpp).
extern std::string (*hfp_role_bt_unpair)(node::Node& node, const BD_ADDR peer);

namespace {

constexpr UINT8 kMmiEnabled = 0x11;
constexpr uint32_t kStepMs = 10;

os::Mutex g_mu;
bool g_enabled = false;
BD_ADDR g_peer;

node::Node& N() { return node::Current(); }

// A thread of the role or the service that takes part in hub time: the hub moves time only while
// it waits on the clock. `done` is set (under g_mu) when its body has returned.
std::thread Counted(std::function<void()> body, bool* done = nullptr) {
  const uint64_t ticket = os::GetClock().AddParticipant();
  return std::thread([body = std::move(body), done, ticket] {
    os::BindParticipant(ticket);
    body();
    if (done != nullptr) {
      std::lock_guard<os::Mutex> lock(g_mu);
      *done = true;
    }
    os::EndParticipant(ticket, nullptr);
  });
}

// The service's threads are not the script's: the script looks again after each small step, which
// the hub makes only once they all wait.
template <typename Pred>
bool StepUntil(node::Node& node, Pred done, uint64_t until_ms) {
  for (;;) {
    {
      std::lock_guard<os::Mutex> lock(g_mu);
      if (done()) return true;
    }
    if (node.NowMs() >= until_ms) return false;
    node.Sleep(kStepMs);
  }
}

void OnDmMmi(BT_HDR* p_msg) {
  if ((p_msg->event & 0xFF) == kMmiEnabled) {
    {
      std::lock_guard<os::Mutex> lock(g_mu);
      g_enabled = true;
    }
    N().Signal();
  }
}

void SetUp(node::Node& node) {
  node.LeaveAclChangesToTheDm();
  corvane_install_app();
  corvane_install_app_devdb();
  corvane_install_app_dm();
  btui_app_ui.mmi[BTUI_MMI_ROUTE_DM] = OnDmMmi;
}

// A connection to the pipe, made on the script's thread: hub time stands still meanwhile, so the
// server's thread has all the real time it needs to put its instances in place.
std::unique_ptr<os::PipeClient> Connect() {
  std::unique_ptr<os::PipeClient> c;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (os::PipeClient::Open(kPairingPipe, 0, c) != os::PipeStatus::kOk) {
    if (std::chrono::steady_clock::now() > until) return nullptr;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return c;
}

// One request on a connection of its own while time moves on; the reply, or "" when none came.
std::string Request(node::Node& node, const std::string& text) {
  std::unique_ptr<os::PipeClient> c = Connect();
  if (c == nullptr) return "";
  std::string reply;
  bool done = false;
  std::thread client = Counted([&] {
    std::string r;
    c->SetMessageMode();
    size_t n = 0;
    c->Write(text.data(), text.size(), &n);
    char buffer[kPairingReplySize];
    if (c->Read(buffer, sizeof buffer, &n) == os::PipeStatus::kOk) r.assign(buffer, n);
    c.reset();
    std::lock_guard<os::Mutex> lock(g_mu);
    reply = r;
  }, &done);
  StepUntil(node, [&] { return done; }, node.NowMs() + 120000);
  client.join();
  return reply;
}

std::string Hex(const std::string& reply, size_t n) {
  if (reply.size() != kPairingReplySize) return "size " + std::to_string(reply.size());
  std::string out;
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", static_cast<uint8_t>(reply[i]));
    out += b;
  }
  return out;
}

bool AllowStart() { return true; }

void PrintLog(const char* line) { std::fprintf(stderr, "%s", line); }

// The pairing with the peer, its confirmation, outcome and value, and with --unpair 1 the unpair.
void Pair(node::Node& node, const std::string& peer) {
  const std::string pairing = Request(node, "CMD=BT_PAIRING;xxxx" + peer);
  node.Put("pairing", Hex(pairing, 5));
  const std::string confirm = node.Text("confirm", "true");
  if (confirm == "stop") {
    node.Put("confirm", Hex(Request(node, "CMD=BT_STOPSCAN"), 1));
  } else {
    node.Put("confirm", Hex(Request(node, "CMD=BT_PAIR_CONFIRM;xxxx" + confirm), 1));
  }
  std::string auth;
  const uint64_t until = node.NowMs() + 10000;
  while (node.NowMs() < until) {
    auth = Request(node, "CMD=BT_PAIR_GET_AUTH_RESULT");
    if (!auth.empty() && auth[0] == 1) break;
    StepUntil(node, [] { return false; }, node.NowMs() + 100);
  }
  node.Put("auth", Hex(auth, 2));
  node.Put("passkey", Hex(Request(node, "CMD=BT_PAIR_GET_PAIRED_PASSKEY"), 5));
  {
    GkiStackLock lock;
    const tBTUI_REM_DEVICE* rec = btui_find_device_rec(g_peer);
    node.Put("key_stored", rec != nullptr && rec->link_key_present ? 1 : 0);
  }
  if (node.Number("unpair", 0) != 0) {
    node.Put("unpair", Hex(Request(node, "CMD=BT_UNPAIR;xxxx" + peer), 1));
    GkiStackLock lock;
    node.Put("acl_up", BTM_IsAclConnectionUp(g_peer, BT_TRANSPORT_BR_EDR) ? 1 : 0);
    const tBTUI_REM_DEVICE* rec = btui_find_device_rec(g_peer);
    node.Put("record_after_unpair", rec != nullptr ? 1 : 0);
  }
}

int Run(node::Node& node) {
  if (!node.Peer(g_peer)) return 2;
  if (!StepUntil(node, [] { return g_enabled; }, 30000)) {
    node.Put("error", "no enable");
    return 1;
  }
  PairingSetLogObserver(PrintLog);
  pairing_stack.StartupComplete = AllowStart;
  bool worker_ended = false;
  bool server_ended = false;
  std::thread worker = Counted([] { host::ble_task_manager_thread_entry(nullptr); }, &worker_ended);
  std::thread server = Counted([] { pairing_thread_entry(nullptr); }, &server_ended);
  node.SleepUntil(1000);
  const std::string peer = node::Node::AddressText(g_peer);

  if (node.Number("scan", 0) != 0) {
    node.Put("scan1", Hex(Request(node, "CMD=BT_SCANNING"), 129));
    StepUntil(node, [] { return false; }, static_cast<uint64_t>(node.Number("scan-again-ms", 8000)));
    node.Put("scan2", Hex(Request(node, "CMD=BT_SCANNING"), 129));
    node.Put("scan_items_queued", static_cast<long long>(host::BleTaskQueueSize()));
    node.Put("stopscan", Hex(Request(node, "CMD=BT_STOPSCAN"), 1));
  }
  if (node.Number("link-first", 0) != 0) {
    // btvirt answers a name request without paging, after which a bond waits for a link that
    // never comes: the link is brought up first there.
    {
      GkiStackLock lock;
      L2CA_Ping(g_peer, [](UINT16) {});
    }
    StepUntil(node, [] {
      GkiStackLock lock;
      return BTM_IsAclConnectionUp(g_peer, BT_TRANSPORT_BR_EDR) != FALSE;
    }, node.NowMs() + 20000);
  }
  if (node.Number("scan", 0) == 0 || node.Number("pair", 0) != 0) Pair(node, peer);
  StepUntil(node, [] { return false; }, static_cast<uint64_t>(node.Number("end-ms", node.NowMs() + 1000)));
  pairing_stop();
  StepUntil(node, [&] { return server_ended; }, node.NowMs() + node.step_limit_ms());
  server.join();
  pairing_destroy();
  host::StopBleTaskManager();
  StepUntil(node, [&] { return worker_ended; }, node.NowMs() + node.step_limit_ms());
  worker.join();
  pairing_stack_reset();
  PairingSetLogObserver(nullptr);
  // The link goes once nothing uses it.
  StepUntil(node, [] {
    GkiStackLock lock;
    return !BTM_IsAclConnectionUp(g_peer, BT_TRANSPORT_BR_EDR);
  }, node.NowMs() + node.step_limit_ms());
  return 0;
}

// The hfp-service role's "bt-unpair" step (hfp_role.cpp): the pairing service started beside the
// hands-free service, whose links stay as they are, and BT_UNPAIR with the peer; the reply's first
// byte in hex.
std::string UnpairBesideService(node::Node& node, const BD_ADDR peer) {
  std::memcpy(g_peer, peer, BD_ADDR_LEN);
  PairingSetLogObserver(PrintLog);
  pairing_stack.StartupComplete = AllowStart;
  bool worker_ended = false;
  bool server_ended = false;
  std::thread worker = Counted([] { host::ble_task_manager_thread_entry(nullptr); }, &worker_ended);
  std::thread server = Counted([] { pairing_thread_entry(nullptr); }, &server_ended);
  const std::string reply = Hex(Request(node, "CMD=BT_UNPAIR;xxxx" + node::Node::AddressText(peer)), 1);
  pairing_stop();
  StepUntil(node, [&] { return server_ended; }, node.NowMs() + node.step_limit_ms());
  server.join();
  pairing_destroy();
  host::StopBleTaskManager();
  StepUntil(node, [&] { return worker_ended; }, node.NowMs() + node.step_limit_ms());
  worker.join();
  pairing_stack_reset();
  PairingSetLogObserver(nullptr);
  return reply;
}

struct InstallBesideService {
  InstallBesideService() { hfp_role_bt_unpair = UnpairBesideService; }
} install_beside_service;

const node::Role kPairingService("pairing-service", Run,
                                 "--peer A [--confirm true|false|TRUE|stop] [--unpair 1] [--end-ms N] [--scan 1] [--scan-again-ms N] [--pair 1] [--link-first 1]", SetUp);

}  // namespace
