// The text codec of the service's pipes and the base class of every pipe server.
//
// A command is a list of pairs, each written as key "=" value ";". "CMD" names the command,
// "SERIAL_NO" (when non-empty) is echoed in the reply, "SOURCE" names the answering server and
// "RETURN_VALUE" carries the result.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/trace.h"
#include "os/pipe.h"
#include "os/sync.h"

// Keys ordered by plain byte comparison; the last value given for a key wins.
using CommandMap = std::map<std::string, std::string>;

// Size of every pipe server's receive buffer; a command text is parsed from at most this - 1 bytes.
constexpr size_t IPC_COMMAND_BUFFER_SIZE = 1024;

inline constexpr char kCmdKey[] = "CMD";
inline constexpr char kSerialNoKey[] = "SERIAL_NO";
inline constexpr char kSourceKey[] = "SOURCE";
inline constexpr char kReturnValueKey[] = "RETURN_VALUE";
inline constexpr char kReturnUnknownCmd[] = "UNKNOWN_CMD";
inline constexpr char kReturnError[] = "ERROR";

// key + "=" + value + ";". Nothing is escaped.
std::string MakeCommandPair(const std::string& key, const std::string& value);
// Adds the pairs of one command text to `map`.
void ParseCommandString(CommandMap& map, const std::string& text);
// The value stored for exactly `key`, or "" when it is absent.
std::string GetCommandValue(const CommandMap& map, const std::string& key);

// 8-bit text in the system code page to wide text, ending at the first zero character.
std::u16string StringToWString(const std::string& text);
// Keeps the low byte of each 16-bit unit.
std::string WStringToString(const std::u16string& text);
// printf-style formatting into the caller's buffer of `size` bytes; the text is cut to fit and
// always ends with a zero. Returns the number of characters written.
int FormatString(char* buffer, size_t size, const char* format, ...);

// Base of the pipe servers. Derived constructors fill these fields, then their own.
//
// Serve() runs the server's pipe: several instances, each on its own thread, each serving one
// request per connection. No client can hold the pipe or the stop: a client that brings no
// complete message within the client time-out, or does not take its reply within it, is cut off;
// commands run one at a time; and a stop (StopServing, or a command that ends the server) closes
// every instance at once, so no wait in the loop outlasts it.
class IPCServer {
 public:
  using LogCallback = void (*)(void* context, const char* message);

  static constexpr uint32_t kDefaultRetryCount = 200;
  static constexpr uint32_t kDefaultRetryWaitMs = 30;
  static constexpr uint32_t kDefaultInstances = 4;
  static constexpr uint32_t kDefaultClientTimeoutMs = 2000;
  // What processCommand returns to end the server once its reply is written.
  static constexpr int kStopServer = 99;

  enum class ServeEnd {
    kStopCommand,   // a command ended the server
    kStopped,       // StopServing()
    kNameTaken,     // another program holds the pipe's name: nothing was served (unless
                    // wait_while_name_taken)
    kCreateFailed,  // no instance could be created within the retries
  };

  virtual ~IPCServer() = default;

  // Handles one received command. `command` is the zero-terminated message, `capacity` the size of
  // the receive buffer. Returns 0 when handled, kStopServer to end the server after the reply; the
  // server loop logs any other value.
  virtual int processCommand(const char* command, int capacity, std::string& reply) = 0;
  // One received message as it came (at most max_message_size bytes of it); the default hands it
  // to processCommand as text. An empty reply is not written.
  virtual int processMessage(const uint8_t* message, size_t size, std::string& reply);
  // The same for a server that answers with several messages: they are written in order, each as
  // a message of its own, and empty ones too. The default calls processMessage and writes its
  // reply unless it is empty.
  virtual int processMessages(const uint8_t* message, size_t size,
                              std::vector<std::string>& replies);
  // With keep_client_on_empty_cmd: a message whose "CMD" is empty or missing, which is not handed
  // to processMessage; the client stays connected and may send again. The default does nothing.
  virtual void onEmptyCommand(const uint8_t* message, size_t size);

  // Runs the pipe on the calling thread (and threads of its own) until it ends; see ServeEnd.
  ServeEnd Serve();
  // Ends Serve() from any thread, also before it began.
  void StopServing();

  // Reports through the log callback, if one is set, with control characters escaped (the
  // messages carry what clients sent). The texts the loops use are below; those of failures that
  // the service's error log must show begin with "[ERR]".
  void Log(const char* format, ...) const;

  static constexpr char kLogProcessCommandFailed[] = "processCommand(%s) is failed!!";
  static constexpr char kLogReadFileFailed[] = "ReadFile(error_no:%lu) is failed!!";
  static constexpr char kLogWaitNamedPipeFailed[] = "WaitNamedPipe(error_no:%u) is failed!!";
  static constexpr char kLogCreateNamedPipeFailed[] = "CreateNamedPipe(%s) is failed!!(error_no:%lu)";
  static constexpr char kLogRetryCount[] = "retry_count:%u";
  static constexpr char kLogNameTaken[] =
      "[ERR] %s is served by another program: this server does not start";
  static constexpr char kLogNameTakenWaiting[] =
      "[ERR] %s is served by another program: this server starts when it is free";
  static constexpr char kLogCreateGaveUp[] =
      "[ERR] CreateNamedPipe(%s) failed %u times: this server does not start";
  static constexpr char kLogConnectFailed[] =
      "[ERR] ConnectNamedPipe(%s) is failed!!(error_no:%lu), %u more since";
  static constexpr char kLogNoMessage[] =
      "[ERR] %s: a client sent no complete message within %u ms and was cut off, %u more since";
  static constexpr char kLogReplyNotTaken[] =
      "[ERR] %s: a client did not take its reply within %u ms and was cut off, %u more since";

  volatile uint32_t stop = 0;  // set by the stop path to end the server's pipe loop
  std::string pipe_name;
  std::string server_name;
  uint32_t retry_count = kDefaultRetryCount;
  // Both the WaitNamedPipe time-out after a busy pipe and the pause between creation attempts.
  uint32_t retry_wait_ms = kDefaultRetryWaitMs;
  void* log_context = nullptr;
  LogCallback log_callback = nullptr;
  // Instances served at once, and how long a connected client may take to send its message and
  // to take its reply.
  uint32_t instances = kDefaultInstances;
  uint32_t client_timeout_ms = kDefaultClientTimeoutMs;
  // When another program holds the name: false ends Serve with kNameTaken; true tries again every
  // retry_wait_ms, without end, and serves once the name is free (never beside that program).
  bool wait_while_name_taken = false;
  // A message without a command keeps its client connected for another message (onEmptyCommand),
  // each within the client time-out, instead of taking the connection's one turn.
  bool keep_client_on_empty_cmd = false;
  // How much of a message counts (at most IPC_COMMAND_BUFFER_SIZE); the rest is read and dropped,
  // or, with refuse_longer_messages, the client is let go without a command and without a reply.
  size_t max_message_size = IPC_COMMAND_BUFFER_SIZE - 1;
  bool refuse_longer_messages = false;

 private:
  std::shared_ptr<os::PipeServer> CreateFirstInstance(ServeEnd* failed);
  void ServeInstance(const std::shared_ptr<os::PipeServer>& pipe);
  // One connection: its message, the command, the reply. False when the server is to end.
  bool ServeClient(os::PipeServer& pipe);
  // Marks the server ended with `end` (the first end given counts) and closes every instance.
  void EndServing(ServeEnd end);
  // Waits `ms` of the process clock; false when the server ended meanwhile.
  bool Pause(uint32_t ms);

  os::Mutex serve_mu_;
  os::CondVar serve_cv_;
  bool ending_ = false;
  ServeEnd end_ = ServeEnd::kStopped;
  std::vector<std::shared_ptr<os::PipeServer>> pipes_;
  uint32_t instances_running_ = 0;  // instance threads not yet ended
  os::Mutex command_mu_;  // one command at a time, as the servers were written for
  RepeatLimiter connect_failures_, no_message_, reply_not_taken_;
};
