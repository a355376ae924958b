// What the control pipe asks of the phone services: dropping every link to the phone, marking a
// coming close as the PC's, and the diagnostics switch of the hands-free server.
#pragma once

#include "app/dm/btapp_dm.h"
#include "base/bt_types.h"

// Drops the phone's hands-free link (when up), the serial-port bridge's data connection (when
// open) and the notification client's GATT link. Any thread but the BTU task.
void DisconnectPhone();
// The next loss of the hands-free link counts as a close asked for by the PC.
void HfpSetCloseFromPc();
// TRUE: the diagnostic open is allowed, and link-down events no longer reach the hands-free
// server; FALSE: both back as they were.
void HfpSetLocalDiag(BOOLEAN on);
// The link-down receiver the hands-free enable registered (null before), which HfpSetLocalDiag
// puts back.
extern tBTAPP_DM_EVENT_CB* hfp_dm_event_receiver;
