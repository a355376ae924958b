// The HID device's power management: three parameter sets (active, idle, suspend), the idle timer,
// and the mode changes of the host's link.
#include <cstring>

#include "stack/btu/btu.h"
#include "stack/hid/hidd_int.h"

namespace {

constexpr tHID_DEV_PWR_MD kDefaultPower[HID_DEV_NUM_POWER_SETS] = {
    {320, 160, 10, 20, BTM_PM_MD_ACTIVE},
    {320, 160, 10, 20, BTM_PM_MD_SNIFF},
    {640, 320, 0, 0, BTM_PM_MD_PARK},
};
constexpr UINT8 kPmResultBase = 0x43;  // a refused request is reported as its result + this

bool sniff_or_park(UINT8 mode) { return mode == BTM_PM_MD_SNIFF || mode == BTM_PM_MD_PARK; }

// The link is already where the request wants it.
bool met(const tHID_DEV_PWR_MD& req) {
  if (req.mode != hd_cb.curr_pm_mode) return false;
  return req.mode == BTM_PM_MD_ACTIVE || (hd_cb.curr_interval >= req.min && hd_cb.curr_interval <= req.max);
}

void request(const tHID_DEV_PWR_MD& md) {
  const UINT8 result = BTM_SetPowerMode(HID_DEV_PM_ID, hd_cb.host_addr, &md);
  hd_cb.pm_ctrl_busy = TRUE;
  // Stored behind another mode command, the request is sent once that one is answered: not a failure.
  const bool accepted = result == BTM_SUCCESS || result == BTM_CMD_STARTED || result == BTM_CMD_STORED;
  if (!accepted && hd_cb.callback != nullptr) {
    UINT8 status = static_cast<UINT8>(result + kPmResultBase);
    hd_cb.callback(HID_DEV_EVT_PM_FAILED, hd_cb.conn_substate, &status);
  }
}

void hidd_idle_timeout(tGKI_TIMER_LIST_ENT*) {
  hd_cb.conn_substate = HID_DEV_IDLE_POWER;
  hidd_pm_set_power_mode(&hd_cb.pm_params[HID_DEV_IDLE_POWER]);
}

void start_idle_timer(void) {
  hd_cb.idle_tle.param = reinterpret_cast<uintptr_t>(hidd_idle_timeout);
  btu_start_timer(&hd_cb.idle_tle, BTU_TTYPE_USER_FUNC, HID_DEV_INACT_TIMEOUT);
}

}  // namespace

void hidd_pm_init(void) {
  std::memcpy(hd_cb.pm_params, kDefaultPower, sizeof(kDefaultPower));
  hd_cb.final_pm.mode = HID_DEV_PM_NO_REQUEST;
  hd_cb.curr_pm_mode = BTM_PM_MD_ACTIVE;
  hd_cb.conn_substate = HID_DEV_ACTIVE_POWER;
  hd_cb.pm_ctrl_busy = FALSE;
}

void hidd_pm_set_power_mode(const tHID_DEV_PWR_MD* p_req_mode) {
  hd_cb.final_pm = *p_req_mode;
  const tHID_DEV_PWR_MD& req = hd_cb.final_pm;
  if (hd_cb.pm_ctrl_busy || met(req)) {
    hd_cb.final_pm.mode = HID_DEV_PM_NO_REQUEST;
    return;
  }
  if (req.mode == BTM_PM_MD_ACTIVE) {
    if (sniff_or_park(hd_cb.curr_pm_mode)) request(req);
    return;
  }
  if (!sniff_or_park(req.mode)) return;  // hold and the rest are not asked for
  if (hd_cb.curr_pm_mode == BTM_PM_MD_ACTIVE) {
    request(req);
  } else if (sniff_or_park(hd_cb.curr_pm_mode)) {
    // Out of one low-power mode into another goes through active; the request waits for it.
    request(hd_cb.pm_params[HID_DEV_ACTIVE_POWER]);
  }
}

void hidd_pm_start(void) {
  hd_cb.conn_substate = HID_DEV_ACTIVE_POWER;
  hidd_pm_set_power_mode(&hd_cb.pm_params[HID_DEV_ACTIVE_POWER]);
  start_idle_timer();
}

void hidd_pm_stop(void) {
  hidd_pm_set_power_mode(&kDefaultPower[HID_DEV_ACTIVE_POWER]);
  btu_stop_timer(&hd_cb.idle_tle);
}

void hidd_pm_suspend_evt(void) {
  if (hd_cb.conn_substate == HID_DEV_ACTIVE_POWER) btu_stop_timer(&hd_cb.idle_tle);
  hd_cb.conn_substate = HID_DEV_SUSPEND_POWER;
  hidd_pm_set_power_mode(&hd_cb.pm_params[HID_DEV_SUSPEND_POWER]);
}

void hidd_pm_proc_mode_change(UINT8 hci_status, UINT8 mode, UINT16 interval) {
  if (!hd_cb.reg_flag) return;
  hd_cb.pm_ctrl_busy = FALSE;
  if (hci_status != 0) {
    if (hd_cb.callback != nullptr) hd_cb.callback(HID_DEV_EVT_PM_FAILED, hd_cb.conn_substate, &hci_status);
    return;
  }
  hd_cb.curr_pm_mode = mode;
  hd_cb.curr_interval = interval;
  if (hd_cb.final_pm.mode != HID_DEV_PM_NO_REQUEST) {
    if (!met(hd_cb.final_pm)) {
      const tHID_DEV_PWR_MD req = hd_cb.final_pm;
      hidd_pm_set_power_mode(&req);
    } else {
      hd_cb.final_pm.mode = HID_DEV_PM_NO_REQUEST;
    }
  } else if (mode == BTM_PM_MD_ACTIVE) {
    hidd_pm_start();
  }
  if (hd_cb.callback != nullptr) hd_cb.callback(HID_DEV_EVT_MODE_CHG, mode, &hd_cb.curr_interval);
}
