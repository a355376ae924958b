// The message access client application on the module: the folder walk's paths, the listing
// readers' 20 blocks, event reports (kept to 1,536 bytes, saved and told), the gate of results on
// the session's operation, discovery, the notification server's records and the script report
// codes. Module events are fed to the callback in the BTU task; the application task records the
// MMI events it gets.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/btui_app.h"
#include "app/profiles/btapp_mce.h"
#include "app/profiles/btapp_mce_co.h"
#include "app/profiles/btapp_media_seam.h"
#include "bta/obex/bta_mce_int.h"
#include "host/btui_cfg.h"
#include "stack/btu/btu.h"
#include "stack/btu/btu_seams.h"
#include "stack/hci/bte_startup.h"
#include "tests/support/bta_fixture.h"
#include "tests/support/files.h"

namespace {

namespace fs = std::filesystem;
using btatest::EventLog;
using btatest::TraceRecorder;

// The application task: each MCE message as "event/b8/b9/b10/b11".
UINT32 MmiTask(UINT32) {
  for (;;) {
    GKI_wait(0xFFFF, 0);
    while (auto* p = static_cast<UINT8*>(GKI_read_mbox(BTUI_APP_MBOX))) {
      auto* p_hdr = reinterpret_cast<BT_HDR*>(p);
      if (p_hdr->event >= BTUI_MMI_MCE_ENABLE && p_hdr->event <= BTUI_MMI_MCE_DISABLE) {
        const UINT8* d = p + BTUI_MMI_MCE_DATA_OFFSET;
        char text[64];
        if (p_hdr->event == BTUI_MMI_MCE_NOTIF)
          std::snprintf(text, sizeof text, "%04x/%u/%s", p_hdr->event, d[0], reinterpret_cast<const char*>(d + 1));
        else
          std::snprintf(text, sizeof text, "%04x/%u/%u/%u/%u", p_hdr->event, d[0], d[1], d[2], d[3]);
        EventLog::Add(text);
      }
      GKI_freebuf(p);
    }
  }
}

UINT32 Idle(UINT32) {
  for (;;) GKI_wait(0xFFFF, 0);
}

std::vector<UINT16> g_reports;
void RecordReport(UINT16 code, const void*) { g_reports.push_back(code); }

constexpr UINT16 kSess = 0x0105;

class MceAppTest : public btatest::BtaFixture {
 protected:
  void BeforeStart() override {
    btu_seams.app_create_tasks = [] {
      bte_create_task(MmiTask, BTUI_APP_TASK, "BTUI_APP");
      bte_create_task(Idle, MMI_TASK, "MMI Task");
    };
  }
  void SetUp() override {
    BtaFixture::SetUp();
    btui_cfg_set_defaults();
    std::snprintf(btui_cfg.root_path, sizeof btui_cfg.root_path, "%s", dir_.string().c_str());
    btapp_mce_co_install();
    InBtu([] { btapp_mce_init(); });
    AdvanceMs(100);
    EXPECT_EQ(EventLog::Take(), std::vector<std::string>{"20af/0/0/0/0"});
  }
  // The module's records outlive the stack; an open the script case left paging a device that is
  // not there keeps the module from disabling, so the next case starts from clear records.
  void TearDown() override {
    InBtu([] { btapp_mce_disable(); });
    AdvanceMs(200);
    btapp_swrap_reports.map = nullptr;
    BtaFixture::TearDown();
    std::memset(&bta_mce_cb, 0, sizeof bta_mce_cb);
  }
  void Event(tBTA_MCE_EVT event, tBTA_MCE data) {
    InBtu([&] { btui_mce_cback(event, &data); });
    Settle();
  }
  // Instances 0 and 1 (ids 0 and 3) discovered; index 0 connected on kSess.
  void Connected() {
    tBTA_MCE d = {};
    d.discover.status = BTA_MCE_OK;
    d.discover.num_mas = 2;
    d.discover.rec[0].mas_inst_id = 0;
    d.discover.rec[1].mas_inst_id = 3;
    Event(BTA_MCE_DISCOVER_EVT, d);
    InBtu([] { btapp_mce_cb.inst[0].connecting = TRUE; btapp_mce_cb.disc.connecting_idx = 0; });
    d = {};
    d.ma_open.status = BTA_MCE_OK;
    d.ma_open.mas_inst_id = 0;
    d.ma_open.session_handle = kSess;
    Event(BTA_MCE_MA_OPEN_EVT, d);
    ASSERT_EQ(EventLog::Take(), (std::vector<std::string>{"20b0/0/0/0/0", "20b2/0/0/1/0"}));
  }
  // One listing packet to instance 0.
  void List(tBTA_MCE_EVT event, const std::string& text, bool final) {
    tBTA_MCE d = {};
    d.list_data.session_handle = kSess;
    d.list_data.p_data = reinterpret_cast<const UINT8*>(text.data());
    d.list_data.data_len = static_cast<UINT16>(text.size());
    d.list_data.is_final = final;
    Event(event, d);
  }
  void Notif(const std::string& text, bool final, UINT8 inst_id = 0, UINT8 status = BTA_MCE_OK) {
    tBTA_MCE d = {};
    d.notif.p_data = reinterpret_cast<const UINT8*>(text.data());
    d.notif.len = static_cast<UINT16>(text.size());
    d.notif.final = final;
    d.notif.mas_instance_id = inst_id;
    d.notif.status = status;
    Event(BTA_MCE_NOTIF_EVT, d);
  }
  std::string NotifFile(int n, const std::string& name) const {
    return (dir_ / "test_files" / "mce" / ("mas_" + std::to_string(n)) / "notif" / name).string();
  }
};

// Down, up, up-then-down and root on the instance's path; a walk that would not fit in 512 bytes,
// up at the root and the root from the root send nothing and leave the path.
TEST_F(MceAppTest, FolderWalkPaths) {
  Connected();
  const std::string p500 = "\\" + std::string(499, 'a');
  struct Row {
    const char* what;
    std::string from;
    UINT8 flag;
    std::string name;
    bool sent;
    std::string to;
  } rows[] = {
      {"down from the root", "", 2, "telecom", true, "\\telecom"},
      {"down one more", "\\telecom", 2, "msg", true, "\\telecom\\msg"},
      {"up from a top-level folder is the root", "\\telecom", 3, "", true, ""},
      {"up then down", "\\telecom\\msg\\inbox", 3, "sent", true, "\\telecom\\msg\\sent"},
      {"to the root", "\\telecom\\msg", 2, "", true, ""},
      {"the root from the root", "", 2, "", false, ""},
      {"up at the root", "", 3, "", false, ""},
      {"500 characters and a 20-character folder", p500, 2, std::string(20, 'b'), false, p500},
      {"up then down past 512", p500 + "\\c", 3, std::string(20, 'b'), false, p500 + "\\c"},
      {"512 characters leave no room for the terminator", p500, 2, std::string(11, 'b'), false, p500},
      {"511 characters fit", p500, 2, std::string(10, 'b'), true, p500 + "\\" + std::string(10, 'b')},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    BOOLEAN sent = FALSE;
    InBtu([&] {
      tBTAPP_MCE_INST& in = btapp_mce_cb.inst[0];
      std::snprintf(in.cur_path, sizeof in.cur_path, "%s", r.from.c_str());
      in.new_path[0] = '\0';
      in.ma_oper = BTAPP_MCE_OPER_NONE;
      sent = btapp_mce_chdir(r.flag, r.name.c_str(), 0);
      if (sent) btapp_mce_set_to_new_folder(0);
    });
    EXPECT_EQ(sent, r.sent ? TRUE : FALSE);
    EXPECT_EQ(btapp_mce_cb.inst[0].ma_oper, r.sent ? BTAPP_MCE_OPER_SET_FOLDER : BTAPP_MCE_OPER_NONE);
    EXPECT_EQ(std::string(btapp_mce_cb.inst[0].cur_path), r.to);
    if (r.sent) {
      EXPECT_EQ(std::string(btapp_mce_cb.inst[0].prev_path), r.from);
    }
  }
  // The last component tells the inbox and deleted folders.
  EXPECT_TRUE(btapp_mce_is_inbox_folder("\\telecom\\msg\\inbox"));
  EXPECT_FALSE(btapp_mce_is_inbox_folder("\\telecom\\msg\\inboxes"));
  EXPECT_TRUE(btapp_mce_is_deleted_folder("\\telecom\\msg\\deleted"));
  EXPECT_FALSE(btapp_mce_is_deleted_folder("\\deleted\\msg"));
}

// Each entry with six texts of `text_len` characters.
std::string Listing(int count, size_t text_len) {
  std::string t = "<MAP-msg-listing version=\"1.0\">";
  for (int i = 0; i < count; ++i) {
    char h[12];
    std::snprintf(h, sizeof h, "%x", 0x100 + i);
    const std::string long_text(text_len, static_cast<char>('a' + i % 26));
    t += std::string("<msg handle=\"") + h + "\" subject=\"" + long_text + "\" sender_name=\"" + long_text +
         "\" sender_addressing=\"" + long_text + "\" recipient_name=\"" + long_text + "\" recipient_addressing=\"" +
         long_text + "\" replyto_addressing=\"" + long_text + "\" reception_status=\"" +
         (i == 1 ? "fractioned" : "complete") + "\" attachment_size=\"" + (i == 2 ? "120" : "") + "\"/>";
  }
  return t + "</MAP-msg-listing>";
}

// A message listing read in chunks: within 20 blocks it is done with every entry; one that needs a
// 21st block is cut with the out-of-resources trace and reported not done. A folder listing while
// a message listing runs is not taken. The disable gives the blocks back.
TEST_F(MceAppTest, ListingReadersAndTheirTwentyBlocks) {
  Connected();
  const int before = BuffersInUse();
  struct Row {
    const char* what;
    int count;
    size_t subject;
    std::string mmi_last;
    int entries;
    int cut_traces;
  } rows[] = {
      // An entry of six 250-character texts fills most of a block.
      {"fits", 16, 250, "20bb/0/0/1/1", 16, 0},
      {"needs more than 20 blocks", 30, 250, "20bb/0/0/1/0", -1, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    TraceRecorder::Clear();
    InBtu([] { btapp_mce_get_msg_list(0, "inbox", nullptr); });
    // Three packets cut between entries (the reader keeps no statement longer than 512 bytes
    // across packets).
    const std::string text = Listing(r.count, r.subject);
    const size_t one = text.find("<msg", text.size() / 3);
    const size_t two = text.find("<msg", 2 * text.size() / 3);
    List(BTA_MCE_MSG_LIST_EVT, text.substr(0, one), false);
    List(BTA_MCE_FOLDER_LIST_EVT, "<folder-listing><folder name=\"x\"/></folder-listing>", true);
    List(BTA_MCE_MSG_LIST_EVT, text.substr(one, two - one), false);
    List(BTA_MCE_MSG_LIST_EVT, text.substr(two), true);
    EXPECT_EQ(EventLog::Take(), (std::vector<std::string>{"20bb/0/0/0/0", "20bb/0/0/0/0", r.mmi_last}));
    EXPECT_LE(btapp_mce_cb.ml[0].num_blocks, BTAPP_MCE_MAX_BLOCKS);
    if (r.entries >= 0) {
      EXPECT_EQ(btapp_mce_cb.ml[0].entry_count, r.entries);
    }
    EXPECT_EQ(TraceRecorder::Count("btapp_mce_xml_ml_parse: Out of Resources,discard partial data. "), r.cut_traces);
    EXPECT_EQ(btapp_mce_cb.folder[0].entry_count, 0);
    EXPECT_EQ(btapp_mce_cb.inst[0].ma_oper, BTAPP_MCE_OPER_NONE);
  }
  // The entries of the last whole listing answer the queries.
  InBtu([] { btapp_mce_get_msg_list(0, "inbox", nullptr); });
  List(BTA_MCE_MSG_LIST_EVT, Listing(4, 10), true);
  EXPECT_EQ(EventLog::Take(), std::vector<std::string>{"20bb/0/0/1/1"});
  EXPECT_EQ(btapp_mce_cb.ml[0].entry_count, 4);
  EXPECT_FALSE(btapp_mce_is_fractioned_deliver(0, 0));
  EXPECT_TRUE(btapp_mce_is_fractioned_deliver(0, 1));
  EXPECT_FALSE(btapp_mce_is_attachment_included(0, 1));
  EXPECT_TRUE(btapp_mce_is_attachment_included(0, 2));
  // A folder listing of the browsing setup.
  InBtu([] { btapp_mce_start_browsing_setup(0); });
  List(BTA_MCE_FOLDER_LIST_EVT, "<folder-listing><folder name=\"inbox\"/><folder name=\"sent\"/></folder-listing>", true);
  EXPECT_EQ(EventLog::Take(), std::vector<std::string>{"20ba/0/0/1/1"});
  EXPECT_EQ(btapp_mce_cb.folder[0].entry_count, 2);
  EXPECT_TRUE(btapp_mce_cb.inst[0].browsing_setup);
  // The disable gives every block back.
  InBtu([] { btapp_mce_disable(); });
  AdvanceMs(200);
  EXPECT_EQ(EventLog::Take(), std::vector<std::string>{"20c2/0/0/0/0"});
  EXPECT_LE(BuffersInUse(), before);
}

std::string Report(const std::string& type, const std::string& handle, const std::string& msg_type,
                   const std::string& tail = "") {
  std::string e = "<event type=\"" + type + "\"";
  if (!handle.empty()) e += " handle=\"" + handle + "\" folder=\"telecom/msg/inbox\" msg_type=\"" + msg_type + "\"";
  return "<MAP-event-report version=\"1.0\">" + e + "/>" + tail + "</MAP-event-report>";
}

// Reports in one or several packets are read at the final one, kept in the instance's notif folder
// and told with their type; a report longer than 1,536 bytes is read to 1,536 only; a failed packet
// drops what was gathered; a report of an unknown instance or with a type that names no event kind
// is not kept.
TEST_F(MceAppTest, EventReportsAreGatheredCutSavedAndTold) {
  Connected();
  const std::string rpt = Report("NewMessage", "2a", "SMS_GSM");
  const std::string second = "<event type=\"MessageDeleted\" handle=\"3b\" msg_type=\"SMS_GSM\"/>";
  // Padding that ends just before byte 1,536: the second event crosses the cut.
  const std::string head = "<MAP-event-report version=\"1.0\"><event type=\"NewMessage\" handle=\"2a\" "
                           "msg_type=\"SMS_GSM\"/>";
  const std::string pad(1536 - head.size() - 10, ' ');
  const std::string cut = head + pad + second + "</MAP-event-report>";
  struct Row {
    const char* what;
    std::vector<std::string> packets;
    UINT8 inst_id;
    bool fail_first;
    std::vector<std::string> mmi;
    int entries;
    const char* file;  // kept under mas_1/notif, or null
  } rows[] = {
      {"one packet", {rpt}, 0, false, {"20b7/0/NewMessage"}, 1, "GSM_SMS_NewMessage.txt"},
      {"three packets", {rpt.substr(0, 20), rpt.substr(20, 30), rpt.substr(50)}, 0, false, {"20b7/0/NewMessage"}, 1,
       "GSM_SMS_NewMessage.txt"},
      {"past 1,536 bytes", {cut.substr(0, 1000), cut.substr(1000)}, 0, false, {"20b7/0/NewMessage"}, 1,
       "GSM_SMS_NewMessage.txt"},
      {"a failed packet drops the start", {rpt.substr(0, 40), rpt.substr(40)}, 0, true, {}, 0, nullptr},
      {"unknown instance", {rpt}, 2, false, {}, 1, nullptr},
      {"a type that is no event kind", {Report("..\\..\\x", "", "")}, 0, false, {"20b7/0/..\\..\\x"}, 1, nullptr},
      {"memory full without a handle", {Report("MemoryFull", "", "")}, 0, false, {"20b7/0/MemoryFull"}, 1,
       "GSM_SMS_MemoryFull.txt"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    fs::remove_all(dir_ / "test_files");
    fs::create_directories(NotifFile(1, ""));
    for (size_t i = 0; i < r.packets.size(); ++i) {
      if (r.fail_first && i == 1) Notif("", false, r.inst_id, BTA_MCE_FAIL);
      Notif(r.packets[i], i + 1 == r.packets.size(), r.inst_id);
    }
    EXPECT_EQ(EventLog::Take(), r.mmi);
    if (r.entries > 0) {
      EXPECT_EQ(btapp_mce_cb.rpt.entry_count, r.entries);
    }
    int files = 0;
    for (const auto& e : fs::directory_iterator(NotifFile(1, ""))) {
      ++files;
      EXPECT_EQ(e.path().filename().string(), r.file != nullptr ? r.file : "(none)");
    }
    EXPECT_EQ(files, r.file != nullptr ? 1 : 0);
    EXPECT_EQ(btapp_mce_cb.mn.p_rpt, nullptr);
  }
  EXPECT_NE(testsupport::ReadFile(NotifFile(1, "GSM_SMS_MemoryFull.txt")).find("type = \"<MemoryFull>\"\n"),
            std::string::npos);
}

// Results are taken only for the session's running operation, and end it; a registration that
// succeeds keeps the asked status, which a stop of the notification server clears.
TEST_F(MceAppTest, ResultsFollowTheSessionsOperation) {
  Connected();
  struct Row {
    const char* what;
    UINT8 oper;
    tBTA_MCE_EVT event;
    UINT16 sess;
    std::vector<std::string> mmi;
  } rows[] = {
      {"registration", BTAPP_MCE_OPER_NOTIF_REG, BTA_MCE_NOTIF_REG_EVT, kSess, {"20b8/0/0/0/0"}},
      {"registration while a status change runs", BTAPP_MCE_OPER_SET_STATUS, BTA_MCE_NOTIF_REG_EVT, kSess, {}},
      {"status change", BTAPP_MCE_OPER_SET_STATUS, BTA_MCE_SET_MSG_STATUS_EVT, kSess, {"20bc/0/0/0/0"}},
      {"inbox update", BTAPP_MCE_OPER_UPDATE_INBOX, BTA_MCE_UPDATE_INBOX_EVT, kSess, {"20b4/0/0/0/0"}},
      {"folder change", BTAPP_MCE_OPER_SET_FOLDER, BTA_MCE_SET_FOLDER_EVT, kSess, {"20b9/0/0/0/0"}},
      {"folder change of another session", BTAPP_MCE_OPER_SET_FOLDER, BTA_MCE_SET_FOLDER_EVT, kSess + 1, {}},
      {"get", BTAPP_MCE_OPER_GET_MSG, BTA_MCE_GET_MSG_EVT, kSess, {"20b5/0/0/0/0"}},
      {"push", BTAPP_MCE_OPER_PUSH, BTA_MCE_PUSH_MSG_EVT, kSess, {"20b6/0/0/0/0"}},
      {"push while a get runs", BTAPP_MCE_OPER_GET_MSG, BTA_MCE_PUSH_MSG_EVT, kSess, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    InBtu([&] {
      btapp_mce_cb.inst[0].ma_oper = r.oper;
      btapp_mce_cb.req_notif_status = BTA_MCE_NOTIF_ON;
    });
    tBTA_MCE d = {};
    if (r.event == BTA_MCE_GET_MSG_EVT) d.get_msg.session_handle = r.sess;
    else if (r.event == BTA_MCE_PUSH_MSG_EVT) d.push_msg.session_handle = r.sess;
    else d.oper.session_handle = r.sess;
    Event(r.event, d);
    EXPECT_EQ(EventLog::Take(), r.mmi);
    EXPECT_EQ(btapp_mce_cb.inst[0].ma_oper, r.mmi.empty() ? r.oper : BTAPP_MCE_OPER_NONE);
  }
  EXPECT_EQ(btapp_mce_cb.inst[0].reg_status, BTA_MCE_NOTIF_ON);
  // The notification server (the module's own): started once, a stop clears the registrations.
  InBtu([] { btapp_mce_mn_start(0, "MAP notifications"); });
  AdvanceMs(100);
  EXPECT_TRUE(btapp_mce_cb.mn.started);
  EXPECT_NE(btapp_mce_cb.mn.handle, 0);
  InBtu([] { EXPECT_FALSE(btapp_mce_mn_start(0, "again")); });
  InBtu([] { EXPECT_TRUE(btapp_mce_mn_stop()); });
  AdvanceMs(100);
  tBTA_MCE d = {};
  EXPECT_FALSE(btapp_mce_cb.mn.started);
  EXPECT_EQ(btapp_mce_cb.inst[0].reg_status, BTA_MCE_NOTIF_OFF);
  EXPECT_EQ(EventLog::Take(), (std::vector<std::string>{"20bd/0/0/0/0", "20be/0/0/0/0"}));
  // A close of an unknown session is traced, the instance's close cleans up and is told.
  d = {};
  d.ma_close.session_handle = kSess + 1;
  Event(BTA_MCE_MA_CLOSE_EVT, d);
  EXPECT_EQ(TraceRecorder::Count("Rcv BTA_MCE_MA_CLOSE_EVT but sess_id=262 not found"), 1);
  d.ma_close.session_handle = kSess;
  Event(BTA_MCE_MA_CLOSE_EVT, d);
  Event(BTA_MCE_MA_CLOSE_EVT, d);
  EXPECT_EQ(EventLog::Take(), (std::vector<std::string>{"20b3/0/0/0/0", "20b3/0/255/0/0"}));
  EXPECT_FALSE(btapp_mce_is_connected(0));
  InBtu([] { EXPECT_FALSE(btapp_mce_update_inbox(0)); });
}

// Discovery: the records are copied by index; an abort while the search runs turns its result into
// 0xFFF3; a script open connects the wanted instance id at its index.
TEST_F(MceAppTest, DiscoveryAbortAndScriptOpen) {
  const BD_ADDR peer = {0x00, 0x1B, 0xDC, 0x0A, 0x0B, 0x0C};
  tBTA_MCE d = {};
  d.discover.status = BTA_MCE_OK;
  d.discover.num_mas = 2;
  d.discover.rec[0].mas_inst_id = 5;
  d.discover.rec[1].mas_inst_id = 7;
  std::snprintf(d.discover.rec[1].p_srv_name, sizeof d.discover.rec[1].p_srv_name, "%s", "Mail");
  // The module's own search is not run here: the results are fed.
  InBtu([&] { btapp_mce_cb.disc.sdp_running = TRUE; btapp_mse_sdp_searching_abort(); });
  Event(BTA_MCE_DISCOVER_EVT, d);
  EXPECT_EQ(EventLog::Take(), (std::vector<std::string>{"20b1/0/0/0/0", "20b0/243/255/0/0"}));
  EXPECT_FALSE(btapp_mce_cb.disc.found);
  InBtu([&] { btapp_mce_cb.disc.sdp_running = TRUE; });
  Event(BTA_MCE_DISCOVER_EVT, d);
  EXPECT_EQ(EventLog::Take(), std::vector<std::string>{"20b0/0/0/0/0"});
  EXPECT_TRUE(btapp_mce_cb.disc.found);
  EXPECT_EQ(btapp_mce_get_inst_idx_with_inst_id(7), 1);
  EXPECT_EQ(btapp_mce_get_inst_idx_with_inst_id(6), BTAPP_MCE_NO_INST);
  EXPECT_STREQ(btapp_mce_cb.disc.inst[1].p_srv_name, "Mail");
  // Not searching: the abort answers at once.
  InBtu([] { btapp_mse_sdp_searching_abort(); });
  EXPECT_EQ(EventLog::Take(), std::vector<std::string>{"20b0/243/255/0/0"});
  InBtu([&] {
    btapp_mce_cb.script = {TRUE, TRUE, 7, BTAPP_MCE_NO_INST, {}};
    std::memcpy(d.discover.bd_addr, peer, BD_ADDR_LEN);
  });
  Event(BTA_MCE_DISCOVER_EVT, d);
  EXPECT_TRUE(btapp_mce_cb.inst[1].connecting);
  EXPECT_EQ(btapp_mce_cb.disc.connecting_idx, 1);
  d = {};
  d.ma_open.status = BTA_MCE_OK;
  d.ma_open.mas_inst_id = 7;
  d.ma_open.session_handle = 0x33;
  Event(BTA_MCE_MA_OPEN_EVT, d);
  // A script open tells nothing.
  EXPECT_EQ(EventLog::Take(), std::vector<std::string>{});
  EXPECT_TRUE(btapp_mce_is_connected(1));
  EXPECT_EQ(btapp_mce_get_inst_idx_with_sees_id(0x33), 1);
  // Connecting a connected instance only tells it.
  InBtu([] { btapp_mce_connect(1); });
  EXPECT_EQ(EventLog::Take(), std::vector<std::string>{"20b2/0/1/0/0"});
}

// Every callback event but the discovery's has its script report code.
TEST_F(MceAppTest, ScriptReportCodes) {
  const UINT16 want[] = {0x200, 0x202, 0x203, 0,     0x204, 0x205, 0x206, 0x207, 0x208, 0x209, 0x20A,
                         0x20B, 0x20C, 0x20D, 0x20E, 0x20F, 0x214, 0x210, 0x211, 0x212, 0x213, 0x201};
  for (UINT8 e = 0; e <= BTA_MCE_DISABLE_EVT; ++e) EXPECT_EQ(btapp_mce_swrap_code(e), want[e]) << int(e);
  // The callback hands them on.
  g_reports.clear();
  btapp_swrap_reports.map = RecordReport;
  tBTA_MCE d = {};
  Event(BTA_MCE_DISCOVER_EVT, d);
  Event(BTA_MCE_MSG_PROG_EVT, d);
  EXPECT_EQ(g_reports, std::vector<UINT16>{0x211});
  EventLog::Take();
}

}  // namespace

namespace {

// What was shown: "menu <title>: rows" or "box <title>".
std::vector<std::string> g_shown;

UINT32 ShowMenu(const tBTUI_MENU* p_menu, tBTUI_MENU_SELECT_CBACK*) {
  std::string rows;
  for (UINT8 i = 0; i < p_menu->count; ++i)
    rows += (i ? "|" : "") + std::string(p_menu->p_items[i].p_text) + "=" + std::to_string(p_menu->p_items[i].value);
  g_shown.push_back(std::string("menu ") + p_menu->p_title + ": " + rows);
  return 1;
}
UINT32 ShowEditBox(const char* p_title, tBTUI_DIALOG_CBACK*) {
  g_shown.push_back(std::string("box ") + p_title);
  return 1;
}

// The menus' file lists: the "*.txt" files of the instance's folder by name, up to 25, shown cut to
// 16 characters and addressed 1-based; temporaries, other files, folders and overlong names left
// out; an empty or missing folder shows its edit box.
TEST_F(MceAppTest, MenuFileLists) {
  const tBTUI_DM_DISPLAY saved = btui_dm_display;
  btui_dm_display.show_menu = ShowMenu;
  btui_dm_display.show_edit_box = ShowEditBox;
  const fs::path msg = dir_ / "test_files" / "mce" / "mas_2" / "msg";
  const fs::path notif = dir_ / "test_files" / "mce" / "mas_2" / "notif";
  struct Row {
    const char* what;
    bool reports;
    std::vector<std::string> files;  // a name ending in '/' is a folder
    UINT8 count;
    std::string shown;
  } rows[] = {
      {"none", false, {}, 0, "box No Msgs"},
      {"no reports", true, {"a.bin"}, 0, "box No Rpts"},
      {"sorted, others left out", false,
       {"b.txt", "A_long_message_name.TXT", "~cv~c.txt", "d.bin", "e.txt/", std::string(197, 'x') + ".txt"}, 2,
       "menu Upload Msg: A_long_message_n=1|b.txt=2"},
      {"reports", true, {"GSM_SMS_NewMessage.txt"}, 1, "menu Evt Rpt List: GSM_SMS_NewMessa=1"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    fs::remove_all(dir_ / "test_files");
    const fs::path folder = r.reports ? notif : msg;
    fs::create_directories(folder);
    for (const std::string& f : r.files) {
      if (f.back() == '/') fs::create_directories(folder / f.substr(0, f.size() - 1));
      else std::ofstream(folder / f) << "x";
    }
    g_shown.clear();
    UINT8 count = 0;
    InBtu([&] { count = r.reports ? btui_platform_mce_list_map_evt_rpts(1) : btui_platform_mce_list_upload_msg_files(1); });
    EXPECT_EQ(count, r.count);
    EXPECT_EQ(g_shown, std::vector<std::string>{r.shown});
  }
  // 30 files: the first 25 by name; the paths by 1-based index.
  fs::remove_all(dir_ / "test_files");
  fs::create_directories(msg);
  for (int i = 0; i < 30; ++i) std::ofstream(msg / (std::to_string(100 + i) + ".txt")) << "x";
  UINT8 count = 0;
  InBtu([&] { count = btui_platform_mce_list_upload_msg_files(1); });
  EXPECT_EQ(count, 25);
  char path[600];
  EXPECT_TRUE(btui_mce_platform_get_file_path(1, 25, BTUI_MCE_PATH_MSG, path, sizeof path));
  EXPECT_EQ(std::string(path), dir_.string() + "\\test_files\\mce\\mas_2\\msg\\124.txt");
  EXPECT_FALSE(btui_mce_platform_get_file_path(1, 26, BTUI_MCE_PATH_MSG, path, sizeof path));
  EXPECT_FALSE(btui_mce_platform_get_file_path(1, 0, BTUI_MCE_PATH_MSG, path, sizeof path));
  btui_dm_display = saved;
}

}  // namespace
