/*
 * Checks the text conversions both ways: code-page bytes to UTF-16 and back, and UTF-16 to UTF-8.
 * Expected values are written out, so a fault shared by both directions cannot cancel out.
 */
#include "os/text.h"

#include <gtest/gtest.h>

namespace {

#if !defined(_WIN32)
// The native stand-in reads bytes as Windows-1252.
TEST(AnsiText, Windows1252Table) {
  const struct {
    unsigned char byte;
    char16_t unit;
  } cases[] = {
      {0x41, u'A'},    {0x7F, 0x007F}, {0x80, 0x20AC}, {0x81, 0x0081}, {0x8A, 0x0160},
      {0x92, 0x2019},  {0x9F, 0x0178}, {0xA0, 0x00A0}, {0xE9, 0x00E9}, {0xFF, 0x00FF},
  };
  // 0x81 has no character in Windows-1252 and maps to U+0081, so it survives the trip back too.
  for (const auto& c : cases) {
    const std::string in(1, static_cast<char>(c.byte));
    const std::u16string out = os::AnsiToUtf16(in);
    ASSERT_EQ(out.size(), 1u) << int(c.byte);
    EXPECT_EQ(out[0], c.unit) << int(c.byte);
    EXPECT_EQ(os::Utf16ToAnsi(out), in) << int(c.byte);
  }
  EXPECT_EQ(os::Utf16ToAnsi(u"\u4E2D"), "?");
}
#endif

// Pipe names go through the code-page conversion on their way to the system.
TEST(AnsiText, PipeNameRoundTrips) {
  const std::string name = "\\\\.\\pipe\\ZEL_BT_HFP_PIPE_NAME2";
  const std::u16string wide = os::AnsiToUtf16(name);
  EXPECT_EQ(wide, u"\\\\.\\pipe\\ZEL_BT_HFP_PIPE_NAME2");
  EXPECT_EQ(os::Utf16ToAnsi(wide), name);
}

TEST(AnsiText, EmbeddedZeroIsKept) {
  // The length 3 is given because a bare literal would end at the zero.
  const std::string in("a\0b", 3);
  EXPECT_EQ(os::AnsiToUtf16(in), std::u16string(u"a\0b", 3));
}

TEST(Utf8Text, EncodesAllRanges) {
  EXPECT_EQ(os::Utf16ToUtf8(u"A\u00E9\u20AC"), "A\xC3\xA9\xE2\x82\xAC");
  EXPECT_EQ(os::Utf16ToUtf8(u"\U0001F600"), "\xF0\x9F\x98\x80");
  // A high surrogate without its partner becomes U+FFFD, three bytes in UTF-8.
  EXPECT_EQ(os::Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

}  // namespace
