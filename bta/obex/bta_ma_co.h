// The file call-outs behind the message access file streams. bta/ links nothing of the
// application: the calls go through bta_ma_co_funcs, whose defaults fail (no file opens, nothing is
// read or written). The application fills the table in its install function.
#pragma once

#include "base/bt_types.h"

struct tBTA_MA_CO_FUNCS {
  // Open flags are the BTA_FS_O_* values; a descriptor >= 0, or -1.
  int (*open)(const char* p_path, int oflags);
  // Bytes moved, -1 on an error.
  int (*read)(int fd, void* p_buf, UINT32 nbytes);
  int (*write)(int fd, const void* p_buf, UINT32 nbytes);
  int (*close)(int fd);  // 0 on success
};

extern tBTA_MA_CO_FUNCS bta_ma_co_funcs;
void bta_ma_co_funcs_reset();

int bta_ma_co_open(const char* p_path, int oflags);
int bta_ma_co_read(int fd, void* p_buf, UINT32 nbytes);
int bta_ma_co_write(int fd, const void* p_buf, UINT32 nbytes);
int bta_ma_co_close(int fd);
