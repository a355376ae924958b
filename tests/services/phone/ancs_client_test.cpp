// The notification client: the reassembly of the data source's replies as a table of byte
// vectors, the notification-source filter and the requests' bytes; then the client on a virtual
// clock against recording stack calls: subscription, queue, timer, requests and reports.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "os/clock.h"
#include "os/sync.h"
#include "services/phone/ancs_client.h"

namespace {

using Bytes = std::vector<UINT8>;

// The length field is not kept here: NtfReply derives it from the size of data, so a row wanting a
// wrong length has to patch the finished bytes.
struct Attr {
  UINT8 id;
  std::string data;
};

// Builds a notification reply: a zero command byte, the UID lowest byte first, then each attribute
// as id, 16-bit little-endian length and text. UID 0x0A0B0C0D therefore starts the reply as 00 0D
// 0C 0B 0A, and an attribute costs 3 bytes plus its text.
Bytes NtfReply(UINT32 uid, const std::vector<Attr>& attrs) {
  Bytes b = {0x00, static_cast<UINT8>(uid), static_cast<UINT8>(uid >> 8), static_cast<UINT8>(uid >> 16),
             static_cast<UINT8>(uid >> 24)};
  for (const Attr& a : attrs) {
    b.push_back(a.id);
    b.push_back(static_cast<UINT8>(a.data.size()));
    b.push_back(static_cast<UINT8>(a.data.size() >> 8));
    b.insert(b.end(), a.data.begin(), a.data.end());
  }
  return b;
}

// Builds the app reply: command byte 1, the identifier, its terminating zero, then one attribute
// with id 0 and a little-endian length. The two zero bytes pushed in a row are the terminator and
// the attribute id. For kSms and "Messages" that is 1 + 19 + 1 + 1 + 2 + 8 = 32 bytes.
Bytes AppReply(const std::string& app_id, const std::string& name) {
  Bytes b = {0x01};
  b.insert(b.end(), app_id.begin(), app_id.end());
  b.push_back(0x00);
  b.push_back(0x00);
  b.push_back(static_cast<UINT8>(name.size()));
  b.push_back(static_cast<UINT8>(name.size() >> 8));
  b.insert(b.end(), name.begin(), name.end());
  return b;
}

// The expected report: both replies unchanged, each behind its own 16-bit little-endian length.
Bytes Record(const Bytes& ntf, const Bytes& app) {
  Bytes r = {static_cast<UINT8>(ntf.size()), static_cast<UINT8>(ntf.size() >> 8)};
  r.insert(r.end(), ntf.begin(), ntf.end());
  r.push_back(static_cast<UINT8>(app.size()));
  r.push_back(static_cast<UINT8>(app.size() >> 8));
  r.insert(r.end(), app.begin(), app.end());
  return r;
}

const std::string kSms = "com.apple.MobileSMS";
const std::string kDate = "20261216T130000";

// Attributes 0 to 5 in order with the date last, which is what lets the reply count as complete.
// The empty attribute 2 covers a zero length in the middle of a reply, and "12" is the length of
// the text in attribute 3.
std::vector<Attr> SmsAttrs(const std::string& app_id = kSms) {
  return {{0, app_id}, {1, "Ann"}, {2, ""}, {3, "See you at 5"}, {4, "12"}, {5, kDate}};
}

// Splits `bytes` into values of the given sizes (the last one takes the rest).
std::vector<Bytes> Split(const Bytes& bytes, const std::vector<size_t>& sizes) {
  std::vector<Bytes> out;
  size_t at = 0;
  for (size_t n : sizes) {
    if (at >= bytes.size()) break;
    // Clips the last piece, since the iterators below must not pass the end of the bytes. Together
    // with the check above it also means no empty value is made once the bytes are used up.
    n = std::min(n, bytes.size() - at);
    out.emplace_back(bytes.begin() + at, bytes.begin() + at + n);
    at += n;
  }
  // Sizes that sum to less than the input lose nothing: the remainder becomes one more value,
  // however long.
  if (at < bytes.size()) out.emplace_back(bytes.begin() + at, bytes.end());
  return out;
}

// One size more than the number of full pieces, so a remainder gets a size too. For 74 bytes that
// is four sizes and values of 20, 20, 20 and 14; for exactly 40 bytes the third size goes unused
// and two values come out.
std::vector<Bytes> Values20(const Bytes& bytes) { return Split(bytes, std::vector<size_t>(bytes.size() / 20 + 1, 20)); }

// What one exchange left behind. The report stays empty unless the app half completed a record, so
// comparing it with an empty vector also checks that nothing was reported.
struct Outcome {
  bool app_requested = false;
  UINT8 status = 0;
  Bytes report;
  std::string app_id;
};

// One exchange: the notification reply's values, then (when the client asks for it) the app
// reply's.
Outcome Exchange(const std::vector<Bytes>& ntf_values, const std::vector<Bytes>& app_values) {
  tANCS_INFO info;
  // No request is really sent here; the status is set by hand to what it is once one is out,
  // because the reassembly works from it.
  info.status = ANCS_ST_NTF_SENT;
  Outcome out;
  for (const Bytes& v : ntf_values) {
    // The loop goes on after an error or an app request, so remaining values still reach the
    // reassembly in whatever state it is in. No report buffer is passed, as this half does not
    // produce the record.
    if (ancs_take_data_source(info, v.data(), v.size(), nullptr) == tANCS_STEP::kRequestApp) {
      out.app_requested = true;
    }
  }
  out.app_id = info.app_id;
  if (out.app_requested) {
    // The expected request is put together independently of the client: command 1, the identifier,
    // its terminating zero and the attribute id 0.
    Bytes request = {0x01};
    request.insert(request.end(), out.app_id.begin(), out.app_id.end());
    request.push_back(0);
    request.push_back(0);
    EXPECT_EQ(ancs_app_request(info), request);
    // Moved by hand again, in place of the client's own sending step; the app values are fed only
    // when the notification half asked for them.
    info.status = ANCS_ST_APP_SENT;
    for (const Bytes& v : app_values) ancs_take_data_source(info, v.data(), v.size(), &out.report);
  }
  out.status = info.status;
  return out;
}

// Every boundary of the reassembly: how the reply ends, what the first attribute is, how long the
// identifier and the display name are, and what overruns the record.
TEST(AncsReassembly, ChunkSequencesToRecordAndStatus) {
  // 74 bytes: a header of 5, then attributes of 22, 6, 3, 15, 5 and 18. In 20-byte values the last
  // one is short, unlike in the two boundary replies below.
  const Bytes sms = NtfReply(0x0A0B0C0D, SmsAttrs());
  const Bytes sms_app = AppReply(kSms, "Messages");
  // A reply of exactly 40 bytes whose last attribute is the date, and one whose last is not.
  const Bytes date_on_boundary = NtfReply(7, {{0, "com.x"}, {1, "Hello!"}, {5, kDate}});
  const Bytes other_on_boundary = NtfReply(7, {{0, "com.x"}, {1, "Hello!"}, {3, "abcdefghijklmno"}});
  // Both add up to 5 + 8 + 9 + 18 = 40, two full values, so no short last value marks the end.
  // They differ in the id of the last attribute, 5 against 3, and that alone decides between
  // completing and waiting.
  ASSERT_EQ(date_on_boundary.size(), 40u);
  ASSERT_EQ(other_on_boundary.size(), 40u);
  const std::string id40(40, 'a');
  const std::string id60(60, 'b');
  const std::string name130(130, 'N');
  const Bytes short_app = AppReply("com.x", name130);
  Bytes bad_len = NtfReply(7, {{0, "com.x"}, {1, "Hi"}});
  bad_len[bad_len.size() - 3] = 40;  // title claims 40 bytes, 2 came
  const Bytes huge = NtfReply(7, {{0, "com.x"}, {3, std::string(420, 'm')}});
  // This reply of 5 + 8 + 303 + 18 = 334 bytes is accepted by itself, as its row expects an app
  // request. The 130 bytes of big_app then take the pair past the record. The 436 bytes of huge
  // already fail in the first half.
  const Bytes big_ntf = NtfReply(7, {{0, "com.x"}, {3, std::string(300, 'm')}, {5, kDate}});
  const Bytes big_app = AppReply("com.x", std::string(120, 'n'));

  // The app values are left empty where no app request is expected, and an empty report goes with
  // each status other than idle. The 7-byte row ends one byte before the 8 that the reply header
  // and the first attribute's header need together.
  struct Row {
    const char* name;
    std::vector<Bytes> ntf;
    std::vector<Bytes> app;
    bool app_requested;
    UINT8 status;
    Bytes report;
  } rows[] = {
      {"sms in 20-byte values", Values20(sms), Values20(sms_app), true, ANCS_ST_IDLE, Record(sms, sms_app)},
      {"sms in one value each", {sms}, {sms_app}, true, ANCS_ST_IDLE, Record(sms, sms_app)},
      {"date attribute ends on a boundary", Values20(date_on_boundary), Values20(AppReply("com.x", "X")), true,
       ANCS_ST_IDLE, Record(date_on_boundary, AppReply("com.x", "X"))},
      {"another attribute ends on a boundary: waits", Values20(other_on_boundary), {}, false,
       ANCS_ST_NTF_RECEIVING, {}},
      {"first attribute not the app id", {NtfReply(7, {{1, "Hi"}, {0, "com.x"}})}, {}, false, ANCS_ST_ERROR, {}},
      {"first value shorter than the id's header", {Bytes{0, 7, 0, 0, 0, 0, 5}}, {}, false, ANCS_ST_ERROR, {}},
      {"40-byte id taken, its app reply refused", Values20(NtfReply(7, SmsAttrs(id40))),
       Values20(AppReply(id40, "Long")), true, ANCS_ST_ERROR, {}},
      {"60-byte id refused before the app request", Values20(NtfReply(7, SmsAttrs(id60))), {}, false,
       ANCS_ST_ERROR, {}},
      {"130-byte display name", Values20(date_on_boundary), Values20(short_app), true, ANCS_ST_IDLE,
       Record(date_on_boundary, short_app)},
      {"attribute longer than the reply", {bad_len}, {}, false, ANCS_ST_ERROR, {}},
      {"notification reply past the record", Values20(huge), {}, false, ANCS_ST_ERROR, {}},
      {"both replies past the record", Values20(big_ntf), Values20(big_app), true, ANCS_ST_ERROR, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Outcome out = Exchange(row.ntf, row.app);
    EXPECT_EQ(out.app_requested, row.app_requested);
    EXPECT_EQ(out.status, row.status);
    EXPECT_EQ(out.report, row.report);
  }
  // The table does not compare the identifier, so this shows that the 40-byte one was held whole
  // although its app reply is refused.
  EXPECT_EQ(Exchange(Values20(NtfReply(7, SmsAttrs(id40))), {}).app_id, id40);
}

// Values of any multiple of 20 bytes (the last one the rest) give the record one value gives.
TEST(AncsReassembly, RandomChunkingsMatchOneShot) {
  // A fixed seed, and plain remainders instead of a library distribution, give the same sizes on
  // every platform, so a failing round can be repeated from its number.
  std::mt19937 rng(70);
  const Bytes ntf = NtfReply(0x01020304, SmsAttrs("com.example.chat.app"));
  const Bytes app = AppReply("com.example.chat.app", std::string(90, 'c'));
  const Outcome once = Exchange({ntf}, {app});
  // Ties the reference to the expected bytes first; otherwise two equally wrong results would
  // agree in all rounds.
  ASSERT_EQ(once.report, Record(ntf, app));
  for (int round = 0; round < 200; ++round) {
    std::vector<size_t> a, b;
    // Pieces of 20, 40, 60 or 80 bytes. Twelve of them cover at least 240 bytes, more than the 75
    // of the notification reply or the 115 of the app reply, so Split never has to append a
    // remainder of its own.
    for (int i = 0; i < 12; ++i) a.push_back(20 * (1 + rng() % 4));
    for (int i = 0; i < 12; ++i) b.push_back(20 * (1 + rng() % 4));
    const Outcome split = Exchange(Split(ntf, a), Split(app, b));
    ASSERT_EQ(split.report, once.report) << "round " << round;
  }
}

// Which notification-source records queue their UID, and the requests' bytes.
TEST(AncsClientBytes, SourceFilterAndRequests) {
  // In a value, byte 0 is the event, byte 2 the category, byte 3 the count and bytes 4 to 7 the
  // UID, lowest first. The rows change one of these at a time around an accepted record.
  struct Row {
    const char* name;
    Bytes value;
    bool queued;
  } rows[] = {
      {"added, category 4", {0, 0, 4, 1, 0x0D, 0x0C, 0x0B, 0x0A}, true},
      {"removed, category 1", {2, 0, 1, 3, 1, 0, 0, 0}, true},
      {"category 2", {0, 0, 2, 1, 1, 0, 0, 0}, true},
      {"category 5", {0, 0, 5, 1, 1, 0, 0, 0}, true},
      {"modified", {1, 0, 4, 1, 1, 0, 0, 0}, false},
      {"count 0", {0, 0, 4, 0, 1, 0, 0, 0}, false},
      {"category 3", {0, 0, 3, 1, 1, 0, 0, 0}, false},
      {"category 0", {0, 0, 0, 1, 1, 0, 0, 0}, false},
      {"7 bytes", {0, 0, 4, 1, 1, 0, 0}, false},
      {"9 bytes: the first 8 count", {0, 0, 4, 1, 0x0D, 0x0C, 0x0B, 0x0A, 0xFF}, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    UINT32 uid = 0;
    // Only the decision is compared here; the UID that comes out is checked once below.
    EXPECT_EQ(ancs_ntf_source_uid(row.value.data(), row.value.size(), &uid), row.queued);
  }
  UINT32 uid = 0;
  const Bytes main_road = {0, 0, 4, 1, 0x0D, 0x0C, 0x0B, 0x0A};
  ASSERT_TRUE(ancs_ntf_source_uid(main_road.data(), main_road.size(), &uid));
  EXPECT_EQ(uid, 0x0A0B0C0Du);
  // 17 bytes: command 0, the UID as it came, then the attribute ids. Ids 1, 2 and 3 each carry a
  // maximum length of 100 (64 00); 0, 4 and 5 stand without one.
  EXPECT_EQ(ancs_ntf_request(uid),
            (Bytes{0x00, 0x0D, 0x0C, 0x0B, 0x0A, 0x00, 0x01, 0x64, 0x00, 0x02, 0x64, 0x00, 0x03, 0x64, 0x00, 0x04, 0x05}));
}

// ----- The client on virtual time ----------------------------------------------------------------

os::Mutex g_mu;
// Used with g_mu, which guards the two lists below: the recorders append to them from the client's
// threads while the test thread waits for a count.
os::CondVar g_cv;
std::vector<std::string> g_calls;
std::vector<Bytes> g_reports;
bool g_has_peer = true;

// The buffer holds a space, two digits and the terminator. The first byte has no space before it,
// and an empty input gives an empty string.
std::string Hex(const UINT8* p, size_t n) {
  std::string s;
  char b[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, i ? " %02X" : "%02X", p[i]);
    s += b;
  }
  return s;
}

void Call(const std::string& line) {
  std::lock_guard<os::Mutex> lock(g_mu);
  g_calls.push_back(line);
  g_cv.notify_all();
}

tBTA_GATT_ID CharId(const UINT8* uuid) {
  tBTA_GATT_ID id{};
  id.uuid.len = 16;
  std::memcpy(id.uuid.uu.uuid128, uuid, 16);
  return id;
}

// A record that matches in the service and in all three slots, built from the client's own UUID
// constants, so a test can spoil exactly one thing in it.
tBTAPP_GATTC_SVC_REC PhoneRec() {
  tBTAPP_GATTC_SVC_REC rec{};
  rec.srvc_id.id = CharId(kAncsServiceUuid);
  rec.srvc_id.is_primary = 1;
  rec.chars[ANCS_CHAR_CP] = {rec.srvc_id, CharId(kAncsControlPointUuid)};
  rec.chars[ANCS_CHAR_NS] = {rec.srvc_id, CharId(kAncsNotificationSourceUuid)};
  rec.chars[ANCS_CHAR_DS] = {rec.srvc_id, CharId(kAncsDataSourceUuid)};
  return rec;
}

// FakeFindPeer hands out a copy of this at each call, so a change made here by a test takes effect
// at the client's next lookup.
tBTAPP_GATTC_SVC_REC g_rec;

// Compares the 16 bytes and ignores the stored length; an altered UUID appears in the call list as
// a question mark.
std::string Which(const tBTA_GATT_ID& id) {
  if (std::memcmp(id.uuid.uu.uuid128, kAncsControlPointUuid, 16) == 0) return "CP";
  if (std::memcmp(id.uuid.uu.uuid128, kAncsNotificationSourceUuid, 16) == 0) return "NS";
  if (std::memcmp(id.uuid.uu.uuid128, kAncsDataSourceUuid, 16) == 0) return "DS";
  return "?";
}

void FakeWriteDescr(UINT16 conn_id, const tBTA_GATTC_CHAR_DESCR_ID* p_id, UINT8 write_type,
                    const tBTA_GATT_UNFMT* p_data, UINT8 auth_req) {
  // The descriptor's UUID is printed in decimal, so 0x2902 appears as 10498 in the expected lines.
  Call("descr " + std::to_string(conn_id) + " " + Which(p_id->char_id.char_id) + " " +
       std::to_string(p_id->descr_id.uuid.uu.uuid16) + " type " + std::to_string(write_type) + " auth " +
       std::to_string(auth_req) + " " + Hex(p_data->p_value, p_data->len));
}
void FakeWriteValue(UINT16 conn_id, const tBTA_GATTC_CHAR_ID* p_id, UINT8 write_type, UINT16 len, const UINT8* p,
                    UINT8 auth_req) {
  Call("value " + std::to_string(conn_id) + " " + Which(p_id->char_id) + " type " + std::to_string(write_type) +
       " auth " + std::to_string(auth_req) + " " + Hex(p, len));
}
// Without a peer the outputs stay untouched. The connection id 5 is the one that Subscribe, Notify
// and WriteResult use and that the expected lines contain.
bool FakeFindPeer(const BD_ADDR, UINT16* conn_id, tBTAPP_GATTC_SVC_REC* rec) {
  if (!g_has_peer) return false;
  *conn_id = 5;
  *rec = g_rec;
  return true;
}
BOOLEAN FakeRegisterNotif(const BD_ADDR, const tBTA_GATTC_CHAR_ID* p_char_id, BOOLEAN reg) {
  Call("notif " + Which(p_char_id->char_id) + " " + std::to_string(reg));
  return TRUE;
}
void FakeDisconnect(const BD_ADDR) { Call("disconnect"); }
void Report(const UINT8* p, size_t n) {
  std::lock_guard<os::Mutex> lock(g_mu);
  g_reports.emplace_back(p, p + n);
  g_cv.notify_all();
}

const BD_ADDR kPhone = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
const std::string kNtfRequest = "value 5 CP type 2 auth 2 00 0D 0C 0B 0A 00 01 64 00 02 64 00 03 64 00 04 05";

class AncsClientTest : public ::testing::Test {
 protected:
  // The virtual clock goes in before the client is reset and used, so that its waits run on
  // virtual time. The lists are cleared last, which drops anything recorded during the setup
  // itself.
  void SetUp() override {
    os::SetClock(&clock_);
    ancs_client_reset();
    g_rec = PhoneRec();
    g_has_peer = true;
    ancs_client_calls.write_descr = FakeWriteDescr;
    ancs_client_calls.write_value = FakeWriteValue;
    ancs_client_calls.find_peer = FakeFindPeer;
    ancs_client_calls.register_notif = FakeRegisterNotif;
    ancs_client_calls.disconnect = FakeDisconnect;
    btapp_ancs_info_register(Report);
    std::lock_guard<os::Mutex> lock(g_mu);
    g_calls.clear();
    g_reports.clear();
  }
  // The client is reset while the clock and the recorders are still in place. The clock is a
  // member that dies right after this, so it has to be taken out before the fixture is destroyed.
  void TearDown() override {
    ancs_client_reset();
    ancs_client_reset_calls();
    os::SetClock(nullptr);
  }

  static std::vector<std::string> Calls() {
    std::lock_guard<os::Mutex> lock(g_mu);
    return g_calls;
  }
  // Real time, bounded: only a fault makes these wait long.
  static bool AwaitCalls(size_t n) {
    std::unique_lock<os::Mutex> lock(g_mu);
    return g_cv.wait_for(lock, std::chrono::seconds(10), [&] { return g_calls.size() >= n; });
  }
  static bool AwaitReports(size_t n) {
    std::unique_lock<os::Mutex> lock(g_mu);
    return g_cv.wait_for(lock, std::chrono::seconds(10), [&] { return g_reports.size() >= n; });
  }
  // Moves virtual time deadline by deadline until `n` calls were made or `limit` is reached.
  bool StepUntilCalls(size_t n, uint64_t limit) {
    // A deadline past the limit ends the loop without moving time. A false result at 4999 followed
    // by a true one at 5000 therefore pins a call to exactly 5000 ms. Calls already made return
    // true at once, which is why the tests check the false case first.
    for (;;) {
      clock_.AwaitQuiet();
      if (Calls().size() >= n) return true;
      if (clock_.NextDeadline() > limit) return false;
      clock_.StepWhenQuiet();
      if (Calls().size() >= n || AwaitCallsBriefly(n)) return true;
    }
  }
  // A zero timeout makes this a check of the present count under the lock, with no real waiting.
  static bool AwaitCallsBriefly(size_t n) {
    std::unique_lock<os::Mutex> lock(g_mu);
    return g_cv.wait_for(lock, std::chrono::milliseconds(0), [&] { return g_calls.size() >= n; });
  }

  // Requests the data source before the notification source, then reports both descriptor writes
  // as successful in the same order.
  void Subscribe() {
    btapp_ancs_cfg(kPhone, ANCS_CFG_DATA_SOURCE);
    btapp_ancs_cfg(kPhone, ANCS_CFG_NOTIFICATION_SOURCE);
    tBTA_GATTC_WRITE w{};
    w.status = BTA_GATT_OK;
    w.conn_id = 5;
    w.srvc_id = g_rec.srvc_id;
    // Marks the completion as that of a descriptor write; WriteResult leaves these fields zero to
    // report a write of the characteristic itself.
    w.descr_type.uuid.len = 2;
    w.descr_type.uuid.uu.uuid16 = 0x2902;
    w.char_id = g_rec.chars[ANCS_CHAR_DS].char_id;
    btapp_ancs_write_cmpl(&g_rec, &w);
    w.char_id = g_rec.chars[ANCS_CHAR_NS].char_id;
    btapp_ancs_write_cmpl(&g_rec, &w);
  }
  // The value is copied without a bounds check, so it must fit the record's buffer; the callers
  // here pass at most 20 bytes. The expectation is that the client claims the event as its own.
  void Notify(int slot, const Bytes& value) {
    tBTA_GATTC_NOTIFY n{};
    n.conn_id = 5;
    n.char_id = g_rec.chars[slot];
    n.len = static_cast<UINT16>(value.size());
    std::memcpy(n.value, value.data(), value.size());
    EXPECT_TRUE(btapp_ancs_process_char_indicate(5, &g_rec, &n));
  }
  void WriteResult(int slot, tBTA_GATT_STATUS status) {
    tBTA_GATTC_WRITE w{};
    w.status = status;
    w.conn_id = 5;
    w.srvc_id = g_rec.srvc_id;
    w.char_id = g_rec.chars[slot].char_id;
    btapp_ancs_write_cmpl(&g_rec, &w);
  }

  os::VirtualClock clock_;
};

// The subscription's bytes and order, the first request at the 5 s tick, the app request after
// the reply, the record to the info callback; after the queue ran empty a new notification is
// asked for at once.
TEST_F(AncsClientTest, SubscribeQueueRequestAndReport) {
  Subscribe();
  // Each notification registration follows its descriptor write directly, before any completion
  // has been reported.
  EXPECT_EQ(Calls(), (std::vector<std::string>{"descr 5 DS 10498 type 2 auth 2 01 00", "notif DS 1",
                                               "descr 5 NS 10498 type 2 auth 2 01 00", "notif NS 1"}));
  ASSERT_TRUE(ancs_threads_running());
  Notify(ANCS_CHAR_NS, {0, 0, 4, 1, 0x0D, 0x0C, 0x0B, 0x0A});
  Notify(ANCS_CHAR_NS, {1, 0, 4, 1, 9, 0, 0, 0});
  Notify(ANCS_CHAR_NS, {0, 0, 4, 0, 9, 0, 0, 0});
  // The second record is a modification and the third has a count of 0, so neither UID 9 gets into
  // the queue.
  EXPECT_EQ(ancs_queue_snapshot(), std::vector<UINT32>{0x0A0B0C0D});

  ASSERT_FALSE(StepUntilCalls(5, 4999));
  ASSERT_TRUE(StepUntilCalls(5, 5000));
  EXPECT_EQ(Calls()[4], kNtfRequest);

  const Bytes ntf = NtfReply(0x0A0B0C0D, SmsAttrs());
  const Bytes app = AppReply(kSms, "Messages");
  for (const Bytes& v : Values20(ntf)) Notify(ANCS_CHAR_DS, v);
  // No waiting is needed: the app request is written from within the Notify call that completes
  // the notification reply.
  ASSERT_EQ(Calls().size(), 6u);
  EXPECT_EQ(Calls()[5], "value 5 CP type 2 auth 2 01 " + Hex(reinterpret_cast<const UINT8*>(kSms.data()), kSms.size()) +
                            " 00 00");
  for (const Bytes& v : Values20(app)) Notify(ANCS_CHAR_DS, v);
  clock_.AwaitQuiet();
  clock_.StepWhenQuiet();  // the pause after the request
  ASSERT_TRUE(AwaitReports(1));
  EXPECT_EQ(g_reports[0], Record(ntf, app));
  clock_.AwaitQuiet();
  EXPECT_TRUE(ancs_queue_snapshot().empty());

  // The queue ran empty: the next notification is asked for without waiting for the timer.
  clock_.AwaitQuiet();
  const uint64_t now = clock_.NowMs();
  Notify(ANCS_CHAR_NS, {0, 0, 1, 1, 0x44, 0x33, 0x22, 0x11});
  // Waits in real time without stepping the clock. The unchanged virtual time below then proves
  // that the request did not come from a timer tick.
  ASSERT_TRUE(AwaitCalls(7));
  EXPECT_EQ(Calls()[6], "value 5 CP type 2 auth 2 00 44 33 22 11 00 01 64 00 02 64 00 03 64 00 04 05");
  EXPECT_EQ(clock_.NowMs(), now);
}

// A reply whose first attribute is not the app id: the same UID again at the next tick, 2 s after
// the first request; a control-point write the phone refuses drops the entry.
TEST_F(AncsClientTest, BadReplyAskedAgainAndRefusedWriteDropsEntry) {
  Subscribe();
  Notify(ANCS_CHAR_NS, {0, 0, 4, 1, 0x0D, 0x0C, 0x0B, 0x0A});
  ASSERT_TRUE(StepUntilCalls(5, 5000));
  Notify(ANCS_CHAR_DS, NtfReply(0x0A0B0C0D, {{1, "Hi"}}));
  EXPECT_EQ(ancs_info_snapshot().status, ANCS_ST_ERROR);
  // The first request went out at 5000, so the repeat is due at 7000 and must not be there at
  // 6999.
  ASSERT_FALSE(StepUntilCalls(6, 6999));
  ASSERT_TRUE(StepUntilCalls(6, 7000));
  EXPECT_EQ(Calls()[5], kNtfRequest);
  EXPECT_EQ(ancs_queue_snapshot(), std::vector<UINT32>{0x0A0B0C0D});

  // A status other than success for the request itself. Unlike the bad reply above, which kept the
  // UID queued, this removes it and returns the status to idle.
  WriteResult(ANCS_CHAR_CP, 0x80);
  clock_.AwaitQuiet();
  clock_.StepWhenQuiet();  // the pause after the request
  clock_.AwaitQuiet();
  EXPECT_TRUE(ancs_queue_snapshot().empty());
  EXPECT_EQ(ancs_info_snapshot().status, ANCS_ST_IDLE);
}

// A service whose UUIDs differ in any byte is never subscribed; without a link nothing is written
// either, and a request without a link disconnects the peer.
TEST_F(AncsClientTest, WrongUuidOrNoLinkWritesNothing) {
  // -1 selects the service's own UUID, the others a slot. Flipping one bit in the first or last
  // byte guarantees a difference and would catch a comparison that stops short at either end.
  for (int slot : {-1, ANCS_CHAR_CP, ANCS_CHAR_NS, ANCS_CHAR_DS}) {
    for (int byte : {0, 15}) {
      g_rec = PhoneRec();
      tBT_UUID& u = slot < 0 ? g_rec.srvc_id.id.uuid : g_rec.chars[slot].char_id.uuid;
      u.uu.uuid128[byte] ^= 1;
      EXPECT_FALSE(btapp_ancs_check_service_uuid(&g_rec));
      btapp_ancs_cfg(kPhone, ANCS_CFG_NOTIFICATION_SOURCE);
    }
  }
  g_rec = PhoneRec();
  // The 16 bytes still match and only the length is wrong, so the length has to take part in the
  // comparison.
  g_rec.chars[ANCS_CHAR_DS].char_id.uuid.len = 2;
  btapp_ancs_cfg(kPhone, ANCS_CFG_DATA_SOURCE);
  g_rec = PhoneRec();
  EXPECT_TRUE(btapp_ancs_check_service_uuid(&g_rec));
  // The record is valid again here, but 3 is neither of the two configuration types, so nothing
  // may be written.
  btapp_ancs_cfg(kPhone, 3);
  g_has_peer = false;
  btapp_ancs_cfg(kPhone, ANCS_CFG_DATA_SOURCE);
  // Checked once at the end: the list has been growing since SetUp, so it covers each attempt
  // above.
  EXPECT_TRUE(Calls().empty());
}

}  // namespace
