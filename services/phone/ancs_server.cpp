/*
 * Runs the two pipe ends of the notification service. On the sender thread, one client at a time
 * gets the messages that AncsSend queues; on the receiver thread, commands read from the other
 * pipe go to AncsProcessCommand. Both sides share the target phone and a stop flag, and log
 * through AncsLog, with message text masked first. The stop functions may come before a thread has
 * built its pipe or server, so each thread checks for a stop before publishing one. A new run
 * needs both threads ended and then ancs_server_reset, since the stop flags otherwise stay set.
 */
#include "services/phone/ancs_server.h"

#include <cctype>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>

#include "host/service_log.h"
#include "os/clock.h"
#include "os/fs.h"
#include "os/pipe.h"
#include "os/sync.h"
#include "services/phone/ancs_logic.h"
#include "services/phone/phone_log.h"

namespace {

// With the 30 ms wait after each failure, 200 tries keep creation going for about 6 seconds before
// the sender thread gives up.
constexpr uint32_t kCreateTries = 200;
constexpr uint32_t kCreateWaitMs = 30;
// A message that starts with one of these three is logged as the prefix alone, so the values
// behind it stay out of the masked text.
inline constexpr char kScanPrefix[] = "CMD=BT_GATT_SCAN;";
inline constexpr char kDataPrefix[] = "CMD=BT_GATT_ANCS_DATA;";
inline constexpr char kPasskeyPrefix[] = "CMD=BT_GATT_EVENT_PASSKEY;";

// Guards g_target and g_stopping. It is held just for the copy or the assignment, never across a
// call into the sender, the receiver or the seam.
os::Mutex g_state_mu;
tANCS_TARGET g_target;
bool g_stopping = false;

phone::ServiceLogLines g_log_lines("\n");

bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// One to two hex digits, then ':' or '-', five times, then one to two hex digits: its length, or 0.
size_t AddressAt(const std::string& s, size_t i) {
  size_t j = i;
  for (int group = 0; group < 6; ++group) {
    size_t digits = 0;
    // A group stops at two digits, so in "001:..." the third digit stands where a separator must
    // be and the result is 0. "1:2:3:4:5:6" passes with length 11, "00:11:22:33:44:55" with 17.
    while (j < s.size() && IsHex(s[j]) && digits < 2) {
      ++j;
      ++digits;
    }
    if (digits == 0) return 0;
    if (group < 5) {
      if (j >= s.size() || (s[j] != ':' && s[j] != '-')) return 0;
      ++j;
    }
  }
  // A further hex digit means the last group is longer than two, as in "00:11:22:33:44:556", so
  // this is no address.
  if (j < s.size() && IsHex(s[j])) return 0;
  return j - i;
}

// Keeps a logged text on one line: a newline comes out as the four characters \x0A. Bytes from
// 0x80 up pass unchanged.
std::string Escape(const std::string& text) {
  std::string out;
  for (char ch : text) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would pass
    // the test for control characters.
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += ch;
    }
  }
  return out;
}

// ----- Sender pipe ---------------------------------------------------------------------------------

class Sender {
 public:
  // Queues without waiting for the write. Gives -1 once stopping, 0 while no client is connected
  // (the message is dropped, not kept for a later one), else the message's size.
  int Send(const std::string& message) {
    std::lock_guard<os::Mutex> lock(mu_);
    if (stopping_) return -1;
    if (state_ != ANCS_PIPE_CONNECTED) return 0;
    queue_.push_back(message);
    cv_.notify_all();
    return static_cast<int>(message.size());
  }

  int State() {
    std::lock_guard<os::Mutex> lock(mu_);
    return state_;
  }

  void Restart() {
    std::lock_guard<os::Mutex> lock(mu_);
    // Nobody to let go while the pipe waits for a client.
    if (pipe_ == nullptr || state_ == ANCS_PIPE_WAITING) return;
    // What was sent before still goes out, then the client sees the pipe end.
    restart_ = true;
    // Leaving the connected state at once makes Send refuse new messages while Serve still drains
    // the old ones.
    state_ = ANCS_PIPE_IDLE;
    cv_.notify_all();
  }

  // The flag and the notify end the waits in Create, Serve and Run; closing the pipe is for a
  // thread inside Connect, which Run leaves on kClosed. The close comes after the lock is
  // released, because Run takes the same lock on its way out.
  void Stop() {
    std::shared_ptr<os::PipeServer> pipe;
    {
      std::lock_guard<os::Mutex> lock(mu_);
      stopping_ = true;
      pipe = pipe_;
      cv_.notify_all();
    }
    if (pipe != nullptr) pipe->Close();
  }

  // Run leaves stopping_ set when it ends by a stop, so this must come before another Run, and not
  // while one is still going.
  void Reset() {
    std::lock_guard<os::Mutex> lock(mu_);
    stopping_ = false;
    restart_ = false;
    state_ = ANCS_PIPE_IDLE;
    queue_.clear();
    pipe_.reset();
  }

  // Each round goes from waiting to connected to idle on the same pipe object, which is
  // disconnected between clients rather than created anew. Returns 0 in every case, also when no
  // pipe could be created.
  uint32_t Run() {
    AncsLog("ANCSServer::Init_Sender");
    std::shared_ptr<os::PipeServer> pipe = Create();
    if (pipe == nullptr) return 0;
    for (;;) {
      {
        std::lock_guard<os::Mutex> lock(mu_);
        if (stopping_) break;
        restart_ = false;
        state_ = ANCS_PIPE_WAITING;
      }
      const os::PipeStatus connected = pipe->Connect();
      if (connected == os::PipeStatus::kClosed) break;
      {
        std::lock_guard<os::Mutex> lock(mu_);
        if (connected == os::PipeStatus::kOk && !restart_) {
          state_ = ANCS_PIPE_CONNECTED;
          AncsLog("[ANCSServer] Init_Sender(sender_pipe_state): %d , ANCSServer is connect to pipe", state_);
        } else {
          state_ = ANCS_PIPE_IDLE;
          AncsLog("[ANCSServer][ERR] Init_Sender(sender_pipe_state): %d , client fail to connect to pipe", state_);
        }
        // Drops what an earlier client left unwritten after a failed write. It happens under the
        // same lock as the change to connected, so no message accepted for the new client is lost.
        queue_.clear();
      }
      if (connected == os::PipeStatus::kOk) Serve(*pipe);
      pipe->Disconnect();
      std::unique_lock<os::Mutex> lock(mu_);
      if (stopping_) break;
      // After a failed write the state still says connected; after a restart it is idle already.
      if (state_ == ANCS_PIPE_CONNECTED) state_ = ANCS_PIPE_IDLE;
      if (connected != os::PipeStatus::kOk) {
        // Keeps a failing Connect from spinning; a stop ends the pause early.
        os::GetClock().WaitFor(lock, cv_, kCreateWaitMs, [this] { return stopping_; });
      } else {
        AncsLog("Start to create the ANCS sender pipe for next time connection");
      }
    }
    AncsLog("[ANCSServer] Init_Sender: ANCSServer has been destroyed, Close send PIPE.");
    pipe->Close();
    std::lock_guard<os::Mutex> lock(mu_);
    state_ = ANCS_PIPE_IDLE;
    pipe_.reset();
    return 0;
  }

 private:
  std::shared_ptr<os::PipeServer> Create() {
    os::PipeServerOptions options;
    options.name = kAncsSenderPipe;
    options.max_instances = 1;
    options.first_instance = true;
    options.default_timeout_ms = 2000;
    for (uint32_t attempt = 0; attempt < kCreateTries; ++attempt) {
      uint32_t error = 0;
      os::PipeStatus status = os::PipeStatus::kError;
      std::shared_ptr<os::PipeServer> pipe = os::PipeServer::Create(options, &error, &status);
      std::unique_lock<os::Mutex> lock(mu_);
      if (pipe != nullptr) {
        // A stop that came before pipe_ was set had nothing to close. Checking under the lock that
        // publishes the pipe makes sure such a stop is not missed.
        if (stopping_) return nullptr;
        pipe_ = pipe;
        AncsLog("Init_server: Create PIPE successs");
        return pipe;
      }
      AncsLog("CreateNamedPipe(%s) is failed!!(error_no:%lu)", kAncsSenderPipe, static_cast<unsigned long>(error));
      // A taken name ends the attempts at once; other errors are tried again.
      if (status == os::PipeStatus::kNameTaken) return nullptr;
      AncsLog("retry_count:%u", attempt + 1);
      os::GetClock().WaitFor(lock, cv_, kCreateWaitMs, [this] { return stopping_; });
      if (stopping_) return nullptr;
    }
    return nullptr;
  }

  // One client: its messages in order, until a restart, a failed write or the stop. What was
  // queued before a restart is still written before the client is let go.
  void Serve(os::PipeServer& pipe) {
    for (;;) {
      std::string message;
      {
        std::unique_lock<os::Mutex> lock(mu_);
        os::GetClock().Wait(lock, cv_, [this] { return stopping_ || restart_ || !queue_.empty(); });
        if (stopping_) return;
        // With the stop ruled out, an empty queue here can only mean a restart whose older
        // messages have all been written.
        if (queue_.empty()) break;
        message = std::move(queue_.front());
        queue_.pop_front();
      }
      size_t written = 0;
      // Written without the lock, so a slow client does not hold up Send, State or Stop; the limit
      // bounds the wait.
      const os::PipeStatus status = pipe.Write(message.data(), message.size(), &written, kAncsClientWriteLimitMs);
      AncsLog("ANCSServer::Send result: %s result.size: %d, num_of_write_bytes: %d", AncsMaskText(message).c_str(),
              static_cast<int>(message.size()), static_cast<int>(written));
      if (status != os::PipeStatus::kOk) {
        AncsLog("[ANCSServer][ERR] the sender client did not take a message (%s) and is let go",
                os::PipeStatusName(status));
        return;
      }
    }
  }

  os::Mutex mu_;
  os::CondVar cv_;
  bool stopping_ = false;
  bool restart_ = false;
  int state_ = ANCS_PIPE_IDLE;
  std::deque<std::string> queue_;
  // Shared so that Stop can close the pipe through its own reference even if Run lets go of this
  // one meanwhile.
  std::shared_ptr<os::PipeServer> pipe_;
};

Sender& TheSender() {
  static Sender s;
  return s;
}

// Guards the two below. Where both locks are held, this one is taken before g_state_mu, as in
// ancs_receiver_thread_entry; the reverse order could deadlock.
os::Mutex g_receiver_mu;
bool g_receiver_stopped = false;
std::unique_ptr<ANCSServer> g_receiver;

// The text goes in as an argument, not as the format, so a percent sign in it is printed as it
// stands.
void LogIpc(void*, const char* message) { AncsLog("%s", message); }

}  // namespace

// ----- State and log ---------------------------------------------------------------------------------

tANCS_TARGET ancs_target() {
  std::lock_guard<os::Mutex> lock(g_state_mu);
  return g_target;
}

void ancs_set_target_addr(const BD_ADDR bd_addr) {
  std::lock_guard<os::Mutex> lock(g_state_mu);
  bdaddr_copy(g_target.bd_addr, bd_addr);
}

void ancs_set_target_name(const std::string& name) {
  std::lock_guard<os::Mutex> lock(g_state_mu);
  const size_t n = name.size() < ANCS_TARGET_NAME_MAX ? name.size() : ANCS_TARGET_NAME_MAX;
  // Clearing the whole array first leaves no tail of a longer earlier name. Names over
  // ANCS_TARGET_NAME_MAX bytes are cut.
  std::memset(g_target.name, 0, sizeof g_target.name);
  std::memcpy(g_target.name, name.data(), n);
}

int ancs_sender_pipe_state() { return TheSender().State(); }

bool ancs_stopping() {
  std::lock_guard<os::Mutex> lock(g_state_mu);
  return g_stopping;
}

host::AutoResetEvent& AncsEstablishConnectionWait() {
  static host::AutoResetEvent event(false);
  return event;
}

void AncsLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  g_log_lines.Write(format, args);
  va_end(args);
}

void AncsSetLogObserver(AncsLogObserver observer) { g_log_lines.SetObserver(observer); }

// Makes a text fit for the log: "X=00:11:22:33:44:55;Y" becomes "X=(PII);Y", and control
// characters are escaped last.
std::string AncsMaskText(const std::string& text) {
  for (const char* prefix : {kScanPrefix, kDataPrefix, kPasskeyPrefix}) {
    if (text.compare(0, std::strlen(prefix), prefix) == 0) return prefix;
  }
  std::string out;
  for (size_t i = 0; i < text.size();) {
    // An address may not begin inside a run of hex digits, so a match is tried only at the start
    // or after a non-hex character.
    const size_t n = (i == 0 || !IsHex(text[i - 1])) ? AddressAt(text, i) : 0;
    if (n != 0) {
      out += "(PII)";
      i += n;
    } else {
      out += text[i++];
    }
  }
  return Escape(out);
}

// ----- Status file -----------------------------------------------------------------------------------

std::string AncsStatusPath() {
  // Trailing separators are removed so that exactly one stands before the file name, whether or
  // not the folder came with its own.
  std::string folder = os::TempFolder();
  while (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
  return folder + os::PathSeparator() + kAncsStatusFileName;
}

void WriteAncsStatus(int code, int value) {
  // Two 32-bit values take at most 11 characters each, so with the space and the ending zero 24
  // bytes are enough.
  char text[32];
  const int n = std::snprintf(text, sizeof text, "%d %d", code, value);
  if (!os::WriteOwnerOnlyFile(AncsStatusPath(), text, static_cast<size_t>(n))) {
    AncsLog("[ANCSServer][ERR] Cannot write ANCS status");
  }
}

// Reads back just the first of the two numbers. A missing or unreadable file gives 0, the same as
// a stored code of 0.
int ReadAncsStatus() {
  std::FILE* f = os::OpenFile(AncsStatusPath(), "r");
  if (f == nullptr) return 0;
  int code = 0;
  if (std::fscanf(f, "%d", &code) != 1) code = 0;
  std::fclose(f);
  return code;
}

// ----- Sender pipe -----------------------------------------------------------------------------------

int AncsSend(const std::string& message) {
  // Either stop function sets the shared flag, so sending ends as soon as the receiver is stopped,
  // even before the sender's own stop. Callers get 0 for that too, not -1.
  const int n = ancs_stopping() ? -1 : TheSender().Send(message);
  if (n < 0) {
    AncsLog("ANCSServer::Send, do not send during stopping APP");
    return 0;
  }
  if (n == 0) {
    AncsLog("[ANCSServer] sendMessage, sender pipe is NOT connected. (%s)", AncsMaskText(message).c_str());
  }
  return n;
}

void AncsResetSenderPipe() { TheSender().Restart(); }

// ----- Command pipe ----------------------------------------------------------------------------------

ANCSServer::ANCSServer() {
  AncsLog("ANCSServer::Init");
  pipe_name = kAncsCommandPipe;
  server_name = "BT_ANCS";
  retry_count = 200;
  retry_wait_ms = 30;
  log_callback = LogIpc;
  keep_client_on_empty_cmd = true;
  ancs_logic_install();
}

int ANCSServer::processCommand(const char* command, int, std::string&) {
  AncsLog("execute, Get command: %s", AncsMaskText(command).c_str());
  AncsProcessCommand(command);
  AncsLog("[ANCSServer] execute, processCommand done, continue");
  return 0;
}

void ANCSServer::onEmptyCommand(const uint8_t* message, size_t size) {
  // Built from the size, so the message needs no ending zero; zero bytes inside it are logged as
  // \x00.
  const std::string text(reinterpret_cast<const char*>(message), size);
  AncsLog("execute, Get unknown command_value:%s(%s)", "", AncsMaskText(text).c_str());
}

// ----- Threads -----------------------------------------------------------------------------------------

uint32_t ancs_receiver_thread_entry(void*) {
  ANCSServer* server;
  {
    std::lock_guard<os::Mutex> lock(g_receiver_mu);
    if (g_receiver_stopped || ancs_stopping()) return 0;
    g_receiver = std::make_unique<ANCSServer>();
    server = g_receiver.get();
  }
  AncsLog("ANCSServer::execute");
  // Serves without g_receiver_mu, which ancs_receiver_stop needs to reach StopServing. The plain
  // pointer stays valid only until ancs_receiver_destroy or ancs_server_reset, so both must wait
  // for this thread to return.
  server->Serve();
  AncsLog("Out loop 3 - Break and restart process - reset all hfp pipe");
  return 0;
}

void ancs_receiver_stop() {
  {
    std::lock_guard<os::Mutex> lock(g_state_mu);
    g_stopping = true;
  }
  AncsLog("ANCSServer::~ANCSServer");
  std::lock_guard<os::Mutex> lock(g_receiver_mu);
  // If the thread has not built its server yet, this makes it return without building one.
  g_receiver_stopped = true;
  if (g_receiver != nullptr) g_receiver->StopServing();
}

void ancs_receiver_destroy() {
  std::lock_guard<os::Mutex> lock(g_receiver_mu);
  g_receiver.reset();
  AncsLog("~ANCSServer, Disconnect handle done");
}

uint32_t ancs_sender_thread_entry(void*) {
  const uint32_t result = TheSender().Run();
  AncsLog("Exit ancs_server_thread_send_entry");
  return result;
}

void ancs_sender_stop() {
  {
    std::lock_guard<os::Mutex> lock(g_state_mu);
    g_stopping = true;
  }
  TheSender().Stop();
}

// An all-zero address means no target has been set, and the answer is then false without asking
// the seam.
BOOLEAN ancs_stop_check_status() {
  const tANCS_TARGET t = ancs_target();
  const BD_ADDR zero = {};
  return bdaddr_cmp(t.bd_addr, zero) != 0 && ancs_seam.ancs_check_status(t.bd_addr);
}

void ancs_stop_disconnect() {
  const tANCS_TARGET t = ancs_target();
  ancs_seam.ancs_disconnect(t.bd_addr);
}

void ancs_server_reset() {
  ancs_logic_reset();
  TheSender().Reset();
  // A wait of 0 ms uses up a signal left from the earlier run, which would otherwise end the next
  // run's first wait at once.
  AncsEstablishConnectionWait().Wait(0);
  {
    std::lock_guard<os::Mutex> lock(g_receiver_mu);
    g_receiver_stopped = false;
    g_receiver.reset();
  }
  std::lock_guard<os::Mutex> lock(g_state_mu);
  g_stopping = false;
  g_target = tANCS_TARGET{};
}
