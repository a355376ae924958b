// The object push client's messages, control block and actions (inside bta/obex/ and its tests).
#pragma once

#include "bta/obex/bta_opc_api.h"
#include "bta/sys/bta_sys.h"
#include "stack/obex/obx_api.h"
#include "stack/sdp/sdp_api.h"

// Ties the client's parts together through numbered messages and one global control block. The
// module id forms the high byte of an event and the low byte is the key into the state table. API
// calls, SDP results, file-system answers and OBEX events are passed to the actions as one union,
// and what must outlast a message is kept in bta_opc_cb.
constexpr UINT8 BTA_ID_OPC = 6;

// Values run on from 0x0600, so a push is 0x0603 and the last event 0x0612. The five OBX events
// must stay together with CONN_RSP first and GET_RSP last, because is_obx_event tests that range
// to decide whether a message may carry a packet to free.
enum : UINT16 {
  BTA_OPC_API_ENABLE_EVT = BTA_ID_OPC << 8,
  BTA_OPC_API_DISABLE_EVT,
  BTA_OPC_API_CLOSE_EVT,
  BTA_OPC_API_PUSH_EVT,
  BTA_OPC_API_PULL_EVT,
  BTA_OPC_API_EXCH_EVT,
  BTA_OPC_SDP_OK_EVT,
  BTA_OPC_SDP_FAIL_EVT,
  BTA_OPC_CI_WRITE_EVT,
  BTA_OPC_CI_READ_EVT,
  BTA_OPC_CI_OPEN_EVT,
  BTA_OPC_OBX_CONN_RSP_EVT,
  BTA_OPC_OBX_PASSWORD_EVT,
  BTA_OPC_OBX_CLOSE_EVT,
  BTA_OPC_OBX_PUT_RSP_EVT,
  BTA_OPC_OBX_GET_RSP_EVT,
  BTA_OPC_OBJ_DONE_EVT,
  BTA_OPC_CLOSE_CMPL_EVT,
  BTA_OPC_DISABLE_CMPL_EVT,
};

// Disabled has to be 0: the control block is a zero-initialized global, and enable() accepts no
// other state.
enum : UINT8 {
  BTA_OPC_DISABLED_ST = 0,
  BTA_OPC_IDLE_ST,
  BTA_OPC_W4_CONN_ST,
  BTA_OPC_CONN_ST,
  BTA_OPC_CLOSING_ST,
};

// None is 0, so clearing the control block also leaves no operation running.
constexpr UINT8 OPC_OP_NONE = 0;
constexpr UINT8 OPC_OP_GET = 1;
constexpr UINT8 OPC_OP_PUT = 2;

constexpr UINT8 BTA_OPC_PUSH_TODO = 1;
constexpr UINT8 BTA_OPC_PULL_TODO = 2;

constexpr UINT8 BTA_OPC_SERVICE_ID = 6;
constexpr UINT16 BTA_OPC_MTU = 8153;
constexpr UINT16 BTA_OPC_DISC_DB_SIZE = 450;
constexpr UINT16 BTA_OPC_PKT_SIZE = 8192;
constexpr UINT32 BTA_OPC_LEN_UNKNOWN = 0xFFFFFFFF;
constexpr UINT8 BTA_OPC_OWN_FAILURE = 8;  // the module's own failures (reported as 1)
extern const char* const BTA_OPC_DEFAULT_NAME;  // "opc_def_rcv.vcf"

struct tBTA_OPC_API_ENABLE {
  BT_HDR hdr;
  tBTA_OPC_CBACK* p_cback;
  UINT8 sec_mask;
  UINT8 app_id;
  BOOLEAN single_op;
  BOOLEAN srm;
};
// Push, pull and exchange.
struct tBTA_OPC_API_OP {
  BT_HDR hdr;
  BD_ADDR bd_addr;
  tBTA_OP_FMT format;
  char send[BTA_FS_MAX_PATH + 1];
  char recv[BTA_FS_MAX_PATH + 1];
};
struct tBTA_OPC_SDP_RESULT {
  BT_HDR hdr;
  UINT16 psm;
  UINT16 version;
  UINT8 scn;
};
struct tBTA_OPC_OBX_EVT {
  BT_HDR hdr;
  tOBX_HANDLE handle;
  tOBX_EVT_PARAM param;
  // A separate buffer that does not go away with the message: the action that takes the event has
  // to free it or pass it on.
  BT_HDR* p_pkt;
  tOBX_EVENT obx_event;
  UINT8 rsp_code;
};
struct tBTA_OPC_OBJECT_DONE {
  BT_HDR hdr;
  UINT8 rsp_code;
  BOOLEAN has_code;
};

// The event number decides which member is valid, so hdr.event must be read before any other
// member is used.
union tBTA_OPC_DATA {
  BT_HDR hdr;
  tBTA_OPC_API_ENABLE api_enable;
  tBTA_OPC_API_OP api_op;
  tBTA_OPC_SDP_RESULT sdp;
  tBTA_OPC_OBX_EVT obx_evt;
  tBTA_OPC_OBJECT_DONE object;
  tBTA_FS_CI_OPEN_EVT open_evt;
  tBTA_FS_CI_READ_EVT read_evt;
  tBTA_FS_CI_WRITE_EVT write_evt;
};

// enable() clears this block as a whole, so a new field starts at 0; one whose resting value is
// something else, like fd and obj_size, must be set there as well.
struct tBTA_OPC_CB {
  tBTA_OPC_CBACK* p_cback;
  char* p_send;  // GKI buffer: the object to push, then the receive folder, the pulled name and path
  char* p_recv;
  char* p_name;
  char* p_rcv_path;
  tSDP_DISCOVERY_DB* p_db;
  BT_HDR* p_pkt;
  UINT8* p_start;
  UINT16 body_bytes;
  UINT16 body_room;
  BOOLEAN final;
  UINT8 last_rsp;
  int fd;
  UINT32 obj_size;
  tOBX_HANDLE obx_handle;
  UINT16 peer_mtu;
  BD_ADDR bd_addr;
  BOOLEAN single_op;
  UINT8 sec_mask;
  UINT8 state;
  tBTA_OP_FMT format;
  UINT8 obx_oper;
  UINT8 to_do;
  UINT8 app_id;
  UINT8 status;       // the operation status reported with the close
  UINT8 exch_status;  // the push half of an exchange
  BOOLEAN first_get;
  BOOLEAN cout_active;
  BOOLEAN req_pending;
  BOOLEAN disable_pending;
  BOOLEAN sdp_pending;
  BOOLEAN srm;
  // TRUE once idle has been reported for the open session, FALSE after a busy report and whenever
  // the client is back in its idle state.
  BOOLEAN is_idle;
  UINT32 sdp_searches;  // searches started since enable (a session reused needs none)
};

extern tBTA_OPC_CB bta_opc_cb;

BOOLEAN bta_opc_hdl_event(BT_HDR* p_msg);
void bta_opc_sm_execute(UINT16 event, tBTA_OPC_DATA* p_data);
// The status an OBEX response code gives.
UINT8 bta_opc_status_of(UINT8 rsp_code);

void bta_opc_init_op(tBTA_OPC_DATA* p_data);
void bta_opc_start_discovery(tBTA_OPC_DATA* p_data);
void bta_opc_start_op_now(tBTA_OPC_DATA* p_data);
void bta_opc_sdp_ok(tBTA_OPC_DATA* p_data);
void bta_opc_sdp_fail(tBTA_OPC_DATA* p_data);
void bta_opc_sdp_closing(tBTA_OPC_DATA* p_data);
void bta_opc_connected(tBTA_OPC_DATA* p_data);
void bta_opc_ci_open(tBTA_OPC_DATA* p_data);
void bta_opc_ci_read(tBTA_OPC_DATA* p_data);
void bta_opc_ci_write(tBTA_OPC_DATA* p_data);
void bta_opc_put_rsp(tBTA_OPC_DATA* p_data);
void bta_opc_get_rsp(tBTA_OPC_DATA* p_data);
void bta_opc_object_done(tBTA_OPC_DATA* p_data);
void bta_opc_object_done_close(tBTA_OPC_DATA* p_data);
void bta_opc_close(tBTA_OPC_DATA* p_data);
void bta_opc_drop(tBTA_OPC_DATA* p_data);
void bta_opc_drop_close(tBTA_OPC_DATA* p_data);
void bta_opc_obx_close(tBTA_OPC_DATA* p_data);
void bta_opc_session_closed(tBTA_OPC_DATA* p_data);
void bta_opc_disable(tBTA_OPC_DATA* p_data);
void bta_opc_disable_idle(tBTA_OPC_DATA* p_data);
void bta_opc_mark_disable(tBTA_OPC_DATA* p_data);
