// The stack-level object push library: a client that pushes an object, pulls the peer's default
// card or exchanges the two, and up to three push servers on one channel, run inside the BTU task
// on the OBEX layer directly. Callers post messages (events 0x3Axx for the client, 0x39xx for the
// server); the file system is reached only through the call-out table an embedding application
// registers with OPP_SetFsCbacks (the contract of the file transfer library's table: a written file
// goes to a temporary named at close, and unlink before close drops it).
#pragma once

#include "stack/goep/ftp_api.h"

// ----- Shared ------------------------------------------------------------------------------------------
struct tOPP_FS_CBACKS {
  void (*open)(const char* p_path, UINT16 oflags, UINT32 size, UINT16 evt, UINT8 app_id);
  void (*close)(int fd, UINT8 app_id);
  void (*read)(int fd, UINT8* p_buf, UINT16 count, UINT16 evt, UINT8 app_id);
  void (*write)(int fd, const UINT8* p_buf, UINT16 count, UINT16 evt, UINT8 app_id);
  UINT16 (*unlink)(const char* p_path, UINT8 app_id);
};

constexpr UINT16 OPP_SRVR_EVT_BASE = 0x3900;
constexpr UINT16 OPP_CLNT_EVT_BASE = 0x3A00;

// The OBEX event record both halves post to themselves.
typedef tFTP_OBX_EVT tOPP_OBX_EVT;

// Object formats (the supported-formats mask has bit format-1; bit 6 is any object).
constexpr UINT8 OPP_FMT_VCARD21 = 1;
constexpr UINT8 OPP_FMT_VCARD30 = 2;
constexpr UINT8 OPP_FMT_VCAL = 3;
constexpr UINT8 OPP_FMT_ICAL = 4;
constexpr UINT8 OPP_FMT_VNOTE = 5;
constexpr UINT8 OPP_FMT_VMSG = 6;
constexpr UINT8 OPP_FMT_ANY = 0xFF;
constexpr UINT8 OPP_FMT_MASK_ANY = 0x40;

typedef UINT8 tOPP_OPER;
constexpr tOPP_OPER OPP_OPER_NONE = 0;
constexpr tOPP_OPER OPP_OPER_PULL = 1;
constexpr tOPP_OPER OPP_OPER_PUSH = 2;

// ----- Client -----------------------------------------------------------------------------------------
typedef UINT8 tOPP_STATUS;
constexpr tOPP_STATUS OPP_OK = 0;
constexpr tOPP_STATUS OPP_FAIL = 1;
constexpr tOPP_STATUS OPP_NOT_FOUND = 2;
constexpr tOPP_STATUS OPP_NO_PERMISSION = 3;
constexpr tOPP_STATUS OPP_BUSY = 4;
constexpr tOPP_STATUS OPP_ABORTED = 5;
constexpr tOPP_STATUS OPP_UNSUPPORTED_TYPE = 6;

enum : UINT8 {
  OPP_CLNT_API_SEARCH_EVT,
  OPP_CLNT_API_ABORT_EVT,
  OPP_CLNT_API_PUSH_EVT,
  OPP_CLNT_API_PULL_EVT,
  OPP_CLNT_API_EXCH_EVT,
  OPP_CLNT_SDP_OK_EVT,
  OPP_CLNT_SDP_FAIL_EVT,
  OPP_CLNT_SDP_CMPL_EVT,
  OPP_CLNT_CI_WRITE_EVT,
  OPP_CLNT_CI_READ_EVT,
  OPP_CLNT_CI_OPEN_EVT,
  OPP_CLNT_OBX_CONN_RSP_EVT,
  OPP_CLNT_OBX_ABORT_RSP_EVT,
  OPP_CLNT_OBX_TOUT_EVT,
  OPP_CLNT_OBX_PASSWORD_EVT,
  OPP_CLNT_OBX_CLOSE_EVT,
  OPP_CLNT_OBX_PUT_RSP_EVT,
  OPP_CLNT_OBX_GET_RSP_EVT,
  OPP_CLNT_OBX_CMPL_EVT,
  OPP_CLNT_CLOSE_CMPL_EVT,
  OPP_CLNT_NUM_EVTS
};

// Application callback events.
enum : UINT8 {
  OPP_CLNT_OPEN_EVT,
  OPP_CLNT_PROGRESS_EVT,
  OPP_CLNT_OBJECT_EVT,
  OPP_CLNT_CLOSE_EVT,
  OPP_CLNT_SEARCH_EVT,
  OPP_CLNT_TIMEOUT_EVT,
};

struct tOPP_CLNT_PROGRESS {
  INT32 obj_size;
  UINT16 bytes;
  UINT8 operation;  // 1 push, 2 pull
};
struct tOPP_CLNT_OBJECT {
  const char* p_name;
};
struct tOPP_CLNT_SEARCH {
  UINT8 status;  // 0 found, 1 failed, 2 not found, 4 another search runs
  UINT8 formats;
  UINT8* p_name;
  UINT16 name_len;
  UINT16 language;
  UINT16 char_encoding;
  UINT16 base_attr_id;
  UINT16 version;
};
union tOPP_CLNT_EVT_DATA {
  tOPP_STATUS status;  // close
  UINT8 oper;          // time-out
  tOPP_CLNT_PROGRESS progress;
  tOPP_CLNT_OBJECT object;
  tOPP_CLNT_SEARCH search;
};
typedef void(tOPP_CLNT_CBACK)(UINT8 event, tOPP_CLNT_EVT_DATA* p_data);

// Request messages (the strings stay the caller's until the close event).
struct tOPP_CLNT_API_SEARCH {
  BT_HDR hdr;
  BD_ADDR bd_addr;
  tOPP_CLNT_CBACK* p_cback;
};
struct tOPP_CLNT_API_PUSH {
  BT_HDR hdr;
  tOPP_CLNT_CBACK* p_cback;
  const char* p_path;  // local file; the name after the last backslash goes to the peer
  const char* p_type;  // Type text or null
  BD_ADDR bd_addr;
  UINT8 sec_mask;
  UINT8 unused;
  UINT8 app_id;
};
struct tOPP_CLNT_API_PULL {
  BT_HDR hdr;
  tOPP_CLNT_CBACK* p_cback;
  const char* p_folder;  // receives the card
  BD_ADDR bd_addr;
  UINT8 sec_mask;
  UINT8 app_id;
};
struct tOPP_CLNT_API_EXCH {
  BT_HDR hdr;
  tOPP_CLNT_CBACK* p_cback;
  const char* p_path;
  const char* p_folder;
  BD_ADDR bd_addr;
  UINT8 sec_mask;
  UINT8 app_id;
};
struct tOPP_CLNT_SDP_RESULT {
  BT_HDR hdr;
  UINT16 sdp_status;
  UINT8 found;
  UINT8 scn;
  UINT8 formats;
  UINT8 name[21];
  UINT16 name_len;
  UINT16 language;
  UINT16 char_encoding;
  UINT16 base_attr_id;
  UINT16 version;
};

constexpr UINT8 OPP_CLNT_IDLE_ST = 0;
constexpr UINT8 OPP_CLNT_W4_CONN_ST = 1;
constexpr UINT8 OPP_CLNT_CONN_ST = 2;
constexpr UINT8 OPP_CLNT_CLOSING_ST = 3;

constexpr UINT8 OPP_PENDING_PUSH = 0x01;
constexpr UINT8 OPP_PENDING_PULL = 0x02;

struct tOPP_CLNT_CB {
  tOPP_CLNT_CBACK* p_cback;
  char* p_work;        // push: path, type; pull: card name, folder; exchange: path, folder, type
  const char* p_type;  // inside p_work, null without Type
  char* p_folder;      // inside p_work
  BT_HDR* p_pkt;
  UINT8* p_body;
  UINT16 body_len;
  UINT16 body_room;
  BOOLEAN final;
  UINT8 last_rsp;
  int fd;  // FTP_FS_NO_FD when no file is open
  INT32 obj_size;
  tOBX_HANDLE handle;
  UINT16 peer_mtu;
  BD_ADDR bd_addr;
  UINT8 sec_mask;
  UINT8 state;
  UINT8 unused;
  tOPP_OPER operation;
  UINT8 pending;  // OPP_PENDING_*
  UINT8 app_id;
  tOPP_STATUS result;
  tOPP_STATUS push_status;
  BOOLEAN first_rsp;
  BOOLEAN co_pending;
  BOOLEAN req_out;
  BOOLEAN aborting;
  // Inside the library: the card's name and path, whether the OBEX connection is up, whether the
  // pulled card is complete.
  char* p_card;  // inside p_work
  char* p_card_path;
  BOOLEAN obx_open;
  BOOLEAN pull_done;
};

// ----- Server -----------------------------------------------------------------------------------------
enum : UINT8 {
  OPP_SRVR_API_DISABLE_EVT,
  OPP_SRVR_API_ACCESSRSP_EVT,
  OPP_SRVR_API_CLOSE_EVT,
  OPP_SRVR_CI_OPEN_EVT,
  OPP_SRVR_CI_WRITE_EVT,
  OPP_SRVR_CI_READ_EVT,
  OPP_SRVR_OBX_CONN_EVT,
  OPP_SRVR_OBX_DISC_EVT,
  OPP_SRVR_OBX_ABORT_EVT,
  OPP_SRVR_OBX_CLOSE_EVT,
  OPP_SRVR_OBX_PUT_EVT,
  OPP_SRVR_OBX_GET_EVT,
  OPP_SRVR_OBX_TOUT_EVT,
  OPP_SRVR_CLOSE_CMPL_EVT,
  OPP_SRVR_API_SDP_EVT,
  OPP_SRVR_API_ENABLE_EVT,
  OPP_SRVR_NUM_EVTS
};
// The server handle (1..3, 0 for the first) travels in bits 5..7 of the event.
constexpr UINT16 OPP_SRVR_HDL_SHIFT = 5;
constexpr UINT16 OPP_SRVR_EVT_MASK = 0xFF1F;
constexpr UINT8 OPP_SRVR_MAX_SERVERS = 3;

enum : UINT8 {
  OPP_SRVR_ENABLE_EVT,
  OPP_SRVR_OPEN_EVT,
  OPP_SRVR_PROGRESS_EVT,
  OPP_SRVR_OBJECT_EVT,
  OPP_SRVR_CLOSE_EVT,
  OPP_SRVR_ACCESS_EVT,
  OPP_SRVR_TIMEOUT_EVT,
  OPP_SRVR_SDP_EVT,
};

// Access answers.
constexpr UINT8 OPP_ACCESS_ALLOW = 0;
constexpr UINT8 OPP_ACCESS_DENY = 1;
constexpr UINT8 OPP_ACCESS_UNSUPPORTED = 2;

constexpr int OPP_DEV_NAME_LEN = 100;

struct tOPP_SRVR_PROGRESS {
  INT32 obj_size;
  UINT16 bytes;
  UINT8 operation;
};
struct tOPP_SRVR_OBJECT {
  const char* p_name;
  UINT8 format;
};
struct tOPP_SRVR_ACCESS {
  const char* p_name;
  const char* p_type;  // may be null; type_len characters, not terminated
  INT32 obj_size;
  UINT16 type_len;
  char dev_name[OPP_DEV_NAME_LEN + 1];
  tOPP_OPER oper;
  UINT8 format;
};
union tOPP_SRVR_EVT_DATA {
  UINT8 status;  // enable
  BD_ADDR bd_addr;
  tOPP_SRVR_PROGRESS progress;
  tOPP_SRVR_OBJECT object;
  tOPP_SRVR_ACCESS access;
  tOPP_OPER oper;     // time-out
  UINT32 sdp_handle;  // SDP
};
typedef void(tOPP_SRVR_CBACK)(UINT8 handle, UINT8 event, tOPP_SRVR_EVT_DATA* p_data);

struct tOPP_SRVR_API_ENABLE {
  BT_HDR hdr;
  tOPP_SRVR_CBACK* p_cback;
  UINT8 formats;
  UINT8 sec_mask;
  UINT8 num_servers;  // 1..3
  UINT8 app_id;
};
struct tOPP_SRVR_API_ACCESSRSP {
  BT_HDR hdr;
  char* p_path;  // a GKI buffer the server frees (null with a refusal)
  tOPP_OPER oper;
  UINT8 answer;  // OPP_ACCESS_*
};
struct tOPP_SRVR_API_SDP {
  BT_HDR hdr;
  UINT16 name_len;
  char name[22];
};

constexpr UINT8 OPP_SRVR_LISTEN_ST = 0;
constexpr UINT8 OPP_SRVR_CONN_ST = 1;
constexpr UINT8 OPP_SRVR_CLOSING_ST = 2;

struct tOPP_SRVR_INST {
  char* p_name;  // inside p_work
  char* p_work;  // push: path (256) and name; pull: path
  BT_HDR* p_pkt;
  UINT8* p_body;
  UINT16 body_len;
  UINT16 body_room;
  BOOLEAN final;
  INT32 obj_size;
  int fd;
  UINT16 peer_mtu;
  BD_ADDR bd_addr;
  tOBX_HANDLE obx_handle;
  UINT8 handle;  // 1..3
  UINT8 state;
  UINT8 format;
  tOPP_OPER operation;
  tOPP_OPER acc_pending;
  BOOLEAN co_pending;
  BOOLEAN abort_pending;
  BOOLEAN started;
};

struct tOPP_SRVR_CB {
  tOPP_SRVR_CBACK* p_cback;
  tOPP_SRVR_INST inst[OPP_SRVR_MAX_SERVERS];
  UINT32 sdp_handle;
  UINT8 scn;
  UINT8 formats;
  UINT8 app_id;
  UINT8 num_started;
  BOOLEAN enabled;
  BOOLEAN disabling;
};

// ----- The library --------------------------------------------------------------------------------------
struct tOPP_CB {
  tOPP_FS_CBACKS fs;
  tOPP_SRVR_CB srvr;
  tOPP_CLNT_CB clnt;
  tSDP_DISCOVERY_DB* p_db;  // non-null while a search runs
  tOPP_CLNT_CBACK* p_sdp_cback;
  UINT8 sdp_search_mode;
  UINT8 trace_level;
};

extern "C" {
extern tOPP_CB opp_cb;

// Clears the whole of opp_cb and sets the trace level 5 (the stack's start-up calls it).
void OPP_Init(void);
void OPP_SetFsCbacks(const tOPP_FS_CBACKS* p_cbacks);
void OPP_SetTraceLevel(UINT8 level);

// The BTU task's handlers of the 0x3Axx and 0x39xx messages.
void opp_clnt_hdl_event(BT_HDR* p_msg);
void opp_srvr_hdl_event(BT_HDR* p_msg);
}  // extern "C"

// Response code to client status (inside the library).
tOPP_STATUS opp_map_rsp(UINT8 rsp_code);
// The format of an object name by its extension; 0 when it has none the table knows.
UINT8 opp_format_of(const char* p_name);
