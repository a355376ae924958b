#include "tests/support/stack_harness.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "os/driver.h"
#include "os/fs.h"
#include "os/spawn.h"

namespace stacklink {
namespace {

// How long the nodes may take to start and reach the hub (real time: process start-up under an
// emulator is slow).
constexpr auto kConnectLimit = std::chrono::seconds(60);

}  // namespace

StackHarness::StackHarness(std::string node_executable, std::string work_dir)
    : exe_(std::move(node_executable)), dir_(std::move(work_dir)) {}

std::string StackHarness::ControllerAddress(int n) {
  char text[32];
  std::snprintf(text, sizeof text, "C0:DE:00:00:00:%02X", static_cast<unsigned>(n + 1));
  return text;
}

RunResult StackHarness::Run(const std::vector<NodeSpec>& nodes, const sim::Profile& profile,
                            uint32_t limit_ms) {
  RunResult result;
  result.capture_dir = dir_;
  result.nodes.resize(nodes.size());
  const int count = static_cast<int>(nodes.size());
  // The last controller is the harness's own: it holds time until every node is there.
  sim::Hub hub(std::vector<sim::Profile>(nodes.size() + 1, profile), sim::Hub::TimeMode::kHub);
  hub.SetCaptureDirectory(dir_);
  if (!hub.Serve(0)) return result;
  const std::string address = "127.0.0.1:" + std::to_string(hub.port());

  os::SetDriverBackend(address);
  std::unique_ptr<os::UsbDriver> gate = os::OpenUsbDriver(count);

  std::vector<std::unique_ptr<os::ChildProcess>> children(nodes.size());
  for (int n = 0; n < count; ++n) {
    std::vector<std::string> args = {"--hub", address, "--instance", std::to_string(n)};
    args.insert(args.end(), nodes[n].args.begin(), nodes[n].args.end());
    os::SpawnOptions options;
    options.output_path = dir_ + os::PathSeparator() + "node-" + std::to_string(n) + ".txt";
    children[n] = os::SpawnProcess(exe_, args, options);
    result.nodes[n].started = children[n] != nullptr;
  }

  const auto connect_end = std::chrono::steady_clock::now() + kConnectLimit;
  while (hub.connection_count() < count + 1 && std::chrono::steady_clock::now() < connect_end) {
    bool any_ended = false;
    for (auto& c : children) {
      int code;
      if (c && c->Wait(0, &code)) any_ended = true;
    }
    if (any_ended) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  result.all_connected = gate != nullptr && hub.connection_count() == count + 1;
  // From now on the harness is always idle: time waits only for the nodes.
  os::SetSimTickListener([](uint64_t) { os::ReportSimIdle(); });
  os::ReportSimIdle();

  for (int n = 0; n < count; ++n) {
    NodeResult& r = result.nodes[n];
    if (children[n]) {
      r.ended = children[n]->Wait(limit_ms, &r.exit_code);
      if (!r.ended) children[n]->Kill();
    }
    static_cast<testsupport::Results&>(r) =
        testsupport::Results::ReadFile(dir_ + os::PathSeparator() + "node-" + std::to_string(n) + ".txt");
  }
  os::SetSimTickListener(nullptr);
  if (gate) gate->Close();
  gate.reset();
  hub.Stop();
  os::SetDriverBackend("");
  return result;
}

std::string SiblingExecutable(const std::string& name) {
  return os::ExecutableFolder() + name + os::ExecutableSuffix();
}

}  // namespace stacklink
