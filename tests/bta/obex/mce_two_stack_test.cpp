// The message access client on the simulated air (hub time): the client module with its
// notification server on one node, our message access server on an in-memory store on the other.
// Each case is a run of two nodes; every node ends with no GKI buffer left.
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

std::vector<std::string> With(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

const std::string kToInbox = "cd:0:2:telecom;cd:0:2:msg;cd:0:2:inbox";

class MceTwoStackTest : public ::testing::Test {
 protected:
  MceTwoStackTest() {
    for (const char* f : {"inbox", "outbox", "sent", "deleted"}) fs::create_directories(Root() + "/telecom/msg/" + f);
    fs::create_directories(Dir());
  }

  std::string Root() const { return dir_.path() + "/mas"; }
  std::string Dir() const { return dir_.path() + "/mce"; }
  std::string Saved(const std::string& name) const { return testsupport::ReadFile(Dir() + "/" + name); }

  stacklink::RunResult Run(const std::vector<std::string>& server, const std::vector<std::string>& client) {
    stacklink::NodeSpec s;
    s.args = With({"--role", "mse-server", "--root", Root(), "--peer", stacklink::StackHarness::ControllerAddress(1)},
                  server);
    stacklink::NodeSpec c;
    c.args = With({"--role", "mce-client", "--dir", Dir(), "--peer", stacklink::StackHarness::ControllerAddress(0)},
                  client);
    return stacklink::RunToCleanEnd(dir_.path(), {s, c});
  }

  testsupport::TempFolder dir_{"mce-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())};
};

// The main road: discovery finds both instances; the session to instance 0 walks to the inbox,
// lists it, fetches a message into mas_1/msg, registers for notifications and receives the
// server's NewMessage report at its notification server; the instance text, a status change, an
// inbox update and a push of a local message follow.
TEST_F(MceTwoStackTest, MainRoad) {
  const std::string steps = "discover;open:0;" + kToInbox +
                            ";ml:0:;get:0:0101;reg:0:1;wait-notif:1;info:0:0;status:0:0102:0:1;upd:0;"
                            "push:0:outbox:out.bmsg;close:0";
  std::ofstream(Dir() + "/out.bmsg", std::ios::binary) <<
      "BEGIN:BMSG\r\nVERSION:1.0\r\nSTATUS:UNREAD\r\nTYPE:SMS_GSM\r\nFOLDER:\r\nBEGIN:BENV\r\n"
                         "BEGIN:BBODY\r\nCHARSET:UTF-8\r\nLENGTH:30\r\nBEGIN:MSG\r\nSee you at noon\r\nEND:MSG\r\n"
                         "END:BBODY\r\nEND:BENV\r\nEND:BMSG\r\n";
  const stacklink::RunResult run = Run({"--instances", "2", "--notify", "1"}, {"--mn", "1", "--steps", steps});
  const stacklink::NodeResult& s = run.nodes[0];
  const stacklink::NodeResult& c = run.nodes[1];
  SCOPED_TRACE("server:\n" + s.output + "client:\n" + c.output);
  EXPECT_EQ(c.Get("step_0"), "disc:0:2");
  const std::string records = c.Get("records");
  EXPECT_NE(records.find("0/f/"), std::string::npos) << records;
  EXPECT_NE(records.find("1/3/"), std::string::npos) << records;
  EXPECT_NE(records.find("/1001/7f/MAP MAS 0"), std::string::npos) << records;
  EXPECT_EQ(c.Get("step_1"), "open:0");
  for (int i = 2; i <= 4; ++i) EXPECT_EQ(c.Get("step_" + std::to_string(i)), "0/20") << i;
  EXPECT_EQ(c.Get("step_5"), "0/20");
  const std::string listing = Saved("list_5.bin");
  EXPECT_EQ(Count(listing, "<msg "), 3) << listing;
  EXPECT_EQ(c.Get("list_5_params"), "3/1") << c.Get("list_5_params");
  EXPECT_EQ(c.Get("step_6"), "0/20");
  EXPECT_NE(Saved("mas_1/msg/0101.txt").find("Message text 0"), std::string::npos);
  EXPECT_EQ(c.Get("step_7"), "0/20");
  EXPECT_EQ(c.Get("step_8"), "20");
  const std::string report = Saved("notif_0.bin");
  EXPECT_NE(report.find("type = \"NewMessage\""), std::string::npos) << report;
  EXPECT_EQ(c.Get("notif_events").substr(0, 9), "0/20/1/0") << c.Get("notif_events");
  EXPECT_EQ(c.Get("step_9"), "0/20");
  EXPECT_EQ(c.Get("info_9"), "SMS and e-mail <inst 0>");
  EXPECT_EQ(c.Get("step_10"), "0/20");
  EXPECT_EQ(s.Get("read"), "0000000000000102/1");
  EXPECT_EQ(c.Get("step_11"), "0/20");
  EXPECT_EQ(c.Get("step_12"), "0/20");
  EXPECT_EQ(c.Get("push_12_handle"), "2000000000000040");
  EXPECT_EQ(s.Get("pushed").substr(0, 7), "outbox/") << s.Get("pushed");
  EXPECT_EQ(c.Get("step_13"), "close");
  // No temporary is left beside the fetched message.
  for (const auto& e : fs::directory_iterator(Dir() + "/mas_1/msg"))
    EXPECT_EQ(e.path().filename().string(), "0101.txt");
}

// Which transport a record leads to, and which PSM discovery reports: a version 1.0 or 1.1 record
// is reached over RFCOMM even with a PSM; a PSM needs bit 0 set and bit 8 clear, and a version 1.2
// record without a usable one cannot be opened.
TEST_F(MceTwoStackTest, RecordVersionsAndPsms) {
  struct Case {
    const char* record;  // version:psm of instance 0's record
    const char* found;   // instance 0 as discovery reports it: "psm/features"
    const char* open;
    const char* transport;
  };
  const std::vector<Case> cases = {
      {"0100:1001", "0/1f", "open:0", "rfcomm"},
      {"0101:1001", "0/1f", "open:0", "rfcomm"},
      {"0102:1001", "1001/7f", "open:0", "l2cap"},
      {"0102:1101", "0/7f", "open:1", ""},
      {"0102:1000", "0/7f", "open:1", ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.record);
    const stacklink::RunResult run = Run({"--record0", k.record}, {"--steps", "discover;open:0;close:0"});
    const stacklink::NodeResult& c = run.nodes[1];
    SCOPED_TRACE("server:\n" + run.nodes[0].output + "client:\n" + c.output);
    EXPECT_EQ(c.Get("step_0"), "disc:0:1");
    const std::string records = c.Get("records");
    EXPECT_NE(records.find("/" + std::string(k.found) + "/MAP MAS 0"), std::string::npos) << records;
    EXPECT_EQ(c.Get("step_1"), k.open);
    if (k.transport[0] != '\0') EXPECT_EQ(c.Get("transport_1"), k.transport);
  }
}

// Sessions to two instances: a second open while the first one's search runs waits for it and is
// served from the same records; closing both and opening again searches anew; a disable with two
// open sessions reports both closes before it is done.
TEST_F(MceTwoStackTest, TwoSessionsSearchOnceAndCloseBeforeDisable) {
  const stacklink::RunResult run =
      Run({"--instances", "2"}, {"--steps", "open2:0:1;cd:1:2:telecom;close:0;close:1;open:1;open:0;disable"});
  const stacklink::NodeResult& c = run.nodes[1];
  SCOPED_TRACE("server:\n" + run.nodes[0].output + "client:\n" + c.output);
  EXPECT_EQ(c.Get("step_0"), "open:0,open:0");
  EXPECT_EQ(c.Get("step_1"), "0/20");
  EXPECT_EQ(c.Get("step_2"), "close");
  EXPECT_EQ(c.Get("step_3"), "close");
  EXPECT_EQ(c.Get("step_4"), "open:0");
  EXPECT_EQ(c.Get("step_5"), "open:0");
  EXPECT_EQ(c.Get("step_6"), "20");
  const std::string events = c.Get("events");
  EXPECT_EQ(events.substr(events.size() - 7), ",5,5,21") << events;
}

// The operations' own edges: an abort while a message write is still unanswered ends the get only
// when both the abort's answer and the write's came (0x4A) and leaves no file; the next get is
// served. A listing in several packets gives one event per packet, only the first with the
// listing's parameters. A push of a missing file ends at once with 0x44 and nothing reaches the
// server.
TEST_F(MceTwoStackTest, AbortListingPacketsAndMissingPush) {
  const std::string steps = "open:0;" + kToInbox + ";abort-get:0:0101;get:0:0102;ml:0:;push:0:outbox:none.bmsg;close:0";
  const stacklink::RunResult run = Run({"--messages", "40", "--subject-len", "250"},
                                       {"--write-delay-ms", "300", "--steps", steps});
  const stacklink::NodeResult& s = run.nodes[0];
  const stacklink::NodeResult& c = run.nodes[1];
  SCOPED_TRACE("server:\n" + s.output + "client:\n" + c.output);
  EXPECT_EQ(c.Get("step_4"), "1/4a");
  EXPECT_EQ(c.Get("step_5"), "0/20");
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(Dir() + "/mas_1/msg")) files.push_back(e.path().filename().string());
  EXPECT_EQ(files, std::vector<std::string>{"0102.txt"});
  EXPECT_EQ(c.Get("step_6"), "0/20");
  const std::string params = c.Get("list_6_params");
  const int packets = static_cast<int>(c.GetInt("list_6_packets"));
  EXPECT_GE(packets, 3);
  EXPECT_EQ(Count(params, ","), packets - 1) << params;
  EXPECT_EQ(params.rfind("40/1,-,-", 0), 0u) << params;
  EXPECT_EQ(Count(params, "/"), 1) << params;
  EXPECT_EQ(Count(Saved("list_6.bin"), "<msg "), 40);
  EXPECT_EQ(c.Get("step_7"), "1/44");
  EXPECT_EQ(s.Get("pushed"), "-");
  EXPECT_EQ(Count(s.Get("events"), "2/7"), 0) << s.Get("events");
}

// The notification server against a scripted peer: the server of the client's session sends a
// report in three Puts (answered 0x10, 0x10, 0x20, three events), a report without its instance
// (0x40, its event with status 1) and a Put that is no report (0x40, no event); a third device is
// refused with 0x43.
TEST_F(MceTwoStackTest, NotificationServerAnswers) {
  stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir_.path());
  const std::string mce = stacklink::StackHarness::ControllerAddress(1);
  stacklink::NodeSpec a;
  a.args = {"--role", "mns-peer", "--peer", mce, "--mas", "1", "--at-ms", "3000", "--reports", "3:0;2:-;other"};
  stacklink::NodeSpec c;
  c.args = {"--role", "mce-client", "--dir", Dir(), "--peer", stacklink::StackHarness::ControllerAddress(0), "--mn",
            "1", "--steps", "open:0;wait-notif:2;sleep:8000;close:0"};
  stacklink::NodeSpec third;
  third.args = {"--role", "mns-peer", "--peer", mce, "--at-ms", "8000"};
  const stacklink::RunResult run = harness.Run({a, c, third});
  EXPECT_TRUE(run.all_connected);
  for (const stacklink::NodeResult& n : run.nodes) {
    SCOPED_TRACE(n.output);
    stacklink::ExpectCleanEnd(n);
  }
  const stacklink::NodeResult& p = run.nodes[0];
  const stacklink::NodeResult& m = run.nodes[1];
  SCOPED_TRACE("peer:\n" + p.output + "client:\n" + m.output + "third:\n" + run.nodes[2].output);
  EXPECT_EQ(m.Get("step_0"), "open:0");
  EXPECT_EQ(p.Get("mns_connect"), "20");
  EXPECT_EQ(p.Get("report_0"), "10,10,20");
  EXPECT_EQ(p.Get("report_1"), "40");
  EXPECT_EQ(p.Get("report_2"), "40");
  EXPECT_EQ(m.Get("notif_events"), "0/10/0/0,0/10/0/0,0/20/1/0,1/40/0/0");
  EXPECT_NE(Saved("notif_0.bin").find("type = \"NewMessage\""), std::string::npos);
  EXPECT_EQ(run.nodes[2].Get("mns_connect"), "43");
}

}  // namespace
