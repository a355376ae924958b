#include "tests/support/node/node.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/trace.h"
#include "gki/gki.h"
#include "main/layers.h"
#include "os/driver.h"
#include "os/serial.h"
#include "os/sync.h"
#include "sim/driver_h4.h"
#include "stack/btm/btm_acl.h"
#include "stack/btm/btm_acl_seams.h"
#include "stack/btm/btm_api.h"
#include "stack/btm/btm_devctl_host.h"
#include "stack/btu/btu.h"
#include "stack/hci/bte_startup.h"
#include "stack/hci/nv_store.h"
#include "sim/btsnoop.h"
#include "tests/support/hub_link.h"
#include "tests/support/node/mm_light_stack.h"

namespace node {
namespace {

Node* g_current = nullptr;

struct RoleEntry {
  RoleScript script;
  const char* usage;
  RoleSetUp set_up;
};

std::map<std::string, RoleEntry>& Roles() {
  static std::map<std::string, RoleEntry> roles;
  return roles;
}

bool ParseAddress(const std::string& text, BD_ADDR out) {
  unsigned b[BD_ADDR_LEN];
  char tail = 0;
  if (text.size() != 17 ||
      std::sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5], &tail) != 6)
    return false;
  for (int i = 0; i < BD_ADDR_LEN; ++i) out[i] = static_cast<UINT8>(b[i]);
  return true;
}

// ----- The driver on an H4 controller, counted ------------------------------------------------------

constexpr uint8_t kEvNumCompletedPackets = 0x13;

// ACL packets written to the controller and given back by Number Of Completed Packets, and the most
// that were in the controller at once. A packet counts as in the controller from just before its
// write until the event returning it has been read, so the count never undercounts.
struct AclCounts {
  os::Mutex mu;
  long long written = 0;
  long long completed = 0;
  long long max_in_controller = 0;
  int largest_payload = 0;
};

// Also records every packet in a btsnoop capture when it has one.
class CountingDriver : public os::UsbDriver {
 public:
  CountingDriver(std::unique_ptr<os::UsbDriver> inner, AclCounts& counts, sim::Btsnoop* capture,
                 std::function<uint64_t()> now_ms)
      : inner_(std::move(inner)), counts_(counts), capture_(capture), now_ms_(std::move(now_ms)) {}

  os::DriverResult Control(uint32_t code, const void* in, uint32_t in_size, void* out,
                           uint32_t out_size) override {
    if (capture_ && in) Capture(code, false, static_cast<const uint8_t*>(in), in_size);
    if (code == os::kUsbIoctlWriteAcl && in_size >= 4) {
      const auto* p = static_cast<const uint8_t*>(in);
      std::lock_guard<os::Mutex> g(counts_.mu);
      counts_.written += 1;
      counts_.max_in_controller = std::max(counts_.max_in_controller, counts_.written - counts_.completed);
      counts_.largest_payload = std::max(counts_.largest_payload, p[2] | (p[3] << 8));
    }
    const os::DriverResult r = inner_->Control(code, in, in_size, out, out_size);
    if (capture_ && r.ok && out) Capture(code, true, static_cast<const uint8_t*>(out), r.bytes);
    if (code == os::kUsbIoctlReadEvent && r.ok && r.bytes >= 3) {
      const auto* e = static_cast<const uint8_t*>(out);
      if (e[0] == kEvNumCompletedPackets) {
        long long credits = 0;
        for (uint32_t i = 0, at = 3; i < e[2] && at + 4 <= r.bytes; ++i, at += 4) credits += e[at + 2] | (e[at + 3] << 8);
        std::lock_guard<os::Mutex> g(counts_.mu);
        counts_.completed += credits;
      }
    }
    return r;
  }
  void Close() override { inner_->Close(); }

 private:
  void Capture(uint32_t code, bool read, const uint8_t* bytes, uint32_t size) {
    uint8_t type = 0;
    switch (code) {
      case os::kUsbIoctlWriteCommand: type = read ? 0 : kH4Command; break;
      case os::kUsbIoctlWriteAcl: type = read ? 0 : kH4Acl; break;
      case os::kUsbIoctlReadAcl: type = read ? kH4Acl : 0; break;
      case os::kUsbIoctlReadEvent: type = read ? kH4Event : 0; break;
      default: break;
    }
    if (type != 0 && size > 0) capture_->Record(read, type, std::vector<uint8_t>(bytes, bytes + size), now_ms_());
  }

  static constexpr uint8_t kH4Command = 0x01;
  static constexpr uint8_t kH4Acl = 0x02;
  static constexpr uint8_t kH4Event = 0x04;

  std::unique_ptr<os::UsbDriver> inner_;
  AclCounts& counts_;
  sim::Btsnoop* capture_;
  std::function<uint64_t()> now_ms_;
};

}  // namespace

// ----- Clock modes ------------------------------------------------------------------------------------

class NodeClock {
 public:
  virtual ~NodeClock() = default;
  // Before the stack starts, and after it stopped.
  virtual void Start() = 0;
  virtual void Stop() = 0;
  virtual uint64_t NowMs() = 0;
  virtual bool Wait(const std::function<bool()>& done, uint32_t limit_ms) = 0;
  virtual void Signal(const std::function<void()>& change) = 0;
  // Before the stack stops: what this mode knows beyond the stack.
  virtual void Report(Node&) {}
  // Script thread, before the stack stops: until the stack has handled what it was handling (a
  // callback that woke the script may still be inside its handler) and the controller has answered
  // every command (each waits in a buffer of its own until then), so that what the stop leaves in
  // use was lost, not still on its way.
  virtual void Settle() = 0;
};

namespace {
bool NoCommandPending() {
  GKI_lock();
  const bool none = btu_cb.hci_cmd_cb[LOCAL_BR_EDR_CONTROLLER_ID].cmd_cmpl_q.count == 0 &&
                    btu_cb.hci_cmd_cb[LOCAL_BR_EDR_CONTROLLER_ID].cmd_xmit_q.count == 0;
  GKI_unlock();
  return none;
}
}  // namespace

namespace {

// The simulator's hub owns time; the stack's tick thread stays off.
class HubTime : public NodeClock {
 public:
  // Each controller instance boots at a phase of its own (distinct modulo 10 for ten nodes), as
  // real devices do: the stack's tick count, which starts from it, then differs between nodes.
  HubTime(std::string hub, int instance)
      : hub_(std::move(hub)), boot_ms_(static_cast<uint32_t>(instance * 3 % 10)) {}
  void Start() override { link_.Start(hub_, boot_ms_); }
  void Stop() override { link_.Stop(); }
  uint64_t NowMs() override { return link_.NowMs(); }
  bool Wait(const std::function<bool()>& done, uint32_t limit_ms) override {
    return link_.WaitUntil(done, limit_ms, true);
  }
  void Signal(const std::function<void()>& change) override { link_.Signal(change); }
  void Settle() override { link_.AwaitStackIdle(NoCommandPending); }

 private:
  std::string hub_;
  uint32_t boot_ms_;
  stacklink::HubLink link_;
};

// A controller on the real clock behind the H4 driver stand-in: the stack ticks itself, and the
// driver counts the ACL packets in the controller.
class RealTime : public NodeClock {
 public:
  RealTime(std::string backend, const std::string& capture_path) : backend_(std::move(backend)) {
    if (!capture_path.empty()) capture_ = std::make_unique<sim::Btsnoop>(capture_path);
  }
  void Start() override {
    t0_ = std::chrono::steady_clock::now();
    bte_set_tick_thread_enabled(TRUE);
    os::SetInProcessDriverFactory([this](int instance, uint32_t* error) -> std::unique_ptr<os::UsbDriver> {
      auto inner = sim::driver_h4::Open(backend_, instance, error);
      if (!inner) return nullptr;
      return std::make_unique<CountingDriver>(std::move(inner), counts_, capture_.get(), [this] { return NowMs(); });
    });
    os::SetDriverBackend("inproc");
  }
  void Stop() override {
    os::SetDriverBackend("");
    os::SetInProcessDriverFactory(nullptr);
  }
  uint64_t NowMs() override {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0_).count());
  }
  bool Wait(const std::function<bool()>& done, uint32_t limit_ms) override {
    std::unique_lock<os::Mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::milliseconds(limit_ms), [&] { return done && done(); });
  }
  void Signal(const std::function<void()>& change) override {
    {
      std::lock_guard<os::Mutex> g(mu_);
      if (change) change();
    }
    cv_.notify_all();
  }
  void Settle() override {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!(GKI_is_idle() && NoCommandPending()) && std::chrono::steady_clock::now() < limit)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void Report(Node& node) override {
    std::lock_guard<os::Mutex> g(counts_.mu);
    node.Put("acl_written", counts_.written);
    node.Put("acl_completed", counts_.completed);
    node.Put("acl_max_in_controller", counts_.max_in_controller);
    node.Put("acl_largest_payload", counts_.largest_payload);
  }

 private:
  std::string backend_;
  std::unique_ptr<sim::Btsnoop> capture_;
  std::chrono::steady_clock::time_point t0_;
  os::Mutex mu_;
  os::CondVar cv_;
  AclCounts counts_;
};

}  // namespace

// ----- Node -----------------------------------------------------------------------------------------

void OnAclChange(const BD_ADDR, const UINT8*, const UINT8*, const UINT8*, BOOLEAN is_new, UINT16, UINT8) {
  Node& node = Current();
  // The link's disconnection reason is stored before the device manager reports it gone.
  const int reason = is_new ? -1 : btm_acl_seams.btm_acl_disc_reason();
  const uint64_t now = node.NowMs();
  node.Signal([&] {
    Node::Links& links = node.links_;
    if (is_new) {
      links.ups += 1;
      links.up_ms = now;
    } else {
      links.downs += 1;
      links.down_ms = now;
      links.down_reason = reason;
    }
  });
}

Node::Node(std::map<std::string, std::string> options) : options_(std::move(options)) {
  role_ = Text("role");
  hub_ = Text("hub");
  backend_ = Text("backend");
  instance_ = static_cast<int>(Number("instance", 0));
  if (on_hub()) {
    clock_ = new HubTime(hub_, instance_);
  } else {
    clock_ = new RealTime(backend_, Text("capture"));
  }
  g_current = this;
}

Node::~Node() {
  delete clock_;
  if (g_current == this) g_current = nullptr;
}

std::string Node::Text(const std::string& key, const std::string& fallback) const {
  const auto it = options_.find(key);
  return it == options_.end() ? fallback : it->second;
}

long long Node::Number(const std::string& key, long long fallback) const {
  const std::string v = Text(key);
  if (v.empty()) return fallback;
  char* end = nullptr;
  const long long n = std::strtoll(v.c_str(), &end, 0);
  return end && *end == '\0' ? n : fallback;
}

bool Node::Address(const std::string& key, BD_ADDR address) {
  if (ParseAddress(Text(key), address)) return true;
  Put("error", "bad or missing --" + key);
  return false;
}

uint64_t Node::NowMs() { return clock_->NowMs(); }

bool Node::Wait(const std::function<bool()>& done, uint32_t limit_ms) {
  return clock_->Wait(done, limit_ms == 0 ? step_limit_ms() : limit_ms);
}

void Node::Sleep(uint32_t ms) { clock_->Wait(nullptr, ms); }

void Node::Settle() { clock_->Settle(); }

void Node::SleepUntil(uint64_t at_ms) {
  const uint64_t now = NowMs();
  if (at_ms > now) Sleep(static_cast<uint32_t>(at_ms - now));
}

void Node::Signal(const std::function<void()>& change) { clock_->Signal(change); }

void Node::Put(const std::string& key, long long value) {
  std::printf("%s=%lld\n", key.c_str(), value);
  std::fflush(stdout);
}

void Node::Put(const std::string& key, const std::string& value) {
  std::printf("%s=%s\n", key.c_str(), value.c_str());
  std::fflush(stdout);
}

long long Node::PutPools(const std::string& key) {
  std::string text;
  long long total = 0;
  {
    GkiStackLock lock;
    for (UINT8 pool = 0; pool < GKI_NUM_TOTAL_BUF_POOLS; ++pool) {
      const UINT16 in_use = GKI_poolinuse(pool);
      if (pool > 0) text += ",";
      text += std::to_string(in_use);
      total += in_use;
    }
  }
  Put(key, text);
  return total;
}

void Node::PutLinks() {
  Links links;
  Wait([&] {
    links = links_;
    return true;
  });
  Put("link_ups", links.ups);
  Put("link_downs", links.downs);
  Put("link_up_ms", static_cast<long long>(links.up_ms));
  Put("link_down_ms", static_cast<long long>(links.down_ms));
  Put("link_down_reason", links.down_reason);
}

std::string Node::AddressText(const BD_ADDR a) {
  char text[32];
  std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", a[0], a[1], a[2], a[3], a[4], a[5]);
  return text;
}

bool Node::Start() {
  clock_->Start();
  char cfg[BTE_CFG_BLOCK_LEN] = {};
  char error_text[BTE_ERROR_TEXT_LEN] = {};
  // Controller n is driver instance n (on H4 each connection is a controller of its own, always
  // instance 0); NONVRAM keeps the nodes from sharing a store file.
  std::snprintf(cfg, BTE_CFG_TEXT_LEN, "PORT=USB%d NONVRAM", on_hub() ? instance_ : 0);
  if (Has("nv-dir")) {
    nv_store_instance().SetHostFacts(Text("nv-dir"), "NODE");
    std::snprintf(cfg, BTE_CFG_TEXT_LEN, "PORT=USB%d", on_hub() ? instance_ : 0);
  }
  // Another transport (--transport "PORT=COM7 BAUDRATE=115200 HWFLOWCONTROL=1 NONVRAM"), its COM
  // port standing for the device --com-path (a pty).
  if (Has("transport")) std::snprintf(cfg, BTE_CFG_TEXT_LEN, "%s", Text("transport").c_str());
  if (Has("com-path")) os::SetSerialDevicePath(static_cast<int>(Number("com", 0)), Text("com-path"));
  InstallMmLightStack();
  if (app_init(cfg, error_text) != 0) {
    Put("error", error_text);
    return false;
  }
  started_ = true;
  // Start-up waits for the controller only so long (a few seconds of its clock); on a real-time
  // controller and a busy machine it may return first, and the node waits for the rest.
  const auto up_limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(step_limit_ms());
  while (!on_hub() && !btm_devctl_host_is_device_up() && std::chrono::steady_clock::now() < up_limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  {
    GkiStackLock lock;
    BTM_GetLocalDeviceAddr(local_);
    if (watch_acl_) BTM_AclRegisterForChanges(OnAclChange);
    Put("acl_pkt_size", BTU_AclPktSize());
    Put("acl_buf_count", btm_acl_seams.btm_acl_buf_count());
  }
  Put("up_ms", static_cast<long long>(NowMs()));
  KeepBuffers(static_cast<int>(Number("keep-buffers", 0)));
  // A test may start the next node once it reads this line, so it comes last.
  Put("address", AddressText(local_));
  return true;
}

void Node::KeepBuffers(int count) {
  GkiStackLock lock;
  for (int i = 0; i < count; ++i) {
    if (GKI_getbuf(BT_HDR_SIZE) == nullptr) Put("error", "--keep-buffers: out of buffers");
  }
}

void Node::Stop() {
  if (started_) {
    clock_->Settle();
    PutLinks();
    Put("end_ms", static_cast<long long>(NowMs()));
    clock_->Report(*this);
    app_stop();
    RemoveMmLightStack();
    // Every thread of the stack has ended: what is still in use is held by a layer or lost.
    Put("buffers_left", PutPools("pools_end"));
  } else {
    Put("end_ms", static_cast<long long>(NowMs()));
  }
  Put("status", "done");
  started_ = false;
  clock_->Stop();
}

Node& Current() { return *g_current; }

Role::Role(const char* name, RoleScript script, const char* usage, RoleSetUp set_up) {
  Roles()[name] = {script, usage, set_up};
}

namespace {

os::Mutex g_decoded_mu;
std::FILE* g_decoded = nullptr;

// Keeps the lines of the HCI decoders (trace-type word 0x000702xx), of the ATT and SMP decoders
// (0x002002xx, 0x002102xx) and of the RFCOMM decoder (0x000902xx).
void RecordDecoded(UINT32 type, const char* text) {
  const UINT32 base = type & 0xFFFF00u;
  if (base != 0x070200u && base != 0x200200u && base != 0x210200u && base != 0x090200u) return;
  std::lock_guard<os::Mutex> lock(g_decoded_mu);
  if (g_decoded != nullptr) std::fprintf(g_decoded, "%08x %s\n", static_cast<unsigned>(type), text);
}

}  // namespace

int Main(int argc, char** argv) {
  std::map<std::string, std::string> options;
  bool ok = argc % 2 == 1;
  for (int i = 1; ok && i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    ok = key.size() > 2 && key.compare(0, 2, "--") == 0;
    if (ok) options[key.substr(2)] = argv[i + 1];
  }
  const auto role = ok ? Roles().find(options["role"]) : Roles().end();
  const bool where = options.count("hub") != options.count("backend");
  if (role == Roles().end() || !where) {
    std::fprintf(stderr,
                 "usage: stack_node --role NAME (--hub 127.0.0.1:PORT --instance N | --backend h4unix:PATH)\n"
                 "                  [--trace FILE] [--capture FILE] [--peer AA:BB:CC:DD:EE:FF] [--keep-buffers N]\n"
                 "                  [--leave-out MASK] [--decoded FILE]\n"
                 "                  [role options]\nroles:\n");
    for (const auto& [name, entry] : Roles()) std::fprintf(stderr, "  %-16s %s\n", name.c_str(), entry.usage);
    return 2;
  }
  std::FILE* trace = nullptr;
  if (options.count("trace")) {
    trace = std::fopen(options["trace"].c_str(), "w");
    if (trace) SetTraceFile(trace);
  }
  // --decoded: the protocol decoders' lines as they are written, "<trace-type word> <text>"
  std::FILE* decoded = nullptr;
  if (options.count("decoded")) {
    decoded = std::fopen(options["decoded"].c_str(), "w");
    if (decoded) {
      g_decoded = decoded;
      SetTraceObserver(&RecordDecoded);
    }
  }
  // --leave-out: CORVANE_WITHOUT_* bits of layers the node starts without (decimal or 0x hex)
  corvane_install_layers(static_cast<UINT32>(std::strtoul(options["leave-out"].c_str(), nullptr, 0)));
  int rc = 2;
  {
    Node node(options);
    if (role->second.set_up != nullptr) role->second.set_up(node);
    if (node.Start()) rc = role->second.script(node);
    node.Stop();
  }
  if (trace) {
    SetTraceFile(nullptr);
    std::fclose(trace);
  }
  if (decoded) {
    SetTraceObserver(nullptr);
    std::lock_guard<os::Mutex> lock(g_decoded_mu);
    std::fclose(decoded);
    g_decoded = nullptr;
  }
  return rc;
}

}  // namespace node
