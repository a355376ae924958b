// The LE demo collectors inside the GATT client profile engine, fed with the stack's client events
// over a fake attribute cache, with what they ask of the stack recorded: discovery, descriptor
// configuration, control-point requests and responses, the observers' reference count, the RSC
// measurements and the glucose notifications.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/ble/btapp_ble_collectors.h"
#include "app/gatt/btapp_gattc_profile.h"
#include "bta/sys/bta_sys.h"
#include "host/btui_cfg.h"
#include "os/fs.h"
#include "tests/support/files.h"
#include "tests/support/trace_lines.h"

namespace {

using Bytes = std::vector<UINT8>;
using Lines = std::vector<std::string>;

// Drives the collectors by building client events by hand and passing them to the engine's
// callback, then checks three things: the calls that reach the stack, the trace lines and each
// peer's recorded state. The two call tables are filled with fakes that answer from g_cache and
// append a line of text to g_calls. Each test starts with peer A connected and nothing discovered,
// so a service has to be discovered before its functions are used. Nothing answers a write by
// itself: a test delivers the write result when it wants one, which lets it check the state before
// and after.
constexpr UINT16 kCp = 0x1818, kCsc = 0x1816, kRsc = 0x1814, kGlucose = 0x1808;
constexpr UINT16 kConnA = 0x10, kConnB = 0x11;
const BD_ADDR kPeerA = {0xC0, 0xDE, 0, 0, 0, 0x0A};
const BD_ADDR kPeerB = {0xC0, 0xDE, 0, 0, 0, 0x0B};

// The fake cache: per service, its characteristics with their properties and descriptors.
struct FakeChar {
  UINT16 uuid;
  // GATT property bits: 0x01 broadcast, 0x02 read, 0x08 write, 0x10 notify, 0x20 indicate. So 0x28
  // is a control point that is written and answers by indication, and 0x11 is a measurement that
  // can be both notified and broadcast.
  UINT8 prop;
  // 0x2902 is the client characteristic configuration and 0x2903 the server one, which broadcast
  // needs. An empty list makes every descriptor lookup on the characteristic fail.
  std::vector<UINT16> descrs;
};
// A working copy of kShapes, renewed in SetUp, so a test may replace a service's entry. It is not
// kept per connection: both peers see the same content, and a change affects whatever is
// discovered after it.
std::map<UINT16, std::vector<FakeChar>> g_cache;
// Global because the fakes are plain function pointers and cannot capture the fixture.
Lines g_calls;

// The full set of characteristics and descriptors for each service. Every characteristic and
// descriptor found sets one option bit: cycling power has five characteristics and four
// descriptors, nine bits or 0x1FF, and RSC has four and two, six bits or 0x3F.
const std::map<UINT16, std::vector<FakeChar>> kShapes = {
    {kCp,
     {{0x2A65, 0x02, {}},
      {0x2A63, 0x11, {0x2902, 0x2903}},
      {0x2A5D, 0x02, {}},
      {0x2A66, 0x28, {0x2902}},
      {0x2A64, 0x10, {0x2902}}}},
    {kCsc, {{0x2A5B, 0x10, {0x2902}}, {0x2A5C, 0x02, {}}, {0x2A5D, 0x02, {}}, {0x2A55, 0x28, {0x2902}}}},
    {kRsc, {{0x2A53, 0x10, {0x2902}}, {0x2A54, 0x02, {}}, {0x2A5D, 0x02, {}}, {0x2A55, 0x28, {0x2902}}}},
    {kGlucose, {{0x2A18, 0x10, {0x2902}}, {0x2A34, 0x10, {0x2902}}, {0x2A52, 0x28, {0x2902}}, {0x2A51, 0x02, {}}}},
};

tBT_UUID U16(UINT16 v) {
  tBT_UUID u{};
  u.len = 2;
  u.uu.uuid16 = v;
  return u;
}
// Cleared with memset so that every field not set here is zero in each id the tests build.
tBTA_GATT_SRVC_ID Srvc(UINT16 svc) {
  tBTA_GATT_SRVC_ID id;
  std::memset(&id, 0, sizeof id);
  id.id.uuid = U16(svc);
  id.is_primary = TRUE;
  return id;
}
tBTA_GATTC_CHAR_ID Char(UINT16 svc, UINT16 ch) {
  tBTA_GATTC_CHAR_ID id;
  std::memset(&id, 0, sizeof id);
  id.srvc_id = Srvc(svc);
  id.char_id.uuid = U16(ch);
  return id;
}

// The pointer refers into g_cache and is good until that service's entry is replaced. Looking up a
// service that is not there adds an empty entry for it, which then reads as a service with no
// characteristics.
const FakeChar* Find(UINT16 svc, UINT16 ch) {
  for (const FakeChar& c : g_cache[svc]) {
    if (c.uuid == ch) return &c;
  }
  return nullptr;
}

// The connection id is ignored, so every link gets the same answer. When nothing matches, the
// outputs are left untouched and the caller has just the status to go by.
tBTA_GATT_STATUS FakeFirstChar(UINT16, const tBTA_GATT_SRVC_ID* s, const tBT_UUID* cond, tBTA_GATTC_CHAR_ID* out,
                               UINT8* prop) {
  const FakeChar* c = Find(s->id.uuid.uu.uuid16, cond->uu.uuid16);
  if (c == nullptr) return BTA_GATT_ERROR;
  *out = Char(s->id.uuid.uu.uuid16, c->uuid);
  *prop = c->prop;
  return BTA_GATT_OK;
}
tBTA_GATT_STATUS FakeFirstDescr(UINT16, const tBTA_GATTC_CHAR_ID* ch, const tBT_UUID* cond,
                                tBTA_GATTC_CHAR_DESCR_ID* out) {
  const FakeChar* c = Find(ch->srvc_id.id.uuid.uu.uuid16, ch->char_id.uuid.uu.uuid16);
  if (c == nullptr) return BTA_GATT_ERROR;
  // The characteristic may exist without the wanted descriptor. That ends in the same error as a
  // missing characteristic, and the collectors then leave the option bit clear.
  for (UINT16 d : c->descrs) {
    if (d != cond->uu.uuid16) continue;
    std::memset(out, 0, sizeof *out);
    out->char_id = *ch;
    out->descr_id.uuid = U16(d);
    return BTA_GATT_OK;
  }
  return BTA_GATT_ERROR;
}

std::string Hex(const UINT8* p, UINT16 len) {
  std::string s;
  // Room for exactly one space, two hex digits and the terminating zero. The first byte gets no
  // leading space, so {0x01, 0xFF} becomes "01 ff".
  char b[4];
  for (UINT16 i = 0; i < len; ++i) {
    std::snprintf(b, sizeof b, i ? " %02x" : "%02x", p[i]);
    s += b;
  }
  return s;
}
// Gives the characteristic without its service. CSC and RSC both use 2a55 for their control
// points, so a recorded line does not tell which of the two services it was for.
std::string Id(const tBTA_GATTC_CHAR_ID* p) {
  char b[8];
  std::snprintf(b, sizeof b, "%04x", p->char_id.uuid.uu.uuid16);
  return b;
}

// Points both call tables at fakes, which stay in place until TearDown resets the tables.
// Registration, search, refresh and deregistration leave no line in g_calls, so the expected lists
// do not mention them.
void Record() {
  tBTAPP_GATTC_PROFILE_CALLS& e = btapp_gattc_profile_calls;
  e.app_register = [](const tBT_UUID*, tBTA_GATTC_CBACK*) {};
  e.search = [](UINT16, const tBT_UUID*) {};
  e.refresh = [](const BD_ADDR) {};
  e.get_first_char = FakeFirstChar;
  // Reports success, so the code under test carries on as it would with a stack that accepted the
  // registration.
  e.register_notif = [](UINT8, const BD_ADDR, const tBTA_GATTC_CHAR_ID* p) -> tBTA_GATT_STATUS {
    g_calls.push_back("register " + Id(p));
    return BTA_GATT_OK;
  };
  e.deregister_notif = [](UINT8, const BD_ADDR, const tBTA_GATTC_CHAR_ID*) -> tBTA_GATT_STATUS { return BTA_GATT_OK; };
  e.send_ind_confirm = [](UINT16, const tBTA_GATTC_CHAR_ID* p) { g_calls.push_back("confirm " + Id(p)); };
  tBTAPP_BLE_COLLECTOR_CALLS& c = btapp_ble_collector_calls;
  c.get_first_char = FakeFirstChar;
  c.get_first_char_descr = FakeFirstDescr;
  c.read_char = [](UINT16, const tBTA_GATTC_CHAR_ID* p, UINT8) { g_calls.push_back("read " + Id(p)); };
  c.write_char = [](UINT16, const tBTA_GATTC_CHAR_ID* p, UINT8 type, UINT16 len, const UINT8* v, UINT8 auth) {
    g_calls.push_back("write " + Id(p) + " = " + Hex(v, len) + " type " + std::to_string(type) + " auth " +
                      std::to_string(auth));
  };
  // Recorded as characteristic/descriptor = value, for example "descr 2a63/2902 = 01 00". The
  // value is little-endian: 01 00 turns notifications on, 02 00 indications, 00 00 turns either
  // off.
  c.write_descr = [](UINT16, const tBTA_GATTC_CHAR_DESCR_ID* p, UINT8, const tBTA_GATT_UNFMT* v, UINT8) {
    char d[8];
    std::snprintf(d, sizeof d, "%04x", p->descr_id.uuid.uu.uuid16);
    g_calls.push_back("descr " + Id(&p->char_id) + "/" + d + " = " + Hex(v->p_value, v->len));
  };
  c.observe = [](BOOLEAN start, UINT8, tBTM_INQ_RESULTS_CB*, tBTM_CMPL_CB*) -> UINT8 {
    g_calls.push_back(start ? "observe start" : "observe stop");
    return 0;
  };
  c.enable_filter = [](BOOLEAN on, const tBLE_BD_ADDR*, tBTA_DM_FILT_COND_CBACK*) {
    g_calls.push_back(std::string("filter ") + (on ? "on" : "off"));
  };
  c.cfg_filter = [](UINT8 action, UINT8 type, const tBTM_BLE_PF_COND_PARAM*, tBTA_DM_FILT_COND_CBACK*) {
    g_calls.push_back("filter cfg " + std::to_string(action) + " " + std::to_string(type));
  };
  c.show_message = [](const char* p) { g_calls.push_back(std::string("message ") + p); };
}

// Zeroes the event before fill sets its fields, so whatever a helper leaves out, such as a status,
// reads as zero. The event lives on this stack frame and is gone once the callback returns.
void Deliver(UINT8 event, const std::function<void(tBTA_GATTC&)>& fill) {
  tBTA_GATTC data;
  std::memset(&data, 0, sizeof data);
  fill(data);
  btapp_gattc_profile_cback(event, &data);
}
void Open(const BD_ADDR peer, UINT16 conn) {
  Deliver(BTA_GATTC_OPEN_EVT, [&](tBTA_GATTC& d) {
    d.open.conn_id = conn;
    d.open.client_if = 3;
    bdaddr_copy(d.open.remote_bda, peer);
  });
}
void Discover(UINT16 svc, UINT16 conn = kConnA) {
  Deliver(BTA_GATTC_SEARCH_RES_EVT, [&](tBTA_GATTC& d) {
    d.srvc_res.conn_id = conn;
    d.srvc_res.service_uuid = Srvc(svc);
  });
}
// is_notify is FALSE by default, which makes the event an indication, and those are expected to be
// answered with a "confirm" line. Measurements sent as notifications pass TRUE.
void Notify(UINT16 svc, UINT16 ch, const Bytes& v, BOOLEAN is_notify = FALSE, UINT16 conn = kConnA) {
  Deliver(BTA_GATTC_NOTIF_EVT, [&](tBTA_GATTC& d) {
    d.notify.conn_id = conn;
    d.notify.char_id = Char(svc, ch);
    d.notify.len = static_cast<UINT16>(v.size());
    std::memcpy(d.notify.value, v.data(), v.size());
    d.notify.is_notify = is_notify;
  });
}
// A nonzero descr makes this the result of a descriptor write, and zero that of a write to the
// characteristic itself. The status stays zero, which is success, so the engine passes the result
// on to the collector.
void WriteRes(UINT16 svc, UINT16 ch, UINT16 descr, UINT16 conn = kConnA) {
  Deliver(descr ? BTA_GATTC_WRITE_DESCR_EVT : BTA_GATTC_WRITE_CHAR_EVT, [&](tBTA_GATTC& d) {
    d.write.conn_id = conn;
    d.write.srvc_id = Srvc(svc);
    d.write.char_id.uuid = U16(ch);
    if (descr) d.write.descr_type.uuid = U16(descr);
  });
}
// v is taken by value because the event holds a pointer to its bytes. Both v and val outlive the
// call to Deliver.
void ReadRes(UINT16 svc, UINT16 ch, Bytes v) {
  tBTA_GATT_READ_VAL val{};
  val.unformat.len = static_cast<UINT16>(v.size());
  val.unformat.p_value = v.data();
  Deliver(BTA_GATTC_READ_CHAR_EVT, [&](tBTA_GATTC& d) {
    d.read.conn_id = kConnA;
    d.read.srvc_id = Srvc(svc);
    d.read.char_id.uuid = U16(ch);
    d.read.p_value = &val;
  });
}

// True when `want` appear in `got` in this order (other lines may come between).
bool InOrder(const Lines& got, const Lines& want) {
  size_t i = 0;
  for (const std::string& g : got) {
    // Each line of got satisfies at most one wanted line, so a text wanted twice must occur twice.
    // The bound check comes first because want[i] would be out of range once all are found. An
    // empty want is always in order.
    if (i < want.size() && g == want[i]) ++i;
  }
  return i == want.size();
}
// Compares whole lines, not parts of them.
bool Has(const Lines& got, const std::string& want) { return InOrder(got, {want}); }

// The file as text: the log is written in text mode, so Windows ends its lines with CR LF.
std::string ReadText(const std::string& path) {
  std::string text = testsupport::ReadFile(path);
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Drops a CR just when an LF follows; a lone CR is kept. "RUNNING \r\n" is thus compared as
    // "RUNNING \n" on every platform.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

// Gives each test a freshly reset engine and collectors, with the fakes installed and peer A open
// on kConnA.
class CollectorsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    appl_trace_level = BT_TRACE_LEVEL_DEBUG;
    g_cache = kShapes;
    g_calls.clear();
    btapp_gattc_profile_reset();
    btapp_ble_collectors_reset();
    // Must come before the init below, so that whatever the engine asks for as it starts goes to
    // the fakes and not to the stack.
    Record();
    btapp_ble_collectors_register();
    btapp_gattc_profile_init();
    // The client interface number given here is the one Open and the close event use as well.
    Deliver(BTA_GATTC_REG_EVT, [](tBTA_GATTC& d) { d.reg_oper.client_if = 3; });
    Open(kPeerA, kConnA);
  }
  // State is reset while the fakes are still installed; the real calls are put back last.
  void TearDown() override {
    btapp_gattc_profile_reset();
    btapp_ble_collectors_reset();
    btapp_gattc_profile_reset_calls();
    btapp_ble_collector_reset_calls();
  }
  // Empties the log as it returns it, so each check sees just the calls made since the previous
  // one. Tests also call it without using the result, to drop what discovery or a set-up write
  // recorded.
  Lines Calls() {
    Lines out;
    out.swap(g_calls);
    return out;
  }
  TraceLines traces_;
};

TEST_F(CollectorsTest, DiscoveryRecordsOptionsAndProperties) {
  for (UINT16 svc : {kCp, kCsc, kRsc}) Discover(svc);
  const tBTAPP_CP_CB* cp = btapp_cp_find(kPeerA);
  ASSERT_NE(cp, nullptr);
  EXPECT_EQ(cp->options, 0x1FF);
  EXPECT_EQ(cp->meas_prop, 0x11);
  EXPECT_EQ(cp->cp_prop, 0x28);
  ASSERT_NE(btapp_rsc_find(kPeerA), nullptr);
  EXPECT_EQ(btapp_rsc_find(kPeerA)->options, 0x3F);
  EXPECT_EQ(btapp_csc_find(kPeerA)->cp_prop, 0x28);

  // A sensor without the server configuration and the Vector.
  g_cache[kCp] = {{0x2A65, 0x02, {}}, {0x2A63, 0x10, {0x2902}}, {0x2A66, 0x28, {}}};
  // The cache has to change before peer B's discovery. Feature, measurement, its client
  // configuration and the control point are what is left, which gives the four bits of 0x047.
  Open(kPeerB, kConnB);
  traces_.Take();
  Discover(kCp, kConnB);
  EXPECT_EQ(btapp_cp_find(kPeerB)->options, 0x047);
  EXPECT_TRUE(InOrder(traces_.TakeTexts(), {"No Measurement SERVER configuration found! (0x0081)",
                                            "Cannot Find CP Location Characteristic! (0x0081)",
                                            "No CP Control Point client configuration found! (0x0081)",
                                            "Cannot Find CP Vector Characteristic!",
                                            "btapp_cp_char_explore returns options: 0x0047"}));
  btui_cp_show_char_property(kPeerB);
  EXPECT_TRUE(InOrder(traces_.TakeTexts(), {" CP Measurement", "            property: 0x10: NOTIFY \n",
                                            "            client configuration Exist", " CP Feature",
                                            " CP Control Point", "            client configuration NOT Exist",
                                            " CP Sensor Location(O) NOT Exist!!"}));
}

TEST_F(CollectorsTest, CyclingPowerControlPointRequests) {
  Discover(kCp);
  Calls();
  // The number passed in is a menu choice, mostly the same as the op code sent. Choice 17 is the
  // exception: it sends op code 1 with the value 0, where choice 1 sends 65535. Parameters are
  // little-endian, so "04 54 01" carries 0x0154, or 340.
  const struct {
    UINT8 menu_op;
    const char* sent;
  } kRows[] = {{1, "01 ff ff 00 00"}, {2, "02 0a"}, {4, "04 54 01"}, {6, "06 c1 05"}, {8, "08 fa 00"},
               {10, "0a a4 01"},      {17, "01 00 00 00 00"}, {3, "03"}, {20, "14"}};
  for (const auto& row : kRows) {
    btapp_cp_write_control_point(kPeerA, row.menu_op);
    EXPECT_EQ(Calls(), Lines{std::string("write 2a66 = ") + row.sent + " type 2 auth 0"}) << int(row.menu_op);
    EXPECT_EQ(btapp_cp_find(kPeerA)->pending_op, row.menu_op == 17 ? 1 : row.menu_op);
  }
  // Each call sends the next mask of a rotation, and the sixth is the first again. The position is
  // kept between calls.
  for (int i = 0; i < 6; ++i) btapp_cp_write_control_point(kPeerA, 13);
  EXPECT_EQ(Calls(), (Lines{"write 2a66 = 0d ff 01 type 2 auth 0", "write 2a66 = 0d 55 01 type 2 auth 0",
                            "write 2a66 = 0d 10 00 type 2 auth 0", "write 2a66 = 0d 30 00 type 2 auth 0",
                            "write 2a66 = 0d 55 f1 type 2 auth 0", "write 2a66 = 0d ff 01 type 2 auth 0"}));
}

TEST_F(CollectorsTest, CyclingPowerResponsesAreParsedByThePendingOp) {
  Discover(kCp);
  // A response is 0x20, the op code it answers, a result and then parameters, which are read by
  // the op that is pending and not by the one in the response. In the first row op 5 is pending
  // and the answer names op 3, yet 54 01 is read as a crank length of 340. A payload too short for
  // the pending op clears it; in the other rows it stays.
  const struct {
    const char* name;
    UINT8 pending;
    Bytes response;
    BOOLEAN is_notify;
    Lines traces;
    Lines calls;
    UINT8 pending_after;
  } kRows[] = {
      {"mismatched op code",
       5,
       {0x20, 0x03, 0x01, 0x54, 0x01},
       FALSE,
       {"Receive ack for CP Control Point operation MISMATCH orig Request Crank Length(5), received Request Sensor "
        "Location(3) ",
        "received crank length: 340 (1/2 Millimeter units)", "receive CP Control Point"},
       {"message CP Control Point operation (5): Success(1)", "confirm 2a66"},
       5},
      {"short 2-byte payload",
       5,
       {0x20, 0x05, 0x01, 0x54},
       FALSE,
       {"malformed CP Control Point response for op 5 (len 4)"},
       {"message CP Control Point operation (5): Success(1)", "confirm 2a66"},
       0},
      {"short factory date",
       15,
       {0x20, 0x0F, 0x01, 0xE8, 0x07, 0x0C, 0x11, 0x08, 0x1E},
       FALSE,
       {"malformed CP Control Point response for op 15 (len 9)"},
       {"message CP Control Point operation (15): Success(1)", "confirm 2a66"},
       0},
      {"factory date",
       15,
       {0x20, 0x0F, 0x01, 0xE8, 0x07, 0x0C, 0x11, 0x08, 0x1E, 0x2D},
       FALSE,
       {"received factory calib date: 12/17/2024 (mm/dd/yyyy), 08:30.45 (hh:mm.ss)"},
       {"message CP Control Point operation (15): Success(1)", "confirm 2a66"},
       15},
      {"notification, not indication",
       3,
       {0x20, 0x03, 0x01, 0x05, 0x0A},
       TRUE,
       {"received sensor location: 5 (LEFT CRANK)", "received sensor location: 10 (REAR DROPOUT)",
        "receive CP notification, suppose to be indication"},
       {"message CP Control Point operation (3): Success(1)"},
       3},
      {"failure",
       4,
       {0x20, 0x04, 0x03},
       FALSE,
       {"receive CP response with response value: Invalid Parameter(3)"},
       {"message CP Control Point operation Set Crank Length(4): Invalid Parameter(3)", "confirm 2a66"},
       4},
      {"not a response", 4, {0x01, 0x04, 0x01}, FALSE, {"receive CP Control Point"}, {"confirm 2a66"}, 4},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    // Sets the pending op that the response will be read against. The write itself is dropped from
    // the log on the next line.
    btapp_cp_write_control_point(kPeerA, row.pending);
    Calls();
    traces_.Take();
    Notify(kCp, 0x2A66, row.response, row.is_notify);
    const Lines traces = traces_.TakeTexts();
    EXPECT_TRUE(InOrder(traces, row.traces)) << ::testing::PrintToString(traces);
    EXPECT_EQ(Calls(), row.calls);
    EXPECT_EQ(btapp_cp_find(kPeerA)->pending_op, row.pending_after);
  }
}

TEST_F(CollectorsTest, CyclingPowerDescriptorsFlipOnTheWriteResult) {
  Discover(kCp);
  Calls();
  tBTAPP_CP_CB* cp = btapp_cp_find(kPeerA);
  btapp_cp_cfg_measurement(kPeerA, BTAPP_CFG_TOGGLE);
  EXPECT_EQ(Calls(), (Lines{"descr 2a63/2902 = 01 00", "register 2a63"}));
  // The recorded state does not move when the write is sent, but when its result arrives.
  EXPECT_EQ(cp->meas_cfg, 0);
  WriteRes(kCp, 0x2A63, 0x2902);
  EXPECT_EQ(cp->meas_cfg, 1);
  btapp_cp_cfg_measurement(kPeerA, BTAPP_CFG_ON);
  // With the state already on, a request for on writes nothing.
  EXPECT_EQ(Calls(), Lines{});
  btapp_cp_cfg_control_point(kPeerA, BTAPP_CFG_ON);
  EXPECT_EQ(Calls(), (Lines{"descr 2a66/2902 = 02 00", "register 2a66"}));
  WriteRes(kCp, 0x2A66, 0x2902);
  EXPECT_EQ(cp->cp_cfg, 2);

  // A failed write result (the engine passes only successes on) flips all the same.
  tBTA_GATTC_WRITE failed{};
  failed.status = BTA_GATT_FAIL;
  failed.srvc_id = Srvc(kCp);
  failed.char_id.uuid = U16(0x2A63);
  failed.descr_type.uuid = U16(0x2902);
  // Called directly because a failure delivered through the engine would not get here. The state
  // was 1, so 0 afterwards shows that the result toggles it.
  btapp_cp_proc_write_res(cp, &failed);
  EXPECT_EQ(cp->meas_cfg, 0);
  // A failed control-point write ends the pending op.
  btapp_cp_write_control_point(kPeerA, 5);
  failed.char_id.uuid = U16(0x2A66);
  // With no descriptor type, the result counts as one for the characteristic itself.
  failed.descr_type = {};
  btapp_cp_proc_write_res(cp, &failed);
  EXPECT_EQ(cp->pending_op, 0);
}

TEST_F(CollectorsTest, BroadcastObserversAreCounted) {
  Discover(kCp);
  Open(kPeerB, kConnB);
  Discover(kCp, kConnB);
  Calls();
  btapp_cp_cfg_broadcast(kPeerA, BTAPP_CFG_ON);
  btapp_cp_cfg_broadcast(kPeerA, BTAPP_CFG_ON);  // before the write result: the same reference
  btapp_cp_cfg_broadcast(kPeerB, BTAPP_CFG_ON);
  // Three descriptor writes but one "observe start": observation starts with the first reference,
  // and peer A's second request does not add another. The count is one for each peer, 2 here.
  EXPECT_EQ(Calls(), (Lines{"observe start", "descr 2a63/2903 = 01 00", "register 2a63", "descr 2a63/2903 = 01 00",
                            "register 2a63", "descr 2a63/2903 = 01 00", "register 2a63"}));
  EXPECT_EQ(btapp_obs_state().cp_obs_count, 2);
  WriteRes(kCp, 0x2A63, 0x2903);
  WriteRes(kCp, 0x2A63, 0x2903, kConnB);

  // The test observer stops observation whatever the references; their count stays.
  btapp_obs_enable();
  btapp_obs_disable();
  EXPECT_EQ(Calls(), (Lines{"filter on", "observe start", "observe stop", "filter off", "filter cfg 2 5"}));
  EXPECT_EQ(btapp_obs_state().cp_obs_count, 2);
  EXPECT_EQ(btapp_obs_state().observing, 0);

  // Peer B still holds a reference, so the count goes from 2 to 1 and no "observe stop" is sent.
  // Peer B's toggle then takes it to 0 and sends one, although observing is already 0.
  btapp_cp_cfg_broadcast(kPeerA, BTAPP_CFG_OFF);
  EXPECT_EQ(Calls(), (Lines{"descr 2a63/2903 = 00 00", "register 2a63"}));
  btapp_cp_cfg_broadcast(kPeerB, BTAPP_CFG_TOGGLE);
  EXPECT_EQ(Calls(), (Lines{"observe stop", "descr 2a63/2903 = 00 00", "register 2a63"}));
  EXPECT_EQ(btapp_obs_state().cp_obs_count, 0);

  // A link that goes with broadcast on lets go of its reference.
  WriteRes(kCp, 0x2A63, 0x2903);
  btapp_cp_cfg_broadcast(kPeerA, BTAPP_CFG_ON);
  EXPECT_EQ(btapp_obs_state().cp_obs_count, 1);
  Calls();
  // No write result has come for the last request, so the reference is held from the request on,
  // and closing the link has to release it even then.
  Deliver(BTA_GATTC_CLOSE_EVT, [](tBTA_GATTC& d) {
    d.close.conn_id = kConnA;
    d.close.client_if = 3;
    bdaddr_copy(d.close.remote_bda, kPeerA);
  });
  EXPECT_EQ(Calls(), Lines{"observe stop"});
  EXPECT_EQ(btapp_obs_state().cp_obs_count, 0);

  // A server without the server configuration: nothing is sent.
  g_cache[kCp] = {{0x2A63, 0x10, {0x2902}}};
  // Peer B was discovered earlier with the server configuration present, so the second discovery
  // on the same link must replace what the first recorded.
  Discover(kCp, kConnB);
  traces_.Take();
  btapp_cp_cfg_broadcast(kPeerB, BTAPP_CFG_TOGGLE);
  EXPECT_EQ(Calls(), Lines{});
  EXPECT_TRUE(Has(traces_.TakeTexts(), "BROADCAST not supported by this server! [c0de0000000b]"));
}

TEST_F(CollectorsTest, SpeedAndCadenceControlPoints) {
  Discover(kCsc);
  Discover(kRsc);
  Calls();
  // The value grows by 256 with each call: 65535, 65791, 66047, sent little-endian as ff ff 00 00,
  // ff 00 01 00 and ff 01 01 00.
  for (int i = 0; i < 3; ++i) btapp_csc_write_control_point(kPeerA, 17);
  btapp_csc_write_control_point(kPeerA, 3);
  btapp_rsc_write_control_point(kPeerA, 3);
  btapp_rsc_write_control_point(kPeerA, 1);
  EXPECT_EQ(Calls(), (Lines{"write 2a55 = 01 ff ff 00 00 type 2 auth 0", "write 2a55 = 01 ff 00 01 00 type 2 auth 0",
                            "write 2a55 = 01 ff 01 01 00 type 2 auth 0", "write 2a55 = 03 04 type 2 auth 0",
                            "write 2a55 = 03 07 type 2 auth 0", "write 2a55 = 01 00 00 00 00 type 2 auth 0"}));

  // Extra bytes of a success answer are locations; after anything but "Request Location" a warning comes first.
  const Bytes answer = {0x10, 0x04, 0x01, 0x02, 0x05, 0x07};
  btapp_csc_write_control_point(kPeerA, 4);
  traces_.Take();
  Notify(kCsc, 0x2A55, answer);
  Lines t = traces_.TakeTexts();
  EXPECT_TRUE(InOrder(t, {"receive sensor location: 2", "receive sensor location: 5", "receive sensor location: 7"}));
  EXPECT_FALSE(Has(t, "pending op: 4, invalid(extra) parameter received (len 6)"));
  btapp_rsc_write_control_point(kPeerA, 3);
  traces_.Take();
  Notify(kRsc, 0x2A55, answer);
  t = traces_.TakeTexts();
  EXPECT_TRUE(InOrder(t, {"Receive ack for RSC Control Point operation MISMATCH orig Update Sensor Location(3), "
                          "received Request Sensor Location(4) ",
                          "pending op: 3, invalid(extra) parameter received", "receive sensor location: 2",
                          "receive sensor location: 5", "receive sensor location: 7"}));
  EXPECT_EQ(Calls(), (Lines{"write 2a55 = 04 type 2 auth 0", "message CSC Control Point operation (4): Success(1)",
                            "confirm 2a55", "write 2a55 = 03 07 type 2 auth 0",
                            "message RSC Control Point operation (3): Success(1)", "confirm 2a55"}));
  // A short answer ends the pending op.
  Notify(kRsc, 0x2A55, {0x10});
  EXPECT_EQ(btapp_rsc_find(kPeerA)->pending_op, 0);

  // Toggles write the opposite of the recorded state, which follows the write result.
  Calls();
  // The first toggle writes 01 00. The write result is needed in between, for without it the
  // recorded state would still be off and the second toggle would write 01 00 again.
  btapp_rsc_toggle_measurement(kPeerA);
  WriteRes(kRsc, 0x2A53, 0x2902);
  btapp_rsc_toggle_measurement(kPeerA);
  btapp_csc_toggle_control_point(kPeerA);
  EXPECT_EQ(Calls(), (Lines{"descr 2a53/2902 = 01 00", "register 2a53", "descr 2a53/2902 = 00 00", "register 2a53",
                            "descr 2a55/2902 = 02 00", "register 2a55"}));
}

TEST_F(CollectorsTest, RscMeasurementsGoToTheLogWithTheFeatureLastRead) {
  testsupport::TempFolder root("collectors-rsc");
  std::snprintf(btui_cfg.root_path, sizeof btui_cfg.root_path, "%s", root.path().c_str());
  std::string folder = root.path();
  // The log goes to test_files/ble/rsc under the configured root. The folders are made one level
  // at a time, each parent before its child.
  for (const char* part : {"test_files", "ble", "rsc"}) {
    folder += os::PathSeparator();
    folder += part;
    os::MakeDirectory(folder);
  }
  const std::string log = folder + os::PathSeparator() + "measurement.log";
  Discover(kRsc);
  // Flags 0x04 (the running bit), speed 0x0100 in units of 1/256 m/s, which is 1 m/s, and cadence
  // 90. The same bytes are sent before and after the feature is read, so the feature alone makes
  // the difference.
  const Bytes running = {0x04, 0x00, 0x01, 0x5A};
  Notify(kRsc, 0x2A53, running, TRUE);
  EXPECT_EQ(ReadText(log).find("RUNNING"), std::string::npos);
  // Feature 0x0004 says that the sensor reports walking or running. Until it has been read, the
  // flag in the measurement is not logged as RUNNING.
  ReadRes(kRsc, 0x2A54, {0x04, 0x00});
  EXPECT_EQ(btapp_rsc_find(kPeerA)->feature, 0x0004);
  Notify(kRsc, 0x2A53, running, TRUE);
  EXPECT_NE(ReadText(log).find("RUNNING \n"), std::string::npos);
  // A cycling measurement is accepted unread.
  Discover(kCsc);
  // Removed first, so that a log found afterwards could come from nothing but the cycling
  // measurement.
  os::RemoveFile(log);
  Notify(kCsc, 0x2A5B, running, TRUE);
  EXPECT_FALSE(os::FileExists(log));
}

TEST_F(CollectorsTest, GlucoseTogglesRequestsAndNotifications) {
  Discover(kGlucose);
  Discover(kCsc);
  Calls();
  btapp_glucose_toggle_measurement(kPeerA);
  // No write result is delivered between the toggles, yet the second writes 00 00: the glucose
  // state changes as the write is sent, unlike in the other collectors. racp_cfg is 2 below for
  // the same reason.
  btapp_glucose_toggle_measurement(kPeerA);
  btapp_glucose_toggle_racp(kPeerA);
  btapp_glucose_write_racp(kPeerA, 3, nullptr);
  btapp_glucose_write_racp(kPeerA, 1, nullptr);
  // Each time is sent as seven bytes: a little-endian year, then month, day, hour, minute and
  // second. 2024 is 0x07E8, sent as e8 07. The last member of each time is not sent.
  tBTAPP_GLUCOSE_RANGE range{{2024, 12, 17, 8, 30, 45, 0}, {2025, 1, 2, 3, 4, 5, 0}};
  btapp_glucose_write_racp(kPeerA, 5, &range);
  EXPECT_EQ(Calls(), (Lines{"descr 2a18/2902 = 01 00", "register 2a18", "descr 2a18/2902 = 00 00", "register 2a18",
                            "descr 2a52/2902 = 02 00", "register 2a52", "write 2a52 = 03 00 type 2 auth 1",
                            "write 2a52 = 01 01 type 2 auth 1",
                            "write 2a52 = 05 e8 07 0c 11 08 1e 2d e9 07 01 02 03 04 05 type 2 auth 1"}));
  EXPECT_EQ(btapp_glucose_find(kPeerA)->racp_cfg, 2);

  // RACP indications are confirmed unread; another service's notification is left to its owner.
  Notify(kGlucose, 0x2A52, {0x06, 0x00, 0x01, 0x01});
  EXPECT_EQ(Calls(), Lines{"confirm 2a52"});
  tBTA_GATTC_NOTIFY n{};
  n.conn_id = kConnA;
  n.char_id = Char(kGlucose, 0x2A52);
  // FALSE does not mean the event was ignored: the indication is confirmed all the same, which
  // gives the one "confirm" line checked at the end. TRUE comes back for the measurement
  // notification.
  EXPECT_FALSE(btapp_glucose_proc_notify(&n));
  n.char_id = Char(kGlucose, 0x2A18);
  n.is_notify = TRUE;
  EXPECT_TRUE(btapp_glucose_proc_notify(&n));
  n.char_id = Char(kCsc, 0x2A5B);
  n.is_notify = FALSE;
  EXPECT_FALSE(btapp_glucose_proc_notify(&n));
  EXPECT_EQ(Calls(), Lines{"confirm 2a52"});
}

}  // namespace
