// Cards exchanged with an independent implementation, python3-vobject: the cards we build (2.1
// and 3.0, under the filter) read there as they read here, and the cards it writes (folded lines,
// quoted-printable, UTF-8) parse here into the same properties.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bta/obex/bta_op_api.h"
#include "tests/support/files.h"

namespace {

// Compares two readings of the same card, ours and that of python3-vobject, after bringing both to
// one form: a sorted line per property with name, value and types parted by tabs. Cards go both
// ways: ours are built, written to a file and read by the script, and the script's own are parsed
// here. OurRead does the unfolding and decoding that the parser leaves undone, so the two sides
// can be compared as plain strings.
const char* const kTelTypes[] = {"PREF", "WORK", "HOME", "VOICE", "FAX", "MSG", "CELL", "PAGER"};
// The order matters in both type lists: entry k stands for the bit BTA_OP_TYPE(k + 1), so
// INTERNET, at index 1, is BTA_OP_TYPE(2).
const char* const kEmailTypes[] = {"PREF", "INTERNET", "X400"};
// Indexed by the property number the parser gives, so an entry may not be moved: N is 15 and TEL
// 23. Index 0 is an empty filler, and 31 is the last valid index.
const char* const kNames[] = {"",         "ADR",      "AGENT", "BDAY",  "CATEGORIES", "CLASS", "EMAIL", "FN",
                              "GEO",      "KEY",      "LABEL", "LOGO",  "MAILER",     "NOTE",  "NICKNAME", "N",
                              "ORG",      "PHOTO",    "PROID", "REV",   "ROLE",       "SORT-STRING", "SOUND", "TEL",
                              "TITLE",    "TZ",       "X-IRMC-LUID", "URL", "X-IRMC-CALL-DATETIME",
                              "X-BT-SPEEDDIALKEY", "X-BT-UCI", "X-BT-UID"};

// Python exits with a non-zero status when the import fails, and the shell passes that on; the
// output is thrown away.
bool HaveVobject() { return std::system("/usr/bin/python3 -c 'import vobject' >/dev/null 2>&1") == 0; }

// Collects standard output only. A command that cannot be started gives an empty string, and the
// exit status is not passed on, so callers judge by the text.
std::string RunCommand(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// Sorting makes the comparison independent of property order: "b\na\n" gives a, b. A final newline
// adds no empty line, and a last line without one is kept.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    out.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  std::sort(out.begin(), out.end());
  return out;
}

// vobject's reading of a card, one sorted line per property.
std::vector<std::string> VobjectRead(const std::string& card) {
  testsupport::TempFolder dir("vobject");
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the script opens the file. Binary mode keeps the CR LF pairs as they are.
  std::ofstream(dir.File("card.vcf"), std::ios::binary) << card;
  return Lines(RunCommand(std::string("/usr/bin/python3 ") + CORVANE_VOBJECT_SCRIPT + " parse " + dir.File("card.vcf")));
}

// Expects a hex digit and does not check it. Clearing 0x20 turns lower case into upper: 'c'
// becomes 'C', which gives 12.
int Hex(char c) { return c <= '9' ? c - '0' : (c & ~0x20) - 'A' + 10; }

// Our reading of a card in the same form: values unfolded and quoted-printable decoded.
std::vector<std::string> OurRead(std::string card) {
  std::vector<tBTA_OP_PROP> props(60);
  UINT8 n = static_cast<UINT8>(props.size());
  EXPECT_EQ(BTA_OpParseCard(props.data(), &n, reinterpret_cast<UINT8*>(card.data()), static_cast<UINT32>(card.size())),
            BTA_OP_OK);
  std::vector<std::string> out;
  for (UINT8 i = 0; i < n; ++i) {
    const tBTA_OP_PROP& p = props[i];
    std::string raw(reinterpret_cast<char*>(p.p_data), p.len), value;
    const bool qp = (p.parameters & BTA_OP_ENC_MASK) == BTA_OP_ENC_QUOTED_PRINTABLE;
    for (size_t k = 0; k < raw.size(); ++k) {
      // A fold is CR LF and one space or tab; k += 2 with the loop's own step skips all three
      // bytes.
      if (raw.compare(k, 2, "\r\n") == 0 && k + 2 < raw.size() && (raw[k + 2] == ' ' || raw[k + 2] == '\t')) {
        k += 2;
      } else if (qp && raw.compare(k, 3, "=\r\n") == 0) {
        // Has to be tested before the escape below, which would otherwise take the CR and LF of a
        // soft break for hex digits.
        k += 2;
      } else if (qp && raw[k] == '=' && k + 2 < raw.size()) {
        // "=C3" gives 12 * 16 + 3 = 195, the byte 0xC3.
        value += static_cast<char>(Hex(raw[k + 1]) * 16 + Hex(raw[k + 2]));
        k += 2;
      } else {
        value += raw[k];
      }
    }
    std::vector<std::string> types;
    const char* const* list = p.name == BTA_OP_TEL ? kTelTypes : p.name == BTA_OP_EMAIL ? kEmailTypes : nullptr;
    // Must equal the lengths of the two lists above; other properties have no list and print an
    // empty type field.
    const size_t count = p.name == BTA_OP_TEL ? 8 : p.name == BTA_OP_EMAIL ? 3 : 0;
    for (size_t k = 0; list != nullptr && k < count; ++k) {
      if (p.parameters & BTA_OP_TYPE(static_cast<UINT32>(k + 1))) types.push_back(list[k]);
    }
    // Sorted by name, not by bit, so HOME with CELL prints as "CELL,HOME".
    std::sort(types.begin(), types.end());
    std::string joined;
    for (const auto& t : types) joined += (joined.empty() ? "" : ",") + t;
    out.push_back(std::string(kNames[p.name]) + "\t" + value + "\t" + joined);
  }
  std::sort(out.begin(), out.end());
  return out;
}

struct Prop {
  UINT16 name;
  UINT32 parameters;
  std::string value;
};

// The elements point into props, which must live until the call returns. The returned text is cut
// to the length the builder reports.
std::string Build(const std::vector<Prop>& props, tBTA_OP_FMT fmt) {
  std::vector<tBTA_OP_PROP> array;
  for (const Prop& p : props) {
    tBTA_OP_PROP e{};
    e.name = p.name;
    e.parameters = p.parameters;
    e.p_data = reinterpret_cast<UINT8*>(const_cast<char*>(p.value.data()));
    e.len = static_cast<UINT16>(p.value.size());
    array.push_back(e);
  }
  std::vector<UINT8> buf(4000);
  UINT16 len = static_cast<UINT16>(buf.size());
  EXPECT_EQ(BTA_OpBuildCard(buf.data(), &len, fmt, array.data(), static_cast<UINT8>(array.size())), BTA_OP_OK);
  return std::string(buf.begin(), buf.begin() + len);
}

UINT32 Bit(UINT16 name) { return 1u << bta_op_filter_bit(name); }

TEST(VcardVobject, CardsWeBuildReadTheSameThere) {
  ASSERT_TRUE(HaveVobject()) << "python3-vobject is missing: install it (scripts/setup)";
  const std::vector<Prop> props21 = {
      {BTA_OP_N, BTA_OP_ENC_QUOTED_PRINTABLE | BTA_OP_CHAR_UTF_8, "Dupont;J=C3=A9an"},
      {BTA_OP_FN, BTA_OP_CHAR_UTF_8, "J\xC3\xA9" "an Dupont"},
      {BTA_OP_TEL, BTA_OP_TEL_HOME | BTA_OP_TEL_CELL, "+33 1 23"},
      {BTA_OP_EMAIL, BTA_OP_EMAIL_INTERNET, "jean@example.com"},
      {BTA_OP_NOTE, 0, std::string(120, 'n')},
      {BTA_OP_ORG, 0, "Example"},
  };
  // A 3.0 build leaves out properties with a character set or an encoding other than b, so N and
  // FN are replaced by plain UTF-8 ones; otherwise the unfiltered 3.0 card would hold 4
  // properties, not 6.
  std::vector<Prop> props30 = props21;
  props30[0] = {BTA_OP_N, 0, "Dupont;J\xC3\xA9" "an;;;"};
  props30[1] = {BTA_OP_FN, 0, "J\xC3\xA9" "an Dupont"};
  struct Case {
    const char* what;
    tBTA_OP_FMT fmt;
    UINT32 filter;
    // Checked against the other reading on its own, so two readings that lack the same property do
    // not pass as equal.
    size_t expected;
  };
  const Case cases[] = {
      {"2.1, no filter", BTA_OP_VCARD21_FMT, 0, 6},
      {"3.0, no filter", BTA_OP_VCARD30_FMT, 0, 6},
      {"2.1, N and TEL", BTA_OP_VCARD21_FMT, Bit(BTA_OP_N) | Bit(BTA_OP_TEL), 2},
      {"3.0, EMAIL and NOTE", BTA_OP_VCARD30_FMT, Bit(BTA_OP_EMAIL) | Bit(BTA_OP_NOTE), 2},
      {"3.0, version bit only", BTA_OP_VCARD30_FMT, 1, 0},
  };
  for (const Case& c : cases) {
    BTA_OpSetCardPropFilterMask(c.filter, 0);
    const std::string card = Build(c.fmt == BTA_OP_VCARD21_FMT ? props21 : props30, c.fmt);
    const auto theirs = VobjectRead(card);
    EXPECT_EQ(theirs.size(), c.expected) << c.what;
    EXPECT_EQ(theirs, OurRead(card)) << c.what << "\n" << card;
  }
  // There is no fixture here to reset the mask, which would stay set for later tests.
  BTA_OpSetCardPropFilterMask(0, 0);
}

TEST(VcardVobject, CardsVobjectWritesParseTheSameHere) {
  ASSERT_TRUE(HaveVobject()) << "python3-vobject is missing: install it (scripts/setup)";
  for (const char* version : {"2.1", "3.0"}) {
    const std::string card = RunCommand(std::string("/usr/bin/python3 ") + CORVANE_VOBJECT_SCRIPT + " write " + version);
    // Without a fold in the card, the unfolding in OurRead would go untested.
    ASSERT_NE(card.find("\r\n "), std::string::npos) << version << ": the note is expected folded";
    const auto theirs = VobjectRead(card);
    // Keeps two empty readings from counting as a match.
    EXPECT_GE(theirs.size(), 3u) << version;
    EXPECT_EQ(OurRead(card), theirs) << version << "\n" << card;
  }
}

}  // namespace
