// The NV dump file of the -dump_nv option.
#include "host/dump_nv.h"

#include <atomic>
#include <string>

#include "host/console.h"
#include "host/host_paths.h"
#include "os/fs.h"

namespace host {
namespace {

void NoDevices(std::FILE*) {}
// Atomic, so a dumper may be registered while another thread dumps. It holds a stub instead of
// null, so the dump calls it unchecked.
std::atomic<DeviceDbDumper> g_dumper{NoDevices};

}  // namespace

void RegisterDeviceDbDumper(DeviceDbDumper dumper) { g_dumper = dumper != nullptr ? dumper : NoDevices; }

}  // namespace host

void DumpNvToFile() {
  const std::string path = host::ExecutableFolder() + "nv_dump.txt";
  std::FILE* file = os::OpenFile(path, "w");
  if (file == nullptr) {
    host::ConsoleWrite("Create file failed");
    return;
  }
  // The dumper must leave the file open, since it is closed here.
  host::g_dumper.load()(file);
  std::fclose(file);
  host::ConsoleWrite("Dump nv done");
}
