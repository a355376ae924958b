// The test main's choice of cases: a test that shares its executable with other files runs its own
// files' cases, with or beside a filter, and a case that is in none of the executable's files
// fails the run instead of going missing.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <vector>
#include <sys/wait.h>

namespace {

// status is the program's exit code, or -1 when the shell could not be started or the command did
// not exit by itself, for example when a signal ended it.
struct Outcome {
  int status;
  std::string output;
};

// Runs the command through the shell with standard error joined to standard output, because the
// probe reports a misplaced case on standard error while it prints the case list on standard
// output.
Outcome Start(const std::string& command) {
  Outcome run{-1, ""};
  FILE* out = popen((command + " 2>&1").c_str(), "r");
  if (out == nullptr) return run;
  std::array<char, 256> chunk;
  while (fgets(chunk.data(), chunk.size(), out) != nullptr) run.output += chunk.data();
  const int status = pclose(out);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

constexpr const char* kA = "tests/support/test_main/probe_a.cpp";
constexpr const char* kB = "tests/support/test_main/probe_b.cpp";

// listed must be in sorted order, since the test sorts what it reads before comparing. Arguments
// that start with "env " are a whole command with the program in it; others are appended to the
// probe's path.
struct Choice {
  const char* what;
  std::string arguments;
  std::vector<std::string> listed;
};

TEST(TestMain, RunsTheChosenFilesCases) {
  const Choice choices[] = {
      {"no choice: every case", "", {"ProbeA.Case", "ProbeB.Case", "ProbeShared.FromA", "ProbeShared.FromB"}},
      {"one file", std::string("--corvane_sources=") + kA, {"ProbeA.Case", "ProbeShared.FromA"}},
      {"the other file", std::string("--corvane_sources=") + kB, {"ProbeB.Case", "ProbeShared.FromB"}},
      {"both files", std::string("--corvane_sources=") + kB + "," + kA,
       {"ProbeA.Case", "ProbeB.Case", "ProbeShared.FromA", "ProbeShared.FromB"}},
      {"in the environment", std::string("env CORVANE_TEST_SOURCES=") + kB + " " + CORVANE_PROBE,
       {"ProbeB.Case", "ProbeShared.FromB"}},
      {"beside a filter", std::string("--gtest_filter=ProbeShared.*:ProbeB.* --corvane_sources=") + kA,
       {"ProbeShared.FromA"}},
      {"beside a filter of exclusions", std::string("--gtest_filter=-ProbeA.* --corvane_sources=") + kA,
       {"ProbeShared.FromA"}},
      {"beside a filter with exclusions", std::string("--gtest_filter=*-ProbeShared.FromA --corvane_sources=") + kA,
       {"ProbeA.Case"}},
  };
  for (const Choice& c : choices) {
    const bool env = c.arguments.starts_with("env ");
    const Outcome run = Start(env ? c.arguments + " --gtest_list_tests" : std::string(CORVANE_PROBE) + " --gtest_list_tests " + c.arguments);
    ASSERT_EQ(run.status, 0) << c.what << "\n" << run.output;
    // --gtest_list_tests prints "Suite." lines and indented case lines.
    std::vector<std::string> listed;
    std::string suite;
    size_t at = 0;
    while (at < run.output.size()) {
      size_t end = run.output.find('\n', at);
      if (end == std::string::npos) end = run.output.size();
      const std::string line = run.output.substr(at, end - at);
      at = end + 1;
      // A case line is joined to the last suite line: "ProbeA." followed by "  Case" gives
      // "ProbeA.Case".
      if (line.starts_with("  ")) {
        listed.push_back(suite + line.substr(2));
      } else if (!line.empty()) {
        suite = line;
      }
    }
    // ProbeShared has cases in both probe files, so the printed order depends on how they were
    // registered; sorting takes that out of the comparison.
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, c.listed) << c.what;
  }
}

// The choice is made before the tests run, so listing mode is enough to see it fail: the orphan
// check makes main return 1 and name ProbeB.Case, although only probe_a.cpp was chosen.
TEST(TestMain, ACaseOutsideTheListedFilesFailsTheRun) {
  const Outcome run = Start(std::string(CORVANE_PROBE_WITHOUT_B) + " --gtest_list_tests --corvane_sources=" + kA);
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.output.find("ProbeB.Case is defined in"), std::string::npos) << run.output;
  // Without a choice nothing is checked: every case runs.
  EXPECT_EQ(Start(std::string(CORVANE_PROBE_WITHOUT_B) + " --gtest_list_tests").status, 0);
}

}  // namespace
