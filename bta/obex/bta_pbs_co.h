// The phone book store contract of the phone book access server: the call-outs (bta_pbs_co_*)
// through which the server asks for phone book information, phone books, single vCards and vCard
// listings, and the call-ins (bta_pbs_ci_*) with which the store answers. The store runs in the BTU
// task and may answer from inside the call-out; the call-ins only post.
//
// bta/ links nothing of the application: the call-outs reach the store through bta_pbs_co_funcs,
// whose defaults answer every request with a failure; the application fills the table in.
#pragma once

#include "base/bt_types.h"
#include "bta/obex/bta_pbs_api.h"

// Call-in statuses.
constexpr UINT8 BTA_PBS_CO_OK = 0;
constexpr UINT8 BTA_PBS_CO_FAIL = 1;
constexpr UINT8 BTA_PBS_CO_EACCES = 2;
constexpr UINT8 BTA_PBS_CO_EOF = 3;

// Phone book information request bits.
constexpr UINT8 BTA_PBS_INFO_PB_SIZE = 0x01;
constexpr UINT8 BTA_PBS_INFO_NEW_MISSED = 0x02;
constexpr UINT8 BTA_PBS_INFO_PRIMARY_VER = 0x04;
constexpr UINT8 BTA_PBS_INFO_SECONDARY_VER = 0x08;
constexpr UINT8 BTA_PBS_INFO_DB_ID = 0x10;

constexpr int BTA_PBS_VERSION_LEN = 16;
constexpr int BTA_PBS_MAX_SEARCH_LEN = 64;
constexpr UINT16 BTA_PBS_MAX_LIST_COUNT_NONE = 0xFFFF;

// vCard format codes of the request (Format parameter).
constexpr UINT8 BTA_PBS_VCF_FMT_21 = 0;
constexpr UINT8 BTA_PBS_VCF_FMT_30 = 1;

struct tBTA_PBS_PULLPB_APP_PARAMS {
  UINT64 filter;
  UINT64 selector;
  UINT16 max_count;
  UINT16 start_offset;
  UINT8 format;
  UINT8 selector_op;
  BOOLEAN reset_nmc;
};

constexpr UINT8 BTA_PBS_ORDER_INDEX = 0;
constexpr UINT8 BTA_PBS_ORDER_ALPHA = 1;
constexpr UINT8 BTA_PBS_SEARCH_NAME = 0;
constexpr UINT8 BTA_PBS_SEARCH_NUMBER = 1;

struct tBTA_PBS_VCARDLIST_APP_PARAMS {
  UINT64 selector;
  UINT16 max_count;
  UINT16 start_offset;
  UINT8 order;
  UINT8 search_attrib;
  UINT8 search_value[BTA_PBS_MAX_SEARCH_LEN];
  UINT8 search_len;
  UINT8 reset_nmc;
  UINT8 selector_op;
};

// One listing entry: the card's handle (its file name) and name (its N value). An empty handle
// marks an entry that is not written.
constexpr int BTA_PBS_MAX_HANDLE_LEN = 64;
constexpr int BTA_PBS_MAX_ENTRY_NAME_LEN = 128;
struct tBTA_PBS_VCARDLIST {
  char handle[BTA_PBS_MAX_HANDLE_LEN];
  char name[BTA_PBS_MAX_ENTRY_NAME_LEN];
};
static_assert(sizeof(tBTA_PBS_VCARDLIST) == 192, "listing entries are 192 bytes");

struct tBTA_PBS_CO_FUNCS {
  UINT8 (*getpbinfo)(tBTA_PBS_OPER operation, const char* p_path, UINT64 selector, UINT8 selector_op,
                     UINT8 info_bits);
  UINT8 (*reset_nmc)();
  void (*open)(const char* p_path, tBTA_PBS_OPER operation, const tBTA_PBS_PULLPB_APP_PARAMS* p_params);
  void (*read)(int fd, tBTA_PBS_OPER operation, UINT8* p_buf, UINT16 nbytes);
  UINT8 (*close)(int fd);
  void (*getvlist)(const char* p_path, const tBTA_PBS_VCARDLIST_APP_PARAMS* p_params, BOOLEAN first,
                   tBTA_PBS_VCARDLIST* p_entries, UINT16 buf_size);
  // The file name of a card UID (hex text), or null for a UID the store does not know.
  const char* (*uid_to_file)(const char* p_uid);
};
extern tBTA_PBS_CO_FUNCS bta_pbs_co_funcs;
void bta_pbs_co_funcs_reset();

UINT8 bta_pbs_co_getpbinfo(tBTA_PBS_OPER operation, const char* p_path, UINT64 selector, UINT8 selector_op,
                           UINT8 info_bits);
UINT8 bta_pbs_co_reset_nmc();
void bta_pbs_co_open(const char* p_path, tBTA_PBS_OPER operation, const tBTA_PBS_PULLPB_APP_PARAMS* p_params);
void bta_pbs_co_read(int fd, tBTA_PBS_OPER operation, UINT8* p_buf, UINT16 nbytes);
UINT8 bta_pbs_co_close(int fd);
void bta_pbs_co_getvlist(const char* p_path, const tBTA_PBS_VCARDLIST_APP_PARAMS* p_params, BOOLEAN first,
                         tBTA_PBS_VCARDLIST* p_entries, UINT16 buf_size);
const char* bta_pbs_co_uid_to_file(const char* p_uid);

// ----- Call-ins (each posts its message; without a buffer nothing is posted) ------------------------
void bta_pbs_ci_read(int fd, UINT16 num_bytes_read, UINT8 status, BOOLEAN final);
void bta_pbs_ci_open(int fd, UINT8 status, UINT32 file_size, UINT16 num_cards);
void bta_pbs_ci_getvlist(UINT8 status, BOOLEAN final, UINT16 num_entries);
void bta_pbs_ci_getpbinfo(tBTA_PBS_OPER operation, UINT8 status, UINT8 new_missed_calls, const UINT8* p_primary,
                          const UINT8* p_secondary, const UINT8* p_db_id);
