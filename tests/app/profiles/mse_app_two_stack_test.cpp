// The message access server application with its message store on the simulated air (hub time):
// the application, its store and the module on one node (the mse-app role) over a generated
// test_files\mse\mas_1 tree, a MAP client with its notification server on the other (map-client).
// Listings are read back with xmllint, messages with the bMessage grammar check.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/bta/obex/bmsg_grammar.h"
#include "tests/support/clean_end.h"
#include "tests/support/files.h"
#include "tests/support/stack_harness.h"

namespace {

namespace fs = std::filesystem;

// Application parameters: tag, length, big-endian value, in hex.
std::string P(int tag, int len, unsigned long long value) {
  char buf[3];
  std::string out;
  const auto byte = [&](unsigned v) {
    std::snprintf(buf, sizeof buf, "%02X", v & 0xFF);
    out += buf;
  };
  byte(static_cast<unsigned>(tag));
  byte(static_cast<unsigned>(len));
  for (int i = len - 1; i >= 0; --i) byte(static_cast<unsigned>(value >> (8 * i)));
  return out;
}
std::string PText(int tag, const std::string& text) {
  std::string out = P(tag, 1, text.size()).substr(0, 2) + P(0, 1, text.size()).substr(4);
  for (unsigned char c : text) out += P(0, 1, c).substr(4);
  return out;
}
std::string Hex(const std::string& bytes) {
  std::string out = "hex=";
  for (unsigned char c : bytes) out += P(0, 1, c).substr(4);
  return out;
}

const std::string kUtf8 = P(0x0A, 1, 0) + P(0x14, 1, 1);  // no attachment, UTF-8

std::string PushedSms(const std::string& text, const std::string& type = "SMS_GSM") {
  return "BEGIN:BMSG\r\nVERSION:1.0\r\nSTATUS:READ\r\nTYPE:" + type + "\r\nFOLDER:telecom/msg/outbox\r\n"
         "BEGIN:BENV\r\nBEGIN:VCARD\r\nVERSION:2.1\r\nN:Cole;Dana\r\nTEL:+15550101\r\nEND:VCARD\r\n"
         "BEGIN:BBODY\r\nCHARSET:UTF-8\r\nLENGTH:" + std::to_string(text.size() + 22) + "\r\nBEGIN:MSG\r\n" + text +
         "\r\nEND:MSG\r\nEND:BBODY\r\nEND:BENV\r\nEND:BMSG\r\n";
}

// A key file: listing keys and the bMessage keys of one originator, one recipient and a body in
// each charset.
std::string KeyFile(const std::string& h, int type, const std::string& subject, const std::string& date, int read,
                    int priority, const std::string& sender, const std::string& recipient, const std::string& text) {
  const std::string vcard_sender = "vcard_version = 1\r\nvcard_N = <" + sender + ">\r\nvcard_FN = <" + sender +
                                   ">\r\nvcard_TEL = <+15550100>\r\nvcard_EMAIL = <sender@example.org>\r\n";
  const std::string vcard_recip = "vcard_version = 0\r\nvcard_N = <" + recipient + ">\r\nvcard_FN = <" + recipient +
                                  ">\r\nvcard_TEL = <+15550101>\r\nvcard_EMAIL = <recipient@example.org>\r\n";
  std::string k = "handle = <" + h + ">\r\nsubject = <" + subject + ">\r\n";
  if (!date.empty()) k += "datetime = <" + date + ">\r\n";
  k += "sender_name = <" + sender + ">\r\nrecipient_name = <" + recipient + ">\r\ntype = " + std::to_string(type) +
       "\r\nsize = " + std::to_string(text.size()) + "\r\nread = " + std::to_string(read) +
       "\r\npriority = " + std::to_string(priority) + "\r\n";
  k += "build_bMessage = 1\r\nfolder_path = <telecom/msg/inbox>\r\nnum_origs = 1\r\n" + vcard_sender +
       "num_env_levels = 1\r\nnum_recips_level_1 = 1\r\n" + vcard_recip +
       "start_of_utf8_charset = 1\r\nnum_body_contents = 1\r\nnum_msg_fragments = 1\r\nmsg_fragment = <" + text +
       ">\r\nstart_of_native_charset = 1\r\nbbody_ENCODING = 1\r\nnum_body_contents = 1\r\nnum_msg_fragments = 1\r\n"
       "msg_fragment = <" + text + ">\r\n";
  return k;
}

// A hex handle as a number: its leading zero digits away.
std::string NoLeadingZeros(const std::string& hex) {
  const size_t at = hex.find_first_not_of('0');
  return at == std::string::npos ? std::string() : hex.substr(at);
}

// The handles of a listing in order, ',' between them.
std::string Handles(const std::string& listing) {
  std::string out;
  const std::string key = "handle = \"";
  for (size_t at = listing.find(key); at != std::string::npos; at = listing.find(key, at + 1)) {
    const size_t start = at + key.size();
    out += (out.empty() ? "" : ",") + listing.substr(start, listing.find('"', start) - start);
  }
  return out;
}

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class MseAppTwoStackTest : public ::testing::Test {
 protected:
  MseAppTwoStackTest() {
    for (const char* f : {"inbox", "outbox", "sent", "deleted"}) fs::create_directories(Msg(f));
    Key("inbox", "2a", KeyFile("2a", 2, "Lunch at noon", "20261201T090000", 0, 1, "Alma Brook", "Dana Cole",
                                "See you by the river"));
    Key("inbox", "3b", KeyFile("3b", 1, "Agenda for the week", "20261130T230000", 1, 0, "Cole Dana", "Alma Brook",
                                "Three items"));
    Key("inbox", "4c", KeyFile("4c", 4, "Parcel waiting", "20261115T120000", 0, 0, "Ezra Fenn", "Gale Hart",
                                "Counter two"));
    Key("inbox", "5d", KeyFile("5d", 8, "Photo of the lake", "20261201T000000", 1, 0, "Gale Hart", "Ezra Fenn",
                                "Sunset"));
    std::ofstream(Msg("outbox") + "/readme.txt", std::ios::binary) << "left alone";
  }
  std::string Tree() const { return dir_.path() + "/test_files/mse/mas_1"; }
  std::string Msg(const std::string& folder) const { return Tree() + "/telecom/msg/" + folder; }
  void Key(const std::string& folder, const std::string& h, const std::string& text) const {
    std::ofstream(Msg(folder) + "/" + h + ".msg", std::ios::binary) << text;
  }
  std::string Saved(const std::string& name) const { return testsupport::ReadFile(dir_.path() + "/out/" + name); }
  bool XmlValid(const std::string& name) const {
    return std::system(("xmllint --noout " + dir_.path() + "/out/" + name + " 2>/dev/null").c_str()) == 0;
  }

  stacklink::RunResult Run(const std::vector<std::string>& server, const std::string& steps) {
    fs::create_directories(dir_.path() + "/out");
    stacklink::NodeSpec s;
    s.args = {"--role", "mse-app", "--root", dir_.path()};
    s.args.insert(s.args.end(), server.begin(), server.end());
    stacklink::NodeSpec c;
    c.args = {"--role", "map-client", "--save-dir", dir_.path() + "/out", "--peer",
              stacklink::StackHarness::ControllerAddress(0), "--steps", steps};
    return stacklink::RunToCleanEnd(dir_.path(), {s, c});
  }

  testsupport::TempFolder dir_{"mse-app-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())};
};

struct Step {
  std::string step;
  const char* code;
  std::string handles;  // a listing's handles in order; "" when not a listing
  std::string has;      // a text the body holds, or ""
};

// The main road and the store's answers: the inbox listed with every filter and with paging, each
// message type fetched as a bMessage, status changes on the key files, a push into the outbox that
// is "sent" 10 s later.
TEST_F(MseAppTwoStackTest, ListingsMessagesStatusAndPush) {
  const std::string ml = "get:ml:";
  const std::vector<Step> rows = {
      {"setpath:2:telecom", "20", "", ""},
      {"setpath:2:msg", "20", "", ""},
      // Newest first: the first of December before the last of November.
      {ml + P(1, 2, 10) + ":inbox", "20", "2a,5d,3b,4c", "subject = \"Lunch at noon\""},
      {ml + P(3, 1, 0x04) + ":inbox", "20", "2a,5d,4c", ""},
      {ml + P(3, 1, 0x0F) + ":inbox", "20", "", ""},
      {ml + P(6, 1, 1) + ":inbox", "20", "2a,4c", ""},
      {ml + P(6, 1, 2) + ":inbox", "20", "5d,3b", ""},
      {ml + P(9, 1, 1) + ":inbox", "20", "2a", ""},
      {ml + P(9, 1, 2) + ":inbox", "20", "5d,3b,4c", ""},
      {ml + PText(4, "20261201T000000") + ":inbox", "20", "2a,5d", ""},
      {ml + PText(5, "20261130T235959") + ":inbox", "20", "3b,4c", ""},
      {ml + PText(7, "Cole") + ":inbox", "20", "2a", ""},
      {ml + PText(8, "Hart") + ":inbox", "20", "5d", ""},
      {ml + P(2, 2, 1) + P(1, 2, 2) + ":inbox", "20", "5d,3b", ""},
      {ml + P(0x13, 1, 5) + P(0x10, 4, 1) + ":inbox", "20", "2a,5d,3b,4c", "subject = \"Lunch\""},
      {"setpath:2:inbox", "20", "", ""},
      {"get:msg:" + kUtf8 + ":2a", "20", "", "TYPE:SMS_GSM\r\n"},
      {"get:msg:" + kUtf8 + ":3b", "20", "", "TYPE:EMAIL\r\n"},
      {"get:msg:" + P(0x0A, 1, 0) + P(0x14, 1, 0) + ":4c", "20", "", "TYPE:SMS_CDMA\r\n"},
      {"get:msg:" + kUtf8 + ":5d", "20", "", "TYPE:MMS\r\n"},
      {"get:msg:" + kUtf8 + ":99", "44", "", ""},
      // Read on 4c, delete and undelete 4c, delete 3b.
      {"put:status:" + P(0x17, 1, 0) + P(0x18, 1, 1) + ":4c:0", "20", "", ""},
      {"put:status:" + P(0x17, 1, 1) + P(0x18, 1, 1) + ":4c:0", "20", "", ""},
      {"put:status:" + P(0x17, 1, 1) + P(0x18, 1, 0) + ":4c:0", "20", "", ""},
      {"put:status:" + P(0x17, 1, 1) + P(0x18, 1, 1) + ":3b:0", "20", "", ""},
      {ml + ":", "20", "2a,5d,4c", ""},
      // A push into the outbox; an e-mail in native charset is refused and leaves nothing.
      {"setpath:3", "20", "", ""},
      {"put:push:" + kUtf8 + ":outbox:" + Hex(PushedSms("On my way")), "20", "", ""},
      {"put:push:" + P(0x14, 1, 0) + ":outbox:" + Hex(PushedSms("x", "EMAIL")), "40", "", ""},
      {"sleep:9000", "20", "", ""},
      {ml + ":outbox", "20", "pushed", "subject = \"Pushed Message\""},
      {"sleep:1500", "20", "", ""},
      {ml + ":outbox", "20", "", ""},
      {ml + ":sent", "20", "pushed", "subject = \"Pushed Message\""},
  };
  std::string steps = "connect";
  for (const Step& r : rows) steps += ";" + r.step;
  steps += ";disconnect";
  const stacklink::RunResult run = Run({}, steps);
  const stacklink::NodeResult& s = run.nodes[0];
  const stacklink::NodeResult& c = run.nodes[1];
  SCOPED_TRACE("server:\n" + s.output + "client:\n" + c.output);
  ASSERT_EQ(s.GetInt("started"), 1);
  ASSERT_EQ(c.Get("step_0"), "20");
  const std::string pushed = c.Get("put_28_name");
  ASSERT_EQ(pushed.size(), 16u) << pushed;
  const std::string h = pushed.substr(pushed.find_first_not_of('0'));
  for (size_t i = 0; i < rows.size(); ++i) {
    const Step& r = rows[i];
    const std::string k = std::to_string(i + 1);
    SCOPED_TRACE(r.step.substr(0, 80));
    EXPECT_EQ(c.Get("step_" + k), r.code);
    if (r.step.rfind("get:", 0) != 0 || std::string(r.code) != "20") continue;
    const std::string body = Saved("get_" + k + ".bin");
    if (!r.has.empty()) EXPECT_NE(body.find(r.has), std::string::npos) << body;
    if (r.step.rfind("get:ml", 0) == 0) {
      // The listing writes a handle's leading zero bytes away, not a leading zero digit.
      if (r.handles == "pushed") {
        EXPECT_EQ(NoLeadingZeros(Handles(body)), h) << body;
      } else {
        EXPECT_EQ(Handles(body), r.handles) << body;
      }
      EXPECT_TRUE(XmlValid("get_" + k + ".bin")) << body;
    } else {
      EXPECT_EQ(bmsggrammar::Check(body), "") << body;
    }
  }
  // MessagesListingSize of the paged listing: every match.
  EXPECT_NE(c.Get("get_14_params").find("12 02 00 04"), std::string::npos) << c.Get("get_14_params");
  // The key files after the status changes; the pushed message in sent with its bMessage, the
  // outbox as it was.
  EXPECT_TRUE(fs::exists(Msg("inbox") + "/4c.msg"));
  EXPECT_NE(testsupport::ReadFile(Msg("inbox") + "/4c.msg").find("read = 1\r\n"), std::string::npos);
  EXPECT_TRUE(fs::exists(Msg("deleted") + "/3b.msg"));
  EXPECT_FALSE(fs::exists(Msg("inbox") + "/3b.msg"));
  EXPECT_TRUE(fs::exists(Msg("sent") + "/" + h + ".msg")) << h;
  EXPECT_EQ(testsupport::ReadFile(Msg("sent") + "/" + h + "_utf8.txt"), PushedSms("On my way"));
  std::vector<std::string> outbox;
  for (const auto& e : fs::directory_iterator(Msg("outbox"))) outbox.push_back(e.path().filename().string());
  EXPECT_EQ(outbox, std::vector<std::string>{"readme.txt"});
  EXPECT_EQ(s.GetInt("outbox"), 0);
}

// Six pushes within 10 s: the sixth moves the oldest at once, the others move when their time
// has come.
TEST_F(MseAppTwoStackTest, SixthPushMovesTheOldestAtOnce) {
  std::string steps = "connect;setpath:2:telecom;setpath:2:msg";
  for (int i = 0; i < 6; ++i) steps += ";put:push:" + kUtf8 + ":outbox:" + Hex(PushedSms("Push " + std::to_string(i)));
  steps += ";get:ml::outbox;get:ml::sent;sleep:10500;get:ml::outbox;get:ml::sent;disconnect";
  const stacklink::RunResult run = Run({}, steps);
  const stacklink::NodeResult& c = run.nodes[1];
  SCOPED_TRACE("server:\n" + run.nodes[0].output + "client:\n" + c.output);
  for (int i = 0; i <= 13; ++i) EXPECT_EQ(c.Get("step_" + std::to_string(i)), "20") << i;
  const std::string first = c.Get("put_3_name");
  const std::string first_h = first.substr(first.find_first_not_of('0'));
  EXPECT_EQ(Count(Saved("get_9.bin"), "<msg "), 5);
  EXPECT_EQ(NoLeadingZeros(Handles(Saved("get_10.bin"))), first_h);
  EXPECT_EQ(Count(Saved("get_12.bin"), "<msg "), 0);
  EXPECT_EQ(Count(Saved("get_13.bin"), "<msg "), 6);
}

// Report files sent to a registered client's notification server: a sound NewMessage and a
// MessageDeleted go out; a report whose type text is not in the table, whose NOTIF_TYPE does not
// match its name, or a NewMessage of a message not in the inbox, does not.
TEST_F(MseAppTwoStackTest, ReportFilesToTheNotificationServer) {
  const std::string notif = dir_.path() + "/test_files/mse/tst_notif";
  fs::create_directories(notif);
  const auto file = [&](const std::string& name, const std::string& text) {
    std::ofstream(notif + "/" + name, std::ios::binary) << text;
  };
  file("Gsms_New_Msg.txt", "NOTIF_TYPE = 0\r\nHANDLE = <2a>\r\nFOLDER = <telecom/msg/inbox>\r\n");
  file("Gsms_Unknown.txt", "HANDLE = <2a>\r\n");
  file("Gsms_Msg_Del.txt", "NOTIF_TYPE = 0\r\nHANDLE = <2a>\r\n");
  file("Gsms_Read_Sts_Chg.txt", "HANDLE = <3b>\r\nFOLDER = <telecom/msg/inbox>\r\n");
  file("Csms_New_Msg.txt", "HANDLE = <2a>\r\n");  // mas_3 has no such message
  const stacklink::RunResult run =
      Run({"--notif", "Gsms_New_Msg.txt,Gsms_Unknown.txt,Gsms_Msg_Del.txt,Gsms_Read_Sts_Chg.txt,Csms_New_Msg.txt"},
          "connect;put:reg:" + P(0x0E, 1, 1) + ":-:hex=30;wait-reports:2;sleep:2000;disconnect");
  const stacklink::NodeResult& s = run.nodes[0];
  const stacklink::NodeResult& c = run.nodes[1];
  SCOPED_TRACE("server:\n" + s.output + "client:\n" + c.output);
  EXPECT_EQ(c.Get("step_2"), "20");
  EXPECT_EQ(s.Get("notif_0"), "0");
  for (int i : {1, 2, 4}) EXPECT_NE(s.Get("notif_" + std::to_string(i)), "0") << i;
  EXPECT_EQ(s.Get("notif_3"), "0");
  ASSERT_EQ(c.GetInt("mns_reports"), 2);
  EXPECT_NE(Saved("mns_report_0.bin").find("type = \"NewMessage\" handle = \"2a\""), std::string::npos)
      << Saved("mns_report_0.bin");
  EXPECT_NE(Saved("mns_report_1.bin").find("type = \"ReadStatusChanged\""), std::string::npos)
      << Saved("mns_report_1.bin");
}

}  // namespace
