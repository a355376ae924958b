// The text codec of the service's pipes and the base class of every pipe server.
//
// A command is a list of pairs, each written as key "=" value ";". "CMD" names the command,
// "SERIAL_NO" (when non-empty) is echoed in the reply, "SOURCE" names the answering server and
// "RETURN_VALUE" carries the result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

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
class IPCServer {
 public:
  using LogCallback = void (*)(void* context, const char* message);

  static constexpr uint32_t kDefaultRetryCount = 200;
  static constexpr uint32_t kDefaultRetryWaitMs = 30;

  virtual ~IPCServer() = default;

  // Handles one received command. `command` is the zero-terminated message, `capacity` the size of
  // the receive buffer. Returns 0 when handled; the server loop logs any other value.
  virtual int processCommand(const char* command, int capacity, std::string& reply) = 0;

  // Reports through the log callback, if one is set. The texts the loops use are below.
  void Log(const char* format, ...) const;

  static constexpr char kLogProcessCommandFailed[] = "processCommand(%s) is failed!!";
  static constexpr char kLogReadFileFailed[] = "ReadFile(error_no:%lu) is failed!!";
  static constexpr char kLogWaitNamedPipeFailed[] = "WaitNamedPipe(error_no:%u) is failed!!";
  static constexpr char kLogCreateNamedPipeFailed[] = "CreateNamedPipe(%s) is failed!!(error_no:%lu)";
  static constexpr char kLogRetryCount[] = "retry_count:%u";

  volatile uint32_t stop = 0;  // set by the stop path to end the server's pipe loop
  std::string pipe_name;
  std::string server_name;
  uint32_t retry_count = kDefaultRetryCount;
  // Both the WaitNamedPipe time-out after a busy pipe and the pause between creation attempts.
  uint32_t retry_wait_ms = kDefaultRetryWaitMs;
  void* log_context = nullptr;
  LogCallback log_callback = nullptr;
};
