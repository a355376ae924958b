// The platform's random source, for values a peer must not be able to predict (challenge nonces).
#pragma once

#include <cstddef>

namespace os {

// Fills `len` bytes from the system's cryptographic random source; false when the source failed,
// and then the bytes are not to be used.
bool RandomBytes(void* p_out, size_t len);

}  // namespace os
