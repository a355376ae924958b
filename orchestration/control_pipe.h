// The control pipe "\\.\pipe\BaseStationFirmwareUpgrade" in its minimal form: it answers the
// command-line client's commands (stop, phone disconnect, log level, auto-reconnect setting).
// The command logic is apart from the pipe I/O so that it runs without a pipe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/bt_types.h"
#include "host/ipc.h"
#include "host/server_hooks.h"

namespace host {

inline constexpr char kControlPipeName[] = "\\\\.\\pipe\\BaseStationFirmwareUpgrade";

inline constexpr char kCmdStop[] = "STOP_DUVAD_APP";
inline constexpr char kCmdDisconnectPhone[] = "DISCONNECT_PHONE";
inline constexpr char kCmdAutoReconnect[] = "AUTO_RECONNECT_SETTING";
inline constexpr char kCmdEnableLog[] = "ENABLE_DUVAD_APP_LOG";
inline constexpr char kCmdDisableLog[] = "DISABLE_DUVAD_APP_LOG";
inline constexpr char kCmdEnableErrorLog[] = "ENABLE_DUVAD_APP_ERROR_LOG";

// Members left null keep what is registered now. Defaults: no phone, reconnect enabled.
void RegisterControlPipeSeam(const ControlPipeSeam& seam);

struct ControlReply {
  std::string answer;
  bool stop_service = false;  // after the answer: quit the message loop and stop everything
};

// One request as received (text "CMD=<name>" with or without ";" and other pairs, optionally
// behind a 4-byte little-endian length prefix). Unknown commands answer
// "RETURN_VALUE=UNKNOWN_CMD;".
ControlReply HandleControlCommand(const uint8_t* data, size_t size);

// The control-pipe server: the commands above on IPCServer's pipe loop (several instances, each
// client bounded in time, one command at a time).
class BaseStationUpdate : public IPCServer {
 public:
  int processCommand(const char* command, int capacity, std::string& reply) override;
  // Takes the message as it came, so that a length prefix with zero bytes in it stays whole.
  int processMessage(const uint8_t* message, size_t size, std::string& reply) override;
};
void BsUpdateLogCallback(void* context, const char* message);

// The control-pipe thread's body: serves until the stop command (then runs the stop of the
// service: quit of the message loop, CloseThreadAndReset) or StopControlPipe(). When the pipe
// cannot be had (another program holds its name) it fails the service's start and returns -1.
int BsUpdateMain();
uint32_t bs_fota_server_thread_entry(void* param);
// Ends the loop without a stop command.
void StopControlPipe();

// Seam defaults and a loop that may run again; for tests.
void ResetControlPipeForTest();

}  // namespace host
