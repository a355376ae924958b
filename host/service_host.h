// The service host: the executable's entry, its command line, the single-instance lock, the
// notification window and the start and stop of the service around the Bluetooth stack.
//
// ServiceMain holds wmain's logic; main/ only turns the wide argument vector into UTF-16 texts.
// Names given to the rest of the service (ROVudavazInit, CloseThreadAndReset, ...) are global,
// as the stack's are; the host's own helpers live in namespace host.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "os/window.h"
#include "base/bt_types.h"

// Creates the hidden notification window "DevNotifWnd" of class "DUMMY_CLASS" on the calling
// thread. Throws std::runtime_error when it cannot be had.
void CreateDevNotifWindow();
// The window procedure: device arrival and removal, end of session.
void DevNotifWndProc(const os::WindowEvent& event);
// TRUE when the removed device was the connection box and the stop was requested.
BOOLEAN CheckQuarvelRemoval(std::u16string_view device_name);

// 0 on success, -1 on failure (the stack is then stopped again).
int ROVudavazInit();
// The result of BTA_InitializeBluetooth (non-zero = initialised).
int InitBtStack();
void DeinitBtStack();
// The whole stop (servers and stack) when the stack is initialised. Runs on the control-pipe
// thread after "STOP_DUVAD_APP", or on the main thread at the end of the session.
void CloseThreadAndReset();

// FALSE when the lock file could be opened (no other instance holds it), TRUE otherwise.
BOOLEAN AcquireInstanceLock(int occupy);

void PrintUsage();
void PrintVersion();

namespace host {

int ServiceMain(const std::vector<std::u16string>& args);

enum class InstanceLock { kAcquired, kHeldByOther, kError };
// AcquireInstanceLock with the reason: only kHeldByOther means another instance runs.
InstanceLock TryInstanceLock(int occupy);
// Who holds the instance lock, without taking it: kProcess with the process id the holder wrote
// into the lock file, kNone when nobody holds it, kUnknown when that cannot be told.
enum class LockHolder { kNone, kProcess, kUnknown };
LockHolder InstanceLockHolder(uint32_t* pid);
// Gives up the lock this process holds (once a stack-only mode is done with the controller).
void ReleaseInstanceLock();

// Stack-only modes of the command line.
enum StackOnlyMode : uint8_t {
  kStackOnlyNone = 0,  // service or plain command
  kStackOnlyGetBda = 1,
  kStackOnlyDumpNv = 3,
  kStackOnlySetBda = 2,
};
uint8_t StackOnlyModeValue();

bool StackInitialised();
// Read by the pairing server: is the connection box connected.
bool StackRunning();
void SetStackRunning(bool running);
// Set once StartServerThreads returned; the pairing server waits for it.
bool ServerThreadsStarted();
// The open transport's USB ids after start-up, 0 otherwise.
uint32_t TransportVendorId();
uint32_t TransportProductId();
// Stack status for the driver report: 0 not enabled, 1 running; and the running controller's
// address as 12 upper-case hexadecimal digits.
uint8_t StackStatus();
std::string RunningBoxId();
// The version text "%d.%d.%d.%d" of the executable, once PrintVersion ran.
std::string VersionText();

// The stop for a removed connection box (CheckQuarvelRemoval's, once it knows the box is gone):
// when the stack is initialised, the stop command to the service's own control pipe. False when
// there was nothing to stop.
bool StopForRemovedBox();
// The transport lost its device (see HCIT_RegisterDeviceLost): logged, then handled as the
// removal of the box on the service's main thread. Called on a transport thread.
void OnControllerLost(uint32_t error);

// A server the service cannot run without (the control pipe) could not start: the message loop
// quits, and -start then stops what it started and ends with -1.
void FailServiceStart();

// Posts the quit to the service's message loop (the control pipe does this on a stop).
bool PostServiceQuit();

// Delivers an event to the notification window while ServiceMain runs; for tests.
bool DeliverWindowEventForTest(const os::WindowEvent& event);
// Releases the lock file and clears all host state, seams excepted; for tests.
void ResetServiceHostForTest();

}  // namespace host
