// The object push server's messages, control block and actions (inside bta/obex/ and its tests).
#pragma once

#include "bta/obex/bta_ops_api.h"
#include "bta/sys/bta_sys.h"
#include "stack/obex/obx_api.h"

constexpr UINT8 BTA_ID_OPS = 7;

// Message events: (module id << 8) + code.
enum : UINT16 {
  BTA_OPS_API_DISABLE_EVT = BTA_ID_OPS << 8,
  BTA_OPS_API_ACCESSRSP_EVT,
  BTA_OPS_API_CLOSE_EVT,
  BTA_OPS_CI_OPEN_EVT,
  BTA_OPS_CI_WRITE_EVT,
  BTA_OPS_CI_READ_EVT,
  BTA_OPS_OBX_CONN_EVT,
  BTA_OPS_OBX_DISC_EVT,
  BTA_OPS_OBX_ABORT_EVT,
  BTA_OPS_OBX_CLOSE_EVT,
  BTA_OPS_OBX_PUT_EVT,
  BTA_OPS_OBX_GET_EVT,
  BTA_OPS_OBX_ACTION_EVT,
  BTA_OPS_CLOSE_CMPL_EVT,
  BTA_OPS_API_ENABLE_EVT,
};

// States.
enum : UINT8 {
  BTA_OPS_IDLE_ST = 0,
  BTA_OPS_LISTEN_ST,
  BTA_OPS_CONN_ST,
  BTA_OPS_CLOSING_ST,
};

// The operation in progress.
constexpr UINT8 OPS_OP_NONE = 0;
constexpr UINT8 OPS_OP_PULL = 1;
constexpr UINT8 OPS_OP_PUSH = 2;

constexpr UINT8 BTA_OPS_SERVICE_ID = 6;  // the security service id of object push (server and client)
constexpr UINT16 BTA_OPS_MTU = 8153;
constexpr UINT16 BTA_OPS_SERVICE_UUID = 0x1105;
constexpr UINT16 BTA_OPS_VERSION = 0x0102;
constexpr UINT16 BTA_OPS_ATTR_FORMATS = 0x0303;
constexpr UINT16 BTA_OPS_COD_OBJ_TRANSFER = 0x1000;
constexpr UINT32 BTA_OPS_LEN_UNKNOWN = 0xFFFFFFFF;
constexpr UINT16 BTA_OPS_PULL_HDR_PKT = 660;
constexpr UINT16 BTA_OPS_BODY_PKT = 8192;
constexpr int BTA_OPS_MAX_TYPE = 64;
extern const char* const BTA_OPS_VCARD_TYPE;

struct tBTA_OPS_API_ENABLE {
  BT_HDR hdr;
  tBTA_OPS_CBACK* p_cback;
  char servname[BTA_OPS_SERVICE_NAME_LEN + 1];
  UINT8 sec_mask;
  UINT8 formats;
  UINT8 app_id;
  BOOLEAN srm;
};
struct tBTA_OPS_API_ACCESSRSP {
  BT_HDR hdr;
  char name[BTA_FS_MAX_PATH + 1];
  tBTA_OP_OPER oper;
  UINT8 access;
};
struct tBTA_OPS_OBX_EVT {
  BT_HDR hdr;
  tOBX_HANDLE handle;
  tOBX_EVT_PARAM param;
  BT_HDR* p_pkt;
  tOBX_EVENT obx_event;
};

union tBTA_OPS_DATA {
  BT_HDR hdr;
  tBTA_OPS_API_ENABLE api_enable;
  tBTA_OPS_API_ACCESSRSP access_rsp;
  tBTA_OPS_OBX_EVT obx_evt;
  tBTA_FS_CI_OPEN_EVT open_evt;
  tBTA_FS_CI_READ_EVT read_evt;
  tBTA_FS_CI_WRITE_EVT write_evt;
};

struct tBTA_OPS_CB {
  tBTA_OPS_CBACK* p_cback;
  char* p_name;  // the received name, behind the path in the same buffer
  char* p_path;  // GKI buffer: the file's path, then the name
  BT_HDR* p_pkt;  // the Put request whose body waits, or the Get response being built
  UINT8* p_start;  // body area of a Get response
  UINT16 offset;
  UINT16 body_len;
  BOOLEAN final_put;
  UINT32 sdp_handle;
  UINT32 obj_size;
  int fd;
  BD_ADDR bd_addr;
  tOBX_HANDLE obx_handle;
  UINT16 peer_mtu;
  UINT16 psm;
  BOOLEAN srm;
  UINT8 scn;
  UINT8 formats;
  UINT8 state;
  tBTA_OP_FMT obj_fmt;
  UINT8 obx_oper;
  UINT8 app_id;
  tBTA_OP_OPER acc_active;
  BOOLEAN cout_active;
  BOOLEAN aborting;
  BOOLEAN disable_pending;  // a disable waits for the call-out's answer
  BOOLEAN is_idle;
  char type[BTA_OPS_MAX_TYPE + 1];  // the Type header of the push being asked for
};

extern tBTA_OPS_CB bta_ops_cb;

BOOLEAN bta_ops_hdl_event(BT_HDR* p_msg);
void bta_ops_sm_execute(UINT16 event, tBTA_OPS_DATA* p_data);
void bta_ops_obx_cback(tOBX_HANDLE handle, tOBX_EVENT obx_event, tOBX_EVT_PARAM param, BT_HDR* p_pkt);

// The format a pushed name has under the supported-formats mask: by the text after its last '.'
// (any case); 255 for any other object when the mask allows it; 0 when not supported.
tBTA_OP_FMT bta_ops_format_of(const char* p_name, UINT8 formats);

void bta_ops_api_enable(tBTA_OPS_DATA* p_data);
void bta_ops_api_disable(tBTA_OPS_DATA* p_data);
void bta_ops_api_accessrsp(tBTA_OPS_DATA* p_data);
void bta_ops_api_close(tBTA_OPS_DATA* p_data);
void bta_ops_ci_open(tBTA_OPS_DATA* p_data);
void bta_ops_ci_write(tBTA_OPS_DATA* p_data);
void bta_ops_ci_read(tBTA_OPS_DATA* p_data);
void bta_ops_obx_connect(tBTA_OPS_DATA* p_data);
void bta_ops_obx_disc(tBTA_OPS_DATA* p_data);
void bta_ops_obx_abort(tBTA_OPS_DATA* p_data);
void bta_ops_obx_close(tBTA_OPS_DATA* p_data);
void bta_ops_obx_put(tBTA_OPS_DATA* p_data);
void bta_ops_obx_get(tBTA_OPS_DATA* p_data);
void bta_ops_obx_action(tBTA_OPS_DATA* p_data);
void bta_ops_close_complete(tBTA_OPS_DATA* p_data);
void bta_ops_free_pkt(tBTA_OPS_DATA* p_data);
