#include "tests/peers/peer_process.h"

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "os/fs.h"

namespace peertest {
namespace {

constexpr auto kPoll = std::chrono::milliseconds(20);

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Processor time (user + system, in clock ticks) the process has used so far; -1 when it cannot
// be read (the process has gone).
long long CpuTicks(uint32_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return -1;
  // The command name is in parentheses and may hold spaces: the fields count from its end.
  const auto close = line.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(line.substr(close + 1));
  std::string field;
  long long utime = -1, stime = -1;
  // After the name: state is field 3, utime field 14, stime field 15.
  for (int n = 3; n <= 15 && fields >> field; ++n) {
    if (n == 14) utime = std::atoll(field.c_str());
    if (n == 15) stime = std::atoll(field.c_str());
  }
  return utime < 0 || stime < 0 ? -1 : utime + stime;
}

}  // namespace

Process::~Process() {
  if (child_ && !ended_) Terminate(2000);
}

bool Process::Start(const std::string& executable, const std::vector<std::string>& args) {
  os::SpawnOptions options;
  options.output_path = output_;
  child_ = os::SpawnProcess(executable, args, options);
  return child_ != nullptr;
}

bool Process::WaitForKey(const std::string& key, uint32_t limit_ms) {
  // On a loaded machine a Python start-up alone can take longer than any fixed limit; what
  // tells a stuck process from a slow one is that it stopped using the processor. So the limit
  // runs only while the process uses none, and starts again whenever it does.
  const auto limit = std::chrono::milliseconds(limit_ms);
  auto end = std::chrono::steady_clock::now() + limit;
  long long ticks = child_ ? CpuTicks(child_->Pid()) : -1;
  for (;;) {
    if (Results().Has(key)) return true;
    // The key may have come just before the end.
    if (!child_ || Wait(0, nullptr)) return Results().Has(key);
    const auto now = std::chrono::steady_clock::now();
    const long long used = CpuTicks(child_->Pid());
    if (used > ticks) {
      ticks = used;
      end = now + limit;
    }
    if (now >= end) return false;
    std::this_thread::sleep_for(kPoll);
  }
}

bool Process::Wait(uint32_t limit_ms, int* exit_code) {
  if (!child_) return false;
  if (!ended_) ended_ = child_->Wait(limit_ms, &exit_code_);
  if (ended_ && exit_code) *exit_code = exit_code_;
  return ended_;
}

bool Process::Terminate(uint32_t grace_ms) {
  // The child is not reaped until it has ended here, so its process id is still its own.
  if (!child_ || Wait(0, nullptr)) return true;
  ::kill(static_cast<pid_t>(child_->Pid()), SIGTERM);
  if (Wait(grace_ms, nullptr)) return true;
  Kill();
  return false;
}

void Process::Kill() {
  if (!child_ || Wait(0, nullptr)) return;
  ::kill(static_cast<pid_t>(child_->Pid()), SIGKILL);
  Wait(5000, nullptr);
}

Setup Setup::FromEnvironment() {
  Setup s;
  s.python = Env("CORVANE_PEER_PYTHON");
  s.library = Env("CORVANE_PEER_LIBRARY");
  const std::string sockets = Env("CORVANE_PEER_SOCKETS");
  if (s.python.empty() || s.library.empty() || sockets.empty()) {
    s.error = "run through ctest -L peer (CMake sets the peer's interpreter and the btvirt fixture)";
  }
  s.transport = "unix:" + sockets + "/bt-server-bredrle";
  s.backend = "h4unix:" + sockets + "/bt-server-bredrle";
  s.node = os::ExecutableFolder() + "stack_node";
  return s;
}

bool StartPeer(Process& peer, const Setup& setup, const std::string& role, const std::vector<std::string>& options) {
  // -B: no bytecode files in the source tree.
  std::vector<std::string> args = {"-B", setup.library, "--transport", setup.transport, "--role", role};
  args.insert(args.end(), options.begin(), options.end());
  return peer.Start(setup.python, args);
}

bool StartNode(Process& node, const Setup& setup, const std::string& role, const std::vector<std::string>& options) {
  std::vector<std::string> args = {"--backend", setup.backend, "--role", role};
  args.insert(args.end(), options.begin(), options.end());
  return node.Start(setup.node, args);
}

bool IsBtvirtAddress(const std::string& a) {
  return a.size() == 17 && a.compare(0, 9, "00:AA:01:") == 0 && a.compare(11, 6, ":00:42") == 0;
}

}  // namespace peertest
