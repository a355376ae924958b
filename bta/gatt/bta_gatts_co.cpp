// The default stores behind the BTA GATT server's call-outs, in memory: the reserved handle
// ranges and the service-changed clients.
#include <cstring>

#include "bta/gatt/bta_gatts_api.h"

namespace {

// Holds two fixed tables that are read and changed through the entries of bta_gatts_co. Ranges sit
// in slots that may have gaps and are found by comparing contents, while clients are kept packed
// at the front of their array and counted by g_num_clients. Nothing here locks, so calls must not
// overlap.
constexpr int kMaxRanges = 20;
constexpr int kMaxSrvChgClients = 45;

struct tRANGE_SLOT {
  BOOLEAN in_use;
  tGATT_HANDLE_RANGE range;
};
tRANGE_SLOT g_ranges[kMaxRanges];
tGATT_SRV_CHG_CLIENT g_clients[kMaxSrvChgClients];
UINT8 g_num_clients = 0;

// The UUIDs are compared as whole objects, so bytes that a short UUID leaves unused count too and
// must be filled alike.
bool same_range(const tGATT_HANDLE_RANGE& a, const tGATT_HANDLE_RANGE& b) {
  return a.s_handle == b.s_handle && a.e_handle == b.e_handle && a.svc_inst == b.svc_inst &&
         std::memcmp(&a.app_uuid128, &b.app_uuid128, sizeof(a.app_uuid128)) == 0 &&
         std::memcmp(&a.svc_uuid, &b.svc_uuid, sizeof(a.svc_uuid)) == 0;
}

int find_client(const BD_ADDR bda) {
  for (int i = 0; i < g_num_clients; ++i)
    if (bdaddr_cmp(g_clients[i].bda, bda) == 0) return i;
  return -1;
}

}  // namespace

// index counts used slots from 0, not positions: with slots 0 and 2 in use, index 1 yields slot 2.
// FALSE marks the end of the list.
BOOLEAN bta_gatts_co_load_handle_range(UINT8 index, tGATT_HANDLE_RANGE* p_range) {
  int n = 0;
  for (const tRANGE_SLOT& s : g_ranges) {
    if (!s.in_use) continue;
    if (n++ == index) {
      *p_range = s.range;
      return TRUE;
    }
  }
  return FALSE;
}

void bta_gatts_co_update_handle_range(BOOLEAN is_add, tGATT_HANDLE_RANGE* p_range) {
  if (p_range == nullptr) return;
  // An equal range already stored makes an add do nothing, which keeps duplicates out. A new range
  // is stored only while one of the 20 slots is free.
  for (tRANGE_SLOT& s : g_ranges) {
    if (!s.in_use || !same_range(s.range, *p_range)) continue;
    if (!is_add) std::memset(&s, 0, sizeof(s));
    return;
  }
  if (!is_add) return;
  for (tRANGE_SLOT& s : g_ranges) {
    if (s.in_use) continue;
    s.in_use = TRUE;
    s.range = *p_range;
    return;
  }
}

BOOLEAN bta_gatts_co_srv_chg(UINT8 cmd, void* p_req, void* p_rsp) {
  switch (cmd) {
    case GATTS_SRV_CHG_CMD_ADD_CLIENT:
    case GATTS_SRV_CHG_CMD_UPDATE_CLIENT: {
      const auto* c = static_cast<const tGATT_SRV_CHG_CLIENT*>(p_req);
      const int i = find_client(c->bda);
      if (i >= 0) {
        g_clients[i] = *c;
        return TRUE;
      }
      // An update never creates an entry, and an add fails once 45 clients are stored.
      if (cmd == GATTS_SRV_CHG_CMD_UPDATE_CLIENT || g_num_clients == kMaxSrvChgClients) return FALSE;
      g_clients[g_num_clients++] = *c;
      return TRUE;
    }
    case GATTS_SRV_CHG_CMD_REMOVE_CLIENT: {
      const int i = find_client(static_cast<const tGATT_SRV_CHG_CLIENT*>(p_req)->bda);
      if (i < 0) return FALSE;
      // Closes the gap: with 5 clients and i = 1, the 3 behind it move down one place.
      std::memmove(&g_clients[i], &g_clients[i + 1], sizeof(g_clients[0]) * (g_num_clients - i - 1));
      --g_num_clients;
      return TRUE;
    }
    case GATTS_SRV_CHG_CMD_READ_NUM_CLENTS:
      *static_cast<UINT8*>(p_rsp) = g_num_clients;
      return TRUE;
    case GATTS_SRV_CHG_CMD_READ_CLENT: {
      const UINT8 index = *static_cast<const UINT8*>(p_req);
      // Clients are numbered from 1 here, so index 1 reads g_clients[0] and 0 is refused.
      if (index == 0 || index > g_num_clients) return FALSE;
      *static_cast<tGATT_SRV_CHG_CLIENT*>(p_rsp) = g_clients[index - 1];
      return TRUE;
    }
    default:
      return FALSE;
  }
}

tBTA_GATTS_CO bta_gatts_co = {bta_gatts_co_load_handle_range, bta_gatts_co_update_handle_range, bta_gatts_co_srv_chg};

void bta_gatts_co_reset(void) {
  bta_gatts_co = {bta_gatts_co_load_handle_range, bta_gatts_co_update_handle_range, bta_gatts_co_srv_chg};
  std::memset(g_ranges, 0, sizeof(g_ranges));
  std::memset(g_clients, 0, sizeof(g_clients));
  g_num_clients = 0;
}
