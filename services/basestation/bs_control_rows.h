// The control pipe's rows that read the local device search: the scan block and the firmware
// version of a listed device by its place in the inquiry database.
#pragma once

#include <string>

#include "base/bt_types.h"

// Runs the blocking dual-mode search, then fills the zeroed scan block
// (host::kControlScanBlockBytes) from the first records of the inquiry database.
void BsLocalDeviceScan(UINT8* block);
// The firmware version of record `index` (1-based) of the inquiry database; "0" when no such
// record was listed or the version could not be read.
std::string BsIndexedVersion(BOOLEAN mcu, int index);

// What the rows ask of discovery and of the firmware module; tests put stand-ins here.
struct tBS_CONTROL_CALLS {
  BOOLEAN (*search_wait)(UINT8 mode);
  // The version of the device at `bd_addr`; "0" when it could not be read.
  std::string (*version_by_address)(BOOLEAN mcu, const BD_ADDR bd_addr);
};
extern tBS_CONTROL_CALLS bs_control_calls;
void bs_control_calls_reset();
