// The GATT client profile engine and the script-driven server on two stacks over the simulated air,
// on hub time: the engine (app-gattc, gattc_profile_role.cpp) against a GATT server with stand-ins
// for every service it routes (app-gattc-peer), and the server's notification loop
// (gatt_script_role.cpp) seen in the client controller's capture.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/capture.h"
#include "tests/support/clean_end.h"
#include "tests/support/files.h"
#include "tests/support/stack_harness.h"

namespace {

using stacklink::NodeResult;
using stacklink::StackHarness;

constexpr char kSilent[] = "C0:DE:00:00:00:99";  // no controller answers there
constexpr uint16_t kLeCreateConnection = 0x200D;
constexpr uint8_t kCommandDisallowed = 0x0C;

class GattEngineTwoStackTest : public ::testing::Test {
 protected:
  // Node 0 the peer, node 1 the engine.
  stacklink::RunResult Run(std::vector<std::string> engine, std::vector<std::string> peer,
                           std::function<void(sim::Faults&)> engine_faults = nullptr) {
    peer.insert(peer.begin(), {"--role", "app-gattc-peer"});
    engine.insert(engine.begin(), {"--role", "app-gattc", "--peer", StackHarness::ControllerAddress(0)});
    StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir_.path());
    stacklink::NodeSpec e{engine};
    e.faults = engine_faults;
    return harness.Run({stacklink::NodeSpec{peer}, e});
  }
  testsupport::TempFolder dir_{"app-gatt-two-stack"};
};

#define EXPECT_BOTH_ENDED(run)                                  \
  ASSERT_TRUE((run).all_connected);                             \
  SCOPED_TRACE("peer:\n" + (run).nodes[0].output + "engine:\n" + (run).nodes[1].output); \
  stacklink::ExpectCleanEnd((run).nodes[0]);                    \
  stacklink::ExpectCleanEnd((run).nodes[1])

TEST_F(GattEngineTwoStackTest, AnOpenWalksOneFullAndEightFilteredSearchesAndRoutesEveryServiceFound) {
  const stacklink::RunResult run = Run({"--act", "walk"}, {"--write-status", "133"});
  EXPECT_BOTH_ENDED(run);
  const NodeResult& e = run.nodes[1];
  EXPECT_EQ(e.Get("searches"), "all,1803,1804,1802,00D0,0000,CB00,386F,D124");
  EXPECT_EQ(e.GetInt("search_cmpl"), 9);
  EXPECT_EQ(e.Get("refreshes"), "r");
  // The 16-bit services are found by the full search and again by their filtered one; the Rux
  // settings service reaches its client by its 32-bit word, and its 0x0000 row does nothing.
  EXPECT_EQ(e.Get("explored"), "ancs:1,bsv2:1,ia:2,ll:2,ruxs:1,tx:2,vrbs:1,vrbs_fota:1");
  EXPECT_EQ(e.Get("ignored"), "1800");
  // A write the ANCS peer refuses with 133: the profile event, then the ANCS client's completion.
  EXPECT_EQ(e.Get("profile_events"), "133");
  EXPECT_EQ(e.Get("ancs_writes"), "133");
}

TEST_F(GattEngineTwoStackTest, TheBaseStationKeepsItsCacheUntilItsDisconnectAndAnUnansweredOpenIsCancelled) {
  const stacklink::RunResult run = Run({"--act", "bs", "--silent", kSilent}, {"--links", "2"});
  EXPECT_BOTH_ENDED(run);
  const NodeResult& e = run.nodes[1];
  EXPECT_EQ(e.GetInt("bs_status"), 0);
  EXPECT_EQ(e.GetInt("bs_status_2"), 0);
  EXPECT_EQ(e.Get("refreshes"), "-,r");
  EXPECT_EQ(e.GetInt("bs_silent_status"), -1);
  EXPECT_GE(e.GetInt("bs_silent_ms"), 3000);
  EXPECT_LE(e.GetInt("bs_silent_ms"), 3600);
  EXPECT_EQ(e.GetInt("cancels"), 1);
}

TEST_F(GattEngineTwoStackTest, AnAncsOpenIsTriedFourTimesOnFailuresButNotAgainAfterATimeOut) {
  {
    // The stack fails each open of an address it cannot reach at once.
    const stacklink::RunResult run = Run({"--act", "ancs", "--ancs", kSilent}, {"--links", "0", "--until-ms", "5000"});
    EXPECT_BOTH_ENDED(run);
    EXPECT_EQ(run.nodes[1].GetInt("opens"), 4);
    EXPECT_EQ(run.nodes[1].GetInt("cancels"), 0);
    EXPECT_EQ(run.nodes[1].Get("profile_events"), "102");
  }
  // The controller refuses to connect: the stack fails the open at once, so each of the four
  // attempts fails and none has to be cancelled.
  const stacklink::RunResult run = Run({"--act", "ancs"}, {"--links", "0", "--until-ms", "10000"}, [](sim::Faults& f) {
    f.status_for_opcode[kLeCreateConnection] = kCommandDisallowed;
  });
  EXPECT_BOTH_ENDED(run);
  EXPECT_EQ(run.nodes[1].GetInt("opens"), 4);
  EXPECT_EQ(run.nodes[1].GetInt("cancels"), 0);
  EXPECT_EQ(run.nodes[1].Get("profile_events"), "102");
}

TEST_F(GattEngineTwoStackTest, TheEndOfTheAncsWalkBondsEncryptsWithSavedKeysAndBondsAgainWhenForced) {
  const stacklink::RunResult run = Run({"--act", "secure"}, {"--links", "3"});
  EXPECT_BOTH_ENDED(run);
  const NodeResult& e = run.nodes[1];
  EXPECT_EQ(e.Get("end_actions"), "bond,encrypt,bond");
  EXPECT_EQ(e.Get("auth"), "1,1,1");
  EXPECT_EQ(e.GetInt("force_bond_end"), 0);
  EXPECT_EQ(e.Get("profile_events"), "2,6,5,2,6,5,2,6,5");
}

// ATT Handle Value Notifications of `handle` carrying `value` that reached the host.
int Notifications(const std::string& capture, uint16_t handle, const std::string& value) {
  int n = 0;
  const testsupport::Capture packets(capture);
  for (const testsupport::SnoopPacket& p : packets.packets()) {
    const testsupport::Bytes& b = p.bytes;
    // ACL header (4), L2CAP header (4) on CID 4, ATT opcode 0x1B, handle, value.
    if (!p.received || p.type != testsupport::kH4Acl || b.size() < 11 || b[6] != 0x04 || b[7] != 0x00 ||
        b[8] != 0x1B || (b[9] | b[10] << 8) != handle) {
      continue;
    }
    n += std::string(b.begin() + 11, b.end()) == value ? 1 : 0;
  }
  return n;
}

TEST(GattScriptServerTwoStack, ANotificationLoopOfThreeSendsThreeAndTheThirdConfirmationEndsIt) {
  testsupport::TempFolder dir("app-gatts-loop");
  StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir.path());
  const stacklink::RunResult run = harness.Run({
      stacklink::NodeSpec{{"--role", "app-gatts-loop", "--count", "3"}},
      stacklink::NodeSpec{{"--role", "app-gattc-open", "--peer", StackHarness::ControllerAddress(0)}},
  });
  EXPECT_BOTH_ENDED(run);
  EXPECT_EQ(run.nodes[1].GetInt("opened"), 1);
  EXPECT_EQ(run.nodes[0].GetInt("loop_left"), 0);
  EXPECT_EQ(run.nodes[0].Get("confs"), "0,0,0");
  EXPECT_EQ(Notifications(run.capture_dir + "/controller-1.btsnoop", 0x0100, "testnotifyloop"), 3);
}

}  // namespace
