// Book-keeping shared by both backends of os/thread.h.
#pragma once

#include <atomic>

#include "os/thread.h"

namespace os::detail {

inline thread_local ThreadPriority current_priority = ThreadPriority::kNormal;
inline std::atomic<int> timer_resolution_holds{0};

}  // namespace os::detail
