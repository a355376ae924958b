// The message access client's role of the stack node: the module with file call-outs on a folder
// the test gave, driven step by step.
//
//   mce-client  to --peer, files under --dir DIR (a fetched message of instance N lands in
//               DIR/mas_<N+1>/msg/<handle>.txt through a temporary), --mn 1 (starts the notification
//               server), --write-delay-ms N (every message write is answered N ms late), --sec N (the
//               open's security mask; 0 by default, the nodes do not pair).
//               Steps (--steps, ';' between them; each waits for its end event): discover; open:I;
//               close:I; cd:I:FLAG[:NAME]; fl:I:MAX:OFFSET; ml:I:FOLDER[:FILTER] (FILTER
//               "count/offset/subject/mask/types/begin/end/read/recipient/originator/priority" or
//               "-" for none); get:I:HANDLE[:FRAC]; abort-get:I:HANDLE (BTA_MceAbort at the first
//               write call-out); push:I:FOLDER:FILE (FILE under DIR); status:I:HANDLE:IND:VAL;
//               upd:I; reg:I:ON; info:I:ID; wait-notif:N (N reports, each ended by a final Put);
//               mnstop; sleep:MS; disable (waits for the disable event); open2:I:J (both opens at once; waits
//               for both events).
//   Results: step_<i> ("status/rsp" in hex, "open:<status>", "close", "disc:<status>:<count>"),
//            transport_<i> (of an open: "rfcomm" or "l2cap"),
//            records (of discover: "id/types/scn/psm/features/name" per record), list_<i> (saved to
//            DIR/list_<i>.bin) with list_<i>_packets and list_<i>_params ("size/new" of each event,
//            "-" without), push_<i>_handle, info_<i>, notif_<n>.bin (each report's data) with
//            notif_events ("status/rsp/final/inst" of each), events (the callback's events in order),
//            progress.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bta/obex/bta_mce_int.h"
#include "gki/gki.h"
#include "os/fs.h"
#include "stack/btu/hcimsgs.h"
#include "tests/support/node/node.h"

namespace {

// Value for the HCI scan enable command: page scan on, inquiry scan off, so the peer can connect
// by address while this node stays out of inquiries.
constexpr UINT8 kPageScanOnly = 0x02;

// Changes shared with the thread that runs the steps go through here. That thread reads them
// inside Wait predicates, so a change made in one call is seen as a whole.
void Signal(const std::function<void()>& change) { node::Current().Signal(change); }

// Filled by Observe and read by Run inside Wait predicates. It is plain copyable data, so Run can
// take a snapshot and work on that while events go on arriving. The fields grow over the whole
// run, except the three listing fields, which Run clears before each step.
struct State {
  std::string events;
  bool enabled = false;
  bool disabled = false;
  // Equals results.size(), because AddEnd changes both. A step notes the value before its request,
  // and that number is then the index of its own result.
  int ends = 0;                      // end events of steps
  std::vector<std::string> results;  // their texts in order
  // Written on a successful open and left in place by a close, until the next successful open of
  // that instance replaces it. An instance with no entry gives session 0 in Run.
  std::map<int, UINT16> sess;        // instance -> session
  std::map<int, std::string> transport;  // instance -> "rfcomm" or "l2cap"
  std::string records;
  std::string listing;
  std::string list_params;
  int list_packets = 0;
  std::string push_handle;
  std::string info;
  std::vector<std::string> reports;
  // Data of the report still arriving; it moves to reports at the final Put or at an event with a
  // failed status.
  std::string report;
  std::string notif_events;
  int progress = 0;
};
State g_st;

// State of the file call-outs. Run sets dir, peer and the delay before it enables the module; temp
// belongs to the call-outs alone; pending is filled through Signal and drained inside Wait.
struct Files {
  std::string dir;
  // An entry lives while a file opened for writing is open. A descriptor with no entry was opened
  // for reading, and that is how CoClose knows there is nothing to rename.
  std::map<int, std::pair<std::string, std::string>> temp;  // fd -> temporary, final
  uint32_t write_delay_ms = 0;
  // -1 means no abort is armed. CoWrite resets it after one abort, so later writes of the run are
  // not affected.
  int abort_inst = -1;  // abort at the next write call-out
  BD_ADDR peer = {};
  std::deque<std::function<void()>> pending;
};
Files g_files;

// Call it from within Signal: the text and the count have to change together, since a waiter that
// sees the new count reads results at once.
void AddEnd(const std::string& text) {
  g_st.results.push_back(text);
  ++g_st.ends;
}

// Lower case without padding or prefix: 0x0F gives "f", 0x1001 gives "1001".
std::string Hex2(unsigned v) {
  char b[8];
  std::snprintf(b, sizeof b, "%x", v);
  return b;
}

// Works in two stages: the event's data is first copied into locals, then a single Signal stores
// them. The closure uses copies and not p, so it does not depend on how long the event's buffers
// live. One Signal per event also means that a step woken by its end finds the data of that event
// already stored.
void Observe(tBTA_MCE_EVT event, tBTA_MCE* p) {
  std::string end;
  std::string data;
  std::string params = "-";
  std::string notif;
  std::string records;
  bool list = false;
  bool list_final = false;
  // Stays -1 unless an open succeeded, so a failed open changes neither the session nor the
  // transport map.
  int open_inst = -1;
  UINT16 open_sess = 0;
  std::string extra;
  switch (event) {
    case BTA_MCE_DISCOVER_EVT:
      for (int i = 0; i < p->discover.num_mas; ++i) {
        const tBTA_MCE_MAS_INFO& r = p->discover.rec[i];
        records += (records.empty() ? "" : ",") + std::to_string(r.mas_inst_id) + "/" + Hex2(r.supported_msg_type) +
                   "/" + std::to_string(r.scn) + "/" + Hex2(r.psm) + "/" + Hex2(r.peer_features) + "/" + r.p_srv_name;
      }
      end = "disc:" + std::to_string(p->discover.status) + ":" + std::to_string(p->discover.num_mas);
      break;
    case BTA_MCE_MA_OPEN_EVT:
      end = "open:" + std::to_string(p->ma_open.status);
      if (p->ma_open.status == 0) {
        open_inst = p->ma_open.mas_inst_id;
        open_sess = p->ma_open.session_handle;
        UINT16 port = 0;
        // The transport is inferred: a session that yields an RFCOMM port is "rfcomm", and any
        // other answer counts as "l2cap".
        extra = OBX_GetPortHandle(open_sess, &port) == OBX_SUCCESS ? "rfcomm" : "l2cap";
      }
      break;
    case BTA_MCE_MA_CLOSE_EVT: end = "close"; break;
    // These four share the oper member and give "status/rsp", for example "0/20" for status 0 and
    // response 0x20.
    case BTA_MCE_NOTIF_REG_EVT:
    case BTA_MCE_SET_MSG_STATUS_EVT:
    case BTA_MCE_UPDATE_INBOX_EVT:
    case BTA_MCE_SET_FOLDER_EVT:
      end = std::to_string(p->oper.status) + "/" + Hex2(p->oper.obx_rsp_code);
      break;
    case BTA_MCE_FOLDER_LIST_EVT:
    case BTA_MCE_MSG_LIST_EVT:
      list = true;
      if (p->list_data.p_data != nullptr)
        data.assign(reinterpret_cast<const char*>(p->list_data.p_data), p->list_data.data_len);
      if (p->list_data.p_param != nullptr)
        params = std::to_string(p->list_data.p_param->list_size) + "/" + std::to_string(p->list_data.p_param->new_msg);
      // A failed status ends the step even if the packet is not marked final. Packets before the
      // last add data and parameters but set no end, so the step goes on waiting.
      list_final = p->list_data.is_final || p->list_data.status != 0;
      if (list_final) end = std::to_string(p->list_data.status) + "/" + Hex2(p->list_data.obx_rsp_code);
      break;
    case BTA_MCE_GET_MSG_EVT: end = std::to_string(p->get_msg.status) + "/" + Hex2(p->get_msg.obx_rsp_code); break;
    case BTA_MCE_PUSH_MSG_EVT: {
      end = std::to_string(p->push_msg.status) + "/" + Hex2(p->push_msg.obx_rsp_code);
      // Eight bytes make 16 hex digits plus the terminator, 17 characters in all, which fits.
      char h[20];
      const UINT8* b = p->push_msg.msg_handle;
      std::snprintf(h, sizeof h, "%02x%02x%02x%02x%02x%02x%02x%02x", b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7]);
      extra = h;
      break;
    }
    case BTA_MCE_GET_MAS_INS_INFO_EVT:
      end = std::to_string(p->get_mas_ins_info.status) + "/" + Hex2(p->get_mas_ins_info.obx_rsp_code);
      extra = p->get_mas_ins_info.mas_instance_info;
      break;
    // Sets no end: reports arrive independently of the step in progress, and an end here would be
    // taken for that step's result. The wait-notif step counts finished reports instead.
    case BTA_MCE_NOTIF_EVT:
      if (p->notif.p_data != nullptr) data.assign(reinterpret_cast<const char*>(p->notif.p_data), p->notif.len);
      notif = std::to_string(p->notif.status) + "/" + Hex2(p->notif.obx_rsp_code) + "/" +
              std::to_string(p->notif.final) + "/" + std::to_string(p->notif.mas_instance_id);
      break;
    case BTA_MCE_MSG_PROG_EVT:
    case BTA_MCE_OBEX_PUT_RSP_EVT:
    case BTA_MCE_OBEX_GET_RSP_EVT: break;
    default: break;
  }
  // These events are kept out of the events text; of the three, the progress event is still
  // counted.
  const bool quiet = event == BTA_MCE_MSG_PROG_EVT || event == BTA_MCE_OBEX_PUT_RSP_EVT ||
                     event == BTA_MCE_OBEX_GET_RSP_EVT;
  Signal([=] {
    if (!quiet) g_st.events += (g_st.events.empty() ? "" : ",") + std::to_string(event);
    if (event == BTA_MCE_MSG_PROG_EVT) ++g_st.progress;
    if (event == BTA_MCE_ENABLE_EVT) g_st.enabled = true;
    if (event == BTA_MCE_DISABLE_EVT) g_st.disabled = true;
    if (event == BTA_MCE_DISCOVER_EVT) g_st.records = records;
    if (open_inst >= 0) {
      g_st.sess[open_inst] = open_sess;
      g_st.transport[open_inst] = extra;
    }
    if (event == BTA_MCE_PUSH_MSG_EVT) g_st.push_handle = extra;
    if (event == BTA_MCE_GET_MAS_INS_INFO_EVT) g_st.info = extra;
    if (list) {
      g_st.listing += data;
      g_st.list_params += (g_st.list_params.empty() ? "" : ",") + params;
      ++g_st.list_packets;
    }
    if (!notif.empty()) {
      g_st.report += data;
      g_st.notif_events += (g_st.notif_events.empty() ? "" : ",") + notif;
      // notif reads status/rsp/final/inst, so "0/20/1/0" closes a report through its final flag
      // and "1/40/0/0" through its status. The sequence 0/10/0/0, 0/10/0/0, 0/20/1/0 therefore
      // gives one report holding the data of three events.
      if (notif.find("/1/") != std::string::npos || notif[0] != '0') {
        g_st.reports.push_back(g_st.report);
        g_st.report.clear();
      }
    }
    // Enable and disable events leave end empty; Run waits for them through their own flags.
    if (!end.empty()) AddEnd(end);
  });
}

// ----- File call-outs (BTU task) -------------------------------------------------------------------------

void CoOpen(const char* p_path, int oflags, UINT32, UINT16 evt, UINT8 inst, UINT8) {
  const std::string path = p_path;
  // A read-only open is for a message to be pushed, and its size goes along with the answer. Other
  // modes create a file for a fetched message. Either way bta_mce_ci_open is called once, with a
  // failed open reported through its status.
  if ((oflags & BTA_FS_O_MODE_MASK) == BTA_FS_O_RDONLY) {
    const int fd = os::FileOpen(path, os::kFileReadOnly, nullptr);
    uint64_t size = 0;
    os::IsRegularFile(path, &size);
    bta_mce_ci_open(fd, fd >= 0 ? BTA_MCE_CO_OK : BTA_MCE_CO_FAIL, static_cast<UINT32>(size), evt, inst);
    return;
  }
  // The temporary sits in the target's own folder, so finishing it is a rename within one
  // directory. The split needs a slash in the path, which CoPath supplies.
  const size_t slash = path.find_last_of('/');
  const std::string folder = path.substr(0, slash);
  const std::string temp = folder + "/" + BTA_FS_TEMP_PREFIX + path.substr(slash + 1);
  const int fd = os::FileOpen(temp, os::kFileReadWrite | os::kFileCreate | os::kFileTruncate, nullptr);
  if (fd >= 0) g_files.temp[fd] = {temp, path};
  bta_mce_ci_open(fd, fd >= 0 ? BTA_MCE_CO_OK : BTA_MCE_CO_FAIL, 0, evt, inst);
}

// Ends a file that is complete: a written one now takes its final name, while one opened for
// reading is just closed.
UINT16 CoClose(int fd, UINT8) {
  os::FileClose(fd);
  const auto it = g_files.temp.find(fd);
  if (it == g_files.temp.end()) return BTA_MCE_CO_OK;
  const bool ok = os::ReplaceFileOnDisk(it->second.first, it->second.second);
  // The entry goes even if the rename failed. The system may hand out the same descriptor number
  // again, and a stale entry would make closing a later read-only file rename the wrong one.
  g_files.temp.erase(it);
  return ok ? BTA_MCE_CO_OK : BTA_MCE_CO_FAIL;
}

// Counterpart of CoClose for a transfer given up: the temporary is removed, so nothing appears
// under the final name.
UINT16 CoDiscard(int fd, UINT8) {
  os::FileClose(fd);
  const auto it = g_files.temp.find(fd);
  if (it != g_files.temp.end()) {
    os::RemoveFile(it->second.first);
    g_files.temp.erase(it);
  }
  return BTA_MCE_CO_OK;
}

void CoRead(int fd, UINT16 sess, UINT8* p_buf, UINT16 nbytes, UINT16 evt, UINT8) {
  const int32_t n = os::FileRead(fd, p_buf, nbytes);
  // A read shorter than asked for means the end of the file. With 100-byte reads, a 200-byte file
  // gives OK, OK and then, on a third read, EOF with 0 bytes.
  if (n < 0) bta_mce_ci_read_upload_msg(BTA_MCE_CO_FAIL, 0, evt, sess);
  else bta_mce_ci_read_upload_msg(n < nbytes ? BTA_MCE_CO_EOF : BTA_MCE_CO_OK, static_cast<UINT16>(n), evt, sess);
}

void CoWrite(int fd, UINT16 sess, UINT16 len, UINT32, const UINT8* p_data, BOOLEAN, UINT16 evt) {
  const int32_t n = os::FileWrite(fd, p_data, len);
  // A partial write counts as a failure; the rest is not retried.
  const UINT8 status = n == len ? BTA_MCE_CO_OK : BTA_MCE_CO_FAIL;
  // The abort goes out before this write is answered, so the module has both outstanding.
  // Answering first would lose the case that abort-get is there to produce.
  if (g_files.abort_inst >= 0) {
    BTA_MceAbort(g_files.peer, static_cast<UINT8>(g_files.abort_inst));
    g_files.abort_inst = -1;
  }
  if (g_files.write_delay_ms == 0) {
    bta_mce_ci_write_msg(status, evt, sess);
    return;
  }
  // The held answer carries status, event and session but not p_data, so the data buffer is not
  // needed later. Run makes the call after the delay.
  Signal([=] { g_files.pending.push_back([=] { bta_mce_ci_write_msg(status, evt, sess); }); });
}

BOOLEAN CoPath(const char* p_handle, UINT8 inst, char* p_path, UINT16 size, UINT8) {
  const int n = std::snprintf(p_path, size, "%s/mas_%d/msg/%s.txt", g_files.dir.c_str(), inst + 1, p_handle);
  // snprintf returns the length it needed, so a path that was cut short gives n >= size and is
  // refused.
  return n > 0 && n < size ? TRUE : FALSE;
}

UINT16 CoAccess(const char* p_path, UINT8) {
  return os::IsRegularFile(p_path, nullptr) ? BTA_MCE_CO_OK : BTA_MCE_CO_FAIL;
}

// Empty parts are kept: "a::b" gives three parts, and an empty text gives one empty part.
// Positions in a step therefore stay fixed when an argument is left blank.
std::vector<std::string> Split(const std::string& text, char sep) {
  std::vector<std::string> out;
  size_t at = 0;
  for (;;) {
    const size_t next = text.find(sep, at);
    out.push_back(text.substr(at, next - at));
    if (next == std::string::npos) return out;
    at = next + 1;
  }
}

bool ParseHandle(const std::string& text, tBTA_MA_MSG_HANDLE h) {
  // The array parameter is a pointer here, so its size has to come from the constant and not from
  // sizeof.
  std::memset(h, 0, BTA_MA_HANDLE_SIZE);
  return bta_mse_convert_hex_str_to_64bit_handle(text.c_str(), h) == TRUE;
}

// Fields left out or blank become 0 or empty: "10/0/20" sets count 10, offset 0 and subject length
// 20, nothing else. Numbers may be decimal, 0x hex or octal with a leading 0. Texts are cut to
// their field's size and cannot contain '/', ':' or ';', which are separators by the time they get
// here.
tBTA_MCE_MSG_LIST_FILTER ParseFilter(const std::string& text) {
  tBTA_MCE_MSG_LIST_FILTER f = {};
  const std::vector<std::string> v = Split(text, '/');
  const auto num = [&v](size_t i) { return i < v.size() && !v[i].empty() ? std::stoul(v[i], nullptr, 0) : 0UL; };
  const auto txt = [&v](size_t i) { return i < v.size() ? v[i] : std::string(); };
  f.max_list_count = static_cast<UINT16>(num(0));
  f.list_start_offset = static_cast<UINT16>(num(1));
  f.subject_length = static_cast<UINT8>(num(2));
  f.parameter_mask = static_cast<UINT32>(num(3));
  f.msg_mask = static_cast<UINT8>(num(4));
  std::snprintf(f.period_begin, sizeof f.period_begin, "%s", txt(5).c_str());
  std::snprintf(f.period_end, sizeof f.period_end, "%s", txt(6).c_str());
  f.read_status = static_cast<UINT8>(num(7));
  std::snprintf(f.recipient, sizeof f.recipient, "%s", txt(8).c_str());
  std::snprintf(f.originator, sizeof f.originator, "%s", txt(9).c_str());
  f.pri_status = static_cast<UINT8>(num(10));
  return f;
}

void SetUp(node::Node&) {}

// Each step takes its baselines, makes its request under the stack lock, waits with the lock
// released, then reports from a snapshot. Returns 2 for a missing peer or folder or an unknown
// step. A step that hangs shows in its result text, not in the return value.
int Run(node::Node& node) {
  if (!node.Peer(g_files.peer)) return 2;
  g_files.dir = node.Text("dir", "");
  if (g_files.dir.empty()) return 2;
  g_files.write_delay_ms = static_cast<uint32_t>(node.Number("write-delay-ms", 0));
  const UINT8 sec = static_cast<UINT8>(node.Number("sec", 0));
  // CoOpen creates files but no folders, so the folders for instances 0 to 3 have to exist before
  // a fetch, parent first.
  for (int k = 1; k <= 4; ++k) {
    os::MakeDirectory(g_files.dir + "/mas_" + std::to_string(k));
    os::MakeDirectory(g_files.dir + "/mas_" + std::to_string(k) + "/msg");
  }
  {
    GkiStackLock lock;
    btsnd_hcic_write_scan_enable(kPageScanOnly);
    // Set before the module is enabled, so that it has the call-outs from its first file operation
    // on. The order must match the members of the structure.
    bta_mce_co_funcs = {CoOpen, CoClose, CoDiscard, CoRead, CoWrite, CoPath, CoAccess};
    BTA_MceEnable(Observe, 6);
    if (node.Number("mn", 0) != 0) BTA_MceMnStart(0, "MAP MNS", 0x7F);
  }
  node.Wait([] { return g_st.enabled; }, 10000);
  node.SleepUntil(static_cast<uint64_t>(node.Number("start-ms", 1000)));
  const std::vector<std::string> steps = Split(node.Text("steps", ""), ';');
  // Stops at the first empty step: a trailing ';' does no harm, but "a;;b" runs only a.
  for (size_t i = 0; i < steps.size() && !steps[i].empty(); ++i) {
    const std::vector<std::string> a = Split(steps[i], ':');
    const std::string& k = a[0];
    const auto arg = [&a](size_t n) { return n < a.size() ? a[n] : std::string(); };
    const auto num = [&a](size_t n) { return n < a.size() && !a[n].empty() ? std::stol(a[n], nullptr, 0) : 0L; };
    // Read for every step, even where the first argument is no instance. For "sleep:8000" it
    // becomes 64, the low byte of 8000, and is not used.
    const UINT8 inst = static_cast<UINT8>(num(1));
    int ends0 = 0;
    size_t reports0 = 0;
    UINT16 sess = 0;
    // The predicate returns true at once; Wait serves here as guarded access to the shared state.
    // The baselines must be taken before the request, or an end that arrives quickly would be
    // counted as an old one and the step would hang.
    node.Wait([&] {
      ends0 = g_st.ends;
      reports0 = g_st.reports.size();
      g_st.listing.clear();
      g_st.list_params.clear();
      g_st.list_packets = 0;
      const auto it = g_st.sess.find(inst);
      sess = it != g_st.sess.end() ? it->second : 0;
      return true;
    });
    bool waits_end = true;
    {
      GkiStackLock lock;
      tBTA_MA_MSG_HANDLE h;
      if (k == "discover") {
        BTA_MceDiscover(g_files.peer);
      } else if (k == "open") {
        BTA_MceOpen(g_files.peer, inst, sec);
      } else if (k == "open2") {
        // Both requests go out under one hold of the lock, with no wait between them.
        BTA_MceOpen(g_files.peer, inst, sec);
        BTA_MceOpen(g_files.peer, static_cast<UINT8>(num(2)), sec);
      } else if (k == "close") {
        BTA_MceClose(sess);
      } else if (k == "cd") {
        const std::string name = arg(3);
        BTA_MceSetFolder(sess, static_cast<UINT8>(num(2)), name.c_str());
      } else if (k == "fl") {
        BTA_MceGetFolderList(sess, static_cast<UINT16>(num(2)), static_cast<UINT16>(num(3)));
      } else if (k == "ml") {
        const tBTA_MCE_MSG_LIST_FILTER f = ParseFilter(arg(3));
        const std::string folder = arg(2);
        BTA_MceGetMsgList(sess, folder.c_str(), a.size() > 3 && arg(3) != "-" ? &f : nullptr);
      } else if (k == "get" || k == "abort-get") {
        tBTA_MCE_GET_MSG_PARAM g = {};
        ParseHandle(arg(2), g.handle);
        g.charset = BTA_MA_CHARSET_UTF_8;
        g.fraction_request = static_cast<UINT8>(a.size() > 3 ? num(3) : BTA_MCE_FRAC_REQ_NO);
        // Armed before the request and under the same lock, so the first write call-out of this
        // get already finds it.
        if (k == "abort-get") g_files.abort_inst = inst;
        BTA_MceGetMsg(sess, &g);
      } else if (k == "push") {
        // The parameter structure holds bare pointers, so both strings need names that outlive the
        // call.
        const std::string file = g_files.dir + "/" + arg(3);
        const std::string folder = arg(2);
        tBTA_MCE_PUSH_MSG_PARAM pp = {folder.c_str(), file.c_str(), BTA_MCE_PUSH_OPTION_NONE, BTA_MCE_PUSH_OPTION_NONE,
                                      BTA_MA_CHARSET_UTF_8};
        BTA_McePushMsg(sess, &pp);
      } else if (k == "status") {
        ParseHandle(arg(2), h);
        BTA_MceSetMsgStatus(sess, h, static_cast<UINT8>(num(3)), static_cast<UINT8>(num(4)));
      } else if (k == "upd") {
        BTA_MceUpdateInbox(sess);
      } else if (k == "reg") {
        BTA_MceNotifReg(sess, static_cast<UINT8>(num(2)));
      } else if (k == "info") {
        BTA_MceGetMASInstanceInfo(sess, static_cast<UINT8>(num(2)));
      } else if (k == "mnstop") {
        BTA_MceMnStop();
        waits_end = false;
      } else if (k == "sleep") {
        waits_end = false;
      } else if (k == "disable") {
        BTA_MceDisable();
        waits_end = false;
      } else if (k != "wait-notif") {
        // Leaves the role at once, without the closing results or the disable.
        return 2;
      }
    }
    bool ok = true;
    if (k == "wait-notif") {
      // Counts from the start of this step: a report finished before it does not help to reach the
      // number.
      const size_t want = reports0 + static_cast<size_t>(num(1));
      ok = node.Wait([&] { return g_st.reports.size() >= want; }, 30000);
    } else if (k == "disable") {
      ok = node.Wait([] { return g_st.disabled; }, 30000);
    } else if (k == "mnstop") {
      node.Sleep(200);
    } else if (k == "sleep") {
      node.Sleep(static_cast<uint32_t>(num(1)));
    } else if (waits_end) {
      // Write call-ins held back come out after their delay while the step runs.
      for (;;) {
        bool have = false;
        ok = node.Wait(
            [&] {
              // Held answers come before the end check, so the queue is drained before the step is
              // taken as done. The loop leaves when an end is there and nothing is held, or after
              // 60 seconds without either.
              have = !g_files.pending.empty();
              return have || g_st.ends > ends0;
            },
            60000);
        if (!ok || !have) break;
        // The pause is made for each answer in turn: three queued writes at 300 ms take about 900
        // ms.
        node.Sleep(g_files.write_delay_ms);
        std::function<void()> call_in;
        node.Wait([&] {
          // Taken out inside Wait but called after it, under the stack lock, because the call
          // enters the module.
          call_in = g_files.pending.front();
          g_files.pending.pop_front();
          return true;
        });
        GkiStackLock lock;
        call_in();
      }
    }
    State st;
    node.Wait([&] {
      st = g_st;
      return true;
    });
    const std::string n = std::to_string(i);
    // "20" is the fixed success text of steps that have no end event of their own.
    std::string result = ok ? "20" : "hang";
    if (k == "open2") {
      // The loop above is satisfied by the first end; this waits for the second and renews the
      // snapshot. The two results are listed in order of arrival, which need not be the order of
      // the instances.
      ok = node.Wait([&] { return g_st.ends >= ends0 + 2; }, 60000);
      node.Wait([&] {
        st = g_st;
        return true;
      });
    }
    if (waits_end && k != "wait-notif") {
      // With ends0 at 3, three ends came before this step and its own text is results[3].
      result = ok ? st.results[static_cast<size_t>(ends0)] : "hang";
      if (k == "open2" && ok) result += "," + st.results[static_cast<size_t>(ends0) + 1];
    }
    if ((k == "open" || k == "open2") && st.transport.count(inst) != 0) node.Put("transport_" + n, st.transport[inst]);
    node.Put("step_" + n, result);
    if (k == "discover") node.Put("records", st.records.empty() ? "-" : st.records);
    if (k == "fl" || k == "ml") {
      node.Put("list_" + n + "_packets", st.list_packets);
      node.Put("list_" + n + "_params", st.list_params.empty() ? "-" : st.list_params);
      std::ofstream(g_files.dir + "/list_" + n + ".bin", std::ios::binary) << st.listing;
    }
    if (k == "push") node.Put("push_" + n + "_handle", st.push_handle);
    if (k == "info") node.Put("info_" + n, st.info.empty() ? "-" : st.info);
    // Going on would shift the results: a late end of this step would be taken for the next one's.
    if (result == "hang") break;
  }
  // Taken before the closing disable, so the events of that disable do not appear in the results.
  State st;
  node.Wait([&] {
    st = g_st;
    return true;
  });
  for (size_t r = 0; r < st.reports.size(); ++r)
    std::ofstream(g_files.dir + "/notif_" + std::to_string(r) + ".bin", std::ios::binary) << st.reports[r];
  node.Put("notif_events", st.notif_events.empty() ? "-" : st.notif_events);
  node.Put("events", st.events.empty() ? "-" : st.events);
  node.Put("progress", st.progress);
  // Skipped when a disable step has already done it.
  if (!st.disabled) {
    GkiStackLock lock;
    BTA_MceDisable();
  }
  node.Wait([] { return g_st.disabled; }, 30000);
  node.Sleep(200);
  // Waits until each link that came up has gone down again, so the node does not end with a
  // connection open.
  node.Wait([&] { return node.links().downs >= node.links().ups; }, 60000);
  GkiStackLock lock;
  // The call-outs are reset last, after the waits for the disable and the links, since closing
  // sessions may still need them.
  bta_mce_co_funcs_reset();
  return 0;
}

const node::Role kClient("mce-client", Run,
                         "message access client; --peer ADDR --dir DIR --mn 1 --write-delay-ms N --sec N --steps ...",
                         SetUp);

}  // namespace
