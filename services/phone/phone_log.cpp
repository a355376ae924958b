/*
 * Formats a service's log line, writes it with the configured ending to the service log, then
 * hands the bare line to the observer.
 */
#include "services/phone/phone_log.h"

#include <cstdio>

#include "host/ipc.h"
#include "host/service_log.h"
#include "os/sync.h"

namespace phone {

void ServiceLogLines::Write(const char* format, va_list args) {
  char line[IPC_COMMAND_BUFFER_SIZE + 256];
  // Text longer than the buffer is cut, and the line stays terminated.
  std::vsnprintf(line, sizeof line, format, args);
  WriteServiceLog("%s%s", line, ending_);
  std::lock_guard<os::Mutex> lock(mu_);
  // Called with mu_ held, so once SetObserver has returned the previous observer is no longer
  // running.
  if (observer_ != nullptr) observer_(line);
}

void ServiceLogLines::SetObserver(Observer observer) {
  std::lock_guard<os::Mutex> lock(mu_);
  observer_ = observer;
}

}  // namespace phone
