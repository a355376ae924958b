// Low-power modes on the simulated air: each mode command's Command Status and the Mode Change
// both hosts see, hold ending by itself, the moves a controller refuses, link policy and the default
// policy of new links, and sniff subrating reported on both sides. The capture of the whole run
// passes the capture check.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "os/fs.h"
#include "sim/btsnoop.h"
#include "sim/profile.h"
#include "tests/sim/sim_fixture.h"

namespace {

using simtest::Addr;
using simtest::Bytes;
using simtest::HostSide;
using testsupport::HciCommand;

constexpr uint8_t kConnectionComplete = 0x03;
constexpr uint8_t kCommandStatus = 0x0F;
constexpr uint8_t kModeChange = 0x14;
constexpr uint8_t kSniffSubrating = 0x2E;

Bytes Le16(uint16_t v) { return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; }
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
uint16_t U16(const Bytes& b, size_t i) { return static_cast<uint16_t>(b[i] | (b[i + 1] << 8)); }

class PowerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    capture_path_ = testsupport::TempPath("corvane-sim-power-" +
                                          std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
                                          "-" + std::to_string(os::ProcessId()) + ".btsnoop");
    capture_ = std::make_shared<sim::Btsnoop>(capture_path_);
    ASSERT_TRUE(capture_->ok());
    a_.SetCapture(capture_);
    b_.SetCapture(capture_);
    hb_.Run(0x0C1A, {0x02});
    ha_.Send(HciCommand(0x0405, Cat({Addr(b_.address()), Le16(0xCC18), {0x01, 0x00}, Le16(0), {0x01}})));
    air_.RunFor(20);
    hb_.Send(HciCommand(0x0409, Cat({Addr(a_.address()), {0x01}})));
    air_.RunFor(100);
    const Bytes ca = ha_.Take(kConnectionComplete), cb = hb_.Take(kConnectionComplete);
    ASSERT_EQ(ca.size(), 13u);
    ASSERT_EQ(cb.size(), 13u);
    ASSERT_EQ(ca[2], 0);
    ha_handle_ = U16(ca, 3);
    hb_handle_ = U16(cb, 3);
    ha_.events.clear();
    hb_.events.clear();
  }
  void TearDown() override {
    a_.SetCapture(nullptr);
    b_.SetCapture(nullptr);
    capture_.reset();
    testsupport::CheckCapture(capture_path_);
  }

  // Sends a mode command from A and returns its Command Status's status.
  int Command(uint16_t opcode, const Bytes& params) {
    ha_.events.clear();
    ha_.Send(HciCommand(opcode, Cat({Le16(ha_handle_), params})));
    const Bytes s = ha_.Take(kCommandStatus);
    return s.size() == 6 && U16(s, 4) == opcode ? s[2] : -1;
  }
  // Mode and interval of a host's last Mode Change for its handle; {-1, 0} when none came.
  static std::pair<int, uint16_t> LastMode(HostSide& h, uint16_t handle) {
    std::pair<int, uint16_t> out{-1, 0};
    while (true) {
      const Bytes e = h.Take(kModeChange);
      if (e.empty()) return out;
      EXPECT_EQ(e.size(), 8u);
      EXPECT_EQ(e[2], 0);
      EXPECT_EQ(U16(e, 3), handle);
      out = {e[5], U16(e, 6)};
    }
  }

  sim::Air air_;
  sim::Controller& a_ = air_.AddController(sim::DefaultProfile());
  sim::Controller& b_ = air_.AddController(sim::DefaultProfile());
  HostSide ha_{a_};
  HostSide hb_{b_};
  uint16_t ha_handle_ = 0, hb_handle_ = 0;
  std::string capture_path_;
  std::shared_ptr<sim::Btsnoop> capture_;
};

TEST_F(PowerTest, ModesChangeOnBothSides) {
  struct Step {
    const char* name;
    uint16_t opcode;
    Bytes params;  // after the handle
    int status;
    int mode;  // both sides' Mode Change; -1: none
    uint16_t interval;
  } steps[] = {
      {"exit sniff while active", 0x0804, {}, 0x0C, -1, 0},
      {"sniff, min above max", 0x0803, Cat({Le16(400), Le16(800), Le16(4), Le16(1)}), 0x12, -1, 0},
      {"sniff", 0x0803, Cat({Le16(800), Le16(400), Le16(4), Le16(1)}), 0x00, 2, 800},
      {"park from sniff", 0x0805, Cat({Le16(600), Le16(200)}), 0x0C, -1, 0},
      {"exit sniff", 0x0804, {}, 0x00, 0, 0},
      {"park", 0x0805, Cat({Le16(600), Le16(200)}), 0x00, 3, 600},
      {"exit park", 0x0806, {}, 0x00, 0, 0},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    hb_.events.clear();
    EXPECT_EQ(Command(s.opcode, s.params), s.status);
    air_.RunFor(10);
    EXPECT_EQ(LastMode(ha_, ha_handle_), (std::pair<int, uint16_t>{s.mode, s.interval}));
    EXPECT_EQ(LastMode(hb_, hb_handle_), (std::pair<int, uint16_t>{s.mode, s.interval}));
  }
}

TEST_F(PowerTest, HoldEndsAfterItsTimeAndPolicyCanForbidAMode) {
  EXPECT_EQ(Command(0x0801, Cat({Le16(160), Le16(80)})), 0);  // 100 ms
  air_.RunFor(10);
  EXPECT_EQ(LastMode(hb_, hb_handle_), (std::pair<int, uint16_t>{1, 160}));
  air_.RunFor(50);
  EXPECT_EQ(LastMode(ha_, ha_handle_), (std::pair<int, uint16_t>{1, 160}));
  air_.RunFor(100);
  EXPECT_EQ(LastMode(ha_, ha_handle_), (std::pair<int, uint16_t>{0, 0}));
  EXPECT_EQ(LastMode(hb_, hb_handle_), (std::pair<int, uint16_t>{0, 0}));

  // Role switch only: no low-power mode.
  EXPECT_EQ(ha_.Run(0x080D, Cat({Le16(ha_handle_), Le16(0x0001)})), Cat({{0x00}, Le16(ha_handle_)}));
  EXPECT_EQ(Command(0x0803, Cat({Le16(800), Le16(400), Le16(4), Le16(1)})), 0x0C);
  EXPECT_EQ(Command(0x0801, Cat({Le16(160), Le16(80)})), 0x0C);
  ha_.events.clear();
  ha_.Send(HciCommand(0x0803, Cat({Le16(0x0EEE), Le16(800), Le16(400), Le16(4), Le16(1)})));
  EXPECT_EQ(ha_.Take(kCommandStatus)[2], 0x02);  // no such link
}

TEST_F(PowerTest, DataWaitsForTheSniffAnchorAndTheEndOfAHold) {
  const Bytes packet = Cat({Le16(static_cast<uint16_t>(ha_handle_ | 0x2000)), Le16(4), {1, 2, 3, 4}});
  // Sniff every 800 slots (500 ms) with 4 attempt slots, from the Mode Change 2 ms on.
  EXPECT_EQ(Command(0x0803, Cat({Le16(800), Le16(400), Le16(4), Le16(1)})), 0);
  air_.RunFor(110);
  EXPECT_EQ(LastMode(ha_, ha_handle_), (std::pair<int, uint16_t>{2, 800}));
  ha_.SendAcl(packet);
  air_.RunFor(392);  // the anchor at 502 ms
  EXPECT_TRUE(hb_.acl.empty());
  air_.RunFor(1);
  EXPECT_EQ(hb_.acl.size(), 1u);
  ha_.SendAcl(packet);  // still inside the attempt slots
  air_.RunFor(1);
  EXPECT_EQ(hb_.acl.size(), 2u);

  // Hold for 160 slots (100 ms) from 2 ms after the command: a packet sent 50 ms in waits for its
  // end.
  hb_.acl.clear();
  EXPECT_EQ(Command(0x0804, {}), 0);
  air_.RunFor(10);
  EXPECT_EQ(LastMode(ha_, ha_handle_), (std::pair<int, uint16_t>{0, 0}));
  EXPECT_EQ(Command(0x0801, Cat({Le16(160), Le16(80)})), 0);
  air_.RunFor(50);
  ha_.SendAcl(packet);
  air_.RunFor(52);  // the hold ends at 102 ms
  EXPECT_TRUE(hb_.acl.empty());
  air_.RunFor(1);
  EXPECT_EQ(hb_.acl.size(), 1u);
}

TEST_F(PowerTest, DefaultLinkPolicyAppliesToLinksMadeAfterIt) {
  EXPECT_EQ(ha_.Run(0x080F, Le16(0x0010)), Bytes{0x12});  // no such setting
  EXPECT_EQ(ha_.Run(0x080F, Le16(0x0004)), Bytes{0x00});  // sniff only
  EXPECT_EQ(ha_.Run(0x080C, Le16(ha_handle_)), Cat({{0x00}, Le16(ha_handle_), Le16(0x000F)}));

  sim::Controller& c = air_.AddController(sim::DefaultProfile());
  HostSide hc(c);
  hc.Run(0x0C1A, {0x02});
  ha_.Send(HciCommand(0x0405, Cat({Addr(c.address()), Le16(0xCC18), {0x01, 0x00}, Le16(0), {0x01}})));
  air_.RunFor(20);
  hc.Send(HciCommand(0x0409, Cat({Addr(a_.address()), {0x01}})));
  air_.RunFor(100);
  const Bytes cc = ha_.Take(kConnectionComplete);
  ASSERT_EQ(cc.size(), 13u);
  const uint16_t handle = U16(cc, 3);
  EXPECT_EQ(ha_.Run(0x080C, Le16(handle)), Cat({{0x00}, Le16(handle), Le16(0x0004)}));
  ha_.events.clear();
  ha_.Send(HciCommand(0x0801, Cat({Le16(handle), Le16(160), Le16(80)})));
  EXPECT_EQ(ha_.Take(kCommandStatus)[2], 0x0C);
  ha_.Send(HciCommand(0x0803, Cat({Le16(handle), Le16(800), Le16(400), Le16(4), Le16(1)})));
  EXPECT_EQ(ha_.Take(kCommandStatus)[2], 0x00);
}

TEST_F(PowerTest, SubratingIsReportedToBothHostsInSniff) {
  // Stored while active, reported once the link is in sniff.
  EXPECT_EQ(ha_.Run(0x0811, Cat({Le16(ha_handle_), Le16(2400), Le16(0), Le16(0)})), Cat({{0x00}, Le16(ha_handle_)}));
  air_.RunFor(10);
  EXPECT_TRUE(ha_.Take(kSniffSubrating).empty());
  EXPECT_EQ(Command(0x0803, Cat({Le16(800), Le16(400), Le16(4), Le16(1)})), 0);
  air_.RunFor(10);
  const Bytes ea = ha_.Take(kSniffSubrating), eb = hb_.Take(kSniffSubrating);
  ASSERT_EQ(ea.size(), 13u);
  ASSERT_EQ(eb.size(), 13u);
  // A receives with up to 2400 slots' latency, B (no subrating of its own) with the interval.
  EXPECT_EQ(U16(ea, 3), ha_handle_);
  EXPECT_EQ(U16(ea, 5), 800);   // A's transmit latency
  EXPECT_EQ(U16(ea, 7), 2400);  // A's receive latency
  EXPECT_EQ(U16(eb, 3), hb_handle_);
  EXPECT_EQ(U16(eb, 5), 2400);
  EXPECT_EQ(U16(eb, 7), 800);
  EXPECT_EQ(ha_.Run(0x0811, Cat({Le16(0x0EEE), Le16(1), Le16(0), Le16(0)}))[0], 0x02);
}

}  // namespace
