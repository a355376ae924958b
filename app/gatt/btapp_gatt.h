// The application's answers to the GATT client's cache call-outs and the GATT server's store
// call-outs, kept in the device database's blocks (NV items 8, 9 and 10) and stored after every
// change, and the HID host's report call-out with its display left inert.
//
// The cache belongs to saved devices only: a server that is not in the saved-device table has no
// cache (opening succeeds, saving stores nothing and succeeds, loading fails with 133).
// Everything here runs in the BTU task.
#pragma once

#include "bta/gatt/bta_gattc_api.h"
#include "bta/gatt/bta_gattc_co.h"
#include "bta/gatt/bta_gatts_api.h"
#include "bta/hh/bta_hh_co.h"

BOOLEAN btapp_gattc_cache_open(const BD_ADDR bda, BOOLEAN to_save);
// FALSE when not every record fitted (those that did stay stored).
BOOLEAN btapp_gattc_cache_save(const BD_ADDR bda, UINT16 num_attr, const tBTA_GATTC_NV_ATTR* p_attr_list);
// At most `max` of the server's records from its `start`th on; FALSE for a server never saved.
BOOLEAN btapp_gattc_cache_load(const BD_ADDR bda, UINT16 max, UINT16* p_num_attr, tBTA_GATTC_NV_ATTR* p_attr_list,
                               UINT16 start);
// One batch as the load call-out answers it: 138 for a full batch (the stack asks again from the
// next index), 0 for the last, 133 for a server never saved.
tBTA_GATT_STATUS btapp_gattc_cache_load_batch(const BD_ADDR bda, UINT16 start, UINT16* p_num_attr,
                                              tBTA_GATTC_NV_ATTR batch[BTA_GATTC_NV_LOAD_MAX]);
// Drops the server's records without storing the item.
void btapp_gattc_cache_remove(const BD_ADDR bda);

void btapp_gatts_update_handle_range(BOOLEAN is_add, const tGATT_HANDLE_RANGE* p_range);
BOOLEAN btapp_gatts_get_handle_range(UINT8 index, tGATT_HANDLE_RANGE* p_range);
BOOLEAN btapp_gatts_srv_chg(UINT8 cmd, void* p_req, void* p_rsp);

// The report references of HID-over-GATT devices, kept in NV item 12 (stored after every change):
// one entry per device and application id, at most ten references each, a reference already kept
// not added again. Load gives the device's references (null and 0 when it has none); reset drops
// them.
void btapp_hh_cache_add_rpt(const BD_ADDR bda, const tBTA_HH_RPT_CACHE_ENTRY* p_entry, UINT8 app_id);
tBTA_HH_RPT_CACHE_ENTRY* btapp_hh_cache_load_rpt(const BD_ADDR bda, UINT8* p_num_rpt, UINT8 app_id);
void btapp_hh_cache_reset(const BD_ADDR bda, UINT8 app_id);

// The call-out tables' entries.
extern const tBTA_GATTC_CO btapp_gattc_co;
extern const tBTA_GATTS_CO btapp_gatts_co;
void btapp_hh_co_data(UINT8 dev_handle, UINT8* p_rpt, UINT16 len, UINT8 mode, UINT8 sub_class, UINT8 ctry_code,
                      const BD_ADDR peer_addr, UINT8 app_id);
