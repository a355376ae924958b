// The port base's send path (ACL and SCO fragmentation, hand-back of the unsent rest) and the H4
// receive state machine.
#include "transport_fixture.h"

#include "os/thread.h"

namespace hcit_test {
namespace {

UINT16 g_acl_size = HCIT_DEFAULT_ACL_PKT_SIZE;
UINT16 AclSize() { return g_acl_size; }

class SendPathTest : public TransportTest {
 protected:
  CapturePort<HCIPort> port_;
};

struct FragCase {
  UINT16 pkt_size;
  UINT16 pdu_len;
  std::vector<size_t> fragments;
};

class AclFragmentTest : public SendPathTest, public ::testing::WithParamInterface<FragCase> {};

// Every fragment fits the controller, the first keeps L2CAP's header, each later one carries
// packet boundary 01 and its own length, and the payload arrives unchanged and in order.
TEST_P(AclFragmentTest, SplitsToPacketSize) {
  const FragCase& c = GetParam();
  g_acl_size = c.pkt_size;
  HCIT_RegisterPktSizes(AclSize, nullptr);
  const UINT16 handle = 0x2042;  // packet boundary 10, broadcast 00
  const Bytes pdu = AclPacket(handle, c.pdu_len);
  port_.Send(MakeBuf(BT_EVT_TO_LM_HCI_ACL, pdu, 8));

  ASSERT_EQ(port_.writes.size(), c.fragments.size());
  Bytes payload;
  for (size_t i = 0; i < port_.writes.size(); ++i) {
    const Bytes& w = port_.writes[i].bytes;
    EXPECT_EQ(port_.writes[i].code, port_.write_codes().acl);
    ASSERT_EQ(w.size(), c.fragments[i]) << "fragment " << i;
    EXPECT_EQ(U16(w, 0), i == 0 ? handle : 0x1042) << "fragment " << i;
    if (i > 0) {
      EXPECT_EQ(U16(w, 2), w.size() - 4) << "fragment " << i;
    }
    payload.insert(payload.end(), w.begin() + 4, w.end());
  }
  EXPECT_EQ(payload, Bytes(pdu.begin() + 4, pdu.end()));
  EXPECT_TRUE(port_.to_stack.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, AclFragmentTest,
    ::testing::Values(FragCase{676, 1500, {676, 676, 160}},
                      FragCase{1025, 1500, {1025, 483}},
                      FragCase{196, 1500, {196, 196, 196, 196, 196, 196, 196, 160}},
                      FragCase{676, 672, {676}},
                      FragCase{676, 673, {676, 5}}));

TEST_F(SendPathTest, LeLinkUsesLePacketSize) {
  port_.Send(MakeBuf(BT_EVT_TO_LM_HCI_ACL | HCIT_CTRL_ID_LE, AclPacket(0x0040, 36)));
  ASSERT_EQ(port_.writes.size(), 2u);
  EXPECT_EQ(port_.writes[0].bytes.size(), 31u);
  EXPECT_EQ(port_.writes[1].bytes.size(), 13u);
  EXPECT_EQ(U16(port_.writes[1].bytes, 0), 0x1040);
  EXPECT_EQ(U16(port_.writes[1].bytes, 2), 9);
}

// The layer-specific word counts the fragments the controller has room for; the rest goes back
// to the BTU task, already headed as a continuing fragment.
TEST_F(SendPathTest, LayerSpecificHandsRestBack) {
  BT_HDR* p_buf = MakeBuf(BT_EVT_TO_LM_HCI_ACL, AclPacket(0x2001, 1500), 8);
  p_buf->layer_specific = 1;
  port_.Send(p_buf);

  ASSERT_EQ(port_.writes.size(), 1u);
  EXPECT_EQ(port_.writes[0].bytes.size(), 676u);
  ASSERT_EQ(port_.to_stack.size(), 1u);
  const Packet& rest = port_.to_stack[0];
  EXPECT_EQ(rest.event, HCIT_EVT_L2C_SEG_XMIT);
  EXPECT_EQ(rest.layer_specific, 0);
  ASSERT_EQ(rest.bytes.size(), 1504u - 672u);
  EXPECT_EQ(U16(rest.bytes, 0), 0x1001);
  EXPECT_EQ(U16(rest.bytes, 2), 672);

  // Sent again with room for two, the rest leaves whole.
  BT_HDR* p_again = MakeBuf(BT_EVT_TO_LM_HCI_ACL, rest.bytes);
  p_again->layer_specific = 2;
  port_.Send(p_again);
  ASSERT_EQ(port_.writes.size(), 3u);
  EXPECT_EQ(port_.writes[2].bytes.size(), 160u);
  EXPECT_EQ(U16(port_.writes[2].bytes, 2), 156);
  EXPECT_EQ(port_.to_stack.size(), 1u);
}

TEST_F(SendPathTest, ScoSplitsToTransferSize) {
  port_.set_sco_frag_size(48);
  Bytes sco = {0x06, 0x00, 120};
  for (int i = 0; i < 120; ++i) sco.push_back(static_cast<UINT8>(i));
  port_.Send(MakeBuf(BT_EVT_TO_LM_HCI_SCO, sco, 8));
  ASSERT_EQ(port_.writes.size(), 3u);
  const size_t sizes[] = {51, 51, 27};
  for (size_t i = 0; i < 3; ++i) {
    const Bytes& w = port_.writes[i].bytes;
    EXPECT_EQ(port_.writes[i].code, port_.write_codes().sco);
    ASSERT_EQ(w.size(), sizes[i]);
    EXPECT_EQ(U16(w, 0), 0x0006);
    EXPECT_EQ(w[2], w.size() - 3);
  }
  EXPECT_NE(Trace().find("tx size not multiple of frag size : 120"), std::string::npos);
}

// The SCO header's length is one byte: whatever transfer size the link has (none yet, or one
// above 255), no fragment carries more than 255 bytes.
TEST_F(SendPathTest, ScoFragmentsNeverExceed255Bytes) {
  Bytes sco = {0x06, 0x00, 0x2C};  // 300 bytes: the length byte cannot say it
  for (int i = 0; i < 300; ++i) sco.push_back(static_cast<UINT8>(i));
  struct Case {
    UINT16 transfer_size;
    std::vector<size_t> payloads;
  } cases[] = {
      {0, {255, 45}}, {256, {255, 45}}, {390, {255, 45}}, {0xFFFF, {255, 45}}, {255, {255, 45}}, {240, {240, 60}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.transfer_size);
    port_.writes.clear();
    port_.set_sco_frag_size(c.transfer_size);
    port_.Send(MakeBuf(BT_EVT_TO_LM_HCI_SCO, sco, 8));
    ASSERT_EQ(port_.writes.size(), c.payloads.size());
    size_t at = 3;
    for (size_t i = 0; i < c.payloads.size(); ++i) {
      const Bytes& w = port_.writes[i].bytes;
      ASSERT_EQ(w.size(), 3 + c.payloads[i]);
      EXPECT_EQ(U16(w, 0), 0x0006);
      EXPECT_EQ(w[2], c.payloads[i]);
      EXPECT_EQ(Bytes(w.begin() + 3, w.end()), Bytes(sco.begin() + at, sco.begin() + at + c.payloads[i]));
      at += c.payloads[i];
    }
  }
  EXPECT_EQ(GKI_poolinuse(0) + GKI_poolinuse(1) + GKI_poolinuse(2) + GKI_poolinuse(3), 0);
}

TEST_F(SendPathTest, CommandsLeaveWholeAndUnusableSizesDrop) {
  port_.Send(MakeBuf(BT_EVT_TO_LM_HCI_CMD | HCIT_CTRL_ID_LE, Bytes(40, 0x11)));
  ASSERT_EQ(port_.writes.size(), 1u);
  EXPECT_EQ(port_.writes[0].bytes.size(), 40u);
  EXPECT_EQ(port_.writes[0].code, port_.write_codes().cmd);

  // A packet size that leaves no room for payload would never finish.
  g_acl_size = 4;
  HCIT_RegisterPktSizes(AclSize, nullptr);
  port_.Send(MakeBuf(BT_EVT_TO_LM_HCI_ACL, AclPacket(1, 10)));
  EXPECT_EQ(port_.writes.size(), 1u);
  EXPECT_EQ(GKI_poolinuse(0) + GKI_poolinuse(1) + GKI_poolinuse(2) + GKI_poolinuse(3), 0);
}

TEST_F(SendPathTest, ClosedPortFreesPacket) {
  class ClosedPort : public HCIPort {
   public:
    bool WriteDevice(UINT32, const UINT8*, UINT16) override {
      ++writes;
      return true;
    }
    int writes = 0;
  } closed;
  closed.Send(MakeBuf(BT_EVT_TO_LM_HCI_ACL, AclPacket(1, 1000)));
  EXPECT_EQ(closed.writes, 0);
  EXPECT_EQ(GKI_poolinuse(3), 0);
}

// Readers and the SCO deliverer run at the highest priority, the ACL and event deliverers just
// above normal.
TEST_F(SendPathTest, IoThreadsRunAtTheirSlotPriority) {
  class SlotPort : public HCIPort {
   public:
    bool IsOpen() const override { return true; }
    void Install() {
      for (int slot = 0; slot < kNumIoThreads; ++slot)
        SetThreadProc(slot, [this, slot] { seen[slot] = os::CurrentThreadPriority(); });
    }
    void Join() { JoinThreads(); }
    os::ThreadPriority seen[kNumIoThreads] = {};
  } port;
  port.Install();
  ASSERT_TRUE(port.StartThreads());
  port.Join();
  using P = os::ThreadPriority;
  const P expected[] = {P::kHighest, P::kAboveNormal, P::kHighest, P::kAboveNormal, P::kHighest, P::kHighest};
  for (int slot = 0; slot < HCIPort::kNumIoThreads; ++slot) EXPECT_EQ(port.seen[slot], expected[slot]) << slot;
}

// ---------------------------------------------------------------------------------------------
// H4 receive state machine

class RxTest : public TransportTest {
 protected:
  void Feed(const Bytes& bytes) {
    for (UINT8 b : bytes) rx_.HCIRxStateMachine(b);
  }
  static UINT16 BuffersInUse() {
    UINT16 n = 0;
    for (UINT8 pool = 0; pool < GKI_NUM_TOTAL_BUF_POOLS; ++pool) n = static_cast<UINT16>(n + GKI_poolinuse(pool));
    return n;
  }
  CapturePort<HCI_RxSM> rx_;
};

TEST_F(RxTest, FramesEventAclAndCommand) {
  Feed({0x04, 0x0E, 0x04, 0x01, 0x03, 0x0C, 0x00});
  Feed({0x02, 0x01, 0x20, 0x03, 0x00, 0xAA, 0xBB, 0xCC});
  Feed({0x01, 0x03, 0x0C, 0x00});
  ASSERT_EQ(rx_.to_stack.size(), 3u);
  EXPECT_EQ(rx_.to_stack[0].event, BT_EVT_TO_BTU_HCI_EVT);
  EXPECT_EQ(rx_.to_stack[0].bytes, (Bytes{0x0E, 0x04, 0x01, 0x03, 0x0C, 0x00}));
  EXPECT_EQ(rx_.to_stack[1].event, BT_EVT_TO_BTU_HCI_ACL);
  EXPECT_EQ(rx_.to_stack[1].bytes, (Bytes{0x01, 0x20, 0x03, 0x00, 0xAA, 0xBB, 0xCC}));
  EXPECT_EQ(rx_.to_stack[2].event, BT_EVT_TO_LM_HCI_CMD);
  EXPECT_EQ(rx_.to_stack[2].bytes, (Bytes{0x03, 0x0C, 0x00}));
  EXPECT_EQ(BuffersInUse(), 0);
}

// SCO packets carry a one-byte length: the event right after one must still be found.
TEST_F(RxTest, ScoUsesOneByteLengthAndStaysInStep) {
  Feed({0x03, 0x06, 0x00, 0x02, 0x55, 0x66});
  Feed({0x04, 0x0E, 0x04, 0x01, 0x03, 0x0C, 0x00});
  ASSERT_EQ(rx_.to_stack.size(), 1u);  // SCO packets are released, not routed
  EXPECT_EQ(rx_.to_stack[0].event, BT_EVT_TO_BTU_HCI_EVT);
  EXPECT_EQ(rx_.rx_state(), HCI_RxSM::RX_TYPE);
  EXPECT_EQ(BuffersInUse(), 0);
}

TEST_F(RxTest, OversizedAclIsSkippedByteForByte) {
  const UINT16 too_long = 2197;
  Bytes stream = {0x02, 0x01, 0x00, static_cast<UINT8>(too_long), static_cast<UINT8>(too_long >> 8)};
  stream.resize(stream.size() + too_long, 0x04);  // payload full of would-be type bytes
  Feed(stream);
  EXPECT_TRUE(rx_.to_stack.empty());
  EXPECT_TRUE(rx_.error_seen());
  EXPECT_NE(rx_.last_error().find("received bad length: 2197  type: 2"), std::string::npos);

  Feed({0x04, 0x0E, 0x04, 0x01, 0x03, 0x0C, 0x00});
  ASSERT_EQ(rx_.to_stack.size(), 1u);
  EXPECT_FALSE(rx_.error_seen());

  // The largest payload a pool-3 buffer holds behind its header still arrives.
  const UINT16 fits = GKI_BUF3_SIZE - BT_HDR_SIZE - HCI_ACL_HDR_LEN;
  Bytes big = {0x02, 0x01, 0x00, static_cast<UINT8>(fits), static_cast<UINT8>(fits >> 8)};
  big.resize(big.size() + fits, 0x5A);
  Feed(big);
  ASSERT_EQ(rx_.to_stack.size(), 2u);
  EXPECT_EQ(rx_.to_stack[1].bytes.size(), fits + 4u);
  EXPECT_EQ(BuffersInUse(), 0);
}

TEST_F(RxTest, UnknownTypesAndDiagnosticsAreDropped) {
  Feed({0x05, 0x06, 0x00});
  Bytes diag = {0x07};
  diag.resize(1 + 63, 0x02);
  Feed(diag);
  Feed({0x04, 0x13, 0x00});
  ASSERT_EQ(rx_.to_stack.size(), 1u);
  EXPECT_EQ(rx_.to_stack[0].bytes, (Bytes{0x13, 0x00}));
  EXPECT_EQ(BuffersInUse(), 0);
}

// L2CAP may keep a fragment for reassembly, or refuse the packet: the stream stays in step.
BT_HDR* g_kept = nullptr;
int g_start_calls = 0;
BT_HDR* KeepStart(BT_HDR* p_buf) {
  ++g_start_calls;
  const UINT8* p = reinterpret_cast<UINT8*>(p_buf + 1) + p_buf->offset;
  if (p[0] == 0x09) {  // handle 9: refused
    GKI_freebuf(p_buf);
    return nullptr;
  }
  g_kept = p_buf;
  return p_buf;
}
BOOLEAN KeepEnd() { return FALSE; }

TEST_F(RxTest, ReassemblyMayKeepOrRefuseAcl) {
  HCIT_RegisterReassembly(KeepStart, KeepEnd);
  g_start_calls = 0;
  Feed({0x02, 0x01, 0x20, 0x02, 0x00, 0x01, 0x02});
  Feed({0x02, 0x09, 0x20, 0x02, 0x00, 0x01, 0x02});
  Feed({0x04, 0x13, 0x00});
  EXPECT_EQ(g_start_calls, 2);
  ASSERT_EQ(rx_.to_stack.size(), 1u);
  EXPECT_EQ(rx_.to_stack[0].event, BT_EVT_TO_BTU_HCI_EVT);
  ASSERT_NE(g_kept, nullptr);
  EXPECT_EQ(g_kept->len, 6);
  GKI_freebuf(g_kept);
}

}  // namespace
}  // namespace hcit_test
