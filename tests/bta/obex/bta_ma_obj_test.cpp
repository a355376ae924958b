// The folder-listing, message-listing and event-report texts, byte for byte.
#include <gtest/gtest.h>

#include <string>

#include "bta/obex/bta_ma_api.h"
#include "gki/gki.h"
#include "tests/bta/obex/ma_obj_util.h"
#include "xml/xml_api.h"

namespace {

using namespace maobj;

// Compares whole listing and report texts with literals, so attribute order, blanks and line ends
// count as well as values. The helpers of ma_obj_util.h supply sample entries and reports and
// return the text, some of them with a success flag. One test covers input that must fail: values
// that have no name and a stream that is too small. The last test closes the circle by parsing the
// written texts with the project's own XML readers. In the folder listing, the first argument
// decides whether a parent-folder line is written: TRUE leaves it out.
TEST(BtaMaObj, FolderListingTexts) {
  const std::string head =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE folder-listing SYSTEM \"obex-folder-listing.dtd\">\n"
      "<folder-listing version=\"1.0\">\n";
  EXPECT_EQ(FolderListing(TRUE, {"telecom"}), head + " <folder name=\"telecom\"/>\n</folder-listing>");
  // The second name holds the five markup characters of XML, and each must come out as its entity.
  EXPECT_EQ(FolderListing(FALSE, {"inbox", "a\"b<c>&'"}),
            head + " <parent-folder/>\n <folder name=\"inbox\"/>\n <folder name=\"a&quot;b&lt;c&gt;&amp;&apos;\"/>\n"
                   "</folder-listing>");
}

TEST(BtaMaObj, MsgListingTexts) {
  struct Row {
    const char* what;
    tBTA_MSE_MSG_LIST_ENTRY entry;
    std::string text;
  };
  // The sample handle ends in the bytes 01 05. Clearing both makes it all zero, and the handle
  // attribute must then be written with an empty value, not left out.
  tBTA_MSE_MSG_LIST_ENTRY zero_handle = Entry(0);
  zero_handle.handle[6] = zero_handle.handle[7] = 0;
  const Row rows[] = {
      {"present mask 0: the handle only", Entry(0), "<msg handle = \"0105\"/> "},
      {"all-zero handle", zero_handle, "<msg handle = \"\"/> "},
      {"every field, escaped, in order",
       FullEntry(),
       "<msg handle = \"0105\" subject = \"Say &quot;hi&quot; &amp; &lt;b&gt;&apos;bye&apos;&lt;/b&gt;\" "
       "datetime = \"20261216T235959\" sender_name = \"Ann\" sender_addressing = \"+4912345\" "
       "replyto_addressing = \"ann@example.org\" recipient_name = \"Jo\" recipient_addressing = \"+4967890\" "
       "type = \"SMS_GSM\" size = \"120\" text = \"yes\" reception_status = \"fractioned\" attachment_size = \"7\" "
       "priority = \"no\" read = \"yes\" sent = \"no\" protected = \"no\"/> "},
  };
  for (const Row& row : rows) {
    // The rows hold only the entry's own text, including the blank after it; the opening and
    // closing lines are added here.
    EXPECT_EQ(MsgListing({row.entry}),
              "<MAP-msg-listing version=\"1.0\">\n" + row.text + "</MAP-msg-listing>")
        << row.what;
  }
}

TEST(BtaMaObj, EntriesAndReportsWithoutNamesOrRoomFail) {
  tBTA_MSE_MSG_LIST_ENTRY bad_type = FullEntry();
  // Type 3 has no name, and neither has reception status 3 below. Such an entry must fail, as
  // there is no text to write for the attribute.
  bad_type.type = 3;
  tBTA_MSE_MSG_LIST_ENTRY bad_status = FullEntry();
  bad_status.reception_status = 3;
  for (const auto& e : {bad_type, bad_status}) {
    // Starts as true, so the expected false has to come from the call.
    bool ok = true;
    Stream([&](tBTA_MA_STREAM* s) { return bta_ma_stream_msg_list_entry(s, &e); }, &ok, BTA_MA_ML_ENTRY_BUF_SIZE);
    EXPECT_FALSE(ok);
  }
  // The masked-off bad type is not looked at.
  tBTA_MSE_MSG_LIST_ENTRY masked = bad_type;
  // With no bits set only the handle is written, so the same bad type does no harm.
  masked.present_mask = 0;
  bool ok = false;
  Stream([&](tBTA_MA_STREAM* s) { return bta_ma_stream_msg_list_entry(s, &masked); }, &ok);
  EXPECT_TRUE(ok);
  const tBTA_MSE_MSG_LIST_ENTRY full = FullEntry();
  // Handle and subject alone take 93 bytes once the subject is escaped, so the datetime attribute
  // no longer fits into 100.
  Stream([&](tBTA_MA_STREAM* s) { return bta_ma_stream_msg_list_entry(s, &full); }, &ok, 100);
  EXPECT_FALSE(ok);

  // Event 10 is one past the last named event.
  tBTA_MA_EVT_REPORT bad_evt = Report(10);
  EvtReport(bad_evt, TRUE, &ok);
  EXPECT_FALSE(ok);
  tBTA_MA_EVT_REPORT bad_msg_type = Report(BTA_MA_EVT_NEW_MSG);
  // The event itself is valid here, so the failure must come from the message type, for which 0
  // has no name.
  bad_msg_type.msg_type = 0;
  EvtReport(bad_msg_type, TRUE, &ok);
  EXPECT_FALSE(ok);
}

TEST(BtaMaObj, EventReportTexts) {
  struct Row {
    const char* what;
    tBTA_MA_EVT_REPORT report;
    BOOLEAN v11;
    std::string body;  // between the version line and the closing text
  };
  // Takes both forms of a missing value, an empty string for the folder and a null pointer for the
  // subject. The attribute is left out for either, unlike the empty handle in the listing.
  tBTA_MA_EVT_REPORT no_folder = Report(BTA_MA_EVT_DELIVERY_SUCCESS);
  no_folder.p_folder = "";
  no_folder.p_subject = nullptr;
  // The first two rows give the same report to both versions: 1.0 drops datetime, subject,
  // sender_name and priority even though they are filled in. The memory event leaves out the
  // handle, folder and message type that the sample report supplies.
  const Row rows[] = {
      {"1.0 never carries the extended fields", Report(BTA_MA_EVT_NEW_MSG), FALSE,
       "<event type = \"NewMessage\" handle = \"2a\" folder = \"telecom/msg/inbox\" msg_type = \"EMAIL\" />\n"},
      {"1.1 with the extended fields escaped", Report(BTA_MA_EVT_NEW_MSG), TRUE,
       "<event type = \"NewMessage\" handle = \"2a\" folder = \"telecom/msg/inbox\" msg_type = \"EMAIL\" "
       "datetime = \"20261216T101010\" subject = \"a &quot;b&quot; &amp; &lt;c&gt;\" "
       "sender_name = \"O&apos;Neil\" priority = \"yes\" />\n"},
      {"MessageShift names the old folder", Report(BTA_MA_EVT_MSG_SHIFT), FALSE,
       "<event type = \"MessageShift\" handle = \"2a\" folder = \"telecom/msg/inbox\" "
       "old_folder = \"telecom/msg/outbox\" msg_type = \"EMAIL\" />\n"},
      {"MemoryFull has no handle, folder or type", Report(BTA_MA_EVT_MEMORY_FULL), FALSE,
       "<event type = \"MemoryFull\" />\n"},
      {"empty folder and subject are left out", no_folder, TRUE,
       "<event type = \"DeliverySuccess\" handle = \"2a\" msg_type = \"EMAIL\" datetime = \"20261216T101010\" "
       "sender_name = \"O&apos;Neil\" priority = \"yes\" />\n"},
  };
  for (const Row& row : rows) {
    bool ok = false;
    EXPECT_EQ(EvtReport(row.report, row.v11, &ok), std::string("<MAP-event-report version=\"") +
                                                       (row.v11 ? "1.1" : "1.0") + "\">\n" + row.body +
                                                       "</MAP-event-report>")
        << row.what;
    EXPECT_TRUE(ok) << row.what;
  }
}

// What we write, our own readers read back unchanged, markup characters included.
TEST(BtaMaObj, ListingAndReportReadBackThroughOurReaders) {
  GKI_init();
  GKI_unlock();
  const tBTA_MSE_MSG_LIST_ENTRY full = FullEntry();
  // Not const, because the parser takes a pointer to bytes that it may change.
  std::string listing = MsgListing({full, Entry(0)});
  tXML_ML_STATE ml;
  tXML_ML_ENTRY ml_entries[4];
  XML_MlInit(&ml, ml_entries, 4);
  UINT8 storage[2000];
  // The size of the storage goes in through left, and the call gets its address, so it has to be
  // set before a parse.
  UINT16 left = sizeof(storage), count = 0;
  EXPECT_EQ(XML_MlParse(&ml, reinterpret_cast<UINT8*>(listing.data()), static_cast<UINT16>(listing.size()), storage,
                        &left, &count),
            XML_OBJ_ST_DONE);
  ASSERT_EQ(count, 2);
  // The values come as pointer and length, so the string is built from both and no terminator is
  // assumed. A null pointer turns into "-", which keeps an absent attribute apart from an empty
  // one.
  auto text = [](const UINT8* p, UINT16 n) { return p == nullptr ? std::string("-") : std::string((const char*)p, n); };
  // Compared with the unescaped original, so the entities must have been resolved by the reader.
  EXPECT_EQ(text(ml_entries[0].p_subject, ml_entries[0].subject_len), full.subject);
  EXPECT_EQ(text(ml_entries[0].p_reception_status, ml_entries[0].reception_status_len), "fractioned");
  EXPECT_EQ(text(ml_entries[1].p_handle, ml_entries[1].handle_len), "0105");
  // The second entry was written with its handle only, and an attribute that was not in the text
  // must leave its pointer null.
  EXPECT_EQ(ml_entries[1].p_subject, nullptr);

  // MessageShift is chosen because it is the event that carries old_folder.
  std::string report = EvtReport(Report(BTA_MA_EVT_MSG_SHIFT), TRUE);
  tXML_EVT_RPT_STATE er;
  tXML_EVT_RPT_ENTRY er_entry[1];
  XML_EvtRptInit(&er, er_entry, 1);
  // The second parse gets the same storage, so left is set back to its full size. The listing
  // entries must be checked before this point, since their values may lie in that storage.
  left = sizeof(storage);
  EXPECT_EQ(XML_EvtRptParse(&er, reinterpret_cast<UINT8*>(report.data()), static_cast<UINT16>(report.size()), storage,
                            &left, &count),
            XML_OBJ_ST_DONE);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(text(er_entry[0].p_subject, er_entry[0].subject_len), "a \"b\" & <c>");
  EXPECT_EQ(text(er_entry[0].p_old_folder, er_entry[0].old_folder_len), "telecom/msg/outbox");
  EXPECT_EQ(text(er_entry[0].p_sender_name, er_entry[0].sender_name_len), "O'Neil");
}

}  // namespace
