// The file transfer server on the simulated air (hub time): the server application on one node
// serving a program folder made here, our generic OBEX client (or a raw peer) on the other. Each
// row is a run of two nodes; every node ends with no GKI buffer left, and the folder on disk is
// checked after the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gki/gki.h"
#include "tests/support/clean_end.h"
#include "tests/support/files.h"
#include "tests/support/stack_harness.h"
#include "tests/xml/xml_listing_util.h"

namespace {

namespace fs = std::filesystem;

const char* const kTarget = "F9EC7BC4953C11D2984E525400DC9E09";

std::vector<std::string> With(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class FtsTwoStackTest : public ::testing::Test {
 protected:
  FtsTwoStackTest() { fs::create_directories(Root()); }

  std::string Program() const { return dir_.path() + "/program"; }
  std::string Root() const { return Program() + "/test_files/fts"; }
  void Make(const std::string& rel, const std::string& bytes) {
    const fs::path p = fs::path(Root()) / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  }
  std::string Read(const std::string& rel) const { return testsupport::ReadFile((fs::path(Root()) / rel).string()); }
  bool Exists(const std::string& rel) const { return fs::exists(fs::path(Root()) / rel); }
  // The names in a folder of the root, sorted, comma-separated.
  std::string Names(const std::string& rel = "") const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(fs::path(Root()) / rel)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    std::string out;
    for (const std::string& n : names) out += (out.empty() ? "" : ",") + n;
    return out;
  }

  // Node 0 the server, node 1 the client ("obex-client" with --steps, or another role). With
  // `drop_ms`, the link between them is lost at that moment of virtual time.
  stacklink::RunResult Run(const std::vector<std::string>& server, const std::vector<std::string>& client,
                           const std::string& client_role = "obex-client", uint64_t drop_ms = 0) {
    stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir_.path());
    if (drop_ms != 0) harness.DropLinkAt(drop_ms, 0, 1);
    stacklink::NodeSpec s;
    s.args = With({"--role", "fts-server", "--root", Program()}, server);
    stacklink::NodeSpec c;
    c.args = With({"--role", client_role, "--target", kTarget, "--save-dir", dir_.path(), "--peer",
                   stacklink::StackHarness::ControllerAddress(0)},
                  client);
    stacklink::RunResult run = harness.Run({s, c});
    EXPECT_TRUE(run.all_connected);
    for (const stacklink::NodeResult& n : run.nodes) stacklink::ExpectCleanEnd(n);
    return run;
  }
  std::string Saved(const std::string& name) const { return testsupport::ReadFile(dir_.path() + "/" + name); }

  testsupport::TempFolder dir_{"fts-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())};
};

// The connection of the generic client to the server, per transport.
struct Air {
  const char* name;
  std::vector<std::string> client;
};
const Air kAirs[] = {
    {"rfcomm", {"--scn", "1"}},
    {"l2cap_srm", {"--over", "l2cap", "--psm", "4097", "--srm", "1"}},
};

// The raw peer's Connect with the folder-browsing Target, and the server's answer (connection id 2).
const char* const kTargetBytes = "F9 EC 7B C4 95 3C 11 D2 98 4E 52 54 00 DC 9E 09";
const std::string kConnect = std::string("80 00 1A 10 00 1F D9 46 00 13 ") + kTargetBytes;
const std::string kConnected = std::string("A0 00 1F 10 00 1F D9 CB 00 00 00 02 4A 00 13 ") + kTargetBytes;

// Within the 1 MB Put of the link-loss row: the connection is up and the Put's first packets
// have been written, its last not yet sent (hub time repeats exactly).
constexpr uint64_t kDropMidPutMs = 2500;
// Within the Get that follows a 200,000-byte Put in the reliable-session row.
constexpr uint64_t kDropMidGetMs = 2300;
// Within the client's idle time after a Put, a Get and a small Put of a reliable session.
constexpr uint64_t kDropWhileIdleMs = 12000;

#ifndef _WIN32
int Shell(const std::string& command) { return std::system(command.c_str()); }
#endif

#ifndef _WIN32
// Links inside the served folder lead out of it: a link to a folder and one to a file outside are
// not listed, and every request that names one, or steps through one, is refused (0x40); nothing
// outside the folder is read or changed.
TEST_F(FtsTwoStackTest, LinksInsideTheRootAreRefused) {
  const fs::path outside = fs::path(dir_.path()) / "outside";
  fs::create_directories(outside);
  std::ofstream(outside / "secret.txt", std::ios::binary) << "secret";
  fs::create_directory_symlink(outside, fs::path(Root()) / "lnkdir");
  fs::create_symlink(outside / "secret.txt", fs::path(Root()) / "lnkfile");
  Make("one.txt", "1");
  const std::string before = Names();
  struct Row {
    const char* step;
    const char* code;
  } rows[] = {
      {"list", "20"},
      {"get:lnkfile", "40"},
      {"put:lnkfile:10", "40"},
      {"put:hex=6c6e6b6469722f6e65772e747874:10", "40"},  // lnkdir/new.txt
      {"list:lnkdir", "40"},
      {"setpath:0:lnkdir", "40"},
      {"setpath:2:lnkdir", "40"},
      {"copy:one.txt:hex=6c6e6b6469722f636f7079", "40"},  // lnkdir/copy
      {"move:one.txt:hex=6c6e6b6469722f6d6f766564", "40"},  // lnkdir/moved
      {"copy:lnkfile:stolen.txt", "40"},
      {"delete:lnkfile", "40"},
      {"delete:lnkdir", "40"},
  };
  std::string steps = "connect";
  for (const Row& r : rows) steps += std::string(";") + r.step;
  steps += ";disconnect";
  const stacklink::RunResult run = Run({}, {"--scn", "1", "--steps", steps});
  const stacklink::NodeResult& a = run.nodes[1];
  SCOPED_TRACE("server:\n" + run.nodes[0].output + "client:\n" + a.output);
  EXPECT_EQ(a.Get("step_0"), "20");
  for (size_t i = 0; i < std::size(rows); ++i)
    EXPECT_EQ(a.Get("step_" + std::to_string(i + 1)), rows[i].code) << rows[i].step;
  EXPECT_EQ(a.GetInt("list_1_files"), 1) << Saved("list_1.xml");
  EXPECT_EQ(a.GetInt("list_1_folders"), 0) << Saved("list_1.xml");
  EXPECT_EQ(Saved("list_1.xml").find("lnk"), std::string::npos) << Saved("list_1.xml");
  EXPECT_EQ(Names(), before);
  EXPECT_EQ(Read("one.txt"), "1");
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(outside)) out.push_back(e.path().filename().string());
  EXPECT_EQ(out, std::vector<std::string>{"secret.txt"});
  EXPECT_EQ(testsupport::ReadFile((outside / "secret.txt").string()), "secret");
}
#endif

// Whole procedures over both transports: a listing of 700 entries in several packets (no parent
// line at the root, one in a sub-folder), 1 MB put and got back, a folder made and entered and
// left, copy, move, set permission and delete. The server's disk is checked afterwards.
TEST_F(FtsTwoStackTest, ProceduresOnBothTransports) {
  for (const Air& air : kAirs) {
    SCOPED_TRACE(air.name);
    fs::remove_all(Root());
    for (int i = 0; i < 700; ++i) Make("many/f" + std::to_string(i) + ".txt", std::to_string(i));
    Make("empty.txt", "");
    const stacklink::RunResult run =
        Run({}, With(air.client, {"--steps",
                                  "connect;list;setpath:2:many;list;setpath:3;put:big:1048576;get:big;"
                                  "setpath:0:newdir;list;put:inner:3000;setpath:3;copy:big:copy.bin;"
                                  "move:copy.bin:hex=6e65776469725c6d6f7665642e62696e;perm:big;delete:big;get:empty.txt;"
                                  "disconnect"}));
    const stacklink::NodeResult& b = run.nodes[0];
    const stacklink::NodeResult& a = run.nodes[1];
    SCOPED_TRACE("server:\n" + b.output + "client:\n" + a.output);
    for (int i = 0; i <= 16; ++i) EXPECT_EQ(a.Get("step_" + std::to_string(i)), "20") << "step " << i;
    EXPECT_EQ(a.GetInt("list_1_folders"), 1);  // "many"; the temporaries and files of the root
    EXPECT_EQ(a.GetInt("list_1_parent"), 0);
    EXPECT_EQ(a.GetInt("list_3_files"), 700);
    EXPECT_EQ(a.GetInt("list_3_parent"), 1);
    EXPECT_EQ(a.GetInt("list_3_closed"), 1);
    EXPECT_GE(a.GetInt("list_3_packets"), 4);  // about 75 bytes an entry, 8 KB packets
    EXPECT_EQ(a.GetInt("get_6_bytes"), 1048576);
    EXPECT_EQ(a.GetInt("get_6_same"), 1);
    EXPECT_EQ(a.GetInt("list_8_files") + a.GetInt("list_8_folders"), 0);
    EXPECT_EQ(a.GetInt("get_15_bytes"), 0);
    EXPECT_EQ(Names(), "empty.txt,many,newdir");
    EXPECT_EQ(Names("newdir"), "inner,moved.bin");
    EXPECT_EQ(Read("newdir/moved.bin"), Saved("get_6.bin"));
    EXPECT_EQ(b.Get("mmi").substr(0, 5), "8281/");  // connection open first
  }
}

// The refusals, one step each, and nothing created or changed on disk: a name with a step out, a
// separator, a drive colon or a device name; a folder change above the root; a non-empty folder
// deleted; a move onto an existing name; a missing file.
TEST_F(FtsTwoStackTest, RefusedRequestsAnswerTheirCodesAndTouchNothing) {
  Make("one.txt", "1");
  Make("two.txt", "2");
  Make("full/x.txt", "x");
  const std::string before = Names();
  const std::string long_name(300, 'n');
  struct Row {
    const char* step;
    const char* code;
  } rows[] = {
      {"setpath:3", "44"},
      {"setpath:1", "40"},
      {"put:..:10", "40"},
      {"put:hex=615c62:10", "40"},  // a\b
      {"put:a/b:10", "40"},
      {"put:hex=613a62:10", "40"},  // a:b
      {"put:CON:10", "40"},
      {"put:lpt1.txt:10", "40"},
      {"delete:full", "4C"},
      {"move:one.txt:two.txt", "40"},
      {"copy:one.txt:hex=2e2e2f6f7574", "40"},  // ../out
      {"get:missing.txt", "44"},
      {"get:hex=2e2e2f6f6e652e747874", "40"},  // ../one.txt
      {"list:..", "40"},
      {"setpath:2:..", "40"},
      {"delete:..", "40"},
  };
  std::string steps = "connect";
  for (const Row& r : rows) steps += std::string(";") + r.step;
  steps += ";put:" + long_name + ":10;disconnect";
  const stacklink::RunResult run = Run({}, {"--scn", "1", "--steps", steps});
  const stacklink::NodeResult& a = run.nodes[1];
  SCOPED_TRACE("server:\n" + run.nodes[0].output + "client:\n" + a.output);
  EXPECT_EQ(a.Get("step_0"), "20");
  for (size_t i = 0; i < std::size(rows); ++i)
    EXPECT_EQ(a.Get("step_" + std::to_string(i + 1)), rows[i].code) << rows[i].step;
  EXPECT_EQ(a.Get("step_" + std::to_string(std::size(rows) + 1)), "40") << "a 300-character name";
  EXPECT_EQ(Names(), before);
  EXPECT_EQ(Names("full"), "x.txt");
  EXPECT_EQ(Read("one.txt"), "1");
  EXPECT_EQ(Read("two.txt"), "2");
}

// A second Connect on the connected session is refused by the OBEX layer (0xD3) and the connection
// stays: the Disconnect after it is answered OK.
TEST_F(FtsTwoStackTest, ASecondConnectIsRefusedAndTheConnectionStays) {
  const stacklink::RunResult run =
      Run({}, {"--scn", "1", "--send", kConnect + ";" + kConnect + ";81 00 08 CB 00 00 00 02", "--wait-ms", "10000"}, "obex-raw");
  const stacklink::NodeResult& raw = run.nodes[1];
  SCOPED_TRACE("server:\n" + run.nodes[0].output + "raw:\n" + raw.output);
  const std::string rx = raw.Get("rx_hex");
  EXPECT_EQ(rx.substr(0, kConnected.size()), kConnected);
  EXPECT_EQ(rx, kConnected + " D3 00 08 CB 00 00 00 02 A0 00 03");
  EXPECT_EQ(run.nodes[0].Get("events").substr(0, 3), "0,1");
}

// The close API with a peer attached hands OBEX a Service Unavailable answer, on which the OBEX
// server drops the link: the peer's connection ends and the application hears of the close.
TEST_F(FtsTwoStackTest, CloseWithAPeerAttachedEndsTheConnection) {
  const stacklink::RunResult run =
      Run({"--close-at-ms", "3000"}, {"--scn", "1", "--send", kConnect, "--wait-ms", "10000"}, "obex-raw");
  const stacklink::NodeResult& raw = run.nodes[1];
  SCOPED_TRACE("server:\n" + run.nodes[0].output + "raw:\n" + raw.output);
  EXPECT_EQ(raw.Get("rx_hex"), kConnected);
  EXPECT_EQ(raw.GetInt("closed"), 1);
  EXPECT_EQ(run.nodes[0].Get("events").substr(0, 5), "0,1,2");
}

// A disable while a file write is outstanding waits for the write's answer; then the server stops
// (the client's Put is answered), no temporary is left and the file of that name is unchanged.
TEST_F(FtsTwoStackTest, DisableWhileAWriteIsOutstandingCompletesWithTheWriteAnswer) {
  Make("keep.txt", "k");
  Make("big", "old");
  const stacklink::RunResult run = Run({"--hold-write", "2"}, {"--scn", "1", "--steps", "connect;put:big:100000"});
  const stacklink::NodeResult& b = run.nodes[0];
  SCOPED_TRACE("server:\n" + b.output + "client:\n" + run.nodes[1].output);
  EXPECT_EQ(b.GetInt("held"), 1);
  EXPECT_EQ(b.GetInt("disabled_before_release"), 0);
  EXPECT_EQ(b.GetInt("disabled"), 1);
  const std::string events = b.Get("events");
  EXPECT_EQ(events.substr(events.size() - 3), "5,9");
  EXPECT_EQ(run.nodes[1].Get("step_1"), "53");
  EXPECT_EQ(Names(), "big,keep.txt");
  EXPECT_TRUE(Read("big") == "old") << Read("big").size() << " bytes under the name";
}

// A Put aborted after some of its writes leaves the file of that name as it was and no temporary;
// the application hears of the put as failed.
TEST_F(FtsTwoStackTest, AnAbortedPutLeavesTheOldFile) {
  Make("big", "old");
  const stacklink::RunResult run = Run({}, {"--scn", "1", "--steps", "connect;abort-put:big:60000;disconnect"});
  SCOPED_TRACE("server:\n" + run.nodes[0].output + "client:\n" + run.nodes[1].output);
  EXPECT_EQ(run.nodes[1].Get("step_1"), "20");
  EXPECT_NE(run.nodes[0].Get("events").find("6:1"), std::string::npos);
  EXPECT_EQ(Names(), "big");
  EXPECT_TRUE(Read("big") == "old") << Read("big").size() << " bytes under the name";
}

// A write whose answer finds every GKI buffer taken still answers (in the buffer set aside at the
// call-out): the Put goes on and the file is whole.
TEST_F(FtsTwoStackTest, AWriteAnsweredWithThePoolsEmptyStillCompletesThePut) {
  const stacklink::RunResult run =
      Run({"--starve-write", "2"}, {"--scn", "1", "--steps", "connect;put:big:100000;get:big;disconnect"});
  SCOPED_TRACE("server:\n" + run.nodes[0].output + "client:\n" + run.nodes[1].output);
  EXPECT_GT(run.nodes[0].GetInt("starved"), 0);
  EXPECT_EQ(run.nodes[1].Get("step_1"), "20");
  EXPECT_EQ(run.nodes[1].Get("step_2"), "20");
  EXPECT_EQ(run.nodes[1].GetInt("get_2_same"), 1);
  EXPECT_EQ(Read("big").size(), 100000u);
}

// The link lost in the middle of a Put (the client is still sending at that moment): the server
// hears of the put as failed, removes the temporary and leaves the file of that name as it was.
TEST_F(FtsTwoStackTest, ALinkLostDuringAPutLeavesTheOldFile) {
  Make("big", "old");
  const stacklink::RunResult run =
      Run({}, {"--scn", "1", "--steps", "connect;put:big:1000000;disconnect"}, "obex-client", kDropMidPutMs);
  SCOPED_TRACE("server:\n" + run.nodes[0].output + "client:\n" + run.nodes[1].output);
  EXPECT_EQ(run.nodes[1].Get("step_0"), "20");
  EXPECT_EQ(run.nodes[1].Get("step_1"), "close");
  EXPECT_NE(run.nodes[0].Get("events").find("6:1"), std::string::npos);
  EXPECT_EQ(Names(), "big");
  EXPECT_TRUE(Read("big") == "old") << Read("big").size() << " bytes under the name";
}

// Reliable sessions with the server, per transport: a Put suspended by the client after three
// answered packets, and a Put whose link is lost, are each resumed on a new transport and
// finished. The interrupted Put's temporary waits for the resume under no name; the file then
// takes its name whole, reads back the same, and no temporary is left.
TEST_F(FtsTwoStackTest, AnInterruptedPutOfAReliableSessionIsResumedWhole) {
  struct Row {
    const char* name;
    const char* steps;
    uint64_t drop_ms;
  };
  const Row rows[] = {
      {"suspended", "connect;put-part:big:40000:3;suspend;resume;put-rest:big;get:big;disconnect", 0},
      {"link lost", "connect;put:big:1000000;resume;put-rest:big;get:big;disconnect", kDropMidPutMs},
  };
  for (const Air& air : kAirs) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(air.name) + " " + row.name);
      Make("big", "old");
      const stacklink::RunResult run = Run({"--nonce", "5", "--links", row.drop_ms != 0 ? "2" : "1", "--until-ms", "200000"},
                                           With(air.client, {"--nonce", "9", "--steps", row.steps}), "obex-client",
                                           row.drop_ms);
      SCOPED_TRACE("server:\n" + run.nodes[0].output + "client:\n" + run.nodes[1].output);
      const stacklink::NodeResult& c = run.nodes[1];
      EXPECT_EQ(c.Get("step_0"), "20");
      EXPECT_EQ(c.Get("step_1"), row.drop_ms != 0 ? "close" : "10");
      const size_t resume = row.drop_ms != 0 ? 2 : 3;
      EXPECT_EQ(c.Get("step_" + std::to_string(resume)), "20");                  // resumed
      EXPECT_EQ(c.Get("step_" + std::to_string(resume + 1)), "20");              // the rest put
      EXPECT_EQ(c.Get("step_" + std::to_string(resume + 2)), "20");              // got back
      EXPECT_EQ(c.GetInt("get_" + std::to_string(resume + 2) + "_same"), 1);
      EXPECT_EQ(c.Get("step_" + std::to_string(resume + 3)), "20");
      EXPECT_EQ(Names(), "big");
      EXPECT_EQ(Read("big").size(), row.drop_ms != 0 ? 1000000u : 40000u);
      // The interrupted put is reported failed, the resumed one done.
      const std::string events = run.nodes[0].Get("events");
      EXPECT_NE(events.find("6:1"), std::string::npos) << events;
      EXPECT_NE(events.find("6:0"), std::string::npos) << events;
    }
  }
}

// A session suspended before the server is disabled and enabled again: the session store offers
// it to the new server, and the client resumes it there and finishes its Put whole.
TEST_F(FtsTwoStackTest, ASuspendedSessionOutlivesARestartOfTheServer) {
  const stacklink::RunResult run = Run(
      {"--nonce", "5", "--restart-at-ms", "3000", "--until-ms", "200000"},
      {"--scn", "1", "--nonce", "9", "--steps",
       "connect;put-part:big:40000:3;suspend;sleep:3000;resume;put-rest:big;get:big;disconnect"});
  SCOPED_TRACE("server:\n" + run.nodes[0].output + "client:\n" + run.nodes[1].output);
  const stacklink::NodeResult& c = run.nodes[1];
  EXPECT_EQ(c.Get("step_2"), "20");  // suspended
  EXPECT_EQ(c.Get("step_4"), "20");  // resumed after the restart
  EXPECT_EQ(c.Get("step_5"), "20");
  EXPECT_EQ(c.Get("step_6"), "20");
  EXPECT_EQ(c.GetInt("get_6_same"), 1);
  EXPECT_EQ(Names(), "big");
  EXPECT_EQ(Read("big").size(), 40000u);
  const std::string events = run.nodes[0].Get("events");
  EXPECT_NE(events.find(",9,0,"), std::string::npos) << events;  // disabled and enabled between
}

// A link lost in the middle of a Get of a reliable session, per transport: the client resumes the
// session on a new link and asks for the rest from what it got; the server reopens the file there.
// Under SRM the server has read the whole file ahead and handed it to OBEX before the link went:
// that finished Get stays resumable until the client's next request. The object got is
// byte-identical.
TEST_F(FtsTwoStackTest, AGetOfAReliableSessionWhoseLinkIsLostIsResumedWhole) {
  for (const Air& air : kAirs) {
    SCOPED_TRACE(air.name);
    const stacklink::RunResult run =
        Run({"--nonce", "5", "--links", "2", "--until-ms", "200000"},
            With(air.client, {"--nonce", "9", "--steps", "connect;put:big:200000;get:big;resume;get-rest:big;disconnect"}),
            "obex-client", kDropMidGetMs);
    SCOPED_TRACE("server:\n" + run.nodes[0].output + "client:\n" + run.nodes[1].output);
    const stacklink::NodeResult& c = run.nodes[1];
    EXPECT_EQ(c.Get("step_1"), "20");
    EXPECT_EQ(c.Get("step_2"), "close");  // the link went during the Get
    EXPECT_GT(c.GetInt("get_2_bytes"), 0);
    EXPECT_LT(c.GetInt("get_2_bytes"), 200000);
    EXPECT_EQ(c.Get("step_3"), "20");
    EXPECT_EQ(c.Get("step_4"), "20");
    EXPECT_EQ(c.GetInt("get_4_bytes"), 200000);
    EXPECT_EQ(c.GetInt("get_4_same"), 1);
    EXPECT_EQ(c.Get("step_5"), "20");
  }
}

// A finished Get of a reliable session followed by another request (a small Put), then the link
// lost while the client idles, per transport: the client's request showed it had the whole Get, so
// the session resumes with no transfer under way; a new Get and the Put's file read back whole.
TEST_F(FtsTwoStackTest, AFinishedGetFollowedByARequestIsNotResumedAfterALinkLoss) {
  for (const Air& air : kAirs) {
    SCOPED_TRACE(air.name);
    const stacklink::RunResult run = Run(
        {"--nonce", "5", "--links", "2", "--until-ms", "200000"},
        With(air.client, {"--nonce", "9", "--steps",
                          "connect;put:big:200000;get:big;put:small:1000;sleep:20000;resume;get:big;get:small;disconnect"}),
        "obex-client", kDropWhileIdleMs);
    SCOPED_TRACE("server:\n" + run.nodes[0].output + "client:\n" + run.nodes[1].output);
    const stacklink::NodeResult& c = run.nodes[1];
    for (const char* step : {"step_0", "step_1", "step_2", "step_3", "step_5", "step_6", "step_7", "step_8"})
      EXPECT_EQ(c.Get(step), "20") << step;
    EXPECT_EQ(c.GetInt("get_2_same"), 1);
    EXPECT_EQ(c.GetInt("get_6_same"), 1);
    EXPECT_EQ(c.GetInt("get_7_same"), 1);
    EXPECT_EQ(run.nodes[0].GetInt("link_ups"), 2);  // resumed on a second link
  }
}

// A folder listing of a reliable session cut by a lost link, per transport: a listing is not
// resumed, so after the resume the client's Get of its rest is answered Internal Server Error; a
// new listing then comes whole.
TEST_F(FtsTwoStackTest, AListingCutByALostLinkIsAnsweredWithAFailureAfterTheResume) {
  for (int i = 0; i < 1500; ++i) Make("file-with-a-long-name-" + std::to_string(i) + ".txt", "x");
  for (const Air& air : kAirs) {
    SCOPED_TRACE(air.name);
    const stacklink::RunResult run =
        Run({"--nonce", "5", "--links", "2", "--until-ms", "200000"},
            With(air.client, {"--nonce", "9", "--steps", "connect;put:big:200000;list;resume;get-rest:x;list;disconnect"}),
            "obex-client", kDropMidGetMs);
    SCOPED_TRACE("server:\n" + run.nodes[0].output + "client:\n" + run.nodes[1].output);
    const stacklink::NodeResult& c = run.nodes[1];
    EXPECT_EQ(c.Get("step_1"), "20");
    EXPECT_EQ(c.Get("step_2"), "close");  // the link went during the listing
    EXPECT_EQ(c.Get("step_3"), "20");
    EXPECT_EQ(c.Get("step_4"), "50");
    EXPECT_EQ(c.Get("step_5"), "20");
    EXPECT_EQ(c.GetInt("list_5_files"), 1501);
    EXPECT_EQ(c.GetInt("list_5_closed"), 1);
    EXPECT_EQ(c.Get("step_6"), "20");
  }
}

// The service record: class file transfer with the server's RFCOMM channel, the L2CAP PSM attribute,
// profile version 1.3, the configured name; and the root falls back to "bta_fts_root" beside the
// program's files (created) when "test_files\fts" is missing.
TEST_F(FtsTwoStackTest, TheRecordNamesChannelAndPsmAndTheRootFallsBack) {
  fs::remove_all(Program() + "/test_files");
  const stacklink::RunResult run = Run({}, {"--searches", "goep", "--start-ms", "1000"}, "sdp-client");
  const stacklink::NodeResult& b = run.nodes[0];
  const stacklink::NodeResult& a = run.nodes[1];
  SCOPED_TRACE("server:\n" + b.output + "client:\n" + a.output);
  EXPECT_EQ(a.GetInt("goep_records"), 1);
  EXPECT_EQ(a.GetInt("goep_0_channel"), b.GetInt("scn"));
  EXPECT_EQ(a.GetInt("goep_0_psm"), b.GetInt("psm"));
  EXPECT_EQ(a.GetInt("goep_0_version"), 0x0103);
  EXPECT_EQ(a.Get("goep_0_name"), "OBEX File Transfer");
  EXPECT_EQ(b.Get("root"), Program() + "\\bta_fts_root");
  EXPECT_TRUE(fs::is_directory(Program() + "/bta_fts_root"));
}

// A listing whose names need escaping reads back with xmllint; the root's listing validates and
// has no parent-folder line.
TEST_F(FtsTwoStackTest, ListingNamesAreEscaped) {
#ifdef _WIN32
  const std::string odd = "a&'b";
#else
  const std::string odd = "a\"&<b";
#endif
  Make(odd, "odd");
  const stacklink::RunResult run = Run({}, {"--scn", "1", "--steps", "connect;list;disconnect"});
  SCOPED_TRACE("server:\n" + run.nodes[0].output + "client:\n" + run.nodes[1].output);
  EXPECT_EQ(run.nodes[1].GetInt("list_1_parent"), 0);
  // Our own listing reader, as a client of ours reads it, gets the name back unescaped (its records
  // live in GKI buffers).
  GKI_init();
  GKI_unlock();
  const xmllisting::Read read = xmllisting::ReadFolder(Saved("list_1.xml"), 64);
  EXPECT_EQ(read.result, XML_OBJ_ST_DONE) << Saved("list_1.xml");
  ASSERT_EQ(read.entries.size(), 1u) << Saved("list_1.xml");
  EXPECT_EQ(read.entries[0].substr(0, 2 + odd.size() + 3), "F " + odd + " 3 ") << read.entries[0];
#ifndef _WIN32  // xmllint is a tool of the native build's machine
  const std::string xml = dir_.path() + "/list_1.xml";
  EXPECT_EQ(Shell("xmllint --noout " + xml), 0) << Saved("list_1.xml");
  const std::string got = dir_.path() + "/name.txt";
  ASSERT_EQ(Shell("xmllint --xpath 'string(/folder-listing/file/@name)' " + xml + " > " + got), 0);
  EXPECT_EQ(testsupport::ReadFile(got), odd + "\n");
#else
  EXPECT_NE(Saved("list_1.xml").find("a&amp;&apos;b"), std::string::npos) << Saved("list_1.xml");
#endif
}

}  // namespace
