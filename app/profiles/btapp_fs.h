// The application's file-system call-outs of the OBEX profiles (bta/obex/bta_fs_co.h) and the store
// of their reliable sessions.
//
// Files: every path must lie below the program folder (tBTUI_CFG::root_path) and may hold no "."
// or ".." step, no ':' and no name with the temporaries' reserved beginning; any other path is
// refused with status 1. Files are opened in binary mode. A file opened for writing with create
// or truncate is written to a temporary beside it ("~cv~" and its name) and takes its name only
// when it is closed (bta_fs_co_close); bta_fs_co_discard drops it. While the session that wrote it
// is suspended the temporary stays, as the session record's open file, for bta_fs_co_resume_op.
//
// Sessions: the 15 records inside the device-database block (btui_get_suspended_sessions), saved
// with that block whenever a record changes state. Traces show folders and paths, never session
// information.
//
// Threads: the call-outs and the store run in the caller's task (the BTU task for the profiles, the
// application task for its queries), one at a time under the GKI rule; nothing here locks.
#pragma once

#include "app/devdb/btui_devdb.h"
#include "base/bt_types.h"
#include "bta/obex/bta_fs_co.h"

// Puts the call-outs below into bta_fs_co_funcs.
void btapp_fs_co_install();
// Forgets every open descriptor and folder search (a test's fresh start); closes nothing.
void btapp_fs_co_reset();

// The clock of suspend times and expiry, seconds since 1970; tests put a fake in its place.
extern UINT64 (*btapp_fs_now)();

// ----- The call-outs (also reachable through bta_fs_co_funcs) ---------------------------------------
void btapp_fs_co_open(const char* p_path, int oflags, UINT32 perms, UINT16 evt, UINT8 app_id);
UINT16 btapp_fs_co_close(int fd, UINT8 app_id);
UINT16 btapp_fs_co_discard(int fd, UINT8 app_id);
void btapp_fs_co_read(int fd, UINT8* p_buf, UINT16 nbytes, UINT16 evt, UINT8 ssn, UINT8 app_id);
void btapp_fs_co_write(int fd, const UINT8* p_buf, UINT16 nbytes, UINT16 evt, UINT8 ssn, UINT8 app_id);
INT32 btapp_fs_co_seek(int fd, INT32 offset, INT16 origin, UINT8 app_id);
UINT16 btapp_fs_co_access(const char* p_path, int mode, BOOLEAN* p_is_dir, UINT8 app_id);
UINT16 btapp_fs_co_mkdir(const char* p_path, UINT8 app_id);
UINT16 btapp_fs_co_rmdir(const char* p_path, UINT8 app_id);
UINT16 btapp_fs_co_unlink(const char* p_path, UINT8 app_id);
void btapp_fs_co_getdirentry(const char* p_path, BOOLEAN first_item, tBTA_FS_DIRENTRY* p_entry, UINT16 evt,
                             UINT8 app_id);
void btapp_fs_co_copy(const char* p_src_path, const char* p_dest_path, const UINT8* p_perms, UINT16 evt,
                      UINT8 app_id);
void btapp_fs_co_rename(const char* p_src_path, const char* p_dest_path, const UINT8* p_perms, UINT16 evt,
                        UINT8 app_id);
void btapp_fs_co_set_perms(const char* p_src_path, const UINT8* p_perms, UINT16 evt, UINT8 app_id);

// ----- The session store ---------------------------------------------------------------------------------
void btapp_fs_co_session_info(const BD_ADDR bd_addr, const UINT8* p_sess_info, UINT8 ssn, UINT8 new_st,
                              char* p_path, UINT8* p_info, UINT8 app_id);
void btapp_fs_co_suspend(const BD_ADDR bd_addr, const UINT8* p_sess_info, UINT8 ssn, UINT32* p_timeout,
                         UINT32* p_offset, UINT8 info, UINT8 app_id);
void btapp_fs_co_resume(UINT16 evt, UINT8 app_id);
void btapp_fs_co_resume_op(UINT32 offset, UINT16 evt, UINT8 app_id);
void btapp_fs_co_sess_ssn(int fd, UINT8 ssn, UINT8 app_id);
void btapp_fs_co_setdir(const char* p_path, UINT8 app_id);
UINT8 btapp_fs_co_num_suspended_session(UINT8 app_id);

// The app's first record in state 1, or null.
tBTUI_FS_SESS_REC* bta_fs_co_get_active_sess_cb(UINT8 app_id);
// The app's first suspended record becomes resuming; its peer address, or null.
const UINT8* bta_fs_co_suspended_addr(UINT8 app_id);
// The app's record of `peer` (or its free one), else a free record given to the app; null when
// all 15 are taken.
tBTUI_FS_SESS_REC* bta_fs_co_alloc_sess_cb(const BD_ADDR peer, UINT8 app_id);
tBTUI_FS_SESS_REC* bta_fs_co_get_sess_cb_by_st(UINT8 app_id, UINT8 state);
// The app's suspended record whose session id is the 16 bytes at `p_sess_id`.
tBTUI_FS_SESS_REC* bta_fs_co_get_suspended_session(UINT8 app_id, const UINT8* p_sess_id);
// TRUE when the suspended record's time is over; it is then cleared (its temporary removed).
BOOLEAN bta_fs_co_check_expired(tBTUI_FS_SESS_REC* p_rec);
// The active record's open-file bookkeeping (not saved).
void bta_fs_co_sess_fopen(const char* p_path, int oflags, UINT8 app_id);
void bta_fs_co_sess_fclose(UINT8 app_id);
void bta_fs_co_sess_offset(UINT8 ssn, UINT32 pos, UINT16 nbytes, UINT8 app_id);

// ----- Shared with the call-outs --------------------------------------------------------------------------
// Whether the last name of `path` has the temporaries' reserved beginning.
bool btapp_fs_is_temp_path(const char* p_path);
// The path a temporary stands for (the reserved beginning taken off its last name).
bool btapp_fs_final_of_temp(const char* p_temp, char* p_final, size_t size);
// Whether a stored path (a temporary's: its final one) lies in the program folder as the
// call-outs require.
bool btapp_fs_path_ok(const char* p_path);
// Removes the file at `p_path` when it is a temporary in the program folder.
void btapp_fs_remove_temp(const char* p_path);
// Reopens a temporary for a resumed write: the descriptor takes the final name at its close.
void btapp_fs_adopt_temp(int fd, const char* p_temp, int oflags);
