// The second-generation base-station link and GATT client against a station played at the level
// of their calls: it advertises names, opens (or not), reports its database through the explore
// and the engine's hooks, encrypts, bonds with or without asking for a passkey, and answers reads
// and writes (or not). Time is a clock on which every wait that nobody answers ends at once, its
// limit added to the clock.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/disc/btapp_disc.h"
#include "bta/dm/bta_dm_sec_evt.h"
#include "host/host_paths.h"
#include "host/service_log.h"
#include "os/clock.h"
#include "os/sync.h"
#include "services/basestation/bs_pm.h"
#include "services/basestation/bsv2_client.h"
#include "services/basestation/bsv2_link.h"
#include "tests/support/files.h"

namespace {

using Bytes = std::vector<UINT8>;

// Nothing runs in parallel here: the station calls the service's callbacks from inside the faked
// calls, on the caller's own thread. By the time a wait starts, its condition either holds already
// or cannot come true during the wait, so WaitFor tests it once and leaves the lock and the
// condition variable alone.
class SteppingClock : public os::RealClock {
 public:
  uint64_t NowMs() override { return now; }
  os::LocalTime LocalNow() override { return {}; }
  // Unlike WaitFor, a sleep costs its full time whatever has been answered, so a fixed pause in
  // the service shows up in the elapsed times the tests compare.
  void SleepMs(uint32_t ms) override { now += ms; }
  bool WaitFor(std::unique_lock<os::Mutex>&, os::CondVar&, uint32_t ms,
               const std::function<bool()>& done) override {
    if (done()) return true;
    now += ms;
    return false;
  }
  uint64_t now = 1000;
};
// The call tables take plain functions, which cannot capture the fixture, so the station reaches
// the clock through this pointer. It points at a fixture member and SetUp aims it anew for each
// test.
SteppingClock* g_clock;

constexpr UINT16 kConnId = 0x0105;
const BD_ADDR kStation = {0xC1, 0xB2, 0x00, 0x0D, 0x0C, 0x0B};
// The serial is stored with its last byte first: 0D 0C 0B 0A becomes the name LHB-0A0B0C0D.
const UINT8 kSn[4] = {0x0D, 0x0C, 0x0B, 0x0A};
// Stored low byte first. Bytes 13 and 12 give the 1523 that Table() prints, while bytes 1 and 0
// give 0xD124, the key on which Explore() picks the control hook.
const UINT8 kAppService[16] = {0x24, 0xD1, 0xBC, 0xEA, 0x5F, 0x78, 0x23, 0x15,
                               0xDE, 0xEF, 0x12, 0x12, 0x23, 0x15, 0x00, 0x00};
// A UUID that no hook in Explore() asks for. Table() shows it as 0E0D, from bytes 13 and 12.
const UINT8 kOtherChar[16] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                              0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10};

tBT_UUID U16(UINT16 v) {
  tBT_UUID u;
  std::memset(&u, 0, sizeof(u));
  u.len = 2;
  u.uu.uuid16 = v;
  return u;
}
tBT_UUID U128(const UINT8* v) {
  tBT_UUID u;
  std::memset(&u, 0, sizeof(u));
  u.len = 16;
  std::memcpy(u.uu.uuid128, v, 16);
  return u;
}
// The lengths must agree first, so a 16-bit UUID does not equal its own 128-bit form. The union
// member compared depends on that length.
bool SameUuid(const tBT_UUID& a, const tBT_UUID& b) {
  if (a.len != b.len) return false;
  return a.len == 2 ? a.uu.uuid16 == b.uu.uuid16 : std::memcmp(a.uu.uuid128, b.uu.uuid128, 16) == 0;
}

// ----- The station's database -------------------------------------------------------------------
struct Char {
  tBT_UUID uuid;
  // The order matters: a descriptor's position here becomes its inst_id, and the table lists
  // descriptors in this order.
  std::vector<UINT16> descrs;
};
struct Service {
  tBT_UUID uuid;
  std::vector<Char> chars;
};
using Db = std::vector<Service>;

// The tests address services, characteristics and descriptors by position and expect this order in
// the table. It makes nine entries: service, channel point, two descriptors, power point, one
// descriptor, then service, boot control point, one descriptor.
Db AppDb() {
  return {{U128(kAppService),
           {{U128(BSV2_CHANNEL_CP_UUID), {0x2902, 0x2901}}, {U128(BSV2_POWER_CP_UUID), {0x2901}}}},
          {U16(0xFE59), {{U128(BSV2_BOOT_CONTROL_UUID), {0x2902}}}}};
}
// The bootloader service has the same 0xFE59 as in application mode, so the two modes differ in
// the characteristics under it and in the missing application service. It makes four table
// entries.
Db DfuDb() {
  return {{U16(0xFE59),
           {{U128(BSV2_DFU_CONTROL_UUID), {0x2902}}, {U128(BSV2_DFU_DATA_UUID), {}}}}};
}

// ----- The station ------------------------------------------------------------------------------
enum class Pairing { kPasskey, kJustWorks };

// The fields up to drop_on_power_write are the script a test sets; those after it are the link
// state and the record of what the service did. Assigning Station{} resets both, but it does so
// without a disconnect event, so a link that is up has to go down through LinkDown() if the
// service is to hear of it.
struct Station {
  std::vector<std::string> adverts = {"LHB-0A0B0C0D"};
  Db db = AppDb();
  std::deque<INT32> opens;  // scripted open answers; empty: 0
  bool down_after_open = false;  // one open reports success with the link down
  // When false, the services are still reported and only the end of the explore is left out.
  bool explore_completes = true;
  // Survives a link drop, as a stored bond would. Forget() clears it, and so does a wrong passkey.
  bool bonded = false;
  Pairing pairing = Pairing::kPasskey;
  UINT32 passkey = 123456;
  bool answer_writes = true;
  bool answer_reads = true;
  Bytes read_value = Bytes(20, 0x5A);
  bool drop_on_power_write = false;

  // Whether the link is up. A successful Answer() sets it and LinkDown() clears it; some tests set
  // it directly to skip the open.
  bool acl = false;
  int open_calls = 0;
  // Counts the further waits on an open that is still pending, apart from open_calls, which counts
  // new attempts.
  int wait_calls = 0;
  int searches = 0;
  int param_sets = 0;
  int removes = 0;
  int forgets = 0;
  int bonds = 0;
  std::vector<UINT32> replies;
  std::vector<std::string> ops;  // reads and writes in order
  std::vector<std::string> printed;
  // Filled by the explore hooks, one record per service, and read back by FindCharOf() when the
  // client looks for a characteristic.
  tBTAPP_GATTC_SVC_REC recs[BTAPP_GATTC_SVC_COUNT];
};
Station g_st;

// Matches on the UUID alone and returns the first hit, so two services with the same UUID cannot
// be told apart. The pointer goes into g_st.db and is valid until a test replaces that database.
const Service* FindService(const tBTA_GATT_SRVC_ID* id) {
  for (const Service& s : g_st.db) {
    if (SameUuid(s.uuid, id->id.uuid)) return &s;
  }
  return nullptr;
}

// Searches by position from "from" onward; a null cond accepts the next characteristic whatever
// its UUID. The position found is returned as inst_id, which is how NextChar() knows where to go
// on without any state kept between calls.
tBTA_GATT_STATUS CharFrom(const tBTA_GATT_SRVC_ID* sid, size_t from, const tBT_UUID* cond, tBTA_GATTC_CHAR_ID* out,
                          UINT8* prop) {
  const Service* s = FindService(sid);
  if (s == nullptr) return 133;
  for (size_t i = from; i < s->chars.size(); ++i) {
    if (cond != nullptr && !SameUuid(*cond, s->chars[i].uuid)) continue;
    std::memset(out, 0, sizeof(*out));
    out->srvc_id = *sid;
    out->char_id.uuid = s->chars[i].uuid;
    // The position has to fit in eight bits. The largest database here has 200 characteristics, so
    // it ends at 199; position 256 would come back as 0 and NextChar() would start over from 1.
    out->char_id.inst_id = static_cast<UINT8>(i);
    if (prop != nullptr) *prop = 0x0A;
    return BTA_GATT_OK;
  }
  return 133;
}
tBTA_GATT_STATUS FirstChar(UINT16, const tBTA_GATT_SRVC_ID* sid, const tBT_UUID* cond, tBTA_GATTC_CHAR_ID* out,
                           UINT8* prop) {
  return CharFrom(sid, 0, cond, out, prop);
}
tBTA_GATT_STATUS NextChar(UINT16, const tBTA_GATTC_CHAR_ID* start, const tBT_UUID* cond, tBTA_GATTC_CHAR_ID* out,
                          UINT8* prop) {
  // Copied first because a caller may pass the same object as start and out, and CharFrom() clears
  // out before it reads the service id.
  const tBTA_GATTC_CHAR_ID from = *start;
  return CharFrom(&from.srvc_id, from.char_id.inst_id + 1u, cond, out, prop);
}
// Works like CharFrom() one level down: the characteristic's inst_id selects the list and the
// descriptor's own inst_id is its position in it. An inst_id past the end of the service gives
// 133, just as an unknown service does.
tBTA_GATT_STATUS DescrFrom(const tBTA_GATTC_CHAR_ID& ch, size_t from, const tBT_UUID* cond,
                           tBTA_GATTC_CHAR_DESCR_ID* out) {
  const Service* s = FindService(&ch.srvc_id);
  if (s == nullptr || ch.char_id.inst_id >= s->chars.size()) return 133;
  const std::vector<UINT16>& d = s->chars[ch.char_id.inst_id].descrs;
  for (size_t i = from; i < d.size(); ++i) {
    if (cond != nullptr && !SameUuid(*cond, U16(d[i]))) continue;
    std::memset(out, 0, sizeof(*out));
    out->char_id = ch;
    out->descr_id.uuid = U16(d[i]);
    out->descr_id.inst_id = static_cast<UINT8>(i);
    return BTA_GATT_OK;
  }
  return 133;
}
tBTA_GATT_STATUS FirstDescr(UINT16, const tBTA_GATTC_CHAR_ID* ch, const tBT_UUID* cond, tBTA_GATTC_CHAR_DESCR_ID* out) {
  return DescrFrom(*ch, 0, cond, out);
}
tBTA_GATT_STATUS NextDescr(UINT16, const tBTA_GATTC_CHAR_DESCR_ID* start, const tBT_UUID* cond,
                           tBTA_GATTC_CHAR_DESCR_ID* out) {
  // The same copy as in NextChar(), since DescrFrom() clears out and then stores the
  // characteristic id into it.
  const tBTA_GATTC_CHAR_DESCR_ID from = *start;
  return DescrFrom(from.char_id, from.descr_id.inst_id + 1u, cond, out);
}

// The engine's walk: every service to the table's hook and to its client, then the end.
void Explore() {
  // Records of an earlier explore must not survive: after a change from application to DFU mode
  // the old channel and power points would still be found.
  for (int i = 0; i < BTAPP_GATTC_SVC_COUNT; ++i) std::memset(&g_st.recs[i], 0, sizeof(g_st.recs[i]));
  for (const Service& s : g_st.db) {
    tBTA_GATTC data;
    std::memset(&data, 0, sizeof(data));
    data.srvc_res.conn_id = kConnId;
    data.srvc_res.service_uuid.id.uuid = s.uuid;
    data.srvc_res.service_uuid.is_primary = TRUE;
    Bsv2SearchResCb(&data);
    // A service with another key goes into the table only and has no hook of its own, like the
    // 200-characteristic service of the table test.
    const UINT16 key = btapp_gattc_profile_key16(s.uuid);
    if (key == 0xD124) btapp_bsv2_char_explore(nullptr, &g_st.recs[BTAPP_GATTC_SVC_BSV2], &data.srvc_res);
    if (key == 0xFE59) btapp_bsv2_fota_char_explore(nullptr, &g_st.recs[BTAPP_GATTC_SVC_BSV2_FOTA], &data.srvc_res);
  }
  if (g_st.explore_completes) Bsv2SearchCmplCb();
}

// Does nothing when the link is already down, so one loss of the link gives one disconnect event
// however many close calls follow. The flag is cleared before the callback, which therefore
// already sees the link as down.
void LinkDown() {
  if (!g_st.acl) return;
  g_st.acl = false;
  Bsv2DisconnectCompleteCb(kStation);
}

// Plays one open attempt. A scripted -1 means nobody answered and costs the whole wait; any other
// nonzero status fails at once and costs nothing. With opens = {133, 133} the first two calls
// fail, the third finds the queue empty and connects, hence three open calls.
INT32 Answer(UINT32 wait_ms) {
  ++g_st.open_calls;
  INT32 status = 0;
  if (!g_st.opens.empty()) {
    status = g_st.opens.front();
    g_st.opens.pop_front();
  }
  if (status == -1) {
    g_clock->now += wait_ms;
    return status;
  }
  if (status != 0) return status;
  if (g_st.down_after_open) {
    // The flag clears itself, so the next attempt connects normally.
    g_st.down_after_open = false;
    return 0;
  }
  // The link has to count as up before the hooks run. The whole explore takes place inside the
  // open call, so its results are there before the caller begins to wait for them.
  g_st.acl = true;
  Explore();
  return 0;
}

// ----- The calls --------------------------------------------------------------------------------
BOOLEAN AclUp(const BD_ADDR) { return g_st.acl; }
// Delivers each name as one inquiry result, all from the same address, then lets 1280 ms pass and
// reports the end. The results keep coming after a match, so the service's callback must cope with
// more events once it has found its station.
void Search(const tBTM_INQ_PARMS*, tBTA_DM_SEARCH_CBACK* cb) {
  ++g_st.searches;
  for (const std::string& name : g_st.adverts) {
    UINT8 eir[64] = {};
    // The length byte counts the type byte as well as the name: LHB-0A0B0C0D has 12 characters, so
    // it is 13. Type 0x09 is the complete local name, and the zeros after it end the data.
    eir[0] = static_cast<UINT8>(name.size() + 1);
    eir[1] = 0x09;
    std::memcpy(eir + 2, name.data(), name.size());
    tBTA_DM_SEARCH res;
    std::memset(&res, 0, sizeof(res));
    std::memcpy(res.inq_res.bd_addr, kStation, BD_ADDR_LEN);
    res.inq_res.rssi = -40;
    res.inq_res.p_eir = eir;
    cb(BTA_DM_INQ_RES_EVT, &res);
  }
  g_clock->now += 1280;
  cb(BTA_DM_INQ_CMPL_EVT, nullptr);
}
// A cancel is given no callback, so the answer goes straight to the link's own search callback.
void SearchCancel() { Bsv2SearchCb(BTA_DM_SEARCH_CANCEL_CMPL_EVT, nullptr); }
// The interface number is handed out even when the open fails or stays unanswered.
INT32 Open(const BD_ADDR, UINT32 ms, UINT8* p_if) {
  *p_if = 4;
  return Answer(ms);
}
// A pending open never completes here; each call just uses up its time. A test that needs a late
// success puts its own function into the table.
INT32 WaitOpen(UINT32 ms) {
  ++g_st.wait_calls;
  g_clock->now += ms;
  return -1;
}
// Takes its answers from the same script and the same counter as Open(). It is given no limit, so
// an unanswered one costs a fixed 3000 ms.
INT32 OpenNoClear(const BD_ADDR) { return Answer(3000); }
void CancelOpen(UINT8, const BD_ADDR) {}
void GattClose(const BD_ADDR) { LinkDown(); }
void CloseAcl(const BD_ADDR) { LinkDown(); }
void AddDevice(const BD_ADDR, UINT8) {}
void Params(const BD_ADDR, UINT16, UINT16, UINT16, UINT16) { ++g_st.param_sets; }
void DeleteKeys(const BD_ADDR) {}
void Remove(const BD_ADDR) { ++g_st.removes; }
void Forget(const BD_ADDR) {
  ++g_st.forgets;
  g_st.bonded = false;
}
// Without a bond the station stays silent instead of reporting a failure, so the service has to
// wait out its own limit.
void Encrypt(const BD_ADDR a) {
  if (g_st.bonded) Bsv2EncCback(a, 2, 0);
}
// A kJustWorks station completes the bond at once and never asks. A kPasskey station only sends
// its request here; the completion comes from PasskeyReply(), once the service has answered.
void Bond(const BD_ADDR a) {
  ++g_st.bonds;
  if (g_st.pairing == Pairing::kJustWorks) {
    g_st.bonded = true;
    Bsv2BondCompleteCb(a, 1, 0);
    return;
  }
  tBTA_DM_SEC sec;
  std::memset(&sec, 0, sizeof(sec));
  std::memcpy(sec.ble_peer, a, BD_ADDR_LEN);
  Bsv2PasskeyReqCb(&sec);
}
// The reply is recorded before it is judged, so a test can check exactly what was sent. A mismatch
// leaves the station without a bond and completes with reason 0x04.
void PasskeyReply(const BD_ADDR a, UINT32 passkey) {
  g_st.replies.push_back(passkey);
  g_st.bonded = passkey == g_st.passkey;
  Bsv2BondCompleteCb(a, g_st.bonded ? 1 : 0, g_st.bonded ? 0 : 0x04);
}
void BsDisconnect(const BD_ADDR) { LinkDown(); }
void Print(const char* line) { g_st.printed.push_back(line); }

// ConnId() and FindCharOf() refuse as soon as the link is down, which lets a read or write without
// a link end with no time spent.
BOOLEAN ConnId(const BD_ADDR, UINT16* p) {
  if (!g_st.acl) return FALSE;
  *p = kConnId;
  return TRUE;
}
// Reports success even for a slot the explore did not fill; the characteristic is then all zeros
// and Name() turns it into "?".
BOOLEAN FindCharOf(const BD_ADDR, tBTAPP_GATTC_SVC svc, int slot, tBTA_GATTC_CHAR_ID* out) {
  if (!g_st.acl) return FALSE;
  *out = g_st.recs[svc].chars[slot];
  return TRUE;
}
// The boot control and DFU data points also come out as "?", and Write() sends no completion for
// that name.
std::string Name(const tBT_UUID& u) {
  if (u.len == 16 && std::memcmp(u.uu.uuid128, BSV2_CHANNEL_CP_UUID, 16) == 0) return "channel";
  if (u.len == 16 && std::memcmp(u.uu.uuid128, BSV2_POWER_CP_UUID, 16) == 0) return "power";
  if (u.len == 16 && std::memcmp(u.uu.uuid128, BSV2_DFU_CONTROL_UUID, 16) == 0) return "dfu";
  return "?";
}
std::string Hex(const UINT8* p, UINT16 len) {
  std::string out;
  char b[3];
  for (UINT16 i = 0; i < len; ++i) {
    std::snprintf(b, sizeof b, "%02X", p[i]);
    out += b;
  }
  return out;
}
// The operation is logged before the check for an answer, so an unanswered read still shows in
// ops. The value lives in a local buffer, so the completion has to copy it before it returns.
void Read(UINT16 conn_id, const tBTA_GATTC_CHAR_ID* ch) {
  g_st.ops.push_back("read " + Name(ch->char_id.uuid));
  if (!g_st.answer_reads) return;
  tBTA_GATT_READ_VAL v;
  std::memset(&v, 0, sizeof(v));
  Bytes value = g_st.read_value;
  v.unformat.len = static_cast<UINT16>(value.size());
  v.unformat.p_value = value.data();
  tBTA_GATTC_READ r;
  std::memset(&r, 0, sizeof(r));
  r.conn_id = conn_id;
  r.srvc_id = ch->srvc_id;
  r.char_id = ch->char_id;
  r.p_value = &v;
  btapp_bsv2_read_channel_cmpl(nullptr, &r);
}
void Write(UINT16 conn_id, const tBTA_GATTC_CHAR_ID* ch, UINT16 len, const UINT8* p) {
  const std::string name = Name(ch->char_id.uuid);
  g_st.ops.push_back("write " + name + " " + Hex(p, len));
  // The link goes down in place of a completion, so the service learns of the failed write through
  // the disconnect callback.
  if (name == "power" && g_st.drop_on_power_write) {
    LinkDown();
    return;
  }
  if (!g_st.answer_writes) return;
  tBTA_GATTC_WRITE w;
  std::memset(&w, 0, sizeof(w));
  w.conn_id = conn_id;
  w.srvc_id = ch->srvc_id;
  w.char_id = ch->char_id;
  // Each control point has its own completion hook, so the name decides which one hears of the
  // write.
  if (name == "channel") btapp_bsv2_write_channel_cmpl(nullptr, &w);
  if (name == "power") btapp_bsv2_write_power_cmpl(nullptr, &w);
  if (name == "dfu") btapp_bsv2_fota_write_dfu_control_cmpl(nullptr, &w);
}
// Answers through the same hook as a write to the DFU control point itself; what differs is
// descr_type, which is filled here and left zero in Write().
void WriteDescr(UINT16 conn_id, const tBTA_GATTC_CHAR_DESCR_ID* d, UINT16 len, const UINT8* p) {
  g_st.ops.push_back("descr " + Name(d->char_id.char_id.uuid) + " " + Hex(p, len));
  if (!g_st.answer_writes) return;
  tBTA_GATTC_WRITE w;
  std::memset(&w, 0, sizeof(w));
  w.conn_id = conn_id;
  w.srvc_id = d->char_id.srvc_id;
  w.char_id = d->char_id.char_id;
  w.descr_type = d->descr_id;
  btapp_bsv2_fota_write_dfu_control_cmpl(nullptr, &w);
}
void RegisterNotif(const BD_ADDR, const tBTA_GATTC_CHAR_ID* ch) { g_st.ops.push_back("notify " + Name(ch->char_id.uuid)); }

// Everything the service logged, from every file in the folder.
std::string LogText(const std::string& folder) {
  std::string all;
  // The files come in no fixed order, so the tests may look for text in the result but not for its
  // position.
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
    if (e.is_regular_file()) all += testsupport::ReadFile(e.path().string());
  }
  return all;
}

// Puts the station, the clock and a private folder under the link and the client. The state is
// reset before the call tables are filled, and both tables are filled by position, so a new member
// in either struct must be added here at the same place.
class Bsv2Test : public ::testing::Test {
 protected:
  void SetUp() override {
    os::SetClock(&clock_);
    g_clock = &clock_;
    host::SetExecutableFolderForTest(folder_.path() + "/");
    // The temporary stream closes at the end of this statement, so the file is complete before
    // ReadLogMode() runs. The tests that search the log depend on it.
    std::ofstream(folder_.File("Logger.txt")) << "3";
    ReadLogMode(nullptr);
    g_st = Station{};
    bsv2_link_reset();
    bsv2_client_reset();
    btapp_bsv2_init();
    Bsv2BtInit();
    bsv2_link_calls = {AclUp,      Search,  SearchCancel, Open,    WaitOpen, OpenNoClear,  CancelOpen,
                       GattClose,  CloseAcl, AddDevice,   Params,  DeleteKeys, Remove,     Forget,
                       Encrypt,    Bond,     PasskeyReply, BsDisconnect, Print};
    bsv2_client_calls = {AclUp, ConnId, FindCharOf, FirstChar, NextChar, FirstDescr, NextDescr,
                         Read,  Write,  WriteDescr, RegisterNotif};
    Bsv2SetPasskey("123456");
  }
  void TearDown() override {
    bsv2_link_reset_calls();
    bsv2_client_reset_calls();
    bsv2_link_reset();
    bsv2_client_reset();
    host::ResetServiceLogsForTest();
    host::SetExecutableFolderForTest("");
    // clock_ dies with the fixture, so the global clock must not point at it any longer.
    os::SetClock(nullptr);
  }
  // Turns each entry into "kind:uuid", with 1 for a service, 2 for a characteristic and 3 for a
  // descriptor, and checks that the indices run from 0 without gaps.
  std::vector<std::string> Table() {
    std::vector<Bsv2GattDbEntry> db(BSV2_GATT_DB_MAX);
    const int n = Bsv2GattDbCopy(db.data(), BSV2_GATT_DB_MAX);
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(db[i].index, i);
      const tBT_UUID& u = db[i].kind == BSV2_DB_SERVICE ? db[i].srvc_id.id.uuid
                          : db[i].kind == BSV2_DB_CHAR  ? db[i].char_id.char_id.uuid
                                                        : db[i].descr_id.descr_id.uuid;
      char text[16];
      std::snprintf(text, sizeof text, "%d:%04X", db[i].kind, btapp_gattc_profile_key16(u));
      // Replaces the text above for 128-bit UUIDs, using bytes 13 and 12: the channel point
      // becomes 2:1524.
      if (u.len == 16) std::snprintf(text, sizeof text, "%d:%02X%02X", db[i].kind, u.uu.uuid128[13], u.uu.uuid128[12]);
      out.push_back(text);
    }
    return out;
  }

  SteppingClock clock_;
  testsupport::TempFolder folder_{"bsv2-link"};
};

using Strings = std::vector<std::string>;

// ----- Finding a station ------------------------------------------------------------------------

TEST_F(Bsv2Test, OnlyTheExactNameOfTheSerialIsFound) {
  EXPECT_EQ(Bsv2NameOfSerial(kSn), "LHB-0A0B0C0D");
  struct Row {
    const char* name;
    std::vector<std::string> adverts;
    int scan_time;
    bool found;
  } rows[] = {
      {"exact", {"LHB-0A0B0C0D"}, 2, true},
      {"lower-case digits", {"LHB-0a0b0c0d"}, 2, false},
      {"one digit more", {"LHB-0A0B0C0D0"}, 2, false},
      {"a prefix only", {"LHB-0A0B0C0"}, 2, false},
      {"after others", {"LHB-0A0B0C0E", "LHB-0A0B0C0D"}, 2, true},
      {"no scan time", {"LHB-0A0B0C0D"}, 0, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    g_st = Station{};
    g_st.adverts = r.adverts;
    // Twelve hex digits and the terminator.
    char addr[13] = {};
    EXPECT_EQ(Bsv2SearchByName("LHB-0A0B0C0D", r.scan_time, addr), r.found);
    EXPECT_EQ(std::string(addr), r.found ? "C1B2000D0C0B" : "");
    if (r.scan_time == 0) EXPECT_EQ(g_st.searches, 0);
    // Without a match every search of the 2 x 1280 ms runs.
    if (!r.found && r.scan_time > 0) EXPECT_EQ(g_st.searches, 2);
  }
}

// ----- The open and its budget ------------------------------------------------------------------

TEST_F(Bsv2Test, OpenKeepsToItsBudgetAndAlwaysGivesTheExploreASecond) {
  // An open is waited for in steps of 800 ms: the first is the open call itself, the rest are
  // wait_open. With 5000 ms, one open and four waits use 4000 ms and the 1000 ms left are too few
  // for another step. With 60000 ms the limit of 30 checks ends it first, after one open and 29
  // waits, or 24000 ms.
  struct Row {
    const char* name;
    INT32 budget;
    std::deque<INT32> opens;
    bool down_after_open;
    bool explore_completes;
    int con_min;
    INT32 status;
    int open_calls;
    int wait_calls;
    int param_sets;
    int removes;
    uint64_t max_ms;
    size_t table;
  } rows[] = {
      {"opened and explored", 5000, {}, false, true, 6, 0, 1, 0, 1, 0, 0, 9},
      {"a budget of 1000 ms tries nothing", 1000, {}, false, true, 6, -1, 0, 0, 1, 0, 0, 0},
      {"interval 5 sets no parameters", 5000, {}, false, true, 5, 0, 1, 0, 0, 0, 0, 9},
      {"unanswered opens end at the budget", 5000, {-1, -1, -1, -1, -1, -1}, false, true, 6, -1, 1, 4, 1, 0, 5000, 0},
      {"unanswered opens end after 30 checks", 60000, std::deque<INT32>(40, -1), false, true, 6, -1, 1, 29, 1, 0,
       30 * 800, 0},
      {"failed opens are tried again", 5000, {133, 133}, false, true, 6, 0, 3, 0, 1, 0, 0, 9},
      {"open with the link down drops the keys and retries", 5000, {}, true, true, 6, 0, 2, 0, 2, 1, 500, 9},
      {"explore time-out leaves an empty table", 5000, {}, false, false, 6, 0, 1, 0, 1, 0, 5000, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    g_st = Station{};
    g_st.opens = r.opens;
    g_st.down_after_open = r.down_after_open;
    g_st.explore_completes = r.explore_completes;
    const uint64_t start = clock_.now;
    UINT16 mtu = 1;
    EXPECT_EQ(BsGattOpen(kStation, r.budget, "tag", 0, r.con_min, 12, 400, &mtu), r.status);
    EXPECT_EQ(g_st.open_calls, r.open_calls);
    EXPECT_EQ(g_st.wait_calls, r.wait_calls);
    EXPECT_EQ(g_st.param_sets, r.param_sets);
    EXPECT_EQ(g_st.removes, r.removes);
    EXPECT_LE(clock_.now - start, r.max_ms + 200);  // and the cancel's wait
    // Nine entries are the whole application database. In the time-out row the services were
    // reported too, but without the end of the explore none of them may stay in the table.
    EXPECT_EQ(Table().size(), r.table);
  }
  EXPECT_NE(LogText(folder_.path()).find("Connect remain_time = 1000, stop retry"), std::string::npos);
}

TEST_F(Bsv2Test, AnOpenWithLittleBudgetLeftStillWaitsASecondForTheExplore) {
  // The open takes all but 300 ms of the budget and the explore ends 900 ms later.
  g_st.explore_completes = false;
  g_st.opens = {-1, -1};
  struct Late {
    // Completes the pending open after its one step of waiting.
    static INT32 Wait(UINT32 ms) {
      g_clock->now += ms;
      ++g_st.wait_calls;
      return 0;
    }
  };
  bsv2_link_calls.wait_open = Late::Wait;
  bsv2_link_calls.open = [](const BD_ADDR, UINT32, UINT8* p_if) -> INT32 {
    *p_if = 4;
    // The open returns unanswered after 1900 ms, but the link is up and the services are reported
    // meanwhile. One wait of 800 ms completes it at 2700 ms. That leaves 300 ms of the 3000 ms
    // budget, which is raised to 1000 ms for the explore, so the call ends at 3700 ms.
    g_clock->now += 2700 - 800;
    g_st.acl = true;
    Explore();
    return -1;
  };
  const uint64_t start = clock_.now;
  EXPECT_EQ(BsGattOpen(kStation, 3000, "tag", -1, 0, 0, 0, nullptr), 0);
  // 1900 + 800 ms of opening, then the whole extended second without an end of the explore.
  EXPECT_EQ(clock_.now - start, 2700u + 1000u);
  EXPECT_TRUE(Table().empty());
  EXPECT_NE(LogText(folder_.path()).find("Extend service explore time to 1000 ms"), std::string::npos);
}

// ----- The database table -----------------------------------------------------------------------

TEST_F(Bsv2Test, TheTableHoldsBothDatabasesInOrderAndStopsAt256) {
  EXPECT_EQ(BsGattOpen(kStation, 5000, "t", -1, 0, 0, 0, nullptr), 0);
  EXPECT_EQ(Table(), (Strings{"1:1523", "2:1524", "3:2902", "3:2901", "2:1525", "3:2901", "1:FE59", "2:0003", "3:2902"}));
  // A service reported twice (the engine's filtered search) is one service.
  Explore();
  EXPECT_EQ(Table().size(), 9u);
  LinkDown();

  g_st.db = DfuDb();
  // The new open has to replace the table: none of the nine application entries may remain beside
  // the four of DFU mode.
  EXPECT_EQ(BsGattOpen(kStation, 5000, "t", -1, 0, 0, 0, nullptr), 0);
  EXPECT_EQ(Table(), (Strings{"1:FE59", "2:0001", "3:2902", "2:0002"}));
  LinkDown();

  Service big{U128(kOtherChar), {}};
  // The application service takes entries 0 to 5 and this one entry 6, followed by 400 for its
  // characteristics and descriptors. That makes 407 in all, well past the limit.
  for (int i = 0; i < 200; ++i) big.chars.push_back({U128(kOtherChar), {0x2901}});
  g_st.db = {AppDb()[0], big};
  EXPECT_EQ(BsGattOpen(kStation, 5000, "t", -1, 0, 0, 0, nullptr), 0);
  const Strings table = Table();
  ASSERT_EQ(table.size(), 256u);
  // The buffer is larger than the table, so the 256 returned is the table's own limit and not the
  // size of the buffer.
  std::vector<Bsv2GattDbEntry> room(300);
  EXPECT_EQ(Bsv2GattDbCopy(room.data(), 300), 256);
  EXPECT_EQ(table[6], "1:0E0D");
  EXPECT_EQ(table[255], "2:0E0D");  // from entry 7 on characteristic and descriptor alternate
}

// ----- The client -------------------------------------------------------------------------------

TEST_F(Bsv2Test, ExploreReportsWhatEachServiceHolds) {
  std::vector<std::string> seen;
  // The explore callbacks are plain functions and cannot capture seen; a static pointer can be
  // used inside them without a capture.
  static std::vector<std::string>* s_seen;
  s_seen = &seen;
  btapp_bsv2_register_control_explore_cb([](UINT8 r) { s_seen->push_back("control " + std::to_string(r)); });
  btapp_bsv2_register_boot_explore_cb([](UINT8 r) { s_seen->push_back("boot " + std::to_string(r)); });
  btapp_bsv2_register_dfu_control_explore_cb([](UINT8 r) { s_seen->push_back("dfu " + std::to_string(r)); });
  btapp_bsv2_register_dfu_data_explore_cb([](UINT8 r) { s_seen->push_back("data " + std::to_string(r)); });
  // Takes the database by value and returns the changed copy. A negative drop_descr removes the
  // whole characteristic, otherwise the descriptor at that position: (AppDb(), 0, 0, 1) takes
  // 0x2901 from the channel point.
  auto without = [](Db db, size_t svc, size_t ch, int drop_descr) {
    std::vector<UINT16>& d = db[svc].chars[ch].descrs;
    if (drop_descr < 0) {
      db[svc].chars.erase(db[svc].chars.begin() + static_cast<long>(ch));
    } else {
      d.erase(d.begin() + drop_descr);
    }
    return db;
  };
  // The control report covers two characteristics at once: it is 1 only if the channel point has
  // both descriptors, in either order, and the power point has 0x2901. The 0xFE59 service gives
  // the other three reports in both modes, while without an application service there is no
  // control report at all.
  struct Row {
    const char* name;
    Db db;
    Strings reports;
  } rows[] = {
      {"application mode", AppDb(), {"control 1", "dfu 0", "data 0", "boot 1"}},
      {"channel point without 0x2901", without(AppDb(), 0, 0, 1), {"control 0", "dfu 0", "data 0", "boot 1"}},
      {"channel point without 0x2902", without(AppDb(), 0, 0, 0), {"control 0", "dfu 0", "data 0", "boot 1"}},
      {"user description before the client configuration", [] {
         Db db = AppDb();
         db[0].chars[0].descrs = {0x2901, 0x2902};
         return db;
       }(), {"control 1", "dfu 0", "data 0", "boot 1"}},
      {"power point without 0x2901", without(AppDb(), 0, 1, 0), {"control 0", "dfu 0", "data 0", "boot 1"}},
      {"no power point", without(AppDb(), 0, 1, -1), {"control 0", "dfu 0", "data 0", "boot 1"}},
      {"bootloader point without 0x2902", without(AppDb(), 1, 0, 0), {"control 1", "dfu 0", "data 0", "boot 0"}},
      {"DFU mode", DfuDb(), {"dfu 1", "data 1", "boot 0"}},
      {"DFU control without 0x2902", without(DfuDb(), 0, 0, 0), {"dfu 0", "data 1", "boot 0"}},
      {"no DFU data point", without(DfuDb(), 0, 1, -1), {"dfu 1", "data 0", "boot 0"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    g_st.db = r.db;
    seen.clear();
    Explore();
    EXPECT_EQ(seen, r.reports);
  }
}

TEST_F(Bsv2Test, ReadsAndWritesTakeTheStationsAnswerOrGiveUp) {
  g_st.acl = true;
  // Fills the characteristic records directly, without going through BsGattOpen().
  Explore();
  UINT8 out[BSV2_VALUE_LEN] = {};
  // A value longer than 20 bytes is refused whole, not cut short. Only the row with a link but no
  // answer spends time.
  struct Row {
    const char* name;
    Bytes value;
    bool answer;
    bool link;
    UINT16 len;
    uint64_t ms;
  } rows[] = {
      {"20 bytes", Bytes(20, 0x11), true, true, 20, 0},
      {"3 bytes", {1, 2, 3}, true, true, 3, 0},
      {"21 bytes are refused", Bytes(21, 0x22), true, true, 0, 0},
      {"no answer", Bytes(20, 0x33), false, true, 0, 3500},
      {"no link", Bytes(20, 0x44), true, false, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    g_st.read_value = r.value;
    g_st.answer_reads = r.answer;
    g_st.acl = r.link;
    // No row's value contains 0xEE, so finding it afterwards shows that the buffer was left
    // untouched.
    std::memset(out, 0xEE, sizeof(out));
    const uint64_t start = clock_.now;
    EXPECT_EQ(btapp_bsv2_read_channel(kStation, out), r.len);
    EXPECT_EQ(clock_.now - start, r.ms);
    if (r.len > 0) EXPECT_EQ(Bytes(out, out + r.len), r.value);
    if (r.len == 0) EXPECT_EQ(out[0], 0xEE);  // nothing copied
  }

  // The array has the length of a DFU command, yet the two point writes send just its first byte,
  // as the last check on ops shows.
  const UINT8 one[BSV2_DFU_COMMAND_LEN] = {0x01};
  struct Write {
    const char* name;
    bool answer;
    bool link;
    UINT8 result;
    uint64_t ms;
  } writes[] = {{"answered", true, true, 1, 0}, {"unanswered", false, true, 0, 5000}, {"no link", true, false, 0, 0}};
  for (const Write& w : writes) {
    SCOPED_TRACE(w.name);
    g_st.answer_writes = w.answer;
    g_st.acl = w.link;
    const uint64_t start = clock_.now;
    EXPECT_EQ(btapp_bsv2_write_channel_point(kStation, one), w.result);
    EXPECT_EQ(btapp_bsv2_write_power_point(kStation, one), w.result);
    // Two writes are made per row, so the unanswered row takes 2 x 5000 ms.
    EXPECT_EQ(clock_.now - start, 2 * w.ms);
  }
  EXPECT_EQ(g_st.ops.back(), "write power 01");
}

// ----- Bonding ----------------------------------------------------------------------------------

TEST_F(Bsv2Test, BondingEncryptsAKnownStationAndGivesANewOneThePasskeyItAsksFor) {
  // Encryption is tried first. A station without a bond does not answer, which costs 3000 ms; that
  // is why even the row without a passkey, which never starts a bond, takes that long. The station
  // that never asks adds 5000 ms of waiting for its request, giving 8000. Reason 99 appears in the
  // two rows where no passkey was sent, 0x04 comes from the station.
  struct Row {
    const char* name;
    bool bonded;
    Pairing pairing;
    const char* passkey;
    UINT8 result;
    UINT8 reason;
    int bonds;
    std::vector<UINT32> replies;
    uint64_t ms;
  } rows[] = {
      {"bonded before", true, Pairing::kPasskey, "123456", 1, 0, 0, {}, 0},
      {"asks for the passkey", false, Pairing::kPasskey, "123456", 1, 0, 1, {123456}, 3000},
      {"wrong passkey", false, Pairing::kPasskey, "654321", 0, 0x04, 1, {654321}, 3000},
      {"never asks", false, Pairing::kJustWorks, "123456", 0, 99, 1, {}, 8000},
      {"passkey not configured", false, Pairing::kPasskey, "", 0, 99, 0, {}, 3000},
      {"bonded before, passkey not configured", true, Pairing::kPasskey, "", 1, 0, 0, {}, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    g_st = Station{};
    g_st.acl = true;
    g_st.bonded = r.bonded;
    g_st.pairing = r.pairing;
    Bsv2SetPasskey(r.passkey);
    // An empty string would make stoul throw, so the unconfigured case is passed as 0xFFFFFFFF.
    const UINT32 key = r.passkey[0] != '\0' ? static_cast<UINT32>(std::stoul(r.passkey)) : 0xFFFFFFFF;
    UINT8 reason = 0;
    const uint64_t start = clock_.now;
    EXPECT_EQ(Bsv2Bond(kStation, key, &reason), r.result);
    EXPECT_EQ(reason, r.reason);
    EXPECT_EQ(g_st.bonds, r.bonds);
    EXPECT_EQ(g_st.replies, r.replies);
    EXPECT_EQ(clock_.now - start, r.ms);
  }
  // A station that bonded without being asked for the passkey is not kept: once its link is down
  // its record goes, and the next encryption fails.
  g_st = Station{};
  g_st.acl = true;
  g_st.pairing = Pairing::kJustWorks;
  UINT8 reason = 0;
  // The station itself now counts as bonded, but the result is still 0 because the passkey was
  // never asked for.
  EXPECT_EQ(Bsv2Bond(kStation, 123456, &reason), 0);
  // The record must stay while the link is up; closing the link is what removes it.
  EXPECT_EQ(g_st.forgets, 0);
  INT32 budget = 1000;
  EXPECT_TRUE(Bsv2CloseAcl(kStation, &budget));
  EXPECT_EQ(g_st.forgets, 1);
  EXPECT_FALSE(g_st.bonded);
  g_st.acl = true;
  // The same pairing is accepted through this call, and the record is not dropped this time.
  EXPECT_EQ(BondJustWork(kStation, &reason), 1);
  EXPECT_EQ(g_st.forgets, 1);

  // More than six digits or a character that is not a digit is refused; leading zeros are allowed.
  EXPECT_FALSE(Bsv2SetPasskey("1234567"));
  EXPECT_FALSE(Bsv2SetPasskey("12a4"));
  EXPECT_TRUE(Bsv2SetPasskey("000042"));
  const std::string log = LogText(folder_.path());
  // The log spans the whole test, including the wrong and the refused attempts, so a passkey
  // written out at any step would be found here.
  for (const char* secret : {"123456", "654321", "000042"}) EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

// ----- The power manager's connect and disconnect ----------------------------------------------

TEST_F(Bsv2Test, ConnectStartsTheStationInItsMode) {
  // The order is part of the contract: the channel is written and read back before the power point
  // is written.
  const Strings app_ops = {"write channel 01", "read channel", "write power 01"};
  // 0300 is 0x0003 with the low byte first, which turns on both notifications and indications. The
  // command is the byte 01 filled with zeros to 20 bytes.
  const Strings dfu_ops = {"descr dfu 0300", "notify dfu", "write dfu 0100000000000000000000000000000000000000"};
  // DFU mode connects without a passkey, while application mode without one fails before any read
  // or write. In the dropped-link row the mode is printed before the writes, so the success line
  // comes first and the failure line follows.
  struct Row {
    const char* name;
    Db db;
    const char* passkey;
    std::vector<std::string> adverts;
    bool drop;
    bool ok;
    Strings printed;
    Strings ops;
  } rows[] = {
      {"application mode", AppDb(), "123456", {"LHB-0A0B0C0D"}, false, true,
       {"Connected App mode (C1:B2:00:0D:0C:0B LHB-0A0B0C0D)\n"}, app_ops},
      {"DFU mode", DfuDb(), "", {"LHB-0A0B0C0D"}, false, true, {"Connected Dfu mode (C1:B2:00:0D:0C:0B LHB-0A0B0C0D)\n"},
       dfu_ops},
      {"not advertising", AppDb(), "123456", {"LHB-0A0B0C0E"}, false, false, {"Device not found\n"}, {}},
      {"no passkey configured", AppDb(), "", {"LHB-0A0B0C0D"}, false, false, {"Connect failed\n"}, {}},
      {"link dropped during the writes", AppDb(), "123456", {"LHB-0A0B0C0D"}, true, false,
       {"Connected App mode (C1:B2:00:0D:0C:0B LHB-0A0B0C0D)\n", "Connect failed\n"},
       {"write channel 01", "read channel", "write power 01"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    g_st = Station{};
    g_st.db = r.db;
    g_st.adverts = r.adverts;
    g_st.drop_on_power_write = r.drop;
    Bsv2SetPasskey(r.passkey);
    const uint64_t start = clock_.now;
    EXPECT_EQ(Bsv2Connect(kSn), r.ok);
    EXPECT_EQ(g_st.printed, r.printed);
    EXPECT_EQ(g_st.ops, r.ops);
    // Nothing waits past its limits: three attempts at most.
    EXPECT_LE(clock_.now - start, 16000u + 3 * (3000 + 5000 + 1000 + 8000 + 1000));
    // Tells the link that the connection is gone, which the fresh Station{} of the next row would
    // not do. For rows that failed earlier it does nothing.
    LinkDown();
  }
  EXPECT_EQ(Bsv2Connect(nullptr), false);
  EXPECT_EQ(g_st.printed.back(), "NULL SN\n");
  // The console shows the station's address; the service log does not.
  const std::string log = LogText(folder_.path());
  // In the log "(PII)" stands where the console line has the address.
  EXPECT_NE(log.find("Connected App mode ((PII) LHB-0A0B0C0D)"), std::string::npos);
  EXPECT_EQ(log.find("C1:B2:00:0D:0C:0B"), std::string::npos);
}

TEST_F(Bsv2Test, PowerManagementCommandsEightAndNineReportTheirOutcome) {
  KovaBSPMReset();
  KovaBSPMResetCalls();
  kova_bspm_calls.bsv2_connect = Bsv2Connect;
  kova_bspm_calls.bsv2_disconnect = Bsv2Disconnect;
  kova_bspm_calls.tick = [] { return static_cast<UINT32>(g_clock->now); };
  // Runs the task in place, so the connect or disconnect has finished by the time
  // KovaBSPMCmdProcess() looks at its outcome.
  kova_bspm_calls.enqueue = [](const host::BleTask& task) {
    ProcessPmTaskEvent(task);
    return host::BleEnqueueResult::kQueued;
  };
  // Byte 1 is the command and the last four bytes are the serial, in the same order as kSn.
  UINT8 request[BSPM_MSG_LEN] = {0x02, BSPM_CMD_CONNECT_BSV2, 0x00, 0x0D, 0x0C, 0x0B, 0x0A};
  EXPECT_EQ(KovaBSPMCmdProcess(request), BSPM_RESULT_OK);
  EXPECT_TRUE(g_st.acl);
  request[1] = BSPM_CMD_DISCONNECT_BSV2;
  const uint64_t start = clock_.now;
  EXPECT_EQ(KovaBSPMCmdProcess(request), BSPM_RESULT_OK);
  EXPECT_FALSE(g_st.acl);
  EXPECT_LE(clock_.now - start, 3000u);
  EXPECT_EQ(g_st.printed.back(), "Disconnected\n");

  // With no advert the search finds nothing, so the connect fails and the command has to report
  // it.
  g_st.adverts = {};
  clock_.now += 2000;
  request[1] = BSPM_CMD_CONNECT_BSV2;
  EXPECT_EQ(KovaBSPMCmdProcess(request), BSPM_RESULT_FAILED);
  // The tick function reads g_clock, which points into this fixture, so the table must not keep it
  // after the test.
  KovaBSPMResetCalls();
  KovaBSPMReset();
}

}  // namespace
