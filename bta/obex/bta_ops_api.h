// The object push server (BTA module 7): accepts objects a peer pushes and serves the default
// business card to a peer's pull. It registers the Object Push service record, runs an OBEX server
// (no Target) over RFCOMM and L2CAP, asks the application for each push or pull
// (BTA_OpsAccessRsp names the file) and moves the data through the file-system call-outs
// (bta_fs_co.h). One connection at a time.
//
// Threads: the API may be called from any task and only posts messages; the module and its
// callback run in the BTU task.
#pragma once

#include "base/bt_types.h"
#include "bta/obex/bta_fs_co.h"
#include "bta/obex/bta_op_api.h"

// Supported-formats mask bits.
constexpr UINT8 BTA_OP_VCARD21_MASK = 0x01;
constexpr UINT8 BTA_OP_VCARD30_MASK = 0x02;
constexpr UINT8 BTA_OP_VCAL_MASK = 0x04;
constexpr UINT8 BTA_OP_ICAL_MASK = 0x08;
constexpr UINT8 BTA_OP_VNOTE_MASK = 0x10;
constexpr UINT8 BTA_OP_VMSG_MASK = 0x20;
constexpr UINT8 BTA_OP_ANY_MASK = 0x40;

// Answers of BTA_OpsAccessRsp.
constexpr UINT8 BTA_OP_ACCESS_ALLOW = 0;
constexpr UINT8 BTA_OP_ACCESS_FORBID = 1;
constexpr UINT8 BTA_OP_ACCESS_NONSUP = 2;

// Callback events.
typedef UINT8 tBTA_OPS_EVT;
constexpr tBTA_OPS_EVT BTA_OPS_ENABLE_EVT = 0;
constexpr tBTA_OPS_EVT BTA_OPS_OPEN_EVT = 1;
constexpr tBTA_OPS_EVT BTA_OPS_PROGRESS_EVT = 2;
constexpr tBTA_OPS_EVT BTA_OPS_OBJECT_EVT = 3;
constexpr tBTA_OPS_EVT BTA_OPS_CLOSE_EVT = 4;
constexpr tBTA_OPS_EVT BTA_OPS_ACCESS_EVT = 5;
constexpr tBTA_OPS_EVT BTA_OPS_DISABLE_EVT = 6;

constexpr int BTA_OPS_SERVICE_NAME_LEN = 35;
constexpr int BTA_OPS_DEV_NAME_LEN = 100;

struct tBTA_OPS_ACCESS {
  char* p_name;  // the object's name (a push), or an empty text (a pull)
  char* p_type;  // the Type header's text of a push, or null
  UINT32 size;   // 0xFFFFFFFF when the peer gave none
  char dev_name[BTA_OPS_DEV_NAME_LEN + 1];
  BD_ADDR bd_addr;
  tBTA_OP_OPER oper;
  tBTA_OP_FMT format;
};
struct tBTA_OPS_PROGRESS {
  UINT32 obj_size;
  UINT16 bytes;
  tBTA_OP_OPER operation;
};
struct tBTA_OPS_OBJECT {
  char* p_name;  // the path the object was stored under
  tBTA_OP_FMT format;
};
union tBTA_OPS {
  BD_ADDR bd_addr;
  tBTA_OPS_ACCESS access;
  tBTA_OPS_PROGRESS prog;
  tBTA_OPS_OBJECT object;
};

// `p_data` is null for the enabled and disabled events.
typedef void(tBTA_OPS_CBACK)(tBTA_OPS_EVT event, tBTA_OPS* p_data);

// Starts the server. `formats` is the supported-formats mask; the service name is cut to 35
// characters; `srm` allows single response mode.
void BTA_OpsEnable(UINT8 sec_mask, UINT8 formats, const char* p_service_name, tBTA_OPS_CBACK* p_cback,
                   BOOLEAN srm, UINT8 app_id);
void BTA_OpsDisable(void);
// Ends the connection: a connected peer is answered Service Unavailable.
void BTA_OpsClose(void);
// The answer to BTA_OPS_ACCESS_EVT: BTA_OP_ACCESS_*, and the full path of the file to write (push)
// or read (pull); cut to 294 characters.
void BTA_OpsAccessRsp(tBTA_OP_OPER oper, UINT8 access, const char* p_name);
