// Entry of Corvane.exe: registers the subsystems with the host, then runs the host.
#include <string>
#include <vector>

#include "host/service_host.h"

namespace {

// Each subsystem that the host calls through a seam registers its functions here, before the
// host runs.
void RegisterSubsystems() {}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  RegisterSubsystems();
  std::vector<std::u16string> args;
  args.reserve(static_cast<size_t>(argc));
  for (int i = 0; i < argc; ++i) {
    // wchar_t is UTF-16 on Windows.
    args.emplace_back(reinterpret_cast<const char16_t*>(argv[i]));
  }
  return host::ServiceMain(args);
}
#else
int main(int argc, char** argv) {
  RegisterSubsystems();
  std::vector<std::u16string> args;
  args.reserve(static_cast<size_t>(argc));
  for (int i = 0; i < argc; ++i) {
    std::u16string arg;
    for (const char* p = argv[i]; *p != '\0'; ++p) arg.push_back(static_cast<unsigned char>(*p));
    args.push_back(arg);
  }
  return host::ServiceMain(args);
}
#endif
