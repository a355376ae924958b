// Event reports described by files: the name's message type and event must be known and agree with
// NOTIF_TYPE and MSG_TYPE when present, the handle must be a handle, and a NewMessage needs its key
// file in the inbox of the tree its message type belongs to; a sound file fills every field.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/profiles/btapp_mse_notif.h"
#include "host/btui_cfg.h"
#include "tests/support/files.h"

namespace {

namespace fs = std::filesystem;

// All rows share one message tree holding a single message, 2a, in the inbox of mas_1. Each row
// writes its report file, reads it back and compares the result code; the first row's file is read
// again at the end for its text fields.
TEST(MseNotifTest, ReportFiles) {
  testsupport::TempFolder program{"mse-notif"};
  btui_cfg_set_defaults();
  // Set after the defaults, so that they cannot replace the temporary root under which the message
  // tree is built.
  std::snprintf(btui_cfg.root_path, sizeof btui_cfg.root_path, "%s", program.path().c_str());
  const fs::path inbox1 = fs::path(program.path()) / "test_files" / "mse" / "mas_1" / "telecom" / "msg" / "inbox";
  fs::create_directories(inbox1);
  // Only a NewMessage depends on this file: handle 2b fails for want of a 2b.msg, while the
  // delivery report for 3c passes without one.
  std::ofstream(inbox1 / "2a.msg", std::ios::binary) << "handle = <2a>\r\n";
  const std::string full = "HANDLE = <2a>\r\nFOLDER = <telecom/msg/inbox>\r\nDATETIME = <20261201T090000>\r\n"
                           "SUBJECT = <Lunch at noon>\r\nSENDER_NAME = <Alma Brook>\r\nPRIORITY = <no>\r\n";
  struct Row {
    const char* name;
    std::string content;
    MseNotifFile result;
    // Compared only when the result is kOk; the zeros in refused rows are fillers.
    int evt, type, inst;
  } rows[] = {
      {"Gsms_New_Msg.txt", "# NOTIF_TYPE = 3\r\nNOTIF_TYPE = 0\r\nMSG_TYPE = 2\r\n" + full, MseNotifFile::kOk, 0, 2, 0},
      {"Gsms_New_Msg.txt", "HANDLE = <2b>\r\n", MseNotifFile::kNoMessage, 0, 0, 0},
      {"Alder_New_Msg.txt", "HANDLE = <2a>\r\n", MseNotifFile::kNoMessage, 0, 0, 0},  // not in mas_2
      {"Csms_Deliv_Succ.txt", "HANDLE = <3c>\r\n", MseNotifFile::kOk, 1, 4, 2},
      {"Birch_Mem_Available.txt", "HANDLE = <1>\r\nMSG_TYPE = 1\r\n", MseNotifFile::kOk, 6, 1, 3},
      {"Gsms_Unknown_Evt.txt", "HANDLE = <2a>\r\n", MseNotifFile::kBadNotifType, 0, 0, 0},
      {"Gsms_Send_Succ.txt", "NOTIF_TYPE = 3\r\nHANDLE = <2a>\r\n", MseNotifFile::kBadNotifType, 0, 0, 0},
      {"Csms_Msg_Del.txt", "MSG_TYPE = 2\r\nHANDLE = <2a>\r\n", MseNotifFile::kBadMsgType, 0, 0, 0},
      {"Gsms_Msg_Del.json", "HANDLE = <2a>\r\n", MseNotifFile::kBadName, 0, 0, 0},
      {"GsmsMsgDel.txt", "HANDLE = <2a>\r\n", MseNotifFile::kBadName, 0, 0, 0},
      {"Gsms_Msg_Del.txt", "HANDLE = <..\\2a>\r\n", MseNotifFile::kBadHandle, 0, 0, 0},
      {"Gsms_Msg_Del.txt", "", MseNotifFile::kBadHandle, 0, 0, 0},
  };
  // Names repeat between rows and are themselves under test, so each row gets its own numbered
  // folder. Folder 0 keeps the sound file for the last checks.
  int k = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.name) + " " + r.content.substr(0, 30));
    const fs::path dir = fs::path(program.path()) / "tst_notif" / std::to_string(k++);
    fs::create_directories(dir);
    // The temporary stream closes at the end of the statement, so the content is on disk before
    // the reader opens it. Binary mode keeps each \r\n as written.
    std::ofstream((dir / r.name).string(), std::ios::binary) << r.content;
    tBTA_MSE_ENH_NOTIF n;
    EXPECT_EQ(btapp_mse_read_notif_report_file((dir / r.name).string(), &n), r.result);
    if (r.result != MseNotifFile::kOk) continue;
    EXPECT_EQ(n.evt_type, r.evt);
    EXPECT_EQ(n.msg_type, r.type);
    EXPECT_EQ(n.mas_inst_id, r.inst);
    // No row gives an address, so six zero bytes are expected; memcmp takes the length because a
    // string compare would stop at the first zero.
    EXPECT_EQ(std::memcmp(n.excluded_addr, "\0\0\0\0\0\0", 6), 0);
  }
  tBTA_MSE_ENH_NOTIF n;
  // The rows' files lie in numbered subfolders, so nothing by this name exists directly in
  // tst_notif.
  EXPECT_EQ(btapp_mse_read_notif_report_file(program.path() + "/tst_notif/none_New_Msg.txt", &n),
            MseNotifFile::kNotOpened);
  // The sound file's fields.
  ASSERT_EQ(btapp_mse_read_notif_report_file((fs::path(program.path()) / "tst_notif" / "0" / "Gsms_New_Msg.txt").string(), &n),
            MseNotifFile::kOk);
  // The handle text is read as hex and right-aligned: "2a" becomes the single byte 0x2a at index
  // 7.
  EXPECT_EQ(n.handle[7], 0x2a);
  EXPECT_STREQ(n.folder, "telecom/msg/inbox");
  // The report has no key for the old folder, and a missing key must read as an empty string.
  EXPECT_STREQ(n.old_folder, "");
  EXPECT_STREQ(n.datetime, "20261201T090000");
  EXPECT_STREQ(n.subject, "Lunch at noon");
  EXPECT_STREQ(n.sender_name, "Alma Brook");
  EXPECT_STREQ(n.priority, "no");
}

}  // namespace
