// The CRC-32 of IEEE 802.3 the upgrade's VERIFY command carries: polynomial 0x04C11DB7, reflected
// input and output, register preset to 0xFFFFFFFF and inverted at the end. The register form lets
// the sender fold in one chunk at a time.
#pragma once

#include <cstddef>

#include "base/bt_types.h"

constexpr UINT32 OTA_CRC_INIT = 0xFFFFFFFFu;

// Folds `len` bytes into the running register (start from OTA_CRC_INIT).
UINT32 OtaCrc32Update(UINT32 reg, const UINT8* p_data, size_t len);
// The final value of a register: its inversion.
inline UINT32 OtaCrc32Final(UINT32 reg) { return reg ^ 0xFFFFFFFFu; }
// The whole CRC of a buffer.
inline UINT32 OtaCrc32(const UINT8* p_data, size_t len) {
  return OtaCrc32Final(OtaCrc32Update(OTA_CRC_INIT, p_data, len));
}
