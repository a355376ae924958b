// Internals of the service engine shared by its sources and its tests: the control blocks of the
// engine, Device Information and Battery, and the routing between them.
#pragma once

#include "base/trace.h"
#include "stack/gatt/gatt_api.h"
#include "stack/srvc/srvc_api.h"

// The engine traces as part of GATT, under GATT's level.
constexpr UINT32 SRVC_TRACE_TYPE_ERROR = 0x00200000;
constexpr UINT32 SRVC_TRACE_TYPE_EVENT = 0x00200003;
constexpr UINT32 SRVC_TRACE_TYPE_DEBUG = 0x00200004;
#define SRVC_TRACE(level, type, ...) \
  do { if (GATT_SetTraceLevel(0xFF) >= (level)) TraceMsg((type), __VA_ARGS__); } while (0)
#define SRVC_TRACE_ERROR(...) SRVC_TRACE(BT_TRACE_LEVEL_ERROR, SRVC_TRACE_TYPE_ERROR, __VA_ARGS__)
#define SRVC_TRACE_EVENT(...) SRVC_TRACE(BT_TRACE_LEVEL_EVENT, SRVC_TRACE_TYPE_EVENT, __VA_ARGS__)
#define SRVC_TRACE_DEBUG(...) SRVC_TRACE(BT_TRACE_LEVEL_DEBUG, SRVC_TRACE_TYPE_DEBUG, __VA_ARGS__)

constexpr int SRVC_MAX_CLCB = 20;
constexpr UINT16 SRVC_UUID16_LEN = 2;  // bytes of a 16-bit UUID in tBT_UUID
constexpr UINT8 SRVC_ID_NONE = 0;
constexpr UINT8 SRVC_ID_DIS = 1;
constexpr UINT8 DIS_READ_IDLE = 0xFF;

struct tSRVC_CLCB {
  BOOLEAN in_use;
  UINT16 conn_id;
  BOOLEAN connected;
  BD_ADDR bda;
  UINT32 trans_id;  // the request being answered, 0 none
  UINT8 cur_srvc_id;
  tDIS_VALUE dis_value;
};

struct tSRVC_ENG_CB {
  tSRVC_CLCB clcb[SRVC_MAX_CLCB];
  tGATT_IF gatt_if;
  BOOLEAN enabled;
};
extern tSRVC_ENG_CB srvc_eng_cb;

struct tDIS_DB_ENTRY {
  UINT16 uuid;
  UINT16 handle;
};

struct tDIS_ATTR_VALUE {
  UINT64 system_id;
  tDIS_PNP_ID pnp_id;
  UINT8* data_string[DIS_MAX_STRING_DATA];  // GKI buffers, zero-terminated
};

struct tDIS_CB {
  tDIS_DB_ENTRY dis_attr[DIS_MAX_CHAR_NUM];
  tDIS_ATTR_VALUE dis_attr_value;
  tDIS_READ_CBACK* p_read_dis_cback;
  UINT16 service_handle;
  UINT16 max_handle;
  BOOLEAN enabled;
  UINT8 dis_read_uuid_idx;
};
extern tDIS_CB dis_cb;

struct tBA_INST {
  UINT8 app_id;
  UINT16 ba_level_hdl;
  UINT16 clt_cfg_hdl;
  UINT16 rpt_ref_hdl;
  UINT16 pres_fmt_hdl;
  tBA_CBACK* p_cback;
  UINT16 pending_handle;
  UINT8 pending_clcb_idx;
  UINT8 pending_evt;
};

struct tBATTERY_CB {
  tBA_INST battery_instance[BA_MAX_INT_NUM];
  UINT8 inst_id;
};
extern tBATTERY_CB battery_cb;

// How a request is answered.
enum tSRVC_ANSWER : UINT8 { SRVC_RSP_NOW, SRVC_RSP_PENDING, SRVC_RSP_NONE };

tSRVC_CLCB* srvc_eng_find_clcb_by_conn_id(UINT16 conn_id);
tSRVC_CLCB* srvc_eng_find_clcb_by_bd_addr(const BD_ADDR bda);
UINT8 srvc_eng_find_clcb_idx_by_conn_id(UINT16 conn_id);  // SRVC_MAX_CLCB when none
// Claims the peer's record for a built-in client service (a new unconnected one when there is
// none); FALSE when another client service holds it or no record is free.
BOOLEAN srvc_eng_request_channel(const BD_ADDR remote_bda, UINT8 srvc_id);
void srvc_eng_release_channel(UINT16 conn_id);
// The pending answer of record `clcb_idx`, sent only while it holds a request.
void srvc_eng_rsp(UINT8 clcb_idx, tGATT_STATUS st, const tGATT_ATTR_VALUE* p_rsp);

BOOLEAN dis_valid_handle_range(UINT16 handle);
tGATT_STATUS dis_read_attr_value(UINT16 handle, tGATT_ATTR_VALUE* p_value, BOOLEAN is_long);
void dis_c_cmpl_cback(tSRVC_CLCB* p_clcb, UINT8 op, tGATT_STATUS status, tGATT_CL_RESULT* p_data);
// Starts the reads from the current index (the link is up).
void dis_gatt_c_read_dis_req(UINT16 conn_id);
// Ends a running read: the record's client use ends and the callback gets what came.
void dis_gatt_c_read_dis_value_cmpl(tSRVC_CLCB* p_clcb);
void dis_free_values(tDIS_VALUE* p_value);

BOOLEAN battery_valid_handle_range(UINT16 handle);
tSRVC_ANSWER battery_s_read_attr_value(UINT8 clcb_idx, UINT16 handle, tGATT_STATUS* p_status);
tSRVC_ANSWER battery_s_write_attr_value(UINT8 clcb_idx, const tGATT_WRITE_REQ_SR* p_value,
                                        tGATT_STATUS* p_status);
