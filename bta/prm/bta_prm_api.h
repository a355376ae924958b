// The BTA patch-RAM module (id 42): reads a patch file piece by piece through the file call-outs
// and feeds the patch-RAM engine with it, or has the engine write its built-in patch. Exported for
// an application; the service never starts a download itself.
#pragma once

#include "base/bt_types.h"

// What the user callback gets.
constexpr UINT8 BTA_PRM_SUCCESS = 0;  // the patch has been launched
constexpr UINT8 BTA_PRM_FAIL = 1;

typedef void(tBTA_PRM_CBACK)(UINT8 status);

// Any task. Downloads the file `p_name` (a name ending in ".prc" holds HCI command records, any
// other raw bytes for RAM from `address` on; 0 means the default address), or the built-in patch
// when `p_name` is null, and reports once to `p_cback` in the BTU task. A download already running
// is abandoned. When the request cannot even be queued (no buffer), `p_cback` gets BTA_PRM_FAIL at
// once on the calling task.
void BTA_PatchRam(tBTA_PRM_CBACK* p_cback, const char* p_name, UINT8 app_id, UINT32 address);
