// The data gateway's insides: messages, control blocks, the state machine's entry points, and the
// table of what it calls below (bta_dg_lower), so tests can play RFCOMM and SDP without a peer.
#pragma once

#include <cstddef>

#include "bta/dg/bta_dg_api.h"
#include "bta/dg/bta_dg_co.h"
#include "bta/sys/bta_sys.h"
#include "stack/rfcomm/port_api.h"
#include "stack/sdp/sdp_api.h"

// ----- Events -------------------------------------------------------------------------------------

enum : UINT16 {
  BTA_DG_API_CLOSE_EVT = BTA_SYS_EVT_START(BTA_ID_DG),  // 0x0400
  BTA_DG_API_SHUTDOWN_EVT,
  BTA_DG_API_LISTEN_EVT,
  BTA_DG_API_OPEN_EVT,
  BTA_DG_CI_TX_READY_EVT,  // 0x0404
  BTA_DG_CI_RX_READY_EVT,
  BTA_DG_CI_TX_FLOW_EVT,
  BTA_DG_CI_RX_WRITEBUF_EVT,
  BTA_DG_CI_CONTROL_EVT,  // 0x0408
  BTA_DG_RFC_OPEN_EVT,
  BTA_DG_RFC_CLOSE_EVT,
  BTA_DG_RFC_TX_EMPTY_EVT,  // 0x040B
  BTA_DG_RFC_RX_EVT,
  BTA_DG_RFC_FC_EVT,
  BTA_DG_RFC_CONTROL_EVT,  // 0x040E
  BTA_DG_DISC_RESULT_EVT,
  BTA_DG_DISC_OK_EVT,  // 0x0410
  BTA_DG_DISC_FAIL_EVT,
  BTA_DG_API_DISABLE_EVT,  // 0x0412
  BTA_DG_API_ENABLE_EVT,
  BTA_DG_RFC_EVENT_EVT,  // 0x0414
};
constexpr UINT8 BTA_DG_NUM_SM_EVTS = 18;  // 0x0400..0x0411 reach the state machine

// States.
constexpr UINT8 BTA_DG_IDLE_ST = 0;
constexpr UINT8 BTA_DG_OPENING_ST = 1;
constexpr UINT8 BTA_DG_OPEN_ST = 2;
constexpr UINT8 BTA_DG_CLOSING_ST = 3;

// ----- Messages -----------------------------------------------------------------------------------

struct tBTA_DG_API_ENABLE {
  BT_HDR hdr;
  tBTA_DG_CBACK* p_cback;
};

struct tBTA_DG_API_LISTEN {
  BT_HDR hdr;
  char name[BTA_DG_SERVICE_NAME_LEN];
  UINT8 sec_mask;
  UINT8 service;
  UINT8 app_id;
};
static_assert(sizeof(tBTA_DG_API_LISTEN) == 48);

struct tBTA_DG_API_OPEN {
  BT_HDR hdr;
  char name[BTA_DG_SERVICE_NAME_LEN];
  BD_ADDR bd_addr;
  UINT8 sec_mask;
  UINT8 service;
  UINT8 app_id;
};
static_assert(sizeof(tBTA_DG_API_OPEN) == 54);

struct tBTA_DG_CI_TX_FLOW {
  BT_HDR hdr;  // layer_specific: port handle
  UINT8 enable;
};

struct tBTA_DG_CI_CONTROL {
  BT_HDR hdr;  // layer_specific: port handle
  UINT8 signals;
  UINT8 values;
};

struct tBTA_DG_DISC_RESULT {
  BT_HDR hdr;  // layer_specific: scb index
  UINT16 status;
};

struct tBTA_DG_RFC_EVENT {
  BT_HDR hdr;  // layer_specific: port handle
  UINT32 code;
};

union tBTA_DG_DATA {
  BT_HDR hdr;
  tBTA_DG_API_ENABLE api_enable;
  tBTA_DG_API_LISTEN api_listen;
  tBTA_DG_API_OPEN api_open;
  tBTA_DG_CI_TX_FLOW ci_tx_flow;
  tBTA_DG_CI_CONTROL ci_control;
  tBTA_DG_DISC_RESULT disc_result;
  tBTA_DG_RFC_EVENT rfc_event;
};

// ----- Control blocks -----------------------------------------------------------------------------

// The discovery buffer: the discovery database, then the requested name. The database comes first
// because it needs the buffer's 8-byte alignment.
constexpr UINT16 BTA_DG_DISC_BUF_SIZE = 500;
constexpr UINT16 BTA_DG_DISC_DB_SIZE = BTA_DG_DISC_BUF_SIZE - BTA_DG_SERVICE_NAME_LEN;
static_assert(BTA_DG_DISC_DB_SIZE % 8 == 0);

struct tBTA_DG_SCB {
  char name[BTA_DG_SERVICE_NAME_LEN];
  BD_ADDR peer_addr;
  UINT8* p_disc_buf;  // held while a client discovers
  UINT32 sdp_handle;  // servers only
  UINT16 port_handle;
  UINT16 mtu;
  UINT8 service;
  UINT8 sec_mask;
  UINT8 rx_flow;  // 1: the application's data may go to the peer
  UINT8 tx_flow;  // 1: data may be handed to the application
  UINT8 in_use;
  UINT8 release;  // free the scb when its port closes
  UINT8 is_server;
  UINT8 state;
  UINT8 app_id;
  UINT8 scn;
  UINT8 data_cfg;  // from bta_dg_co_init
};

constexpr UINT16 BTA_DG_MAX_PORTS = 26;

struct tBTA_DG_CB {
  tBTA_DG_SCB scb[BTA_DG_NUM_SCB];
  UINT8 port_map[BTA_DG_MAX_PORTS];  // port handle - 1 -> scb index (1..5), 0 for none
  tBTA_DG_CBACK* p_cback;
};
extern tBTA_DG_CB bta_dg_cb;

// The per-service tables (index service id - 1).
struct tBTA_DG_CFG {
  UINT16 mtu[BTA_DG_NUM_SERVICES];
};
extern const tBTA_DG_CFG* p_bta_dg_cfg;
extern const UINT16 bta_dg_svc_uuid[BTA_DG_NUM_SERVICES];
extern const UINT8 bta_dg_sec_id[BTA_DG_NUM_SERVICES];

// ----- What the gateway calls below ---------------------------------------------------------------

struct tBTA_DG_LOWER {
  // DUN library: FALSE (0) is success.
  BOOLEAN (*DUN_AddRecord)(UINT16 uuid, const char* p_name, UINT8 scn, UINT8 options, UINT32 sdp_handle);
  BOOLEAN (*DUN_Listen)(UINT16 uuid, const char* p_name, UINT8 scn, UINT16 mtu, UINT16 security, UINT16* p_handle,
                        tPORT_CALLBACK* p_cback);
  BOOLEAN (*DUN_Connect)(UINT16 uuid, const BD_ADDR bd_addr, UINT8 scn, UINT16 mtu, UINT16 security,
                         UINT16* p_handle, tPORT_CALLBACK* p_cback);
  BOOLEAN (*DUN_Close)(UINT16 handle);
  BOOLEAN (*DUN_Shutdown)(UINT16 handle);
  UINT32 (*SDP_CreateRecord)(void);
  BOOLEAN (*SDP_DeleteRecord)(UINT32 handle);
  BOOLEAN (*SDP_InitDiscoveryDb)(tSDP_DISCOVERY_DB* p_db, UINT32 len, UINT16 num_uuid, const tBT_UUID* p_uuid_list,
                                 UINT16 num_attr, const UINT16* p_attr_list);
  BOOLEAN (*SDP_ServiceSearchAttributeRequest)(const BD_ADDR bd_addr, tSDP_DISCOVERY_DB* p_db,
                                               tSDP_DISC_CMPL_CB* p_cb);
  tSDP_DISC_REC* (*SDP_FindServiceInDb)(tSDP_DISCOVERY_DB* p_db, UINT16 service_uuid, tSDP_DISC_REC* p_start_rec);
  BOOLEAN (*SDP_FindProtocolListElemInRec)(tSDP_DISC_REC* p_rec, UINT16 layer_uuid, tSDP_PROTOCOL_ELEM* p_elem);
  tSDP_DISC_ATTR* (*SDP_FindAttributeInRec)(tSDP_DISC_REC* p_rec, UINT16 attr_id);
  int (*PORT_SetDataCallback)(UINT16 handle, tPORT_DATA_CALLBACK* p_callback);
  int (*PORT_SetEventMask)(UINT16 handle, UINT32 mask);
  int (*PORT_SetEventCallback)(UINT16 handle, tPORT_CALLBACK* p_callback);
  int (*PORT_Read)(UINT16 handle, BT_HDR** pp_buf);
  // Owns the buffer, whatever it returns.
  int (*PORT_Write)(UINT16 handle, BT_HDR* p_buf);
  int (*PORT_ClearError)(UINT16 handle, UINT16* p_errors, tPORT_STATUS* p_status);
  int (*PORT_FlowControl)(UINT16 handle, BOOLEAN enable);
  int (*PORT_Control)(UINT16 handle, UINT8 signal);
  int (*PORT_GetModemStatus)(UINT16 handle, UINT8* p_signal);
  int (*PORT_GetQueueStatus)(UINT16 handle, tPORT_STATUS* p_status);
  int (*PORT_CheckConnection)(UINT16 handle, BD_ADDR bd_addr, UINT16* p_lcid);
  UINT8 (*BTM_AllocateSCN)(void);
  BOOLEAN (*BTM_FreeSCN)(UINT8 scn);
  UINT8 (*BTM_SecClrService)(UINT8 service_id);
};
extern tBTA_DG_LOWER bta_dg_lower;
void bta_dg_lower_reset(void);

// ----- Shared functions ---------------------------------------------------------------------------

// bta_dg_main.cpp
BOOLEAN bta_dg_hdl_event(BT_HDR* p_msg);
void bta_dg_sm_execute(tBTA_DG_SCB* p_scb, UINT16 event, tBTA_DG_DATA* p_data);
tBTA_DG_SCB* bta_dg_scb_alloc(void);
void bta_dg_scb_dealloc(tBTA_DG_SCB* p_scb);
UINT8 bta_dg_scb_to_idx(const tBTA_DG_SCB* p_scb);
tBTA_DG_SCB* bta_dg_scb_by_idx(UINT16 idx);  // null (warned) when out of range or free
tBTA_DG_SCB* bta_dg_scb_by_port(UINT16 port_handle);  // null when no scb owns the port

// bta_dg_act.cpp: the state machine's actions and the port and SDP callbacks.
void bta_dg_setup_server(tBTA_DG_SCB* p_scb, tBTA_DG_DATA* p_data);
void bta_dg_start_disc(tBTA_DG_SCB* p_scb, tBTA_DG_DATA* p_data);
void bta_dg_disc_result(tBTA_DG_SCB* p_scb, tBTA_DG_DATA* p_data);
void bta_dg_rfc_connect(tBTA_DG_SCB* p_scb, tBTA_DG_DATA* p_data);
void bta_dg_free_disc_buf(tBTA_DG_SCB* p_scb, tBTA_DG_DATA* p_data);
void bta_dg_rfc_open(tBTA_DG_SCB* p_scb, tBTA_DG_DATA* p_data);
void bta_dg_rfc_close(tBTA_DG_SCB* p_scb, tBTA_DG_DATA* p_data);
void bta_dg_close_port(tBTA_DG_SCB* p_scb, tBTA_DG_DATA* p_data);
void bta_dg_shutdown(tBTA_DG_SCB* p_scb, tBTA_DG_DATA* p_data);
void bta_dg_shutdown_now(tBTA_DG_SCB* p_scb, tBTA_DG_DATA* p_data);
void bta_dg_dealloc(tBTA_DG_SCB* p_scb, tBTA_DG_DATA* p_data);
void bta_dg_tx_path(tBTA_DG_SCB* p_scb, tBTA_DG_DATA* p_data);
void bta_dg_rx_path(tBTA_DG_SCB* p_scb, tBTA_DG_DATA* p_data);
void bta_dg_set_tx_flow(tBTA_DG_SCB* p_scb, tBTA_DG_DATA* p_data);
void bta_dg_writebuf(tBTA_DG_SCB* p_scb, tBTA_DG_DATA* p_data);
void bta_dg_control(tBTA_DG_SCB* p_scb, tBTA_DG_DATA* p_data);
void bta_dg_rfc_control(tBTA_DG_SCB* p_scb, tBTA_DG_DATA* p_data);
// Ends an scb at once, as a disable of a connection does: its port goes without a callback, its
// record with it when it is a server, and an open connection or a client reports CLOSE_EVT.
void bta_dg_end_now(tBTA_DG_SCB* p_scb);
void bta_dg_report(UINT8 event, tBTA_DG* p_data);
