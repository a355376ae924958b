// Two stacks on two controllers of one simulated air, in real time: A on the COM-port transport
// ("PORT=COM7 BAUDRATE=115200 HWFLOWCONTROL=1", COM 7 a pty that the simulator's H4 stream service
// bridges to controller 1), B on controller 0 through the H4 driver stand-in over the same service
// on loopback TCP. A brings its controller up over the byte stream and 10 kB cross each way over
// an L2CAP channel, with the stream's packets whole, split at every byte, or several per write.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "os/fs.h"
#include "os/serial.h"
#include "os/spawn.h"
#include "sim/h4_server.h"
#include "sim/hub.h"
#include "tests/support/capture.h"
#include "tests/support/files.h"
#include "tests/support/results.h"

namespace {

using Node = testsupport::Results;

constexpr long long kBytes = 10 * 1024;
constexpr uint32_t kNodeLimitMs = 180000;  // ends a hang only
constexpr auto kServerUpLimit = std::chrono::seconds(60);
constexpr int kCom = 7;

struct Case {
  const char* name;
  sim::H4Delivery delivery;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class SerialStackTest : public ::testing::TestWithParam<Case> {};

TEST_P(SerialStackTest, ComPortStackCarries10kOverL2cap) {
  testsupport::TempFolder dir("serial-stack");
  sim::Hub hub({sim::DefaultProfile(), sim::DefaultProfile()}, sim::Hub::TimeMode::kReal);
  ASSERT_TRUE(hub.SetCaptureDirectory(dir.path()));
  sim::H4TcpService service(hub, GetParam().delivery);
  std::string pty;
  std::unique_ptr<os::TcpStream> master = os::OpenPtyStream(&pty);
  ASSERT_TRUE(master);
  uint32_t error = 0;
  std::unique_ptr<os::UsbDriver> com_controller = hub.Open(1, &error);
  ASSERT_TRUE(com_controller) << error;
  auto bridge = std::make_unique<sim::H4StreamServer>(std::move(com_controller), std::move(master),
                                                      GetParam().delivery);

  const std::string exe = os::ExecutableFolder() + "stack_node";
  auto start = [&](const std::string& role, std::vector<std::string> args) {
    args.insert(args.end(), {"--role", "l2cap-" + role, "--bytes", std::to_string(kBytes), "--peer-bytes",
                             std::to_string(kBytes), "--trace", dir.File(role + ".trace")});
    os::SpawnOptions options;
    options.output_path = dir.File(role + ".out");
    return os::SpawnProcess(exe, args, options);
  };
  const std::string h4tcp = "h4tcp:127.0.0.1:" + std::to_string(service.port(0));
  auto server = start("server", {"--backend", h4tcp});
  ASSERT_TRUE(server) << exe;
  Node b;
  const auto t0 = std::chrono::steady_clock::now();
  while (b.Get("address").empty() && std::chrono::steady_clock::now() - t0 < kServerUpLimit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    b = Node::ReadFile(dir.File("server.out"));
  }
  ASSERT_FALSE(b.Get("address").empty()) << b.output;
  auto client = start("client", {"--backend", h4tcp, "--peer", b.Get("address"), "--transport",
                                 "PORT=COM7 BAUDRATE=115200 HWFLOWCONTROL=1 NONVRAM", "--com",
                                 std::to_string(kCom), "--com-path", pty});
  ASSERT_TRUE(client);

  int client_rc = -1, server_rc = -1;
  const bool client_ended = client->Wait(kNodeLimitMs, &client_rc);
  const bool server_ended = server->Wait(client_ended ? 30000 : 1, &server_rc);
  bridge.reset();
  Node a = Node::ReadFile(dir.File("client.out"));
  b = Node::ReadFile(dir.File("server.out"));
  SCOPED_TRACE("server:\n" + b.output + "client:\n" + a.output);
  ASSERT_TRUE(client_ended);
  ASSERT_TRUE(server_ended);
  EXPECT_EQ(client_rc, 0);
  EXPECT_EQ(server_rc, 0);
  // A's address is controller 1's: the reset sequence and the address read went over the pty.
  EXPECT_EQ(a.Get("address"), "C0:DE:00:00:00:02");
  for (const Node* node : {&a, &b}) {
    EXPECT_EQ(node->Get("status"), "done");
    EXPECT_EQ(node->GetInt("buffers_left"), 0) << node->Get("pools_end");
    EXPECT_EQ(node->GetInt("open"), 1);
    EXPECT_EQ(node->GetInt("sent"), kBytes);
    EXPECT_EQ(node->GetInt("rx_bytes"), kBytes);
    EXPECT_EQ(node->GetInt("bad_sdus"), 0);
  }
  for (int n : {0, 1}) testsupport::CheckCapture(dir.File("controller-" + std::to_string(n) + ".btsnoop"));
}

INSTANTIATE_TEST_SUITE_P(Delivery, SerialStackTest,
                         ::testing::Values(Case{"Packets", sim::H4Delivery::kPacket},
                                           Case{"EveryByte", sim::H4Delivery::kEveryByte},
                                           Case{"Batched", sim::H4Delivery::kBatched}),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
