// The folder- and vCard-listing objects: the writers' exact texts, and the readers over every way
// a listing can arrive (block sizes, full storage, full entry array, malformed listings).
#include <gtest/gtest.h>

#include <cstdio>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "gki/gki.h"
#include "tests/xml/xml_listing_util.h"
#include "xml/xml_api.h"

namespace {

using namespace xmllisting;

// Checks the listing writers and readers against each other and against fixed text. The writer
// tests compare WriteFolderListing and WriteVlist output with whole expected documents, and the
// reader tests feed such documents, or hand-made ones, through ReadFolder and ReadVlist and
// compare the entries in their Joined form. Three folder tests call XML_FolderParse directly
// instead, because what they check is how one call leaves the result, the count and the remaining
// storage. The suite starts GKI once, before its first test, so the tests share that one
// initialisation.
class XmlListing : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    GKI_init();
    GKI_unlock();
  }
};

// ----- Writers -------------------------------------------------------------------------------------

TEST_F(XmlListing, FolderWriterTexts) {
  const std::string header =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE folder-listing SYSTEM \"obex-folder-listing.dtd\">\n"
      "<folder-listing version=\"1.0\">\n";
  // The text member is the complete document, prolog and closing tag included, so a stray blank or
  // newline from the writer fails the row.
  struct Case {
    const char* what;
    BOOLEAN is_root;
    std::vector<tXML_FOLDER_ITEM> items;
    std::string text;
  };
  // With is_root FALSE the parent-folder line comes before the items, and with TRUE it is absent.
  // Date parts are padded to two digits, so 2026, 12, 16, 8, 30, 5 becomes 20261216T083005Z. In
  // the last row four items go in but two lines come out, because the folders named "." and ".."
  // yield no text.
  const Case cases[] = {
      {"empty root folder", TRUE, {}, header + "</folder-listing>"},
      {"one file below the root, name escaped, with a creation time",
       FALSE,
       {Created(FileItem("a&b.txt", 1234), 2026, 12, 16, 8, 30, 5)},
       header + " <parent-folder/>\n <file name=\"a&amp;b.txt\" size=\"1234\" user-perm=\"RWD\" "
                "created=\"20261216T083005Z\"/>\n</folder-listing>"},
      {"read-only file, folder, and the dot entries left out",
       TRUE,
       {FolderItem("."), FolderItem(".."), FileItem("r\"<'>", 7, true), FolderItem("Music")},
       header + " <file name=\"r&quot;&lt;&apos;&gt;\" size=\"7\" user-perm=\"R\"/>\n <folder name=\"Music\"/>\n"
                "</folder-listing>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WriteFolderListing(c.items, c.is_root), c.text) << c.what;
  }
}

TEST_F(XmlListing, FolderWriterOf700EntriesIsExact) {
  std::string expected =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE folder-listing SYSTEM \"obex-folder-listing.dtd\">\n"
      "<folder-listing version=\"1.0\">\n <parent-folder/>\n";
  // The expected text is built here without Items700, so a mistake in that helper shows up as
  // well. Entry 30 is both a tenth and a third entry and must come out as a folder, which has no
  // size or user-perm.
  for (int i = 0; i < 700; ++i) {
    char line[160];
    if (i % 10 == 0) {
      std::snprintf(line, sizeof(line), " <folder name=\"dir %03d\"/>\n", i);
    } else {
      // The name is written already escaped, since Items700 supplies a bare ampersand. Entry 3
      // ends in "R" and entry 4 in "RWD".
      std::snprintf(line, sizeof(line), " <file name=\"file&amp;%03d.txt\" size=\"%u\" user-perm=\"R%s\"/>\n", i,
                    static_cast<unsigned>(i * 1000), i % 3 == 0 ? "" : "WD");
    }
    expected += line;
  }
  expected += "</folder-listing>";
  EXPECT_EQ(WriteFolderListing(Items700(), FALSE), expected);
}

TEST_F(XmlListing, VlistWriterText) {
  // The second name holds all five characters that have predefined XML entities, and each must be
  // replaced. Unlike the folder lines, the card lines have blanks around the equals signs.
  EXPECT_EQ(WriteVlist({{"0.vcf", "Owner"}, {"1.vcf", "O'Brien & \"Sons\" <x>"}}),
            "<?xml version=\"1.0\"?>\n<!DOCTYPE vcard-listing SYSTEM \"vcard-listing.dtd\">\n"
            "<vCard-listing version=\"1.0\">\n <card handle = \"0.vcf\" name = \"Owner\"/>\n"
            " <card handle = \"1.vcf\" name = \"O&apos;Brien &amp; &quot;Sons&quot; &lt;x&gt;\"/>\n"
            "</vCard-listing>");
}

TEST_F(XmlListing, WriterWithoutRoomWritesNothing) {
  char buf[8] = "unused";
  // The length goes in as the room available and comes back as the bytes written. The closing tag
  // takes 17 characters, so 8 bytes are refused, the length drops to 0 and the buffer keeps its
  // old content.
  UINT16 len = sizeof(buf);
  EXPECT_FALSE(XML_FolderListEnd(buf, &len));
  EXPECT_EQ(len, 0);
  EXPECT_STREQ(buf, "unused");
  const tXML_FOLDER_ITEM item = FileItem("x", 1);
  const std::string line = " <file name=\"x\" size=\"1\" user-perm=\"RWD\"/>\n";
  char big[64];
  // The line has 43 characters. A room of 42 is refused and 43 is enough, so the writer asks for
  // no extra byte for a NUL, and the result must be read by its length.
  len = static_cast<UINT16>(line.size() - 1);
  EXPECT_FALSE(XML_FolderListEntry(big, &len, &item));
  len = static_cast<UINT16>(line.size());
  EXPECT_TRUE(XML_FolderListEntry(big, &len, &item));
  EXPECT_EQ(std::string(big, len), line);
}

// ----- Folder reader -------------------------------------------------------------------------------

TEST_F(XmlListing, FolderReaderMainRoad) {
  const std::string text = WriteFolderListing(
      {Created(FileItem("a&b.txt", 12), 2026, 1, 2, 3, 4, 5), FolderItem("Music")}, FALSE);
  // A block size equal to the text length hands over the whole listing at once, which is the
  // reference for the cut readings below.
  const Read whole = ReadFolder(text, text.size());
  EXPECT_EQ(whole.result, XML_OBJ_ST_DONE);
  // The parent-folder element arrives as a folder entry named "..". The 7 is the permission value
  // for "RWD". Describe does not print the creation time, so this comparison says nothing about
  // it.
  EXPECT_EQ(Joined(whole.entries), "D ..|F a&b.txt 12 7|D Music|");
  for (const size_t size : {1, 7}) EXPECT_EQ(Joined(ReadFolder(text, size).entries), Joined(whole.entries)) << size;
  // The size stays 0 and only the seed changes, and each of the twenty seeds must give the same
  // entries.
  for (unsigned seed = 1; seed <= 20; ++seed) {
    EXPECT_EQ(Joined(ReadFolder(text, 0, seed).entries), Joined(whole.entries)) << seed;
  }
}

TEST_F(XmlListing, FolderReaderAtEveryPacketSize) {
  const std::string text = WriteFolderListing(Items700(), FALSE);
  // ReadListing passes the block length as a UINT16, so a first block above 0xFFFF bytes would
  // have its length cut off by the cast.
  const Read whole = ReadFolder(text, text.size() > 0xFFFF ? 0xFFFF : text.size());
  // The 700 items are joined by one entry for the parent folder.
  ASSERT_EQ(whole.entries.size(), 701u);
  EXPECT_EQ(whole.result, XML_OBJ_ST_DONE);
  // The step of 97 moves the cuts to different places within the lines from one size to the next,
  // without the cost of trying each size.
  for (size_t size = 255; size <= 8153; size += 97) {
    const Read r = ReadFolder(text, size);
    EXPECT_EQ(r.result, XML_OBJ_ST_DONE) << size;
    EXPECT_EQ(Joined(r.entries), Joined(whole.entries)) << size;
  }
}

// Storage of 100 bytes runs out again and again: each result 6 is followed by a call with fresh
// storage and the same block, which goes on without losing or repeating an entry.
TEST_F(XmlListing, FolderReaderResumesAfterFullStorage) {
  const std::string text = WriteFolderListing(Items700(), FALSE);
  const Read whole = ReadFolder(text, 4000);
  // A name such as "file&001.txt" needs 13 bytes with its NUL, so 100 bytes hold seven of them and
  // far more than fifty calls run out of room. The seed is given only to reach the storage
  // argument behind it.
  const Read r = ReadFolder(text, 4000, 1, 100);
  EXPECT_GT(r.no_room, 50);
  EXPECT_EQ(r.result, XML_OBJ_ST_DONE);
  EXPECT_EQ(Joined(r.entries), Joined(whole.entries));
}

// One row of a reader table, used for both folder and vCard listings. The capacity is the number
// of entries the reader may fill, and the expected entries are in the form that Joined makes of
// Describe.
struct ReaderCase {
  const char* what;
  std::string text;
  UINT16 capacity;
  UINT8 result;
  std::string entries;
};

TEST_F(XmlListing, FolderReaderRows) {
  const std::string head = "<?xml version=\"1.0\"?>\n<folder-listing version=\"1.0\">\n";
  std::string deep = head + "<file name='ok'/>";
  // The unclosed x elements stand inside the root, which is open too, so the nesting reaches
  // XML_STK_DEPTH + 1. The file entry before them must still be reported.
  for (int i = 0; i < XML_STK_DEPTH; ++i) deep += "<x>";
  // In the permission row 'RXXW' gives 1, since the W is only the fourth letter, while 'DWR' gives
  // 7 in spite of its order. The size 99999999999 exceeds 32 bits and stops at 4294967295. The
  // nameless file prints as "F  3 0" with two blanks around the empty name. In the rows ending in
  // FULL or BAD, the entries completed before the stop are still expected.
  const ReaderCase cases[] = {
      {"header and closing only", head + "</folder-listing>", 10, XML_OBJ_ST_DONE, ""},
      {"separate end tags complete entries", head + "<file name='a' size='1'></file><file name='b'/></folder-listing>",
       10, XML_OBJ_ST_DONE, "F a 1 0|F b 0 0|"},
      {"parent folder", head + "<parent-folder/></folder-listing>", 10, XML_OBJ_ST_DONE, "D ..|"},
      {"permissions from the first three letters",
       head + "<file name='a' user-perm='RWD'/><file name='b' user-perm='R'/><file name='c' user-perm='RXXW'/>"
              "<file name='d' user-perm='DWR'/></folder-listing>",
       10, XML_OBJ_ST_DONE, "F a 0 7|F b 0 1|F c 0 1|F d 0 7|"},
      {"name cut to 257", head + "<file name='" + std::string(300, 'n') + "'/></folder-listing>", 10,
       XML_OBJ_ST_DONE, "F " + std::string(257, 'n') + " 0 0|"},
      {"unknown element inside a file keeps the nesting; unknown attribute leaves no trace",
       head + "<file name='a' color='red'><x><y/></x></file><folder name='b'/></folder-listing>", 10,
       XML_OBJ_ST_DONE, "F a 0 0|D b|"},
      {"size saturates", head + "<file name='a' size='99999999999'/></folder-listing>", 10, XML_OBJ_ST_DONE,
       "F a 4294967295 0|"},
      {"entry array full", head + "<file name='a'/><file name='b'/><file name='c'/></folder-listing>", 2,
       XML_OBJ_ST_FULL, "F a 0 0|F b 0 0|"},
      {"entry without a name still counts", head + "<file size='3'/></folder-listing>", 10, XML_OBJ_ST_DONE,
       "F  3 0|"},
      {"nested deeper than the stack holds", deep, 10, XML_OBJ_ST_BAD, "F ok 0 0|"},
      {"unquoted value", head + "<file name='a'/><file name=b/>", 10, XML_OBJ_ST_BAD, "F a 0 0|"},
  };
  for (const ReaderCase& c : cases) {
    const Read r = ReadFolder(c.text, c.text.size(), 1, 4096, c.capacity);
    EXPECT_EQ(r.result, c.result) << c.what;
    EXPECT_EQ(Joined(r.entries), c.entries) << c.what;
  }
}

TEST_F(XmlListing, FolderReaderCalls) {
  tXML_FOLDER_STATE st;
  tXML_FOLDER_ENTRY entries[4];
  XML_FolderInit(&st, entries, 4);
  UINT8 storage[64];
  UINT16 left = sizeof(storage);
  // The 99 is a marker: a call without data must leave the count as it was rather than set it to
  // 0.
  UINT16 count = 99;
  EXPECT_EQ(XML_FolderParse(&st, nullptr, 0, storage, &left, &count), XML_OBJ_ST_NO_DATA);
  EXPECT_EQ(count, 99);
  // Only the prolog: the listing's root is not seen yet.
  std::string prolog = "<?xml version=\"1.0\"?>\n";
  EXPECT_EQ(XML_FolderParse(&st, reinterpret_cast<UINT8*>(prolog.data()), static_cast<UINT16>(prolog.size()),
                            storage, &left, &count),
            XML_OBJ_ST_NO_DATA);
  // The block ends between two elements with the root still open, which gives EMPTY, not DONE. The
  // count is now 1, so the marker has been replaced.
  std::string rest = "<folder-listing><file name='a'/>";
  EXPECT_EQ(XML_FolderParse(&st, reinterpret_cast<UINT8*>(rest.data()), static_cast<UINT16>(rest.size()), storage,
                            &left, &count),
            XML_OBJ_ST_EMPTY);
  EXPECT_EQ(count, 1);
  // The block completes b and stops within the next start tag, which gives PARTIAL. The count
  // covers the calls so far, so it is 2 and not 1.
  std::string cut = "<file name='b'/><file na";
  EXPECT_EQ(XML_FolderParse(&st, reinterpret_cast<UINT8*>(cut.data()), static_cast<UINT16>(cut.size()), storage,
                            &left, &count),
            XML_OBJ_ST_PARTIAL);
  EXPECT_EQ(count, 2);
  // Release.
  EXPECT_EQ(XML_FolderParse(&st, nullptr, 0, nullptr, nullptr, &count), XML_OBJ_ST_EMPTY);
}

// A name needs its length and a NUL: storage one byte short gives 6, and the same block with
// enough storage completes the entry.
TEST_F(XmlListing, FolderReaderStorageHoldsNameAndNul) {
  tXML_FOLDER_STATE st;
  tXML_FOLDER_ENTRY entries[2];
  XML_FolderInit(&st, entries, 2);
  std::string text = "<folder-listing><file name='abc'/>";
  // The vectors are exactly as long as the sizes announced below, so a memory checker can notice a
  // write one byte too far.
  std::vector<UINT8> small(3), enough(4);
  UINT16 left = 3;
  UINT16 count = 0;
  EXPECT_EQ(XML_FolderParse(&st, reinterpret_cast<UINT8*>(text.data()), static_cast<UINT16>(text.size()), small.data(),
                            &left, &count),
            XML_OBJ_ST_NO_ROOM);
  // A value that does not fit takes nothing from the storage, not even the part that would have
  // fitted.
  EXPECT_EQ(left, 3);
  left = 4;
  EXPECT_EQ(XML_FolderParse(&st, reinterpret_cast<UINT8*>(text.data()), static_cast<UINT16>(text.size()),
                            enough.data(), &left, &count),
            XML_OBJ_ST_EMPTY);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(left, 0);
  // Comparing as a C string relies on the NUL that took the fourth byte.
  EXPECT_STREQ(reinterpret_cast<const char*>(entries[0].p_name), "abc");
  XML_FolderParse(&st, nullptr, 0, nullptr, nullptr, &count);
}

// After a result 6 the same block is to be given again; a caller that gives another one loses the
// pending entries, and nothing reads the old block any more (it is freed here).
TEST_F(XmlListing, FolderReaderAnotherBlockAfterFullStorage) {
  tXML_FOLDER_STATE st;
  tXML_FOLDER_ENTRY entries[4];
  XML_FolderInit(&st, entries, 4);
  // The block lives on the heap so that it can be destroyed before the next call, where a read of
  // the old bytes could be detected.
  auto first = std::make_unique<std::string>("<folder-listing><file name='abc'/>");
  UINT8 storage[16];
  UINT16 left = 2;
  UINT16 count = 0;
  EXPECT_EQ(XML_FolderParse(&st, reinterpret_cast<UINT8*>(first->data()), static_cast<UINT16>(first->size()), storage,
                            &left, &count),
            XML_OBJ_ST_NO_ROOM);
  first.reset();
  // The root was opened in the lost block and is closed here. DONE shows that the nesting was kept
  // although the pending entry was dropped, and z takes the first slot of the array.
  std::string second = "<file name='z'/></folder-listing>";
  left = sizeof(storage);
  EXPECT_EQ(XML_FolderParse(&st, reinterpret_cast<UINT8*>(second.data()), static_cast<UINT16>(second.size()), storage,
                            &left, &count),
            XML_OBJ_ST_DONE);
  ASSERT_EQ(count, 1);
  EXPECT_STREQ(reinterpret_cast<const char*>(entries[0].p_name), "z");
}

// ----- vCard-listing reader ------------------------------------------------------------------------

TEST_F(XmlListing, VlistReader) {
  std::vector<std::pair<std::string, std::string>> cards;
  // The ampersand makes each name pass through escaping in the writer and back again in the
  // reader.
  for (int i = 0; i < 300; ++i) cards.push_back({std::to_string(i) + ".vcf", "Name & " + std::to_string(i)});
  const std::string text = WriteVlist(cards);
  const Read whole = ReadVlist(text, text.size());
  ASSERT_EQ(whole.entries.size(), 300u);
  EXPECT_EQ(whole.entries[1], "1.vcf Name & 1");
  EXPECT_EQ(whole.result, XML_OBJ_ST_DONE);
  for (const size_t size : {1, 7, 255, 1000}) {
    EXPECT_EQ(Joined(ReadVlist(text, size).entries), Joined(whole.entries)) << size;
  }
  // One card has up to 17 characters of handle and name, so the cards of a 900-byte block cannot
  // fit into 60 bytes and the reader has to resume within a block.
  const Read small = ReadVlist(text, 900, 1, 60);
  EXPECT_GT(small.no_room, 10);
  EXPECT_EQ(Joined(small.entries), Joined(whole.entries));
}

TEST_F(XmlListing, VlistReaderRows) {
  // The card inside another root is ignored, yet closing that root still gives DONE. A card
  // without a name prints as "2 " because Describe puts the blank in regardless. In the last row
  // the second card finds no free entry, which gives FULL with the first one kept.
  const ReaderCase cases[] = {
      {"another root: no entries, complete once it is closed", "<other><card handle='1' name='x'/></other>", 10,
       XML_OBJ_ST_DONE, ""},
      {"card closed by a separate end tag", "<vCard-listing><card handle='1' name='a'></card><card handle='2'/>"
                                            "</vCard-listing>",
       10, XML_OBJ_ST_DONE, "1 a|2 |"},
      {"entry array full", "<vCard-listing><card handle='1'/><card handle='2'/></vCard-listing>", 1, XML_OBJ_ST_FULL,
       "1 |"},
  };
  for (const ReaderCase& c : cases) {
    const Read r = ReadVlist(c.text, c.text.size(), 1, 4096, c.capacity);
    EXPECT_EQ(r.result, c.result) << c.what;
    EXPECT_EQ(Joined(r.entries), c.entries) << c.what;
  }
}

}  // namespace
