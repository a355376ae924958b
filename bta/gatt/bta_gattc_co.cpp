// The in-memory store behind the BTA GATT client's cache call-outs.
#include "bta/gatt/bta_gattc_co.h"

#include <array>
#include <map>
#include <vector>

#include "bta/sys/bta_sys.h"
#include "gki/gki.h"

namespace {

using Key = std::array<UINT8, BD_ADDR_LEN>;

// The static sits inside the function, so it is built on first use and does not depend on the
// order in which other files' globals are set up. Entries are keyed by address alone: all
// connections to one server share its records.
std::map<Key, std::vector<tBTA_GATTC_NV_ATTR>>& Store() {
  static std::map<Key, std::vector<tBTA_GATTC_NV_ATTR>> s;
  return s;
}

Key KeyOf(const BD_ADDR bda) {
  Key k;
  for (int i = 0; i < BD_ADDR_LEN; ++i) k[i] = bda[i];
  return k;
}

}  // namespace

void bta_gattc_co_cache_open(const BD_ADDR server_bda, UINT16 evt, UINT16 conn_id, BOOLEAN to_save) {
  APPL_TRACE_DEBUG("bta_gattc_co_cache_open: to_save %d", to_save);
  // The index operator creates a missing entry, so after an open for saving the server counts as
  // stored even if no save follows. A load then answers OK with no records instead of
  // BTA_GATT_FAIL.
  if (to_save) Store()[KeyOf(server_bda)].clear();
  bta_gattc_ci_cache_open(server_bda, evt, BTA_GATT_OK, conn_id);
}

void bta_gattc_co_cache_load(const BD_ADDR server_bda, UINT16 evt, UINT16 start_index, UINT16 conn_id) {
  const auto it = Store().find(KeyOf(server_bda));
  if (it == Store().end()) {
    APPL_TRACE_DEBUG("bta_gattc_co_cache_load: 0 records from %d status %d", start_index, BTA_GATT_FAIL);
    bta_gattc_ci_cache_load(server_bda, evt, 0, nullptr, BTA_GATT_FAIL, conn_id);
    return;
  }
  tBTA_GATTC_NV_ATTR batch[BTA_GATTC_NV_LOAD_MAX];
  UINT16 n = 0;
  // A start_index at or past the end copies nothing, which yields n = 0 and status OK, not a
  // failure.
  for (size_t i = start_index; i < it->second.size() && n < BTA_GATTC_NV_LOAD_MAX; ++i) batch[n++] = it->second[i];
  // A full batch gives MORE even when it was the last one. With 20 records, loads from 0 and from
  // 10 both give MORE, and the load from 20 ends the run with 0 records and OK.
  const tBTA_GATT_STATUS status = n == BTA_GATTC_NV_LOAD_MAX ? BTA_GATT_MORE : BTA_GATT_OK;
  APPL_TRACE_DEBUG("bta_gattc_co_cache_load: %d records from %d status %d", n, start_index, status);
  // batch is a local array, so the pointer passed here is dead once this function returns.
  bta_gattc_ci_cache_load(server_bda, evt, n, batch, status, conn_id);
}

void bta_gattc_co_cache_save(const BD_ADDR server_bda, UINT16 evt, UINT16 num_attr, const tBTA_GATTC_NV_ATTR* p_attr_list,
                             UINT16 attr_index, UINT16 conn_id) {
  APPL_TRACE_DEBUG("bta_gattc_co_cache_save: %d records from %d", num_attr, attr_index);
  std::vector<tBTA_GATTC_NV_ATTR>& v = Store()[KeyOf(server_bda)];
  // Records go on the end in call order and attr_index is only traced, so a list saved in parts
  // must arrive in order, after an open with to_save has emptied the entry.
  v.insert(v.end(), p_attr_list, p_attr_list + num_attr);
  bta_gattc_ci_cache_save(server_bda, evt, BTA_GATT_OK, conn_id);
}

void bta_gattc_co_cache_close(const BD_ADDR, UINT16 conn_id) {
  APPL_TRACE_DEBUG("bta_gattc_co_cache_close: conn_id %d", conn_id);
}

void bta_gattc_co_cache_reset(const BD_ADDR server_bda) {
  APPL_TRACE_DEBUG("bta_gattc_co_cache_reset");
  Store().erase(KeyOf(server_bda));
}

void bta_gattc_co_store_clear(void) {
  GkiStackLock lock;
  Store().clear();
}

void bta_gattc_co_store_put(const BD_ADDR server_bda, UINT16 num_attr, const tBTA_GATTC_NV_ATTR* p_attr_list) {
  GkiStackLock lock;
  // Unlike a save, this replaces what the server had.
  Store()[KeyOf(server_bda)].assign(p_attr_list, p_attr_list + num_attr);
}

int bta_gattc_co_store_count(const BD_ADDR server_bda) {
  GkiStackLock lock;
  const auto it = Store().find(KeyOf(server_bda));
  return it == Store().end() ? -1 : static_cast<int>(it->second.size());
}

BOOLEAN bta_gattc_co_store_get(const BD_ADDR server_bda, UINT16 index, tBTA_GATTC_NV_ATTR* p_attr) {
  GkiStackLock lock;
  const auto it = Store().find(KeyOf(server_bda));
  // An unknown server and an index past the end look the same to the caller, and *p_attr is left
  // untouched in both cases.
  if (it == Store().end() || index >= it->second.size()) return FALSE;
  *p_attr = it->second[index];
  return TRUE;
}

tBTA_GATTC_CO bta_gattc_co = {bta_gattc_co_cache_open, bta_gattc_co_cache_load, bta_gattc_co_cache_save,
                              bta_gattc_co_cache_close, bta_gattc_co_cache_reset};

void bta_gattc_co_reset(void) {
  bta_gattc_co = {bta_gattc_co_cache_open, bta_gattc_co_cache_load, bta_gattc_co_cache_save, bta_gattc_co_cache_close,
                  bta_gattc_co_cache_reset};
}
