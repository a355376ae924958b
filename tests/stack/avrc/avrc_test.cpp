// The AVRCP connection and message layer against a peer played at L2CAP level: one outstanding
// command with its queue and time-out, long responses in 512-byte frames with the peer's
// continuation and abort requests, collection of the peer's fragmented responses, the answers
// the layer gives itself, the role filter, frames too short to read, and the service record.
#include <gtest/gtest.h>

#include "stack/avrc/avrc_int.h"
#include "stack/sdp/sdp_api.h"
#include "tests/stack/avct/avct_fixture.h"

namespace {

using namespace avct_test;

constexpr UINT8 kPduGetElementAttr = 0x20;
constexpr UINT8 kPduGetPlayStatus = 0x30;
constexpr UINT8 kPduGetCaps = 0x10;

// A copy of one message delivered to the application, flattened so that a test can compare it as a
// whole. Fields the opcode does not use stay 0 or empty, which lets a test spell out the full
// expected value.
struct Got {
  UINT8 handle;
  UINT8 label;
  UINT8 opcode;
  UINT8 ctype;
  UINT32 company_id;  // vendor and UNIT INFO
  UINT8 op_id;        // pass-through
  UINT8 state;
  Bytes data;  // vendor, pass-through or browsing data
  bool operator==(const Got&) const = default;
};
// The callbacks are plain functions with no context pointer, so they share this log. It outlives a
// single test, and SetUp clears it.
std::vector<Got>& Gots() {
  static std::vector<Got> g;
  return g;
}
struct Ctl {
  UINT8 handle, event;
  // For a command time-out this holds the label of the command that got no answer.
  UINT16 result;
  bool operator==(const Ctl&) const = default;
};
std::vector<Ctl>& Ctls() {
  static std::vector<Ctl> c;
  return c;
}

void OnAvrcCtrl(UINT8 handle, UINT8 event, UINT16 result, BD_ADDR_PTR) { Ctls().push_back({handle, event, result}); }
// Copies out what the message points to while the callback runs, so the log does not depend on the
// life of the received buffer.
void OnAvrcMsg(UINT8 handle, UINT8 label, UINT8 opcode, tAVRC_MSG* p_msg) {
  Got g{handle, label, opcode, p_msg->hdr.ctype, 0, 0, 0, {}};
  switch (opcode) {
    case AVRC_OP_VENDOR:
      g.company_id = p_msg->vendor.company_id;
      // The company id was already split off by the layer, so the data starts right behind it. For
      // metadata that is the PDU byte.
      g.data.assign(p_msg->vendor.p_vendor_data, p_msg->vendor.p_vendor_data + p_msg->vendor.vendor_len);
      break;
    case AVRC_OP_PASS_THRU:
      g.op_id = p_msg->pass.op_id;
      g.state = p_msg->pass.state;
      // An operation without data can arrive with a null pointer, and the copied data then stays
      // empty.
      if (p_msg->pass.p_pass_data != nullptr)
        g.data.assign(p_msg->pass.p_pass_data, p_msg->pass.p_pass_data + p_msg->pass.pass_len);
      break;
    case AVRC_OP_UNIT_INFO:
      g.company_id = p_msg->unit.company_id;
      break;
    case AVRC_OP_BROWSE:
      g.data.assign(p_msg->browse.p_browse_data, p_msg->browse.p_browse_data + p_msg->browse.browse_len);
      break;
    default:
      break;
  }
  Gots().push_back(g);
}

// A metadata packet as the codecs build it: PDU, packet type 0, parameter length, parameters.
BT_HDR* MetaPkt(UINT8 pdu, const Bytes& params) {
  // The large buffer is needed because the tests pass up to 1190 bytes of parameters. The tests
  // hand the packet to AVRC_MsgReq and do not free it afterwards.
  BT_HDR* p = static_cast<BT_HDR*>(GKI_getbuf(AVRC_BROWSE_BUF_SIZE));
  // Marks the packet as a vendor message. The browsing test overwrites this before sending.
  p->event = AVRC_OP_VENDOR;
  p->layer_specific = AVCT_DATA_CTRL;
  // The offset keeps space free in front of the data, where the layer puts its own headers before
  // the frame goes out.
  p->offset = AVRC_META_CMD_OFFSET;
  UINT8* d = reinterpret_cast<UINT8*>(p + 1) + p->offset;
  d[0] = pdu;
  d[1] = 0;
  // The length is written high byte first: 1190 goes out as 04 A6.
  d[2] = static_cast<UINT8>(params.size() >> 8);
  d[3] = static_cast<UINT8>(params.size());
  std::copy(params.begin(), params.end(), d + 4);
  // The packet's length counts the 4 header bytes as well, while the length field inside them
  // counts the parameters alone.
  p->len = static_cast<UINT16>(4 + params.size());
  return p;
}

// A metadata frame on the air: AVCTP header for AVRCP, AV/C vendor header, metadata header.
Bytes MetaFrame(UINT8 label, UINT8 cr, UINT8 ctype, UINT8 pdu, UINT8 pkt_type, UINT16 param_len, const Bytes& params) {
  // The first byte has the label in its high half and the command or response bits in the low
  // half, so label 1 gives 0x10 for a command and 0x12 for a response.
  Bytes b = {static_cast<UINT8>(label << 4 | cr), 0x11, 0x0E, ctype, 0x48, 0x00, 0x00, 0x19, 0x58, pdu, pkt_type};
  Put16(b, param_len);
  // Put16 is little-endian; the metadata length is big-endian.
  std::swap(b[b.size() - 2], b[b.size() - 1]);
  b.insert(b.end(), params.begin(), params.end());
  return b;
}
// Shorthand for an unfragmented frame, whose declared length is simply that of its parameters.
Bytes MetaFrame(UINT8 label, UINT8 cr, UINT8 ctype, UINT8 pdu, const Bytes& params) {
  return MetaFrame(label, cr, ctype, pdu, AVRC_PKT_SINGLE, static_cast<UINT16>(params.size()), params);
}

class AvrcTest : public AvctFixture {
 protected:
  void SetUp() override {
    // The base fixture comes first, because AVRC_Init builds on the layers it sets up. The logs
    // are cleared since they survive from one test to the next.
    AvctFixture::SetUp();
    Gots().clear();
    Ctls().clear();
    AVRC_Init();
  }
  void TearDown() override {
    // Some tests end with a command still unanswered and its timer running. The timers are stopped
    // before the base fixture is taken down.
    for (tAVRC_CMD_CB& c : avrc_cb.ccb_int) btu_stop_timer(&c.tle);
    AvctFixture::TearDown();
  }
  // Our connection, initiator, over a control channel the peer accepts.
  UINT8 Open(UINT8 control, UINT32 company_id = 0x00D02E) {
    const tAVRC_CONN_CB conn = {OnAvrcCtrl, OnAvrcMsg, company_id, AVRC_CONN_INT, control};
    UINT8 h = 0xFF;
    EXPECT_EQ(AVRC_Open(&h, &conn, kPeer), AVRC_SUCCESS);
    PeerTakesOurControlChannel();
    // Exactly one event may come, the open indication with result 0. EXPECT is used because an
    // ASSERT cannot leave a function that returns a value.
    EXPECT_EQ(Ctls(), (std::vector<Ctl>{{h, AVRC_OPEN_IND_EVT, 0}}));
    Ctls().clear();
    // Clearing both logs lets each test count frames and events from zero, without those of the
    // connection set-up.
    SentLog().clear();
    return h;
  }
  // Drops the 3 AVCTP bytes, the label byte and the profile id, so that frames can be compared
  // whatever their label.
  static Bytes Body(const Bytes& avctp) { return Bytes(avctp.begin() + 3, avctp.end()); }
};

// The exact bytes of pass-through frames both ways, and the largest data the pass-through and
// vendor responses accept.
TEST_F(AvrcTest, PassThroughCommandAndResponseFrames) {
  const UINT8 h = Open(AVRC_CT_CONTROL | AVRC_CT_TARGET);
  tAVRC_MSG_PASS play{};
  play.hdr.ctype = AVRC_RSP_ACCEPT;  // forced to control for a command
  play.op_id = AVRC_ID_PLAY;
  ASSERT_EQ(AVRC_PassCmd(h, 3, &play), AVRC_SUCCESS);
  // Set again so that the response does not depend on what the command call left in the record.
  play.hdr.ctype = AVRC_RSP_ACCEPT;
  ASSERT_EQ(AVRC_PassRsp(h, 3, &play), AVRC_SUCCESS);
  // The same operation twice: 0x30 and 0x32 are label 3 as command and as response. The type is
  // 0x00 for the command, though the record said accepted, and 0x09 for the response. The last
  // byte is the data length.
  EXPECT_EQ(CtrlSent(), (std::vector<Bytes>{{0x30, 0x11, 0x0E, 0x00, 0x48, 0x7C, 0x44, 0x00},
                                           {0x32, 0x11, 0x0E, 0x09, 0x48, 0x7C, 0x44, 0x00}}));
  // The peer's answer stops the command's timer.
  PeerSendsCtrl({0x32, 0x11, 0x0E, 0x09, 0x48, 0x7C, 0x44, 0x00});
  // The command's timer runs until the peer answers, and this answer carries the same label, 3.
  EXPECT_FALSE(avrc_cb.ccb_int[h].tle.in_use);
  EXPECT_EQ(Gots(), (std::vector<Got>{{h, 3, AVRC_OP_PASS_THRU, AVRC_RSP_ACCEPT, 0, AVRC_ID_PLAY, 0, {}}}));

  // Data only for the vendor-unique operation, and no more than its buffer holds.
  tAVRC_MSG_PASS vendor{};
  vendor.op_id = AVRC_ID_VENDOR;
  vendor.state = AVRC_STATE_RELEASE;
  Bytes data(101, 0xAB);
  vendor.p_pass_data = data.data();
  vendor.pass_len = 101;
  SentLog().clear();
  EXPECT_EQ(AVRC_PassRsp(h, 4, &vendor), AVRC_BAD_PARAM);
  vendor.pass_len = 100;
  EXPECT_EQ(AVRC_PassRsp(h, 4, &vendor), AVRC_SUCCESS);
  ASSERT_EQ(CtrlSent().size(), 1u);
  // 3 bytes of AVCTP, 5 of AV/C (type, subunit, opcode, operation and data length) and the 100 of
  // data make 108.
  EXPECT_EQ(CtrlSent()[0].size(), 3u + 5 + 100);
  // A release sets the top bit of the operation byte, so 0x7E goes out as 0xFE.
  EXPECT_EQ(CtrlSent()[0][6], 0xFE);
  EXPECT_EQ(AVRC_PassCmd(h, 4, nullptr), AVRC_NO_RESOURCES);

  tAVRC_MSG_VENDOR big{};
  big.company_id = 0x00D02E;
  // One byte over the limit: 632 bytes of vendor data are refused and 631 go out.
  Bytes vdata(632, 1);
  big.p_vendor_data = vdata.data();
  big.vendor_len = 632;
  EXPECT_EQ(AVRC_VendorRsp(h, 5, &big), AVRC_BAD_PARAM);
  big.vendor_len = 631;
  EXPECT_EQ(AVRC_VendorRsp(h, 5, &big), AVRC_SUCCESS);
  // The two accepted responses are the only frames since the log was cleared, so none of the
  // refused calls sent anything.
  EXPECT_EQ(CtrlSent().size(), 2u);
}

TEST_F(AvrcTest, UnitAndSubunitInfoAreAnsweredByTheLayerOnATargetOnly) {
  // The same two commands are sent to a target and to a controller, each on a connection of its
  // own.
  for (UINT8 control : {AVRC_CT_TARGET, AVRC_CT_CONTROL}) {
    SCOPED_TRACE(control);
    const UINT8 h = Open(control);
    PeerSendsCtrl({0x50, 0x11, 0x0E, 0x01, 0xFF, 0x30, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    PeerSendsCtrl({0x60, 0x11, 0x0E, 0x01, 0xFF, 0x31, 0x07, 0xFF, 0xFF, 0xFF, 0xFF});
    if (control == AVRC_CT_TARGET) {
      // The answers keep the labels 5 and 6. The UNIT INFO answer ends in the company id given to
      // Open, 00 D0 2E, and the SUBUNIT INFO answer repeats the command's 0x07 and fills up with
      // FF.
      EXPECT_EQ(CtrlSent(), (std::vector<Bytes>{{0x52, 0x11, 0x0E, 0x0C, 0xFF, 0x30, 0x07, 0x48, 0x00, 0xD0, 0x2E},
                                               {0x62, 0x11, 0x0E, 0x0C, 0xFF, 0x31, 0x07, 0x48, 0xFF, 0xFF, 0xFF}}));
    } else {
      // Without the target role the commands are dropped without so much as a rejection.
      EXPECT_TRUE(CtrlSent().empty());
    }
    EXPECT_TRUE(Gots().empty());
    AVRC_Close(h);
    PeerDiscRsps();
    // Closing logs an event, and Open expects to find nothing but its own, so the log is cleared
    // before the next round.
    Ctls().clear();
  }
}

// Commands that cannot be read are sent back as rejections, while bad responses are dropped
// without an answer. The last row is a well-formed response from another company and does reach
// the application.
TEST_F(AvrcTest, ShortAndForeignFramesAreRejectedOrDropped) {
  const UINT8 h = Open(AVRC_CT_TARGET | AVRC_CT_CONTROL);
  struct Case {
    const char* name;
    Bytes in;
    std::vector<Bytes> answer;
    size_t delivered;
  };
  // A rejection repeats the command's bytes as received, however few, with the response bit set
  // and the type changed to 0x0A: 10 11 0E 00 48 7C comes back as 12 11 0E 0A 48 7C.
  const Case cases[] = {
      {"3-byte pass-through command", {0x10, 0x11, 0x0E, 0x00, 0x48, 0x7C}, {{0x12, 0x11, 0x0E, 0x0A, 0x48, 0x7C}}, 0},
      {"3-byte pass-through response", {0x22, 0x11, 0x0E, 0x09, 0x48, 0x7C}, {}, 0},
      {"2-byte command", {0x30, 0x11, 0x0E, 0x00, 0x48}, {{0x32, 0x11, 0x0E, 0x0A, 0x48}}, 0},
      {"unknown opcode command", {0x40, 0x11, 0x0E, 0x00, 0x48, 0x55, 1}, {{0x42, 0x11, 0x0E, 0x0A, 0x48, 0x55, 1}}, 0},
      {"short vendor command", {0x50, 0x11, 0x0E, 0x01, 0x48, 0x00, 0x00, 0x19}, {{0x52, 0x11, 0x0E, 0x0A, 0x48, 0x00, 0x00, 0x19}}, 0},
      {"short metadata response", {0x62, 0x11, 0x0E, 0x0C, 0x48, 0x00, 0x00, 0x19, 0x58, 0x30}, {}, 0},
      {"UNIT INFO response under 8 bytes", {0x72, 0x11, 0x0E, 0x0C, 0xFF, 0x30, 0x07, 0x48}, {}, 0},
      {"SUBUNIT INFO command under 4 bytes", {0x80, 0x11, 0x0E, 0x01, 0xFF, 0x31}, {{0x82, 0x11, 0x0E, 0x0A, 0xFF, 0x31}}, 0},
      {"vendor response of another company", {0x92, 0x11, 0x0E, 0x0C, 0x48, 0x00, 0x00, 0xD0, 0x2E, 1, 2, 3}, {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SentLog().clear();
    Gots().clear();
    PeerSendsCtrl(c.in);
    EXPECT_EQ(CtrlSent(), c.answer);
    EXPECT_EQ(Gots().size(), c.delivered);
  }
  // The log is cleared at the start of a round, so it now holds what the last row delivered: label
  // 9 and the 3 bytes behind the company id.
  EXPECT_EQ(Gots()[0], (Got{h, 9, AVRC_OP_VENDOR, 0x0C, 0x00D02E, 0, 0, {1, 2, 3}}));
}

// Follows one queue through its life: a command outstanding, others waiting, an answer, a
// time-out, an empty queue and the close. The steps build on each other, so frame counts carry on
// from step to step.
TEST_F(AvrcTest, CommandsWaitForTheOutstandingOneAndItsTimeOut) {
  const UINT8 h = Open(AVRC_CT_CONTROL);
  ASSERT_EQ(AVRC_MsgReq(h, 1, AVRC_CMD_STATUS, MetaPkt(kPduGetPlayStatus, {})), AVRC_SUCCESS);
  // Metadata and pass-through commands share one queue and leave it in the order given. The calls
  // report success even though nothing goes out yet.
  ASSERT_EQ(AVRC_MsgReq(h, 2, AVRC_CMD_STATUS, MetaPkt(kPduGetCaps, {3})), AVRC_SUCCESS);
  tAVRC_MSG_PASS play{};
  play.op_id = AVRC_ID_PLAY;
  ASSERT_EQ(AVRC_PassCmd(h, 3, &play), AVRC_SUCCESS);
  ASSERT_EQ(CtrlSent().size(), 1u);
  EXPECT_EQ(CtrlSent()[0], MetaFrame(1, AVCT_CMD, AVRC_CMD_STATUS, kPduGetPlayStatus, {}));

  // A continuation request does not wait.
  ASSERT_EQ(AVRC_MsgReq(h, 4, AVRC_CMD_CTRL, MetaPkt(AVRC_PDU_REQUEST_CONTINUATION_RSP, {0x20})), AVRC_SUCCESS);
  ASSERT_EQ(CtrlSent().size(), 2u);
  EXPECT_EQ(CtrlSent()[1], MetaFrame(4, AVCT_CMD, AVRC_CMD_CTRL, AVRC_PDU_REQUEST_CONTINUATION_RSP, {0x20}));

  // An answer with another label does not stop the timer; the answer releases one command.
  PeerSendsCtrl(MetaFrame(7, AVCT_RSP, AVRC_RSP_IMPL_STBL, kPduGetPlayStatus, Bytes(9, 0)));
  // A timer is running here because the answer had label 7 and the outstanding command label 1,
  // and because the next command has just gone out.
  EXPECT_TRUE(avrc_cb.ccb_int[h].tle.in_use);
  ASSERT_EQ(CtrlSent().size(), 3u);
  EXPECT_EQ(CtrlSent()[2], MetaFrame(2, AVCT_CMD, AVRC_CMD_STATUS, kPduGetCaps, {3}));

  // Not answered within 2 s: event 8 with its label, and the next goes out.
  AdvanceSeconds(1);
  EXPECT_TRUE(Ctls().empty());
  // Together with the first step 3 s have passed, beyond the 2 s limit. The event carries label 2,
  // that of the command released last, not of the first one.
  AdvanceSeconds(2);
  EXPECT_EQ(Ctls(), (std::vector<Ctl>{{h, AVRC_CMD_TIMEOUT_EVT, 2}}));
  ASSERT_EQ(CtrlSent().size(), 4u);
  EXPECT_EQ(Body(CtrlSent()[3]), (Bytes{0x00, 0x48, 0x7C, 0x44, 0x00}));
  // The pass-through command kept label 3 from when it was queued.
  EXPECT_EQ(CtrlSent()[3][0], 0x30);
  // Its answer empties the queue; the next command goes out at once.
  PeerSendsCtrl({0x32, 0x11, 0x0E, 0x09, 0x48, 0x7C, 0x44, 0x00});
  EXPECT_FALSE(avrc_cb.ccb_int[h].tle.in_use);
  // With nothing outstanding the command skips the queue. It becomes the outstanding one, so the
  // command with label 6 below has to wait.
  ASSERT_EQ(AVRC_MsgReq(h, 5, AVRC_CMD_STATUS, MetaPkt(kPduGetPlayStatus, {})), AVRC_SUCCESS);
  EXPECT_EQ(CtrlSent().size(), 5u);
  // The connection's end drops what waits.
  ASSERT_EQ(AVRC_MsgReq(h, 6, AVRC_CMD_STATUS, MetaPkt(kPduGetPlayStatus, {})), AVRC_SUCCESS);
  AVRC_Close(h);
  PeerDiscRsps();
  EXPECT_EQ(Ctls().back(), (Ctl{h, AVRC_CLOSE_IND_EVT, 0}));
  // Both the waiting command and the timer of the unanswered one are gone, and neither brings an
  // event of its own after the close.
  EXPECT_TRUE(GKI_queue_is_empty(&avrc_cb.ccb_int[h].cmd_q));
  EXPECT_FALSE(avrc_cb.ccb_int[h].tle.in_use);
}

// A pass-through answer too short to read reaches nobody, but it is the peer's answer all the
// same: the command waiting behind ours goes out.
TEST_F(AvrcTest, ShortPassThroughAnswerIsDroppedAndReleasesOneQueuedCommand) {
  const UINT8 h = Open(AVRC_CT_CONTROL);
  tAVRC_MSG_PASS play{};
  play.op_id = AVRC_ID_PLAY;
  ASSERT_EQ(AVRC_PassCmd(h, 3, &play), AVRC_SUCCESS);
  // Two commands are queued, since with one alone a release of a single command would look the
  // same as a release of all.
  ASSERT_EQ(AVRC_MsgReq(h, 4, AVRC_CMD_STATUS, MetaPkt(kPduGetPlayStatus, {})), AVRC_SUCCESS);
  ASSERT_EQ(AVRC_MsgReq(h, 5, AVRC_CMD_STATUS, MetaPkt(kPduGetPlayStatus, {})), AVRC_SUCCESS);
  ASSERT_EQ(CtrlSent().size(), 1u);
  // The type, subunit and opcode are there, but the operation and its length are missing.
  PeerSendsCtrl({0x32, 0x11, 0x0E, 0x09, 0x48, 0x7C});
  EXPECT_TRUE(Gots().empty());
  ASSERT_EQ(CtrlSent().size(), 2u) << "one command released, not both";
  EXPECT_EQ(CtrlSent()[1], MetaFrame(4, AVCT_CMD, AVRC_CMD_STATUS, kPduGetPlayStatus, {}));
  EXPECT_TRUE(avrc_cb.ccb_int[h].tle.in_use) << "the released command waits for its own answer";
}

TEST_F(AvrcTest, LongResponseGoesOutIn512ByteFramesOnRequest) {
  const UINT8 h = Open(AVRC_CT_TARGET);
  // The size gives two full fragments of 502 and a last one of 186.
  Bytes params(1190);
  // The pattern repeats after 256 bytes, and the fragments start at 0, 502 and 1004, which fall at
  // different points of it. A fragment taken from the wrong place would therefore not match.
  for (size_t i = 0; i < params.size(); ++i) params[i] = static_cast<UINT8>(i * 7);
  ASSERT_EQ(AVRC_MsgReq(h, 5, AVRC_RSP_IMPL_STBL, MetaPkt(kPduGetElementAttr, params)), AVRC_SUCCESS);
  struct Frag {
    UINT8 type;
    UINT16 param_len;
  };
  // A full frame is 512 bytes of AV/C, 10 of headers and 502 of parameters, with 3 of AVCTP in
  // front. The headers are repeated in each frame, and the length is that of the fragment and not
  // of the whole response.
  auto check = [&](const Bytes& avctp, Frag f, size_t from, UINT8 label) {
    ASSERT_EQ(avctp.size(), 3u + 10 + f.param_len);
    EXPECT_EQ(avctp[0], label << 4 | AVCT_RSP);
    EXPECT_EQ(Bytes(avctp.begin() + 3, avctp.begin() + 10), (Bytes{0x0C, 0x48, 0x00, 0x00, 0x19, 0x58, 0x20}));
    EXPECT_EQ(avctp[10], f.type);
    EXPECT_EQ(avctp[11] << 8 | avctp[12], f.param_len);
    EXPECT_EQ(Bytes(avctp.begin() + 13, avctp.end()), Bytes(params.begin() + from, params.begin() + from + f.param_len));
  };
  ASSERT_EQ(CtrlSent().size(), 1u);
  check(CtrlSent()[0], {AVRC_PKT_START, 502}, 0, 5);
  PeerSendsCtrl(MetaFrame(6, AVCT_CMD, AVRC_CMD_CTRL, AVRC_PDU_REQUEST_CONTINUATION_RSP, {0x20}));
  ASSERT_EQ(CtrlSent().size(), 2u);
  // Each fragment answers the request that asked for it, so it carries that request's label, here
  // 6, and not the 5 the response began with.
  check(CtrlSent()[1], {AVRC_PKT_CONTINUE, 502}, 502, 6);
  PeerSendsCtrl(MetaFrame(7, AVCT_CMD, AVRC_CMD_CTRL, AVRC_PDU_REQUEST_CONTINUATION_RSP, {0x20}));
  ASSERT_EQ(CtrlSent().size(), 3u);
  check(CtrlSent()[2], {AVRC_PKT_END, 186}, 1004, 7);
  EXPECT_FALSE(avrc_cb.fcb[h].frag_enabled);
  // The requests were used up by the layer itself, so the application saw neither of them.
  EXPECT_TRUE(Gots().empty());
  // Once done, a continuation request is the application's.
  PeerSendsCtrl(MetaFrame(8, AVCT_CMD, AVRC_CMD_CTRL, AVRC_PDU_REQUEST_CONTINUATION_RSP, {0x20}));
  EXPECT_EQ(Gots().size(), 1u);
}

TEST_F(AvrcTest, RequestsDuringALongResponse) {
  const UINT8 h = Open(AVRC_CT_TARGET);
  // 700 bytes make a first fragment of 502 and leave 198 held back, so the response is still
  // unfinished when the peer's command arrives.
  const Bytes long_params(700, 1);
  struct Case {
    const char* name;
    Bytes command;
    Bytes answer;  // AV/C frame after the AVCTP header
    bool delivered;
  };
  const Case cases[] = {
      {"continuation for another PDU",
       MetaFrame(1, AVCT_CMD, AVRC_CMD_CTRL, AVRC_PDU_REQUEST_CONTINUATION_RSP, {0x31}),
       {0x0A, 0x48, 0x00, 0x00, 0x19, 0x58, 0x40, 0x00, 0x00, 0x01, 0x01}, false},
      {"abort for the fragmented PDU", MetaFrame(1, AVCT_CMD, AVRC_CMD_CTRL, AVRC_PDU_ABORT_CONTINUATION_RSP, {0x20}),
       {0x09, 0x48, 0x00, 0x00, 0x19, 0x58, 0x41, 0x00, 0x00, 0x00}, false},
      {"abort for another PDU", MetaFrame(1, AVCT_CMD, AVRC_CMD_CTRL, AVRC_PDU_ABORT_CONTINUATION_RSP, {0x31}),
       {0x0A, 0x48, 0x00, 0x00, 0x19, 0x58, 0x41, 0x00, 0x00, 0x01, 0x01}, false},
      {"continuation without its parameter",
       MetaFrame(1, AVCT_CMD, AVRC_CMD_CTRL, AVRC_PDU_REQUEST_CONTINUATION_RSP, {}),
       {0x0A, 0x48, 0x00, 0x00, 0x19, 0x58, 0x40, 0x00, 0x00, 0x01, 0x01}, false},
      {"fragmented command",
       MetaFrame(1, AVCT_CMD, AVRC_CMD_STATUS, kPduGetPlayStatus, AVRC_PKT_START, 0, {}),
       {0x0A, 0x48, 0x00, 0x00, 0x19, 0x58, 0x30, 0x00, 0x00, 0x01, 0x00}, false},
      {"another command", MetaFrame(1, AVCT_CMD, AVRC_CMD_STATUS, kPduGetPlayStatus, {}), {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row starts a new long response on the same connection, including after the fragmented
    // command, which leaves the one before it unfinished.
    ASSERT_EQ(AVRC_MsgReq(h, 5, AVRC_RSP_IMPL_STBL, MetaPkt(kPduGetElementAttr, long_params)), AVRC_SUCCESS);
    ASSERT_TRUE(avrc_cb.fcb[h].frag_enabled);
    // The first fragment has gone out by now. It is cleared so that the log shows only the
    // reaction to the peer's command.
    SentLog().clear();
    Gots().clear();
    PeerSendsCtrl(c.command);
    if (c.answer.empty()) {
      EXPECT_TRUE(CtrlSent().empty());
    } else {
      ASSERT_EQ(CtrlSent().size(), 1u);
      EXPECT_EQ(Body(CtrlSent()[0]), c.answer);
      // The answer goes to label 1, the command's, and not to label 5 of the long response.
      EXPECT_EQ(CtrlSent()[0][0], 0x12);
    }
    EXPECT_EQ(Gots().size(), c.delivered ? 1u : 0u);
    // Every one of them ends the fragmentation (a fragmented command does not).
    if (std::string(c.name) != "fragmented command") {
      EXPECT_FALSE(avrc_cb.fcb[h].frag_enabled);
    }
    // The held-back packet exists exactly as long as the fragmentation is marked active, so ending
    // it must also let go of the packet.
    EXPECT_EQ(avrc_cb.fcb[h].p_fmsg == nullptr, !avrc_cb.fcb[h].frag_enabled);
  }
}

TEST_F(AvrcTest, FragmentedResponseIsCollectedByAskingForTheRest) {
  const UINT8 h = Open(AVRC_CT_CONTROL);
  ASSERT_EQ(AVRC_MsgReq(h, 1, AVRC_CMD_STATUS, MetaPkt(kPduGetElementAttr, {0})), AVRC_SUCCESS);
  SentLog().clear();
  // Different fill bytes show which fragment a stretch of the collected message came from.
  const Bytes a(502, 0xA1), b(502, 0xB2), c(186, 0xC3);
  PeerSendsCtrl(MetaFrame(1, AVCT_RSP, AVRC_RSP_IMPL_STBL, kPduGetElementAttr, AVRC_PKT_START, 502, a));
  PeerSendsCtrl(MetaFrame(1, AVCT_RSP, AVRC_RSP_IMPL_STBL, kPduGetElementAttr, AVRC_PKT_CONTINUE, 502, b));
  PeerSendsCtrl(MetaFrame(1, AVCT_RSP, AVRC_RSP_IMPL_STBL, kPduGetElementAttr, AVRC_PKT_END, 186, c));
  const Bytes cont = MetaFrame(1, AVCT_CMD, AVRC_CMD_CTRL, AVRC_PDU_REQUEST_CONTINUATION_RSP, {0x20});
  // One request follows the start and one follows the middle fragment; the end needs none. They
  // reuse label 1.
  EXPECT_EQ(CtrlSent(), (std::vector<Bytes>{cont, cont}));
  ASSERT_EQ(Gots().size(), 1u);
  const Got& g = Gots()[0];
  EXPECT_EQ(g.ctype, AVRC_RSP_IMPL_STBL);
  EXPECT_EQ(g.company_id, AVRC_CO_METADATA);
  ASSERT_EQ(g.data.size(), 4u + 1190);
  // The header is rewritten for the whole: packet type single and the length 0x04A6, which is 502
  // + 502 + 186 = 1190. The application cannot tell that the response came in pieces.
  EXPECT_EQ(Bytes(g.data.begin(), g.data.begin() + 4), (Bytes{0x20, AVRC_PKT_SINGLE, 0x04, 0xA6}));
  EXPECT_EQ(Bytes(g.data.begin() + 4, g.data.begin() + 506), a);
  EXPECT_EQ(Bytes(g.data.end() - 186, g.data.end()), c);

  // Continue or end without a start: nothing.
  Gots().clear();
  SentLog().clear();
  PeerSendsCtrl(MetaFrame(2, AVCT_RSP, AVRC_RSP_IMPL_STBL, kPduGetElementAttr, AVRC_PKT_END, 3, {1, 2, 3}));
  EXPECT_TRUE(Gots().empty());
  EXPECT_TRUE(CtrlSent().empty());
}

TEST_F(AvrcTest, CollectedResponseBeyondItsBufferIsDeliveredCutAndAborted) {
  const UINT8 h = Open(AVRC_CT_CONTROL);
  const Bytes part(502, 0x5A);
  PeerSendsCtrl(MetaFrame(3, AVCT_RSP, AVRC_RSP_IMPL_STBL, kPduGetElementAttr, AVRC_PKT_START, 502, part));
  // Five fragments of 502 make 2510 bytes, while 2182 fit. Four of them reach 2008, so the fifth
  // is the one that overflows, with 174 bytes left for it.
  for (int i = 0; i < 4; ++i)
    PeerSendsCtrl(MetaFrame(3, AVCT_RSP, AVRC_RSP_IMPL_STBL, kPduGetElementAttr, AVRC_PKT_CONTINUE, 502, part));
  ASSERT_EQ(Gots().size(), 1u);
  const Got& g = Gots()[0];
  // 2,192 bytes in all: 6 of vendor header, 4 of metadata header, the parameters that fit.
  EXPECT_EQ(g.data.size(), 2192u - 6);
  // A cut response keeps the start type instead of single, which is how the application can tell
  // that it is incomplete.
  EXPECT_EQ(g.data[1], AVRC_PKT_START);
  EXPECT_EQ(g.data[2] << 8 | g.data[3], 2192 - 10);
  const std::vector<Bytes> sent = CtrlSent();
  ASSERT_FALSE(sent.empty());
  // The abort is the last frame sent, so the layer asks for nothing more once it has given up on
  // the rest.
  EXPECT_EQ(sent.back(), MetaFrame(3, AVCT_CMD, AVRC_CMD_CTRL, AVRC_PDU_ABORT_CONTINUATION_RSP, {0x20}));
  EXPECT_EQ(avrc_cb.rcb[h].p_rmsg, nullptr);
}

TEST_F(AvrcTest, PeerWithoutAvrcpLosesTheConnection) {
  const UINT8 h = Open(AVRC_CT_CONTROL);
  // The lowest bit of the first byte is AVCTP's mark for a profile the peer does not have. There
  // is no AV/C part behind it, and our side answers by disconnecting.
  PeerSendsCtrl({0x33, 0x11, 0x0E});
  EXPECT_EQ(Sigs(L2CAP_CMD_DISC_REQ).size(), 1u);
  PeerDiscRsps();
  EXPECT_EQ(Ctls(), (std::vector<Ctl>{{h, AVRC_CLOSE_IND_EVT, 0}}));
}

TEST_F(AvrcTest, ServiceRecordsOfTargetAndController) {
  struct Case {
    UINT16 uuid;
    UINT16 result;
    Bytes classes;  // the service class list's UUIDs as they appear in the record
  };
  // The controller's record lists two classes, 0x110E and 0x110F, and the target's just 0x110C.
  // Any UUID other than these two services is refused, as 0x1108 shows.
  const Case cases[] = {
      {UUID_SERVCLASS_AV_REMOTE_CONTROL, AVRC_SUCCESS, {0x19, 0x11, 0x0E, 0x19, 0x11, 0x0F}},
      {UUID_SERVCLASS_AV_REM_CTRL_TARGET, AVRC_SUCCESS, {0x19, 0x11, 0x0C}},
      {0x1108, AVRC_BAD_PARAM, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uuid);
    const UINT32 rec = SDP_CreateRecord();
    EXPECT_EQ(AVRC_AddRecord(c.uuid, "Remote", "Maker", 0x0001, rec), c.result);
    UINT8 buf[512];
    INT32 len = sizeof(buf);
    const INT32 r = SDP_ReadRecord(rec, buf, &len);
    // A result of 1 means that the record starts one byte into the buffer, and a negative result
    // gives an empty record.
    const Bytes record(buf + (r == 1 ? 1 : 0), buf + (r == 1 ? 1 : 0) + (r < 0 ? 0 : len));
    auto has = [&](const Bytes& needle) {
      return std::search(record.begin(), record.end(), needle.begin(), needle.end()) != record.end();
    };
    if (c.result != AVRC_SUCCESS) {
      // A refused call must not leave part of a service class list behind in the record.
      EXPECT_FALSE(has({0x19, 0x11}));
      continue;
    }
    EXPECT_TRUE(has(c.classes));
    // L2CAP with PSM 0x0017, then AVCTP version 1.4. The check for 0x001B below is the same list
    // for the browsing channel.
    EXPECT_TRUE(has({0x19, 0x01, 0x00, 0x09, 0x00, 0x17, 0x35, 0x06, 0x19, 0x00, 0x17, 0x09, 0x01, 0x04}));
    EXPECT_TRUE(has({0x19, 0x11, 0x0E, 0x09, 0x01, 0x06}));
    EXPECT_TRUE(has({0x19, 0x01, 0x00, 0x09, 0x00, 0x1B, 0x35, 0x06, 0x19, 0x00, 0x17, 0x09, 0x01, 0x04}));
    // Attribute 0x0311 with the value 0x0001, the number passed to AVRC_AddRecord.
    EXPECT_TRUE(has({0x09, 0x03, 0x11, 0x09, 0x00, 0x01}));
    // The provider name is stored with its terminating zero.
    EXPECT_TRUE(has({'M', 'a', 'k', 'e', 'r', 0}));
  }
  // 250 words of 8 bytes are the 2000 bytes named in the parameters, aligned for the database
  // placed there.
  std::vector<UINT64> mem(250);
  tAVRC_SDP_DB_PARAMS db = {2000, reinterpret_cast<tSDP_DISCOVERY_DB*>(mem.data()), 0, nullptr};
  auto done = [](UINT16) {};
  EXPECT_EQ(AVRC_FindService(0x1108, kPeer, &db, done), AVRC_BAD_PARAM);
  EXPECT_EQ(AVRC_FindService(UUID_SERVCLASS_AV_REMOTE_CONTROL, kPeer, &db, nullptr), AVRC_BAD_PARAM);
  // One search at a time: a second one while the first runs is refused.
  sdp_init();  // SDP's client on L2CAP
  // The second search gets a database of its own, so its refusal comes from the search already
  // running and not from shared memory.
  std::vector<UINT64> mem2(250);
  tAVRC_SDP_DB_PARAMS db2 = {2000, reinterpret_cast<tSDP_DISCOVERY_DB*>(mem2.data()), 0, nullptr};
  ASSERT_EQ(AVRC_FindService(UUID_SERVCLASS_AV_REMOTE_CONTROL, kPeer, &db, done), AVRC_SUCCESS);
  EXPECT_EQ(AVRC_FindService(UUID_SERVCLASS_AV_REM_CTRL_TARGET, kPeer, &db2, done), AVRC_NO_RESOURCES);
}

TEST_F(AvrcTest, BrowsingMessagesReachTheUserWhateverTheControlBits) {
  const UINT8 h = Open(AVRC_CT_TARGET);  // takes no responses
  ASSERT_EQ(AVRC_OpenBrowse(h, AVRC_CONN_INT), AVRC_SUCCESS);
  intr_ = AcceptOurConnReq(AVCT_BR_PSM, kPeerBr);
  // The peer announces an MTU of 400 for browsing, which sets the limit tested at the end.
  PeerBrowseConfigReq(400);
  PeerConfigRsp(intr_);
  EXPECT_EQ(Ctls(), (std::vector<Ctl>{{h, AVRC_BROWSE_OPEN_IND_EVT, 0}}));
  PeerSendsBrowse({0x42, 0x11, 0x0E, 0x71, 0x00, 0x01, 0x04});
  // Browsing frames have no AV/C type, so the type field holds the AVCTP response bits. The
  // message arrives although a target takes no responses on the control channel.
  EXPECT_EQ(Gots(), (std::vector<Got>{{h, 4, AVRC_OP_BROWSE, AVCT_RSP, 0, 0, 0, {0x71, 0x00, 0x01, 0x04}}}));
  // Longer than the peer's MTU - 3: refused.
  BT_HDR* p = MetaPkt(0x71, Bytes(394, 0));
  // MetaPkt marks its packets as vendor messages, and this change makes it a browsing one. With
  // its 4 header bytes it is 398 long, one more than 400 - 3 allows.
  p->event = AVRC_OP_BROWSE;
  EXPECT_EQ(AVRC_MsgReq(h, 1, AVRC_CMD_STATUS, p), AVRC_MSG_TOO_BIG);
}

}  // namespace
