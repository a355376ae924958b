// The single-instance lock: corvane_lock.txt in the temporary folder, held open for writing by the
// running service for the life of its process.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "host/host_paths.h"
#include "host/service_host.h"
#include "host/service_log.h"
#include "os/fs.h"
#include "os/lock_file.h"
#include "os/sync.h"

namespace host {
namespace {

constexpr char kLockFileName[] = "corvane_lock.txt";
// The temporary folder may hold at most this many characters.
constexpr size_t kTempFolderMaxChars = 260;
// The path buffer holds 262 wide characters with its terminator.
constexpr size_t kLockPathMaxChars = 261;

os::Mutex g_lock_mu;
std::unique_ptr<os::ExclusiveFile> g_lock_file;

}  // namespace

InstanceLock TryInstanceLock(int occupy) {
  const std::string temp = TempFolder();
  if (temp.empty() || temp.size() > kTempFolderMaxChars) {
    WriteServiceLog("[ERR] Queried temp folder is incorrect (occupy=%d)\n", occupy);
    return InstanceLock::kError;
  }
  const std::string path = temp + kLockFileName;
  if (path.size() > kLockPathMaxChars) {
    WriteServiceLog("[ERR] Create lock file path error (occupy=%d)\n", occupy);
    return InstanceLock::kError;
  }

  std::unique_ptr<os::ExclusiveFile> file;
  uint32_t error = 0;
  switch (os::ExclusiveFile::Open(path, file, &error)) {
    case os::ExclusiveFile::Result::kAcquired:
      break;
    case os::ExclusiveFile::Result::kHeldByOther:
      return InstanceLock::kHeldByOther;
    case os::ExclusiveFile::Result::kError:
      WriteServiceLog("[ERR] corvane is unable to lock file (occupy=%d, errno=%d)\n", occupy,
                      static_cast<int>(error));
      return InstanceLock::kError;
  }

  if (occupy == 1) {
    char text[96];
    std::snprintf(text, sizeof text, "Process: %d (%s %s)", static_cast<int>(os::ProcessId()),
                  __DATE__, __TIME__);
    file->Write(text);
    std::lock_guard<os::Mutex> lock(g_lock_mu);
    g_lock_file = std::move(file);  // the open file is the lock
  } else {
    file->Close();
  }
  WriteServiceLog("[INFO] corvane is not started (occupy=%d)\n", occupy);
  return InstanceLock::kAcquired;
}

LockHolder InstanceLockHolder(uint32_t* pid) {
  const std::string temp = TempFolder();
  if (temp.empty() || temp.size() > kTempFolderMaxChars) return LockHolder::kUnknown;
  std::string text;
  switch (os::ExclusiveFile::Look(temp + kLockFileName, &text)) {
    case os::ExclusiveFile::Probe::kFree: return LockHolder::kNone;
    case os::ExclusiveFile::Probe::kError: return LockHolder::kUnknown;
    case os::ExclusiveFile::Probe::kHeld: break;
  }
  // "Process: <pid> (<build date> <build time>)", as TryInstanceLock writes it.
  unsigned long id = 0;
  char open_paren = 0;
  if (std::sscanf(text.c_str(), "Process: %lu %c", &id, &open_paren) != 2 || open_paren != '(' ||
      id == 0 || id > UINT32_MAX) {
    return LockHolder::kUnknown;
  }
  *pid = static_cast<uint32_t>(id);
  return LockHolder::kProcess;
}

void ReleaseInstanceLock() {
  std::lock_guard<os::Mutex> lock(g_lock_mu);
  g_lock_file.reset();
}

}  // namespace host

BOOLEAN AcquireInstanceLock(int occupy) {
  return host::TryInstanceLock(occupy) == host::InstanceLock::kAcquired ? FALSE : TRUE;
}
