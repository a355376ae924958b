/*
 * Reads the four-part file version from the running executable's own version resource, and leaves
 * the caller's record untouched on failure.
 */
#include "os/version.h"

#include "os/win32/win32.h"

#include <vector>

namespace os {

bool ReadOwnFileVersion(FileVersion* version) {
  if (!version) return false;
  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  // A truncated path comes back with n equal to MAX_PATH, so it is refused.
  if (n == 0 || n >= MAX_PATH) return false;
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path, &ignored);
  if (size == 0) return false;
  std::vector<unsigned char> block(size);
  if (!GetFileVersionInfoW(path, 0, size, block.data())) return false;
  // Will point into block, which must outlive its use.
  VS_FIXEDFILEINFO* info = nullptr;
  UINT info_size = 0;
  if (!VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&info), &info_size) || !info ||
      info_size < sizeof(VS_FIXEDFILEINFO)) {
    return false;
  }
  // Each DWORD packs two parts: 0x00020005 gives major 2 and minor 5.
  version->major = HIWORD(info->dwFileVersionMS);
  version->minor = LOWORD(info->dwFileVersionMS);
  version->build = HIWORD(info->dwFileVersionLS);
  version->revision = LOWORD(info->dwFileVersionLS);
  return true;
}

}  // namespace os
