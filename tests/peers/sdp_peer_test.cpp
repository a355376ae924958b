// Our SDP against an independent host, each on a btvirt controller: Bumble's client reads our full
// database with one ServiceSearchAttribute over the whole attribute range and gets, record by
// record, the attribute IDs and value bytes our SDP_ReadRecord holds; and our search then
// attribute against a Bumble server of 60 serial-port records stops at 46 handles, reads each in
// one ServiceAttribute exchange and finds the channel of Bumble's RFCOMM record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/peers/peer_fixture.h"
#include "tests/support/capture.h"

namespace {

constexpr peertest::Limits kLimits = {.up_ms = 10000, .run_ms = 60000, .end_ms = 30000};

using testsupport::Results;

class SdpWithPeer : public peertest::WithPeer {
 protected:
  SdpWithPeer() : WithPeer("peer-sdp") {}
};

TEST_F(SdpWithPeer, BumbleReadsOurRecordsAsWeHoldThem) {
  peertest::Ran ran;
  ASSERT_NO_FATAL_FAILURE(Run({.node = {"sdp-server", {}},
                               .peer = {"sdp-client", {}},
                               .first = peertest::Side::kNode,
                               .ready = "records",
                               .ends = peertest::Side::kPeer,
                               .limits = kLimits},
                              &ran));
  const Results& a = ran.node;
  const Results& b = ran.peer;
  SCOPED_TRACE(ran.Trace());
  ASSERT_EQ(b.GetInt("records"), 46);
  for (uint32_t h = 0x00010000; h < 0x00010000 + 46; ++h) {
    char key[32];
    std::snprintf(key, sizeof(key), "%08X", h);
    SCOPED_TRACE(key);
    // Ours with its sequence header (35 len or 36 len len), theirs the attributes alone.
    const std::string ours = a.Get(std::string("record_") + key);
    ASSERT_GT(ours.size(), 6u);
    const size_t header = ours.compare(0, 2, "35") == 0 ? 4 : 6;
    EXPECT_EQ(b.Get(std::string("rec_") + key), ours.substr(header));
  }
  testsupport::CheckCapture(ran.capture);
}

TEST_F(SdpWithPeer, OurSearchStopsAt46OfSixtyRecords) {
  peertest::Ran ran;
  ASSERT_NO_FATAL_FAILURE(Run({.node = {"sdp-client", {"--searches", "ss", "--start-ms", "0"}},
                               .peer = {"sdp-server", {"--records", "60", "--channel", "9"}},
                               .ready = "records",
                               .limits = kLimits},
                              &ran));
  const Results& a = ran.node;
  SCOPED_TRACE(ran.Trace());
  EXPECT_EQ(a.GetInt("ss_status"), 0);
  EXPECT_EQ(a.GetInt("ss_records"), 46);
  EXPECT_EQ(a.GetInt("ss_channel"), 9);
  testsupport::CheckCapture(ran.capture);
  const testsupport::TsharkPackets packets(ran.capture, {"btsdp.pdu", "btsdp.tid"});
  EXPECT_EQ(packets.Fields("btsdp.pdu == 0x04", "btsdp.tid").size(), 46u);
  EXPECT_EQ(packets.Fields("btsdp.pdu == 0x05", "btsdp.tid").size(), 46u);
}

}  // namespace
