/*
 * Uses an open file as a lock between processes: the lock is the holder's open write handle, not
 * the file's existence or text. Open takes it by creating or emptying the file with other writers
 * shut out, Write stores text for others to read, and Close gives it up while the file stays on
 * disk. Look tests the lock without keeping it and, if it is held, reads the holder's text.
 */
#include "os/lock_file.h"

#include "os/win32/win32.h"

namespace os {
namespace {

class Win32ExclusiveFile : public ExclusiveFile {
 public:
  explicit Win32ExclusiveFile(HANDLE h) : file_(h) {}

  bool Write(const std::string& data) override {
    if (!file_) return false;
    DWORD written = 0;
    if (!WriteFile(file_.get(), data.data(), static_cast<DWORD>(data.size()), &written, nullptr) ||
        written != data.size()) {
      return false;
    }
    return FlushFileBuffers(file_.get()) != 0;
  }

  void Close() override { file_.Reset(); }

 private:
  win32::Handle file_;
};

}  // namespace

ExclusiveFile::Result ExclusiveFile::Open(const std::string& path,
                                          std::unique_ptr<ExclusiveFile>& out, uint32_t* error) {
  out.reset();
  // Readers may look at the file; no second writer may open it while this handle lives.
  HANDLE h = CreateFileW(win32::Wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD e = GetLastError();
    if (error) *error = e;
    return (e == ERROR_SHARING_VIOLATION || e == ERROR_ACCESS_DENIED || e == ERROR_LOCK_VIOLATION)
               ? Result::kHeldByOther
               : Result::kError;
  }
  if (error) *error = 0;
  out = std::make_unique<Win32ExclusiveFile>(h);
  return Result::kAcquired;
}

ExclusiveFile::Probe ExclusiveFile::Look(const std::string& path, std::string* holder_text,
                                         uint32_t* error) {
  holder_text->clear();
  const std::wstring wide = win32::Wide(path);
  // Opened without sharing writes, the file is refused exactly while a holder has it open for
  // writing.
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    CloseHandle(h);
    if (error) *error = 0;
    return Probe::kFree;
  }
  DWORD e = GetLastError();
  // A missing file cannot be held, so it counts as free; *error still carries the code.
  if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) {
    if (error) *error = e;
    return Probe::kFree;
  }
  if (e != ERROR_SHARING_VIOLATION) {
    if (error) *error = e;
    return Probe::kError;
  }
  // Sharing must now allow writing, or this open would clash with the holder's write handle as the
  // first did.
  win32::Handle file(CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    e = GetLastError();
    if (error) *error = e;
    return Probe::kError;
  }
  char buffer[256];
  DWORD n = 0;
  // The limit is tested before each read of up to 256 bytes, so the text can exceed it by at most
  // 255.
  while (holder_text->size() < kMaxHolderText &&
         ReadFile(file.get(), buffer, sizeof buffer, &n, nullptr) && n > 0) {
    holder_text->append(buffer, n);
  }
  if (error) *error = 0;
  return Probe::kHeld;
}

}  // namespace os
