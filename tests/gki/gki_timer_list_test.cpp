/*
 * Exercises a timer list kept as a doubly linked chain of deltas: an entry's ticks count from the
 * expiry of the entry before it, and last_ticks holds the sum of them all. SetUp initialises the
 * list before a test touches it. The tests then add, age and remove entries, and read the chain
 * back through Walk, which also checks the back links and the tail. The remaining time of an entry
 * is thus the sum of the deltas from the head up to and including it.
 */
#include <vector>

#include "gki_fixture.h"

namespace gki_test {
namespace {

class GkiTimerListTest : public GkiTest {
 protected:
  void SetUp() override {
    GkiTest::SetUp();
    GKI_init_timer_list(&list_);
  }

  // ticks goes in as the full time to expiry and becomes a delta once linked. Removal overwrites
  // it with GKI_UNUSED_LIST_ENTRY, so it has to be set afresh before an entry is started again.
  void Add(tGKI_TIMER_LIST_ENT& e, INT32 ticks) {
    e.ticks = ticks;
    GKI_add_to_timer_list(&list_, &e);
  }

  // Entries in list order as {entry, delta}.
  std::vector<std::pair<tGKI_TIMER_LIST_ENT*, INT32>> Walk() {
    std::vector<std::pair<tGKI_TIMER_LIST_ENT*, INT32>> out;
    tGKI_TIMER_LIST_ENT* prev = nullptr;
    for (tGKI_TIMER_LIST_ENT* p = list_.p_first; p != nullptr; p = p->p_next) {
      EXPECT_EQ(p->p_prev, prev);
      out.push_back({p, p->ticks});
      prev = p;
    }
    // With no entries prev is still null, so an empty list must have a null tail as well.
    EXPECT_EQ(list_.p_last, prev);
    return out;
  }

  using Walked = std::vector<std::pair<tGKI_TIMER_LIST_ENT*, INT32>>;

  tGKI_TIMER_LIST list_;
  tGKI_TIMER_LIST_ENT a_{}, b_{}, c_{}, d_{};
};

// c_ first sits 20 after a_; putting b_ between them stores 20 - 10 = 10 in b_ and cuts c_ to 10,
// which leaves c_ expiring at 30.
TEST_F(GkiTimerListTest, EntriesAreKeptAsDeltasInExpiryOrder) {
  Add(a_, 10);
  Add(c_, 30);
  Add(b_, 20);
  EXPECT_EQ(Walk(), (Walked{{&a_, 10}, {&b_, 10}, {&c_, 10}}));
  EXPECT_EQ(list_.last_ticks, 30);
  EXPECT_TRUE(b_.in_use);
  EXPECT_EQ(GKI_get_remaining_ticks(&list_, &b_), 20);
  EXPECT_EQ(GKI_get_remaining_ticks(&list_, &c_), 30);

  // Same expiry as b_: goes before it, and b_'s delta becomes 0.
  Add(d_, 20);
  EXPECT_EQ(Walk(), (Walked{{&a_, 10}, {&d_, 10}, {&b_, 0}, {&c_, 10}}));
  EXPECT_EQ(GKI_get_remaining_ticks(&list_, &b_), 20);
}

TEST_F(GkiTimerListTest, UpdateExpiresFromTheHead) {
  Add(a_, 10);
  Add(b_, 20);
  Add(c_, 30);
  // The head uses up 10 of the 15 ticks and the other 5 come off b_, while c_ keeps its delta
  // because it counts from b_.
  EXPECT_EQ(GKI_update_timer_list(&list_, 15), 1);
  EXPECT_EQ(Walk(), (Walked{{&a_, 0}, {&b_, 5}, {&c_, 10}}));
  EXPECT_EQ(list_.last_ticks, 15);
  // The expired head still counts until its owner removes it.
  EXPECT_EQ(GKI_update_timer_list(&list_, 5), 2);
  EXPECT_EQ(Walk(), (Walked{{&a_, 0}, {&b_, 0}, {&c_, 10}}));
  // Only 10 ticks were left, so last_ticks stops at 0 rather than going to -90.
  EXPECT_EQ(GKI_update_timer_list(&list_, 100), 3);
  EXPECT_EQ(list_.last_ticks, 0);
}

TEST_F(GkiTimerListTest, RemovingHandsTheDeltaOn) {
  Add(a_, 10);
  Add(b_, 20);
  Add(c_, 30);
  GKI_remove_from_timer_list(&list_, &b_);
  // c_ takes over b_'s 10 on top of its own 10, so it still expires at 30.
  EXPECT_EQ(Walk(), (Walked{{&a_, 10}, {&c_, 20}}));
  EXPECT_FALSE(b_.in_use);
  EXPECT_EQ(b_.ticks, GKI_UNUSED_LIST_ENTRY);
  EXPECT_EQ(b_.p_next, nullptr);
  GKI_remove_from_timer_list(&list_, &c_);
  EXPECT_EQ(Walk(), (Walked{{&a_, 10}}));
  EXPECT_EQ(list_.last_ticks, 10);
  EXPECT_EQ(GKI_active_timer_list_count(), 1);
  GKI_remove_from_timer_list(&list_, &a_);
  EXPECT_TRUE(GKI_timer_queue_is_empty(&list_));
  EXPECT_EQ(list_.last_ticks, 0);
  EXPECT_EQ(GKI_active_timer_list_count(), 0);
  // Removing from an empty list, or an entry that is not there, changes nothing.
  GKI_remove_from_timer_list(&list_, &a_);
  GKI_remove_from_timer_list(&list_, nullptr);
}

// The first and last entries have a null link on one side in whichever list they are, so removal
// must not unhook them through the wrong list.
TEST_F(GkiTimerListTest, EndsOfAnotherListAreLeftAlone) {
  tGKI_TIMER_LIST other;
  GKI_init_timer_list(&other);
  Add(a_, 10);
  Add(b_, 20);
  tGKI_TIMER_LIST_ENT x{}, y{}, z{};
  for (auto [e, t] : {std::pair{&x, 5}, std::pair{&y, 7}, std::pair{&z, 9}}) {
    e->ticks = t;
    GKI_add_to_timer_list(&other, e);
  }
  GKI_remove_from_timer_list(&list_, &x);
  GKI_remove_from_timer_list(&list_, &z);
  EXPECT_TRUE(x.in_use);
  EXPECT_TRUE(z.in_use);
  EXPECT_EQ(other.p_first, &x);
  EXPECT_EQ(other.p_last, &z);
  EXPECT_EQ(GKI_get_remaining_ticks(&other, &z), 9);
  EXPECT_EQ(Walk(), (Walked{{&a_, 10}, {&b_, 10}}));
}

TEST_F(GkiTimerListTest, AddingAnEntryInUseRestartsIt) {
  Add(a_, 10);
  Add(b_, 20);
  Add(c_, 30);
  GKI_remove_from_timer_list(&list_, &b_);
  Add(b_, 5);
  // b_ becomes the head with 5, a_ drops to 10 - 5 = 5, and c_ still expires at 5 + 5 + 20 = 30.
  EXPECT_EQ(Walk(), (Walked{{&b_, 5}, {&a_, 5}, {&c_, 20}}));
  // Adding it again while it is linked must not make a cycle.
  GKI_add_to_timer_list(&list_, &b_);
  // Walk stops only at a null link, so a cycle would keep it from returning.
  EXPECT_EQ(Walk().size(), 3u);
}

TEST_F(GkiTimerListTest, NegativeTicksAreNotAdded) {
  Add(a_, -1);
  EXPECT_TRUE(GKI_timer_queue_is_empty(&list_));
  EXPECT_FALSE(a_.in_use);
}

TEST_F(GkiTimerListTest, OwnerWordsCarryFullPointers) {
  static_assert(sizeof(tGKI_TIMER_LIST_ENT::param) == sizeof(void*));
  static_assert(sizeof(tGKI_TIMER_LIST_ENT::p_cback) == sizeof(void*));
  // Has bits set above the low 32 where pointers are 64 bits wide, so a narrower field would lose
  // them; the mask leaves 0x87654321 on 32-bit builds.
  const uintptr_t wide = static_cast<uintptr_t>(0x7FEDCBA987654321ull & UINTPTR_MAX);
  a_.param = wide;
  a_.event = 13;
  Add(a_, 3);
  Add(b_, 1);
  GKI_update_timer_list(&list_, 3);
  GKI_remove_from_timer_list(&list_, &b_);
  GKI_remove_from_timer_list(&list_, &a_);
  EXPECT_EQ(a_.param, wide);
  EXPECT_EQ(a_.event, 13);
}

TEST_F(GkiTimerListTest, RemainingTicksOfAnEntryNotInTheListIsTraced) {
  Add(a_, 10);
  EXPECT_EQ(GKI_get_remaining_ticks(&list_, &b_), 0);  // not in use: quiet
  EXPECT_EQ(Trace().find("No timer entry"), std::string::npos);
  tGKI_TIMER_LIST other;
  GKI_init_timer_list(&other);
  // a_ is in use but linked in list_, so the search of the other list fails, gives 0 and leaves a
  // trace.
  EXPECT_EQ(GKI_get_remaining_ticks(&other, &a_), 0);
  EXPECT_NE(Trace().find("GKI_get_remaining_ticks: No timer entry in the list"), std::string::npos);
}

TEST_F(GkiTimerListTest, AtMostThreeListsAreActive) {
  tGKI_TIMER_LIST lists[4];
  tGKI_TIMER_LIST_ENT entries[4] = {};
  for (int i = 0; i < 4; ++i) {
    GKI_init_timer_list(&lists[i]);
    entries[i].ticks = 1;
    GKI_add_to_timer_list(&lists[i], &entries[i]);
  }
  EXPECT_EQ(GKI_active_timer_list_count(), 3);
  // Taking out its sole entry empties the list, which ends its share of the active count.
  GKI_remove_from_timer_list(&lists[0], &entries[0]);
  EXPECT_EQ(GKI_active_timer_list_count(), 2);
}

}  // namespace
}  // namespace gki_test
