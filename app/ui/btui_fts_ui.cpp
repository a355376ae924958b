// The file transfer server UI: its init and MMI handler.
#include <cstdio>
#include <cstring>

#include "app/btui_app.h"
#include "app/profiles/btapp_fts.h"
#include "app/ui/btui_menu.h"
#include "app/ui/btui_obex_ui.h"
#include "base/trace.h"
#include "bta/sys/bta_sys.h"

namespace {

// Copies the four bytes out instead of casting the pointer, since the field may lie at an address
// that is not aligned for a UINT32.
UINT32 read_u32(const BT_HDR* p_msg, int offset) {
  UINT32 v;
  std::memcpy(&v, reinterpret_cast<const UINT8*>(p_msg) + offset, sizeof v);
  return v;
}

// "Transfer Complete" with the byte count in bytes up to 999, in thousands (k) from 1000.
void complete_text(char* p_out, size_t size, UINT32 bytes, UINT32 rate) {
  // The division drops the rest, so 1999 bytes read as "1k". The rate is printed as it came.
  if (bytes > 999) {
    std::snprintf(p_out, size, "Transfer Complete: %uk total (%ukBps)", bytes / 1000, rate);
  } else {
    std::snprintf(p_out, size, "Transfer Complete: %u total (%ukBps)", bytes, rate);
  }
}

}  // namespace

void btui_fts_ui_init() { btui_obex_ui_enables.fts(); }

void btui_bta_fts_evt_hdlr(BT_HDR* p_msg) {
  switch (p_msg->event) {
    case BTUI_MMI_FTS_OPEN: btui_show_text("File Transfer: Connection Opened"); break;
    case BTUI_MMI_FTS_CLOSE: btui_show_text("File Transfer: Connection Closed"); break;
    case BTUI_MMI_FTS_PUT_CMPL:
    case BTUI_MMI_FTS_GET_CMPL: {
      // The longest text, with 4294967k and a ten-digit rate, has 50 characters, so 64 bytes are
      // enough.
      char text[64];
      // Any status but 0 counts as a failure, and the byte count and rate are then not read.
      if (reinterpret_cast<const UINT8*>(p_msg)[BTUI_MMI_FTS_STATUS_OFFSET] != 0) {
        std::snprintf(text, sizeof text, "Transfer Failed");
      } else {
        complete_text(text, sizeof text, read_u32(p_msg, BTUI_MMI_FTS_BYTES_OFFSET),
                      read_u32(p_msg, BTUI_MMI_FTS_RATE_OFFSET));
      }
      APPL_TRACE_EVENT("%s", text);
      btui_show_text(text);
      break;
    }
    default: break;
  }
}
