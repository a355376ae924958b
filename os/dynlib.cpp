/*
 * Serves a library name from a table of in-process resolvers first and goes to the platform loader
 * only when the table has no entry for it. The table and its load counts are shared by the whole
 * process under one mutex. A load adds one to the count, and destroying the returned handle takes
 * it back.
 */
#include "os/dynlib.h"

#include <cctype>
#include <map>
#include <mutex>

#include "os/sync.h"

namespace os {

// The platform's loader (os/native or os/win32).
std::unique_ptr<DynamicLibrary> LoadDynamicLibraryBackend(const std::string& name, uint32_t* error);

namespace {

struct InProcess {
  InProcessLibraryResolver resolver;
  int loads = 0;
};

os::Mutex g_mu;
std::map<std::string, InProcess> g_libraries;

// The key has one letter case, so "Foo.dll" and "FOO.DLL" share an entry. The unsigned cast is
// needed because toupper is undefined for negative char values.
std::string Key(const std::string& name) {
  std::string k = name;
  for (char& c : k) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return k;
}

class InProcessLibrary : public DynamicLibrary {
 public:
  InProcessLibrary(std::string key, InProcessLibraryResolver resolver)
      : key_(std::move(key)), resolver_(std::move(resolver)) {}
  ~InProcessLibrary() override {
    std::lock_guard<os::Mutex> lock(g_mu);
    auto it = g_libraries.find(key_);
    // The entry may have been removed, or registered afresh with a count of 0, while this handle
    // lived; the count must not go below zero.
    if (it != g_libraries.end() && it->second.loads > 0) --it->second.loads;
  }
  void* Symbol(const std::string& name) override { return resolver_(name); }

 private:
  std::string key_;
  InProcessLibraryResolver resolver_;
};

}  // namespace

std::unique_ptr<DynamicLibrary> LoadDynamicLibrary(const std::string& name, uint32_t* error) {
  {
    std::lock_guard<os::Mutex> lock(g_mu);
    auto it = g_libraries.find(Key(name));
    if (it != g_libraries.end()) {
      ++it->second.loads;
      return std::make_unique<InProcessLibrary>(it->first, it->second.resolver);
    }
  }
  return LoadDynamicLibraryBackend(name, error);
}

void RegisterInProcessLibrary(const std::string& name, InProcessLibraryResolver resolver) {
  std::lock_guard<os::Mutex> lock(g_mu);
  if (resolver) {
    // Replacing a resolver keeps the load count, and open handles go on using their own copy of
    // the old one.
    g_libraries[Key(name)].resolver = std::move(resolver);
  } else {
    g_libraries.erase(Key(name));
  }
}

int InProcessLibraryLoads(const std::string& name) {
  std::lock_guard<os::Mutex> lock(g_mu);
  auto it = g_libraries.find(Key(name));
  return it == g_libraries.end() ? 0 : it->second.loads;
}

}  // namespace os
