// The SCO codec's fixture: GKI with a recording application task (the MMI messages the codec
// posts), a recording wave-out and wave-in, virtual time, and the codec's folder in a scratch
// folder.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/btui_app.h"
#include "app/dm/btui_dm_mmi.h"
#include "gki/gki.h"
#include "host/btui_cfg.h"
#include "os/clock.h"
#include "os/sync.h"
#include "os/wave_in.h"
#include "services/phone/btui_sco_codec.h"
#include "stack/btu/btu.h"
#include "tests/codec/ucodec/fake_wave_out.h"
#include "tests/support/files.h"

namespace sco_test {

// Declared ahead because the system below keeps a pointer to its device, while the device's
// members use the system's fields and need that class complete.
class FakeWaveIn;

// Keeps every added buffer until the test fills it (Complete).
class FakeWaveInSystem : public os::WaveInSystem {
 public:
  uint32_t NumDevs() override { return 1; }
  uint32_t GetDevCaps(uint32_t, os::WaveInCaps* caps) override {
    caps->name = "Fake in";
    return os::kWaveOk;
  }
  // Answers with query_result, so a test can have the format refused by changing that field.
  uint32_t QueryFormat(uint32_t, const os::WaveFormat&) override { return query_result; }
  uint32_t Open(uint32_t, const os::WaveFormat& f, os::WaveInCallback cb, void* ctx,
                std::unique_ptr<os::WaveIn>* out) override;
  std::string ErrorText(uint32_t r) override { return "fake error " + std::to_string(r); }

  // Fills the `n` oldest queued buffers with the values first_value, first_value + 1, ... (one
  // value per buffer) and gives them back from another thread; returns once it has.
  void Complete(size_t n, uint8_t first_value);
  size_t Queued();

  // A device stuck in the driver: while `stuck` is set, Unprepare does not return (it waits on the
  // process clock, so virtual time goes on). `inside` tells that a call is stuck there.
  void Stick() {
    std::lock_guard<os::Mutex> lock(stuck_mu);
    stuck = true;
  }
  void Unstick() {
    std::lock_guard<os::Mutex> lock(stuck_mu);
    stuck = false;
    // The waiter sleeps on the process clock, so it is woken through the clock as well, with the
    // flag already changed under the same lock.
    os::GetClock().Wake(stuck_cv);
  }
  bool Inside() {
    std::lock_guard<os::Mutex> lock(stuck_mu);
    return inside;
  }
  // Guards stuck and inside, which the test and the thread in Unprepare both touch; closes is
  // atomic because it is read without this lock.
  os::Mutex stuck_mu;
  os::CondVar stuck_cv;
  bool stuck = false;
  bool inside = false;
  std::atomic<int> closes{0};

  uint32_t query_result = os::kWaveOk;
  uint32_t opened_rate = 0;
  uint32_t buffer_length = 0;  // of the last buffer added
  // Not owned: Open hands the device to its caller, and the device's destructor clears this
  // pointer if it still refers to that device.
  FakeWaveIn* device = nullptr;
};

class FakeWaveIn : public os::WaveIn {
 public:
  FakeWaveIn(FakeWaveInSystem* sys, os::WaveInCallback cb, void* ctx) : sys_(sys), cb_(cb), ctx_(ctx) {}
  ~FakeWaveIn() override {
    if (sys_->device == this) sys_->device = nullptr;
  }
  uint32_t Prepare(os::WaveHeader* h) override {
    h->flags.fetch_or(os::kWaveHdrPrepared);
    return os::kWaveOk;
  }
  // Publishes inside before waiting so that a test can see the call hang; when stuck is false the
  // wait ends at once. A buffer still queued keeps its prepared flag and is refused.
  uint32_t Unprepare(os::WaveHeader* h) override {
    {
      std::unique_lock<os::Mutex> lock(sys_->stuck_mu);
      sys_->inside = sys_->stuck;
      os::GetClock().Wait(lock, sys_->stuck_cv, [this] { return !sys_->stuck; });
      sys_->inside = false;
    }
    if (h->flags.load() & os::kWaveHdrInQueue) return os::kWaveErrStillPlaying;
    h->flags.fetch_and(~os::kWaveHdrPrepared);
    return os::kWaveOk;
  }
  uint32_t AddBuffer(os::WaveHeader* h) override {
    std::lock_guard<os::Mutex> lock(mu_);
    h->flags.store((h->flags.load() | os::kWaveHdrInQueue) & ~os::kWaveHdrDone);
    // Buffers leave from the front, so they come back in the order they were added.
    held_.push_back(h);
    sys_->buffer_length = h->length;
    return os::kWaveOk;
  }
  uint32_t Start() override { return os::kWaveOk; }
  uint32_t Stop() override { return os::kWaveOk; }
  // Gives back what is held with a recorded length of 0, which tells these buffers from filled
  // ones.
  uint32_t Reset() override {
    Give(Held(), 0, false);
    return os::kWaveOk;
  }
  // Refuses while buffers are held, so a Reset has to come first; closes counts successful calls
  // only.
  uint32_t Close() override {
    if (Held() != 0) return os::kWaveErrStillPlaying;
    ++sys_->closes;
    return os::kWaveOk;
  }

  // Takes the buffers out under mu_ but runs the callbacks after releasing it, so a buffer can be
  // added again meanwhile. The join means that the callbacks have returned when Give does; a
  // caller holding a lock they need would deadlock.
  void Give(size_t n, uint8_t first_value, bool fill) {
    std::vector<os::WaveHeader*> back;
    {
      std::lock_guard<os::Mutex> lock(mu_);
      while (n-- > 0 && !held_.empty()) {
        back.push_back(held_.front());
        held_.pop_front();
      }
    }
    std::thread([&] {
      uint8_t v = first_value;
      for (os::WaveHeader* h : back) {
        if (fill) std::memset(h->data, v++, h->length);
        h->recorded = fill ? h->length : 0;
        // Samples and recorded length are written before this release store, so a thread that sees
        // the done flag with an acquire load sees them too.
        h->flags.store((h->flags.load() & ~os::kWaveHdrInQueue) | os::kWaveHdrDone, std::memory_order_release);
        cb_(os::WaveInMsg::kData, h, ctx_);
      }
    }).join();
  }
  size_t Held() {
    std::lock_guard<os::Mutex> lock(mu_);
    return held_.size();
  }

 private:
  FakeWaveInSystem* sys_;
  os::WaveInCallback cb_;
  void* ctx_;
  os::Mutex mu_;
  std::deque<os::WaveHeader*> held_;
};

// Defined down here because make_unique needs the complete FakeWaveIn. The raw pointer is saved
// before ownership moves to the caller.
inline uint32_t FakeWaveInSystem::Open(uint32_t, const os::WaveFormat& f, os::WaveInCallback cb, void* ctx,
                                       std::unique_ptr<os::WaveIn>* out) {
  opened_rate = f.samples_per_sec;
  auto dev = std::make_unique<FakeWaveIn>(this, cb, ctx);
  device = dev.get();
  *out = std::move(dev);
  return os::kWaveOk;
}
inline void FakeWaveInSystem::Complete(size_t n, uint8_t first_value) {
  if (device != nullptr) device->Give(n, first_value, true);
}
inline size_t FakeWaveInSystem::Queued() { return device != nullptr ? device->Held() : 0; }

#ifndef _WIN32
// ffprobe's "codec,rate,channels" of a file's first stream ("ffprobe missing" when it cannot run).
inline std::string Ffprobe(const std::string& path) {
  const std::string cmd = "ffprobe -v error -show_entries stream=codec_name,sample_rate,channels -of csv=p=0 '" + path + "' 2>&1";
  std::FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return "ffprobe missing";
  std::string out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
  // popen succeeds as long as a shell starts, so an absent ffprobe shows up here as a non-zero
  // exit status, with the shell's message in the text.
  if (pclose(p) != 0) return "ffprobe missing or failed: " + out;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}
#endif

class ScoFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    os::SetClock(&clock_);
    GKI_init();
    GKI_unlock();
    {
      // These lists are static and outlive a test, so they are emptied before the new task can add
      // to them.
      std::lock_guard<os::Mutex> lock(mu());
      events().clear();
      ready().clear();
    }
    GKI_create_task(AppTask, BTUI_APP_TASK, "BTUI_APP", nullptr, 0);
    os::SetWaveOutSystem(&wave_out_);
    os::SetWaveInSystem(&wave_in_);
    btui_cfg.hs_sco_over_hci = 1;
    btui_cfg.ag_sco_over_hci = 0;
    btui_cfg.ag_sco_hci_use_testfile = 1;  // off
    btui_cfg.sco_hci_file_dump = 0;
    btui_sco_set_program_folder(dir_.path() + "/");
    btui_sco_set_dump_counter(0);
  }

  void TearDown() override {
    // The codec has to be closed while GKI, the fake devices and the virtual clock are still in
    // place. A dump left open also calls for the close, even when the state is already closed.
    if (btui_sco_codec_view().state != BTUI_SCO_CODEC_CLOSED || btui_sco_codec_view().dump_open) CloseCodec();
    AwaitIdle();
    GKI_shutdown();
    // Fails a test that took a buffer from the codec and did not free it.
    EXPECT_EQ(BuffersInUse(), 0) << "GKI buffers left behind";
    os::SetWaveOutSystem(nullptr);
    os::SetWaveInSystem(nullptr);
    btui_sco_set_program_folder("");
    os::SetClock(nullptr);
  }

  // AppTask and OnDataReady are static and get no fixture pointer, so what they write, and its
  // lock, live in function-local statics.
  static os::Mutex& mu() {
    static os::Mutex m;
    return m;
  }
  static std::vector<UINT16>& events() {
    static std::vector<UINT16> e;
    return e;
  }
  static std::vector<std::pair<UINT16, UINT16>>& ready() {
    static std::vector<std::pair<UINT16, UINT16>> r;
    return r;
  }

  // The application task: records the MMI messages.
  static UINT32 AppTask(UINT32) {
    for (;;) {
      const UINT16 ev = GKI_wait(0xFFFF, 0);
      if (ev & TASK_MBOX_0_EVT_MASK) {
        // One event bit can stand for several messages, so the mailbox is read until it is empty.
        while (auto* p = static_cast<BT_HDR*>(GKI_read_mbox(BTUI_APP_MBOX))) {
          {
            std::lock_guard<os::Mutex> lock(mu());
            events().push_back(p->event);
          }
          GKI_freebuf(p);
        }
      }
    }
  }

  static void OnDataReady(UINT16 event, UINT16 handle) {
    std::lock_guard<os::Mutex> lock(mu());
    ready().emplace_back(event, handle);
  }

  static int BuffersInUse() {
    int n = 0;
    for (UINT8 pool = 0; pool < GKI_NUM_TOTAL_BUF_POOLS; ++pool) n += GKI_poolinuse(pool);
    return n;
  }

  // The limit is 20 s of real time, not virtual time, so a task that never rests fails the test
  // instead of hanging it. The assertion leaves only this function; the caller goes on.
  static void AwaitIdle() {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!GKI_is_idle()) {
      ASSERT_LT(std::chrono::steady_clock::now(), limit) << "the application task did not come to rest";
      std::this_thread::yield();
    }
  }

  // Waits for the task first so that messages already posted are counted. The count runs from
  // SetUp, not from the previous call: 2 play requests and one more read as 3.
  int CountEvents(UINT16 event) {
    AwaitIdle();
    std::lock_guard<os::Mutex> lock(mu());
    int n = 0;
    for (UINT16 e : events()) n += e == event;
    return n;
  }
  int PlayRequests() { return CountEvents(BTUI_MMI_SCO_CODEC_PLAY); }
  int FreeRequests() { return CountEvents(BTUI_MMI_SCO_CODEC_FREE); }
  // Returns a copy taken under the lock and does not wait, so let the capture side come to rest
  // before calling it.
  std::vector<std::pair<UINT16, UINT16>> DataReady() {
    std::lock_guard<os::Mutex> lock(mu());
    return ready();
  }

  void Call(const std::function<void()>& f) {
    GkiStackLock lock;
    f();
  }

  // Runs `f` on a thread of its own that takes part in virtual time, and moves time whenever
  // every participant waits, until `f` has returned (the close sleeps and waits on the clock).
  void RunTimed(const std::function<void()>& f) {
    std::atomic<bool> done{false};
    // Registered before the thread exists, so the clock already counts it and cannot step on
    // without it while it starts.
    const uint64_t ticket = clock_.AddParticipant();
    std::thread t([&] {
      os::BindParticipant(ticket);
      f();
      done = true;
      os::EndParticipant(ticket, nullptr);
    });
    while (!done.load()) {
      if (!clock_.StepWhenQuiet()) std::this_thread::yield();
    }
    // done is set before EndParticipant runs, so the loop can end first; the join covers that last
    // step.
    t.join();
  }

  void OpenCodec(UINT32 rx, UINT32 tx, UINT16 handle = 1, UINT16 event = 0x1234) {
    // Init, open and start run in this order under one hold of the stack lock.
    Call([&] {
      btui_sco_codec_init(rx, tx);
      const tBTUI_SCO_CODEC_OPEN open = {OnDataReady, event, 240, BTUI_SCO_POOL_ID};
      btui_sco_codec_open(&open);
      btui_sco_codec_start(handle);
    });
  }
  // Runs without the lock that Call takes, on a thread of its own, while the test's thread moves
  // time on.
  void CloseCodec() { RunTimed([] { btui_sco_codec_close(); }); }

  // One received SCO packet: handle, length, samples.
  void Receive(const std::vector<UINT8>& samples) {
    auto* p = static_cast<BT_HDR*>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + 3 + samples.size())));
    ASSERT_NE(p, nullptr);
    *p = {0, static_cast<UINT16>(3 + samples.size()), 0, 0};
    auto* d = reinterpret_cast<UINT8*>(p + 1);
    d[0] = 0x01;
    d[1] = 0x00;
    // The length field is one byte, so a packet can carry at most 255 bytes of samples.
    d[2] = static_cast<UINT8>(samples.size());
    std::memcpy(d + 3, samples.data(), samples.size());
    // The buffer is not freed here: the codec has it from this call on, and the count in TearDown
    // would show one left over.
    Call([p] { btui_sco_codec_inqdata(p); });
  }

  // Depends only on the position, so adjoining pieces fit together: Pattern(144, 0) followed by
  // Pattern(144, 144) equals Pattern(288, 0). As 7 is odd, the values repeat only after 256 bytes.
  static std::vector<UINT8> Pattern(size_t n, size_t start) {
    std::vector<UINT8> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<UINT8>((start + i) * 7);
    return v;
  }
  // Low byte first, as the samples were received: 0x1234 becomes 34 12.
  static std::vector<UINT8> Bytes(const std::vector<int16_t>& pcm) {
    std::vector<UINT8> v;
    for (int16_t s : pcm) {
      v.push_back(static_cast<UINT8>(s & 0xFF));
      v.push_back(static_cast<UINT8>((s >> 8) & 0xFF));
    }
    return v;
  }
  // The samples start offset bytes after the header. They are copied, so the buffer may be freed
  // right afterwards.
  static std::vector<UINT8> Payload(BT_HDR* p) {
    const UINT8* d = reinterpret_cast<UINT8*>(p + 1) + p->offset;
    return std::vector<UINT8>(d, d + p->len);
  }
  // Counts the texts that contain s; a text with s in it twice still counts once.
  static int CountOf(const std::vector<std::string>& texts, const std::string& s) {
    int n = 0;
    for (const std::string& t : texts) n += t.find(s) != std::string::npos;
    return n;
  }

  // Declared first and so destroyed last, after the fakes and the folder.
  os::VirtualClock clock_;
  ucodec_test::FakeWaveOutSystem wave_out_;
  FakeWaveInSystem wave_in_;
  testsupport::TempFolder dir_{std::string("sco-") + ::testing::UnitTest::GetInstance()->current_test_info()->name()};
};

}  // namespace sco_test
