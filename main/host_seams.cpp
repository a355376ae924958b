/*
 * Connects the service host to the Bluetooth stack by filling tables of function pointers and
 * handing them to the host's register calls, so the host can call the stack through those tables.
 * Two callbacks run the other way: the loss of the controller goes to the host, and a refused NV
 * store file goes to the service log.
 */
#include "main/host_seams.h"

#include "bta/dm/bta_dm_api.h"
#include "host/bsv2_queue.h"
#include "host/dump_nv.h"
#include "host/service_host.h"
#include "host/service_log.h"
#include "host/service_seam.h"
#include "host/stack_seam.h"
#include "stack/btm/btm_devctl_host.h"
#include "stack/hci/bte_startup.h"
#include "stack/hci/hci_seams.h"
#include "stack/hci/nv_store.h"

namespace {

// A refused store file costs the user their pairings: the service log says so even in its
// errors-only mode.
void LogNvRefusal(const char* path, const char* reason, const char* kept_as) {
  // A null kept_as means there is no new file name to print, so the message says the file stayed
  // where it was.
  if (kept_as != nullptr) {
    WriteServiceLog("[ERR] NV store file %s refused (%s), moved to %s\n", path, reason, kept_as);
  } else {
    WriteServiceLog("[ERR] NV store file %s refused (%s), left in place and not saved over\n", path,
                    reason);
  }
}

}  // namespace

void corvane_install_host_seams(void) {
  // The app_get_usb_vid_pid member is left null here, so registering keeps the function already in
  // place for it.
  host::StackSeam stack;
  stack.BTA_InitializeBluetooth = BTA_InitializeBluetooth;
  stack.BTA_DeInitializeBluetooth = BTA_DeInitializeBluetooth;
  stack.BTA_DisableBluetooth = BTA_DisableBluetooth;
  stack.BTM_IsDeviceUp = btm_devctl_host_is_device_up;
  stack.BTM_ReadLocalDeviceName = btm_devctl_host_read_local_name;
  stack.BTM_GetLocalDeviceAddr = btm_devctl_host_get_local_addr;
  stack.BTM_SetLocalDeviceAddr = btm_devctl_host_set_local_addr;
  host::RegisterStackSeam(stack);
  host::ServiceSeam services;
  services.DumpNvToFile = DumpNvToFile;
  host::RegisterServiceSeam(services);
  host::Bsv2Executors bsv2;
  bsv2.BTA_DmSearchCancel = BTA_DmSearchCancel;
  host::RegisterBsv2Executors(bsv2);
  // A controller that is gone is handled as a removed box.
  HCIT_RegisterDeviceLost(host::OnControllerLost);
  nv_store_register_refusal_cback(LogNvRefusal);
}
