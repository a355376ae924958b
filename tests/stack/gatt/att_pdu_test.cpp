// ATT PDUs byte for byte: the client builder's PDUs and refusals, the server builder's PDUs and MTU
// cuts, and the op-code names, each a table; then what the receive dispatch does with PDUs that
// are empty, not ATT, or a response nobody asked for.
#include <gtest/gtest.h>

#include <functional>

#include "tests/stack/gatt/gatt_fixture.h"

namespace {

using namespace gatt_test;

// Low 12 bytes, little-endian, of the Bluetooth base UUID. A 32-bit UUID appended to them gives
// the full 16-byte form that goes into a PDU.
const Bytes kBase = {0xFB, 0x34, 0x9B, 0x5F, 0x80, 0x00, 0x00, 0x80, 0x00, 0x10, 0x00, 0x00};

// Starts each test on a link that is already up, with the record of sent PDUs emptied.
class AttPduTest : public GattFixture {
 protected:
  void SetUp() override {
    GattFixture::SetUp();
    LinkUp();
    // The result is dropped on purpose: whatever went out during link-up would otherwise be
    // counted in the first row, which expects exactly one PDU.
    SentAtt();
  }
};

// One call of attp_send_client_pdu: `fill` sets the message fields, `mtu` becomes the link's
// payload size, and `status` and `pdu` are what must come back and go out.
struct ClientRow {
  const char* name;
  UINT8 op;
  std::function<void(tGATT_CL_MSG&)> fill;
  UINT16 mtu;
  tGATT_STATUS status;
  Bytes pdu;  // empty: nothing sent
};

TEST_F(AttPduTest, ClientBuilderPdusAndRefusals) {
  auto handles = [](UINT16 n) {
    // `n` is captured by value because the returned filler runs later, from the row loop, when the
    // parameter is gone.
    return [n](tGATT_CL_MSG& m) {
      m.read_multi.num_handles = n;
      for (UINT16 i = 0; i < n; ++i) m.read_multi.handles[i] = static_cast<UINT16>(0x10 + i);
    };
  };
  // Expected read-multiple PDU at MTU 23: the op code takes 1 byte and 11 handles take 22, so the
  // last 4 of the 15 handles asked for (0x10 to 0x1E) are left out.
  Bytes eleven = {0x0E};
  for (UINT16 i = 0; i < 11; ++i) Put16(eleven, static_cast<UINT16>(0x10 + i));
  Bytes thirty(30);
  for (size_t i = 0; i < thirty.size(); ++i) thirty[i] = static_cast<UINT8>(i);
  // Shared by write, command and prepare. The offset 0x0102 shows up only in the prepare PDU, as
  // 02 01 after the handle; the other two must not carry it.
  auto value30 = [&thirty](tGATT_CL_MSG& m) {
    m.attr_value.handle = 0x0021;
    m.attr_value.offset = 0x0102;
    m.attr_value.len = 30;
    std::memcpy(m.attr_value.value, thirty.data(), 30);
  };
  // Overlong values are cut and still report status 0: at MTU 23 a write keeps 23 - 3 = 20 bytes
  // and a prepare 23 - 5 = 18. Handle 0, a reversed range and an MTU above 517 give 0x87, an op
  // code that no client sends gives 0x80, and neither puts anything on the air.
  const std::vector<ClientRow> rows = {
      {"mtu 517", 0x02, [](tGATT_CL_MSG& m) { m.mtu = 517; }, 23, 0, {0x02, 0x05, 0x02}},
      {"mtu 518", 0x02, [](tGATT_CL_MSG& m) { m.mtu = 518; }, 23, 0x87, {}},
      {"find info", 0x04, [](tGATT_CL_MSG& m) { m.browse.s_handle = 1; m.browse.e_handle = 0xFFFF; }, 23, 0,
       {0x04, 0x01, 0x00, 0xFF, 0xFF}},
      {"find info from 0", 0x04, [](tGATT_CL_MSG& m) { m.browse.e_handle = 5; }, 23, 0x87, {}},
      {"read by type reversed range", 0x08,
       [](tGATT_CL_MSG& m) { m.browse.s_handle = 0x10; m.browse.e_handle = 0x0F; m.browse.uuid = U16Uuid(0x2803); },
       23, 0x87, {}},
      {"group type 16-bit", 0x10,
       [](tGATT_CL_MSG& m) { m.browse.s_handle = 1; m.browse.e_handle = 0xFFFF; m.browse.uuid = U16Uuid(0x2800); },
       23, 0, {0x10, 0x01, 0x00, 0xFF, 0xFF, 0x00, 0x28}},
      {"read by type 32-bit", 0x08,
       [](tGATT_CL_MSG& m) {
         // ATT carries types of 2 or 16 bytes only, so the 4-byte UUID must leave as kBase
         // followed by 78 56 34 12.
         m.browse.s_handle = 1;
         m.browse.e_handle = 0xFFFF;
         m.browse.uuid.len = 4;
         m.browse.uuid.uu.uuid32 = 0x12345678;
       },
       23, 0, Cat({{0x08, 0x01, 0x00, 0xFF, 0xFF}, kBase, {0x78, 0x56, 0x34, 0x12}})},
      {"find by type value", 0x06,
       [](tGATT_CL_MSG& m) {
         m.find_type_value.s_handle = 1;
         m.find_type_value.e_handle = 0xFFFF;
         m.find_type_value.uuid = U16Uuid(0x2800);
         // The length stays out of the PDU: the two value bytes follow the type directly and run
         // to its end.
         m.find_type_value.value_len = 2;
         m.find_type_value.value[0] = 0x0F;
         m.find_type_value.value[1] = 0x18;
       },
       23, 0, {0x06, 0x01, 0x00, 0xFF, 0xFF, 0x00, 0x28, 0x0F, 0x18}},
      {"read", 0x0A, [](tGATT_CL_MSG& m) { m.handle = 0x0003; }, 23, 0, {0x0A, 0x03, 0x00}},
      {"read handle 0", 0x0A, [](tGATT_CL_MSG& m) { m.handle = 0; }, 23, 0x87, {}},
      {"read blob", 0x0C, [](tGATT_CL_MSG& m) { m.read_blob.handle = 0x0003; m.read_blob.offset = 22; }, 23, 0,
       {0x0C, 0x03, 0x00, 0x16, 0x00}},
      {"read multiple 15 at mtu 23", 0x0E, handles(15), 23, 0, eleven},
      {"write 30 at mtu 23", 0x12, value30, 23, 0, Cat({{0x12, 0x21, 0x00}, Bytes(thirty.begin(), thirty.begin() + 20)})},
      {"command 30 at mtu 23", 0x52, value30, 23, 0, Cat({{0x52, 0x21, 0x00}, Bytes(thirty.begin(), thirty.begin() + 20)})},
      {"prepare 30 at mtu 23", 0x16, value30, 23, 0,
       Cat({{0x16, 0x21, 0x00, 0x02, 0x01}, Bytes(thirty.begin(), thirty.begin() + 18)})},
      {"write handle 0", 0x12, [](tGATT_CL_MSG& m) { m.attr_value.handle = 0; }, 23, 0x87, {}},
      {"execute", 0x18, [](tGATT_CL_MSG& m) { m.exec_write = 3; }, 23, 0, {0x18, 0x01}},
      {"cancel", 0x18, [](tGATT_CL_MSG& m) { m.exec_write = 0; }, 23, 0, {0x18, 0x00}},
      {"confirmation", 0x1E, [](tGATT_CL_MSG&) {}, 23, 0, {0x1E}},
      {"not a client op", 0x20, [](tGATT_CL_MSG&) {}, 23, 0x80, {}},
  };
  for (const ClientRow& row : rows) {
    SCOPED_TRACE(row.name);
    Link()->payload_size = row.mtu;
    tGATT_CL_MSG msg;
    // Rows set only the fields they need, and "find info from 0" relies on its start handle being
    // zero from here.
    std::memset(&msg, 0, sizeof(msg));
    row.fill(msg);
    // Commands and confirmations leave no request in flight; requests are taken off again.
    EXPECT_EQ(attp_send_client_pdu(Link(), 0, row.op, &msg), row.status);
    const std::vector<Bytes> sent = SentAtt();
    if (row.pdu.empty()) {
      EXPECT_TRUE(sent.empty());
    } else {
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent[0], row.pdu);
    }
    // `op` only receives the dequeued op code and is not checked. Without the dequeue and the
    // timer stop, the next row would start with this row's request still pending.
    UINT8 op = 0;
    gatt_cmd_queue_take(Link(), &op);
    btu_stop_timer(&Link()->rsp_timer_ent);
  }
}

// The server counterpart of ClientRow. It has no status because each row must build and send
// successfully.
struct ServerRow {
  const char* name;
  UINT8 op;
  std::function<void(tGATT_SR_MSG&)> fill;
  UINT16 mtu;
  Bytes pdu;
};

TEST_F(AttPduTest, ServerBuilderPdusCutToTheMtu) {
  auto value = [](UINT16 handle, UINT16 offset, UINT16 len) {
    // Fills the value with 0, 1, 2 and so on, the same pattern `seq` produces, so a cut value must
    // equal a shorter `seq`.
    return [=](tGATT_SR_MSG& m) {
      m.attr_value.handle = handle;
      m.attr_value.offset = offset;
      m.attr_value.len = len;
      for (UINT16 i = 0; i < len; ++i) m.attr_value.value[i] = static_cast<UINT8>(i);
    };
  };
  auto seq = [](UINT16 n) {
    Bytes b(n);
    for (UINT16 i = 0; i < n; ++i) b[i] = static_cast<UINT8>(i);
    return b;
  };
  // Room for the value is the MTU less the header: 22 bytes for a read (op code), 20 for a
  // notification (plus handle), 18 for a prepare echo (plus offset). The pair at MTU 23 spends 4
  // bytes on op code, length and handle, leaving 19, and its length byte counts handle and value:
  // 2 + 19 = 21.
  const std::vector<ServerRow> rows = {
      {"error", 0x01, [](tGATT_SR_MSG& m) { m.error = {0x0A, 0x0003, 0x02}; }, 23, {0x01, 0x0A, 0x03, 0x00, 0x02}},
      {"mtu", 0x03, [](tGATT_SR_MSG& m) { m.mtu = 185; }, 23, {0x03, 0xB9, 0x00}},
      {"read 30 at 23", 0x0B, value(3, 0, 30), 23, Cat({{0x0B}, seq(22)})},
      {"blob 5", 0x0D, value(3, 22, 5), 23, Cat({{0x0D}, seq(5)})},
      {"prepare echo 30 at 23", 0x17, value(0x21, 4, 30), 23, Cat({{0x17, 0x21, 0x00, 0x04, 0x00}, seq(18)})},
      {"write", 0x13, [](tGATT_SR_MSG&) {}, 23, {0x13}},
      {"execute", 0x19, [](tGATT_SR_MSG&) {}, 23, {0x19}},
      {"notification 25 at 23", 0x1B, value(0x2A, 0, 25), 23, Cat({{0x1B, 0x2A, 0x00}, seq(20)})},
      {"indication 3", 0x1D, value(0x2A, 0, 3), 23, Cat({{0x1D, 0x2A, 0x00}, seq(3)})},
      {"one pair at 23", 0x09, value(0x2A, 0, 30), 23, Cat({{0x09, 21, 0x2A, 0x00}, seq(19)})},
      // The length byte holds at most 255: a pair's value stops at 253 bytes.
      {"one pair at 517", 0x09, value(0x2A, 0, 300), 517, Cat({{0x09, 255, 0x2A, 0x00}, seq(253)})},
  };
  for (const ServerRow& row : rows) {
    SCOPED_TRACE(row.name);
    Link()->payload_size = row.mtu;
    tGATT_SR_MSG msg;
    std::memset(&msg, 0, sizeof(msg));
    row.fill(msg);
    BT_HDR* p_msg = attp_build_sr_msg(Link(), row.op, &msg);
    // Stops the test here, since a null message must not be handed to the send call below.
    ASSERT_NE(p_msg, nullptr);
    EXPECT_EQ(attp_send_server_pdu(Link(), p_msg), GATT_SUCCESS);
    const std::vector<Bytes> sent = SentAtt();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], row.pdu);
  }
  // 20 is the room the 25-byte notification had at MTU 23.
  EXPECT_TRUE(Traced("attribute value too long, to be truncated to 20"));
  // The builder has no case for 0x05, a find information response, and returns null.
  tGATT_SR_MSG msg{};
  EXPECT_EQ(attp_build_sr_msg(Link(), 0x05, &msg), nullptr);
}

TEST_F(AttPduTest, OpCodeNames) {
  // 0x1F still has a name and 0x20 is past the end, yet 0x52 and 0xD2, though larger, keep names
  // of their own.
  const std::vector<std::pair<UINT8, std::string>> rows = {
      {0x00, "UNKNOWN"},          {0x01, "ATT_RSP_ERROR"},         {0x0E, "GATT_REQ_READ_MULTI"},
      {0x1A, "Reserved"},         {0x1C, "Reserved"},              {0x1E, "ATT_HANDLE_VALUE_CONF"},
      {0x1F, "ATT_OP_CODE_MAX"},  {0x52, "ATT_CMD_WRITE"},         {0xD2, "ATT_SIGN_CMD_WRITE"},
      {0x20, "Exceeds Max Op Code"},
  };
  // The cast makes a failure print the op code as a number; a UINT8 would be streamed as a
  // character.
  for (const auto& [op, name] : rows) EXPECT_EQ(gatt_dbg_op_name(op), name) << static_cast<int>(op);
}

TEST_F(AttPduTest, ReceivedPdusThatAreNotAnswersGoNowhere) {
  // Compared again at the end, so that none of the ignored PDUs may keep a buffer of this pool.
  const UINT16 free_before = GKI_poolfreecount(GATT_VALUE_POOL_ID);
  PeerSends({});
  EXPECT_TRUE(Traced("invalid data length, ignore"));

  // Not ATT: the vendor hook sees it and, when it takes it, nothing else does.
  gatt_btm_seams.vendor_cback = [](UINT8 event, void* p_data) -> UINT8 {
    // The lambda captures nothing, so it reaches the test's state through W().
    W().vendor_events.push_back(event);
    EXPECT_EQ(static_cast<tGATT_VND_PDU*>(p_data)->op_code, 0x20);
    // The length leaves out the op code: 4 bytes received, 3 reported.
    EXPECT_EQ(static_cast<tGATT_VND_PDU*>(p_data)->len, 3);
    return W().vendor_result;
  };
  W().vendor_result = 1;
  PeerSends({0x20, 1, 2, 3});
  EXPECT_EQ(W().vendor_events, std::vector<UINT8>{15});
  // Has to be checked before the second send, which does produce this trace.
  EXPECT_FALSE(Traced("unknown cmd"));
  // With 0 the hook declines the PDU, and the same bytes now go on to the unknown-command path.
  W().vendor_result = 0;
  PeerSends({0x20, 1, 2, 3});
  EXPECT_TRUE(Traced("ATT - Rcvd L2CAP data, unknown cmd: 0x20"));

  // A response with no request in flight.
  PeerSends({0x0B, 1, 2});
  EXPECT_TRUE(Traced("ATT - Ignore wrong response."));
  // An unrequested read response must not reach the client as a completion; events of other kinds
  // are allowed.
  EXPECT_TRUE(W().events.empty() || EventsOf(Event::kCmpl).empty());
  EXPECT_EQ(GKI_poolfreecount(GATT_VALUE_POOL_ID), free_before);
}

}  // namespace
