// The file-system call-ins: each answer is one GKI message posted to the BTU task's BTA mailbox.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "bta/obex/bta_fs_co.h"
#include "bta/sys/bta_sys.h"
#include "gki/gki.h"

namespace {

// The largest call-in message: a resume answer with its file name behind it.
constexpr UINT16 kSpareSize = static_cast<UINT16>(
    std::max({sizeof(tBTA_FS_CI_OPEN_EVT), sizeof(tBTA_FS_CI_READ_EVT), sizeof(tBTA_FS_CI_WRITE_EVT),
              sizeof(tBTA_FS_CI_STATUS_EVT), sizeof(tBTA_FS_CI_RESUME_EVT),
              sizeof(tBTA_FS_CI_RESUME_OP_EVT) + BTA_FS_MAX_PATH + 1}));

// One set-aside buffer per module. Call-ins may come from any task: the slot is taken by exchange.
std::atomic<void*> g_spare[256];

// Gets a zeroed message, falling back on the module's spare when GKI has no buffer. The module is
// the event's high byte: 0x0C03 uses slot 12, the imaging client's. Null means the answer is lost,
// and the callers then post nothing.
template <typename T>
T* new_msg(UINT16 evt, UINT16 extra = 0) {
  const UINT16 size = static_cast<UINT16>(sizeof(T) + extra);
  auto* p = static_cast<T*>(GKI_getbuf(size));
  // The exchange empties the slot, so two tasks cannot get the same buffer. The spare serves once;
  // bta_fs_ci_reserve has to fill the slot again.
  if (p == nullptr && size <= kSpareSize) p = static_cast<T*>(g_spare[evt >> 8].exchange(nullptr));
  if (p == nullptr) {
    APPL_TRACE_ERROR("bta_fs_ci: no buffer for event 0x%04x", evt);
    return nullptr;
  }
  // Clears the structure only; the extra bytes behind it are for the caller to fill.
  std::memset(p, 0, sizeof(T));
  p->hdr.event = evt;
  return p;
}

}  // namespace

extern "C" {

BOOLEAN bta_fs_ci_reserve(UINT8 module_id) {
  if (g_spare[module_id].load() != nullptr) return TRUE;
  void* p = GKI_getbuf(kSpareSize);
  if (p == nullptr) return FALSE;
  void* none = nullptr;
  // Another task may have filled the slot since the test above. The buffer got here is then
  // surplus, and the answer is still TRUE because a spare is in place.
  if (!g_spare[module_id].compare_exchange_strong(none, p)) GKI_freebuf(p);
  return TRUE;
}

void bta_fs_ci_release(UINT8 module_id) {
  // Taking the pointer out by exchange keeps the buffer from being freed twice or used after it is
  // freed.
  if (void* p = g_spare[module_id].exchange(nullptr)) GKI_freebuf(p);
}

void bta_fs_ci_open(int fd, UINT16 status, UINT32 file_size, UINT16 evt) {
  if (auto* p = new_msg<tBTA_FS_CI_OPEN_EVT>(evt)) {
    p->status = status;
    p->file_size = file_size;
    p->fd = fd;
    bta_sys_post_msg(p);
  }
}

void bta_fs_ci_read(int fd, UINT16 num_bytes_read, UINT16 status, UINT16 evt) {
  if (auto* p = new_msg<tBTA_FS_CI_READ_EVT>(evt)) {
    p->status = status;
    p->fd = fd;
    // The end of the file may still bring bytes, so it keeps its count; for other statuses the
    // count is forced to 0.
    p->num_read = (status == BTA_FS_CO_OK || status == BTA_FS_CO_EOF) ? num_bytes_read : 0;
    bta_sys_post_msg(p);
  }
}

void bta_fs_ci_write(int fd, UINT16 status, UINT16 evt) {
  if (auto* p = new_msg<tBTA_FS_CI_WRITE_EVT>(evt)) {
    p->status = status;
    p->fd = fd;
    bta_sys_post_msg(p);
  }
}

void bta_fs_ci_direntry(UINT16 status, UINT16 evt) {
  if (auto* p = new_msg<tBTA_FS_CI_STATUS_EVT>(evt)) {
    p->status = status;
    bta_sys_post_msg(p);
  }
}

// Sends the same message type as a directory entry; the receiver tells them apart by evt.
void bta_fs_ci_action(UINT16 status, UINT16 evt) { bta_fs_ci_direntry(status, evt); }

void bta_fs_ci_resume(const BD_ADDR p_addr, const UINT8* p_sess_info, UINT32 timeout, UINT32 offset, UINT8 ssn,
                      UINT8 info, UINT16 status, UINT16 evt) {
  if (auto* p = new_msg<tBTA_FS_CI_RESUME_EVT>(evt)) {
    p->status = status;
    if (p_addr != nullptr) {
      bdaddr_copy(p->peer_addr, p_addr);
      // Points into the message itself, so the address travels with it. Without an address the
      // pointer stays null from the clearing.
      p->p_addr = p->peer_addr;
    }
    // Unlike the address, this is passed as a bare pointer, so the data must last until the
    // message is handled.
    p->p_sess_info = p_sess_info;
    p->timeout = timeout;
    p->offset = offset;
    p->ssn = ssn;
    p->info = info;
    bta_sys_post_msg(p);
  }
}

void bta_fs_ci_resume_op(int fd, UINT16 status, const char* p_file, UINT32 file_size, UINT16 evt) {
  const size_t len = p_file != nullptr ? std::strlen(p_file) : 0;
  // A longer name is cut to BTA_FS_MAX_PATH, which also keeps the message within the size of the
  // spare.
  const size_t room = len > BTA_FS_MAX_PATH ? BTA_FS_MAX_PATH : len;
  if (auto* p = new_msg<tBTA_FS_CI_RESUME_OP_EVT>(evt, static_cast<UINT16>(room + 1))) {
    p->status = status;
    p->file_size = file_size;
    p->fd = fd;
    // The name starts right behind the structure. A null p_file becomes an empty string, not a
    // null pointer.
    char* text = reinterpret_cast<char*>(p + 1);
    if (room > 0) std::memcpy(text, p_file, room);
    text[room] = '\0';
    p->p_file = text;
    bta_sys_post_msg(p);
  }
}

}  // extern "C"
