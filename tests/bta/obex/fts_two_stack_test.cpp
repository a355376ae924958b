// The file transfer server on the simulated air (hub time): the server application on one node
// serving a program folder made here, our generic OBEX client (or a raw peer) on the other. Each
// row is a run of two nodes; every node ends with no GKI buffer left, and the folder on disk is
// checked after the run.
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

  // Node 0 the server, node 1 the client ("obex-client" with --steps, or another role).
  stacklink::RunResult Run(const std::vector<std::string>& server, const std::vector<std::string>& client,
                           const std::string& client_role = "obex-client") {
    stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir_.path());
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

TEST_F(FtsTwoStackTest, Probe) {
  Make("hello.txt", "hello");
  const stacklink::RunResult run = Run({}, {"--steps", "connect;list;get:hello.txt;put:new.bin:5000;disconnect", "--scn", "1"});
  std::cout << run.nodes[0].output << "\n----\n" << run.nodes[1].output << "\n";
  std::cout << Saved("list_1.xml") << "\n" << Names() << "\n";
}

}  // namespace
