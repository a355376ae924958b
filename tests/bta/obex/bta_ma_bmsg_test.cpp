// The bMessage model, its writer and reader, the streams and the MAP conversions. Every bMessage
// written here also passes the grammar checker of bmsg_grammar.h.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bta/obex/bta_ma_api.h"
#include "bta/obex/bta_ma_co.h"
#include "gki/gki.h"
#include "tests/bta/obex/bmsg_grammar.h"
#include "tests/support/trace_lines.h"

namespace {

// Builds bMessages through the public calls, writes them to memory or file streams, reads texts
// back, and compares bytes, fields and status codes. Message, Card and Text build an object, Write
// turns it into a string, Read turns a string into a new object, and FirstBody and Pieces get at
// its text. The fixture counts the GKI buffers in use before and after a test, so a bMessage left
// unfreed, even one from a failed read, fails the test. It also resets the file call-outs, a
// global table that a test may replace.
class BtaMaBmsg : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    GKI_init();
    GKI_unlock();
  }
  // The count is taken afresh for the test instead of being assumed zero, so buffers that were
  // already held do not look like a leak.
  void SetUp() override { in_use_ = InUse(); }
  void TearDown() override {
    bta_ma_co_funcs_reset();
    EXPECT_EQ(InUse(), in_use_) << "GKI buffers leaked";
  }
  // Sums the use of the pools, so a leak shows whichever pool the buffer came from.
  static int InUse() {
    int n = 0;
    for (UINT8 pool = 0; pool < GKI_NUM_TOTAL_BUF_POOLS; ++pool) n += GKI_poolinuse(pool);
    return n;
  }
  int in_use_ = 0;
};

// Returns exactly the bytes the stream reports as used, so no terminator is needed and a text cut
// short by a failure can still be inspected. A caller that passes no p_status learns nothing of a
// failure except through the text.
std::string Write(const tBTA_MA_BMSG* p_bmsg, tBTA_MA_STATUS* p_status = nullptr) {
  std::vector<UINT8> buf(8000);
  tBTA_MA_STREAM stream;
  BTA_MaInitMemStream(&stream, buf.data(), static_cast<UINT16>(buf.size()));
  const tBTA_MA_STATUS status = BTA_MaBuildMapBmsgObj(p_bmsg, &stream);
  if (p_status != nullptr) *p_status = status;
  return std::string(reinterpret_cast<char*>(buf.data()), bta_ma_stream_used_size(&stream));
}

// Reads the text into a new bMessage (the caller frees it).
tBTA_MA_BMSG* Read(const std::string& text, tBTA_MA_STATUS* p_status) {
  // The reader works on a copy that is gone when this function returns, so whatever the tests
  // later look at must be held by the bMessage itself.
  std::vector<UINT8> buf(text.begin(), text.end());
  tBTA_MA_STREAM stream;
  BTA_MaInitMemStream(&stream, buf.data(), static_cast<UINT16>(buf.size()));
  // Created before parsing and returned whatever the status, so the caller has an object to
  // inspect and to free after a failed read too.
  tBTA_MA_BMSG* p_bmsg = BTA_MaBmsgCreate();
  *p_status = BTA_MaParseMapBmsgObj(p_bmsg, &stream);
  return p_bmsg;
}

// The walk keeps its position behind p_content: the first call starts it and the next ones
// continue it. A part without text gives an empty vector. Piece borders are kept, which is how the
// 250-character row can see where the reader splits.
std::vector<std::string> Pieces(tBTA_MA_BMSG_CONTENT* p_content) {
  std::vector<std::string> out;
  for (const char* p = BTA_MaBmsgGetMsgContent(p_content); p != nullptr; p = BTA_MaBmsgGetNextMsgContent(p_content))
    out.push_back(p);
  return out;
}

// BTA_MaBmsgGetNextEnv also steps from an envelope to the one nested in it, so this one loop finds
// a body at the third level as well. Returns null when no envelope has a body, which ReaderTable
// shows as "-".
tBTA_MA_BMSG_BODY* FirstBody(const tBTA_MA_BMSG* p_bmsg) {
  for (tBTA_MA_BMSG_ENVELOPE* p_env = BTA_MaBmsgGetEnv(p_bmsg); p_env != nullptr; p_env = BTA_MaBmsgGetNextEnv(p_env))
    if (BTA_MaBmsgGetBodyFromEnv(p_env) != nullptr) return BTA_MaBmsgGetBodyFromEnv(p_env);
  return nullptr;
}

// Properties are added in the order given, and the same one may come twice, as the two EMAIL
// values of the e-mail row do. The null last argument means no parameter; a row that needs one
// calls BTA_MaBmsgAddVcardProp itself.
tBTA_MA_BMSG_VCARD* Card(tBTA_MA_BMSG_VCARD* p_card, tBTA_MA_VCARD_VERSION version,
                         std::vector<std::pair<tBTA_MA_VCARD_PROPERTY, const char*>> props) {
  BTA_MaBmsgSetVcardVersion(p_card, version);
  for (auto& [prop, value] : props) BTA_MaBmsgAddVcardProp(p_card, prop, value, nullptr);
  return p_card;
}

// Type, status and folder, one originator and one envelope with a recipient: the common frame of
// the rows; `body` fills the body.
tBTA_MA_BMSG* Message(tBTA_MA_MSG_TYPE type, const std::function<void(tBTA_MA_BMSG_BODY*)>& body) {
  tBTA_MA_BMSG* p = BTA_MaBmsgCreate();
  BTA_MaBmsgSetMsgType(p, type);
  BTA_MaBmsgSetFolder(p, "telecom/msg/inbox");
  Card(BTA_MaBmsgAddOrigToBmsg(p), BTA_MA_VCARD_VERSION_21, {{BTA_MA_VCARD_PROP_N, "Smith;Ann"},
                                                             {BTA_MA_VCARD_PROP_TEL, "+4912345"}});
  tBTA_MA_BMSG_ENVELOPE* p_env = BTA_MaBmsgAddEnvToBmsg(p);
  Card(BTA_MaBmsgAddRecipToEnv(p_env), BTA_MA_VCARD_VERSION_21, {{BTA_MA_VCARD_PROP_N, "Doe;Jo"},
                                                                 {BTA_MA_VCARD_PROP_TEL, "+4967890"}});
  tBTA_MA_BMSG_BODY* p_body = BTA_MaBmsgAddBodyToEnv(p_env);
  // Set before the callback runs, so that a row can override it, as the CDMA row does with the
  // native charset.
  BTA_MaBmsgSetBodyCharset(p_body, BTA_MA_CHARSET_UTF_8);
  body(p_body);
  return p;
}

// One call makes one content part, however many pieces it gets: "cd" and "efg" are written as a
// single message text "cdefg". Two parts take two calls, and an empty list makes a part with no
// text.
void Text(tBTA_MA_BMSG_BODY* p_body, std::vector<const char*> pieces) {
  tBTA_MA_BMSG_CONTENT* p_content = BTA_MaBmsgAddContentToBody(p_body);
  for (const char* p : pieces) BTA_MaBmsgAddMsgContent(p_content, p);
}

TEST_F(BtaMaBmsg, MainRoadWritesReadsAndWritesAgainTheSame) {
  tBTA_MA_BMSG* p = Message(BTA_MA_MSG_TYPE_SMS_GSM, [](tBTA_MA_BMSG_BODY* b) { Text(b, {"Hello"}); });
  // LENGTH counts the framing of the message as well as its text: 11 bytes for the BEGIN:MSG line,
  // 5 + 2 for Hello and its line end, and 9 for the END:MSG line make 27. So a part costs its text
  // plus 22. STATUS is UNREAD although Message never sets a read status.
  const std::string expected =
      "BEGIN:BMSG\r\nVERSION:1.0\r\nSTATUS:UNREAD\r\nTYPE:SMS_GSM\r\nFOLDER:telecom/msg/inbox\r\n"
      "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Smith;Ann\r\nTEL:+4912345\r\nEND:VCARD\r\n"
      "BEGIN:BENV\r\nBEGIN:VCARD\r\nVERSION:2.1\r\nN:Doe;Jo\r\nTEL:+4967890\r\nEND:VCARD\r\n"
      "BEGIN:BBODY\r\nCHARSET:UTF-8\r\nLENGTH:27\r\nBEGIN:MSG\r\nHello\r\nEND:MSG\r\nEND:BBODY\r\n"
      "END:BENV\r\nEND:BMSG\r\n";
  tBTA_MA_STATUS status;
  EXPECT_EQ(Write(p, &status), expected);
  EXPECT_EQ(status, BTA_MA_STATUS_OK);
  EXPECT_EQ(bmsggrammar::Check(expected), "");
  BTA_MaBmsgFree(p);

  // Starts from the literal text rather than from the writer's output, so the reader is tested
  // against the same fixed bytes as the writer.
  tBTA_MA_BMSG* q = Read(expected, &status);
  EXPECT_EQ(status, BTA_MA_STATUS_OK);
  EXPECT_EQ(BTA_MaBmsgGetMsgType(q), BTA_MA_MSG_TYPE_SMS_GSM);
  EXPECT_EQ(BTA_MaBmsgGetReadSts(q), 0);
  EXPECT_STREQ(BTA_MaBmsgGetFolder(q), "telecom/msg/inbox");
  tBTA_MA_BMSG_VCARD* p_orig = BTA_MaBmsgGetOrigFromBmsg(q);
  EXPECT_STREQ(BTA_MaBmsgGetVcardPropValue(BTA_MaBmsgGetVcardProp(p_orig, BTA_MA_VCARD_PROP_TEL)), "+4912345");
  // The recipient's card must not turn up in the originator list: there is one originator and
  // nothing after it.
  EXPECT_EQ(BTA_MaBmsgGetNextVcard(p_orig), nullptr);
  EXPECT_EQ(BTA_MaBmsgGetBodyCharset(FirstBody(q)), BTA_MA_CHARSET_UTF_8);
  EXPECT_EQ(Pieces(BTA_MaBmsgGetContentFromBody(FirstBody(q))), std::vector<std::string>{"Hello"});
  // Writing the object just read compares it as a whole, including fields that have no check of
  // their own above.
  EXPECT_EQ(Write(q), expected);
  BTA_MaBmsgFree(q);
}

// Build -> write -> read -> write gives the same bytes, for every feature the reader keeps.
TEST_F(BtaMaBmsg, RoundTripTable) {
  // Declared before the rows because their lambdas hold it by reference.
  const std::string k250(250, 'x');
  struct Row {
    const char* what;
    std::function<tBTA_MA_BMSG*()> build;
    std::function<void(tBTA_MA_BMSG*)> check;  // on the bMessage read back; may be empty
  };
  const Row rows[] = {
      {"SMS CDMA, read, native charset with encoding and language",
       [] {
         // The callback replaces the UTF-8 charset that Message has already set, then adds the
         // encoding and language.
         tBTA_MA_BMSG* p = Message(BTA_MA_MSG_TYPE_SMS_CDMA, [](tBTA_MA_BMSG_BODY* b) {
           BTA_MaBmsgSetBodyCharset(b, BTA_MA_CHARSET_NATIVE);
           BTA_MaBmsgSetBodyEncoding(b, BTA_MA_BMSG_ENC_C_LATIN);
           BTA_MaBmsgSetBodyLanguage(b, BTA_MA_BMSG_LANG_HEBREW);
           Text(b, {"30 2e 31"});
         });
         BTA_MaBmsgSetReadSts(p, 1);
         return p;
       },
       [](tBTA_MA_BMSG* q) {
         EXPECT_EQ(BTA_MaBmsgGetReadSts(q), 1);
         EXPECT_EQ(BTA_MaBmsgGetBodyCharset(FirstBody(q)), BTA_MA_CHARSET_NATIVE);
         EXPECT_EQ(BTA_MaBmsgGetBodyEncoding(FirstBody(q)), BTA_MA_BMSG_ENC_C_LATIN);
         EXPECT_EQ(BTA_MaBmsgGetBodyLanguage(FirstBody(q)), BTA_MA_BMSG_LANG_HEBREW);
       }},
      {"e-mail with 3.0 vCards, a part id and several lines",
       [] {
         tBTA_MA_BMSG* p = BTA_MaBmsgCreate();
         BTA_MaBmsgSetMsgType(p, BTA_MA_MSG_TYPE_EMAIL);
         BTA_MaBmsgSetFolder(p, "telecom/msg/sent");
         Card(BTA_MaBmsgAddOrigToBmsg(p), BTA_MA_VCARD_VERSION_30,
              {{BTA_MA_VCARD_PROP_N, "Roe;Max"}, {BTA_MA_VCARD_PROP_FN, "Max Roe"},
               {BTA_MA_VCARD_PROP_EMAIL, "max@example.org"}, {BTA_MA_VCARD_PROP_EMAIL, "roe@example.org"}});
         tBTA_MA_BMSG_ENVELOPE* e = BTA_MaBmsgAddEnvToBmsg(p);
         // N and FN are given with empty values here, so the row covers properties that are
         // present but blank. The 2.1 card after it has no N at all, and its text must still pass
         // the grammar checker.
         Card(BTA_MaBmsgAddRecipToEnv(e), BTA_MA_VCARD_VERSION_30,
              {{BTA_MA_VCARD_PROP_N, ""}, {BTA_MA_VCARD_PROP_FN, ""}, {BTA_MA_VCARD_PROP_EMAIL, "a@example.org"}});
         Card(BTA_MaBmsgAddRecipToEnv(e), BTA_MA_VCARD_VERSION_21, {{BTA_MA_VCARD_PROP_EMAIL, "b@example.org"}});
         tBTA_MA_BMSG_BODY* b = BTA_MaBmsgAddBodyToEnv(e);
         BTA_MaBmsgSetBodyCharset(b, BTA_MA_CHARSET_UTF_8);
         // The part id is the only thing that marks this body as multipart; the check expects both
         // the flag and the number 7 back.
         BTA_MaBmsgSetBodyPartid(b, 7);
         // The text holds lines that only begin like the end marker, END and END:MSGX, and blank
         // lines, one of them straight after such a line. The reader must take none of them for
         // the end of the message.
         Text(b, {"Subject: hi\r\n\r\nline one\r\nEND\r\nEND:MSGX\r\n\r\nbye"});
         return p;
       },
       [](tBTA_MA_BMSG* q) {
         EXPECT_EQ(BTA_MaBmsgGetVcardVersion(BTA_MaBmsgGetOrigFromBmsg(q)), BTA_MA_VCARD_VERSION_30);
         EXPECT_TRUE(BTA_MaBmsgIsBodyMultiPart(FirstBody(q)));
         EXPECT_EQ(BTA_MaBmsgGetBodyPartid(FirstBody(q)), 7);
         tBTA_MA_BMSG_VCARD* r = BTA_MaBmsgGetRecipFromEnv(BTA_MaBmsgGetEnv(q));
         EXPECT_NE(BTA_MaBmsgGetNextVcard(r), nullptr);
       }},
      {"MMS in three nested envelopes",
       [] {
         tBTA_MA_BMSG* p = BTA_MaBmsgCreate();
         BTA_MaBmsgSetMsgType(p, BTA_MA_MSG_TYPE_MMS);
         tBTA_MA_BMSG_ENVELOPE* e1 = BTA_MaBmsgAddEnvToBmsg(p);
         Card(BTA_MaBmsgAddRecipToEnv(e1), BTA_MA_VCARD_VERSION_21, {{BTA_MA_VCARD_PROP_N, "One"}});
         // Each envelope is added to the one before it, not to the bMessage, which gives the three
         // levels. The innermost has a body but no recipient.
         tBTA_MA_BMSG_ENVELOPE* e2 = BTA_MaBmsgAddEnvToEnv(e1);
         Card(BTA_MaBmsgAddRecipToEnv(e2), BTA_MA_VCARD_VERSION_21, {{BTA_MA_VCARD_PROP_N, "Two"}});
         tBTA_MA_BMSG_ENVELOPE* e3 = BTA_MaBmsgAddEnvToEnv(e2);
         tBTA_MA_BMSG_BODY* b = BTA_MaBmsgAddBodyToEnv(e3);
         BTA_MaBmsgSetBodyCharset(b, BTA_MA_CHARSET_UTF_8);
         Text(b, {"deep"});
         return p;
       },
       [](tBTA_MA_BMSG* q) {
         // From the outermost envelope, two steps along the chain reach the innermost, so nesting
         // and succession are walked with the same call.
         tBTA_MA_BMSG_ENVELOPE* e3 = BTA_MaBmsgGetNextEnv(BTA_MaBmsgGetNextEnv(BTA_MaBmsgGetEnv(q)));
         // A failed ASSERT leaves only this lambda, so the loop below still frees the bMessage.
         ASSERT_NE(e3, nullptr);
         EXPECT_NE(BTA_MaBmsgGetBodyFromEnv(e3), nullptr);
       }},
      {"several content parts, the last one empty",
       [] {
         return Message(BTA_MA_MSG_TYPE_SMS_GSM, [](tBTA_MA_BMSG_BODY* b) {
           Text(b, {"ab"});
           Text(b, {"cd", "efg"});
           Text(b, {});
         });
       },
       [](tBTA_MA_BMSG* q) {
         tBTA_MA_BMSG_CONTENT* c = BTA_MaBmsgGetContentFromBody(FirstBody(q));
         EXPECT_EQ(Pieces(c), std::vector<std::string>{"ab"});
         EXPECT_EQ(Pieces(BTA_MaBmsgGetNextContent(c)), std::vector<std::string>{"cdefg"});
         EXPECT_EQ(Pieces(BTA_MaBmsgGetNextContent(BTA_MaBmsgGetNextContent(c))), std::vector<std::string>{});
       }},
      {"250 characters come back as pieces of 100, 100 and 50",
       [&] { return Message(BTA_MA_MSG_TYPE_SMS_GSM, [&](tBTA_MA_BMSG_BODY* b) { Text(b, {k250.c_str()}); }); },
       [&](tBTA_MA_BMSG* q) {
         // The reader hands long text back in pieces of at most 100 characters: 0 to 99, 100 to
         // 199, then the remaining 50. Joined again they must write the same bytes, so the split
         // may not add line ends.
         EXPECT_EQ(Pieces(BTA_MaBmsgGetContentFromBody(FirstBody(q))),
                   (std::vector<std::string>{k250.substr(0, 100), k250.substr(100, 100), k250.substr(200)}));
       }},
      {"TEL;TYPE=CELL keeps its parameter",
       [] {
         tBTA_MA_BMSG* p = Message(BTA_MA_MSG_TYPE_SMS_GSM, [](tBTA_MA_BMSG_BODY* b) { Text(b, {"x"}); });
         // This is the originator's second TEL, after the +4912345 that Message gave it. The check
         // therefore moves one property on before it looks at the parameter.
         BTA_MaBmsgAddVcardProp(BTA_MaBmsgGetOrigFromBmsg(p), BTA_MA_VCARD_PROP_TEL, "+111", "TYPE=CELL");
         return p;
       },
       [](tBTA_MA_BMSG* q) {
         tBTA_MA_VCARD_PROP* tel = BTA_MaBmsgGetVcardProp(BTA_MaBmsgGetOrigFromBmsg(q), BTA_MA_VCARD_PROP_TEL);
         tel = BTA_MaBmsgGetNextVcardProp(tel);
         EXPECT_STREQ(BTA_MaBmsgGetVcardPropParam(tel), "TYPE=CELL");
         EXPECT_STREQ(BTA_MaBmsgGetVcardPropValue(tel), "+111");
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    tBTA_MA_BMSG* p = row.build();
    tBTA_MA_STATUS status;
    const std::string first = Write(p, &status);
    // Freed before the text is read, so the second object cannot lean on the first.
    BTA_MaBmsgFree(p);
    EXPECT_EQ(status, BTA_MA_STATUS_OK);
    EXPECT_EQ(bmsggrammar::Check(first), "") << first;
    // Capture starts after the first write, so the lines looked at below come from reading.
    TraceLines traces;
    tBTA_MA_BMSG* q = Read(first, &status);
    EXPECT_EQ(status, BTA_MA_STATUS_OK);
    // Leaving off the first letter matches both "Invalid" and "invalid". The reader may return OK
    // and still trace a complaint about a line, which the status alone would not show.
    for (const std::string& line : traces.TakeTexts()) EXPECT_EQ(line.find("nvalid"), std::string::npos) << line;
    if (row.check) row.check(q);
    EXPECT_EQ(Write(q), first);
    BTA_MaBmsgFree(q);
  }
}

// Exact texts of the writer where the grammar checker does not apply or a number matters.
TEST_F(BtaMaBmsg, WriterTexts) {
  struct Row {
    const char* what;
    std::function<tBTA_MA_BMSG*()> build;
    std::string text;
  };
  // Nothing is set on the object, yet the five lines are written: the status defaults to UNREAD,
  // and TYPE and FOLDER stay as bare names. With END:BMSG that makes the six lines of the first
  // row.
  const std::string head = "BEGIN:BMSG\r\nVERSION:1.0\r\nSTATUS:UNREAD\r\nTYPE:\r\nFOLDER:\r\n";
  const Row rows[] = {
      {"six lines for an empty bMessage", [] { return BTA_MaBmsgCreate(); }, head + "END:BMSG\r\n"},
      {"empty 3.0 card: bare N and FN; empty 2.1 card: bare N",
       [] {
         tBTA_MA_BMSG* p = BTA_MaBmsgCreate();
         BTA_MaBmsgSetVcardVersion(BTA_MaBmsgAddOrigToBmsg(p), BTA_MA_VCARD_VERSION_30);
         // No version is set on this second card, and it comes out as 2.1.
         BTA_MaBmsgAddOrigToBmsg(p);
         return p;
       },
       head + "BEGIN:VCARD\r\nVERSION:3.0\r\nN:\r\nFN:\r\nEND:VCARD\r\nBEGIN:VCARD\r\nVERSION:2.1\r\nN:\r\nEND:VCARD\r\n"
              "END:BMSG\r\n"},
      {"two parts of 2 and 5 characters: 24 + 27; native body names its charset in the grammar's spelling",
       [] {
         tBTA_MA_BMSG* p = BTA_MaBmsgCreate();
         tBTA_MA_BMSG_BODY* b = BTA_MaBmsgAddBodyToEnv(BTA_MaBmsgAddEnvToBmsg(p));
         // No charset is set, so the CHARSET:native line shows the default. LENGTH is the sum over
         // both parts, 2 + 22 and 5 + 22, giving 51.
         BTA_MaBmsgSetBodyEncoding(b, BTA_MA_BMSG_ENC_G7BIT);
         Text(b, {"ab"});
         Text(b, {"cdefg"});
         return p;
       },
       head + "BEGIN:BENV\r\nBEGIN:BBODY\r\nENCODING:G-7BIT\r\nCHARSET:native\r\nLENGTH:51\r\n"
              "BEGIN:MSG\r\nab\r\nEND:MSG\r\nBEGIN:MSG\r\ncdefg\r\nEND:MSG\r\nEND:BBODY\r\nEND:BENV\r\nEND:BMSG\r\n"},
  };
  for (const Row& row : rows) {
    tBTA_MA_BMSG* p = row.build();
    tBTA_MA_STATUS status;
    EXPECT_EQ(Write(p, &status), row.text) << row.what;
    EXPECT_EQ(status, BTA_MA_STATUS_OK) << row.what;
    BTA_MaBmsgFree(p);
  }
}

TEST_F(BtaMaBmsg, WriterFailsOnAFullStreamAFailedFileWriteAndTooDeepEnvelopes) {
  tBTA_MA_BMSG* p = Message(BTA_MA_MSG_TYPE_SMS_GSM, [](tBTA_MA_BMSG_BODY* b) { Text(b, {"Hello"}); });
  // Forty bytes hold exactly the first three lines, 12 + 13 + 15, so the TYPE line is the first
  // that finds no room.
  UINT8 small[40];
  tBTA_MA_STREAM mem;
  BTA_MaInitMemStream(&mem, small, sizeof(small));
  EXPECT_EQ(BTA_MaBuildMapBmsgObj(p, &mem), BTA_MA_STATUS_FAIL);
  EXPECT_EQ(bta_ma_stream_used_size(&mem), sizeof(small));  // what fitted is kept
  EXPECT_EQ(std::string(reinterpret_cast<char*>(small), 12), "BEGIN:BMSG\r\n");

  // A file that takes only part of one write: the message is not reported as written.
  static std::string written;
  // A static lets the write call-out below reach the text without a capture. It also outlives the
  // test, so it is emptied in case the test runs again in the same process.
  written.clear();
  bta_ma_co_funcs.open = [](const char*, int) { return 5; };
  bta_ma_co_funcs.write = [](int, const void* p_buf, UINT32 n) {
    // Writes are taken whole until the total would pass 100 bytes, then only half is taken. With
    // 90 bytes stored, a write of 20 takes 10 and returns 10, which the stream must treat as a
    // failure although the result is not negative.
    const UINT32 take = written.size() + n > 100 ? n / 2 : n;
    written.append(static_cast<const char*>(p_buf), take);
    return static_cast<int>(take);
  };
  bta_ma_co_funcs.close = [](int) { return 0; };
  tBTA_MA_STREAM file;
  ASSERT_TRUE(BTA_MaInitFileStream(&file, "m.txt", 0x102));
  EXPECT_EQ(BTA_MaBuildMapBmsgObj(p, &file), BTA_MA_STATUS_FAIL);
  // The failure stays in the stream too, so it can be seen without the builder's return value.
  EXPECT_EQ(file.status, BTA_MA_STATUS_FAIL);
  // A stream that has failed is still closed, and closing sets fd to -1 so that the old descriptor
  // is not kept.
  EXPECT_EQ(BTA_MaCloseStream(&file), 0);
  EXPECT_EQ(file.fd, -1);

  // A fourth level of envelopes is outside the grammar: not written.
  tBTA_MA_BMSG_ENVELOPE* e = BTA_MaBmsgAddEnvToBmsg(p);
  // The envelope added above is the first level and the loop nests three more inside it, which
  // makes four. The first envelope from Message is still there and valid, so the deep one alone
  // must make the write fail.
  for (int i = 0; i < 3; ++i) e = BTA_MaBmsgAddEnvToEnv(e);
  Text(BTA_MaBmsgAddBodyToEnv(e), {"deep"});
  tBTA_MA_STATUS status;
  Write(p, &status);
  EXPECT_EQ(status, BTA_MA_STATUS_FAIL);
  BTA_MaBmsgFree(p);
}

// Relies on the default call-outs. The reset in TearDown keeps this independent of whether the
// test with its own file functions ran before.
TEST_F(BtaMaBmsg, FileStreamThatDoesNotOpen) {
  tBTA_MA_STREAM file;
  EXPECT_FALSE(BTA_MaInitFileStream(&file, "missing.txt", 0));  // the default call-outs open nothing
  EXPECT_EQ(file.status, BTA_MA_STATUS_NO_FILE);
  EXPECT_FALSE(BTA_MaInitFileStream(nullptr, "missing.txt", 0));
}

// Malformed and unusual texts: the status, and what was kept.
TEST_F(BtaMaBmsg, ReaderTable) {
  // READ and MMS differ from what an untouched object would write, so finding them after a failed
  // read proves that these lines were parsed and kept.
  const std::string head = "BEGIN:BMSG\r\nVERSION:1.0\r\nSTATUS:READ\r\nTYPE:MMS\r\nFOLDER:telecom/msg/inbox\r\n";
  // LENGTH is 24 for the two characters of "hi" plus 22 bytes of framing.
  const std::string body = "BEGIN:BBODY\r\nCHARSET:UTF-8\r\nLENGTH:24\r\nBEGIN:MSG\r\nhi\r\nEND:MSG\r\nEND:BBODY\r\n";
  const std::string env = "BEGIN:BENV\r\n" + body + "END:BENV\r\n";
  struct Row {
    const char* what;
    std::string text;
    tBTA_MA_STATUS status;
    std::string message;  // the first body's text read back ("-" for no body)
  };
  // An empty expected message differs from "-": the body was reached, but no text was kept. So a
  // missing END:MSG gives "", while an overlong folder line stops the reader before the envelope
  // and gives "-". In the last row the line end before END:MSG belongs to the framing: after
  // END:MS comes a blank line, and of the two line ends there only one stays in the text.
  const Row rows[] = {
      {"well-formed", head + env + "END:BMSG\r\n", BTA_MA_STATUS_OK, "hi"},
      {"empty input", "", BTA_MA_STATUS_FAIL, "-"},
      {"not a bMessage", "BEGIN:VCARD\r\nEND:VCARD\r\n", BTA_MA_STATUS_FAIL, "-"},
      {"version 2.0", "BEGIN:BMSG\r\nVERSION:2.0\r\n" + env + "END:BMSG\r\n", BTA_MA_STATUS_FAIL, "-"},
      {"END:BMSG missing: what was read is kept", head + env, BTA_MA_STATUS_FAIL, "hi"},
      {"END:MSG missing", head + "BEGIN:BENV\r\nBEGIN:BBODY\r\nBEGIN:MSG\r\nhi\r\n", BTA_MA_STATUS_FAIL, ""},
      {"END:BBODY missing", head + "BEGIN:BENV\r\nBEGIN:BBODY\r\nBEGIN:MSG\r\nhi\r\nEND:MSG\r\n",
       BTA_MA_STATUS_FAIL, "hi"},
      {"four levels of envelopes",
       head + "BEGIN:BENV\r\nBEGIN:BENV\r\nBEGIN:BENV\r\nBEGIN:BENV\r\n" + body +
           "END:BENV\r\nEND:BENV\r\nEND:BENV\r\nEND:BENV\r\nEND:BMSG\r\n",
       BTA_MA_STATUS_FAIL, "-"},
      {"three levels of envelopes",
       head + "BEGIN:BENV\r\nBEGIN:BENV\r\nBEGIN:BENV\r\n" + body + "END:BENV\r\nEND:BENV\r\nEND:BENV\r\nEND:BMSG\r\n",
       BTA_MA_STATUS_OK, "hi"},
      {"a folder line longer than the work buffer",
       "BEGIN:BMSG\r\nFOLDER:" + std::string(300, 'f') + "\r\n" + env + "END:BMSG\r\n", BTA_MA_STATUS_FAIL, "-"},
      {"a name longer than the work buffer", head + std::string(300, 'T') + "\r\n" + env + "END:BMSG\r\n",
       BTA_MA_STATUS_FAIL, "-"},
      {"a blank line between properties", head + "\r\n" + env + "END:BMSG\r\n", BTA_MA_STATUS_FAIL, "-"},
      {"100 bytes of line ends in a message",
       head + "BEGIN:BENV\r\nBEGIN:BBODY\r\nBEGIN:MSG\r\n" + std::string(120, '\r') + "\r\nEND:MSG\r\n",
       BTA_MA_STATUS_FAIL, ""},
      {"unknown lines everywhere are passed over",
       head + "X-A:1\r\nBEGIN:VCARD\r\nVERSION:2.1\r\nN:A\r\nORG:x:y\r\nEMAIL;TYPE=INTERNET:a@b\r\nTEL;:1\r\nEND:VCARD\r\n"
              "BEGIN:BENV\r\nX-B:2\r\nBEGIN:BBODY\r\nX-C:3\r\nLENGTH:24\r\nBEGIN:MSG\r\nhi\r\nEND:MSG\r\nEND:BBODY\r\n"
              "END:BENV\r\nEND:BMSG\r\n",
       BTA_MA_STATUS_OK, "hi"},
      {"a vCard of another version is still read to its END",
       head + "BEGIN:VCARD\r\nVERSION:4.0\r\nN:A\r\nEND:VCARD\r\n" + env + "END:BMSG\r\n", BTA_MA_STATUS_OK, "hi"},
      {"leading blanks of message lines are dropped; lines that begin like END:MSG stay",
       head + "BEGIN:BENV\r\nBEGIN:BBODY\r\nBEGIN:MSG\r\n  one\r\n\ttwo\r\nEND\r\nEND:MS\r\n\r\nEND:MSG\r\n"
              "END:BBODY\r\nEND:BENV\r\nEND:BMSG\r\n",
       BTA_MA_STATUS_OK, "one\r\ntwo\r\nEND\r\nEND:MS\r\n"},
  };
  for (const Row& row : rows) {
    tBTA_MA_STATUS status;
    tBTA_MA_BMSG* q = Read(row.text, &status);
    EXPECT_EQ(status, row.status) << row.what;
    tBTA_MA_BMSG_BODY* b = FirstBody(q);
    std::string got = "-";
    if (b != nullptr) {
      got.clear();
      // Pieces are joined because these rows are about the text kept, not about where the reader
      // splits it.
      for (const std::string& s : Pieces(BTA_MaBmsgGetContentFromBody(b))) got += s;
    }
    EXPECT_EQ(got, row.message) << row.what;
    // Tests for a prefix: rfind with position 0 can only match at the start. That row alone also
    // checks the header fields that survive a failed read.
    if (std::string(row.what).rfind("END:BMSG missing", 0) == 0) {
      EXPECT_EQ(BTA_MaBmsgGetReadSts(q), 1);
      EXPECT_EQ(BTA_MaBmsgGetMsgType(q), BTA_MA_MSG_TYPE_MMS);
      EXPECT_STREQ(BTA_MaBmsgGetFolder(q), "telecom/msg/inbox");
    }
    BTA_MaBmsgFree(q);
  }
}

TEST_F(BtaMaBmsg, NativeCharsetInEitherCaseReadsWithoutError) {
  for (const char* charset : {"NATIVE", "native"}) {
    // The UTF-8 line comes first on purpose. Native is also the default, so without it an ignored
    // CHARSET line would give the expected answer; here the second line must really be understood
    // and replace the first.
    const std::string text = std::string("BEGIN:BMSG\r\nVERSION:1.0\r\nBEGIN:BENV\r\nBEGIN:BBODY\r\nCHARSET:UTF-8\r\n") +
                             "CHARSET:" + charset + "\r\nLENGTH:22\r\nEND:BBODY\r\nEND:BENV\r\nEND:BMSG\r\n";
    TraceLines traces;
    tBTA_MA_STATUS status;
    tBTA_MA_BMSG* q = Read(text, &status);
    EXPECT_EQ(status, BTA_MA_STATUS_OK);
    EXPECT_EQ(BTA_MaBmsgGetBodyCharset(FirstBody(q)), BTA_MA_CHARSET_NATIVE) << charset;
    // An unrecognised value would be passed over with a trace at most, so the trace must not
    // mention CHARSET.
    for (const std::string& line : traces.TakeTexts()) EXPECT_EQ(line.find("CHARSET"), std::string::npos) << line;
    BTA_MaBmsgFree(q);
  }
}

TEST_F(BtaMaBmsg, HandleConversions) {
  struct Row {
    const char* text;
    BOOLEAN ok;
    std::vector<UINT8> handle;
  };
  // Digits fill the handle from its right end, in either case: "2a" sets the last byte only, and
  // the nine digits of "1FFFFFFFF" give 01 ff ff ff ff. Reading stops at the first character that
  // is no hex digit, so "12zz" is 0x12. Seventeen digits do not fit eight bytes; the call returns
  // FALSE and leaves the handle zeroed.
  const Row rows[] = {
      {"00a1b2c3d4e5f607", TRUE, {0x00, 0xa1, 0xb2, 0xc3, 0xd4, 0xe5, 0xf6, 0x07}},
      {"2a", TRUE, {0, 0, 0, 0, 0, 0, 0, 0x2a}},
      {"1FFFFFFFF", TRUE, {0, 0, 0, 0x01, 0xff, 0xff, 0xff, 0xff}},
      {"12zz", TRUE, {0, 0, 0, 0, 0, 0, 0, 0x12}},
      {"", TRUE, {0, 0, 0, 0, 0, 0, 0, 0}},
      {"00a1b2c3d4e5f6071", FALSE, {0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Row& row : rows) {
    tBTA_MA_MSG_HANDLE h;
    // Filled with a value other than zero, so the zeros expected below must have been written by
    // the call.
    std::memset(h, 0xEE, sizeof(h));
    EXPECT_EQ(bta_mse_convert_hex_str_to_64bit_handle(row.text, h), row.ok) << row.text;
    EXPECT_EQ(std::vector<UINT8>(h, h + 8), row.handle) << row.text;
  }
  // Leading zero bytes are skipped and the rest get two digits each: 01 05 becomes "0105", not
  // "105". Zeros after the first used byte stay, as in the row that starts with 0x80, and an
  // all-zero handle gives no digits.
  const struct {
    tBTA_MA_MSG_HANDLE handle;
    const char* text;
  } out[] = {
      {{0, 0, 0, 0, 0, 0, 0x01, 0x2a}, "012a"},
      {{0, 0, 0, 0, 0, 0, 0x01, 0x05}, "0105"},
      {{0x80, 0, 0, 0, 0, 0, 0, 0x0f}, "800000000000000f"},
      {{0, 0, 0, 0, 0, 0, 0, 0}, ""},
  };
  for (const auto& row : out) {
    char buf[20] = {};
    tBTA_MA_STREAM s;
    // The stream gets 19 of the 20 zeroed bytes, so the text is terminated for the comparison even
    // though the stream is not asked to do it.
    BTA_MaInitMemStream(&s, reinterpret_cast<UINT8*>(buf), 19);
    EXPECT_TRUE(bta_ma_stream_handle(&s, row.handle));
    EXPECT_STREQ(buf, row.text);
  }
}

TEST_F(BtaMaBmsg, NameTables) {
  for (tBTA_MA_MSG_TYPE t : {BTA_MA_MSG_TYPE_EMAIL, BTA_MA_MSG_TYPE_SMS_GSM, BTA_MA_MSG_TYPE_SMS_CDMA,
                             BTA_MA_MSG_TYPE_MMS}) {
    tBTA_MA_MSG_TYPE back = 0;
    // Asserted first because the name is passed straight to the reverse lookup.
    ASSERT_NE(bta_ma_msg_typ_to_string(t), nullptr);
    EXPECT_TRUE(bta_ma_str_to_msg_typ(bta_ma_msg_typ_to_string(t), &back));
    EXPECT_EQ(back, t);
  }
  EXPECT_EQ(bta_ma_msg_typ_to_string(3), nullptr);
  tBTA_MA_MSG_TYPE t;
  // Names are matched with their case, unlike the charset value, which is read in either case.
  EXPECT_FALSE(bta_ma_str_to_msg_typ("sms_gsm", &t));
  EXPECT_STREQ(bta_ma_evt_typ_to_string(0), "NewMessage");
  EXPECT_STREQ(bta_ma_evt_typ_to_string(9), "ReadStatusChanged");
  // Event names run from 0 to 9, so 10 is the first value without one; for the reception status
  // below, that value is 3.
  EXPECT_EQ(bta_ma_evt_typ_to_string(10), nullptr);
  EXPECT_STREQ(bta_ma_rcv_status_to_string(2), "notification");
  EXPECT_EQ(bta_ma_rcv_status_to_string(3), nullptr);
  tBTA_MA_BMSG_ENCODING enc;
  EXPECT_TRUE(bta_ma_str_to_encoding("C-LATINHEB", &enc));
  EXPECT_EQ(enc, 12);
  EXPECT_FALSE(bta_ma_str_to_encoding("c-latin", &enc));
  tBTA_MA_BMSG_LANGUAGE lang;
  EXPECT_TRUE(bta_ma_str_to_language("ENGLISH", &lang));
  EXPECT_EQ(lang, BTA_MA_BMSG_LANG_ENGLISH);
}

}  // namespace
