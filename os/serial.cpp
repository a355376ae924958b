/*
 * Opens serial ports through a replaceable factory or the platform backend, and keeps the table
 * that maps COM numbers to device paths. One mutex guards both the factory and the table.
 */
#include "os/serial.h"

#include <cstdlib>
#include <map>
#include <mutex>

#include "os/sync.h"

namespace os {

// The platform's own backend (os/native or os/win32).
std::unique_ptr<SerialPort> OpenSerialPortBackend(const std::string& name, uint32_t* error);

namespace {

os::Mutex g_mu;
SerialPortFactory g_factory;
std::map<int, std::string> g_paths;

}  // namespace

int SerialComNumber(const std::string& name) {
  std::string rest = name;
  if (rest.rfind("\\\\.\\", 0) == 0) rest = rest.substr(4);
  if (rest.size() < 4 || rest.compare(0, 3, "COM") != 0) return -1;
  int n = 0;
  for (size_t i = 3; i < rest.size(); ++i) {
    // The bound is tested before the multiplication, so n never exceeds 1000009 and cannot
    // overflow; "COM12" gives 1, then 12.
    if (rest[i] < '0' || rest[i] > '9' || n > 100000) return -1;
    n = n * 10 + (rest[i] - '0');
  }
  return n;
}

std::unique_ptr<SerialPort> OpenSerialPort(const std::string& name, uint32_t* error) {
  SerialPortFactory factory;
  {
    std::lock_guard<os::Mutex> lock(g_mu);
    // Copied so that the call runs without g_mu: a factory may then use the path functions here,
    // which take the same non-recursive mutex.
    factory = g_factory;
  }
  if (factory) return factory(name, error);
  return OpenSerialPortBackend(name, error);
}

void SetSerialDevicePath(int com_number, const std::string& path) {
  std::lock_guard<os::Mutex> lock(g_mu);
  if (path.empty()) {
    g_paths.erase(com_number);
  } else {
    g_paths[com_number] = path;
  }
}

std::string SerialDevicePath(int com_number) {
  {
    std::lock_guard<os::Mutex> lock(g_mu);
    auto it = g_paths.find(com_number);
    // A path set in the program wins over the environment; erasing it brings the variable back
    // into effect.
    if (it != g_paths.end()) return it->second;
  }
  const std::string var = "CORVANE_COM" + std::to_string(com_number);
  const char* env = std::getenv(var.c_str());
  return env != nullptr ? env : "";
}

void SetSerialPortFactory(SerialPortFactory factory) {
  std::lock_guard<os::Mutex> lock(g_mu);
  g_factory = std::move(factory);
}

}  // namespace os
