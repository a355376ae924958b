// The listing and report texts against independent XML readers: libexpat reads back every
// attribute value as it was given, and xmllint finds the texts well-formed.
#include <gtest/gtest.h>

#include <expat.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/bta/obex/ma_obj_util.h"
#include "tests/support/files.h"

namespace {

using namespace maobj;
using Element = std::pair<std::string, std::map<std::string, std::string>>;

// The elements with their attributes, in document order; empty when expat finds an error.
std::vector<Element> Expat(const std::string& text) {
  std::vector<Element> out;
  XML_Parser parser = XML_ParserCreate(nullptr);
  XML_SetUserData(parser, &out);
  // The handler has no captures because expat takes a plain function pointer; the vector reaches
  // it through the user data set above.
  XML_SetStartElementHandler(parser, [](void* u, const XML_Char* name, const XML_Char** attrs) {
    Element e{name, {}};
    // Expat passes names and values in turn and ends the array with null: attrs[0] is a name and
    // attrs[1] its value, hence the step of two.
    for (int i = 0; attrs[i] != nullptr; i += 2) e.second[attrs[i]] = attrs[i + 1];
    static_cast<std::vector<Element>*>(u)->push_back(e);
  });
  // The last argument marks this as the final piece, so a document that breaks off is an error
  // too.
  const bool ok = XML_Parse(parser, text.data(), static_cast<int>(text.size()), 1) == XML_STATUS_OK;
  EXPECT_TRUE(ok) << XML_ErrorString(XML_GetErrorCode(parser)) << " in " << text;
  XML_ParserFree(parser);
  // Elements seen before the error are already in the vector; dropping them keeps a half-read
  // document from passing a size check.
  if (!ok) out.clear();
  return out;
}

int Xmllint(const std::string& text) {
  if (std::system("command -v xmllint >/dev/null 2>&1") != 0) {
    ADD_FAILURE() << "xmllint is missing: install libxml2-utils (scripts/setup)";
    // A missing tool is a failure, not a skip, and -1 also fails the callers' comparison with 0.
    return -1;
  }
  testsupport::TempFolder dir("ma-xmllint");
  const std::string path = dir.File("t.xml");
  // The unnamed stream is closed at the end of this statement, so the file is complete before
  // xmllint opens it.
  std::ofstream(path, std::ios::binary) << text;
  // The folder listing names a DTD, and --nonet keeps xmllint from going to the network for it.
  return std::system(("xmllint --noout --nonet " + path + " 2>&1").c_str());
}

TEST(BtaMaOracle, MsgListingValuesReadBackAsGiven) {
  const tBTA_MSE_MSG_LIST_ENTRY full = FullEntry();
  const std::string text = MsgListing({full, Entry(0)});
  EXPECT_EQ(Xmllint(text), 0);
  const std::vector<Element> elements = Expat(text);
  // The root element and the two msg elements.
  ASSERT_EQ(elements.size(), 3u);
  EXPECT_EQ(elements[0].first, "MAP-msg-listing");
  const std::map<std::string, std::string> expected = {
      {"handle", "0105"}, {"subject", full.subject}, {"datetime", full.date_time},
      {"sender_name", "Ann"}, {"sender_addressing", "+4912345"}, {"replyto_addressing", "ann@example.org"},
      {"recipient_name", "Jo"}, {"recipient_addressing", "+4967890"}, {"type", "SMS_GSM"}, {"size", "120"},
      {"text", "yes"}, {"reception_status", "fractioned"}, {"attachment_size", "7"}, {"priority", "no"},
      {"read", "yes"}, {"sent", "no"}, {"protected", "no"}};
  // Comparing the whole map also catches an attribute that is extra or missing.
  EXPECT_EQ(elements[1].second, expected);
  EXPECT_EQ(elements[2].second, (std::map<std::string, std::string>{{"handle", "0105"}}));
}

TEST(BtaMaOracle, FolderListingAndEventReportsAreWellFormed) {
  const std::string folders = FolderListing(FALSE, {"inbox", "a\"b<c>&'"});
  EXPECT_EQ(Xmllint(folders), 0);
  const std::vector<Element> f = Expat(folders);
  // The listing itself, the parent-folder element and the two folders, so index 3 is the folder
  // with markup characters in its name.
  ASSERT_EQ(f.size(), 4u);
  EXPECT_EQ(f[3].second.at("name"), "a\"b<c>&'");

  for (tBTA_MA_EVT_TYPE type = 0; type <= BTA_MA_EVT_READ_STATUS_CHANGED; ++type) {
    for (BOOLEAN v11 : {FALSE, TRUE}) {
      const std::string text = EvtReport(Report(type), v11);
      EXPECT_EQ(Xmllint(text), 0) << text;
      const std::vector<Element> e = Expat(text);
      ASSERT_EQ(e.size(), 2u) << text;
      // The extended fields are looked for only in 1.1 reports, and not for the two memory events,
      // where at() would throw if the attribute were absent.
      if (v11 && type != BTA_MA_EVT_MEMORY_FULL && type != BTA_MA_EVT_MEMORY_AVAILABLE) {
        EXPECT_EQ(e[1].second.at("subject"), "a \"b\" & <c>");
        EXPECT_EQ(e[1].second.at("sender_name"), "O'Neil");
      }
    }
  }
}

}  // namespace
