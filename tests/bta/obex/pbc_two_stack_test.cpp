// The phone book client on the simulated air (hub time): the client application on one node with
// its program folder made here, our phone book server on the other serving a generated store. Each
// row is a run of two nodes; every node ends with no GKI buffer left, and the client's folder is
// checked on disk afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/clean_end.h"
#include "tests/support/files.h"
#include "tests/support/stack_harness.h"

namespace {

namespace fs = std::filesystem;

const char* const kUid2 = "00000000000000000000000000000002";  // the store's UID of 1.vcf

std::vector<std::string> With(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::string Card(const std::string& n, const std::string& tel) {
  return "BEGIN:VCARD\r\nVERSION:2.1\r\nN:" + n + "\r\nTEL;CELL:" + tel + "\r\nEND:VCARD\r\n";
}

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class PbcTwoStackTest : public ::testing::Test {
 protected:
  PbcTwoStackTest() {
    const std::vector<std::string> names = {"Owner;Test", "Brook;Alma", "Cole;Dana", "Avery;Jo"};
    std::string all;
    for (size_t i = 0; i < names.size(); ++i) {
      const std::string c = Card(names[i], "555 010" + std::to_string(i));
      all += c;
      Make("telecom/pb/" + std::to_string(i) + ".vcf", c);
    }
    Make("telecom/pb.vcf", all);
    book_ = all;
    Make("telecom/mch.vcf", Card("Call;Missed", "555 0201"));
    Make("telecom/fav.vcf", Card("Fav;One", "555 0301"));
    fs::create_directories(Local());
  }

  std::string Server() const { return dir_.path() + "/server"; }
  std::string Client() const { return dir_.path() + "/client"; }
  std::string Local() const { return Client() + "/test_files/pbc"; }
  void Make(const std::string& rel, const std::string& bytes) {
    const fs::path p = fs::path(Server()) / "test_files/pbs" / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  }
  std::string Stored(const std::string& rel) const { return testsupport::ReadFile(Local() + "/" + rel); }
  std::string Names() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(Local())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    std::string out;
    for (const std::string& n : names) out += (out.empty() ? "" : ",") + n;
    return out;
  }

  // Node 0 the server, node 1 the client.
  // `actions` adds the harness's actions (a link lost) before the run.
  stacklink::RunResult Run(const std::vector<std::string>& server, const std::vector<std::string>& client,
                           const std::function<void(stacklink::StackHarness&)>& actions = {}) {
    stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir_.path());
    if (actions) actions(harness);
    stacklink::NodeSpec s;
    s.args = With({"--role", "pbs-server", "--root", Server()}, server);
    stacklink::NodeSpec c;
    c.args = With({"--role", "pbc-client", "--root", Client(), "--save-dir", dir_.path(), "--peer",
                   stacklink::StackHarness::ControllerAddress(0)},
                  client);
    stacklink::RunResult run = harness.Run({s, c});
    EXPECT_TRUE(run.all_connected);
    for (const stacklink::NodeResult& n : run.nodes) stacklink::ExpectCleanEnd(n);
    return run;
  }

  std::string book_;
  testsupport::TempFolder dir_{"pbc-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())};
};

// The whole book, a missed-calls book under SIM1-less naming, cards by handle and by UID, a
// listing with order, search value and attribute, the folder walk down to pb and back up, and a
// card the server does not have.
TEST_F(PbcTwoStackTest, MainRoad) {
  const stacklink::RunResult run =
      Run({"--repositories", "1", "--features", "3"},
          {"--order", "1", "--attr", "0", "--features", "0x3F", "--steps",
           std::string("open;pb:telecom/pb.vcf:50:0;pb:telecom/mch.vcf:50:0;chdir:telecom;chdir:pb;card:1.vcf;card:") +
               kUid2 + ";list::Brook:50:0;up;up;card:9.vcf;close"});
  const stacklink::NodeResult& c = run.nodes[1];
  SCOPED_TRACE("server:\n" + run.nodes[0].output + "client:\n" + c.output);
  EXPECT_EQ(c.Get("step_0"), "20");
  EXPECT_EQ(c.Get("peer_features"), "3");
  EXPECT_EQ(c.Get("step_1"), "0");
  EXPECT_EQ(c.Get("pb_1"), "0/0");  // the phone book event came, with no size in a pull
  EXPECT_EQ(c.Get("step_2"), "0");
  EXPECT_EQ(c.Get("step_3"), "0");
  EXPECT_EQ(c.Get("path_3"), "\\telecom|telecom");
  EXPECT_EQ(c.Get("path_4"), "\\telecom\\pb|pb");
  EXPECT_EQ(c.Get("step_5"), "0");
  EXPECT_EQ(c.Get("step_6"), "0");
  EXPECT_EQ(c.Get("step_7"), "0");
  EXPECT_EQ(c.Get("entries_7"), "1");
  EXPECT_EQ(c.Get("step_8"), "0");
  EXPECT_EQ(c.Get("path_8"), "\\telecom|telecom");
  EXPECT_EQ(c.Get("path_9"), "|");
  EXPECT_EQ(c.Get("step_10"), "3");  // no such card: nothing is left of it
  EXPECT_EQ(c.Get("step_11"), "closed");
  EXPECT_EQ(Stored("pb.vcf"), book_);
  EXPECT_NE(Stored("mch.vcf").find("N:Call;Missed"), std::string::npos);
  EXPECT_NE(Stored("1.vcf").find("N:Brook;Alma"), std::string::npos);
  EXPECT_NE(Stored(std::string(kUid2) + ".vcf").find("N:Brook;Alma"), std::string::npos);
  const std::string listing = testsupport::ReadFile(dir_.path() + "/list_7.xml");
  EXPECT_NE(listing.find("Brook;Alma"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("Cole;Dana"), std::string::npos) << listing;
  EXPECT_EQ(Names(), std::string("00000000000000000000000000000002.vcf,1.vcf,mch.vcf,pb.vcf"));
}

// A size query leaves no file; without the favourites repository "telecom/fav.vcf" is refused
// before anything is sent (the server sees only the other get).
TEST_F(PbcTwoStackTest, SizeQueryAndRepositoryCheck) {
  const stacklink::RunResult run = Run({"--repositories", "1"},
                                       {"--steps", "open;pb:telecom/pb.vcf:0:0;pb:telecom/fav.vcf:50:0;close"});
  const stacklink::NodeResult& c = run.nodes[1];
  SCOPED_TRACE("server:\n" + run.nodes[0].output + "client:\n" + c.output);
  EXPECT_EQ(c.Get("step_1"), "0");
  EXPECT_EQ(c.Get("pb_1"), "4/1");
  EXPECT_NE(c.Get("events").find("8,6:0,6:1"), std::string::npos) << c.Get("events");
  EXPECT_EQ(c.Get("step_2"), "1");
  EXPECT_EQ(c.Get("progress"), "0");
  EXPECT_EQ(Names(), "");
  // One get reached the server's store: the size query.
  EXPECT_EQ(Count(run.nodes[0].Get("events"), "5/"), 1) << run.nodes[0].Get("events");
}

// An abort while the server has stopped answering: the abort goes out, 3 s later the disconnect,
// 3 s after that the client ends the session itself; the old local book stays as it was.
TEST_F(PbcTwoStackTest, AbortAgainstASilentServer) {
  std::string big;
  for (int i = 0; i < 300; ++i) big += Card("Name" + std::to_string(i) + ";Long Enough To Fill Packets", "555 0000");
  Make("telecom/pb.vcf", big);
  std::ofstream(Local() + "/pb.vcf", std::ios::binary) << "old book";
  const stacklink::RunResult run =
      Run({"--stall-read-after", "1"}, {"--steps", "open;abort-get:telecom/pb.vcf:0;wait-close"});
  const stacklink::NodeResult& c = run.nodes[1];
  SCOPED_TRACE("server:\n" + run.nodes[0].output + "client:\n" + c.output);
  EXPECT_EQ(c.Get("step_1"), "6");
  const long long abort_ms = std::atoll(c.Get("abort_ms").c_str());
  const long long close_ms = std::atoll(c.Get("close_ms").c_str());
  ASSERT_GT(abort_ms, 0);
  // Two 3 s response timers on the BTA timer's ticks.
  EXPECT_GE(close_ms - abort_ms, 5900);
  EXPECT_LE(close_ms - abort_ms, 6100);
  EXPECT_EQ(Stored("pb.vcf"), "old book");
  EXPECT_EQ(Names(), "pb.vcf");
}

// A pull the session ends under: the link lost while the server has stopped answering, the server
// silent until the OBEX layer's time-out, and the client disabled. Each ends the get aborted (6)
// before the close; the old local book stays and no temporary is left.
TEST_F(PbcTwoStackTest, SessionEndsUnderAPull) {
  std::string big;
  for (int i = 0; i < 300; ++i) big += Card("Name" + std::to_string(i) + ";Long Enough To Fill Packets", "555 0000");
  Make("telecom/pb.vcf", big);
  struct Row {
    const char* name;
    std::vector<std::string> server;
    const char* steps;
    bool drop;  // at 3 s
    const char* events;
    long long end_from, end_to;  // the get's end event, node time in ms
  } rows[] = {
      {"link_lost", {"--stall-read-after", "1"}, "open;pb:telecom/pb.vcf:65535:0;wait-close", true, "0,1,8,6:6,2",
       22000, 24000},  // the supervision time-out, 20 s after the drop
      {"obex_timeout", {"--stall-read-after", "1"}, "open;pb:telecom/pb.vcf:65535:0;wait-close", false,
       "0,1,8,6:6,2", 60000, 62000},  // 60 s after the request
      {"disabled", {}, "open;disable-get:telecom/pb.vcf:1;wait-close", false, "0,1,8,6:6,2,9", 1000, 2000},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    fs::remove_all(Local());
    fs::create_directories(Local());
    std::ofstream(Local() + "/pb.vcf", std::ios::binary) << "old book";
    const stacklink::RunResult run = Run(r.server, {"--steps", r.steps}, [&](stacklink::StackHarness& h) {
      if (r.drop) h.DropLinkAt(3000, 0, 1);
    });
    const stacklink::NodeResult& c = run.nodes[1];
    SCOPED_TRACE("server:\n" + run.nodes[0].output + "client:\n" + c.output);
    EXPECT_EQ(c.Get("step_1"), "6");
    EXPECT_EQ(c.Get("step_2"), "closed");
    EXPECT_EQ(c.Get("events"), r.events);
    EXPECT_GE(c.GetInt("get_end_ms"), r.end_from);
    EXPECT_LE(c.GetInt("get_end_ms"), r.end_to);
    EXPECT_EQ(Stored("pb.vcf"), "old book");
    EXPECT_EQ(Names(), "pb.vcf");
  }
}

// The value of the Application Parameters header (0x4C) in a request's bytes (spaced hex, from the
// opcode on), in plain hex; "-" without one.
std::string AppParamsOf(std::string hex) {
  hex.erase(std::remove(hex.begin(), hex.end(), ' '), hex.end());
  std::vector<int> b;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) b.push_back(std::stoi(hex.substr(i, 2), nullptr, 16));
  size_t at = 3;
  while (at < b.size()) {
    const int hi = b[at];
    size_t len = 0;
    if ((hi & 0xC0) == 0x80) len = 2;
    else if ((hi & 0xC0) == 0xC0) len = 5;
    else if (at + 2 < b.size()) len = static_cast<size_t>((b[at + 1] << 8) | b[at + 2]);
    if (len == 0 || at + len > b.size()) return "?";
    if (hi == 0x4C) return hex.substr(2 * (at + 3), 2 * (len - 3));
    at += len;
  }
  return "-";
}

// Reset of new missed calls and the vCard selector with its operator, byte for byte as a server
// receives them (a generic OBEX server behind a phone book record with the features given): each
// goes out only when both sides have its feature (0x20, 0x10) and it is asked for, in its place
// among the other parameters.
TEST_F(PbcTwoStackTest, ResetAndSelectorOnTheAir) {
  struct Row {
    const char* local;  // features
    const char* peer;
    const char* step;
    const char* params;
  } rows[] = {
      {"0x30", "0x30", "bta-pb:telecom/pb.vcf:10:0:1:0x8000000000000081:1",
       "070100" "0402000A" "0F0101" "0C088000000000000081" "0E0101"},
      {"0x30", "0x30", "bta-pb:telecom/pb.vcf:10:3:0:0:1", "070100" "0402000A" "05020003"},
      {"0x30", "0x10", "bta-pb:telecom/pb.vcf:10:0:1:0x81:0", "070100" "0402000A" "0C080000000000000081" "0E0100"},
      {"0x20", "0x30", "bta-pb:telecom/pb.vcf:10:0:1:0x81:0", "070100" "0402000A" "0F0101"},
      {"0x30", "0", "bta-pb:telecom/pb.vcf:10:0:1:0x81:0", "070100" "0402000A"},
      {"0x30", "0x30", "bta-list:telecom/pb:65535:0:1:0x3:1", "0F0101" "0C080000000000000003" "0E0101"},
      {"0x30", "0x30", "bta-list:telecom/pb:5:2:1:0:0", "04020005" "05020002" "0F0101"},
  };
  const std::vector<std::string> pse = {"--over", "l2cap", "--target", "any", "--goep", "1",
                                        "--goep-class", "4399", "--goep-profile", "4400"};
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.step) + " local " + r.local + " peer " + r.peer);
    stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir_.path());
    stacklink::NodeSpec s;
    s.args = With({"--role", "obex-server", "--goep-features", r.peer}, pse);
    stacklink::NodeSpec c;
    c.args = {"--role", "pbc-client", "--root", Client(), "--peer", stacklink::StackHarness::ControllerAddress(0),
              "--features", r.local, "--steps", std::string("open;") + r.step + ";close"};
    const stacklink::RunResult run = harness.Run({s, c});
    EXPECT_TRUE(run.all_connected);
    for (const stacklink::NodeResult& n : run.nodes) stacklink::ExpectCleanEnd(n);
    SCOPED_TRACE("server:\n" + run.nodes[0].output + "client:\n" + run.nodes[1].output);
    EXPECT_EQ(run.nodes[1].Get("step_0"), "20");
    EXPECT_EQ(run.nodes[1].Get("step_1"), "3");  // the server has no such object
    EXPECT_EQ(AppParamsOf(run.nodes[0].Get("last_get")), r.params);
  }
}

struct AuthRow {
  const char* password;
  const char* open;        // step_0
  const char* challenges;
};

// The configured password connects; a wrong one is challenged again and the second challenge
// ends the session.
TEST_F(PbcTwoStackTest, Authentication) {
  for (const AuthRow& r : {AuthRow{"8605", "20", "1"}, AuthRow{"1111", "close", "2"}}) {
    SCOPED_TRACE(r.password);
    const stacklink::RunResult run =
        Run({"--authen", "1", "--key", "8605"}, {"--password", r.password, "--steps", "open;close"});
    const stacklink::NodeResult& c = run.nodes[1];
    SCOPED_TRACE("server:\n" + run.nodes[0].output + "client:\n" + c.output);
    EXPECT_EQ(c.Get("step_0"), r.open);
    EXPECT_EQ(c.Get("challenges"), r.challenges);
  }
}

}  // namespace
