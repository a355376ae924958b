/*
 * Returns the executable's folder and the temporary folder, preferring an override and otherwise
 * asking the os layer on each call. A mutex guards the overrides. Both sources pass through one
 * helper that adds a missing separator, so callers can append a file name directly.
 */
#include "host/host_paths.h"

#include <mutex>

#include "os/fs.h"
#include "os/sync.h"

namespace host {
namespace {

os::Mutex g_mu;
std::string g_exe_override;
std::string g_temp_override;

std::string WithSeparator(std::string folder) {
  // Empty text stays empty, which is how clearing an override works.
  if (!folder.empty() && folder.back() != os::PathSeparator() && folder.back() != '/' &&
      folder.back() != '\\') {
    folder.push_back(os::PathSeparator());
  }
  return folder;
}

}  // namespace

std::string ExecutableFolder() {
  {
    std::lock_guard<os::Mutex> lock(g_mu);
    if (!g_exe_override.empty()) return g_exe_override;
  }
  return WithSeparator(os::ExecutableFolder());
}

std::string TempFolder() {
  {
    std::lock_guard<os::Mutex> lock(g_mu);
    if (!g_temp_override.empty()) return g_temp_override;
  }
  return WithSeparator(os::TempFolder());
}

void SetExecutableFolderForTest(const std::string& folder) {
  std::lock_guard<os::Mutex> lock(g_mu);
  g_exe_override = WithSeparator(folder);
}

void SetTempFolderForTest(const std::string& folder) {
  std::lock_guard<os::Mutex> lock(g_mu);
  g_temp_override = WithSeparator(folder);
}

// Strips a whole run of slashes of either kind, so "/" becomes empty.
std::string WithoutTrailingSeparator(const std::string& folder) {
  std::string out = folder;
  while (!out.empty() && (out.back() == '/' || out.back() == '\\')) out.pop_back();
  return out;
}

}  // namespace host
