// L2CAP (BR/EDR): the multiplexing layer between the ACL links and every protocol above them.
// Everything here runs in the BTU task; the only exceptions are l2cap_link_chk_pkt_start/_end,
// which the transport calls from its reader threads while it holds the GKI stack lock.
//
// Send calls (L2CA_DataWrite, L2CA_DataWriteEx) take the buffer in every case: a failed call frees
// it. Received buffers handed to DataInd_Cb belong to the callee.
#pragma once

#include "gki/gki.h"
#include "base/bt_types.h"

// ----- Limits and fixed numbers ------------------------------------------------------------------

constexpr int MAX_L2CAP_LINKS = 7;
constexpr int MAX_L2CAP_CHANNELS = 20;
constexpr int MAX_L2CAP_CLIENTS = 25;
constexpr int L2CAP_NUM_FIXED_CHNLS = 4;

constexpr UINT16 L2CAP_SIGNALLING_CID = 1;
constexpr UINT16 L2CAP_CONNECTIONLESS_CID = 2;
constexpr UINT16 L2CAP_BLE_SIGNALLING_CID = 5;
constexpr UINT16 L2CAP_FIRST_FIXED_CHNL = 4;
constexpr UINT16 L2CAP_LAST_FIXED_CHNL = 7;
constexpr UINT16 L2CAP_BASE_APPL_CID = 0x0040;

constexpr UINT16 L2CAP_SIG_MTU_SIZE = 672;
constexpr UINT16 L2CAP_DEFAULT_MTU = 672;
constexpr UINT16 L2CAP_MTU_SIZE = 1691;  // largest MTU taken from a user or a peer
constexpr UINT16 L2CAP_MIN_MTU = 48;
constexpr UINT16 L2CAP_MAX_RCV_PKT_LEN = 1695;  // largest reassembled ACL payload

constexpr UINT16 L2CAP_DEFAULT_FLUSH_TO = 0xFFFF;
constexpr UINT16 L2CAP_NO_AUTOMATIC_FLUSH = 0xFFFF;
constexpr UINT16 L2CAP_NO_RETRANSMISSION = 0x0001;

// Channel priorities.
constexpr UINT8 L2CAP_CHNL_PRIORITY_HIGH = 0;
constexpr UINT8 L2CAP_CHNL_PRIORITY_MEDIUM = 1;
constexpr UINT8 L2CAP_CHNL_PRIORITY_LOW = 2;
constexpr UINT8 L2CAP_NUM_CHNL_PRIORITY = 3;

// Channel data rates.
constexpr UINT8 L2CAP_CHNL_DATA_RATE_HIGH = 3;
constexpr UINT8 L2CAP_CHNL_DATA_RATE_MEDIUM = 2;
constexpr UINT8 L2CAP_CHNL_DATA_RATE_LOW = 1;
constexpr UINT8 L2CAP_CHNL_DATA_RATE_NO_TRAFFIC = 0;

// ACL priorities of a link.
constexpr UINT8 L2CAP_PRIORITY_NORMAL = 0;
constexpr UINT8 L2CAP_PRIORITY_HIGH = 1;
// The direction L2CA_SetAclPriority gives the controller-vendor extension.
constexpr UINT8 L2CAP_ACL_PRIORITY_DIRECTION = 1;

// Results of L2CA_DataWrite and the other send calls.
constexpr UINT8 L2CAP_DW_FAILED = 0;
constexpr UINT8 L2CAP_DW_SUCCESS = 1;
constexpr UINT8 L2CAP_DW_CONGESTED = 2;

// Connection results and statuses (signalling values, and the local ones given to Connect_Cfm_Cb).
constexpr UINT16 L2CAP_CONN_OK = 0;
constexpr UINT16 L2CAP_CONN_PENDING = 1;
constexpr UINT16 L2CAP_CONN_NO_PSM = 2;
constexpr UINT16 L2CAP_CONN_SECURITY_BLOCK = 3;
constexpr UINT16 L2CAP_CONN_NO_RESOURCES = 4;
constexpr UINT16 L2CAP_CONN_AUTH_FAILED = 5;
constexpr UINT16 L2CAP_CONN_NO_LINK = 255;
constexpr UINT16 L2CAP_CONN_TIMEOUT = 0xEEEE;
constexpr UINT16 L2CAP_DISC_OK = 0;
constexpr UINT16 L2CAP_DISC_TIMEOUT = 0xEEEE;

// Configuration results.
constexpr UINT16 L2CAP_CFG_OK = 0;
constexpr UINT16 L2CAP_CFG_UNACCEPTABLE_PARAMS = 1;
constexpr UINT16 L2CAP_CFG_FAILED_NO_REASON = 2;
constexpr UINT16 L2CAP_CFG_UNKNOWN_OPTIONS = 3;
constexpr UINT16 L2CAP_CFG_PENDING = 4;
constexpr UINT16 L2CAP_CFG_FLAGS_MASK_CONT = 0x0001;

// FCR modes and their bits in the allowed-modes mask.
constexpr UINT8 L2CAP_FCR_BASIC_MODE = 0x00;
constexpr UINT8 L2CAP_FCR_ERTM_MODE = 0x03;
constexpr UINT8 L2CAP_FCR_STREAM_MODE = 0x04;
constexpr UINT8 L2CAP_FCR_CHAN_OPT_BASIC = 0x01;
constexpr UINT8 L2CAP_FCR_CHAN_OPT_ERTM = 0x08;
constexpr UINT8 L2CAP_FCR_CHAN_OPT_STREAM = 0x10;

// Extended features (information type 2).
constexpr UINT32 L2CAP_EXTFEA_ENH_RETRANS = 0x00000008;
constexpr UINT32 L2CAP_EXTFEA_STREAM_MODE = 0x00000010;
constexpr UINT32 L2CAP_EXTFEA_NO_CRC = 0x00000020;
constexpr UINT32 L2CAP_EXTFEA_FIXED_CHNLS = 0x00000080;
constexpr UINT32 L2CAP_EXTFEA_UCD_RECEPTION = 0x00000200;
// What this stack has. Each mode or channel kind that is built later turns its bit on together with
// its behaviour, so that no peer picks something we would then refuse.
constexpr UINT32 L2CAP_EXTFEA_SUPPORTED_MASK =
    L2CAP_EXTFEA_ENH_RETRANS | L2CAP_EXTFEA_STREAM_MODE | L2CAP_EXTFEA_NO_CRC | L2CAP_EXTFEA_FIXED_CHNLS |
    L2CAP_EXTFEA_UCD_RECEPTION;

// Ping results.
constexpr UINT16 L2CAP_PING_RESULT_OK = 0;
constexpr UINT16 L2CAP_PING_RESULT_NO_LINK = 1;
constexpr UINT16 L2CAP_PING_RESULT_NO_RESP = 2;

// Transports.
constexpr UINT8 BT_TRANSPORT_BR_EDR = 1;
constexpr UINT8 BT_TRANSPORT_LE = 2;

// Flags of L2CA_DataWriteEx (the packet-boundary bits of the layer-specific word).
constexpr UINT16 L2CAP_FLUSHABLE_MASK = 0x0003;
constexpr UINT16 L2CAP_FLUSHABLE_CH_BASED = 0x0000;
constexpr UINT16 L2CAP_FLUSHABLE_PKT = 0x0001;
constexpr UINT16 L2CAP_NON_FLUSHABLE_PKT = 0x0002;

// Offset a user leaves in front of an SDU for the ACL and L2CAP headers.
constexpr UINT16 L2CAP_MIN_OFFSET = 13;

// ----- Records exchanged with users and peers ----------------------------------------------------

struct L2C_FCR_OPTS {
  UINT8 mode;
  UINT8 tx_win_sz;
  UINT8 max_transmit;
  UINT16 rtrans_tout;
  UINT16 mon_tout;
  UINT16 mps;
};

struct L2C_EXT_FLOW_SPEC {
  UINT8 id;
  UINT8 stype;
  UINT16 max_sdu_size;
  UINT32 sdu_inter_time;
  UINT32 access_latency;
  UINT32 flush_timeout;
};

struct L2C_CFG_INFO {
  UINT16 result;
  BOOLEAN mtu_present;
  UINT16 mtu;
  BOOLEAN qos_present;
  FLOW_SPEC qos;
  BOOLEAN flush_to_present;
  UINT16 flush_to;
  BOOLEAN fcr_present;
  L2C_FCR_OPTS fcr;
  BOOLEAN fcs_present;
  UINT8 fcs;
  BOOLEAN ext_flow_spec_present;
  L2C_EXT_FLOW_SPEC ext_flow_spec;
  UINT16 flags;
};

struct L2C_ERTM_INFO {
  UINT8 preferred_mode;
  UINT8 allowed_modes;
  UINT8 user_rx_pool_id;
  UINT8 user_tx_pool_id;
  UINT8 fcr_rx_pool_id;
  UINT8 fcr_tx_pool_id;
};

struct L2C_CONN_INFO {
  BD_ADDR bd_addr;
  UINT8 hci_status;
  UINT16 psm;
  UINT16 l2cap_result;
  UINT16 l2cap_status;
  UINT16 remote_cid;
};

typedef void(tL2CA_CONNECT_IND_CB)(const BD_ADDR bd_addr, UINT16 lcid, UINT16 psm, UINT8 id);
typedef void(tL2CA_CONNECT_CFM_CB)(UINT16 lcid, UINT16 result);
typedef void(tL2CA_CONNECT_PND_CB)(UINT16 lcid);
typedef void(tL2CA_CONFIG_IND_CB)(UINT16 lcid, L2C_CFG_INFO* p_cfg);
typedef void(tL2CA_CONFIG_CFM_CB)(UINT16 lcid, L2C_CFG_INFO* p_cfg);
typedef void(tL2CA_DISCONNECT_IND_CB)(UINT16 lcid, BOOLEAN ack_needed);
typedef void(tL2CA_DISCONNECT_CFM_CB)(UINT16 lcid, UINT16 result);
typedef void(tL2CA_QOS_VIOLATION_IND_CB)(const BD_ADDR bd_addr);
typedef void(tL2CA_DATA_IND_CB)(UINT16 lcid, BT_HDR* p_buf);
typedef void(tL2CA_CONGESTION_STATUS_CB)(UINT16 lcid, BOOLEAN congested);
typedef void(tL2CA_TX_COMPLETE_CB)(UINT16 lcid, UINT16 num_sdu);
typedef void(tL2CA_ECHO_RSP_CB)(UINT16 result);
typedef void(tL2CA_NOCP_CB)(const BD_ADDR bd_addr);

struct L2C_REG_CBACKS {
  tL2CA_CONNECT_IND_CB* pL2CA_ConnectInd_Cb;
  tL2CA_CONNECT_CFM_CB* pL2CA_ConnectCfm_Cb;
  tL2CA_CONNECT_PND_CB* pL2CA_ConnectPnd_Cb;
  tL2CA_CONFIG_IND_CB* pL2CA_ConfigInd_Cb;
  tL2CA_CONFIG_CFM_CB* pL2CA_ConfigCfm_Cb;
  tL2CA_DISCONNECT_IND_CB* pL2CA_DisconnectInd_Cb;
  tL2CA_DISCONNECT_CFM_CB* pL2CA_DisconnectCfm_Cb;
  tL2CA_QOS_VIOLATION_IND_CB* pL2CA_QoSViolationInd_Cb;
  tL2CA_DATA_IND_CB* pL2CA_DataInd_Cb;
  tL2CA_CONGESTION_STATUS_CB* pL2CA_CongestionStatus_Cb;
  tL2CA_TX_COMPLETE_CB* pL2CA_TxComplete_Cb;
};

typedef void(tL2CA_FIXED_CHNL_CB)(const BD_ADDR bd_addr, BOOLEAN connected, UINT16 reason,
                                   UINT8 transport);
typedef void(tL2CA_FIXED_DATA_CB)(const BD_ADDR bd_addr, BT_HDR* p_buf);
typedef void(tL2CA_FIXED_CONGESTION_STATUS_CB)(const BD_ADDR bd_addr, BOOLEAN congested);

struct L2C_FIXED_CHNL_REG {
  tL2CA_FIXED_CHNL_CB* pL2CA_FixedConn_Cb;
  tL2CA_FIXED_DATA_CB* pL2CA_FixedData_Cb;
  tL2CA_FIXED_CONGESTION_STATUS_CB* pL2CA_FixedCong_Cb;
  L2C_FCR_OPTS fixed_chnl_opts;
  UINT16 default_idle_tout;
  tL2CA_TX_COMPLETE_CB* pL2CA_FixedTxComplete_Cb;
};

// ----- Registration and PSMs ---------------------------------------------------------------------

UINT16 L2CA_Register(UINT16 psm, const L2C_REG_CBACKS* p_cb_info);
void L2CA_Deregister(UINT16 psm);
UINT16 L2CA_AllocatePSM(void);
BOOLEAN L2CA_RegisterFixedChannel(UINT16 fixed_cid, const L2C_FIXED_CHNL_REG* p_freg);

// ----- Connection-oriented channels --------------------------------------------------------------

UINT16 L2CA_ConnectReq(UINT16 psm, const BD_ADDR p_bd_addr);
UINT16 L2CA_ErtmConnectReq(UINT16 psm, const BD_ADDR p_bd_addr, const L2C_ERTM_INFO* p_ertm_info);
BOOLEAN L2CA_ConnectRsp(const BD_ADDR p_bd_addr, UINT8 id, UINT16 lcid, UINT16 result,
                        UINT16 status);
BOOLEAN L2CA_ErtmConnectRsp(const BD_ADDR p_bd_addr, UINT8 id, UINT16 lcid, UINT16 result,
                            UINT16 status, const L2C_ERTM_INFO* p_ertm_info);
BOOLEAN L2CA_ConfigReq(UINT16 cid, L2C_CFG_INFO* p_cfg);
BOOLEAN L2CA_ConfigRsp(UINT16 cid, L2C_CFG_INFO* p_cfg);
BOOLEAN L2CA_DisconnectReq(UINT16 cid);
BOOLEAN L2CA_DisconnectRsp(UINT16 cid);
UINT8 L2CA_DataWrite(UINT16 cid, BT_HDR* p_data);
UINT8 L2CA_DataWriteEx(UINT16 cid, BT_HDR* p_data, UINT16 flags);
UINT16 L2CA_FlushChannel(UINT16 lcid, UINT16 num_to_flush);
// Burst reservation: controller buffers set aside from the BR/EDR window. Buffers still in flight
// are waited for: the result is then L2CAP_RESERVE_PENDING and the callback gets the reserved
// count once they are back (L2CAP_RESERVE_FAILED without a callback; the request stays pending).
constexpr UINT8 L2CAP_RESERVE_FAILED = 0;
constexpr UINT8 L2CAP_RESERVE_DONE = 1;
constexpr UINT8 L2CAP_RESERVE_PENDING = 2;
typedef void(tL2CA_RESERVE_CMPL_CB)(UINT8 num_reserved);
UINT8 L2CA_ReserveACLBuffer(UINT8 num_buffer, tL2CA_RESERVE_CMPL_CB* p_cb);
void L2CA_UnreserveACLBuffer(UINT8 num_buffer);
BOOLEAN L2CA_GetCurrentConfig(UINT16 lcid, L2C_CFG_INFO** pp_our_cfg, UINT16* p_our_cfg_bits,
                              L2C_CFG_INFO** pp_peer_cfg, UINT16* p_peer_cfg_bits);
UINT8 L2CA_GetChnlFcrMode(UINT16 lcid);
BOOLEAN L2CA_SetTxPriority(UINT16 cid, UINT8 priority);
BOOLEAN L2CA_SetChnlDataRate(UINT16 cid, UINT8 tx, UINT8 rx);
BOOLEAN L2CA_SetChnlFlushability(UINT16 cid, BOOLEAN is_flushable);
UINT16 L2CA_LocalLoopbackReq(UINT16 psm, UINT16 handle, const BD_ADDR p_bd_addr);

// ----- Links and controller ----------------------------------------------------------------------

BOOLEAN L2CA_SetIdleTimeout(UINT16 cid, UINT16 timeout, BOOLEAN is_global);
BOOLEAN L2CA_SetIdleTimeoutByBdAddr(const BD_ADDR bd_addr, UINT16 timeout, UINT8 transport);
BOOLEAN L2CA_SetFlushTimeout(const BD_ADDR bd_addr, UINT16 flush_tout);
UINT8 L2CA_SetDesireRole(UINT8 new_role);
// The link's ACL priority (L2CAP_PRIORITY_NORMAL or _HIGH), through the controller-vendor
// extension; FALSE when there is none, no BR/EDR link to the address, or a direction it refuses.
BOOLEAN L2CA_SetAclPriority(const BD_ADDR bd_addr, UINT8 priority);
BOOLEAN L2CA_SetAclPriorityExt(const BD_ADDR bd_addr, UINT8 priority, UINT8 direction);
BOOLEAN L2CA_Ping(const BD_ADDR p_bd_addr, tL2CA_ECHO_RSP_CB* p_callback);
BOOLEAN L2CA_Echo(const BD_ADDR p_bd_addr, BT_HDR* p_data, void* p_callback);
BOOLEAN L2CA_RegForNoCPEvt(tL2CA_NOCP_CB* p_cb, const BD_ADDR p_bda);
BOOLEAN L2CA_GetBDAddrbyHandle(UINT16 handle, BD_ADDR bd_addr);
BOOLEAN L2CA_GetPeerFeatures(const BD_ADDR bd_addr, UINT32* p_ext_feat, UINT8* p_chnl_mask);
UINT16 L2CA_GetDisconnectReason(const BD_ADDR remote_bda, UINT8 transport);
BOOLEAN L2CA_RemoveFixedChnl(UINT16 fixed_cid, const BD_ADDR rem_bda);
BOOLEAN L2CA_SetFixedChannelTout(const BD_ADDR rem_bda, UINT16 fixed_cid, UINT16 idle_tout);

// ----- Fixed channels and LE ---------------------------------------------------------------------

constexpr UINT16 L2CAP_ATT_CID = 4;
constexpr UINT16 L2CAP_SMP_CID = 6;

// CIDs 4..6 go over LE, 7 over BR/EDR. The registration's connection callback says when the
// channel is there (at once on a connected link).
BOOLEAN L2CA_ConnectFixedChnl(UINT16 fixed_cid, const BD_ADDR rem_bda);
// 0 failed (the buffer is freed), 1 sent, 2 sent and congested.
UINT16 L2CA_SendFixedChnlData(UINT16 fixed_cid, const BD_ADDR rem_bda, BT_HDR* p_buf);
BOOLEAN L2CA_CancelBleConnectReq(const BD_ADDR rem_bda);
BOOLEAN L2CA_UpdateBleConnParams(const BD_ADDR rem_bda, UINT16 min_int, UINT16 max_int, UINT16 latency,
                                 UINT16 timeout);
BOOLEAN L2CA_EnableUpdateBleConnParams(const BD_ADDR rem_bda, BOOLEAN enable);
UINT8 L2CA_GetBleConnRole(const BD_ADDR bd_addr);

// From the LE device manager.
void l2cble_process_conn_comp_evt(UINT16 handle, UINT8 role, const BD_ADDR bda, UINT8 type, UINT16 interval,
                                  UINT16 latency, UINT16 timeout);
void l2cble_set_link_connected(const BD_ADDR bda);
// Starts the direct connection of a link the device manager kept queued (FALSE: released).
BOOLEAN l2cble_start_queued_conn(void* p_lcb);
// Our direct connection attempt ended without a link (the controller refused the LE Create
// Connection or reported a failed LE Connection Complete): the link and its fixed channels end
// with `status` as the reason.
void l2cble_direct_conn_failed(UINT8 status);
void l2cble_set_fixed_chnl_tx_len(const BD_ADDR bda, UINT16 fixed_cid, UINT16 tx_len);
void l2cble_process_conn_update_evt(UINT16 handle, UINT8 status);
void l2cble_process_rc_param_req_evt(UINT16 handle, UINT16 min, UINT16 max, UINT16 latency, UINT16 timeout);
void l2cble_process_data_len_change_evt(UINT16 handle, UINT16 tx_octets);

// What L2CAP on LE asks of the LE device manager (filled when both layers are in); the defaults
// stand for a manager that is idle and allows everything.
struct tL2C_BLE_BTM_SEAMS {
  UINT8 (*get_conn_st)(void);
  void (*set_conn_st)(UINT8 new_st);
  void (*enqueue_direct)(void* p_lcb);
  BOOLEAN (*suspend_bg)(void);
  BOOLEAN (*check_state)(UINT16 state);
  void (*update_role_count)(UINT8 role, BOOLEAN up);
  UINT8 (*own_addr_type)(void);
  // The device's preferred connection parameters (FALSE: none).
  BOOLEAN (*pref_conn_params)(const BD_ADDR bda, UINT16* p_min, UINT16* p_max, UINT16* p_latency,
                              UINT16* p_timeout);
  // LE feature pages: ours and the peer's (8 bytes each; zeros when unknown).
  const UINT8* (*local_le_features)(void);
  const UINT8* (*peer_le_features)(const BD_ADDR bda);
  // BTM_SetDataChannelPDULength.
  void (*set_data_length)(const BD_ADDR bda, UINT16 tx_pdu_length);
  // TRUE when the controller and the device can do LE.
  BOOLEAN (*le_supported)(const BD_ADDR bda);
  // Taking a cancelled or released link off the direct-connection queue.
  void (*dequeue_direct)(void* p_lcb);
  // The device's LE address type (0 when unknown).
  UINT8 (*addr_type)(const BD_ADDR bda);
  // The vendor LE scatternet feature is on.
  BOOLEAN (*scatternet_enabled)(void);
};
extern tL2C_BLE_BTM_SEAMS l2c_ble_btm_seams;
void l2c_ble_btm_seams_reset(void);
UINT8 L2CA_SetTraceLevel(UINT8 new_level);
// Enhanced retransmission: local busy off (data enabled) or on; FALSE for other modes.
BOOLEAN L2CA_FlowControl(UINT16 cid, BOOLEAN data_enabled);
// Test hooks of enhanced retransmission.
constexpr UINT8 L2CAP_ERTM_TEST_TYPE_I_FRAME = 0;
constexpr UINT8 L2CAP_ERTM_TEST_TYPE_S_FRAME = 1;
constexpr UINT8 L2CAP_ERTM_TEST_TYPE_OFF = 2;
constexpr UINT8 L2CAP_ERTM_TEST_TYPE_GET_CID = 3;
UINT16 L2CA_SetupErtmTest(UINT16 cid, UINT8 type, UINT8 is_rx, UINT8 freq, UINT16 count);
void L2CA_BypassSFrame(UINT16 cid, UINT8 count);
void L2CA_SendPolledSFrame(UINT16 cid, UINT8 sup_type);
BOOLEAN L2CA_SendTestSFrame(UINT16 cid, UINT8 sup_type, UINT8 back_track);
void l2cu_set_info_rsp_mask(UINT32 mask);

// ----- Entry points of the lower layers ----------------------------------------------------------

// Stack start: resets the control block.
void l2c_init(void);
// The stack stops: packets held for a handle whose link never came (or had just gone) are freed.
void l2c_free(void);
// Puts L2CAP's entries into the BTU's and the transport's seams (before the stack starts).
void l2c_install_seams(void);

// Controller buffers (from the controller's buffer size read at bring-up).
void l2c_link_set_xmit_window(UINT16 num_acl_bufs);
void l2c_link_set_ble_xmit_window(UINT16 num_le_bufs);
void l2cu_set_non_flush_pbf(BOOLEAN is_supported);
// For the controller-vendor extension: the BR/EDR link's handle and ACL priority (FALSE when there
// is no link), and the priority it has told the controller, with its direction (direction 1 also
// recomputes the links' transmit quotas).
BOOLEAN l2cu_get_acl_priority(const BD_ADDR bd_addr, UINT16* p_handle, UINT8* p_priority);
void l2cu_store_acl_priority(const BD_ADDR bd_addr, UINT8 direction, UINT8 priority);

// Reassembly for the transport (reader threads, under the stack lock).
BT_HDR* l2cap_link_chk_pkt_start(BT_HDR* p_buf);
BOOLEAN l2cap_link_chk_pkt_end(void);

// A complete received ACL packet (BTU event 0x1100); L2CAP owns it.
void l2c_rcv_acl_packet(BT_HDR* p_msg);
// A partly sent ACL packet coming back from the transport (BTU event 0x1900).
void l2c_link_segments_xmitted(BT_HDR* p_msg);

BOOLEAN l2c_link_hci_conn_req(const BD_ADDR bd_addr);
BOOLEAN l2c_link_hci_conn_comp(UINT8 status, UINT16 handle, const BD_ADDR p_bda);
BOOLEAN l2c_link_hci_disc_comp(UINT16 handle, UINT8 reason);
// Our HCI_Disconnect for `handle` went out (`sent` TRUE) or the controller refused it (FALSE).
void l2c_link_hci_disc_sent(UINT16 handle, BOOLEAN sent);
BOOLEAN l2c_link_hci_qos_violation(UINT16 handle);
void l2c_link_hci_role_changed(const BD_ADDR bd_addr, UINT8 new_role, UINT8 hci_status);
// The power manager after a mode change that lets data flow again: whatever waits on the BR/EDR
// link to `bd_addr` is sent.
void l2c_link_send_waiting(const BD_ADDR bd_addr);
// Number Of Completed Packets parameters (count, then handle/count pairs), length-checked.
void l2c_link_process_num_completed_pkts(const UINT8* p, UINT16 len);
void l2c_link_sec_comp(const BD_ADDR p_bda, UINT8 transport, void* p_ref_data, UINT8 status);
void l2c_link_extend_conn_tout(const BD_ADDR bd_addr);
BOOLEAN l2cu_start_post_bond_timer(UINT16 handle);
void l2cu_update_lcb_4_bonding(const BD_ADDR p_bd_addr, BOOLEAN is_bonding);
void l2cu_resubmit_pending_sec_req(const BD_ADDR p_bda);
// A BR/EDR link created for a bonding (its link block marked as bonding). FALSE when no block was
// free (*p_no_lcb TRUE) or the connection could not be started (the block is freed again).
BOOLEAN l2cu_create_bonding_conn(const BD_ADDR bd_addr, BOOLEAN* p_no_lcb);
void l2cu_reset_all_links(void);
void l2c_timer_expired(tGKI_TIMER_LIST_ENT* p_tle);
