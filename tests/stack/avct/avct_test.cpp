// AVCTP against a peer played at L2CAP level: fragmentation to the peer's MTU, reassembly and its
// faults, answers for unknown profiles, the collision of two control channels, the browsing
// channel's MTU rules and its waiting message, and connections sharing one channel.
#include <gtest/gtest.h>

#include "stack/avct/avct_int.h"
#include "tests/stack/avct/avct_fixture.h"

namespace {

using namespace avct_test;

// On the air the PID goes high byte first, so 0x110E is the pair 0x11, 0x0E in the raw packets
// below.
constexpr UINT16 kPid = 0x110E;
constexpr UINT16 kOtherPid = 0x1234;

// Byte i holds i modulo 256. The longest body cut up here has 200 bytes, so no value repeats and a
// lost, doubled or swapped fragment shows when the pieces are compared with the original.
Bytes Pattern(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<UINT8>(i);
  return b;
}

class AvctTest : public AvctFixture {};

TEST_F(AvctTest, MessagesAreCutToThePeersMtu) {
  const UINT8 h = Create(kPid, AVCT_INT);
  PeerTakesOurControlChannel(48);
  ASSERT_EQ(Events(), (std::vector<CtrlEvent>{{h, AVCT_CONNECT_CFM_EVT, 0, true}}));
  EXPECT_EQ(AVCT_GetPeerMtu(h), 48);

  struct Case {
    size_t len;
    std::vector<size_t> packets;  // sizes on the air, headers included
    UINT8 count;                  // number of packets in the start packet
  };
  // A single packet spends 3 bytes on its header, a start packet 4, a continue or end packet 1.
  // With MTU 48 and 46 bytes of body, the start therefore carries 44 and the end the remaining 2,
  // which makes 48 and 3 bytes on the air.
  const Case cases[] = {
      {45, {48}, 0},                    // MTU - 3: one single packet
      {46, {48, 3}, 2},                 // one more: start and end
      {200, {48, 48, 48, 48, 16}, 5},   // 44 bytes, three continues of 47, end of 15
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.len);
    // Without this the packets of the case before would be counted again.
    SentLog().clear();
    const Bytes body = Pattern(c.len);
    ASSERT_EQ(AVCT_MsgReq(h, 7, AVCT_RSP, UserMsg(body)), AVCT_SUCCESS);
    const std::vector<Bytes> sent = CtrlSent();
    ASSERT_EQ(sent.size(), c.packets.size());
    Bytes joined;
    for (size_t i = 0; i < sent.size(); ++i) {
      ASSERT_EQ(sent[i].size(), c.packets[i]) << i;
      // The type follows from the position: 0 for a lone packet, 1 for the first, 2 for those
      // between, 3 for the last. Five packets give 1, 2, 2, 2, 3.
      const UINT8 type = sent.size() == 1 ? 0 : i == 0 ? 1 : i + 1 == sent.size() ? 3 : 2;
      // The label sits in the high four bits, the packet type in bits 2 and 3, and command or
      // response in the low bits. A start packet of this response is 0x70, 0x04 and 0x02 together,
      // 0x76.
      EXPECT_EQ(sent[i][0], 0x70 | type << 2 | AVCT_RSP) << i;
      size_t skip = 1;
      if (type == 0) skip = 3;
      if (type == 1) {
        EXPECT_EQ(sent[i][1], c.count);
        skip = 4;
      }
      // The PID travels in single and start packets and takes the last two header bytes in both,
      // so it can be read back from skip although the start packet has the packet count in front
      // of it.
      if (type <= 1) {
        EXPECT_EQ(sent[i][skip - 2] << 8 | sent[i][skip - 1], kPid);
      }
      joined.insert(joined.end(), sent[i].begin() + skip, sent[i].end());
    }
    EXPECT_EQ(joined, body);
  }
}

TEST_F(AvctTest, ReassemblyDeliversWholeMessagesAndDropsBrokenOnes) {
  const UINT8 h = Create(kPid, AVCT_ACP);
  PeerOpensControlChannel();
  ASSERT_EQ(Events(), (std::vector<CtrlEvent>{{h, AVCT_CONNECT_IND_EVT, 0, true}}));
  struct Case {
    const char* name;
    std::vector<Bytes> packets;
    std::vector<RxMsg> delivered;
  };
  // The cases run one after another on the same open channel, so each must leave no half-built
  // message behind. First bytes read as label, type and kind: 0x44 starts a command with label 4,
  // 0x50 is a whole command with label 5, and 0x4C is the end of label 4, which by then has
  // nothing left to complete.
  const Case cases[] = {
      {"single", {{0x10, 0x11, 0x0E, 0xAA}}, {{h, 1, AVCT_CMD, AVCT_DATA_CTRL, {0xAA}}}},
      {"start, continue, end",
       {{0x26, 3, 0x11, 0x0E, 1, 2}, {0x2A, 3, 4}, {0x2E, 5}},
       {{h, 2, AVCT_RSP, AVCT_DATA_CTRL, {1, 2, 3, 4, 5}}}},
      {"3-byte start, continue without start", {{0x34, 3, 0x11}, {0x38, 9}}, {}},
      {"single during reassembly, then the old end",
       {{0x44, 3, 0x11, 0x0E, 1}, {0x50, 0x11, 0x0E, 7}, {0x4C, 2}},
       {{h, 5, AVCT_CMD, AVCT_DATA_CTRL, {7}}}},
      {"command with IPID", {{0x61, 0x11, 0x0E, 1}}, {}},
      {"response with IPID", {{0x63, 0x11, 0x0E, 1}}, {{h, 6, AVCT_REJ, AVCT_DATA_CTRL, {1}}}},
      {"empty and short singles", {{}, {0x70, 0x11}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Msgs().clear();
    for (const Bytes& p : c.packets) PeerSendsCtrl(p);
    EXPECT_EQ(Msgs(), c.delivered);
  }
  // None of the packets above, broken or whole, makes the stack send an answer of its own, not
  // even the command that carries the IPID bit.
  EXPECT_TRUE(CtrlSent().empty());
}

TEST_F(AvctTest, AMessageThatOutgrowsTheReassemblyBufferIsDropped) {
  Create(kPid, AVCT_ACP);
  PeerOpensControlChannel();
  // 2,496 bytes in 500-byte packets; the buffer holds 2,192.
  Bytes first = {0x24, 6, 0x11, 0x0E};
  // Four of the 500 bytes are header, so the start brings 496 bytes of body; each continue packet
  // brings 499.
  first.resize(500, 1);
  PeerSendsCtrl(first);
  Bytes cont = {0x28};
  cont.resize(500, 2);
  // After three continues 1,993 bytes of body are held. The fourth would make 2,492 and is the one
  // that no longer fits, and the end packet after it must not deliver the part that did.
  for (int i = 0; i < 4; ++i) PeerSendsCtrl(cont);
  PeerSendsCtrl({0x2C, 3});
  EXPECT_TRUE(Msgs().empty());
  // What fits still arrives whole.
  PeerSendsCtrl(first);
  // The start packet still announces 6 packets and only 5 come. The message is expected all the
  // same, so the end packet completes it and not the count.
  for (int i = 0; i < 3; ++i) PeerSendsCtrl(cont);
  PeerSendsCtrl({0x2C, 3});
  ASSERT_EQ(Msgs().size(), 1u);
  EXPECT_EQ(Msgs()[0].data.size(), 496u + 3 * 499 + 1);
}

TEST_F(AvctTest, UnknownProfilesAreAnsweredWithIpidOnlyForCommands) {
  Create(kPid, AVCT_ACP);
  PeerOpensControlChannel();
  SentLog().clear();
  PeerSendsCtrl({0x90, 0x12, 0x34, 0x01, 0x02});  // command, label 9
  PeerSendsCtrl({0xA2, 0x12, 0x34, 0x01});        // response
  // The answer 0x93 keeps label 9 and sets the response and IPID bits, followed by the unknown PID
  // and no body. The response with label 10 gets nothing back.
  EXPECT_EQ(CtrlSent(), (std::vector<Bytes>{{0x93, 0x12, 0x34}}));
  EXPECT_TRUE(Msgs().empty());
}

TEST_F(AvctTest, PeersControlChannelWhileOursConnectsIsRefusedWithoutThePassiveBit) {
  Create(kPid, AVCT_INT, 0);
  // Our request has to be out before the peer's arrives, otherwise there is no collision to test.
  ASSERT_EQ(Sigs(L2CAP_CMD_CONN_REQ).size(), 1u);
  EXPECT_EQ(PeerConnReq(AVCT_PSM, kPeerCtrl, 0x22), L2CAP_CONN_NO_RESOURCES);
}

TEST_F(AvctTest, PeersControlChannelWinsOverOursWithThePassiveBit) {
  const UINT8 h = Create(kPid, AVCT_INT, AVCT_PASSIVE);
  ASSERT_EQ(Sigs(L2CAP_CMD_CONN_REQ).size(), 1u);
  EXPECT_EQ(PeerConnReq(AVCT_PSM, kPeerCtrl, 0x22), L2CAP_CONN_OK);
  // A connection response begins with the responder's own channel ID, here the one our side gave
  // to the peer's channel.
  const UINT16 theirs = U16(Sigs(L2CAP_CMD_CONN_RSP).back().data, 0);
  // Our own attempt connects after all: it goes at once.
  const UINT16 ours = AcceptOurConnReq(AVCT_PSM, 0x0077);
  ASSERT_NE(ours, theirs);
  const auto discs = Sigs(L2CAP_CMD_DISC_REQ);
  ASSERT_EQ(discs.size(), 1u);
  // A disconnection request names the receiver's channel first and the sender's second, so 0x0077
  // is the peer's end of our surplus attempt and the next field is ours.
  EXPECT_EQ(U16(discs[0].data, 0), 0x0077);
  EXPECT_EQ(U16(discs[0].data, 2), ours);
  // The peer's channel carries the connection.
  ctrl_ = theirs;
  PeerConfigReq(theirs, 100);
  PeerConfigRsp(theirs);
  // The event is the confirmation of an initiator, not an indication, although the channel that
  // opened is the one the peer asked for: the connection was created with AVCT_INT.
  EXPECT_EQ(Events(), (std::vector<CtrlEvent>{{h, AVCT_CONNECT_CFM_EVT, 0, true}}));
  EXPECT_EQ(AVCT_GetPeerMtu(h), 100);
}

TEST_F(AvctTest, BrowsingMtuOfThePeerIsBoundedBothWays) {
  const UINT8 h = Create(kPid, AVCT_ACP);
  PeerOpensControlChannel();
  ASSERT_EQ(AVCT_CreateBrowse(h, AVCT_ACP), AVCT_SUCCESS);
  EXPECT_EQ(AVCT_GetBrowseMtu(h), AVCT_MIN_BROWSE_MTU);
  ASSERT_EQ(PeerConnReq(AVCT_BR_PSM, kPeerBr, 0x40), L2CAP_CONN_OK);
  intr_ = U16(Sigs(L2CAP_CMD_CONN_RSP).back().data, 0);
  Events().clear();

  // 100 is below the smallest browsing MTU, so the answer refuses it and proposes 335. The channel
  // stays in configuration, and the peer may ask again.
  PeerBrowseConfigReq(100, 0x41);
  EXPECT_EQ(OurLastConfigRsp(), (std::pair<UINT16, UINT16>{L2CAP_CFG_UNACCEPTABLE_PARAMS, 335}));
  // Our own request is now confirmed, but the peer's has not been accepted yet. Both directions
  // are needed before the channel counts as open.
  PeerConfigRsp(intr_);
  EXPECT_TRUE(Events().empty());  // still configuring

  // A value that is too large is not refused: it is accepted and cut down, so 3000 becomes 2179
  // both in the answer and in what AVCT_GetBrowseMtu reports.
  PeerBrowseConfigReq(3000, 0x42);
  EXPECT_EQ(OurLastConfigRsp(), (std::pair<UINT16, UINT16>{L2CAP_CFG_OK, 2179}));
  EXPECT_EQ(Events(), (std::vector<CtrlEvent>{{h, AVCT_BROWSE_CONN_IND_EVT, 0, true}}));
  EXPECT_EQ(AVCT_GetBrowseMtu(h), 2179);

  // Browsing never fragments: a start packet is dropped, a single delivered.
  PeerSendsBrowse({0x14, 2, 0x11, 0x0E, 1});
  // 0x30 is a single command with label 3; 0x14 before it is a start packet with label 1 and
  // leaves no trace in the messages.
  PeerSendsBrowse({0x30, 0x11, 0x0E, 0x71, 0, 0});
  EXPECT_EQ(Msgs(), (std::vector<RxMsg>{{h, 3, AVCT_CMD, AVCT_DATA_BROWSE, {0x71, 0, 0}}}));
}

// The peer configures the open control and browsing channels again: each gets our answer and our
// own request, stays open without a second connect event, and takes the new MTU.
TEST_F(AvctTest, ChannelsConfiguredAgainByThePeerStayOpenWithTheNewMtu) {
  const UINT8 h = Create(kPid, AVCT_ACP);
  PeerOpensControlChannel();
  ASSERT_EQ(AVCT_CreateBrowse(h, AVCT_ACP), AVCT_SUCCESS);
  ASSERT_EQ(PeerConnReq(AVCT_BR_PSM, kPeerBr, 0x40), L2CAP_CONN_OK);
  intr_ = U16(Sigs(L2CAP_CMD_CONN_RSP).back().data, 0);
  PeerBrowseConfigReq(1000);
  PeerConfigRsp(intr_);
  ASSERT_EQ(AVCT_GetBrowseMtu(h), 1000);
  Events().clear();

  struct Case {
    const char* name;
    UINT16 cid;
    UINT16 mtu;
    // Each channel's MTU is read through its own query, so the row carries the function to ask.
    UINT16 (*mtu_now)(UINT8);
  } cases[] = {{"control", ctrl_, 48, AVCT_GetPeerMtu}, {"browsing", intr_, 700, AVCT_GetBrowseMtu}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = PeerReconfigures(c.cid, c.mtu, sec_test::kAclHandle);
    EXPECT_EQ(r.rsp_result, L2CAP_CFG_OK);
    EXPECT_EQ(r.our_reqs, 1);
    EXPECT_TRUE(r.open);
    EXPECT_TRUE(Events().empty());
    EXPECT_EQ(c.mtu_now(h), c.mtu);
  }
  // Messages go out cut to the control channel's new MTU.
  SentLog().clear();
  // 46 bytes are one more than 48 - 3, so the message needs a start and an end packet.
  ASSERT_EQ(AVCT_MsgReq(h, 7, AVCT_RSP, UserMsg(Pattern(46))), AVCT_SUCCESS);
  EXPECT_EQ(CtrlSent().size(), 2u);
}

TEST_F(AvctTest, MtuQueriesOfUnboundHandles) {
  const UINT8 acp = Create(kPid, AVCT_ACP);
  // Before a channel exists, and for handles that were not created, the queries return the
  // defaults and not an error, so a caller cannot tell these cases apart by the MTU.
  EXPECT_EQ(AVCT_GetPeerMtu(acp), AVCT_DEFAULT_PEER_MTU);
  EXPECT_EQ(AVCT_GetBrowseMtu(acp), AVCT_MIN_BROWSE_MTU);
  EXPECT_EQ(AVCT_GetPeerMtu(5), AVCT_DEFAULT_PEER_MTU);
  EXPECT_EQ(AVCT_GetBrowseMtu(6), AVCT_MIN_BROWSE_MTU);
  EXPECT_EQ(AVCT_MsgReq(acp, 0, AVCT_CMD, UserMsg({1})), AVCT_NOT_OPEN);
  EXPECT_EQ(AVCT_MsgReq(9, 0, AVCT_CMD, UserMsg({1})), AVCT_BAD_HANDLE);
  // The same unbound handle gave AVCT_NOT_OPEN two lines up. With no message the result is
  // AVCT_NO_RESOURCES, so the message is checked before the binding.
  EXPECT_EQ(AVCT_MsgReq(acp, 0, AVCT_CMD, nullptr), AVCT_NO_RESOURCES);
  EXPECT_EQ(AVCT_RemoveConn(9), AVCT_BAD_HANDLE);
  EXPECT_EQ(AVCT_CreateBrowse(4, AVCT_INT), AVCT_BAD_HANDLE);
  EXPECT_EQ(AVCT_CreateBrowse(acp, AVCT_INT), AVCT_NOT_OPEN);
}

TEST_F(AvctTest, TwoProfilesShareTheChannelUntilTheLastGoes) {
  const UINT8 a = Create(kPid, AVCT_INT);
  const UINT8 b = Create(kOtherPid, AVCT_INT);
  // The PID is already taken by the first initiator, and the last argument is the result expected.
  // The other PID was accepted above, which is what lets two connections share the channel.
  Create(kPid, AVCT_INT, 0, AVCT_PID_IN_USE);
  PeerTakesOurControlChannel();
  EXPECT_EQ(Events(), (std::vector<CtrlEvent>{{a, AVCT_CONNECT_CFM_EVT, 0, true}, {b, AVCT_CONNECT_CFM_EVT, 0, true}}));
  Events().clear();

  ASSERT_EQ(AVCT_RemoveConn(a), AVCT_SUCCESS);
  // The other profile still uses the channel, so this release is confirmed at once and sends
  // nothing to the peer.
  EXPECT_EQ(Events(), (std::vector<CtrlEvent>{{a, AVCT_DISCONNECT_CFM_EVT, 0, false}}));
  EXPECT_TRUE(Sigs(L2CAP_CMD_DISC_REQ).empty());
  Events().clear();

  ASSERT_EQ(AVCT_RemoveConn(b), AVCT_SUCCESS);
  EXPECT_EQ(Sigs(L2CAP_CMD_DISC_REQ).size(), 1u);
  // The last user's release is confirmed when the peer has answered the disconnection, not when it
  // is asked for. Until then the handle is still held.
  EXPECT_TRUE(Events().empty());
  PeerDiscRsps();
  EXPECT_EQ(Events(), (std::vector<CtrlEvent>{{b, AVCT_DISCONNECT_CFM_EVT, 0, true}}));
  EXPECT_EQ(AVCT_RemoveConn(b), AVCT_BAD_HANDLE);
}

TEST_F(AvctTest, RemovedAcceptorIsNotBoundAgainByThePeersNextChannel) {
  const UINT8 h = Create(kPid, AVCT_ACP);
  PeerOpensControlChannel();
  ASSERT_EQ(AVCT_RemoveConn(h), AVCT_SUCCESS);
  PeerDiscRsps();
  EXPECT_EQ(Events().back(), (CtrlEvent{h, AVCT_DISCONNECT_CFM_EVT, 0, true}));
  EXPECT_EQ(AVCT_RemoveConn(h), AVCT_BAD_HANDLE);
  // Nobody wants the next channel: it is dropped once open.
  Events().clear();
  SentLog().clear();
  // The channel is let through to the open state although no connection is left to take it; the
  // disconnection request follows from our side and no event reaches a user.
  PeerOpensControlChannel();
  EXPECT_TRUE(Events().empty());
  EXPECT_EQ(Sigs(L2CAP_CMD_DISC_REQ).size(), 1u);
}

TEST_F(AvctTest, BrowsingMessageOpensTheChannelAndTheLatestGoesOut) {
  const UINT8 h = Create(kPid, AVCT_INT);
  PeerTakesOurControlChannel();
  ASSERT_EQ(AVCT_CreateBrowse(h, AVCT_ACP), AVCT_SUCCESS);  // permitted, not opened
  EXPECT_TRUE(Sigs(L2CAP_CMD_CONN_REQ).size() == 1);
  // With no browsing channel open, the message starts the connection and waits. A second one takes
  // the place of the first, so the message with label 1 does not go out.
  ASSERT_EQ(AVCT_MsgReq(h, 1, AVCT_CMD, UserMsg({0x70, 0, 2, 0, 1}, AVCT_DATA_BROWSE)), AVCT_SUCCESS);
  ASSERT_EQ(AVCT_MsgReq(h, 2, AVCT_CMD, UserMsg({0x71, 0, 1, 9}, AVCT_DATA_BROWSE)), AVCT_SUCCESS);
  intr_ = AcceptOurConnReq(AVCT_BR_PSM, kPeerBr);
  // Our configuration asks for enhanced retransmission with the browsing MTU.
  const Bytes cfg = Sigs(L2CAP_CMD_CONFIG_REQ).back().data;
  // (L2CAP sends the time-outs of a request as 0; MPS 0 is its own choice.)
  const Bytes mode = {L2CAP_CFG_TYPE_FCR, 9, L2CAP_FCR_ERTM_MODE, 10, 20};
  // Options are little-endian: 0xF0, 0x03 is 0x03F0, an MTU of 1008.
  const Bytes mtu = {L2CAP_CFG_TYPE_MTU, 2, 0xF0, 0x03};
  EXPECT_NE(std::search(cfg.begin(), cfg.end(), mode.begin(), mode.end()), cfg.end());
  EXPECT_NE(std::search(cfg.begin(), cfg.end(), mtu.begin(), mtu.end()), cfg.end());
  EXPECT_TRUE(BrowseSent().empty());
  PeerBrowseConfigReq(1000);
  PeerConfigRsp(intr_);
  EXPECT_EQ(Events().back(), (CtrlEvent{h, AVCT_BROWSE_CONN_CFM_EVT, 0, true}));
  EXPECT_EQ(BrowseSent(), (std::vector<Bytes>{{0x20, 0x11, 0x0E, 0x71, 0, 1, 9}}));

  // A message longer than the peer's MTU - 3 is not sent.
  Bytes big(998, 0);
  ASSERT_EQ(AVCT_MsgReq(h, 3, AVCT_CMD, UserMsg(big, AVCT_DATA_BROWSE)), AVCT_SUCCESS);
  EXPECT_EQ(BrowseSent().size(), 1u);
  big.resize(997);
  ASSERT_EQ(AVCT_MsgReq(h, 3, AVCT_CMD, UserMsg(big, AVCT_DATA_BROWSE)), AVCT_SUCCESS);
  EXPECT_EQ(BrowseSent().size(), 2u);

  // Releasing the connection closes browsing first, then the control channel.
  Events().clear();
  ASSERT_EQ(AVCT_RemoveConn(h), AVCT_SUCCESS);
  // Both disconnection requests are out before the peer has answered either; the confirmations
  // then come in the order browsing, control.
  EXPECT_EQ(Sigs(L2CAP_CMD_DISC_REQ).size(), 2u);
  PeerDiscRsps();
  EXPECT_EQ(Events(), (std::vector<CtrlEvent>{{h, AVCT_BROWSE_DISCONN_CFM_EVT, 0, false},
                                              {h, AVCT_DISCONNECT_CFM_EVT, 0, true}}));
  EXPECT_EQ(AVCT_RemoveConn(h), AVCT_BAD_HANDLE);
}

}  // namespace
