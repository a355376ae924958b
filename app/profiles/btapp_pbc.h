// The phone book client application: enables the BTA phone book access client at stack enable,
// opens and closes sessions to the selected device, pulls phone books and single entries into
// "<program folder>\test_files\pbc", reads received vCard listings into an entry array, keeps a
// copy of the peer's working folder, answers OBEX authentication with the configured password and
// user id, and tells the application task of every outcome (MMI 0x205D-0x2062).
//
// Names a peer supplied (listing handles) pass the one name check before they are joined to the
// local folder; a refused name fails the get with status 1 and nothing is sent.
//
// Threads: the callback runs in the BTU task; the entry points in the task of their caller.
#pragma once

#include "base/bt_types.h"
#include "bta/obex/bta_pbc_api.h"
#include "xml/xml_api.h"

constexpr UINT8 BTAPP_PBC_APP_ID = 11;

constexpr UINT16 BTUI_MMI_PBC_ENABLE = 0x205D;
constexpr UINT16 BTUI_MMI_PBC_OPEN = 0x205E;
constexpr UINT16 BTUI_MMI_PBC_CLOSE = 0x205F;
constexpr UINT16 BTUI_MMI_PBC_LIST = 0x2060;
constexpr UINT16 BTUI_MMI_PBC_CHDIR = 0x2061;
constexpr UINT16 BTUI_MMI_PBC_GET = 0x2062;
// Byte offsets in the messages.
constexpr int BTUI_MMI_PBC_STATUS_OFFSET = 8;
constexpr int BTUI_MMI_PBC_FINAL_OFFSET = 9;
constexpr int BTUI_MMI_PBC_RESULT_OFFSET = 10;
constexpr int BTUI_MMI_PBC_SERVICE_OFFSET = 15;
// A transfer completion's own byte count (u32); the counter starts again from 0 after it.
constexpr int BTUI_MMI_PBC_BYTES_OFFSET = 16;

constexpr int BTAPP_PBC_PATH_LEN = 513;
constexpr int BTAPP_PBC_MAX_STORAGE = 20;
constexpr int BTAPP_PBC_VLIST_ENTRIES = 512;
constexpr UINT16 BTAPP_PBC_STORAGE_SIZE = 512;

// Folder-change modes.
constexpr UINT8 BTAPP_PBC_CHDIR_DONE = 1;
constexpr UINT8 BTAPP_PBC_CHDIR_LISTING = 2;

struct tBTAPP_PBC_CB {
  tXML_VLIST_STATE vlist;
  UINT16 entry_count;
  tXML_VLIST_ENTRY entries[BTAPP_PBC_VLIST_ENTRIES];
  UINT8* p_storage[BTAPP_PBC_MAX_STORAGE];
  UINT8 num_storage;
};
extern tBTAPP_PBC_CB btapp_pbc_cb;

struct tBTAPP_PBC_STATE {
  UINT8 service;  // BTA_PBC_SERVICE_ID while connected, else 0
  BOOLEAN auth_tried;
  BOOLEAN first_list_pkt;
  // The reader stopped inside an earlier part of the current listing (1 its entry array full, 2
  // no storage left): the rest is not read, since the reader would go on at that part's positions.
  UINT8 read_end;
  BOOLEAN listing;
  UINT8 chdir_mode;
  UINT32 bytes;
  UINT8* p_scratch;  // 2,200-byte buffer held while connected
  char* p_fullpath;  // 513-byte GKI buffer: the peer path, components joined by backslashes
  char* p_workdir;   // 513-byte GKI buffer: its last component
};
extern tBTAPP_PBC_STATE btapp_pbc_state;

void btapp_pbc_enable();
void btui_pbc_cback(tBTA_PBC_EVT event, tBTA_PBC* p_data);
void btapp_pbc_open();
void btapp_pbc_close();
void btapp_pbc_abort();
void btapp_pbc_chdir(const char* p_folder, BOOLEAN up);
void pbc_maintain_workdir(const char* p_folder, BOOLEAN up);
// Only "[SIM1/]telecom/" followed by pb.vcf, fav.vcf, spd.vcf or one character and "ch.vcf" is
// asked for; the object is stored under the part after "telecom/".
void btapp_pbc_get_phonebook(const char* p_name, UINT16 max_list_count, UINT16 list_start_offset,
                             UINT8 reset_missed_calls);
void btapp_pbc_get_vcard(const char* p_name);
void btapp_pbc_list_vards(const char* p_folder, const char* p_value, UINT16 max_list_count,
                          UINT16 list_start_offset, UINT8 reset_missed_calls);
// One listing event into the reader; 1 once the final part was read without error.
UINT8 pbc_xml_vlist_parse(const tBTA_PBC_LIST& list);
// The name check of btapp_pbc_get_phonebook: the stored file name, or null when refused.
const char* btapp_pbc_phonebook_file(const char* p_name);

// Tests watch the client's events here, before the application's handling.
extern void (*btapp_pbc_observe)(tBTA_PBC_EVT event, tBTA_PBC* p_data);
