// The message access client's UI (the stack node's mce-ui role) browsing our message access server
// application and its store (mse-app) on the simulated air (hub time), its menus driven along the
// browsing flow.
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

// A key file of the server's store: the listing keys and a bMessage of one originator, one
// recipient and a body in each charset.
std::string KeyFile(const std::string& h, const std::string& subject, const std::string& text) {
  const std::string vcard_sender = "vcard_version = 1\r\nvcard_N = <Alma Brook>\r\nvcard_FN = <Alma Brook>\r\n"
                                   "vcard_TEL = <+15550100>\r\nvcard_EMAIL = <sender@example.org>\r\n";
  const std::string vcard_recip = "vcard_version = 0\r\nvcard_N = <Dana Cole>\r\nvcard_FN = <Dana Cole>\r\n"
                                  "vcard_TEL = <+15550101>\r\nvcard_EMAIL = <recipient@example.org>\r\n";
  return "handle = <" + h + ">\r\nsubject = <" + subject + ">\r\ndatetime = <20261201T090000>\r\n"
         "sender_name = <Alma Brook>\r\nrecipient_name = <Dana Cole>\r\ntype = 2\r\nsize = " +
         std::to_string(text.size()) + "\r\nread = 0\r\npriority = 0\r\nbuild_bMessage = 1\r\n"
         "folder_path = <telecom/msg/inbox>\r\nnum_origs = 1\r\n" + vcard_sender +
         "num_env_levels = 1\r\nnum_recips_level_1 = 1\r\n" + vcard_recip +
         "start_of_utf8_charset = 1\r\nnum_body_contents = 1\r\nnum_msg_fragments = 1\r\nmsg_fragment = <" + text +
         ">\r\nstart_of_native_charset = 1\r\nbbody_ENCODING = 1\r\nnum_body_contents = 1\r\nnum_msg_fragments = 1\r\n"
         "msg_fragment = <" + text + ">\r\n";
}

TEST(MceUiTwoStackTest, MenusBrowseToTheInboxGetAMessageAndSetItsStatus) {
  testsupport::TempFolder dir("mce-ui-two-stack");
  const std::string store = dir.path() + "/test_files/mse/mas_1/telecom/msg/";
  for (const char* f : {"inbox", "outbox", "sent", "deleted"}) fs::create_directories(store + f);
  std::ofstream(store + "inbox/2a.msg", std::ios::binary) << KeyFile("2a", "Lunch at noon", "See you by the river");
  for (const char* f : {"msg", "notif"}) fs::create_directories(dir.path() + "/test_files/mce/mas_1/" + f);
  stacklink::NodeSpec s;
  s.args = {"--role", "mse-app", "--root", dir.path()};
  stacklink::NodeSpec c;
  c.args = {"--peer", stacklink::StackHarness::ControllerAddress(0), "--role", "mce-ui", "--root", dir.path()};
  const stacklink::RunResult run = stacklink::RunToCleanEnd(dir.path(), {s, c});
  SCOPED_TRACE("server:\n" + run.nodes[0].output + "client:\n" + run.nodes[1].output);
  const std::string details =
      "box handle=2a subject=Lunch at noon read=no type=SMS_GSM sender_name=Alma Brook datetime=20261201T090000 "
      "recipient_name=Dana Cole org_msg_size=20 priority_status=no ";
  const std::string options = "menu Msg Options [Get msg] [Delete msg] [Set read sts:yes]";
  const std::vector<std::string> want = {
      "menu MCE [Find MA Servers] [Close connection] [Msg Browsing] [Start MN Server] [Stop MN Server] "
      "[Msg Notification] [Get MAS inst Info] [Toggle Trans]",
      "menu Open Connection [GSM_SMS MMS]",
      "box Connecting...",
      // Connected: "telecom", then "msg", then its folder listing.
      "menu Peer Dir [Upload Msg->] [Get New MSG Size] [Back to Root->] [<..>] [<sent>] [<outbox>] [<inbox>] "
      "[<deleted>]",
      // "inbox" chosen: its update, its (empty) folder listing, then its message listing.
      "menu Peer Dir [Upload Msg->] [Get New MSG Size] [Back to Root->] [<..>] [hnd=2a]",
      details,
      options,
      "box Get Msg...      Please wait",
      "text Get Msg         completed!",
      details,
      options,
      "box Set Msg Read    Status to yes...Please wait",
      // The status result stays 300 s.
      "text Set Msg Status  completed!@300000",
  };
  std::string joined;
  for (const std::string& w : want) joined += (joined.empty() ? "" : "|") + w;
  EXPECT_EQ(run.nodes[1].Get("ui"), joined);
  // The message fetched into the client's msg folder; the status reached the store.
  EXPECT_NE(testsupport::ReadFile(dir.path() + "/test_files/mce/mas_1/msg/2a.txt").find("See you by the river"),
            std::string::npos);
  EXPECT_NE(testsupport::ReadFile(store + "inbox/2a.msg").find("read = 1\r\n"), std::string::npos);
}

}  // namespace
