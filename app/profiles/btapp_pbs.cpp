// The phone book server application.
#include "app/profiles/btapp_pbs.h"

#include <cstdio>
#include <cstring>

#include "app/profiles/btapp_pbs_co.h"
#include "bta/obex/bta_fs_co.h"
#include "bta/sys/bta_sys.h"
#include "host/btui_cfg.h"

// Brings the phone book server up and answers its events. The enable routine resets the deny flags
// and installs the store's call-outs before it hands the root folder and settings to
// BTA_PbsEnable. The server then reports through the callback, which tracks the connection in
// g_pbs and replies to authentication and access requests, with the deny flags steering the access
// replies.
void (*btapp_pbs_observe)(tBTA_PBS_EVT event, tBTA_PBS* p_data) = nullptr;

namespace {

constexpr const char* kRootFolder = "test_files\\pbs";
constexpr const char* kUserId = "Guest";
constexpr UINT8 kInitialMissedCalls = 2;

struct State {
  UINT8 state;
  BOOLEAN deny_all;
  BOOLEAN deny_entries;
};
State g_pbs;

// Each text ends in a space because callers append the verdict directly, as in "PBS: Pull PB
// GRANTED for:".
const char* oper_text(tBTA_PBS_OPER oper) {
  switch (oper) {
    case BTA_PBS_OPER_PULL_PB: return "PBS: Pull PB ";
    case BTA_PBS_OPER_SET_PB_PATH: return "PBS: Set Path ";
    case BTA_PBS_OPER_PULL_VCARD_LIST: return "PBS: Pull Vcard List ";
    case BTA_PBS_OPER_PULL_VCARD_ENTRY: return "PBS: Pull Vcard Entry ";
    default: return "PBS: unknown Access request ";
  }
}

// Needs 18 bytes for the full text: six pairs of hex digits, five colons and the NUL.
void addr_text(const BD_ADDR a, char* p_out, size_t size) {
  std::snprintf(p_out, size, "%02x:%02x:%02x:%02x:%02x:%02x", a[0], a[1], a[2], a[3], a[4], a[5]);
}

}  // namespace

void btapp_pbs_set_deny(BOOLEAN deny_all, BOOLEAN deny_entries) {
  g_pbs.deny_all = deny_all;
  g_pbs.deny_entries = deny_entries;
}

UINT8 btapp_pbs_state() { return g_pbs.state; }

void btapp_pbs_enable() {
  g_pbs.deny_all = FALSE;
  g_pbs.deny_entries = FALSE;
  btapp_pbs_co_allow_reset_nmc(FALSE);
  btapp_pbs_co_set_new_missed_calls(kInitialMissedCalls);
  bta_pbs_co_init_version_database_info();
  // The call-out table is filled before BTA_PbsEnable, so the store is in place when the server
  // starts.
  btapp_pbs_co_install();
  char program[BTUI_ROOT_PATH_LEN];
  std::snprintf(program, sizeof program, "%s", btui_cfg.root_path);
  // Trailing separators go, so the join below adds exactly one: "C:\app\\" becomes "C:\app", then
  // "C:\app\test_files\pbs".
  for (size_t n = std::strlen(program); n > 0 && (program[n - 1] == '\\' || program[n - 1] == '/'); --n)
    program[n - 1] = '\0';
  // The 32 spare bytes cover the joining backslash, the 14 characters of kRootFolder and the NUL,
  // so in effect the BTA_FS_MAX_PATH test is the one that refuses a long root.
  char root[BTUI_ROOT_PATH_LEN + 32];
  const int n = std::snprintf(root, sizeof root, "%s\\%s", program, kRootFolder);
  // A root cut short would be another folder: too long a program folder leaves the server off.
  if (n < 0 || static_cast<size_t>(n) >= sizeof root || n > BTA_FS_MAX_PATH) {
    APPL_TRACE_WARNING("PBS: the root folder does not fit");
    return;
  }
  // The realm's length travels in one byte, without the NUL, so a realm must not exceed 255
  // characters.
  const char* p_realm = btui_cfg.pbs_obex_auth_realm;
  BTA_PbsEnable(btui_cfg.pbs_security, btui_cfg.pbs_service_name, root, btui_cfg.pbs_obex_authen,
                static_cast<UINT8>(std::strlen(p_realm)), reinterpret_cast<const UINT8*>(p_realm), btapp_pbs_cback,
                BTAPP_PBS_APP_ID, btui_cfg.pbs_supported_features, btui_cfg.pbs_supported_repositories);
  APPL_TRACE_EVENT("PBS SERVER enabled with Root Path [%s]", root);
}

void btapp_pbs_cback(tBTA_PBS_EVT event, tBTA_PBS* p_data) {
  if (btapp_pbs_observe != nullptr) btapp_pbs_observe(event, p_data);
  char addr[18];
  switch (event) {
    case BTA_PBS_ENABLE_EVT:
      g_pbs.state = 1;
      APPL_TRACE_EVENT("PBS : Server Enabled...");
      break;
    case BTA_PBS_OPEN_EVT:
      g_pbs.state = 2;
      addr_text(p_data->open.bd_addr, addr, sizeof addr);
      APPL_TRACE_EVENT("PBS: Connection Opened, peer BD %s peer featurtes 0x%08x", addr, p_data->open.peer_features);
      break;
    case BTA_PBS_CLOSE_EVT:
      // Back to 1, not 0: the server stays enabled after a disconnect.
      g_pbs.state = 1;
      APPL_TRACE_EVENT("PBS: Connection Closed...");
      break;
    case BTA_PBS_AUTH_EVT: {
      const tBTA_PBS_AUTH& a = p_data->auth;
      // The user id is printed by its length, so it needs no NUL.
      if (a.p_userid != nullptr && a.userid_len > 0)
        APPL_TRACE_EVENT("PBS: Authentication Processed for User ID [%.*s]...", a.userid_len, a.p_userid);
      else
        APPL_TRACE_EVENT("PBS: Authentication Processed without client user id...");
      if (a.userid_required) APPL_TRACE_EVENT("               *** Client Requests User ID ***");
      // The user id goes into the reply whether or not the client asked for one.
      BTA_PbsAuthRsp(btui_cfg.pbs_obex_auth_key, kUserId);
      break;
    }
    case BTA_PBS_ACCESS_EVT: {
      const tBTA_PBS_ACCESS& a = p_data->access;
      UINT8 answer = g_pbs.deny_all ? BTA_PBS_ACCESS_FORBID : BTA_PBS_ACCESS_ALLOW;
      // A general refusal wins: with both flags set, a single vCard pull is answered forbidden,
      // not precondition failed.
      if (a.oper == BTA_PBS_OPER_PULL_VCARD_ENTRY && answer == BTA_PBS_ACCESS_ALLOW && g_pbs.deny_entries)
        answer = BTA_PBS_ACCESS_PRECONDITION;
      const char* p_verdict = answer == BTA_PBS_ACCESS_ALLOW          ? "GRANTED for:"
                              : answer == BTA_PBS_ACCESS_PRECONDITION ? "PRECONDITION FAILED for:"
                                                                      : "DENIED for:";
      addr_text(a.bd_addr, addr, sizeof addr);
      APPL_TRACE_EVENT("%s%s", oper_text(a.oper), p_verdict);
      APPL_TRACE_EVENT("  Name [%s], Device [%s]%s", a.p_name != nullptr ? a.p_name : "", a.dev_name, addr);
      // Refusals are sent through the same reply as grants, so no access request is left
      // unanswered.
      BTA_PbsAccessRsp(a.oper, answer, a.p_name);
      break;
    }
    case BTA_PBS_OPER_CMPL_EVT: {
      const tBTA_PBS_OBJECT& o = p_data->obj;
      APPL_TRACE_EVENT("%s%s %s", oper_text(o.operation), o.status == BTA_PBS_OK ? "Success for:" : "Failed for:",
                       o.p_name != nullptr ? o.p_name : "");
      // Any finished listing lifts the entry refusal, even a failed one, since the status is not
      // checked here.
      if (o.operation == BTA_PBS_OPER_PULL_VCARD_LIST) g_pbs.deny_entries = FALSE;
      break;
    }
    default:
      APPL_TRACE_EVENT("PBS: Unknown Event (0x%02x)...", event);
      break;
  }
}
