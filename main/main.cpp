// Entry of Corvane.exe: registers the subsystems with the host, then runs the host.
#include <string>
#include <vector>

#include "host/dump_nv.h"
#include "host/service_host.h"
#include "host/server_threads.h"
#include "host/service_seam.h"
#include "host/stack_seam.h"
#include "stack/btm/btm_acl.h"
#include "stack/btm/btm_api.h"
#include "stack/btm/btm_devctl_host.h"
#include "stack/btm/btm_devctl_wiring.h"
#include "stack/hci/bte_startup.h"
#include "stack/l2cap/l2c_api.h"

namespace {

// Each subsystem that the host calls through a seam registers its functions here, before the
// host runs.
void RegisterSubsystems() {
  // Stack start-up and shut-down.
  host::StackSeam stack;
  stack.BTA_InitializeBluetooth = BTA_InitializeBluetooth;
  stack.BTA_DeInitializeBluetooth = BTA_DeInitializeBluetooth;
  host::RegisterStackSeam(stack);
  // Device control: the controller's bring-up in the BTU, the host's start-up check and address
  // options, and the NV dump.
  btm_devctl_install_seams();
  // ACL links and L2CAP take their places in the BTU and the transport.
  l2c_install_seams();
  btm_acl_install_seams();
  btm_devctl_wire_layers();
  btm_devctl_register_host();
  // Service threads, control pipe, command-line clients and driver report.
  host::RegisterServiceOrchestration();
  host::ServiceSeam services;
  services.DumpNvToFile = DumpNvToFile;
  host::RegisterServiceSeam(services);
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
