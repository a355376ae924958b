// The device manager's search and service discovery (module 2), its part of the ACL links (roles,
// link policy, encryption, closing links, coexistence) and the extended inquiry response it writes.
// Everything runs in the BTU task.
//
// The calls these parts make below the DM go through bta_dm_disc_lower, whose defaults are the
// stack's and the GATT client's functions (GAP's preferred-parameter read, which does not exist in
// this tree yet, does nothing);
// tests put recording fakes in their place and bta_dm_disc_lower_reset() puts the defaults back.
#pragma once

#include "bta/dm/bta_dm_core.h"
#include "bta/gatt/bta_gattc_api.h"

// UUID sizes of tBT_UUID.
constexpr UINT16 LEN_UUID_16 = 2;
constexpr UINT16 LEN_UUID_32 = 4;
constexpr UINT16 LEN_UUID_128 = 16;

struct tBTA_DM_DISC_LOWER {
  // Inquiry and names.
  UINT8 (*BTM_ClearInqDb)(const BD_ADDR p_bda);
  UINT8 (*BTM_StartInquiry)(const tBTM_INQ_PARMS* p_inqparms, tBTM_INQ_RESULTS_CB* p_results_cb,
                            tBTM_CMPL_CB* p_cmpl_cb);
  UINT8 (*BTM_CancelInquiry)(void);
  UINT16 (*BTM_IsInquiryActive)(void);
  tBTM_INQ_INFO* (*BTM_InqDbRead)(const BD_ADDR p_bda);
  tBTM_INQ_INFO* (*BTM_InqDbFirst)(void);
  tBTM_INQ_INFO* (*BTM_InqDbNext)(tBTM_INQ_INFO* p_cur);
  UINT8 (*BTM_CancelRemoteDeviceName)(void);
  BOOLEAN (*BTM_SecAddRmtNameNotifyCallback)(tBTM_RMT_NAME_CALLBACK* p_callback);
  BOOLEAN (*BTM_SecDeleteRmtNameNotifyCallback)(tBTM_RMT_NAME_CALLBACK* p_callback);
  UINT8 (*BTM_HasInquiryEirService)(const tBTM_INQ_RESULTS* p_results, UINT16 uuid16);
  BOOLEAN (*BTM_IsAclConnectionUp)(const BD_ADDR peer, UINT8 transport);
  // SDP.
  BOOLEAN (*SDP_InitDiscoveryDb)(tSDP_DISCOVERY_DB* p_db, UINT32 len, UINT16 num_uuid, const tBT_UUID* p_uuid_list,
                                 UINT16 num_attr, const UINT16* p_attr_list);
  BOOLEAN (*SDP_ServiceSearchAttributeRequest)(const BD_ADDR p_bd_addr, tSDP_DISCOVERY_DB* p_db,
                                               tSDP_DISC_CMPL_CB* p_cb);
  tSDP_DISC_REC* (*SDP_FindServiceInDb)(tSDP_DISCOVERY_DB* p_db, UINT16 service_uuid, tSDP_DISC_REC* p_start_rec);
  tSDP_DISC_ATTR* (*SDP_FindAttributeInRec)(tSDP_DISC_REC* p_rec, UINT16 attr_id);
  BOOLEAN (*SDP_FindServiceUUIDInRec)(tSDP_DISC_REC* p_rec, tBT_UUID* p_uuid);
  UINT16 (*SDP_DiDiscover)(const BD_ADDR remote_device, tSDP_DISCOVERY_DB* p_db, UINT32 len, tSDP_DISC_CMPL_CB* p_cb);
  UINT8 (*SDP_GetNumDiRecords)(tSDP_DISCOVERY_DB* p_db);
  // The GATT client; everything it answers reaches the callback given at registration.
  void (*BTA_GATTC_AppRegister)(const tBT_UUID* p_app_uuid, tBTA_GATTC_CBACK* p_cback);
  void (*BTA_GATTC_Open)(UINT8 client_if, const BD_ADDR peer, BOOLEAN is_direct, UINT8 transport);
  void (*BTA_GATTC_ServiceSearchRequest)(UINT16 conn_id, const tBT_UUID* p_srvc_uuid);
  void (*BTA_GATTC_CancelOpen)(UINT8 client_if, const BD_ADDR peer, BOOLEAN is_direct);
  void (*BTA_GATTC_Refresh)(const BD_ADDR peer);
  void (*BTA_GATTC_Close)(UINT16 conn_id);
  // GAP's read of an LE peer's preferred connection parameters (BTM takes them).
  void (*GAP_BleReadPeerPrefConnParams)(const BD_ADDR peer);
  // Links.
  UINT8 (*BTM_SwitchRole)(const BD_ADDR peer, UINT8 new_role, tBTM_CMPL_CB* p_cb);
  UINT8 (*L2CA_SetDesireRole)(UINT8 new_role);
  UINT8 (*BTM_SetEncryption)(const BD_ADDR peer, UINT8 transport, tBTM_SEC_CALLBACK* p_callback, void* p_ref_data);
  BOOLEAN (*BTM_SecDeleteDevice)(const BD_ADDR peer);
  // Coexistence.
  void (*BTM_RegisterCoexCback)(tBTM_COEX_CBACK* p_cback);
  UINT8 (*BTM_SetAfhChannelClass)(const UINT8* channel_map);
  UINT8 (*BTM_SetBleChannelClass)(const UINT8* channel_map);
  UINT8 (*BTM_SetMwsChannParam)(UINT8 controller_id, const tBTM_MWS_CHANN_PARAMS* p_params);
  UINT8 (*BTM_SetExtFrameConfig)(UINT8 controller_id, const tBTM_EXT_FRAME_CONFIG* p_config);
  UINT8 (*BTM_SetMwsSignaling)(UINT8 controller_id, const tBTM_MWS_SIGNALING* p_signaling);
  UINT8 (*BTM_SetMwsTransportLayer)(UINT8 controller_id, const tBTM_MWS_TRANS_LAYER* p_layer);
  UINT8 (*BTM_SetMwsScanFrequencyTable)(UINT8 controller_id, const tBTM_MWS_SCAN_FREQ_TABLE* p_table);
  UINT8 (*BTM_SetMwsPatternConfiguration)(UINT8 controller_id, const tBTM_MWS_PATTERN_CONFIG* p_config);
  UINT8 (*BTM_GetMwsTransportLayerConfiguration)(UINT8 controller_id);
  // The EIR.
  UINT8 (*BTM_ReadLocalDeviceName)(char** p_name);
  UINT8 (*BTM_WriteEIR)(BT_HDR* p_buff);
};
extern tBTA_DM_DISC_LOWER bta_dm_disc_lower;
void bta_dm_disc_lower_reset(void);

// ----- Search (bta_dm_search.cpp) -------------------------------------------------------------------

constexpr UINT16 BTA_DM_SDP_DB_SIZE = 750;
constexpr INT32 BTA_DM_SEARCH_WAIT_MS = 4000;  // for the ACL of the last SDP search to drop
constexpr INT32 BTA_DM_GATT_CLOSE_MS = 1000;
constexpr UINT8 BTA_DM_GATT_NO_CLIENT = 0;

enum : UINT16 {
  BTA_DM_SEARCH_IDLE = 0,
  BTA_DM_SEARCH_ACTIVE = 1,
  BTA_DM_SEARCH_CANCELLING = 2,
  BTA_DM_DISCOVER_ACTIVE = 3,
};

// Clears the search block (its timers stopped first) and forgets the DM's GATT connection; at
// hardware-on and before a stack starts.
void bta_dm_search_reset(void);
// The search's part of a link going down: a discovery that waits for this peer's ACL goes on.
void bta_dm_search_acl_down(const BD_ADDR peer, UINT8 transport);
UINT16 bta_dm_search_state(void);
// A search request kept until the role switch it started has happened (bta_dm_check_av).
void bta_dm_search_restart_after_rs(void);
void bta_dm_search_install(void);

// ----- Links (bta_dm_link.cpp) ------------------------------------------------------------------------

// Why bta_dm_check_av asked for a role switch.
constexpr UINT16 BTA_DM_RS_REASON_SEARCH = 0x0200;

// After every link up and link down.
void bta_dm_adjust_roles(void);
// Asks for master role on a busy AV link before a search; TRUE when a switch was started.
BOOLEAN bta_dm_check_av(UINT16 reason);
// The pending encryption callbacks of a record that goes away.
void bta_dm_free_enc_queue(tBTA_DM_PEER_DEVICE* p_dev);
// Deletes the bond and the GATT client's opens and cache of the peer; FALSE when BTM had no bond.
BOOLEAN bta_dm_remove_bond(const BD_ADDR peer);
void bta_dm_coex_cback(UINT8 event, UINT8 ctr_id, void* p_data);
void bta_dm_link_hw_on(void);
void bta_dm_link_install(tBTA_DM_ACTION** actions);

// ----- EIR (bta_dm_eir.cpp) ---------------------------------------------------------------------------

constexpr int BTA_EIR_SERVER_NUM_CUSTOM_UUID = 8;
constexpr UINT8 BTA_DM_EIR_MIN_NAME_LEN = 50;

void bta_dm_eir_update_uuid(UINT16 uuid16, BOOLEAN adding);
void bta_dm_set_eir(const char* p_local_name);
void bta_dm_eir_reset(void);
void bta_dm_eir_install(tBTA_DM_ACTION** actions);
