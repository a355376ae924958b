// The Multi-AV group: one packet to handle 0xAAA with a header per member link (byte-exact), its
// queue with congestion, dropping and uncongestion, flushing, and the group shrinking to one.
#include "l2c_fixture.h"
#include "stack/l2cap/l2c_multiav.h"

namespace l2c_test {
namespace {

using testsupport::Hex;

// Drives the group over two links with one open channel each, members A and B, and compares what
// the stack hands to the HCI layer. The set-up opens both channels and returns their credits, so a
// test starts with the full window of 8 and an empty log. A test then joins the channels, writes
// media buffers and reads back the packets, the queue length and the congestion reports. Where the
// queue itself is under test the window is set to 0 first, since a buffer would otherwise leave at
// once.
constexpr UINT16 kPsm = 0x1001;
constexpr UINT16 kHandleB = 0x0043;
const BD_ADDR kPeerB = {0x00, 0x11, 0x22, 0x33, 0x44, 0x66};
constexpr UINT16 kPeerCidA = 0x0070;
constexpr UINT16 kPeerCidB = 0x0071;

class L2capMultiAvTest : public L2capFixture {
 protected:
  void SetUp() override {
    L2capFixture::SetUp();
    TheCalls() = Calls{};
    cb_ = RecordingCallbacks(true);
    ASSERT_EQ(L2CA_Register(kPsm, &cb_), kPsm);
    // Eight buffers shared by two links give the quota of 4 that the congestion test counts on.
    l2c_link_set_xmit_window(8);
    ConnectLink(kPeer, kHandle);
    AnswerInfoReq(kHandle);
    ConnectLink(kPeerB, kHandleB);
    AnswerInfoReq(kHandleB);
    lcid_a_ = OpenChannel(kPeer, kHandle, kPeerCidA);
    lcid_b_ = OpenChannel(kPeerB, kHandleB, kPeerCidB);
    // The set-up's signalling has been sent and acknowledged.
    for (UINT16 h : {kHandle, kHandleB}) {
      const tL2C_LCB* p_lcb = l2cu_find_lcb_by_handle(h);
      // HCI event 0x13 (Number Of Completed Packets) carries one handle and a count, both low byte
      // first. Reporting exactly sent_not_acked brings the link back to nothing outstanding.
      Deliver(0x13, {1, static_cast<UINT8>(h), static_cast<UINT8>(h >> 8),
                     static_cast<UINT8>(p_lcb->sent_not_acked), 0});
    }
    ASSERT_EQ(l2cb.controller_xmit_window, 8);
    SentLog().clear();
  }

  // Plays the peer for one channel: it connects, then both directions are configured, and the
  // channel opens when our own request is accepted too. The link must be up and its information
  // request answered first.
  UINT16 OpenChannel(const BD_ADDR peer, UINT16 handle, UINT16 peer_cid) {
    Bytes req;
    Put16(req, kPsm);
    Put16(req, peer_cid);
    PeerSig({{L2CAP_CMD_CONN_REQ, 7, req}}, handle);
    const UINT16 lcid = TheCalls().connect_ind_lcids.back();
    EXPECT_TRUE(L2CA_ConnectRsp(peer, 7, lcid, 0, 0));
    Bytes cfg;
    Put16(cfg, lcid);
    Put16(cfg, 0);
    PeerSig({{L2CAP_CMD_CONFIG_REQ, 8, cfg}}, handle);
    L2C_CFG_INFO rsp{};
    EXPECT_TRUE(L2CA_ConfigRsp(lcid, &rsp));
    L2C_CFG_INFO ours{};
    EXPECT_TRUE(L2CA_ConfigReq(lcid, &ours));
    Bytes cfg_rsp;
    Put16(cfg_rsp, lcid);
    Put16(cfg_rsp, 0);
    Put16(cfg_rsp, 0);
    // A response is matched by identifier, so it takes the one from our request, which is the last
    // signal sent because L2CA_ConfigReq ran after L2CA_ConfigRsp.
    PeerSig({{L2CAP_CMD_CONFIG_RSP, SentSigs().back().id, cfg_rsp}}, handle);
    EXPECT_EQ(l2cu_find_ccb_by_cid(nullptr, lcid)->chnl_state, CST_OPEN);
    return lcid;
  }

  // The payload counts up from `first`, so a packet shows which write it came from. The bytes are
  // stored 16 into the data area and must agree with `offset`. The caller passes the buffer on to
  // the write and does not touch it again.
  static BT_HDR* Media(UINT8 first, UINT16 len) {
    auto* p = static_cast<BT_HDR*>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + 16 + len)));
    p->offset = 16;
    p->len = len;
    for (UINT16 i = 0; i < len; ++i) reinterpret_cast<UINT8*>(p + 1)[16 + i] = static_cast<UINT8>(first + i);
    return p;
  }
  // Matches the whole first word, so a packet whose handle word has flag bits set is left out;
  // ordinary data, sent with 0x2000 added, never matches.
  static std::vector<Bytes> GroupPackets() {
    std::vector<Bytes> out;
    for (const SentPacket& s : SentLog())
      if (s.event == BT_EVT_TO_LM_HCI_ACL && U16(s.bytes, 0) == 0x0AAA) out.push_back(s.bytes);
    return out;
  }
  // A count of 0 frees nothing but still delivers the event, which is enough to make the stack
  // look at its queues again.
  void Credits(UINT16 handle, UINT8 n) {
    Deliver(0x13, {1, static_cast<UINT8>(handle), static_cast<UINT8>(handle >> 8), n, 0});
  }

  L2C_REG_CBACKS cb_{};
  UINT16 lcid_a_ = 0, lcid_b_ = 0;
};

// The per-link header as the packet carries it.
Bytes LinkHeader(UINT16 handle, UINT16 len, UINT16 rcid, bool fcr) {
  Bytes b;
  // The packet boundary bits go above the 12-bit handle: 0x0043 becomes 0x2043.
  Put16(b, static_cast<UINT16>(handle | 0x2000));
  // The first length counts the four bytes of the second length and the channel, the next one does
  // not. For 10 bytes of media a basic member has 14 and 10; with retransmission or streaming four
  // more bytes count in both, giving 18 and 14.
  Put16(b, static_cast<UINT16>(len + (fcr ? 8 : 4)));
  Put16(b, static_cast<UINT16>(len + (fcr ? 4 : 0)));
  Put16(b, rcid);
  // These two words are present in either mode, zero for a basic member, so a link header is
  // always 12 bytes and two members take 24.
  Put16(b, fcr ? 0xAAAA : 0);
  Put16(b, fcr ? 0x5555 : 0);
  return b;
}

TEST_F(L2capMultiAvTest, OneBufferLeavesAsOnePacketWithAHeaderPerMember) {
  struct Case {
    const char* what;
    bool slot0_fcr;
    // Bit n stands for the n-th link header in the packet, not for slot n. Slot 0 comes second of
    // two, so its mode sets 0x02.
    UINT8 map;
  };
  for (const Case c : {Case{"both basic", false, 0x00}, Case{"slot 0 in ERTM", true, 0x02}}) {
    SCOPED_TRACE(c.what);
    SentLog().clear();
    // The mode is written straight into the control block, with no negotiation, because just the
    // header format matters here.
    l2cu_find_ccb_by_cid(nullptr, lcid_a_)->peer_cfg.fcr.mode = c.slot0_fcr ? L2CAP_FCR_ERTM_MODE : L2CAP_FCR_BASIC_MODE;
    L2CA_MultiAvCid(lcid_a_, TRUE);
    L2CA_MultiAvCid(lcid_b_, TRUE);
    L2CA_MultiAvCid(lcid_b_, TRUE);  // already a member: nothing changes
    EXPECT_EQ(l2c_multiav_num_members(), 2);
    constexpr UINT16 kLen = 10;
    EXPECT_EQ(L2CA_MultiAvWrite(Media(0x30, kLen)), L2CAP_DW_SUCCESS);
    const auto pkts = GroupPackets();
    ASSERT_EQ(pkts.size(), 1u);
    Bytes expected = {0xAA, 0x0A};
    // The length leaves out the handle and itself but counts the member count, the map and the
    // media length: 4 + 24 + 10 = 38, in a packet of 42 bytes.
    Put16(expected, 4 + 24 + kLen);
    expected.push_back(2);
    expected.push_back(c.map);
    Put16(expected, kLen);
    // The highest slot's header comes first.
    const Bytes b = LinkHeader(kHandleB, kLen, kPeerCidB, false);
    const Bytes a = LinkHeader(kHandle, kLen, kPeerCidA, c.slot0_fcr);
    expected.insert(expected.end(), b.begin(), b.end());
    expected.insert(expected.end(), a.begin(), a.end());
    for (UINT8 i = 0; i < kLen; ++i) expected.push_back(static_cast<UINT8>(0x30 + i));
    EXPECT_EQ(Hex(pkts[0]), Hex(expected));
    EXPECT_EQ(pkts[0].size(), 8u + 24 + kLen);
    // Each member link counts the packet, and the window gives one buffer per member.
    EXPECT_EQ(l2cu_find_lcb_by_handle(kHandle)->sent_not_acked, 1);
    EXPECT_EQ(l2cu_find_lcb_by_handle(kHandleB)->sent_not_acked, 1);
    // Both links must be back at nothing outstanding and the group empty before the next case,
    // which expects a count of 1 and the same slots again.
    Credits(kHandle, 1);
    Credits(kHandleB, 1);
    L2CA_MultiAvCid(lcid_a_, FALSE);
    L2CA_MultiAvCid(lcid_b_, FALSE);
    EXPECT_EQ(l2c_multiav_num_members(), 0);
  }
}

TEST_F(L2capMultiAvTest, MoreThanHalfNonBasicAddsTheZeroWord) {
  // Two of two members are non-basic here. One of two, as in the test above, is exactly half and
  // adds no word.
  l2cu_find_ccb_by_cid(nullptr, lcid_a_)->peer_cfg.fcr.mode = L2CAP_FCR_ERTM_MODE;
  l2cu_find_ccb_by_cid(nullptr, lcid_b_)->peer_cfg.fcr.mode = L2CAP_FCR_STREAM_MODE;
  L2CA_MultiAvCid(lcid_a_, TRUE);
  L2CA_MultiAvCid(lcid_b_, TRUE);
  EXPECT_EQ(L2CA_MultiAvWrite(Media(0, 4)), L2CAP_DW_SUCCESS);
  const auto pkts = GroupPackets();
  ASSERT_EQ(pkts.size(), 1u);
  // 0x03 marks both headers, and 0x80 says that the zero word follows.
  EXPECT_EQ(pkts[0][5], 0x83);
  ASSERT_EQ(pkts[0].size(), 8u + 24 + 2 + 4);
  // The word sits after the 8 fixed bytes and the 24 of link headers, just before the media, and
  // the length field counts it as well.
  EXPECT_EQ(Bytes(pkts[0].begin() + 32, pkts[0].begin() + 34), (Bytes{0, 0}));
  EXPECT_EQ(U16(pkts[0], 2), 4 + 24 + 2 + 4);
}

TEST_F(L2capMultiAvTest, WithheldCreditsCongestDropAndUncongestTheGroup) {
  L2CA_MultiAvCid(lcid_a_, TRUE);
  L2CA_MultiAvCid(lcid_b_, TRUE);
  // The controller has every buffer in use: nothing leaves until credits come back.
  const UINT16 window = l2cb.controller_xmit_window;
  l2cb.controller_xmit_window = 0;
  // Quota 4: congested from 2 queued, the oldest dropped beyond 4, uncongested when empty.
  const UINT8 expected[] = {L2CAP_DW_SUCCESS, L2CAP_DW_CONGESTED, L2CAP_DW_CONGESTED, L2CAP_DW_CONGESTED,
                            L2CAP_DW_CONGESTED};
  // A congested result still means the buffer was taken: five writes leave four queued, because
  // the fifth pushes out the first.
  for (UINT8 i = 0; i < 5; ++i) EXPECT_EQ(L2CA_MultiAvWrite(Media(static_cast<UINT8>(i * 16), 4)), expected[i]) << int(i);
  // Channel 0 addresses the group, and a flush count of 0 removes nothing and returns the number
  // still queued.
  EXPECT_EQ(L2CA_FlushChannel(0, 0), 4);
  EXPECT_EQ(TheCalls().congestion, (std::vector<std::pair<UINT16, BOOLEAN>>{{0, TRUE}}));
  EXPECT_TRUE(GroupPackets().empty());

  l2cb.controller_xmit_window = window;
  Credits(kHandle, 0);  // a scheduling pass
  // Sent while a member link has at most half its quota outstanding.
  std::vector<Bytes> pkts = GroupPackets();
  ASSERT_FALSE(pkts.empty());
  // Write i starts at 16 * i and ends three higher, so a last byte of 19 belongs to the second
  // write.
  EXPECT_EQ(pkts[0].back(), 16 + 3) << "the oldest buffer was the one dropped";
  // The bound of 8 rounds ends the test if the queue gets stuck.
  for (int round = 0; round < 8 && L2CA_FlushChannel(0, 0) != 0; ++round) {
    Credits(kHandle, 1);
    Credits(kHandleB, 1);
  }
  EXPECT_EQ(GroupPackets().size(), 4u);
  EXPECT_EQ(TheCalls().congestion, (std::vector<std::pair<UINT16, BOOLEAN>>{{0, TRUE}, {0, FALSE}}));
}

TEST_F(L2capMultiAvTest, FlushingTheGroupAndAMember) {
  L2CA_MultiAvCid(lcid_a_, TRUE);
  L2CA_MultiAvCid(lcid_b_, TRUE);
  l2cb.controller_xmit_window = 0;
  for (UINT8 i = 0; i < 3; ++i) L2CA_MultiAvWrite(Media(i, 4));
  // The second write already reached the start level of 2, so the group stays congested with two
  // left.
  EXPECT_EQ(L2CA_FlushChannel(0, 1), 2);
  // A's share of both: the buffers still wait for B.
  L2CA_FlushChannel(lcid_a_, 0xFFFF);
  EXPECT_EQ(L2CA_FlushChannel(0, 0), 2);
  L2CA_FlushChannel(lcid_b_, 0xFFFF);
  // A buffer goes away once no member has a share left in it. That empties the queue, the end
  // level for quota 4, and brings the uncongested report.
  EXPECT_EQ(L2CA_FlushChannel(0, 0), 0);
  EXPECT_EQ(TheCalls().congestion, (std::vector<std::pair<UINT16, BOOLEAN>>{{0, TRUE}, {0, FALSE}}));
}

// Quota 1: congested from 5 queued, free again at 3. The group hears it is uncongested exactly
// when the queue comes down to 3, not at 4.
TEST_F(L2capMultiAvTest, UncongestedExactlyAtTheEndThreshold) {
  L2CA_MultiAvCid(lcid_a_, TRUE);
  L2CA_MultiAvCid(lcid_b_, TRUE);
  l2c_multiav_set_thresholds(1);
  UINT8 start, end, discard;
  l2c_multiav_levels(&start, &end, &discard);
  ASSERT_EQ(std::vector<int>({start, end, discard}), std::vector<int>({5, 3, 10}));
  l2cb.controller_xmit_window = 0;
  // The fifth write reaches the start level and stays well below the discard level of 10.
  for (UINT8 i = 0; i < 5; ++i) L2CA_MultiAvWrite(Media(i, 4));
  using Reports = std::vector<std::pair<UINT16, BOOLEAN>>;
  EXPECT_EQ(TheCalls().congestion, (Reports{{0, TRUE}}));
  EXPECT_EQ(L2CA_FlushChannel(0, 1), 4);
  EXPECT_EQ(TheCalls().congestion, (Reports{{0, TRUE}}));
  EXPECT_EQ(L2CA_FlushChannel(0, 1), 3);
  EXPECT_EQ(TheCalls().congestion, (Reports{{0, TRUE}, {0, FALSE}}));
}

TEST_F(L2capMultiAvTest, ShrinkingToOneMemberWritesTheQueueToIt) {
  L2CA_MultiAvCid(lcid_a_, TRUE);
  L2CA_MultiAvCid(lcid_b_, TRUE);
  const UINT16 window = l2cb.controller_xmit_window;
  l2cb.controller_xmit_window = 0;
  L2CA_MultiAvWrite(Media(0x10, 4));
  L2CA_MultiAvWrite(Media(0x20, 4));
  EXPECT_EQ(TheCalls().congestion, (std::vector<std::pair<UINT16, BOOLEAN>>{{0, TRUE}}));
  // Leaving moves the waiting buffers from the group to A's own channel, so the group queue reads
  // 0 and reports itself free although nothing has been sent yet.
  L2CA_MultiAvCid(lcid_b_, FALSE);
  EXPECT_EQ(l2c_multiav_num_members(), 1);
  EXPECT_EQ(L2CA_FlushChannel(0, 0), 0);
  EXPECT_EQ(TheCalls().congestion, (std::vector<std::pair<UINT16, BOOLEAN>>{{0, TRUE}, {0, FALSE}}));
  l2cb.controller_xmit_window = window;
  Credits(kHandle, 0);
  // Both buffers leave as A's ordinary data, in order.
  std::vector<Bytes> data;
  // In an ordinary packet the channel follows two bytes each of handle, HCI length and L2CAP
  // length, and the payload starts at byte 8.
  for (const SentPacket& s : SentData())
    if (U16(s.bytes, 6) == kPeerCidA) data.push_back(Bytes(s.bytes.begin() + 8, s.bytes.end()));
  EXPECT_EQ(data, (std::vector<Bytes>{{0x10, 0x11, 0x12, 0x13}, {0x20, 0x21, 0x22, 0x23}}));
  EXPECT_TRUE(GroupPackets().empty());
}

// Basic members of a group of two or more weigh one channel each, whatever their data rates, and
// each gets one weighted share; alone again, a member weighs its rates.
TEST_F(L2capMultiAvTest, GroupMembersWeighOneChannelInTheBufferQuotas) {
  tL2C_CCB* a = l2cu_find_ccb_by_cid(nullptr, lcid_a_);
  tL2C_CCB* b = l2cu_find_ccb_by_cid(nullptr, lcid_b_);
  a->tx_data_rate = b->tx_data_rate = 3;
  a->rx_data_rate = b->rx_data_rate = 1;
  // Rates set by hand do not reach the quotas until they are worked out again; joining and leaving
  // do that themselves.
  l2c_link_adjust_chnl_allocation();
  const UINT32 pool = GKI_poolcount(3);
  // Two channels of 3 + 1 make eight shares, and the send side takes three of them. A pool of 80
  // would give 3 * 11 = 33 here and 41 for a group member.
  EXPECT_EQ(a->buff_quota, 3 * (pool / 8 + 1));
  L2CA_MultiAvCid(lcid_a_, TRUE);
  EXPECT_EQ(a->buff_quota, 3 * (pool / 8 + 1)) << "a group of one shares nothing";
  L2CA_MultiAvCid(lcid_b_, TRUE);
  EXPECT_EQ(a->buff_quota, pool / 2 + 1);
  EXPECT_EQ(b->buff_quota, pool / 2 + 1);
  L2CA_MultiAvCid(lcid_b_, FALSE);
  EXPECT_EQ(a->buff_quota, 3 * (pool / 8 + 1));
  EXPECT_EQ(b->buff_quota, 3 * (pool / 8 + 1));
}

TEST_F(L2capMultiAvTest, ThresholdsFollowTheHighPriorityQuota) {
  struct Case {
    UINT16 quota;
    UINT8 start, end, discard;
  };
  // A smaller quota gives higher levels. In each row the end is two below the start and the
  // discard level is twice the start; quota 9 gives the same levels as 4.
  for (const Case c : {Case{4, 2, 0, 4}, Case{1, 5, 3, 10}, Case{3, 3, 1, 6}, Case{9, 2, 0, 4}}) {
    l2c_multiav_set_thresholds(c.quota);
    UINT8 s, e, d;
    l2c_multiav_levels(&s, &e, &d);
    EXPECT_EQ(s, c.start) << c.quota;
    EXPECT_EQ(e, c.end) << c.quota;
    EXPECT_EQ(d, c.discard) << c.quota;
  }
}

}  // namespace
}  // namespace l2c_test
