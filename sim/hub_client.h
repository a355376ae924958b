// A stack process's side of the hub (corvane-sim) over loopback TCP: the driver backend that the
// setting "<host>:<port>" selects (sim::RegisterDriverBackends registers it), and hub time.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "os/driver.h"

namespace sim {

// True when `setting` names a hub: "<host>:<port>", for example "127.0.0.1:5000".
bool IsHubSetting(const std::string& setting);
// Opens instance `instance` of the hub named by `setting`; nullptr with a Win32 error number (2
// when the hub cannot be reached, or the hub's answer when it has no such instance).
std::unique_ptr<os::UsbDriver> OpenHubDriver(const std::string& setting, int instance, uint32_t* error);

// Hub time: the hub advances its virtual time only while every connected process reports idle.
// A process reports idle when all its tasks wait, with the earliest time (os::GetClock()
// milliseconds) at which one of them wants to run again.
inline constexpr uint64_t kNoHubDeadline = std::numeric_limits<uint64_t>::max();
void ReportHubIdle(uint64_t next_deadline_ms = kNoHubDeadline);
// Work arrived from elsewhere than the driver (a pipe, a timer): time must wait for this process.
void ReportHubBusy();
// Called on a hub device's reader thread after each hub tick has moved the process clock to
// `now_ms` and counted as taken in, so the process can run what fell due and report again (the hub
// waits for a new idle report after every tick). An empty function removes it.
void SetHubTickListener(std::function<void(uint64_t now_ms)> listener);
// This process's side of hub time for the report of a stall: per open device, the idle report last
// sent and the messages taken in so far, and the packets its readers took but have not come back for.
std::string HubClientState();

}  // namespace sim
