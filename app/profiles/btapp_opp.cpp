// The object push applications.
#include "app/profiles/btapp_opp.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "app/btui_app.h"
#include "app/devdb/btui_devdb.h"
#include "app/dm/btui_dm_mmi.h"
#include "bta/obex/bta_fs_co.h"
#include "bta/sys/bta_sys.h"
#include "gki/gki.h"
#include "host/btui_cfg.h"
#include "os/fs.h"
#include "stack/btu/btu.h"

// Drives the object push client and server and tells the application task how their transfers end.
// A client request checks that the client is enabled and a device is selected, builds a path below
// the program folder and hands both to BTA; the outcome arrives later in btapp_opc_cback, which
// updates g_opc, traces and posts an MMI message. Pushing by index works on g_files, so
// btui_platform_opc_list_files has to run first. The server side only reacts: btapp_ops_cback
// answers access requests from the deny flag in g_ops and reports received objects by name.
void (*btapp_opc_observe)(tBTA_OPC_EVT event, tBTA_OPC* p_data) = nullptr;
void (*btapp_ops_observe)(tBTA_OPS_EVT event, tBTA_OPS* p_data) = nullptr;

namespace {

// An object size with this value means the total is not known, so progress_trace prints only the
// running count.
constexpr UINT32 kSizeUnknown = 0xFFFFFFFF;

// The client's state. The peer is meaningful only while connected is set; it is zeroed when the
// client is enabled and when a connection closes.
struct Client {
  // Running total of the current operation. Progress events bring increments, so it has to go back
  // to 0 on open, after an object result and when the operation changes.
  UINT32 bytes;
  tBTA_OP_OPER oper;
  BOOLEAN connected;
  BOOLEAN enabled;
  BD_ADDR peer;
  BOOLEAN single_op;
};
Client g_opc;

struct Server {
  UINT32 bytes;
  // Nonzero refuses access requests, 0 grants them.
  UINT8 deny;
  // Works once: the next access request is answered with the present deny flag, then the flag
  // flips and this clears itself.
  BOOLEAN toggle;
};
Server g_ops;

// Only the first g_num_files rows belong to the current list; rows behind them may hold names of
// an earlier, longer one.
char g_files[BTAPP_OPC_MAX_FILES][BTAPP_OPC_FILE_NAME_LEN];
int g_num_files = 0;

// Indexed by format code 0 to 6. Users map BTA_OP_OTHER_FMT to 0 and keep larger codes away from
// the table.
const char* const kFormatNames[] = {"Other", "vCard 2.1", "vCard 3.0", "vCal 1.0", "vCal 2.0", "vNote", "vMessage"};

// The program folder without a trailing separator.
std::string program_folder() {
  // Callers append "\\test_files...", so stripping the end keeps the path at one separator there:
  // "C:\bt\" and "C:\bt" both give "C:\bt".
  std::string p = btui_cfg.root_path;
  while (!p.empty() && (p.back() == '\\' || p.back() == '/')) p.pop_back();
  return p;
}

// Posts one fixed-size message to the application task, which owns the buffer after GKI_send_msg.
// Without a free buffer the event is only traced and the application never hears of it.
void send_mmi(UINT16 event, UINT8 status, const char* p_name) {
  auto* p_msg = static_cast<UINT8*>(GKI_getbuf(BTUI_MMI_MSG_SIZE));
  if (p_msg == nullptr) {
    APPL_TRACE_ERROR("btapp_opp: no buffer for event 0x%04x", event);
    return;
  }
  // Clears what the buffer held before, and leaves an empty name when p_name is null.
  std::memset(p_msg, 0, BTUI_MMI_MSG_SIZE);
  reinterpret_cast<BT_HDR*>(p_msg)->event = event;
  p_msg[BTUI_MMI_OPP_STATUS_OFFSET] = status;
  // The size counts the terminator, so up to 100 characters of the name are kept and the rest is
  // cut.
  if (p_name != nullptr)
    std::snprintf(reinterpret_cast<char*>(p_msg + BTUI_MMI_OPP_NAME_OFFSET), BTUI_MMI_OPP_NAME_LEN + 1, "%s", p_name);
  GKI_send_msg(BTUI_APP_TASK, BTUI_APP_MBOX, p_msg);
}

// The device the menus selected last; false when there is none.
bool current_device(BD_ADDR out) {
  // Leaves `out` untouched when nothing is selected, so callers must look at the result before
  // using the address.
  const auto* p_dev = static_cast<const tBTUI_REM_DEVICE*>(btui_cb.p_selected_rem_device);
  if (p_dev == nullptr) return false;
  bdaddr_copy(out, p_dev->bd_addr);
  return true;
}

void progress_trace(const char* p_who, UINT32 bytes, UINT32 size) {
  if (size == kSizeUnknown)
    APPL_TRACE_EVENT("%s PROGRESS (%d bytes total)...", p_who, bytes);
  else
    APPL_TRACE_EVENT("%s PROGRESS (%d of %d total)...", p_who, bytes, size);
}

}  // namespace

// ----- Client ----------------------------------------------------------------------------------------------

tBTA_OP_FMT btapp_opc_format_of(const char* p_name) {
  // The order of this table decides when a name holds several extensions: "a.vcs.vcf" is sent as
  // vCard 2.1 because ".vcf" is tried first. The comparison is case-sensitive, so "A.VCF" falls
  // through to the other format.
  static const struct {
    const char* ext;
    tBTA_OP_FMT fmt;
  } kExts[] = {{".vcf", BTA_OP_VCARD21_FMT}, {".vcd", BTA_OP_VCARD30_FMT}, {".vcs", BTA_OP_VCAL_FMT},
               {".ics", BTA_OP_ICAL_FMT},    {".vnt", BTA_OP_VNOTE_FMT},   {".vmg", BTA_OP_VMSG_FMT}};
  for (const auto& e : kExts)
    if (std::strstr(p_name, e.ext) != nullptr) return e.fmt;
  return BTA_OP_OTHER_FMT;
}

void btapp_opc_init() {
  // Puts enabled back to FALSE; requests are turned down until BTA_OPC_ENABLE_EVT sets it again.
  g_opc = Client{};
  g_opc.single_op = btui_cfg.opc_single_op;
  APPL_TRACE_DEBUG(" btapp_opc_init %d", btui_cfg.opc_srm);
  BTA_OpcEnable(btui_cfg.opc_security, btapp_opc_cback, g_opc.single_op, btui_cfg.opc_srm, BTAPP_OPC_APP_ID);
}

BOOLEAN btapp_opc_pull_card() {
  APPL_TRACE_DEBUG(" btapp_opc_pull_card srm:%d", btui_cfg.opc_srm);
  BD_ADDR peer;
  if (!g_opc.enabled || !current_device(peer)) return FALSE;
  const std::string folder = program_folder() + "\\test_files\\opc";
  BTA_OpcPullCard(peer, folder.c_str());
  return TRUE;
}

BOOLEAN btapp_opc_exch_card() {
  APPL_TRACE_DEBUG(" btapp_opc_exch_card srm:%d", btui_cfg.opc_srm);
  BD_ADDR peer;
  if (!g_opc.enabled || !current_device(peer)) return FALSE;
  const std::string folder = program_folder() + "\\test_files\\opc";
  // The first path is the card to send, the second the folder for the card that comes back.
  BTA_OpcExchCard(peer, (folder + "\\default_opc.vcf").c_str(), folder.c_str());
  return TRUE;
}

BOOLEAN btapp_opc_push_object(int index) {
  BD_ADDR peer;
  // The index is checked before any use of g_files, and the address is fetched last, so peer is
  // filled whenever the code goes on.
  if (!g_opc.enabled || index < 0 || index >= g_num_files || !current_device(peer)) return FALSE;
  // A listed name is joined to the folder only when it names a file in it.
  if (!bta_fs_name_ok(g_files[index], static_cast<UINT16>(std::strlen(g_files[index])))) return FALSE;
  const std::string path = program_folder() + "\\test_files\\opc\\" + g_files[index];
  // The format follows from the name alone; the file's contents are not looked at.
  BTA_OpcPush(peer, btapp_opc_format_of(g_files[index]), path.c_str());
  return TRUE;
}

namespace {

// The "Send File" menu: its items show the names cut to 16 characters; a choice pushes the file.
constexpr int kShownNameChars = 16;
// The menu items point to these texts, so they sit in static storage and not on the stack of the
// listing function.
char g_shown[BTAPP_OPC_MAX_FILES][kShownNameChars + 1];
// One entry more than can be listed, so a zeroed item follows the last file even when there are
// 100.
tBTUI_MENU_ITEM g_file_items[BTAPP_OPC_MAX_FILES + 1];

void send_file_cback(UINT32 /*handle*/, UINT32 key, const tBTUI_MENU_ITEM* p_item) {
  // Other keys and a missing item are ignored. The item's value is the index into g_files.
  if (key != BTUI_KEY_SELECT || p_item == nullptr) return;
  btapp_opc_push_object(static_cast<int>(p_item->value));
}

}  // namespace

int btui_platform_opc_list_files(tBTUI_MENU_SELECT_CBACK* p_select) {
  // The list is rebuilt on each call, so indexes taken from an earlier one no longer hold.
  g_num_files = 0;
  for (const os::FileEntry& f : os::ListFiles(program_folder() + "\\test_files\\opc", "*")) {
    if (g_num_files >= BTAPP_OPC_MAX_FILES) break;
    // At most 195 characters fit beside the terminator. A cut name would point to no file, or to a
    // different one, when pushed.
    if (f.name.size() >= static_cast<size_t>(BTAPP_OPC_FILE_NAME_LEN)) continue;  // never a cut name
    std::snprintf(g_files[g_num_files], BTAPP_OPC_FILE_NAME_LEN, "%s", f.name.c_str());
    ++g_num_files;
  }
  if (btui_dm_display.show_menu != nullptr) {
    // With nothing to show no menu is opened, and btui_cb.menu_handle keeps its value.
    if (g_num_files == 0) {
      if (btui_dm_display.show_msg_box != nullptr) btui_dm_display.show_msg_box("", "No Files", nullptr);
      return 0;
    }
    std::memset(g_file_items, 0, sizeof g_file_items);
    for (int i = 0; i < g_num_files; ++i) {
      // Only the shown text is cut: "business_card_long.vcf" appears as "business_card_lo", while
      // g_files keeps the full name for the push.
      std::snprintf(g_shown[i], sizeof g_shown[i], "%.*s", kShownNameChars, g_files[i]);
      g_file_items[i] = {g_shown[i], static_cast<uintptr_t>(i), static_cast<UINT32>(i + 1)};
    }
    const tBTUI_MENU menu{"Send File", g_file_items, static_cast<UINT8>(g_num_files)};
    btui_cb.menu_handle = btui_dm_display.show_menu(&menu, p_select != nullptr ? p_select : send_file_cback);
    return g_num_files;
  }
  if (g_num_files == 0) {
    btui_platform_msg_append(" No Files\n");
    return 0;
  }
  // The longest line is " 100  ", a name of 195 characters, " \n" and the terminator: 204 bytes,
  // within the 212 here.
  char line[BTAPP_OPC_FILE_NAME_LEN + 16];
  for (int i = 0; i < g_num_files; ++i) {
    // Shown numbers start at 1 because 0 stands for the previous menu, so a typed number is one
    // above the list index.
    std::snprintf(line, sizeof line, " %d  %s \n", i + 1, g_files[i]);
    btui_platform_msg_append(line);
  }
  btui_platform_msg_append(" 0.Previous Menu \n");
  return g_num_files;
}

BOOLEAN btapp_opc_is_enabled() { return g_opc.enabled; }

BOOLEAN btapp_opc_open_peer(BD_ADDR out) {
  if (!g_opc.connected) return FALSE;
  bdaddr_copy(out, g_opc.peer);
  return TRUE;
}

const char* btapp_opc_listed_file(int index) { return index >= 0 && index < g_num_files ? g_files[index] : ""; }

void btapp_opc_cback(tBTA_OPC_EVT event, tBTA_OPC* p_data) {
  if (btapp_opc_observe != nullptr) btapp_opc_observe(event, p_data);
  switch (event) {
    case BTA_OPC_ENABLE_EVT:
      g_opc.enabled = TRUE;
      std::memset(g_opc.peer, 0, sizeof g_opc.peer);
      APPL_TRACE_EVENT("BTUI Object Transfer Client ENABLED");
      break;
    case BTA_OPC_OPEN_EVT:
      APPL_TRACE_EVENT("BTUI Object Transfer Client CONNECTED");
      g_opc.bytes = 0;
      g_opc.oper = 0;
      g_opc.connected = TRUE;
      current_device(g_opc.peer);
      break;
    case BTA_OPC_PROGRESS_EVT:
      // Increments of 400 and 100 bytes in one operation trace 400, then 500; a following 50 bytes
      // of another operation trace 50, not 550.
      if (p_data->prog.operation != g_opc.oper) g_opc.bytes = 0;
      g_opc.oper = p_data->prog.operation;
      g_opc.bytes += p_data->prog.bytes;
      progress_trace("BTUI Object Transfer Client", g_opc.bytes, p_data->prog.obj_size);
      break;
    case BTA_OPC_OBJECT_EVT: {
      g_opc.bytes = 0;
      const tBTA_OPC_OBJECT& o = p_data->object;
      switch (o.status) {
        case BTA_OPC_OK: APPL_TRACE_EVENT("BTUI Object Transfer Client: vCard Received [name %s]", o.p_name); break;
        case BTA_OPC_NOT_FOUND: APPL_TRACE_EVENT("BTUI Object Transfer Client: vCard Not Found [name %s]", o.p_name); break;
        case BTA_OPC_NO_PERMISSION: APPL_TRACE_EVENT("BTUI Object Transfer Client: vCard [No Permission]"); break;
        case BTA_OPC_SRV_UNAVAIL: APPL_TRACE_EVENT("BTUI Object Transfer Client: Service Unavailable"); break;
        case BTA_OPC_RSP_FORBIDDEN: APPL_TRACE_EVENT("BTUI Object Transfer Client: Response Forbidden"); break;
        case BTA_OPC_RSP_NOT_ACCEPTABLE: APPL_TRACE_EVENT("BTUI Object Transfer Client: Response Not Acceptable"); break;
        default: APPL_TRACE_EVENT("BTUI Object Transfer Client: vCard [Failed]"); break;
      }
      // The status goes out unchanged, so the application can still tell apart codes that the
      // trace above lumps together as failed.
      send_mmi(BTUI_MMI_OPC_CARD_PULLED, o.status, nullptr);
      break;
    }
    case BTA_OPC_OBJECT_PSHD_EVT: {
      g_opc.bytes = 0;
      const tBTA_OPC_OBJECT& o = p_data->object;
      if (o.status == BTA_OPC_OK) APPL_TRACE_EVENT("BTUI Object Transfer Client: Object Sent [name %s]", o.p_name);
      else if (o.status == BTA_OPC_NO_PERMISSION) APPL_TRACE_EVENT("BTUI Object Transfer Client: Object Not Sent [No Permission]");
      else APPL_TRACE_EVENT("BTUI Object Transfer Client: Object Not Sent [Failed]");
      send_mmi(BTUI_MMI_OPC_OBJECT_SENT, o.status, nullptr);
      break;
    }
    case BTA_OPC_CLOSE_EVT:
      // From here btapp_opc_open_peer answers FALSE, before the application hears of the close.
      g_opc.connected = FALSE;
      std::memset(g_opc.peer, 0, sizeof g_opc.peer);
      send_mmi(BTUI_MMI_OPC_CLOSE, p_data->status, nullptr);
      APPL_TRACE_EVENT("BTUI Object Transfer Client DISCONNECTED (status %d)", p_data->status);
      break;
    default:
      break;
  }
}

// ----- Server ----------------------------------------------------------------------------------------------

void btapp_ops_enable() {
  // Granting is the starting state, set even when the configuration leaves the server out.
  g_ops.deny = 0;
  if (!btui_cfg.ops_included) return;
  BTA_OpsEnable(btui_cfg.ops_security, BTAPP_OPS_FORMATS, btui_cfg.ops_service_name, btapp_ops_cback,
                btui_cfg.ops_srm, BTAPP_OPS_APP_ID);
}

// With `toggle` the flag holds for one request and then flips for good: deny 1 with toggle refuses
// the next request and grants those after it.
void btapp_ops_set_deny(UINT8 deny, BOOLEAN toggle) {
  g_ops.deny = deny;
  g_ops.toggle = toggle;
}

void btapp_ops_cback(tBTA_OPS_EVT event, tBTA_OPS* p_data) {
  if (btapp_ops_observe != nullptr) btapp_ops_observe(event, p_data);
  switch (event) {
    case BTA_OPS_ENABLE_EVT: APPL_TRACE_DEBUG("OPS is enabled"); break;
    case BTA_OPS_DISABLE_EVT: APPL_TRACE_DEBUG("OPS is disabled"); break;
    case BTA_OPS_OPEN_EVT: {
      const UINT8* a = p_data->bd_addr;
      APPL_TRACE_DEBUG("OPS Connection Opened with %02x%02x%02x%02x%02x%02x...", a[0], a[1], a[2], a[3], a[4], a[5]);
      break;
    }
    case BTA_OPS_PROGRESS_EVT:
      g_ops.bytes += p_data->prog.bytes;
      progress_trace("Object Transfer Server", g_ops.bytes, p_data->prog.obj_size);
      break;
    case BTA_OPS_OBJECT_EVT: {
      const tBTA_OPS_OBJECT& o = p_data->object;
      // A code above 6 is traced as "Other" but goes into the message as it came.
      const UINT8 fmt = o.format == BTA_OP_OTHER_FMT ? 0 : o.format;
      APPL_TRACE_EVENT("Object Received: Name [%s], Type [%s]", o.p_name, fmt <= 6 ? kFormatNames[fmt] : "Other");
      // The message names the object, not the folder it was stored in: a long folder would
      // otherwise push the name out of the message.
      const char* p_base = o.p_name != nullptr ? o.p_name : "";
      // Moves p_base behind each separator met, so it ends after the last one:
      // "C:\bt\test_files\ops\a.vcf" gives "a.vcf". A name without separators stays whole.
      for (const char* q = p_base; *q != '\0'; ++q)
        if (*q == '\\' || *q == '/') p_base = q + 1;
      send_mmi(BTUI_MMI_OPS_OBJECT_RCVD, fmt, p_base);
      break;
    }
    case BTA_OPS_CLOSE_EVT: {
      const UINT8* a = p_data->bd_addr;
      APPL_TRACE_DEBUG("OPS Connection Closed with %02x%02x%02x%02x%02x%02x...", a[0], a[1], a[2], a[3], a[4], a[5]);
      send_mmi(BTUI_MMI_OPS_CLOSE, 0, nullptr);
      break;
    }
    case BTA_OPS_ACCESS_EVT: {
      const tBTA_OPS_ACCESS& a = p_data->access;
      // A new object begins with its access request, so the progress count starts over here.
      g_ops.bytes = 0;
      const bool push = a.oper == BTA_OP_PUSH_OPER;
      const std::string folder = program_folder() + "\\test_files\\ops\\";
      const std::string path = folder + (push ? a.p_name : "default_ops.vcf");
      APPL_TRACE_EVENT("%s%s", push ? "Object Transfer: PUSH Access request " : "Object Transfer: PULL Access request ",
                       g_ops.deny ? "DENIED for:" : "GRANTED for:");
      // Anything outside the seven names becomes 0, which keeps the table lookups below in range.
      const UINT8 fmt = a.format == BTA_OP_OTHER_FMT || a.format > 6 ? 0 : a.format;
      if (push && a.p_type != nullptr)
        APPL_TRACE_EVENT("   Obj [%s], Type [%s (%s)], Size [%d]", a.p_name, kFormatNames[fmt], a.p_type, a.size);
      else if (push)
        APPL_TRACE_EVENT("   Obj [%s], Type [%s], Size [%d]", a.p_name, kFormatNames[fmt], a.size);
      else
        APPL_TRACE_EVENT("   Type [%s]", kFormatNames[fmt]);
      APPL_TRACE_EVENT("   Device [%s]%02x%02x%02x%02x%02x%02x", a.dev_name, a.bd_addr[0], a.bd_addr[1], a.bd_addr[2],
                       a.bd_addr[3], a.bd_addr[4], a.bd_addr[5]);
      // A refusal carries no path.
      BTA_OpsAccessRsp(a.oper, g_ops.deny ? BTA_OP_ACCESS_FORBID : BTA_OP_ACCESS_ALLOW,
                       g_ops.deny ? nullptr : path.c_str());
      // Done after the answer, so the flip affects the next request and not this one.
      if (g_ops.toggle) {
        g_ops.deny = g_ops.deny ? 0 : 1;
        g_ops.toggle = FALSE;
      }
      break;
    }
    default:
      APPL_TRACE_DEBUG("OPS event:%d", event);
      break;
  }
}
