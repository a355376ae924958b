// PAN's control block (private to stack/pan and its tests).
#pragma once

#include "base/trace.h"
#include "stack/pan/pan_api.h"

constexpr UINT32 PAN_TRACE_TYPE_ERROR = 0x000C0000;
constexpr UINT32 PAN_TRACE_TYPE_WARNING = 0x000C0001;
constexpr UINT32 PAN_TRACE_TYPE_API = 0x000C0002;
constexpr UINT32 PAN_TRACE_TYPE_EVENT = 0x000C0003;
constexpr UINT32 PAN_TRACE_TYPE_DEBUG = 0x000C0004;

// Arguments are evaluated only when the level lets the trace through, so they must have no side
// effects the code relies on. The do/while makes the macro a single statement, which keeps it
// correct under an if without braces. pan_cb is looked up where the macro is used, so it can be
// declared further down.
#define PAN_TRACE(level, type, ...) \
  do { if (pan_cb.trace_level >= (level)) TraceMsg((type), __VA_ARGS__); } while (0)
#define PAN_TRACE_ERROR(...) PAN_TRACE(BT_TRACE_LEVEL_ERROR, PAN_TRACE_TYPE_ERROR, __VA_ARGS__)
#define PAN_TRACE_WARNING(...) PAN_TRACE(BT_TRACE_LEVEL_WARNING, PAN_TRACE_TYPE_WARNING, __VA_ARGS__)
#define PAN_TRACE_API(...) PAN_TRACE(BT_TRACE_LEVEL_API, PAN_TRACE_TYPE_API, __VA_ARGS__)
#define PAN_TRACE_EVENT(...) PAN_TRACE(BT_TRACE_LEVEL_EVENT, PAN_TRACE_TYPE_EVENT, __VA_ARGS__)
#define PAN_TRACE_DEBUG(...) PAN_TRACE(BT_TRACE_LEVEL_DEBUG, PAN_TRACE_TYPE_DEBUG, __VA_ARGS__)

// Must stay 0: a slot is freed by assigning {} to it, and this value then makes the lookups skip
// it and lets pan_allocate_pcb reuse it.
constexpr UINT8 PAN_STATE_IDLE = 0;
constexpr UINT8 PAN_STATE_CONN_START = 1;
constexpr UINT8 PAN_STATE_CONNECTED = 2;

constexpr UINT8 PAN_FLAGS_CONN_COMPLETED = 0x01;  // a role change is under way

// Security service ids of the roles.
constexpr UINT8 BTM_SEC_SERVICE_BNEP_PANU = 15;
constexpr UINT8 BTM_SEC_SERVICE_BNEP_GN = 16;
constexpr UINT8 BTM_SEC_SERVICE_BNEP_NAP = 17;

// One slot of pan_cb.pcb. The other fields count only while con_state is not PAN_STATE_IDLE, so a
// search must test the state first.
struct tPAN_CONN {
  UINT8 con_state;
  UINT8 con_flags;
  UINT16 handle;  // BNEP's; PAN_INVALID_HANDLE until it gives one
  BD_ADDR rem_bda;
  UINT16 src_uuid;  // our role
  UINT16 dst_uuid;  // the peer's
  // Roles held before a role change on a connected link; pan_connect_state_cb puts them back if
  // the change fails.
  UINT16 prv_src_uuid;
  UINT16 prv_dst_uuid;
};

struct tPAN_CB {
  // Bit mask of the roles accepted for incoming connections: 0x06 takes GN and NAP but refuses
  // PANU.
  UINT8 role;
  // A single role bit, not a mask: our side of the connection that was last accepted, changed or
  // brought up.
  UINT8 active_role;
  UINT8 prv_active_role;
  tPAN_CONN pcb[MAX_PAN_CONNS];
  // Any of these callbacks may be null, so each is tested before it is called.
  tPAN_CONN_STATE_CB* pan_conn_state_cb;
  tPAN_BRIDGE_REQ_CB* pan_bridge_req_cb;
  tPAN_DATA_IND_CB* pan_data_ind_cb;
  tPAN_DATA_BUF_IND_CB* pan_data_buf_ind_cb;
  tPAN_FILTER_IND_CB* pan_pfilt_ind_cb;
  tPAN_FILTER_IND_CB* pan_mfilt_ind_cb;
  tPAN_TX_DATA_FLOW_CB* pan_tx_data_flow_cb;
  UINT32 pan_user_sdp_handle;
  UINT32 pan_gn_sdp_handle;
  UINT32 pan_nap_sdp_handle;
  // An incoming connection is counted as soon as it is accepted, before it is up.
  UINT8 num_conns;
  UINT8 trace_level;
};
extern tPAN_CB pan_cb;

// pan_main.cpp: BNEP's callbacks.
void pan_conn_ind_cb(UINT16 handle, const BD_ADDR p_bda, const tBT_UUID* remote_uuid, const tBT_UUID* local_uuid,
                     BOOLEAN is_role_change);
void pan_connect_state_cb(UINT16 handle, const BD_ADDR rem_bda, UINT8 result, BOOLEAN is_role_change);
void pan_data_buf_ind_cb(UINT16 handle, const UINT8* src, const UINT8* dst, UINT16 protocol, BT_HDR* p_buf,
                         BOOLEAN ext);
void pan_tx_data_flow_cb(UINT16 handle, UINT8 event);
void pan_proto_filt_ind_cb(UINT16 handle, BOOLEAN indication, UINT8 result, UINT16 num_filters,
                           const UINT8* p_filters);
void pan_mcast_filt_ind_cb(UINT16 handle, BOOLEAN indication, UINT8 result, UINT16 num_filters,
                           const UINT8* p_filters);

// pan_utils.cpp
UINT32 pan_register_with_sdp(UINT16 uuid, UINT8 sec_mask, const char* p_name, const char* p_desc);
tPAN_CONN* pan_allocate_pcb(const BD_ADDR p_bda, UINT16 handle);
tPAN_CONN* pan_get_pcb_by_handle(UINT16 handle);
tPAN_CONN* pan_get_pcb_by_addr(const BD_ADDR p_bda);
void pan_close_all_connections(void);
void pan_dump_status(void);
UINT8 pan_role_of_uuid(UINT16 uuid);  // the role bit, 0 for none
