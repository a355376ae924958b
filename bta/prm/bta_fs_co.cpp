/*
 * Serves file calls through a table of function pointers whose defaults use stdio. A call-out goes
 * through the table to a platform function, which does the work at once and hands the outcome to a
 * bta_fs_ci function; that one packs it into a GKI buffer and posts it through the same table.
 * Open files sit in a map from handle to stream, guarded by a mutex.
 */
#include "bta/prm/bta_fs_co.h"

#include <cstdio>
#include <map>
#include <mutex>

#include "bta/sys/bta_sys.h"
#include "os/fs.h"
#include "os/sync.h"

namespace {

// Handles of the files the platform implementation holds open.
os::Mutex files_mu;
std::map<INT32, std::FILE*> files;
// Stays within 0..INT32_MAX, so no handle equals BTA_FS_INVALID_FD; the first one given out is 1.
INT32 next_fd = 0;

void platform_open(const char* p_path, int oflags, UINT32 /*perms*/, UINT16 evt, UINT8 /*app_id*/) {
  std::FILE* f = oflags == BTA_FS_O_RDONLY && p_path != nullptr ? os::OpenFile(p_path, "rb") : nullptr;
  long size = -1;
  if (f != nullptr && std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
  // Without the seek back to the start, the first read would begin at the end of the file.
  if (f != nullptr && (size < 0 || std::fseek(f, 0, SEEK_SET) != 0)) {
    std::fclose(f);
    f = nullptr;
  }
  if (f == nullptr) return bta_fs_ci_open(BTA_FS_INVALID_FD, BTA_FS_CO_FAIL, 0, evt);
  INT32 fd;
  {
    std::lock_guard<os::Mutex> g(files_mu);
    // After a wrap, old handles may still be open, so numbers in use are skipped.
    do {
      next_fd = next_fd == INT32_MAX ? 0 : next_fd + 1;
    } while (files.count(next_fd) != 0);
    fd = next_fd;
    files[fd] = f;
  }
  bta_fs_ci_open(fd, BTA_FS_CO_OK, static_cast<UINT32>(size), evt);
}

void platform_read(INT32 fd, UINT8* p_buf, UINT16 nbytes, UINT16 evt, UINT8 /*ssn*/, UINT8 /*app_id*/) {
  std::FILE* f = nullptr;
  {
    // The lock covers only the lookup, so the handle must not be closed while its read is running.
    std::lock_guard<os::Mutex> g(files_mu);
    auto it = files.find(fd);
    if (it != files.end()) f = it->second;
  }
  if (f == nullptr || p_buf == nullptr) return bta_fs_ci_read(fd, 0, BTA_FS_CO_FAIL, evt);
  const size_t got = std::fread(p_buf, 1, nbytes, f);
  UINT16 status = BTA_FS_CO_OK;
  // A short read is still OK; EOF comes with the next one. Reading 600 bytes by 250 gives 250,
  // 250, 100, then 0 with EOF.
  if (got == 0 && nbytes != 0) status = std::feof(f) ? BTA_FS_CO_EOF : BTA_FS_CO_FAIL;
  bta_fs_ci_read(fd, static_cast<UINT16>(got), status, evt);
}

void platform_close(INT32 fd, UINT8 /*app_id*/) {
  std::FILE* f = nullptr;
  {
    std::lock_guard<os::Mutex> g(files_mu);
    auto it = files.find(fd);
    if (it == files.end()) return;
    f = it->second;
    // Erased before fclose, so a second close of the same handle finds nothing and returns.
    files.erase(it);
  }
  std::fclose(f);
}

}  // namespace

tBTA_FS_CO_SEAMS bta_fs_co_seams = {platform_open, platform_read, platform_close, bta_sys_post_msg};

void bta_fs_co_seams_reset(void) {
  bta_fs_co_seams = {platform_open, platform_read, platform_close, bta_sys_post_msg};
}

int bta_fs_co_open_files(void) {
  std::lock_guard<os::Mutex> g(files_mu);
  return static_cast<int>(files.size());
}

void bta_fs_co_open(const char* p_path, int oflags, UINT32 perms, UINT16 evt, UINT8 app_id) {
  bta_fs_co_seams.open(p_path, oflags, perms, evt, app_id);
}

void bta_fs_co_read(INT32 fd, UINT8* p_buf, UINT16 nbytes, UINT16 evt, UINT8 ssn, UINT8 app_id) {
  bta_fs_co_seams.read(fd, p_buf, nbytes, evt, ssn, app_id);
}

void bta_fs_co_close(INT32 fd, UINT8 app_id) { bta_fs_co_seams.close(fd, app_id); }

void bta_fs_ci_open(INT32 fd, UINT16 status, UINT32 file_size, UINT16 evt) {
  auto* p_msg = static_cast<tBTA_FS_CI_OPEN_EVT*>(GKI_getbuf(sizeof(tBTA_FS_CI_OPEN_EVT)));
  if (p_msg == nullptr) {
    APPL_TRACE_ERROR("bta_fs_ci_open: no buffer for the answer to event 0x%x", evt);
    return;
  }
  *p_msg = {};
  // The high byte of the event selects the module: 0x2A01 goes to module 42 (0x2A).
  p_msg->hdr.event = evt;
  p_msg->status = status;
  p_msg->file_size = file_size;
  p_msg->fd = fd;
  bta_fs_co_seams.post(p_msg);
}

void bta_fs_ci_read(INT32 fd, UINT16 num_read, UINT16 status, UINT16 evt) {
  auto* p_msg = static_cast<tBTA_FS_CI_READ_EVT*>(GKI_getbuf(sizeof(tBTA_FS_CI_READ_EVT)));
  if (p_msg == nullptr) {
    APPL_TRACE_ERROR("bta_fs_ci_read: no buffer for the answer to event 0x%x", evt);
    return;
  }
  *p_msg = {};
  p_msg->hdr.event = evt;
  p_msg->status = status;
  // Only the count travels in the message; the default read has already put the bytes into the
  // caller's buffer.
  p_msg->num_read = num_read;
  p_msg->fd = fd;
  bta_fs_co_seams.post(p_msg);
}
