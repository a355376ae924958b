// The upgrade on its own: the CRC against zlib, the state machine against a station played at the
// link's calls (virtual time), the progress readings, the image checks.
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "os/sync.h"
#include "services/ota/ota_crc.h"
#include "services/ota/ota_gattc.h"
#include "services/ota/ota_upgrade.h"
#include "tests/host/queues_fixture.h"

namespace {

using Bytes = std::vector<UINT8>;

TEST(OtaCrcTest, MatchesZlibOnRandomBuffersFoldedInChunks) {
  std::mt19937 draw(79);
  for (size_t len : {0u, 1u, 19u, 20u, 45u, 1000u, 65536u}) {
    Bytes data(len);
    for (UINT8& b : data) b = static_cast<UINT8>(draw());
    const uLong expected = crc32(crc32(0L, Z_NULL, 0), data.data(), static_cast<uInt>(len));
    EXPECT_EQ(OtaCrc32(data.data(), len), expected) << len;
    UINT32 reg = OTA_CRC_INIT;
    for (size_t at = 0; at < len; at += OTA_CHUNK_LEN) {
      reg = OtaCrc32Update(reg, data.data() + at, std::min<size_t>(OTA_CHUNK_LEN, len - at));
    }
    EXPECT_EQ(OtaCrc32Final(reg), expected) << len;
  }
}

// The station: answers each control-point command with the notifications its script names.
struct Station {
  os::Mutex mu;
  std::map<UINT8, std::vector<Bytes>> answers;  // by command byte; default: one status 0
  std::vector<Bytes> commands;
  std::vector<UINT16> descriptors;
  std::vector<size_t> chunks;
  Bytes received;
  std::vector<int> progress;  // OtaGetProgress() at each chunk's write
  int fail_data_at = -1;      // the chunk whose write is not confirmed
  int close_at = -1;          // the chunk before which the link closes
  int export_close_at = -1;   // the chunk during whose write OtaUpgrade_Close is called
  int export_close_on = -1;   // the command during whose write OtaUpgrade_Close is called
  std::vector<uint64_t> command_ms;
};
Station* g_station = nullptr;
BD_ADDR kTarget = {0x00, 0x1B, 0xDC, 0x07, 0x79, 0x01};

bool SetDescriptor(const BD_ADDR, UINT16 value) {
  std::lock_guard<os::Mutex> lock(g_station->mu);
  g_station->descriptors.push_back(value);
  return true;
}
bool WriteControlPoint(const BD_ADDR, const UINT8* p, UINT16 len) {
  std::vector<Bytes> notes = {{0}};
  {
    std::lock_guard<os::Mutex> lock(g_station->mu);
    g_station->commands.emplace_back(p, p + len);
    g_station->command_ms.push_back(os::GetClock().NowMs());
    if (p[0] == g_station->export_close_on) EXPECT_EQ(OtaUpgrade_Close(), 0);
    const auto it = g_station->answers.find(p[0]);
    if (it != g_station->answers.end()) notes = it->second;
  }
  for (const Bytes& n : notes) Control_point_notify_Cb(static_cast<UINT16>(n.size()), n.data());
  return true;
}
bool WriteData(const BD_ADDR addr, const UINT8* p, UINT16 len) {
  int index;
  {
    std::lock_guard<os::Mutex> lock(g_station->mu);
    index = static_cast<int>(g_station->chunks.size());
    g_station->progress.push_back(OtaGetProgress());
    if (index == g_station->close_at) {
      g_station->chunks.push_back(0);
    }
    if (index == g_station->export_close_at) EXPECT_EQ(OtaUpgrade_Close(), 0);
  }
  if (index == g_station->close_at) {
    FotaGattCloseCb(addr);
    return false;
  }
  std::lock_guard<os::Mutex> lock(g_station->mu);
  if (index == g_station->fail_data_at) return false;
  g_station->chunks.push_back(len);
  g_station->received.insert(g_station->received.end(), p, p + len);
  return true;
}
bool NoHf() { return false; }
void NoHfClose() {}
std::atomic<int> g_removed{0};
void Remove(const BD_ADDR) { ++g_removed; }

std::atomic<int> g_done_calls{0};
std::atomic<int> g_done_value{-1};
std::atomic<uint64_t> g_done_ms{0};
std::atomic<bool> g_close_in_done{false};
void Done(int success) {
  ++g_done_calls;
  g_done_value = success;
  g_done_ms = os::GetClock().NowMs();
  if (g_close_in_done) EXPECT_EQ(OtaUpgrade_Close(), 0);
}

Bytes Le32(UINT8 command, UINT32 v) {
  return {command, static_cast<UINT8>(v), static_cast<UINT8>(v >> 8), static_cast<UINT8>(v >> 16),
          static_cast<UINT8>(v >> 24)};
}

class OtaUpgradeTest : public host_test::QueuesFixture {
 protected:
  void SetUp() override {
    QueuesFixture::SetUp();
    OtaReset();
    btapp_vrbs_fota_reset();
    station_ = std::make_unique<Station>();
    g_station = station_.get();
    ota_link_calls = {SetDescriptor, WriteControlPoint, WriteData, NoHf, NoHfClose, Remove};
    g_removed = 0;
    g_done_calls = 0;
    g_done_value = -1;
    g_close_in_done = false;
    OtaSetTarget(kTarget);
  }
  void TearDown() override {
    ota_link_reset_calls();
    OtaReset();
    QueuesFixture::TearDown();
  }

  std::string Image(size_t len) {
    image_.resize(len);
    std::mt19937 draw(static_cast<unsigned>(len));
    for (UINT8& b : image_) b = static_cast<UINT8>(draw());
    const std::filesystem::path path = exe_ / "fw-123.bin";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image_.data()), len);
    return path.string();
  }

  // Initialize + StartTransfer (+ Close) on a thread of its own while virtual time moves; the
  // result of StartTransfer. `returned_ms_` is when StartTransfer returned.
  long Run(unsigned long kind, size_t len, bool close = true) {
    std::string path = Image(len);
    EXPECT_EQ(OtaUpgrade_Initialize(kind, path.data()), 0);
    return Transfer(close);
  }
  long Transfer(bool close) {
    std::atomic<bool> finished{false};
    long rc = -1;
    std::thread run([&] {
      rc = OtaUpgrade_StartTransfer(Done);
      returned_ms_ = os::GetClock().NowMs();
      if (close) OtaUpgrade_Close();
      finished = true;
    });
    while (!finished) {
      clock_.AwaitQuiet();
      if (!clock_.StepWhenQuiet()) std::this_thread::yield();
    }
    run.join();
    return rc;
  }

  std::unique_ptr<Station> station_;
  Bytes image_;
  uint64_t returned_ms_ = 0;
};

TEST_F(OtaUpgradeTest, AnMcuImageGoesInChunksAndIsVerifiedThenFinished) {
  ASSERT_EQ(Run(OTA_KIND_MCU, 45), 0);
  const UINT32 crc = OtaCrc32(image_.data(), image_.size());
  EXPECT_EQ(station_->descriptors, std::vector<UINT16>{0x0003});
  EXPECT_EQ(station_->commands, (std::vector<Bytes>{{0x00}, Le32(0x02, 45), Le32(0x03, crc), {0x04}}));
  EXPECT_EQ(station_->chunks, (std::vector<size_t>{20, 20, 5}));
  EXPECT_EQ(station_->received, image_);
  EXPECT_EQ(g_done_calls, 1);
  EXPECT_EQ(g_done_value, 1);
}

TEST_F(OtaUpgradeTest, ABleImageIsPreparedWithOneAndNeverFinished) {
  ASSERT_EQ(Run(OTA_KIND_BLE, 41), 0);
  const UINT32 crc = OtaCrc32(image_.data(), image_.size());
  EXPECT_EQ(station_->commands, (std::vector<Bytes>{{0x01}, Le32(0x02, 41), Le32(0x03, crc)}));
  EXPECT_EQ(g_done_value, 1);
}

// (command answered, its notifications) -> the commands written and the outcome.
TEST_F(OtaUpgradeTest, StatusesAndSilencesEndTheTransferAsTheyShould) {
  struct Row {
    const char* name;
    std::map<UINT8, std::vector<Bytes>> answers;
    std::vector<UINT8> commands;
    int done;
  };
  const Row rows[] = {
      {"verify refused", {{0x03, {{0x01}}}}, {0x00, 0x02, 0x03}, 0},
      {"finish refused", {{0x04, {{0x05}}}}, {0x00, 0x02, 0x03, 0x04}, 0},
      {"prepare refused", {{0x00, {{0x01}}}}, {0x00}, 0},
      {"download refused", {{0x02, {{0x09}}}}, {0x00, 0x02}, 0},
      {"two-byte note changes nothing", {{0x00, {{0x00, 0x07}, {0x00}}}}, {0x00, 0x02, 0x03, 0x04}, 1},
      {"download unanswered", {{0x02, {}}}, {0x00, 0x02}, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TearDown();
    SetUp();
    station_->answers = row.answers;
    ASSERT_EQ(Run(OTA_KIND_MCU, 45), 0);
    std::vector<UINT8> firsts;
    for (const Bytes& c : station_->commands) firsts.push_back(c[0]);
    EXPECT_EQ(firsts, row.commands);
    EXPECT_EQ(g_done_value, row.done);
    if (std::string(row.name) == "download unanswered") {
      EXPECT_EQ(g_done_ms - station_->command_ms[1], OTA_CMD_WAIT_MS);
      EXPECT_TRUE(station_->chunks.empty());
    }
  }
}

TEST_F(OtaUpgradeTest, ALostChunkOrAClosedLinkAbortsTheDataPhaseAtOnce) {
  station_->fail_data_at = 1;
  ASSERT_EQ(Run(OTA_KIND_MCU, 45), 0);
  EXPECT_EQ(station_->commands.back(), Bytes{WS_UPGRADE_CMD_ABORT});
  EXPECT_EQ(station_->chunks, std::vector<size_t>{20});
  EXPECT_EQ(g_done_value, 0);

  TearDown();
  SetUp();
  station_->close_at = 2;
  ASSERT_EQ(Run(OTA_KIND_MCU, 45), 0);
  EXPECT_EQ(g_done_value, 0);
  // The close ends the waits at once: ABORT is written but not waited for.
  EXPECT_LT(g_done_ms - station_->command_ms.back(), 1000u);
}

// OtaUpgrade_Close while a transfer runs (from the caller's side, or from the done callback):
// nothing more but ABORT goes to the station, every wait ends at once, done(0) unless the image
// was already verified, StartTransfer returns without the pause, and the image is freed.
TEST_F(OtaUpgradeTest, CloseDuringATransferStopsIt) {
  struct Row {
    const char* name;
    int close_at_chunk;
    int close_on_command;
    bool close_in_done;
    std::map<UINT8, std::vector<Bytes>> answers;
    std::vector<UINT8> commands;
    size_t chunks;
    int done;
  };
  const Row rows[] = {
      {"in the data phase", 1, -1, false, {}, {0x00, 0x02, 0x07}, 2, 0},
      {"waiting for an unanswered download", -1, 0x02, false, {{0x02, {}}}, {0x00, 0x02}, 0, 0},
      {"on the verify", -1, 0x03, false, {}, {0x00, 0x02, 0x03}, 3, 0},
      {"from the done callback", -1, -1, true, {}, {0x00, 0x02, 0x03, 0x04}, 3, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TearDown();
    SetUp();
    station_->answers = row.answers;
    station_->export_close_at = row.close_at_chunk;
    station_->export_close_on = row.close_on_command;
    g_close_in_done = row.close_in_done;
    ASSERT_EQ(Run(OTA_KIND_MCU, 45, false), 0);
    std::vector<UINT8> firsts;
    for (const Bytes& c : station_->commands) firsts.push_back(c[0]);
    EXPECT_EQ(firsts, row.commands);
    EXPECT_EQ(station_->chunks.size(), row.chunks);
    EXPECT_EQ(g_done_calls, 1);
    EXPECT_EQ(g_done_value, row.done);
    EXPECT_LT(g_done_ms - station_->command_ms.back(), 1000u);
    EXPECT_LT(returned_ms_ - g_done_ms, OTA_DONE_PAUSE_MS);  // no pause after the end
    // The transfer freed the image: nothing to start, and a new image is taken.
    EXPECT_EQ(Transfer(false), 1);
    std::string path = Image(45);
    EXPECT_EQ(OtaUpgrade_Initialize(OTA_KIND_MCU, path.data()), 0);
    EXPECT_EQ(OtaUpgrade_Close(), 0);
  }
}

TEST_F(OtaUpgradeTest, ProgressRisesToSeventyAndReadsOneHundredOnceAfterTheEnd) {
  EXPECT_EQ(OtaGetProgress(), 0);
  // A row that uses the adapter before any image went: busy with no image length reads 0xFF;
  // given back, 100 once.
  OtaSetBusy(TRUE);
  EXPECT_EQ(OtaGetProgress(), 0xFF);
  EXPECT_FALSE(OtaBeginTransfer());
  OtaSetBusy(FALSE);
  EXPECT_EQ(OtaGetProgress(), 100);
  EXPECT_EQ(OtaGetProgress(), 0);
  ASSERT_TRUE(OtaBeginTransfer());
  EXPECT_FALSE(OtaBeginTransfer());
  EXPECT_EQ(OtaGetProgress(), 0);  // claimed, the image still being checked: nothing sent yet
  OtaExpectImage(1000);
  EXPECT_EQ(OtaGetProgress(), 0);  // the station is being prepared
  ASSERT_EQ(Run(OTA_KIND_MCU, 1000), 0);
  ASSERT_EQ(station_->progress.size(), 50u);
  EXPECT_EQ(station_->progress[0], 0);
  EXPECT_EQ(station_->progress[25], 35);  // 500 of 1000 bytes
  EXPECT_EQ(station_->progress[49], 68);
  EXPECT_EQ(OtaGetProgress(), 70);
  OtaEndTransfer();
  EXPECT_EQ(OtaGetProgress(), 100);
  EXPECT_EQ(OtaGetProgress(), 0);
}

TEST_F(OtaUpgradeTest, OnlyARegularFileWithinTheLimitIsAnImage) {
  std::filesystem::create_directories(exe_ / "folder.bin");
  const std::filesystem::path big = exe_ / "big.bin";
  std::ofstream(big, std::ios::binary) << std::string(2 * 1024 * 1024, 'x');
  const std::filesystem::path empty = exe_ / "empty.bin";
  std::ofstream(empty, std::ios::binary).flush();
  for (const std::filesystem::path& p : {exe_ / "folder.bin", exe_ / "missing.bin", big, empty}) {
    std::string path = p.string();
    EXPECT_EQ(OtaUpgrade_Initialize(OTA_KIND_MCU, path.data()), 1) << path;
  }
  EXPECT_EQ(OtaUpgrade_StartTransfer(Done), 1);  // nothing loaded
  std::string ok = Image(1024 * 1024);
  EXPECT_EQ(OtaUpgrade_Initialize(OTA_KIND_MCU, ok.data()), 0);
  EXPECT_EQ(OtaUpgrade_Initialize(7, ok.data()), 1);
  OtaUpgrade_Close();
  EXPECT_FALSE(LogHas(exe_.string()));  // file names only, never their folders
  EXPECT_TRUE(LogHas("FOTA_G1: [ERR]"));
}

}  // namespace
