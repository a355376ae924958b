#include "os/fs.h"

#include "os/fs_internal.h"

#include "os/win32/win32.h"

#include <cstdlib>

namespace os {
namespace {

using win32::Narrow;
using win32::Wide;

// FILETIME counts 100 ns from 1601; Unix time counts seconds from 1970.
constexpr int64_t kFileTimeUnixEpoch = 116444736000000000LL;
constexpr int64_t kFileTimeTicksPerSecond = 10000000LL;

int64_t UnixFromFileTime(const FILETIME& ft) {
  const int64_t t = (static_cast<int64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  return (t - kFileTimeUnixEpoch) / kFileTimeTicksPerSecond;
}

FILETIME FileTimeFromUnix(int64_t unix_s) {
  const int64_t t = unix_s * kFileTimeTicksPerSecond + kFileTimeUnixEpoch;
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(t);
  ft.dwHighDateTime = static_cast<DWORD>(t >> 32);
  return ft;
}

std::string WithSeparator(std::string folder) {
  if (folder.empty() || (folder.back() != '\\' && folder.back() != '/')) folder += '\\';
  return folder;
}

}  // namespace

std::string TempFolder() {
  wchar_t buf[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, buf);
  if (n == 0 || n > MAX_PATH) return {};
  return WithSeparator(Narrow(std::wstring_view(buf, n)));
}

std::string ExecutableFolder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  const size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::string() : Narrow(path.substr(0, slash + 1));
}

std::string ComputerName() {
  wchar_t buf[MAX_COMPUTERNAME_LENGTH + 1];
  DWORD n = MAX_COMPUTERNAME_LENGTH + 1;
  if (!GetComputerNameW(buf, &n)) return {};
  return Narrow(std::wstring_view(buf, n));
}

uint32_t ProcessId() { return GetCurrentProcessId(); }

uint32_t ThreadId() { return GetCurrentThreadId(); }

char PathSeparator() { return '\\'; }

std::vector<FileEntry> ListFiles(const std::string& folder, const std::string& pattern) {
  std::vector<FileEntry> files;
  const std::wstring query = Wide(WithSeparator(folder) + pattern);
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(query.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return files;
  do {
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    files.push_back({Narrow(data.cFileName), UnixFromFileTime(data.ftLastWriteTime)});
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return files;
}

int64_t UnixTimeNow() {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  return UnixFromFileTime(ft);
}

bool FileExists(const std::string& path) {
  return GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool IsDirectory(const std::string& path) {
  const DWORD a = GetFileAttributesW(Wide(path).c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool MakeDirectory(const std::string& path) {
  return CreateDirectoryW(Wide(path).c_str(), nullptr) ||
         (GetLastError() == ERROR_ALREADY_EXISTS && IsDirectory(path));
}

bool RemoveFile(const std::string& path) { return DeleteFileW(Wide(path).c_str()) != 0; }

std::FILE* OpenFile(const std::string& path, const char* mode) {
  return _wfopen(Wide(path).c_str(), Wide(mode).c_str());
}

bool WriteFileToDisk(const std::string& path, const void* data, size_t size) {
  win32::Handle file(CreateFileW(Wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  fs_internal::StepReached(FileStep::kCreated);
  const auto* p = static_cast<const uint8_t*>(data);
  auto write_all = [&](const uint8_t* q, size_t n) {
    while (n > 0) {
      const DWORD chunk = n > 0x40000000u ? 0x40000000u : static_cast<DWORD>(n);
      DWORD done = 0;
      if (!WriteFile(file.get(), q, chunk, &done, nullptr) || done == 0) return false;
      q += done;
      n -= done;
    }
    return true;
  };
  const size_t half = size / 2;
  bool ok = write_all(p, half);
  if (ok) fs_internal::StepReached(FileStep::kHalfWritten);
  ok = ok && write_all(p + half, size - half);
  if (ok) fs_internal::StepReached(FileStep::kWritten);
  ok = ok && FlushFileBuffers(file.get()) != 0;
  if (ok) fs_internal::StepReached(FileStep::kFlushed);
  ok = CloseHandle(file.release()) != 0 && ok;
  if (ok) fs_internal::StepReached(FileStep::kClosed);
  return ok;
}

bool ReplaceFileOnDisk(const std::string& from, const std::string& to) {
  // MOVEFILE_WRITE_THROUGH returns only once the move has reached the disk.
  if (!MoveFileExW(Wide(from).c_str(), Wide(to).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return false;
  fs_internal::StepReached(FileStep::kReplaced);
  fs_internal::StepReached(FileStep::kSynced);
  return true;
}

bool SetLastWriteTime(const std::string& path, int64_t unix_s) {
  win32::Handle file(CreateFileW(Wide(path).c_str(), FILE_WRITE_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  const FILETIME ft = FileTimeFromUnix(unix_s);
  return SetFileTime(file.get(), nullptr, nullptr, &ft) != 0;
}

uint32_t LastSystemError() { return GetLastError(); }

int RunSystemCommand(const std::string& command) {
  return _wsystem(Wide(command).c_str());
}

}  // namespace os
