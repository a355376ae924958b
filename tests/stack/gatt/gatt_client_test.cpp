// The client procedures against the scripted ATT peer at MTU 23 unless a case says otherwise: MTU
// exchange, discovery, long and short reads, long writes through verified prepared writes, and
// what the peer's errors, silence and corrupted echoes do to them.
#include <gtest/gtest.h>

#include "tests/stack/gatt/gatt_fixture.h"

namespace {

using namespace gatt_test;

// Values wrap after 0xFF, so Seq(700) repeats every 256 bytes; a part lost, doubled or read at a
// wrong offset shows in a compare unless it is off by a multiple of 256.
Bytes Seq(size_t n, UINT8 first = 0) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<UINT8>(first + i);
  return b;
}

// B's database: services at 0x0001-0x0005, 0x0014-0x001C and 0x0028-0xFFFF.
std::vector<Attr> PeerDb() {
  const Bytes uuid128 = Seq(16, 0xA0);
  // Values are raw wire bytes: {0x20, 0x03, 0x00, 0x05, 0x2A} is properties 0x20, value handle
  // 0x0003 and UUID 0x2A05. The gaps matter, because the discovery tests expect a group to end
  // just below the next service declaration: the first ends at 0x0013 and the second at 0x0027.
  return {
      {0x0001, Uuid16(0x2800), Uuid16(0x1801)},
      {0x0002, Uuid16(0x2803), {0x20, 0x03, 0x00, 0x05, 0x2A}},
      {0x0003, Uuid16(0x2A05), {}},
      {0x0004, Uuid16(0x2902), {0x00, 0x00}},
      {0x0014, Uuid16(0x2800), Uuid16(0x1800)},
      {0x0015, Uuid16(0x2803), {0x02, 0x16, 0x00, 0x00, 0x2A}},
      {0x0016, Uuid16(0x2A00), Seq(30, 0x40)},
      {0x0017, Uuid16(0x2803), {0x02, 0x18, 0x00, 0x01, 0x2A}},
      {0x0018, Uuid16(0x2A01), Seq(22)},
      {0x0019, Uuid16(0x2803), {0x0A, 0x1A, 0x00, 0x02, 0x2A}},
      {0x001A, Uuid16(0x2A02), Seq(700)},
      {0x0028, Uuid16(0x2800), uuid128},
      {0x0029, Uuid16(0x2802), {0x14, 0x00, 0x1C, 0x00, 0x00, 0x18}},
      {0x002A, Uuid16(0x2802), {0x28, 0x00, 0xFF, 0xFF}},  // a 128-bit included service
      {0x002B, Uuid16(0x2803), {0x1E, 0x2C, 0x00, 0x10, 0x2A}},
      {0x002C, Uuid16(0x2A10), Seq(50)},
  };
}

class GattClientTest : public GattFixture {
 protected:
  void SetUp() override {
    GattFixture::SetUp();
    peer_.db = PeerDb();
    LinkUp();
    // What the link-up itself sent and reported is dropped, since the tests assert exact counts of
    // PDUs and events.
    SentAtt();
    W().events.clear();
  }
  std::vector<Event> Cmpls() { return EventsOf(Event::kCmpl); }
};

// The PDU carries the request little-endian, 517 being 0x0205. The outcome is the smaller of the
// two sizes but not below 23: 517 against 256 gives 256, and 517 against 20 gives 23.
TEST_F(GattClientTest, MtuExchangeTakesTheSmallerAnswerAndOnlyFromTheResponse) {
  struct Row {
    UINT16 request;
    UINT16 answer;  // 0: the peer refuses with an error
    tGATT_STATUS call;
    // Empty when the call itself must refuse; status is then not looked at.
    Bytes pdu;
    tGATT_STATUS status;
    UINT16 mtu;
  };
  const std::vector<Row> rows = {
      {517, 256, 0, {0x02, 0x05, 0x02}, 0, 256},
      {517, 20, 0, {0x02, 0x05, 0x02}, 0, 23},     // under 23: the minimum
      {100, 517, 0, {0x02, 0x64, 0x00}, 0, 100},   // more than asked: ours
      {517, 0, 0, {0x02, 0x05, 0x02}, 0x06, 23},   // refused: unchanged
      {518, 0, 0x87, {}, 0, 23},
      {22, 0, 0x87, {}, 0, 23},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.request);
    // An earlier row may have raised the MTU, and a refused exchange must be seen to leave 23
    // unchanged.
    Link()->payload_size = 23;
    W().events.clear();
    peer_.mtu_answer = row.answer;
    if (row.answer == 0) peer_.script.push_back({0x02, Script::kError, 0x06});
    EXPECT_EQ(GATTC_ConfigureMTU(Conn(p_if_), row.request), row.call);
    const std::vector<Bytes> sent = Pump();
    // For 518 and 22 nothing reaches the peer, so the error queued above is still there and would
    // carry over to the next row.
    peer_.script.clear();
    if (row.pdu.empty()) {
      EXPECT_TRUE(sent.empty());
      EXPECT_TRUE(Cmpls().empty());
      continue;
    }
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], row.pdu);
    ASSERT_EQ(Cmpls().size(), 1u);
    EXPECT_EQ(Cmpls()[0].op, GATTC_OPTYPE_CONFIG);
    EXPECT_EQ(Cmpls()[0].status, row.status);
    if (row.status == 0) EXPECT_EQ(Cmpls()[0].result.mtu, row.mtu);
    EXPECT_EQ(Link()->payload_size, row.mtu);
  }
}

// Each request starts one above the end handle of the last group received. The last group ends at
// 0xFFFF, where another step would wrap to 0, so no third request may follow.
TEST_F(GattClientTest, DiscoverAllServicesStepsThroughTheGroupsAndStopsAfterFfff) {
  tGATT_DISC_REQ req{};
  req.s_handle = 1;
  req.e_handle = 0xFFFF;
  ASSERT_EQ(GATTC_Discover(Conn(p_if_), GATT_DISC_SRVC_ALL, &req), GATT_SUCCESS);
  const std::vector<Bytes> sent = Pump();
  // The 16-bit services share one response, the 128-bit one comes in a second.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], (Bytes{0x10, 0x01, 0x00, 0xFF, 0xFF, 0x00, 0x28}));
  // 0x0028 is one above 0x0027, the end of the second group. Entries of one response share one
  // length, 6 bytes with a 16-bit UUID and 20 with a 128-bit one.
  EXPECT_EQ(sent[1], (Bytes{0x10, 0x28, 0x00, 0xFF, 0xFF, 0x00, 0x28}));
  const auto results = EventsOf(Event::kDiscRes);
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].disc.handle, 0x0001);
  EXPECT_EQ(results[0].disc.value.group_value.e_handle, 0x0013);
  EXPECT_EQ(results[1].disc.type.uu.uuid16, 0x1800);
  EXPECT_EQ(results[1].disc.value.group_value.e_handle, 0x0027);
  EXPECT_EQ(results[2].disc.handle, 0x0028);
  EXPECT_EQ(results[2].disc.value.group_value.e_handle, 0xFFFF);
  EXPECT_EQ(results[2].disc.type.len, 16);
  EXPECT_EQ(Bytes(results[2].disc.type.uu.uuid128, results[2].disc.type.uu.uuid128 + 16), Seq(16, 0xA0));
  const auto done = EventsOf(Event::kDiscCmpl);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].status, GATT_SUCCESS);

  // "Not found" from the server ends the discovery well.
  peer_.script.push_back({0x10, Script::kError, 0x0A});
  W().events.clear();
  ASSERT_EQ(GATTC_Discover(Conn(p_if_), GATT_DISC_SRVC_ALL, &req), GATT_SUCCESS);
  EXPECT_EQ(Pump().size(), 1u);
  ASSERT_EQ(EventsOf(Event::kDiscCmpl).size(), 1u);
  EXPECT_EQ(EventsOf(Event::kDiscCmpl)[0].status, GATT_SUCCESS);
}

TEST_F(GattClientTest, DiscoverByUuidSendsA32BitUuidOnTheBaseUuid) {
  tGATT_DISC_REQ req{};
  req.s_handle = 1;
  req.e_handle = 0xFFFF;
  req.service.len = 4;
  req.service.uu.uuid32 = 0x12345678;
  ASSERT_EQ(GATTC_Discover(Conn(p_if_), GATT_DISC_SRVC_BY_UUID, &req), GATT_SUCCESS);
  const std::vector<Bytes> sent = Pump();
  ASSERT_EQ(sent.size(), 1u);
  // The value is 16 bytes, least significant first: the low 12 bytes of the Bluetooth base UUID,
  // then 0x12345678 reversed. With the 7 bytes ahead of it the request is 23 bytes and just fits
  // the MTU.
  EXPECT_EQ(sent[0], Cat({{0x06, 0x01, 0x00, 0xFF, 0xFF, 0x00, 0x28},
                          {0xFB, 0x34, 0x9B, 0x5F, 0x80, 0x00, 0x00, 0x80, 0x00, 0x10, 0x00, 0x00},
                          {0x78, 0x56, 0x34, 0x12}}));
  ASSERT_EQ(EventsOf(Event::kDiscCmpl).size(), 1u);
  EXPECT_EQ(EventsOf(Event::kDiscCmpl)[0].status, GATT_SUCCESS);  // not found ends the discovery

  W().events.clear();
  req.service = U16Uuid(0x1800);
  ASSERT_EQ(GATTC_Discover(Conn(p_if_), GATT_DISC_SRVC_BY_UUID, &req), GATT_SUCCESS);
  Pump();
  const auto results = EventsOf(Event::kDiscRes);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].disc.handle, 0x0014);
  EXPECT_EQ(results[0].disc.value.group_value.e_handle, 0x0027);
}

// An include's value holds the UUID only if it is a 16-bit one; otherwise it is the 4-byte handle
// range alone. The client then has to read the included service's own declaration before it can
// report the result and go on.
TEST_F(GattClientTest, IncludedServiceWith128BitUuidIsCompletedByReadingItsDeclaration) {
  tGATT_DISC_REQ req{};
  req.s_handle = 0x0028;
  req.e_handle = 0xFFFF;
  ASSERT_EQ(GATTC_Discover(Conn(p_if_), GATT_DISC_INC_SRVC, &req), GATT_SUCCESS);
  const std::vector<Bytes> sent = Pump();
  ASSERT_GE(sent.size(), 4u);
  // The include at 0x0029 makes an 8-byte pair and the one at 0x002A a 6-byte pair, so they cannot
  // share a response and the next request starts at 0x002A.
  EXPECT_EQ(sent[0], (Bytes{0x08, 0x28, 0x00, 0xFF, 0xFF, 0x02, 0x28}));
  EXPECT_EQ(sent[1], (Bytes{0x08, 0x2A, 0x00, 0xFF, 0xFF, 0x02, 0x28}));  // the 6-byte pair is alone
  // 0x0028 is the start handle from the include's value {0x28, 0x00, 0xFF, 0xFF}.
  EXPECT_EQ(sent[2], (Bytes{0x0A, 0x28, 0x00}));
  EXPECT_EQ(sent[3], (Bytes{0x08, 0x2B, 0x00, 0xFF, 0xFF, 0x02, 0x28}));  // resumed after the declaration
  const auto results = EventsOf(Event::kDiscRes);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].disc.type.uu.uuid16, 0x1800);
  EXPECT_EQ(results[0].disc.value.incl_service.s_handle, 0x0014);
  EXPECT_EQ(results[1].disc.handle, 0x002A);
  EXPECT_EQ(results[1].disc.value.incl_service.s_handle, 0x0028);
  EXPECT_EQ(results[1].disc.type.len, 16);
  EXPECT_EQ(Bytes(results[1].disc.type.uu.uuid128, results[1].disc.type.uu.uuid128 + 16), Seq(16, 0xA0));
  ASSERT_EQ(EventsOf(Event::kDiscCmpl).size(), 1u);
  EXPECT_EQ(EventsOf(Event::kDiscCmpl)[0].status, GATT_SUCCESS);
}

TEST_F(GattClientTest, CharacteristicAndDescriptorDiscovery) {
  tGATT_DISC_REQ req{};
  req.s_handle = 0x0014;
  req.e_handle = 0x001C;
  ASSERT_EQ(GATTC_Discover(Conn(p_if_), GATT_DISC_CHAR, &req), GATT_SUCCESS);
  Pump();
  auto results = EventsOf(Event::kDiscRes);
  // Three 7-byte pairs and the 2-byte header fill the 23-byte response exactly.
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[2].disc.handle, 0x0019);
  EXPECT_EQ(results[2].disc.value.dclr_value.char_prop, 0x0A);
  EXPECT_EQ(results[2].disc.value.dclr_value.val_handle, 0x001A);
  EXPECT_EQ(results[2].disc.value.dclr_value.char_uuid.uu.uuid16, 0x2A02);

  W().events.clear();
  req.s_handle = 0x0003;
  req.e_handle = 0x0005;
  ASSERT_EQ(GATTC_Discover(Conn(p_if_), GATT_DISC_CHAR_DSCPT, &req), GATT_SUCCESS);
  const std::vector<Bytes> sent = Pump();
  EXPECT_EQ(sent[0], (Bytes{0x04, 0x03, 0x00, 0x05, 0x00}));
  results = EventsOf(Event::kDiscRes);
  // Find Information lists the attributes in the range whatever their type, so the value at 0x0003
  // comes first and the configuration descriptor second; the peer has nothing at 0x0005.
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[1].disc.handle, 0x0004);
  EXPECT_EQ(results[1].disc.type.uu.uuid16, 0x2902);
  EXPECT_EQ(EventsOf(Event::kDiscCmpl)[0].status, GATT_SUCCESS);
}

TEST_F(GattClientTest, DiscoveryResponsesWithBrokenFieldsEndWithError) {
  struct Row {
    const char* name;
    UINT8 type;
    Bytes rsp;
  };
  // In row order: a group entry needs at least 6 bytes, not 4; 7 bytes are no whole number of
  // 6-byte pairs; a 7-byte pair is announced with 2 bytes present; only formats 1 and 2 exist; a
  // format 1 entry takes 4 bytes, not 3; a handle range takes 4 bytes, not 3; the error response
  // lacks its handle and code.
  const std::vector<Row> rows = {
      {"group pair shorter than its fields", GATT_DISC_SRVC_ALL, {0x11, 0x04, 0x01, 0x00, 0x05, 0x00}},
      {"group pairs not whole", GATT_DISC_SRVC_ALL, {0x11, 0x06, 0x01, 0x00, 0x05, 0x00, 0x00, 0x18, 0x14}},
      {"pair length over the pdu", GATT_DISC_CHAR, {0x09, 0x07, 0x02, 0x00}},
      {"find info format 3", GATT_DISC_CHAR_DSCPT, {0x05, 0x03, 0x03, 0x00, 0x05, 0x2A}},
      {"find info entry cut", GATT_DISC_CHAR_DSCPT, {0x05, 0x01, 0x03, 0x00, 0x05}},
      {"find by type entry cut", GATT_DISC_SRVC_BY_UUID, {0x07, 0x01, 0x00, 0x05}},
      {"empty error", GATT_DISC_SRVC_ALL, {0x01, 0x10, 0x01}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    W().events.clear();
    // Script entries are matched by request opcode, so this must be the opcode that the row's
    // discovery type sends.
    peer_.script.push_back({row.type == GATT_DISC_SRVC_ALL      ? UINT8{0x10}
                            : row.type == GATT_DISC_CHAR_DSCPT  ? UINT8{0x04}
                            : row.type == GATT_DISC_SRVC_BY_UUID ? UINT8{0x06}
                                                                 : UINT8{0x08},
                            Script::kRaw, 0, row.rsp});
    tGATT_DISC_REQ req{};
    req.s_handle = 1;
    req.e_handle = 0xFFFF;
    req.service = U16Uuid(0x1800);
    ASSERT_EQ(GATTC_Discover(Conn(p_if_), row.type, &req), GATT_SUCCESS);
    Pump();
    ASSERT_EQ(EventsOf(Event::kDiscCmpl).size(), 1u);
    EXPECT_EQ(EventsOf(Event::kDiscCmpl)[0].status, GATT_ERROR);
    // The second row begins with a whole pair, 0x0001-0x0005, and even that must not be reported:
    // the response is judged before any result is handed out.
    EXPECT_TRUE(EventsOf(Event::kDiscRes).empty());
  }
}

// A read response holds 22 value bytes at MTU 23, and a full one may mean that more is to come.
// The client goes on with blobs at the offset reached until a part comes back short, the peer says
// the attribute is not long, or 600 bytes are in.
TEST_F(GattClientTest, LongReadsContinueWithBlobsUpTo600Bytes) {
  struct Row {
    const char* name;
    UINT16 handle;
    std::vector<Script> script;
    std::vector<Bytes> pdus;  // the first ones sent
    size_t requests;
    Bytes value;
  };
  // 30 bytes come as 22 + 8. 22 bytes fill the first response, so a blob at 0x0016 follows, and
  // its error 0x0B marks the end of the value, not a failure. For 700 bytes, 27 responses give 594
  // and the 28th supplies the last 6 of the 600.
  const std::vector<Row> rows = {
      {"30 bytes", 0x0016, {}, {{0x0A, 0x16, 0x00}, {0x0C, 0x16, 0x00, 0x16, 0x00}}, 2, Seq(30, 0x40)},
      {"22 bytes, blob not long", 0x0018, {{0x0C, Script::kError, 0x0B}},
       {{0x0A, 0x18, 0x00}, {0x0C, 0x18, 0x00, 0x16, 0x00}}, 2, Seq(22)},
      {"700 bytes", 0x001A, {}, {{0x0A, 0x1A, 0x00}}, 28, Seq(600)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    W().events.clear();
    peer_.script.assign(row.script.begin(), row.script.end());
    tGATT_READ_PARAM read{};
    read.by_handle.handle = row.handle;
    ASSERT_EQ(GATTC_Read(Conn(p_if_), GATT_READ_BY_HANDLE, &read), GATT_SUCCESS);
    const std::vector<Bytes> sent = Pump();
    ASSERT_EQ(sent.size(), row.requests);
    for (size_t i = 0; i < row.pdus.size(); ++i) EXPECT_EQ(sent[i], row.pdus[i]);
    ASSERT_EQ(Cmpls().size(), 1u);
    EXPECT_EQ(Cmpls()[0].status, GATT_SUCCESS);
    EXPECT_EQ(Cmpls()[0].result.att_value.handle, row.handle);
    EXPECT_EQ(Cmpls()[0].value(), row.value);
  }
}

TEST_F(GattClientTest, ReadMultipleByTypeAndCharValue) {
  tGATT_READ_PARAM read{};
  read.read_multiple.num_handles = 10;
  // The request is 1 + 10 * 2 = 21 bytes, and the ten 2-byte values come back joined without
  // handles or lengths.
  for (UINT16 i = 0; i < 10; ++i) read.read_multiple.handles[i] = 0x0004;
  ASSERT_EQ(GATTC_Read(Conn(p_if_), GATT_READ_MULTIPLE, &read), GATT_SUCCESS);
  std::vector<Bytes> sent = Pump();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].size(), 21u);  // all ten handles
  EXPECT_EQ(Cmpls()[0].value(), Bytes(20, 0x00));
  read.read_multiple.num_handles = 11;
  EXPECT_EQ(GATTC_Read(Conn(p_if_), GATT_READ_MULTIPLE, &read), GATT_ILLEGAL_PARAMETER);
  read.read_multiple.num_handles = 0;
  EXPECT_EQ(GATTC_Read(Conn(p_if_), GATT_READ_MULTIPLE, &read), GATT_ILLEGAL_PARAMETER);

  // By type: a pair that fills the PDU goes on with blobs from its length.
  W().events.clear();
  std::memset(&read, 0, sizeof(read));
  read.service.s_handle = 0x0014;
  read.service.e_handle = 0x001C;
  read.service.uuid = U16Uuid(0x2A00);
  ASSERT_EQ(GATTC_Read(Conn(p_if_), GATT_READ_BY_TYPE, &read), GATT_SUCCESS);
  sent = Pump();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], (Bytes{0x08, 0x14, 0x00, 0x1C, 0x00, 0x00, 0x2A}));
  // 0x13 is 19: of the 23 bytes, 2 go to the opcode and pair length and 2 to the handle. The blob
  // brings the other 11 of the 30.
  EXPECT_EQ(sent[1], (Bytes{0x0C, 0x16, 0x00, 0x13, 0x00}));
  ASSERT_EQ(Cmpls().size(), 1u);
  EXPECT_EQ(Cmpls()[0].result.att_value.handle, 0x0016);
  EXPECT_EQ(Cmpls()[0].value(), Seq(30, 0x40));

  // Through the declarations: the first matching one's value handle is read.
  W().events.clear();
  read.service.uuid = U16Uuid(0x2A01);
  ASSERT_EQ(GATTC_Read(Conn(p_if_), GATT_READ_CHAR_VALUE, &read), GATT_SUCCESS);
  sent = Pump();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], (Bytes{0x08, 0x14, 0x00, 0x1C, 0x00, 0x03, 0x28}));
  // The second declaration, {0x02, 0x18, 0x00, 0x01, 0x2A}, names value handle 0x0018. Its 22
  // bytes fill the response, but unlike the read by handle this one ends without a blob.
  EXPECT_EQ(sent[1], (Bytes{0x0A, 0x18, 0x00}));
  EXPECT_EQ(Cmpls()[0].value(), Seq(22));
}

// A value too long for one write request goes out as prepared writes of 23 - 5 = 18 bytes. Each
// echo must match before the next part is sent. Execute flag 0x01 then commits, while a bad echo
// or an error leads to flag 0x00, which cancels the queue.
TEST_F(GattClientTest, LongWritePreparesVerifiesEachEchoAndExecutes) {
  struct Row {
    const char* name;
    std::vector<Script> script;
    std::vector<Bytes> tail;  // the PDUs after the first prepare
    tGATT_STATUS status;
  };
  const Bytes v = Seq(50, 0x80);
  // The offset's high byte is fixed at zero, so this builds prepares for offsets below 256 only.
  auto prep = [&v](UINT16 offset, size_t len) {
    return Cat({{0x16, 0x2C, 0x00, static_cast<UINT8>(offset), 0x00},
                Bytes(v.begin() + offset, v.begin() + offset + static_cast<long>(len))});
  };
  // 50 bytes split into 18 at 0, 18 at 18 and 14 at 36. After a cancel the completion still
  // carries the first failure, such as the peer's own code 0x09.
  const std::vector<Row> rows = {
      {"echoes match", {}, {prep(18, 18), prep(36, 14), {0x18, 0x01}}, GATT_SUCCESS},
      {"corrupted echo", {{0x16, Script::kCorruptEcho}}, {{0x18, 0x00}}, GATT_ERROR},
      {"error on the second prepare", {{0x16, Script::kSilence}, {0x16, Script::kError, 0x09}},
       {prep(18, 18), {0x18, 0x00}}, GATT_PREPARE_Q_FULL},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    W().events.clear();
    peer_.script.assign(row.script.begin(), row.script.end());
    tGATT_ATTR_VALUE w{};
    w.handle = 0x002C;
    w.len = 50;
    std::memcpy(w.value, v.data(), v.size());
    ASSERT_EQ(GATTC_Write(Conn(p_if_), GATT_WRITE, &w), GATT_SUCCESS);
    std::vector<Bytes> sent = Pump();
    if (row.script.size() == 2) {
      // The first prepare was not answered: answer it as a server would, then the script runs.
      ASSERT_EQ(sent.size(), 1u);
      // A prepare response is the request with opcode 0x17 in place of 0x16, so the PDU just sent
      // supplies the rest.
      PeerSends(Cat({{0x17}, Bytes(sent[0].begin() + 1, sent[0].end())}));
      const std::vector<Bytes> more = Pump();
      sent.insert(sent.end(), more.begin(), more.end());
    }
    ASSERT_EQ(sent.size(), 1 + row.tail.size());
    EXPECT_EQ(sent[0], prep(0, 18));
    for (size_t i = 0; i < row.tail.size(); ++i) EXPECT_EQ(sent[1 + i], row.tail[i]);
    ASSERT_EQ(Cmpls().size(), 1u);
    EXPECT_EQ(Cmpls()[0].op, GATTC_OPTYPE_WRITE);
    EXPECT_EQ(Cmpls()[0].status, row.status);
  }
  // Counted over all rows: the executed write arrives whole, and the cancelled ones leave nothing.
  ASSERT_EQ(peer_.written.size(), 1u);
  EXPECT_EQ(peer_.written[0].second, v);
}

// At MTU 23 a write request or command carries 23 - 3 = 20 value bytes and a prepare 23 - 5 = 18,
// so the lengths sit on the limit and, at the end, one above it.
TEST_F(GattClientTest, WritesThatFitOnePduAndTheirLimits) {
  tGATT_ATTR_VALUE w{};
  w.handle = 0x002C;
  w.len = 20;
  std::memcpy(w.value, Seq(20).data(), 20);
  ASSERT_EQ(GATTC_Write(Conn(p_if_), GATT_WRITE_NO_RSP, &w), GATT_SUCCESS);
  // A command ends at once: there is no response.
  ASSERT_EQ(Cmpls().size(), 1u);
  EXPECT_EQ(Cmpls()[0].status, GATT_SUCCESS);
  std::vector<Bytes> sent = Pump();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], Cat({{0x52, 0x2C, 0x00}, Seq(20)}));

  W().events.clear();
  ASSERT_EQ(GATTC_Write(Conn(p_if_), GATT_WRITE, &w), GATT_SUCCESS);
  sent = Pump();
  EXPECT_EQ(sent[0][0], 0x12);
  ASSERT_EQ(Cmpls().size(), 1u);
  EXPECT_EQ(Cmpls()[0].status, GATT_SUCCESS);

  // One prepared write at the caller's offset; its echo comes back.
  W().events.clear();
  w.offset = 7;
  w.len = 18;
  ASSERT_EQ(GATTC_Write(Conn(p_if_), GATT_WRITE_PREPARE, &w), GATT_SUCCESS);
  sent = Pump();
  EXPECT_EQ(sent[0], Cat({{0x16, 0x2C, 0x00, 0x07, 0x00}, Seq(18)}));
  ASSERT_EQ(Cmpls().size(), 1u);
  EXPECT_EQ(Cmpls()[0].result.att_value.offset, 7);
  EXPECT_EQ(Cmpls()[0].value(), Seq(18));
  W().events.clear();
  // The prepare only queues the value at the peer; committing it is the caller's own step, with
  // its own completion.
  ASSERT_EQ(GATTC_ExecuteWrite(Conn(p_if_), TRUE), GATT_SUCCESS);
  EXPECT_EQ(Pump()[0], (Bytes{0x18, 0x01}));
  EXPECT_EQ(Cmpls()[0].op, GATTC_OPTYPE_EXE_WRITE);

  // What one PDU cannot carry is refused, not cut.
  struct Limit {
    UINT8 type;
    UINT16 len;
  };
  // GATT_WRITE can split a value over several PDUs, so its limit is the 600 bytes of a whole
  // value.
  for (const Limit& l : std::vector<Limit>{{GATT_WRITE_NO_RSP, 21}, {GATT_WRITE_PREPARE, 19}, {GATT_WRITE, 601}}) {
    w.len = l.len;
    EXPECT_EQ(GATTC_Write(Conn(p_if_), l.type, &w), GATT_ILLEGAL_PARAMETER) << static_cast<int>(l.type);
  }
  EXPECT_TRUE(Pump().empty());
}

// Every application on the link reads at once: one read is out and the rest wait in the command
// ring, which holds one entry fewer than its slots. The read that would fill it is refused with
// its own completion, and every answer that comes still reaches the application that asked.
TEST_F(GattClientTest, AFullCommandRingRefusesTheNextReadAndAnswersStillMatch) {
  constexpr UINT16 kFirst = 0x0101;
  std::vector<tGATT_IF> apps = {p_if_, q_if_};
  // Registers until the application limit is reached; the + 1 counts the built-in application,
  // which is not in apps.
  for (UINT8 fill = 0x70; apps.size() + 1 < GATT_MAX_APPS; ++fill) {
    const tBT_UUID uuid = AppUuid(fill);
    const tGATT_IF gif = GATT_Register(&uuid, &RecordingCallbacks());
    ASSERT_NE(gif, 0);
    apps.push_back(gif);
  }
  peer_.db.clear();
  // Each application reads its own attribute, whose value is its index, so an answer given to the
  // wrong one is seen. The built-in one reads index 0 and apps[i] reads index i + 1.
  for (UINT16 i = 0; i < GATT_MAX_APPS; ++i)
    peer_.db.push_back({static_cast<UINT16>(kFirst + i), Uuid16(0x2A19), {static_cast<UINT8>(i)}});
  // The built-in application's read goes out first; ours queue behind it.
  tGATT_READ_PARAM read{};
  read.by_handle.handle = kFirst;
  ASSERT_EQ(GATTC_Read(Conn(gatt_cb.gatt_if), GATT_READ_BY_HANDLE, &read), GATT_SUCCESS);
  for (size_t i = 0; i < apps.size(); ++i) {
    read.by_handle.handle = static_cast<UINT16>(kFirst + 1 + i);
    // The call returns success even for the read that finds no room; that refusal comes only
    // through the completion.
    EXPECT_EQ(GATTC_Read(Conn(apps[i]), GATT_READ_BY_HANDLE, &read), GATT_SUCCESS);
  }
  const UINT16 refused = Conn(apps.back());
  std::vector<Event> cmpls = Cmpls();
  ASSERT_EQ(cmpls.size(), 1u);
  EXPECT_EQ(cmpls[0].conn_id, refused);
  EXPECT_EQ(cmpls[0].status, GATT_NO_RESOURCES);

  EXPECT_EQ(Pump().size(), apps.size());  // the built-in read and all of ours but the refused one
  cmpls = Cmpls();
  ASSERT_EQ(cmpls.size(), apps.size());
  // cmpls[0] is the refusal, so the answer for apps[i] is at i + 1, in the order asked. The last
  // application was refused and has no answer to check.
  for (size_t i = 0; i + 1 < apps.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(cmpls[i + 1].conn_id, Conn(apps[i]));
    EXPECT_EQ(cmpls[i + 1].status, GATT_SUCCESS);
    EXPECT_EQ(cmpls[i + 1].value(), Bytes{static_cast<UINT8>(i + 1)});
  }
  // The ring is free again.
  read.by_handle.handle = kFirst;
  EXPECT_EQ(GATTC_Read(refused, GATT_READ_BY_HANDLE, &read), GATT_SUCCESS);
  Pump();
  // The log was not cleared, so the new completion adds one to the earlier count and stands last.
  ASSERT_EQ(Cmpls().size(), apps.size() + 1);
  EXPECT_EQ(Cmpls().back().value(), Bytes{0x00});
}

}  // namespace
