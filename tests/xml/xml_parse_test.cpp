// The XML parser core: the events of single statements, reference replacement, statements cut by
// the end of a block, callback stops, and the same events for every way a corpus is cut.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/xml/xml_events.h"

namespace {

using xmltest::EventsOf;
using xmltest::Parser;

// Opened in binary mode so that CR LF pairs in a corpus reach the parser unchanged. A file that
// can't be opened yields an empty string, so callers have to check for that.
std::string ReadCorpus(const std::string& name) {
  std::ifstream f(std::string(CORVANE_XML_TEST_DIR) + "/corpus/" + name, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Every entry is followed by "|", the last one too, so the events "TAG a" and "TAG_END /" become
// "TAG a|TAG_END /|" and an empty list becomes "". One string comparison then checks the content,
// order and number of the events.
std::string Joined(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) out += s + "|";
  return out;
}

// One document given as a single block, with the events and the status that one call must produce.
struct EventCase {
  const char* what;
  const char* text;
  const char* events;  // the raw events, "|"-separated
  UINT16 status;
};

TEST(XmlParse, EventsOfOneDocument) {
  std::string many_attrs = "<a";
  // The bound is inclusive, so this makes XML_MAX_ATTRS + 1 = 33 attributes, a0 to a32, one more
  // than a tag may hold.
  for (int i = 0; i <= XML_MAX_ATTRS; ++i) many_attrs += " a" + std::to_string(i) + "='1'";
  many_attrs += "/>";
  // The last row points into many_attrs, which therefore has to stay alive and unchanged while the
  // table is used. In the expected events the number after PARTIAL is the event's flag: 5 is
  // XML_PARTIAL_DROPPED. Rows ending in it list no ATTR for the broken tag, although its TAG was
  // already reported.
  const EventCase cases[] = {
      {"empty element: no end tag event", "<a/>", "TAG a|TAG_END /|", XML_ST_OK},
      {"prefixes of tag and attribute", "<x:a p:b='1'></x:a>", "TAG x:a|ATTR p:b=1|TAG_END|ETAG x:a|", XML_ST_OK},
      {"quotes of the other kind inside a value", "<a b=\"it's\" c='say \"hi\"'/>",
       "TAG a|ATTR b=it's|ATTR c=say \"hi\"|TAG_END /|", XML_ST_OK},
      {"unquoted value is a syntax error", "<r><a b=1/></r>", "TAG r|TAG_END|TAG a|PARTIAL 5|", XML_ST_ERROR},
      {"references in character data", "<a>a &amp; b &#65;</a>", "TAG a|TAG_END|CHARDATA a & b A|ETAG a|",
       XML_ST_OK},
      {"numeric references as UTF-8", "<a v='&#233;&#x20AC;'/>", "TAG a|ATTR v=\xC3\xA9\xE2\x82\xAC|TAG_END /|",
       XML_ST_OK},
      {"references to no character stay text", "<a v='&#0;&#xD800;&#x110000;&#;&#x;&bogus;'/>",
       "TAG a|ATTR v=&#0;&#xD800;&#x110000;&#;&#x;&bogus;|TAG_END /|", XML_ST_OK},
      {"an ampersand without a semicolon stays", "<a v='a & b'/>", "TAG a|ATTR v=a & b|TAG_END /|", XML_ST_OK},
      {"comment and processing instruction: no event", "<a><!-- <b/> --><?pi x?></a>",
       "TAG a|TAG_END|ETAG a|", XML_ST_SKIPPED},
      {"CDATA skipped and reported as skipped markup", "<a><![CDATA[<b/>]]></a>", "TAG a|TAG_END|ETAG a|",
       XML_ST_SKIPPED},
      {"character data trimmed, CR LF read as LF", "<a>  x \r\n y\t \r\n</a>", "TAG a|TAG_END|CHARDATA x \n y|ETAG a|",
       XML_ST_OK},
      {"line ends and tabs in a value read as spaces", "<a v='1\r\n2\t3\n4'/>", "TAG a|ATTR v=1 2 3 4|TAG_END /|",
       XML_ST_OK},
      {"blanks around = and before >", "<a  b = 'c' ></a >", "TAG a|ATTR b=c|TAG_END|ETAG a|", XML_ST_OK},
      {"internal subset skipped, its entity never expanded",
       "<!DOCTYPE a [<!ENTITY e \"<b/>\"> <!ATTLIST a x CDATA '>'>]><a>&e;</a>", "TAG a|TAG_END|CHARDATA &e;|ETAG a|",
       XML_ST_SKIPPED},
      {"end tag before the root element", "</a><a/>", "PARTIAL 5|", XML_ST_ERROR},
      {"more attributes than a tag may hold", many_attrs.c_str(), "TAG a|PARTIAL 5|", XML_ST_ERROR},
  };
  // Each row gets a new parser, since a syntax error would make every later call on the same one
  // fail.
  for (const EventCase& c : cases) {
    Parser p;
    EXPECT_EQ(p.Feed(c.text), c.status) << c.what;
    EXPECT_EQ(Joined(p.rec.raw), c.events) << c.what;
  }
}

TEST(XmlParse, ReferenceReplacementLength) {
  Parser p;
  UINT16 len = 0;
  // This replaces the recording callback. A lambda without captures converts to the plain function
  // pointer needed here, so the length has to travel through the user data pointer. Answering 0
  // instead of 1 would stop the parse.
  p.st.p_cback = [](UINT8 event, tXML_EVT_RECORD* r, void* p_usr) -> UINT8 {
    if (event == XML_CHARDATA) *static_cast<UINT16*>(p_usr) = r->value_len;
    return 1;
  };
  p.st.p_usr_data = &len;
  p.Feed("<a>a &amp; b &#65;</a>");
  // The 15 source bytes "a &amp; b &#65;" shrink to "a & b A", and the record must carry the
  // length after replacement, 7.
  EXPECT_EQ(len, 7);
}

// Token lengths are 16-bit: a longer value is cut, never wrapped.
TEST(XmlParse, LongValueIsCutNotWrapped) {
  Parser p;
  // Wider than the 16-bit value_len. The callback casts the user data to the same type, so the two
  // have to change together.
  UINT32 len = 0;
  p.st.p_cback = [](UINT8 event, tXML_EVT_RECORD* r, void* p_usr) -> UINT8 {
    if (event == XML_ATTRIBUTE) *static_cast<UINT32*>(p_usr) = r->value_len;
    return 1;
  };
  p.st.p_usr_data = &len;
  p.Feed("<a v='" + std::string(70000, 'x') + "'/>");
  // 70000 wrapped to 16 bits would be 70000 - 65536 = 4464; a cut value has the full 65535.
  EXPECT_EQ(len, 0xFFFFu);
}

// A syntax error ends the object: later blocks are not read.
TEST(XmlParse, SyntaxErrorEndsTheObject) {
  Parser p;
  EXPECT_EQ(p.Feed("<r><a b=1/>"), XML_ST_ERROR);
  // This block has no syntax error of its own, yet it must return the error again and add no
  // events.
  EXPECT_EQ(p.Feed("<c/></r>"), XML_ST_ERROR);
  EXPECT_EQ(Joined(p.rec.raw), "TAG r|TAG_END|TAG a|PARTIAL 5|");
}

// A text cut once into two blocks. The status is checked for the first block only, while the
// events cover both.
struct CutCase {
  const char* what;
  const char* first;
  const char* second;
  UINT16 first_status;
  const char* events;
};

TEST(XmlParse, StatementCutByTheBlockEnd) {
  // PARTIAL 0 means that the text was saved and that the events of the unfinished statement are
  // void. In the first row TAG a was already out when the block ended, so it appears again after
  // COPY, because the statement is read again from its "<".
  const CutCase cases[] = {
      {"after attr=: saved, then copied and the tag reported again", "<r><a b=", "'1'/></r>", XML_ST_PARTIAL,
       "TAG r|TAG_END|TAG a|PARTIAL 0|COPY|TAG a|ATTR b=1|TAG_END /|ETAG r|"},
      {"inside a name", "<r><abc", "d/></r>", XML_ST_PARTIAL, "TAG r|TAG_END|PARTIAL 0|COPY|TAG abcd|TAG_END /|ETAG r|"},
      {"inside character data", "<r>hello wo", "rld</r>", XML_ST_PARTIAL,
       "TAG r|TAG_END|PARTIAL 0|COPY|CHARDATA hello world|ETAG r|"},
      {"inside a reference", "<r v='&am", "p;'/>", XML_ST_PARTIAL, "TAG r|PARTIAL 0|COPY|TAG r|ATTR v=&|TAG_END /|"},
      {"inside an end tag", "<r></r", ">", XML_ST_PARTIAL, "TAG r|TAG_END|PARTIAL 0|COPY|ETAG r|"},
      {"inside the prolog", "<?xml version='1.0'?><!DOCTY", "PE r><r/>", XML_ST_PARTIAL,
       "PARTIAL 0|COPY|TAG r|TAG_END /|"},
      {"at a boundary: nothing saved", "<r><a/>", "</r>", XML_ST_OK, "TAG r|TAG_END|TAG a|TAG_END /|ETAG r|"},
  };
  for (const CutCase& c : cases) {
    Parser p;
    EXPECT_EQ(p.Feed(c.first), c.first_status) << c.what;
    // The same parser has to take both blocks, because the saved text is kept in its state.
    p.Feed(c.second);
    EXPECT_EQ(Joined(p.rec.raw), c.events) << c.what;
  }
}

// The save store holds a cut statement shorter than 512 bytes; a longer one is lost.
TEST(XmlParse, SaveLimit) {
  // The sizes are 511, the longest cut statement that is kept, and 512, the shortest that is lost.
  // The casts give both list elements one type, as deduction from the braces requires.
  for (const size_t n : {static_cast<size_t>(XML_PARTIAL_CAP - 1), static_cast<size_t>(XML_PARTIAL_CAP)}) {
    Parser p;
    EXPECT_EQ(p.Feed("<r>"), XML_ST_OK);
    // "<a v='" takes 6 bytes, so n - 6 filler bytes make the cut statement exactly n long.
    std::string cut = "<a v='" + std::string(n - 6, 'x');
    ASSERT_EQ(cut.size(), n);
    const UINT16 status = p.Feed(cut);
    p.Feed("'/></r>");
    const bool kept = Joined(p.rec.kept).find("@v=") != std::string::npos;
    if (n < XML_PARTIAL_CAP) {
      EXPECT_EQ(status, XML_ST_PARTIAL);
      EXPECT_TRUE(kept);
    } else {
      EXPECT_EQ(status, XML_ST_ERROR);
      EXPECT_FALSE(kept);
    }
  }
}

struct StopCase {
  const char* what;
  UINT8 event;
  // Counted from 1 among events of this kind: 2 with XML_TAG stops at <a, the second start tag.
  int at;
  const char* events;  // kept events after the stop and the next call with the same block
};

// A callback that answers 0 stops the call with status 4; the next call with the same block
// reports the stopped statement again from its start, with values decoded once.
TEST(XmlParse, CallbackStopResumes) {
  // All rows expect the same kept events, since a stop must leave no trace wherever it falls.
  const StopCase cases[] = {
      {"stop at the second tag", XML_TAG, 2, "<r|>|<a|@v=&lt;|>|</a|#x&y|</r|"},
      {"stop at an attribute", XML_ATTRIBUTE, 1, "<r|>|<a|@v=&lt;|>|</a|#x&y|</r|"},
      {"stop at the end of a tag", XML_TAG_END, 2, "<r|>|<a|@v=&lt;|>|</a|#x&y|</r|"},
      {"stop at character data", XML_CHARDATA, 1, "<r|>|<a|@v=&lt;|>|</a|#x&y|</r|"},
      {"stop at an end tag", XML_ETAG, 1, "<r|>|<a|@v=&lt;|>|</a|#x&y|</r|"},
  };
  for (const StopCase& c : cases) {
    Parser p;
    p.rec.stop_event = c.event;
    p.rec.stop_at = c.at;
    // The value &amp;lt; decodes to &lt;. Decoding it a second time would give "<", so the
    // expected @v=&lt; shows that the resumed call did not decode it again.
    std::string text = "<r><a v='&amp;lt;'/>x&amp;y</r>";
    std::vector<UINT8> block(text.begin(), text.end());
    // Both calls get the same writable bytes, which the first may already have changed by
    // replacing references in place.
    tXML_INPUT in{0, block.data(), block.data() + block.size()};
    EXPECT_EQ(XML_MulParse(&p.st, &in), XML_ST_STOPPED) << c.what;
    EXPECT_EQ(XML_MulParse(&p.st, &in), XML_ST_OK) << c.what;
    EXPECT_EQ(Joined(p.rec.kept), c.events) << c.what;
  }
}

// Character data longer than the partial buffer comes in two pieces; a stop at the second one
// reports that piece again, and the first one stands.
TEST(XmlParse, StopAtSecondPieceOfLongText) {
  Parser p;
  p.rec.stop_event = XML_CHARDATA;
  p.rec.stop_at = 2;
  // 508 bytes of text stay under XML_PARTIAL_CAP, so they are saved. With the 92 that follow, the
  // text is 600 bytes long, too much for the 512-byte partial buffer.
  EXPECT_EQ(p.Feed("<r>" + std::string(508, 'w')), XML_ST_PARTIAL);
  std::string rest = std::string(92, 'w') + "</r>";
  std::vector<UINT8> block(rest.begin(), rest.end());
  tXML_INPUT in{0, block.data(), block.data() + block.size()};
  EXPECT_EQ(XML_MulParse(&p.st, &in), XML_ST_STOPPED);
  EXPECT_EQ(XML_MulParse(&p.st, &in), XML_ST_OK);
  // A first piece reported twice or a second one lost would change the count of 600.
  EXPECT_EQ(Joined(p.rec.kept), "<r|>|#" + std::string(600, 'w') + "|</r|");
}

// The stopped statement is the one reported first by the next call.
TEST(XmlParse, StopAtTagReportsThatTagFirst) {
  Parser p;
  p.rec.stop_event = XML_TAG;
  p.rec.stop_at = 2;
  std::string text = "<r><a/><b/></r>";
  std::vector<UINT8> block(text.begin(), text.end());
  tXML_INPUT in{0, block.data(), block.data() + block.size()};
  XML_MulParse(&p.st, &in);
  // Drops the first call's events, so that raw[0] is the first event after the resume.
  p.rec.raw.clear();
  XML_MulParse(&p.st, &in);
  ASSERT_FALSE(p.rec.raw.empty());
  EXPECT_EQ(p.rec.raw[0], "TAG a");
}

// Every way of cutting a text into blocks gives the events of the whole text.
TEST(XmlParse, EveryChunkingGivesTheSameEvents) {
  for (const char* name : {"folder_listing.xml", "vcard_listing.xml", "message_listing.xml", "mixed_markup.xml"}) {
    const std::string text = ReadCorpus(name);
    ASSERT_FALSE(text.empty()) << name;
    const auto whole = EventsOf(text, text.size());
    // Guards against a reference so short that the comparisons below would prove little.
    EXPECT_GT(whole.size(), 4u) << name;
    // Size 1 cuts between all bytes; 511 to 513 lie around XML_PARTIAL_CAP.
    for (const size_t size : {1, 2, 7, 511, 512, 513}) {
      EXPECT_EQ(Joined(EventsOf(text, size)), Joined(whole)) << name << " in blocks of " << size;
    }
    for (unsigned seed = 1; seed <= 20; ++seed) {
      EXPECT_EQ(Joined(EventsOf(text, 0, seed)), Joined(whole)) << name << " random blocks, seed " << seed;
    }
  }
}

// References and line ends, in character data and in attribute values.
TEST(XmlParse, DecodeRows) {
  struct Row {
    const char* in;
    BOOLEAN attribute;
    const char* out;
  };
  // The numeric row takes the last and first code points around each change of UTF-8 length: 127
  // is one byte, 128 and 2047 two, 2048 and 65535 three, 65536 four. A capital X does not start a
  // hexadecimal reference, and a number too large for a character stays text.
  const Row rows[] = {
      {"&lt;&gt;&amp;&apos;&quot;", FALSE, "<>&'\""},
      {"&#65;&#0065;&#x41;&#X41;", FALSE, "AA" "A&#X41;"},
      {"&#x10FFFF;", FALSE, "\xF4\x8F\xBF\xBF"},
      {"&#127;&#128;&#2047;&#2048;&#65535;&#65536;", FALSE, "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80"},
      {"&#99999999999999999999;", FALSE, "&#99999999999999999999;"},
      {"&&amp;;", FALSE, "&&;"},
      {"a\rb\r\nc", FALSE, "a\nb\nc"},
      {"a\rb\r\nc", TRUE, "a b c"},
  };
  for (const Row& r : rows) {
    Parser p;
    p.Feed(r.attribute ? std::string("<a v='") + r.in + "'/>" : std::string("<a>") + r.in + "</a>");
    ASSERT_GE(p.rec.raw.size(), 3u) << r.in;
    const std::string expected = std::string(r.attribute ? "ATTR v=" : "CHARDATA ") + r.out;
    // An attribute comes right after TAG, at index 1; character data comes after TAG and TAG_END,
    // at index 2.
    EXPECT_EQ(p.rec.raw[r.attribute ? 1 : 2], expected) << r.in;
  }
}

}  // namespace
