// LE advertising: parameters, the choice of event type and addresses, the advertising and
// scan-response data, the AD Flags kept in step with the modes, the LE discoverable and connectable
// modes with their fast and limited timers, broadcasting and the privacy switch.
#include <algorithm>
#include <cstring>

#include "stack/btm/btm_ble_int.h"
#include "stack/btu/btu.h"
#include "stack/btu/hcimsgs.h"

namespace {

// Turns the LE modes, stored intervals and callers' data into HCI advertising commands, keeping
// what lasts between calls in btm_ble_cb. A mode change ends in apply_modes, which picks event
// type, addresses and interval, refreshes the Flags and restarts advertising where something
// differs. The fast timer and the parameter calls follow a similar path: stop, choose, write,
// start. evt_type must be stored before start_adv, which derives the link-layer state from it. One
// builder packs both the advertising data and the scan response, and flags_at remembers where the
// Flags value lies so that a mode change can patch it without a rebuild.
constexpr UINT8 BTM_BLE_ADV_ENABLE = 1;
constexpr UINT8 BTM_BLE_ADV_DISABLE = 0;
constexpr UINT32 BTM_BLE_GAP_FAST_ADV_TOUT_SEC = 30;
constexpr UINT32 BTM_BLE_GAP_LIM_TOUT_SEC = 180;
constexpr UINT8 BTM_VND_EVT_BLE_PRIVACY = 18;

// Advertising intervals by event type (0.625 ms units).
constexpr UINT16 BTM_BLE_GAP_ADV_DIR_MIN_INT = 400;
constexpr UINT16 BTM_BLE_GAP_ADV_DIR_MAX_INT = 800;
// 160 * 0.625 ms = 100 ms, used for the scannable and the non-connectable events.
constexpr UINT16 BTM_BLE_NON_CONN_ADV_INT = 160;
// 48 * 0.625 ms = 30 ms. apply_modes runs undirected connectable advertising at this rate until
// the fast timer drops it to the slow interval.
constexpr UINT16 BTM_BLE_GAP_ADV_FAST_INT = 48;

// Element sizes beyond the 2-byte header that the builder insists on.
constexpr UINT8 AD_HDR = 2;
constexpr UINT8 AD_128_NEEDS = AD_HDR + 16;
constexpr UINT8 AD_INT_RANGE_NEEDS = AD_HDR + 4;

// Local features page 0 byte 6 bit 1: LE and BR/EDR at once (controller).
constexpr UINT8 F_SIMUL_LE_BREDR_BYTE = 6, F_SIMUL_LE_BREDR_MASK = 0x02;
// LE features byte 0 bit 6: the controller resolves addresses itself.
constexpr UINT8 LE_F_LL_PRIVACY_MASK = 0x40;

tBTM_LE_BLOCK& cb() { return btm_ble_cb; }

// Maps an event type to its single bit in the LE state mask. start_adv uses the result twice, to
// ask whether the state may be added and to record it once advertising runs.
UINT16 state_of_evt(UINT8 evt_type) {
  switch (evt_type) {
    case BTM_BLE_CONNECT_EVT: return BTM_BLE_STATE_CONN_ADV_BIT;
    case BTM_BLE_CONNECT_DIR_EVT: return BTM_BLE_STATE_HI_DUTY_DIR_ADV_BIT;
    case BTM_BLE_DISCOVER_EVT: return BTM_BLE_STATE_SCAN_ADV_BIT;
    case BTM_BLE_NON_CONNECT_EVT: return BTM_BLE_STATE_NON_CONN_ADV_BIT;
    case BTM_BLE_CONNECT_LO_DUTY_DIR_EVT: return BTM_BLE_STATE_LO_DUTY_DIR_ADV_BIT;
    default:
      BTM_TRACE_ERROR("unknown adv event : %d", evt_type);
      return 0;
  }
}

// Event type of the current modes, with the own address type and the peer it is directed at.
UINT8 choose_adv_type(UINT8* p_own_type, tBLE_BD_ADDR* p_peer) {
  tBTM_LE_BLOCK& c = cb();
  UINT8 evt;
  if (c.connectable_mode & BTM_BLE_CONNECTABLE_MASK) {
    // The directed modes have the same values as their event types (1 for high duty, 4 for low
    // duty), so the mode can serve as the event type unchanged. Any other value falls back to
    // undirected connectable advertising.
    evt = (c.directed_conn == BTM_BLE_DIR_CONN_HIGH_DUTY || c.directed_conn == BTM_BLE_DIR_CONN_LOW_DUTY)
              ? c.directed_conn
              : BTM_BLE_CONNECT_EVT;
  } else {
    // Without connectability a scan response decides: with one stored the event must be scannable,
    // or no scanner could request it.
    evt = c.scan_rsp ? BTM_BLE_DISCOVER_EVT : BTM_BLE_NON_CONNECT_EVT;
  }
  // The peer is filled in for undirected events too, since the HCI command has the field in every
  // case.
  p_peer->type = c.direct_bda_type;
  bdaddr_copy(p_peer->bda, c.direct_bda);
  if (evt == BTM_BLE_CONNECT_DIR_EVT || evt == BTM_BLE_CONNECT_LO_DUTY_DIR_EVT) {
    // Without the resolving list the peer is addressed as stored.
    btm_ble_privacy_seams.enable_adv(FALSE);
  }
  // Under any privacy mode the own address goes out as random, whatever own_addr_type holds.
  switch (c.privacy_mode) {
    case BTM_PRIVACY_NONE: *p_own_type = c.own_addr_type; break;
    default: *p_own_type = BLE_ADDR_RANDOM; break;
  }
  return evt;
}

// Intervals set by the caller win, but only when both are non-zero; with one of them still 0 the
// pair is taken from the event type, so a stored value is never mixed with a default.
void adv_interval_for(UINT8 evt_type, UINT16* p_min, UINT16* p_max) {
  const tBTM_LE_BLOCK& c = cb();
  if (c.adv_interval_min != 0 && c.adv_interval_max != 0) {
    *p_min = c.adv_interval_min;
    *p_max = c.adv_interval_max;
    return;
  }
  switch (evt_type) {
    case BTM_BLE_CONNECT_DIR_EVT:
      *p_min = BTM_BLE_GAP_ADV_DIR_MIN_INT;
      *p_max = BTM_BLE_GAP_ADV_DIR_MAX_INT;
      break;
    case BTM_BLE_DISCOVER_EVT:
    case BTM_BLE_NON_CONNECT_EVT:
      *p_min = *p_max = BTM_BLE_NON_CONN_ADV_INT;
      break;
    case BTM_BLE_CONNECT_EVT:
    case BTM_BLE_CONNECT_LO_DUTY_DIR_EVT:
      *p_min = *p_max = BTM_BLE_GAP_ADV_FAST_INT;
      break;
    default:
      *p_min = *p_max = BTM_BLE_GAP_ADV_SLOW_INT;
      break;
  }
}

// Channel map and filter policy come from the control block, so a caller that changes them must
// store them first. Nothing is recorded here: evt_type and adv_addr_type are left to the caller.
BOOLEAN write_adv_params(UINT16 min, UINT16 max, UINT8 evt_type, UINT8 own_type, const tBLE_BD_ADDR& peer) {
  const tBTM_LE_BLOCK& c = cb();
  return btsnd_hcic_ble_write_adv_params(min, max, evt_type, own_type, peer.type, peer.bda, c.adv_chnl_map, c.afp);
}

// Enables advertising with the parameters last written. The event type must already be in
// evt_type, and adv_on and the state bits change to "running" only once the enable command has
// been accepted for sending.
UINT8 start_adv() {
  tBTM_LE_BLOCK& c = cb();
  if (!btm_ble_check_state_combination(state_of_evt(c.evt_type))) return BTM_WRONG_MODE;
  // Directed events are left out because choose_adv_type has just switched the resolving list off
  // for them; turning it on here would undo that.
  if (c.evt_type != BTM_BLE_CONNECT_DIR_EVT && c.evt_type != BTM_BLE_CONNECT_LO_DUTY_DIR_EVT)
    btm_ble_privacy_seams.enable_adv(TRUE);
  // A non-zero policy makes the controller consult the white list. Pending changes have to go in
  // before the enable, as a controller refuses to alter the list while advertising is using it.
  if (c.afp != 0) {
    btm_ble_wl_apply_pending();
    c.wl_state |= BTM_BLE_WL_ADV;
  }
  if (!btsnd_hcic_ble_set_adv_enable(BTM_BLE_ADV_ENABLE)) {
    // The white list mark was set ahead of the command, so a failed enable has to take it back.
    c.wl_state &= static_cast<UINT8>(~BTM_BLE_WL_ADV);
    c.adv_on = FALSE;
    return BTM_NO_RESOURCES;
  }
  c.adv_on = TRUE;
  btm_ble_set_state_bits(state_of_evt(c.evt_type));
  return BTM_SUCCESS;
}

// Writes the data as it stands now.
BOOLEAN send_adv_data() {
  const tBTM_BLE_LOCAL_ADV_DATA& d = cb().adv_data;
  return btsnd_hcic_ble_set_adv_data(d.len, d.ad_data);
}

// Patches the Flags value in place when the data has one, otherwise appends a Flags element, then
// sends the whole data again.
void update_adv_flag(UINT8 flag) {
  tBTM_BLE_LOCAL_ADV_DATA& d = cb().adv_data;
  BTM_TRACE_DEBUG("btm_ble_update_adv_flag new=0x%x", flag);
  if (d.flags_at >= 0) {
    d.ad_data[d.flags_at] = flag;
  } else {
    // A Flags element takes 3 bytes. With 28 of the 31 used it still fits; with 29 used,
    // everything stored is dropped, including data_mask, to make room.
    if (BTM_BLE_AD_DATA_LEN - d.len < 3) {
      // No room left: the data starts again with the Flags alone.
      std::memset(&d, 0, sizeof(d));
      // The memset left 0 here, which would read as a valid position; -1 means there is no Flags
      // element.
      d.flags_at = -1;
    }
    // The length byte counts the type and the value, hence 2. Starting from len 10, the header
    // lands at 10 and 11, flags_at becomes 12 and len ends at 13.
    d.ad_data[d.len++] = 2;
    d.ad_data[d.len++] = BTM_BLE_AD_TYPE_FLAG;
    d.flags_at = d.len;
    d.ad_data[d.len++] = flag;
  }
  if (send_adv_data()) d.data_mask |= BTM_BLE_AD_BIT_FLAGS;
}

// Recomputes the Flags from the classic and LE modes, starting from the present value so that bits
// not handled here survive. Example: classic visible, simultaneous LE and BR/EDR supported and LE
// general discoverable turn 0 into 0x08 | 0x10 | 0x02 = 0x1A; classic hidden, no such support and
// limited discoverable give 0x04 | 0x01 = 0x05.
void flags_from_modes() {
  const tBTM_LE_BLOCK& c = cb();
  const UINT8 old = c.adv_data.flags_at >= 0 ? c.adv_data.ad_data[c.adv_data.flags_at] : 0;
  UINT8 flag = old;
  const bool bredr_visible = (BTM_ReadDiscoverability(nullptr, nullptr) & BTM_DISCOVERABLE_MASK) != 0 ||
                             (BTM_ReadConnectability(nullptr, nullptr) & BTM_CONNECTABLE_MASK) != 0;
  if (bredr_visible)
    flag &= static_cast<UINT8>(~BTM_BLE_BREDR_NOT_SPT);
  else
    flag |= BTM_BLE_BREDR_NOT_SPT;
  if (btm_cb.devcb.local_lmp_features[0][F_SIMUL_LE_BREDR_BYTE] & F_SIMUL_LE_BREDR_MASK)
    flag |= BTM_BLE_DMT_CONTROLLER_SPT | BTM_BLE_DMT_HOST_SPT;
  else
    flag &= static_cast<UINT8>(~(BTM_BLE_DMT_CONTROLLER_SPT | BTM_BLE_DMT_HOST_SPT));
  // Both discoverable bits are cleared first, so the two are not set together and neither remains
  // once the mode is off.
  flag &= static_cast<UINT8>(~(BTM_BLE_LIMIT_DISC_FLAG | BTM_BLE_GEN_DISC_FLAG));
  if (c.discoverable_mode == BTM_BLE_LIMITED_DISCOVERABLE)
    flag |= BTM_BLE_LIMIT_DISC_FLAG;
  else if (c.discoverable_mode == BTM_BLE_GENERAL_DISCOVERABLE)
    flag |= BTM_BLE_GEN_DISC_FLAG;
  // An unchanged value costs no command, but data without a Flags element gets one even when the
  // value comes out as 0.
  if (flag != old || c.adv_data.flags_at < 0) update_adv_flag(flag);
}

// The common tail of both modes: advertising on or off to match them.
UINT8 apply_modes(bool own_type_test) {
  tBTM_LE_BLOCK& c = cb();
  UINT8 own_type;
  tBLE_BD_ADDR peer;
  const UINT8 evt = choose_adv_type(&own_type, &peer);
  const bool wanted = (c.connectable_mode & BTM_BLE_CONNECTABLE_MASK) != 0 ||
                      (c.discoverable_mode & BTM_BLE_DISCOVERABLE_MASK) != 0;
  UINT16 min, max;
  adv_interval_for(evt, &min, &max);
  // The fast period starts afresh with each mode change; the timer is set again below if
  // advertising is on.
  btu_stop_timer(&c.fast_adv_timer);
  UINT8 status = BTM_SUCCESS;
  if (wanted) {
    flags_from_modes();
    const bool own_changed = own_type_test ? c.adv_addr_type != c.own_addr_type : own_type != c.adv_addr_type;
    // stop_adv clears fast_adv_on, and the fast timeout goes through it, so a mode change after
    // the timeout rewrites the parameters and returns to the fast interval. If nothing differs,
    // advertising runs on undisturbed and only its Flags and timer are refreshed. Stopping comes
    // first because the controller rejects new parameters while it advertises.
    if (evt != c.evt_type || own_changed || !c.fast_adv_on) {
      btm_ble_stop_adv();
      if (!write_adv_params(min, max, evt, own_type, peer)) {
        status = BTM_NO_RESOURCES;
      } else {
        c.evt_type = evt;
        c.adv_addr_type = own_type;
      }
    }
  }
  // A restart above has left adv_on FALSE, so this line also performs its second half. After a
  // failed parameter write it is skipped, which keeps advertising from starting with the old
  // parameters.
  if (status == BTM_SUCCESS && wanted != (c.adv_on != FALSE))
    status = wanted ? start_adv() : btm_ble_stop_adv();
  if (c.adv_on) {
    c.fast_adv_on = TRUE;
    btu_start_timer(&c.fast_adv_timer, BTU_TTYPE_BLE_GAP_FAST_ADV, BTM_BLE_GAP_FAST_ADV_TOUT_SEC);
  } else {
    btm_ble_privacy_seams.enable_adv(FALSE);
  }
  return status;
}

// ----- The data builder -------------------------------------------------------------------------

struct tAD_WRITER {
  UINT8* p;
  UINT8 len;   // written
  UINT8 room;  // left

  void Put(UINT8 type, const UINT8* val, UINT8 n) {
    // The length byte covers the type as well as the value but not itself: a 5-byte value is
    // written with length 6 and takes 7 bytes in all.
    p[len++] = static_cast<UINT8>(n + 1);
    p[len++] = type;
    if (n != 0) std::memcpy(p + len, val, n);
    len = static_cast<UINT8>(len + n);
    room = static_cast<UINT8>(room - AD_HDR - n);
  }
};

// AD values go least significant byte first whatever the host's byte order: 0x1812 becomes 12 18.
void put_le16(UINT8* p, UINT16 v) {
  p[0] = static_cast<UINT8>(v);
  p[1] = static_cast<UINT8>(v >> 8);
}
void put_le32(UINT8* p, UINT32 v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<UINT8>(v >> (8 * i));
}

}  // namespace

// Packs the elements selected in *p_mask in a fixed order, so earlier ones get the space first. On
// return *p_mask holds the bits of what was written, and a caller finds dropped elements by
// comparing it with its request. Names, UUID lists, manufacturer data and service data may be
// shortened and still count as written; fixed-size elements go in whole or not at all.
UINT8 btm_ble_build_adv_data(UINT32* p_mask, UINT8* p_out, UINT8 max_len, const tBTM_BLE_ADV_DATA* p_data,
                             int* p_flags_at) {
  const UINT32 mask = *p_mask;
  UINT32 written = 0;
  tAD_WRITER w{p_out, 0, max_len};
  UINT8 buf[BTM_BLE_AD_DATA_LEN];
  *p_flags_at = -1;
  auto more = [&](UINT8 need) { return w.room >= need && w.room > AD_HDR; };
  // Null data acts as a record of zeros: lists and manufacturer data are left out as empty and
  // service data has no valid UUID length, while fixed-size elements such as the TX power are
  // written with value 0. The device name does not depend on the record.
  const tBTM_BLE_ADV_DATA empty{};
  const tBTM_BLE_ADV_DATA& d = p_data != nullptr ? *p_data : empty;

  if ((mask & BTM_BLE_AD_BIT_FLAGS) && more(AD_HDR + 1)) {
    buf[0] = d.flag;
    w.Put(BTM_BLE_AD_TYPE_FLAG, buf, 1);
    *p_flags_at = w.len - 1;
    written |= BTM_BLE_AD_BIT_FLAGS;
  }
  if ((mask & BTM_BLE_AD_BIT_APPEARANCE) && more(AD_HDR + 2)) {
    put_le16(buf, d.appearance);
    w.Put(BTM_BLE_AD_TYPE_APPEARANCE, buf, 2);
    written |= BTM_BLE_AD_BIT_APPEARANCE;
  }
  if ((mask & BTM_BLE_AD_BIT_DEV_NAME) && more(AD_HDR + 1)) {
    char* p_name = nullptr;
    BTM_ReadLocalDeviceName(&p_name);
    const std::size_t name_len = p_name != nullptr ? strnlen(p_name, BTM_MAX_LOC_BD_NAME_LEN) : 0;
    if (name_len > 0) {
      // With 31 bytes, Flags (3) and appearance (4) leave 24, so 22 characters fit. A 30-character
      // name is then cut to 22 and marked as shortened, while one of 22 goes in as complete.
      const UINT8 fit = static_cast<UINT8>(w.room - AD_HDR);
      const bool cut = name_len > fit;
      w.Put(cut ? BTM_BLE_AD_TYPE_NAME_SHORT : BTM_BLE_AD_TYPE_NAME_CMPL, reinterpret_cast<const UINT8*>(p_name),
            static_cast<UINT8>(cut ? fit : name_len));
      written |= BTM_BLE_AD_BIT_DEV_NAME;
    }
  }
  if ((mask & BTM_BLE_AD_BIT_MANU) && more(AD_HDR + 1) && d.manu.len > 0) {
    // Data that is too long is cut to the space left, and its bit is still reported as written.
    const UINT8 n = std::min<UINT8>(d.manu.len, static_cast<UINT8>(w.room - AD_HDR));
    w.Put(BTM_BLE_AD_TYPE_MANU, d.manu.val, n);
    written |= BTM_BLE_AD_BIT_MANU;
  }
  if ((mask & BTM_BLE_AD_BIT_TX_PWR) && more(AD_HDR + 1)) {
    buf[0] = static_cast<UINT8>(d.tx_power);
    w.Put(BTM_BLE_AD_TYPE_TX_PWR, buf, 1);
    written |= BTM_BLE_AD_BIT_TX_PWR;
  }
  if ((mask & BTM_BLE_AD_BIT_SERVICE) && more(AD_HDR + 2) && d.services.num_service > 0) {
    const UINT8 total = std::min<UINT8>(d.services.num_service, BTM_BLE_MAX_UUIDS);
    // Whole UUIDs only: with 24 bytes left, (24 - 2) / 2 = 11 fit, so a list of 15 is cut to 11
    // and typed as partial. Even an empty 31-byte packet takes no more than 14, or 28 bytes, which
    // buf can hold.
    const UINT8 n = std::min<UINT8>(total, static_cast<UINT8>((w.room - AD_HDR) / 2));
    for (UINT8 i = 0; i < n; ++i) put_le16(buf + 2 * i, d.services.uuid[i]);
    w.Put(n < total ? BTM_BLE_AD_TYPE_16SRV_PART : BTM_BLE_AD_TYPE_16SRV_CMPL, buf, static_cast<UINT8>(2 * n));
    written |= BTM_BLE_AD_BIT_SERVICE;
  }
  if ((mask & BTM_BLE_AD_BIT_SERVICE_32) && more(AD_HDR + 4) && d.service_32b.num_service > 0) {
    const UINT8 total = std::min<UINT8>(d.service_32b.num_service, BTM_BLE_MAX_UUIDS);
    // Same scheme with 4 bytes each: 31 free bytes take (31 - 2) / 4 = 7 UUIDs, again 28 bytes of
    // buf.
    const UINT8 n = std::min<UINT8>(total, static_cast<UINT8>((w.room - AD_HDR) / 4));
    for (UINT8 i = 0; i < n; ++i) put_le32(buf + 4 * i, d.service_32b.uuid[i]);
    w.Put(n < total ? BTM_BLE_AD_TYPE_32SRV_PART : BTM_BLE_AD_TYPE_32SRV_CMPL, buf, static_cast<UINT8>(4 * n));
    written |= BTM_BLE_AD_BIT_SERVICE_32;
  }
  if ((mask & BTM_BLE_AD_BIT_SERVICE_128) && more(AD_128_NEEDS)) {
    w.Put(d.services_128b.list_cmpl ? BTM_BLE_AD_TYPE_128SRV_CMPL : BTM_BLE_AD_TYPE_128SRV_PART,
          d.services_128b.uuid128, 16);
    written |= BTM_BLE_AD_BIT_SERVICE_128;
  }
  if ((mask & BTM_BLE_AD_BIT_SERVICE_32SOL) && more(AD_HDR + 4) && d.sol_service_32b.num_service > 0) {
    const UINT8 total = std::min<UINT8>(d.sol_service_32b.num_service, BTM_BLE_MAX_UUIDS);
    const UINT8 n = std::min<UINT8>(total, static_cast<UINT8>((w.room - AD_HDR) / 4));
    for (UINT8 i = 0; i < n; ++i) put_le32(buf + 4 * i, d.sol_service_32b.uuid[i]);
    // Solicitation has a single AD type, so a list that was cut short is not marked as such.
    w.Put(BTM_BLE_AD_TYPE_32SOL_SRV_UUID, buf, static_cast<UINT8>(4 * n));
    written |= BTM_BLE_AD_BIT_SERVICE_32SOL;
  }
  if ((mask & BTM_BLE_AD_BIT_SERVICE_128SOL) && more(AD_128_NEEDS)) {
    w.Put(BTM_BLE_AD_TYPE_128SOL_SRV_UUID, d.sol_service_128b.uuid128, 16);
    written |= BTM_BLE_AD_BIT_SERVICE_128SOL;
  }
  if ((mask & BTM_BLE_AD_BIT_SERVICE_DATA) && more(AD_HDR + 1)) {
    const tBTM_BLE_SERVICE_DATA& sd = d.service_data;
    // The UUID size selects the AD type; 0 marks a size that has none and leads to the element
    // being dropped.
    const UINT8 type = sd.uuid_len == 2   ? BTM_BLE_AD_TYPE_SERVICE_DATA
                       : sd.uuid_len == 4 ? BTM_BLE_AD_TYPE_32SERVICE_DATA
                       : sd.uuid_len == 16 ? BTM_BLE_AD_TYPE_128SERVICE_DATA
                                           : 0;
    if (type == 0 || w.room - AD_HDR < sd.uuid_len) {
      BTM_TRACE_WARNING("service data does not fit");
    } else {
      // The UUID must fit whole, the value may be cut. With 10 bytes left and a 2-byte UUID, 10 -
      // 2 - 2 = 6 bytes of a 9-byte value are kept.
      const UINT8 n = std::min<UINT8>(sd.len, static_cast<UINT8>(w.room - AD_HDR - sd.uuid_len));
      std::memcpy(buf, sd.uuid, sd.uuid_len);
      std::memcpy(buf + sd.uuid_len, sd.val, n);
      w.Put(type, buf, static_cast<UINT8>(sd.uuid_len + n));
      written |= BTM_BLE_AD_BIT_SERVICE_DATA;
    }
  }
  if ((mask & BTM_BLE_AD_BIT_INT_RANGE) && more(AD_INT_RANGE_NEEDS)) {
    put_le16(buf, d.int_range.low);
    put_le16(buf + 2, d.int_range.hi);
    w.Put(BTM_BLE_AD_TYPE_INT_RANGE, buf, 4);
    written |= BTM_BLE_AD_BIT_INT_RANGE;
  }
  if ((mask & BTM_BLE_AD_BIT_PROPRIETARY) && d.proprietary.num_elem > 0) {
    bool all = true;
    const UINT8 n = std::min<UINT8>(d.proprietary.num_elem, BTM_BLE_MAX_PROP_ELEMS);
    for (UINT8 i = 0; i < n; ++i) {
      const tBTM_BLE_PROP_ELEM& e = d.proprietary.elem[i];
      // These elements are opaque and therefore never cut. The first that does not fit ends the
      // loop; those before it stay in the data, yet the bit is not reported, so the caller sees
      // the set as incomplete.
      if (e.len > BTM_BLE_AD_DATA_LEN - AD_HDR || w.room < AD_HDR + e.len) {
        BTM_TRACE_WARNING("data exceed max adv packet length");
        all = false;
        break;
      }
      w.Put(e.adv_type, e.val, e.len);
    }
    if (all) written |= BTM_BLE_AD_BIT_PROPRIETARY;
  }
  *p_mask = written;
  return w.len;
}

// Zeroed memory would place the Flags at index 0, and the first update would then overwrite a byte
// instead of adding the element.
void btm_ble_adv_init(void) { cb().adv_data.flags_at = -1; }

// Does nothing and succeeds when advertising is already off, so callers need not check. If the
// command cannot be sent, the state stays as it was. The fast timer is not stopped here; its
// handler checks adv_on instead.
UINT8 btm_ble_stop_adv(void) {
  tBTM_LE_BLOCK& c = cb();
  if (!c.adv_on) return BTM_SUCCESS;
  if (!btsnd_hcic_ble_set_adv_enable(BTM_BLE_ADV_DISABLE)) return BTM_NO_RESOURCES;
  c.wl_state &= static_cast<UINT8>(~BTM_BLE_WL_ADV);
  c.fast_adv_on = FALSE;
  c.adv_on = FALSE;
  // Clears the bits of all five advertising states, so it does not matter if evt_type has changed
  // since the start.
  btm_ble_clear_state_bits(BTM_BLE_STATE_ALL_ADV_MASK);
  return BTM_SUCCESS;
}

void btm_ble_adv_enable_complete(UINT8 status) {
  // The controller refused: whatever we thought we did, it did not.
  if (status != 0) cb().adv_on = cb().adv_on ? FALSE : TRUE;
}

// Takes the combined mode of the inquiry layer and keeps only its LE bits. Both LE bits together
// (0x0300) exceed the general mode and are refused before anything is stored.
UINT8 btm_ble_set_discoverability(UINT16 combined_mode) {
  const UINT16 mode = combined_mode & BTM_BLE_DISCOVERABLE_MASK;
  if (mode > BTM_BLE_GENERAL_DISCOVERABLE) return BTM_ILLEGAL_VALUE;
  tBTM_LE_BLOCK& c = cb();
  c.discoverable_mode = mode;
  const UINT8 status = apply_modes(false);
  if (status == BTM_SUCCESS && mode == BTM_BLE_LIMITED_DISCOVERABLE) {
    BTM_TRACE_EVENT("start timer for limited disc mode duration=%d (180 secs)", BTM_BLE_GAP_LIM_TOUT_SEC);
    btu_start_timer(&c.lim_disc_timer, BTU_TTYPE_BLE_GAP_LIM_DISC, BTM_BLE_GAP_LIM_TOUT_SEC);
  }
  return status;
}

// The LE connectable part is a single bit, so after masking there is no invalid value to refuse.
UINT8 btm_ble_set_connectability(UINT16 combined_mode) {
  cb().connectable_mode = combined_mode & BTM_BLE_CONNECTABLE_MASK;
  return apply_modes(true);
}

// Ends the fast period by restarting advertising at the slow interval. The check of adv_on covers
// a timer that outlived its advertising.
void btm_ble_fast_adv_timeout(void) {
  tBTM_LE_BLOCK& c = cb();
  if (!c.adv_on) return;
  btm_ble_stop_adv();
  UINT8 own_type;
  tBLE_BD_ADDR peer;
  c.evt_type = choose_adv_type(&own_type, &peer);
  c.adv_addr_type = own_type;
  write_adv_params(BTM_BLE_GAP_ADV_SLOW_INT, BTM_BLE_GAP_ADV_SLOW_INT, c.evt_type, own_type, peer);
  start_adv();
}

void btm_ble_lim_disc_timeout(void) {
  tBTM_LE_BLOCK& c = cb();
  // Clears the limited bit alone, so a general mode set while the timer was still running is kept.
  // The Flags are then recomputed to match.
  c.discoverable_mode &= static_cast<UINT16>(~BTM_BLE_LIMITED_DISCOVERABLE);
  flags_from_modes();
}

// ----- API --------------------------------------------------------------------------------------

UINT8 BTM_BleSetAdvParams(UINT16 adv_int_min, UINT16 adv_int_max, const tBLE_BD_ADDR* p_dir_bda, UINT8 chnl_map) {
  // Validates both intervals before storing either, so a refused call changes nothing. When
  // advertising is off the values just wait for the next parameter write; when it is on they take
  // a stop, a write and a restart to apply.
  if (!btm_ble_le_supported()) return BTM_ILLEGAL_VALUE;
  auto ok = [](UINT16 v) { return (v >= BTM_BLE_ADV_INT_MIN && v <= BTM_BLE_ADV_INT_MAX) || v == BTM_BLE_CONN_PARAM_UNDEF; };
  if (!ok(adv_int_min) || !ok(adv_int_max)) return BTM_ILLEGAL_VALUE;
  tBTM_LE_BLOCK& c = cb();
  if (adv_int_min != BTM_BLE_CONN_PARAM_UNDEF) c.adv_interval_min = adv_int_min;
  if (adv_int_max != BTM_BLE_CONN_PARAM_UNDEF) c.adv_interval_max = adv_int_max;
  c.adv_chnl_map = chnl_map;
  if (p_dir_bda != nullptr) {
    c.direct_bda_type = p_dir_bda->type;
    bdaddr_copy(c.direct_bda, p_dir_bda->bda);
  }
  if (c.adv_on) {
    BTM_TRACE_EVENT("update params for an active adv");
    btm_ble_stop_adv();
    UINT8 own_type;
    tBLE_BD_ADDR peer;
    c.evt_type = choose_adv_type(&own_type, &peer);
    c.adv_addr_type = own_type;
    UINT16 min, max;
    adv_interval_for(c.evt_type, &min, &max);
    write_adv_params(min, max, c.evt_type, own_type, peer);
    start_adv();
  }
  return BTM_SUCCESS;
}

void BTM_BleReadAdvParams(UINT16* p_adv_int_min, UINT16* p_adv_int_max, UINT8* p_chnl_map, tBLE_BD_ADDR* p_dir_bda) {
  if (!btm_ble_le_supported()) return;
  const tBTM_LE_BLOCK& c = cb();
  *p_adv_int_min = c.adv_interval_min;
  *p_adv_int_max = c.adv_interval_max;
  *p_chnl_map = c.adv_chnl_map;
  if (p_dir_bda != nullptr) {
    p_dir_bda->type = c.direct_bda_type;
    bdaddr_copy(p_dir_bda->bda, c.direct_bda);
  }
}

BOOLEAN BTM_BleUpdateAdvFilterPolicy(UINT8 adv_policy) {
  if (!btm_ble_le_supported()) return FALSE;
  tBTM_LE_BLOCK& c = cb();
  // An unchanged policy returns before anything is sent, so running advertising is not
  // interrupted.
  if (adv_policy == c.afp) return TRUE;
  c.afp = adv_policy;
  // Taken before the stop, which clears adv_on; advertising is resumed at the end only if it was
  // running.
  const bool was_on = c.adv_on != FALSE;
  btm_ble_stop_adv();
  UINT8 own_type;
  tBLE_BD_ADDR peer;
  c.evt_type = choose_adv_type(&own_type, &peer);
  c.adv_addr_type = own_type;
  const UINT16 min = c.adv_interval_min != 0 ? c.adv_interval_min : BTM_BLE_GAP_ADV_SLOW_INT;
  const UINT16 max = c.adv_interval_max != 0 ? c.adv_interval_max : BTM_BLE_GAP_ADV_SLOW_INT;
  write_adv_params(min, max, c.evt_type, own_type, peer);
  if (was_on) start_adv();
  return TRUE;
}

UINT8 BTM_BleSetConnMode(UINT8 directed_conn_mode) {
  if (!btm_ble_le_supported()) return BTM_ILLEGAL_VALUE;
  cb().directed_conn = directed_conn_mode;
  // Feeds the current mode back in so that apply_modes chooses the event type again with the new
  // directed setting.
  return btm_ble_set_connectability(cb().connectable_mode);
}

UINT8 BTM_BleWriteAdvData(UINT32 data_mask, const tBTM_BLE_ADV_DATA* p_data) {
  if (!btm_ble_le_supported()) return BTM_ILLEGAL_VALUE;
  tBTM_BLE_LOCAL_ADV_DATA& d = cb().adv_data;
  // Old data is dropped entirely, the Flags included. If the caller supplies none, the builder
  // sets flags_at to -1 and the next mode change that wants advertising appends them.
  std::memset(&d, 0, sizeof(d));
  UINT32 mask = data_mask;
  d.len = btm_ble_build_adv_data(&mask, d.ad_data, BTM_BLE_AD_DATA_LEN, p_data, &d.flags_at);
  // Elements that did not fit are only logged; what was packed is still sent, and data_mask
  // records just that part.
  if (mask != data_mask) BTM_TRACE_ERROR("Partial data write into ADV");
  d.data_mask = mask;
  return send_adv_data() ? BTM_SUCCESS : BTM_NO_RESOURCES;
}

UINT8 BTM_BleWriteScanRsp(UINT32 data_mask, const tBTM_BLE_ADV_DATA* p_data) {
  if (!btm_ble_le_supported()) return BTM_ILLEGAL_VALUE;
  UINT8 rsp[BTM_BLE_AD_DATA_LEN] = {};
  UINT32 mask = data_mask;
  int flags_at;
  const UINT8 len = btm_ble_build_adv_data(&mask, rsp, BTM_BLE_AD_DATA_LEN, p_data, &flags_at);
  if (!btsnd_hcic_ble_set_scan_rsp_data(len, rsp)) return BTM_ILLEGAL_VALUE;
  // Reached only after the command was accepted. A zero mask clears the mark, so later
  // non-connectable advertising goes back from the scannable to the non-connectable event.
  cb().scan_rsp = data_mask != 0 ? TRUE : FALSE;
  return BTM_SUCCESS;
}

UINT8 BTM_BleBroadcast(BOOLEAN start) {
  if (!btm_ble_le_supported()) return BTM_ILLEGAL_VALUE;
  tBTM_LE_BLOCK& c = cb();
  // The connectable mode is not consulted: a broadcast is scannable or plain non-connectable,
  // never open to connections.
  const UINT8 evt = c.scan_rsp ? BTM_BLE_DISCOVER_EVT : BTM_BLE_NON_CONNECT_EVT;
  if (!start) {
    const UINT8 status = btm_ble_stop_adv();
    btm_ble_privacy_seams.enable_adv(FALSE);
    return status;
  }
  // Advertising started by the LE modes counts here too, so it has to be stopped before a
  // broadcast can begin.
  if (c.adv_on) {
    BTM_TRACE_ERROR("Can not %s Broadcast, device %s in Broadcast mode", "Start", "already");
    return BTM_WRONG_MODE;
  }
  const UINT16 min = c.adv_interval_min != 0 ? c.adv_interval_min : BTM_BLE_GAP_ADV_SLOW_INT;
  const UINT16 max = c.adv_interval_max != 0 ? c.adv_interval_max : BTM_BLE_GAP_ADV_SLOW_INT;
  const tBLE_BD_ADDR peer{c.direct_bda_type, {c.direct_bda[0], c.direct_bda[1], c.direct_bda[2], c.direct_bda[3],
                                              c.direct_bda[4], c.direct_bda[5]}};
  if (write_adv_params(min, max, evt, c.own_addr_type, peer)) {
    c.evt_type = evt;
    c.adv_addr_type = c.own_addr_type;
  }
  return start_adv();
}

// Sets the own address type and the privacy mode without touching running advertising; the values
// are read when parameters are next chosen. The mode depends on the controller: with address
// resolution of its own it becomes 1.2 or mixed, otherwise 1.1.
UINT8 BTM_BleConfigPrivacy(BOOLEAN enable) {
  if (!btm_ble_le_supported()) return BTM_MODE_UNSUPPORTED;
  tBTM_LE_BLOCK& c = cb();
  if (enable) {
    c.own_addr_type = BLE_ADDR_RANDOM;
    btm_ble_privacy_seams.gen_local_rpa();
    if (btm_vnd_cback != nullptr) {
      UINT8 mode = c.privacy_mode;
      btm_vnd_cback(BTM_VND_EVT_BLE_PRIVACY, &mode);
    }
    if (btm_cb.devcb.local_le_features[0] & LE_F_LL_PRIVACY_MASK)
      c.privacy_mode = c.mixed_mode ? BTM_PRIVACY_MIXED : BTM_PRIVACY_1_2;
    else
      c.privacy_mode = BTM_PRIVACY_1_1;
  } else {
    c.own_addr_type = BLE_ADDR_PUBLIC;
    c.privacy_mode = BTM_PRIVACY_NONE;
  }
  return BTM_SUCCESS;
}

// Only stores the choice. BTM_BleConfigPrivacy reads it while enabling, so it has to be set before
// that call to have an effect.
void BTM_BleEnableMixedPrivacyMode(BOOLEAN mixed_on) { cb().mixed_mode = mixed_on; }
