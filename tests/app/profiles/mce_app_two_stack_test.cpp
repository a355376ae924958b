// The message access client application against our message access server application and its
// store on the simulated air (hub time): the client's application with the service's call-outs on
// one node (mce-app), the server application on a generated test_files\mse\mas_1 tree on the other
// (mse-app). Each step ends with the client's MMI event.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/clean_end.h"
#include "tests/support/files.h"
#include "tests/support/stack_harness.h"

namespace {

namespace fs = std::filesystem;

// A key file of the store: the listing keys and a bMessage of one originator, one recipient and a
// body in each charset.
std::string KeyFile(const std::string& h, const std::string& subject, const std::string& date, int read,
                    const std::string& sender, const std::string& text) {
  const std::string vcard_sender = "vcard_version = 1\r\nvcard_N = <" + sender + ">\r\nvcard_FN = <" + sender +
                                   ">\r\nvcard_TEL = <+15550100>\r\nvcard_EMAIL = <sender@example.org>\r\n";
  const std::string vcard_recip = "vcard_version = 0\r\nvcard_N = <Dana Cole>\r\nvcard_FN = <Dana Cole>\r\n"
                                  "vcard_TEL = <+15550101>\r\nvcard_EMAIL = <recipient@example.org>\r\n";
  return "handle = <" + h + ">\r\nsubject = <" + subject + ">\r\ndatetime = <" + date + ">\r\nsender_name = <" +
         sender + ">\r\nrecipient_name = <Dana Cole>\r\ntype = 2\r\nsize = " + std::to_string(text.size()) +
         "\r\nread = " + std::to_string(read) + "\r\npriority = 0\r\nbuild_bMessage = 1\r\n"
         "folder_path = <telecom/msg/inbox>\r\nnum_origs = 1\r\n" + vcard_sender +
         "num_env_levels = 1\r\nnum_recips_level_1 = 1\r\n" + vcard_recip +
         "start_of_utf8_charset = 1\r\nnum_body_contents = 1\r\nnum_msg_fragments = 1\r\nmsg_fragment = <" + text +
         ">\r\nstart_of_native_charset = 1\r\nbbody_ENCODING = 1\r\nnum_body_contents = 1\r\nnum_msg_fragments = 1\r\n"
         "msg_fragment = <" + text + ">\r\n";
}

const std::string kPushed =
    "BEGIN:BMSG\r\nVERSION:1.0\r\nSTATUS:READ\r\nTYPE:SMS_GSM\r\nFOLDER:telecom/msg/outbox\r\nBEGIN:BENV\r\n"
    "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Cole;Dana\r\nTEL:+15550101\r\nEND:VCARD\r\nBEGIN:BBODY\r\nCHARSET:UTF-8\r\n"
    "LENGTH:31\r\nBEGIN:MSG\r\nOn my way\r\nEND:MSG\r\nEND:BBODY\r\nEND:BENV\r\nEND:BMSG\r\n";

class MceAppTwoStackTest : public ::testing::Test {
 protected:
  MceAppTwoStackTest() {
    const std::string store = dir_.path() + "/test_files/mse/mas_1/telecom/msg/";
    for (const char* f : {"inbox", "outbox", "sent", "deleted"}) fs::create_directories(store + f);
    std::ofstream(store + "inbox/2a.msg", std::ios::binary)
        << KeyFile("2a", "Lunch at noon", "20261201T090000", 0, "Alma Brook", "See you by the river");
    std::ofstream(store + "inbox/3b.msg", std::ios::binary)
        << KeyFile("3b", "Agenda", "20261130T230000", 1, "Ezra Fenn", "Three items");
    fs::create_directories(dir_.path() + "/test_files/mse/tst_notif");
    std::ofstream(dir_.path() + "/test_files/mse/tst_notif/Gsms_New_Msg.txt", std::ios::binary)
        << "NOTIF_TYPE = 0\r\nHANDLE = <2a>\r\nFOLDER = <telecom/msg/inbox>\r\n";
    for (const char* f : {"msg", "notif"}) fs::create_directories(Mce(f));
    std::ofstream(dir_.path() + "/out.txt", std::ios::binary) << kPushed;
  }
  std::string Mce(const std::string& f) const { return dir_.path() + "/test_files/mce/mas_1/" + f; }

  stacklink::RunResult Run(const std::vector<std::string>& server, const std::string& steps) {
    stacklink::NodeSpec s;
    s.args = {"--role", "mse-app", "--root", dir_.path(), "--instances", "2"};
    s.args.insert(s.args.end(), server.begin(), server.end());
    stacklink::NodeSpec c;
    c.args = {"--role", "mce-app", "--root", dir_.path(), "--peer", stacklink::StackHarness::ControllerAddress(0),
              "--steps", steps};
    return stacklink::RunToCleanEnd(dir_.path(), {s, c});
  }

  testsupport::TempFolder dir_{"mce-app-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())};
};

struct Step {
  std::string step;
  std::string mmi;
  std::string path;     // after a folder change ("-" the root), or ""
  std::string entries;  // after a listing, or ""
};

// The main road through the application: two instances found, instance 0 connected, the walk to
// the inbox with the folder walk's listing on the way, the inbox's message listing read into
// entries, message 2a fetched into test_files\mce\mas_1\msg, the notification server started and
// registered, the server's NewMessage report read, kept and told, a status change, an inbox
// update, a push from a local file answered with its handle, the walk up past the root refused
// without a request, and the close.
TEST_F(MceAppTwoStackTest, MainRoad) {
  const std::vector<Step> rows = {
      {"discover", "20b0/0/0/0/0", "", ""},
      {"connect:0", "20b2/0/0/1/0", "", ""},
      {"cd:0:2:telecom", "20b9/0/0/0/0", "\\telecom", ""},
      {"cd:0:2:msg", "20b9/0/0/0/0", "\\telecom\\msg", ""},
      {"walk:0", "20ba/0/0/1/1", "", "..,sent,outbox,inbox,deleted"},
      {"cd:0:2:inbox", "20b9/0/0/0/0", "\\telecom\\msg\\inbox", ""},
      {"walk:0", "20b4/0/0/0/0", "", ""},
      {"ml:0", "20bb/0/0/1/1", "", "2a,3b"},
      {"get:0:2a", "20b5/0/0/2/0", "", ""},
      {"mnstart", "20bd/0/0/0/0", "", ""},
      {"reg:0:1", "20b8/0/0/0/0", "", ""},
      {"wait-notif", "20b7/0/NewMessage", "", ""},
      {"status:0:2a:0:1", "20bc/0/0/0/0", "", ""},
      {"upd:0", "20b4/0/0/0/0", "", ""},
      {"cd:0:3:outbox", "20b9/0/0/0/0", "\\telecom\\msg\\outbox", ""},
      {"push:0:out.txt", "20b6/0/0/", "", ""},
      {"cd:0:2", "20b9/0/0/0/0", "-", ""},
      {"cd:0:3", "refused", "", ""},
      {"close:0", "20b3/0/0/0/0", "", ""},
  };
  std::string steps;
  for (const Step& r : rows) steps += (steps.empty() ? "" : ";") + r.step;
  const stacklink::RunResult run = Run({"--notif", "Gsms_New_Msg.txt"}, steps);
  const stacklink::NodeResult& c = run.nodes[1];
  SCOPED_TRACE("server:\n" + run.nodes[0].output + "client:\n" + c.output);
  for (size_t i = 0; i < rows.size(); ++i) {
    const Step& r = rows[i];
    const std::string n = std::to_string(i);
    SCOPED_TRACE(r.step);
    EXPECT_EQ(c.Get("step_" + n).substr(0, r.mmi.size()), r.mmi);
    if (!r.path.empty()) {
      EXPECT_EQ(c.Get("path_" + n), r.path);
    }
    if (!r.entries.empty()) {
      EXPECT_EQ(c.Get("entries_" + n), r.entries);
    }
  }
  // The fetched message under its handle, no temporary beside it.
  std::vector<std::string> msgs;
  for (const auto& e : fs::directory_iterator(Mce("msg"))) msgs.push_back(e.path().filename().string());
  ASSERT_EQ(msgs, std::vector<std::string>{"2a.txt"});
  const std::string msg = testsupport::ReadFile(Mce("msg") + "/2a.txt");
  EXPECT_NE(msg.find("See you by the river"), std::string::npos) << msg;
  // The report kept under the instance's prefix and its type.
  const std::string rpt = testsupport::ReadFile(Mce("notif") + "/GSM_SMS_NewMessage.txt");
  EXPECT_EQ(rpt.rfind("type = \"<NewMessage>\"\nhandle = \"<", 0), 0u) << rpt;
  EXPECT_NE(rpt.find("msg_type = \"<SMS_GSM>\"\n"), std::string::npos) << rpt;
  // The pushed message's handle: 8 bytes, not all zero.
  const std::string h = c.Get("handle_15");
  EXPECT_EQ(h.size(), 16u);
  EXPECT_NE(h, std::string(16, '0'));
  // The status change reached the store.
  EXPECT_NE(testsupport::ReadFile(dir_.path() + "/test_files/mse/mas_1/telecom/msg/inbox/2a.msg").find("read = 1\r\n"),
            std::string::npos);
}

}  // namespace
