// Named pipes: duplex, message mode, for the service's pipe servers and its own command-line client.
// Names are 8-bit texts such as "\\.\pipe\BaseStationFirmwareUpgrade".
// The native stand-in keeps pipes inside the process (server and client in the same process), with
// the same instance, busy and message rules; its waits run on os::GetClock().
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace os {

enum class PipeStatus {
  kOk,
  kMoreData,      // the message is longer than the buffer; read again for the rest
  kBusy,          // every instance is taken
  kTimeout,
  kNotFound,
  kBrokenPipe,    // the other end went away
  kNoData,        // no client connected (yet)
  kClosed,        // this end was closed with Close()
  kNameTaken,     // another server already holds the name (first-instance creation)
  kError,
};

const char* PipeStatusName(PipeStatus status);

struct PipeServerOptions {
  std::string name;
  uint32_t max_instances = 1;    // kUnlimitedInstances = as many as asked for
  uint32_t out_buffer_size = 1024;
  uint32_t in_buffer_size = 1024;
  uint32_t default_timeout_ms = 0;  // what WaitForPipe() uses when asked for the default
  // The pipe's first instance: refused with kNameTaken when any instance of the name exists, so
  // that no other program shares the name with the server (FILE_FLAG_FIRST_PIPE_INSTANCE; where
  // the system ignores the flag, the instance count of the new pipe is checked instead).
  bool first_instance = false;
};
constexpr uint32_t kUnlimitedInstances = 255;
// A time-out that never runs out.
constexpr uint32_t kPipeWaitForever = 0xFFFFFFFF;

// One server instance of a named pipe. Connect, Read, Write, Flush and Disconnect belong to one
// thread; Close() may come from any thread. Destroy the object only after that thread is done.
class PipeServer {
 public:
  virtual ~PipeServer() = default;
  // Creates one instance, with the service's security descriptor (local system, administrators,
  // interactive users and the service's own account allowed, network logons denied). Null on
  // failure; `error` holds the system's code (ERROR_PIPE_BUSY when every instance exists) and
  // `status` kNameTaken, kBusy or kError.
  static std::unique_ptr<PipeServer> Create(const PipeServerOptions& options,
                                            uint32_t* error = nullptr,
                                            PipeStatus* status = nullptr);
  // Blocks until a client connects (kOk also when one connected before the call); kClosed when
  // Close() ended the wait.
  virtual PipeStatus Connect() = 0;
  // Reads one message, or its next `capacity` bytes (kMoreData: more of the same message follows).
  // kTimeout when nothing came within `timeout_ms`; the read is then cancelled.
  virtual PipeStatus Read(void* buffer, size_t capacity, size_t* read,
                          uint32_t timeout_ms = kPipeWaitForever) = 0;
  // Writes one message; kTimeout (the write cancelled) when the pipe took it not within
  // `timeout_ms`.
  virtual PipeStatus Write(const void* data, size_t size, size_t* written,
                           uint32_t timeout_ms = kPipeWaitForever) = 0;
  // Waits until the client has read what was written. On Windows Close() does not end this wait.
  virtual void Flush() = 0;
  // Waits until the client has closed its end (having read what it wanted), at most
  // `timeout_ms`: kOk, kTimeout, or kClosed when Close() ended the wait. Anything the client
  // writes meanwhile is dropped.
  virtual PipeStatus WaitForClientClose(uint32_t timeout_ms) = 0;
  // Drops the client, and with it what it has not read yet; the instance can Connect() again.
  virtual void Disconnect() = 0;
  // Closes the instance; a thread blocked in Connect(), Read() or Write() returns kClosed. A
  // connected client can still read what was written before.
  virtual void Close() = 0;
  virtual uint32_t LastError() const = 0;
};

// Waits until an instance of the pipe `name` is free to connect, at most `timeout_ms` (0: the
// default time-out the server gave the pipe).
// kOk: one is free; kTimeout; kNotFound: no such pipe.
PipeStatus WaitForPipe(const std::string& name, uint32_t timeout_ms, uint32_t* error = nullptr);

class PipeClient {
 public:
  virtual ~PipeClient() = default;
  // Opens the pipe; while every instance is busy, waits for one and tries again, up to `busy_wait_ms`
  // in all (on os::GetClock()) however often another client wins the freed instance.
  // kTimeout when the wait ran out, kNotFound when there is no such pipe.
  static PipeStatus Open(const std::string& name, uint32_t busy_wait_ms,
                         std::unique_ptr<PipeClient>& out, uint32_t* error = nullptr);
  // Switches the client end to message reads (PIPE_READMODE_MESSAGE).
  virtual bool SetMessageMode() = 0;
  // Writes one message; kTimeout (the write cancelled) when it was not taken within `timeout_ms`.
  virtual PipeStatus Write(const void* data, size_t size, size_t* written,
                           uint32_t timeout_ms = kPipeWaitForever) = 0;
  // Reads one message or its next piece; kTimeout (the read cancelled) when nothing came within
  // `timeout_ms`.
  virtual PipeStatus Read(void* buffer, size_t capacity, size_t* read,
                          uint32_t timeout_ms = kPipeWaitForever) = 0;
  // The id of the process that serves the other end (GetNamedPipeServerProcessId). False when
  // the system cannot tell.
  virtual bool ServerProcessId(uint32_t* pid) = 0;
  virtual void Close() = 0;
  virtual uint32_t LastError() const = 0;
};

}  // namespace os
