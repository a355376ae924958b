// The serial-port bridge's socket side on real loopback sockets: it listens on 127.0.0.1 only, a
// command goes through a connection of its own, and the stop ends the thread.
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <arpa/inet.h>

#include <string>
#include <thread>
#include <vector>

#include "os/socket.h"
#include "services/phone/spp_bridge.h"

namespace {

// The host's IPv4 addresses other than loopback.
std::vector<std::string> OtherAddresses() {
  std::vector<std::string> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN];
    const auto* a = reinterpret_cast<sockaddr_in*>(i->ifa_addr);
    if (inet_ntop(AF_INET, &a->sin_addr, text, sizeof text) == nullptr) continue;
    if (std::string(text).rfind("127.", 0) != 0) out.push_back(text);
  }
  freeifaddrs(list);
  return out;
}

std::string Ask(uint16_t port, const std::string& message) {
  std::unique_ptr<os::TcpStream> c = os::TcpConnect("127.0.0.1", port);
  if (c == nullptr) return "<refused>";
  c->SendAll(message.data(), message.size());
  std::string got;
  char buffer[16];
  while (size_t n = c->ReceiveSome(buffer, sizeof buffer)) got.append(buffer, n);
  return got;
}

TEST(SppSocketTest, ListensOnLoopbackOnlyAndTheStopEndsIt) {
  SppBridgeSetPorts(0, 0);
  std::thread t(spp_socket_thread_entry, nullptr);
  while (SppBridgeCommandPort() == 0) std::this_thread::yield();
  const uint16_t command = SppBridgeCommandPort();
  const uint16_t notify = SppBridgeNotifyPort();
  // QUERY_STATUS is answered on its own connection: not connected.
  EXPECT_EQ(Ask(command, "\x12"), "\x14");
  // An unknown code is closed without an answer.
  EXPECT_EQ(Ask(command, "\x80"), "");
  for (const std::string& address : OtherAddresses()) {
    SCOPED_TRACE(address);
    EXPECT_EQ(os::TcpConnect(address, command), nullptr);
    EXPECT_EQ(os::TcpConnect(address, notify), nullptr);
  }
  spp_socket_stop();
  t.join();
  SppBridgeSetPorts(SPP_COMMAND_PORT, SPP_NOTIFY_PORT);
}

}  // namespace
