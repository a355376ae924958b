// Inside the hands-free service: what the event handling and the commands share.
#pragma once

#include <memory>

#include "host/ble_task_event.h"

// Set by the open outcome (after bOpenResult) and by the close outcome (after bCloseResult); the
// pairing-flow commands wait on them.
host::AutoResetEvent& HfpOpenResultEvent();
host::AutoResetEvent& HfpCloseResultEvent();

// The wait for the phone's ACL link after a close: 3 s on the timer thread, then the check.
void HfpAclWaitStart();
// Ends a running wait ("got link down event"); false when none ran.
bool HfpAclWaitEnd();

// After a link is reported down: the sender client is let go, unless the pipe is still waiting for
// one or the pairing flow owns the outcome. Under hfp_mutex().
void HfpRestartSenderAfterLinkDown();
