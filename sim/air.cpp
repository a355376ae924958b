/*
 * Keeps the simulated timeline and owns the controllers that share it. At files a task under its
 * time and id, AdvanceTo runs the due ones, and Cancel finds a task's key through the id-to-time
 * map, so both maps must change together. FindByAddress and Others take no lock and rely on the
 * caller holding it.
 */
#include "sim/air.h"

#include "os/sync.h"
#include "sim/controller.h"

namespace sim {

Air::Air() = default;
// Defined here because destroying the controllers needs the complete Controller type, which the
// header only declares.
Air::~Air() = default;

Controller& Air::AddController(Profile profile) {
  std::lock_guard<os::RecursiveMutex> g(mu_);
  const int index = static_cast<int>(controllers_.size());
  if (profile.address == BdAddr{}) {
    profile.address = {static_cast<uint8_t>(index + 1), 0x00, 0x00, 0x00, 0xDE, 0xC0};
  }
  if (profile.name.empty()) profile.name = "Corvane Sim " + std::to_string(index);
  controllers_.push_back(std::make_unique<Controller>(*this, index, std::move(profile)));
  return *controllers_.back();
}

Controller& Air::controller(int index) {
  std::lock_guard<os::RecursiveMutex> g(mu_);
  return *controllers_.at(static_cast<size_t>(index));
}

int Air::controller_count() {
  std::lock_guard<os::RecursiveMutex> g(mu_);
  return static_cast<int>(controllers_.size());
}

uint64_t Air::Now() {
  std::lock_guard<os::RecursiveMutex> g(mu_);
  return now_;
}

void Air::AdvanceTo(uint64_t t) {
  std::lock_guard<os::RecursiveMutex> g(mu_);
  // The map is read afresh each round, so a task that a running task schedules for a time up to t
  // still runs in this call.
  while (!tasks_.empty() && tasks_.begin()->first.first <= t) {
    auto it = tasks_.begin();
    if (it->first.first > now_) now_ = it->first.first;
    // The task leaves both maps before it runs, so it may schedule or cancel others without
    // upsetting the iterator.
    std::function<void()> task = std::move(it->second);
    task_time_.erase(it->first.second);
    tasks_.erase(it);
    task();
  }
  if (t > now_) now_ = t;
}

uint64_t Air::NextDeadline() {
  std::lock_guard<os::RecursiveMutex> g(mu_);
  return tasks_.empty() ? kNoDeadline : tasks_.begin()->first.first;
}

void Air::SetScheduleListener(std::function<void()> listener) {
  std::lock_guard<os::RecursiveMutex> g(mu_);
  listener_ = std::move(listener);
}

uint64_t Air::At(uint64_t t, std::function<void()> task) {
  std::lock_guard<os::RecursiveMutex> g(mu_);
  if (t < now_) t = now_;
  const uint64_t id = next_id_++;
  tasks_.emplace(std::make_pair(t, id), std::move(task));
  task_time_[id] = t;
  // Comes after the task is stored, so a listener that asks for NextDeadline sees the new task.
  if (listener_) listener_();
  return id;
}

void Air::Cancel(uint64_t id) {
  std::lock_guard<os::RecursiveMutex> g(mu_);
  auto it = task_time_.find(id);
  if (it == task_time_.end()) return;
  tasks_.erase({it->second, id});
  task_time_.erase(it);
}

Controller* Air::FindByAddress(const BdAddr& address) {
  for (auto& c : controllers_) {
    if (c->address() == address) return c.get();
  }
  return nullptr;
}

std::vector<Controller*> Air::Others(const Controller* self) {
  std::vector<Controller*> out;
  for (auto& c : controllers_) {
    if (c.get() != self) out.push_back(c.get());
  }
  return out;
}

}  // namespace sim
