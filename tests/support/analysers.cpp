// The external protocol analysers, run over captures natively. Under the Windows build the tests
// run in an emulator, where the Linux analysers cannot be started: there the checks are left out.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/capture.h"

namespace testsupport {
namespace {

#ifndef _WIN32
// False (and the test failed, naming the tool) when `tool` is not installed.
bool RequireTool(const char* tool) {
  const std::string probe = std::string("command -v ") + tool + " >/dev/null 2>&1";
  if (std::system(probe.c_str()) == 0) return true;
  ADD_FAILURE() << tool << " is not installed: captures cannot be checked without it (scripts/setup "
                << "installs it)";
  return false;
}

std::string Run(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}
#endif

}  // namespace

void CheckCapture(const std::string& path) {
#ifdef _WIN32
  (void)path;
#else
  if (RequireTool("tshark")) {
    const std::string out = Run("tshark -r '" + path + "' -V 2>&1");
    EXPECT_FALSE(out.empty()) << "tshark printed nothing for " << path;
    EXPECT_EQ(out.find("Malformed"), std::string::npos) << out;
    EXPECT_EQ(out.find("Expert Info (Error"), std::string::npos) << out;
  }
  if (RequireTool("btmon")) {
    const std::string out = Run("btmon -r '" + path + "' 2>&1");
    EXPECT_FALSE(out.empty()) << "btmon printed nothing for " << path;
    EXPECT_EQ(out.find("invalid"), std::string::npos) << out;
  }
#endif
}

std::vector<std::string> TsharkFields(const std::string& path, const std::string& filter,
                                      const std::string& field) {
  std::vector<std::string> out;
#ifdef _WIN32
  (void)path;
  (void)filter;
  (void)field;
#else
  if (!RequireTool("tshark")) return out;
  const std::string text =
      Run("tshark -r '" + path + "' -Y '" + filter + "' -T fields -e '" + field + "' 2>/dev/null");
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
#endif
  return out;
}

}  // namespace testsupport
