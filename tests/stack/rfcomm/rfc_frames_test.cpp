// RFCOMM frames and multiplexer commands as plain calls: the frame check, every builder's bytes, the
// checks of received frames and the decoding of multiplexer commands. Sent frames are held on the
// multiplexer's command queue (L2CAP congested) and read from there.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "gki/gki.h"
#include "stack/rfcomm/rfc_int.h"
#include "tests/support/bytes.h"
#include "tests/support/scratch_file.h"

namespace {

using testsupport::Bytes;
using testsupport::Hex;

// Checks the RFCOMM frame code in both directions without a link. Two multiplexers with opposite
// roles, initiator_ and acceptor_, are marked congested, so whatever a builder sends waits on
// cmd_q until Sent() copies it out and frees it. For reception, Buf() wraps raw bytes in a GKI
// buffer and the parsers return an event or a result, leaving the decoded fields in the global
// rfc_cb.rx_frame. Some response builders read that same rx_frame, so the order of parsing and
// sending matters. Trace text goes to a scratch file that Trace() reads back.
class RfcFrames : public ::testing::Test {
 protected:
  void SetUp() override {
    GKI_init();
    GKI_unlock();
    // rfc_cb is global, so fields decoded by an earlier test would otherwise still be in rx_frame.
    rfc_cb = {};
    rfc_cb.trace_level = BT_TRACE_LEVEL_DEBUG;
    trace_ = testsupport::ScratchFile();
    SetTraceFile(trace_);
    initiator_ = MakeMcb(TRUE);
    acceptor_ = MakeMcb(FALSE);
  }
  void TearDown() override {
    // A test may end with frames still queued, for example after a failed assertion. They are
    // freed here so that the pool count below reports only real leaks.
    for (tRFC_MCB* m : {&initiator_, &acceptor_})
      while (void* p = GKI_dequeue(&m->cmd_q)) GKI_freebuf(p);
    // The trace is detached before its file is closed, so that nothing is written to a closed
    // stream.
    SetTraceFile(nullptr);
    std::fclose(trace_);
    // The count has to be read before GKI_shutdown, while the pools still exist.
    EXPECT_EQ(GKI_poolinuse(RFCOMM_CMD_POOL_ID), 0);
    GKI_shutdown();
  }

  // The block is returned by value, which works because its queue is still empty at that point.
  static tRFC_MCB MakeMcb(BOOLEAN initiator) {
    tRFC_MCB m{};
    GKI_init_queue(&m.cmd_q);
    m.is_initiator = initiator;
    m.l2cap_congested = TRUE;  // keeps sent frames on the queue
    m.peer_l2cap_mtu = RFCOMM_DEFAULT_MTU;
    m.state = RFC_MX_STATE_CONNECTED;
    return m;
  }

  // Frames sent so far on `m`, oldest first.
  static std::vector<Bytes> Sent(tRFC_MCB& m) {
    std::vector<Bytes> out;
    while (auto* p = static_cast<BT_HDR*>(GKI_dequeue(&m.cmd_q))) {
      // The frame starts offset bytes after the buffer header, not directly behind it. The bytes
      // are copied before the buffer is freed.
      const UINT8* d = reinterpret_cast<UINT8*>(p + 1) + p->offset;
      out.emplace_back(d, d + p->len);
      GKI_freebuf(p);
    }
    return out;
  }
  // Empties the queue and expects exactly one frame. With none it returns an empty frame, so the
  // caller's comparison fails normally instead of indexing an empty vector.
  static Bytes OnlySent(tRFC_MCB& m) {
    std::vector<Bytes> s = Sent(m);
    EXPECT_EQ(s.size(), 1u);
    return s.empty() ? Bytes{} : s[0];
  }

  // Builds a received buffer with offset bytes of headroom before the data and four spare octets
  // behind it, which leaves room to append a frame check. Five data octets at the default offset
  // take the header plus 13 + 5 + 4 octets.
  static BT_HDR* Buf(const Bytes& bytes, UINT16 offset = 13) {
    auto* p = static_cast<BT_HDR*>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + offset + bytes.size() + 4)));
    // Only the header is zeroed, which also sets layer_specific to 0; a test that wants a credit
    // sets it afterwards.
    std::memset(p, 0, BT_HDR_SIZE);
    p->offset = offset;
    p->len = static_cast<UINT16>(bytes.size());
    // The guard avoids memcpy with the possibly null data() of an empty vector.
    if (!bytes.empty()) std::memcpy(reinterpret_cast<UINT8*>(p + 1) + offset, bytes.data(), bytes.size());
    return p;
  }
  // Reads offset and len as they stand now, so after a parse it shows what the parser left as
  // payload.
  static Bytes Payload(const BT_HDR* p) {
    const UINT8* d = reinterpret_cast<const UINT8*>(p + 1) + p->offset;
    return Bytes(d, d + p->len);
  }

  // A frame with its FCS: over address and control for UIH, over the first three octets otherwise.
  static Bytes WithFcs(Bytes frame) {
    // The P/F bit is masked out first, so a UIH with a credit (control 0xFF) is still recognised
    // as 0xEF.
    const bool uih = (frame[1] & ~RFCOMM_PF) == RFCOMM_UIH;
    frame.push_back(rfc_fcs_calc(uih ? 2 : 3, frame.data()));
    return frame;
  }

  // Parses `bytes` on `m`: the event, and what the buffer covers afterwards.
  static UINT8 Parse(tRFC_MCB& m, const Bytes& bytes, Bytes* info = nullptr) {
    BT_HDR* p = Buf(bytes);
    const UINT8 event = rfc_parse_frame(&m, p);
    // The payload has to be copied before the buffer is freed. The other results stay in
    // rfc_cb.rx_frame for the caller to check.
    if (info != nullptr) *info = Payload(p);
    GKI_freebuf(p);
    return event;
  }

  // Takes the bare command, starting at its type octet, without the address, control and check
  // octets of the UIH frame around it.
  tRFC_MX_PARSE ParseMx(const Bytes& command) {
    BT_HDR* p = Buf(command);
    const tRFC_MX_PARSE result = rfc_parse_mx_command(p);
    GKI_freebuf(p);
    return result;
  }

  std::string Trace() {
    // A C stream that was just written needs a flush or a reposition before it can be read.
    std::fflush(trace_);
    std::rewind(trace_);
    std::string out;
    char line[512];
    while (std::fgets(line, sizeof(line), trace_) != nullptr) out += line;
    // Goes back to the end so that later trace lines are appended. Callers rely on this: they note
    // the length of the text before a call and treat what lies beyond it as new.
    std::fseek(trace_, 0, SEEK_END);
    return out;
  }

  FILE* trace_ = nullptr;
  tRFC_MCB initiator_{};
  tRFC_MCB acceptor_{};
};

TEST_F(RfcFrames, FcsOfKnownFrames) {
  struct Row {
    Bytes frame;  // header and FCS
    // UIH frames are checked over two octets, address and control; the other frames also cover the
    // length octet.
    UINT16 covered;
  };
  const Row rows[] = {
      {{0x03, 0x3F, 0x01, 0x1C}, 3},  // SABME on DLCI 0
      {{0x03, 0x73, 0x01, 0xD7}, 3},  // UA on DLCI 0
      {{0x03, 0xEF, 0x70}, 2},        // UIH from the initiator on DLCI 0
      {{0x01, 0xEF, 0xAA}, 2},        // UIH from the acceptor on DLCI 0
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(Hex(row.frame));
    const UINT8 fcs = row.frame.back();
    EXPECT_EQ(rfc_fcs_calc(row.covered, row.frame.data()), fcs);
    EXPECT_TRUE(rfc_fcs_check(row.covered, row.frame.data(), fcs));
    // One flipped bit in the check octet must be enough for a rejection.
    EXPECT_FALSE(rfc_fcs_check(row.covered, row.frame.data(), static_cast<UINT8>(fcs ^ 0x01)));
  }
}

TEST_F(RfcFrames, ControlFramesFollowTheRole) {
  struct Row {
    const char* what;
    // Lambdas without captures convert to this plain function pointer, which lets one table hold
    // calls with different arguments.
    void (*send)(tRFC_MCB*);
    Bytes from_initiator;  // address, control, length; the FCS follows
    Bytes from_acceptor;
  };
  // The address is the DLCI shifted left by two, plus 0x02 for the C/R bit and 0x01 for EA. An
  // initiator sets C/R in commands and clears it in responses, and an acceptor does the opposite.
  // DLCI 2 therefore gives 0x0B for the initiator's DISC and 0x09 for its DM. P/F is bit 0x10 of
  // the control octet, the only difference between 0x1F and 0x0F.
  const Row rows[] = {
      {"SABME 0", [](tRFC_MCB* m) { rfc_send_sabme(m, 0); }, {0x03, 0x3F, 0x01}, {0x01, 0x3F, 0x01}},
      {"UA 0", [](tRFC_MCB* m) { rfc_send_ua(m, 0); }, {0x01, 0x73, 0x01}, {0x03, 0x73, 0x01}},
      {"DM 2 P/F", [](tRFC_MCB* m) { rfc_send_dm(m, 2, TRUE); }, {0x09, 0x1F, 0x01}, {0x0B, 0x1F, 0x01}},
      {"DM 2", [](tRFC_MCB* m) { rfc_send_dm(m, 2, FALSE); }, {0x09, 0x0F, 0x01}, {0x0B, 0x0F, 0x01}},
      {"DISC 2", [](tRFC_MCB* m) { rfc_send_disc(m, 2); }, {0x0B, 0x53, 0x01}, {0x09, 0x53, 0x01}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    row.send(&initiator_);
    row.send(&acceptor_);
    EXPECT_EQ(Hex(OnlySent(initiator_)), Hex(WithFcs(row.from_initiator)));
    EXPECT_EQ(Hex(OnlySent(acceptor_)), Hex(WithFcs(row.from_acceptor)));
  }
}

TEST_F(RfcFrames, MultiplexerCommandBytes) {
  // The three signals give the octet 0x8D, and flow control adds bit 0x02 to make 0x8F. The break
  // length of 3 goes in the upper four bits above two set bits, so its octet is 0x33.
  tPORT_CTRL ctrl{};
  ctrl.modem_signal = MODEM_SIGNAL_DTRDSR | MODEM_SIGNAL_RTSCTS | MODEM_SIGNAL_DCD;
  tPORT_CTRL brk = ctrl;
  brk.fc = TRUE;
  brk.break_signal = 3;
  // Size 3, stop bit 4, parity 8 and parity type 2 shifted to 0x20 add up to the single octet 0x2F
  // in the RPN response.
  tPORT_STATE state{};
  state.baud_rate = 3;
  state.byte_size = 3;
  state.stop_bits = 1;
  state.parity = 1;
  state.parity_type = 2;
  state.fc_type = 0x0C;
  state.xon_char = 0x11;
  state.xoff_char = 0x13;

  rfc_cb.rx_frame.u.pn.priority = 7;  // a response repeats the command's priority
  rfc_send_pn(&initiator_, 2, TRUE, RFCOMM_DEFAULT_MTU, RFCOMM_PN_CONV_LAYER_CBFC_I, 4);
  rfc_send_pn(&acceptor_, 2, FALSE, RFCOMM_DEFAULT_MTU, RFCOMM_PN_CONV_LAYER_CBFC_R, 4);
  rfc_send_msc(&initiator_, 2, TRUE, &ctrl);
  rfc_send_msc(&acceptor_, 3, FALSE, &brk);
  // The status 0x02 is sent as 0x03, with the low bit set.
  rfc_send_rls(&initiator_, 2, TRUE, 0x02);
  rfc_send_rpn(&initiator_, 2, TRUE, nullptr, 0);
  rfc_send_rpn(&acceptor_, 2, FALSE, &state, 0x3F7F);
  rfc_send_fcon(&initiator_, FALSE);
  rfc_send_fcoff(&acceptor_, TRUE);
  // rfc_send_nsc takes the rejected type from rx_frame, so it is filled in by hand here. The two
  // ones become the low bits of the octet 0xC3.
  rfc_cb.rx_frame.u.nsc = {1, 1, RFCOMM_MX_CLD};
  rfc_send_nsc(&initiator_);
  // A credit frame is an empty UIH with P/F set: DLCI 4 gives address 0x13, the length octet 0x01
  // means no data, and the credit 9 follows without being counted.
  rfc_send_credit(&initiator_, 4, 9);

  // The commands sent on DLCI 0 all end in 0x70, because the check covers only address and
  // control, which are the same in each. In the PN frame, the outer length 0x15 means ten octets:
  // type, length and eight values. The N1 value 1685 goes low octet first, as 95 06.
  const std::vector<Bytes> from_initiator = {
      {0x03, 0xEF, 0x15, 0x83, 0x11, 0x02, 0xF0, 0x00, 0x00, 0x95, 0x06, 0x00, 0x04, 0x70},
      {0x03, 0xEF, 0x09, 0xE3, 0x05, 0x0B, 0x8D, 0x70},
      {0x03, 0xEF, 0x09, 0x53, 0x05, 0x0B, 0x03, 0x70},
      {0x03, 0xEF, 0x07, 0x93, 0x03, 0x0B, 0x70},
      {0x03, 0xEF, 0x05, 0xA1, 0x01, 0x70},
      {0x03, 0xEF, 0x07, 0x11, 0x03, 0xC3, 0x70},
      {0x13, 0xFF, 0x01, 0x09, rfc_fcs_calc(2, Bytes{0x13, 0xFF}.data())},
  };
  // For the same reason the acceptor's frames on DLCI 0 end in 0xAA. Its PN response carries the
  // priority 7 taken from rx_frame, while the initiator's command carries 0.
  const std::vector<Bytes> from_acceptor = {
      {0x01, 0xEF, 0x15, 0x81, 0x11, 0x02, 0xE0, 0x07, 0x00, 0x95, 0x06, 0x00, 0x04, 0xAA},
      {0x01, 0xEF, 0x0B, 0xE1, 0x07, 0x0F, 0x8F, 0x33, 0xAA},
      {0x01, 0xEF, 0x15, 0x91, 0x11, 0x0B, 0x03, 0x2F, 0x0C, 0x11, 0x13, 0x7F, 0x3F, 0xAA},
      {0x01, 0xEF, 0x05, 0x63, 0x01, 0xAA},
  };
  std::vector<Bytes> got = Sent(initiator_);
  // The sizes are asserted first because the loop below indexes both lists with the same i.
  ASSERT_EQ(got.size(), from_initiator.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(Hex(got[i]), Hex(from_initiator[i])) << i;
  got = Sent(acceptor_);
  ASSERT_EQ(got.size(), from_acceptor.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(Hex(got[i]), Hex(from_acceptor[i])) << i;
}

TEST_F(RfcFrames, UihHeaderLengthAndCredit) {
  struct Row {
    UINT16 len;
    UINT8 credit;
    Bytes header;
  };
  // Up to 127 the length fits one octet as length * 2 + 1. From 128 on there are two: the low
  // seven bits shifted left with EA clear, then the rest. 200 leaves 72 and 1, so 0x90 0x01; 1685
  // leaves 21 and 13, so 0x2A 0x0D. The credit octet follows the length and is not counted in it.
  const Row rows[] = {
      {5, 0, {0x0B, 0xEF, 0x0B}},
      {127, 0, {0x0B, 0xEF, 0xFF}},
      {128, 0, {0x0B, 0xEF, 0x00, 0x01}},
      {200, 0, {0x0B, 0xEF, 0x90, 0x01}},
      {200, 3, {0x0B, 0xFF, 0x90, 0x01, 0x03}},
      {1685, 7, {0x0B, 0xFF, 0x2A, 0x0D, 0x07}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.len);
    BT_HDR* p = Buf(Bytes(row.len, 0x5A), 20);
    // rfc_frame_uih takes the number of credits to send along from layer_specific; with 0, P/F
    // stays clear and no credit octet is added.
    p->layer_specific = row.credit;
    ASSERT_TRUE(rfc_frame_uih(&initiator_, 2, p));
    const Bytes frame = Payload(p);
    // The extra octet is the frame check at the end.
    ASSERT_EQ(frame.size(), row.header.size() + row.len + 1);
    EXPECT_EQ(Hex(Bytes(frame.begin(), frame.begin() + row.header.size())), Hex(row.header));
    EXPECT_EQ(frame.back(), rfc_fcs_calc(2, frame.data()));
    // What we build, the peer's parser takes back (credit flow when a credit rides along).
    acceptor_.flow = row.credit != 0 ? RFC_FLOW_CREDIT : RFC_FLOW_MSC;
    Bytes info;
    EXPECT_EQ(Parse(acceptor_, frame, &info), RFC_EVENT_UIH);
    // The parser has to strip the header, the credit octet and the check, leaving exactly the
    // original data.
    EXPECT_EQ(info, Bytes(row.len, 0x5A));
    EXPECT_EQ(rfc_cb.rx_frame.credit, row.credit);
    GKI_freebuf(p);
  }
  // No headroom for the header: the buffer is left as it was.
  BT_HDR* p = Buf(Bytes(10, 1), 2);
  // Ten octets of data need a three-octet header, but only two octets lie in front of them.
  EXPECT_FALSE(rfc_frame_uih(&initiator_, 2, p));
  EXPECT_EQ(p->offset, 2);
  GKI_freebuf(p);
}

TEST_F(RfcFrames, ReceivedFrameChecks) {
  // Takes its frame by value and flips one bit of the last octet, so the rest of the frame stays
  // valid.
  auto bad_fcs = [](Bytes f) {
    f.back() ^= 0x40;
    return f;
  };
  struct Row {
    const char* what;
    Bytes frame;  // as the initiator's peer (we are the acceptor) sends it
    UINT8 event;
    const char* trace;  // expected trace text, or null
  };
  // The frames reach the acceptor, so commands on DLCI 2 start with 0x0B and responses with 0x09.
  // DLCI 1 (0x07) and DLCI 62 (0xFB) lie just outside the accepted data range. A UIH with the
  // wrong C/R bit is traced but still delivered. In the last row 0x09 announces four octets while
  // only one stands before the check, hence "1 4" in the trace.
  const Row rows[] = {
      {"SABME", WithFcs({0x0B, 0x3F, 0x01}), RFC_EVENT_SABME, nullptr},
      {"SABME bad FCS", bad_fcs(WithFcs({0x0B, 0x3F, 0x01})), RFC_EVENT_BAD_FRAME, "Bad SABME"},
      {"SABME without P/F", WithFcs({0x0B, 0x2F, 0x01}), RFC_EVENT_BAD_FRAME, "Bad SABME"},
      {"SABME as a response", WithFcs({0x09, 0x3F, 0x01}), RFC_EVENT_BAD_FRAME, "Bad SABME"},
      {"SABME DLCI 1", WithFcs({0x07, 0x3F, 0x01}), RFC_EVENT_BAD_FRAME, "Bad SABME"},
      {"UA", WithFcs({0x09, 0x73, 0x01}), RFC_EVENT_UA, nullptr},
      {"UA as a command", WithFcs({0x0B, 0x73, 0x01}), RFC_EVENT_BAD_FRAME, "Bad UA"},
      {"DM with P/F", WithFcs({0x09, 0x1F, 0x01}), RFC_EVENT_DM, nullptr},
      {"DM without P/F", WithFcs({0x09, 0x0F, 0x01}), RFC_EVENT_DM, nullptr},
      {"DM bad FCS", bad_fcs(WithFcs({0x09, 0x0F, 0x01})), RFC_EVENT_BAD_FRAME, "Bad DM"},
      {"DISC", WithFcs({0x0B, 0x53, 0x01}), RFC_EVENT_DISC, nullptr},
      {"DISC with data", WithFcs({0x0B, 0x53, 0x03, 0x00}), RFC_EVENT_BAD_FRAME, "Bad DISC"},
      {"DISC DLCI 62", WithFcs({0xFB, 0x53, 0x01}), RFC_EVENT_BAD_FRAME, "Bad DISC"},
      {"UIH", {0x0B, 0xEF, 0x03, 0x41, rfc_fcs_calc(2, Bytes{0x0B, 0xEF}.data())}, RFC_EVENT_UIH, nullptr},
      {"UIH bad FCS", {0x0B, 0xEF, 0x03, 0x41, 0x00}, RFC_EVENT_BAD_FRAME, "Bad UIH - FCS"},
      {"UIH DLCI 1", {0x07, 0xEF, 0x01, rfc_fcs_calc(2, Bytes{0x07, 0xEF}.data())}, RFC_EVENT_BAD_FRAME,
       "Bad UIH - invalid DLCI"},
      {"UIH DLCI 62", {0xFB, 0xEF, 0x01, rfc_fcs_calc(2, Bytes{0xFB, 0xEF}.data())}, RFC_EVENT_BAD_FRAME,
       "Bad UIH - invalid DLCI"},
      {"UIH as a response", {0x09, 0xEF, 0x01, rfc_fcs_calc(2, Bytes{0x09, 0xEF}.data())}, RFC_EVENT_UIH,
       "Bad UIH - response"},
      {"address without EA", WithFcs({0x0A, 0x3F, 0x01}), RFC_EVENT_BAD_FRAME, "Bad Address(EA must be 1)"},
      {"unknown control", WithFcs({0x0B, 0x13, 0x01}), RFC_EVENT_BAD_FRAME, nullptr},
      {"two octets", {0x0B, 0x3F}, RFC_EVENT_BAD_FRAME, "Bad Length1: 2"},
      {"no FCS", {0x0B, 0x3F, 0x01}, RFC_EVENT_BAD_FRAME, "Bad Length1: 3"},
      {"second length octet missing", {0x0B, 0xEF, 0x00}, RFC_EVENT_BAD_FRAME, "Bad Length1: 3"},
      {"length beyond the frame", {0x0B, 0xEF, 0x09, 0x00, 0x00}, RFC_EVENT_BAD_FRAME, "Bad Length2 1 4"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string before = Trace();
    EXPECT_EQ(Parse(acceptor_, row.frame), row.event);
    const std::string added = Trace().substr(before.size());
    if (row.trace != nullptr) {
      EXPECT_NE(added.find(row.trace), std::string::npos) << added;
    } else {
      // A null trace is a check too: the parser must stay silent, even for the unknown control
      // octet that it rejects.
      EXPECT_EQ(added, "");
    }
  }
}

TEST_F(RfcFrames, CreditOctetOnlyInCreditFlow) {
  // A UIH with P/F set and one octet after the length: a credit on a data DLCI in credit flow, else
  // data (DLCI 0 carries no credits in either flow).
  struct Row {
    const char* name;
    UINT8 address;
    UINT8 flow;
    UINT8 credit;
    Bytes info;
  } rows[] = {
      {"data DLCI, credit flow", 0x0B, RFC_FLOW_CREDIT, 5, {}},
      {"DLCI 0, credit flow", 0x03, RFC_FLOW_CREDIT, 0, {0x05}},
      {"data DLCI, MSC flow", 0x0B, RFC_FLOW_MSC, 0, {0x05}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    acceptor_.flow = row.flow;
    // With no data the length octet is 0x01, so the 0x05 behind it has to be a credit. With one
    // octet it is 0x03, and the same 0x05 is data.
    const UINT8 length = static_cast<UINT8>((row.info.size() << 1) | 1);
    Bytes info;
    EXPECT_EQ(Parse(acceptor_, WithFcs({row.address, 0xFF, length, 0x05}), &info), RFC_EVENT_UIH);
    EXPECT_EQ(rfc_cb.rx_frame.credit, row.credit);
    EXPECT_EQ(info, row.info);
  }
  // The credit octet is missing: a short frame, not a length underflow.
  acceptor_.flow = RFC_FLOW_CREDIT;
  // Only the check octet is left after the length, so there is nothing to take as a credit.
  EXPECT_EQ(Parse(acceptor_, WithFcs({0x0B, 0xFF, 0x01})), RFC_EVENT_BAD_FRAME);
}

TEST_F(RfcFrames, MultiplexerCommandsDecoded) {
  // PN command from the peer: DLCI 2, credit flow, N1 1685, k 4.
  ASSERT_EQ(ParseMx({0x83, 0x11, 0x02, 0xF0, 0x05, 0x00, 0x95, 0x06, 0x00, 0x04}), RFC_MX_PARSE_OK);
  // A reference, not a copy: the next ParseMx overwrites these fields, so each group of checks has
  // to come before the following command.
  const MX_FRAME& f = rfc_cb.rx_frame;
  EXPECT_EQ(f.type, RFCOMM_MX_PN);
  EXPECT_EQ(f.cr, 1);
  EXPECT_EQ(f.dlci, 2);
  EXPECT_EQ(f.u.pn.conv_layer, 0xF0);
  EXPECT_EQ(f.u.pn.priority, 5);
  // The octets 95 06 are read low octet first.
  EXPECT_EQ(f.u.pn.mtu, 1685);
  EXPECT_EQ(f.u.pn.k, 4);

  // The type octet 0xE1 has the C/R bit clear, so cr is 0. In the last octet 0x53, bit 0x02 marks
  // the break and the upper four bits give its length, 5.
  ASSERT_EQ(ParseMx({0xE1, 0x07, 0x0F, 0xCF, 0x53}), RFC_MX_PARSE_OK);  // MSC response with break
  EXPECT_EQ(f.type, RFCOMM_MX_MSC);
  EXPECT_EQ(f.cr, 0);
  EXPECT_EQ(f.dlci, 3);
  EXPECT_EQ(f.u.msc.signals, 0xCF);
  EXPECT_EQ(f.u.msc.break_present, 1);
  EXPECT_EQ(f.u.msc.break_duration, 5);

  // 0x3B splits into size 3, stop bit 0, parity 1 and parity type 3. The mask arrives as FF FF but
  // is kept as 0x3F7F, because bit 7 of its first octet and the top two bits of its second are
  // dropped.
  ASSERT_EQ(ParseMx({0x93, 0x11, 0x0B, 0x07, 0x3B, 0xFF, 0x11, 0x13, 0xFF, 0xFF}), RFC_MX_PARSE_OK);
  EXPECT_EQ(f.u.rpn.is_request, FALSE);
  EXPECT_EQ(f.u.rpn.baud_rate, 7);
  EXPECT_EQ(f.u.rpn.byte_size, 3);
  EXPECT_EQ(f.u.rpn.stop_bits, 0);
  EXPECT_EQ(f.u.rpn.parity, 1);
  EXPECT_EQ(f.u.rpn.parity_type, 3);
  EXPECT_EQ(f.u.rpn.fc_type, 0x3F);
  EXPECT_EQ(f.u.rpn.param_mask, 0x3F7F);
  // An RPN holding only the DLCI octet asks for the current settings instead of proposing new
  // ones.
  ASSERT_EQ(ParseMx({0x93, 0x03, 0x0B}), RFC_MX_PARSE_OK);
  EXPECT_EQ(f.u.rpn.is_request, TRUE);

  ASSERT_EQ(ParseMx({0x53, 0x05, 0x0B, 0x03}), RFC_MX_PARSE_OK);
  // The low bit of the received 0x03 is removed, the reverse of what rfc_send_rls does.
  EXPECT_EQ(f.u.rls.line_status, 0x02);

  ASSERT_EQ(ParseMx({0x23, 0x0B, 1, 2, 3, 4, 5}), RFC_MX_PARSE_OK);
  EXPECT_EQ(f.type, RFCOMM_MX_TEST);
  ASSERT_EQ(f.u.test.data_len, 5);
  EXPECT_EQ(Bytes(f.u.test.p_data, f.u.test.p_data + 5), (Bytes{1, 2, 3, 4, 5}));

  ASSERT_EQ(ParseMx({0x63, 0x01}), RFC_MX_PARSE_OK);
  EXPECT_EQ(f.type, RFCOMM_MX_FCOFF);
  ASSERT_EQ(ParseMx({0x13, 0x03, 0x43}), RFC_MX_PARSE_OK);  // NSC as a command: recorded
  EXPECT_EQ(f.u.nsc.type, RFCOMM_MX_PSC);
}

TEST_F(RfcFrames, MalformedAndUnknownCommands) {
  struct Row {
    const char* what;
    Bytes command;
    tRFC_MX_PARSE result;
    UINT8 nsc_octet;  // type octet the NSC names
    const char* trace;
  };
  // A command whose type and length can be read but whose content is bad or unsupported is
  // answered with an NSC that names its type octet. A response is dropped instead, as with type
  // 0x81 against 0x83. Commands with a broken type or length are dropped as well: 0x13 announces
  // nine values where one follows. The 0 in dropped rows is never compared.
  const Row rows[] = {
      {"PN N1 22", {0x83, 0x11, 0x02, 0xF0, 0, 0, 22, 0, 0, 4}, RFC_MX_PARSE_NSC, 0x83, "Bad PN frame"},
      {"PN N1 32768", {0x83, 0x11, 0x02, 0xF0, 0, 0, 0x00, 0x80, 0, 4}, RFC_MX_PARSE_NSC, 0x83, "Bad PN frame"},
      {"PN DLCI 1", {0x83, 0x11, 0x01, 0xF0, 0, 0, 0x95, 0x06, 0, 4}, RFC_MX_PARSE_NSC, 0x83, "Bad PN frame"},
      {"PN seven values", {0x83, 0x0F, 0x02, 0xF0, 0, 0, 0x95, 0x06, 0}, RFC_MX_PARSE_NSC, 0x83, "Bad PN frame"},
      {"PN response N1 22", {0x81, 0x11, 0x02, 0xF0, 0, 0, 22, 0, 0, 4}, RFC_MX_PARSE_DROP, 0, "Bad PN frame"},
      {"PSC", {0x43, 0x01}, RFC_MX_PARSE_NSC, 0x43, nullptr},
      {"CLD", {0xC3, 0x01}, RFC_MX_PARSE_NSC, 0xC3, nullptr},
      {"SNC", {0xD3, 0x01}, RFC_MX_PARSE_NSC, 0xD3, nullptr},
      {"PSC response", {0x41, 0x01}, RFC_MX_PARSE_DROP, 0, nullptr},
      {"MSC DLCI octet without bit 1", {0xE3, 0x05, 0x09, 0x8D}, RFC_MX_PARSE_NSC, 0xE3, "Bad MSC frame"},
      {"MSC one value", {0xE3, 0x03, 0x0B}, RFC_MX_PARSE_NSC, 0xE3, "Bad MSC frame"},
      {"RLS three values", {0x53, 0x07, 0x0B, 0x03, 0x00}, RFC_MX_PARSE_NSC, 0x53, "Bad RPN frame"},
      {"RPN two values", {0x93, 0x05, 0x0B, 0x03}, RFC_MX_PARSE_NSC, 0x93, "Bad RPN frame"},
      {"TEST empty", {0x23, 0x01}, RFC_MX_PARSE_NSC, 0x23, nullptr},
      {"FCon with a value", {0xA3, 0x03, 0x00}, RFC_MX_PARSE_NSC, 0xA3, nullptr},
      {"NSC response", {0x11, 0x03, 0x43}, RFC_MX_PARSE_DROP, 0, nullptr},
      {"length beyond the frame", {0x83, 0x13, 0x02}, RFC_MX_PARSE_DROP, 0, "Bad MX frame"},
      {"second length octet missing", {0x23, 0x00}, RFC_MX_PARSE_DROP, 0, "Bad MX frame"},
      {"type without EA", {0x82, 0x01}, RFC_MX_PARSE_DROP, 0, "Illegal MX Frame ea:0 len:2"},
      {"empty", {}, RFC_MX_PARSE_DROP, 0, "Illegal MX Frame ea:0 len:0"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string before = Trace();
    EXPECT_EQ(ParseMx(row.command), row.result);
    const std::string added = Trace().substr(before.size());
    // Unlike the received frame checks, a null here leaves the trace unchecked.
    if (row.trace != nullptr) {
      EXPECT_NE(added.find(row.trace), std::string::npos) << added;
    }
    if (row.result == RFC_MX_PARSE_NSC) {
      // This must follow the parse directly, since the NSC is built from the type that the parser
      // left in rx_frame.
      rfc_send_nsc(&initiator_);
      const Bytes nsc = OnlySent(initiator_);
      // Address, control, length, NSC type, NSC length, rejected type and check. Index 5 is
      // therefore the octet being refused.
      ASSERT_EQ(nsc.size(), 7u);
      EXPECT_EQ(nsc[3], 0x11);
      EXPECT_EQ(nsc[5], row.nsc_octet);
    }
  }
}

TEST_F(RfcFrames, TestEchoedWithItsData) {
  // Short data in a received buffer without headroom: copied into a fresh buffer.
  BT_HDR* p = Buf({0x23, 0x0B, 1, 2, 3, 4, 5}, 4);
  ASSERT_EQ(rfc_parse_mx_command(p), RFC_MX_PARSE_OK);
  // p stays allocated across the parse and this call, because the data to echo comes from it.
  rfc_send_test(&initiator_, FALSE, p);
  // The type changes from 0x23 to 0x21, the same command as a response. The outer length 0x0F
  // counts seven octets: type, length and five data octets.
  EXPECT_EQ(Hex(OnlySent(initiator_)), Hex({0x03, 0xEF, 0x0F, 0x21, 0x0B, 1, 2, 3, 4, 5, 0x70}));

  // Above 127 octets: the two-octet length forms, while it fits the peer's MTU.
  Bytes data(300, 0xA5);
  // 300 leaves 44 in the low seven bits, shifted to 0x58, and 2 in the second octet.
  Bytes cmd = {0x23, static_cast<UINT8>((300 & 0x7F) << 1), static_cast<UINT8>(300 >> 7)};
  cmd.insert(cmd.end(), data.begin(), data.end());
  p = Buf(cmd, 24);
  ASSERT_EQ(rfc_parse_mx_command(p), RFC_MX_PARSE_OK);
  rfc_send_test(&initiator_, FALSE, p);
  const Bytes echo = OnlySent(initiator_);
  // Four octets of frame header, three of command header, the data and the check. The outer length
  // is 303, written as 0x5E 0x02.
  ASSERT_EQ(echo.size(), 4u + 3u + 300u + 1u);
  EXPECT_EQ(Hex(Bytes(echo.begin(), echo.begin() + 7)), Hex({0x03, 0xEF, 0x5E, 0x02, 0x21, 0x58, 0x02}));
  EXPECT_EQ(Bytes(echo.begin() + 7, echo.end() - 1), data);

  // Beyond the peer's MTU: not answered.
  initiator_.peer_l2cap_mtu = 200;
  // cmd can be used again because Buf copies it. The echo would take 308 octets against an MTU of
  // 200, so nothing may be queued.
  p = Buf(cmd, 24);
  ASSERT_EQ(rfc_parse_mx_command(p), RFC_MX_PARSE_OK);
  rfc_send_test(&initiator_, FALSE, p);
  EXPECT_TRUE(Sent(initiator_).empty());
}

}  // namespace
