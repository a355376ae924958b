// Reads arbitrary out-of-band data blocks, whose length field comes from outside, for arbitrary
// tags. The block is an exactly sized heap copy whose length field never claims more than it holds,
// so any read past what the field allows shows up.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "stack/btm/btm_sec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const UINT8 tag = data[0];
  ++data;
  --size;
  if (size > 0xFFFF) size = 0xFFFF;
  auto* block = static_cast<UINT8*>(std::malloc(size < 2 ? 2 : size));
  if (size > 0) std::memcpy(block, data, size);
  if (size < 2) {
    block[0] = static_cast<UINT8>(size);
    block[1] = 0;
  }
  // A field claiming more than the block holds would send any reader out of it.
  const UINT16 field = static_cast<UINT16>(block[0] | (block[1] << 8));
  if (field > size) {
    block[0] = static_cast<UINT8>(size);
    block[1] = static_cast<UINT8>(size >> 8);
  }
  UINT8 len = 0;
  const UINT8* p = BTM_ReadOobData(block, tag, &len);
  if (p != nullptr) {
    volatile UINT32 sum = 0;
    for (UINT8 i = 0; i < len; ++i) sum = sum + p[i];
  }
  std::free(block);
  return 0;
}
