// The file transfer client's role of the stack node: the BTA client on the application's file
// call-outs, with local files in a program folder the test prepared.
//
//   ftc-client  to --peer, --root DIR (the program folder; local files are DIR/test_files/ftc/NAME),
//               --services N (0x100 FTP by default), --srm 1, --nonce N, --password PW (answers the
//               first challenge; a second one closes). Runs --steps in order, each waiting for its
//               completion event (and, after a change on FTP, for the listing that follows it):
//               "open[:NONCE] (the nonce of this open in place of --nonce); open-close (the close right behind the open); list[:FOLDER]; get:NAME; put:NAME; chdir:NAME; up; root; mkdir:NAME;
//               remove:NAME; copy:SRC:DEST; move:SRC:DEST; perm:NAME; abort-get:NAME:N (abort after
//               N progress events); get-pb:NAME:MAX:OFFSET:FILTER:FORMAT; abort-pb:NAME:N (the whole
//               phone book, aborted after N progress events); get-card:NAME:FILTER:FORMAT;
//               list-cards:FOLDER:MAX:OFFSET[:ORDER:ATTRIBUTE[:VALUE]] (255 for none);
//               close; suspend; suspend-get:NAME:N (a get suspended after N progress events; the
//               step ends with the close); gets:N (waits until N get completions came in all,
//               its result their last status); wait-close". Names may be given as hex=... .
// Results: step_<i> (open: the service or "close:<reason>"; close and suspend: the reason; the
//          others: the status of their completion event), list_<i> (the listing of the step,
//          saved to --save-dir/list_<i>.xml; list_<i>_bytes its size), list_<i>_status, list_<i>_packets, pb_<i> ("size/present"),
//          events (the callback's events in order), progress (progress events seen), version, psm
//          and scn (what the search found for the open), abort_ms and close_ms (the node's time of
//          the abort request and of the close event), step_<i>_ms (the node's time of the step's
//          end event), step_<i>_session (the session store's record of the client's app after
//          the step: 2 suspended, 1 active, 0 none), challenges.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "app/profiles/btapp_fs.h"
#include "bta/obex/bta_ftc_int.h"
#include "gki/gki.h"
#include "host/btui_cfg.h"
#include "stack/btu/btu.h"
#include "stack/btu/hcimsgs.h"
#include "tests/support/node/node.h"

namespace {

void Signal(const std::function<void()>& change) { node::Current().Signal(change); }

struct State {
  std::string events;
  bool enabled = false;
  int last_event = -1;
  int last_status = -1;
  int done_events = 0;   // completion, open and close events
  int lists_done = 0;    // final listing events
  int progress = 0;
  std::string listing;   // the listing being received
  int list_packets = 0;
  int list_status = -1;
  std::string pb;        // "size/present" of the last phone-book event
  int open_service = -1;
  int version = -1;
  bool open = false;
  long long close_ms = -1;
  long long done_ms = -1;  // of the last completion, open or close event
  int gets = 0;            // get completions
  int get_status = -1;     // of the last
};
State g_st;

// Stack side.
std::string g_password;
int g_challenges = 0;
int g_abort_after = -1;  // progress events before BTA_FtcAbort
int g_suspend_after = -1;  // progress events before BTA_FtcSuspend
constexpr UINT8 kAppId = 4;
long long g_abort_ms = -1;

bool IsDone(tBTA_FTC_EVT e) {
  return e == BTA_FTC_OPEN_EVT || e == BTA_FTC_CLOSE_EVT || e == BTA_FTC_PUTFILE_EVT || e == BTA_FTC_GETFILE_EVT ||
         (e >= BTA_FTC_CHDIR_EVT && e <= BTA_FTC_REMOVE_EVT) || (e >= BTA_FTC_COPY_EVT && e <= BTA_FTC_PERMISSION_EVT);
}

void OnEvent(tBTA_FTC_EVT event, tBTA_FTC* p) {
  std::string item = std::to_string(event);
  int status = -1;
  if (event == BTA_FTC_AUTH_EVT) {
    if (++g_challenges == 1 && !g_password.empty()) BTA_FtcAuthRsp(g_password.c_str(), "guest");
    else BTA_FtcClose();
  }
  if (event == BTA_FTC_PROGRESS_EVT && g_abort_after >= 0 && g_abort_after-- == 0) {
    g_abort_ms = static_cast<long long>(node::Current().NowMs());
    BTA_FtcAbort();
  }
  if (event == BTA_FTC_PROGRESS_EVT && g_suspend_after >= 0 && g_suspend_after-- == 0) BTA_FtcSuspend();
  if (event == BTA_FTC_OPEN_EVT) status = p->open.service;
  else if (event == BTA_FTC_CLOSE_EVT) status = p->close_reason;
  else if (event == BTA_FTC_LIST_EVT) status = p->list.status;
  else if (IsDone(event)) status = p->status;
  if (status >= 0 && event != BTA_FTC_OPEN_EVT) item += ":" + std::to_string(status);
  std::string data;
  bool final = false;
  if (event == BTA_FTC_LIST_EVT) {
    if (p->list.data != nullptr) data.assign(reinterpret_cast<const char*>(p->list.data), p->list.len);
    final = p->list.final;
  }
  std::string pb;
  if (event == BTA_FTC_PHONEBOOK_EVT)
    pb = std::to_string(p->pb.pb_size) + "/" + std::to_string(p->pb.pbs_exist);
  if (event == BTA_FTC_LIST_EVT && p->list.p_param != nullptr)
    pb = std::to_string(p->list.p_param->pb_size) + "/" + std::to_string(p->list.p_param->pbs_exist);
  const int version = event == BTA_FTC_OPEN_EVT ? p->open.version : -1;
  const long long now = static_cast<long long>(node::Current().NowMs());
  Signal([=] {
    if (event != BTA_FTC_PROGRESS_EVT) g_st.events += (g_st.events.empty() ? "" : ",") + item;
    if (event == BTA_FTC_ENABLE_EVT) g_st.enabled = true;
    if (event == BTA_FTC_PROGRESS_EVT) ++g_st.progress;
    if (!pb.empty()) g_st.pb = pb;
    if (event == BTA_FTC_OPEN_EVT) {
      g_st.open = true;
      g_st.open_service = status;
      g_st.version = version;
    }
    if (event == BTA_FTC_GETFILE_EVT) {
      ++g_st.gets;
      g_st.get_status = status;
    }
    if (event == BTA_FTC_CLOSE_EVT) {
      g_st.open = false;
      g_st.close_ms = now;
    }
    if (event == BTA_FTC_LIST_EVT) {
      g_st.listing += data;
      ++g_st.list_packets;
      if (final) {
        g_st.list_status = status;
        ++g_st.lists_done;
      }
    }
    if (IsDone(event)) {
      g_st.last_event = event;
      g_st.last_status = status;
      g_st.done_ms = now;
      ++g_st.done_events;
    }
  });
}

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

std::string Unhex(const std::string& s) {
  if (s.rfind("hex=", 0) != 0) return s;
  std::string out;
  for (size_t i = 4; i + 1 < s.size(); i += 2) out.push_back(static_cast<char>(std::stoi(s.substr(i, 2), nullptr, 16)));
  return out;
}

void SetUp(node::Node&) { btapp_fs_co_install(); }

int Run(node::Node& node) {
  BD_ADDR peer = {};
  if (!node.Peer(peer)) return 2;
  const std::string root = node.Text("root", "");
  if (root.empty()) return 2;
  const std::string local = root + "/test_files/ftc/";
  const std::string save_dir = node.Text("save-dir", "");
  const auto services = static_cast<tBTA_FTC_SERVICES>(node.Number("services", BTA_FTC_SERVICE_FTP));
  const BOOLEAN srm = node.Number("srm", 0) != 0;
  const auto nonce = static_cast<UINT32>(node.Number("nonce", 0));
  {
    GkiStackLock lock;
    btui_cfg_set_defaults();
    std::snprintf(btui_cfg.root_path, sizeof btui_cfg.root_path, "%s", root.c_str());
    btapp_fs_co_reset();
    g_password = node.Text("password", "");
    BTA_FtcEnable(OnEvent, kAppId);
  }
  node.Wait([] { return g_st.enabled; }, 10000);
  node.SleepUntil(static_cast<uint64_t>(node.Number("start-ms", 1000)));
  const std::vector<std::string> steps = Split(node.Text("steps", "open;close"), ';');
  for (size_t i = 0; i < steps.size(); ++i) {
    const std::vector<std::string> a = Split(steps[i], ':');
    const std::string& k = a[0];
    const auto arg = [&a](size_t n) { return n < a.size() ? Unhex(a[n]) : std::string(); };
    const auto num = [&a](size_t n) { return n < a.size() ? std::stoll(a[n], nullptr, 0) : 0LL; };
    int done0 = 0;
    int lists0 = 0;
    node.Wait([&] {
      done0 = g_st.done_events;
      lists0 = g_st.lists_done;
      g_st.listing.clear();
      g_st.list_packets = 0;
      g_st.list_status = -1;
      g_st.pb.clear();
      return true;
    });
    const bool is_list = k == "list" || k == "list-cards";
    {
      GkiStackLock lock;
      if (k == "open") BTA_FtcOpen(peer, 0, services, srm, a.size() > 1 ? static_cast<UINT32>(num(1)) : nonce);
      else if (k == "open-close") {
        BTA_FtcOpen(peer, 0, services, srm, nonce);
        BTA_FtcClose();
      }
      else if (k == "list") BTA_FtcListDir(arg(1).c_str());
      else if (k == "list-cards")
        BTA_FtcListCards(arg(1).c_str(), a.size() > 4 ? static_cast<UINT8>(num(4)) : 0xFF,
                         a.size() > 6 ? arg(6).c_str() : nullptr, a.size() > 5 ? static_cast<UINT8>(num(5)) : 0xFF,
                         static_cast<UINT16>(num(2)), static_cast<UINT16>(num(3)));
      else if (k == "get-card")
        BTA_FtcGetCard((local + "card.vcf").c_str(), arg(1).c_str(), static_cast<UINT32>(num(2)),
                       static_cast<UINT8>(num(3)));
      else if (k == "get") BTA_FtcGetFile((local + arg(1)).c_str(), arg(1).c_str());
      else if (k == "abort-get") {
        g_abort_after = static_cast<int>(num(2));
        BTA_FtcGetFile((local + arg(1)).c_str(), arg(1).c_str());
      } else if (k == "suspend-get") {
        g_suspend_after = static_cast<int>(num(2));
        BTA_FtcGetFile((local + arg(1)).c_str(), arg(1).c_str());
      } else if (k == "abort-pb") {
        g_abort_after = static_cast<int>(num(2));
        BTA_FtcGetPhoneBook((local + "pb.vcf").c_str(), arg(1).c_str(), 0, 1, 0xFFFF, 0);
      } else if (k == "get-pb")
        BTA_FtcGetPhoneBook((local + "pb.vcf").c_str(), arg(1).c_str(), static_cast<UINT32>(num(4)),
                            static_cast<UINT8>(num(5)), static_cast<UINT16>(num(2)), static_cast<UINT16>(num(3)));
      else if (k == "put") BTA_FtcPutFile((local + arg(1)).c_str(), nullptr);
      else if (k == "chdir") BTA_FtcChDir(arg(1).c_str(), FALSE);
      else if (k == "up") BTA_FtcChDir(nullptr, TRUE);
      else if (k == "root") BTA_FtcChDir("", FALSE);
      else if (k == "mkdir") BTA_FtcMkDir(arg(1).c_str());
      else if (k == "remove") BTA_FtcRemove(arg(1).c_str());
      else if (k == "copy") BTA_FtcCopyFile(arg(1).c_str(), arg(2).c_str());
      else if (k == "move") BTA_FtcMoveFile(arg(1).c_str(), arg(2).c_str());
      else if (k == "perm") BTA_FtcSetPermission(arg(1).c_str(), 1, 1, 0);
      else if (k == "close") BTA_FtcClose();
      else if (k == "suspend") BTA_FtcSuspend();
      else if (k != "wait-close" && k != "gets") return 2;
    }
    std::string result = "hang";
    int event = -1;
    if (is_list) {
      node.Wait([&] { return g_st.lists_done > lists0; }, 90000);
    } else if (k == "wait-close" || k == "suspend-get") {
      node.Wait([&] { return !g_st.open; }, 90000);
    } else if (k == "gets") {
      node.Wait([&] { return g_st.gets >= num(1) || !g_st.open; }, 90000);
    } else {
      node.Wait([&] { return g_st.done_events > done0; }, 90000);
    }
    int status = -1;
    bool opened = false;
    long long done_ms = -1;
    node.Wait([&] {
      done_ms = g_st.done_ms;
      event = g_st.done_events > done0 ? g_st.last_event : -1;
      status = g_st.last_status;
      opened = g_st.open;
      if (is_list && g_st.lists_done > lists0) status = g_st.list_status;
      return true;
    });
    int gets = 0;
    int get_status = -1;
    node.Wait([&] {
      gets = g_st.gets;
      get_status = g_st.get_status;
      return true;
    });
    if (k == "gets") result = gets >= num(1) ? std::to_string(get_status) : "hang";
    else if (is_list || k == "wait-close" || k == "suspend-get") result = is_list && status >= 0 ? std::to_string(status) : (opened ? "hang" : "closed");
    else if (event == BTA_FTC_CLOSE_EVT && (k == "open" || k == "open-close")) result = "close:" + std::to_string(status);
    else if (event >= 0) result = std::to_string(status);
    // A change on the folder-browsing service is followed by the listing of the new folder.
    // (A resumed get is not followed by one.)
    const bool resumes = k == "open" && (a.size() > 1 ? static_cast<UINT32>(num(1)) : nonce) == BTA_FTC_RESUME_NONCE;
    const bool lists_after = (k == "open" && !resumes && event == BTA_FTC_OPEN_EVT && status == BTA_FTC_SERVICE_ID_FTP) ||
                             ((k == "chdir" || k == "up" || k == "root" || k == "mkdir" || k == "copy" ||
                               k == "move") &&
                              status == 0);
    if (lists_after) node.Wait([&] { return g_st.lists_done > lists0; }, 90000);
    const std::string key = "step_" + std::to_string(i);
    node.Put(key, result);
    node.Put(key + "_ms", done_ms);
    {
      GkiStackLock lock;
      const tBTUI_FS_SESS_REC* rec = bta_fs_co_get_sess_cb_by_st(kAppId, BTUI_FS_SESS_SUSPENDED);
      if (rec == nullptr) rec = bta_fs_co_get_sess_cb_by_st(kAppId, BTUI_FS_SESS_ACTIVE);
      node.Put(key + "_session", rec != nullptr ? rec->state : 0);
    }
    if (k == "open") {
      GkiStackLock lock;
      node.Put("psm", bta_ftc_cb.psm);
      node.Put("scn", bta_ftc_cb.scn);
    }
    if (is_list || lists_after) {
      State st;
      node.Wait([&] {
        st = g_st;
        return true;
      });
      const std::string lk = "list_" + std::to_string(i);
      node.Put(lk + "_bytes", static_cast<long long>(st.listing.size()));
      node.Put(lk + "_status", st.list_status);
      node.Put(lk + "_packets", st.list_packets);
      if (!save_dir.empty()) std::ofstream(save_dir + "/" + lk + ".xml", std::ios::binary) << st.listing;
    }
    if (k == "get-pb" || k == "list-cards") {
      std::string pb;
      node.Wait([&] {
        pb = g_st.pb;
        return true;
      });
      node.Put("pb_" + std::to_string(i), pb.empty() ? "-" : pb);
    }
    if (result == "hang") break;
  }
  node.Wait([] { return !g_st.open; }, 30000);
  State st;
  node.Wait([&] {
    st = g_st;
    return true;
  });
  node.Put("events", st.events.empty() ? "-" : st.events);
  node.Put("progress", st.progress);
  node.Put("version", st.version);
  node.Put("close_ms", st.close_ms);
  {
    GkiStackLock lock;
    node.Put("challenges", g_challenges);
    node.Put("abort_ms", g_abort_ms);
  }
  {
    GkiStackLock lock;
    BTA_FtcDisable();
  }
  node.Sleep(200);
  node.Wait([&] { return node.links().downs >= node.links().ups; }, 60000);
  return 0;
}

const node::Role kClient("ftc-client", Run,
                         "file transfer client; --peer --root DIR --services N --srm 1 --nonce N --password PW "
                         "--steps ... --save-dir DIR",
                         SetUp);

}  // namespace
