// BTA GATT server internals: the messages of module 30 and the control block.
#pragma once

#include "bta/gatt/bta_gatts_api.h"
#include "bta/sys/bta_sys.h"

// Defines the messages that pass from the API calls to bta_gatts_hdl_event, and the control block
// with its application and service tables. hdr.event tells the handler which structure a buffer
// holds, so each message structure must keep BT_HDR as its first member. Data is embedded rather
// than pointed to, apart from the application's callback, so a message stays valid after the call
// that posted it has returned.
constexpr UINT16 BTA_GATTS_API_REG_EVT = BTA_SYS_EVT_START(BTA_ID_GATTS);
// Unlike its neighbours, this event is posted by none of the calls in bta_gatts_api.cpp.
constexpr UINT16 BTA_GATTS_INT_START_IF_EVT = BTA_GATTS_API_REG_EVT + 1;
constexpr UINT16 BTA_GATTS_API_DEREG_EVT = BTA_GATTS_API_REG_EVT + 2;
constexpr UINT16 BTA_GATTS_API_CREATE_SRVC_EVT = BTA_GATTS_API_REG_EVT + 3;
constexpr UINT16 BTA_GATTS_API_INDICATION_EVT = BTA_GATTS_API_REG_EVT + 4;
constexpr UINT16 BTA_GATTS_API_ADD_INCL_SRVC_EVT = BTA_GATTS_API_REG_EVT + 5;
constexpr UINT16 BTA_GATTS_API_ADD_CHAR_EVT = BTA_GATTS_API_REG_EVT + 6;
constexpr UINT16 BTA_GATTS_API_ADD_DESCR_EVT = BTA_GATTS_API_REG_EVT + 7;
constexpr UINT16 BTA_GATTS_API_DEL_SRVC_EVT = BTA_GATTS_API_REG_EVT + 8;
constexpr UINT16 BTA_GATTS_API_START_SRVC_EVT = BTA_GATTS_API_REG_EVT + 9;
constexpr UINT16 BTA_GATTS_API_STOP_SRVC_EVT = BTA_GATTS_API_REG_EVT + 10;
constexpr UINT16 BTA_GATTS_API_RSP_EVT = BTA_GATTS_API_REG_EVT + 11;
constexpr UINT16 BTA_GATTS_API_OPEN_EVT = BTA_GATTS_API_REG_EVT + 12;
constexpr UINT16 BTA_GATTS_API_CANCEL_OPEN_EVT = BTA_GATTS_API_REG_EVT + 13;
constexpr UINT16 BTA_GATTS_API_CLOSE_EVT = BTA_GATTS_API_REG_EVT + 14;
constexpr UINT16 BTA_GATTS_API_LISTEN_EVT = BTA_GATTS_API_REG_EVT + 15;
constexpr UINT16 BTA_GATTS_API_DISABLE_EVT = BTA_GATTS_API_REG_EVT + 16;

// Service messages carry the service_id, connection messages the conn_id, in layer_specific.
struct tBTA_GATTS_API_REG {
  BT_HDR hdr;
  tBT_UUID app_uuid;
  tBTA_GATTS_CBACK* p_cback;
};
struct tBTA_GATTS_INT_START_IF {
  BT_HDR hdr;
  tGATT_IF server_if;
};
struct tBTA_GATTS_API_DEREG {
  BT_HDR hdr;
  tGATT_IF server_if;
};
struct tBTA_GATTS_API_CREATE_SRVC {
  BT_HDR hdr;
  tGATT_IF server_if;
  tBT_UUID service_uuid;
  UINT16 num_handle;
  UINT8 inst;
  BOOLEAN is_pri;
};
struct tBTA_GATTS_API_INDICATION {
  BT_HDR hdr;
  UINT16 attr_id;
  // May exceed GATT_MAX_ATTR_LEN; value then holds no data, so compare len with the limit before
  // reading.
  UINT16 len;
  BOOLEAN need_confirm;
  UINT8 value[GATT_MAX_ATTR_LEN];
};
struct tBTA_GATTS_API_ADD_INCL_SRVC {
  BT_HDR hdr;
  UINT16 included_service_id;
};
struct tBTA_GATTS_API_ADD_CHAR {
  BT_HDR hdr;
  tBT_UUID char_uuid;
  UINT16 perm;
  UINT8 property;
};
struct tBTA_GATTS_API_ADD_DESCR {
  BT_HDR hdr;
  tBT_UUID descr_uuid;
  UINT16 perm;
};
struct tBTA_GATTS_API_START {
  BT_HDR hdr;
  UINT8 transport;
};
struct tBTA_GATTS_API_RSP {
  BT_HDR hdr;
  UINT32 trans_id;
  tGATT_STATUS status;
  // FALSE when the application gave no value; rsp is then left zeroed.
  BOOLEAN has_rsp;
  tGATT_ATTR_VALUE rsp;
};
// Serves both BTA_GATTS_API_OPEN_EVT and BTA_GATTS_API_CANCEL_OPEN_EVT; the latter leaves
// transport 0.
struct tBTA_GATTS_API_OPEN {
  BT_HDR hdr;
  BD_ADDR remote_bda;
  tGATT_IF server_if;
  BOOLEAN is_direct;
  UINT8 transport;
};
struct tBTA_GATTS_API_LISTEN {
  BT_HDR hdr;
  BD_ADDR target_bda;
  // target_bda counts only when this is TRUE; otherwise the listen concerns every peer.
  BOOLEAN has_target;
  tGATT_IF server_if;
  BOOLEAN start;
};

struct tBTA_GATTS_RCB {
  BOOLEAN in_use;
  tBT_UUID app_uuid;
  tBTA_GATTS_CBACK* p_cback;
  tGATT_IF gatt_if;
};
struct tBTA_GATTS_SRVC_CB {
  tBT_UUID service_uuid;
  UINT16 service_id;
  UINT8 inst_num;
  UINT8 rcb_idx;
  UINT8 idx;
  BOOLEAN in_use;
};
// The tables are fixed, with room for 32 applications and 32 services at a time.
struct tBTA_GATTS_CB {
  BOOLEAN enabled;
  tBTA_GATTS_RCB rcb[BTA_GATTS_MAX_APPS];
  tBTA_GATTS_SRVC_CB srvc_cb[BTA_GATTS_MAX_SRVC];
};
extern tBTA_GATTS_CB bta_gatts_cb;

BOOLEAN bta_gatts_hdl_event(BT_HDR* p_msg);
