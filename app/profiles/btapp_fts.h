// The file transfer server application: enables the BTA file transfer server at stack enable with
// its root folder below the program folder, answers its authentication and access requests (every
// access is granted), measures transfer rates and tells the application task of connections and
// finished transfers (MMI 0x2059-0x205C).
//
// Threads: btapp_fts_enable runs in the application task; the callback in the BTU task.
#pragma once

#include "base/bt_types.h"
#include "bta/obex/bta_fts_api.h"

constexpr UINT8 BTAPP_FTS_APP_ID = 5;
constexpr UINT16 BTUI_MMI_FTS_OPEN = 0x2059;
constexpr UINT16 BTUI_MMI_FTS_CLOSE = 0x205A;
constexpr UINT16 BTUI_MMI_FTS_PUT_CMPL = 0x205B;
constexpr UINT16 BTUI_MMI_FTS_GET_CMPL = 0x205C;
// Byte offsets in a completion message: the status, and on success the rate in bytes per ms.
constexpr int BTUI_MMI_FTS_STATUS_OFFSET = 8;
constexpr int BTUI_MMI_FTS_RATE_OFFSET = 12;
// The transfer's own byte count (u32); the counter starts again from 0 after each completion.
constexpr int BTUI_MMI_FTS_BYTES_OFFSET = 16;

// Chooses the root ("<program folder>\test_files\fts", else "<program folder>\bta_fts_root",
// created when missing) and enables the server; a root that cannot be had leaves it disabled.
void btapp_fts_enable();
void btapp_fts_cback(tBTA_FTS_EVT event, tBTA_FTS* p_data);

// Tests watch the server's events here; it runs before the application's own handling.
extern void (*btapp_fts_observe)(tBTA_FTS_EVT event, tBTA_FTS* p_data);
// The tick source of the rate measurement (ms); tests put a fake in its place.
extern UINT32 (*btapp_fts_tick)();
// Milliseconds from `start` to `end` of the tick count, across one wrap.
UINT32 btapp_fts_elapsed_ms(UINT32 start, UINT32 end);
