// The message access client's call-outs and report files on a temporary program folder; the
// call-ins are recorded instead of posted.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/profiles/btapp_mce_co.h"
#include "bta/obex/bta_fs_co.h"
#include "bta/obex/bta_mce_api.h"
#include "gki/gki.h"
#include "host/btui_cfg.h"
#include "os/fs.h"
#include "tests/support/files.h"

namespace {

namespace fs = std::filesystem;

// One recorded call-in, filled by either recorder. An open has no byte count, so n is 0; a read
// report carries no descriptor, so fd is -1. Tests pick entries by index, so the order of the
// calls matters.
struct CallIn {
  int fd;
  UINT8 status;
  UINT16 n;
};
std::vector<CallIn> g_calls;

void RecordOpen(int fd, UINT8 status, UINT32, UINT16, UINT8) { g_calls.push_back({fd, status, 0}); }
void RecordRead(UINT8 status, UINT16 n, UINT16, UINT16) { g_calls.push_back({-1, status, n}); }

class AppMceFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The call-outs build their paths from this global, so it has to point at the temporary folder
    // before a case calls them.
    std::snprintf(btui_cfg.root_path, sizeof btui_cfg.root_path, "%s", dir_.path().c_str());
    // Notif(k) ends in the five letters "notif"; cutting them leaves ".../mas_1/" for k = 1, to
    // which each folder name is added.
    for (int k = 1; k <= 4; ++k)
      for (const char* f : {"msg", "notif"}) fs::create_directories(Notif(k).substr(0, Notif(k).size() - 5) + f);
    // The recorders take the place of the real call-ins. The list is global and would otherwise
    // still hold the previous case's entries.
    btapp_mce_ci = {RecordOpen, RecordRead};
    g_calls.clear();
  }
  void TearDown() override { btapp_mce_ci_reset(); }
  // n counts from 1 as the folder names do, while the call-outs take an instance index from 0:
  // index 0 belongs to mas_1.
  std::string Notif(int n) const { return dir_.path() + "/test_files/mce/mas_" + std::to_string(n) + "/notif"; }
  // The order of a directory iteration is unspecified, so comparing the result with a fixed list
  // holds only for folders of at most one file, as in these cases.
  std::vector<std::string> Files(const std::string& folder) const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    return out;
  }

  testsupport::TempFolder dir_{"mce-files"};
};

TEST_F(AppMceFiles, MessagePathsTakeOnlyHandles) {
  // The limits on both sides: 16 hexadecimal digits pass and 17 do not, instance 3 gives mas_4 and
  // instance 4 is refused.
  const struct {
    const char* handle;
    UINT8 inst;
    const char* tail;  // nullptr: refused
  } rows[] = {
      {"2a", 0, "\\test_files\\mce\\mas_1\\msg\\2a.txt"},
      {"20000000000000FF", 3, "\\test_files\\mce\\mas_4\\msg\\20000000000000FF.txt"},
      {"..\\x", 0, nullptr},
      {"", 0, nullptr},
      {"12345678901234567", 0, nullptr},
      {"2a", 4, nullptr},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.handle);
    char path[600];
    const BOOLEAN ok = bta_mce_co_get_msg_path(r.handle, r.inst, path, sizeof path, 0);
    EXPECT_EQ(ok == TRUE, r.tail != nullptr);
    // The path is compared only on success; the buffer starts uninitialised and a refusal promises
    // nothing about its contents.
    if (r.tail != nullptr) EXPECT_EQ(std::string(path), std::string(btui_cfg.root_path) + r.tail);
  }
}

// A message is written under a temporary: it takes its name only at close, and a discard leaves
// nothing behind.
TEST_F(AppMceFiles, WrittenMessagesTakeTheirNameOnlyWhenClosed) {
  char path[600];
  ASSERT_TRUE(bta_mce_co_get_msg_path("2a", 0, path, sizeof path, 0));
  const std::string folder = dir_.path() + "/test_files/mce/mas_1/msg";
  // The discard goes first: a kept 2a.txt would still be in the folder on the next pass and break
  // the count of one file.
  for (const bool keep : {false, true}) {
    g_calls.clear();
    bta_mce_co_open(path, BTA_FS_O_RDWR | BTA_FS_O_CREAT | BTA_FS_O_TRUNC, 0, 1, 0, 0);
    ASSERT_EQ(g_calls.size(), 1u);
    ASSERT_EQ(g_calls[0].status, BTA_MCE_CO_OK);
    const int fd = g_calls[0].fd;
    ASSERT_EQ(os::FileWrite(fd, "text", 4), 4);
    // While the descriptor is open, the only file in the folder is the temporary one, under some
    // other name.
    EXPECT_EQ(Files(folder).size(), 1u);
    EXPECT_NE(Files(folder)[0], "2a.txt");
    if (keep) EXPECT_EQ(btapp_mce_co_close(fd, 0), BTA_MCE_CO_OK);
    else btapp_mce_co_discard(fd, 0);
    EXPECT_EQ(Files(folder), keep ? std::vector<std::string>{"2a.txt"} : std::vector<std::string>{}) << keep;
  }
  EXPECT_EQ(testsupport::ReadFile(folder + "/2a.txt"), "text");
}

// An upload file of exactly the asked length reads with status 0, the next read gives 0 bytes
// and the end-of-file status; a missing file does not open.
TEST_F(AppMceFiles, UploadReadsEndWithTheEndOfFileStatus) {
  const std::string file = dir_.path() + "/up.txt";
  std::ofstream(file, std::ios::binary) << "0123456789";
  bta_mce_co_open(file.c_str(), BTA_FS_O_RDONLY, 0, 1, 0, 0);
  ASSERT_EQ(g_calls.size(), 1u);
  const int fd = g_calls[0].fd;
  UINT8 buf[10];
  bta_mce_co_read_upload_msg(fd, 7, buf, 10, 2, 0);
  bta_mce_co_read_upload_msg(fd, 7, buf, 10, 2, 0);
  btapp_mce_co_close(fd, 0);
  // One open and two reads; the close adds no entry, which makes indexes 1 and 2 the reads.
  ASSERT_EQ(g_calls.size(), 3u);
  EXPECT_EQ(g_calls[1].status, BTA_MCE_CO_OK);
  EXPECT_EQ(g_calls[1].n, 10);
  EXPECT_EQ(g_calls[2].status, BTA_MCE_CO_EOF);
  EXPECT_EQ(g_calls[2].n, 0);
  EXPECT_EQ(btapp_mce_co_access(file.c_str(), 0), BTA_MCE_CO_OK);
  EXPECT_NE(btapp_mce_co_access((file + "x").c_str(), 0), BTA_MCE_CO_OK);
}

// The entry borrows the texts without copying them, so they must outlive it. A null text leaves
// its pointer null and its length 0 from the zero initialisation.
tXML_EVT_RPT_ENTRY Entry(const char* type, const char* handle, const char* msg_type) {
  tXML_EVT_RPT_ENTRY e = {};
  const auto set = [](const char* text, UINT8** pp, UINT16* p_len) {
    if (text == nullptr) return;
    *pp = reinterpret_cast<UINT8*>(const_cast<char*>(text));
    *p_len = static_cast<UINT16>(std::strlen(text));
  };
  set(type, &e.p_type, &e.type_len);
  set(handle, &e.p_handle, &e.handle_len);
  set(msg_type, &e.p_msg_type, &e.msg_type_len);
  return e;
}

// Which reports are kept and under which name: only known event types name a file, a handle must
// be hexadecimal and the message type the instance's.
TEST_F(AppMceFiles, EventReportsAreKeptOnlyUnderKnownNames) {
  // idx selects both the folder and the file name's prefix: 0 gives GSM_SMS, 2 gives CDMA_SMS.
  // MemoryFull is kept without handle and message type, DeliverySuccess is not.
  const struct {
    UINT8 idx;
    const char* type;
    const char* handle;
    const char* msg_type;
    const char* file;  // nullptr: not kept
  } rows[] = {
      {0, "NewMessage", "0123", "SMS_GSM", "GSM_SMS_NewMessage.txt"},
      {0, "NewMessage", "0123", "EMAIL", nullptr},
      {2, "MemoryFull", nullptr, nullptr, "CDMA_SMS_MemoryFull.txt"},
      {2, "DeliverySuccess", nullptr, nullptr, nullptr},
      {0, "..\\..\\x", "0123", "SMS_GSM", nullptr},
      {0, "Unknown", "0123", "SMS_GSM", nullptr},
      {0, "NewMessage", "../0123", "SMS_GSM", nullptr},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.type) + " " + (r.handle != nullptr ? r.handle : "-"));
    const int n = r.idx + 1;
    // Several rows share mas_1, so a file kept by an earlier row would make a refused one look
    // kept.
    for (const auto& e : fs::directory_iterator(Notif(n))) fs::remove(e.path());
    const tXML_EVT_RPT_ENTRY e = Entry(r.type, r.handle, r.msg_type);
    EXPECT_EQ(btui_platform_mce_save_evt_rpt(r.idx, &e), r.file != nullptr);
    EXPECT_EQ(Files(Notif(n)), r.file != nullptr ? std::vector<std::string>{r.file} : std::vector<std::string>{});
  }
  // The fields in order, one line each, a line break in a value kept on its line.
  tXML_EVT_RPT_ENTRY e = Entry("NewMessage", "0123", "SMS_GSM");
  // The text after the line break imitates a field line. In the file the break becomes a space, so
  // it stays part of the subject; the quotes go through unchanged.
  const char* subject = "Lunch\nmsg_type = \"<x>\"";
  e.p_subject = reinterpret_cast<UINT8*>(const_cast<char*>(subject));
  e.subject_len = static_cast<UINT16>(std::strlen(subject));
  ASSERT_TRUE(btui_platform_mce_save_evt_rpt(0, &e));
  // Fields left null get no line, so only the four that were set appear.
  EXPECT_EQ(testsupport::ReadFile(Notif(1) + "/GSM_SMS_NewMessage.txt"),
            "type = \"<NewMessage>\"\nhandle = \"<0123>\"\nmsg_type = \"<SMS_GSM>\"\n"
            "subject = \"<Lunch msg_type = \"<x>\">\"\n");
}

}  // namespace
