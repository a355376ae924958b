// The connectionless channel: a security check per datagram in each direction and in order, the
// PSM in front of every datagram on CID 2, discovery of the peer's support and MTU, the MTU limit,
// congestion, and the channel going with its last user.
#include "l2c_fixture.h"
#include "stack/l2cap/l2c_ucd.h"

namespace l2c_test {
namespace {

// Drives the connectionless channel through a fake link and checks what users and the peer get
// back. SetUp replaces the security seam with RecordCheck, which leaves each check pending until a
// test calls CompleteCheck, so a test decides when a datagram moves on and can look at the state
// before and after. Checks, discovery answers, received data and congestion reports land in the
// one record behind Ucd(), which is emptied before each test. Peer signalling and ACL packets are
// injected, and time passes only through AdvanceSeconds, which starts waiting checks and runs out
// time-outs.
constexpr UINT16 kPsm = 0x0011;
constexpr UINT16 kPsmB = 0x0013;

// Security checks the test completes by hand.
struct SecCheck {
  UINT16 psm;
  UINT8 conn_type;
  // Handed back unchanged to l2c_link_sec_comp, which needs it to complete this particular check.
  void* ref;
};

struct UcdCalls {
  std::vector<SecCheck> checks;
  std::vector<std::tuple<UINT16, UINT8, UINT32>> discovered;  // psm, type, value
  std::vector<Bytes> data;
  std::vector<BOOLEAN> congestion;
};

// A function-level static, because the captureless lambdas and RecordCheck have no fixture pointer
// to reach.
UcdCalls& Ucd() {
  static UcdCalls calls;
  return calls;
}

// Returning BTM_CMD_STARTED leaves the check pending. The callback argument is ignored because
// CompleteCheck calls l2c_link_sec_comp directly.
UINT8 RecordCheck(const BD_ADDR, UINT16 psm, UINT16, UINT8 conn_type, tBTM_SEC_CALLBACK*, void* ref) {
  Ucd().checks.push_back({psm, conn_type, ref});
  return BTM_CMD_STARTED;
}

class L2capUcdTest : public L2capFixture {
 protected:
  void SetUp() override {
    L2capFixture::SetUp();
    // The record outlives a test; leftover checks would shift the indexes given to CompleteCheck.
    Ucd() = UcdCalls{};
    btm_acl_seams.btm_sec_l2cap_access_req = RecordCheck;
    cb_ = RecordingCallbacks(true);
    // The L2CA_Register calls must come first: L2CA_UcdRegister refuses a PSM that has no such
    // registration, as the last test shows.
    ASSERT_EQ(L2CA_Register(kPsm, &cb_), kPsm);
    ASSERT_EQ(L2CA_Register(kPsmB, &cb_), kPsmB);
    ASSERT_TRUE(L2CA_UcdRegister(kPsm, &ucd_cb_a_));
    ASSERT_TRUE(L2CA_UcdRegister(kPsmB, &ucd_cb_b_));
  }

  // The link is up and the peer's extended features are known.
  void LinkWithFeatures(UINT32 features) {
    ConnectLink();
    // Information type 2 (extended features) and result 0, both little-endian; the loop appends
    // the 32-bit mask low byte first, so 0x200 becomes 00 02 00 00.
    Bytes rsp = {0x02, 0x00, 0x00, 0x00};
    for (int i = 0; i < 4; ++i) rsp.push_back(static_cast<UINT8>(features >> (8 * i)));
    // The response must carry the id of the features request that ConnectLink left as the last
    // signal sent.
    PeerSig({{L2CAP_CMD_INFO_RSP, SentSigs().back().id, rsp}});
    SentLog().clear();
  }

  // Leaves L2CAP_MIN_OFFSET bytes free in front of the payload for the headers and the PSM. The
  // payload counts up from first and wraps at 256. The tests hand the buffer to L2CA_UcdDataWrite
  // and do not touch it again, even when the write is refused.
  static BT_HDR* Datagram(UINT16 len, UINT8 first = 0xA0) {
    auto* p = static_cast<BT_HDR*>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + L2CAP_MIN_OFFSET + len)));
    p->offset = L2CAP_MIN_OFFSET;
    p->len = len;
    for (UINT16 i = 0; i < len; ++i) reinterpret_cast<UINT8*>(p + 1)[p->offset + i] = static_cast<UINT8>(first + i);
    return p;
  }

  // Uses at(), so naming a check that has not started throws instead of reading past the vector.
  void CompleteCheck(size_t i, UINT8 status = BTM_SUCCESS) {
    l2c_link_sec_comp(kPeer, BT_TRANSPORT_BR_EDR, Ucd().checks.at(i).ref, status);
  }

  static tL2C_CCB* UcdCcb() {
    return l2cu_find_ccb_by_cid(l2cu_find_lcb_by_handle(kHandle), L2CAP_CONNECTIONLESS_CID);
  }

  static void Record(UINT16 psm, UINT8 type, UINT32 value) { Ucd().discovered.emplace_back(psm, type, value); }
  // The data callback owns the buffer: it copies the payload out and then frees it.
  static void RecordData(BT_HDR* p_buf) {
    const UINT8* p = reinterpret_cast<const UINT8*>(p_buf + 1) + p_buf->offset;
    Ucd().data.push_back(Bytes(p, p + p_buf->len));
    GKI_freebuf(p_buf);
  }

  L2C_REG_CBACKS cb_{};
  tL2CAP_UCD_CB_INFO ucd_cb_a_{[](const BD_ADDR, UINT8 t, UINT32 v) { Record(kPsm, t, v); },
                               [](const BD_ADDR, BT_HDR* p) { RecordData(p); },
                               [](const BD_ADDR, BOOLEAN c) { Ucd().congestion.push_back(c); }};
  // There is no congestion callback here, so with both PSMs registered each change adds one entry
  // to the record, from kPsm's user.
  tL2CAP_UCD_CB_INFO ucd_cb_b_{[](const BD_ADDR, UINT8 t, UINT32 v) { Record(kPsmB, t, v); },
                               [](const BD_ADDR, BT_HDR* p) { RecordData(p); }, nullptr};
};

TEST_F(L2capUcdTest, DatagramsLeaveOneCheckAtATimeInOrderWithThePsmInFront) {
  LinkWithFeatures(L2CAP_EXTFEA_UCD_RECEPTION);
  EXPECT_EQ(L2CA_UcdDataWrite(kPsm, kPeer, Datagram(3, 0x10), 0), L2CAP_DW_SUCCESS);
  EXPECT_EQ(L2CA_UcdDataWrite(kPsm, kPeer, Datagram(2, 0x20), 0), L2CAP_DW_SUCCESS);
  ASSERT_EQ(Ucd().checks.size(), 1u);
  EXPECT_EQ(Ucd().checks[0].psm, kPsm);
  EXPECT_EQ(Ucd().checks[0].conn_type, BTM_SEC_CONN_UCD | BTM_SEC_CONN_ORIGINATOR);
  EXPECT_TRUE(SentData().empty());

  CompleteCheck(0);
  ASSERT_EQ(SentData().size(), 1u);
  // Handle and flags, ACL length 9 (4 header bytes + 5), L2CAP length 5 (2 PSM bytes + 3 payload),
  // CID 2, PSM 0x0011, then the payload.
  EXPECT_EQ(SentData()[0].bytes, (Bytes{0x42, 0x20, 0x09, 0x00, 0x05, 0x00, 0x02, 0x00, 0x11, 0x00, 0x10, 0x11, 0x12}));
  // The second one is checked on the next tick, not after the idle time.
  EXPECT_EQ(Ucd().checks.size(), 1u);
  AdvanceSeconds(1);
  ASSERT_EQ(Ucd().checks.size(), 2u);
  CompleteCheck(1);
  ASSERT_EQ(SentData().size(), 2u);
  EXPECT_EQ(SentData()[1].bytes, (Bytes{0x42, 0x20, 0x08, 0x00, 0x04, 0x00, 0x02, 0x00, 0x11, 0x00, 0x20, 0x21}));

  // A refused check drops its datagram only.
  EXPECT_EQ(L2CA_UcdDataWrite(kPsm, kPeer, Datagram(1), 0), L2CAP_DW_SUCCESS);
  // Nothing was queued ahead of this datagram, so its check started with the write and no tick is
  // needed first.
  CompleteCheck(2, BTM_FAILED_ON_SECURITY);
  EXPECT_EQ(SentData().size(), 2u);
  EXPECT_EQ(UcdCcb()->chnl_state, CST_OPEN);
}

TEST_F(L2capUcdTest, ReceivedDatagramsPassTheirCheckBeforeReachingTheirPsm) {
  LinkWithFeatures(L2CAP_EXTFEA_UCD_RECEPTION);
  // The two datagrams are for different PSMs, yet they share one queue: the check for kPsm waits
  // until the one for kPsmB is done.
  l2c_rcv_acl_packet(MakeAcl(AclFrame(kHandle, L2CAP_CONNECTIONLESS_CID, {0x13, 0x00, 0x01, 0x02})));
  l2c_rcv_acl_packet(MakeAcl(AclFrame(kHandle, L2CAP_CONNECTIONLESS_CID, {0x11, 0x00, 0x03})));
  ASSERT_EQ(Ucd().checks.size(), 1u);
  EXPECT_EQ(Ucd().checks[0].psm, kPsmB);
  // Without the originator bit, which marks only the outgoing direction.
  EXPECT_EQ(Ucd().checks[0].conn_type, BTM_SEC_CONN_UCD);
  EXPECT_TRUE(Ucd().data.empty());
  CompleteCheck(0);
  ASSERT_EQ(Ucd().data.size(), 1u);
  // The PSM is stripped before the user sees the datagram.
  EXPECT_EQ(Ucd().data[0], (Bytes{0x01, 0x02}));
  AdvanceSeconds(1);
  ASSERT_EQ(Ucd().checks.size(), 2u);
  EXPECT_EQ(Ucd().checks[1].psm, kPsm);
  CompleteCheck(1, BTM_FAILED_ON_SECURITY);
  EXPECT_EQ(Ucd().data.size(), 1u);

  // Freed without a check: shorter than its PSM; a PSM nobody registered is freed after it.
  l2c_rcv_acl_packet(MakeAcl(AclFrame(kHandle, L2CAP_CONNECTIONLESS_CID, {0x11})));
  EXPECT_EQ(Ucd().checks.size(), 2u);
  l2c_rcv_acl_packet(MakeAcl(AclFrame(kHandle, L2CAP_CONNECTIONLESS_CID, {0x21, 0x00, 0x05})));
  ASSERT_EQ(Ucd().checks.size(), 3u);
  CompleteCheck(2);
  EXPECT_EQ(Ucd().data.size(), 1u);
}

TEST_F(L2capUcdTest, DiscoveryAnswersEveryWaitingUserAndTheMtuLimitsDatagrams) {
  ConnectLink();
  // Kept now because later requests would replace the last signal.
  const UINT8 features_id = SentSigs().back().id;
  ASSERT_TRUE(L2CA_UcdDiscover(kPsm, kPeer, L2CAP_UCD_INFO_TYPE_RECEPTION | L2CAP_UCD_INFO_TYPE_MTU));
  ASSERT_TRUE(L2CA_UcdDiscover(kPsmB, kPeer, L2CAP_UCD_INFO_TYPE_RECEPTION));
  EXPECT_TRUE(Ucd().discovered.empty());
  // The mask is 0x00000200, the reception bit, and that same value is what users get as the answer
  // of type 1.
  PeerSig({{L2CAP_CMD_INFO_RSP, features_id, {0x02, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00}}});
  EXPECT_EQ(Ucd().discovered, (std::vector<std::tuple<UINT16, UINT8, UINT32>>{{kPsm, 1, 0x200}, {kPsmB, 1, 0x200}}));
  const auto sigs = SentSigs();
  ASSERT_EQ(sigs.back().code, L2CAP_CMD_INFO_REQ);
  EXPECT_EQ(sigs.back().data, (Bytes{0x01, 0x00}));
  // Type 1 is the connectionless MTU; 9B 06 is 0x069B, or 1691. Only kPsm asked for it, so it adds
  // a single answer.
  PeerSig({{L2CAP_CMD_INFO_RSP, sigs.back().id, {0x01, 0x00, 0x00, 0x00, 0x9B, 0x06}}});
  ASSERT_EQ(Ucd().discovered.size(), 3u);
  EXPECT_EQ(Ucd().discovered[2], std::make_tuple(kPsm, UINT8{2}, UINT32{1691}));

  SentLog().clear();
  // The MTU covers the 2-byte PSM too: 1690 + 2 = 1692 is over 1691, while 1689 + 2 = 1691 just
  // fits. The oversized write fails before any check is started.
  EXPECT_EQ(L2CA_UcdDataWrite(kPsm, kPeer, Datagram(1690), 0), L2CAP_DW_FAILED);
  EXPECT_TRUE(Ucd().checks.empty());
  EXPECT_EQ(L2CA_UcdDataWrite(kPsm, kPeer, Datagram(1689), 0), L2CAP_DW_SUCCESS);
  CompleteCheck(0);
  ASSERT_EQ(SentData().size(), 1u);
}

TEST_F(L2capUcdTest, APeerWithoutReceptionGetsNoChannel) {
  ConnectLink();
  const UINT8 features_id = SentSigs().back().id;
  ASSERT_TRUE(L2CA_UcdDiscover(kPsm, kPeer, L2CAP_UCD_INFO_TYPE_RECEPTION));
  ASSERT_TRUE(L2CA_UcdDiscover(kPsmB, kPeer, L2CAP_UCD_INFO_TYPE_RECEPTION));
  ASSERT_NE(UcdCcb(), nullptr);
  // Fixed channels among the features: their mask is asked for before the channels hear of it.
  PeerSig({{L2CAP_CMD_INFO_RSP, features_id, {0x02, 0x00, 0x00, 0x00, 0xB8, 0x00, 0x00, 0x00}}});
  EXPECT_TRUE(Ucd().discovered.empty());
  PeerSig({{L2CAP_CMD_INFO_RSP, SentSigs().back().id, {0x03, 0x00, 0x00, 0x00, 0x02, 0, 0, 0, 0, 0, 0, 0}}});
  EXPECT_EQ(Ucd().discovered, (std::vector<std::tuple<UINT16, UINT8, UINT32>>{{kPsm, 1, 0}, {kPsmB, 1, 0}}));
  EXPECT_EQ(UcdCcb(), nullptr);
  // The peer's answer is now known, so a new question is refused at once rather than left waiting.
  EXPECT_FALSE(L2CA_UcdDiscover(kPsm, kPeer, L2CAP_UCD_INFO_TYPE_RECEPTION));
  EXPECT_EQ(L2CA_UcdDataWrite(kPsm, kPeer, Datagram(4), 0), L2CAP_DW_FAILED);
}

TEST_F(L2capUcdTest, APeerWithoutReceptionAnswersTheMtuQuestionsToo) {
  ConnectLink();
  const UINT8 features_id = SentSigs().back().id;
  ASSERT_TRUE(L2CA_UcdDiscover(kPsm, kPeer, L2CAP_UCD_INFO_TYPE_RECEPTION | L2CAP_UCD_INFO_TYPE_MTU));
  ASSERT_TRUE(L2CA_UcdDiscover(kPsmB, kPeer, L2CAP_UCD_INFO_TYPE_MTU));
  SentLog().clear();
  // Mask 0x08 lacks the fixed-channels bit, so this one response settles the matter without a
  // second exchange.
  PeerSig({{L2CAP_CMD_INFO_RSP, features_id, {0x02, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00}}});
  EXPECT_EQ(Ucd().discovered,
            (std::vector<std::tuple<UINT16, UINT8, UINT32>>{{kPsm, 1, 0}, {kPsm, 2, 0}, {kPsmB, 2, 0}}));
  EXPECT_TRUE(SentSigs().empty());  // no MTU to ask a peer that takes no connectionless data
  EXPECT_EQ(UcdCcb(), nullptr);
}

// Each question is asked once; an exchange that ends without its answer (the 3 s time-out here)
// fails the waiting users instead of asking again for as long as the link lasts.
class L2capUcdSilentPeerTest : public L2capUcdTest {
 protected:
  // Bodies of the information requests sent since the log was last cleared, in order: 02 00 asks
  // for features, 01 00 for the MTU.
  static std::vector<Bytes> InfoReqs() {
    std::vector<Bytes> types;
    for (const SentSig& s : SentSigs()) {
      if (s.code == L2CAP_CMD_INFO_REQ) types.push_back(s.data);
    }
    return types;
  }
};

TEST_F(L2capUcdSilentPeerTest, UnansweredFeaturesFailBothQuestionsAndTakeTheChannel) {
  ConnectLink();  // its own features request is under way and goes unanswered
  SentLog().clear();
  ASSERT_TRUE(L2CA_UcdDiscover(kPsm, kPeer, L2CAP_UCD_INFO_TYPE_RECEPTION | L2CAP_UCD_INFO_TYPE_MTU));
  // No second request goes out while the link's own is pending. That one times out after 3 s, the
  // discovery's own request follows, and its time-out 3 s later fails both questions.
  EXPECT_TRUE(InfoReqs().empty());
  AdvanceSeconds(3);
  EXPECT_EQ(InfoReqs(), (std::vector<Bytes>{{0x02, 0x00}}));
  EXPECT_TRUE(Ucd().discovered.empty());
  AdvanceSeconds(3);
  EXPECT_EQ(Ucd().discovered, (std::vector<std::tuple<UINT16, UINT8, UINT32>>{{kPsm, 1, 0}, {kPsm, 2, 0}}));
  EXPECT_EQ(UcdCcb(), nullptr);
  AdvanceSeconds(12);
  EXPECT_EQ(InfoReqs().size(), 1u);
}

TEST_F(L2capUcdSilentPeerTest, AnUnansweredMtuFailsOnlyThatQuestion) {
  LinkWithFeatures(L2CAP_EXTFEA_UCD_RECEPTION);
  ASSERT_TRUE(L2CA_UcdDiscover(kPsmB, kPeer, L2CAP_UCD_INFO_TYPE_RECEPTION | L2CAP_UCD_INFO_TYPE_MTU));
  EXPECT_EQ(InfoReqs(), (std::vector<Bytes>{{0x01, 0x00}}));
  AdvanceSeconds(3);
  EXPECT_EQ(Ucd().discovered,
            (std::vector<std::tuple<UINT16, UINT8, UINT32>>{{kPsmB, 1, 0x200}, {kPsmB, 2, 0}}));
  AdvanceSeconds(12);
  EXPECT_EQ(InfoReqs().size(), 1u);
  // Reception is confirmed, so the channel stays, and writes are still accepted without a known
  // MTU.
  ASSERT_NE(UcdCcb(), nullptr);
  EXPECT_EQ(L2CA_UcdDataWrite(kPsmB, kPeer, Datagram(4), 0), L2CAP_DW_SUCCESS);
  EXPECT_EQ(Ucd().checks.size(), 1u);
}

TEST_F(L2capUcdTest, CongestionReachesTheUsersAndRefusesWrites) {
  LinkWithFeatures(L2CAP_EXTFEA_UCD_RECEPTION);
  // The first check holds every datagram behind it: they count against the channel's quota.
  EXPECT_EQ(L2CA_UcdDataWrite(kPsm, kPeer, Datagram(1), 0), L2CAP_DW_SUCCESS);
  // Readable only now, since the first write created the channel.
  const UINT16 quota = UcdCcb()->buff_quota;
  ASSERT_GT(quota, 0);
  for (UINT16 i = 1; i < quota; ++i) EXPECT_EQ(L2CA_UcdDataWrite(kPsm, kPeer, Datagram(1), 0), L2CAP_DW_SUCCESS);
  // This write is still queued although it reports congestion; the next one is refused outright.
  // With a quota of 10, ten writes succeed, the 11th returns congested and the 12th fails.
  EXPECT_EQ(L2CA_UcdDataWrite(kPsm, kPeer, Datagram(1), 0), L2CAP_DW_CONGESTED);
  EXPECT_EQ(Ucd().congestion, (std::vector<BOOLEAN>{TRUE}));
  EXPECT_EQ(L2CA_UcdDataWrite(kPsm, kPeer, Datagram(1), 0), L2CAP_DW_FAILED);
  // Runs quota + 1 times, because the datagram that reported congestion needs its check too. Each
  // tick starts the next one.
  for (size_t i = 0; i <= quota; ++i) {
    ASSERT_EQ(Ucd().checks.size(), i + 1);
    CompleteCheck(i);
    AdvanceSeconds(1);
  }
  EXPECT_EQ(Ucd().congestion, (std::vector<BOOLEAN>{TRUE, FALSE}));
}

TEST_F(L2capUcdTest, TheLastUserTakesTheChannelsAndTheirDatagramsWithIt) {
  LinkWithFeatures(L2CAP_EXTFEA_UCD_RECEPTION);
  EXPECT_EQ(L2CA_UcdDataWrite(kPsm, kPeer, Datagram(1), 0), L2CAP_DW_SUCCESS);
  EXPECT_EQ(L2CA_UcdDataWrite(kPsm, kPeer, Datagram(1), 0), L2CAP_DW_SUCCESS);
  ASSERT_TRUE(L2CA_UcdDeregister(kPsmB));
  EXPECT_NE(UcdCcb(), nullptr);
  ASSERT_TRUE(L2CA_UcdDeregister(kPsm));
  EXPECT_EQ(UcdCcb(), nullptr);
  // The second datagram was still waiting for its check and must not outlive the channel.
  EXPECT_EQ(l2cu_find_lcb_by_handle(kHandle)->ucd_out_sec_pending_q.count, 0);
  // Without the internal registration, CID 2 is dropped.
  l2c_rcv_acl_packet(MakeAcl(AclFrame(kHandle, L2CAP_CONNECTIONLESS_CID, {0x11, 0x00, 0x01})));
  EXPECT_EQ(UcdCcb(), nullptr);
  // Still the first write's check: neither the discarded datagram nor the received one started
  // another.
  EXPECT_EQ(Ucd().checks.size(), 1u);
  EXPECT_FALSE(L2CA_UcdRegister(0x0015, &ucd_cb_a_));  // not registered with L2CA_Register
}

}  // namespace
}  // namespace l2c_test
