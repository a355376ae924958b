// The hands-free service's three pipes through the native stand-in, on virtual time: the sender
// pipe's one client, the report pipe's one report per connection, and the command pipe's loop
// with the clients it must withstand.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "os/pipe.h"
#include "services/phone/btapp_hs.h"
#include "services/phone/hfp_pipes.h"
#include "services/phone/hfp_server.h"
#include "tests/services/phone/hfp_fakes.h"

namespace {

using hfp_test::stack_calls;

class HfpPipeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hfp_test::SetUpService(clock_);
    hfp_pipes_reset();
    HfpLock lock(hfp_mutex());
    sender_pipe_state = HFP_PIPE_IDLE;
    report_pipe_state = HFP_PIPE_IDLE;
  }
  void TearDown() override {
    hfp_command_stop();
    hfp_sender_stop();
    hfp_report_stop();
    for (std::thread* t : {&command_, &sender_, &report_}) {
      if (t->joinable()) t->join();
    }
    hfp_command_destroy();
    hfp_pipes_reset();
    hfp_test::TearDownService();
  }

  static int State(const int& state) {
    HfpLock lock(hfp_mutex());
    return state;
  }
  static void AwaitState(const int& state, int value) {
    while (State(state) != value) std::this_thread::yield();
  }
  static std::unique_ptr<os::PipeClient> Connect(const char* name) {
    std::unique_ptr<os::PipeClient> client;
    while (os::PipeClient::Open(name, 1000, client) != os::PipeStatus::kOk) std::this_thread::yield();
    client->SetMessageMode();
    return client;
  }
  static std::string Read(os::PipeClient& client, os::PipeStatus* status = nullptr) {
    char buffer[1024];
    size_t n = 0;
    const os::PipeStatus s = client.Read(buffer, sizeof buffer, &n);
    if (status != nullptr) *status = s;
    return s == os::PipeStatus::kOk ? std::string(buffer, n) : std::string("<") + os::PipeStatusName(s) + ">";
  }
  static void Write(os::PipeClient& client, const std::string& text) {
    size_t n = 0;
    ASSERT_EQ(client.Write(text.data(), text.size(), &n), os::PipeStatus::kOk);
  }
  // A client that stays after its last message: the service waits a little for it to go, then
  // lets it go itself. Natively that wait is on the virtual clock; under Wine the pipe's waits are
  // real, and the client goes first.
  void ExpectLetGo(os::PipeClient& client) {
#ifndef _WIN32
    clock_.AwaitWaiters(1);
    clock_.Advance(kHfpClientWriteLimitMs);
    os::PipeStatus status;
    Read(client, &status);
    EXPECT_EQ(status, os::PipeStatus::kBrokenPipe);
#else
    client.Close();
#endif
  }
  // The command pipe's answer to one command on a connection of its own.
  static std::string Ask(const std::string& text) {
    std::unique_ptr<os::PipeClient> client = Connect(kHfpCommandPipe);
    Write(*client, text);
    return Read(*client);
  }

  os::VirtualClock clock_;
  std::thread command_, sender_, report_;
};

TEST_F(HfpPipeTest, TheSenderClientGetsEveryMessageInOrderUntilItIsLetGo) {
  sender_ = std::thread([] { hfp_sender_thread_entry(nullptr); });
  AwaitState(sender_pipe_state, HFP_PIPE_WAITING);
  EXPECT_EQ(sendMessage(kHfpCallStatusActive), 0);  // no client: lost
  std::unique_ptr<os::PipeClient> client = Connect(kHfpSenderPipe);
  AwaitState(sender_pipe_state, HFP_PIPE_CONNECTED);
  sendMessage(kHfpOpenResOk);
  sendMessage("CMD=BT_HFP_INCOMING_CALL_RES;PHONE_NUM=0246;CONTACT_NAME=");
  sendMessage(kHfpOpenResClosed);
  ResetSenderPipe();
  EXPECT_EQ(Read(*client), kHfpOpenResOk);
  EXPECT_EQ(Read(*client), "CMD=BT_HFP_INCOMING_CALL_RES;PHONE_NUM=0246;CONTACT_NAME=");
  EXPECT_EQ(Read(*client), kHfpOpenResClosed);
  ExpectLetGo(*client);
  client.reset();
  // The same pipe serves the next client.
  client = Connect(kHfpSenderPipe);
  AwaitState(sender_pipe_state, HFP_PIPE_CONNECTED);
  sendMessage(kHfpEnableRes);
  EXPECT_EQ(Read(*client), kHfpEnableRes);
}

TEST_F(HfpPipeTest, AReportClientGetsExactlyOneReport) {
  report_ = std::thread([] { hfp_report_thread_entry(nullptr); });
  AwaitState(report_pipe_state, HFP_PIPE_WAITING);
  EXPECT_EQ(reportMessage(kHfpOpenResLost), 0);  // no client: lost
  std::unique_ptr<os::PipeClient> client = Connect(kHfpReportPipe);
  AwaitState(report_pipe_state, HFP_PIPE_CONNECTED);
  EXPECT_GT(reportMessage(kHfpOpenResClosed), 0);
  EXPECT_EQ(reportMessage(kHfpOpenResUnpair), 0);  // one per connection
  EXPECT_EQ(Read(*client), kHfpOpenResClosed);
  client.reset();
  client = Connect(kHfpReportPipe);
  AwaitState(report_pipe_state, HFP_PIPE_CONNECTED);
  ReportPhoneUnpair();
  EXPECT_EQ(Read(*client), kHfpOpenResUnpair);
  ExpectLetGo(*client);
}

TEST_F(HfpPipeTest, TheCommandPipeServesOneCommandPerClientAndWithstandsOddClients) {
  command_ = std::thread([] { hfp_command_thread_entry(nullptr); });
  {
    // Connects and goes without a word: the pipe serves the next client.
    std::unique_ptr<os::PipeClient> silent = Connect(kHfpCommandPipe);
  }
  EXPECT_EQ(Ask("CMD=BT_GET_HFP_CONNECTION_STATUS;"), kHfpConnectionStatusDown);
  {
    // A message without a command keeps the client for its next one.
    std::unique_ptr<os::PipeClient> client = Connect(kHfpCommandPipe);
    Write(*client, "KEY=0246;");
    Write(*client, "CMD=BT_HFP_RESET_REPORT_PIPE;");
    EXPECT_EQ(Read(*client), kHfpResetReportRes);
  }
  {
    // Two commands on one connection: the first is run, the second never.
    std::unique_ptr<os::PipeClient> client = Connect(kHfpCommandPipe);
    Write(*client, "CMD=BT_GET_HFP_CONNECTION_STATUS;");
    Write(*client, "CMD=BT_HFP_DIAL_CALL;KEY=0246;");
    EXPECT_EQ(Read(*client), kHfpConnectionStatusDown);
  }
  // 1500 bytes: the first 1023 are the command, the rest is dropped, not a second command.
  const std::string padding(1500 - 40, 'x');
  const std::string no_answer = std::string("<") + os::PipeStatusName(os::PipeStatus::kBrokenPipe) + ">";
  EXPECT_EQ(Ask("CMD=BT_HFP_DIAL_CALL;KEY=0246;X=" + padding + ";CMD=BT_HFP_ENABLE;"), no_answer);
  EXPECT_EQ(Ask("CMD=BT_GET_HFP_CONNECTION_STATUS;"), kHfpConnectionStatusDown);
  EXPECT_EQ(stack_calls.Take(), std::vector<std::string>{"Command 1 11 0246;"});
}

}  // namespace
