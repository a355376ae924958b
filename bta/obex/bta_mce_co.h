// The file call-outs of the message access client: the message file of a get or a push, its
// blocks, and the path a fetched message is stored under. bta/ links nothing of the application:
// the calls go through bta_mce_co_funcs, whose defaults fail (no path, no file, every write and read
// answered with a failure). The application fills the table when it starts.
//
// An open, read or write answers only through its call-in (bta_mce_api.h) with the event it was
// given; the answer may be posted from inside the call.
#pragma once

#include "base/bt_types.h"

struct tBTA_MCE_CO_FUNCS {
  // Opens `p_path` with BTA_FS_O_* flags; answered with bta_mce_ci_open. A file opened for writing
  // is written under a temporary name and takes its own name only at close.
  void (*open)(const char* p_path, int oflags, UINT32 perms, UINT16 evt, UINT8 mas_inst_id, UINT8 app_id);
  // Closes the file; a written one takes its name (0 done).
  UINT16 (*close)(int fd, UINT8 app_id);
  // Closes the file; a written one is dropped and nothing keeps its name.
  UINT16 (*discard)(int fd, UINT8 app_id);
  // Reads up to `nbytes` into `p_buf`; answered with bta_mce_ci_read_upload_msg.
  void (*read_upload_msg)(int fd, UINT16 session_handle, UINT8* p_buf, UINT16 nbytes, UINT16 evt, UINT8 app_id);
  // Writes the whole block; answered with bta_mce_ci_write_msg (0 all written, 1 failed).
  void (*write_msg)(int fd, UINT16 session_handle, UINT16 len, UINT32 frac_deliver, const UINT8* p_data,
                    BOOLEAN is_final, UINT16 evt);
  // The file a fetched message of the instance is stored under (`p_handle` its lowercase
  // hexadecimal handle); FALSE when the message gets no file.
  BOOLEAN (*get_msg_path)(const char* p_handle, UINT8 mas_inst_id, char* p_path, UINT16 size, UINT8 app_id);
  // 0 when the file can be read (4 no permission, other values no such file).
  UINT16 (*access)(const char* p_path, UINT8 app_id);
};

extern tBTA_MCE_CO_FUNCS bta_mce_co_funcs;
// Puts the failing defaults back.
void bta_mce_co_funcs_reset();
