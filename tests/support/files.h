// Files and folders for tests: scratch paths that do not collide with other test programs running
// at the same time, and whole-file reads.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace testsupport {

// `name` in the system's folder for temporary files.
std::string TempPath(const std::string& name);

// A scratch file of this process: "<temp>/corvane-<process id>-<name>", so the same test run twice
// at once (ctest runs each case in a process of its own) never shares it. Removed when the process
// ends.
std::string ProcessTempPath(const std::string& name);

// The whole file ("" when it cannot be read).
std::string ReadFile(const std::string& path);

// A golden file of named sections: "== <name>" opens a section, every line after it belongs to it
// exactly as written (trailing blanks included); lines before the first section are passed over.
std::map<std::string, std::vector<std::string>> ReadSections(const std::string& path);

// A folder of its own for one test: "<temp>/corvane-<name>-<process id>", created empty. It is
// removed again when the test passed and kept for a look when it failed.
class TempFolder {
 public:
  explicit TempFolder(const std::string& name);
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }
  // `name` inside the folder.
  std::string File(const std::string& name) const;

 private:
  std::string path_;
};

}  // namespace testsupport
