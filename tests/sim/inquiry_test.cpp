// Inquiry on the simulated air: event filters, periodic inquiry, the access codes a device scans
// for, and a name request that is never answered.
#include <gtest/gtest.h>

#include "sim/profile.h"
#include "tests/sim/sim_fixture.h"

namespace {

using simtest::Addr;
using simtest::Bytes;
using simtest::HostSide;
using testsupport::HciCommand;

constexpr uint8_t kInquiryComplete = 0x01;
constexpr uint8_t kInquiryResult = 0x02;
constexpr uint8_t kRemoteNameComplete = 0x07;
constexpr uint8_t kCommandStatus = 0x0F;
// Access codes travel least significant byte first, so these bytes are LAP 0x9E8B33.
const Bytes kGiac = {0x33, 0x8B, 0x9E};
const Bytes kLiac = {0x00, 0x8B, 0x9E};

// The last address byte becomes the device's label: tests tell devices apart by 0xA0, 0xB0 and
// 0xC0 alone.
sim::Profile WithClass(uint32_t cod, uint8_t last) {
  sim::Profile p = sim::DefaultProfile();
  p.class_of_device = cod;
  p.address[0] = last;  // wire order: least significant byte first
  return p;
}

class InquiryTest : public ::testing::Test {
 protected:
  InquiryTest()
      : a_(air_.AddController(WithClass(0x000100, 0xA0))),
        b_(air_.AddController(WithClass(0x200404, 0xB0))),
        c_(air_.AddController(WithClass(0x5A020C, 0xC0))),
        host_(a_) {
    // Scan enable 0x03 turns on inquiry scan and page scan; without it neither peer would answer
    // an inquiry.
    for (sim::Controller* peer : {&b_, &c_}) {
      HostSide h{*peer};
      h.Run(0x0C1A, {0x03});
    }
  }
  // Addresses (wire order) of the results since the last call.
  std::vector<uint8_t> Found() {
    std::vector<uint8_t> out;
    // Byte 3 follows event code, length and response count, so it is the first address byte of the
    // first response.
    for (const Bytes& e : host_.events)
      if (e[0] == kInquiryResult) out.push_back(e[3]);
    // This drops every event, not just results, so a test must take Inquiry Complete before
    // calling Found().
    host_.events.clear();
    return out;
  }
  Bytes Inquiry(const Bytes& lap) {
    Bytes p = lap;
    // Length 2 means 2 x 1.28 s = 2.56 s, which the 3000 ms runs outlast; 0x00 sets no limit on
    // responses.
    p.insert(p.end(), {0x02, 0x00});
    return HciCommand(0x0401, p);
  }

  // Members initialise in declaration order: the air must exist before its controllers, and a_
  // before host_.
  sim::Air air_;
  sim::Controller& a_;
  sim::Controller& b_;
  sim::Controller& c_;
  HostSide host_;
};

TEST_F(InquiryTest, EventFiltersPickResultsByClassOrAddress) {
  struct Case {
    const char* name;
    std::vector<Bytes> filters;  // Set_Event_Filter parameters, in order
    std::vector<uint8_t> found;
  };
  // Under the mask B gives 0x0404 and C gives 0x020C, so only B matches.
  const Bytes class_b = {0x01, 0x01, 0x04, 0x04, 0x20, 0xFF, 0xFF, 0x00};  // class 0x200404 under mask 0x00FFFF
  const Bytes addr_c = {0x01, 0x02, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00};
  const Case cases[] = {
      {"none", {}, {0xB0, 0xC0}},
      {"class", {class_b}, {0xB0}},
      {"address", {addr_c}, {0xC0}},
      {"either", {class_b, addr_c}, {0xB0, 0xC0}},
      {"cleared by condition 0", {class_b, {0x01, 0x00}}, {0xB0, 0xC0}},
      {"cleared by type 0", {addr_c, {0x00}}, {0xB0, 0xC0}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Filters add up in the controller, so each case first clears those left by the previous one.
    host_.Run(0x0C05, {0x00});
    for (const Bytes& f : k.filters) EXPECT_EQ(host_.Run(0x0C05, f), Bytes{0x00});
    host_.Send(Inquiry(kGiac));
    air_.RunFor(3000);
    EXPECT_FALSE(host_.Take(kInquiryComplete).empty());
    EXPECT_EQ(Found(), k.found);
  }
  EXPECT_EQ(host_.Run(0x0C05, {0x01, 0x03}), Bytes{0x12});
  EXPECT_EQ(host_.Run(0x0C05, {0x01, 0x01, 0x00}), Bytes{0x12});  // condition cut short
}

TEST_F(InquiryTest, OnlyLimitedDiscoverableDevicesAnswerTheLimitedCode) {
  {
    HostSide hb{b_};
    EXPECT_EQ(hb.Run(0x0C3A, {0x02, 0x00, 0x8B, 0x9E, 0x33, 0x8B, 0x9E}), Bytes{0x00});
    // The refused write must leave the two codes above in force, since B is still expected to
    // answer both inquiries below.
    EXPECT_EQ(hb.Run(0x0C3A, {0x01, 0x00, 0x00, 0x00}), Bytes{0x12});  // not an inquiry access code
  }
  host_.Send(Inquiry(kLiac));
  air_.RunFor(3000);
  EXPECT_EQ(Found(), (std::vector<uint8_t>{0xB0}));
  host_.Send(Inquiry(kGiac));
  air_.RunFor(3000);
  EXPECT_EQ(Found(), (std::vector<uint8_t>{0xB0, 0xC0}));
}

TEST_F(InquiryTest, PeriodicInquiryRepeatsUntilItsExit) {
  // Maximum 6, minimum 4 (x 1.28 s), GIAC, length 2, no limit.
  Bytes p = {0x06, 0x00, 0x04, 0x00};
  p.insert(p.end(), kGiac.begin(), kGiac.end());
  p.insert(p.end(), {0x02, 0x00});
  EXPECT_EQ(host_.Run(0x0403, p), Bytes{0x00});
  EXPECT_EQ(host_.Run(0x0402), Bytes{0x0C});  // no single cancel in periodic mode
  host_.Send(Inquiry(kGiac));
  EXPECT_EQ(host_.Take(kCommandStatus)[2], 0x0C);
  int rounds = 0;
  for (int i = 0; i < 4; ++i) {
    // One pass is 7680 ms, the maximum period of 6 x 1.28 s, so each pass should see one inquiry
    // with each peer reported once.
    air_.RunFor(2 * 1280 + 4 * 1280);
    if (!host_.Take(kInquiryComplete).empty()) ++rounds;
    EXPECT_EQ(Found(), (std::vector<uint8_t>{0xB0, 0xC0}));
  }
  EXPECT_EQ(rounds, 4);
  EXPECT_EQ(host_.Run(0x0404), Bytes{0x00});
  // Longer than two maximum periods (15,360 ms), so an inquiry still scheduled would show up.
  air_.RunFor(20000);
  EXPECT_TRUE(host_.events.empty());
  EXPECT_EQ(host_.Run(0x0404), Bytes{0x0C});
  Bytes bad = p;
  bad[2] = 0x07;  // minimum above maximum
  // Periodic mode has already ended, so the refusal comes from the parameters and not from the
  // 0x0C state check.
  EXPECT_EQ(host_.Run(0x0403, bad), Bytes{0x12});
}

TEST_F(InquiryTest, ANameRequestCanBeLeftUnanswered) {
  // The fault is set on the requesting controller, not on the peer being asked.
  a_.faults().never_complete_names = true;
  Bytes p = Addr(b_.address());
  p.insert(p.end(), {0x01, 0x00, 0x00, 0x00});
  host_.Send(HciCommand(0x0419, p));
  EXPECT_EQ(host_.Take(kCommandStatus)[2], 0x00);
  air_.RunFor(60000);
  EXPECT_TRUE(host_.Take(kRemoteNameComplete).empty());
  a_.faults().never_complete_names = false;
  // The first request never got its event, yet it must not block this repeat to the same peer.
  host_.Send(HciCommand(0x0419, p));
  air_.RunFor(2000);
  EXPECT_EQ(host_.Take(kRemoteNameComplete)[2], 0x00);
}

}  // namespace
