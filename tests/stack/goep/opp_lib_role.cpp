// The stack-level object push library's roles of the stack node, on the file call-outs of
// lib_fs.h, posting the library's messages to the BTU task.
//
//   opp-lib-server  --root DIR: posts the server's enable (--formats MASK, 0x7F by default;
//                   --servers N, 1 by default) and its record (--name TEXT). Pushed objects are
//                   allowed into DIR under their names (--deny-push N answers N instead: 1 deny,
//                   2 unsupported); the default card is DIR's --card NAME (none: pulls are denied).
//                   Runs until --closes connections closed (1) and the links went, then disables.
//                   --hold-write N holds the Nth write's answer and lets it go 500 ms later
//                   (released_ms, the node's time). Results: enabled,
//                   enable_status, started, scn, events ("<handle>:<event>" in order; access
//                   events as "<handle>:5/<oper>/<format>"), objects ("<handle>:<name>/<format>"),
//                   progress (bytes), open_files.
//   opp-lib-client  --peer ADDR --dir DIR --steps "s1;s2;..." with the steps
//                   push:LOCAL[:TYPE] | pull | exch:LOCAL | search | abort-push:LOCAL:N (the abort
//                   once N progress events came) | push-raw:PATH (the local path as given) |
//                   pull-to:FOLDER (the folder as given).
//                   LOCAL names a file in DIR, pulled cards go to DIR. --start-ms T: the first
//                   step at hub time T. Each step is one request:
//                   step_<i> is its close status (the search's status for a search), close_ms_<i>
//                   the node's time of its close event, object_<i> the
//                   pulled card's name; search_formats, search_name for a search; events.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "gki/gki.h"
#include "stack/btu/btu.h"
#include "stack/btu/hcimsgs.h"
#include "stack/goep/goep_api.h"
#include "stack/goep/opp_api.h"
#include "tests/stack/goep/lib_fs.h"
#include "tests/support/node/node.h"

namespace {

using namespace goeplib;

constexpr UINT8 kPageScanOnly = 0x02;

void Signal(const std::function<void()>& change) { node::Current().Signal(change); }

// --hold-write N: the Nth write is made but its answer is held until the role lets it go.
int g_hold_write = 0;
int g_writes = 0;  // BTU task
struct Held {
  int fd = -1;
  UINT16 status = FTP_FS_OK;
  UINT16 evt = 0;
};
Held g_held;
bool g_holding = false;  // under the node's signal

void HoldingWrite(int fd, const UINT8* p_buf, UINT16 count, UINT16 evt, UINT8 app_id) {
  if (++g_writes != g_hold_write) return FsWrite(fd, p_buf, count, evt, app_id);
  auto it = g_files.find(fd);
  const bool ok = it != g_files.end() && (count == 0 || std::fwrite(p_buf, 1, count, it->second.f) == count);
  g_held = {fd, ok ? FTP_FS_OK : FTP_FS_FAIL, evt};
  node::Current().Signal([] { g_holding = true; });
}

const tOPP_FS_CBACKS kFs = {FsOpen, FsClose, FsRead, HoldingWrite, FsUnlink};

void Install() {
  g_files.clear();
  OPP_SetFsCbacks(&kFs);
}

void SetUp(node::Node&) {}

// ----- Server ------------------------------------------------------------------------------------------
struct ServerState {
  std::string events;
  std::string objects;
  long long progress = 0;
  bool enabled = false;
  int enable_status = -1;
  bool registered = false;
  int closes = 0;
};
ServerState g_srv;
std::string g_root;
std::string g_card;
int g_deny_push = 0;

char* PathBuf(const std::string& path) {
  auto* p = static_cast<char*>(GKI_getbuf(static_cast<UINT16>(path.size() + 1)));
  std::memcpy(p, path.c_str(), path.size() + 1);
  return p;
}

void ServerCback(UINT8 handle, UINT8 event, tOPP_SRVR_EVT_DATA* p_data) {
  std::string item = std::to_string(handle) + ":" + std::to_string(event);
  std::string object;
  long long bytes = 0;
  int status = -1;
  switch (event) {
    case OPP_SRVR_ENABLE_EVT: status = p_data->status; break;
    case OPP_SRVR_ACCESS_EVT: {
      const tOPP_SRVR_ACCESS& a = p_data->access;
      item += "/" + std::to_string(a.oper) + "/" + std::to_string(a.format);
      auto* p = NewMsg<tOPP_SRVR_API_ACCESSRSP>(
          static_cast<UINT16>(OPP_SRVR_EVT_BASE + OPP_SRVR_API_ACCESSRSP_EVT + (handle << OPP_SRVR_HDL_SHIFT)));
      p->oper = a.oper;
      if (a.oper == OPP_OPER_PUSH) {
        p->answer = static_cast<UINT8>(g_deny_push);
        if (g_deny_push == 0) p->p_path = PathBuf(g_root + "\\" + a.p_name);
      } else {
        p->answer = g_card.empty() ? OPP_ACCESS_DENY : OPP_ACCESS_ALLOW;
        if (!g_card.empty()) p->p_path = PathBuf(g_root + "\\" + g_card);
      }
      GOEP_SendMsg(p);
      break;
    }
    case OPP_SRVR_OBJECT_EVT:
      object = std::to_string(handle) + ":" + p_data->object.p_name + "/" + std::to_string(p_data->object.format);
      break;
    case OPP_SRVR_PROGRESS_EVT: bytes = p_data->progress.bytes; break;
    default: break;
  }
  Signal([=] {
    if (event != OPP_SRVR_PROGRESS_EVT) g_srv.events = Join(g_srv.events, item);
    if (!object.empty()) g_srv.objects = Join(g_srv.objects, object);
    g_srv.progress += bytes;
    if (event == OPP_SRVR_ENABLE_EVT) {
      g_srv.enabled = true;
      g_srv.enable_status = status;
    }
    if (event == OPP_SRVR_SDP_EVT) g_srv.registered = true;
    if (event == OPP_SRVR_CLOSE_EVT) ++g_srv.closes;
  });
}

int RunServer(node::Node& node) {
  g_root = node.Text("root", "");
  if (g_root.empty()) return 2;
  g_card = node.Text("card", "");
  g_deny_push = static_cast<int>(node.Number("deny-push", 0));
  g_hold_write = static_cast<int>(node.Number("hold-write", 0));
  {
    GkiStackLock lock;
    btsnd_hcic_write_scan_enable(kPageScanOnly);
    Install();
    auto* p = NewMsg<tOPP_SRVR_API_ENABLE>(OPP_SRVR_EVT_BASE + OPP_SRVR_API_ENABLE_EVT);
    p->p_cback = ServerCback;
    p->formats = static_cast<UINT8>(node.Number("formats", 0x7F));
    p->num_servers = static_cast<UINT8>(node.Number("servers", 1));
    GOEP_SendMsg(p);
    auto* r = NewMsg<tOPP_SRVR_API_SDP>(OPP_SRVR_EVT_BASE + OPP_SRVR_API_SDP_EVT);
    const std::string name = node.Text("name", "Object Push");
    r->name_len = static_cast<UINT16>(std::min(name.size(), sizeof r->name));
    std::memcpy(r->name, name.data(), r->name_len);
    GOEP_SendMsg(r);
  }
  node.Wait([] { return g_srv.enabled; }, 10000);
  {
    GkiStackLock lock;
    node.Put("started", opp_cb.srvr.num_started);
    node.Put("scn", opp_cb.srvr.scn);
    node.Put("formats", opp_cb.srvr.formats);
  }
  if (g_hold_write > 0 && node.Wait([] { return g_holding; }, 60000)) {
    const uint64_t release_ms = node.NowMs() + 500;
    node.SleepUntil(release_ms);
    GkiStackLock lock;
    GOEP_WriteRsp(static_cast<UINT32>(g_held.fd), g_held.status, g_held.evt);
    node.Put("released_ms", static_cast<long long>(release_ms));
  }
  const int closes = static_cast<int>(node.Number("closes", 1));
  node.Wait([&] { return g_srv.closes >= closes && node.links().downs >= node.links().ups; },
            static_cast<uint32_t>(node.Number("until-ms", 120000)));
  {
    GkiStackLock lock;
    GOEP_SendMsg(NewMsg<tOPP_OBX_EVT>(OPP_SRVR_EVT_BASE + OPP_SRVR_API_DISABLE_EVT));
  }
  node.Settle();
  ServerState st;
  node.Wait([&] {
    st = g_srv;
    return true;
  });
  GkiStackLock lock;
  node.Put("enabled", opp_cb.srvr.enabled ? 1 : 0);
  node.Put("enable_status", st.enable_status);
  node.Put("registered", st.registered ? 1 : 0);
  node.Put("events", st.events.empty() ? "-" : st.events);
  node.Put("objects", st.objects.empty() ? "-" : st.objects);
  node.Put("progress", st.progress);
  node.Put("open_files", static_cast<long long>(g_files.size()));
  return 0;
}

// ----- Client ------------------------------------------------------------------------------------------
struct ClientState {
  std::string events;
  int done = 0;
  int status = -1;
  int progress_events = 0;
  std::string object;
  int search_formats = -1;
  std::string search_name;
  long long close_ms = -1;
};
ClientState g_cl;

void ClientCback(UINT8 event, tOPP_CLNT_EVT_DATA* p_data) {
  int status = -1;
  std::string object;
  int formats = -1;
  std::string name;
  long long close_ms = -1;
  switch (event) {
    case OPP_CLNT_CLOSE_EVT:
      status = p_data->status;
      close_ms = static_cast<long long>(node::Current().NowMs());
      break;
    case OPP_CLNT_OBJECT_EVT: object = p_data->object.p_name != nullptr ? p_data->object.p_name : "?"; break;
    case OPP_CLNT_SEARCH_EVT:
      status = p_data->search.status;
      formats = p_data->search.formats;
      if (p_data->search.p_name != nullptr)
        name.assign(reinterpret_cast<const char*>(p_data->search.p_name), p_data->search.name_len);
      break;
    case OPP_CLNT_TIMEOUT_EVT: status = p_data->oper; break;
    default: break;
  }
  Signal([=] {
    if (event != OPP_CLNT_PROGRESS_EVT)
      g_cl.events = Join(g_cl.events, std::to_string(event) + (status >= 0 ? ":" + std::to_string(status) : ""));
    if (event == OPP_CLNT_PROGRESS_EVT) ++g_cl.progress_events;
    if (!object.empty()) g_cl.object = object;
    if (event == OPP_CLNT_SEARCH_EVT) {
      g_cl.search_formats = formats;
      g_cl.search_name = name;
    }
    if (close_ms >= 0) g_cl.close_ms = close_ms;
    if (event == OPP_CLNT_CLOSE_EVT || event == OPP_CLNT_SEARCH_EVT) {
      g_cl.status = status;
      ++g_cl.done;
    }
  });
}

int RunClient(node::Node& node) {
  BD_ADDR peer;
  if (!node.Peer(peer)) return 2;
  const std::string dir = node.Text("dir", "");
  const std::string lib_dir = dir + "\\";  // the library's local paths name the file after a backslash
  {
    GkiStackLock lock;
    Install();
  }
  node.SleepUntil(static_cast<uint64_t>(node.Number("start-ms", 0)));
  const std::vector<std::string> steps = Split(node.Text("steps", ""), ';');
  for (size_t i = 0; i < steps.size(); ++i) {
    const std::vector<std::string> a = Split(steps[i], ':');
    const std::string& op = a[0];
    auto arg = [&](size_t k) { return k < a.size() ? a[k] : std::string(); };
    int done0 = 0;
    node.Wait([&] {
      done0 = g_cl.done;
      g_cl.progress_events = 0;
      g_cl.object.clear();
      return true;
    });
    {
      GkiStackLock lock;
      BT_HDR* p = nullptr;
      if (op == "search") {
        auto* m = NewMsg<tOPP_CLNT_API_SEARCH>(OPP_CLNT_EVT_BASE + OPP_CLNT_API_SEARCH_EVT);
        std::memcpy(m->bd_addr, peer, BD_ADDR_LEN);
        m->p_cback = ClientCback;
        p = &m->hdr;
      } else if (op == "push" || op == "abort-push" || op == "push-raw") {
        auto* m = NewMsg<tOPP_CLNT_API_PUSH>(OPP_CLNT_EVT_BASE + OPP_CLNT_API_PUSH_EVT);
        m->p_cback = ClientCback;
        m->p_path = Keep(op == "push-raw" ? arg(1) : lib_dir + arg(1));
        m->p_type = op == "push" && !arg(2).empty() ? Keep(arg(2)) : nullptr;
        std::memcpy(m->bd_addr, peer, BD_ADDR_LEN);
        p = &m->hdr;
      } else if (op == "pull" || op == "pull-to") {
        auto* m = NewMsg<tOPP_CLNT_API_PULL>(OPP_CLNT_EVT_BASE + OPP_CLNT_API_PULL_EVT);
        m->p_cback = ClientCback;
        m->p_folder = Keep(op == "pull" ? dir : arg(1));
        std::memcpy(m->bd_addr, peer, BD_ADDR_LEN);
        p = &m->hdr;
      } else if (op == "exch") {
        auto* m = NewMsg<tOPP_CLNT_API_EXCH>(OPP_CLNT_EVT_BASE + OPP_CLNT_API_EXCH_EVT);
        m->p_cback = ClientCback;
        m->p_path = Keep(lib_dir + arg(1));
        m->p_folder = Keep(dir);
        std::memcpy(m->bd_addr, peer, BD_ADDR_LEN);
        p = &m->hdr;
      } else {
        return 2;
      }
      GOEP_SendMsg(p);
    }
    if (op == "abort-push") {
      const int n = std::stoi(arg(2));
      node.Wait([&] { return g_cl.progress_events >= n || g_cl.done > done0; }, 60000);
      GkiStackLock lock;
      GOEP_SendMsg(NewMsg<tOPP_OBX_EVT>(OPP_CLNT_EVT_BASE + OPP_CLNT_API_ABORT_EVT));
    }
    ClientState st;
    const bool ended = node.Wait(
        [&] {
          st = g_cl;
          return g_cl.done > done0;
        },
        90000);
    node.Put("step_" + std::to_string(i), ended ? std::to_string(st.status) : "timeout");
    if (!st.object.empty()) node.Put("object_" + std::to_string(i), st.object);
    node.Put("close_ms_" + std::to_string(i), st.close_ms);
    if (op == "search") {
      node.Put("search_formats", st.search_formats);
      node.Put("search_name", st.search_name.empty() ? "-" : st.search_name);
    }
  }
  ClientState st;
  node.Wait([&] {
    st = g_cl;
    return true;
  });
  GkiStackLock lock;
  node.Put("events", st.events.empty() ? "-" : st.events);
  node.Put("open_files", static_cast<long long>(g_files.size()));
  node.Put("state", opp_cb.clnt.state);
  return 0;
}

const node::Role kServer("opp-lib-server", RunServer,
                         "object push library server; --root DIR --formats MASK --servers N --card NAME", SetUp);
const node::Role kClient("opp-lib-client", RunClient,
                         "object push library client; --peer ADDR --dir DIR --steps \"push:L;pull;exch:L;...\"",
                         SetUp);

}  // namespace
