// The audio gateway's AT command parser: assembles command lines from received bytes, finds each
// command in the connection's table and checks its argument before handing it on.
#include <algorithm>
#include <cstring>

#include "bta/ag/bta_ag_int.h"
#include "bta/sys/bta_utils.h"

namespace {

constexpr char kSub = 0x1A;  // Ctrl-Z ends a text entry
constexpr char kEsc = 0x1B;  // Esc abandons one
constexpr UINT16 kMinLine = 3;  // "AT" and at least one more byte

void parse_cmd(tBTA_AG_AT_CB* p_cb, char* p_text) {
  UINT16 idx = 0;
  const tBTA_AG_AT_CMD* p_entry = nullptr;
  for (; p_cb->p_at_tbl[idx].p_cmd[0] != '\0'; ++idx) {
    if (bta_util_ucase_cmp(p_cb->p_at_tbl[idx].p_cmd, p_text) == 0) {
      p_entry = &p_cb->p_at_tbl[idx];
      break;
    }
  }
  if (p_entry == nullptr) {
    p_cb->p_err_cback(p_cb->p_user, TRUE, p_text);
    return;
  }
  char* p_rest = p_text + std::strlen(p_entry->p_cmd);
  UINT8 arg_type;
  char* p_arg;
  if (*p_rest == '\0') {
    arg_type = BTA_AG_AT_NONE;
    p_arg = p_rest;
  } else if (std::strcmp(p_rest, "?") == 0) {
    arg_type = BTA_AG_AT_READ;
    p_arg = p_rest + 1;
  } else if (std::strcmp(p_rest, "=?") == 0) {
    arg_type = BTA_AG_AT_TEST;
    p_arg = p_rest + 2;
  } else if (*p_rest == '=') {
    arg_type = BTA_AG_AT_SET;
    p_arg = p_rest + 1;
  } else {
    arg_type = BTA_AG_AT_FREE;
    p_arg = p_rest;
  }
  if (!(p_entry->arg_type & arg_type)) {
    p_cb->p_err_cback(p_cb->p_user, FALSE, nullptr);
    return;
  }
  INT16 int_arg = 0;
  if (arg_type == BTA_AG_AT_SET && p_entry->fmt == BTA_AG_AT_INT) {
    int_arg = bta_util_str_to_int(p_arg);
    if (int_arg < p_entry->min || int_arg > p_entry->max) {
      p_cb->p_err_cback(p_cb->p_user, FALSE, nullptr);
      return;
    }
  }
  p_cb->p_cmd_cback(p_cb->p_user, idx, arg_type, p_arg, int_arg);
}

}  // namespace

void bta_ag_at_init(tBTA_AG_AT_CB* p_cb) { p_cb->cmd_pos = 0; }

void bta_ag_at_reinit(tBTA_AG_AT_CB* p_cb) { p_cb->cmd_pos = 0; }

void bta_ag_at_parse(tBTA_AG_AT_CB* p_cb, const char* p_buf, UINT16 len) {
  if (p_cb->p_at_tbl == nullptr) return;  // no connection set the parser up
  const UINT16 limit = static_cast<UINT16>(std::min<UINT16>(p_cb->cmd_max_len, BTA_AG_CMD_MAX) - 1);
  for (UINT16 i = 0; i < len; ++i) {
    const char c = p_buf[i];
    if (p_cb->cmd_pos == 0 && c == '\0') continue;
    p_cb->cmd_buf[p_cb->cmd_pos] = c;
    if (c == '\r' || c == '\n') {
      p_cb->cmd_buf[p_cb->cmd_pos] = '\0';
      const bool at = p_cb->cmd_pos >= kMinLine && (p_cb->cmd_buf[0] == 'A' || p_cb->cmd_buf[0] == 'a') &&
                      (p_cb->cmd_buf[1] == 'T' || p_cb->cmd_buf[1] == 't');
      p_cb->cmd_pos = 0;
      if (at) parse_cmd(p_cb, p_cb->cmd_buf + 2);
    } else if (c == kSub || c == kEsc) {
      p_cb->cmd_buf[p_cb->cmd_pos + 1] = '\0';
      p_cb->cmd_pos = 0;
      p_cb->p_err_cback(p_cb->p_user, TRUE, p_cb->cmd_buf);
    } else if (++p_cb->cmd_pos >= limit) {
      // Longer than any command may be: the line is dropped.
      p_cb->cmd_pos = 0;
    }
    // A callback may have ended the connection and with it the parser.
    if (p_cb->p_at_tbl == nullptr) return;
  }
}
