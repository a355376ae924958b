// GOEP: what the OBEX profiles share above OBEX. The service record of a server over RFCOMM or over
// L2CAP (with the GOEP L2CAP PSM attribute), the security registration of a server channel, the
// call-in messages with which file-system answers reach a profile module waiting in the BTU task,
// and the printable names of the status codes. Everything but the messages runs in the BTU task.
#pragma once

#include "base/bt_types.h"
#include "gki/gki.h"

typedef UINT8 tGOEP_STATUS;
constexpr tGOEP_STATUS GOEP_SUCCESS = 0;
constexpr tGOEP_STATUS GOEP_ERROR = 1;
constexpr tGOEP_STATUS GOEP_RESOURCES = 2;
constexpr tGOEP_STATUS GOEP_INVALID_PARAM = 3;

constexpr UINT16 GOEP_ATTR_L2CAP_PSM = 0x0200;  // the GOEP L2CAP PSM attribute
constexpr UINT8 GOEP_SECURITY_NAME_MAX = 21;    // characters of a name kept for security

struct tGOEP_CB {
  UINT8 trace_level;
};

constexpr int GOEP_MAX_NAME_LEN = 256;             // bytes of a peer's name, without the NUL
constexpr const char* GOEP_TEMP_PREFIX = "~cv~";  // reserved beginning of the written files' temporaries
constexpr int GOEP_TEMP_PREFIX_LEN = 4;

// The call-in messages, behind their BT_HDR (fields in this order, packed as the table gives).
#pragma pack(push, 1)
struct tGOEP_OPEN_RSP {
  BT_HDR hdr;
  UINT32 fd;
  UINT16 status;
  UINT32 file_size;
};
struct tGOEP_READ_RSP {
  BT_HDR hdr;
  UINT32 fd;
  UINT16 status;
  UINT16 bytes_read;
};
struct tGOEP_WRITE_RSP {
  BT_HDR hdr;
  UINT32 fd;
  UINT16 status;
};
struct tGOEP_DIRENTRY_RSP {
  BT_HDR hdr;
  UINT16 status;
};
#pragma pack(pop)

extern "C" {
extern tGOEP_CB goep_cb;

// Clears the services' state and sets the trace level 5; called by the stack's start-up.
void GOEP_Init(void);
UINT8 GOEP_SetTraceLevel(UINT8 level);
const char* GOEP_ErrorName(tGOEP_STATUS status);
// A GOEP server's record over RFCOMM channel `scn`: classes, the protocol list L2CAP/RFCOMM(scn)/
// OBEX, the name (when not empty), the profile (when `version` is not 0), the public browse group.
// 3 for no record pointer or channel 0, 2 when SDP has no record left, 1 when a step failed (the
// record is deleted again), 0 with `*p_record` set.
tGOEP_STATUS GOEP_Register(const char* p_name, UINT32* p_record, UINT8 scn, UINT8 num_uuids, const UINT16* p_uuids,
                           UINT16 profile_uuid, UINT16 version);
// The same over the L2CAP PSM `psm` (valid when (psm & 0x0101) == 0x0001): the protocol list
// L2CAP/OBEX and the GOEP L2CAP PSM attribute instead.
tGOEP_STATUS GOEP_Register2(const char* p_name, UINT32* p_record, UINT16 psm, UINT8 num_uuids,
                            const UINT16* p_uuids, UINT16 profile_uuid, UINT16 version);
// An additional protocol list L2CAP/RFCOMM(scn)/OBEX in `record`.
tGOEP_STATUS GOEP_AddProtoLists(UINT32 record, UINT8 scn);
// Registers `level` for the service on RFCOMM channel `scn`, with the first 21 characters of
// `p_name` (NULL taken as empty).
BOOLEAN GOEP_SetSecurityLevel(BOOLEAN is_originator, const char* p_name, UINT8 service_id, UINT8 level, UINT8 scn);
// TRUE when the `len` bytes (a NUL ends them earlier) are one folder entry name a peer may have
// joined to a local folder: 1..256 bytes of well-formed UTF-8, not "." or "..", no separator, drive,
// stream, wildcard or control character, no trailing dot or space, not a device name (CON, PRN,
// AUX, NUL, COM1-9, LPT1-9, any case, with or without extension), not the temporaries' beginning.
BOOLEAN GOEP_NameOk(const char* p_name, UINT16 len);
// Posts a message to the BTU task's mailbox 0 (nothing for NULL).
void GOEP_SendMsg(void* p_msg);
// Frees the buffer when there is one and clears the pointer.
void GOEP_FreeBuf(void** pp_buf);
// The call-in messages: each posted to the BTU task with `event` in its BT_HDR; NULL when no
// buffer could be had (nothing posted), else the message (which the receiver owns).
void* GOEP_OpenRsp(UINT32 fd, UINT16 status, UINT32 file_size, UINT16 event);
void* GOEP_ReadRsp(UINT32 fd, UINT16 status, UINT16 num_read, UINT16 event);
void* GOEP_WriteRsp(UINT32 fd, UINT16 status, UINT16 event);
void* GOEP_DirentryRsp(UINT16 status, UINT16 event);
}  // extern "C"

// How messages reach the BTU task (GKI_send_msg; tests put their own here).
extern void (*goep_send_msg)(UINT8 task_id, UINT8 mbox, void* p_msg);

// The layer's place in the stack (main/layers.cpp): the stack's start-up calls GOEP_Init.
void goep_install_seams(void);
