#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <system_error>

#include "os/fs.h"
#include "os/sync.h"

namespace testsupport {

std::string TempPath(const std::string& name) {
  return (std::filesystem::temp_directory_path() / name).string();
}

namespace {
// Removes a file or a folder with everything in it. Windows refuses to delete a read-only file, so
// each entry is made writable first: a test that left one behind (a permission test does) would
// otherwise keep its folder, and the next process given the same id and test name would start in it.
void RemoveTree(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ignored;
  fs::permissions(path, fs::perms::owner_write, fs::perm_options::add, ignored);
  std::error_code walk;
  for (fs::recursive_directory_iterator it(path, walk), end; !walk && it != end; it.increment(walk)) {
    fs::permissions(it->path(), fs::perms::owner_write, fs::perm_options::add, ignored);
  }
  fs::remove_all(path, ignored);
}

// The scratch files this process named, removed when it ends.
struct ProcessScratch {
  os::Mutex lock;
  std::set<std::string> paths;
  ~ProcessScratch() {
    for (const std::string& p : paths) RemoveTree(p);
  }
};
}  // namespace

std::string ProcessTempPath(const std::string& name) {
  static ProcessScratch scratch;
  std::string path = TempPath("corvane-" + std::to_string(os::ProcessId()) + "-" + name);
  std::lock_guard<os::Mutex> hold(scratch.lock);
  scratch.paths.insert(path);
  return path;
}

std::string ReadFile(const std::string& path) {
  std::string out;
  std::FILE* f = os::OpenFile(path, "rb");
  if (!f) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  return out;
}

std::map<std::string, std::vector<std::string>> ReadSections(const std::string& path) {
  std::map<std::string, std::vector<std::string>> out;
  const std::string text = ReadFile(path);
  std::vector<std::string>* current = nullptr;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (line.rfind("== ", 0) == 0) {
      current = &out[line.substr(3)];
    } else if (current != nullptr) {
      current->push_back(line);
    }
  }
  return out;
}

TempFolder::TempFolder(const std::string& name)
    : path_(TempPath("corvane-" + name + "-" + std::to_string(os::ProcessId()))) {
  RemoveTree(path_);
  std::error_code ignored;
  std::filesystem::create_directories(path_, ignored);
}

TempFolder::~TempFolder() {
  if (::testing::Test::HasFailure()) {
    std::printf("kept %s\n", path_.c_str());
    return;
  }
  RemoveTree(path_);
}

std::string TempFolder::File(const std::string& name) const {
  return (std::filesystem::path(path_) / name).string();
}

}  // namespace testsupport
