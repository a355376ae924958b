// BNEP's control block and the calls between its sources (private to stack/bnep and its tests).
#pragma once

#include "base/byte_reader.h"
#include "base/trace.h"
#include "stack/bnep/bnep_api.h"
#include "stack/l2cap/l2c_api.h"

constexpr UINT32 BNEP_TRACE_TYPE_ERROR = 0x000B0000;
constexpr UINT32 BNEP_TRACE_TYPE_WARNING = 0x000B0001;
constexpr UINT32 BNEP_TRACE_TYPE_API = 0x000B0002;
constexpr UINT32 BNEP_TRACE_TYPE_EVENT = 0x000B0003;
constexpr UINT32 BNEP_TRACE_TYPE_DEBUG = 0x000B0004;

#define BNEP_TRACE(level, type, ...) \
  do { if (bnep_cb.trace_level >= (level)) TraceMsg((type), __VA_ARGS__); } while (0)
#define BNEP_TRACE_ERROR(...) BNEP_TRACE(BT_TRACE_LEVEL_ERROR, BNEP_TRACE_TYPE_ERROR, __VA_ARGS__)
#define BNEP_TRACE_WARNING(...) BNEP_TRACE(BT_TRACE_LEVEL_WARNING, BNEP_TRACE_TYPE_WARNING, __VA_ARGS__)
#define BNEP_TRACE_API(...) BNEP_TRACE(BT_TRACE_LEVEL_API, BNEP_TRACE_TYPE_API, __VA_ARGS__)
#define BNEP_TRACE_EVENT(...) BNEP_TRACE(BT_TRACE_LEVEL_EVENT, BNEP_TRACE_TYPE_EVENT, __VA_ARGS__)
#define BNEP_TRACE_DEBUG(...) BNEP_TRACE(BT_TRACE_LEVEL_DEBUG, BNEP_TRACE_TYPE_DEBUG, __VA_ARGS__)

// Packet types (the first octet; bit 7: an extension header follows).
constexpr UINT8 BNEP_FRAME_GENERAL_ETHERNET = 0x00;
constexpr UINT8 BNEP_FRAME_CONTROL = 0x01;
constexpr UINT8 BNEP_FRAME_COMPRESSED_ETHERNET = 0x02;
constexpr UINT8 BNEP_FRAME_COMPRESSED_ETHERNET_SRC_ONLY = 0x03;
constexpr UINT8 BNEP_FRAME_COMPRESSED_ETHERNET_DEST_ONLY = 0x04;
constexpr UINT8 BNEP_EXTENSION_FLAG = 0x80;
constexpr UINT8 BNEP_TYPE_MASK = 0x7F;
constexpr UINT8 BNEP_EXTENSION_FILTER_CONTROL = 0x00;

// Control message types.
constexpr UINT8 BNEP_CONTROL_COMMAND_NOT_UNDERSTOOD = 0x00;
constexpr UINT8 BNEP_SETUP_CONNECTION_REQUEST_MSG = 0x01;
constexpr UINT8 BNEP_SETUP_CONNECTION_RESPONSE_MSG = 0x02;
constexpr UINT8 BNEP_FILTER_NET_TYPE_SET_MSG = 0x03;
constexpr UINT8 BNEP_FILTER_NET_TYPE_RESPONSE_MSG = 0x04;
constexpr UINT8 BNEP_FILTER_MULTI_ADDR_SET_MSG = 0x05;
constexpr UINT8 BNEP_FILTER_MULTI_ADDR_RESPONSE_MSG = 0x06;

// Setup response codes on the air.
constexpr UINT16 BNEP_SETUP_CONN_OK = 0;
constexpr UINT16 BNEP_SETUP_INVALID_DEST_UUID = 1;
constexpr UINT16 BNEP_SETUP_INVALID_SRC_UUID = 2;
constexpr UINT16 BNEP_SETUP_INVALID_UUID_SIZE = 3;
constexpr UINT16 BNEP_SETUP_CONN_NOT_ALLOWED = 4;

// Filter response codes on the air.
constexpr UINT16 BNEP_FILTER_CRL_OK = 0;
constexpr UINT16 BNEP_FILTER_CRL_BAD_RANGE = 2;
constexpr UINT16 BNEP_FILTER_CRL_MAX_REACHED = 3;

// Connection states.
constexpr UINT8 BNEP_STATE_IDLE = 0;
constexpr UINT8 BNEP_STATE_CONN_START = 1;   // L2CAP connecting
constexpr UINT8 BNEP_STATE_CFG_SETUP = 2;    // L2CAP configuring
constexpr UINT8 BNEP_STATE_CONN_SETUP = 3;   // setup response (originator) or the profile's answer
constexpr UINT8 BNEP_STATE_SEC_CHECKING = 4; // security check, or waiting for the setup request
constexpr UINT8 BNEP_STATE_CONNECTED = 6;

// Connection flags.
constexpr UINT8 BNEP_FLAGS_IS_ORIG = 0x01;
constexpr UINT8 BNEP_FLAGS_HIS_CFG_DONE = 0x02;
constexpr UINT8 BNEP_FLAGS_MY_CFG_DONE = 0x04;
constexpr UINT8 BNEP_FLAGS_L2CAP_CONGESTED = 0x08;
constexpr UINT8 BNEP_FLAGS_FILTER_RESP_PEND = 0x10;
constexpr UINT8 BNEP_FLAGS_MULTI_RESP_PEND = 0x20;
constexpr UINT8 BNEP_FLAGS_SETUP_RCVD = 0x40;
constexpr UINT8 BNEP_FLAGS_CONN_COMPLETED = 0x80;  // was connected: a setup now is a role change

// Timers (seconds).
constexpr UINT32 BNEP_CONN_TIMEOUT = 20;
constexpr UINT32 BNEP_FILTER_SET_TIMEOUT = 10;
constexpr UINT32 BNEP_HOST_TIMEOUT = 200;
constexpr UINT32 BNEP_ADDR_TIMEOUT = 2;
constexpr UINT8 BNEP_MAX_RETRANSMITS = 3;

constexpr UINT8 BNEP_POOL_ID = 3;
constexpr UINT32 BNEP_SEC_PROTOCOL = BNEP_SEC_PROTOCOL_ID;

struct tBNEP_CONN {
  UINT8 con_state;
  UINT8 con_flags;
  BT_HDR* p_pending_data;  // extension headers of a setup request, until it is answered
  UINT16 l2cap_cid;
  BD_ADDR rem_bda;
  UINT16 rem_mtu_size;
  tGKI_TIMER_LIST_ENT conn_tle;
  tGKI_BUF_Q xmit_q;
  UINT16 sent_num_filters;
  UINT16 sent_prot_filter_start[BNEP_MAX_PROT_FILTERS];
  UINT16 sent_prot_filter_end[BNEP_MAX_PROT_FILTERS];
  UINT16 sent_mcast_filters;
  BD_ADDR sent_mcast_filter_start[BNEP_MAX_MULTI_FILTERS];
  BD_ADDR sent_mcast_filter_end[BNEP_MAX_MULTI_FILTERS];
  UINT16 rcvd_num_filters;
  UINT16 rcvd_prot_filter_start[BNEP_MAX_PROT_FILTERS];
  UINT16 rcvd_prot_filter_end[BNEP_MAX_PROT_FILTERS];
  UINT16 rcvd_mcast_filters;  // 0xFFFF: every multicast blocked
  BD_ADDR rcvd_mcast_filter_start[BNEP_MAX_MULTI_FILTERS];
  BD_ADDR rcvd_mcast_filter_end[BNEP_MAX_MULTI_FILTERS];
  UINT8 re_transmits;
  UINT16 handle;
  tBT_UUID prv_src_uuid;
  tBT_UUID prv_dst_uuid;
  tBT_UUID src_uuid;  // ours
  tBT_UUID dst_uuid;  // the peer's
};

constexpr UINT16 BNEP_BLOCK_ALL_MULTICAST = 0xFFFF;

struct tBNEP_CB {
  L2C_CFG_INFO l2cap_my_cfg;
  tBNEP_CONN bcb[BNEP_MAX_CONNECTIONS];
  tBNEP_CONNECT_IND_CB* p_conn_ind_cb;
  tBNEP_CONN_STATE_CB* p_conn_state_cb;
  tBNEP_DATA_IND_CB* p_data_ind_cb;
  tBNEP_DATA_BUF_CB* p_data_buf_cb;
  tBNEP_FILTER_IND_CB* p_filter_ind_cb;
  tBNEP_FILTER_IND_CB* p_mfilter_ind_cb;
  tBNEP_TX_DATA_FLOW_CB* p_tx_data_flow_cb;
  L2C_REG_CBACKS reg_info;
  tGKI_TIMER_LIST_ENT bnep_tle;  // the local-address timer
  BOOLEAN profile_registered;
  UINT8 trace_level;
  BOOLEAN got_my_bd_addr;
  BD_ADDR my_bda;
};
extern tBNEP_CB bnep_cb;

// ----- Reads of outside bytes ---------------------------------------------------------------------

// BNEP is big-endian.
using BnepReader = BeReader;

// ----- Between the sources ------------------------------------------------------------------------

// bnep_main.cpp
void bnep_timer_expired(UINT16 type, tGKI_TIMER_LIST_ENT* p_tle);
void bnep_read_my_addr(void);

// bnep_utils.cpp
tBNEP_CONN* bnepu_find_bcb_by_cid(UINT16 cid);
tBNEP_CONN* bnepu_find_bcb_by_bd_addr(const BD_ADDR bd_addr);
tBNEP_CONN* bnepu_allocate_bcb(const BD_ADDR bd_addr);
tBNEP_CONN* bnepu_bcb_of_handle(UINT16 handle);  // null outside 1..7
void bnepu_release_bcb(tBNEP_CONN* p_bcb);
void bnepu_start_timer(tBNEP_CONN* p_bcb, UINT32 seconds);
UINT32 bnepu_uuid16(const tBT_UUID& uuid);
bool bnepu_same_uuid(const tBT_UUID& a, const tBT_UUID& b);
void bnepu_send_peer_our_filters(tBNEP_CONN* p_bcb);
void bnepu_send_peer_our_multi_filters(tBNEP_CONN* p_bcb);
void bnep_send_conn_req(tBNEP_CONN* p_bcb);
void bnep_send_conn_responce(tBNEP_CONN* p_bcb, UINT16 resp_code);
void bnep_send_command_not_understood(tBNEP_CONN* p_bcb, UINT8 cmd_code);
void bnepu_check_send_packet(tBNEP_CONN* p_bcb, BT_HDR* p_buf);
// Processes one control message at the reader (its type octet next); FALSE when its length is bad
// and the rest of the packet is to be dropped. `in_extension`: inside a control extension header.
bool bnep_process_control_packet(tBNEP_CONN* p_bcb, BnepReader* p_rd, bool in_extension);
// Walks a chain of extension headers at the reader, processing the control ones; FALSE when a
// header runs past the bytes left. With `stop_at_data` the walk ends before the first non-control
// header (*p_data_ext set); otherwise those are skipped.
bool bnep_process_extensions(tBNEP_CONN* p_bcb, BnepReader* p_rd, bool stop_at_data, bool* p_data_ext);
void bnep_sec_check_complete(const BD_ADDR bd_addr, UINT8 transport, void* p_ref_data, UINT8 result);
void bnep_start_security(tBNEP_CONN* p_bcb, bool is_originator);
void bnep_connected(tBNEP_CONN* p_bcb);
// The filtering of an outgoing frame against the peer's filters: TRUE when it may go.
bool bnep_is_packet_allowed(tBNEP_CONN* p_bcb, const UINT8* p_dest_addr, UINT16 protocol, bool fw_ext_present,
                            const UINT8* p_data, UINT16 len);
