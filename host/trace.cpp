/*
 * Converts hexadecimal text to Bluetooth addresses and tracks ACL links in a fixed table with a
 * separate count. One parser checks its digits, the other converts unchecked. A link-up takes the
 * first free slot and a link-down frees the first matching one.
 */
#include "host/trace.h"

#include <cstring>

tBTUI_ACL_LINK btui_acl_links[BTUI_MAX_ACL_LINKS];
UINT8 btui_acl_link_count = 0;

int HexCharToValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

BOOLEAN ParseBdAddrString(const char* text, BD_ADDR address) {
  constexpr size_t kAddrTextLen = 17;
  if (text == nullptr || std::strlen(text) != kAddrTextLen) return FALSE;
  for (int j = 0; j < BD_ADDR_LEN; ++j) {
    // Each byte takes three characters, two digits and a separator: for j = 1 the digits are at 3
    // and 4. A bad digit later in the text returns FALSE with the earlier bytes already written.
    const int hi = HexCharToValue(text[3 * j]);
    const int lo = HexCharToValue(text[3 * j + 1]);
    if (hi < 0 || lo < 0) return FALSE;
    address[j] = static_cast<UINT8>(hi << 4 | lo);
  }
  return TRUE;
}

void btui_hex_str_to_bdaddr(const char* text, BD_ADDR address) {
  auto half = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    const char upper = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    return upper - 55;
  };
  for (int j = 0; j < BD_ADDR_LEN; ++j) {
    address[j] = static_cast<UINT8>(half(text[2 * j]) << 4 | (half(text[2 * j + 1]) & 0x0F));
  }
}

void btui_update_acl_link_count(const BD_ADDR bd_addr, BOOLEAN is_up) {
  if (is_up) {
    for (auto& link : btui_acl_links) {
      if (link.in_use) continue;
      bdaddr_copy(link.bd_addr, bd_addr);
      link.in_use = TRUE;
      ++btui_acl_link_count;
      if (appl_trace_level >= BT_TRACE_LEVEL_DEBUG)
        TraceMsg1(TRACE_TYPE_APPL_DEBUG, "link up %d", btui_acl_link_count);
      return;
    }
    // With all seven slots taken the link is not recorded and the count stays unchanged.
    return;
  }
  for (auto& link : btui_acl_links) {
    if (!link.in_use || bdaddr_cmp(link.bd_addr, bd_addr) != 0) continue;
    link.in_use = FALSE;
    // Keeps the unsigned count from wrapping from 0 to 255.
    if (btui_acl_link_count == 0) return;
    --btui_acl_link_count;
    if (appl_trace_level >= BT_TRACE_LEVEL_DEBUG)
      TraceMsg1(TRACE_TYPE_APPL_DEBUG, "link down %d", btui_acl_link_count);
    return;
  }
}

int btui_platform_null_stub() { return 0; }
