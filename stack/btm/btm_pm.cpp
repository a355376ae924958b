/*
 * Merges the power-mode wishes of several parties into one mode per BR/EDR link and drives the
 * controller there, one mode command at a time across all links. A wish enters at
 * BTM_SetPowerMode, which sends it through send_mode_request or leaves the link marked. The
 * Command Status frees the single command slot and lets the next marked link go; the Mode Change
 * event then fixes the link's real mode and may send a follow-up request. The link records share
 * their index with the ACL records, and the registration table decides whose wishes count and who
 * is told.
 */
#include "base/byte_reader.h"
#include "stack/btm/btm_pm.h"

#include <algorithm>
#include <cstring>

#include "base/trace.h"
#include "stack/btm/btm_acl.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/hci_status.h"
#include "stack/btu/btu_seams.h"
#include "stack/btu/hcimsgs.h"
#include "stack/l2cap/l2c_api.h"

namespace {

// One past the last valid index, so a single range check against MAX_L2CAP_LINKS_BTM also rejects
// "no link".
constexpr UINT8 BTM_PM_NO_LINK = MAX_L2CAP_LINKS_BTM;  // pm_pend_link when no command is out
constexpr int BTM_PM_NUM_SLOTS = BTM_MAX_PM_RECORDS + 1;  // two clients and the set-only party
constexpr UINT16 HCI_HANDLE_MASK = 0x0FFF;

// Local features (page 0) each low-power mode needs.
struct tMODE_FEATURE {
  UINT8 byte;
  UINT8 mask;
};
// Indexed by mode number. mode_supported answers for active before it reads the table, so the zero
// mask of the first row is not tested.
constexpr tMODE_FEATURE kModeFeature[] = {
    {0, 0x00},  // active
    {0, 0x40},  // hold
    {0, 0x80},  // sniff
    {1, 0x01},  // park
};

// When two parties want different low-power modes the higher rank wins.
constexpr UINT8 kModeRank[] = {0, 1, 3, 2};  // active, hold, sniff, park

// One link's power record, at the index of its ACL record.
struct tBTM_PM_MCB {
  // The last saved wish of each party; it counts in a merge only while that party's slot in
  // pm_reg_db has BTM_PM_REG_SET.
  tBTM_PM_PWR_MD req_mode[BTM_PM_NUM_SLOTS];
  // Interval from the latest Mode Change, compared with the min..max of a wish to see whether the
  // link already satisfies it.
  UINT16 interval;
  UINT16 max_lat;  // stored sniff subrating; 0: none
  UINT16 min_rmt_to;
  UINT16 min_loc_to;
  // A mode or BTM_PM_ST_PENDING, possibly with BTM_PM_STORED_MASK on top; strip the mark with
  // base_state before comparing with a mode.
  UINT8 state;
  // The mode to fall back to when the controller refuses the command.
  UINT8 prev_state;
  // Another request has to be worked out for this link at a coming Mode Change.
  BOOLEAN chg_ind;
};

// A zero mask means the slot is free.
struct tBTM_PM_RCB {
  tBTM_PM_STATUS_CBACK* cback;
  UINT8 mask;
};

tBTM_PM_MCB pm_mode_db[MAX_L2CAP_LINKS_BTM];
tBTM_PM_RCB pm_reg_db[BTM_PM_NUM_SLOTS];
// Set from the moment a mode command goes out until its Command Status, not until the Mode Change.
// While it is set, requests for every link wait.
UINT8 pm_pend_link = BTM_PM_NO_LINK;
// Who caused the command that is out, so that its Command Status is reported to that client alone.
UINT8 pm_pend_id = 0;

UINT8 slot_of(UINT8 pm_id) { return pm_id == BTM_PM_SET_ONLY_ID ? BTM_PM_SET_ONLY_SLOT : pm_id; }
UINT8 base_state(UINT8 state) { return static_cast<UINT8>(state & ~BTM_PM_STORED_MASK); }

// Only BR/EDR links are looked up; the offset into acl_db doubles as the index into pm_mode_db.
UINT8 acl_index_of(const BD_ADDR bda) {
  const tACL_CONN* p = btm_bda_to_acl(bda, BT_TRANSPORT_BR_EDR);
  return p == nullptr ? BTM_PM_NO_LINK : static_cast<UINT8>(p - btm_acl_cb.acl_db);
}

bool mode_supported(UINT8 mode) {
  if (mode == BTM_PM_MD_ACTIVE) return true;
  if (mode > BTM_PM_MD_PARK) return false;
  const UINT8* f = btm_acl_seams.btm_local_features(0);
  return (f[kModeFeature[mode].byte] & kModeFeature[mode].mask) != 0;
}

void notify_clients(const BD_ADDR bda, UINT8 status, UINT16 value, UINT8 hci_status) {
  for (const tBTM_PM_RCB& r : pm_reg_db)
    if ((r.mask & BTM_PM_REG_NOTIF) && r.cback != nullptr) r.cback(bda, status, value, hci_status);
}

// ----- Merging the wishes -----------------------------------------------------------------------

// The wish both `w1` (may be absent) and `w2` accept, into *p_res; false when none exists.
bool combine(const tBTM_PM_PWR_MD* w1, const tBTM_PM_PWR_MD& w2, tBTM_PM_PWR_MD* p_res) {
  // The first wish is taken as it is, even an active one; merge_wishes filters active wishes
  // before calling.
  if (w1 == nullptr) {
    *p_res = w2;
    return true;
  }
  const UINT8 m1 = w1->mode & ~BTM_PM_MD_FORCE, m2 = w2.mode & ~BTM_PM_MD_FORCE;
  if (m1 == BTM_PM_MD_ACTIVE || m2 == BTM_PM_MD_ACTIVE) return false;
  // When both wishes are forced, the first one wins.
  if (w1->mode & BTM_PM_MD_FORCE) {
    *p_res = *w1;
    return true;
  }
  if (w2.mode & BTM_PM_MD_FORCE) {
    *p_res = w2;
    return true;
  }
  if (m1 != m2) {
    *p_res = kModeRank[m1] > kModeRank[m2] ? *w1 : w2;
    return true;
  }
  // Same mode: the ranges are intersected. 400..800 with 600..1000 gives 600..800, while 100..200
  // with 300..400 gives max 200 below min 300, so no common wish exists. Working on a copy matters
  // because p_res may be the same object as w1.
  tBTM_PM_PWR_MD r = *w1;
  r.max = std::min(w1->max, w2.max);
  r.min = std::max(w1->min, w2.min);
  if (r.max < r.min) return false;
  // The larger attempt and timeout cover what both parties asked for.
  if (m1 == BTM_PM_MD_SNIFF) {
    r.attempt = std::max(w1->attempt, w2.attempt);
    r.timeout = std::max(w1->timeout, w2.timeout);
  }
  *p_res = r;
  return true;
}

// The mode the link should be in, from every party's wish and the caller's (`p_wish`, may be
// absent), into *p_res; returns its mode without the force bit.
UINT8 merge_wishes(UINT8 pm_id, UINT8 idx, const tBTM_PM_PWR_MD* p_wish, tBTM_PM_PWR_MD* p_res) {
  std::memset(p_res, 0, sizeof(*p_res));
  // A forced wish from the caller overrides everyone, so the saved wishes are not even looked at.
  if (p_wish != nullptr && (p_wish->mode & BTM_PM_MD_FORCE)) {
    *p_res = *p_wish;
    p_res->mode &= ~BTM_PM_MD_FORCE;
    return p_res->mode;
  }
  tBTM_PM_MCB& cb = pm_mode_db[idx];
  // With a wish in hand only the registered clients are asked: the set-only party's slot holds
  // an older wish that this one replaces.
  const int parties = p_wish == nullptr ? BTM_PM_NUM_SLOTS : BTM_MAX_PM_RECORDS;
  bool counted = false;
  for (int i = 0; i < parties; ++i) {
    if (!(pm_reg_db[i].mask & BTM_PM_REG_SET)) continue;
    // The set-only party's wish is used once.
    if (i == BTM_PM_SET_ONLY_SLOT) pm_reg_db[i].mask &= ~BTM_PM_REG_SET;
    const tBTM_PM_PWR_MD& w = cb.req_mode[i];
    // One party wanting active, or two wishes that cannot be combined, settles the result as
    // active. A client registered with BTM_PM_REG_SET that has not asked for anything yet has a
    // zeroed wish, which also reads as active.
    if ((w.mode & ~BTM_PM_MD_FORCE) == BTM_PM_MD_ACTIVE || !combine(counted ? p_res : nullptr, w, p_res)) {
      std::memset(p_res, 0, sizeof(*p_res));
      return BTM_PM_MD_ACTIVE;
    }
    counted = true;
  }
  // Nobody has a saved wish: the caller's stands alone, and without one the link belongs in
  // active.
  if (!counted) {
    if (p_wish == nullptr) return BTM_PM_MD_ACTIVE;
    *p_res = *p_wish;
  } else if (pm_id == BTM_PM_SET_ONLY_ID && p_wish != nullptr) {
    // Only a set-only wish is combined here, since a client with BTM_PM_REG_SET already has its
    // wish in its own slot. The copy keeps combine from reading and writing the same object.
    const tBTM_PM_PWR_MD so_far = *p_res;
    if (!combine(p_wish, so_far, p_res)) {
      std::memset(p_res, 0, sizeof(*p_res));
      return BTM_PM_MD_ACTIVE;
    }
  }
  p_res->mode &= ~BTM_PM_MD_FORCE;
  return p_res->mode;
}

// ----- Sending ----------------------------------------------------------------------------------

UINT8 send_mode_request(UINT8 pm_id, UINT8 idx, const tBTM_PM_PWR_MD* p_wish) {
  // Callers make sure that no command is out and that the state carries neither the stored mark
  // nor pending, because it is compared with plain modes below.
  tBTM_PM_MCB& cb = pm_mode_db[idx];
  tBTM_PM_PWR_MD res;
  const UINT8 mode = merge_wishes(pm_id, idx, p_wish, &res);
  BTM_TRACE_DEBUG("btm_pm_snd_md_req link_ind:%d, mode: %d", idx, mode);

  // No direct move between two low-power modes, nor to new parameters of the same one: the link
  // goes active first and the request is served again at that Mode Change.
  bool chg_ind = false;
  if (cb.state == mode) {
    // Already there, nothing to send. With the link in sniff at interval 500, a merged range of
    // 400..800 ends here; 600..800 does not, so sniff is left first and entered again from active.
    if (mode == BTM_PM_MD_ACTIVE || (res.min <= cb.interval && cb.interval <= res.max)) {
      BTM_TRACE_DEBUG("btm_pm_snd_md_req link_ind:%d, clear chg_ind", idx);
      cb.chg_ind = FALSE;
      return BTM_CMD_STORED;
    }
    chg_ind = true;
  } else if (mode != BTM_PM_MD_ACTIVE && cb.state != BTM_PM_MD_ACTIVE) {
    chg_ind = true;
  }
  cb.chg_ind = chg_ind ? TRUE : FALSE;

  const UINT16 handle = btm_acl_cb.acl_db[idx].hci_handle;
  const UINT8 to_send = chg_ind ? BTM_PM_MD_ACTIVE : mode;
  // Subrating parameters saved by BTM_SetSsrParams go out just ahead of the sniff command, once; a
  // zero max_lat then marks them as used.
  if (to_send == BTM_PM_MD_SNIFF && cb.max_lat != 0) {
    btsnd_hcic_sniff_sub_rate(handle, cb.max_lat, cb.min_rmt_to, cb.min_loc_to);
    cb.max_lat = 0;
  }

  pm_pend_link = BTM_PM_NO_LINK;
  pm_pend_id = pm_id;
  // Stays FALSE when no command fits, as for a link in hold: hold has no exit command and ends by
  // itself.
  BOOLEAN sent = FALSE;
  switch (to_send) {
    case BTM_PM_MD_ACTIVE:
      if (cb.state == BTM_PM_MD_SNIFF) sent = btsnd_hcic_exit_sniff_mode(handle);
      else if (cb.state == BTM_PM_MD_PARK) sent = btsnd_hcic_exit_park_mode(handle);
      break;
    case BTM_PM_MD_HOLD:
      sent = btsnd_hcic_hold_mode(handle, res.max, res.min);
      break;
    case BTM_PM_MD_SNIFF:
      sent = btsnd_hcic_sniff_mode(handle, res.max, res.min, res.attempt, res.timeout);
      break;
    case BTM_PM_MD_PARK:
      sent = btsnd_hcic_park_mode(handle, res.max, res.min);
      break;
    default:
      break;
  }
  // The state is untouched, so the link still shows its real mode.
  if (!sent) {
    BTM_TRACE_DEBUG("pm_pend_link: %d", pm_pend_link);
    return BTM_NO_RESOURCES;
  }
  // The link counts as pending until its Mode Change arrives or the Command Status reports a
  // failure.
  pm_pend_link = idx;
  cb.prev_state = cb.state;
  cb.state = BTM_PM_ST_PENDING;
  return BTM_CMD_STARTED;
}

// The first link with a stored request gets it sent. A link still waiting for the Mode Change of
// its own command keeps its mark: that Mode Change serves it.
void check_stored() {
  for (UINT8 i = 0; i < MAX_L2CAP_LINKS_BTM; ++i) {
    tBTM_PM_MCB& cb = pm_mode_db[i];
    if (!(cb.state & BTM_PM_STORED_MASK) || !btm_acl_cb.acl_db[i].in_use) continue;
    if (base_state(cb.state) == BTM_PM_ST_PENDING) continue;
    // The mark has to go first, since send_mode_request compares the state with a plain mode.
    cb.state = base_state(cb.state);
    send_mode_request(BTM_PM_SET_ONLY_ID, i, nullptr);
    // One link per call: a command that went out occupies the only slot, and its Command Status
    // calls this again.
    return;
  }
}

// ----- Seams ------------------------------------------------------------------------------------

void status_pm(UINT16, UINT8 status, const UINT8*, UINT16, UINT8) { btm_pm_proc_cmd_status(status); }

void evt_mode_change(UINT8, const UINT8* p, UINT16 len) {
  LeReader r(p, len);
  const UINT8 status = r.U8();
  const UINT16 handle = static_cast<UINT16>(r.U16() & HCI_HANDLE_MASK);
  const UINT8 mode = r.U8();
  const UINT16 interval = r.U16();
  // The reads are checked together at the end, so a truncated event is dropped whole.
  if (r.ok()) btm_pm_proc_mode_change(status, handle, mode, interval);
}

void evt_sniff_subrating(UINT8, const UINT8* p, UINT16 len) { btm_pm_subrate_event(p, len); }

UINT8 acl_pm_current_mode(const BD_ADDR bda) {
  const UINT8 idx = acl_index_of(bda);
  // An unknown peer reads as active; a link between two modes reads as pending.
  return idx == BTM_PM_NO_LINK ? BTM_PM_MD_ACTIVE : base_state(pm_mode_db[idx].state);
}

BOOLEAN acl_pm_is_pending(UINT16 handle) {
  const UINT8 idx = btm_handle_to_acl_index(handle);
  return idx < MAX_L2CAP_LINKS_BTM && base_state(pm_mode_db[idx].state) == BTM_PM_ST_PENDING;
}

// The ACL layer and L2CAP ask for a bare mode (to get a link active).
UINT8 acl_set_power_mode(UINT8 pm_id, const BD_ADDR bda, UINT8 mode) {
  // The other fields stay zero, which is enough for active because leaving a mode sends no
  // parameters.
  tBTM_PM_PWR_MD wish{};
  wish.mode = mode;
  return BTM_SetPowerMode(pm_id, bda, &wish);
}

}  // namespace

// ----- API --------------------------------------------------------------------------------------

UINT8 BTM_PmRegister(UINT8 mask, UINT8* p_pm_id, tBTM_PM_STATUS_CBACK* p_cb) {
  // Deregistering clears the mask, which both frees the slot and takes its wishes out of later
  // merges.
  if (mask & BTM_PM_DEREG) {
    if (*p_pm_id >= BTM_MAX_PM_RECORDS) return BTM_ILLEGAL_VALUE;
    pm_reg_db[*p_pm_id].mask = 0;
    pm_reg_db[*p_pm_id].cback = nullptr;
    return BTM_SUCCESS;
  }
  for (UINT8 i = 0; i < BTM_MAX_PM_RECORDS; ++i) {
    if (pm_reg_db[i].mask != 0) continue;
    // Checked only once a free slot is found, so a full table returns BTM_NO_RESOURCES even when
    // the callback is missing.
    if ((mask & BTM_PM_REG_NOTIF) && p_cb == nullptr) return BTM_ILLEGAL_VALUE;
    pm_reg_db[i].mask = mask;
    pm_reg_db[i].cback = p_cb;
    *p_pm_id = i;
    return BTM_SUCCESS;
  }
  return BTM_NO_RESOURCES;
}

UINT8 BTM_SetPowerMode(UINT8 pm_id, const BD_ADDR remote_bda, const tBTM_PM_PWR_MD* p_mode) {
  if (p_mode == nullptr) return BTM_ILLEGAL_VALUE;
  const UINT8 idx = acl_index_of(remote_bda);
  if (idx == BTM_PM_NO_LINK) return BTM_UNKNOWN_ADDR;
  // Ids outside the client range all share the set-only party.
  if (pm_id >= BTM_MAX_PM_RECORDS) pm_id = BTM_PM_SET_ONLY_ID;
  const UINT8 mode = p_mode->mode & ~BTM_PM_MD_FORCE;
  if (!mode_supported(mode)) return BTM_MODE_UNSUPPORTED;

  tBTM_PM_MCB& cb = pm_mode_db[idx];
  if (mode == cb.state) {
    const bool forced = (p_mode->mode & BTM_PM_MD_FORCE) != 0;
    BTM_TRACE_DEBUG("BTM_SetPowerMode: mode:0x%x interval %d max:%d, min:%d", p_mode->mode, cb.interval,
                    p_mode->max, p_mode->min);
    // An unforced wish needs only the upper limit to hold. In sniff at interval 500, a wish of
    // 600..800 succeeds at once, but the same wish with the force bit goes on to be served.
    if (mode == BTM_PM_MD_ACTIVE || (forced && p_mode->min <= cb.interval && cb.interval <= p_mode->max) ||
        (!forced && cb.interval <= p_mode->max))
      return BTM_SUCCESS;
  }

  const UINT8 slot = slot_of(pm_id);
  // A client's wish is saved even when it can be sent right away, because later merges for other
  // parties must honour it. The set-only wish is saved only while a command is out, and
  // merge_wishes uses it once.
  if ((pm_id != BTM_PM_SET_ONLY_ID && (pm_reg_db[slot].mask & BTM_PM_REG_SET)) ||
      (pm_id == BTM_PM_SET_ONLY_ID && pm_pend_link != BTM_PM_NO_LINK)) {
    BTM_TRACE_DEBUG("BTM_SetPowerMode: Saving cmd acl_ind %d temp_pm_id %d", idx, slot);
    cb.req_mode[slot] = *p_mode;
    cb.chg_ind = TRUE;
    if (pm_id == BTM_PM_SET_ONLY_ID) pm_reg_db[slot].mask |= BTM_PM_REG_SET;
  }

  const UINT8 now = base_state(cb.state);
  // Hold cannot be left by command and a pending link has not settled, so the request waits. If
  // the command out is this link's own, no mark is added: the chg_ind of a wish saved above lets
  // its Mode Change serve it.
  if (now == BTM_PM_MD_HOLD || now == BTM_PM_ST_PENDING || pm_pend_link != BTM_PM_NO_LINK) {
    if (pm_pend_link != idx) {
      cb.state |= BTM_PM_STORED_MASK;
      BTM_TRACE_DEBUG("btm_pm state stored:%d", idx);
    }
    return BTM_CMD_STORED;
  }
  return send_mode_request(pm_id, idx, p_mode);
}

// May return BTM_PM_ST_PENDING while a mode change is under way.
UINT8 BTM_ReadPowerMode(const BD_ADDR remote_bda, UINT8* p_mode) {
  const UINT8 idx = acl_index_of(remote_bda);
  if (idx == BTM_PM_NO_LINK) return BTM_UNKNOWN_ADDR;
  *p_mode = base_state(pm_mode_db[idx].state);
  return BTM_SUCCESS;
}

UINT8 BTM_SetSsrParams(const BD_ADDR remote_bda, UINT16 max_lat, UINT16 min_rmt_to, UINT16 min_loc_to) {
  const UINT8 idx = acl_index_of(remote_bda);
  if (idx == BTM_PM_NO_LINK) return BTM_UNKNOWN_ADDR;
  tBTM_PM_MCB& cb = pm_mode_db[idx];
  const UINT8 state = base_state(cb.state);
  // In hold, park or pending the values are kept instead, a newer set replacing the older, until
  // send_mode_request next enters sniff.
  if (state == BTM_PM_MD_ACTIVE || state == BTM_PM_MD_SNIFF) {
    return btsnd_hcic_sniff_sub_rate(btm_acl_cb.acl_db[idx].hci_handle, max_lat, min_rmt_to, min_loc_to)
               ? BTM_SUCCESS
               : BTM_NO_RESOURCES;
  }
  cb.max_lat = max_lat;
  cb.min_rmt_to = min_rmt_to;
  cb.min_loc_to = min_loc_to;
  return BTM_CMD_STORED;
}

// ----- Event entries ----------------------------------------------------------------------------

void btm_pm_proc_cmd_status(UINT8 status) {
  // A status that arrives with no mode command out is ignored.
  if (pm_pend_link >= MAX_L2CAP_LINKS_BTM) return;
  const UINT8 idx = pm_pend_link;
  tBTM_PM_MCB& cb = pm_mode_db[idx];
  const tBTM_PM_RCB& client = pm_reg_db[slot_of(pm_pend_id)];
  // The set-only slot never gets a callback, so requests made under that id are not reported here.
  const bool tell = (client.mask & BTM_PM_REG_NOTIF) && client.cback != nullptr;
  const BD_ADDR& bda = btm_acl_cb.acl_db[idx].remote_addr;
  // Freed before the callbacks, so a client that asks for a mode from its callback is not held up
  // by the finished command.
  pm_pend_link = BTM_PM_NO_LINK;
  // Acceptance leaves the link pending; only the Mode Change tells which mode it reached.
  if (status == HCI_SUCCESS) {
    if (tell) client.cback(bda, BTM_PM_STS_PENDING, 0, status);
  } else {
    // Keeps a stored mark the link gained while its command was out.
    cb.state = static_cast<UINT8>(cb.prev_state | (cb.state & BTM_PM_STORED_MASK));
    if (tell) client.cback(bda, BTM_PM_STS_ERROR, 0, status);
    // Data held back for the command can go in the mode the link kept.
    l2c_link_send_waiting(bda);
  }
  // Runs after success too: this link still awaits its Mode Change, but the slot is free for
  // another marked link.
  check_stored();
}

void btm_pm_proc_mode_change(UINT8 hci_status, UINT16 hci_handle, UINT8 mode, UINT16 interval) {
  const UINT8 idx = btm_handle_to_acl_index(hci_handle);
  if (idx >= MAX_L2CAP_LINKS_BTM || mode > BTM_PM_MD_PARK) return;
  tBTM_PM_MCB& cb = pm_mode_db[idx];
  tACL_CONN& acl = btm_acl_cb.acl_db[idx];
  // Kept because the next line wipes the stored mark, which decides below whose request comes
  // next.
  const UINT8 old_state = cb.state;
  cb.state = mode;
  cb.prev_state = mode;
  cb.interval = interval;

  if (mode == BTM_PM_MD_ACTIVE || mode == BTM_PM_MD_SNIFF) l2c_link_send_waiting(acl.remote_addr);
  if (mode == BTM_PM_MD_ACTIVE) {
    // A hold is over once the link is active; left in place, the old wish would put the link back
    // into hold at the next merge.
    for (tBTM_PM_PWR_MD& w : cb.req_mode)
      if ((w.mode & ~BTM_PM_MD_FORCE) == BTM_PM_MD_HOLD) w.mode = BTM_PM_MD_ACTIVE;
  }

  // The next request: this link's stored one, else the first link that has to leave a mode
  // before it enters the next. While another link's command is out it waits, marked, for that
  // command's status.
  UINT8 next = BTM_PM_NO_LINK;
  if (old_state & BTM_PM_STORED_MASK) {
    next = idx;
    BTM_TRACE_DEBUG("btm_pm_proc_mode_change: Sending stored req:%d", idx);
  } else {
    for (UINT8 i = 0; i < MAX_L2CAP_LINKS_BTM; ++i) {
      if (pm_mode_db[i].chg_ind && btm_acl_cb.acl_db[i].in_use) {
        next = i;
        BTM_TRACE_DEBUG("btm_pm_proc_mode_change: Sending PM req :%d", i);
        break;
      }
    }
  }
  if (next != BTM_PM_NO_LINK) {
    if (pm_pend_link == BTM_PM_NO_LINK && base_state(pm_mode_db[next].state) != BTM_PM_ST_PENDING) {
      pm_mode_db[next].state = base_state(pm_mode_db[next].state);
      send_mode_request(BTM_PM_SET_ONLY_ID, next, nullptr);
    } else if (next != pm_pend_link) {
      pm_mode_db[next].state |= BTM_PM_STORED_MASK;
    }
  }

  notify_clients(acl.remote_addr, mode, interval, hci_status);
  btm_cont_rswitch_or_chglinkkey(&acl, btm_acl_seams.btm_find_dev(acl.remote_addr), hci_status);
}

void btm_pm_subrate_event(const UINT8* p, UINT16 len) {
  LeReader r(p, len);
  const UINT8 status = r.U8();
  const UINT16 handle = static_cast<UINT16>(r.U16() & HCI_HANDLE_MASK);
  r.U16();  // maximum transmit latency
  const UINT16 max_rx_lat = r.U16();
  if (!r.ok()) return;
  const UINT8 idx = btm_handle_to_acl_index(handle);
  if (idx >= MAX_L2CAP_LINKS_BTM) return;
  // Subrating counts as used when the receive latency differs from the sniff interval: at interval
  // 800, a latency of 800 gives FALSE and 1600 gives TRUE.
  const BOOLEAN used = max_rx_lat != pm_mode_db[idx].interval ? TRUE : FALSE;
  notify_clients(btm_acl_cb.acl_db[idx].remote_addr, BTM_PM_STS_SSR, used, status);
}

// Gives a new link a clean record at its ACL index, so wishes and subrating values of the previous
// link there do not carry over.
void btm_pm_sm_alloc(UINT8 acl_index) {
  if (acl_index >= MAX_L2CAP_LINKS_BTM) return;
  std::memset(&pm_mode_db[acl_index], 0, sizeof(pm_mode_db[acl_index]));
  pm_mode_db[acl_index].state = BTM_PM_MD_ACTIVE;
  // Otherwise a command sent for the previous link at this index would keep blocking requests on
  // every link.
  if (pm_pend_link == acl_index) pm_pend_link = BTM_PM_NO_LINK;
}

// Client registrations survive a reset; only the link records, the command slot and the one-shot
// set-only entry are cleared.
void btm_pm_reset(void) {
  std::memset(pm_mode_db, 0, sizeof(pm_mode_db));
  pm_pend_link = BTM_PM_NO_LINK;
  pm_reg_db[BTM_PM_SET_ONLY_SLOT] = {};
}

void btm_pm_install_seams(void) {
  // Unlike btm_pm_reset, installing drops the registered clients as well.
  std::memset(pm_reg_db, 0, sizeof(pm_reg_db));
  btm_pm_reset();

  btu_seams.pm_cmd_status = status_pm;
  btu_seams.pm_mode_change = evt_mode_change;
  btu_seams.pm_sniff_subrating = evt_sniff_subrating;

  btm_devctl_seams.btm_pm_reset = btm_pm_reset;

  btm_acl_seams.btm_pm_sm_alloc = btm_pm_sm_alloc;
  btm_acl_seams.btm_pm_current_mode = acl_pm_current_mode;
  btm_acl_seams.btm_pm_is_pending = acl_pm_is_pending;
  btm_acl_seams.BTM_SetPowerMode = acl_set_power_mode;
}
