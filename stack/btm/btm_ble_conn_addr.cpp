// The addresses an LE link runs under: ours as the LE privacy layer recorded it when the link came
// up, and the peer's as the connection complete gave it (its device record's otherwise). Pairing's
// cryptography takes both from here, so that a link made from or to a private address is checked
// under the addresses on the air.
#include "stack/btm/btm_acl.h"
#include "stack/btm/btm_api.h"
#include "stack/btm/btm_ble_privacy.h"
#include "stack/btm/btm_sec.h"
#include "stack/btm/btm_sec_int.h"

namespace {

constexpr UINT8 kAddrTypePublic = 0;
constexpr UINT8 kAddrTypeRandom = 1;

bool zero_addr(const BD_ADDR a) {
  for (int i = 0; i < BD_ADDR_LEN; ++i)
    if (a[i] != 0) return false;
  return true;
}

}  // namespace

void BTM_ReadConnectionAddr(const BD_ADDR remote_bda, BD_ADDR local_conn_addr, UINT8* p_addr_type) {
  const tACL_CONN* p_acl = btm_bda_to_acl(remote_bda, BT_TRANSPORT_LE);
  if (p_acl == nullptr) BTM_TRACE_ERROR("No connection exist!");
  if (p_acl != nullptr && !zero_addr(p_acl->conn_addr)) {
    bdaddr_copy(local_conn_addr, p_acl->conn_addr);
    *p_addr_type = p_acl->conn_addr_type;
    return;
  }
  // A link that came up before the privacy layer named its address ran under the public one.
  BTM_GetLocalDeviceAddr(local_conn_addr);
  *p_addr_type = kAddrTypePublic;
}

BOOLEAN BTM_ReadRemoteConnectionAddr(const BD_ADDR pseudo_addr, BD_ADDR conn_addr, UINT8* p_addr_type) {
  const tACL_CONN* p_acl = btm_bda_to_acl(pseudo_addr, BT_TRANSPORT_LE);
  if (p_acl == nullptr) {
    BTM_TRACE_ERROR("BTM_ReadRemoteConnectionAddr can not find connection with matching address");
    return FALSE;
  }
  // The address the connection completed under, whatever the record held before or learns later.
  if (!zero_addr(p_acl->active_remote_addr)) {
    bdaddr_copy(conn_addr, p_acl->active_remote_addr);
    *p_addr_type = p_acl->active_remote_addr_type;
    return TRUE;
  }
  const tBTM_SEC_DEV* p_rec = btm_find_dev(pseudo_addr);
  if (p_rec == nullptr) {
    bdaddr_copy(conn_addr, p_acl->remote_addr);
    *p_addr_type = kAddrTypePublic;
    return TRUE;
  }
  switch (p_rec->active_addr_type) {
    case BTM_BLE_ADDR_RRA:
      bdaddr_copy(conn_addr, p_rec->cur_rand_addr);
      *p_addr_type = kAddrTypeRandom;
      return TRUE;
    case BTM_BLE_ADDR_STATIC:
      bdaddr_copy(conn_addr, p_rec->static_addr);
      *p_addr_type = p_rec->static_addr_type;
      return TRUE;
    case BTM_BLE_ADDR_PSEUDO:
      // The link's own address: the one the connection completed under.
      bdaddr_copy(conn_addr, p_acl->remote_addr);
      *p_addr_type = p_rec->ble_addr_type;
      return TRUE;
    default:
      BTM_TRACE_ERROR("Unknown active address: %d", p_rec->active_addr_type);
      return FALSE;
  }
}
