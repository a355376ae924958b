// Our device manager against an independent host: our stack node (the dm role) bonds with a Bumble
// peer that displays yes/no with man-in-the-middle protection, each on a btvirt controller. btvirt
// fakes the Simple Pairing arithmetic (the number is 000000, the key fixed), so this shows the
// DM's side of the signalling: the remote name read before event 10 (the request carries none),
// event 10 with value 0 and not just works, BTA_DmConfirm, and event 3 from the link key. Over LE
// the crypto is real: the peer as central shows a fixed passkey, our advertising node enters it
// through event 18 and BTA_DmBlePasskeyReply.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/peers/peer_fixture.h"
#include "tests/support/capture.h"

namespace {

constexpr peertest::Limits kLimits = {.up_ms = 10000, .run_ms = 40000, .end_ms = 20000};
constexpr long long kLeFailConfirmValue = 0x04 + 0x4D;  // SMP's reason, offset into the DM's range

using testsupport::Results;

class DmWithPeer : public peertest::WithPeer {
 protected:
  DmWithPeer() : WithPeer("peer-dm") {}
};

TEST_F(DmWithPeer, NumericComparisonThroughTheSecurityEventsAgainstAPeerThatConfirms) {
  peertest::Ran ran;
  ASSERT_NO_FATAL_FAILURE(Run({.node = {"dm", {"--io-cap", "1", "--mitm", "1", "--bond", "1", "--ping", "1",
                                               "--until-auth", "1", "--start-ms", "0"}},
                               .peer = {"sec-acceptor", {"--io-cap", "display-yes-no", "--mitm", "1"}},
                               .limits = kLimits},
                              &ran));
  const Results& a = ran.node;
  const Results& b = ran.peer;
  SCOPED_TRACE(ran.Trace());
  EXPECT_EQ(a.GetInt("enable_status"), 0);
  EXPECT_FALSE(a.Get("cfm_name").empty()) << "the peer's name, read before event 10";
  EXPECT_EQ(a.GetInt("cfm_value"), 0) << "btvirt's number";
  EXPECT_EQ(a.GetInt("cfm_just_works"), 0);
  EXPECT_EQ(a.GetInt("auth_success"), 1);
  EXPECT_EQ(a.GetInt("auth_key_present"), 1);
  const long long key_type = a.GetInt("auth_key_type");
  EXPECT_TRUE(key_type == 5 || key_type == 8) << key_type;
  EXPECT_EQ(b.GetInt("link_key"), 1);
}

struct LePasskeyCase {
  const char* name;
  const char* our_passkey;  // what our user enters; the peer shows 123456
  bool success;
};
void PrintTo(const LePasskeyCase& c, std::ostream* os) { *os << c.name; }

class DmLeWithPeer : public DmWithPeer, public ::testing::WithParamInterface<LePasskeyCase> {};

TEST_P(DmLeWithPeer, PeerCentralShowsAPasskeyOurUserEntersThroughTheSecurityEvents) {
  const LePasskeyCase& c = GetParam();
  peertest::Ran ran;
  ASSERT_NO_FATAL_FAILURE(Run({.node = {"dm", {"--le", "1", "--le-io", "2", "--le-auth", "5", "--le-passkey",
                                               c.our_passkey, "--until-auth", "1", "--start-ms", "0"}},
                               .peer = {"le-sec-initiator", {"--le", "1", "--io", "display", "--mitm", "1",
                                                             "--passkey", "123456", "--until-link-gone", "1"}},
                               .first = peertest::Side::kNode,
                               .ready = "advertising",
                               .limits = kLimits},
                              &ran));
  const Results& a = ran.node;
  const Results& b = ran.peer;
  SCOPED_TRACE(ran.Trace());

  EXPECT_GE(a.GetInt("e18_ms"), 0) << "the passkey request";
  EXPECT_EQ(a.GetInt("auth_success"), c.success ? 1 : 0);
  if (c.success) {
    EXPECT_GE(a.GetInt("le_keys"), 1);
    EXPECT_EQ(b.GetInt("paired"), 1);
    EXPECT_EQ(b.GetInt("pair_failure"), -1);
    EXPECT_EQ(b.GetInt("encrypted"), 1);
  } else {
    EXPECT_EQ(a.GetInt("auth_fail"), kLeFailConfirmValue);
    EXPECT_FALSE(a.Has("le_keys"));
    EXPECT_EQ(b.GetInt("paired"), 0);
    EXPECT_GE(b.GetInt("pair_failure"), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Passkeys, DmLeWithPeer,
                         ::testing::Values(LePasskeyCase{"SamePasskey", "123456", true},
                                           LePasskeyCase{"WrongPasskey", "123457", false}),
                         [](const ::testing::TestParamInfo<LePasskeyCase>& i) { return std::string(i.param.name); });

// Lower-case hex without spaces, as the peer reports bytes.
std::string HexOf(const testsupport::Bytes& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0F];
  }
  return out;
}

// Advertising set up through the DM: the peer's active scan sees exactly the advertising data and
// the scan response data our host gave the controller, and in them the structures the DM was asked
// for (flags, the 16-bit service, the name; the appearance).
TEST_F(DmWithPeer, ThePeersActiveScanSeesTheAdvertisingDataAndScanResponseSetThroughTheDm) {
  constexpr uint16_t kOpSetAdvData = 0x2008, kOpSetScanRspData = 0x2009;
  constexpr char kDmName[] = "corvane-dm";  // the name the dm role gives the DM with --adv 1
  peertest::Ran ran;
  ASSERT_NO_FATAL_FAILURE(Run({.node = {"dm", {"--le", "1", "--adv", "1", "--end-ms", "8000"}},
                               .peer = {"le-scanner", {"--le", "1"}},
                               .first = peertest::Side::kNode,
                               .ready = "advertising",
                               .limits = kLimits},
                              &ran));
  const Results& a = ran.node;
  const Results& b = ran.peer;
  SCOPED_TRACE(ran.Trace());
  EXPECT_EQ(a.GetInt("adv_status"), 0);
  EXPECT_EQ(a.GetInt("rsp_status"), 0);

  // The last data of each kind our host set (length byte, then the significant part).
  const testsupport::Capture ours(ran.capture);
  const auto last = [&](uint16_t opcode) {
    const std::vector<testsupport::Bytes> sent = ours.SentCommands(opcode);
    if (sent.empty() || sent.back().empty() || sent.back()[0] + 1u > sent.back().size()) return testsupport::Bytes{};
    return testsupport::Bytes(sent.back().begin() + 1, sent.back().begin() + 1 + sent.back()[0]);
  };
  const testsupport::Bytes adv = last(kOpSetAdvData), rsp = last(kOpSetScanRspData);
  const std::string adv_hex = HexOf(adv);
  EXPECT_EQ(adv_hex.find("020106"), 0u) << adv_hex;
  EXPECT_NE(adv_hex.find("03030f18"), std::string::npos) << adv_hex;
  EXPECT_NE(adv_hex.find("0b09" + HexOf(testsupport::Bytes(kDmName, kDmName + sizeof(kDmName) - 1))),
            std::string::npos)
      << adv_hex;  // the complete local name
  EXPECT_EQ(HexOf(rsp), "0319c103");
  EXPECT_EQ(b.Get("heard"), adv_hex + HexOf(rsp));
  EXPECT_EQ(b.Get("scan_data"), HexOf(rsp));
}

// We connect over LE to an advertising peer and ask for new connection parameters through the
// DM: LE Connection Update carries them, and the peer's link takes what btvirt makes of them (the
// minimum interval, 30 ms; latency 0; 5 s). The peer ends the link once it has them.
TEST_F(DmWithPeer, ConnectionParametersAskedThroughTheDmReachThePeersLink) {
  constexpr uint16_t kOpConnUpdate = 0x2013;
  constexpr uint8_t kEvLeMeta = 0x3E, kSubConnUpdateComplete = 0x03;
  peertest::Ran ran;
  ASSERT_NO_FATAL_FAILURE(Run({.node = {"dm", {"--le", "1", "--conn-update", "1", "--start-ms", "0", "--end-ms", "0"}},
                               .peer = {"le-advertiser", {"--le", "1", "--end-after-update", "1"}},
                               .limits = kLimits},
                              &ran));
  const Results& a = ran.node;
  const Results& b = ran.peer;
  SCOPED_TRACE(ran.Trace());
  EXPECT_EQ(a.GetInt("found"), 1);
  EXPECT_EQ(a.GetInt("le_connect"), 1);

  // Handle, then minimum and maximum interval, latency and time-out as asked (24, 40, 0, 500).
  const testsupport::Capture ours(ran.capture);
  const std::vector<testsupport::Bytes> updates = ours.SentCommands(kOpConnUpdate);
  ASSERT_EQ(updates.size(), 1u);
  ASSERT_GE(updates[0].size(), 10u);
  EXPECT_EQ(HexOf(testsupport::Bytes(updates[0].begin() + 2, updates[0].begin() + 10)), "18002800" "0000f401");
  int completes = 0;
  for (const testsupport::Bytes& e : ours.Events(kEvLeMeta)) {
    if (e.size() < 2 || e[0] != kSubConnUpdateComplete) continue;
    ++completes;
    EXPECT_EQ(e[1], 0) << "status";
  }
  EXPECT_EQ(completes, 1);

  EXPECT_EQ(b.GetInt("le_up"), 1);
  EXPECT_EQ(b.Get("conn_interval_ms"), "30");
  EXPECT_EQ(b.GetInt("conn_latency"), 0);
  EXPECT_EQ(b.Get("supervision_timeout_ms"), "5000");
}

}  // namespace
