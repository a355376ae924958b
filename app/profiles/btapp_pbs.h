// The phone book server application: enables the phone book access server at stack enable on
// "<program folder>\test_files\pbs", answers OBEX authentication with the configured key and
// grants access requests unless a deny flag is set.
//
// Threads: btapp_pbs_enable runs in the application task; the callback in the BTU task.
#pragma once

#include "base/bt_types.h"
#include "bta/obex/bta_pbs_api.h"

constexpr UINT8 BTAPP_PBS_APP_ID = 10;

void btapp_pbs_enable();
void btapp_pbs_cback(tBTA_PBS_EVT event, tBTA_PBS* p_data);

// The deny flags: every access, or only single vCard pulls (answered "precondition failed"; the
// flag clears after the next listing).
void btapp_pbs_set_deny(BOOLEAN deny_all, BOOLEAN deny_entries);
// 1 enabled, 2 connected, 0 before the server is enabled.
UINT8 btapp_pbs_state();

// Tests watch the server's events here; it runs before the application's own handling.
extern void (*btapp_pbs_observe)(tBTA_PBS_EVT event, tBTA_PBS* p_data);
