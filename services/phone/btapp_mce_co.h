// The message-access client's write call-out: each block of a message the phone's server sends is
// written to the file the application opened for it, and answered at once through the call-in.
//
// Threads: BTU task.
#pragma once

#include <cstdint>

#include "base/bt_types.h"

// The call-in that answers the call-out (status 0 success, 1 failure, with the caller's event and
// session handle): the message-access client's bta_mce_ci_write_msg, put in when the services are
// installed; while it is null the answer is dropped.
typedef void(tBTA_MCE_CI_WRITE_MSG)(UINT8 status, UINT16 event, UINT16 handle);
extern tBTA_MCE_CI_WRITE_MSG* btapp_mce_ci_write_msg;

// Writes the whole block to `fd` (a short write goes on with the rest), then answers: status 1 when
// a write failed or made no progress, else 0 (also for a block of length 0).
void bta_mce_co_write_msg(int fd, UINT16 session_handle, UINT16 len, UINT32 unused, const UINT8* p_data,
                          BOOLEAN is_final, UINT16 event);

// The descriptor write the call-out uses (os::FileWrite unless a test puts another in): the bytes
// moved, or -1.
typedef int32_t(tBTAPP_MCE_FD_WRITE)(int fd, const void* p_data, uint32_t size);
void btapp_mce_co_set_write(tBTAPP_MCE_FD_WRITE* p_write);
