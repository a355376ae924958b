// The imaging client's role of the stack node: three users of the BTA imaging client (BTA_Bic*), on
// file call-outs over the local disk (a written file goes to a temporary that takes its name at
// close, or is dropped).
//
//   bic-initiator  --peer ADDR --dir DIR --steps "s1;s2;..." registers --users N users (3), then
//                  runs the steps in order, each as user U (0 when not given):
//                  push[:U] | print[:U] (connect for image push or advanced printing) |
//                  archive[:U] (connect for automatic archive; ends with StartArchive's result) | caps[:U] |
//                  put:LOCAL[:U] | put-nodesc:LOCAL[:U] (no image descriptor) | thumb:LOCAL[:U] (to the last PutImage's handle) | status[:U] |
//                  dpof:LOCAL[:U] | abort[:U] | close[:U] | dereg[:U] (waits for the close when
//                  U is connected) | reg | wait-svc-close.
//                  Each step waits for the first user event that ends it and stores it as
//                  step_<i>: "U:EVENT[:detail]" with the details 1 open, 3 close status, 5 and 7
//                  "rsp/handle" (or the status 8 when busy), 8 "rsp/formats", 14 "rsp", 0 the
//                  slot. The secondary service serves DIR's files by name (GetPartialImage), and
//                  as an archive a list of 1000000 and 1000001 with the images DIR/<handle>.jpg.
//                  Results: step_<i>, events (every user event as "U:EVENT"), svc_pulls (the
//                  secondary requests answered), open_files.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bta/obex/bta_bic_int.h"
#include "gki/gki.h"
#include "stack/btu/hcimsgs.h"
#include "tests/stack/goep/role_disk_fs.h"
#include "tests/support/node/node.h"

namespace {

namespace fs = std::filesystem;

void Signal(const std::function<void()>& change) { node::Current().Signal(change); }
std::string Hex(int v) {
  char t[8];
  std::snprintf(t, sizeof t, "%02x", v);
  return t;
}

// ----- File call-outs (BTU task) ------------------------------------------------------------------
// On the local disk (role_disk_fs.h), answered through the BTA call-ins.
static_assert(BTA_FS_CO_OK == diskfs::kOk && BTA_FS_CO_FAIL == diskfs::kFail && BTA_FS_CO_EOF == diskfs::kEof &&
              BTA_FS_INVALID_FD == diskfs::kNoFd);
using diskfs::g_files;

void FsOpen(const char* p_path, int oflags, UINT32, UINT16 evt, UINT8) {
  UINT32 size = 0;
  const int fd = diskfs::Open(p_path, (oflags & BTA_FS_O_CREAT) != 0 ? BTA_FS_TEMP_PREFIX : nullptr, &size);
  bta_fs_ci_open(fd, fd != BTA_FS_INVALID_FD ? BTA_FS_CO_OK : BTA_FS_CO_FAIL, size, evt);
}

UINT16 FsClose(int fd, UINT8) { return diskfs::Close(fd, true) ? BTA_FS_CO_OK : BTA_FS_CO_FAIL; }
UINT16 FsDiscard(int fd, UINT8) { return diskfs::Close(fd, false) ? BTA_FS_CO_OK : BTA_FS_CO_FAIL; }

void FsRead(int fd, UINT8* p_buf, UINT16 count, UINT16 evt, UINT8, UINT8) {
  UINT16 got = 0;
  const UINT16 st = diskfs::Read(fd, p_buf, count, &got);
  bta_fs_ci_read(fd, got, st, evt);
}

void FsWrite(int fd, const UINT8* p_buf, UINT16 count, UINT16 evt, UINT8, UINT8) {
  bta_fs_ci_write(fd, diskfs::Write(fd, p_buf, count) ? BTA_FS_CO_OK : BTA_FS_CO_FAIL, evt);
}

INT32 FsSeek(int fd, INT32 offset, INT16 origin, UINT8) {
  auto it = g_files.find(fd);
  if (it == g_files.end()) return -1;
  return std::fseek(it->second.f, offset, origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END) == 0 ? offset
                                                                                                          : -1;
}

// ----- Users --------------------------------------------------------------------------------------
struct Event {
  int user;
  int event;
  std::string detail;
};
std::vector<Event> g_events;
std::string g_dir;
std::string g_handle;  // the last PutImage's
int g_svc_pulls = 0;

// Events that end a step.
bool Ends(int event) { return event <= 15 && event != BTA_BIC_PROGRESS_EVT && event != BTA_BIC_SDP_EVT; }

// The secondary service's requests are answered from DIR.
// The archive offers two images, DIR/1000000.jpg and DIR/1000001.jpg.
void AnswerService(tBTA_BIC_EVT event, const tBTA_BIC* p_data) {
  if (p_data->p_req == nullptr) return;
  tBIP_GET_RSP rsp = {};
  rsp.rsp_code = OBX_RSP_OK;
  if (event == BTA_BIC_SVC_LIST_EVT) {
    tBIP_LIST_ENTRY entries[2] = {};
    std::snprintf(entries[0].handle, sizeof entries[0].handle, "1000000");
    std::snprintf(entries[1].handle, sizeof entries[1].handle, "1000001");
    tBIP_IMAGES_LIST list = {};
    list.num_entries = 2;
    list.p_entries = entries;
    rsp.p_list = &list;
    BTA_BicSvcGetRsp(BIP_OP_GET_LIST, &rsp);
    Signal([] { ++g_svc_pulls; });
    return;
  }
  if (event == BTA_BIC_SVC_IMAGE_EVT) {
    const char* p_handle = p_data->p_req->get.img_handle;
    if (bip_valid_img_handle(p_handle, std::strlen(p_handle))) {
      std::snprintf(rsp.file_name, sizeof rsp.file_name, "%s/%s.jpg", g_dir.c_str(), p_handle);
    } else {
      rsp.rsp_code = OBX_RSP_BAD_REQUEST;
    }
    BTA_BicSvcGetRsp(BIP_OP_GET_IMAGE, &rsp);
    Signal([] { ++g_svc_pulls; });
    return;
  }
  if (event != BTA_BIC_SVC_PARTIAL_EVT) return;
  const char* p_name = p_data->p_req->get.name;
  if (bta_fs_name_ok(p_name, static_cast<UINT16>(std::strlen(p_name)))) {
    std::snprintf(rsp.file_name, sizeof rsp.file_name, "%s/%s", g_dir.c_str(), p_name);
  } else {
    rsp.rsp_code = OBX_RSP_BAD_REQUEST;
  }
  BTA_BicSvcGetRsp(BIP_OP_GET_PARTIAL, &rsp);
  Signal([] { ++g_svc_pulls; });
}

template <int kUser>
void UserCback(tBTA_BIC_EVT event, tBTA_BIC* p_data) {
  std::string detail;
  std::string handle;
  switch (event) {
    case BTA_BIC_REGISTER_EVT: detail = std::to_string(p_data->reg.slot); break;
    case BTA_BIC_OPEN_EVT:
    case BTA_BIC_CLOSE_EVT: detail = std::to_string(p_data->status); break;
    case BTA_BIC_PUT_EVT:
    case BTA_BIC_THUMB_REQ_EVT:
      detail = p_data->put.status != 0 ? std::to_string(p_data->put.status)
                                       : Hex(p_data->put.rsp_code) + "/" + p_data->put.img_handle;
      handle = p_data->put.img_handle;
      break;
    case BTA_BIC_CAPS_EVT:
      detail = Hex(p_data->get.rsp_code) + "/" +
               std::to_string(p_data->get.p_caps != nullptr ? p_data->get.p_caps->num_img_formats : -1);
      BTA_BicFreeXmlData(event, p_data);
      break;
    case BTA_BIC_STATUS_EVT: detail = Hex(p_data->get.rsp_code); break;
    default: break;
  }
  AnswerService(event, p_data);
  Signal([=] {
    g_events.push_back({kUser, event, detail});
    if (!handle.empty()) g_handle = handle;
  });
}

tBTA_BIC_CBACK* const kCbacks[] = {UserCback<0>, UserCback<1>, UserCback<2>, UserCback<3>};

std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    const size_t at = s.find(sep, start);
    out.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return out;
    start = at + 1;
  }
}

std::string Describe(const Event& e) {
  return std::to_string(e.user) + ":" + std::to_string(e.event) + (e.detail.empty() ? "" : ":" + e.detail);
}

void SetUp(node::Node&) {}

int RunInitiator(node::Node& node) {
  BD_ADDR peer;
  if (!node.Peer(peer)) return 2;
  g_dir = node.Text("dir", "");
  const int users = static_cast<int>(node.Number("users", 3));
  {
    GkiStackLock lock;
    g_files.clear();
    bta_fs_co_funcs.open = FsOpen;
    bta_fs_co_funcs.close = FsClose;
    bta_fs_co_funcs.discard = FsDiscard;
    bta_fs_co_funcs.read = FsRead;
    bta_fs_co_funcs.write = FsWrite;
    bta_fs_co_funcs.seek = FsSeek;
    BTA_BicInit();
  }
  size_t seen = 0;
  // The first event after `seen` that ends a step (for user `user` when it is 0 or more).
  auto wait_end = [&](int user, int only_event, uint32_t limit_ms) {
    Event got = {-1, -1, "timeout"};
    node.Wait(
        [&] {
          for (; seen < g_events.size(); ++seen) {
            const Event& e = g_events[seen];
            if ((user < 0 || e.user == user) && (only_event < 0 ? Ends(e.event) : e.event == only_event)) {
              got = e;
              ++seen;
              return true;
            }
          }
          return false;
        },
        limit_ms);
    return got;
  };
  for (int u = 0; u < users && u < 4; ++u) {
    {
      GkiStackLock lock;
      BTA_BicRegister(kCbacks[u], static_cast<UINT8>(u + 1));
    }
    wait_end(u, BTA_BIC_REGISTER_EVT, 5000);
  }
  const std::vector<std::string> steps = Split(node.Text("steps", ""), ';');
  for (size_t i = 0; i < steps.size(); ++i) {
    const std::vector<std::string> a = Split(steps[i], ':');
    const std::string& op = a[0];
    const bool has_local = op == "put" || op == "put-nodesc" || op == "thumb" || op == "dpof";
    const size_t user_at = has_local ? 2 : 1;
    const UINT8 u = static_cast<UINT8>(a.size() > user_at ? std::stoi(a[user_at]) : 0);
    const std::string local = has_local && a.size() > 1 ? g_dir + "/" + a[1] : "";
    int wait_user = u, wait_event = -1;
    {
      GkiStackLock lock;
      if (op == "push") BTA_BicImagePush(u, 0, peer, 0);
      else if (op == "print") BTA_BicAdvancedPrint(u, 0, peer, 0);
      else if (op == "archive") {
        // Automatic archive has no call of its own: the connect message as the module's calls build it.
        auto* p = static_cast<tBTA_BIC_API_REQ*>(GKI_getbuf(sizeof(tBTA_BIC_API_REQ)));
        std::memset(p, 0, sizeof(*p));
        p->hdr.event = BTA_BIC_API_REQ_EVT;
        p->handle = u;
        p->b_op = BTA_BIC_OP_CONNECT;
        p->service = BIP_SVC_AUTO_ARCHIVE;
        bdaddr_copy(p->bd_addr, peer);
        bta_sys_post_msg(p);
        wait_event = BTA_BIC_PUT_EVT;  // the StartArchive sent once the connection is open
      }
      else if (op == "caps") BTA_BicImagingCapabilities(u);
      else if (op == "status") BTA_BicGetStatus(u);
      else if (op == "put") {
        tBIP_IMAGE_FORMAT desc = {};
        std::snprintf(desc.encoding, sizeof desc.encoding, "JPEG");
        desc.pixel = {1280, 960, 0, 0};
        std::error_code ec;
        desc.size = static_cast<UINT32>(fs::file_size(local, ec));
        BTA_BicPutImage(u, local.c_str(), &desc);
      } else if (op == "put-nodesc") BTA_BicPutImage(u, local.c_str(), nullptr);
      else if (op == "thumb") BTA_BicPutThumbnail(u, local.c_str(), g_handle.c_str());
      else if (op == "dpof") BTA_BicPrintDpof(u, local.c_str());
      else if (op == "abort") BTA_BicAbort(u);
      else if (op == "close") BTA_BicClose(u);
      else if (op == "dereg") {
        BTA_BicDeRegister(u);
        wait_event = BTA_BIC_CLOSE_EVT;
      } else if (op == "reg") {
        BTA_BicRegister(kCbacks[3], 9);
        wait_user = 3;
        wait_event = BTA_BIC_REGISTER_EVT;
      } else if (op == "wait-svc-close") {
        wait_user = -1;
        wait_event = BTA_BIC_SVC_CLOSED_EVT;
      } else {
        return 2;
      }
    }
    const uint32_t limit = op == "dereg" ? 10000 : 90000;
    const Event e = wait_end(wait_user, wait_event, limit);
    node.Put("step_" + std::to_string(i), e.user < 0 ? std::string("none") : Describe(e));
  }
  node.Settle();
  std::string events;
  int pulls = 0;
  node.Wait([&] {
    for (const Event& e : g_events) events += (events.empty() ? "" : ",") + std::to_string(e.user) + ":" + std::to_string(e.event);
    pulls = g_svc_pulls;
    return true;
  });
  GkiStackLock lock;
  node.Put("events", events.empty() ? "-" : events);
  node.Put("svc_pulls", pulls);
  node.Put("open_files", static_cast<long long>(g_files.size()));
  return 0;
}

const node::Role kInitiator("bic-initiator", RunInitiator,
                            "imaging client users; --peer ADDR --dir DIR --steps \"push;caps;put:F;...\"", SetUp);

}  // namespace
