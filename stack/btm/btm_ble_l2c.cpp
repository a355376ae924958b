// The LE device manager and L2CAP on LE, wired to each other: LE link set-up after the remote
// features, the peers' LE features, and the calls each layer makes into the other.
#include <cstring>

#include "base/byte_reader.h"
#include "stack/btm/btm_acl.h"
#include "stack/btm/btm_ble_api.h"
#include "stack/btm/btm_ble_int.h"
#include "stack/btm/btm_sec.h"
#include "stack/btm/btm_sec_int.h"
#include "stack/btu/btu_seams.h"
#include "stack/btu/hcimsgs.h"
#include "stack/l2cap/l2c_api.h"

namespace {

// Together with the connection time-out below, this status means the link is gone, so
// evt_rmt_features does not go on with its set-up.
constexpr UINT8 HCI_ERR_UNSUPPORTED_REM_FEATURE_LIKE = 0x3E;  // connection failed to be established
constexpr UINT8 HCI_ERR_CONNECTION_TOUT = 0x08;
constexpr UINT16 kPrefNotSet = 0xFFFF;

// The LE features of the peers with a link.
struct tPEER_FEATURES {
  BOOLEAN in_use;
  BD_ADDR bda;
  UINT8 features[HCI_FEATURE_BYTES_PER_PAGE];
};
// Entries are keyed by peer address, not by connection handle.
tPEER_FEATURES peer_features[MAX_L2CAP_LINKS_BTM];
constexpr UINT8 kNoFeatures[HCI_FEATURE_BYTES_PER_PAGE] = {};

// The in_use test comes first because a cleared slot holds an all-zero address, which must not
// count as a match.
tPEER_FEATURES* find_peer(const BD_ADDR bda) {
  for (tPEER_FEATURES& p : peer_features)
    if (p.in_use && bdaddr_cmp(p.bda, bda) == 0) return &p;
  return nullptr;
}

// LE Read Remote Features Complete: status, handle, 8 feature bytes.
void evt_rmt_features(UINT8, const UINT8* p, UINT16 len) {
  LeReader r(p, len);
  const UINT8 status = r.U8();
  // A connection handle has 12 bits and the upper four are dropped: 0x2041 becomes 0x0041.
  const UINT16 handle = static_cast<UINT16>(r.U16() & 0x0FFF);
  if (!r.ok()) return;
  const UINT8 idx = btm_handle_to_acl_index(handle);
  if (idx >= MAX_L2CAP_LINKS_BTM) return;
  tACL_CONN* p_acl = &btm_acl_cb.acl_db[idx];
  // Status (1 byte) and handle (2) precede the features, so a full event has 3 + 8 = 11 bytes. A
  // failed or shorter one leaves what is stored for the peer unchanged, but link set-up still goes
  // on below.
  if (status == 0 && len >= 3 + HCI_FEATURE_BYTES_PER_PAGE) {
    tPEER_FEATURES* p_f = find_peer(p_acl->remote_addr);
    // A free slot is taken only when the peer has none, so a repeated report overwrites its entry
    // instead of adding a second one.
    if (p_f == nullptr)
      for (tPEER_FEATURES& f : peer_features)
        if (!f.in_use) {
          p_f = &f;
          break;
        }
    if (p_f != nullptr) {
      p_f->in_use = TRUE;
      bdaddr_copy(p_f->bda, p_acl->remote_addr);
      std::memcpy(p_f->features, p + 3, HCI_FEATURE_BYTES_PER_PAGE);
    }
  }
  // Any other error, such as a peer that cannot report its features, must still bring the link up,
  // or it would wait for ever for this step.
  if (status == HCI_ERR_UNSUPPORTED_REM_FEATURE_LIKE || status == HCI_ERR_CONNECTION_TOUT) return;
  BD_ADDR bda;
  // Copied first, so that the address stays valid for L2CAP whatever btm_establish_continue does
  // to the ACL record.
  bdaddr_copy(bda, p_acl->remote_addr);
  if (!p_acl->link_up_issued) btm_establish_continue(p_acl);
  l2cble_set_link_connected(bda);
}

// ----- What L2CAP asks of the device manager ----------------------------------------------------

void enqueue(void* p_lcb) { btm_ble_enqueue_direct_conn_req(p_lcb); }
void dequeue(void* p_lcb) { btm_ble_dequeue_direct_conn_req(p_lcb); }
UINT8 own_addr_type() { return btm_ble_cb.own_addr_type; }

// On FALSE the outputs are left unwritten. The minimum interval alone decides whether preferences
// exist: 0 and 0xFFFF both mean none, and the other three values are passed on as stored.
BOOLEAN pref_conn_params(const BD_ADDR bda, UINT16* p_min, UINT16* p_max, UINT16* p_latency, UINT16* p_timeout) {
  const tBTM_SEC_DEV* p = btm_find_dev(bda);
  if (p == nullptr || p->min_conn_int == kPrefNotSet || p->min_conn_int == 0) return FALSE;
  *p_min = p->min_conn_int;
  *p_max = p->max_conn_int;
  *p_latency = p->slave_latency;
  *p_timeout = p->supervision_tout;
  return TRUE;
}

const UINT8* local_le_features() { return btm_cb.devcb.local_le_features; }
const UINT8* peer_le_features(const BD_ADDR bda) { return btm_ble_peer_le_features(bda); }
void set_data_length(const BD_ADDR bda, UINT16 tx_pdu_length) { BTM_SetDataChannelPDULength(bda, tx_pdu_length); }

BOOLEAN le_supported(const BD_ADDR bda) {
  if (!btm_ble_le_supported()) return FALSE;
  UINT8 dev_type = 0, addr_type = 0;
  BTM_ReadDevInfo(bda, &dev_type, &addr_type);
  // A mask test rather than a comparison, so a dual-mode device counts as LE too.
  return (dev_type & BT_DEVICE_TYPE_BLE) != 0 ? TRUE : FALSE;
}

BOOLEAN scatternet_enabled() { return btm_ble_cb.scatternet_enabled; }

UINT8 addr_type(const BD_ADDR bda) {
  // Starts as 0, the public address type.
  UINT8 dev_type = 0, type = 0;
  BTM_ReadDevInfo(bda, &dev_type, &type);
  return type;
}

// ----- What the device manager asks of L2CAP ----------------------------------------------------

BOOLEAN init_direct_conn(void* p_lcb) { return l2cble_start_queued_conn(p_lcb); }
BOOLEAN connect_att(const BD_ADDR bda) { return L2CA_ConnectFixedChnl(L2CAP_ATT_CID, bda); }

constexpr UINT8 LE_F_SLAVE_FEATURES = 0x08;
void conn_complete(UINT16 handle, UINT8 role, const BD_ADDR bda, UINT8 type, UINT16 interval, UINT16 latency,
                   UINT16 timeout) {
  // L2CAP learns of the link before the feature request goes out, since the answer makes
  // evt_rmt_features call l2cble_set_link_connected for that link.
  l2cble_process_conn_comp_evt(handle, role, bda, type, interval, latency, timeout);
  // As slave the features are ours to ask for only with the slave-initiated exchange.
  if (role == BTM_BLE_ROLE_SLAVE && (btm_cb.devcb.local_le_features[0] & LE_F_SLAVE_FEATURES))
    btsnd_hcic_ble_read_remote_feat(handle);
}

}  // namespace

// Never returns null. The pointer leads into the shared table, so its bytes change with the peer's
// next report or a reset; copy them to keep them.
const UINT8* btm_ble_peer_le_features(const BD_ADDR bda) {
  const tPEER_FEATURES* p = find_peer(bda);
  return p != nullptr ? p->features : kNoFeatures;
}

void btm_ble_l2c_install_seams(void) { btu_seams.ble_rmt_features = evt_rmt_features; }

// Fills both tables of function pointers, one for each direction. It only assigns, so a second
// call writes the same values again.
void btm_ble_wire_l2cap(void) {
  btm_ble_l2c_seams.init_direct_conn = init_direct_conn;
  btm_ble_l2c_seams.connect_att = connect_att;
  btm_ble_l2c_seams.conn_complete = conn_complete;
  btm_ble_l2c_seams.direct_conn_failed = l2cble_direct_conn_failed;
  l2c_ble_btm_seams.get_conn_st = btm_ble_get_conn_st;
  l2c_ble_btm_seams.set_conn_st = btm_ble_set_conn_st;
  l2c_ble_btm_seams.enqueue_direct = enqueue;
  l2c_ble_btm_seams.suspend_bg = btm_ble_suspend_bg_conn;
  l2c_ble_btm_seams.check_state = btm_ble_check_state_combination;
  l2c_ble_btm_seams.update_role_count = btm_ble_update_link_role_count;
  l2c_ble_btm_seams.own_addr_type = own_addr_type;
  l2c_ble_btm_seams.pref_conn_params = pref_conn_params;
  l2c_ble_btm_seams.local_le_features = local_le_features;
  l2c_ble_btm_seams.peer_le_features = peer_le_features;
  l2c_ble_btm_seams.set_data_length = set_data_length;
  l2c_ble_btm_seams.le_supported = le_supported;
  l2c_ble_btm_seams.dequeue_direct = dequeue;
  l2c_ble_btm_seams.addr_type = addr_type;
  l2c_ble_btm_seams.scatternet_enabled = scatternet_enabled;
}

// Zeroing also clears in_use, so every peer reads as having no features until it reports again.
// The installed function pointers stay.
void btm_ble_l2c_reset(void) { std::memset(peer_features, 0, sizeof(peer_features)); }
