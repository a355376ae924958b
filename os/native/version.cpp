#include "os/version.h"

namespace os {

// The build passes the project version in; there is no version resource off Windows.
bool ReadOwnFileVersion(FileVersion* version) {
  if (!version) return false;
  *version = FileVersion{CORVANE_VERSION_MAJOR, CORVANE_VERSION_MINOR, CORVANE_VERSION_PATCH,
                         CORVANE_VERSION_TWEAK};
  return true;
}

}  // namespace os
