// Where BlueZ's emulated controller (btvirt) and our simulated controller part ways. Each case runs
// the same HCI exchange on both and checks what each answered, so the README's list of btvirt's
// limits stays true (a btvirt that changes fails here) and our simulator keeps the behaviour the
// Bluetooth Core standard asks for. btvirt is reached raw through the H4 driver stand-in and runs in real
// time; the simulator runs on its own air, in virtual time.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "os/driver.h"
#include "sim/air.h"
#include "sim/controller.h"
#include "sim/driver_h4.h"
#include "sim/profile.h"
#include "tests/support/bytes.h"

namespace {

using testsupport::Bytes;
using testsupport::Cat;
using testsupport::Le16;
using Events = std::vector<std::string>;

// HCI opcodes of the cases.
constexpr uint16_t kOpCreateConnection = 0x0405;
constexpr uint16_t kOpDisconnect = 0x0406;
constexpr uint16_t kOpCreateConnectionCancel = 0x0408;
constexpr uint16_t kOpAcceptConnection = 0x0409;
constexpr uint16_t kOpRejectConnection = 0x040A;
constexpr uint16_t kOpRemoteNameRequest = 0x0419;
constexpr uint16_t kOpLinkKeyNegativeReply = 0x040C;
constexpr uint16_t kOpAuthenticationRequested = 0x0411;
constexpr uint16_t kOpSetConnectionEncryption = 0x0413;
constexpr uint16_t kOpIoCapabilityReply = 0x042B;
constexpr uint16_t kOpConfirmationReply = 0x042C;
constexpr uint16_t kOpConfirmationNegativeReply = 0x042D;
constexpr uint16_t kOpPasskeyReply = 0x042E;
constexpr uint16_t kOpWriteSimplePairingMode = 0x0C56;
constexpr uint16_t kOpAddScoConnection = 0x0407;
constexpr uint16_t kOpSetupSyncConnection = 0x0428;
constexpr uint16_t kOpRoleDiscovery = 0x0809;
constexpr uint16_t kOpReset = 0x0C03;
constexpr uint16_t kOpSetEventFilter = 0x0C05;
constexpr uint16_t kOpWriteConnectionAcceptTimeout = 0x0C16;
constexpr uint16_t kOpWriteScanEnable = 0x0C1A;
constexpr uint16_t kOpWriteLinkSupervisionTimeout = 0x0C37;
constexpr uint16_t kOpReadBdAddr = 0x1009;
constexpr uint16_t kOpUnassigned = 0x0C7F;  // no command has this opcode

constexpr uint8_t kReasonRemoteUser = 0x13;
constexpr uint8_t kRejectNoSuitableLink = 0x0F;
constexpr uint8_t kDisplayOnly = 0x00, kDisplayYesNo = 0x01, kKeyboardOnly = 0x02, kNoInputNoOutput = 0x03;
constexpr uint8_t kMitm = 0x01, kDedicatedBondingMitm = 0x03;

// One event as the cases compare it: its kind and the few fields that matter.
std::string Summary(const Bytes& e) {
  char text[64];
  const auto at = [&](size_t i) { return i < e.size() ? e[i] : 0xEE; };
  switch (at(0)) {
    case 0x0E: std::snprintf(text, sizeof text, "CC %04x %02x", at(3) | (at(4) << 8), at(5)); break;
    case 0x0F: std::snprintf(text, sizeof text, "CS %04x %02x", at(4) | (at(5) << 8), at(2)); break;
    case 0x03: std::snprintf(text, sizeof text, "Conn %02x", at(2)); break;
    case 0x04: std::snprintf(text, sizeof text, "ConnReq"); break;
    case 0x05: std::snprintf(text, sizeof text, "Disc %02x %02x", at(2), at(5)); break;
    case 0x12: std::snprintf(text, sizeof text, "Role %02x", at(2)); break;
    case 0x13: std::snprintf(text, sizeof text, "NOCP"); break;
    case 0x2C: std::snprintf(text, sizeof text, "Sync %02x", at(2)); break;
    case 0x38: std::snprintf(text, sizeof text, "LstoChanged"); break;
    case 0x07: std::snprintf(text, sizeof text, "Name %02x", at(2)); break;
    // Security: statuses, key types, IO capabilities and the numbers shown.
    case 0x06: std::snprintf(text, sizeof text, "Auth %02x", at(2)); break;
    case 0x08: std::snprintf(text, sizeof text, "Enc %02x %02x", at(2), at(5)); break;
    case 0x16: std::snprintf(text, sizeof text, "PinReq"); break;
    case 0x17: std::snprintf(text, sizeof text, "KeyReq"); break;
    case 0x18: std::snprintf(text, sizeof text, "Key %02x", at(24)); break;
    case 0x31: std::snprintf(text, sizeof text, "IoReq"); break;
    case 0x32: std::snprintf(text, sizeof text, "IoRsp %02x %02x %02x", at(8), at(9), at(10)); break;
    case 0x33: std::snprintf(text, sizeof text, "Confirm %06u", static_cast<unsigned>(testsupport::U32(e, 8))); break;
    case 0x34: std::snprintf(text, sizeof text, "PasskeyReq"); break;
    case 0x35: std::snprintf(text, sizeof text, "OobReq"); break;
    case 0x36: std::snprintf(text, sizeof text, "Paired %02x", at(2)); break;
    case 0x3B: std::snprintf(text, sizeof text, "Passkey %06u", static_cast<unsigned>(testsupport::U32(e, 8))); break;
    case 0x3C: std::snprintf(text, sizeof text, "Keypress %02x", at(8)); break;
    case 0x3D: std::snprintf(text, sizeof text, "HostFeatures %02x", at(8)); break;
    default: std::snprintf(text, sizeof text, "Evt %02x", at(0)); break;
  }
  return text;
}

// Controllers under one host each, on either peer. Events and ACL packets a controller sent its
// host since the last Take are kept per controller.
class Bench {
 public:
  virtual ~Bench() = default;
  virtual const char* name() const = 0;
  virtual void Write(int n, uint8_t h4_type, const Bytes& packet) = 0;
  // The simulator: long enough for every answer that comes at once. btvirt runs in real time: there
  // the expected events are waited for one by one (TakeCount), and this is only a pause.
  virtual void Settle() = 0;
  // Long enough for anything that is coming at all: the simulator's page, accept and supervision
  // time-outs; on btvirt a few seconds of real time, since it has no such time-outs (only events
  // that never come are checked after it there).
  virtual void WaitLong() = 0;
  virtual void Collect(int n, Events* events, int* acl_packets) = 0;
  // Controller n's events until `count` have come (at most a limit that only ends a hang), or, on
  // the simulator, those of the last Settle() or WaitLong().
  virtual Events TakeCount(int n, size_t count) = 0;
  // Until controller n's host has received `count` ACL packets since the start.
  virtual void AwaitAcl(int n, int count) = 0;

  void Cmd(int n, uint16_t opcode, const Bytes& params = {}) {
    Write(n, sim::kH4Command, testsupport::HciCommand(opcode, params));
  }
  // Controller n's events after the command `opcode`, until `count` have come.
  Events CmdAndTake(int n, uint16_t opcode, const Bytes& params, size_t count) {
    Cmd(n, opcode, params);
    Settle();
    return TakeCount(n, count);
  }
  // A command whose one answer is all that follows.
  Events CmdAndSettle(int n, uint16_t opcode, const Bytes& params = {}) { return CmdAndTake(n, opcode, params, 1); }

  // Reset, then the address (wire order). On btvirt the answer to the address read is waited for
  // by what it carries, whatever came before it.
  Bytes Start(int n) {
    CmdAndSettle(n, kOpReset);
    Cmd(n, kOpReadBdAddr);
    Settle();
    for (int i = 0; i < 4 && last_address_[n].empty(); ++i) TakeCount(n, 1);
    return last_address_[n];
  }
  int acl_taken() const { return acl_taken_; }
  Events Take(int n) {
    Events e;
    int acl = 0;
    Collect(n, &e, &acl);
    acl_taken_ += acl;
    return e;
  }
  // The handle of controller n's last successful Connection Complete.
  uint16_t handle(int n) const { return handle_[n]; }
  // The key of controller n's last Link Key Notification.
  const Bytes& last_key(int n) const { return last_key_[n]; }

 protected:
  // Read_BD_ADDR answers and connection handles are remembered as they pass.
  void Note(int n, const Bytes& e) {
    if (e.size() >= 12 && e[0] == 0x0E && e[3] == 0x09 && e[4] == 0x10) {
      last_address_[n] = Bytes(e.begin() + 6, e.begin() + 12);
    }
    if (e.size() >= 5 && e[0] == 0x03 && e[2] == 0x00) handle_[n] = static_cast<uint16_t>(e[3] | (e[4] << 8));
    if (e.size() == 25 && e[0] == 0x18) last_key_[n] = Bytes(e.begin() + 8, e.begin() + 24);
  }
  Bytes last_address_[4];
  Bytes last_key_[4];
  uint16_t handle_[4] = {};
  int acl_taken_ = 0;
};

class BtvirtBench : public Bench {
 public:
  BtvirtBench(const std::string& socket, int count) {
    for (int i = 0; i < count; ++i) {
      uint32_t error = 0;
      drivers_.push_back(sim::driver_h4::Open("h4unix:" + socket, 0, &error));
    }
  }
  ~BtvirtBench() override {
    for (auto& d : drivers_) {
      if (d) d->Close();
    }
  }
  bool ok() const {
    for (const auto& d : drivers_) {
      if (!d) return false;
    }
    return true;
  }
  const char* name() const override { return "btvirt"; }
  void Write(int n, uint8_t type, const Bytes& p) override {
    if (type == sim::kH4Command) drivers_[n]->WriteCommand(p.data(), static_cast<uint32_t>(p.size()));
    if (type == sim::kH4Acl) drivers_[n]->WriteAcl(p.data(), static_cast<uint32_t>(p.size()));
  }
  void Settle() override { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }
  void WaitLong() override { std::this_thread::sleep_for(std::chrono::milliseconds(2000)); }
  Events TakeCount(int n, size_t count) override {
    Events events;
    int acl = 0;
    const auto limit = std::chrono::steady_clock::now() + kEventLimit;
    for (;;) {
      Collect(n, &events, &acl);
      if (events.size() >= count || std::chrono::steady_clock::now() > limit) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    acl_taken_ += acl;
    return events;
  }
  void AwaitAcl(int n, int count) override {
    const auto limit = std::chrono::steady_clock::now() + kEventLimit;
    while (acl_seen_[n] < count && std::chrono::steady_clock::now() <= limit) {
      Events ignored;
      int acl = 0;
      Collect(n, &ignored, &acl);
      acl_seen_[n] += acl;
      acl_taken_ += acl;
      pending_[n].insert(pending_[n].end(), ignored.begin(), ignored.end());
      if (acl_seen_[n] < count) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  void Collect(int n, Events* events, int* acl_packets) override {
    // Events read while waiting for ACL packets come first.
    if (events) events->insert(events->end(), pending_[n].begin(), pending_[n].end());
    pending_[n].clear();
    uint8_t buf[1100];
    for (;;) {
      const os::DriverResult r = drivers_[n]->ReadEvent(0, buf, sizeof buf);
      if (!r.ok || r.bytes == 0) break;
      const Bytes e(buf, buf + r.bytes);
      Note(n, e);
      if (events) events->push_back(Summary(e));
    }
    for (;;) {
      const os::DriverResult r = drivers_[n]->ReadAcl(0, buf, sizeof buf);
      if (!r.ok || r.bytes == 0) break;
      if (acl_packets) ++*acl_packets;
    }
  }

 private:
  // Far beyond what btvirt takes on a busy machine: only a hang ends here.
  static constexpr auto kEventLimit = std::chrono::seconds(20);
  std::vector<std::unique_ptr<os::UsbDriver>> drivers_;
  Events pending_[4];
  int acl_seen_[4] = {};
};

class SimBench : public Bench {
 public:
  explicit SimBench(int count) {
    for (int i = 0; i < count; ++i) {
      sim::Controller& c = air_.AddController(sim::DefaultProfile());
      c.SetHostSink([this, i](uint8_t type, const std::vector<uint8_t>& packet) {
        if (type == sim::kH4Event) events_[i].push_back(packet);
        if (type == sim::kH4Acl) ++acl_[i];
      });
    }
  }
  ~SimBench() override {
    for (int i = 0; i < air_.controller_count(); ++i) air_.controller(i).SetHostSink(nullptr);
  }
  const char* name() const override { return "simulator"; }
  void Write(int n, uint8_t type, const Bytes& p) override { air_.controller(n).HostWrite(type, p.data(), p.size()); }
  void Settle() override { air_.RunFor(100); }
  // Past the page time-out (5.12 s), the accept time-out (5 s) and the supervision time-out (20 s).
  void WaitLong() override { air_.RunFor(25000); }
  Events TakeCount(int n, size_t) override { return Take(n); }
  void AwaitAcl(int, int) override {}
  void Collect(int n, Events* events, int* acl_packets) override {
    for (const Bytes& e : events_[n]) {
      Note(n, e);
      if (events) events->push_back(Summary(e));
    }
    events_[n].clear();
    if (acl_packets) *acl_packets += acl_[n];
    acl_[n] = 0;
  }

 private:
  sim::Air air_;
  std::vector<Bytes> events_[4];
  int acl_[4] = {};
};

// Create_Connection parameters for `addr`: DM1..DH5, R1, no clock offset, role switch allowed.
Bytes PageParams(const Bytes& addr) { return Cat({addr, Le16(0xCC18), {0x01, 0x00}, Le16(0), {0x01}}); }

class BtvirtDifferences : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* sockets = std::getenv("CORVANE_INTEROP_SOCKETS");
    ASSERT_TRUE(sockets && *sockets) << "run through ctest -L interop (the fixture starts btvirt)";
    socket_ = std::string(sockets) + "/bt-server-bredrle";
  }

  // Runs `body` on btvirt and on the simulator, each with two controllers (0 = A, 1 = B) just reset.
  template <typename Body>
  void OnBoth(Body body) {
    {
      BtvirtBench bench(socket_, 2);
      ASSERT_TRUE(bench.ok()) << "btvirt unreachable at " << socket_;
      SCOPED_TRACE("btvirt");
      const Bytes a = bench.Start(0), b = bench.Start(1);
      ASSERT_EQ(a.size(), 6u);
      ASSERT_EQ(b.size(), 6u);
      body(bench, a, b, true);
    }
    {
      SimBench bench(2);
      SCOPED_TRACE("simulator");
      const Bytes a = bench.Start(0), b = bench.Start(1);
      body(bench, a, b, false);
    }
  }

  // Controller n's next events are `expected` (waited for, on btvirt, until that many came).
  static void ExpectEvents(Bench& bench, int n, const Events& expected) {
    EXPECT_EQ(bench.TakeCount(n, expected.size()), expected);
  }

  // A pages B (page scan on) and B accepts with `role` (0: become central, 1: stay peripheral); A
  // and B then see `a_expected` and `b_expected`.
  static void Connect(Bench& bench, const Bytes& a, const Bytes& b, uint8_t role, const Events& a_expected,
                      const Events& b_expected) {
    bench.CmdAndSettle(1, kOpWriteScanEnable, {0x02});
    bench.Cmd(0, kOpCreateConnection, PageParams(b));
    bench.Settle();
    ExpectEvents(bench, 0, Events{"CS 0405 00"});
    ExpectEvents(bench, 1, Events{"ConnReq"});
    bench.Cmd(1, kOpAcceptConnection, Cat({a, {role}}));
    bench.Settle();
    ExpectEvents(bench, 0, a_expected);
    ExpectEvents(bench, 1, b_expected);
  }
  // The link as LinkLifeOnBothControllers sees it come up (B stays peripheral).
  static void Connect(Bench& bench, const Bytes& a, const Bytes& b) {
    Connect(bench, a, b, 0x01, Events{"Conn 00"}, Events{"CS 0409 00", "Conn 00"});
  }

  // Both controllers with Simple Pairing on, linked (B peripheral); A starts authentication with no
  // key and both hosts give their IO capabilities (A's first). Returns what A and B saw after B's
  // answer.
  static void StartSimplePairing(Bench& bench, const Bytes& a, const Bytes& b, uint8_t io_a, uint8_t auth_a,
                                 uint8_t io_b, uint8_t auth_b, Events* a_events, Events* b_events, size_t a_count,
                                 size_t b_count) {
    for (int n : {0, 1}) EXPECT_EQ(bench.CmdAndSettle(n, kOpWriteSimplePairingMode, {0x01}), Events{"CC 0c56 00"});
    Connect(bench, a, b);
    const uint16_t h = bench.handle(0);
    EXPECT_EQ(bench.CmdAndTake(0, kOpAuthenticationRequested, Le16(h), 2), (Events{"CS 0411 00", "KeyReq"}));
    EXPECT_EQ(bench.CmdAndTake(0, kOpLinkKeyNegativeReply, b, 2), (Events{"CC 040c 00", "IoReq"}));
    EXPECT_EQ(bench.CmdAndSettle(0, kOpIoCapabilityReply, Cat({b, {io_a, 0x00, auth_a}})), Events{"CC 042b 00"});
    char rsp[32];
    std::snprintf(rsp, sizeof rsp, "IoRsp %02x 00 %02x", io_a, auth_a);
    EXPECT_EQ(bench.TakeCount(1, 2), (Events{rsp, "IoReq"}));
    bench.Cmd(1, kOpIoCapabilityReply, Cat({a, {io_b, 0x00, auth_b}}));
    bench.Settle();
    *b_events = bench.TakeCount(1, b_count);
    *a_events = bench.TakeCount(0, a_count);
  }

  std::string socket_;
};

TEST_F(BtvirtDifferences, UnknownCommandIsRefusedInCommandStatusOnBtvirtAndCommandCompleteOnOurs) {
  // Both forms are allowed for a command the controller does not know; the host must take either.
  OnBoth([](Bench& bench, const Bytes&, const Bytes&, bool btvirt) {
    EXPECT_EQ(bench.CmdAndSettle(0, kOpUnassigned), Events{btvirt ? "CS 0c7f 01" : "CC 0c7f 01"});
  });
}

TEST_F(BtvirtDifferences, PageToAControllerNotScanning) {
  // btvirt fails the page at once; ours (like a controller on air) after the page time-out.
  OnBoth([](Bench& bench, const Bytes&, const Bytes& b, bool btvirt) {
    bench.Cmd(0, kOpCreateConnection, PageParams(b));
    bench.Settle();
    if (btvirt) {
      ExpectEvents(bench, 0, Events{"CS 0405 00", "Conn 04"});
    } else {
      ExpectEvents(bench, 0, Events{"CS 0405 00"});
      bench.WaitLong();
      ExpectEvents(bench, 0, Events{"Conn 04"});
    }
    EXPECT_TRUE(bench.Take(1).empty());
  });
}

TEST_F(BtvirtDifferences, RejectedPageNeverCompletesOnTheInitiatorOfBtvirt) {
  OnBoth([](Bench& bench, const Bytes& a, const Bytes& b, bool btvirt) {
    bench.CmdAndSettle(1, kOpWriteScanEnable, {0x02});
    bench.Cmd(0, kOpCreateConnection, PageParams(b));
    bench.Settle();
    ExpectEvents(bench, 0, Events{"CS 0405 00"});
    ExpectEvents(bench, 1, Events{"ConnReq"});
    bench.Cmd(1, kOpRejectConnection, Cat({a, {kRejectNoSuitableLink}}));
    bench.WaitLong();
    // The rejecting side: btvirt reports "unknown connection" rather than the reason given.
    ExpectEvents(bench, 1, Events{"CS 040a 00", btvirt ? "Conn 02" : "Conn 0f"});
    ExpectEvents(bench, 0, btvirt ? Events{} : Events{"Conn 0f"});
  });
}

TEST_F(BtvirtDifferences, UnansweredConnectionRequestNeverTimesOutOnBtvirt) {
  // B's host leaves the request unanswered past B's accept time-out (1 s here): ours ends the
  // page on both sides with 0x10; btvirt waits for ever.
  OnBoth([](Bench& bench, const Bytes&, const Bytes& b, bool btvirt) {
    EXPECT_EQ(bench.CmdAndSettle(1, kOpWriteConnectionAcceptTimeout, Le16(0x0640)), Events{"CC 0c16 00"});
    bench.CmdAndSettle(1, kOpWriteScanEnable, {0x02});
    bench.Cmd(0, kOpCreateConnection, PageParams(b));
    bench.Settle();
    ExpectEvents(bench, 0, Events{"CS 0405 00"});
    ExpectEvents(bench, 1, Events{"ConnReq"});
    bench.WaitLong();
    ExpectEvents(bench, 0, btvirt ? Events{} : Events{"Conn 10"});
    ExpectEvents(bench, 1, btvirt ? Events{} : Events{"Conn 10"});
  });
}

TEST_F(BtvirtDifferences, RemoteNameWithoutPaging) {
  // btvirt answers a name request without paging: a controller that is not page-scanning gives its
  // name, an address nobody has fails at once with 0x02. Ours pages, and both end with the page
  // time-out.
  OnBoth([](Bench& bench, const Bytes&, const Bytes& b, bool btvirt) {
    const Bytes nobody = {0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
    for (const Bytes* target : {&b, &nobody}) {
      bench.Cmd(0, kOpRemoteNameRequest, Cat({*target, {0x01, 0x00}, Le16(0)}));
      bench.WaitLong();
      const char* btvirt_end = target == &b ? "Name 00" : "Name 02";
      ExpectEvents(bench, 0, Events{"CS 0419 00", btvirt ? btvirt_end : "Name 04"});
    }
  });
}

TEST_F(BtvirtDifferences, SetEventFilterAutoAcceptIsNotAppliedByEither) {
  // Connection set-up filter, all devices, auto-accept: both acknowledge it and still ask the host.
  // (The stack sets it only in test mode.)
  OnBoth([](Bench& bench, const Bytes&, const Bytes& b, bool) {
    EXPECT_EQ(bench.CmdAndSettle(1, kOpSetEventFilter, {0x02, 0x00, 0x02}), Events{"CC 0c05 00"});
    bench.CmdAndSettle(1, kOpWriteScanEnable, {0x02});
    bench.Cmd(0, kOpCreateConnection, PageParams(b));
    bench.Settle();
    ExpectEvents(bench, 1, Events{"ConnReq"});
  });
}

TEST_F(BtvirtDifferences, LinkLifeOnBothControllers) {
  OnBoth([](Bench& bench, const Bytes& a, const Bytes& b, bool btvirt) {
    Connect(bench, a, b);
    const uint16_t h = bench.handle(0);

    // Two ACL packets back to back: each comes back as a credit and arrives at B. (btvirt takes
    // the second into its one buffer too; the simulator counts it as an overrun.)
    const Bytes acl = Cat({Le16(static_cast<uint16_t>(h | 0x2000)), Le16(8), Le16(4), Le16(0x0040), {1, 2, 3, 4}});
    bench.Write(0, sim::kH4Acl, acl);
    bench.Write(0, sim::kH4Acl, acl);
    bench.Settle();
    ExpectEvents(bench, 0, Events{"NOCP", "NOCP"});
    bench.AwaitAcl(1, 2);
    bench.Take(1);
    EXPECT_EQ(bench.acl_taken(), 2);

    // Link supervision time-out and role discovery: unknown to btvirt. Ours tells the peripheral's
    // host about the new time-out.
    EXPECT_EQ(bench.CmdAndSettle(0, kOpWriteLinkSupervisionTimeout, Cat({Le16(h), Le16(0x7D00)})),
              Events{btvirt ? "CS 0c37 01" : "CC 0c37 00"});
    EXPECT_EQ(bench.CmdAndSettle(0, kOpRoleDiscovery, Le16(h)), Events{btvirt ? "CS 0809 01" : "CC 0809 00"});

    // The initiator's Disconnection Complete: btvirt repeats the reason it was given, ours says
    // "terminated by local host" as a controller does. The peer gets the reason on both.
    bench.Cmd(0, kOpDisconnect, Cat({Le16(h), {kReasonRemoteUser}}));
    bench.Settle();
    ExpectEvents(bench, 0, Events{"CS 0406 00", btvirt ? "Disc 00 13" : "Disc 00 16"});
    ExpectEvents(bench, 1, btvirt ? Events{"Disc 00 13"} : Events{"LstoChanged", "Disc 00 13"});
  });
}

TEST_F(BtvirtDifferences, AcceptWithRoleSwitch) {
  // Only ours reports the switch (Role Change on both before Connection Complete).
  OnBoth([](Bench& bench, const Bytes& a, const Bytes& b, bool btvirt) {
    Connect(bench, a, b, 0x00, btvirt ? Events{"Conn 00"} : Events{"Role 00", "Conn 00"},
            btvirt ? Events{"CS 0409 00", "Conn 00"} : Events{"CS 0409 00", "Role 00", "Conn 00"});
  });
}

TEST_F(BtvirtDifferences, PeerLossIsNotReportedByBtvirt) {
  // A resets with the link up: on air B's supervision time-out ends the link (reason 0x08); btvirt
  // drops the link silently, so B learns of it only when it tries to use it.
  OnBoth([](Bench& bench, const Bytes& a, const Bytes& b, bool btvirt) {
    Connect(bench, a, b);
    EXPECT_EQ(bench.CmdAndSettle(0, kOpReset), Events{"CC 0c03 00"});
    bench.WaitLong();
    ExpectEvents(bench, 1, btvirt ? Events{} : Events{"Disc 00 08"});
    if (btvirt) {
      EXPECT_EQ(bench.CmdAndTake(1, kOpDisconnect, Cat({Le16(bench.handle(1)), {kReasonRemoteUser}}), 2),
                (Events{"CS 0406 00", "Disc 02 00"}));
    }
  });
}

TEST_F(BtvirtDifferences, SynchronousConnections) {
  // btvirt completes a synchronous link the peer never hears of (no usable SCO); its Command Status
  // for Setup_Synchronous_Connection names opcode 0x002C instead of the command's, and Add_SCO gets
  // no Command Status at all. Ours asks the peer's host (Connection Request) and takes no second
  // set-up towards the same peer while that one waits.
  OnBoth([](Bench& bench, const Bytes& a, const Bytes& b, bool btvirt) {
    Connect(bench, a, b);
    const Bytes params = Cat({Le16(bench.handle(0)), {0x40, 0x1F, 0, 0}, {0x40, 0x1F, 0, 0}, Le16(0xFFFF),
                              Le16(0x0060), {0xFF}, Le16(0x003F)});
    EXPECT_EQ(bench.CmdAndTake(0, kOpSetupSyncConnection, params, btvirt ? 2 : 1),
              btvirt ? (Events{"CS 002c 00", "Sync 00"}) : Events{"CS 0428 00"});
    EXPECT_EQ(bench.CmdAndSettle(0, kOpAddScoConnection, Cat({Le16(bench.handle(0)), Le16(0x00E0)})),
              btvirt ? Events{"Conn 00"} : Events{"CS 0407 0c"});
    EXPECT_EQ(bench.Take(1), btvirt ? Events{} : Events{"ConnReq"});
  });
}

TEST_F(BtvirtDifferences, CommandsOnNothing) {
  // Disconnect of an unknown handle and Create_Connection_Cancel without a page: ours refuses them
  // in the first answer; btvirt accepts them and fails the completion event.
  OnBoth([](Bench& bench, const Bytes&, const Bytes& b, bool btvirt) {
    EXPECT_EQ(bench.CmdAndTake(0, kOpDisconnect, Cat({Le16(0x0123), {kReasonRemoteUser}}), btvirt ? 2 : 1),
              btvirt ? (Events{"CS 0406 00", "Disc 02 00"}) : Events{"CS 0406 02"});
    EXPECT_EQ(bench.CmdAndTake(0, kOpCreateConnectionCancel, b, btvirt ? 2 : 1),
              btvirt ? (Events{"CS 0408 00", "Conn 02"}) : Events{"CC 0408 02"});
  });
}

TEST_F(BtvirtDifferences, NumericComparisonShowsZeroOnBtvirt) {
  // Both hosts confirm one six-digit number: btvirt shows 000000 and asks B's host before it answers
  // B's IO capabilities; ours draws the number. The key is authenticated (type 5) when both can
  // confirm and one asked for MITM protection, else unauthenticated (4); both sides get the same
  // key, on btvirt the same one every time (ours draws one for each pairing).
  struct Row {
    uint8_t io_a, auth_a, io_b, auth_b;
    const char* key;
  };
  const Row rows[] = {{kDisplayYesNo, kDedicatedBondingMitm, kDisplayYesNo, kMitm, "Key 05"},
                      {kNoInputNoOutput, 0x02, kDisplayYesNo, 0x00, "Key 04"}};
  std::vector<Bytes> keys;  // btvirt's
  for (const Row& r : rows) {
    SCOPED_TRACE(r.key);
    OnBoth([&r, &keys](Bench& bench, const Bytes& a, const Bytes& b, bool btvirt) {
      Events ea, eb;
      StartSimplePairing(bench, a, b, r.io_a, r.auth_a, r.io_b, r.auth_b, &ea, &eb, 2, 2);
      ASSERT_EQ(ea.size(), 2u);
      ASSERT_EQ(eb.size(), 2u);
      char rsp[32];
      std::snprintf(rsp, sizeof rsp, "IoRsp %02x 00 %02x", r.io_b, r.auth_b);
      EXPECT_EQ(ea[0], rsp);
      const std::string shown = ea[1];
      if (btvirt) {
        EXPECT_EQ(shown, "Confirm 000000");
        EXPECT_EQ(eb, (Events{shown, "CC 042b 00"}));
      } else {
        EXPECT_EQ(shown.rfind("Confirm ", 0), 0u);
        EXPECT_NE(shown, "Confirm 000000");
        EXPECT_EQ(eb, (Events{"CC 042b 00", shown}));
      }
      EXPECT_EQ(bench.CmdAndSettle(0, kOpConfirmationReply, b), Events{"CC 042c 00"});
      EXPECT_EQ(bench.CmdAndTake(1, kOpConfirmationReply, a, 3), (Events{"CC 042c 00", "Paired 00", r.key}));
      EXPECT_EQ(bench.TakeCount(0, 3), (Events{"Paired 00", r.key, "Auth 00"}));
      EXPECT_EQ(bench.last_key(0), bench.last_key(1));
      if (btvirt) keys.push_back(bench.last_key(0));
    });
  }
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0], keys[1]);
}

TEST_F(BtvirtDifferences, PasskeyEntryIsAConfirmationOnBtvirt) {
  // Keyboard only with MITM protection (A) against display only (B): ours shows the passkey on B
  // and asks A's host to type it; btvirt asks both hosts to confirm 000000 instead.
  OnBoth([](Bench& bench, const Bytes& a, const Bytes& b, bool btvirt) {
    Events ea, eb;
    StartSimplePairing(bench, a, b, kKeyboardOnly, kDedicatedBondingMitm, kDisplayOnly, 0x00, &ea, &eb, 2, 2);
    if (btvirt) {
      EXPECT_EQ(ea, (Events{"IoRsp 00 00 00", "Confirm 000000"}));
      EXPECT_EQ(eb, (Events{"Confirm 000000", "CC 042b 00"}));
      EXPECT_EQ(bench.CmdAndSettle(0, kOpConfirmationReply, b), Events{"CC 042c 00"});
      EXPECT_EQ(bench.CmdAndTake(1, kOpConfirmationReply, a, 3), (Events{"CC 042c 00", "Paired 00", "Key 05"}));
      EXPECT_EQ(bench.TakeCount(0, 3), (Events{"Paired 00", "Key 05", "Auth 00"}));
      return;
    }
    ASSERT_EQ(ea, (Events{"IoRsp 00 00 00", "PasskeyReq"}));
    ASSERT_EQ(eb.size(), 2u);
    ASSERT_EQ(eb[1].rfind("Passkey ", 0), 0u);
    Bytes typed = b;
    testsupport::Put32(typed, static_cast<uint32_t>(std::stoul(eb[1].substr(8))));
    EXPECT_EQ(bench.CmdAndTake(0, kOpPasskeyReply, typed, 4), (Events{"CC 042e 00", "Paired 00", "Key 05", "Auth 00"}));
    EXPECT_EQ(bench.TakeCount(1, 2), (Events{"Paired 00", "Key 05"}));
  });
}

TEST_F(BtvirtDifferences, RefusedConfirmationNeverEndsOnBtvirt) {
  // A's host refuses the number: ours ends the pairing on both sides with 0x05 (authentication
  // failure) and no key; btvirt takes the refusal and tells neither side anything more.
  OnBoth([](Bench& bench, const Bytes& a, const Bytes& b, bool btvirt) {
    Events ea, eb;
    StartSimplePairing(bench, a, b, kDisplayYesNo, kDedicatedBondingMitm, kDisplayYesNo, kMitm, &ea, &eb, 2, 2);
    EXPECT_EQ(bench.CmdAndTake(0, kOpConfirmationNegativeReply, b, btvirt ? 1 : 3),
              btvirt ? Events{"CC 042d 00"} : (Events{"CC 042d 00", "Paired 05", "Auth 05"}));
    if (!btvirt) {
      EXPECT_EQ(bench.TakeCount(1, 1), Events{"Paired 05"});
    }
    bench.WaitLong();
    EXPECT_TRUE(bench.Take(0).empty());
    EXPECT_TRUE(bench.Take(1).empty());
  });
}

TEST_F(BtvirtDifferences, EncryptionWithoutAKeyComesOnOnBtvirt) {
  // A fresh link, never authenticated: btvirt encrypts it on both sides; ours refuses, as there is
  // no key to encrypt with.
  OnBoth([](Bench& bench, const Bytes& a, const Bytes& b, bool btvirt) {
    Connect(bench, a, b);
    const Events asked = bench.CmdAndTake(0, kOpSetConnectionEncryption, Cat({Le16(bench.handle(0)), {0x01}}),
                                          btvirt ? 2 : 1);
    EXPECT_EQ(asked, btvirt ? (Events{"CS 0413 00", "Enc 00 01"}) : Events{"CS 0413 0c"});
    EXPECT_EQ(bench.TakeCount(1, btvirt ? 1 : 0), btvirt ? Events{"Enc 00 01"} : Events{});
  });
}

TEST_F(BtvirtDifferences, NameRequestThatPagesBringsTheHostFeatures) {
  // Ours pages for the name and reports the peer's host features (Simple Pairing on) first; btvirt
  // gives only the name, so a host learns the peer's Simple Pairing support there only once linked.
  OnBoth([](Bench& bench, const Bytes&, const Bytes& b, bool btvirt) {
    for (int n : {0, 1}) EXPECT_EQ(bench.CmdAndSettle(n, kOpWriteSimplePairingMode, {0x01}), Events{"CC 0c56 00"});
    bench.CmdAndSettle(1, kOpWriteScanEnable, {0x02});
    const Events e = bench.CmdAndTake(0, kOpRemoteNameRequest, Cat({b, {0x01, 0x00}, Le16(0)}), btvirt ? 2 : 3);
    EXPECT_EQ(e, btvirt ? (Events{"CS 0419 00", "Name 00"}) : (Events{"CS 0419 00", "HostFeatures 01", "Name 00"}));
  });
}

}  // namespace
