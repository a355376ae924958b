/*
 * Loads a DLL by name and looks up its symbols through an object that owns the module, so a
 * pointer from Symbol must not be used after that object is destroyed.
 */
#include "os/dynlib.h"
#include "os/win32/win32.h"

namespace os {
namespace {

class Win32Library : public DynamicLibrary {
 public:
  explicit Win32Library(HMODULE module) : module_(module) {}
  ~Win32Library() override { FreeLibrary(module_); }
  void* Symbol(const std::string& name) override {
    return reinterpret_cast<void*>(GetProcAddress(module_, name.c_str()));
  }

 private:
  HMODULE module_;
};

}  // namespace

std::unique_ptr<DynamicLibrary> LoadDynamicLibraryBackend(const std::string& name, uint32_t* error) {
  HMODULE module = LoadLibraryW(win32::Wide(name).c_str());
  if (module == nullptr) {
    // Read at once, since a later Windows call could replace it.
    if (error) *error = GetLastError();
    return nullptr;
  }
  return std::make_unique<Win32Library>(module);
}

}  // namespace os
