// The DM power manager: per ACL link, the low-power wish of every service that reports on it
// through the connection-event hub, combined by a fixed policy table into one decision, delayed
// by up to three timers per link, with sniff subrating chosen per link. This system never asks for
// sniff or park itself (a chosen sniff is only traced); it takes links back to active mode when a
// service needs it.
#include <cstring>

#include "bta/dm/bta_dm_core.h"

namespace {

// ----- Tables -----------------------------------------------------------------------------------

// Actions; a larger one wins.
constexpr UINT8 NONE = 0x00;
constexpr UINT8 NO_PREF = 0x01;  // the service stops counting for the link
constexpr UINT8 SUSPEND = 0x04;
constexpr UINT8 PARK = 0x10;
constexpr UINT8 SNIFF = 0x20;  // + the sniff record
constexpr UINT8 ACTIVE = 0x40;
// Ranks above ACTIVE, but timer_index_of has no timer for it and apply does nothing with it.
constexpr UINT8 RETRY = 0x80;
// Strips the sniff record from an action and leaves its kind: SNIFF3 is 0x23, and 0x23 & 0x30
// gives 0x20.
constexpr UINT8 kLowPowerMask = SNIFF | PARK;
constexpr UINT8 SNIFF0 = SNIFF, SNIFF2 = SNIFF + 2, SNIFF3 = SNIFF + 3, SNIFF4 = SNIFF + 4, SNIFF5 = SNIFF + 5;
constexpr UINT8 ALLOW_SNIFF = SNIFF;
constexpr UINT8 ALLOW_SNIFF_PARK = SNIFF | PARK;

constexpr int kNumStatus = 9;  // connection statuses 0..8
// What led to set_mode. A new request weighs only services flagged new_request; a status or a
// timer weighs each service of the peer.
constexpr UINT8 kReasonStatus = 1, kReasonNewRequest = 2, kReasonTimer = 3;

struct tCHOICE {
  UINT8 action;
  UINT16 timeout_ms;
};
// How one kind of service wants its link handled: the low-power modes it tolerates, its row in
// g_ssr_spec, and an action with a delay for each connection status.
struct tPOLICY {
  UINT8 allow_mask;
  UINT8 ssr;
  tCHOICE first[kNumStatus];  // the second choices are all empty in this system
};

// No opinion: being the smallest action, it never displaces another service's choice.
constexpr tCHOICE _ = {NONE, 0};
constexpr tCHOICE NP = {NO_PREF, 0};
constexpr tCHOICE ACT = {ACTIVE, 0};

// Columns: open, close, app open, (3), SCO open, SCO close, idle, busy, 8.
constexpr tPOLICY kPolicies[] = {
    /* 0 */ {ALLOW_SNIFF_PARK, 2, {{SNIFF0, 5000}, NP, _, _, {SNIFF3, 0}, {SNIFF0, 5000}, {SNIFF0, 5000}, ACT, {RETRY, 5000}}},
    /* 1 */ {ALLOW_SNIFF, 2, {{SNIFF0, 5000}, NP, ACT, _, _, _, {SNIFF0, 1000}, ACT, _}},
    /* 2 */ {ALLOW_SNIFF_PARK, 3, {{SNIFF4, 5000}, NP, _, _, _, _, {SNIFF2, 5000}, {SNIFF4, 0}, _}},
    /* 3 */ {ALLOW_SNIFF, 2, {{SNIFF0, 5000}, NP, _, _, _, _, {SNIFF0, 5000}, ACT, _}},
    /* 4 */ {ALLOW_SNIFF_PARK, 1, {{SNIFF2, 7000}, _, _, _, _, _, {SNIFF2, 7000}, ACT, _}},
    /* 5 */ {ALLOW_SNIFF_PARK, 1, {{SNIFF5, 3000}, _, _, _, _, _, {SNIFF5, 3000}, ACT, _}},
    /* 6 */ {ALLOW_SNIFF, 2, {ACT, NP, ACT, _, _, _, {SNIFF0, 5000}, ACT, _}},
    /* 7 */ {ALLOW_SNIFF, 2, {ACT, NP, ACT, _, _, _, {SNIFF0, 7000}, ACT, _}},
    /* 8 */ {ALLOW_SNIFF, 2, {{SNIFF0, 5000}, NP, _, _, _, _, _, ACT, _}},
    /* 9 */ {ALLOW_SNIFF, 2, {{SNIFF2, 1000}, _, _, _, _, _, {SNIFF0, 3000}, {SNIFF4, 0}, _}},
    /* 10 */ {ALLOW_SNIFF, 2, {ACT, NP, ACT, _, _, _, {SNIFF0, 5000}, ACT, _}},
    /* 11 */ {ALLOW_SNIFF_PARK, 2, {{SNIFF0, 4000}, NP, _, _, {SNIFF3, 0}, {SNIFF0, 4000}, {SNIFF0, 3000}, ACT, {RETRY, 4000}}},
    /* 12 */ {ALLOW_SNIFF, 2, {{SNIFF0, 3000}, NP, _, _, _, _, {SNIFF4, 3000}, ACT, _}},
    /* 13 */ {ALLOW_SNIFF, 2, {ACT, NP, ACT, _, _, _, {SNIFF0, 5000}, ACT, _}},
    /* 14 */ {ALLOW_SNIFF_PARK, 2, {{SNIFF0, 10000}, NP, ACT, _, _, _, {SNIFF0, 10000}, ACT, {RETRY, 5000}}},
    /* 15 */ {ALLOW_SNIFF_PARK, 2, {_, _, _, _, _, _, _, _, {RETRY, 5000}}},
};
// kServices refers to policies by position, up to row 15, so rows must not be moved or removed
// without renumbering there.
static_assert(sizeof(kPolicies) / sizeof(kPolicies[0]) == 16);

constexpr UINT8 ANY_APP = 255;
// Maps a module and application to its policy. A row for one application must stand before the
// ANY_APP row of the same module: module 21 gets policy 5 for application 5 and policy 4
// otherwise.
struct tSERVICE_ROW {
  UINT8 id;
  UINT8 app_id;
  UINT8 policy;
};
// Searched in order; the first row of the module whose application matches wins.
constexpr tSERVICE_ROW kServices[] = {
    {5, ANY_APP, 0},   {25, ANY_APP, 11}, {4, ANY_APP, 1},   {17, ANY_APP, 3},  {18, ANY_APP, 12},
    {9, ANY_APP, 6},   {8, ANY_APP, 7},   {19, ANY_APP, 2},  {21, 5, 5},        {21, ANY_APP, 4},
    {23, ANY_APP, 10}, {22, ANY_APP, 7},  {6, ANY_APP, 6},   {7, ANY_APP, 7},   {27, ANY_APP, 10},
    {26, ANY_APP, 7},  {48, ANY_APP, 7},  {49, ANY_APP, 7},  {28, ANY_APP, 8},  {33, ANY_APP, 9},
    {13, ANY_APP, 13}, {35, ANY_APP, 12}, {36, ANY_APP, 10}, {37, ANY_APP, 7},  {29, ANY_APP, 14},
    {30, ANY_APP, 15}, {0, 0, 0},         {0, 0, 0},
};
static_assert(sizeof(kServices) / sizeof(kServices[0]) == 28);

struct tSSR_SPEC {
  UINT16 max_lat;
  UINT16 min_rmt_to;
  UINT16 min_loc_to;
};
constexpr UINT8 kSsrHidHost = 1;  // filled per peer from the HID host
// Indexed by the ssr field of a policy. Row 0 means no subrating, and row 1 is rewritten by
// pm_ssr, which is why the table is not constant.
tSSR_SPEC g_ssr_spec[] = {{0, 0, 0}, {0, 0, 2}, {1200, 2, 2}, {360, 160, 2}};

// The chip whose early HCI versions cannot hold sniff beside SCO.
constexpr UINT16 kSniffScoManufacturer = 3374;
constexpr UINT8 kSniffScoHciVersion = 3;
constexpr UINT16 kPolicySniff = 0x0004;
// Given to the link when the HID host service closes, in place of the timeout read at its open.
constexpr UINT16 kHidHostCloseLsto = 8000;

// ----- Runtime state ----------------------------------------------------------------------------

constexpr int kMaxConnServices = 10;
// One slot per peer, so at most three links can have delayed decisions at a time.
constexpr int kNumTimerSlots = 3;
constexpr int kTimersPerSlot = 3;  // sniff, park, suspend
// Marks a free timer entry. Zero would not do, as it could be a module id; that is why zeroed
// slots need their srvc_id filled afterwards.
constexpr UINT8 kUnowned = BTA_ID_MAX;

// One service of one peer, identified by peer, id and app_id together.
struct tCONN_SRVC {
  BD_ADDR peer;
  UINT8 id;
  UINT8 app_id;
  UINT8 state;  // the last status reported
  // Set by a report and cleared once set_mode has weighed it, so that a later request of another
  // service doesn't weigh it again.
  BOOLEAN new_request;
};

// The timers of one peer, an entry for each kind of low power. The arrays share an index, active
// counts the armed entries, and the slot is given back when that count reaches 0.
struct tPM_TIMER {
  tGKI_TIMER_LIST_ENT timer[kTimersPerSlot];
  UINT8 srvc_id[kTimersPerSlot];
  UINT8 app_id[kTimersPerSlot];
  UINT8 action[kTimersPerSlot];
  UINT8 active;
  BD_ADDR peer;
  BOOLEAN in_use;
};

struct {
  // The first count entries are in use, without gaps.
  tCONN_SRVC srvc[kMaxConnServices];
  UINT8 count;
  tPM_TIMER timers[kNumTimerSlots];
  // Handed out by BTM at registration and needed for each power mode request.
  UINT8 pm_id;
} g_pm;

// Carries a BTM power report to pm_btm_status. The header must stay first, since the handlers
// receive a BT_HDR and cast it back.
struct tPM_BTM_STATUS {
  BT_HDR hdr;
  BD_ADDR peer;
  UINT8 status;
  UINT16 value;
  UINT8 hci_status;
};

struct tPM_TIMER_MSG {
  BT_HDR hdr;
  BD_ADDR peer;
  UINT8 action;
};

const tSERVICE_ROW* find_service(UINT8 id, UINT8 app_id) {
  for (const tSERVICE_ROW& row : kServices)
    if (row.id == id && (row.app_id == ANY_APP || row.app_id == app_id)) return &row;
  return nullptr;
}

// Returns the peer's slot, or null if none of its timers is armed.
tPM_TIMER* slot_of(const BD_ADDR peer) {
  for (tPM_TIMER& t : g_pm.timers)
    if (t.in_use && bdaddr_cmp(t.peer, peer) == 0) return &t;
  return nullptr;
}

BOOLEAN entry_running(const tGKI_TIMER_LIST_ENT& tle) { return tle.in_use; }

// Stops one entry and frees its slot with the last one. An unowned entry is left alone, so a
// second call does not lower the count twice.
void stop_entry(tPM_TIMER* p_slot, int j) {
  if (p_slot->srvc_id[j] == kUnowned) return;
  bta_sys_timer_stop(&p_slot->timer[j]);
  p_slot->srvc_id[j] = kUnowned;
  p_slot->action[j] = NONE;
  if (p_slot->active > 0) --p_slot->active;
  if (p_slot->active == 0) p_slot->in_use = FALSE;
}

void stop_all_slots(void) {
  for (tPM_TIMER& t : g_pm.timers) {
    for (int j = 0; j < kTimersPerSlot; ++j) {
      bta_sys_timer_stop(&t.timer[j]);
      t.srvc_id[j] = kUnowned;
      t.action[j] = NONE;
    }
    t.active = 0;
    t.in_use = FALSE;
  }
}

// Maps an action to its entry in a slot. The upper half of the byte decides, so SNIFF4 (0x24)
// shares entry 0 with plain SNIFF. The result is -1 for actions that are not delayed.
int timer_index_of(UINT8 action) {
  if (action == SUSPEND) return 2;
  if ((action & 0xF0) == SNIFF) return 0;
  if ((action & 0xF0) == PARK) return 1;
  return -1;
}

// Finds the entry by its address, frees it and posts its action as a message; the decision itself
// is made later in pm_timer. If no buffer is available, the expiry is lost.
void timer_cback(tGKI_TIMER_LIST_ENT* p_tle) {
  APPL_TRACE_WARNING("dm_pm_timer expires");
  for (int i = 0; i < kNumTimerSlots; ++i) {
    tPM_TIMER& t = g_pm.timers[i];
    APPL_TRACE_WARNING("dm_pm_timer[%d] in use? %d", i, t.in_use);
    if (!t.in_use) continue;
    for (int j = 0; j < kTimersPerSlot; ++j) {
      if (&t.timer[j] != p_tle) continue;
      // Read before the entry is cleared below, since the message needs it.
      const UINT8 action = t.action[j];
      t.srvc_id[j] = kUnowned;
      t.action[j] = NONE;
      if (t.active > 0) --t.active;
      APPL_TRACE_WARNING("dm_pm_timer expires %d ,timer_idx = %d", i, j);
      if (t.active == 0) t.in_use = FALSE;
      auto* p_msg = static_cast<tPM_TIMER_MSG*>(GKI_getbuf(sizeof(tPM_TIMER_MSG)));
      if (p_msg != nullptr) {
        std::memset(p_msg, 0, sizeof(*p_msg));
        p_msg->hdr.event = BTA_DM_PM_TIMER_EVT;
        // The address is still in the slot even if it has just been released; only arm_timer
        // overwrites it.
        bdaddr_copy(p_msg->peer, t.peer);
        p_msg->action = action;
        bta_sys_post_msg(p_msg);
      }
      APPL_TRACE_WARNING("dm_pm_timer expires out");
      return;
    }
  }
}

// Arms the peer's entry of the action's kind; a running entry with at least the time left stays.
void arm_timer(const BD_ADDR peer, UINT8 action, UINT16 timeout_ms, UINT8 srvc_id, UINT8 app_id) {
  const int j = timer_index_of(action);
  if (j < 0) return;
  tPM_TIMER* p_slot = slot_of(peer);
  if (p_slot == nullptr) {
    for (tPM_TIMER& t : g_pm.timers) {
      if (t.in_use) continue;
      p_slot = &t;
      break;
    }
    if (p_slot == nullptr) {
      APPL_TRACE_WARNING("bta_dm_act dm_pm_timer no more");
      return;
    }
    p_slot->in_use = TRUE;
    p_slot->active = 0;
    bdaddr_copy(p_slot->peer, peer);
  }
  tGKI_TIMER_LIST_ENT& tle = p_slot->timer[j];
  const BOOLEAN owned = p_slot->srvc_id[j] != kUnowned && entry_running(tle);
  // Delays are only ever lengthened: with 3000 ms left, a wish for 5000 restarts the timer, while
  // a wish for 1000 changes nothing.
  if (!owned || bta_sys_get_remaining_ms(&tle) < timeout_ms) {
    tle.p_cback = timer_cback;
    bta_sys_timer_start(&tle, 0, timeout_ms);
  }
  if (!owned) ++p_slot->active;
  // A shared entry keeps the larger action, and the two lines below hand it to the latest service.
  if (!owned || action > p_slot->action[j]) p_slot->action[j] = action;
  p_slot->srvc_id[j] = srvc_id;
  p_slot->app_id[j] = app_id;
}

void stop_timers_of_service(const BD_ADDR peer, UINT8 id, UINT8 app_id) {
  tPM_TIMER* p_slot = slot_of(peer);
  if (p_slot == nullptr) return;
  for (int j = 0; j < kTimersPerSlot; ++j)
    if (p_slot->srvc_id[j] == id && p_slot->app_id[j] == app_id) stop_entry(p_slot, j);
}

void stop_timers_of_peer(const BD_ADDR peer) {
  tPM_TIMER* p_slot = slot_of(peer);
  if (p_slot == nullptr) return;
  for (int j = 0; j < kTimersPerSlot; ++j) stop_entry(p_slot, j);
}

// Carries out a decision. ACTIVE is the one action that reaches BTM; sniff is traced and the
// others have no effect.
void apply(const BD_ADDR peer, tBTA_DM_PEER_DEVICE* p_dev, UINT8 action) {
  if ((action & 0xF0) == SNIFF) {
    APPL_TRACE_DEBUG("bta_dm_pm_set_mode: Sniff only request by remote device");
  } else if (action == ACTIVE) {
    p_dev->pm_mode_attempt = 0;
    bta_dm_pm_active(peer);
  }
}

// Combines the services of a peer into one action, the largest, and either delays it with a timer
// or applies it. Suppose one service is busy (ACTIVE, 0x40) and another turns idle (SNIFF0, 0x20,
// 5000 ms). The new request weighs only the idle one and arms a timer. At expiry both count, the
// result is 0x40, and since 0x20 is smaller the sniff is ignored. Peers without a record are
// skipped.
void set_mode(const BD_ADDR peer, UINT8 pm_request, UINT8 reason) {
  if (bta_dm_cb.device_list.count == 0) return;
  tBTA_DM_PEER_DEVICE* p_dev = bta_dm_find_peer_device(peer);
  if (p_dev == nullptr) return;
  UINT8 allowed = 0;
  UINT8 named = 0;
  UINT8 action = NONE;
  UINT16 timeout = 0;
  UINT8 srvc_id = kUnowned;
  UINT8 app_id = 0;
  const UINT8 failed = p_dev->pm_mode_failed;
  for (int i = 0; i < g_pm.count; ++i) {
    tCONN_SRVC& s = g_pm.srvc[i];
    if (bdaddr_cmp(s.peer, peer) != 0) continue;
    const tSERVICE_ROW* p_row = find_service(s.id, s.app_id);
    if (p_row == nullptr) continue;
    const tPOLICY& policy = kPolicies[p_row->policy];
    const tCHOICE& first = policy.first[s.state < kNumStatus ? s.state : 0];
    allowed |= policy.allow_mask;
    srvc_id = s.id;
    app_id = s.app_id;
    tCHOICE chosen = _;
    const UINT8 kind = first.action & kLowPowerMask;
    // A kind of low power that has already failed on this link is not chosen again until pm_cback
    // clears the failure.
    if (kind != 0 && (failed & kind) == kind) {
      // The second choice is empty in every policy: nothing is left to consider.
    } else if (reason != kReasonNewRequest || s.new_request) {
      s.new_request = FALSE;
      chosen = first;
    }
    named |= chosen.action & kLowPowerMask;
    // Being strict, the comparison keeps the delay of the first service listed when two want the
    // same action.
    if (chosen.action > action) {
      action = chosen.action;
      timeout = chosen.timeout_ms;
    }
  }
  if ((action & kLowPowerMask) != 0 && (allowed & (action & kLowPowerMask)) == 0) {
    action = static_cast<UINT8>(allowed & named & kLowPowerMask);
    if (action == 0) timeout = 0;
  }
  // At expiry the delay is over, so a result that passes the check is applied at once and arms no
  // new timer.
  if (reason == kReasonTimer) {
    if (pm_request < action) {
      APPL_TRACE_ERROR("Ignore the power mode request: %d", pm_request);
      return;
    }
  } else if (timeout != 0 && timer_index_of(action) >= 0) {
    arm_timer(peer, action, timeout, srvc_id, app_id);
    return;
  }
  apply(peer, p_dev, action);
}

// Chooses the subrating for a link that several services share: the strictest one, with the
// smallest latency, wins. Rows 2 and 3 have 1200 and 360, so row 3 is sent. A latency of 0 sends
// nothing.
void pm_ssr(const BD_ADDR peer) {
  int chosen = 0;
  for (int i = 0; i < g_pm.count; ++i) {
    const tCONN_SRVC& s = g_pm.srvc[i];
    if (bdaddr_cmp(s.peer, peer) != 0) continue;
    APPL_TRACE_WARNING("bta_dm_pm_ssr conn_srvc id:%d, app_id:%d", s.id, s.app_id);
    const tSERVICE_ROW* p_row = find_service(s.id, s.app_id);
    if (p_row == nullptr) continue;
    const int idx = kPolicies[p_row->policy].ssr;
    if (idx == kSsrHidHost) {
      UINT16 lat = 0;
      UINT16 tout = 0;
      // Without parameters for this peer the service has no say; using row 1 anyway would apply
      // what another peer left there.
      if (!bta_dm_btm.bta_hh_read_ssr_param(peer, &lat, &tout)) continue;
      g_ssr_spec[kSsrHidHost].max_lat = lat;
      g_ssr_spec[kSsrHidHost].min_rmt_to = tout;
    }
    if (idx == 0) continue;
    if (chosen == 0 || g_ssr_spec[idx].max_lat < g_ssr_spec[chosen].max_lat) chosen = idx;
  }
  const tSSR_SPEC& spec = g_ssr_spec[chosen];
  APPL_TRACE_WARNING("bta_dm_pm_ssr:%d, lat:%d", chosen, spec.max_lat);
  if (spec.max_lat != 0) bta_dm_btm.BTM_SetSsrParams(peer, spec.max_lat, spec.min_rmt_to, spec.min_loc_to);
}

// On the affected controller, sniff is taken out of the link policy while SCO is open. At close
// the default policy is written unchanged, which brings sniff back if the default has it.
void sco_link_policy(UINT8 status, const BD_ADDR peer) {
  if (status != BTA_SYS_SCO_OPEN && status != BTA_SYS_SCO_CLOSE) return;
  tBTM_VERSION_INFO vers = {};
  if (bta_dm_btm.BTM_ReadLocalVersion(&vers) != BTM_SUCCESS) return;
  if (vers.manufacturer != kSniffScoManufacturer || vers.hci_version >= kSniffScoHciVersion) return;
  UINT16 policy = bta_dm_cb.cur_policy;
  if (status == BTA_SYS_SCO_OPEN) policy &= static_cast<UINT16>(~kPolicySniff);
  bta_dm_btm.BTM_SetLinkPolicy(peer, &policy);
}

// Hub callback for service reports: updates the service's entry, renews the subrating on an open,
// then decides the power mode afresh. A module without a row in kServices ends here after its link
// timeout is set.
void pm_cback(UINT8 status, UINT8 id, UINT8 app_id, const BD_ADDR peer) {
  APPL_TRACE_DEBUG("bta_dm_pm_cback: st(%d), id(%d), app(%d)", status, id, app_id);
  sco_link_policy(status, peer);
  if (id == BTA_ID_HH) {
    UINT16 lsto = 0;
    if (status == BTA_SYS_CONN_OPEN && bta_dm_btm.bta_hh_read_lsto(peer, &lsto)) {
      bta_dm_btm.BTM_SetLinkSuperTout(peer, lsto);
    } else if (status == BTA_SYS_CONN_CLOSE) {
      bta_dm_btm.BTM_SetLinkSuperTout(peer, kHidHostCloseLsto);
    }
  }
  const tSERVICE_ROW* p_row = find_service(id, app_id);
  if (p_row == nullptr) return;
  // A timer armed for the service's former status is out of date now. This comes before the
  // returns below, so a report without an action of its own stops it too.
  stop_timers_of_service(peer, id, app_id);
  const tPOLICY& policy = kPolicies[p_row->policy];
  if (status >= kNumStatus) return;
  const UINT8 action = policy.first[status].action;
  UINT8 ssr = 0;
  // Lets a service be recorded for its subrating alone: policy 15 has no action at open but asks
  // for row 2.
  if (status == BTA_SYS_CONN_OPEN && bta_dm_seams.use_ssr(peer)) ssr = policy.ssr;
  if (action == NONE && ssr == 0) return;

  int j = 0;
  while (j < g_pm.count && !(g_pm.srvc[j].id == id && g_pm.srvc[j].app_id == app_id &&
                             bdaddr_cmp(g_pm.srvc[j].peer, peer) == 0))
    ++j;
  // An entry that exists already must count in the set_mode call below.
  if (j < g_pm.count) g_pm.srvc[j].new_request = TRUE;
  if (action == NO_PREF) {
    if (j == g_pm.count) {
      APPL_TRACE_WARNING("bta_dm_act no entry for connected service cbs");
    } else {
      // Closes the gap, keeping the order of the remaining services.
      for (int k = j; k + 1 < g_pm.count; ++k) g_pm.srvc[k] = g_pm.srvc[k + 1];
      --g_pm.count;
    }
  } else {
    if (j == g_pm.count) {
      if (g_pm.count == kMaxConnServices) {
        APPL_TRACE_WARNING("bta_dm_act no more connected service cbs");
        return;
      }
      tCONN_SRVC& s = g_pm.srvc[g_pm.count++];
      std::memset(&s, 0, sizeof(s));
      bdaddr_copy(s.peer, peer);
      s.id = id;
      s.app_id = app_id;
      s.new_request = TRUE;
      APPL_TRACE_WARNING("new conn_srvc id:%d, app_id:%d", id, app_id);
    }
    g_pm.srvc[j].state = status;
  }
  if (tBTA_DM_PEER_DEVICE* p_dev = bta_dm_find_peer_device(peer)) {
    // A change among the services gives modes that failed before another chance.
    p_dev->pm_mode_attempt = 0;
    p_dev->pm_mode_failed = 0;
  }
  // Row 1 may still hold zeros at this point, because pm_ssr reads the peer's values only later;
  // it must not be skipped for that.
  if (ssr != 0 && (g_ssr_spec[ssr].max_lat != 0 || ssr == kSsrHidHost)) pm_ssr(peer);
  set_mode(peer, NONE, kReasonNewRequest);
}

// Called by BTM; it copies the report into a message so that pm_btm_status handles it as an action
// of module 1. Without a buffer the report is dropped.
void btm_status_cback(const BD_ADDR peer, UINT8 status, UINT16 value, UINT8 hci_status) {
  auto* p_msg = static_cast<tPM_BTM_STATUS*>(GKI_getbuf(sizeof(tPM_BTM_STATUS)));
  if (p_msg == nullptr) return;
  std::memset(p_msg, 0, sizeof(*p_msg));
  p_msg->hdr.event = BTA_DM_PM_BTM_STATUS_EVT;
  bdaddr_copy(p_msg->peer, peer);
  p_msg->status = status;
  p_msg->value = value;
  p_msg->hci_status = hci_status;
  bta_sys_post_msg(p_msg);
}

const char* status_name(UINT8 status) {
  static const char* const kNames[] = {"BTM_PM_STS_ACTIVE", "BTM_PM_STS_HOLD",    "BTM_PM_STS_SNIFF",
                                       "BTM_PM_STS_PARK",   "BTM_PM_STS_SSR",     "BTM_PM_STS_PENDING",
                                       "BTM_PM_STS_ERROR"};
  return status < sizeof(kNames) / sizeof(kNames[0]) ? kNames[status] : "unknown PM status code";
}

constexpr UINT8 kSniffBits = BTA_DM_DI_SET_SNIFF | BTA_DM_DI_INT_SNIFF | BTA_DM_DI_ACP_SNIFF;

// Follows what BTM says about a link's mode. Only a return to active leads to a new decision; the
// other reports just update the peer's record.
void pm_btm_status(BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tPM_BTM_STATUS*>(p_msg);
  APPL_TRACE_DEBUG("bta_dm_pm_btm_status:%s(%d)", status_name(p->status), p->status);
  tBTA_DM_PEER_DEVICE* p_dev = bta_dm_find_peer_device(p->peer);
  if (p_dev == nullptr) return;
  switch (p->status) {
    case BTM_PM_MD_ACTIVE:
      // Active with an error means that a mode change failed. If a low-power attempt is on record,
      // its kind is marked as failed, so that set_mode passes over it.
      if (p->hci_status != 0) {
        p_dev->info &= static_cast<UINT8>(~kSniffBits);
        const UINT8 kind = p_dev->pm_mode_attempt & kLowPowerMask;
        if (kind == 0) return;
        p_dev->pm_mode_failed |= kind;
        if (tPM_TIMER* p_slot = slot_of(p->peer)) stop_entry(p_slot, timer_index_of(kind));
      } else {
        // Subrating is set again after a hold or park that was entered with subrating in use.
        if (p_dev->prev_low != 0) pm_ssr(p->peer);
        p_dev->prev_low = 0;
        // Old delays were counted from before the change; set_mode below weighs each service again
        // and starts the delays anew.
        stop_timers_of_peer(p->peer);
      }
      set_mode(p->peer, NONE, kReasonStatus);
      break;
    case BTM_PM_MD_HOLD:
    case BTM_PM_MD_PARK:
      if (p_dev->info & BTA_DM_DI_USE_SSR) p_dev->prev_low = p->status;
      break;
    case BTM_PM_MD_SNIFF: {
      // Must be read before the bits are cleared: it tells a sniff asked for locally from one the
      // peer started.
      const BOOLEAN asked = (p_dev->info & BTA_DM_DI_SET_SNIFF) != 0;
      p_dev->info &= static_cast<UINT8>(~kSniffBits);
      p_dev->info |= asked ? BTA_DM_DI_INT_SNIFF : BTA_DM_DI_ACP_SNIFF;
      break;
    }
    case BTM_PM_STS_SSR:
      if (p->value != 0) {
        p_dev->info |= BTA_DM_DI_USE_SSR;
      } else {
        p_dev->info &= static_cast<UINT8>(~BTA_DM_DI_USE_SSR);
      }
      break;
    case BTM_PM_STS_ERROR:
      // The request came to nothing, so a later sniff must not be taken for its result.
      p_dev->info &= static_cast<UINT8>(~BTA_DM_DI_SET_SNIFF);
      break;
    default:
      break;
  }
}

void pm_timer(BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tPM_TIMER_MSG*>(p_msg);
  APPL_TRACE_WARNING("proc dm_pm_timer expires");
  set_mode(p->peer, p->action, kReasonTimer);
}

}  // namespace

// Counts entries, so two peers using the module, or two of its applications on one peer, give 2.
// The link code uses it for its AV count.
UINT8 bta_dm_pm_count_service(UINT8 id) {
  UINT8 n = 0;
  for (int i = 0; i < g_pm.count; ++i)
    if (g_pm.srvc[i].id == id) ++n;
  return n;
}

// Wipes the timer entries without stopping them, so none may be running at this point.
void bta_dm_pm_reset(void) {
  std::memset(&g_pm, 0, sizeof(g_pm));
  for (tPM_TIMER& t : g_pm.timers)
    for (UINT8& id : t.srvc_id) id = kUnowned;
}

void bta_dm_pm_clear(void) {
  stop_all_slots();
  std::memset(g_pm.srvc, 0, sizeof(g_pm.srvc));
  g_pm.count = 0;
}

// Empties the service list before pm_cback is registered, so that the first report finds it clean.
// The id stored by BTM here must exist before bta_dm_pm_active is used.
void bta_dm_init_pm(void) {
  std::memset(g_pm.srvc, 0, sizeof(g_pm.srvc));
  g_pm.count = 0;
  bta_sys_pm_register(pm_cback);
  bta_dm_btm.BTM_PmRegister(BTM_PM_REG_SET | BTM_PM_REG_NOTIF, &g_pm.pm_id, btm_status_cback);
  for (tPM_TIMER& t : g_pm.timers)
    for (UINT8& id : t.srvc_id) id = kUnowned;
}

// Deregisters from BTM and the hub first, so that no new report can arm a timer, and then stops
// those in use.
void bta_dm_disable_pm(void) {
  bta_dm_btm.BTM_PmRegister(BTM_PM_DEREG, &g_pm.pm_id, nullptr);
  bta_sys_pm_register(nullptr);
  for (int i = 0; i < kNumTimerSlots; ++i) {
    tPM_TIMER& t = g_pm.timers[i];
    if (!t.in_use) continue;
    APPL_TRACE_WARNING("disbale PM, stop dm_pm_timer:%d", i);
    for (int j = 0; j < kTimersPerSlot; ++j) {
      bta_sys_timer_stop(&t.timer[j]);
      t.srvc_id[j] = kUnowned;
      t.action[j] = NONE;
    }
    t.active = 0;
    t.in_use = FALSE;
  }
}

// Moves the expiry of the sniff entry, index 0, and leaves its service and action as they are.
// Without a slot for the peer nothing happens.
void bta_dm_pm_restart_timer(const BD_ADDR peer, UINT32 timeout_ms) {
  tPM_TIMER* p_slot = slot_of(peer);
  if (p_slot == nullptr) return;
  APPL_TRACE_DEBUG("stopping and restarting the dm_pm_timer:%d", timeout_ms);
  p_slot->timer[0].p_cback = timer_cback;
  bta_sys_timer_start(&p_slot->timer[0], 0, static_cast<INT32>(timeout_ms));
}

// Asks BTM to bring the link to active mode. The outcome arrives through btm_status_cback.
void bta_dm_pm_active(const BD_ADDR peer) {
  tBTM_PM_PWR_MD mode = {};
  mode.mode = BTM_PM_MD_ACTIVE;
  bta_dm_btm.BTM_SetPowerMode(g_pm.pm_id, peer, &mode);
}

void bta_dm_pm_install(tBTA_DM_ACTION** actions) {
  actions[BTA_DM_PM_BTM_STATUS_EVT & 0x00FF] = pm_btm_status;
  actions[BTA_DM_PM_TIMER_EVT & 0x00FF] = pm_timer;
}
