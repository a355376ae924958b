// Small services the profile applications share: UTC calendar time and hexadecimal trace dumps.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/bt_types.h"

// A broken-down UTC time as the C runtime gives it (year since 1900, month 0-11).
struct tBTA_CO_TM {
  int tm_year;
  int tm_mon;
  int tm_mday;
  int tm_hour;
  int tm_min;
  int tm_sec;
};

// The UTC time of `*p_time` (seconds since 1970) in a static record overwritten by the next call,
// or null for a time outside the years 1970-9999.
const tBTA_CO_TM* bta_co_gmtime(const int64_t* p_time);

// Traces "<label>:" when a label is given, then the bytes in lines of 16: "%04x: ", "%02x " for
// each byte and the printable characters ('.' for the others).
void DispHexDump(const UINT8* p_data, const char* p_label, UINT32 len, UINT32 trace_type);
