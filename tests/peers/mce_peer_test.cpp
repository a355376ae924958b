// The message access client application against an independent server: a PyOBEX Server subclass
// behind a Bumble message access record (MAP 1.0, RFCOMM), which after our registration connects to
// our notification server with PyOBEX's Client and puts an event report; each host on a btvirt
// controller, our node (the application with the service's call-outs) on the real clock. A peer
// environment without PyOBEX fails this case with the peer's error line.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/peers/peer_fixture.h"
#include "tests/support/files.h"

namespace {

namespace fs = std::filesystem;

constexpr peertest::Limits kLimits = {.up_ms = 10000, .run_ms = 240000, .end_ms = 90000};

using testsupport::Results;

class MceWithPeer : public peertest::WithPeer {
 protected:
  MceWithPeer() : WithPeer("peer-mce") {
    for (const char* f : {"msg", "notif"}) fs::create_directories(Mce(f));
  }
  std::string Mce(const std::string& f) const { return program_.path() + "/test_files/mce/mas_1/" + f; }
  testsupport::TempFolder program_{"peer-mce-program"};
};

// Our search finds the record, the session runs over RFCOMM to the inbox, the listing is read into
// entries, message 1f2e is kept under its handle (the requests' parameters as sent), and the report the peer puts at our notification
// server after the registration is read, kept and told.
TEST_F(MceWithPeer, OurClientBrowsesGetsAndTakesAReportFromAPyObexServer) {
  peertest::Ran ran;
  ASSERT_NO_FATAL_FAILURE(
      Run({.node = {"mce-app", {"--root", program_.path(), "--start-ms", "0", "--steps",
                                "discover;connect:0;cd:0:2:telecom;cd:0:2:msg;cd:0:2:inbox;ml:0;get:0:1f2e;"
                                "mnstart;reg:0:1;wait-notif;close:0"}},
           .peer = {"mas-server", {"--channel", "7"}},
           .ready = "channel",
           .limits = kLimits},
          &ran));
  const Results& a = ran.node;
  const Results& b = ran.peer;
  SCOPED_TRACE(ran.Trace());
  const char* const want[] = {"20b0/0/0/0/0", "20b2/0/0/1/0", "20b9/0/0/0/0", "20b9/0/0/0/0", "20b9/0/0/0/0",
                              "20bb/0/0/1/1", "20b5/0/0/2/0", "20bd/0/0/0/0", "20b8/0/0/0/0",
                              "20b7/0/NewMessage", "20b3/0/0/0/0"};
  for (size_t i = 0; i < std::size(want); ++i) EXPECT_EQ(a.Get("step_" + std::to_string(i)), want[i]) << i;
  EXPECT_EQ(a.Get("path_4"), "\\telecom\\msg\\inbox");
  EXPECT_EQ(a.Get("entries_5"), "1f2e,3c4d");
  EXPECT_NE(testsupport::ReadFile(Mce("msg") + "/1f2e.txt").find("Bring a blue chair"), std::string::npos);
  const std::string rpt = testsupport::ReadFile(Mce("notif") + "/GSM_SMS_NewMessage.txt");
  EXPECT_EQ(rpt, "type = \"<NewMessage>\"\nhandle = \"<1f2e>\"\nfolder = \"<telecom/msg/inbox>\"\n"
                 "msg_type = \"<SMS_GSM>\"\n");
  EXPECT_EQ(b.Get("connects"), "1");
  EXPECT_EQ(b.Get("setpaths"), "2/telecom,2/msg,2/inbox");
  EXPECT_EQ(b.Get("gets"), "x-bt/MAP-msg-listing/,x-bt/message/1f2e");
  // The listing without a filter carries no parameters; the message: Attachment off, Charset UTF-8,
  // and no FractionRequest for "no fraction request".
  EXPECT_EQ(b.Get("get_params"), "none,0a0100140101");
  EXPECT_EQ(b.Get("regs"), "1");
  EXPECT_EQ(b.Get("mns_connect"), "ConnectSuccess");
  EXPECT_EQ(b.Get("mns_put"), "Success");
  EXPECT_EQ(b.Get("disconnects"), "1");
}

}  // namespace
