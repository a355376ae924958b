// Arbitrary bytes as the value of a phone book request's Application Parameters header: every tag
// is looked up with every fixed length the server reads, from an exactly sized copy, so a read
// past the header is caught; a value found lies wholly inside it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "bta/obex/bta_pbs_int.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0xFFFF) return 0;
  auto* p = static_cast<UINT8*>(std::malloc(size == 0 ? 1 : size));
  if (size > 0) std::memcpy(p, data, size);
  static const UINT8 kLens[] = {0, 1, 2, 4, 8};
  for (UINT8 tag = 0; tag <= 0x11; ++tag) {
    for (UINT8 want : kLens) {
      UINT64 value = 0;
      const UINT8* p_raw = nullptr;
      const UINT8 r = bta_pbs_find_param(p, static_cast<UINT16>(size), tag, want, &value, &p_raw);
      if (r > 2) __builtin_trap();
      if (r == 1) {
        const UINT8 len = p_raw[-1];
        if (p_raw < p + 2 || p_raw + len > p + size) __builtin_trap();
        if (want != 0 && len != want) __builtin_trap();
      }
    }
  }
  std::free(p);
  return 0;
}
