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

// The L2CAP FCS (CRC-16, least significant bit first).
uint16_t Fcs(const Bytes& b) {
  uint16_t crc = 0;
  for (uint8_t byte : b) {
    crc ^= byte;
    for (int i = 0; i < 8; ++i) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
  }
  return crc;
}

Bytes L2capFrame(uint16_t cid, const Bytes& body) {
  Bytes f;
  Put16(f, static_cast<uint16_t>(body.size()));
  Put16(f, cid);
  f.insert(f.end(), body.begin(), body.end());
  return f;
}

// B's channel 0x0040 is in enhanced retransmission mode: its frames are numbered by the controller
// (TxSeq 0, 1, ... with the FCS over each), and once B's host has paired its channel with A's
// 0x0041 (B's Connection Response), B's supervisory frames on 0x0041 stay in A's controller.
TEST_F(MultiAvTest, AnFcrMemberGetsNumberedIFramesAndItsAcknowledgementsStayInTheController) {
  const auto [ab, ba] = Connect(b, hb);
  const auto [ac, ca] = Connect(c, hc);
  (void)ca;
  hb.SendAcl([&, ba = ba] {
    Bytes p;
    Put16(p, static_cast<uint16_t>(ba | 0x2000));
    const Bytes sig = L2capFrame(0x0001, {0x03, 0x07, 0x08, 0x00, 0x40, 0x00, 0x41, 0x00, 0, 0, 0, 0});
    Put16(p, static_cast<uint16_t>(sig.size()));
    p.insert(p.end(), sig.begin(), sig.end());
    return p;
  }());
  air.RunFor(10);
  ha.acl.clear();
  const Bytes payload = {9, 8, 7};
  for (int round = 0; round < 2; ++round) {
    Bytes g = GroupPacket(ab, ac, payload);
    g[5] = 0x02;  // slot 0 (B, the second header) in an FCR mode
    const size_t b_hdr = 8 + 12;
    g[b_hdr + 2] = static_cast<uint8_t>(payload.size() + 8);
    g[b_hdr + 4] = static_cast<uint8_t>(payload.size() + 4);
    g[b_hdr + 8] = g[b_hdr + 9] = 0xAA;
    g[b_hdr + 10] = g[b_hdr + 11] = 0x55;
    ha.SendAcl(g);
    air.RunFor(10);
  }
  ASSERT_EQ(hb.acl.size(), 2u);
  for (uint16_t seq = 0; seq < 2; ++seq) {
    Bytes body;
    Put16(body, static_cast<uint16_t>(seq << 1));
    body.insert(body.end(), payload.begin(), payload.end());
    Bytes frame = L2capFrame(0x0040, body);
    frame[0] = static_cast<uint8_t>(payload.size() + 4);
    Put16(frame, Fcs(frame));
    Bytes expected;
    Put16(expected, static_cast<uint16_t>(ba | 0x2000));
    Put16(expected, static_cast<uint16_t>(frame.size()));
    expected.insert(expected.end(), frame.begin(), frame.end());
    EXPECT_EQ(hb.acl[seq], expected) << seq;
  }
  ASSERT_EQ(hc.acl.size(), 2u);  // the basic member as before
  EXPECT_EQ(Credits(), (std::map<uint16_t, int>{{ab, 2}, {ac, 2}}));

  // From B: an RR on A's paired channel stays in A's controller; an I-frame there, and an RR on
  // another channel, reach A's host.
  const auto from_b = [&, ba = ba](uint16_t cid, uint16_t control) {
    Bytes body;
    Put16(body, control);
    Bytes frame = L2capFrame(cid, body);
    Put16(frame, Fcs(frame));
    Bytes p;
    Put16(p, static_cast<uint16_t>(ba | 0x2000));
    Put16(p, static_cast<uint16_t>(frame.size()));
    p.insert(p.end(), frame.begin(), frame.end());
    hb.SendAcl(p);
    air.RunFor(10);
  };
  from_b(0x0041, 0x0201);
  EXPECT_TRUE(ha.acl.empty());
  from_b(0x0041, 0x0200);
  from_b(0x0042, 0x0201);
  EXPECT_EQ(ha.acl.size(), 2u);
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
