// The message access server on the simulated air (hub time): the server module on one node with an
// in-memory store, a MAP client with its notification server on the other. Each case is a run of
// two nodes; every node ends with no GKI buffer left. Listings and reports are read back with
// xmllint.
#include <gtest/gtest.h>

#include <cstdlib>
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

// Application parameters: tag, length, big-endian value, in hex.
std::string P(int tag, int len, unsigned long long value) {
  static const char* const kDigits = "0123456789ABCDEF";
  std::string out;
  const auto byte = [&](unsigned v) {
    out += kDigits[(v >> 4) & 0xF];
    out += kDigits[v & 0xF];
  };
  byte(static_cast<unsigned>(tag));
  byte(static_cast<unsigned>(len));
  for (int i = len - 1; i >= 0; --i) byte(static_cast<unsigned>(value >> (8 * i)));
  return out;
}
std::string Hex(const std::string& bytes) {
  std::string out = "hex=";
  for (unsigned char c : bytes) out += P(0, 1, c).substr(4);
  return out;
}

std::string Bmsg(const std::string& text) {
  return "BEGIN:BMSG\r\nVERSION:1.0\r\nSTATUS:UNREAD\r\nTYPE:SMS_GSM\r\nFOLDER:\r\n"
         "BEGIN:BENV\r\nBEGIN:VCARD\r\nVERSION:2.1\r\nN:Cole;Dana\r\nTEL:+15550103\r\nEND:VCARD\r\n"
         "BEGIN:BBODY\r\nCHARSET:UTF-8\r\nLENGTH:" +
         std::to_string(text.size() + 22) + "\r\nBEGIN:MSG\r\n" + text + "\r\nEND:MSG\r\nEND:BBODY\r\nEND:BENV\r\nEND:BMSG\r\n";
}

const std::string kCharsetUtf8 = P(0x14, 1, 1);

class MseTwoStackTest : public ::testing::Test {
 protected:
  MseTwoStackTest() {
    for (const char* f : {"inbox", "outbox", "sent", "deleted"}) fs::create_directories(Root() + "/telecom/msg/" + f);
  }

  std::string Root() const { return dir_.path() + "/mas"; }
  std::string Saved(const std::string& name) const { return testsupport::ReadFile(dir_.path() + "/" + name); }
  bool XmlValid(const std::string& name) const {
    return std::system(("xmllint --noout " + dir_.path() + "/" + name + " 2>/dev/null").c_str()) == 0;
  }

  stacklink::RunResult Run(const std::vector<std::string>& server, const std::vector<std::string>& client) {
    stacklink::NodeSpec s;
    s.args = With({"--role", "mse-server", "--root", Root(), "--peer", stacklink::StackHarness::ControllerAddress(1)},
                  server);
    stacklink::NodeSpec c;
    c.args = With({"--role", "map-client", "--save-dir", dir_.path(), "--peer",
                   stacklink::StackHarness::ControllerAddress(0)},
                  client);
    return stacklink::RunToCleanEnd(dir_.path(), {s, c});
  }

  testsupport::TempFolder dir_{"mse-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())};
};

// The main road: the client connects with the MAS Target, goes down to telecom/msg/inbox, gets a
// message listing of at most 10 entries and registers for notifications; the server's notification
// client connects back to the client's MNS (L2CAP, single response mode) and delivers a NewMessage
// report.
TEST_F(MseTwoStackTest, MainRoadListingAndNotification) {
  const std::string steps = "connect;setpath:2:telecom;setpath:2:msg;setpath:2:inbox;get:ml:" + P(1, 2, 10) +
                            ":;put:reg:" + P(0x0E, 1, 1) + ":-:hex=30;wait-reports:1;disconnect";
  const stacklink::RunResult run = Run({"--notify", "1"}, {"--steps", steps});
  const stacklink::NodeResult& s = run.nodes[0];
  const stacklink::NodeResult& c = run.nodes[1];
  SCOPED_TRACE("server:\n" + s.output + "client:\n" + c.output);
  for (int i = 0; i <= 7; ++i) EXPECT_EQ(c.Get("step_" + std::to_string(i)), "20") << i;
  const std::string listing = Saved("get_4.bin");
  EXPECT_EQ(Count(listing, "<msg "), 3) << listing;
  EXPECT_TRUE(XmlValid("get_4.bin")) << listing;
  EXPECT_NE(listing.find("subject = \"Hello 0 &amp; &lt;y"), std::string::npos) << listing;
  // NewMessage 1, MessagesListingSize 3, MSETime.
  EXPECT_EQ(c.Get("get_4_params").substr(0, 21), "0D 01 01 12 02 00 03 ") << c.Get("get_4_params");
  EXPECT_EQ(c.GetInt("mns_connects"), 1);
  ASSERT_EQ(c.GetInt("mns_reports"), 1);
  const std::string report = Saved("mns_report_0.bin");
  EXPECT_NE(report.find("type = \"NewMessage\""), std::string::npos) << report;
  EXPECT_TRUE(XmlValid("mns_report_0.bin")) << report;
  EXPECT_EQ(c.GetInt("mns_report_0_inst"), 0);
  // Enable, start, open, access of the listing, registration asked and accepted, the notification
  // client open and the report sent.
  const std::string events = s.Get("events");
  EXPECT_EQ(events.rfind("0,14/0:0,4,2/1,2/1,2/1,2/3,6,7/0:1,12,11/0", 0), 0u) << events;
}

struct Row {
  std::string step;
  const char* code;
  const char* has;    // a text the body holds, or ""
  const char* lacks;  // a text the body lacks, or ""
};

// Every request kind against the store, in the inbox: listings with their parameters, messages
// with and without fractions, the instance information, status changes, a push into the outbox,
// and refused names and parameters.
TEST_F(MseTwoStackTest, RequestsAgainstTheStore) {
  const std::string ml = "get:ml:";
  const std::vector<Row> rows = {
      // Folder listings at the root and in msg; MaxListCount 0 gives the size only.
      {"get:fl::", "20", "<folder name=\"telecom\"/>", "parent-folder"},
      {"setpath:2:telecom", "20", "", ""},
      {"setpath:2:msg", "20", "", ""},
      {"get:fl::", "20", "<folder name=\"outbox\"/>", "readme"},
      {"get:fl:" + P(1, 2, 2) + P(2, 2, 1) + ":", "20", "\"sent\"", "\"inbox\""},  // two after the offset
      {"get:fl:" + P(1, 2, 0) + ":", "20", "", ""},
      // Message listings: the child folder by name, offset and count, subject length, read filter,
      // size only, bad names and parameters.
      {ml + P(1, 2, 2) + P(2, 2, 1) + ":inbox", "20", "handle = \"0102\"", "\"0101\""},
      {ml + P(0x13, 1, 5) + ":inbox", "20", "subject = \"Hello\"", "Hello 0"},
      {ml + P(6, 1, 2) + ":inbox", "20", "</MAP-msg-listing>", "<msg "},
      {ml + P(1, 2, 0) + ":inbox", "20", "", ""},
      {ml + ":..", "40", "", ""},
      {ml + ":nowhere", "44", "", ""},
      {ml + P(1, 1, 3) + ":inbox", "40", "", ""},
      {ml + "0102:inbox", "40", "", ""},
      {"setpath:2:inbox", "20", "", ""},
      // Messages: whole, in fractions (FractionDeliver in the first answer), without charset,
      // unknown handle, a name that is no handle.
      {"get:msg:" + kCharsetUtf8 + ":0000000000000101", "20", "Message text 0", ""},
      {"get:msg:" + kCharsetUtf8 + P(0x15, 1, 0) + ":0000000000000102", "20", "END:BMSG", ""},
      {"get:msg::0000000000000101", "40", "", ""},
      {"get:msg:" + kCharsetUtf8 + ":0000000000000199", "44", "", ""},
      {"get:msg:" + kCharsetUtf8 + ":..\\x", "40", "", ""},
      // Instance information, of a known and an unknown instance.
      {"get:info:" + P(0x0F, 1, 0) + ":", "20", "SMS and e-mail <inst 0>", ""},
      {"get:info:" + P(0x0F, 1, 7) + ":", "44", "", ""},
      {"get:info::", "40", "", ""},
      // Status: read, deleted (a filler byte other than "0" is served), missing items, bad handle.
      {"put:status:" + P(0x17, 1, 0) + P(0x18, 1, 1) + ":0000000000000101:0", "20", "", ""},
      {"put:status:" + P(0x17, 1, 1) + P(0x18, 1, 1) + ":0000000000000103:X", "20", "", ""},
      {"put:status:" + P(0x17, 1, 1) + ":0000000000000101:0", "40", "", ""},
      {"put:status:" + P(0x17, 1, 0) + P(0x18, 1, 1) + ":0000000000000199:0", "43", "", ""},
      // Push into the outbox; without charset; before the name; with markup in its text.
      {"put:push:" + kCharsetUtf8 + ":outbox:" + Hex(Bmsg("Pushed text")), "20", "", ""},
      {"put:push::outbox:" + Hex(Bmsg("No charset")), "40", "", ""},
      {"put:push:" + kCharsetUtf8 + ":..:" + Hex(Bmsg("Escape")), "40", "", ""},
      {"put:push:" + kCharsetUtf8 + ":outbox:" + Hex(Bmsg("\"/><msg handle=\"1\" subject=\"x")), "20", "", ""},
      {"setpath:3:outbox", "20", "", ""},
      {ml + ":", "20", "&quot;/&gt;&lt;msg handle=&quot;1&quot;", "\"/><msg"},
      // Inbox update; an unknown type; an Action.
      {"put:upd::-:hex=30", "20", "", ""},
      {"put:x-bt/unknown::-:hex=30", "40", "", ""},
      {"get:x-bt/unknown::", "40", "", ""},
  };
  std::string steps = "connect";
  for (const Row& r : rows) steps += ";" + r.step;
  steps += ";disconnect";
  const stacklink::RunResult run = Run({}, {"--steps", steps});
  const stacklink::NodeResult& s = run.nodes[0];
  const stacklink::NodeResult& c = run.nodes[1];
  SCOPED_TRACE("server:\n" + s.output + "client:\n" + c.output);
  ASSERT_EQ(c.Get("step_0"), "20");
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    const std::string k = std::to_string(i + 1);
    SCOPED_TRACE(r.step.substr(0, 80));
    EXPECT_EQ(c.Get("step_" + k), r.code);
    if (r.step.rfind("get:", 0) != 0) continue;
    const std::string body = Saved("get_" + k + ".bin");
    if (r.has[0] != '\0') {
      EXPECT_NE(body.find(r.has), std::string::npos) << body;
    }
    if (r.lacks[0] != '\0') {
      EXPECT_EQ(body.find(r.lacks), std::string::npos) << body;
    }
    if ((r.step.rfind("get:ml", 0) == 0 || r.step.rfind("get:fl", 0) == 0) && std::string(r.code) == "20" &&
        !body.empty()) {
      EXPECT_TRUE(XmlValid("get_" + k + ".bin")) << body;
    }
  }
  // Sizes only: FolderListingSize 4 with no body; MessagesListingSize 3 with no body.
  EXPECT_EQ(c.Get("get_6_params"), "11 02 00 04");
  EXPECT_EQ(c.GetInt("get_6_bytes"), 0);
  EXPECT_EQ(c.Get("get_10_params").substr(0, 21), "0D 01 01 12 02 00 03 ");
  EXPECT_EQ(c.GetInt("get_10_bytes"), 0);
  // FractionDeliver (1 byte, the store's value: last) only in the first of several answers.
  EXPECT_NE(c.Get("get_17_params").find("16 01 01"), std::string::npos) << c.Get("get_17_params");
  EXPECT_GT(c.GetInt("get_17_packets"), 1);
  EXPECT_EQ(c.Get("get_16_params"), "-");
  // The push answered with the new message's handle; the store heard the status changes.
  EXPECT_EQ(c.Get("put_28_name"), "2000000000000040");
  EXPECT_EQ(s.Get("read"), "0000000000000101/1");
  EXPECT_EQ(s.Get("deleted"), "0000000000000103/1");
  EXPECT_EQ(s.Get("pushed"), "outbox/" + std::to_string(Bmsg("Pushed text").size()) + ",outbox/" +
                                 std::to_string(Bmsg("\"/><msg handle=\"1\" subject=\"x").size()));
}

// A message-listing entry longer than the room left in an answer is split: its rest starts the
// next answer's body, and the whole listing reads as XML. Over L2CAP with a small MTU.
TEST_F(MseTwoStackTest, LongListingEntriesSplitAcrossAnswers) {
  const stacklink::RunResult run =
      Run({"--messages", "6", "--subject-len", "250"},
          {"--mtu", "400", "--steps", "connect;setpath:2:telecom;setpath:2:msg;get:ml::inbox;disconnect"});
  const stacklink::NodeResult& c = run.nodes[1];
  SCOPED_TRACE("client:\n" + c.output);
  EXPECT_EQ(c.Get("step_3"), "20");
  const std::string listing = Saved("get_3.bin");
  EXPECT_EQ(Count(listing, "<msg "), 6) << listing;
  EXPECT_GT(c.GetInt("get_3_packets"), 6);
  EXPECT_TRUE(XmlValid("get_3.bin")) << listing;
}

// The session table: a second connect from the same peer on the same instance is refused; SetPath
// flags 0 are refused, up at the root is Not Found; with the store answering 300 ms late an abort
// of a message transfer is answered when the store's answer comes, an abort of a delete the store
// performed is Forbidden, and a link drop during a pending call-out ends the session once the
// answer came.
TEST_F(MseTwoStackTest, SessionTable) {
  const std::string steps = "connect;connect2;setpath:0:telecom;setpath:3;setpath:2:telecom;setpath:2:msg;"
                            "setpath:2:inbox;get-abort:msg:" + kCharsetUtf8 + ":0000000000000101;"
                            "put-abort:status:" + P(0x17, 1, 1) + P(0x18, 1, 1) + ":0000000000000102:0;"
                            "get:msg:" + kCharsetUtf8 + ":0000000000000101;get-disc:msg:" + kCharsetUtf8 +
                            ":0000000000000103";
  const stacklink::RunResult run = Run({"--delay-ms", "300"}, {"--steps", steps});
  const stacklink::NodeResult& s = run.nodes[0];
  const stacklink::NodeResult& c = run.nodes[1];
  SCOPED_TRACE("server:\n" + s.output + "client:\n" + c.output);
  EXPECT_EQ(c.Get("step_0"), "20");
  EXPECT_EQ(c.Get("step_1"), "53");
  EXPECT_EQ(c.Get("step_2"), "40");
  EXPECT_EQ(c.Get("step_3"), "44");
  EXPECT_EQ(c.Get("step_7"), "20");  // the abort, answered at the call-in
  EXPECT_EQ(c.Get("step_8"), "43");  // the delete was done
  EXPECT_EQ(c.Get("step_9"), "20");  // the next transfer is served
  EXPECT_EQ(s.Get("deleted"), "0000000000000102/1");
  EXPECT_EQ(c.Get("step_10"), "close");
  // "ci" marks each late store answer: the aborted transfer ends (status 2) only with it, and the
  // session whose link dropped closes only after it, its transfer ended as aborted.
  const std::string events = s.Get("events");
  EXPECT_NE(events.find(",2/4,ci,3/4:2,2/6,ci,"), std::string::npos) << events;
  EXPECT_NE(events.find(",2/4,ci,3/4:2,5,15/0,"), std::string::npos) << events;
}

// Notifications: a report bigger than the MNS's packet goes in several Puts, only the last final
// and with the end of body; a second report while one is going out is refused with status 3;
// turning notifications off for the last instance disconnects the notification client.
TEST_F(MseTwoStackTest, NotificationsInSeveralPutsAndUnregister) {
  const std::string steps = "connect;put:reg:" + P(0x0E, 1, 1) + ":-:hex=30;wait-reports:1;put:reg:" +
                            P(0x0E, 1, 0) + ":-:hex=30;wait-mn-close;put:reg:" + P(0x0E, 1, 0) + ":-:hex=30;disconnect";
  const stacklink::RunResult run = Run({"--notify", "2"}, {"--mns-mtu", "255", "--steps", steps});
  const stacklink::NodeResult& s = run.nodes[0];
  const stacklink::NodeResult& c = run.nodes[1];
  SCOPED_TRACE("server:\n" + s.output + "client:\n" + c.output);
  for (int i = 0; i <= 4; ++i) EXPECT_EQ(c.Get("step_" + std::to_string(i)), "20") << i;
  EXPECT_EQ(c.Get("step_5"), "40");  // off again: no client for this peer any more
  ASSERT_EQ(c.GetInt("mns_reports"), 1);
  EXPECT_GT(c.GetInt("mns_report_0_puts"), 1);
  EXPECT_EQ(c.GetInt("mns_report_0_finals"), 1);
  EXPECT_EQ(c.GetInt("mns_report_0_eob"), 1);
  const std::string report = Saved("mns_report_0.bin");
  EXPECT_TRUE(XmlValid("mns_report_0.bin")) << report;
  EXPECT_NE(report.find("subject = \"Report 0 &lt;&amp;&gt; "), std::string::npos) << report;  // version 1.1
  EXPECT_EQ(c.GetInt("mns_closes"), 1);
  const std::string events = s.Get("events");
  EXPECT_NE(events.find("12,11/3,11/0"), std::string::npos) << events;
  EXPECT_NE(events.find("7/0:0,13"), std::string::npos) << events;
}

// A notification server of version 1.0 (no PSM in its record) is reached over RFCOMM and gets a
// version 1.0 report.
TEST_F(MseTwoStackTest, LegacyNotificationServerOverRfcomm) {
  const stacklink::RunResult run =
      Run({"--notify", "1"}, {"--mns-legacy", "1", "--steps",
                              "connect;put:reg:" + P(0x0E, 1, 1) + ":-:hex=30;wait-reports:1;disconnect"});
  const stacklink::NodeResult& c = run.nodes[1];
  SCOPED_TRACE("server:\n" + run.nodes[0].output + "client:\n" + c.output);
  ASSERT_EQ(c.GetInt("mns_reports"), 1);
  const std::string report = Saved("mns_report_0.bin");
  EXPECT_NE(report.find("version=\"1.0\""), std::string::npos) << report;
  EXPECT_EQ(report.find("subject"), std::string::npos) << report;
}

// Two instances give two records, each with its instance id, message types, features and PSM, and
// instance 0 takes a session beside instance 1.
TEST_F(MseTwoStackTest, TwoInstancesTwoRecords) {
  const stacklink::RunResult run = Run({"--instances", "2"}, {"--steps", "sdp;connect;disconnect"});
  const stacklink::NodeResult& c = run.nodes[1];
  SCOPED_TRACE("server:\n" + run.nodes[0].output + "client:\n" + c.output);
  EXPECT_EQ(c.Get("step_0"), "20");
  EXPECT_EQ(c.Get("step_1"), "20");
  EXPECT_EQ(c.Get("mas_records"), "0/0f/0000007f/1001,1/03/0000001f/1003");
}

// Five starts: four instances run, each with its record; the fifth is refused for room (3) and
// a start of a running id as not allowed (9).
TEST_F(MseTwoStackTest, FourInstancesAtMost) {
  const stacklink::RunResult run = Run({"--instances", "5", "--restart", "1"}, {"--steps", "sdp"});
  const stacklink::NodeResult& s = run.nodes[0];
  const stacklink::NodeResult& c = run.nodes[1];
  SCOPED_TRACE("server:\n" + s.output + "client:\n" + c.output);
  EXPECT_EQ(s.Get("events").rfind("0,14/0:0,14/1:0,14/2:0,14/3:0,14/4:3,14/0:9", 0), 0u) << s.Get("events");
  const std::string records = c.Get("mas_records");
  EXPECT_EQ(Count(records, "/"), 4 * 3) << records;
  for (const char* id : {"0/0f/", "1/03/", "2/01/", "3/01/"}) EXPECT_NE(records.find(id), std::string::npos) << records;
  EXPECT_EQ(records.find("4/"), std::string::npos) << records;
}

// Refused access: each refused operation is answered Unauthorized (a refused registration Service
// Unavailable) and the store hears nothing of it; with everything refused, a refused SetPath leaves
// the folder where it was.
TEST_F(MseTwoStackTest, RefusedAccess) {
  struct Case {
    std::vector<std::string> server;
    std::vector<std::pair<std::string, const char*>> steps;  // step, answer
  };
  const std::string status = "put:status:" + P(0x17, 1, 1) + P(0x18, 1, 1) + ":0000000000000101:0";
  const std::vector<Case> cases = {
      {{"--deny-ops", "3,4,6,7,8,9"},
       {{"setpath:2:telecom", "20"},
        {"setpath:2:msg", "20"},
        {"get:ml::inbox", "41"},
        {"setpath:2:inbox", "20"},
        {"get:msg:" + kCharsetUtf8 + ":0000000000000101", "41"},
        {status, "41"},
        {"put:push:" + kCharsetUtf8 + ":outbox:" + Hex(Bmsg("Refused")), "41"},
        {"put:reg:" + P(0x0E, 1, 1) + ":-:hex=30", "53"},
        {"put:upd::-:hex=30", "41"},
        {"get:fl::", "20"}}},
      {{"--deny", "1"}, {{"setpath:2:telecom", "41"}, {"get:fl::", "20"}}},
  };
  for (const Case& k : cases) {
    std::string steps = "connect";
    for (const auto& st : k.steps) steps += ";" + st.first;
    steps += ";disconnect";
    const stacklink::RunResult run = Run(k.server, {"--steps", steps});
    const stacklink::NodeResult& s = run.nodes[0];
    const stacklink::NodeResult& c = run.nodes[1];
    SCOPED_TRACE("server:\n" + s.output + "client:\n" + c.output);
    EXPECT_EQ(c.Get("step_0"), "20");
    for (size_t i = 0; i < k.steps.size(); ++i)
      EXPECT_EQ(c.Get("step_" + std::to_string(i + 1)), k.steps[i].second) << k.steps[i].first;
    EXPECT_EQ(s.Get("deleted"), "-");
    EXPECT_EQ(s.Get("pushed"), "-");
    // The last step lists the folder the session is in: inbox (empty), or the root (telecom), in
    // two calls to the store; nothing else reached it.
    EXPECT_EQ(s.GetInt("store_calls"), 2);
    const std::string listing = Saved("get_" + std::to_string(k.steps.size()) + ".bin");
    EXPECT_EQ(listing.find("telecom") != std::string::npos, k.server[0] == "--deny") << listing;
  }
}

// The application ends sessions and instances: closing the instance's sessions or one peer's
// session leaves the instance open for a new connection; stopping it ends its session, its record
// and its server; disabling ends the session and the instance before the module answers. Each
// action runs once, when the first SetPath asks for access.
TEST_F(MseTwoStackTest, ApplicationClosesAndStops) {
  struct Case {
    const char* act;
    const char* steps_after;  // after connect;setpath:2:telecom;wait-close (connect2: a new session over L2CAP)
    const char* answers;      // of those steps
    const char* events;       // the server's events from the first access on
  };
  const std::vector<Case> cases = {
      {"2=close", "connect;disconnect", "20,20", "2/1,5,4,5,15/0,1"},
      {"2=maclose", "connect2;disconnect2", "20,20", "2/1,5,4,5,15/0,1"},
      {"2=stop", "connect;sdp", "close,20", "2/1,5,15/0,1"},
      {"2=disable", "connect", "close", "2/1,5,15/0,1,1"},  // the role's own disable at the end answers too
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.act);
    const stacklink::RunResult run =
        Run({"--act", k.act}, {"--steps", std::string("connect;setpath:2:telecom;wait-close;") + k.steps_after});
    const stacklink::NodeResult& s = run.nodes[0];
    const stacklink::NodeResult& c = run.nodes[1];
    SCOPED_TRACE(std::string(k.act) + "\nserver:\n" + s.output + "client:\n" + c.output);
    std::string answers;
    for (int i = 0; i < 3 + Count(k.steps_after, ";") + 1; ++i)
      answers += (i == 0 ? "" : ",") + c.Get("step_" + std::to_string(i));
    EXPECT_EQ(answers, "20,20,20," + std::string(k.answers));
    const std::string events = s.Get("events");
    const size_t from = events.find("2/1");
    EXPECT_EQ(from == std::string::npos ? events : events.substr(from), k.events);
    if (std::string(k.act) == "2=stop") {
      EXPECT_EQ(c.Get("mas_records"), "status:0");
    }
  }
}

// The notification client: the application aborts a report going out in several Puts (the server
// gets an Abort, the report is not delivered and ends with status 1); an Abort left unanswered
// brings a Disconnect after the 2000 ms response timer; a Disconnect left unanswered too ends the
// client 2000 ms later (the OBEX layer drops the channel on its own time); the application closes a
// notification client.
TEST_F(MseTwoStackTest, NotificationAbortTimerAndClose) {
  struct Case {
    const char* act;
    const char* mute;
    const char* wait;
    long long disc_after_abort;  // -1: no Disconnect before the session's end
    long long open_for;          // the notification client's life from its open, -1: not timed
    const char* events;          // the server's events from the notification client's open on
  };
  const std::vector<Case> cases = {
      {"12=mnabort", "", "wait-aborts", -1, -1, "12,11/1"},
      {"12=mnabort", "abort", "wait-mn-close", 2000, 2000, "12,11/1,13"},
      {"12=mnabort", "abort,disc", "wait-mn-close", 2000, 4000, "12,11/1,13"},
      {"12=mnclose", "", "wait-mn-close", -1, -1, "12,11/1,13"},
  };
  for (const Case& k : cases) {
    const std::string steps = "connect;put:reg:" + P(0x0E, 1, 1) + ":-:hex=30;" + k.wait + ";disconnect";
    SCOPED_TRACE(std::string(k.act) + " " + k.mute);
    const stacklink::RunResult run =
        Run({"--notify", "1", "--act", k.act}, {"--mns-mtu", "255", "--mns-mute", k.mute, "--steps", steps});
    const stacklink::NodeResult& s = run.nodes[0];
    const stacklink::NodeResult& c = run.nodes[1];
    SCOPED_TRACE(std::string(k.act) + " " + k.mute + "\nserver:\n" + s.output + "client:\n" + c.output);
    for (int i = 0; i <= 3; ++i) EXPECT_EQ(c.Get("step_" + std::to_string(i)), "20") << i;
    EXPECT_EQ(c.GetInt("mns_reports"), 0);
    const long long abort_ms = c.GetInt("mns_abort_ms");
    const long long disc_ms = c.GetInt("mns_disc_ms");
    if (k.disc_after_abort >= 0) {
      // Timed where the notification server receives them: the Abort's way over the air is not.
      EXPECT_GE(disc_ms - abort_ms, k.disc_after_abort - 50);
      EXPECT_LE(disc_ms - abort_ms, k.disc_after_abort + 50);
    }
    if (k.open_for >= 0) {
      EXPECT_GE(s.GetInt("mn_open_for_ms"), k.open_for - 50);  // timers run on 10 ms ticks
      EXPECT_LE(s.GetInt("mn_open_for_ms"), k.open_for + 200);
    }
    const std::string events = s.Get("events");
    const size_t from = events.find(",12");
    EXPECT_EQ(from == std::string::npos ? events : events.substr(from + 1, std::string(k.events).size()), k.events)
        << events;
  }
}

}  // namespace
