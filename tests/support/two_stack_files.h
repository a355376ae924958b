// The base of the tests that run a file-moving server role on one stack_node and its client role on
// another over the simulated air (hub time): a scratch folder per test with the server's root and
// the client's local folder in it, the files made there and read back, and one run of both nodes
// that every run ends with the same checks.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/clean_end.h"
#include "tests/support/files.h"
#include "tests/support/stack_harness.h"

namespace stacklink {

// `n` bytes of a fixed pseudo-random run that `seed` picks.
inline std::string SeededBytes(size_t n, unsigned seed) {
  std::string s(n, '\0');
  unsigned x = seed;
  for (char& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  return s;
}

class TwoStackFilesTest : public ::testing::Test {
 protected:
  // The scratch folder is "<prefix>-<the test's name>".
  explicit TwoStackFilesTest(const std::string& prefix)
      : dir_(prefix + "-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())) {
    std::filesystem::create_directories(Root());
    std::filesystem::create_directories(Local());
  }

  std::string Root() const { return dir_.path() + "/root"; }    // the server's
  std::string Local() const { return dir_.path() + "/local"; }  // the client's

  // Writes `bytes` to `rel` under `base`, making the folders on the way.
  static void Make(const std::string& base, const std::string& rel, const std::string& bytes) {
    const std::filesystem::path p = std::filesystem::path(base) / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  }
  static std::string Read(const std::filesystem::path& p) { return testsupport::ReadFile(p.string()); }
  // The names in a folder, sorted, comma-separated.
  static std::string Names(const std::filesystem::path& p) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(p)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    std::string out;
    for (const std::string& n : names) out += (out.empty() ? "" : ",") + n;
    return out;
  }

  // The server `role` on Root(), then `extra`.
  NodeSpec ServerNode(const std::string& role, const std::vector<std::string>& extra = {}) const {
    NodeSpec s;
    s.args = {"--role", role, "--root", Root()};
    s.args.insert(s.args.end(), extra.begin(), extra.end());
    return s;
  }
  // The client `role` on Local() running `steps` against the first node, then `extra`.
  NodeSpec ClientNode(const std::string& role, const std::string& steps,
                      const std::vector<std::string>& extra = {}) const {
    NodeSpec c;
    c.args = {"--role", role, "--dir", Local(), "--peer", StackHarness::ControllerAddress(0), "--steps", steps};
    c.args.insert(c.args.end(), extra.begin(), extra.end());
    return c;
  }

  // Runs the nodes to their end: all of them connected to the hub, each ended clean.
  RunResult RunNodes(const std::vector<NodeSpec>& nodes) {
    return RunToCleanEnd(dir_.path(), nodes);
  }
  static std::string Outputs(const RunResult& run) {
    std::string out;
    for (size_t i = 0; i < run.nodes.size(); ++i) out += "node " + std::to_string(i) + ":\n" + run.nodes[i].output;
    return out;
  }

  testsupport::TempFolder dir_;
};

}  // namespace stacklink
