// The file transfer server application's messages to the application task: connection open and
// close, and put and get complete with the status at byte 8 and the rate in bytes per ms at byte
// 12, measured from the access grant to the completion across a wrap of the tick count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/btui_app.h"
#include "app/profiles/btapp_fts.h"
#include "stack/btu/btu.h"
#include "stack/btu/btu_seams.h"
#include "stack/hci/bte_startup.h"
#include "tests/support/bta_fixture.h"

namespace {

using btatest::EventLog;

UINT32 g_tick = 0;
UINT32 FakeTick() { return g_tick; }

// The application task: each message as "event/status/rate".
UINT32 MmiTask(UINT32) {
  for (;;) {
    GKI_wait(0xFFFF, 0);
    while (auto* p = static_cast<UINT8*>(GKI_read_mbox(BTUI_APP_MBOX))) {
      UINT32 rate = 0;
      std::memcpy(&rate, p + BTUI_MMI_FTS_RATE_OFFSET, sizeof rate);
      char text[48];
      std::snprintf(text, sizeof text, "%04x/%u/%u", reinterpret_cast<BT_HDR*>(p)->event,
                    p[BTUI_MMI_FTS_STATUS_OFFSET], rate);
      GKI_freebuf(p);
      EventLog::Add(text);
    }
  }
}

UINT32 Idle(UINT32) {
  for (;;) GKI_wait(0xFFFF, 0);
}

class FtsAppTest : public btatest::BtaFixture {
 protected:
  void BeforeStart() override {
    btu_seams.app_create_tasks = [] {
      bte_create_task(MmiTask, BTUI_APP_TASK, "BTUI_APP");
      bte_create_task(Idle, MMI_TASK, "MMI Task");
    };
    btapp_fts_tick = FakeTick;
  }
  void TearDown() override {
    BtaFixture::TearDown();
    btapp_fts_tick = GKI_get_os_tick_count;
  }
  // An event to the application's callback, in the BTU task as the server sends it.
  void Event(tBTA_FTS_EVT event, tBTA_FTS data) {
    InBtu([&] { btapp_fts_cback(event, &data); });
  }
  void Transfer(tBTA_FT_OPER oper, UINT32 start, UINT32 end, UINT32 bytes, UINT8 status) {
    char name[] = "C:\\x\\test_files\\fts\\f.bin";
    tBTA_FTS data = {};
    data.access.p_name = name;
    data.access.oper = oper;
    g_tick = start;
    Event(BTA_FTS_ACCESS_EVT, data);
    for (UINT32 left = bytes; left > 0;) {
      data = {};
      data.prog.file_size = bytes;
      data.prog.bytes = static_cast<UINT16>(std::min<UINT32>(left, 60000));
      left -= data.prog.bytes;
      Event(BTA_FTS_PROGRESS_EVT, data);
    }
    g_tick = end;
    data = {};
    data.obj.p_name = name;
    data.obj.status = status;
    Event(oper == BTA_FT_OPER_PUT ? BTA_FTS_PUT_CMPL_EVT : BTA_FTS_GET_CMPL_EVT, data);
  }
};

TEST_F(FtsAppTest, CompletionsCarryStatusAndRateAcrossATickWrap) {
  struct Row {
    const char* name;
    tBTA_FT_OPER oper;
    UINT32 start, end, bytes;
    UINT8 status;
    const char* mmi;
  } rows[] = {
      {"put", BTA_FT_OPER_PUT, 1000, 1500, 50000, 0, "205b/0/100"},
      {"get across the wrap", BTA_FT_OPER_GET, 0xFFFFFF00u, 0x64, 356000, 0, "205c/0/1000"},  // 356 ms
      {"no time passed", BTA_FT_OPER_GET, 7, 7, 1000, 0, "205c/0/0"},
      {"failed put", BTA_FT_OPER_PUT, 0, 100, 2000, 1, "205b/1/0"},
  };
  EventLog::Take();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Transfer(r.oper, r.start, r.end, r.bytes, r.status);
    Settle();
    EXPECT_EQ(EventLog::Take(), std::vector<std::string>{r.mmi});
  }
}

TEST_F(FtsAppTest, ConnectionsAreReported) {
  EventLog::Take();
  tBTA_FTS data = {};
  Event(BTA_FTS_OPEN_EVT, data);
  Event(BTA_FTS_CLOSE_EVT, data);
  InBtu([] { btapp_fts_cback(BTA_FTS_CLOSE_EVT, nullptr); });  // a close without a peer
  Settle();
  EXPECT_EQ(EventLog::Take(), (std::vector<std::string>{"2059/0/0", "205a/0/0", "205a/0/0"}));
}

}  // namespace
