#include "host/ipc.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "os/clock.h"
#include "os/sync.h"
#include "os/text.h"

namespace {

// Splits `text` at runs of `sep`; empty pieces do not exist.
std::vector<std::string> SplitRuns(const std::string& text, char sep) {
  std::vector<std::string> pieces;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == sep) ++i;
    const size_t start = i;
    while (i < text.size() && text[i] != sep) ++i;
    if (i > start) pieces.emplace_back(text, start, i - start);
  }
  return pieces;
}

}  // namespace

std::string MakeCommandPair(const std::string& key, const std::string& value) {
  return key + "=" + value + ";";
}

void ParseCommandString(CommandMap& map, const std::string& text) {
  // Only what fits the receive buffer counts, and nothing after an embedded zero.
  size_t len = std::min(text.size(), IPC_COMMAND_BUFFER_SIZE - 1);
  const size_t zero = text.find('\0');
  if (zero != std::string::npos && zero < len) len = zero;
  for (const std::string& segment : SplitRuns(text.substr(0, len), ';')) {
    const std::vector<std::string> parts = SplitRuns(segment, '=');
    if (parts.size() < 2) continue;
    map[parts[0]] = parts[1];
  }
}

std::string GetCommandValue(const CommandMap& map, const std::string& key) {
  const auto it = map.find(key);
  return it == map.end() ? std::string() : it->second;
}

std::u16string StringToWString(const std::string& text) {
  std::u16string wide = os::AnsiToUtf16(text);
  const size_t zero = wide.find(u'\0');
  if (zero != std::u16string::npos) wide.resize(zero);
  return wide;
}

std::string WStringToString(const std::u16string& text) {
  std::string narrow;
  narrow.reserve(text.size());
  for (char16_t unit : text) narrow.push_back(static_cast<char>(unit & 0xFF));
  return narrow;
}

int FormatString(char* buffer, size_t size, const char* format, ...) {
  if (buffer == nullptr || size == 0) return 0;
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer, size, format, args);
  va_end(args);
  if (n < 0) {
    buffer[0] = '\0';
    return 0;
  }
  return static_cast<size_t>(n) < size ? n : static_cast<int>(size - 1);
}

void IPCServer::Log(const char* format, ...) const {
  if (log_callback == nullptr) return;
  char message[IPC_COMMAND_BUFFER_SIZE + 128];
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  log_callback(log_context, EscapeControlChars(message).c_str());
}

int IPCServer::processMessage(const uint8_t* message, size_t size, std::string& reply) {
  char text[IPC_COMMAND_BUFFER_SIZE] = {};
  std::memcpy(text, message, std::min(size, sizeof text - 1));
  return processCommand(text, static_cast<int>(sizeof text), reply);
}

int IPCServer::processMessages(const uint8_t* message, size_t size,
                               std::vector<std::string>& replies) {
  std::string reply;
  const int result = processMessage(message, size, reply);
  if (!reply.empty()) replies.push_back(std::move(reply));
  return result;
}

void IPCServer::onEmptyCommand(const uint8_t*, size_t) {}

IPCServer::ServeEnd IPCServer::Serve() {
  {
    std::lock_guard<os::Mutex> lock(serve_mu_);
    if (ending_) return end_;
  }
  ServeEnd failed = ServeEnd::kCreateFailed;
  std::shared_ptr<os::PipeServer> first = CreateFirstInstance(&failed);
  if (first == nullptr) {
    EndServing(failed);
    std::lock_guard<os::Mutex> lock(serve_mu_);
    return end_;
  }

  os::PipeServerOptions options;
  options.name = pipe_name;
  options.max_instances = instances;
  options.out_buffer_size = IPC_COMMAND_BUFFER_SIZE;
  options.in_buffer_size = IPC_COMMAND_BUFFER_SIZE;
  std::vector<std::shared_ptr<os::PipeServer>> pipes = {first};
  for (uint32_t i = 1; i < instances; ++i) {
    uint32_t error = 0;
    std::shared_ptr<os::PipeServer> more = os::PipeServer::Create(options, &error);
    if (more == nullptr) {
      // The first instance serves; fewer instances only make clients wait longer.
      Log(kLogCreateNamedPipeFailed, pipe_name.c_str(), static_cast<unsigned long>(error));
      break;
    }
    pipes.push_back(std::move(more));
  }
  {
    std::lock_guard<os::Mutex> lock(serve_mu_);
    pipes_ = pipes;
    if (ending_) {
      for (const auto& pipe : pipes) pipe->Close();
      return end_;
    }
  }

  // Instances other than the first run on threads of their own; the first runs here. Each takes
  // part in the process clock as the serving thread does (a virtual clock moves only while they
  // wait).
  std::vector<std::thread> threads;
  for (size_t i = 1; i < pipes.size(); ++i) {
    const uint64_t ticket = os::GetClock().AddParticipant();
    {
      std::lock_guard<os::Mutex> lock(serve_mu_);
      ++instances_running_;
    }
    threads.emplace_back([this, pipe = pipes[i], ticket] {
      os::BindParticipant(ticket);
      ServeInstance(pipe);
      {
        std::lock_guard<os::Mutex> lock(serve_mu_);
        --instances_running_;
        os::GetClock().Wake(serve_cv_);
      }
      os::EndParticipant(ticket, nullptr);
    });
  }
  ServeInstance(first);
  EndServing(ServeEnd::kStopped);
  {
    // Waited for on the clock: an instance may still finish a command that waits for time.
    std::unique_lock<os::Mutex> lock(serve_mu_);
    os::GetClock().Wait(lock, serve_cv_, [this] { return instances_running_ == 0; });
  }
  for (std::thread& t : threads) t.join();
  std::lock_guard<os::Mutex> lock(serve_mu_);
  pipes_.clear();
  return end_;
}

void IPCServer::StopServing() { EndServing(ServeEnd::kStopped); }

// The name is ours only if no other program has an instance of it: anything else could take
// clients' commands and answer for us.
std::shared_ptr<os::PipeServer> IPCServer::CreateFirstInstance(ServeEnd* failed) {
  os::PipeServerOptions options;
  options.name = pipe_name;
  options.max_instances = instances;
  options.out_buffer_size = IPC_COMMAND_BUFFER_SIZE;
  options.in_buffer_size = IPC_COMMAND_BUFFER_SIZE;
  options.first_instance = true;
  std::vector<uint32_t> logged;  // each kind of failure once
  bool told_taken = false;
  for (uint32_t attempt = 0; attempt < retry_count;) {
    uint32_t error = 0;
    os::PipeStatus status = os::PipeStatus::kError;
    std::shared_ptr<os::PipeServer> pipe = os::PipeServer::Create(options, &error, &status);
    if (pipe != nullptr) return pipe;
    if (status == os::PipeStatus::kNameTaken) {
      if (!wait_while_name_taken) {
        Log(kLogNameTaken, pipe_name.c_str());
        *failed = ServeEnd::kNameTaken;
        return nullptr;
      }
      // The other program may hold the name for the whole run: no attempt is counted.
      if (!told_taken) Log(kLogNameTakenWaiting, pipe_name.c_str());
      told_taken = true;
      if (!Pause(retry_wait_ms)) {
        *failed = ServeEnd::kStopped;
        return nullptr;
      }
      continue;
    }
    ++attempt;
    if (std::find(logged.begin(), logged.end(), error) == logged.end()) {
      logged.push_back(error);
      Log(kLogCreateNamedPipeFailed, pipe_name.c_str(), static_cast<unsigned long>(error));
    }
    if (!Pause(retry_wait_ms)) {
      *failed = ServeEnd::kStopped;
      return nullptr;
    }
  }
  Log(kLogCreateGaveUp, pipe_name.c_str(), retry_count);
  *failed = ServeEnd::kCreateFailed;
  return nullptr;
}

// Runs on the instance's own thread (the first instance: on Serve's).
void IPCServer::ServeInstance(const std::shared_ptr<os::PipeServer>& pipe) {
  for (;;) {
    const os::PipeStatus connected = pipe->Connect();
    if (connected == os::PipeStatus::kClosed) return;
    if (connected != os::PipeStatus::kOk) {
      uint32_t held_back = 0;
      if (connect_failures_.Due(&held_back)) {
        Log(kLogConnectFailed, pipe_name.c_str(), static_cast<unsigned long>(pipe->LastError()),
            held_back);
      }
      pipe->Disconnect();
      if (!Pause(retry_wait_ms)) return;
      continue;
    }
    if (!ServeClient(*pipe)) return;
  }
}

// The message and the reply each have the client time-out: the first for all pieces of the
// message, the second for the write and for the client to take what was written.
bool IPCServer::ServeClient(os::PipeServer& pipe) {
  uint64_t deadline = os::GetClock().NowMs() + client_timeout_ms;
  auto left = [&]() -> uint32_t {
    const uint64_t now = os::GetClock().NowMs();
    return now >= deadline ? 0 : static_cast<uint32_t>(deadline - now);
  };

  // One byte more than the longest message, so that a text in it always ends with a zero.
  uint8_t message[IPC_COMMAND_BUFFER_SIZE + 1] = {};
  const size_t capacity = std::min(max_message_size, IPC_COMMAND_BUFFER_SIZE);
  size_t size = 0;
  bool longer = false;
  os::PipeStatus status;
  for (;;) {
    std::memset(message, 0, sizeof message);
    size = 0;
    longer = false;
    status = pipe.Read(message, capacity, &size, left());
    // Only the first buffer of a longer message counts; the rest is read and dropped.
    while (status == os::PipeStatus::kMoreData) {
      longer = true;
      uint8_t rest[IPC_COMMAND_BUFFER_SIZE];
      size_t dropped = 0;
      status = pipe.Read(rest, sizeof rest, &dropped, left());
    }
    if (status != os::PipeStatus::kOk || !keep_client_on_empty_cmd) break;
    CommandMap map;
    ParseCommandString(map, std::string(reinterpret_cast<char*>(message), size));
    if (!GetCommandValue(map, kCmdKey).empty()) break;
    onEmptyCommand(message, size);
    deadline = os::GetClock().NowMs() + client_timeout_ms;
  }
  if (status == os::PipeStatus::kClosed) return false;
  if (status != os::PipeStatus::kOk) {
    pipe.Disconnect();
    uint32_t held_back = 0;
    if (status == os::PipeStatus::kTimeout && no_message_.Due(&held_back)) {
      Log(kLogNoMessage, server_name.c_str(), client_timeout_ms, held_back);
    }
    return true;
  }

  if (longer && refuse_longer_messages) {
    pipe.Disconnect();
    return true;
  }

  std::vector<std::string> replies;
  int result = 0;
  {
    std::lock_guard<os::Mutex> lock(command_mu_);
    {
      std::lock_guard<os::Mutex> serve_lock(serve_mu_);
      if (ending_) return false;
    }
    result = processMessages(message, size, replies);
  }
  if (result != 0 && result != kStopServer) {
    Log(kLogProcessCommandFailed, std::string(reinterpret_cast<char*>(message), size).c_str());
  }

  // The time-out starts when the command is done: a long command does not cut its client off.
  deadline = os::GetClock().NowMs() + client_timeout_ms;
  os::PipeStatus replied = os::PipeStatus::kOk;
  for (const std::string& reply : replies) {
    size_t written = 0;
    replied = pipe.Write(reply.data(), reply.size(), &written, left());
    if (replied != os::PipeStatus::kOk) break;
  }
  if (result == kStopServer) {
    // The instance is closed with the others, not disconnected: the reply stays readable.
    EndServing(ServeEnd::kStopCommand);
    return false;
  }
  if (!replies.empty() && replied == os::PipeStatus::kOk) {
    replied = pipe.WaitForClientClose(left());
  }
  if (replied == os::PipeStatus::kClosed) return false;
  pipe.Disconnect();
  uint32_t held_back = 0;
  if (replied == os::PipeStatus::kTimeout && reply_not_taken_.Due(&held_back)) {
    Log(kLogReplyNotTaken, server_name.c_str(), client_timeout_ms, held_back);
  }
  return true;
}

void IPCServer::EndServing(ServeEnd end) {
  std::vector<std::shared_ptr<os::PipeServer>> pipes;
  {
    std::lock_guard<os::Mutex> lock(serve_mu_);
    if (!ending_) {
      ending_ = true;
      end_ = end;
      stop = 1;
    }
    pipes = pipes_;
    os::GetClock().Wake(serve_cv_);
  }
  for (const auto& pipe : pipes) pipe->Close();
}

bool IPCServer::Pause(uint32_t ms) {
  std::unique_lock<os::Mutex> lock(serve_mu_);
  os::GetClock().WaitFor(lock, serve_cv_, ms, [this] { return ending_; });
  return !ending_;
}
