// The AVDTP core with its real signalling message layer, against a peer that speaks in bytes on
// the signalling channel: what our API puts on the air, and what the machines make of the peer's
// packets.
#include <gtest/gtest.h>

#include <functional>

#include "stack/l2cap/l2c_int.h"
#include "tests/stack/avdt/avdt_peer_fixture.h"

namespace avdt_test {
namespace {

constexpr UINT16 kPeerSig = 0x0050;
constexpr UINT16 kPeerMedia = 0x0051;
constexpr UINT8 kPeerSeid = 1;  // the peer's source SEP

class AvdtSigTest : public AvdtPeerFixture {
 protected:
  // AVDTP payloads we sent to the peer's channel `peer_cid`, whole L2CAP frames put together
  // from their ACL fragments.
  static std::vector<Bytes> OnChannel(UINT16 peer_cid) {
    std::vector<Bytes> out;
    Bytes frame;
    size_t want = 0;
    for (const testsupport::SentPacket& s : testsupport::SentLog()) {
      if (s.event != BT_EVT_TO_LM_HCI_ACL || s.bytes.size() < 4) continue;
      const bool start = (U16(s.bytes, 0) & 0x3000) != 0x1000;
      if (start) {
        if (s.bytes.size() < 8) continue;
        frame.assign(s.bytes.begin() + 4, s.bytes.end());
        want = 4 + U16(s.bytes, 4);
      } else {
        frame.insert(frame.end(), s.bytes.begin() + 4, s.bytes.end());
      }
      if (frame.size() == want && U16(frame, 2) == peer_cid) out.emplace_back(frame.begin() + 4, frame.end());
    }
    return out;
  }
  static std::vector<Bytes> TakeSignals() {
    std::vector<Bytes> out = OnChannel(kPeerSig);
    testsupport::SentLog().clear();
    return out;
  }
  void PeerSends(UINT16 our_cid, const Bytes& payload) {
    l2c_rcv_acl_packet(MakeAcl(AclFrame(sec_test::kAclHandle, our_cid, payload)));
  }

  // The peer opens the signalling channel, configures our sink `hdl` with SBC from its source
  // SEP and opens it, connecting the media channel. Every answer of ours is checked on the way.
  void PeerOpensSignalling() {
    ASSERT_EQ(L2CAP_CONN_OK, PeerConnReq(kPeerSig, 0x20));
    sig_ = OurCidFor(kPeerSig);
    PeerConfigReq(sig_, kSigMtu);
    PeerConfigRsp(sig_);
    testsupport::SentLog().clear();
  }
  void PeerOpensStream(UINT8 hdl) {
    PeerOpensSignalling();
    const UINT8 seid = static_cast<UINT8>(hdl << 2);
    PeerSends(sig_, {0x30, 0x03, seid, kPeerSeid << 2, 0x01, 0x00, 0x07, 0x06, 0x00, 0x00, 0x21, 0x15, 0x02, 0x35});
    ASSERT_EQ(1u, EventsOf(AVDT_CONFIG_IND_EVT).size());
    ASSERT_EQ(AVDT_RES_SUCCESS, AVDT_ConfigRsp(hdl, 3, 0, 0));
    PeerSends(sig_, {0x40, 0x06, seid});
    EXPECT_EQ((std::vector<Bytes>{{0x32, 0x03}, {0x42, 0x06}}), TakeSignals());
    ASSERT_EQ(L2CAP_CONN_OK, PeerConnReq(kPeerMedia, 0x21));
    media_ = OurCidFor(kPeerMedia);
    PeerConfigReq(media_, 895);
    PeerConfigRsp(media_);
    ASSERT_EQ(1u, EventsOf(AVDT_OPEN_IND_EVT).size());
    testsupport::SentLog().clear();
  }

  UINT16 sig_ = 0;
  UINT16 media_ = 0;
};

TEST_F(AvdtSigTest, UnansweredDelayReportFailsAtItsTimeOutAndTheNextCommandGoes) {
  const UINT8 snk = AddStream(AVDT_TSEP_SNK, kSbc);
  PeerOpensStream(snk);
  ASSERT_EQ(AVDT_RES_SUCCESS, AVDT_DelayReport(snk, kPeerSeid, 1500));
  AVDT_SEP_INFO seps[4];
  ASSERT_EQ(AVDT_RES_SUCCESS, AVDT_DiscoverReq(kPeer, seps, 4, RecordEvent));
  EXPECT_EQ((std::vector<Bytes>{{0x00, 0x0D, 0x04, 0x05, 0xDC}}), TakeSignals()) << "one command at a time";
  AdvanceSeconds(3);
  EXPECT_TRUE(TakeSignals().empty());
  AdvanceSeconds(1);  // the retransmission time-out
  EXPECT_EQ((std::vector<Bytes>{{0x10, 0x01}}), TakeSignals());
  EXPECT_TRUE(EventsOf(AVDT_DELAY_REPORT_CFM_EVT).empty()) << "a delay report's failure reaches nobody";
  // The peer's late answer to the delay report matches nothing; the discover is still waited for.
  PeerSends(sig_, {0x02, 0x0D});
  EXPECT_TRUE(EventsOf(AVDT_DELAY_REPORT_CFM_EVT).empty());
  PeerSends(sig_, {0x12, 0x01, 0x04, 0x08});
  const auto found = EventsOf(AVDT_DISCOVER_CFM_EVT);
  ASSERT_EQ(1u, found.size());
  EXPECT_EQ(0, found[0].hdr.err_code);
}

// The peer's commands to a free SBC sink that our side refuses, in bytes both ways; after each the
// stream is still free.
TEST_F(AvdtSigTest, CommandsToAFreeStreamAreRefusedInBytes) {
  const UINT8 snk = AddStream(AVDT_TSEP_SNK, kSbc);
  PeerOpensSignalling();
  struct Row {
    const char* what;
    Bytes cmd;
    std::vector<Bytes> answer;
  };
  const Row rows[] = {
      {"another codec type", {0x00, 0x03, 0x04, 0x04, 0x01, 0x00, 0x07, 0x06, 0x00, 0x01, 0x21, 0x15, 0x02, 0x35},
       {{0x03, 0x03, 0x07, 0x29}}},
      {"no codec: the last category", {0x10, 0x03, 0x04, 0x04, 0x01, 0x00}, {{0x13, 0x03, 0x01, 0x1A}}},
      {"multiplexing for reporting before any reporting element",
       {0x20, 0x03, 0x04, 0x04, 0x01, 0x00, 0x06, 0x05, 0x80, 0x08, 0x08, 0x10, 0x10, 0x07, 0x06, 0x00, 0x00, 0x21,
        0x15, 0x02, 0x35},
       {{0x23, 0x03, 0x06, 0x28}}},
      {"recovery type 2", {0x30, 0x03, 0x04, 0x04, 0x01, 0x00, 0x03, 0x03, 0x02, 0x01, 0x01}, {{0x33, 0x03, 0x03, 0x22}}},
      {"unknown signal 14", {0x40, 0x0E}, {{0x41, 0x0E}}},
      {"abort without its SEID: not answered", {0x50, 0x0A}, {}},
      {"start of a stream not open", {0x60, 0x07, 0x04}, {{0x63, 0x07, 0x04, 0x31}}},
  };
  for (const Row& r : rows) {
    PeerSends(sig_, r.cmd);
    EXPECT_EQ(r.answer, TakeSignals()) << r.what;
    EXPECT_EQ(AVDT_SCB_IDLE_ST, avdt_scb_from_handle(snk)->state) << r.what;
    EXPECT_FALSE(avdt_scb_from_handle(snk)->in_use) << r.what;
  }
  EXPECT_TRUE(EventsOf(AVDT_CONFIG_IND_EVT).empty());
}

// The peer's commands to an open stream whose SEP does without suspend and security control, in
// order: each answer in bytes; an abort closes the stream once the peer drops the media channel.
TEST_F(AvdtSigTest, CommandsToAnOpenStreamAnsweredInBytes) {
  const UINT8 snk = AddStream(AVDT_TSEP_SNK, kSbc, AVDT_NSC_SUSPEND | AVDT_NSC_SECURITY);
  PeerOpensStream(snk);
  struct Row {
    const char* what;
    Bytes cmd;
    std::vector<Bytes> answer;
    UINT8 state;
  };
  const Row rows[] = {
      {"get configuration", {0x50, 0x04, 0x04}, {{0x52, 0x04, 0x01, 0x00, 0x07, 0x06, 0x00, 0x00, 0x21, 0x15, 0x02, 0x35}},
       AVDT_SCB_OPEN_ST},
      {"security control, not supported", {0x60, 0x0B, 0x04, 0x01, 0x02}, {{0x63, 0x0B, 0x19}}, AVDT_SCB_OPEN_ST},
      {"start", {0x70, 0x07, 0x04}, {{0x72, 0x07}}, AVDT_SCB_STREAM_ST},
      {"suspend, not supported", {0x80, 0x09, 0x04}, {{0x83, 0x09, 0x04, 0x19}}, AVDT_SCB_STREAM_ST},
      {"abort", {0x90, 0x0A, 0x04}, {{0x92, 0x0A}}, AVDT_SCB_CLOSING_ST},
  };
  for (const Row& r : rows) {
    PeerSends(sig_, r.cmd);
    EXPECT_EQ(r.answer, TakeSignals()) << r.what;
    EXPECT_EQ(r.state, avdt_scb_from_handle(snk)->state) << r.what;
  }
  EXPECT_TRUE(EventsOf(AVDT_CLOSE_IND_EVT).empty());
  Bytes d;
  Put16(d, media_);
  Put16(d, kPeerMedia);
  Sig(L2CAP_CMD_DISC_REQ, 0x61, d);
  EXPECT_EQ(1u, EventsOf(AVDT_CLOSE_IND_EVT).size());
  EXPECT_EQ(AVDT_SCB_IDLE_ST, avdt_scb_from_handle(snk)->state);
}

// The peer configures the open signalling and media channels again: each gets our answer and our
// own request and stays open with no event for the user; the stream goes on answering.
TEST_F(AvdtSigTest, ChannelsConfiguredAgainByThePeerStayOpen) {
  const UINT8 snk = AddStream(AVDT_TSEP_SNK, kSbc);
  PeerOpensStream(snk);
  Events().clear();
  for (const UINT16 cid : {sig_, media_}) {
    const auto r = PeerReconfigures(cid, 700, sec_test::kAclHandle);
    EXPECT_EQ(r.rsp_result, L2CAP_CFG_OK) << cid;
    EXPECT_EQ(r.our_reqs, 1) << cid;
    EXPECT_TRUE(r.open) << cid;
    EXPECT_EQ(avdt_ad_tc_tbl_by_lcid(cid)->peer_mtu, 700) << cid;
  }
  EXPECT_TRUE(Events().empty());
  testsupport::SentLog().clear();
  PeerSends(sig_, {0x70, 0x07, 0x04});
  EXPECT_EQ((std::vector<Bytes>{{0x72, 0x07}}), TakeSignals());
  EXPECT_EQ(AVDT_SCB_STREAM_ST, avdt_scb_from_handle(snk)->state);
}

// Answers to our commands, in bytes: one with another label is dropped; a reject without
// parameters fails the waiting command as not supported and the queued one goes out; that one,
// unanswered, fails at the retransmission time-out with 8.
TEST_F(AvdtSigTest, AnswersToOurCommandsAreMatchedByLabel) {
  const UINT8 a = AddStream(AVDT_TSEP_SRC, kSbc);
  const UINT8 b = AddStream(AVDT_TSEP_SRC, kSbc);
  PeerOpensSignalling();
  AVDT_STREAM_CFG cfg = CodecCfg(kSbc);
  ASSERT_EQ(AVDT_RES_SUCCESS, AVDT_OpenReq(a, kPeer, 1, &cfg));
  ASSERT_EQ(AVDT_RES_SUCCESS, AVDT_OpenReq(b, kPeer, 2, &cfg));
  const Bytes codec = {0x01, 0x00, 0x07, 0x06, 0x00, 0x00, 0x21, 0x15, 0x02, 0x35};
  Bytes first = {0x00, 0x03, 0x04, static_cast<UINT8>(a << 2)};
  first.insert(first.end(), codec.begin(), codec.end());
  EXPECT_EQ(std::vector<Bytes>{first}, TakeSignals()) << "one command at a time";
  PeerSends(sig_, {0x52, 0x03});
  EXPECT_TRUE(EventsOf(AVDT_OPEN_CFM_EVT).empty()) << "another label";
  EXPECT_TRUE(TakeSignals().empty());
  PeerSends(sig_, {0x03, 0x03});
  auto cfm = EventsOf(AVDT_OPEN_CFM_EVT);
  ASSERT_EQ(1u, cfm.size());
  EXPECT_EQ(a, cfm[0].handle);
  EXPECT_EQ(AVDT_ERR_NSC, cfm[0].hdr.err_code);
  Bytes second = {0x10, 0x03, 0x08, static_cast<UINT8>(b << 2)};
  second.insert(second.end(), codec.begin(), codec.end());
  EXPECT_EQ(std::vector<Bytes>{second}, TakeSignals());
  AdvanceSeconds(3);
  EXPECT_EQ(1u, EventsOf(AVDT_OPEN_CFM_EVT).size());
  AdvanceSeconds(1);
  cfm = EventsOf(AVDT_OPEN_CFM_EVT);
  ASSERT_EQ(2u, cfm.size());
  EXPECT_EQ(b, cfm[1].handle);
  EXPECT_EQ(AVDT_ERR_TIMEOUT, cfm[1].hdr.err_code);
  EXPECT_TRUE(TakeSignals().empty()) << "not resent";
}

TEST_F(AvdtSigTest, SecurityDataThatCannotFitOneMessageIsRefused) {
  const UINT8 snk = AddStream(AVDT_TSEP_SNK, kSbc);
  PeerOpensStream(snk);
  const UINT16 room = avdt_msg_max_params();
  Bytes data(room + 1, 0x5A);
  // The peer's security command, so that there is one to answer.
  Bytes cmd = {0x50, 0x0B, static_cast<UINT8>(snk << 2), 0x01, 0x02};
  PeerSends(sig_, cmd);
  ASSERT_EQ(1u, EventsOf(AVDT_SECURITY_IND_EVT).size());
  struct Row {
    const char* what;
    std::function<UINT16(UINT16)> call;
    UINT16 len;
    UINT16 result;
    size_t on_air;  // AVDTP bytes sent
  };
  const Row rows[] = {
      {"command, data and SEID byte fill the message",
       [&](UINT16 n) { return AVDT_SecurityReq(snk, data.data(), n); }, static_cast<UINT16>(room - 1),
       AVDT_RES_SUCCESS, 2u + room},
      {"command one byte over", [&](UINT16 n) { return AVDT_SecurityReq(snk, data.data(), n); }, room,
       AVDT_RES_BAD_PARAMS, 0},
      {"answer one byte over", [&](UINT16 n) { return AVDT_SecurityRsp(snk, 5, 0, data.data(), n); },
       static_cast<UINT16>(room + 1), AVDT_RES_BAD_PARAMS, 0},
      {"answer filling the message", [&](UINT16 n) { return AVDT_SecurityRsp(snk, 5, 0, data.data(), n); }, room,
       AVDT_RES_SUCCESS, 2u + room},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(r.result, r.call(r.len)) << r.what;
    const std::vector<Bytes> sent = TakeSignals();
    if (r.on_air == 0) {
      EXPECT_TRUE(sent.empty()) << r.what;
    } else {
      ASSERT_EQ(1u, sent.size()) << r.what;
      EXPECT_EQ(r.on_air, sent[0].size()) << r.what;
      EXPECT_EQ(0x0B, sent[0][1]) << r.what;
    }
  }
}

}  // namespace
}  // namespace avdt_test
