// The simulated driver backends (in process and over TCP), driver-level faults, controller
// identity across opens, and hub time.
#include "os/sync.h"
#include "sim_fixture.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "os/driver.h"
#include "os/socket.h"
#include "sim/driver_backends.h"
#include "sim/hub.h"
#include "sim/hub_client.h"
#include "sim/wire.h"

namespace simtest {
namespace {

namespace wire = sim::wire;

const Bytes kReset = HciCommand(0x0C03);

// Reads the next event, waiting at most `ms`.
Bytes ReadEvent(os::UsbDriver& d, uint32_t ms = 1000) {
  uint8_t buf[260];
  const os::DriverResult r = d.ReadEvent(ms, buf, sizeof buf);
  EXPECT_TRUE(r.ok) << r.error;
  return Bytes(buf, buf + r.bytes);
}

Bytes ReadAddress(os::UsbDriver& d) {
  const Bytes cmd = HciCommand(0x1009);
  EXPECT_TRUE(d.WriteCommand(cmd.data(), static_cast<uint32_t>(cmd.size())).ok);
  const Bytes e = ReadEvent(d);
  return e.size() == 12 ? Bytes(e.begin() + 6, e.end()) : Bytes{};
}

// The same checks on each backend.
class BackendTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetParam()) {
      ASSERT_TRUE(hub.Serve(0));
      sim::RegisterDriverBackends();
      os::SetDriverBackend("127.0.0.1:" + std::to_string(hub.port()));
    } else {
      hub.InstallInProcessBackend();
      os::SetDriverBackend("inproc");
    }
  }
  void TearDown() override { os::SetDriverBackend(""); }

  sim::Hub hub{{sim::DefaultProfile(), sim::DefaultProfile()}};
};

TEST_P(BackendTest, CommandExchangeAndIdentityAcrossOpens) {
  uint32_t error = 0;
  auto d = os::OpenUsbDriver(0, &error);
  ASSERT_TRUE(d) << error;
  EXPECT_TRUE(d->Start().ok);
  std::u16string id;
  ASSERT_TRUE(d->HardwareId(&id));
  EXPECT_EQ(id, u"USB\\VID_F055&PID_B7C0\\CORVANE-SIM");
  ASSERT_TRUE(d->WriteCommand(kReset.data(), static_cast<uint32_t>(kReset.size())).ok);
  EXPECT_EQ(ReadEvent(*d), (Bytes{0x0E, 0x04, 0x01, 0x03, 0x0C, 0x00}));
  // Nothing more: the read times out with 0 bytes.
  EXPECT_TRUE(ReadEvent(*d, 10).empty());

  const Bytes address = {0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};
  const Bytes set = HciCommand(0xFC01, address);
  ASSERT_TRUE(d->WriteCommand(set.data(), static_cast<uint32_t>(set.size())).ok);
  EXPECT_EQ(ReadEvent(*d).size(), 6u);
  d->Close();
  EXPECT_EQ(d->WriteCommand(kReset.data(), 3).error, os::kDriverErrorInvalidHandle);
  d.reset();

  // A new open (a new TCP connection on that backend) reaches the same controller.
  d = os::OpenUsbDriver(0, &error);
  ASSERT_TRUE(d);
  ASSERT_TRUE(d->WriteCommand(kReset.data(), static_cast<uint32_t>(kReset.size())).ok);
  ReadEvent(*d);
  EXPECT_EQ(ReadAddress(*d), address);
}

TEST_P(BackendTest, DriverFaultsAsThePortSeesThem) {
  hub.driver_faults(0).absent = true;
  hub.driver_faults(1).hardware_id = u"USB\\VID_D02E&PID_2009";
  hub.driver_faults(1).short_write = 1;
  uint32_t error = 0;
  EXPECT_FALSE(os::OpenUsbDriver(0, &error));
  EXPECT_EQ(error, os::kDriverErrorFileNotFound);
  EXPECT_FALSE(os::OpenUsbDriver(7, &error));
  auto d = os::OpenUsbDriver(1, &error);
  ASSERT_TRUE(d);
  std::u16string id;
  ASSERT_TRUE(d->HardwareId(&id));
  EXPECT_EQ(id, u"USB\\VID_D02E&PID_2009");
  // The port's 0xFC3B goes out short: the driver reports 3 of 4 bytes taken and the controller,
  // seeing a truncated command, does not answer.
  const Bytes fc3b = {0x3B, 0xFC, 0x01, 0x00};
  const os::DriverResult w = d->WriteCommand(fc3b.data(), 4);
  EXPECT_TRUE(w.ok);
  EXPECT_EQ(w.bytes, 3u);
  EXPECT_TRUE(ReadEvent(*d, 10).empty());

  hub.FailNextEventRead(1, os::kDriverErrorInvalidParameter);
  uint8_t buf[260];
  const os::DriverResult r = d->ReadEvent(1000, buf, sizeof buf);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, os::kDriverErrorInvalidParameter);
}

// A write that is not one well-formed packet (a header that counts fewer bytes than follow) is
// taken whole and reported as taken, over TCP as in process, however long it is.
TEST_P(BackendTest, AMalformedWriteLongerThanAnyReadBlockIsTakenWhole) {
  uint32_t error = 0;
  auto d = os::OpenUsbDriver(0, &error);
  ASSERT_TRUE(d);
  Bytes acl = {0x40, 0x00, 0xFB, 0x00};  // says 251 bytes follow
  acl.resize(4 + 600, 0x52);
  const os::DriverResult w = d->WriteAcl(acl.data(), static_cast<uint32_t>(acl.size()));
  EXPECT_TRUE(w.ok);
  EXPECT_EQ(w.bytes, acl.size());
}

// The vendor driver opens its device exclusively: a second opener is refused while the first
// holds it, and gets it as soon as the first has closed (for the TCP backend, the close returns
// only once the hub has let the instance go).
TEST_P(BackendTest, AnInstanceHasOneClientAndOnlyExistingInstancesOpen) {
  uint32_t error = 0;
  for (int missing : {2, 0xFFFF, 0x10000, 0x7FFFFFFF}) {
    EXPECT_FALSE(os::OpenUsbDriver(missing, &error)) << missing;
    EXPECT_EQ(error, os::kDriverErrorFileNotFound) << missing;
  }
  auto holder = os::OpenUsbDriver(0, &error);
  ASSERT_TRUE(holder) << error;
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(os::OpenUsbDriver(0, &error));
    EXPECT_EQ(error, os::kDriverErrorAccessDenied);
  }
  // The holder keeps its controller.
  ASSERT_TRUE(holder->WriteCommand(kReset.data(), static_cast<uint32_t>(kReset.size())).ok);
  EXPECT_EQ(ReadEvent(*holder).size(), 6u);
  auto other = os::OpenUsbDriver(1, &error);
  EXPECT_TRUE(other) << error;
  for (int round = 0; round < 3; ++round) {
    holder->Close();
    holder = os::OpenUsbDriver(0, &error);
    ASSERT_TRUE(holder) << "round " << round << ", error " << error;
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, BackendTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Tcp" : "InProcess"; });

// A hub that goes away under an open device looks like an unplugged device to every reader.
TEST(HubClientTest, LostHubIsADeviceNoLongerConnected) {
  auto hub = std::make_unique<sim::Hub>(std::vector<sim::Profile>{sim::DefaultProfile()});
  ASSERT_TRUE(hub->Serve(0));
  sim::RegisterDriverBackends();
  os::SetDriverBackend("127.0.0.1:" + std::to_string(hub->port()));
  uint32_t error = 0;
  auto d = os::OpenUsbDriver(0, &error);
  ASSERT_TRUE(d) << error;
  hub->Stop();
  uint8_t buf[260];
  EXPECT_EQ(d->ReadEvent(60000, buf, sizeof buf).error, os::kDriverErrorDeviceNotConnected);
  EXPECT_EQ(d->ReadAcl(60000, buf, sizeof buf).error, os::kDriverErrorDeviceNotConnected);
  EXPECT_EQ(d->WriteCommand(kReset.data(), static_cast<uint32_t>(kReset.size())).error,
            os::kDriverErrorDeviceNotConnected);
  d->Close();
  EXPECT_EQ(d->ReadEvent(10, buf, sizeof buf).error, os::kDriverErrorInvalidHandle);
  os::SetDriverBackend("");
}

// A stack process as the hub sees it, driven by hand: it sends packets and idle reports and
// counts what it takes in.
class RawClient {
 public:
  RawClient(uint16_t port, int instance, uint32_t options = 0) : stream_(os::TcpConnect("127.0.0.1", port)) {
    EXPECT_TRUE(stream_);
    Bytes body;
    wire::PutU32(body, static_cast<uint32_t>(instance));
    if (options != 0) wire::PutU32(body, options);
    wire::Send(*stream_, wire::kOpen, body.data(), body.size());
    wire::Message m;
    EXPECT_TRUE(wire::Receive(*stream_, &m));
    EXPECT_EQ(m.kind, wire::kOpenReply);
    reader_ = std::thread([this] {
      wire::Message msg;
      while (wire::Receive(*stream_, &msg)) {
        std::lock_guard<os::Mutex> g(mu_);
        if (msg.kind == wire::kWriteReply) {
          ++write_replies_;
          cv_.notify_all();
          continue;
        }
        ++received_;
        if (msg.kind == wire::kTick) {
          size_t pos = 0;
          wire::GetU64(msg.body, &pos, &now_);
          ++ticks_;
        } else if (msg.kind == wire::kH4Event) {
          events_.push_back(msg.body);
        } else if (msg.kind == wire::kH4Acl) {
          ++acl_;
        }
        cv_.notify_all();
      }
    });
  }
  ~RawClient() {
    stream_->Shutdown();
    reader_.join();
  }
  void Send(const Bytes& command) { wire::Send(*stream_, wire::kH4Command, command.data(), command.size()); }
  // Sends ACL data and waits (real time, bounded) until the hub has answered the write.
  void SendAcl(const Bytes& packet) {
    std::unique_lock<os::Mutex> lock(mu_);
    const int replies = write_replies_;
    wire::Send(*stream_, wire::kH4Acl, packet.data(), packet.size());
    EXPECT_TRUE(cv_.wait_for(lock, std::chrono::seconds(5), [&] { return write_replies_ > replies; }));
  }
  int acl() {
    std::lock_guard<os::Mutex> g(mu_);
    return acl_;
  }
  // Sends a command and waits (real time, bounded) for its completion. The hub serves it only after
  // its current step, so by then everything the step sent here has arrived.
  void Sync() {
    std::unique_lock<os::Mutex> lock(mu_);
    const size_t seen = events_.size();
    const Bytes command = HciCommand(0x1009);
    wire::Send(*stream_, wire::kH4Command, command.data(), command.size());
    EXPECT_TRUE(cv_.wait_for(lock, std::chrono::seconds(5), [&] {
      for (size_t i = seen; i < events_.size(); ++i) {
        if (events_[i].size() >= 5 && events_[i][0] == 0x0E && events_[i][3] == 0x09 && events_[i][4] == 0x10) return true;
      }
      return false;
    }));
  }
  void Idle(uint64_t deadline = sim::kNoHubDeadline, uint32_t flags = 0) {
    std::lock_guard<os::Mutex> g(mu_);
    Bytes body;
    wire::PutU64(body, received_);
    wire::PutU64(body, deadline);
    if (flags != 0) wire::PutU32(body, flags);
    wire::Send(*stream_, wire::kIdle, body.data(), body.size());
  }
  // Sends an H4 packet and an idle report counting the messages received so far in one write.
  void OutputAndIdle(uint8_t kind, const Bytes& packet, uint64_t deadline) {
    Bytes frames, body;
    wire::PutU64(body, static_cast<uint64_t>(received()));
    wire::PutU64(body, deadline);
    EXPECT_TRUE(wire::Frame(frames, kind, packet.data(), packet.size()));
    EXPECT_TRUE(wire::Frame(frames, wire::kIdle, body.data(), body.size()));
    EXPECT_TRUE(stream_->SendAll(frames.data(), frames.size()));
  }
  int received() {
    std::lock_guard<os::Mutex> g(mu_);
    return static_cast<int>(received_);
  }
  int write_replies() {
    std::lock_guard<os::Mutex> g(mu_);
    return write_replies_;
  }
  // Waits (real time, bounded) until `count` messages (replies apart) arrived; returns the count.
  int WaitReceived(int count, int ms = 5000) {
    std::unique_lock<os::Mutex> lock(mu_);
    cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return static_cast<int>(received_) >= count; });
    return static_cast<int>(received_);
  }
  // Waits (real time, bounded) until an event with `code` arrived; returns it.
  Bytes WaitEvent(uint8_t code, int ms = 5000) {
    std::unique_lock<os::Mutex> lock(mu_);
    Bytes found;
    cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] {
      for (const Bytes& e : events_) {
        if (e[0] == code) {
          found = e;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  int ticks() {
    std::lock_guard<os::Mutex> g(mu_);
    return ticks_;
  }
  // Waits (real time, bounded) until at least `count` ticks arrived; returns the count.
  int WaitTicks(int count, int ms = 5000) {
    std::unique_lock<os::Mutex> lock(mu_);
    cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return ticks_ >= count; });
    return ticks_;
  }
  uint64_t now() {
    std::lock_guard<os::Mutex> g(mu_);
    return now_;
  }

 private:
  std::unique_ptr<os::TcpStream> stream_;
  std::thread reader_;
  os::Mutex mu_;
  os::CondVar cv_;
  uint64_t received_ = 0;
  uint64_t now_ = 0;
  int ticks_ = 0;
  int write_replies_ = 0;
  int acl_ = 0;
  std::vector<Bytes> events_;
};

// Both processes report idle and wait (real time, bounded) for the hub's next tick.
void Step(sim::Hub& hub, RawClient& a, RawClient& b) {
  const int ticks = a.ticks();
  a.Idle();
  b.Idle();
  ASSERT_GT(a.WaitTicks(ticks + 1), ticks) << hub.TimeState();
  ASSERT_GT(b.WaitTicks(ticks + 1), ticks) << hub.TimeState();
  a.Sync();
  b.Sync();
}

// Two processes on a link both send data in the same millisecond, in the order given; returns
// both controllers' captures.
std::vector<std::string> SameMomentDataRun(const std::string& dir, bool a_first) {
  sim::Hub hub({sim::DefaultProfile(), sim::DefaultProfile()}, sim::Hub::TimeMode::kHub);
  EXPECT_TRUE(hub.SetCaptureDirectory(dir));
  EXPECT_TRUE(hub.Serve(0));
  std::vector<std::string> captures;
  {
    RawClient a(hub.port(), 0), b(hub.port(), 1);
    b.Send(HciCommand(0x0C1A, {0x02}));  // page scan
    EXPECT_FALSE(b.WaitEvent(0x0E).empty());
    Bytes create = Addr(hub.controller(1).address());
    create.insert(create.end(), {0x18, 0xCC, 0x01, 0x00, 0x00, 0x00, 0x00});
    a.Send(HciCommand(0x0405, create));
    EXPECT_FALSE(a.WaitEvent(0x0F).empty());
    for (int i = 0; i < 50 && b.WaitEvent(0x04, 0).empty(); ++i) Step(hub, a, b);
    Bytes accept = Addr(hub.controller(0).address());
    accept.push_back(0x01);  // stay peripheral
    b.Send(HciCommand(0x0409, accept));
    EXPECT_FALSE(b.WaitEvent(0x0F).empty());
    for (int i = 0; i < 50 && (a.WaitEvent(0x03, 0).empty() || b.WaitEvent(0x03, 0).empty()); ++i) Step(hub, a, b);
    const Bytes a_up = a.WaitEvent(0x03, 0), b_up = b.WaitEvent(0x03, 0);
    EXPECT_EQ(a_up.size(), 13u);
    EXPECT_EQ(b_up.size(), 13u);
    if (a_up.size() != 13 || b_up.size() != 13) return captures;
    const auto data = [](const Bytes& up) {
      Bytes p = {up[3], static_cast<uint8_t>(up[4] | 0x20), 180, 0, 176, 0, 0x40, 0};  // L2CAP, CID 0x0040
      p.resize(4 + 180, 0x5A);
      return p;
    };
    if (a_first) {
      a.SendAcl(data(a_up));
      b.SendAcl(data(b_up));
    } else {
      b.SendAcl(data(b_up));
      a.SendAcl(data(a_up));
    }
    for (int i = 0; i < 50 && (a.acl() == 0 || b.acl() == 0); ++i) Step(hub, a, b);
    EXPECT_EQ(a.acl(), 1);
    EXPECT_EQ(b.acl(), 1);
  }
  hub.Stop();
  for (int n = 0; n < 2; ++n) {
    hub.controller(n).SetCapture(nullptr);
    captures.push_back(testsupport::ReadFile(dir + "/controller-" + std::to_string(n) + ".btsnoop"));
  }
  return captures;
}

// What one step of hub time has for a process reaches it in one write, whatever else the step does.
// The step at 1000 ms delivers, besides the ticks, the read errors that an action injects then (each
// one message); an action may also end a process after something was already due to it.
TEST(HubBatchTest, AStepReachesEachProcessInOneWrite) {
  struct Case {
    const char* name;
    std::vector<int> errors_to;  // instance of each injected read error, in order
    bool end_b;                  // the action then disconnects B
    int a_messages, b_messages;  // what the step sends each (B: 0 when it ended)
  };
  const Case cases[] = {
      {"several packets to one process", {0, 0}, false, 3, 1},
      {"packets to several processes", {1, 0, 0}, false, 3, 2},
      {"a process that ends mid-batch", {1, 0}, true, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Hub hub({sim::DefaultProfile(), sim::DefaultProfile()}, sim::Hub::TimeMode::kHub);
    ASSERT_TRUE(hub.Serve(0));
    RawClient a(hub.port(), 0), b(hub.port(), 1);
    hub.At(1000, [&] {
      for (int n : c.errors_to) hub.FailNextEventRead(n, os::kDriverErrorInvalidParameter);
      if (c.end_b) hub.Disconnect(1);
    });
    const sim::Hub::Traffic a0 = hub.TrafficTo(0), b0 = hub.TrafficTo(1);
    a.Idle(2000);
    b.Idle(2000);
    ASSERT_EQ(a.WaitReceived(c.a_messages), c.a_messages) << hub.TimeState();
    const sim::Hub::Traffic a1 = hub.TrafficTo(0);
    EXPECT_EQ(a1.messages - a0.messages, static_cast<uint64_t>(c.a_messages));
    EXPECT_EQ(a1.writes - a0.writes, 1u);
    EXPECT_EQ(a.now(), 1000u);
    if (c.end_b) {
      // Time goes on without B, which got nothing of the step.
      a.Idle(2000);
      ASSERT_EQ(a.WaitTicks(2), 2) << hub.TimeState();
      EXPECT_EQ(a.now(), 2000u);
      EXPECT_EQ(b.received(), 0);
      EXPECT_EQ(hub.connection_count(), 1);
    } else {
      ASSERT_EQ(b.WaitReceived(c.b_messages), c.b_messages) << hub.TimeState();
      const sim::Hub::Traffic b1 = hub.TrafficTo(1);
      EXPECT_EQ(b1.messages - b0.messages, static_cast<uint64_t>(c.b_messages));
      EXPECT_EQ(b1.writes - b0.writes, 1u);
    }
    hub.Stop();
  }
}

// A process's output and its idle report arrive in one write: the hub takes both, the output
// first, and answers neither when the process asked for unanswered writes (the write's outcome is
// the process's to work out: the open reply and each tick carry the short-write fault). Data for no
// link is lost on the air, so the report covers everything and time moves; a command's answer is
// not covered by the report that came with it, so time waits for the next one.
TEST(HubBatchTest, OutputAndIdleInOneWrite) {
  sim::Hub hub({sim::DefaultProfile()}, sim::Hub::TimeMode::kHub);
  ASSERT_TRUE(hub.Serve(0));
  RawClient a(hub.port(), 0, wire::kOpenUnansweredWrites);
  a.OutputAndIdle(wire::kH4Acl, {0x01, 0x20, 0x02, 0x00, 0x5A, 0x5A}, 1000);
  ASSERT_EQ(a.WaitTicks(1), 1) << hub.TimeState();
  EXPECT_EQ(a.now(), 1000u);
  a.OutputAndIdle(wire::kH4Command, HciCommand(0x0C1A, {0x02}), 2000);  // page scan
  EXPECT_EQ(a.WaitEvent(0x0E).size(), 6u);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(a.ticks(), 1);
  a.Idle(2000);
  ASSERT_EQ(a.WaitTicks(2), 2) << hub.TimeState();
  EXPECT_EQ(a.now(), 2000u);
  EXPECT_EQ(a.write_replies(), 0);
  EXPECT_EQ(a.received(), 3);  // two ticks and the Command Complete
}

// A process idle until a later deadline, with nothing else waiting on its clock, is not ticked at the
// steps in between; whatever reaches it brings the tick to the current time first; and it is still
// ticked once a second of hub time, for its own check that the hub has not stalled.
TEST(HubBatchTest, AProcessIdleUntilLaterIsTickedWhenSomethingReachesIt) {
  sim::Hub hub({sim::DefaultProfile(), sim::DefaultProfile()}, sim::Hub::TimeMode::kHub);
  ASSERT_TRUE(hub.Serve(0));
  RawClient a(hub.port(), 0), b(hub.port(), 1);
  b.Idle(5000, wire::kIdleTickWhenDue);
  a.Idle(400);
  ASSERT_EQ(a.WaitTicks(1), 1) << hub.TimeState();
  a.Idle(800);
  ASSERT_EQ(a.WaitTicks(2), 2) << hub.TimeState();
  EXPECT_EQ(a.now(), 800u);
  hub.FailNextEventRead(1, os::kDriverErrorInvalidParameter);
  ASSERT_EQ(b.WaitReceived(2), 2) << hub.TimeState();
  EXPECT_EQ(b.ticks(), 1);
  EXPECT_EQ(b.now(), 800u);
  b.Idle(5000, wire::kIdleTickWhenDue);
  a.Idle(1900);
  ASSERT_EQ(b.WaitTicks(2), 2) << hub.TimeState();
  EXPECT_EQ(b.now(), 1900u);
  hub.Stop();
}

TEST(HubBatchTest, UnansweredWritesCountWhatTheShortWriteFaultLeaves) {
  sim::Hub hub({sim::DefaultProfile()}, sim::Hub::TimeMode::kHub);
  hub.driver_faults(0).short_write = 1;
  ASSERT_TRUE(hub.Serve(0));
  sim::RegisterDriverBackends();
  os::SetDriverBackend("127.0.0.1:" + std::to_string(hub.port()));
  uint32_t error = 0;
  auto d = os::OpenUsbDriver(0, &error);
  ASSERT_TRUE(d) << error;
  const sim::Hub::Traffic before = hub.TrafficTo(0);
  const Bytes fc3b = {0x3B, 0xFC, 0x01, 0x00};
  const os::DriverResult w = d->WriteCommand(fc3b.data(), 4);
  EXPECT_TRUE(w.ok);
  EXPECT_EQ(w.bytes, 3u);
  // The controller does not answer the cut-off command, and the hub did not answer the write: a
  // control request after it gets the only reply.
  std::u16string id;
  EXPECT_TRUE(d->HardwareId(&id));
  EXPECT_TRUE(ReadEvent(*d, 10).empty());
  EXPECT_EQ(hub.TrafficTo(0).messages, before.messages + 1);
  d->Close();
  os::SetDriverBackend("");
  hub.Stop();
}

// On hub time the ACL data a process writes waits in the process for the next message it sends (a
// control request, an idle report) and reaches the hub in the same socket read: the hub keeps ACL
// data off the air until then anyway. Commands go at once, after the data written before them.
TEST(HubBatchTest, AclWritesGoOutWithTheNextMessage) {
  struct Case {
    const char* name;
    bool command_between;  // a command after the first packet
    bool idle_next;        // else a control request
    uint64_t taken, reads;
  };
  const Case cases[] = {
      {"three packets and a control request", false, false, 4, 1},
      {"three packets and the idle report", false, true, 4, 1},
      {"a command sends what came before it", true, false, 5, 2},
  };
  const Bytes acl = {0x01, 0x20, 0x02, 0x00, 0x5A, 0x5A};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Hub hub({sim::DefaultProfile()}, sim::Hub::TimeMode::kHub);
    ASSERT_TRUE(hub.Serve(0));
    sim::RegisterDriverBackends();
    os::SetDriverBackend("127.0.0.1:" + std::to_string(hub.port()));
    os::Mutex mu;
    os::CondVar cv;
    uint64_t ticked = 0;
    sim::SetHubTickListener([&](uint64_t now) {
      std::lock_guard<os::Mutex> g(mu);
      ticked = now;
      cv.notify_all();
    });
    uint32_t error = 0;
    auto d = os::OpenUsbDriver(0, &error);
    ASSERT_TRUE(d) << error;
    const sim::Hub::Traffic before = hub.TrafficTo(0);
    for (int i = 0; i < 3; ++i) {
      EXPECT_TRUE(d->WriteAcl(acl.data(), static_cast<uint32_t>(acl.size())).ok);
      if (i == 0 && c.command_between) {
        const Bytes page_scan = HciCommand(0x0C1A, {0x02});
        EXPECT_TRUE(d->WriteCommand(page_scan.data(), static_cast<uint32_t>(page_scan.size())).ok);
        EXPECT_EQ(ReadEvent(*d).size(), 6u);  // its Command Complete: the hub has taken the command
      }
    }
    if (c.idle_next) {
      sim::ReportHubIdle(1000);
      std::unique_lock<os::Mutex> lock(mu);
      ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return ticked == 1000; })) << hub.TimeState();
    } else {
      std::u16string id;
      EXPECT_TRUE(d->HardwareId(&id));
    }
    const sim::Hub::Traffic after = hub.TrafficTo(0);
    EXPECT_EQ(after.taken - before.taken, c.taken);
    EXPECT_EQ(after.reads - before.reads, c.reads);
    d->Close();
    sim::SetHubTickListener(nullptr);
    os::SetDriverBackend("");
    hub.Stop();
  }
}

TEST(HubTimeTest, ActionsRunAtTheirTimeWhileEveryProcessWaits) {
  sim::Hub hub({sim::DefaultProfile()}, sim::Hub::TimeMode::kHub);
  ASSERT_TRUE(hub.Serve(0));
  RawClient a(hub.port(), 0);
  struct Seen {
    uint64_t air_now;
    int ticks;
  };
  os::Mutex mu;
  std::vector<Seen> seen;
  for (uint64_t at : {3000u, 1000u}) {
    hub.At(at, [&] {
      std::lock_guard<os::Mutex> g(mu);
      seen.push_back({hub.air().Now(), a.ticks()});
    });
  }
  // The process wants to run at 5 s; time stops at each action on the way and tells the process.
  // Once there it does not report idle again: a process idle at its own deadline lets time move on.
  a.Idle(5000);
  for (int tick = 1; tick <= 3; ++tick) {
    ASSERT_EQ(a.WaitTicks(tick), tick);
    if (tick < 3) a.Idle(5000);
  }
  EXPECT_EQ(a.now(), 5000u);
  hub.Stop();
  std::lock_guard<os::Mutex> g(mu);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].air_now, 1000u);
  EXPECT_EQ(seen[0].ticks, 0);
  EXPECT_EQ(seen[1].air_now, 3000u);
  EXPECT_EQ(seen[1].ticks, 1);
}

// A process that was killed may leave its connection open for a while (the system closes a dead
// process's sockets when it gets round to it). Once the hub has disconnected it, time waits only for
// the others, and its instance is free for the next opener.
TEST(HubTimeTest, ADisconnectedProcessNoLongerHoldsTimeOrItsInstance) {
  sim::Hub hub({sim::DefaultProfile(), sim::DefaultProfile()}, sim::Hub::TimeMode::kHub);
  ASSERT_TRUE(hub.Serve(0));
  RawClient a(hub.port(), 0);
  RawClient silent(hub.port(), 1);  // connected, open, and never idle
  a.Idle(1000);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(a.ticks(), 0);
  EXPECT_EQ(hub.connection_count(), 2);

  hub.Disconnect(1);
  EXPECT_EQ(hub.connection_count(), 1);
  ASSERT_EQ(a.WaitTicks(1), 1);
  EXPECT_EQ(a.now(), 1000u);
  uint32_t error = 0;
  sim::RegisterDriverBackends();
  os::SetDriverBackend("127.0.0.1:" + std::to_string(hub.port()));
  auto again = os::OpenUsbDriver(1, &error);
  EXPECT_TRUE(again) << error;
  if (again) again->Close();
  os::SetDriverBackend("");
  hub.Stop();
}

std::vector<testsupport::SnoopPacket> PageTimeoutRun(const std::string& capture_dir, double* real_seconds) {
  sim::Hub hub({sim::DefaultProfile(), sim::DefaultProfile()}, sim::Hub::TimeMode::kHub);
  EXPECT_TRUE(hub.SetCaptureDirectory(capture_dir));
  EXPECT_TRUE(hub.Serve(0));
  RawClient a(hub.port(), 0), b(hub.port(), 1);
  const auto start = std::chrono::steady_clock::now();
  a.Send(HciCommand(0x0C18, {0x00, 0x20}));  // 0x2000 slots = 5120 ms
  Bytes cc = Addr(hub.controller(1).address());
  cc.insert(cc.end(), {0x18, 0xCC, 0x01, 0x00, 0x00, 0x00, 0x01});
  a.Send(HciCommand(0x0405, cc));  // B does not page-scan: the page must time out
  EXPECT_FALSE(a.WaitEvent(0x0F).empty());
  a.Idle();
  // B has not reported idle: time stands still.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(a.ticks(), 0);
  EXPECT_EQ(b.ticks(), 0);
  b.Idle();
  const Bytes done = a.WaitEvent(0x03);
  *real_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(done.size(), 13u);
  if (done.size() == 13) {
    EXPECT_EQ(done[2], 0x04);
  }
  EXPECT_GE(a.now(), 5120u);
  // B's tick went out with A's; its reader may take a moment longer.
  EXPECT_GE(b.WaitTicks(1), 1);
  hub.Stop();
  hub.controller(0).SetCapture(nullptr);
  hub.controller(1).SetCapture(nullptr);
  std::string error;
  auto packets = testsupport::ReadBtsnoop(capture_dir + "/controller-0.btsnoop", &error);
  EXPECT_EQ(error, "");
  return packets;
}

TEST(HubTimeTest, AdvancesOnlyWhileAllIdleAndRepeatsExactly) {
  double first = 0, second = 0;
  // A folder of its own: other test programs write controller captures at the same time.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("corvane-hub-time-" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(folder);
  const std::string dir = folder.string();
  const auto one = PageTimeoutRun(dir, &first);
  const auto two = PageTimeoutRun(dir, &second);
  // The page time-out is 5.12 s of virtual time; the bound leaves room for a loaded test machine.
  EXPECT_LT(first, 3.0);
  EXPECT_LT(second, 3.0);
  EXPECT_GE(one.size(), 4u);
  // The same packets at the same virtual times.
  EXPECT_TRUE(one == two);
  CheckCapture(dir + "/controller-0.btsnoop");
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

// Data that the two ends of a link send in the same millisecond shares the link's channel in one
// order, whichever process the hub happened to hear first: a run repeats exactly.
TEST(HubTimeTest, DataSentAtTheSameMomentTakesTheAirInOneOrder) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("corvane-hub-order-" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(folder);
  const auto one = SameMomentDataRun(folder.string(), true);
  const auto two = SameMomentDataRun(folder.string(), false);
  ASSERT_EQ(one.size(), 2u);
  ASSERT_EQ(two.size(), 2u);
  for (int n = 0; n < 2; ++n) {
    EXPECT_FALSE(one[n].empty());
    EXPECT_TRUE(one[n] == two[n]) << "controller " << n;
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

}  // namespace
}  // namespace simtest
