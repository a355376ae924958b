/*
 * Records media key presses in memory instead of sending them; one mutex guards the list, and a
 * reader gets a copy it can keep.
 */
#include <mutex>

#include "os/media_key.h"
#include "os/sync.h"

namespace os {
namespace {

os::Mutex g_mu;
std::vector<MediaKeyPress> g_keys;

}  // namespace

void SendMediaKey(uint8_t key, bool up) {
  std::lock_guard<os::Mutex> lock(g_mu);
  g_keys.push_back({key, up});
}

std::vector<MediaKeyPress> RecordedMediaKeys() {
  std::lock_guard<os::Mutex> lock(g_mu);
  return g_keys;
}

void ClearRecordedMediaKeys() {
  std::lock_guard<os::Mutex> lock(g_mu);
  g_keys.clear();
}

}  // namespace os
