/*
 * Keeps one process-wide hook and passes reported file steps to it.
 */
#include "os/fs.h"

#include <atomic>

#include "os/fs_internal.h"

namespace os {
namespace {
std::atomic<FileStepHook> g_step_hook{nullptr};
}  // namespace

void SetFileStepHook(FileStepHook hook) { g_step_hook = hook; }

namespace fs_internal {
void StepReached(FileStep step) {
  // Loaded once, so a concurrent reset cannot null it before the call.
  if (FileStepHook hook = g_step_hook.load()) hook(step);
}
}  // namespace fs_internal

}  // namespace os
