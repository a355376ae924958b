// The server's answers to a peer's requests, byte for byte at MTU 23 unless a case says otherwise:
// malformed and refused requests, discovery over the built-in service and two applications'
// services, reads and writes that the applications answer, read multiple, prepared writes with
// their execution, and notifications and indications with one indication unconfirmed.
#include <gtest/gtest.h>

#include <functional>

#include "tests/stack/gatt/gatt_fixture.h"

namespace {

using namespace gatt_test;

// Plays the peer against the GATT server: a test sends raw PDUs with Ask and compares the bytes
// that come back. A request that needs an application goes through the shared request callback,
// which records it here as a Req; the test then answers with GATTS_SendRsp, using the recorded
// trans_id, and reads the response from SentAtt. The request list and the optional hook run inside
// the callback are process-wide statics, so SetUp resets them before each case. Handles in the
// PDUs are written as literals and depend on the layout that SetUp builds and asserts.
struct Req {
  UINT16 conn_id;
  UINT32 trans_id;
  UINT8 type;
  tGATTS_DATA data;
};
// The list lives as long as the process, so entries pile up across steps. Tests clear it before a
// step whose requests they count or index from 0.
std::vector<Req>& Reqs() {
  static std::vector<Req> v;
  return v;
}
// What an application does inside its request callback, after the request is recorded.
std::function<void(const Req&)>& OnReq() {
  // An empty function means no hook. A hook stays installed until it is replaced, which is why
  // SetUp assigns nullptr.
  static std::function<void(const Req&)> f;
  return f;
}

// R and S register this same table, so a recorded request is attributed to one of them by its
// conn_id alone. The one filled slot is the request callback.
const tGATT_APP_CBACKS& ServerCallbacks() {
  static const tGATT_APP_CBACKS cb = {
      nullptr, nullptr, nullptr, nullptr,
      [](UINT16 conn_id, UINT32 trans_id, UINT8 type, tGATTS_DATA* p_data) {
        Req r{conn_id, trans_id, type, {}};
        if (p_data != nullptr) r.data = *p_data;
        Reqs().push_back(r);
        // The hook gets the local r and not the list element: a hook that calls back into the
        // server may cause another request to be recorded, and a growing vector would leave a
        // reference to its element dangling.
        if (OnReq()) OnReq()(r);
      },
      nullptr,
  };
  return cb;
}

// With 16 equal bytes the UUID reads the same in either byte order, so expected PDUs need no
// reversal.
tBT_UUID U128(UINT8 fill) {
  tBT_UUID u{};
  u.len = LEN_UUID_128;
  std::memset(u.uu.uuid128, fill, LEN_UUID_128);
  return u;
}

// Values wrap modulo 256: with first 0, element 255 is 255 and element 256 is 0 again. Seq(253)
// equals the first 253 bytes of Seq(300), which lets a truncated value be checked directly.
Bytes Seq(size_t n, UINT8 first = 0) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<UINT8>(first + i);
  return b;
}

// R's service 0x180F at 40-47: a value at 42 with its configuration descriptor at 43, then a
// characteristic with a 128-bit type (declaration 44, value 45). S's service 0x180A at 48-51: a
// readable, writable value at 50.
class GattServerTest : public GattFixture {
 protected:
  // Both services are started before the link comes up. SentAtt and the second clear then drop
  // whatever start-up and link-up produced, so a case begins with no sent PDUs and no recorded
  // requests.
  void SetUp() override {
    GattFixture::SetUp();
    Reqs().clear();
    OnReq() = nullptr;
    const tBT_UUID r = AppUuid(0x60), s = AppUuid(0x61);
    r_if_ = GATT_Register(&r, &ServerCallbacks());
    s_if_ = GATT_Register(&s, &ServerCallbacks());
    const tBT_UUID battery = U16Uuid(0x180F), level = U16Uuid(0x2A19), ccc = U16Uuid(0x2902), dev = U16Uuid(0x180A),
                   name = U16Uuid(0x2A29), wide = U128(0x77);
    const UINT16 rw = GATT_PERM_READ | GATT_PERM_WRITE;
    // Eight handles are reserved from 40. The declaration takes 40, each characteristic takes two
    // (41 and 42, 44 and 45) and the descriptor takes 43, so 46 and 47 stay unused and S starts at
    // 48.
    const UINT16 r_svc = GATTS_CreateService(r_if_, &battery, 0, 8, TRUE);
    ASSERT_EQ(r_svc, 40);
    ASSERT_EQ(GATTS_AddCharacteristic(r_svc, &level, rw, 0x3A), 42);
    ASSERT_EQ(GATTS_AddCharDescriptor(r_svc, rw, &ccc), 43);
    ASSERT_EQ(GATTS_AddCharacteristic(r_svc, &wide, rw, 0x02), 45);
    ASSERT_EQ(GATTS_StartService(r_if_, r_svc, GATT_TRANSPORT_LE), GATT_SUCCESS);
    const UINT16 s_svc = GATTS_CreateService(s_if_, &dev, 0, 4, TRUE);
    ASSERT_EQ(s_svc, 48);
    ASSERT_EQ(GATTS_AddCharacteristic(s_svc, &name, rw, 0x0A), 50);
    ASSERT_EQ(GATTS_StartService(s_if_, s_svc, GATT_TRANSPORT_LE), GATT_SUCCESS);
    LinkUp();
    SentAtt();
    Reqs().clear();
  }
  // What the server answers one PDU with (nothing: an empty list).
  std::vector<Bytes> Ask(const Bytes& pdu) {
    // Ask drains what was sent, so after an empty result a later SentAtt shows just what the
    // application's answer caused.
    PeerSends(pdu);
    return SentAtt();
  }
  // The test's single link has index 0. Cases that need a connection id without a link behind it
  // build one with another index.
  static UINT16 Conn(tGATT_IF gif) { return gatt_create_conn_id(0, gif); }
  static Bytes Err(UINT8 op, UINT16 handle, UINT8 code) {
    // The handle goes out low byte first: Err(0x12, 0x2B, 0x80) is 01 12 2B 00 80.
    return {GATT_RSP_ERROR, op, static_cast<UINT8>(handle), static_cast<UINT8>(handle >> 8), code};
  }
  // The value must fit the array in tGATT_ATTR_VALUE, as the copy is not bounded here. A case that
  // wants an oversized answer passes an empty value and raises len afterwards.
  static tGATT_ATTR_VALUE Answer(UINT16 handle, const Bytes& value, UINT16 offset = 0) {
    tGATT_ATTR_VALUE v{};
    v.handle = handle;
    v.offset = offset;
    v.len = static_cast<UINT16>(value.size());
    if (!value.empty()) std::memcpy(v.value, value.data(), value.size());
    return v;
  }
  // Adds up the free buffers of every GKI pool, so a buffer kept from whichever pool shows as a
  // lower total when counts from before and after are compared.
  static int FreeBuffers() {
    int n = 0;
    for (UINT8 pool = 0; pool < GKI_NUM_TOTAL_BUF_POOLS; ++pool) n += GKI_poolfreecount(pool);
    return n;
  }
  tGATT_IF r_if_ = 0;
  tGATT_IF s_if_ = 0;
};

TEST_F(GattServerTest, MalformedAndRefusedRequestsGetTheirErrorsAndCommandsNothing) {
  struct Row {
    const char* name;
    Bytes pdu;
    std::vector<Bytes> answer;
  };
  Bytes too_long = {GATT_REQ_READ, 0x2A, 0x00};
  too_long.resize(24, 0xEE);  // parameters of 23 bytes at MTU 23
  Bytes long_cmd = {GATT_CMD_WRITE, 0x2A, 0x00};
  long_cmd.resize(24, 0xEE);
  // An empty answer list means silence, which is what the refused commands get. The handle in an
  // error depends on how far parsing came: "no type" has a complete range and names its start, 1,
  // while "short read" has half a handle and names 0. In the first read multiple row the error
  // names 0x10, the handle that failed, not the first one listed.
  const std::vector<Row> rows = {
      {"group type 0x2801", {0x10, 0x01, 0x00, 0xFF, 0xFF, 0x01, 0x28}, {Err(0x10, 1, 0x10)}},
      {"find by type 0x2803", {0x06, 0x01, 0x00, 0xFF, 0xFF, 0x03, 0x28, 0x0F, 0x18}, {Err(0x06, 1, 0x0A)}},
      {"4-byte type", {0x08, 0x01, 0x00, 0xFF, 0xFF, 0x19, 0x2A, 0x00, 0x00}, {Err(0x08, 1, 0x04)}},
      {"no type", {0x08, 0x01, 0x00, 0xFF, 0xFF}, {Err(0x08, 1, 0x04)}},
      {"longer than the MTU", too_long, {Err(GATT_REQ_READ, 0, 0x04)}},
      {"command longer than the MTU", long_cmd, {}},
      {"3-byte find information", {0x04, 0x01, 0x00, 0xFF}, {Err(0x04, 0, 0x04)}},
      {"start 0", {0x04, 0x00, 0x00, 0xFF, 0xFF}, {Err(0x04, 0, 0x01)}},
      {"start after end", {0x04, 0x05, 0x00, 0x01, 0x00}, {Err(0x04, 5, 0x01)}},
      {"nothing in range", {0x04, 0x06, 0x00, 0x10, 0x00}, {Err(0x04, 6, 0x0A)}},
      {"write to handle 0", {0x12, 0x00, 0x00, 0x01}, {Err(0x12, 0, 0x01)}},
      {"command to handle 0", {0x52, 0x00, 0x00, 0x01}, {}},
      {"short read", {0x0A, 0x2A}, {Err(0x0A, 0, 0x04)}},
      {"short read blob", {0x0C, 0x2A, 0x00, 0x01}, {Err(0x0C, 0, 0x04)}},
      {"short command", {0x52, 0x2A}, {}},
      {"read Service Changed", {0x0A, 0x03, 0x00}, {Err(0x0A, 3, 0x02)}},
      {"write Service Changed", {0x12, 0x03, 0x00, 0x01, 0x02}, {Err(0x12, 3, 0x03)}},
      {"read multiple, second in no service", {0x0E, 0x02, 0x00, 0x10, 0x00, 0x2A, 0x00}, {Err(0x0E, 0x10, 0x01)}},
      {"read multiple, odd length", {0x0E, 0x02, 0x00, 0x2A}, {Err(0x0E, 0, 0x04)}},
      {"execute without prepares", {0x18, 0x01}, {Err(0x18, 0, 0x85)}},
      {"unexpected confirmation", {0x1E}, {}},
      {"long read of a declaration", {0x0C, 0x02, 0x00, 0x00, 0x00}, {Err(0x0C, 2, 0x0B)}},
      {"unknown request", {0x24, 0x01}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Ask(row.pdu), row.answer);
    EXPECT_TRUE(Reqs().empty());
    // An op code of 0 means no request is pending. A row that left one behind would make the
    // server drop the next row's request, and that row would fail for the wrong reason.
    EXPECT_EQ(Link()->sr_cmd.op_code, 0);
  }
}

TEST_F(GattServerTest, MtuIsClampedAndEveryApplicationTold) {
  // Pairs of asked and granted MTU: 16 is raised to 23, 4096 is cut to 517 and 185 is taken as it
  // is. The rows share one link, so the last one also shows the size going down from 517.
  const std::vector<std::pair<UINT16, UINT16>> rows = {{0x0010, 23}, {0x1000, 517}, {185, 185}};
  for (const auto& [asked, mtu] : rows) {
    SCOPED_TRACE(asked);
    Reqs().clear();
    EXPECT_EQ(Ask({0x02, static_cast<UINT8>(asked), static_cast<UINT8>(asked >> 8)}),
              (std::vector<Bytes>{{0x03, static_cast<UINT8>(mtu), static_cast<UINT8>(mtu >> 8)}}));
    EXPECT_EQ(Link()->payload_size, mtu);
    ASSERT_EQ(Reqs().size(), 2u);  // R and S; P and Q have no request callback
    for (const Req& r : Reqs()) {
      EXPECT_EQ(r.type, GATTS_REQ_TYPE_MTU);
      EXPECT_EQ(r.data.mtu, mtu);
      // The server has already sent the MTU response itself by now. The applications are just
      // informed, so there is no transaction to answer and the id is 0.
      EXPECT_EQ(r.trans_id, 0u);
    }
  }
  EXPECT_EQ(Ask({0x02, 0x17}), (std::vector<Bytes>{Err(0x02, 0, 0x04)}));
}

// The replies are built from the server's own records. A list holds entries of one length: in the
// characteristic answer, the declarations at 2 and 41 take 7 bytes each, while the one at 44 has a
// 128-bit type and would take 2 + 1 + 2 + 16 = 21, so the list ends before it.
TEST_F(GattServerTest, DiscoveryAnswersFromTheDeclarations) {
  // All primary services: the last one's end handle reads 0xFFFF.
  EXPECT_EQ(Ask({0x10, 0x01, 0x00, 0xFF, 0xFF, 0x00, 0x28}),
            (std::vector<Bytes>{{0x11, 0x06, 0x01, 0x00, 0x05, 0x00, 0x01, 0x18, 0x28, 0x00, 0x2F, 0x00, 0x0F, 0x18,
                                 0x30, 0x00, 0xFF, 0xFF, 0x0A, 0x18}}));
  EXPECT_EQ(Ask({0x06, 0x01, 0x00, 0xFF, 0xFF, 0x00, 0x28, 0x0F, 0x18}),
            (std::vector<Bytes>{{0x07, 0x28, 0x00, 0x2F, 0x00}}));
  // The same UUID written out in 128 bits finds it too (it needs a larger MTU); one that names no
  // service does not.
  Link()->payload_size = 64;
  // The last 16 bytes are the Bluetooth base UUID, least significant byte first, with 0x180F in
  // the bytes at index 12 and 13.
  EXPECT_EQ(Ask({0x06, 0x01, 0x00, 0xFF, 0xFF, 0x00, 0x28, 0xFB, 0x34, 0x9B, 0x5F, 0x80, 0x00, 0x00, 0x80, 0x00, 0x10,
                 0x00, 0x00, 0x0F, 0x18, 0x00, 0x00}),
            (std::vector<Bytes>{{0x07, 0x28, 0x00, 0x2F, 0x00}}));
  Link()->payload_size = 23;
  EXPECT_EQ(Ask({0x06, 0x01, 0x00, 0xFF, 0xFF, 0x00, 0x28, 0x99, 0x18}), (std::vector<Bytes>{Err(0x06, 1, 0x0A)}));
  // Characteristics: declarations answered directly.
  EXPECT_EQ(Ask({0x08, 0x01, 0x00, 0xFF, 0xFF, 0x03, 0x28}),
            (std::vector<Bytes>{{0x09, 0x07, 0x02, 0x00, 0x20, 0x03, 0x00, 0x05, 0x2A, 0x29, 0x00, 0x3A, 0x2A, 0x00,
                                 0x19, 0x2A}}));
  // Find information over a 16-bit then a 128-bit type: only the 16-bit entries.
  EXPECT_EQ(Ask({0x04, 0x2A, 0x00, 0xFF, 0xFF}),
            (std::vector<Bytes>{{0x05, 0x01, 0x2A, 0x00, 0x19, 0x2A, 0x2B, 0x00, 0x02, 0x29, 0x2C, 0x00, 0x03, 0x28}}));
  // Format 2 marks 128-bit types: the handle 45 is followed by the 16 bytes of the type that SetUp
  // gave the second characteristic.
  Bytes wide = {0x05, 0x02, 0x2D, 0x00};
  for (int i = 0; i < 16; ++i) wide.push_back(0x77);
  EXPECT_EQ(Ask({0x04, 0x2D, 0x00, 0x2D, 0x00}), (std::vector<Bytes>{wide}));
  EXPECT_TRUE(Reqs().empty());
}

// A range loaded from the store carries no primary flag: the service created on it again is what
// its creator asks for, and primary discovery finds it.
TEST_F(GattServerTest, AServiceCreatedOnAStoredRangeIsPrimaryAsAsked) {
  const tBT_UUID t = AppUuid(0x62), time = U16Uuid(0x1805), ct = U16Uuid(0x2A2B);
  tGATT_HANDLE_RANGE stored{};
  stored.app_uuid128 = t;
  stored.svc_uuid = time;
  stored.s_handle = 60;
  stored.e_handle = 63;
  // The range must be in place before the service is created. The application and service UUIDs
  // below match the stored ones, and the creation then returns the stored start handle, 60.
  ASSERT_TRUE(GATTS_AddHandleRange(&stored));
  const tGATT_IF t_if = GATT_Register(&t, &ServerCallbacks());
  const UINT16 svc = GATTS_CreateService(t_if, &time, 0, 4, TRUE);
  ASSERT_EQ(svc, 60);
  ASSERT_EQ(GATTS_AddCharacteristic(svc, &ct, GATT_PERM_READ, 0x12), 62);
  ASSERT_EQ(GATTS_StartService(t_if, svc, GATT_TRANSPORT_LE), GATT_SUCCESS);
  // The search starts at 0x31, one past S's declaration at 48, so the new service is the single
  // result. Being the last one, its end reads 0xFFFF instead of 63.
  EXPECT_EQ(Ask({0x10, 0x31, 0x00, 0xFF, 0xFF, 0x00, 0x28}),
            (std::vector<Bytes>{{0x11, 0x06, 0x3C, 0x00, 0xFF, 0xFF, 0x05, 0x18}}));
}

TEST_F(GattServerTest, ApplicationAnswersMakeTheResponse) {
  // A read goes to R with a fresh transaction id; only that id is taken.
  EXPECT_TRUE(Ask({0x0A, 0x2A, 0x00}).empty());
  ASSERT_EQ(Reqs().size(), 1u);
  const Req read = Reqs()[0];
  EXPECT_EQ(read.conn_id, Conn(r_if_));
  EXPECT_EQ(read.type, GATTS_REQ_TYPE_READ);
  EXPECT_EQ(read.data.read_req.handle, 42);
  EXPECT_FALSE(read.data.read_req.is_long);
  const tGATT_ATTR_VALUE value = Answer(42, {0x55, 0x66});
  // Neither a wrong transaction id nor a connection id without a link uses up the pending request:
  // the same value is accepted further down with the right pair.
  EXPECT_EQ(GATTS_SendRsp(Conn(r_if_), read.trans_id + 1, GATT_SUCCESS, &value), GATT_WRONG_STATE);
  EXPECT_EQ(GATTS_SendRsp(gatt_create_conn_id(3, r_if_), read.trans_id, GATT_SUCCESS, &value), GATT_UNKNOWN_CONN_ID);

  // While it is unanswered a second request is dropped; a write command still reaches S.
  EXPECT_TRUE(Ask({0x0A, 0x32, 0x00}).empty());
  // A command expects no response, so it does not need the single pending-request slot that the
  // read still occupies. It gets its own transaction id, which keeps it apart from the read.
  EXPECT_TRUE(Ask({0x52, 0x32, 0x00, 0x01, 0x02, 0x03}).empty());
  ASSERT_EQ(Reqs().size(), 2u);
  EXPECT_EQ(Reqs()[1].conn_id, Conn(s_if_));
  EXPECT_EQ(Reqs()[1].type, GATTS_REQ_TYPE_WRITE);
  EXPECT_FALSE(Reqs()[1].data.write_req.need_rsp);
  EXPECT_EQ(Reqs()[1].data.write_req.len, 3);
  EXPECT_NE(Reqs()[1].trans_id, read.trans_id);

  EXPECT_EQ(GATTS_SendRsp(Conn(r_if_), read.trans_id, GATT_SUCCESS, &value), GATT_SUCCESS);
  EXPECT_EQ(SentAtt(), (std::vector<Bytes>{{0x0B, 0x55, 0x66}}));
  // The response closed the transaction, so answering a second time with the same id is refused
  // and nothing more is sent.
  EXPECT_EQ(GATTS_SendRsp(Conn(r_if_), read.trans_id, GATT_SUCCESS, &value), GATT_WRONG_STATE);

  // A write request answered with an error; then a read blob with its offset.
  Reqs().clear();
  EXPECT_TRUE(Ask({0x12, 0x2B, 0x00, 0x01, 0x00}).empty());
  ASSERT_EQ(Reqs().size(), 1u);
  EXPECT_TRUE(Reqs()[0].data.write_req.need_rsp);
  // An error needs no value. The handle in the error PDU, 0x2B, comes from the request the server
  // kept, and the application's own status 0x80 is passed on unchanged.
  EXPECT_EQ(GATTS_SendRsp(Conn(r_if_), Reqs()[0].trans_id, 0x80, nullptr), GATT_SUCCESS);
  EXPECT_EQ(SentAtt(), (std::vector<Bytes>{Err(0x12, 0x2B, 0x80)}));
  Reqs().clear();
  EXPECT_TRUE(Ask({0x0C, 0x2A, 0x00, 0x16, 0x00}).empty());
  ASSERT_EQ(Reqs().size(), 1u);
  EXPECT_TRUE(Reqs()[0].data.read_req.is_long);
  // Offset 22 is where a peer continues after a full read response at MTU 23, which carries one op
  // code byte and 22 value bytes.
  EXPECT_EQ(Reqs()[0].data.read_req.offset, 22);
  const tGATT_ATTR_VALUE rest = Answer(42, {0x07});
  EXPECT_EQ(GATTS_SendRsp(Conn(r_if_), Reqs()[0].trans_id, GATT_SUCCESS, &rest), GATT_SUCCESS);
  EXPECT_EQ(SentAtt(), (std::vector<Bytes>{{0x0D, 0x07}}));

  // An answer over 600 bytes is refused and the request stays.
  Reqs().clear();
  Ask({0x0A, 0x2A, 0x00});
  tGATT_ATTR_VALUE big = Answer(42, {});
  // Just len is out of range here, the value array is untouched. The call has to refuse on len
  // before it copies anything.
  big.len = GATT_MAX_ATTR_LEN + 1;
  EXPECT_EQ(GATTS_SendRsp(Conn(r_if_), Reqs()[0].trans_id, GATT_SUCCESS, &big), GATT_ILLEGAL_PARAMETER);
  EXPECT_EQ(Link()->sr_cmd.op_code, GATT_REQ_READ);
}

TEST_F(GattServerTest, ReadByTypeOfALongApplicationValueIsOnePairWithLength255) {
  // The MTU is raised so that it is not what limits the answer. The pair length is a single byte,
  // at most 255, and covers the 2-byte handle, so 253 of the 300 value bytes go out.
  Link()->payload_size = GATT_MAX_MTU_SIZE;
  EXPECT_TRUE(Ask({0x08, 0x2A, 0x00, 0xFF, 0xFF, 0x19, 0x2A}).empty());
  ASSERT_EQ(Reqs().size(), 1u);
  EXPECT_EQ(Reqs()[0].data.read_req.handle, 42);
  const tGATT_ATTR_VALUE v = Answer(42, Seq(300));
  EXPECT_EQ(GATTS_SendRsp(Conn(r_if_), Reqs()[0].trans_id, GATT_SUCCESS, &v), GATT_SUCCESS);
  const std::vector<Bytes> sent = SentAtt();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], Cat({{0x09, 0xFF, 0x2A, 0x00}, Seq(253)}));
}

TEST_F(GattServerTest, ReadMultipleTakesStoredValuesAndApplicationAnswersInOrder) {
  EXPECT_TRUE(Ask({0x0E, 0x02, 0x00, 0x2A, 0x00, 0x32, 0x00}).empty());
  ASSERT_EQ(Reqs().size(), 2u);
  // Both applications are asked under one transaction id, since there is one request from the
  // peer. The server tells their answers apart by connection and holds the response back until the
  // last one is in.
  EXPECT_EQ(Reqs()[0].trans_id, Reqs()[1].trans_id);
  const tGATT_ATTR_VALUE a = Answer(42, {0xA1}), b = Answer(50, {0xB1, 0xB2});
  EXPECT_EQ(GATTS_SendRsp(Conn(r_if_), Reqs()[0].trans_id, GATT_SUCCESS, &a), GATT_SUCCESS);
  EXPECT_TRUE(SentAtt().empty());
  EXPECT_EQ(GATTS_SendRsp(Conn(s_if_), Reqs()[1].trans_id, GATT_SUCCESS, &b), GATT_SUCCESS);
  EXPECT_EQ(SentAtt(), (std::vector<Bytes>{{0x0F, 0x20, 0x03, 0x00, 0x05, 0x2A, 0xA1, 0xB1, 0xB2}}));

  // One application failing answers at once with its status.
  Reqs().clear();
  Ask({0x0E, 0x2A, 0x00, 0x32, 0x00});
  ASSERT_EQ(Reqs().size(), 2u);
  // S fails for handle 50, yet the expected error names 0x2A, the first handle of the request. The
  // transaction ends there, so R's answer comes too late and is refused.
  EXPECT_EQ(GATTS_SendRsp(Conn(s_if_), Reqs()[1].trans_id, GATT_INSUF_AUTHENTICATION, nullptr), GATT_SUCCESS);
  EXPECT_EQ(SentAtt(), (std::vector<Bytes>{Err(0x0E, 0x2A, 0x05)}));
  EXPECT_EQ(GATTS_SendRsp(Conn(r_if_), Reqs()[0].trans_id, GATT_SUCCESS, &a), GATT_WRONG_STATE);
}

TEST_F(GattServerTest, PreparedWritesOfTwoApplicationsAreExecutedByBoth) {
  // Each application gets one prepared write, so the execute that follows has two of them to
  // reach. The response to a prepare repeats handle, offset and value, which is why the answer
  // carries offset 2 as well.
  for (const auto& [gif, handle] : {std::pair{r_if_, UINT16{42}}, std::pair{s_if_, UINT16{50}}}) {
    Reqs().clear();
    EXPECT_TRUE(Ask({0x16, static_cast<UINT8>(handle), 0x00, 0x02, 0x00, 0xC1, 0xC2}).empty());
    ASSERT_EQ(Reqs().size(), 1u);
    EXPECT_TRUE(Reqs()[0].data.write_req.is_prep);
    EXPECT_EQ(Reqs()[0].data.write_req.offset, 2);
    const tGATT_ATTR_VALUE echo = Answer(handle, {0xC1, 0xC2}, 2);
    EXPECT_EQ(GATTS_SendRsp(Conn(gif), Reqs()[0].trans_id, GATT_SUCCESS, &echo), GATT_SUCCESS);
    EXPECT_EQ(SentAtt(), (std::vector<Bytes>{{0x17, static_cast<UINT8>(handle), 0x00, 0x02, 0x00, 0xC1, 0xC2}}));
  }
  Reqs().clear();
  EXPECT_TRUE(Ask({0x18, 0x01}).empty());
  // One execute from the peer becomes one request for each application with prepared writes. The
  // single 0x19 goes out after both have answered.
  ASSERT_EQ(Reqs().size(), 2u);
  EXPECT_EQ(Reqs()[0].type, GATTS_REQ_TYPE_WRITE_EXEC);
  EXPECT_EQ(Reqs()[0].data.exec_write, 1);
  EXPECT_EQ(Reqs()[1].conn_id, Conn(s_if_));
  EXPECT_EQ(GATTS_SendRsp(Conn(r_if_), Reqs()[0].trans_id, GATT_SUCCESS, nullptr), GATT_SUCCESS);
  EXPECT_TRUE(SentAtt().empty());
  EXPECT_EQ(GATTS_SendRsp(Conn(s_if_), Reqs()[1].trans_id, GATT_SUCCESS, nullptr), GATT_SUCCESS);
  EXPECT_EQ(SentAtt(), (std::vector<Bytes>{{0x19}}));

  // Again, the first answer a failure: it goes out at once.
  for (const auto& [gif, handle] : {std::pair{r_if_, UINT16{42}}, std::pair{s_if_, UINT16{50}}}) {
    Reqs().clear();
    Ask({0x16, static_cast<UINT8>(handle), 0x00, 0x00, 0x00, 0xD1});
    const tGATT_ATTR_VALUE echo = Answer(handle, {0xD1});
    // Return values and echoes were checked in the first loop. This one just restores the state
    // with two applications prepared, and SentAtt discards the echoes.
    GATTS_SendRsp(Conn(gif), Reqs()[0].trans_id, GATT_SUCCESS, &echo);
    SentAtt();
  }
  Reqs().clear();
  Ask({0x18, 0x01});
  ASSERT_EQ(Reqs().size(), 2u);
  EXPECT_EQ(GATTS_SendRsp(Conn(r_if_), Reqs()[0].trans_id, GATT_INVALID_OFFSET, nullptr), GATT_SUCCESS);
  EXPECT_EQ(SentAtt(), (std::vector<Bytes>{Err(0x18, 0, 0x07)}));
  EXPECT_EQ(GATTS_SendRsp(Conn(s_if_), Reqs()[1].trans_id, GATT_SUCCESS, nullptr), GATT_WRONG_STATE);
  // Nothing is left prepared.
  EXPECT_EQ(Ask({0x18, 0x01}), (std::vector<Bytes>{Err(0x18, 0, 0x85)}));
}

// The prepared-write count does not wrap: the Execute after 256 prepares still reaches R.
TEST_F(GattServerTest, ExecuteAfter256PreparedWritesReachesTheApplication) {
  // 256 is the first count that an 8-bit counter would hold as 0. The execute would then be
  // answered with 0x85, as if nothing had been prepared, and R would not be asked.
  constexpr int kPrepares = 256;
  for (int i = 0; i < kPrepares; ++i) {
    Reqs().clear();
    // The loop index is sent as the offset, low byte first, so 255 goes out as FF 00. Each prepare
    // is answered before the next, because a request that arrives while one is pending is dropped.
    Ask({0x16, 0x2A, 0x00, static_cast<UINT8>(i), static_cast<UINT8>(i >> 8), 0xE0});
    ASSERT_EQ(Reqs().size(), 1u);
    const tGATT_ATTR_VALUE echo = Answer(42, {0xE0}, static_cast<UINT16>(i));
    ASSERT_EQ(GATTS_SendRsp(Conn(r_if_), Reqs()[0].trans_id, GATT_SUCCESS, &echo), GATT_SUCCESS);
    ASSERT_EQ(SentAtt().size(), 1u);
  }
  Reqs().clear();
  EXPECT_TRUE(Ask({0x18, 0x01}).empty());
  ASSERT_EQ(Reqs().size(), 1u);
  EXPECT_EQ(Reqs()[0].type, GATTS_REQ_TYPE_WRITE_EXEC);
  EXPECT_EQ(GATTS_SendRsp(Conn(r_if_), Reqs()[0].trans_id, GATT_SUCCESS, nullptr), GATT_SUCCESS);
  EXPECT_EQ(SentAtt(), (std::vector<Bytes>{{0x19}}));
  EXPECT_EQ(Ask({0x18, 0x01}), (std::vector<Bytes>{Err(0x18, 0, 0x85)}));
}

// R answers its handle at once and stops S's service in the same call: S's handle, next in the
// request, is no longer served, and the request ends with an error instead of reading it.
TEST_F(GattServerTest, ReadMultipleWhoseServiceStopsMidRequestAnswersAnError) {
  // The hook runs inside the server's own handling of the request, so the answer and the stop both
  // happen before the server moves on to handle 50. The filter lets it act on the read of 42
  // alone.
  OnReq() = [](const Req& r) {
    if (r.type != GATTS_REQ_TYPE_READ || r.data.read_req.handle != 42) return;
    const tGATT_ATTR_VALUE a = Answer(42, {0xA1});
    GATTS_SendRsp(r.conn_id, r.trans_id, GATT_SUCCESS, &a);
    GATTS_StopService(48);
  };
  EXPECT_EQ(Ask({0x0E, 0x2A, 0x00, 0x32, 0x00}), (std::vector<Bytes>{Err(0x0E, 0x32, 0x01)}));
  // The error also has to close the transaction. Otherwise the plain read below would be dropped
  // instead of being answered with 0x01.
  EXPECT_EQ(Link()->sr_cmd.op_code, 0);
  EXPECT_EQ(Ask({0x0A, 0x32, 0x00}), (std::vector<Bytes>{Err(0x0A, 0x32, 0x01)}));
}

TEST_F(GattServerTest, OneIndicationUnconfirmedTheNextQueuedNotificationsAtOnce) {
  const Bytes v1 = {0x01}, v2 = {0x02, 0x02};
  // Both calls return success although one PDU goes out: the second indication is accepted and
  // waits for the confirmation of the first. A notification needs no confirmation and passes it.
  EXPECT_EQ(GATTS_HandleValueIndication(Conn(r_if_), 42, 1, v1.data()), GATT_SUCCESS);
  EXPECT_EQ(GATTS_HandleValueIndication(Conn(r_if_), 42, 2, v2.data()), GATT_SUCCESS);
  EXPECT_EQ(SentAtt(), (std::vector<Bytes>{{0x1D, 0x2A, 0x00, 0x01}}));
  EXPECT_EQ(GATTS_HandleValueNotification(Conn(r_if_), 42, 1, v1.data()), GATT_SUCCESS);
  EXPECT_EQ(SentAtt(), (std::vector<Bytes>{{0x1B, 0x2A, 0x00, 0x01}}));

  // The confirmation sends the queued copy and tells R.
  EXPECT_EQ(Ask({0x1E}), (std::vector<Bytes>{{0x1D, 0x2A, 0x00, 0x02, 0x02}}));
  ASSERT_EQ(Reqs().size(), 1u);
  EXPECT_EQ(Reqs()[0].conn_id, Conn(r_if_));
  EXPECT_EQ(Reqs()[0].type, GATTS_REQ_TYPE_CONF);
  EXPECT_EQ(Reqs()[0].data.handle, 42);
  // This confirms the second indication. No further one is queued, so nothing is sent, but R is
  // told again and the count goes to 2.
  EXPECT_TRUE(Ask({0x1E}).empty());
  EXPECT_EQ(Reqs().size(), 2u);
  EXPECT_TRUE(Ask({0x1E}).empty());  // none outstanding: only logged
  EXPECT_EQ(Reqs().size(), 2u);

  Bytes big(GATT_MAX_ATTR_LEN + 1);
  EXPECT_EQ(GATTS_HandleValueIndication(Conn(r_if_), 42, static_cast<UINT16>(big.size()), big.data()),
            GATT_ILLEGAL_PARAMETER);
  EXPECT_EQ(GATTS_HandleValueNotification(Conn(r_if_), 42, static_cast<UINT16>(big.size()), big.data()),
            GATT_ILLEGAL_PARAMETER);
  EXPECT_EQ(GATTS_HandleValueIndication(Conn(r_if_), 0, 1, v1.data()), GATT_ILLEGAL_PARAMETER);
  EXPECT_EQ(GATTS_HandleValueNotification(gatt_create_conn_id(2, r_if_), 42, 1, v1.data()), GATT_UNKNOWN_CONN_ID);
  EXPECT_TRUE(SentAtt().empty());

  // An unconfirmed indication ends the link after 30 s.
  EXPECT_EQ(GATTS_HandleValueIndication(Conn(r_if_), 42, 1, v1.data()), GATT_SUCCESS);
  // One second past the limit, so that the timer has run out. The trace line is what shows that
  // the timeout path was taken.
  AdvanceSeconds(31);
  EXPECT_TRUE(Traced("gatt_rsp_timeout disconnecting"));
}

TEST_F(GattServerTest, AWriteValueThatDoesNotFitTheRequestRecordIsRefused) {
  // The size is set directly because an MTU exchange stops at 517, and a longer PDU would be
  // refused for its length before the value is looked at.
  Link()->payload_size = 672;  // BR/EDR's reach
  Bytes write = {0x12, 0x2A, 0x00};
  // Three bytes of op code and handle, then a value one byte over the maximum. The request gets
  // error 0x0D, while the same bytes sent as a command are dropped silently.
  write.resize(3 + GATT_MAX_ATTR_LEN + 1, 0x11);
  EXPECT_EQ(Ask(write), (std::vector<Bytes>{Err(0x12, 0x2A, 0x0D)}));
  write[0] = GATT_CMD_WRITE;
  EXPECT_TRUE(Ask(write).empty());
  EXPECT_TRUE(Reqs().empty());
  // The op code is still the write command, so an empty result is expected here too. At exactly
  // the maximum the value reaches R in full length.
  write.resize(3 + GATT_MAX_ATTR_LEN);
  EXPECT_TRUE(Ask(write).empty());
  ASSERT_EQ(Reqs().size(), 1u);
  EXPECT_EQ(Reqs()[0].data.write_req.len, GATT_MAX_ATTR_LEN);
}

TEST_F(GattServerTest, ThePendingRequestGoesWithTheLink) {
  const int free_at_start = FreeBuffers();
  Ask({0x0E, 0x2A, 0x00, 0x32, 0x00});
  ASSERT_EQ(Reqs().size(), 2u);
  const tGATT_ATTR_VALUE a = Answer(42, {0xA1});
  // With R answered and S still silent, the server holds one collected answer. The two indications
  // below add a queued one, so the link goes down with both kinds of buffer in use.
  EXPECT_EQ(GATTS_SendRsp(Conn(r_if_), Reqs()[0].trans_id, GATT_SUCCESS, &a), GATT_SUCCESS);
  const Bytes v = {0x01};
  GATTS_HandleValueIndication(Conn(r_if_), 42, 1, v.data());
  GATTS_HandleValueIndication(Conn(r_if_), 42, 1, v.data());
  LinkDown();
  EXPECT_EQ(Link(), nullptr);
  EXPECT_EQ(FreeBuffers(), free_at_start);  // the collected answer and the queued indication are back
  // The connection is looked up before the transaction, so a late answer gets the unknown
  // connection status and not the wrong state one.
  EXPECT_EQ(GATTS_SendRsp(Conn(s_if_), Reqs()[1].trans_id, GATT_SUCCESS, &a), GATT_UNKNOWN_CONN_ID);
}

}  // namespace
