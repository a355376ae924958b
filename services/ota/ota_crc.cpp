/*
 * Computes a reflected CRC-32 byte by byte, using a 256-entry table built at compile time.
 */
#include "services/ota/ota_crc.h"

#include <array>

namespace {

constexpr UINT32 kReflectedPoly = 0xEDB88320u;

constexpr std::array<UINT32, 256> MakeTable() {
  std::array<UINT32, 256> table{};
  for (UINT32 i = 0; i < 256; ++i) {
    UINT32 c = i;
    for (int bit = 0; bit < 8; ++bit) c = (c & 1u) != 0 ? (c >> 1) ^ kReflectedPoly : c >> 1;
    table[i] = c;
  }
  return table;
}

constexpr std::array<UINT32, 256> kTable = MakeTable();

}  // namespace

UINT32 OtaCrc32Update(UINT32 reg, const UINT8* p_data, size_t len) {
  // The register's low byte, mixed with the input byte, picks the entry; zero length returns reg
  // unchanged.
  for (size_t i = 0; i < len; ++i) reg = kTable[(reg ^ p_data[i]) & 0xFFu] ^ (reg >> 8);
  return reg;
}
