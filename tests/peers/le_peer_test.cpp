// LE against an independent host: our stack node and a Bumble peer (le_role.py), each on a btvirt
// controller. Our LE discovery finds the peer's advertising with its name, fixed channel 4 connects
// to it and the peer's own GATT server answers our ATT request for primary services; the other way
// round the peer scans, hears our advertising data as we set it and connects to it, and its
// disconnect closes our channel. btvirt runs in real time, so this does too. The captures are not
// given to the analysers: btvirt reports RSSI 127 (not available), which they flag as invalid.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/peers/peer_fixture.h"
#include "tests/support/capture.h"

namespace {

constexpr peertest::Limits kLimits = {.up_ms = 30000, .run_ms = 120000, .end_ms = 30000, .stop_ms = 5000};
constexpr uint16_t kOpSetAdvData = 0x2008;
constexpr uint8_t kEvLeMeta = 0x3E;
constexpr uint8_t kSubConnComplete = 0x01;
const char kPeerName[] = "corvane-peer";
const char kOurName[] = "Corvane LE";

using testsupport::Bytes;
using testsupport::Results;

std::string Hex(const Bytes& b) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t v : b) {
    out += kDigits[v >> 4];
    out += kDigits[v & 0x0F];
  }
  return out;
}

class LeWithPeer : public peertest::WithPeer {
 protected:
  LeWithPeer() : WithPeer("peer-le") {}
};

TEST_F(LeWithPeer, OurDiscoveryFindsThePeerAndItsGattServerAnswersOnTheAttChannel) {
  peertest::Ran ran;
  ASSERT_NO_FATAL_FAILURE(Run({.node = {"le-probe", {"--duration-s", "3"}},
                               .peer = {"le-advertiser", {"--le", "1", "--name", kPeerName}},
                               .limits = kLimits},
                              &ran));
  const Results& a = ran.node;
  const Results& b = ran.peer;
  SCOPED_TRACE(ran.Trace());

  EXPECT_EQ(a.GetInt("discovery_done"), 1);
  EXPECT_GE(a.GetInt("found"), 1);
  EXPECT_EQ(a.Get("peer_name"), kPeerName);
  EXPECT_EQ(a.GetInt("connect_started"), 1);
  EXPECT_EQ(a.GetInt("att_up"), 1);
  // Read By Group Type Response; its first entry (start, end, 16-bit type) is the GAP service.
  const std::string rsp = a.Get("att_rsp");
  ASSERT_GE(rsp.size(), 16u) << rsp;
  EXPECT_EQ(rsp.substr(0, 4), "1106");
  EXPECT_EQ(rsp.substr(12, 4), "0018");
  // We removed the channel; the idle link went with our reason.
  EXPECT_EQ(a.GetInt("link_downs"), 1);
  EXPECT_EQ(b.GetInt("le_up"), 1);
  EXPECT_EQ(b.GetInt("le_down_reason"), 0x13);
}

TEST_F(LeWithPeer, ThePeerHearsOurAdvertisingDataAndItsDisconnectClosesOurChannel) {
  peertest::Ran ran;
  ASSERT_NO_FATAL_FAILURE(Run({.node = {"le-link-peripheral", {"--name", kOurName}},
                               .peer = {"le-central", {"--le", "1", "--hold-ms", "2000"}},
                               .first = peertest::Side::kNode,
                               .ready = "adv_start_ms",
                               .limits = kLimits},
                              &ran));
  const Results& a = ran.node;
  const Results& b = ran.peer;
  SCOPED_TRACE(ran.Trace());

  EXPECT_EQ(a.GetInt("att_up"), 1);
  EXPECT_EQ(b.GetInt("le_up"), 1);
  EXPECT_EQ(a.GetInt("att_closed_reason"), 0x13);

  // What the peer heard is the advertising data we had set when it connected, byte for byte: the
  // Flags first, then our name. (btvirt reports an advertiser once per advertising enable, and the
  // peer hands on a scannable advertiser's report when the next one comes: here when our fast
  // advertising turns slow after 30 s and is enabled again.)
  const testsupport::Capture ours(ran.capture);
  Bytes data;
  for (const testsupport::SnoopPacket& p : ours.packets()) {
    if (p.received && p.type == testsupport::kH4Event && p.bytes.size() > 2 && p.bytes[0] == kEvLeMeta &&
        p.bytes[2] == kSubConnComplete)
      break;
    if (!p.received && p.type == testsupport::kH4Command && p.bytes.size() > 4 &&
        (p.bytes[0] | (p.bytes[1] << 8)) == kOpSetAdvData)
      data.assign(p.bytes.begin() + 4, p.bytes.begin() + 4 + p.bytes[3]);
  }
  ASSERT_GE(data.size(), 3u);
  EXPECT_EQ(data[1], 0x01);  // Flags
  const Bytes name_element = {static_cast<uint8_t>(1 + sizeof(kOurName) - 1), 0x09};
  EXPECT_NE(Hex(data).find(Hex(name_element) + Hex(Bytes(kOurName, kOurName + sizeof(kOurName) - 1))),
            std::string::npos);
  EXPECT_EQ(b.Get("adv_data"), Hex(data));
}

}  // namespace
