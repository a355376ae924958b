// The pool bias played through its interleavings one step at a time: a holder of a biased pool and
// a thread withdrawing the bias are held at the pause points of this build of GKI, and let go in
// the order each test names. Here a holder's busy mark stays unseen by other threads until a
// barrier publishes it, as a store buffer may keep it.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <initializer_list>
#include <mutex>
#include <thread>
#include <vector>

#include "gki/gki_int.h"
#include "gki_fixture.h"
#include "os/sync.h"

namespace gki_test {
namespace {

using gki::PausePoint;

enum Role { kNobody, kHolder, kWithdrawer };
thread_local Role t_role = kNobody;

struct Step {
  Role role;
  PausePoint point;
  bool operator==(const Step&) const = default;
};

// Records the points each scripted thread passes and holds a thread at a point it is told to.
class Conductor {
 public:
  void Passed(PausePoint point) {
    if (t_role == kNobody) return;
    std::unique_lock<os::Mutex> lock(mu_);
    const Step step{t_role, point};
    passed_.push_back(step);
    cv_.notify_all();
    const auto stop = std::find(stops_.begin(), stops_.end(), step);
    if (stop == stops_.end()) return;
    stops_.erase(stop);
    held_.push_back(step);
    cv_.notify_all();
    cv_.wait(lock, [&] { return std::find(held_.begin(), held_.end(), step) == held_.end(); });
  }

  // The next time `role` passes `point`, it stays there until Release.
  void HoldAt(Role role, PausePoint point) {
    std::lock_guard<os::Mutex> lock(mu_);
    stops_.push_back({role, point});
  }

  bool AwaitHeld(Role role, PausePoint point) {
    std::unique_lock<os::Mutex> lock(mu_);
    return cv_.wait_for(lock, kStuck, [&] {
      return std::find(held_.begin(), held_.end(), Step{role, point}) != held_.end();
    });
  }

  // Lets the thread go on; what it passed before is forgotten, so FirstOf sees what comes next.
  void Release(Role role, PausePoint point) {
    std::lock_guard<os::Mutex> lock(mu_);
    passed_.erase(std::remove_if(passed_.begin(), passed_.end(),
                                 [&](const Step& step) { return step.role == role; }),
                  passed_.end());
    held_.erase(std::remove(held_.begin(), held_.end(), Step{role, point}), held_.end());
    cv_.notify_all();
  }

  // Which of `points` `role` passes first (waiting for one of them), or `fallback` if it is stuck.
  PausePoint FirstOf(Role role, std::initializer_list<PausePoint> points, PausePoint fallback) {
    std::unique_lock<os::Mutex> lock(mu_);
    PausePoint first = fallback;
    cv_.wait_for(lock, kStuck, [&] {
      for (const Step& step : passed_) {
        if (step.role == role && std::find(points.begin(), points.end(), step.point) != points.end()) {
          first = step.point;
          return true;
        }
      }
      return false;
    });
    return first;
  }

  bool Saw(Role role, PausePoint point) {
    std::lock_guard<os::Mutex> lock(mu_);
    return std::find(passed_.begin(), passed_.end(), Step{role, point}) != passed_.end();
  }

 private:
  // Only a fault leaves a thread stuck; every passing interleaving ends long before.
  static constexpr auto kStuck = std::chrono::seconds(20);
  os::Mutex mu_;
  os::CondVar cv_;
  std::vector<Step> passed_;
  std::vector<Step> stops_;
  std::vector<Step> held_;
};

Conductor* g_conductor = nullptr;

class GkiBiasTest : public GkiTest {
 protected:
  static constexpr UINT8 kPool = 0;

  void SetUp() override {
    GkiTest::SetUp();
    gki::FixPoolBiasRun(1);
    g_conductor = &conductor_;
    gki::SetPauseHook([](PausePoint point) { g_conductor->Passed(point); });
  }
  void TearDown() override {
    gki::SetPauseHook(nullptr);
    gki::FailProcessBarrier(false);
    g_conductor = nullptr;
    GkiTest::TearDown();
  }

  // On the holder's thread: one locked operation makes the pool its own.
  static void EarnBias(UINT8 pool) {
    GKI_freebuf(GKI_getpoolbuf(pool));
    EXPECT_TRUE(gki::PoolBiasedToCaller(pool));
  }

  // Both threads ended with a buffer each: two different ones, and the pool counts them.
  void ExpectTwoBuffersTaken(void* a, void* b) {
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(GKI_poolinuse(kPool), 2);
    GKI_freebuf(a);
    GKI_freebuf(b);
    EXPECT_EQ(GKI_poolinuse(kPool), 0);
    EXPECT_EQ(GKI_poolfreecount(kPool), GKI_poolcount(kPool));
    EXPECT_TRUE(Exceptions().empty());
  }

  Conductor conductor_;
};

// The holder is inside a biased operation when another thread takes the pool: the withdrawer must
// wait for it, whether or not the holder's busy mark has reached other threads yet (then only the
// barrier brings it).
class GkiBiasHolderInsideTest : public GkiBiasTest, public ::testing::WithParamInterface<bool> {};

TEST_P(GkiBiasHolderInsideTest, WithdrawerWaitsUntilTheHolderLeaves) {
  const bool mark_published = GetParam();
  void* holder_buf = nullptr;
  void* withdrawer_buf = nullptr;
  std::thread holder([&] {
    t_role = kHolder;
    EarnBias(kPool);
    conductor_.HoldAt(kHolder, PausePoint::kEnterInside);
    holder_buf = GKI_getpoolbuf(kPool);
  });
  ASSERT_TRUE(conductor_.AwaitHeld(kHolder, PausePoint::kEnterInside));
  if (mark_published) gki::PublishBusyMarks();
  std::thread withdrawer([&] {
    t_role = kWithdrawer;
    withdrawer_buf = GKI_getpoolbuf(kPool);
  });
  const PausePoint first = conductor_.FirstOf(
      kWithdrawer, {PausePoint::kWithdrawWaiting, PausePoint::kWithdrawDone}, PausePoint::kWithdrawDone);
  conductor_.Release(kHolder, PausePoint::kEnterInside);
  holder.join();
  withdrawer.join();
  EXPECT_EQ(first, PausePoint::kWithdrawWaiting);
  EXPECT_EQ(gki::PoolBiasWithdrawals(kPool), 1u);
  ExpectTwoBuffersTaken(holder_buf, withdrawer_buf);
}

INSTANTIATE_TEST_SUITE_P(BusyMark, GkiBiasHolderInsideTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Published" : "InFlight"; });

// The holder read the bias as its own, then the withdrawal ran to its end before the holder marked
// itself busy: the holder must find the bias gone and go to the lock, not into the pool the
// withdrawer now works under that lock.
TEST_F(GkiBiasTest, HolderThatSawTheBiasBeforeItsWithdrawalGoesToTheLock) {
  void* holder_buf = nullptr;
  void* withdrawer_buf = nullptr;
  std::thread holder([&] {
    t_role = kHolder;
    EarnBias(kPool);
    conductor_.HoldAt(kHolder, PausePoint::kEnterSawBias);
    holder_buf = GKI_getpoolbuf(kPool);
  });
  ASSERT_TRUE(conductor_.AwaitHeld(kHolder, PausePoint::kEnterSawBias));
  conductor_.HoldAt(kWithdrawer, PausePoint::kWithdrawDone);
  std::thread withdrawer([&] {
    t_role = kWithdrawer;
    withdrawer_buf = GKI_getpoolbuf(kPool);
  });
  const bool withdrawn = conductor_.AwaitHeld(kWithdrawer, PausePoint::kWithdrawDone);
  EXPECT_FALSE(conductor_.Saw(kWithdrawer, PausePoint::kWithdrawWaiting));
  conductor_.Release(kHolder, PausePoint::kEnterSawBias);
  const PausePoint next = conductor_.FirstOf(
      kHolder, {PausePoint::kEnterInside, PausePoint::kEnterBackedOut}, PausePoint::kEnterInside);
  conductor_.Release(kWithdrawer, PausePoint::kWithdrawDone);
  holder.join();
  withdrawer.join();
  EXPECT_TRUE(withdrawn);
  EXPECT_EQ(next, PausePoint::kEnterBackedOut);
  ExpectTwoBuffersTaken(holder_buf, withdrawer_buf);
}

// A refused barrier leaves no bias standing: the one being withdrawn and every other one go, no
// pool is biased again, and the locked pools keep exact counts.
TEST_F(GkiBiasTest, FailedBarrierEndsEveryBiasAndLeavesThePoolsLocked) {
  constexpr UINT8 kOtherPool = 2;
  os::Mutex mu;
  os::CondVar cv;
  int phase = 0;  // 1: the holder has its biases; 2: the barrier has failed; 3: the holder is done
  std::vector<void*> holder_bufs;
  bool still_biased = true;
  std::thread holder([&] {
    EarnBias(kPool);
    EarnBias(kOtherPool);
    std::unique_lock<os::Mutex> lock(mu);
    phase = 1;
    cv.notify_all();
    cv.wait(lock, [&] { return phase == 2; });
    for (int i = 0; i < 100; ++i) {
      GKI_freebuf(GKI_getpoolbuf(kPool));
      GKI_freebuf(GKI_getpoolbuf(kOtherPool));
    }
    still_biased = gki::PoolBiasedToCaller(kPool) || gki::PoolBiasedToCaller(kOtherPool);
    holder_bufs = {GKI_getpoolbuf(kPool), GKI_getpoolbuf(kOtherPool)};
    phase = 3;
    cv.notify_all();
  });
  {
    std::unique_lock<os::Mutex> lock(mu);
    cv.wait(lock, [&] { return phase == 1; });
  }
  gki::FailProcessBarrier(true);
  void* mine = GKI_getpoolbuf(kPool);
  EXPECT_FALSE(gki::PoolBiasingOn());
  EXPECT_EQ(gki::PoolBiasWithdrawals(kPool), 1u);
  EXPECT_EQ(gki::PoolBiasWithdrawals(kOtherPool), 1u);
  {
    std::unique_lock<os::Mutex> lock(mu);
    phase = 2;
    cv.notify_all();
    cv.wait(lock, [&] { return phase == 3; });
  }
  holder.join();
  EXPECT_FALSE(still_biased);
  EXPECT_FALSE(gki::PoolBiasedToCaller(kPool));
  ASSERT_EQ(holder_bufs.size(), 2u);
  EXPECT_NE(holder_bufs[0], mine);
  EXPECT_EQ(GKI_poolinuse(kPool), 2);
  EXPECT_EQ(GKI_poolinuse(kOtherPool), 1);
  for (void* p : holder_bufs) GKI_freebuf(p);
  GKI_freebuf(mine);
  EXPECT_EQ(GKI_poolinuse(kPool), 0);
  EXPECT_EQ(GKI_poolinuse(kOtherPool), 0);
  EXPECT_TRUE(Exceptions().empty());
}

}  // namespace
}  // namespace gki_test
