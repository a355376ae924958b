/*
 * Keeps the table of enable calls for the OBEX profiles, filled with the real functions at program
 * start, and turns a peer's raw text into a bounded string fit for display.
 */
#include "app/ui/btui_obex_ui.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "app/profiles/btapp_ftc.h"
#include "app/profiles/btapp_fts.h"
#include "app/profiles/btapp_opp.h"
#include "app/profiles/btapp_pbc.h"
#include "base/trace.h"

tBTUI_OBEX_UI_ENABLES btui_obex_ui_enables;

void btui_obex_ui_enables_reset() {
  btui_obex_ui_enables = {btapp_ftc_enable, btapp_fts_enable, btapp_opc_init, btapp_ops_enable, btapp_pbc_enable};
}

namespace {
[[maybe_unused]] const bool g_defaults = (btui_obex_ui_enables_reset(), true);
}  // namespace

void btui_peer_text(const UINT8* p_text, size_t max_len, char* p_out, size_t size) {
  if (size == 0) return;
  const char* p = reinterpret_cast<const char*>(p_text);
  // strnlen bounds the read when the peer's text has no end byte; escaping can lengthen the text,
  // so snprintf does the final cut.
  const std::string escaped = EscapeControlChars(std::string_view(p, strnlen(p, max_len)));
  std::snprintf(p_out, size, "%s", escaped.c_str());
}
