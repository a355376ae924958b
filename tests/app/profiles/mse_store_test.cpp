// The message store's status changes on a generated instance tree: deleted moves a key file into
// telecom\msg\deleted from any folder, undeleted moves it into the inbox whatever it came from,
// read sets the key file's read key and keeps its other keys; refused handles and missing
// messages fail and move nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/profiles/btapp_mse_keys.h"
#include "app/profiles/btapp_mse_store.h"
#include "os/fs.h"
#include "tests/support/files.h"

namespace {

namespace fs = std::filesystem;

class MseStoreTest : public ::testing::Test {
 protected:
  MseStoreTest() {
    for (const char* f : {"inbox", "outbox", "sent", "deleted"}) fs::create_directories(Msg(f));
    Key("inbox", "2a", "subject = <Lunch? read = 1>\r\nread = 0\r\nsize = 120\r\n");
    Key("sent", "3b", "subject = <Sent one>\r\nread = 1\r\n");
    Key("inbox", "5d", "subject = <No read key>\r\n");
  }
  fs::path Msg(const std::string& folder) const { return fs::path(root_.path()) / "telecom" / "msg" / folder; }
  void Key(const std::string& folder, const std::string& h, const std::string& body) const {
    std::ofstream(Msg(folder) / (h + ".msg"), std::ios::binary) << "handle = <" + h + ">\r\n" + body;
  }
  std::string Where(const std::string& h) const {
    std::string at;
    for (const char* f : {"inbox", "outbox", "sent", "deleted"})
      if (fs::exists(Msg(f) / (h + ".msg"))) at += (at.empty() ? "" : "+") + std::string(f);
    return at.empty() ? "-" : at;
  }
  testsupport::TempFolder root_{"mse-store"};
};

TEST_F(MseStoreTest, DeleteAndUndeleteMoveKeyFiles) {
  struct Row {
    const char* handle;
    UINT8 value;
    UINT8 status;
    const char* where;  // the handle's folder afterwards
  } rows[] = {
      {"2a", 1, 0, "deleted"}, {"3b", 1, 0, "deleted"}, {"3b", 0, 0, "inbox"},  // not back to sent
      {"2a", 1, 0, "deleted"},                                                  // already there
      {"4c", 1, 1, "-"},       {"4c", 0, 1, "-"},       {"5d", 0, 1, "inbox"},  // not deleted
      {"..\\2a", 1, 1, "deleted"},  // refused: 2a stays where it was
      {"", 1, 1, "-"},         {"2a", 0, 0, "inbox"},
  };
  const std::string root = root_.path();
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.handle) + "/" + std::to_string(r.value));
    EXPECT_EQ(btapp_mse_store_set_delete(root.c_str(), r.handle, r.value), r.status);
    const std::string h = std::string(r.handle).substr(std::string(r.handle).find_last_of('\\') + 1);
    if (!h.empty()) {
      EXPECT_EQ(Where(h), r.where);
    }
  }
  EXPECT_EQ(testsupport::ReadFile((Msg("inbox") / "2a.msg").string()),
            "handle = <2a>\r\nsubject = <Lunch? read = 1>\r\nread = 0\r\nsize = 120\r\n");
}

TEST_F(MseStoreTest, ReadSetsTheReadKey) {
  struct Row {
    const char* handle;
    UINT8 value;
    UINT8 status;
    int read;  // the key file's read key afterwards, -1 none
  } rows[] = {
      {"2a", 1, 0, 1}, {"2a", 0, 0, 0}, {"5d", 1, 0, 1}, {"3b", 0, 0, 0}, {"99", 1, 1, -1}, {"2a/", 1, 1, 0},
  };
  const std::string root = root_.path();
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.handle) + "/" + std::to_string(r.value));
    EXPECT_EQ(btapp_mse_store_set_read(root.c_str(), r.handle, r.value), r.status);
    const std::string h = std::string(r.handle).substr(0, 2);
    tBTA_MSE_MSG_LIST_ENTRY e;
    const fs::path path = fs::exists(Msg("inbox") / (h + ".msg")) ? Msg("inbox") / (h + ".msg") : Msg("sent") / (h + ".msg");
    if (r.read < 0) {
      EXPECT_FALSE(fs::exists(path));
      continue;
    }
    ASSERT_TRUE(btapp_mse_read_msg_list_entry(path.string(), &e));
    EXPECT_EQ((e.present_mask & BTA_MA_ML_MASK_READ) != 0, true);
    EXPECT_EQ(e.read ? 1 : 0, r.read);
  }
  tBTA_MSE_MSG_LIST_ENTRY e;
  ASSERT_TRUE(btapp_mse_read_msg_list_entry((Msg("inbox") / "2a.msg").string(), &e));
  EXPECT_STREQ(e.subject, "Lunch? read = 1");
  EXPECT_EQ(e.size, 120u);
}

// Folder entries per session, one at a time: folders and files with their modes and sizes, "." and
// ".." left out; two sessions list side by side; after the last, the end, then a failure until the
// next first; a folder that cannot be read fails.
TEST_F(MseStoreTest, FolderEntriesPerSession) {
  const std::string msg = (fs::path(root_.path()) / "telecom" / "msg").string();
  std::ofstream(Msg("") / "readme.txt", std::ios::binary) << "12345";
  os::SetReadOnly((Msg("") / "readme.txt").string(), true);
  const auto all = [&](UINT16 sess) {
    std::vector<std::string> got;
    char name[BTA_MSE_MAX_NAME_LEN + 1];
    tBTA_MSE_CO_FOLDER_ENTRY e = {name, 0, 0};
    for (BOOLEAN first = TRUE;; first = FALSE) {
      const UINT8 status = btapp_mse_store_folder_entry(sess, msg.c_str(), first, &e);
      if (status != BTA_MSE_CO_OK) {
        got.push_back("end:" + std::to_string(status));
        break;
      }
      got.push_back(std::string(name) + "/" + std::to_string(e.mode) + "/" + std::to_string(e.size));
      if (sess == 1 && got.size() == 2) {  // another session lists meanwhile
        char other[BTA_MSE_MAX_NAME_LEN + 1];
        tBTA_MSE_CO_FOLDER_ENTRY o = {other, 0, 0};
        EXPECT_EQ(btapp_mse_store_folder_entry(2, msg.c_str(), TRUE, &o), BTA_MSE_CO_OK);
      }
    }
    std::sort(got.begin(), got.end());
    return got;
  };
  const std::vector<std::string> want = {"deleted/2/0", "end:7", "inbox/2/0", "outbox/2/0", "readme.txt/1/5", "sent/2/0"};
  std::vector<std::string> got = all(1);
  for (std::string& g : got)
    if (g.find("/2/") != std::string::npos) g = g.substr(0, g.find("/2/")) + "/2/0";  // folder sizes are the platform's
  EXPECT_EQ(got, want);
  char name[BTA_MSE_MAX_NAME_LEN + 1];
  tBTA_MSE_CO_FOLDER_ENTRY e = {name, 0, 0};
  EXPECT_EQ(btapp_mse_store_folder_entry(1, msg.c_str(), FALSE, &e), BTA_MSE_CO_FAIL);  // the list is gone
  EXPECT_EQ(btapp_mse_store_folder_entry(1, (msg + "/nowhere").c_str(), TRUE, &e), BTA_MSE_CO_FAIL);
  os::SetReadOnly((Msg("") / "readme.txt").string(), false);
}

}  // namespace
