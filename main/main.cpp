// Entry of Corvane.exe: registers the subsystems with the host, then runs the host.
#include <string>
#include <vector>

#include "host/service_host.h"
#include "main/host_seams.h"
#include "main/layers.h"
#include "main/services.h"
#include "orchestration/server_threads.h"
#include "sim/driver_backends.h"

namespace {

// Everything the host calls through a seam is in place before the host runs.
void RegisterSubsystems() {
  corvane_install_layers();
  corvane_install_host_seams();
  // Without hardware the service runs on corvane-sim or on an H4 emulator (CORVANE_SIM).
  sim::RegisterDriverBackends();
  // Service threads, control pipe, command-line clients and driver report.
  host::RegisterServiceOrchestration();
  // The application layer and the services, over the orchestration's stand-ins.
  corvane_install_services();
}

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
