// A media key (play/pause, stop, next, previous track) given to the system as if typed, for the
// desktop's player. Windows: keybd_event. Elsewhere the keys are only recorded, so that tests can
// see what was sent.
#pragma once

#include <cstdint>
#include <vector>

namespace os {

struct MediaKeyPress {
  uint8_t key;  // virtual-key code: 0xB0 next, 0xB1 previous, 0xB2 stop, 0xB3 play/pause
  bool up;
};
void SendMediaKey(uint8_t key, bool up);
// What SendMediaKey was given since the last clear (always empty on Windows).
std::vector<MediaKeyPress> RecordedMediaKeys();
void ClearRecordedMediaKeys();

}  // namespace os
