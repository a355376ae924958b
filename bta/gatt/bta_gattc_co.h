// The cache call-outs of the BTA GATT client, reached through the table bta_gattc_co: the
// application's device layer puts its NV-backed entries there; the defaults are the in-memory store
// below, which answers at once through the call-ins as the device layer does: open always succeeds (for saving
// it drops what the server had), a load gives at most 10 records from the start index with 138
// when exactly 10 came, 0 when fewer, 133 for a server never saved; a reset drops the server.
// Called in the BTU task; the store functions below take the stack lock themselves.
#pragma once

#include "bta/gatt/bta_gattc_api.h"

struct tBTA_GATTC_CO {
  void (*bta_gattc_co_cache_open)(const BD_ADDR server_bda, UINT16 evt, UINT16 conn_id, BOOLEAN to_save);
  void (*bta_gattc_co_cache_load)(const BD_ADDR server_bda, UINT16 evt, UINT16 start_index, UINT16 conn_id);
  void (*bta_gattc_co_cache_save)(const BD_ADDR server_bda, UINT16 evt, UINT16 num_attr,
                                  const tBTA_GATTC_NV_ATTR* p_attr_list, UINT16 attr_index, UINT16 conn_id);
  void (*bta_gattc_co_cache_close)(const BD_ADDR server_bda, UINT16 conn_id);
  void (*bta_gattc_co_cache_reset)(const BD_ADDR server_bda);
};
extern tBTA_GATTC_CO bta_gattc_co;
// The in-memory entries back in the table.
void bta_gattc_co_reset(void);

// The in-memory entries.
void bta_gattc_co_cache_open(const BD_ADDR server_bda, UINT16 evt, UINT16 conn_id, BOOLEAN to_save);
void bta_gattc_co_cache_load(const BD_ADDR server_bda, UINT16 evt, UINT16 start_index, UINT16 conn_id);
void bta_gattc_co_cache_save(const BD_ADDR server_bda, UINT16 evt, UINT16 num_attr, const tBTA_GATTC_NV_ATTR* p_attr_list,
                             UINT16 attr_index, UINT16 conn_id);
void bta_gattc_co_cache_close(const BD_ADDR server_bda, UINT16 conn_id);
void bta_gattc_co_cache_reset(const BD_ADDR server_bda);

// The store: every server forgotten; a server's records replaced (num 0 keeps an empty entry, which
// loads as status 0 with no records); how many a server has (-1: none stored) and a copy of them.
void bta_gattc_co_store_clear(void);
void bta_gattc_co_store_put(const BD_ADDR server_bda, UINT16 num_attr, const tBTA_GATTC_NV_ATTR* p_attr_list);
int bta_gattc_co_store_count(const BD_ADDR server_bda);
BOOLEAN bta_gattc_co_store_get(const BD_ADDR server_bda, UINT16 index, tBTA_GATTC_NV_ATTR* p_attr);
