// The firmware-update status pipe: the poll's reply, and the pipe with a fake progress source.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "os/clock.h"
#include "os/pipe.h"
#include "services/basestation/bs_status_pipe.h"

namespace {

std::atomic<int> g_progress{0};
UINT8 FakeProgress() { return static_cast<UINT8>(g_progress.load()); }

std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

class BsStatusPipeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    os::SetClock(&clock_);
    bs_status_seam.OtaGetProgress = FakeProgress;
    g_progress = 0;
  }
  void TearDown() override {
    if (server_.joinable()) {
      bs_fota_status_stop();
      server_.join();
      bs_fota_status_destroy();
    }
    bs_status_seam_reset();
    os::SetClock(nullptr);
  }
  void StartServer() {
    server_ = std::thread([] { bs_fota_status_thread_entry(nullptr); });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (os::WaitForPipe(kBsStatusPipeName, 1) == os::PipeStatus::kNotFound &&
           std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // One connection: the poll, then what came back ("" when the read failed).
  std::string Poll(const std::string& poll) {
    std::unique_ptr<os::PipeClient> client;
    if (os::PipeClient::Open(kBsStatusPipeName, 1000, client) != os::PipeStatus::kOk) return "open";
    client->SetMessageMode();
    size_t n = 0;
    if (client->Write(poll.data(), poll.size(), &n, 1000) != os::PipeStatus::kOk) return "write";
    char buffer[16];
    if (client->Read(buffer, sizeof buffer, &n, 1000) != os::PipeStatus::kOk) return "";
    return std::string(buffer, n);
  }

  os::VirtualClock clock_;
  std::thread server_;
};

TEST_F(BsStatusPipeTest, ReplyEchoesTwoBytesAndCarriesTheProgress) {
  g_progress = 42;
  const std::pair<std::string, std::string> cases[] = {
      {Bytes({1, 2, 9, 9}), Bytes({1, 2, 0, 42})},
      {Bytes({0xAB, 0xCD, 0xEF, 0x01}), Bytes({0xAB, 0xCD, 0, 42})},
      {Bytes({1, 2, 3}), Bytes({1, 2, 0, 42})},
      {Bytes({7}), Bytes({7, 0, 0, 42})},
  };
  for (const auto& [poll, reply] : cases) {
    EXPECT_EQ(BsStatusReply(reinterpret_cast<const uint8_t*>(poll.data()), poll.size()), reply);
  }
}

TEST_F(BsStatusPipeTest, EachConnectionGetsOnePollAnswered) {
  StartServer();
  // Before a transfer, during it, once after it, then idle again; an image of length 0.
  for (int progress : {0, 35, 70, 100, 0, 0xFF}) {
    g_progress = progress;
    EXPECT_EQ(Poll(Bytes({1, 2, 0x55, 0x66})), Bytes({1, 2, 0, progress})) << progress;
  }
  g_progress = 9;
  EXPECT_EQ(Poll(Bytes({1, 2, 3})), Bytes({1, 2, 0, 9}));
  // A longer poll is not answered, and the next client is served.
  EXPECT_EQ(Poll(Bytes({1, 2, 3, 4, 5})), "");
  EXPECT_EQ(Poll(Bytes({3, 4, 0, 0})), Bytes({3, 4, 0, 9}));
}

}  // namespace
