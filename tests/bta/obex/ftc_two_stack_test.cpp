// The file transfer client on the simulated air (hub time): the client on one node with its local
// files in a program folder made here, our file transfer server on the other (its real service
// record). Each row is a run of two nodes; every node ends with no GKI buffer left, and both
// folders are checked on disk afterwards.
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

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return s;
}

class FtcTwoStackTest : public ::testing::Test {
 protected:
  FtcTwoStackTest() {
    fs::create_directories(Remote());
    fs::create_directories(Local());
  }

  std::string ServerProgram() const { return dir_.path() + "/server"; }
  std::string ClientProgram() const { return dir_.path() + "/client"; }
  std::string Remote() const { return ServerProgram() + "/test_files/fts"; }
  std::string Local() const { return ClientProgram() + "/test_files/ftc"; }
  static void Make(const std::string& folder, const std::string& rel, const std::string& bytes) {
    const fs::path p = fs::path(folder) / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  }
  static std::string Read(const std::string& folder, const std::string& rel) {
    return testsupport::ReadFile((fs::path(folder) / rel).string());
  }
  // The names in a folder, sorted, comma-separated.
  static std::string Names(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    std::string out;
    for (const std::string& n : names) out += (out.empty() ? "" : ",") + n;
    return out;
  }

  // Node 0 the server (`server_role`), node 1 the client.
  stacklink::RunResult Run(const std::vector<std::string>& client, const std::vector<std::string>& server = {},
                           const std::string& server_role = "fts-server") {
    stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir_.path());
    stacklink::NodeSpec s;
    s.args = server_role == "fts-server" ? With({"--role", "fts-server", "--root", ServerProgram()}, server)
                                         : With({"--role", server_role}, server);
    stacklink::NodeSpec c;
    c.args = With({"--role", "ftc-client", "--root", ClientProgram(), "--save-dir", dir_.path(), "--peer",
                   stacklink::StackHarness::ControllerAddress(0)},
                  client);
    stacklink::RunResult run = harness.Run({s, c});
    EXPECT_TRUE(run.all_connected);
    for (const stacklink::NodeResult& n : run.nodes) stacklink::ExpectCleanEnd(n);
    return run;
  }

  testsupport::TempFolder dir_{"ftc-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())};
};

// The main road on both transports: the server's record leads to L2CAP (with single response mode)
// or, with the record's PSM left out, to RFCOMM; the root is listed on its own after the connect,
// a file is got byte-identical, 1 MB is put, and the close ends with reason 0.
TEST_F(FtcTwoStackTest, MainRoadOverL2capAndRfcomm) {
  struct Air {
    const char* name;
    std::vector<std::string> server;
    std::vector<std::string> client;
    const char* version;  // the record's: 1.3 with the PSM, 1.0 without
  } airs[] = {
      {"rfcomm", {"--no-psm", "1"}, {"--srm", "1"}, "256"},
      {"l2cap_srm", {}, {"--srm", "1"}, "259"},
  };
  for (const Air& air : airs) {
    SCOPED_TRACE(air.name);
    fs::remove_all(Remote());
    fs::remove_all(Local());
    Make(Remote(), "notes.txt", Pattern(20000));
    Make(Remote(), "sub/inner.txt", "inner");
    Make(Local(), "big.bin", Pattern(1048576));
    const stacklink::RunResult run =
        Run(With(air.client, {"--steps", "open;get:notes.txt;put:big.bin;close"}), air.server);
    const stacklink::NodeResult& a = run.nodes[1];
    SCOPED_TRACE("server:\n" + run.nodes[0].output + "client:\n" + a.output);
    EXPECT_EQ(a.Get("step_0"), "8");  // the folder-browsing service
    EXPECT_EQ(a.Get("list_0_status"), "0");
    const std::string listing = testsupport::ReadFile(dir_.path() + "/list_0.xml");
    EXPECT_NE(listing.find("name=\"notes.txt\""), std::string::npos) << listing;
    EXPECT_NE(listing.find("<folder name=\"sub\""), std::string::npos) << listing;
    EXPECT_EQ(a.Get("step_1"), "0");
    EXPECT_EQ(a.Get("step_2"), "0");
    EXPECT_EQ(a.Get("step_3"), "0");
    EXPECT_EQ(a.Get("version"), air.version);
    EXPECT_TRUE(Read(Local(), "notes.txt") == Pattern(20000));
    EXPECT_TRUE(Read(Remote(), "big.bin") == Pattern(1048576));
    EXPECT_EQ(Names(Local()), "big.bin,notes.txt");
  }
}
}  // namespace
