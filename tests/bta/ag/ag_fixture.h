// The audio gateway on the running stack (BtaFixture) with a scripted hands-free device in place of
// everything below it: SDP answers from a table of device records, RFCOMM ports whose written bytes
// are kept and whose received command lines the test injects, the SCO calls and the application's
// call-outs recorded as text lines.
#pragma once

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "bta/ag/bta_ag_int.h"
#include "tests/support/bta_fixture.h"

namespace agtest {

using btatest::BtaFixture;
using btatest::EventLog;

// The default peer: BeforeStart makes it the answer for port and SCO addresses, and FIsOpening
// names it as the device that is connecting.
constexpr BD_ADDR kHf = {0x00, 0x1B, 0xDC, 0x07, 0x41, 0x01};
constexpr BD_ADDR kHf2 = {0x00, 0x1B, 0xDC, 0x07, 0x41, 0x02};
constexpr UINT32 kHfp = BTA_HFP_SERVICE_MASK_AG;
constexpr UINT32 kHsp = BTA_HSP_SERVICE_MASK_AG;
constexpr UINT32 kGwFeatures = 0x07E9;

// One service record of the device. Its position in Fake::records is its identity: record i is
// handed to the module as &recs[i], and RecordIndex turns that pointer back into i.
struct DevRecord {
  std::vector<UINT16> classes;  // 0x111E; or 0x1108 (and 0x1131)
  UINT8 scn;                    // 0: no RFCOMM element
  UINT16 features;              // 0: no 0x0311 attribute
  UINT16 version;               // 0: no profile version
  int volume = -1;              // 0x0302: -1 none, else FALSE/TRUE
};

// The scripted device's state; the BTU task and the test thread touch it one at a time (the test
// only between settled steps).
struct Fake {
  // FFindService looks at the first four entries only, since recs has four elements; a fifth
  // record would never be found.
  std::vector<DevRecord> records;
  std::vector<UINT16> search;        // the UUIDs of the running search
  std::vector<std::string> calls;    // SDP, RFCOMM, security, SCO and call-out calls, as text
  std::vector<std::string> written;  // each PORT_WriteData, as sent
  // FRead takes bytes from the front, and what does not fit its buffer stays for the next read.
  std::deque<char> rx;               // bytes the next PORT_ReadData returns
  // Connection callbacks by port handle, stored by FCreate and run by PortEvent. The map below
  // holds the data callbacks, stored by FPortCb and run by Rx.
  std::map<UINT16, tPORT_CALLBACK*> mgmt;
  std::map<UINT16, tPORT_CALLBACK*> port;
  // Set while a search is pending. FCancel moves it to p_cancelled_cb, so a search can be ended by
  // CompleteSdp or by CompleteCancelledSdp, but not by both.
  tSDP_DISC_CMPL_CB* p_sdp_cb = nullptr;
  tSDP_DISC_CMPL_CB* p_cancelled_cb = nullptr;
  BOOLEAN opening = FALSE;  // PORT_IsOpening's answer
  // Ports are numbered in the order of their creation, and the tests rely on it: after Register()
  // with both services the servers are 10 and 11, and the first outgoing connection is 12.
  UINT16 next_port = 10;
  UINT16 next_sco = 0;
  BD_ADDR check_addr = {};  // PORT_CheckConnection's peer
  BD_ADDR sco_addr = {};    // BTM_ReadScoBdAddr's answer
  UINT16 manufacturer = 15;
  UINT8 supported_cmds[64] = {};
  // Buffers that CoOut hands to the module one by one; whoever takes a buffer out owns it.
  std::deque<BT_HDR*> sco_out;
  std::map<UINT16, tBTM_SCO_CB*> sco_conn;
  std::map<UINT16, tBTM_SCO_CB*> sco_disc;
  tBTM_ESCO_CBACK* p_esco = nullptr;
  tBTM_SCO_DATA_CB* p_sco_data = nullptr;
  // Only the addresses of these elements matter; their contents are not filled in, as the fakes
  // read the data from records.
  tSDP_DISC_REC recs[4] = {};
  // The one result slot of FFindAttr: each call writes into it, so an earlier result is valid only
  // until the next call.
  tSDP_DISC_ATTR attr = {};
};

// A static inside an inline function is one object for the whole program, so all test files that
// include this header share the same device.
inline Fake& fake() {
  static Fake f;
  return f;
}

// The format attribute lets the compiler check the arguments against the format. It stands on a
// separate declaration because GCC does not accept it in this place on a definition.
inline std::string Fmt(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
inline std::string Fmt(const char* fmt, ...) {
  // A longer text is cut at 511 characters; vsnprintf still ends it with a zero.
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return buf;
}

// Whole lines are compared, so "sec clear 1" does not match "sec clear 10", and a check has to
// spell out every field of the call.
inline bool Has(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}
// rfind with position 0 can match only at the start of the line. The prefix "sdp " counts searches
// and cancels alike, "sdp 111e" only searches that begin with that UUID.
inline int CountPrefix(const std::vector<std::string>& v, const std::string& p) {
  return static_cast<int>(std::count_if(v.begin(), v.end(), [&](const std::string& s) { return s.rfind(p, 0) == 0; }));
}

inline void Call(const std::string& s) { fake().calls.push_back(s); }

// Compares addresses, not contents, and gives -1 for a pointer that is not into recs. FFindService
// relies on the null start being handled before; the other fakes use the result as an index
// unchecked, so they must be given a record that FFindService returned.
inline int RecordIndex(tSDP_DISC_REC* p) {
  for (int i = 0; i < 4; ++i)
    if (p == &fake().recs[i]) return i;
  return -1;
}

// ----- Fakes of the calls below --------------------------------------------------------------------

inline BOOLEAN FInitDb(tSDP_DISCOVERY_DB*, UINT32 len, UINT16 num_uuid, const tBT_UUID* p_uuid, UINT16 num_attr,
                       const UINT16* p_attr) {
  // The UUID list is replaced, not extended, so InDb filters by the latest search. The call line
  // is written here as well, because FSearch itself records nothing.
  fake().search.clear();
  std::string s = "sdp";
  for (UINT16 i = 0; i < num_uuid; ++i) {
    fake().search.push_back(p_uuid[i].uu.uuid16);
    s += Fmt(" %04x", p_uuid[i].uu.uuid16);
  }
  s += Fmt(" len=%u attrs=", len);
  // The comma goes before every attribute but the first, which gives "attrs=0001,0004,0009,0311".
  for (UINT16 i = 0; i < num_attr; ++i) s += Fmt(i ? ",%04x" : "%04x", p_attr[i]);
  Call(s);
  return TRUE;
}
// Starts nothing: the callback is kept, and the search stays pending until the test ends it with
// CompleteSdp. This is what lets a test place other events in the middle of a search.
inline BOOLEAN FSearch(const BD_ADDR, tSDP_DISCOVERY_DB*, tSDP_DISC_CMPL_CB* p_cb) {
  fake().p_sdp_cb = p_cb;
  return TRUE;
}
// A cancelled search ends later, through its callback (CompleteCancelledSdp).
inline BOOLEAN FCancel(tSDP_DISCOVERY_DB*) {
  Call("sdp cancel");
  // With no search pending there is nothing to cancel and the answer is FALSE, though the call is
  // still recorded.
  if (fake().p_sdp_cb == nullptr) return FALSE;
  fake().p_cancelled_cb = fake().p_sdp_cb;
  fake().p_sdp_cb = nullptr;
  return TRUE;
}
// A record is in the database when it holds every UUID of the search (as a peer's server finds it).
inline bool InDb(const DevRecord& r) {
  // A record with 0x1108 alone passes a search for 0x1108 but not one for 0x1108 and 0x1131, which
  // is what drives the headset fall-back.
  for (UINT16 u : fake().search)
    if (std::find(r.classes.begin(), r.classes.end(), u) == r.classes.end()) return false;
  return true;
}
inline tSDP_DISC_REC* FFindService(tSDP_DISCOVERY_DB*, UINT16 uuid, tSDP_DISC_REC* p_start) {
  // A null start means the first record; otherwise the scan goes on behind the record given, so a
  // caller can walk through several matches until it gets null.
  const int from = p_start == nullptr ? 0 : RecordIndex(p_start) + 1;
  for (int i = from; i < static_cast<int>(fake().records.size()) && i < 4; ++i) {
    const DevRecord& r = fake().records[i];
    // Both tests are needed: the record must have been delivered by the search, and it must have
    // the class now asked for.
    if (InDb(r) && std::find(r.classes.begin(), r.classes.end(), uuid) != r.classes.end()) return &fake().recs[i];
  }
  return nullptr;
}
inline BOOLEAN FFindProto(tSDP_DISC_REC* p_rec, UINT16 layer, tSDP_PROTOCOL_ELEM* p_elem) {
  const DevRecord& r = fake().records[RecordIndex(p_rec)];
  // A channel of 0 stands for a record without an RFCOMM element, so the caller sees the lookup
  // fail and p_elem stays untouched.
  if (layer != UUID_PROTOCOL_RFCOMM || r.scn == 0) return FALSE;
  p_elem->protocol_uuid = layer;
  p_elem->num_params = 1;
  p_elem->params[0] = r.scn;
  return TRUE;
}
inline tSDP_DISC_ATTR* FFindAttr(tSDP_DISC_REC* p_rec, UINT16 attr) {
  const DevRecord& r = fake().records[RecordIndex(p_rec)];
  tSDP_DISC_ATTR& a = fake().attr;
  a.attr_id = attr;
  if (attr == 0x0311 && r.features != 0) {
    // The type goes in the upper bits and the length in bytes in the lower ones: 2 for the 16-bit
    // features here, 1 for the volume's boolean below.
    a.attr_len_type = static_cast<UINT16>((UINT_DESC_TYPE << SDP_DISC_ATTR_TYPE_SHIFT) | 2);
    a.attr_value.u16 = r.features;
    return &a;
  }
  if (attr == 0x0302 && r.volume >= 0) {
    a.attr_len_type = static_cast<UINT16>((BOOLEAN_DESC_TYPE << SDP_DISC_ATTR_TYPE_SHIFT) | 1);
    a.attr_value.u8 = static_cast<UINT8>(r.volume);
    return &a;
  }
  return nullptr;
}
// The profile UUID is ignored: a record has a single version, which answers for any profile.
inline BOOLEAN FFindVersion(tSDP_DISC_REC* p_rec, UINT16, UINT16* p_version) {
  const DevRecord& r = fake().records[RecordIndex(p_rec)];
  if (r.version == 0) return FALSE;
  *p_version = r.version;
  return TRUE;
}
inline int FCreate(UINT16 uuid, UINT8 scn, BOOLEAN is_server, UINT16 mtu, const BD_ADDR, UINT16* p_handle,
                   tPORT_CALLBACK* p_cb) {
  *p_handle = fake().next_port++;
  // Servers and outgoing ports are kept alike. A device that connects to a server is reported
  // under the server's own handle, so no second entry is made for it.
  fake().mgmt[*p_handle] = p_cb;
  Call(Fmt("rfc %s %04x scn=%d mtu=%d -> %d", is_server ? "server" : "client", uuid, scn, mtu, *p_handle));
  return PORT_SUCCESS;
}
// The entry in mgmt stays, so PortEvent can still report PORT_CLOSED for this port after the
// module has removed it; Disable depends on that.
inline int FRemoveConn(UINT16 h) {
  Call(Fmt("rfc remove %d", h));
  return PORT_SUCCESS;
}
inline int FRemoveServer(UINT16 h) {
  Call(Fmt("rfc remove server %d", h));
  return PORT_SUCCESS;
}
inline int FMask(UINT16 h, UINT32 mask) {
  Call(Fmt("rfc mask %d %x", h, mask));
  return PORT_SUCCESS;
}
inline int FPortCb(UINT16 h, tPORT_CALLBACK* p_cb) {
  fake().port[h] = p_cb;
  return PORT_SUCCESS;
}
inline int FCheck(UINT16, BD_ADDR bd, UINT16* p_lcid) {
  std::memcpy(bd, fake().check_addr, BD_ADDR_LEN);
  *p_lcid = 0x40;
  return PORT_SUCCESS;
}
// Copies up to max_len bytes and leaves the rest queued. An empty queue gives success with a
// length of 0, so a caller that reads in a loop must stop on the length.
inline int FRead(UINT16, char* p_data, UINT16 max_len, UINT16* p_len) {
  UINT16 n = 0;
  while (n < max_len && !fake().rx.empty()) {
    p_data[n++] = fake().rx.front();
    fake().rx.pop_front();
  }
  *p_len = n;
  return PORT_SUCCESS;
}
// Takes each write whole and keeps it as its own entry, so a test can see how the output was split
// as well as what it says.
inline int FWrite(UINT16, const char* p_data, UINT16 max_len, UINT16* p_len) {
  fake().written.emplace_back(p_data, max_len);
  *p_len = max_len;
  return PORT_SUCCESS;
}
inline BOOLEAN FIsOpening(BD_ADDR bd) {
  // The address is filled in only when the answer is TRUE; otherwise the caller's buffer is left
  // as it was.
  if (fake().opening) std::memcpy(bd, kHf, BD_ADDR_LEN);
  return fake().opening;
}
// Levels are printed in decimal: a mask of 0x12 shows as level=18 and 0x22 as level=34.
inline BOOLEAN FSec(BOOLEAN orig, const char*, UINT8 id, UINT16 level, UINT16 psm, UINT32 proto, UINT32 chan) {
  Call(Fmt("sec orig=%d id=%d level=%d psm=%d proto=%u chan=%u", orig, id, level, psm, proto, chan));
  return TRUE;
}
inline UINT8 FSecClr(UINT8 id) {
  Call(Fmt("sec clear %d", id));
  return 1;
}
// Listeners go at once; links are taken down (the test reports the disconnection).
inline std::map<UINT16, bool>& ScoLinks() {
  // What counts is whether an index is present: FRemoveSco asks only for that, and ScoDown erases
  // the entry instead of setting it to false.
  static std::map<UINT16, bool> links;  // index -> up (or being set up)
  return links;
}
inline UINT8 FCreateSco(const BD_ADDR, BOOLEAN is_orig, UINT16 pkt, UINT16* p_idx, tBTM_SCO_CB* p_conn,
                        tBTM_SCO_CB* p_disc) {
  *p_idx = fake().next_sco++;
  fake().sco_conn[*p_idx] = p_conn;
  fake().sco_disc[*p_idx] = p_disc;
  // An outgoing link counts as being set up from here on. A listener is entered only when ScoUp or
  // ScoRequest brings a device to it.
  if (is_orig) ScoLinks()[*p_idx] = true;
  Call(Fmt("sco create orig=%d pkt=%04x -> %d", is_orig, pkt, *p_idx));
  return BTM_CMD_STARTED;
}
inline UINT8 FRemoveSco(UINT16 idx) {
  Call(Fmt("sco remove %d", idx));
  // For an existing link the removal has only started: the module must wait for the disconnect
  // callback, which the test sends with ScoDown. An idle listener is gone at once and no callback
  // follows.
  return ScoLinks().count(idx) ? BTM_CMD_STARTED : BTM_SUCCESS;
}
inline std::string SetupText(const tBTM_ESCO_SETUP* p) {
  return Fmt("fmt=%d bw=%u lat=%d pkt=%04x rte=%d path=%d", p->transmit_coding_format.coding_format,
             p->input_bandwidth, p->max_latency, p->packet_types, p->retransmission_effort, p->input_data_path);
}
inline UINT8 FSetMode(const tBTM_ESCO_SETUP* p) {
  Call("sco mode " + SetupText(p));
  return BTM_SUCCESS;
}
inline UINT8 FRegEsco(UINT16, tBTM_ESCO_CBACK* p_cb) {
  fake().p_esco = p_cb;
  return BTM_SUCCESS;
}
inline void FConnRsp(UINT16 idx, UINT8 status, const tBTM_ESCO_SETUP* p) {
  // A response without parameters is recorded as "none", so a test can tell it from one that
  // carries a set-up.
  Call(Fmt("sco rsp %d status=%02x ", idx, status) + (p ? SetupText(p) : "none"));
}
inline const UINT8* FScoAddr(UINT16) { return fake().sco_addr; }
inline UINT8 FPath(UINT8 path, tBTM_SCO_DATA_CB* p_cb, const UINT8*, BOOLEAN flag) {
  // A call without a callback, as when a path is switched back, keeps the one stored before.
  if (p_cb != nullptr) fake().p_sco_data = p_cb;
  Call(Fmt("sco path %d cb=%d flag=%d", path, p_cb != nullptr, flag));
  return BTM_SUCCESS;
}
inline UINT8 FWbs(UINT16 codec) {
  Call(Fmt("wbs %d", codec));
  return BTM_SUCCESS;
}
inline UINT8 FVoice(UINT16 v) {
  Call(Fmt("voice %04x", v));
  return BTM_SUCCESS;
}
inline UINT8 FWriteSco(UINT16 idx, BT_HDR* p_buf) {
  // The buffer now belongs to this function, so its length is recorded first and the buffer then
  // freed; otherwise tests that count buffers would see a leak.
  Call(Fmt("sco write %d len=%d", idx, p_buf->len));
  GKI_freebuf(p_buf);
  return BTM_SUCCESS;
}
inline UINT8 FVersion(tBTM_VERSION_INFO* p) {
  *p = {};
  p->manufacturer = fake().manufacturer;
  return BTM_SUCCESS;
}
inline UINT8* FCmds(void) { return fake().supported_cmds; }

inline void CoInit(void) { Call("co init"); }
inline void CoAudio(UINT16 h, UINT8 app, UINT8 st) { Call(Fmt("co audio %d app=%d st=%d", h, app, st)); }
inline void CoOpen(UINT16 h, UINT8 svc) { Call(Fmt("co data open %d svc=%d", h, svc)); }
inline void CoClose(UINT16 h) { Call(Fmt("co data close %d", h)); }
// Both data paths are set to 0, which shows as path=0 in the set-up lines. The call itself leaves
// no line.
inline void CoScoInit(tBTM_ESCO_SETUP* p, UINT8) { p->input_data_path = p->output_data_path = 0; }
inline void CoScoOpen(UINT16 h, UINT8 size, UINT16 evt) { Call(Fmt("co sco open %d %d %04x", h, size, evt)); }
inline void CoScoClose(void) { Call("co sco close"); }
// As with FWriteSco, the buffer passes to the callee and is freed here after its length is
// recorded.
inline void CoIn(BT_HDR* p, UINT8 st) {
  Call(Fmt("co in len=%d st=%d", p->len, st));
  GKI_freebuf(p);
}
inline BT_HDR* CoOut(void) {
  // Null tells the module that there is nothing to send at the moment.
  if (fake().sco_out.empty()) return nullptr;
  BT_HDR* p = fake().sco_out.front();
  fake().sco_out.pop_front();
  return p;
}

// ----- Application callback -------------------------------------------------------------------------

inline const char* EvtName(UINT8 e) {
  // The event number is the index into this table, so the names must stay in the order of the
  // event codes; a number past the end gives "?".
  static const char* const names[] = {
      "ENABLE", "REGISTER", "OPEN", "CLOSE", "CONN", "AUDIO_OPEN", "AUDIO_CLOSE", "SPK", "MIC", "CKPD", "A", "D",
      "CHLD", "CHUP", "CIND", "VTS", "BINP", "BLDN", "BVRA", "NREC", "CNUM", "BTRH", "CLCC", "COPS", "UNAT", "CBC",
      "BAC", "BCS", "BIND", "BIEV", "DISABLE", "WBS"};
  return e < sizeof(names) / sizeof(names[0]) ? names[e] : "?";
}

// Results the test application gives to AT events as they come (by event), else none.
inline std::map<UINT8, std::function<void(tBTA_AG*)>>& Answers() {
  static std::map<UINT8, std::function<void(tBTA_AG*)>> a;
  return a;
}

// Turns each event into one log line. The cases pick the member of the event data that belongs to
// the event, since reading another one would give meaningless numbers. Enable and disable log the
// name alone and do not touch p.
inline void Cback(UINT8 event, tBTA_AG* p) {
  std::string s = EvtName(event);
  switch (event) {
    case BTA_AG_ENABLE_EVT:
    case BTA_AG_DISABLE_EVT:
      break;
    case BTA_AG_OPEN_EVT:
      s += Fmt(" h=%d st=%d svc=%d init=%d", p->open.hdr.handle, p->open.hdr.status, p->open.service_id,
               p->open.initiator);
      break;
    case BTA_AG_CONN_EVT:
      s += Fmt(" %04x %04x", p->conn.peer_features, p->conn.peer_codecs);
      break;
    case BTA_AG_REGISTER_EVT:
    case BTA_AG_CLOSE_EVT:
    case BTA_AG_AUDIO_OPEN_EVT:
    case BTA_AG_AUDIO_CLOSE_EVT:
      s += Fmt(" h=%d app=%d st=%d", p->hdr.handle, p->hdr.app_id, p->hdr.status);
      break;
    case BTA_AG_WBS_EVT:
      s += Fmt(" st=%d %d", p->val.hdr.status, p->val.num);
      break;
    case BTA_AG_AT_D_EVT: case BTA_AG_AT_UNAT_EVT: case BTA_AG_AT_BIND_EVT: case BTA_AG_AT_BIEV_EVT:
    case BTA_AG_AT_VTS_EVT: case BTA_AG_AT_CIND_EVT:
      s += Fmt(" '%s'", p->val.str);
      break;
    case BTA_AG_AT_CHLD_EVT:
      s += Fmt(" '%s' %d", p->val.str, p->val.idx);
      break;
    default:
      s += Fmt(" %d", p->val.num);
      break;
  }
  // The line is logged before the answer runs, so the events that the answer causes come after the
  // one it replies to.
  EventLog::Add(s);
  auto it = Answers().find(event);
  if (it != Answers().end()) it->second(p);
}

inline tBTA_AG_RES_DATA Res(const char* str = "", UINT16 num = 0) {
  tBTA_AG_RES_DATA d = {};
  // The structure is zeroed and at most one byte less than the field is copied, so the text is
  // always terminated; a longer one is cut.
  std::strncpy(d.str, str, sizeof(d.str) - 1);
  d.num = num;
  return d;
}

// ----- Fixture ----------------------------------------------------------------------------------------

class AgFixture : public BtaFixture {
 protected:
  void BeforeStart() override {
    // The module's state outlives the stack: what an earlier test left points into its pools.
    bta_ag_cb = {};
    // This also puts the port and SCO counters back to 10 and 0, so each test can name the handles
    // it expects.
    fake() = Fake{};
    // The links and answers are statics of their own, which resetting the Fake does not reach.
    ScoLinks().clear();
    Answers().clear();
    std::memcpy(fake().check_addr, kHf, BD_ADDR_LEN);
    std::memcpy(fake().sco_addr, kHf, BD_ADDR_LEN);
    // The default device is a hands-free unit on channel 7 with features 0x0196 and version
    // 0x0107. A test that needs another one replaces the list before it starts a search.
    fake().records = {{{0x111E}, 7, 0x0196, 0x0107}};
    // The table is filled by position, so the order has to be that of the structure's members.
    // Some neighbours, such as FRemoveConn and FRemoveServer, have the same signature, and
    // swapping them would compile.
    bta_ag_lower = {FInitDb,   FSearch,   FCancel,     FFindService, FFindProto, FFindAttr, FFindVersion,
                    FCreate,   FRemoveConn, FRemoveServer, FMask,    FPortCb,    FCheck,    FRead,
                    FWrite,    FIsOpening, FSec,       FSecClr,      FCreateSco, FRemoveSco, FSetMode,
                    FRegEsco,  FConnRsp,  FScoAddr,    FPath,        FWbs,       FVoice,    FWriteSco,
                    FVersion,  FCmds};
    bta_ag_co = {CoInit, CoAudio, CoOpen, CoClose, CoScoInit, CoScoOpen, CoScoClose, CoIn, CoOut};
  }
  void TearDown() override {
    // The base is torn down first, while the fakes are still in place to take the calls this may
    // cause; only then is the device cleared and are the real functions put back.
    BtaFixture::TearDown();
    fake() = Fake{};
    Answers().clear();
    bta_ag_lower_reset();
    bta_ag_co_reset();
  }

  // Enables and registers one instance (handle 1); the logs start empty afterwards.
  void Register(UINT32 services = kHfp | kHsp, UINT32 features = kGwFeatures) {
    OnApp([] { BTA_AgEnable(BTA_AG_PARSE, Cback); });
    Settle();
    // The first name belongs to the headset service and the second to hands-free. A test can look
    // for them in the SDP records.
    const char* const names[2] = {"Headset Gateway", "Handsfree Gateway"};
    OnApp([&] { BTA_AgRegister(services, 0x12, features, names, 2); });
    Settle();
    EXPECT_EQ(EventLog::Take(), (std::vector<std::string>{"ENABLE", "REGISTER h=1 app=2 st=0"}));
    Drain();
  }
  // Disables the module; connections still open are reported closed, so every instance goes.
  void Disable() {
    // The handles are gathered before the disable, as the control block may no longer show them
    // afterwards.
    std::vector<UINT16> conns;
    for (const tBTA_AG_SCB& scb : bta_ag_cb.scb)
      if (scb.in_use && scb.conn_handle != 0) conns.push_back(scb.conn_handle);
    OnApp([] { BTA_AgDisable(); });
    Settle();
    for (UINT16 c : conns) PortEvent(c, PORT_CLOSED);
    if (!fake().sco_disc.empty()) {
      // The loop runs over a copy because ScoDown erases from the map itself, which would
      // invalidate the iterator in use.
      for (auto& [idx, up] : std::map<UINT16, bool>(ScoLinks())) ScoDown(idx);
    }
    EXPECT_FALSE(bta_ag_cb.scb[0].in_use || bta_ag_cb.scb[1].in_use);
    EventLog::Take();
    Drain();
  }
  // Clears the recorded calls and the written bytes, but not the event log, which EventLog::Take
  // empties.
  void Drain() {
    fake().calls.clear();
    fake().written.clear();
  }
  // Handles count from 1 and the array from 0, so handle 1 is scb[0].
  tBTA_AG_SCB& Scb(int h = 1) { return bta_ag_cb.scb[h - 1]; }
  // The device connects to the server of `idx` of handle `h`.
  void Accept(UINT8 idx = BTA_AG_HFP_IDX, int h = 1) {
    // This needs a server for the profile: an instance registered for one service has none for the
    // other, and the assertion below stops there.
    const UINT16 port = Scb(h).serv_handle[idx];
    ASSERT_NE(port, 0);
    PortEvent(port, PORT_SUCCESS);
  }
  void CompleteSdp(UINT16 status) {
    tSDP_DISC_CMPL_CB* p_cb = fake().p_sdp_cb;
    ASSERT_NE(p_cb, nullptr);
    // Cleared before the callback runs, because the callback may start the next search, which
    // stores its own callback in the same field; clearing it afterwards would lose that one.
    fake().p_sdp_cb = nullptr;
    InBtu([&] { p_cb(status); });
  }
  void CompleteCancelledSdp() {
    tSDP_DISC_CMPL_CB* p_cb = fake().p_cancelled_cb;
    ASSERT_NE(p_cb, nullptr);
    fake().p_cancelled_cb = nullptr;
    InBtu([&] { p_cb(SDP_CANCEL); });
  }
  void PortEvent(UINT16 handle, UINT32 code) {
    // For an unknown handle the map's operator[] makes a null entry, which the assertion then
    // catches.
    tPORT_CALLBACK* p_cb = fake().mgmt[handle];
    ASSERT_NE(p_cb, nullptr);
    InBtu([&] { p_cb(code, handle); });
  }
  // The device sends these bytes, in frames of `frame` bytes (0: one frame).
  void Rx(const std::string& bytes, int h = 1, size_t frame = 0) {
    // A ten-byte line with a frame of 4 arrives as 4, 4 and 2 bytes, each announced by its own
    // event; this shows whether the module puts split lines together. An empty string sends
    // nothing.
    if (frame == 0) frame = bytes.size();
    for (size_t at = 0; at < bytes.size(); at += frame) {
      const std::string part = bytes.substr(at, frame);
      fake().rx.insert(fake().rx.end(), part.begin(), part.end());
      const UINT16 port = Scb(h).conn_handle;
      tPORT_CALLBACK* p_cb = fake().port[port];
      ASSERT_NE(p_cb, nullptr);
      InBtu([&] { p_cb(PORT_EV_RXCHAR, port); });
    }
  }
  // One command line, ended by CR; what the gateway wrote for it.
  std::string Cmd(const std::string& line, int h = 1) {
    // Earlier output is dropped first, so the text returned is only what this line brought about.
    fake().written.clear();
    Rx(line + "\r", h);
    return Written();
  }
  void Result(UINT8 result, tBTA_AG_RES_DATA d = Res(), UINT16 handle = 1) {
    OnApp([&] { BTA_AgResult(handle, result, &d); });
    Settle();
  }
  // Joins the separate writes into one text and empties the list, so a second call returns nothing
  // new.
  std::string Written() {
    std::string all;
    for (const std::string& w : fake().written) all += w;
    fake().written.clear();
    return all;
  }
  // The HF device (features 0x0196, codecs 1 and 2) connects and goes through the set-up; the
  // application answers AT+CIND? with the gateway's values.
  void ConnectSlc(int h = 1, UINT16 hf_features = 0x0196) {
    // The answer stays installed after the set-up, so a later AT+CIND? in the same test gets the
    // same values unless the test replaces it.
    Answers()[BTA_AG_AT_CIND_EVT] = [](tBTA_AG* p) {
      tBTA_AG_RES_DATA d = Res("0,0,1,4,0,3,0,0");
      BTA_AgResult(p->val.hdr.handle, BTA_AG_CIND_RES, &d);
    };
    Accept(BTA_AG_HFP_IDX, h);
    // The module searches the device's record for an incoming connection too. This has to end
    // before the commands are sent, and the default record must still be there to answer it.
    CompleteSdp(SDP_SUCCESS);
    // The order is that of the Hands-Free Profile: features, codecs, indicators, event reporting,
    // then call hold. The last two commands are extras that the profile lets the device send once
    // the connection is set up.
    for (const std::string& c : {Fmt("AT+BRSF=%d", hf_features), std::string("AT+BAC=1,2"), std::string("AT+CIND=?"),
                                 std::string("AT+CIND?"), std::string("AT+CMER=3,0,0,1"), std::string("AT+CHLD=?"),
                                 std::string("AT+CLIP=1"), std::string("AT+CMEE=1")}) {
      Cmd(c, h);
    }
    ASSERT_TRUE(Scb(h).slc_up);
    EventLog::Take();
    Drain();
  }
  // SCO: the link of `idx` comes up / goes down as the device manager reports it.
  void ScoUp(UINT16 idx) {
    // A listener has no entry until now; with it, a later FRemoveSco answers that the disconnect
    // is still to come.
    ScoLinks()[idx] = true;
    tBTM_SCO_CB* p_cb = fake().sco_conn[idx];
    ASSERT_NE(p_cb, nullptr);
    InBtu([&] { p_cb(idx); });
  }
  void ScoDown(UINT16 idx) {
    // Erased before the callback runs, so a removal that the module requests from within it finds
    // no link and is finished at once.
    ScoLinks().erase(idx);
    tBTM_SCO_CB* p_cb = fake().sco_disc[idx];
    ASSERT_NE(p_cb, nullptr);
    InBtu([&] { p_cb(idx); });
  }
  // The device asks for a link on the listener of `idx`.
  void ScoRequest(UINT16 idx, const BD_ADDR from) {
    ScoLinks()[idx] = true;
    // FScoAddr must name the same device as the event, in case the module asks for the address
    // instead of taking it from the event data.
    std::memcpy(fake().sco_addr, from, BD_ADDR_LEN);
    // The event data lives on this stack, so it is valid only for the duration of the callback.
    tBTM_ESCO_EVT_DATA d = {};
    d.conn_evt.sco_inx = idx;
    std::memcpy(d.conn_evt.bd_addr, from, BD_ADDR_LEN);
    tBTM_ESCO_CBACK* p_cb = fake().p_esco;
    ASSERT_NE(p_cb, nullptr);
    InBtu([&] { p_cb(BTM_ESCO_CONN_REQ_EVT, &d); });
  }
  // The index of the last link created (listener or not) with `orig`.
  int LastSco(int orig) {
    // Goes backwards through the call log, so the newest match wins. It has to be used before
    // Drain empties the log; with nothing found it returns -1.
    for (auto it = fake().calls.rbegin(); it != fake().calls.rend(); ++it) {
      int o = 0, idx = 0;
      unsigned pkt = 0;
      // Other lines fail to give all three fields and are passed over. "sco create orig=0 pkt=0380
      // -> 3" gives o = 0 and idx = 3, so LastSco(0) returns 3.
      if (std::sscanf(it->c_str(), "sco create orig=%d pkt=%x -> %d", &o, &pkt, &idx) == 3 && o == orig) return idx;
    }
    return -1;
  }
};

}  // namespace agtest
