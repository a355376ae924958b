// The BTA HID host's device blocks (finding, filling and cleaning them), the device-type table,
// the boot-report parser and the device manager's queries.
#include <cstring>

#include "bta/dm/bta_dm_core.h"
#include "bta/hh/bta_hh_int.h"
#include "gki/gki.h"
#include "stack/btm/btm_acl.h"

// Holds the HID host's shared control block and the operations on its array of device blocks. A
// block is picked by address in bta_hh_find_cb, filled by bta_hh_add_device_to_list and returned
// to idle by bta_hh_clean_up_kdev. bta_hh_init_blocks has to run before the first lookup, because
// a zeroed block is not in the idle state and would count as taken. Boot reports take a separate
// path: the parser fills the caller's structure and keeps keyboard state between calls in kb_cb.
// The device manager reaches the two link queries through pointers that bta_hh_wire_dm installs.
tBTA_HH_CB bta_hh_cb;

// Sub class >> 2 (the HID minor class bits) and the app id such a device gets.
const tBTA_HH_SPT_TOD p_devt_list[] = {
    {0x20, BTA_HH_APP_ID_KB},   {0x25, BTA_HH_APP_ID_KB},   {0x10, BTA_HH_APP_ID_MI},
    {0x30, BTA_HH_APP_ID_MI},   {0x03, BTA_HH_APP_ID_RMC},  {0x13, BTA_HH_APP_ID_RMC},
    {0x23, BTA_HH_APP_ID_RMC},  {0x02, BTA_HH_APP_ID_JOY},  {0x00, BTA_HH_APP_ID_3DSG},
};
const int p_devt_list_len = static_cast<int>(sizeof(p_devt_list) / sizeof(p_devt_list[0]));

namespace {

#define BTA_HH_TRACE(type, ...) TraceMsg((type), __VA_ARGS__)

// Each mask joins the left and right bit of one modifier: 0x22 is left Shift (0x02) or right Shift
// (0x20), so the two sides are not told apart.
constexpr UINT8 kModMask[BTA_HH_MOD_MAX_KEY] = {0x11, 0x22, 0x44, 0x88};  // Ctrl, Shift, Alt, GUI
constexpr UINT8 kCapsLockKey = 0x39;
constexpr UINT8 kNumLockKey = 0x53;
constexpr UINT16 kKeybdMinLen = 2;  // modifier and the reserved byte
constexpr UINT16 kMiceMinLen = 3;
constexpr UINT16 kSsrLatencyLstoLimit = 1602;  // below it, half the supervision timeout
constexpr UINT16 kDefaultSsrMaxLatency = 800;
constexpr UINT16 kDefaultSsrMinTout = 2;

bool all_zero(const BD_ADDR bda) {
  for (int i = 0; i < BD_ADDR_LEN; ++i)
    if (bda[i] != 0) return false;
  return true;
}

// Keyboard: modifier, reserved, then up to six keys (eight bytes are looked at).
void parse_keybd_rpt(tBTA_HH_BOOT_RPT* p_data, const UINT8* p_report, UINT16 report_len) {
  // This state belongs to the module, not to a device block, and must outlive the call: key
  // presses are found by comparing with the previous report.
  tBTA_HH_KB_CB& kb = bta_hh_cb.kb_cb;
  tBTA_HH_KEYBD_RPT& out = p_data->data_rpt.keybd_rpt;
  if (report_len < kKeybdMinLen) return;
  const UINT8 modifier = p_report[0];
  for (int i = 0; i < BTA_HH_MOD_MAX_KEY; ++i) {
    kb.mod_key[i] = (modifier & kModMask[i]) != 0;
    if (kb.mod_key[i]) BTA_HH_TRACE(BTA_HH_TRACE_TYPE_DEBUG, "Mod Key[%02x] pressed", kModMask[i]);
    out.mod_key[i] = kb.mod_key[i];
  }
  // The scan starts at the reserved byte, which is normally zero and is then skipped like an empty
  // key slot.
  const UINT8* p_keys = p_report + 1;
  UINT16 n = static_cast<UINT16>(report_len - 1);
  if (n > BTA_HH_MAX_RPT_CHARS) n = BTA_HH_MAX_RPT_CHARS;
  int slot = 0;
  for (UINT16 i = 0; i < n; ++i) {
    const UINT8 key = p_keys[i];
    // Only newly pressed keys go out. If one report holds 04 and the next 04 05, the second yields
    // just 05; modifiers, in contrast, are reported each time.
    bool held = false;  // in the previous report: reported then
    for (UINT8 prev : kb.last_report)
      if (prev == key) held = true;
    if (held || key == 0) continue;
    if (key == kCapsLockKey) {
      // The lock flips once per press, since a key still held was skipped above. Lock keys change
      // only the flags and never take a slot in this_char.
      kb.caps_lock = !kb.caps_lock;
    } else if (key == kNumLockKey) {
      kb.num_lock = !kb.num_lock;
    } else if (slot < BTA_HH_BOOT_KEYS) {
      out.this_char[slot++] = key;
    }
  }
  out.caps_lock = kb.caps_lock;
  out.num_lock = kb.num_lock;
  // Clearing first matters when the new report is shorter: a stale tail would make a released key
  // look held, and its next press would be lost.
  std::memset(kb.last_report, 0, sizeof(kb.last_report));
  std::memcpy(kb.last_report, p_keys, n);
}

void parse_mice_rpt(tBTA_HH_BOOT_RPT* p_data, const UINT8* p_report, UINT16 report_len) {
  if (report_len < kMiceMinLen) return;
  tBTA_HH_MICE_RPT& out = p_data->data_rpt.mice_rpt;
  // Keeps the three button bits; the movement bytes are signed, so 0xFF means -1. Bytes after the
  // third are ignored.
  out.mouse_button = p_report[0] & 0x07;
  out.delta_x = static_cast<INT8>(p_report[1]);
  out.delta_y = static_cast<INT8>(p_report[2]);
}

BOOLEAN dm_read_ssr_param(const BD_ADDR peer, UINT16* p_max_lat, UINT16* p_min_tout) {
  return bta_hh_read_ssr_param(peer, p_max_lat, p_min_tout) == BTA_HH_OK;
}
BOOLEAN dm_read_lsto(const BD_ADDR peer, UINT16* p_tout) { return bta_hh_read_lsto(peer, p_tout) == BTA_HH_OK; }

}  // namespace

// Splits off the leading report id and hands the rest to the matching parser. The result is zeroed
// first, so a body too short for its parser leaves the device type set and the other fields zero,
// while an unknown id leaves BTA_HH_DEVT_UNKNOWN.
void BTA_HhParseBootRpt(tBTA_HH_BOOT_RPT* p_data, const UINT8* p_report, UINT16 report_len) {
  if (p_data == nullptr) return;
  std::memset(p_data, 0, sizeof(*p_data));
  p_data->dev_type = BTA_HH_DEVT_UNKNOWN;
  // An empty report has no id to read.
  if (p_report == nullptr || report_len == 0) return;
  const UINT8 id = p_report[0];
  switch (id) {
    case BTA_HH_KEYBD_RPT_ID:
      p_data->dev_type = id;
      parse_keybd_rpt(p_data, p_report + 1, static_cast<UINT16>(report_len - 1));
      break;
    case BTA_HH_MOUSE_RPT_ID:
      p_data->dev_type = id;
      parse_mice_rpt(p_data, p_report + 1, static_cast<UINT16>(report_len - 1));
      break;
    default:
      BTA_HH_TRACE(BTA_HH_TRACE_TYPE_DEBUG, "Unknown boot report: %d", id);
      break;
  }
}

// Searches twice: first for the block that already belongs to the address, then for a free one.
// The first pass must finish before the second starts, or a device in block 3 would get a second
// block while block 0 is free. Callers cannot tell from the index which case they got and must
// look at in_use or state.
UINT8 bta_hh_find_cb(const BD_ADDR bda) {
  for (UINT8 i = 0; i < BTA_HH_MAX_DEVICE; ++i) {
    const tBTA_HH_DEV_CB& d = bta_hh_cb.kdev[i];
    // A block still being set up for the address (SDP running) is its block too: one per device.
    const bool taken = d.in_use || d.state != BTA_HH_IDLE_ST;
    // An all-zero address matches no block, so it falls through to the search for a free one.
    if (taken && bdaddr_cmp(d.addr, bda) == 0 && !all_zero(bda)) {
      BTA_HH_TRACE(BTA_HH_TRACE_TYPE_DEBUG, "found kdev_cb[%d] hid_handle = %d ", i, d.hid_handle);
      return i;
    }
  }
  // A block an open is being set up for (SDP still running) is not free, though not yet in use.
  for (UINT8 i = 0; i < BTA_HH_MAX_DEVICE; ++i) {
    tBTA_HH_DEV_CB& d = bta_hh_cb.kdev[i];
    if (!d.in_use && d.state == BTA_HH_IDLE_ST) {
      bdaddr_copy(d.addr, bda);  // not yet in use: the caller decides
      return i;
    }
  }
  BTA_HH_TRACE(BTA_HH_TRACE_TYPE_DEBUG, "bta_hh_find_cb:: index = %d while max = %d", BTA_HH_IDX_INVALID,
               BTA_HH_MAX_DEVICE);
  return BTA_HH_IDX_INVALID;
}

// Returns a block to its idle, unowned state. The handle's map entry goes first, while hid_handle
// and is_le_device still tell which map holds it; afterwards bta_hh_dev_handle_to_cb_idx no longer
// finds the block through that handle.
void bta_hh_clean_up_kdev(tBTA_HH_DEV_CB* p_cb) {
  if (p_cb->hid_handle != BTA_HH_INVALID_HANDLE) {
    if (p_cb->is_le_device) {
      // Reverses the LE handle rule: 0x30 gives slot 2. A handle below 0x10 wraps to 255 and fails
      // the range check.
      const UINT8 slot = static_cast<UINT8>((p_cb->hid_handle >> 4) - 1);
      if (slot < BTA_HH_MAX_DEVICE) bta_hh_cb.le_cb_index[slot] = BTA_HH_IDX_INVALID;
    } else if (p_cb->hid_handle < BTA_HH_MAX_KNOWN) {
      bta_hh_cb.cb_index[p_cb->hid_handle] = BTA_HH_IDX_INVALID;
    }
  }
  // Both releases must come before the memset, which wipes the pointers they need.
  if (p_cb->dscp_info.dsc_list != nullptr) GKI_freebuf(p_cb->dscp_info.dsc_list);
  bta_hh_le_free_rpt_map(p_cb);
  const UINT8 index = p_cb->index;
  std::memset(p_cb, 0, sizeof(*p_cb));
  // The index is the block's fixed place in kdev and survives the wipe. State, handle and
  // connection id are set again because zero is not their resting value.
  p_cb->index = index;
  p_cb->state = BTA_HH_IDLE_ST;
  p_cb->hid_handle = BTA_HH_INVALID_HANDLE;
  p_cb->conn_id = BTA_GATT_INVALID_CONN_ID;
}

// Records a device's handle and attributes and marks the block in use. It does not enter the
// handle in cb_index or le_cb_index. A null p_dscp keeps the descriptor already held, while a
// non-null one with length 0 drops it.
void bta_hh_add_device_to_list(tBTA_HH_DEV_CB* p_cb, UINT8 handle, UINT16 attr_mask, const UINT8* p_dscp,
                               UINT16 dscp_len, UINT8 sub_class, UINT16 ssr_max_latency, UINT16 ssr_min_tout,
                               UINT16 sup_tout, UINT8 app_id) {
  BTA_HH_TRACE(BTA_HH_TRACE_TYPE_DEBUG, "subclass = 0x%2x", sub_class);
  p_cb->hid_handle = handle;
  p_cb->in_use = TRUE;
  p_cb->attr_mask = attr_mask;
  p_cb->sub_class = sub_class;
  p_cb->app_id = app_id;
  p_cb->dscp_info.ssr_max_latency = ssr_max_latency;
  p_cb->dscp_info.ssr_min_tout = ssr_min_tout;
  // A record's timeout is kept only over one the block already holds.
  p_cb->dscp_info.supervision_tout =
      ((attr_mask & BTA_HH_SUP_TOUT_AVLBL) && p_cb->dscp_info.supervision_tout != 0) ? sup_tout
                                                                                     : BTA_HH_DEFAULT_SUP_TOUT;
  if (p_dscp == nullptr) return;
  // The old descriptor is freed before the new one is copied, so p_dscp must not point into the
  // block's own list.
  if (p_cb->dscp_info.dsc_list != nullptr) GKI_freebuf(p_cb->dscp_info.dsc_list);
  p_cb->dscp_info.dsc_list = nullptr;
  p_cb->dscp_info.dl_len = 0;
  if (dscp_len == 0) return;
  p_cb->dscp_info.dsc_list = static_cast<UINT8*>(GKI_getbuf(dscp_len));
  // Without a buffer the list stays null and dl_len stays 0, so the two agree; the device itself
  // remains added.
  if (p_cb->dscp_info.dsc_list == nullptr) return;
  p_cb->dscp_info.dl_len = dscp_len;
  std::memcpy(p_cb->dscp_info.dsc_list, p_dscp, dscp_len);
}

BOOLEAN bta_hh_tod_spt(tBTA_HH_DEV_CB* p_cb, UINT8 sub_class) {
  // The shift drops the two low bits: 0x94 becomes 0x25, which the table lists as a keyboard. With
  // no match app_id is left as it was.
  const UINT8 tod = static_cast<UINT8>(sub_class >> 2);
  for (int i = 0; i < p_devt_list_len; ++i) {
    if (p_devt_list[i].tod != tod) continue;
    p_cb->app_id = p_devt_list[i].app_id;
    BTA_HH_TRACE(BTA_HH_TRACE_TYPE_EVENT, "bta_hh_tod_spt sub_class:0x%x supported", sub_class);
    return TRUE;
  }
  BTA_HH_TRACE(BTA_HH_TRACE_TYPE_EVENT, "bta_hh_tod_spt sub_class:0x%x NOT supported", sub_class);
  return FALSE;
}

void bta_hh_init_blocks(void) {
  for (UINT8 i = 0; i < BTA_HH_MAX_DEVICE; ++i) {
    bta_hh_cb.kdev[i].index = i;
    bta_hh_cb.kdev[i].state = BTA_HH_IDLE_ST;
    bta_hh_cb.kdev[i].hid_handle = BTA_HH_INVALID_HANDLE;
    bta_hh_cb.kdev[i].conn_id = BTA_GATT_INVALID_CONN_ID;
    bta_hh_cb.le_cb_index[i] = BTA_HH_IDX_INVALID;
  }
  // With both maps invalid, no handle leads to a block until an entry is set.
  std::memset(bta_hh_cb.cb_index, BTA_HH_IDX_INVALID, sizeof(bta_hh_cb.cb_index));
}

tBTA_HH_STATUS bta_hh_read_ssr_param(const BD_ADDR bd_addr, UINT16* p_max_ssr_lat, UINT16* p_min_ssr_tout) {
  // Only the classic devices' blocks: sniff subrating is a BR/EDR matter.
  for (UINT8 i = 0; i < BTA_HH_MAX_KNOWN; ++i) {
    const tBTA_HH_DEV_CB& d = bta_hh_cb.kdev[i];
    if (!d.in_use || bdaddr_cmp(d.addr, bd_addr) != 0) continue;
    // Without a latency of the device's own, half the link's supervision timeout is used, capped
    // at 800: a timeout of 1000 gives 500, 1601 gives 800, and 1602 or more takes the default 800.
    if (d.dscp_info.ssr_max_latency == BTA_HH_SSR_PARAM_INVALID) {
      UINT16 lsto = 0;
      BTM_GetLinkSuperTout(bd_addr, &lsto);
      *p_max_ssr_lat = lsto < kSsrLatencyLstoLimit ? static_cast<UINT16>(lsto / 2) : kDefaultSsrMaxLatency;
    } else {
      *p_max_ssr_lat = d.dscp_info.ssr_max_latency;
    }
    *p_min_ssr_tout =
        d.dscp_info.ssr_min_tout == BTA_HH_SSR_PARAM_INVALID ? kDefaultSsrMinTout : d.dscp_info.ssr_min_tout;
    return BTA_HH_OK;
  }
  return BTA_HH_ERR;
}

tBTA_HH_STATUS bta_hh_read_lsto(const BD_ADDR bd_addr, UINT16* p_sup_tout) {
  const UINT8 idx = bta_hh_find_cb(bd_addr);
  if (idx == BTA_HH_IDX_INVALID || idx >= BTA_HH_MAX_KNOWN) return BTA_HH_ERR;
  const tBTA_HH_DEV_CB& d = bta_hh_cb.kdev[idx];
  // The lookup may have returned a free block, which holds no device's timeout, so in_use is
  // checked here.
  if (!d.in_use || d.dscp_info.supervision_tout == 0) return BTA_HH_ERR;
  *p_sup_tout = d.dscp_info.supervision_tout;
  return BTA_HH_OK;
}

void bta_hh_wire_dm(void) {
  // The hooks expect a BOOLEAN, so the wrappers turn BTA_HH_OK into true and every other status
  // into false.
  bta_dm_btm.bta_hh_read_ssr_param = dm_read_ssr_param;
  bta_dm_btm.bta_hh_read_lsto = dm_read_lsto;
}
