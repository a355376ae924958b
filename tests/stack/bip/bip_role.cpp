// The imaging roles of the stack node, driven through the BIP_* API, with file call-backs on the
// local disk (a written file goes to a temporary that takes its name at close, or is dropped).
//
//   bip-responder  --root DIR [--features F --functions FN --capabilities C] [--entries N]
//                  [--want-thumb 1]: starts the responder and answers every request: the imaging
//                  capabilities (JPEG 640*480 and 1280*960), a list of N entries (handles from
//                  1000000), the properties of any handle (with --variants V, V variants
//                  (100+i)*(200+i)), GetImage of DIR/<handle>.jpg, PutImage
//                  into DIR/<name> (handle 1000001; 0x26 asks for the thumbnail when --want-thumb),
//                  PutLinkedThumbnail into DIR/<handle>_thm.jpg, GetStatus from the secondary
//                  connection's state; --scn N serves that channel (result scn once started). With --pulls "OFF+LEN,..."
//                  and --ref-name NAME, after a StartPrint (with --archive 1: a StartArchive, see
//                  PullReferenced) it connects back to the initiator's
//                  referenced objects, pulls those parts of NAME (results pull_<i>:
//                  "code/length/end flag/total size", files DIR/pull_<i>.bin) and disconnects
//                  once the initiator asked for the status. --password PW answers a client's
//                  challenge (event 2) with PW. Runs until the peer's link is gone, then stops. Results:
//                  started (the start status), events (the callback's events), open_files.
//   bip-initiator  --peer ADDR --dir DIR --steps "s1;s2;..." [--service S] with the steps
//                  caps | list[:N:OFFSET] | props:HANDLE | image:HANDLE:LOCAL | put:LOCAL |
//                  put-as:LOCAL:NAME | thumb:LOCAL (to the last put's handle) | thumb-to:HANDLE:LOCAL |
//                  abort-put[-late]:LOCAL:N (PutImage aborted at the N-th read of LOCAL, before or
//                  after the read's answer; result "aborted"; "obex-timeout" when the OBEX layer timed out) |
//                  status | refsvc (starts the referenced-objects service over DIR) | print:LOCAL
//                  (StartPrint with LOCAL as the DPOF body) | archsvc (the archived-objects service:
//                  a list of 1000000 and 1000001, images DIR/<handle>.jpg) | archive (StartArchive) |
//                  wait-ref-close (--ref-scn N serves the secondary service on that channel;
//                  --connectable 1 lets other peers page this node) | close; --scn N connects to that channel without a service search;
//                  --password PW answers the responder's first challenge with PW (user id "bip") and stops the initiator at a second one. Results: step_<i> (the operation's response code
//                  in hex, "refused:<api status>" when the API refused it, "error:<status>" for an
//                  error event), started, connected, handle (after a put), entries (after a list),
//                  formats (after caps), props (after props: "handle/encoding/pixel"), parts (GET
//                  results that did not end their object), events.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "gki/gki.h"
#include "stack/bip/bip_int.h"
#include "stack/btu/hcimsgs.h"
#include "stack/goep/goep_api.h"
#include "tests/stack/goep/role_disk_fs.h"
#include "tests/support/node/node.h"

namespace {

namespace fs = std::filesystem;

constexpr UINT8 kPageScanOnly = 0x02;

void Signal(const std::function<void()>& change) { node::Current().Signal(change); }
std::string Join(const std::string& a, const std::string& item) { return a + (a.empty() ? "" : ",") + item; }
std::string Hex(int v) {
  char t[8];
  std::snprintf(t, sizeof t, "%02x", v);
  return t;
}

// ----- File call-backs (BTU task) --------------------------------------------------------------------
// On the local disk (role_disk_fs.h), with this library's create flag and answers.
static_assert(BIP_FS_OK == diskfs::kOk && BIP_FS_EOF == diskfs::kEof && BIP_FS_NO_FD == diskfs::kNoFd);
using diskfs::FsClose;
using diskfs::FsWrite;
using diskfs::g_files;
constexpr auto FsOpen = diskfs::FsOpen<BIP_FS_O_CREATE>;
constexpr auto FsSeek = diskfs::FsSeek<BIP_FS_SEEK_DISCARD>;

// The initiator aborts its running operation at that read: before the read's answer (while the
// read is outstanding) or, late, after it (while the request it fills is outstanding).
int g_abort_after_reads = -1;
bool g_abort_late = false;

void FsRead(int fd, UINT8* p_buf, UINT16 count, UINT16 evt, UINT8 app_id) {
  const bool abort = g_abort_after_reads > 0 && --g_abort_after_reads == 0;
  if (abort && !g_abort_late) BIP_AbortRequest(BIP_HANDLE_INITIATOR);
  diskfs::FsRead(fd, p_buf, count, evt, app_id);
  if (abort && g_abort_late) BIP_AbortRequest(BIP_HANDLE_INITIATOR);
}

const tBIP_FS_CBACKS kFs = {FsOpen, FsClose, FsRead, FsWrite, FsSeek};

// ----- Responder --------------------------------------------------------------------------------------
struct ResponderState {
  std::string events;
  int started = -1;
  bool printed = false;   // a StartPrint was answered
  int status_asked = 0;   // GetStatus requests
  // The secondary connection.
  std::string ref_events;
  int ref_connected = -1;
  bool ref_closed = false;
  int ref_done = 0;
  std::string ref_result;
};
ResponderState g_rs;
std::string g_root;
int g_entries = 0;
int g_variants = 0;  // of every image's properties
bool g_want_thumb = false;
UINT8 g_service_id[BIP_SERVICE_ID_LEN] = {};
UINT8 g_put_op = 0;

tBIP_IMAGE_FORMAT Format(const char* enc, UINT16 w, UINT16 h) {
  tBIP_IMAGE_FORMAT f = {};
  std::snprintf(f.encoding, sizeof f.encoding, "%s", enc);
  f.pixel = {w, h, 0, 0};
  return f;
}

void AnswerGet(UINT8 b_op, const tBIP_SR_REQ* p_req) {
  tBIP_GET_RSP rsp = {};
  rsp.rsp_code = 0x20;
  tBIP_IMAGING_CAPS caps = {};
  tBIP_IMAGE_FORMAT formats[] = {Format("JPEG", 640, 480), Format("JPEG", 1280, 960)};
  tBIP_IMAGES_LIST list = {};
  std::vector<tBIP_LIST_ENTRY> entries(static_cast<size_t>(g_entries));
  tBIP_IMAGE_PROPS props = {};
  std::vector<tBIP_IMAGE_FORMAT> variants(static_cast<size_t>(g_variants));
  switch (b_op) {
    case BIP_OP_GET_CAPS:
      caps.preferred = Format("JPEG", 640, 480);
      caps.elem_flags = BIP_CAPS_PREF_FORMAT;
      caps.num_img_formats = 2;
      caps.p_img_formats = formats;
      rsp.p_caps = &caps;
      break;
    case BIP_OP_GET_LIST:
      for (size_t i = 0; i < entries.size(); ++i) {
        std::snprintf(entries[i].handle, sizeof entries[i].handle, "%07zu", 1000000 + i);
        std::snprintf(entries[i].created, sizeof entries[i].created, "20260101T%06zu", i % 240000);
      }
      list.num_entries = static_cast<UINT16>(entries.size());
      list.p_entries = entries.data();
      rsp.p_list = &list;
      break;
    case BIP_OP_GET_PROPS:
      std::snprintf(props.handle, sizeof props.handle, "%s", p_req->get.img_handle);
      props.native = Format("JPEG", 1280, 960);
      props.native.size = 1234;
      for (size_t i = 0; i < variants.size(); ++i) {
        variants[i] = Format("JPEG", static_cast<UINT16>(100 + i), static_cast<UINT16>(200 + i));
        variants[i].transform = BIP_TRANS_STRETCH;
      }
      props.num_variants = static_cast<UINT8>(variants.size());
      props.p_variants = variants.data();
      rsp.p_props = &props;
      break;
    case BIP_OP_GET_IMAGE:
      std::snprintf(rsp.file_name, sizeof rsp.file_name, "%s/%s.jpg", g_root.c_str(), p_req->get.img_handle);
      break;
    case BIP_OP_GET_STATUS:
      rsp.rsp_code = 0;
      break;
    default:
      rsp.rsp_code = 0x51;
      break;
  }
  BIP_GetResponse(BIP_HANDLE_RESPONDER, b_op, &rsp);
}

std::string g_rs_password;  // --password: the answer to a client's challenge

void ResponderCback(UINT8 event, void* p_data, UINT8 status) {
  std::string item = std::to_string(event);
  if (event == BIP_EVT_AUTH) {
    BIP_Auth(BIP_HANDLE_RESPONDER, reinterpret_cast<const UINT8*>(g_rs_password.data()),
             static_cast<UINT8>(g_rs_password.size()), nullptr, 0);
  }
  if (event == BIP_EVT_STARTED || event == BIP_EVT_ERROR) item += "/" + std::to_string(status);
  const UINT8 get_evt_first = bip_op_event(BIP_HANDLE_RESPONDER, BIP_OP_GET_CAPS);
  auto* p_req = static_cast<tBIP_SR_REQ*>(p_data);
  if (event >= get_evt_first && event <= bip_op_event(BIP_HANDLE_RESPONDER, BIP_OP_GET_STATUS) && p_req != nullptr &&
      p_req->b_op <= BIP_OP_GET_STATUS) {
    if (p_req->b_op == BIP_OP_GET_STATUS) Signal([] { ++g_rs.status_asked; });
    AnswerGet(p_req->b_op, p_req);
  } else if (p_req != nullptr && event >= bip_op_event(BIP_HANDLE_RESPONDER, BIP_OP_PUT_IMAGE) &&
             event != BIP_EVT_PUT_RECEIVED && p_req->b_op >= BIP_OP_PUT_IMAGE) {
    g_put_op = p_req->b_op;
    tBIP_PUT_RSP rsp = {};
    if (p_req->b_op == BIP_OP_PUT_IMAGE) {
      std::snprintf(rsp.file_name, sizeof rsp.file_name, "%s/%s", g_root.c_str(), p_req->put.name);
    } else if (p_req->b_op == BIP_OP_PUT_THUMB) {
      std::snprintf(rsp.file_name, sizeof rsp.file_name, "%s/%s_thm.jpg", g_root.c_str(), p_req->put.img_handle);
    } else if (p_req->b_op == BIP_OP_START_PRINT) {
      std::snprintf(rsp.file_name, sizeof rsp.file_name, "%s/dpof.txt", g_root.c_str());
      std::memcpy(g_service_id, p_req->put.service_id, sizeof g_service_id);
    } else if (p_req->b_op == BIP_OP_START_ARCHIVE) {
      std::memcpy(g_service_id, p_req->put.service_id, sizeof g_service_id);
    }
    BIP_PutResponse(BIP_HANDLE_RESPONDER, BIP_OP_PUT_CONTINUE, &rsp);
  } else if (event == BIP_EVT_PUT_RECEIVED) {
    tBIP_PUT_RSP rsp = {};
    rsp.rsp_code = 0x20;
    if (g_put_op == BIP_OP_START_PRINT || g_put_op == BIP_OP_START_ARCHIVE) Signal([] { g_rs.printed = true; });
    if (g_put_op == BIP_OP_PUT_IMAGE) {
      std::snprintf(rsp.img_handle, sizeof rsp.img_handle, "1000001");
      if (g_want_thumb) rsp.rsp_code = BIP_RSP_PARTIAL_CONTENT;
    }
    BIP_PutResponse(BIP_HANDLE_RESPONDER, g_put_op, &rsp);
  }
  Signal([=] {
    g_rs.events = Join(g_rs.events, item);
    if (event == BIP_EVT_STARTED) g_rs.started = status;
  });
}

// The secondary connection's events: a pull's result is "code/length/end flag/total size".
void RefConnCback(UINT8 event, void* p_data, UINT8 status) {
  std::string item = std::to_string(event);
  std::string result;
  bool ends = false;
  const UINT8 h = BIP_HANDLE_REF_CONN;
  if (event == bip_op_event(h, BIP_OP_GET_PARTIAL) && p_data != nullptr) {
    auto* p = static_cast<tBIP_GET_RESULT*>(p_data);
    if (!p->final) return;
    ends = true;
    result = Hex(p->rsp_code) + "/" + std::to_string(p->length) + "/" + std::to_string(p->end_flag) + "/" +
             std::to_string(p->total_size);
  } else if (event >= bip_op_event(h, BIP_OP_GET_CAPS) && event <= bip_op_event(h, BIP_OP_GET_ATTACH) &&
             p_data != nullptr) {
    auto* p = static_cast<tBIP_GET_RESULT*>(p_data);
    if (!p->final) return;
    ends = true;
    result = Hex(p->rsp_code);
    if (p->b_op == BIP_OP_GET_LIST && p->p_obj != nullptr) result += "/" + std::to_string(p->p_obj->list.num_entries);
    if (p->b_op == BIP_OP_GET_CAPS && p->p_obj != nullptr)
      result += "/" + std::to_string(p->p_obj->caps.num_img_formats);
  } else if (event == BIP_EVT_ERROR) {
    ends = true;
    result = "error:" + std::to_string(status);
  }
  if (event == BIP_EVT_CONNECTED) item += "/" + std::to_string(status);
  Signal([=] {
    g_rs.ref_events = Join(g_rs.ref_events, item);
    if (event == BIP_EVT_CONNECTED) g_rs.ref_connected = status;
    if (event == BIP_EVT_CLOSED) g_rs.ref_closed = true;
    if (ends) {
      g_rs.ref_result = result;
      ++g_rs.ref_done;
    }
  });
}

// After a StartPrint: connects back to the initiator's referenced objects and pulls the parts
// "OFFSET+LENGTH,..." of NAME into DIR/pull_<i>.bin; stops once the initiator asked for the status.
// With `archive`, after a StartArchive it connects to the archived objects instead (results
// arch_<i>, files DIR/arch_<i>.bin). Besides "OFF+LEN" a pull may be "caps", "list" or
// "image:HANDLE".
void PullReferenced(node::Node& node, const std::string& name, const std::string& pulls, bool archive) {
  if (!node.Wait([] { return g_rs.printed; }, 60000)) return;
  tBIP_CON_REF_SERVICE con = {};
  con.p_cback = RefConnCback;
  con.service = archive ? BIP_SVC_ARCH_OBJECTS : BIP_SVC_REF_OBJECTS;
  {
    GkiStackLock lock;
    std::memcpy(con.service_id, g_service_id, sizeof con.service_id);
    node.Put("con_ref", BIP_ConRefService(&con));
  }
  node.Wait([] { return g_rs.ref_connected >= 0 || g_rs.ref_closed; }, 30000);
  node.Put("ref_connected", g_rs.ref_connected);
  size_t i = 0;
  for (size_t start = 0; g_rs.ref_connected == 0 && start < pulls.size(); ++i) {
    const size_t comma = pulls.find(',', start);
    const std::string item = pulls.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    start = comma == std::string::npos ? pulls.size() : comma + 1;
    const size_t plus = item.find('+');
    tBIP_GET_REQ get = {};
    UINT8 b_op = BIP_OP_GET_PARTIAL;
    std::snprintf(get.name, sizeof get.name, "%s", name.c_str());
    if (item == "caps") {
      b_op = BIP_OP_GET_CAPS;
    } else if (item == "list") {
      b_op = BIP_OP_GET_LIST;
      get.nb_returned_handles = 0xFFFF;
    } else if (item.rfind("image:", 0) == 0) {
      b_op = BIP_OP_GET_IMAGE;
      std::snprintf(get.img_handle, sizeof get.img_handle, "%s", item.substr(6).c_str());
    } else if (plus != std::string::npos) {
      get.partial_offset = static_cast<UINT32>(std::stoul(item.substr(0, plus)));
      get.partial_length = static_cast<UINT32>(std::stoul(item.substr(plus + 1)));
    }
    std::snprintf(get.local_file, sizeof get.local_file, "%s/%s_%zu.bin", g_root.c_str(), archive ? "arch" : "pull", i);
    int done0 = 0;
    node.Wait([&] {
      done0 = g_rs.ref_done;
      return true;
    });
    tBIP_STATUS st;
    {
      GkiStackLock lock;
      st = BIP_GetRequest(BIP_HANDLE_REF_CONN, b_op, &get);
    }
    ResponderState now;
    if (st == BIP_SUCCESS) {
      node.Wait(
          [&] {
            now = g_rs;
            return g_rs.ref_done > done0 || g_rs.ref_closed;
          },
          30000);
    }
    node.Put((archive ? "arch_" : "pull_") + std::to_string(i), st != BIP_SUCCESS ? "refused:" + std::to_string(st) : now.ref_result);
  }
  node.Wait([] { return g_rs.status_asked > 0; }, 60000);
  {
    GkiStackLock lock;
    BIP_DisconRefService();
  }
  node.Wait([] { return g_rs.ref_closed; }, 30000);
}

void SetUp(node::Node&) {}

int RunResponder(node::Node& node) {
  g_root = node.Text("root", "");
  if (g_root.empty()) return 2;
  g_entries = static_cast<int>(node.Number("entries", 0));
  g_variants = static_cast<int>(std::min<long long>(node.Number("variants", 0), 255));
  g_want_thumb = node.Number("want-thumb", 0) != 0;
  g_rs_password = node.Text("password", "");
  tBIP_START_RESPONDER start = {};
  start.p_cback = ResponderCback;
  start.features = static_cast<UINT16>(node.Number("features", 0x0001 | 0x0010));
  start.functions = static_cast<UINT32>(node.Number("functions", 0x0000F | 0x001E1));
  start.capabilities = static_cast<UINT8>(node.Number("capabilities", 0x01));
  start.scn = static_cast<UINT8>(node.Number("scn", 0));
  std::snprintf(start.service_name, sizeof start.service_name, "Imaging");
  {
    GkiStackLock lock;
    btsnd_hcic_write_scan_enable(kPageScanOnly);
    g_files.clear();
    BIP_SetFsCbacks(&kFs);
    BIP_StartResponder(&start);
  }
  node.Wait([] { return g_rs.started >= 0; }, 10000);
  {
    GkiStackLock lock;
    node.Put("scn", bip_sr_cb(BIP_HANDLE_RESPONDER)->scn);
  }
  const std::string pulls = node.Text("pulls", "");
  if (g_rs.started == 0 && !pulls.empty())
    PullReferenced(node, node.Text("ref-name", ""), pulls, node.Number("archive", 0) != 0);
  if (g_rs.started == 0) {
    node.Wait([&] { return node.links().ups > 0 && node.links().downs >= node.links().ups; },
              static_cast<uint32_t>(node.Number("until-ms", 120000)));
  }
  {
    GkiStackLock lock;
    BIP_StopResponder();
  }
  node.Settle();
  ResponderState st;
  node.Wait([&] {
    st = g_rs;
    return true;
  });
  GkiStackLock lock;
  node.Put("started", st.started);
  node.Put("events", st.events.empty() ? "-" : st.events);
  node.Put("ref_events", st.ref_events.empty() ? "-" : st.ref_events);
  node.Put("open_files", static_cast<long long>(g_files.size()));
  return 0;
}

// ----- Initiator --------------------------------------------------------------------------------------
struct InitiatorState {
  std::string events;
  int started = -1;
  int connected = -1;
  int done = 0;
  std::string result;
  bool closed = false;
  std::string handle;
  int entries = -1;
  int formats = -1;
  std::string props;
  int parts = 0;  // GET results that did not end their object
};
InitiatorState g_in;
std::string g_dir;
std::string g_password;  // --password
std::string g_ref_events;
int g_ref_started = -1;
bool g_ref_closed = false;

// The secondary service serves the files of DIR by name.
void RefServiceCback(UINT8 event, void* p_data, UINT8 status) {
  std::string item = std::to_string(event);
  auto* p_req = static_cast<tBIP_SR_REQ*>(p_data);
  const UINT8 h = BIP_HANDLE_REF_SERVICE;
  if (event == bip_op_event(h, BIP_OP_GET_PARTIAL) && p_req != nullptr && p_req->b_op == BIP_OP_GET_PARTIAL) {
    tBIP_GET_RSP rsp = {};
    rsp.rsp_code = 0x20;
    std::snprintf(rsp.file_name, sizeof rsp.file_name, "%s/%s", g_dir.c_str(), p_req->get.name);
    BIP_GetResponse(h, BIP_OP_GET_PARTIAL, &rsp);
  } else if (event == bip_op_event(h, BIP_OP_GET_LIST) && p_req != nullptr) {
    // The archive offers two images, DIR/1000000.jpg and DIR/1000001.jpg.
    tBIP_LIST_ENTRY entries[2] = {};
    std::snprintf(entries[0].handle, sizeof entries[0].handle, "1000000");
    std::snprintf(entries[1].handle, sizeof entries[1].handle, "1000001");
    tBIP_IMAGES_LIST list = {};
    list.num_entries = 2;
    list.p_entries = entries;
    tBIP_GET_RSP rsp = {};
    rsp.rsp_code = 0x20;
    rsp.p_list = &list;
    BIP_GetResponse(h, BIP_OP_GET_LIST, &rsp);
  } else if (event == bip_op_event(h, BIP_OP_GET_IMAGE) && p_req != nullptr) {
    tBIP_GET_RSP rsp = {};
    rsp.rsp_code = 0x20;
    std::snprintf(rsp.file_name, sizeof rsp.file_name, "%s/%s.jpg", g_dir.c_str(), p_req->get.img_handle);
    BIP_GetResponse(h, BIP_OP_GET_IMAGE, &rsp);
  }
  if (event == BIP_EVT_STARTED) item += "/" + std::to_string(status);
  Signal([=] {
    g_ref_events = Join(g_ref_events, item);
    if (event == BIP_EVT_STARTED) g_ref_started = status;
    if (event == BIP_EVT_CLOSED) g_ref_closed = true;
  });
}

const UINT8 kServiceId[BIP_SERVICE_ID_LEN] = {0x71, 0x62, 0x53, 0x44, 0x35, 0x26, 0x17, 0x08,
                                              0xF9, 0xEA, 0xDB, 0xCC, 0xBD, 0xAE, 0x9F, 0x80};

void InitiatorCback(UINT8 event, void* p_data, UINT8 status) {
  std::string item = std::to_string(event);
  bool ends = false;
  std::string result;
  std::string handle;
  int entries = -1, formats = -1;
  std::string props;
  const UINT8 h = BIP_HANDLE_INITIATOR;
  if (event == BIP_EVT_PUT_RESULT) {
    auto* p = static_cast<tBIP_PUT_RESULT*>(p_data);
    ends = true;
    result = Hex(p->rsp_code);
    handle = p->img_handle;
  } else if (event == BIP_EVT_ERROR) {
    ends = true;
    result = "error:" + std::to_string(status);
  } else if (event == BIP_EVT_OP_DONE) {
    ends = true;
    result = "aborted";
  } else if (event == BIP_EVT_TIMEOUT) {
    ends = true;
    result = "obex-timeout";
  } else if (event == BIP_EVT_AUTH) {
    // The user answers the first challenge; after a second one (the password was wrong) it gives up.
    static const UINT8 kUserId[] = {'b', 'i', 'p'};
    static int challenges = 0;
    if (challenges++ == 0) {
      BIP_Auth(BIP_HANDLE_INITIATOR, reinterpret_cast<const UINT8*>(g_password.data()),
               static_cast<UINT8>(g_password.size()), kUserId, sizeof kUserId);
    } else {
      BIP_StopInitiator();
    }
  } else if (event >= bip_op_event(h, BIP_OP_GET_CAPS) && event <= bip_op_event(h, BIP_OP_GET_STATUS) &&
             p_data != nullptr) {
    auto* p = static_cast<tBIP_GET_RESULT*>(p_data);
    if (!p->final) {
      Signal([] { ++g_in.parts; });
      return;
    }
    ends = true;
    result = Hex(p->rsp_code);
    if (p->p_obj != nullptr && p->b_op == BIP_OP_GET_LIST) entries = p->p_obj->list.num_entries;
    if (p->p_obj != nullptr && p->b_op == BIP_OP_GET_CAPS) formats = p->p_obj->caps.num_img_formats;
    if (p->p_obj != nullptr && p->b_op == BIP_OP_GET_PROPS) {
      char pix[32];
      bip_conv_pixel(&p->p_obj->props.native.pixel, TRUE, pix, sizeof pix);
      props = std::string(p->p_obj->props.handle) + "/" + p->p_obj->props.native.encoding + "/" + pix;
    }
    item += ":" + result;
  }
  if (event == BIP_EVT_STARTED || event == BIP_EVT_CONNECTED) item += "/" + std::to_string(status);
  // An error ends the step; the operation's result that comes right after it is the same step's.
  static bool error_before = false;
  if (ends && error_before && event != BIP_EVT_ERROR) ends = false;
  error_before = event == BIP_EVT_ERROR;
  Signal([=] {
    g_in.events = Join(g_in.events, item);
    if (event == BIP_EVT_STARTED) g_in.started = status;
    if (event == BIP_EVT_CONNECTED) g_in.connected = status;
    if (event == BIP_EVT_CLOSED) g_in.closed = true;
    if (!handle.empty()) g_in.handle = handle;
    if (entries >= 0) g_in.entries = entries;
    if (formats >= 0) g_in.formats = formats;
    if (!props.empty()) g_in.props = props;
    if (ends) {
      g_in.result = result;
      ++g_in.done;
    }
  });
}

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

int RunInitiator(node::Node& node) {
  BD_ADDR peer;
  if (!node.Peer(peer)) return 2;
  const std::string dir = node.Text("dir", "");
  g_dir = dir;
  g_password = node.Text("password", "");
  tBIP_START_INITIATOR start = {};
  start.service = static_cast<UINT8>(node.Number("service", BIP_SVC_IMAGE_PUSH));
  start.scn = static_cast<UINT8>(node.Number("scn", 0));
  start.p_cback = InitiatorCback;
  std::memcpy(start.bd_addr, peer, BD_ADDR_LEN);
  {
    GkiStackLock lock;
    if (node.Number("connectable", 0) != 0) btsnd_hcic_write_scan_enable(kPageScanOnly);
    g_files.clear();
    BIP_SetFsCbacks(&kFs);
    BIP_StartInitiator(&start);
  }
  node.Wait([] { return g_in.connected >= 0 || g_in.closed; }, 30000);
  node.Put("connected", g_in.connected);
  if (g_in.connected != 0) node.Wait([] { return g_in.closed; }, 30000);  // a refused connect still closes
  const std::vector<std::string> steps = Split(node.Text("steps", ""), ';');
  for (size_t i = 0; i < steps.size() && g_in.connected == 0; ++i) {
    const std::vector<std::string> a = Split(steps[i], ':');
    auto arg = [&](size_t k) { return k < a.size() ? a[k] : std::string(); };
    const std::string& op = a[0];
    int done0 = 0;
    node.Wait([&] {
      done0 = g_in.done;
      return true;
    });
    tBIP_STATUS st = BIP_SUCCESS;
    {
      GkiStackLock lock;
      tBIP_GET_REQ get = {};
      tBIP_PUT_REQ put = {};
      if (op == "caps") {
        st = BIP_GetRequest(BIP_HANDLE_INITIATOR, BIP_OP_GET_CAPS, &get);
      } else if (op == "list") {
        get.nb_returned_handles = static_cast<UINT16>(a.size() > 1 ? std::stoi(arg(1)) : 0xFFFF);
        get.list_start_offset = static_cast<UINT16>(a.size() > 2 ? std::stoi(arg(2)) : 0);
        st = BIP_GetRequest(BIP_HANDLE_INITIATOR, BIP_OP_GET_LIST, &get);
      } else if (op == "props") {
        std::snprintf(get.img_handle, sizeof get.img_handle, "%s", arg(1).c_str());
        st = BIP_GetRequest(BIP_HANDLE_INITIATOR, BIP_OP_GET_PROPS, &get);
      } else if (op == "image") {
        std::snprintf(get.img_handle, sizeof get.img_handle, "%s", arg(1).c_str());
        std::snprintf(get.local_file, sizeof get.local_file, "%s/%s", dir.c_str(), arg(2).c_str());
        st = BIP_GetRequest(BIP_HANDLE_INITIATOR, BIP_OP_GET_IMAGE, &get);
      } else if (op == "status") {
        st = BIP_GetRequest(BIP_HANDLE_INITIATOR, BIP_OP_GET_STATUS, &get);
      } else if (op == "abort-put" || op == "abort-put-late") {
        g_abort_late = op == "abort-put-late";
        std::snprintf(put.name, sizeof put.name, "%s", arg(1).c_str());
        std::snprintf(put.local_file, sizeof put.local_file, "%s/%s", dir.c_str(), arg(1).c_str());
        put.image_desc = Format("JPEG", 1280, 960);
        g_abort_after_reads = std::stoi(arg(2));
        st = BIP_PutRequest(BIP_HANDLE_INITIATOR, BIP_OP_PUT_IMAGE, &put);
      } else if (op == "put" || op == "put-as") {
        std::snprintf(put.name, sizeof put.name, "%s", (op == "put" ? arg(1) : arg(2)).c_str());
        std::snprintf(put.local_file, sizeof put.local_file, "%s/%s", dir.c_str(), arg(1).c_str());
        put.image_desc = Format("JPEG", 1280, 960);
        put.image_desc.size = static_cast<UINT32>(fs::file_size(put.local_file));
        st = BIP_PutRequest(BIP_HANDLE_INITIATOR, BIP_OP_PUT_IMAGE, &put);
      } else if (op == "thumb" || op == "thumb-to") {
        std::snprintf(put.img_handle, sizeof put.img_handle, "%s", (op == "thumb" ? g_in.handle : arg(1)).c_str());
        std::snprintf(put.local_file, sizeof put.local_file, "%s/%s", dir.c_str(), arg(op == "thumb" ? 1 : 2).c_str());
        st = BIP_PutRequest(BIP_HANDLE_INITIATOR, BIP_OP_PUT_THUMB, &put);
      } else if (op == "print") {
        std::memcpy(put.service_id, kServiceId, sizeof put.service_id);
        std::snprintf(put.local_file, sizeof put.local_file, "%s/%s", dir.c_str(), arg(1).c_str());
        st = BIP_PutRequest(BIP_HANDLE_INITIATOR, BIP_OP_START_PRINT, &put);
      } else if (op == "archive") {
        std::memcpy(put.service_id, kServiceId, sizeof put.service_id);
        st = BIP_PutRequest(BIP_HANDLE_INITIATOR, BIP_OP_START_ARCHIVE, &put);
      } else if (op == "refsvc" || op == "archsvc" || op == "wait-ref-close") {
        st = BIP_SUCCESS;
      } else if (op == "close") {
        st = BIP_StopInitiator();
      } else {
        return 2;
      }
    }
    if (st != BIP_SUCCESS) {
      node.Put("step_" + std::to_string(i), "refused:" + std::to_string(st));
      continue;
    }
    if (op == "refsvc" || op == "archsvc") {
      tBIP_START_REF_SERVICE ref = {};
      ref.functions = 0x1FFFF;  // every function: the service offers only its own
      ref.p_cback = RefServiceCback;
      ref.service = op == "refsvc" ? BIP_SVC_REF_OBJECTS : BIP_SVC_ARCH_OBJECTS;
      std::memcpy(ref.service_id, kServiceId, sizeof ref.service_id);
      std::snprintf(ref.service_name, sizeof ref.service_name, "Referenced");
      ref.scn = static_cast<UINT8>(node.Number("ref-scn", 0));
      {
        GkiStackLock lock;
        BIP_StartRefService(&ref);
      }
      node.Wait([] { return g_ref_started >= 0; }, 10000);
      node.Put("step_" + std::to_string(i), std::to_string(g_ref_started));
      continue;
    }
    if (op == "wait-ref-close") {
      node.Put("step_" + std::to_string(i), node.Wait([] { return g_ref_closed; }, 60000) ? "0" : "timeout");
      continue;
    }
    InitiatorState now;
    const bool ended = node.Wait(
        [&] {
          now = g_in;
          return g_in.done > done0 || g_in.closed;
        },
        90000);
    node.Put("step_" + std::to_string(i), !ended ? "timeout" : now.done > done0 ? now.result : "closed");
    if (now.closed) break;
  }
  InitiatorState st;
  node.Wait([&] {
    st = g_in;
    return true;
  });
  GkiStackLock lock;
  node.Put("started", st.started);
  node.Put("handle", st.handle.empty() ? "-" : st.handle);
  node.Put("entries", st.entries);
  node.Put("formats", st.formats);
  node.Put("props", st.props.empty() ? "-" : st.props);
  node.Put("parts", st.parts);
  node.Put("events", st.events.empty() ? "-" : st.events);
  node.Put("ref_events", g_ref_events.empty() ? "-" : g_ref_events);
  node.Put("open_files", static_cast<long long>(g_files.size()));
  return 0;
}

const node::Role kResponder("bip-responder", RunResponder, "imaging responder; --root DIR [--entries N --want-thumb 1]",
                            SetUp);
const node::Role kInitiator("bip-initiator", RunInitiator,
                            "imaging initiator; --peer ADDR --dir DIR --steps \"caps;put:F;thumb:F;...\"", SetUp);

}  // namespace
