// Internals of the imaging profile (not for use outside stack/bip/).
#pragma once

#include "base/trace.h"
#include "stack/bip/bip_api.h"

extern UINT8 bip_trace_level;

constexpr UINT32 BIP_TRACE_TYPE_ERROR = 0x000B0000;
constexpr UINT32 BIP_TRACE_TYPE_WARNING = 0x000B0001;
constexpr UINT32 BIP_TRACE_TYPE_API = 0x000B0002;
constexpr UINT32 BIP_TRACE_TYPE_EVENT = 0x000B0003;
constexpr UINT32 BIP_TRACE_TYPE_DEBUG = 0x000B0004;

#define BIP_TRACE(level, type, ...) \
  do { if (bip_trace_level >= (level)) TraceMsg((type), __VA_ARGS__); } while (0)
#define BIP_TRACE_ERROR(...) BIP_TRACE(BT_TRACE_LEVEL_ERROR, BIP_TRACE_TYPE_ERROR, __VA_ARGS__)
#define BIP_TRACE_WARNING(...) BIP_TRACE(BT_TRACE_LEVEL_WARNING, BIP_TRACE_TYPE_WARNING, __VA_ARGS__)
#define BIP_TRACE_API(...) BIP_TRACE(BT_TRACE_LEVEL_API, BIP_TRACE_TYPE_API, __VA_ARGS__)
#define BIP_TRACE_EVENT(...) BIP_TRACE(BT_TRACE_LEVEL_EVENT, BIP_TRACE_TYPE_EVENT, __VA_ARGS__)
#define BIP_TRACE_DEBUG(...) BIP_TRACE(BT_TRACE_LEVEL_DEBUG, BIP_TRACE_TYPE_DEBUG, __VA_ARGS__)

#include "stack/obex/obx_api.h"
#include "stack/sdp/sdp_api.h"

// A message from the OBEX callbacks.
struct tBIP_OBX_MSG {
  BT_HDR hdr;
  tOBX_HANDLE handle;
  tOBX_EVENT obx_event;
  UINT8 rsp_code;
  tOBX_EVT_PARAM param;
  BT_HDR* p_pkt;
};

// A message of the API: the copied record lives on the heap (a response's tables can be larger
// than any buffer) and belongs to whoever handles the message last.
struct tBIP_API_MSG {
  BT_HDR hdr;
  UINT8 b_op;
  UINT8 flag;  // stop: 1 closes the current client only
  UINT16 size;
  void* p_param;
};

// The answer of the service search.
struct tBIP_SDP_MSG {
  BT_HDR hdr;
  BOOLEAN found;
  tBIP_SDP_INFO info;
};

// Operation status bits of the roles.
constexpr UINT8 BIP_OS_REQ = 0x80;      // a request is outstanding (client)
constexpr UINT8 BIP_OS_CI = 0x40;       // a file call-back is outstanding
constexpr UINT8 BIP_OS_ABORT = 0x20;    // abort requested (client); stop requested (server)
constexpr UINT8 BIP_OS_FINAL = 0x10;    // the final packet of a PUT came (server)
constexpr UINT8 BIP_OS_FILE = 0x02;     // the body comes from or goes to a file
constexpr UINT8 BIP_OS_FIRST = 0x01;    // the first response of a GET (client)

constexpr UINT8 BIP_CS_NULL = 0, BIP_CS_IDLE = 1, BIP_CS_W4_CONN = 2, BIP_CS_CONN = 3, BIP_CS_CLOSING = 4;
constexpr UINT8 BIP_SS_NULL = 0, BIP_SS_LISTEN = 1, BIP_SS_W4_CONN = 2, BIP_SS_CONN = 3, BIP_SS_CLOSING = 4;

struct tBIP_CL_CB {
  tBIP_CBACK* p_cback;
  BT_HDR* p_pkt;        // the request being filled (PUT body)
  UINT8* p_body;
  UINT16 body_room;
  tOBX_HANDLE handle;
  UINT8 b_op;
  UINT8 state;
  int fd;
  UINT32 functions;     // the peer's (by SDP), limited to the service's
  UINT8 service;
  BD_ADDR bd_addr;
  UINT8 sec_mask;
  UINT8 last_rsp;
  UINT8 op_sts;
  UINT8 app_id;
  UINT8 scn;
  tBIP_GET_REQ get;     // the running GET
  tBIP_PUT_REQ put;     // the running PUT
  tBIP_GET_RESULT result;
  tBIP_XML_OBJ* p_obj;  // the object being read
  tBIP_XP_STATE* p_xp;
  char file_name[BIP_FILE_NAME_SIZE];
  BOOLEAN auth_answered;  // the user answered a challenge of this Connect
};

struct tBIP_SR_CB {
  tBIP_CBACK* p_cback;
  BT_HDR* p_pkt;         // a request waiting for the user, or the answer being filled
  UINT8* p_body;
  UINT16 body_room;
  tOBX_HANDLE handle;    // the OBEX server
  UINT32 sdp_handle;
  UINT8 b_op;
  UINT8 state;
  int fd;
  UINT32 functions;      // offered
  UINT32 avail;          // available on the connected service
  UINT16 features;
  UINT8 service;
  UINT8 scn;
  UINT8 op_sts;
  UINT8 app_id;
  BOOLEAN stop_after_close;
  BD_ADDR bd_addr;
  UINT16 peer_mtu;
  tBIP_API_MSG* p_rsp;   // the user's GET answer being sent (XML objects continue from it)
  tBIP_BLD_CONT cont;
  UINT32 remaining;      // bytes of a partial image still to send
  UINT32 partial_offset, partial_length;  // the part a GetPartialImage asked for
  BOOLEAN send_len_first;
};

struct tBIP_CB {
  tBIP_FS_CBACKS fs;
  tBIP_CL_CB cl[2];  // roles 4 and 6
  tBIP_SR_CB sr[2];  // roles 5 and 7
  tSDP_DISCOVERY_DB* p_db;
  UINT8 sdp_handle;  // the role searching, 0 none
  UINT8 sec_conn;    // the secondary connection: 0 none, 1 in use, 2 finished
  UINT8 service_id[BIP_SERVICE_ID_LEN];
};
extern tBIP_CB bip_cb;

tBIP_CL_CB* bip_cl_cb(UINT8 handle);
tBIP_SR_CB* bip_sr_cb(UINT8 handle);
void bip_cl_sm_execute(UINT8 handle, UINT8 cmd, BT_HDR* p_msg);
void bip_sr_sm_execute(UINT8 handle, UINT8 cmd, BT_HDR* p_msg);
void bip_cl_start(UINT8 handle, tBIP_API_MSG* p_msg);
void bip_sr_start(UINT8 handle, tBIP_API_MSG* p_msg);
void bip_cl_obx_cback(tOBX_HANDLE handle, tOBX_EVENT event, UINT8 rsp_code, tOBX_EVT_PARAM param, BT_HDR* p_pkt);
void bip_sr_obx_cback(tOBX_HANDLE handle, tOBX_EVENT event, tOBX_EVT_PARAM param, BT_HDR* p_pkt);
// Posts a message to the role's machine (or runs it now when no buffer is left).
void bip_post(UINT8 handle, UINT8 cmd, BT_HDR* p_msg, UINT16 size);
// Frees what an API message owns and the message itself when it came from a pool.
void bip_free_api_param(BT_HDR* p_msg);

#include <vector>

// The copy of a caller's record that an API message points at, with every table it points to.
struct tBIP_PARAM_COPY {
  tBIP_START_INITIATOR init;
  tBIP_START_RESPONDER resp;
  tBIP_START_REF_SERVICE ref;
  tBIP_CON_REF_SERVICE con_ref;
  tBIP_GET_REQ get_req;
  tBIP_PUT_REQ put_req;
  tBIP_GET_RSP get_rsp;
  tBIP_PUT_RSP put_rsp;
  UINT8 password[16];
  UINT8 password_len;
  UINT8 userid[20];
  UINT8 userid_len;
  tBIP_IMAGING_CAPS caps;
  tBIP_IMAGES_LIST list;
  tBIP_IMAGE_PROPS props;
  std::vector<tBIP_IMAGE_FORMAT> formats, variants;
  std::vector<tBIP_ATTACH_FORMAT> attach_formats;
  std::vector<tBIP_LIST_ENTRY> entries;
  std::vector<tBIP_ATTACHMENT> attachments;
};
