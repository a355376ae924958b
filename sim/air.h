// The simulated air: several controllers, one virtual timeline. Everything that crosses between
// controllers (inquiry, paging, ACL data, LE advertising and connections) is a task scheduled on
// the timeline, so a run depends only on the commands given and on how time is advanced.
//
// One mutex guards the air and every controller on it; the public entry points take it.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "os/sync.h"
#include "sim/bytes.h"
#include "sim/profile.h"

namespace sim {

class Controller;

inline constexpr uint64_t kNoDeadline = std::numeric_limits<uint64_t>::max();

class Air {
 public:
  Air();
  ~Air();
  Air(const Air&) = delete;
  Air& operator=(const Air&) = delete;

  // Adds controller number controller_count(); its address defaults to C0:DE:00:00:00:<n+1>.
  Controller& AddController(Profile profile);
  Controller& controller(int index);
  int controller_count();

  uint64_t Now();
  // Runs every task due up to `t` in time order, then sets the time to `t` (never backwards).
  void AdvanceTo(uint64_t t);
  void RunFor(uint64_t ms) { AdvanceTo(Now() + ms); }
  // Time of the earliest scheduled task, kNoDeadline when none.
  uint64_t NextDeadline();
  // Called (air locked) whenever a task is scheduled, so a real-time driver can wake up.
  void SetScheduleListener(std::function<void()> listener);

  os::RecursiveMutex& mutex() { return mu_; }

  // The rest is for the controllers, with the air locked.
  uint64_t At(uint64_t t, std::function<void()> task);
  uint64_t After(uint64_t delay_ms, std::function<void()> task) { return At(now_ + delay_ms, std::move(task)); }
  void Cancel(uint64_t id);
  Controller* FindByAddress(const BdAddr& address);
  std::vector<Controller*> Others(const Controller* self);

 private:
  os::RecursiveMutex mu_;
  uint64_t now_ = 0;
  uint64_t next_id_ = 1;
  // (time, id) orders tasks due at the same time by when they were scheduled.
  std::map<std::pair<uint64_t, uint64_t>, std::function<void()>> tasks_;
  std::map<uint64_t, uint64_t> task_time_;  // id -> time
  std::vector<std::unique_ptr<Controller>> controllers_;
  std::function<void()> listener_;
};

}  // namespace sim
