/*
 * Hands the driver layer a setting test and an opener for each of two backends.
 */
#include "sim/driver_backends.h"

#include "os/driver.h"
#include "sim/driver_h4.h"
#include "sim/hub_client.h"

namespace sim {

void RegisterDriverBackends() {
  os::RegisterDriverBackend("hub", IsHubSetting, OpenHubDriver);
  os::RegisterDriverBackend("h4", driver_h4::IsH4Setting, driver_h4::Open);
}

}  // namespace sim
