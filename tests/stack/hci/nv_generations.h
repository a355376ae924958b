// Two versions of a store's records, shared by the save-interruption test and the program it
// stops in the middle of a save.
#pragma once

#include <vector>

#include "stack/hci/nv_store.h"

namespace nv_test {

constexpr int kKilledExitCode = 77;

// Generation 1 is the file on the disk before the save; generation 2 is what the save writes.
// Both hold a device database large enough that a write stopped halfway leaves a partial file.
inline bool WriteGeneration(CUnvNonVolatile& store, int generation) {
  constexpr UINT16 kDbSize = 35632;
  std::vector<UINT8> db(kDbSize);
  for (size_t i = 0; i < db.size(); ++i) db[i] = static_cast<UINT8>(generation * 31 + i * 7);
  const UINT16 db_len = kDbSize;
  const UINT8 settings[4] = {static_cast<UINT8>(generation), 1, 2, 3};
  const UINT16 settings_len = generation == 1 ? 2 : 4;
  return store.WriteRecord(1, 2, kDbSize, 1, &db_len, db.data()) &&
         store.WriteRecord(static_cast<UINT16>(3 + generation), 2, settings_len, 1, &settings_len, settings);
}

}  // namespace nv_test
