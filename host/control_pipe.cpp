/*
 * Serves text commands over a named pipe, one request per connection. The loop creates the pipe,
 * reads a message, passes it to the command handler, writes the answer and disconnects; the
 * shutdown that a stop command asks for follows its answer. The handler reaches the phone services
 * through a table of function pointers, guarded by the same mutex as the shared pipe pointer and
 * the stop flag. Another thread ends the loop by setting that flag and closing the pipe.
 */
#include "host/control_pipe.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

#include "host/ipc.h"
#include "host/service_host.h"
#include "host/service_log.h"
#include "os/clock.h"
#include "os/pipe.h"

namespace host {
namespace {

constexpr char kAnswerDone[] = "0";
constexpr char kAnswerReconnectDisabled[] = "1";
constexpr char kAnswerReconnectEnabled[] = "0";
constexpr int kHfpDropPolls = 30;
constexpr uint32_t kHfpDropPollMs = 100;
constexpr size_t kLengthPrefixBytes = 4;

constexpr uint32_t kPipeInstances = 200;
constexpr uint32_t kPipeBufferBytes = 1024;
constexpr uint32_t kPipeDefaultTimeoutMs = 2000;
constexpr uint32_t kCreateRetryMs = 30;

void Nothing() {}
BOOLEAN No() { return FALSE; }

// Fills each slot with a callable stub. Keep() never stores null over one, so the handler can call
// through the table unchecked.
ControlPipeSeam DefaultSeam() {
  ControlPipeSeam s;
  s.DisconnectPhone = Nothing;
  s.HfpLinkUp = No;
  s.StopPowerManagementWorker = Nothing;
  s.AutoReconnectDisabled = No;
  return s;
}

std::mutex g_mu;
ControlPipeSeam g_seam = DefaultSeam();
std::shared_ptr<os::PipeServer> g_pipe;
// Stays set until the test reset, so a stop requested before the loop starts ends it too.
bool g_stopped = false;

// Returns a copy so that the callbacks run without g_mu held and may themselves register callbacks
// or stop the pipe without deadlocking.
ControlPipeSeam Seam() {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_seam;
}

template <typename T>
void Keep(T& current, T replacement) {
  if (replacement != nullptr) current = replacement;
}

// The request text: a 4-byte little-endian length that matches the rest exactly is a prefix.
std::string RequestText(const uint8_t* data, size_t size) {
  if (data == nullptr) return std::string();
  if (size >= kLengthPrefixBytes) {
    const uint32_t length = static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
                            static_cast<uint32_t>(data[2]) << 16 |
                            static_cast<uint32_t>(data[3]) << 24;
    // Plain command text does not pass for a prefix: "CMD=" reads as 0x3D444D43, far more than the
    // receive buffer holds. A text of 8 bytes behind 08 00 00 00 arrives as 12 bytes, and 12 - 4
    // matches.
    if (length == size - kLengthPrefixBytes) {
      return std::string(reinterpret_cast<const char*>(data) + kLengthPrefixBytes, length);
    }
  }
  return std::string(reinterpret_cast<const char*>(data), size);
}

// Sleeps at most 30 times 100 ms, about 3 seconds, then returns even if the link is still up, so a
// stuck link delays a stop but does not block it.
void WaitForHfpLinkDrop(const ControlPipeSeam& seam) {
  for (int i = 0; i < kHfpDropPolls && seam.HfpLinkUp(); ++i) {
    os::GetClock().SleepMs(kHfpDropPollMs);
  }
}

}  // namespace

void RegisterControlPipeSeam(const ControlPipeSeam& s) {
  std::lock_guard<std::mutex> lock(g_mu);
  Keep(g_seam.DisconnectPhone, s.DisconnectPhone);
  Keep(g_seam.HfpLinkUp, s.HfpLinkUp);
  Keep(g_seam.StopPowerManagementWorker, s.StopPowerManagementWorker);
  Keep(g_seam.AutoReconnectDisabled, s.AutoReconnectDisabled);
}

ControlReply HandleControlCommand(const uint8_t* data, size_t size) {
  CommandMap map;
  ParseCommandString(map, RequestText(data, size));
  // A request without a CMD pair yields an empty command, which matches no branch and gets the
  // unknown-command answer.
  const std::string command = GetCommandValue(map, kCmdKey);
  const ControlPipeSeam seam = Seam();
  WriteServiceLog("BsUpdate_G1: Receive command (%s)\n", command.c_str());

  ControlReply reply;
  reply.answer = kAnswerDone;
  if (command == kCmdStop) {
    seam.DisconnectPhone();
    WaitForHfpLinkDrop(seam);
    reply.stop_service = true;
  } else if (command == kCmdDisconnectPhone) {
    seam.DisconnectPhone();
  } else if (command == kCmdEnableLog) {
    SetLogMode(kLogModeAll);
  } else if (command == kCmdDisableLog) {
    SetLogMode(kLogModeOff);
  } else if (command == kCmdEnableErrorLog) {
    SetLogMode(kLogModeErrorsOnly);
  } else if (command == kCmdAutoReconnect) {
    reply.answer =
        seam.AutoReconnectDisabled() ? kAnswerReconnectDisabled : kAnswerReconnectEnabled;
  } else {
    reply.answer = MakeCommandPair(kReturnValueKey, kReturnUnknownCmd);
  }
  return reply;
}

void BsUpdateMain() {
  os::PipeServerOptions options;
  options.name = kControlPipeName;
  options.max_instances = kPipeInstances;
  options.out_buffer_size = kPipeBufferBytes;
  options.in_buffer_size = kPipeBufferBytes;
  options.default_timeout_ms = kPipeDefaultTimeoutMs;

  std::shared_ptr<os::PipeServer> pipe;
  // Tries again without limit, every 30 ms, until the pipe exists or a stop is requested.
  for (;;) {
    uint32_t error = 0;
    pipe = os::PipeServer::Create(options, &error);
    {
      std::lock_guard<std::mutex> lock(g_mu);
      // Testing the flag and publishing the pipe under one lock leaves no gap: StopControlPipe
      // either sets the flag first and is seen here, or finds the pipe and closes it.
      if (g_stopped) return;
      g_pipe = pipe;
    }
    if (pipe != nullptr) break;
    WriteServiceLog("BsUpdate_G1: [ERR] CreateNamedPipe(%s) is failed!!(error_no:%lu)\n",
                    kControlPipeName, static_cast<unsigned long>(error));
    os::GetClock().SleepMs(kCreateRetryMs);
  }

  // One instance serves one client at a time; clients that find it busy wait for it.
  for (;;) {
    const os::PipeStatus connected = pipe->Connect();
    if (connected == os::PipeStatus::kClosed) break;
    if (connected != os::PipeStatus::kOk) {
      pipe->Disconnect();
      continue;
    }

    uint8_t request[IPC_COMMAND_BUFFER_SIZE] = {};
    size_t received = 0;
    os::PipeStatus status = pipe->Read(request, sizeof request - 1, &received);
    // Only the first buffer of a longer message counts; the rest is read and dropped.
    while (status == os::PipeStatus::kMoreData) {
      uint8_t rest[IPC_COMMAND_BUFFER_SIZE];
      size_t dropped = 0;
      status = pipe->Read(rest, sizeof rest, &dropped);
    }
    ControlReply reply;
    // After a failed read no command runs, and reply keeps stop_service false, so the client is
    // simply disconnected.
    if (status == os::PipeStatus::kOk) {
      reply = HandleControlCommand(request, received);
      size_t written = 0;
      pipe->Write(reply.answer.data(), reply.answer.size(), &written);
      // Must precede Disconnect: disconnecting a Windows named pipe discards whatever the client
      // has not yet read.
      pipe->Flush();
    }
    pipe->Disconnect();
    if (status == os::PipeStatus::kClosed) break;
    if (reply.stop_service) {
      pipe->Close();
      Seam().StopPowerManagementWorker();
      PostServiceQuit();
      CloseThreadAndReset();
      break;
    }
  }
  std::lock_guard<std::mutex> lock(g_mu);
  g_pipe.reset();
}

uint32_t bs_fota_server_thread_entry(void*) {
  BsUpdateMain();
  return 0;
}

void StopControlPipe() {
  std::shared_ptr<os::PipeServer> pipe;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    g_stopped = true;
    // The copy keeps the pipe alive if the loop resets g_pipe meanwhile, and lets Close run
    // without g_mu, which the loop takes on its way out.
    pipe = g_pipe;
  }
  if (pipe != nullptr) pipe->Close();
}

void ResetControlPipeForTest() {
  std::lock_guard<std::mutex> lock(g_mu);
  g_seam = DefaultSeam();
  g_pipe.reset();
  g_stopped = false;
}

}  // namespace host
