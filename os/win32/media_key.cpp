/*
 * Presses or releases keys through keybd_event and keeps no record of them.
 */
#include <windows.h>

#include "os/media_key.h"

namespace os {

void SendMediaKey(uint8_t key, bool up) { keybd_event(key, 0, up ? KEYEVENTF_KEYUP : 0, 0); }

std::vector<MediaKeyPress> RecordedMediaKeys() { return {}; }
void ClearRecordedMediaKeys() {}

}  // namespace os
