// Inside the simulated controller: the low-power mode of one BR/EDR link (controller_power.cpp).
// Only sim/controller*.cpp include this.
#pragma once

#include <cstdint>

namespace sim {

struct LinkPower {
  uint8_t mode = 0;       // 0 active, 1 hold, 2 sniff, 3 park
  uint16_t interval = 0;  // slots: hold time, sniff interval or beacon interval
  uint16_t attempt = 0;   // sniff attempt slots
  uint64_t since_ms = 0;  // when the mode began: sniff anchors and park beacons count from here
  uint64_t hold_task = 0;
  // What this side's host allowed for sniff subrating (Sniff_Subrating); 0: nothing.
  uint16_t max_latency = 0;
  uint16_t min_remote_timeout = 0, min_local_timeout = 0;
};

}  // namespace sim
