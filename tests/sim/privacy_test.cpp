// LL privacy in the simulated controller: the resolving list's commands and the rule that keeps it
// still while resolution is in use, resolvable addresses on the air for own address types 2 and 3,
// resolution to identities in reports and in LE Enhanced Connection Complete, the vendor list
// layouts, and the RSSI alerts a test raises.
#include "sim_fixture.h"

#include <array>
#include <functional>

#include "sim/profile.h"
#include "stack/smp/aes.h"

namespace simtest {
namespace {

constexpr uint16_t kAddToList = 0x2027, kRemoveFromList = 0x2028, kClearList = 0x2029;
constexpr uint16_t kReadPeerRpa = 0x202B, kReadLocalRpa = 0x202C, kSetResolution = 0x202D, kSetRpaTimeout = 0x202E;
constexpr uint8_t kDisallowed = 0x0C, kMemoryFull = 0x07, kInvalid = 0x12, kUnknownId = 0x02, kUnknownCommand = 0x01;

using Irk = std::array<uint8_t, 16>;
const Irk kIrkA = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF};
const Irk kIrkB = {0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF};

// ah with the stack's AES (the controller's runs on OpenSSL natively): the address in wire order.
bool ResolvesUnder(const Irk& irk, const Bytes& rpa) {
  if (rpa.size() != 6 || (rpa[5] & 0xC0) != 0x40) return false;
  uint8_t key[16], block[16] = {}, out[16];
  for (int i = 0; i < 16; ++i) key[i] = irk[15 - i];
  block[13] = rpa[5];
  block[14] = rpa[4];
  block[15] = rpa[3];
  tAES_KEY_SCHEDULE ks;
  if (!aes_set_key(key, 16, &ks) || !aes_encrypt(block, out, &ks)) return false;
  return out[15] == rpa[0] && out[14] == rpa[1] && out[13] == rpa[2];
}

Bytes Entry(uint8_t type, const sim::BdAddr& id, const Irk& peer_irk, const Irk& local_irk) {
  Bytes p = {type};
  p.insert(p.end(), id.begin(), id.end());
  p.insert(p.end(), peer_irk.begin(), peer_irk.end());
  p.insert(p.end(), local_irk.begin(), local_irk.end());
  return p;
}

Bytes Identity(uint8_t type, const sim::BdAddr& id) {
  Bytes p = {type};
  p.insert(p.end(), id.begin(), id.end());
  return p;
}

// Advertising parameters: connectable undirected, own address type, the peer whose entry own types
// 2 and 3 use.
Bytes AdvParams(uint8_t own_type, const sim::BdAddr& peer) {
  Bytes p = {0xA0, 0x00, 0xA0, 0x00, 0x00, own_type, 0x00};
  p.insert(p.end(), peer.begin(), peer.end());
  p.insert(p.end(), {0x07, 0x00});
  return p;
}

Bytes CreateConnection(uint8_t peer_type, const sim::BdAddr& peer, uint8_t own_type) {
  Bytes p = {0x10, 0x00, 0x10, 0x00, 0x00, peer_type};
  p.insert(p.end(), peer.begin(), peer.end());
  p.insert(p.end(), {own_type, 0x18, 0x00, 0x28, 0x00, 0x00, 0x00, 0xF4, 0x01, 0x00, 0x00, 0x00, 0x00});
  return p;
}

Bytes Slice(const Bytes& b, size_t at, size_t n) { return b.size() >= at + n ? Bytes(b.begin() + at, b.begin() + at + n) : Bytes{}; }

class PrivacyTest : public ::testing::Test {
 protected:
  sim::Air air;
  sim::Controller& a = air.AddController(sim::DefaultProfile());
  sim::Controller& b = air.AddController(sim::DefaultProfile());
  HostSide ha{a}, hb{b};
};

TEST_F(PrivacyTest, ResolvingListCommandsAndTheirRefusals) {
  const sim::BdAddr peer = b.address();
  EXPECT_EQ(ha.Run(kAddToList, Entry(0, peer, kIrkB, kIrkA)), Bytes{0x00});
  EXPECT_EQ(ha.Run(kAddToList, Entry(0, peer, kIrkB, kIrkA)), Bytes{kInvalid});  // same identity again
  EXPECT_EQ(ha.Run(kAddToList, Entry(4, peer, kIrkB, kIrkA)), Bytes{kInvalid});
  EXPECT_EQ(ha.Run(kRemoveFromList, Identity(1, peer)), Bytes{kUnknownId});
  EXPECT_EQ(ha.Run(kReadPeerRpa, Identity(1, peer)), (Bytes{kUnknownId, 0, 0, 0, 0, 0, 0}));
  // Known, but no address of the peer's resolved yet.
  EXPECT_EQ(ha.Run(kReadPeerRpa, Identity(0, peer)), (Bytes{0x00, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(ha.Run(kSetRpaTimeout, {0x00, 0x00}), Bytes{kInvalid});
  EXPECT_EQ(ha.Run(kSetRpaTimeout, {0x84, 0x03}), Bytes{0x00});
  EXPECT_EQ(ha.Run(kSetResolution, {0x02}), Bytes{kInvalid});

  // The list holds the profile's size; the next add is refused with memory full until a remove.
  for (uint8_t i = 1; i < a.profile().resolving_list_size; ++i) {
    sim::BdAddr other{i, 0x11, 0x22, 0x33, 0x44, 0xC5};
    EXPECT_EQ(ha.Run(kAddToList, Entry(1, other, kIrkB, kIrkA)), Bytes{0x00}) << int(i);
  }
  const sim::BdAddr extra{0x99, 0x11, 0x22, 0x33, 0x44, 0xC5};
  EXPECT_EQ(ha.Run(kAddToList, Entry(1, extra, kIrkB, kIrkA)), Bytes{kMemoryFull});
  EXPECT_EQ(ha.Run(kRemoveFromList, Identity(0, peer)), Bytes{0x00});
  EXPECT_EQ(ha.Run(kAddToList, Entry(1, extra, kIrkB, kIrkA)), Bytes{0x00});

  // While resolution is on, advertising, scanning or initiating freeze the list and the switch.
  struct Activity {
    const char* name;
    std::function<void()> start, stop;
  };
  const Activity activities[] = {
      {"advertising", [&] { ha.Run(0x200A, {0x01}); }, [&] { ha.Run(0x200A, {0x00}); }},
      {"scanning", [&] { ha.Run(0x200C, {0x01, 0x00}); }, [&] { ha.Run(0x200C, {0x00, 0x00}); }},
      {"initiating", [&] { ha.Send(HciCommand(0x200D, CreateConnection(0, extra, 0))); },
       [&] { ha.Send(HciCommand(0x200E)); }},
  };
  ha.Run(0x2006, AdvParams(0, peer));
  for (const Activity& act : activities) {
    // With resolution off the list may change while the activity runs.
    act.start();
    EXPECT_EQ(ha.Run(kRemoveFromList, Identity(1, extra)), Bytes{0x00}) << act.name;
    EXPECT_EQ(ha.Run(kAddToList, Entry(1, extra, kIrkB, kIrkA)), Bytes{0x00}) << act.name;
    EXPECT_EQ(ha.Run(kSetResolution, {0x01}), Bytes{kDisallowed}) << act.name;
    act.stop();
    ha.events.clear();
    EXPECT_EQ(ha.Run(kSetResolution, {0x01}), Bytes{0x00}) << act.name;
    act.start();
    EXPECT_EQ(ha.Run(kAddToList, Entry(0, peer, kIrkB, kIrkA)), Bytes{kDisallowed}) << act.name;
    EXPECT_EQ(ha.Run(kRemoveFromList, Identity(1, extra)), Bytes{kDisallowed}) << act.name;
    EXPECT_EQ(ha.Run(kClearList), Bytes{kDisallowed}) << act.name;
    EXPECT_EQ(ha.Run(kSetResolution, {0x00}), Bytes{kDisallowed}) << act.name;
    act.stop();
    ha.events.clear();
    EXPECT_EQ(ha.Run(kSetResolution, {0x00}), Bytes{0x00}) << act.name;
  }
  EXPECT_EQ(ha.Run(kClearList), Bytes{0x00});
  EXPECT_EQ(ha.Run(kRemoveFromList, Identity(1, extra)), Bytes{kUnknownId});

  // A controller without LL privacy does not know the commands.
  sim::Profile plain = sim::DefaultProfile();
  plain.le_features[0] &= static_cast<uint8_t>(~0x40);
  HostSide hc{air.AddController(plain)};
  for (uint16_t op : {kAddToList, kRemoveFromList, kClearList, kReadPeerRpa, kReadLocalRpa, kSetResolution, kSetRpaTimeout}) {
    hc.events.clear();
    hc.Send(HciCommand(op, Bytes(39, 0)));
    ASSERT_EQ(hc.events.size(), 1u);
    EXPECT_EQ(hc.events.front().at(5), kUnknownCommand) << std::hex << op;
  }
}

// A and B have each other in their lists. B advertises from a resolvable address made with its
// local IRK; an observer without B's key sees that address, A sees B's identity. A connects with
// own type 2: both ends learn both resolvable addresses in LE Enhanced Connection Complete.
TEST_F(PrivacyTest, ResolvableAddressesOnTheAirResolveToIdentities) {
  HostSide hc{air.AddController(sim::DefaultProfile())};
  ASSERT_EQ(ha.Run(kAddToList, Entry(0, b.address(), kIrkB, kIrkA)), Bytes{0x00});
  ASSERT_EQ(hb.Run(kAddToList, Entry(0, a.address(), kIrkA, kIrkB)), Bytes{0x00});
  ASSERT_EQ(ha.Run(kSetResolution, {0x01}), Bytes{0x00});
  ASSERT_EQ(hb.Run(kSetResolution, {0x01}), Bytes{0x00});
  ASSERT_EQ(hb.Run(kSetRpaTimeout, {0x3C, 0x00}), Bytes{0x00});  // 60 s
  const Bytes enhanced_mask = {0xFF, 0x03, 0, 0, 0, 0, 0, 0};
  ha.Run(0x2001, enhanced_mask);

  ASSERT_EQ(hb.Run(0x2006, AdvParams(2, a.address())), Bytes{0x00});
  hb.Run(0x200A, {0x01});
  for (HostSide* h : {&ha, &hc}) h->Run(0x200C, {0x01, 0x00});
  air.RunFor(300);
  const Bytes seen_by_c = hc.Take(0x3E, 0x02), seen_by_a = ha.Take(0x3E, 0x02);
  ASSERT_EQ(seen_by_c.size(), 2u + 11 + 1);
  EXPECT_EQ(seen_by_c[5], 0x01);
  const Bytes rpa_b = Slice(seen_by_c, 6, 6);
  EXPECT_TRUE(ResolvesUnder(kIrkB, rpa_b));
  EXPECT_FALSE(ResolvesUnder(kIrkA, rpa_b));
  ASSERT_EQ(seen_by_a.size(), seen_by_c.size());
  EXPECT_EQ(seen_by_a[5], 0x02);  // public identity, resolved
  EXPECT_EQ(Slice(seen_by_a, 6, 6), Addr(b.address()));
  EXPECT_EQ(ha.Run(kReadPeerRpa, Identity(0, b.address())), (Bytes{0x00, rpa_b[0], rpa_b[1], rpa_b[2], rpa_b[3], rpa_b[4], rpa_b[5]}));

  // The timeout renews the address.
  air.RunFor(60000);
  hc.events.clear();
  hc.Run(0x200C, {0x00, 0x00});
  hc.Run(0x200C, {0x01, 0x00});
  air.RunFor(300);
  const Bytes later = hc.Take(0x3E, 0x02);
  const Bytes rpa_b2 = Slice(later, 6, 6);
  EXPECT_NE(rpa_b2, rpa_b);
  EXPECT_TRUE(ResolvesUnder(kIrkB, rpa_b2));
  for (HostSide* h : {&ha, &hc}) h->Run(0x200C, {0x00, 0x00});

  ha.Send(HciCommand(0x200D, CreateConnection(0x02, b.address(), 0x02)));
  air.RunFor(300);
  const Bytes ca = ha.Take(0x3E, 0x0A), cb = hb.Take(0x3E, 0x01);
  ASSERT_EQ(ca.size(), 2u + 31);
  EXPECT_EQ(ca[3], 0x00);
  EXPECT_EQ(ca[7], 0x02);
  EXPECT_EQ(Slice(ca, 8, 6), Addr(b.address()));
  const Bytes local_a = Slice(ca, 14, 6);
  EXPECT_TRUE(ResolvesUnder(kIrkA, local_a));
  EXPECT_EQ(Slice(ca, 20, 6), rpa_b2);
  const Bytes read_local = ha.Run(kReadLocalRpa, Identity(0, b.address()));
  EXPECT_EQ(Slice(read_local, 1, 6), local_a);
  // B's host left the enhanced event masked: the older event names A's identity with type 0.
  ASSERT_EQ(cb.size(), 21u);
  EXPECT_EQ(cb[7], 0x00);
  EXPECT_EQ(Slice(cb, 8, 6), Addr(a.address()));
  EXPECT_EQ(hb.Run(kReadPeerRpa, Identity(0, a.address())), (Bytes{0x00, local_a[0], local_a[1], local_a[2], local_a[3], local_a[4], local_a[5]}));
}

// The Core forbids a new random address under legacy advertising, scanning and initiating: a host
// that changes it there must learn that the air still carries the old one.
TEST_F(PrivacyTest, SetRandomAddressIsRefusedWhileALegacyActivityRuns) {
  constexpr uint16_t kSetRandomAddress = 0x2005;
  const Bytes first = {0x01, 0x02, 0x03, 0x04, 0x05, 0x46}, second = {0x11, 0x12, 0x13, 0x14, 0x15, 0x56};
  const sim::BdAddr absent{0x77, 0x11, 0x22, 0x33, 0x44, 0x55};
  ASSERT_EQ(ha.Run(0x2006, AdvParams(1, b.address())), Bytes{0x00});
  const struct {
    const char* name;
    std::function<void()> start, stop;
  } activities[] = {
      {"advertising", [&] { ha.Run(0x200A, {0x01}); }, [&] { ha.Run(0x200A, {0x00}); }},
      {"scanning", [&] { ha.Run(0x200C, {0x01, 0x00}); }, [&] { ha.Run(0x200C, {0x00, 0x00}); }},
      {"initiating", [&] { ha.Send(HciCommand(0x200D, CreateConnection(0, absent, 1))); },
       [&] { ha.Send(HciCommand(0x200E)); }},
  };
  for (const auto& act : activities) {
    ASSERT_EQ(ha.Run(kSetRandomAddress, first), Bytes{0x00}) << act.name;
    act.start();
    EXPECT_EQ(ha.Run(kSetRandomAddress, second), Bytes{kDisallowed}) << act.name;
    act.stop();
    ha.events.clear();
    EXPECT_EQ(ha.Run(kSetRandomAddress, second), Bytes{0x00}) << act.name;
  }
  // Advertising from the random address shows the one that was taken last.
  ASSERT_EQ(ha.Run(0x2006, AdvParams(1, b.address())), Bytes{0x00});
  ha.Run(0x200A, {0x01});
  hb.Run(0x200C, {0x01, 0x00});
  air.RunFor(300);
  const Bytes report = hb.Take(0x3E, 0x02);
  EXPECT_EQ(Slice(report, 6, 6), second);
}

// A connection that did not come about is told in the event the host's mask asks for: directed
// advertising that ran out (0x3C) and a cancelled initiation (0x02).
TEST_F(PrivacyTest, FailedConnectionsComeInTheEventTheMaskAsksFor) {
  const sim::BdAddr absent{0x77, 0x11, 0x22, 0x33, 0x44, 0x55};
  Bytes directed = {0xA0, 0x00, 0xA0, 0x00, 0x01, 0x00, 0x01};  // high-duty directed, peer random
  directed.insert(directed.end(), absent.begin(), absent.end());
  directed.insert(directed.end(), {0x07, 0x00});
  const struct {
    bool enhanced;
    uint8_t subevent;
    size_t size;  // event header, subevent and parameters
  } masks[] = {{false, 0x01, 2u + 19}, {true, 0x0A, 2u + 31}};
  for (const auto& m : masks) {
    HostSide h{air.AddController(sim::DefaultProfile())};
    if (m.enhanced) ASSERT_EQ(h.Run(0x2001, {0xFF, 0x03, 0, 0, 0, 0, 0, 0}), Bytes{0x00});
    ASSERT_EQ(h.Run(0x2006, directed), Bytes{0x00});
    h.Run(0x200A, {0x01});
    air.RunFor(1500);
    const Bytes timeout = h.Take(0x3E, m.subevent);
    ASSERT_EQ(timeout.size(), m.size) << m.enhanced;
    EXPECT_EQ(timeout[3], 0x3C);
    EXPECT_EQ(timeout[6], 0x01);  // role: peripheral
    EXPECT_EQ(timeout[7], 0x01);
    EXPECT_EQ(Slice(timeout, 8, 6), Addr(absent));

    h.Send(HciCommand(0x200D, CreateConnection(0, absent, 0)));
    h.events.clear();
    h.Send(HciCommand(0x200E));
    const Bytes cancelled = h.Take(0x3E, m.subevent);
    ASSERT_EQ(cancelled.size(), m.size) << m.enhanced;
    EXPECT_EQ(cancelled[3], 0x02);
    EXPECT_EQ(cancelled[6], 0x00);  // role: central
    EXPECT_EQ(Slice(cancelled, 8, 6), Addr(absent));
    // Nothing of the other form besides.
    EXPECT_TRUE(h.Take(0x3E, m.enhanced ? 0x01 : 0x0A).empty()) << m.enhanced;
  }
}

TEST_F(PrivacyTest, VendorResolvingListLayouts) {
  auto add = [](uint8_t type, const sim::BdAddr& id) {
    Bytes p = {0x02};
    p.insert(p.end(), kIrkB.begin(), kIrkB.end());
    p.push_back(type);
    p.insert(p.end(), id.begin(), id.end());
    return p;
  };
  const uint8_t size = a.profile().resolving_list_size;
  EXPECT_EQ(ha.Run(0xFCE9, add(0, b.address())), (Bytes{0x00, 0x02, static_cast<uint8_t>(size - 1)}));
  const Bytes read = ha.Run(0xFCE9, {0x0D, 0x00});
  ASSERT_EQ(read.size(), 32u);
  EXPECT_EQ(Slice(read, 0, 3), (Bytes{0x00, 0x0D, 0x00}));
  EXPECT_EQ(Slice(read, 26, 6), Bytes(6, 0));  // nothing resolved on the vendor list
  EXPECT_EQ(ha.Run(0xFCE9, {0x0D, 0x01}), (Bytes{kUnknownId, 0x0D}));
  Bytes remove = {0x03, 0x00};
  const Bytes id = Addr(b.address());
  remove.insert(remove.end(), id.begin(), id.end());
  EXPECT_EQ(ha.Run(0xFCE9, remove), (Bytes{0x00, 0x03, size}));
  EXPECT_EQ(ha.Run(0xFCE9, remove), (Bytes{kUnknownId, 0x03, size}));
  for (uint8_t i = 0; i < size; ++i)
    ASSERT_EQ(ha.Run(0xFCE9, add(1, {i, 1, 2, 3, 4, 0xC5})).at(0), 0x00);
  EXPECT_EQ(ha.Run(0xFCE9, add(1, {0xEE, 1, 2, 3, 4, 0xC5})), (Bytes{kMemoryFull, 0x02, 0x00}));
  EXPECT_EQ(ha.Run(0xFCE9, {0x04}), (Bytes{0x00, 0x04, size}));
  EXPECT_EQ(ha.Run(0xFCE9, add(0, b.address())).at(2), size - 1);
}

TEST_F(PrivacyTest, RssiAlertsRaisedOnDemand) {
  a.RssiLinkAlert(0x0042, 0x02, -70);
  a.RssiAdvertiserAlert(b.address(), 0x01, -40);
  ASSERT_EQ(ha.events.size(), 2u);
  EXPECT_EQ(ha.events[0], (Bytes{0xFF, 0x06, 0xE9, 0x02, 0x42, 0x00, 0x02, static_cast<uint8_t>(-70)}));
  Bytes adv = {0xFF, 0x0B, 0xE9, 0x03};
  const Bytes id = Addr(b.address());
  adv.insert(adv.end(), id.begin(), id.end());
  adv.insert(adv.end(), {0x00, 0x01, static_cast<uint8_t>(-40)});
  EXPECT_EQ(ha.events[1], adv);
}

}  // namespace
}  // namespace simtest
