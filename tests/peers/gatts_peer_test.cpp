// GATT's server and Service Changed against an independent host, each on a btvirt controller, in
// real time (tests/peers/gatt_client_role.py). Our BTA GATT server (gatts-server,
// tests/bta/gatt/gatts_role.cpp) with the peer's client: its discovery finds our handles and
// properties and reads our name; a value that needs encryption is refused until the peer pairs;
// its write and its subscriptions reach our application, and our indications are confirmed. Our
// GATT with the peer's server (gatt-ccc-central, tests/stack/gatt/gatt_ccc_role.cpp): after
// pairing, the peer's Service Changed indications are turned on and its name is read.
#include <gtest/gtest.h>

#include <string>

#include "tests/peers/peer_fixture.h"

namespace {

constexpr peertest::Limits kLimits = {.up_ms = 30000, .run_ms = 180000, .end_ms = 30000, .stop_ms = 5000};
constexpr char kOurName[] = "corvane-gatts";
constexpr char kPeerName[] = "corvane-peer";  // the device name the peer library gives Bumble

using testsupport::Results;

class GattsWithPeer : public peertest::WithPeer {
 protected:
  GattsWithPeer() : WithPeer("peer-gatts") {}
};

TEST_F(GattsWithPeer, ThePeersClientDiscoversReadsPairsWritesAndIsIndicated) {
  peertest::Ran ran;
  ASSERT_NO_FATAL_FAILURE(Run({.node = {"gatts-server", {"--name", kOurName}},
                               .peer = {"gatt-client", {"--le", "1"}},
                               .first = peertest::Side::kNode,
                               .ready = "adv_start_ms",
                               .limits = kLimits},
                              &ran));
  const Results& a = ran.node;
  const Results& b = ran.peer;
  SCOPED_TRACE(ran.Trace());

  // Our GATT service, GAP service and the application's 128-bit service, the last one's end
  // given as 0xFFFF; the application's characteristics with their properties and the descriptor.
  EXPECT_EQ(a.Get("create"), "0 40");
  std::string service_uuid;
  for (int i = 0; i < 16; ++i) service_uuid += "71";
  EXPECT_EQ(b.Get("services"), "0001-0005:1801,0014-001c:1800,0028-ffff:" + service_uuid);
  const std::string chars = b.Get("chars");
  EXPECT_NE(chars.find("0029:3a:002a:2a19,002c:02:002d:2a1a"), std::string::npos) << chars;
  EXPECT_NE(b.Get("descriptors").find("002b:2902"), std::string::npos);
  EXPECT_EQ(b.Get("name"), kOurName);

  // Encryption first: refused before the pairing, the value after it.
  EXPECT_EQ(b.Get("secret_before"), "err:05");  // insufficient authentication
  EXPECT_EQ(b.GetInt("paired"), 1);
  EXPECT_EQ(a.GetInt("pair_reason"), 0);
  EXPECT_EQ(b.Get("secret_after"), "6465");
  EXPECT_EQ(a.Get("reads"), "45");

  EXPECT_EQ(b.Get("write"), "ok");
  EXPECT_EQ(a.Get("writes"), "42:112233:1,43:0100:1,43:0200:1");
  EXPECT_EQ(b.Get("received"), "i:01,i:0202,n:030303");
  EXPECT_EQ(a.Get("confs"), "0,0,n0");
  EXPECT_EQ(a.GetInt("disconnect"), 1);
}

// Our GATT as the client of the peer's server: after an LE pairing the Service Changed
// configuration turns the peer's indications on, and GAP reads the peer's name.
TEST_F(GattsWithPeer, AfterPairingWeTurnOnThePeersServiceChangedIndicationsAndReadItsName) {
  peertest::Ran ran;
  ASSERT_NO_FATAL_FAILURE(
      Run({.node = {"gatt-ccc-central", {}}, .peer = {"gatt-sc-server", {"--le", "1"}}, .limits = kLimits}, &ran));
  const Results& a = ran.node;
  const Results& b = ran.peer;
  SCOPED_TRACE(ran.Trace());

  EXPECT_EQ(a.GetInt("found"), 1);
  EXPECT_EQ(a.GetInt("pair_reason"), 0);
  EXPECT_EQ(b.GetInt("paired"), 1);
  EXPECT_NE(b.Get("srv_chg"), "none");
  EXPECT_EQ(a.GetInt("ccc_ended"), 1);
  EXPECT_EQ(b.Get("srv_chg_config"), "notify:0,indicate:1");
  EXPECT_EQ(a.GetInt("name_status"), 1);
  EXPECT_EQ(a.Get("peer_name"), kPeerName);
}

// The same through the device manager and the BTA GATT client: the DM's LE bonding ends with
// GATT's configuration of the peer's Service Changed indications, and the client reads the peer's
// name from its GAP service over the bonding's link.
TEST_F(GattsWithPeer, BondedThroughTheDeviceManagerTheBtaClientReadsThePeersName) {
  peertest::Ran ran;
  ASSERT_NO_FATAL_FAILURE(Run({.node = {"gatts-bonded-client", {"--read-name", "1"}},
                               .peer = {"gatt-sc-server", {"--le", "1"}},
                               .limits = kLimits},
                              &ran));
  const Results& a = ran.node;
  const Results& b = ran.peer;
  SCOPED_TRACE(ran.Trace());

  EXPECT_EQ(a.GetInt("found"), 1);
  EXPECT_EQ(a.GetInt("auth_success"), 1);
  EXPECT_EQ(b.GetInt("paired"), 1);
  EXPECT_EQ(a.GetInt("ccc_ended"), 1);
  EXPECT_EQ(b.Get("srv_chg_config"), "notify:0,indicate:1");
  EXPECT_EQ(a.GetInt("name_read"), 0);
  EXPECT_EQ(a.Get("peer_name"), kPeerName);
}

// The LE demo servers (app-ble-servers, tests/app/ble/ble_servers_role.cpp) with the peer's client
// over an LE-only link: the alert levels written (Link Loss also by prepared writes), the TX power
// level read from the LE link, and the pushed values received.
TEST_F(GattsWithPeer, ThePeersClientUsesTheDemoServersAndReadsTheLeLinksTxPower) {
  peertest::Ran ran;
  ASSERT_NO_FATAL_FAILURE(Run({.node = {"app-ble-servers", {"--tx-power", "1"}},
                               .peer = {"ble-servers-client", {"--le", "1"}},
                               .first = peertest::Side::kNode,
                               .ready = "advertising",
                               .limits = kLimits},
                              &ran));
  const Results& a = ran.node;
  const Results& b = ran.peer;
  SCOPED_TRACE(ran.Trace());
  EXPECT_EQ(b.Get("services"), "1801,1800,1802,1803,180e,180b,1805,1804");
  EXPECT_EQ(a.GetInt("ia_level"), 2);
  EXPECT_EQ(b.Get("ll_write"), "ok");
  EXPECT_EQ(b.Get("ll_read"), "01");
  // Prepared writes: each part echoed, a one-byte value applied by the execute, a two-byte one
  // refused there with the invalid-length error (0x0D) and nothing changed.
  EXPECT_EQ(b.Get("ll_prepared"), "0:02 exec:ok");
  EXPECT_EQ(b.Get("ll_read_prepared"), "02");
  EXPECT_EQ(b.Get("ll_prepared_long"), "0:01 1:01 exec:err:0d");
  EXPECT_EQ(b.Get("ll_read_long"), "02");
  EXPECT_EQ(a.GetInt("ll_level"), 2);
  // One signed byte of the LE link's power, not an error.
  EXPECT_EQ(b.Get("tx_power").size(), 2u) << b.Get("tx_power");
  EXPECT_EQ(b.Get("received"), "2a3f:05,2a3e:01,2a2b:ea070c0d0a141e070001");
}

}  // namespace
