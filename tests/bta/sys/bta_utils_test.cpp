// The BTA text helpers and the class-of-device update.
#include "bta/sys/bta_utils.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "stack/btm/btm_api.h"

namespace {

// Feeds fixed inputs to the string helpers and the device-class update, and compares return values
// with what the calls leave behind. The UTF-8 check and the number writer work on caller memory,
// so both the result and the buffer are checked. The device-class test goes through BTM instead:
// it plants a known class, applies one command and reads the stored class back. No fixture is
// used, so each test sets up the data it needs.
TEST(BtaUtilsTest, Utf8CutsAtTheFirstInvalidSequence) {
  struct Case {
    std::string text;
    UINT16 max_len;
    bool ok;
    std::string kept;
  };
  const Case cases[] = {
      {"abc\xF0\x9F\x98\x80", 32, false, "abc"},       // 4-byte sequence
      {"h\xC3\xA9llo \xE2\x82\xAC", 32, true, "h\xC3\xA9llo \xE2\x82\xAC"},
      {"ab\x80z", 32, false, "ab"},                     // stray continuation byte
      {"a\xC3z", 32, false, "a"},                       // missing continuation
      {"a\xE2\x82", 32, false, "a"},                    // cut by the NUL
      {"ab\xE2\x82\xAC", 4, false, "ab"},               // cut by the length
      {"abcdef", 3, true, "abcdef"},                    // only the first 3 bytes are looked at
  };
  for (const Case& c : cases) {
    // The helper cuts the text in place, so each case gets a writable copy. The kept part is read
    // back through c_str() and therefore ends at the first NUL.
    std::string buf = c.text;
    buf.push_back('\0');
    EXPECT_EQ(bta_util_check_utf8(reinterpret_cast<UINT8*>(buf.data()), c.max_len), c.ok ? TRUE : FALSE)
        << c.text;
    EXPECT_EQ(std::string(buf.c_str()), c.kept) << c.text;
  }
}

TEST(BtaUtilsTest, StrToIntAcceptsLeadingBlanksAndDigitsUpTo32767) {
  const std::pair<const char*, INT16> cases[] = {
      {"  42", 42}, {"0", 0}, {"32767", 32767}, {"32768", -1}, {"99999999999", -1},
      {"4 2", -1},  {"", -1}, {"   ", -1},      {"42a", -1},   {"-1", -1},
  };
  // Accepted values run from 0 to 32767, so -1 can stand for refused text without clashing with a
  // number.
  for (const auto& [text, value] : cases) EXPECT_EQ(bta_util_str_to_int(text), value) << "'" << text << "'";
}

TEST(BtaUtilsTest, ItoaWritesDecimalWithoutLeadingZeros) {
  // Six bytes are just enough for the five digits of 65535 and the NUL.
  char out[6];
  EXPECT_EQ(bta_util_itoa(0, out), 1);
  EXPECT_STREQ(out, "0");
  EXPECT_EQ(bta_util_itoa(65535, out), 5);
  EXPECT_STREQ(out, "65535");
  EXPECT_EQ(bta_util_itoa(100, out), 3);
  EXPECT_STREQ(out, "100");
}

TEST(BtaUtilsTest, UcaseCmpFoldsOnlyTheText) {
  EXPECT_EQ(bta_util_ucase_cmp("AT+CHUP", "at+chup\r"), 0);
  EXPECT_EQ(bta_util_ucase_cmp("AT+CHUP", "at+ch"), 1);
  EXPECT_EQ(bta_util_ucase_cmp("AT+CHUP", "at+cind"), -1);
  EXPECT_EQ(bta_util_ucase_cmp("", "anything"), 0);
}

TEST(BtaUtilsTest, DialStringAndDigits) {
  EXPECT_TRUE(bta_util_check_dial_string("+49*31#;ABCPWpw0"));
  EXPECT_TRUE(bta_util_check_dial_string(""));
  EXPECT_FALSE(bta_util_check_dial_string("123D"));
  EXPECT_FALSE(bta_util_check_dial_string("12 3"));
  EXPECT_TRUE(bta_util_check_digits("123;456"));
  EXPECT_FALSE(bta_util_check_digits("12+3"));
}

TEST(BtaUtilsTest, FreeBufClearsTheHolder) {
  void* p = nullptr;
  bta_util_free_buf(&p);  // nothing held: nothing happens
  EXPECT_EQ(p, nullptr);
  bta_util_free_buf(nullptr);
}

TEST(BtaUtilsTest, DeviceClassCommandsChangeOnlyTheirParts) {
  struct Case {
    UINT8 cmd;
    tBTA_UTL_COD cod;
    DEV_CLASS expect;
  };
  // Start: service 0x5A20 (bytes 5A 20), major 0x04, minor 0x0C -> 5A 24 0C.
  const Case cases[] = {
      {BTA_UTL_SET_COD_MAJOR_MINOR, {0x14, 0x05, 0xFFFF}, {0x5A, 0x25, 0x14}},
      {BTA_UTL_SET_COD_SERVICE_CLASS, {0, 0, 0x801F}, {0xDA, 0x24, 0x0C}},
      {BTA_UTL_CLR_COD_SERVICE_CLASS, {0xFF, 0xFF, 0x0A20}, {0x50, 0x04, 0x0C}},
      {BTA_UTL_SET_COD_ALL, {0x20, 0x02, 0x0100}, {0x5B, 0x22, 0x20}},
      {BTA_UTL_INIT_COD, {0x20, 0x02, 0x0100}, {0x01, 0x02, 0x20}},
  };
  for (const Case& c : cases) {
    const DEV_CLASS start = {0x5A, 0x24, 0x0C};
    BTM_SetDeviceClass(start);
    tBTA_UTL_COD cod = c.cod;
    // The device is not up here: the class is kept for later and the call reports FALSE.
    EXPECT_FALSE(bta_util_set_device_class(&cod, c.cmd));
    // For the service-class set, 0x5A20 | 0x801F is 0xDA3F; its low five bits belong to the major
    // class and are dropped, leaving DA 24 0C. The clear gives 0x5A20 & ~0x0A20 = 0x5000, so the
    // major class 0x04 stands alone in the middle byte.
    EXPECT_EQ(std::memcmp(BTM_ReadDeviceClass(), c.expect, 3), 0) << int(c.cmd);
  }
  tBTA_UTL_COD cod = {0, 0, 0x0020};
  EXPECT_FALSE(bta_util_set_device_class(&cod, 3));
}

}  // namespace
