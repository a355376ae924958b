// The message store's key files: handle texts of file names, keys found only at the start of a
// line, values cut to their fields, and entries written whole in binary with CR LF line ends.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/profiles/btapp_mse_keys.h"
#include "tests/support/files.h"

namespace {

namespace fs = std::filesystem;

// A handle's eight bytes, most significant first, become lowercase hex with leading zeros dropped
// and inner ones kept: 0a 00 00 00 00 0b 00 00 gives "a000000000b0000". A handle of zeros gives an
// empty text. Each text is converted back, so the two directions have to agree.
TEST(MseKeysTest, HandleTextsOfFileNames) {
  struct Row {
    tBTA_MA_MSG_HANDLE handle;
    const char* text;
  } rows[] = {
      {{0, 0, 0, 0, 0, 0, 0, 0}, ""},
      {{0, 0, 0, 0, 0, 0, 0x01, 0x02}, "102"},
      {{0, 0, 0, 0, 0, 0, 0, 0x2a}, "2a"},
      {{0x20, 0, 0, 0, 0, 0, 0, 0x40}, "2000000000000040"},
      {{0x0a, 0, 0, 0, 0, 0x0b, 0, 0}, "a000000000b0000"},
  };
  for (const Row& r : rows) {
    const std::string text = btapp_mse_handle_file_text(r.handle);
    EXPECT_EQ(text, r.text);
    tBTA_MA_MSG_HANDLE back;
    // The array is not initialised, so the conversion has to fill all eight bytes, even from an
    // empty text, for the comparison to hold.
    bta_mse_convert_hex_str_to_64bit_handle(text.c_str(), back);
    EXPECT_EQ(std::memcmp(back, r.handle, sizeof back), 0) << r.text;
  }
}

TEST(MseKeysTest, KeysAtTheStartOfALineOnly) {
  // Decoys stand before the real keys: subject_line before subject, #read before read. Matching a
  // mere prefix or a commented line would return the wrong value. The subject also holds "text =
  // 5", which must not be taken for the text key on the last line. Blanks before a key, a bare LF
  // and "text=0" without spaces are accepted.
  const std::string content =
      "# a message of the test store\r\n"
      "subject_line = <not the subject>\r\n"
      "subject = <read size text = 5>\r\n"
      "#read = 0\r\n"
      "read = 1\r\n"
      "  size = 0x20 # in hexadecimal\r\n"
      "attachment_size = 010\r\n"
      "sender_name = no brackets\r\n"
      "recipient_name = <" + std::string(300, 'r') + ">\r\n"
      "replyto_addressing = <" + std::string(250, 'a') + ">\n"
      "text=0\r\n";
  // Room for 15 characters and the terminator: "not the subject" fits exactly, while "read size
  // text = 5" loses its last three.
  char text[16];
  long v = -1;
  struct TextRow {
    const char* key;
    size_t size;
    bool found;
    std::string value;
  } texts[] = {
      {"subject", sizeof text, true, "read size text "},  // cut to the field
      {"subject_line", sizeof text, true, "not the subject"},
      {"sender_name", sizeof text, false, ""},
      {"recipient_name", sizeof text, false, ""},  // the line is too long to be read
      {"ject", sizeof text, false, ""},
  };
  for (const TextRow& r : texts) {
    std::memset(text, 0, sizeof text);
    EXPECT_EQ(btapp_mse_key_text(content, r.key, text, r.size) == TRUE, r.found) << r.key;
    // The buffer's content is checked only for keys that are found; after a miss just the return
    // value counts.
    if (r.found) {
      EXPECT_EQ(std::string(text), r.value) << r.key;
    }
  }
  struct NumberRow {
    const char* key;
    bool found;
    long value;
  } numbers[] = {
      {"read", true, 1}, {"size", true, 32}, {"attachment_size", true, 8}, {"text", true, 0}, {"type", false, 0},
  };
  for (const NumberRow& r : numbers) {
    // Reset for each row, so that a number really read as 0, as for text, differs from a variable
    // left untouched.
    v = -1;
    EXPECT_EQ(btapp_mse_key_number(content, r.key, &v) == TRUE, r.found) << r.key;
    if (r.found) {
      EXPECT_EQ(v, r.value) << r.key;
    }
  }
  // The 250 characters must come back uncut. Their line is 273 characters long and is read, while
  // the 319 of recipient_name are too many, so a change of the line limit has to stay between the
  // two.
  char long_text[BTA_MA_ML_TEXT_LEN + 1];
  ASSERT_TRUE(btapp_mse_key_text(content, "replyto_addressing", long_text, sizeof long_text));
  EXPECT_EQ(std::string(long_text), std::string(250, 'a'));
}

TEST(MseKeysTest, EntriesWrittenWholeAndReadBack) {
  testsupport::TempFolder dir{"mse-keys"};
  tBTA_MSE_MSG_LIST_ENTRY e = {};
  e.handle[7] = 0x2a;
  // Sixteen bits set, so fields holding 0 or FALSE are written too and count as present when read
  // back.
  e.present_mask = 0xFFFF;
  std::snprintf(e.subject, sizeof e.subject, "%s", "Lunch at noon? read = 0");
  std::snprintf(e.date_time, sizeof e.date_time, "%s", "20261201T090000");
  std::snprintf(e.sender_name, sizeof e.sender_name, "%s", "Alma Brook");
  std::snprintf(e.sender_addressing, sizeof e.sender_addressing, "%s", "+15550101");
  std::snprintf(e.recipient_name, sizeof e.recipient_name, "%s", "Dana Cole");
  std::snprintf(e.recipient_addressing, sizeof e.recipient_addressing, "%s", "+15550103");
  std::snprintf(e.replyto_addressing, sizeof e.replyto_addressing, "%s", "+15550109");
  e.type = BTA_MA_MSG_TYPE_SMS_GSM;
  e.size = 70000;  // more than 16 bits
  e.text = TRUE;
  e.reception_status = 1;
  e.attachment_size = 0;
  e.priority = FALSE;
  e.read = TRUE;
  e.sent = FALSE;
  e.is_protected = TRUE;
  const std::string path = dir.path() + "/2a.msg";
  ASSERT_TRUE(btapp_mse_write_msg_list_entry(path, &e));
  const std::string bytes = testsupport::ReadFile(path);
  // Searching backwards from position 0 can match only there, so this checks how the file begins.
  EXPECT_EQ(bytes.rfind("handle = <2a>\r\nsubject = <Lunch at noon? read = 0>\r\n", 0), 0u) << bytes;
  // A stream in text mode on Windows would turn each LF of a CR LF into another CR LF and leave
  // this sequence.
  EXPECT_EQ(bytes.find("\r\r\n"), std::string::npos);
  EXPECT_EQ(bytes.find('\n'), bytes.find("\r\n") + 1);
  EXPECT_FALSE(fs::exists(path + ".tmp"));
  // Left uninitialised on purpose of the checks below: what they compare has to come from the
  // read. The same variable is read into again later, when the mask must shrink from 0xFFFF to the
  // one bit.
  tBTA_MSE_MSG_LIST_ENTRY r;
  ASSERT_TRUE(btapp_mse_read_msg_list_entry(path, &r));
  EXPECT_EQ(r.present_mask, 0xFFFFu);
  EXPECT_EQ(std::memcmp(&r.handle, &e.handle, sizeof r.handle), 0);
  EXPECT_STREQ(r.subject, e.subject);
  EXPECT_STREQ(r.date_time, e.date_time);
  EXPECT_STREQ(r.replyto_addressing, e.replyto_addressing);
  EXPECT_STREQ(r.recipient_name, e.recipient_name);
  EXPECT_EQ(r.size, 70000u);
  EXPECT_EQ(r.read, TRUE);  // the subject's "read = 0" is not the read key
  EXPECT_EQ(r.is_protected, TRUE);
  EXPECT_EQ(r.sent, FALSE);
  // Only the present fields are written; a mask of nothing leaves the handle alone.
  e.present_mask = BTA_MA_ML_MASK_READ;
  e.read = FALSE;
  ASSERT_TRUE(btapp_mse_write_msg_list_entry(path, &e));
  // The whole content is compared: the handle is written without a mask bit of its own, and
  // nothing of the longer first entry remains.
  EXPECT_EQ(testsupport::ReadFile(path), "handle = <2a>\r\nread = 0\r\n");
  ASSERT_TRUE(btapp_mse_read_msg_list_entry(path, &r));
  EXPECT_EQ(r.present_mask, BTA_MA_ML_MASK_READ);
  // A file that cannot be written is reported, and nothing is left under either name.
  const std::string nowhere = dir.path() + "/missing/2b.msg";
  // The parent folder does not exist, and the write must fail instead of creating it.
  EXPECT_FALSE(btapp_mse_write_msg_list_entry(nowhere, &e));
  EXPECT_FALSE(fs::exists(nowhere));
  EXPECT_FALSE(fs::exists(nowhere + ".tmp"));
  EXPECT_FALSE(btapp_mse_read_msg_list_entry(nowhere, &r));
  // A name the written file cannot take (a folder has it): the temporary goes too.
  const std::string taken = dir.path() + "/2c.msg";
  fs::create_directories(taken);
  EXPECT_FALSE(btapp_mse_write_msg_list_entry(taken, &e));
  EXPECT_TRUE(fs::is_directory(taken));
  EXPECT_FALSE(fs::exists(taken + ".tmp"));
}

}  // namespace
