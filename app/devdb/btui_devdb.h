// The application's device database: the saved devices (kept in the NV store, item 1) and the
// devices of the last search (never stored), with the application's other NV blocks (headset
// settings, last AV sink peer, LE local keys, GATT cache, GATT server handle ranges, service-changed
// clients, HID report cache).
//
// Every block below is stored byte for byte as one NV item, so its layout is the NV file format:
// the static_asserts hold it still. Little-endian throughout.
//
// Threads: the blocks belong to the BTU and BTUI_APP tasks, which run one at a time.
#pragma once

#include <cstddef>
#include <cstdio>

#include "base/bt_types.h"

constexpr int BTUI_NUM_REM_DEVICE = 32;
constexpr UINT8 BTUI_INVALID_DEVICE_INDEX = 255;
constexpr int BTUI_DEV_NAME_LENGTH = 17;  // characters, before the zero
constexpr int BTUI_NAME_FIELD_LEN = 34;

// Device types (device_type).
constexpr UINT8 BTUI_DEVICE_TYPE_BREDR = 1;
constexpr UINT8 BTUI_DEVICE_TYPE_BLE = 2;
constexpr UINT8 BTUI_DEVICE_TYPE_DUMO = 3;

// LE key mask bits (key_mask).
constexpr UINT8 BTUI_LE_KEY_PENC = 0x01;
constexpr UINT8 BTUI_LE_KEY_PID = 0x02;
constexpr UINT8 BTUI_LE_KEY_PCSRK = 0x04;
constexpr UINT8 BTUI_LE_KEY_LENC = 0x10;
constexpr UINT8 BTUI_LE_KEY_LID = 0x20;
constexpr UINT8 BTUI_LE_KEY_LCSRK = 0x40;

#pragma pack(push, 1)

// One device. The LE key blocks hold what the security manager delivers for each key type,
// copied whole.
struct tBTUI_REM_DEVICE {
  UINT8 in_use;
  BD_ADDR bd_addr;
  char name[BTUI_NAME_FIELD_LEN];  // at most 17 characters and a zero are written
  DEV_CLASS dev_class;
  char short_name[BTUI_DEV_NAME_LENGTH + 1];  // given by the user
  LINK_KEY link_key;
  UINT8 key_type;
  UINT8 peer_io_cap;
  UINT8 link_key_present;
  UINT8 is_trusted;
  UINT8 reserved_82[2];
  UINT32 trusted_mask;  // bit per service id
  UINT8 reserved_88[4];
  UINT32 services;  // classic services found
  INT8 rssi;        // 127: no reading
  INT8 rssi_offset;  // 30 for a device found in limited discoverable mode
  UINT8 reserved_98[2];
  UINT32 ble_services;
  UINT8 ble_addr_type;
  UINT8 device_type;
  UINT8 key_mask;
  UINT8 reserved_107;
  UINT8 penc_key[28];
  UINT8 pcsrk_key[24];
  UINT8 pid_key[23];
  UINT8 reserved_183;
  UINT8 lenc_key[20];
  UINT8 lcsrk_key[24];
  UINT8 lid_key[23];  // no key data is ever kept for this type; stays zero
  UINT8 bg_conn;
  UINT16 client_cfg;
  UINT8 is_hid_host;
  UINT8 lenc_rand[8];  // the Rand sent with our LTK (lenc_key)
  UINT8 is_default_ag;  // the audio gateway's default device; one record at most
  UINT8 reserved_264[536];
};
static_assert(sizeof(tBTUI_REM_DEVICE) == 800);
static_assert(offsetof(tBTUI_REM_DEVICE, short_name) == 44);
static_assert(offsetof(tBTUI_REM_DEVICE, services) == 92);
static_assert(offsetof(tBTUI_REM_DEVICE, key_mask) == 106);
static_assert(offsetof(tBTUI_REM_DEVICE, lid_key) == 228);
static_assert(offsetof(tBTUI_REM_DEVICE, is_hid_host) == 254);
static_assert(offsetof(tBTUI_REM_DEVICE, lenc_rand) == 255);
static_assert(offsetof(tBTUI_REM_DEVICE, is_default_ag) == 263);

// OBEX session states kept across restarts.
constexpr UINT8 BTUI_FS_SESS_NONE = 0;
constexpr UINT8 BTUI_FS_SESS_ACTIVE = 1;
constexpr UINT8 BTUI_FS_SESS_SUSPENDED = 2;
constexpr UINT8 BTUI_FS_SESS_RESUMING = 3;
constexpr int BTUI_FS_NUM_SESS = 15;
constexpr int BTUI_FS_SESS_PATH_LEN = 295;  // 294 characters and a NUL
constexpr UINT32 BTUI_FS_SESS_NO_TIMEOUT = 0xFFFFFFFF;

// An OBEX reliable-session record of the file-system call-outs (app/profiles), which keep it.
struct tBTUI_FS_SESS_REC {
  char cur_folder[BTUI_FS_SESS_PATH_LEN];
  char open_path[BTUI_FS_SESS_PATH_LEN];  // the file open for the session (a temporary while written)
  UINT8 reserved_590[2];
  UINT32 open_flags;
  BD_ADDR peer_addr;
  UINT8 sess_info[32];  // the first 16 bytes are the OBEX session id
  UINT8 reserved_634[2];
  UINT32 offset;       // after the last read or write
  UINT32 timeout;      // seconds; BTUI_FS_SESS_NO_TIMEOUT never expires
  UINT8 reserved_644[4];
  UINT64 suspend_time;  // seconds since 1970
  UINT16 nbytes;       // of the last read or write
  UINT8 ssn;
  UINT8 info;
  UINT8 app_id;  // 0: free
  UINT8 state;   // BTUI_FS_SESS_*
  UINT8 reserved_662[2];
};
static_assert(sizeof(tBTUI_FS_SESS_REC) == 664);
static_assert(offsetof(tBTUI_FS_SESS_REC, open_flags) == 592);
static_assert(offsetof(tBTUI_FS_SESS_REC, sess_info) == 602);
static_assert(offsetof(tBTUI_FS_SESS_REC, offset) == 636);
static_assert(offsetof(tBTUI_FS_SESS_REC, suspend_time) == 648);
static_assert(offsetof(tBTUI_FS_SESS_REC, nbytes) == 656);
static_assert(offsetof(tBTUI_FS_SESS_REC, app_id) == 660);
static_assert(offsetof(tBTUI_FS_SESS_REC, state) == 661);

struct tBTUI_DEVICE_DB {
  UINT8 bt_enabled;
  UINT8 stack_up;
  UINT8 reserved_2;
  char local_device_name[BTUI_DEV_NAME_LENGTH + 1];
  UINT8 discoverable;
  UINT8 reserved_22[2];
  tBTUI_REM_DEVICE device[BTUI_NUM_REM_DEVICE];
  UINT8 findme_timer[24];  // a GKI timer-list entry
  tBTUI_FS_SESS_REC sess[BTUI_FS_NUM_SESS];
  UINT8 reserved_35608[16];
  UINT8 pairable;
  UINT8 conn_paired_only;
  UINT16 conn_mode;
  UINT16 disc_mode;
  UINT8 reserved_35630[2];
};
static_assert(sizeof(tBTUI_DEVICE_DB) == 35632);
static_assert(offsetof(tBTUI_DEVICE_DB, device) == 24);
static_assert(offsetof(tBTUI_DEVICE_DB, sess) == 25648);
static_assert(offsetof(tBTUI_DEVICE_DB, pairable) == 35624);

struct tBTUI_INQ_DB {
  tBTUI_REM_DEVICE device[BTUI_NUM_REM_DEVICE];
  UINT8 count;
  UINT8 reserved[3];
};

struct tBTUI_HS_SETTINGS {
  UINT8 spk_vol;
  UINT8 mic_vol;
  BD_ADDR last_ag;
};
static_assert(sizeof(tBTUI_HS_SETTINGS) == 8);

constexpr UINT8 BTAPP_BLE_LOCAL_ID_KEYS = 0x01;
constexpr UINT8 BTAPP_BLE_LOCAL_ER = 0x02;
struct tBTAPP_DM_BLE_LOCAL_KEYS {
  UINT8 mask;
  UINT8 id_keys[48];
  UINT8 er[16];
};
static_assert(sizeof(tBTAPP_DM_BLE_LOCAL_KEYS) == 65);

// One record of the stack's GATT client cache on a saved server.
constexpr int BTAPP_GATTC_CACHE_NUM_ENT = 200;
struct tBTAPP_GATTC_CACHE_ENT {
  UINT8 in_use;
  UINT8 slot;  // of the server in the saved-device table
  UINT8 reserved[2];
  UINT8 attr[28];  // stored and returned unchanged; UUID length (u16) at 0, UUID at 4
};
static_assert(sizeof(tBTAPP_GATTC_CACHE_ENT) == 32);

constexpr int BTAPP_GATTS_HNDL_RANGE_MAX = 20;
struct tBTAPP_GATTS_HNDL_RANGE {
  UINT8 num;
  UINT8 reserved[3];
  UINT8 entry[BTAPP_GATTS_HNDL_RANGE_MAX][48];
};
static_assert(sizeof(tBTAPP_GATTS_HNDL_RANGE) == 964);

constexpr int BTAPP_GATTS_SRV_CHG_MAX = 45;
struct tBTAPP_GATTS_SRV_CHG_DB {
  UINT8 num;
  UINT8 client[BTAPP_GATTS_SRV_CHG_MAX][7];  // BD_ADDR, service-changed flag
};
static_assert(sizeof(tBTAPP_GATTS_SRV_CHG_DB) == 316);

// The report references of one HID-over-GATT device (six bytes each, as the HID host hands them:
// characteristic UUID u16, report id, report type, instance, properties).
constexpr int BTAPP_HH_RPT_CACHE_NUM = 10;
constexpr int BTAPP_HH_RPT_MAX = 10;
struct tBTAPP_HH_RPT_CACHE_DEV {
  UINT8 in_use;
  BD_ADDR bd_addr;
  UINT8 app_id;
  UINT8 num_rpt;
  UINT8 reserved;
  UINT8 rpt[BTAPP_HH_RPT_MAX][6];
};
static_assert(sizeof(tBTAPP_HH_RPT_CACHE_DEV) == 70);
struct tBTAPP_HH_RPT_CACHE {
  tBTAPP_HH_RPT_CACHE_DEV entry[BTAPP_HH_RPT_CACHE_NUM];
};
static_assert(sizeof(tBTAPP_HH_RPT_CACHE) == 700);

#pragma pack(pop)

// NV record ids of the application's blocks.
constexpr UINT16 BTUI_NV_DEVICE_DB = 1;
constexpr UINT16 BTUI_NV_HS_SETTINGS = 4;
constexpr UINT16 BTUI_NV_AVK_LAST_ADDR = 6;
constexpr UINT16 BTUI_NV_BLE_LOCAL_KEYS = 7;
constexpr UINT16 BTUI_NV_GATTC_CACHE = 8;
constexpr UINT16 BTUI_NV_GATTS_HNDL_RANGE = 9;
constexpr UINT16 BTUI_NV_GATTS_SRV_CHG = 10;
constexpr UINT16 BTUI_NV_HH_RPT_CACHE = 12;

extern tBTUI_DEVICE_DB btui_device_db;
extern tBTUI_INQ_DB btui_inq_db;
extern tBTUI_HS_SETTINGS btui_hs_settings;
extern BD_ADDR btui_avk_last_addr;
extern tBTAPP_DM_BLE_LOCAL_KEYS btapp_dm_ble_local_keys;
extern tBTAPP_GATTC_CACHE_ENT btapp_gattc_cache_ent[BTAPP_GATTC_CACHE_NUM_ENT];
extern tBTAPP_GATTS_HNDL_RANGE btapp_gatts_hndl_range;
extern tBTAPP_GATTS_SRV_CHG_DB btapp_gatts_srv_chg_db;
extern tBTAPP_HH_RPT_CACHE btapp_hh_rpt_cache;
// Menu list index to saved-table slot; cleared at every start, never stored.
extern UINT8 btui_saved_index_map[BTUI_NUM_REM_DEVICE];

// Clears the device database, the index map and the HID report cache, then loads everything.
void btapp_dm_data_init();
void btui_device_db_init();

// Each loads one item: taken only when the stored record's value and item length equal the block
// size; otherwise the block as it is (cleared) is written in its place. TRUE when it was read.
BOOLEAN btui_nv_init_device_db();
BOOLEAN btui_nv_init_hs_settings();
BOOLEAN btui_nv_init_avk_last_addr();
BOOLEAN btui_nv_init_ble_local_keys();
BOOLEAN btui_nv_init_gattc_cache();
BOOLEAN btui_nv_init_gatts_hndl_range();
BOOLEAN btui_nv_init_gatts_srv_chg_db();
BOOLEAN btui_nv_init_hogp_db();

// Write the whole block into the NV store's memory; the file follows at the next NV save.
void btui_nv_store_device_db();
void btui_nv_update_device_db(void* unused);
void btui_nv_store_hs_settings();
void btui_nv_store_avk_last_addr();
void btui_nv_store_ble_local_keys();
void btui_nv_store_gattc_cache();
void btui_nv_store_gatts_hndl_range();
void btui_nv_store_gatts_srv_chg_db();
void btui_nv_store_hogp_db();

// The NV store had no service-changed item: the device manager's start then waits for the LE ER.
// Cleared as the stack starts, so that the first load of each start decides.
void btapp_dm_set_nv_fresh();
void btapp_dm_clear_nv_fresh();
BOOLEAN btapp_dm_nv_fresh();

// Suspended OBEX sessions survive a restart; active ones are suspended, any other is dropped
// (btui_devdb_sess_dropped hears of each, for the file it held). Stores item 1 when anything
// changed.
void bta_fs_co_init_sess_cb(tBTUI_FS_SESS_REC* sessions);
tBTUI_FS_SESS_REC* btui_get_suspended_sessions();
// Set by the file call-outs: a dropped session's record, before it is cleared. Null: nothing.
extern void (*btui_devdb_sess_dropped)(const tBTUI_FS_SESS_REC* p_rec);

// "Zel Kova XX:XX:XX" from the last three bytes of `local_addr`, with its zero.
void btui_make_local_name(const BD_ADDR local_addr, char name[BTUI_DEV_NAME_LENGTH + 1]);

BOOLEAN btui_store_device(const tBTUI_REM_DEVICE* p_rem_device);
tBTUI_REM_DEVICE* btui_find_device_rec(const BD_ADDR bd_addr);
UINT8 btui_find_device_index(const BD_ADDR bd_addr);
tBTUI_REM_DEVICE* btui_alloc_device_rec(const BD_ADDR bd_addr);
tBTUI_REM_DEVICE* btui_find_inq_rec(const BD_ADDR bd_addr);
tBTUI_REM_DEVICE* btapp_dm_find_device(const BD_ADDR bd_addr);
// The short name when set, else the name when set, else null.
const char* btui_get_device_name(const BD_ADDR bd_addr);
// A HID host device is first removed from the HID host through btui_devdb_hh_remove.
void btui_delete_device(const BD_ADDR bd_addr);
// Set by the HID host's application when the HID host is configured; null: nothing to remove.
extern void (*btui_devdb_hh_remove)(const BD_ADDR bd_addr);

// Drops the GATT cache records of saved-table slot `slot` and moves the later records up over
// them, so that the used entries stay at the front.
void btapp_gattc_cache_erase_dev(UINT8 slot);

// The stack-up byte of the device database, as the service host reports the stack's start (1) and
// its failure or end (0). Any thread.
void btui_set_stack_up(UINT8 up);

// The saved devices as the -dump_nv option writes them.
void btui_dump_device_db(std::FILE* file);
