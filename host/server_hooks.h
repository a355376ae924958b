// The types a service fills to plug into the orchestration: which server thread it runs, the
// hooks that start and stop it, and the calls the stop, the start and the control pipe make into
// the services. Types only, so that a service hands them to main/ without including the
// orchestration that will call them.
#pragma once

#include <cstddef>
#include <string>

#include "host/app_seam.h"
#include "host/dump_nv.h"
#include "host/service_threads.h"
#include "base/bt_types.h"

namespace host {

enum class ServerId : int {
  kAudioController,  // hAudioControllerServerThread, "\\.\pipe\ZelAudioControl"
  kPairing,          // hPairingServerThread, "\\.\pipe\ZEL_BT_PAIRING_PIPE_NAME"
  kSppSocket,        // hSPPServerThread (loopback TCP bridge)
  kSppStack,         // hSPPServerThread_Send
  kHfpCommand,       // hHFPServerThread, "\\.\pipe\ZEL_BT_HFP_PIPE_NAME"
  kHfpSender,        // hHFPServerThread_Send, "\\.\pipe\ZEL_BT_HFP_PIPE_NAME2"
  kHfpReport,        // hHFPServerThread_Report, "\\.\pipe\ZEL_BT_HFP_PIPE_NAME3"
  kHfpCallEndTimer,  // hHFPCallEndTimerThread
  kAncsReceiver,     // hANCSServerThread, "\\.\pipe\ZEL_BT_ANCS_PIPE_NAME"
  kAncsSender,       // hANCSServerThread_Send, "\\.\pipe\ZEL_BT_ANCS_PIPE_NAME2"
  kBspm,             // hBSPMServerThread, "\\.\pipe\KOVA_PIPE_BS_PM_MESSAGE"
  kBspmProc,         // hBSPMServerProcThread
  kBsFotaStatus,     // hBsFotaStatusServerThread, "\\.\pipe\BaseStationFirmwareUpgradeStatus"
  kBsv2Recv,         // hBsv2RecvThread, "\\.\pipe\ZEL_BT_BSV2_PIPE_SEND_NAME"
  kBsv2Report,       // hBsv2ReportThread, "\\.\pipe\ZEL_BT_BSV2_PIPE_RECV_NAME"
  kClccTimer,        // CLCCTimerThread, started by the hands-free enable
  kCount,
};

struct ServerHooks {
  ServiceThreadEntry entry = nullptr;
  // Sets the server's stop flag and unblocks whatever its thread waits on (pipe, socket, event).
  void (*stop)() = nullptr;
  // Deletes the server object; called only after its thread was joined.
  void (*destroy)() = nullptr;
};

// The calls of the stop and start that belong to the phone services.
struct ServerThreadSeam {
  void (*BTA_HsDisable)() = nullptr;
  // Enables hands-free; starts CLCCTimerThread (SetServiceThread) as part of it.
  void (*HfpEnable)() = nullptr;
  BOOLEAN (*btapp_ancs_check_status)() = nullptr;
  void (*btapp_ancs_disconnect)() = nullptr;
  void (*releaseAttributeContent)() = nullptr;
};

// What the control pipe calls in the phone and base-station services.
struct ControlPipeSeam {
  void (*DisconnectPhone)() = nullptr;
  // TRUE while the hands-free link is up; the stop waits for it to drop.
  BOOLEAN (*HfpLinkUp)() = nullptr;
  // Sets the power-management worker's stop flag.
  void (*StopPowerManagementWorker)() = nullptr;
  // The auto-reconnect setting: TRUE when it is disabled (answer "1").
  BOOLEAN (*AutoReconnectDisabled)() = nullptr;
  // Marks the coming loss of the hands-free link as a close asked for by the PC.
  void (*SetCloseFromPc)() = nullptr;
  // Diagnostics on (TRUE) or off: the flag the hands-free diagnostic open needs, and whether the
  // hands-free server hears of link-down events.
  void (*SetLocalDiag)(BOOLEAN on) = nullptr;
  // The base-station firmware rows (version queries and updates), given the whole command value;
  // the text they answer, "0" when it could not be had.
  std::string (*FirmwareCommand)(const std::string& command_value) = nullptr;
  // The firmware version of the device at inquiry-database record `index` (1-based); "0" when
  // there is no such record or it could not be read.
  std::string (*IndexedVersion)(BOOLEAN mcu, int index) = nullptr;
  // Runs a device search and fills the scan block (kControlScanBlockBytes, zeroed by the caller).
  void (*LocalDeviceScan)(UINT8* block) = nullptr;
  // The check-and-upgrade of the listed base stations: how many were upgraded; `upgraded` gets
  // one "(XX:XX:XX:XX:XX:XX)" group for each.
  int (*UpgradeAll)(std::string* upgraded) = nullptr;
  // The rows that use the local adapter hold the firmware-update progress busy (TRUE) while they
  // run and give it back (FALSE) when done; the status pipe reads it.
  void (*SetBusy)(BOOLEAN busy) = nullptr;
};

// The scan block of the control pipe's device search: entries of a record count, the address
// text "{xx:xx:xx:xx:xx:xx}" and the name, in a zeroed block written as it is.
constexpr size_t kControlScanBlockBytes = 1024;
constexpr size_t kControlScanEntryBytes = 38;
constexpr size_t kControlScanMaxEntries = 26;
constexpr size_t kControlScanAddrOffset = 1;
constexpr size_t kControlScanAddrBytes = 19;
constexpr size_t kControlScanNameOffset = 20;
constexpr size_t kControlScanNameBytes = 18;

// What one app/ or services/ folder hands to main/ from its install function: main/ registers it
// with the host and the orchestration. Members left null keep what is registered already (the
// defaults and the stand-ins), so a folder fills only what it has built.
struct ServiceInstall {
  AppSeam app;
  ServerHooks servers[static_cast<int>(ServerId::kCount)] = {};
  ServerThreadSeam server_threads;
  ControlPipeSeam control_pipe;
  DeviceDbDumper device_db_dumper = nullptr;
};

}  // namespace host
