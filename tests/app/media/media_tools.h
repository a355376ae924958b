// The media tools the codec-module tests make their fixture files with and check them against
// (sbcenc, sbcinfo, ffmpeg, ...), run on the build machine. A missing tool fails the test naming
// it; scripts/setup installs them.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/bt_types.h"
#include "tests/support/files.h"

namespace media_tools {

using Bytes = std::vector<UINT8>;

#if !defined(_WIN32)
// The command's standard output.
inline std::string Shell(const std::string& cmd) {
  std::string out;
  std::FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[512];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

inline bool HaveTool(const char* name) {
  return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}
#endif

#define REQUIRE_MEDIA_TOOL(name) \
  ASSERT_TRUE(media_tools::HaveTool(name)) << name << " is missing: install the media tools with scripts/setup"

// The whole file (empty when it cannot be read).
inline Bytes ReadBytes(const std::string& path) {
  const std::string bytes = testsupport::ReadFile(path);
  return Bytes(bytes.begin(), bytes.end());
}

inline void WriteBytes(const std::string& path, const Bytes& data) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// The text after `key` up to the end of its line (e.g. "Frame length\t\t119 Bytes" -> "119 Bytes").
inline std::string Field(const std::string& text, const std::string& key) {
  const size_t at = text.find(key);
  if (at == std::string::npos) return "";
  size_t from = at + key.size();
  while (from < text.size() && (text[from] == '\t' || text[from] == ' ')) ++from;
  const size_t end = text.find('\n', from);
  return text.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

}  // namespace media_tools
