// The version of the running executable: the file version of its own version resource on Windows,
// the project version built in elsewhere.
#pragma once

#include <cstdint>

namespace os {

struct FileVersion {
  uint16_t major = 0;
  uint16_t minor = 0;
  uint16_t build = 0;
  uint16_t revision = 0;
};

// False when the executable's name, its version block or the fixed file-version part cannot be had.
bool ReadOwnFileVersion(FileVersion* version);

}  // namespace os
