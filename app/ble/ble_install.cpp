/*
 * Points the collectors at the real stack before registering their rows.
 */
#include "app/ble/ble_install.h"

#include "app/ble/btapp_ble_collectors.h"

host::ServiceInstall corvane_install_app_ble() {
  btapp_ble_collector_reset_calls();
  btapp_ble_collectors_register();
  return host::ServiceInstall{};
}
