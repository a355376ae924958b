// The phone book access server on the simulated air (hub time): the server application on one node
// serving a phone book tree made here, our generic OBEX client with the phone book headers on the
// other. Each row is a run of two nodes; every node ends with no GKI buffer left. Phone books are
// read back with python3-vobject and listings with xmllint.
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

const char* const kPbapTarget = "796135F0F0C511D809660800200C9A66";

std::vector<std::string> With(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::string Card(const std::string& n, const std::string& tel, const std::string& uid = "") {
  std::string c = "BEGIN:VCARD\r\nVERSION:2.1\r\nN:" + n + "\r\n";
  if (!tel.empty()) c += "TEL;CELL:" + tel + "\r\n";
  if (!uid.empty()) c += "X-BT-UID:" + uid + "\r\n";
  return c + "EMAIL:someone@example.org\r\nEND:VCARD\r\n";
}

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Application parameters: tag, length, big-endian value.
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
std::string PText(int tag, const std::string& text) {
  std::string out = P(tag, static_cast<int>(text.size()), 0).substr(0, 4);
  for (unsigned char c : text) out += P(0, 1, c).substr(4);
  return out;
}

class PbsTwoStackTest : public ::testing::Test {
 protected:
  PbsTwoStackTest() {
    const std::vector<std::string> pb = {Card("Owner;Test", "555 0100"), Card("Brook;Alma", "+1 555 0101", "0123ABCD"),
                                         Card("Cole;Dana", ""), Card("Avery;Jo & Co", "555 0103")};
    std::string all;
    for (const std::string& c : pb) all += c;
    Make("telecom/pb.vcf", all);
    const char* files[] = {"0.vcf", "1.vcf", "2.vcf", "10.vcf"};
    for (int i = 0; i < 4; ++i) Make(std::string("telecom/pb/") + files[i], pb[i]);
    for (const char* book : {"ich", "och", "mch", "cch"}) {
      Make(std::string("telecom/") + book + ".vcf", Card("Call;One", "555 0201") + Card("Call;Two", "555 0202"));
      Make(std::string("telecom/") + book + "/0.vcf", Card("Call;One", "555 0201"));
      Make(std::string("telecom/") + book + "/1.vcf", Card("Call;Two", "555 0202"));
    }
    fs::create_directories(Root() + "/SIM1/telecom");
  }

  std::string Program() const { return dir_.path() + "/program"; }
  std::string Root() const { return Program() + "/test_files/pbs"; }
  void Make(const std::string& rel, const std::string& bytes) {
    const fs::path p = fs::path(Root()) / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  }
  std::string Saved(const std::string& name) const { return testsupport::ReadFile(dir_.path() + "/" + name); }

  stacklink::RunResult Run(const std::vector<std::string>& server, const std::vector<std::string>& client) {
    stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir_.path());
    stacklink::NodeSpec s;
    s.args = With({"--role", "pbs-server", "--root", Program()}, server);
    stacklink::NodeSpec c;
    c.args = With({"--role", "obex-client", "--target", kPbapTarget, "--save-dir", dir_.path(), "--peer",
                   stacklink::StackHarness::ControllerAddress(0)},
                  client);
    stacklink::RunResult run = harness.Run({s, c});
    EXPECT_TRUE(run.all_connected);
    for (const stacklink::NodeResult& n : run.nodes) stacklink::ExpectCleanEnd(n);
    return run;
  }

  // The number of cards python3-vobject reads from a saved body, -1 when it cannot read them.
  int VobjectCards(const std::string& name) const {
    const std::string out = dir_.path() + "/" + name + ".count";
    const std::string cmd = "/usr/bin/python3 -c \"import sys, vobject; "
                            "print(len(list(vobject.readComponents(open(sys.argv[1], encoding='utf-8').read()))))\" " +
                            dir_.path() + "/" + name + " > " + out + " 2>/dev/null";
    if (std::system(cmd.c_str()) != 0) return -1;
    return std::atoi(testsupport::ReadFile(out).c_str());
  }
  bool XmlValid(const std::string& name) const {
    return std::system(("xmllint --noout " + dir_.path() + "/" + name + " 2>/dev/null").c_str()) == 0;
  }

  testsupport::TempFolder dir_{"pbs-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())};
};

struct Row {
  std::string step;
  const char* code;
  const char* params;  // the first answer's application parameters in hex, "" not checked
  int cards;           // vCards in the body (read by vobject when > 0), -1 not checked
  const char* has;     // a text the body holds, or ""
  const char* lacks;   // a text the body lacks, or ""
};

// Every get kind against the tree: sizes only, offsets and counts, each phone book in both
// formats, filters, listings in both orders and with a search, entries by name and UID, and the
// refused names and parameters. Over RFCOMM; the L2CAP row streams a larger book under SRM.
TEST_F(PbsTwoStackTest, GetRequestsAgainstTheStore) {
  const std::string v30 = P(7, 1, 1);
  const std::vector<Row> rows = {
      {"pbap:pb:" + P(4, 2, 0) + ":telecom/pb.vcf", "20", "08 02 00 04", 0, "", ""},
      {"pbap:pb:" + P(5, 2, 2) + P(4, 2, 1) + ":telecom/pb.vcf", "20", "", 1, "Cole;Dana", "Brook"},
      {"pbap:pb::telecom/pb.vcf", "20", "", 4, "EMAIL", "X-BT-UID"},  // a client of version 1.0: no UID
      {"pbap:pb:" + P(6, 8, 0x08) + ":telecom/pb.vcf", "20", "", 4, "TEL;CELL:+1 555 0101", "EMAIL"},
      // Only the UID asked by a client of version 1.0: the mandatory properties, not all of them.
      {"pbap:pb:" + P(6, 8, 0x80000000ull) + ":telecom/pb.vcf", "20", "", 4, "TEL;CELL:+1 555 0101", "X-BT-UID"},
      {"pbap:pb::telecom/ich.vcf", "20", "", 2, "Call;One", ""},
      {"pbap:pb:" + v30 + ":telecom/ich.vcf", "20", "", 2, "VERSION:3.0", ""},
      {"pbap:pb::telecom/och.vcf", "20", "", 2, "Call;Two", ""},
      {"pbap:pb:" + v30 + ":telecom/och.vcf", "20", "", 2, "VERSION:3.0", ""},
      {"pbap:pb::telecom/mch.vcf", "20", "09 01 02", 2, "Call;One", ""},
      {"pbap:pb:" + v30 + ":telecom/mch.vcf", "20", "09 01 02", 2, "VERSION:3.0", ""},
      {"pbap:pb::telecom/cch.vcf", "20", "", 2, "Call;Two", ""},
      {"pbap:pb:" + v30 + ":telecom/cch.vcf", "20", "", 2, "VERSION:3.0", ""},
      {"pbap:pb::telecom/spd.vcf", "44", "", -1, "", ""},
      {"pbap:pb::SIM1/telecom/pb.vcf", "44", "", -1, "", ""},
      // Listings: order 1 by N, order 0 by number, a search without match, sizes of "mch".
      {"pbap:list:" + P(1, 1, 1) + ":telecom/pb", "20", "", -1, "\"10.vcf\" name = \"Avery;Jo &amp; Co\"", "Jo & Co"},
      {"pbap:list:" + P(1, 1, 0) + ":telecom/pb", "20", "", -1, "handle = \"2.vcf\"", ""},
      {"pbap:list:" + P(3, 1, 0) + PText(2, "nobody") + ":telecom/pb", "20", "", -1, "</vCard-listing>", "<card"},
      {"pbap:list:" + P(4, 2, 0) + ":telecom/mch", "20", "08 02 00 02 09 01 02", -1, "", ""},
      {"pbap:folder::telecom", "40", "", -1, "", ""},
      // Entries: by file name below the current folder and by UID (row 3 serves 2.vcf).
      {"pbap:card::telecom/pb/1.vcf", "40", "", -1, "", ""},
      {"pbap:card::X-BT-UID:00000000000000000000000000000003", "20", "", 1, "Cole;Dana", ""},
      {"pbap:card::X-BT-UID:00000000000000000000000000000099", "44", "", -1, "", ""},
      {"pbap:card::X-BT-UID:../../pb", "40", "", -1, "", ""},
      // Names outside the profile's forms, and malformed parameters.
      {"pbap:pb::telecom/../../secret.vcf", "40", "", -1, "", ""},
      {"pbap:pb::CON", "40", "", -1, "", ""},
      {"pbap:pb:", "40", "", -1, "", ""},
      {"pbap:list::telecom/../..", "40", "", -1, "", ""},
      {"pbap:pb:040300000A:telecom/pb.vcf", "40", "", -1, "", ""},
      {"pbap:pb:0402:telecom/pb.vcf", "40", "", -1, "", ""},
      {"pbap:list:" + P(2, 2, 0x4142).substr(0, 6) + ":telecom/pb", "40", "", -1, "", ""},
      {"pbap:none::telecom/pb.vcf", "40", "", -1, "", ""},
      // In the folder telecom: a listing without a name is Not Found; in pb an entry by name.
      {"setpath:2:telecom", "20", "", -1, "", ""},
      {"pbap:list:", "44", "", -1, "", ""},
      {"setpath:2:pb", "20", "", -1, "", ""},
      {"pbap:card::2.vcf", "20", "", 1, "Cole;Dana", ""},
      {"pbap:card::..", "40", "", -1, "", ""},
  };
  std::string steps = "connect";
  for (const Row& r : rows) steps += ";" + r.step;
  steps += ";disconnect";
  const stacklink::RunResult run = Run({}, {"--scn", "1", "--steps", steps});
  const stacklink::NodeResult& c = run.nodes[1];
  SCOPED_TRACE("server:\n" + run.nodes[0].output + "client:\n" + c.output);
  ASSERT_EQ(c.Get("step_0"), "20");
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    const std::string k = std::to_string(i + 1);
    SCOPED_TRACE(r.step);
    EXPECT_EQ(c.Get("step_" + k), r.code);
    if (r.step.rfind("pbap:", 0) != 0) continue;
    const std::string body = Saved("pbap_" + k + ".bin");
    if (r.params[0] != '\0') {
      EXPECT_EQ(c.Get("pbap_" + k + "_params"), r.params);
      EXPECT_EQ(c.GetInt("pbap_" + k + "_param_packets"), 1);
    }
    if (r.cards == 0) EXPECT_EQ(c.GetInt("pbap_" + k + "_bytes"), 0);
    if (r.cards > 0) {
      EXPECT_EQ(Count(body, "BEGIN:VCARD"), r.cards) << body;
      EXPECT_EQ(VobjectCards("pbap_" + k + ".bin"), r.cards) << body;
    }
    if (r.has[0] != '\0') EXPECT_NE(body.find(r.has), std::string::npos) << body;
    if (r.lacks[0] != '\0') EXPECT_EQ(body.find(r.lacks), std::string::npos) << body;
    if (r.step.rfind("pbap:list:", 0) == 0 && std::string(r.code) == "20" && c.GetInt("pbap_" + k + "_bytes") > 0)
      EXPECT_TRUE(XmlValid("pbap_" + k + ".bin")) << body;
  }
  // Listing order by name, then by number.
  const std::string by_name = Saved("pbap_16.bin");
  EXPECT_LT(by_name.find("10.vcf"), by_name.find("\"1.vcf"));
  EXPECT_LT(by_name.find("\"1.vcf"), by_name.find("\"2.vcf"));
  EXPECT_LT(by_name.find("\"2.vcf"), by_name.find("\"0.vcf"));
  const std::string by_number = Saved("pbap_17.bin");
  EXPECT_LT(by_number.find("\"0.vcf"), by_number.find("\"1.vcf"));
  EXPECT_LT(by_number.find("\"2.vcf"), by_number.find("\"10.vcf"));
  // New missed calls stay 2: the reset flag of the store is off.
  EXPECT_EQ(run.nodes[0].GetInt("nmc"), 2);
}

// A large phone book over L2CAP with single response mode: every card arrives, in many packets;
// an abort in the middle of the next pull ends it.
TEST_F(PbsTwoStackTest, ALargePhoneBookStreamsUnderSrm) {
  std::string all;
  for (int i = 0; i < 60; ++i) all += Card("Person;Number" + std::to_string(i), "555 " + std::to_string(1000 + i));
  Make("telecom/ich.vcf", all);
  const stacklink::RunResult run =
      Run({}, {"--over", "l2cap", "--psm", "4097", "--srm", "1", "--steps",
               "connect;pbap:pb::telecom/ich.vcf;pbap:list::telecom/pb;pbap-abort:pb::telecom/ich.vcf;"
               "pbap:card::X-BT-UID:00000000000000000000000000000002;disconnect"});
  const stacklink::NodeResult& c = run.nodes[1];
  SCOPED_TRACE("server:\n" + run.nodes[0].output + "client:\n" + c.output);
  EXPECT_EQ(c.Get("step_1"), "20");
  EXPECT_EQ(Count(Saved("pbap_1.bin"), "BEGIN:VCARD"), 60);
  EXPECT_EQ(VobjectCards("pbap_1.bin"), 60);
  EXPECT_GT(c.GetInt("pbap_1_packets"), 1);
  EXPECT_EQ(c.Get("step_2"), "20");
  EXPECT_EQ(Count(Saved("pbap_2.bin"), "<card "), 4);
  // An abort in the middle of a pull is answered and ends the pull as failed; the next get works.
  EXPECT_EQ(c.Get("step_3"), "20");
  EXPECT_EQ(c.Get("step_4"), "20");
  EXPECT_NE(Saved("pbap_4.bin").find("N:Brook;Alma"), std::string::npos);
  EXPECT_NE(run.nodes[0].Get("events").find("4/1,5/1:1,4/4,5/4:0"), std::string::npos) << run.nodes[0].Get("events");
}

// An abort that comes while the store holds a read call-out: the pull's second read is answered
// 500 ms late; the abort is answered 0x20 only once that answer came (not before, and not never),
// the pull ends as failed, and the next get works.
TEST_F(PbsTwoStackTest, AnAbortDuringAReadCallOutIsAnsweredAfterTheCallIn) {
  std::string all;
  for (int i = 0; i < 200; ++i) all += Card("Person;Number" + std::to_string(i), "555 " + std::to_string(1000 + i));
  Make("telecom/ich.vcf", all);
  const stacklink::RunResult run =
      Run({"--hold-read", "2"}, {"--over", "l2cap", "--psm", "4097", "--srm", "1", "--steps",
                                 "connect;pbap-abort:pb::telecom/ich.vcf;"
                                 "pbap:card::X-BT-UID:00000000000000000000000000000002;disconnect"});
  const stacklink::NodeResult& c = run.nodes[1];
  SCOPED_TRACE("server:\n" + run.nodes[0].output + "client:\n" + c.output);
  EXPECT_EQ(run.nodes[0].Get("held"), "1");
  EXPECT_EQ(c.Get("step_1"), "20");
  EXPECT_GE(c.GetInt("step_1_ms"), 450);  // the held answer came first
  EXPECT_EQ(c.Get("step_2"), "20");
  EXPECT_NE(Saved("pbap_2.bin").find("N:Brook;Alma"), std::string::npos);
  EXPECT_NE(run.nodes[0].Get("events").find("4/1,5/1:1,4/4,5/4:0"), std::string::npos) << run.nodes[0].Get("events");
}

// A folder of more cards than the listing's index holds (1,024): the sizes-only answer counts
// every card, and the listing ends with the cards that fit, still a whole listing object.
TEST_F(PbsTwoStackTest, AListingPastTheIndexBoundCountsEveryCard) {
  constexpr int kCards = 1030;
  for (int i = 0; i < kCards; ++i)
    Make("telecom/ich/" + std::to_string(i) + ".vcf", Card("Caller;No" + std::to_string(i), "555 " + std::to_string(i)));
  const stacklink::RunResult run =
      Run({}, {"--scn", "1", "--steps", "connect;pbap:list:04020000:telecom/ich;pbap:list::telecom/ich;disconnect"});
  const stacklink::NodeResult& c = run.nodes[1];
  SCOPED_TRACE("server:\n" + run.nodes[0].output + "client:\n" + c.output);
  EXPECT_EQ(c.Get("step_1"), "20");
  EXPECT_EQ(c.Get("pbap_1_params"), "08 02 04 06");  // 1,030
  EXPECT_EQ(c.Get("step_2"), "20");
  const std::string listing = Saved("pbap_2.bin");
  EXPECT_EQ(Count(listing, "<card "), 1024);
  EXPECT_NE(listing.find("handle = \"1023.vcf\""), std::string::npos);
  EXPECT_EQ(listing.find("handle = \"1024.vcf\""), std::string::npos);
  EXPECT_TRUE(XmlValid("pbap_2.bin"));
}

// Folder changes: telecom from the root asks the application (granted: 0x20 and a completion);
// an unknown folder is refused with a completion that failed; up at the root is Not Found; back up
// with creation allowed is refused; a Put is refused without any event; an Action is not
// implemented.
TEST_F(PbsTwoStackTest, FolderChangesAndRefusedRequests) {
  const stacklink::RunResult run = Run(
      {}, {"--scn", "1", "--steps",
           "connect;setpath:2:telecom;setpath:2:foo;setpath:3;setpath:3;setpath:1;put:x.vcf:10;action:0;"
           "setpath:2:Telecom;disconnect"});
  const stacklink::NodeResult& c = run.nodes[1];
  SCOPED_TRACE("server:\n" + run.nodes[0].output + "client:\n" + c.output);
  EXPECT_EQ(c.Get("step_1"), "20");
  EXPECT_EQ(c.Get("step_2"), "40");
  EXPECT_EQ(c.Get("step_3"), "20");  // up from telecom
  EXPECT_EQ(c.Get("step_4"), "44");  // up at the root
  EXPECT_EQ(c.Get("step_5"), "40");
  EXPECT_EQ(c.Get("step_6"), "40");
  EXPECT_EQ(c.Get("step_7"), "51");
  EXPECT_EQ(c.Get("step_8"), "40");  // exact case
  EXPECT_EQ(run.nodes[0].Get("events"), "0,1/3,4/2,5/2:0,5/2:1,5/2:0,5/2:1,5/2:1,2");
}

// With OBEX authentication the application hears the client first and answers with the key; the
// repeated Connect opens the connection. A wrong key gets a new challenge and no connection.
TEST_F(PbsTwoStackTest, AuthenticationWithTheConfiguredKey) {
  struct Case {
    const char* password;
    const char* code;
    const char* events;
  } cases[] = {{"8605", "20", "0,3,1/3,2"}, {"9999", "41", "0,3"}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.password);
    const stacklink::RunResult run = Run({"--authen", "1"}, {"--scn", "1", "--password", k.password, "--userid",
                                                             "client", "--steps", "connect;disconnect"});
    const stacklink::NodeResult& c = run.nodes[1];
    SCOPED_TRACE("server:\n" + run.nodes[0].output + "client:\n" + c.output);
    EXPECT_EQ(c.Get("step_0"), k.code);
    EXPECT_EQ(run.nodes[0].Get("events").rfind(k.events, 0), 0u) << run.nodes[0].Get("events");
  }
}

}  // namespace
