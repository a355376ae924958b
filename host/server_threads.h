// The service threads: StartServerThreads creates them in table order, DeinitServers stops them in
// its fixed order and joins each (500 ms, the BSV2 queue 3500 ms).
//
// The phone, base-station and audio servers register their thread entries and stop hooks here.
// Until one does, a stand-in runs in its place: it holds the server's pipe name (when it has one)
// open for clients and ends on its stop hook, so the table order, the pipe names and the stop
// protocol are those of the full service.
//
// The stop of each server: its stop hook sets the server's stop flag and unblocks its pipe waits;
// the thread is joined; the server object is destroyed only after a join that succeeded (a thread
// still running keeps its object, and the process ends through the self-kill).
#pragma once

#include <cstdint>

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
// Members left null keep what is registered now (the stand-in's).
void RegisterServerHooks(ServerId server, const ServerHooks& hooks);

// The calls of the stop and start that belong to the phone services.
struct ServerThreadSeam {
  void (*BTA_HsDisable)() = nullptr;
  // Enables hands-free; starts CLCCTimerThread (SetServiceThread) as part of it.
  void (*HfpEnable)() = nullptr;
  BOOLEAN (*btapp_ancs_check_status)() = nullptr;
  void (*btapp_ancs_disconnect)() = nullptr;
  void (*releaseAttributeContent)() = nullptr;
};
void RegisterServerThreadSeam(const ServerThreadSeam& seam);

// The entries of the two threads wmain starts itself; they run the registered server's entry.
uint32_t audio_controller_server_thread_entry(void* param);
uint32_t pairing_server_thread_entry(void* param);

// 0 when every thread was created, -1 at the first failure (later threads are not created).
int StartServerThreads();
// The ordered stop of every service thread but hBsFotaServerThread (wmain joins that one).
void DeinitServers();

// Hands StartServerThreads, DeinitServers, the command-line clients and the report to the host.
void RegisterServiceOrchestration();

// Thread creation fails for `slot` (kCount: for none); for tests.
void SetThreadStartFailureForTest(ServiceThreadSlot slot);
// Stand-ins and hooks back to their defaults; for tests.
void ResetServerThreadsForTest();

}  // namespace host
