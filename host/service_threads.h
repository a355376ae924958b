// The service's threads: a handle that can be joined with a time-out (on the process clock, so
// tests never wait through one), and the table of the service threads by the names the stop path
// prints. The host starts the audio-controller and pairing threads itself; StartServerThreads
// fills the rest of the table and DeinitServers joins it.
#pragma once

#include <cstdint>
#include <memory>

namespace host {

// Thread entries take the pointer parameter they were started with and return 0.
using ServiceThreadEntry = uint32_t (*)(void* param);

class ServiceThread {
 public:
  // Starts `entry(param)` on a new thread. Null on failure, with the system's code in `error`.
  static std::unique_ptr<ServiceThread> Start(ServiceThreadEntry entry, void* param,
                                              uint32_t* error = nullptr);
  // A thread still running when its handle goes away keeps running, as a closed Win32 handle's.
  ~ServiceThread();

  // True when the thread ended within `timeout_ms`.
  bool Join(uint32_t timeout_ms);
  bool Ended();

 private:
  struct Shared;
  explicit ServiceThread(std::shared_ptr<Shared> shared);
  std::shared_ptr<Shared> shared_;
};

// The thread table, in the order StartServerThreads creates the threads. CLCCTimerThread is
// started by the hands-free enable, not by StartServerThreads, but is joined by the stop.
enum class ServiceThreadSlot : int {
  kAudioControllerServer,  // hAudioControllerServerThread
  kPairingServer,          // hPairingServerThread
  kSppServer,              // hSPPServerThread
  kSppServerSend,          // hSPPServerThread_Send
  kHfpServer,              // hHFPServerThread
  kHfpServerSend,          // hHFPServerThread_Send
  kHfpServerReport,        // hHFPServerThread_Report
  kHfpCallEndTimer,        // hHFPCallEndTimerThread
  kAncsServer,             // hANCSServerThread
  kAncsServerSend,         // hANCSServerThread_Send
  kBspmServer,             // hBSPMServerThread
  kBspmServerProc,         // hBSPMServerProcThread
  kBsFotaServer,           // hBsFotaServerThread: the control pipe, joined by wmain
  kBsFotaStatusServer,     // hBsFotaStatusServerThread
  kBleTaskManager,         // hBleTaskManagerThread
  kBsv2TaskQueue,          // hBsv2TaskQueueThread
  kBsv2Recv,               // hBsv2RecvThread
  kBsv2Report,             // hBsv2ReportThread
  kClccTimer,              // CLCCTimerThread
  kCount,
};

// The handle name printed by the stop path, e.g. "hBsFotaServerThread".
const char* ServiceThreadName(ServiceThreadSlot slot);

// Starts `entry` in `slot` with a pointer to a zeroed word as its parameter. An older handle in
// the slot is closed first (its thread keeps running). False on failure, with the system's code.
bool StartServiceThread(ServiceThreadSlot slot, ServiceThreadEntry entry, uint32_t* error);
// Puts a thread started elsewhere into the table (CLCCTimerThread).
void SetServiceThread(ServiceThreadSlot slot, std::unique_ptr<ServiceThread> thread);
bool HasServiceThread(ServiceThreadSlot slot);
// Closes the handle without waiting; the thread keeps running.
void CloseServiceThreadHandle(ServiceThreadSlot slot);

// The stop path's join: when the handle exists and the thread ends within `timeout_ms`, closes
// the handle and returns true. Otherwise (time-out, or no handle at all) logs
// "Close thread timeout: <name>\n", sets the join-timeout flag and returns false.
bool JoinServiceThread(ServiceThreadSlot slot, uint32_t timeout_ms);

// Set by any join that did not end in time; decides the self-kill at the end of -start.
bool JoinTimedOut();
void SetJoinTimedOut();

// The stop's progress, which the main thread follows while it waits for the thread that runs the
// stop. Every join of the stop and every step of the stack's shut-down counts as progress. A stop
// that keeps moving is waited for however slow a loaded machine makes it; one that stands still
// for a whole wait is given up. Nothing is given up inside a critical stage: the stack's
// shut-down saves the NV store, and a kill during it would lose a bond made in this session.
void NoteStopProgress();
class StopCriticalStage {
 public:
  StopCriticalStage();
  ~StopCriticalStage();
  StopCriticalStage(const StopCriticalStage&) = delete;
  StopCriticalStage& operator=(const StopCriticalStage&) = delete;
};

// JoinServiceThread for the thread that runs the stop: waits in rounds of `quiet_ms` for as long
// as the stop progresses or is inside a critical stage. False (logged and flagged as by
// JoinServiceThread) when the handle is missing or a whole round passed without progress outside
// a critical stage.
bool JoinServiceThreadWhileStopProgresses(ServiceThreadSlot slot, uint32_t quiet_ms);

// Drops every handle and clears the join-timeout flag; for tests.
void ResetServiceThreadsForTest();

}  // namespace host
