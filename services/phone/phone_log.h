// The lines a phone service writes to the service log, also handed to an observer a test may set.
#pragma once

#include <cstdarg>
#include <mutex>

#include "os/sync.h"

namespace phone {

class ServiceLogLines {
 public:
  using Observer = void (*)(const char* line);
  // `ending` follows each line in the service log ("" when the lines end themselves).
  explicit ServiceLogLines(const char* ending) : ending_(ending) {}
  void Write(const char* format, va_list args);
  void SetObserver(Observer observer);

 private:
  const char* ending_;
  os::Mutex mu_;
  Observer observer_ = nullptr;  // under mu_
};

}  // namespace phone
