// The device-manager application: its records and hooks, the security callback's handling of every
// event, the call-outs, and the start's waits on virtual time.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/dm/btapp_dm.h"
#include "tests/support/bytes.h"

namespace {

std::vector<UINT8> g_seen;

void KeepEventRec(const tBTAPP_DM_EVENT_REC* p) {
  const auto* b = reinterpret_cast<const UINT8*>(p);
  g_seen.insert(g_seen.end(), b, b + sizeof(*p));
}
void KeepValueRec(const tBTAPP_DM_VALUE_REC* p) {
  const auto* b = reinterpret_cast<const UINT8*>(p);
  g_seen.insert(g_seen.end(), b, b + sizeof(*p));
}

class DmRecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    btapp_dm_hooks = {};
    g_seen.clear();
  }
  void TearDown() override { btapp_dm_hooks = {}; }
};

TEST_F(DmRecordTest, RecordsReachTheirHooksByteForByte) {
  struct Case {
    const char* name;
    bool hfp;  // the hands-free hook registered
    UINT8 event;
    std::vector<UINT8> bytes;  // every record the hooks saw, in order
  };
  const Case cases[] = {
      {"auth complete, success", true, BTA_DM_AUTH_CMPL_EVT, {7, 0, 3, 1, 2, 3, 4, 5, 6, 1}},
      {"link down: result 0, then the reason for hands-free", true, BTA_DM_LINK_DOWN_EVT,
       {7, 0, 6, 1, 2, 3, 4, 5, 6, 0, /**/ 7, 0, 6, 1, 2, 3, 4, 5, 6, 0x13}},
      {"link down without the hands-free hook", false, BTA_DM_LINK_DOWN_EVT, {7, 0, 6, 1, 2, 3, 4, 5, 6, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_seen.clear();
    btapp_dm_event_register_cb(KeepEventRec);
    btapp_dm_hfp_event_register_cb(c.hfp ? KeepEventRec : nullptr);
    tBTA_DM_SEC sec;
    std::memset(&sec, 0, sizeof(sec));
    const BD_ADDR addr = {1, 2, 3, 4, 5, 6};
    if (c.event == BTA_DM_AUTH_CMPL_EVT) {
      bdaddr_copy(sec.auth_cmpl.bd_addr, addr);
      sec.auth_cmpl.success = 1;
    } else {
      bdaddr_copy(sec.link_down.bd_addr, addr);
      sec.link_down.status = 0x13;
    }
    btapp_dm_noitfy_proc_event(c.event, &sec);
    EXPECT_EQ(g_seen, c.bytes);
  }

  g_seen.clear();
  btapp_dm_register_value_event_cb(KeepValueRec);
  btapp_dm_notify_value_event(0x000F4240, BTA_DM_BLE_NC_REQ_EVT);
  EXPECT_EQ(g_seen, (std::vector<UINT8>{4, 0, 0x40, 0x42, 0x0F, 0x00, 22}));
}

}  // namespace
