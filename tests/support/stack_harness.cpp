#include "tests/support/stack_harness.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include "os/driver.h"
#include "os/fs.h"
#include "os/spawn.h"
#include "os/sync.h"
#include "sim/driver_backends.h"

namespace stacklink {
namespace {

// How long the start-up may go without one more node reaching the hub (real time: process start-up
// under an emulator is slow).
constexpr auto kConnectLimit = std::chrono::seconds(60);
constexpr auto kPollPeriod = std::chrono::milliseconds(5);

// The node processes of one run. Child processes are not safe to wait for and end from two threads
// at once: the run's thread and the actions (on a thread of the hub) take turns under one lock.
class NodeProcesses final : public RunControl {
 public:
  NodeProcesses(sim::Hub& hub, size_t count) : hub_(hub), children_(count), stopped_(count, false) {}

  sim::Hub& hub() override { return hub_; }

  void StopNode(int n) override {
    {
      std::lock_guard<os::Mutex> g(mu_);
      if (n < 0 || n >= static_cast<int>(children_.size()) || !children_[static_cast<size_t>(n)]) return;
      children_[static_cast<size_t>(n)]->Kill();
      stopped_[static_cast<size_t>(n)] = true;
    }
    hub_.Disconnect(n);
    sim::Controller& mine = hub_.controller(n);
    for (int m = 0; m < hub_.controller_count(); ++m)
      if (m != n) mine.DropLinksTo(hub_.controller(m).address());
  }

  // 0, or the system's error when the process could not be started.
  uint32_t Start(int n, const std::string& exe, const std::vector<std::string>& args, const std::string& output) {
    os::SpawnOptions options;
    options.output_path = output;
    uint32_t error = 0;
    auto child = os::SpawnProcess(exe, args, options, &error);
    std::lock_guard<os::Mutex> g(mu_);
    children_[static_cast<size_t>(n)] = std::move(child);
    return error;
  }
  bool Started(int n) {
    std::lock_guard<os::Mutex> g(mu_);
    return children_[static_cast<size_t>(n)] != nullptr;
  }
  // True when node n has ended (its exit code in `code`).
  bool Ended(int n, int* code) {
    std::lock_guard<os::Mutex> g(mu_);
    auto& c = children_[static_cast<size_t>(n)];
    return !c || c->Wait(0, code);
  }
  void Kill(int n) {
    std::lock_guard<os::Mutex> g(mu_);
    if (auto& c = children_[static_cast<size_t>(n)]) c->Kill();
  }
  bool Stopped(int n) {
    std::lock_guard<os::Mutex> g(mu_);
    return stopped_[static_cast<size_t>(n)];
  }

 private:
  sim::Hub& hub_;
  os::Mutex mu_;
  std::vector<std::unique_ptr<os::ChildProcess>> children_;
  std::vector<bool> stopped_;
};

}  // namespace

StackHarness::StackHarness(std::string node_executable, std::string work_dir)
    : exe_(std::move(node_executable)), dir_(std::move(work_dir)) {}

std::string StackHarness::NodeOutput(int n) const {
  return dir_ + os::PathSeparator() + "node-" + std::to_string(n) + ".txt";
}

std::string StackHarness::ControllerAddress(int n) {
  char text[32];
  std::snprintf(text, sizeof text, "C0:DE:00:00:00:%02X", static_cast<unsigned>(n + 1));
  return text;
}

void StackHarness::At(uint64_t at_ms, std::function<void(RunControl&)> action) {
  actions_.emplace(at_ms, std::move(action));
}

void StackHarness::DropLinkAt(uint64_t at_ms, int a, int b) {
  At(at_ms, [a, b](RunControl& run) { run.hub().controller(a).DropLinksTo(run.hub().controller(b).address()); });
}

void StackHarness::ChangeFaultsAt(uint64_t at_ms, int node, std::function<void(sim::Faults&)> change) {
  At(at_ms, [node, change](RunControl& run) {
    std::lock_guard<os::RecursiveMutex> g(run.hub().air().mutex());
    change(run.hub().controller(node).faults());
  });
}

void StackHarness::StopNodeAt(uint64_t at_ms, int node) {
  At(at_ms, [node](RunControl& run) { run.StopNode(node); });
}

RunResult StackHarness::Run(std::vector<NodeSpec> nodes, const sim::Profile& profile, uint32_t limit_ms) {
  for (NodeSpec& n : nodes) n.profile = profile;
  return Run(nodes, limit_ms);
}

RunResult StackHarness::Run(const std::vector<NodeSpec>& nodes, uint32_t limit_ms) {
  RunResult result;
  result.capture_dir = dir_;
  result.nodes.resize(nodes.size());
  const int count = static_cast<int>(nodes.size());
  // The last controller is the harness's own: it holds time until every node is there.
  std::vector<sim::Profile> profiles;
  for (const NodeSpec& n : nodes) profiles.push_back(n.profile);
  profiles.push_back(sim::DefaultProfile());
  sim::Hub hub(profiles, sim::Hub::TimeMode::kHub);
  for (int n = 0; n < count; ++n)
    if (nodes[n].faults) nodes[n].faults(hub.controller(n).faults());
  hub.SetCaptureDirectory(dir_);
  if (!hub.Serve(0)) return result;
  const std::string address = "127.0.0.1:" + std::to_string(hub.port());

  sim::RegisterDriverBackends();
  os::SetDriverBackend(address);
  std::unique_ptr<os::UsbDriver> gate = os::OpenUsbDriver(count);

  NodeProcesses run(hub, nodes.size());
  for (auto& [at, action] : actions_) hub.At(at, [&run, action = action] { action(run); });
  actions_.clear();
  std::vector<uint32_t> spawn_errors(nodes.size(), 0);
  for (int n = 0; n < count; ++n) {
    std::vector<std::string> args = {"--hub", address, "--instance", std::to_string(n)};
    args.insert(args.end(), nodes[n].args.begin(), nodes[n].args.end());
    spawn_errors[n] = run.Start(n, exe_, args, NodeOutput(n));
    result.nodes[n].started = run.Started(n);
  }

  // Each node that reaches the hub gives the rest another kConnectLimit; a node that ends (or
  // never started) ends the wait, since the hub could never be complete.
  int connected = hub.connection_count();
  auto connect_end = std::chrono::steady_clock::now() + kConnectLimit;
  int early_end = -1;
  while (connected < count + 1 && std::chrono::steady_clock::now() < connect_end) {
    for (int n = 0; n < count && early_end < 0; ++n) {
      int code;
      if (run.Ended(n, &code)) early_end = n;
    }
    if (early_end >= 0) break;
    std::this_thread::sleep_for(kPollPeriod);
    const int now_connected = hub.connection_count();
    if (now_connected > connected) connect_end = std::chrono::steady_clock::now() + kConnectLimit;
    connected = now_connected;
  }
  const int reached = hub.connection_count() - (gate ? 1 : 0);
  result.all_connected = gate != nullptr && reached == count;
  // From now on time waits only for the nodes: the harness lets its controller go rather than
  // answer every step of hub time.
  if (gate) gate->Close();
  gate.reset();

  const auto limit = std::chrono::milliseconds(limit_ms);
  auto last_progress = std::chrono::steady_clock::now();
  uint64_t hub_time = hub.air().Now();
  std::vector<bool> done(nodes.size(), false);
  int left = count;
  while (left > 0) {
    for (int n = 0; n < count; ++n) {
      if (!done[n] && run.Ended(n, &result.nodes[n].exit_code)) {
        done[n] = true;
        // A node that ended closed its device first; one that crashed may leave its connection
        // open for a while, and time must not wait for it.
        hub.Disconnect(n);
        result.nodes[n].ended = result.nodes[n].started;
        --left;
        last_progress = std::chrono::steady_clock::now();
      }
    }
    if (left == 0) break;
    std::this_thread::sleep_for(kPollPeriod);
    const uint64_t t = hub.air().Now();
    if (t != hub_time) {
      hub_time = t;
      last_progress = std::chrono::steady_clock::now();
    } else if (std::chrono::steady_clock::now() - last_progress >= limit) {
      break;
    }
  }
  const std::string time_state = left > 0 ? hub.TimeState() : std::string();
  for (int n = 0; n < count; ++n) {
    NodeResult& r = result.nodes[n];
    if (!done[n]) {
      run.Kill(n);
      r.harness_note = "killed: hub time stood still at " + std::to_string(hub_time) + " ms for " +
                       std::to_string(limit_ms) + " ms of real time\n" + time_state;
    }
    r.stopped = run.Stopped(n);
    static_cast<testsupport::Results&>(r) = testsupport::Results::ReadFile(NodeOutput(n));
  }
  if (!result.all_connected) {
    for (int n = 0; n < count; ++n) {
      NodeResult& r = result.nodes[n];
      if (!r.started) {
        r.harness_note = "could not be started: system error " + std::to_string(spawn_errors[n]);
      } else if (n == early_end) {
        r.harness_note = "ended before every node had reached the hub, exit code " + std::to_string(r.exit_code);
      }
    }
    // Tests stop at all_connected: what each node did is said here, for the failure's record.
    std::printf("stack harness: %d of %d nodes reached the hub%s\n", reached, count,
                gate ? "" : " (the harness's own controller could not be opened)");
    for (int n = 0; n < count; ++n) {
      const NodeResult& r = result.nodes[n];
      std::printf("node %d: %s\n%s\n", n, r.harness_note.empty() ? "no note" : r.harness_note.c_str(),
                  r.output.c_str());
    }
    std::fflush(stdout);
  }
  hub.Stop();
  os::SetDriverBackend("");
  return result;
}

std::string SiblingExecutable(const std::string& name) {
  return os::ExecutableFolder() + name + os::ExecutableSuffix();
}

}  // namespace stacklink
