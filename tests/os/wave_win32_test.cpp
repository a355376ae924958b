// The Win32 wave-in, wave-out and multimedia timer on the system's devices (under Wine: ALSA's
// null device, set as the default by the test's environment). The devices run in real time, so
// the test waits for their completions with a generous bound; nothing here steps on time.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "os/mm_timer.h"
#include "os/sync.h"
#include "os/wave_in.h"
#include "os/wave_out.h"

namespace {

// Shared by the wave callbacks and the timer. They are opened with a null context, or take no
// arguments, so the count has to be global.
os::Mutex g_mu;
os::CondVar g_cv;
// Completions in the current phase. The test sets it to zero without the lock, which is sound
// because no device is open and no timer running at those points.
int g_done = 0;

void Done() {
  std::lock_guard<os::Mutex> lock(g_mu);
  ++g_done;
  g_cv.notify_all();
}
void InCallback(os::WaveInMsg msg, os::WaveHeader*, void*) {
  if (msg == os::WaveInMsg::kData) Done();
}
void OutCallback(os::WaveOutMsg msg, os::WaveHeader*, void*) {
  if (msg == os::WaveOutMsg::kDone) Done();
}
// At least n, since a timer keeps ticking while the test wakes up. Completions that came earlier
// count too.
bool AwaitDone(int n) {
  std::unique_lock<os::Mutex> lock(g_mu);
  return g_cv.wait_for(lock, std::chrono::seconds(30), [&] { return g_done >= n; });
}

// A header the device gave back: still prepared, done, no longer queued.
bool GivenBack(const os::WaveHeader& h) {
  const uint32_t flags = h.flags.load();
  // All three bits matter: the device sets done and clears in-queue, but prepared stays until
  // Unprepare().
  return (flags & os::kWaveHdrDone) != 0 && (flags & os::kWaveHdrInQueue) == 0 && (flags & os::kWaveHdrPrepared) != 0;
}

os::WaveFormat Mono16(uint32_t rate) {
  os::WaveFormat f;
  f.channels = 1;
  f.samples_per_sec = rate;
  f.block_align = 2;
  f.avg_bytes_per_sec = 2 * rate;
  return f;
}

TEST(WaveWin32Test, VoiceFormatsOpenRunAndCloseOnTheSystemDevices) {
  for (uint32_t rate : {8000u, 16000u}) {
    SCOPED_TRACE(rate);
    g_done = 0;
    os::WaveInSystem& in_sys = os::GetWaveInSystem();
    ASSERT_GE(in_sys.NumDevs(), 1u);
    ASSERT_EQ(in_sys.QueryFormat(os::kWaveMapper, Mono16(rate)), os::kWaveOk) << in_sys.ErrorText(in_sys.QueryFormat(os::kWaveMapper, Mono16(rate)));
    std::unique_ptr<os::WaveIn> in;
    ASSERT_EQ(in_sys.Open(os::kWaveMapper, Mono16(rate), InCallback, nullptr, &in), os::kWaveOk);
    // Each 192-byte buffer lasts 12 ms at 8000 Hz and 6 ms at 16000 Hz.
    std::vector<uint8_t> in_data(4 * 192, 0xEE);
    os::WaveHeader in_hdrs[4];
    // All buffers are queued before Start(), so recording has somewhere to go from its first
    // sample.
    for (int i = 0; i < 4; ++i) {
      in_hdrs[i].data = in_data.data() + 192 * i;
      in_hdrs[i].length = 192;
      ASSERT_EQ(in->Prepare(&in_hdrs[i]), os::kWaveOk);
      ASSERT_EQ(in->AddBuffer(&in_hdrs[i]), os::kWaveOk);
    }
    ASSERT_EQ(in->Start(), os::kWaveOk);
    EXPECT_TRUE(AwaitDone(4));
    // Checks the byte count and flags but not the samples, which depend on the device.
    for (auto& h : in_hdrs) {
      EXPECT_EQ(h.recorded, 192u);
      EXPECT_TRUE(GivenBack(h));
    }
    EXPECT_EQ(in->Stop(), os::kWaveOk);
    // Reset() gives back whatever is still queued, so that Unprepare() and Close() are not
    // refused.
    EXPECT_EQ(in->Reset(), os::kWaveOk);
    for (auto& h : in_hdrs) EXPECT_EQ(in->Unprepare(&h), os::kWaveOk);
    EXPECT_EQ(in->Close(), os::kWaveOk);

    // Starts the count afresh, so the four recorded buffers cannot pass for played ones.
    g_done = 0;
    std::unique_ptr<os::WaveOut> out;
    ASSERT_EQ(os::GetWaveOutSystem().Open(os::kWaveMapper, Mono16(rate), OutCallback, nullptr, &out), os::kWaveOk);
    std::vector<uint8_t> out_data(2 * 192, 0);
    os::WaveHeader out_hdrs[2];
    for (int i = 0; i < 2; ++i) {
      out_hdrs[i].data = out_data.data() + 192 * i;
      out_hdrs[i].length = 192;
      ASSERT_EQ(out->Prepare(&out_hdrs[i]), os::kWaveOk);
      ASSERT_EQ(out->Write(&out_hdrs[i]), os::kWaveOk);
    }
    EXPECT_TRUE(AwaitDone(2));
    for (auto& h : out_hdrs) EXPECT_TRUE(GivenBack(h));
    EXPECT_EQ(out->Reset(), os::kWaveOk);
    for (auto& h : out_hdrs) EXPECT_EQ(out->Unprepare(&h), os::kWaveOk);
    EXPECT_EQ(out->Close(), os::kWaveOk);
  }
}

TEST(WaveWin32Test, MultimediaTimerTicksAndStops) {
  os::TimerCaps caps;
  ASSERT_TRUE(os::GetTimerCaps(&caps));
  EXPECT_GE(caps.max_period_ms, caps.min_period_ms);
  // Must be matched by EndTimerPeriod() with the same value, as Windows requires for its timer
  // resolution requests.
  ASSERT_TRUE(os::BeginTimerPeriod(caps.min_period_ms));
  g_done = 0;
  os::MultimediaTimer timer;
  ASSERT_NE(timer.Start(9, Done), 0u);
  // Five ticks take about 45 ms; the bound is far longer because a busy system may deliver them
  // late.
  EXPECT_TRUE(AwaitDone(5));
  timer.Stop();
  EXPECT_EQ(timer.id(), 0u);
  os::EndTimerPeriod(caps.min_period_ms);
}

}  // namespace
