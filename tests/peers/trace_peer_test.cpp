// Our HCI decoders on traffic with an independent host: our LE central pairs with a Bumble peer
// (le_sec_role.py) by Secure Connections numeric comparison, and the peer as central pairs with
// our peripheral, each on a btvirt controller. Every command and event of our node's capture is
// decoded again (trace_oracle.h) and every mapped field must say what tshark and btmon read; no
// line may be one the decoders write for what they cannot place.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stack/trace/trace_defs.h"
#include "tests/peers/peer_fixture.h"
#include "tests/support/trace_oracle.h"

namespace {

constexpr peertest::Limits kLimits = {.up_ms = 30000, .run_ms = 120000, .end_ms = 30000, .stop_ms = 5000};

struct PeerCase {
  std::string name;
  bool our_central;
  std::vector<std::string> node_args;
  std::vector<std::string> peer_args;
};
void PrintTo(const PeerCase& c, std::ostream* os) { *os << c.name; }

class TraceWithPeer : public peertest::WithPeer, public ::testing::WithParamInterface<PeerCase> {
 protected:
  TraceWithPeer() : WithPeer("peer-trace") {}
  static void SetUpTestSuite() { TraceDefsReload(CORVANE_TRACE_DEFS_SOURCE); }
  static void TearDownTestSuite() { TraceDefsReload(testsupport::TempPath("corvane-no-such-folder")); }
};

TEST_P(TraceWithPeer, DecodedFieldsSayWhatTsharkAndBtmonRead) {
  const PeerCase& c = GetParam();
  std::vector<std::string> node_options = c.node_args;
  node_options.insert(node_options.end(), {"--reconnect", "0"});
  std::vector<std::string> peer_options = c.peer_args;
  peer_options.insert(peer_options.end(), {"--le", "1"});
  if (c.our_central) {
    // The peer's host takes our keys in at its own pace: it ends the link once it has them.
    node_options.insert(node_options.end(), {"--until-link-gone", "1"});
    peer_options.insert(peer_options.end(), {"--end-link", "1"});
  } else {
    peer_options.insert(peer_options.end(), {"--own-addr", "public"});
  }
  peertest::Ran ran;
  ASSERT_NO_FATAL_FAILURE(
      Run({.node = {c.our_central ? "le-sec-central" : "le-sec-peripheral", node_options},
           .peer = {c.our_central ? "le-sec-advertiser" : "le-sec-initiator", peer_options},
           .first = c.our_central ? peertest::Side::kPeer : peertest::Side::kNode,
           .ready = c.our_central ? "address" : "advertising",
           .limits = kLimits},
          &ran));
  SCOPED_TRACE(ran.Trace());
  ASSERT_EQ(ran.node.GetInt("pair_reason"), 0);

  const std::vector<testsupport::ReplayedPacket> replayed =
      testsupport::ReplayCapture(testsupport::ReadBtsnoop(ran.capture));
  ASSERT_FALSE(replayed.empty());
  for (const testsupport::ReplayedPacket& p : replayed)
    for (const std::string& line : p.lines)
      for (const char* bad : {"DECODE ERROR", "Unknown HCI", "parameter length wrong", "<missing>", "?? Unknown"})
        EXPECT_EQ(line.find(bad), std::string::npos) << "frame " << p.frame << ": " << line;

  std::string error;
  const auto fields = testsupport::ReadOracleFields(CORVANE_ORACLE_FIELDS, &error);
  ASSERT_TRUE(error.empty()) << error;
  const testsupport::OracleReport report = testsupport::CompareWithOracles(
      ran.capture, replayed, fields, testsupport::ReadKnownDifferences(CORVANE_ORACLE_KNOWN));
  for (const std::string& m : report.mismatches) ADD_FAILURE() << m;
  int compared = 0;
  for (size_t r = 0; r < fields.size(); ++r) compared += report.tshark_matches[r] + report.btmon_matches[r];
  EXPECT_GT(compared, 100);
}

INSTANTIATE_TEST_SUITE_P(Pairings, TraceWithPeer,
                         ::testing::Values(PeerCase{"OurCentralNumericComparison", true, {"--io", "1", "--auth", "13"},
                                                    {"--sc", "1", "--mitm", "1", "--io", "display-yes-no"}},
                                           PeerCase{"PeerCentralJustWorks", false, {"--auth", "9"},
                                                    {"--sc", "1", "--io", "none"}}),
                         [](const ::testing::TestParamInfo<PeerCase>& i) { return i.param.name; });

}  // namespace
