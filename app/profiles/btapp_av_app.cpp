// The AV source application: enable and disable, the BTA AV source callback with its audio entries
// and open masks, the AVRCP links that go with the streams, starting and stopping the stream for
// the file streaming, and the menu operations (open, close, volume keys, AVRCP open and close).
#include <cstdio>
#include <cstring>

#include "app/btui_app.h"
#include "app/devdb/btui_devdb.h"
#include "app/dm/btapp_dm.h"
#include "app/dm/btapp_dm_ops.h"
#include "app/profiles/btapp_av.h"
#include "app/profiles/btapp_av_co.h"
#include "app/profiles/btapp_media_seam.h"
#include "app/profiles/btapp_rc.h"
#include "bta/av/bta_av_co.h"
#include "bta/dm/bta_dm_api.h"
#include "bta/sys/bta_sys.h"
#include "gki/gki.h"
#include "host/btui_cfg.h"
#include "stack/avrc/avrc_defs.h"
#include "stack/btm/btm_acl.h"

void (*btapp_av_observe)(tBTA_AV_EVT event, tBTA_AV* p_data) = nullptr;

namespace {

constexpr UINT8 kAppId = 0;
constexpr UINT8 kAvModeNormal = 0;
constexpr UINT32 kVideoServiceBit = 0x00080000;
// Added to a device's trusted mask when it is authorised; the value includes the video service bit
// 0x00080000.
constexpr UINT32 kTrustedServices = 0x000B0000;
constexpr UINT32 kQosTokenRate = 36000;
constexpr UINT8 kQosBestEffort = 1;
constexpr UINT32 kKeyGapMs = 200;
constexpr UINT8 kVolumeUp = 0x41;
constexpr UINT8 kVolumeDown = 0x42;
constexpr UINT8 kRcPlay = 0x44;
constexpr UINT8 kRcMetadataOp = 0x7E;
// Sent as the parameter of the open and close messages, so the application task can tell an audio
// stream from a video stream.
constexpr UINT8 kKindAudio = 16;
constexpr UINT8 kKindVideo = 19;
constexpr UINT8 kRcfgNone = 0;
constexpr UINT8 kRcfgNeeded = 1;
// Device-manager audio flags under which the bit rate follows a new stream on the BTC stack.
constexpr UINT8 kAudioRouteFlags = 0x15;
// Stack-switch sync operations.
constexpr UINT8 kSyncOneStream = 0;
constexpr UINT8 kSyncStreams = 2;
constexpr UINT8 kSyncReconfigured = 5;

// The low five bits of a handle select its mask bit: 0x41 gives 0x02 and 0x46 gives 0x40. An
// unregistered entry has handle 0 and maps to bit 0, which is why several lookups also test the
// handle for zero.
UINT32 HandleBit(tBTA_AV_HNDL hndl) { return 1u << (hndl & 0x1F); }
bool IsVideo(tBTA_AV_HNDL hndl) { return (hndl & BTA_AV_CHNL_MSK) == BTA_AV_CHNL_VIDEO; }

bool MmLiteActive() {
  // Both conditions are needed: the target slot alone says which stack was asked for, and the
  // switched flag says that the switch has taken place.
  return btui_cb.switch_state[BTAPP_DM_SWITCHED] && btui_cb.switch_state[BTAPP_DM_PENDING_SWITCH] == BTAPP_DM_SWITCH_TO_MM;
}
bool BtcLiteActive() {
  return btui_cb.switch_state[BTAPP_DM_SWITCHED] &&
         btui_cb.switch_state[BTAPP_DM_PENDING_SWITCH] == BTAPP_DM_SWITCH_TO_BTC;
}
bool AnyLiteActive() { return btui_cb.switch_state[BTAPP_DM_SWITCHED] != 0; }

void SendSync(UINT8 op) {
  // The device layer may leave this slot empty; the sync request is then dropped.
  if (btapp_dm_ui.btui_av_send_sync_request != nullptr) btapp_dm_ui.btui_av_send_sync_request(op);
}

// The display name of a peer: the saved record's short name, else its name, else the address's
// last three bytes.
void SetName(tBTUI_AV_AUDIO_ENT* p_ent, const BD_ADDR bd_addr) {
  const tBTUI_REM_DEVICE* p_rec = btui_find_device_rec(bd_addr);
  constexpr int kMax = BTUI_AV_NAME_LEN - 1;
  if (p_rec != nullptr && p_rec->short_name[0] != '\0') {
    std::snprintf(p_ent->name, sizeof p_ent->name, "%.*s", kMax, p_rec->short_name);
  } else if (p_rec != nullptr && p_rec->name[0] != '\0') {
    std::snprintf(p_ent->name, sizeof p_ent->name, "%.*s", kMax, p_rec->name);
  } else {
    std::snprintf(p_ent->name, sizeof p_ent->name, "%02x-%02x-%02x", bd_addr[3], bd_addr[4], bd_addr[5]);
  }
}

// This entry lies behind the six audio entries, so loops bounded by BTUI_AV_NUM_AUDIO_ENT skip it.
// It holds a peer whose AVRCP link is open without a matching audio entry.
tBTUI_AV_AUDIO_ENT& RcOnly() { return btui_av_cb.audio[BTUI_AV_RC_ONLY_IDX]; }

// Leaves the handle, features, versions and label as they were. They count for nothing while
// in_use is 0, and the next AVRCP open that uses the entry writes its handle and features again.
void ClearRcOnly() {
  tBTUI_AV_AUDIO_ENT& r = RcOnly();
  r.rc_open = 0;
  r.rc_play = 0;
  r.rc_only = 0;
  r.in_use = 0;
  std::memset(r.bd_addr, 0, BD_ADDR_LEN);
}

// Back from a lite stack once nothing streams, as the stop and the suspend do.
void MaybeSwitchBack() {
  // Callers must clear the entry's streaming flag first, or the count never reaches zero here. A
  // pending reconfiguration blocks the switch, since its suspend is only a pause before a new
  // start.
  if (btui_cb.switch_state[BTAPP_DM_SWITCHED] && btui_cfg.av_auto_switch && !btapp_media_seam.btui_av_recfg_pending() &&
      btui_av_count_streaming() == 0 && MmLiteActive()) {
    btapp_dm_switch_mm_to_bb();
  }
  // The BTC stack is not left from here: the application task gets a message instead, and only in
  // playback mode.
  if (BtcLiteActive() && btui_av_count_streaming() == 0 && btui_av_cb.av_mode == BTUI_AV_MODE_PLAYBACK)
    btui_app_send_mmi_evt(BTUI_MMI_AV_BTC_IDLE, 0);
}

// Starts the registrations whose results OnRegister collects one by one, so num_audio begins at 0
// and counts the handles actually granted, not the ones requested.
void OnEnable(const tBTA_AV_ENABLE& e) {
  btui_av_cb.enabled = 1;
  btui_av_cb.num_audio = 0;
  int n = btui_cfg.av_num_audio;
  if (n > BTUI_AV_NUM_AUDIO_ENT) n = BTUI_AV_NUM_AUDIO_ENT;
  // Without the multi-stream feature at most two audio streams are registered: a configured 6
  // becomes 2, a configured 1 stays.
  if ((e.features & BTA_AV_FEAT_MULTI_AV) == 0 && n > 2) n = 2;
  APPL_TRACE_EVENT("AV enabled. num_audio:%d, features:x%x", n, e.features);
  for (int i = 0; i < n; ++i) BTA_AvRegister(BTA_AV_CHNL_AUDIO, btui_cfg.av_audio_service_name, kAppId);
  if (btui_cfg.av_services & kVideoServiceBit)
    BTA_AvRegister(BTA_AV_CHNL_VIDEO, btui_cfg.av_video_service_name, kAppId);
}

// Audio entries are filled in the order the successful registrations arrive. A failed one takes no
// entry, so the entries in use stay contiguous from 0 to num_audio - 1.
void OnRegister(const tBTA_AV_REGISTER& r) {
  const bool video = r.chnl == BTA_AV_CHNL_VIDEO;
  APPL_TRACE_EVENT("BTA AV %s registered %s, hndl: x%x", video ? "Video" : "Audio", r.status == 0 ? "OK" : "Failed",
                   r.hndl);
  if (r.status != 0) return;
  if (video) {
    btui_av_cb.video_handle = r.hndl;
    return;
  }
  // Keeps a surplus registration from running into the AVRCP-only entry, which follows directly at
  // index 6.
  if (btui_av_cb.num_audio >= BTUI_AV_NUM_AUDIO_ENT) return;
  tBTUI_AV_AUDIO_ENT& ent = btui_av_cb.audio[btui_av_cb.num_audio];
  ent.av_handle = r.hndl;
  ent.index = btui_av_cb.num_audio;
  ent.rc_open = 0;
  ent.in_use = 0;
  btui_av_cb.num_audio++;
  APPL_TRACE_EVENT("BTUI idx: %d AV hndl: x%x", ent.index, r.hndl);
}

// Updates the masks first, then the peer's entry, then the counts, and only then anything that
// depends on the number of open streams. A failed open passes through here as well and still ends
// in the open message.
void OnOpen(const tBTA_AV_OPEN& o) {
  const UINT8* a = o.bd_addr;
  APPL_TRACE_EVENT("  bd_addr:%02x-%02x-%02x-%02x-%02x-%02x", a[0], a[1], a[2], a[3], a[4], a[5]);
  APPL_TRACE_EVENT("  Open channel: x%x, status:%d, starting: %d, edr x%x", o.chnl, o.status, o.starting, o.edr);
  const UINT32 bit = HandleBit(o.hndl);
  UINT8 kind = kKindAudio;
  if (IsVideo(o.hndl)) {
    // Only one video stream is tracked, so the mask is replaced and not merged; a failed open
    // empties it.
    btui_av_cb.video_open_mask = o.status == BTA_AV_SUCCESS ? bit : 0;
    kind = kKindVideo;
  } else if (o.status != BTA_AV_SUCCESS) {
    btui_av_cb.audio_open_mask &= ~bit;
    btui_av_cb.audio_2m_mask &= ~bit;
    btui_av_cb.audio_3m_mask &= ~bit;
    btui_av_count_open();
    tBTUI_AV_AUDIO_ENT* p_ent = btui_av_get_audio_ent_by_addr(o.bd_addr);
    // The open was made to serve a play request. As it failed, the request is dropped for this
    // peer, and streams that are already open are started in its place.
    if (p_ent != nullptr && p_ent->rc_play) {
      p_ent->rc_play = 0;
      if (btui_av_cb.audio_open_mask != 0) btapp_av_start_stream();
    }
  } else {
    btui_av_cb.audio_open_mask |= bit;
    if (o.edr != 0) btui_av_cb.audio_2m_mask |= bit;
    if (o.edr & BTUI_AV_EDR_3MBPS) btui_av_cb.audio_3m_mask |= bit;
    tBTUI_AV_AUDIO_ENT* p_ent = btui_av_get_audio_ent_by_hndl(o.hndl);
    if (p_ent == nullptr) {
      APPL_TRACE_ERROR("BTUI can not find CB for:x%x", o.hndl);
    } else {
      bool keeps_rc = false;
      // A different address means that the entry last served another peer, so address and name are
      // replaced, and further down its AVRCP state is reset.
      if (bdaddr_cmp(p_ent->bd_addr, o.bd_addr) != 0) {
        bdaddr_copy(p_ent->bd_addr, o.bd_addr);
        SetName(p_ent, o.bd_addr);
      } else {
        // The same peer again: the entry keeps its AVRCP state.
        p_ent->rc_only = 0;
        keeps_rc = true;
      }
      tBTUI_AV_AUDIO_ENT& rc_only = RcOnly();
      // The peer had connected AVRCP before its audio stream. Its control state moves into the
      // audio entry, including a play request waiting in rc_play, and the AVRCP-only entry becomes
      // free for another peer. The copying has to come before the clearing.
      if (rc_only.in_use && bdaddr_cmp(rc_only.bd_addr, o.bd_addr) == 0) {
        APPL_TRACE_EVENT("clearing RC only");
        p_ent->rc_open = rc_only.rc_open;
        p_ent->rc_handle = rc_only.rc_handle;
        p_ent->rc_play = rc_only.rc_play;
        p_ent->peer_features = rc_only.peer_features;
        p_ent->tg_version = rc_only.tg_version;
        p_ent->tg_features = rc_only.tg_features;
        p_ent->ct_version = rc_only.ct_version;
        p_ent->ct_features = rc_only.ct_features;
        p_ent->volume = rc_only.volume;
        p_ent->label = rc_only.label;
        ClearRcOnly();
      } else if (!keeps_rc) {
        p_ent->rc_open = 0;
        p_ent->rc_play = 0;
      }
      // An entry with an open stream holds its peer.
      p_ent->in_use = 1;
      // The stream was opened by a play request, so it starts now. The flag is cleared first, so
      // one request causes one start, and without an AVRCP link the request lapses.
      if (p_ent->rc_play) {
        p_ent->rc_play = 0;
        if (p_ent->rc_open) {
          APPL_TRACE_EVENT("rc_cmd causing api_start");
          btapp_av_start_stream();
        }
      }
    }
    // The counts feed the sync choice and the bit rate below, so they are refreshed once the masks
    // are final.
    btui_av_count_open();
    if (MmLiteActive()) SendSync(btui_av_cb.audio_open_cnt == 1 ? kSyncOneStream : kSyncStreams);
    if (btui_av_cb.audio_open_cnt > 1) {
      // Forces the rate out even if it equals the previous one, because the set of streams has
      // changed.
      btui_av_cb.last_bit_rate = 0;
      btapp_av_update_bit_rate();
    } else if (btui_av_cb.audio_open_cnt == 1 && p_ent != nullptr) {
      // With a single open stream, its entry becomes the target of the volume keys and of the
      // AVRCP menu operations.
      btui_av_cb.active_audio_idx = p_ent->index;
    }
  }
  if (o.status == BTA_AV_SUCCESS) {
    // With two audio streams and no EDR link, the device stops being discoverable and connectable.
    // OnClose makes it connectable again and restores the discoverable setting.
    if (btui_av_cb.audio_open_cnt == 2 && btui_av_cb.audio_2m_mask == 0) BTA_DmSetVisibility(0, 0, 0xFF, 0xFF);
    FLOW_SPEC flow{};
    flow.service_type = kQosBestEffort;
    flow.token_rate = kQosTokenRate;
    BTM_SetQoS(o.bd_addr, &flow, nullptr);
    if (!BtcLiteActive()) {
      if (btui_av_cb.av_mode == BTUI_AV_MODE_PLAYBACK) {
        btui_app_send_mmi_evt(BTUI_MMI_AV_PLB_OPEN, o.status);
        tBTUI_AV_AUDIO_ENT* p_ent = btui_av_get_audio_ent_by_hndl(o.hndl);
        // Marks the stream as opened for playback, so btui_av_close_mode_streams can later close
        // just the streams of that mode.
        if (p_ent != nullptr) p_ent->open_mode = BTUI_AV_MODE_PLAYBACK;
      }
    } else if (btui_cb.route_flags & kAudioRouteFlags) {
      btapp_av_update_bit_rate();
    }
  }
  APPL_TRACE_EVENT("  handle: %d, mask:0x%x, audio:0x%x, video: 0x%x", o.hndl, bit, btui_av_cb.audio_open_mask,
                   btui_av_cb.video_open_mask);
  btui_app_send_mmi_evt(BTUI_MMI_AV_OPEN, kind);
}

// The mask bits go first, because btui_av_free_audio_ent consults them: with the bit still set it
// would treat the stream as open and keep the entry.
void OnClose(const tBTA_AV_CLOSE& c) {
  APPL_TRACE_EVENT("  Close channel: x%x", c.chnl);
  const UINT32 bit = HandleBit(c.hndl);
  UINT8 kind = kKindAudio;
  if (IsVideo(c.hndl)) {
    btui_av_cb.video_open_mask = 0;
    kind = kKindVideo;
  } else {
    btui_av_cb.audio_open_mask &= ~bit;
    btui_av_cb.audio_2m_mask &= ~bit;
    btui_av_cb.audio_3m_mask &= ~bit;
    // A suspend that was expected for this stream will not come any more; a leftover bit would
    // make a later suspend on the same handle look expected.
    btui_av_cb.suspend_pending_mask &= ~bit;
    tBTUI_AV_AUDIO_ENT* p_ent = btui_av_get_audio_ent_by_hndl(c.hndl);
    if (p_ent != nullptr) {
      p_ent->streaming = 0;
      btui_av_free_audio_ent(p_ent);
    }
    btui_av_count_open();
    if (MmLiteActive() && btui_av_cb.audio_open_cnt != 0) SendSync(kSyncStreams);
    // The play position index returns to the beginning only when the last audio stream has gone.
    if (btui_av_cb.audio_open_cnt == 0) btapp_rc_cb.cur_play_idx = 0;
    btapp_rc_set_play_status(BTAPP_RC_PLAY_STOPPED);
  }
  if (btui_av_cb.av_mode == kAvModeNormal) {
    // btui_av_close_mode_streams returns the mode to normal before the close events arrive. The
    // closing flag is what still identifies them as playback closes, and the message carries the
    // number of streams left open.
    if (btui_av_cb.closing != 0) btui_app_send_mmi_evt(BTUI_MMI_AV_PLB_CLOSED, btui_av_cb.audio_open_cnt);
    else btui_app_send_mmi_evt(BTUI_MMI_AV_CLOSE, kind);
  } else if (btui_av_cb.av_mode == BTUI_AV_MODE_PLAYBACK && btui_av_cb.closing == 0) {
    btui_app_send_mmi_evt(BTUI_MMI_AV_PLB_CLOSED, btui_av_cb.audio_open_cnt);
  }
  // The flag has to last through the whole group of closes, so only the final one resets it.
  if (btui_av_cb.audio_open_cnt == 0) btui_av_cb.closing = 0;
  BTA_DmSetVisibility(btui_device_db.discoverable ? 2 : 0, 1, 0xFF, 0xFF);
}

void OnStart(const tBTA_AV_START& s) {
  APPL_TRACE_EVENT("start handle:x%x, status:%d, suspending:%d, initiator:%d", s.hndl, s.status, s.suspending,
                   s.initiator);
  if (s.status != BTA_AV_SUCCESS) {
    btui_app_send_mmi_evt(BTUI_MMI_AV_START_FAILED, s.status);
    return;
  }
  // A start that is about to be suspended is not counted as streaming. Its bit is remembered so
  // that OnSuspend knows the suspend was expected and checks whether a reconfiguration is due.
  if (s.suspending) {
    btui_av_cb.suspend_pending_mask |= HandleBit(s.hndl);
  } else if (tBTUI_AV_AUDIO_ENT* p_ent = btui_av_get_audio_ent_by_hndl(s.hndl)) {
    p_ent->streaming = 1;
  }
  btapp_rc_set_play_status(BTAPP_RC_PLAY_PLAYING);
  if (btui_av_cb.av_mode == BTUI_AV_MODE_PLAYBACK) btui_app_send_mmi_evt(BTUI_MMI_AV_PLB_STARTED, s.status);
}

void OnStop(tBTA_AV_HNDL hndl) {
  // A paused state set earlier, for example by a suspend, is kept; other states become stopped.
  if (btapp_rc_cb.play_status != BTAPP_RC_PLAY_PAUSED) btapp_rc_set_play_status(BTAPP_RC_PLAY_STOPPED);
  if (tBTUI_AV_AUDIO_ENT* p_ent = btui_av_get_audio_ent_by_hndl(hndl)) p_ent->streaming = 0;
  MaybeSwitchBack();
}

void OnSuspend(const tBTA_AV_SUSPEND& s) {
  APPL_TRACE_EVENT("  channel: x%x, suspend:%d", s.chnl, s.initiator);
  const UINT32 bit = HandleBit(s.hndl);
  // Only a suspend announced by OnStart leads to the reconfiguration check; an ordinary pause
  // skips it. The start is marked pending before the reconfiguration is requested, so that the
  // stream can go on afterwards.
  if (btui_av_cb.suspend_pending_mask & bit) {
    btui_av_cb.suspend_pending_mask &= ~bit;
    if (btapp_media_seam.btui_av_chk_recfg_needed(s.hndl) == kRcfgNeeded) {
      APPL_TRACE_EVENT("BTUI_RCFG_NEEDED");
      btapp_media_seam.btui_av_set_start_pending();
      bta_av_co_reconfig(s.hndl);
    }
  }
  btapp_rc_set_play_status(BTAPP_RC_PLAY_PAUSED);
  // Must come before MaybeSwitchBack, which counts the streaming entries.
  if (tBTUI_AV_AUDIO_ENT* p_ent = btui_av_get_audio_ent_by_hndl(s.hndl)) p_ent->streaming = 0;
  MaybeSwitchBack();
}

void OnRcOpen(const tBTA_AV_RC_OPEN& r) {
  const UINT8* a = r.peer_addr;
  APPL_TRACE_EVENT("RC_OPEN status:%d rc_handle:%d peer_features:%x, addr:%02x-%02x-%02x-%02x-%02x-%02x", r.status,
                   r.rc_handle, r.peer_features, a[0], a[1], a[2], a[3], a[4], a[5]);
  tBTUI_AV_AUDIO_ENT* p_ent = nullptr;
  for (int i = 0; i < BTUI_AV_NUM_AUDIO_ENT; ++i) {
    tBTUI_AV_AUDIO_ENT& e = btui_av_cb.audio[i];
    // An entry whose stream is open counts even if in_use is not set. Entries that are neither may
    // hold an old address and must not match.
    if (e.in_use || (btui_av_cb.audio_open_mask & HandleBit(e.av_handle))) {
      if (bdaddr_cmp(e.bd_addr, r.peer_addr) == 0 && e.av_handle != 0) {
        p_ent = &e;
        break;
      }
    }
  }
  if (p_ent != nullptr) {
    if (r.status != BTA_AV_SUCCESS) {
      // If the peer's audio stream is open the entry survives and only its AVRCP flags are
      // cleared; otherwise it is released.
      btui_av_free_audio_ent(p_ent);
      return;
    }
    p_ent->rc_open = 1;
    p_ent->in_use = 1;
    p_ent->rc_handle = r.rc_handle;
    APPL_TRACE_EVENT("BTUI idx: %d RC hndl: x%x", p_ent->index, r.rc_handle);
  } else if (r.status != BTA_AV_SUCCESS) {
    return;
  } else if (!RcOnly().in_use) {
    APPL_TRACE_EVENT("saving as RC only");
    p_ent = &RcOnly();
    p_ent->index = BTUI_AV_RC_ONLY_IDX;
    p_ent->rc_open = 1;
    p_ent->in_use = 1;
    p_ent->rc_only = 1;
    // Handle 0 shows that no audio stream belongs to this entry; btapp_av_rc_play then looks for
    // an unused handle.
    p_ent->av_handle = 0;
    p_ent->rc_handle = r.rc_handle;
    bdaddr_copy(p_ent->bd_addr, r.peer_addr);
    SetName(p_ent, r.peer_addr);
  } else {
    // There is only one AVRCP-only entry. While it is taken, a further peer without an audio entry
    // is logged and not recorded.
    APPL_TRACE_ERROR("BTUI can not find CB for:%d", r.rc_handle);
    return;
  }
  p_ent->peer_features = r.peer_features;
  // Version and feature bits are taken over only for a role the peer reports.
  if (r.peer_features & BTA_AV_FEAT_RCTG) {
    p_ent->tg_version = r.peer_tg.version;
    p_ent->tg_features = r.peer_tg.features;
  }
  if (r.peer_features & BTA_AV_FEAT_RCCT) {
    p_ent->ct_version = r.peer_ct.version;
    p_ent->ct_features = r.peer_ct.features;
  }
  btapp_rc_reset_ent(p_ent);
}

// Looks for the peer by address first and falls back to the AVRCP handle if no entry with an open
// control link matches.
void OnRcClose(const tBTA_AV_RC_CLOSE& r) {
  tBTUI_AV_AUDIO_ENT* p_ent = nullptr;
  for (int i = 0; i < BTUI_AV_NUM_AUDIO_ENT && p_ent == nullptr; ++i) {
    tBTUI_AV_AUDIO_ENT& e = btui_av_cb.audio[i];
    if (e.rc_open && bdaddr_cmp(e.bd_addr, r.peer_addr) == 0) p_ent = &e;
  }
  if (p_ent == nullptr) {
    for (int i = 0; i < BTUI_AV_NUM_AUDIO_ENT && p_ent == nullptr; ++i) {
      tBTUI_AV_AUDIO_ENT& e = btui_av_cb.audio[i];
      if (e.rc_open && e.rc_handle == r.rc_handle) p_ent = &e;
    }
  }
  if (p_ent != nullptr) {
    btapp_rc_reset_ent(p_ent);
    // Clearing rc_open before the release matters: with it set, btui_av_free_audio_ent would keep
    // the entry as AVRCP-only. An entry with an open audio stream stays in use either way.
    p_ent->rc_open = 0;
    p_ent->rc_only = 0;
    btui_av_free_audio_ent(p_ent);
  } else if (RcOnly().in_use) {
    APPL_TRACE_EVENT("clearing RC only");
    btapp_rc_reset_ent(&RcOnly());
    ClearRcOnly();
  } else {
    APPL_TRACE_ERROR("BTUI can not find CB for:%d", r.rc_handle);
  }
  // The player state is shared by the control links, so it is reset only after the last one has
  // closed.
  if (!btui_av_chk_rc_open()) btapp_rc_reset_players();
}

void OnRemoteCmd(const tBTA_AV_REMOTE_CMD& c) {
  APPL_TRACE_EVENT("  rc_id:0x%x key_state:%d", c.rc_id, c.key_state);
  // Metadata commands have their own event, which the callback hands to btapp_rc_handler; the
  // pass-through path must not act on them too.
  if (c.rc_id == kRcMetadataOp) {
    APPL_TRACE_EVENT(" Remote cmd for Metadata received.");
    return;
  }
  // Acting on the release alone makes one key stroke, a press and a release, cause one play
  // request.
  if (c.rc_id == kRcPlay && c.key_state == BTA_AV_STATE_RELEASE) {
    if (tBTUI_AV_AUDIO_ENT* p_ent = btui_av_get_audio_ent_by_rc_hndl(c.rc_handle)) {
      APPL_TRACE_EVENT("  rc play cmd only");
      btapp_av_rc_play(p_ent, TRUE);
    }
  }
  btapp_rc_pass_cmd(&c);
  btapp_media_seam.btui_platform_av_remote_cmd(c.rc_handle, c.rc_id, c.key_state, FALSE);
}

// Collects the results of one reconfiguration round. With two streams open and two requests made,
// the first event only counts; the second ends the round, and one success among the two is enough
// to start.
void OnReconfig(const tBTA_AV_RECONFIG& r) {
  APPL_TRACE_EVENT("  channel: x%x, recfg:%d", r.chnl, r.status);
  btui_av_cb.rcfg_evt_cnt++;
  if (r.status == BTA_AV_SUCCESS) btui_av_cb.rcfg_ok_cnt++;
  APPL_TRACE_EVENT("rcfg_evt:evt#%d,ok#%d,req#%d,audio_open_cnt#%d", btui_av_cb.rcfg_evt_cnt, btui_av_cb.rcfg_ok_cnt,
                   btui_av_cb.rcfg_req_cnt, btui_av_cb.audio_open_cnt);
  // The round ends at whichever number is reached first, the open streams or the requests, so a
  // request for a single stream does not wait for the others.
  if (btui_av_cb.rcfg_evt_cnt == btui_av_cb.audio_open_cnt || btui_av_cb.rcfg_evt_cnt == btui_av_cb.rcfg_req_cnt) {
    if (btui_av_cb.rcfg_ok_cnt > 0) {
      btapp_media_seam.btui_av_audio_chk_start1();
      btapp_media_seam.btui_av_recfg_done();
      if (MmLiteActive()) SendSync(kSyncReconfigured);
      if (btui_av_cb.av_mode == BTUI_AV_MODE_PLAYBACK) btui_app_send_mmi_evt(BTUI_MMI_AV_PLB_RECONFIGURED, r.status);
    }
    // Cleared after failures too, because leftover counts would end the next round too early or
    // too late.
    btui_av_cb.rcfg_evt_cnt = 0;
    btui_av_cb.rcfg_ok_cnt = 0;
    btui_av_cb.rcfg_req_cnt = 0;
  } else {
    APPL_TRACE_EVENT("rcfg evt #%d, remaining:%d", btui_av_cb.rcfg_evt_cnt,
                     btui_av_cb.audio_open_cnt - btui_av_cb.rcfg_evt_cnt);
  }
}

// Opens the peer's entry again on another free audio handle.
void ReopenElsewhere(const BD_ADDR bd_addr, tBTA_AV_HNDL old_hndl) {
  // The old handle is excluded, so the search cannot return the one the peer was just refused on.
  // If no other handle is free, nothing is opened.
  const UINT8 new_hndl = btui_av_get_unused_audio_hndl(old_hndl);
  APPL_TRACE_EVENT("new_handle:x%x, old_handle:x%x", new_hndl, old_hndl);
  if (new_hndl == 0) return;
  if (btui_av_cb.audio_open_mask == 0) btapp_media_seam.btui_audio_read_cfg11(0);
  btapp_av_open(bd_addr, new_hndl);
}

void OnPending(const tBTA_AV_PEND& p) {
  if (!btui_cfg.av_recon_rej) {
    // An open AVRCP link, from whichever peer, prevents this disconnect.
    if (!btui_av_chk_rc_open()) BTA_AvDisconnect(p.bd_addr);
    return;
  }
  const tBTUI_AV_AUDIO_ENT* p_ent = btui_av_get_audio_ent_by_addr(p.bd_addr);
  // For an unknown peer 0 is passed. No audio handle has that value, so nothing is excluded.
  ReopenElsewhere(p.bd_addr, p_ent != nullptr ? p_ent->av_handle : 0);
}

void OnReject(const tBTA_AV_REJECT& r) {
  if (!btui_cfg.av_recon_rej) {
    BTA_AvDisconnect(r.bd_addr);
    return;
  }
  const UINT8* a = r.bd_addr;
  APPL_TRACE_EVENT("rejected bd_addr:%02x-%02x-%02x-%02x-%02x-%02x", a[0], a[1], a[2], a[3], a[4], a[5]);
  ReopenElsewhere(r.bd_addr, r.hndl);
}

void OnRcFeat(const tBTA_AV_RC_FEAT& f) {
  // Features can arrive after the AVRCP link has opened. Unlike OnRcOpen, this replaces the values
  // of both roles whatever the feature bits say.
  tBTUI_AV_AUDIO_ENT* p_ent = btui_av_get_audio_ent_by_rc_hndl(f.rc_handle);
  if (p_ent == nullptr) return;
  p_ent->peer_features = f.peer_features;
  p_ent->tg_version = f.peer_tg.version;
  p_ent->tg_features = f.peer_tg.features;
  p_ent->ct_version = f.peer_ct.version;
  p_ent->ct_features = f.peer_ct.features;
}

void OnUpdateSeps(const tBTA_AV_UPDATE_SEPS& u) {
  if (u.status != 0) {
    APPL_TRACE_EVENT("Fail to update SEPs, close the current active AV connection first");
    return;
  }
  APPL_TRACE_EVENT("Update SEPs successfully");
  btui_av_cb.seps_disabled = u.available != 1;
  APPL_TRACE_EVENT(btui_av_cb.seps_disabled ? "AV Source SEPs Disabled" : "AV Source SEPs Enabled");
}

// A volume key on the active entry: press, 200 ms, release.
void VolumeKey(UINT8 op) {
  // Press and release are separate commands, so the label advances after each one: the release
  // goes out under the label that follows the press.
  tBTUI_AV_AUDIO_ENT* p_ent = btui_av_active_ent();
  if (p_ent == nullptr || !p_ent->rc_open) {
    APPL_TRACE_ERROR("BTUI can not find CB for active_audio_idx:%d", btui_av_cb.active_audio_idx);
    return;
  }
  BTA_AvRemoteCmd(p_ent->rc_handle, p_ent->label, op, BTA_AV_STATE_PRESS);
  btapp_rc_next_label(p_ent);
  GKI_delay(kKeyGapMs);
  BTA_AvRemoteCmd(p_ent->rc_handle, p_ent->label, op, BTA_AV_STATE_RELEASE);
  btapp_rc_next_label(p_ent);
}

// The stream's media comes from the file streaming's clock; without one there is none.
void* AudioData(UINT8 codec_type, UINT32* p_len, UINT32* p_timestamp) {
  // The codec layer may ask for data before the file streaming has filled its slot; a null result
  // tells it that there is none.
  if (btapp_media_seam.btui_av_src_data == nullptr) return nullptr;
  return btapp_media_seam.btui_av_src_data(codec_type, p_len, p_timestamp);
}

// Nothing has to be confirmed here; the empty function just gives the device layer's slot
// something to call.
void ConfirmPostponedStart() {}
BOOLEAN HasLiteSync() { return btui_av_cb.audio_open_mask != 0; }

}  // namespace

// ----- Enable and the callback ------------------------------------------------------------------

void btapp_av_install() {
  btapp_av_co_install();
  // From here on the codec layer fetches its media through AudioData. The assignments that follow
  // give the device layer its entry points for starting the stream and updating the rate.
  bta_av_a2d_cos.data = AudioData;
  btapp_dm_ui.btapp_av_update_bit_rate = btapp_av_update_bit_rate;
  btapp_dm_media.av_start_stream = btapp_av_start_stream;
  btapp_dm_media.av_confirm_postponed_start = ConfirmPostponedStart;
  btapp_dm_media.av_has_lite_sync = HasLiteSync;
}

// The order makes the removals cascade: with metadata, advanced control and browsing set but
// neither role, the first step removes metadata, which costs advanced control, which in turn costs
// browsing.
UINT16 btapp_av_normalise_features(UINT16 f) {
  if ((f & (BTA_AV_FEAT_RCTG | BTA_AV_FEAT_RCCT)) == 0)
    f = static_cast<UINT16>(f & ~(BTA_AV_FEAT_METADATA | BTA_AV_FEAT_VENDOR));
  if ((f & BTA_AV_FEAT_METADATA) == 0) f = static_cast<UINT16>(f & ~BTA_AV_FEAT_ADV_CTRL);
  if ((f & BTA_AV_FEAT_ADV_CTRL) == 0) f = static_cast<UINT16>(f & ~BTA_AV_FEAT_BROWSE);
  return f;
}

void btapp_av_enable() {
  if (!btui_cfg.av_included) return;
  // Must precede BTA_AvEnable, whose events fill this block with handles. Clearing it afterwards
  // could wipe registrations that had already arrived.
  std::memset(&btui_av_cb, 0, sizeof btui_av_cb);
  // The reduced set is written back to the configuration, so later readers see the features that
  // were really enabled.
  btui_cfg.av_features = btapp_av_normalise_features(btui_cfg.av_features);
  BTA_AvEnable(btui_cfg.av_security, btui_cfg.av_features, btapp_av_cback);
  btapp_media_seam.btui_av_file_init();
  btapp_av_co_reset_state();
  btapp_rc_init();
}

void btapp_av_disable() {
  BTA_AvDisable();
  // Only the flag is cleared here. Entries and masks keep their last contents until the next
  // enable wipes the block.
  btui_av_cb.enabled = 0;
}

// The event selects which union member of p_data is valid, so each case must read only its own.
// The observer runs last and therefore sees the state the handlers left behind.
void btapp_av_cback(tBTA_AV_EVT event, tBTA_AV* p_data) {
  APPL_TRACE_EVENT("av callback %d", event);
  switch (event) {
    case BTA_AV_ENABLE_EVT: OnEnable(p_data->enable); break;
    case BTA_AV_REGISTER_EVT: OnRegister(p_data->registr); break;
    case BTA_AV_OPEN_EVT: OnOpen(p_data->open); break;
    case BTA_AV_CLOSE_EVT: OnClose(p_data->close); break;
    case BTA_AV_START_EVT: OnStart(p_data->start); break;
    case BTA_AV_STOP_EVT: OnStop(p_data->close.hndl); break;
    case BTA_AV_PROTECT_REQ_EVT:
      APPL_TRACE_EVENT("hdl:x%x  data len:%d", p_data->protect_req.hndl, p_data->protect_req.len);
      // Content protection requests are answered with status 0 and the peer's own data sent back.
      BTA_AvProtectRsp(p_data->protect_req.hndl, 0, p_data->protect_req.p_data, p_data->protect_req.len);
      break;
    case BTA_AV_PROTECT_RSP_EVT:
      APPL_TRACE_EVENT("  err_code:%d len:%d", p_data->protect_rsp.err_code, p_data->protect_rsp.len);
      break;
    case BTA_AV_RC_OPEN_EVT: OnRcOpen(p_data->rc_open); break;
    case BTA_AV_RC_CLOSE_EVT: OnRcClose(p_data->rc_close); break;
    case BTA_AV_REMOTE_CMD_EVT: OnRemoteCmd(p_data->remote_cmd); break;
    case BTA_AV_REMOTE_RSP_EVT:
      APPL_TRACE_EVENT("  rc_id:0x%x rsp_code:%d", p_data->remote_rsp.rc_id, p_data->remote_rsp.rsp_code);
      break;
    case BTA_AV_VENDOR_CMD_EVT: {
      const tBTA_AV_VENDOR& v = p_data->vendor_cmd;
      // The rejection has to repeat the command's first byte, so an empty metadata command cannot
      // take this path.
      if (v.company_id == AVRC_CO_METADATA && v.p_data != nullptr && v.len > 0) {
        // A metadata command reaches us as a plain vendor command only while our features leave
        // metadata out: refused as the metadata handler refuses it, never accepted unread.
        const UINT8 reject[] = {v.p_data[0], AVRC_PKT_SINGLE, 0, 1, AVRC_STS_BAD_CMD};
        BTA_AvVendorRsp(v.rc_handle, v.label, AVRC_RSP_REJ, reject, sizeof reject, AVRC_CO_METADATA);
        break;
      }
      // Other vendor commands are accepted, and the reply carries the received bytes back.
      BTA_AvVendorRsp(v.rc_handle, v.label, BTA_AV_RSP_ACCEPT, v.p_data, v.len, 0);
      break;
    }
    case BTA_AV_VENDOR_RSP_EVT: APPL_TRACE_EVENT("  vendor rsp code:%d", p_data->vendor_rsp.code); break;
    case BTA_AV_RECONFIG_EVT: OnReconfig(p_data->reconfig); break;
    case BTA_AV_SUSPEND_EVT: OnSuspend(p_data->suspend); break;
    case BTA_AV_PENDING_EVT: OnPending(p_data->pend); break;
    case BTA_AV_META_MSG_EVT: btapp_rc_handler(event, &p_data->meta_msg); break;
    case BTA_AV_REJECT_EVT: OnReject(p_data->reject); break;
    case BTA_AV_RC_FEAT_EVT: OnRcFeat(p_data->rc_feat); break;
    case BTA_AV_UPDATE_SEPS_EVT: OnUpdateSeps(p_data->update_seps); break;
    case BTA_AV_RC_CMD_TOUT_EVT:
      APPL_TRACE_ERROR("BTA_AV_RC_CMD_TOUT_EVT: timeout waiting for response for command label 0x%02x (rc_handle=0x%02x)",
                       p_data->rc_cmd_tout.label, p_data->rc_cmd_tout.rc_handle);
      break;
    default: break;
  }
  if (btapp_av_observe != nullptr) btapp_av_observe(event, p_data);
}

// ----- Streams ------------------------------------------------------------------------------------

void btapp_av_update_stream_end_points(BOOLEAN enable) { BTA_AvUpdateStreamEndPoints(enable); }

void btapp_av_open(const BD_ADDR bd_addr, tBTA_AV_HNDL handle) {
  // AVRCP is not requested along with a video stream; for audio the configuration decides.
  const BOOLEAN use_rc = handle == btui_av_cb.video_handle && IsVideo(handle) ? FALSE : btui_cfg.av_use_rc;
  BTA_AvOpen(bd_addr, handle, use_rc, btui_cfg.av_security);
}

void btapp_av_close(tBTA_AV_HNDL handle) { BTA_AvClose(handle); }

// May return without starting anything: it can ask for a stack switch first, refuse a playback
// start that comes before the switch, or let the file play resume on the BTC stack. Only when none
// of these applies does it set the play status, notify the position and call BTA_AvStart.
void btapp_av_start_stream() {
  if (!AnyLiteActive()) {
    if (btui_av_cb.av_mode == BTUI_AV_MODE_PLAYBACK) {
      APPL_TRACE_ERROR("btapp_av_start_stream call before BTC stack switched.");
      return;
    }
    if (btui_cfg.av_auto_switch) {
      // Set before the switch is requested, so the stream is resumed once the other stack is in
      // place; this call ends without a start.
      btui_cb.switch_state[BTAPP_DM_RESUME_STREAM] = TRUE;
      btapp_dm_switch_to_mm();
      return;
    }
  } else if (BtcLiteActive()) {
    btui_av_cb.btc_start = 1;
  }
  // The flag is used up by the first start in normal mode. If the file play could not be resumed,
  // the ordinary start below takes over.
  if (btui_av_cb.btc_start && btui_av_cb.av_mode == kAvModeNormal) {
    btui_av_cb.btc_start = 0;
    if (btapp_media_seam.btui_av_audio_resume_play()) return;
  }
  btapp_rc_set_play_status(BTAPP_RC_PLAY_PLAYING);
  btapp_rc_send_notification(AVRC_EVT_PLAY_POS_CHANGED);
  BTA_AvStart();
}

void btapp_av_stop_stream() {
  BTA_AvStop(btui_cfg.av_suspd_rcfg);
  btapp_rc_set_play_status(BTAPP_RC_PLAY_STOPPED);
  btapp_rc_send_notification(AVRC_EVT_PLAY_POS_CHANGED);
  // Makes the next rate update reach the encoder even if it computes the same rate as before the
  // stop.
  btui_av_cb.last_bit_rate = 0;
}

// With the stream open, this starts it at once or reconfigures it first. Otherwise it opens the
// stream and leaves the start to OnOpen, which runs when the result arrives.
void btapp_av_rc_play(tBTUI_AV_AUDIO_ENT* p_ent, BOOLEAN from_rc) {
  if (p_ent == nullptr) return;
  APPL_TRACE_EVENT("btapp_av_rc_play rc_open:%d hdl rc:x%x, av:x%x", p_ent->rc_open, p_ent->rc_handle,
                   p_ent->av_handle);
  // An AVRCP-only entry has handle 0 and borrows the first unused audio handle. With none left,
  // the request ends without an effect.
  const UINT8 hndl = p_ent->av_handle != 0 ? p_ent->av_handle : btui_av_get_unused_audio_hndl(0);
  if (!from_rc) btapp_media_seam.btui_audio_read_cfg11(0);
  if (hndl != 0 && (btui_av_cb.audio_open_mask & HandleBit(hndl))) {
    const UINT8 rcfg = btapp_media_seam.btui_av_chk_recfg_needed(hndl);
    APPL_TRACE_EVENT("rc_play causing api_start handle:0x%x, rcfg:%d", hndl, rcfg);
    if (rcfg == kRcfgNone) {
      btapp_av_start_stream();
    } else if (rcfg == kRcfgNeeded) {
      APPL_TRACE_EVENT("BTUI_RCFG_NEEDED");
      btapp_media_seam.btui_av_set_start_pending();
      bta_av_co_reconfig(hndl);
    }
    return;
  }
  if (hndl == 0) return;
  // Tells OnOpen that a play request is waiting. If this is the AVRCP-only entry, the flag moves
  // to the audio entry along with the other control state. It has to be set before the open is
  // issued.
  p_ent->rc_play = 1;
  if (btui_av_cb.audio_open_mask == 0) btapp_media_seam.btui_audio_read_cfg11(0);
  btapp_av_open(p_ent->bd_addr, hndl);
}

void btapp_av_rc_volume_up() { VolumeKey(kVolumeUp); }
void btapp_av_rc_volume_down() { VolumeKey(kVolumeDown); }

void btapp_av_rc_open() {
  tBTUI_AV_AUDIO_ENT* p_ent = btui_av_active_ent();
  if (p_ent != nullptr && !p_ent->rc_open && p_ent->av_handle != 0) {
    BTA_AvOpenRc(p_ent->av_handle);
  } else {
    APPL_TRACE_ERROR("BTUI can not find CB for active_audio_idx:%d", btui_av_cb.active_audio_idx);
  }
}

void btapp_av_rc_close() {
  tBTUI_AV_AUDIO_ENT* p_ent = btui_av_active_ent();
  if (p_ent != nullptr && p_ent->rc_open) {
    BTA_AvCloseRc(p_ent->rc_handle);
  } else {
    APPL_TRACE_ERROR("BTUI can not find CB for active_audio_idx:%d", btui_av_cb.active_audio_idx);
  }
}

void btapp_av_set_device_authorized(tBTUI_REM_DEVICE* p_rec) {
  if (p_rec == nullptr) return;
  p_rec->is_trusted = TRUE;
  p_rec->trusted_mask |= kTrustedServices;
  // The record is changed first, so both the stored copy and the device manager receive the new
  // trust settings.
  btui_store_device(p_rec);
  btapp_dm_load_device(p_rec);
}

// Reports the first registered audio handle without an open stream, or the video handle if video
// is idle. On FALSE the output is left unwritten.
BOOLEAN btapp_av_get_free_hndl(UINT8 chnl, UINT8* p_hndl) {
  if (chnl == BTA_AV_CHNL_AUDIO) {
    for (int i = 0; i < btui_av_cb.num_audio; ++i) {
      const tBTUI_AV_AUDIO_ENT& e = btui_av_cb.audio[i];
      if ((btui_av_cb.audio_open_mask & HandleBit(e.av_handle)) == 0) {
        *p_hndl = e.av_handle;
        return TRUE;
      }
    }
  } else if (chnl == BTA_AV_CHNL_VIDEO && btui_av_cb.video_handle != 0 && btui_av_cb.video_open_mask == 0) {
    *p_hndl = btui_av_cb.video_handle;
    return TRUE;
  }
  return FALSE;
}

// Builds handles from their number instead of reading the entries: n = 1 gives 0x41. With three
// registered, mask 0x02 and 0x42 excluded, the first is open, the second is excluded and 0x43 is
// returned; 0 means none is left.
UINT8 btui_av_get_unused_audio_hndl(UINT8 excluded) {
  for (int n = 1; n <= btui_av_cb.num_audio; ++n) {
    const UINT8 hndl = static_cast<UINT8>(n | BTA_AV_CHNL_AUDIO);
    APPL_TRACE_DEBUG("btui_av_get_unused_audio_hndl:x%x, hndl:x%x", btui_av_cb.audio_open_mask, hndl);
    if ((btui_av_cb.audio_open_mask & (1u << n)) == 0 && hndl != excluded) return hndl;
  }
  return 0;
}

// Only requests the closes; the entries are released later, as OnClose receives each event. The
// result is therefore the number of requests, not of streams already closed.
int btui_av_close_mode_streams(UINT8 mode) {
  btapp_av_stop_stream();
  int closed = 0;
  for (int i = 0; i < BTUI_AV_NUM_AUDIO_ENT; ++i) {
    tBTUI_AV_AUDIO_ENT& e = btui_av_cb.audio[i];
    // An unregistered entry has handle 0, so the handle is checked as well as the mask bit.
    if ((btui_av_cb.audio_open_mask & HandleBit(e.av_handle)) && e.av_handle != 0 && e.open_mode == mode) {
      // Set before BTA_AvClose, because OnClose reads it to choose the message for the application
      // task.
      btui_av_cb.closing = 1;
      BTA_AvClose(e.av_handle);
      e.open_mode = 0;
      ++closed;
    }
  }
  btui_av_cb.av_mode = kAvModeNormal;
  return closed;
}

// Has three outcomes. An entry with an open stream stays and loses only its AVRCP flags; one with
// just an open AVRCP link stays as AVRCP-only; any other is freed and its address zeroed. Handle
// and index remain, so a freed entry can serve the next peer without a new registration.
void btui_av_free_audio_ent(tBTUI_AV_AUDIO_ENT* p_ent) {
  APPL_TRACE_DEBUG("btui_av_free_audio_ent rc_open:%d, rc_play:%d", p_ent->rc_open, p_ent->rc_play);
  const UINT32 bit = HandleBit(p_ent->av_handle);
  if (p_ent->av_handle != 0 && ((btui_av_cb.audio_open_mask | btui_av_cb.video_open_mask) & bit)) {
    p_ent->rc_open = 0;
    p_ent->rc_play = 0;
    return;
  }
  if (p_ent->rc_open && p_ent->av_handle != 0) {
    p_ent->rc_only = 1;
  } else {
    p_ent->in_use = 0;
    std::memset(p_ent->bd_addr, 0, BD_ADDR_LEN);
  }
  p_ent->rc_play = 0;
}

// ----- Lookups ------------------------------------------------------------------------------------

tBTUI_AV_AUDIO_ENT* btui_av_active_ent() {
  // Index 6, the AVRCP-only entry, is still valid, so only larger values are refused.
  if (btui_av_cb.active_audio_idx > BTUI_AV_RC_ONLY_IDX) return nullptr;
  return &btui_av_cb.audio[btui_av_cb.active_audio_idx];
}

tBTUI_AV_AUDIO_ENT* btui_av_get_open_audio_ent(int n) {
  for (int i = 0; i < BTUI_AV_NUM_AUDIO_ENT; ++i) {
    tBTUI_AV_AUDIO_ENT& e = btui_av_cb.audio[i];
    // The counter drops only for entries that pass the first two tests, so n = 2 finds the second
    // open stream. With n at 0 or below, or beyond the number open, the result is null.
    if (e.av_handle != 0 && (btui_av_cb.audio_open_mask & HandleBit(e.av_handle)) && --n == 0) return &e;
  }
  return nullptr;
}

tBTUI_AV_AUDIO_ENT* btui_av_get_audio_ent_by_hndl(tBTA_AV_HNDL hndl) {
  // Entries that were not registered hold handle 0, and a search for 0 would return the first of
  // them.
  if (hndl == 0) return nullptr;
  for (int i = 0; i < BTUI_AV_NUM_AUDIO_ENT; ++i)
    if (btui_av_cb.audio[i].av_handle == hndl) return &btui_av_cb.audio[i];
  return nullptr;
}

tBTUI_AV_AUDIO_ENT* btui_av_get_audio_ent_by_addr(const BD_ADDR bd_addr) {
  for (int i = 0; i < BTUI_AV_NUM_AUDIO_ENT; ++i) {
    tBTUI_AV_AUDIO_ENT& e = btui_av_cb.audio[i];
    // The in_use test keeps free entries with a zeroed address from matching.
    if (e.in_use && bdaddr_cmp(e.bd_addr, bd_addr) == 0) return &e;
  }
  tBTUI_AV_AUDIO_ENT& r = RcOnly();
  if (r.in_use && bdaddr_cmp(r.bd_addr, bd_addr) == 0) return &r;
  return nullptr;
}

BOOLEAN btui_av_is_addr_audio_open(const BD_ADDR bd_addr) {
  for (int i = 0; i < BTUI_AV_NUM_AUDIO_ENT; ++i) {
    const tBTUI_AV_AUDIO_ENT& e = btui_av_cb.audio[i];
    if (e.av_handle != 0 && (btui_av_cb.audio_open_mask & HandleBit(e.av_handle)) &&
        bdaddr_cmp(e.bd_addr, bd_addr) == 0)
      return TRUE;
  }
  return FALSE;
}

BOOLEAN btui_av_chk_rc_open() {
  // The AVRCP-only entry is in use only while its link is open, so its in_use flag stands for an
  // open link.
  BOOLEAN is_open = RcOnly().in_use;
  for (int i = 0; i < BTUI_AV_NUM_AUDIO_ENT && !is_open; ++i) is_open = btui_av_cb.audio[i].rc_open != 0;
  APPL_TRACE_DEBUG("btui_av_chk_rc_open is_open:%d", is_open);
  return is_open;
}

int btui_av_count_streaming() {
  int n = 0;
  // Counts entries by their streaming flag, not by the open masks: a stream that is open but
  // stopped or suspended does not count.
  for (const tBTUI_AV_AUDIO_ENT& e : btui_av_cb.audio) n += e.streaming != 0;
  return n;
}
