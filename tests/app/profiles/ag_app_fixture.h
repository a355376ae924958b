// The audio gateway application on the running stack: the gateway module above a scripted
// hands-free device, and an application task that logs the codes of the messages it takes.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/btui_app.h"
#include "app/profiles/btapp_ag.h"
#include "host/btui_cfg.h"
#include "stack/btu/btu.h"
#include "tests/bta/ag/ag_fixture.h"

namespace agtest {

class AgAppTest : public AgFixture {
 protected:
  void BeforeStart() override {
    AgFixture::BeforeStart();
    // The application task takes the gateway's messages and logs their codes.
    btu_seams.app_create_tasks = [] {
      bte_create_task(AppTask, BTUI_APP_TASK, "BTUI_APP");
      bte_create_task(AppTask, MMI_TASK, "MMI Task");
    };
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
                                 std::string("AT+CIND?"), std::string("AT+CMER=3,0,0,1"), std::string("AT+CLIP=1"),
                                 std::string("AT+CHLD=?")}) {
      written_ += Cmd(c, 1);
    }
    ASSERT_TRUE(Scb(1).slc_up) << written_;
  }
  // (Caller lines on before the set-up ends: the ring at its end carries them.)
  // The unit goes; the module and the application forget the link; everything is disabled.
  void Disconnect() {
    PortEvent(Scb(1).conn_handle, PORT_CLOSED);
    OnApp([] { btapp_ag_disable(); });
    Settle();
    EventLog::Take();
    Drain();
    written_.clear();
  }
  static UINT32 AppTask(UINT32) {
    for (;;) {
      if (!(GKI_wait(0xFFFF, 0) & TASK_MBOX_0_EVT_MASK)) continue;
      while (auto* p_msg = static_cast<BT_HDR*>(GKI_read_mbox(BTUI_APP_MBOX))) {
        EventLog::Add(Fmt("msg %04x", p_msg->event));
        GKI_freebuf(p_msg);
      }
    }
  }
  std::string written_;
};

}  // namespace agtest
