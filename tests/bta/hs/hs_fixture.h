// The hands-free unit on the running stack (BtaFixture) with a scripted audio gateway in place of
// everything below it: SDP answers from a table of gateway records, RFCOMM ports whose written
// bytes are kept and whose received bytes the test injects, the SCO calls and the application's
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

#include "bta/hs/bta_hs_int.h"
#include "tests/support/bta_fixture.h"

namespace hstest {

using btatest::BtaFixture;
using btatest::EventLog;

// The one peer of these tests: FCheck and FScoAddr give this address for whatever port or link
// they are asked about.
constexpr BD_ADDR kGw = {0x00, 0x1B, 0xDC, 0x07, 0x32, 0x11};
constexpr UINT32 kHfp = BTA_HFP_HS_SERVICE_MASK;
constexpr UINT32 kHsp = BTA_HSP_HS_SERVICE_MASK;

// One service record of the gateway. A zero leaves the element out, so that lookups fail as they
// would on a record without it.
struct GwRecord {
  UINT16 uuid;       // 0x111F or 0x1112
  UINT8 scn;         // 0: no RFCOMM element
  UINT16 features;   // 0: no 0x0311 attribute
  UINT16 version;    // 0: no profile version
};

// The scripted peer's state; the BTU task and the test thread touch it one at a time (the test
// only between settled steps).
struct Fake {
  // Only the first four can be found, since recs has four places.
  std::vector<GwRecord> records;
  std::vector<std::string> calls;    // SDP, RFCOMM, security, SCO and call-out calls, as text
  std::vector<std::string> written;  // each PORT_WriteData, as sent
  // One queue for all ports: FRead ignores the handle it is given.
  std::deque<char> rx;               // bytes the next PORT_ReadData returns
  // Connection callbacks by port handle, given at creation; PortEvent() calls them.
  std::map<UINT16, tPORT_CALLBACK*> mgmt;
  // Data event callbacks by port handle, set separately from the ones above; Rx() calls them.
  std::map<UINT16, tPORT_CALLBACK*> port;
  // The callback of the search now out; CompleteSdp() takes it and sets it back to null.
  tSDP_DISC_CMPL_CB* p_sdp_cb = nullptr;
  tSDP_DISCOVERY_DB* p_db = nullptr;
  BOOLEAN sdp_starts = TRUE;
  int rfc_create_rc = PORT_SUCCESS;
  // Counts up and is not wound back within a test, so port numbers tell the order of creation.
  // Tests name ports 10, 11 and 12 outright and break if this start changes.
  UINT16 next_port = 10;
  UINT16 next_sco = 0;
  // 0x13 is HCI's code for a connection ended by the remote user, an ordinary close.
  UINT8 disc_reason = 0x13;
  int pm_restarts = 0;
  UINT16 manufacturer = 15;
  UINT8 supported_cmds[64] = {};
  // The buffers belong to whoever takes them out; CoOut drops its pointer as it returns one.
  std::deque<BT_HDR*> sco_out;  // what bta_dm_sco_co_out_data hands out
  tBTM_SCO_CB* p_sco_conn = nullptr;
  tBTM_SCO_CB* p_sco_disc = nullptr;
  tBTM_ESCO_CBACK* p_esco = nullptr;
  tBTM_SCO_DATA_CB* p_sco_data = nullptr;
  // Stand for the records by address alone: recs[i] answers for records[i], and the contents stay
  // zero.
  tSDP_DISC_REC recs[4] = {};
  // A single attribute is enough, but each lookup overwrites the one before.
  tSDP_DISC_ATTR feature_attr = {};
};

// An inline function's static is one object across all test files. The fixture resets it by
// assignment, so references into it show the current state and not a snapshot.
inline Fake& fake() {
  static Fake f;
  return f;
}

// Declared apart from the definition to carry the attribute, which has the compiler check the
// arguments against the format.
inline std::string Fmt(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
inline std::string Fmt(const char* fmt, ...) {
  // Longer text is cut at 255 characters.
  char buf[256];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return buf;
}

// Compares whole lines, so a test has to spell out every field; CountPrefix() in the connection
// tests is the looser form.
inline bool Has(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

inline void Call(const std::string& s) { fake().calls.push_back(s); }

// Finds the record by address. A pointer that is not into recs gives -1.
inline int RecordIndex(tSDP_DISC_REC* p) {
  for (int i = 0; i < 4; ++i)
    if (p == &fake().recs[i]) return i;
  return -1;
}

// ----- Fakes of the calls below --------------------------------------------------------------------

inline BOOLEAN FInitDb(tSDP_DISCOVERY_DB*, UINT32 len, UINT16, const tBT_UUID* p_uuid, UINT16 num_attr,
                       const UINT16* p_attr) {
  // Logs the request, as in "sdp 111f len=450 attrs=0001,0009,0311", and leaves the database
  // untouched, since the lookups below answer from the table.
  std::string s = Fmt("sdp %04x len=%u attrs=", p_uuid->uu.uuid16, len);
  for (UINT16 i = 0; i < num_attr; ++i) s += Fmt(i ? ",%04x" : "%04x", p_attr[i]);
  Call(s);
  return TRUE;
}
inline BOOLEAN FSearch(const BD_ADDR, tSDP_DISCOVERY_DB* p_db, tSDP_DISC_CMPL_CB* p_cb) {
  // Nothing is answered here. The search stays open until the test calls CompleteSdp(), which lets
  // it close or deregister in between.
  fake().p_db = p_db;
  fake().p_sdp_cb = p_cb;
  return fake().sdp_starts;
}
inline tSDP_DISC_REC* FFindService(tSDP_DISCOVERY_DB*, UINT16 uuid, tSDP_DISC_REC* p_start) {
  // Continues behind p_start, so a caller looping over matches comes to an end: with one 0x111F
  // record the first call gives recs[0], and the next starts at 1 and returns null.
  const int from = p_start == nullptr ? 0 : RecordIndex(p_start) + 1;
  for (int i = from; i < static_cast<int>(fake().records.size()) && i < 4; ++i)
    if (fake().records[i].uuid == uuid) return &fake().recs[i];
  return nullptr;
}
inline BOOLEAN FFindProto(tSDP_DISC_REC* p_rec, UINT16 layer, tSDP_PROTOCOL_ELEM* p_elem) {
  const GwRecord& r = fake().records[RecordIndex(p_rec)];
  // Only RFCOMM is known, so a query for any other layer fails even on a complete record.
  if (layer != UUID_PROTOCOL_RFCOMM || r.scn == 0) return FALSE;
  p_elem->protocol_uuid = layer;
  p_elem->num_params = 1;
  p_elem->params[0] = r.scn;
  return TRUE;
}
inline tSDP_DISC_ATTR* FFindAttr(tSDP_DISC_REC* p_rec, UINT16 attr) {
  const GwRecord& r = fake().records[RecordIndex(p_rec)];
  // 0x0311 is the only attribute served; the others that a search asks for are reported as absent.
  if (attr != 0x0311 || r.features == 0) return nullptr;
  fake().feature_attr.attr_id = attr;
  // Type and length share this field: the type in the upper bits, the length of 2 bytes below.
  fake().feature_attr.attr_len_type = static_cast<UINT16>((UINT_DESC_TYPE << SDP_DISC_ATTR_TYPE_SHIFT) | 2);
  fake().feature_attr.attr_value.u16 = r.features;
  return &fake().feature_attr;
}
inline BOOLEAN FFindVersion(tSDP_DISC_REC* p_rec, UINT16, UINT16* p_version) {
  const GwRecord& r = fake().records[RecordIndex(p_rec)];
  if (r.version == 0) return FALSE;
  *p_version = r.version;
  return TRUE;
}
inline int FCreate(UINT16 uuid, UINT8 scn, BOOLEAN is_server, UINT16 mtu, const BD_ADDR, UINT16* p_handle,
                   tPORT_CALLBACK* p_cb) {
  // A refusal uses up no port number, stores no callback and leaves *p_handle alone. It applies to
  // servers and clients alike.
  if (fake().rfc_create_rc != PORT_SUCCESS) {
    Call(Fmt("rfc %s %04x scn=%d refused", is_server ? "server" : "client", uuid, scn));
    return fake().rfc_create_rc;
  }
  *p_handle = fake().next_port++;
  fake().mgmt[*p_handle] = p_cb;
  Call(Fmt("rfc %s %04x scn=%d mtu=%d -> %d", is_server ? "server" : "client", uuid, scn, mtu, *p_handle));
  return PORT_SUCCESS;
}
inline int FRemoveConn(UINT16 h) {
  // Only logged. No close event follows by itself, so a test that needs one sends PORT_CLOSED
  // through PortEvent().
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
  std::memcpy(bd, kGw, BD_ADDR_LEN);
  *p_lcid = 0x40;
  return PORT_SUCCESS;
}
inline int FRead(UINT16, char* p_data, UINT16 max_len, UINT16* p_len) {
  UINT16 n = 0;
  // Takes at most max_len bytes and leaves the rest for the next call. An empty queue gives
  // success with length 0, so a caller has to stop on the length.
  while (n < max_len && !fake().rx.empty()) {
    p_data[n++] = fake().rx.front();
    fake().rx.pop_front();
  }
  *p_len = n;
  return PORT_SUCCESS;
}
inline int FWrite(UINT16, const char* p_data, UINT16 max_len, UINT16* p_len) {
  // Built from pointer and length, so the data needs no terminator. The whole length is accepted,
  // so partial writes do not occur here.
  fake().written.emplace_back(p_data, max_len);
  *p_len = max_len;
  return PORT_SUCCESS;
}
inline BOOLEAN FSec(BOOLEAN orig, const char*, UINT8 id, UINT16 level, UINT16 psm, UINT32 proto, UINT32 chan) {
  Call(Fmt("sec orig=%d id=%d level=%d psm=%d proto=%u chan=%u", orig, id, level, psm, proto, chan));
  return TRUE;
}
inline UINT8 FDiscReason(void) { return fake().disc_reason; }
inline void FPm(const BD_ADDR, UINT32 ms) {
  ++fake().pm_restarts;
  // The interval is checked on each restart, in whichever test causes it.
  EXPECT_EQ(ms, 5000u);
}
inline UINT8 FCreateSco(const BD_ADDR, BOOLEAN is_orig, UINT16 pkt, UINT16* p_idx, tBTM_SCO_CB* p_conn,
                        tBTM_SCO_CB* p_disc) {
  *p_idx = fake().next_sco++;
  // Starting a link reports nothing yet: the test calls the saved callbacks to bring it up or
  // down. A second create replaces the first one's callbacks.
  fake().p_sco_conn = p_conn;
  fake().p_sco_disc = p_disc;
  Call(Fmt("sco create orig=%d pkt=%04x -> %d", is_orig, pkt, *p_idx));
  return BTM_CMD_STARTED;
}
inline UINT8 FRemoveSco(UINT16 idx) {
  Call(Fmt("sco remove %d", idx));
  return BTM_CMD_STARTED;
}
// Shared by the mode and response fakes so that their log lines can be compared. Of the two
// directions only the transmit coding and the input bandwidth and path are shown.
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
  // A response may come without parameters and is then logged as "none".
  Call(Fmt("sco rsp %d status=%02x ", idx, status) + (p ? SetupText(p) : "none"));
}
inline const UINT8* FScoAddr(UINT16) { return kGw; }
inline UINT8 FPath(UINT8 path, tBTM_SCO_DATA_CB* p_cb, const UINT8*, BOOLEAN flag) {
  // A null callback is stored too, so clearing the path clears this field; the log shows it as
  // cb=0.
  fake().p_sco_data = p_cb;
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
  Call(Fmt("sco write %d len=%d", idx, p_buf->len));
  // The write takes over the buffer. Without the free each frame would stay allocated and upset
  // tests that count buffers.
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
// Path 0 carries the voice over HCI, through the unit's own data calls.
inline void CoScoInit(tBTM_ESCO_SETUP* p, UINT8) { p->input_data_path = p->output_data_path = 0; }
inline void CoScoOpen(UINT16 h, UINT8 size, UINT16 evt) { Call(Fmt("co sco open %d %d %04x", h, size, evt)); }
inline void CoScoClose(void) { Call("co sco close"); }
inline void CoIn(BT_HDR* p, UINT8 st) {
  Call(Fmt("co in len=%d st=%d", p->len, st));
  // The received buffer belongs to the call-out, so it is freed here once its length is logged.
  GKI_freebuf(p);
}
inline BT_HDR* CoOut(void) {
  if (fake().sco_out.empty()) return nullptr;
  BT_HDR* p = fake().sco_out.front();
  fake().sco_out.pop_front();
  return p;
}

// ----- Application callback -------------------------------------------------------------------------

inline const char* EvtName(UINT8 e) {
  // Indexed by event code, so the order has to follow the numbering of the BTA_HS events. A code
  // past the end gives "?".
  static const char* const names[] = {
      "ENABLE", "DISABLE", "REGISTER", "DEREGISTER", "OPEN", "CLOSE", "CONN", "CONN_LOSS", "AUDIO_OPEN_REQ",
      "AUDIO_OPEN", "AUDIO_CLOSE", "CIND", "CIEV", "RING", "CLIP", "BSIR", "BVRA", "CCWA", "CHLD", "VGM",
      "VGS", "BINP", "BTRH", "CNUM", "COPS", "CMEE", "CLCC", "UNAT", "OK", "ERROR", "BCS", "BIND", "BUSY"};
  return e < sizeof(names) / sizeof(names[0]) ? names[e] : "?";
}

// Turns each event into one line for EventLog. The case chosen decides which member of the union
// is read, so a new event that carries a string or number needs its own label here; otherwise the
// default prints it as a handle.
inline void Cback(UINT8 event, tBTA_HS* p) {
  std::string s = EvtName(event);
  switch (event) {
    case BTA_HS_OPEN_EVT:
      s += Fmt(" h=%d svc=%d st=%d", p->open.hdr.handle, p->open.service, p->open.status);
      break;
    case BTA_HS_CONN_EVT:
      s += Fmt(" %04x", p->conn.peer_features);
      break;
    // Prints the name alone and does not touch p.
    case BTA_HS_ENABLE_EVT:
      break;
    case BTA_HS_CIND_EVT: case BTA_HS_CIEV_EVT: case BTA_HS_CLIP_EVT: case BTA_HS_CCWA_EVT: case BTA_HS_CHLD_EVT:
    case BTA_HS_BINP_EVT: case BTA_HS_CNUM_EVT: case BTA_HS_COPS_EVT: case BTA_HS_CLCC_EVT: case BTA_HS_UNAT_EVT:
    case BTA_HF_BIND_EVT:
      s += Fmt(" '%s'", p->val.str);
      break;
    case BTA_HS_BSIR_EVT: case BTA_HS_BVRA_EVT: case BTA_HS_VGM_EVT: case BTA_HS_VGS_EVT: case BTA_HS_BTRH_EVT:
    case BTA_HS_CMEE_EVT: case BTA_HS_OK_EVT: case BTA_HS_ERROR_EVT: case BTA_HF_BCS_EVT:
      s += Fmt(" %d", p->val.num);
      break;
    default:
      s += Fmt(" h=%d", p->hdr.handle);
      break;
  }
  EventLog::Add(s);
}

// ----- Fixture ----------------------------------------------------------------------------------------

class HsFixture : public BtaFixture {
 protected:
  void BeforeStart() override {
    // The module's state outlives the stack: what an earlier test left points into its pools.
    bta_hs_cb = {};
    fake() = Fake{};
    // The default gateway: hands-free on channel 5, features 0x07E9, version 1.7.
    fake().records = {{0x111F, 5, 0x07E9, 0x0107}};
    // Filled by position, so the order has to match the struct's members. Neighbours with the same
    // signature, such as FRemoveConn and FRemoveServer, would compile when swapped and log the
    // wrong call.
    bta_hs_lower = {FInitDb,  FSearch,   FFindService, FFindProto, FFindAttr,    FFindVersion, FCreate,
                    FRemoveConn, FRemoveServer, FMask, FPortCb,   FCheck,       FRead,        FWrite,
                    FSec,     FDiscReason, FPm,        FCreateSco, FRemoveSco,  FSetMode,     FRegEsco,
                    FConnRsp, FScoAddr,  FPath,        FWbs,       FVoice,       FWriteSco,    FVersion,
                    FCmds};
    bta_hs_co = {CoInit, CoAudio, CoScoInit, CoScoOpen, CoScoClose, CoIn, CoOut};
  }
  void TearDown() override {
    // The stack goes down first, so calls made on the way still reach the fakes; only then are the
    // real functions put back.
    BtaFixture::TearDown();
    fake() = Fake{};
    bta_hs_lower_reset();
    bta_hs_co_reset();
  }

  // Enables and registers one instance (handle 1); the logs start empty afterwards.
  void Register(UINT32 services = kHfp | kHsp, UINT16 features = 0x0196) {
    OnApp([] { BTA_HsEnable(Cback); });
    Settle();
    const UINT8 settings[3] = {9, 7, 0};
    const char* const names[2] = {"Headset", "Hands-Free"};
    // On a fresh fixture this creates ports 10 (HSP) and 11 (HFP), or just port 10 for a single
    // service.
    OnApp([&] { BTA_HsRegister(services, 0x12, features, settings, names, 3); });
    Settle();
    // Take() also empties the event log, so the test's own comparison starts clean.
    EXPECT_EQ(EventLog::Take(), (std::vector<std::string>{"ENABLE", "REGISTER h=1"}));
    Drain();
  }
  void Drain() {
    // Clears only the two text logs; events, callbacks and port numbers stay.
    fake().calls.clear();
    fake().written.clear();
  }
  // Opens handle 1 to the gateway, answering its search with `status`; RFCOMM comes up.
  void Open(UINT32 services = kHfp | kHsp) {
    // Answers a single search. A gateway found only on the second one, after the fall back to HSP,
    // has to be opened step by step.
    OnApp([&] { BTA_HsOpen(1, kGw, 0x22, services); });
    Settle();
    CompleteSdp(SDP_SUCCESS);
    ConnectClient();
  }
  void CompleteSdp(UINT16 status) {
    tSDP_DISC_CMPL_CB* p_cb = fake().p_sdp_cb;
    ASSERT_NE(p_cb, nullptr);
    // Cleared before the call, because the callback may start another search and store a new one
    // here; clearing afterwards would lose it.
    fake().p_sdp_cb = nullptr;
    InBtu([&] { p_cb(status); });
  }
  // Read from the first instance at the moment of the call, so it has a value only once that
  // instance has a port.
  UINT16 ConnHandle() { return bta_hs_cb.scb[0].conn_handle; }
  void ConnectClient() { PortEvent(ConnHandle(), PORT_SUCCESS); }
  void PortEvent(UINT16 handle, UINT32 code) {
    // An unknown handle yields a null entry, which the next line turns into a failure.
    tPORT_CALLBACK* p_cb = fake().mgmt[handle];
    ASSERT_NE(p_cb, nullptr);
    InBtu([&] { p_cb(code, handle); });
  }
  // The gateway sends these bytes, in frames of `frame` bytes (0: one frame).
  void Rx(const std::string& bytes, size_t frame = 0) {
    // Ten bytes in frames of 4 arrive as 4, 4 and 2. An empty string sends nothing.
    if (frame == 0) frame = bytes.size();
    for (size_t at = 0; at < bytes.size(); at += frame) {
      const std::string part = bytes.substr(at, frame);
      // Queued before the event, since the module reads the bytes while handling it. One event per
      // frame makes it meet lines cut in the middle.
      fake().rx.insert(fake().rx.end(), part.begin(), part.end());
      const UINT16 h = ConnHandle();
      tPORT_CALLBACK* p_cb = fake().port[h];
      ASSERT_NE(p_cb, nullptr);
      InBtu([&] { p_cb(PORT_EV_RXCHAR, h); });
    }
  }
  // Result lines as a gateway frames them: CR LF before and after.
  void Answer(std::initializer_list<std::string> lines) {
    // All lines go into one frame: "OK" and "+VGS=4" become CR LF OK CR LF CR LF +VGS=4 CR LF.
    std::string s;
    for (const std::string& l : lines) s += "\r\n" + l + "\r\n";
    Rx(s);
  }
  // What p_data points to depends on the code: a string for some commands, a UINT16 for others,
  // null for those without an argument.
  void Command(UINT8 code, const void* p_data, UINT16 handle = 1) {
    OnApp([&] { BTA_HsCommand(handle, code, p_data); });
    Settle();
  }
  void Command16(UINT8 code, UINT16 num) { Command(code, &num); }
  // The whole set-up with a 0x07E9 gateway of version 0x0107; the logs start empty afterwards.
  void OpenSlc() {
    Open();
    // The answers follow the order in which the unit sends its commands, each "OK" ending one of
    // them, so a change to that sequence needs a change here. 2025 is 0x07E9 in decimal.
    for (const char* a : {"+BRSF: 2025", "OK", "OK", "+CIND: (\"call\",(0,1))", "OK", "+CIND: 0,0,1,4,0,3,0,0",
                          "OK", "OK", "+CHLD: (0,1,2,3)", "OK", "OK", "+BIND: (1)", "OK", "+BIND: 1,1", "OK", "OK",
                          "OK", "OK", "OK", "OK", "OK"}) {
      Answer({a});
    }
    // Fails if the answers ran out before the set-up was complete, rather than letting the test go
    // on half connected.
    ASSERT_EQ(bta_hs_cb.scb[0].slc_up, TRUE);
    EventLog::Take();
    Drain();
  }
};

}  // namespace hstest
