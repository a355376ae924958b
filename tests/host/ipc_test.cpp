#include "host/ipc.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "os/clock.h"
#include "os/fs.h"
#include "os/pipe.h"
#include "os/sync.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs Parse(const std::string& text) {
  CommandMap map;
  ParseCommandString(map, text);
  return Pairs(map.begin(), map.end());
}

TEST(ParseCommandString, Cases) {
  struct Case {
    std::string text;
    Pairs expected;
  } cases[] = {
      {"CMD=BT_HFP_DIAL_CALL;NUMBER=123;", {{"CMD", "BT_HFP_DIAL_CALL"}, {"NUMBER", "123"}}},
      {"CMD=BT_HFP_DIAL_CALL;NUMBER=123", {{"CMD", "BT_HFP_DIAL_CALL"}, {"NUMBER", "123"}}},
      {"CMD=A;CMD=B;", {{"CMD", "B"}}},
      {"A==B;", {{"A", "B"}}},
      {"A=B=C;", {{"A", "B"}}},
      {"=X;", {}},
      {"Y=;", {}},
      {"Z;", {}},
      {"=;", {}},
      {";;CMD=X;;", {{"CMD", "X"}}},
      {"cmd=X;", {{"cmd", "X"}}},
      {"K = V ;", {{"K ", " V "}}},
      {std::string("A=1;\0B=2;", 9), {{"A", "1"}}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(Parse(c.text), c.expected) << c.text;
}

TEST(ParseCommandString, OnlyTheFirst1023BytesCount) {
  // "CMD=X;" then a pair whose value runs past byte 1023.
  std::string text = "CMD=X;LONG=" + std::string(1500 - 11, 'v');
  CommandMap map;
  ParseCommandString(map, text);
  EXPECT_EQ(GetCommandValue(map, "CMD"), "X");
  EXPECT_EQ(GetCommandValue(map, "LONG"), std::string(1023 - 11, 'v'));

  CommandMap late;
  ParseCommandString(late, std::string(1020, ';') + "AB=CD;");  // "AB=" fits, the value does not
  EXPECT_TRUE(late.empty());
}

TEST(GetCommandValue, ExactKeyOrEmpty) {
  CommandMap map;
  ParseCommandString(map, "cmd=X;CMDX=Y;");
  EXPECT_EQ(GetCommandValue(map, "CMD"), "");
  EXPECT_EQ(GetCommandValue(map, "CMDX"), "Y");
  std::string value = GetCommandValue(map, "cmd");
  map["cmd"] = "changed";
  EXPECT_EQ(value, "X");
}

TEST(Codec, MakeCommandPairAndConversions) {
  EXPECT_EQ(MakeCommandPair("RETURN_VALUE", "ERROR"), "RETURN_VALUE=ERROR;");
  EXPECT_EQ(WStringToString(u"\u00e9"), "\xE9");
  EXPECT_EQ(WStringToString(u"\u4e2d"), "\x2D");
  EXPECT_EQ(StringToWString("\\\\.\\pipe\\ZelAudioControl"), u"\\\\.\\pipe\\ZelAudioControl");
  EXPECT_EQ(StringToWString(std::string("ab\0cd", 5)), u"ab");
#if !defined(_WIN32)
  // The native stand-in of the system code page is Windows-1252.
  EXPECT_EQ(StringToWString("\x80"), u"\u20ac");
#endif
}

TEST(Codec, FormatStringCutsToTheBuffer) {
  char buf[8];
  EXPECT_EQ(FormatString(buf, sizeof buf, "%d-%s", 42, "abc"), 6);
  EXPECT_STREQ(buf, "42-abc");
  EXPECT_EQ(FormatString(buf, sizeof buf, "%s", "0123456789"), 7);
  EXPECT_STREQ(buf, "0123456");
}

class EchoServer : public IPCServer {
 public:
  int processCommand(const char* command, int, std::string& reply) override {
    CommandMap map;
    ParseCommandString(map, command);
    const std::string cmd = GetCommandValue(map, kCmdKey);
    if (cmd == "STOP") {
      reply = "0";
      return kStopServer;
    }
    if (cmd != "ECHO") return -1;
    reply = MakeCommandPair(kSourceKey, server_name) + MakeCommandPair(kReturnValueKey, "0");
    ++echoed;
    return 0;
  }
  std::atomic<int> echoed{0};
};

TEST(IPCServer, DefaultsAndLogCallback) {
  EchoServer server;
  server.server_name = "TEST";
  EXPECT_EQ(server.retry_count, 200u);
  EXPECT_EQ(server.retry_wait_ms, 30u);
  server.Log("no callback: %d", 1);  // must not fail

  std::vector<std::string> lines;
  server.log_context = &lines;
  server.log_callback = [](void* ctx, const char* msg) {
    static_cast<std::vector<std::string>*>(ctx)->push_back(msg);
  };
  std::string reply;
  IPCServer& base = server;
  if (base.processCommand("CMD=OTHER;", 1024, reply) != 0)
    base.Log(IPCServer::kLogProcessCommandFailed, "CMD=OTHER;");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "processCommand(CMD=OTHER;) is failed!!");
  EXPECT_EQ(base.processCommand("CMD=ECHO;", 1024, reply), 0);
  EXPECT_EQ(reply, "SOURCE=TEST;RETURN_VALUE=0;");
}

// ---- The serving loop ----

// Bounded real-time wait for another thread to get somewhere; never for a time-out of the code.
bool Eventually(const std::function<bool()>& done) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

std::string UniquePipeName(const char* what) {
  static std::atomic<int> counter{0};
  return "\\\\.\\pipe\\CorvaneIpcTest_" + std::to_string(os::ProcessId()) + "_" + what + "_" +
         std::to_string(counter++);
}

// Natively the loop's waits run on a virtual clock, so a test knows exactly when a client's time
// runs out; under Wine they are real.
class ServingTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef _WIN32
    os::SetClock(&clock_);
#endif
    server_.pipe_name = UniquePipeName("Serving");
    server_.server_name = "TEST";
    server_.log_context = this;
    server_.log_callback = [](void* context, const char* message) {
      auto* self = static_cast<ServingTest*>(context);
      std::lock_guard<os::Mutex> lock(self->log_mu_);
      self->log_.push_back(message);
    };
  }
  void TearDown() override {
    server_.StopServing();
    if (serving_.valid()) serving_.wait();
    os::SetClock(nullptr);
  }

  void StartServing() {
    serving_ = std::async(std::launch::async, [this] { return server_.Serve(); });
    ASSERT_TRUE(Eventually(
        [&] { return os::WaitForPipe(server_.pipe_name, 1) != os::PipeStatus::kNotFound; }));
  }
  std::unique_ptr<os::PipeClient> Connect() {
    std::unique_ptr<os::PipeClient> client;
    EXPECT_EQ(os::PipeClient::Open(server_.pipe_name, 20000, client), os::PipeStatus::kOk);
    if (client) client->SetMessageMode();
    return client;
  }
  static void Send(os::PipeClient& client, const std::string& text) {
    size_t written = 0;
    EXPECT_EQ(client.Write(text.data(), text.size(), &written), os::PipeStatus::kOk);
  }
  static std::string Receive(os::PipeClient& client, os::PipeStatus* status = nullptr) {
    char buffer[1024];
    size_t read = 0;
    const os::PipeStatus s = client.Read(buffer, sizeof buffer, &read);
    if (status) *status = s;
    return std::string(buffer, read);
  }
  std::vector<std::string> Log() {
    std::lock_guard<os::Mutex> lock(log_mu_);
    return log_;
  }
  size_t LogCount(const std::string& needle) {
    size_t n = 0;
    for (const std::string& line : Log()) n += line.find(needle) != std::string::npos ? 1 : 0;
    return n;
  }

  os::VirtualClock clock_;
  EchoServer server_;
  std::future<IPCServer::ServeEnd> serving_;
  os::Mutex log_mu_;
  std::vector<std::string> log_;
};

// One client that connects and never writes and one that never reads its reply hold two
// instances; a third client is served at once, and so is a stop, which waits for nobody.
TEST_F(ServingTest, NoClientHoldsThePipeOrTheStop) {
  StartServing();
  auto silent = Connect();
  auto deaf = Connect();
  Send(*deaf, "CMD=ECHO;");
  auto third = Connect();
  Send(*third, "CMD=ECHO;");
  EXPECT_EQ(Receive(*third), "SOURCE=TEST;RETURN_VALUE=0;");

  auto stopper = Connect();
  Send(*stopper, "CMD=STOP;");
  ASSERT_EQ(serving_.get(), IPCServer::ServeEnd::kStopCommand);
#ifndef _WIN32
  EXPECT_EQ(clock_.NowMs(), 0u);  // nobody's time-out was waited for
#endif
  EXPECT_EQ(static_cast<uint32_t>(server_.stop), 1u);
  // The stopping client still gets its answer; the others are cut off.
  EXPECT_EQ(Receive(*stopper), "0");
  os::PipeStatus status = os::PipeStatus::kOk;
  Receive(*silent, &status);
  EXPECT_NE(status, os::PipeStatus::kOk);
  EXPECT_TRUE(Log().empty()) << Log().front();
}

#ifndef _WIN32
// A client is cut off once the time-out passed without its message, or without it taking its
// reply; the log hears of it at most once a second, with the count of those held back.
TEST_F(ServingTest, HoldingClientsAreCutOffAndLoggedOnceASecond) {
  StartServing();
  auto deaf = Connect();
  Send(*deaf, "CMD=ECHO;");
  // Its instance now waits for it to take the reply; then three more wait for a message.
  ASSERT_TRUE(Eventually([&] { return server_.echoed == 1 && clock_.Waiters() == 1; }));
  std::vector<std::unique_ptr<os::PipeClient>> silent;
  for (int i = 0; i < 3; ++i) silent.push_back(Connect());
  ASSERT_TRUE(Eventually([&] { return clock_.Waiters() == 4; }));
  clock_.Advance(IPCServer::kDefaultClientTimeoutMs - 1);
  EXPECT_TRUE(Log().empty());
  clock_.Advance(1);
  // Each is cut off before it is logged.
  ASSERT_TRUE(Eventually([&] { return Log().size() == 2; }));
  EXPECT_EQ(LogCount("a client sent no complete message within 2000 ms"), 1u);
  EXPECT_EQ(LogCount("a client did not take its reply within 2000 ms"), 1u);
  // The reply went with the deaf client's connection.
  silent.push_back(std::move(deaf));
  for (auto& client : silent) {
    os::PipeStatus status = os::PipeStatus::kOk;
    Receive(*client, &status);
    EXPECT_EQ(status, os::PipeStatus::kBrokenPipe);
  }

  // A second later the next one is logged, with those held back.
  auto late = Connect();
  ASSERT_TRUE(Eventually([&] { return clock_.Waiters() >= 1; }));
  clock_.Advance(IPCServer::kDefaultClientTimeoutMs);
  ASSERT_TRUE(Eventually([&] { return LogCount("a client sent no complete message") == 2; }));
  EXPECT_EQ(LogCount("sent no complete message within 2000 ms and was cut off, 2 more since"), 1u)
      << ::testing::PrintToString(Log());
}

// Pipe creation that keeps failing is retried a bounded number of times, each failure logged once.
TEST_F(ServingTest, CreationFailuresAreBoundedAndLoggedOnce) {
  server_.instances = 300;  // more than a pipe may have: every creation fails
  server_.retry_count = 5;
  auto end = std::async(std::launch::async, [this] { return server_.Serve(); });
  while (end.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
    clock_.AdvanceToNextDeadline();
  }
  EXPECT_EQ(end.get(), IPCServer::ServeEnd::kCreateFailed);
  EXPECT_EQ(clock_.NowMs(), 5u * server_.retry_wait_ms);
  ASSERT_EQ(Log().size(), 2u);
  EXPECT_EQ(LogCount("CreateNamedPipe("), 2u);
  EXPECT_EQ(LogCount("failed 5 times: this server does not start"), 1u);
}
#endif

// A program that created the pipe's name first keeps it: the server serves nothing, says so once,
// and no client of the name reaches it.
TEST_F(ServingTest, NameTakenIsRefusedOnce) {
  os::PipeServerOptions options;
  options.name = server_.pipe_name;
  options.max_instances = 10;
  auto squatter = os::PipeServer::Create(options);
  ASSERT_NE(squatter, nullptr);
  EXPECT_EQ(server_.Serve(), IPCServer::ServeEnd::kNameTaken);
  ASSERT_EQ(Log().size(), 1u);
  EXPECT_EQ(Log()[0], "[ERR] " + server_.pipe_name + " is served by another program: this server "
                      "does not start");
}

TEST_F(ServingTest, StopBeforeServingEndsAtOnce) {
  server_.StopServing();
  EXPECT_EQ(server_.Serve(), IPCServer::ServeEnd::kStopped);
  EXPECT_EQ(os::WaitForPipe(server_.pipe_name, 1), os::PipeStatus::kNotFound);
}

TEST(EscapeControlChars, KeepsTextOnItsLine) {
  EXPECT_EQ(EscapeControlChars("STOP\r\n[2026-01-01] forged\x01\x7f\\.\\pipe"),
            "STOP\\r\\n[2026-01-01] forged\\x01\\x7F\\.\\pipe");
  EXPECT_EQ(EscapeControlChars(std::string("a\0b\tc\xe9", 6)), "a\\x00b\\tc\xe9");
}

}  // namespace
