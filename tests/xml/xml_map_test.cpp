// The message-listing and event-report readers: entries filled once however the object is cut into
// blocks, full storage and resumption, the full entry array, and the names they do not know.
#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <string>
#include <vector>

#include "gki/gki.h"
#include "xml/xml_api.h"

namespace {

// Checks the message-listing and event-report readers through one driver, Feed, which Ml and Er
// bind to their types. Feed passes the blocks in order, repeats a block after NO_ROOM, records the
// result of each call and turns entries into text as soon as they are counted. The tests then
// compare whole results and entry texts for different cuts, storage sizes and capacities. Around
// each test the fixture compares the number of buffers in use in GKI pool 3, so a reader must be
// released before its test ends.
class XmlMap : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    GKI_init();
    GKI_unlock();
  }
  void SetUp() override { in_use_ = GKI_poolinuse(3); }
  void TearDown() override { EXPECT_EQ(GKI_poolinuse(3), in_use_) << "record buffer kept"; }
  UINT16 in_use_ = 0;
};

// A null pointer prints as "-", so an attribute that never came differs from one that came with an
// empty value.
std::string Text(const UINT8* p, UINT16 n) {
  return p == nullptr ? std::string("-") : std::string(reinterpret_cast<const char*>(p), n);
}

std::string Describe(const tXML_ML_ENTRY& e) {
  return Text(e.p_handle, e.handle_len) + "|" + Text(e.p_subject, e.subject_len) + "|" + Text(e.p_read, e.read_len) +
         "|" + Text(e.p_type, e.type_len) + "|" + Text(e.p_protected, e.protected_len);
}

std::string Describe(const tXML_EVT_RPT_ENTRY& e) {
  return Text(e.p_type, e.type_len) + "|" + Text(e.p_handle, e.handle_len) + "|" + Text(e.p_folder, e.folder_len) +
         "|" + Text(e.p_msg_type, e.msg_type_len) + "|" + Text(e.p_originator_address, e.originator_address_len);
}

struct Outcome {
  std::vector<UINT8> results;  // of every call, in order
  std::vector<std::string> entries;
};

// Feeds the blocks in order; a block answered with 6 is given again. Like a real caller, it reads
// the entries completed by each call at once and then uses the same storage again.
template <typename State, typename Entry, typename Init, typename Parse>
Outcome Feed(const std::vector<std::string>& texts, UINT16 storage_size, UINT16 capacity, Init init, Parse parse) {
  State st;
  std::vector<Entry> entries(capacity);
  init(&st, entries.data(), capacity);
  std::list<std::vector<UINT8>> blocks;  // a block stays in place while its records are pending
  std::vector<UINT8> storage(storage_size);
  Outcome out;
  // The count from the parser is a running total, and read marks how many entries have been turned
  // into text, so that none is recorded twice.
  UINT16 count = 0, read = 0;
  for (const std::string& t : texts) {
    blocks.emplace_back(t.begin(), t.end());
    std::vector<UINT8>& block = blocks.back();
    for (int guard = 0; guard < 1000; ++guard) {
      // Each call gets the whole storage again, which is possible because the entries of the call
      // before have already been read.
      UINT16 left = storage_size;
      const UINT8 r = parse(&st, block.data(), static_cast<UINT16>(block.size()), storage.data(), &left, &count);
      out.results.push_back(r);
      for (; read < count; ++read) out.entries.push_back(Describe(entries[read]));
      // Overwriting the storage exposes a reader that completes a pending entry with pointers to
      // text from an earlier call, since that text would now read as '#'.
      std::fill(storage.begin(), storage.end(), '#');
      if (r != XML_OBJ_ST_NO_ROOM) break;
    }
    if (out.results.back() == XML_OBJ_ST_FULL) break;
  }
  UINT16 ignored = 0;
  // The release call passes neither block nor storage. It also runs after FULL, when the listing
  // was not read to its end.
  EXPECT_EQ(parse(&st, nullptr, 0, nullptr, nullptr, &ignored), XML_OBJ_ST_EMPTY);
  return out;
}

Outcome Ml(const std::vector<std::string>& texts, UINT16 storage_size = 2000, UINT16 capacity = 8) {
  return Feed<tXML_ML_STATE, tXML_ML_ENTRY>(texts, storage_size, capacity, XML_MlInit, XML_MlParse);
}

Outcome Er(const std::vector<std::string>& texts, UINT16 storage_size = 2000, UINT16 capacity = 8) {
  return Feed<tXML_EVT_RPT_STATE, tXML_EVT_RPT_ENTRY>(texts, storage_size, capacity, XML_EvtRptInit,
                                                      XML_EvtRptParse);
}

// The two messages differ on purpose: the first has blanks around the equals signs and escaped
// characters, the second has neither and lacks a subject.
const std::string kListing =
    "<MAP-msg-listing version=\"1.0\">\n"
    "<msg handle = \"0105\" subject = \"Hi &amp; &lt;you&gt; &quot;x&quot;\" read = \"no\"/> "
    "<msg handle=\"2a\" read=\"yes\" type=\"SMS_GSM\" protected=\"no\"/>"
    "</MAP-msg-listing>";
const std::vector<std::string> kListingEntries = {"0105|Hi & <you> \"x\"|no|-|-", "2a|-|yes|SMS_GSM|no"};

TEST_F(XmlMap, ListingWholeAndCutAtEveryByte) {
  Outcome whole = Ml({kListing});
  EXPECT_EQ(whole.entries, kListingEntries);
  EXPECT_EQ(whole.results, std::vector<UINT8>{XML_OBJ_ST_DONE});
  // Both parts are non-empty at each cut. Only the last result is checked, because the first
  // depends on whether the cut falls in a tag, between tags or before the root.
  for (size_t cut = 1; cut < kListing.size(); ++cut) {
    Outcome two = Ml({kListing.substr(0, cut), kListing.substr(cut)});
    EXPECT_EQ(two.entries, kListingEntries) << "cut at " << cut;
    EXPECT_EQ(two.results.back(), XML_OBJ_ST_DONE) << "cut at " << cut;
  }
  // A block ending inside a start tag asks for the next one; that message is filled from it.
  const size_t inside_tag = kListing.find("read=\"yes\"") + 3;
  Outcome split = Ml({kListing.substr(0, inside_tag), kListing.substr(inside_tag)});
  EXPECT_EQ(split.results, (std::vector<UINT8>{XML_OBJ_ST_PARTIAL, XML_OBJ_ST_DONE}));
}

// A message whose start tag is shorter than the save store (512 bytes) survives a block end at any
// byte of it, and so does the message after it.
TEST_F(XmlMap, AMessageUpToTheSaveLimitSurvivesACutAnywhere) {
  // The longer tag is one byte below XML_PARTIAL_CAP, the largest length this test promises to
  // survive.
  for (const size_t tag_len : {static_cast<size_t>(300), static_cast<size_t>(XML_PARTIAL_CAP - 1)}) {
    const std::string subject(250, 's');
    const std::string head = "<msg handle=\"h1\" subject=\"" + subject + "\" read=\"no\" type=\"";
    // The 3 stands for the quote, slash and bracket that close the tag, so the filler brings the
    // tag to exactly tag_len.
    const std::string type(tag_len - head.size() - 3, 't');
    const std::string tag = head + type + "\"/>";
    ASSERT_EQ(tag.size(), tag_len);
    const std::string open = "<MAP-msg-listing version=\"1.0\">";
    const std::string listing = open + tag + "<msg handle=\"h2\"/></MAP-msg-listing>";
    const std::vector<std::string> expected = {"h1|" + subject + "|no|" + type + "|-", "h2|-|-|-|-"};
    // The cuts run from just after the opening bracket to just before the closing one, so the
    // first block always ends inside the tag.
    for (size_t cut = open.size() + 1; cut < open.size() + tag.size(); ++cut) {
      Outcome two = Ml({listing.substr(0, cut), listing.substr(cut)});
      EXPECT_EQ(two.entries, expected) << "tag of " << tag_len << ", cut at " << cut;
      EXPECT_EQ(two.results.back(), XML_OBJ_ST_DONE) << "tag of " << tag_len << ", cut at " << cut;
    }
  }
}

TEST_F(XmlMap, FullStorageResumesFromThePendingEntrysFirstAttribute) {
  // Each message holds 30 bytes of attribute text (with the terminating zeros): 50 bytes hold one.
  std::string listing = "<MAP-msg-listing version=\"1.0\">";
  std::vector<std::string> expected;
  for (int i = 0; i < 3; ++i) {
    // The 30 bytes are 4 for the handle, 23 for the subject and 3 for "no". After one message 20
    // bytes are left, and the next subject does not fit, so that message is started again with the
    // full 50.
    const std::string h = "00" + std::to_string(i), subject = "subject-text-number-" + std::to_string(i) + "x";
    listing += "<msg handle=\"" + h + "\" subject=\"" + subject + "\" read=\"no\"/>";
    expected.push_back(h + "|" + subject + "|no|-|-");
  }
  listing += "</MAP-msg-listing>";
  Outcome out = Ml({listing}, 50);
  EXPECT_EQ(out.entries, expected);
  // Each NO_ROOM call still completes one message: the first call delivers message 0, the second
  // message 1 and the third message 2.
  EXPECT_EQ(out.results, (std::vector<UINT8>{XML_OBJ_ST_NO_ROOM, XML_OBJ_ST_NO_ROOM, XML_OBJ_ST_DONE}));

  // A value exactly as long as the storage left does not fit: its zero needs room too.
  const std::string one = "<MAP-msg-listing><msg handle=\"abcd\"/></MAP-msg-listing>";
  // The value "abcd" needs 5 bytes with its zero, so this storage is just large enough.
  EXPECT_EQ(Ml({one}, 5).results, std::vector<UINT8>{XML_OBJ_ST_DONE});
  // With 4 bytes no repetition can help, and Feed gives up at its bound of 1000 calls. That is why
  // only the first result and the empty entry list are checked.
  Outcome tight = Feed<tXML_ML_STATE, tXML_ML_ENTRY>({one}, 4, 8, XML_MlInit, XML_MlParse);
  EXPECT_EQ(tight.results.front(), XML_OBJ_ST_NO_ROOM);
  EXPECT_TRUE(tight.entries.empty());
}

TEST_F(XmlMap, MoreMessagesThanEntriesKeepsTheFirst) {
  std::string listing = "<MAP-msg-listing>";
  for (int i = 0; i < 5; ++i) listing += "<msg handle=\"" + std::to_string(i) + "\"/>";
  listing += "</MAP-msg-listing>";
  // The array is full after message 2, and the message after it brings the FULL result. Feed then
  // stops, so there is exactly one result.
  Outcome out = Ml({listing}, 2000, 3);
  EXPECT_EQ(out.results, std::vector<UINT8>{XML_OBJ_ST_FULL});
  EXPECT_EQ(out.entries, (std::vector<std::string>{"0|-|-|-|-", "1|-|-|-|-", "2|-|-|-|-"}));
}

TEST_F(XmlMap, UnknownNamesAndSeparateEndTags) {
  struct Row {
    const char* what;
    std::string text;
    std::vector<std::string> entries;
  };
  // In the second row the message with handle 9 lies inside an unknown element and must not become
  // an entry, while the one after that element must. In the last row the handle of the root must
  // not leak into the first message.
  const Row rows[] = {
      {"an unknown attribute is skipped", "<MAP-msg-listing><msg handle=\"1\" colour=\"red\" read=\"no\"/>"
                                          "</MAP-msg-listing>",
       {"1|-|no|-|-"}},
      {"an unknown element is left at its end tag",
       "<MAP-msg-listing><extra a=\"1\"><msg handle=\"9\"/></extra><msg handle=\"2\"/></MAP-msg-listing>",
       {"2|-|-|-|-"}},
      {"a message closed by its own end tag is complete",
       "<MAP-msg-listing><msg handle=\"1\" read=\"no\"></msg><msg handle=\"2\" read=\"yes\"></msg></MAP-msg-listing>",
       {"1|-|no|-|-", "2|-|yes|-|-"}},
      {"attributes of the root and outside a message fill nothing",
       "<MAP-msg-listing version=\"1.0\" handle=\"x\"><msg handle=\"1\"/></MAP-msg-listing>", {"1|-|-|-|-"}},
  };
  for (const Row& row : rows) {
    Outcome out = Ml({row.text});
    EXPECT_EQ(out.entries, row.entries) << row.what;
    EXPECT_EQ(out.results.back(), XML_OBJ_ST_DONE) << row.what;
  }
}

TEST_F(XmlMap, EventReportsOfBothRoots) {
  // Both root names lead to the same entry. The event's own version attribute stands between known
  // ones and must not disturb them.
  for (const char* root : {"MAP-event-report", "CTN-event-report"}) {
    const std::string text = std::string("<") + root + " version=\"1.1\">\n<event type = \"NewMessage\" handle = \"2a\" "
                             "folder = \"telecom/msg/inbox\" msg_type = \"EMAIL\" version=\"1.1\" "
                             "originator_address=\"a@b\" />\n</" + root + ">";
    Outcome out = Er({text});
    EXPECT_EQ(out.entries, std::vector<std::string>{"NewMessage|2a|telecom/msg/inbox|EMAIL|a@b"}) << root;
    EXPECT_EQ(out.results, std::vector<UINT8>{XML_OBJ_ST_DONE}) << root;
  }
  // Another root: nothing is filled from it.
  EXPECT_EQ(Er({"<other-report>"}).results, std::vector<UINT8>{XML_OBJ_ST_NO_DATA});
  // The event name alone is not enough: under an unknown root it fills no entry, even when the
  // document is complete.
  EXPECT_TRUE(Er({"<other-report><event type=\"x\"/></other-report>"}).entries.empty());
}

TEST_F(XmlMap, NoDataAndCleanUp) {
  tXML_ML_STATE st;
  tXML_ML_ENTRY entries[2];
  XML_MlInit(&st, entries, 2);
  UINT8 storage[10];
  // The two calls below both come without a block and differ in the storage. With storage the
  // answer is NO_DATA, and with null storage and length the call is a release and gives EMPTY.
  UINT16 left = sizeof(storage), count = 7;
  EXPECT_EQ(XML_MlParse(&st, nullptr, 0, storage, &left, &count), XML_OBJ_ST_NO_DATA);
  EXPECT_EQ(XML_MlParse(&st, nullptr, 0, nullptr, nullptr, &count), XML_OBJ_ST_EMPTY);
}

}  // namespace
