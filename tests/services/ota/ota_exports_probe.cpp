// Resolves the firmware-update functions by name, as a program that loads the service's
// executable would. Given a path, it loads that executable (LoadLibrary and GetProcAddress on
// Windows); without one it resolves them from its own dynamic table, which it fills as Corvane
// does (natively a position-independent executable cannot be loaded by another program).
// Prints one line a function and ends with 0 when all three are found.
#include <cstdio>
#include <memory>
#include <string>

#include "os/dynlib.h"
#include "services/ota/ota_upgrade.h"

#if !defined(_WIN32)
#include <dlfcn.h>
#endif

int main(int argc, char** argv) {
  const char* const names[] = {"OtaUpgrade_Initialize", "OtaUpgrade_StartTransfer", "OtaUpgrade_Close"};
  // What this program linked: natively the table must name these very functions.
  const void* const linked[] = {reinterpret_cast<const void*>(&OtaUpgrade_Initialize),
                                reinterpret_cast<const void*>(&OtaUpgrade_StartTransfer),
                                reinterpret_cast<const void*>(&OtaUpgrade_Close)};
  std::unique_ptr<os::DynamicLibrary> program;
  if (argc > 1) {
    uint32_t error = 0;
    program = os::LoadDynamicLibrary(argv[1], &error);
    if (program == nullptr) {
      std::printf("cannot load %s (error %u)\n", argv[1], static_cast<unsigned>(error));
      return 2;
    }
  }
  int missing = 0;
  for (int i = 0; i < 3; ++i) {
    const void* found = nullptr;
    if (program != nullptr) {
      found = program->Symbol(names[i]);
    } else {
#if !defined(_WIN32)
      void* self = dlopen(nullptr, RTLD_NOW);
      found = self == nullptr ? nullptr : dlsym(self, names[i]);
      if (found != nullptr && found != linked[i]) found = nullptr;
#endif
    }
    std::printf("%s %s\n", names[i], found != nullptr ? "found" : "missing");
    if (found == nullptr) ++missing;
  }
  return missing == 0 ? 0 : 1;
}
