// The file call-outs the BTA modules read files through, and the call-ins that answer them. An
// answer is a BTA message with the event the caller chose (so it reaches the caller's module) and
// the outcome; it always comes after the call-out has returned.
//
// The default implementation reads the platform's files; tests put fakes into bta_fs_co_seams.
// Call-outs are made from the BTU task.
#pragma once

#include "base/bt_types.h"
#include "gki/gki.h"

// Status of an answer.
constexpr UINT16 BTA_FS_CO_OK = 0;
constexpr UINT16 BTA_FS_CO_FAIL = 1;
constexpr UINT16 BTA_FS_CO_EOF = 4;

constexpr int BTA_FS_O_RDONLY = 0;
constexpr INT32 BTA_FS_INVALID_FD = -1;

struct tBTA_FS_CI_OPEN_EVT {
  BT_HDR hdr;
  UINT16 status;
  UINT32 file_size;
  INT32 fd;
};

struct tBTA_FS_CI_READ_EVT {
  BT_HDR hdr;
  UINT16 status;
  UINT16 num_read;
  INT32 fd;
};

// Opens `p_path` and answers with tBTA_FS_CI_OPEN_EVT: OK with the file's size and handle, or FAIL.
void bta_fs_co_open(const char* p_path, int oflags, UINT32 perms, UINT16 evt, UINT8 app_id);
// Reads up to `nbytes` into `p_buf` and answers with tBTA_FS_CI_READ_EVT: OK with the count, EOF
// with none, or FAIL.
void bta_fs_co_read(INT32 fd, UINT8* p_buf, UINT16 nbytes, UINT16 evt, UINT8 ssn, UINT8 app_id);
// Closes the file; no answer.
void bta_fs_co_close(INT32 fd, UINT8 app_id);

// The answers (any task).
void bta_fs_ci_open(INT32 fd, UINT16 status, UINT32 file_size, UINT16 evt);
void bta_fs_ci_read(INT32 fd, UINT16 num_read, UINT16 status, UINT16 evt);

struct tBTA_FS_CO_SEAMS {
  void (*open)(const char* p_path, int oflags, UINT32 perms, UINT16 evt, UINT8 app_id);
  void (*read)(INT32 fd, UINT8* p_buf, UINT16 nbytes, UINT16 evt, UINT8 ssn, UINT8 app_id);
  void (*close)(INT32 fd, UINT8 app_id);
  void (*post)(void* p_msg);  // where the answers go (the BTA mailbox)
};
extern tBTA_FS_CO_SEAMS bta_fs_co_seams;
void bta_fs_co_seams_reset(void);
// Files the default implementation holds open (tests check that nothing is left open).
int bta_fs_co_open_files(void);
