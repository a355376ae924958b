// Defaults of the host's seams and their registration.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "host/app_seam.h"
#include "host/service_host.h"
#include "host/service_log.h"
#include "host/service_seam.h"
#include "host/settings.h"
#include "host/stack_seam.h"
#include "os/fs.h"
#include "os/sync.h"

namespace host {
namespace {

// Stack: no controller can be found.
int NoStackInit() { return FALSE; }
// The 0 is a plain answer, as there is nothing to stop.
int NoStackDeinit() { return 0; }
void NoStackDisable() {}
// Neither output is written, so a caller sees whatever it put there beforehand and has to
// initialise both ids itself.
void NoUsbIds(UINT32*, UINT32*) {}
BOOLEAN NoDeviceUp() { return FALSE; }
// A writable array rather than a string literal, because the name is handed out through a
// non-const char**. It holds just the terminator, so nothing may be written past index 0.
char g_empty_name[1] = "";
// Points the caller at the shared g_empty_name, which is static and must not be freed. A null
// `name` is accepted, and the answer is 0 either way.
UINT8 EmptyLocalName(char** name) {
  if (name != nullptr) *name = g_empty_name;
  return 0;
}
// The length comes from BD_ADDR_LEN, since an array parameter is a pointer here and sizeof would
// give the pointer's size.
void ZeroLocalAddr(BD_ADDR address) { std::memset(address, 0, BD_ADDR_LEN); }
// 3: no controller-vendor callback is installed to take the address.
UINT8 NoSetLocalAddr(BD_ADDR, tBTM_CMPL_CB) { return 3; }

StackSeam DefaultStack() {
  StackSeam s;
  s.BTA_InitializeBluetooth = NoStackInit;
  s.BTA_DeInitializeBluetooth = NoStackDeinit;
  s.BTA_DisableBluetooth = NoStackDisable;
  s.app_get_usb_vid_pid = NoUsbIds;
  s.BTM_IsDeviceUp = NoDeviceUp;
  s.BTM_ReadLocalDeviceName = EmptyLocalName;
  s.BTM_GetLocalDeviceAddr = ZeroLocalAddr;
  s.BTM_SetLocalDeviceAddr = NoSetLocalAddr;
  return s;
}

// Application: nothing to start.
int KeepNoConfigPath(const char* block) { return block == nullptr ? -1 : 0; }
// Stands in for the hooks that take and return nothing, in both the application and the service
// table.
void Nothing() {}
// `text` must have room for 13 bytes: two digits for each of the six address bytes, plus the
// terminator. The bytes 01 23 45 AB CD EF become "012345ABCDEF", without separators.
void BdaddrToHex(const BD_ADDR address, char* text) {
  std::snprintf(text, 13, "%02X%02X%02X%02X%02X%02X", address[0], address[1], address[2],
                address[3], address[4], address[5]);
}
void NoStackUpFlag(UINT8) {}

AppSeam DefaultApp() {
  AppSeam s;
  s.btui_set_config_path = KeepNoConfigPath;
  s.btui_app_start = Nothing;
  s.btapp_gattc_profile_init = Nothing;
  s.btui_bdaddr_to_str = BdaddrToHex;
  s.btui_set_stack_up = NoStackUpFlag;
  s.BsBtInit = Nothing;
  s.Bsv2BtInit = Nothing;
  return s;
}

// Services: no server threads and no control pipe.
int NoServerThreads() { return 0; }
// Serves as the entry of both server threads, so a thread started on it ends immediately with exit
// code 0.
uint32_t EndAtOnce(void*) { return 0; }
// Answers with a value-initialised ControlResult and does not look at the command.
ControlResult NoControlPipe(const char*) { return {}; }
// The local half of the log-level command still holds for the next start.
ControlResult LogLevelLocally(int level) {
  // Changes the mode of this process and rewrites Logger.txt, which ReadLogMode reads when a log
  // is opened.
  SetLogMode(level);
  return {};
}
// Without the process check, only a held lock tells that a service runs.
int RunningByLock(int) { return TryInstanceLock(0) == InstanceLock::kHeldByOther ? 1 : 0; }
int NoConnectionBox() { return 0; }
int SystemCommand(const std::string& command) { return os::RunSystemCommand(command); }
// _Exit runs no atexit handlers or static destructors, so threads that are still running do not
// meet destroyed globals. It need not flush stdio either, hence the fflush of all output streams
// first.
void ExitNow(int exit_code) {
  std::fflush(nullptr);
  std::_Exit(exit_code);
}

ServiceSeam DefaultServices() {
  ServiceSeam s;
  s.StartServerThreads = NoServerThreads;
  s.DeinitServers = Nothing;
  s.audio_controller_server_thread_entry = EndAtOnce;
  s.pairing_server_thread_entry = EndAtOnce;
  s.ControlCommand = NoControlPipe;
  s.LogLevelCommand = LogLevelLocally;
  // RunningByLock ignores its argument and reports 1 only for kHeldByOther; a lock error counts as
  // not running.
  s.QueryRunningStatus = RunningByLock;
  s.queryBTDriverVersion = NoConnectionBox;
  s.DumpNvToFile = Nothing;
  s.RunSystemCommand = SystemCommand;
  s.ExitProcessNow = ExitNow;
  return s;
}

// The three tables start out filled with defaults, so callers need no null check before a call.
// They are set up during static initialisation, so registration belongs after main has begun; an
// earlier one could be overwritten by these initialisers.
StackSeam g_stack = DefaultStack();
AppSeam g_app = DefaultApp();
ServiceSeam g_services = DefaultServices();
// Guards g_box_ids only; the seam tables are not covered by it.
os::Mutex g_settings_mu;
ConnectionBoxIds g_box_ids;

// Overwrites an entry only when the replacement is not null, so a partly filled seam cannot blank
// out a default or an earlier registration. It follows that null cannot be used to unregister an
// entry.
template <typename T>
void Keep(T& current, T replacement) {
  if (replacement != nullptr) current = replacement;
}

}  // namespace

// Merges field by field, so several callers can each supply part of the table, and the last
// non-null value for a field wins. A field added to StackSeam needs a line here and one in
// DefaultStack.
void RegisterStackSeam(const StackSeam& s) {
  Keep(g_stack.BTA_InitializeBluetooth, s.BTA_InitializeBluetooth);
  Keep(g_stack.BTA_DeInitializeBluetooth, s.BTA_DeInitializeBluetooth);
  Keep(g_stack.BTA_DisableBluetooth, s.BTA_DisableBluetooth);
  Keep(g_stack.app_get_usb_vid_pid, s.app_get_usb_vid_pid);
  Keep(g_stack.BTM_IsDeviceUp, s.BTM_IsDeviceUp);
  Keep(g_stack.BTM_ReadLocalDeviceName, s.BTM_ReadLocalDeviceName);
  Keep(g_stack.BTM_GetLocalDeviceAddr, s.BTM_GetLocalDeviceAddr);
  Keep(g_stack.BTM_SetLocalDeviceAddr, s.BTM_SetLocalDeviceAddr);
}

// Returns the live table, not a copy: a later registration or reset shows through a reference that
// was kept.
const StackSeam& Stack() { return g_stack; }

void RegisterAppSeam(const AppSeam& s) {
  Keep(g_app.btui_set_config_path, s.btui_set_config_path);
  Keep(g_app.btui_app_start, s.btui_app_start);
  Keep(g_app.btapp_gattc_profile_init, s.btapp_gattc_profile_init);
  Keep(g_app.btui_bdaddr_to_str, s.btui_bdaddr_to_str);
  Keep(g_app.btui_set_stack_up, s.btui_set_stack_up);
  Keep(g_app.BsBtInit, s.BsBtInit);
  Keep(g_app.Bsv2BtInit, s.Bsv2BtInit);
}

const AppSeam& App() { return g_app; }

// A seam with only ControlCommand set replaces NoControlPipe and leaves the other entries as they
// were.
void RegisterServiceSeam(const ServiceSeam& s) {
  Keep(g_services.StartServerThreads, s.StartServerThreads);
  Keep(g_services.DeinitServers, s.DeinitServers);
  Keep(g_services.audio_controller_server_thread_entry, s.audio_controller_server_thread_entry);
  Keep(g_services.pairing_server_thread_entry, s.pairing_server_thread_entry);
  Keep(g_services.ControlCommand, s.ControlCommand);
  Keep(g_services.LogLevelCommand, s.LogLevelCommand);
  Keep(g_services.QueryRunningStatus, s.QueryRunningStatus);
  Keep(g_services.queryBTDriverVersion, s.queryBTDriverVersion);
  Keep(g_services.DumpNvToFile, s.DumpNvToFile);
  Keep(g_services.RunSystemCommand, s.RunSystemCommand);
  Keep(g_services.ExitProcessNow, s.ExitProcessNow);
}

const ServiceSeam& Services() { return g_services; }

// Assigns whole tables instead of going through Keep, which is what removes registered entries.
// The connection box ids are left alone.
void ResetSeamsForTest() {
  g_stack = DefaultStack();
  g_app = DefaultApp();
  g_services = DefaultServices();
}

// Returns string literals, which stay valid for the whole run and must not be freed.
const char* ControlFailureText(ControlOutcome outcome) {
  switch (outcome) {
    case ControlOutcome::kAnswered: return "answered";
    case ControlOutcome::kNotRunning: return "Corvane is not running";
    case ControlOutcome::kBusy: return "the control pipe stayed busy";
    case ControlOutcome::kNotTheService:
      return "the control pipe is served by another program than the running Corvane";
    case ControlOutcome::kUnverified: return "the control pipe's server could not be checked";
    case ControlOutcome::kNoAnswer: return "Corvane did not answer";
  }
  // Reached only for a value outside the listed outcomes. With no default label in the switch, a
  // compiler can warn when a new outcome has no text.
  return "unknown failure";
}

// Copies the whole struct under the lock, so a reader cannot see ids from two different updates.
ConnectionBoxIds GetConnectionBoxIds() {
  std::lock_guard<os::Mutex> lock(g_settings_mu);
  return g_box_ids;
}

void SetConnectionBoxIds(const ConnectionBoxIds& ids) {
  std::lock_guard<os::Mutex> lock(g_settings_mu);
  g_box_ids = ids;
}

}  // namespace host
