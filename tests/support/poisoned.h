// Bytes a reader must not touch: in an address-sanitizer build a read of them is reported at once
// (as a read past the end of an allocation would be), elsewhere nothing happens. For data handed
// over inside a larger buffer, as a module hands a packet inside its reused buffer.
#pragma once

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/asan_interface.h>
#endif
#endif

namespace testsupport {

// Marks [p, p + n) as not to be read until the scope ends.
class Poisoned {
 public:
  Poisoned(const void* p, size_t n) : p_(p), n_(n) {
#if defined(ASAN_POISON_MEMORY_REGION)
    ASAN_POISON_MEMORY_REGION(p_, n_);
#endif
  }
  ~Poisoned() {
#if defined(ASAN_UNPOISON_MEMORY_REGION)
    ASAN_UNPOISON_MEMORY_REGION(p_, n_);
#endif
  }
  Poisoned(const Poisoned&) = delete;
  Poisoned& operator=(const Poisoned&) = delete;

 private:
  const void* p_;
  size_t n_;
};

}  // namespace testsupport
