// The settings menus on the recording platform: the rows each menu builds and what choosing a row
// asks of the device manager (its stack calls recorded through btapp_dm_api), test mode, and the
// menu of a peer's Device ID records with the discovery buffer it reads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/btui_app.h"
#include "app/devdb/btui_devdb.h"
#include "app/dm/btapp_dm_ops.h"
#include "app/ui/btui_menu.h"
#include "app/ui/btui_settings_ui.h"
#include "app/ui/ui_install.h"
#include "gki/gki.h"
#include "tests/app/ui/recording_platform.h"

namespace {

using uitest::RecordingPlatform;
using P = RecordingPlatform;
using V = std::vector<std::string>;

std::string N(long v) { return std::to_string(v); }

// Puts logging stubs into the device-manager table that the settings menus call. They write to the
// same log as the platform's screen operations, so a test can check the order of texts, closes and
// stack calls in one list. SetUp calls this after btapp_dm_api_reset, since the stubs replace
// entries of the live table.
void InstallDmRecorders() {
  tBTAPP_DM_API& a = btapp_dm_api;
  a.set_visibility = [](UINT16 d, UINT16 c, UINT8 p, UINT8 cpo) {
    P::Log("visibility " + N(d) + " " + N(c) + " " + N(p) + " " + N(cpo));
  };
  a.enable_test_mode = [] { P::Log("test_mode on"); };
  a.disable_test_mode = [] { P::Log("test_mode off"); };
  a.ble_scatternet_enable = [](BOOLEAN e) { P::Log("scatternet " + N(e)); };
  a.ble_dynamic_scan_enable = [](BOOLEAN e) { P::Log("dyn_scan " + N(e)); };
  a.disable_bluetooth = [] { P::Log("disable_bt"); };
  a.switch_stack = [](UINT8 kind, tBTA_DM_SWITCH_CBACK*) { P::Log("switch " + N(kind)); };
  // The new record gets handle 0x10005, so a later read through the remembered handle appears in
  // the log as "get_di 65541".
  a.set_local_di_record = [](const tSDP_DI_RECORD* p, UINT32* p_handle) -> UINT8 {
    P::Log("set_di primary " + N(p->primary_record));
    *p_handle = 0x10005;
    return 0;
  };
  a.get_local_di_record = [](tSDP_DI_GET_RECORD* p, UINT32* p_handle) -> UINT8 {
    P::Log("get_di " + N(*p_handle));
    p->spec_id = 0x0103;
    p->rec.vendor = 0x000F;
    p->rec.product = 0x1200;
    p->rec.version = 0xD000;
    // Only handle 0 reads back as the primary record, which the menu's text then prints as
    // Primary:[1].
    p->rec.primary_record = *p_handle == 0;
    return 0;
  };
  a.get_di_record = [](UINT8 index, tSDP_DI_GET_RECORD* p, tSDP_DISCOVERY_DB*) -> UINT8 {
    P::Log("get_remote_di " + N(index));
    // Index 3 is the read that fails; the caller then gets no data and has to show its failure
    // text.
    if (index == 3) return 1;
    p->spec_id = 0x0103;
    // The index is worked into the vendor, so record 2 reads back as 1d02. Product and version are
    // left as the caller passed them.
    p->rec.vendor = 0x1D00 + index;
    return 0;
  };
}

class SettingsUiTest : public ::testing::Test {
 protected:
  // The buffer pools are set up once for the suite, before a test takes a discovery buffer from
  // them.
  static void SetUpTestSuite() {
    GKI_init();
    GKI_unlock();
  }
  void SetUp() override {
    corvane_install_app_ui();
    // Built here and not as a plain member, so that the constructor puts its functions into
    // btui_platform after the application UI has been installed.
    platform_ = std::make_unique<RecordingPlatform>();
    btapp_dm_api_reset();
    InstallDmRecorders();
    btui_cb = {};
    btui_settings_test_mode = 0;
    btui_device_db.disc_mode = 0x200;
    btui_device_db.conn_mode = 0x100;
    // Good for one display only: the platform clears next_handle once it is used, and the
    // following display gets 101 from the counter.
    RecordingPlatform::next_handle = 50;
  }
  void TearDown() override {
    btapp_dm_api_reset();
    // Frees a buffer the test left behind. This has to come before btui_cb is cleared, which would
    // lose the only pointer to it.
    if (btui_cb.p_di_buf != nullptr) GKI_freebuf(btui_cb.p_di_buf);
    btui_cb = {};
    platform_.reset();
  }

  // Chooses row `row` (from 0) of the menu the last builder filled, shown under handle 50.
  static V Choose(int row) {
    // Drops the lines logged while the menu was built, so the result holds only what the choice
    // caused.
    P::Take();
    // A copy, because the chosen action may rebuild btui_menu_items while the item is still in
    // use, as adding a DI record does. The platform's pointer to this local is cleared before
    // returning.
    tBTUI_MENU_ITEM item = btui_menu_items[row];
    P::current_item = &item;
    btui_menu_dispatch_key(50, BTUI_KEY_SELECT);
    P::current_item = nullptr;
    return P::Take();
  }

  std::unique_ptr<RecordingPlatform> platform_;
};

TEST_F(SettingsUiTest, SettingsHasTwelveRowsInBasebandAndElevenWhileSwitched) {
  btui_menu_settings();
  const std::string head =
      "menu SETTINGS [Visibility] [BT Name] [Disable BT] [Enable Test Mode] [Disable Test Mode] [DI record] "
      "[MPS record] [LE Settings] ";
  EXPECT_EQ(P::Take(), V{head + "[Switch BB->MM] [Switch BB->BTC] [Add UUID] [Remove UUID]"});
  EXPECT_EQ(btui_menu_items[11].item_id, 12u);
  // A zero item_id ends the table, so this checks that no row follows the twelfth.
  EXPECT_EQ(btui_menu_items[12].item_id, 0u);
  EXPECT_EQ(Choose(9), (V{"close 0", "text Switching from BB->BTC", "switch 3"}));
  EXPECT_EQ(btui_cb.switch_state[BTAPP_DM_SWITCH_MENU], 1);

  // Once switched, the two "Switch BB" rows give way to a single row back to baseband, which
  // leaves eleven. The pending switch picks its label and the kind sent: 4 when coming from MM, 5
  // from BTC.
  btui_cb.switch_state[BTAPP_DM_SWITCHED] = TRUE;
  btui_cb.switch_state[BTAPP_DM_PENDING_SWITCH] = BTAPP_DM_SWITCH_TO_MM;
  btui_menu_settings();
  EXPECT_EQ(P::Take(), V{head + "[Switch MM->BB] [Add UUID] [Remove UUID]"});
  EXPECT_EQ(btui_menu_items[10].item_id, 11u);
  EXPECT_EQ(Choose(8), (V{"close 0", "text Switching from MM->BB", "switch 4"}));
  btui_cb.switch_state[BTAPP_DM_PENDING_SWITCH] = BTAPP_DM_SWITCH_TO_BTC;
  btui_menu_settings();
  EXPECT_EQ(P::Take(), V{head + "[Switch BTC->BB] [Add UUID] [Remove UUID]"});
  EXPECT_EQ(Choose(8), (V{"close 0", "text Switching from BTC->BB", "switch 5"}));
}

TEST_F(SettingsUiTest, EachRowOfVisibilityAndLeSettingsCallsTheDeviceManagerWithItsValues) {
  // The expected visibility line lists discoverable mode, connectable mode, pairable and
  // paired-only, in decimal: 514 is 0x202 and 257 is 0x101.
  struct Row {
    void (*build)();
    int row;
    V want;
    // The expected btui_cb.state after the choice: 0x102 from the visibility menu, 0x119 from the
    // LE menu, and still 0 for LE row 7, which does nothing.
    UINT32 state;
  };
  // Kept: pairable and connectable-to-paired-only (255 each) unless the row sets one.
  const Row rows[] = {
      {btui_menu_visibility, 0, {"text Phone is visible", "visibility 2 1 255 255"}, 0x102},
      {btui_menu_visibility, 1, {"text Phone is connectable to paired device only ", "visibility 255 255 255 1"}, 0x102},
      {btui_menu_visibility, 2, {"text Phone is connectable to all devices ", "visibility 255 255 255 0"}, 0x102},
      {btui_menu_visibility, 3, {"text Phone is not visible", "visibility 0 1 255 255"}, 0x102},
      {btui_menu_visibility, 5, {"text Phone is pairable", "visibility 255 255 1 255"}, 0x102},
      {btui_menu_visibility, 6, {"text Phone is not pairable ", "visibility 255 255 0 255"}, 0x102},
      // The LE modes: the other one of the pair is the current one (0x300 discoverable, 1
      // connectable here).
      {btui_menu_le_settings, 0, {"text Phone is LE discoverable", "visibility 512 1 255 255"}, 0x119},
      {btui_menu_le_settings, 1, {"text Phone is LE non-discoverable", "visibility 0 1 255 255"}, 0x119},
      {btui_menu_le_settings, 2, {"text Phone is LE limited discoverable", "visibility 256 1 255 255"}, 0x119},
      {btui_menu_le_settings, 3, {"text Phone is LE connectable", "visibility 768 256 255 255"}, 0x119},
      {btui_menu_le_settings, 4, {"text Phone is LE non connectable", "visibility 768 0 255 255"}, 0x119},
      {btui_menu_le_settings, 5, {"text Phone is DUMO Visible", "visibility 514 1 255 255"}, 0x119},
      {btui_menu_le_settings, 6, {"text Phone is DUMO Connetable", "visibility 768 257 255 255"}, 0x119},
      {btui_menu_le_settings, 7, {}, 0},
      {btui_menu_le_settings, 8, {"text Scatternet Enabled", "scatternet 1"}, 0x119},
      {btui_menu_le_settings, 9, {"text Scatternet Disabled", "scatternet 0"}, 0x119},
      {btui_menu_le_settings, 10, {"text Dynamic Scan Enabled", "dyn_scan 1"}, 0x119},
      {btui_menu_le_settings, 11, {"text Dynamic Scan DDisabled", "dyn_scan 0"}, 0x119},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.row);
    // Each pass starts from the same state, modes and handle, because a choice changes
    // btui_cb.state and showing the menu uses up next_handle.
    btui_cb.state = 0;
    btui_device_db.disc_mode = 0x300;
    btui_device_db.conn_mode = 1;
    RecordingPlatform::next_handle = 50;
    row.build();
    EXPECT_EQ(Choose(row.row), row.want);
    EXPECT_EQ(btui_cb.state, row.state);
  }
  // Every menu in the loop was given 50, so the counter still stands at 100 and this one gets 101,
  // which must end up in menu_handle.
  btui_menu_le_settings();
  EXPECT_EQ(btui_cb.menu_handle, 101u);
}

TEST_F(SettingsUiTest, EnableTestModeTwiceOnlyShowsEnabledTheSecondTime) {
  btui_menu_settings();
  EXPECT_EQ(Choose(3), (V{"test_mode on", "text Enabling Test Mode"}));
  // The first choice set the test-mode flag, so the second one makes no stack call and only shows
  // a text. Disabling works the same way in reverse.
  EXPECT_EQ(Choose(3), V{"text Enabled Test Mode"});
  EXPECT_EQ(Choose(4), (V{"test_mode off", "text Disabling Test Mode"}));
  EXPECT_EQ(Choose(4), V{"text Disabled Test Mode"});
}

TEST_F(SettingsUiTest, LocalDiRecordMenuGrowsItsGetRowOnceARecordIsAdded) {
  RecordingPlatform::next_handle = 50;
  btui_menu_di_record();
  EXPECT_EQ(P::Take(), V{"menu SETTINGS [Add DI record] [Get Primary DI]"});
  // The trailing 6000 is the display time in milliseconds; the platform logs it only when it
  // differs from 3000.
  EXPECT_EQ(Choose(1),
            (V{"get_di 0", "text Primary:[1] SpecID: [0103] VendorID: [000f] Version [d000] ProductID: [1200] 6000"}));
  // Adding a record closes the menu and shows it again with a third row, before the confirmation
  // text.
  EXPECT_EQ(Choose(0), (V{"set_di primary 0", "close 50", "menu SETTINGS [Add DI record] [Get Primary DI] [Get DI record]",
                          "text Di Record Added."}));
  // The menu shown again took a counter handle, so 50 has to be set anew for Choose to reach this
  // one.
  RecordingPlatform::next_handle = 50;
  btui_menu_di_record();
  EXPECT_EQ(Choose(2)[0], "get_di 65541");
}

TEST_F(SettingsUiTest, PeerDiRecordsOfferThreeRowsAndTheBufferIsFreedOnce) {
  // The menu takes over this buffer: it stays allocated while rows are chosen and is freed when
  // the menu closes.
  btui_cb.p_di_buf = GKI_getbuf(BTAPP_DM_DI_BUF_SIZE);
  // Five records are reported, but the menu stops at three rows; each row's value is the record's
  // index, counted from 1.
  btui_menu_di_records(5);
  EXPECT_EQ(P::Take(), V{"menu DI Record [<record 1>] [<record 2>] [<record 3>]"});
  EXPECT_EQ(btui_menu_items[2].value, 3u);
  EXPECT_EQ(btui_menu_items[3].item_id, 0u);
  // The stub sets neither version nor product, so the zeros show that the record was cleared
  // before the read.
  EXPECT_EQ(Choose(1), (V{"get_remote_di 2",
                          "text Primary:[0] SpecID: [0103] VendorID: [1d02] Version [0000] ProductID: [0000] 6000"}));
  EXPECT_EQ(Choose(2), (V{"get_remote_di 3", "text Get Remote DI record fail."}));
  // Closing the menu lets go of the buffer; the next discovery has none to read.
  btui_menu_dispatch_key(50, BTUI_KEY_SOFT1);
  EXPECT_EQ(btui_cb.p_di_buf, nullptr);

  // None found: the buffer goes (once: ASan sees a second free), and a second call still shows the text.
  btui_cb.p_di_buf = GKI_getbuf(BTAPP_DM_DI_BUF_SIZE);
  P::Take();
  btui_menu_di_records(0);
  EXPECT_EQ(btui_cb.p_di_buf, nullptr);
  // The pointer is already null here, so nothing may be freed and only the text is shown.
  btui_menu_di_records(0);
  EXPECT_EQ(P::Take(), (V{"text No DI record found !", "text No DI record found !"}));
}

}  // namespace
