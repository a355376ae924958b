// The printing roles of the stack node, driven through the BPP_* API, with file call-backs on the
// local disk (a written file goes to a temporary that takes its name at close, or is dropped).
//
//   bpp-printer  --root DIR [--handles N] [--events N] [--pulls "OBJ:OFFSET:COUNT:SIZE,..."]:
//                registers the direct-printing and status records (channels 5 and 6), starts the
//                printer and answers every request: documents go to DIR/<their name> (DIR/doc.bin
//                without one), CreateJob gives job 5, GetEvent answers N events; with --pulls it
//                gets each object back from the sender once the first document arrived (results
//                pull_<i>: "status/file size/bytes/announced length", files DIR/pull_<i>.bin) and disconnects that
//                channel. Runs until the
//                peer's link is gone. Results: started (handles started), events, pr_req (the
//                printer attributes asked for: a count, "all" for none), job_name, cancelled.
//   bpp-sender   --peer ADDR --dir DIR --steps "s1;s2;..." [--scn N] with the steps
//                create:NAME | doc:FILE[:JOB] | docref:FILE | pr:MASK | job:ID | cancel:ID | margins |
//                status | events:N (GetEvent on the status channel, aborted after N events) |
//                doc-soap:FILE (a document, then at once GetPrinterAttributes) | wait-ref-close (until the
//                printer closed its referenced-object channel) | sleep:MS | close. ref_scn: the channel
//                of the referenced-object service once a docref step ran.
//                Results: step_<i>, connected, events, ref_events (the referenced objects served).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "gki/gki.h"
#include "stack/bpp/bpp_int.h"
#include "stack/btu/hcimsgs.h"
#include "stack/goep/goep_api.h"
#include "tests/stack/goep/role_disk_fs.h"
#include "tests/support/node/node.h"

namespace {

namespace fs = std::filesystem;

// Scan-enable value for page scan without inquiry scan: the device accepts connections but isn't
// found by a device search. Both roles need it, as the sender is also connected to when the
// printer fetches referenced objects.
constexpr UINT8 kPageScanOnly = 0x02;
// Goes into both the service record and the start parameters, which must name the same channel or
// a peer would connect where nothing listens.
constexpr UINT8 kJobScn = 5;
constexpr UINT8 kStatusScn = 6;

// The call-backs change g_pr and g_snd only through this, so a node.Wait predicate on the role's
// side can notice the change.
void Signal(const std::function<void()>& change) { node::Current().Signal(change); }
// An empty list takes the item without a comma, so "" and "5:1" give "5:1", and adding "5:2" gives
// "5:1,5:2".
std::string Join(const std::string& a, const std::string& item) { return a + (a.empty() ? "" : ",") + item; }

// ----- File call-backs (BTU task) --------------------------------------------------------------------
// On the local disk (role_disk_fs.h), with this library's create flag and answers.
static_assert(BPP_FS_OK == diskfs::kOk && BPP_FS_EOF == diskfs::kEof && BPP_FS_NO_FD == diskfs::kNoFd);
using diskfs::FsClose;
using diskfs::FsWrite;
using diskfs::g_files;
constexpr auto FsOpen = diskfs::FsOpen<BPP_FS_O_CREATE>;
constexpr auto FsSeek = diskfs::FsSeek<BPP_FS_SEEK_DISCARD>;
using diskfs::FsRead;

// The initialiser is positional: open, close, write, read, seek. Both roles hand the same table to
// the library.
const tBPP_FS_CBACKS kFs = {FsOpen, FsClose, FsWrite, FsRead, FsSeek};

// ----- Printer ---------------------------------------------------------------------------------------
struct PrinterState {
  // One "channel:event" item per call-back in order of arrival; a document's name request adds
  // "/job id".
  std::string events;
  // Stays at -1 until the start event, because 0 started handles is also an answer and must end
  // the wait.
  int started = -1;
  int docs = 0;
  std::string pr_req;
  std::string job_name;
  int cancelled = 0;
  // -1 while undecided, 0 once the referenced-object channel is open, 1 when the connection failed
  // or the service wasn't found.
  int ref_connected = -1;
  int ref_done = 0;
  std::string ref_result;
};
PrinterState g_pr;
std::string g_root;
// Read by the call-back without a Signal, so it must be set before the printer starts.
int g_events = 0;

const tBPP_MEDIA_LOADED kMedia[1] = {{"iso_a4_210x297mm", 1}};

// Sends the same six attributes whatever the request asked for. In the text entries the third
// field is the string's length without its terminator ("Hall printer" is 12), so a changed text
// needs a changed number; for the loaded media it is the number of kMedia entries.
void AnswerPrinterAttrs(UINT8 handle, UINT8 chnl) {
  tBPP_ATTR attrs[] = {
      {0, "Hall printer", 12, BPP_KIND_TEXT, BPP_ATTR_PRINTER_NAME},
      {2, nullptr, 0, BPP_KIND_PRINTER_STATE, BPP_ATTR_PRINTER_STATE},
      {0, "text/plain,image/jpeg", 21, BPP_KIND_TEXT, BPP_ATTR_DOC_FORMATS},
      {0, "stationery,cardstock,roll", 25, BPP_KIND_TEXT, BPP_ATTR_MEDIA_TYPES},
      {0, kMedia, 1, BPP_KIND_MEDIA_LOADED, BPP_ATTR_MEDIA_LOADED},
      {99, nullptr, 0, BPP_KIND_NUMBER, BPP_ATTR_MAX_COPIES},
  };
  // The count comes from the array itself, so adding an attribute needs no second edit. The array
  // lives in this frame, so the code relies on the response call being done with it on return.
  tBPP_ATTR_LIST list = {attrs, nullptr, nullptr, static_cast<UINT8>(std::size(attrs))};
  BPP_GetPrAttrsRsp(handle, chnl, &list, 0);
}

// Reports job 5, the id that the CreateJob answer hands out and the sender's events step asks
// about, so the three places must change together.
void AnswerEvent(UINT8 handle, UINT16 job_state) {
  tBPP_ATTR attrs[] = {{5, nullptr, 0, BPP_KIND_NUMBER, BPP_ATTR_JOB_ID},
                       {job_state, nullptr, 0, BPP_KIND_JOB_STATE, BPP_ATTR_JOB_STATE},
                       {2, nullptr, 0, BPP_KIND_PRINTER_STATE, BPP_ATTR_PRINTER_STATE},
                       {1, nullptr, 0, BPP_KIND_STATE_REASON, BPP_ATTR_PRINTER_STATE_REASONS}};
  tBPP_ATTR_LIST list = {attrs, nullptr, nullptr, static_cast<UINT8>(std::size(attrs))};
  BPP_GetEventRsp(handle, &list, 0);
}

// Answers the request directly from the call-back, gathers what happened in locals, and publishes
// them in one Signal at the end. The channel tests matter because an event code means different
// things per channel: BPP_START_EVT carries the handle count on the job channel but is a failure
// on the referenced-object channel. Events that match no branch still land in the event list.
void PrinterCback(UINT8 handle, UINT8 chnl, UINT8 event, void* p_data) {
  std::string item = std::to_string(chnl) + ":" + std::to_string(event);
  int started = -1;
  std::string pr_req, job_name, ref_result;
  bool doc = false, cancelled = false, ref_done = false;
  int ref_connected = -1;
  if (event == BPP_START_EVT && chnl == BPP_CHNL_JOB) {
    auto* d = static_cast<tBPP_START_DATA*>(p_data);
    started = d->num_handles;
  } else if (chnl == BPP_CHNL_JOB && (event == BPP_PROGRESS_EVT || event == BPP_NOT_SENT_EVT)) {
    // On the printer's side both events carry document data and ask for a file name. In
    // SenderCback BPP_NOT_SENT_EVT points to a one-byte status instead, so the casts can't be
    // shared.
    auto* d = static_cast<tBPP_DOC_DATA*>(p_data);
    const std::string name = d->p_name[0] != 0 ? d->p_name : "doc.bin";
    BPP_NameRsp(handle, (g_root + "/" + name).c_str(), 0x20);
    item += "/" + std::to_string(d->job_id);
  } else if (chnl == BPP_CHNL_JOB && event == BPP_DOC_DONE_EVT) {
    doc = true;
  } else if (event == BPP_OP_GET_PR_ATTRS) {
    auto* r = static_cast<tBPP_PR_ATTR_REQ*>(p_data);
    pr_req = r->count == 0 ? "all" : std::to_string(r->count);
    AnswerPrinterAttrs(handle, chnl);
  } else if (event == BPP_OP_CREATE_JOB || event == BPP_OP_CREATE_PRECISE_JOB) {
    auto* r = static_cast<tBPP_CREATE_REQ*>(p_data);
    // The last job-name attribute wins if there are several. An empty name counts as none, since
    // the Signal below skips empty strings.
    for (UINT8 i = 0; i < r->count; ++i)
      if (r->p_attrs[i].index == BPP_ATTR_JOB_NAME) job_name = static_cast<const char*>(r->p_attrs[i].p_data);
    // Every job gets id 5, so a second create in the same run can't be told from the first by its
    // id.
    BPP_CreateJobRsp(handle, 5, 0);
  } else if (event == BPP_OP_GET_JOB_ATTRS) {
    auto* r = static_cast<tBPP_JOB_ATTR_REQ*>(p_data);
    tBPP_ATTR attrs[] = {{3, nullptr, 0, BPP_KIND_JOB_STATE, BPP_ATTR_JOB_STATE},
                         {0, "Report", 6, BPP_KIND_TEXT, BPP_ATTR_JOB_NAME},
                         {2, nullptr, 0, BPP_KIND_NUMBER, BPP_ATTR_SHEETS_COMPLETED}};
    tBPP_ATTR_LIST list = {attrs, nullptr, nullptr, static_cast<UINT8>(std::size(attrs))};
    // The id is echoed from the request, so any id the sender asks about is answered with the same
    // fixed attributes.
    BPP_GetJobAttrsRsp(handle, chnl, r->job_id, &list, 0);
  } else if (event == BPP_OP_CANCEL_JOB) {
    auto* r = static_cast<tBPP_JOB_ID_REQ*>(p_data);
    cancelled = true;
    BPP_CancelJobRsp(handle, chnl, r->job_id, 0);
  } else if (event == BPP_OP_GET_MARGINS) {
    BPP_GetMarginsRsp(handle, "5mm,5mm,6mm,6mm", 0);
  } else if (event == BPP_OP_GET_EVENT) {
    // The last event carries job state 4 and those before it state 1: with g_events 3 the states
    // are 1, 1, 4, with 1 just 4, and with 0 nothing is sent and the request stays open.
    for (int i = 0; i < g_events; ++i) AnswerEvent(handle, i + 1 < g_events ? 1 : 4);
  } else if (chnl == BPP_CHNL_REF && event == BPP_OPEN_EVT) {
    ref_connected = 0;
  } else if (chnl == BPP_CHNL_REF && (event == BPP_START_EVT || event == BPP_REF_NO_SVC_EVT)) {
    ref_connected = 1;
  } else if (chnl == BPP_CHNL_REF && event == BPP_REF_DONE_EVT) {
    auto* d = static_cast<tBPP_REF_DONE*>(p_data);
    ref_done = true;
    ref_result = std::to_string(d->status) + "/" + std::to_string(d->file_size) + "/" + std::to_string(d->bytes) + "/" +
                 std::to_string(d->length);
  }
  // Captured by value, so the change depends neither on p_data nor on this frame. A -1, an empty
  // string or false means that this event has no news for that field, which then keeps its earlier
  // value.
  Signal([=] {
    g_pr.events = Join(g_pr.events, item);
    if (started >= 0) g_pr.started = started;
    if (doc) ++g_pr.docs;
    if (!pr_req.empty()) g_pr.pr_req = pr_req;
    if (!job_name.empty()) g_pr.job_name = job_name;
    if (cancelled) ++g_pr.cancelled;
    if (ref_connected >= 0) g_pr.ref_connected = ref_connected;
    // Count and text change together, so whoever sees the count rise also sees the result that
    // belongs to it.
    if (ref_done) {
      ++g_pr.ref_done;
      g_pr.ref_result = ref_result;
    }
  });
}

// Neither role needs preparation before its run function, which does its own stack set-up.
void SetUp(node::Node&) {}

// "OBJ:OFFSET:COUNT:SIZE,..." from the sender, once its first document arrived.
void PullReferenced(node::Node& node, const std::string& pulls) {
  // Without a document within a minute nothing is pulled and no pull results are written.
  if (!node.Wait([] { return g_pr.docs > 0; }, 60000)) return;
  {
    // The braces limit the lock to the API call, so it isn't held during the wait that follows.
    GkiStackLock lock;
    BPP_ConRefObjService(1);
  }
  node.Wait([] { return g_pr.ref_connected >= 0; }, 30000);
  node.Put("ref_connected", g_pr.ref_connected);
  size_t i = 0;
  // Runs only if the channel opened; after a failure (1) or a timeout (-1) it is skipped and the
  // function goes on to the disconnect. For "a.jpg:0:-1:1,b.jpg:10:20:0" the first comma is at 12,
  // so the first item is the 12 characters before it and start moves to 13.
  for (size_t start = 0; g_pr.ref_connected == 0 && start < pulls.size(); ++i) {
    const size_t comma = pulls.find(',', start);
    const std::string item = pulls.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    // The last item has no comma, and moving start to the end of the text is what ends the loop.
    start = comma == std::string::npos ? pulls.size() : comma + 1;
    std::vector<std::string> f;
    // The bound includes item.size() so that an item ending in a colon yields an empty last field
    // instead of one field fewer. Object names can hold neither a colon nor a comma.
    for (size_t at = 0; at <= item.size();) {
      const size_t colon = item.find(':', at);
      f.push_back(item.substr(at, colon == std::string::npos ? std::string::npos : colon - at));
      if (colon == std::string::npos) break;
      at = colon + 1;
    }
    if (f.size() != 4) return;
    int done0 = 0;
    // The predicate is true at once: Wait serves here to read the shared counter the way the other
    // waits do. The value must be taken before the request, or a quick answer would already be
    // counted in done0 and the wait below would not see it.
    node.Wait([&] {
      done0 = g_pr.ref_done;
      return true;
    });
    const std::string local = g_root + "/pull_" + std::to_string(i) + ".bin";
    {
      GkiStackLock lock;
      // OFFSET is parsed as unsigned and COUNT as signed, so a negative count is passed on as
      // such. A SIZE other than 0 asks for the size as well.
      BPP_GetRefObj(1, local.c_str(), f[0].c_str(), static_cast<UINT32>(std::stoul(f[1])),
                    static_cast<INT32>(std::stol(f[2])), std::stoi(f[3]) != 0);
    }
    std::string result = "timeout";
    node.Wait(
        [&] {
          result = g_pr.ref_result;
          return g_pr.ref_done > done0;
        },
        30000);
    node.Put("pull_" + std::to_string(i), result);
  }
  GkiStackLock lock;
  BPP_DisconRefObjService(1);
}

// Starts the printer, optionally tries a second start and the pulls, then waits for the peer's
// link to go before it stops and reports. Returns 2 without a root directory, before the stack is
// touched, and 0 otherwise; the verdict lies in the reported values.
int RunPrinter(node::Node& node) {
  g_root = node.Text("root", "");
  if (g_root.empty()) return 2;
  g_events = static_cast<int>(node.Number("events", 0));
  tBPP_PR_START start = {};
  start.fs = kFs;
  start.p_cback = PrinterCback;
  start.job_scn = kJobScn;
  start.status_scn = kStatusScn;
  // The cast keeps the low eight bits, so 256 handles would become 0.
  start.num_handles = static_cast<UINT8>(node.Number("handles", 1));
  {
    GkiStackLock lock;
    btsnd_hcic_write_scan_enable(kPageScanOnly);
    // The records are the printer application's: the library only serves the channels.
    UINT32 record = 0;
    const UINT16 direct = BPP_UUID_DIRECT, status = BPP_UUID_STATUS;
    GOEP_Register("Direct printing", &record, kJobScn, 1, &direct, 0x1122, 0x0102);
    GOEP_Register("Printing status", &record, kStatusScn, 1, &status, 0x1122, 0x0102);
    BPP_StartPrinter(&start);
  }
  // The outcome of the wait isn't tested: if no start event comes, the run goes on and "started"
  // is reported as -1.
  node.Wait([] { return g_pr.started >= 0; }, 10000);
  node.Put("job_scn", kJobScn);
  if (node.Has("second-start")) {
    // A second start is refused and leaves the running servers as they are.
    start.num_handles = 1;
    {
      GkiStackLock lock;
      BPP_StartPrinter(&start);
    }
    node.Settle();
    GkiStackLock lock;
    // Taken from the library's control block under the lock, as this asks what is running now
    // rather than what an earlier event said. The lock ends with this block, before PullReferenced
    // takes it for its own calls.
    node.Put("started_after", bpp_cb.num_started);
  }
  const std::string pulls = node.Text("pulls", "");
  if (!pulls.empty()) PullReferenced(node, pulls);
  // Before the first connection both counters are 0 and downs >= ups would already hold, so ups >
  // 0 keeps the printer from stopping at once. With several links, all that came up must have gone
  // down. The time limit ends the wait if no peer ever comes.
  node.Wait([&] { return node.links().ups > 0 && node.links().downs >= node.links().ups; },
            static_cast<uint32_t>(node.Number("until-ms", 120000)));
  {
    GkiStackLock lock;
    BPP_StopPrinter();
  }
  node.Settle();
  PrinterState st;
  // Copies the whole state in one predicate, so the values reported below belong to one moment.
  node.Wait([&] {
    st = g_pr;
    return true;
  });
  // Held to the end of the function because the results below also read bpp_cb and g_files, which
  // the stack's side works on.
  GkiStackLock lock;
  node.Put("started", st.started);
  node.Put("stopped", bpp_cb.num_started == 0 ? 1 : 0);
  node.Put("events", st.events.empty() ? "-" : st.events);
  node.Put("pr_req", st.pr_req.empty() ? "-" : st.pr_req);
  node.Put("job_name", st.job_name.empty() ? "-" : st.job_name);
  node.Put("cancelled", st.cancelled);
  // Counted after the stop, so anything above 0 is a file that was opened and not closed.
  node.Put("open_files", static_cast<long long>(g_files.size()));
  return 0;
}

// ----- Sender ----------------------------------------------------------------------------------------
struct SenderState {
  std::string events;
  int connected = -1;      // job channel: 0 connected, else the failure
  // Coded like connected, but for the status channel: -1 undecided, 0 open, otherwise the failure.
  int status_connected = -1;
  // One text per event that ends a request, in order of arrival. The steps find theirs by index,
  // so entries are only added.
  std::vector<std::string> results;
  int events_seen = 0;     // GetEvent answers
  bool status_aborted = false;
  // Set by the job channel alone; the status channel's close shows only in the event list.
  bool closed = false;
  int refs = 0;
  std::string ref_events;
  bool ref_closed = false;
  int ref_scn = -1;
};
SenderState g_snd;
std::string g_dir;

// Turns each event into a text and flags. An event with "ends" set completes a request and adds to
// results, which the step loop waits for; opens, closes and GetEvent answers have fields of their
// own. The referenced-object channel is handled first and apart, so its start, open and close
// can't be taken for those of the job or status channel.
void SenderCback(UINT8 handle, UINT8 chnl, UINT8 event, void* p_data) {
  (void)handle;
  std::string item = std::to_string(chnl) + ":" + std::to_string(event);
  std::string result;
  bool ends = false;
  int connected = -1;
  bool event_seen = false, aborted = false, closed = false, ref = false, ref_closed = false;
  if (chnl == BPP_CHNL_REF) {
    if (event == BPP_REF_OBJ_EVT) {
      auto* r = static_cast<tBPP_REF_OBJ_REQ*>(p_data);
      // Gives items such as "channel:event/logo.jpg@0+512": name, offset and count as the printer
      // asked for them.
      item += "/" + std::string(r->p_name) + "@" + std::to_string(r->offset) + "+" + std::to_string(r->count);
      BPP_GetRefObjRsp(r->p_name);
      ref = true;
    }
    ref_closed = event == BPP_CLOSE_EVT;
    if (event == BPP_START_EVT) {
      // On this channel the start event brings the service's channel number rather than a failure.
      // It is copied from the control block here, in the call-back, so the Signal carries a plain
      // number.
      const int scn = bpp_snd_cb.ref_srv.scn;
      Signal([=] { g_snd.ref_scn = scn; });
    }
  } else if (event == BPP_START_EVT) {
    // A failure reported with status 0 becomes 9, because 0 in connected means success. Status 4
    // stays 4 and gives the result "error:4".
    connected = *static_cast<UINT8*>(p_data) == 0 ? 9 : *static_cast<UINT8*>(p_data);
    ends = true;
    result = "error:" + std::to_string(connected);
  } else if (event == BPP_OPEN_EVT) {
    // Adds no result: connecting is awaited through connected, and an extra entry would be taken
    // for the answer to a step.
    connected = 0;
  } else if (event == BPP_CLOSE_EVT) {
    closed = chnl == BPP_CHNL_JOB;
  } else if (event == BPP_DOC_DONE_EVT) {
    ends = true;
    result = "doc:" + std::to_string(*static_cast<UINT8*>(p_data));
  } else if (event == BPP_ABORT_EVT) {
    ends = true;
    result = "aborted";
    aborted = chnl == BPP_CHNL_STATUS;
  } else if (event == BPP_NOT_SENT_EVT) {
    ends = true;
    result = "refused:" + std::to_string(*static_cast<UINT8*>(p_data));
  } else if (event == BPP_OP_GET_PR_ATTRS) {
    auto* r = static_cast<tBPP_PR_ATTR_RESULT*>(p_data);
    int formats = 0;
    // The document formats are a linked list, and only their number goes into the result.
    for (const tBPP_TEXT_ITEM* p = r->p_doc_formats; p != nullptr; p = p->p_next) ++formats;
    ends = true;
    char t[160];
    std::snprintf(t, sizeof t, "%s/%d/%u/%d/%llx/%u/%x", r->printer_name, formats, r->max_copies,
                  r->media_loaded_count, static_cast<unsigned long long>(r->media_types), r->printer_state,
                  r->op_status);
    result = t;
    // Must come after the snprintf, which still reads the name and numbers from r; result holds
    // its own copy by then.
    BPP_FreePrAttrMem(r, chnl);
  } else if (event == BPP_OP_CREATE_JOB || event == BPP_OP_CANCEL_JOB || event == BPP_OP_CREATE_PRECISE_JOB) {
    auto* r = static_cast<tBPP_JOB_RESULT*>(p_data);
    ends = true;
    result = std::to_string(r->job_id) + "/" + std::to_string(r->op_status);
  } else if (event == BPP_OP_GET_JOB_ATTRS) {
    auto* r = static_cast<tBPP_JOB_ATTR_RESULT*>(p_data);
    ends = true;
    result = std::to_string(r->job_id) + "/" + std::to_string(r->job_state) + "/" + r->job_name + "/" +
             std::to_string(r->sheets_completed);
  } else if (event == BPP_OP_GET_MARGINS) {
    auto* r = static_cast<tBPP_MARGINS_RESULT*>(p_data);
    ends = true;
    result = std::string(r->margins) + "/" + std::to_string(r->op_status);
  } else if (event == BPP_OP_GET_EVENT) {
    auto* r = static_cast<tBPP_EVENT_RESULT*>(p_data);
    item += "/" + std::to_string(r->job_state);
    event_seen = true;
  }
  // All changes of one event go in together. The events step depends on this: once it sees
  // status_aborted, the "aborted" entry is already in results, so the next step's starting index
  // lies behind it.
  Signal([=] {
    g_snd.events = Join(g_snd.events, item);
    if (connected >= 0 && chnl == BPP_CHNL_JOB) g_snd.connected = connected;
    if (connected >= 0 && chnl == BPP_CHNL_STATUS) g_snd.status_connected = connected;
    if (ends) g_snd.results.push_back(result);
    if (event_seen) ++g_snd.events_seen;
    if (aborted) g_snd.status_aborted = true;
    if (closed) g_snd.closed = true;
    if (ref_closed) g_snd.ref_closed = true;
    if (ref) {
      ++g_snd.refs;
      g_snd.ref_events = Join(g_snd.ref_events, item);
    }
  });
}

// Keeps empty fields and returns at least one element, so a[0] exists for every step: "doc:a.txt"
// gives {"doc", "a.txt"}, "a;" gives {"a", ""} and "" gives {""}.
std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> v;
  size_t start = 0;
  for (;;) {
    const size_t at = s.find(sep, start);
    v.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return v;
    start = at + 1;
  }
}

// Connects the job channel, runs the steps one after another, closes the sender if no step did,
// and reports. Each step takes the lock only for its API calls and then waits without it for what
// SenderCback publishes.
int RunSender(node::Node& node) {
  g_dir = node.Text("dir", "");
  tBPP_SND_START start = {};
  if (g_dir.empty() || !node.Peer(start.bd_addr)) return 2;
  start.service = BPP_SVC_DIRECT;
  start.fs = kFs;
  start.p_cback = SenderCback;
  start.scn = static_cast<UINT8>(node.Number("scn", 0));
  std::snprintf(start.ref_folder, sizeof start.ref_folder, "%s", g_dir.c_str());
  {
    GkiStackLock lock;
    btsnd_hcic_write_scan_enable(kPageScanOnly);  // the printer connects back for referenced objects
    BPP_StartSender(&start);
  }
  // On a failure or a timeout connected isn't 0, so no step runs, but the closing part and the
  // reports still do.
  node.Wait([] { return g_snd.connected >= 0; }, 60000);
  node.Put("connected", g_snd.connected);
  const std::vector<std::string> steps = Split(node.Text("steps", ""), ';');
  for (size_t i = 0; g_snd.connected == 0 && i < steps.size(); ++i) {
    const std::vector<std::string> a = Split(steps[i], ':');
    const std::string& op = a[0];
    // A missing argument reads as an empty string. Steps that need a number must have one, as
    // std::stoi and std::stoul throw on empty text.
    auto arg = [&](size_t k) { return k < a.size() ? a[k] : std::string(); };
    const std::string key = "step_" + std::to_string(i);
    size_t done0 = 0;
    // Remembers how many results there are before the request goes out. With 3 present, this
    // step's answer is entry 3, and a doc-soap step reads entries 3 and 4.
    node.Wait([&] {
      done0 = g_snd.results.size();
      return true;
    });
    UINT8 st = BPP_OK;
    if (op == "status") {
      {
        GkiStackLock lock;
        BPP_ConnStatusService();
      }
      // A successful open adds nothing to results, so this step has its own wait and skips the
      // common one below.
      node.Wait([] { return g_snd.status_connected >= 0; }, 60000);
      node.Put(key, g_snd.status_connected);
      continue;
    }
    if (op == "events") {
      const int n = std::stoi(arg(1));
      {
        GkiStackLock lock;
        BPP_GetEvent(5);
      }
      const bool seen = node.Wait([&] { return g_snd.events_seen >= n; }, 60000);
      {
        GkiStackLock lock;
        // Sent whether or not enough events came, so that the open GetEvent request doesn't
        // outlast the step. The reported value tells both halves apart, as in "missing/aborted".
        BPP_AbortDoc(0, BPP_CHNL_STATUS);
      }
      node.Wait([] { return g_snd.status_aborted; }, 60000);
      node.Put(key, std::string(seen ? "seen" : "missing") + (g_snd.status_aborted ? "/aborted" : "/open"));
      continue;
    }
    if (op == "sleep") {
      node.Sleep(static_cast<uint32_t>(std::stoul(arg(1))));
      node.Put(key, "0");
      continue;
    }
    if (op == "wait-ref-close") {
      node.Put(key, node.Wait([&] { return g_snd.ref_closed; }, 60000) ? "0" : "timeout");
      continue;
    }
    {
      GkiStackLock lock;
      if (op == "create") {
        tBPP_JOB_ATTR job = {};
        // The job structure holds only a pointer, and arg returns a temporary, so the name needs a
        // variable that lives through the BPP_CreateJob call.
        const std::string name = arg(1);
        job.p_job_name = name.c_str();
        job.copies = 1;
        job.cancel_on_lost_link = 2;
        st = BPP_CreateJob(&job, FALSE);
      } else if (op == "doc" || op == "docref" || op == "doc-soap") {
        const std::string file = g_dir + "/" + arg(1);
        // Without a third field the document goes out with job 0; "doc:a.txt:5" sends it for job
        // 5.
        const UINT32 job = a.size() > 2 ? static_cast<UINT32>(std::stoul(arg(2))) : 0;
        st = BPP_SendDoc(job, file.c_str(), "text/plain", op == "docref");
        if (op == "doc-soap") st = BPP_GetPrAttrs(0, BPP_CHNL_JOB);
      } else if (op == "pr") {
        // Base 0 lets the mask be written as "31" or "0x1f"; a leading 0 alone means octal.
        st = BPP_GetPrAttrs(static_cast<UINT32>(std::stoul(arg(1), nullptr, 0)), BPP_CHNL_JOB);
      } else if (op == "job") {
        st = BPP_GetJobAttrs(BPP_JOB_ATTR_ALL_BITS, static_cast<UINT32>(std::stoul(arg(1))), BPP_CHNL_JOB);
      } else if (op == "cancel") {
        st = BPP_AbortDoc(static_cast<UINT32>(std::stoul(arg(1))), BPP_CHNL_JOB);
      } else if (op == "margins") {
        st = BPP_GetMargin("iso_a4_210x297mm", 1);
      } else if (op == "close") {
        st = BPP_StopSender();
      } else {
        // An unknown step, an empty one included, ends the role at once with the same value as a
        // missing option.
        return 2;
      }
    }
    // A refused call brings no event to wait for, so its code is reported and the next step
    // follows.
    if (st != BPP_OK) {
      node.Put(key, "api:" + std::to_string(st));
      continue;
    }
    if (op == "close") {
      node.Put(key, node.Wait([] { return g_snd.closed; }, 60000) ? "closed" : "timeout");
      break;
    }
    // A document followed by a request: the document's abort, then the request's answer.
    const int want = op == "doc-soap" ? 2 : 1;
    std::string results;
    for (size_t k = 0; k < static_cast<size_t>(want); ++k) {
      std::string got = "timeout";
      node.Wait(
          [&] {
            // A result is looked for before the close, so an answer that arrived just ahead of the
            // link's end still counts. The close ends the wait early, as nothing more can come.
            if (g_snd.results.size() > done0 + k) got = g_snd.results[done0 + k];
            else if (g_snd.closed) got = "closed";
            return g_snd.results.size() > done0 + k || g_snd.closed;
          },
          90000);
      // The two answers of a doc-soap step are joined by a bar, in the order in which they
      // arrived.
      results += (k > 0 ? "|" : "") + got;
    }
    node.Put(key, results);
  }
  // Reached with the channel open when no close step ran or when its wait timed out, and also
  // after a failed connection.
  if (!g_snd.closed) {
    {
      GkiStackLock lock;
      BPP_StopSender();
    }
    node.Wait([] { return g_snd.closed; }, 30000);
  }
  node.Settle();
  SenderState st;
  node.Wait([&] {
    st = g_snd;
    return true;
  });
  GkiStackLock lock;
  node.Put("events", st.events.empty() ? "-" : st.events);
  node.Put("ref_events", st.ref_events.empty() ? "-" : st.ref_events);
  node.Put("ref_scn", st.ref_scn);
  node.Put("open_files", static_cast<long long>(g_files.size()));
  return 0;
}

// Binds the role name and its usage text to the run function; nothing else here refers to the two
// objects.
const node::Role kPrinter("bpp-printer", RunPrinter, "printer; --root DIR [--handles N --events N --pulls P]", SetUp);
const node::Role kSender("bpp-sender", RunSender, "sender; --peer ADDR --dir DIR --steps \"create:N;doc:F;...\"",
                         SetUp);

}  // namespace
