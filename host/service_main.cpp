// wmain's logic: the command line, the service's start, its message loop and its stop.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "host/app_seam.h"
#include "host/console.h"
#include "host/host_paths.h"
#include "host/service_host.h"
#include "host/service_log.h"
#include "host/service_seam.h"
#include "host/service_threads.h"
#include "host/settings.h"
#include "host/stack_seam.h"
#include "host/trace.h"
#include "os/clock.h"
#include "os/fs.h"
#include "os/sync.h"
#include "os/text.h"
#include "os/version.h"
#include "os/window.h"

namespace host {

namespace {

constexpr char kConfigFileName[] = "btui_cfg.txt";
// The configuration folder handed to the application holds at most this many characters.
constexpr size_t kConfigFolderMaxChars = 419;
constexpr size_t kVersionTextMaxChars = 127;
// Removal broadcasts are read as at most this many 8-bit characters.
constexpr size_t kDeviceNameMaxChars = 511;
constexpr size_t kBdAddrTextChars = 17;

// The exit code of a command-line option that failed.
constexpr int kExitFailure = 1;
// The exit code of a command line the program does not understand (an unknown option, or one
// without its argument), so that a script tells a typo from success.
constexpr int kExitUsage = 2;

constexpr uint32_t kLockRetryDelayMs = 1000;
constexpr uint32_t kControlThreadJoinMs = 3500;
constexpr uint32_t kStackDisableSettleMs = 500;
constexpr int kSelfKillAttempts = 3;
constexpr uint32_t kSelfKillWaitMs = 10000;

constexpr char kStopCommand[] = "STOP_DUVAD_APP";
constexpr char kDisconnectPhoneCommand[] = "DISCONNECT_PHONE";
constexpr char kAutoReconnectCommand[] = "AUTO_RECONNECT_SETTING";

constexpr char16_t kUsageText[] =
    u"Parameters:\n"
    u" -start        Start running Kova BT Manager\n"
    u" -stop         Stop Kova BT Manager\n"
    u" -version      Show application vervion\n"
    u" -btdriverver  Show BT driver version\n"
    u" -status [-token]  Query current running status\n"
    u" -disconnect_phone  Disconnect phone service\n"
    u" -auto_reconnect    Show auto reconnect setting\n"
    u" -get_bda           Get device address\n"
    u" -set_bda [BDA]     Set device address\n"
    u" -dump_nv      Dump NV info\n"
    u"\n\n";

// Process-wide state of the host. Written by one thread, read by others.
std::atomic<uint8_t> g_stack_only_mode{kStackOnlyNone};
std::atomic<int32_t> g_stack_initialised{0};
std::atomic<int32_t> g_stack_running{0};
std::atomic<uint32_t> g_usb_vendor_id{0};
std::atomic<uint32_t> g_usb_product_id{0};
std::atomic<uint8_t> g_stack_status{0};
std::atomic<uint8_t> g_threads_started{0};
std::atomic<uintptr_t> g_main_thread{0};
std::atomic<bool> g_main_thread_known{false};
// A controller loss not yet handed to the main thread's loop.
std::atomic<bool> g_controller_lost_pending{false};

// Either side may find the loss pending (the reporting thread or the main thread as it becomes
// known); the exchange lets exactly one of them post it.
void PostPendingControllerLoss() {
  if (!g_controller_lost_pending.exchange(false)) return;
  os::MessageLoop::Post(g_main_thread.load(), [] { StopForRemovedBox(); });
}
std::atomic<bool> g_start_failed{false};

os::Mutex g_text_mu;
std::string g_running_box_id;
std::string g_version_text;

os::Mutex g_window_mu;
os::NotificationWindow* g_window = nullptr;

void SetRunningBoxId(const std::string& id) {
  std::lock_guard<os::Mutex> lock(g_text_mu);
  g_running_box_id = id;
}

void ClearUsbIds() {
  g_usb_vendor_id.store(0);
  g_usb_product_id.store(0);
}

// Wide command-line text to 8-bit; a character outside 8 bits becomes '?', which no option and
// no address digit matches.
std::string Narrow(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char16_t c : text) out.push_back(c < 0x100 ? static_cast<char>(c) : '?');
  return out;
}

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string Upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

// A signed number in decimal, hexadecimal after "0x" or octal after a leading zero; what cannot be
// read is 0, and the value is held to 32 bits as the original's long.
int ParseToken(const std::string& text) {
  errno = 0;
  const long long value = std::strtoll(text.c_str(), nullptr, 0);
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int>(value);
}

// The executable's folder as ROVudavazInit hands it over: up to and including the last separator.
std::string ConfigFolder() { return ExecutableFolder(); }

void HandConfigLocation() {
  char block[kConfigPathBlockBytes] = {};
  const std::string folder = ConfigFolder();
  if (os::FileExists(folder + kConfigFileName)) {
    const size_t n = std::min(folder.size(), kConfigFolderMaxChars);
    std::memcpy(block, folder.data(), n);
    std::memcpy(block + kConfigPathFieldBytes, kConfigFileName, sizeof kConfigFileName);
    App().btui_set_config_path(block);
    return;
  }
  App().btui_set_config_path(block);
  if (appl_trace_level >= BT_TRACE_LEVEL_DEBUG) {
    TraceMsg1(TRACE_TYPE_APPL_ERROR, "[ERR] Warning, no config file (btui_cfg.txt) found in %s",
              block);
  }
  WriteServiceLog("[ERR] Open btui_cfg file.\n");
}

bool AddressIsZero(const BD_ADDR address) {
  for (int i = 0; i < BD_ADDR_LEN; ++i) {
    if (address[i] != 0) return false;
  }
  return true;
}

// Everything after the stop of a -start: wait for the control-pipe thread, which normally runs
// the stop, and end the process ourselves when some thread did not stop in time. The wait gives
// up only on a stop that stands still (never while the NV store is saved): a fixed budget for the
// whole stop killed slow but sound stops on a loaded machine before their save.
int FinishService() {
  if (JoinServiceThreadWhileStopProgresses(ServiceThreadSlot::kBsFotaServer,
                                           kControlThreadJoinMs) &&
      !JoinTimedOut()) {
    WriteServiceLog("Quit Corvane\n");
    StoreLogMode(kLogModeOff);
    return 0;
  }

  char command[64];
  std::snprintf(command, sizeof command, "TASKKILL /F /PID %d",
                static_cast<int>(os::ProcessId()));
  for (int n = 1; n <= kSelfKillAttempts; ++n) {
    WriteServiceLog("Kill Corvane #%d\n", n);
    Services().RunSystemCommand(command);
    os::GetClock().SleepMs(kSelfKillWaitMs);
  }
  WriteServiceLog("Quit Corvane\n");
  StoreLogMode(kLogModeOff);
  return 0;
}

int RunService() {
  InstanceLock lock = TryInstanceLock(1);
  if (lock == InstanceLock::kHeldByOther) {
    os::GetClock().SleepMs(kLockRetryDelayMs);
    lock = TryInstanceLock(1);
    if (lock == InstanceLock::kHeldByOther) return 0;
    if (lock == InstanceLock::kAcquired) {
      OpenServiceLog();
      WriteServiceLog("Corvane is not running after delay start.\n");
    }
  }
  // A lock that failed for another reason is no second instance: the start fails.
  if (lock == InstanceLock::kError) return -1;

  if (ReadLogMode(nullptr) == kLogModeAll) OpenServiceLog();

  // The loop of this thread is the one the control pipe ends.
  g_main_thread.store(os::MessageLoop::CurrentThreadId());
  g_main_thread_known.store(true);
  PostPendingControllerLoss();

  uint32_t error = 0;
  if (!StartServiceThread(ServiceThreadSlot::kAudioControllerServer,
                          Services().audio_controller_server_thread_entry, &error)) {
    WriteServiceLog("[ERR] Error creating Audio Controller Server thread! Error:%d",
                    static_cast<int>(error));
    return -1;
  }
  CloseServiceThreadHandle(ServiceThreadSlot::kPairingServer);
  if (!StartServiceThread(ServiceThreadSlot::kPairingServer,
                          Services().pairing_server_thread_entry, &error)) {
    WriteServiceLog("[ERR]Error creating Pairing thread! Error:%d", static_cast<int>(error));
    return -1;
  }

  if (ROVudavazInit() == -1) {
    WriteServiceLog("[ERR] ROVudavazInit Init BT FAIL.\n");
    return -1;
  }

  Services().StartServerThreads();
  g_threads_started.store(1);

  os::MessageLoop::Run();
  if (g_start_failed.load()) {
    // The thread that failed has logged why; what did start is stopped here, on the main
    // thread, once the start is complete.
    JoinServiceThread(ServiceThreadSlot::kBsFotaServer, kControlThreadJoinMs);
    CloseThreadAndReset();
    return -1;
  }
  return FinishService();
}

// The stack-only modes open the controller and write the NV file: never beside a running
// service. The lock they hold while they run keeps a service from starting meanwhile.
struct StackModeLock {
  ~StackModeLock() {
    if (held) ReleaseInstanceLock();
  }
  bool held = false;
};

bool TakeLockForStackMode(const char* option, StackModeLock* lock) {
  switch (TryInstanceLock(1)) {
    case InstanceLock::kAcquired:
      lock->held = true;
      return true;
    case InstanceLock::kHeldByOther:
      ConsolePrintf("Corvane is running: stop it before %s\n", option);
      return false;
    case InstanceLock::kError:
      ConsolePrintf("%s failed: cannot tell whether Corvane is running (lock file)\n", option);
      return false;
  }
  return false;
}

int GetBda() {
  StackModeLock lock;
  if (!TakeLockForStackMode("-get_bda", &lock)) return kExitFailure;
  g_stack_only_mode.store(kStackOnlyGetBda);
  if (ROVudavazInit() != 0) {
    ConsoleWrite("Get bda failed");
    return kExitFailure;
  }
  DeinitBtStack();
  return 0;
}

int SetBda(std::u16string_view text) {
  if (text.size() != kBdAddrTextChars) {
    ConsoleWrite("Set bda error: wrong bad length. (expect 17)");
    return kExitFailure;
  }
  BD_ADDR address = {};
  const std::string narrow = Narrow(text);
  if (!ParseBdAddrString(narrow.c_str(), address)) {
    ConsoleWrite("Set bda error: invalid address (expect form AA:BB:CC:DD:EE:FF)");
    return kExitFailure;
  }
  StackModeLock lock;
  if (!TakeLockForStackMode("-set_bda", &lock)) return kExitFailure;
  g_stack_only_mode.store(kStackOnlySetBda);
  if (ROVudavazInit() != 0) {
    ConsoleWrite("Set bda failed");
    return kExitFailure;
  }
  // Done only when the controller confirmed the new address; a refusal or no answer within the
  // command time-out leaves the old one.
  const UINT8 result = Stack().BTM_SetLocalDeviceAddr(address, nullptr);
  DeinitBtStack();
  ConsoleWrite(result == 0 ? "Set bda done" : "Set bda failed");
  return result == 0 ? 0 : kExitFailure;
}

int DumpNv() {
  StackModeLock lock;
  if (!TakeLockForStackMode("-dump_nv", &lock)) return kExitFailure;
  g_stack_only_mode.store(kStackOnlyDumpNv);
  if (ROVudavazInit() != 0) {
    ConsoleWrite("Dump nv failed");
    return kExitFailure;
  }
  Services().DumpNvToFile();
  DeinitBtStack();
  return 0;
}

// A command for the running service: the success texts are printed by the caller; a command that
// did not reach the service or got no answer prints why and fails.
int ReportControlFailure(const char* what, const ControlResult& result) {
  if (result.outcome == ControlOutcome::kAnswered) return 0;
  ConsolePrintf("%s failed: %s\n", what, ControlFailureText(result.outcome));
  return kExitFailure;
}

int LogOption(const char* text, int level) {
  ConsoleWrite(text);
  const ControlResult result = Services().LogLevelCommand(level);
  if (result.outcome == ControlOutcome::kAnswered) return 0;
  ConsolePrintf("Log setting not sent: %s (Logger.txt holds it for the next start)\n",
                ControlFailureText(result.outcome));
  return kExitFailure;
}

int Status(const std::vector<std::u16string>& args) {
  int token = 0;
  if (args.size() >= 3 && !args[2].empty() && args[2][0] == u'-' &&
      Lower(Narrow(args[2].substr(1))) == "token" && args.size() >= 4) {
    token = ParseToken(Narrow(args[3]));
  }
  ConsoleWrite(Services().QueryRunningStatus(token) == 1 ? "Running\n" : "Stopped\n");
  return 0;
}

// The options in the order they are compared; the first match wins.
struct Option {
  const char* name;
  size_t min_args;
  int (*run)(const std::vector<std::u16string>& args);
};

const Option kOptions[] = {
    {"start", 2, [](const std::vector<std::u16string>&) { return RunService(); }},
    {"stop", 2,
     [](const std::vector<std::u16string>&) {
       ConsoleWrite("Stop process ...\n");
       return ReportControlFailure("Stop", Services().ControlCommand(kStopCommand));
     }},
    {"version", 2,
     [](const std::vector<std::u16string>&) {
       PrintVersion();
       ConsoleWriteW(u"\n");
       return 0;
     }},
    {"btdriverver", 2,
     [](const std::vector<std::u16string>&) {
       OpenServiceLog();
       const int found = Services().queryBTDriverVersion();
       CloseServiceLog();
       return found ? 0 : -1;
     }},
    {"status", 2, Status},
    {"log", 2,
     [](const std::vector<std::u16string>&) { return LogOption("Enable log\n", kLogModeAll); }},
    {"nolog", 2,
     [](const std::vector<std::u16string>&) { return LogOption("Disable log\n", kLogModeOff); }},
    {"logerror", 2,
     [](const std::vector<std::u16string>&) {
       return LogOption("Enable log error\n", kLogModeErrorsOnly);
     }},
    {"disconnect_phone", 2,
     [](const std::vector<std::u16string>&) {
       return ReportControlFailure("Disconnect phone",
                                   Services().ControlCommand(kDisconnectPhoneCommand));
     }},
    {"auto_reconnect", 2,
     [](const std::vector<std::u16string>&) {
       const ControlResult result = Services().ControlCommand(kAutoReconnectCommand);
       if (result.outcome != ControlOutcome::kAnswered) {
         return ReportControlFailure("Auto reconnect query", result);
       }
       // The service answers "1" when the setting is disabled, "0" when it is enabled.
       const bool enabled = !result.answer.empty() && result.answer[0] == '0';
       ConsoleWrite(enabled ? "Enabled\n" : "Disabled\n");
       return 0;
     }},
    {"get_bda", 2, [](const std::vector<std::u16string>&) { return GetBda(); }},
    {"set_bda", 3, [](const std::vector<std::u16string>& args) { return SetBda(args[2]); }},
    {"dump_nv", 2, [](const std::vector<std::u16string>&) { return DumpNv(); }},
};

std::unique_ptr<os::NotificationWindow> MakeDevNotifWindow() {
  os::NotificationWindow::Failure failure = os::NotificationWindow::Failure::kNone;
  std::unique_ptr<os::NotificationWindow> window = os::NotificationWindow::Create(
      u"DUMMY_CLASS", u"DevNotifWnd", DevNotifWndProc, &failure, nullptr);
  if (window == nullptr) {
    if (failure == os::NotificationWindow::Failure::kRegisterNotification) {
      throw std::runtime_error("Could not register for devicenotifications!");
    }
    throw std::runtime_error("Could not create message window!");
  }
  return window;
}

// The window belongs to the thread that runs ServiceMain and lives as long as that run. A plain
// pointer: thread_local objects with destructors are unreliable in static MinGW programs.
thread_local os::NotificationWindow* t_window = nullptr;

struct WindowRelease {
  ~WindowRelease() {
    {
      std::lock_guard<os::Mutex> lock(g_window_mu);
      g_window = nullptr;
    }
    delete t_window;
    t_window = nullptr;
  }
};

}  // namespace

int ServiceMain(const std::vector<std::u16string>& args) {
  WindowRelease release;
  CreateDevNotifWindow();

  if (args.size() < 2 || args[1].empty() || (args[1][0] != u'-' && args[1][0] != u'/')) {
    PrintUsage();
    return kExitUsage;
  }
  const std::string option = Lower(Narrow(args[1].substr(1)));
  for (const Option& candidate : kOptions) {
    if (args.size() >= candidate.min_args && option == candidate.name) return candidate.run(args);
  }
  PrintUsage();
  const bool asked_for_help = option == "help" || option == "h" || option == "?";
  return asked_for_help ? 0 : kExitUsage;
}

uint8_t StackOnlyModeValue() { return g_stack_only_mode.load(); }
bool StackInitialised() { return g_stack_initialised.load() != 0; }
bool StackRunning() { return g_stack_running.load() != 0; }
void SetStackRunning(bool running) { g_stack_running.store(running ? 1 : 0); }
bool ServerThreadsStarted() { return g_threads_started.load() != 0; }
uint32_t TransportVendorId() { return g_usb_vendor_id.load(); }
uint32_t TransportProductId() { return g_usb_product_id.load(); }
uint8_t StackStatus() { return g_stack_status.load(); }

std::string RunningBoxId() {
  std::lock_guard<os::Mutex> lock(g_text_mu);
  return g_running_box_id;
}

std::string VersionText() {
  std::lock_guard<os::Mutex> lock(g_text_mu);
  return g_version_text;
}

bool StopForRemovedBox() {
  if (!StackInitialised()) return false;
  WriteServiceLog("[ERR] Get Kova Quarvel device plug out, try to deinit BT Maganger\n");
  Services().ControlCommand(kStopCommand);
  SetStackRunning(false);
  return true;
}

void OnControllerLost(uint32_t error) {
  WriteServiceLog("[ERR] Connection box lost: its driver failed a read with error %u\n",
                  static_cast<unsigned>(error));
  // The removal is handled where a removal broadcast is, on the main thread's loop: this thread
  // belongs to the transport that the stop is about to close. A loss that comes before that loop
  // is known is kept until it is.
  g_controller_lost_pending.store(true);
  if (g_main_thread_known.load()) PostPendingControllerLoss();
}

void FailServiceStart() {
  g_start_failed.store(true);
  PostServiceQuit();
}

bool PostServiceQuit() {
  if (!g_main_thread_known.load()) return false;
  return os::MessageLoop::PostQuit(g_main_thread.load(), 0);
}

bool DeliverWindowEventForTest(const os::WindowEvent& event) {
  std::lock_guard<os::Mutex> lock(g_window_mu);
  return g_window != nullptr && g_window->Deliver(event);
}

void ResetServiceHostForTest() {
  ReleaseInstanceLock();
  ResetServiceThreadsForTest();
  g_stack_only_mode.store(kStackOnlyNone);
  g_stack_initialised.store(0);
  g_stack_running.store(0);
  ClearUsbIds();
  g_stack_status.store(0);
  g_threads_started.store(0);
  g_main_thread_known.store(false);
  g_controller_lost_pending.store(false);
  g_start_failed.store(false);
  std::lock_guard<os::Mutex> lock(g_text_mu);
  g_running_box_id.clear();
  g_version_text.clear();
}

}  // namespace host

using host::App;
using host::Services;
using host::Stack;

void CreateDevNotifWindow() {
  if (host::t_window != nullptr) return;
  host::t_window = host::MakeDevNotifWindow().release();
  std::lock_guard<os::Mutex> lock(host::g_window_mu);
  host::g_window = host::t_window;
}

void DevNotifWndProc(const os::WindowEvent& event) {
  switch (event.kind) {
    case os::WindowEvent::Kind::kDeviceArrival:
      WriteServiceLog("OnDeviceArrival, Get USB device plug in\n");
      break;
    case os::WindowEvent::Kind::kDeviceRemoval:
      WriteServiceLog("OnDeviceRemoveComplete, Get USB device plug out\n");
      if (CheckQuarvelRemoval(event.device_path)) {
        WriteServiceLog("OnDeviceRemoveComplete, De-Init BT Manager SUCCESS!\n");
      } else {
        WriteServiceLog("OnDeviceRemoveComplete, not Kova quarvel, ignore!\n");
      }
      break;
    case os::WindowEvent::Kind::kQueryEndSession:
      CloseThreadAndReset();
      Services().ExitProcessNow(0);
      break;
    case os::WindowEvent::Kind::kOther:
      break;
  }
}

BOOLEAN CheckQuarvelRemoval(std::u16string_view device_name) {
  std::string name = host::Upper(host::Narrow(device_name.substr(
      0, std::min(device_name.size(), host::kDeviceNameMaxChars))));
  unsigned vendor = 0xFF;
  unsigned product = 0xFF;
  const size_t at = name.find("VID_");
  if (at != std::string::npos) {
    std::sscanf(name.c_str() + at, "VID_%4X&PID_%4X", &vendor, &product);
  }
  const host::ConnectionBoxIds box = host::GetConnectionBoxIds();
  if (vendor != box.vendor_id || product != box.product_id) return FALSE;
  return host::StopForRemovedBox() ? TRUE : FALSE;
}

int ROVudavazInit() {
  Services().queryBTDriverVersion();

  std::string version;
  if (host::g_stack_only_mode.load() == host::kStackOnlyNone) {
    PrintVersion();
    host::ConsoleWriteW(u"\n");
    version = host::VersionText();
  }
  WriteServiceLog("Corvane version (%s)\n", version.c_str());

  host::g_stack_initialised.store(0);
  host::ClearUsbIds();
  host::HandConfigLocation();

  if (!InitBtStack()) {
    WriteServiceLog(
        "[ERR] Error initializing the BT device. Make sure that dzusb driver is installed and "
        "device is functioning normally.\n");
    host::SetStackRunning(false);
    host::g_stack_status.store(0);
    Services().queryBTDriverVersion();
    return -1;
  }

  // A stack whose controller never came up, or that gave no address, is not a running stack:
  // take it down again so that no task, tick or port is left behind.
  BD_ADDR address = {};
  const bool device_up = Stack().BTM_IsDeviceUp() != FALSE;
  if (device_up) Stack().BTM_GetLocalDeviceAddr(address);
  if (!device_up || host::AddressIsZero(address)) {
    WriteServiceLog("[ERR] BT device is not up or has no address (up=%d).\n", device_up ? 1 : 0);
    DeinitBtStack();
    host::g_stack_status.store(0);
    Services().queryBTDriverVersion();
    return -1;
  }

  host::SetStackRunning(true);
  App().BsBtInit();
  App().Bsv2BtInit();
  App().btui_app_start();
  App().btapp_gattc_profile_init();

  char* name = nullptr;
  Stack().BTM_ReadLocalDeviceName(&name);
  WriteServiceLog("BT LOCAL NAME >>>>>>>> '%s'\n", name != nullptr ? name : "");

  Stack().BTM_GetLocalDeviceAddr(address);
  char id[13] = {};
  App().btui_bdaddr_to_str(address, id);
  host::SetRunningBoxId(id);
  host::g_stack_status.store(1);
  Services().queryBTDriverVersion();

  if (host::g_stack_only_mode.load() == host::kStackOnlyGetBda) {
    host::ConsolePrintf("BDA: %02X:%02X:%02X:%02X:%02X:%02X", address[0], address[1], address[2],
                        address[3], address[4], address[5]);
  }
  return 0;
}

int InitBtStack() {
  const int result = Stack().BTA_InitializeBluetooth();
  host::g_stack_initialised.store(result);
  host::ClearUsbIds();
  if (result) {
    App().btui_set_stack_up(TRUE);
    UINT32 vendor = 0;
    UINT32 product = 0;
    Stack().app_get_usb_vid_pid(&vendor, &product);
    host::g_usb_vendor_id.store(vendor);
    host::g_usb_product_id.store(product);
    WriteServiceLog("BT Manager init 1 phase DONE. VID=%d, PID=%d\n", static_cast<int>(vendor),
                    static_cast<int>(product));
  } else {
    WriteServiceLog("[ERR] BTA_InitializeBluetooth, Init Fail\n");
    App().btui_set_stack_up(FALSE);
  }
  return result;
}

void DeinitBtStack() {
  host::SetStackRunning(false);
  Stack().BTA_DisableBluetooth();
  WriteServiceLog("DisableBluetooth done\n");
  host::NoteStopProgress();
  os::GetClock().SleepMs(host::kStackDisableSettleMs);
  WriteServiceLog("DeInitializeBluetooth start\n");
  {
    // The stack's tasks end within their own bounds and the NV store is saved here.
    host::StopCriticalStage saving;
    Stack().BTA_DeInitializeBluetooth();
  }
  WriteServiceLog("DeInitializeBluetooth done\n");
  host::g_stack_initialised.store(0);
  App().btui_set_stack_up(FALSE);
  host::ClearUsbIds();
}

void CloseThreadAndReset() {
  if (!host::StackInitialised()) {
    WriteServiceLog("CloseThreadAndReset - No need to de-initial BT\n");
    return;
  }
  WriteServiceLog("CloseThreadAndReset - Need to de-initialize BT\n");
  Services().DeinitServers();
  DeinitBtStack();
  WriteServiceLog("CloseThreadAndReset - done\n");
}

void PrintUsage() { host::ConsoleWriteW(host::kUsageText); }

void PrintVersion() {
  os::FileVersion v;
  if (!os::ReadOwnFileVersion(&v)) return;
  char text[host::kVersionTextMaxChars + 1];
  std::snprintf(text, sizeof text, "%d.%d.%d.%d", v.major, v.minor, v.build, v.revision);
  {
    std::lock_guard<os::Mutex> lock(host::g_text_mu);
    host::g_version_text = text;
  }
  host::ConsoleWriteW(os::AnsiToUtf16(text));
}
