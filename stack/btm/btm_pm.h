// Power modes of BR/EDR ACL links: every party's wish per link (two registered clients and the
// callers that only set a mode), merged into one mode by one rule, with one mode command
// outstanding in the whole device manager at a time, stored requests that wait for it, sniff
// subrating, and reports of mode changes and command failures to the clients. BTU task only;
// callbacks run in it too.
#pragma once

#include "base/bt_types.h"
#include "stack/btm/btm_acl_seams.h"  // BTM_PM_MD_*, BTM_PM_SET_ONLY_ID

// Wish bit: this wish wins over every other party's.
constexpr UINT8 BTM_PM_MD_FORCE = 0x10;

// Link states beyond the four modes.
constexpr UINT8 BTM_PM_ST_PENDING = 5;    // a mode command is out for this link
constexpr UINT8 BTM_PM_STORED_MASK = 0x80;  // a request waits for the outstanding command

// Registration mask bits.
constexpr UINT8 BTM_PM_REG_SET = 0x01;     // the client sets modes
constexpr UINT8 BTM_PM_REG_NOTIF = 0x02;   // the client wants the status reports
constexpr UINT8 BTM_PM_DEREG = 0x04;       // (request only) deregister the given id

// Status reports: the new mode 0..3, or these.
constexpr UINT8 BTM_PM_STS_SSR = 4;      // sniff subrating; value TRUE when it is in use
constexpr UINT8 BTM_PM_STS_PENDING = 5;  // the controller took the command
constexpr UINT8 BTM_PM_STS_ERROR = 6;    // the controller refused it

// Registered clients, and the record of the set-only id beside them.
constexpr int BTM_MAX_PM_RECORDS = 2;
constexpr int BTM_PM_SET_ONLY_SLOT = BTM_MAX_PM_RECORDS;

// One party's wish for a link; intervals in slots, attempt and timeout used by sniff only.
struct tBTM_PM_PWR_MD {
  UINT16 max;
  UINT16 min;
  UINT16 attempt;
  UINT16 timeout;
  UINT8 mode;  // BTM_PM_MD_*, optionally with BTM_PM_MD_FORCE
};

// Report of a link's power state: address, status (a mode or BTM_PM_STS_*), value (the interval,
// or for BTM_PM_STS_SSR whether subrating is used), HCI status.
typedef void(tBTM_PM_STATUS_CBACK)(const BD_ADDR p_bda, UINT8 status, UINT16 value, UINT8 hci_status);

// Registers a client (returns its id in *p_pm_id), or with BTM_PM_DEREG frees the id given.
UINT8 BTM_PmRegister(UINT8 mask, UINT8* p_pm_id, tBTM_PM_STATUS_CBACK* p_cb);
// A party's wish for the BR/EDR link to `remote_bda`; ids 2 and up are the set-only id.
// 0 nothing to do, 1 command sent, 13 stored for later, 3/4/5/7 refused.
UINT8 BTM_SetPowerMode(UINT8 pm_id, const BD_ADDR remote_bda, const tBTM_PM_PWR_MD* p_mode);
UINT8 BTM_ReadPowerMode(const BD_ADDR remote_bda, UINT8* p_mode);
UINT8 BTM_SetSsrParams(const BD_ADDR remote_bda, UINT16 max_lat, UINT16 min_rmt_to, UINT16 min_loc_to);

// Event entries (the BTU's seams call them with the event parameters).
void btm_pm_proc_cmd_status(UINT8 status);
void btm_pm_proc_mode_change(UINT8 hci_status, UINT16 hci_handle, UINT8 mode, UINT16 interval);
void btm_pm_subrate_event(const UINT8* p, UINT16 len);
// A new ACL record at `acl_index`: its power record starts active with no wishes.
void btm_pm_sm_alloc(UINT8 acl_index);
// Controller reset: every link record and the outstanding command are forgotten.
void btm_pm_reset(void);

// Puts the power manager into the seams of the BTU, device control and ACL links, with a fresh
// state.
void btm_pm_install_seams(void);
