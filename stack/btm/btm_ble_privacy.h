// LE privacy: our resolvable private address and its refresh, the resolution of peers' private
// addresses against the identity keys in the device records, the mapping between the address a
// device is known under and its identity address, LE connection completion with the right record,
// and the controller's resolving list. BTU task only.
#pragma once

#include "base/bt_types.h"
#include "stack/btm/btm_sec.h"

struct tBTM_SEC_DEV;

// Which address a peer uses now (a device record's active_addr_type).
constexpr UINT8 BTM_BLE_ADDR_PSEUDO = 0;
constexpr UINT8 BTM_BLE_ADDR_RRA = 1;
constexpr UINT8 BTM_BLE_ADDR_STATIC = 2;

// A device record's in_controller_list bits.
constexpr UINT8 BTM_WHITE_LIST_BIT = 0x01;
constexpr UINT8 BTM_RESOLVING_LIST_BIT = 0x02;

// Activities that use address resolution (rl_state).
constexpr UINT8 BTM_BLE_RL_INIT = 0x01;
constexpr UINT8 BTM_BLE_RL_SCAN = 0x02;
constexpr UINT8 BTM_BLE_RL_ADV = 0x04;

// How long one local resolvable private address is used.
constexpr UINT32 BTM_BLE_PRIVATE_ADDR_INT_SEC = 900;

// ----- Exported -----------------------------------------------------------------------------------

// Our address and type on the LE link to the peer; the public address when the link has none
// recorded ("No connection exist!" without a link).
void BTM_ReadConnectionAddr(const BD_ADDR remote_bda, BD_ADDR local_conn_addr, UINT8* p_addr_type);
// The peer's address and type in use on the LE link; FALSE without a link.
BOOLEAN BTM_ReadRemoteConnectionAddr(const BD_ADDR pseudo_addr, BD_ADDR conn_addr, UINT8* p_addr_type);
// Makes a random static address (top bits 11) our own LE address, with privacy off: BTM_CMD_STARTED,
// and the address is ours once the controller has taken it; BTM_WRONG_MODE with privacy on,
// BTM_ILLEGAL_VALUE for an address that is not static.
UINT8 BTM_BleSetRandomStaticAddr(const BD_ADDR addr);

// ----- Within the device manager ----------------------------------------------------------------

// ah of the random address hash function: 24-bit hash of a 24-bit random part, both least
// significant byte first. FALSE when the cipher cannot run.
BOOLEAN btm_ble_ah(const BT_OCTET16 irk, const UINT8 prand[3], UINT8 hash[3]);
BOOLEAN btm_ble_addr_resolvable(const BD_ADDR rpa, tBTM_SEC_DEV* p_dev_rec);
BOOLEAN btm_ble_init_pseudo_addr(tBTM_SEC_DEV* p_dev_rec, const BD_ADDR new_pseudo_addr);
typedef void(tBTM_BLE_RESOLVE_CBACK)(tBTM_SEC_DEV* p_match, void* p_data);
void btm_ble_resolve_random_addr(const BD_ADDR random_bda, tBTM_BLE_RESOLVE_CBACK* p_cback, void* p_data);
tBTM_SEC_DEV* btm_find_dev_by_identity_addr(const BD_ADDR bd_addr, UINT8 addr_type);
BOOLEAN btm_identity_addr_to_random_pseudo(BD_ADDR bd_addr, UINT8* p_addr_type, BOOLEAN refresh);
BOOLEAN btm_random_pseudo_to_identity_addr(BD_ADDR random_pseudo, UINT8* p_static_addr_type);
void btm_ble_refresh_peer_rpa(const BD_ADDR pseudo_bda, const BD_ADDR rpa, UINT8 rra_type);
void btm_ble_set_local_conn_addr(const BD_ADDR peer_bda, const BD_ADDR local_rpa);
void btm_gen_resolvable_private_addr(void);
// Our random address in use (most significant byte first).
void btm_ble_get_private_addr(BD_ADDR addr);
// LE Connection Complete and LE Enhanced Connection Complete parameters.
void btm_ble_conn_complete(const UINT8* p, UINT16 len, BOOLEAN enhanced);

// Puts the privacy layer into the seams of the BTU, device control and the LE layer.
void btm_ble_privacy_install_seams(void);
void btm_ble_privacy_seams_reset(void);
