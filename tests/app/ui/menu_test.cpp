// The display framework: the three callback tables with their wrap rules, closing, key dispatch
// and the headless platform, driven through a platform that records and gives real handles.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/ui/btui_menu.h"
#include "tests/app/ui/recording_platform.h"

namespace {

using uitest::RecordingPlatform;

UINT32 First(UINT32 handle, UINT32 key) {
  RecordingPlatform::Log("first " + std::to_string(handle) + " " + std::to_string(key));
  return 1;
}

UINT32 Second(UINT32 handle, UINT32 key) {
  RecordingPlatform::Log("second " + std::to_string(handle) + " " + std::to_string(key));
  return 2;
}

class MenuFrameworkTest : public ::testing::Test {
 protected:
  void SetUp() override { btui_menu_init(); }
  RecordingPlatform platform_;
};

TEST_F(MenuFrameworkTest, TablesWrapAndDispatchSearchesTheirLiveSlots) {
  struct Row {
    const char* name;
    UINT32 (*show)(UINT32 handle, tBTUI_DISP_CBACK_FN* p_cback);
    UINT32 (*dispatch)(UINT32 handle, UINT32 key);
    const tBTUI_DISP_CBACK* table;
    const INT32* count;
    int size;
    INT32 count_after_wrap;
  };
  const tBTUI_DISP_TABLES& t = btui_disp_tables;
  const Row rows[] = {
      {"menu", [](UINT32 h, tBTUI_DISP_CBACK_FN* cb) { return RecordingPlatform::Menu(h, cb); },
       btui_menu_dispatch_key, t.menu, &t.menu_count, BTUI_MENU_CBACK_MAX, 1},
      {"message box", [](UINT32 h, tBTUI_DISP_CBACK_FN* cb) { return RecordingPlatform::MsgBox(h, cb); },
       btui_msgbox_dispatch_key, t.msg_box, &t.msg_box_count, BTUI_MSGBOX_CBACK_MAX, 0},
      {"edit box", [](UINT32 h, tBTUI_DISP_CBACK_FN* cb) { return RecordingPlatform::EditBox(h, cb); },
       [](UINT32 h, UINT32 key) -> UINT32 {
         btui_editbox_dispatch_key(h, key);
         return 0;
       },
       t.edit_box, &t.edit_box_count, BTUI_EDITBOX_CBACK_MAX, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    btui_menu_init();
    // Handles 1..size fill the table; the push of the last one wraps the count.
    for (int i = 1; i <= row.size; ++i) EXPECT_EQ(row.show(static_cast<UINT32>(i), First), static_cast<UINT32>(i));
    EXPECT_EQ(*row.count, row.count_after_wrap);
    // The next push lands in the wrapped slot; the menu table's slot 0 keeps the first menu.
    row.show(500, Second);
    EXPECT_EQ(row.table[row.count_after_wrap].handle, 500u);
    EXPECT_EQ(row.table[0].handle, row.count_after_wrap == 1 ? 1u : 500u);
    RecordingPlatform::Take();
    row.dispatch(500, BTUI_KEY_SELECT);
    row.dispatch(row.size, BTUI_KEY_SOFT1);  // the last slot: live in the boxes' tables only
    if (row.count_after_wrap == 1) {
      row.dispatch(1, BTUI_KEY_SOFT2);
      EXPECT_EQ(RecordingPlatform::Take(), (std::vector<std::string>{"second 500 12", "first 1 17"}));
    } else {
      row.dispatch(1, BTUI_KEY_SOFT2);  // overwritten
      EXPECT_EQ(RecordingPlatform::Take(),
                (std::vector<std::string>{"second 500 12", "first " + std::to_string(row.size) + " 16"}));
    }
  }
}

TEST_F(MenuFrameworkTest, DispatchReturnsTheFirstMatchingCallbacksResultAndNothingForAnUnknownHandle) {
  RecordingPlatform::Menu(7, Second);
  RecordingPlatform::Menu(7, First);
  RecordingPlatform::MsgBox(8, Second);
  RecordingPlatform::Take();
  EXPECT_EQ(btui_menu_dispatch_key(7, BTUI_KEY_SELECT), 2u);
  EXPECT_EQ(btui_msgbox_dispatch_key(8, BTUI_KEY_SOFT1), 2u);
  EXPECT_EQ(btui_menu_dispatch_key(8, BTUI_KEY_SELECT), 0u);
  EXPECT_EQ(btui_msgbox_dispatch_key(9, BTUI_KEY_SOFT1), 0u);
  EXPECT_EQ(RecordingPlatform::Take(), (std::vector<std::string>{"second 7 12", "second 8 16"}));
}

TEST_F(MenuFrameworkTest, CloseBeginsWithTheMenuTablePopsAtMostOneTopEntryThenClosesAndRefreshes) {
  RecordingPlatform::Menu(1, First);
  RecordingPlatform::MsgBox(2, First);
  RecordingPlatform::EditBox(2, Second);
  RecordingPlatform::Menu(2, Second);
  RecordingPlatform::current_display = 1;
  RecordingPlatform::Take();
  const tBTUI_DISP_TABLES& t = btui_disp_tables;

  // On top of all three tables: only the menu table is popped.
  EXPECT_EQ(btui_close_display(2), 0u);
  EXPECT_EQ(RecordingPlatform::Take(), (std::vector<std::string>{"close 2", "first 1 65535"}));
  EXPECT_EQ(t.menu_count, 1);
  EXPECT_EQ(t.msg_box_count, 1);
  EXPECT_EQ(t.edit_box_count, 1);

  // Below the menu table's top now: the message box goes.
  btui_close_display(2);
  EXPECT_EQ(t.menu_count, 1);
  EXPECT_EQ(t.msg_box_count, 0);
  EXPECT_EQ(t.edit_box_count, 1);
  btui_close_display(2);
  EXPECT_EQ(t.edit_box_count, 0);

  // Not on top of any table: nothing popped, still closed and refreshed; the refresh reaches the
  // current display through the menu table and then the message-box table, and returns the last.
  RecordingPlatform::MsgBox(1, Second);
  RecordingPlatform::Take();
  EXPECT_EQ(btui_close_display(5), 2u);
  EXPECT_EQ(RecordingPlatform::Take(), (std::vector<std::string>{"close 5", "first 1 65535", "second 1 65535"}));
  EXPECT_EQ(t.menu_count, 1);
  EXPECT_EQ(t.msg_box_count, 1);
}

TEST_F(MenuFrameworkTest, WithoutACallbackNothingIsPushedAndTheNullHandleDispatchesNothing) {
  EXPECT_EQ(RecordingPlatform::Menu(4, nullptr), 4u);
  EXPECT_EQ(RecordingPlatform::MsgBox(4, nullptr), 4u);
  EXPECT_EQ(RecordingPlatform::EditBox(4, nullptr), 4u);
  EXPECT_EQ(btui_disp_tables.menu_count + btui_disp_tables.msg_box_count + btui_disp_tables.edit_box_count, 0);

  // The headless platform: every push holds the null handle and no key reaches a callback.
  btui_platform_reset();
  EXPECT_EQ(btui_show_menu(btui_menu_items, 0, First, "T"), 0u);
  EXPECT_EQ(btui_show_msg_box("m", First), 0u);
  btui_show_edit_box(1, First, "e");
  EXPECT_EQ(btui_disp_tables.menu_count, 1);
  RecordingPlatform::Take();
  EXPECT_EQ(btui_menu_dispatch_key(0, BTUI_KEY_SELECT), 0u);
  EXPECT_EQ(btui_msgbox_dispatch_key(0, BTUI_KEY_SOFT1), 0u);
  btui_editbox_dispatch_key(0, BTUI_KEY_SOFT1);
  EXPECT_EQ(btui_close_display(0), 0u);
  EXPECT_EQ(RecordingPlatform::Take(), std::vector<std::string>{});
  EXPECT_EQ(btui_disp_tables.menu_count, 0);  // the close still pops the null handle on top
}

TEST_F(MenuFrameworkTest, InitEmptiesTheTablesAndHandsTheFourDispatchersToThePlatform) {
  RecordingPlatform::Menu(3, First);
  RecordingPlatform::Take();
  btui_menu_init();
  EXPECT_EQ(btui_disp_tables.menu_count, 0);
  EXPECT_EQ(btui_disp_tables.menu[0].handle, 0u);
  ASSERT_EQ(RecordingPlatform::registered.size(), 4u);
  EXPECT_EQ(RecordingPlatform::registered[0], reinterpret_cast<void*>(btui_menu_dispatch_key));
  EXPECT_EQ(RecordingPlatform::registered[1], reinterpret_cast<void*>(btui_editbox_dispatch_key));
  EXPECT_EQ(RecordingPlatform::registered[2], reinterpret_cast<void*>(btui_refresh_display));
  EXPECT_EQ(RecordingPlatform::registered[3], reinterpret_cast<void*>(btui_msgbox_dispatch_key));
}

}  // namespace
