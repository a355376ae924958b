// The OBEX reliable-session store: 15 records inside the device-database block (NV item 1). The
// load rule (active records become suspended, anything else is dropped) is the device database's
// bta_fs_co_init_sess_cb, run as the block is loaded.
#include <cstring>

#include "app/profiles/btapp_fs.h"
#include "bta/sys/bta_sys.h"
#include "os/fs.h"

namespace {

// Keeps what a broken-off OBEX transfer needs to go on later: peer, session id, sequence number,
// folder, open file and offset, looked up by application id and state. A session becomes active in
// btapp_fs_co_session_info, the open, offset and close calls keep its record current, and
// btapp_fs_co_suspend freezes it. To go on, btapp_fs_co_resume reports the stored values,
// btapp_fs_co_session_info makes the record active again, and btapp_fs_co_resume_op reopens the
// file. The records live in the shared device database block, which only some of these calls write
// to NV.
UINT64 platform_now() { return static_cast<UINT64>(os::UnixTimeNow()); }

tBTUI_FS_SESS_REC* records() { return btui_get_suspended_sessions(); }

void save() { btui_nv_store_device_db(); }

// Zeroing also sets app_id to 0, which marks the slot as free for bta_fs_co_alloc_sess_cb. The
// temporary has to go first, as its path is wiped with the record. Saving is left to the caller.
void clear(tBTUI_FS_SESS_REC* p_rec) {
  // A write that can no longer be resumed leaves nothing behind.
  if (p_rec->state == BTUI_FS_SESS_SUSPENDED || p_rec->state == BTUI_FS_SESS_RESUMING)
    btapp_fs_remove_temp(p_rec->open_path);
  std::memset(p_rec, 0, sizeof(*p_rec));
}

void copy_path(char* dst, const char* src) {
  // A null source gives an empty path. strncpy adds no terminator to a source that fills the
  // count, so the next line sets it.
  std::strncpy(dst, src != nullptr ? src : "", BTUI_FS_SESS_PATH_LEN - 1);
  dst[BTUI_FS_SESS_PATH_LEN - 1] = '\0';
}

}  // namespace

UINT64 (*btapp_fs_now)() = platform_now;

tBTUI_FS_SESS_REC* bta_fs_co_get_sess_cb_by_st(UINT8 app_id, UINT8 state) {
  for (int i = 0; i < BTUI_FS_NUM_SESS; ++i) {
    tBTUI_FS_SESS_REC* r = &records()[i];
    if (r->app_id == app_id && r->state == state) return r;
  }
  return nullptr;
}

tBTUI_FS_SESS_REC* bta_fs_co_get_active_sess_cb(UINT8 app_id) {
  return bta_fs_co_get_sess_cb_by_st(app_id, BTUI_FS_SESS_ACTIVE);
}

const UINT8* bta_fs_co_suspended_addr(UINT8 app_id) {
  tBTUI_FS_SESS_REC* r = bta_fs_co_get_sess_cb_by_st(app_id, BTUI_FS_SESS_SUSPENDED);
  if (r == nullptr) return nullptr;
  r->state = BTUI_FS_SESS_RESUMING;
  return r->peer_addr;
}

// Looks first for a slot this application already holds, idle or for the same peer, and returns it
// with its contents kept. Only then does it take a free slot (app_id 0), which it zeroes. Null
// when neither pass finds one.
tBTUI_FS_SESS_REC* bta_fs_co_alloc_sess_cb(const BD_ADDR peer, UINT8 app_id) {
  for (int i = 0; i < BTUI_FS_NUM_SESS; ++i) {
    tBTUI_FS_SESS_REC* r = &records()[i];
    if (r->app_id == app_id && (r->state == BTUI_FS_SESS_NONE || bdaddr_cmp(r->peer_addr, peer) == 0)) return r;
  }
  for (int i = 0; i < BTUI_FS_NUM_SESS; ++i) {
    tBTUI_FS_SESS_REC* r = &records()[i];
    if (r->app_id == 0) {
      std::memset(r, 0, sizeof(*r));
      r->app_id = app_id;
      return r;
    }
  }
  APPL_TRACE_ERROR("bta_fs_co_alloc_sess_cb out of control blocks");
  return nullptr;
}

tBTUI_FS_SESS_REC* bta_fs_co_get_suspended_session(UINT8 app_id, const UINT8* p_sess_id) {
  if (p_sess_id == nullptr) return nullptr;
  for (int i = 0; i < BTUI_FS_NUM_SESS; ++i) {
    tBTUI_FS_SESS_REC* r = &records()[i];
    if (r->app_id == app_id && r->state == BTUI_FS_SESS_SUSPENDED &&
        std::memcmp(r->sess_info, p_sess_id, BTA_FS_SESS_ID_LEN) == 0)
      return r;
  }
  return nullptr;
}

// With a suspend time of 1000 and a timeout of 60 the record is kept at 1059 and cleared at 1060.
// On TRUE the record is already zeroed, and the caller still has to save the block.
BOOLEAN bta_fs_co_check_expired(tBTUI_FS_SESS_REC* p_rec) {
  if (p_rec->timeout == BTUI_FS_SESS_NO_TIMEOUT) return FALSE;
  // Both the suspend time and the timeout count seconds.
  if (btapp_fs_now() < p_rec->suspend_time + p_rec->timeout) return FALSE;
  APPL_TRACE_EVENT("[COS] removing expired session info");
  clear(p_rec);
  return TRUE;
}

// Expired records are cleared on the way and not counted; the block is saved once after the loop
// rather than for each of them.
UINT8 btapp_fs_co_num_suspended_session(UINT8 app_id) {
  UINT8 count = 0;
  bool cleared = false;
  for (int i = 0; i < BTUI_FS_NUM_SESS; ++i) {
    tBTUI_FS_SESS_REC* r = &records()[i];
    if (r->app_id != app_id || r->state != BTUI_FS_SESS_SUSPENDED) continue;
    if (bta_fs_co_check_expired(r)) {
      cleared = true;
    } else {
      ++count;
    }
  }
  if (cleared) save();
  return count;
}

void btapp_fs_co_session_info(const BD_ADDR bd_addr, const UINT8* p_sess_info, UINT8 ssn, UINT8 new_st,
                              char* p_path, UINT8* p_info, UINT8 app_id) {
  tBTUI_FS_SESS_REC* r = nullptr;
  if (new_st == BTUI_FS_SESS_ACTIVE) {
    // With a folder buffer the session id must match a suspended record. Without one the record is
    // taken by state alone: resuming first, then suspended.
    if (p_path != nullptr) {
      r = bta_fs_co_get_suspended_session(app_id, p_sess_info);
    } else {
      r = bta_fs_co_get_sess_cb_by_st(app_id, BTUI_FS_SESS_RESUMING);
      if (r != nullptr) {
        // The peer resends the packet it had no answer to: step back over its bytes.
        if (r->ssn == static_cast<UINT8>(ssn + 1)) {
          r->ssn = ssn;
          if (r->offset >= r->nbytes) r->offset -= r->nbytes;
          APPL_TRACE_EVENT("[COS] new ssn:%d pos:offset:x%x", r->ssn, r->offset);
        }
      } else {
        r = bta_fs_co_get_sess_cb_by_st(app_id, BTUI_FS_SESS_SUSPENDED);
      }
    }
    if (r == nullptr && bd_addr != nullptr) r = bta_fs_co_alloc_sess_cb(bd_addr, app_id);
  } else if (new_st == BTUI_FS_SESS_SUSPENDED) {
    APPL_TRACE_EVENT("[COS] session state: SUSPEND");
    return;
  } else {
    r = bta_fs_co_get_active_sess_cb(app_id);
  }
  if (r == nullptr) return;
  APPL_TRACE_EVENT("[COS] state:%d -> %d", r->state, new_st);
  if (p_sess_info != nullptr) std::memcpy(r->sess_info, p_sess_info, sizeof(r->sess_info));
  if (p_info != nullptr) *p_info = r->info;
  if (p_path != nullptr) {
    // This must run before the state is overwritten below: the old state tells a known session,
    // whose stored folder goes out to the caller, from a new one, which takes the caller's folder.
    // The buffer must hold BTUI_FS_SESS_PATH_LEN bytes.
    if (r->state != BTUI_FS_SESS_NONE) {
      std::memcpy(p_path, r->cur_folder, BTUI_FS_SESS_PATH_LEN);
    } else {
      copy_path(r->cur_folder, p_path);
    }
  }
  if (new_st != BTUI_FS_SESS_NONE) {
    r->state = new_st;
    r->ssn = ssn;
    if (bd_addr != nullptr) bdaddr_copy(r->peer_addr, bd_addr);
  } else {
    std::memset(r, 0, sizeof(*r));
  }
  save();
}

void btapp_fs_co_suspend(const BD_ADDR bd_addr, const UINT8* p_sess_info, UINT8 ssn, UINT32* p_timeout,
                         UINT32* p_offset, UINT8 info, UINT8 app_id) {
  tBTUI_FS_SESS_REC* r = bta_fs_co_get_active_sess_cb(app_id);
  // Only an active session can be suspended; without one, or without a session id, *p_offset is
  // left unwritten.
  if (r == nullptr || p_sess_info == nullptr) return;
  std::memcpy(r->sess_info, p_sess_info, sizeof(r->sess_info));
  r->state = BTUI_FS_SESS_SUSPENDED;
  r->ssn = ssn;
  r->timeout = p_timeout != nullptr ? *p_timeout : BTUI_FS_SESS_NO_TIMEOUT;
  r->suspend_time = btapp_fs_now();
  r->info = info;
  if (bd_addr != nullptr) bdaddr_copy(r->peer_addr, bd_addr);
  if (p_offset != nullptr) *p_offset = r->offset;
  APPL_TRACE_EVENT("[COS] suspended, folder [%s] file [%s] offset:x%x", r->cur_folder, r->open_path, r->offset);
  save();
}

void btapp_fs_co_resume(UINT16 evt, UINT8 app_id) {
  tBTUI_FS_SESS_REC* r = bta_fs_co_get_sess_cb_by_st(app_id, BTUI_FS_SESS_SUSPENDED);
  // bta_fs_co_suspended_addr may already have marked the record as resuming, so both states are
  // tried.
  if (r == nullptr) r = bta_fs_co_get_sess_cb_by_st(app_id, BTUI_FS_SESS_RESUMING);
  if (r != nullptr && bta_fs_co_check_expired(r)) {
    save();
    r = nullptr;
  }
  if (r == nullptr) {
    bta_fs_ci_resume(nullptr, nullptr, 0, 0, 0, 0, BTA_FS_CO_FAIL, evt);
    return;
  }
  bta_fs_ci_resume(r->peer_addr, r->sess_info, BTUI_FS_SESS_NO_TIMEOUT, r->offset, r->ssn, 0, BTA_FS_CO_OK, evt);
}

void btapp_fs_co_resume_op(UINT32 offset, UINT16 evt, UINT8 app_id) {
  tBTUI_FS_SESS_REC* r = bta_fs_co_get_active_sess_cb(app_id);
  if (r == nullptr) return;
  // bta_fs_co_sess_fclose empties the path, so an empty one means no file was open.
  if (r->open_path[0] == '\0') {
    bta_fs_ci_resume_op(BTA_FS_INVALID_FD, BTA_FS_CO_NO_RESUME, nullptr, 0, evt);
    return;
  }
  const int oflags = static_cast<int>(r->open_flags) & ~(BTA_FS_O_CREAT | BTA_FS_O_TRUNC);
  const bool temp = btapp_fs_is_temp_path(r->open_path);
  char shown[BTA_FS_MAX_PATH + 1];
  if (!temp || !btapp_fs_final_of_temp(r->open_path, shown, sizeof shown)) copy_path(shown, r->open_path);
  const int mode = (oflags & BTA_FS_O_RDWR) ? os::kFileReadWrite
                   : (oflags & BTA_FS_O_WRONLY) ? os::kFileWriteOnly
                                                : os::kFileReadOnly;
  // Starts as kFailed so that a path refused before FileOpen runs still ends in BTA_FS_CO_FAIL.
  os::FsError err = os::FsError::kFailed;
  // The record comes from the NV file: its path is held to the program folder like any other.
  const int fd = btapp_fs_path_ok(r->open_path) ? os::FileOpen(r->open_path, mode, &err) : -1;
  os::FileStat st;
  if (fd < 0 || !os::FileStatOpen(fd, &st)) {
    if (fd >= 0) os::FileClose(fd);
    const UINT16 status = err == os::FsError::kAccessDenied ? BTA_FS_CO_EACCES : BTA_FS_CO_FAIL;
    bta_fs_ci_resume_op(BTA_FS_INVALID_FD, status, shown, 0, evt);
    return;
  }
  const UINT32 size = static_cast<UINT32>(st.size);
  // An offset of 0 means the stored one. A position past the end is cut to the file size: 9000 in
  // a file of 8192 bytes becomes 8192.
  UINT32 pos = offset != 0 ? offset : r->offset;
  if (pos > size) pos = size;
  os::FileSeek(fd, pos, 0);
  r->offset = pos;
  if (temp) btapp_fs_adopt_temp(fd, r->open_path, static_cast<int>(r->open_flags));
  bta_fs_ci_resume_op(fd, BTA_FS_CO_OK, shown, size, evt);
}

void btapp_fs_co_sess_ssn(int fd, UINT8 ssn, UINT8 app_id) {
  tBTUI_FS_SESS_REC* r = bta_fs_co_get_active_sess_cb(app_id);
  if (r == nullptr || fd < 0 || r->ssn == ssn) return;
  const bool repeated = r->ssn == static_cast<UINT8>(ssn + 1);
  r->ssn = static_cast<UINT8>(r->ssn - 1);
  if (repeated && r->offset >= r->nbytes) {
    r->offset -= r->nbytes;
    // The open file moves with the record, so the repeated packet covers the same bytes again.
    os::FileSeek(fd, r->offset, 0);
  }
}

void btapp_fs_co_setdir(const char* p_path, UINT8 app_id) {
  tBTUI_FS_SESS_REC* r = bta_fs_co_get_active_sess_cb(app_id);
  if (r == nullptr) return;
  copy_path(r->cur_folder, p_path);
  save();
}

void bta_fs_co_sess_fopen(const char* p_path, int oflags, UINT8 app_id) {
  tBTUI_FS_SESS_REC* r = bta_fs_co_get_active_sess_cb(app_id);
  if (r == nullptr) return;
  copy_path(r->open_path, p_path);
  r->open_flags = static_cast<UINT32>(oflags);
  r->offset = 0;
}

void bta_fs_co_sess_fclose(UINT8 app_id) {
  tBTUI_FS_SESS_REC* r = bta_fs_co_get_active_sess_cb(app_id);
  if (r == nullptr) return;
  std::memset(r->open_path, 0, sizeof(r->open_path));
  r->offset = 0;
}

// pos must be the position after the packet's nbytes, because a repeated packet is undone by
// subtracting nbytes from it. The change stays in memory until another call saves the block.
void bta_fs_co_sess_offset(UINT8 ssn, UINT32 pos, UINT16 nbytes, UINT8 app_id) {
  tBTUI_FS_SESS_REC* r = bta_fs_co_get_active_sess_cb(app_id);
  if (r == nullptr) return;
  r->ssn = ssn;
  r->offset = pos;
  r->nbytes = nbytes;
}
