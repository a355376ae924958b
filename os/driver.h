// The vendor Bluetooth USB driver: each controller is the device \\.\DZUSB-<n>, and whole HCI
// packets move through I/O controls, one control code per packet kind and direction.
//
// Backends: the vendor driver itself (Windows) while the setting CORVANE_SIM (environment, or
// SetDriverBackend) is empty; otherwise the registered backend that accepts the setting. The
// simulator library registers its own (sim::RegisterDriverBackends: corvane-sim over loopback TCP,
// the H4 stand-in), and "inproc" opens what SetInProcessDriverFactory installed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace os {

// Driver I/O control codes.
inline constexpr uint32_t kUsbIoctlWriteCommand = 0x222278;
inline constexpr uint32_t kUsbIoctlWriteAcl = 0x222274;
inline constexpr uint32_t kUsbIoctlWriteSco = 0x2222B8;
inline constexpr uint32_t kUsbIoctlReadAcl = 0x22227C;
inline constexpr uint32_t kUsbIoctlReadEvent = 0x222280;
inline constexpr uint32_t kUsbIoctlReadSco = 0x2222BC;
inline constexpr uint32_t kUsbIoctlHardwareId = 0x2222AC;
inline constexpr uint32_t kUsbIoctlStart = 0x2222C0;
inline constexpr uint32_t kUsbIoctlStop = 0x2222C4;
inline constexpr uint32_t kUsbIoctlScoStart = 0x2222D0;
inline constexpr uint32_t kUsbIoctlScoStop = 0x2222D4;

// Win32 error numbers the port looks at; the simulated backends report the same ones.
inline constexpr uint32_t kDriverErrorFileNotFound = 2;
inline constexpr uint32_t kDriverErrorAccessDenied = 5;  // the instance is held by another handle
inline constexpr uint32_t kDriverErrorInvalidHandle = 6;
inline constexpr uint32_t kDriverErrorNotSupported = 50;
inline constexpr uint32_t kDriverErrorDevNotExist = 55;
inline constexpr uint32_t kDriverErrorInvalidParameter = 87;
inline constexpr uint32_t kDriverErrorInsufficientBuffer = 122;
inline constexpr uint32_t kDriverErrorMoreData = 234;
inline constexpr uint32_t kDriverErrorNoSuchDevice = 433;
inline constexpr uint32_t kDriverErrorOperationAborted = 995;
inline constexpr uint32_t kDriverErrorIoPending = 997;
inline constexpr uint32_t kDriverErrorDeviceNotConnected = 1167;
inline constexpr uint32_t kDriverErrorDeviceRemoved = 1617;

// Largest block the SCO read returns: one or more SCO packets back to back.
inline constexpr uint32_t kUsbScoReadBlock = 512;
// Largest hardware id the driver returns, in bytes.
inline constexpr uint32_t kUsbHardwareIdBytes = 256;

struct DriverResult {
  bool ok = false;
  uint32_t bytes = 0;  // bytes taken (writes) or returned (reads); 0 on a read = timed out
  uint32_t error = 0;  // Win32 error number when !ok
};

class UsbDriver {
 public:
  virtual ~UsbDriver() = default;

  // One I/O control, completed before it returns. Safe to call from several threads at once (the
  // port's three readers and its writer share one device).
  virtual DriverResult Control(uint32_t code, const void* in, uint32_t in_size, void* out,
                               uint32_t out_size) = 0;
  // Ends waiting reads and closes the device; later calls fail with kDriverErrorInvalidHandle.
  virtual void Close() = 0;

  DriverResult WriteCommand(const uint8_t* packet, uint32_t size) {
    return Control(kUsbIoctlWriteCommand, packet, size, nullptr, 0);
  }
  DriverResult WriteAcl(const uint8_t* packet, uint32_t size) {
    return Control(kUsbIoctlWriteAcl, packet, size, nullptr, 0);
  }
  DriverResult WriteSco(const uint8_t* packet, uint32_t size) {
    return Control(kUsbIoctlWriteSco, packet, size, nullptr, 0);
  }
  // One HCI event (code, length, parameters); 0 bytes when `timeout_ms` passed without one.
  DriverResult ReadEvent(uint32_t timeout_ms, uint8_t* out, uint32_t capacity) {
    return Read(kUsbIoctlReadEvent, timeout_ms, out, capacity);
  }
  // One ACL packet (4-byte header and data).
  DriverResult ReadAcl(uint32_t timeout_ms, uint8_t* out, uint32_t capacity) {
    return Read(kUsbIoctlReadAcl, timeout_ms, out, capacity);
  }
  // One or more SCO packets back to back, at most `capacity` bytes.
  DriverResult ReadSco(uint32_t timeout_ms, uint8_t* out, uint32_t capacity) {
    return Read(kUsbIoctlReadSco, timeout_ms, out, capacity);
  }
  DriverResult Start() { return Control(kUsbIoctlStart, nullptr, 0, nullptr, 0); }
  DriverResult Stop() { return Control(kUsbIoctlStop, nullptr, 0, nullptr, 0); }
  DriverResult StartScoPath(uint16_t handle, uint8_t transfer_size) {
    const uint8_t in[3] = {static_cast<uint8_t>(handle), static_cast<uint8_t>(handle >> 8),
                           transfer_size};
    return Control(kUsbIoctlScoStart, in, sizeof in, nullptr, 0);
  }
  DriverResult StopScoPath(uint16_t handle) {
    const uint8_t in[2] = {static_cast<uint8_t>(handle), static_cast<uint8_t>(handle >> 8)};
    return Control(kUsbIoctlScoStop, in, sizeof in, nullptr, 0);
  }
  // The hardware id as the driver reports it (for example "USB\VID_xxxx&PID_xxxx"), without the
  // terminating NUL. False with `error` set when the query failed.
  bool HardwareId(std::u16string* id, uint32_t* error = nullptr);

 private:
  DriverResult Read(uint32_t code, uint32_t timeout_ms, uint8_t* out, uint32_t capacity) {
    const uint8_t in[4] = {static_cast<uint8_t>(timeout_ms), static_cast<uint8_t>(timeout_ms >> 8),
                           static_cast<uint8_t>(timeout_ms >> 16),
                           static_cast<uint8_t>(timeout_ms >> 24)};
    return Control(code, in, sizeof in, out, capacity);
  }
};

// Opens \\.\DZUSB-<instance> on the selected backend. nullptr with `error` (a Win32 error
// number) when the device is absent.
std::unique_ptr<UsbDriver> OpenUsbDriver(int instance, uint32_t* error = nullptr);

// The backend setting in force: SetDriverBackend's value if set, else the environment's CORVANE_SIM.
std::string DriverBackend();
// Overrides CORVANE_SIM for this process; an empty text returns to the environment.
void SetDriverBackend(const std::string& setting);

// How long the stack's start-up may wait for the controller behind the driver to come up and give
// its address, in milliseconds: SetControllerWaitMs's value if set, else the environment's
// CORVANE_CONTROLLER_WAIT_MS (decimal digits); 0 when neither gives one (the stack's own waits).
// A simulated controller in a slow emulator may need longer than a device on USB.
uint32_t ControllerWaitMs();
// Overrides CORVANE_CONTROLLER_WAIT_MS for this process; 0 returns to the environment.
void SetControllerWaitMs(uint32_t ms);
// The value of a CORVANE_CONTROLLER_WAIT_MS text: 0 unless it is 1 to 9 decimal digits.
uint32_t ParseControllerWaitMs(const char* text);

// A backend other than the vendor driver: whether it serves a setting, and how it opens instance
// n of it (nullptr with a Win32 error number when it cannot).
using DriverSettingMatcher = std::function<bool(const std::string& setting)>;
using DriverBackendOpener =
    std::function<std::unique_ptr<UsbDriver>(const std::string& setting, int instance, uint32_t* error)>;
// Registers backend `name`, replacing one of the same name; an empty opener removes it. The
// backends registered must not accept the same setting (the first registered wins).
void RegisterDriverBackend(const std::string& name, DriverSettingMatcher accepts,
                           DriverBackendOpener open);

// The "inproc" backend: devices made in this process (the simulator's hub, test doubles). An
// empty function removes it.
using UsbDriverFactory = std::function<std::unique_ptr<UsbDriver>(int instance, uint32_t* error)>;
void SetInProcessDriverFactory(UsbDriverFactory factory);

}  // namespace os
