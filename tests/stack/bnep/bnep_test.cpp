// BNEP on the L2CAP fixture, the test playing the peer's L2CAP on PSM 15: the setup handshake both
// ways with its security check, the frames on the air byte by byte (header compression, extension
// headers, control messages and filters) and the time-outs and limits.
#include <string>
#include <vector>

#include "bnep_fixture.h"

namespace bnep_test {
namespace {

using Texts = std::vector<std::string>;

const BD_ADDR kOther = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
const BD_ADDR kOther2 = {0x02, 0x66, 0x77, 0x88, 0x99, 0xAA};
// The lowest bit of the first octet marks a group address. It is set in 0x01 here and clear in the
// 0x02 that starts kOther and kOther2, so those two count as unicast.
const BD_ADDR kMulticast = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x01};

// Takes two hex digits per octet and skips spaces, so a text may start with a space, as the
// repeated ranges appended in the control message test do. A single digit left at the end is
// dropped, and an empty text gives no octets.
Bytes FromHex(const std::string& hex) {
  Bytes out;
  // The step is in the body because it varies: one character for a space, two for an octet.
  for (size_t i = 0; i + 1 < hex.size();) {
    if (hex[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(static_cast<UINT8>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return out;
}

class BnepTest : public BnepFixture {};

// Plays the handshake by hand instead of through WeOpen, because the signalling in between is what
// gets checked: connection request, configuration in both directions, setup request, setup
// response.
TEST_F(BnepTest, OriginatorCountersASmallMtuAndSendsTheSetupRequestOnceSecurityPasses) {
  Link();
  UINT16 handle = 0;
  const tBT_UUID src = Uuid16(kPanu), dst = Uuid16(kNap);
  ASSERT_EQ(BNEP_Connect(kPeer, &src, &dst, &handle), BNEP_SUCCESS);
  // Handles count from 1, while the control blocks count from 0: handle 1 is bnep_cb.bcb[0] in the
  // tests below.
  EXPECT_EQ(handle, 1);
  const auto reqs = Sigs(L2CAP_CMD_CONN_REQ);
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(U16(reqs[0].data, 0), BT_PSM_BNEP);
  const UINT16 cid = U16(reqs[0].data, 2);
  PeerConnRsp(reqs[0].id, cid, 0);
  // Our configuration: MTU 1691 (the flush time-out is the infinite default, which goes unsaid).
  const auto cfgs = Sigs(L2CAP_CMD_CONFIG_REQ);
  ASSERT_EQ(cfgs.size(), 1u);
  // The first 4 octets, channel and flags, are skipped. What remains is the option: type 1, length
  // 2, and 1691 = 0x069B with the low octet first.
  EXPECT_EQ(testsupport::Hex(Bytes(cfgs[0].data.begin() + 4, cfgs[0].data.end())), "01 02 9B 06");
  // A peer offering 672 is answered "unacceptable" with ours; 1691 is taken.
  PeerConfigReq(cid, 672, 0x31);
  PeerConfigReq(cid, BNEP_MTU_SIZE, 0x32);
  const auto rsps = Sigs(L2CAP_CMD_CONFIG_RSP);
  ASSERT_EQ(rsps.size(), 2u);
  // After channel and flags comes the result, 0x0001 with the low octet first, then the MTU option
  // carrying our 1691 as the counter-offer.
  EXPECT_EQ(testsupport::Hex(Bytes(rsps[0].data.begin() + 4, rsps[0].data.end())), "01 00 01 02 9B 06");
  EXPECT_EQ(testsupport::Hex(Bytes(rsps[1].data.begin() + 4, rsps[1].data.end())), "00 00");
  PeerConfigRsp(cid);
  // Type 1 (control), message 1 (setup request), UUID size 2, then the destination 0x1116 before
  // the source 0x1115. BNEP puts the high octet first, unlike the L2CAP fields above.
  EXPECT_EQ(Frames(), (Texts{"01 01 02 11 16 11 15"}));
  EXPECT_TRUE(H().states.empty());
  PeerFrame(cid, {0x01, 0x02, 0x00, 0x00});
  EXPECT_EQ(H().states, (Texts{"1:0:0"}));
  tBNEP_STATUS st{};
  ASSERT_EQ(BNEP_GetStatus(handle, &st), BNEP_SUCCESS);
  EXPECT_EQ(st.con_status, 1);
  EXPECT_EQ(st.rem_mtu_size, BNEP_MTU_SIZE);
  EXPECT_EQ(st.src_uuid.uu.uuid16, kPanu);
  EXPECT_EQ(st.dst_uuid.uu.uuid16, kNap);
}

// The peer configures the connected channel again: our answer and our own request, no new state
// for the profile, and frames still go; an MTU below ours is countered until the peer asks again.
TEST_F(BnepTest, ThePeerConfiguringTheConnectedChannelAgainKeepsItConnected) {
  // 1791 is above our 1691 and accepted; 1690 is a single octet short and countered.
  struct Case {
    UINT16 mtu;
    UINT16 result;
  } cases[] = {{BNEP_MTU_SIZE + 100, L2CAP_CFG_OK}, {BNEP_MTU_SIZE - 1, L2CAP_CFG_UNACCEPTABLE_PARAMS}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mtu);
    // The framework has already run SetUp once and will run TearDown after the body, so each pass
    // tears down first and sets up second to keep the pairs matched.
    TearDown();
    SetUp();
    Link();
    UINT16 handle = 0;
    const UINT16 cid = WeConnect(&handle);
    const auto r = PeerReconfigures(cid, c.mtu, sec_test::kAclHandle);
    EXPECT_EQ(r.rsp_result, c.result);
    EXPECT_EQ(r.our_reqs, 1);
    // Countered, the channel stays in configuration until the peer asks for an MTU we take.
    const bool open = c.result == L2CAP_CFG_OK ? r.open : PeerReconfigures(cid, BNEP_MTU_SIZE, sec_test::kAclHandle).open;
    EXPECT_TRUE(open);
    // WeConnect emptied the record after the first connect, so any entry here would come from the
    // reconfiguration.
    EXPECT_TRUE(H().states.empty());
    tBNEP_STATUS st{};
    ASSERT_EQ(BNEP_GetStatus(handle, &st), BNEP_SUCCESS);
    EXPECT_EQ(st.con_status, 1);
    testsupport::SentLog().clear();
    const Bytes data = {0xAA, 0xBB};
    EXPECT_EQ(BNEP_Write(handle, kPeer, data.data(), 2, 0x0800, nullptr, FALSE), BNEP_SUCCESS);
    EXPECT_EQ(Frames(), (Texts{"02 08 00 AA BB"}));
  }
}

// The header each write gets: as compressed as the addresses allow, bit 7 with extensions.
TEST_F(BnepTest, WritesCompressTheHeaderAsTheAddressesAllow) {
  Link();
  UINT16 handle = 0;
  WeConnect(&handle);
  // The type octet tells which addresses follow: 02 none, 03 the source, 04 the destination, 00
  // both with the destination first. An extension adds 0x80, giving 82. In that last row the
  // caller's data starts with the extension itself: type 01, length 01, content EE, and AA is the
  // payload.
  const struct {
    const char* name;
    const UINT8* src;
    const UINT8* dst;
    const char* data;
    bool ext;
    const char* frame;
  } kCases[] = {
      {"no source, to the peer", nullptr, kPeer, "AA BB", false, "02 08 00 AA BB"},
      {"ours, to the peer", kOurAddr, kPeer, "AA BB", false, "02 08 00 AA BB"},
      {"another source, to the peer", kOther, kPeer, "AA BB", false, "03 02 11 22 33 44 55 08 00 AA BB"},
      {"ours, to another", kOurAddr, kOther, "AA BB", false, "04 02 11 22 33 44 55 08 00 AA BB"},
      {"another to another", kOther, kOther2, "AA", false, "00 02 66 77 88 99 AA 02 11 22 33 44 55 08 00 AA"},
      {"with an extension", nullptr, kPeer, "01 01 EE AA", true, "82 08 00 01 01 EE AA"},
  };
  for (const auto& c : kCases) {
    // Frames() returns everything since the last clear, so without this each case would also see
    // the frames of the cases before it.
    testsupport::SentLog().clear();
    const Bytes data = FromHex(c.data);
    EXPECT_EQ(BNEP_Write(handle, c.dst, data.data(), static_cast<UINT16>(data.size()), 0x0800, c.src, c.ext),
              BNEP_SUCCESS)
        << c.name;
    EXPECT_EQ(Frames(), (Texts{c.frame})) << c.name;
  }
  // 1692 octets of payload, one more than the MTU.
  const Bytes big(BNEP_MTU_SIZE + 1, 0);
  EXPECT_EQ(BNEP_Write(handle, kPeer, big.data(), static_cast<UINT16>(big.size()), 0x0800, nullptr, FALSE),
            BNEP_MTU_EXCEDED);
  // Only handle 1 was opened. The length of 1 keeps the MTU check from being the reason for the
  // refusal.
  EXPECT_EQ(BNEP_Write(8, kPeer, big.data(), 1, 0x0800, nullptr, FALSE), BNEP_WRONG_HANDLE);
}

// Received frames: the header decoded per type (a missing source is the peer, a missing
// destination us), control extensions processed, and what follows handed on from the first data
// extension; bad frames dropped.
TEST_F(BnepTest, ReceivedFramesAreDecodedPerTypeOrDropped) {
  Link();
  UINT16 handle = 0;
  const UINT16 cid = WeConnect(&handle);
  const std::string peer = Addr(kPeer), us = Addr(kOurAddr);
  // In an extension header, bit 7 says that another follows and the next octet is the length. In
  // "82 08 00 80 02 00 01 01 01 AA CC", 80 02 is a control extension holding 00 01, which draws no
  // answer; the data extension 01 01 AA is next, so the profile gets "01 01 AA CC" with ext set.
  // With only control extensions, the payload alone is delivered and ext is false.
  const struct {
    const char* name;
    const char* frame;
    bool delivered;
    std::string src, dst;
    UINT16 protocol;
    const char* data;
    bool ext;
    const char* reply;  // what we answer (control extensions)
  } kCases[] = {
      {"general", "00 02 66 77 88 99 AA 02 11 22 33 44 55 08 00 01 02", true, "02:11:22:33:44:55",
       "02:66:77:88:99:AA", 0x0800, "01 02", false, ""},
      {"general of exactly 14 octets", "00 02 66 77 88 99 AA 02 11 22 33 44 55 08", false, "", "", 0, "", false, ""},
      {"compressed", "02 08 06 01", true, peer, us, 0x0806, "01", false, ""},
      {"compressed of 2 octets", "02 08", false, "", "", 0, "", false, ""},
      {"source only", "03 02 11 22 33 44 55 86 DD 01", true, "02:11:22:33:44:55", us, 0x86DD, "01", false, ""},
      {"destination only", "04 01 00 5E 00 00 01 08 00 01", true, peer, "01:00:5E:00:00:01", 0x0800, "01", false, ""},
      {"unknown type", "05 08 00 01 02 03 04 05 06 07 08", false, "", "", 0, "", false, ""},
      {"a data extension", "82 08 00 01 02 AA BB CC", true, peer, us, 0x0800, "01 02 AA BB CC", true, ""},
      {"a control extension, then data", "82 08 00 80 02 00 01 01 01 AA CC", true, peer, us, 0x0800, "01 01 AA CC",
       true, ""},
      {"a control extension only", "82 08 00 00 03 09 00 00 CC", true, peer, us, 0x0800, "CC", false, "01 00 09"},
      {"a chain past the frame", "82 08 00 01 09 AA", false, "", "", 0, "", false, ""},
      {"a chain whose last header runs past", "82 08 00 80 02 00 01 00 05 01", false, "", "", 0, "", false, ""},
      {"a control extension cut short", "82 08 00 00 03 09", false, "", "", 0, "", false, ""},
  };
  for (const auto& c : kCases) {
    H().frames.clear();
    testsupport::SentLog().clear();
    PeerFrame(cid, FromHex(c.frame));
    // Only a whole control extension is acted on.
    EXPECT_EQ(Frames(), c.reply[0] ? Texts{c.reply} : Texts{}) << c.name;
    if (!c.delivered) {
      EXPECT_TRUE(H().frames.empty()) << c.name;
      continue;
    }
    // Has to stop the test on failure, since the next line takes element 0.
    ASSERT_EQ(H().frames.size(), 1u) << c.name;
    const Heard::Frame& f = H().frames[0];
    EXPECT_EQ(f.src, c.src) << c.name;
    EXPECT_EQ(f.dst, c.dst) << c.name;
    EXPECT_EQ(f.protocol, c.protocol) << c.name;
    EXPECT_EQ(testsupport::Hex(f.data), c.data) << c.name;
    EXPECT_EQ(f.ext, c.ext) << c.name;
  }
  // 1692 octets starting with type 0x02, so the compressed header itself is complete and the
  // length is what is wrong with the frame.
  Bytes too_long(BNEP_MTU_SIZE + 1, 0);
  too_long[0] = 0x02;
  H().frames.clear();
  PeerFrame(cid, too_long);
  EXPECT_TRUE(H().frames.empty());
}

// Control messages from the peer and what we answer.
TEST_F(BnepTest, ControlMessagesAreAnsweredAndBadLengthsStopThePacket) {
  Link();
  UINT16 handle = 0;
  const UINT16 cid = WeConnect(&handle);
  // Eleven ranges of 4 octets make 44 = 0x2C, and eleven of 12 octets make 132 = 0x84. These are
  // the lengths in the table, so the messages are well formed and are refused for the number of
  // ranges alone.
  std::string eleven;
  for (int i = 0; i < 11; ++i) eleven += " 08 00 08 06";
  std::string eleven_multi;
  for (int i = 0; i < 11; ++i) eleven_multi += " 01 00 5E 00 00 00 01 00 5E 00 00 FF";
  // Message 3 is answered by 4 and message 5 by 6, ending in 0 for accepted, 2 for a bad range or
  // length and 3 for too many ranges. An unknown type is echoed after 01 00. A message shorter
  // than it claims gets no answer at all. In "two messages in extensions" both filter lists have
  // length 0, which is accepted.
  const struct {
    const char* name;
    std::string frame;
    Texts replies;
  } kCases[] = {
      {"protocol filter set", "01 03 00 04 08 00 08 06", {"01 04 00 00"}},
      {"protocol filter length not a multiple of 4", "01 03 00 03 08 00 08", {"01 04 00 02"}},
      {"protocol filter range upside down", "01 03 00 04 08 06 08 00", {"01 04 00 02"}},
      {"eleven protocol ranges", "01 03 00 2C" + eleven, {"01 04 00 03"}},
      {"protocol filter longer than the frame", "01 03 00 08 08 00 08 06", {}},
      {"multicast filter set", "01 05 00 0C 01 00 5E 00 00 00 01 00 5E 00 00 FF", {"01 06 00 00"}},
      {"multicast filter length not a multiple of 12", "01 05 00 01 00", {"01 06 00 02"}},
      {"eleven multicast ranges", "01 05 00 84" + eleven_multi, {"01 06 00 03"}},
      {"multicast range upside down", "01 05 00 0C 01 00 5E 00 00 FF 01 00 5E 00 00 00", {"01 06 00 02"}},
      {"unknown control type", "01 09 00 00", {"01 00 09"}},
      {"command not understood", "01 00 03", {}},
      {"setup request cut short", "01 01 02 11 16", {}},
      {"filter response nobody waits for", "01 04 00 00", {}},
      {"two messages in extensions", "81 04 00 00 80 03 03 00 00 00 03 05 00 00", {"01 04 00 00", "01 06 00 00"}},
      {"a whole control extension", "81 04 00 00 00 01 09", {"01 00 09"}},
      {"a control extension cut short", "81 04 00 00 00 03 09", {}},
  };
  // The cases share one connection, so one that brought it down would also fail the later cases
  // that expect a reply.
  for (const auto& c : kCases) {
    testsupport::SentLog().clear();
    PeerFrame(cid, FromHex(c.frame));
    EXPECT_EQ(Frames(), c.replies) << c.name;
  }
}

TEST_F(BnepTest, ThePeersFiltersDecideWhatWeSend) {
  Link();
  UINT16 handle = 0;
  const UINT16 cid = WeConnect(&handle);
  const Bytes data = {0x45, 0x00};
  // Payload, source and extension flag stay fixed, so a differing result can only come from the
  // destination or the protocol.
  const auto write = [&](const UINT8* dst, UINT16 protocol) {
    return BNEP_Write(handle, dst, data.data(), static_cast<UINT16>(data.size()), protocol, nullptr, FALSE);
  };
  PeerFrame(cid, FromHex("01 03 00 04 08 00 08 06"));
  // The 1 marks a filter set by the peer, 0 is the result and 4 the length of its list in octets.
  EXPECT_EQ(H().filters, (Texts{"p:1:0:4"}));
  // Both ends of the range 0x0800 to 0x0806 belong to it; 0x86DD lies outside.
  EXPECT_EQ(write(kPeer, 0x0800), BNEP_SUCCESS);
  EXPECT_EQ(write(kPeer, 0x0806), BNEP_SUCCESS);
  EXPECT_EQ(write(kPeer, 0x86DD), BNEP_IGNORE_CMD);
  // An 802.1Q frame is judged by the type inside its tag.
  const Bytes tagged_v6 = {0x00, 0x05, 0x86, 0xDD, 0x60};
  const Bytes tagged_v4 = {0x00, 0x05, 0x08, 0x00, 0x45};
  // The inner type is at octets 2 and 3, behind the two octets of tag control. 0x8100 itself is
  // outside the peer's range, yet the second frame passes because its inner type is 0x0800.
  EXPECT_EQ(BNEP_Write(handle, kPeer, tagged_v6.data(), 5, 0x8100, nullptr, FALSE), BNEP_IGNORE_CMD);
  EXPECT_EQ(BNEP_Write(handle, kPeer, tagged_v4.data(), 5, 0x8100, nullptr, FALSE), BNEP_SUCCESS);
  // A filtered frame with extension headers sends the headers alone, under protocol 0.
  testsupport::SentLog().clear();
  // The extension is 01 01 EE; the 60 00 behind it is the payload that the filter holds back.
  const Bytes ext_v6 = {0x01, 0x01, 0xEE, 0x60, 0x00};
  EXPECT_EQ(BNEP_Write(handle, kPeer, ext_v6.data(), 5, 0x86DD, nullptr, TRUE), BNEP_SUCCESS);
  EXPECT_EQ(Frames(), (Texts{"82 00 00 01 01 EE"}));
  // The extension claims 9 octets and only one follows, so there is no whole header to send and
  // the write is ignored.
  const Bytes bad_ext = {0x01, 0x09, 0xEE};
  EXPECT_EQ(BNEP_Write(handle, kPeer, bad_ext.data(), 3, 0x86DD, nullptr, TRUE), BNEP_IGNORE_CMD);

  // The all-zero multicast range blocks every multicast; unicast still goes.
  PeerFrame(cid, FromHex("01 05 00 0C 00 00 00 00 00 00 00 00 00 00 00 00"));
  // The block is kept as a special value in the filter count, not as an ordinary range.
  EXPECT_EQ(bnep_cb.bcb[0].rcvd_mcast_filters, BNEP_BLOCK_ALL_MULTICAST);
  EXPECT_EQ(write(kMulticast, 0x0800), BNEP_IGNORE_CMD);
  // Broadcast has the group bit set too, so the multicast filters apply to it.
  const BD_ADDR broadcast = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(write(broadcast, 0x0800), BNEP_IGNORE_CMD);
  EXPECT_EQ(write(kPeer, 0x0800), BNEP_SUCCESS);
  // A range lets its own addresses through.
  PeerFrame(cid, FromHex("01 05 00 0C 01 00 5E 00 00 00 01 00 5E 00 00 FF"));
  // The new list replaces the block. kMulticast ends in 00:00:01, inside 00:00:00 to 00:00:FF,
  // while broadcast lies above the range.
  EXPECT_EQ(write(kMulticast, 0x0800), BNEP_SUCCESS);
  EXPECT_EQ(write(broadcast, 0x0800), BNEP_IGNORE_CMD);
}

TEST_F(BnepTest, OurFilterSetIsResentThreeTimesThenTheConnectionIsDropped) {
  Link();
  UINT16 handle = 0;
  const UINT16 cid = WeConnect(&handle);
  // One entry each, so the count of 11 below has to be refused before the arrays are read.
  const UINT16 start[] = {0x0800}, end[] = {0x0806};
  EXPECT_EQ(BNEP_SetProtocolFilters(handle, 11, start, end), BNEP_TOO_MANY_FILTERS);
  EXPECT_EQ(BNEP_SetProtocolFilters(handle, 1, nullptr, end), BNEP_SET_FILTER_FAIL);
  ASSERT_EQ(BNEP_SetProtocolFilters(handle, 1, start, end), BNEP_SUCCESS);
  EXPECT_EQ(Frames(), (Texts{"01 03 00 04 08 00 08 06"}));
  // Answered: the profile hears it and nothing is resent.
  PeerFrame(cid, FromHex("01 04 00 00"));
  // The 0 after "p" marks the peer's answer to our own filter set, as opposed to a filter of its
  // own.
  EXPECT_EQ(H().filters, (Texts{"p:0:0:0"}));
  testsupport::SentLog().clear();
  // Long enough for three resends at 10 seconds each, had the answer not stopped the timer.
  AdvanceSeconds(30);
  EXPECT_TRUE(Frames().empty());

  const UINT8 mstart[] = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x00}, mend[] = {0x01, 0x00, 0x5E, 0x7F, 0xFF, 0xFF};
  ASSERT_EQ(BNEP_SetMulticastFilters(handle, 1, mstart, mend), BNEP_SUCCESS);
  EXPECT_EQ(Frames(), (Texts{"01 05 00 0C 01 00 5E 00 00 00 01 00 5E 7F FF FF"}));
  // One frame is out at the start. Checking at 9 and again at 10 seconds pins each resend to the
  // tenth second, so at 30 seconds there are four frames: the original and three repeats.
  for (int i = 1; i <= 3; ++i) {
    AdvanceSeconds(9);
    EXPECT_EQ(Frames().size(), static_cast<size_t>(i)) << i;
    AdvanceSeconds(1);
    EXPECT_EQ(Frames().size(), static_cast<size_t>(i + 1)) << i;
  }
  EXPECT_TRUE(Sigs(L2CAP_CMD_DISC_REQ).empty());
  // The last resend gets its full 10 seconds as well. Only at 40 seconds is the channel closed,
  // with result 12 for the profile.
  AdvanceSeconds(10);
  EXPECT_EQ(Sigs(L2CAP_CMD_DISC_REQ).size(), 1u);
  EXPECT_EQ(H().states, (Texts{"1:12:0"}));
  EXPECT_EQ(bnep_cb.bcb[0].con_state, BNEP_STATE_IDLE);
}

TEST_F(BnepTest, AnUnansweredSetupIsResentThreeTimes20sApartThenFails) {
  Link();
  UINT16 handle = 0;
  // WeOpen stops short of the setup response and leaves the log alone, so the first request is
  // counted below.
  WeOpen(&handle);
  EXPECT_EQ(Frames().size(), 1u);
  for (int i = 1; i <= 3; ++i) {
    AdvanceSeconds(19);
    EXPECT_EQ(Frames().size(), static_cast<size_t>(i)) << i;
    AdvanceSeconds(1);
    EXPECT_EQ(Frames().size(), static_cast<size_t>(i + 1)) << i;
  }
  for (const std::string& f : Frames()) EXPECT_EQ(f, "01 01 02 11 16 11 15");
  EXPECT_TRUE(H().states.empty());
  // Four requests have gone out by 60 seconds; the expiry at 80 seconds gives up and reports
  // result 5.
  AdvanceSeconds(20);
  EXPECT_EQ(Sigs(L2CAP_CMD_DISC_REQ).size(), 1u);
  EXPECT_EQ(H().states, (Texts{"1:5:0"}));
}

TEST_F(BnepTest, WhileCongestedTwentyFramesWaitAndTheNextWriteIsRefused) {
  Link();
  UINT16 handle = 0;
  const UINT16 cid = WeConnect(&handle);
  Congestion(cid, true);
  // The profile is told to stop as soon as the congestion is reported, before any frame has been
  // queued.
  EXPECT_EQ(H().flow, (std::vector<UINT8>{BNEP_TX_FLOW_OFF}));
  const UINT8 data[] = {0x45};
  for (int i = 0; i < BNEP_MAX_XMITQ_DEPTH; ++i)
    ASSERT_EQ(BNEP_Write(handle, kPeer, data, 1, 0x0800, nullptr, FALSE), BNEP_SUCCESS) << i;
  // The queue is full, so this frame is not taken, whereas the writes before it returned success
  // although nothing had been sent yet.
  EXPECT_EQ(BNEP_Write(handle, kPeer, data, 1, 0x0800, nullptr, FALSE), BNEP_Q_SIZE_EXCEEDED);
  // A control message beyond the queue is dropped, not queued.
  PeerFrame(cid, FromHex("01 09 00"));
  EXPECT_TRUE(Frames().empty());
  // The unknown message 9 would normally draw "01 00 09". The unchanged count shows that this
  // reply did not enter the queue.
  EXPECT_EQ(bnep_cb.bcb[0].xmit_q.count, BNEP_MAX_XMITQ_DEPTH);
  // The end of congestion empties the queue within the callback itself, so all waiting frames are
  // out when it returns.
  Congestion(cid, false);
  EXPECT_EQ(H().flow, (std::vector<UINT8>{BNEP_TX_FLOW_OFF, BNEP_TX_FLOW_ON}));
  EXPECT_EQ(Frames().size(), static_cast<size_t>(BNEP_MAX_XMITQ_DEPTH));
  EXPECT_EQ(bnep_cb.bcb[0].xmit_q.count, 0);
}

// A role change on a connection that is up: a new setup under the new UUIDs; a refusal keeps the
// connection in its previous roles.
TEST_F(BnepTest, ARoleChangeSendsANewSetupAndARefusalRestoresThePreviousRoles) {
  Link();
  UINT16 handle = 0;
  const UINT16 cid = WeConnect(&handle);
  const tBT_UUID gn = Uuid16(0x1117), panu = Uuid16(kPanu);
  // Kept apart from handle to show that the second connect returns the existing connection and
  // does not open another.
  UINT16 again = 0;
  ASSERT_EQ(BNEP_Connect(kPeer, &panu, &gn, &again), BNEP_SUCCESS);
  EXPECT_EQ(again, handle);
  EXPECT_EQ(Frames(), (Texts{"01 01 02 11 17 11 15"}));
  PeerFrame(cid, FromHex("01 02 00 01"));
  // The final 1 marks a role change. The refusal is reported as result 8, yet the connection stays
  // up with its old destination, as the next two checks show.
  EXPECT_EQ(H().states, (Texts{"1:8:1"}));
  EXPECT_EQ(bnep_cb.bcb[0].con_state, BNEP_STATE_CONNECTED);
  EXPECT_EQ(bnep_cb.bcb[0].dst_uuid.uu.uuid16, kNap);
  // The peer asks for the roles we already have: answered at once.
  testsupport::SentLog().clear();
  PeerFrame(cid, FromHex("01 01 02 11 15 11 16"));
  // The peer names the roles from its own side, destination 0x1115 and source 0x1116, which is our
  // PANU to NAP seen from the other end. No setup of ours is pending now, so it is simply
  // accepted.
  EXPECT_EQ(Frames(), (Texts{"01 02 00 00"}));
  // Accepted this time: connected again, as a role change.
  testsupport::SentLog().clear();
  H() = {};
  ASSERT_EQ(BNEP_Connect(kPeer, &panu, &gn, &again), BNEP_SUCCESS);
  PeerFrame(cid, FromHex("01 02 00 00"));
  EXPECT_EQ(H().states, (Texts{"1:0:1"}));
  EXPECT_EQ(bnep_cb.bcb[0].dst_uuid.uu.uuid16, 0x1117);
}

// ----- The acceptor -------------------------------------------------------------------------------

class BnepAcceptorTest : public BnepFixture {
 protected:
  // SetUp reads this flag when it fills in the registration, and the constructor runs before
  // SetUp. With the callback registered, a setup request waits for BNEP_ConnectResp.
  BnepAcceptorTest() { with_conn_ind_ = true; }
};

TEST_F(BnepAcceptorTest, TheProfilesAnswerBecomesTheSetupResponse) {
  // An empty state means that the profile hears nothing: a refusal it gave itself goes to the peer
  // only.
  const struct {
    UINT8 resp;
    const char* frame;
    const char* state;
  } kCases[] = {
      {BNEP_SUCCESS, "01 02 00 00", "1:0:0"},
      {BNEP_CONN_FAILED_SRC_UUID, "01 02 00 02", ""},
      {BNEP_CONN_FAILED_DST_UUID, "01 02 00 01", ""},
      {BNEP_CONN_FAILED_UUID_SIZE, "01 02 00 03", ""},
      {BNEP_CONN_FAILED, "01 02 00 04", ""},
  };
  Link();
  for (const auto& c : kCases) {
    H() = {};
    const UINT16 cid = PeerOpens();
    testsupport::SentLog().clear();
    PeerFrame(cid, FromHex("01 01 02 11 16 11 15"));
    // Remote before local, whereas the request on the air carries the destination, our 0x1116,
    // first.
    EXPECT_EQ(H().conn_inds, (Texts{"1:1115:1116:0"})) << int(c.resp);
    EXPECT_EQ(BNEP_ConnectResp(1, c.resp), BNEP_SUCCESS);
    EXPECT_EQ(Frames(), (Texts{c.frame})) << int(c.resp);
    EXPECT_EQ(H().states, c.state[0] ? Texts{c.state} : Texts{}) << int(c.resp);
    // A request can be answered once; this holds after a refusal as well as after an acceptance.
    EXPECT_EQ(BNEP_ConnectResp(1, 0), BNEP_WRONG_STATE);
    // A refusal by the profile leaves the channel open, so it is closed here in every case. The
    // peer's answer then ends it in L2CAP, and the next pass gets handle 1 again.
    EXPECT_EQ(BNEP_Disconnect(1), BNEP_SUCCESS);
    PeerDiscRsp();
  }
  EXPECT_EQ(BNEP_ConnectResp(0, 0), BNEP_WRONG_HANDLE);
}

TEST_F(BnepAcceptorTest, SetupRequestsWithBadSizesOrAtTheWrongTimeAreRefused) {
  Link();
  const UINT16 cid = PeerOpens();
  testsupport::SentLog().clear();
  // Size 3 is no valid UUID length; the answer ends in 3, the same code as for
  // BNEP_CONN_FAILED_UUID_SIZE.
  PeerFrame(cid, FromHex("01 01 03 00 11 16 00 11 15"));
  EXPECT_EQ(Frames(), (Texts{"01 02 00 03"}));
  // A response to a request we never sent is ignored.
  testsupport::SentLog().clear();
  PeerFrame(cid, FromHex("01 02 00 00"));
  EXPECT_TRUE(Frames().empty());
  // Data before the setup is dropped; a control extension of an unknown type is still answered.
  PeerFrame(cid, FromHex("82 08 00 00 01 09 AA"));
  EXPECT_TRUE(H().frames.empty());
  EXPECT_EQ(Frames(), (Texts{"01 00 09"}));
  // A 128-bit request: the 16-bit values are its octets 2 and 3.
  testsupport::SentLog().clear();
  PeerFrame(cid, FromHex("01 01 10 00 00 11 16 00 00 10 00 80 00 00 80 5F 9B 34 FB "
                         "00 00 11 15 00 00 10 00 80 00 00 80 5F 9B 34 FB"));
  // The only indication of the whole test: the request with size 3 was refused without asking the
  // profile, and the connection could still take a proper one.
  EXPECT_EQ(H().conn_inds.size(), 1u);
  // On the accepting side src_uuid is our own role, so it holds the destination that the peer
  // asked for.
  EXPECT_EQ(bnepu_uuid16(bnep_cb.bcb[0].src_uuid), kNap);
  EXPECT_EQ(bnepu_uuid16(bnep_cb.bcb[0].dst_uuid), kPanu);
}

TEST_F(BnepAcceptorTest, ControlExtensionsOfTheSetupRequestWaitForItsAnswer) {
  Link();
  const UINT16 cid = PeerOpens();
  testsupport::SentLog().clear();
  // The setup request is followed by a control extension of 7 octets: message 3 with a list of 4
  // octets, the range 0x0800 to 0x0806.
  PeerFrame(cid, FromHex("81 01 02 11 16 11 15 00 07 03 00 04 08 00 08 06"));
  EXPECT_TRUE(Frames().empty());
  EXPECT_EQ(BNEP_ConnectResp(1, BNEP_SUCCESS), BNEP_SUCCESS);
  // The order matters: the setup response goes first, then the answer to the filter that had been
  // held back.
  EXPECT_EQ(Frames(), (Texts{"01 02 00 00", "01 04 00 00"}));
  EXPECT_EQ(bnep_cb.bcb[0].rcvd_num_filters, 1);
}

// ----- Security ----------------------------------------------------------------------------------

// The check runs on protocol 5 with our role's UUID as the channel: the service registered for
// exactly that is the one asked, and its refusal ends the connection.
TEST_F(BnepAcceptorTest, ARefusedSecurityCheckAnswersNotAllowedAndDisconnects) {
  Link();
  // Takes the place of the fixture's entry for incoming NAP, which asks for nothing. It has to be
  // in force before the setup request arrives, since that is what starts the check.
  ASSERT_TRUE(BTM_SetSecurityLevel(FALSE, "NAP", kNapServiceId, BTM_SEC_IN_AUTHORIZE, BT_PSM_BNEP, BNEP_SEC_PROTOCOL,
                                   kNap));
  sec_test::Calls().authorize_answer = BTM_NOT_AUTHORIZED;
  const UINT16 cid = PeerOpens();
  testsupport::SentLog().clear();
  PeerFrame(cid, FromHex("01 01 02 11 16 11 15"));
  // PANU is registered on the same PSM, so the single NAP entry shows that the channel value
  // selected the service.
  EXPECT_EQ(sec_test::Calls().authorize_ids, (std::vector<UINT8>{kNapServiceId}));
  EXPECT_TRUE(H().conn_inds.empty());
  EXPECT_EQ(Frames(), (Texts{"01 02 00 04"}));
  // BNEP closes the channel itself here, unlike after a refusal by the profile, where the
  // connection waits for BNEP_Disconnect.
  EXPECT_EQ(Sigs(L2CAP_CMD_DISC_REQ).size(), 1u);
  EXPECT_EQ(bnep_cb.bcb[0].con_state, BNEP_STATE_IDLE);
}

TEST_F(BnepTest, ARefusedOutgoingSecurityCheckReports15AndDisconnects) {
  Link();
  // Outgoing this time, so the entry is the one for PANU, our role as the originator.
  ASSERT_TRUE(BTM_SetSecurityLevel(TRUE, "PANU", kPanuServiceId, BTM_SEC_OUT_AUTHORIZE, BT_PSM_BNEP,
                                   BNEP_SEC_PROTOCOL, kPanu));
  sec_test::Calls().authorize_answer = BTM_NOT_AUTHORIZED;
  UINT16 handle = 0;
  WeOpen(&handle);
  EXPECT_EQ(sec_test::Calls().authorize_ids, (std::vector<UINT8>{kPanuServiceId}));
  // The check comes before the setup request: the channel is configured, but no BNEP frame has
  // reached the peer.
  EXPECT_TRUE(Frames().empty());
  EXPECT_EQ(H().states, (Texts{"1:15:0"}));
  EXPECT_EQ(Sigs(L2CAP_CMD_DISC_REQ).size(), 1u);
}

TEST_F(BnepTest, ConnectRefusesBadArgumentsAndAConnectionStillOpening) {
  Link();
  const tBT_UUID panu = Uuid16(kPanu), nap = Uuid16(kNap);
  // The same value 0x1116 in the 32-bit form. The two UUIDs then differ in length, 2 against 4,
  // and the call is refused before any connection is started.
  tBT_UUID nap32{};
  nap32.len = 4;
  nap32.uu.uuid32 = kNap;
  UINT16 handle = 0;
  EXPECT_EQ(BNEP_Connect(kPeer, &panu, &nap32, &handle), BNEP_CONN_FAILED_UUID_SIZE);
  ASSERT_EQ(BNEP_Connect(kPeer, &panu, &nap, &handle), BNEP_SUCCESS);
  // The peer has not answered yet, so the connection is still opening. Once it is up, another
  // connect counts as a role change.
  EXPECT_EQ(BNEP_Connect(kPeer, &panu, &nap, &handle), BNEP_WRONG_STATE);
  BNEP_Deregister();
  // A different peer, so the pending connection cannot be the reason; the missing registration is.
  EXPECT_EQ(BNEP_Connect(kOther, &panu, &nap, &handle), BNEP_WRONG_STATE);
}

}  // namespace
}  // namespace bnep_test
