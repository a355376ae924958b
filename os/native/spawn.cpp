// Child processes with posix_spawn; the exit is collected with waitpid.
#include "os/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

// Starts a child program, optionally with its output sent to a file, and returns an object that
// owns the child until its exit status is collected. SpawnProcess builds the argument array and
// file actions, then wraps the new pid. Wait and Kill both collect through Reap, which records the
// exit code once and marks the child as done.
extern char** environ;

namespace os {
namespace {

class NativeChild : public ChildProcess {
 public:
  explicit NativeChild(pid_t pid) : pid_(pid) {}
  // Dropping the object ends a child that is still running and collects it, so no zombie stays
  // behind.
  ~NativeChild() override {
    if (!reaped_) Kill();
  }

  bool Wait(uint32_t timeout_ms, int* exit_code) override {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      // Checked before the deadline, so a time-out of 0 still polls once.
      if (Reap(WNOHANG)) {
        if (exit_code) *exit_code = exit_code_;
        return true;
      }
      if (std::chrono::steady_clock::now() >= end) return false;
      // waitpid has no time-out; short polls keep a finished child's wait short.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  void Kill() override {
    if (reaped_) return;
    ::kill(pid_, SIGKILL);
    // Blocks until the killed child is collected.
    Reap(0);
  }

  uint32_t Pid() const override { return static_cast<uint32_t>(pid_); }

 private:
  bool Reap(int flags) {
    // After collection the system may give the pid to another process, so neither waitpid nor kill
    // may use it again.
    if (reaped_) return true;
    int status = 0;
    pid_t r;
    do {
      r = ::waitpid(pid_, &status, flags);
    } while (r < 0 && errno == EINTR);
    if (r == 0) return false;
    reaped_ = true;
    if (r < 0) {
      exit_code_ = -1;
    } else if (WIFEXITED(status)) {
      exit_code_ = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
      // Follows the shell's convention: a child ended by SIGKILL (9) reports 137.
      exit_code_ = 128 + WTERMSIG(status);
    } else {
      exit_code_ = -1;
    }
    return true;
  }

  pid_t pid_;
  bool reaped_ = false;
  int exit_code_ = -1;
};

}  // namespace

std::unique_ptr<ChildProcess> SpawnProcess(const std::string& executable,
                                           const std::vector<std::string>& args,
                                           const SpawnOptions& options, uint32_t* error) {
  uint32_t ignored = 0;
  if (!error) error = &ignored;
  *error = 0;
  std::vector<std::string> storage;
  storage.reserve(args.size() + 1);
  storage.push_back(executable);
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // Pointers are taken only once storage is complete, as a later growth could move the strings.
  // Storage must outlive the posix_spawn call.
  for (std::string& a : storage) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!options.output_path.empty()) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, options.output_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Actions run in the order added, so stderr copies the stdout that already points at the file.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  }
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, executable.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    *error = static_cast<uint32_t>(rc);
    return nullptr;
  }
  return std::make_unique<NativeChild>(pid);
}

const char* ExecutableSuffix() { return ""; }

}  // namespace os
