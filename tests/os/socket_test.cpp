// Loopback streams: Shutdown() must end a receive blocked in another thread on its own, while the
// peer keeps the connection open (Winsock's shutdown() alone does not).
#include "os/socket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace os {
namespace {

struct Pair {
  std::unique_ptr<TcpListener> listener = TcpListen(0);
  std::unique_ptr<TcpStream> client, server;
  Pair() {
    if (!listener) return;
    std::thread accept([this] { server = listener->Accept(); });
    client = TcpConnect("127.0.0.1", listener->Port());
    accept.join();
  }
};

TEST(TcpStreamTest, ShutdownEndsABlockedReceiveWhileThePeerStaysOpen) {
  Pair p;
  ASSERT_TRUE(p.client && p.server);
  // Data first, so the receive path is shown working before it is interrupted.
  const char hello[3] = {'h', 'i', '!'};
  ASSERT_TRUE(p.client->SendAll(hello, sizeof hello));
  char got[3] = {};
  ASSERT_TRUE(p.server->ReceiveAll(got, sizeof got));
  EXPECT_EQ(std::string(got, 3), "hi!");

  auto blocked = std::async(std::launch::async, [&] {
    char byte;
    return p.server->ReceiveAll(&byte, 1);
  });
  // Let the receive block first (it must end either way; this makes the blocked case likely).
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  p.server->Shutdown();
  const bool ended = blocked.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  EXPECT_TRUE(ended) << "receive still blocked after Shutdown()";
  if (!ended) p.client->Shutdown();  // the peer's close frees the thread so the test can end
  EXPECT_FALSE(blocked.get());

  // A receive after Shutdown() fails at once, and the peer sees the stream end.
  char byte;
  EXPECT_FALSE(p.server->ReceiveAll(&byte, 1));
  EXPECT_FALSE(p.client->ReceiveAll(&byte, 1));
}

TEST(TcpListenerTest, CloseEndsABlockedAccept) {
  auto listener = TcpListen(0);
  ASSERT_TRUE(listener);
  EXPECT_NE(listener->Port(), 0);
  auto accepted = std::async(std::launch::async, [&] { return listener->Accept() == nullptr; });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  listener->Close();
  ASSERT_EQ(accepted.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_TRUE(accepted.get());
}

}  // namespace
}  // namespace os
