#include "orchestration/control_pipe.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

#include "base/trace.h"
#include "host/ipc.h"
#include "host/service_host.h"
#include "host/service_log.h"
#include "os/clock.h"

namespace host {
namespace {

constexpr char kAnswerDone[] = "0";
constexpr char kAnswerReconnectDisabled[] = "1";
constexpr char kAnswerReconnectEnabled[] = "0";
constexpr int kHfpDropPolls = 30;
constexpr uint32_t kHfpDropPollMs = 100;
constexpr size_t kLengthPrefixBytes = 4;

constexpr char kControlServerName[] = "BASE_STATION";

void Nothing() {}
BOOLEAN No() { return FALSE; }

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
std::shared_ptr<BaseStationUpdate> g_server;
bool g_stopped = false;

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
    if (length == size - kLengthPrefixBytes) {
      return std::string(reinterpret_cast<const char*>(data) + kLengthPrefixBytes, length);
    }
  }
  return std::string(reinterpret_cast<const char*>(data), size);
}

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
  const std::string command = GetCommandValue(map, kCmdKey);
  const ControlPipeSeam seam = Seam();
  WriteServiceLog("BsUpdate_G1: Receive command (%s)\n", EscapeControlChars(command).c_str());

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

int BaseStationUpdate::processCommand(const char* command, int, std::string& reply) {
  return processMessage(reinterpret_cast<const uint8_t*>(command), std::strlen(command), reply);
}

int BaseStationUpdate::processMessage(const uint8_t* message, size_t size, std::string& reply) {
  const ControlReply answer = HandleControlCommand(message, size);
  reply = answer.answer;
  return answer.stop_service ? kStopServer : 0;
}

// The log's error filter looks at the format, so the server's error lines get a format of their
// own.
void BsUpdateLogCallback(void*, const char* message) {
  constexpr char kError[] = "[ERR]";
  if (std::strncmp(message, kError, sizeof kError - 1) == 0) {
    WriteServiceLog("BsUpdate_G1: [ERR]%s\n", message + sizeof kError - 1);
  } else {
    WriteServiceLog("BsUpdate_G1: %s\n", message);
  }
}

int BsUpdateMain() {
  std::shared_ptr<BaseStationUpdate> server;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    if (g_stopped) return 0;
    server = std::make_shared<BaseStationUpdate>();
    server->pipe_name = kControlPipeName;
    server->server_name = kControlServerName;
    server->log_context = server.get();
    server->log_callback = BsUpdateLogCallback;
    g_server = server;
  }
  const IPCServer::ServeEnd end = server->Serve();
  {
    std::lock_guard<std::mutex> lock(g_mu);
    g_server.reset();
  }
  switch (end) {
    case IPCServer::ServeEnd::kStopCommand:
      Seam().StopPowerManagementWorker();
      PostServiceQuit();
      CloseThreadAndReset();
      return 0;
    case IPCServer::ServeEnd::kStopped:
      return 0;
    case IPCServer::ServeEnd::kNameTaken:
    case IPCServer::ServeEnd::kCreateFailed:
      // Without its control pipe the service could never be stopped: the start fails.
      FailServiceStart();
      return -1;
  }
  return -1;
}

uint32_t bs_fota_server_thread_entry(void*) {
  return static_cast<uint32_t>(BsUpdateMain());
}

void StopControlPipe() {
  std::shared_ptr<BaseStationUpdate> server;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    g_stopped = true;
    server = g_server;
  }
  if (server != nullptr) server->StopServing();
}

void ResetControlPipeForTest() {
  std::lock_guard<std::mutex> lock(g_mu);
  g_seam = DefaultSeam();
  g_server.reset();
  g_stopped = false;
}

}  // namespace host
