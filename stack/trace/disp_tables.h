// Name tables of the capability printers.
#pragma once

#include "base/bt_types.h"

// Pairs a byte and bit position, or a 16-bit UUID, with a printable name; the arrays are declared
// without a size, so each has its own count.
struct tDISP_BIT_NAME {
  UINT8 byte;
  UINT8 bit;
  const char* name;
};
struct tDISP_UUID_NAME {
  UINT16 uuid;
  const char* name;
};

extern const tDISP_BIT_NAME kDispFeaturePage0[];
extern const int kDispFeaturePage0Count;
extern const tDISP_BIT_NAME kDispLeStates[];
extern const int kDispLeStatesCount;
extern const tDISP_BIT_NAME kDispSupportedCommands[];
extern const int kDispSupportedCommandsCount;
extern const tDISP_UUID_NAME kDispUuid16Names[];
extern const int kDispUuid16NamesCount;
