// The audio gateway's UI: its start at enable, the handler of its MMI events (0x2021-0x2024) and
// the AUDIO DEVICES menus over the gateway application's two instances.
//
// Threads: BTUI_APP only; the gateway's control block is only read here.
#pragma once

#include "base/bt_types.h"
#include "gki/gki.h"

// Enables the gateway; only when that enabled it, fills the AG slots and starts the call model.
void btui_ag_ui_init();
// 0x2021/0x2024: the audio of the handle in the value word opened or closed (a text); 0x2022
// disables the gateway and 0x2023 enables it (the hands-free unit took or gave back the link).
void btui_bta_ag_evt_hdlr(BT_HDR* p_msg);
// "AUDIO DEVICES" (or "AG De-Activated!").
void btui_ag_menu();
