// ACL links of the device manager: one record per ACL link, link-up/link-down reports to one
// client, the remote version and feature pages, the per-link operations (role switch, policy,
// supervision timeout, packet types, reads with a result callback) and the page queue that lets
// only one page run at a time. Runs in the BTU task.
#pragma once

#include "gki/gki.h"
#include "base/bt_types.h"
#include "stack/btm/btm_acl_seams.h"

constexpr int MAX_L2CAP_LINKS_BTM = 7;
constexpr UINT8 BTM_MAX_SCN = 31;
constexpr UINT16 BTM_DEFAULT_LINK_SUPER_TOUT = 32000;  // slots, 20 s
constexpr UINT32 BTM_DEV_REPLY_TIMEOUT = 3;            // seconds

// ACL packet types (HCI bits; the EDR bits mean "may not be used").
constexpr UINT16 BTM_ACL_PKT_TYPES_MASK_DM1 = 0x0008;
constexpr UINT16 BTM_ACL_PKT_TYPES_MASK_DH1 = 0x0010;
constexpr UINT16 BTM_ACL_PKT_TYPES_MASK_DM3 = 0x0400;
constexpr UINT16 BTM_ACL_PKT_TYPES_MASK_DH3 = 0x0800;
constexpr UINT16 BTM_ACL_PKT_TYPES_MASK_DM5 = 0x4000;
constexpr UINT16 BTM_ACL_PKT_TYPES_MASK_DH5 = 0x8000;
constexpr UINT16 BTM_ACL_PKT_TYPES_MASK_NO_2_DH1 = 0x0002;
constexpr UINT16 BTM_ACL_PKT_TYPES_MASK_NO_3_DH1 = 0x0004;
constexpr UINT16 BTM_ACL_PKT_TYPES_MASK_NO_2_DH3 = 0x0100;
constexpr UINT16 BTM_ACL_PKT_TYPES_MASK_NO_3_DH3 = 0x0200;
constexpr UINT16 BTM_ACL_PKT_TYPES_MASK_NO_2_DH5 = 0x1000;
constexpr UINT16 BTM_ACL_PKT_TYPES_MASK_NO_3_DH5 = 0x2000;
constexpr UINT16 BTM_ACL_SUPPORTED_PKTS_MASK = 0xCC18;
constexpr UINT16 BTM_ACL_EXCEPTION_PKTS_MASK = 0x3306;

// Link policy bits.
constexpr UINT16 HCI_ENABLE_MASTER_SLAVE_SWITCH = 0x0001;
constexpr UINT16 HCI_ENABLE_HOLD_MODE = 0x0002;
constexpr UINT16 HCI_ENABLE_SNIFF_MODE = 0x0004;
constexpr UINT16 HCI_ENABLE_PARK_MODE = 0x0008;

// Link roles.
constexpr UINT8 BTM_ROLE_MASTER = 0;
constexpr UINT8 BTM_ROLE_SLAVE = 1;

// Role-switch and link-key-change states.
constexpr UINT8 BTM_ACL_SWKEY_STATE_IDLE = 0;
constexpr UINT8 BTM_ACL_SWKEY_STATE_MODE_CHANGE = 1;
constexpr UINT8 BTM_ACL_SWKEY_STATE_ENCRYPTION_OFF = 2;
constexpr UINT8 BTM_ACL_SWKEY_STATE_SWITCHING = 3;
constexpr UINT8 BTM_ACL_SWKEY_STATE_ENCRYPTION_ON = 4;
constexpr UINT8 BTM_ACL_SWKEY_STATE_IN_PROGRESS = 5;

struct tACL_CONN {
  UINT16 hci_handle;
  UINT16 pkt_types_mask;
  UINT16 clock_offset;
  BD_ADDR remote_addr;
  DEV_CLASS remote_dc;
  BD_NAME remote_name;
  UINT16 manufacturer;
  UINT16 lmp_subversion;
  UINT16 link_super_tout;
  UINT8 peer_lmp_features[HCI_EXT_FEATURES_PAGE_MAX + 1][HCI_FEATURE_BYTES_PER_PAGE];
  UINT8 num_read_pages;
  UINT8 lmp_version;
  BOOLEAN in_use;
  UINT8 link_role;
  BOOLEAN link_up_issued;
  UINT8 switch_role_state;
  UINT8 change_key_state;
  UINT8 encrypt_state;
  UINT8 transport;
  UINT32 vnd_feature_bits;  // the controller's per-link vendor features (0xFCF5)
  // LE: the address and type our side used on the link (the LE privacy layer sets them).
  UINT8 conn_addr_type;
  BD_ADDR conn_addr;
  // LE: the peer's address and type as the connection complete gave them, the one on the air (a
  // resolvable private address, not the identity it resolved to); all zero until then.
  UINT8 active_remote_addr_type;
  BD_ADDR active_remote_addr;
};

// Encryption sub-states shared by a role switch and a link key change that pause encryption.
constexpr UINT8 BTM_ACL_ENCRYPT_STATE_IDLE = 0;
constexpr UINT8 BTM_ACL_ENCRYPT_STATE_ENCRYPT_OFF = 1;  // off requested
constexpr UINT8 BTM_ACL_ENCRYPT_STATE_TEMP_FUNC = 2;    // off for the procedure
constexpr UINT8 BTM_ACL_ENCRYPT_STATE_ENCRYPT_ON = 3;   // on requested

// Result records handed to the callbacks of the per-link requests. `status` is BTM_SUCCESS or
// BTM_ERR_PROCESSING (controller failure or no answer within 3 s); the address is the link's,
// all zero when the answer named no known link.
struct tBTM_RSSI_RESULTS {
  UINT8 status;
  UINT8 hci_status;
  INT8 rssi;
  BD_ADDR rem_bda;
};
struct tBTM_LINK_QUALITY_RESULTS {
  UINT8 status;
  UINT8 hci_status;
  UINT8 link_quality;
  BD_ADDR rem_bda;
};
struct tBTM_TX_POWER_RESULTS {
  UINT8 status;
  UINT8 hci_status;
  INT8 tx_power;
  BD_ADDR rem_bda;
};
struct tBTM_LNK_POLICY_RESULTS {
  UINT8 status;
  UINT8 hci_status;
  BD_ADDR rem_bda;
  UINT16 settings;
};
// QoS_Setup's outcome: the HCI status as received (BTM_ERR_PROCESSING after a time-out), the
// handle and the flow spec the controller answered with (all zero when none came).
struct tBTM_QOS_SETUP_CMPL {
  UINT8 status;
  UINT16 handle;
  FLOW_SPEC flow;
};
struct tBTM_ROLE_SWITCH_CMPL {
  UINT8 hci_status;
  UINT8 new_role;
  BD_ADDR remote_bd_addr;
};
struct tBTM_CHANGE_KEY_CMPL {
  UINT8 hci_status;
  BD_ADDR remote_bd_addr;
};

// The requests that wait for one answer each, with a 3-second guard.
enum : UINT8 {
  BTM_ACL_REQ_LINK_POLICY,
  BTM_ACL_REQ_RSSI,
  BTM_ACL_REQ_LINK_QUALITY,
  BTM_ACL_REQ_QOS,
  BTM_ACL_REQ_TX_POWER,
  BTM_ACL_NUM_REQS
};
struct tBTM_ACL_REQ {
  tGKI_TIMER_LIST_ENT timer;
  tBTM_CMPL_CB* p_cb;
};

typedef void(tBTM_ACL_DB_CHANGE_CB)(const BD_ADDR p_bda, const UINT8* dc, const UINT8* bd_name,
                                    const UINT8* features, BOOLEAN is_new, UINT16 handle,
                                    UINT8 transport);
typedef void(tBTM_LSTO_CBACK)(const BD_ADDR remote_bda, UINT16 timeout);

struct tBTM_ACL_CB {
  tACL_CONN acl_db[MAX_L2CAP_LINKS_BTM];
  UINT8 btm_scn[BTM_MAX_SCN];
  UINT16 btm_def_link_policy;
  UINT16 btm_def_link_super_tout;
  tBTM_ACL_DB_CHANGE_CB* p_acl_changed_cb;
  tBTM_LSTO_CBACK* p_lsto_cback;
  tBTM_ACL_REQ reqs[BTM_ACL_NUM_REQS];
  BD_ADDR read_tx_pwr_addr;  // the LE link a transmit-power read is for
  tBTM_ROLE_SWITCH_CMPL switch_role_ref_data;
  tBTM_CMPL_CB* p_switch_role_cb;
  tBTM_CHANGE_KEY_CMPL chg_link_key_ref_data;
  tBTM_CMPL_CB* p_chg_link_key_cb;
  BD_ADDR connecting_bda;
  DEV_CLASS connecting_dc;
  tGKI_BUF_Q page_queue;
  BOOLEAN paging;
  BOOLEAN discing;
  UINT8 trace_level;
  // The peer's address on the air for the LE link about to be recorded: the link can be up (and
  // pairing under way) before the LE Connection Complete's handler returns.
  struct {
    BOOLEAN pending;
    BD_ADDR bda;  // the address the link is known by
    BD_ADDR addr;
    UINT8 type;
  } le_air;
};

extern tBTM_ACL_CB btm_acl_cb;

// Stack start: the defaults of this layer.
void btm_acl_init(void);
// Puts this layer's HCI event handlers and defaults into the BTU's seams (before the stack starts).
void btm_acl_install_seams(void);

// Link records.
void btm_acl_created(const BD_ADDR bda, const UINT8* dc, const UINT8* bdn, UINT16 hci_handle,
                     UINT8 link_role, UINT8 transport);
void btm_acl_removed(const BD_ADDR bda, UINT8 transport);
void btm_acl_device_down(void);
tACL_CONN* btm_bda_to_acl(const BD_ADDR bda, UINT8 transport);
// Records the peer's address on the air of the LE link known as `bda` (type 0 public, 1 random);
// called before the link is recorded, it is kept for it.
void btm_acl_set_le_peer_air_addr(const BD_ADDR bda, UINT8 air_type, const BD_ADDR air_addr);
UINT8 btm_handle_to_acl_index(UINT16 hci_handle);

// Remote information (event parameters as the HCI event carries them).
void btm_read_remote_version_complete(const UINT8* p, UINT16 len);
void btm_read_remote_features_complete(const UINT8* p, UINT16 len);
void btm_read_remote_ext_features_complete(const UINT8* p, UINT16 len);
void btm_read_remote_ext_features_failed(UINT8 status, UINT16 handle);
void btm_process_clk_off_comp_evt(UINT16 hci_handle, UINT16 clock_offset);
void btm_proc_lsto_evt(UINT16 handle, UINT16 timeout);
void btm_acl_role_changed(UINT8 hci_status, const BD_ADDR bd_addr, UINT8 new_role);
void btm_acl_encrypt_change(UINT16 handle, UINT8 status, UINT8 encr_enable);
void btm_acl_link_key_change(UINT16 handle, UINT8 status);
// After the power manager has put a link back into active mode for a waiting role switch or
// link key change (both the link's states 1): the procedure goes on.
void btm_cont_rswitch_or_chglinkkey(tACL_CONN* p, tBTM_ACL_DEV_REC* p_dev, UINT8 hci_status);
void btm_establish_continue(tACL_CONN* p_acl_cb);

// Packet types and sizes.
UINT16 btm_get_acl_packet_types(UINT16 requested);
UINT16 btm_get_max_packet_size(const BD_ADDR addr);
BOOLEAN btm_dev_support_switch(const BD_ADDR bd_addr);

// The controller's vendor feature bits of a link: stored by handle (FALSE when no link has it),
// read by the address of the BR/EDR link.
BOOLEAN btm_acl_set_link_vendor_features(UINT16 handle, UINT32 features);
UINT32 btm_acl_link_vendor_features(const BD_ADDR bd_addr, BOOLEAN* p_found);

// Paging.
void btm_acl_paging(BT_HDR* p, const BD_ADDR bda);
void btm_acl_resubmit_page(void);
// The page to `bda` has ended (connection or name request complete, or refused): the next queued
// page goes out.
void btm_acl_page_done(const BD_ADDR bda);
void btm_acl_reset_paging(void);
void btm_acl_set_discing(BOOLEAN discing);
UINT8 btm_get_acl_disc_reason_code(void);

// Disconnection.
UINT8 btm_remove_acl(const BD_ADDR bd_addr, UINT8 transport);

// API.
UINT8 BTM_AclRegisterForChanges(tBTM_ACL_DB_CHANGE_CB* p_cb);
UINT8 BTM_RegForLstoEvt(tBTM_LSTO_CBACK* p_cback);
UINT8 BTM_AllocateSCN(void);
BOOLEAN BTM_FreeSCN(UINT8 scn);
UINT16 BTM_GetHCIConnHandle(const BD_ADDR remote_bda, UINT8 transport);
BOOLEAN BTM_IsAclConnectionUp(const BD_ADDR remote_bda, UINT8 transport);
UINT16 BTM_GetNumAclLinks(void);
UINT8 BTM_GetRole(const BD_ADDR remote_bd_addr, UINT8* p_role);
UINT8 BTM_GetLinkSuperTout(const BD_ADDR remote_bda, UINT16* p_timeout);
UINT8 BTM_SetLinkSuperTout(const BD_ADDR remote_bda, UINT16 timeout);
void BTM_SetDefaultLinkSuperTout(UINT16 timeout);
void BTM_SetDefaultLinkPolicy(UINT16 settings);
UINT8 BTM_SetLinkPolicy(const BD_ADDR remote_bda, UINT16* settings);
// The requests with a result callback: 1 started, 2 one of that kind already waits, 3 the command
// could not be sent, 7 no such link.
UINT8 BTM_ReadLinkPolicy(const BD_ADDR remote_bda, tBTM_CMPL_CB* p_cb);
UINT8 BTM_ReadRSSI(const BD_ADDR remote_bda, UINT8 transport, tBTM_CMPL_CB* p_cb);
UINT8 BTM_ReadLinkQuality(const BD_ADDR remote_bda, tBTM_CMPL_CB* p_cb);
UINT8 BTM_ReadTxPower(const BD_ADDR remote_bda, UINT8 transport, tBTM_CMPL_CB* p_cb);
UINT8 BTM_SetQoS(const BD_ADDR bd, const FLOW_SPEC* p_flow, tBTM_CMPL_CB* p_cb);
// Their answers (return parameters as Command Complete carries them, or the QoS Setup Complete
// event), and the 3-second guard.
void btm_read_link_policy_complete(const UINT8* p, UINT16 len);
void btm_read_rssi_complete(const UINT8* p, UINT16 len);
void btm_read_link_quality_complete(const UINT8* p, UINT16 len);
void btm_read_tx_power_complete(const UINT8* p, UINT16 len, BOOLEAN is_ble);
void btm_qos_setup_complete(UINT8 status, UINT16 handle, const FLOW_SPEC* p_flow);
void btm_acl_req_timeout(UINT8 req);
UINT16 BTM_ReadClockOffset(const BD_ADDR remote_bda);
UINT8 BTM_ReadRemoteVersion(const BD_ADDR addr, UINT8* lmp_version, UINT16* manufacturer,
                            UINT16* lmp_sub_version);
UINT8* BTM_ReadRemoteFeatures(const BD_ADDR addr);
UINT8* BTM_ReadRemoteExtendedFeatures(const BD_ADDR addr, UINT8 page_number);
UINT8 BTM_ReadNumberRemoteFeaturesPages(const BD_ADDR addr);
UINT8* BTM_ReadAllRemoteFeatures(const BD_ADDR addr);
UINT16 BTM_ReadPacketTypes(const BD_ADDR remote_bda);
UINT8 BTM_SetPacketTypes(const BD_ADDR remote_bda, UINT16 pkt_types);
UINT8 BTM_SwitchRole(const BD_ADDR remote_bd_addr, UINT8 new_role, tBTM_CMPL_CB* p_cb);
UINT8 BTM_ChangeLinkKey(const BD_ADDR remote_bd_addr, tBTM_CMPL_CB* p_cb);
