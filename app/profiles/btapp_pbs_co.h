// The phone book store: the call-outs of the phone book access server over files of the test-file
// tree. Phone books are whole files of many cards (telecom\pb.vcf, ich.vcf ...); listings and
// single entries come from folders of one-card files "<n>.vcf" (telecom\pb\0.vcf ...). Cards are
// filtered, selected and rebuilt with the vCard codec. Runs in the BTU task; every call-out answers
// at once through the server's call-ins.
#pragma once

#include "base/bt_types.h"
#include "bta/obex/bta_pbs_co.h"

// Fills the server's call-out table with this store.
void btapp_pbs_co_install();
// Both version counters and the database identifier become 15 zero bytes and a 1.
void bta_pbs_co_init_version_database_info();
// New missed calls (the application sets 2 at enable) and the flag that allows their reset.
void btapp_pbs_co_set_new_missed_calls(UINT8 count);
UINT8 btapp_pbs_co_new_missed_calls();
void btapp_pbs_co_allow_reset_nmc(BOOLEAN allow);

// The store's own routines (the call-out table points at them).
UINT8 btapp_pbs_co_getpbinfo(tBTA_PBS_OPER operation, const char* p_path, UINT64 selector, UINT8 selector_op,
                             UINT8 info_bits);
UINT8 btapp_pbs_co_reset_nmc();
void btapp_pbs_co_open(const char* p_path, tBTA_PBS_OPER operation, const tBTA_PBS_PULLPB_APP_PARAMS* p_params);
void btapp_pbs_co_read(int fd, tBTA_PBS_OPER operation, UINT8* p_buf, UINT16 nbytes);
UINT8 btapp_pbs_co_close(int fd);
void btapp_pbs_co_getvlist(const char* p_path, const tBTA_PBS_VCARDLIST_APP_PARAMS* p_params, BOOLEAN first,
                           tBTA_PBS_VCARDLIST* p_entries, UINT16 buf_size);
// The file name of a UID of the store's fixed table, or null.
const char* btapp_pbs_co_uid_to_file(const char* p_uid);

// Cards a listing remembers as listed; beyond them the listing ends early (the count goes on).
constexpr UINT16 BTAPP_PBS_MAX_LISTED = 1024;
