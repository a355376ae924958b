// The second-generation pipes on the native stand-in: lines in on the command pipe, answers out on
// the held report pipe, the close line, the release by the power manager's RESET_BSV2_PIPE, and a
// silent client that does not hold the stop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "os/pipe.h"
#include "os/sync.h"
#include "services/basestation/bs_pm.h"
#include "services/basestation/bsv2_lines.h"
#include "services/basestation/bsv2_pipe.h"

namespace {

std::vector<host::Bsv2Command> g_queued;
os::Mutex g_queued_mu;
void Record(const host::Bsv2Command& c) {
  std::lock_guard<os::Mutex> lock(g_queued_mu);
  g_queued.push_back(c);
}

template <typename Pred>
bool Within(Pred done, int seconds = 10) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

std::unique_ptr<os::PipeClient> Open(const char* name) {
  std::unique_ptr<os::PipeClient> c;
  Within([&] { return os::PipeClient::Open(name, 100, c) == os::PipeStatus::kOk; });
  if (c != nullptr) c->SetMessageMode();
  return c;
}

void Send(os::PipeClient& c, const std::string& line) {
  size_t n = 0;
  ASSERT_EQ(c.Write(line.data(), line.size(), &n, 2000), os::PipeStatus::kOk);
}

// The next report line; the status's name when none came.
std::string Next(os::PipeClient& c) {
  char buffer[1024];
  size_t n = 0;
  const os::PipeStatus s = c.Read(buffer, sizeof buffer, &n, 5000);
  return s == os::PipeStatus::kOk ? std::string(buffer, n) : std::string("<") + os::PipeStatusName(s) + ">";
}

class Bsv2PipeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Bsv2PipesResetForTest();
    Bsv2LinesResetForTest();
    bsv2_line_calls.push = Record;
    g_queued.clear();
    recv_ = std::thread([] { Bsv2PipeRecvStart(nullptr); });
    report_ = std::thread([] { Bsv2PipeReportStart(nullptr); });
  }
  void TearDown() override { Stop(); Bsv2LinesResetForTest(); Bsv2PipesResetForTest(); }
  // The service's order: the report pipe first.
  void Stop() {
    if (!report_.joinable()) return;
    Bsv2PipeReportStop();
    report_.join();
    Bsv2PipeRecvStop();
    recv_.join();
  }
  std::thread recv_, report_;
};

TEST_F(Bsv2PipeTest, LinesInAnswersOutOnTheHeldReportPipe) {
  std::unique_ptr<os::PipeClient> report = Open(kBsv2ReportPipeName);
  ASSERT_NE(report, nullptr);
  ASSERT_TRUE(Within([] { return Bsv2ReportClientHeld(); }));
  std::unique_ptr<os::PipeClient> commands = Open(kBsv2CommandPipeName);
  ASSERT_NE(commands, nullptr);
  // Several lines on one connection, each answered or queued in turn.
  Send(*commands, "::LHB::0001 scan");
  Send(*commands, "::LHB::0002 SCAN -T 02");
  Send(*commands, "::LHB::1 SCAN");
  Send(*commands, "::LHB::0003 READ -H 10000");
  EXPECT_EQ(Next(*report), "0001 UNKNOWN_COMMAND");
  EXPECT_EQ(Next(*report), "INVALID_COMMAND");
  EXPECT_EQ(Next(*report), "::LHB::0003 RET:01");
  {
    std::lock_guard<os::Mutex> lock(g_queued_mu);
    ASSERT_EQ(g_queued.size(), 1u);
    EXPECT_EQ(g_queued[0].t2, "0002");
  }
  // The close line ends this connection only; the next client is served.
  Send(*commands, "BSV2_CLOSE_PIPE");
  char buffer[8];
  size_t n = 0;
  EXPECT_NE(commands->Read(buffer, sizeof buffer, &n, 5000), os::PipeStatus::kOk);
  commands = Open(kBsv2CommandPipeName);
  ASSERT_NE(commands, nullptr);
  Send(*commands, "::LHB::0004 SCAN");
  EXPECT_EQ(Next(*report), "0004 NO_SCAN_TIME");
}

TEST_F(Bsv2PipeTest, TheReleaseLetsTheReportClientGoAndLinesWithoutOneAreDropped) {
  std::unique_ptr<os::PipeClient> report = Open(kBsv2ReportPipeName);
  ASSERT_TRUE(Within([] { return Bsv2ReportClientHeld(); }));
  // RESET_BSV2_PIPE through the power manager's processing.
  KovaBSPMResetCalls();
  UINT8 request[BSPM_MSG_LEN] = {2, BSPM_CMD_RESET_BSV2_PIPE};
  EXPECT_EQ(KovaBSPMCmdProcess(request), BSPM_RESULT_OK);
  EXPECT_EQ(Next(*report), "<" + std::string(os::PipeStatusName(os::PipeStatus::kBrokenPipe)) + ">");
  ASSERT_TRUE(Within([] { return !Bsv2ReportClientHeld(); }));
  // No client: the answer is lost, the pipe server goes on.
  std::unique_ptr<os::PipeClient> commands = Open(kBsv2CommandPipeName);
  Send(*commands, "::LHB::0005 scan");
  // Lines are handled in turn: once the next one is queued, the first one's answer is gone.
  Send(*commands, "::LHB::0007 SCAN -T 01");
  ASSERT_TRUE(Within([] {
    std::lock_guard<os::Mutex> lock(g_queued_mu);
    return !g_queued.empty();
  }));
  std::unique_ptr<os::PipeClient> next = Open(kBsv2ReportPipeName);
  ASSERT_TRUE(Within([] { return Bsv2ReportClientHeld(); }));
  Send(*commands, "::LHB::0006 scan");
  EXPECT_EQ(Next(*next), "0006 UNKNOWN_COMMAND");
}

// Clients that connect and never write or read do not hold the stop.
TEST_F(Bsv2PipeTest, SilentClientsDoNotHoldTheStop) {
  std::unique_ptr<os::PipeClient> report = Open(kBsv2ReportPipeName);
  std::unique_ptr<os::PipeClient> commands = Open(kBsv2CommandPipeName);
  ASSERT_TRUE(Within([] { return Bsv2ReportClientHeld(); }));
  std::atomic<bool> stopped{false};
  std::thread stop([&] {
    Stop();
    stopped = true;
  });
  EXPECT_TRUE(Within([&] { return stopped.load(); }, 5));
  // Let a stop that hangs go, so that the test ends.
  commands->Close();
  report->Close();
  stop.join();
  EXPECT_FALSE(Bsv2ReportClientHeld());
}

}  // namespace
