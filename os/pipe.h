// Named pipes: duplex, message mode, for the service's pipe servers and its own command-line client.
// Names are 8-bit texts such as "\\.\pipe\BaseStationFirmwareUpgrade".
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
  kError,
};

struct PipeServerOptions {
  std::string name;
  uint32_t max_instances = 1;    // 255 = unlimited
  uint32_t out_buffer_size = 1024;
  uint32_t in_buffer_size = 1024;
  uint32_t default_timeout_ms = 0;
};

// One server instance of a named pipe.
class PipeServer {
 public:
  virtual ~PipeServer() = default;
  // Creates one instance, with the service's security descriptor (local system, administrators and
  // interactive users allowed, network logons denied).
  static std::unique_ptr<PipeServer> Create(const PipeServerOptions& options, uint32_t* error);
  // Blocks until a client connects (kOk also when one connected before the call).
  virtual PipeStatus Connect() = 0;
  virtual PipeStatus Read(void* buffer, size_t capacity, size_t* read) = 0;
  virtual PipeStatus Write(const void* data, size_t size, size_t* written) = 0;
  virtual void Flush() = 0;
  virtual void Disconnect() = 0;
  // Closes the instance; a thread blocked in Connect() or Read() returns.
  virtual void Close() = 0;
  virtual uint32_t LastError() const = 0;
};

class PipeClient {
 public:
  virtual ~PipeClient() = default;
  // Opens the pipe; when every instance is busy, waits up to `busy_wait_ms` for one and tries again.
  static PipeStatus Open(const std::string& name, uint32_t busy_wait_ms,
                         std::unique_ptr<PipeClient>& out, uint32_t* error = nullptr);
  // Switches the client end to message reads (PIPE_READMODE_MESSAGE).
  virtual bool SetMessageMode() = 0;
  virtual PipeStatus Write(const void* data, size_t size, size_t* written) = 0;
  virtual PipeStatus Read(void* buffer, size_t capacity, size_t* read) = 0;
  virtual void Close() = 0;
  virtual uint32_t LastError() const = 0;
};

}  // namespace os
