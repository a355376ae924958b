// Shared by the platform backends of os/fs.h.
#pragma once

#include "os/fs.h"

namespace os::fs_internal {

// Calls the installed step hook, if any.
void StepReached(FileStep step);

}  // namespace os::fs_internal
