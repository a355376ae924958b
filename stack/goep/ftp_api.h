// The stack-level file transfer library: one client and one server of the folder-browsing service,
// run inside the BTU task on the OBEX layer directly. Callers post messages (events 0x37xx for the
// client, 0x36xx for the server); the file system is reached only through the call-out table an
// embedding application registers with FTP_SetFsCbacks.
//
// Call-out contract: open, read, write and get-folder-entry answer later with a message of the
// given event (GOEP_OpenRsp, GOEP_ReadRsp, GOEP_WriteRsp, GOEP_DirentryRsp); the others answer at
// once. A file opened for writing (FTP_FS_O_CREATE) is expected to be written to a temporary that
// takes its name at close; unlink of a path whose written file is still open drops what was
// written, and the close that follows then names nothing. The library unlinks before it closes on
// every failed or aborted transfer, so an error never leaves a partial file under the final name.
#pragma once

#include "base/bt_types.h"
#include "gki/gki.h"
#include "stack/obex/obx_api.h"
#include "stack/sdp/sdp_api.h"

// ----- File-system call-outs ----------------------------------------------------------------------------
constexpr UINT16 FTP_FS_OK = 0;
constexpr UINT16 FTP_FS_FAIL = 1;
constexpr UINT16 FTP_FS_EACCES = 2;
constexpr UINT16 FTP_FS_ENOTEMPTY = 3;
constexpr UINT16 FTP_FS_EOF = 4;
constexpr UINT16 FTP_FS_EODIR = 5;
constexpr UINT16 FTP_FS_ENOSPACE = 6;

constexpr UINT16 FTP_FS_O_RDONLY = 0;
constexpr UINT16 FTP_FS_O_CREATE = 0x1102;  // read-write, create, truncate
constexpr UINT16 FTP_FS_ACC_EXIST = 0;
constexpr UINT16 FTP_FS_ACC_READ = 4;
constexpr UINT16 FTP_FS_ACC_RDWR = 6;

constexpr int FTP_FS_NO_FD = -1;
constexpr int FTP_MAX_NAME = 252;  // characters of a peer's name
constexpr int FTP_MAX_PATH = 255;  // characters of a path

constexpr UINT8 FTP_FS_A_RDONLY = 0x01;
constexpr UINT8 FTP_FS_A_DIR = 0x02;

// One folder entry, filled by the get-folder-entry call-out.
struct tFTP_DIRENTRY {
  UINT32 refdata;  // the call-out's search handle, kept untouched between calls
  UINT32 filesize;
  char crtime[20];  // "YYYYMMDDTHHMMSSZ" or empty
  char name[FTP_MAX_NAME + 1];
  UINT8 mode;  // FTP_FS_A_*
};

struct tFTP_FS_CBACKS {
  void (*open)(const char* p_path, UINT16 oflags, UINT32 size, UINT16 evt, UINT8 app_id);
  void (*close)(int fd, UINT8 app_id);
  void (*read)(int fd, UINT8* p_buf, UINT16 count, UINT16 evt, UINT8 app_id);
  void (*write)(int fd, const UINT8* p_buf, UINT16 count, UINT16 evt, UINT8 app_id);
  void (*getdirentry)(const char* p_path, BOOLEAN first, tFTP_DIRENTRY* p_entry, UINT16 evt, UINT8 app_id);
  UINT16 (*access)(const char* p_path, UINT16 mode, BOOLEAN* p_is_dir, UINT8 app_id);
  UINT16 (*unlink)(const char* p_path, UINT8 app_id);
  UINT16 (*rmdir)(const char* p_path, UINT8 app_id);
  UINT16 (*mkdir)(const char* p_path, UINT8 app_id);
};

// ----- Shared ------------------------------------------------------------------------------------------
constexpr UINT16 FTP_SRVR_EVT_BASE = 0x3600;
constexpr UINT16 FTP_CLNT_EVT_BASE = 0x3700;

// What the OBEX callbacks post (fields in this order).
struct tFTP_OBX_EVT {
  BT_HDR hdr;
  tOBX_HANDLE handle;
  tOBX_EVT_PARAM param;
  BT_HDR* p_pkt;
  tOBX_EVENT obx_event;
  UINT8 rsp_code;
};

// ----- Client -----------------------------------------------------------------------------------------
typedef UINT8 tFTP_STATUS;
constexpr tFTP_STATUS FTP_OK = 0;
constexpr tFTP_STATUS FTP_FAIL = 1;
constexpr tFTP_STATUS FTP_NO_PERMISSION = 2;
constexpr tFTP_STATUS FTP_NOT_FOUND = 3;
constexpr tFTP_STATUS FTP_FULL = 4;
constexpr tFTP_STATUS FTP_BUSY = 5;
constexpr tFTP_STATUS FTP_ABORTED = 6;

enum : UINT8 {
  FTP_CLNT_API_SEARCH_EVT,
  FTP_CLNT_API_OPEN_EVT,
  FTP_CLNT_API_CLOSE_EVT,
  FTP_CLNT_API_PUT_EVT,
  FTP_CLNT_API_GET_EVT,
  FTP_CLNT_API_LIST_EVT,
  FTP_CLNT_API_CHDIR_EVT,
  FTP_CLNT_API_MKDIR_EVT,
  FTP_CLNT_API_REMOVE_EVT,
  FTP_CLNT_API_AUTHRSP_EVT,
  FTP_CLNT_API_ABORT_EVT,
  FTP_CLNT_SDP_OK_EVT,
  FTP_CLNT_SDP_FAIL_EVT,
  FTP_CLNT_SDP_CMPL_EVT,
  FTP_CLNT_CI_WRITE_EVT,
  FTP_CLNT_CI_READ_EVT,
  FTP_CLNT_CI_OPEN_EVT,
  FTP_CLNT_OBX_CONN_RSP_EVT,
  FTP_CLNT_OBX_ABORT_RSP_EVT,
  FTP_CLNT_OBX_TOUT_EVT,
  FTP_CLNT_OBX_PASSWORD_EVT,
  FTP_CLNT_OBX_CLOSE_EVT,
  FTP_CLNT_OBX_PUT_RSP_EVT,
  FTP_CLNT_OBX_GET_RSP_EVT,
  FTP_CLNT_OBX_SETPATH_RSP_EVT,
  FTP_CLNT_OBX_CMPL_EVT,
  FTP_CLNT_CLOSE_CMPL_EVT,
  FTP_CLNT_NUM_EVTS
};

// Application callback events.
enum : UINT8 {
  FTP_CLNT_OPEN_EVT,
  FTP_CLNT_CLOSE_EVT,
  FTP_CLNT_PASSWORD_EVT,
  FTP_CLNT_LIST_EVT,
  FTP_CLNT_PROGRESS_EVT,
  FTP_CLNT_PUTFILE_EVT,
  FTP_CLNT_GETFILE_EVT,
  FTP_CLNT_CHDIR_EVT,
  FTP_CLNT_MKDIR_EVT,
  FTP_CLNT_REMOVE_EVT,
  FTP_CLNT_SEARCH_EVT,
};

struct tFTP_CLNT_PASSWORD {
  UINT8* p_realm;
  UINT8 realm_len;
  UINT8 realm_charset;
  BOOLEAN userid_required;
};
struct tFTP_CLNT_LIST {
  tFTP_STATUS status;
  UINT8* p_data;
  UINT16 len;
  BOOLEAN final;
};
struct tFTP_CLNT_PROGRESS {
  INT32 obj_size;
  UINT16 bytes;
};
struct tFTP_CLNT_SEARCH {
  tFTP_STATUS status;
  UINT8* p_name;
  UINT16 name_len;
  UINT16 language;
  UINT16 char_encoding;
  UINT16 base_attr_id;
  UINT16 version;
};
union tFTP_CLNT_EVT_DATA {
  tFTP_STATUS status;
  tFTP_CLNT_PASSWORD password;
  tFTP_CLNT_LIST list;
  tFTP_CLNT_PROGRESS progress;
  tFTP_CLNT_SEARCH search;
};
typedef void(tFTP_CLNT_CBACK)(UINT8 event, tFTP_CLNT_EVT_DATA* p_data);

// Request messages (fields after the header as posted; pointers stay the caller's and must live
// until the operation's event).
struct tFTP_CLNT_API_SEARCH {
  BT_HDR hdr;
  BD_ADDR bd_addr;
  tFTP_CLNT_CBACK* p_cback;
};
struct tFTP_CLNT_API_OPEN {
  BT_HDR hdr;
  tFTP_CLNT_CBACK* p_cback;
  BD_ADDR bd_addr;
  UINT8 sec_mask;
  UINT8 app_id;
};
struct tFTP_CLNT_API_PUT {
  BT_HDR hdr;
  const char* p_path;
};
struct tFTP_CLNT_API_GET {
  BT_HDR hdr;
  const char* p_remote;
  const char* p_path;
};
struct tFTP_CLNT_API_NAME {  // list, make folder, remove
  BT_HDR hdr;
  const char* p_name;
};
struct tFTP_CLNT_API_CHDIR {
  BT_HDR hdr;
  const char* p_name;
  UINT8 parent;
};
struct tFTP_AUTHRSP {  // the client's and the server's
  BT_HDR hdr;
  UINT8 password[16];
  UINT8 password_len;
  UINT8 userid[30];
  UINT8 userid_len;
};
struct tFTP_CLNT_SDP_RESULT {
  BT_HDR hdr;
  UINT16 sdp_status;
  UINT8 found;
  UINT8 scn;
  UINT8 name[21];
  UINT16 name_len;
  UINT16 language;
  UINT16 char_encoding;
  UINT16 base_attr_id;
  UINT16 version;
};

// Client states.
constexpr UINT8 FTP_CLNT_IDLE_ST = 0;
constexpr UINT8 FTP_CLNT_W4_CONN_ST = 1;
constexpr UINT8 FTP_CLNT_CONN_ST = 2;
constexpr UINT8 FTP_CLNT_CLOSING_ST = 3;

// Client operations.
constexpr UINT8 FTP_OP_NONE = 0;
constexpr UINT8 FTP_OP_LIST = 1;
constexpr UINT8 FTP_OP_GET = 2;
constexpr UINT8 FTP_OP_PUT = 3;
constexpr UINT8 FTP_OP_DELETE = 4;
constexpr UINT8 FTP_OP_CHDIR = 5;
constexpr UINT8 FTP_OP_MKDIR = 6;

struct tFTP_CLNT_CB {
  tFTP_CLNT_CBACK* p_cback;
  char* p_name;  // the remote name (inside the work buffer)
  char* p_work;  // the local path and, for a get, the remote name after it
  BT_HDR* p_pkt;
  UINT8* p_body;
  UINT16 body_len;
  UINT16 body_room;
  BOOLEAN final;
  int fd;  // FTP_FS_NO_FD when no file is open
  INT32 obj_size;
  tOBX_HANDLE handle;
  UINT16 peer_mtu;
  BD_ADDR bd_addr;
  UINT8 sec_mask;
  UINT8 state;
  UINT8 op;
  BOOLEAN first_rsp;
  BOOLEAN co_pending;
  BOOLEAN aborting;
  UINT8 app_id;
  UINT8 close_status;  // carried to the close that a pending answer finishes
};

// ----- Server -----------------------------------------------------------------------------------------
enum : UINT8 {
  FTP_SRVR_API_DISABLE_EVT,
  FTP_SRVR_API_AUTHRSP_EVT,
  FTP_SRVR_API_ACCESSRSP_EVT,
  FTP_SRVR_API_CLOSE_EVT,
  FTP_SRVR_CI_WRITE_EVT,
  FTP_SRVR_CI_READ_EVT,
  FTP_SRVR_CI_OPEN_EVT,
  FTP_SRVR_CI_DIRENTRY_EVT,
  FTP_SRVR_OBX_CONN_EVT,
  FTP_SRVR_OBX_DISC_EVT,
  FTP_SRVR_OBX_ABORT_EVT,
  FTP_SRVR_OBX_PASSWORD_EVT,
  FTP_SRVR_OBX_CLOSE_EVT,
  FTP_SRVR_OBX_PUT_EVT,
  FTP_SRVR_OBX_GET_EVT,
  FTP_SRVR_OBX_SETPATH_EVT,
  FTP_SRVR_CLOSE_CMPL_EVT,
  FTP_SRVR_API_ENABLE_EVT,
  FTP_SRVR_NUM_EVTS
};

enum : UINT8 {
  FTP_SRVR_ENABLE_EVT,
  FTP_SRVR_OPEN_EVT,
  FTP_SRVR_CLOSE_EVT,
  FTP_SRVR_PASSWORD_EVT,
  FTP_SRVR_ACCESS_EVT,
  FTP_SRVR_PROGRESS_EVT,
};

constexpr UINT8 FTP_SRVR_OPER_PUT = 1;
constexpr UINT8 FTP_SRVR_OPER_GET = 2;

struct tFTP_SRVR_PASSWORD {
  UINT8* p_realm;
  UINT8 realm_len;
  BOOLEAN userid_required;
};
struct tFTP_SRVR_ACCESS {
  char* p_name;
  INT32 obj_size;
  UINT8 oper;
};
struct tFTP_SRVR_PROGRESS {
  INT32 obj_size;
  UINT16 bytes;
};
union tFTP_SRVR_EVT_DATA {
  tFTP_SRVR_PASSWORD password;
  tFTP_SRVR_ACCESS access;
  tFTP_SRVR_PROGRESS progress;
};
typedef void(tFTP_SRVR_CBACK)(UINT8 event, tFTP_SRVR_EVT_DATA* p_data);

struct tFTP_SRVR_API_ENABLE {
  BT_HDR hdr;
  tFTP_SRVR_CBACK* p_cback;
  char root[FTP_MAX_PATH + 1];
  char service_name[22];
  UINT8 realm[30];
  UINT8 realm_len;
  UINT8 sec_mask;
  UINT8 authenticate;
  UINT8 app_id;
};
struct tFTP_SRVR_API_ACCESSRSP {
  BT_HDR hdr;
  UINT8 oper;
  UINT8 deny;
};

constexpr UINT8 FTP_SRVR_IDLE_ST = 0;
constexpr UINT8 FTP_SRVR_LISTEN_ST = 1;
constexpr UINT8 FTP_SRVR_W4_AUTH_ST = 2;
constexpr UINT8 FTP_SRVR_CONN_ST = 3;
constexpr UINT8 FTP_SRVR_CLOSING_ST = 4;

struct tFTP_SRVR_CB {
  tFTP_SRVR_CBACK* p_cback;
  char* p_name;       // the Name of the current request, at most 252 characters
  char* p_path;       // current folder, backslash, name
  char* p_rootpath;   // root and current folder, each 257 bytes
  char* p_workdir;
  BT_HDR* p_pkt;
  UINT8* p_body;
  UINT16 body_len;
  UINT16 body_room;
  BOOLEAN final;
  tFTP_DIRENTRY* p_entry;
  BOOLEAN is_root;
  BOOLEAN entry_waiting;  // the entry that did not fit goes first into the next packet
  UINT32 sdp_handle;
  INT32 obj_size;
  int fd;
  BD_ADDR bd_addr;
  tOBX_HANDLE handle;
  UINT16 peer_mtu;
  UINT8 scn;
  UINT8 state;
  UINT8 op;
  BOOLEAN authenticate;
  BOOLEAN co_pending;
  BOOLEAN abort_pending;  // an abort waits for the pending call-out's answer
  UINT8 acc_pending;
  UINT8 app_id;
};

struct tFTP_CB {
  tFTP_FS_CBACKS fs;
  tFTP_SRVR_CB srvr;
  tFTP_CLNT_CB clnt;
  tSDP_DISCOVERY_DB* p_db;  // non-null while a search runs
  tFTP_CLNT_CBACK* p_sdp_cback;
  UINT8 sdp_search_mode;
  UINT8 trace_level;
};

extern "C" {
extern tFTP_CB ftp_cb;

// Clears the whole of ftp_cb and sets the trace level 5 (the stack's start-up calls it).
void FTP_Init(void);
void FTP_SetFsCbacks(const tFTP_FS_CBACKS* p_cbacks);
void FTP_SetTraceLevel(UINT8 level);

// The BTU task's handlers of the 0x37xx and 0x36xx messages.
void ftp_clnt_hdl_event(BT_HDR* p_msg);
void ftp_srvr_hdl_event(BT_HDR* p_msg);
}  // extern "C"

// The clients' and servers' common pieces (ftp_main.cpp).
tFTP_STATUS ftp_map_rsp(UINT8 rsp_code);
// The 16-byte folder-browsing Target.
extern const UINT8 FTP_TARGET_UUID[16];
// TRUE when `p_name` is a name a peer may give (the one check of peer names).
BOOLEAN ftp_name_ok(const char* p_name);
// What a search of either library reads from the peer's record: the service name (at most
// `name_size` bytes), the profile version of `uuid` and the first language base triple (each left
// as it is when the record has none).
void goep_lib_read_record(tSDP_DISC_REC* p_rec, UINT16 uuid, UINT8* p_name, UINT16 name_size, UINT16* p_name_len,
                          UINT16* p_version, UINT16* p_language, UINT16* p_char_encoding, UINT16* p_base_attr_id);
// Frees the packet an OBEX event record carries, if any.
void ftp_free_obx_pkt(BT_HDR* p_msg);
// Posts an OBEX event record (event `evt`); without a buffer runs `run` with a record on the stack.
void ftp_post_obx(UINT16 evt, tOBX_HANDLE handle, tOBX_EVENT obx_event, UINT8 rsp_code, const tOBX_EVT_PARAM& param,
                  BT_HDR* p_pkt, void (*run)(BT_HDR* p_msg));
