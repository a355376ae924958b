// The object push client (BTA module 6): pushes an object file to a peer's object push server,
// pulls the peer's default business card, or does both as a card exchange. It finds the peer's
// Object Push record over SDP (L2CAP preferred when the record gives a PSM), opens an OBEX session,
// streams the object through the file-system call-outs (bta_fs_co.h) and reports progress and
// results to the application's callback. One session and one operation at a time.
//
// Threads: the API may be called from any task and only posts messages; the module and its
// callback run in the BTU task.
#pragma once

#include "base/bt_types.h"
#include "bta/obex/bta_fs_co.h"
#include "bta/obex/bta_op_api.h"

// Status codes of the callback.
constexpr UINT8 BTA_OPC_OK = 0;
constexpr UINT8 BTA_OPC_FAIL = 1;
constexpr UINT8 BTA_OPC_NOT_FOUND = 2;
constexpr UINT8 BTA_OPC_NO_PERMISSION = 3;
constexpr UINT8 BTA_OPC_SRV_UNAVAIL = 4;
constexpr UINT8 BTA_OPC_RSP_FORBIDDEN = 5;
constexpr UINT8 BTA_OPC_RSP_NOT_ACCEPTABLE = 6;

// Callback events.
typedef UINT8 tBTA_OPC_EVT;
constexpr tBTA_OPC_EVT BTA_OPC_ENABLE_EVT = 0;
constexpr tBTA_OPC_EVT BTA_OPC_OPEN_EVT = 1;
constexpr tBTA_OPC_EVT BTA_OPC_PROGRESS_EVT = 2;
constexpr tBTA_OPC_EVT BTA_OPC_OBJECT_EVT = 3;     // card pulled
constexpr tBTA_OPC_EVT BTA_OPC_OBJECT_PSHD_EVT = 4;  // object pushed
constexpr tBTA_OPC_EVT BTA_OPC_CLOSE_EVT = 5;

struct tBTA_OPC_PROGRESS {
  UINT32 obj_size;  // 0xFFFFFFFF when not given
  UINT16 bytes;
  tBTA_OP_OPER operation;
};
struct tBTA_OPC_OBJECT {
  char* p_name;  // the pushed object's path, or the path the pulled card was stored under
  UINT8 status;
};
union tBTA_OPC {
  tBTA_OPC_PROGRESS prog;
  tBTA_OPC_OBJECT object;
  UINT8 status;  // the close event
};

typedef void(tBTA_OPC_CBACK)(tBTA_OPC_EVT event, tBTA_OPC* p_data);

// `single_op`: close the session after each object; `srm` allows single response mode.
void BTA_OpcEnable(UINT8 sec_mask, tBTA_OPC_CBACK* p_cback, BOOLEAN single_op, BOOLEAN srm, UINT8 app_id);
void BTA_OpcDisable(void);
void BTA_OpcClose(void);
// The path is cut to 294 characters.
void BTA_OpcPush(const BD_ADDR bd_addr, tBTA_OP_FMT format, const char* p_name);
// Stores the peer's default card in the folder `p_recv_path`.
void BTA_OpcPullCard(const BD_ADDR bd_addr, const char* p_recv_path);
// Pushes the own card `p_send` (vCard 2.1), then pulls the peer's into `p_recv_path`.
void BTA_OpcExchCard(const BD_ADDR bd_addr, const char* p_send, const char* p_recv_path);
