// A scratch file for a test's trace or stream, gone once closed.
//
// Not std::tmpfile(): Windows' C runtime (and Wine's) picks a name, frees it again and then opens
// it, so two test programs starting at the same moment can get the same name and one of them gets
// no file at all.
#pragma once

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

namespace testsupport {

inline std::FILE* ScratchFile() {
  static std::random_device seed;
  static std::mt19937_64 draw(static_cast<uint64_t>(seed()) << 32 | seed());
  const std::string path =
      (std::filesystem::temp_directory_path() / ("corvane-scratch-" + std::to_string(draw()) + ".tmp")).string();
#ifdef _WIN32
  // "D": deleted when closed.
  return std::fopen(path.c_str(), "w+bD");
#else
  std::FILE* f = std::fopen(path.c_str(), "w+b");
  if (f) std::remove(path.c_str());
  return f;
#endif
}

}  // namespace testsupport
