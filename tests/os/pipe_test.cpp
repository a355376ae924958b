// Runs against the Win32 named pipes under Wine and against the in-process stand-in natively.
#include "os/pipe.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "os/clock.h"
#include "os/fs.h"

namespace {

using os::PipeStatus;

constexpr size_t kBuffer = 1024;

std::string UniquePipeName(const char* what) {
  return "\\\\.\\pipe\\CorvaneTest_" + std::to_string(os::ProcessId()) + "_" + what;
}

std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> v(size);
  for (size_t i = 0; i < size; ++i) v[i] = static_cast<uint8_t>(seed + i * 7);
  return v;
}

// Reads one whole message through a 1024-byte buffer, noting each piece's status.
template <typename End>
PipeStatus ReadMessage(End& end, std::vector<uint8_t>& message, std::vector<PipeStatus>* pieces) {
  message.clear();
  for (;;) {
    uint8_t buf[kBuffer];
    size_t n = 0;
    const PipeStatus s = end.Read(buf, sizeof buf, &n);
    if (pieces) pieces->push_back(s);
    if (s != PipeStatus::kOk && s != PipeStatus::kMoreData) return s;
    message.insert(message.end(), buf, buf + n);
    if (s == PipeStatus::kOk) return s;
  }
}

std::unique_ptr<os::PipeServer> MakeServer(const std::string& name, uint32_t instances = 1) {
  os::PipeServerOptions options;
  options.name = name;
  options.max_instances = instances;
  options.in_buffer_size = kBuffer;
  options.out_buffer_size = kBuffer;
  uint32_t error = 0;
  auto server = os::PipeServer::Create(options, &error);
  EXPECT_NE(server, nullptr) << "error " << error;
  return server;
}

TEST(Pipe, MessagesKeepTheirBoundariesBothWays) {
  const std::string name = UniquePipeName("Boundaries");
  auto server = MakeServer(name);
  ASSERT_NE(server, nullptr);
  const std::vector<std::vector<uint8_t>> messages = {Pattern(1, 1), Pattern(1024, 2),
                                                      Pattern(3000, 3)};

  auto serving = std::async(std::launch::async, [&] {
    std::vector<std::vector<PipeStatus>> pieces(messages.size());
    if (server->Connect() != PipeStatus::kOk) return pieces;
    std::vector<std::vector<uint8_t>> got(messages.size());
    for (size_t i = 0; i < messages.size(); ++i) ReadMessage(*server, got[i], &pieces[i]);
    for (const auto& m : got) {
      size_t written = 0;
      EXPECT_EQ(server->Write(m.data(), m.size(), &written), PipeStatus::kOk);
      EXPECT_EQ(written, m.size());
    }
    server->Flush();
    return pieces;
  });

  std::unique_ptr<os::PipeClient> client;
  ASSERT_EQ(os::PipeClient::Open(name, 1000, client), PipeStatus::kOk);
  ASSERT_TRUE(client->SetMessageMode());
  for (const auto& m : messages) {
    size_t written = 0;
    ASSERT_EQ(client->Write(m.data(), m.size(), &written), PipeStatus::kOk);
    EXPECT_EQ(written, m.size());
  }
  for (const auto& m : messages) {
    std::vector<uint8_t> echo;
    std::vector<PipeStatus> pieces;
    ASSERT_EQ(ReadMessage(*client, echo, &pieces), PipeStatus::kOk);
    EXPECT_EQ(echo, m);
    EXPECT_EQ(pieces.size(), (m.size() + kBuffer - 1) / kBuffer) << m.size();
  }
  const auto pieces = serving.get();
  EXPECT_EQ(pieces[0], std::vector<PipeStatus>{PipeStatus::kOk});
  EXPECT_EQ(pieces[1], std::vector<PipeStatus>{PipeStatus::kOk});
  EXPECT_EQ(pieces[2], (std::vector<PipeStatus>{PipeStatus::kMoreData, PipeStatus::kMoreData,
                                                PipeStatus::kOk}));

  client->Close();
  std::vector<uint8_t> none;
  EXPECT_EQ(ReadMessage(*server, none, nullptr), PipeStatus::kBrokenPipe);
}

TEST(Pipe, SecondClientMeetsBusyAndWaitsForTheInstance) {
  const std::string name = UniquePipeName("Busy");
  auto server = MakeServer(name);
  ASSERT_NE(server, nullptr);
  uint32_t error = 0;
  os::PipeServerOptions more;
  more.name = name;
  more.max_instances = 1;
  EXPECT_EQ(os::PipeServer::Create(more, &error), nullptr);  // the one instance exists already

  auto serving = std::async(std::launch::async, [&] {
    std::vector<std::string> heard;
    for (int client = 0; client < 2; ++client) {
      if (server->Connect() != PipeStatus::kOk) break;
      std::vector<uint8_t> m;
      if (ReadMessage(*server, m, nullptr) == PipeStatus::kOk) heard.emplace_back(m.begin(), m.end());
      server->Disconnect();
    }
    return heard;
  });

  std::unique_ptr<os::PipeClient> first;
  ASSERT_EQ(os::PipeClient::Open(name, 1000, first), PipeStatus::kOk);
  std::unique_ptr<os::PipeClient> second;
  EXPECT_EQ(os::PipeClient::Open(name, 1, second), PipeStatus::kTimeout);  // busy, wait ran out
  EXPECT_EQ(second, nullptr);

  auto waiting = std::async(std::launch::async, [&] {
    std::unique_ptr<os::PipeClient> c;
    const PipeStatus s = os::PipeClient::Open(name, 20000, c);
    if (s == PipeStatus::kOk) {
      size_t written = 0;
      c->Write("second", 6, &written);
    }
    return s;
  });
  // Let the second client reach its wait, then free the instance.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  size_t written = 0;
  ASSERT_EQ(first->Write("first", 5, &written), PipeStatus::kOk);
  EXPECT_EQ(waiting.get(), PipeStatus::kOk);
  EXPECT_EQ(serving.get(), (std::vector<std::string>{"first", "second"}));
  // The first client was dropped by the server.
  uint8_t buf[16];
  size_t n = 0;
  EXPECT_NE(first->Read(buf, sizeof buf, &n), PipeStatus::kOk);
}

TEST(Pipe, MissingPipeIsNotFound) {
  const std::string name = UniquePipeName("Missing");
  std::unique_ptr<os::PipeClient> client;
  EXPECT_EQ(os::PipeClient::Open(name, 1000, client), PipeStatus::kNotFound);
  EXPECT_EQ(os::WaitForPipe(name, 1000), PipeStatus::kNotFound);
}

// The stop path closes a server whose thread waits for a client or for a message.
TEST(Pipe, CloseWakesAThreadBlockedInConnectOrRead) {
  auto idle = MakeServer(UniquePipeName("CloseIdle"));
  auto busy = MakeServer(UniquePipeName("CloseBusy"));
  ASSERT_NE(idle, nullptr);
  ASSERT_NE(busy, nullptr);
  std::unique_ptr<os::PipeClient> client;
  ASSERT_EQ(os::PipeClient::Open(UniquePipeName("CloseBusy"), 1000, client), PipeStatus::kOk);

  auto connecting = std::async(std::launch::async, [&] { return idle->Connect(); });
  auto reading = std::async(std::launch::async, [&] {
    const PipeStatus c = busy->Connect();
    if (c != PipeStatus::kOk) return c;
    uint8_t buf[kBuffer];
    size_t n = 0;
    return busy->Read(buf, sizeof buf, &n);
  });
  // Give both threads time to block; the test passes without it too, but then proves less.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  idle->Close();
  busy->Close();
  EXPECT_EQ(connecting.get(), PipeStatus::kClosed);
  EXPECT_EQ(reading.get(), PipeStatus::kClosed);

  uint8_t buf[16];
  size_t n = 0;
  EXPECT_EQ(client->Read(buf, sizeof buf, &n), PipeStatus::kBrokenPipe);
  // The name is gone with its last instance.
  EXPECT_EQ(os::WaitForPipe(UniquePipeName("CloseIdle"), 1000), PipeStatus::kNotFound);
}

// The first instance of a name is refused while any instance of it exists, whatever its
// instance count, so that no other program shares the name with a server.
TEST(Pipe, FirstInstanceRefusesATakenName) {
  const std::string name = UniquePipeName("First");
  os::PipeServerOptions options;
  options.name = name;
  options.max_instances = 10;
  auto squatter = os::PipeServer::Create(options);
  ASSERT_NE(squatter, nullptr);
  for (uint32_t instances : {1u, 4u, 10u}) {
    os::PipeServerOptions first = options;
    first.max_instances = instances;
    first.first_instance = true;
    uint32_t error = 0;
    PipeStatus status = PipeStatus::kOk;
    EXPECT_EQ(os::PipeServer::Create(first, &error, &status), nullptr) << instances;
    EXPECT_EQ(status, PipeStatus::kNameTaken) << instances;
  }
  squatter.reset();
  options.first_instance = true;
  PipeStatus status = PipeStatus::kError;
  auto owner = os::PipeServer::Create(options, nullptr, &status);
  ASSERT_NE(owner, nullptr);
  EXPECT_EQ(status, PipeStatus::kOk);
  // The owner adds instances of its own.
  options.first_instance = false;
  EXPECT_NE(os::PipeServer::Create(options), nullptr);
}

// What the server wrote stays readable after it closed its instance, and the client learns who
// serves the pipe.
TEST(Pipe, ReplyOutlivesTheServersCloseAndTheServerIsNamed) {
  const std::string name = UniquePipeName("Outlive");
  auto server = MakeServer(name);
  ASSERT_NE(server, nullptr);
  std::unique_ptr<os::PipeClient> client;
  ASSERT_EQ(os::PipeClient::Open(name, 1000, client), PipeStatus::kOk);
  ASSERT_TRUE(client->SetMessageMode());
  uint32_t pid = 0;
  ASSERT_TRUE(client->ServerProcessId(&pid));
  EXPECT_EQ(pid, os::ProcessId());
  ASSERT_EQ(server->Connect(), PipeStatus::kOk);
  size_t written = 0;
  ASSERT_EQ(server->Write("0", 2, &written, 1000), PipeStatus::kOk);
  server->Close();
  uint8_t buf[16];
  size_t n = 0;
  EXPECT_EQ(client->Read(buf, sizeof buf, &n), PipeStatus::kOk);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(client->Read(buf, sizeof buf, &n), PipeStatus::kBrokenPipe);
}

// Reads and waits with a time-out end with it; the wait for the client's close ends when it
// closes, or when the instance is closed.
TEST(Pipe, TimedWaitsEnd) {
#if !defined(_WIN32)
  os::VirtualClock clock;
  os::SetClock(&clock);
#endif
  const std::string name = UniquePipeName("Timed");
  auto server = MakeServer(name);
  ASSERT_NE(server, nullptr);
  std::unique_ptr<os::PipeClient> client;
  ASSERT_EQ(os::PipeClient::Open(name, 1000, client), PipeStatus::kOk);
  ASSERT_TRUE(client->SetMessageMode());
  ASSERT_EQ(server->Connect(), PipeStatus::kOk);
  auto timed = [&](const std::function<PipeStatus()>& call) {
    auto result = std::async(std::launch::async, call);
#if !defined(_WIN32)
    clock.AwaitWaiters(1);
    clock.Advance(100);
#endif
    return result.get();
  };
  uint8_t buf[16];
  size_t n = 0;
  EXPECT_EQ(timed([&] { return server->Read(buf, sizeof buf, &n, 100); }), PipeStatus::kTimeout);
  EXPECT_EQ(timed([&] { return client->Read(buf, sizeof buf, &n, 100); }), PipeStatus::kTimeout);
  EXPECT_EQ(timed([&] { return server->WaitForClientClose(100); }), PipeStatus::kTimeout);
  // Nothing was lost to the cancelled reads.
  size_t written = 0;
  ASSERT_EQ(client->Write("ping", 4, &written, 1000), PipeStatus::kOk);
  EXPECT_EQ(server->Read(buf, sizeof buf, &n, 1000), PipeStatus::kOk);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), n), "ping");

  auto waiting = std::async(std::launch::async, [&] { return server->WaitForClientClose(os::kPipeWaitForever); });
  client->Close();
  EXPECT_EQ(waiting.get(), PipeStatus::kOk);
  server->Disconnect();
  auto connecting = std::async(std::launch::async, [&] { return server->Connect(); });
  ASSERT_EQ(os::PipeClient::Open(name, 1000, client), PipeStatus::kOk);
  ASSERT_EQ(connecting.get(), PipeStatus::kOk);
  waiting = std::async(std::launch::async, [&] { return server->WaitForClientClose(os::kPipeWaitForever); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  server->Close();
  EXPECT_EQ(waiting.get(), PipeStatus::kClosed);
  os::SetClock(nullptr);
}

#if !defined(_WIN32)
// The stand-in's waits run on the process clock, so tests of pipe servers and clients never sleep
// through a real time-out.
TEST(Pipe, StandInWaitsOnTheProcessClock) {
  const std::string name = UniquePipeName("VirtualWait");
  auto server = MakeServer(name);
  ASSERT_NE(server, nullptr);
  std::unique_ptr<os::PipeClient> first;
  ASSERT_EQ(os::PipeClient::Open(name, 1000, first), PipeStatus::kOk);

  os::VirtualClock clock;
  os::SetClock(&clock);
  auto waiting = std::async(std::launch::async, [&] {
    std::unique_ptr<os::PipeClient> second;
    return os::PipeClient::Open(name, 20000, second);
  });
  clock.AwaitWaiters(1);
  clock.Advance(20000);
  EXPECT_EQ(waiting.get(), PipeStatus::kTimeout);
  os::SetClock(nullptr);
}

// A thread that takes part in a virtual clock counts as waiting while it is blocked on a pipe
// without a time-out, and the call that ends its wait counts it as running again at once: time
// moves only after it has looked at the clock.
TEST(Pipe, StandInBlockedWaitsAreWaitsOnTheProcessClock) {
  struct Row {
    const char* name;
    bool connect_first;  // the client is there before the blocked call
    std::function<void(os::PipeServer&)> block;
    std::function<void(os::PipeServer&, std::unique_ptr<os::PipeClient>&)> release;
  };
  const std::string name = UniquePipeName("Blocked");
  const Row rows[] = {
      {"server waits for a client", false, [](os::PipeServer& s) { s.Connect(); },
       [&](os::PipeServer&, std::unique_ptr<os::PipeClient>& c) { os::PipeClient::Open(name, 1000, c); }},
      {"server reads", true,
       [](os::PipeServer& s) {
         uint8_t b[8];
         size_t n = 0;
         s.Read(b, sizeof b, &n, os::kPipeWaitForever);
       },
       [](os::PipeServer&, std::unique_ptr<os::PipeClient>& c) {
         size_t n = 0;
         c->Write("x", 1, &n, 1000);
       }},
      {"client reads", true,
       [](os::PipeServer& s) {},  // the client's read is made by the thread below
       [](os::PipeServer& s, std::unique_ptr<os::PipeClient>&) {
         size_t n = 0;
         s.Write("x", 1, &n, 1000);
       }},
      {"server flushes", true,
       [](os::PipeServer& s) {
         size_t n = 0;
         s.Write("x", 1, &n, 1000);
         s.Flush();
       },
       [](os::PipeServer&, std::unique_ptr<os::PipeClient>& c) {
         uint8_t b[8];
         size_t n = 0;
         c->Read(b, sizeof b, &n, 1000);
       }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const bool client_reads = std::string(r.name) == "client reads";
    auto server = MakeServer(name);
    ASSERT_NE(server, nullptr);
    std::unique_ptr<os::PipeClient> client;
    if (r.connect_first) {
      ASSERT_EQ(os::PipeClient::Open(name, 1000, client), PipeStatus::kOk);
      ASSERT_EQ(server->Connect(), PipeStatus::kOk);
    }
    os::VirtualClock clock;
    os::SetClock(&clock);
    uint64_t seen = UINT64_MAX;
    const uint64_t ticket = clock.AddParticipant();
    std::thread blocked([&] {
      os::BindParticipant(ticket);
      if (client_reads) {
        uint8_t b[8];
        size_t n = 0;
        client->Read(b, sizeof b, &n, os::kPipeWaitForever);
      } else {
        r.block(*server);
      }
      seen = clock.NowMs();
      clock.SleepMs(1000);
      os::EndParticipant(ticket, nullptr);
    });
    // (Bounded only so that a wait the clock does not see fails instead of hanging.)
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!clock.Quiet() && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(clock.Quiet());
    r.release(*server, client);
    const bool stepped = clock.StepWhenQuiet();
    EXPECT_TRUE(stepped) << "time was free to move before the woken thread looked";
    if (!stepped) {
      clock.AwaitWaiters(1);
      clock.Advance(1000);
    }
    blocked.join();
    EXPECT_EQ(seen, 0u);
    os::SetClock(nullptr);
    client.reset();
    server.reset();
  }
}
#endif

}  // namespace
