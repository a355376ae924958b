// PAN: the personal-area-network roles over BNEP: PAN user (PANU, 0x1115), network access point
// (NAP, 0x1116) and group ad-hoc network (GN, 0x1117). Registers the roles' SDP records and
// security, accepts or refuses incoming connections by role, opens connections, forwards traffic
// between connections as NAP or GN and hands data to its user. Everything runs in the BTU task.
#pragma once

#include "base/bt_types.h"
#include "gki/gki.h"
#include "stack/bnep/bnep_api.h"

// Role bits.
constexpr UINT8 PAN_ROLE_CLIENT = 0x01;    // PANU
constexpr UINT8 PAN_ROLE_GN_SERVER = 0x02;  // GN
constexpr UINT8 PAN_ROLE_NAP_SERVER = 0x04;  // NAP
constexpr UINT8 PAN_ROLE_INACTIVE = 0x00;

constexpr UINT16 UUID_SERVCLASS_PANU = 0x1115;
constexpr UINT16 UUID_SERVCLASS_NAP = 0x1116;
constexpr UINT16 UUID_SERVCLASS_GN = 0x1117;

// Results: BNEP's codes pass through; this one is PAN's own.
constexpr UINT8 PAN_SUCCESS = 0;
constexpr UINT8 PAN_FAILURE = 19;

constexpr int MAX_PAN_CONNS = 7;
constexpr UINT16 PAN_INVALID_HANDLE = 0xFFFF;

// Connection state: handle, address, result, role change, local role bit, remote role bit.
typedef void(tPAN_CONN_STATE_CB)(UINT16 handle, const BD_ADDR bd_addr, UINT8 state, BOOLEAN is_role_change,
                                 UINT8 src_role, UINT8 dst_role);
// The bridge is to add (TRUE) or remove the address.
typedef void(tPAN_BRIDGE_REQ_CB)(const BD_ADDR bd_addr, BOOLEAN state);
// The buffer becomes the callee's.
typedef void(tPAN_DATA_BUF_IND_CB)(UINT16 handle, const UINT8* src, const UINT8* dst, UINT16 protocol, BT_HDR* p_buf,
                                   BOOLEAN ext, BOOLEAN forward);
typedef void(tPAN_DATA_IND_CB)(UINT16 handle, const UINT8* src, const UINT8* dst, UINT16 protocol, UINT8* p_data,
                               UINT16 len, BOOLEAN ext, BOOLEAN forward);
typedef void(tPAN_FILTER_IND_CB)(UINT16 handle, BOOLEAN indication, UINT8 result, UINT16 num_filters,
                                 const UINT8* p_filters);
typedef void(tPAN_TX_DATA_FLOW_CB)(UINT16 handle, UINT8 event);

struct tPAN_REGISTER {
  tPAN_CONN_STATE_CB* pan_conn_state_cb;
  tPAN_BRIDGE_REQ_CB* pan_bridge_req_cb;
  tPAN_DATA_IND_CB* pan_data_ind_cb;
  tPAN_DATA_BUF_IND_CB* pan_data_buf_ind_cb;
  tPAN_FILTER_IND_CB* pan_pfilt_ind_cb;
  tPAN_FILTER_IND_CB* pan_mfilt_ind_cb;
  tPAN_TX_DATA_FLOW_CB* pan_tx_data_flow_cb;
};

void PAN_Init(void);
// Joins PAN to the stack: its start-up call.
void pan_install_seams(void);

void PAN_Register(const tPAN_REGISTER* p_register);
void PAN_Deregister(void);
// `sec_mask`: the security byte of PANU, GN and NAP (or null); names null or empty: the defaults.
UINT8 PAN_SetRole(UINT8 role, const UINT8* sec_mask, const char* p_user_name, const char* p_gn_name,
                  const char* p_nap_name);
UINT8 PAN_Connect(const BD_ADDR rem_bda, UINT8 src_role, UINT8 dst_role, UINT16* handle);
UINT8 PAN_Disconnect(UINT16 handle);
UINT8 PAN_Write(UINT16 handle, const BD_ADDR dst, const BD_ADDR src, UINT16 protocol, const UINT8* p_data, UINT16 len,
                BOOLEAN ext);
// Takes the buffer whatever the result.
UINT8 PAN_WriteBuf(UINT16 handle, const BD_ADDR dst, const BD_ADDR src, UINT16 protocol, BT_HDR* p_buf, BOOLEAN ext);
UINT8 PAN_SetProtocolFilters(UINT16 handle, UINT16 num_filters, const UINT16* p_start_array,
                             const UINT16* p_end_array);
UINT8 PAN_SetMulticastFilters(UINT16 handle, UINT16 num_mcast_filters, const UINT8* p_start_array,
                              const UINT8* p_end_array);
// 0xFF writes the status of every connection and returns the level; else sets it.
UINT8 PAN_SetTraceLevel(UINT8 new_level);
