// The NV dump of the -dump_nv option: the application's device database written to "nv_dump.txt"
// beside the executable.
#pragma once

#include <cstdio>

// Writes the file through the application's device-database dump and prints "Dump nv done", or
// prints "Create file failed" when the file cannot be created.
void DumpNvToFile();

namespace host {

// The application's writer of its saved devices (btui_dump_device_db); until one is registered
// the file stays empty. Null restores that default.
using DeviceDbDumper = void (*)(std::FILE* file);
void RegisterDeviceDbDumper(DeviceDbDumper dumper);

}  // namespace host
