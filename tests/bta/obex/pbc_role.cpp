// The phone book client's role of the stack node: the client application (btapp_pbc_enable and its
// callback) on the application's file call-outs, storing into a program folder the test prepared.
//
//   pbc-client  to --peer, --root DIR (the program folder; objects land in DIR/test_files/pbc),
//               --password PW (the configured password; a second challenge closes), --order N and
//               --attr N (the configured listing order and attribute), --format N, --filter N,
//               --features N (local supported features), --link-key HEX:TYPE (a link key for the peer,
//               from a bond made before on the same controller address). The open goes without the pairing the
//               nodes do not do (mask 0). Runs --steps in order, each waiting for its end event:
//               "open; pb:NAME:MAX:OFFSET; card:NAME; list:FOLDER:VALUE:MAX:OFFSET; chdir:NAME; up;
//               root; abort-get:NAME:N (abort after N progress events); disable-get:NAME:N (the
//               client disabled after N progress events); bta-pb:NAME:MAX:OFFSET:RESET:SELECTOR:OP and
//               bta-list:FOLDER:MAX:OFFSET:RESET:SELECTOR:OP (the module's own calls with those
//               values, filter 0, format 2.1, no order, value or attribute; the phone book into
//               test_files/pbc/bta.vcf); close; wait-close".
//               Names may be given as hex=... .
// Results: step_<i> (open: the service or "close"; close: "closed"; the others: the status of their
//          end event), pb_<i> ("size/present" of the phone book event or the listing's first
//          response), list_<i> saved to --save-dir/list_<i>.xml with list_<i>_packets, entries_<i>
//          (the application's listing entries) and result_<i> (the driver's result), path_<i>
//          ("fullpath|workdir" after a folder change), events (the callback's events in order),
//          progress, challenges, peer_features, abort_ms, get_end_ms and close_ms (hub time of the
//          abort, the get's end event and the close event), mmi (the application's messages as
//          "event/status" in hex event).
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "app/btui_app.h"
#include "app/profiles/btapp_fs.h"
#include "app/profiles/btapp_pbc.h"
#include "bta/obex/bta_pbc_int.h"
#include "gki/gki.h"
#include "host/btui_cfg.h"
#include "stack/btm/btm_sec.h"
#include "stack/btu/btu.h"
#include "stack/btu/btu_seams.h"
#include "stack/hci/bte_startup.h"
#include "tests/support/node/node.h"

namespace {

void Signal(const std::function<void()>& change) { node::Current().Signal(change); }

struct State {
  std::string events;
  bool enabled = false;
  bool open = false;
  int done_events = 0;  // get, folder change, open and close events
  std::vector<std::pair<int, int>> done;  // their events and statuses in order
  int lists_done = 0;
  int list_status = -1;
  int list_packets = 0;
  int list_result = -1;
  std::string listing;
  std::string pb;
  int progress = 0;
  int challenges = 0;
  long long peer_features = -1;
  long long abort_ms = -1;
  long long get_end_ms = -1;
  long long close_ms = -1;
  std::string mmi;
};
State g_st;
int g_abort_after = -1;  // progress events before BTA_PbcAbort (stack side)
bool g_disable_instead = false;  // BTA_PbcDisable in its place

bool IsDone(tBTA_PBC_EVT e) {
  return e == BTA_PBC_OPEN_EVT || e == BTA_PBC_CLOSE_EVT || e == BTA_PBC_GETFILE_EVT || e == BTA_PBC_CHDIR_EVT;
}

void Observe(tBTA_PBC_EVT event, tBTA_PBC* p) {
  std::string item = std::to_string(event);
  int status = -1;
  if (event == BTA_PBC_OPEN_EVT) status = p->open.service;
  else if (event == BTA_PBC_LIST_EVT) status = p->list.status;
  else if (event == BTA_PBC_GETFILE_EVT || event == BTA_PBC_CHDIR_EVT) status = p->status;
  if (status >= 0 && event != BTA_PBC_OPEN_EVT) item += ":" + std::to_string(status);
  long long abort_ms = -1;
  if (event == BTA_PBC_PROGRESS_EVT && g_abort_after >= 0 && g_abort_after-- == 0) {
    if (g_disable_instead) BTA_PbcDisable();
    else BTA_PbcAbort();
    abort_ms = static_cast<long long>(node::Current().NowMs());
  }
  const long long now = static_cast<long long>(node::Current().NowMs());
  std::string data;
  bool final = false;
  if (event == BTA_PBC_LIST_EVT) {
    if (p->list.data != nullptr) data.assign(reinterpret_cast<const char*>(p->list.data), p->list.len);
    final = p->list.final;
  }
  std::string pb;
  if (event == BTA_PBC_PHONEBOOK_EVT) pb = std::to_string(p->pb.pb_size) + "/" + std::to_string(p->pb.pbs_exist);
  if (event == BTA_PBC_LIST_EVT && p->list.p_param != nullptr)
    pb = std::to_string(p->list.p_param->pb_size) + "/" + std::to_string(p->list.p_param->pbs_exist);
  const long long features = event == BTA_PBC_OPEN_EVT ? p->open.peer_features : -1;
  Signal([=] {
    if (event != BTA_PBC_PROGRESS_EVT) g_st.events += (g_st.events.empty() ? "" : ",") + item;
    if (event == BTA_PBC_ENABLE_EVT) g_st.enabled = true;
    if (event == BTA_PBC_PROGRESS_EVT) ++g_st.progress;
    if (event == BTA_PBC_AUTH_EVT) ++g_st.challenges;
    if (abort_ms >= 0) g_st.abort_ms = abort_ms;
    if (!pb.empty()) g_st.pb = pb;
    if (event == BTA_PBC_OPEN_EVT) {
      g_st.open = true;
      g_st.peer_features = features;
    }
    if (event == BTA_PBC_CLOSE_EVT) {
      g_st.open = false;
      g_st.close_ms = now;
    }
    if (event == BTA_PBC_GETFILE_EVT) g_st.get_end_ms = now;
    if (event == BTA_PBC_LIST_EVT) {
      g_st.listing += data;
      ++g_st.list_packets;
      if (final) {
        g_st.list_status = status;
        ++g_st.lists_done;
      }
    }
    if (IsDone(event)) {
      g_st.done.emplace_back(event, status);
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

// The application task: the MMI messages as "event/status".
UINT32 AppTask(UINT32) {
  for (;;) {
    GKI_wait(0xFFFF, 0);
    while (auto* p = static_cast<UINT8*>(GKI_read_mbox(0))) {
      char item[32];
      std::snprintf(item, sizeof item, "%x/%d", reinterpret_cast<BT_HDR*>(p)->event, p[BTUI_MMI_PBC_STATUS_OFFSET]);
      GKI_freebuf(p);
      const std::string text = item;
      Signal([text] { g_st.mmi += (g_st.mmi.empty() ? "" : ",") + text; });
    }
  }
}

UINT32 IdleTask(UINT32) {
  for (;;) GKI_wait(0xFFFF, 0);
}

void SetUp(node::Node&) {
  btapp_fs_co_install();
  btu_seams.app_create_tasks = [] {
    bte_create_task(AppTask, BTUI_APP_TASK, "BTUI_APP");
    bte_create_task(IdleTask, MMI_TASK, "MMI Task");
  };
}

// The open as BTA_PbcOpen posts it, with the mask given (the nodes do not pair).
void PostOpen(const BD_ADDR peer, UINT8 sec_mask) {
  auto* p = static_cast<tBTA_PBC_API_OPEN*>(GKI_getbuf(sizeof(tBTA_PBC_API_OPEN)));
  if (p == nullptr) return;
  std::memset(p, 0, sizeof(*p));
  p->hdr.event = BTA_PBC_API_OPEN_EVT;
  bdaddr_copy(p->bd_addr, peer);
  p->sec_mask = sec_mask;
  bta_sys_post_msg(p);
}

int Run(node::Node& node) {
  BD_ADDR peer = {};
  if (!node.Peer(peer)) return 2;
  const std::string root = node.Text("root", "");
  if (root.empty()) return 2;
  const std::string save_dir = node.Text("save-dir", "");
  {
    GkiStackLock lock;
    btui_cfg_set_defaults();
    std::snprintf(btui_cfg.root_path, sizeof btui_cfg.root_path, "%s", root.c_str());
    if (node.Has("password"))
      std::snprintf(btui_cfg.pbc_obex_password, sizeof btui_cfg.pbc_obex_password, "%s",
                    node.Text("password", "").c_str());
    btui_cfg.pbc_list_order = static_cast<UINT8>(node.Number("order", 0));
    btui_cfg.pbc_list_attr = static_cast<UINT8>(node.Number("attr", 0));
    btui_cfg.pbc_pb_format = static_cast<UINT8>(node.Number("format", 0));
    btui_cfg.pbc_pb_filter = static_cast<UINT64>(node.Number("filter", 0));
    btui_cfg.pbc_supported_features = static_cast<UINT32>(node.Number("features", 0));
    btapp_fs_co_reset();
    const std::string bond = node.Text("link-key", "");
    if (!bond.empty()) {
      const size_t colon = bond.find(':');
      std::vector<UINT8> key;
      for (size_t i = 0; i + 1 < std::min(colon, bond.size()); i += 2)
        key.push_back(static_cast<UINT8>(std::stoi(bond.substr(i, 2), nullptr, 16)));
      const UINT8 type = colon != std::string::npos ? static_cast<UINT8>(std::stoi(bond.substr(colon + 1))) : 0;
      const UINT32 trusted[2] = {0, 0};
      if (key.size() != LINK_KEY_LEN ||
          !BTM_SecAddDevice(peer, nullptr, nullptr, nullptr, trusted, key.data(), type, BTM_IO_CAP_IO))
        return 2;
    }
    btapp_pbc_observe = Observe;
    btapp_pbc_enable();
  }
  node.Wait([] { return g_st.enabled; }, 10000);
  node.SleepUntil(static_cast<uint64_t>(node.Number("start-ms", 1000)));
  const std::vector<std::string> steps = Split(node.Text("steps", "open;close"), ';');
  for (size_t i = 0; i < steps.size(); ++i) {
    const std::vector<std::string> a = Split(steps[i], ':');
    const std::string& k = a[0];
    const auto arg = [&a](size_t n) { return n < a.size() ? Unhex(a[n]) : std::string(); };
    const auto num = [&a](size_t n) { return n < a.size() && !a[n].empty() ? std::stol(a[n], nullptr, 0) : 0L; };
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
    const bool is_list = k == "list" || k == "bta-list";
    {
      GkiStackLock lock;
      if (k == "open") {
        btapp_pbc_state.auth_tried = FALSE;
        PostOpen(peer, 0);
      } else if (k == "pb") {
        btapp_pbc_get_phonebook(arg(1).c_str(), static_cast<UINT16>(num(2)), static_cast<UINT16>(num(3)), 0);
      } else if (k == "card") {
        btapp_pbc_get_vcard(arg(1).c_str());
      } else if (k == "abort-get" || k == "disable-get") {
        g_abort_after = static_cast<int>(num(2));
        g_disable_instead = k == "disable-get";
        btapp_pbc_get_phonebook(arg(1).c_str(), 0xFFFF, 0, 0);
      } else if (k == "list") {
        btapp_pbc_list_vards(arg(1).c_str(), a.size() > 2 && !a[2].empty() ? arg(2).c_str() : nullptr,
                             static_cast<UINT16>(a.size() > 3 ? num(3) : 0xFFFF), static_cast<UINT16>(num(4)), 0);
      } else if (k == "bta-pb") {
        const auto sel = static_cast<UINT64>(std::stoull(a.at(5), nullptr, 0));
        BTA_PbcGetPhoneBook((root + "/test_files/pbc/bta.vcf").c_str(), arg(1).c_str(), 0, 0, BTA_PBC_FORMAT_VCARD21,
                            static_cast<UINT16>(num(2)), static_cast<UINT16>(num(3)), static_cast<UINT8>(num(4)),
                            static_cast<UINT32>(sel), static_cast<UINT32>(sel >> 32), static_cast<UINT8>(num(6)));
      } else if (k == "bta-list") {
        const auto sel = static_cast<UINT64>(std::stoull(a.at(5), nullptr, 0));
        BTA_PbcListCards(arg(1).c_str(), 0xFF, nullptr, 0xFF, static_cast<UINT16>(num(2)), static_cast<UINT16>(num(3)),
                         static_cast<UINT8>(num(4)), static_cast<UINT32>(sel), static_cast<UINT32>(sel >> 32),
                         static_cast<UINT8>(num(6)));
      } else if (k == "chdir") {
        btapp_pbc_chdir(arg(1).c_str(), FALSE);
      } else if (k == "up") {
        btapp_pbc_chdir(nullptr, TRUE);
      } else if (k == "root") {
        btapp_pbc_chdir("", FALSE);
      } else if (k == "close") {
        btapp_pbc_close();
      } else if (k != "wait-close") {
        return 2;
      }
    }
    if (is_list) node.Wait([&] { return g_st.lists_done > lists0; }, 90000);
    else if (k == "wait-close" || k == "close") node.Wait([&] { return !g_st.open; }, 90000);
    else node.Wait([&] { return g_st.done_events > done0; }, 90000);
    State st;
    node.Wait([&] {
      st = g_st;
      return true;
    });
    std::string result = "hang";
    if (is_list) {
      if (st.lists_done > lists0) result = std::to_string(st.list_status);
    } else if (k == "wait-close" || k == "close") {
      result = st.open ? "hang" : "closed";
    } else if (st.done_events > done0) {
      // The step's own end event: the first after it began.
      const std::pair<int, int> end = st.done[static_cast<size_t>(done0)];
      result = end.first == BTA_PBC_CLOSE_EVT ? "close" : std::to_string(end.second);
    }
    const std::string n = std::to_string(i);
    node.Put("step_" + n, result);
    if (k == "pb" || is_list) node.Put("pb_" + n, st.pb.empty() ? "-" : st.pb);
    if (is_list) {
      UINT16 entries = 0;
      {
        GkiStackLock lock;
        entries = btapp_pbc_cb.entry_count;
      }
      node.Put("list_" + n + "_packets", st.list_packets);
      node.Put("entries_" + n, entries);
      if (!save_dir.empty()) std::ofstream(save_dir + "/list_" + n + ".xml", std::ios::binary) << st.listing;
    }
    if (k == "chdir" || k == "up" || k == "root") {
      GkiStackLock lock;
      const tBTAPP_PBC_STATE& s = btapp_pbc_state;
      node.Put("path_" + n, std::string(s.p_fullpath != nullptr ? s.p_fullpath : "?") + "|" +
                                (s.p_workdir != nullptr ? s.p_workdir : "?"));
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
  node.Put("challenges", st.challenges);
  node.Put("peer_features", st.peer_features);
  node.Put("abort_ms", st.abort_ms);
  node.Put("get_end_ms", st.get_end_ms);
  node.Put("close_ms", st.close_ms);
  node.Put("mmi", st.mmi.empty() ? "-" : st.mmi);
  {
    GkiStackLock lock;
    BTA_PbcDisable();
  }
  node.Sleep(200);
  node.Wait([&] { return node.links().downs >= node.links().ups; }, 60000);
  GkiStackLock lock;
  btapp_pbc_observe = nullptr;
  return 0;
}

const node::Role kClient("pbc-client", Run,
                         "phone book client application; --peer --root DIR --password PW --order N --attr N "
                         "--format N --filter N --features N --steps ... --save-dir DIR",
                         SetUp);

}  // namespace
