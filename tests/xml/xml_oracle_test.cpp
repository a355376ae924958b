// Independent checks: the events of the corpus (whole and cut into blocks) equal libexpat's, and
// the listings we write are well-formed and valid for xmllint.
#include <gtest/gtest.h>

#include <expat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "gki/gki.h"
#include "tests/support/files.h"
#include "tests/xml/xml_listing_util.h"

namespace {

using xmllisting::Joined;

// Compares the project's parser and writers with outside tools. Corpus files are read as bytes and
// go both through libexpat, whose callbacks record events as text lines, and through EventsOf,
// whole and in blocks, and the joined lines must match. The written listings are stored in a
// temporary folder next to their DTDs and passed to xmllint. A corpus file that cannot be opened
// reads as an empty string, so the test checks for that before comparing.
std::string ReadCorpus(const std::string& name) {
  std::ifstream f(std::string(CORVANE_XML_TEST_DIR) + "/corpus/" + name, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// libexpat's events in the recorder's lines; CDATA sections are skipped as ours are.
struct ExpatEvents {
  std::vector<std::string> events;
  // Set between the start and end callbacks of a CDATA section, and while it is set the character
  // data is dropped.
  bool in_cdata = false;
};

std::vector<std::string> ExpatOf(const std::string& text) {
  ExpatEvents ev;
  XML_Parser parser = XML_ParserCreate(nullptr);
  XML_SetUserData(parser, &ev);
  XML_SetElementHandler(
      parser,
      [](void* u, const XML_Char* name, const XML_Char** attrs) {
        auto* e = static_cast<ExpatEvents*>(u);
        xmltest::AddEvent(&e->events, std::string("<") + name);
        // Names and values alternate in the array, which ends with a null name, so the index moves
        // by two.
        for (int i = 0; attrs[i] != nullptr; i += 2) {
          xmltest::AddEvent(&e->events, std::string("@") + attrs[i] + "=" + attrs[i + 1]);
        }
        xmltest::AddEvent(&e->events, ">");
      },
      [](void* u, const XML_Char* name) {
        xmltest::AddEvent(&static_cast<ExpatEvents*>(u)->events, std::string("</") + name);
      });
  // The text from libexpat is not NUL-terminated, so the string is built from its length.
  XML_SetCharacterDataHandler(parser, [](void* u, const XML_Char* s, int len) {
    auto* e = static_cast<ExpatEvents*>(u);
    if (!e->in_cdata) xmltest::AddEvent(&e->events, "#" + xmltest::NoBlanks(std::string(s, len)));
  });
  XML_SetCdataSectionHandler(
      parser, [](void* u) { static_cast<ExpatEvents*>(u)->in_cdata = true; },
      [](void* u) { static_cast<ExpatEvents*>(u)->in_cdata = false; });
  // The last argument marks this as the final piece, so an element left open is reported as an
  // error here.
  const auto status = XML_Parse(parser, text.data(), static_cast<int>(text.size()), 1);
  EXPECT_EQ(status, XML_STATUS_OK) << XML_ErrorString(XML_GetErrorCode(parser));
  XML_ParserFree(parser);
  return ev.events;
}

TEST(XmlOracle, CorpusEventsEqualExpat) {
  for (const char* name : {"folder_listing.xml", "vcard_listing.xml", "message_listing.xml", "mixed_markup.xml"}) {
    const std::string text = ReadCorpus(name);
    ASSERT_FALSE(text.empty()) << name;
    const std::string expat = Joined(ExpatOf(text));
    EXPECT_EQ(Joined(xmltest::EventsOf(text, text.size())), expat) << name;
    for (const size_t size : {1, 7, 512}) EXPECT_EQ(Joined(xmltest::EventsOf(text, size)), expat) << name << " " << size;
  }
}

// Runs xmllint on a file; the exit status (a missing xmllint fails the test with its own message).
int Xmllint(const std::string& args) {
  // Without this check a missing tool would look like a rejected listing. The -1 makes the
  // caller's comparison with 0 fail as well.
  if (std::system("command -v xmllint >/dev/null 2>&1") != 0) {
    ADD_FAILURE() << "xmllint is missing: install libxml2-utils (scripts/setup)";
    return -1;
  }
  // The options suppress the printed tree and forbid network access, so a DTD has to be found
  // locally.
  return std::system(("xmllint --noout --nonet " + args + " 2>&1").c_str());
}

class XmlOracleLint : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    GKI_init();
    GKI_unlock();
  }
};

TEST_F(XmlOracleLint, WrittenListingsValidate) {
  testsupport::TempFolder dir("xml-lint");
  // The DTDs sit next to the listings, where their DOCTYPE lines point.
  for (const char* dtd : {"obex-folder-listing.dtd", "vcard-listing.dtd"}) {
    std::ifstream in(std::string(CORVANE_XML_TEST_DIR) + "/" + dtd, std::ios::binary);
    std::ofstream out(dir.File(dtd), std::ios::binary);
    out << in.rdbuf();
  }
  struct Case {
    const char* file;
    std::string text;
    const char* dtd;
  };
  // The names contain characters that need escaping, and the second card has an empty name, so the
  // DTD check also covers an empty attribute value.
  const Case cases[] = {
      {"empty.xml", xmllisting::WriteFolderListing({}, TRUE), "obex-folder-listing.dtd"},
      {"one.xml", xmllisting::WriteFolderListing({xmllisting::Created(xmllisting::FileItem("a&b \"<'>.txt", 3), 2026, 12, 16, 8, 30, 0)}, FALSE),
       "obex-folder-listing.dtd"},
      {"many.xml", xmllisting::WriteFolderListing(xmllisting::Items700(), FALSE), "obex-folder-listing.dtd"},
      {"cards.xml", xmllisting::WriteVlist({{"0.vcf", "O'Brien & \"Sons\" <x>"}, {"1.vcf", ""}}), "vcard-listing.dtd"},
  };
  for (const Case& c : cases) {
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before xmllint opens it.
    std::ofstream(dir.File(c.file), std::ios::binary) << c.text;
    // The first run checks that the file is well-formed, and the second checks it against the DTD
    // named in the row.
    EXPECT_EQ(Xmllint(dir.File(c.file)), 0) << c.file;
    EXPECT_EQ(Xmllint("--dtdvalid " + dir.File(c.dtd) + " " + dir.File(c.file)), 0) << c.file;
  }
}

}  // namespace
