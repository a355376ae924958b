#include "os/process_barrier.h"

namespace os {

// FlushProcessWriteBuffers would be the barrier, but the Wine release the Windows build is tested
// on implements it as an empty stub, so a lock relying on it could not be tested here; Windows
// keeps to ordinary locks.
bool ProcessBarrierAvailable() { return false; }

bool ProcessBarrier() { return false; }

}  // namespace os
