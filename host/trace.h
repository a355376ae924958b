// The application's helpers beside the trace writers: address text parsing and the sample user
// interface's ACL link table.
#pragma once

#include "base/trace.h"

// 0..15 for a hexadecimal digit of either case, -1 for anything else.
int HexCharToValue(char c);
// Parses "AA:BB:CC:DD:EE:FF" (exactly 17 characters; the separators are not examined).
BOOLEAN ParseBdAddrString(const char* text, BD_ADDR address);
// Parses 12 hexadecimal digits without separators. The text is not validated.
void btui_hex_str_to_bdaddr(const char* text, BD_ADDR address);

// The application's table of ACL links (7 slots) and its link count.
constexpr int BTUI_MAX_ACL_LINKS = 7;
struct tBTUI_ACL_LINK {
  UINT8 in_use;
  BD_ADDR bd_addr;
};
extern tBTUI_ACL_LINK btui_acl_links[BTUI_MAX_ACL_LINKS];
extern UINT8 btui_acl_link_count;
void btui_update_acl_link_count(const BD_ADDR bd_addr, BOOLEAN is_up);

// Stands for the sample user interface's platform queries; always answers 0.
int btui_platform_null_stub();
