// The device manager on the running stack (BtaFixture) with a security callback that logs every
// event, and helpers to record the DM's calls below: a test replaces entries of bta_dm_btm with
// (and of bta_dm_disc_lower) fakes that log a line to the EventLog (and may forward to the real
// function).
#pragma once

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bta/dm/bta_dm_disc.h"
#include "tests/support/bta_fixture.h"

namespace btatest {

inline std::string AddrText(const UINT8* a) {
  char s[13];
  std::snprintf(s, sizeof(s), "%02x%02x%02x%02x%02x%02x", a[0], a[1], a[2], a[3], a[4], a[5]);
  return s;
}

inline std::string Name(const UINT8* name) {
  return std::string(reinterpret_cast<const char*>(name), strnlen(reinterpret_cast<const char*>(name), 249));
}

// One line per security event, with the fields that matter for it.
inline std::string SecText(const char* who, UINT8 event, const tBTA_DM_SEC* p) {
  std::string s = std::string(who) + " " + std::to_string(event);
  if (p == nullptr) return s + " null";
  switch (event) {
    case BTA_DM_ENABLE_EVT:
      return s + " " + AddrText(p->enable.bd_addr) + " st=" + std::to_string(p->enable.status);
    case BTA_DM_PIN_REQ_EVT:
      return s + " " + AddrText(p->pin_req.bd_addr) + " '" + Name(p->pin_req.bd_name) + "'";
    case BTA_DM_AUTH_CMPL_EVT:
      return s + " " + AddrText(p->auth_cmpl.bd_addr) + " key=" + std::to_string(p->auth_cmpl.key_present) +
             " type=" + std::to_string(p->auth_cmpl.key_type) + " ok=" + std::to_string(p->auth_cmpl.success) +
             " fail=" + std::to_string(p->auth_cmpl.fail_reason);
    case BTA_DM_AUTHORIZE_EVT:
      return s + " " + AddrText(p->authorize.bd_addr) + " srv=" + std::to_string(p->authorize.service);
    case BTA_DM_LINK_UP_EVT:
      return s + " " + AddrText(p->link_up.bd_addr) + " t=" + std::to_string(p->link_up.link_type);
    case BTA_DM_LINK_DOWN_EVT:
      return s + " " + AddrText(p->link_down.bd_addr) + " r=" + std::to_string(p->link_down.status) +
             " rm=" + std::to_string(p->link_down.is_removed) + " t=" + std::to_string(p->link_down.link_type);
    case BTA_DM_SIG_STRENGTH_EVT:
      return s + " " + AddrText(p->sig_strength.bd_addr) + " m=" + std::to_string(p->sig_strength.mask) +
             " rssi=" + std::to_string(p->sig_strength.rssi_value) +
             " q=" + std::to_string(p->sig_strength.link_quality_value);
    case BTA_DM_BOND_CANCEL_CMPL_EVT:
      return s + " r=" + std::to_string(p->bond_cancel_cmpl.result);
    case BTA_DM_SP_CFM_REQ_EVT:
    case BTA_DM_SP_KEY_NOTIF_EVT:
    case BTA_DM_SP_RMT_OOB_EVT:
    case BTA_DM_SP_KEY_REQ_EVT:
    case BTA_DM_BLE_PASSKEY_NOTIF_EVT:
    case BTA_DM_BLE_NC_REQ_EVT:
      return s + " " + AddrText(p->cfm_req.bd_addr) + " '" + Name(p->cfm_req.bd_name) +
             "' v=" + std::to_string(p->cfm_req.num_val) + " jw=" + std::to_string(p->cfm_req.just_works);
    case BTA_DM_BLE_SEC_REQ_EVT:
      return s + " " + AddrText(p->ble_req.bd_addr) + " '" + Name(p->ble_req.bd_name) + "'";
    case BTA_DM_BLE_KEY_EVT:
      return s + " " + AddrText(p->ble_key.bd_addr) + " k=" + std::to_string(p->ble_key.key_type);
    case BTA_DM_BLE_SIGN_COUNTERS_EVT:
      return s + " " + AddrText(p->sign_counters.bd_addr) + " local=" + std::to_string(p->sign_counters.local_counter) +
             " peer=" + std::to_string(p->sign_counters.peer_counter);
    case BTA_DM_BLE_PASSKEY_REQ_EVT:
    case BTA_DM_BLE_OOB_REQ_EVT:
      return s + " " + AddrText(p->ble_peer);
    case BTA_DM_BLE_LOCAL_IR_EVT:
    case BTA_DM_BLE_LOCAL_ER_EVT:
      return s + " " + std::to_string(p->local_keys.keys[0]);
    default:
      return s;
  }
}

inline void SecCb(UINT8 event, tBTA_DM_SEC* p) { EventLog::Add(SecText("sec", event, p)); }
inline void SecCb2(UINT8 event, tBTA_DM_SEC* p) { EventLog::Add(SecText("sec2", event, p)); }

// The lines of `log` that start with `prefix`.
inline std::vector<std::string> With(const std::vector<std::string>& log, const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& l : log)
    if (l.rfind(prefix, 0) == 0) out.push_back(l);
  return out;
}

class DmFixture : public BtaFixture {
 protected:
  void BeforeStart() override {
    bta_dm_lower_reset();
    bta_dm_disc_lower_reset();
    Fakes();
  }
  void TearDown() override {
    BtaFixture::TearDown();
    bta_dm_lower_reset();
    bta_dm_disc_lower_reset();
  }
  // Replaces entries of bta_dm_btm and bta_dm_co before the stack starts.
  virtual void Fakes() {}

  // Enables the DM with SecCb and lets the hardware come up; the log starts empty afterwards.
  void Enable() {
    UINT8 rc = 1;
    OnApp([&] { rc = BTA_EnableBluetooth(SecCb); });
    ASSERT_EQ(rc, BTA_SUCCESS);
    AdvanceMs(200);
    EventLog::Take();
    TraceRecorder::Clear();
  }
  // A link report as BTM makes it, in the BTU task.
  void Link(const BD_ADDR peer, bool up, UINT16 handle, UINT8 transport = BT_TRANSPORT_BR_EDR) {
    InBtu([&] { bta_dm_acl_change_cback(peer, nullptr, nullptr, nullptr, up, handle, transport); });
  }
};

}  // namespace btatest
