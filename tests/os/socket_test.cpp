// Loopback streams: Shutdown() must end a receive blocked in another thread on its own, while the
// peer keeps the connection open (Winsock's shutdown() alone does not).
#include "os/socket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "os/clock.h"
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

#if !defined(_WIN32)
// A thread that takes part in a virtual process clock waits for sockets on that clock: its waits
// are idle time (a time-out is a deadline the clock steps to), and what another thread of this
// process does to the other end (connects, sends, shuts down) wakes it before time can move.
// (The nodes that run on hub time are built natively; the Windows streams wait in real time.)
TEST(TcpClockTest, ParticipantsWaitForLocalPeersOnTheClock) {
  VirtualClock clock;
  SetClock(&clock);
  auto listener = TcpListen(0);
  ASSERT_TRUE(listener);
  const uint64_t ticket = clock.AddParticipant();
  std::atomic<uint64_t> accepted_at{UINT64_MAX}, received_at{UINT64_MAX}, ended_at{UINT64_MAX},
      timed_out_at{UINT64_MAX};
  std::string got;
  std::thread server([&] {
    BindParticipant(ticket);
    std::unique_ptr<TcpStream> s = listener->Accept(30000);
    accepted_at = clock.NowMs();
    if (s != nullptr) {
      char buffer[16];
      const size_t n = s->ReceiveSome(buffer, sizeof buffer);
      got.assign(buffer, n);
      received_at = clock.NowMs();
      const size_t end = s->ReceiveSome(buffer, sizeof buffer);
      if (end == 0) ended_at = clock.NowMs();
    }
    if (listener->Accept(5000) == nullptr) timed_out_at = clock.NowMs();
    EndParticipant(ticket, nullptr);
  });
  clock.AwaitQuiet();  // waiting in the accept
  clock.Advance(1000);
  std::unique_ptr<TcpStream> client = TcpConnect("127.0.0.1", listener->Port());
  ASSERT_TRUE(client);
  clock.AwaitQuiet();  // the connection was taken at once; the receive waits
  EXPECT_EQ(accepted_at, 1000u);
  clock.Advance(500);
  ASSERT_TRUE(client->SendAll("hello", 5));
  clock.AwaitQuiet();
  EXPECT_EQ(received_at, 1500u);
  EXPECT_EQ(got, "hello");
  client->ShutdownSend();
  clock.AwaitQuiet();
  EXPECT_EQ(ended_at, 1500u);
  // Nobody connects: the clock steps to the accept's deadline, no real time passes.
  EXPECT_TRUE(clock.StepWhenQuiet());
  server.join();
  EXPECT_EQ(timed_out_at, 6500u);
  SetClock(nullptr);
}
#endif

}  // namespace
}  // namespace os
