// The main of every test executable. One executable holds the test files of a folder that link
// alike (cmake/Corvane.cmake), and each test registered there runs the cases of its own files
// alone: the files come as --corvane_sources=<a,b> or in CORVANE_TEST_SOURCES, each a path from
// the repository root. Without either, every case of the executable runs.
#include <gmock/gmock.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

// The executable's files (a generated list, null-terminated).
extern const char* const corvane_test_group_sources[];

namespace {

constexpr std::string_view kSourcesFlag = "--corvane_sources=";
constexpr const char* kSourcesVariable = "CORVANE_TEST_SOURCES";

// A case's file as the compiler named it: absolute, or relative to the build folder when the
// compiler cache has rewritten it.
std::string Slashed(std::string path) {
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

// The shorter of two names of one file ends the longer at a folder boundary.
bool SameFile(const std::string& a, const std::string& b) {
  const std::string& shorter = a.size() < b.size() ? a : b;
  const std::string& longer = a.size() < b.size() ? b : a;
  if (shorter == longer) return true;
  return longer.ends_with(shorter) && longer[longer.size() - shorter.size() - 1] == '/';
}

std::vector<std::string> Split(std::string_view list) {
  std::vector<std::string> out;
  while (!list.empty()) {
    const size_t comma = list.find(',');
    if (comma != 0) out.emplace_back(list.substr(0, comma));
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return out;
}

bool Contains(const std::vector<std::string>& files, const std::string& case_file) {
  for (const std::string& f : files) {
    if (SameFile(case_file, f)) return true;
  }
  return false;
}

// Narrows the filter to the chosen files' cases. A case from a file the executable does not list
// (a header, a file added to the test's target later) would belong to no test: that fails.
bool SelectSources(const std::vector<std::string>& chosen) {
  std::vector<std::string> all;
  for (const char* const* s = corvane_test_group_sources; *s != nullptr; ++s) all.emplace_back(*s);
  std::string others;
  bool orphans = false;
  const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
  for (int i = 0; i < unit.total_test_suite_count(); ++i) {
    const testing::TestSuite& suite = *unit.GetTestSuite(i);
    for (int j = 0; j < suite.total_test_count(); ++j) {
      const testing::TestInfo& info = *suite.GetTestInfo(j);
      const std::string file = Slashed(info.file());
      if (!Contains(all, file)) {
        std::fprintf(stderr, "%s.%s is defined in %s, which is not a source of its test\n",
                     info.test_suite_name(), info.name(), info.file());
        orphans = true;
      }
      if (!Contains(chosen, file)) {
        others += ':';
        others += info.test_suite_name();
        others += '.';
        others += info.name();
      }
    }
  }
  if (orphans) return false;
  if (!others.empty()) {
    std::string filter = GTEST_FLAG_GET(filter);
    if (filter.find('-') == std::string::npos) {
      others[0] = '-';
    }
    GTEST_FLAG_SET(filter, filter + others);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string sources;
  if (const char* env = std::getenv(kSourcesVariable)) {
    sources = env;
    // Test programs this one starts choose nothing by it.
#ifdef _WIN32
    _putenv_s(kSourcesVariable, "");
#else
    unsetenv(kSourcesVariable);
#endif
  }
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with(kSourcesFlag)) {
      sources = arg.substr(kSourcesFlag.size());
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  argv[argc] = nullptr;
  testing::InitGoogleMock(&argc, argv);
  if (!sources.empty() && !SelectSources(Split(sources))) return 1;
  return RUN_ALL_TESTS();
}
