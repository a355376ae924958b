// Stack start-up and shut-down.
#include "stack/hci/bte_startup.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "base/trace.h"
#include "os/clock.h"
#include "os/driver.h"
#include "os/sync.h"
#include "os/thread.h"
#include "stack/btu/btu.h"
#include "stack/btu/btu_seams.h"
#include "stack/hci/hci_seams.h"
#include "stack/hci/hci_transport.h"
#include "stack/hci/nv_store.h"
#include "stack/hci/uipc.h"

namespace {

constexpr const char* kSdkBuildDate = "Aug 10 2016";
constexpr const char* kFirstTransport = "PORT=USB0";
constexpr const char* kSecondTransport = "PORT=USB1";
constexpr const char* kNoAddressText = "Failed to reinitialize HCI device";
constexpr UINT32 kDecoderOptionMask = 2;
constexpr UINT32 kFirstWaitMs = 200;
constexpr UINT32 kPollWaitMs = 300;
constexpr int kDeviceUpPolls = 10;
constexpr int kAddressReadsBeyondPolls = 1;  // 11 reads after the 10 polls
constexpr UINT32 kTickPeriodMs = 10;
constexpr UINT32 kTickExitWaitMs = 2000;
// How long shut-down waits for each task's thread to end before it saves and closes anyway.
constexpr UINT32 kTaskEndWaitMs = 2000;
constexpr UINT16 kTaskStackSize = 8192;

std::atomic<bool> g_started{false};

// ----- Tick thread -----------------------------------------------------------------------------

std::atomic<bool> g_tick_enabled{true};
// The generation of the tick thread that may run (0: none). A thread left behind by a stop that
// gave up waiting for it sees a newer generation and leaves instead of ticking beside its successor.
std::atomic<UINT32> g_tick_running{0};
UINT32 g_tick_generation = 0;  // guarded by g_tick_mu
std::atomic<UINT32> g_ticking{0};
std::atomic<UINT32> g_tick_period_ms{kTickPeriodMs};
std::thread g_tick_thread;
os::Mutex g_tick_mu;
os::CondVar g_tick_cv;
bool g_tick_exited = true;

void bte_tick_thread_proc(UINT32 generation) {
  os::SetCurrentThreadPriority(os::ThreadPriority::kHighest);
  GKI_register_tick_cback(bte_tick_enable_cback);
  g_tick_period_ms = kTickPeriodMs;
  const auto stopped = [generation] { return g_tick_running.load() != generation; };
  const auto needed = [&stopped] { return stopped() || g_ticking.load() != 0; };
  while (!stopped()) {
    {
      std::unique_lock<os::Mutex> lock(g_tick_mu);
      // While no timer runs there is nothing to tick for: sleep until GKI asks again, so that an
      // idle service does not wake every period. The first tick comes one period after that.
      if (!g_ticking.load()) os::GetClock().Wait(lock, g_tick_cv, needed);
      // One period, cut short by a stop.
      if (stopped() || os::GetClock().WaitFor(lock, g_tick_cv, g_tick_period_ms.load(), stopped)) break;
    }
    if (g_ticking.load()) {
      GKI_lock();
      GKI_timer_update(1);
      GKI_unlock();
    }
  }
  std::lock_guard<os::Mutex> lock(g_tick_mu);
  if (generation != g_tick_generation) return;
  g_tick_exited = true;
  g_tick_cv.notify_all();
}

void stop_tick_thread() {
  {
    std::lock_guard<os::Mutex> lock(g_tick_mu);
    g_tick_running = 0;
    g_ticking = 0;
    g_tick_cv.notify_all();
  }
  if (!g_tick_thread.joinable()) return;
  // The woken thread has yet to leave: a driver that moves time when GKI is idle must wait for it.
  const int busy = GKI_add_idle_condition(FALSE);
  bool exited;
  {
    std::unique_lock<os::Mutex> lock(g_tick_mu);
    exited = os::GetClock().WaitFor(lock, g_tick_cv, kTickExitWaitMs, [] { return g_tick_exited; });
  }
  GKI_remove_idle_condition(busy);
  if (exited)
    g_tick_thread.join();
  else
    g_tick_thread.detach();
}

// ----- Defaults of the application's part ------------------------------------------------------

UINT32 idle_app_task(UINT32) {
  for (;;) GKI_wait(0xFFFF, 0);
}

void default_app_create_tasks() {
  bte_create_task(idle_app_task, BTUI_APP_TASK, "BTUI_APP");
  bte_create_task(idle_app_task, MMI_TASK, "MMI Task");
}

void trace_api(const char* format, const char* arg = nullptr) {
  if (appl_trace_level >= BT_TRACE_LEVEL_API) TraceMsg1(TRACE_TYPE_APPL_DEBUG, format, arg);
}

void trace_error(const char* text) {
  if (appl_trace_level >= BT_TRACE_LEVEL_ERROR) TraceMsg0(TRACE_TYPE_APPL_ERROR, text);
}

void copy_text(char* dest, size_t cap, const std::string& text) {
  if (dest == nullptr || cap == 0) return;
  std::snprintf(dest, cap, "%s", text.c_str());
}

bool address_is_zero(const BD_ADDR a) {
  for (int i = 0; i < BD_ADDR_LEN; ++i)
    if (a[i] != 0) return false;
  return true;
}

// The device-up polls start-up makes: its own ten, or as many as fit a longer wait the driver's
// controller-wait setting asks for (a simulated controller in a slow emulator). The setting never
// shortens the wait.
int device_up_poll_count(UINT32 controller_wait_ms) {
  if (controller_wait_ms <= kFirstWaitMs + kDeviceUpPolls * kPollWaitMs) return kDeviceUpPolls;
  return static_cast<int>((controller_wait_ms - kFirstWaitMs + kPollWaitMs - 1) / kPollWaitMs);
}

// The transport's calls into the BTU.
void uipc_send_buf(BT_HDR* p_buf) { btu_seams.uipc_send_buf(p_buf); }

}  // namespace

UINT8 bte_create_task(TASKPTR entry, UINT8 task_id, const char* name) {
  return GKI_create_task(entry, task_id, name, nullptr, kTaskStackSize);
}

void bte_set_tick_thread_enabled(BOOLEAN enabled) { g_tick_enabled = enabled != FALSE; }

void bte_tick_enable_cback(BOOLEAN start) {
  // Under the tick thread's mutex, so that a thread about to sleep for good cannot miss the start.
  std::lock_guard<os::Mutex> lock(g_tick_mu);
  if (start) {
    g_ticking = 1;
    g_tick_period_ms = kTickPeriodMs;
    g_tick_cv.notify_all();
  } else {
    g_ticking = 0;
  }
}

void bte_start_tick_thread(void) {
  if (!g_tick_enabled.load() || g_tick_thread.joinable()) return;
  g_ticking = 1;
  UINT32 generation;
  {
    std::lock_guard<os::Mutex> lock(g_tick_mu);
    generation = ++g_tick_generation;
    if (generation == 0) generation = ++g_tick_generation;
    g_tick_running = generation;
    g_tick_exited = false;
  }
  g_tick_thread = std::thread(bte_tick_thread_proc, generation);
}

int BTA_InitializeBluetooth(void) {
  trace_api("BTA_InitializeBluetooth");
  trace_api("BTA_SDK version:%s", kSdkBuildDate);
  char cfg[BTE_CFG_BLOCK_LEN] = {};
  char error_text[BTE_ERROR_TEXT_LEN] = {};
  std::snprintf(cfg, BTE_CFG_TEXT_LEN, "%s", kFirstTransport);
  return app_init(cfg, error_text) == 1 ? FALSE : TRUE;
}

int BTA_DeInitializeBluetooth(void) {
  trace_api("BTA_DeInitializeBluetooth");
  app_stop();
  return TRUE;
}

int BTA_SaveBluetoothNV(void) { return nv_store_instance().SaveFile() ? TRUE : FALSE; }

int app_init(char* cfg, char* error_text) {
  if (g_started.load()) {
    trace_api("app_init stack already running");
    return 0;
  }
  if (error_text != nullptr) error_text[0] = 0;
  btu_seams.set_decoder_options(kDecoderOptionMask);
  // Events are decoded with their parameters; ACL and SCO traffic is not traced.
  hcit_store_data_switch(HCIT_DATA_SWITCH_STARTUP);
  nv_store_enable();
  GKI_init();
  GKI_unlock();

  BTE_Init();
  bte_hcisu_select(&hcisu_port_if, nullptr);
  HCIT_RegisterPktSizes(BTU_AclPktSize, BTU_BleAclPktSize);
  HCIT_RegisterHciOverIpc(BTU_IsHciOverIpc, uipc_send_buf);
  HCIT_RegisterQuickTimerHandler(process_quick_timer_evt);

  // The text fields of the block are NUL-terminated within their 256 bytes.
  char* transport = cfg;
  transport[BTE_CFG_TEXT_LEN - 1] = 0;
  char* second_text = cfg + BTE_CFG_TEXT_LEN;
  second_text[BTE_CFG_TEXT_LEN - 1] = 0;

  std::string error = open_comm(transport);
  if (!error.empty()) {
    trace_error(" Error opening device USB 0, trying USB1");
    std::snprintf(transport, BTE_CFG_TEXT_LEN, "%s", kSecondTransport);
    error = open_comm(transport);
    if (!error.empty()) {
      copy_text(error_text, BTE_ERROR_TEXT_LEN, error);
      trace_error(" Error opening device");
      return 1;
    }
  }
  if (second_text[0] != 0) bte_hci_transport_set_second_text(second_text);
  nv_store_open_for_transport(transport);

  {
    // The HCI task's first act is the event that starts the BTU task; holding the stack lock keeps
    // it from running before the BTU task exists to receive it.
    GkiStackLock lock;
    bte_create_task(bte_hcisu_task, HCISU_TASK, "HCI");
    bte_create_task(btu_task, BTU_TASK, "BTU");
    if (btu_seams.app_create_tasks != nullptr)
      btu_seams.app_create_tasks();
    else
      default_app_create_tasks();
  }

  g_started = true;
  bte_start_tick_thread();

  os::Clock& clock = os::GetClock();
  const int device_up_polls = device_up_poll_count(os::ControllerWaitMs());
  clock.SleepMs(kFirstWaitMs);
  for (int i = 0; i < device_up_polls; ++i) {
    {
      GkiStackLock lock;
      if (btu_seams.BTM_IsDeviceUp()) break;
    }
    clock.SleepMs(kPollWaitMs);
  }
  BD_ADDR local_addr = {};
  const int address_reads = device_up_polls + kAddressReadsBeyondPolls;
  for (int i = 0; i < address_reads; ++i) {
    {
      GkiStackLock lock;
      btu_seams.BTM_GetLocalDeviceAddr(local_addr);
    }
    if (!address_is_zero(local_addr)) break;
    if (i + 1 < address_reads) clock.SleepMs(kPollWaitMs);
  }
  if (address_is_zero(local_addr)) {
    copy_text(error_text, BTE_ERROR_TEXT_LEN, kNoAddressText);
    trace_api(" Failed to reinitialize HCI device");
  }
  trace_api("app_init success");
  return 0;
}

void app_stop(void) {
  stop_tick_thread();
  if (!g_started.load()) {
    trace_api("app_stop stack not running");
    return;
  }
  // Each task gets the shutdown event: the BTU task handles what its mailboxes still hold before
  // it returns.
  const UINT8 order[] = {HCISU_TASK, BTU_TASK, BTUI_APP_TASK, MMI_TASK};
  for (UINT8 id : order) GKI_destroy_task(id);
  // No task may still be inside the port or the store when they are saved and closed, and the next
  // start must not find an old task running.
  for (UINT8 id : order) {
    if (!GKI_wait_task_end(id, kTaskEndWaitMs) && appl_trace_level >= BT_TRACE_LEVEL_ERROR)
      TraceMsg1(TRACE_TYPE_APPL_ERROR, "app_stop: task %d did not end", id);
  }
  // Tasks the applications started on their own (the audio codec's) end with the stack as well:
  // they are started again when next needed, and a task thread still running at process exit
  // would end the process with an abort. The socket task of UIPC ends with its channel's close.
  for (UINT8 id = 0; id < GKI_MAX_TASKS; ++id) {
    if (id == UIPC_SOCKET_TASK || GKI_get_task_state(id) == TASK_DEAD) continue;
    GKI_destroy_task(id);
    if (!GKI_wait_task_end(id, kTaskEndWaitMs) && appl_trace_level >= BT_TRACE_LEVEL_ERROR)
      TraceMsg1(TRACE_TYPE_APPL_ERROR, "app_stop: task %d did not end", id);
  }
  nv_store_end_timers();
  nv_store_instance().SaveFile();
  bte_hci_transport_close();
  g_started = false;
}

