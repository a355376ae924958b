// The Multi-AV fan-out: a packet to handle 0xAAA reaches every member link's peer as an ordinary
// L2CAP packet, and the sender gets one completed-packet credit per member handle; credits held
// back by the credit-delay fault come later.
#include "sim_fixture.h"

#include <map>

#include "sim/profile.h"

namespace simtest {
namespace {

constexpr uint16_t kCreateConnection = 0x0405;
constexpr uint16_t kAccept = 0x0409;

class MultiAvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (HostSide* h : {&ha, &hb, &hc}) {
      h->Run(0x0C03);
      h->Run(0x0C1A, {0x03});
    }
  }
  // Pages `peer` from A and lets it accept; {handle at A, handle at the peer}.
  std::pair<uint16_t, uint16_t> Connect(sim::Controller& peer, HostSide& hp) {
    Bytes p = Addr(peer.address());
    p.insert(p.end(), {0x18, 0xCC, 0x01, 0x00, 0x00, 0x00, 0x01});
    ha.Send(HciCommand(kCreateConnection, p));
    air.RunFor(20);
    hp.Take(0x04);
    Bytes accept = Addr(a.address());
    accept.push_back(0x01);
    hp.Send(HciCommand(kAccept, accept));
    air.RunFor(20);
    const Bytes ca = ha.Take(0x03), cp = hp.Take(0x03);
    if (ca.size() != 13 || cp.size() != 13) return {0, 0};
    return {static_cast<uint16_t>(ca[3] | (ca[4] << 8)), static_cast<uint16_t>(cp[3] | (cp[4] << 8))};
  }
  // The group packet for two basic members (slot order: to B, then to C).
  static Bytes GroupPacket(uint16_t to_b, uint16_t to_c, const Bytes& payload) {
    const uint16_t len = static_cast<uint16_t>(payload.size());
    Bytes p;
    Put16(p, 0x0AAA);
    Put16(p, static_cast<uint16_t>(4 + 24 + len));
    p.insert(p.end(), {2, 0x00});
    Put16(p, len);
    for (uint16_t h : {to_c, to_b}) {
      Put16(p, static_cast<uint16_t>(h | 0x2000));
      Put16(p, static_cast<uint16_t>(len + 4));
      Put16(p, len);
      Put16(p, 0x0040);
      Put16(p, 0);
      Put16(p, 0);
    }
    p.insert(p.end(), payload.begin(), payload.end());
    return p;
  }
  std::map<uint16_t, int> Credits() {
    std::map<uint16_t, int> out;
    for (Bytes e; !(e = ha.Take(0x13)).empty();) out[static_cast<uint16_t>(e[3] | (e[4] << 8))] += e[5] | (e[6] << 8);
    return out;
  }

  sim::Air air;
  sim::Controller& a = air.AddController(sim::DefaultProfile());
  sim::Controller& b = air.AddController(sim::DefaultProfile());
  sim::Controller& c = air.AddController(sim::DefaultProfile());
  HostSide ha{a}, hb{b}, hc{c};
};

TEST_F(MultiAvTest, OnePacketReachesEveryMemberWithACreditPerHandle) {
  const auto [ab, ba] = Connect(b, hb);
  const auto [ac, ca] = Connect(c, hc);
  ASSERT_NE(ab, 0);
  ASSERT_NE(ac, 0);
  const Bytes payload = {1, 2, 3, 4, 5};
  ha.SendAcl(GroupPacket(ab, ac, payload));
  air.RunFor(10);
  for (auto [host, handle] : {std::pair<HostSide*, uint16_t>{&hb, ba}, {&hc, ca}}) {
    ASSERT_EQ(host->acl.size(), 1u);
    Bytes expected;
    Put16(expected, static_cast<uint16_t>(handle | 0x2000));
    Put16(expected, 4 + 5);
    Put16(expected, 5);
    Put16(expected, 0x0040);
    expected.insert(expected.end(), payload.begin(), payload.end());
    EXPECT_EQ(host->acl[0], expected);
  }
  EXPECT_EQ(Credits(), (std::map<uint16_t, int>{{ab, 1}, {ac, 1}}));

  // A packet whose lengths do not add up is not split.
  Bytes bad = GroupPacket(ab, ac, payload);
  bad[6] = 9;
  ha.SendAcl(bad);
  air.RunFor(10);
  EXPECT_EQ(hb.acl.size(), 1u);
  EXPECT_TRUE(Credits().empty());
}

TEST_F(MultiAvTest, DelayedCreditsArriveLater) {
  const auto [ab, ba] = Connect(b, hb);
  const auto [ac, ca] = Connect(c, hc);
  (void)ba;
  (void)ca;
  a.faults().credit_delay_ms = 500;
  ha.SendAcl(GroupPacket(ab, ac, {7}));
  air.RunFor(100);
  EXPECT_EQ(hb.acl.size(), 1u);
  EXPECT_TRUE(Credits().empty());
  air.RunFor(500);
  EXPECT_EQ(Credits(), (std::map<uint16_t, int>{{ab, 1}, {ac, 1}}));
}

}  // namespace
}  // namespace simtest
