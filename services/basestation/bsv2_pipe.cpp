/*
 * Runs two loops, one per pipe, that share a cycle: create an instance, publish it in a slot under
 * g_mu, wait for a client, serve it, retire it. The command loop hands each message to
 * Bsv2DispatchCommand, while the report loop installs a writer and sleeps on g_cv until a release
 * or a stop. Both stops set the same g_stop, which ends both loops, but each closes just its own
 * slot, so it takes both calls to wake both threads.
 */
#include "services/basestation/bsv2_pipe.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "host/bsv2_queue.h"
#include "os/clock.h"
#include "os/pipe.h"
#include "app/gatt/btapp_gattc_profile.h"
#include "os/sync.h"
#include "services/basestation/bsv2_db_lines.h"
#include "services/basestation/bsv2_lines.h"

namespace {

using host::Bsv2Log;

std::atomic<bool> g_stop{false};
os::Mutex g_mu;
os::CondVar g_cv;
std::shared_ptr<os::PipeServer> g_command_pipe;
std::shared_ptr<os::PipeServer> g_report_pipe;
bool g_report_held = false;
bool g_release = false;

// One instance of the pipe, with its retries; null when the stop came or every retry failed.
std::shared_ptr<os::PipeServer> CreatePipe(const char* name) {
  os::PipeServerOptions options;
  options.name = name;
  options.max_instances = os::kUnlimitedInstances;
  options.in_buffer_size = BSV2_LINE_MAX;
  options.out_buffer_size = BSV2_LINE_MAX;
  // The bound is inclusive: 200 retries make 201 attempts, each failure followed by a 30 ms sleep,
  // so giving up takes at least 6030 ms. A stop is noticed after the current sleep.
  for (int retry = 0; retry <= BSV2_PIPE_CREATE_RETRIES && !g_stop; ++retry) {
    uint32_t error = 0;
    os::PipeStatus status = os::PipeStatus::kError;
    std::unique_ptr<os::PipeServer> pipe = os::PipeServer::Create(options, &error, &status);
    if (pipe != nullptr) return std::shared_ptr<os::PipeServer>(std::move(pipe));
    if (status == os::PipeStatus::kBusy) {
      Bsv2Log("PIPE_BUSY!!");
    } else {
      Bsv2Log("CreateNamedPipe(%s) is failed!!(error_no:%lu)", name, static_cast<unsigned long>(error));
      Bsv2Log("retry_count:%u", static_cast<unsigned>(retry));
    }
    os::GetClock().SleepMs(BSV2_PIPE_RETRY_MS);
  }
  return nullptr;
}

// Publishes the instance so that the stop can close it; false when the stop came first.
bool Publish(std::shared_ptr<os::PipeServer>& slot, const std::shared_ptr<os::PipeServer>& pipe) {
  // The stops set g_stop under this same lock. Either the flag is seen here and the instance
  // refused, or the slot is filled first and the stop's CloseSlot finds it; without the lock a
  // thread could wait on an instance nobody closes.
  std::lock_guard<os::Mutex> lock(g_mu);
  if (g_stop) return false;
  slot = pipe;
  return true;
}

// After a stop the instance may already have been closed by CloseSlot, so Close can run twice on
// it.
void Retire(std::shared_ptr<os::PipeServer>& slot, const std::shared_ptr<os::PipeServer>& pipe) {
  pipe->Disconnect();
  pipe->Close();
  std::lock_guard<os::Mutex> lock(g_mu);
  if (slot == pipe) slot.reset();
}

// Closes outside the lock, on a copy that keeps the instance alive if Retire empties the slot
// meanwhile.
void CloseSlot(std::shared_ptr<os::PipeServer>& slot) {
  std::shared_ptr<os::PipeServer> pipe;
  {
    std::lock_guard<os::Mutex> lock(g_mu);
    pipe = slot;
  }
  if (pipe != nullptr) pipe->Close();
}

// One client of the command pipe: its lines until it goes, closes, or the stop closes the pipe.
void ServeCommands(os::PipeServer& pipe) {
  for (;;) {
    char buffer[BSV2_LINE_MAX] = {};
    size_t got = 0;
    const os::PipeStatus status = pipe.Read(buffer, sizeof buffer, &got);
    if (status != os::PipeStatus::kOk) {
      // A message longer than a line ends the connection as a failed read does.
      Bsv2Log("Recv read failed");
      break;
    }
    Bsv2Log("num_of_read_bytes = %d", static_cast<int>(got));
    if (got == 0) continue;
    // The length goes along because a message that fills the buffer leaves no terminating zero.
    if (!Bsv2DispatchCommand(buffer, got)) break;
  }
  Bsv2Log("Recv PIPE is broken");
}

}  // namespace

uint32_t Bsv2PipeRecvStart(void*) {
  // The stations' notifications become report lines.
  btapp_gattc_profile_register_notify_cb(Bsv2NotiCmplCb);
  while (!g_stop) {
    const std::shared_ptr<os::PipeServer> pipe = CreatePipe(kBsv2CommandPipeName);
    if (pipe == nullptr) {
      if (!g_stop) Bsv2Log("%s, Create PIPE failed", "Bsv2PipeRecvStart");
      break;
    }
    if (!Publish(g_command_pipe, pipe)) {
      pipe->Close();
      break;
    }
    Bsv2Log("Wait for recv connecting...");
    const os::PipeStatus status = pipe->Connect();
    // A failed connect is not fatal: the instance is retired and the loop makes another. Only a
    // stop or exhausted retries end the thread.
    if (status != os::PipeStatus::kOk) {
      Bsv2Log("Recv ConnectNamedPipe() is failed(error_no:%lu)", static_cast<unsigned long>(pipe->LastError()));
    } else if (!g_stop) {
      Bsv2Log("Recv PIPE is connected");
      ServeCommands(*pipe);
    }
    Retire(g_command_pipe, pipe);
  }
  Bsv2Log("Recv pipe thread end");
  return 0;
}

uint32_t Bsv2PipeReportStart(void*) {
  while (!g_stop) {
    const std::shared_ptr<os::PipeServer> pipe = CreatePipe(kBsv2ReportPipeName);
    if (pipe == nullptr) {
      if (!g_stop) Bsv2Log("%s, Create PIPE failed", "Bsv2PipeReportStart");
      break;
    }
    if (!Publish(g_report_pipe, pipe)) {
      pipe->Close();
      break;
    }
    Bsv2Log("Wait for report connecting...");
    const os::PipeStatus status = pipe->Connect();
    if (status != os::PipeStatus::kOk) {
      Bsv2Log("Report ConnectNamedPipe() is failed(error_no:%lu)", static_cast<unsigned long>(pipe->LastError()));
    } else if (!g_stop) {
      Bsv2Log("Report PIPE is connected");
      // The writer holds its own reference to the instance, and returns false when the line is not
      // taken within 2000 ms.
      Bsv2SetReportWriter([pipe](const std::string& line) {
        size_t written = 0;
        return pipe->Write(line.data(), line.size(), &written, BSV2_REPORT_WRITE_MS) == os::PipeStatus::kOk;
      });
      {
        std::unique_lock<os::Mutex> lock(g_mu);
        // Only a release that comes while this client is held lets it go.
        g_release = false;
        g_report_held = true;
        // A client that merely goes away does not end this wait; only a release or a stop does.
        os::GetClock().Wait(lock, g_cv, [] { return g_release || g_stop.load(); });
        g_report_held = false;
      }
      // Removed before Retire closes the instance, so that later lines are not directed at a
      // closed pipe.
      Bsv2SetReportWriter(nullptr);
      Bsv2Log("Start to create the report pipe for next time connection");
    }
    Retire(g_report_pipe, pipe);
  }
  Bsv2Log("Report pipe thread end");
  return 0;
}

void Bsv2PipeRecvStop() {
  {
    std::lock_guard<os::Mutex> lock(g_mu);
    g_stop = true;
  }
  // Ends a wait for a client and a read alike.
  CloseSlot(g_command_pipe);
}

void Bsv2PipeReportStop() {
  {
    std::lock_guard<os::Mutex> lock(g_mu);
    // Set and woken under the lock, so the report thread cannot miss it between testing its
    // condition and falling asleep.
    g_stop = true;
    os::GetClock().Wake(g_cv);
  }
  CloseSlot(g_report_pipe);
}

// Nothing is left to free here, as each loop closes its own instance before it ends.
void Bsv2PipeDestroy() {}

void Bsv2ReleaseReportClient() {
  std::lock_guard<os::Mutex> lock(g_mu);
  // A release without a held client is dropped, not saved for the next one.
  if (!g_report_held) {
    Bsv2Log("No report client to release");
    return;
  }
  g_release = true;
  os::GetClock().Wake(g_cv);
}

bool Bsv2ReportClientHeld() {
  std::lock_guard<os::Mutex> lock(g_mu);
  return g_report_held;
}

// Call only once both threads have ended: clearing g_stop would let a running loop continue, and
// the slots are emptied without closing their instances.
void Bsv2PipesResetForTest() {
  std::lock_guard<os::Mutex> lock(g_mu);
  g_stop = false;
  g_release = false;
  g_report_held = false;
  g_command_pipe.reset();
  g_report_pipe.reset();
}
