// The control pipe "\\.\pipe\BaseStationFirmwareUpgrade" in its minimal form: it answers the
// command-line client's commands (stop, phone disconnect, log level, auto-reconnect setting).
// The command logic is apart from the pipe I/O so that it runs without a pipe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/bt_types.h"

namespace host {

inline constexpr char kControlPipeName[] = "\\\\.\\pipe\\BaseStationFirmwareUpgrade";

inline constexpr char kCmdStop[] = "STOP_DUVAD_APP";
inline constexpr char kCmdDisconnectPhone[] = "DISCONNECT_PHONE";
inline constexpr char kCmdAutoReconnect[] = "AUTO_RECONNECT_SETTING";
inline constexpr char kCmdEnableLog[] = "ENABLE_DUVAD_APP_LOG";
inline constexpr char kCmdDisableLog[] = "DISABLE_DUVAD_APP_LOG";
inline constexpr char kCmdEnableErrorLog[] = "ENABLE_DUVAD_APP_ERROR_LOG";

// What the control pipe calls in the phone and base-station services.
struct ControlPipeSeam {
  void (*DisconnectPhone)() = nullptr;
  // TRUE while the hands-free link is up; the stop waits for it to drop.
  BOOLEAN (*HfpLinkUp)() = nullptr;
  // Sets the power-management worker's stop flag.
  void (*StopPowerManagementWorker)() = nullptr;
  // The auto-reconnect setting: TRUE when it is disabled (answer "1").
  BOOLEAN (*AutoReconnectDisabled)() = nullptr;
};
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

// The control-pipe server loop (BsUpdateMain): serves one client at a time until the stop
// command or StopControlPipe().
void BsUpdateMain();
uint32_t bs_fota_server_thread_entry(void* param);
// Ends the loop without a stop command (closes the pipe it waits on).
void StopControlPipe();

// Seam defaults and a loop that may run again; for tests.
void ResetControlPipeForTest();

}  // namespace host
