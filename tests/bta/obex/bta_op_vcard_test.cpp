// The vCard codec: cards built under the filter, cards parsed, the selector check, the property
// lookup and the card count.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bta/obex/bta_op_api.h"

namespace {

// Checks the vCard codec by comparing whole card texts and whole property lists, so a change in
// parameter order or line ends fails as surely as a wrong value. The filter mask and the card
// selector are set through calls that take no handle, so they last from one build, check or count
// to the next; the fixture puts both back around each test, and tables that depend on them set
// them before each row. Build turns owned strings into the codec's pointer-and-length elements,
// and Parse turns parsed elements back into strings that compare and print easily.
UINT32 Bit(UINT16 name) { return 1u << bta_op_filter_bit(name); }

// Owns the bytes that Build only points at, so a row must outlive the build call. An empty value
// makes the builder leave the property out, as the FN of the first row shows.
struct Prop {
  UINT16 name;
  UINT32 parameters;
  std::string value;
  // Reaches the card only when the parameter word is 0: ORG with BTA_OP_CHAR_UTF_8 and raw "X=1"
  // comes out as ORG;CHARSET=UTF-8, without X=1.
  std::string raw;
};

class VcardTest : public ::testing::Test {
 protected:
  // A mask of 0 means no filtering, not that everything is dropped. The selector mask of 0 leaves
  // the operator to decide the phone-book count, so the operator is put back as well.
  void SetUp() override {
    BTA_OpSetCardPropFilterMask(0, 0);
    BTA_OpSetCardSelectorOperator(0, 0, BTA_OP_SELECTOR_OR);
  }
  // Runs the same reset again so that a mask set by the last row of a table does not reach tests
  // outside this fixture.
  void TearDown() override { SetUp(); }

  // Builds into a buffer of `size`; returns the card text, the status in *p_status.
  static std::string Build(const std::vector<Prop>& props, tBTA_OP_FMT fmt, tBTA_OP_STATUS* p_status,
                           UINT16 size = 2000) {
    std::vector<tBTA_OP_PROP> array;
    for (const Prop& p : props) {
      tBTA_OP_PROP e{};
      e.name = p.name;
      e.parameters = p.parameters;
      // The element takes a pointer to non-const bytes, hence the const_cast; nothing is copied
      // here, and the string in props keeps the ownership.
      e.p_data = reinterpret_cast<UINT8*>(const_cast<char*>(p.value.data()));
      e.len = static_cast<UINT16>(p.value.size());
      // With no raw text, p_param stays null and param_len 0 from the value initialisation above.
      if (!p.raw.empty()) {
        e.p_param = reinterpret_cast<UINT8*>(const_cast<char*>(p.raw.data()));
        e.param_len = static_cast<UINT16>(p.raw.size());
      }
      array.push_back(e);
    }
    std::vector<UINT8> buf(size);
    // Carries the room in and the length of the card out.
    UINT16 len = size;
    *p_status = BTA_OpBuildCard(buf.data(), &len, fmt, array.data(), static_cast<UINT8>(array.size()));
    // A refused build must have brought len down to 0: left at its input value, the string would
    // be the whole buffer instead of the "" that those rows expect.
    return std::string(buf.begin(), buf.begin() + len);
  }

  // Parses; each property as "NAME params-word-hex value" (value as is).
  static std::vector<std::string> Parse(std::string text, tBTA_OP_STATUS* p_status, UINT8 capacity = 50) {
    // The count passed in is the number of elements here; the parser must not report more, since
    // the loop below indexes by the count it returns.
    std::vector<tBTA_OP_PROP> props(capacity);
    UINT8 n = capacity;
    *p_status = BTA_OpParseCard(props.data(), &n, reinterpret_cast<UINT8*>(text.data()), static_cast<UINT32>(text.size()));
    std::vector<std::string> out;
    for (UINT8 i = 0; i < n; ++i) {
      char head[32];
      std::snprintf(head, sizeof(head), "%u %x ", props[i].name, props[i].parameters);
      std::string line = head + std::string(reinterpret_cast<char*>(props[i].p_data), props[i].len);
      // Added only when the parser left raw parameter text, so rows without " raw=" also prove
      // that p_param stayed null.
      if (props[i].p_param != nullptr) line += " raw=" + std::string(reinterpret_cast<char*>(props[i].p_param), props[i].param_len);
      out.push_back(line);
    }
    return out;
  }
};

// Each header is 26 bytes and the trailer 11, so the smallest card is 37 bytes; the sizes in
// BuildRoom rest on this sum.
const std::string kH21 = "BEGIN:VCARD\r\nVERSION:2.1\r\n";
const std::string kH30 = "BEGIN:VCARD\r\nVERSION:3.0\r\n";
const std::string kEnd = "END:VCARD\r\n";

// One build: the exact card expected and the status beside it. The two are separate because a
// failed build may still give a closed card, as the row with property index 32 does: N and the
// trailer, with BTA_OP_FAIL.
struct BuildCase {
  const char* what;
  tBTA_OP_FMT fmt;
  UINT32 filter;
  std::vector<Prop> props;
  std::string card;
  tBTA_OP_STATUS status;
};

TEST_F(VcardTest, BuildRows) {
  const UINT32 qp = BTA_OP_ENC_QUOTED_PRINTABLE;
  const BuildCase cases[] = {
      {"no filter: every property with a value", BTA_OP_VCARD21_FMT, 0,
       {{BTA_OP_N, 0, "Doe;Jo", ""}, {BTA_OP_FN, 0, "", ""}, {BTA_OP_TEL, 0, "123", ""}},
       kH21 + "N:Doe;Jo\r\nTEL:123\r\n" + kEnd, BTA_OP_OK},
      {"filter of bit 0 only: header and trailer", BTA_OP_VCARD21_FMT, 1, {{BTA_OP_N, 0, "Doe", ""}}, kH21 + kEnd,
       BTA_OP_OK},
      {"filter keeps TEL only", BTA_OP_VCARD30_FMT, Bit(BTA_OP_TEL),
       {{BTA_OP_N, 0, "Doe", ""}, {BTA_OP_TEL, 0, "1", ""}}, kH30 + "TEL:1\r\n" + kEnd, BTA_OP_OK},
      {"TEL types in 2.1", BTA_OP_VCARD21_FMT, 0, {{BTA_OP_TEL, BTA_OP_TEL_HOME | BTA_OP_TEL_CELL, "1", ""}},
       kH21 + "TEL;HOME;CELL:1\r\n" + kEnd, BTA_OP_OK},
      {"TEL types in 3.0", BTA_OP_VCARD30_FMT, 0, {{BTA_OP_TEL, BTA_OP_TEL_HOME | BTA_OP_TEL_CELL, "1", ""}},
       kH30 + "TEL;TYPE=HOME,CELL:1\r\n" + kEnd, BTA_OP_OK},
      {"3.0 drops an encoding other than b, and a character set", BTA_OP_VCARD30_FMT, 0,
       {{BTA_OP_TEL, qp, "1", ""}, {BTA_OP_TEL, BTA_OP_CHAR_UTF_8, "2", ""},
        {BTA_OP_PHOTO, BTA_OP_ENC_B | BTA_OP_PHOTO_JPEG, "AA==", ""}},
       kH30 + "PHOTO;ENCODING=b;TYPE=JPEG:AA==\r\n" + kEnd, BTA_OP_OK},
      {"photo: only the first selected type", BTA_OP_VCARD21_FMT, 0,
       {{BTA_OP_PHOTO, BTA_OP_PHOTO_VALUE_URL | BTA_OP_PHOTO_JPEG | BTA_OP_CHAR_UTF_8, "http://x", ""}},
       kH21 + "PHOTO;VALUE=URL:http://x\r\n" + kEnd, BTA_OP_OK},
      {"2.1 encoding and character set", BTA_OP_VCARD21_FMT, 0, {{BTA_OP_N, qp | BTA_OP_CHAR_UTF_8, "=C3=A9", ""}},
       kH21 + "N;ENCODING=QUOTED-PRINTABLE;CHARSET=UTF-8:=C3=A9\r\n" + kEnd, BTA_OP_OK},
      {"raw parameter text when the word is 0", BTA_OP_VCARD21_FMT, 0,
       {{BTA_OP_NOTE, 0, "x", "LANGUAGE=en"}, {BTA_OP_ORG, BTA_OP_CHAR_UTF_8, "y", "X=1"}},
       kH21 + "NOTE;LANGUAGE=en:x\r\nORG;CHARSET=UTF-8:y\r\n" + kEnd, BTA_OP_OK},
      {"type bits of a property without a list write nothing", BTA_OP_VCARD21_FMT, 0,
       {{BTA_OP_NOTE, BTA_OP_TYPE(1), "x", ""}}, kH21 + "NOTE:x\r\n" + kEnd, BTA_OP_OK},
      {"bad property index ends the card", BTA_OP_VCARD21_FMT, 0,
       {{BTA_OP_N, 0, "a", ""}, {32, 0, "b", ""}, {BTA_OP_TEL, 0, "c", ""}}, kH21 + "N:a\r\n" + kEnd, BTA_OP_FAIL},
      {"format not a vCard", BTA_OP_VCAL_FMT, 0, {{BTA_OP_N, 0, "a", ""}}, "", BTA_OP_FAIL},
      {"other object", BTA_OP_OTHER_FMT, 0, {{BTA_OP_N, 0, "a", ""}}, "", BTA_OP_FAIL},
  };
  for (const BuildCase& c : cases) {
    // Set for each row, the 0 rows too, or the TEL-only filter of one row would still apply to the
    // next.
    BTA_OpSetCardPropFilterMask(c.filter, 0);
    tBTA_OP_STATUS status = 99;
    EXPECT_EQ(Build(c.props, c.fmt, &status), c.card) << c.what;
    EXPECT_EQ(status, c.status) << c.what;
  }
}

// The room is checked before the filter: a property that does not fit ends the card, even one the
// filter would drop; the trailer always fits.
TEST_F(VcardTest, BuildRoom) {
  tBTA_OP_STATUS status;
  // One byte short of 26 + 11: not even a header is written.
  EXPECT_EQ(Build({}, BTA_OP_VCARD21_FMT, &status, 36), "");
  EXPECT_EQ(status, BTA_OP_MEM);
  EXPECT_EQ(Build({}, BTA_OP_VCARD21_FMT, &status, 37), kH21 + kEnd);
  EXPECT_EQ(status, BTA_OP_OK);
  // "N:abc\r\n" is 7 bytes.
  EXPECT_EQ(Build({{BTA_OP_N, 0, "abc", ""}}, BTA_OP_VCARD21_FMT, &status, 44), kH21 + "N:abc\r\n" + kEnd);
  EXPECT_EQ(status, BTA_OP_OK);
  // 37 + 7 = 44, so 43 is one byte short for the property, yet the card is still closed properly.
  EXPECT_EQ(Build({{BTA_OP_N, 0, "abc", ""}}, BTA_OP_VCARD21_FMT, &status, 43), kH21 + kEnd);
  EXPECT_EQ(status, BTA_OP_MEM);
  BTA_OpSetCardPropFilterMask(Bit(BTA_OP_TEL), 0);
  // The text is the same as a filtered build with enough room would give; only BTA_OP_MEM shows
  // that the room was checked first.
  EXPECT_EQ(Build({{BTA_OP_N, 0, "abc", ""}}, BTA_OP_VCARD21_FMT, &status, 43), kH21 + kEnd);
  EXPECT_EQ(status, BTA_OP_MEM);
}

// One parse, compared with the strings Parse makes. "23 4400 1" is property index 23 (TEL), the
// word 0x4400 (HOME 0x400 with CELL 0x4000) and the value 1.
struct ParseCase {
  const char* what;
  std::string text;
  tBTA_OP_STATUS status;
  std::vector<std::string> props;  // "index word-hex value"
};

// Values are expected raw: the parser finds where a value ends but neither unfolds nor decodes it,
// so "a=\r\nb" comes back as all five bytes.
TEST_F(VcardTest, ParseRows) {
  const std::string qp = "1 ";
  const ParseCase cases[] = {
      {"group prefix skipped, type with TYPE=", kH30 + "item1.EMAIL;TYPE=INTERNET:a@b\r\n" + kEnd, BTA_OP_OK,
       {"6 200 a@b"}},
      {"NOTE before N; unknown names use no element", kH21 + "NOTE:n\r\nX-FOO:x\r\nN:Doe\r\n" + kEnd, BTA_OP_OK,
       {"13 0 n", "15 0 Doe"}},
      {"soft break when QUOTED-PRINTABLE is the last parameter",
       kH21 + "N;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:a=\r\nb\r\nTEL:1\r\n" + kEnd, BTA_OP_OK,
       {"15 81 a=\r\nb", "23 0 1"}},
      {"no soft break when another parameter follows it",
       kH21 + "N;ENCODING=QUOTED-PRINTABLE;CHARSET=UTF-8:a=\r\nb\r\nTEL:1\r\n" + kEnd, BTA_OP_OK,
       {"15 81 a=", "23 0 1"}},
      {"folded line stays in the value", kH30 + "NOTE:a\r\n b\r\n" + kEnd, BTA_OP_OK, {"13 0 a\r\n b"}},
      {"types in both versions, last entry first", kH30 + "TEL;TYPE=HOME,CELL:1\r\nTEL;HOME;VOICE:2\r\n" + kEnd,
       BTA_OP_OK, {"23 4400 1", "23 c00 2"}},
      {"raw parameters of a property without a list", kH21 + "NOTE;LANGUAGE=en;X-A=1:x\r\n" + kEnd, BTA_OP_OK,
       {"13 0 x raw=LANGUAGE=en;X-A=1"}},
      {"empty value", kH21 + "NOTE:\r\nN:x\r\n" + kEnd, BTA_OP_OK, {"13 0 ", "15 0 x"}},
      {"a line end counts only with a byte after it", kH21 + "N:x\r\nTEL:1\r\n", BTA_OP_OK, {"15 0 x"}},
      {"base64 photo laid out below its line",
       kH21 + "PHOTO;ENCODING=BASE64;TYPE=JPEG:\r\n  AAAA\r\n  BBBB\r\n\r\nN:x\r\n" + kEnd, BTA_OP_OK,
       {"17 403 \r\n  AAAA\r\n  BBBB\r\n", "15 0 x"}},
      {"version 4.0 refused", "BEGIN:VCARD\r\nVERSION:4.0\r\nN:x\r\n" + kEnd, BTA_OP_FAIL, {}},
      {"version compared exactly", "begin:vcard\r\nversion:3.0\r\nN:x\r\n" + kEnd + "xxxxxxxxxx", BTA_OP_FAIL, {}},
      {"shorter than header and trailer", kH21 + "END:VCARD", BTA_OP_FAIL, {}},
      {"parameter without an end stops quietly", kH21 + "N:a\r\nTEL;HOME\r\nN:b\r\n" + kEnd, BTA_OP_OK, {"15 0 a"}},
      {"the parse goes on past END", kH21 + "N:a\r\n" + kEnd + "TEL:1\r\nX", BTA_OP_OK, {"15 0 a", "23 0 1"}},
  };
  for (const ParseCase& c : cases) {
    tBTA_OP_STATUS status = 99;
    const auto props = Parse(c.text, &status);
    EXPECT_EQ(status, c.status) << c.what;
    EXPECT_EQ(props, c.props) << c.what;
  }
  tBTA_OP_STATUS status;
  // Three properties for two elements: the count stops at the capacity, and the third N is not
  // reported.
  EXPECT_EQ(Parse(kH21 + "N:a\r\nN:b\r\nN:c\r\n" + kEnd, &status, 2).size(), 2u);
}

TEST_F(VcardTest, CheckCardAndLookup) {
  // Stays in scope to the end of the test because the parsed elements hold bare pointers, not
  // strings of their own.
  std::string text = kH21 + "N:Doe\r\nTEL:123\r\n" + kEnd;
  tBTA_OP_PROP props[8] = {};
  UINT8 n = 8;
  // Asserted rather than expected, since each check below reads props and n.
  ASSERT_EQ(BTA_OpParseCard(props, &n, reinterpret_cast<UINT8*>(text.data()), static_cast<UINT32>(text.size())), BTA_OP_OK);
  ASSERT_EQ(n, 2);
  struct Row {
    UINT32 selector_lo, selector_hi;
    UINT8 op;
    // 0 means the card passes the selector and 1 that it does not. For a card with N and TEL,
    // EMAIL with TEL passes under OR but not under AND.
    UINT8 result;
  };
  const Row rows[] = {
      {0, 0, BTA_OP_SELECTOR_AND, 0},
      {0, 0xFFFFFFFF, BTA_OP_SELECTOR_AND, 0},  // the high half is not kept: no selector
      {Bit(BTA_OP_TEL), 0, BTA_OP_SELECTOR_OR, 0},
      {Bit(BTA_OP_EMAIL), 0, BTA_OP_SELECTOR_OR, 1},
      {Bit(BTA_OP_EMAIL) | Bit(BTA_OP_TEL), 0, BTA_OP_SELECTOR_OR, 0},
      {Bit(BTA_OP_EMAIL) | Bit(BTA_OP_TEL), 0, BTA_OP_SELECTOR_AND, 1},
      {Bit(BTA_OP_N) | Bit(BTA_OP_TEL), 0, BTA_OP_SELECTOR_AND, 0},
  };
  for (const Row& r : rows) {
    BTA_OpSetCardSelectorOperator(r.selector_lo, r.selector_hi, r.op);
    EXPECT_EQ(BTA_OpCheckCard(props, n), r.result) << std::hex << r.selector_lo << " op " << int(r.op);
  }
  UINT8 value[8];
  UINT16 len = 99;
  // Here too 0 is success. The text is taken by len, so the check does not rely on a NUL after the
  // value.
  EXPECT_EQ(BTA_OpGetCardProperty(value, sizeof(value), &len, props, n, "TEL"), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(value), len), "123");
  // Two bytes cannot hold "123". The length of 3 also shows that the lower-case name was found,
  // because an absent property gives 0.
  EXPECT_EQ(BTA_OpGetCardProperty(value, 2, &len, props, n, "tel"), 1);
  EXPECT_EQ(len, 3);  // what the value needs
  // The same result of 1 as for a short buffer; len tells the two apart, 3 there and 0 here.
  EXPECT_EQ(BTA_OpGetCardProperty(value, sizeof(value), &len, props, n, "EMAIL"), 1);
  EXPECT_EQ(len, 0);
}

TEST_F(VcardTest, PhoneBookSize) {
  // Four cards: N and TEL; N and NOTE; N, EMAIL and TEL; and a last one with TEL but no END line.
  // That last card is why TEL counts 2 and not 3, while AND without a selector counts 4.
  const std::string book = kH21 + "N:a\r\nTEL:1\r\n" + kEnd + kH21 + "N:b\r\nNOTE:x\r\n" + kEnd + kH30 +
                           "N:c\r\nEMAIL:e\r\nTEL;CELL:2\r\n" + kEnd + kH21 + "TEL:3\r\n";
  struct Row {
    const char* what;
    UINT32 selector;
    UINT8 op;
    UINT16 count;
  };
  const Row rows[] = {
      {"TEL under OR", Bit(BTA_OP_TEL), BTA_OP_SELECTOR_OR, 2},
      {"TEL under AND", Bit(BTA_OP_TEL), BTA_OP_SELECTOR_AND, 2},
      {"TEL or EMAIL", Bit(BTA_OP_TEL) | Bit(BTA_OP_EMAIL), BTA_OP_SELECTOR_OR, 2},
      {"TEL and EMAIL", Bit(BTA_OP_TEL) | Bit(BTA_OP_EMAIL), BTA_OP_SELECTOR_AND, 1},
      {"no selector under OR", 0, BTA_OP_SELECTOR_OR, 0},
      {"no selector under AND: every card, the one without an end too", 0, BTA_OP_SELECTOR_AND, 4},
      {"NOTE selected", Bit(BTA_OP_NOTE), BTA_OP_SELECTOR_AND, 1},
      {"N selected: a NOTE line is no N line", Bit(BTA_OP_N) | Bit(BTA_OP_EMAIL), BTA_OP_SELECTOR_AND, 1},
  };
  for (const Row& r : rows) {
    BTA_OpSetCardSelectorOperator(r.selector, 0, r.op);
    // An output only: 99 is no row's count, so a call that left it untouched would fail.
    UINT16 size = 99;
    // The book is given as a half-open range, the end pointer being one past the last byte.
    BTA_OpGetPbSize(reinterpret_cast<const UINT8*>(book.data()),
                    reinterpret_cast<const UINT8*>(book.data()) + book.size(), &size);
    EXPECT_EQ(size, r.count) << r.what;
  }
  // A name counts only as a whole name: NOTE and NICKNAME lines are no N lines.
  const std::string no_n = kH21 + "NOTE:x\r\nNICKNAME:y\r\n" + kEnd;
  // The card is complete, header to trailer, so a count of 0 can come only from the name match and
  // not from a missing END.
  BTA_OpSetCardSelectorOperator(Bit(BTA_OP_N), 0, BTA_OP_SELECTOR_OR);
  UINT16 size = 99;
  BTA_OpGetPbSize(reinterpret_cast<const UINT8*>(no_n.data()), reinterpret_cast<const UINT8*>(no_n.data()) + no_n.size(),
                  &size);
  EXPECT_EQ(size, 0);
}

}  // namespace
