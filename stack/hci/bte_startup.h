// Stack start-up and shut-down: opens the HCI transport (USB instance 0, then 1), loads the NV
// store, creates the stack's tasks ("HCI" 1, "BTU" 4) and the application's ("BTUI_APP" 5,
// "MMI Task" 0), runs the 10 ms tick and waits until the controller is up. Called from the
// service's main thread only, never twice at once.
#pragma once

#include "gki/gki.h"
#include "base/bt_types.h"

// TRUE when the stack runs afterwards (also when it already ran); FALSE when no transport opened.
int BTA_InitializeBluetooth(void);
int BTA_DeInitializeBluetooth(void);
// Writes the NV store file now.
int BTA_SaveBluetoothNV(void);

// Sizes of the start-up configuration block: the transport text, then a second text.
constexpr int BTE_CFG_TEXT_LEN = 256;
constexpr int BTE_CFG_BLOCK_LEN = 768;
constexpr int BTE_ERROR_TEXT_LEN = 512;

// 0 on success (also when already running), 1 when the transport cannot be opened. `cfg` is a
// BTE_CFG_BLOCK_LEN block; `error_text` receives BTE_ERROR_TEXT_LEN bytes at most.
int app_init(char* cfg, char* error_text);
void app_stop(void);

// Creates a GKI task with the stack's task stack size. The application creates its tasks through
// this; app_stop destroys tasks 1, 4, 5 and 0 and waits for their threads before it saves the NV
// store and closes the port.
UINT8 bte_create_task(TASKPTR entry, UINT8 task_id, const char* name);

// The 10 ms tick thread. Tests switch it off (before start-up) and drive GKI_timer_update
// themselves.
void bte_set_tick_thread_enabled(BOOLEAN enabled);
void bte_start_tick_thread(void);
void bte_tick_enable_cback(BOOLEAN start);
