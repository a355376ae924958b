// LE pairing against an independent host: our stack node (smp_role.cpp) and a Bumble peer
// (le_sec_role.py), each on a btvirt controller. Our central pairs with the peer by Secure
// Connections numeric comparison and passkey entry; the peer as central pairs with our peripheral
// from its public address, its random static address and a resolvable private address, by Secure
// Connections just works, numeric comparison and passkey and by legacy just works and passkey
// (after which it connects again and encrypts with the keys of the bond). Each ends encrypted on both sides
// with the same keys in our record as the peer reports. btvirt runs in real time, so this does too.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/peers/peer_fixture.h"

namespace {

constexpr peertest::Limits kLimits = {.up_ms = 30000, .run_ms = 120000, .end_ms = 30000, .stop_ms = 5000};
constexpr int kSecLevelUnauthenticated = 1;
constexpr int kSecLevelAuthenticated = 4;

using testsupport::Results;

struct PeerCase {
  std::string name;
  bool our_central;
  std::vector<std::string> node_args;
  std::vector<std::string> peer_args;
  bool sc;
  int sec_level;
  bool numeric_comparison = false;
  std::string peer_addr = "public";  // the peer central's --own-addr
  bool reconnect = false;             // the peer central connects again and encrypts
};
void PrintTo(const PeerCase& c, std::ostream* os) { *os << c.name; }

class SmpWithPeer : public peertest::WithPeer, public ::testing::WithParamInterface<PeerCase> {
 protected:
  SmpWithPeer() : WithPeer("peer-smp") {}
};

TEST_P(SmpWithPeer, PairsEncryptsAndBothSidesHoldTheSameKeys) {
  const PeerCase& c = GetParam();
  std::vector<std::string> node_options = c.node_args;
  std::vector<std::string> peer_options = c.peer_args;
  peer_options.insert(peer_options.end(), {"--le", "1"});
  if (c.our_central) {
    // The peer's host takes our keys in at its own pace: it ends the link once it has them.
    node_options.insert(node_options.end(), {"--until-link-gone", "1"});
    peer_options.insert(peer_options.end(), {"--end-link", "1"});
  } else {
    peer_options.insert(peer_options.end(), {"--own-addr", c.peer_addr});
  }
  if (c.reconnect) peer_options.insert(peer_options.end(), {"--reconnect", "1"});
  else node_options.insert(node_options.end(), {"--reconnect", "0"});
  peertest::Ran ran;
  ASSERT_NO_FATAL_FAILURE(
      Run({.node = {c.our_central ? "le-sec-central" : "le-sec-peripheral", node_options},
           .peer = {c.our_central ? "le-sec-advertiser" : "le-sec-initiator", peer_options},
           .first = c.our_central ? peertest::Side::kPeer : peertest::Side::kNode,
           .ready = c.our_central ? "address" : "advertising",
           .limits = kLimits},
          &ran));
  const Results& a = ran.node;
  const Results& b = ran.peer;
  SCOPED_TRACE(ran.Trace());

  EXPECT_EQ(a.GetInt("pair_reason"), 0);
  EXPECT_EQ(a.GetInt("pair_sec_level"), c.sec_level);
  EXPECT_EQ(b.GetInt("paired"), 1);
  EXPECT_EQ(b.GetInt("pair_failure"), -1);
  EXPECT_EQ(b.GetInt("encrypted"), 1);
  EXPECT_EQ(a.GetInt("first_encrypted"), 1);
  if (c.our_central) EXPECT_EQ(a.GetInt("peer_ended"), 1) << "the peer ends the link once it has our keys";
  if (c.numeric_comparison) {
    // Both users are shown the same six digits.
    EXPECT_GE(a.GetInt("passkey_shown"), 0);
    EXPECT_EQ(a.GetInt("passkey_shown"), b.GetInt("compared"));
  }

  // Both sides hold the keys of this pairing, byte for byte.
  const std::string zero(32, '0');
  if (c.sc) {
    EXPECT_NE(b.Get("ltk"), "none");
    EXPECT_EQ(a.Get("pltk"), b.Get("ltk"));
    EXPECT_EQ(a.Get("lltk"), b.Get("ltk"));
  } else {
    // Legacy: each side's own LTK is the one the other stored for it. The peer names each key by
    // the role it uses it in: as central the key its peripheral gave it, as peripheral its own.
    EXPECT_EQ(a.Get("pltk"), b.Get("ltk_peripheral"));
    EXPECT_EQ(a.Get("lltk"), b.Get("ltk_central"));
    EXPECT_NE(a.Get("pltk"), a.Get("lltk"));
  }
  EXPECT_NE(a.Get("pltk"), zero);
  EXPECT_NE(a.Get("pltk"), "");
  if (c.our_central) return;

  // The peer came from the address the case names, and its keys encrypt the next link.
  const std::string own = b.Get("own_address");
  ASSERT_EQ(own.size(), 17u) << own;
  const int top = std::stoi(own.substr(0, 2), nullptr, 16) & 0xC0;
  if (c.peer_addr == "static") EXPECT_EQ(top, 0xC0);
  if (c.peer_addr == "rpa") EXPECT_EQ(top, 0x40);
  EXPECT_EQ(a.GetInt("peer_addr_type"), c.peer_addr == "public" ? 0 : 1);
  if (!c.reconnect) return;
  EXPECT_EQ(b.GetInt("reencrypted"), 1);
  EXPECT_EQ(a.GetInt("second_encrypted"), 1);
}

const std::vector<std::string> kNodeKeyboardSc = {"--io", "2", "--auth", "13", "--passkey", "123456"};
const std::vector<std::string> kNodeKeyboardLegacy = {"--io", "2", "--auth", "5", "--passkey", "123456"};

std::vector<PeerCase> Cases() {
  std::vector<PeerCase> out = {
      {"OurCentralNumericComparison", true, {"--io", "1", "--auth", "13"},
       {"--sc", "1", "--mitm", "1", "--io", "display-yes-no"}, true, kSecLevelAuthenticated, true},
      {"OurCentralPasskeyEntry", true, kNodeKeyboardSc,
       {"--sc", "1", "--mitm", "1", "--io", "keyboard", "--passkey", "123456"}, true, kSecLevelAuthenticated},
  };
  const PeerCase models[] = {
      {"SecureConnectionsJustWorks", false, {"--auth", "9"}, {"--sc", "1", "--io", "none"}, true,
       kSecLevelUnauthenticated},
      {"SecureConnectionsNumericComparison", false, {"--io", "1", "--auth", "13"},
       {"--sc", "1", "--mitm", "1", "--io", "display-yes-no"}, true, kSecLevelAuthenticated, true},
      {"SecureConnectionsPasskeyEntry", false, kNodeKeyboardSc,
       {"--sc", "1", "--mitm", "1", "--io", "keyboard", "--passkey", "123456"}, true, kSecLevelAuthenticated},
      {"LegacyJustWorks", false, {"--auth", "1"}, {"--sc", "0", "--io", "none"}, false, kSecLevelUnauthenticated},
      // Reconnection too: the peer names the key by its EDIV and Rand. Our peripheral starts
      // advertising again only some 30 s after its link went, so one model per address does.
      {"LegacyPasskeyEntryThenEncryptedReconnection", false, kNodeKeyboardLegacy,
       {"--sc", "0", "--mitm", "1", "--io", "keyboard", "--passkey", "123456"}, false, kSecLevelAuthenticated,
       false, "", true},
  };
  const std::pair<const char*, const char*> addresses[] = {
      {"public", "Public"}, {"static", "RandomStatic"}, {"rpa", "ResolvablePrivate"}};
  for (const auto& [addr, addr_name] : addresses) {
    for (PeerCase m : models) {
      m.name = std::string("PeerCentral") + addr_name + m.name;
      m.peer_addr = addr;
      out.push_back(m);
    }
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Models, SmpWithPeer, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<PeerCase>& i) { return i.param.name; });

}  // namespace
