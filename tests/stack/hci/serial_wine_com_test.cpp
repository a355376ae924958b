// The stack on a COM port under Wine, in real time: COM7 is a pty that socat (a Linux program,
// which Wine starts like any other) creates as the prefix's dosdevices/com7 and bridges to the
// simulator's H4 stream of controller 1. Stack A starts through app_init with
// "PORT=COM7 BAUDRATE=115200 HWFLOWCONTROL=1", completes the reset over the Win32 COM port and
// carries 10 kB each way over L2CAP to stack B on controller 0. Wine's port on a pty has no modem
// lines, so its comm-event waits end at once: this shows that the port reads its answers anyway.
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

constexpr long long kBytes = 10 * 1024;
constexpr uint32_t kNodeLimitMs = 240000;  // ends a hang only
constexpr auto kUpLimit = std::chrono::seconds(120);

// A Linux path as Wine's Z: drive shows it.
std::string OnDriveZ(std::string path) {
  for (char& c : path)
    if (c == '/') c = '\\';
  return "Z:" + path;
}

TEST(WineComPortTest, StackOnComPortCarries10kOverL2cap) {
  const char* prefix = std::getenv("WINEPREFIX");
  const char* socat = std::getenv("CORVANE_SOCAT");
  if (prefix == nullptr || socat == nullptr || *socat == '\0') GTEST_SKIP() << "needs Wine's prefix and socat";
  testsupport::TempFolder dir("serial-wine-com");
  sim::Hub hub({sim::DefaultProfile(), sim::DefaultProfile()}, sim::Hub::TimeMode::kReal);
  ASSERT_TRUE(hub.SetCaptureDirectory(dir.path()));
  sim::H4TcpService service(hub, sim::H4Delivery::kPacket);

  const std::string link = std::string(prefix) + "/dosdevices/com7";
  os::RemoveFile(OnDriveZ(link));
  os::SpawnOptions bridge_options;
  bridge_options.output_path = dir.File("socat.out");
  auto bridge = os::SpawnProcess(OnDriveZ(socat),
                                 {"PTY,link=" + link + ",raw,echo=0", "TCP:127.0.0.1:" + std::to_string(service.port(1))},
                                 bridge_options);
  ASSERT_TRUE(bridge) << socat;
  const auto t0 = std::chrono::steady_clock::now();
  while (!os::FileExists(OnDriveZ(link)) && std::chrono::steady_clock::now() - t0 < kUpLimit)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(os::FileExists(OnDriveZ(link))) << link;

  const std::string exe = os::ExecutableFolder() + "stack_node" + os::ExecutableSuffix();
  const std::string h4tcp = "h4tcp:127.0.0.1:" + std::to_string(service.port(0));
  auto start = [&](const std::string& role, std::vector<std::string> args) {
    args.insert(args.end(), {"--backend", h4tcp, "--role", "l2cap-" + role, "--bytes", std::to_string(kBytes),
                             "--peer-bytes", std::to_string(kBytes), "--trace", dir.File(role + ".trace")});
    os::SpawnOptions options;
    options.output_path = dir.File(role + ".out");
    return os::SpawnProcess(exe, args, options);
  };
  auto server = start("server", {});
  ASSERT_TRUE(server) << exe;
  Node b;
  while (b.Get("address").empty() && std::chrono::steady_clock::now() - t0 < kUpLimit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    b = Node::ReadFile(dir.File("server.out"));
  }
  ASSERT_FALSE(b.Get("address").empty()) << b.output;
  auto client = start("client", {"--peer", b.Get("address"), "--transport",
                                 "PORT=COM7 BAUDRATE=115200 HWFLOWCONTROL=1 NONVRAM"});
  ASSERT_TRUE(client);

  int client_rc = -1, server_rc = -1;
  const bool client_ended = client->Wait(kNodeLimitMs, &client_rc);
  const bool server_ended = server->Wait(client_ended ? 30000 : 1, &server_rc);
  Node a = Node::ReadFile(dir.File("client.out"));
  b = Node::ReadFile(dir.File("server.out"));
  SCOPED_TRACE("server:\n" + b.output + "client:\n" + a.output);
  ASSERT_TRUE(client_ended);
  ASSERT_TRUE(server_ended);
  EXPECT_EQ(client_rc, 0);
  EXPECT_EQ(server_rc, 0);
  // A's address is controller 1's: the reset and the address read went over COM7.
  EXPECT_EQ(a.Get("address"), "C0:DE:00:00:00:02");
  for (const Node* node : {&a, &b}) {
    EXPECT_EQ(node->Get("status"), "done");
    EXPECT_EQ(node->GetInt("buffers_left"), 0) << node->Get("pools_end");
    EXPECT_EQ(node->GetInt("open"), 1);
    EXPECT_EQ(node->GetInt("sent"), kBytes);
    EXPECT_EQ(node->GetInt("rx_bytes"), kBytes);
  }
  for (int n : {0, 1}) testsupport::CheckCapture(dir.File("controller-" + std::to_string(n) + ".btsnoop"));
}

}  // namespace
