// A search on the running stack (BtaFixture) for a device that is not there: the controller ends
// the page with its page time-out (0x2000 slots, 5.12 s, as the stack leaves it), and the search
// ends with it as a failed connection.
#include <cstdint>
#include <utility>
#include <vector>

#include "gki/gki.h"
#include "os/clock.h"
#include "stack/sdp/sdp_api.h"
#include "tests/support/bta_fixture.h"

namespace {

const BD_ADDR kAbsent = {0x00, 0x1B, 0xDC, 0x0A, 0x0B, 0x0C};
constexpr uint64_t kPageTimeoutMs = 5120;

// Each end of a search: its result and the clock's time then. Written in the BTU task, read once
// the stack has settled.
std::vector<std::pair<UINT16, uint64_t>>& Ends() {
  static std::vector<std::pair<UINT16, uint64_t>> ends;
  return ends;
}

class SdpAbsentPeerTest : public btatest::BtaFixture {};

TEST_F(SdpAbsentPeerTest, ASearchForAnAbsentDeviceFailsAtThePageTimeOut) {
  Ends().clear();
  tSDP_DISCOVERY_DB* p_db = nullptr;
  uint64_t start = 0;
  InBtu([&] {
    p_db = static_cast<tSDP_DISCOVERY_DB*>(GKI_getbuf(2048));
    ASSERT_NE(p_db, nullptr);
    tBT_UUID uuid = {};
    uuid.len = 2;
    uuid.uu.uuid16 = 0x1132;
    ASSERT_TRUE(SDP_InitDiscoveryDb(p_db, 2048, 1, &uuid, 0, nullptr));
    start = os::GetClock().NowMs();
    ASSERT_TRUE(SDP_ServiceSearchAttributeRequest(
        kAbsent, p_db, [](UINT16 result) { Ends().push_back({result, os::GetClock().NowMs()}); }));
  });
  AdvanceMs(kPageTimeoutMs - 100);
  EXPECT_TRUE(Ends().empty());  // still paging
  AdvanceMs(200);
  ASSERT_EQ(Ends().size(), 1u);
  EXPECT_EQ(Ends()[0].first, SDP_CONN_FAILED);
  EXPECT_GE(Ends()[0].second - start, kPageTimeoutMs);
  EXPECT_LE(Ends()[0].second - start, kPageTimeoutMs + 100);
  // Nothing more comes of it.
  AdvanceMs(20000);
  EXPECT_EQ(Ends().size(), 1u);
  InBtu([&] { GKI_freebuf(p_db); });
}

}  // namespace
