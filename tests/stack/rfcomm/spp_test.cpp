// The SPP library's client on the running stack (BtaFixture): more inquiry results than its list
// holds.
#include <mutex>
#include <string>
#include <vector>

#include "os/sync.h"
#include "stack/btm/btm_inq.h"
#include "stack/rfcomm/spp_api.h"
#include "stack/rfcomm/spp_int.h"
#include "tests/support/bta_fixture.h"
#include "tests/support/capture.h"

namespace {

constexpr UINT16 kCreateConnection = 0x0405;
constexpr int kFound = 70;

os::Mutex g_mu;
std::vector<UINT16> g_failures;  // statuses the client heard, guarded by g_mu

void OnStatus(const char*, UINT16 status, UINT8 state, const BD_ADDR, UINT16) {
  std::lock_guard<os::Mutex> g(g_mu);
  if (state == SPP_STATE_FAILED) g_failures.push_back(status);
}

// Device n as inquiry found it; no such device answers a page.
void DeviceAddr(int n, BD_ADDR addr) {
  const BD_ADDR a = {0x00, 0x5A, 0x00, 0x00, static_cast<UINT8>(n >> 8), static_cast<UINT8>(n)};
  bdaddr_copy(addr, a);
}

class SppInquiryTest : public btatest::BtaFixture {
 protected:
  // The controller's time moves with the stack's, in steps of 100 ms.
  void Advance(uint32_t ms) {
    for (uint32_t t = 0; t < ms; t += 100) {
      hub_->air().RunFor(100);
      AdvanceMs(100);
    }
  }
};

// 70 devices answer the inquiry of a client that searches any device: the list keeps the 68 its
// buffer holds, each of them is searched once in order (none answers), the 69th and 70th are never
// paged, and the client hears "no service" once.
TEST_F(SppInquiryTest, MoreResultsThanTheListHoldsAreLeftOutAndTheRestSearchedInOrder) {
  ASSERT_EQ(SPP_MAX_INQ_RESULTS, 68);
  {
    std::lock_guard<os::Mutex> g(g_mu);
    g_failures.clear();
  }
  UINT16 rc = 0;
  InBtu([&] {
    rc = SPP_Connect("c1", nullptr, "Serial A", 0, {SPP_SEC_NONE, 0}, OnStatus);
    // What the device manager hands GAP for each device that answers.
    tBTM_INQ_RESULTS_CB* p_results = btm_inq_results_cb();
    ASSERT_NE(p_results, nullptr);
    for (int n = 0; n < kFound; ++n) {
      tBTM_INQ_RESULTS r{};
      DeviceAddr(n, r.remote_bd_addr);
      p_results(&r, nullptr);
    }
  });
  ASSERT_EQ(rc, SPP_PENDING);
  std::vector<UINT16> failures;
  for (int step = 0; step < 100 && failures.empty(); ++step) {
    Advance(10000);
    std::lock_guard<os::Mutex> g(g_mu);
    failures = g_failures;
  }
  EXPECT_EQ(failures, std::vector<UINT16>{SPP_ERR_NO_SERVICE});

  const testsupport::Capture c(CapturePath());
  ASSERT_EQ(c.error(), "");
  std::vector<int> paged;
  for (const testsupport::Bytes& p : c.SentCommands(kCreateConnection)) {
    ASSERT_GE(p.size(), 6u);
    paged.push_back(p[1] << 8 | p[0]);  // the address's two low bytes
  }
  std::vector<int> expected;
  for (int n = 0; n < SPP_MAX_INQ_RESULTS; ++n) expected.push_back(n);
  EXPECT_EQ(paged, expected);
}

}  // namespace
