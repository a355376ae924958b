// The AV sink's and the data gateway's UIs on the recording platform, with recording sink calls and
// a data gateway the test sets: the two starts at enable, the menus' rows by state, the actions
// that hold logic and the typed edit-box texts.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "app/btui_app.h"
#include "app/devdb/btui_devdb.h"
#include "app/disc/btapp_disc.h"
#include "app/profiles/btapp_avk.h"
#include "app/ui/btui_avk_ui.h"
#include "app/ui/btui_dg_ui.h"
#include "app/ui/btui_menu.h"
#include "app/ui/btui_swrap.h"
#include "app/ui/btui_ui_int.h"
#include "host/btui_cfg.h"
#include "tests/app/ui/recording_platform.h"
#include "tests/support/files.h"

namespace {

using uitest::Call;
using uitest::RecordingPlatform;
using uitest::TakeCalls;
using V = std::vector<std::string>;

// The last entry of the display tables is the menu on top, the one a key press reaches. A menu
// must be open, since a count of 0 would index before the start of the table.
UINT32 TopMenu() { return btui_disp_tables.menu[btui_disp_tables.menu_count - 1].handle; }

// SELECT on the top menu's shown row `id` (1-based).
void SelectShown(UINT32 id) {
  // btui_menu_items holds the rows of the latest builder, so this works while the menu on top is
  // also the one built last. With id 2 the current item is btui_menu_items[1].
  RecordingPlatform::current_item = &btui_menu_items[id - 1];
  btui_menu_dispatch_key(TopMenu(), BTUI_KEY_SELECT);
}

// SELECT on the top menu with a row of the given value.
void SelectValue(uintptr_t value) {
  // Static, because current_item still points at it after this function returns.
  static tBTUI_MENU_ITEM item;
  // The text and the row number are fillers and the value alone tells the row. A test can thus
  // send a value the menu is not showing, such as Enable while the sink is already enabled.
  item = {"", value, 1};
  RecordingPlatform::current_item = &item;
  btui_menu_dispatch_key(TopMenu(), BTUI_KEY_SELECT);
}

// Types `text` into the top edit box and presses `key`.
void Type(const char* p_text, UINT32 key = BTUI_KEY_SOFT1) {
  // For an edit box the platform's current item is the typed text itself, not a menu row. SOFT1
  // accepts the text and SOFT2 cancels it. An edit box must be open, as the last table entry is
  // used.
  RecordingPlatform::current_item = p_text;
  btui_editbox_dispatch_key(btui_disp_tables.edit_box[btui_disp_tables.edit_box_count - 1].handle, key);
}

// ----- AV sink -----------------------------------------------------------------------------------

class AvkUiTest : public ::testing::Test {
 protected:
  // Starts from an enabled sink with no connection and the file dump off, so a test sets just the
  // state it is about. The sink's entry points are swapped for lambdas that log a line and do
  // nothing else, so btapp_avk_cb changes only where the UI or the test writes it.
  void SetUp() override {
    btui_menu_init();
    btapp_avk_cb = {};
    btapp_avk_cb.enabled = 1;
    btui_cfg.avk_included = 1;
    btui_cfg.avk_file_dump = 0;
    // The lambdas fill the table by position, so their order must follow the table's members.
    // Several share a signature, such as close, rc_open and rc_close, and swapping two of those
    // would still compile. The open line shows just the last address byte, which is why the tests
    // tell devices apart by bd_addr[5].
    btui_avk_calls = {
        [] { Call("init"); },
        [] { Call("disable"); },
        [](BOOLEAN on) { Call("seps " + std::to_string(on)); },
        [](const BD_ADDR a, tBTA_AVK_HNDL h) { Call("open " + std::to_string(a[5]) + " " + std::to_string(h)); },
        [] { Call("close"); },
        [] { Call("rc_open"); },
        [] { Call("rc_close"); },
        [](UINT8 op) { Call("rc_cmd " + std::to_string(op)); },
        [](UINT8 id) { Call("capab " + std::to_string(id)); },
        [] { Call("list_attr"); },
        [](UINT8 n, const UINT8* p) {
          // The values are listed without their count, so four bytes 1, 2, 3, 4 give "cur_value 1
          // 2 3 4".
          std::string s = "cur_value";
          for (int i = 0; i < n; ++i) s += " " + std::to_string(p[i]);
          Call(s);
        },
        [](UINT8 n, const UINT32* p) {
          std::string s = "element";
          for (int i = 0; i < n; ++i) s += " " + std::to_string(p[i]);
          Call(s);
        },
        [] { Call("play_status"); },
        [](UINT8 ev, UINT32 interval) { Call("notif " + std::to_string(ev) + " " + std::to_string(interval)); },
        [](UINT8 pdu) { Call("cont " + std::to_string(pdu)); },
        [](UINT8 pdu) { Call("abort " + std::to_string(pdu)); },
        [](UINT8 scope, UINT32 start, UINT32 end, UINT8 n, UINT32*) {
          // The attribute list is left out and its count comes last, so "folder 1 0 4294967295 0"
          // is scope 1, items 0 to 0xFFFFFFFF and no attributes.
          Call("folder " + std::to_string(scope) + " " + std::to_string(start) + " " + std::to_string(end) + " " +
               std::to_string(n));
        },
        [](UINT8 scope) { Call("num_items " + std::to_string(scope)); },
    };
    // Both logs are emptied last, so that output from the set-up cannot show up in a test's first
    // comparison.
    TakeCalls();
    RecordingPlatform::Take();
  }
  // The call table, the sink's state and the configuration are globals shared with the other tests
  // in the program, so they go back to their defaults here.
  void TearDown() override {
    btui_avk_calls_reset();
    btapp_avk_cb = {};
    btui_cfg_set_defaults();
  }
  // As a member it exists before SetUp runs and outlives TearDown, so the menu code has a platform
  // for the whole test.
  RecordingPlatform platform_;
};

// Runs the init twice, first with the sink left out of the configuration, where it must neither
// start anything nor fill the menu slot, then with it included.
TEST_F(AvkUiTest, InitStartsTheSinkWithItsDefaultsAndFillsTheMenuSlot) {
  btui_cfg.avk_ui.p_menu = nullptr;
  btui_cfg.avk_included = 0;
  btui_avk_ui_init();
  EXPECT_TRUE(TakeCalls().empty());
  EXPECT_EQ(btui_cfg.avk_ui.p_menu, nullptr);

  btui_cfg.avk_included = 1;
  // A different name is planted first, so finding "avk" afterwards proves that the init wrote it.
  std::snprintf(btapp_avk_cb.dump_base, sizeof btapp_avk_cb.dump_base, "old");
  btui_avk_ui_init();
  EXPECT_EQ(TakeCalls(), V{"init"});
  EXPECT_EQ(btui_cfg.avk_ui.p_menu, &btui_avk_menu);
  EXPECT_STREQ(btapp_avk_cb.dump_base, "avk");

  // The script's start report carries the first codec byte on success, the second on failure.
  tBTA_AVK data = {};
  // The zeroed data reads as status 0, success. The second report changes the status alone, so the
  // two lines differ in their third number, 773 against 777, and in the fourth, which is the
  // status.
  btui_swrap_avk_report(BTA_AVK_START_EVT, &data);
  data.start.status = 1;
  btui_swrap_avk_report(BTA_AVK_START_EVT, &data);
  EXPECT_EQ(RecordingPlatform::Take(), (V{"report 0 20 773 0 -1 -1 -1", "report 0 20 777 1 -1 -1 -1"}));
}

TEST_F(AvkUiTest, AvSnkRowsFollowTheSinkState) {
  struct Row {
    UINT8 enabled;
    UINT16 status;
    UINT8 seps_disabled;
    const char* want;
  };
  // A disabled sink offers Enable whatever its status bits say. An open stream puts Close in place
  // of the Last Connected, SEP and Filedump rows, while an open remote control link alone does
  // not. The SEP row names the action to take, so it reads Enable when the SEPs are disabled.
  const Row rows[] = {
      {0, BTAPP_AVK_ST_SIG_OPEN, 0, "menu AV SNK [Enable]"},
      {1, BTAPP_AVK_ST_SIG_OPEN | BTAPP_AVK_ST_RC_OPEN, 0, "menu AV SNK [Close] [Disable] [RC Command]"},
      {1, BTAPP_AVK_ST_RC_OPEN, 0, "menu AV SNK [Last Connected] [Disable Sink SEPs] [Filedump] [Disable] [RC Command]"},
      {1, 0, 1, "menu AV SNK [Last Connected] [Enable Sink SEPs] [Filedump] [Disable] [RC Command]"},
  };
  // The wanted text doubles as the trace label, and reading the log in each pass leaves it empty
  // for the next.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.want);
    btapp_avk_cb.enabled = row.enabled;
    btapp_avk_cb.status = row.status;
    btapp_avk_cb.seps_disabled = row.seps_disabled;
    btui_avk_menu();
    EXPECT_EQ(RecordingPlatform::Take(), V{row.want});
  }
}

TEST_F(AvkUiTest, AvSnkActions) {
  struct Row {
    UINT16 status;
    uintptr_t value;
    V calls;
    V shown;  // after the menu (handle 101)
  };
  // The calls and the screen output are compared apart, so the refused Disable must show its text
  // and also send no "disable". After Disable Sink SEPs the rebuilt menu still offers the same
  // row, because the recorded call leaves seps_disabled at 0.
  const Row rows[] = {
      {0, BTUI_AVK_ROW_ENABLE, {"init"}, {"close 101"}},
      // Disable with a stream connected refuses and still closes the menu.
      {BTAPP_AVK_ST_SIG_OPEN,
       BTUI_AVK_ROW_DISABLE,
       {},
       {"text AVK is connected. Close connection first to disable AVK.", "close 101"}},
      {0, BTUI_AVK_ROW_DISABLE, {"disable"}, {"close 101"}},
      {0,
       BTUI_AVK_ROW_DISABLE_SEPS,
       {"seps 0"},
       {"close 101", "menu AV SNK [Last Connected] [Disable Sink SEPs] [Filedump] [Disable] [RC Command]"}},
      {0, BTUI_AVK_ROW_ENABLE_SEPS, {"seps 1"}, {}},
      {BTAPP_AVK_ST_SIG_OPEN, BTUI_AVK_ROW_CLOSE, {"close"}, {}},
      {BTAPP_AVK_ST_SIG_OPEN, BTUI_AVK_ROW_LAST_CONNECTED, {}, {"text AVK already connected"}},
      {0, BTUI_AVK_ROW_FILEDUMP, {}, {"menu Filedump [Dump Name] [Enable Filedump]"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value);
    // Emptying the menu tables and setting the counter to 100 makes the next menu 101 in each
    // pass, the handle the "close 101" entries rely on.
    btui_menu_init();
    RecordingPlatform::counter = 100;
    btapp_avk_cb.status = row.status;
    btui_avk_menu();
    // Drops the line for the menu itself, so that what is read after the key comes from the action
    // alone.
    RecordingPlatform::Take();
    // Chosen by value, not by position, because some rows are not on the menu in that state:
    // Enable on an enabled sink, or Last Connected with a stream open.
    SelectValue(row.value);
    EXPECT_EQ(TakeCalls(), row.calls);
    EXPECT_EQ(RecordingPlatform::Take(), row.shown);
  }
}

TEST_F(AvkUiTest, LastConnectedNamesTheSavedSourceOrForgetsAnUnknownOne) {
  // One saved device with an address that is zero but for its last byte, 7. The same address is
  // stored as the last source, so the lookup finds "Phone".
  btui_device_db = {};
  tBTUI_REM_DEVICE& d = btui_device_db.device[0];
  d.in_use = TRUE;
  d.bd_addr[5] = 7;
  std::strcpy(d.name, "Phone");
  std::memcpy(btui_avk_last_addr, d.bd_addr, BD_ADDR_LEN);
  btui_avk_menu();  // 101
  SelectValue(BTUI_AVK_ROW_LAST_CONNECTED);
  // Each choice opens another menu on top: the list is 102 and the device menu 103. Row 3 of the
  // latter is Connect, which logs address byte 7 and handle 0 and leaves the menu open for the
  // Delete below.
  SelectShown(1);
  SelectShown(3);  // Connect
  EXPECT_EQ(RecordingPlatform::Take(),
            (V{"menu AV SNK [Last Connected] [Disable Sink SEPs] [Filedump] [Disable] [RC Command]",
               "menu LAST CONNECTED [Phone]", "menu Phone [Bond] [Authorize ] [Connect] [Delete ]"}));
  EXPECT_EQ(TakeCalls(), V{"open 7 0"});
  // Delete forgets the source, closes the device menu and the list, and builds AV SNK again.
  SelectShown(4);
  // The inner menu closes before the list under it, and AV SNK is rebuilt before the text appears.
  // The stored address must then be zero again, or Last Connected would go on naming a deleted
  // device.
  EXPECT_EQ(RecordingPlatform::Take(),
            (V{"close 103", "close 102",
               "menu AV SNK [Last Connected] [Disable Sink SEPs] [Filedump] [Disable] [RC Command]",
               "text Device Deleted"}));
  const BD_ADDR zero = {};
  EXPECT_EQ(std::memcmp(btui_avk_last_addr, zero, BD_ADDR_LEN), 0);

  // A stored source no saved record has is cleared.
  btui_avk_last_addr[0] = 9;
  // The address now starts with 9, which matches no record. A message box appears in place of the
  // list, and the lookup itself wipes the address.
  SelectValue(BTUI_AVK_ROW_LAST_CONNECTED);
  EXPECT_EQ(RecordingPlatform::Take(), V{"msgbox NO Last Connected Device"});
  EXPECT_EQ(std::memcmp(btui_avk_last_addr, zero, BD_ADDR_LEN), 0);
  // The fixture's TearDown does not touch the device table, so it is emptied here for the tests
  // that follow.
  btui_device_db = {};
}

TEST_F(AvkUiTest, DumpNameIsBoundedAndMustStayInTheDumpFolder) {
  std::snprintf(btapp_avk_cb.dump_base, sizeof btapp_avk_cb.dump_base, "avk");
  btui_avk_menu();
  SelectValue(BTUI_AVK_ROW_FILEDUMP);
  SelectShown(1);
  // Forty characters exceed the limit, and the first 32 are kept, not refused. The counter is set
  // to 5 beforehand to show that a new name starts it again at 0.
  const std::string forty(40, 'd');
  btapp_avk_cb.dump_counter = 5;
  Type(forty.c_str());
  EXPECT_EQ(std::string(btapp_avk_cb.dump_base), forty.substr(0, 32));
  EXPECT_EQ(btapp_avk_cb.dump_counter, 0);
  V shown = RecordingPlatform::Take();
  EXPECT_EQ(shown.back(), "text Name Changed: " + forty.substr(0, 32));

  // The parent folder, both path separators, a drive prefix, a reserved Windows device name and an
  // empty text are refused, as a dump name must be a plain file name. The counter is 3 before each
  // try, so a refused name that still reset it to 0 would be noticed.
  for (const char* bad : {"..", "a/b", "a\\b", "c:x", "CON", ""}) {
    SCOPED_TRACE(bad);
    btapp_avk_cb.dump_counter = 3;
    // The edit box has closed by now and Filedump is on top with its rows still in the array, so
    // row 1 opens a new box.
    SelectShown(1);
    Type(bad);
    EXPECT_EQ(std::string(btapp_avk_cb.dump_base), forty.substr(0, 32));
    EXPECT_EQ(btapp_avk_cb.dump_counter, 3);
    EXPECT_EQ(RecordingPlatform::Take().back(), "text Invalid Name");
  }
  // Cancel keeps the name.
  SelectShown(1);
  // "other" would pass as a name, so the unchanged name shows that the key decided and not the
  // text.
  Type("other", BTUI_KEY_SOFT2);
  EXPECT_EQ(std::string(btapp_avk_cb.dump_base), forty.substr(0, 32));
}

TEST_F(AvkUiTest, FiledumpToggleFlipsTheDumpSwitchAtRunTime) {
  btui_avk_menu();
  SelectValue(BTUI_AVK_ROW_FILEDUMP);
  RecordingPlatform::Take();
  // SetUp left the dump off, so row 2 reads Enable. Choosing it closes the menu and builds it
  // again, because a row's text is fixed when the menu is built.
  SelectShown(2);
  EXPECT_EQ(btui_cfg.avk_file_dump, 1);
  EXPECT_EQ(RecordingPlatform::Take(),
            (V{"close 102", "menu Filedump [Dump Name] [Disable Filedump]", "text AVK filedump Enabled"}));
  // This reaches the rebuilt menu, where the same row now switches the dump off.
  SelectShown(2);
  EXPECT_EQ(btui_cfg.avk_file_dump, 0);
  EXPECT_EQ(RecordingPlatform::Take().back(), "text AVK filedump Disabled");
}

TEST_F(AvkUiTest, RcCommandMenuOffersOnlyOpenWithoutAvrcpAndItsSubMenusAreEmpty) {
  // The status is 0 from SetUp, so no remote control link is open and the command menu has a
  // single row. Choosing it closes menu 102, which leaves AV SNK on top to open the command menu
  // again.
  btui_avk_menu();
  SelectValue(BTUI_AVK_ROW_RC_COMMAND);
  EXPECT_EQ(RecordingPlatform::Take().back(), "menu AVK RC Cmd [Open AVRCP]");
  SelectShown(1);
  EXPECT_EQ(TakeCalls(), V{"rc_open"});
  EXPECT_EQ(RecordingPlatform::Take(), (V{"close 102", "text Opening RC"}));
  SelectValue(BTUI_AVK_ROW_RC_COMMAND);
  RecordingPlatform::Take();
  // These values are not on the menu without a link, so they are sent by value. Each still opens a
  // titled menu, but without rows, which the search for '[' checks.
  for (uintptr_t sub : {0x110, 0x231, 0x171}) {
    SelectValue(sub);
    const V shown = RecordingPlatform::Take();
    // An assertion that stops the test, since the next line reads the first element.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].find('['), std::string::npos) << shown[0];
    // Closes the sub-menu, so that the next value goes to the command menu and not to this one.
    btui_menu_dispatch_key(TopMenu(), BTUI_KEY_SOFT1);
    RecordingPlatform::Take();
  }
  EXPECT_TRUE(TakeCalls().empty());
}

TEST_F(AvkUiTest, RcCommandValuesDispatchOnTheirHighByte) {
  btapp_avk_cb.status = BTAPP_AVK_ST_RC_OPEN;
  btui_avk_menu();
  SelectValue(BTUI_AVK_ROW_RC_COMMAND);
  EXPECT_EQ(RecordingPlatform::Take().back(),
            "menu AVK RC Cmd [Close AVRCP] [PLAY] [STOP] [PAUSE] [FORWARD] [BACKWARD] [VOL UP] [VOL DOWN] "
            "[CAPABILITIES] [LIST ATTR'TS] [SET'GS VALUE] [GET ATTR'TS] [GET STATUS] [REG NOTIF] [REG CONT RESP] "
            "[ABORT CONT RESP] [FOLDER ITEMS] [GetNumItems Now]");
  struct Row {
    uintptr_t value;
    V calls;
    std::string last_shown;  // "" nothing shown
  };
  // A value with high byte 0 is sent whole as the operation: 0x44 gives "rc_cmd 68", and the two
  // volume keys also show a text. With high byte 1 the low byte picks the request, so 0x111 lists
  // the attributes and 0x130 asks for the play status.
  const Row rows[] = {
      {0x44, {"rc_cmd 68"}, ""},
      {0x41, {"rc_cmd 65"}, "text Volume Up"},
      {0x42, {"rc_cmd 66"}, "text Volume Down"},
      {0x111, {"list_attr"}, ""},
      {0x113, {"cur_value 1 2 3 4"}, ""},
      {0x120, {"element 1 2 3 4 5 6 7"}, ""},
      {0x130, {"play_status"}, ""},
      {0x175, {"num_items 3"}, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value);
    SelectValue(row.value);
    EXPECT_EQ(TakeCalls(), row.calls);
    const V shown = RecordingPlatform::Take();
    // Nothing shown compares as an empty text; otherwise just the last line counts.
    EXPECT_EQ(shown.empty() ? "" : shown.back(), row.last_shown);
  }
  // The sub-menus: a row of each, then SOFT1 back to "AVK RC Cmd".
  struct Sub {
    uintptr_t value;
    const char* shown;
    UINT32 row;
    const char* call;
  };
  // The row counts from 1 while the number sent is the row's own value: row 2 of Scope sends scope
  // 1, and row 2 of Capab sends 3. The third notification row sends event 13 with an interval of
  // 5.
  const Sub subs[] = {
      {0x110, "menu AVK RC Capab [COMPANY ID] [EVENTS SUP'TED]", 2, "capab 3"},
      {0x231, "menu AVK RC Notif [PBACK CHANGE] [TRACK CHANGE] [NOTIF VOL CHANGE]", 3, "notif 13 5"},
      {0x171, "menu Scope [MP LIST] [MP VIRTUAL FS] [SEARCH] [NOW PLAYING]", 2, "folder 1 0 4294967295 0"},
  };
  for (const Sub& sub : subs) {
    SCOPED_TRACE(sub.shown);
    SelectValue(sub.value);
    EXPECT_EQ(RecordingPlatform::Take(), V{sub.shown});
    SelectShown(sub.row);
    EXPECT_EQ(TakeCalls(), V{sub.call});
    btui_menu_dispatch_key(TopMenu(), BTUI_KEY_SOFT1);
    RecordingPlatform::Take();
  }

  // The continuing-response boxes read the typed PDU id as hexadecimal; other text sends nothing.
  SelectValue(0x140);
  EXPECT_EQ(RecordingPlatform::Take(), (V{"editbox 2 Cont Rsp (0x00)", "text Enter PDU"}));
  // 0x140 continues and 0x141 aborts. "0x20" gives 32, and "31" is hexadecimal without a prefix
  // too, giving 49.
  Type("0x20");
  SelectValue(0x141);
  Type("31");
  SelectValue(0x140);
  Type("zz");
  SelectValue(0x140);
  // Valid hexadecimal, but 511 does not fit the one-byte PDU id. It is dropped like "zz" and not
  // cut down to 0xFF, so two calls are logged for four entries.
  Type("1FF");
  EXPECT_EQ(TakeCalls(), (V{"cont 32", "abort 49"}));

  // High byte 4 closes the remote control link; the value is not passed on as an operation.
  SelectValue(0x409);
  EXPECT_EQ(TakeCalls(), V{"rc_close"});
  EXPECT_EQ(RecordingPlatform::Take().back(), "text Closing RC");
}

// ----- Data gateway ------------------------------------------------------------------------------

struct DgState {
  // What the faked gateway answers. The index is the application: 0 SPP, 1 DUN, 2 FAX and 3 the
  // client, as the wanted rows below show.
  bool open[BTUI_DG_NUM_APPS] = {};
  UINT8 service_id = 0;
  int starts = 0;
};
// Global, because the table takes plain function pointers and a lambda that captured a local could
// not be stored there.
DgState g_dg;

class DgUiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    btui_menu_init();
    g_dg = {};
    btui_dg_spp_test_running = 0;
    // Filled by position, like the sink's table. An open or close is logged but does not change
    // the open flags, so a test moves the gateway to a new state itself.
    btui_dg_seam = {[](UINT8 id) -> BOOLEAN { return id < BTUI_DG_NUM_APPS && g_dg.open[id] ? TRUE : FALSE; },
                    []() -> UINT8 { return g_dg.service_id; },
                    [](const BD_ADDR a) { Call("dg_open " + std::to_string(a[5])); },
                    [](UINT8 id) { Call("dg_close " + std::to_string(id)); }, [] { ++g_dg.starts; }};
    // With loopback on, the SPP Test row is offered as soon as an SPP connection is open.
    btui_cfg.spp_loopback = 1;
    btui_cfg.spp_senddata = 0;
    TakeCalls();
    RecordingPlatform::Take();
  }
  void TearDown() override {
    btui_dg_seam_reset();
    btui_dg_spp_test_running = 0;
    btui_cfg_set_defaults();
    btui_cb = {};
    btui_device_db = {};
  }
  RecordingPlatform platform_;
};

TEST_F(DgUiTest, InitRunsAtEnableForEachOfTheFourServiceBitsAndNotWithoutThem) {
  testsupport::TempFolder folder("ui-dg-registration");
  struct Row {
    const char* text;
    int starts;
  };
  // Each of the first four texts switches off three services and leaves the fourth at its default,
  // so the single start must come from that one. The last switches off all four.
  const Row rows[] = {
      {"DUN_SUPPORTED=0\nFAX_SUPPORTED=0\nDG_CLIENT_SUPPORTED=0\n", 1},  // SPP
      {"SPP_SUPPORTED=0\nFAX_SUPPORTED=0\nDG_CLIENT_SUPPORTED=0\n", 1},  // DUN
      {"SPP_SUPPORTED=0\nDUN_SUPPORTED=0\nDG_CLIENT_SUPPORTED=0\n", 1},  // FAX
      {"SPP_SUPPORTED=0\nDUN_SUPPORTED=0\nFAX_SUPPORTED=0\n", 1},        // client
      {"SPP_SUPPORTED=0\nDUN_SUPPORTED=0\nFAX_SUPPORTED=0\nDG_CLIENT_SUPPORTED=0\n", 0},
  };
  // The other profiles' starts are removed for the test, so running the starts reaches the gateway
  // alone. The table is put back at the end because TearDown does not do it.
  const tBTUI_APP_PROFILE_STARTS kept = btui_app_profile_starts;
  btui_app_profile_starts = {};
  btui_app_profile_starts.dg = btui_dg_ui_init;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    std::FILE* f = std::fopen(folder.File("btui_cfg.txt").c_str(), "wb");
    std::fputs(row.text, f);
    std::fclose(f);
    // The location must be set before the configuration is read, and the file is rewritten in each
    // pass.
    btui_cfg_set_location(folder.path().c_str(), "btui_cfg.txt");
    btui_app_cfg_init();
    g_dg.starts = 0;
    EXPECT_TRUE(btui_app_run_profile_starts());
    EXPECT_EQ(g_dg.starts, row.starts);
    // The last pass follows four that filled these slots, so the null menu and handler also show
    // that the old values do not survive a new configuration.
    EXPECT_EQ(btui_cfg.dg_ui.p_menu, row.starts != 0 ? &btui_dg_menu : nullptr);
    EXPECT_EQ(btui_cfg.dg_ui.p_event_hdlr != nullptr, row.starts != 0);
  }
  btui_app_profile_starts = kept;
  btui_cfg_set_location(nullptr, nullptr);
}

TEST_F(DgUiTest, DataConnectionRowsByOpenEntriesAndTheSppTestKeys) {
  struct Row {
    std::vector<int> open;
    UINT8 service_id;
    UINT8 loopback;
    UINT8 senddata;
    UINT8 test_running;
    const char* want;
  };
  // View Devices appears with nothing open. SPP Test needs loopback or send-data on, no test
  // running, and an open SPP connection or an open client whose service id is 1. In the {1, 2} row
  // that id is 1 as well, but the client is closed, so there is no test row.
  const Row rows[] = {
      {{}, 1, 1, 1, 0, "menu Data Connection [View Devices]"},
      {{0}, 0, 1, 0, 0, "menu Data Connection [Disconnect SPP] [SPP Test]"},
      {{0}, 0, 0, 1, 0, "menu Data Connection [Disconnect SPP] [SPP Test]"},
      {{0}, 0, 0, 0, 0, "menu Data Connection [Disconnect SPP]"},
      {{0}, 0, 1, 1, 1, "menu Data Connection [Disconnect SPP]"},
      {{3}, 2, 1, 1, 0, "menu Data Connection [Disconnect client]"},
      {{3}, 1, 1, 0, 0, "menu Data Connection [Disconnect client] [SPP Test]"},
      {{3}, 1, 0, 0, 0, "menu Data Connection [Disconnect client]"},
      {{1, 2}, 1, 1, 1, 0, "menu Data Connection [Disconnect DUN] [Disconnect FAX]"},
      {{0, 1, 2, 3}, 2, 1, 0, 0,
       "menu Data Connection [Disconnect SPP] [Disconnect DUN] [Disconnect FAX] [Disconnect client] [SPP Test]"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.want);
    // Cleared in each pass, or an entry opened for one row would still be open in the next.
    g_dg = {};
    for (int i : row.open) g_dg.open[i] = true;
    g_dg.service_id = row.service_id;
    btui_cfg.spp_loopback = row.loopback;
    btui_cfg.spp_senddata = row.senddata;
    btui_dg_spp_test_running = row.test_running;
    btui_dg_menu();
    EXPECT_EQ(RecordingPlatform::Take(), V{row.want});
  }
}

TEST_F(DgUiTest, DisconnectRowsCloseTheirEntryAndSppTestShowsItsScreens) {
  g_dg.open[1] = true;
  g_dg.open[0] = true;
  btui_dg_menu();  // 101
  // Rows follow the application index, not the order of opening, so row 2 is DUN and closes entry
  // 1.
  SelectShown(2);
  EXPECT_EQ(TakeCalls(), V{"dg_close 1"});
  EXPECT_EQ(RecordingPlatform::Take(), (V{"menu Data Connection [Disconnect SPP] [Disconnect DUN] [SPP Test]",
                                          "close 101", "text Disconnecting"}));
  btui_dg_menu();  // 102
  // The flags did not change, so the rows are the same and SPP Test is third. Its first box is
  // 103, which closes before the details box, 104, is shown.
  SelectShown(3);
  EXPECT_EQ(btui_dg_spp_test_running, 1);
  EXPECT_EQ(RecordingPlatform::Take(), (V{"menu Data Connection [Disconnect SPP] [Disconnect DUN] [SPP Test]",
                                          "msgbox SPP TEST", "close 103",
                                          "msgbox SPP TEST      DETAILS IN MMI TERMINAL   "}));
  // Dismissing the details box ends the test, which lets the SPP Test row come back.
  btui_msgbox_dispatch_key(104, BTUI_KEY_SOFT1);
  EXPECT_EQ(btui_dg_spp_test_running, 0);
}

TEST_F(DgUiTest, DevicesAreChosenByTheClientsServiceIdAndConnectWaitsForAFreeClient) {
  btui_dm_display_install();
  // The services field is a bit mask indexed by service id. With the client's id at 2 the list
  // keeps records that have 1 << 2, so Dialup is listed and Serial is not.
  auto add = [](int slot, UINT8 last, const char* name, UINT32 services) {
    tBTUI_REM_DEVICE& d = btui_device_db.device[slot];
    d = {};
    d.in_use = TRUE;
    d.bd_addr[5] = last;
    d.services = services;
    std::strcpy(d.name, name);
  };
  btui_device_db = {};
  add(0, 1, "Serial", 1u << 1);
  add(1, 2, "Dialup", 1u << 2);
  g_dg.service_id = 2;
  btui_dg_menu();  // 101
  SelectShown(1);  // View Devices: 102
  SelectShown(1);  // Dialup: 103
  EXPECT_EQ(RecordingPlatform::Take(), (V{"menu Data Connection [View Devices]", "menu SAVED DEVICES [Dialup]",
                                          "menu Dialup [Connect] [Delete ]"}));
  // While the client is in use Connect does nothing at all, not even a text, and the menu stays
  // open. The same row works once the client is free.
  g_dg.open[BTUI_DG_APP_CLIENT] = true;
  SelectShown(1);
  EXPECT_TRUE(TakeCalls().empty());
  EXPECT_TRUE(RecordingPlatform::Take().empty());
  g_dg.open[BTUI_DG_APP_CLIENT] = false;
  SelectShown(1);
  EXPECT_EQ(TakeCalls(), V{"dg_open 2"});
  EXPECT_EQ(RecordingPlatform::Take(), V{"text Connecting"});

  // Static, so that the lambda can write to it without capturing.
  static std::string searched;
  btapp_disc_calls.search = [](const tBTM_INQ_PARMS* p, UINT32 services, tBTA_DM_SEARCH_CBACK*) {
    char text[64];
    std::snprintf(text, sizeof text, "mode %u services 0x%x", p->mode, services);
    searched = text;
  };
  // The key goes to the device list, 102, and not to the device menu above it. The search asks for
  // the client's service alone: id 2 gives the mask 0x4.
  btui_menu_dispatch_key(102, BTUI_KEY_SOFT2);
  EXPECT_EQ(searched, "mode 1 services 0x4");
  EXPECT_EQ(btui_cb.search_state, 0x206u);
  // The fixture does not restore the discovery calls, so it is done here.
  btapp_disc_reset_calls();
}

}  // namespace
