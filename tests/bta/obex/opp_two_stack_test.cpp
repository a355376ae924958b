// The object push server and client on the simulated air (hub time): the server application on
// one node, our client application (or the generic OBEX client as a raw peer, or the SDP client)
// on the other, each in a program folder made here. Every node ends with no GKI buffer left; the
// folders on disk are checked after each run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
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

// Bytes of a given size that differ from one object to the next.
std::string Object(size_t size, char seed) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>(seed + i * 7 + i / 251);
  return s;
}

const std::string kCard21 = "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Doe;Jane\r\nTEL;CELL:+15550100\r\nEND:VCARD\r\n";
const std::string kCard30 = "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Roe;Rick\r\nFN:Rick Roe\r\nEND:VCARD\r\n";
const std::string kServerCard = "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Server;Sam\r\nEND:VCARD\r\n";

class OppTwoStackTest : public ::testing::Test {
 protected:
  OppTwoStackTest() {
    fs::create_directories(Ops());
    fs::create_directories(Opc());
  }

  std::string ServerProgram() const { return dir_.path() + "/server"; }
  std::string ClientProgram() const { return dir_.path() + "/client"; }
  std::string Ops() const { return ServerProgram() + "/test_files/ops"; }
  std::string Opc() const { return ClientProgram() + "/test_files/opc"; }
  static void Make(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }
  static std::string Read(const std::string& path) { return testsupport::ReadFile(path); }
  // The names in a folder, sorted, comma-separated.
  static std::string Names(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    std::string out;
    for (const std::string& n : names) out += (out.empty() ? "" : ",") + n;
    return out;
  }

  // Node 0 the server, node 1 the client (our opp-client, or another role with its own options).
  stacklink::RunResult Run(const std::vector<std::string>& server, const std::vector<std::string>& client,
                           uint64_t drop_ms = 0) {
    stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir_.path());
    if (drop_ms != 0) harness.DropLinkAt(drop_ms, 0, 1);
    stacklink::NodeSpec s;
    s.args = With({"--role", "opp-server", "--root", ServerProgram()}, server);
    stacklink::NodeSpec c;
    c.args = With({"--peer", stacklink::StackHarness::ControllerAddress(0)}, client);
    stacklink::RunResult run = harness.Run({s, c});
    EXPECT_TRUE(run.all_connected);
    for (const stacklink::NodeResult& n : run.nodes) stacklink::ExpectCleanEnd(n);
    return run;
  }
  std::vector<std::string> OurClient(const std::string& steps, const std::vector<std::string>& more = {}) {
    return With({"--role", "opp-client", "--root", ClientProgram(), "--steps", steps}, more);
  }
  std::vector<std::string> RawClient(const std::string& steps) {
    return {"--role", "obex-client", "--target", "none", "--scn", "1", "--save-dir", dir_.path(), "--steps", steps};
  }

  testsupport::TempFolder dir_{"opp-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())};
};

// The main road with every format: our client pushes each object of its folder to our server
// (one session, found once over SDP: L2CAP, single response mode) and pulls the default card.
TEST_F(OppTwoStackTest, PushesEachFormatAndPullsTheDefaultCard) {
  struct Obj {
    const char* name;
    std::string bytes;
    int format;  // as the server reports it
  };
  const std::vector<Obj> objs = {
      {"card.vcf", kCard21, 1},
      {"card30.vcd", kCard30, 2},
      {"meet.vcs", "BEGIN:VCALENDAR\r\nVERSION:1.0\r\nEND:VCALENDAR\r\n", 3},
      {"meet.ics", "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nEND:VCALENDAR\r\n", 4},
      {"memo.vnt", "BEGIN:VNOTE\r\nVERSION:1.1\r\nBODY:hi\r\nEND:VNOTE\r\n", 5},
      {"sms.vmg", "BEGIN:VMSG\r\nVERSION:1.1\r\nEND:VMSG\r\n", 6},
      {"photo.jpg", Object(200000, 'j'), 255},
  };
  std::string steps;
  for (const Obj& o : objs) {
    Make(Opc() + "/" + o.name, o.bytes);
    steps += std::string("push:") + o.name + ";";
  }
  steps += "pull";
  Make(Ops() + "/default_ops.vcf", kServerCard);
  const stacklink::RunResult run = Run({}, OurClient(steps, {"--single-op", "0"}));
  const stacklink::NodeResult& s = run.nodes[0];
  const stacklink::NodeResult& c = run.nodes[1];
  SCOPED_TRACE("server:\n" + s.output + "client:\n" + c.output);
  std::string want_server = "0,1";
  for (size_t i = 0; i < objs.size(); ++i) {
    EXPECT_EQ(c.Get("step_" + std::to_string(i)), "0") << objs[i].name;
    EXPECT_EQ(Read(Ops() + "/" + objs[i].name), objs[i].bytes) << objs[i].name;
    want_server += ",5/1/" + std::to_string(objs[i].format) + ",3/" + std::to_string(objs[i].format);
  }
  want_server += ",5/2/1,4,6";
  // Progress events (2) are left out of the comparison.
  std::string got = s.Get("events");
  std::string filtered;
  for (size_t at = 0; at <= got.size();) {
    const size_t end = std::min(got.find(',', at), got.size());
    const std::string item = got.substr(at, end - at);
    if (item != "2") filtered += (filtered.empty() ? "" : ",") + item;
    at = end + 1;
  }
  EXPECT_EQ(filtered, want_server);
  EXPECT_EQ(c.Get("step_" + std::to_string(objs.size())), "0");
  EXPECT_EQ(Read(Opc() + "/default_ops.vcf"), kServerCard);
  EXPECT_EQ(c.GetInt("sdp_searches"), 1);  // the open session is reused
  EXPECT_EQ(Names(Ops()), "card.vcf,card30.vcd,default_ops.vcf,meet.ics,meet.vcs,memo.vnt,photo.jpg,sms.vmg");
  EXPECT_NE(s.Get("mmi").find("2047/1"), std::string::npos) << s.Get("mmi");
  EXPECT_NE(c.Get("mmi").find("2044/0"), std::string::npos) << c.Get("mmi");
}

// The single-operation flag: on, each object gets a session (and a search) of its own; off, the
// second push goes over the open session. A push path ending in the separator sends nothing and
// closes with status 1.
TEST_F(OppTwoStackTest, SingleOperationAndAnEmptyObjectName) {
  Make(Opc() + "/a.vcf", kCard21);
  Make(Opc() + "/b.vcf", kCard30);
  struct Row {
    const char* single_op;
    int searches;
    int closes;
  } rows[] = {
      {"1", 2, 2},
      {"0", 1, 1},
  };
  for (const Row& r : rows) {
    const stacklink::RunResult run = Run({}, OurClient("push:a.vcf;push:b.vcf", {"--single-op", r.single_op}));
    const stacklink::NodeResult& c = run.nodes[1];
    SCOPED_TRACE(std::string("single-op ") + r.single_op + "\nclient:\n" + c.output);
    const std::string events = c.Get("events");
    int closes = 0;
    for (size_t at = events.find("5:"); at != std::string::npos; at = events.find("5:", at + 1)) ++closes;
    EXPECT_EQ(closes, r.closes) << events;
    EXPECT_EQ(c.GetInt("sdp_searches"), r.searches);
    EXPECT_EQ(Read(Ops() + "/b.vcf"), kCard30);
  }
  const stacklink::RunResult run = Run({}, OurClient("push-path:"));
  const stacklink::NodeResult& c = run.nodes[1];
  SCOPED_TRACE("client:\n" + c.output);
  EXPECT_EQ(c.Get("step_0"), "1");
  EXPECT_EQ(c.Get("events").find("4:"), std::string::npos) << c.Get("events");
}

// A card exchange: the own card pushed, the server's pulled. With the server's formats lacking
// vCard 2.1 the push is refused (status 1) and the pull still runs.
TEST_F(OppTwoStackTest, ExchangePushesThenPullsEvenWhenThePushIsRefused) {
  Make(Opc() + "/default_opc.vcf", kCard21);
  Make(Ops() + "/default_ops.vcf", kServerCard);
  struct Row {
    std::vector<std::string> server;
    const char* push_status;
    bool pushed;
  } rows[] = {
      {{}, "4:0", true},
      {{"--formats", "62"}, "4:1", false},
  };
  for (const Row& r : rows) {
    fs::remove(Ops() + "/default_opc.vcf");
    fs::remove(Opc() + "/default_ops.vcf");
    const stacklink::RunResult run = Run(r.server, OurClient("exch"));
    const stacklink::NodeResult& c = run.nodes[1];
    SCOPED_TRACE(std::string(r.push_status) + "\nserver:\n" + run.nodes[0].output + "client:\n" + c.output);
    EXPECT_NE(c.Get("events").find(std::string(r.push_status) + ","), std::string::npos) << c.Get("events");
    EXPECT_EQ(c.Get("step_0"), "0");
    EXPECT_EQ(fs::exists(Ops() + "/default_opc.vcf"), r.pushed);
    EXPECT_EQ(Read(Opc() + "/default_ops.vcf"), kServerCard);
  }
}

// The server's answers to a raw peer (the generic OBEX client over RFCOMM, no Target), byte for
// byte, under the format masks; nothing but the granted objects lands in the folder.
TEST_F(OppTwoStackTest, ServerAnswersEachRequestWithItsCode) {
  Make(Ops() + "/default_ops.vcf", kServerCard);
  struct Row {
    const char* step;
    const char* code;
  };
  struct Run_ {
    const char* formats;
    std::vector<Row> rows;
    const char* names;  // the folder afterwards
  } runs[] = {
      {"1",
       {{"put:card.VCF:100", "20"}, {"put:card.txt:100", "4F"}, {"put:note.vnt:50", "4F"}},
       "card.VCF,default_ops.vcf"},
      {"127",
       {{"put:card.txt:100", "20"},
        {"put::10", "40"},
        {"put:hex=2e2e2f782e766366:10", "40"},  // ../x.vcf
        {"put:CON.vcf:10", "40"},
        {"put:hex=610162:10", "40"},  // a control byte
        {"get:default_ops.vcf", "43"},
        {"get-type:text/x-vcard:default_ops.vcf", "43"},
        {"get-type:text/plain", "43"},
        {"get-type:TEXT/X-VCARD", "20"},
        {"get-type:text/x-vcard:empty", "20"},
        {"action:0", "51"},
        {"setpath:2:sub", "40"}},
       "card.txt,default_ops.vcf"},
  };
  for (const Run_& r : runs) {
    for (const auto& e : fs::directory_iterator(Ops()))
      if (e.path().filename() != "default_ops.vcf") fs::remove(e.path());
    std::string steps = "connect";
    for (const Row& row : r.rows) steps += std::string(";") + row.step;
    const stacklink::RunResult run = Run({"--formats", r.formats}, RawClient(steps));
    const stacklink::NodeResult& c = run.nodes[1];
    SCOPED_TRACE(std::string("formats ") + r.formats + "\nserver:\n" + run.nodes[0].output + "client:\n" + c.output);
    EXPECT_EQ(c.Get("step_0"), "20");
    for (size_t i = 0; i < r.rows.size(); ++i)
      EXPECT_EQ(c.Get("step_" + std::to_string(i + 1)), r.rows[i].code) << r.rows[i].step;
    EXPECT_EQ(Names(Ops()), r.names);
    if (std::string(r.formats) == "127") {
      // The pulls got the default card, with its name; the set-path ended the connection.
      EXPECT_EQ(Read(dir_.path() + "/get_9.bin"), kServerCard);
      EXPECT_EQ(Read(dir_.path() + "/get_10.bin"), kServerCard);
      EXPECT_EQ(run.nodes[0].Get("events").substr(run.nodes[0].Get("events").size() - 3), "4,6");
    }
  }
}

// Pushes that do not finish leave the old file of that name as it was and no temporary: an abort
// (answered only after the write under way), the link lost mid-Put, and a server disabled while a
// write is held. A pull the link loss ends leaves nothing in the client's folder.
TEST_F(OppTwoStackTest, UnfinishedTransfersLeaveNoPartialFile) {
  const std::string old_bytes = "the old card";
  struct Row {
    const char* what;
    std::vector<std::string> server;
    std::vector<std::string> client;
    uint64_t drop_ms;
  } rows[] = {
      {"abort", {}, RawClient("connect;abort-put:big.bin:300000;disconnect"), 0},
      {"link loss", {}, RawClient("connect;put:big.bin:1000000"), 2500},
      {"disable", {"--hold-write", "3"}, RawClient("connect;put:big.bin:300000"), 0},
  };
  for (const Row& r : rows) {
    Make(Ops() + "/big.bin", old_bytes);
    const stacklink::RunResult run = Run(r.server, r.client, r.drop_ms);
    SCOPED_TRACE(std::string(r.what) + "\nserver:\n" + run.nodes[0].output + "client:\n" + run.nodes[1].output);
    EXPECT_EQ(Read(Ops() + "/big.bin"), old_bytes);
    EXPECT_EQ(Names(Ops()), "big.bin");
    EXPECT_EQ(run.nodes[0].Get("events").find(",3/"), std::string::npos) << run.nodes[0].Get("events");
    if (std::string(r.what) == "abort") {
      EXPECT_EQ(run.nodes[1].Get("step_1"), "20");
    }
    if (std::string(r.what) == "disable") {
      EXPECT_EQ(run.nodes[0].GetInt("disabled_before_release"), 0);
    }
  }
  // The pull.
  Make(Ops() + "/default_ops.vcf", Object(1000000, 'p'));
  const stacklink::RunResult run = Run({}, OurClient("pull"), 2500);
  const stacklink::NodeResult& c = run.nodes[1];
  SCOPED_TRACE("client:\n" + c.output);
  EXPECT_EQ(c.Get("step_0"), "close:1");
  EXPECT_TRUE(fs::is_empty(Opc())) << Names(Opc());
}

// A disable while connected ends the session with the close event; the next enable starts clean
// (its first pull searches again).
TEST_F(OppTwoStackTest, DisableWhileConnectedThenEnableAgain) {
  Make(Opc() + "/a.vcf", kCard21);
  Make(Ops() + "/default_ops.vcf", kServerCard);
  const stacklink::RunResult run = Run({}, OurClient("push:a.vcf;disable;enable;pull", {"--single-op", "0"}));
  const stacklink::NodeResult& c = run.nodes[1];
  SCOPED_TRACE("client:\n" + c.output);
  EXPECT_EQ(c.Get("step_0"), "0");
  EXPECT_EQ(c.Get("step_1"), "0");  // the close event, with the last operation's status
  EXPECT_NE(c.Get("step_2"), "hang");
  EXPECT_EQ(c.Get("step_3"), "0");
  EXPECT_EQ(c.GetInt("sdp_searches"), 1);
  EXPECT_EQ(Read(Opc() + "/default_ops.vcf"), kServerCard);
}

// The record as an SDP client reads it: channel, the GOEP L2CAP PSM, version 1.2 and exactly the
// formats of the mask.
TEST_F(OppTwoStackTest, TheRecordListsTheFormatsOfTheMask) {
  struct Row {
    const char* formats;
    const char* list;
  } rows[] = {{"127", "01 02 03 04 05 06 FF"}, {"5", "01 03"}, {"64", "FF"}};
  for (const Row& r : rows) {
    const stacklink::RunResult run =
        Run({"--formats", r.formats}, {"--role", "sdp-client", "--searches", "opp", "--start-ms", "1000"});
    const stacklink::NodeResult& c = run.nodes[1];
    SCOPED_TRACE(std::string("formats ") + r.formats + "\n" + c.output);
    EXPECT_EQ(c.GetInt("opp_found"), 1);
    EXPECT_EQ(c.GetInt("opp_channel"), run.nodes[0].GetInt("scn"));
    EXPECT_EQ(c.GetInt("opp_psm"), run.nodes[0].GetInt("psm"));
    EXPECT_EQ(c.GetInt("opp_version"), 0x0102);
    EXPECT_EQ(c.Get("opp_formats"), r.list);
  }
}

}  // namespace
