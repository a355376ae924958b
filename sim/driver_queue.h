// The read queues of the simulator's driver backends (hub client and H4 stand-in).
#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <vector>

#include "os/driver.h"

namespace sim {

// A received packet waiting for its read, or an error that the next read reports.
struct QueuedPacket {
  std::vector<uint8_t> bytes;
  uint32_t error = 0;
};

// Hands the head of `queue` to a read: an error alone, else one packet, or with `gather` as many
// whole packets as fit. `taken` counts the entries removed.
inline os::DriverResult TakeQueuedPackets(std::deque<QueuedPacket>& queue, void* out,
                                          uint32_t out_size, bool gather, uint64_t* taken) {
  *taken = 0;
  if (queue.empty()) return {true, 0, 0};
  if (queue.front().error != 0) {
    const uint32_t error = queue.front().error;
    queue.pop_front();
    *taken = 1;
    return {false, 0, error};
  }
  uint32_t total = 0;
  uint8_t* dst = static_cast<uint8_t*>(out);
  while (!queue.empty() && queue.front().error == 0) {
    const std::vector<uint8_t>& p = queue.front().bytes;
    if (total + p.size() > out_size) {
      if (total == 0) return {false, 0, os::kDriverErrorMoreData};
      break;
    }
    std::memcpy(dst + total, p.data(), p.size());
    total += static_cast<uint32_t>(p.size());
    queue.pop_front();
    ++*taken;
    if (!gather) break;
  }
  return {true, total, 0};
}

}  // namespace sim
