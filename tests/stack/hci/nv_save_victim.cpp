// Saves generation 2 of the store in <folder> over what is there, and ends the process abruptly
// (no clean-up, like a crash) when the file layer reaches step <n> of the save.
//
//   nv_save_victim <folder> <step number, or -1 for none>
#include <cstdlib>
#include <string>

#include "os/fs.h"
#include "stack/hci/nv_store.h"
#include "tests/stack/hci/nv_generations.h"

namespace {
int g_kill_at = -1;
void KillAt(os::FileStep step) {
  if (static_cast<int>(step) == g_kill_at) std::_Exit(nv_test::kKilledExitCode);
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  g_kill_at = std::atoi(argv[2]);
  CUnvNonVolatile store(argv[1], "HOST");
  store.Open(NV_STORE_FILE_NUMBER, NV_STORE_FILE_NAME);
  store.Clear();
  if (!nv_test::WriteGeneration(store, 2)) return 3;
  os::SetFileStepHook(KillAt);
  return store.SaveFile() ? 0 : 4;
}
