// BNEP: Ethernet frames over L2CAP PSM 15 for the personal-area-network profile. Up to seven
// connections, the setup handshake with its security check (and role changes on a connection
// that is up), the control messages with extension headers, network-protocol and multicast
// filters both ways, transmit with filtering, header compression and a congestion queue, and
// receive with header decompression. Everything runs in the BTU task.
#pragma once

#include "base/bt_types.h"
#include "gki/gki.h"
#include "stack/sdp/sdp_api.h"  // tBT_UUID

constexpr UINT16 BT_PSM_BNEP = 0x000F;
// BNEP's multiplexer protocol id at the security manager (its channel is the local role's UUID).
constexpr UINT32 BNEP_SEC_PROTOCOL_ID = 5;

// ----- Result codes -------------------------------------------------------------------------------
constexpr UINT8 BNEP_SUCCESS = 0;
constexpr UINT8 BNEP_CONN_DISCONNECTED = 1;
constexpr UINT8 BNEP_NO_RESOURCES = 2;
constexpr UINT8 BNEP_MTU_EXCEDED = 3;
constexpr UINT8 BNEP_CONN_FAILED = 5;
constexpr UINT8 BNEP_CONN_FAILED_CFG = 6;
constexpr UINT8 BNEP_CONN_FAILED_SRC_UUID = 7;
constexpr UINT8 BNEP_CONN_FAILED_DST_UUID = 8;
constexpr UINT8 BNEP_CONN_FAILED_UUID_SIZE = 9;
constexpr UINT8 BNEP_Q_SIZE_EXCEEDED = 10;
constexpr UINT8 BNEP_TOO_MANY_FILTERS = 11;
constexpr UINT8 BNEP_SET_FILTER_FAIL = 12;
constexpr UINT8 BNEP_WRONG_HANDLE = 13;
constexpr UINT8 BNEP_WRONG_STATE = 14;
constexpr UINT8 BNEP_SECURITY_FAIL = 15;
constexpr UINT8 BNEP_IGNORE_CMD = 16;
constexpr UINT8 BNEP_TX_FLOW_ON = 17;
constexpr UINT8 BNEP_TX_FLOW_OFF = 18;

// ----- Sizes --------------------------------------------------------------------------------------
constexpr UINT16 BNEP_MTU_SIZE = 1691;
constexpr int BNEP_MAX_CONNECTIONS = 7;
constexpr int BNEP_MAX_PROT_FILTERS = 10;
constexpr int BNEP_MAX_MULTI_FILTERS = 10;
constexpr int BNEP_MAX_XMITQ_DEPTH = 20;
// Room a frame handed to BNEP leaves in front of its payload: the longest BNEP header (15) and
// L2CAP's.
constexpr UINT16 BNEP_MINIMUM_OFFSET = 15 + 13;

// ----- Callbacks to the profile -------------------------------------------------------------------
typedef void(tBNEP_CONNECT_IND_CB)(UINT16 handle, const BD_ADDR bd_addr, const tBT_UUID* remote_uuid,
                                   const tBT_UUID* local_uuid, BOOLEAN is_role_change);
typedef void(tBNEP_CONN_STATE_CB)(UINT16 handle, const BD_ADDR bd_addr, UINT8 result, BOOLEAN is_role_change);
typedef void(tBNEP_DATA_IND_CB)(UINT16 handle, const UINT8* p_src, const UINT8* p_dst, UINT16 protocol,
                                UINT8* p_data, UINT16 len, BOOLEAN fw_ext_present);
// The buffer becomes the callee's.
typedef void(tBNEP_DATA_BUF_CB)(UINT16 handle, const UINT8* p_src, const UINT8* p_dst, UINT16 protocol,
                                BT_HDR* p_buf, BOOLEAN fw_ext_present);
// `indication` TRUE: the peer set its filters (`p_filters`, `len` octets as on the air); FALSE:
// the answer to ours.
typedef void(tBNEP_FILTER_IND_CB)(UINT16 handle, BOOLEAN indication, UINT8 result, UINT16 len,
                                  const UINT8* p_filters);
typedef void(tBNEP_TX_DATA_FLOW_CB)(UINT16 handle, UINT8 event);

struct tBNEP_REGISTER {
  tBNEP_CONNECT_IND_CB* p_conn_ind_cb;
  tBNEP_CONN_STATE_CB* p_conn_state_cb;  // required
  tBNEP_DATA_IND_CB* p_data_ind_cb;
  tBNEP_DATA_BUF_CB* p_data_buf_cb;
  tBNEP_FILTER_IND_CB* p_filter_ind_cb;
  tBNEP_FILTER_IND_CB* p_mfilter_ind_cb;
  tBNEP_TX_DATA_FLOW_CB* p_tx_data_flow_cb;
};

// What BNEP_GetStatus copies out.
struct tBNEP_STATUS {
  UINT8 con_status;  // 1 when connected
  UINT16 l2cap_cid;
  BD_ADDR rem_bda;
  UINT16 rem_mtu_size;
  UINT16 xmit_q_depth;
  UINT16 sent_num_filters;
  UINT16 sent_mcast_filters;
  UINT16 rcvd_num_filters;
  UINT16 rcvd_mcast_filters;
  tBT_UUID src_uuid;
  tBT_UUID dst_uuid;
};

void BNEP_Init(void);
// Joins BNEP to the stack: its start-up call and BTU timer type 20.
void bnep_install_seams(void);

UINT8 BNEP_Register(const tBNEP_REGISTER* p_reg_info);
void BNEP_Deregister(void);
UINT8 BNEP_Connect(const BD_ADDR p_rem_bda, const tBT_UUID* src_uuid, const tBT_UUID* dst_uuid, UINT16* p_handle);
UINT8 BNEP_ConnectResp(UINT16 handle, UINT8 resp);
UINT8 BNEP_Disconnect(UINT16 handle);
// `p_src` null: our own address.
UINT8 BNEP_Write(UINT16 handle, const UINT8* p_dest_addr, const UINT8* p_data, UINT16 len, UINT16 protocol,
                 const UINT8* p_src_addr, BOOLEAN fw_ext_present);
// Takes the buffer whatever the result.
UINT8 BNEP_WriteBuf(UINT16 handle, const UINT8* p_dest_addr, BT_HDR* p_buf, UINT16 protocol, const UINT8* p_src_addr,
                    BOOLEAN fw_ext_present);
UINT8 BNEP_SetProtocolFilters(UINT16 handle, UINT16 num_filters, const UINT16* p_start_array,
                              const UINT16* p_end_array);
UINT8 BNEP_SetMulticastFilters(UINT16 handle, UINT16 num_filters, const UINT8* p_start_array,
                               const UINT8* p_end_array);
UINT8 BNEP_GetStatus(UINT16 handle, tBNEP_STATUS* p_status);
// Our address once known, else null.
const UINT8* BNEP_GetMyBdAddr(void);
UINT8 BNEP_SetTraceLevel(UINT8 level);
