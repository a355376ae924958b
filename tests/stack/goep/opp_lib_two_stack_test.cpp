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

#include "tests/support/clean_end.h"
#include "tests/support/files.h"
#include "tests/support/stack_harness.h"

namespace {

namespace fs = std::filesystem;

std::string Bytes(size_t n, unsigned seed) {
  std::string s(n, '\0');
  unsigned x = seed;
  for (char& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  return s;
}

class OppLibTwoStackTest : public ::testing::Test {
 protected:
  OppLibTwoStackTest() {
    fs::create_directories(Root());
    fs::create_directories(Local());
  }
  std::string Root() const { return dir_.path() + "/root"; }
  std::string Local() const { return dir_.path() + "/local"; }
  static void Make(const std::string& base, const std::string& rel, const std::string& bytes) {
    std::ofstream(fs::path(base) / rel, std::ios::binary) << bytes;
  }
  static std::string Read(const fs::path& p) { return testsupport::ReadFile(p.string()); }
  static std::string Names(const fs::path& p) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(p)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    std::string out;
    for (const std::string& n : names) out += (out.empty() ? "" : ",") + n;
    return out;
  }
  static std::string Steps(const std::vector<std::string>& steps) {
    std::string out;
    for (const std::string& s : steps) out += (out.empty() ? "" : ";") + s;
    return out;
  }

  stacklink::NodeSpec Server(const std::vector<std::string>& extra = {}) const {
    stacklink::NodeSpec s;
    s.args = {"--role", "opp-lib-server", "--root", Root()};
    s.args.insert(s.args.end(), extra.begin(), extra.end());
    return s;
  }
  stacklink::NodeSpec Client(const std::string& steps) const {
    stacklink::NodeSpec c;
    c.args = {"--role", "opp-lib-client", "--dir", Local(), "--peer", stacklink::StackHarness::ControllerAddress(0),
              "--steps", steps};
    return c;
  }
  stacklink::RunResult Run(const std::vector<stacklink::NodeSpec>& nodes) {
    stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir_.path());
    stacklink::RunResult run = harness.Run(nodes);
    EXPECT_TRUE(run.all_connected);
    for (const stacklink::NodeResult& n : run.nodes) stacklink::ExpectCleanEnd(n);
    return run;
  }
  static std::string Outputs(const stacklink::RunResult& run) {
    std::string out;
    for (size_t i = 0; i < run.nodes.size(); ++i) out += "node " + std::to_string(i) + ":\n" + run.nodes[i].output;
    return out;
  }

  testsupport::TempFolder dir_{"opplib-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())};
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
    EXPECT_EQ(Read(fs::path(Root()) / rows[i].name), Read(fs::path(Local()) / rows[i].name)) << rows[i].name;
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
