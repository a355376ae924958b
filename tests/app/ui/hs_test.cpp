// The hands-free unit's UI: its MMI events on the running BTUI_APP task with the one-second timer
// list on virtual time, and the HEADSET menus driven through the framework's dispatch; the unit is
// a recording seam, the display a recording platform.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/btui_app.h"
#include "app/devdb/btui_devdb.h"
#include "app/dm/btapp_dm_ops.h"
#include "app/ui/btui_hs.h"
#include "app/ui/btui_menu.h"
#include "bta/hs/bta_hs_api.h"
#include "host/btui_cfg.h"
#include "stack/btu/btu_seams.h"
#include "tests/app/ui/recording_platform.h"
#include "tests/support/bta_fixture.h"

namespace {

using btatest::TraceRecorder;
using uitest::RecordingPlatform;
using V = std::vector<std::string>;

// The one connection that the recording unit knows, under handle 1. The seam's lambdas read it at
// the moment of the call, so a test changes what the UI sees by writing to it, even while a menu
// is open.
tBTUI_HS_CONN_VIEW g_conn;

void InstallRecordingUnit() {
  using P = RecordingPlatform;
  g_conn = {};
  btui_hs_seam.reg = []() -> BOOLEAN {
    P::Log("register");
    return TRUE;
  };
  btui_hs_seam.dereg = [] { P::Log("deregister"); };
  btui_hs_seam.registered = []() -> BOOLEAN { return TRUE; };
  btui_hs_seam.conn = [](UINT16 handle, tBTUI_HS_CONN_VIEW* p) -> BOOLEAN {
    if (handle != 1) return FALSE;
    *p = g_conn;
    return TRUE;
  };
  // Gives handle 1 when the connection is open and its call state shares at least one bit with
  // `flags`, else 0, which stands for no connection.
  btui_hs_seam.find_call_conn = [](UINT16 flags) -> UINT16 { return g_conn.is_open && (g_conn.call_state & flags) ? 1 : 0; };
  btui_hs_seam.get_open_conn_mask = [](UINT8* p_mask) -> UINT8 {
    *p_mask = g_conn.is_open ? 1 : 0;
    return g_conn.is_open ? 1 : 0;
  };
  btui_hs_seam.answer_call = []() -> BOOLEAN {
    P::Log("answer");
    return TRUE;
  };
  // The type behind `p` depends on the code: 11 carries a zero-terminated string, and the rest are
  // read as one UINT16. Memory dial thus logs "command 1 11 >12;" and holding a call "command 1 14
  // 0". A null pointer, or a new code with other data, would need a case of its own here.
  btui_hs_seam.command = [](UINT16 h, UINT8 code, const void* p) {
    P::Log("command " + std::to_string(h) + " " + std::to_string(code) + " " +
           (code == 11 ? std::string(static_cast<const char*>(p)) : std::to_string(*static_cast<const UINT16*>(p))));
  };
  btui_hs_seam.propagate_spk_gain = [](UINT16 h, UINT16 g) { P::Log("spk " + std::to_string(h) + " " + std::to_string(g)); };
  btui_hs_seam.propagate_mic_gain = [](UINT16 h, UINT16 g) { P::Log("mic " + std::to_string(h) + " " + std::to_string(g)); };
}

// The shown rows' current item for a select.
tBTUI_MENU_ITEM g_item;
void Choose(UINT32 id, UINT32 value = 0) {
  g_item = {"", value, id};
  RecordingPlatform::current_item = &g_item;
}

// Runs the handler on the real application task. Events are posted to its mailbox and Settle lets
// them be handled before a test looks at the log, while AdvanceMs moves the virtual clock that
// drives the ring timer.
class HsEventTest : public btatest::BtaFixture {
 protected:
  void BeforeStart() override {
    // The route table is emptied and given the hands-free handler alone, so events for other
    // routes find no handler of the UI. This happens before the stack starts, so the task finds
    // its route and the recording unit already in place.
    btui_app_ui = {};
    btui_app_ui.mmi[BTUI_MMI_ROUTE_HS] = btui_bta_hs_evt_hdlr;
    btu_seams.app_create_tasks = btui_app_create_tasks;
    InstallRecordingUnit();
    btui_hs_ui = {};
  }
  void TearDown() override {
    // The base fixture goes down first, while the routes and the seam are still set; clearing them
    // earlier would pull them away from under a task that could still be handling an event.
    BtaFixture::TearDown();
    btui_app_ui = {};
    btui_hs_seam_reset();
    btui_hs_ui = {};
  }

  // The unit's event with its data as the hands-free callback posts it.
  void PostHs(UINT16 event, const void* p_data = nullptr, size_t len = 0) {
    OnApp([&] {
      // The buffer has the full message size whatever `len` is, and it is zeroed so that an event
      // without data reads as zeros. The data goes directly behind the header and must fit in what
      // is left, since nothing checks it. Sending hands the buffer to the receiving task, so it is
      // not freed here.
      auto* p_msg = static_cast<BT_HDR*>(GKI_getbuf(BTUI_MMI_MSG_SIZE));
      std::memset(p_msg, 0, BTUI_MMI_MSG_SIZE);
      p_msg->event = event;
      if (p_data != nullptr) std::memcpy(p_msg + 1, p_data, len);
      GKI_send_msg(BTUI_APP_TASK, BTUI_APP_MBOX, p_msg);
    });
    Settle();
  }
  void PostValue(UINT16 event, UINT16 num) {
    tBTA_HS_VAL v = {};
    // Handle 1 is the one that the recording unit's conn accepts; with another the handler would
    // find no connection.
    v.hdr.handle = 1;
    v.num = num;
    PostHs(event, &v, sizeof v);
  }
  static int Traced(const std::string& text) { return TraceRecorder::Count(text); }

  RecordingPlatform platform_;
};

// A zero status gives the connected text with the peer's address, and status 1 the failure text.
// Of the six events posted in the loop, ENABLE adds no text, so five texts follow. Deregister and
// register are queued in one go and must be handled in that order.
TEST_F(HsEventTest, EventsShowTheirTextsAndRegisterOrDeregisterTheUnit) {
  Settle();
  tBTA_HS_OPEN open = {};
  open.hdr.handle = 1;
  const BD_ADDR peer = {0x00, 0x1b, 0xdc, 0x0a, 0x0b, 0x0c};
  std::memcpy(open.bd_addr, peer, BD_ADDR_LEN);
  open.service = BTUI_HS_HFP_SERVICE_ID;
  RecordingPlatform::Take();
  PostHs(BTUI_MMI_HS_OPEN, &open, sizeof open);
  open.service = BTUI_HS_HSP_SERVICE_ID;
  open.status = 1;
  PostHs(BTUI_MMI_HS_OPEN, &open, sizeof open);
  const UINT16 handle = 1;
  for (UINT16 event : {BTUI_MMI_HS_ENABLE, BTUI_MMI_HS_CLOSE, BTUI_MMI_HS_CONN_LOSS, BTUI_MMI_HS_AUDIO_OPEN,
                       BTUI_MMI_HS_AUDIO_CLOSE, BTUI_MMI_HS_CMEE}) {
    PostHs(event, &handle, sizeof handle);
  }
  OnApp([] {
    btui_app_send_mmi_evt(BTUI_MMI_HS_DEREGISTER, 0);
    btui_app_send_mmi_evt(BTUI_MMI_HS_REGISTER, 0);
  });
  Settle();
  const V want = {"text HF: Connected to <00:1b:dc:0a:0b:0c>",
                  "text Connection Open Fail.",
                  "text Headset disconnected!",
                  "text Headset disconnected!",
                  "text Audio Open",
                  "text Audio  Down",
                  "text Mobile Equipment Error!",
                  "deregister",
                  "register"};
  EXPECT_EQ(RecordingPlatform::Take(), want);
  EXPECT_EQ(Traced("btui_bta_hs_evt_hdlr: got event = 8230"), 1);  // 0x2026: the trace only
}

TEST_F(HsEventTest, ARingOnTheHeadsetProfileWhileTheDisplayIsOpenIsIgnoredAndRestartsTheTimer) {
  Settle();
  g_conn.service = BTUI_HS_HSP_SERVICE_ID;
  g_conn.is_open = 1;
  RecordingPlatform::Take();
  PostValue(BTUI_MMI_HS_RING, 0);
  const UINT32 shown = btui_hs_ui.incoming_handle;
  EXPECT_NE(shown, 0u);
  EXPECT_EQ(RecordingPlatform::Take(), V{"menu Incoming Call [Answer]"});
  // The second ring comes 4 s after the first and starts the six seconds again, so the display is
  // due to close at 10 s. It is checked at 9.5 s, when a timer left running from the first ring
  // would long have closed it, and again at 10.5 s.
  AdvanceMs(4000);
  PostValue(BTUI_MMI_HS_RING, 0);
  EXPECT_EQ(Traced("ignore ring"), 1);
  EXPECT_EQ(RecordingPlatform::Take(), V{});
  // Six seconds after the second ring, not the first, the display closes.
  AdvanceMs(5500);
  EXPECT_EQ(btui_hs_ui.incoming_handle, shown);
  AdvanceMs(1000);
  EXPECT_EQ(Traced("Ring Timer expired"), 1);
  EXPECT_EQ(btui_hs_ui.incoming_handle, 0u);
  EXPECT_EQ(RecordingPlatform::Take(), V{"close " + std::to_string(shown)});
}

TEST_F(HsEventTest, OnlyAnOkWithValueTwoClosesTheIncomingCallDisplayAndAHandsFreeRingHasNoTimer) {
  Settle();
  g_conn.service = BTUI_HS_HFP_SERVICE_ID;
  g_conn.is_open = 1;
  RecordingPlatform::Take();
  PostValue(BTUI_MMI_HS_RING, 0);
  const UINT32 shown = btui_hs_ui.incoming_handle;
  EXPECT_EQ(RecordingPlatform::Take(), V{"menu Incoming Call [Answer] [Reject ] [Hold]"});
  PostValue(BTUI_MMI_HS_OK, 1);
  // Eight seconds exceed the six of the headset profile's ring timer, so a timer started by
  // mistake for a hands-free ring would have closed the display by now.
  AdvanceMs(8000);
  EXPECT_EQ(btui_hs_ui.incoming_handle, shown);
  EXPECT_EQ(btui_app_timer_running(), FALSE);
  PostValue(BTUI_MMI_HS_OK, 2);
  EXPECT_EQ(btui_hs_ui.incoming_handle, 0u);
  EXPECT_EQ(RecordingPlatform::Take(), V{"close " + std::to_string(shown)});
}

TEST_F(HsEventTest, CallWaitingNeedsTheCallIndicatorAndOffersTheEnhancedRowWithBothFeatures) {
  Settle();
  g_conn.service = BTUI_HS_HFP_SERVICE_ID;
  g_conn.is_open = 1;
  RecordingPlatform::Take();
  PostValue(BTUI_MMI_HS_CCWA, 0);
  EXPECT_EQ(Traced("ignore CW notification"), 1);
  EXPECT_EQ(RecordingPlatform::Take(), V{});
  // The first notification was ignored because no call was active. With the call indicator set it
  // opens the menu, and the last row, [CHLD=1,1 ], is expected because bit 0x80 is set in the
  // peer's features and bit 0x40 in our own.
  g_conn.call_ind = 1;
  g_conn.peer_features = 0x80;
  OnApp([] { btui_cfg.hs_features = 0x40; });
  PostValue(BTUI_MMI_HS_CCWA, 0);
  EXPECT_EQ(RecordingPlatform::Take(), V{"menu Call Waiting [Reject] [Replace ] [Toggle with Act] [Join the call ] "
                                         "[Explicit Xfer] [CHLD=1,1 ]"});
  // One open at a time.
  PostValue(BTUI_MMI_HS_CCWA, 0);
  EXPECT_EQ(Traced("ignore CW notification"), 2);
}

// Calls the menus directly on the test's thread, with no application task. Opening HEADSET and
// dispatching keys therefore takes effect before the call returns, and no Settle is needed.
class HsMenuTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    GKI_init();
    GKI_unlock();
  }
  void SetUp() override {
    InstallRecordingUnit();
    btui_menu_init();
    btui_hs_ui = {};
    // With this bit set the volume rows act; the volume test clears it to get "Not Supported".
    btui_cfg.hs_features = 0x10;
    btui_hs_settings = {};
    RecordingPlatform::Take();
  }
  void TearDown() override {
    btui_hs_seam_reset();
    btui_hs_ui = {};
    btui_cfg.hs_features = 0;
  }
  // Selects row `id` of the display just shown.
  static void Select(UINT32 id, UINT32 value = 0) {
    // The item has to be in place before the key, because the menu asks the platform for the
    // current row while it handles the select. The key goes to the newest menu, the last in the
    // table, so at least one must be open: with a count of 0 the index would be -1.
    Choose(id, value);
    const UINT32 top = btui_disp_tables.menu[btui_disp_tables.menu_count - 1].handle;
    btui_menu_dispatch_key(top, BTUI_KEY_SELECT);
  }
  RecordingPlatform platform_;
};

// The accepted text goes out between ">" and ";", so the longest, 237 characters, makes a command
// of 239. The rows test both edges: 0 and 238 are refused with the same text and send nothing.
TEST_F(HsMenuTest, MemoryDialSendsOneToTwoHundredThirtySevenCharactersAndRefusesTheRest) {
  g_conn = {BTUI_HS_HFP_SERVICE_ID, 1, 0, 0, 0, 0, BTUI_HS_UI_CONNECTED};
  struct Row {
    std::string typed;
    V want;
  };
  const Row rows[] = {
      {"", {"text Memory Dial Index Out of Bound."}},
      {std::string(238, '7'), {"text Memory Dial Index Out of Bound."}},
      {"12", {"command 1 11 >12;"}},
      {std::string(237, '7'), {"command 1 11 >" + std::string(237, '7') + ";"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.typed.size());
    btui_hs_menu();
    Select(1);  // the connection
    Select(1);  // Call Op
    Select(2);  // Memory Dial
    // Fatal on purpose, since the next lines take the first edit box and would otherwise use an
    // empty slot.
    ASSERT_EQ(btui_disp_tables.edit_box_count, 1);
    RecordingPlatform::Take();
    const UINT32 box = btui_disp_tables.edit_box[0].handle;
    // For an edit box the platform's current item is the typed text itself and not a menu item.
    // SOFT1 then submits it.
    RecordingPlatform::current_item = row.typed.c_str();
    btui_editbox_dispatch_key(box, BTUI_KEY_SOFT1);
    V got;
    // Closing records are left out, as the rows are about what is sent or shown and not about
    // which displays go away.
    for (const std::string& s : RecordingPlatform::Take())
      if (s.rfind("close", 0) != 0) got.push_back(s);
    EXPECT_EQ(got, row.want);
    // Empties the display tables, so that the next row starts from a new HEADSET menu and not on
    // top of the ones left open here.
    btui_menu_init();
  }
}

// At a limit the step is refused with a text and no gain is sent. Inside the range the new gain
// goes to the unit before the text: speaker 7 gives "spk 1 8" and microphone 3 gives "mic 1 2".
// Without the feature bit, the stored volume must stay as it was.
TEST_F(HsMenuTest, VolumeStepsWithinZeroToFifteenAndOnlyWithRemoteVolumeControl) {
  g_conn = {BTUI_HS_HFP_SERVICE_ID, 1, 0, 0, 0, 0, BTUI_HS_UI_CONNECTED};
  struct Row {
    UINT32 id;
    UINT8 spk;
    UINT8 mic;
    V want;
  };
  const Row rows[] = {
      {1, 15, 0, {"text Spk Vol Reached Max"}},
      {2, 0, 0, {"text Spk Vol Reached Min"}},
      {3, 0, 15, {"text Mic Vol Reached Max"}},
      {4, 0, 0, {"text Mic Vol Reached Min"}},
      {1, 7, 0, {"spk 1 8", "text Spk Vol Increased"}},
      {4, 0, 3, {"mic 1 2", "text Mic Vol Decreased"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.id);
    btui_hs_settings.spk_vol = row.spk;
    btui_hs_settings.mic_vol = row.mic;
    btui_hs_menu();
    Select(1);
    Select(2);  // Adjust Volume
    RecordingPlatform::Take();
    Select(row.id);
    EXPECT_EQ(RecordingPlatform::Take(), row.want);
    btui_menu_init();
  }
  btui_cfg.hs_features = 0;
  btui_hs_settings.spk_vol = 3;
  btui_hs_menu();
  Select(1);
  Select(2);
  RecordingPlatform::Take();
  Select(1);
  EXPECT_EQ(RecordingPlatform::Take(), V{"text Not Supported"});
  EXPECT_EQ(btui_hs_settings.spk_vol, 3);
}

TEST_F(HsMenuTest, IncomingCallRowsActAndCloseTheDisplay) {
  g_conn = {BTUI_HS_HFP_SERVICE_ID, 1, 0, 1, 0, 0, BTUI_HS_UI_RINGING};
  tBTA_HS_VAL ring = {};
  ring.hdr.handle = 1;
  // The handler is called directly here, so the buffer stays with the test, which frees it
  // afterwards.
  auto post = [&ring](UINT16 event) {
    auto* p_msg = static_cast<BT_HDR*>(GKI_getbuf(BTUI_MMI_MSG_SIZE));
    std::memset(p_msg, 0, BTUI_MMI_MSG_SIZE);
    p_msg->event = event;
    std::memcpy(p_msg + 1, &ring, sizeof ring);
    btui_bta_hs_evt_hdlr(p_msg);
    GKI_freebuf(p_msg);
  };
  post(BTUI_MMI_HS_RING);
  const UINT32 shown = btui_hs_ui.incoming_handle;
  RecordingPlatform::Take();
  Select(3);
  EXPECT_EQ(RecordingPlatform::Take(), (V{"command 1 14 0", "text Put incoming call on hold", "close " + std::to_string(shown)}));
  EXPECT_EQ(btui_hs_ui.incoming_handle, 0u);
  // A new ring can open another display because the previous row's action cleared the handle;
  // while it is set, further rings are ignored.
  post(BTUI_MMI_HS_RING);
  RecordingPlatform::Take();
  Select(1);
  EXPECT_EQ(RecordingPlatform::Take()[0], "answer");
  // The indicator refresh closes the display once no call is being set up.
  post(BTUI_MMI_HS_RING);
  RecordingPlatform::Take();
  g_conn.callsetup_ind = 0;
  post(BTUI_MMI_HS_CIEV);
  EXPECT_EQ(btui_hs_ui.incoming_handle, 0u);
}

// LAST CONNECTED names the stored gateway; its device menu's rows act on that record, and SOFT1 on
// the list closes it and the HEADSET menu under it before HEADSET is built anew.
TEST_F(HsMenuTest, LastConnectedDeviceMenuActsOnTheStoredGateway) {
  constexpr BD_ADDR kAg = {1, 2, 3, 4, 5, 6};
  btui_device_db = {};
  tBTUI_REM_DEVICE& rec = btui_device_db.device[0];
  rec.in_use = TRUE;
  std::memcpy(rec.bd_addr, kAg, BD_ADDR_LEN);
  std::strcpy(rec.name, "Car");
  btapp_dm_api.bond = [](const BD_ADDR a) { RecordingPlatform::Log("bond " + std::to_string(a[5])); };
  btui_hs_seam.store_device_services = [](tBTUI_REM_DEVICE* p) { RecordingPlatform::Log(std::string("trust ") + p->name); };
  btui_hs_seam.reconnect_last = []() -> UINT16 {
    RecordingPlatform::Log("reconnect");
    return 1;
  };
  // Selects the item that the menu really built, unlike Select, whose made-up item has an empty
  // text and a value of 0. Ids count from 1 and the array from 0.
  auto select_shown = [](UINT32 id) {
    RecordingPlatform::current_item = &btui_menu_items[id - 1];
    btui_menu_dispatch_key(btui_disp_tables.menu[btui_disp_tables.menu_count - 1].handle, BTUI_KEY_SELECT);
  };
  struct Row {
    UINT32 id;
    bool open;
    V want;
  };
  // Handles: 101 HEADSET, 102 LAST CONNECTED, 103 the device menu.
  const Row rows[] = {
      {1, false, {"text Bonding", "bond 6"}},
      {2, false, {"trust Car", "text Device   Authorized"}},
      {3, false, {"reconnect"}},
      {3, true, {}},
      {4, false, {"close 103", "close 102", "msgbox NO LAST CONN DEVICE", "text Device Deleted"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.id);
    // Restored for each row because Delete wipes the stored address, and without it HEADSET would
    // have no Last Connected row to select.
    std::memcpy(btui_hs_settings.last_ag, kAg, BD_ADDR_LEN);
    btui_cb.is_dedicated_bonding = FALSE;
    g_conn = {};
    btui_hs_menu();
    Select(1);
    Select(1);
    EXPECT_EQ(RecordingPlatform::Take(),
              (V{"menu HEADSET [Last Connected]", "menu LAST CONNECTED [Car]", "menu Car [Bond] [Authorize ] [Connect] [Delete ]"}));
    // Set after the menus are up: they are built with the link closed, so that Last Connected is
    // the first row of HEADSET. Connect looks at the link when it is chosen, and with one open it
    // must not reconnect.
    g_conn.is_open = row.open ? 1 : 0;
    select_shown(row.id);
    EXPECT_EQ(RecordingPlatform::Take(), row.want);
    btui_menu_init();
    // Display handles are numbered from this counter, so putting it back makes every row's menus
    // 101, 102 and 103 again, as the "close" records expect.
    RecordingPlatform::counter = 100;
  }
  const BD_ADDR zero = {};
  // Delete was the last row, so its effect is still there to check: the stored gateway address is
  // now all zeros.
  EXPECT_EQ(std::memcmp(btui_hs_settings.last_ag, zero, BD_ADDR_LEN), 0);
  EXPECT_EQ(btui_cb.state, 0x305u);

  std::memcpy(btui_hs_settings.last_ag, kAg, BD_ADDR_LEN);
  btui_hs_menu();
  Select(1);
  // Makes HEADSET, handle 101, the display on top once the list has closed, so the handler finds
  // it there and closes it before building a new one.
  RecordingPlatform::current_display = 101;
  RecordingPlatform::Take();
  btui_menu_dispatch_key(btui_hs_ui.last_conn_handle, BTUI_KEY_SOFT1);
  EXPECT_EQ(RecordingPlatform::Take(), (V{"close 102", "close 101", "menu HEADSET [Last Connected]"}));
  // The device calls, the device table and the bonding state are not covered by TearDown, so they
  // are put back here for the tests that follow.
  btapp_dm_api_reset();
  btui_device_db = {};
  btui_cb.state = 0;
  btui_cb.is_dedicated_bonding = FALSE;
}

}  // namespace
