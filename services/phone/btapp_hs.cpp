/*
 * Turns user actions such as a button press, a volume change or a reconnect into hands-free
 * commands for the phone. An action usually finds its connection entry in btui_hsc_cb, copies what
 * it needs under hfp_mutex(), lets the lock go and then calls down through the btapp_hs_stack
 * function table. That table is filled during static initialisation and can be replaced entry by
 * entry, so the logic here reaches the stack and the device database only through it. After
 * btapp_hs_deregister the module has to be enabled again before it can register, which
 * btapp_hs_register takes care of.
 */
#include "services/phone/btapp_hs.h"

#include <cstring>

#include "app/btui_app.h"
#include "app/dm/btapp_dm.h"
#include "bta/dm/bta_dm_api.h"
#include "bta/hs/bta_hs_co.h"
#include "bta/sys/bta_sys.h"
#include "gki/gki.h"
#include "host/btui_cfg.h"
#include "os/sync.h"
#include "services/phone/hfp_server.h"
#include "stack/btm/btm_acl.h"
#include "stack/btm/btm_sec.h"
#include "stack/btu/btu.h"

// Starts zeroed: no entry is open and `disabled` is 0, so the first btapp_hs_register goes
// straight to Register.
tBTUI_HSC_CB btui_hsc_cb;
tBTAPP_HS_STACK btapp_hs_stack;

namespace {

constexpr UINT8 kBtTransportBrEdr = 1;
// The two voice recognition bits differ because the phone's and the unit's feature masks are laid
// out differently: bit 2 on the phone's side, bit 3 in our own configuration. Do not test one mask
// with the other's constant.
constexpr UINT16 kPeerFeatVoiceRecognition = 0x0004;
constexpr UINT32 kCfgFeatNrec = 0x0001;
constexpr UINT32 kCfgFeatVoiceRecognition = 0x0008;
constexpr UINT16 kSwrapUnknown = 0x0A07;

// Call-hold values.
constexpr UINT16 kChldReleaseHeld = 0;
constexpr UINT16 kChldReleaseAccept = 1;
constexpr UINT16 kChldHoldAccept = 2;
constexpr UINT16 kChldJoin = 3;
constexpr UINT16 kChldTransfer = 4;

// 0x0100 | 0x0040 | 0x0008 = 0x0148. An entry with only a held call (0x2000) or only a waiting
// call (0x0080) does not match.
constexpr UINT16 kCallOrSetup = BTUI_HS_ST_CALL_ACTIVE | BTUI_HS_ST_RINGING | BTUI_HS_ST_OUT_CALL_SETUP;

// The lock object lives until the result has been computed, so the whole lookup runs under the
// stack lock.
BOOLEAN AclUpLocked(const BD_ADDR bd_addr) {
  GkiStackLock lock;
  return BTM_IsAclConnectionUp(bd_addr, kBtTransportBrEdr);
}

void PostMmi(UINT16 event, const void* p_payload, UINT16 len) {
  auto* p_msg = static_cast<BT_HDR*>(GKI_getbuf(BTUI_MMI_MSG_SIZE));
  if (p_msg == nullptr) return;
  // Cleared in full, so that a payload shorter than the room is followed by zeros and not by what
  // the buffer held before.
  std::memset(p_msg, 0, BTUI_MMI_MSG_SIZE);
  p_msg->event = event;
  constexpr UINT16 kRoom = BTUI_MMI_MSG_SIZE - sizeof(BT_HDR);
  // A payload longer than the room behind the header is cut without notice: with a 272-byte buffer
  // and an 8-byte header, at 264 bytes.
  if (p_payload != nullptr) std::memcpy(p_msg + 1, p_payload, len < kRoom ? len : kRoom);
  // The buffer belongs to the receiving task from here on; do not touch or free it afterwards.
  GKI_send_msg(BTUI_APP_TASK, BTUI_APP_MBOX, p_msg);
}

// Puts the value in host byte order at the start of a zeroed block of the full command size. The
// block is on this function's stack, so the pointer is good only until the call returns.
void Command16(UINT16 handle, UINT8 code, UINT16 value) {
  UINT8 data[BTA_HS_CMD_DATA_LEN] = {};
  std::memcpy(data, &value, sizeof(value));
  btapp_hs_command(handle, code, data);
}

// Reads a shared field: call it with hfp_mutex() held. It looks at the profile alone, not at
// whether the entry is open.
bool OnHeadsetProfile(const tBTUI_HS_CONN& c) { return c.service == BTA_HSP_HS_SERVICE_ID; }

// The call-hold functions send the button press instead on a headset-profile link.
void Chld(UINT16 handle, UINT16 value) {
  // Fetching the pointer needs no lock, since the entries are a fixed array; reading the fields
  // behind it does.
  const tBTUI_HS_CONN* p = btapp_hs_conn(handle);
  if (p == nullptr) return;
  bool hsp;
  {
    HfpLock lock(hfp_mutex());
    hsp = OnHeadsetProfile(*p);
  }
  if (hsp) {
    btapp_hs_command(handle, BTA_HS_CKPD_CMD, nullptr);
  } else {
    Command16(handle, BTA_HS_CHLD_CMD, value);
  }
}

// Indexed directly by the event code, so the order has to follow the BTA event numbering.
const char* const kEventNames[] = {
    "BTA_HS_ENABLE_EVT",    "BTA_HS_DISABLE_EVT",    "BTA_HS_REGISTER_EVT",        "BTA_HS_DEREGISTER_EVT",
    "BTA_HS_OPEN_EVT",      "BTA_HS_CLOSE_EVT",      "BTA_HS_CONN_EVT",            "BTA_HS_CONN_LOSS_EVT",
    "BTA_HS_AUDIO_OPEN_REQ_EVT", "BTA_HS_AUDIO_OPEN_EVT", "BTA_HS_AUDIO_CLOSE_EVT", "BTA_HS_CIND_EVT",
    "BTA_HS_CIEV_EVT",      "BTA_HS_RING_EVT",       "BTA_HS_CLIP_EVT",            "BTA_HS_BSIR_EVT",
    "BTA_HS_BVRA_EVT",      "BTA_HS_CCWA_EVT",       "BTA_HS_CHLD_EVT",            "BTA_HS_VGM_EVT",
    "BTA_HS_VGS_EVT",       "BTA_HS_BINP_EVT",       "BTA_HS_BTRH_EVT",            "BTA_HS_CNUM_EVT",
    "BTA_HS_COPS_EVT",      "BTA_HS_CMEE_EVT",       "BTA_HS_CLCC_EVT",            "BTA_HS_UNAT_EVT",
    "BTA_HS_OK_EVT",        "BTA_HS_ERROR_EVT",      "BTA_HF_BCS_EVT",             "BTA_HF_BIND_EVT",
    "BTA_HF_BUSY_EVT",
};
// Catches a name added or left out, but not two names swapped.
static_assert(sizeof(kEventNames) / sizeof(kEventNames[0]) == BTA_HF_BUSY_EVT + 1);

struct SwrapRow {
  UINT8 event;
  UINT16 id;
};
// Searched by event, so the row order is free. The disable and deregister events share 0x50B,
// hence an id cannot always be mapped back to one event.
constexpr SwrapRow kSwrap[] = {
    {BTA_HS_CIEV_EVT, 0x500},      {BTA_HS_CONN_EVT, 0x501},       {BTA_HS_CONN_LOSS_EVT, 0x502},
    {BTA_HS_CLOSE_EVT, 0x503},     {BTA_HS_CMEE_EVT, 0x504},       {BTA_HS_OK_EVT, 0x505},
    {BTA_HS_ERROR_EVT, 0x506},     {BTA_HS_AUDIO_OPEN_EVT, 0x507}, {BTA_HS_AUDIO_CLOSE_EVT, 0x508},
    {BTA_HS_OPEN_EVT, 0x509},      {BTA_HS_ENABLE_EVT, 0x50A},     {BTA_HS_DISABLE_EVT, 0x50B},
    {BTA_HS_DEREGISTER_EVT, 0x50B}, {BTA_HS_VGM_EVT, 0x50C},       {BTA_HS_VGS_EVT, 0x50D},
    {BTA_HS_AUDIO_OPEN_REQ_EVT, 0x50E}, {BTA_HS_RING_EVT, 0x50F},  {BTA_HS_CLIP_EVT, 0x510},
    {BTA_HS_CLCC_EVT, 0x511},      {BTA_HS_BSIR_EVT, 0x512},       {BTA_HS_BVRA_EVT, 0x513},
    {BTA_HS_BINP_EVT, 0x514},      {BTA_HS_BTRH_EVT, 0x515},       {BTA_HS_COPS_EVT, 0x516},
    {BTA_HS_CNUM_EVT, 0x517},      {BTA_HS_CCWA_EVT, 0x518},       {BTA_HS_CHLD_EVT, 0x519},
    {BTA_HF_BCS_EVT, 0x51A},       {BTA_HS_CIND_EVT, 0x51B},       {BTA_HF_BIND_EVT, 0x51C},
    {BTA_HF_BUSY_EVT, 0x51D},
};

void CoInit(void) { APPL_TRACE_DEBUG("bta_hs_co_init"); }
void CoAudioState(UINT16 handle, UINT8, UINT8 state) {
  APPL_TRACE_DEBUG("bta_hs_co_audio_state handle %d status:%d", handle, state);
}

// Fills the function table before main() runs. It has to stay below btapp_hs_stack in this file,
// and static objects of other files cannot count on the table being filled yet.
struct ResetOnce {
  ResetOnce() { btapp_hs_stack_reset(); }
} reset_once;

}  // namespace

os::RecursiveMutex& hfp_mutex() {
  // Built on first use, so the lock also works for code that runs during static initialisation.
  static os::RecursiveMutex mu;
  return mu;
}

void btapp_hs_stack_reset() {
  // Filled by position: the order must be that of the members of tBTAPP_HS_STACK. Deregister,
  // Close, AudioOpen and AudioClose have the same signature, so swapping them would still compile.
  btapp_hs_stack = {BTA_HsEnable,       BTA_HsDisable,      BTA_HsRegister,    BTA_HsDeregister,
                    BTA_HsOpen,         BTA_HsClose,        BTA_HsAudioOpen,   BTA_HsAudioClose,
                    BTA_HsAudioOpenResp, BTA_HsCommand,     BTM_SecDeleteDevice, BTA_DmRemoveDevice,
                    AclUpLocked,        PostMmi,            btui_nv_store_hs_settings,
                    btui_find_device_rec, btui_store_device, btapp_dm_load_device};
}

tBTUI_HS_CONN* btapp_hs_conn(UINT16 handle) {
  // Handle 1 gives index 0; handle 0 would give index -1 and is refused here, as is 2 and above.
  // The entry returned may well be closed.
  if (handle < 1 || handle > BTUI_HS_NUM_CONN) return nullptr;
  return &btui_hsc_cb.conn_cb[handle - 1];
}

UINT32 btapp_hs_services_mask() {
  return btui_cfg.supported_services & (BTUI_SERVICE_HS_HSP | BTUI_SERVICE_HS_HFP);
}

UINT8 btapp_hs_sec_mask() { return btui_cfg.hs_security; }

BOOLEAN btapp_hs_register() {
  bool was_disabled = false;
  {
    HfpLock lock(hfp_mutex());
    was_disabled = btui_hsc_cb.disabled != 0;
    // Read and cleared under one lock, so two callers cannot both take the enable path. Being
    // cleared before Enable, it also lets the next call go on to Register and not enable a second
    // time.
    btui_hsc_cb.disabled = FALSE;
  }
  if (was_disabled) {
    // A disabled module drops a registration: enable it again, and its enable event registers the
    // unit as at the first start.
    btapp_hs_stack.Enable(btapp_hs_cback);
    return TRUE;
  }
  // By position: speaker volume, microphone volume, then 1 or 0 for the NREC feature bit. The
  // names below likewise go headset first, hands-free second.
  const UINT8 settings[3] = {btui_hs_settings.spk_vol, btui_hs_settings.mic_vol,
                             static_cast<UINT8>((btui_cfg.hs_features & kCfgFeatNrec) ? 1 : 0)};
  const char* const names[2] = {btui_cfg.hs_hsp_service_name, btui_cfg.hs_hfp_service_name};
  // Only the low 16 bits of the configured features are passed on. The call is made without the
  // lock; `registered` records that registration was requested, not that the stack has confirmed
  // it.
  btapp_hs_stack.Register(btapp_hs_services_mask(), btapp_hs_sec_mask(),
                          static_cast<UINT16>(btui_cfg.hs_features & 0xFFFF), settings, names,
                          BTUI_HS_APP_ID);
  HfpLock lock(hfp_mutex());
  btui_hsc_cb.registered = TRUE;
  return TRUE;
}

void btapp_hs_deregister() {
  btapp_hs_stack.Deregister(BTUI_HS_HANDLE);
  btapp_hs_stack.Disable();
  HfpLock lock(hfp_mutex());
  btui_hsc_cb.registered = FALSE;
  btui_hsc_cb.disabled = TRUE;
}

// Returns 0 when no last phone is stored (an all-zero address), else the handle on which an
// attempt was started. A nonzero result does not mean that the link is up.
UINT16 btapp_hs_reconnect_last() {
  BD_ADDR last;
  std::memcpy(last, btui_hs_settings.last_ag, BD_ADDR_LEN);
  static constexpr BD_ADDR kNone = {};
  if (std::memcmp(last, kNone, BD_ADDR_LEN) == 0) return 0;
  APPL_TRACE_EVENT("Last Connected to BD Addr %02x:%02x:%02x:%02x:%02x:%02x", last[0], last[1], last[2],
                   last[3], last[4], last[5]);
  APPL_TRACE_EVENT("Connecting to BD Addr %02x:%02x:%02x:%02x:%02x:%02x", last[0], last[1], last[2],
                   last[3], last[4], last[5]);
  {
    HfpLock lock(hfp_mutex());
    // The entry carries the phone's address before Open is called, so whoever looks at it during
    // the attempt finds the peer.
    std::memcpy(btui_hsc_cb.conn_cb[0].bd_addr, last, BD_ADDR_LEN);
  }
  btapp_hs_stack.Open(BTUI_HS_HANDLE, last, btapp_hs_sec_mask(), btapp_hs_services_mask());
  return BTUI_HS_HANDLE;
}

BOOLEAN btapp_hs_close(UINT16 handle) {
  const tBTUI_HS_CONN* p = btapp_hs_conn(handle);
  if (p == nullptr) return FALSE;
  bool open;
  {
    HfpLock lock(hfp_mutex());
    open = p->is_open != 0;
  }
  // The flag was copied out so that the stack is called without the lock. The result tells whether
  // there was a link to close, not that it has closed.
  if (open) btapp_hs_stack.Close(handle);
  return open ? TRUE : FALSE;
}

BOOLEAN btapp_hs_answer_call() {
  const UINT16 handle = btapp_hs_find_call_conn(BTUI_HS_ST_RINGING);
  if (handle == 0) return FALSE;
  bool hsp;
  {
    HfpLock lock(hfp_mutex());
    hsp = OnHeadsetProfile(*btapp_hs_conn(handle));
  }
  // A headset-profile link has just the one button, so the press stands in for the answer command.
  // Such an entry can be picked without the ringing flag, through the fallback in
  // btapp_hs_find_call_conn.
  btapp_hs_command(handle, hsp ? BTA_HS_CKPD_CMD : BTA_HS_A_CMD, nullptr);
  return TRUE;
}

BOOLEAN btapp_hs_reject_call() {
  const UINT16 handle = btapp_hs_find_call_conn(kCallOrSetup);
  if (handle == 0) return FALSE;
  bool hsp;
  {
    HfpLock lock(hfp_mutex());
    hsp = OnHeadsetProfile(*btapp_hs_conn(handle));
  }
  // The same hang-up command refuses an incoming call, drops an outgoing one and ends an active
  // one, which is why btapp_hs_end_call can share this function.
  btapp_hs_command(handle, hsp ? BTA_HS_CKPD_CMD : BTA_HS_CHUP_CMD, nullptr);
  return TRUE;
}

BOOLEAN btapp_hs_end_call() {
  // This lookup only decides on the warning; btapp_hs_reject_call makes its own, and returns FALSE
  // if the call has gone in between.
  if (btapp_hs_find_call_conn(kCallOrSetup) == 0) {
    APPL_TRACE_WARNING("End Call Ingnored: No Active Call");
    return FALSE;
  }
  return btapp_hs_reject_call();
}

void btapp_hs_audio_transfer() {
  const UINT16 handle = btapp_hs_find_call_conn(kCallOrSetup);
  bool hfp = false;
  bool sco_up = false;
  if (handle != 0) {
    HfpLock lock(hfp_mutex());
    const tBTUI_HS_CONN& c = *btapp_hs_conn(handle);
    // The lookup may have fallen back to a headset-profile entry; requiring the hands-free profile
    // here turns that into the "no call" case.
    hfp = c.service == BTA_HFP_HS_SERVICE_ID;
    sco_up = (c.call_state & BTUI_HS_ST_SCO_OPEN) != 0;
  }
  if (!hfp) {
    APPL_TRACE_WARNING("Audio Transfer Ingnored: No Active Call");
    return;
  }
  // Toggles the audio link: with call_state 0x0110 (active, SCO open) it is closed, with 0x0100 it
  // is opened.
  if (sco_up) {
    btapp_hs_stack.AudioClose(handle);
  } else {
    btapp_hs_stack.AudioOpen(handle);
  }
}

void btapp_hs_command(UINT16 handle, UINT8 code, const void* p_data) {
  // The commands of this file all pass through here, after the sending function has released the
  // lock it took itself.
  btapp_hs_stack.Command(handle, code, p_data);
}

BOOLEAN btapp_hs_check_last_dialed() {
  {
    HfpLock lock(hfp_mutex());
    for (const tBTUI_HS_CONN& c : btui_hsc_cb.conn_cb) {
      if (c.is_open && c.last_dialed) return TRUE;
    }
  }
  APPL_TRACE_EVENT("No last Dialed HFP connection found");
  return FALSE;
}

// Bit i stands for handle i + 1, so an open handle 1 gives mask 0x01 and count 1. `p_mask` may be
// null when only the count is wanted.
UINT8 btapp_hs_get_open_conn_mask(UINT8* p_mask) {
  HfpLock lock(hfp_mutex());
  UINT8 mask = 0;
  UINT8 count = 0;
  for (int i = 0; i < BTUI_HS_NUM_CONN; ++i) {
    if (btui_hsc_cb.conn_cb[i].is_open) {
      mask |= static_cast<UINT8>(1 << i);
      ++count;
    }
  }
  if (p_mask != nullptr) *p_mask = mask;
  return count;
}

UINT16 btapp_hs_find_call_conn(UINT16 flags) {
  HfpLock lock(hfp_mutex());
  for (int i = 0; i < BTUI_HS_NUM_CONN; ++i) {
    const tBTUI_HS_CONN& c = btui_hsc_cb.conn_cb[i];
    // Any shared bit is enough: call_state 0x0042 (connected, ringing) searched with 0x0148 gives
    // handle 1.
    if (c.is_open && (c.call_state & flags) != 0) return static_cast<UINT16>(i + 1);
  }
  // The fallback tests neither `is_open` nor the flags, so a nonzero handle is no proof of a call.
  // Callers that need one must check the entry themselves.
  for (int i = 0; i < BTUI_HS_NUM_CONN; ++i) {
    if (OnHeadsetProfile(btui_hsc_cb.conn_cb[i])) return static_cast<UINT16>(i + 1);
  }
  return 0;
}

// With the one connection of this service there is no other connection to pass the gain to.
void btapp_hs_propagate_spk_gain(UINT16 handle, UINT16 gain) {
  for (UINT16 h = 1; h <= BTUI_HS_NUM_CONN; ++h) {
    bool open;
    {
      HfpLock lock(hfp_mutex());
      open = btapp_hs_conn(h)->is_open != 0;
    }
    // Skips the connection the gain came from; with a single entry, `handle` 1 therefore sends
    // nothing.
    if (h == handle || !open) continue;
    Command16(h, BTA_HS_SPK_CMD, gain);
    // Saves the settings as they stand: `gain` is not written to them here.
    btapp_hs_stack.StoreHsSettings();
  }
}

void btapp_hs_propagate_mic_gain(UINT16 handle, UINT16 gain) {
  for (UINT16 h = 1; h <= BTUI_HS_NUM_CONN; ++h) {
    bool open;
    {
      HfpLock lock(hfp_mutex());
      open = btapp_hs_conn(h)->is_open != 0;
    }
    if (h == handle || !open) continue;
    Command16(h, BTA_HS_MIC_CMD, gain);
    btapp_hs_stack.StoreHsSettings();
  }
}

// Chooses the action under the lock and carries it out after release. The rules go from the most
// urgent call state down to idle, and the first match wins, so their order is part of the
// behaviour.
void btapp_hs_call_button() {
  enum class Act { kReconnect, kAnswer, kReleaseAccept, kHangUp, kButton, kVoice, kRedial } act = Act::kReconnect;
  UINT16 handle = 0;
  {
    HfpLock lock(hfp_mutex());
    const tBTUI_HS_CONN* first_open = nullptr;
    for (int i = 0; i < BTUI_HS_NUM_CONN && act == Act::kReconnect; ++i) {
      const tBTUI_HS_CONN& c = btui_hsc_cb.conn_cb[i];
      if (!c.is_open) continue;
      if (first_open == nullptr) {
        first_open = &c;
        // Used by the rules that do not search for an entry of their own: button, voice
        // recognition and redial.
        handle = static_cast<UINT16>(i + 1);
      }
    }
    // The rules in order, each over every open connection.
    auto find = [&](auto pred) -> UINT16 {
      for (int i = 0; i < BTUI_HS_NUM_CONN; ++i) {
        const tBTUI_HS_CONN& c = btui_hsc_cb.conn_cb[i];
        if (c.is_open && pred(c)) return static_cast<UINT16>(i + 1);
      }
      return 0;
    };
    UINT16 h;
    if (first_open == nullptr) {
      act = Act::kReconnect;
    } else if ((h = find([](const tBTUI_HS_CONN& c) { return c.ind_val[BTUI_HS_IND_CALLSETUP] == 1; })) != 0) {
      // callsetup 1 is an incoming call. It is tested first, so a press during an active call with
      // another one coming in answers and does not hang up.
      act = Act::kAnswer;
      handle = h;
    } else if ((h = find([](const tBTUI_HS_CONN& c) { return c.ind_val[BTUI_HS_IND_CALLHELD] == 1; })) != 0) {
      // callheld 1 means one call held and one active, so `call` is 1 as well. Tested after the
      // hang-up rule, this case would never be reached.
      act = Act::kReleaseAccept;
      handle = h;
    } else if ((h = find([](const tBTUI_HS_CONN& c) {
                  return c.ind_val[BTUI_HS_IND_CALL] == 1 || c.ind_val[BTUI_HS_IND_CALLSETUP] == 2;
                })) != 0) {
      // An active call, or an outgoing one being set up (callsetup 2).
      act = Act::kHangUp;
      handle = h;
    } else if (OnHeadsetProfile(*first_open)) {
      act = Act::kButton;
    } else if (first_open->ind_val[BTUI_HS_IND_CALL] == 0 && first_open->ind_val[BTUI_HS_IND_CALLSETUP] == 0) {
      const bool voice = (first_open->peer_features & kPeerFeatVoiceRecognition) &&
                         (btui_cfg.hs_features & kCfgFeatVoiceRecognition);
      // No call at all: voice recognition needs the feature bit on both sides, otherwise the press
      // redials the last number.
      act = voice ? Act::kVoice : Act::kRedial;
    } else {
      // The indicators hold a state that none of the rules takes; the press then sends nothing.
      return;
    }
  }
  switch (act) {
    case Act::kReconnect: btapp_hs_reconnect_last(); break;
    case Act::kAnswer: btapp_hs_command(handle, BTA_HS_A_CMD, nullptr); break;
    case Act::kReleaseAccept: Command16(handle, BTA_HS_CHLD_CMD, kChldReleaseAccept); break;
    case Act::kHangUp: btapp_hs_command(handle, BTA_HS_CHUP_CMD, nullptr); break;
    case Act::kButton: btapp_hs_command(handle, BTA_HS_CKPD_CMD, nullptr); break;
    case Act::kVoice: btapp_hs_command(handle, BTA_HS_BVRA_CMD, nullptr); break;
    case Act::kRedial: btapp_hs_command(handle, BTA_HS_BLDN_CMD, nullptr); break;
  }
}

void btapp_hs_chld_hold_accept(UINT16 handle) { Chld(handle, kChldHoldAccept); }

void btapp_hs_chld_release_held(UINT16 handle) {
  Chld(handle, kChldReleaseHeld);
  HfpLock lock(hfp_mutex());
  // CHLD 0 also refuses a waiting call, so the waiting flag goes: 0x0180 becomes 0x0100. It is
  // cleared at once, without waiting for the phone's answer; an unknown handle changes nothing.
  if (tBTUI_HS_CONN* p = btapp_hs_conn(handle)) p->call_state &= ~BTUI_HS_ST_CALL_WAITING;
}

void btapp_hs_chld_release_accept(UINT16 handle) {
  Chld(handle, kChldReleaseAccept);
  HfpLock lock(hfp_mutex());
  // The waiting call is now the accepted one, so it no longer counts as waiting.
  if (tBTUI_HS_CONN* p = btapp_hs_conn(handle)) p->call_state &= ~BTUI_HS_ST_CALL_WAITING;
}

void btapp_hs_chld_join_calls(UINT16 handle) {
  // The order matters: 2 accepts a waiting call and puts the active one on hold, which gives 3 a
  // held call to join. If a call is already held, 2 just swaps the two.
  Chld(handle, kChldHoldAccept);
  Chld(handle, kChldJoin);
}

void btapp_hs_chld_transfer(UINT16 handle) { Chld(handle, kChldTransfer); }

// Refused with FALSE on an unknown handle, on a link that is not hands-free, during a call or its
// setup, or when either side lacks the feature. TRUE means that the command was sent.
BOOLEAN btapp_hs_toggle_voice_recognition(UINT16 handle) {
  UINT16 value;
  {
    HfpLock lock(hfp_mutex());
    tBTUI_HS_CONN* p = btapp_hs_conn(handle);
    if (p == nullptr || p->service != BTA_HFP_HS_SERVICE_ID) return FALSE;
    if (p->ind_val[BTUI_HS_IND_CALL] != 0 || p->ind_val[BTUI_HS_IND_CALLSETUP] != 0) return FALSE;
    if (!(p->peer_features & kPeerFeatVoiceRecognition) || !(btui_cfg.hs_features & kCfgFeatVoiceRecognition)) {
      return FALSE;
    }
    // The flag is flipped under the same lock as the test, so two quick calls send opposite
    // values: from 0x0022 the first sends 0 and leaves 0x0002, the second sends 1 and restores
    // 0x0022. It follows our request, not the phone's reply.
    if (p->call_state & BTUI_HS_ST_VOICE_RECOGNITION) {
      value = 0;
      p->call_state &= ~BTUI_HS_ST_VOICE_RECOGNITION;
    } else {
      value = 1;
      p->call_state |= BTUI_HS_ST_VOICE_RECOGNITION;
    }
  }
  Command16(handle, BTA_HS_BVRA_CMD, value);
  return TRUE;
}

// TRUE only when the last number was redialled. The button press on a headset link and the hang-up
// during a call setup are sent too, but return FALSE, as does an unknown handle.
BOOLEAN btapp_hs_redial(UINT16 handle) {
  UINT8 code;
  {
    HfpLock lock(hfp_mutex());
    const tBTUI_HS_CONN* p = btapp_hs_conn(handle);
    if (p == nullptr) return FALSE;
    if (OnHeadsetProfile(*p)) {
      code = BTA_HS_CKPD_CMD;
    } else if (p->ind_val[BTUI_HS_IND_CALLSETUP] == 0) {
      code = BTA_HS_BLDN_CMD;
    } else {
      code = BTA_HS_CHUP_CMD;
    }
  }
  btapp_hs_command(handle, code, nullptr);
  return code == BTA_HS_BLDN_CMD ? TRUE : FALSE;
}

void btapp_hs_store_device_services(tBTUI_REM_DEVICE* p_rec) {
  p_rec->is_trusted = TRUE;
  // Added to the mask, so trust given to other services stays. `p_rec` must not be null.
  p_rec->trusted_mask |= BTA_HSP_HS_SERVICE_MASK | BTA_HFP_HS_SERVICE_MASK;
  btapp_hs_stack.StoreDevice(p_rec);
  // Loaded after the change, so the device manager gets the same trust as the stored record.
  btapp_hs_stack.LoadDevice(p_rec);
}

void btapp_hs_record_service(const BD_ADDR bd_addr, tBTUI_REM_DEVICE* p_rec, UINT8 service) {
  // A shift by 32 or more is undefined for this type, so such an id adds no bit, though the record
  // is still stored. Id 30, for example, gives 0x40000000.
  const UINT32 bit = service < 32 ? (1u << service) : 0;
  if (p_rec != nullptr) {
    p_rec->services |= bit;
    btapp_hs_stack.StoreDevice(p_rec);
    return;
  }
  // No record yet: a zeroed one is built with the address, this one service and trust. An existing
  // record, above, keeps its trust setting as it is.
  tBTUI_REM_DEVICE rec = {};
  std::memcpy(rec.bd_addr, bd_addr, BD_ADDR_LEN);
  rec.in_use = TRUE;
  rec.is_trusted = TRUE;
  rec.services = bit;
  btapp_hs_stack.StoreDevice(&rec);
}

void (*btapp_hs_swrap_report)(UINT16 code, const tBTA_HS* p_data) = nullptr;

UINT16 btapp_hs_swrap_event_id(UINT8 event) {
  for (const SwrapRow& row : kSwrap) {
    if (row.event == event) return row.id;
  }
  // Events without a row, such as BTA_HS_REGISTER_EVT and BTA_HS_UNAT_EVT, end here.
  return kSwrapUnknown;
}

const char* btapp_hs_event_name(UINT8 event) {
  // The bound includes the last code, as the table holds BTA_HF_BUSY_EVT + 1 names.
  return event <= BTA_HF_BUSY_EVT ? kEventNames[event] : "UNKNOWN";
}

void btapp_hs_install_call_outs() {
  bta_hs_co.bta_hs_co_init = CoInit;
  bta_hs_co.bta_hs_co_audio_state = CoAudioState;
}
