// The message access server against an independent client: PyOBEX's MessageAccessProfileClient, run
// by the peer over a Bumble RFCOMM channel it finds with Bumble's SDP search of our message access
// records, each host on a btvirt controller, our node (the server module on an in-memory store, two
// instances; or the application with its message store on a test_files tree) on the real clock. A peer environment without PyOBEX fails this case with the peer's
// error line.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/peers/peer_fixture.h"
#include "tests/support/files.h"

namespace {

namespace fs = std::filesystem;

constexpr peertest::Limits kLimits = {.up_ms = 10000, .run_ms = 240000, .end_ms = 90000};

using testsupport::Results;

class MseWithPeer : public peertest::WithPeer {
 protected:
  MseWithPeer() : WithPeer("peer-mse") {
    for (const char* f : {"inbox", "outbox", "sent", "deleted"}) fs::create_directories(Root() + "/telecom/msg/" + f);
  }
  std::string Root() const { return program_.path() + "/mas"; }
  testsupport::TempFolder program_{"peer-mse-program"};
};

// Bumble reads both records; PyOBEX connects with the message access Target on instance 0's
// channel, sets the path down to the inbox, gets its listing and a message.
TEST_F(MseWithPeer, PyObexMessageAccessClientListsAndGetsAMessage) {
  peertest::Ran ran;
  ASSERT_NO_FATAL_FAILURE(Run({.node = {"mse-server", {"--root", Root(), "--instances", "2", "--until-ms", "200000"}},
                               .peer = {"map-client", {"--handle", "0000000000000102"}},
                               .first = peertest::Side::kNode,
                               .ready = "psm_1",
                               .ends = peertest::Side::kPeer,
                               .limits = kLimits},
                              &ran));
  const Results& a = ran.node;
  const Results& b = ran.peer;
  SCOPED_TRACE(ran.Trace());
  EXPECT_EQ(b.GetInt("records"), 2);
  char want[64];
  std::snprintf(want, sizeof want, "0/0f/0000007f/%04llx/%lld", a.GetInt("psm_0"), a.GetInt("scn_0"));
  EXPECT_EQ(b.Get("record_0"), want);
  std::snprintf(want, sizeof want, "1/03/0000001f/%04llx/%lld", a.GetInt("psm_1"), a.GetInt("scn_1"));
  EXPECT_EQ(b.Get("record_1"), want);
  EXPECT_EQ(b.GetInt("channel"), a.GetInt("scn_0"));
  EXPECT_EQ(b.Get("connect"), "ConnectSuccess");
  for (const char* f : {"telecom", "msg", "inbox"}) EXPECT_EQ(b.Get(std::string("setpath_") + f), "Success") << f;
  EXPECT_EQ(b.Get("listing"), "Success");
  EXPECT_EQ(b.Get("listing_handles"), "0101,0102,0103");
  // NewMessage 1, MessagesListingSize 3.
  EXPECT_EQ(b.Get("listing_params").substr(0, 14), "0d010112020003") << b.Get("listing_params");
  EXPECT_EQ(b.Get("message"), "Success");
  EXPECT_EQ(b.Get("message_body").rfind("BEGIN:BMSG|VERSION:1.0|", 0), 0u) << b.Get("message_body");
  EXPECT_NE(b.Get("message_body").find("|Message text 1 mmm"), std::string::npos);
  EXPECT_EQ(b.Get("disconnect"), "Success");
}

// The application's message store: one preconfigured instance over a test_files\mse\mas_1 tree
// whose inbox holds 2a.msg; PyOBEX lists the inbox and gets 2a as the bMessage built from its key
// file.
TEST_F(MseWithPeer, PyObexClientListsAndGetsFromTheApplicationsStore) {
  const std::string inbox = program_.path() + "/test_files/mse/mas_1/telecom/msg/inbox";
  fs::create_directories(inbox);
  std::ofstream(inbox + "/2a.msg", std::ios::binary)
      << "handle = <2a>\r\nsubject = <Lunch at noon>\r\ndatetime = <20261201T090000>\r\ntype = 2\r\nread = 0\r\n"
         "build_bMessage = 1\r\nfolder_path = <telecom/msg/inbox>\r\nnum_origs = 1\r\nvcard_version = 0\r\n"
         "vcard_N = <Brook;Alma>\r\nvcard_FN = <>\r\nvcard_TEL = <+15550100>\r\nvcard_EMAIL = <>\r\n"
         "num_env_levels = 1\r\nnum_recips_level_1 = 0\r\nstart_of_utf8_charset = 1\r\nnum_body_contents = 1\r\n"
         "num_msg_fragments = 1\r\nmsg_fragment = <See you by the river>\r\n";
  peertest::Ran ran;
  ASSERT_NO_FATAL_FAILURE(Run({.node = {"mse-app", {"--root", program_.path(), "--until-ms", "200000"}},
                               .peer = {"map-client", {"--handle", "2a"}},
                               .first = peertest::Side::kNode,
                               .ready = "started",
                               .ends = peertest::Side::kPeer,
                               .limits = kLimits},
                              &ran));
  const Results& b = ran.peer;
  SCOPED_TRACE(ran.Trace());
  EXPECT_EQ(b.GetInt("records"), 1);
  EXPECT_EQ(b.GetInt("channel"), ran.node.GetInt("scn_0"));
  for (const char* f : {"telecom", "msg", "inbox"}) EXPECT_EQ(b.Get(std::string("setpath_") + f), "Success") << f;
  EXPECT_EQ(b.Get("listing"), "Success");
  EXPECT_EQ(b.Get("listing_handles"), "2a");
  EXPECT_EQ(b.Get("message"), "Success");
  EXPECT_EQ(b.Get("message_body").rfind("BEGIN:BMSG|VERSION:1.0|STATUS:UNREAD|TYPE:SMS_GSM|", 0), 0u)
      << b.Get("message_body");
  EXPECT_NE(b.Get("message_body").find("|See you by the river|END:MSG"), std::string::npos);
  EXPECT_EQ(b.Get("disconnect"), "Success");
}

}  // namespace
