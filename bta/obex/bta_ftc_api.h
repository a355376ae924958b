// The file transfer client (BTA module 9): opens an OBEX client connection to a peer's
// folder-browsing (FTP), phone-book (PBAP) or object-push (OPP) service, found by an SDP search,
// over the peer's GOEP L2CAP PSM when it has one and over RFCOMM otherwise; moves files between the
// local file call-outs (bta_fs_co.h) and the peer; lists, changes and edits the peer's folders;
// pulls phone books, vCards and vCard listings; suspends and resumes reliable sessions.
//
// Threads: the API may be called from any task and only posts messages; the module and its
// callback run in the BTU task. One operation runs at a time.
#pragma once

#include "base/bt_types.h"
#include "bta/obex/bta_fs_co.h"
#include "bta/obex/bta_fts_api.h"

// Services of BTA_FtcOpen, tried in the order FTP, PBAP, OPP (imaging has no client here).
typedef UINT32 tBTA_FTC_SERVICES;
constexpr tBTA_FTC_SERVICES BTA_FTC_SERVICE_OPP = 0x80;
constexpr tBTA_FTC_SERVICES BTA_FTC_SERVICE_FTP = 0x100;
constexpr tBTA_FTC_SERVICES BTA_FTC_SERVICE_BIP = 0x800;
constexpr tBTA_FTC_SERVICES BTA_FTC_SERVICE_PBAP = 0x100000;

// The service of the open event.
constexpr UINT8 BTA_FTC_SERVICE_ID_OPP = 7;
constexpr UINT8 BTA_FTC_SERVICE_ID_FTP = 8;
constexpr UINT8 BTA_FTC_SERVICE_ID_BIP = 11;
constexpr UINT8 BTA_FTC_SERVICE_ID_PBAP = 20;

// Nonce of BTA_FtcOpen that resumes the app's stored suspended session.
constexpr UINT32 BTA_FTC_RESUME_NONCE = 0xFFFFFFFF;

// Completion statuses.
typedef UINT8 tBTA_FTC_STATUS;
constexpr tBTA_FTC_STATUS BTA_FTC_OK = 0;
constexpr tBTA_FTC_STATUS BTA_FTC_FAIL = 1;
constexpr tBTA_FTC_STATUS BTA_FTC_NO_PERMISSION = 2;
constexpr tBTA_FTC_STATUS BTA_FTC_NOT_FOUND = 3;
constexpr tBTA_FTC_STATUS BTA_FTC_FULL = 4;
constexpr tBTA_FTC_STATUS BTA_FTC_BUSY = 5;
constexpr tBTA_FTC_STATUS BTA_FTC_ABORTED = 6;
constexpr tBTA_FTC_STATUS BTA_FTC_SERVICE_UNAVL = 7;
// A listing packet after the first that carried no body.
constexpr tBTA_FTC_STATUS BTA_FTC_NO_BODY = 36;

// Close reasons.
constexpr UINT8 BTA_FTC_CLOSE_NORMAL = 0;
constexpr UINT8 BTA_FTC_CLOSE_NO_SERVICE = 7;
constexpr UINT8 BTA_FTC_CLOSE_SDP_FAIL = 8;
constexpr UINT8 BTA_FTC_CLOSE_NO_RESOURCES = 9;
constexpr UINT8 BTA_FTC_CLOSE_RSP_TIMEOUT = 10;

// Callback events.
typedef UINT8 tBTA_FTC_EVT;
constexpr tBTA_FTC_EVT BTA_FTC_ENABLE_EVT = 0;
constexpr tBTA_FTC_EVT BTA_FTC_OPEN_EVT = 1;
constexpr tBTA_FTC_EVT BTA_FTC_CLOSE_EVT = 2;
constexpr tBTA_FTC_EVT BTA_FTC_AUTH_EVT = 3;
constexpr tBTA_FTC_EVT BTA_FTC_LIST_EVT = 4;
constexpr tBTA_FTC_EVT BTA_FTC_PROGRESS_EVT = 5;
constexpr tBTA_FTC_EVT BTA_FTC_PUTFILE_EVT = 6;
constexpr tBTA_FTC_EVT BTA_FTC_GETFILE_EVT = 7;
constexpr tBTA_FTC_EVT BTA_FTC_CHDIR_EVT = 10;
constexpr tBTA_FTC_EVT BTA_FTC_MKDIR_EVT = 11;
constexpr tBTA_FTC_EVT BTA_FTC_REMOVE_EVT = 12;
constexpr tBTA_FTC_EVT BTA_FTC_PHONEBOOK_EVT = 13;
constexpr tBTA_FTC_EVT BTA_FTC_COPY_EVT = 14;
constexpr tBTA_FTC_EVT BTA_FTC_MOVE_EVT = 15;
constexpr tBTA_FTC_EVT BTA_FTC_PERMISSION_EVT = 16;

constexpr int BTA_FTC_MAX_PASSWORD_LEN = 16;
constexpr int BTA_FTC_MAX_USERID_LEN = 30;

// vCard formats of the phone-book pulls; any other sends none.
constexpr UINT8 BTA_FTC_FORMAT_VCARD21 = 0;
constexpr UINT8 BTA_FTC_FORMAT_VCARD30 = 1;
// Listing parameters left out: order or attribute above 2, max list count 0xFFFF, offset 0.
constexpr UINT16 BTA_FTC_MAX_LIST_COUNT_NONE = 0xFFFF;

// Phone-book application parameters of a response.
struct tBTA_FTC_PB_PARAM {
  UINT16 pb_size;
  BOOLEAN pbs_exist;
  UINT8 new_missed_calls;
  BOOLEAN nmc_exist;
};
struct tBTA_FTC_OPEN {
  UINT8 service;  // BTA_FTC_SERVICE_ID_*
  UINT16 version;
};
struct tBTA_FTC_AUTH {
  UINT8* p_realm;  // valid during the callback
  UINT8 realm_len;
  UINT8 realm_charset;
  BOOLEAN userid_required;
};
// One packet's share of a listing object; `p_data` is valid during the callback.
struct tBTA_FTC_LIST {
  tBTA_FTC_PB_PARAM* p_param;  // PBAP first response's parameters, or null
  UINT8* data;
  UINT16 len;
  BOOLEAN final;
  tBTA_FTC_STATUS status;
};
constexpr UINT32 BTA_FTC_SIZE_UNKNOWN = 0xFFFFFFFF;
struct tBTA_FTC_PROGRESS {
  UINT32 file_size;  // BTA_FTC_SIZE_UNKNOWN when the peer gave none
  UINT16 bytes;
};
union tBTA_FTC {
  tBTA_FTC_OPEN open;
  UINT8 close_reason;
  tBTA_FTC_AUTH auth;
  tBTA_FTC_LIST list;
  tBTA_FTC_PROGRESS prog;
  tBTA_FTC_STATUS status;
  tBTA_FTC_PB_PARAM pb;
};

typedef void(tBTA_FTC_CBACK)(tBTA_FTC_EVT event, tBTA_FTC* p_data);

void BTA_FtcEnable(tBTA_FTC_CBACK* p_cback, UINT8 app_id);
void BTA_FtcDisable(void);
// `nonce` 0 asks for no reliable session, BTA_FTC_RESUME_NONCE resumes the stored one.
void BTA_FtcOpen(const BD_ADDR bd_addr, UINT8 sec_mask, tBTA_FTC_SERVICES services, BOOLEAN srm, UINT32 nonce);
void BTA_FtcClose(void);
void BTA_FtcSuspend(void);
void BTA_FtcAuthRsp(const char* p_password, const char* p_userid);
void BTA_FtcAbort(void);

// `p_param` (24 bytes, imaging) is carried and not used.
void BTA_FtcPutFile(const char* p_local_path, const UINT8* p_param);
void BTA_FtcGetFile(const char* p_local_path, const char* p_remote_name);
void BTA_FtcGetCard(const char* p_local_path, const char* p_remote_name, UINT32 filter, UINT8 format);
void BTA_FtcGetPhoneBook(const char* p_local_path, const char* p_remote_name, UINT32 filter, UINT8 format,
                         UINT16 max_list_count, UINT16 list_start_offset);
void BTA_FtcListDir(const char* p_folder);
void BTA_FtcListCards(const char* p_folder, UINT8 order, const char* p_value, UINT8 attribute,
                      UINT16 max_list_count, UINT16 list_start_offset);
void BTA_FtcChDir(const char* p_folder, BOOLEAN up);
void BTA_FtcMkDir(const char* p_name);
void BTA_FtcRemove(const char* p_name);
void BTA_FtcCopyFile(const char* p_src, const char* p_dest);
void BTA_FtcMoveFile(const char* p_src, const char* p_dest);
void BTA_FtcSetPermission(const char* p_name, UINT8 user, UINT8 group, UINT8 other);
