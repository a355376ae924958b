/*
 * Fills the buffer from the kernel's random source, looping because getrandom() may return fewer
 * bytes or be interrupted.
 */
#include <sys/random.h>

#include <cerrno>

#include "os/random.h"

namespace os {

bool RandomBytes(void* p_out, size_t len) {
  auto* p = static_cast<unsigned char*>(p_out);
  while (len > 0) {
    const ssize_t n = getrandom(p, len, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace os
