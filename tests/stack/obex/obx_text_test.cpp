// Text conversions: UTF-8 <-> UTF-16 equal Python's codecs on the corpus of utf_corpus.inc
// (make_utf_corpus.py beside this file writes it), invalid input follows the layer's rules, and the
// 8-bit conversions of the imaging handles.
#include <string>
#include <vector>

#include "stack/obex/obx_int.h"
#include "tests/stack/obex/obex_fixture.h"

namespace {

using namespace obextest;

// Table-driven checks of the text conversions. The corpus rows run through both UTF directions,
// then hand-written rows cover malformed input and tight capacities, and the last test covers the
// 8-bit pair. Output buffers in the corpus tests are larger than the stated capacity and
// pre-filled with a pattern, so a write past the limit shows up. The returned count includes the
// terminator towards UTF-16 but leaves it out towards UTF-8.
struct Row16 {
  const char* name;
  Bytes utf8;
  std::vector<UINT16> utf16;  // terminator included
  UINT16 cap_bytes;
};
struct Row8 {
  const char* name;
  std::vector<UINT16> utf16;
  Bytes utf8;
  UINT16 cap_bytes;
};

// The same .inc is included twice; the macro defined around each include selects the rows for that
// direction.
const std::vector<Row16> kRows16 = {
#define UTF_CORPUS_TO_UTF16
#include "tests/stack/obex/utf_corpus.inc"
#undef UTF_CORPUS_TO_UTF16
};
const std::vector<Row8> kRows8 = {
#define UTF_CORPUS_TO_UTF8
#include "tests/stack/obex/utf_corpus.inc"
#undef UTF_CORPUS_TO_UTF8
};

std::string Text(const Bytes& b) { return std::string(b.begin(), b.end()); }

TEST(ObxTextTest, Utf8ToUtf16EqualsPythonsCodecsWithinTheCapacity) {
  // An empty or truncated corpus would otherwise let the loop pass without checking much.
  ASSERT_GE(kRows16.size(), 8u);
  for (const Row16& row : kRows16) {
    SCOPED_TRACE(row.name);
    std::vector<UINT16> out(row.cap_bytes / 2 + 4, 0xAAAA);
    const std::string text = Text(row.utf8);
    // No source length is passed, so the NUL that c_str() guarantees is what ends the input.
    const UINT16 n = obx_utf8_to_utf16(out.data(), row.cap_bytes, reinterpret_cast<const UINT8*>(text.c_str()));
    EXPECT_EQ(std::vector<UINT16>(out.begin(), out.begin() + n), row.utf16);
    EXPECT_LE(n * 2, row.cap_bytes);
    EXPECT_EQ(out[row.cap_bytes / 2], 0xAAAA);  // nothing written past the capacity
  }
}

TEST(ObxTextTest, Utf16ToUtf8EqualsPythonsCodecsWithinTheCapacity) {
  ASSERT_GE(kRows8.size(), 8u);
  for (const Row8& row : kRows8) {
    SCOPED_TRACE(row.name);
    Bytes out(row.cap_bytes + 4, 0xAA);
    const UINT16 n = obx_utf16_to_utf8(out.data(), row.cap_bytes, row.utf16.data(),
                                       static_cast<UINT16>(row.utf16.size()));
    EXPECT_EQ(Hex(Bytes(out.begin(), out.begin() + n)), Hex(row.utf8));
    EXPECT_EQ(out[n], 0);  // terminated
    // With the check above this forces n below cap_bytes: out[n] must be 0 while this guard byte
    // is still 0xAA.
    EXPECT_EQ(out[row.cap_bytes], 0xAA);
  }
}

TEST(ObxTextTest, InvalidUtf8FollowsTheLayersRules) {
  // Literals are split after some hex escapes because "\x80b" would take the b as another hex
  // digit. In the odd_capacity row, 5 bytes hold two whole units, so 'a' and the terminator fit.
  struct Row {
    const char* name;
    const char* utf8;
    UINT16 cap_bytes;
    std::vector<UINT16> expected;  // terminator included
  } rows[] = {
      {"stray_continuation_skipped", "a\x80" "b", 20, {'a', 'b', 0}},
      {"sequence_past_the_end", "ab\xE2\x82", 20, {'a', 'b', 0}},
      {"surrogate_code_point_skipped", "a\xED\xA0\x80" "b", 20, {'a', 'b', 0}},
      {"above_unicode_skipped", "a\xF4\x90\x80\x80" "b", 20, {'a', 'b', 0}},
      {"four_bytes_make_a_pair", "\xF0\x9F\x98\x80", 20, {0xD83D, 0xDE00, 0}},
      {"capacity_zero", "abc", 0, {}},
      {"capacity_of_the_terminator", "abc", 2, {0}},
      {"odd_capacity", "abc", 5, {'a', 0}},
      {"empty", "", 20, {0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    UINT16 out[16];
    const UINT16 n = obx_utf8_to_utf16(out, row.cap_bytes, reinterpret_cast<const UINT8*>(row.utf8));
    EXPECT_EQ(std::vector<UINT16>(out, out + n), row.expected);
  }
  // Hides the outer Row16. These units carry no terminator; the size passed below bounds them.
  struct Row16 {
    const char* name;
    std::vector<UINT16> units;
    std::string expected;
  } rows16[] = {
      {"lone_high_at_the_end", {'a', 0xD83D}, "a"},
      {"high_without_low_skips_both", {'a', 0xD83D, 'b', 'c'}, "ac"},
      {"nul_ends", {'a', 0, 'b'}, "a"},
  };
  for (const Row16& row : rows16) {
    SCOPED_TRACE(row.name);
    UINT8 out[16];
    const UINT16 n = obx_utf16_to_utf8(out, sizeof(out), row.units.data(), static_cast<UINT16>(row.units.size()));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), n), row.expected);
    EXPECT_EQ(out[n], 0);
  }
}

TEST(ObxTextTest, EightBitConversionsWidenEachByteAndRefuseWideUnits) {
  UINT16 w[8];
  EXPECT_EQ(OBX_CharToWchar(w, "\xE9t\xE9", 8), 4);
  EXPECT_EQ(std::vector<UINT16>(w, w + 4), (std::vector<UINT16>{0x00E9, 't', 0x00E9, 0}));
  EXPECT_EQ(OBX_CharToWchar(nullptr, "a", 8), 0);
  // The filler proves that the refusal below really writes an empty string.
  char a[8] = "xxxxxxx";
  // 0x0100 is the first value too big for a byte, and it empties the whole result, including the
  // 'a' before it.
  const UINT16 wide[] = {'a', 0x0100, 'b', 0};
  OBX_WcharToChar(a, wide, 8);
  EXPECT_STREQ(a, "");
  const UINT16 narrow[] = {'a', 0xE9, 0};
  OBX_WcharToChar(a, narrow, 8);
  EXPECT_STREQ(a, "a\xE9");
}

}  // namespace
