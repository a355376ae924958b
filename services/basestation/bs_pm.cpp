/*
 * Serves power-management requests over a named pipe and carries them to the Bluetooth side and
 * back. Execute accepts clients and gives each a thread running Serve, which passes a message to
 * KovaBSPMCmdHandler; that places it in g_pending for the worker loop in KovaBSPMServerProcMain.
 * The worker calls KovaBSPMCmdProcess, which answers some commands itself and sends the others
 * through RunWorkItem to the BLE task queue, whose thread reports back through ProcessPmTaskEvent.
 * Three mutexes split the shared state: g_mu for the hand-over and stop flags, g_task_mu for
 * queued work, g_pipe_mu for pipe instances.
 */
#include "services/basestation/bs_pm.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "host/service_log.h"
#include "os/clock.h"
#include "os/pipe.h"
#include "os/sync.h"
#include "services/basestation/bs_command.h"
#include "services/basestation/bs_link.h"
#include "services/basestation/bs_search.h"
#include "services/basestation/bs_tables.h"
#include "services/basestation/bsv2_pipe.h"

namespace {

constexpr char kTag[] = "KOVA_BS_PM";
constexpr UINT8 kWakeAll[4] = {0xFF, 0xFF, 0xFF, 0xFF};
constexpr UINT32 kCreateWaitMs = 30;

// Prints a serial with its highest byte first, since the bytes are held lowest first: 78 56 34 12
// becomes "12345678". Eight digits and the terminator fill the 9 bytes exactly.
struct SnText {
  explicit SnText(const UINT8* sn) { std::snprintf(text, sizeof text, "%02X%02X%02X%02X", sn[3], sn[2], sn[1], sn[0]); }
  char text[9];
};

bool IsWakeAll(const UINT8* sn) { return std::memcmp(sn, kWakeAll, 4) == 0; }

// ----- Defaults of the calls -------------------------------------------------------------------------

bool NoFota() { return false; }
// Returning false makes a connect command end as BSPM_RESULT_FAILED until another function is put
// into kova_bspm_calls.
bool NoBsv2Connect(const UINT8*) {
  WriteServiceLog("%s: Connect BSV2 not available\n", kTag);
  return false;
}
void NoBsv2Disconnect(bool) {}

UINT32 Tick() { return KovaBSTickCount(); }

// Works in three stages: known stations, a fresh scan, then the scanned stations left after the
// RSSI filter. Between stages it looks at the task queue and gives way if another task waits, so a
// long wake-up does not hold up other Bluetooth work.
void WakeUpAll() {
  WriteServiceLog("ProcessPmTaskEvent, Command: Wake up all\n");
  WakeUpKnownBS();
  if (kova_bspm_search_calls.waiting_tasks() > 0) {
    WriteServiceLog("%s: ProcessPmTaskEvent Cancel Wake up all 1\n", kTag);
    return;
  }
  BsScanBS();
  if (kova_bspm_search_calls.waiting_tasks() > 0) {
    WriteServiceLog("%s: ProcessPmTaskEvent Cancel Wake up all 2\n", kTag);
    return;
  }
  FilterScannedFlagByRssi();
  WakeUpAllScanned();
  if (kova_bspm_search_calls.waiting_tasks() > 0) WriteServiceLog("%s: ProcessPmTaskEvent Cancel Wake up all 3\n", kTag);
}

// Runs on the thread that calls ProcessPmTaskEvent. It rebuilds the serial from producer_value,
// lowest byte first, which undoes the packing in KovaBSPMCmdProcess: 0x12345678 gives 78 56 34 12.
// Both sides must change together.
UINT8 DefaultRunTask(const host::BleTask& task) {
  UINT8 sn[4];
  for (int i = 0; i < 4; ++i) sn[i] = static_cast<UINT8>(task.producer_value >> (8 * i));
  const int type = host::kBleTaskPowerManagement;
  if (task.kind == BSPM_CMD_WAKE_UP && IsWakeAll(sn)) {
    // The whole sequence runs under the link's lock, so that the control pipe's exchanges wait.
    std::lock_guard<os::RecursiveMutex> session(BsSessionLock());
    WakeUpAll();
    host::BleTaskManagerLog("[Finish:Type%d] %s Task complete (Wake up all)\n", type, kTag);
    // OK here means that the sequence ended. It is also returned when WakeUpAll gave way to a
    // waiting task or a station did not answer.
    return BSPM_RESULT_OK;
  }
  if (task.kind == BSPM_CMD_SCAN_FULL_BS) {
    WriteServiceLog("ProcessPmTaskEvent, Command: Scan FULL BS\n");
    std::lock_guard<os::RecursiveMutex> session(BsSessionLock());
    BsScanBS();
    host::BleTaskManagerLog("[Finish:Type%d] %s Task complete (Scan FULL BS)\n", type, kTag);
    return BSPM_RESULT_OK;
  }
  // Unlike the other branches, this one does not take the session lock here before it calls out.
  if (task.kind == BSPM_CMD_CONNECT_BSV2) {
    WriteServiceLog("ProcessPmTaskEvent, Command: Connect BSV2\n");
    // A connect that failed is reported as such.
    const bool ok = kova_bspm_calls.bsv2_connect(sn);
    host::BleTaskManagerLog("[Finish:Type%d] %s Task complete (Connect BSV2)\n", type, kTag);
    return ok ? BSPM_RESULT_OK : BSPM_RESULT_FAILED;
  }
  WriteServiceLog("ProcessPmTaskEvent, Command: %d\n", task.kind);
  std::lock_guard<os::RecursiveMutex> session(BsSessionLock());
  // The task is const, while KovaBSPMRunCommand overwrites its address argument when it has to
  // search, so it gets a copy.
  BD_ADDR a;
  std::memcpy(a, task.bd_addr, BD_ADDR_LEN);
  // A producer_byte other than 0 means that the address is unknown, which makes KovaBSPMRunCommand
  // start with a search.
  const bool ok = KovaBSPMRunCommand(sn, a, task.kind, task.producer_byte != 0);
  host::BleTaskManagerLog("[Finish:Type%d] %s Task complete\n", type, kTag);
  return ok ? BSPM_RESULT_OK : BSPM_RESULT_FAILED;
}

// ----- Work items and their results -------------------------------------------------------------

struct TaskRecord {
  // Result and done are written together under g_task_mu; result counts once done is true.
  bool done = false;
  UINT8 result = BSPM_RESULT_FAILED;
};

// Guards g_tasks, g_next_task, g_worker_stop and the fields of the task records. It is not held
// while a task is queued or run.
os::Mutex g_task_mu;
os::CondVar g_task_cv;
// Keyed by the number1 of the queued task. An entry exists as long as RunWorkItem waits for it, so
// a missing entry means that nobody wants the result.
std::map<int32_t, std::shared_ptr<TaskRecord>> g_tasks;
int32_t g_next_task = 0;
bool g_worker_stop = false;

// Queues the work item and waits for its result; 1 when it could not be queued or did not end.
UINT8 RunWorkItem(host::BleTask task, bool address_known) {
  // The record is entered in the map before the task is queued. The BLE thread may finish the task
  // before enqueue returns, and without an entry its result would be dropped.
  auto rec = std::make_shared<TaskRecord>();
  {
    std::lock_guard<os::Mutex> lock(g_task_mu);
    task.number1 = ++g_next_task;
    g_tasks[task.number1] = rec;
  }
  const char* where = address_known ? "BDA_EXIST" : "BDA_NOT_EXIST";
  if (task.kind == BSPM_CMD_WAKE_UP && task.producer_value == 0xFFFFFFFFu) {
    host::BleTaskManagerLog("[Enqueue:Type%d] Push Powermanager (BDA_NOT_EXIST, cmd_type = Wake up all) task to queue\n",
                            task.type);
  } else {
    host::BleTaskManagerLog("[Enqueue:Type%d] Push Powermanager (%s, cmd_type = %d) task to queue\n", task.type, where,
                            task.kind);
  }
  // Called without g_task_mu, which ProcessPmTaskEvent needs in order to store a result.
  const host::BleEnqueueResult queued = kova_bspm_calls.enqueue(task);
  std::unique_lock<os::Mutex> lock(g_task_mu);
  // Nothing was queued in this case, so the record is withdrawn at once instead of waiting out the
  // full time.
  if (queued == host::BleEnqueueResult::kNoManager) {
    WriteServiceLog("KovaBSPMCmdProcess [ERR] Invalid hWaitNextTaskIdle for task manager\n");
    g_tasks.erase(task.number1);
    return BSPM_RESULT_FAILED;
  }
  // This failure is logged, but the task still counts as queued and is waited for.
  if (queued == host::BleEnqueueResult::kSignalFailed)
    WriteServiceLog("KovaBSPMCmdProcess [ERR] Set hWaitNextTaskIdle event failed ! (Code: %d)\n", 6);
  // The condition tests the record rather than relying on the notification, so a result stored
  // before this point is noticed too. KovaBSPMWorkerStop ends the wait early through
  // g_worker_stop.
  const bool done = os::GetClock().WaitFor(lock, g_task_cv, BSPM_TASK_WAIT_MS,
                                           [&] { return rec->done || g_worker_stop; });
  // Removed under the same lock that ProcessPmTaskEvent takes for its lookup, so a late result
  // either arrives before this line or finds no entry.
  g_tasks.erase(task.number1);
  // The wait can also succeed because of a stop, hence the second test. A result that is already
  // there when the stop comes is still returned.
  if (!done || !rec->done) {
    WriteServiceLog("%s: KovaBSPMCmdProcess [ERR] wait task blocking timeout (%s)\n", kTag, where);
    return BSPM_RESULT_FAILED;
  }
  return rec->result;
}

// ----- Handler and worker ----------------------------------------------------------------------------

struct Request {
  UINT8 bytes[BSPM_MSG_LEN] = {};
  UINT8 result = BSPM_RESULT_FAILED;
  bool done = false;
};

// Guards the flags below, g_pending and the result fields of a Request.
os::Mutex g_mu;
// Handlers, the worker and the retry pause in Execute wait on this one variable for different
// conditions, so notify_all is needed; notify_one could wake the wrong one.
os::CondVar g_cv;
// True from the hand-over until the worker has stored the result. g_pending cannot serve for this,
// as it is emptied when processing begins.
bool g_busy = false;
bool g_stop_worker = false;
bool g_stop_pipe = false;
std::shared_ptr<Request> g_pending;
// These two flags let one pipe loop and one worker loop run per process; a second start returns at
// once. KovaBSPMReset is what clears them.
std::atomic<bool> g_pipe_ran{false};
std::atomic<bool> g_worker_ran{false};

// ----- Pipe ---------------------------------------------------------------------------------------------

struct Client {
  std::thread thread;
  // Shared with the client's own thread, so KovaBSPMServerStop and ReapClients can close it from
  // outside while that thread is using it.
  std::shared_ptr<os::PipeServer> pipe;
  // Set by the thread once its pipe is closed; tells ReapClients that a join will be short.
  std::shared_ptr<std::atomic<bool>> ended;
};

os::Mutex g_pipe_mu;
// The instance on which Execute waits for a client, published so that KovaBSPMServerStop can close
// it and end that wait.
std::shared_ptr<os::PipeServer> g_listening;
std::vector<Client> g_clients;

// Takes g_mu itself, so it must not be called with g_mu held.
bool PipeStopped() {
  std::lock_guard<os::Mutex> lock(g_mu);
  return g_stop_pipe;
}

// One client: its requests in order, one reply each, until it goes or is cut off.
void Serve(os::PipeServer& pipe) {
  WriteServiceLog("%s: Client is connected, process receive command!!\n", kTag);
  for (;;) {
    // Cleared for each message, so a short one reads as zeros after its end and leaves nothing
    // from the message before it. A message of 1 byte yields command 0.
    UINT8 request[BSPM_MSG_LEN] = {};
    size_t got = 0;
    os::PipeStatus status = pipe.Read(request, sizeof request, &got, BSPM_CLIENT_TIMEOUT_MS);
    if (status == os::PipeStatus::kMoreData) {
      // Only the first 35 bytes count; the rest of the message goes.
      UINT8 rest[256];
      size_t n = 0;
      os::PipeStatus more = os::PipeStatus::kMoreData;
      while (more == os::PipeStatus::kMoreData) more = pipe.Read(rest, sizeof rest, &n, BSPM_CLIENT_TIMEOUT_MS);
      // The status of the last read replaces kMoreData. Of a 100-byte message, 35 bytes are kept
      // and 65 read away, then it is processed as usual; a timeout or a broken pipe on the way
      // ends the client.
      status = more;
    }
    // An empty message ends the connection as well.
    if (status != os::PipeStatus::kOk || got == 0) {
      if (status == os::PipeStatus::kBrokenPipe)
        WriteServiceLog("%s: Client is disconnected!! (code:%ld)\n", kTag, 109L);
      else if (status == os::PipeStatus::kTimeout)
        WriteServiceLog("[ERR] %s: a client sent no complete message within %u ms and was cut off\n", kTag,
                        BSPM_CLIENT_TIMEOUT_MS);
      else
        WriteServiceLog("%s: ReadFile() is failed!! (error_no:%ld)\n", kTag, static_cast<long>(pipe.LastError()));
      return;
    }
    WriteServiceLog("%s: Receive data, data_size:%lu\n", kTag, static_cast<unsigned long>(got));
    UINT8 reply[BSPM_MSG_LEN];
    // Busy and failed results are sent as normal replies, and the client stays connected after
    // them.
    KovaBSPMBuildReply(request, KovaBSPMCmdHandler(request, got), reply);
    size_t written = 0;
    if (pipe.Write(reply, sizeof reply, &written, BSPM_CLIENT_TIMEOUT_MS) != os::PipeStatus::kOk) {
      WriteServiceLog("%s: WriteFile(error_no:%ld) is failed!!\n", kTag, static_cast<long>(pipe.LastError()));
      return;
    }
    WriteServiceLog("%s: Send data, data_size:%lu\n", kTag, static_cast<unsigned long>(written));
  }
}

// Picks out the finished clients, or all of them, under the lock and joins them after letting it
// go. A slow thread then does not block KovaBSPMServerStop, which needs the same lock.
void ReapClients(bool all) {
  std::vector<Client> ended;
  {
    std::lock_guard<os::Mutex> lock(g_pipe_mu);
    for (auto it = g_clients.begin(); it != g_clients.end();) {
      if (all || it->ended->load()) {
        ended.push_back(std::move(*it));
        it = g_clients.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (Client& c : ended) {
    // Closing first cuts off a client that still waits in a read or write, so the join does not
    // have to sit out its timeout.
    if (all) c.pipe->Close();
    c.thread.join();
  }
}

void StartClient(std::shared_ptr<os::PipeServer> pipe) {
  Client c;
  c.pipe = pipe;
  c.ended = std::make_shared<std::atomic<bool>>(false);
  const uint64_t ticket = os::GetClock().AddParticipant();
  // The thread gets copies of the shared pointers and no reference to c, which is moved into
  // g_clients below.
  c.thread = std::thread([pipe, ended = c.ended, ticket] {
    os::BindParticipant(ticket);
    Serve(*pipe);
    pipe->Disconnect();
    pipe->Close();
    WriteServiceLog("%s: Server pipe disconnected\n", kTag);
    // Set after the pipe is closed, so a join on an ended client has just the last call to wait
    // for.
    ended->store(true);
    os::EndParticipant(ticket, nullptr);
  });
  std::lock_guard<os::Mutex> lock(g_pipe_mu);
  g_clients.push_back(std::move(c));
}

// Prepares the station tables, then keeps one pipe instance listening and hands each connected one
// to StartClient. It returns -1 when the very first instance cannot be created, otherwise 0.
int Execute() {
  WriteServiceLog("%s: KovaBSPMServer Started\n", kTag);
  KovaBSMapping_Clear();
  // Creates the events without which RunSearch refuses to start, so it has to come before the
  // first client is accepted.
  KovaBSPMSearchInit();
  KovaBSList_Clear();
  ReadWakeUpAllParameter();
  ReadKnownBS();
  bool first = true;
  int rc = 0;
  while (!PipeStopped()) {
    // Finished threads are collected once per turn, so they stay unjoined until the loop comes
    // round again.
    ReapClients(false);
    os::PipeServerOptions options;
    options.name = KOVA_BSPM_PIPE_NAME;
    options.max_instances = os::kUnlimitedInstances;
    options.in_buffer_size = 1024;
    options.out_buffer_size = 1024;
    options.default_timeout_ms = BSPM_CLIENT_TIMEOUT_MS;
    // The first instance asks to be the first of its name; the later ones share that name and must
    // not ask for it.
    options.first_instance = first;
    uint32_t error = 0;
    os::PipeStatus status = os::PipeStatus::kError;
    std::shared_ptr<os::PipeServer> pipe = os::PipeServer::Create(options, &error, &status);
    if (pipe == nullptr) {
      WriteServiceLog("%s: CreateNamedPipe() is failed(error_no:%lu) \n", kTag, static_cast<unsigned long>(error));
      if (first) {
        rc = -1;
        break;
      }
      // Every instance is taken by a client: wait for one to end.
      std::unique_lock<os::Mutex> lock(g_mu);
      // A stop ends this pause early. Otherwise creation is tried again after kCreateWaitMs.
      os::GetClock().WaitFor(lock, g_cv, kCreateWaitMs, [] { return g_stop_pipe; });
      continue;
    }
    first = false;
    {
      std::lock_guard<os::Mutex> lock(g_pipe_mu);
      g_listening = pipe;
    }
    // The order matters: the instance is published first and the stop flag read after it.
    // KovaBSPMServerStop sets the flag first and then looks for the instance, so one of the two
    // sides notices the other and Connect is not left waiting after a stop.
    if (PipeStopped()) {
      pipe->Close();
      break;
    }
    const os::PipeStatus connected = pipe->Connect();
    {
      std::lock_guard<os::Mutex> lock(g_pipe_mu);
      g_listening.reset();
    }
    // A closed instance means a stop, so the loop ends. Other connect failures drop this instance
    // and try a new one.
    if (connected == os::PipeStatus::kClosed) break;
    if (connected != os::PipeStatus::kOk) {
      WriteServiceLog("%s: ConnectNamedPipe() is failed(error_no:%lu) and close the pipe!!\n", kTag,
                      static_cast<unsigned long>(pipe->LastError()));
      pipe->Close();
      WriteServiceLog("%s: Server pipe closed\n", kTag);
      continue;
    }
    StartClient(pipe);
  }
  // Joins the remaining client threads before returning, so none of them outlives the pipe loop.
  ReapClients(true);
  WriteServiceLog("%s: Server pipe closed\n", kTag);
  WriteServiceLog("%s: KovaBSPMServer End\n", kTag);
  return rc;
}

}  // namespace

BSPMLastCommand g_bspm_last_command;
tKOVA_BSPM_CALLS kova_bspm_calls;

void KovaBSPMResetCalls() {
  kova_bspm_calls.fota_running = NoFota;
  kova_bspm_calls.bsv2_connect = NoBsv2Connect;
  kova_bspm_calls.bsv2_disconnect = NoBsv2Disconnect;
  kova_bspm_calls.release_bsv2_pipe = Bsv2ReleaseReportClient;
  kova_bspm_calls.enqueue = host::EnqueueBleTask;
  kova_bspm_calls.run_task = DefaultRunTask;
  kova_bspm_calls.tick = Tick;
}

namespace {
// Fills the call table during static initialization, so its pointers are set before the server
// threads start.
const bool g_calls_set = (KovaBSPMResetCalls(), true);
}  // namespace

std::string GetBSPMCommandName(UINT8 code) {
  switch (code) {
    case BSPM_CMD_IDENTIFY: return "IDENTIFY";
    case BSPM_CMD_NEVER_TIMEOUT: return "NEVER_TIMEOUT";
    case BSPM_CMD_EXTEND_TIMEOUT: return "EXTEND_TIMEOUT";
    case BSPM_CMD_WAKE_UP: return "WAKE_UP";
    case BSPM_CMD_UPDATE_SN: return "MSG_UPDATE_SN";
    case BSPM_CMD_SCAN_BS: return "SCAN_BS";
    case BSPM_CMD_SCAN_FULL_BS: return "SCAN_FULL_BS";
    case BSPM_CMD_CONNECT_BSV2: return "CONNECT_BSV2";
    case BSPM_CMD_DISCONNECT_BSV2: return "DISCONNECT_BSV2";
    case BSPM_CMD_RESET_BSV2_PIPE: return "RESET_BSV2_PIPE";
    case BSPM_CMD_SCAN_IDENTIFY: return "";
    default: {
      char text[24];
      std::snprintf(text, sizeof text, "Unknown(%u)", static_cast<unsigned>(code));
      return text;
    }
  }
}

// The reply is cleared before request[1] is read, so the two buffers must not overlap.
void KovaBSPMBuildReply(const UINT8 request[BSPM_MSG_LEN], UINT8 result, UINT8 reply[BSPM_MSG_LEN]) {
  std::memset(reply, 0, BSPM_MSG_LEN);
  reply[0] = BSPM_PROTOCOL_VERSION;
  reply[1] = request[1];
  reply[2] = result;
}

// Checks run from general to specific: version, firmware update, repeat, then the command itself.
// A request turned away by one of them does not touch g_bspm_last_command, which has no lock and
// relies on there being one worker.
UINT8 KovaBSPMCmdProcess(const UINT8 request[BSPM_MSG_LEN]) {
  if (request[0] != BSPM_PROTOCOL_VERSION) {
    WriteServiceLog("%s: KovaBSPMCmdProcess Return VERSION_INVALID\n", kTag);
    return BSPM_RESULT_FAILED;
  }
  const UINT8 command = request[1];
  const UINT8* sn = request + 3;
  const std::string name = GetBSPMCommandName(command);
  const SnText sn_text(sn);
  WriteServiceLog("%s: KovaBSPMCmdProcess Cmd=%s SN=%s\n", kTag, name.c_str(), sn_text.text);
  if (kova_bspm_calls.fota_running()) {
    WriteServiceLog("%s: KovaBSPMCmdProcess Return Cmd=%s SN=%s FOTA_PROCESSING\n", kTag, name.c_str(), sn_text.text);
    return BSPM_RESULT_FOTA;
  }
  const BSPMLastCommand last = g_bspm_last_command;
  // Two cases count as repeats: wake-all after wake-all, and identify after identify with the same
  // serial. Waking a single station is not limited.
  const bool repeat_kind = (command == BSPM_CMD_WAKE_UP && IsWakeAll(sn) && last.command == BSPM_CMD_WAKE_UP &&
                            IsWakeAll(last.sn)) ||
                           (command == BSPM_CMD_IDENTIFY && last.command == BSPM_CMD_IDENTIFY &&
                            std::memcmp(sn, last.sn, 4) == 0);
  // The unsigned difference stays right when the tick counter wraps: now 100 and last 0xFFFFFF9C
  // gives 200, a repeat. At exactly 1000 ms the command is accepted again.
  if (repeat_kind && static_cast<UINT32>(kova_bspm_calls.tick() - last.tick) < BSPM_REPEAT_MS) {
    WriteServiceLog("%s: KovaBSPMCmdProcess Return Cmd=%s SN=%s MESSAGE_INVALID Repeat command in short time\n", kTag,
                    name.c_str(), sn_text.text);
    return BSPM_RESULT_INVALID;
  }
  host::BleTask task;
  task.type = host::kBleTaskPowerManagement;
  task.kind = command;
  // Packs the serial lowest byte first, so FF FF FF FF becomes the 0xFFFFFFFF that RunWorkItem
  // tests for.
  task.producer_value = static_cast<uint32_t>(sn[0]) | (static_cast<uint32_t>(sn[1]) << 8) |
                        (static_cast<uint32_t>(sn[2]) << 16) | (static_cast<uint32_t>(sn[3]) << 24);
  UINT8 result = BSPM_RESULT_FAILED;
  // The named cases are answered on the worker thread itself. The default goes through the BLE
  // task queue, including full scan, second-generation connect and unknown codes.
  switch (command) {
    case BSPM_CMD_UPDATE_SN:
      result = BSPM_RESULT_INVALID;
      break;
    case BSPM_CMD_SCAN_BS:
      result = BSPM_RESULT_OK;
      break;
    case BSPM_CMD_DISCONNECT_BSV2:
      kova_bspm_calls.bsv2_disconnect(true);
      result = BSPM_RESULT_OK;
      break;
    case BSPM_CMD_RESET_BSV2_PIPE:
      kova_bspm_calls.release_bsv2_pipe();
      result = BSPM_RESULT_OK;
      break;
    case BSPM_CMD_SCAN_IDENTIFY: {
      std::lock_guard<os::RecursiveMutex> session(BsSessionLock());
      // An empty list keeps stations of earlier scans out of the match in BsScanIdentify.
      KovaBSList_Clear();
      result = static_cast<UINT8>(BsScanIdentify(sn));
      break;
    }
    default:
      // Wake-all belongs to no single address, so the lookup is skipped.
      if (command == BSPM_CMD_WAKE_UP && IsWakeAll(sn)) {
        task.producer_byte = 1;
        result = RunWorkItem(task, false);
        break;
      }
      {
        const bool known = LookupBDAFromSN(sn, task.bd_addr) == 1;
        // The sense is inverted: 0 says that bd_addr is filled in, 1 that the station must be
        // searched for.
        task.producer_byte = known ? 0 : 1;
        result = RunWorkItem(task, known);
      }
      break;
  }
  // A failed command is not remembered and may be retried at once. A different command that
  // succeeds replaces the entry, so identify, scan, identify passes the repeat check even within a
  // second.
  if (result == BSPM_RESULT_OK) {
    g_bspm_last_command.command = command;
    std::memcpy(g_bspm_last_command.sn, sn, 4);
    g_bspm_last_command.tick = kova_bspm_calls.tick();
    WriteServiceLog("%s: KovaBSPMCmdProcess Save last command %s %s %u\n", kTag, name.c_str(), sn_text.text,
                    g_bspm_last_command.tick);
  }
  WriteServiceLog("%s: KovaBSPMCmdProcess Return Cmd=%s SN=%s Result=%d\n", kTag, name.c_str(), sn_text.text, result);
  return result;
}

void ProcessPmTaskEvent(const host::BleTask& task) {
  // Runs without g_task_mu, since the work can take long and RunWorkItem needs the lock to time
  // out or to stop.
  const UINT8 result = kova_bspm_calls.run_task(task);
  std::lock_guard<os::Mutex> lock(g_task_mu);
  auto it = g_tasks.find(task.number1);
  if (it == g_tasks.end()) {
    // Its request was answered already (the wait ran out).
    WriteServiceLog("%s: ProcessPmTaskEvent result %d of a request no longer waiting\n", kTag, result);
    return;
  }
  it->second->result = result;
  it->second->done = true;
  g_task_cv.notify_all();
}

UINT8 KovaBSPMCmdHandler(const UINT8* request, size_t len) {
  auto req = std::make_shared<Request>();
  std::memcpy(req->bytes, request, len < sizeof req->bytes ? len : sizeof req->bytes);
  std::unique_lock<os::Mutex> lock(g_mu);
  // Busy is tested before the stop flags, so a request that comes during the last one still gets
  // BUSY.
  if (g_busy) return BSPM_RESULT_BUSY;
  if (g_stop_worker || g_stop_pipe) return BSPM_RESULT_FAILED;
  g_busy = true;
  g_pending = req;
  g_cv.notify_all();
  WriteServiceLog("%s: KovaBSPMCmdHandler set Event\n", kTag);
  // This wait has no time limit of its own; it ends with the worker's result or with either stop.
  os::GetClock().Wait(lock, g_cv, [&] { return req->done || g_stop_worker || g_stop_pipe; });
  WriteServiceLog("%s: KovaBSPMCmdHandler End\n", kTag);
  return req->done ? req->result : BSPM_RESULT_FAILED;
}

uint32_t KovaBSPMServerProcMain(void*) {
  if (g_worker_ran.exchange(true)) {
    WriteServiceLog("BSPM Proc pipe has already existed.\n");
    return 0;
  }
  WriteServiceLog("%s: KovaBSPMServer Proc Started\n", kTag);
  std::unique_lock<os::Mutex> lock(g_mu);
  for (;;) {
    // When a stop and a pending request are both there, the stop wins.
    os::GetClock().Wait(lock, g_cv, [] { return g_stop_worker || g_pending != nullptr; });
    if (g_stop_worker) break;
    std::shared_ptr<Request> req = std::move(g_pending);
    g_pending.reset();
    // Processing runs unlocked so that other clients can be told BUSY at once and the stop
    // functions can set their flags.
    lock.unlock();
    const UINT8 result = KovaBSPMCmdProcess(req->bytes);
    lock.lock();
    req->result = result;
    req->done = true;
    // Cleared in the same locked section that stores the result, so the next request can get in
    // only after this one is answered.
    g_busy = false;
    g_cv.notify_all();
  }
  // A request handed over but never taken is answered as failed.
  g_busy = false;
  g_cv.notify_all();
  WriteServiceLog("%s: executePMProcThread End\n", kTag);
  WriteServiceLog("%s BSPM KovaBSPMServerProcMain end.\n", kTag);
  return 0;
}

// The worker may wait in two places, for a request under g_mu or for a queued task under
// g_task_mu, so both are woken. The loop flag is set first: once RunWorkItem gives up, the worker
// leaves instead of taking another request. The two locks are not held together.
void KovaBSPMWorkerStop() {
  {
    std::lock_guard<os::Mutex> lock(g_mu);
    g_stop_worker = true;
    g_cv.notify_all();
  }
  std::lock_guard<os::Mutex> lock(g_task_mu);
  g_worker_stop = true;
  g_task_cv.notify_all();
}

uint32_t KovaBSPMServerMain(void*) {
  WriteServiceLog("%s: KovaBSPMServerMain\n", kTag);
  if (g_pipe_ran.exchange(true)) {
    WriteServiceLog("BSPM pipe has already existed.\n");
    return 0;
  }
  const int rc = Execute();
  if (rc != 0) {
    WriteServiceLog("%s: execute(error_no:%d) is failed!!\n", kTag, rc);
    return static_cast<uint32_t>(-1);
  }
  WriteServiceLog("%s BSPM KovaBSPMServerMain end.\n", kTag);
  return 0;
}

void KovaBSPMServerStop() {
  {
    std::lock_guard<os::Mutex> lock(g_mu);
    g_stop_pipe = true;
    g_cv.notify_all();
  }
  // The pointers are copied under the lock and closed after it. Execute takes the same lock as
  // soon as its Connect returns, and the copies keep the instances alive meanwhile.
  std::vector<std::shared_ptr<os::PipeServer>> pipes;
  {
    std::lock_guard<os::Mutex> lock(g_pipe_mu);
    if (g_listening) pipes.push_back(g_listening);
    for (const Client& c : g_clients) pipes.push_back(c.pipe);
  }
  for (const auto& p : pipes) p->Close();
}

// Call it when the pipe, client and worker threads have ended: clearing the stop flags would let a
// running one carry on. Functions set in kova_bspm_calls stay, and g_next_task goes on counting,
// so an old task's number does not match a new record.
void KovaBSPMReset() {
  (void)g_calls_set;
  {
    std::lock_guard<os::Mutex> lock(g_mu);
    g_busy = false;
    g_stop_worker = false;
    g_stop_pipe = false;
    g_pending.reset();
  }
  {
    std::lock_guard<os::Mutex> lock(g_task_mu);
    g_tasks.clear();
    g_worker_stop = false;
  }
  {
    std::lock_guard<os::Mutex> lock(g_pipe_mu);
    g_listening.reset();
  }
  g_pipe_ran = false;
  g_worker_ran = false;
  g_bspm_last_command = {};
}
