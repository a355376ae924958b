// The native wave-out stand-ins: the null device gives buffers back after their play time on the
// process clock (here a virtual one), honours pause, restart and reset; the WAV-file device
// writes what it is given into a playable file.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "os/clock.h"
#include "os/sync.h"
#include "os/wave_out.h"
#include "tests/support/files.h"

namespace {

// Collects what the device reports, from its thread.
struct Reports {
  // Guards the fields below, which the callback changes while the test may be waiting.
  os::Mutex mu;
  os::CondVar cv;
  std::vector<os::WaveHeader*> done;
  int opens = 0;
  int closes = 0;

  // Wakes the waiter on every message; the condition in AwaitDone() sorts out the ones that do not
  // matter to it.
  static void Callback(os::WaveOutMsg msg, os::WaveHeader* h, void* ctx) {
    auto* self = static_cast<Reports*>(ctx);
    std::lock_guard<os::Mutex> lock(self->mu);
    if (msg == os::WaveOutMsg::kDone) self->done.push_back(h);
    if (msg == os::WaveOutMsg::kOpen) ++self->opens;
    if (msg == os::WaveOutMsg::kClose) ++self->closes;
    self->cv.notify_all();
  }
  // Waits (bounded real time) until `n` buffers have come back.
  bool AwaitDone(size_t n) {
    std::unique_lock<os::Mutex> lock(mu);
    // Tests the count and not the wake-up, so buffers that came back before the call are included.
    // False means the time ran out.
    return cv.wait_for(lock, std::chrono::seconds(20), [&] { return done.size() >= n; });
  }
  size_t Done() {
    std::lock_guard<os::Mutex> lock(mu);
    return done.size();
  }
};

os::WaveFormat Format(uint16_t channels, uint32_t rate) {
  os::WaveFormat f;
  f.channels = channels;
  f.samples_per_sec = rate;
  f.block_align = static_cast<uint16_t>(channels * 2);
  f.avg_bytes_per_sec = f.block_align * rate;
  return f;
}

// The clock is process-wide, so it is installed for the length of one test and removed before
// clock_ goes away.
class NullWaveOutTest : public ::testing::Test {
 protected:
  void SetUp() override { os::SetClock(&clock_); }
  void TearDown() override { os::SetClock(nullptr); }

  os::VirtualClock clock_;
};

TEST_F(NullWaveOutTest, GivesBuffersBackAfterTheirPlayTime) {
  auto sys = os::MakeNullWaveOutSystem();
  ASSERT_EQ(sys->NumDevs(), 1u);
  // Declared before the device so that it outlives it: the device reports into it up to its close.
  Reports r;
  std::unique_ptr<os::WaveOut> dev;
  ASSERT_EQ(sys->Open(os::kWaveMapper, Format(2, 44100), Reports::Callback, &r, &dev), os::kWaveOk);
  EXPECT_EQ(r.opens, 1);

  std::vector<uint8_t> pcm10(1764), pcm100(17640);  // 10 ms and 100 ms at 176,400 bytes/s
  os::WaveHeader a, b;
  a.data = pcm10.data();
  a.length = static_cast<uint32_t>(pcm10.size());
  b.data = pcm100.data();
  b.length = static_cast<uint32_t>(pcm100.size());
  // A header must be prepared before it can be queued; the refusal leaves it usable, as the next
  // steps show.
  EXPECT_EQ(dev->Write(&a), os::kWaveErrUnprepared);
  ASSERT_EQ(dev->Prepare(&a), os::kWaveOk);
  ASSERT_EQ(dev->Prepare(&b), os::kWaveOk);
  ASSERT_EQ(dev->Write(&a), os::kWaveOk);
  ASSERT_EQ(dev->Write(&b), os::kWaveOk);
  // While a buffer is queued or playing the device still refers to its header, so neither the
  // header nor the device can be released.
  EXPECT_EQ(dev->Unprepare(&a), os::kWaveErrStillPlaying);
  EXPECT_EQ(dev->Close(), os::kWaveErrStillPlaying);

  // The device's thread must be waiting on the clock before time moves. Then 9 ms is one short of
  // the first buffer's 10 ms, and the next millisecond completes it.
  clock_.AwaitWaiters(1);
  clock_.Advance(9);
  EXPECT_EQ(r.Done(), 0u);
  clock_.Advance(1);
  ASSERT_TRUE(r.AwaitDone(1));
  // Buffers come back in the order they were written.
  EXPECT_EQ(r.done[0], &a);
  EXPECT_TRUE(a.flags.load() & os::kWaveHdrDone);
  EXPECT_EQ(dev->Unprepare(&a), os::kWaveOk);

  // Paused, time passes without playing; restarted, the buffer plays its whole time.
  clock_.AwaitWaiters(1);
  ASSERT_EQ(dev->Pause(), os::kWaveOk);
  // Five times the buffer's 100 ms, so a device that went on playing through the pause would have
  // given it back.
  clock_.Advance(500);
  EXPECT_EQ(r.Done(), 1u);
  ASSERT_EQ(dev->Restart(), os::kWaveOk);
  clock_.AwaitWaiters(1);
  // The pause came before any of the buffer had played, so the full 100 ms are still due.
  clock_.Advance(100);
  ASSERT_TRUE(r.AwaitDone(2));
  EXPECT_EQ(r.done[1], &b);

  uint32_t volume = 0;
  ASSERT_EQ(dev->SetVolume(0x20002000), os::kWaveOk);
  ASSERT_EQ(dev->GetVolume(&volume), os::kWaveOk);
  EXPECT_EQ(volume, 0x20002000u);
  EXPECT_EQ(dev->Unprepare(&b), os::kWaveOk);
  EXPECT_EQ(dev->Close(), os::kWaveOk);
  // Close() has reported itself by the time it returns, just as the open was reported at the
  // start.
  EXPECT_EQ(r.closes, 1);
}

TEST_F(NullWaveOutTest, ResetGivesEveryQueuedBufferBackBeforeItReturns) {
  auto sys = os::MakeNullWaveOutSystem();
  Reports r;
  std::unique_ptr<os::WaveOut> dev;
  ASSERT_EQ(sys->Open(0, Format(1, 16000), Reports::Callback, &r, &dev), os::kWaveOk);
  // One second of sound at 32000 bytes/s. The clock stands still in this test, so Reset() alone
  // can bring the buffers back.
  std::vector<uint8_t> pcm(32000);
  os::WaveHeader h[3];
  for (auto& x : h) {
    x.data = pcm.data();
    x.length = static_cast<uint32_t>(pcm.size());
    ASSERT_EQ(dev->Prepare(&x), os::kWaveOk);
    ASSERT_EQ(dev->Write(&x), os::kWaveOk);
  }
  ASSERT_EQ(dev->Reset(), os::kWaveOk);
  // Uses Done() and not AwaitDone(), because waiting would hide a Reset() that returns too early.
  ASSERT_EQ(r.Done(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(r.done[i], &h[i]);
    // Masks out the prepared bit and checks the other two together: done is set and in-queue is
    // cleared.
    EXPECT_EQ(h[i].flags.load() & (os::kWaveHdrDone | os::kWaveHdrInQueue), os::kWaveHdrDone);
    EXPECT_EQ(dev->Unprepare(&h[i]), os::kWaveOk);
  }
  EXPECT_EQ(dev->Close(), os::kWaveOk);
}

// Under a virtual clock the device's thread is one that time waits for: while it gives a buffer
// back the clock is not quiet, so time cannot run ahead of the owner's ring of buffers.
TEST_F(NullWaveOutTest, TimeWaitsForTheDeviceToGiveABufferBack) {
  testsupport::TempFolder dir("wave-out-quiet");
  // Its callback holds the device's thread inside the report until the test sets release, which
  // makes the moment of giving back long enough to examine.
  struct Held {
    os::Mutex mu;
    os::CondVar cv;
    bool entered = false;
    bool release = false;
    static void Callback(os::WaveOutMsg msg, os::WaveHeader*, void* ctx) {
      // Open and close reports pass straight through. The open is reported before release can be
      // set, so holding it could hang the test.
      if (msg != os::WaveOutMsg::kDone) return;
      auto* self = static_cast<Held*>(ctx);
      std::unique_lock<os::Mutex> lock(self->mu);
      self->entered = true;
      self->cv.notify_all();
      self->cv.wait(lock, [self] { return self->release; });
    }
  } held;
  for (const bool file : {false, true}) {
    SCOPED_TRACE(file ? "file device" : "null device");
    auto sys = file ? os::MakeWavFileWaveOutSystem(dir.File("out.wav")) : os::MakeNullWaveOutSystem();
    std::unique_ptr<os::WaveOut> dev;
    ASSERT_EQ(sys->Open(os::kWaveMapper, Format(1, 16000), Held::Callback, &held, &dev), os::kWaveOk);
    std::vector<uint8_t> pcm(320);  // 10 ms
    os::WaveHeader h;
    h.data = pcm.data();
    h.length = static_cast<uint32_t>(pcm.size());
    {
      std::lock_guard<os::Mutex> lock(held.mu);
      // Both rounds share this object; a release left true by the first would let the second
      // callback run through without being held.
      held.entered = held.release = false;
    }
    ASSERT_EQ(dev->Prepare(&h), os::kWaveOk);
    ASSERT_EQ(dev->Write(&h), os::kWaveOk);
    // The null device needs its 10 ms of play time to pass on the clock, while the file device
    // gives the buffer back without the clock moving.
    if (!file) {
      clock_.AwaitQuiet();
      clock_.Advance(10);
    }
    {
      std::unique_lock<os::Mutex> lock(held.mu);
      // Once entered is set the device's thread is inside the callback, so the check below cannot
      // run too early.
      ASSERT_TRUE(held.cv.wait_for(lock, std::chrono::seconds(20), [&] { return held.entered; }));
    }
    EXPECT_FALSE(clock_.Quiet());
    {
      std::lock_guard<os::Mutex> lock(held.mu);
      held.release = true;
      held.cv.notify_all();
    }
    // Lets the device finish giving the buffer back before its header is released.
    clock_.AwaitQuiet();
    EXPECT_EQ(dev->Unprepare(&h), os::kWaveOk);
    EXPECT_EQ(dev->Close(), os::kWaveOk);
  }
}

TEST(WaveOutFormatTest, StandInsPlayOnlyPlainPcm) {
  auto sys = os::MakeNullWaveOutSystem();
  // Each format starts out valid and is then spoiled: three channels on a stereo block of 4, a
  // 2-byte block for stereo, a tag other than PCM's 1, and 44100 bytes/s where 176,400 are due.
  os::WaveFormat three = Format(2, 44100);
  three.channels = 3;
  os::WaveFormat misaligned = Format(2, 44100);
  misaligned.block_align = 2;
  os::WaveFormat not_pcm = Format(2, 44100);
  not_pcm.format_tag = 2;
  os::WaveFormat wrong_rate = Format(2, 44100);
  wrong_rate.avg_bytes_per_sec = 44100;
  for (const os::WaveFormat& f : {three, misaligned, not_pcm, wrong_rate}) {
    EXPECT_EQ(sys->QueryFormat(os::kWaveMapper, f), os::kWaveErrBadFormat);
  }
  EXPECT_EQ(sys->QueryFormat(os::kWaveMapper, Format(1, 16000)), os::kWaveOk);
  // There is one device, so 0 is its sole number and 1 is out of range.
  EXPECT_EQ(sys->QueryFormat(1, Format(1, 16000)), os::kWaveErrBadDeviceId);
}

TEST(WavFileWaveOutTest, WritesThePcmIntoAWavFile) {
  testsupport::TempFolder dir("wave-out");
  const std::string path = dir.File("out.wav");
  auto sys = os::MakeWavFileWaveOutSystem(path);
  Reports r;
  std::unique_ptr<os::WaveOut> dev;
  ASSERT_EQ(sys->Open(os::kWaveMapper, Format(1, 16000), Reports::Callback, &r, &dev), os::kWaveOk);
  std::vector<uint8_t> pcm(1000);
  // The values wrap at 256 (86 * 3 = 258 becomes 2), giving a pattern in which lost, shifted or
  // swapped bytes show up.
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<uint8_t>(i * 3);
  os::WaveHeader h[2];
  h[0].data = pcm.data();
  h[0].length = 600;
  // Starts where the first buffer ends, so the file must hold both, in order and without a gap, to
  // match the 1000 bytes.
  h[1].data = pcm.data() + 600;
  h[1].length = 400;
  for (auto& x : h) {
    ASSERT_EQ(dev->Prepare(&x), os::kWaveOk);
    ASSERT_EQ(dev->Write(&x), os::kWaveOk);
  }
  ASSERT_TRUE(r.AwaitDone(2));
  for (auto& x : h) ASSERT_EQ(dev->Unprepare(&x), os::kWaveOk);
  ASSERT_EQ(dev->Close(), os::kWaveOk);

  // Read after Close(), when the device has finished with the file.
  const std::string file = testsupport::ReadFile(path);
  ASSERT_EQ(file.size(), 44u + pcm.size());
  const unsigned char expected_header[44] = {
      'R', 'I', 'F', 'F', 0x0C, 0x04, 0, 0,  // 36 + 1000
      'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0,
      1, 0, 1, 0,                    // PCM, mono
      0x80, 0x3E, 0, 0,              // 16000 Hz
      0x00, 0x7D, 0, 0,              // 32000 bytes/s
      2, 0, 16, 0,                   // block align 2, 16 bits
      'd', 'a', 't', 'a', 0xE8, 0x03, 0, 0};
  // Sizes are little-endian: the data length 0xE8, 0x03 is 0x03E8, or 1000.
  EXPECT_EQ(std::memcmp(file.data(), expected_header, 44), 0);
  EXPECT_EQ(std::memcmp(file.data() + 44, pcm.data(), pcm.size()), 0);
}

}  // namespace
