// AVRCP over AVCTP: connections and their browsing channels, the AV/C frames (pass-through,
// UNIT INFO, SUBUNIT INFO, vendor-dependent, metadata, group navigation), browsing messages, one
// outstanding command per connection with its queue and time-out, long metadata responses in
// 512-byte frames, and the AVRCP service records. The records below are shared with the metadata
// and browsing codecs. BTU task only.
#pragma once

#include "base/bt_types.h"
#include "gki/gki.h"
#include "stack/sdp/sdp_api.h"

// Status of the API (u16). 1..4 are AVCTP's own values passed through.
constexpr UINT16 AVRC_SUCCESS = 0;
constexpr UINT16 AVRC_NO_RESOURCES = 1;  // also: null message, no buffer
constexpr UINT16 AVRC_BAD_HANDLE = 2;
constexpr UINT16 AVRC_PID_IN_USE = 3;
constexpr UINT16 AVRC_NOT_OPEN = 4;
constexpr UINT16 AVRC_MSG_TOO_BIG = 5;  // longer than the peer's browsing MTU allows
constexpr UINT16 AVRC_FAIL = 0x10;
constexpr UINT16 AVRC_BAD_PARAM = 0x11;

// Events of the control callback.
constexpr UINT8 AVRC_OPEN_IND_EVT = 0;
constexpr UINT8 AVRC_CLOSE_IND_EVT = 1;  // closed, or the opening failed
constexpr UINT8 AVRC_CONG_IND_EVT = 2;
constexpr UINT8 AVRC_UNCONG_IND_EVT = 3;
constexpr UINT8 AVRC_BROWSE_OPEN_IND_EVT = 4;  // open, or failed with a non-zero result
constexpr UINT8 AVRC_BROWSE_CLOSE_IND_EVT = 5;
constexpr UINT8 AVRC_BROWSE_CONG_IND_EVT = 6;
constexpr UINT8 AVRC_BROWSE_UNCONG_IND_EVT = 7;
constexpr UINT8 AVRC_CMD_TIMEOUT_EVT = 8;  // result: the label of the command

// Role of a connection.
constexpr UINT8 AVRC_CONN_INT = 0;
constexpr UINT8 AVRC_CONN_ACP = 1;

// Control bits of a connection.
constexpr UINT8 AVRC_CT_TARGET = 0x01;   // takes commands
constexpr UINT8 AVRC_CT_CONTROL = 0x02;  // takes responses
constexpr UINT8 AVRC_CT_PASSIVE = 0x04;  // yields to the peer's control channel in a collision

// AV/C command types (below 8) and response codes (8 and up).
constexpr UINT8 AVRC_CMD_CTRL = 0x00;
constexpr UINT8 AVRC_CMD_STATUS = 0x01;
constexpr UINT8 AVRC_CMD_SPEC_INQ = 0x02;
constexpr UINT8 AVRC_CMD_NOTIF = 0x03;
constexpr UINT8 AVRC_CMD_GEN_INQ = 0x04;
constexpr UINT8 AVRC_RSP_NOT_IMPL = 0x08;
constexpr UINT8 AVRC_RSP_ACCEPT = 0x09;
constexpr UINT8 AVRC_RSP_REJ = 0x0A;
constexpr UINT8 AVRC_RSP_IN_TRANS = 0x0B;
constexpr UINT8 AVRC_RSP_IMPL_STBL = 0x0C;
constexpr UINT8 AVRC_RSP_CHANGED = 0x0D;
constexpr UINT8 AVRC_RSP_INTERIM = 0x0F;
constexpr bool AVRC_IS_RSP(UINT8 ctype) { return ctype >= AVRC_RSP_NOT_IMPL; }

// AV/C opcodes; 0xFF stands for a browsing message, which has no AV/C frame.
constexpr UINT8 AVRC_OP_VENDOR = 0x00;
constexpr UINT8 AVRC_OP_UNIT_INFO = 0x30;
constexpr UINT8 AVRC_OP_SUB_INFO = 0x31;
constexpr UINT8 AVRC_OP_PASS_THRU = 0x7C;
constexpr UINT8 AVRC_OP_BROWSE = 0xFF;

// Subunits: byte 1 of a frame is type << 3 | id.
constexpr UINT8 AVRC_SUB_PANEL = 0x09;
constexpr UINT8 AVRC_SUB_UNIT = 0x1F;
constexpr UINT8 AVRC_SUBTYPE_SHIFT = 3;
constexpr UINT8 AVRC_SUBID_MASK = 0x07;
constexpr UINT8 AVRC_PANEL_SUBUNIT_BYTE = AVRC_SUB_PANEL << AVRC_SUBTYPE_SHIFT;  // 0x48
constexpr int AVRC_SUBRSP_MAX = 4;  // subunit types in a SUBUNIT INFO page

// Company ids (24 bits).
constexpr UINT32 AVRC_CO_METADATA = 0x001958;  // the Bluetooth SIG: metadata and group navigation
constexpr int AVRC_CO_ID_LEN = 3;

// Pass-through operations and their states.
constexpr UINT8 AVRC_ID_VOL_UP = 0x41;
constexpr UINT8 AVRC_ID_VOL_DOWN = 0x42;
constexpr UINT8 AVRC_ID_MUTE = 0x43;
constexpr UINT8 AVRC_ID_PLAY = 0x44;
constexpr UINT8 AVRC_ID_STOP = 0x45;
constexpr UINT8 AVRC_ID_PAUSE = 0x46;
constexpr UINT8 AVRC_ID_REWIND = 0x48;
constexpr UINT8 AVRC_ID_FAST_FOR = 0x49;
constexpr UINT8 AVRC_ID_FORWARD = 0x4B;
constexpr UINT8 AVRC_ID_BACKWARD = 0x4C;
constexpr UINT8 AVRC_ID_VENDOR = 0x7E;  // vendor-unique: carries data (group navigation)
constexpr UINT8 AVRC_PASS_OP_ID_MASK = 0x7F;
constexpr UINT8 AVRC_PASS_STATE_MASK = 0x80;
constexpr UINT8 AVRC_STATE_PRESS = 0;
constexpr UINT8 AVRC_STATE_RELEASE = 1;

// Packet types of a metadata PDU (low 2 bits of its second byte).
constexpr UINT8 AVRC_PKT_SINGLE = 0;
constexpr UINT8 AVRC_PKT_START = 1;
constexpr UINT8 AVRC_PKT_CONTINUE = 2;
constexpr UINT8 AVRC_PKT_END = 3;
constexpr UINT8 AVRC_PKT_TYPE_MASK = 0x03;

// The two PDUs this layer itself sends and answers (the others are the codecs').
constexpr UINT8 AVRC_PDU_REQUEST_CONTINUATION_RSP = 0x40;
constexpr UINT8 AVRC_PDU_ABORT_CONTINUATION_RSP = 0x41;

// AVRCP status values (the parameter of a rejection, the codecs' results).
constexpr UINT8 AVRC_STS_BAD_CMD = 0x00;
constexpr UINT8 AVRC_STS_BAD_PARAM = 0x01;
constexpr UINT8 AVRC_STS_NOT_FOUND = 0x02;  // parameter content error
constexpr UINT8 AVRC_STS_INTERNAL_ERR = 0x03;
constexpr UINT8 AVRC_STS_NO_ERROR = 0x04;
constexpr UINT8 AVRC_STS_BAD_DIR = 0x07;
constexpr UINT8 AVRC_STS_BAD_SCOPE = 0x0A;
constexpr UINT8 AVRC_STS_BAD_RANGE = 0x0B;

// Frame and buffer sizes.
constexpr UINT16 AVRC_AVC_HDR_SIZE = 3;       // ctype, subunit, opcode
constexpr UINT16 AVRC_VENDOR_HDR_SIZE = 6;    // AV/C header and company id
constexpr UINT16 AVRC_MIN_META_HDR_SIZE = 4;  // PDU id, packet type, parameter length
constexpr UINT16 AVRC_MIN_META_CMD_LEN = AVRC_VENDOR_HDR_SIZE + AVRC_MIN_META_HDR_SIZE;  // 10
constexpr UINT16 AVRC_PASS_THRU_HDR_SIZE = 5;
constexpr UINT16 AVRC_GRP_NAV_HDR_SIZE = 8;  // pass-through header, company id (3 bytes) before the id
constexpr UINT16 AVRC_BROWSE_HDR_SIZE = 3;   // PDU id, parameter length
constexpr UINT16 AVRC_MAX_CTRL_DATA_LEN = 512;  // one AV/C frame of a long response
constexpr UINT16 AVRC_MSG_OFFSET = 15;          // where every AV/C frame starts in its buffer
constexpr UINT16 AVRC_META_CMD_OFFSET = 23;     // a metadata PDU, before its vendor header
constexpr UINT16 AVRC_GRP_NAV_OFFSET = 25;      // a group navigation id, before its frame
constexpr UINT16 AVRC_BROWSE_OFFSET = 17;       // a browsing PDU
constexpr UINT16 AVRC_CMD_POOL_SIZE = 128;      // GKI pool 1: pass-through, UNIT and SUBUNIT INFO
constexpr UINT16 AVRC_META_CMD_BUF_SIZE = 660;  // GKI pool 2: vendor and metadata messages
constexpr UINT16 AVRC_BROWSE_BUF_SIZE = 2200;   // browsing messages, GetElementAttributes responses
constexpr UINT16 AVRC_FRAG_BUF_SIZE = 535;      // one fragment of a long response
// Room for data in the send buffers (buffer, less BT_HDR, offset and frame header).
constexpr UINT16 AVRC_MAX_PASS_DATA_LEN = AVRC_CMD_POOL_SIZE - BT_HDR_SIZE - AVRC_MSG_OFFSET - AVRC_PASS_THRU_HDR_SIZE;
constexpr UINT16 AVRC_MAX_VENDOR_DATA_LEN =
    AVRC_META_CMD_BUF_SIZE - BT_HDR_SIZE - AVRC_MSG_OFFSET - AVRC_VENDOR_HDR_SIZE;

// Service classes and protocol of AVRCP; its AVCTP profile id; the versions in its records.
constexpr UINT16 UUID_SERVCLASS_AV_REM_CTRL_TARGET = 0x110C;
constexpr UINT16 UUID_SERVCLASS_AV_REMOTE_CONTROL = 0x110E;
constexpr UINT16 UUID_SERVCLASS_AV_REM_CTRL_CONTROL = 0x110F;
constexpr UINT16 UUID_PROTOCOL_AVCTP = 0x0017;
constexpr UINT16 AVRC_PID = UUID_SERVCLASS_AV_REMOTE_CONTROL;
constexpr UINT16 AVRC_AVCTP_VERSION = 0x0104;
constexpr UINT16 AVRC_REV = 0x0106;

// Message records. Every message starts with the AV/C header; a browsing message's ctype is
// AVCTP's cr (0 command, 2 response).
struct tAVRC_HDR {
  UINT8 ctype;
  UINT8 subunit_type;
  UINT8 subunit_id;
  UINT8 opcode;
};

struct tAVRC_MSG_VENDOR {
  tAVRC_HDR hdr;
  UINT32 company_id;
  UINT8* p_vendor_data;  // the bytes after the company id
  UINT16 vendor_len;
};

struct tAVRC_MSG_PASS {
  tAVRC_HDR hdr;
  UINT8 op_id;  // 7 bits
  UINT8 state;  // AVRC_STATE_PRESS or AVRC_STATE_RELEASE
  UINT8* p_pass_data;
  UINT8 pass_len;
};

struct tAVRC_MSG_UNIT {
  tAVRC_HDR hdr;
  UINT32 company_id;
  UINT8 unit_type;
  UINT8 unit;
};

struct tAVRC_MSG_SUB {
  tAVRC_HDR hdr;
  UINT8 subunit_type[AVRC_SUBRSP_MAX];
  BOOLEAN panel;  // one of the types is the panel subunit
  UINT8 page;
};

struct tAVRC_MSG_BROWSE {
  tAVRC_HDR hdr;
  UINT8* p_browse_data;
  UINT16 browse_len;
  BT_HDR* p_browse_pkt;  // the received buffer: a callee that clears this keeps it
};

union tAVRC_MSG {
  tAVRC_HDR hdr;
  tAVRC_MSG_UNIT unit;
  tAVRC_MSG_SUB sub;
  tAVRC_MSG_PASS pass;
  tAVRC_MSG_VENDOR vendor;
  tAVRC_MSG_BROWSE browse;
};

// Callbacks of a connection. The message record and its data are valid only during the call.
typedef void(tAVRC_CTRL_CBACK)(UINT8 handle, UINT8 event, UINT16 result, BD_ADDR_PTR peer_addr);
typedef void(tAVRC_MSG_CBACK)(UINT8 handle, UINT8 label, UINT8 opcode, tAVRC_MSG* p_msg);

// The connection record given to AVRC_Open.
struct tAVRC_CONN_CB {
  tAVRC_CTRL_CBACK* p_ctrl_cback;
  tAVRC_MSG_CBACK* p_msg_cback;
  UINT32 company_id;  // answered to UNIT INFO
  UINT8 conn;         // AVRC_CONN_INT or AVRC_CONN_ACP
  UINT8 control;      // AVRC_CT_* bits
};

// What AVRC_FindService searches into.
struct tAVRC_SDP_DB_PARAMS {
  UINT32 db_len;
  tSDP_DISCOVERY_DB* p_db;
  UINT16 num_attr;  // 0: the default list
  UINT16* p_attrs;
};
typedef void(tAVRC_FIND_CBACK)(UINT16 status);

// Default time a command waits for its response.
constexpr UINT32 AVRC_CMD_TOUT_SECS = 2;

void AVRC_Init(void);
UINT8 AVRC_SetTraceLevel(UINT8 new_level);  // 0xFF: only read it

UINT16 AVRC_Open(UINT8* p_handle, const tAVRC_CONN_CB* p_ccb, const BD_ADDR peer_addr);
UINT16 AVRC_Close(UINT8 handle);
UINT16 AVRC_OpenBrowse(UINT8 handle, UINT8 conn_role);
UINT16 AVRC_CloseBrowse(UINT8 handle);

// Sends a message that the codecs have built (BT_HDR event: its opcode); takes p_pkt.
UINT16 AVRC_MsgReq(UINT8 handle, UINT8 label, UINT8 ctype, BT_HDR* p_pkt);
UINT16 AVRC_PassCmd(UINT8 handle, UINT8 label, tAVRC_MSG_PASS* p_msg);
UINT16 AVRC_PassRsp(UINT8 handle, UINT8 label, tAVRC_MSG_PASS* p_msg);
UINT16 AVRC_UnitCmd(UINT8 handle, UINT8 label);
UINT16 AVRC_SubCmd(UINT8 handle, UINT8 label, UINT8 page);
UINT16 AVRC_VendorCmd(UINT8 handle, UINT8 label, tAVRC_MSG_VENDOR* p_msg);
UINT16 AVRC_VendorRsp(UINT8 handle, UINT8 label, tAVRC_MSG_VENDOR* p_msg);

// service_uuid: UUID_SERVCLASS_AV_REM_CTRL_TARGET or UUID_SERVCLASS_AV_REMOTE_CONTROL.
UINT16 AVRC_AddRecord(UINT16 service_uuid, const char* p_service_name, const char* p_provider_name,
                      UINT16 categories, UINT32 sdp_handle);
UINT16 AVRC_FindService(UINT16 service_uuid, const BD_ADDR bd_addr, const tAVRC_SDP_DB_PARAMS* p_db,
                        tAVRC_FIND_CBACK* p_cback);

// Puts AVRC_Init into the BTU's start-up and takes the command timer's BTU type (60).
void avrc_install_seams(void);
