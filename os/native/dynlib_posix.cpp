/*
 * Wraps a dlopen handle in an object that resolves symbols with dlsym and calls dlclose when
 * destroyed.
 */
#include <dlfcn.h>

#include "os/dynlib.h"

namespace os {
namespace {

class PosixLibrary : public DynamicLibrary {
 public:
  explicit PosixLibrary(void* handle) : handle_(handle) {}
  ~PosixLibrary() override { dlclose(handle_); }
  void* Symbol(const std::string& name) override { return dlsym(handle_, name.c_str()); }

 private:
  void* handle_;
};

}  // namespace

std::unique_ptr<DynamicLibrary> LoadDynamicLibraryBackend(const std::string& name, uint32_t* error) {
  // RTLD_NOW makes unresolved functions fail here, not at their first call; RTLD_LOCAL keeps the
  // exports out of later symbol lookups.
  void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    if (error) *error = kDynlibErrorModNotFound;
    return nullptr;
  }
  return std::make_unique<PosixLibrary>(handle);
}

}  // namespace os
