// The message access file call-outs on real files and the message stores' helpers.
#include <gtest/gtest.h>

#include <string>

#include "app/profiles/btapp_ma.h"
#include "bta/obex/bta_fs_co.h"
#include "bta/obex/bta_ma_co.h"
#include "gki/gki.h"
#include "os/fs.h"
#include "tests/support/files.h"

namespace {

// Runs on GKI alone, without the stack's tasks. GKI is initialised once for the suite, while the
// file call-outs are installed before each test and put back after it, so a test must not count on
// call-outs left by another.
class AppMa : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    GKI_init();
    GKI_unlock();
  }
  void SetUp() override { btapp_ma_co_install(); }
  void TearDown() override { bta_ma_co_funcs_reset(); }
};

TEST_F(AppMa, FileStreamWritesAndReadsABmsgInBinary) {
  testsupport::TempFolder dir("ma-stream");
  const std::string path = dir.File("m.txt");
  tBTA_MA_BMSG* p = BTA_MaBmsgCreate();
  BTA_MaBmsgSetMsgType(p, BTA_MA_MSG_TYPE_SMS_GSM);
  tBTA_MA_BMSG_BODY* b = BTA_MaBmsgAddBodyToEnv(BTA_MaBmsgAddEnvToBmsg(p));
  BTA_MaBmsgAddMsgContent(BTA_MaBmsgAddContentToBody(b), "line\r\nnext");
  tBTA_MA_STREAM out;
  // Truncating makes the object start in an empty file, and creating is needed because the folder
  // is new.
  ASSERT_TRUE(BTA_MaInitFileStream(&out, path.c_str(), BTA_FS_O_RDWR | BTA_FS_O_CREAT | BTA_FS_O_TRUNC));
  EXPECT_EQ(BTA_MaBuildMapBmsgObj(p, &out), BTA_MA_STATUS_OK);
  // The stream is closed before the file is read back through another handle.
  EXPECT_EQ(BTA_MaCloseStream(&out), 0);
  BTA_MaBmsgFree(p);
  const std::string text = testsupport::ReadFile(path);
  // LENGTH counts the framing as well as the text: 11 bytes for the BEGIN:MSG line, 10 for the
  // text with its inner CR LF, 2 for the line end after it and 9 for the END:MSG line, 32 in all.
  // A translated line end would change the bytes and break the match.
  EXPECT_NE(text.find("LENGTH:32\r\nBEGIN:MSG\r\nline\r\nnext\r\nEND:MSG\r\n"), std::string::npos) << text;

  tBTA_MA_STREAM in;
  ASSERT_TRUE(BTA_MaInitFileStream(&in, path.c_str(), BTA_FS_O_RDONLY));
  tBTA_MA_BMSG* q = BTA_MaBmsgCreate();
  EXPECT_EQ(BTA_MaParseMapBmsgObj(q, &in), BTA_MA_STATUS_OK);
  BTA_MaCloseStream(&in);
  EXPECT_STREQ(BTA_MaBmsgGetMsgContent(BTA_MaBmsgGetContentFromBody(bta_ma_find_body(BTA_MaBmsgGetEnv(q)))),
               "line\r\nnext");
  BTA_MaBmsgFree(q);

  tBTA_MA_STREAM missing;
  // Without the create flag a missing file fails the init, and the reason is left in the stream's
  // status.
  EXPECT_FALSE(BTA_MaInitFileStream(&missing, dir.File("none.txt").c_str(), BTA_FS_O_RDONLY));
  EXPECT_EQ(missing.status, BTA_MA_STATUS_NO_FILE);
}

TEST_F(AppMa, FindMsgFileTakesTheFirstFolderInOrderAndOnlyHandles) {
  testsupport::TempFolder dir("ma-find");
  const std::string root = dir.path();
  for (const char* sub : {"telecom", "telecom/msg", "telecom/msg/inbox", "telecom/msg/sent"})
    ASSERT_TRUE(os::MakeDirectory(root + "/" + sub));
  // The same handle goes into two folders, sent first, so the inbox result below follows from the
  // search order and not from the order of creation.
  ASSERT_TRUE(os::WriteFileToDisk(root + "/telecom/msg/sent/2a.msg", "x", 1));
  ASSERT_TRUE(os::WriteFileToDisk(root + "/telecom/msg/inbox/2a.msg", "x", 1));
  ASSERT_TRUE(os::WriteFileToDisk(root + "/secret.msg", "x", 1));
  char path[300];
  ASSERT_TRUE(bta_ma_find_msg_file(path, sizeof(path), root.c_str(), "2a"));
  // The path is built with backslashes, although the files were made with forward slashes.
  EXPECT_EQ(std::string(path), root + "\\telecom\\msg\\inbox\\2a.msg");
  EXPECT_FALSE(bta_ma_find_msg_file(path, sizeof(path), root.c_str(), "2b"));
  // A failed search empties the buffer, so the path found before cannot be taken for a result.
  EXPECT_STREQ(path, "");
  // Names that are not message handles never reach a path.
  for (const char* bad : {"..\\secret", "secret", "", "00112233445566778"})
    EXPECT_FALSE(bta_ma_find_msg_file(path, sizeof(path), (root + "\\telecom").c_str(), bad)) << bad;
  // A path that does not fit is not cut into another one.
  EXPECT_FALSE(bta_ma_find_msg_file(path, static_cast<UINT16>(root.size() + 4), root.c_str(), "2a"));
}

TEST_F(AppMa, BodyAndVcardHelpers) {
  tBTA_MA_BMSG* p = BTA_MaBmsgCreate();
  tBTA_MA_BMSG_ENVELOPE* e1 = BTA_MaBmsgAddEnvToBmsg(p);
  EXPECT_EQ(bta_ma_find_body(e1), nullptr);
  EXPECT_FALSE(bta_ma_is_body_utf8(p));
  // The body hangs on an envelope nested in e1, so finding it from e1 means going down the chain.
  tBTA_MA_BMSG_BODY* b = BTA_MaBmsgAddBodyToEnv(BTA_MaBmsgAddEnvToEnv(e1));
  BTA_MaBmsgSetBodyCharset(b, BTA_MA_CHARSET_UTF_8);
  BTA_MaBmsgAddMsgContent(BTA_MaBmsgAddContentToBody(b), "abc");
  tBTA_MA_BMSG_CONTENT* c = BTA_MaBmsgAddContentToBody(b);
  BTA_MaBmsgAddMsgContent(c, "de");
  BTA_MaBmsgAddMsgContent(c, "f");
  EXPECT_EQ(bta_ma_find_body(e1), b);
  EXPECT_TRUE(bta_ma_is_body_utf8(p));
  EXPECT_EQ(bta_ma_get_body_text_length(b), 6u);
  // Each content adds 22 bytes of framing to its text, the 11, 2 and 9 of the stream test. Two
  // contents with 6 characters of text make 50, and the pieces "de" and "f" share one frame.
  EXPECT_EQ(bta_ma_get_body_length(b), 6u + 2 * 22);

  tBTA_MA_BMSG_VCARD* tel_and_mail = BTA_MaBmsgAddOrigToBmsg(p);
  BTA_MaBmsgAddVcardProp(tel_and_mail, BTA_MA_VCARD_PROP_EMAIL, "a@b", nullptr);
  BTA_MaBmsgAddVcardProp(tel_and_mail, BTA_MA_VCARD_PROP_TEL, "+1", nullptr);
  tBTA_MA_BMSG_VCARD* mail_only = BTA_MaBmsgAddOrigToBmsg(p);
  BTA_MaBmsgAddVcardProp(mail_only, BTA_MA_VCARD_PROP_EMAIL, "c@d", nullptr);
  // SMS takes only a telephone number, e-mail takes the mail address, and MMS prefers the number
  // but falls back to the mail address. The first card lists its mail address before its number,
  // so the type decides and not the order.
  struct Row {
    tBTA_MA_MSG_TYPE type;
    const tBTA_MA_BMSG_VCARD* card;
    const char* addr;
  } rows[] = {
      {BTA_MA_MSG_TYPE_SMS_GSM, tel_and_mail, "+1"}, {BTA_MA_MSG_TYPE_SMS_CDMA, mail_only, nullptr},
      {BTA_MA_MSG_TYPE_EMAIL, tel_and_mail, "a@b"},  {BTA_MA_MSG_TYPE_MMS, tel_and_mail, "+1"},
      {BTA_MA_MSG_TYPE_MMS, mail_only, "c@d"},       {0, tel_and_mail, nullptr},
  };
  for (const Row& r : rows) {
    const char* got = bta_ma_get_vcard_addr(r.type, r.card);
    // A std::string must not be built from a null pointer, so a missing address is compared as a
    // marker text on both sides.
    EXPECT_EQ(std::string(got ? got : "(null)"), std::string(r.addr ? r.addr : "(null)")) << int(r.type);
  }
  BTA_MaBmsgFree(p);
}

}  // namespace
