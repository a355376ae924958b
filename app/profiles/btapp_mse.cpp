// The message access server application.
#include "app/profiles/btapp_mse.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/btui_app.h"
#include "app/profiles/btapp_mse_msg.h"
#include "bta/obex/bta_fs_co.h"
#include "bta/sys/bta_sys.h"
#include "gki/gki.h"
#include "host/btui_cfg.h"
#include "os/fs.h"
#include "stack/btu/btu.h"

// Keeps the application's records of message access instances, their sessions and the notification
// clients, and connects them to the BTA message access server. Requests go out through thin
// BTA_Mse calls; their outcomes come back in btapp_mse_cback, which updates the records, answers
// the module's questions and posts a message to the application task. The records live in g_cb,
// where a zeroed entry is a free one. btapp_mse_init must run first, since it wipes g_cb, sets the
// answers and enables the module. An instance is entered by btapp_mse_start but counts as started
// only after a successful BTA_MSE_START_EVT.
void (*btapp_mse_observe)(tBTA_MSE_EVT event, tBTA_MSE* p_data) = nullptr;
void (*btapp_mse_swrap_report)(UINT16 code, const void* p_data) = nullptr;

namespace {

// The longest path in characters, without the terminator; the path buffers below therefore add one
// byte.
constexpr int kPathLen = 260;
constexpr int kAccessExists = 0;
constexpr UINT16 kSwrapMseBase = 0x0100;
constexpr UINT16 kSwrapNoReport = 0xFFFF;
constexpr const char* kMseFolder = "test_files\\mse";

// One client session of an instance. The folder starts as the instance's root on
// BTA_MSE_MA_OPEN_EVT and is then moved by btapp_update_working_folder.
struct Sess {
  BOOLEAN in_use;
  UINT16 sess_handle;
  BD_ADDR bd_addr;
  char folder[kPathLen + 1];
};

// An instance passes through two stages: in_use is set when the start is requested, started when
// the module confirms it. The sessions are part of the record, so clearing an instance drops them
// too.
struct Inst {
  BOOLEAN in_use;
  BOOLEAN started;
  char service_name[256];
  char root[kPathLen + 1];
  UINT8 mas_inst_id;
  UINT8 msg_types;
  Sess sess[BTAPP_MSE_NUM_SESS];
};

// One notification client, found by its address. reg_in_use and reg_inst_id are parallel arrays:
// an id counts only while the flag at the same index is set.
struct Mn {
  BOOLEAN in_use;
  char dev_name[BTA_MSE_DEV_NAME_LEN + 1];
  BD_ADDR bd_addr;
  BOOLEAN reg_in_use[BTAPP_MSE_NUM_INST];
  UINT8 reg_inst_id[BTAPP_MSE_NUM_INST];
};

// Plain data only, with no members that need construction, because btapp_mse_init clears the whole
// block with memset.
struct Cb {
  BOOLEAN enabled;
  Inst inst[BTAPP_MSE_NUM_INST];
  Mn mn[BTAPP_MSE_NUM_MN];
  UINT8 access_answer;
  UINT8 update_inbox_answer;
  UINT8 notif_reg_answer;
  BOOLEAN post_mmi;
  UINT8 num_preconfig;
};
Cb g_cb;

struct Preconfig {
  const char* service_name;
  UINT8 msg_types;
};
// Instance slot i: MAS instance id i.
const Preconfig kPreconfig[BTAPP_MSE_NUM_INST] = {
    {"GSM_SMS MMS", BTA_MA_MSG_TYPE_SMS_GSM | BTA_MA_MSG_TYPE_MMS},
    {"Mail Alder", BTA_MA_MSG_TYPE_EMAIL},
    {"CDMA SMS", BTA_MA_MSG_TYPE_SMS_CDMA},
    {"Mail Birch", BTA_MA_MSG_TYPE_EMAIL},
};

// Trailing separators are removed so that exactly one separator follows the result in inst_folder;
// make_root relies on this when it skips size() + 1 characters.
std::string program_folder() {
  std::string p = btui_cfg.root_path;
  while (!p.empty() && (p.back() == '\\' || p.back() == '/')) p.pop_back();
  return p;
}

// The folder follows the slot, not the MAS instance id: slot 0 gives mas_1 even when the instance
// placed there has id 7.
std::string inst_folder(int slot) { return program_folder() + "\\" + kMseFolder + "\\mas_" + std::to_string(slot + 1); }

// TRUE only for an existing folder; a plain file of that name gives FALSE because is_dir stays
// unset.
BOOLEAN is_folder(const std::string& path) {
  BOOLEAN is_dir = FALSE;
  return bta_fs_co_access(path.c_str(), kAccessExists, &is_dir, BTAPP_MSE_APP_ID) == BTA_FS_CO_OK && is_dir;
}

// The folder and the folders above it down from the program folder, created where missing.
BOOLEAN make_root(const std::string& root) {
  // Skips the program folder and its separator, so the loop never tries to create the program
  // folder itself. With "C:\app" (6 characters) base is 7, and the parts tried are
  // C:\app\test_files, then C:\app\test_files\mse, then the full root.
  const size_t base = program_folder().size() + 1;
  for (size_t at = root.find('\\', base);; at = root.find('\\', at + 1)) {
    const std::string part = at == std::string::npos ? root : root.substr(0, at);
    if (!is_folder(part) && bta_fs_co_mkdir(part.c_str(), BTAPP_MSE_APP_ID) != BTA_FS_CO_OK) return FALSE;
    // The last part has no separator after it. The loop must end here, before the step expression
    // would compute npos + 1, which wraps to 0 and would start the search over.
    if (at == std::string::npos) break;
  }
  return is_folder(root);
}

// Messages pushed and never sent are dropped at start: every entry of each instance's outbox but
// those named "readme...".
void remove_outbox_msgs() {
  for (int slot = 0; slot < BTAPP_MSE_NUM_INST; ++slot) {
    const std::string outbox = inst_folder(slot) + "\\telecom\\msg\\outbox";
    std::vector<os::FolderEntry> entries;
    // An outbox that cannot be listed, for instance because the instance was never used, is passed
    // over and the other slots are still handled.
    if (os::ListFolder(outbox, &entries) != os::FsError::kNone) continue;
    for (const os::FolderEntry& e : entries) {
      if (e.stat.is_folder || e.name.rfind("readme", 0) == 0) continue;
      // Deletion is tried for names starting with a dot as well; only the trace of a failure is
      // left out for them.
      if (os::DeleteFileAt(outbox + "\\" + e.name) != os::FsError::kNone && e.name[0] != '.')
        APPL_TRACE_DEBUG("failed on %s", e.name.c_str());
    }
  }
}

// Posts one event to the application task, with data placed after the header. The data must fit in
// BTUI_MMI_MSG_SIZE less the offset; the longest used here is three bytes plus an address, 9
// bytes. With posting off or no buffer the event is dropped, while the records keep whatever
// change the caller has already made.
void send_mmi(UINT16 event, const std::vector<UINT8>& data) {
  if (!g_cb.post_mmi) return;
  auto* p_msg = static_cast<UINT8*>(GKI_getbuf(BTUI_MMI_MSG_SIZE));
  if (p_msg == nullptr) {
    APPL_TRACE_ERROR("btapp_mse: no buffer for event 0x%04x", event);
    return;
  }
  // Cleared first so that bytes beyond the event's own data read as zero in the receiving task.
  std::memset(p_msg, 0, BTUI_MMI_MSG_SIZE);
  reinterpret_cast<BT_HDR*>(p_msg)->event = event;
  std::memcpy(p_msg + BTUI_MMI_MSE_DATA_OFFSET, data.data(), data.size());
  // The buffer belongs to the receiving task from here on and must not be touched again.
  GKI_send_msg(BTUI_APP_TASK, BTUI_APP_MBOX, p_msg);
}

// Takes the vector by value and appends the address, so in the message the address directly
// follows the status and id bytes.
std::vector<UINT8> with_addr(std::vector<UINT8> v, const BD_ADDR a) {
  v.insert(v.end(), a, a + BD_ADDR_LEN);
  return v;
}

// With hi, splits a session handle for the byte-wise messages, low byte first: 0x1234 is sent as
// 0x34, 0x12.
UINT8 lo(UINT16 v) { return static_cast<UINT8>(v & 0xFF); }
UINT8 hi(UINT16 v) { return static_cast<UINT8>(v >> 8); }

// Does not ask for started, because BTA_MSE_START_EVT has to find the instance while it is still
// waiting for confirmation.
Inst* inst_by_id(UINT8 id) {
  for (Inst& i : g_cb.inst)
    if (i.in_use && i.mas_inst_id == id) return &i;
  return nullptr;
}

// The session of a started instance, with its slots.
Sess* find_sess(UINT16 sess_handle, int* p_inst = nullptr, int* p_sess = nullptr) {
  for (int i = 0; i < BTAPP_MSE_NUM_INST; ++i) {
    // Sessions of an instance that is not confirmed are invisible here, so the callback answers
    // questions about them with BTA_MSE_ACCESS_FORBID.
    if (!g_cb.inst[i].in_use || !g_cb.inst[i].started) continue;
    for (int s = 0; s < BTAPP_MSE_NUM_SESS; ++s) {
      Sess& ss = g_cb.inst[i].sess[s];
      if (ss.in_use && ss.sess_handle == sess_handle) {
        // The slot outputs are written only on a match; on a null result the caller's values are
        // unchanged.
        if (p_inst != nullptr) *p_inst = i;
        if (p_sess != nullptr) *p_sess = s;
        return &ss;
      }
    }
  }
  return nullptr;
}

Mn* mn_by_addr(const BD_ADDR a) {
  for (Mn& m : g_cb.mn)
    if (m.in_use && std::memcmp(m.bd_addr, a, BD_ADDR_LEN) == 0) return &m;
  return nullptr;
}

// Registers the id once per client; with no free entry left the call changes nothing. The whole
// array is searched for the id before a free entry is taken, because removals leave gaps. If ids 0
// and 2 were entered and 0 was removed, entry 0 is free while 2 sits in entry 1; taking the first
// gap at once would enter 2 twice and count it twice.
void mn_add(Mn& m, UINT8 id) {
  for (int k = 0; k < BTAPP_MSE_NUM_INST; ++k)
    if (m.reg_in_use[k] && m.reg_inst_id[k] == id) return;
  for (int k = 0; k < BTAPP_MSE_NUM_INST; ++k) {
    if (m.reg_in_use[k]) continue;
    m.reg_in_use[k] = TRUE;
    m.reg_inst_id[k] = id;
    return;
  }
}

// Clears only the flag; the old id stays in reg_inst_id, which is why readers must test reg_in_use
// first.
void mn_remove(Mn& m, UINT8 id) {
  for (int k = 0; k < BTAPP_MSE_NUM_INST; ++k)
    if (m.reg_in_use[k] && m.reg_inst_id[k] == id) m.reg_in_use[k] = FALSE;
}

// Text for the trace only; the answer given does not depend on it.
const char* access_text(tBTA_MSE_OPER oper) {
  switch (oper) {
    case BTA_MSE_OPER_SETPATH: return "CHANGE Folder Access request ";
    case BTA_MSE_OPER_GET_MSG_LIST: return "Get Msg List Access request ";
    case BTA_MSE_OPER_GET_MSG: return "GET Msg Access request ";
    case BTA_MSE_OPER_DEL_MSG: return "DELETE Msg Access request ";
    case BTA_MSE_OPER_PUSH_MSG: return "PUSH Msg Access request ";
    default: return "Unknown Access request ";
  }
}

}  // namespace

void btapp_mse_set_access_allow_type(UINT8 answer) { g_cb.access_answer = answer; }
void btapp_mse_set_update_inbox_allow_type(UINT8 answer) { g_cb.update_inbox_answer = answer; }
void btapp_mse_set_notif_reg_allow_type(UINT8 answer) { g_cb.notif_reg_answer = answer; }
void btapp_mse_set_send_mmi_msg_status(BOOLEAN on) { g_cb.post_mmi = on; }

void btapp_mse_init() {
  APPL_TRACE_DEBUG("btapp_mse_init: Enable MSE");
  // Has to come before the settings below, which it would otherwise wipe. It also marks each
  // instance, session and client slot free.
  std::memset(&g_cb, 0, sizeof g_cb);
  g_cb.access_answer = BTA_MSE_ACCESS_ALLOW;
  g_cb.update_inbox_answer = BTA_MSE_ACCESS_ALLOW;
  g_cb.notif_reg_answer = BTA_MSE_ACCESS_ALLOW;
  // Set before the module is enabled, so that the message for BTA_MSE_ENABLE_EVT is not held back.
  g_cb.post_mmi = TRUE;
  // The limit keeps the loop in btapp_mse_start_preconfig_servers inside kPreconfig: a configured
  // 6 becomes 4.
  g_cb.num_preconfig = btui_cfg.mse_num_preconfig_servers > BTAPP_MSE_NUM_INST
                           ? static_cast<UINT8>(BTAPP_MSE_NUM_INST)
                           : btui_cfg.mse_num_preconfig_servers;
  // The old messages are cleared out before BTA_MseEnable is called, so the cleanup does not run
  // alongside a server working in the same folders.
  btapp_mse_outbox_reset();
  remove_outbox_msgs();
  BTA_MseEnable(btapp_mse_cback, BTAPP_MSE_APP_ID);
}

void btapp_mse_disable() { BTA_MseDisable(); }

// Enters the instance in the records and asks the module to start it. TRUE means only that the
// request was made; the result arrives as BTA_MSE_START_EVT, which sets started or frees the slot
// again. On FALSE no slot has been taken.
BOOLEAN btapp_mse_start(UINT8 mas_inst_id, const char* p_service_name, UINT8 msg_types, const char* p_inst_info,
                        UINT32 features) {
  APPL_TRACE_DEBUG("btapp_mse_start ");
  int slot = 0;
  while (slot < BTAPP_MSE_NUM_INST && g_cb.inst[slot].in_use) ++slot;
  if (slot == BTAPP_MSE_NUM_INST) {
    APPL_TRACE_DEBUG("No control blocks available for the new MAS server ");
    return FALSE;
  }
  // The service's working folder is the system's: the root lies below the program folder only,
  // created when missing. A root that does not fit would be another folder.
  const std::string root = inst_folder(slot);
  // The length is tested first, so a path that is too long creates no folders. Exactly 260
  // characters still fit, as in.root has 261 bytes.
  if (root.size() > static_cast<size_t>(kPathLen) || !(is_folder(root) || make_root(root))) {
    APPL_TRACE_ERROR("MSE: Could NOT create root directory");
    return FALSE;
  }
  Inst& in = g_cb.inst[slot];
  std::memset(&in, 0, sizeof in);
  std::snprintf(in.service_name, sizeof in.service_name, "%s", p_service_name != nullptr ? p_service_name : "");
  std::snprintf(in.root, sizeof in.root, "%s", root.c_str());
  in.mas_inst_id = mas_inst_id;
  in.msg_types = msg_types;
  // The record must be complete and in use before BTA_MseStart, because the callback looks the
  // instance up by its id to record the result.
  in.in_use = TRUE;
  BTA_MseStart(mas_inst_id, btui_cfg.mse_security, in.service_name, in.root, msg_types,
               p_inst_info != nullptr ? p_inst_info : "", features);
  APPL_TRACE_DEBUG("MSE SERVER started with Root Path [%s] for MAS %d", in.root, mas_inst_id);
  return TRUE;
}

void btapp_mse_start_preconfig_servers() {
  if (g_cb.num_preconfig == 0) {
    APPL_TRACE_DEBUG("mse_num_of_preconfig_servers = 0 ");
    return;
  }
  // The loop index is passed as the instance id, while btapp_mse_start picks the first free slot
  // itself. The two agree when the instance table is empty at the time of the call. A failed start
  // does not stop the later ones.
  for (int slot = 0; slot < g_cb.num_preconfig; ++slot)
    btapp_mse_start(static_cast<UINT8>(slot), kPreconfig[slot].service_name, kPreconfig[slot].msg_types,
                    btui_cfg.mse_inst_name[slot], btui_cfg.mse_supported_features);
}

// Close and stop only pass the request on; the instance's record stays until a successful
// BTA_MSE_STOP_EVT clears it.
void btapp_mse_close(UINT8 mas_inst_id) { BTA_MseClose(mas_inst_id); }
void btapp_mse_stop(UINT8 mas_inst_id) { BTA_MseStop(mas_inst_id); }

int btapp_mse_num_started() {
  int n = 0;
  for (const Inst& i : g_cb.inst) n += i.in_use && i.started ? 1 : 0;
  return n;
}

int btapp_mse_num_sessions() {
  int n = 0;
  for (const Inst& i : g_cb.inst)
    for (const Sess& s : i.sess) n += s.in_use ? 1 : 0;
  return n;
}

// Counts registrations rather than clients: one client registered for three instances adds 3.
int btapp_mse_num_mn_sess() {
  int n = 0;
  for (const Mn& m : g_cb.mn)
    if (m.in_use)
      for (BOOLEAN r : m.reg_in_use) n += r ? 1 : 0;
  return n;
}

BOOLEAN btapp_mse_get_root_path(UINT16 sess_handle, char* p_out, size_t size) {
  int i = 0;
  // snprintf returns the length the full text needs, so a result equal to size already means a cut
  // path: a root of 30 characters needs size 31. After such a failure p_out may hold the cut text
  // and must not be used.
  if (find_sess(sess_handle, &i) == nullptr || std::snprintf(p_out, size, "%s", g_cb.inst[i].root) >= static_cast<int>(size)) {
    APPL_TRACE_DEBUG("btapp_mse_get_root_path failed");
    return FALSE;
  }
  return TRUE;
}

BOOLEAN btapp_mse_get_working_folder(UINT16 sess_handle, char* p_out, size_t size) {
  const Sess* p_s = find_sess(sess_handle);
  if (p_s == nullptr || std::snprintf(p_out, size, "%s", p_s->folder) >= static_cast<int>(size)) {
    APPL_TRACE_DEBUG("btapp_get_working_folder failed");
    return FALSE;
  }
  return TRUE;
}

BOOLEAN btapp_update_working_folder(UINT16 sess_handle, const char* p_path) {
  Sess* p_s = find_sess(sess_handle);
  // A folder that does not fit is refused rather than cut (a cut path would be another folder).
  if (p_s == nullptr || p_path == nullptr || std::strlen(p_path) >= sizeof p_s->folder) {
    APPL_TRACE_DEBUG("btapp_update_working_folder failed");
    return FALSE;
  }
  std::snprintf(p_s->folder, sizeof p_s->folder, "%s", p_path);
  return TRUE;
}

void btapp_mse_ma_close(const BD_ADDR bd_addr, UINT8 mas_inst_id) { BTA_MseMaClose(bd_addr, mas_inst_id); }
void btapp_mse_mn_close(const BD_ADDR bd_addr) { BTA_MseMnClose(bd_addr); }
void btapp_mse_mn_abort(UINT8 mas_inst_id) { BTA_MseMnAbort(mas_inst_id); }
void btapp_mse_send_enh_notif(const tBTA_MSE_ENH_NOTIF* p_notif) { BTA_MseSendEnhNotif(p_notif); }
void btapp_mse_send_notif(UINT8 mas_inst_id, tBTA_MA_EVT_TYPE evt_type, const tBTA_MA_MSG_HANDLE handle,
                          const char* p_folder, const char* p_old_folder, tBTA_MA_MSG_TYPE msg_type,
                          const BD_ADDR bd_addr) {
  BTA_MseSendNotif(mas_inst_id, evt_type, handle, p_folder, p_old_folder, msg_type, bd_addr);
}

// Within one client mn_add keeps an id from being entered twice, so the result is also the number
// of clients registered for this instance.
int btapp_mse_num_mn_sess_for_mas(UINT8 mas_inst_id) {
  int n = 0;
  for (const Mn& m : g_cb.mn)
    if (m.in_use)
      for (int i = 0; i < BTAPP_MSE_NUM_INST; ++i) n += m.reg_in_use[i] && m.reg_inst_id[i] == mas_inst_id ? 1 : 0;
  return n;
}

BOOLEAN btapp_mse_get_inst_info(int slot, tBTAPP_MSE_INST_INFO* p_info) {
  if (slot < 0 || slot >= BTAPP_MSE_NUM_INST || p_info == nullptr) return FALSE;
  // The name handed out points into the record itself and is not a copy; its text changes when the
  // slot is cleared or reused. The active flag is in_use, so it is already TRUE while a start is
  // waiting for its result.
  const Inst& in = g_cb.inst[slot];
  *p_info = {in.in_use, in.service_name, in.mas_inst_id, in.msg_types};
  return TRUE;
}

// Handles each module event in a fixed order: observer, records and answers, message to the
// application task, script report. Records are changed before the message is posted, so the
// receiver finds the new state. A case that leaves early with break still reaches the script
// report at the end.
void btapp_mse_cback(tBTA_MSE_EVT event, tBTA_MSE* p_data) {
  if (btapp_mse_observe != nullptr) btapp_mse_observe(event, p_data);
  switch (event) {
    case BTA_MSE_ENABLE_EVT:
      if (p_data->enable.status == BTA_MSE_OK) g_cb.enabled = TRUE;
      send_mmi(BTUI_MMI_MSE_ENABLE, {p_data->enable.status});
      break;
    case BTA_MSE_DISABLE_EVT:
      if (p_data->disable.status == BTA_MSE_OK) g_cb.enabled = FALSE;
      send_mmi(BTUI_MMI_MSE_DISABLE, {p_data->disable.status});
      break;
    case BTA_MSE_ACCESS_EVT: {
      const tBTA_MSE_ACCESS& a = p_data->access;
      APPL_TRACE_DEBUG("Rcv BTA_MSE_ACCESS_EVT sess id=%d oper=%d", a.sess_handle, a.oper);
      APPL_TRACE_DEBUG("%s", access_text(a.oper));
      APPL_TRACE_DEBUG("Access allow type =%d", g_cb.access_answer);
      // A session this application does not know is refused, so that the peer is answered.
      const UINT8 answer = find_sess(a.sess_handle) != nullptr ? g_cb.access_answer : BTA_MSE_ACCESS_FORBID;
      // The module's question is answered here at once, with its own session handle, operation and
      // path handed back; the message that follows only informs the application task and does not
      // ask it for a decision.
      BTA_MseAccessRsp(a.sess_handle, a.oper, answer, a.p_path);
      send_mmi(BTUI_MMI_MSE_ACCESS, {lo(a.sess_handle), hi(a.sess_handle), a.oper});
      break;
    }
    case BTA_MSE_OPER_CMPL_EVT:
      APPL_TRACE_DEBUG("Rcv BTA_MSE_OPER_CMPL_EVT %s Completed",
                       p_data->oper_cmpl.operation == BTA_MSE_OPER_GET_MSG ? "GET MSG" : "PUSH MSG");
      break;
    case BTA_MSE_MA_OPEN_EVT: {
      const tBTA_MSE_MA_OPEN& o = p_data->ma_open;
      APPL_TRACE_DEBUG("Rcv BTA_MSE_MA_OPEN_EVT instance_id = %d session _id = %02x", o.mas_inst_id, o.sess_handle);
      // The instance is found by id alone, then its first free session slot is taken. When either
      // is missing, the event leaves no record and no message is posted.
      Inst* p_in = inst_by_id(o.mas_inst_id);
      int s = 0;
      while (p_in != nullptr && s < BTAPP_MSE_NUM_SESS && p_in->sess[s].in_use) ++s;
      if (p_in == nullptr || s == BTAPP_MSE_NUM_SESS) {
        APPL_TRACE_ERROR("Unable to find inst_idx & sess_idx for MA_OPEN_EVT");
        break;
      }
      Sess& ss = p_in->sess[s];
      ss.in_use = TRUE;
      ss.sess_handle = o.sess_handle;
      bdaddr_copy(ss.bd_addr, o.bd_addr);
      std::snprintf(ss.folder, sizeof ss.folder, "%s", p_in->root);
      // After the leading 0 come the instance slot and the session slot, not the MAS instance id
      // or the session handle.
      send_mmi(BTUI_MMI_MSE_OPEN, {0, static_cast<UINT8>(p_in - g_cb.inst), static_cast<UINT8>(s)});
      break;
    }
    case BTA_MSE_MA_CLOSE_EVT: {
      const tBTA_MSE_MA_CLOSE& c = p_data->ma_close;
      APPL_TRACE_DEBUG("Rcv BTA_MSE_MA_CLOSE_EVT session_id = %d status = %d", c.sess_handle, c.status);
      // Called whatever the close status is, whereas the session record below is freed only on
      // BTA_MSE_OK.
      btapp_mse_store_sess_closed(c.sess_handle);
      Sess* p_s = c.status == BTA_MSE_OK ? find_sess(c.sess_handle) : nullptr;
      if (p_s != nullptr) std::memset(p_s, 0, sizeof *p_s);
      send_mmi(BTUI_MMI_MSE_CLOSE, {c.status, lo(c.sess_handle), hi(c.sess_handle), c.mas_inst_id});
      break;
    }
    case BTA_MSE_SET_NOTIF_REG_EVT: {
      const tBTA_MSE_SET_NOTIF_REG& r = p_data->set_notif_reg;
      APPL_TRACE_DEBUG("Rcv BTA_MSE_SET_NOTIF_REG_EVT notif status = %d, inst_id = %d sess_id=%d", r.notif_status,
                       r.mas_inst_id, r.sess_handle);
      const UINT8 answer = find_sess(r.sess_handle) != nullptr ? g_cb.notif_reg_answer : BTA_MSE_ACCESS_FORBID;
      // Only the answer is given here. The client's registrations change later, when
      // BTA_MSE_NOTIF_REG_EVT reports success.
      BTA_MseSetNotifRegRsp(r.sess_handle, answer);
      send_mmi(BTUI_MMI_MSE_SET_NOTIF_REG, with_addr({r.mas_inst_id, r.notif_status}, r.bd_addr));
      break;
    }
    case BTA_MSE_NOTIF_REG_EVT: {
      const tBTA_MSE_NOTIF_REG& r = p_data->notif_reg;
      // Registrations are kept only for a client entered by BTA_MSE_MN_OPEN_EVT; for another
      // address or a failed status the records stay as they are, but the message is still posted.
      Mn* p_mn = r.status == BTA_MSE_OK ? mn_by_addr(r.bd_addr) : nullptr;
      if (p_mn != nullptr) {
        if (r.notif_status != 0) mn_add(*p_mn, r.mas_inst_id);
        else mn_remove(*p_mn, r.mas_inst_id);
      }
      send_mmi(BTUI_MMI_MSE_NOTIF_REG, with_addr({r.status, r.mas_inst_id, r.notif_status}, r.bd_addr));
      break;
    }
    case BTA_MSE_UPDATE_INBOX_EVT: {
      const UINT16 sess = p_data->update_inbox_sess;
      APPL_TRACE_DEBUG("Rcv BTA_MSE_UPDATE_INBOX_EVT");
      APPL_TRACE_DEBUG("Update Inbox allow type =%d", g_cb.update_inbox_answer);
      BTA_MseUpdateInboxRsp(sess, find_sess(sess) != nullptr ? g_cb.update_inbox_answer : BTA_MSE_ACCESS_FORBID);
      send_mmi(BTUI_MMI_MSE_UPDATE_INBOX, {lo(sess), hi(sess)});
      break;
    }
    case BTA_MSE_GET_MSG_IN_PROG_EVT:
    case BTA_MSE_PUSH_MSG_IN_PROG_EVT:
      APPL_TRACE_DEBUG("Rcv %s (%d of %d total)...",
                       event == BTA_MSE_GET_MSG_IN_PROG_EVT ? "BTA_MSE_GET_MSG_IN_PROG_EVT"
                                                            : "BTA_MSE_PUSH_MSG_IN_PROG_EVT",
                       p_data->in_prog.bytes, static_cast<int>(p_data->in_prog.obj_size));
      break;
    case BTA_MSE_SEND_NOTIF_EVT: {
      const tBTA_MSE_SEND_NOTIF& n = p_data->send_notif;
      APPL_TRACE_DEBUG("Rcv BTA_MSE_SEND_NOTIF_EVT status = %d,  mas instance_id = %d", n.status, n.mas_inst_id);
      send_mmi(BTUI_MMI_MSE_SEND_NOTIF, with_addr({n.status, n.mas_inst_id}, n.bd_addr));
      break;
    }
    case BTA_MSE_MN_OPEN_EVT: {
      const tBTA_MSE_MN_OPEN& o = p_data->mn_open;
      // Ends at BTAPP_MSE_NUM_MN when all client records are taken. No record is made then, and
      // the message carries that value, 7, as the slot.
      int c = 0;
      while (c < BTAPP_MSE_NUM_MN && g_cb.mn[c].in_use) ++c;
      if (c < BTAPP_MSE_NUM_MN) {
        Mn& m = g_cb.mn[c];
        std::memset(&m, 0, sizeof m);
        m.in_use = TRUE;
        std::snprintf(m.dev_name, sizeof m.dev_name, "%s", o.dev_name);
        bdaddr_copy(m.bd_addr, o.bd_addr);
        // The first instance is registered on opening. A later BTA_MSE_NOTIF_REG_EVT for the same
        // id does no harm, since mn_add ignores an id already entered.
        mn_add(m, o.first_mas_inst_id);
      }
      send_mmi(BTUI_MMI_MSE_OPEN, {0, static_cast<UINT8>(c)});
      break;
    }
    case BTA_MSE_MN_CLOSE_EVT: {
      const tBTA_MSE_MN_CLOSE& c = p_data->mn_close;
      // Clearing the record ends all of this client's registrations at once, without a separate
      // event for each instance.
      if (Mn* p_mn = mn_by_addr(c.bd_addr)) std::memset(p_mn, 0, sizeof *p_mn);
      send_mmi(BTUI_MMI_MSE_CLOSE, with_addr({0}, c.bd_addr));
      break;
    }
    case BTA_MSE_START_EVT: {
      const tBTA_MSE_START_STOP& s = p_data->start;
      APPL_TRACE_DEBUG("Rcv BTA_MSE_START_EVT  instance_id = %d status = %d", s.mas_inst_id, s.status);
      Inst* p_in = inst_by_id(s.mas_inst_id);
      // A refusal for an id that is already running must not clear the running instance, hence the
      // test of started in the refusal branch below.
      if (p_in != nullptr && s.status == BTA_MSE_OK) p_in->started = TRUE;
      // A start the module refused frees its slot (the instance id may have been another's).
      if (p_in != nullptr && s.status != BTA_MSE_OK && !p_in->started) std::memset(p_in, 0, sizeof *p_in);
      // p_in still points at its slot after the record has been cleared, so a refused start
      // reports the slot it had held. 0xFF stands for an id without a record.
      send_mmi(BTUI_MMI_MSE_START, {s.status, static_cast<UINT8>(p_in != nullptr ? p_in - g_cb.inst : 0xFF)});
      break;
    }
    case BTA_MSE_STOP_EVT: {
      const tBTA_MSE_START_STOP& s = p_data->stop;
      APPL_TRACE_DEBUG("Rcv BTA_MSE_STOP_EVT  instance [%d] Stopped.", s.mas_inst_id);
      Inst* p_in = inst_by_id(s.mas_inst_id);
      // Clears the instance with its sessions and makes the slot, and with it the mas_ folder,
      // available to the next btapp_mse_start. After a failed stop everything stays.
      if (p_in != nullptr && s.status == BTA_MSE_OK) std::memset(p_in, 0, sizeof *p_in);
      send_mmi(BTUI_MMI_MSE_STOP, {s.status, s.mas_inst_id});
      break;
    }
    default: APPL_TRACE_DEBUG("MAS: Unknown Event (0x%02x)...", event); break;
  }
  // The range test takes BTA_MSE_STOP_EVT as the highest event number: 3 becomes 0x0103, while an
  // event numbered after it would be passed as kSwrapNoReport until the test is widened.
  if (btapp_mse_swrap_report != nullptr)
    btapp_mse_swrap_report(event <= BTA_MSE_STOP_EVT ? static_cast<UINT16>(kSwrapMseBase + event) : kSwrapNoReport,
                           p_data);
}
