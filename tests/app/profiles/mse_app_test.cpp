// The message access server application on the module: the preconfigured instances started from
// the configuration once the module reports enabled, their root folders made below the program
// folder, outboxes emptied at start, and the records of sessions and notification clients that
// follow the module's events, each told to the application task.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "app/btui_app.h"
#include "app/profiles/btapp_fs.h"
#include "app/profiles/btapp_media_seam.h"
#include "app/profiles/btapp_mse.h"
#include "app/ui/btui_map_ui.h"
#include "app/profiles/profiles_install.h"
#include "bta/obex/bta_mse_int.h"
#include "host/btui_cfg.h"
#include "os/sync.h"
#include "stack/btu/btu.h"
#include "stack/btu/btu_seams.h"
#include "stack/hci/bte_startup.h"
#include "tests/support/bta_fixture.h"

namespace {

namespace fs = std::filesystem;
using btatest::EventLog;

// The application task: each MSE message as "event/byte8/byte9/byte10", then the MSE handler.
UINT32 MmiTask(UINT32) {
  for (;;) {
    GKI_wait(0xFFFF, 0);
    while (auto* p = static_cast<UINT8*>(GKI_read_mbox(BTUI_APP_MBOX))) {
      auto* p_hdr = reinterpret_cast<BT_HDR*>(p);
      if (p_hdr->event >= BTUI_MMI_MSE_ENABLE && p_hdr->event <= BTUI_MMI_MSE_DISABLE) {
        const UINT8* d = p + BTUI_MMI_MSE_DATA_OFFSET;
        char text[48];
        std::snprintf(text, sizeof text, "%04x/%u/%u/%u", p_hdr->event, d[0], d[1], d[2]);
        EventLog::Add(text);
        btui_bta_mse_evt_hdlr(p_hdr);
      }
      GKI_freebuf(p);
    }
  }
}

// The script reports as the sample UI's mapper gets them: "code/first byte of the event's data".
os::Mutex g_reports_lock;
std::vector<std::string> g_reports;
void RecordReport(UINT16 code, const void* p_data) {
  char text[16];
  std::snprintf(text, sizeof text, "%04x/%u", code, static_cast<const UINT8*>(p_data)[0]);
  std::lock_guard<os::Mutex> lock(g_reports_lock);
  g_reports.push_back(text);
}
std::vector<std::string> TakeReports() {
  std::lock_guard<os::Mutex> lock(g_reports_lock);
  return std::move(g_reports);
}

UINT32 Idle(UINT32) {
  for (;;) GKI_wait(0xFFFF, 0);
}

class MseAppTest : public btatest::BtaFixture {
 protected:
  void BeforeStart() override {
    btu_seams.app_create_tasks = [] {
      bte_create_task(MmiTask, BTUI_APP_TASK, "BTUI_APP");
      bte_create_task(Idle, MMI_TASK, "MMI Task");
    };
  }
  // The module's records outlive the stack: each case leaves it disabled.
  void TearDown() override {
    InBtu([] { btapp_mse_disable(); });
    AdvanceMs(200);
    BtaFixture::TearDown();
    btapp_swrap_reports = {};
    TakeReports();
  }
  // The configuration from `content` (none: the defaults), the program folder the test's own.
  void Configure(const std::string& content) {
    btui_cfg_set_defaults();
    if (!content.empty()) btui_cfg_read_content(content.data(), content.size(), &btui_cfg);
    std::snprintf(btui_cfg.root_path, sizeof btui_cfg.root_path, "%s", dir_.string().c_str());
    btapp_fs_co_install();
  }
  std::string Inst(int n) const { return (dir_ / "test_files" / "mse" / ("mas_" + std::to_string(n))).string(); }
  // As at stack enable: the server UI's init enables the application.
  void Init() {
    InBtu([] { btui_mse_ui_init(); });
    AdvanceMs(200);
  }
  void Event(tBTA_MSE_EVT event, tBTA_MSE data) {
    InBtu([&] { btapp_mse_cback(event, &data); });
    Settle();
  }
};

// The count from the configuration: none without a file (the module is enabled all the same), the
// count asked, four at most; each instance with its id, types, information text and root folder.
TEST_F(MseAppTest, PreconfiguredInstancesFromTheConfiguration) {
  struct Row {
    const char* name;
    std::string content;
    int started;
    UINT8 sec_mask;
  } rows[] = {
      {"no file", "", 0, 0},
      {"two", "MSE_SUPPORTED = 1\nMSE_AUTHORIZATION = 0\nMSE_NUM_OF_PRECONFIG_SERVERS = 2\n"
              "MSE_INST_1_NAME = <Inbox of the phone>\n", 2, 0x36},
      // A flag the file leaves out reads as on: authorization is added.
      {"seven", "MSE_SUPPORTED = 1\nMSE_NUM_OF_PRECONFIG_SERVERS = 7\n", 4, 0x37},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Configure(r.content);
    fs::remove_all(dir_ / "test_files");
    EventLog::Take();
    Init();
    std::vector<std::string> want = {"20c3/0/0/0"};
    for (int i = 0; i < r.started; ++i) want.push_back("20c4/0/" + std::to_string(i) + "/0");
    EXPECT_EQ(EventLog::Take(), want);
    EXPECT_EQ(bta_mse_cb.enable, TRUE);
    EXPECT_EQ(btapp_mse_num_started(), r.started);
    for (int n = 1; n <= 4; ++n) EXPECT_EQ(fs::is_directory(Inst(n)), n <= r.started) << n;
    int running = 0;
    for (const tBTA_MSE_MA_CB& m : bta_mse_cb.scb) {
      if (!m.in_use) continue;
      ++running;
      EXPECT_EQ(std::string(m.p_rootpath),
                dir_.string() + "\\test_files\\mse\\mas_" + std::to_string(m.mas_inst_id + 1));
      static const UINT8 kTypes[] = {0x0A, 0x01, 0x04, 0x01};
      EXPECT_EQ(m.sup_msg_type, kTypes[m.mas_inst_id]);
      EXPECT_EQ(m.sec_mask, r.sec_mask);
      if (m.mas_inst_id == 0 && r.started == 2) {
        EXPECT_STREQ(m.inst_info, "Inbox of the phone");
      }
    }
    EXPECT_EQ(running, r.started);
    InBtu([] { btapp_mse_disable(); });
    AdvanceMs(200);
    EXPECT_EQ(bta_mse_cb.enable, FALSE);
  }
}

// An enable the module refuses (it is enabled already) starts nothing.
TEST_F(MseAppTest, ARefusedEnableStartsNothing) {
  Configure("MSE_SUPPORTED = 1\nMSE_NUM_OF_PRECONFIG_SERVERS = 1\n");
  Init();
  EXPECT_EQ(EventLog::Take(), (std::vector<std::string>{"20c3/0/0/0", "20c4/0/0/0"}));
  Init();
  EXPECT_EQ(EventLog::Take(), (std::vector<std::string>{"20c3/1/0/0"}));
  EXPECT_EQ(btapp_mse_num_started(), 0);
}

// At start every message left in an outbox is removed, files named "readme..." stay.
TEST_F(MseAppTest, OutboxesEmptiedAtStart) {
  Configure("MSE_SUPPORTED = 1\nMSE_NUM_OF_PRECONFIG_SERVERS = 1\n");
  const fs::path outbox = fs::path(Inst(3)) / "telecom" / "msg" / "outbox";
  const fs::path inbox = fs::path(Inst(3)) / "telecom" / "msg" / "inbox";
  fs::create_directories(outbox);
  fs::create_directories(inbox);
  for (const char* f : {"4f.msg", "4f.bmsg", "readme.txt", "readme_outbox"}) std::ofstream(outbox / f) << "x";
  std::ofstream(inbox / "2a.msg") << "x";
  Init();
  EXPECT_FALSE(fs::exists(outbox / "4f.msg"));
  EXPECT_FALSE(fs::exists(outbox / "4f.bmsg"));
  EXPECT_TRUE(fs::exists(outbox / "readme.txt"));
  EXPECT_TRUE(fs::exists(outbox / "readme_outbox"));
  EXPECT_TRUE(fs::exists(inbox / "2a.msg"));
}

// Sessions and notification clients follow the module's events: a session of a started instance
// is kept until its close; one of an unknown instance is not; registrations count per client.
TEST_F(MseAppTest, SessionsAndNotificationClientsFollowTheEvents) {
  Configure("MSE_SUPPORTED = 1\nMSE_NUM_OF_PRECONFIG_SERVERS = 1\n");
  Init();
  ASSERT_EQ(EventLog::Take(), (std::vector<std::string>{"20c3/0/0/0", "20c4/0/0/0"}));
  const BD_ADDR peer = {0x00, 0x1B, 0xDC, 0x01, 0x02, 0x03};
  tBTA_MSE d = {};
  d.ma_open.mas_inst_id = 0;
  d.ma_open.sess_handle = 0x0105;
  bdaddr_copy(d.ma_open.bd_addr, peer);
  Event(BTA_MSE_MA_OPEN_EVT, d);
  d.ma_open.mas_inst_id = 3;  // not started
  d.ma_open.sess_handle = 0x0106;
  Event(BTA_MSE_MA_OPEN_EVT, d);
  EXPECT_EQ(btapp_mse_num_sessions(), 1);
  // The session starts in its instance's root; its folder follows the module's changes, and one
  // that does not fit is refused and leaves the folder as it was.
  char root[300], folder[300];
  ASSERT_TRUE(btapp_mse_get_root_path(0x0105, root, sizeof root));
  ASSERT_TRUE(btapp_mse_get_working_folder(0x0105, folder, sizeof folder));
  EXPECT_STREQ(folder, root);
  EXPECT_FALSE(btapp_mse_get_root_path(0x0106, root, sizeof root));
  const std::string inbox = std::string(root) + "\\telecom\\msg\\inbox";
  EXPECT_TRUE(btapp_update_working_folder(0x0105, inbox.c_str()));
  EXPECT_FALSE(btapp_update_working_folder(0x0105, std::string(261, 'x').c_str()));
  ASSERT_TRUE(btapp_mse_get_working_folder(0x0105, folder, sizeof folder));
  EXPECT_EQ(std::string(folder), inbox);
  d = {};
  bdaddr_copy(d.mn_open.bd_addr, peer);
  d.mn_open.first_mas_inst_id = 0;
  Event(BTA_MSE_MN_OPEN_EVT, d);
  EXPECT_EQ(btapp_mse_num_mn_sess(), 1);
  d = {};
  d.notif_reg.status = BTA_MSE_OK;
  d.notif_reg.mas_inst_id = 2;
  d.notif_reg.notif_status = 1;
  bdaddr_copy(d.notif_reg.bd_addr, peer);
  Event(BTA_MSE_NOTIF_REG_EVT, d);
  EXPECT_EQ(btapp_mse_num_mn_sess(), 2);
  d.notif_reg.mas_inst_id = 0;
  d.notif_reg.notif_status = 0;
  Event(BTA_MSE_NOTIF_REG_EVT, d);
  EXPECT_EQ(btapp_mse_num_mn_sess(), 1);
  d = {};
  bdaddr_copy(d.mn_close.bd_addr, peer);
  Event(BTA_MSE_MN_CLOSE_EVT, d);
  EXPECT_EQ(btapp_mse_num_mn_sess(), 0);
  d = {};
  d.ma_close.status = BTA_MSE_OK;
  d.ma_close.sess_handle = 0x0105;
  Event(BTA_MSE_MA_CLOSE_EVT, d);
  EXPECT_EQ(btapp_mse_num_sessions(), 0);
  EXPECT_EQ(EventLog::Take(), (std::vector<std::string>{"20c6/0/0/0", "20c6/0/0/0", "20ce/0/2/1", "20ce/0/0/0",
                                                         "20c7/0/0/27", "20c7/0/5/1"}));
}

// With the profiles installed, every module event reaches the sample UI's script reports after
// the application's own handling, as 0x0100 + event with the event's data; an event past the last
// one as 0xFFFF, which the mapper drops.
TEST_F(MseAppTest, EveryEventGoesToTheScriptReports) {
  corvane_install_app_profiles();
  btapp_swrap_reports.map = RecordReport;
  Configure("MSE_SUPPORTED = 1\nMSE_NUM_OF_PRECONFIG_SERVERS = 1\n");
  Init();
  EXPECT_EQ(TakeReports(), (std::vector<std::string>{"0100/0", "010e/0"}));
  // Events the application only traces or that name nothing it knows; the first byte marks each.
  const tBTA_MSE_EVT events[] = {BTA_MSE_OPER_CMPL_EVT, BTA_MSE_GET_MSG_IN_PROG_EVT, BTA_MSE_PUSH_MSG_IN_PROG_EVT,
                                 BTA_MSE_SEND_NOTIF_EVT, BTA_MSE_MN_CLOSE_EVT, 16, 0xFF};
  std::vector<std::string> want;
  for (tBTA_MSE_EVT e : events) {
    tBTA_MSE d = {};
    reinterpret_cast<UINT8*>(&d)[0] = static_cast<UINT8>(0x40 + (e & 0x0F));
    Event(e, d);
    char text[16];
    std::snprintf(text, sizeof text, "%04x/%u", e <= BTA_MSE_STOP_EVT ? 0x0100 + e : 0xFFFF, 0x40 + (e & 0x0F));
    want.push_back(text);
  }
  EXPECT_EQ(TakeReports(), want);
  InBtu([] { btapp_mse_disable(); });
  AdvanceMs(200);
  EXPECT_EQ(TakeReports(), (std::vector<std::string>{"010f/0", "0101/0"}));
}

}  // namespace
