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

}  // namespace os
