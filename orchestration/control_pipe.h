// The control pipe "\\.\pipe\BaseStationFirmwareUpgrade": one command per connection (the
// command-line client's stop, phone disconnect, log level and auto-reconnect setting; the local
// adapter's name, address and device search; diagnostics; the base-station firmware rows).
// The command logic is apart from the pipe I/O so that it runs without a pipe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/bt_types.h"
#include "host/ipc.h"
#include "host/server_hooks.h"

namespace host {

inline constexpr char kControlPipeName[] = "\\\\.\\pipe\\BaseStationFirmwareUpgrade";

inline constexpr char kCmdExit[] = "EXIT";
inline constexpr char kCmdUpgradeAll[] = "BASE_STATION_UPGRADE";
inline constexpr char kCmdBsBleVersion[] = "BASE_STATION_BS_BLE_VERSION";
inline constexpr char kCmdBsMcuVersion[] = "BASE_STATION_BS_MCU_VERSION";
inline constexpr char kCmdBsMcuFota[] = "BASE_STATION_BS_MCU_FOTA";
inline constexpr char kCmdBsBleFota[] = "BASE_STATION_BS_BLE_FOTA";
inline constexpr char kCmdDisconnectPhone[] = "DISCONNECT_PHONE";
inline constexpr char kCmdAutoReconnect[] = "AUTO_RECONNECT_SETTING";
inline constexpr char kCmdStartDiag[] = "LOCAL_START_DIAG";
inline constexpr char kCmdStopDiag[] = "LOCAL_STOP_DIAG";
inline constexpr char kCmdLocalName[] = "LOCAL_DEVICE_NAME";
inline constexpr char kCmdLocalAddr[] = "LOCAL_DEVICE_ADDR";
inline constexpr char kCmdLocalScan[] = "LOCAL_DEVICE_SCAN";
inline constexpr char kCmdIndexedMcuVersion[] = "LOCAL_DEVICE_CONNBS_MCUVER";
inline constexpr char kCmdIndexedBleVersion[] = "LOCAL_DEVICE_CONNBS_BLEVER";
inline constexpr char kCmdStop[] = "STOP_DUVAD_APP";
inline constexpr char kCmdEnableLog[] = "ENABLE_DUVAD_APP_LOG";
inline constexpr char kCmdDisableLog[] = "DISABLE_DUVAD_APP_LOG";
inline constexpr char kCmdEnableErrorLog[] = "ENABLE_DUVAD_APP_ERROR_LOG";

// A request is text when it begins with "CMD=", else a 4-byte little-endian length and a body of
// that length. Longer bodies are refused.
inline constexpr char kTextModeHeader[] = "CMD=";
constexpr size_t kControlLengthBytes = 4;
constexpr size_t kControlBodyMax = 1020;
// The index of the version-by-index rows: two digits naming an inquiry-database record.
constexpr int kIndexedVersionFirst = 1;
constexpr int kIndexedVersionLast = 32;

// Members left null keep what is registered now. Defaults: no phone, reconnect enabled, no
// firmware module ("0"), a search that finds nothing.
void RegisterControlPipeSeam(const ControlPipeSeam& seam);

struct ControlReply {
  // What goes to the client, each a message of its own, in order: the unframed blocks of the
  // row, then (in length mode) the reply's 4-byte length, then the reply.
  std::vector<std::string> messages;
  bool stop_service = false;  // after the messages: quit the message loop and stop everything
};

// One request as received (at most kControlLengthBytes + kControlBodyMax bytes of it).
ControlReply HandleControlCommand(const uint8_t* data, size_t size);

// The control-pipe server: the commands above on IPCServer's pipe loop (several instances, each
// client bounded in time, one command at a time).
class BaseStationUpdate : public IPCServer {
 public:
  BaseStationUpdate();
  int processCommand(const char* command, int capacity, std::string& reply) override;
  // Takes the message as it came, so that a length prefix with zero bytes in it stays whole.
  int processMessages(const uint8_t* message, size_t size,
                      std::vector<std::string>& replies) override;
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
