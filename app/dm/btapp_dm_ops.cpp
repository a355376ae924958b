// The device-manager operations and the audio-route wrappers.
#include "app/dm/btapp_dm_ops.h"

#include <cstring>

#include "app/btui_app.h"
#include "app/disc/btapp_disc.h"
#include "app/dm/btapp_dm.h"
#include "bta/rt/bta_rt_api.h"
#include "bta/sys/bta_sys.h"
#include "gki/gki.h"
#include "host/btui_cfg.h"
#include "stack/btm/btm_inq.h"

namespace {

// The entries are matched to the members of tBTAPP_DM_API by position alone. A swap of neighbours
// with the same signature, such as the enable and disable test-mode calls, would still compile, so
// any change to the struct must be mirrored here in the same order.
constexpr tBTAPP_DM_API kStackApi = {
    BTA_DmPinReply,
    BTA_DmConfirm,
    BTA_DmPasskeyCancel,
    BTA_DmPasskeyReqReply,
    bta_dm_ci_rmt_oob,
    BTA_DmAuthorizeReply,
    BTA_DmBlePasskeyReply,
    BTA_DmBleConfirmReply,
    BTA_DmBleSecurityGrant,
    BTA_DmSetVisibility,
    BTA_DmSetDeviceName,
    BTA_DmEirAddUUID,
    BTA_DmEirRemoveUUID,
    BTA_DisableBluetooth,
    BTA_EnableTestMode,
    BTA_DisableTestMode,
    BTA_DmBleScatternetEnable,
    BTA_DmBleDynamicScanEnable,
    BTA_DmBond,
    BTA_DmBondByTransport,
    BTA_DmBondCancel,
    BTA_DmRemoveDevice,
    BTA_DmAddBleDevice,
    BTA_DmCloseACL,
    BTM_ClearInqDb,
    BTA_DmSetLocalDiRecord,
    BTA_DmGetLocalDiRecord,
    BTA_DmGetDiRecord,
    BTA_DmDiDiscover,
    BTA_DmSwitchStack,
    BTA_DmBleMonitorLinkRSSI,
    BTA_RtSetAudioCodec,
    BTA_RtSetAudioRoute,
    BTA_RtSetAudioMixing,
    BTA_RtSetEQMode,
    BTA_RtSetEQGainConfig,
    BTA_RtSetAudioScale,
    BTA_RtFlushBurstBuffer,
    BTA_RtSendBurstData,
};

// The find-me entry lives here, not in the device database's 24-byte slot: the stored block keeps
// its layout, and an entry of pointers does not fit it.
tGKI_TIMER_LIST_ENT g_find_me_tle;

constexpr UINT16 kDiscGeneral = 2;
constexpr UINT16 kDiscLimited = 1;
constexpr UINT16 kConnectable = 1;
constexpr UINT8 kEqGainConfig = 0xFF;
// What the mixing sets in the field after the burst cap.
constexpr UINT16 kMixingCodecType = 27;

tBTUI_REM_DEVICE* selected_device() { return static_cast<tBTUI_REM_DEVICE*>(btui_cb.p_selected_rem_device); }

// At most 17 characters and a zero into `dst`.
void copy_name(char* dst, const char* p_src) {
  // `dst` must hold BTUI_DEV_NAME_LENGTH + 1 bytes. strncpy writes no terminator when the source
  // fills the whole length, so the closing zero comes from this memset. A null source gives an
  // empty name.
  std::memset(dst, 0, BTUI_DEV_NAME_LENGTH + 1);
  if (p_src != nullptr) std::strncpy(dst, p_src, BTUI_DEV_NAME_LENGTH);
}

// A name as the trace shows it: control characters escaped.
void escape_name(const char* p_name, char* out, size_t out_len) {
  size_t n = 0;
  // The bound is tested for the widest case, four characters for an escape plus the terminator,
  // even when the next character is a plain one. A longer name is cut, never split inside an
  // escape.
  for (const char* p = p_name; *p != '\0' && n + 5 < out_len; ++p) {
    // Through unsigned char, bytes from 0x80 up compare as large values and are copied as they
    // are; as negative chars they would fall below 0x20 and be escaped. A newline, 0x0A, becomes
    // the four characters \x0a.
    const auto c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == 0x7F) {
      n += static_cast<size_t>(std::snprintf(out + n, out_len - n, "\\x%02x", c));
    } else {
      out[n++] = static_cast<char>(c);
    }
  }
  out[n] = '\0';
}

void find_me_timeout(tGKI_TIMER_LIST_ENT* /*p_tle*/) {
  APPL_TRACE_EVENT(" Find me mode ends. vis: %d", btui_device_db.discoverable);
  // Find-me mode never changed the discoverable flag in the database, so applying it again
  // restores the earlier state. Nothing new needs saving, hence no_store is TRUE.
  btapp_dm_set_discoverable(btui_device_db.discoverable, TRUE);
}

// Translates the caller's source number into the one the route call takes. Source 16 gives 3,
// which is BTAPP_DM_ROUTE_SRC_PLAYBACK and later steers the burst functions. Unlisted values, 0
// among them, give 128.
UINT8 map_route_source(UINT8 source) {
  switch (source) {
    case 1: return 2;
    case 2: return 1;
    case 16: return 3;
    case 64: return 0;
    case 128: return 5;
    default: return 128;
  }
}

// Moves each known flag bit to its new position; 0x40 and 0x80 have no entry and are dropped. For
// example 0x05 is 0x04 and 0x01, which map to 0x04 and 0x10, so the result is 0x14.
UINT8 map_route_flags(UINT8 flags) {
  struct Bit {
    UINT8 from;
    UINT8 to;
  };
  constexpr Bit kBits[] = {{0x08, 0x01}, {0x04, 0x04}, {0x01, 0x10}, {0x02, 0x20}, {0x20, 0x02}, {0x10, 0x08}};
  UINT8 out = 0;
  for (const Bit& b : kBits)
    if (flags & b.from) out |= b.to;
  return out;
}

void start_switch(UINT8 kind) {
  // The kind is noted before the stack is asked, because btapp_dm_switch_stack_cback gets no kind
  // of its own and reads this byte to know which switch has ended.
  btui_cb.switch_state[BTAPP_DM_PENDING_SWITCH] = kind;
  btapp_dm_api.switch_stack(kind, btapp_dm_switch_stack_cback);
}

}  // namespace

tBTAPP_DM_API btapp_dm_api = kStackApi;
tBTAPP_DM_MEDIA btapp_dm_media;

void btapp_dm_api_reset() { btapp_dm_api = kStackApi; }

// ----- Pairing replies ------------------------------------------------------------------------------

void btapp_dm_pin_reply(BOOLEAN accept, UINT8 pin_len, const UINT8* p_pin) {
  // The reply goes to the pending peer in btui_cb, so peer_bdaddr must still be that of the
  // request being answered. The replies that take an address do not depend on it.
  btapp_dm_api.pin_reply(btui_cb.peer_bdaddr, accept, pin_len, p_pin);
}

void btapp_dm_confirm_reply(BOOLEAN accept) { btapp_dm_api.confirm(btui_cb.peer_bdaddr, accept); }

void btapp_dm_passkey_cancel() { btapp_dm_api.passkey_cancel(btui_cb.peer_bdaddr); }

void btapp_dm_passkey_reply(BOOLEAN accept, const BD_ADDR bd_addr, UINT32 passkey) {
  btapp_dm_api.passkey_req_reply(accept, bd_addr, passkey);
}

void btapp_dm_rmt_oob_reply(BOOLEAN accept, const BT_OCTET16 hash, const BT_OCTET16 randomizer) {
  APPL_TRACE_API("calling bta_dm_ci_rmt_oob");
  btapp_dm_api.rmt_oob_reply(accept, btui_cb.peer_bdaddr, hash, randomizer);
}

// Answers the pending authorization request. Accept-and-trust also saves the trust, in the
// existing record or in a new one with the peer's name; a plain accept changes no record. Any
// other response leaves the preset reject in place.
void btapp_dm_authorize_reply(UINT8 response) {
  btui_cb.dialog_busy = FALSE;
  UINT8 reply = BTAPP_DM_AUTH_REJECT;
  if (response == BTAPP_DM_AUTH_ACCEPT_TRUST) {
    // The service number picks one bit of the trust mask: service 5 gives 0x20. Masking with 31
    // keeps the shift within the 32-bit word.
    const UINT32 bit = 1u << (btui_cb.auth_service & 31);
    if (tBTUI_REM_DEVICE* p_rec = btui_find_device_rec(btui_cb.peer_bdaddr)) {
      p_rec->is_trusted = TRUE;
      p_rec->trusted_mask |= bit;
      btui_store_device(p_rec);
    } else {
      tBTUI_REM_DEVICE rec = {};
      bdaddr_copy(rec.bd_addr, btui_cb.peer_bdaddr);
      copy_name(rec.name, btui_cb.peer_name);
      rec.is_trusted = TRUE;
      rec.trusted_mask = bit;
      // A full table keeps nothing; the answer still goes out.
      btui_store_device(&rec);
    }
    reply = BTAPP_DM_AUTH_ACCEPT_TRUST;
  } else if (response == BTAPP_DM_AUTH_ACCEPT) {
    reply = BTAPP_DM_AUTH_ACCEPT;
  }
  btapp_dm_api.authorize_reply(btui_cb.peer_bdaddr, btui_cb.auth_service, reply);
}

void btapp_dm_ble_passkey_reply(const BD_ADDR bd_addr, BOOLEAN accept, UINT32 passkey) {
  btapp_dm_api.ble_passkey_reply(bd_addr, accept, passkey);
}

void btapp_dm_ble_confirm_reply(const BD_ADDR bd_addr, BOOLEAN accept) {
  btapp_dm_api.ble_confirm_reply(bd_addr, accept);
}

// ----- Visibility and identity ----------------------------------------------------------------------

void btapp_dm_set_discoverable(BOOLEAN on, BOOLEAN no_store) {
  // The peer can still connect when discoverability is turned off: the connectable mode is sent as
  // 1 in both cases. The KEEP values leave the pairable and paired-only settings alone.
  btapp_dm_api.set_visibility(on ? kDiscGeneral : 0, kConnectable, BTA_DM_KEEP, BTA_DM_KEEP);
  btui_device_db.discoverable = on ? TRUE : FALSE;
  // With no_store the flag changes in memory only; a later store of the device database will still
  // write it out.
  if (!no_store) btui_nv_store_device_db();
}

void btapp_dm_set_pairable(BOOLEAN on, BOOLEAN no_store) {
  btapp_dm_api.set_visibility(BTA_DM_KEEP, BTA_DM_KEEP, on ? 1 : 0, BTA_DM_KEEP);
  btui_device_db.pairable = on ? TRUE : FALSE;
  if (!no_store) btui_nv_store_device_db();
}

void btapp_dm_set_conn_paired_only(BOOLEAN on, BOOLEAN no_store) {
  btapp_dm_api.set_visibility(BTA_DM_KEEP, BTA_DM_KEEP, BTA_DM_KEEP, on ? 1 : 0);
  btui_device_db.conn_paired_only = on ? TRUE : FALSE;
  if (!no_store) btui_nv_store_device_db();
}

void btapp_dm_set_visibility(UINT16 disc_mode, UINT16 conn_mode) {
  // The two modes are kept in memory and not stored from here, and the separate discoverable flag
  // is not touched.
  btui_device_db.disc_mode = disc_mode;
  btui_device_db.conn_mode = conn_mode;
  btapp_dm_api.set_visibility(disc_mode, conn_mode, BTA_DM_KEEP, BTA_DM_KEEP);
}

tGKI_TIMER_LIST_ENT* btapp_dm_find_me_timer() { return &g_find_me_tle; }

// Leaves the discoverable flag in the database as it is, because find_me_timeout reads it to go
// back. Starting again uses the same timer entry.
void btapp_dm_start_find_me() {
  g_find_me_tle.p_cback = find_me_timeout;
  g_find_me_tle.param = 0;
  btui_app_start_timer(&g_find_me_tle, 0, BTAPP_DM_FIND_ME_SECONDS);
  btapp_dm_api.set_visibility(kDiscLimited, kConnectable, BTA_DM_KEEP, BTA_DM_KEEP);
}

void btapp_dm_set_local_name(const char* p_name) {
  // The copy in the database is the one traced, sent to the stack and stored, so all three see the
  // name already cut to length. A null name clears it.
  copy_name(btui_device_db.local_device_name, p_name);
  char shown[BTUI_DEV_NAME_LENGTH * 4 + 1];
  escape_name(btui_device_db.local_device_name, shown, sizeof(shown));
  APPL_TRACE_EVENT("local name set to [%s]", shown);
  btapp_dm_api.set_device_name(btui_device_db.local_device_name);
  btui_nv_store_device_db();
}

void btapp_dm_eir_add_uuid(const tBT_UUID* p_uuid) { btapp_dm_api.eir_add_uuid(p_uuid); }
void btapp_dm_eir_remove_uuid(const tBT_UUID* p_uuid) { btapp_dm_api.eir_remove_uuid(p_uuid); }
void btapp_dm_disable_bluetooth() { btapp_dm_api.disable_bluetooth(); }
void btapp_dm_enable_test_mode() { btapp_dm_api.enable_test_mode(); }
void btapp_dm_disable_test_mode() { btapp_dm_api.disable_test_mode(); }
void btapp_dm_ble_scatternet_enable(BOOLEAN enable) { btapp_dm_api.ble_scatternet_enable(enable); }
void btapp_dm_ble_dynamic_scan_enable(BOOLEAN enable) { btapp_dm_api.ble_dynamic_scan_enable(enable); }

// ----- Saved devices and bonding --------------------------------------------------------------------

namespace {

// Starts one dedicated bond at a time. While one runs, the call changes nothing and returns the
// set flag. Otherwise the return value reports only whether the record was saved: the bond request
// has gone out by then, even if the result is FALSE.
BOOLEAN start_bond(tBTUI_REM_DEVICE* p_device, UINT8 kind, UINT8 transport) {
  if (btui_cb.is_dedicated_bonding) return btui_cb.is_dedicated_bonding;
  // Set before the stack is called, because btapp_dm_proc_io_req reads this flag to choose the
  // dedicated-bond requirements for the exchange.
  btui_cb.is_dedicated_bonding = TRUE;
  bdaddr_copy(btui_cb.dedicated_bond_bdaddr, p_device->bd_addr);
  btui_cb.bond_kind = kind;
  if (kind == BTAPP_DM_BOND_KIND_BOND) {
    btapp_dm_api.bond(p_device->bd_addr);
  } else {
    btapp_dm_api.bond_by_transport(p_device->bd_addr, transport);
  }
  return btui_store_device(p_device);
}

}  // namespace

BOOLEAN btapp_dm_bond(tBTUI_REM_DEVICE* p_device) { return start_bond(p_device, BTAPP_DM_BOND_KIND_BOND, 0); }

BOOLEAN btapp_dm_bond_by_transport(tBTUI_REM_DEVICE* p_device, UINT8 transport) {
  return start_bond(p_device, BTAPP_DM_BOND_KIND_TRANSPORT, transport);
}

void btapp_dm_bond_cancel(tBTUI_REM_DEVICE* p_device) {
  // Clearing the flag lets the next start_bond through; while it is set, that function turns new
  // requests away.
  btui_cb.is_dedicated_bonding = FALSE;
  btapp_dm_api.bond_cancel(p_device->bd_addr);
}

BOOLEAN btapp_dm_store_selected_device() {
  tBTUI_REM_DEVICE* p_dev = selected_device();
  return p_dev != nullptr && btui_store_device(p_dev);
}

BOOLEAN btapp_dm_set_short_name(tBTUI_REM_DEVICE* p_device, const char* p_name) {
  copy_name(p_device->short_name, p_name);
  return btui_store_device(p_device);
}

BOOLEAN btapp_dm_authorize_device(UINT32 services, tBTUI_REM_DEVICE* p_device) {
  // New services are added to those already granted: 0x02 with 0x08 gives 0x0A. The record is
  // updated first because the reload below passes its mask and trust flag to the stack. The result
  // is TRUE whatever the store returns.
  p_device->trusted_mask |= services;
  p_device->is_trusted = TRUE;
  btui_store_device(p_device);
  btapp_dm_load_device(p_device);
  return TRUE;
}

void btapp_dm_unauthorize_device(tBTUI_REM_DEVICE* p_device) {
  p_device->is_trusted = FALSE;
  btui_store_device(p_device);
  // Reloading gives the stack the cleared trust flag; saving the record alone would change only
  // the database.
  btapp_dm_load_device(p_device);
}

BOOLEAN btapp_dm_remove_device() {
  tBTUI_REM_DEVICE* p_dev = selected_device();
  if (p_dev == nullptr) return FALSE;
  // The saved record is deleted only after the stack has accepted the removal, so a refusal leaves
  // both sides as they were.
  if (btapp_dm_api.remove_device(p_dev->bd_addr) != BTA_SUCCESS) return FALSE;
  btui_delete_device(p_dev->bd_addr);
  return TRUE;
}

// Drops the keys but keeps the saved device. The record is cleared and stored even when FALSE is
// returned, which happens when there was no link key or the stack refused the removal.
BOOLEAN btapp_dm_unbond_device() {
  tBTUI_REM_DEVICE* p_dev = selected_device();
  if (p_dev == nullptr) return FALSE;
  // Must run before the next line clears link_key_present. Without a link key the stack is not
  // called at all.
  const bool removed = p_dev->link_key_present && btapp_dm_api.remove_device(p_dev->bd_addr) == BTA_SUCCESS;
  p_dev->link_key_present = FALSE;
  p_dev->key_mask = 0;
  // The device is entered again by address and types only; its LE keys are not loaded back, and
  // key_mask is already zero.
  if (removed && (p_dev->device_type & BTUI_DEVICE_TYPE_BLE)) {
    btapp_dm_api.add_ble_device(p_dev->bd_addr, p_dev->ble_addr_type, p_dev->device_type);
  }
  btui_store_device(p_dev);
  if (!removed) return FALSE;
  if (btui_devdb_hh_remove != nullptr) btui_devdb_hh_remove(p_dev->bd_addr);
  return TRUE;
}

void btapp_dm_close_acl_and_delete(const BD_ADDR bd_addr, BOOLEAN remove_dev, UINT8 transport) {
  BD_ADDR addr;
  bdaddr_copy(addr, bd_addr);  // the caller's address may be the record that goes
  btapp_dm_api.close_acl(addr, remove_dev, transport);
  // The record is deleted without waiting for an outcome, as close_acl returns none.
  btui_delete_device(addr);
}

void btapp_dm_clear_inq_db(const BD_ADDR bd_addr) { btapp_dm_api.clear_inq_db(bd_addr); }

// ----- Device ID --------------------------------------------------------------------------------------

void btapp_dm_fill_local_di_record(tSDP_DI_RECORD* p_record, BOOLEAN primary) {
  std::memset(p_record, 0, sizeof(*p_record));
  // In these four fields a configured zero means "not set" and selects the fallback, so zero
  // itself cannot be configured. A product_id of 0, for example, gives 0x1200.
  p_record->vendor = btui_cfg.vendor_id != 0 ? btui_cfg.vendor_id : VOR_ExtGetVendorId();
  p_record->vendor_id_source = btui_cfg.vendor_id_source != 0 ? btui_cfg.vendor_id_source : BTAPP_DM_DI_VENDOR_ID_SOURCE;
  p_record->product = btui_cfg.product_id != 0 ? btui_cfg.product_id : BTAPP_DM_DI_PRODUCT_ID;
  p_record->version = btui_cfg.di_version != 0 ? btui_cfg.di_version : BTAPP_DM_DI_VERSION;
  p_record->primary_record = primary;
}

UINT8 btapp_dm_set_local_di_record(BOOLEAN primary) {
  tSDP_DI_RECORD record;
  btapp_dm_fill_local_di_record(&record, primary);
  return btapp_dm_api.set_local_di_record(&record, &btui_cb.di_handle);
}

UINT8 btapp_dm_get_local_di_record(UINT32 handle, tSDP_DI_GET_RECORD* p_value) {
  // The table call takes a pointer to the handle. The local copy serves for that, and anything
  // written back to it is dropped.
  UINT32 h = handle;
  return btapp_dm_api.get_local_di_record(p_value, &h);
}

BOOLEAN btapp_dm_di_discover(const BD_ADDR bd_addr) {
  // The stack writes into the buffer until the discovery ends: it is neither freed nor reused before.
  if (btapp_dm_di_running) {
    APPL_TRACE_WARNING("btapp_dm_di_discover: a Device ID discovery runs");
    return FALSE;
  }
  // Must come before the allocation, which overwrites the pointer; the buffer of an earlier
  // discovery would otherwise be lost.
  btapp_dm_di_release();
  btui_cb.p_di_buf = GKI_getbuf(BTAPP_DM_DI_BUF_SIZE);
  if (btui_cb.p_di_buf == nullptr) {
    APPL_TRACE_ERROR("btapp_dm_di_discover: no buffer");
    return FALSE;
  }
  // Set before the request goes out, so from the first moment a release does nothing and a second
  // discovery is turned away.
  btapp_dm_di_running = TRUE;
  btapp_dm_api.di_discover(bd_addr, static_cast<tSDP_DISCOVERY_DB*>(btui_cb.p_di_buf), BTAPP_DM_DI_BUF_SIZE,
                           btapp_dm_disc_cback);
  return TRUE;
}

void btapp_dm_di_release() {
  // Clearing the pointer after the free makes a repeated release harmless and lets
  // btapp_dm_get_di_record answer 1.
  if (btapp_dm_di_running || btui_cb.p_di_buf == nullptr) return;
  GKI_freebuf(btui_cb.p_di_buf);
  btui_cb.p_di_buf = nullptr;
}

UINT8 btapp_dm_get_di_record(tSDP_DI_GET_RECORD* p_record, UINT8 index) {
  // Cleared before the buffer check, so the caller gets an empty record, not old contents, when 1
  // is returned.
  std::memset(p_record, 0, sizeof(*p_record));
  if (btui_cb.p_di_buf == nullptr) return 1;
  return btapp_dm_api.get_di_record(index, p_record, static_cast<tSDP_DISCOVERY_DB*>(btui_cb.p_di_buf));
}

UINT16 btapp_dm_get_di_version() { return BTAPP_DM_DI_VERSION; }

// ----- Stack switch -----------------------------------------------------------------------------------

void btapp_dm_switch_to_mm() { start_switch(BTAPP_DM_SWITCH_TO_MM); }
void btapp_dm_switch_mm_to_bb() { start_switch(BTAPP_DM_SWITCH_MM_TO_BB); }
void btapp_dm_switch_to_btc() {
  // Returns silently when a switch is already in effect: the stack is not asked, so this call
  // leads to no result event. The other three starts do not make this check.
  if (btui_cb.switch_state[BTAPP_DM_SWITCHED]) return;
  start_switch(BTAPP_DM_SWITCH_TO_BTC);
}
void btapp_dm_switch_btc_to_bb() { start_switch(BTAPP_DM_SWITCH_BTC_TO_BB); }

// Ends the switch noted by start_switch. SWITCHED and the pending kind together choose the action;
// a pair that matches no branch changes nothing but still reports success. A failed status leaves
// the state bytes alone, including a requested stream resume.
void btapp_dm_switch_stack_cback(UINT8 event, UINT8 status) {
  APPL_TRACE_DEBUG("SWITCH STACK evt %d", event);
  APPL_TRACE_DEBUG("SWITCH STACK status %d", status);
  UINT8* s = btui_cb.switch_state;
  const bool plb_waits = btapp_dm_media.plb_state != nullptr && btapp_dm_media.plb_state() == BTAPP_DM_PLB_WAIT_SWITCH;
  const bool lite_sync = btapp_dm_media.av_has_lite_sync != nullptr && btapp_dm_media.av_has_lite_sync();
  if (status != 0) {
    APPL_TRACE_ERROR("STACK SWITCH FAILED!");
  } else if (s[BTAPP_DM_SWITCHED]) {
    if (s[BTAPP_DM_PENDING_SWITCH] == BTAPP_DM_SWITCH_MM_TO_BB) {
      s[BTAPP_DM_SWITCHED] = FALSE;
      APPL_TRACE_EVENT("SWITCHED to BB");
      if (lite_sync && btapp_dm_ui.btui_av_send_sync_request != nullptr) btapp_dm_ui.btui_av_send_sync_request(1);
    } else if (s[BTAPP_DM_PENDING_SWITCH] == BTAPP_DM_SWITCH_BTC_TO_BB) {
      s[BTAPP_DM_SWITCHED] = FALSE;
      APPL_TRACE_EVENT("SWITCHED to BB");
      if (plb_waits) btui_app_send_mmi_evt(BTUI_MMI_PLB_SWITCHED_TO_BB, 0);
    }
  } else if (s[BTAPP_DM_PENDING_SWITCH] == BTAPP_DM_SWITCH_TO_BTC) {
    s[BTAPP_DM_SWITCHED] = TRUE;
    // The resume request is good for one switch, so it is cleared as it is used. Playback is told
    // only if it is in its waiting state.
    if (s[BTAPP_DM_RESUME_STREAM]) {
      s[BTAPP_DM_RESUME_STREAM] = FALSE;
      if (plb_waits) btui_app_send_mmi_evt(BTUI_MMI_PLB_SWITCHED_TO_BTC, 0);
    }
    APPL_TRACE_EVENT("SWITCHED to BTC");
  } else if (s[BTAPP_DM_PENDING_SWITCH] == BTAPP_DM_SWITCH_TO_MM) {
    s[BTAPP_DM_SWITCHED] = TRUE;
    APPL_TRACE_EVENT("SWITCHED to MM");
    // The request carries 0 on the way to MM and 1 on the way back, and is sent only if the AV
    // source keeps a sync and the UI function is set.
    if (lite_sync && btapp_dm_ui.btui_av_send_sync_request != nullptr) btapp_dm_ui.btui_av_send_sync_request(0);
    if (s[BTAPP_DM_RESUME_STREAM]) {
      s[BTAPP_DM_RESUME_STREAM] = FALSE;
      if (btapp_dm_media.av_start_stream != nullptr) btapp_dm_media.av_start_stream();
    }
    if (btapp_dm_media.av_confirm_postponed_start != nullptr) btapp_dm_media.av_confirm_postponed_start();
  }
  // Posted for success and failure alike, after the state bytes are updated, so its receiver sees
  // the new state.
  btui_app_send_mmi_evt(BTUI_MMI_DM_SWITCH_RESULT, status == 0 ? BTAPP_DM_SWITCH_OK : BTAPP_DM_SWITCH_FAILED);
}

// ----- LE link RSSI -----------------------------------------------------------------------------------

void btapp_dm_monitor_link_rssi(const BD_ADDR bd_addr, INT8 alert_mask, INT8 low, INT8 range, INT8 high) {
  btapp_dm_api.ble_monitor_link_rssi(bd_addr, alert_mask, low, range, high, btapp_dm_rssi_alert_cback);
}

// An unknown alert type still shows the reading, only without a leading kind.
void btapp_dm_rssi_alert_cback(const BD_ADDR /*bd_addr*/, UINT8 alert_type, INT8 rssi) {
  const char* p_kind = nullptr;
  switch (alert_type) {
    case 3: p_kind = "hi alert"; break;
    case 1: p_kind = "low alert"; break;
    case 0: p_kind = "In Range alert"; break;
    default: break;
  }
  char text[64];
  if (p_kind != nullptr) {
    APPL_TRACE_EVENT("%s", p_kind);
    // The cast keeps a negative reading to two digits: -70 prints as ba, where the sign-extended
    // int would print as ffffffba.
    std::snprintf(text, sizeof(text), "%s RSSI reading: %02x", p_kind, static_cast<UINT8>(rssi));
  } else {
    std::snprintf(text, sizeof(text), " RSSI reading: %02x", static_cast<UINT8>(rssi));
  }
  APPL_TRACE_EVENT(" RSSI reading: %02x", static_cast<UINT8>(rssi));
  if (btapp_dm_media.show_text != nullptr) btapp_dm_media.show_text(text);
}

// ----- Audio route -----------------------------------------------------------------------------------

void btapp_dm_set_audio_codec(UINT16 handle, UINT16 codec_type, UINT32 p1, UINT32 p2, UINT32 p3) {
  btui_cb.codec_type = codec_type;
  btui_cb.codec_params[0] = p1;
  btui_cb.codec_params[1] = p2;
  btui_cb.codec_params[2] = p3;
  btapp_dm_api.rt_set_audio_codec(handle, codec_type, p1, p2, p3);
}

void btapp_dm_set_audio_route(UINT16 handle, UINT8 source, UINT8 flags, UINT8 b1, UINT8 b2, UINT8 b3) {
  const UINT8 route = map_route_source(source);
  const UINT8 route_flags = map_route_flags(flags);
  // The current equalizer mode goes along with each route, so a mode that btapp_dm_set_eq_mode
  // only remembered takes effect here. Source 16 with flags 0x05 is sent as route 3 with flags
  // 0x14.
  btapp_dm_api.rt_set_audio_route(handle, route, b1, route_flags, b2, b3, btui_cb.eq_mode);
  btui_cb.route_source = route;
  btui_cb.route_flags = route_flags;
  // Tests the caller's number, not the mapped one, since 0 has become 128 by now.
  if (source == 0) btui_cb.codec_type = 0;
}

void btapp_dm_set_audio_mixing(UINT16 handle, UINT8 mode, UINT8 state, UINT32 value, const UINT8* p_data) {
  btapp_dm_api.rt_set_audio_mixing(handle, mode, state, value, p_data);
  if (btui_cb.mixing_mode == BTAPP_DM_MIX_ON && mode == 0) btui_cb.codec_type = 0;
  // This mode makes the two burst functions below use the mixer, unless the route source is
  // playback.
  btui_cb.mixing_mode = mode;
  btui_cb.mixing_state = state;
  btui_cb.codec_type = kMixingCodecType;
}

void btapp_dm_set_eq_mode(UINT16 handle, UINT8 mode, const UINT32* p_gain_config) {
  // route_tail[0] is the mixing-active byte.
  if (mode != btui_cb.eq_mode && (btui_cb.route_flags != 0 || btui_cb.route_tail[0] != 0)) {
    if (mode == kEqGainConfig && p_gain_config != nullptr) {
      btapp_dm_api.rt_set_eq_gain_config(handle, p_gain_config);
    } else {
      btapp_dm_api.rt_set_eq_mode(handle, mode);
    }
  }
  btui_cb.eq_mode = mode;
}

void btapp_dm_set_audio_scale(UINT16 handle, UINT32 scale) { btapp_dm_api.rt_set_audio_scale(handle, scale); }

UINT16 btapp_dm_get_burst_size() {
  if (btui_cb.pending_bursts == 0) return 0;
  const UINT16 cap = btui_cb.burst_size_cap != 0 ? btui_cb.burst_size_cap : BTAPP_DM_BURST_SIZE_CAP;
  // The smaller of the two is offered to the source. Without a configured cap, 3000 pending gives
  // 1020 and 500 gives 500. The narrowing cast is reached only for a value below the 16-bit cap.
  const UINT16 n = btui_cb.pending_bursts < cap ? static_cast<UINT16>(btui_cb.pending_bursts) : cap;
  if (btui_cb.route_source == BTAPP_DM_ROUTE_SRC_PLAYBACK) {
    return btapp_dm_media.plb_get_burst_size != nullptr ? btapp_dm_media.plb_get_burst_size(n) : 0;
  }
  if (btui_cb.mixing_mode == BTAPP_DM_MIX_ON) {
    return btapp_dm_media.mix_get_burst_size != nullptr ? btapp_dm_media.mix_get_burst_size(n) : 0;
  }
  return 0;
}

BOOLEAN btapp_dm_fill_burst_data(UINT8* p_buf, UINT16 len) {
  // The sources are tested in the same order as in btapp_dm_get_burst_size, playback before
  // mixing, so the size and the data come from the same one. Keep the two in step.
  if (btui_cb.route_source == BTAPP_DM_ROUTE_SRC_PLAYBACK) {
    return btapp_dm_media.plb_fill_burst_data != nullptr && btapp_dm_media.plb_fill_burst_data(p_buf, len);
  }
  if (btui_cb.mixing_mode == BTAPP_DM_MIX_ON) {
    return btapp_dm_media.mix_fill_burst_data != nullptr && btapp_dm_media.mix_fill_burst_data(p_buf, len);
  }
  return FALSE;
}

void btapp_dm_flush_burst_buffer() {
  // With nothing pending, a call-out that still arrives finds len >= 0 true and reports the last
  // burst.
  btui_cb.pending_bursts = 0;
  btapp_dm_api.rt_flush_burst_buffer();
}

BOOLEAN btapp_dm_route_out_bit0(UINT32 mask) { return (mask & 1) ? TRUE : FALSE; }

// Fills the current burst and requests the next. With 3000 pending and bursts of 1020, the count
// falls to 1980 and then 960; the third burst of 960 meets the limit and returns TRUE.
BOOLEAN bta_rt_co_get_burst_data(UINT8* p_buf, UINT16 len) {
  const BOOLEAN end = btapp_dm_fill_burst_data(p_buf, len);
  // This test also protects the subtraction below: it is reached only when len is smaller than the
  // count, so the count cannot wrap.
  if (len >= btui_cb.pending_bursts || end) {
    btui_cb.pending_bursts = 0;
    return TRUE;
  }
  btui_cb.pending_bursts -= len;
  const UINT16 n = btapp_dm_get_burst_size();
  // If the source offers nothing more, no further burst is requested and this one counts as the
  // last.
  if (n == 0) return TRUE;
  btapp_dm_api.rt_send_burst_data(n);
  return FALSE;
}

void bta_rt_co_free_buf(void* p_buf) { GKI_freebuf(p_buf); }
