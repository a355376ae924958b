// The two folders the service host works in: the executable's own folder (Logger.txt, log_path.txt,
// btui_cfg.txt, the Log folder and the report files) and the temporary folder (the lock file).
// Tests point them at scratch folders so that parallel runs never share a file.
#pragma once

#include <string>

namespace host {

// Both end with the platform's path separator.
std::string ExecutableFolder();
std::string TempFolder();

// Empty text restores the platform's folder.
void SetExecutableFolderForTest(const std::string& folder);
void SetTempFolderForTest(const std::string& folder);

// The folder without its trailing separator.
std::string WithoutTrailingSeparator(const std::string& folder);

}  // namespace host
