// OBEX: the packet layer (a packet in one GKI buffer, header builders and bounded readers, text
// conversions), the control blocks and handles, and the two transports (RFCOMM ports and L2CAP
// channels in enhanced retransmission mode). Everything runs in the BTU task.
//
// Packet ownership: a packet given to an OBX_* call that sends or keeps it belongs to OBEX once the
// call succeeds and stays with the caller when it fails; a packet handed to a profile's callback
// belongs to the callback. Builders and readers never take the packet.
#pragma once

#include "base/bt_types.h"
#include "gki/gki.h"

// ----- Handles, sizes, limits ----------------------------------------------------------------------

typedef UINT16 tOBX_HANDLE;
typedef UINT8 tOBX_STATUS;
typedef UINT8 tOBX_EVENT;

constexpr tOBX_HANDLE OBX_HANDLE_NULL = 0;
// Bit of a handle argument that asks for the receive direction (OBX_HandleToMtu, OBX_HdrInit).
constexpr tOBX_HANDLE OBX_HANDLE_RX_MTU_MASK = 0x40;
constexpr tOBX_HANDLE OBX_CL_HANDLE_MASK = 0x80;

constexpr UINT16 OBX_MIN_MTU = 255;
constexpr UINT16 OBX_MAX_MTU = 8153;
// Reserve in front of the headers of a packet built by OBX_HdrInit (fixed part, lower layers).
constexpr UINT16 OBX_HDR_OFFSET = 31;
// Bytes of a packet buffer that are never headers: the reserve and the fixed part after it.
constexpr UINT16 OBX_HDR_ROOM_RESERVE = 33;
constexpr UINT16 OBX_LRG_DATA_POOL_SIZE = 2200;  // larger packets come from the large pool
constexpr UINT8 OBX_LRG_DATA_POOL_ID = 4;

constexpr int OBX_NUM_CLIENTS = 8;
constexpr int OBX_NUM_SERVERS = 12;
constexpr int OBX_NUM_SR_SESSIONS = 30;
constexpr int OBX_MAX_SR_SESSION = 4;

constexpr UINT32 OBX_INVALID_CONN_ID = 0xFFFFFFFF;

// ----- Status codes --------------------------------------------------------------------------------
constexpr tOBX_STATUS OBX_SUCCESS = 0;
constexpr tOBX_STATUS OBX_FAILURE = 1;
constexpr tOBX_STATUS OBX_NO_RESOURCES = 2;
constexpr tOBX_STATUS OBX_BAD_HANDLE = 3;
constexpr tOBX_STATUS OBX_BAD_PARAMS = 4;
constexpr tOBX_STATUS OBX_BAD_STATE = 5;

// ----- Request opcodes and response codes ------------------------------------------------------------
constexpr UINT8 OBX_FINAL = 0x80;
constexpr UINT8 OBX_REQ_CONNECT = 0x00;
constexpr UINT8 OBX_REQ_DISCONNECT = 0x01;
constexpr UINT8 OBX_REQ_PUT = 0x02;
constexpr UINT8 OBX_REQ_GET = 0x03;
constexpr UINT8 OBX_REQ_SETPATH = 0x05;
constexpr UINT8 OBX_REQ_ACTION = 0x06;
constexpr UINT8 OBX_REQ_SESSION = 0x07;
constexpr UINT8 OBX_REQ_ABORT = 0x7F;

constexpr UINT8 OBX_RSP_CONTINUE = 0x10;
constexpr UINT8 OBX_RSP_OK = 0x20;
constexpr UINT8 OBX_RSP_BAD_REQUEST = 0x40;
constexpr UINT8 OBX_RSP_UNAUTHORIZED = 0x41;
constexpr UINT8 OBX_RSP_FORBIDDEN = 0x43;
constexpr UINT8 OBX_RSP_NOT_FOUND = 0x44;
constexpr UINT8 OBX_RSP_NOT_ACCEPTABLE = 0x46;
constexpr UINT8 OBX_RSP_PRECONDTN_FAILED = 0x4C;
constexpr UINT8 OBX_RSP_UNSUPTD_TYPE = 0x4F;
constexpr UINT8 OBX_RSP_INTRNL_SRVR_ERR = 0x50;
constexpr UINT8 OBX_RSP_NOT_IMPLEMENTED = 0x51;
constexpr UINT8 OBX_RSP_SERVICE_UNAVL = 0x53;
constexpr UINT8 OBX_RSP_DATABASE_FULL = 0x60;

// ----- Packet kinds (BT_HDR event of a packet buffer) ---------------------------------------------------
constexpr UINT16 OBX_KIND_HDRS = 0;
constexpr UINT16 OBX_KIND_CONNECT_REQ = 1;
constexpr UINT16 OBX_KIND_SESSION_REQ = 2;
constexpr UINT16 OBX_KIND_DISCONNECT_REQ = 3;
constexpr UINT16 OBX_KIND_PUT_REQ = 4;
constexpr UINT16 OBX_KIND_GET_REQ = 5;
constexpr UINT16 OBX_KIND_SETPATH_REQ = 6;
constexpr UINT16 OBX_KIND_ABORT_REQ = 7;
constexpr UINT16 OBX_KIND_ACTION_REQ = 8;
constexpr UINT16 OBX_KIND_CONNECT_RSP = 9;
constexpr UINT16 OBX_KIND_SESSION_RSP = 10;
constexpr UINT16 OBX_KIND_DISCONNECT_RSP = 11;
constexpr UINT16 OBX_KIND_PUT_RSP = 12;
constexpr UINT16 OBX_KIND_GET_RSP = 13;
constexpr UINT16 OBX_KIND_SETPATH_RSP = 14;
constexpr UINT16 OBX_KIND_ACTION_RSP = 15;
constexpr UINT16 OBX_KIND_ABORT_RSP = 16;  // outside the table: holds no headers for the readers
constexpr UINT16 OBX_KIND_MAX_WITH_HDRS = 15;

// ----- Header ids ------------------------------------------------------------------------------------
constexpr UINT8 OBX_HI_ID_MASK = 0xC0;
constexpr UINT8 OBX_HI_TYPE_UNIC = 0x00;
constexpr UINT8 OBX_HI_TYPE_ARRAY = 0x40;
constexpr UINT8 OBX_HI_TYPE_BYTE = 0x80;
constexpr UINT8 OBX_HI_TYPE_INT = 0xC0;

constexpr UINT8 OBX_HI_NAME = 0x01;
constexpr UINT8 OBX_HI_DESCRIPTION = 0x05;
constexpr UINT8 OBX_HI_DEST_NAME = 0x15;
constexpr UINT8 OBX_HI_IMG_HANDLE = 0x30;
constexpr UINT8 OBX_HI_TYPE = 0x42;
constexpr UINT8 OBX_HI_TARGET = 0x46;
constexpr UINT8 OBX_HI_BODY = 0x48;
constexpr UINT8 OBX_HI_BODY_END = 0x49;
constexpr UINT8 OBX_HI_WHO = 0x4A;
constexpr UINT8 OBX_HI_APP_PARMS = 0x4C;
constexpr UINT8 OBX_HI_CHALLENGE = 0x4D;
constexpr UINT8 OBX_HI_AUTH_RSP = 0x4E;
constexpr UINT8 OBX_HI_SESSION_PARAM = 0x52;
constexpr UINT8 OBX_HI_SESSION_SN = 0x93;
constexpr UINT8 OBX_HI_ACTION_ID = 0x94;
constexpr UINT8 OBX_HI_SRM = 0x97;
constexpr UINT8 OBX_HI_SRM_PARAM = 0x98;
constexpr UINT8 OBX_HI_LENGTH = 0xC3;
constexpr UINT8 OBX_HI_CONN_ID = 0xCB;
constexpr UINT8 OBX_HI_PERMISSION = 0xD6;

constexpr UINT8 OBX_HI_SRM_ENABLE = 0x01;
constexpr UINT8 OBX_HI_SRM_PARAM_WAIT = 0x01;
constexpr UINT8 OBX_ACT_COPY = 0;
constexpr UINT8 OBX_ACT_MOVE = 1;
constexpr UINT8 OBX_ACT_PERMISSION = 2;

// ----- Callback events --------------------------------------------------------------------------------
constexpr tOBX_EVENT OBX_CONNECT_REQ_EVT = 1;
constexpr tOBX_EVENT OBX_SESSION_REQ_EVT = 2;
constexpr tOBX_EVENT OBX_DISCONNECT_REQ_EVT = 3;
constexpr tOBX_EVENT OBX_PUT_REQ_EVT = 4;
constexpr tOBX_EVENT OBX_GET_REQ_EVT = 5;
constexpr tOBX_EVENT OBX_SETPATH_REQ_EVT = 6;
constexpr tOBX_EVENT OBX_ABORT_REQ_EVT = 7;
constexpr tOBX_EVENT OBX_ACTION_REQ_EVT = 8;
constexpr tOBX_EVENT OBX_CONNECT_RSP_EVT = 9;
constexpr tOBX_EVENT OBX_SESSION_RSP_EVT = 10;
constexpr tOBX_EVENT OBX_DISCONNECT_RSP_EVT = 11;
constexpr tOBX_EVENT OBX_PUT_RSP_EVT = 12;
constexpr tOBX_EVENT OBX_GET_RSP_EVT = 13;
constexpr tOBX_EVENT OBX_SETPATH_RSP_EVT = 14;
constexpr tOBX_EVENT OBX_ABORT_RSP_EVT = 15;
constexpr tOBX_EVENT OBX_ACTION_RSP_EVT = 16;
constexpr tOBX_EVENT OBX_SESSION_INFO_EVT = 17;
constexpr tOBX_EVENT OBX_CLOSE_IND_EVT = 18;
constexpr tOBX_EVENT OBX_TIMEOUT_EVT = 19;
constexpr tOBX_EVENT OBX_PASSWORD_EVT = 20;

// ----- Records ------------------------------------------------------------------------------------------

// One item of a triplet header; readers point into the packet (valid as long as the packet).
struct tOBX_TRIPLET {
  UINT8 tag;
  UINT8 len;
  UINT8* p_array;
};

constexpr int OBX_SESSION_INFO_SIZE = 32;

struct tOBX_CONN_EVT {
  UINT8 ssn;
  BD_ADDR peer_addr;
  UINT16 mtu;
  tOBX_HANDLE handle;
};
struct tOBX_PUT_EVT {  // also Get, SetPath and Action requests
  UINT8 ssn;
  UINT8 final;  // final bit, or the SetPath flags
  UINT8 type;   // Put: 0 normal, 1 delete, 2 create empty
};
struct tOBX_SESS_EVT {
  UINT8 ssn;
  UINT8 sess_op;
  UINT8 sess_st;
  BD_ADDR peer_addr;
  UINT8* p_sess_info;
  UINT32 timeout;
  UINT32 obj_offset;
  UINT8 nssn;
};
union tOBX_EVT_PARAM {
  tOBX_CONN_EVT conn;
  tOBX_PUT_EVT put;
  tOBX_SESS_EVT sess;
  UINT8 ssn;
};

typedef void(tOBX_CL_CBACK)(tOBX_HANDLE handle, tOBX_EVENT event, UINT8 rsp_code, tOBX_EVT_PARAM param,
                            BT_HDR* p_pkt);
typedef void(tOBX_SR_CBACK)(tOBX_HANDLE handle, tOBX_EVENT event, tOBX_EVT_PARAM param, BT_HDR* p_pkt);

extern "C" {

// ----- Layer ------------------------------------------------------------------------------------------
// Clears the layer and sets its defaults; called once by the stack's start-up.
void OBX_Init(void);
// Sets the trace level unless `level` is 255; returns the level in force.
UINT8 OBX_SetTraceLevel(UINT8 level);
// The MTU used to size packets for a connection: the peer's, or the local receive MTU with bit
// 0x40 of `handle`; never below 255, and 255 for handle 0 or no connection.
UINT16 OBX_HandleToMtu(tOBX_HANDLE handle);
// The peer's address and a non-zero connection id while the handle's transport is connected, else 0.
UINT16 OBX_GetPeerAddr(tOBX_HANDLE handle, BD_ADDR bd_addr);
// Client handles only: 0 with the RFCOMM port, 2 when the port is not connected, 3 for no client.
tOBX_STATUS OBX_GetPortHandle(tOBX_HANDLE handle, UINT16* p_port_handle);

// ----- Building packets -----------------------------------------------------------------------------
// A new packet (kind 0, headers only) sized for about `size` bytes on `handle`'s connection, or
// NULL. The caller owns it.
BT_HDR* OBX_HdrInit(tOBX_HANDLE handle, UINT16 size);

// Each builder appends one header and returns TRUE, or returns FALSE and leaves the packet as it was
// (NULL packet, an id of another encoding, too little room). None of them takes the packet.
BOOLEAN OBX_Add1ByteHdr(BT_HDR* p_pkt, UINT8 id, UINT8 data);
BOOLEAN OBX_Add4ByteHdr(BT_HDR* p_pkt, UINT8 id, UINT32 data);
// With p_data NULL the prefix is written and `len` bytes are left for the caller to fill.
BOOLEAN OBX_AddByteStrHdr(BT_HDR* p_pkt, UINT8 id, const UINT8* p_data, UINT16 len);
// `len` counts the UTF-16 units given, the terminator included.
BOOLEAN OBX_AddUnicodeHdr(BT_HDR* p_pkt, UINT8 id, const UINT16* p_data, UINT16 len);
BOOLEAN OBX_AddTriplet(BT_HDR* p_pkt, UINT8 id, const tOBX_TRIPLET* p_triplet, UINT8 num);
BOOLEAN OBX_AddAppParamHdr(BT_HDR* p_pkt, const tOBX_TRIPLET* p_triplet, UINT8 num);
BOOLEAN OBX_AddBodyHdr(BT_HDR* p_pkt, const UINT8* p_data, UINT16 len, BOOLEAN end);
BOOLEAN OBX_AddLengthHdr(BT_HDR* p_pkt, UINT32 len);
BOOLEAN OBX_AddPermissionHdr(BT_HDR* p_pkt, UINT8 user, UINT8 group, UINT8 other);
// Only as the first header (after at most a Session Sequence Number).
BOOLEAN OBX_AddTargetHdr(BT_HDR* p_pkt, const UINT8* p_target, UINT16 len);
BOOLEAN OBX_AddTypeHdr(BT_HDR* p_pkt, const char* p_type);
BOOLEAN OBX_AddWhoHdr(BT_HDR* p_pkt, const UINT8* p_who, UINT16 len);
BOOLEAN OBX_AddUtf8NameHdr(BT_HDR* p_pkt, const UINT8* p_name);
BOOLEAN OBX_AddUtf8DescrHdr(BT_HDR* p_pkt, const UINT8* p_descr);
BOOLEAN OBX_AddUtf8DestNameHdr(BT_HDR* p_pkt, const UINT8* p_dest);

// Body without a copy: the address to write body bytes at, `*p_len` lowered to what the room
// grants (also when it was 0); then OBX_AddBodyEnd with at most that many bytes. NULL (and
// `*p_len` 0) when not even the prefix fits.
UINT8* OBX_AddBodyStart(BT_HDR* p_pkt, UINT16* p_len);
UINT8* OBX_AddByteStrStart(BT_HDR* p_pkt, UINT16* p_len);
// FALSE (packet unchanged) for a start that is not the last one granted or a length above the grant.
BOOLEAN OBX_AddBodyEnd(BT_HDR* p_pkt, UINT8* p_start, UINT16 len, BOOLEAN end);

// ----- Reading packets ------------------------------------------------------------------------------
// Every reader walks only the headers that lie within the bytes that arrived; a header whose size
// overruns them or is below its encoding's minimum ends the walk, and the reader finds nothing.
UINT8* OBX_CheckHdr(BT_HDR* p_pkt, UINT8 id);
UINT8* OBX_CheckNext(BT_HDR* p_pkt, UINT8* p_start, UINT8 id);
BOOLEAN OBX_Read1ByteHdr(BT_HDR* p_pkt, UINT8 id, UINT8* p_data);
BOOLEAN OBX_Read4ByteHdr(BT_HDR* p_pkt, UINT8 id, UINT32* p_data);
BOOLEAN OBX_ReadByteStrHdr(BT_HDR* p_pkt, UINT8 id, UINT8** p_data, UINT16* p_len, UINT8 next);
UINT16 OBX_ReadHdrLen(BT_HDR* p_pkt, UINT8 id);
UINT8 OBX_ReadNumHdrs(BT_HDR* p_pkt, UINT8* p_num_body);
BOOLEAN OBX_ReadTriplet(BT_HDR* p_pkt, UINT8 id, tOBX_TRIPLET* p_triplet, UINT8* p_num);
BOOLEAN OBX_ReadAppParamHdr(BT_HDR* p_pkt, UINT8* p_tag, UINT8** p_app_param, UINT8* p_len, UINT8 next);
BOOLEAN OBX_ReadUnicodeHdr(BT_HDR* p_pkt, UINT8 id, UINT16* p_data, UINT16* p_len);
BOOLEAN OBX_ReadNameHdr(BT_HDR* p_pkt, UINT16* p_name, UINT16* p_len);
BOOLEAN OBX_ReadDescrHdr(BT_HDR* p_pkt, UINT16* p_descr, UINT16* p_len);
BOOLEAN OBX_ReadDestNameHdr(BT_HDR* p_pkt, UINT16* p_dest, UINT16* p_len);
BOOLEAN OBX_ReadUtf8NameHdr(BT_HDR* p_pkt, UINT8* p_name, UINT16* p_len);
BOOLEAN OBX_ReadUtf8DescrHdr(BT_HDR* p_pkt, UINT8* p_descr, UINT16* p_len);
BOOLEAN OBX_ReadUtf8DestNameHdr(BT_HDR* p_pkt, UINT8* p_dest, UINT16* p_len);
UINT8 OBX_ReadBodyHdr(BT_HDR* p_pkt, UINT8** p_body, UINT16* p_len, BOOLEAN* p_end);
BOOLEAN OBX_ReadLengthHdr(BT_HDR* p_pkt, UINT32* p_len);
BOOLEAN OBX_ReadPermissionHdr(BT_HDR* p_pkt, UINT8* p_user, UINT8* p_group, UINT8* p_other);
BOOLEAN OBX_ReadTargetHdr(BT_HDR* p_pkt, UINT8** p_target, UINT16* p_len, UINT8 next);
BOOLEAN OBX_ReadTypeHdr(BT_HDR* p_pkt, UINT8** p_type, UINT16* p_len);
BOOLEAN OBX_ReadWhoHdr(BT_HDR* p_pkt, UINT8** p_who, UINT16* p_len);
BOOLEAN OBX_ReadActionIdHdr(BT_HDR* p_pkt, UINT8* p_action);

// ----- Client ---------------------------------------------------------------------------------------
// Every request takes a packet of the profile's headers (or NULL) and puts the fixed part and the
// layer's own headers in front. Results arrive through the client's callback; response codes cross
// without the final bit (0x20, not 0xA0).

// Opens an RFCOMM connection to `scn` (unless the client of `*p_handle` already has one) and sends
// the Connect request once it is up. `*p_handle` receives the client's handle.
tOBX_STATUS OBX_ConnectReq(const BD_ADDR bd_addr, UINT8 scn, UINT16 mtu, tOBX_CL_CBACK* p_cback,
                           tOBX_HANDLE* p_handle, BT_HDR* p_pkt);
// First step of a two-step open: a client for the L2CAP PSM `*p_psm` (when valid: (psm & 0x0101) ==
// 0x0001; the PSM in force is written back) or else for the RFCOMM channel `scn`.
tOBX_STATUS OBX_AllocSession(const UINT8* p_sess_info, UINT8 scn, UINT16* p_psm, tOBX_CL_CBACK* p_cback,
                             tOBX_HANDLE* p_handle);
// Second step: opens the transport and sends the Connect; `srm` non-zero allows single response mode.
tOBX_STATUS OBX_CreateSession(const BD_ADDR bd_addr, UINT16 mtu, BOOLEAN srm, UINT32 nonce, tOBX_HANDLE handle,
                              BT_HDR* p_pkt);
tOBX_STATUS OBX_DisconnectReq(tOBX_HANDLE handle, BT_HDR* p_pkt);
tOBX_STATUS OBX_PutReq(tOBX_HANDLE handle, BOOLEAN final, BT_HDR* p_pkt);
tOBX_STATUS OBX_GetReq(tOBX_HANDLE handle, BOOLEAN final, BT_HDR* p_pkt);
// `flags` is masked to 0x03 (bit 0 back up a level, bit 1 do not create).
tOBX_STATUS OBX_SetPathReq(tOBX_HANDLE handle, UINT8 flags, BT_HDR* p_pkt);
// Copy and move need Name and Destination Name headers, set permission Name and Permissions: a
// request without a packet is refused (1).
tOBX_STATUS OBX_ActionReq(tOBX_HANDLE handle, UINT8 action, BT_HDR* p_pkt);
tOBX_STATUS OBX_AbortReq(tOBX_HANDLE handle, BT_HDR* p_pkt);
// Reliable sessions. Resumes the suspended session of `handle` (from OBX_AllocSession with its
// session information) at sequence number `ssn` and, under SRM, object offset `offset`.
tOBX_STATUS OBX_ResumeSession(const BD_ADDR bd_addr, UINT8 ssn, UINT32 offset, tOBX_HANDLE handle);
// Close (1), suspend (2) or set the timeout (4) of the active session; timeout 0 takes the layer's.
tOBX_STATUS OBX_SessionReq(tOBX_HANDLE handle, UINT8 opcode, UINT32 timeout);

// ----- Server ---------------------------------------------------------------------------------------
// The Target a server requires of a Connect.
struct tOBX_TARGET {
  UINT16 len;
  UINT8 target[16];
};
struct tOBX_StartParams {
  const tOBX_TARGET* p_target;  // NULL: no Target allowed; length 0: any Target; else this one
  tOBX_SR_CBACK* p_cback;
  UINT16 mtu;
  UINT8 scn;  // RFCOMM server channel, 0 for none
  BOOLEAN authenticate;
  UINT8 auth_option;
  UINT8 realm_charset;
  const UINT8* p_realm;
  UINT8 realm_len;
  UINT8 max_sessions;  // 1..4, 0 taken as 1
  BOOLEAN get_nonf;    // non-final Gets go to the profile
  UINT16 psm;          // L2CAP PSM when (psm & 0x0101) == 0x0001
  UINT32 nonce;
  UINT8 srm;
  UINT8 max_suspend;
};
tOBX_STATUS OBX_StartServer(const tOBX_StartParams* p_params, tOBX_HANDLE* p_handle);
tOBX_STATUS OBX_StopServer(tOBX_HANDLE handle);
// The answers: each takes the profile's headers (or NULL) and a response code without the final bit.
tOBX_STATUS OBX_ConnectRsp(tOBX_HANDLE handle, UINT8 rsp_code, BT_HDR* p_pkt);
tOBX_STATUS OBX_DisconnectRsp(tOBX_HANDLE handle, UINT8 rsp_code, BT_HDR* p_pkt);
tOBX_STATUS OBX_PutRsp(tOBX_HANDLE handle, UINT8 rsp_code, BT_HDR* p_pkt);
tOBX_STATUS OBX_GetRsp(tOBX_HANDLE handle, UINT8 rsp_code, BT_HDR* p_pkt);
tOBX_STATUS OBX_SetPathRsp(tOBX_HANDLE handle, UINT8 rsp_code, BT_HDR* p_pkt);
tOBX_STATUS OBX_ActionRsp(tOBX_HANDLE handle, UINT8 rsp_code, BT_HDR* p_pkt);
tOBX_STATUS OBX_AbortRsp(tOBX_HANDLE handle, UINT8 rsp_code, BT_HDR* p_pkt);
// The answer to OBX_SESSION_REQ_EVT of a suspend or close; a suspend answered 0x20 is kept with
// OBX_AddSuspendedSession at `ssn` and `offset`.
tOBX_STATUS OBX_SessionRsp(tOBX_HANDLE handle, UINT8 rsp_code, UINT8 ssn, UINT32 offset, BT_HDR* p_pkt);
// Keeps a suspended session (its 32-byte information) for a resume within `timeout` seconds
// (0xFFFFFFFF: no limit).
tOBX_STATUS OBX_AddSuspendedSession(tOBX_HANDLE handle, const BD_ADDR bd_addr, const UINT8* p_sess_info,
                                    UINT32 timeout, UINT8 ssn, UINT32 offset);
// ----- Authentication --------------------------------------------------------------------------------
// The Authenticate Challenge of a packet: options, realm character set, the realm (pointing into
// the packet) and its length. FALSE when the packet holds no well-formed challenge.
BOOLEAN OBX_ReadChallenge(BT_HDR* p_pkt, UINT8* p_charset, UINT8** p_realm, UINT8* p_realm_len, UINT8* p_option);
// The Authenticate Response of a packet: the user id (pointing into the packet) and its length;
// `*p_challenged` and `*p_option` tell whether the packet also challenges and with which options.
// FALSE when the packet holds no well-formed response.
BOOLEAN OBX_ReadAuthParams(BT_HDR* p_pkt, UINT8** p_userid, UINT8* p_userid_len, BOOLEAN* p_challenged,
                           UINT8* p_option);
// Client, the answer to OBX_PASSWORD_EVT: sends the challenged request again with the digest (and
// the user id when the server asks for one); with `challenge` a Connect also challenges the server,
// whose answer must then carry the matching digest. 1 when a required user id is missing, 2 without
// a challenged request.
tOBX_STATUS OBX_AuthResponse(tOBX_HANDLE handle, const UINT8* p_password, UINT8 password_len,
                             const UINT8* p_userid, UINT8 userid_len, BOOLEAN challenge);
// Server, the answer to OBX_PASSWORD_EVT: checks the client's digest (a server that authenticates)
// and answers the Connect: OK with the server's own digest when the client challenged, or a new
// challenge when the digest was wrong. 1 when the client requires a user id and none is given.
tOBX_STATUS OBX_Password(tOBX_HANDLE handle, const UINT8* p_password, UINT8 password_len, const UINT8* p_userid,
                         UINT8 userid_len);
// TRUE when `p_digest` (16 bytes) is MD5 of the nonce number's 16-digit text, ":" and the password.
BOOLEAN OBX_VerifyResponse(UINT32 nonce, const UINT8* p_password, UINT8 password_len, const UINT8* p_digest);
// ----- Text -----------------------------------------------------------------------------------------
UINT16 OBX_CharToWchar(UINT16* w_str, const char* a_str, UINT16 w_size);
void OBX_WcharToChar(char* a_str, const UINT16* w_str, UINT16 a_size);

}  // extern "C"

// The layer's place in the stack (main/layers.cpp): OBX_Init, the BTU message routes and the
// timer types 21-23; and the engines' seams back to their defaults.
// Imaging profile headers: the Img-Handle header (seven characters), and the application
// parameters read item by item, each known tag only with its own value size; returns how many
// values (pointers into the packet, the tag two bytes before each) were read, at most
// strlen(p_expected).
void bip_add_img_handle_hdr(BT_HDR* p_pkt, const char* p_handle);
void bip_read_img_handle_hdr(BT_HDR* p_pkt, char* p_handle);
UINT8 bip_read_app_params(BT_HDR* p_pkt, const char* p_expected, UINT8** p_values);

void obx_install_seams(void);
void obx_sm_seams_reset(void);
