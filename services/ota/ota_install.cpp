/*
 * Hands the upgrade functions to the status pipe, the control rows and the power manager, starts
 * the GATT client and loads the settings, then returns the control-pipe hooks for the caller to
 * register.
 */
#include "services/ota/ota_install.h"

#include "services/basestation/bs_control_rows.h"
#include "services/basestation/bs_pm.h"
#include "services/basestation/bs_status_pipe.h"
#include "services/ota/bs_update.h"
#include "services/ota/ota_gattc.h"
#include "services/ota/ota_upgrade.h"

namespace {

std::string VersionByAddress(BOOLEAN mcu, const BD_ADDR bd_addr) { return BsVersionByAddress(mcu, bd_addr); }
int UpgradeAll(std::string* upgraded) { return upgradeAllBaseStations(upgraded); }

}  // namespace

void corvane_ota_fill_seams() {
  bs_status_seam.OtaGetProgress = OtaGetProgress;
  bs_control_calls.version_by_address = VersionByAddress;
  kova_bspm_calls.fota_running = BsFirmwareUpdateRunning;
  btapp_vrbs_fota_init();
  btapp_vrbs_fota_register();
  OtaLoadSettings();
}

host::ServiceInstall corvane_install_ota() {
  // The seams are filled first, so they are in place before the caller holds the hooks.
  corvane_ota_fill_seams();
  host::ServiceInstall install;
  install.control_pipe.FirmwareCommand = BsFirmwareCommand;
  install.control_pipe.UpgradeAll = UpgradeAll;
  install.control_pipe.SetBusy = OtaSetBusy;
  return install;
}
