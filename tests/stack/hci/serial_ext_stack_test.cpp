// The stack on the external-DLL port with the test transport DLL, under Wine, in real time: the
// DLL carries HCI over the simulator's H4 stream service to controller 1. In byte mode the stack
// comes up and 10 kB cross each way over L2CAP to a stack on controller 0; in packet mode (every
// packet handed up as an event) it completes its bring-up.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "os/fs.h"
#include "os/spawn.h"
#include "sim/h4_server.h"
#include "sim/hub.h"
#include "tests/support/capture.h"
#include "tests/support/files.h"
#include "tests/support/results.h"

namespace {

using Node = testsupport::Results;

// 10 * 1024 = 10240 bytes. Both nodes get it as --bytes and as --peer-bytes, so sent and rx_bytes
// are compared with one number on either side.
constexpr long long kBytes = 10 * 1024;
constexpr uint32_t kNodeLimitMs = 240000;  // ends a hang only
constexpr auto kServerUpLimit = std::chrono::seconds(120);

// Holds what both tests need: a hub with two controllers, the H4 service in front of them, and a
// folder that collects traces, node output and captures. The nodes are separate processes, so the
// tests learn their results only through exit codes and output files.
class ExternalStackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hub_ = std::make_unique<sim::Hub>(std::vector<sim::Profile>{sim::DefaultProfile(), sim::DefaultProfile()},
                                      sim::Hub::TimeMode::kReal);
    ASSERT_TRUE(hub_->SetCaptureDirectory(dir_.path()));
    // Built on a reference to the hub, so the hub has to exist first and outlive it.
    service_ = std::make_unique<sim::H4TcpService>(*hub_, sim::H4Delivery::kPacket);
    // The DLL, loaded by the client node, reaches controller 1 here; the node inherits this.
    _putenv_s("CORVANE_TEST_TRANSPORT_PORT", std::to_string(service_->port(1)).c_str());
    dll_ = os::ExecutableFolder() + "corvane_test_transport.dll";
    exe_ = os::ExecutableFolder() + "stack_node" + os::ExecutableSuffix();
    h4tcp_ = "h4tcp:127.0.0.1:" + std::to_string(service_->port(0));
  }
  void TearDown() override {
    // The service goes before the hub it refers to. After the byte-mode test both pointers are
    // already null and the resets do nothing.
    service_.reset();
    hub_.reset();
  }

  // Adds the arguments common to every node to the caller's own. The backend is port 0 for both
  // roles; a node reaches controller 1 only when its --transport argument names the DLL. Output
  // goes to name.out, where Read() finds it.
  std::unique_ptr<os::ChildProcess> Start(const std::string& role, const std::string& name,
                                          std::vector<std::string> args) {
    args.insert(args.end(), {"--backend", h4tcp_, "--role", role, "--trace", dir_.File(name + ".trace")});
    os::SpawnOptions options;
    options.output_path = dir_.File(name + ".out");
    return os::SpawnProcess(exe_, args, options);
  }
  // Parses whatever the file holds at that moment, so it can also poll a node that is still
  // running.
  Node Read(const std::string& name) { return Node::ReadFile(dir_.File(name + ".out")); }

  // Declared first and so destroyed last, after the hub and service that work with the folder.
  testsupport::TempFolder dir_{"serial-ext"};
  std::unique_ptr<sim::Hub> hub_;
  std::unique_ptr<sim::H4TcpService> service_;
  std::string dll_, exe_, h4tcp_;
};

TEST_F(ExternalStackTest, ByteModeCarries10kOverL2cap) {
  const std::vector<std::string> bytes = {"--bytes", std::to_string(kBytes), "--peer-bytes", std::to_string(kBytes)};
  auto server = Start("l2cap-server", "server", bytes);
  ASSERT_TRUE(server) << exe_;
  Node b;
  const auto t0 = std::chrono::steady_clock::now();
  // The client needs the server's address for --peer, so it can't start until the server has
  // reported one. b begins empty, so there is at least one sleep and read.
  while (b.Get("address").empty() && std::chrono::steady_clock::now() - t0 < kServerUpLimit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    b = Read("server");
  }
  ASSERT_FALSE(b.Get("address").empty()) << b.output;
  std::vector<std::string> args = bytes;
  // EXTTRANDLL= selects byte mode; the packet-mode test passes EXTPORTDLL= instead.
  args.insert(args.end(), {"--peer", b.Get("address"), "--transport",
                           "PORT=EXTPORT_COM2 EXTTRANDLL=" + dll_ + " NONVRAM"});
  auto client = Start("l2cap-client", "client", args);
  ASSERT_TRUE(client);
  // Starting at -1 keeps an exit code that was never filled in from passing as 0.
  int client_rc = -1, server_rc = -1;
  const bool client_ended = client->Wait(kNodeLimitMs, &client_rc);
  // A client that hung has already used up its limit, so the server then gets 1 ms instead of
  // another minute.
  const bool server_ended = server->Wait(client_ended ? 60000 : 1, &server_rc);
  Node a = Read("client");
  b = Read("server");
  // Set before the assertions so that a timeout also prints what both nodes wrote.
  SCOPED_TRACE("server:\n" + b.output + "client:\n" + a.output);
  ASSERT_TRUE(client_ended);
  ASSERT_TRUE(server_ended);
  EXPECT_EQ(client_rc, 0);
  EXPECT_EQ(server_rc, 0);
  // This is controller 1's address, which shows that the client came up through the DLL and not
  // through its port 0 backend.
  EXPECT_EQ(a.Get("address"), "C0:DE:00:00:00:02");
  for (const Node* node : {&a, &b}) {
    EXPECT_EQ(node->Get("status"), "done");
    EXPECT_EQ(node->GetInt("buffers_left"), 0) << node->Get("pools_end");
    EXPECT_EQ(node->GetInt("open"), 1);
    EXPECT_EQ(node->GetInt("sent"), kBytes);
    EXPECT_EQ(node->GetInt("rx_bytes"), kBytes);
    EXPECT_EQ(node->GetInt("bad_sdus"), 0);
  }
  // Ends the simulator before its capture files are read below.
  service_.reset();
  hub_.reset();
  for (int n : {0, 1}) testsupport::CheckCapture(dir_.File("controller-" + std::to_string(n) + ".btsnoop"));
}

TEST_F(ExternalStackTest, PacketModeBringsTheStackUp) {
  auto node = Start("bring-up", "packet", {"--transport", "PORT=EXTPORT_USB0 EXTPORTDLL=" + dll_ + " NONVRAM"});
  ASSERT_TRUE(node) << exe_;
  int rc = -1;
  ASSERT_TRUE(node->Wait(kNodeLimitMs, &rc));
  const Node a = Read("packet");
  SCOPED_TRACE(a.output);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(a.Get("address"), "C0:DE:00:00:00:02");
  EXPECT_EQ(a.Get("status"), "done");
  EXPECT_EQ(a.GetInt("buffers_left"), 0) << a.Get("pools_end");
}

}  // namespace
