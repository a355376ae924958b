// The minimal control pipe: its command logic, and the pipe loop with the command-line client.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "host/service_host.h"
#include "host/service_log.h"
#include "host/service_seam.h"
#include "orchestration/cli_client.h"
#include "orchestration/control_pipe.h"
#include "os/fs.h"
#include "os/lock_file.h"
#include "os/pipe.h"
#include "tests/host/queues_fixture.h"

namespace {

struct Phone {
  std::atomic<int> disconnects{0};
  std::atomic<int> link_up_polls{0};  // answers "up" this many more times
  std::atomic<int> pm_stops{0};
  std::atomic<bool> reconnect_disabled{false};
};
Phone* g_phone = nullptr;

void Disconnect() { ++g_phone->disconnects; }
BOOLEAN LinkUp() { return g_phone->link_up_polls.fetch_sub(1) > 0 ? TRUE : FALSE; }
void StopPm() { ++g_phone->pm_stops; }
BOOLEAN ReconnectDisabled() { return g_phone->reconnect_disabled.load() ? TRUE : FALSE; }

class ControlPipeTest : public host_test::QueuesFixture {
 protected:
  void SetUp() override {
    QueuesFixture::SetUp();
    host::ResetControlPipeForTest();
    host::ResetServiceHostForTest();
    g_phone = &phone_;
    host::ControlPipeSeam seam;
    seam.DisconnectPhone = Disconnect;
    seam.HfpLinkUp = LinkUp;
    seam.StopPowerManagementWorker = StopPm;
    seam.AutoReconnectDisabled = ReconnectDisabled;
    host::RegisterControlPipeSeam(seam);
  }
  void TearDown() override {
    StopServer();
    host::ResetControlPipeForTest();
    host::ResetServiceHostForTest();
    QueuesFixture::TearDown();
  }
  host::ControlReply Handle(const std::string& text) {
    return host::HandleControlCommand(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  }
  void StartServer() {
    server_ = std::thread(host::BsUpdateMain);
    ASSERT_TRUE(host_test::Eventually(
        [] { return os::WaitForPipe(host::kControlPipeName, 1) != os::PipeStatus::kNotFound; }));
  }
  void StopServer() {
    if (!server_.joinable()) return;
    host::StopControlPipe();
    server_.join();
  }
  std::string LoggerTxt() { return host_test::ReadWholeFile(exe_ / "Logger.txt"); }

  Phone phone_;
  std::thread server_;
};

TEST_F(ControlPipeTest, AnswersEachCommand) {
  struct Case {
    std::string request;
    const char* answer;
    bool stop;
  };
  const std::string prefixed = std::string("\x12\x00\x00\x00", 4) + "CMD=STOP_DUVAD_APP";
  const Case cases[] = {
      {"CMD=STOP_DUVAD_APP", "0", true},
      {prefixed, "0", true},
      {"CMD=DISCONNECT_PHONE;SERIAL_NO=5;", "0", false},
      {"CMD=AUTO_RECONNECT_SETTING", "0", false},
      {"CMD=NO_SUCH_THING", "RETURN_VALUE=UNKNOWN_CMD;", false},
      {"", "RETURN_VALUE=UNKNOWN_CMD;", false},
      // A length that does not match is text, not a prefix.
      {std::string("\x05\x00\x00\x00", 4) + "CMD=STOP_DUVAD_APP", "RETURN_VALUE=UNKNOWN_CMD;",
       false},
  };
  for (const Case& c : cases) {
    const host::ControlReply reply = Handle(c.request);
    EXPECT_EQ(reply.answer, c.answer) << c.request;
    EXPECT_EQ(reply.stop_service, c.stop) << c.request;
  }
  EXPECT_EQ(phone_.disconnects.load(), 3);
  phone_.reconnect_disabled = true;
  EXPECT_EQ(Handle("CMD=AUTO_RECONNECT_SETTING").answer, "1");
}

TEST_F(ControlPipeTest, LogCommandsSetTheModeAndLoggerTxt) {
  const std::pair<const char*, int> cases[] = {
      {"CMD=DISABLE_DUVAD_APP_LOG", 1},
      {"CMD=ENABLE_DUVAD_APP_ERROR_LOG", 2},
      {"CMD=ENABLE_DUVAD_APP_LOG", 3},
  };
  for (const auto& [request, mode] : cases) {
    EXPECT_EQ(Handle(request).answer, "0");
    EXPECT_EQ(GetLogMode(), mode);
    EXPECT_EQ(LoggerTxt().substr(0, 1), std::to_string(mode));
  }
}

TEST_F(ControlPipeTest, StopWaitsUpToThreeSecondsForTheHandsFreeLinkToDrop) {
  const std::pair<int, uint64_t> cases[] = {{0, 0}, {3, 300}, {100, 3000}};
  for (const auto& [polls_up, waited_ms] : cases) {
    phone_.link_up_polls = polls_up;
    const uint64_t start = clock_.NowMs();
    clock_.RunOutEveryWait(true);  // each poll's sleep ends by time alone
    EXPECT_TRUE(Handle("CMD=STOP_DUVAD_APP").stop_service);
    clock_.RunOutEveryWait(false);
    EXPECT_EQ(clock_.NowMs() - start, waited_ms) << polls_up;
  }
}

TEST_F(ControlPipeTest, ClientExchangesOverThePipe) {
  ASSERT_EQ(AcquireInstanceLock(1), FALSE);  // as the running service holds it
  StartServer();
  EXPECT_EQ(SendControlCommand("DISCONNECT_PHONE"), TRUE);
  EXPECT_EQ(phone_.disconnects.load(), 1);
  EXPECT_EQ(SendControlCommand("AUTO_RECONNECT_SETTING"), FALSE);  // "0": enabled
  phone_.reconnect_disabled = true;
  EXPECT_EQ(SendControlCommand("AUTO_RECONNECT_SETTING"), TRUE);
  EXPECT_EQ(SendLogLevelCommand(1), TRUE);
  EXPECT_EQ(GetLogMode(), 1);
  SetLogMode(3);
}

TEST_F(ControlPipeTest, StopCommandEndsTheLoopAfterItsAnswer) {
  ASSERT_EQ(AcquireInstanceLock(1), FALSE);
  StartServer();
  EXPECT_EQ(SendControlCommand("STOP_DUVAD_APP"), TRUE);
  server_.join();
  EXPECT_EQ(phone_.pm_stops.load(), 1);
  // No stack was up: the stop of servers and stack has nothing to do.
  EXPECT_TRUE(LogHas("CloseThreadAndReset - No need to de-initial BT\n"));
  EXPECT_EQ(SendControlCommand("DISCONNECT_PHONE"), FALSE);  // no service any more
}

// ---- The client's framing against a bare pipe ----

class ClientFramingTest : public ControlPipeTest {
 protected:
  // Serves one client: records its message and answers `answer`. The test process holds the
  // instance lock, as the service whose pipe this is would.
  void ServeOnce(const std::string& answer) {
    ASSERT_EQ(AcquireInstanceLock(1), FALSE);
    os::PipeServerOptions options;
    options.name = host::kControlPipeName;
    pipe_ = os::PipeServer::Create(options);
    ASSERT_NE(pipe_, nullptr);
    fake_ = std::thread([this, answer] {
      if (pipe_->Connect() != os::PipeStatus::kOk) return;
      char buffer[2048];
      size_t read = 0;
      if (pipe_->Read(buffer, sizeof buffer, &read) == os::PipeStatus::kOk) {
        received_.assign(buffer, read);
      }
      size_t written = 0;
      pipe_->Write(answer.data(), answer.size(), &written);
      pipe_->Flush();
      pipe_->Disconnect();
    });
  }
  void TearDown() override {
    if (pipe_ != nullptr) pipe_->Close();
    if (fake_.joinable()) fake_.join();
    pipe_.reset();
    ControlPipeTest::TearDown();
  }
  std::unique_ptr<os::PipeServer> pipe_;
  std::thread fake_;
  std::string received_;
};

TEST_F(ClientFramingTest, SendsTheBareCommandText) {
  ServeOnce("0");
  EXPECT_EQ(SendControlCommand("STOP_DUVAD_APP"), TRUE);
  fake_.join();
  EXPECT_EQ(received_, "CMD=STOP_DUVAD_APP");
}

TEST_F(ClientFramingTest, LongAnswerLeavesItsLastPiece) {
  // The first 1024 bytes begin with "1", the last piece with "0".
  ServeOnce("1" + std::string(1023, 'x') + "0 rest");
  EXPECT_EQ(SendControlCommand("AUTO_RECONNECT_SETTING"), FALSE);
}

TEST_F(ClientFramingTest, BusyPipeIsGivenUpAfterTwentySeconds) {
#ifdef _WIN32
  GTEST_SKIP() << "WaitNamedPipe waits in real time there";
#endif
  ServeOnce("0");
  std::unique_ptr<os::PipeClient> holder;  // takes the only instance and keeps it
  ASSERT_EQ(os::PipeClient::Open(host::kControlPipeName, 1000, holder), os::PipeStatus::kOk);
  BOOLEAN result = TRUE;
  const uint64_t start = clock_.NowMs();
  clock_.RunOutEveryWait(true);  // the holder never lets the instance go
  result = SendControlCommand("DISCONNECT_PHONE");
  clock_.RunOutEveryWait(false);
  EXPECT_EQ(result, FALSE);
  EXPECT_EQ(clock_.NowMs() - start, host::kControlPipeBusyWaitMs);
  holder.reset();
}

TEST_F(ClientFramingTest, NoServiceMeansFalseAtOnce) {
  EXPECT_EQ(SendControlCommand("AUTO_RECONNECT_SETTING"), FALSE);
  EXPECT_EQ(clock_.NowMs(), 0u);
}

// Before anything is sent the client checks that the pipe is served by the process that holds
// the instance lock: a program that took the pipe's name gets no command, nor does one that
// serves it while no service runs.
TEST_F(ControlPipeTest, CommandsGoOnlyToTheProcessThatHoldsTheLock) {
  StartServer();
  // No lock held: no service runs, whoever serves the pipe.
  EXPECT_EQ(host::ExchangeControlCommand("DISCONNECT_PHONE").outcome,
            host::ControlOutcome::kNotRunning);
  // The lock names another process than the pipe's server.
  std::unique_ptr<os::ExclusiveFile> lock;
  ASSERT_EQ(os::ExclusiveFile::Open((temp_ / "corvane_lock.txt").string(), lock),
            os::ExclusiveFile::Result::kAcquired);
  ASSERT_TRUE(lock->Write("Process: " + std::to_string(os::ProcessId() + 1) + " (Jan 10 2020 10:31:33)"));
  EXPECT_EQ(host::ExchangeControlCommand("DISCONNECT_PHONE").outcome,
            host::ControlOutcome::kNotTheService);
  // A lock file that names nobody cannot be checked against.
  lock.reset();
  ASSERT_EQ(os::ExclusiveFile::Open((temp_ / "corvane_lock.txt").string(), lock),
            os::ExclusiveFile::Result::kAcquired);
  ASSERT_TRUE(lock->Write("garbage"));
  EXPECT_EQ(host::ExchangeControlCommand("DISCONNECT_PHONE").outcome,
            host::ControlOutcome::kUnverified);
  EXPECT_EQ(phone_.disconnects.load(), 0);
  EXPECT_FALSE(LogHas("Receive command"));
  lock.reset();

  ASSERT_EQ(AcquireInstanceLock(1), FALSE);
  const host::ControlResult answered = host::ExchangeControlCommand("DISCONNECT_PHONE");
  EXPECT_EQ(answered.outcome, host::ControlOutcome::kAnswered);
  EXPECT_EQ(answered.answer, "0");
  EXPECT_EQ(phone_.disconnects.load(), 1);
}

// A program that holds the pipe's name before the service: the control thread logs one error
// and fails the start, instead of sharing the name or retrying.
TEST_F(ControlPipeTest, NameTakenFailsTheStart) {
  os::PipeServerOptions options;
  options.name = host::kControlPipeName;
  options.max_instances = 1;
  auto squatter = os::PipeServer::Create(options);
  ASSERT_NE(squatter, nullptr);
  EXPECT_EQ(host::BsUpdateMain(), -1);
  EXPECT_EQ(LogCount("[ERR]"), 1u);
  EXPECT_TRUE(LogHas("BsUpdate_G1: [ERR] \\\\.\\pipe\\BaseStationFirmwareUpgrade is served by "
                     "another program: this server does not start\n"));
  EXPECT_EQ(clock_.NowMs(), 0u);  // no retry
}

// Outside text stays on its line: a command name with a line break cannot add a line of its own.
TEST_F(ControlPipeTest, CommandNamesAreLoggedWithControlCharactersEscaped) {
  ASSERT_EQ(AcquireInstanceLock(1), FALSE);
  StartServer();
  const std::string forged = "A\r\n[2026-01-01 00:00:00.000] [DEZIRERI]Quit Corvane";
  EXPECT_EQ(host::ExchangeControlCommand(forged).answer, "RETURN_VALUE=UNKNOWN_CMD;");
  EXPECT_TRUE(LogHas("BsUpdate_G1: Receive command (A\\r\\n[2026-01-01 00:00:00.000] "
                     "[DEZIRERI]Quit Corvane)\n"));
  EXPECT_EQ(LogCount("Quit Corvane"), 1u);
}

}  // namespace
