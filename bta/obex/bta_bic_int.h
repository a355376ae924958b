// The imaging client's and its secondary service's messages, control blocks and actions (inside
// bta/obex/ and its tests).
#pragma once

#include <cstddef>

#include "base/sm_table.h"
#include "bta/obex/bta_bic_api.h"
#include "bta/sys/bta_sys.h"
#include "stack/obex/obx_api.h"

constexpr UINT8 BTA_ID_BIC = 12;

enum : UINT16 {
  BTA_BIC_API_REGISTER_EVT = BTA_ID_BIC << 8,  // 0x0C00
  BTA_BIC_API_DEREGISTER_EVT,
  BTA_BIC_CI_WRITE_EVT,
  BTA_BIC_CI_READ_EVT,
  BTA_BIC_CI_OPEN_EVT,
  BTA_BIC_API_REQ_EVT,
  BTA_BIC_API_CLOSE_EVT,
  BTA_BIC_BI_EVT,
  BTA_BIC_CONNECTED_EVT,
  BTA_BIC_CLOSED_EVT,
};
// The secondary service's messages (bit 0x10 of the module's events).
constexpr UINT16 BTA_BIS_EVT_BASE = 0x0C10;
enum : UINT16 {
  BTA_BIS_CI_WRITE_EVT = 0x0C11,
  BTA_BIS_CI_READ_EVT,
  BTA_BIS_CI_OPEN_EVT,
  BTA_BIS_API_DISABLE_EVT,
  BTA_BIS_API_CLOSE_EVT,
  BTA_BIS_API_RSP_EVT,
  BTA_BIS_BI_EVT,
  BTA_BIS_CONNECTED_EVT,
  BTA_BIS_DISCONNECTED_EVT,
};
// The responder service's file answers (module 14), which no module here handles.
constexpr UINT16 BTA_BIR_CI_WRITE_EVT = 0x0E01;

enum : UINT8 { BTA_BIC_IDLE_ST = 1, BTA_BIC_CONNECTING_ST, BTA_BIC_CONNECTED_ST, BTA_BIC_CLOSING_ST };
enum : UINT8 { BTA_BIS_OFF_ST = 0, BTA_BIS_LISTEN_ST, BTA_BIS_CONN_ST };
// The secondary service's state as the client sees it.
enum : UINT8 { BTA_BIC_SEC_NONE = 0, BTA_BIC_SEC_STARTING, BTA_BIC_SEC_FAILED, BTA_BIC_SEC_STARTED };

// Pseudo BIP events the secondary service posts to the client (after the initiator's own).
constexpr UINT8 BTA_BIC_BI_SEC_STARTED = 18;
constexpr UINT8 BTA_BIC_BI_SEC_STOPPED = 19;
// Posted after an initiator error while an operation is pending: the operation's own result, when
// the initiator gives one, comes before it.
constexpr UINT8 BTA_BIC_BI_OP_CHECK = 20;

constexpr UINT8 BTA_BIC_OP_NONE = BIP_OP_ABORTING;  // the pending operation's initial value
constexpr UINT8 BTA_BIC_OP_ABORT = 0;
constexpr UINT8 BTA_BIC_OP_AUTH = 0xFE;    // a request message that answers a challenge
constexpr UINT8 BTA_BIC_OP_CONNECT = 0xFF;  // a request message that connects

struct tBTA_BIC_API_REGISTER {
  BT_HDR hdr;
  tBTA_BIC_CBACK* p_cback;
  UINT8 app_id;
};
struct tBTA_BIC_API_HANDLE {  // deregister and close
  BT_HDR hdr;
  UINT8 handle;
};
struct tBTA_BIC_API_REQ {
  BT_HDR hdr;
  UINT8 handle;
  UINT8 b_op;     // BTA_BIC_OP_* or an imaging operation
  UINT8 service;  // connect: the service
  UINT8 features;
  BD_ADDR bd_addr;
  UINT8 sec_mask;
  char path[BTA_BIC_PATH_LEN + 1];
  char name[BTA_BIC_PATH_LEN + 1];
  char img_handle[BIP_HANDLE_SIZE];
  tBIP_IMAGE_FORMAT image_desc;
  UINT8 password[BTA_BIC_PASSWORD_LEN];
  UINT8 password_len;
  UINT8 userid[BTA_BIC_USERID_LEN];
  UINT8 userid_len;
};
// A BIP event of the initiator or the secondary service, with its data copied.
struct tBTA_BIC_BI_MSG {
  BT_HDR hdr;
  UINT8 bi_event;
  UINT8 status;
  UINT8 user_event;  // secondary service: the user event it becomes, 0 none
  UINT8 handle;      // started: the role's handle
  BOOLEAN userid_required;
  tBIP_SDP_INFO sdp;
  tBIP_PUT_RESULT put;
  tBIP_GET_RESULT get;       // p_obj: a deep copy of the object read so far (heap), or null
  tBIP_SR_REQ* p_req;        // secondary service requests: a heap copy
};
// The user's answer to a secondary service request; p_copy holds the records and their tables.
struct tBTA_BIS_RSP_COPY;
struct tBTA_BIS_API_RSP {
  BT_HDR hdr;
  UINT8 b_op;
  tBTA_BIS_RSP_COPY* p_copy;
};

union tBTA_BIC_DATA {
  BT_HDR hdr;
  tBTA_BIC_API_REGISTER reg;
  tBTA_BIC_API_HANDLE api;
  tBTA_BIC_API_REQ req;
  tBTA_BIC_BI_MSG bi;
  tBTA_FS_CI_OPEN_EVT open_evt;
  tBTA_FS_CI_READ_EVT read_evt;
  tBTA_FS_CI_WRITE_EVT write_evt;
};

struct tBTA_BIC_USER {
  tBTA_BIC_CBACK* p_cback;
  UINT8 app_id;
  BOOLEAN in_use;
};

struct tBTA_BIC_CB {
  tBTA_BIC_USER users[BTA_BIC_MAX_USERS];
  tBTA_BIC_USER* p_active;
  INT8 dereg_pending;  // slot, -1 none
  UINT8 bip_handle;
  int fd;
  UINT8 service;
  UINT8 b_op;  // pending operation
  UINT8 features;
  UINT8 sec_mask;
  UINT8 service_id[BIP_SERVICE_ID_LEN];
  tBTA_BIC_GET* p_evt_data;  // the result being collected
  UINT8 evt_code;            // its user event
  UINT8 close_status;
  UINT8 sec_state;  // BTA_BIC_SEC_*
  BOOLEAN open_reported;
  UINT8 state;
  // The file call-backs waiting for their answers: BIP's event for each (0 none).
  UINT16 bip_open_evt, bip_read_evt, bip_write_evt;
  UINT16 write_bytes;
};

struct tBTA_BIS_CB {
  tBTA_BIC_CBACK* p_cback;
  UINT8 bip_handle;
  UINT16 evt_base;
  UINT8 evt_mask;  // 0x20 referenced objects, 0x40 archived objects
  UINT8 scn;
  UINT8 sec_mask;
  int fd;
  UINT8 state;
  UINT8 app_id;
  UINT16 bip_open_evt, bip_read_evt, bip_write_evt;
  UINT16 write_bytes;
};

extern tBTA_BIC_CB bta_bic_cb;
extern tBTA_BIS_CB bta_bis_cb;

// The configured service ids (referenced objects, archived objects) and the capabilities the
// secondary service answers with.
extern const UINT8 bta_bis_ref_service_id[BIP_SERVICE_ID_LEN];
extern const UINT8 bta_bis_arch_service_id[BIP_SERVICE_ID_LEN];
extern const tBIP_IMAGING_CAPS bta_bis_caps;

// The client's and the secondary service's machines: rows whose next state is stored before their
// one action runs; actions feed further events themselves.
using tBTA_BIC_ACTION = void (*)(tBTA_BIC_DATA*);
using tBTA_BIC_ROW = sm::Row<tBTA_BIC_ACTION>;

// Runs the row of `rows` for the state in *p_state and `event` (nothing when there is none).
template <size_t N>
void bta_bic_run_row(const tBTA_BIC_ROW (&rows)[N], UINT8* p_state, UINT16 event, tBTA_BIC_DATA* p_data) {
  const tBTA_BIC_ROW* p_row = sm::Find(rows, *p_state, static_cast<UINT8>(event & 0xFF));
  if (p_row == nullptr) return;
  UINT8 prev = *p_state;
  sm::RunStoreFirst(*p_row, p_state, &prev, [p_data](tBTA_BIC_ACTION action) {
    action(p_data);
    return static_cast<UINT8>(0);
  });
}

BOOLEAN bta_bic_hdl_event(BT_HDR* p_msg);
void bta_bic_sm_execute(UINT16 event, tBTA_BIC_DATA* p_data);
// Feeds an internal event to the machine.
void bta_bic_feed(UINT16 event);
void bta_bic_ip_cback(UINT8 event, void* p_data, UINT8 status);
void bta_bic_report(tBTA_BIC_EVT event, tBTA_BIC* p_data);
// Merges a part of an XML result into the record being collected.
void bta_bic_save_evt_data(const tBIP_XML_OBJ* p_obj, UINT8 b_op);
// The file call-backs BIP is given.
extern const tBIP_FS_CBACKS bta_bic_fs_bridge;

// Actions of the client's machine.
void bta_bic_start(tBTA_BIC_DATA* p_data);
void bta_bic_auth_rsp(tBTA_BIC_DATA* p_data);
void bta_bic_stop(tBTA_BIC_DATA* p_data);
void bta_bic_cing_bi_evt(tBTA_BIC_DATA* p_data);
void bta_bic_connected(tBTA_BIC_DATA* p_data);
void bta_bic_snd_req(tBTA_BIC_DATA* p_data);
void bta_bic_con_bi_evt(tBTA_BIC_DATA* p_data);
void bta_bic_closing_bi_evt(tBTA_BIC_DATA* p_data);
void bta_bic_link_lost(tBTA_BIC_DATA* p_data);
void bta_bic_clean_up(tBTA_BIC_DATA* p_data);
void bta_bic_free_bi_msg(tBTA_BIC_DATA* p_data);

// The secondary service.
void bta_bis_start_is(tBTA_BIC_CB* p_bic, UINT8 app_id);
void bta_bis_int_event(BT_HDR* p_msg);
// Stops the service (in the BTU task): the disable message's action, for the client's clean-up.
void bta_bis_disable(void);
