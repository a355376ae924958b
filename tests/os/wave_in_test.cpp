// The native wave-in stand-ins and the multimedia timer on a virtual clock: the null device fills
// each buffer with silence once its recording time has passed, the WAV-file device with the file's
// samples (silence after them); the timer ticks once per period.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "os/clock.h"
#include "os/fs.h"
#include "os/mm_timer.h"
#include "os/sync.h"
#include "os/wave_in.h"
#include "tests/support/files.h"

namespace {

// Collects the buffers a device returns. The lock lets the test count them while a device thread
// is still reporting.
struct Reports {
  os::Mutex mu;
  std::vector<os::WaveHeader*> data;
  // Static, because Open() takes a plain function and a context pointer; the context is the
  // Reports object, which must outlive the device.
  static void Callback(os::WaveInMsg msg, os::WaveHeader* h, void* ctx) {
    auto* self = static_cast<Reports*>(ctx);
    std::lock_guard<os::Mutex> lock(self->mu);
    if (msg == os::WaveInMsg::kData) self->data.push_back(h);
  }
  size_t Count() {
    std::lock_guard<os::Mutex> lock(mu);
    return data.size();
  }
};

// 16-bit mono is 2 bytes a frame, so 8000 Hz gives 16000 bytes/s and 144 bytes last 9 ms.
os::WaveFormat Mono16(uint32_t rate) {
  os::WaveFormat f;
  f.channels = 1;
  f.samples_per_sec = rate;
  f.block_align = 2;
  f.avg_bytes_per_sec = 2 * rate;
  return f;
}

// Installs the virtual clock before a test opens any device, and takes it out again before the
// clock_ member is destroyed.
class WaveInStandInTest : public ::testing::Test {
 protected:
  void SetUp() override { os::SetClock(&clock_); }
  void TearDown() override { os::SetClock(nullptr); }

  // Records three 144-byte buffers at 8000 Hz (9 ms each); what each holds, and when it came.
  std::vector<std::vector<uint8_t>> Record(os::WaveInSystem& sys, std::vector<uint64_t>* times) {
    // Declared before the device, so it is destroyed after it and the callback's context stays
    // valid throughout.
    Reports reports;
    std::unique_ptr<os::WaveIn> in;
    EXPECT_EQ(sys.Open(os::kWaveMapper, Mono16(8000), Reports::Callback, &reports, &in), os::kWaveOk);
    // Filled with 0xEE, so silence the device wrote can be told from bytes it left alone.
    std::vector<std::vector<uint8_t>> bufs(3, std::vector<uint8_t>(144, 0xEE));
    os::WaveHeader hdrs[3];
    for (int i = 0; i < 3; ++i) {
      hdrs[i].data = bufs[i].data();
      hdrs[i].length = 144;
      EXPECT_EQ(in->Prepare(&hdrs[i]), os::kWaveOk);
      EXPECT_EQ(in->AddBuffer(&hdrs[i]), os::kWaveOk);
    }
    // Nothing is recorded before the start.
    clock_.Advance(20);
    // Waits for the threads on the clock to settle before counting; a late report would otherwise
    // slip past the check.
    clock_.AwaitQuiet();
    EXPECT_EQ(reports.Count(), 0u);
    EXPECT_EQ(in->Start(), os::kWaveOk);
    clock_.AwaitQuiet();
    const uint64_t start = clock_.NowMs();
    // Steps 8 ms and then 1 ms to pin each completion to its exact millisecond: the first buffer
    // must be absent at 8 and present at 9, the second absent at 17 and present at 18.
    for (size_t n = 1; n <= 3; ++n) {
      clock_.Advance(8);
      clock_.AwaitQuiet();
      EXPECT_EQ(reports.Count(), n - 1) << "early at buffer " << n;
      clock_.Advance(1);
      clock_.AwaitQuiet();
      EXPECT_EQ(reports.Count(), n);
      times->push_back(clock_.NowMs() - start);
    }
    for (auto& h : hdrs) {
      EXPECT_EQ(h.recorded, 144u);
      EXPECT_EQ(in->Unprepare(&h), os::kWaveOk);
    }
    EXPECT_EQ(in->Close(), os::kWaveOk);
    // Handed out after Close(), when the device no longer holds pointers into these vectors.
    return bufs;
  }

  os::VirtualClock clock_;
  testsupport::TempFolder dir_{"wave-in"};
};

TEST_F(WaveInStandInTest, NullDeviceRecordsSilenceAtTheRealRate) {
  auto sys = os::MakeNullWaveInSystem();
  std::vector<uint64_t> times;
  const auto bufs = Record(*sys, &times);
  // 144 bytes at 16000 bytes/s is 9 ms a buffer, counted from Start() and not from the 20 ms spent
  // before it.
  EXPECT_EQ(times, (std::vector<uint64_t>{9, 18, 27}));
  for (const auto& b : bufs) EXPECT_EQ(b, std::vector<uint8_t>(144, 0));
}

TEST_F(WaveInStandInTest, FileDeviceRecordsTheFilesSamplesThenSilence) {
  // 8000 Hz, 16-bit mono, 200 bytes of samples.
  const unsigned char header[44] = {'R', 'I', 'F', 'F', 0x24, 0x01, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                                    0x10, 0, 0, 0, 0x01, 0, 0x01, 0, 0x40, 0x1f, 0, 0, 0x80, 0x3e, 0, 0,
                                    0x02, 0, 0x10, 0, 'd', 'a', 't', 'a', 0xc8, 0, 0, 0};
  // The size is passed because the header contains zero bytes.
  std::string wav(reinterpret_cast<const char*>(header), sizeof header);
  wav += std::string(200, '\x11');
  const std::string path = dir_.File("in.wav");
  ASSERT_TRUE(os::WriteFileToDisk(path, wav.data(), wav.size()));
  auto sys = os::MakeWavFileWaveInSystem(path);
  std::vector<uint64_t> times;
  const auto bufs = Record(*sys, &times);
  EXPECT_EQ(bufs[0], std::vector<uint8_t>(144, 0x11));
  // The 200 sample bytes fill the first buffer with 144 and leave 56 for the second; the rest of
  // it, and the whole third buffer, must be zeros and not the 0xEE fill.
  std::vector<uint8_t> second(144, 0);
  std::fill(second.begin(), second.begin() + 56, 0x11);
  EXPECT_EQ(bufs[1], second);
  EXPECT_EQ(bufs[2], std::vector<uint8_t>(144, 0));
}

TEST_F(WaveInStandInTest, ResetGivesEveryBufferBackAndCloseThenSucceeds) {
  auto sys = os::MakeNullWaveInSystem();
  Reports reports;
  std::unique_ptr<os::WaveIn> in;
  ASSERT_EQ(sys->Open(os::kWaveMapper, Mono16(16000), Reports::Callback, &reports, &in), os::kWaveOk);
  std::vector<uint8_t> buf(2 * 192);
  os::WaveHeader hdrs[2];
  for (int i = 0; i < 2; ++i) {
    hdrs[i].data = buf.data() + 192 * i;
    hdrs[i].length = 192;
    in->Prepare(&hdrs[i]);
    in->AddBuffer(&hdrs[i]);
  }
  in->Start();
  // Two buffers are still queued, so Close() refuses. The clock has not moved since Start(), so
  // neither 6 ms buffer can have finished by itself.
  EXPECT_EQ(in->Close(), os::kWaveErrStillPlaying);
  EXPECT_EQ(in->Reset(), os::kWaveOk);
  // Counted straight after Reset(), without waiting: the reports must have arrived by the time it
  // returns.
  EXPECT_EQ(reports.Count(), 2u);
  // Given back with nothing recorded, as no time passed.
  EXPECT_EQ(hdrs[0].recorded, 0u);
  EXPECT_EQ(in->Close(), os::kWaveOk);
  EXPECT_EQ(sys->QueryFormat(os::kWaveMapper, Mono16(16000)), os::kWaveOk);
  os::WaveFormat bad = Mono16(8000);
  // 16-bit mono needs a block of 2 bytes, so 3 contradicts the other fields.
  bad.block_align = 3;
  EXPECT_EQ(sys->QueryFormat(os::kWaveMapper, bad), os::kWaveErrBadFormat);
}

// Natively the multimedia timer runs on the process clock (on Windows it is the system's, tested in
// wave_win32_test.cpp).
#ifndef _WIN32
TEST_F(WaveInStandInTest, MultimediaTimerTicksOncePerPeriodOnTheProcessClock) {
  os::TimerCaps caps;
  ASSERT_TRUE(os::GetTimerCaps(&caps));
  EXPECT_EQ(caps.min_period_ms, 1u);
  std::atomic<int> ticks{0};
  os::MultimediaTimer timer;
  // An id of 0 means no timer is running, both before Start() and after Stop().
  EXPECT_EQ(timer.id(), 0u);
  ASSERT_NE(timer.Start(6, [&] { ++ticks; }), 0u);
  clock_.AwaitQuiet();
  // With a 6 ms period, 5 ms must add no tick and the sixth exactly one, so the ticks fall at 6,
  // 12, 18, 24 and 30 ms.
  for (int i = 1; i <= 5; ++i) {
    clock_.Advance(5);
    clock_.AwaitQuiet();
    EXPECT_EQ(ticks.load(), i - 1);
    clock_.Advance(1);
    clock_.AwaitQuiet();
    EXPECT_EQ(ticks.load(), i);
  }
  timer.Stop();
  EXPECT_EQ(timer.id(), 0u);
  // Ten more periods pass, and the count must stay at 5.
  clock_.Advance(60);
  EXPECT_EQ(ticks.load(), 5);
}
#endif

}  // namespace
