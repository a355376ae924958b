// The audio gateway application on the running stack with the gateway module above a scripted
// hands-free device: registration by the configuration, gains, codec choice, the ring towards a
// unit that connects while the phone rings, and voice recognition ended as the audio closes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/profiles/btapp_ag.h"
#include "host/btui_cfg.h"
#include "tests/bta/ag/ag_fixture.h"

namespace {

using namespace agtest;

class AgAppTest : public AgFixture {
 protected:
  void BeforeStart() override {
    AgFixture::BeforeStart();
    btui_cfg_set_defaults();
    btapp_ag_cb = {};
  }
  void TearDown() override {
    AgFixture::TearDown();
    btui_cfg_set_defaults();
    btapp_ag_cb = {};
  }
  // The start routine as the application runs it; its return value.
  int Start() {
    int ret = 0;
    OnApp([&] {
      ret = btapp_ag_enable();
      if (ret != 0) btui_platform_ag_init();
    });
    Settle();
    EventLog::Take();
    Drain();
    return ret;
  }
  // The unit connects to instance 0 (handle 1) and goes through the set-up.
  void Connect(UINT16 hf_features = 0x0196, const char* bac = "AT+BAC=1,2") {
    Accept(BTA_AG_HFP_IDX, 1);
    CompleteSdp(SDP_SUCCESS);
    for (const std::string& c : {Fmt("AT+BRSF=%d", hf_features), std::string(bac), std::string("AT+CIND=?"),
                                 std::string("AT+CIND?"), std::string("AT+CMER=3,0,0,1"), std::string("AT+CHLD=?"),
                                 std::string("AT+CLIP=1")}) {
      written_ += Cmd(c, 1);
    }
    ASSERT_TRUE(Scb(1).slc_up) << written_;
  }
  std::string written_;
};

TEST_F(AgAppTest, TheConfigurationDecidesTheServicesAndInstancesRegistered) {
  struct Case {
    const char* name;
    UINT32 services;
    UINT32 instances;
    int want_ret;
    bool want_enabled;
    std::vector<UINT8> want_app_ids;  // of the instances the module holds, by handle
  };
  const Case cases[] = {
      {"both profiles, two instances", BTUI_SERVICES_ALL, 2, 0x60, true, {0, 1}},
      {"headset only", BTUI_SERVICES_ALL & ~BTUI_SERVICE_AG_HFP, 2, 0x20, true, {0, 1}},
      {"one instance: application id 0 only", BTUI_SERVICES_ALL, 1, 0x60, true, {0}},
      {"no instance: the module enabled all the same", BTUI_SERVICES_ALL, 0, 0x60, true, {}},
      {"neither profile: nothing enabled", BTUI_SERVICES_ALL & ~(BTUI_SERVICE_AG_HSP | BTUI_SERVICE_AG_HFP), 2, 0,
       false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    btui_cfg.supported_services = c.services;
    btui_cfg.ag_instances = c.instances;
    EXPECT_EQ(Start(), c.want_ret);
    EXPECT_EQ(btapp_ag_cb.enabled != 0, c.want_enabled);
    std::vector<UINT8> app_ids;
    for (int h = 1; h <= BTA_AG_NUM_SCB; ++h) {
      if (!Scb(h).in_use) continue;
      app_ids.push_back(Scb(h).app_id);
      EXPECT_EQ(btapp_ag_cb.inst[Scb(h).app_id].handle, h);
      EXPECT_EQ(Scb(h).reg_services, c.want_ret);
    }
    EXPECT_EQ(app_ids, c.want_app_ids);
    if (c.want_enabled) {
      OnApp([] { btapp_ag_disable(); });
      Settle();
      EXPECT_EQ(btapp_ag_cb.enabled, 0);
    }
  }
}

}  // namespace
