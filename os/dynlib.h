// Dynamic libraries: load by name, resolve an export by name, free. LoadLibrary/GetProcAddress
// on Windows, dlopen natively. Libraries registered in process (test doubles, natively the
// stand-ins for Windows DLLs) are found first, by name without regard to letter case.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace os {

class DynamicLibrary {
 public:
  virtual ~DynamicLibrary() = default;  // frees the library
  // The export's address, or nullptr.
  virtual void* Symbol(const std::string& name) = 0;
};

// nullptr with a Win32 error number (126: not found) when the library cannot be loaded.
std::unique_ptr<DynamicLibrary> LoadDynamicLibrary(const std::string& name, uint32_t* error = nullptr);

// A library made in this process: its resolver gives the address of each export, or nullptr.
using InProcessLibraryResolver = std::function<void*(const std::string& symbol)>;
// Registers `name` (an empty resolver removes it). Loads and frees are counted per name.
void RegisterInProcessLibrary(const std::string& name, InProcessLibraryResolver resolver);
// How many loads of the in-process library `name` are not freed yet.
int InProcessLibraryLoads(const std::string& name);

inline constexpr uint32_t kDynlibErrorModNotFound = 126;

}  // namespace os
