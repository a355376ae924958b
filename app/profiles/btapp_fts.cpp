// The file transfer server application.
#include "app/profiles/btapp_fts.h"

#include <cstdio>
#include <cstring>

#include "app/btui_app.h"
#include "bta/obex/bta_fs_co.h"
#include "bta/sys/bta_sys.h"
#include "gki/gki.h"
#include "host/btui_cfg.h"
#include "stack/btu/btu.h"

// The tick source is a replaceable pointer, so every time figure below must go through it and not
// call GKI_get_os_tick_count directly.
UINT32 (*btapp_fts_tick)() = GKI_get_os_tick_count;
void (*btapp_fts_observe)(tBTA_FTS_EVT event, tBTA_FTS* p_data) = nullptr;

namespace {

// Bytes of the root path buffer with its NUL: the longest root accepted has 260 characters, since
// snprintf results of 261 or more are refused below.
constexpr UINT16 kRootBufLen = 261;
constexpr const char* kRootFolder = "test_files\\fts";
constexpr const char* kFallbackRoot = "bta_fts_root";
constexpr const char* kUserId = "Guest";
constexpr int kAccessExists = 0;

// One set of counters serves the whole server. An access request restarts the count, progress
// events add to it and a completion reads and clears it, so the figures belong to the access
// granted last.
struct State {
  UINT8 deny;  // never set: every access is granted
  UINT32 bytes;
  UINT32 start_tick;
  UINT32 end_tick;
};
State g_fts;

// Indexed by the operation code of an access request, so the order must follow the BTA_FT_OPER
// values. Entry 0 also serves codes above BTA_FT_OPER_SET_PERM.
const char* const kAccessText[] = {
    "File Transfer: Unknown Access request ",      "File Transfer: PUT File Access request ",
    "File Transfer: GET File Access request ",     "File Transfer: DELETE File Access request ",
    "File Transfer: DELETE Folder Access request ", "File Transfer: CHANGE Folder Access request ",
    "File Transfer: MAKE Folder Access request ",  "File Transfer: COPY Action Access request ",
    "File Transfer: MOVE Action Access request ",  "File Transfer: SET_PERM Action Access request ",
};

// Whole bytes per millisecond, rounded down: 500,000 bytes in 250 ms give 2000. A transfer that
// ends within the tick it began in has 0 ms and gives 0 instead of a division by zero.
UINT32 rate_of(UINT32 bytes, UINT32 ms) { return ms == 0 ? 0 : bytes / ms; }

// A completion or connection message to the application task.
void send_mmi(UINT16 event, UINT8 status, UINT32 rate, UINT32 bytes = 0) {
  auto* p_msg = static_cast<UINT8*>(GKI_getbuf(BTUI_MMI_MSG_SIZE));
  if (p_msg == nullptr) {
    APPL_TRACE_ERROR("btapp_fts: no buffer for event 0x%04x", event);
    return;
  }
  // A pool buffer keeps its old contents, so it is cleared first and the fields not set here read
  // as 0.
  std::memset(p_msg, 0, BTUI_MMI_MSG_SIZE);
  reinterpret_cast<BT_HDR*>(p_msg)->event = event;
  p_msg[BTUI_MMI_FTS_STATUS_OFFSET] = status;
  std::memcpy(p_msg + BTUI_MMI_FTS_RATE_OFFSET, &rate, sizeof rate);
  std::memcpy(p_msg + BTUI_MMI_FTS_BYTES_OFFSET, &bytes, sizeof bytes);
  // The buffer belongs to the receiving task from here on and must not be touched or freed
  // afterwards.
  GKI_send_msg(BTUI_APP_TASK, BTUI_APP_MBOX, p_msg);
}

void addr_text(const BD_ADDR a, char* p_out, size_t size) {
  std::snprintf(p_out, size, "%02x%02x%02x%02x%02x%02x", a[0], a[1], a[2], a[3], a[4], a[5]);
}

// Ends the measurement that the access event began: the time runs from the grant, not from the
// first data, and the bytes are those summed by the progress events.
void on_complete(tBTA_FTS_EVT event, const tBTA_FTS_OBJECT& obj) {
  g_fts.end_tick = btapp_fts_tick();
  const UINT32 ms = btapp_fts_elapsed_ms(g_fts.start_tick, g_fts.end_tick);
  const UINT32 rate = rate_of(g_fts.bytes, ms);
  APPL_TRACE_EVENT("File Transfer Complete, status %d, [%s]", obj.status, obj.p_name != nullptr ? obj.p_name : "");
  if (event == BTA_FTS_PUT_CMPL_EVT)
    APPL_TRACE_EVENT("Server File Put Complete %d total, %d msec (%d kbytes/sec)", g_fts.bytes, ms, rate);
  else
    APPL_TRACE_EVENT("Server File Get Complete %d total, %d msec (%d kbytes/sec)", g_fts.bytes, ms, rate);
  // A failed transfer reports rate 0 but still carries the bytes moved before it failed.
  send_mmi(event == BTA_FTS_PUT_CMPL_EVT ? BTUI_MMI_FTS_PUT_CMPL : BTUI_MMI_FTS_GET_CMPL, obj.status,
           obj.status == BTA_FTS_OK ? rate : 0, g_fts.bytes);
  // Cleared only after the message has taken the count.
  g_fts.bytes = 0;
}

}  // namespace

// For example, start 0xFFFFFFF0 and end 0x00000010 give 0x20, which is 32 ms. A span of 2^32 ms or
// more cannot be told from a shorter one.
UINT32 btapp_fts_elapsed_ms(UINT32 start, UINT32 end) {
  // The wrap adds 2^32 to the end; the unsigned difference is that sum.
  return end - start;
}

// Tries the test folder first and the fallback second. Both failure paths return before
// BTA_FtsEnable, so the server is enabled only with a root that was found or created as a folder.
void btapp_fts_enable() {
  g_fts = State{};
  char* p_root = static_cast<char*>(GKI_getbuf(kRootBufLen));
  if (p_root == nullptr) return;
  char program[BTUI_ROOT_PATH_LEN];
  std::snprintf(program, sizeof program, "%s", btui_cfg.root_path);
  // Trailing separators go, so that the join below puts in exactly one: "C:\bt\" becomes "C:\bt"
  // and then "C:\bt\test_files\fts".
  for (size_t n = std::strlen(program); n > 0 && (program[n - 1] == '\\' || program[n - 1] == '/'); --n)
    program[n - 1] = '\0';
  // A root cut short would be another folder: too long a program folder leaves the server off.
  const int n = std::snprintf(p_root, kRootBufLen, "%s\\%s", program, kRootFolder);
  BOOLEAN is_dir = FALSE;
  if (n >= kRootBufLen ||
      bta_fs_co_access(p_root, kAccessExists, &is_dir, BTAPP_FTS_APP_ID) != BTA_FS_CO_OK || !is_dir) {
    // The service's working folder is the system's; the fallback lies below the program folder.
    const int m = std::snprintf(p_root, kRootBufLen, "%s\\%s", program, kFallbackRoot);
    // The length test comes first, so a cut path is neither looked up nor created. The folder is
    // made only when the look-up does not find a folder there.
    if (m >= kRootBufLen ||
        ((bta_fs_co_access(p_root, kAccessExists, &is_dir, BTAPP_FTS_APP_ID) != BTA_FS_CO_OK || !is_dir) &&
         bta_fs_co_mkdir(p_root, BTAPP_FTS_APP_ID) != BTA_FS_CO_OK)) {
      APPL_TRACE_WARNING("FTS: Could NOT create root directory");
      GKI_freebuf(p_root);
      return;
    }
  }
  const char* p_realm = btui_cfg.fts_obex_auth_realm;
  BTA_FtsEnable(btui_cfg.fts_security, btui_cfg.fts_service_name, p_root, btui_cfg.fts_obex_authen,
                static_cast<UINT8>(std::strlen(p_realm)), reinterpret_cast<const UINT8*>(p_realm), btapp_fts_cback,
                BTAPP_FTS_APP_ID);
  APPL_TRACE_EVENT("FTP SERVER enabled with Root Path [%s]", p_root);
  GKI_freebuf(p_root);
}

void btapp_fts_cback(tBTA_FTS_EVT event, tBTA_FTS* p_data) {
  if (btapp_fts_observe != nullptr) btapp_fts_observe(event, p_data);
  char addr[13];
  switch (event) {
    case BTA_FTS_ENABLE_EVT:
      APPL_TRACE_EVENT("File Transfer: Server Enabled...");
      break;
    case BTA_FTS_OPEN_EVT:
      APPL_TRACE_EVENT("File Transfer: Connection Opened with %02x%02x%02x%02x%02x%02x...", p_data->bd_addr[0],
                       p_data->bd_addr[1], p_data->bd_addr[2], p_data->bd_addr[3], p_data->bd_addr[4],
                       p_data->bd_addr[5]);
      send_mmi(BTUI_MMI_FTS_OPEN, 0, 0);
      break;
    case BTA_FTS_CLOSE_EVT: {
      static const BD_ADDR kNone = {};
      // A close event may come without data; the trace then shows an all-zero address.
      const UINT8* a = p_data != nullptr ? p_data->bd_addr : kNone;
      APPL_TRACE_EVENT("File Transfer: Connection Closed with %02x%02x%02x%02x%02x%02x...", a[0], a[1], a[2], a[3],
                       a[4], a[5]);
      send_mmi(BTUI_MMI_FTS_CLOSE, 0, 0);
      break;
    }
    case BTA_FTS_AUTH_EVT: {
      const tBTA_FTS_AUTH& a = p_data->auth;
      if (a.p_userid != nullptr && a.userid_len > 0) {
        // The precision limits the print to userid_len characters, so the user ID needs no NUL at
        // its end.
        APPL_TRACE_EVENT("File Transfer: Authentication Processed for User ID [%.*s]...", a.userid_len, a.p_userid);
      } else {
        APPL_TRACE_EVENT("File Transfer: Authentication Processed without client user id...");
      }
      if (a.userid_required) APPL_TRACE_EVENT("               *** Client Requests User ID ***");
      // The answer goes out for every authentication event, whether or not the client asked for a
      // user ID.
      BTA_FtsAuthRsp(btui_cfg.fts_obex_auth_key, kUserId);
      break;
    }
    case BTA_FTS_ACCESS_EVT: {
      const tBTA_FT_ACCESS& a = p_data->access;
      g_fts.bytes = 0;
      // A code beyond the table takes the "Unknown" text instead of reading past its end.
      const char* p_text = a.oper <= BTA_FT_OPER_SET_PERM ? kAccessText[a.oper] : kAccessText[0];
      if (!g_fts.deny) g_fts.start_tick = btapp_fts_tick();
      addr_text(a.bd_addr, addr, sizeof addr);
      APPL_TRACE_EVENT("%s%s", p_text, g_fts.deny ? "DENIED for:" : "GRANTED for:");
      APPL_TRACE_EVENT("   File [%s], Size [%d], Device [%s]%s", a.p_name != nullptr ? a.p_name : "", a.size,
                       a.dev_name, addr);
      // Answers the request with its own operation and name, after the start tick is taken, so the
      // measured time includes the whole transfer.
      BTA_FtsAccessRsp(a.oper, g_fts.deny ? BTA_FT_ACCESS_FORBID : BTA_FT_ACCESS_ALLOW, a.p_name);
      break;
    }
    case BTA_FTS_PROGRESS_EVT: {
      // Each event brings the bytes since the previous one, so they are added up; the rate shown
      // is the average since the grant.
      g_fts.bytes += p_data->prog.bytes;
      const UINT32 ms = btapp_fts_elapsed_ms(g_fts.start_tick, btapp_fts_tick());
      const UINT32 rate = rate_of(g_fts.bytes, ms);
      // With this size value the trace leaves out the total, which would otherwise be printed as
      // if it were a real size.
      if (p_data->prog.file_size == 0xFFFFFFFF)
        APPL_TRACE_DEBUG("File Transfer Server PROGRESS (%d bytes total, %d msec)...[%d kbytes/sec]", g_fts.bytes, ms,
                         rate);
      else
        APPL_TRACE_DEBUG("File Transfer Server PROGRESS (%d of %d total, %d msec)...[%d kbytes/sec]", g_fts.bytes,
                         p_data->prog.file_size, ms, rate);
      break;
    }
    case BTA_FTS_PUT_CMPL_EVT:
    case BTA_FTS_GET_CMPL_EVT:
      on_complete(event, p_data->obj);
      break;
    case BTA_FTS_DEL_CMPL_EVT:
      if (p_data->obj.status == BTA_FTS_OK)
        APPL_TRACE_EVENT("File Transfer: Delete Complete, status %d, [%s]", p_data->obj.status, p_data->obj.p_name);
      else
        APPL_TRACE_EVENT("File Transfer: Delete Failed, status %d, [%s]", p_data->obj.status, p_data->obj.p_name);
      break;
    default:
      APPL_TRACE_EVENT("File Transfer: Unknown Event (0x%02x)...", event);
      break;
  }
}
