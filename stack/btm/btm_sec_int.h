// Private to the security manager: its control block, the service security records, the pending
// queue and the calls between its parts (records, settings, access checks, pairing, events).
#pragma once

#include "stack/btu/hci_status.h"

#include "gki/gki.h"
#include "base/trace.h"
#include "stack/btm/btm_int.h"  // btm_cb (trace level, device control) and the BTM_TRACE_* lines
#include "stack/btm/btm_sec.h"
#include "stack/smp/smp_api.h"  // SMP_STARTED


constexpr UINT16 BTM_SEC_INVALID_HANDLE = 0xFFFF;
constexpr UINT8 BTM_SEC_PSM_SDP = 1;
constexpr UINT16 BTM_SEC_DYNAMIC_PSM_START = 0x1001;
constexpr UINT8 BTM_SEC_SERVICE_ID_LIMIT = 55;  // ids from here on were never asked about
constexpr UINT8 BTM_SEC_SMALLEST_KEY_SIZE = 7;  // bytes; shorter keys are refused
constexpr UINT8 BTM_SEC_MAX_KEY_SIZE = 16;
constexpr UINT8 BTM_SEC_MODE4_LEVEL_BITS = 0;
constexpr UINT32 BTM_SEC_TIMEOUT_VALUE = 35;  // seconds, the pairing guard
constexpr UINT32 BTM_SEC_DISC_WAIT_SEC = 2;
constexpr UINT32 BTM_SEC_MAX_COLLISION_DELAY_MS = 500;
constexpr UINT32 BTM_SEC_COLLISION_RETRY_SEC = 2;
constexpr UINT32 BTM_MAX_PASSKEY_VAL = 999999;

// Service record security_flags: record in use.
constexpr UINT16 BTM_SEC_SERV_IN_USE = 0x0080;
// Connection types of a registration.
constexpr UINT8 CONN_ORIENT_TERM = 0;
constexpr UINT8 CONN_ORIENT_ORIG = 1;
constexpr UINT8 CONNLESS_TERM = 2;
constexpr UINT8 CONNLESS_ORIG = 3;

// Pairing states.
enum : UINT8 {
  BTM_PAIR_STATE_IDLE,
  BTM_PAIR_STATE_GET_REM_NAME,
  BTM_PAIR_STATE_WAIT_PIN_REQ,
  BTM_PAIR_STATE_WAIT_LOCAL_PIN,
  BTM_PAIR_STATE_WAIT_NUMERIC_CONFIRM,
  BTM_PAIR_STATE_KEY_ENTRY,
  BTM_PAIR_STATE_WAIT_LOCAL_OOB_RSP,
  BTM_PAIR_STATE_WAIT_LOCAL_IOCAPS,
  BTM_PAIR_STATE_INCOMING_SSP,
  BTM_PAIR_STATE_WAIT_AUTH_COMPLETE,
  BTM_PAIR_STATE_WAIT_DISCONNECT,
  BTM_PAIR_NUM_STATES
};

// Pairing flags.
constexpr UINT8 BTM_PAIR_FLAGS_WE_STARTED_DD = 0x01;
constexpr UINT8 BTM_PAIR_FLAGS_PEER_STARTED_DD = 0x02;
constexpr UINT8 BTM_PAIR_FLAGS_DISC_WHEN_DONE = 0x04;
constexpr UINT8 BTM_PAIR_FLAGS_PIN_REQD = 0x08;
constexpr UINT8 BTM_PAIR_FLAGS_PRE_FETCH_PIN = 0x10;
constexpr UINT8 BTM_PAIR_FLAGS_REJECTED_CONNECT = 0x20;
constexpr UINT8 BTM_PAIR_FLAGS_WE_CANCEL_DD = 0x40;
constexpr UINT8 BTM_PAIR_FLAGS_LE_ACTIVE = 0x80;

// The service security record.
struct tBTM_SEC_SERV_REC {
  UINT32 mx_proto_id;
  UINT32 orig_mx_chan_id;
  UINT32 term_mx_chan_id;
  UINT16 psm;
  UINT16 security_flags;
  UINT8 service_id;
  UINT16 ucd_security_flags;
  char orig_service_name[BTM_SEC_SERVICE_NAME_LEN + 1];
  char term_service_name[BTM_SEC_SERVICE_NAME_LEN + 1];
};

// A request kept while another security procedure runs (a GKI buffer in sec_pending_q).
struct tBTM_SEC_QUEUE_ENTRY {
  BD_ADDR bd_addr;
  UINT16 psm;  // 0: an encryption request
  BOOLEAN is_orig;
  tBTM_SEC_CALLBACK* p_callback;
  void* p_ref_data;
  UINT32 mx_proto_id;
  UINT32 mx_chan_id;
  UINT8 transport;
  UINT8 sec_act;  // copy of the encryption request's LE security action
};

// Calls into parts of the device manager and SMP that are not written yet. Defaults: the remote
// name goes through the paging gate as Remote_Name_Request; the inquiry database knows no device;
// LE pairing and LE encryption do not start.
struct tBTM_SEC_SEAMS {
  // Remote name for the security manager; TRUE when the request went out.
  BOOLEAN (*btm_sec_rmt_name_req)(const BD_ADDR bd_addr);
  BOOLEAN (*btm_sec_rmt_name_cancel)(const BD_ADDR bd_addr);
  // The inquiry database entry of an address: class, device type, LE address type.
  BOOLEAN (*btm_inq_db_find)(const BD_ADDR bd_addr, DEV_CLASS dev_class, UINT8* p_dev_type,
                             UINT8* p_ble_addr_type);
  // A peer starts simple pairing: a running inquiry stops; pairing ends: inquiries may start again.
  void (*btm_inq_stop_on_ssp)(void);
  void (*btm_inq_clear_ssp)(void);
  // LE: start SMP pairing (21 when started), cancel it, start LE encryption.
  UINT8 (*smp_pair)(const BD_ADDR bd_addr);
  BOOLEAN (*smp_pair_cancel)(const BD_ADDR bd_addr);
  UINT8 (*btm_ble_set_encryption)(const BD_ADDR bd_addr, UINT8 sec_act, UINT8 link_role);
  void (*btm_ble_link_encrypted)(const BD_ADDR bd_addr, UINT8 status);
  // BTM_SecRegister: LE security registers with SMP and makes the local keys.
  void (*btm_ble_sec_register)(void);
  // LE privacy: TRUE when the record's identity key resolves the (resolvable private) address.
  BOOLEAN (*btm_ble_addr_resolvable)(const BD_ADDR bd_addr, tBTM_SEC_DEV* p_dev_rec);
};
extern tBTM_SEC_SEAMS btm_sec_seams;

struct tBTM_SEC_CB {
  tBTM_SEC_DEV sec_dev_rec[BTM_SEC_MAX_DEVICE_RECORDS];
  UINT32 dev_rec_count;
  // Settings.
  UINT8 security_mode;
  BOOLEAN pairing_disabled;
  BOOLEAN bonding_disabled;
  BOOLEAN connect_only_paired;
  BOOLEAN security_mode_changed;
  BOOLEAN pin_type_changed;
  BOOLEAN sec_req_pending;
  UINT8 cfg_pin_type;
  UINT8 cfg_pin_code_len;
  UINT8 cfg_pin_code[BTM_PIN_CODE_LEN];
  tBTM_APPL_INFO api;
  tBTM_RMT_NAME_CALLBACK* p_rmt_name_callback[BTM_SEC_MAX_RMT_NAME_CALLBACKS];
  tBTM_FILTER_CB* p_conn_filter_cb;
  tBTM_MKEY_CALLBACK* mkey_cback;
  tBTM_SEC_SERV_REC* p_out_serv;
  tBTM_SEC_SERV_REC sec_serv_rec[BTM_SEC_MAX_SERVICE_RECORDS];
  tGKI_BUF_Q sec_pending_q;
  BD_ADDR connecting_bda;
  DEV_CLASS connecting_dc;
  // Pairing.
  UINT8 pairing_state;
  UINT8 pairing_flags;
  BD_ADDR pairing_bda;
  UINT8 pin_code_len;
  UINT8 pin_code[BTM_PIN_CODE_LEN];
  tGKI_TIMER_LIST_ENT pairing_tle;
  UINT8 acl_disc_reason;
  UINT8 loc_io_caps;
  UINT8 loc_auth_req;
  // Collisions and the connect-after-reject retry.
  tGKI_TIMER_LIST_ENT sec_collision_tle;
  tBTM_SEC_DEV* p_collided_dev_rec;
  UINT32 collision_start_time;
  UINT32 max_collision_delay;
};
extern tBTM_SEC_CB btm_sec_cb;

// The local controller, as bring-up read it.
BOOLEAN btm_sec_local_ssp(void);
UINT8 btm_sec_dev_state(void);

// Records.
tBTM_SEC_DEV* btm_find_dev(const BD_ADDR bd_addr);
tBTM_SEC_DEV* btm_find_dev_by_handle(UINT16 handle);
tBTM_SEC_DEV* btm_find_dev_by_sec_state(UINT8 state);
tBTM_SEC_DEV* btm_find_or_alloc_dev(const BD_ADDR bd_addr);
tBTM_SEC_DEV* btm_sec_alloc_dev(const BD_ADDR bd_addr);
void btm_sec_free_dev(tBTM_SEC_DEV* p_dev_rec);
void btm_consolidate_dev(tBTM_SEC_DEV* p_target);
BOOLEAN btm_sec_is_a_bonded_dev(const BD_ADDR bda);
void btm_sec_update_clock_offset(UINT16 handle, UINT16 clock_offset);
void btm_sec_dev_reset_records(void);
UINT16 btm_sec_link_handle(const BD_ADDR bd_addr, UINT8 transport);

// Settings and service records.
void btm_sec_init(UINT8 sec_mode);
void btm_sec_dev_reset(void);
UINT8 btm_sec_clr_service_by_psm(UINT16 psm);
void btm_sec_clr_temp_auth_service(const BD_ADDR bda);
void btm_sec_mkey_comp_event(UINT16 handle, UINT8 status, UINT8 key_flg);
UINT8 btm_sec_mode(void);

// Access checks.
UINT8 btm_sec_l2cap_access_req(const BD_ADDR bd_addr, UINT16 psm, UINT16 handle, UINT8 conn_type,
                               tBTM_SEC_CALLBACK* p_callback, void* p_ref_data);
UINT8 btm_sec_mx_access_request(const BD_ADDR bd_addr, UINT16 psm, BOOLEAN is_originator,
                                UINT32 mx_proto_id, UINT32 mx_chan_id, tBTM_SEC_CALLBACK* p_callback,
                                void* p_ref_data);
void btm_sec_conn_req(const BD_ADDR bda, const DEV_CLASS dc);
UINT8 btm_sec_execute_procedure(tBTM_SEC_DEV* p_dev_rec);
void btm_sec_dev_rec_cback_event(tBTM_SEC_DEV* p_dev_rec, UINT8 res, BOOLEAN is_le);
void btm_sec_check_pending_reqs(void);
void btm_sec_check_pending_enc_req(tBTM_SEC_DEV* p_dev_rec, UINT8 transport, UINT8 encr_enable);
void btm_sec_clean_pending_req_queue(const BD_ADDR remote_bda, UINT8 transport);
void btm_sec_abort_access_req(const BD_ADDR bd_addr);
BOOLEAN btm_sec_is_upgrade_possible(const tBTM_SEC_DEV* p_dev_rec, BOOLEAN is_originator);
void btm_sec_check_upgrade(tBTM_SEC_DEV* p_dev_rec, BOOLEAN is_originator);

// Pairing.
void btm_sec_change_pairing_state(UINT8 new_state);
const char* btm_pair_state_descr(UINT8 state);
void btm_restore_mode(void);
UINT8 btm_sec_dd_create_conn(tBTM_SEC_DEV* p_dev_rec);
void btm_sec_bond_cancel_complete(void);
void btm_sec_pin_code_request(const BD_ADDR p_bda);
void btm_sec_link_key_request(const BD_ADDR p_bda);
void btm_sec_link_key_notification(const BD_ADDR p_bda, const UINT8* p_link_key, UINT8 key_type);
void btm_io_capabilities_req(const BD_ADDR p_bda);
void btm_io_capabilities_rsp(const BD_ADDR p_bda, UINT8 io_cap, UINT8 oob_data, UINT8 auth_req);
void btm_proc_sp_req_evt(UINT8 event, const BD_ADDR p_bda, UINT32 value);
void btm_keypress_notif_evt(const BD_ADDR p_bda, UINT8 notif_type);
void btm_read_local_oob_complete(const UINT8* p, UINT16 len);
void btm_rem_oob_req(const BD_ADDR p_bda);
void btm_simple_pair_complete(const BD_ADDR p_bda, UINT8 status);
void btm_sec_rmt_host_support_feat_evt(const BD_ADDR p_bda, UINT8 features_0);
void btm_sec_rmt_name_request_complete(const BD_ADDR p_bd_addr, const UINT8* p_bd_name, UINT8 status);
void btm_create_conn_cancel_complete(UINT8 status);
void btm_sec_pairing_timeout(tGKI_TIMER_LIST_ENT* p_tle);
void btm_sec_auth_payload_tout(void);

// Link security events.
void btm_sec_auth_complete(UINT16 handle, UINT8 status);
void btm_sec_encrypt_change(UINT16 handle, UINT8 status, UINT8 encr_enable);
void btm_sec_enc_key_size_complete(UINT8 status, UINT16 handle, UINT8 key_size);
void btm_sec_connected(const BD_ADDR bda, UINT16 handle, UINT8 status, UINT8 enc_mode);
void btm_sec_disconnected(UINT16 handle, UINT8 reason);
UINT8 btm_sec_disconnect(UINT16 handle, UINT8 reason);
UINT8 btm_sec_send_hci_disconnect(tBTM_SEC_DEV* p_dev_rec, UINT8 reason, UINT16 conn_handle);
void btm_sec_connect_after_reject_timeout(tGKI_TIMER_LIST_ENT* p_tle);
void btm_sec_collision_timeout(tGKI_TIMER_LIST_ENT* p_tle);
void btm_sec_auth_collision(UINT16 handle);
UINT8 btm_get_acl_disc_reason(void);
void btm_set_acl_disc_reason(UINT8 reason);

// Shared helpers.
BOOLEAN btm_sec_br_link_up(const tBTM_SEC_DEV* p_dev_rec);
void btm_sec_start_pairing_timer(UINT32 seconds);
// Copies `name` into a record's 101-byte name field (at most 100 characters).
void btm_sec_copy_name(UINT8* dst, const UINT8* name);
