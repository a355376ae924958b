// A memory barrier that every thread of the process passes: the costly half of a lock whose
// usual holder takes no atomic step at all (the GKI buffer pools), after which any store such a
// thread made before the barrier is visible and any load it makes after sees what came before.
#pragma once

namespace os {

// Whether this platform gives the barrier; without it callers keep to ordinary locks.
bool ProcessBarrierAvailable();

// Returns true once every thread of the process has executed a full memory barrier; false when
// the system refused it, and then no thread is known to have. Only to be called when
// ProcessBarrierAvailable().
bool ProcessBarrier();

}  // namespace os
