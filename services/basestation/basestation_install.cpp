#include "services/basestation/basestation_install.h"

#include "app/gatt/btapp_gattc_profile.h"
#include "host/ble_task_queue.h"
#include "services/basestation/bs_control_rows.h"
#include "services/basestation/bs_link.h"
#include "services/basestation/bs_pm.h"
#include "services/basestation/bs_status_pipe.h"
#include "services/basestation/bs_tables.h"
#include "services/basestation/bsv2_commands.h"
#include "services/basestation/bsv2_db_lines.h"
#include "services/basestation/bsv2_link.h"
#include "services/basestation/bsv2_pipe.h"

namespace {

// After the stack came up: the name prefix and the second generation's passkey of btui_cfg.txt,
// both links' events and hooks, and the power manager's work items.
void BsStartUp() {
  KovaBSLoadNamePrefix();
  BsBtInit();
  Bsv2LoadPasskey();
  Bsv2BtInit();
  kova_bspm_calls.bsv2_connect = Bsv2Connect;
  kova_bspm_calls.bsv2_disconnect = Bsv2Disconnect;
  host::BleTaskHandlers handlers;
  handlers.ProcessPmTaskEvent = ProcessPmTaskEvent;
  host::RegisterBleTaskHandlers(handlers);
}

void NoDestroy() {}

}  // namespace

host::ServiceInstall corvane_install_basestation() {
  host::ServiceInstall install;
  install.app.BsBtInit = BsStartUp;
  // The shared GATT client engine the link opens stations through starts after the stack is up.
  install.app.btapp_gattc_profile_init = btapp_gattc_profile_init;
  host::ServerHooks& pm = install.servers[static_cast<int>(host::ServerId::kBspm)];
  pm.entry = KovaBSPMServerMain;
  pm.stop = KovaBSPMServerStop;
  pm.destroy = NoDestroy;
  host::ServerHooks& worker = install.servers[static_cast<int>(host::ServerId::kBspmProc)];
  worker.entry = KovaBSPMServerProcMain;
  worker.stop = KovaBSPMWorkerStop;
  worker.destroy = NoDestroy;
  install.control_pipe.StopPowerManagementWorker = KovaBSPMWorkerStop;
  install.servers[static_cast<int>(host::ServerId::kBsFotaStatus)] = {
      bs_fota_status_thread_entry, bs_fota_status_stop, bs_fota_status_destroy};
  install.servers[static_cast<int>(host::ServerId::kBsv2Recv)] = {Bsv2PipeRecvStart, Bsv2PipeRecvStop,
                                                                   Bsv2PipeDestroy};
  install.servers[static_cast<int>(host::ServerId::kBsv2Report)] = {Bsv2PipeReportStart, Bsv2PipeReportStop,
                                                                     Bsv2PipeDestroy};
  // The BSV2 command queue runs the database listings through these.
  Bsv2RegisterListingExecutors();
  // ... and the link, read and write commands, with their hooks.
  Bsv2RegisterCommandExecutors();
  install.control_pipe.LocalDeviceScan = BsLocalDeviceScan;
  install.control_pipe.IndexedVersion = BsIndexedVersion;
  return install;
}
