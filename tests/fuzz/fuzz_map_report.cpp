// Arbitrary contents of a saved event-report file into the client's report view: the view's text
// must end within its 512 bytes, whatever the lines, keys and brackets. Input: the file's bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "app/ui/btui_map_ui.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  char out[BTUI_MCE_RPT_TEXT_LEN + 8];
  std::memset(out, 0x7A, sizeof out);
  btui_mce_evt_rpt_text_of(reinterpret_cast<const char*>(data), size, out, BTUI_MCE_RPT_TEXT_LEN);
  if (strnlen(out, BTUI_MCE_RPT_TEXT_LEN) >= BTUI_MCE_RPT_TEXT_LEN) std::abort();
  // Nothing written past the text's buffer.
  for (size_t i = BTUI_MCE_RPT_TEXT_LEN; i < sizeof out; ++i)
    if (out[i] != 0x7A) std::abort();
  // Values are escaped: no control character reaches the display.
  for (size_t i = 0; out[i] != '\0'; ++i)
    if (static_cast<unsigned char>(out[i]) < 0x20) std::abort();
  return 0;
}
