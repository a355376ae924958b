/*
 * Sends alert levels to a peer and judges how far away it is, making its GATT and RSSI requests
 * through the btapp_prox_calls table. The public writers and readers look up the peer's link,
 * build the id of the service's characteristic and issue one request. A TX power read or
 * notification starts an RSSI read, whose callback compares the two values and may write an alert
 * to the same peer. The controller's RSSI monitor reaches the same alert writer by a second path.
 * The monitor and the locator each keep a flag that guards their hold on the shared profile
 * engine.
 */
#include "app/ble/btapp_prox_monitor.h"

#include <cstring>

#include "bta/sys/bta_sys.h"

tBTAPP_PROX_CALLS btapp_prox_calls;
tBTAPP_PROX_MONITOR_CB btapp_prox_monitor_cb;

namespace {

constexpr UINT16 kInvalidConnId = 0xFFFF;
constexpr UINT16 kClientConfigUuid = 0x2902;
constexpr UINT8 kAuthNone = 0;
constexpr UINT8 kTransportLe = 2;

// Fills the call table during static initialisation, so its entries are set before main runs and a
// test can replace them afterwards.
struct ResetOnce {
  ResetOnce() { btapp_prox_reset_calls(); }
} reset_once;

// The peer's engine link with its service `svc` found; null (traced) when there is none.
tBTAPP_GATTC_PROFILE_CLCB* link_with(const BD_ADDR peer, tBTAPP_GATTC_SVC svc, const char* p_what) {
  tBTAPP_GATTC_PROFILE_CLCB* p = btapp_gattc_profile_find_clcb_by_bda(peer);
  // A link record can exist without a connection behind it, so the id is tested as well as the
  // pointer.
  if (p == nullptr || p->conn_id == kInvalidConnId) {
    APPL_TRACE_ERROR("%s: no connection to the device", p_what);
    return nullptr;
  }
  if (!p->svc[svc].found) {
    APPL_TRACE_ERROR("%s: service not found on the device", p_what);
    return nullptr;
  }
  return p;
}

tBTA_GATTC_CHAR_ID char_id(const tBTAPP_GATTC_PROFILE_CLCB* p, tBTAPP_GATTC_SVC svc) {
  tBTA_GATTC_CHAR_ID id;
  std::memset(&id, 0, sizeof(id));
  id.srvc_id = p->svc[svc].srvc_id;
  // The first slot is taken without a search, which suits these services because each defines a
  // single characteristic.
  id.char_id = p->svc[svc].chars[0].char_id;
  return id;
}

void tx_power_read(tBTAPP_GATTC_SVC_REC*, const tBTA_GATTC_READ* p_read) {
  BD_ADDR peer;
  // The level in p_read is not used here; btapp_prox_rssi_cback takes it from the link record once
  // the RSSI arrives.
  if (btapp_gattc_profile_conn_id_to_bda(p_read->conn_id, peer)) btapp_prox_monitor_read_rssi(peer);
}

void tx_power_notified(UINT16 conn_id, tBTAPP_GATTC_SVC_REC*, const tBTA_GATTC_NOTIFY*) {
  BD_ADDR peer;
  if (btapp_gattc_profile_conn_id_to_bda(conn_id, peer)) btapp_prox_monitor_read_rssi(peer);
}

void link_open(tBTAPP_GATTC_PROFILE_CLCB* p_clcb) {
  btapp_prox_calls.monitor_link_rssi(p_clcb->bd_addr, BTAPP_PROX_RSSI_ALERT_MASK, BTAPP_PROX_RSSI_LOW,
                                     BTAPP_PROX_RSSI_RANGE, BTAPP_PROX_RSSI_HIGH, btapp_prox_rssi_alert_cback);
}

}  // namespace

void btapp_prox_reset_calls() {
  btapp_prox_calls = {BTA_GATTC_WriteCharValue, BTA_GATTC_ReadCharacteristic, BTA_GATTC_WriteCharDescr, BTM_ReadRSSI,
                      BTA_DmBleMonitorLinkRSSI};
}

void btapp_prox_monitor_enable() {
  // A repeated enable must not take a second engine user, because one disable drops just one.
  if (btapp_prox_monitor_cb.enabled) return;
  btapp_prox_monitor_cb.enabled = 1;
  btapp_prox_monitor_cb.selected = 0;
  tBTAPP_GATTC_CLIENT tx{};
  tx.read_cmpl = tx_power_read;
  tx.notify = tx_power_notified;
  tx.open = link_open;
  btapp_gattc_profile_register_client(BTAPP_GATTC_SVC_TX_POWER, &tx);
  btapp_gattc_profile_init();
}

void btapp_prox_monitor_disable() {
  if (!btapp_prox_monitor_cb.enabled) return;
  btapp_prox_monitor_cb.enabled = 0;
  btapp_prox_monitor_cb.selected = 0;
  btapp_gattc_profile_register_client(BTAPP_GATTC_SVC_TX_POWER, nullptr);
  btapp_gattc_profile_disable();
}

void btapp_findme_locator_enable() {
  // This flag is separate from the monitor's: with both on, the engine has two users, and
  // disabling one leaves the other's hold in place.
  if (btapp_prox_monitor_cb.locator_enabled) return;
  btapp_prox_monitor_cb.locator_enabled = 1;
  btapp_gattc_profile_init();
}

void btapp_findme_locator_disable() {
  if (!btapp_prox_monitor_cb.locator_enabled) return;
  btapp_prox_monitor_cb.locator_enabled = 0;
  btapp_gattc_profile_disable();
}

void btapp_prox_write_ll_level(const BD_ADDR peer, UINT8 level) {
  tBTAPP_GATTC_PROFILE_CLCB* p = link_with(peer, BTAPP_GATTC_SVC_LINK_LOSS, "btapp_prox_write_ll_level");
  if (p == nullptr) return;
  const tBTA_GATTC_CHAR_ID id = char_id(p, BTAPP_GATTC_SVC_LINK_LOSS);
  // Stores the requested level before the write goes out, so the field does not show that the peer
  // accepted it.
  p->ll_alert_level = level;
  btapp_prox_calls.write_char(p->conn_id, &id, BTA_GATTC_TYPE_WRITE, 1, &level, kAuthNone);
}

void btapp_immediate_alert_write_level(const BD_ADDR peer, UINT8 level) {
  tBTAPP_GATTC_PROFILE_CLCB* p = link_with(peer, BTAPP_GATTC_SVC_IMMEDIATE_ALERT, "btapp_immediate_alert_write_level");
  if (p == nullptr) return;
  const tBTA_GATTC_CHAR_ID id = char_id(p, BTAPP_GATTC_SVC_IMMEDIATE_ALERT);
  p->ia_alert_level = level;
  APPL_TRACE_EVENT("btapp_immediate_alert_write_level level=%d", level);
  btapp_prox_calls.write_char(p->conn_id, &id, BTA_GATTC_TYPE_WRITE_NO_RSP, 1, &level, kAuthNone);
}

void btapp_prox_read_tx_power(const BD_ADDR peer) {
  tBTAPP_GATTC_PROFILE_CLCB* p = link_with(peer, BTAPP_GATTC_SVC_TX_POWER, "btapp_prox_read_tx_power");
  if (p == nullptr) return;
  const tBTA_GATTC_CHAR_ID id = char_id(p, BTAPP_GATTC_SVC_TX_POWER);
  // While the monitor is registered, the reply arrives in tx_power_read, which goes on to read the
  // RSSI.
  btapp_prox_calls.read_char(p->conn_id, &id, kAuthNone);
}

void btapp_prox_toggle_tx_notify(const BD_ADDR peer) {
  tBTAPP_GATTC_PROFILE_CLCB* p = link_with(peer, BTAPP_GATTC_SVC_TX_POWER, "btapp_prox_toggle_tx_notify");
  if (p == nullptr) return;
  // The flip comes before the value is built, since the bytes below carry the new state.
  p->tx_notify = p->tx_notify == 0 ? 1 : 0;
  tBTA_GATTC_CHAR_DESCR_ID descr;
  std::memset(&descr, 0, sizeof(descr));
  descr.char_id = char_id(p, BTAPP_GATTC_SVC_TX_POWER);
  descr.descr_id.uuid.len = 2;
  descr.descr_id.uuid.uu.uuid16 = kClientConfigUuid;
  // The configuration is 16 bits, low byte first: switching on sends 01 00, switching off 00 00.
  UINT8 value[2] = {static_cast<UINT8>(p->tx_notify & 0xFF), static_cast<UINT8>(p->tx_notify >> 8)};
  tBTA_GATT_UNFMT data{sizeof(value), value};
  btapp_prox_calls.write_descr(p->conn_id, &descr, BTA_GATTC_TYPE_WRITE_NO_RSP, &data, kAuthNone);
}

void btapp_prox_monitor_read_rssi(const BD_ADDR peer) {
  btapp_prox_calls.read_rssi(peer, kTransportLe, btapp_prox_rssi_cback);
}

void btapp_prox_rssi_cback(void* p_result) {
  const auto* r = static_cast<const tBTM_RSSI_RESULTS*>(p_result);
  if (r == nullptr || r->status != 0) return;
  const tBTAPP_GATTC_PROFILE_CLCB* p = btapp_gattc_profile_find_clcb_by_bda(r->rem_bda);
  if (p == nullptr) return;
  // With tx_power 0, an RSSI of -60 gives a loss of 60 and a Mild Alert, while -55 gives 55, which
  // is not above the limit. Kept as int because the difference can exceed the INT8 range.
  const int loss = p->tx_power - r->rssi;
  APPL_TRACE_EVENT("btapp_prox_rssi_cback tx_power=%d rssi=%d path loss=%d", p->tx_power, r->rssi, loss);
  if (loss > BTAPP_PROX_PATH_LOSS_MAX) btapp_immediate_alert_write_level(r->rem_bda, BTAPP_ALERT_MILD);
}

void btapp_prox_rssi_alert_cback(const BD_ADDR bda, UINT8 alert_evt, INT8 rssi) {
  switch (alert_evt) {
    case 0:
      APPL_TRACE_EVENT("In Range alert");
      // This is what withdraws an earlier alert; the path-loss check writes nothing when the loss
      // falls again.
      btapp_immediate_alert_write_level(bda, BTAPP_ALERT_NONE);
      break;
    case 1:
      APPL_TRACE_EVENT("low alert");
      btapp_immediate_alert_write_level(bda, BTAPP_ALERT_MILD);
      break;
    case 2:
      APPL_TRACE_EVENT("alarm low alert");
      btapp_immediate_alert_write_level(bda, BTAPP_ALERT_HIGH);
      break;
    case 3: APPL_TRACE_EVENT("RSSI hi alert"); break;
    default: break;
  }
  // The cast keeps the output to two digits: -70 prints as ba, where a sign-extended int would
  // print ffffffba.
  APPL_TRACE_EVENT("rssi reading: %02x", static_cast<UINT8>(rssi));
}
