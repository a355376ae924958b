#include "orchestration/server_threads.h"

#include <array>
#include <atomic>
#include <memory>
#include <mutex>

#include "host/ble_task_event.h"
#include "host/ble_task_queue.h"
#include "host/bsv2_queue.h"
#include "host/service_log.h"
#include "host/service_seam.h"
#include "orchestration/control_pipe.h"
#include "os/pipe.h"
#include "os/sync.h"

namespace host {
namespace {

constexpr uint32_t kJoinMs = 500;
constexpr uint32_t kBsv2QueueJoinMs = 3500;
// Sizes the arrays indexed by ServerId. A new server needs its place in both kStandInPipes and
// DefaultHooks, in enum order; a list that is too short still compiles and leaves the last places
// without a value.
constexpr int kServers = static_cast<int>(ServerId::kCount);
constexpr char kResetAllBaseStations[] = "0000";

int Index(ServerId id) { return static_cast<int>(id); }

// ---- Stand-ins of the servers not in this build ----

const char* const kStandInPipes[kServers] = {
    "\\\\.\\pipe\\ZelAudioControl",
    "\\\\.\\pipe\\ZEL_BT_PAIRING_PIPE_NAME",
    nullptr,
    nullptr,
    "\\\\.\\pipe\\ZEL_BT_HFP_PIPE_NAME",
    "\\\\.\\pipe\\ZEL_BT_HFP_PIPE_NAME2",
    "\\\\.\\pipe\\ZEL_BT_HFP_PIPE_NAME3",
    nullptr,
    "\\\\.\\pipe\\ZEL_BT_ANCS_PIPE_NAME",
    "\\\\.\\pipe\\ZEL_BT_ANCS_PIPE_NAME2",
    "\\\\.\\pipe\\KOVA_PIPE_BS_PM_MESSAGE",
    nullptr,
    "\\\\.\\pipe\\BaseStationFirmwareUpgradeStatus",
    "\\\\.\\pipe\\ZEL_BT_BSV2_PIPE_SEND_NAME",
    "\\\\.\\pipe\\ZEL_BT_BSV2_PIPE_RECV_NAME",
    nullptr,
};

// A server thread that accepts and drops clients on its pipe until its stop hook runs.
struct StandIn {
  // Guards stopped and pipe, which the server thread and the stopping thread share.
  os::Mutex mu;
  bool stopped = false;
  // Set only while the thread serves clients, so that the stop hook can close it.
  std::shared_ptr<os::PipeServer> pipe;
  std::shared_ptr<ManualResetEvent> stop_event = ManualResetEvent::Create();
};

std::array<StandIn, kServers>& StandIns() {
  static std::array<StandIn, kServers> stand_ins;
  return stand_ins;
}

// A thread entry gets only a void pointer and a stop hook no argument at all, so the server id is
// a template parameter: each server has its own pair of functions working on its own StandIn.
template <ServerId id>
uint32_t StandInEntry(void*) {
  StandIn& s = StandIns()[Index(id)];
  const char* name = kStandInPipes[Index(id)];
  std::shared_ptr<os::PipeServer> pipe;
  if (name != nullptr) {
    os::PipeServerOptions options;
    options.name = name;
    options.max_instances = os::kUnlimitedInstances;
    options.first_instance = true;
    uint32_t error = 0;
    os::PipeStatus status = os::PipeStatus::kError;
    pipe = os::PipeServer::Create(options, &error, &status);
    // Without its pipe the stand-in still ends on its stop hook, below.
    if (status == os::PipeStatus::kNameTaken) {
      WriteServiceLog("[ERR] %s is served by another program: its stand-in does not serve it\n",
                      name);
    } else if (pipe == nullptr) {
      WriteServiceLog("[ERR] CreateNamedPipe(%s) is failed!!(error_no:%lu)\n", name,
                      static_cast<unsigned long>(error));
    }
  }
  {
    // The check and the handover of the pipe share one lock. A stop that came earlier is seen
    // here, and the thread ends; one that comes later finds the pipe and closes it. With two
    // separate locks a stop could fall in between, and the thread would wait in Connect with
    // nobody left to close its pipe.
    std::lock_guard<os::Mutex> lock(s.mu);
    if (s.stopped) return 0;
    s.pipe = pipe;
  }
  // Clients are dropped as soon as they connect. The loop ends when Connect returns anything but
  // kOk, which is how the Close in StandInStop gets the thread out.
  if (pipe != nullptr) {
    while (pipe->Connect() == os::PipeStatus::kOk) pipe->Disconnect();
  } else {
    s.stop_event->Wait(ManualResetEvent::kInfinite);
  }
  // Taken again because StandInStop copies the same pointer under this lock.
  std::lock_guard<os::Mutex> lock(s.mu);
  s.pipe.reset();
  return 0;
}

template <ServerId id>
void StandInStop() {
  StandIn& s = StandIns()[Index(id)];
  std::shared_ptr<os::PipeServer> pipe;
  {
    std::lock_guard<os::Mutex> lock(s.mu);
    s.stopped = true;
    // The copy keeps the pipe object alive for the Close below, which runs outside the lock, even
    // if the thread drops its own reference meanwhile.
    pipe = s.pipe;
  }
  if (pipe != nullptr) pipe->Close();
  s.stop_event->Set();
}

void NoDestroy() {}

template <ServerId id>
ServerHooks StandInHooks() {
  ServerHooks h;
  h.entry = StandInEntry<id>;
  h.stop = StandInStop<id>;
  h.destroy = NoDestroy;
  return h;
}

// The position in this list is the ServerId, in the same order as kStandInPipes.
std::array<ServerHooks, kServers> DefaultHooks() {
  return {
      StandInHooks<ServerId::kAudioController>(), StandInHooks<ServerId::kPairing>(),
      StandInHooks<ServerId::kSppSocket>(),       StandInHooks<ServerId::kSppStack>(),
      StandInHooks<ServerId::kHfpCommand>(),      StandInHooks<ServerId::kHfpSender>(),
      StandInHooks<ServerId::kHfpReport>(),       StandInHooks<ServerId::kHfpCallEndTimer>(),
      StandInHooks<ServerId::kAncsReceiver>(),    StandInHooks<ServerId::kAncsSender>(),
      StandInHooks<ServerId::kBspm>(),            StandInHooks<ServerId::kBspmProc>(),
      StandInHooks<ServerId::kBsFotaStatus>(),    StandInHooks<ServerId::kBsv2Recv>(),
      StandInHooks<ServerId::kBsv2Report>(),      StandInHooks<ServerId::kClccTimer>(),
  };
}

os::Mutex g_mu;
std::array<ServerHooks, kServers> g_hooks = DefaultHooks();

// Returns a copy, so the caller runs the hooks without holding g_mu. StandInHfpEnable relies on
// this kind of copy too, since it comes back here and takes g_mu itself.
ServerHooks Hooks(ServerId id) {
  std::lock_guard<os::Mutex> lock(g_mu);
  return g_hooks[Index(id)];
}

void Nothing() {}
BOOLEAN NoAncsConnection() { return FALSE; }
// The stand-in hands-free enable starts the call-list timer thread, as the real one does.
void StandInHfpEnable() {
  uint32_t error = 0;
  // The result is not passed on, so StartServerThreads continues even when this thread was not
  // created. The call also bypasses StartSlot, so the test failure setting does not reach the
  // kClccTimer slot.
  StartServiceThread(ServiceThreadSlot::kClccTimer, Hooks(ServerId::kClccTimer).entry, &error);
}

// Gives a value to the five calls made in StartServerThreads and DeinitServers, which call them
// without a null check.
ServerThreadSeam DefaultSeam() {
  ServerThreadSeam s;
  s.BTA_HsDisable = Nothing;
  s.HfpEnable = StandInHfpEnable;
  s.btapp_ancs_check_status = NoAncsConnection;
  s.btapp_ancs_disconnect = Nothing;
  s.releaseAttributeContent = Nothing;
  return s;
}

ServerThreadSeam g_seam = DefaultSeam();

ServerThreadSeam Seam() {
  std::lock_guard<os::Mutex> lock(g_mu);
  return g_seam;
}

// Skips null, so a partial registration replaces just the members it sets and a registered hook
// never turns into null.
template <typename T>
void Keep(T& current, T replacement) {
  if (replacement != nullptr) current = replacement;
}

// kCount equals no real slot, so by default no start is made to fail.
std::atomic<int> g_failing_slot{static_cast<int>(ServiceThreadSlot::kCount)};
// What a failed CreateThread reports for lack of memory (ERROR_NOT_ENOUGH_MEMORY).
constexpr uint32_t kInjectedError = 8;

// Stands in front of StartServiceThread so that a test can make one chosen slot fail without
// creating a thread.
bool StartSlot(ServiceThreadSlot slot, ServiceThreadEntry entry, uint32_t* error) {
  if (static_cast<int>(slot) == g_failing_slot.load()) {
    *error = kInjectedError;
    return false;
  }
  return StartServiceThread(slot, entry, error);
}

// The rows StartServerThreads creates after the hands-free enable, in table order.
struct StartRow {
  ServiceThreadSlot slot;
  // For an id of 0 or more the entry is looked up in g_hooks when the row is started, so hooks
  // registered up to then count. own_entry is read only for -1.
  int server;  // ServerId, or -1 for the threads of this subsystem
  ServiceThreadEntry own_entry;
  // A format with exactly one %d, which gets the error number as an int.
  const char* error_text;
};

const StartRow kRowsBeforeHfpEnable[] = {
    {ServiceThreadSlot::kSppServer, Index(ServerId::kSppSocket), nullptr,
     "[ERR]Error creating SPPServer thread! Error:%d"},
    {ServiceThreadSlot::kSppServerSend, Index(ServerId::kSppStack), nullptr,
     "[ERR]Error creating SPPServer_Send thread! Error:%d"},
};

const StartRow kRowsAfterHfpEnable[] = {
    {ServiceThreadSlot::kHfpServer, Index(ServerId::kHfpCommand), nullptr,
     "[ERR]Error creating HFPServer thread! Error:%d"},
    {ServiceThreadSlot::kHfpServerSend, Index(ServerId::kHfpSender), nullptr,
     "[ERR]Error creating HFPServer_Send thread! Error:%d"},
    {ServiceThreadSlot::kHfpServerReport, Index(ServerId::kHfpReport), nullptr,
     "[ERR]Error creating HFPServer_Report thread! Error:%d"},
    {ServiceThreadSlot::kHfpCallEndTimer, Index(ServerId::kHfpCallEndTimer), nullptr,
     "[ERR]Error creating hHFPCallEndTimerThread thread! Error:%d"},
    {ServiceThreadSlot::kAncsServer, Index(ServerId::kAncsReceiver), nullptr,
     "[ERR]Error creating ANCSServer thread! Error:%d"},
    {ServiceThreadSlot::kAncsServerSend, Index(ServerId::kAncsSender), nullptr,
     "[ERR]Error creating ANCSServer_Send thread! Error:%d"},
    {ServiceThreadSlot::kBspmServer, Index(ServerId::kBspm), nullptr,
     "[ERR]Error creating BS Power Manager Server thread! Error:%d"},
    {ServiceThreadSlot::kBspmServerProc, Index(ServerId::kBspmProc), nullptr,
     "[ERR] Error creating BS Power Manager Server Process thread! Error:%d"},
    {ServiceThreadSlot::kBsFotaServer, -1, bs_fota_server_thread_entry,
     "[ERR] Error creating BS Fota Server thread! Error:%d"},
    {ServiceThreadSlot::kBsFotaStatusServer, Index(ServerId::kBsFotaStatus), nullptr,
     "[ERR] Error creating BS Fota Status Server thread! Error:%d"},
    {ServiceThreadSlot::kBleTaskManager, -1, ble_task_manager_thread_entry,
     "[ERR] Error creating BLE task manager thread! Error:%d"},
    {ServiceThreadSlot::kBsv2TaskQueue, -1, bsv2_task_queue_thread_entry,
     "[ERR] Error creating BSV2 Task Queue thread! Error:%d"},
    {ServiceThreadSlot::kBsv2Recv, Index(ServerId::kBsv2Recv), nullptr,
     "[ERR] Error creating BSV2 Recv thread! Error:%d"},
    {ServiceThreadSlot::kBsv2Report, Index(ServerId::kBsv2Report), nullptr,
     "[ERR] Error creating BSV2 Report thread! Error:%d"},
};

// Stops at the first row that fails. Threads from earlier rows are left running; ending them is up
// to the caller.
bool StartRows(const StartRow* rows, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const StartRow& row = rows[i];
    const ServiceThreadEntry entry =
        row.server < 0 ? row.own_entry : Hooks(static_cast<ServerId>(row.server)).entry;
    uint32_t error = 0;
    if (!StartSlot(row.slot, entry, &error)) {
      WriteServiceLog(row.error_text, static_cast<int>(error));
      return false;
    }
  }
  return true;
}

// Stop, join, and destroy only what was joined.
void StopServer(ServerId server, ServiceThreadSlot slot) {
  // One copy serves both calls, so stop and destroy come from the same registration even if hooks
  // change during the join.
  const ServerHooks h = Hooks(server);
  h.stop();
  if (JoinServiceThread(slot, kJoinMs)) h.destroy();
}

}  // namespace

// Members may be set singly, for example only a stop hook, while the others stay as registered.
void RegisterServerHooks(ServerId server, const ServerHooks& hooks) {
  std::lock_guard<os::Mutex> lock(g_mu);
  ServerHooks& h = g_hooks[Index(server)];
  Keep(h.entry, hooks.entry);
  Keep(h.stop, hooks.stop);
  Keep(h.destroy, hooks.destroy);
}

void RegisterServerThreadSeam(const ServerThreadSeam& s) {
  std::lock_guard<os::Mutex> lock(g_mu);
  Keep(g_seam.BTA_HsDisable, s.BTA_HsDisable);
  Keep(g_seam.HfpEnable, s.HfpEnable);
  Keep(g_seam.btapp_ancs_check_status, s.btapp_ancs_check_status);
  Keep(g_seam.btapp_ancs_disconnect, s.btapp_ancs_disconnect);
  Keep(g_seam.releaseAttributeContent, s.releaseAttributeContent);
}

// The lookup happens when the thread begins, not when this function is handed to the host, so
// servers registered in between are still used.
uint32_t audio_controller_server_thread_entry(void* param) {
  return Hooks(ServerId::kAudioController).entry(param);
}

uint32_t pairing_server_thread_entry(void* param) {
  return Hooks(ServerId::kPairing).entry(param);
}

int StartServerThreads() {
  // The host may have started the pairing thread already, and then it is not created a second
  // time.
  if (!HasServiceThread(ServiceThreadSlot::kPairingServer)) {
    uint32_t error = 0;
    if (!StartSlot(ServiceThreadSlot::kPairingServer, Services().pairing_server_thread_entry,
                   &error)) {
      WriteServiceLog("[ERR]Error creating Pairing thread! Error:%d", static_cast<int>(error));
      return -1;
    }
  }
  if (!StartRows(kRowsBeforeHfpEnable, std::size(kRowsBeforeHfpEnable))) return -1;
  // Has to stay between the two tables: the serial-port threads exist before the hands-free
  // enable, the hands-free server threads after it.
  Seam().HfpEnable();
  if (!StartRows(kRowsAfterHfpEnable, std::size(kRowsAfterHfpEnable))) return -1;
  return 0;
}

// The order is fixed. There are 17 joins of 500 ms and one of 3500 ms, so if no thread ended in
// time the joins alone would take 17 * 500 + 3500 = 12000 ms. The thread in slot kBsFotaServer is
// not stopped here.
void DeinitServers() {
  const ServerThreadSeam seam = Seam();
  seam.BTA_HsDisable();

  // The two timer threads end before the hands-free servers.
  StopServer(ServerId::kHfpCallEndTimer, ServiceThreadSlot::kHfpCallEndTimer);
  StopServer(ServerId::kClccTimer, ServiceThreadSlot::kClccTimer);
  StopServer(ServerId::kHfpCommand, ServiceThreadSlot::kHfpServer);
  StopServer(ServerId::kHfpSender, ServiceThreadSlot::kHfpServerSend);
  StopServer(ServerId::kHfpReport, ServiceThreadSlot::kHfpServerReport);

  // Both serial-port managers are shut down before either thread is joined.
  const ServerHooks spp_socket = Hooks(ServerId::kSppSocket);
  const ServerHooks spp_stack = Hooks(ServerId::kSppStack);
  WriteServiceLog("SPPMgr:~SPPSocketServer\n");
  spp_socket.stop();
  WriteServiceLog("SPPMgr:~SPPSocketServer\n");
  spp_stack.stop();
  // Each object is destroyed only if its own thread was joined, the same rule as in StopServer,
  // which is not used here because it would join the first thread before stopping the second.
  if (JoinServiceThread(ServiceThreadSlot::kSppServer, kJoinMs)) spp_socket.destroy();
  if (JoinServiceThread(ServiceThreadSlot::kSppServerSend, kJoinMs)) spp_stack.destroy();

  // The connection is closed and its content released while the ANCS threads have not yet been
  // stopped; the default seam reports no connection and takes the other branch.
  if (seam.btapp_ancs_check_status()) {
    WriteServiceLog("DeinitANCSServer [info] Disconnect the GATT connection\n");
    seam.btapp_ancs_disconnect();
    seam.releaseAttributeContent();
  } else {
    WriteServiceLog("DeinitANCSServer [info] GATT connection already disconnect\n");
  }
  StopServer(ServerId::kAncsSender, ServiceThreadSlot::kAncsServerSend);
  StopServer(ServerId::kAncsReceiver, ServiceThreadSlot::kAncsServer);

  StopServer(ServerId::kBspm, ServiceThreadSlot::kBspmServer);
  StopServer(ServerId::kBspmProc, ServiceThreadSlot::kBspmServerProc);
  StopServer(ServerId::kBsFotaStatus, ServiceThreadSlot::kBsFotaStatusServer);
  StopServer(ServerId::kAudioController, ServiceThreadSlot::kAudioControllerServer);

  // The task manager has no entry in the hook table, so it has its own stop call and nothing to
  // destroy after the join.
  StopBleTaskManager();
  JoinServiceThread(ServiceThreadSlot::kBleTaskManager, kJoinMs);

  StopServer(ServerId::kPairing, ServiceThreadSlot::kPairingServer);

  // The shutdown state is set before the wake-up, so that a queue thread that wakes finds it. The
  // reset command follows, and only then is the queue joined, with its longer limit. The report
  // and receive servers are stopped after that, so they are still up while the queue finishes.
  SetBsv2ServiceShutdown();
  Bsv2WakeForShutdown();
  Bsv2Exec().ProcessLhbResetCmd(kResetAllBaseStations);
  JoinServiceThread(ServiceThreadSlot::kBsv2TaskQueue, kBsv2QueueJoinMs);

  StopServer(ServerId::kBsv2Report, ServiceThreadSlot::kBsv2Report);
  StopServer(ServerId::kBsv2Recv, ServiceThreadSlot::kBsv2Recv);
}

void SetThreadStartFailureForTest(ServiceThreadSlot slot) {
  g_failing_slot.store(static_cast<int>(slot));
}

void ResetServerThreadsForTest() {
  g_failing_slot.store(static_cast<int>(ServiceThreadSlot::kCount));
  for (StandIn& s : StandIns()) {
    std::lock_guard<os::Mutex> lock(s.mu);
    s.stopped = false;
    s.pipe.reset();
    s.stop_event = ManualResetEvent::Create();
  }
  std::lock_guard<os::Mutex> lock(g_mu);
  g_hooks = DefaultHooks();
  g_seam = DefaultSeam();
}

}  // namespace host
