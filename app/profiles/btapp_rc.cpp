#include "app/profiles/btapp_rc.h"

#include <cstring>

#include "bta/sys/bta_sys.h"
#include "host/btui_cfg.h"
#include "stack/avrc/avrc_api.h"
#include "stack/avrc/avrc_defs.h"

tBTAPP_RC_CB btapp_rc_cb;

namespace {

constexpr UINT8 kPduRegNotif = 0x31;
constexpr UINT8 kStsAddrPlayerChanged = 0x16;
constexpr UINT8 kPassCmdInterimSent = AVRC_RSP_INTERIM;
constexpr UINT8 kFirstPlayerId = 1;
constexpr UINT8 kListedPlayers = 2;

// Listed players first; "FM Radio" is in the table but never found.
const tBTAPP_RC_PLAYER kPlayers[] = {
    {1, 0x03, {0x1F, 0x02, 0x00, 0x18, 0x00, 0x87, 0x01, 0x6C, 0x06}, "File Player"},
    {2, 0x01, {0x1F, 0x02, 0x00, 0x18, 0x00, 0x87, 0x01, 0x00, 0x00}, "Media Player"},
    {3, 0x04, {0x1F, 0x02, 0x00, 0x18, 0x00, 0x87, 0x01, 0x00, 0x00}, "FM Radio"},
};
const UINT8 kUnknownPlayerFeatures[BTAPP_RC_FEATURE_BYTES] = {0x00, 0x00, 0x00, 0x18, 0x00, 0x07};

// Pass-through keys the players may take, with their feature bits.
struct PassKey {
  UINT8 rc_id;
  int bit;
};
constexpr PassKey kPassKeys[] = {{0x44, 40},  {0x45, 41},  {0x46, 42},  {0x47, 120}, {0x48, 120},
                                 {0x49, 120}, {0x4A, 120}, {0x4B, 47},  {0x4C, 48}};

// PDUs each feature admits.
constexpr UINT8 kMetadataPdus[] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x20, 0x30, 0x31};
constexpr UINT8 kAdvCtrlPdus[] = {0x50, 0x60, 0x74, 0x90};
constexpr UINT8 kBrowsePdus[] = {0x70, 0x71, 0x72, 0x73, 0x75, 0x80};
constexpr UINT8 kSetAddrPlayerPdu = 0x60;

template <size_t N>
bool In(const UINT8 (&set)[N], UINT8 v) {
  for (UINT8 x : set)
    if (x == v) return true;
  return false;
}

bool ValidHandle(UINT8 rc_handle) { return rc_handle < BTAPP_RC_NUM_HANDLES; }

// The value an event's answer carries now.
void FillEventValue(UINT8 rc_handle, UINT8 event_id, bool notify, tAVRC_NOTIF_RSP_PARAM* p) {
  std::memset(p, 0, sizeof *p);
  const tBTAPP_RC_CB& cb = btapp_rc_cb;
  switch (event_id) {
    case AVRC_EVT_PLAY_STATUS_CHANGE: p->play_status = cb.play_status; break;
    case AVRC_EVT_TRACK_CHANGE:
      APPL_TRACE_DEBUG("play_count %d cur_play %d", cb.play_count, cb.cur_play_idx);
      if (cb.play_count == 0) {
        std::memset(p->track, 0xFF, AVRC_UID_SIZE);
      } else if (notify) {
        p->track[AVRC_UID_SIZE - 1] = static_cast<UINT8>(cb.cur_play_idx);
      }
      break;
    case AVRC_EVT_PLAY_POS_CHANGED: p->play_pos = cb.play_pos; break;
    case AVRC_EVT_BATTERY_STATUS_CHANGE: p->battery_status = cb.battery_status; break;
    case AVRC_EVT_SYSTEM_STATUS_CHANGE: p->system_status = cb.system_status; break;
    case AVRC_EVT_APP_SETTING_CHANGE:
      p->player_setting.num_attr = AVRC_MAX_APP_SETTINGS;
      for (int i = 0; i < AVRC_MAX_APP_SETTINGS; ++i) {
        if (i < cb.num_settings) {
          p->player_setting.attr_id[i] = cb.settings[i].attr_id;
          p->player_setting.attr_value[i] = cb.settings[i].cur_value;
        }
      }
      break;
    case AVRC_EVT_ADDR_PLAYER_CHANGE:
      p->addr_player.player_id = cb.addr_player;
      p->addr_player.uid_counter = cb.uid_counter;
      break;
    case AVRC_EVT_UIDS_CHANGE: p->uid_counter = 0; break;
    case AVRC_EVT_VOLUME_CHANGE: {
      const tBTUI_AV_AUDIO_ENT* p_ent = btui_av_get_audio_ent_by_rc_hndl(rc_handle);
      p->volume = p_ent != nullptr ? p_ent->volume : 0;
      break;
    }
    default: break;
  }
}

}  // namespace

const tBTAPP_RC_PLAYER* btapp_rc_find_player(UINT16 player_id) {
  for (int i = 0; i < kListedPlayers; ++i)
    if (kPlayers[i].player_id == player_id) return &kPlayers[i];
  return nullptr;
}

BOOLEAN btapp_rc_player_has_feature(UINT16 player_id, int bit) {
  if (bit < 0 || bit >= BTAPP_RC_FEATURE_BYTES * 8) return FALSE;
  const tBTAPP_RC_PLAYER* p_player = btapp_rc_find_player(player_id);
  const UINT8* p_bytes = p_player != nullptr ? p_player->features : kUnknownPlayerFeatures;
  const UINT8 mask = static_cast<UINT8>(1u << (bit % 8));
  APPL_TRACE_DEBUG("bit_no:%d, octet: %d, mask:x%x/x%x", bit, bit / 8, mask, p_bytes[bit / 8]);
  return (p_bytes[bit / 8] & mask) != 0;
}

void btapp_rc_init() {
  btapp_rc_cb.addr_player = kFirstPlayerId;
  btapp_rc_cb.br_player = kFirstPlayerId;
  btapp_rc_cb.uid_counter = 0;
}

void btapp_rc_reset_players() {
  btapp_rc_cb.addr_player = kFirstPlayerId;
  btapp_rc_cb.br_player = kFirstPlayerId;
}

void btapp_rc_reset_ent(tBTUI_AV_AUDIO_ENT* p_ent) {
  if (ValidHandle(p_ent->rc_handle)) {
    btapp_rc_cb.regs[p_ent->rc_handle].evt_mask = 0;
    btapp_rc_cb.charset[p_ent->rc_handle] = BTAPP_RC_CHARSET_UTF8;
  }
  p_ent->volume = BTAPP_RC_VOLUME_DEFAULT;
  p_ent->reg_pending = 0;
  p_ent->queue_volume = 0;
  p_ent->label = 1;
  p_ent->pending_label = 0;
  p_ent->notif_label = 0;
}

void btapp_rc_next_label(tBTUI_AV_AUDIO_ENT* p_ent) {
  p_ent->label = (p_ent->label + 1) % 16;
  // The label of our volume registration stays that registration's until it is answered.
  if (p_ent->label == p_ent->notif_label) p_ent->label = (p_ent->label + 1) % 16;
}

UINT8 btapp_rc_pass_rsp_code(UINT8 rc_id) {
  for (const PassKey& key : kPassKeys) {
    if (key.rc_id == rc_id)
      return btapp_rc_player_has_feature(btapp_rc_cb.addr_player, key.bit) ? AVRC_RSP_ACCEPT : AVRC_RSP_NOT_IMPL;
  }
  return AVRC_RSP_NOT_IMPL;
}

void btapp_rc_pass_cmd(const tBTA_AV_REMOTE_CMD* p_cmd) {
  APPL_TRACE_DEBUG("btapp_rc_pass_cmd ctype: %d rc_id:0x%x", p_cmd->hdr.ctype, p_cmd->rc_id);
  if (p_cmd->hdr.ctype != kPassCmdInterimSent) return;
  tAVRC_MSG_PASS rsp{};
  rsp.hdr = p_cmd->hdr;
  rsp.hdr.ctype = btapp_rc_pass_rsp_code(p_cmd->rc_id);
  rsp.op_id = p_cmd->rc_id;
  rsp.state = p_cmd->key_state;
  rsp.p_pass_data = p_cmd->p_data;
  rsp.pass_len = p_cmd->p_data != nullptr ? p_cmd->len : 0;
  AVRC_PassRsp(p_cmd->rc_handle, p_cmd->label, &rsp);
}

UINT16 btapp_rc_allowed_features() {
  const UINT16 cfg = btui_cfg.av_features;
  UINT16 f = cfg & BTAPP_AV_FEAT_METADATA;
  APPL_TRACE_DEBUG("av_features(1): 0x%04x", f);
  if (btapp_rc_player_has_feature(btapp_rc_cb.addr_player, BTAPP_RC_FEAT_ADV_CTRL)) f |= cfg & BTAPP_AV_FEAT_ADV_CTRL;
  APPL_TRACE_DEBUG("av_features(2): 0x%04x", f);
  if ((cfg & BTAPP_AV_FEAT_ADV_CTRL) != 0 && btapp_rc_player_has_feature(btapp_rc_cb.br_player, BTAPP_RC_FEAT_BROWSING))
    f |= cfg & BTAPP_AV_FEAT_BROWSE;
  APPL_TRACE_DEBUG("av_features(3): 0x%04x", f);
  return f;
}

BOOLEAN btapp_rc_validate_pdu(UINT16 features, UINT8 pdu) {
  APPL_TRACE_DEBUG("btapp_rc_validate_pdu av_features: x%x", features);
  if ((features & BTAPP_AV_FEAT_METADATA) != 0 && In(kMetadataPdus, pdu)) return TRUE;
  if ((features & BTAPP_AV_FEAT_ADV_CTRL) != 0) {
    if (In(kAdvCtrlPdus, pdu)) return TRUE;
  } else if (pdu == kSetAddrPlayerPdu) {
    return TRUE;
  }
  return (features & BTAPP_AV_FEAT_BROWSE) != 0 && In(kBrowsePdus, pdu);
}

BOOLEAN btapp_rc_is_valid_attrib_value(UINT8 attr_id, UINT8 value) {
  UINT8 max = 0;
  switch (attr_id) {
    case 0x01:
    case 0x80:
    case 0x81:
    case 0x82:
    case 0x83: max = 2; break;
    case 0x02: max = 4; break;
    case 0x03:
    case 0x04: max = 3; break;
    default: break;
  }
  if (value >= 1 && value <= max) return TRUE;
  APPL_TRACE_DEBUG("btapp_rc_is_valid_attrib_value() found not matching attrib(x%x)-value(x%x) pair!", attr_id,
                   value);
  return FALSE;
}

BOOLEAN btapp_rc_register_event(UINT8 rc_handle, UINT8 event_id, UINT8 label) {
  if (!ValidHandle(rc_handle) || event_id < 1 || event_id > BTAPP_RC_NUM_EVENTS) return FALSE;
  tBTAPP_RC_REG& reg = btapp_rc_cb.regs[rc_handle];
  reg.evt_mask |= static_cast<UINT16>(1u << (event_id - 1));
  reg.labels[event_id - 1] = label;
  APPL_TRACE_DEBUG("rc_handle:%d, evt_mask: 0x%04x", rc_handle, reg.evt_mask);
  return TRUE;
}

void btapp_rc_notify(UINT8 event_id, UINT8 code) {
  if (event_id < 1 || event_id > BTAPP_RC_NUM_EVENTS) return;
  const UINT16 bit = static_cast<UINT16>(1u << (event_id - 1));
  for (UINT8 h = 0; h < BTAPP_RC_NUM_HANDLES; ++h) {
    tBTAPP_RC_REG& reg = btapp_rc_cb.regs[h];
    if ((reg.evt_mask & bit) == 0) {
      APPL_TRACE_DEBUG("Not registered event rcvd:0x%x (Registered evt val=0x%x) on device %d", event_id,
                       reg.evt_mask, h);
      continue;
    }
    APPL_TRACE_DEBUG("Event(0x%x) was registered(0x%x) on device %d, evt_mask:0x%x", event_id, bit, h, reg.evt_mask);
    const UINT8 label = reg.labels[event_id - 1];
    reg.evt_mask &= static_cast<UINT16>(~bit);
    reg.labels[event_id - 1] = BTAPP_RC_LABEL_NONE;
    APPL_TRACE_DEBUG("EVENT NOTIF - Registered evt val after 0x%x clearing:0x%x on device %d w label %d",
                     reg.evt_mask, bit, h, label);
    tAVRC_RESPONSE rsp;
    std::memset(&rsp, 0, sizeof rsp);
    rsp.reg_notif.pdu = kPduRegNotif;
    rsp.reg_notif.status = code == AVRC_RSP_REJ ? kStsAddrPlayerChanged : AVRC_STS_NO_ERROR;
    rsp.reg_notif.opcode = AVRC_OP_VENDOR;
    rsp.reg_notif.event_id = event_id;
    FillEventValue(h, event_id, true, &rsp.reg_notif.param);
    BT_HDR* p_pkt = nullptr;
    if (AVRC_BldResponse(h, &rsp, &p_pkt) == AVRC_STS_NO_ERROR && p_pkt != nullptr) {
      BTA_AvMetaRsp(h, label, code, p_pkt);
    }
  }
}

void btapp_rc_send_notification(UINT8 event_id) {
  APPL_TRACE_DEBUG("btapp_rc_send_notification: %d", event_id);
  btapp_rc_notify(event_id, AVRC_RSP_CHANGED);
}

void btapp_rc_reject_notification(UINT8 event_id) {
  APPL_TRACE_DEBUG("btapp_rc_reject_notification: %d", event_id);
  btapp_rc_notify(event_id, AVRC_RSP_REJ);
}

void btapp_rc_set_play_status(UINT8 status) {
  const UINT8 old = btapp_rc_cb.play_status;
  btapp_rc_cb.play_status = status;
  APPL_TRACE_DEBUG("play_status = %d/%d", old, status);
  if (old != status) btapp_rc_send_notification(AVRC_EVT_PLAY_STATUS_CHANGE);
}

tBTUI_AV_AUDIO_ENT* btui_av_get_audio_ent_by_rc_hndl(UINT8 rc_handle) {
  for (int i = 0; i < BTUI_AV_NUM_AUDIO_ENT; ++i) {
    tBTUI_AV_AUDIO_ENT& ent = btui_av_cb.audio[i];
    if (ent.rc_open && ent.rc_handle == rc_handle) {
      APPL_TRACE_DEBUG("btui_av_get_audio_ent_by_rc_hndl: %d", i);
      return &ent;
    }
  }
  tBTUI_AV_AUDIO_ENT& rc_only = btui_av_cb.audio[BTUI_AV_RC_ONLY_IDX];
  if (rc_only.in_use && rc_only.rc_open && rc_only.rc_handle == rc_handle) return &rc_only;
  return nullptr;
}
