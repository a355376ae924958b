// The phone book access client (BTA module 23): connects to a peer's phone book server, pulls
// whole phone books or single entries into local files, pulls vCard listings (handed to the
// application packet by packet), changes folders, answers OBEX authentication, aborts and closes.
// It registers the PCE record at enable. One session and one operation at a time.
//
// Threads: the API may be called from any task and only posts messages; the module and its
// callback run in the BTU task.
#pragma once

#include "base/bt_types.h"
#include "bta/obex/bta_fs_co.h"

// Status codes of the callback.
typedef UINT8 tBTA_PBC_STATUS;
constexpr tBTA_PBC_STATUS BTA_PBC_OK = 0;
constexpr tBTA_PBC_STATUS BTA_PBC_FAIL = 1;
constexpr tBTA_PBC_STATUS BTA_PBC_NO_PERMISSION = 2;
constexpr tBTA_PBC_STATUS BTA_PBC_NOT_FOUND = 3;
constexpr tBTA_PBC_STATUS BTA_PBC_FULL = 4;
constexpr tBTA_PBC_STATUS BTA_PBC_ABORTED = 6;
constexpr tBTA_PBC_STATUS BTA_PBC_PRECONDITION_FAILED = 7;

// Callback events.
typedef UINT8 tBTA_PBC_EVT;
constexpr tBTA_PBC_EVT BTA_PBC_ENABLE_EVT = 0;
constexpr tBTA_PBC_EVT BTA_PBC_OPEN_EVT = 1;
constexpr tBTA_PBC_EVT BTA_PBC_CLOSE_EVT = 2;
constexpr tBTA_PBC_EVT BTA_PBC_AUTH_EVT = 3;
constexpr tBTA_PBC_EVT BTA_PBC_LIST_EVT = 4;
constexpr tBTA_PBC_EVT BTA_PBC_PROGRESS_EVT = 5;
constexpr tBTA_PBC_EVT BTA_PBC_GETFILE_EVT = 6;
constexpr tBTA_PBC_EVT BTA_PBC_CHDIR_EVT = 7;
constexpr tBTA_PBC_EVT BTA_PBC_PHONEBOOK_EVT = 8;
constexpr tBTA_PBC_EVT BTA_PBC_DISABLE_EVT = 9;

constexpr UINT8 BTA_PBC_SERVICE_ID = 20;  // the open event's service (phone book access)
constexpr int BTA_PBC_MAX_PASSWORD_LEN = 16;
constexpr int BTA_PBC_MAX_USERID_LEN = 30;
constexpr int BTA_PBC_MAX_SEARCH_LEN = 64;  // bytes of a listing's search value

// Local feature bits counted only when the peer has them too.
constexpr UINT32 BTA_PBC_FEAT_VCARD_SELECTING = 0x10;
constexpr UINT32 BTA_PBC_FEAT_ENH_MISSED_CALLS = 0x20;

// vCard formats; any other sends no Format.
constexpr UINT8 BTA_PBC_FORMAT_VCARD21 = 0;
constexpr UINT8 BTA_PBC_FORMAT_VCARD30 = 1;
// Listing parameters left out: order or attribute above 2, max list count 0xFFFF, offset 0.
constexpr UINT16 BTA_PBC_MAX_LIST_COUNT_NONE = 0xFFFF;

constexpr UINT32 BTA_PBC_SIZE_UNKNOWN = 0xFFFFFFFF;

// Phone book size and new missed calls of a response's application parameters.
struct tBTA_PBC_PB_PARAM {
  UINT16 pb_size;
  BOOLEAN pbs_exist;
  UINT8 new_missed_calls;
  BOOLEAN nmc_exist;
};
struct tBTA_PBC_OPEN {
  UINT8 service;  // BTA_PBC_SERVICE_ID
  UINT32 peer_features;
};
struct tBTA_PBC_AUTH {
  UINT8* p_realm;  // valid during the callback
  UINT8 realm_len;
  UINT8 realm_charset;
  BOOLEAN userid_required;
};
// One packet's share of a vCard listing; `data` points into the received packet and is valid
// during the callback only.
struct tBTA_PBC_LIST {
  tBTA_PBC_PB_PARAM* p_param;  // the first response's parameters, or null
  UINT8* data;
  UINT16 len;
  BOOLEAN final;
  tBTA_PBC_STATUS status;
};
struct tBTA_PBC_PROGRESS {
  UINT32 obj_size;  // BTA_PBC_SIZE_UNKNOWN when the peer gave none
  UINT16 bytes;
};
union tBTA_PBC {
  tBTA_PBC_OPEN open;
  tBTA_PBC_AUTH auth;
  tBTA_PBC_LIST list;
  tBTA_PBC_PROGRESS prog;
  tBTA_PBC_STATUS status;
  tBTA_PBC_PB_PARAM pb;
};

typedef void(tBTA_PBC_CBACK)(tBTA_PBC_EVT event, tBTA_PBC* p_data);

void BTA_PbcEnable(tBTA_PBC_CBACK* p_cback, UINT8 app_id, UINT32 local_features);
void BTA_PbcDisable(void);
// The security mask is ORed with authentication and encryption in both directions (0x36).
void BTA_PbcOpen(const BD_ADDR bd_addr, UINT8 sec_mask);
void BTA_PbcClose(void);
void BTA_PbcAbort(void);
// Local paths are cut to 294 characters. A remote name of 32 characters is an entry's UID: it is
// requested as "X-BT-UID:" + name and stored with ".vcf" appended to the local path.
void BTA_PbcGetPhoneBook(const char* p_local_path, const char* p_remote_name, UINT32 filter_low,
                         UINT32 filter_high, UINT8 format, UINT16 max_list_count, UINT16 list_start_offset,
                         UINT8 reset_missed_calls, UINT32 selector_low, UINT32 selector_high, UINT8 selector_op);
void BTA_PbcGetCard(const char* p_local_path, const char* p_remote_name, UINT32 filter_low, UINT32 filter_high,
                    UINT8 format);
void BTA_PbcListCards(const char* p_folder, UINT8 order, const char* p_value, UINT8 attribute,
                      UINT16 max_list_count, UINT16 list_start_offset, UINT8 reset_missed_calls,
                      UINT32 selector_low, UINT32 selector_high, UINT8 selector_op);
// `up` 1: one level up; 0: into `p_folder` (the root when it is empty or null).
void BTA_PbcChDir(const char* p_folder, UINT8 up);
// At most 16 password and 30 user-id bytes are taken; an empty text is left out.
void BTA_PbcAuthRsp(const char* p_password, const char* p_userid);
