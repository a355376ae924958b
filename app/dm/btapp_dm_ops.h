// The device-manager operations the device menus, the pairing dialogs and the services call: the
// replies to the pending peer's pairing and authorization requests, visibility and the local name,
// bonding, trust and removal of saved devices, the local Device ID record, find-me mode, the
// controller stack switch, LE link RSSI monitoring, and the wrappers of the audio-route API with
// the route state they keep in btui_cb.
//
// Most operations are thin: they call the stack with the pending peer or the selected device of
// btui_cb and keep what they set in the device database. The stack is reached through
// btapp_dm_api, a table that holds the stack's functions unless a test replaces them.
//
// Threads: BTUI_APP (the MMI actions and dialog answers) and the BTU task (the security callback
// and the route call-outs); they run one at a time under the GKI rule.
#pragma once

#include "app/devdb/btui_devdb.h"
#include "base/bt_types.h"
#include "bta/dm/bta_dm_api.h"
#include "stack/sdp/sdp_api.h"

// ----- What the operations call in the stack -------------------------------------------------------

struct tBTAPP_DM_API {
  void (*pin_reply)(const BD_ADDR peer, BOOLEAN accept, UINT8 pin_len, const UINT8* p_pin);
  void (*confirm)(const BD_ADDR peer, BOOLEAN accept);
  void (*passkey_cancel)(const BD_ADDR peer);
  void (*passkey_req_reply)(BOOLEAN accept, const BD_ADDR peer, UINT32 passkey);
  void (*rmt_oob_reply)(BOOLEAN accept, const BD_ADDR peer, const BT_OCTET16 hash, const BT_OCTET16 rand);
  void (*authorize_reply)(const BD_ADDR peer, UINT8 service, UINT8 response);
  void (*ble_passkey_reply)(const BD_ADDR peer, BOOLEAN accept, UINT32 passkey);
  void (*ble_confirm_reply)(const BD_ADDR peer, BOOLEAN accept);
  void (*ble_security_grant)(const BD_ADDR peer, UINT8 result);
  void (*set_visibility)(UINT16 disc_mode, UINT16 conn_mode, UINT8 pairable, UINT8 conn_paired_only);
  void (*set_device_name)(const char* p_name);
  void (*eir_add_uuid)(const tBT_UUID* p_uuid);
  void (*eir_remove_uuid)(const tBT_UUID* p_uuid);
  void (*disable_bluetooth)();
  void (*enable_test_mode)();
  void (*disable_test_mode)();
  void (*ble_scatternet_enable)(BOOLEAN enable);
  void (*ble_dynamic_scan_enable)(BOOLEAN enable);
  void (*bond)(const BD_ADDR peer);
  void (*bond_by_transport)(const BD_ADDR peer, UINT8 transport);
  void (*bond_cancel)(const BD_ADDR peer);
  UINT8 (*remove_device)(const BD_ADDR peer);
  void (*add_ble_device)(const BD_ADDR peer, UINT8 addr_type, UINT8 dev_type);
  void (*close_acl)(const BD_ADDR peer, BOOLEAN remove_dev, UINT8 transport);
  UINT8 (*clear_inq_db)(const BD_ADDR p_bda);
  UINT8 (*set_local_di_record)(const tSDP_DI_RECORD* p_record, UINT32* p_handle);
  UINT8 (*get_local_di_record)(tSDP_DI_GET_RECORD* p_record, UINT32* p_handle);
  UINT8 (*get_di_record)(UINT8 index, tSDP_DI_GET_RECORD* p_record, tSDP_DISCOVERY_DB* p_db);
  void (*di_discover)(const BD_ADDR peer, tSDP_DISCOVERY_DB* p_db, UINT32 len, tBTA_DM_SEARCH_CBACK* p_cback);
  void (*switch_stack)(UINT8 mode, tBTA_DM_SWITCH_CBACK* p_cback);
  void (*ble_monitor_link_rssi)(const BD_ADDR peer, INT8 alert_mask, INT8 low, INT8 range, INT8 high,
                                tBTA_DM_RSSI_CBACK* p_cback);
  // The audio route.
  void (*rt_set_audio_codec)(UINT16 handle, UINT16 codec_type, UINT32 p1, UINT32 p2, UINT32 p3);
  void (*rt_set_audio_route)(UINT16 handle, UINT8 route, UINT8 b2, UINT8 flags, UINT8 b4, UINT8 b5, UINT8 b6);
  void (*rt_set_audio_mixing)(UINT16 handle, UINT8 mix_index, UINT8 b2, UINT32 params, const UINT8* p_coeffs);
  void (*rt_set_eq_mode)(UINT16 handle, UINT8 mode);
  void (*rt_set_eq_gain_config)(UINT16 handle, const UINT32* p_config);
  void (*rt_set_audio_scale)(UINT16 handle, UINT32 scale);
  void (*rt_flush_burst_buffer)();
  void (*rt_send_burst_data)(UINT16 length);
};
extern tBTAPP_DM_API btapp_dm_api;
// Puts the stack's functions back.
void btapp_dm_api_reset();

// ----- What the media applications plug in ---------------------------------------------------------

// The playback application, the audio mixer and the AV source, which come later. Null slots answer
// 0 / false and do nothing.
struct tBTAPP_DM_MEDIA {
  UINT16 (*plb_get_burst_size)(UINT16 max);
  BOOLEAN (*plb_fill_burst_data)(UINT8* p_buf, UINT16 len);  // TRUE at the end of the data
  UINT16 (*mix_get_burst_size)(UINT16 max);
  BOOLEAN (*mix_fill_burst_data)(UINT8* p_buf, UINT16 len);
  UINT8 (*plb_state)();
  void (*av_start_stream)();
  // When the AV source holds a postponed start: clears it and confirms it to the AV source.
  void (*av_confirm_postponed_start)();
  // Whether the AV source keeps a lite-stack sync.
  BOOLEAN (*av_has_lite_sync)();
  // The RSSI alert text for the display.
  void (*show_text)(const char* p_text);
};
extern tBTAPP_DM_MEDIA btapp_dm_media;

// ----- Pairing replies ------------------------------------------------------------------------------

void btapp_dm_pin_reply(BOOLEAN accept, UINT8 pin_len, const UINT8* p_pin);
void btapp_dm_confirm_reply(BOOLEAN accept);
void btapp_dm_passkey_cancel();
void btapp_dm_passkey_reply(BOOLEAN accept, const BD_ADDR bd_addr, UINT32 passkey);
void btapp_dm_rmt_oob_reply(BOOLEAN accept, const BT_OCTET16 hash, const BT_OCTET16 randomizer);
// 0 accept and trust, 1 accept, anything else reject.
void btapp_dm_authorize_reply(UINT8 response);
void btapp_dm_ble_passkey_reply(const BD_ADDR bd_addr, BOOLEAN accept, UINT32 passkey);
void btapp_dm_ble_confirm_reply(const BD_ADDR bd_addr, BOOLEAN accept);

constexpr UINT8 BTAPP_DM_AUTH_ACCEPT_TRUST = 0;
constexpr UINT8 BTAPP_DM_AUTH_ACCEPT = 1;
constexpr UINT8 BTAPP_DM_AUTH_REJECT = 2;

// ----- Visibility and identity ----------------------------------------------------------------------

void btapp_dm_set_discoverable(BOOLEAN on, BOOLEAN no_store);
void btapp_dm_set_pairable(BOOLEAN on, BOOLEAN no_store);
void btapp_dm_set_conn_paired_only(BOOLEAN on, BOOLEAN no_store);
void btapp_dm_set_visibility(UINT16 disc_mode, UINT16 conn_mode);
void btapp_dm_start_find_me();
void btapp_dm_set_local_name(const char* p_name);
void btapp_dm_eir_add_uuid(const tBT_UUID* p_uuid);
void btapp_dm_eir_remove_uuid(const tBT_UUID* p_uuid);
void btapp_dm_disable_bluetooth();
void btapp_dm_enable_test_mode();
void btapp_dm_disable_test_mode();
void btapp_dm_ble_scatternet_enable(BOOLEAN enable);
void btapp_dm_ble_dynamic_scan_enable(BOOLEAN enable);

// Find-me mode: limited discoverable for this long, then the stored discoverable flag again.
constexpr UINT32 BTAPP_DM_FIND_ME_SECONDS = 62;
// The find-me timer entry (on the BTUI_APP timer list).
tGKI_TIMER_LIST_ENT* btapp_dm_find_me_timer();

// ----- Saved devices and bonding --------------------------------------------------------------------

// Non-zero (the dedicated-bond flag) while a dedicated bonding runs; else the store result.
BOOLEAN btapp_dm_bond(tBTUI_REM_DEVICE* p_device);
BOOLEAN btapp_dm_bond_by_transport(tBTUI_REM_DEVICE* p_device, UINT8 transport);
void btapp_dm_bond_cancel(tBTUI_REM_DEVICE* p_device);
BOOLEAN btapp_dm_store_selected_device();
BOOLEAN btapp_dm_set_short_name(tBTUI_REM_DEVICE* p_device, const char* p_name);
BOOLEAN btapp_dm_authorize_device(UINT32 services, tBTUI_REM_DEVICE* p_device);
void btapp_dm_unauthorize_device(tBTUI_REM_DEVICE* p_device);
BOOLEAN btapp_dm_remove_device();
BOOLEAN btapp_dm_unbond_device();
void btapp_dm_close_acl_and_delete(const BD_ADDR bd_addr, BOOLEAN remove_dev, UINT8 transport);
void btapp_dm_clear_inq_db(const BD_ADDR bd_addr);

constexpr UINT8 BTAPP_DM_BOND_KIND_BOND = 1;
constexpr UINT8 BTAPP_DM_BOND_KIND_TRANSPORT = 2;

// ----- Device ID --------------------------------------------------------------------------------------

constexpr UINT16 BTAPP_DM_DI_VENDOR_ID_SOURCE = 1;
constexpr UINT16 BTAPP_DM_DI_PRODUCT_ID = 0x1200;
constexpr UINT16 BTAPP_DM_DI_VERSION = 0xD000;

// The record as it would be set (the configured values, else the defaults).
void btapp_dm_fill_local_di_record(tSDP_DI_RECORD* p_record, BOOLEAN primary);
UINT8 btapp_dm_set_local_di_record(BOOLEAN primary);
UINT8 btapp_dm_get_local_di_record(UINT32 handle, tSDP_DI_GET_RECORD* p_value);
// The size of the buffer a peer's Device ID records are read into.
constexpr UINT32 BTAPP_DM_DI_BUF_SIZE = 1024;
// Reads the peer's Device ID records into a new buffer (the one of an earlier discovery is freed);
// the end comes as MMI 0x200A with layer-specific 5 and the record count. FALSE, and nothing asked,
// while a discovery still fills the buffer or without a buffer.
BOOLEAN btapp_dm_di_discover(const BD_ADDR bd_addr);
// Frees the buffer of the last Device ID discovery once its records have been read (nothing while
// a discovery runs).
void btapp_dm_di_release();
// 1 without a Device ID discovery.
UINT8 btapp_dm_get_di_record(tSDP_DI_GET_RECORD* p_record, UINT8 index);
UINT16 btapp_dm_get_di_version();

// ----- Stack switch -----------------------------------------------------------------------------------

// btui_cb.switch_state bytes.
constexpr int BTAPP_DM_SWITCHED = 0;
constexpr int BTAPP_DM_PENDING_SWITCH = 1;
constexpr int BTAPP_DM_RESUME_STREAM = 2;
constexpr int BTAPP_DM_SWITCH_MENU = 3;

// Pending switch kinds.
constexpr UINT8 BTAPP_DM_SWITCH_TO_MM = 0;
constexpr UINT8 BTAPP_DM_SWITCH_TO_BTC = 3;
constexpr UINT8 BTAPP_DM_SWITCH_MM_TO_BB = 4;
constexpr UINT8 BTAPP_DM_SWITCH_BTC_TO_BB = 5;

// The switch result posted as MMI 0x2020 (layer-specific word).
constexpr UINT16 BTUI_MMI_DM_SWITCH_RESULT = 0x2020;
constexpr UINT8 BTAPP_DM_SWITCH_OK = 9;
constexpr UINT8 BTAPP_DM_SWITCH_FAILED = 8;
// The playback application's state that waits for a switch, and what it is told.
constexpr UINT8 BTAPP_DM_PLB_WAIT_SWITCH = 26;
constexpr UINT16 BTUI_MMI_PLB_SWITCHED_TO_BTC = 0x20E1;
constexpr UINT16 BTUI_MMI_PLB_SWITCHED_TO_BB = 0x20E2;

void btapp_dm_switch_to_mm();
void btapp_dm_switch_mm_to_bb();
void btapp_dm_switch_to_btc();
void btapp_dm_switch_btc_to_bb();
void btapp_dm_switch_stack_cback(UINT8 event, UINT8 status);

// ----- LE link RSSI -----------------------------------------------------------------------------------

void btapp_dm_monitor_link_rssi(const BD_ADDR bd_addr, INT8 alert_mask, INT8 low, INT8 range, INT8 high);
void btapp_dm_rssi_alert_cback(const BD_ADDR bd_addr, UINT8 alert_type, INT8 rssi);

// ----- Audio route -----------------------------------------------------------------------------------

constexpr UINT16 BTAPP_DM_BURST_SIZE_CAP = 1020;
constexpr UINT8 BTAPP_DM_ROUTE_SRC_PLAYBACK = 3;
constexpr UINT8 BTAPP_DM_MIX_ON = 1;

void btapp_dm_set_audio_codec(UINT16 handle, UINT16 codec_type, UINT32 p1, UINT32 p2, UINT32 p3);
void btapp_dm_set_audio_route(UINT16 handle, UINT8 source, UINT8 flags, UINT8 b1, UINT8 b2, UINT8 b3);
void btapp_dm_set_audio_mixing(UINT16 handle, UINT8 mode, UINT8 state, UINT32 value, const UINT8* p_data);
void btapp_dm_set_eq_mode(UINT16 handle, UINT8 mode, const UINT32* p_gain_config);
void btapp_dm_set_audio_scale(UINT16 handle, UINT32 scale);
UINT16 btapp_dm_get_burst_size();
BOOLEAN btapp_dm_fill_burst_data(UINT8* p_buf, UINT16 len);
void btapp_dm_flush_burst_buffer();
BOOLEAN btapp_dm_route_out_bit0(UINT32 mask);
// The burst sender's call-out: TRUE for the last burst.
BOOLEAN bta_rt_co_get_burst_data(UINT8* p_buf, UINT16 len);
void bta_rt_co_free_buf(void* p_buf);
