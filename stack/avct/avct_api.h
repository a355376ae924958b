// AVCTP: AV/C messages between this host and its peers over two L2CAP channels per peer, the
// control channel (PSM 0x0017, basic mode, fragmented to the peer's MTU) and the browsing channel
// (PSM 0x001B, enhanced retransmission, never fragmented), shared by every connection (one per
// profile id) to that peer. BTU task only.
#pragma once

#include "base/bt_types.h"
#include "gki/gki.h"

constexpr UINT16 AVCT_PSM = 0x0017;
constexpr UINT16 AVCT_BR_PSM = 0x001B;

constexpr int AVCT_NUM_LINKS = 5;
constexpr int AVCT_NUM_CONN = 6;  // a connection's index is its handle

// Status of the API.
constexpr UINT16 AVCT_SUCCESS = 0;
constexpr UINT16 AVCT_NO_RESOURCES = 1;
constexpr UINT16 AVCT_BAD_HANDLE = 2;
constexpr UINT16 AVCT_PID_IN_USE = 3;
constexpr UINT16 AVCT_NOT_OPEN = 4;

// Failure result this layer gives itself (no connect request, closing channel, peer disconnect).
constexpr UINT16 AVCT_RESULT_FAIL = 5;

// Events of the control callback.
constexpr UINT8 AVCT_CONNECT_CFM_EVT = 0;
constexpr UINT8 AVCT_CONNECT_IND_EVT = 1;
constexpr UINT8 AVCT_DISCONNECT_CFM_EVT = 2;
constexpr UINT8 AVCT_DISCONNECT_IND_EVT = 3;
constexpr UINT8 AVCT_CONG_IND_EVT = 4;
constexpr UINT8 AVCT_UNCONG_IND_EVT = 5;
constexpr UINT8 AVCT_BROWSE_CONN_CFM_EVT = 6;
constexpr UINT8 AVCT_BROWSE_CONN_IND_EVT = 7;
constexpr UINT8 AVCT_BROWSE_DISCONN_CFM_EVT = 8;
constexpr UINT8 AVCT_BROWSE_DISCONN_IND_EVT = 9;
constexpr UINT8 AVCT_BROWSE_CONG_IND_EVT = 10;
constexpr UINT8 AVCT_BROWSE_UNCONG_IND_EVT = 11;
constexpr UINT8 AVCT_NO_EVT = 0xFF;  // a silent release

// Roles of a connection.
constexpr UINT8 AVCT_INT = 0;
constexpr UINT8 AVCT_ACP = 1;

// The one control bit this layer reads: the connection yields to the peer's control channel
// when both sides open at once.
constexpr UINT8 AVCT_PASSIVE = 0x04;

// cr values with the user: bits 1-0 of the packet's first byte.
constexpr UINT8 AVCT_CMD = 0;
constexpr UINT8 AVCT_RSP = 2;
constexpr UINT8 AVCT_REJ = 3;  // response with IPID: the peer does not know the profile

// layer_specific of every buffer sent or received: the channel.
constexpr UINT16 AVCT_DATA_CTRL = 1;
constexpr UINT16 AVCT_DATA_BROWSE = 2;

constexpr UINT16 AVCT_HDR_LEN_SINGLE = 3;
constexpr UINT16 AVCT_MIN_CONTROL_MTU = 48;
constexpr UINT16 AVCT_MIN_BROWSE_MTU = 335;
constexpr UINT16 AVCT_DEFAULT_PEER_MTU = 672;  // what a peer without an MTU option gets

// The AVCTP service id of the security records (control and browsing channels).
constexpr UINT8 BTM_SEC_SERVICE_AVCTP = 29;
// The browsing channel's outgoing security record.
constexpr UINT8 BTM_SEC_SERVICE_AVCTP_BROWSE = 33;

typedef void(tAVCT_CTRL_CBACK)(UINT8 handle, UINT8 event, UINT16 result, BD_ADDR_PTR peer_addr);
// The buffer's offset and length skip the AVCTP header; the callee owns the buffer.
typedef void(tAVCT_MSG_CBACK)(UINT8 handle, UINT8 label, UINT8 cr, BT_HDR* p_pkt);

struct tAVCT_CC {
  tAVCT_CTRL_CBACK* p_ctrl_cback;
  tAVCT_MSG_CBACK* p_msg_cback;
  UINT16 pid;
  UINT8 role;     // AVCT_INT or AVCT_ACP
  UINT8 control;  // the user's bits; AVCT_PASSIVE is read here
};

void AVCT_Register(UINT16 mtu, UINT16 mtu_br, UINT8 sec_mask);
void AVCT_Deregister(void);
UINT16 AVCT_CreateConn(UINT8* p_handle, const tAVCT_CC* p_cc, const BD_ADDR peer_addr);
UINT16 AVCT_RemoveConn(UINT8 handle);
UINT16 AVCT_CreateBrowse(UINT8 handle, UINT8 role);
UINT16 AVCT_RemoveBrowse(UINT8 handle);
UINT16 AVCT_GetBrowseMtu(UINT8 handle);
UINT16 AVCT_GetPeerMtu(UINT8 handle);
// Takes p_msg in every case. layer_specific AVCT_DATA_BROWSE sends on the browsing channel.
UINT16 AVCT_MsgReq(UINT8 handle, UINT8 label, UINT8 cr, BT_HDR* p_msg);
