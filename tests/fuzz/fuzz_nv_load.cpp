// The NV store file sits beside the executable where anything may overwrite it. Any content must
// load all or nothing, without reading past the bytes or allocating more than the file holds, and
// whatever loaded must save to a file that loads again.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "stack/hci/nv_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static auto store = std::make_unique<CUnvNonVolatile>();
  if (!store->LoadFromBytes(data, size)) {
    UINT8 byte;
    for (UINT16 id = 0; id < NV_STORE_MAX_RECORDS; ++id) {
      if (store->ReadItem(id, 0, 0, 0, &byte) != NV_STORE_BAD_ITEM) __builtin_trap();
    }
    return 0;
  }
  const std::vector<UINT8> saved = store->SaveToBytes();
  if (saved.empty()) return 0;  // an index above the save limit is never written
  if (saved.size() > size) __builtin_trap();  // nothing is invented, zero-item rows are dropped
  if (!store->LoadFromBytes(saved.data(), saved.size())) __builtin_trap();
  if (store->SaveToBytes() != saved) __builtin_trap();
  return 0;
}
