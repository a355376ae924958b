/*
 * Fills a buffer from the system's preferred generator in pieces of at most 0x10000 bytes; a
 * failure returns false with earlier pieces already written.
 */
#include <windows.h>

#include <bcrypt.h>

#include "os/random.h"

namespace os {

bool RandomBytes(void* p_out, size_t len) {
  auto* p = static_cast<unsigned char*>(p_out);
  while (len > 0) {
    const ULONG n = len > 0x10000 ? 0x10000 : static_cast<ULONG>(len);
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, p, n, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) return false;
    p += n;
    len -= n;
  }
  return true;
}

}  // namespace os
