// What the HID host and the HID device share: the two PSMs, the transaction header, the result
// codes and the security ids of the classic HID protocol.
#pragma once

#include "base/bt_types.h"

constexpr UINT16 HID_PSM_CONTROL = 0x0011;
constexpr UINT16 HID_PSM_INTERRUPT = 0x0013;
constexpr UINT16 UUID_SERVCLASS_HUMAN_INTERFACE = 0x1124;

// Transaction types: the high nibble of every HID packet's header byte.
constexpr UINT8 HID_TRANS_HANDSHAKE = 0;
constexpr UINT8 HID_TRANS_CONTROL = 1;
constexpr UINT8 HID_TRANS_GET_REPORT = 4;
constexpr UINT8 HID_TRANS_SET_REPORT = 5;
constexpr UINT8 HID_TRANS_GET_PROTOCOL = 6;
constexpr UINT8 HID_TRANS_SET_PROTOCOL = 7;
constexpr UINT8 HID_TRANS_GET_IDLE = 8;
constexpr UINT8 HID_TRANS_SET_IDLE = 9;
constexpr UINT8 HID_TRANS_DATA = 10;
constexpr UINT8 HID_TRANS_DATAC = 11;

constexpr UINT8 HID_GET_TRANS_FROM_HDR(UINT8 hdr) { return static_cast<UINT8>((hdr >> 4) & 0x0F); }
constexpr UINT8 HID_GET_PARAM_FROM_HDR(UINT8 hdr) { return static_cast<UINT8>(hdr & 0x0F); }
constexpr UINT8 HID_BUILD_HDR(UINT8 trans, UINT8 param) { return static_cast<UINT8>((trans << 4) | (param & 0x0F)); }

// Parameters.
constexpr UINT8 HID_PAR_REP_TYPE_MASK = 0x03;
constexpr UINT8 HID_PAR_REP_TYPE_OTHER = 0x00;
constexpr UINT8 HID_PAR_REP_TYPE_INPUT = 0x01;
constexpr UINT8 HID_PAR_REP_TYPE_OUTPUT = 0x02;
constexpr UINT8 HID_PAR_REP_TYPE_FEATURE = 0x03;
constexpr UINT8 HID_PAR_GET_REP_BUFSIZE_FOLLOWS = 0x08;
constexpr UINT8 HID_PAR_PROTOCOL_MASK = 0x01;
constexpr UINT8 HID_PAR_PROTOCOL_BOOT_MODE = 0x00;
constexpr UINT8 HID_PAR_PROTOCOL_REPORT = 0x01;
constexpr UINT8 HID_PAR_CONTROL_NOP = 0;
constexpr UINT8 HID_PAR_CONTROL_HARD_RESET = 1;
constexpr UINT8 HID_PAR_CONTROL_SOFT_RESET = 2;
constexpr UINT8 HID_PAR_CONTROL_SUSPEND = 3;
constexpr UINT8 HID_PAR_CONTROL_EXIT_SUSPEND = 4;
constexpr UINT8 HID_PAR_CONTROL_VIRTUAL_CABLE_UNPLUG = 5;

// Handshake result codes.
constexpr UINT8 HID_PAR_HANDSHAKE_RSP_SUCCESS = 0;
constexpr UINT8 HID_PAR_HANDSHAKE_RSP_NOT_READY = 1;
constexpr UINT8 HID_PAR_HANDSHAKE_RSP_ERR_INVALID_REP_ID = 2;
constexpr UINT8 HID_PAR_HANDSHAKE_RSP_ERR_UNSUPPORTED_REQ = 3;
constexpr UINT8 HID_PAR_HANDSHAKE_RSP_ERR_INVALID_PARAM = 4;
constexpr UINT8 HID_PAR_HANDSHAKE_RSP_ERR_UNKNOWN = 14;
constexpr UINT8 HID_PAR_HANDSHAKE_RSP_ERR_FATAL = 15;

// Result codes of the host and device APIs.
typedef UINT8 tHID_STATUS;
constexpr tHID_STATUS HID_SUCCESS = 0;
constexpr tHID_STATUS HID_ERR_NOT_REGISTERED = 1;
constexpr tHID_STATUS HID_ERR_ALREADY_REGISTERED = 2;
constexpr tHID_STATUS HID_ERR_NO_RESOURCES = 3;
constexpr tHID_STATUS HID_ERR_NO_CONNECTION = 4;
constexpr tHID_STATUS HID_ERR_INVALID_PARAM = 5;
constexpr tHID_STATUS HID_ERR_UNSUPPORTED = 6;
constexpr tHID_STATUS HID_ERR_UNKNOWN_COMMAND = 7;
constexpr tHID_STATUS HID_ERR_CONGESTED = 8;
constexpr tHID_STATUS HID_ERR_CONN_IN_PROCESS = 9;
constexpr tHID_STATUS HID_ERR_ALREADY_CONN = 10;
constexpr tHID_STATUS HID_ERR_DISCONNECTING = 11;
constexpr tHID_STATUS HID_ERR_SET_CONNABLE_FAIL = 12;
constexpr tHID_STATUS HID_ERR_NO_HID_SDP_RECORD = 12;
constexpr tHID_STATUS HID_ERR_HOST_UNKNOWN = 13;
constexpr tHID_STATUS HID_ERR_BAD_DESC_LIST = 13;
constexpr tHID_STATUS HID_ERR_L2CAP_FAILED = 14;
constexpr tHID_STATUS HID_ERR_AUTH_FAILED = 15;
constexpr tHID_STATUS HID_ERR_SDP_BUSY = 16;

// Close reasons beyond the ACL's.
constexpr UINT16 HID_L2CAP_CONN_FAIL = 0x0100;
constexpr UINT16 HID_L2CAP_REQ_FAIL = 0x0200;
constexpr UINT16 HID_L2CAP_CFG_FAIL = 0x0400;

// Security: the protocol id and the multiplexer channels of the control channel.
constexpr UINT32 BTM_SEC_PROTO_HID = 6;
constexpr UINT32 HID_SEC_CHN = 1;
constexpr UINT32 HID_NOSEC_CHN = 2;
constexpr UINT32 HID_INTR_CHN = 0;

constexpr UINT16 HID_MTU = 700;
// The smallest MTU a peer may configure: a smaller one is taken as this, so that every segment
// of a transfer carries data.
constexpr UINT16 HID_MIN_PEER_MTU = 48;

constexpr UINT32 HID_TRACE_TYPE_ERROR = 0x00060000;
constexpr UINT32 HID_TRACE_TYPE_WARNING = 0x00060001;
constexpr UINT32 HID_TRACE_TYPE_API = 0x00060002;
constexpr UINT32 HID_TRACE_TYPE_EVENT = 0x00060003;
constexpr UINT32 HID_TRACE_TYPE_DEBUG = 0x00060004;
