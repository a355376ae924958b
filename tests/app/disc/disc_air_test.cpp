// The application's searches on the simulated air with hub time: the app-search node
// (disc_role.cpp) finds inq-target nodes (tests/stack/btm/inq_role.cpp) heard at strengths set for
// their controllers, two of them smartphones with names in their extended inquiry responses.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "tests/support/clean_end.h"
#include "tests/support/files.h"
#include "tests/support/stack_harness.h"

namespace {

using stacklink::NodeResult;
using stacklink::StackHarness;

constexpr uint64_t kStrongerAtMs = 8000;  // during the UI search (1 s to about 16 s)

std::string Addr(int n) { return StackHarness::ControllerAddress(n); }
// The name a nameless classic device is given: "[B]" and the first five bytes of its address.
std::string AddrName(int n) {
  std::string text = Addr(n);
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ("[B]" + text).substr(0, 17);
}
std::string Entry(int n, int rssi, int bonus, const std::string& name) {
  return Addr(n) + "/" + std::to_string(rssi) + "/" + std::to_string(bonus) + "/" + name;
}

stacklink::NodeSpec Target(std::vector<std::string> args, int8_t rssi, uint32_t repeat_ms = 0) {
  args.insert(args.begin(), {"--role", "inq-target", "--until-ms", "90000"});
  stacklink::NodeSpec spec{args};
  spec.faults = [rssi, repeat_ms](sim::Faults& f) {
    f.rssi = rssi;
    f.inquiry_repeat_ms = repeat_ms;
  };
  return spec;
}

TEST(AppSearchOnAir, TheDatabaseFollowsSignalStrengthAndThePhoneListHoldsEachNamedPhoneOnce) {
  testsupport::TempFolder dir("app-search-air");
  StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir.path());
  // The nameless phone comes closer while the UI search runs.
  harness.ChangeFaultsAt(kStrongerAtMs, 3, [](sim::Faults& f) { f.rssi = -30; });
  const stacklink::RunResult run = harness.Run({
      stacklink::NodeSpec{{"--role", "app-search"}},
      Target({"--class", "0x7A020C", "--name", "Pixie"}, -60),
      Target({"--class", "0x5A020C", "--name", "Roo"}, -50, 300),  // answers again and again
      Target({"--class", "0x5A020C"}, -80, 500),                   // a phone without a name
      Target({"--class", "0x200404", "--limited", "1"}, -70),      // limited discoverable
  });
  ASSERT_TRUE(run.all_connected);
  const NodeResult& s = run.nodes[0];
  SCOPED_TRACE(s.output);
  stacklink::ExpectCleanEnd(s);

  // Limited discoverable at -70 ranks above -50; the device heard at -80 and then at -30 moves to
  // the top with its own fields.
  EXPECT_EQ(s.Get("db_ui"), Entry(3, -30, 0, AddrName(3)) + "," + Entry(4, -70, 30, AddrName(4)) + "," +
                                Entry(2, -50, 0, "Roo") + "," + Entry(1, -60, 0, "Pixie"));
  EXPECT_EQ(s.Get("db_1"), s.Get("db_ui"));
  const std::string phones = "Pixie/" + Addr(1) + ",Roo/" + Addr(2);
  EXPECT_EQ(s.Get("phones_1"), phones);
  EXPECT_EQ(s.Get("phones_2"), phones);

  // Two calls during one search start it once; after its end the first call only takes the
  // results, the second starts the next search.
  EXPECT_EQ(s.GetInt("starts_ui"), 1);
  EXPECT_EQ(s.GetInt("starts_1"), 2);
  EXPECT_EQ(s.GetInt("starts_taken"), 2);
  EXPECT_EQ(s.GetInt("starts_2"), 3);
  EXPECT_EQ(s.Get("db_2"), s.Get("db_1"));

  EXPECT_EQ(s.GetInt("wait_result"), 1);
  EXPECT_LT(s.GetInt("wait_ms"), 30000);
  EXPECT_EQ(s.GetInt("starts_wait"), 4);

  // The search callback never waits on the stack's task for the cancel it asks for.
  EXPECT_EQ(s.GetInt("callback_max_ms"), 0);
  EXPECT_LT(s.GetInt("cancel_gap_max_ms"), 100);
}

}  // namespace
