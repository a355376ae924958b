// The object push client application's file list as a user sees it: the "Send File" menu when a
// display is plugged in, otherwise numbered lines in the UI message buffer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/btui_app.h"
#include "app/dm/btui_dm_mmi.h"
#include "app/profiles/btapp_opp.h"
#include "host/btui_cfg.h"
#include "tests/support/files.h"

namespace {

namespace fs = std::filesystem;

struct Shown {
  std::string title;
  std::vector<std::string> items;  // "text=value"
  std::string msg_box;
  bool cback = false;
};
Shown g_shown;

UINT32 FakeMenu(const tBTUI_MENU* p_menu, tBTUI_MENU_SELECT_CBACK* p_cback) {
  g_shown.title = p_menu->p_title;
  for (int i = 0; i < p_menu->count; ++i)
    g_shown.items.push_back(std::string(p_menu->p_items[i].p_text) + "=" + std::to_string(p_menu->p_items[i].value));
  g_shown.cback = p_cback != nullptr;
  return 7;
}

UINT32 FakeMsgBox(const char*, const char* p_text, tBTUI_DIALOG_CBACK*) {
  g_shown.msg_box = p_text;
  return 8;
}

class OpcFileListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    btui_cfg_set_defaults();
    std::snprintf(btui_cfg.root_path, sizeof btui_cfg.root_path, "%s", program_.path().c_str());
    btui_cb.ui_msg_collect = TRUE;
    btui_platform_msg_clear();
    g_shown = Shown{};
  }
  void TearDown() override {
    btui_dm_display = tBTUI_DM_DISPLAY{};
    btui_cb.ui_msg_collect = FALSE;
  }
  void Add(const std::string& name) {
    const fs::path opc = fs::path(program_.path()) / "test_files" / "opc";
    fs::create_directories(opc);
    std::ofstream(opc / name) << "x";
  }
  testsupport::TempFolder program_{"opc-file-list"};
};

// Without a display: one numbered line per file and the way back, or "No Files" alone.
TEST_F(OpcFileListTest, LinesInTheMessageBufferWithoutADisplay) {
  EXPECT_EQ(btui_platform_opc_list_files(), 0);
  EXPECT_STREQ(btui_cb.ui_msg, " No Files\n");
  btui_platform_msg_clear();
  Add("card.vcf");
  EXPECT_EQ(btui_platform_opc_list_files(), 1);
  EXPECT_STREQ(btui_cb.ui_msg, " 1  card.vcf \n 0.Previous Menu \n");
}

// With a display: the "Send File" menu with each name cut to 16 characters (the list keeps the
// whole name), its index as the value; an empty folder shows "No Files" instead.
TEST_F(OpcFileListTest, TheSendFileMenuWithADisplay) {
  btui_dm_display.show_menu = FakeMenu;
  btui_dm_display.show_msg_box = FakeMsgBox;
  EXPECT_EQ(btui_platform_opc_list_files(), 0);
  EXPECT_EQ(g_shown.msg_box, "No Files");
  EXPECT_TRUE(g_shown.title.empty());
  Add("a-rather-long-file-name.vcf");
  EXPECT_EQ(btui_platform_opc_list_files(), 1);
  EXPECT_EQ(g_shown.title, "Send File");
  EXPECT_EQ(g_shown.items, std::vector<std::string>{"a-rather-long-fi=0"});
  EXPECT_TRUE(g_shown.cback);
  EXPECT_STREQ(btapp_opc_listed_file(0), "a-rather-long-file-name.vcf");
  EXPECT_EQ(btui_cb.menu_handle, 7u);
  EXPECT_STREQ(btui_cb.ui_msg, "");
}

}  // namespace
