// Serial (COM) ports: open by name, line settings, reads and writes with time-outs, comm events,
// line errors, purge, break and modem signals. The names and flag values are those of the Win32
// communications API, which the Windows backend calls directly.
//
// Backends: Win32 on Windows ("\\.\COM<n>"); natively a termios device, where COM <n> maps to a
// device path set with SetSerialDevicePath (or the environment's CORVANE_COM<n>), a pty in tests.
// SetSerialPortFactory replaces both (test doubles).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "os/socket.h"

namespace os {

// Comm events.
inline constexpr uint32_t kSerialEvRxChar = 0x0001;
inline constexpr uint32_t kSerialEvCts = 0x0008;
// Purge flags.
inline constexpr uint32_t kSerialPurgeTxClear = 0x0004;
inline constexpr uint32_t kSerialPurgeRxClear = 0x0008;
// Line errors.
inline constexpr uint32_t kSerialErrRxOver = 0x0001;
inline constexpr uint32_t kSerialErrOverrun = 0x0002;
inline constexpr uint32_t kSerialErrRxParity = 0x0004;
inline constexpr uint32_t kSerialErrFrame = 0x0008;
inline constexpr uint32_t kSerialErrBreak = 0x0010;
// Modem status.
inline constexpr uint32_t kSerialMsCtsOn = 0x0010;
inline constexpr uint32_t kSerialMsDsrOn = 0x0020;
inline constexpr uint32_t kSerialMsRingOn = 0x0040;
inline constexpr uint32_t kSerialMsRlsdOn = 0x0080;
// Escape functions.
inline constexpr uint32_t kSerialSetRts = 3;
inline constexpr uint32_t kSerialClrRts = 4;
inline constexpr uint32_t kSerialSetDtr = 5;
inline constexpr uint32_t kSerialClrDtr = 6;
// Errors the port code looks at.
inline constexpr uint32_t kSerialErrorFileNotFound = 2;
inline constexpr uint32_t kSerialErrorInvalidHandle = 6;
inline constexpr uint32_t kSerialErrorNotSupported = 50;
inline constexpr uint32_t kSerialErrorOperationAborted = 995;
inline constexpr uint32_t kSerialErrorDeviceNotConnected = 1167;

enum class SerialParity : uint8_t { kNone = 0, kOdd = 1, kEven = 2 };
enum class SerialStopBits : uint8_t { kOne = 0, kOneHalf = 1, kTwo = 2 };
enum class SerialDtr : uint8_t { kDisable = 0, kEnable = 1, kHandshake = 2 };
enum class SerialRts : uint8_t { kDisable = 0, kEnable = 1, kHandshake = 2, kToggle = 3 };

// The device control block's fields that the ports use.
struct SerialSettings {
  uint32_t baud = 9600;
  uint8_t byte_size = 8;
  SerialParity parity = SerialParity::kNone;
  SerialStopBits stop_bits = SerialStopBits::kOne;
  bool binary = true;
  bool outx_dsr_flow = false;
  bool dsr_sensitivity = false;
  SerialDtr dtr = SerialDtr::kEnable;
  uint16_t xon_lim = 0;
  uint16_t xoff_lim = 0;
  bool outx = false;  // XON/XOFF on output
  bool inx = false;   // XON/XOFF on input
  bool abort_on_error = false;
  SerialRts rts = SerialRts::kEnable;
  bool outx_cts_flow = false;
};

struct SerialTimeouts {
  uint32_t read_interval = 0;
  uint32_t read_total_multiplier = 0;
  uint32_t read_total_constant = 0;
  uint32_t write_total_multiplier = 0;
  uint32_t write_total_constant = 0;
};
// A read interval of this value with the other read time-outs 0: reads return at once.
inline constexpr uint32_t kSerialMaxDword = 0xFFFFFFFF;

struct SerialResult {
  bool ok = false;
  uint32_t bytes = 0;
  uint32_t error = 0;  // Win32 error number when !ok
};

class SerialPort {
 public:
  virtual ~SerialPort() = default;

  virtual bool Setup(uint32_t in_queue, uint32_t out_queue) = 0;
  virtual bool Purge(uint32_t flags) = 0;
  virtual bool GetSettings(SerialSettings* settings) = 0;
  virtual bool SetSettings(const SerialSettings& settings) = 0;
  virtual bool SetTimeouts(const SerialTimeouts& timeouts) = 0;
  virtual bool SetEventMask(uint32_t mask) = 0;
  // Waits for one of the events of the mask. False once the port is closed (the wait ends then).
  virtual bool WaitEvent(uint32_t* events) = 0;
  // The line errors since the last call (cleared), and the bytes waiting to be read.
  virtual bool ClearError(uint32_t* errors, uint32_t* in_queue) = 0;
  // Reads what is there, up to `capacity`, waiting at most `timeout_ms` for the first byte.
  virtual SerialResult Read(void* out, uint32_t capacity, uint32_t timeout_ms) = 0;
  // Writes every byte (waits until they are taken).
  virtual SerialResult Write(const void* data, uint32_t size) = 0;
  virtual bool SetBreak(bool on) = 0;
  virtual bool GetModemStatus(uint32_t* status) = 0;
  virtual bool Escape(uint32_t function) = 0;
  // The error of the last failed call.
  virtual uint32_t LastError() const = 0;
  // Ends a waiting WaitEvent or Read; later calls fail with kSerialErrorInvalidHandle.
  virtual void Close() = 0;
};

// Opens "\\.\COM<n>" (or another device name the backend knows). nullptr with a Win32 error number.
std::unique_ptr<SerialPort> OpenSerialPort(const std::string& name, uint32_t* error = nullptr);

// Natively: the device that stands for COM <n> ("" removes the mapping).
void SetSerialDevicePath(int com_number, const std::string& path);
std::string SerialDevicePath(int com_number);

// Replaces the backends while set (an empty function returns to them).
using SerialPortFactory = std::function<std::unique_ptr<SerialPort>(const std::string& name, uint32_t* error)>;
void SetSerialPortFactory(SerialPortFactory factory);

// Natively: a new pty, as the stream of its controlling side; `*slave_path` is the device a
// serial port opens (raw, no echo). nullptr on Windows, or when no pty could be made.
std::unique_ptr<TcpStream> OpenPtyStream(std::string* slave_path);

// The COM number in "\\.\COM<n>" or "COM<n>"; -1 when the name is not of that form.
int SerialComNumber(const std::string& name);

}  // namespace os
