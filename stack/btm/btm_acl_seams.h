// Calls of the ACL link layer and of L2CAP into the device-manager parts that are not written yet:
// security access checks and incoming connections, link security events, the security device
// records, the inquiry database, power modes, SCO links and the local controller's properties.
// Each call has a replaceable default; the owner of the real function puts it into `btm_acl_seams`
// at start-up, and btm_acl_seams_reset() restores every default (tests).
//
// Defaults: every access check is granted at once; an incoming ACL request goes to L2CAP; a
// security disconnect is sent as HCI Disconnect; a small device-record table serves link creation
// and paging; the inquiry database knows no device; power modes are always active; no SCO link
// exists; the controller is a BR/EDR controller of HCI version 4 without role switch and without
// a vendor extension.
#pragma once

#include "gki/gki.h"
#include "base/bt_types.h"
#include "stack/btm/btm_api.h"

// Connection type bits of an access check.
constexpr UINT8 BTM_SEC_CONN_ORIGINATOR = 0x01;
constexpr UINT8 BTM_SEC_CONN_UCD = 0x02;

// Access-check completion: address, transport, the caller's reference, device-manager status.
typedef void(tBTM_SEC_CALLBACK)(const BD_ADDR bd_addr, UINT8 transport, void* p_ref_data,
                                UINT8 result);

struct tBTM_SEC_SERV_REC;

constexpr int BTM_MAX_REM_BD_NAME_LEN = 100;
constexpr int BTM_SEC_FEATURE_PAGES = 3;

// The security device record: one per remote device the device manager has met. The security
// manager owns the table; ACL links, paging and L2CAP read and write the link-dependent fields.
struct tBTM_SEC_DEV {
  tBTM_SEC_SERV_REC* p_cur_service;  // service of the access check in progress
  tBTM_SEC_CALLBACK* p_callback;     // completion of the pending access check or encryption
  void* p_ref_data;
  UINT32 timestamp;  // smaller is older
  UINT32 trusted_mask[2];
  UINT16 hci_handle;    // 0xFFFF without a BR/EDR link
  UINT16 clock_offset;  // bit 15 set: valid
  BD_ADDR bd_addr;
  DEV_CLASS dev_class;
  LINK_KEY link_key;
  UINT16 sec_flags;
  UINT8 sec_bd_name[BTM_MAX_REM_BD_NAME_LEN + 1];
  UINT8 features[BTM_SEC_FEATURE_PAGES][8];
  UINT8 num_read_pages;
  UINT8 sec_state;
  BOOLEAN is_originator;
  BOOLEAN role_master;
  BOOLEAN is_ucd;
  UINT16 security_required;
  BOOLEAN link_key_not_sent;
  UINT8 link_key_type;
  BOOLEAN link_key_changed;
  UINT8 sm4;
  UINT8 rmt_io_caps;
  UINT8 rmt_auth_req;
  UINT16 ble_hci_handle;  // 0xFFFF without an LE link
  UINT8 br_enc_key_size;
  UINT8 enc_key_size;
  // LE block.
  BD_ADDR pseudo_addr;
  UINT8 ble_addr_type;
  UINT8 static_addr_type;
  BD_ADDR static_addr;
  UINT8 in_controller_list;
  UINT8 resolving_list_index;
  BD_ADDR cur_rand_addr;
  UINT8 active_addr_type;
  UINT8 key_type;
  BT_OCTET16 irk;
  BT_OCTET16 pltk;
  BT_OCTET16 pcsrk;
  BT_OCTET16 lltk;
  BT_OCTET16 lcsrk;
  BT_OCTET8 rand;
  UINT16 ediv;
  UINT16 div;
  BT_OCTET8 local_rand;  // the Rand we sent with our LTK (lltk), beside its DIV
  UINT8 sec_level;
  UINT8 key_size;
  UINT8 srk_sec_level;
  UINT8 local_csrk_sec_level;
  UINT32 counter;
  UINT32 local_counter;
  // End of the LE block.
  UINT8 device_type;
  UINT16 min_conn_int;
  UINT16 max_conn_int;
  UINT16 slave_latency;
  UINT16 supervision_tout;
  UINT8 rs_disc_pending;
  UINT8 last_author_service_id;
  // The encryption change waits for Read_Encryption_Key_Size before it counts.
  BOOLEAN enc_key_size_pending;
};
using tBTM_ACL_DEV_REC = tBTM_SEC_DEV;

// Record in use (sec_flags).
constexpr UINT16 BTM_SEC_IN_USE = 0x0080;
constexpr int BTM_ACL_DEFAULT_DEV_RECS = 25;

// Power modes as BTM_SetPowerMode takes them.
constexpr UINT8 BTM_PM_MD_ACTIVE = 0;
constexpr UINT8 BTM_PM_MD_HOLD = 1;
constexpr UINT8 BTM_PM_MD_SNIFF = 2;
constexpr UINT8 BTM_PM_MD_PARK = 3;
constexpr UINT8 BTM_PM_SET_ONLY_ID = 0x80;

struct tBTM_ACL_SEAMS {
  // Security access checks.
  UINT8 (*btm_sec_l2cap_access_req)(const BD_ADDR bd_addr, UINT16 psm, UINT16 handle,
                                    UINT8 conn_type, tBTM_SEC_CALLBACK* p_callback,
                                    void* p_ref_data);
  void (*btm_sec_abort_access_req)(const BD_ADDR bd_addr);
  void (*btm_sec_conn_req)(const BD_ADDR bd_addr, const DEV_CLASS dev_class);
  // Security service records.
  void (*btm_sec_clr_temp_auth_service)(const BD_ADDR bd_addr);
  UINT8 (*btm_sec_clr_service_by_psm)(UINT16 psm);
  // Link security events.
  UINT8 (*btm_sec_disconnect)(UINT16 handle, UINT8 reason);
  void (*btm_sec_connected)(const BD_ADDR bd_addr, UINT16 handle, UINT8 status, UINT8 enc_mode);
  void (*btm_sec_disconnected)(UINT16 handle, UINT8 reason);
  UINT8 (*btm_acl_disc_reason)(void);  // the stored last disconnect reason
  void (*btm_set_acl_disc_reason)(UINT8 reason);
  // Security device records.
  tBTM_ACL_DEV_REC* (*btm_find_dev)(const BD_ADDR bd_addr);
  tBTM_ACL_DEV_REC* (*btm_find_or_alloc_dev)(const BD_ADDR bd_addr);
  tBTM_ACL_DEV_REC* (*btm_find_dev_by_handle)(UINT16 handle);
  UINT8 (*btm_sec_mode)(void);
  void (*btm_sec_resubmit)(const BD_ADDR bd_addr);  // L2CAP requests waiting for this device
  // Inquiry database: page-scan values of a peer seen in an inquiry.
  BOOLEAN (*btm_inq_db_read)(const BD_ADDR bd_addr, UINT8* p_page_scan_rep_mode,
                             UINT8* p_page_scan_mode, UINT16* p_clock_offset);
  // Power modes.
  void (*btm_pm_sm_alloc)(UINT8 acl_index);
  UINT8 (*BTM_SetPowerMode)(UINT8 pm_id, const BD_ADDR bd_addr, UINT8 mode);
  UINT8 (*btm_pm_current_mode)(const BD_ADDR bd_addr);
  BOOLEAN (*btm_pm_is_pending)(UINT16 handle);
  // SCO links.
  BOOLEAN (*btm_is_sco_active_by_bdaddr)(const BD_ADDR bd_addr);
  void (*btm_sco_acl_removed)(const BD_ADDR bd_addr);
  void (*btm_remove_sco_links)(const BD_ADDR bd_addr);
  UINT8 (*BTM_GetNumScoLinks)(void);
  BOOLEAN (*btm_sco_connected_to)(const BD_ADDR bd_addr);
  void (*btm_sco_chk_pend_rolechange)(UINT16 handle);
  // The local controller, as bring-up reads it.
  const UINT8* (*btm_local_features)(UINT8 page);  // 8 bytes, pages 0 and 1
  UINT8 (*btm_local_hci_version)(void);
  const UINT8* (*btm_local_supported_cmds)(void);  // 64 bytes
  UINT16 (*btm_supported_acl_pkt_types)(void);
  UINT16 (*btm_acl_buf_count)(void);
  // The supervision timeout given to every new BR/EDR link.
  UINT16 (*btm_default_link_super_tout)(void);
  // The controller-vendor callback (event, record -> result); 0 (not handled) while none is
  // installed.
  UINT8 (*btm_vendor_event)(UINT8 event, void* p_data);
  // Every completed role change of a link, ours or the peer's, successful or not (the BTA hub).
  void (*btm_role_changed)(const BD_ADDR bd_addr, UINT8 new_role, UINT8 hci_status);
};

extern tBTM_ACL_SEAMS btm_acl_seams;
void btm_acl_seams_reset(void);

// The default device-record table, for tests that look inside it.
extern tBTM_ACL_DEV_REC btm_acl_default_dev_recs[BTM_ACL_DEFAULT_DEV_RECS];
// Local features the defaults report; tests may change them.
extern UINT8 btm_acl_default_local_features[2][8];
