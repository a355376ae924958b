// The file transfer client application on the running stack: its messages to the application task
// (the status at byte 8, the rate in bytes per ms at byte 12, a listing's final flag and reader
// result at bytes 9 and 10), the listing reader's 20 storage blocks, and names from the peer that
// may not become local paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/btui_app.h"
#include "app/profiles/btapp_ftc.h"
#include "host/btui_cfg.h"
#include "stack/btu/btu.h"
#include "stack/btu/btu_seams.h"
#include "stack/hci/bte_startup.h"
#include "tests/support/bta_fixture.h"
#include "tests/support/poisoned.h"
#include "tests/support/trace_lines.h"

namespace {

using btatest::EventLog;

UINT32 g_tick = 0;
UINT32 FakeTick() { return g_tick; }

// The application task: each message as "event/status/byte 9/byte 10/rate".
UINT32 MmiTask(UINT32) {
  for (;;) {
    GKI_wait(0xFFFF, 0);
    while (auto* p = static_cast<UINT8*>(GKI_read_mbox(BTUI_APP_MBOX))) {
      UINT32 rate = 0;
      std::memcpy(&rate, p + BTUI_MMI_FTC_RATE_OFFSET, sizeof rate);
      char text[64];
      std::snprintf(text, sizeof text, "%04x/%u/%u/%u/%u", reinterpret_cast<BT_HDR*>(p)->event,
                    p[BTUI_MMI_FTC_STATUS_OFFSET], p[BTUI_MMI_FTC_FINAL_OFFSET], p[BTUI_MMI_FTC_RESULT_OFFSET], rate);
      GKI_freebuf(p);
      EventLog::Add(text);
    }
  }
}

UINT32 Idle(UINT32) {
  for (;;) GKI_wait(0xFFFF, 0);
}

class FtcAppTest : public btatest::BtaFixture {
 protected:
  void BeforeStart() override {
    btu_seams.app_create_tasks = [] {
      bte_create_task(MmiTask, BTUI_APP_TASK, "BTUI_APP");
      bte_create_task(Idle, MMI_TASK, "MMI Task");
    };
    btapp_ftc_tick = FakeTick;
  }
  void TearDown() override {
    InBtu([] {
      tBTA_FTC data = {};
      btui_ftc_cback(BTA_FTC_CLOSE_EVT, &data);  // gives back what an open took
    });
    Settle();
    BtaFixture::TearDown();
    btapp_ftc_tick = GKI_get_os_tick_count;
  }
  void Event(tBTA_FTC_EVT event, tBTA_FTC data) {
    InBtu([&] { btui_ftc_cback(event, &data); });
  }
  void Open(UINT8 service) {
    tBTA_FTC data = {};
    data.open.service = service;
    Event(BTA_FTC_OPEN_EVT, data);
  }
};

// A transfer: its progress from `start` and its completion at `end` (ticks in ms).
TEST_F(FtcAppTest, CompletionsCarryStatusAndRate) {
  struct Row {
    const char* name;
    tBTA_FTC_EVT event;
    UINT32 start, end, bytes;
    UINT8 status;
    const char* mmi;
    const char* text;  // the completion text
  } rows[] = {
      {"put", BTA_FTC_PUTFILE_EVT, 1000, 1500, 50000, 0, "2054/0/0/0/100", "Transfer Complete: status 0, (50k total)"},
      {"get across the wrap", BTA_FTC_GETFILE_EVT, 0xFFFFFF00u, 0x64, 356000, 0, "2058/0/0/0/1000",
       "Transfer Complete: status 0, (356k total)"},
      {"1500 bytes", BTA_FTC_GETFILE_EVT, 7, 7, 1500, 0, "2058/0/0/0/0", "Transfer Complete: status 0, (1k total)"},
      {"aborted get", BTA_FTC_GETFILE_EVT, 0, 100, 2000, BTA_FTC_ABORTED, "2058/6/0/0/0", "Transfer Aborted"},
      {"put not found", BTA_FTC_PUTFILE_EVT, 0, 100, 0, BTA_FTC_NOT_FOUND, "2054/3/0/0/0",
       "Transfer Failed, File Not Found"},
  };
  EventLog::Take();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    TraceLines traces;
    g_tick = r.start;
    for (UINT32 left = r.bytes; left > 0;) {
      tBTA_FTC data = {};
      data.prog.file_size = r.bytes;
      data.prog.bytes = static_cast<UINT16>(std::min<UINT32>(left, 60000));
      left -= data.prog.bytes;
      Event(BTA_FTC_PROGRESS_EVT, data);
    }
    g_tick = r.end;
    tBTA_FTC data = {};
    data.status = r.status;
    Event(r.event, data);
    Settle();
    EXPECT_EQ(EventLog::Take(), std::vector<std::string>{r.mmi});
    bool found = false;
    for (const std::string& t : traces.TakeTexts()) found |= t.find(r.text) != std::string::npos;
    EXPECT_TRUE(found) << r.text;
  }
}

std::string Listing(int files, size_t name_len) {
  std::string x = "<?xml version=\"1.0\"?>\n<folder-listing version=\"1.0\">\n";
  for (int i = 0; i < files; ++i) {
    char head[16];
    std::snprintf(head, sizeof head, "%04d", i);
    x += "<file name=\"" + std::string(head) + std::string(name_len - 4, 'n') + "\" size=\"1\"/>\n";
  }
  return x + "</folder-listing>\n";
}

// A listing whose names need more than 20 storage blocks: the entries of the first 20 stay, in
// order, the rest is dropped with the "Out of Resources" trace and the final part reports an error
// (result 0); a listing that fits reports 1. The storage is given back at the close.
TEST_F(FtcAppTest, AListingBeyondTwentyBlocksKeepsTheirEntries) {
  struct Row {
    const char* name;
    int files;
    UINT8 result;
  } rows[] = {{"fits", 20, 1}, {"needs 30 blocks", 60, 0}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EventLog::Take();
    Open(BTA_FTC_SERVICE_ID_OPP);  // no listing of its own after transfers
    TraceLines traces;
    std::string text = Listing(r.files, 120);  // two names a 256-byte block
    // In parts of 500 bytes, as packets bring them.
    for (size_t at = 0; at < text.size(); at += 500) {
      std::string part = text.substr(at, 500);
      tBTA_FTC data = {};
      data.list.data = reinterpret_cast<UINT8*>(part.data());
      data.list.len = static_cast<UINT16>(part.size());
      data.list.final = at + 500 >= text.size();
      Event(BTA_FTC_LIST_EVT, data);
    }
    Settle();
    const std::vector<std::string> mmi = EventLog::Take();
    ASSERT_GE(mmi.size(), 2u);
    EXPECT_EQ(mmi.back(), "2050/0/1/" + std::to_string(r.result) + "/0");
    int kept = 0;
    bool in_order = true;
    InBtu([&] {
      kept = btapp_ftc_cb.entry_count;
      for (int i = 0; i < kept; ++i) {
        char head[16];
        std::snprintf(head, sizeof head, "%04d", i);
        const auto* p_name = reinterpret_cast<const char*>(btapp_ftc_cb.entries.folder[i].p_name);
        in_order &= p_name != nullptr && std::strncmp(p_name, head, 4) == 0;
      }
    });
    EXPECT_TRUE(in_order);
    bool out_of_resources = false;
    for (const std::string& t : traces.TakeTexts()) out_of_resources |= t.find("Out of Resources") != std::string::npos;
    if (r.files == 20) {
      EXPECT_EQ(kept, 20);
      EXPECT_FALSE(out_of_resources);
    } else {
      // Two names fit a block and each 500-byte part starts a fresh one: 20 blocks hold 34 names.
      EXPECT_EQ(kept, 34);
      EXPECT_TRUE(out_of_resources);
    }
    tBTA_FTC data = {};
    Event(BTA_FTC_CLOSE_EVT, data);
  }
}

// A listing longer than the entry array (682) in one part that is not the last: the array fills
// while the reader is stopped inside the part. The final part comes in the same buffer, shorter
// (the bytes past its length may not be read), as a module's reused packet buffer brings it: it
// is not read, and it reports the 682 entries read (result 1). The next listing is read.
TEST_F(FtcAppTest, PartsAfterAFullEntryArrayAreNotRead) {
  Open(BTA_FTC_SERVICE_ID_OPP);
  Settle();
  EventLog::Take();
  std::string text = Listing(1000, 4);
  text.resize(text.rfind("</folder-listing>"));
  std::vector<UINT8> packet(text.begin(), text.end());
  tBTA_FTC data = {};
  data.list.data = packet.data();
  data.list.len = static_cast<UINT16>(packet.size());
  Event(BTA_FTC_LIST_EVT, data);
  const std::string end = "</folder-listing>\n";
  std::memcpy(packet.data(), end.data(), end.size());
  {
    testsupport::Poisoned past_end(packet.data() + end.size(), packet.size() - end.size());
    data.list.len = static_cast<UINT16>(end.size());
    data.list.final = TRUE;
    Event(BTA_FTC_LIST_EVT, data);
  }
  Settle();
  EXPECT_EQ(EventLog::Take(), (std::vector<std::string>{"2050/0/0/0/0", "2050/0/1/1/0"}));
  int kept = 0;
  InBtu([&] { kept = btapp_ftc_cb.entry_count; });
  EXPECT_EQ(kept, 682);
  // The next listing is read again.
  std::string next = Listing(3, 4);
  data.list.data = reinterpret_cast<UINT8*>(next.data());
  data.list.len = static_cast<UINT16>(next.size());
  Event(BTA_FTC_LIST_EVT, data);
  Settle();
  EXPECT_EQ(EventLog::Take(), std::vector<std::string>{"2050/0/1/1/0"});
  InBtu([&] { kept = btapp_ftc_cb.entry_count; });
  EXPECT_EQ(kept, 3);
}

// A name from the peer that would lead out of the local folder is never joined to it: the get
// fails at once with status 1.
TEST_F(FtcAppTest, APeerNameThatIsNoLocalFileNameFailsTheGet) {
  EventLog::Take();
  for (const char* name : {"..", "../x.txt", "a\\b", "CON", "~cv~x", ""}) {
    SCOPED_TRACE(name);
    btapp_ftc_get_file(name);
    Settle();
    EXPECT_EQ(EventLog::Take(), std::vector<std::string>{"2058/1/0/0/0"});
  }
}

}  // namespace
