// The message store's listing on a generated folder: each MAP filter, newest first (a message of
// the first of a month before one of the last day of the month before), MaxListCount 0 giving the
// count alone, and entries trimmed to ParameterMask and SubjectLength.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/profiles/btapp_mse_list.h"
#include "tests/support/files.h"

namespace {

namespace fs = std::filesystem;

// Keys are seconds counted from the start of 1970, so differences hold across the ends of months:
// 23:59:59 on 30 November to 00:00:01 on 1 December is 2. Comparing the keys as numbers therefore
// gives the order in time.
TEST(MseListTest, TimeKeys) {
  EXPECT_GT(btapp_mse_time_key("20261201T090000"), btapp_mse_time_key("20261130T230000"));
  EXPECT_EQ(btapp_mse_time_key("20261201T000001") - btapp_mse_time_key("20261130T235959"), 2);
  EXPECT_EQ(btapp_mse_time_key("20240301T000000") - btapp_mse_time_key("20240228T000000"), 2 * 86400);  // leap day
  // The epoch itself gives 0, the same as a text that cannot be read, so a key of 0 does not tell
  // the two apart.
  EXPECT_EQ(btapp_mse_time_key("19700101T000000"), 0);
  // In turn: empty, dashes in the date, month 13, a blank in place of the T, and a text that is
  // too short.
  for (const char* bad : {"", "2026-12-01", "20261301T000000", "20261201 090000", "2026120"})
    EXPECT_EQ(btapp_mse_time_key(bad), 0) << bad;
}

TEST(MseListTest, FiltersAndOrder) {
  testsupport::TempFolder dir{"mse-list"};
  const fs::path inbox = fs::path(dir.path()) / "inbox";
  fs::create_directories(inbox / "x.msg");  // a folder: not a message
  // Binary mode keeps the CR LF as given. The stream is a temporary, so the file is closed and
  // complete when the statement ends.
  const auto key = [&](const char* name, const std::string& body) {
    std::ofstream(inbox / name, std::ios::binary) << body;
  };
  key("01.msg", "handle = <1>\r\nsubject = <First of December lunch plans>\r\ndatetime = <20261201T090000>\r\n"
                "sender_name = <Alma Brook>\r\nrecipient_name = <Dana Cole>\r\ntype = 2\r\nread = 0\r\npriority = 1\r\n");
  key("02.msg", "handle = <2>\r\nsubject = <Last of November>\r\ndatetime = <20261130T230000>\r\n"
                "sender_name = <Cole Dana>\r\ntype = 1\r\nread = 1\r\npriority = 0\r\n");
  // Without datetime, read and priority keys this message sorts last, counts as unread and as not
  // high, fails a filter with a begin and passes one with only an end.
  key("03.msg", "handle = <3>\r\nsubject = <Undated>\r\nsender_name = <Brook>\r\ntype = 4\r\n");
  key("readme.txt", "type = 2\r\n");
  // Bits set in msg_mask leave types out, and they are not the type numbers: 0x04 drops type 1
  // (02.msg) and 0x01 drops type 2 (01.msg). Name filters match part of a name, so "Brook" finds
  // "Alma Brook". A message without a recipient fails the recipient filter.
  struct Row {
    const char* name;
    void (*set)(tBTA_MSE_MSG_LIST_FILTER_PARAM*);
    const char* names;
    int count;
  } rows[] = {
      {"none", [](tBTA_MSE_MSG_LIST_FILTER_PARAM*) {}, "01.msg,02.msg,03.msg", 3},
      {"no e-mail", [](tBTA_MSE_MSG_LIST_FILTER_PARAM* f) { f->msg_mask = 0x04; }, "01.msg,03.msg", 2},
      {"no GSM", [](tBTA_MSE_MSG_LIST_FILTER_PARAM* f) { f->msg_mask = 0x01; }, "02.msg,03.msg", 2},
      {"no type", [](tBTA_MSE_MSG_LIST_FILTER_PARAM* f) { f->msg_mask = 0x0F; }, "", 0},
      {"unread", [](tBTA_MSE_MSG_LIST_FILTER_PARAM* f) { f->read_status = 1; }, "01.msg,03.msg", 2},
      {"read", [](tBTA_MSE_MSG_LIST_FILTER_PARAM* f) { f->read_status = 2; }, "02.msg", 1},
      {"high", [](tBTA_MSE_MSG_LIST_FILTER_PARAM* f) { f->pri_status = 1; }, "01.msg", 1},
      {"not high", [](tBTA_MSE_MSG_LIST_FILTER_PARAM* f) { f->pri_status = 2; }, "02.msg,03.msg", 2},
      {"from December", [](tBTA_MSE_MSG_LIST_FILTER_PARAM* f) { std::strcpy(f->period_begin, "20261201T000000"); },
       "01.msg", 1},
      {"to November", [](tBTA_MSE_MSG_LIST_FILTER_PARAM* f) { std::strcpy(f->period_end, "20261130T235959"); },
       "02.msg,03.msg", 2},
      {"from Brook", [](tBTA_MSE_MSG_LIST_FILTER_PARAM* f) { std::strcpy(f->originator, "Brook"); }, "01.msg,03.msg",
       2},
      {"to Dana", [](tBTA_MSE_MSG_LIST_FILTER_PARAM* f) { std::strcpy(f->recipient, "Dana"); }, "01.msg", 1},
      {"count only", [](tBTA_MSE_MSG_LIST_FILTER_PARAM* f) { f->max_list_count = 0; }, "", 3},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    tBTA_MSE_MSG_LIST_FILTER_PARAM f = {};
    f.max_list_count = 1024;
    f.subject_length = 255;
    // Runs after the defaults, so a row can override them; the count only row depends on this to
    // put max_list_count back to 0.
    r.set(&f);
    MseListing l;
    ASSERT_EQ(btapp_mse_store_list(inbox.string(), f, &l), 0);
    std::string names;
    for (const std::string& n : l.names) names += (names.empty() ? "" : ",") + n;
    EXPECT_EQ(names, r.names);
    EXPECT_EQ(l.count, r.count);
    // Expected in every row, even where only 02.msg, a read message, or nothing at all is listed:
    // the flag reflects the folder's unread messages and not the filtered result.
    EXPECT_EQ(l.new_msg, TRUE);
  }
  MseListing l;
  tBTA_MSE_MSG_LIST_FILTER_PARAM f = {};
  EXPECT_EQ(btapp_mse_store_list((inbox / "nowhere").string(), f, &l), 1);
  // A folder of read messages only has nothing new; one without key files lists empty.
  const fs::path sent = fs::path(dir.path()) / "sent";
  fs::create_directories(sent);
  // The filter still had 0 here, which lists no names in any folder, so the check for empty names
  // would prove nothing.
  f.max_list_count = 10;
  ASSERT_EQ(btapp_mse_store_list(sent.string(), f, &l), 0);
  EXPECT_EQ(l.count, 0);
  EXPECT_TRUE(l.names.empty());
  EXPECT_EQ(l.new_msg, FALSE);
  std::ofstream(sent / "05.msg", std::ios::binary) << "handle = <5>\r\nread = 1\r\n";
  ASSERT_EQ(btapp_mse_store_list(sent.string(), f, &l), 0);
  EXPECT_EQ(l.count, 1);
  EXPECT_EQ(l.new_msg, FALSE);
}

// A session's listing: the information, then the entries from the offset, MaxListCount of them
// counted from there, each trimmed; the end drops the listing, and another session's listing does
// not disturb it.
TEST(MseListTest, SessionListingsPageFromTheOffset) {
  testsupport::TempFolder dir{"mse-list-sess"};
  const fs::path inbox = fs::path(dir.path()) / "inbox";
  fs::create_directories(inbox);
  // The day is a single digit in both the file name and the date, so the loop must stay below 10.
  for (int d = 1; d <= 5; ++d)
    std::ofstream(inbox / ("0" + std::to_string(d) + ".msg"), std::ios::binary)
        << "handle = <" << d << ">\r\nsubject = <Message of day " << d << ">\r\ndatetime = <2026120" << d
        << "T090000>\r\nread = 1\r\n";
  tBTA_MSE_MSG_LIST_FILTER_PARAM f = {};
  // Newest first the order is 5, 4, 3, 2, 1. Offset 1 skips 5, a count of 2 leaves 4 and 3, and a
  // length of 7 cuts "Message of day 4" to "Message".
  f.list_start_offset = 1;
  f.max_list_count = 2;
  f.subject_length = 7;
  tBTA_MSE_MSG_LIST_INFO info = {};
  ASSERT_EQ(btapp_mse_store_list_info(1, inbox.string(), f, &info), 0);
  // The count covers the whole listing, regardless of the offset and MaxListCount.
  EXPECT_EQ(info.num_of_msg, 5);
  EXPECT_EQ(info.new_msg, 0);
  // Fifteen characters of date and time, then a sign and four digits of the zone offset: 15 + 5 =
  // 20, with the sign at index 15. Either sign is accepted because it depends on the machine's
  // zone.
  EXPECT_EQ(info.mse_time_len, 20);
  EXPECT_TRUE(info.mse_time[15] == '+' || info.mse_time[15] == '-') << info.mse_time;
  tBTA_MSE_MSG_LIST_FILTER_PARAM other = {};
  other.max_list_count = 10;
  tBTA_MSE_MSG_LIST_INFO other_info = {};
  // Session 2 gets its listing before session 1 has read any entry, so a listing shared between
  // them would show up in the results below.
  ASSERT_EQ(btapp_mse_store_list_info(2, inbox.string(), other, &other_info), 0);
  std::string got;
  tBTA_MSE_MSG_LIST_ENTRY e;
  UINT8 status = 0;
  // Status 0 delivers an entry and anything else ends the loop. First is TRUE for one call only;
  // the later calls carry on from the entry before.
  for (BOOLEAN first = TRUE; (status = btapp_mse_store_list_entry(1, f, first, &e)) == 0; first = FALSE)
    got += std::to_string(e.handle[7]) + ":" + e.subject + ",";
  // 7 marks the end of the entries, unlike the 1 returned when the session has no listing.
  EXPECT_EQ(status, 7);
  EXPECT_EQ(got, "4:Message,3:Message,");  // newest first: 5, then from the offset 4 and 3
  EXPECT_EQ(btapp_mse_store_list_entry(1, f, FALSE, &e), 1);  // dropped at the end
  EXPECT_EQ(btapp_mse_store_list_entry(2, other, TRUE, &e), 0);
  EXPECT_EQ(e.handle[7], 5);
  // A listing that fails leaves no earlier one of the session behind.
  EXPECT_EQ(btapp_mse_store_list_info(2, (inbox / "nowhere").string(), f, &info), 1);
  EXPECT_EQ(btapp_mse_store_list_entry(2, other, TRUE, &e), 1);
}

// The fields kept are those both present and asked for, and a mask of 0 asks for all. In the last
// row TYPE is requested but absent, which leaves SIZE alone; the subject is no longer present, so
// its text stays uncut despite the length of 10.
TEST(MseListTest, EntriesTrimmed) {
  tBTA_MSE_MSG_LIST_ENTRY e = {};
  e.present_mask = BTA_MA_ML_MASK_SUBJECT | BTA_MA_ML_MASK_READ | BTA_MA_ML_MASK_SIZE;
  struct Row {
    UINT32 mask;
    UINT8 subject_length;
    UINT32 present;
    const char* subject;
  } rows[] = {
      {0, 255, e.present_mask, "First of December lunch plans"},
      {0, 10, e.present_mask, "First of D"},
      {BTA_MA_ML_MASK_SUBJECT | BTA_MA_ML_MASK_READ, 255, BTA_MA_ML_MASK_SUBJECT | BTA_MA_ML_MASK_READ,
       "First of December lunch plans"},
      {BTA_MA_ML_MASK_SIZE | BTA_MA_ML_MASK_TYPE, 10, BTA_MA_ML_MASK_SIZE, "First of December lunch plans"},
  };
  for (const Row& r : rows) {
    // Trimming changes the entry in place, so each row works on its own copy.
    tBTA_MSE_MSG_LIST_ENTRY t = e;
    std::strcpy(t.subject, "First of December lunch plans");
    tBTA_MSE_MSG_LIST_FILTER_PARAM f = {};
    f.parameter_mask = r.mask;
    f.subject_length = r.subject_length;
    btapp_mse_trim_entry(&t, f);
    EXPECT_EQ(t.present_mask, r.present) << r.mask;
    EXPECT_STREQ(t.subject, r.subject) << r.mask;
  }
}

}  // namespace
