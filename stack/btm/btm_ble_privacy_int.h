// Private to the LE privacy layer and LE vendor extensions: the privacy control block and the
// resolving list's internal entries.
#pragma once

#include "gki/gki.h"
#include "stack/btm/btm_ble_privacy.h"
#include "stack/btm/btm_sec_int.h"

// Local LE features byte 0 bit 6: LL privacy.
constexpr UINT8 BTM_LE_FEAT_LL_PRIVACY = 0x40;
// The largest resolving list a controller can report (a one-byte size).
constexpr int BTM_BLE_MAX_RL_SIZE = 255;

// Resolving-list operations, as the vendor command's sub-operations number them.
constexpr UINT8 BTM_BLE_META_ADD_IRK_ENTRY = 0x02;
constexpr UINT8 BTM_BLE_META_REMOVE_IRK_ENTRY = 0x03;
constexpr UINT8 BTM_BLE_META_CLEAR_IRK_LIST = 0x04;
constexpr UINT8 BTM_BLE_META_READ_IRK_ENTRY = 0x0D;

struct tBTM_BLE_RL_PENDING {
  BD_ADDR bd_addr;
  UINT8 op;
};

// A new local address made while a direct connection was being set up, set once that ends.
struct tBTM_PRIVACY_ADDR_WAIT {
  BOOLEAN waiting;
  BD_ADDR addr;
};

struct tBTM_BLE_PRIVACY_CB {
  BD_ADDR private_addr;  // the random address the controller uses, most significant byte first
  tBTM_PRIVACY_ADDR_WAIT addr_wait;
  // The address of the LE Set Random Address in flight, taken on when it succeeds. Renewals are
  // minutes apart, so one is in flight at most.
  tBTM_PRIVACY_ADDR_WAIT addr_sent;
  BOOLEAN busy;          // a resolution search runs
  tGKI_TIMER_LIST_ENT rpa_timer;
  // Resolving list.
  UINT8 max_irk_list_sz;  // 0: none
  UINT8 resolving_list_avail_size;
  UINT8 irk_index_mask[(BTM_BLE_MAX_RL_SIZE + 7) / 8];  // vendor list slots in use
  // Operations sent and not yet answered, oldest first; the count keeps a full ring apart from an
  // empty one.
  tBTM_BLE_RL_PENDING pending[BTM_BLE_MAX_RL_SIZE];
  UINT8 q_next, q_pending, q_count;
  UINT8 rl_state;
  UINT8 suspended;  // activities stopped for a list change (0x04 adv, 0x02 scan, 0x01 bg conn)
};
extern tBTM_BLE_PRIVACY_CB btm_ble_privacy_cb;

// The resolving list (btm_ble_rl.cpp).
void btm_ble_resolving_list_init(UINT8 max_irk_list_sz);
void btm_ble_clear_resolving_list(void);
BOOLEAN btm_ble_resolving_list_load_dev(tBTM_SEC_DEV* p_dev_rec);
void btm_ble_resolving_list_remove_dev(tBTM_SEC_DEV* p_dev_rec);
UINT8 btm_ble_read_resolving_list_entry(tBTM_SEC_DEV* p_dev_rec);
void btm_ble_enable_resolving_list(UINT8 rl_mask);
BOOLEAN btm_ble_disable_resolving_list(UINT8 rl_mask, BOOLEAN to_resume);
void btm_ble_enable_resolving_list_for_platform(UINT8 rl_mask);
void btm_ble_add_resolving_list_entry_complete(const UINT8* p, UINT16 len);
void btm_ble_remove_resolving_list_entry_complete(const UINT8* p, UINT16 len);
void btm_ble_clear_resolving_list_complete(const UINT8* p, UINT16 len);
void btm_ble_read_resolving_list_entry_complete(const UINT8* p, UINT16 len);
void btm_ble_resolving_list_vsc_op_cmpl(tBTM_VSC_CMPL* p_params);
void btm_ble_rl_install_seams(void);
