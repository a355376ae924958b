// The message access server's roles of the stack node.
//
//   mse-server  the server module on an in-memory message store (the store call-outs below), with
//               --root DIR (a folder tree the test made: folder checks look at it), --instances N
//               (instance ids from 0; ids 0 and 1 have types 0x0F and 0x03, features 0x7F and 0x1F)
//               (up to 5: ids from 2 on have types 0x01 and features 0x1F), --restart 1 (then starts
//               instance 0 again), --delay-ms N (every store answer comes N ms after its call-out),
//               --messages N (inbox messages), --subject-len N (their subjects' length), --notify N
//               (reports sent at once when a notification client opened), --deny 1 (refuses every
//               access, inbox update and registration) or --deny-ops LIST (only those operations,
//               e.g. "3,7"), --act LIST (EVENT=ACTION, once each, after the event's own handling:
//               stop, close, maclose (of --peer on instance 0), mnclose (of --peer), mnabort
//               (instance 0), disable), --mn-sec 0 (the notification clients ask for no security;
//               the nodes do not pair), --record0 VER:PSM (hex: instance 0's record names that MAP
//               version and PSM).
//               It runs until the peer's links are gone (or --until-ms), then disables the module.
//   Results: events (the callback's events in order: 2 with its operation "2/op", 3 "3/op:status",
//            5 "5", 7 "7/status:notif", 11 "11/status", 14 "14/status", 15 "15/status"), deleted
//            (handles moved to deleted), read (handles marked read), pushed (folder/bytes of each
//            push), store_calls, mn_open_for_ms (from the first notification client's open to its
//            close, -1 when either is missing).
//
//   map-client  to --peer: a client of the MAS Target on --scn (or --over l2cap --psm with single
//               response mode), and a notification server (MNS Target) on --mns-scn and --mns-psm
//               with its record (bta_mas_sdp_register; --mns-legacy 1 a version 1.0 record without
//               PSM), --mns-mtu N, --mns-mute LIST (the requests the notification server leaves
//               unanswered: abort, disc). Steps (--steps, ';' between them, each waits for its final
//               answer): connect; disconnect; connect2 and disconnect2 (a second session over
//               L2CAP); setpath:FLAGS[:NAME]; get:TYPE:PARAMS_HEX[:NAME];
//               put:TYPE:PARAMS_HEX:NAME:BODY (BODY "hex=..." or text); get-abort:... and put-abort:...
//               (the request, then an Abort at once; the step ends with the Abort's answer);
//               get-disc:... (the request, then the link drops); wait-reports:N; wait-mn-close; wait-aborts
//               (the notification server got an Abort); wait-close (the MAS session is gone);
//               sleep:MS (hub time passes); sdp (reads the MAS records). TYPE: fl, ml, msg, info, status, push, reg, upd.
//               --link-key HEX:TYPE: a link key for the peer (a server that asks for authentication).
//   Results: step_<i>, get_<i>_params (hex), get_<i>_packets, get_<i>.bin (in --save-dir),
//            put_<i>_name, mns_connects, mns_reports, mns_report_<n>.bin, mns_report_<n>_puts,
//            mns_report_<n>_finals, mns_report_<n>_eob, mns_report_<n>_inst, mns_closes,
//            mns_aborts, mns_abort_ms, mns_disc_ms and mns_close_ms (hub time of the first Abort,
//            Disconnect and close),
//            mas_records ("id/types/features/psm" per record, sorted).
#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/profiles/btapp_fs.h"
#include "bta/obex/bta_mse_int.h"
#include "gki/gki.h"
#include "host/btui_cfg.h"
#include "os/fs.h"
#include "stack/btm/btm_acl.h"
#include "stack/btm/btm_sec.h"
#include "stack/btu/hcimsgs.h"
#include "stack/sdp/sdp_api.h"
#include "tests/stack/obex/obex_test_util.h"
#include "tests/support/node/node.h"

namespace {

using obextest::Bytes;

// Scan enable with page scan but no inquiry scan: the node can be connected to by address and does
// not show up in a device search.
constexpr UINT8 kPageScanOnly = 0x02;
// The service id under which the client node files its security levels, both for its outgoing MAP
// connections and for its notification server.
constexpr UINT8 kTestServiceId = 43;

// Stack callbacks change the state shared with the script through here, and the script reads it
// back in the predicates it passes to node.Wait. State that is changed directly, such as g_store
// and the g_step group, is touched under the stack lock instead.
void Signal(const std::function<void()>& change) { node::Current().Signal(change); }

void WriteWhole(const std::string& path, const std::string& bytes) {
  if (std::FILE* f = os::OpenFile(path, "wb")) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
}

// Eight bytes become 16 lower-case hex digits, which fit the 20 byte buffer with their end mark.
// The first inbox message, with bytes 6 and 7 set to 1, reads "0000000000000101".
std::string HandleText(const tBTA_MA_MSG_HANDLE h) {
  char buf[20];
  std::snprintf(buf, sizeof buf, "%02x%02x%02x%02x%02x%02x%02x%02x", h[0], h[1], h[2], h[3], h[4], h[5], h[6], h[7]);
  return buf;
}

// ----- The in-memory store (BTU task) ---------------------------------------------------------------

struct Msg {
  tBTA_MA_MSG_HANDLE handle;
  std::string folder;  // below telecom\msg
  std::string subject;
  std::string bmsg;
  bool read = false;
};

// The call-outs run on the stack side and use this without Signal, so the script touches it under
// GkiStackLock. The maps are keyed by session id, which lets two sessions list, read or push at
// the same time without moving each other's positions.
struct Store {
  std::string root;
  std::vector<Msg> msgs;
  std::map<UINT16, std::string> push_body;
  std::map<UINT16, size_t> get_off;
  // The entries are indexes into msgs. They stay valid because messages are appended but not
  // erased: deleting one merely changes its folder.
  std::map<UINT16, std::vector<size_t>> listing;  // per session: the messages of the listing
  // Position within listing, counted from the listing's start and so including the request's start
  // offset.
  std::map<UINT16, size_t> list_pos;
  std::map<UINT16, int> folder_pos;
  // Last handle byte of the next pushed message. It counts up on each completed push, also when
  // that push is refused.
  UINT8 next_handle = 0x40;
  uint32_t delay_ms = 0;
  std::set<int> deny_ops;  // operations refused (-1: all)
  std::string deleted, read, pushed;
  // Counted in Answer, so the call-outs that return their result directly (CoRead, CoSetFolder,
  // CoUpdateInbox) do not show up here.
  int calls = 0;
};
Store g_store;

// Written inside Signal once the server runs and read by the script in Wait. The exceptions are
// notify, acts and peer, which RunServer fills in before it enables the module and which the event
// handler then uses on the stack side.
struct ServerState {
  std::string events;
  bool enabled = false;
  int notify = 0;
  std::deque<std::function<void()>> pending;  // call-ins waiting for their delay
  // A multimap, so that one event can carry several actions; those with the same event keep the
  // order of the --act list.
  std::multimap<int, std::string> acts;        // event -> action, each once
  BD_ADDR peer = {};
  // -1 stands for "not seen yet". The first open and the first close are kept and later ones are
  // ignored.
  long long mn_open_ms = -1, mn_close_ms = -1;
};
ServerState g_srv;

// A call-in now (no delay) or after the delay (the script posts it).
void Answer(const std::function<void()>& call_in) {
  ++g_store.calls;
  // Without a delay the call-in runs inside the call-out itself, before it returns. A call-out
  // therefore has to fill its result buffers before it calls Answer.
  if (g_store.delay_ms == 0) {
    call_in();
    return;
  }
  // The call-in is copied into the queue and run later by the loop in RunServer, after the
  // call-out has returned. It must own what it needs, which is why the call-outs capture their
  // values by copy.
  Signal([call_in] { g_srv.pending.push_back(call_in); });
}

// Turns a path of the module into the store's own form: without the root, with backslashes and
// without a leading one. With the root "/t/root", "/t/root/telecom/msg/inbox" becomes
// "telecom\msg\inbox". Null and the root itself give "", the key of the top entry in kFolders.
std::string Rel(const char* p_path) {
  std::string p = p_path != nullptr ? p_path : "";
  if (p.rfind(g_store.root, 0) == 0) p = p.substr(g_store.root.size());
  std::replace(p.begin(), p.end(), '/', '\\');
  if (!p.empty() && p[0] == '\\') p = p.substr(1);
  return p;
}

// The name below telecom\msg, for comparison with Msg::folder. Any other path gives "", as does
// telecom\msg itself; no inbox message has that folder, so a listing there comes out empty.
std::string FolderOf(const char* p_path) {
  const std::string r = Rel(p_path);
  const std::string prefix = "telecom\\msg\\";
  return r.rfind(prefix, 0) == 0 ? r.substr(prefix.size()) : "";
}

// Folder to subfolders, keyed as Rel writes paths. The four folders at the bottom have no entry of
// their own, so a walk through them finds no subfolder.
const std::map<std::string, std::vector<std::string>> kFolders = {
    {"", {"telecom"}}, {"telecom", {"msg"}}, {"telecom\\msg", {"inbox", "outbox", "sent", "deleted"}}};

// Hands out one entry per call and keeps the place per session. The module calls again after each
// good answer until it gets BTA_MSE_CO_EODIR.
void CoFolderEntry(UINT16 sess, const char* p_folder, BOOLEAN first, tBTA_MSE_CO_FOLDER_ENTRY* p_entry, UINT16 evt,
                   UINT8) {
  const std::string rel = Rel(p_folder);
  if (first) g_store.folder_pos[sess] = 0;
  // Taken and advanced in one step. In telecom\msg the calls see 0 to 3 and get the four names;
  // the fifth sees 4, which is past the list, and keeps the end status.
  const int at = g_store.folder_pos[sess]++;
  const auto it = kFolders.find(rel);
  UINT8 status = BTA_MSE_CO_EODIR;
  if (it != kFolders.end() && at < static_cast<int>(it->second.size())) {
    std::snprintf(p_entry->p_name, BTA_MSE_MAX_NAME_LEN + 1, "%s", it->second[at].c_str());
    p_entry->mode = BTA_MSE_A_DIR;
    p_entry->size = 0;
    status = BTA_MSE_CO_OK;
  } else if (at == 0 && rel == "telecom\\msg\\inbox") {
    std::snprintf(p_entry->p_name, BTA_MSE_MAX_NAME_LEN + 1, "%s", "readme.txt");  // a file: not listed
    // No directory bit in the mode. The inbox thus has one entry that is a file on the first call,
    // and the second call, at position 1, reports the end.
    p_entry->mode = 0;
    status = BTA_MSE_CO_OK;
  }
  Answer([sess, status, evt] { bta_mse_ci_get_folder_entry(sess, status, evt); });
}

// Picks the messages for a listing and stores their indexes for the session. CoListEntry walks
// this stored list, so this has to run first for the same request; a message that changes
// afterwards does not shift the positions.
void CoListInfo(UINT16 sess, const char* p_path, const tBTA_MSE_MSG_LIST_FILTER_PARAM* p_filter,
                tBTA_MSE_MSG_LIST_INFO* p_info, UINT16 evt, UINT8) {
  const std::string folder = FolderOf(p_path);
  std::vector<size_t>& l = g_store.listing[sess];
  // The list of the session's previous request would otherwise stay in front of the new one.
  l.clear();
  p_info->new_msg = 0;
  for (size_t k = 0; k < g_store.msgs.size(); ++k) {
    const Msg& m = g_store.msgs[k];
    if (m.folder != folder) continue;
    // Checked before the read filter: an unread message sets the flag even when the request asks
    // for read messages and leaves this one out.
    if (!m.read) p_info->new_msg = 1;
    if (p_filter->read_status == 1 && m.read) continue;  // unread only
    if (p_filter->read_status == 2 && !m.read) continue;
    l.push_back(k);
  }
  // The count after the read filter but before start offset and maximum count, which CoListEntry
  // applies. Three matching messages give 3 even when the request wants one.
  p_info->num_of_msg = static_cast<UINT16>(l.size());
  // A fixed time keeps the answer the same from run to run.
  std::snprintf(p_info->mse_time, sizeof p_info->mse_time, "%s", "20261217T031500+0000");
  p_info->mse_time_len = static_cast<UINT8>(std::strlen(p_info->mse_time));
  Answer([sess, evt] { bta_mse_ci_get_msg_list_info(sess, BTA_MSE_CO_OK, evt); });
}

// Delivers the listing one message per call, from the list that CoListInfo built. The end comes
// when the list is used up or when the request's maximum count has been sent.
void CoListEntry(UINT16 sess, const char*, const tBTA_MSE_MSG_LIST_FILTER_PARAM* p_filter, BOOLEAN first,
                 tBTA_MSE_MSG_LIST_ENTRY* p_entry, UINT16 evt, UINT8) {
  size_t& pos = g_store.list_pos[sess];
  // The offset is taken on the first call; later calls go on from the stored position. An offset
  // beyond the list ends the listing at once, because the bounds check below fails.
  if (first) pos = p_filter->list_start_offset;
  const std::vector<size_t>& l = g_store.listing[sess];
  // How many entries went out so far: with offset 2 and position 4 it is 2, so a maximum count of
  // 2 stops here even if the list goes on.
  const size_t sent = pos - p_filter->list_start_offset;
  UINT8 status = BTA_MSE_CO_EODIR;
  if (pos < l.size() && sent < p_filter->max_list_count) {
    const Msg& m = g_store.msgs[l[pos++]];
    // Clears the fields that are not set below, so that nothing from an earlier entry remains in
    // the module's buffer.
    std::memset(p_entry, 0, sizeof *p_entry);
    std::memcpy(p_entry->handle, m.handle, BTA_MA_HANDLE_SIZE);
    // A mask of zero in the request means no selection, so every field is marked present.
    p_entry->present_mask = p_filter->parameter_mask == 0 ? 0xFFFF : p_filter->parameter_mask;
    // Cut twice: first to the length the request asked for, then by snprintf to the size of the
    // entry's field.
    std::string subject = m.subject.substr(0, p_filter->subject_length);
    std::snprintf(p_entry->subject, sizeof p_entry->subject, "%s", subject.c_str());
    std::snprintf(p_entry->date_time, sizeof p_entry->date_time, "%s", "20261216T101010");
    std::snprintf(p_entry->sender_name, sizeof p_entry->sender_name, "%s", "Alma Brook");
    std::snprintf(p_entry->sender_addressing, sizeof p_entry->sender_addressing, "%s", "+15550101");
    std::snprintf(p_entry->recipient_addressing, sizeof p_entry->recipient_addressing, "%s", "+15550100");
    p_entry->type = BTA_MA_MSG_TYPE_SMS_GSM;
    p_entry->size = static_cast<UINT32>(m.bmsg.size());
    p_entry->reception_status = BTA_MA_RCV_STATUS_COMPLETE;
    p_entry->read = m.read;
    status = BTA_MSE_CO_OK;
  }
  Answer([sess, status, evt] { bta_mse_ci_get_msg_list_entry(sess, status, evt); });
}

// The pointer goes into the msgs vector and a later push_back can move the elements. Callers use
// it within their own call and keep no copy of it for a delayed answer.
Msg* Find(const tBTA_MA_MSG_HANDLE h) {
  for (Msg& m : g_store.msgs)
    if (std::memcmp(m.handle, h, BTA_MA_HANDLE_SIZE) == 0) return &m;
  return nullptr;
}

// Serves a message piece by piece from an offset kept per session. A 100 byte message read through
// a 60 byte buffer gives 60 bytes with last unset, then 40 bytes with last set.
void CoGetMsg(UINT16 sess, const tBTA_MSE_GET_MSG_PARAM* p_param, BOOLEAN first, UINT16 buf_size, UINT8* p_buf,
              UINT16 evt, UINT8) {
  const Msg* m = Find(p_param->handle);
  if (m == nullptr) {
    // An unknown handle is answered as failed with no bytes and the last mark set, so the module
    // has no further piece to ask for.
    Answer([sess, evt] { bta_mse_ci_get_msg(sess, BTA_MSE_CO_FAIL, 0, TRUE, 2, evt); });
    return;
  }
  size_t& off = g_store.get_off[sess];
  // Starts the new request at the beginning, whatever the offset an earlier or broken-off get left
  // for this session.
  if (first) off = 0;
  const size_t n = std::min<size_t>(buf_size, m->bmsg.size() - off);
  std::memcpy(p_buf, m->bmsg.data() + off, n);
  off += n;
  // Set with the piece that reaches the end, not by an empty one after it, even when the rest
  // fills the buffer exactly.
  const BOOLEAN last = off == m->bmsg.size();
  const UINT8 frac = p_param->fraction_request == 2 ? 2 : 1;  // the last fraction
  Answer([sess, n, last, frac, evt] { bta_mse_ci_get_msg(sess, BTA_MSE_CO_OK, static_cast<UINT16>(n), last, frac, evt); });
}

// Deleting is a move between folders. The value 1 puts the message into "deleted"; any other value
// puts it into "inbox", whichever folder it came from.
void CoDelete(UINT16 sess, const tBTA_MA_MSG_HANDLE handle, UINT8 value, UINT16 evt) {
  Msg* m = Find(handle);
  if (m != nullptr) {
    m->folder = value == 1 ? "deleted" : "inbox";
    // Both directions are recorded, as handle/value, so a test can tell a delete ("/1") from an
    // undelete ("/0"). An unknown handle leaves no trace here.
    g_store.deleted += (g_store.deleted.empty() ? "" : ",") + HandleText(handle) + "/" + std::to_string(value);
  }
  const UINT8 status = m != nullptr ? BTA_MSE_CO_OK : BTA_MSE_CO_FAIL;
  Answer([sess, status, evt] { bta_mse_ci_set_msg_delete_status(sess, status, evt); });
}

// The one message call-out with its result as return value: there is no call-in, --delay-ms does
// not apply and store_calls does not count it. The value 1 marks the message read, any other value
// unread.
UINT8 CoRead(UINT16, const tBTA_MA_MSG_HANDLE handle, UINT8 value, UINT8) {
  Msg* m = Find(handle);
  if (m == nullptr) return BTA_MSE_CO_FAIL;
  m->read = value == 1;
  g_store.read += (g_store.read.empty() ? "" : ",") + HandleText(handle) + "/" + std::to_string(value);
  return BTA_MSE_CO_OK;
}

// The search goes on one character after each match, so overlapping matches count as well.
int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The subject of a pushed message: the first line of its text.
std::string SubjectOf(const std::string& bmsg) {
  // The message is parsed with the stack's own bMessage code. When parsing fails or there is no
  // text the result is empty, and CoPush refuses the message because of it.
  tBTA_MA_BMSG* p_bmsg = BTA_MaBmsgCreate();
  tBTA_MA_STREAM st;
  // The stream takes a pointer to writable bytes, so it gets a copy and the const argument stays
  // untouched.
  std::string copy = bmsg;
  BTA_MaInitMemStream(&st, reinterpret_cast<UINT8*>(&copy[0]), static_cast<UINT16>(copy.size()));
  std::string subject;
  if (BTA_MaParseMapBmsgObj(p_bmsg, &st) == BTA_MA_STATUS_OK) {
    tBTA_MA_BMSG_CONTENT* p_c = BTA_MaBmsgGetContentFromBody(BTA_MaBmsgGetBodyFromEnv(BTA_MaBmsgGetEnv(p_bmsg)));
    const char* p_text = BTA_MaBmsgGetMsgContent(p_c);
    // Copied into the string here, because the text belongs to the parsed object that is freed
    // below.
    if (p_text != nullptr) subject = p_text;
  }
  BTA_MaBmsgFree(p_bmsg);
  // "Hi\r\nmore" gives "Hi". A text that starts with a line break gives an empty subject.
  const size_t eol = subject.find_first_of("\r\n");
  return eol == std::string::npos ? subject : subject.substr(0, eol);
}

// Collects the pieces of a pushed message per session and files the message with the last piece.
// Every piece is answered; the handle in the answer stays all zero until the last one.
void CoPush(UINT16 sess, const tBTA_MSE_PUSH_MSG_PARAM* p_param, UINT16 len, const UINT8* p_data, BOOLEAN first,
            BOOLEAN last, UINT16 evt, UINT8) {
  std::string& body = g_store.push_body[sess];
  // Drops what an aborted push of the same session may have left behind.
  if (first) body.clear();
  body.append(reinterpret_cast<const char*>(p_data), len);
  tBTA_MA_MSG_HANDLE h = {};
  UINT8 status = BTA_MSE_CO_OK;
  if (last) {
    Msg m;
    std::memset(m.handle, 0, sizeof m.handle);
    // With byte 0 at 0x20 and byte 7 counting from 0x40, the new handles differ from those of the
    // prepared inbox messages, whose byte 0 is zero and whose byte 6 is 1.
    m.handle[7] = g_store.next_handle++;
    m.handle[0] = 0x20;
    m.folder = p_param->p_folder[0] != '\0' ? p_param->p_folder : "outbox";
    m.bmsg = body;
    m.subject = SubjectOf(body);
    if (m.subject.empty()) status = BTA_MSE_CO_BAD_REQUEST;
    std::memcpy(h, m.handle, sizeof h);
    // Recorded before the status is looked at: a refused message appears in the results too, but
    // it does not enter the store.
    g_store.pushed += (g_store.pushed.empty() ? "" : ",") + m.folder + "/" + std::to_string(body.size());
    if (status == BTA_MSE_CO_OK) g_store.msgs.push_back(m);
  }
  // The capture copies the whole handle array, so a delayed answer still has it after this
  // function returned.
  Answer([sess, status, last, h, evt] { bta_mse_ci_push_msg(sess, status, last, h, evt); });
}

// Accepts every folder. The result is returned directly, so a folder change is not delayed.
BOOLEAN CoSetFolder(UINT16, const char*) { return TRUE; }
void CoUpdateInbox(UINT16, UINT8) {}

std::string Bmsg(const std::string& text) {
  // LENGTH covers the text and its frame: "BEGIN:MSG" with line end is 11 bytes, the line end
  // after the text 2 and "END:MSG" with line end 9, together 22. A text of 55 characters gives
  // LENGTH:77. If the frame lines change, this number has to follow.
  return "BEGIN:BMSG\r\nVERSION:1.0\r\nSTATUS:UNREAD\r\nTYPE:SMS_GSM\r\nFOLDER:telecom/msg/inbox\r\n"
         "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Brook;Alma\r\nTEL:+15550101\r\nEND:VCARD\r\n"
         "BEGIN:BENV\r\nBEGIN:BBODY\r\nCHARSET:UTF-8\r\nLENGTH:" +
         std::to_string(text.size() + 22) + "\r\nBEGIN:MSG\r\n" + text + "\r\nEND:MSG\r\nEND:BBODY\r\nEND:BENV\r\nEND:BMSG\r\n";
}

// Decides for access requests, notification registrations and inbox updates alike. The entry -1
// refuses every operation, other entries just their own.
UINT8 Allowed(tBTA_MSE_OPER oper) {
  const bool deny = g_store.deny_ops.count(-1) != 0 || g_store.deny_ops.count(oper) != 0;
  return deny ? BTA_MSE_ACCESS_FORBID : BTA_MSE_ACCESS_ALLOW;
}

// The application's own requests, made from its event handler.
void Act(const std::string& action) {
  // The actions work on instance 0 where they take an instance. The ones that need a device use
  // g_srv.peer, which stays all zero unless --peer was given. An unknown action does nothing.
  if (action == "stop") BTA_MseStop(0);
  else if (action == "close") BTA_MseClose(0);
  else if (action == "maclose") BTA_MseMaClose(g_srv.peer, 0);
  else if (action == "mnclose") BTA_MseMnClose(g_srv.peer);
  else if (action == "mnabort") BTA_MseMnAbort(0);
  else if (action == "disable") BTA_MseDisable();
}

// "3,7" gives {3, 7} and an empty text gives an empty set; empty items between commas are skipped.
// std::stoi throws on an item that is not a number.
std::set<int> Numbers(const std::string& list) {
  std::set<int> out;
  std::stringstream ss(list);
  std::string item;
  while (std::getline(ss, item, ',')) if (!item.empty()) out.insert(std::stoi(item));
  return out;
}

// The module's callback, run on the stack side. It answers requests on the spot, then runs the
// --act actions for the event, and at the end appends the event's text to the list the script
// reads.
void ServerEvent(tBTA_MSE_EVT event, tBTA_MSE* p) {
  std::string item = std::to_string(event);
  switch (event) {
    case BTA_MSE_ACCESS_EVT: {
      item += "/" + std::to_string(p->access.oper);
      // The module waits for this answer before it carries out the operation, so it is sent for
      // refused operations too, with the verdict from Allowed.
      BTA_MseAccessRsp(p->access.sess_handle, p->access.oper, Allowed(p->access.oper), p->access.p_path);
      break;
    }
    case BTA_MSE_OPER_CMPL_EVT:
      item += "/" + std::to_string(p->oper_cmpl.operation) + ":" + std::to_string(p->oper_cmpl.status);
      break;
    case BTA_MSE_SET_NOTIF_REG_EVT:
      BTA_MseSetNotifRegRsp(p->set_notif_reg.sess_handle, Allowed(BTA_MSE_OPER_NOTIF_REG));
      break;
    case BTA_MSE_NOTIF_REG_EVT:
      item += "/" + std::to_string(p->notif_reg.status) + ":" + std::to_string(p->notif_reg.notif_status);
      break;
    case BTA_MSE_UPDATE_INBOX_EVT: BTA_MseUpdateInboxRsp(p->update_inbox_sess, Allowed(BTA_MSE_OPER_UPDATE_INBOX)); break;
    case BTA_MSE_SEND_NOTIF_EVT: item += "/" + std::to_string(p->send_notif.status); break;
    case BTA_MSE_START_EVT: item += "/" + std::to_string(p->start.mas_inst_id) + ":" + std::to_string(p->start.status); break;
    case BTA_MSE_STOP_EVT: item += "/" + std::to_string(p->stop.status); break;
    // The status is added when it is not OK, so a plain close stays "5" in the event list.
    case BTA_MSE_MA_CLOSE_EVT: if (p->ma_close.status != BTA_MSE_OK) item += "/" + std::to_string(p->ma_close.status); break;
    case BTA_MSE_MN_CLOSE_EVT: break;
    case BTA_MSE_MN_OPEN_EVT:
      // The reports are handed over one after another without waiting for their results, so the
      // module has to queue them. Their results come back as separate BTA_MSE_SEND_NOTIF_EVT
      // events.
      for (int k = 0; k < g_srv.notify; ++k) {
        tBTA_MSE_ENH_NOTIF n;
        std::memset(&n, 0, sizeof n);
        n.mas_inst_id = 0;
        n.evt_type = BTA_MA_EVT_NEW_MSG;
        // Tells the reports apart: 0x10 for the first, 0x11 for the second.
        n.handle[7] = static_cast<UINT8>(0x10 + k);
        std::snprintf(n.folder, sizeof n.folder, "%s", "TELECOM/MSG/INBOX");
        n.msg_type = BTA_MA_MSG_TYPE_SMS_GSM;
        std::snprintf(n.datetime, sizeof n.datetime, "%s", "20261217T031500");
        std::string subject(200, 'x');
        // The characters <, & and > have a meaning in the XML of the report and so exercise its
        // escaping. The long tail is cut by snprintf to the size of the subject field.
        subject = "Report " + std::to_string(k) + " <&> " + subject;
        std::snprintf(n.subject, sizeof n.subject, "%s", subject.c_str());
        std::snprintf(n.sender_name, sizeof n.sender_name, "%s", "Alma Brook");
        std::snprintf(n.priority, sizeof n.priority, "%s", "no");
        BTA_MseSendEnhNotif(&n);
      }
      break;
    default: break;
  }
  // The search is repeated after each action because erase invalidates the iterator. Erasing makes
  // an action happen once, even if its event comes again.
  for (auto it = g_srv.acts.find(event); it != g_srv.acts.end() && it->first == event; it = g_srv.acts.find(event)) {
    Act(it->second);
    g_srv.acts.erase(it);
  }
  // Taken here and not in the lambda, so that it is the time of the event itself.
  const long long now = static_cast<long long>(node::Current().NowMs());
  node::Current().Signal([item, event, now] {
    if (event == BTA_MSE_MN_OPEN_EVT && g_srv.mn_open_ms < 0) g_srv.mn_open_ms = now;
    if (event == BTA_MSE_MN_CLOSE_EVT && g_srv.mn_close_ms < 0) g_srv.mn_close_ms = now;
    g_srv.events += (g_srv.events.empty() ? "" : ",") + item;
    if (event == BTA_MSE_ENABLE_EVT) g_srv.enabled = true;
  });
}

// The module keeps using the configuration through p_bta_mse_cfg after RunServer has set it, so
// the copy needs static lifetime.
tBTA_MSE_CFG g_test_cfg;

void SetUpServer(node::Node&) { btapp_fs_co_install(); }

// Prepares store and module under the stack lock, waits for the instances to start, adjusts their
// security and SDP records, then serves delayed answers until the links are gone. Returns 2 when
// --root is missing, otherwise 0 after the results are written.
int RunServer(node::Node& node) {
  const std::string root = node.Text("root", "");
  if (root.empty()) return 2;
  const int instances = static_cast<int>(node.Number("instances", 1));
  {
    GkiStackLock lock;
    btsnd_hcic_write_scan_enable(kPageScanOnly);
    // The defaults come before the root path, which replaces one of the settings.
    btui_cfg_set_defaults();
    // The file call-outs serve what lies below the program folder: the root's parent.
    std::snprintf(btui_cfg.root_path, sizeof btui_cfg.root_path, "%s", root.substr(0, root.find_last_of("/\\")).c_str());
    btapp_fs_co_reset();
    g_store.root = root;
    g_store.delay_ms = static_cast<uint32_t>(node.Number("delay-ms", 0));
    // -1 is the entry that Allowed takes as "refuse everything".
    if (node.Number("deny", 0) != 0) g_store.deny_ops.insert(-1);
    for (int op : Numbers(node.Text("deny-ops", ""))) g_store.deny_ops.insert(op);
    if (node.Has("peer")) node.Peer(g_srv.peer);
    std::stringstream acts(node.Text("act", ""));
    std::string act;
    while (std::getline(acts, act, ',')) {
      // "5=disable" is split at the first '=' into event 5 and its action. An item without '=' is
      // skipped.
      const size_t eq = act.find('=');
      if (eq != std::string::npos) g_srv.acts.emplace(std::stoi(act.substr(0, eq)), act.substr(eq + 1));
    }
    g_srv.notify = static_cast<int>(node.Number("notify", 0));
    const int count = static_cast<int>(node.Number("messages", 3));
    const size_t subject_len = static_cast<size_t>(node.Number("subject-len", 12));
    for (int k = 0; k < count; ++k) {
      Msg m;
      std::memset(m.handle, 0, sizeof m.handle);
      m.handle[6] = 0x01;
      // Handles run from ...0101 upwards. The single byte keeps them distinct for up to 256
      // messages.
      m.handle[7] = static_cast<UINT8>(k + 1);
      m.folder = "inbox";
      std::string s = "Hello " + std::to_string(k) + " & <you>";
      while (s.size() < subject_len) s += static_cast<char>('a' + (s.size() % 26));
      // The text is padded with letters first and then cut, so the length is exact either way. The
      // default of 12 turns "Hello 0 & <you>" into "Hello 0 & <y"; with 20 it becomes "Hello 0 &
      // <you>pqrst".
      m.subject = s.substr(0, subject_len);
      // The second message gets 12000 filler characters where the others have 40, so that reading
      // it takes several calls of CoGetMsg with any smaller buffer.
      m.bmsg = Bmsg("Message text " + std::to_string(k) + " " + std::string(k == 1 ? 12000 : 40, 'm'));
      g_store.msgs.push_back(m);
    }
    // The entries are matched by position, so their order has to be that of the structure. They
    // are in place before the module is enabled and can ask for them.
    bta_mse_co_funcs = {CoUpdateInbox, CoSetFolder, CoFolderEntry, CoListInfo, CoListEntry,
                        CoGetMsg,      CoDelete,    CoRead,        CoPush};
    // Copies the module's configuration and changes one field, leaving the original table as it
    // was.
    g_test_cfg = *p_bta_mse_cfg;
    g_test_cfg.mn_sec_mask = static_cast<UINT8>(node.Number("mn-sec", 0));
    p_bta_mse_cfg = &g_test_cfg;
    BTA_MseEnable(ServerEvent, 5);
    BTA_MseStart(0, 0, "MAP MAS 0", root.c_str(), 0x0F, "SMS and e-mail <inst 0>", 0x7F);
    if (instances > 1) BTA_MseStart(1, 0, "MAP MAS 1", root.c_str(), 0x03, "SMS only", 0x1F);
    for (int k = 2; k < instances; ++k) {
      const std::string name = "MAP MAS " + std::to_string(k);
      BTA_MseStart(static_cast<UINT8>(k), 0, name.c_str(), root.c_str(), 0x01, "SMS only", 0x1F);
    }
    // Starts instance 0 a second time while it is already started. This gives one more start
    // event, which the wait below has to count.
    if (node.Number("restart", 0) != 0) BTA_MseStart(0, 0, "MAP MAS again", root.c_str(), 0x0F, "again", 0x7F);
  }
  const int starts = instances + (node.Number("restart", 0) != 0 ? 1 : 0);
  // The comma makes ",14/" match at the start of an item, so an event such as "2/14" is not
  // counted; the enable event in front provides the comma for the first start. Failed starts count
  // as well. After 10 seconds the role goes on regardless.
  node.Wait([starts] { return g_srv.enabled && Count(g_srv.events, ",14/") >= starts; }, 10000);
  node.Sleep(100);
  {
    GkiStackLock lock;
    // The nodes do not pair: the service asks for nothing on this air. Each instance's own records
    // are changed (security records are found by service, protocol and name, not by channel).
    for (const tBTA_MSE_MA_CB& m : bta_mse_cb.scb) {
      if (!m.in_use) continue;
      // An instance is reachable in two ways, and each has its own security entry: this one for
      // the RFCOMM channel, the next for the L2CAP PSM. Leaving one out would bring the pairing
      // request back on that path.
      BTM_SetSecurityLevel(FALSE, m.servname, BTA_MSE_SERVICE_ID, BTM_SEC_NONE, 3, 3, m.scn);
      BTM_SetSecurityLevel(FALSE, m.servname, BTA_MSE_SERVICE_ID, BTM_SEC_NONE, m.psm, 0, 0);
      // --record0 VER:PSM (hex): instance 0's record names that version and PSM (the server
      // listens where it did).
      const std::string rec = node.Text("record0", "");
      if (m.mas_inst_id == 0 && !rec.empty()) {
        // "0104:1023" gives version 0x0104 and PSM 0x1023.
        const UINT16 ver = static_cast<UINT16>(std::stoul(rec.substr(0, rec.find(':')), nullptr, 16));
        const UINT16 psm = static_cast<UINT16>(std::stoul(rec.substr(rec.find(':') + 1), nullptr, 16));
        // SDP carries numbers with the high byte first, so 0x1023 is stored as 10 23.
        const UINT8 p[2] = {static_cast<UINT8>(psm >> 8), static_cast<UINT8>(psm)};
        SDP_AddProfileDescriptorList(m.sdp_handle, BTA_MSE_MAP_UUID, ver);
        SDP_AddAttribute(m.sdp_handle, BTA_MSE_ATTR_L2CAP_PSM, UINT_DESC_TYPE, sizeof p, p);
      }
      // Read from the control block, so these are the numbers the instance really listens on, also
      // when --record0 has put another PSM into its record.
      node.Put("scn_" + std::to_string(m.mas_inst_id), m.scn);
      node.Put("psm_" + std::to_string(m.mas_inst_id), m.psm);
    }
  }
  const uint64_t until = static_cast<uint64_t>(node.Number("until-ms", 120000));
  // Handles one queued call-in per turn. The wait ends when a call-in is there or when as many
  // links went down as came up, with at least one up. The queue is looked at first, so answers
  // still waiting are given before the loop ends on lost links.
  while (true) {
    bool have = false;
    const bool ended = !node.Wait(
        [&] {
          have = !g_srv.pending.empty();
          return have || (node.links().ups > 0 && node.links().downs >= node.links().ups);
        },
        static_cast<uint32_t>(until));
    // Without a call-in the links are gone or the time is over; both lead to the shutdown below.
    if (!have || ended) break;
    // The delay passes here on the script side, without the stack lock, so the stack keeps running
    // while the store seems to be working.
    node.Sleep(g_store.delay_ms);
    std::function<void()> call_in;
    // The predicate is true at once: Wait serves to reach the state that Signal changes. The queue
    // cannot be empty here, because this loop alone removes entries and it has just seen one.
    node.Wait([&] {
      call_in = g_srv.pending.front();
      g_srv.pending.pop_front();
      return true;
    });
    // Marks in the event list where a delayed answer went in, so a test can see which events came
    // before it, for example a close during the delay.
    node.Signal([] { g_srv.events += ",ci"; });
    GkiStackLock lock;
    // Runs under the stack lock but outside Wait and Signal: the call-in enters the module, which
    // can ask the store again or raise events, and both of those use Signal.
    call_in();
  }
  {
    GkiStackLock lock;
    BTA_MseDisable();
  }
  // Leaves time for the events of the shutdown to arrive before the list is copied.
  node.Sleep(500);
  std::string events;
  node.Wait([&] {
    events = g_srv.events;
    return true;
  });
  // The store's results were written on the stack side and are read under its lock.
  GkiStackLock lock;
  node.Put("events", events.empty() ? "-" : events);
  node.Put("deleted", g_store.deleted.empty() ? "-" : g_store.deleted);
  node.Put("read", g_store.read.empty() ? "-" : g_store.read);
  node.Put("pushed", g_store.pushed.empty() ? "-" : g_store.pushed);
  node.Put("store_calls", g_store.calls);
  // The difference is formed only when both times are known; a missing open or close gives -1.
  node.Put("mn_open_for_ms", g_srv.mn_open_ms < 0 || g_srv.mn_close_ms < 0 ? -1 : g_srv.mn_close_ms - g_srv.mn_open_ms);
  bta_mse_co_funcs_reset();
  return 0;
}

// ----- The client with its notification server -----------------------------------------------------------

struct Step {
  std::string kind;  // connect, disconnect, setpath, get, put, get-abort, put-abort, get-disc, wait-reports,
                     // wait-mn-close, sdp
  std::string type;
  Bytes params;
  std::string name;
  // Separate from name, because an empty Name header and no Name header are different requests.
  bool has_name = false;
  Bytes body;
  // The flags for setpath, the number of reports for wait-reports and the milliseconds for sleep.
  // OnClient also uses it as a mark during a put without a body.
  int value = 0;
};

// Shared between the callbacks, which write through Signal, and the script, which reads in Wait.
// step_done and result form the handover for the current step: the script clears the flag, the
// callbacks set both.
struct ClientState {
  bool step_done = false;
  std::string result;
  bool connected = false;
  int mns_connects = 0;
  int mns_reports = 0;
  int mns_closes = 0;
  int mns_aborts = 0;
  long long mns_abort_ms = -1, mns_disc_ms = -1, mns_close_ms = -1;
  std::string mas_records = "-";
};
ClientState g_cl;

// Stack side.
tOBX_HANDLE g_handle = 0;
tOBX_HANDLE g_handle2 = 0;  // a second connection (connect2)
// The step under way, copied from the script's list under the stack lock. This and the variables
// after it are used by the callbacks; StartStep resets the collected results for each new step.
Step g_step;
Bytes g_got;
std::string g_params;
int g_packets = 0;
std::string g_put_name;
size_t g_put_off = 0;
bool g_put_first = true;
// The SDP search fills it after StartStep has returned, so it stays allocated until the end of
// RunClient.
tSDP_DISCOVERY_DB* g_db = nullptr;
// The notification server's report being received.
struct Report {
  Bytes body;
  int puts = 0, finals = 0, eob = 0;
  int inst = -1;
};
// Collects the packets of the report being received. It moves to g_reports with the final packet
// and is thrown away on an Abort.
Report g_report;
std::vector<Report> g_reports;
bool g_mute_abort = false, g_mute_disc = false;

const std::map<std::string, std::string> kTypes = {
    {"fl", "x-obex/folder-listing"}, {"ml", "x-bt/MAP-msg-listing"},
    {"msg", "x-bt/message"},         {"info", "x-bt/MASInstanceInformation"},
    {"status", "x-bt/messageStatus"}, {"push", "x-bt/message"},
    {"reg", "x-bt/MAP-NotificationRegistration"}, {"upd", "x-bt/MAP-messageUpdate"}};

// "hex=4142" gives the two bytes "AB"; text without the prefix is taken as it stands.
Bytes Unhex(const std::string& text) {
  if (text.rfind("hex=", 0) == 0) return obextest::FromHex(text.substr(4));
  return Bytes(text.begin(), text.end());
}

// Steps are separated by ';' and their fields by ':'. Names and bodies may contain ':' themselves,
// so most of them are cut from the whole item by position and not taken from the split fields.
std::vector<Step> ParseSteps(const std::string& text) {
  std::vector<Step> steps;
  std::stringstream ss(text);
  std::string item;
  while (std::getline(ss, item, ';')) {
    std::vector<std::string> f;
    std::stringstream fs(item);
    std::string part;
    while (std::getline(fs, part, ':')) f.push_back(part);
    if (f.empty()) continue;
    Step s;
    s.kind = f[0];
    if (s.kind == "setpath") {
      s.value = f.size() > 1 ? std::stoi(f[1]) : 2;
      // A ':' at the end with nothing behind it yields no further field, so "setpath:2:" sends no
      // Name header. The get branch counts the colons instead.
      s.has_name = f.size() > 2;
      // In "setpath:2:a:b" the offset is 7 + 1 + 2 = 10, which gives the name "a:b".
      if (s.has_name) s.name = item.substr(f[0].size() + f[1].size() + 2);
    } else if (s.kind == "wait-reports" || s.kind == "sleep") {
      s.value = f.size() > 1 ? std::stoi(f[1]) : 1;
    } else if (s.kind.rfind("get", 0) == 0 || s.kind.rfind("put", 0) == 0) {
      const std::string t = f.size() > 1 ? f[1] : "";
      // An unknown short name is sent as the type itself, except "none", for which RequestPacket
      // leaves the Type header out.
      s.type = kTypes.count(t) != 0 ? kTypes.at(t) : t;
      if (f.size() > 2) s.params = obextest::FromHex(f[2]);
      if (s.kind.rfind("get", 0) == 0) {
        // A third ':' sends a Name header, empty when nothing follows.
        s.has_name = std::count(item.begin(), item.end(), ':') >= 3;
        // For "get:fl::" the offset is 3 + 2 + 0 + 3 = 8, exactly the item's length, so the name
        // is empty but still sent.
        if (s.has_name) s.name = item.substr(f[0].size() + f[1].size() + (f.size() > 2 ? f[2].size() : 0) + 3);
      } else {
        // A "-" keeps the place of the name in a put that has a body but no Name header.
        s.has_name = f.size() > 3 && f[3] != "-";
        if (s.has_name) s.name = f[3];
        if (f.size() > 4) s.body = Unhex(item.substr(f[0].size() + f[1].size() + f[2].size() + f[3].size() + 4));
      }
    }
    steps.push_back(s);
  }
  return steps;
}

// Two hex digits. Steps without an OBEX answer, such as the waits, report "20" for success in the
// same form.
std::string CodeText(UINT8 code) {
  char buf[3];
  std::snprintf(buf, sizeof buf, "%02X", code);
  return buf;
}

// The first result of a step counts. A later one, such as a get's answer after the step has ended,
// is dropped until the script clears step_done for the next step.
void StepDone(const std::string& result) {
  Signal([result] {
    if (g_cl.step_done) return;
    g_cl.step_done = true;
    g_cl.result = result;
  });
}

// The describing headers go into the first packet of a request; the following packets carry body
// alone. May return null, and then no header is added.
BT_HDR* RequestPacket(bool first) {
  BT_HDR* p = OBX_HdrInit(g_handle, OBX_HandleToMtu(g_handle));
  if (p == nullptr || !first) return p;
  if (g_step.has_name) OBX_AddUtf8NameHdr(p, reinterpret_cast<const UINT8*>(g_step.name.c_str()));
  if (!g_step.type.empty() && g_step.type != "none") OBX_AddTypeHdr(p, g_step.type.c_str());
  if (!g_step.params.empty())
    OBX_AddByteStrHdr(p, OBX_HI_APP_PARMS, g_step.params.data(), static_cast<UINT16>(g_step.params.size()));
  return p;
}

// Sends the next part of the body, once from StartStep and then from OnClient for each Continue.
// With a body of 1000 bytes and room for 400 the packets carry 400, 400 and 200, the last one
// final.
void SendNextPut() {
  BT_HDR* p = RequestPacket(g_put_first);
  g_put_first = false;
  UINT16 room = 0;
  UINT8* p_at = OBX_AddBodyStart(p, &room);
  const size_t left = g_step.body.size() - g_put_off;
  const UINT16 n = static_cast<UINT16>(std::min<size_t>(room, left));
  // The packet that takes the whole rest is the final one. An empty body makes the first packet
  // final.
  const BOOLEAN final = n == left;
  if (p_at != nullptr && (n > 0 || final)) {
    if (n > 0) std::memcpy(p_at, g_step.body.data() + g_put_off, n);
    // A request without a body (the body is empty and not asked for) goes without the header.
    if (!g_step.body.empty() || g_step.type != "") OBX_AddBodyEnd(p, p_at, n, final);
  }
  // Advanced before the request goes out, so that the answer handler finds the new offset when it
  // compares it with the body's size.
  g_put_off += n;
  const tOBX_STATUS s = OBX_PutReq(g_handle, final, p);
  if (s != OBX_SUCCESS) StepDone("refused:" + std::to_string(s));
}

// Callback of both client connections; the handle tells them apart. The packet belongs to this
// function, so each way out has to free it.
void OnClient(tOBX_HANDLE handle, tOBX_EVENT event, UINT8 rsp_code, tOBX_EVT_PARAM, BT_HDR* p_pkt) {
  if (handle == g_handle2 && g_handle2 != 0) {
    // The second session is just connected and disconnected, so its other events end no step.
    if (event == OBX_CONNECT_RSP_EVT || event == OBX_DISCONNECT_RSP_EVT) StepDone(CodeText(rsp_code));
    if (event == OBX_CLOSE_IND_EVT) g_handle2 = 0;
    if (p_pkt != nullptr) GKI_freebuf(p_pkt);
    return;
  }
  switch (event) {
    case OBX_CONNECT_RSP_EVT:
      if (rsp_code == OBX_RSP_OK) Signal([] { g_cl.connected = true; });
      StepDone(CodeText(rsp_code));
      break;
    case OBX_GET_RSP_EVT: {
      UINT8* p_body = nullptr;
      UINT16 len = 0;
      BOOLEAN end = FALSE;
      // The bodies of the answer packets are joined in order; a packet without a body still counts
      // in g_packets.
      if (p_pkt != nullptr && OBX_ReadBodyHdr(p_pkt, &p_body, &len, &end) != 0 && len > 0)
        g_got.insert(g_got.end(), p_body, p_body + len);
      ++g_packets;
      UINT8* p_params = nullptr;
      UINT16 params_len = 0;
      // Keeps the parameters of the first packet that has any; later ones do not replace them.
      if (p_pkt != nullptr && g_params.empty() && OBX_ReadByteStrHdr(p_pkt, OBX_HI_APP_PARMS, &p_params, &params_len, 0))
        g_params = obextest::Hex(Bytes(p_params, p_params + params_len));
      if (g_step.kind == "get-abort") break;  // the Abort's answer ends the step
      if (rsp_code == OBX_RSP_CONTINUE) {
        // Asks for the next packet until the server answers with something other than Continue,
        // which then ends the step.
        if (OBX_GetReq(g_handle, TRUE, nullptr) != OBX_SUCCESS) StepDone("refused");
      } else {
        StepDone(CodeText(rsp_code));
      }
      break;
    }
    case OBX_PUT_RSP_EVT: {
      UINT8 name[64] = {};
      // One byte less than the buffer, which is zeroed, so the name keeps its end mark.
      UINT16 len = sizeof name - 1;
      if (p_pkt != nullptr && OBX_ReadUtf8NameHdr(p_pkt, name, &len)) g_put_name = reinterpret_cast<char*>(name);
      if (g_step.kind == "put-abort") break;
      // Continue with body left means the next part is due.
      if (rsp_code == OBX_RSP_CONTINUE && g_put_off < g_step.body.size()) SendNextPut();
      else if (rsp_code == OBX_RSP_CONTINUE && g_step.body.empty() && g_put_first == false && g_step.value == 0) {
        g_step.value = 1;  // the final packet of a request without a body
        StepDone(CodeText(rsp_code));
      } else StepDone(CodeText(rsp_code));
      break;
    }
    case OBX_SETPATH_RSP_EVT:
    case OBX_ABORT_RSP_EVT:
    case OBX_DISCONNECT_RSP_EVT: StepDone(CodeText(rsp_code)); break;
    case OBX_CLOSE_IND_EVT:
      // Cleared first, so that nothing is sent on the dead session.
      g_handle = 0;
      // Marks the session as gone and ends a waiting step in one change. A step cut off by the
      // loss of the link, such as get-disc, gets its result "close" from here.
      Signal([] {
        g_cl.connected = false;
        if (!g_cl.step_done) {
          g_cl.step_done = true;
          g_cl.result = "close";
        }
      });
      break;
    default: break;
  }
  if (p_pkt != nullptr) GKI_freebuf(p_pkt);
}

// The notification server's callback. It accepts the connection, puts the reports together from
// their packets and notes when Abort, Disconnect and close arrive. It frees the packet at the end.
void OnMns(tOBX_HANDLE handle, tOBX_EVENT event, tOBX_EVT_PARAM param, BT_HDR* p_pkt) {
  switch (event) {
    case OBX_CONNECT_REQ_EVT:
      OBX_ConnectRsp(handle, OBX_RSP_OK, nullptr);
      Signal([] { ++g_cl.mns_connects; });
      break;
    case OBX_PUT_REQ_EVT: {
      ++g_report.puts;
      if (param.put.final) ++g_report.finals;
      UINT8* p_body = nullptr;
      UINT16 len = 0;
      BOOLEAN end = FALSE;
      if (OBX_ReadBodyHdr(p_pkt, &p_body, &len, &end) != 0) {
        g_report.body.insert(g_report.body.end(), p_body, p_body + len);
        // Counts End-of-Body headers separately from final packets, so a test can check that a
        // report has one of each.
        if (end) ++g_report.eob;
      }
      UINT8* p_ap = nullptr;
      UINT16 ap_len = 0;
      // One parameter of tag, length and value makes three bytes. Tag 0x0F is the MAS instance id,
      // so the value at index 2 is the instance; in any other case inst keeps its -1.
      if (OBX_ReadByteStrHdr(p_pkt, OBX_HI_APP_PARMS, &p_ap, &ap_len, 0) && ap_len == 3 && p_ap[0] == 0x0F)
        g_report.inst = p_ap[2];
      OBX_PutRsp(handle, param.put.final ? OBX_RSP_OK : OBX_RSP_CONTINUE, nullptr);
      if (param.put.final) {
        // The finished report is stored before the counter is signalled, so a script that waits
        // for N reports finds them there.
        g_reports.push_back(g_report);
        g_report = Report();
        const int n = static_cast<int>(g_reports.size());
        Signal([n] { g_cl.mns_reports = n; });
      }
      break;
    }
    case OBX_DISCONNECT_REQ_EVT: {
      const long long now = static_cast<long long>(node::Current().NowMs());
      Signal([now] {
        if (g_cl.mns_disc_ms < 0) g_cl.mns_disc_ms = now;
      });
      // Left unanswered with --mns-mute disc, which shows how long the server waits before it
      // drops the link by itself.
      if (!g_mute_disc) OBX_DisconnectRsp(handle, OBX_RSP_OK, nullptr);
      break;
    }
    case OBX_ABORT_REQ_EVT: {
      // The parts received so far belong to the aborted report and must not run into the next one.
      g_report = Report();
      const long long now = static_cast<long long>(node::Current().NowMs());
      Signal([now] {
        if (g_cl.mns_abort_ms < 0) g_cl.mns_abort_ms = now;
        ++g_cl.mns_aborts;
      });
      if (!g_mute_abort) OBX_AbortRsp(handle, OBX_RSP_OK, nullptr);
      break;
    }
    case OBX_CLOSE_IND_EVT: {
      const long long now = static_cast<long long>(node::Current().NowMs());
      Signal([now] {
        if (g_cl.mns_close_ms < 0) g_cl.mns_close_ms = now;
        ++g_cl.mns_closes;
      });
      break;
    }
    default:
      // The notification server has nothing to hand out, so a get is refused and the client is not
      // left waiting.
      if (event == OBX_GET_REQ_EVT) OBX_GetRsp(handle, OBX_RSP_BAD_REQUEST, nullptr);
      break;
  }
  if (p_pkt != nullptr) GKI_freebuf(p_pkt);
}

// Called when the search has ended. It writes one text per MAS record, for example
// "0/0f/0000007f/1001" for instance 0.
void OnSdp(UINT16 status) {
  std::vector<std::string> recs;
  tSDP_DISC_REC* p_rec = nullptr;
  // Each search starts behind the record found before, from null for the first. A failed search
  // skips the loop.
  while (status == 0 && (p_rec = SDP_FindServiceInDb(g_db, BTA_MSE_MAS_UUID, p_rec)) != nullptr) {
    tSDP_DISC_ATTR* a = SDP_FindAttributeInRec(p_rec, BTA_MSE_ATTR_INST_ID);
    tSDP_DISC_ATTR* t = SDP_FindAttributeInRec(p_rec, BTA_MSE_ATTR_MSG_TYPES);
    tSDP_DISC_ATTR* f = SDP_FindAttributeInRec(p_rec, BTA_MSE_ATTR_FEATURES);
    tSDP_DISC_ATTR* p = SDP_FindAttributeInRec(p_rec, BTA_MSE_ATTR_L2CAP_PSM);
    char buf[64];
    // A missing attribute, or one of the wrong length, shows as -1, ee, eeeeeeee or eeee, so it
    // can be told from a real zero.
    std::snprintf(buf, sizeof buf, "%d/%02x/%08x/%04x", a != nullptr && a->len() == 1 ? a->attr_value.u8 : -1,
                  t != nullptr && t->len() == 1 ? t->attr_value.u8 : 0xEE,
                  f != nullptr && f->len() == 4 ? f->attr_value.u32 : 0xEEEEEEEEu,
                  p != nullptr && p->len() == 2 ? p->attr_value.u16 : 0xEEEE);
    recs.push_back(buf);
  }
  // Makes the result independent of the order in which the server lists its records.
  std::sort(recs.begin(), recs.end());
  std::string all;
  for (const std::string& r : recs) all += (all.empty() ? "" : ",") + r;
  if (all.empty()) all = "status:" + std::to_string(status);
  Signal([all] { g_cl.mas_records = all; });
  StepDone(status == 0 ? "20" : "sdp:" + std::to_string(status));
}

// Starts the request of g_step; the caller holds the stack lock. The result arrives later through
// StepDone, except when the stack refuses the request, which ends the step here at once.
void StartStep(const BD_ADDR peer, node::Node& node) {
  g_got.clear();
  g_params.clear();
  g_packets = 0;
  g_put_name.clear();
  g_put_off = 0;
  g_put_first = true;
  tOBX_STATUS s = OBX_SUCCESS;
  const std::string& k = g_step.kind;
  if (k == "connect") {
    // There is no session yet, so the packet is built for the null handle with the smallest packet
    // size.
    BT_HDR* p = OBX_HdrInit(OBX_HANDLE_NULL, OBX_MIN_MTU);
    OBX_AddTargetHdr(p, BTA_MSE_MAS_TARGET, 16);
    const UINT8 scn = static_cast<UINT8>(node.Number("scn", 1));
    if (node.Text("over", "rfcomm") == "l2cap") {
      const UINT16 peer_psm = static_cast<UINT16>(node.Number("psm", 0x1001));
      // AllocSession gets the wanted PSM by pointer and may write back another one. Both numbers
      // therefore receive a security entry before the session is created.
      UINT16 psm = peer_psm;
      s = OBX_AllocSession(nullptr, 0, &psm, OnClient, &g_handle);
      if (s == OBX_SUCCESS) {
        BTM_SetSecurityLevel(TRUE, "MAP_TEST", kTestServiceId, BTM_SEC_NONE, peer_psm, 0, 0);
        BTM_SetSecurityLevel(TRUE, "MAP_TEST", kTestServiceId, BTM_SEC_NONE, psm, 0, 0);
        s = OBX_CreateSession(peer, OBX_MAX_MTU, TRUE, 0, g_handle, p);
      }
    } else {
      BTM_SetSecurityLevel(TRUE, "MAP_TEST", kTestServiceId, BTM_SEC_NONE, 3, 3, scn);
      s = OBX_ConnectReq(peer, scn, static_cast<UINT16>(node.Number("mtu", OBX_MAX_MTU)), OnClient, &g_handle, p);
    }
    // The stack takes the packet over when the call succeeds; after a refusal it still belongs to
    // this function.
    if (s != OBX_SUCCESS) GKI_freebuf(p);
  } else if (k == "connect2") {
    // A second connection from this device to the same instance, over L2CAP.
    BT_HDR* p = OBX_HdrInit(OBX_HANDLE_NULL, OBX_MIN_MTU);
    OBX_AddTargetHdr(p, BTA_MSE_MAS_TARGET, 16);
    const UINT16 peer_psm = static_cast<UINT16>(node.Number("psm", 0x1001));
    UINT16 psm = peer_psm;
    s = OBX_AllocSession(nullptr, 0, &psm, OnClient, &g_handle2);
    if (s == OBX_SUCCESS) {
      BTM_SetSecurityLevel(TRUE, "MAP_TEST", kTestServiceId, BTM_SEC_NONE, peer_psm, 0, 0);
      BTM_SetSecurityLevel(TRUE, "MAP_TEST", kTestServiceId, BTM_SEC_NONE, psm, 0, 0);
      s = OBX_CreateSession(peer, OBX_MAX_MTU, TRUE, 0, g_handle2, p);
    }
    if (s != OBX_SUCCESS) GKI_freebuf(p);
  } else if (k == "disconnect") {
    s = OBX_DisconnectReq(g_handle, nullptr);
  } else if (k == "disconnect2") {
    s = OBX_DisconnectReq(g_handle2, nullptr);
  } else if (k == "setpath") {
    // Without a name the request goes out with no packet at all, which differs from one with an
    // empty Name header.
    BT_HDR* p = nullptr;
    if (g_step.has_name) {
      p = OBX_HdrInit(g_handle, OBX_MIN_MTU);
      OBX_AddUtf8NameHdr(p, reinterpret_cast<const UINT8*>(g_step.name.c_str()));
    }
    s = OBX_SetPathReq(g_handle, static_cast<UINT8>(g_step.value), p);
  } else if (k == "get" || k == "get-abort" || k == "get-disc") {
    s = OBX_GetReq(g_handle, TRUE, RequestPacket(true));
    // Sent right behind the request, before its answer can arrive. The answer to the Abort ends
    // the step.
    if (s == OBX_SUCCESS && k == "get-abort") s = OBX_AbortReq(g_handle, nullptr);
    if (s == OBX_SUCCESS && k == "get-disc") return;  // the script drops the link a little later
  } else if (k == "put" || k == "put-abort") {
    // SendNextPut reports a refusal by itself, so s stays at success for a plain put.
    SendNextPut();
    if (k == "put-abort") s = OBX_AbortReq(g_handle, nullptr);
  } else if (k == "sdp") {
    // The size has to agree with the one given to SDP_InitDiscoveryDb below.
    g_db = static_cast<tSDP_DISCOVERY_DB*>(GKI_getbuf(2000));
    tBT_UUID uuid = {};
    uuid.len = 2;
    uuid.uu.uuid16 = BTA_MSE_MAS_UUID;
    const UINT16 attrs[] = {ATTR_ID_SERVICE_CLASS_ID_LIST, BTA_MSE_ATTR_INST_ID, BTA_MSE_ATTR_MSG_TYPES,
                            BTA_MSE_ATTR_FEATURES, BTA_MSE_ATTR_L2CAP_PSM};
    if (g_db == nullptr || !SDP_InitDiscoveryDb(g_db, 2000, 1, &uuid, 5, attrs) ||
        !SDP_ServiceSearchAttributeRequest(peer, g_db, OnSdp))
      s = OBX_FAILURE;
  } else {
    return;  // the waits run on the script side
  }
  if (s != OBX_SUCCESS) StepDone("refused:" + std::to_string(s));
}

// A record with profile version 1.0 and no PSM attribute, so a server that reads it finds nothing
// but the RFCOMM channel to connect to.
UINT32 LegacyMnsRecord(UINT8 scn) {
  const UINT32 h = SDP_CreateRecord();
  const UINT16 uuid = BTA_MSE_MNS_UUID;
  SDP_AddServiceClassIdList(h, 1, &uuid);
  const tSDP_PROTOCOL_ELEM proto[3] = {{UUID_PROTOCOL_L2CAP, 0, {0}}, {UUID_PROTOCOL_RFCOMM, 1, {scn}}, {0x0008, 0, {0}}};
  SDP_AddProtocolList(h, 3, proto);
  SDP_AddProfileDescriptorList(h, BTA_MSE_MAP_UUID, 0x0100);
  return h;
}

// Starts the notification server, then runs the steps one by one and writes a result for each.
// Returns 2 when the peer is missing or the link key cannot be used, otherwise 0.
int RunClient(node::Node& node) {
  BD_ADDR peer = {};
  if (!node.Peer(peer)) return 2;
  const std::vector<Step> steps = ParseSteps(node.Text("steps", "connect;disconnect"));
  const std::string save_dir = node.Text("save-dir", "");
  const std::string mute = node.Text("mns-mute", "");
  g_mute_abort = mute.find("abort") != std::string::npos;
  g_mute_disc = mute.find("disc") != std::string::npos;
  {
    GkiStackLock lock;
    const std::string bond = node.Text("link-key", "");
    if (!bond.empty()) {
      const size_t colon = bond.find(':');
      const Bytes key = obextest::FromHex(bond.substr(0, colon));
      // The text after the colon is the key type; without a colon the whole text is the key and
      // the type is 0.
      const UINT8 type = colon != std::string::npos ? static_cast<UINT8>(std::stoi(bond.substr(colon + 1))) : 0;
      const UINT32 trusted[2] = {0, 0};
      if (key.size() != LINK_KEY_LEN ||
          !BTM_SecAddDevice(peer, nullptr, nullptr, nullptr, trusted, key.data(), type, BTM_IO_CAP_IO))
        return 2;
    }
    btsnd_hcic_write_scan_enable(kPageScanOnly);
    const UINT8 mns_scn = static_cast<UINT8>(node.Number("mns-scn", 9));
    const UINT16 mns_psm = static_cast<UINT16>(node.Number("mns-psm", 0x1009));
    // Static, because the start parameters hold a pointer to it.
    static const tOBX_TARGET kMns = {16, {0xBB, 0x58, 0x2B, 0x41, 0x42, 0x0C, 0x11, 0xDB, 0xB0, 0xDE, 0x08, 0x00, 0x20,
                                          0x0C, 0x9A, 0x66}};
    tOBX_StartParams params = {};
    params.p_target = &kMns;
    params.p_cback = OnMns;
    params.mtu = static_cast<UINT16>(node.Number("mns-mtu", OBX_MAX_MTU));
    params.scn = mns_scn;
    params.max_sessions = 1;
    params.psm = mns_psm;
    params.srm = 1;
    tOBX_HANDLE server = 0;
    // The status is published and not acted on, so a failed start shows up in the results while
    // the steps still run.
    node.Put("mns_start", OBX_StartServer(&params, &server));
    BTM_SetSecurityLevel(FALSE, "MNS_TEST", kTestServiceId, BTM_SEC_NONE, 3, 3, mns_scn);
    BTM_SetSecurityLevel(FALSE, "MNS_TEST", kTestServiceId, BTM_SEC_NONE, mns_psm, 0, 0);
    const UINT32 rec = node.Number("mns-legacy", 0) != 0 ? LegacyMnsRecord(mns_scn)
                                                         : bta_mas_sdp_register("MAP MNS", mns_scn, mns_psm, 0x7F);
    node.Put("mns_record", rec != 0 ? 1 : 0);
  }
  // Gives the server node time to start its instances before the first request.
  node.SleepUntil(static_cast<uint64_t>(node.Number("start-ms", 1000)));
  for (size_t i = 0; i < steps.size(); ++i) {
    const std::string key = "step_" + std::to_string(i);
    // The waiting steps run here, without the stack lock, so the callbacks can go on changing the
    // counters. A wait that is not fulfilled within 20 seconds reports "hang" and the next step
    // follows.
    if (steps[i].kind == "wait-reports") {
      const int want = steps[i].value;
      const bool ok = node.Wait([want] { return g_cl.mns_reports >= want; }, 20000);
      node.Put(key, ok ? "20" : "hang");
      continue;
    }
    if (steps[i].kind == "sleep") {
      node.Sleep(static_cast<uint32_t>(steps[i].value));
      node.Put(key, "20");
      continue;
    }
    if (steps[i].kind == "wait-aborts") {
      const bool ok = node.Wait([] { return g_cl.mns_aborts > 0; }, 20000);
      node.Put(key, ok ? "20" : "hang");
      continue;
    }
    if (steps[i].kind == "wait-close") {
      // True as well when no session was ever connected, so the step belongs after a connect.
      const bool ok = node.Wait([] { return !g_cl.connected; }, 20000);
      node.Put(key, ok ? "20" : "hang");
      continue;
    }
    if (steps[i].kind == "wait-mn-close") {
      const bool ok = node.Wait([] { return g_cl.mns_closes > 0; }, 20000);
      node.Put(key, ok ? "20" : "hang");
      continue;
    }
    // Has to come before the request: a flag left from the step before would end this one at once
    // with the old result.
    node.Signal([] { g_cl.step_done = false; });
    {
      GkiStackLock lock;
      g_step = steps[i];
      StartStep(peer, node);
    }
    if (steps[i].kind == "get-disc") {
      // The request has reached the server and its store is at work: the link goes.
      node.Sleep(static_cast<uint32_t>(node.Number("disc-after-ms", 100)));
      GkiStackLock lock;
      // Drops the baseband link under the running request. The close event that follows ends the
      // step.
      btm_remove_acl(peer, BT_TRANSPORT_BR_EDR);
    }
    // Stays in place when no result comes within 20 seconds; the remaining steps are still run.
    std::string result = "hang";
    node.Wait(
        [&] {
          if (g_cl.step_done) result = g_cl.result;
          return g_cl.step_done;
        },
        20000);
    node.Put(key, result);
    GkiStackLock lock;
    // The prefix also matches get-abort and get-disc, which report what had arrived before the
    // end.
    if (g_step.kind.rfind("get", 0) == 0) {
      const std::string k = "get_" + std::to_string(i);
      node.Put(k + "_params", g_params.empty() ? "-" : g_params);
      node.Put(k + "_packets", g_packets);
      node.Put(k + "_bytes", static_cast<long long>(g_got.size()));
      if (!save_dir.empty()) WriteWhole(save_dir + "/" + k + ".bin", std::string(g_got.begin(), g_got.end()));
    }
    if (g_step.kind.rfind("put", 0) == 0) node.Put("put_" + std::to_string(i) + "_name", g_put_name.empty() ? "-" : g_put_name);
  }
  // Gives the last disconnect up to 5 seconds to take effect, then the linger time lets the server
  // close its notification connection before the counters are read.
  node.Wait([] { return !g_cl.connected; }, 5000);
  node.Sleep(static_cast<uint32_t>(node.Number("linger-ms", 500)));
  GkiStackLock lock;
  node.Put("mns_connects", g_cl.mns_connects);
  node.Put("mns_reports", static_cast<long long>(g_reports.size()));
  node.Put("mns_closes", g_cl.mns_closes);
  node.Put("mns_aborts", g_cl.mns_aborts);
  node.Put("mns_abort_ms", g_cl.mns_abort_ms);
  node.Put("mns_disc_ms", g_cl.mns_disc_ms);
  node.Put("mns_close_ms", g_cl.mns_close_ms);
  node.Put("mas_records", g_cl.mas_records);
  for (size_t n = 0; n < g_reports.size(); ++n) {
    const Report& r = g_reports[n];
    const std::string k = "mns_report_" + std::to_string(n);
    node.Put(k + "_puts", r.puts);
    node.Put(k + "_finals", r.finals);
    node.Put(k + "_eob", r.eob);
    node.Put(k + "_inst", r.inst);
    if (!save_dir.empty()) WriteWhole(save_dir + "/" + k + ".bin", std::string(r.body.begin(), r.body.end()));
  }
  // Freed after the steps are done and the linger time has passed, under the stack lock.
  if (g_db != nullptr) GKI_freebuf(g_db);
  g_db = nullptr;
  return 0;
}

// Ties the name "mse-server" to RunServer, with SetUpServer as the set-up function that installs
// the file call-outs.
const node::Role kServer("mse-server", RunServer,
                         "message access server on an in-memory store; --root DIR --instances N --delay-ms N "
                         "--messages N --subject-len N --notify N --deny 1 --deny-ops LIST --act LIST --restart 1 --mn-sec N "
                         "--until-ms T",
                         SetUpServer);
// The client uses no file call-outs, so it has no set-up function.
const node::Role kClient("map-client", RunClient,
                         "MAP client and notification server; --peer ADDR --steps ... --scn N | --over l2cap --psm N "
                         "--mns-scn N --mns-psm N --mns-mtu N --mns-legacy 1 --mns-mute LIST --save-dir DIR --link-key HEX:TYPE",
                         nullptr);

}  // namespace
