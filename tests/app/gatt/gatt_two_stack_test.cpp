// Two stacks that each run the application layer with its NV-backed GATT call-outs (the app-gatt
// role, gatt_role.cpp) on one simulated air with hub time, each keeping its NV store in a folder
// of its own: our BTA GATT client against our BTA GATT server, then both started again.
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

class AppGattTwoStackTest : public ::testing::Test {
 protected:
  // Node 0 serves, node 1 is the client.
  stacklink::RunResult Run(std::vector<std::string> server, std::vector<std::string> client) {
    server.insert(server.begin(), {"--role", "app-gatt", "--act", "server", "--peer",
                                   StackHarness::ControllerAddress(1), "--nv-dir", nv_server_});
    client.insert(client.begin(), {"--role", "app-gatt", "--act", "client", "--peer",
                                   StackHarness::ControllerAddress(0), "--nv-dir", nv_client_});
    StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir_.path());
    return harness.Run({stacklink::NodeSpec{server}, stacklink::NodeSpec{client}});
  }

  testsupport::TempFolder dir_{"app-gatt-two-stack"};
  std::string nv_server_ = dir_.File("nv-server");
  std::string nv_client_ = dir_.File("nv-client");
};

TEST_F(AppGattTwoStackTest, BondedServersCacheReloadsInBatchesAndTheServerStoresSurviveARestart) {
  std::filesystem::create_directories(nv_server_);
  std::filesystem::create_directories(nv_client_);
  int services = 0;
  NodeResult first_server;
  {
    const stacklink::RunResult run = Run({"--links", "2"}, {"--bond", "1"});
    ASSERT_TRUE(run.all_connected);
    const NodeResult& s = run.nodes[0];
    const NodeResult& c = run.nodes[1];
    SCOPED_TRACE("server:\n" + s.output + "client:\n" + c.output);
    stacklink::ExpectCleanEnd(s);
    stacklink::ExpectCleanEnd(c);
    EXPECT_EQ(c.GetInt("unsaved_open"), 0);
    EXPECT_EQ(c.GetInt("auth"), 1);
    EXPECT_EQ(c.GetInt("open"), 0);
    EXPECT_EQ(c.GetInt("search_status"), 0);
    // Not saved: no cache (133), discovery instead. Saved, with nothing stored yet: an empty
    // last batch (0), discovery again, and this time the records are stored.
    EXPECT_EQ(c.Get("loads"), "133,0");
    EXPECT_GE(c.GetInt("cached_records"), 20);
    EXPECT_LE(c.GetInt("cached_records"), 29);
    EXPECT_EQ(c.GetInt("saves"), 3);
    services = c.GetInt("services");
    EXPECT_EQ(services, 3);
    EXPECT_EQ(c.GetInt("unsaved_services"), services);
    // The server kept its service's handle range and the bonded client for Service Changed.
    EXPECT_EQ(s.GetInt("hndl_num"), 0);
    EXPECT_EQ(s.GetInt("srv_chg_num"), 0);
    EXPECT_EQ(s.GetInt("hndl_num_end"), 1);
    EXPECT_EQ(s.GetInt("srv_chg_num_end"), 1);
    first_server = s;
  }
  const stacklink::RunResult run = Run({}, {});
  ASSERT_TRUE(run.all_connected);
  const NodeResult& s = run.nodes[0];
  const NodeResult& c = run.nodes[1];
  SCOPED_TRACE("server:\n" + s.output + "client:\n" + c.output);
  stacklink::ExpectCleanEnd(s);
  stacklink::ExpectCleanEnd(c);
  // From the cache: two full batches, then the rest; nothing discovered or stored again.
  EXPECT_EQ(c.Get("loads"), "138,138,0");
  EXPECT_EQ(c.GetInt("saves"), 0);
  EXPECT_EQ(c.GetInt("services"), services);
  EXPECT_EQ(c.GetInt("search_status"), 0);
  // Both server stores came back byte for byte, and the service made again changed neither.
  EXPECT_EQ(s.Get("hndl_hash"), first_server.Get("hndl_hash_end"));
  EXPECT_EQ(s.Get("srv_chg_hash"), first_server.Get("srv_chg_hash_end"));
  EXPECT_EQ(s.Get("hndl_hash_end"), s.Get("hndl_hash"));
  EXPECT_EQ(s.Get("srv_chg_hash_end"), s.Get("srv_chg_hash"));
}

}  // namespace
