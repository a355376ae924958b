// The file transfer client application: enables the BTA file transfer client at stack enable,
// opens and resumes connections to the selected device with the configured security and services,
// tracks the peer's working folder, feeds received listings to the folder- and vCard-listing
// readers, measures transfer rates, keeps the local file table of "<program folder>\test_files\ftc"
// and tells the application task of every outcome (MMI 0x204B-0x2058).
//
// Names a peer supplied (in its listings) pass the one name check before they are joined to the
// local folder; a refused name is left out of the local table and its get fails with status 1.
//
// Threads: the callback runs in the BTU task; the entry points in the task of their caller.
#pragma once

#include "app/dm/btui_dm_mmi.h"
#include "base/bt_types.h"
#include "bta/obex/bta_ftc_api.h"
#include "xml/xml_api.h"

constexpr UINT8 BTAPP_FTC_APP_ID = 4;

constexpr UINT16 BTUI_MMI_FTC_ENABLE = 0x204B;
constexpr UINT16 BTUI_MMI_FTC_OPEN = 0x204C;
constexpr UINT16 BTUI_MMI_FTC_BI_CAPS = 0x204D;
constexpr UINT16 BTUI_MMI_FTC_THUMBNAIL = 0x204E;
constexpr UINT16 BTUI_MMI_FTC_CLOSE = 0x204F;
constexpr UINT16 BTUI_MMI_FTC_LIST = 0x2050;
constexpr UINT16 BTUI_MMI_FTC_REMOVE = 0x2051;
constexpr UINT16 BTUI_MMI_FTC_MKDIR = 0x2052;
constexpr UINT16 BTUI_MMI_FTC_CHDIR = 0x2053;
constexpr UINT16 BTUI_MMI_FTC_PUT = 0x2054;
constexpr UINT16 BTUI_MMI_FTC_COPY = 0x2055;
constexpr UINT16 BTUI_MMI_FTC_MOVE = 0x2056;
constexpr UINT16 BTUI_MMI_FTC_PERMISSION = 0x2057;
constexpr UINT16 BTUI_MMI_FTC_GET = 0x2058;
// Byte offsets in the messages.
constexpr int BTUI_MMI_FTC_STATUS_OFFSET = 8;
constexpr int BTUI_MMI_FTC_FINAL_OFFSET = 9;
constexpr int BTUI_MMI_FTC_RESULT_OFFSET = 10;
constexpr int BTUI_MMI_FTC_RATE_OFFSET = 12;
constexpr int BTUI_MMI_FTC_SERVICE_OFFSET = 15;
// A put or get completion's own byte count (u32).
constexpr int BTUI_MMI_FTC_BYTES_OFFSET = 16;

constexpr int BTAPP_FTC_PATH_LEN = 513;
constexpr int BTAPP_FTC_MAX_STORAGE = 20;
constexpr int BTAPP_FTC_FOLDER_ENTRIES = 682;
constexpr int BTAPP_FTC_VLIST_ENTRIES = 512;
constexpr int BTAPP_FTC_MAX_LOCAL_FILES = 100;
constexpr int BTAPP_FTC_LOCAL_NAME_LEN = 197;

// Pending operations.
constexpr UINT8 BTAPP_FTC_PENDING_MKDIR = 1;
constexpr UINT8 BTAPP_FTC_PENDING_REMOVE = 2;
constexpr UINT8 BTAPP_FTC_PENDING_CHDIR = 3;
constexpr UINT8 BTAPP_FTC_PENDING_REMOVE_DIR = 4;  // waits for the parent's listing

struct tBTAPP_FTC_CB {
  union {
    tXML_FOLDER_STATE folder;
    tXML_VLIST_STATE vlist;
  } reader;
  union {
    tXML_FOLDER_ENTRY folder[BTAPP_FTC_FOLDER_ENTRIES];
    tXML_VLIST_ENTRY vlist[BTAPP_FTC_VLIST_ENTRIES];
  } entries;
  UINT16 entry_count;
  BOOLEAN empty_folder;
  UINT8 is_open;  // 91 while connected
  BOOLEAN new_listing;
  UINT8* p_storage[BTAPP_FTC_MAX_STORAGE];
  UINT8 num_storage;
  UINT8* p_scratch;
  char* p_fullpath;   // 513-byte GKI buffer: the peer path, components joined by backslashes
  char* p_workdir;    // 513-byte GKI buffer: its last component
  UINT32 bytes;
  BOOLEAN auto_refresh;
  BOOLEAN refresh;
  BOOLEAN auth_tried;
  UINT8 pending_op;
  UINT8 service;
  UINT16 version;
  UINT32 start_tick;
  UINT32 end_tick;
  BOOLEAN timing;  // the first progress of the transfer took the start tick
  char remove_name[BTAPP_FTC_PATH_LEN];  // the folder a folder remove waits to remove
};
extern tBTAPP_FTC_CB btapp_ftc_cb;

struct tBTAPP_FTC_LOCAL_FILES {
  char name[BTAPP_FTC_MAX_LOCAL_FILES][BTAPP_FTC_LOCAL_NAME_LEN];
  int count;
};
extern tBTAPP_FTC_LOCAL_FILES btapp_ftc_local;

// Image description of btui_ftc_get_file_path.
struct tBTAPP_FTC_IMG_PROPS {
  UINT32 size;
  UINT16 width;
  UINT16 height;
  char encoding[8];
};

void btapp_ftc_enable();
void btui_ftc_cback(tBTA_FTC_EVT event, tBTA_FTC* p_data);
void btapp_ftc_open(BOOLEAN pbap_only);
void btapp_ftc_resume();
void btapp_ftc_suspend();
void btapp_ftc_close();
void btapp_ftc_abort();
void btapp_ftc_put_file(const char* p_path, const UINT8* p_param);
// Gets the peer's `p_name` into the local folder; a name that may not be joined to it fails at once.
void btapp_ftc_get_file(const char* p_name);
void btui_act_chdir(const char* p_folder, UINT8 up);
void btapp_ftc_mkdir(const char* p_name);
// A folder (`is_folder`) is removed from its parent: change up, wait for the listing, remove.
void btapp_ftc_remove(const char* p_name, BOOLEAN is_folder);
void btapp_ftc_copy_file(const char* p_src, const char* p_dest);
void btapp_ftc_move_file(const char* p_src, const char* p_dest);
void btapp_ftc_set_permission(const char* p_name, UINT8 user, UINT8 group, UINT8 other);
void btui_ftc_refresh_peer_folder();
UINT32 btui_ftc_get_file_size(const char* p_path);
// `index` from 1; FALSE past the table, or for an image that is not readable.
BOOLEAN btui_ftc_get_file_path(int index, char* p_path, size_t path_size, tBTAPP_FTC_IMG_PROPS* p_props);
// Lists the plain files of the local folder (only .gif, .bmp, .jpg when `images_only`) into
// btapp_ftc_local and shows them: with a display plugged in, as the "Send File" ("Send Images")
// menu with names cut to 16 characters, each row's value its table index, choices going to
// `p_select` (the single row "No Files" / "No Images" when empty); otherwise as numbered lines in
// the UI message buffer. Returns their number.
int btui_ftc_list_local_files(BOOLEAN images_only, tBTUI_MENU_SELECT_CBACK* p_select = nullptr);
// The path tracking of folder changes: down appends `p_path`, up drops the last component.
void ftc_maintain_workdir(const char* p_path, BOOLEAN up);

// Tests watch the client's events here, before the application's handling.
extern void (*btapp_ftc_observe)(tBTA_FTC_EVT event, tBTA_FTC* p_data);
extern UINT32 (*btapp_ftc_tick)();
