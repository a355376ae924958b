// Two stacks that each run the application's device manager (the app-dm role, dm_role.cpp) on one
// simulated air with hub time, every node keeping its NV store in a folder of its own: they bond,
// stop, and start again on what they saved. Also a peer's Device ID search of such a node (the
// sdp-client role), and three of them pairing with PINs while our user's dialog is open.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/clean_end.h"
#include "tests/support/files.h"
#include "tests/support/stack_harness.h"

namespace {

using stacklink::NodeResult;
using stacklink::StackHarness;

// Well after the LE bond and signed write (about 3 s in), within the central's lingering.
constexpr uint64_t kSwitchOffMs = 20000;

class AppDmTwoStackTest : public ::testing::Test {
 protected:
  // Node 0 is bonded with, node 1 acts; each on its own store folder.
  // `stop_a_at`: node 1 is switched off then (0: it ends by itself).
  stacklink::RunResult Run(std::vector<std::string> b, std::vector<std::string> a, uint64_t stop_a_at = 0) {
    b.insert(b.begin(), {"--role", "app-dm", "--peer", StackHarness::ControllerAddress(1), "--nv-dir", nv_b_});
    a.insert(a.begin(), {"--role", "app-dm", "--peer", StackHarness::ControllerAddress(0), "--nv-dir", nv_a_});
    StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir_.path());
    if (stop_a_at != 0) harness.StopNodeAt(stop_a_at, 1);
    return harness.Run({stacklink::NodeSpec{b}, stacklink::NodeSpec{a}});
  }
  // The address as the device dump writes it.
  static std::string DumpAddr(int n) {
    std::string text = StackHarness::ControllerAddress(n);
    std::string out;
    for (char c : text)
      if (c != ':') out += c;
    return out;
  }

  testsupport::TempFolder dir_{"app-dm-two-stack"};
  std::string nv_a_ = dir_.File("nv-a");
  std::string nv_b_ = dir_.File("nv-b");
};

TEST_F(AppDmTwoStackTest, BredrBondIsSavedAndTheRestartedStackEncryptsWithoutPairing) {
  std::filesystem::create_directories(nv_a_);
  std::filesystem::create_directories(nv_b_);
  {
    const stacklink::RunResult run = Run({}, {"--act", "bond"});
    ASSERT_TRUE(run.all_connected);
    const NodeResult& b = run.nodes[0];
    const NodeResult& a = run.nodes[1];
    SCOPED_TRACE("B:\n" + b.output + "A:\n" + a.output);
    for (const NodeResult* n : {&a, &b}) {
      stacklink::ExpectCleanEnd(*n);
      EXPECT_EQ(n->GetInt("enabled"), 1);
      EXPECT_EQ(n->GetInt("saved_devices"), 0);
      EXPECT_EQ(n->GetInt("auth"), 1);
      EXPECT_EQ(n->GetInt("comparisons"), 1);
      EXPECT_EQ(n->GetInt("saved_key_end"), 1);
    }
    // The store file is written by the successful bond, not before.
    EXPECT_EQ(a.GetInt("nv_file"), 0);
    EXPECT_EQ(a.GetInt("nv_file_after"), 1);
    EXPECT_EQ(a.Get("dump_addr"), DumpAddr(0));
    for (const NodeResult* n : {&a, &b}) {
      EXPECT_EQ(n->GetInt("keys_checked"), 1);
      EXPECT_EQ(n->GetInt("key_lines_in_trace"), 0);
    }
  }
  const stacklink::RunResult run = Run({}, {"--act", "reconnect"});
  ASSERT_TRUE(run.all_connected);
  const NodeResult& b = run.nodes[0];
  const NodeResult& a = run.nodes[1];
  SCOPED_TRACE("B:\n" + b.output + "A:\n" + a.output);
  for (const NodeResult* n : {&a, &b}) {
    stacklink::ExpectCleanEnd(*n);
    EXPECT_EQ(n->GetInt("saved_devices"), 1);
    EXPECT_EQ(n->GetInt("saved_key"), 1);
    // No pairing: no comparison, no authentication-complete record.
    EXPECT_EQ(n->GetInt("comparisons"), 0);
    EXPECT_EQ(n->GetInt("auth"), -1);
  }
  EXPECT_EQ(a.GetInt("enc_result"), 0);
  EXPECT_EQ(b.Get("dump_addr"), DumpAddr(1));
}

TEST_F(AppDmTwoStackTest, LeBondKeepsTheKeysAndTheSigningCounterSoAReplayedSignedWriteIsRefused) {
  std::filesystem::create_directories(nv_a_);
  std::filesystem::create_directories(nv_b_);
  const std::string signature = dir_.File("signature");
  {
    // The central is switched off a while after the signed write: what it keeps is what it saved
    // as the write came.
    const stacklink::RunResult run =
        Run({"--le", "1", "--sign", "1", "--sign-file", signature},
            {"--act", "bond", "--le", "1", "--sign-file", signature, "--linger-ms", "60000"}, kSwitchOffMs);
    ASSERT_TRUE(run.all_connected);
    const NodeResult& b = run.nodes[0];
    const NodeResult& a = run.nodes[1];
    SCOPED_TRACE("B:\n" + b.output + "A:\n" + a.output);
    stacklink::ExpectCleanEnd(b);
    EXPECT_TRUE(a.stopped);
    for (const NodeResult* n : {&a, &b}) {
      EXPECT_EQ(n->GetInt("auth"), 1);
      EXPECT_EQ(n->GetInt("saved_key_end"), 1);
      // Every LE key kind, ours and the peer's.
      EXPECT_EQ(n->GetInt("key_mask_end"), 0x77);
    }
    for (const NodeResult* n : {&a, &b}) {
      EXPECT_EQ(n->GetInt("keys_checked"), 5);
      EXPECT_EQ(n->GetInt("key_lines_in_trace"), 0);
    }
    EXPECT_EQ(b.GetInt("signed"), 1);
    EXPECT_EQ(a.GetInt("sign_verified"), 1);
    // The signature carried counter 0: the lowest the next may carry is 1, and it is saved.
    EXPECT_EQ(a.GetInt("peer_counter_end"), 1);
    EXPECT_EQ(a.GetInt("nv_file_after"), 1);
  }
  // After a restart of both: the same signed write again is refused, the counter having come back
  // with the keys; a write the restarted peer signs anew is taken.
  const std::string fresh = dir_.File("fresh-signature");
  const stacklink::RunResult run =
      Run({"--act", "sign", "--sign-file", fresh},
          {"--act", "verify", "--le", "1", "--sign-file", signature, "--fresh-file", fresh});
  ASSERT_TRUE(run.all_connected);
  const NodeResult& b = run.nodes[0];
  const NodeResult& a = run.nodes[1];
  SCOPED_TRACE("B:\n" + b.output + "A:\n" + a.output);
  stacklink::ExpectCleanEnd(a);
  stacklink::ExpectCleanEnd(b);
  EXPECT_EQ(a.GetInt("key_mask"), 0x77);
  EXPECT_EQ(a.GetInt("peer_counter"), 1);
  EXPECT_EQ(b.GetInt("signed"), 1);
  EXPECT_EQ(a.GetInt("sign_verified"), 0);
  EXPECT_EQ(a.GetInt("fresh_verified"), 1);
}

// A peer's Device ID search of our node (the sdp-client role) reads the record the enable set: the
// configured values, and without them the defaults (the SDP layer's vendor id, source 1, product
// 0x1200, version 0xD000).
TEST_F(AppDmTwoStackTest, PeerDeviceIdSearchReadsTheConfiguredValuesElseTheDefaults) {
  struct Case {
    std::vector<std::string> args;
    long long vendor, source, product, version;
  };
  const Case cases[] = {
      {{"--di", "0x1234,2,0x5678,0x0102"}, 0x1234, 2, 0x5678, 0x0102},
      {{}, 0x0D2E, 1, 0x1200, 0xD000},
  };
  for (const Case& c : cases) {
    std::filesystem::create_directories(nv_b_);
    std::vector<std::string> b = {"--role", "app-dm", "--peer", StackHarness::ControllerAddress(1), "--nv-dir", nv_b_};
    b.insert(b.end(), c.args.begin(), c.args.end());
    const std::vector<std::string> a = {"--role", "sdp-client", "--peer", StackHarness::ControllerAddress(0),
                                        "--searches", "di", "--start-ms", "3000"};
    StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir_.path());
    const stacklink::RunResult run = harness.Run({stacklink::NodeSpec{b}, stacklink::NodeSpec{a}});
    ASSERT_TRUE(run.all_connected);
    const NodeResult& server = run.nodes[0];
    const NodeResult& client = run.nodes[1];
    SCOPED_TRACE("ours:\n" + server.output + "peer:\n" + client.output);
    stacklink::ExpectCleanEnd(server);
    stacklink::ExpectCleanEnd(client);
    EXPECT_EQ(server.GetInt("enabled"), 1);
    EXPECT_EQ(client.GetInt("di_records"), 1);
    EXPECT_EQ(client.GetInt("di_get_status"), 0);
    EXPECT_EQ(client.GetInt("di_vendor"), c.vendor);
    EXPECT_EQ(client.GetInt("di_vendor_id_source"), c.source);
    EXPECT_EQ(client.GetInt("di_product"), c.product);
    EXPECT_EQ(client.GetInt("di_version"), c.version);
    EXPECT_EQ(client.GetInt("di_primary"), 1);
  }
}

// Our Device ID discovery of a peer (app-dm on both sides, the peer's record configured): the end
// reaches the MMI handler, which keeps the record count, and the record reads back as the peer
// set it; a second discovery asked while the first fills its buffer is refused.
TEST_F(AppDmTwoStackTest, OurDeviceIdDiscoveryReadsThePeersRecordAndRefusesASecondWhileItRuns) {
  std::filesystem::create_directories(nv_a_);
  std::filesystem::create_directories(nv_b_);
  const stacklink::RunResult run = Run({"--di", "0x1234,2,0x5678,0x0102"}, {"--act", "di", "--start-ms", "3000"});
  ASSERT_TRUE(run.all_connected);
  const NodeResult& peer = run.nodes[0];
  const NodeResult& us = run.nodes[1];
  SCOPED_TRACE("peer:\n" + peer.output + "ours:\n" + us.output);
  stacklink::ExpectCleanEnd(peer);
  stacklink::ExpectCleanEnd(us);
  EXPECT_EQ(us.GetInt("di_started"), 1);
  EXPECT_EQ(us.GetInt("di_second"), 0);
  EXPECT_EQ(us.GetInt("di_records"), 1);
  EXPECT_EQ(us.GetInt("di_status"), 0);
  EXPECT_EQ(us.GetInt("di_vendor"), 0x1234);
  EXPECT_EQ(us.GetInt("di_vendor_id_source"), 2);
  EXPECT_EQ(us.GetInt("di_product"), 0x5678);
  EXPECT_EQ(us.GetInt("di_version"), 0x0102);
  EXPECT_EQ(us.GetInt("di_primary"), 1);
}

// The menus' discovery of a peer that offers a serial port: the result reaches the MMI handler,
// which shows the services found.
TEST_F(AppDmTwoStackTest, OurDiscoveryOfAPeerShowsTheServicesItFound) {
  std::filesystem::create_directories(nv_a_);
  const std::vector<std::string> peer = {"--role", "spp-server", "--record-scn", "3", "--service", "Serial A",
                                         "--stay-ms", "20000"};
  const std::vector<std::string> us = {"--role", "app-dm", "--peer", StackHarness::ControllerAddress(0), "--nv-dir",
                                       nv_a_, "--act", "discover", "--start-ms", "2000"};
  StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir_.path());
  const stacklink::RunResult run = harness.Run({stacklink::NodeSpec{peer}, stacklink::NodeSpec{us}});
  ASSERT_TRUE(run.all_connected);
  SCOPED_TRACE("peer:\n" + run.nodes[0].output + "ours:\n" + run.nodes[1].output);
  stacklink::ExpectCleanEnd(run.nodes[0]);
  stacklink::ExpectCleanEnd(run.nodes[1]);
  EXPECT_EQ(run.nodes[1].Get("services_menu"), "Services Found|Serial Port");
}

// The menus' name request of a peer: the result reaches the MMI handler, which shows the peer's name.
TEST_F(AppDmTwoStackTest, OurNameRequestShowsThePeersName) {
  std::filesystem::create_directories(nv_a_);
  std::filesystem::create_directories(nv_b_);
  const stacklink::RunResult run = Run({}, {"--act", "name"});
  ASSERT_TRUE(run.all_connected);
  const NodeResult& peer = run.nodes[0];
  const NodeResult& us = run.nodes[1];
  SCOPED_TRACE("peer:\n" + peer.output + "ours:\n" + us.output);
  stacklink::ExpectCleanEnd(peer);
  stacklink::ExpectCleanEnd(us);
  ASSERT_FALSE(peer.Get("local_name").empty());
  EXPECT_EQ(us.Get("name_box"), " Read Remote Device Name Completed: " + peer.Get("local_name"));
}

// Three stacks with the legacy controller profile (PIN pairing only), our service in the middle:
// peer 1 bonds and our user's PIN dialog opens; peer 2's request while it is open is refused at
// once (its bond fails before the dialog is answered or closed, and opens no dialog). Peer 1's
// pairing ends, by the user's answer or, with the dialog left open, by its authentication-complete
// failure, which closes the dialog; peer 2's next attempt then opens a new dialog that completes.
TEST_F(AppDmTwoStackTest, SecondPeersPinRequestIsRefusedWhileADialogIsOpenAndTheNextOpensANewOne) {
  struct Case {
    const char* unanswered;  // dialogs left open
    const char* retry_ms;    // peer 2's second attempt
    long long first_auth, auth_ok;
  };
  const Case cases[] = {
      {"0", "12000", 1, 2},
      {"1", "60000", 0, 1},
  };
  const std::string nv_c = dir_.File("nv-c");
  const std::string ours = StackHarness::ControllerAddress(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("unanswered ") + c.unanswered);
    for (const std::string& d : {nv_a_, nv_b_, nv_c}) {
      std::filesystem::remove_all(d);
      std::filesystem::create_directories(d);
    }
    const std::vector<std::string> middle = {"--role", "app-dm", "--peer", StackHarness::ControllerAddress(1),
                                             "--nv-dir", nv_b_, "--act", "dialogs", "--dialogs", "2",
                                             "--answer-ms", "3000", "--unanswered", c.unanswered};
    const std::vector<std::string> first = {"--role", "app-dm", "--peer", ours, "--nv-dir", nv_a_, "--act", "bond",
                                            "--pin", "0000", "--start-ms", "2000"};
    const std::vector<std::string> second = {"--role", "app-dm", "--peer", ours, "--nv-dir", nv_c, "--act", "bond",
                                             "--pin", "0000", "--start-ms", "3000", "--retry-ms", c.retry_ms};
    StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir_.path());
    const stacklink::RunResult run =
        harness.Run({stacklink::NodeSpec{middle}, stacklink::NodeSpec{first}, stacklink::NodeSpec{second}},
                    sim::LegacyProfile());
    ASSERT_TRUE(run.all_connected);
    const NodeResult& us = run.nodes[0];
    const NodeResult& p1 = run.nodes[1];
    const NodeResult& p2 = run.nodes[2];
    SCOPED_TRACE("ours:\n" + us.output + "first:\n" + p1.output + "second:\n" + p2.output);
    for (const NodeResult* n : {&us, &p1, &p2}) stacklink::ExpectCleanEnd(*n);
    EXPECT_EQ(us.GetInt("dialogs"), 2);
    EXPECT_EQ(us.Get("dialog_peer_0"), StackHarness::ControllerAddress(1));
    EXPECT_EQ(us.Get("dialog_peer_1"), StackHarness::ControllerAddress(2));
    EXPECT_EQ(us.GetInt("auth_ok"), c.auth_ok);
    EXPECT_EQ(p1.GetInt("auth"), c.first_auth);
    EXPECT_EQ(p2.GetInt("auth_first"), 0);
    EXPECT_LT(p2.GetInt("auth_ms"), p1.GetInt("auth_ms"));
    EXPECT_EQ(p2.GetInt("auth"), 1);
  }
}

}  // namespace
