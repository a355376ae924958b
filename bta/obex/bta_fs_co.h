// The file-system contract of the OBEX profiles: the call-outs (bta_fs_co_*) through which a
// profile asks the application for files, folders and its reliable-session records, and the
// call-ins (bta_fs_ci_*) with which the application answers.
//
// A call-out that answers does so only through the posted message whose event is the `evt` the
// profile passed; the answer may be posted from inside the call, so a state machine must never
// expect it before the call returns. Call-outs run in the caller's task (the BTU task for the
// profiles); call-ins may run in any task and only post.
//
// bta/ links nothing of the application: the exported call-outs below reach their implementation
// through bta_fs_co_funcs, whose defaults answer every request with a failure. The application
// fills the table in its install function.
//
// Every name a peer sends (or lists) reaches a path only through bta_fs_name_ok or
// bta_fs_join_path.
#pragma once

#include <cstddef>

#include "base/bt_types.h"
#include "gki/gki.h"

// Answer and return statuses.
constexpr UINT16 BTA_FS_CO_OK = 0;
constexpr UINT16 BTA_FS_CO_FAIL = 1;
constexpr UINT16 BTA_FS_CO_EACCES = 2;  // access denied; for a permission change: no such file
constexpr UINT16 BTA_FS_CO_ENOTEMPTY = 3;
constexpr UINT16 BTA_FS_CO_EOF = 4;     // fewer bytes read than asked
constexpr UINT16 BTA_FS_CO_EODIR = 5;   // no more folder entries
constexpr UINT16 BTA_FS_CO_ENOSPACE = 6;
constexpr UINT16 BTA_FS_CO_EIS_DIR = 7;  // the source of a copy is a folder
constexpr UINT16 BTA_FS_CO_NO_RESUME = 9;  // no interrupted file to resume

// Open flags.
constexpr int BTA_FS_O_RDONLY = 0;
constexpr int BTA_FS_O_WRONLY = 1;
constexpr int BTA_FS_O_RDWR = 2;
constexpr int BTA_FS_O_MODE_MASK = 3;
constexpr int BTA_FS_O_CREAT = 0x100;
constexpr int BTA_FS_O_EXCL = 0x200;
constexpr int BTA_FS_O_TRUNC = 0x1000;

// Access modes of bta_fs_co_access; any other value checks that the path exists.
constexpr int BTA_FS_ACC_READ = 4;
constexpr int BTA_FS_ACC_RDWR = 6;

// Permission bits of each of the three permission bytes (user, group, other).
constexpr UINT8 BTA_FS_PERM_READ = 0x01;
constexpr UINT8 BTA_FS_PERM_WRITE = 0x02;
constexpr UINT8 BTA_FS_PERM_DELETE = 0x04;

// Folder entry modes.
constexpr UINT8 BTA_FS_A_RDONLY = 0x01;
constexpr UINT8 BTA_FS_A_DIR = 0x02;

constexpr int BTA_FS_INVALID_FD = -1;
constexpr char BTA_FS_PATH_SEPARATOR = '\\';  // '/' is read as one too
constexpr int BTA_FS_MAX_FILE_NAME = 256;  // bytes, without the NUL
constexpr int BTA_FS_MAX_PATH = 294;       // bytes, without the NUL
constexpr int BTA_FS_CRTIME_LEN = 20;      // "YYYYMMDDTHHMMSSZ" and its NUL, padded
constexpr int BTA_FS_SESS_INFO_LEN = 32;    // the OBEX session information; its id is the first 16
constexpr int BTA_FS_SESS_ID_LEN = 16;

// Reserved beginning of the names of the temporaries that receive written files until they are
// complete. No peer can name such a file and no listing shows one.
constexpr const char* BTA_FS_TEMP_PREFIX = "~cv~";
constexpr int BTA_FS_TEMP_PREFIX_LEN = 4;

// One folder entry, filled by bta_fs_co_getdirentry.
struct tBTA_FS_DIRENTRY {
  UINT32 refdata;  // the search's handle; the caller keeps it untouched between calls
  UINT32 filesize;
  char crtime[BTA_FS_CRTIME_LEN];  // creation time in UTC, "%04d%02d%02dT%02d%02d%02dZ", or ""
  char* p_name;  // the caller's buffer: BTA_FS_MAX_FILE_NAME characters and a NUL
  UINT8 mode;    // BTA_FS_A_*
};

// ----- Answer messages (event = the caller's evt) ---------------------------------------------------

struct tBTA_FS_CI_OPEN_EVT {
  BT_HDR hdr;
  UINT16 status;
  UINT32 file_size;
  INT32 fd;
  UINT32 reserved;  // 0
};
// `num_read` counts only with status 0 or 4; a failed read carries 0.
struct tBTA_FS_CI_READ_EVT {
  BT_HDR hdr;
  UINT16 status;
  INT32 fd;
  UINT16 num_read;
};
struct tBTA_FS_CI_WRITE_EVT {
  BT_HDR hdr;
  UINT16 status;
  INT32 fd;
};
// The answer of bta_fs_co_getdirentry, bta_fs_co_copy, bta_fs_co_rename and bta_fs_co_set_perms.
struct tBTA_FS_CI_STATUS_EVT {
  BT_HDR hdr;
  UINT16 status;
};
// `p_addr` points at `peer_addr` of this message (or is null); `p_sess_info` into the session store.
struct tBTA_FS_CI_RESUME_EVT {
  BT_HDR hdr;
  UINT16 status;
  const UINT8* p_addr;
  const UINT8* p_sess_info;
  UINT32 timeout;
  UINT32 offset;
  UINT8 ssn;
  UINT8 info;
  BD_ADDR peer_addr;
};
// `p_file` points at the path text, which follows this record in the same buffer.
struct tBTA_FS_CI_RESUME_OP_EVT {
  BT_HDR hdr;
  UINT16 status;
  UINT32 file_size;
  INT32 fd;
  const char* p_file;
};

// ----- The implementation's table ---------------------------------------------------------------------

struct tBTA_FS_CO_FUNCS {
  void (*open)(const char* p_path, int oflags, UINT32 perms, UINT16 evt, UINT8 app_id);
  UINT16 (*close)(int fd, UINT8 app_id);
  void (*read)(int fd, UINT8* p_buf, UINT16 nbytes, UINT16 evt, UINT8 ssn, UINT8 app_id);
  void (*write)(int fd, const UINT8* p_buf, UINT16 nbytes, UINT16 evt, UINT8 ssn, UINT8 app_id);
  INT32 (*seek)(int fd, INT32 offset, INT16 origin, UINT8 app_id);
  UINT16 (*access)(const char* p_path, int mode, BOOLEAN* p_is_dir, UINT8 app_id);
  UINT16 (*mkdir)(const char* p_path, UINT8 app_id);
  UINT16 (*rmdir)(const char* p_path, UINT8 app_id);
  UINT16 (*unlink)(const char* p_path, UINT8 app_id);
  void (*getdirentry)(const char* p_path, BOOLEAN first_item, tBTA_FS_DIRENTRY* p_entry, UINT16 evt,
                      UINT8 app_id);
  void (*copy)(const char* p_src_path, const char* p_dest_path, const UINT8* p_perms, UINT16 evt, UINT8 app_id);
  void (*rename)(const char* p_src_path, const char* p_dest_path, const UINT8* p_perms, UINT16 evt,
                 UINT8 app_id);
  void (*set_perms)(const char* p_src_path, const UINT8* p_perms, UINT16 evt, UINT8 app_id);
  void (*session_info)(const BD_ADDR bd_addr, const UINT8* p_sess_info, UINT8 ssn, UINT8 new_st,
                       char* p_path, UINT8* p_info, UINT8 app_id);
  void (*suspend)(const BD_ADDR bd_addr, const UINT8* p_sess_info, UINT8 ssn, UINT32* p_timeout,
                  UINT32* p_offset, UINT8 info, UINT8 app_id);
  void (*resume)(UINT16 evt, UINT8 app_id);
  void (*resume_op)(UINT32 offset, UINT16 evt, UINT8 app_id);
  void (*sess_ssn)(int fd, UINT8 ssn, UINT8 app_id);
  void (*setdir)(const char* p_path, UINT8 app_id);
  UINT8 (*num_suspended_session)(UINT8 app_id);
  UINT16 (*discard)(int fd, UINT8 app_id);
};
extern tBTA_FS_CO_FUNCS bta_fs_co_funcs;
// Puts the defaults back: every answer a failure, nothing stored.
void bta_fs_co_funcs_reset();

extern "C" {

// ----- Call-ins -----------------------------------------------------------------------------------------
// Each takes a GKI buffer and posts it to the BTA mailbox of the BTU task. When the pools are empty
// the answer goes in the buffer its module set aside (bta_fs_ci_reserve); without that either,
// nothing is posted.
//
// Sets a buffer aside for the answer of the module's next call-out (module id: the event's high
// byte), once; it stays set aside until a call-in finding no other buffer takes it. Called in the
// BTU task before the call-out; FALSE when no buffer could be set aside (the call-out should then
// not be made).
BOOLEAN bta_fs_ci_reserve(UINT8 module_id);
// Frees the module's set-aside buffer (the module is disabled).
void bta_fs_ci_release(UINT8 module_id);
void bta_fs_ci_open(int fd, UINT16 status, UINT32 file_size, UINT16 evt);
void bta_fs_ci_read(int fd, UINT16 num_bytes_read, UINT16 status, UINT16 evt);
void bta_fs_ci_write(int fd, UINT16 status, UINT16 evt);
void bta_fs_ci_direntry(UINT16 status, UINT16 evt);
void bta_fs_ci_action(UINT16 status, UINT16 evt);
void bta_fs_ci_resume(const BD_ADDR p_addr, const UINT8* p_sess_info, UINT32 timeout, UINT32 offset, UINT8 ssn,
                      UINT8 info, UINT16 status, UINT16 evt);
void bta_fs_ci_resume_op(int fd, UINT16 status, const char* p_file, UINT32 file_size, UINT16 evt);

// ----- Call-outs ----------------------------------------------------------------------------------------
// Answered by bta_fs_ci_open: the descriptor, status 0, 2 or 1, the size.
void bta_fs_co_open(const char* p_path, int oflags, UINT32 perms, UINT16 evt, UINT8 app_id);
// A file written under create or truncate takes its name here: 0, or 1 (nothing under the name).
UINT16 bta_fs_co_close(int fd, UINT8 app_id);
// Closes a written file without giving it its name: the temporary is removed, an existing file of
// that name stays as it was. For every failure and abort path of a write.
UINT16 bta_fs_co_discard(int fd, UINT8 app_id);
void bta_fs_co_read(int fd, UINT8* p_buf, UINT16 nbytes, UINT16 evt, UINT8 ssn, UINT8 app_id);
void bta_fs_co_write(int fd, const UINT8* p_buf, UINT16 nbytes, UINT16 evt, UINT8 ssn, UINT8 app_id);
INT32 bta_fs_co_seek(int fd, INT32 offset, INT16 origin, UINT8 app_id);
UINT16 bta_fs_co_access(const char* p_path, int mode, BOOLEAN* p_is_dir, UINT8 app_id);
UINT16 bta_fs_co_mkdir(const char* p_path, UINT8 app_id);
UINT16 bta_fs_co_rmdir(const char* p_path, UINT8 app_id);
UINT16 bta_fs_co_unlink(const char* p_path, UINT8 app_id);
void bta_fs_co_getdirentry(const char* p_path, BOOLEAN first_item, tBTA_FS_DIRENTRY* p_entry, UINT16 evt,
                           UINT8 app_id);
void bta_fs_co_copy(const char* p_src_path, const char* p_dest_path, const UINT8* p_perms, UINT16 evt,
                    UINT8 app_id);
void bta_fs_co_rename(const char* p_src_path, const char* p_dest_path, const UINT8* p_perms, UINT16 evt,
                      UINT8 app_id);
void bta_fs_co_set_perms(const char* p_src_path, const UINT8* p_perms, UINT16 evt, UINT8 app_id);
// `p_path`, when given, is the current folder: a buffer of BTA_FS_MAX_PATH + 1 bytes.
void bta_fs_co_session_info(const BD_ADDR bd_addr, const UINT8* p_sess_info, UINT8 ssn, UINT8 new_st,
                            char* p_path, UINT8* p_info, UINT8 app_id);
void bta_fs_co_suspend(const BD_ADDR bd_addr, const UINT8* p_sess_info, UINT8 ssn, UINT32* p_timeout,
                       UINT32* p_offset, UINT8 info, UINT8 app_id);
void bta_fs_co_resume(UINT16 evt, UINT8 app_id);
void bta_fs_co_resume_op(UINT32 offset, UINT16 evt, UINT8 app_id);
void bta_fs_co_sess_ssn(int fd, UINT8 ssn, UINT8 app_id);
void bta_fs_co_setdir(const char* p_path, UINT8 app_id);
UINT8 bta_fs_co_num_suspended_session(UINT8 app_id);
void bta_fs_co_test_type(int a, int b);

// ----- Names from peers -----------------------------------------------------------------------------------
// TRUE when the `len` bytes (a NUL ends them earlier) are one folder entry name that may be joined
// to a local folder: not empty, not "." or "..", no "\", "/" or ":", no byte below 0x20, no
// drive or absolute form, not a device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, any case, with or
// without an extension), at most 256 bytes, no trailing dot or space, valid UTF-8, and not the
// temporaries' reserved beginning.
BOOLEAN bta_fs_name_ok(const char* p_name, UINT16 len);
// Writes "folder, separator, name" into `p_out` (room for `out_size` bytes) when the name passes
// bta_fs_name_ok and the path, with room for a temporary's prefix, stays within BTA_FS_MAX_PATH.
// An entry of that name that is a link (symbolic link, junction) is refused too: a link inside the
// served folder could lead anywhere outside it.
BOOLEAN bta_fs_join_path(char* p_out, size_t out_size, const char* p_folder, const char* p_name);

}  // extern "C"
