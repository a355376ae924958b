// Calls of the BTU into the layers above and beside it (device manager, L2CAP, SCO, security,
// LE, coexistence, BTA, OBEX, the application). Each call has a replaceable default so that the
// BTU runs before those layers exist: a layer puts its own function into `btu_seams` at start-up,
// before BTA_InitializeBluetooth; btu_seams_reset() restores every default (tests).
//
// HCI event sinks get the event's parameters and their length; the dispatcher has already checked
// that the length covers the event's fixed fields and every count it carries, so a sink may read
// those fields without further checks. Handles and addresses are still in wire order (address
// least significant byte first, STREAM_TO_BDADDR turns it round).
//
// Defaults: init and reporting calls do nothing; buffers handed to a default are freed; commands
// and ACL data go to the HCI services task (bte_hcisu_send); the device
// manager defaults bring the controller up with HCI_Reset and Read_BD_ADDR and report the device
// up once the reset completes.
#pragma once

#include "gki/gki.h"
#include "base/bt_types.h"

typedef void(tBTU_VOID_FN)(void);
typedef void(tBTU_BUF_FN)(BT_HDR* p_buf);
// An HCI event sink: controller id, parameters, parameter length.
typedef void(tBTU_EVT_SINK)(UINT8 controller_id, const UINT8* p, UINT16 len);
// A Command Complete receiver: opcode, return parameters (status first) and their length, the
// command's callback word (vendor, LE_Encrypt, LE_Rand), controller id.
typedef void(tBTU_CMPL_SINK)(UINT16 opcode, const UINT8* p, UINT16 len, void* p_cback,
                             UINT8 controller_id);
// A Command Status receiver: opcode, status, the command's parameters (null when not known) and
// their length, controller id.
typedef void(tBTU_STATUS_SINK)(UINT16 opcode, UINT8 status, const UINT8* p_cmd, UINT16 cmd_len,
                               UINT8 controller_id);

// Timer types the owner registry covers (every layer's BTU_TTYPE_* is below this).
constexpr UINT16 BTU_MAX_TIMER_TYPES = 64;
// The owner of a timer type gets each expired entry of that type (already off its list).
typedef void(tBTU_TIMER_OWNER)(UINT16 type, tGKI_TIMER_LIST_ENT* p_tle);

// Start-up calls, in the order the BTU task and stack start-up make them.
#define BTU_INIT_SEAMS(X)                                                                    \
  X(btm_core_init) X(l2c_init) X(sdp_init) X(gatt_init) X(srvc_eng_init) X(SMP_Init)       \
  X(btm_ble_init) X(BTE_ZivaInit) X(RFCOMM_Init) X(SPP_Init) X(DUN_Init) X(OBX_Init)        \
  X(BIP_Init) X(GOEP_Init) X(FTP_Init) X(OPP_Init) X(BPP_Init) X(BNEP_Init) X(PAN_Init)     \
  X(A2D_Init) X(VDP_Init) X(AVRC_Init) X(GAP_Init) X(HID_DevInit) X(HID_HostInit)          \
  X(bta_sys_init) X(bta_sys_timer_update)

// HCI event sinks, named after their receivers.
#define BTU_EVT_SEAMS(X)                                                                       \
  X(inq_complete_evt) X(inq_results_std) X(inq_results_rssi) X(inq_results_ext)                 \
  X(acl_conn_complete) X(sec_connected) X(l2c_link_conn_comp) X(sco_connected) X(sec_conn_req) \
  X(sco_conn_req) X(sco_removed) X(sec_disconnected) X(sec_auth_complete)                      \
  X(acl_rmt_name_complete) X(rmt_name)                                                         \
  X(sec_rmt_name) X(acl_encrypt_change) X(sec_encrypt_change) X(acl_link_key_change)           \
  X(sec_master_key_comp) X(acl_rmt_features) X(acl_rmt_version) X(acl_rmt_ext_features)        \
  X(acl_qos_setup_comp) X(l2c_role_change) X(acl_role_change) X(l2c_num_completed_pkts)        \
  X(sco_mode_change) X(pm_mode_change) X(hd_pm_mode_change) X(dev_return_link_keys)            \
  X(l2c_pin_code_req) X(sec_pin_code_req) X(sec_link_key_req) X(sec_link_key_notif)             \
  X(acl_clock_offset) X(sec_clock_offset) X(l2c_qos_violation) X(sco_esco_conn_comp)            \
  X(sco_esco_conn_chg) X(pm_sniff_subrating) X(sec_enc_key_refresh) X(sec_io_cap_req)          \
  X(sec_io_cap_rsp) X(sec_user_conf_req) X(sec_passkey_notif) X(sec_passkey_req)               \
  X(sec_rem_oob_req) X(sec_simple_pair_comp) X(sec_keypress_notif) X(acl_link_super_tout_chg)  \
  X(sec_rmt_host_features) X(dev_vendor_event) X(ble_conn_complete) X(ble_enh_conn_complete)   \
  X(ble_adv_report) X(l2c_ble_conn_update) X(ble_rmt_features) X(ble_ltk_req)                  \
  X(l2c_ble_rc_param_req) X(l2c_ble_data_length_change)

// Command Complete receivers.
#define BTU_CMPL_SEAMS(X)                                                                      \
  X(inq_cancel_complete) X(sec_create_conn_cancel) X(acl_read_policy) X(btm_reset_complete)    \
  X(inq_event_filter) X(dev_stored_link_keys) X(dev_local_name) X(acl_tx_power)                \
  X(coex_cmd_complete) X(dev_host_support) X(sec_local_oob) X(inq_tx_power)                    \
  X(dev_reset_sequence) X(acl_link_quality_rssi) X(ble_adv_enable) X(ble_conn_failed_cmpl)     \
  X(ble_white_list) X(ble_rand_enc_complete) X(ble_resolving_list) X(sec_enc_key_size)        \
  X(ble_rand_addr_complete)

// Command Status receivers (failures, and the power manager for every status).
#define BTU_STATUS_SEAMS(X)                                                                    \
  X(pm_cmd_status) X(sco_unpark_failed) X(inq_status_failed) X(sec_conn_failed)                \
  X(l2c_conn_failed) X(sec_auth_failed) X(sec_encrypt_failed) X(acl_link_key_failed)           \
  X(rmt_name_failed) X(sec_rmt_name_failed) X(acl_ext_features_failed) X(sco_conn_failed)      \
  X(acl_qos_failed) X(acl_role_change_failed) X(l2c_role_change_failed) X(coex_cmd_failed)     \
  X(ble_conn_failed) X(acl_page_failed) X(l2c_disc_failed)

struct tBTU_SEAMS {
#define BTU_SEAM_VOID(name) tBTU_VOID_FN* name;
#define BTU_SEAM_EVT(name) tBTU_EVT_SINK* name;
#define BTU_SEAM_CMPL(name) tBTU_CMPL_SINK* name;
#define BTU_SEAM_STATUS(name) tBTU_STATUS_SINK* name;
  BTU_INIT_SEAMS(BTU_SEAM_VOID)
  BTU_EVT_SEAMS(BTU_SEAM_EVT)
  BTU_CMPL_SEAMS(BTU_SEAM_CMPL)
  BTU_STATUS_SEAMS(BTU_SEAM_STATUS)
#undef BTU_SEAM_VOID
#undef BTU_SEAM_EVT
#undef BTU_SEAM_CMPL
#undef BTU_SEAM_STATUS

  // Disconnection Complete: TRUE when L2CAP knew the link (otherwise the SCO manager gets it).
  BOOLEAN (*l2c_link_disc)(UINT8 controller_id, const UINT8* p, UINT16 len);

  // Lower edge: a command or ACL packet to the HCI services task (bte_hcisu_send), or, while
  // HCI runs over IPC, to the light stack (btm_uipc_send_buf). Both take the buffer.
  void (*hci_send)(BT_HDR* p_buf, UINT16 event);
  tBTU_BUF_FN* uipc_send_buf;
  // Line speed of a COM transport: TRUE the IPC speed, FALSE the normal one (no-op on USB).
  void (*com_set_ipc_line_speed)(BOOLEAN ipc);
  // A 2-byte IPC message to the light stack (event 0x9002).
  void (*uipc_send)(UINT16 ipc_event, UINT16 len, const UINT8* p_data);

  // ACL paging gate for Create_Connection and Remote_Name_Request (takes the buffer; the default
  // sends it at once), the end of paging after a reset, and the disconnecting mark.
  void (*acl_paging)(BT_HDR* p_buf, const BD_ADDR bd_addr);
  tBTU_VOID_FN* acl_reset_paging;
  void (*acl_set_disconnecting)(BOOLEAN disconnecting);
  // HCI_Disconnect for this handle has been handed on (the handle may be one L2CAP never knew).
  void (*l2c_disc_sent)(UINT16 handle);

  // Device manager.
  UINT8 (*btm_dev_state)(void);  // 0 = waiting for the reset to complete
  void (*btm_report_dev_status)(UINT8 status);
  BOOLEAN (*BTM_IsDeviceUp)(void);
  void (*BTM_GetLocalDeviceAddr)(BD_ADDR bd_addr);
  tBTU_VOID_FN* BTM_DeviceReset;  // hardware error while up

  // Mailbox routes that hand the buffer on (the receiver owns it).
  tBTU_BUF_FN* l2c_rcv_acl_data;
  tBTU_BUF_FN* sco_rcv_data;
  tBTU_BUF_FN* l2c_link_segments_xmitted;
  tBTU_BUF_FN* btm_ipc_dispatch_evt;
  tBTU_BUF_FN* bta_sys_event;
  // OBEX-family routes; the receiver gets the data behind the header and must not keep it.
  void (*obex_msg)(UINT16 route, void* p_data);

  // Timer owners by type (btu_register_timer_owner).
  tBTU_TIMER_OWNER* timer_owner[BTU_MAX_TIMER_TYPES];

  // The BTU task ends (stack stop): GAP frees the peer reads still waiting for their link, GATT
  // gives back the database buffers it keeps for the stack's lifetime, and L2CAP the packets it
  // holds for links not (or no longer) known.
  tBTU_VOID_FN* gap_free;
  tBTU_VOID_FN* gatt_free;
  tBTU_VOID_FN* l2c_free;

  // Application start: creates the tasks BTUI_APP (5) and MMI Task (0) with bte_create_task.
  // Null: start-up creates both as idle tasks.
  tBTU_VOID_FN* app_create_tasks;
  // Protocol trace decoders' option mask, and the NV store/timer-resolution calls of start-up.
  void (*set_decoder_options)(UINT32 mask);
};

extern tBTU_SEAMS btu_seams;
void btu_seams_reset(void);

// Makes `p_owner` the owner of the layer timer type `type`, on the 1-second list and, for the types
// the quick list serves (3 and 42), there too. Each type has one owner, so layers register their
// own types in any order and never pass on another layer's expiries. Null removes the owner: the
// type's expiries are dropped. FALSE (nothing changed) for a type that is not a layer timer type
// (the BTU serves 13 and 44 itself; unlisted types use btu_register_timer).
BOOLEAN btu_register_timer_owner(UINT16 type, tBTU_TIMER_OWNER* p_owner);

// What the device-manager defaults have seen (for start-up without a device manager).
struct tBTU_DEFAULT_DEV {
  BOOLEAN device_up;
  UINT8 state;  // 0 waiting for reset, 1 up
  BD_ADDR local_addr;
  UINT8 last_status;  // last device status reported
};
extern tBTU_DEFAULT_DEV btu_default_dev;
