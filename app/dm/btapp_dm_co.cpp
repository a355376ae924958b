// What the device manager asks of the application during pairing and at enable: IO capabilities
// and authentication requirements, the local LE keys, and the saved devices.
#include <cstring>

#include "app/btui_app.h"
#include "app/dm/btapp_dm.h"
#include "bta/dm/bta_dm_api.h"
#include "bta/sys/bta_sys.h"
#include "host/btui_cfg.h"

namespace {

// Authentication requirement bits of an IO-capability exchange.
constexpr UINT8 kAuthMitm = 0x01;
constexpr UINT8 kAuthDedicatedBonding = 0x02;
constexpr UINT8 kAuthGeneralBonding = 0x04;
constexpr UINT8 kAuthBondingBits = kAuthDedicatedBonding | kAuthGeneralBonding;

// The LE key kinds in the order the stack takes them back.
constexpr UINT8 kBleKeyLoadOrder[] = {BTUI_LE_KEY_PENC,  BTUI_LE_KEY_PID,  BTUI_LE_KEY_PCSRK,
                                      BTUI_LE_KEY_LCSRK, BTUI_LE_KEY_LENC, BTUI_LE_KEY_LID};

bool is_oob_peer(const BD_ADDR bd_addr) { return bdaddr_cmp(bd_addr, btui_cb.oob_bdaddr) == 0; }

// What we ask for on a dedicated bond we started: MITM when the configuration's general-bonding
// value asks for it.
UINT8 dedicated_bond_auth_req() {
  // With dm_auth_req 4 the result is 0x02 | 0x01 = 0x03; with 2 the general-bonding bit is clear
  // and it stays 0x02.
  return (btui_cfg.dm_auth_req & kAuthGeneralBonding) ? (kAuthDedicatedBonding | kAuthMitm) : kAuthDedicatedBonding;
}

void trace_addr(const char* format, const BD_ADDR a) {
  APPL_TRACE_DEBUG(format, a[0], a[1], a[2], a[3], a[4], a[5]);
}

// The device is registered before its keys, which then follow in kBleKeyLoadOrder as far as
// key_mask has their bits. An empty mask still adds the device, just without keys.
void load_ble_keys(const tBTUI_REM_DEVICE& r) {
  BTA_DmAddBleDevice(r.bd_addr, r.ble_addr_type, r.device_type);
  for (UINT8 type : kBleKeyLoadOrder) {
    if ((r.key_mask & type) == 0) continue;
    tBTA_LE_KEY_VALUE key;
    // Cleared for each kind, so bytes that a shorter key does not fill are zero and nothing of the
    // previous key is carried over.
    std::memset(&key, 0, sizeof(key));
    switch (type) {
      case BTUI_LE_KEY_PENC: std::memcpy(key.raw, r.penc_key, sizeof(r.penc_key)); break;
      case BTUI_LE_KEY_PID: std::memcpy(key.raw, r.pid_key, sizeof(r.pid_key)); break;
      case BTUI_LE_KEY_PCSRK: std::memcpy(key.raw, r.pcsrk_key, sizeof(r.pcsrk_key)); break;
      case BTUI_LE_KEY_LCSRK: std::memcpy(key.raw, r.lcsrk_key, sizeof(r.lcsrk_key)); break;
      case BTUI_LE_KEY_LENC:
        btapp_dm_lenc_from_record(&r, reinterpret_cast<tBTM_LE_LENC_KEYS*>(key.raw));
        break;
      default: break;
    }
    BTA_DmAddBleKey(r.bd_addr, &key, type);
  }
}

// A device with a link key is registered in any case. One without goes in with a null key pointer,
// and only if it is trusted or the caller insists through `always`; otherwise nothing is called.
void add_bredr_device(const tBTUI_REM_DEVICE& r, bool always) {
  APPL_TRACE_DEBUG("link_key_present = %x, trusted_mask=%x, is_trusted=%x, key_type=%x", r.link_key_present,
                   r.trusted_mask, r.is_trusted, r.key_type);
  if (r.link_key_present) {
    BTA_DmAddDevice(r.bd_addr, r.dev_class, r.link_key, r.trusted_mask, r.is_trusted, r.key_type, r.peer_io_cap);
  } else if (r.is_trusted || always) {
    BTA_DmAddDevice(r.bd_addr, r.dev_class, nullptr, r.trusted_mask, r.is_trusted, r.key_type, r.peer_io_cap);
  }
}

bool is_le(const tBTUI_REM_DEVICE& r) {
  return r.device_type == BTUI_DEVICE_TYPE_BLE || r.device_type == BTUI_DEVICE_TYPE_DUMO;
}

}  // namespace

void btapp_dm_load_all_devices() {
  for (const tBTUI_REM_DEVICE& r : btui_device_db.device) {
    if (!r.in_use) continue;
    trace_addr("BDA = %02x:%02x:%02x:%02x:%02x:%02x", r.bd_addr);
    APPL_TRACE_DEBUG("from NV device_type = %d, address_type=%d", r.device_type, r.ble_addr_type);
    if (btui_ble_supported) {
      APPL_TRACE_DEBUG("from NV p_device_rec->device_type = %d", r.device_type);
      if (is_le(r)) {
        APPL_TRACE_DEBUG("add a LE device, mask=0x%x", r.key_mask);
        load_ble_keys(r);
      }
    }
    // With LE supported, a DUMO record takes both paths: its LE keys went in above and its BR/EDR
    // side follows here. Passing false leaves out a record that has neither a link key nor trust.
    if (r.device_type == BTUI_DEVICE_TYPE_BREDR || r.device_type == BTUI_DEVICE_TYPE_DUMO) add_bredr_device(r, false);
  }
}

void btapp_dm_load_device(const tBTUI_REM_DEVICE* p_rec) {
  if (btui_ble_supported && is_le(*p_rec)) {
    APPL_TRACE_DEBUG("add an LE device");
    trace_addr("BDA = %02x:%02x:%02x:%02x:%02x:%02x", p_rec->bd_addr);
    load_ble_keys(*p_rec);
  }
  // `always` is true so that a keyless device is passed on even when it is not trusted.
  // btapp_dm_unauthorize_device depends on this to hand the stack a cleared is_trusted.
  add_bredr_device(*p_rec, true);
}

void btapp_dm_proc_io_req(const BD_ADDR bd_addr, UINT8* p_io_cap, UINT8* p_oob_data, UINT8* p_auth_req,
                          BOOLEAN /*is_orig*/) {
  const UINT8 cfg = btui_cfg.dm_auth_req;
  *p_oob_data = is_oob_peer(bd_addr) ? TRUE : FALSE;
  APPL_TRACE_DEBUG("btapp_dm_proc_io_req cfg:%d, auth_req:%d, oob:%d", cfg, *p_auth_req, *p_oob_data);
  *p_io_cap = btui_cfg.dm_local_br_io_caps;
  const bool dd = btui_cb.is_dedicated_bonding != FALSE;
  switch (cfg) {
    // These two values replace the stack's proposal, whether or not a dedicated bond runs.
    case 0:
    case 1:
      *p_auth_req = cfg;
      break;
    // During a dedicated bond the proposal is replaced. Otherwise only its MITM bit survives and
    // general bonding is added: a proposal of 0x03 becomes 0x01 | 0x04 = 0x05.
    case 2:
    case 4:
      // Only a saved device is bonded again; an unknown one keeps what the stack proposes.
      if (btui_find_device_rec(bd_addr) != nullptr) {
        *p_auth_req = dd ? dedicated_bond_auth_req() : static_cast<UINT8>((*p_auth_req & kAuthMitm) | kAuthGeneralBonding);
      }
      break;
    default:
      if (dd) *p_auth_req = dedicated_bond_auth_req();
      break;
  }
  APPL_TRACE_DEBUG("auth_req:0x%02x, io_caps:%d", *p_auth_req, *p_io_cap);
}

void btapp_dm_proc_io_rsp(const BD_ADDR bd_addr, UINT8 io_cap, UINT8 /*oob_data*/, UINT8 auth_req) {
  if (tBTUI_REM_DEVICE* p_rec = btui_find_device_rec(bd_addr)) p_rec->peer_io_cap = io_cap;
  // Without a bonding bit the bond state in btui_cb stays as it was. General bonding records the
  // peer too but does not set the dedicated flag: 0x05 leaves the flag alone and keeps 0x04 in
  // peer_auth_req.
  if (auth_req & kAuthBondingBits) {
    if (auth_req & kAuthDedicatedBonding) btui_cb.is_dedicated_bonding = TRUE;
    bdaddr_copy(btui_cb.dedicated_bond_bdaddr, bd_addr);
    btui_cb.peer_io_cap = io_cap;
    btui_cb.peer_auth_req = auth_req & kAuthBondingBits;
  }
  APPL_TRACE_DEBUG("btapp_dm_proc_io_rsp auth_req:%d, is_dd_bond:%d", auth_req, btui_cb.is_dedicated_bonding);
}

void btapp_dm_proc_lk_upgrade(const BD_ADDR /*bd_addr*/, BOOLEAN* p_upgrade) {
  // Only the value 0 forces a refusal; with any other setting the caller's own default in
  // *p_upgrade stands.
  if (btui_cfg.dm_auth_req == 0) *p_upgrade = FALSE;
}

void btapp_dm_proc_ble_io_req(const BD_ADDR bd_addr, UINT8* p_io_cap, UINT8* p_oob_data, UINT8* p_auth_req,
                              UINT8* p_max_key_size, UINT8* p_init_key, UINT8* p_resp_key) {
  APPL_TRACE_DEBUG("btapp_dm_proc_ble_io_req");
  // Written only on a match, so for other peers the caller's initial value stands, unlike in
  // btapp_dm_proc_io_req, which sets the flag both ways.
  if (is_oob_peer(bd_addr)) *p_oob_data = TRUE;
  *p_auth_req = btui_cfg.smp_auth_req;
  *p_io_cap = btui_cfg.dm_local_io_caps;
  *p_max_key_size = btui_cfg.smp_key_size;
  *p_init_key = btui_cfg.smp_init_key;
  *p_resp_key = btui_cfg.smp_resp_key;
}

// The device manager reads bit (1 << kind) of the mask for each local key kind.
void btapp_dm_load_ble_local_keys(UINT8* p_key_mask, BT_OCTET16 er, tBTM_BLE_LOCAL_ID_KEYS* p_id_keys) {
  *p_key_mask = 0;
  // A key kind that is not stored leaves its output buffer untouched, so the caller may read `er`
  // or `p_id_keys` only when the matching mask bit is set.
  if (btapp_dm_ble_local_keys.mask & BTAPP_BLE_LOCAL_ER) {
    *p_key_mask |= 1u << BTM_BLE_KEY_TYPE_ER;
    std::memcpy(er, btapp_dm_ble_local_keys.er, BT_OCTET16_LEN);
  }
  if (btapp_dm_ble_local_keys.mask & BTAPP_BLE_LOCAL_ID_KEYS) {
    *p_key_mask |= 1u << BTM_BLE_KEY_TYPE_ID;
    std::memcpy(p_id_keys, btapp_dm_ble_local_keys.id_keys, sizeof(*p_id_keys));
  }
}
