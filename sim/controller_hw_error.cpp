// Hardware Error on demand: what a controller reports when its firmware hit a fault the host has
// to answer with a reset.
#include <mutex>

#include "os/sync.h"
#include "sim/air.h"
#include "sim/controller.h"

namespace sim {

namespace {
constexpr uint8_t kHardwareErrorEvent = 0x10;
}  // namespace

void Controller::HardwareError(uint8_t code) {
  std::lock_guard<os::RecursiveMutex> g(air_.mutex());
  Event(kHardwareErrorEvent, {code});
}

}  // namespace sim
