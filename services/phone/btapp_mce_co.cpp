/*
 * Writes a message block to a descriptor in as many pieces as the write function takes, then
 * reports one status through the call-in pointer. Both the write function and the call-in can be
 * swapped at run time.
 */
#include "services/phone/btapp_mce_co.h"

#include "os/fs.h"

tBTA_MCE_CI_WRITE_MSG* btapp_mce_ci_write_msg = nullptr;

namespace {

constexpr UINT8 kWriteOk = 0;
constexpr UINT8 kWriteFailed = 1;

int32_t fd_write(int fd, const void* p_data, uint32_t size) { return os::FileWrite(fd, p_data, size); }

tBTAPP_MCE_FD_WRITE* write_fn = fd_write;

}  // namespace

void btapp_mce_co_set_write(tBTAPP_MCE_FD_WRITE* p_write) { write_fn = p_write != nullptr ? p_write : fd_write; }

void bta_mce_co_write_msg(int fd, UINT16 session_handle, UINT16 len, UINT32, const UINT8* p_data, BOOLEAN,
                          UINT16 event) {
  UINT8 status = kWriteOk;
  UINT16 done = 0;
  // A short write would lose the rest of the block: go on until it is all written.
  while (done < len) {
    const int32_t n = p_data != nullptr ? write_fn(fd, p_data + done, static_cast<uint32_t>(len - done)) : -1;
    // Zero counts as failure too; otherwise a write without progress would loop forever.
    if (n <= 0) {
      status = kWriteFailed;
      break;
    }
    done = static_cast<UINT16>(done + n);
  }
  // The loop skips an empty block.
  if (len == 0 && write_fn(fd, p_data, 0) < 0) status = kWriteFailed;
  if (btapp_mce_ci_write_msg != nullptr) btapp_mce_ci_write_msg(status, event, session_handle);
}
