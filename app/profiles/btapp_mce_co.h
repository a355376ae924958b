// The message access client's files: the test_files\mce folders of the four instances, the file
// call-outs of the client (bta/obex/bta_mce_co.h) on the platform's files, and the file in which a
// received event report is kept.
//
// The write call-out is not here: the one message write of the phone services fills that slot of
// the table when the services start.
//
// Threads: the call-outs run in the BTU task and answer through the call-ins, which post.
#pragma once

#include <cstddef>

#include "base/bt_types.h"
#include "xml/xml_api.h"

// The call-ins the call-outs answer with (the client's own unless a test puts others in).
struct tBTAPP_MCE_CI {
  void (*open)(int fd, UINT8 status, UINT32 file_size, UINT16 evt, UINT8 mas_inst_id);
  void (*read)(UINT8 status, UINT16 num_read, UINT16 evt, UINT16 session_handle);
};
extern tBTAPP_MCE_CI btapp_mce_ci;
void btapp_mce_ci_reset();

// Puts the call-outs (all but the write) into bta_mce_co_funcs.
void btapp_mce_co_install();

constexpr UINT8 BTUI_MCE_PATH_MSG = 0;
constexpr UINT8 BTUI_MCE_PATH_NOTIF = 1;
constexpr UINT8 BTUI_MCE_NUM_INST = 4;

// "<program folder>\test_files\mce\mas_<N>\msg" (type 0) or "...\notif" (type 1) of the instance
// index (0 to 3); false for another type or index, or a path that does not fit.
bool btui_platform_mce_get_path(UINT8 inst_idx, UINT8 path_type, char* p_out, size_t size);

// The call-outs. An open for writing writes a temporary beside the file, which takes the file's
// name only at close (discard drops it); open statuses 0 done, 4 access denied, 1 failed.
void bta_mce_co_open(const char* p_path, int oflags, UINT32 perms, UINT16 evt, UINT8 mas_inst_id, UINT8 app_id);
UINT16 btapp_mce_co_close(int fd, UINT8 app_id);
UINT16 btapp_mce_co_discard(int fd, UINT8 app_id);
// Status 6 when fewer bytes than asked were read, 1 on an error, else 0.
void bta_mce_co_read_upload_msg(int fd, UINT16 session_handle, UINT8* p_buf, UINT16 nbytes, UINT16 evt,
                                UINT8 app_id);
// The instance's msg folder and "<handle>.txt"; false for a handle text that is not 1 to 16
// hexadecimal digits, an instance beyond the four folders, or a path that does not fit.
BOOLEAN bta_mce_co_get_msg_path(const char* p_handle, UINT8 mas_inst_id, char* p_path, UINT16 size, UINT8 app_id);
UINT16 btapp_mce_co_access(const char* p_path, UINT8 app_id);

// Keeps a received report's event in the instance's notif folder as "<prefix>_<type>.txt", one
// line per field. Only the event types of a MAP event report are taken; a report about a message
// needs a handle of hexadecimal digits and the instance's message type, one without a handle must
// be MemoryFull or MemoryAvailable. Written through a temporary; false when nothing was kept.
bool btui_platform_mce_save_evt_rpt(UINT8 inst_idx, const tXML_EVT_RPT_ENTRY* p_entry);
