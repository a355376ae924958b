// The stack-level file transfer library's roles of the stack node: a file call-out table on the
// local disk (written files go to a temporary that takes its name at close; descriptors start at
// 0), and scripts that post the library's messages to the BTU task.
//
//   ftp-lib-server  --root DIR: posts the server's enable with DIR as the root and allows every
//                   access (--deny-put 1 refuses puts); --password PW authenticates every connect
//                   (realm "guest") and answers with PW. Runs until the client's link is gone,
//                   then disables. Results: enabled, state (after the enable), events (the
//                   callback's events in order), progress (bytes reported).
//   ftp-lib-client  --peer ADDR --dir DIR --steps "s1;s2;..." (--password PW answers the first
//                   challenge, a second one closes) with the steps
//                   search | open | close | list[:NAME] | get:REMOTE:LOCAL | put:LOCAL |
//                   mkdir:NAME | chdir:NAME | up | remove:NAME | abort-put:LOCAL:N (the abort
//                   once N progress events came) | put-raw:PATH (the local path as given).
//                   LOCAL names a file in DIR (the path given to the library uses a backslash);
//                   a listing is saved as DIR/list_<i>.xml. Results: step_<i> (the step's
//                   status, "close:<status>" when the connection closed instead), events, and
//                   search_name/search_version for a search.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "gki/gki.h"
#include "stack/btu/btu.h"
#include "stack/btu/hcimsgs.h"
#include "stack/goep/ftp_api.h"
#include "stack/goep/goep_api.h"
#include "tests/stack/goep/lib_fs.h"
#include "tests/support/node/node.h"

namespace {

namespace fs = std::filesystem;

constexpr UINT8 kPageScanOnly = 0x02;

void Signal(const std::function<void()>& change) { node::Current().Signal(change); }

using namespace goeplib;  // the file call-outs (lib_fs.h)

const tFTP_FS_CBACKS kFs = {FsOpen, FsClose, FsRead, FsWrite, FsDirEntry, FsAccess, FsUnlink, FsRmdir, FsMkdir};

void Install() {
  g_files.clear();
  g_listings.clear();
  FTP_SetFsCbacks(&kFs);
}

// ----- Server ------------------------------------------------------------------------------------------
struct ServerState {
  std::string events;
  long long progress = 0;
  bool enabled = false;
};
ServerState g_srv;
bool g_deny_put = false;
std::string g_srv_password;  // non-empty: the server authenticates every connect

// The password answer of either side.
tFTP_AUTHRSP* AuthRsp(UINT16 event, const std::string& password) {
  auto* p = NewMsg<tFTP_AUTHRSP>(event);
  p->password_len = static_cast<UINT8>(std::min(password.size(), sizeof p->password));
  std::memcpy(p->password, password.data(), p->password_len);
  return p;
}

void ServerCback(UINT8 event, tFTP_SRVR_EVT_DATA* p_data) {
  std::string item = std::to_string(event);
  long long bytes = 0;
  if (event == FTP_SRVR_ACCESS_EVT) {
    item += "/" + std::to_string(p_data->access.oper);
    auto* p = NewMsg<tFTP_SRVR_API_ACCESSRSP>(FTP_SRVR_EVT_BASE + FTP_SRVR_API_ACCESSRSP_EVT);
    p->oper = p_data->access.oper;
    p->deny = (g_deny_put && p->oper == FTP_SRVR_OPER_PUT) ? 1 : 0;
    GOEP_SendMsg(p);
  }
  if (event == FTP_SRVR_PASSWORD_EVT) GOEP_SendMsg(AuthRsp(FTP_SRVR_EVT_BASE + FTP_SRVR_API_AUTHRSP_EVT, g_srv_password));
  if (event == FTP_SRVR_PROGRESS_EVT) bytes = p_data->progress.bytes;
  Signal([item, event, bytes] {
    if (event != FTP_SRVR_PROGRESS_EVT) g_srv.events = Join(g_srv.events, item);
    g_srv.progress += bytes;
    if (event == FTP_SRVR_ENABLE_EVT) g_srv.enabled = true;
  });
}

void SetUp(node::Node&) {}

int RunServer(node::Node& node) {
  const std::string root = node.Text("root", "");
  if (root.empty()) return 2;
  g_deny_put = node.Number("deny-put", 0) != 0;
  g_srv_password = node.Text("password", "");
  {
    GkiStackLock lock;
    btsnd_hcic_write_scan_enable(kPageScanOnly);
    Install();
    auto* p = NewMsg<tFTP_SRVR_API_ENABLE>(FTP_SRVR_EVT_BASE + FTP_SRVR_API_ENABLE_EVT);
    p->p_cback = ServerCback;
    std::snprintf(p->root, sizeof p->root, "%s", root.c_str());
    std::memcpy(p->service_name, "OBEX File Transfer", 18);
    if (!g_srv_password.empty()) {
      p->authenticate = 1;
      std::memcpy(p->realm, "guest", 5);
      p->realm_len = 5;
    }
    GOEP_SendMsg(p);
  }
  node.Wait([] { return g_srv.enabled; }, 10000);
  {
    GkiStackLock lock;
    node.Put("state", ftp_cb.srvr.state);
    node.Put("scn", ftp_cb.srvr.scn);
  }
  node.Wait([&] { return node.links().ups > 0 && node.links().downs >= node.links().ups; },
            static_cast<uint32_t>(node.Number("until-ms", 120000)));
  {
    GkiStackLock lock;
    GOEP_SendMsg(NewMsg<tFTP_OBX_EVT>(FTP_SRVR_EVT_BASE + FTP_SRVR_API_DISABLE_EVT));
  }
  node.Settle();
  ServerState st;
  node.Wait([&] {
    st = g_srv;
    return true;
  });
  GkiStackLock lock;
  node.Put("enabled", st.enabled ? 1 : 0);
  node.Put("events", st.events.empty() ? "-" : st.events);
  node.Put("progress", st.progress);
  node.Put("state_after", ftp_cb.srvr.state);
  node.Put("open_files", static_cast<long long>(g_files.size()));
  return 0;
}

// ----- Client ------------------------------------------------------------------------------------------
struct ClientState {
  std::string events;
  int done = 0;  // step-ending events seen
  int status = -1;
  bool closed = false;
  int close_status = -1;
  int progress_events = 0;
  std::string listing;
  std::string search_name;
  int search_version = 0;
  UINT8 last_end = 0xFF;  // the event that ended the last step
};
ClientState g_cl;
std::string g_cl_password;
int g_challenges = 0;  // BTU task

void ClientCback(UINT8 event, tFTP_CLNT_EVT_DATA* p_data) {
  int status = -1;
  std::string data;
  bool ends = true;
  std::string name;
  int version = 0;
  switch (event) {
    case FTP_CLNT_PROGRESS_EVT: ends = false; break;
    case FTP_CLNT_PASSWORD_EVT:
      // The first challenge is answered with --password; a second one closes.
      ends = false;
      if (++g_challenges == 1) GOEP_SendMsg(AuthRsp(FTP_CLNT_EVT_BASE + FTP_CLNT_API_AUTHRSP_EVT, g_cl_password));
      else GOEP_SendMsg(NewMsg<tFTP_OBX_EVT>(FTP_CLNT_EVT_BASE + FTP_CLNT_API_CLOSE_EVT));
      break;
    case FTP_CLNT_LIST_EVT:
      status = p_data->list.status;
      if (p_data->list.p_data != nullptr)
        data.assign(reinterpret_cast<const char*>(p_data->list.p_data), p_data->list.len);
      ends = p_data->list.final != 0;
      break;
    case FTP_CLNT_SEARCH_EVT:
      status = p_data->search.status;
      if (p_data->search.p_name != nullptr)
        name.assign(reinterpret_cast<const char*>(p_data->search.p_name), p_data->search.name_len);
      version = p_data->search.version;
      break;
    default: status = p_data != nullptr ? p_data->status : -1; break;
  }
  Signal([=] {
    if (event != FTP_CLNT_PROGRESS_EVT && event != FTP_CLNT_LIST_EVT)
      g_cl.events = Join(g_cl.events, std::to_string(event) + ":" + std::to_string(status));
    if (event == FTP_CLNT_PROGRESS_EVT) ++g_cl.progress_events;
    g_cl.listing += data;
    if (event == FTP_CLNT_SEARCH_EVT) {
      g_cl.search_name = name;
      g_cl.search_version = version;
    }
    if (event == FTP_CLNT_CLOSE_EVT) {
      g_cl.closed = true;
      g_cl.close_status = status;
    }
    if (ends) {
      g_cl.status = status;
      g_cl.last_end = event;
      ++g_cl.done;
    }
  });
}

int RunClient(node::Node& node) {
  BD_ADDR peer;
  if (!node.Peer(peer)) return 2;
  const std::string dir = node.Text("dir", "");
  const std::string lib_dir = dir + "\\";  // the library's local paths name the file after a backslash
  g_cl_password = node.Text("password", "");
  {
    GkiStackLock lock;
    Install();
  }
  const std::vector<std::string> steps = Split(node.Text("steps", ""), ';');
  for (size_t i = 0; i < steps.size(); ++i) {
    const std::vector<std::string> a = Split(steps[i], ':');
    const std::string& op = a[0];
    auto arg = [&](size_t k) { return k < a.size() ? a[k] : std::string(); };
    int done0 = 0;
    node.Wait([&] {
      done0 = g_cl.done;
      g_cl.listing.clear();
      g_cl.progress_events = 0;
      return true;
    });
    {
      GkiStackLock lock;
      BT_HDR* p = nullptr;
      if (op == "search") {
        auto* m = NewMsg<tFTP_CLNT_API_SEARCH>(FTP_CLNT_EVT_BASE + FTP_CLNT_API_SEARCH_EVT);
        std::memcpy(m->bd_addr, peer, BD_ADDR_LEN);
        m->p_cback = ClientCback;
        p = &m->hdr;
      } else if (op == "open") {
        auto* m = NewMsg<tFTP_CLNT_API_OPEN>(FTP_CLNT_EVT_BASE + FTP_CLNT_API_OPEN_EVT);
        m->p_cback = ClientCback;
        std::memcpy(m->bd_addr, peer, BD_ADDR_LEN);
        p = &m->hdr;
      } else if (op == "close") {
        p = &NewMsg<tFTP_OBX_EVT>(FTP_CLNT_EVT_BASE + FTP_CLNT_API_CLOSE_EVT)->hdr;
      } else if (op == "list" || op == "mkdir" || op == "remove") {
        const UINT8 code = op == "list" ? FTP_CLNT_API_LIST_EVT : op == "mkdir" ? FTP_CLNT_API_MKDIR_EVT
                                                                              : FTP_CLNT_API_REMOVE_EVT;
        auto* m = NewMsg<tFTP_CLNT_API_NAME>(FTP_CLNT_EVT_BASE + code);
        m->p_name = Keep(arg(1));
        p = &m->hdr;
      } else if (op == "chdir" || op == "up") {
        auto* m = NewMsg<tFTP_CLNT_API_CHDIR>(FTP_CLNT_EVT_BASE + FTP_CLNT_API_CHDIR_EVT);
        m->p_name = Keep(arg(1));
        m->parent = op == "up" ? 1 : 0;
        p = &m->hdr;
      } else if (op == "get") {
        auto* m = NewMsg<tFTP_CLNT_API_GET>(FTP_CLNT_EVT_BASE + FTP_CLNT_API_GET_EVT);
        m->p_remote = Keep(arg(1));
        m->p_path = Keep(lib_dir + arg(2));
        p = &m->hdr;
      } else if (op == "put" || op == "abort-put" || op == "put-raw") {
        auto* m = NewMsg<tFTP_CLNT_API_PUT>(FTP_CLNT_EVT_BASE + FTP_CLNT_API_PUT_EVT);
        m->p_path = Keep(op == "put-raw" ? arg(1) : lib_dir + arg(1));
        p = &m->hdr;
      } else {
        return 2;
      }
      GOEP_SendMsg(p);
    }
    if (op == "abort-put") {
      const int n = std::stoi(arg(2));
      node.Wait([&] { return g_cl.progress_events >= n || g_cl.done > done0; }, 60000);
      GkiStackLock lock;
      GOEP_SendMsg(NewMsg<tFTP_OBX_EVT>(FTP_CLNT_EVT_BASE + FTP_CLNT_API_ABORT_EVT));
    }
    ClientState st;
    const bool ended = node.Wait(
        [&] {
          st = g_cl;
          return g_cl.done > done0 || (op != "close" && g_cl.closed);
        },
        90000);
    const bool by_close = st.done > done0 && st.last_end == FTP_CLNT_CLOSE_EVT;
    std::string result = !ended                      ? "timeout"
                         : st.done > done0 && !by_close ? std::to_string(st.status)
                                                        : "close:" + std::to_string(st.close_status);
    if (op == "close" && ended) result = "close:" + std::to_string(st.close_status);
    node.Put("step_" + std::to_string(i), result);
    if (op == "list") {
      std::ofstream(dir + "/list_" + std::to_string(i) + ".xml", std::ios::binary) << st.listing;
    }
    if (op == "search") {
      node.Put("search_name", st.search_name.empty() ? "-" : st.search_name);
      node.Put("search_version", st.search_version);
    }
    if (st.closed && op != "close" && op != "open" && op != "search") break;
  }
  ClientState st;
  node.Wait([&] {
    st = g_cl;
    return true;
  });
  GkiStackLock lock;
  node.Put("events", st.events.empty() ? "-" : st.events);
  node.Put("open_files", static_cast<long long>(g_files.size()));
  return 0;
}

const node::Role kServer("ftp-lib-server", RunServer, "file transfer library server; --root DIR --deny-put 1", SetUp);
const node::Role kClient("ftp-lib-client", RunClient,
                         "file transfer library client; --peer ADDR --dir DIR --steps \"open;list;get:R:L;...\"",
                         SetUp);

}  // namespace
