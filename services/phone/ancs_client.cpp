/*
 * Fetches the details of a phone's notifications over the Apple Notification Center Service and
 * hands each to a registered callback as one record. A notification-source value queues a UID, and
 * the event thread requests the attributes of the UID at the front. The BTU task reassembles that
 * reply and a second one with the app's name; the event thread then delivers the record and drops
 * the UID. One mutex guards the state these threads and the dequeue timer share. Characteristics
 * must be explored before btapp_ancs_cfg subscribes, and the confirmed notification-source
 * subscription starts the event thread.
 */
#include "services/phone/ancs_client.h"

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "bta/sys/bta_sys.h"
#include "os/clock.h"
#include "os/periodic_timer.h"
#include "os/sync.h"

// The 128-bit UUIDs here are stored least significant byte first, the order in which
// btapp_ancs_check_service_uuid compares them with the discovered ones.
const UINT8 kAncsServiceUuid[16] = {0xD0, 0x00, 0x2D, 0x12, 0x1E, 0x4B, 0x0F, 0xA4,
                                    0x99, 0x4E, 0xCE, 0xB5, 0x31, 0xF4, 0x05, 0x79};
const UINT8 kAncsControlPointUuid[16] = {0xD9, 0xD9, 0xAA, 0xFD, 0xBD, 0x9B, 0x21, 0x98,
                                         0xA8, 0x49, 0xE1, 0x45, 0xF3, 0xD8, 0xD1, 0x69};
const UINT8 kAncsNotificationSourceUuid[16] = {0xBD, 0x1D, 0xA2, 0x99, 0xE6, 0x25, 0x58, 0x8C,
                                               0xD9, 0x42, 0x01, 0x63, 0x0D, 0x12, 0xBF, 0x9F};
const UINT8 kAncsDataSourceUuid[16] = {0xFB, 0x7B, 0x7C, 0xCE, 0x6A, 0xB3, 0x44, 0xBE,
                                       0xB5, 0x4B, 0xD6, 0x24, 0xE9, 0xC6, 0xEA, 0x22};

namespace {

constexpr UINT16 kUuidCcc = 0x2902;
constexpr UINT8 kWriteType = 2;
constexpr UINT8 kAuthReq = 2;
constexpr UINT16 kNoConnId = 0xFFFF;
constexpr size_t kNtfSourceLen = 8;

// Attribute ids of the notification reply, and where chunk 0 keeps the app identifier.
constexpr UINT8 kAttrAppId = 0;
constexpr UINT8 kAttrDate = 5;
constexpr UINT8 kDateLen = 15;
// Command id (1), UID (4), attribute id (1) and 16-bit length (2) come before the identifier's
// first byte: 1 + 4 + 1 + 2 = 8.
constexpr size_t kAppIdAt = 8;

UINT16 Le16(const UINT8* p) { return static_cast<UINT16>(p[0] | (p[1] << 8)); }
void PutLe16(UINT8* p, size_t v) {
  p[0] = static_cast<UINT8>(v & 0xFF);
  p[1] = static_cast<UINT8>((v >> 8) & 0xFF);
}

// Every attribute of a complete notification reply (after the command id and the UID) lies within
// the bytes received.
bool NtfAttributesWhole(const UINT8* reply, size_t len) {
  // The walk starts behind the command id and the 4-byte UID. Each attribute is an id, a 16-bit
  // length and its data: in a reply of 30 bytes a first attribute of 22 ends exactly at 5 + 3 + 22
  // = 30 and passes, while 23 fails. A reply with no attributes at all passes.
  size_t at = 5;
  if (len < at) return false;
  while (at < len) {
    if (len - at < 3) return false;
    const size_t attr_len = Le16(reply + at + 1);
    // Subtracting from len, after the check for 3 header bytes, keeps the unsigned arithmetic from
    // wrapping.
    if (len - at - 3 < attr_len) return false;
    at += 3 + attr_len;
  }
  return true;
}

}  // namespace

// ----- Reassembly ----------------------------------------------------------------------------------

bool ancs_ntf_source_uid(const UINT8* value, size_t len, UINT32* uid) {
  if (len < kNtfSourceLen) {
    APPL_TRACE_ERROR("[AncsClient] notification source value of %u bytes dropped", static_cast<unsigned>(len));
    return false;
  }
  const UINT8 event = value[0];
  const UINT8 category = value[2];
  const UINT8 count = value[3];
  if (count == 0) {
    APPL_TRACE_DEBUG("[AncsClient] %s [info] Invalid CategoryCount for ANCS, don't do enqueue", __func__);
    return false;
  }
  // Only added (0) and removed (2) events pass; modified ones are dropped. A removal that brings
  // the category's count down to 0 has already been turned away above.
  if (event != 0 && event != 2) return false;
  if (category != 1 && category != 2 && category != 4 && category != 5) return false;
  *uid = static_cast<UINT32>(value[4]) | (static_cast<UINT32>(value[5]) << 8) |
         (static_cast<UINT32>(value[6]) << 16) | (static_cast<UINT32>(value[7]) << 24);
  return true;
}

// Builds the 17-byte attribute request; a UID of 0x01020304 goes out as 04 03 02 01. Attributes 1
// to 3 carry a limit of 0x0064 = 100 bytes each. The date (5) must stay last, because
// ancs_take_data_source takes a date at the end of a full chunk as the end of the reply.
std::vector<UINT8> ancs_ntf_request(UINT32 uid) {
  return {0x00,
          static_cast<UINT8>(uid & 0xFF),
          static_cast<UINT8>((uid >> 8) & 0xFF),
          static_cast<UINT8>((uid >> 16) & 0xFF),
          static_cast<UINT8>((uid >> 24) & 0xFF),
          0x00,
          0x01, 0x64, 0x00,
          0x02, 0x64, 0x00,
          0x03, 0x64, 0x00,
          0x04,
          0x05};
}

// The identifier goes out with a terminating NUL, followed by the one attribute wanted, the
// display name (0). It needs app_id already captured from the notification reply, so it is called
// only after kRequestApp.
std::vector<UINT8> ancs_app_request(const tANCS_INFO& info) {
  std::vector<UINT8> out;
  out.push_back(0x01);
  out.insert(out.end(), info.app_id, info.app_id + info.app_id_len);
  out.push_back(0x00);
  out.push_back(0x00);
  return out;
}

// Feeds one data-source value into the reassembly and says what the caller must do next. The
// record becomes: 16-bit length, notification reply, 16-bit length, app reply. Values that come
// while no reply is awaited, or after an error, are ignored until a new request sets the status
// again. The caller holds the lock that guards `info`.
tANCS_STEP ancs_take_data_source(tANCS_INFO& info, const UINT8* value, size_t len, std::vector<UINT8>* report) {
  if (info.status == ANCS_ST_NTF_SENT) {
    info.status = ANCS_ST_NTF_RECEIVING;
  } else if (info.status == ANCS_ST_APP_SENT) {
    info.status = ANCS_ST_APP_RECEIVING;
  } else if (info.status != ANCS_ST_NTF_RECEIVING && info.status != ANCS_ST_APP_RECEIVING) {
    return tANCS_STEP::kNothing;
  }
  // A value longer than one chunk is cut up, so the end-of-reply tests below work the same
  // whatever the size of the values; 45 bytes with a 20-byte chunk are handled as 20, 20 and 5.
  for (size_t off = 0; off < len; off += ANCS_CHUNK) {
    const size_t n = len - off < ANCS_CHUNK ? len - off : ANCS_CHUNK;
    const UINT8* c = value + off;
    if (info.status == ANCS_ST_NTF_RECEIVING) {
      // The test for 8 bytes also covers the reads of the attribute id at c[5] and of the length
      // at c[6] and c[7].
      if (info.ntf_chunks == 0 && (n < kAppIdAt || c[5] != kAttrAppId)) {
        APPL_TRACE_ERROR("[AncsClient] notification reply does not begin with the app identifier");
        info.status = ANCS_ST_ERROR;
        break;
      }
      // Room for the reply, the app reply's length and at least its first byte.
      if (info.ntf_received + n + 2 >= ANCS_RECORD_DATA) {
        APPL_TRACE_ERROR("[AncsClient] notification reply longer than the record");
        info.status = ANCS_ST_ERROR;
        break;
      }
      // The reply starts at offset 2, leaving room for its length, which is known only at the end.
      std::memcpy(info.record + 2 + info.ntf_received, c, n);
      if (info.ntf_chunks == 0) info.app_id_len = Le16(c + 6);
      info.ntf_received += n;
      ++info.ntf_chunks;
      // The identifier may span chunks, so it is copied once all of it has arrived: one of 19
      // bytes needs 8 + 19 = 27 bytes received. One longer than ANCS_APP_ID_MAX is never captured
      // and ends in an error after the loop.
      if (!info.app_id_captured && info.app_id_len <= ANCS_APP_ID_MAX &&
          info.ntf_received >= kAppIdAt + info.app_id_len) {
        std::memcpy(info.app_id, info.record + 2 + kAppIdAt, info.app_id_len);
        info.app_id[info.app_id_len] = '\0';
        info.app_id_captured = true;
      }
      // A reply that exactly fills its last chunk has no short chunk to mark its end, so the
      // closing date is recognised instead. Its header is at c[2] to c[4], its 15 characters run
      // from c[5] to c[19], and the 'T' between day and time, the ninth character, is at c[13].
      const bool date_ends_chunk = n == ANCS_CHUNK && c[2] == kAttrDate && c[3] == kDateLen && c[4] == 0 && c[13] == 'T';
      if (n < ANCS_CHUNK || date_ends_chunk) {
        // The reply is accepted only if its attribute lengths add up, so a reader of the record
        // can walk them without leaving the reply.
        info.status = NtfAttributesWhole(info.record + 2, info.ntf_received) ? ANCS_ST_NTF_DONE : ANCS_ST_ERROR;
        if (info.status == ANCS_ST_ERROR) APPL_TRACE_ERROR("[AncsClient] notification reply attributes overrun");
        break;
      }
    } else {
      if (info.app_id_len > ANCS_APP_ID_REPLY_MAX) {
        APPL_TRACE_ERROR("[AncsClient] app identifier of %u bytes too long for the app reply", info.app_id_len);
        info.status = ANCS_ST_ERROR;
        break;
      }
      // Fixed at the first app chunk, behind both length fields: a notification reply of 90 bytes
      // gives 2 + 90 + 2 = 94.
      if (info.app_chunks == 0) info.app_start = 2 + info.ntf_received + 2;
      if (info.app_start + info.app_received + n > sizeof(info.record)) {
        APPL_TRACE_ERROR("[AncsClient] app reply longer than the record");
        info.status = ANCS_ST_ERROR;
        break;
      }
      std::memcpy(info.record + info.app_start + info.app_received, c, n);
      info.app_received += n;
      ++info.app_chunks;
      // Command id, identifier, its NUL, then the display name: id and a 16-bit length.
      const size_t header = 1 + info.app_id_len + 1 + 3;
      // The total is known once the name's length has arrived; 0 means not yet known. With a
      // 19-byte identifier the header is 24 bytes, the length sits at offsets 22 and 23, and a
      // name of 8 bytes ends at 32. The header may itself be split between chunks.
      if (info.app_name_end == 0 && info.app_received >= header) {
        info.app_name_end = header + Le16(info.record + info.app_start + header - 2);
      }
      if (info.app_name_end != 0 && info.app_received >= info.app_name_end) {
        // Both length fields are filled in last. The second holds the end of the name, not the
        // bytes received, so anything after the name stays out of the report.
        PutLe16(info.record, info.ntf_received);
        PutLe16(info.record + 2 + info.ntf_received, info.app_name_end);
        info.status = ANCS_ST_DONE;
        break;
      }
    }
  }
  if (info.status == ANCS_ST_NTF_DONE && !info.app_id_captured) {
    APPL_TRACE_ERROR("[AncsClient] app identifier of %u bytes not taken", info.app_id_len);
    info.status = ANCS_ST_ERROR;
  }
  // The status stays at ANCS_ST_NTF_DONE until RequestApp moves it on; data arriving in between is
  // ignored.
  if (info.status == ANCS_ST_NTF_DONE) return tANCS_STEP::kRequestApp;
  if (info.status == ANCS_ST_DONE) {
    if (report != nullptr) report->assign(info.record, info.record + info.app_start + info.app_name_end);
    info.status = ANCS_ST_IDLE;
    return tANCS_STEP::kReport;
  }
  return tANCS_STEP::kNothing;
}

// ----- The client ----------------------------------------------------------------------------------

namespace {

bool DefaultFindPeer(const BD_ADDR bda, UINT16* conn_id, tBTAPP_GATTC_SVC_REC* rec) {
  tBTAPP_GATTC_PROFILE_CLCB* p = btapp_gattc_profile_find_clcb_by_bda(bda);
  if (p == nullptr) return false;
  *conn_id = p->conn_id;
  *rec = p->svc[BTAPP_GATTC_SVC_ANCS];
  return true;
}

enum Event { kDequeue = 0, kCompleted = 1, kReport = 2, kEvents = 3 };

// The state shared by the BTU task, the timer and the event thread. `mu` guards everything here
// but the thread and the timer objects themselves.
struct Client {
  os::Mutex mu;
  os::CondVar cv;
  // Flags, not counters: several raises of one event before the thread gets to it are served once.
  bool events[kEvents] = {};
  bool stop = false;
  bool running = false;
  std::thread thread;
  os::PeriodicTimer timer;
  std::deque<UINT32> queue;
  bool timeouted = false;  // the queue ran empty once: new entries are asked for at once
  tANCS_INFO info;
  // Filled by the BTU task and swapped out by the event thread; a report finished before the last
  // one was taken replaces it.
  std::vector<UINT8> pending_report;
  BD_ADDR peer = {};
  tANCS_INFO_CBACK* info_cb = nullptr;

  // The event thread and the timer run for the life of the process: both end here at its exit
  // (a thread still joinable at its destruction ends the process abnormally).
  ~Client() {
    // Stopped while `mu` is free, because the timer's callback takes it.
    timer.Stop();
    {
      std::lock_guard<os::Mutex> lock(mu);
      stop = true;
      cv.notify_all();
    }
    if (thread.joinable()) thread.join();
  }
};

Client& C() {
  static Client c;
  return c;
}

// Under C().mu.
void Raise(Event e) {
  C().events[e] = true;
  os::GetClock().Wake(C().cv);
}

// For callers that do not hold the lock, such as the timer; calling it with `mu` held would lock
// it twice.
void RaiseUnlocked(Event e) {
  std::lock_guard<os::Mutex> lock(C().mu);
  Raise(e);
}

tBT_UUID Uuid128(const UINT8* value) {
  tBT_UUID u{};
  u.len = 16;
  std::memcpy(u.uu.uuid128, value, 16);
  return u;
}

// A UUID length of 0 never matches, so a characteristic that was not found, which ExploreChar
// zeroes, cannot be mistaken for the one in an event.
bool SameChar(const tBTA_GATT_ID& a, const tBTA_GATT_ID& b) {
  return a.inst_id == b.inst_id && a.uuid.len == b.uuid.len && a.uuid.len != 0 &&
         std::memcmp(a.uuid.uu.uuid128, b.uuid.uu.uuid128, a.uuid.len == 2 ? 2 : a.uuid.len) == 0;
}

// Get Notification Attributes for `uid` to the peer; on the event thread.
void RequestNotification(UINT32 uid) {
  BD_ADDR peer;
  {
    std::lock_guard<os::Mutex> lock(C().mu);
    bdaddr_copy(peer, C().peer);
  }
  UINT16 conn_id = 0;
  tBTAPP_GATTC_SVC_REC rec{};
  if (!ancs_client_calls.find_peer(peer, &conn_id, &rec)) {
    APPL_TRACE_ERROR("btapp_ancs_command0_GetNtfAttr [WAS] Invalid p_clcb parameter !");
    ancs_client_calls.disconnect(peer);
    return;
  }
  {
    std::lock_guard<os::Mutex> lock(C().mu);
    // The state is reset before the write goes out: the answer arrives on the BTU task, and
    // ancs_take_data_source ignores it unless the status already says that a request was sent.
    C().info = tANCS_INFO{};
    C().info.uid = uid;
    C().info.status = ANCS_ST_NTF_SENT;
  }
  const std::vector<UINT8> req = ancs_ntf_request(uid);
  tBTA_GATTC_CHAR_ID id{rec.srvc_id, rec.chars[ANCS_CHAR_CP].char_id};
  ancs_client_calls.write_value(conn_id, &id, kWriteType, static_cast<UINT16>(req.size()), req.data(), kAuthReq);
}

// Get App Attributes; on the BTU task, right after the notification reply.
void RequestApp(UINT16 conn_id, const tBTAPP_GATTC_SVC_REC& rec) {
  std::vector<UINT8> req;
  {
    std::lock_guard<os::Mutex> lock(C().mu);
    req = ancs_app_request(C().info);
    // Set before the write for the same reason as in RequestNotification: the app reply may come
    // at once.
    C().info.status = ANCS_ST_APP_SENT;
  }
  tBTA_GATTC_CHAR_ID id{rec.srvc_id, rec.chars[ANCS_CHAR_CP].char_id};
  ancs_client_calls.write_value(conn_id, &id, kWriteType, static_cast<UINT16>(req.size()), req.data(), kAuthReq);
}

// Serves one event per round, a dequeue before a completion before a report. The lock is given up
// for requests and for the callback, so the BTU task can queue UIDs and reassemble replies
// meanwhile.
void EventThread() {
  Client& c = C();
  os::Clock& clock = os::GetClock();
  std::unique_lock<os::Mutex> lock(c.mu);
  for (;;) {
    clock.Wait(lock, c.cv, [&] { return c.stop || c.events[kDequeue] || c.events[kCompleted] || c.events[kReport]; });
    if (c.stop) return;
    if (c.events[kDequeue]) {
      c.events[kDequeue] = false;
      if (c.queue.empty()) {
        APPL_TRACE_DEBUG("[AncsSimpleQueue] empty");
        continue;
      }
      // The UID is read but stays in the queue until kCompleted. A request that gets no usable
      // answer is therefore made again at a later dequeue.
      const UINT32 uid = c.queue.front();
      lock.unlock();
      RequestNotification(uid);
      lock.lock();
      // The phone's answer comes before the next dequeue.
      clock.WaitFor(lock, c.cv, kAncsRequestPauseMs, [&] { return c.stop; });
    } else if (c.events[kCompleted]) {
      c.events[kCompleted] = false;
      // The queue may have been cleared by a disconnect or a new subscription while the request
      // was under way.
      if (!c.queue.empty()) {
        c.queue.pop_front();
        APPL_TRACE_DEBUG("[AncsSimpleQueue] %u left", static_cast<unsigned>(c.queue.size()));
      }
      if (!c.queue.empty()) {
        Raise(kDequeue);
      } else if (!c.timeouted) {
        c.timeouted = true;
      }
    } else {
      c.events[kReport] = false;
      std::vector<UINT8> record;
      record.swap(c.pending_report);
      tANCS_INFO_CBACK* cb = c.info_cb;
      lock.unlock();
      // Runs without the lock on the event thread. The bytes belong to this round's local vector,
      // so a callback that needs them later must copy them.
      if (cb != nullptr && !record.empty()) cb(record.data(), record.size());
      lock.lock();
      Raise(kCompleted);
    }
  }
}

// Starts the event thread and the dequeue timer once. Further calls do nothing until
// ancs_client_stop, so a repeated subscription does no harm.
void StartThreads() {
  Client& c = C();
  {
    std::lock_guard<os::Mutex> lock(c.mu);
    if (c.running) return;
    // Claimed under the lock before the thread exists, so two callers cannot both start one. It is
    // given back if the start fails, which lets the next subscription try again.
    c.running = true;
    c.stop = false;
  }
  const uint64_t ticket = os::GetClock().AddParticipant();
  try {
    // Assigning to a thread object that is still joinable would end the process; ancs_client_stop
    // keeps this from happening by joining before it clears `running`. The ticket is ended by the
    // thread itself, or by the handler below if no thread came up.
    c.thread = std::thread([ticket] {
      os::BindParticipant(ticket);
      EventThread();
      os::EndParticipant(ticket, nullptr);
    });
  } catch (const std::system_error&) {
    os::EndParticipant(ticket, nullptr);
    APPL_TRACE_ERROR("[AncsClient][ERR] the event thread could not be started");
    std::lock_guard<os::Mutex> lock(c.mu);
    c.running = false;
    return;
  }
  if (!c.timer.Start(kAncsFirstDequeueMs, kAncsDequeuePeriodMs, [] { RaiseUnlocked(kDequeue); })) {
    APPL_TRACE_ERROR("[ERR] the dequeue timer could not be started");
  }
}

// Looks up one characteristic into its slot of the service record. One that is missing is zeroed,
// so it fails btapp_ancs_check_service_uuid and no subscription is written.
void ExploreChar(UINT16 conn_id, tBTAPP_GATTC_SVC_REC* p_rec, int slot, const UINT8* uuid, const char* name) {
  const tBT_UUID cond = Uuid128(uuid);
  if (ancs_client_calls.get_first_char(conn_id, &p_rec->srvc_id, &cond, &p_rec->chars[slot], &p_rec->props[slot]) !=
      BTA_GATT_OK) {
    APPL_TRACE_ERROR("[AncsClient] %s characteristic not found", name);
    std::memset(&p_rec->chars[slot], 0, sizeof(p_rec->chars[slot]));
    return;
  }
  // This lookup only feeds the log; btapp_ancs_cfg builds the descriptor's id itself.
  if (slot == ANCS_CHAR_NS) {
    tBT_UUID ccc{};
    ccc.len = 2;
    ccc.uu.uuid16 = kUuidCcc;
    tBTA_GATTC_CHAR_DESCR_ID descr{};
    if (ancs_client_calls.get_first_descr(conn_id, &p_rec->chars[slot], &ccc, &descr) == BTA_GATT_OK) {
      APPL_TRACE_DEBUG("[AncsClient] NS client configuration found");
    } else {
      APPL_TRACE_ERROR("[AncsClient] NS client configuration not found");
    }
  }
}

void NotifyHandler(UINT16 conn_id, tBTAPP_GATTC_SVC_REC* p_rec, const tBTA_GATTC_NOTIFY* p_notify) {
  btapp_ancs_process_char_indicate(conn_id, p_rec, p_notify);
}

void CloseHandler(const BD_ADDR) { btapp_ancs_release_notificationUID_queue(); }

const tBTAPP_GATTC_CLIENT kClient = [] {
  tBTAPP_GATTC_CLIENT c{};
  c.char_explore = btapp_ancs_char_explore;
  c.write_cmpl = btapp_ancs_write_cmpl;
  c.notify = NotifyHandler;
  c.close = CloseHandler;
  return c;
}();

}  // namespace

tANCS_CLIENT_CALLS ancs_client_calls;

namespace {
// Through the engine's table as it stands at the call (tests replace it).
tBTA_GATT_STATUS EngineGetFirstChar(UINT16 conn_id, const tBTA_GATT_SRVC_ID* p_srvc_id, const tBT_UUID* p_cond,
                                    tBTA_GATTC_CHAR_ID* p_result, UINT8* p_property) {
  return btapp_gattc_profile_calls.get_first_char(conn_id, p_srvc_id, p_cond, p_result, p_property);
}
}  // namespace

void ancs_client_reset_calls() {
  ancs_client_calls = {EngineGetFirstChar,
                       BTA_GATTC_GetFirstCharDescr,
                       BTA_GATTC_WriteCharDescr,
                       BTA_GATTC_WriteCharValue,
                       DefaultFindPeer,
                       btapp_gattc_profile_register_notif,
                       btapp_gattc_profile_disconnect};
}

namespace {
// Fills the call table during static initialisation. It is defined after ancs_client_calls, and
// objects in one translation unit are initialised in order of definition.
struct ResetCallsOnce {
  ResetCallsOnce() { ancs_client_reset_calls(); }
} reset_calls_once;
}  // namespace

void btapp_ancs_client_init() { btapp_gattc_profile_register_client(BTAPP_GATTC_SVC_ANCS, &kClient); }

void btapp_ancs_char_explore(tBTAPP_GATTC_PROFILE_CLCB* p_clcb, tBTAPP_GATTC_SVC_REC* p_rec,
                             const tBTA_GATTC_SRVC_RES* p_res) {
  p_rec->srvc_id = p_res->service_uuid;
  const UINT16 conn_id = p_clcb->conn_id;
  ExploreChar(conn_id, p_rec, ANCS_CHAR_CP, kAncsControlPointUuid, "CP");
  ExploreChar(conn_id, p_rec, ANCS_CHAR_NS, kAncsNotificationSourceUuid, "NS");
  ExploreChar(conn_id, p_rec, ANCS_CHAR_DS, kAncsDataSourceUuid, "DS");
}

// TRUE only if the service and all three characteristics carry the expected UUIDs. The comparison
// starts at byte 15, the most significant, so the log names the highest byte that differs.
BOOLEAN btapp_ancs_check_service_uuid(const tBTAPP_GATTC_SVC_REC* p_rec) {
  struct {
    const tBT_UUID* uuid;
    const UINT8* want;
    const char* what;
  } checks[] = {{&p_rec->srvc_id.id.uuid, kAncsServiceUuid, "ANCS service"},
                {&p_rec->chars[ANCS_CHAR_CP].char_id.uuid, kAncsControlPointUuid, "characteristic(CP)"},
                {&p_rec->chars[ANCS_CHAR_NS].char_id.uuid, kAncsNotificationSourceUuid, "characteristic(NS)"},
                {&p_rec->chars[ANCS_CHAR_DS].char_id.uuid, kAncsDataSourceUuid, "characteristic(DS)"}};
  for (const auto& ch : checks) {
    if (ch.uuid->len != 16) {
      APPL_TRACE_ERROR("[AncsClient] %s [ERR] Invalid %s uuid length ! (p_cb uuid len: %d)", __func__, ch.what,
                       ch.uuid->len);
      return FALSE;
    }
    for (int i = 15; i >= 0; --i) {
      if (ch.uuid->uu.uuid128[i] != ch.want[i]) {
        APPL_TRACE_ERROR("[AncsClient] %s [ERR] Invalid %s uuid (Orig: 0x%02X, Invalid: 0x%02X)", __func__, ch.what,
                         ch.want[i], ch.uuid->uu.uuid128[i]);
        return FALSE;
      }
    }
  }
  return TRUE;
}

// Remembers the peer for later requests, then subscribes to one of the two sources. With any other
// `type` it only sets the peer.
void btapp_ancs_cfg(const BD_ADDR bda, int type) {
  {
    std::lock_guard<os::Mutex> lock(C().mu);
    bdaddr_copy(C().peer, bda);
  }
  if (type != ANCS_CFG_NOTIFICATION_SOURCE && type != ANCS_CFG_DATA_SOURCE) return;
  UINT16 conn_id = 0;
  tBTAPP_GATTC_SVC_REC rec{};
  if (!ancs_client_calls.find_peer(bda, &conn_id, &rec) || conn_id == kNoConnId) return;
  if (!btapp_ancs_check_service_uuid(&rec)) {
    APPL_TRACE_ERROR("[AncsClient] %s [WAS] Stop wrtie ANCS configure due to invalid service/char uuid", __func__);
    return;
  }
  tBTA_GATTC_CHAR_DESCR_ID descr{};
  descr.char_id.srvc_id = rec.srvc_id;
  descr.char_id.char_id = rec.chars[type == ANCS_CFG_NOTIFICATION_SOURCE ? ANCS_CHAR_NS : ANCS_CHAR_DS].char_id;
  descr.descr_id.uuid.len = 2;
  descr.descr_id.uuid.uu.uuid16 = kUuidCcc;
  descr.descr_id.inst_id = 0;
  // Cleared before the write, not on its completion: UIDs announced right after the subscription
  // may arrive first and must not be lost.
  if (type == ANCS_CFG_NOTIFICATION_SOURCE) {
    std::lock_guard<os::Mutex> lock(C().mu);
    C().queue.clear();
  }
  // The client configuration value 0x0001, notifications on, in little-endian order.
  UINT8 on[2] = {0x01, 0x00};
  tBTA_GATT_UNFMT value{2, on};
  ancs_client_calls.write_descr(conn_id, &descr, kWriteType, &value, kAuthReq);
  ancs_client_calls.register_notif(bda, &descr.char_id, TRUE);
}

void btapp_ancs_write_cmpl(tBTAPP_GATTC_SVC_REC* p_rec, const tBTA_GATTC_WRITE* p_write) {
  const bool ccc = p_write->descr_type.uuid.len == 2 && p_write->descr_type.uuid.uu.uuid16 == kUuidCcc;
  const bool ok = p_write->status == BTA_GATT_OK;
  if (SameChar(p_write->char_id, p_rec->chars[ANCS_CHAR_NS].char_id)) {
    if (!ok) {
      APPL_TRACE_ERROR("%s __LINE__%d [ERR] ANCS NS write fail(Code: 0x%02x)", __func__, __LINE__, p_write->status);
    } else if (ccc) {
      // The queue was emptied when the subscription was asked for: the phone announces what it
      // already holds right after the write, which may reach us before this completion.
      StartThreads();
    }
  } else if (SameChar(p_write->char_id, p_rec->chars[ANCS_CHAR_DS].char_id)) {
    if (!ok) APPL_TRACE_ERROR("%s __LINE__%d [ERR] ANCS DS write fail(Code: 0x%02x)", __func__, __LINE__, p_write->status);
  } else if (SameChar(p_write->char_id, p_rec->chars[ANCS_CHAR_CP].char_id)) {
    if (!ok) {
      APPL_TRACE_ERROR("%s __LINE__%d [ERR] ANCS CP write fail(Code: 0x%02x)", __func__, __LINE__, p_write->status);
      std::lock_guard<os::Mutex> lock(C().mu);
      // No answer will follow a failed write, whether it was the attribute or the app request. The
      // state goes idle and the UID is completed without a report, so the queue moves on.
      C().info.status = ANCS_ST_IDLE;
      Raise(kCompleted);
    }
  }
}

// TRUE says that the characteristic is one of the two handled here, even if its value was dropped;
// FALSE leaves the notification to others.
BOOLEAN btapp_ancs_process_char_indicate(UINT16 conn_id, tBTAPP_GATTC_SVC_REC* p_rec, const tBTA_GATTC_NOTIFY* p_notify) {
  const size_t len = p_notify->len <= sizeof(p_notify->value) ? p_notify->len : sizeof(p_notify->value);
  if (SameChar(p_notify->char_id.char_id, p_rec->chars[ANCS_CHAR_NS].char_id)) {
    UINT32 uid = 0;
    if (!ancs_ntf_source_uid(p_notify->value, len, &uid)) return TRUE;
    std::lock_guard<os::Mutex> lock(C().mu);
    // Equal UIDs are not merged: a notification added and later removed is queued twice if both
    // events pass the filter.
    C().queue.push_back(uid);
    APPL_TRACE_DEBUG("[AncsSimpleQueue] %s line:%d [info] info:%d, (eecc_nuid:0x%08X), sq_count: %d", __func__,
                     __LINE__, 0, uid, static_cast<int>(C().queue.size()));
    if (C().timeouted) Raise(kDequeue);
    return TRUE;
  }
  if (SameChar(p_notify->char_id.char_id, p_rec->chars[ANCS_CHAR_DS].char_id)) {
    tANCS_STEP step;
    {
      std::lock_guard<os::Mutex> lock(C().mu);
      step = ancs_take_data_source(C().info, p_notify->value, len, &C().pending_report);
      if (step == tANCS_STEP::kReport) {
        APPL_TRACE_DEBUG("[AncsClient][Notify] set deque event: ANCS_EVENT_REPORT");
        Raise(kReport);
      }
    }
    // Called after the lock is released, since RequestApp takes it itself.
    if (step == tANCS_STEP::kRequestApp) RequestApp(conn_id, *p_rec);
    return TRUE;
  }
  return FALSE;
}

// UIDs are valid only for the connection that announced them, so they are dropped when it closes.
// The reassembly state and `timeouted` stay as they are.
void btapp_ancs_release_notificationUID_queue() {
  std::lock_guard<os::Mutex> lock(C().mu);
  C().queue.clear();
}

void btapp_ancs_connect(const BD_ADDR bda, BOOLEAN is_direct) { btapp_gattc_profile_connect_ancs(bda, is_direct); }
void btapp_ancs_disconnect(const BD_ADDR bda) { btapp_gattc_profile_disconnect(bda); }
BOOLEAN btapp_ancs_check_status(const BD_ADDR bda) { return btapp_gattc_profile_query_clcb_by_bda(bda); }

// Takes effect with the next report the event thread picks up; a callback it has already read may
// still run after this returns.
void btapp_ancs_info_register(tANCS_INFO_CBACK* p_cback) {
  std::lock_guard<os::Mutex> lock(C().mu);
  C().info_cb = p_cback;
}

// A copy in queue order; a UID whose request is under way is still at the front.
std::vector<UINT32> ancs_queue_snapshot() {
  std::lock_guard<os::Mutex> lock(C().mu);
  return std::vector<UINT32>(C().queue.begin(), C().queue.end());
}

tANCS_INFO ancs_info_snapshot() {
  std::lock_guard<os::Mutex> lock(C().mu);
  return C().info;
}

bool ancs_threads_running() {
  std::lock_guard<os::Mutex> lock(C().mu);
  return C().running;
}

// Stops the timer and waits for the event thread to end. It must not be called from the info
// callback, which runs on that thread and would be joining itself. The queue and the reassembly
// state are kept, and the next confirmed subscription starts the thread again.
void ancs_client_stop() {
  Client& c = C();
  c.timer.Stop();
  {
    std::lock_guard<os::Mutex> lock(c.mu);
    c.stop = true;
    c.cv.notify_all();
  }
  // Joined without the lock, because the thread has to take it again to see `stop` and return.
  if (c.thread.joinable()) c.thread.join();
  std::lock_guard<os::Mutex> lock(c.mu);
  c.running = false;
}

// Back to the initial state, with the threads stopped first so that nothing raises or serves
// events during the clearing. Old event flags must go too, or a new thread would act on them at
// once. The call table is left alone; ancs_client_reset_calls restores it.
void ancs_client_reset() {
  ancs_client_stop();
  Client& c = C();
  std::lock_guard<os::Mutex> lock(c.mu);
  for (bool& e : c.events) e = false;
  c.stop = false;
  c.queue.clear();
  c.timeouted = false;
  c.info = tANCS_INFO{};
  c.pending_report.clear();
  std::memset(c.peer, 0, BD_ADDR_LEN);
  c.info_cb = nullptr;
}
