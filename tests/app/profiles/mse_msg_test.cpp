// Messages of the message store on a generated instance tree: bMessages built from key files (each
// checked against the bMessage grammar), gets in blocks up to the one marked last, pushes stored as
// a bMessage and a new key file (refused ones leave nothing behind), new handles that never take an
// existing message's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "app/profiles/btapp_ma.h"
#include "app/profiles/btapp_mse_bmsg.h"
#include "app/profiles/btapp_mse_keys.h"
#include "app/profiles/btapp_mse_msg.h"
#include "bta/obex/bta_ma_co.h"
#include "gki/gki.h"
#include "tests/bta/obex/bmsg_grammar.h"
#include "tests/support/files.h"

namespace {

namespace fs = std::filesystem;

// A GSM SMS from one originator to one recipient, with a body section in each charset.
const std::string kSms =
    "build_bMessage = 1\r\nsubject = <Lunch read size text>\r\nread = 0\r\ntype = 2\r\nfolder_path = <telecom/msg/inbox>\r\n"
    "num_origs = 1\r\nvcard_version = 1\r\nvcard_N = <Brook;Alma>\r\nvcard_FN = <Alma Brook>\r\n"
    "vcard_TEL = <+15550100>\r\nvcard_EMAIL = <>\r\n"
    "num_env_levels = 1\r\nnum_recips_level_1 = 1\r\n# the recipient\r\nvcard_version = 0\r\nvcard_N = <Cole;Dana>\r\n"
    "vcard_FN = <Dana Cole>\r\nvcard_TEL = <+15550101>\r\nvcard_EMAIL = <dana@example.org>\r\n"
    "bbody_PARTID = 7\r\nbbody_LANGUAGE = 5\r\n"
    "start_of_utf8_charset = 1\r\nnum_body_contents = 1\r\nnum_msg_fragments = 2\r\n"
    "msg_fragment = <See you at noon>\r\nmsg_fragment = <by the river>\r\n"
    "start_of_native_charset = 1\r\nbbody_ENCODING = 1\r\nnum_body_contents = 1\r\nnum_msg_fragments = 1\r\n"
    "msg_fragment = <0041>\r\n";

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

std::string Bmsg(const std::string& type, const std::string& charset, const std::string& text) {
  return "BEGIN:BMSG\r\nVERSION:1.0\r\nSTATUS:UNREAD\r\nTYPE:" + type + "\r\nFOLDER:\r\n"
         "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Brook;Alma\r\nTEL:+15550100\r\nEMAIL:alma@example.org\r\nEND:VCARD\r\n"
         "BEGIN:BENV\r\nBEGIN:VCARD\r\nVERSION:2.1\r\nN:Cole;Dana\r\nTEL:+15550101\r\nEMAIL:dana@example.org\r\n"
         "END:VCARD\r\nBEGIN:BBODY\r\nCHARSET:" + charset + "\r\nLENGTH:" + std::to_string(text.size() + 22) +
         "\r\nBEGIN:MSG\r\n" + text + "\r\nEND:MSG\r\nEND:BBODY\r\nEND:BENV\r\nEND:BMSG\r\n";
}

class MseMsgTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static bool gki = false;
    if (!gki) {
      GKI_init();
      GKI_unlock();
      gki = true;
    }
  }
  MseMsgTest() {
    btapp_ma_co_install();
    for (const char* f : {"inbox", "outbox", "sent", "deleted"}) fs::create_directories(Msg(f));
  }
  ~MseMsgTest() override {
    btapp_mse_store_sess_closed(kSess);
    bta_ma_co_funcs_reset();
  }
  std::string Msg(const std::string& folder) const { return root_.path() + "/telecom/msg/" + folder; }
  void Key(const std::string& folder, const std::string& h, const std::string& body) const {
    std::ofstream(Msg(folder) + "/" + h + ".msg", std::ios::binary) << "handle = <" + h + ">\r\n" + body;
  }
  std::vector<std::string> Files(const std::string& folder) const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(Msg(folder))) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // The whole message in blocks of `block` bytes: the blocks' sizes and last marks, "fail" at a failure.
  std::string Get(const char* p_handle, tBTA_MA_CHARSET charset, UINT16 block, std::string* p_body) {
    tBTA_MSE_GET_MSG_PARAM param = {};
    bta_mse_convert_hex_str_to_64bit_handle(p_handle, param.handle);
    param.charset = charset;
    param.fraction_request = 2;
    std::string blocks;
    std::vector<UINT8> buf(block);
    const std::string root = root_.path();
    const std::string folder = Msg("inbox");
    for (BOOLEAN first = TRUE, last = FALSE; !last; first = FALSE) {
      UINT16 filled = 0;
      if (btapp_mse_store_get_msg(kSess, root.c_str(), folder.c_str(), param, first, block, buf.data(), &filled,
                                  &last) != 0)
        return blocks + "fail";
      blocks += std::to_string(filled) + (last ? "L" : ",");
      p_body->append(reinterpret_cast<char*>(buf.data()), filled);
    }
    return blocks;
  }
  // A push in blocks of `block` bytes into the current folder `folder` (and `name` below it).
  UINT8 Push(const std::string& folder, const char* p_name, tBTA_MA_CHARSET charset, const std::string& body,
             size_t block, tBTA_MA_MSG_HANDLE handle) {
    tBTA_MSE_PUSH_MSG_PARAM param = {p_name, 0, 0, charset};
    const std::string root = root_.path();
    const std::string cur = Msg(folder);
    UINT8 status = 0;
    size_t at = 0;
    for (BOOLEAN first = TRUE; status == 0; first = FALSE) {
      const size_t n = std::min(block, body.size() - at);
      const BOOLEAN last = at + n == body.size();
      status = btapp_mse_store_push_msg(kSess, root.c_str(), cur.c_str(), param, static_cast<UINT16>(n),
                                        reinterpret_cast<const UINT8*>(body.data()) + at, first, last, handle);
      at += n;
      if (last) break;
    }
    return status;
  }

  static constexpr UINT16 kSess = 3;
  testsupport::TempFolder root_{"mse-msg"};
};

// Key files to bMessages: every row that builds passes the grammar and holds the texts expected;
// a file without any mandatory key builds nothing.
TEST_F(MseMsgTest, BmessagesBuiltFromKeyFiles) {
  const std::string long_text(250, 'x');
  struct Row {
    const char* name;
    std::string key;
    tBTA_MA_CHARSET charset;
    std::vector<std::string> has;  // empty: nothing is built
    std::vector<std::string> lacks;
  } rows[] = {
      {"utf-8", kSms, 1,
       {"STATUS:UNREAD\r\nTYPE:SMS_GSM\r\nFOLDER:telecom/msg/inbox\r\n", "VERSION:3.0\r\nN:Brook;Alma\r\nFN:Alma Brook\r\n",
        "TEL:+15550101\r\nEMAIL:dana@example.org\r\n", "PARTID:7\r\n", "CHARSET:UTF-8\r\nLANGUAGE:ENGLISH\r\n",
        "BEGIN:MSG\r\nSee you at noon\r\nby the river\r\nEND:MSG"},
       {"FN:Dana Cole", "0041", "EMAIL:\r\n", "Lunch"}},
      {"native", kSms, 0, {"ENCODING:G-7BIT\r\n", "CHARSET:native\r\n", "BEGIN:MSG\r\n0041\r\nEND:MSG"}, {"noon"}},
      {"read", Replace(kSms, "read = 0", "read = 1"), 1, {"STATUS:READ\r\n"}, {}},
      {"cut", Replace(kSms, "See you at noon", long_text), 1, {std::string(197, 'x') + "\r\nby"}, {std::string(198, 'x')}},
      {"two levels",
       Replace(kSms, "num_env_levels = 1", "num_env_levels = 2\r\nnum_recips_level_2 = 0"), 1,
       {"END:VCARD\r\nBEGIN:BENV\r\nBEGIN:BBODY\r\n"}, {}},
      {"no build flag", Replace(kSms, "build_bMessage = 1", "build_bMessage = 0"), 1, {}, {}},
      {"no read", Replace(kSms, "read = 0", "# read"), 1, {}, {}},
      {"no type", Replace(kSms, "type = 2", ""), 1, {}, {}},
      {"no folder", Replace(kSms, "folder_path", "# folder_path"), 1, {}, {}},
      {"no originators", Replace(kSms, "num_origs", "#"), 1, {}, {}},
      {"no envelope count", Replace(kSms, "num_env_levels", "#"), 1, {}, {}},
      {"four levels", Replace(kSms, "num_env_levels = 1", "num_env_levels = 4"), 1, {}, {}},
      {"fragment missing", Replace(kSms, "msg_fragment = <by the river>", ""), 1, {}, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Key("inbox", "2a", r.key);
    const std::string built = Msg("sent") + "/" + btapp_mse_bmsg_file_name("2a", r.charset);
    fs::remove_all(Msg("sent"));
    fs::create_directories(Msg("sent"));
    EXPECT_EQ(btapp_mse_build_bmsg_file(Msg("inbox") + "\\2a.msg", Msg("sent"), "2a", r.charset), !r.has.empty());
    if (r.has.empty()) {
      EXPECT_EQ(Files("sent"), std::vector<std::string>{});
      continue;
    }
    const std::string text = testsupport::ReadFile(built);
    EXPECT_EQ(bmsggrammar::Check(text), "") << text;
    for (const std::string& h : r.has) EXPECT_NE(text.find(h), std::string::npos) << h << "\n" << text;
    for (const std::string& l : r.lacks) EXPECT_EQ(text.find(l), std::string::npos) << l << "\n" << text;
  }
}

// Gets in blocks: the block that reaches the end is marked last, also when the message is an
// exact multiple of the block; a message without bMessage keys is served as pushed; unknown
// handles and unbuildable key files fail.
TEST_F(MseMsgTest, GetInBlocks) {
  Key("inbox", "2a", kSms);
  std::string whole;
  ASSERT_NE(Get("2a", 1, 4096, &whole), "fail");
  const size_t size = whole.size();
  ASSERT_GT(size, 100u);
  EXPECT_EQ(bmsggrammar::Check(whole), "");
  std::string body;
  EXPECT_EQ(Get("2a", 1, static_cast<UINT16>(size - 1), &body), std::to_string(size - 1) + ",1L");
  EXPECT_EQ(body, whole);
  // A message pushed here: no bMessage keys, its bMessage (12 bytes) beside the key file.
  Key("outbox", "4c", "subject = <Pushed Message>\r\ntype = 2\r\n");
  std::ofstream(Msg("outbox") + "/4c_native.txt", std::ios::binary) << "pushed text!";
  for (const auto& [block, blocks] : std::vector<std::pair<UINT16, std::string>>{
           {4, "4,4,4L"}, {6, "6,6L"}, {12, "12L"}, {5, "5,5,2L"}, {100, "12L"}}) {
    body.clear();
    EXPECT_EQ(Get("4c", 1, block, &body), blocks) << block;
    EXPECT_EQ(body, "pushed text!");
  }
  Key("inbox", "5d", Replace(kSms, "build_bMessage = 1", ""));
  for (const char* h : {"5d", "99", "", "..\\2a"}) {
    body.clear();
    EXPECT_EQ(Get(h, 1, 100, &body), "fail") << h;
  }
  // A block asked for with no message started.
  UINT8 buf[8];
  UINT16 filled = 0;
  BOOLEAN last = FALSE;
  const std::string root = root_.path();
  EXPECT_EQ(btapp_mse_store_get_msg(kSess, root.c_str(), root.c_str(), {}, FALSE, sizeof buf, buf, &filled, &last), 1);
}

// Pushes: stored as the bMessage received and a key file with the pushed message's entry; refused
// pushes (an e-mail in native charset, text that is no bMessage, a folder name that leaves the
// folder, a folder that does not exist) leave no file behind.
TEST_F(MseMsgTest, PushesStoredOrLeaveNothing) {
  const std::string sms = Bmsg("SMS_GSM", "UTF-8", "Running late");
  struct Row {
    const char* name;
    const char* folder;  // below the current folder (inbox)
    tBTA_MA_CHARSET charset;
    std::string body;
    size_t block;
    UINT8 status;
  } rows[] = {
      {"sms", "", 1, sms, 1000, 0},
      {"sms in blocks", "", 1, sms, 7, 0},
      {"e-mail native", "", 0, Bmsg("EMAIL", "UTF-8", "Agenda"), 1000, 2},
      {"not a bMessage", "", 1, "BEGIN:BMSG\r\nVERSION:1.0\r\n", 1000, 2},
      {"sms utf-8 without text", "", 1, Replace(sms, "Running late", ""), 1000, 2},
      {"outside", "..", 1, sms, 1000, 2},
      {"missing folder", "nowhere", 1, sms, 1000, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    fs::remove_all(Msg("inbox"));
    fs::create_directories(Msg("inbox"));
    tBTA_MA_MSG_HANDLE handle = {};
    EXPECT_EQ(Push("inbox", r.folder, r.charset, r.body, r.block, handle), r.status);
    if (r.status != 0) {
      EXPECT_EQ(Files("inbox"), std::vector<std::string>{});
      continue;
    }
    const std::string h = btapp_mse_handle_file_text(handle);
    ASSERT_FALSE(h.empty());
    EXPECT_EQ(Files("inbox"), (std::vector<std::string>{h + ".msg", h + "_utf8.txt"}));
    EXPECT_EQ(testsupport::ReadFile(Msg("inbox") + "/" + h + "_utf8.txt"), r.body);
    tBTA_MSE_MSG_LIST_ENTRY e;
    ASSERT_TRUE(btapp_mse_read_msg_list_entry(Msg("inbox") + "/" + h + ".msg", &e));
    EXPECT_EQ(std::memcmp(e.handle, handle, sizeof handle), 0);
    EXPECT_STREQ(e.subject, "Pushed Message");
    EXPECT_STREQ(e.sender_name, "Brook;Alma");
    EXPECT_STREQ(e.sender_addressing, "+15550100");
    EXPECT_STREQ(e.recipient_addressing, "+15550101");
    EXPECT_EQ(e.type, BTA_MA_MSG_TYPE_SMS_GSM);
    EXPECT_EQ(e.size, 12u);
    EXPECT_EQ(e.present_mask & BTA_MA_ML_MASK_RECIPIENT_NAME, 0u);
    EXPECT_EQ(std::strlen(e.date_time), 15u);
  }
}

// The generator draws again while a handle names a message that exists, in the tree's message
// folders or in the destination: the same seed twice never gives a second message the first's handle.
TEST_F(MseMsgTest, NewHandlesNeverTakeAnExistingOne) {
  const std::string sms = Bmsg("SMS_GSM", "UTF-8", "Twice");
  fs::create_directories(Msg("custom"));
  for (const auto& [to_first, to_second] : std::vector<std::pair<std::string, std::string>>{
           {"inbox", "sent"}, {"custom", "custom"}}) {
    SCOPED_TRACE(to_first + " then " + to_second);
    tBTA_MA_MSG_HANDLE first = {}, second = {};
    btapp_mse_store_seed(7);
    ASSERT_EQ(Push(to_first, "", 1, sms, 1000, first), 0);
    btapp_mse_store_seed(7);
    ASSERT_EQ(Push(to_second, "", 1, sms, 1000, second), 0);
    EXPECT_NE(std::memcmp(first, second, sizeof first), 0);
    EXPECT_TRUE(fs::exists(Msg(to_first) + "/" + btapp_mse_handle_file_text(first) + ".msg"));
    EXPECT_TRUE(fs::exists(Msg(to_second) + "/" + btapp_mse_handle_file_text(second) + ".msg"));
  }
}

}  // namespace
