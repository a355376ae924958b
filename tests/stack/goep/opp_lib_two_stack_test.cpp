// The stack-level object push library on the simulated air (hub time): the client library on one
// node, posting its messages, against the server library on another; the generic OBEX client as a
// raw peer for the server's exact answers, and the generic OBEX server behind an object push record
// for the client's answer to a password request. The folders on disk are checked afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/two_stack_files.h"

namespace {

namespace fs = std::filesystem;

std::string Bytes(size_t n, unsigned seed) { return stacklink::SeededBytes(n, seed); }

class OppLibTwoStackTest : public stacklink::TwoStackFilesTest {
 protected:
  OppLibTwoStackTest() : TwoStackFilesTest("opplib") {}
  static std::string Steps(const std::vector<std::string>& steps) {
    std::string out;
    for (const std::string& s : steps) out += (out.empty() ? "" : ";") + s;
    return out;
  }

  stacklink::NodeSpec Server(const std::vector<std::string>& extra = {}) const {
    return ServerNode("opp-lib-server", extra);
  }
  stacklink::NodeSpec Client(const std::string& steps) const { return ClientNode("opp-lib-client", steps); }
  stacklink::RunResult Run(const std::vector<stacklink::NodeSpec>& nodes) { return RunNodes(nodes); }
};

// The main road: the search reads the peer's formats and name; an object of each format (and one
// the any-object bit takes) is pushed whole, a 100 kB card in several packets; the default card is
// pulled; an exchange pushes and pulls in one connection.
TEST_F(OppLibTwoStackTest, PushOfEachFormatPullAndExchange) {
  const std::string card = "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Server;Sam\r\nEND:VCARD\r\n";
  Make(Root(), "me.vcf", card);
  struct Row {
    const char* name;
    int format;
  } rows[] = {{"a.vcf", 1}, {"b.VCD", 2}, {"c.vcs", 3}, {"d.ics", 4}, {"e.vnt", 5},
              {"f.vmg", 6}, {"g.bin", 255}, {"h", 255}, {"big.vcf", 1}};
  std::vector<std::string> steps = {"search"};
  for (size_t i = 0; i < std::size(rows); ++i) {
    Make(Local(), rows[i].name, Bytes(std::string(rows[i].name) == "big.vcf" ? 100000 : 300 + i, i + 1));
    steps.push_back(std::string("push:") + rows[i].name);
  }
  Make(Local(), "mine.vcf", "BEGIN:VCARD\r\nN:Client\r\nEND:VCARD\r\n");
  steps.push_back("pull");
  steps.push_back("exch:mine.vcf");
  // The any-object bit enables every format.
  const stacklink::RunResult run = Run({Server({"--formats", "64", "--card", "me.vcf", "--closes", "11"}),
                                       Client(Steps(steps))});
  const stacklink::NodeResult& srv = run.nodes[0];
  const stacklink::NodeResult& cl = run.nodes[1];
  SCOPED_TRACE(Outputs(run));
  EXPECT_EQ(srv.GetInt("formats"), 0x7F);
  EXPECT_EQ(cl.Get("step_0"), "0");
  EXPECT_EQ(cl.GetInt("search_formats"), 0x7F);
  EXPECT_EQ(cl.Get("search_name"), "Object Push");
  std::string objects;
  for (size_t i = 0; i < std::size(rows); ++i) {
    EXPECT_EQ(cl.Get("step_" + std::to_string(i + 1)), "0") << rows[i].name;
    EXPECT_TRUE(Read(fs::path(Root()) / rows[i].name) == Read(fs::path(Local()) / rows[i].name)) << rows[i].name;
    objects += (objects.empty() ? "1:" : ",1:") + std::string(rows[i].name) + "/" + std::to_string(rows[i].format);
  }
  objects += ",1:mine.vcf/1";
  EXPECT_EQ(srv.Get("objects"), objects);
  const size_t pull = std::size(rows) + 1;
  EXPECT_EQ(cl.Get("step_" + std::to_string(pull)), "0");
  EXPECT_EQ(cl.Get("object_" + std::to_string(pull)), "me.vcf");
  EXPECT_EQ(cl.Get("step_" + std::to_string(pull + 1)), "0");
  EXPECT_EQ(cl.Get("object_" + std::to_string(pull + 1)), "me.vcf");
  EXPECT_EQ(Read(fs::path(Local()) / "me.vcf"), card);
  EXPECT_EQ(Read(fs::path(Root()) / "mine.vcf"), Read(fs::path(Local()) / "mine.vcf"));
  EXPECT_EQ(srv.GetInt("progress"), 100000 + (300 * 8 + 28) + card.size() * 2 + Read(fs::path(Local()) / "mine.vcf").size());
  EXPECT_EQ(srv.GetInt("open_files"), 0);
  EXPECT_EQ(cl.GetInt("open_files"), 0);
  EXPECT_EQ(cl.GetInt("state"), 0);
}

}  // namespace

// The server's answers byte for byte, from the generic OBEX client as a raw peer: the formats mask
// decides what a push may carry (an object without a known extension only with the any-object bit,
// which also enables every listed format), the default card is asked for with its Type and an
// empty or missing Name only, a peer's name passes the one name check, and an aborted push leaves
// no file.
TEST_F(OppLibTwoStackTest, FormatsAndDefaultCardAnswersToARawPeer) {
  Make(Root(), "me.vcf", "BEGIN:VCARD\r\nN:Me\r\nEND:VCARD\r\n");
  struct Run1 {
    const char* formats;
    std::vector<std::pair<std::string, const char*>> steps;  // step, answer
    const char* objects;
  } runs[] = {
      {"1",
       {{"put:card.vcf:10", "20"},
        {"put:note.vnt:10", "4F"},
        {"put:noext:10", "4F"},
        {"put:..\\up.vcf:10", "40"},
        {"put:~cv~t.vcf:10", "40"},
        {"get-type:text/x-vcard", "20"},
        {"get-type:text/x-vcard:empty", "20"},
        {"get-type:TEXT/X-VCARD", "20"},
        {"get-type:text/x-vcard:me.vcf", "43"},
        {"get-type:text/plain", "43"},
        {"abort-put:big.vcf:50000", "20"}},
       "1:card.vcf/1"},
      {"64",
       {{"put:noext:10", "20"}, {"put:note.VNT:10", "20"}, {"get-type:text/x-vcard", "20"}},
       "1:noext/255,1:note.VNT/5"},
      {"2", {{"put:card.vcf:10", "4F"}, {"put:card.vcd:10", "20"}, {"get-type:text/x-vcard", "4F"}}, "1:card.vcd/2"},
  };
  for (const Run1& r : runs) {
    SCOPED_TRACE(std::string("formats ") + r.formats);
    std::vector<std::string> steps = {"connect"};
    for (const auto& s : r.steps) steps.push_back(s.first);
    steps.push_back("disconnect");
    stacklink::NodeSpec peer;
    peer.args = {"--role", "obex-client", "--peer", stacklink::StackHarness::ControllerAddress(0), "--scn", "1",
                 "--target", "none", "--steps", Steps(steps)};
    const stacklink::RunResult run = Run({Server({"--formats", r.formats, "--card", "me.vcf"}), peer});
    const stacklink::NodeResult& srv = run.nodes[0];
    const stacklink::NodeResult& cl = run.nodes[1];
    SCOPED_TRACE(Outputs(run));
    ASSERT_EQ(srv.GetInt("scn"), 1);
    EXPECT_EQ(cl.Get("step_0"), "20");
    for (size_t i = 0; i < r.steps.size(); ++i) EXPECT_EQ(cl.Get("step_" + std::to_string(i + 1)), r.steps[i].second) << r.steps[i].first;
    EXPECT_EQ(srv.Get("objects"), r.objects);
    EXPECT_EQ(srv.GetInt("open_files"), 0);
    EXPECT_FALSE(fs::exists(fs::path(Root()) / "big.vcf"));  // the aborted push left nothing
    for (const auto& e : fs::directory_iterator(Root())) {
      const std::string n = e.path().filename().string();
      if (n != "me.vcf") fs::remove(e.path());
    }
  }
  EXPECT_FALSE(fs::exists(fs::path(dir_.path()) / "up.vcf"));
}

// What the client reports when the transfer does not go as asked, one request per row: a refused
// push (and the exchange that still pulls, its close carrying the push's status), a refused pull,
// a card whose name the one name check refuses (kept as the default name), an abort in the middle
// of a push (the server keeps no part and the old file stays), local paths that name no file, a
// missing local file.
TEST_F(OppLibTwoStackTest, RefusalsAbortsAndBadPathsEndWithTheirStatus) {
  const std::string card = "BEGIN:VCARD\r\nN:Odd\r\nEND:VCARD\r\n";
  Make(Local(), "mine.vcf", "BEGIN:VCARD\r\nN:Mine\r\nEND:VCARD\r\n");
  Make(Local(), "big.vcf", Bytes(200000, 7));
  struct Row {
    std::vector<std::string> server;
    std::string step;
    const char* status;
    const char* object;  // the pulled card's name, "-" for none
  } rows[] = {
      {{"--deny-push", "1", "--card", "~cv~odd.vcf"}, "exch:mine.vcf", "3", "default.vcf"},
      {{"--deny-push", "2", "--card", "~cv~odd.vcf"}, "exch:mine.vcf", "6", "default.vcf"},
      {{"--deny-push", "1"}, "push:mine.vcf", "3", "-"},
      {{}, "pull", "3", "-"},
      {{}, "abort-push:big.vcf:3", "5", "-"},
      {{}, "push-raw:nobackslash.vcf", "1", "-"},
      {{}, "push-raw:" + Local() + "\\", "1", "-"},
      {{}, "push:absent.vcf", "2", "-"},
      {{}, "pull-to:", "1", "-"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.step);
    fs::remove_all(Root());
    fs::create_directories(Root());
    Make(Root(), "~cv~odd.vcf", card);
    Make(Root(), "big.vcf", "old");
    fs::remove(fs::path(Local()) / "default.vcf");
    std::vector<std::string> server = r.server;
    const bool connects = r.status != std::string("1");
    // Without a connection the server waits out 3 s of hub time.
    server.insert(server.end(), {"--until-ms", connects ? "20000" : "3000"});
    const stacklink::RunResult run = Run({Server(server), Client(r.step)});
    const stacklink::NodeResult& srv = run.nodes[0];
    const stacklink::NodeResult& cl = run.nodes[1];
    SCOPED_TRACE(Outputs(run));
    EXPECT_EQ(cl.Get("step_0"), r.status);
    EXPECT_EQ(srv.Get("events").find("1:1") != std::string::npos, connects) << "a connection, or none";
    EXPECT_EQ(cl.Has("object_0") ? cl.Get("object_0") : "-", r.object);
    if (std::string(r.object) == "default.vcf") EXPECT_EQ(Read(fs::path(Local()) / "default.vcf"), card);
    EXPECT_EQ(Names(Root()), "big.vcf,~cv~odd.vcf");
    EXPECT_EQ(Read(fs::path(Root()) / "big.vcf"), "old");
    EXPECT_EQ(srv.GetInt("open_files"), 0);
    EXPECT_EQ(cl.GetInt("open_files"), 0);
    EXPECT_EQ(cl.GetInt("state"), 0);
  }
}

// A server that asks for a password: the client has no authentication, so the request ends refused
// (status 3) without the connection ever being made; the peer is the generic OBEX server behind an
// object push record.
TEST_F(OppLibTwoStackTest, APasswordRequestEndsTheRequestWithoutAnExchange) {
  Make(Local(), "mine.vcf", "BEGIN:VCARD\r\nN:Mine\r\nEND:VCARD\r\n");
  stacklink::NodeSpec peer;
  peer.args = {"--role", "obex-server", "--scn", "5", "--target", "none", "--password", "secret", "--goep", "1",
               "--goep-class", "4357", "--goep-profile", "4357", "--expect-closes", "1", "--until-ms", "30000"};
  const stacklink::RunResult run = Run({peer, Client("push:mine.vcf;pull")});
  const stacklink::NodeResult& srv = run.nodes[0];
  const stacklink::NodeResult& cl = run.nodes[1];
  SCOPED_TRACE(Outputs(run));
  EXPECT_EQ(cl.Get("step_0"), "3");
  EXPECT_EQ(cl.Get("events"), "3:3,3:3");  // no open event: only the close, for each request
  EXPECT_EQ(srv.GetInt("connects"), 0);
  EXPECT_EQ(srv.GetInt("puts"), 0);
  EXPECT_EQ(cl.GetInt("open_files"), 0);
}

// Three servers on one channel serve three peers at once, each push under its own server handle
// (the peers start 300 ms apart: the stack pairs one device at a time).
TEST_F(OppLibTwoStackTest, ThreeServersOnOneChannelServeThreePeersAtOnce) {
  std::vector<stacklink::NodeSpec> nodes = {Server({"--servers", "3", "--closes", "3"})};
  for (int i = 0; i < 3; ++i) {
    const std::string name = "p" + std::to_string(i) + ".vcf";
    Make(Local(), name, Bytes(300000, 10 + i));
    nodes.push_back(Client("push:" + name));
    nodes.back().args.insert(nodes.back().args.end(), {"--start-ms", std::to_string(300 * i)});
  }
  const stacklink::RunResult run = Run(nodes);
  const stacklink::NodeResult& srv = run.nodes[0];
  SCOPED_TRACE(Outputs(run));
  EXPECT_EQ(srv.GetInt("started"), 3);
  std::string handles;
  for (int i = 0; i < 3; ++i) {
    const std::string name = "p" + std::to_string(i) + ".vcf";
    EXPECT_EQ(run.nodes[1 + i].Get("step_0"), "0");
    EXPECT_TRUE(Read(fs::path(Root()) / name) == Read(fs::path(Local()) / name)) << name;
  }
  // All three connections were open at once: every open came before the first close.
  const std::string events = srv.Get("events");
  for (const char* h : {"1:1", "2:1", "3:1", "1:4", "2:4", "3:4"}) EXPECT_NE(events.find(h), std::string::npos) << h;
  EXPECT_LT(events.find("3:1"), events.find(":4")) << events;
  EXPECT_EQ(srv.GetInt("open_files"), 0);
}

// An abort that comes while the server waits for a write's answer is answered only once that answer
// came: the client's close follows the answer's release, and no part of the object stays.
TEST_F(OppLibTwoStackTest, AnAbortDuringAPendingWriteIsAnsweredWhenTheWriteIs) {
  Make(Root(), "big.vcf", "old");
  Make(Local(), "big.vcf", Bytes(200000, 9));
  const stacklink::RunResult run = Run({Server({"--hold-write", "3"}), Client("abort-push:big.vcf:3")});
  const stacklink::NodeResult& srv = run.nodes[0];
  const stacklink::NodeResult& cl = run.nodes[1];
  SCOPED_TRACE(Outputs(run));
  EXPECT_EQ(cl.Get("step_0"), "5");
  ASSERT_TRUE(srv.Has("released_ms"));
  EXPECT_GE(cl.GetInt("close_ms_0"), srv.GetInt("released_ms"));
  // ... and at once then, not after a time-out of an abort left unanswered.
  EXPECT_LT(cl.GetInt("close_ms_0"), srv.GetInt("released_ms") + 1000);
  EXPECT_EQ(srv.Get("objects"), "-");
  EXPECT_EQ(Read(fs::path(Root()) / "big.vcf"), "old");
  EXPECT_EQ(Names(Root()), "big.vcf");
  EXPECT_EQ(srv.GetInt("open_files"), 0);
}
