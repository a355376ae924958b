/*
 * Answers the AVRCP commands of remote controllers and sends them event notifications, with
 * btapp_rc_cb as the shared state for players, settings, registrations and character sets.
 * btapp_rc_handler parses a message, checks its PDU against the current players' features and lets
 * one handler fill an Answer; it sends the packet before acting on the playback or notifications
 * requested there. A registration is answered at once with the present value and used up later by
 * btapp_rc_notify. Pass-through keys take a separate path through btapp_rc_pass_cmd. btapp_rc_init
 * has to run first, since it loads the settings table and selects the first player.
 */
#include "app/profiles/btapp_rc.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "app/profiles/btapp_av_co.h"
#include "app/profiles/btapp_media_seam.h"
#include "app/profiles/btui_platform_rc.h"

#include "bta/sys/bta_sys.h"
#include "host/btui_cfg.h"
#include "stack/avrc/avrc_api.h"
#include "stack/avrc/avrc_defs.h"

// regs and charset are indexed by the AVRCP handle, so check a handle with ValidHandle before
// using it as an index. The players, the settings and the play state are shared by all handles.
tBTAPP_RC_CB btapp_rc_cb;

namespace {

constexpr UINT8 kPduRegNotif = 0x31;
// Status put into a notification that is rejected because its registration no longer applies, see
// btapp_rc_notify.
constexpr UINT8 kStsAddrPlayerChanged = 0x16;
constexpr UINT8 kPassCmdInterimSent = AVRC_RSP_INTERIM;
constexpr UINT8 kFirstPlayerId = 1;
// Bounds the lookup and the player listing, and sizes the item array in btapp_rc_handler. Raising
// it to 3 would make the last table row selectable.
constexpr UINT8 kListedPlayers = 2;

// Listed players first; "FM Radio" is in the table but never found.
const tBTAPP_RC_PLAYER kPlayers[] = {
    {1, 0x03, {0x1F, 0x02, 0x00, 0x18, 0x00, 0x87, 0x01, 0x6C, 0x06}, "File Player"},
    {2, 0x01, {0x1F, 0x02, 0x00, 0x18, 0x00, 0x87, 0x01, 0x00, 0x00}, "Media Player"},
    {3, 0x04, {0x1F, 0x02, 0x00, 0x18, 0x00, 0x87, 0x01, 0x00, 0x00}, "FM Radio"},
};
// Used for a player id that is not listed; bytes beyond the six given are zero. Byte 5 is 0x07,
// which sets bits 40 to 42, so the keys 0x44 to 0x46 are accepted even then.
const UINT8 kUnknownPlayerFeatures[BTAPP_RC_FEATURE_BYTES] = {0x00, 0x00, 0x00, 0x18, 0x00, 0x07};

// Pass-through keys the players may take, with their feature bits.
struct PassKey {
  UINT8 rc_id;
  // Counted from the lowest bit of feature byte 0. Bit 47 is mask 0x80 of byte 5, which 0x87
  // contains. The player rows set nothing beyond byte 8, so the keys mapped to bit 120 are
  // answered as not implemented.
  int bit;
};
constexpr PassKey kPassKeys[] = {{0x44, 40},  {0x45, 41},  {0x46, 42},  {0x47, 120}, {0x48, 120},
                                 {0x49, 120}, {0x4A, 120}, {0x4B, 47},  {0x4C, 48}};

// PDUs each feature admits.
constexpr UINT8 kMetadataPdus[] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x20, 0x30, 0x31};
// Admitted with the advanced control feature. 0x60 also passes without it, see
// btapp_rc_validate_pdu.
constexpr UINT8 kAdvCtrlPdus[] = {0x50, 0x60, 0x74, 0x90};
constexpr UINT8 kBrowsePdus[] = {0x70, 0x71, 0x72, 0x73, 0x75, 0x80};
constexpr UINT8 kSetAddrPlayerPdu = 0x60;

// N is deduced from the array argument, so the loop bound follows a PDU table when entries are
// added to it.
template <size_t N>
bool In(const UINT8 (&set)[N], UINT8 v) {
  for (UINT8 x : set)
    if (x == v) return true;
  return false;
}

// Guards the arrays in btapp_rc_cb that are indexed by handle.
bool ValidHandle(UINT8 rc_handle) { return rc_handle < BTAPP_RC_NUM_HANDLES; }

// The value an event's answer carries now.
void FillEventValue(UINT8 rc_handle, UINT8 event_id, bool notify, tAVRC_NOTIF_RSP_PARAM* p) {
  // Clearing first means that an event without a case below, or a field left alone, goes out as
  // zero.
  std::memset(p, 0, sizeof *p);
  const tBTAPP_RC_CB& cb = btapp_rc_cb;
  switch (event_id) {
    case AVRC_EVT_PLAY_STATUS_CHANGE: p->play_status = cb.play_status; break;
    case AVRC_EVT_TRACK_CHANGE:
      APPL_TRACE_DEBUG("play_count %d cur_play %d", cb.play_count, cb.cur_play_idx);
      // An empty play list gives a UID of all 0xFF. Otherwise a notification carries the low eight
      // bits of the play index in the last byte (index 3 gives 00 00 00 00 00 00 00 03), while the
      // interim answer to a registration keeps the zero UID.
      if (cb.play_count == 0) {
        std::memset(p->track, 0xFF, AVRC_UID_SIZE);
      } else if (notify) {
        p->track[AVRC_UID_SIZE - 1] = static_cast<UINT8>(cb.cur_play_idx);
      }
      break;
    case AVRC_EVT_PLAY_POS_CHANGED: p->play_pos = cb.play_pos; break;
    case AVRC_EVT_BATTERY_STATUS_CHANGE: p->battery_status = cb.battery_status; break;
    case AVRC_EVT_SYSTEM_STATUS_CHANGE: p->system_status = cb.system_status; break;
    case AVRC_EVT_APP_SETTING_CHANGE: {
      // The settings the table holds, each with its current value (the entries beyond them are
      // no settings and would make the answer unbuildable).
      const int n = std::min({static_cast<int>(cb.pas.num_attr), static_cast<int>(AVRC_MAX_APP_SETTINGS),
                              BTUI_AV_PAS_MAX_ATTR});
      p->player_setting.num_attr = static_cast<UINT8>(n);
      for (int i = 0; i < n; ++i) {
        p->player_setting.attr_id[i] = cb.pas.attr[i].attr_id;
        p->player_setting.attr_value[i] = cb.pas.attr[i].cur_val;
      }
      break;
    }
    case AVRC_EVT_ADDR_PLAYER_CHANGE:
      p->addr_player.player_id = cb.addr_player;
      p->addr_player.uid_counter = cb.uid_counter;
      break;
    // The folder listings also report 0 as their UID counter, and GetItemAttrs refuses any other
    // value.
    case AVRC_EVT_UIDS_CHANGE: p->uid_counter = 0; break;
    case AVRC_EVT_VOLUME_CHANGE: {
      // The volume belongs to the link, not to btapp_rc_cb; without an open link on this handle it
      // is reported as 0.
      const tBTUI_AV_AUDIO_ENT* p_ent = btui_av_get_audio_ent_by_rc_hndl(rc_handle);
      p->volume = p_ent != nullptr ? p_ent->volume : 0;
      break;
    }
    default: break;
  }
}

}  // namespace

// Searches the listed rows only, so id 3 gives nullptr although the table has it. The result
// points into the constant table and stays valid.
const tBTAPP_RC_PLAYER* btapp_rc_find_player(UINT16 player_id) {
  for (int i = 0; i < kListedPlayers; ++i)
    if (kPlayers[i].player_id == player_id) return &kPlayers[i];
  return nullptr;
}

// Example: bit 42 is byte 42 / 8 = 5 with mask 1 << (42 % 8) = 0x04, and 0x87 has it set. A bit
// outside the feature bytes is FALSE, and an unlisted player falls back to kUnknownPlayerFeatures
// instead of failing.
BOOLEAN btapp_rc_player_has_feature(UINT16 player_id, int bit) {
  if (bit < 0 || bit >= BTAPP_RC_FEATURE_BYTES * 8) return FALSE;
  const tBTAPP_RC_PLAYER* p_player = btapp_rc_find_player(player_id);
  const UINT8* p_bytes = p_player != nullptr ? p_player->features : kUnknownPlayerFeatures;
  const UINT8 mask = static_cast<UINT8>(1u << (bit % 8));
  APPL_TRACE_DEBUG("bit_no:%d, octet: %d, mask:x%x/x%x", bit, bit / 8, mask, p_bytes[bit / 8]);
  return (p_bytes[bit / 8] & mask) != 0;
}

// Loads the settings table and makes the first player both the addressed and the browsed one.
// Registrations and character sets are not touched here; btapp_rc_reset_ent resets those per link.
void btapp_rc_init() {
  std::memset(&btapp_rc_cb.pas, 0, sizeof btapp_rc_cb.pas);
  btui_av_meta_cfg_init(&btapp_rc_cb.pas, btapp_rc_cb.pas_text, sizeof btapp_rc_cb.pas_text, nullptr, 0);
  // Code such as FindSetting and ListAttrs indexes attr[] up to num_attr without a further check,
  // so the count has to be cut to the array size here.
  btapp_rc_cb.pas.num_attr = std::min<UINT8>(btapp_rc_cb.pas.num_attr, BTUI_AV_PAS_MAX_ATTR);
  btui_platform_rc_init_root();
  btapp_rc_cb.addr_player = kFirstPlayerId;
  btapp_rc_cb.br_player = kFirstPlayerId;
  btapp_rc_cb.uid_counter = 0;
}

void btapp_rc_reset_players() {
  btapp_rc_cb.addr_player = kFirstPlayerId;
  btapp_rc_cb.br_player = kFirstPlayerId;
}

// Brings a link back to its starting state. The labels stored in regs can stay, because a label is
// read only while its bit in evt_mask is set.
void btapp_rc_reset_ent(tBTUI_AV_AUDIO_ENT* p_ent) {
  // The entry may hold no usable handle; the fields of the entry itself are reset in either case.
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

// Transaction labels run from 0 to 15 and wrap. With notif_label 5, label 4 steps to 5 and then on
// to 6. After a reset notif_label is 0, so 15 steps to 0 and then to 1.
void btapp_rc_next_label(tBTUI_AV_AUDIO_ENT* p_ent) {
  p_ent->label = (p_ent->label + 1) % 16;
  // The label of our volume registration stays that registration's until it is answered.
  if (p_ent->label == p_ent->notif_label) p_ent->label = (p_ent->label + 1) % 16;
}

// Decides by the addressed player, not the browsed one. Example: 0x4C needs bit 48, the lowest bit
// of byte 6; player 1 has 0x01 there and accepts, player 2 has 0x00 and gives not implemented.
UINT8 btapp_rc_pass_rsp_code(UINT8 rc_id) {
  for (const PassKey& key : kPassKeys) {
    if (key.rc_id == rc_id)
      return btapp_rc_player_has_feature(btapp_rc_cb.addr_player, key.bit) ? AVRC_RSP_ACCEPT : AVRC_RSP_NOT_IMPL;
  }
  return AVRC_RSP_NOT_IMPL;
}

void btapp_rc_pass_cmd(const tBTA_AV_REMOTE_CMD* p_cmd) {
  APPL_TRACE_DEBUG("btapp_rc_pass_cmd ctype: %d rc_id:0x%x", p_cmd->hdr.ctype, p_cmd->rc_id);
  // Only a key whose command type is already interim gets its final answer here; for other types
  // nothing is sent.
  if (p_cmd->hdr.ctype != kPassCmdInterimSent) return;
  tAVRC_MSG_PASS rsp{};
  // The copied header keeps the addressing of the command; its type is then replaced by the
  // verdict on the key.
  rsp.hdr = p_cmd->hdr;
  rsp.hdr.ctype = btapp_rc_pass_rsp_code(p_cmd->rc_id);
  rsp.op_id = p_cmd->rc_id;
  rsp.state = p_cmd->key_state;
  rsp.p_pass_data = p_cmd->p_data;
  // The length is forced to 0 without data, so the response never announces bytes behind a null
  // pointer.
  rsp.pass_len = p_cmd->p_data != nullptr ? p_cmd->len : 0;
  AVRC_PassRsp(p_cmd->rc_handle, p_cmd->label, &rsp);
}

// The result is the configured features narrowed to what the players support. It depends on the
// current addr_player and br_player, so it must be computed anew for a command and not kept.
UINT16 btapp_rc_allowed_features() {
  const UINT16 cfg = btui_cfg.av_features;
  UINT16 f = cfg & BTAPP_AV_FEAT_METADATA;
  APPL_TRACE_DEBUG("av_features(1): 0x%04x", f);
  if (btapp_rc_player_has_feature(btapp_rc_cb.addr_player, BTAPP_RC_FEAT_ADV_CTRL)) f |= cfg & BTAPP_AV_FEAT_ADV_CTRL;
  APPL_TRACE_DEBUG("av_features(2): 0x%04x", f);
  // Browsing is judged by the browsed player and needs advanced control in the configuration, not
  // in f. It therefore stays available while the addressed player itself lacks advanced control.
  if ((cfg & BTAPP_AV_FEAT_ADV_CTRL) != 0 && btapp_rc_player_has_feature(btapp_rc_cb.br_player, BTAPP_RC_FEAT_BROWSING))
    f |= cfg & BTAPP_AV_FEAT_BROWSE;
  APPL_TRACE_DEBUG("av_features(3): 0x%04x", f);
  return f;
}

BOOLEAN btapp_rc_validate_pdu(UINT16 features, UINT8 pdu) {
  APPL_TRACE_DEBUG("btapp_rc_validate_pdu av_features: x%x", features);
  if ((features & BTAPP_AV_FEAT_METADATA) != 0 && In(kMetadataPdus, pdu)) return TRUE;
  // Without advanced control 0x60 still passes. Otherwise a controller that had addressed a player
  // lacking the feature could not switch to another one.
  if ((features & BTAPP_AV_FEAT_ADV_CTRL) != 0) {
    if (In(kAdvCtrlPdus, pdu)) return TRUE;
  } else if (pdu == kSetAddrPlayerPdu) {
    return TRUE;
  }
  return (features & BTAPP_AV_FEAT_BROWSE) != 0 && In(kBrowsePdus, pdu);
}

// max stays 0 for an unknown attribute, and no value is both at least 1 and at most 0, so such a
// pair fails without a separate check. Example: attribute 0x02 takes 1 to 4, attribute 0x03 takes
// 1 to 3.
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

// Event n uses bit n - 1, so event 5 sets 0x0010. Registering an event again replaces its label,
// and the later notification then answers the newest request. FALSE leaves the state unchanged.
BOOLEAN btapp_rc_register_event(UINT8 rc_handle, UINT8 event_id, UINT8 label) {
  if (!ValidHandle(rc_handle) || event_id < 1 || event_id > BTAPP_RC_NUM_EVENTS) return FALSE;
  tBTAPP_RC_REG& reg = btapp_rc_cb.regs[rc_handle];
  reg.evt_mask |= static_cast<UINT16>(1u << (event_id - 1));
  reg.labels[event_id - 1] = label;
  APPL_TRACE_DEBUG("rc_handle:%d, evt_mask: 0x%04x", rc_handle, reg.evt_mask);
  return TRUE;
}

// Sends an event to each handle registered for it, carrying the current value from FillEventValue.
// Callers must therefore store the new value before they call this.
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
    // A registration is good for one notification. It is removed before the packet is built, so it
    // is gone even if building fails, and the controller has to register again to hear of the next
    // change.
    reg.evt_mask &= static_cast<UINT16>(~bit);
    reg.labels[event_id - 1] = BTAPP_RC_LABEL_NONE;
    APPL_TRACE_DEBUG("EVENT NOTIF - Registered evt val after 0x%x clearing:0x%x on device %d w label %d",
                     reg.evt_mask, bit, h, label);
    tAVRC_RESPONSE rsp;
    std::memset(&rsp, 0, sizeof rsp);
    rsp.reg_notif.pdu = kPduRegNotif;
    // A rejection goes out with the status that tells the controller the addressed player has
    // changed; other codes carry no error.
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

// The new status is stored before the notification, because FillEventValue reads it from
// btapp_rc_cb. Setting the same status again sends nothing and leaves the registrations in place.
void btapp_rc_set_play_status(UINT8 status) {
  const UINT8 old = btapp_rc_cb.play_status;
  btapp_rc_cb.play_status = status;
  APPL_TRACE_DEBUG("play_status = %d/%d", old, status);
  if (old != status) btapp_rc_send_notification(AVRC_EVT_PLAY_STATUS_CHANGE);
}

// Searches the audio entries first and then the entry for remote-control-only links, which must
// also be in use. An entry with rc_open unset is skipped even if it still holds the handle. The
// pointer refers to btui_av_cb itself, so writes through it change the link.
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

namespace {

constexpr UINT8 kStsInvalidPlayer = 0x11;
constexpr UINT8 kStsNoSearch = 0x0F;
constexpr UINT8 kPduGeneralReject = 0xA0;
// Event n is bit n - 1: 0x19F has bits 0 to 4, 7 and 8 set.
constexpr UINT16 kAddrPlayerRejectMask = 0x19F;  // events 1-5, 8 and 9
constexpr int kMaxElemAttrId = 7;
constexpr int kAllElemAttrs = 8;  // a count of 0 asks for ids 1-8
constexpr size_t kScratchSize = 2048;
constexpr UINT8 kStsPlayerNotBrowsable = 0x12;
constexpr UINT8 kStsPlayerNotAddressed = 0x13;
constexpr UINT16 kUidsChangedRejectMask = 0x800;  // event 12
constexpr UINT8 kScopePlayerList = 0;
constexpr UINT8 kStsUidChanged = 0x05;
constexpr UINT8 kStsNotExist = 0x09;
constexpr UINT8 kStsFolderItem = 0x0C;  // a folder where an item was asked for
constexpr UINT8 kNowPlayingFolderId = 2;
constexpr UINT8 kItemPlayer = 1;

// What a command handler leaves for the answer.
struct Answer {
  // Starts as a rejection, so a handler that returns early needs to set no more than the status.
  UINT8 code = AVRC_RSP_REJ;
  tAVRC_STS status = AVRC_STS_NO_ERROR;
  bool built = false;  // rsp holds the PDU's own response
  tAVRC_RESPONSE rsp{};
  // Event to announce as changed after the answer; 0 means none.
  UINT8 notify_evt = 0;
  // Events whose registrations are rejected after the answer, with event n at bit n - 1.
  UINT16 rej_mask = 0;
  // PlayItem accepted: what to play once the answer is out.
  bool play = false;
  bool now_playing = false;
  // Last byte of the item's UID, which for the now-playing list is the position counted from 1.
  UINT8 uid_last = 0;
  // Held as copies, since StartPlayItem uses them after PlayItem and its local path are gone.
  std::string media;
  std::string meta;
};

// Returns the entry of the table itself, so SetValues can change cur_val through it. nullptr means
// the setting is not in the table, even if its id is a valid one.
tBTUI_AV_PAS_ATTR* FindSetting(UINT8 attr_id) {
  for (int i = 0; i < btapp_rc_cb.pas.num_attr; ++i)
    if (btapp_rc_cb.pas.attr[i].attr_id == attr_id) return &btapp_rc_cb.pas.attr[i];
  return nullptr;
}

// Falls back to UTF-8 for a handle out of range, so callers need no check of their own.
UINT16 CharsetOf(UINT8 rc_handle) {
  return ValidHandle(rc_handle) ? btapp_rc_cb.charset[rc_handle] : BTAPP_RC_CHARSET_UTF8;
}

// These must stay the same ids that btapp_rc_is_valid_attrib_value knows. SetValues uses this test
// to tell an unknown attribute from a bad value.
bool SettingIdInRange(UINT8 id) { return (id >= 1 && id <= 4) || (id >= 0x80 && id <= 0x83); }

void ListAttrs(Answer* a) {
  tAVRC_LIST_APP_ATTR_RSP& r = a->rsp.list_app_attr;
  for (int i = 0; i < btapp_rc_cb.pas.num_attr && r.num_attr < AVRC_MAX_APP_ATTR_SIZE; ++i)
    r.attrs[r.num_attr++] = btapp_rc_cb.pas.attr[i].attr_id;
  APPL_TRACE_DEBUG("btapp_rc_proc_list_attrib : %d * * *", r.num_attr);
  a->built = true;
  a->code = AVRC_RSP_IMPL_STBL;
}

void ListValues(const tAVRC_COMMAND& cmd, Answer* a) {
  const tBTUI_AV_PAS_ATTR* p_set = FindSetting(cmd.list_app_values.attr_id);
  if (p_set == nullptr) {
    // A valid attribute that the table does not hold is answered as not implemented, an invalid
    // one as a bad parameter.
    if (AVRC_IsValidPlayerAttr(cmd.list_app_values.attr_id)) a->code = AVRC_RSP_NOT_IMPL;
    else a->status = AVRC_STS_BAD_PARAM;
    return;
  }
  tAVRC_LIST_APP_VALUES_RSP& r = a->rsp.list_app_values;
  // The values are the positions of the texts counted from 1, up to the first missing text. Texts
  // at 0, 1 and 2 with a null at 3 give the values 1, 2 and 3.
  for (int v = 0; v < BTUI_AV_PAS_MAX_VALUES && p_set->p_val_text[v] != nullptr; ++v) {
    APPL_TRACE_DEBUG("%d: %s", v + 1, p_set->p_val_text[v]);
    r.vals[r.num_val++] = static_cast<UINT8>(v + 1);
  }
  a->built = true;
  a->code = AVRC_RSP_IMPL_STBL;
}

// Walks the table rather than the request, so the answer comes in table order. p_vals is the
// caller's array; the answer keeps a pointer to it.
void GetCurValues(const tAVRC_COMMAND& cmd, Answer* a, tAVRC_APP_SETTING* p_vals) {
  const tAVRC_GET_CUR_APP_VALUE_CMD& c = cmd.get_cur_app_val;
  const int asked = std::min<int>(c.num_attr, AVRC_MAX_APP_ATTR_SIZE);
  UINT8 n = 0;
  for (int i = 0; i < btapp_rc_cb.pas.num_attr; ++i) {
    const tBTUI_AV_PAS_ATTR& set = btapp_rc_cb.pas.attr[i];
    int j = 0;
    while (j < asked && c.attrs[j] != set.attr_id) ++j;
    APPL_TRACE_DEBUG("i=%d, j=%d, attr:%d", i, j, set.attr_id);
    if (j == asked) {
      // Provisional: it is overwritten once enough values are found. With settings 1, 2 and 3 in
      // the table and 2 and 3 asked for, setting 1 leaves this code, then n reaches 2 and the
      // answer becomes stable.
      a->code = AVRC_RSP_NOT_IMPL;
      continue;
    }
    p_vals[n++] = {set.attr_id, set.cur_val};
    if (n == asked) {
      a->rsp.get_cur_app_val.num_val = n;
      a->rsp.get_cur_app_val.p_vals = p_vals;
      a->built = true;
      a->code = AVRC_RSP_IMPL_STBL;
      return;
    }
  }
}

// A setting text as the answer carries it: its length fits the one-byte field; an empty text is
// no text.
bool SettingText(UINT8 id, UINT16 charset, const char* p_text, tAVRC_APP_SETTING_TEXT* p_out) {
  if (p_text == nullptr) return false;
  // The scan is bounded in case the text has no terminator. A measured length of 300 is carried as
  // 255. The text is not copied: p_out points at the table's string.
  const size_t len = strnlen(p_text, BTUI_AV_META_BLOCK_SIZE);
  if (len == 0) return false;
  *p_out = {id, charset, static_cast<UINT8>(std::min<size_t>(len, 0xFF)),
            reinterpret_cast<UINT8*>(const_cast<char*>(p_text))};
  return true;
}

// The texts of the asked settings that have one, in the table's order.
void GetAttrTexts(UINT8 rc_handle, const tAVRC_COMMAND& cmd, Answer* a, tAVRC_APP_SETTING_TEXT* p_txt) {
  const tAVRC_GET_APP_ATTR_TXT_CMD& c = cmd.get_app_attr_txt;
  const int asked = std::min<int>(c.num_attr, AVRC_MAX_APP_ATTR_SIZE);
  const int sets = std::min<int>(btapp_rc_cb.pas.num_attr, BTUI_AV_PAS_MAX_ATTR);
  UINT8 n = 0;
  for (int i = 0; i < sets && n < AVRC_MAX_APP_ATTR_SIZE; ++i) {
    const tBTUI_AV_PAS_ATTR& set = btapp_rc_cb.pas.attr[i];
    // Asked ids that are missing from the table are passed over here; only a result without a
    // single text is refused.
    if (std::find(c.attrs, c.attrs + asked, set.attr_id) == c.attrs + asked) continue;
    if (SettingText(set.attr_id, CharsetOf(rc_handle), set.p_attr_text, &p_txt[n])) ++n;
  }
  if (n == 0) {
    a->code = AVRC_RSP_NOT_IMPL;
    return;
  }
  a->rsp.get_app_attr_txt.num_attr = n;
  a->rsp.get_app_attr_txt.p_attrs = p_txt;
  a->built = true;
  a->code = AVRC_RSP_IMPL_STBL;
}

// The texts of the asked values of one setting: an invalid value is a bad parameter, a valid one
// without a text in the table is left out.
void GetValueTexts(UINT8 rc_handle, const tAVRC_COMMAND& cmd, Answer* a, tAVRC_APP_SETTING_TEXT* p_txt) {
  const tAVRC_GET_APP_VAL_TXT_CMD& c = cmd.get_app_val_txt;
  const int asked = std::min<int>(c.num_val, AVRC_MAX_APP_ATTR_SIZE);
  const tBTUI_AV_PAS_ATTR* p_set = FindSetting(c.attr_id);
  UINT8 n = 0;
  for (int i = 0; i < asked; ++i) {
    const UINT8 v = c.vals[i];
    if (!btapp_rc_is_valid_attrib_value(c.attr_id, v)) {
      // Remembered but not final: it counts only if no text is found at all.
      a->status = AVRC_STS_BAD_PARAM;
      continue;
    }
    // Keeps v - 1 inside p_val_text. The lower end is covered by the validity check above, which
    // refuses 0.
    if (p_set == nullptr || v > BTUI_AV_PAS_MAX_VALUES) continue;
    if (SettingText(v, CharsetOf(rc_handle), p_set->p_val_text[v - 1], &p_txt[n])) ++n;
  }
  if (n == 0) {
    if (a->status == AVRC_STS_NO_ERROR) a->code = AVRC_RSP_NOT_IMPL;
    return;
  }
  // One usable text outweighs the invalid values. Asking attribute 2 for the values 9 and 2 marks
  // a bad parameter for 9, and if 2 has a text the answer carries it without an error.
  a->status = AVRC_STS_NO_ERROR;
  a->rsp.get_app_val_txt.num_attr = n;
  a->rsp.get_app_val_txt.p_attrs = p_txt;
  a->built = true;
  a->code = AVRC_RSP_IMPL_STBL;
}

// Validates the whole list before storing anything, so an invalid pair at the end cannot leave
// earlier ones applied.
void SetValues(const tAVRC_COMMAND& cmd, Answer* a) {
  const tAVRC_SET_APP_VALUE_CMD& c = cmd.set_app_val;
  const int n = c.p_vals != nullptr ? c.num_val : 0;
  for (int i = 0; i < n; ++i) {
    if (!SettingIdInRange(c.p_vals[i].attr_id)) {
      // Not implemented makes btapp_rc_handler return a vendor command's own payload, whereas a
      // bad value below is a rejection with a status.
      a->code = AVRC_RSP_NOT_IMPL;
      a->status = AVRC_STS_BAD_PARAM;
      return;
    }
    if (!btapp_rc_is_valid_attrib_value(c.p_vals[i].attr_id, c.p_vals[i].attr_val)) {
      a->status = AVRC_STS_BAD_PARAM;
      return;
    }
  }
  int found = 0;
  for (int i = 0; i < n; ++i) {
    if (tBTUI_AV_PAS_ATTR* p_set = FindSetting(c.p_vals[i].attr_id)) {
      p_set->cur_val = c.p_vals[i].attr_val;
      ++found;
    }
  }
  if (found == n) {
    a->code = AVRC_RSP_ACCEPT;
    // The change is announced after the acceptance has been sent, with the table's values as they
    // are then.
    a->notify_evt = AVRC_EVT_APP_SETTING_CHANGE;
  }
}

// Takes the first character set in the controller's order that is UTF-8 or ASCII. Later answers on
// this handle are labelled with it through CharsetOf. A list with neither is a bad parameter and
// leaves the earlier choice standing.
void InformCharset(UINT8 rc_handle, const tAVRC_COMMAND& cmd, Answer* a) {
  const int n = std::min<int>(cmd.inform_charset.num_id, AVRC_MAX_CHARSET_SIZE);
  for (int i = 0; i < n; ++i) {
    const UINT16 cs = cmd.inform_charset.charsets[i];
    if (cs == BTAPP_RC_CHARSET_UTF8 || cs == BTAPP_RC_CHARSET_ASCII) {
      if (ValidHandle(rc_handle)) btapp_rc_cb.charset[rc_handle] = cs;
      a->code = AVRC_RSP_ACCEPT;
      return;
    }
  }
  a->status = AVRC_STS_BAD_PARAM;
}

void GetElemAttrs(UINT8 rc_handle, const tAVRC_COMMAND& cmd, Answer* a, tAVRC_ATTR_ENTRY* p_attrs) {
  // Gives the media layer a chance to refresh the record before it is read below; the hook is
  // optional.
  if (btapp_media_seam.btui_av_read_cur_metadata != nullptr) btapp_media_seam.btui_av_read_cur_metadata();
  const tBTUI_AV_META_RECORD& meta = btui_av_meta_records[1];
  const tAVRC_GET_ELEM_ATTRS_CMD& c = cmd.get_elem_attrs;
  const int asked = c.num_attr == 0 ? kAllElemAttrs : std::min<int>(c.num_attr, AVRC_MAX_ELEM_ATTR_SIZE);
  APPL_TRACE_DEBUG("btapp_rc_proc_get_elem_attrs: %d", asked);
  UINT8 n = 0;
  for (int i = 0; i < asked; ++i) {
    // A count of 0 makes up the ids 1 to 8 itself. Id 8 is then dropped by the next check, because
    // the text array is used only for ids 1 to 7.
    const UINT32 id = c.num_attr == 0 ? static_cast<UINT32>(i + 1) : c.attrs[i];
    if (id < 1 || id > kMaxElemAttrId) continue;
    const char* p_text = meta.p_attr[id - 1];
    // Attributes without a text are left out; the request fails only if none remain.
    if (p_text == nullptr) continue;
    APPL_TRACE_DEBUG("btapp adding: %d", id);
    p_attrs[n].attr_id = id;
    p_attrs[n].name.charset_id = CharsetOf(rc_handle);
    p_attrs[n].name.str_len = static_cast<UINT16>(strnlen(p_text, BTUI_AV_META_BLOCK_SIZE));
    p_attrs[n].name.p_str = reinterpret_cast<UINT8*>(const_cast<char*>(p_text));
    ++n;
  }
  if (n == 0) {
    a->status = AVRC_STS_NOT_FOUND;
    return;
  }
  a->rsp.get_elem_attrs.num_attr = n;
  a->rsp.get_elem_attrs.p_attrs = p_attrs;
  a->built = true;
  a->code = AVRC_RSP_IMPL_STBL;
}

// Records the label first and then answers with the interim value. The same label is used again
// when btapp_rc_notify reports the change. An event number or handle out of range is not
// implemented.
void RegNotif(UINT8 rc_handle, UINT8 label, const tAVRC_COMMAND& cmd, Answer* a) {
  const UINT8 event_id = cmd.reg_notif.event_id;
  APPL_TRACE_DEBUG("btapp_rc_proc_reg_notif 0x%04x", event_id);
  if (!btapp_rc_register_event(rc_handle, event_id, label)) {
    a->code = AVRC_RSP_NOT_IMPL;
    return;
  }
  a->code = AVRC_RSP_INTERIM;
  a->rsp.reg_notif.event_id = event_id;
  // Passing false selects the interim form, in which a track change shows whether there is a track
  // at all but not which one.
  FillEventValue(rc_handle, event_id, false, &a->rsp.reg_notif.param);
  if (event_id == AVRC_EVT_TRACK_CHANGE && btapp_rc_cb.play_count != 0)
    std::memset(a->rsp.reg_notif.param.track, 0, AVRC_UID_SIZE);
  a->built = true;
}

// An unlisted player changes nothing. On success the new player takes effect at once for keys and
// features, while the announcement and the rejections wait until the answer is out.
void SetAddrPlayer(const tAVRC_COMMAND& cmd, Answer* a) {
  const UINT16 id = cmd.addr_player.player_id;
  APPL_TRACE_DEBUG("btapp_rc_proc_addr_player: %d", id);
  if (btapp_rc_find_player(id) == nullptr) {
    a->status = kStsInvalidPlayer;
    return;
  }
  btapp_rc_cb.addr_player = id;
  a->code = AVRC_RSP_ACCEPT;
  a->notify_evt = AVRC_EVT_ADDR_PLAYER_CHANGE;
  // Controllers that had registered for these events must register again after the switch.
  a->rej_mask = kAddrPlayerRejectMask;
}

void ChangePath(const tAVRC_COMMAND& cmd, Answer* a) {
  APPL_TRACE_DEBUG("btapp_rc_proc_chg_path");
  UINT32 n = 0;
  // The outcome travels in the status: the answer is built and its code is accept even when the
  // path could not be changed.
  a->status = btui_platform_rc_change_path(cmd.chg_path.direction, cmd.chg_path.folder_uid, &n);
  a->rsp.chg_path.num_items = n;
  a->built = true;
  a->code = AVRC_RSP_ACCEPT;
}

// The checks run from general to specific: the player is listed, it can be browsed, and it is the
// addressed one if it demands that. A failure leaves the browsed player as it was.
void SetBrowsedPlayer(UINT8 rc_handle, const tAVRC_COMMAND& cmd, Answer* a, tAVRC_NAME* p_folders) {
  const UINT16 id = cmd.br_player.player_id;
  APPL_TRACE_DEBUG("btapp_rc_proc_br_player: %d", id);
  if (btapp_rc_find_player(id) == nullptr) {
    a->status = kStsInvalidPlayer;
    return;
  }
  if (!btapp_rc_player_has_feature(id, BTAPP_RC_FEAT_BROWSING)) {
    a->status = kStsPlayerNotBrowsable;
    return;
  }
  if (btapp_rc_player_has_feature(id, BTAPP_RC_FEAT_BROWSE_WHEN_ADDRESSED) && btapp_rc_cb.addr_player != id) {
    a->status = kStsPlayerNotAddressed;
    return;
  }
  btapp_rc_cb.br_player = id;
  // Has to come before the depth, path and folder names are read from btui_rc_browse below.
  btui_platform_rc_build_path();
  tBTUI_RC_BROWSE& b = btui_rc_browse;
  APPL_TRACE_DEBUG("folder_depth: %d", b.depth);
  tAVRC_SET_BR_PLAYER_RSP& r = a->rsp.br_player;
  r.uid_counter = btapp_rc_cb.uid_counter;
  r.num_items = btui_platform_rc_count_items(b.cur_path);
  r.charset_id = CharsetOf(rc_handle);
  r.folder_depth = b.depth;
  // Bounded by the size of the caller's array as well as by the depth. The entries point at the
  // names in btui_rc_browse, which must not change before the packet is built.
  for (int i = 0; i < b.depth && i < BTUI_RC_MAX_DEPTH; ++i) {
    p_folders[i].str_len = b.folders[i].name_len;
    p_folders[i].p_str = reinterpret_cast<UINT8*>(b.folders[i].name);
  }
  r.p_folders = p_folders;
  a->built = true;
  a->code = AVRC_RSP_ACCEPT;
  a->rej_mask = kUidsChangedRejectMask;
}

// Scope 0 lists the players from the start index while the index is below the two listed ones
// and not beyond the end index; the folder scopes are not listed here.
void GetPlayerItems(UINT8 rc_handle, const tAVRC_COMMAND& cmd, Answer* a, tAVRC_ITEM* p_items,
                    tBTUI_RC_LISTING* p_listing) {
  const tAVRC_GET_ITEMS_CMD& c = cmd.get_items;
  APPL_TRACE_DEBUG("btapp_rc_proc_get_items scope:%d", c.scope);
  // The platform fills p_listing, which owns the entries; the answer only points at them. An empty
  // result is a range error just like a failed one.
  if (c.scope == 1 || c.scope == 3) {
    // The current folder or the now-playing list.
    const UINT8 sts = btui_platform_rc_get_items(CharsetOf(rc_handle), c.scope, c.start_item, c.end_item,
                                                 c.attr_count, c.p_attr_list, p_listing);
    if (sts != AVRC_STS_NO_ERROR || p_listing->items.empty()) {
      a->status = AVRC_STS_BAD_RANGE;
      return;
    }
    a->rsp.get_items.uid_counter = 0;
    a->rsp.get_items.item_count = static_cast<UINT16>(p_listing->items.size());
    a->rsp.get_items.p_item_list = p_listing->items.data();
    a->built = true;
    a->code = AVRC_RSP_ACCEPT;
    return;
  }
  // These commands belong to the browsing channel, where btapp_rc_handler turns not implemented
  // into a rejection.
  if (c.scope != kScopePlayerList) {
    a->code = AVRC_RSP_NOT_IMPL;
    return;
  }
  UINT16 n = 0;
  // Indexes count from 0 and the end is inclusive: 0 to 0 gives player 1, 1 to 5 gives player 2
  // alone, and a start of 2 gives nothing and so a range error. n cannot exceed kListedPlayers,
  // the size of p_items.
  for (UINT32 i = c.start_item; i < kListedPlayers && i <= c.end_item; ++i) {
    const tBTAPP_RC_PLAYER& pl = kPlayers[i];
    tAVRC_ITEM& item = p_items[n++];
    item.item_type = kItemPlayer;
    item.u.player.player_id = pl.player_id;
    item.u.player.major_type = pl.major_type;
    item.u.player.sub_type = 0;
    item.u.player.play_status = 0;
    std::memcpy(item.u.player.features, pl.features, AVRC_FEATURE_MASK_SIZE);
    item.u.player.name.charset_id = BTAPP_RC_CHARSET_UTF8;
    item.u.player.name.str_len = static_cast<UINT16>(std::strlen(pl.p_name));
    item.u.player.name.p_str = reinterpret_cast<UINT8*>(const_cast<char*>(pl.p_name));
  }
  if (n == 0) {
    a->status = AVRC_STS_BAD_RANGE;
    return;
  }
  a->rsp.get_items.uid_counter = btapp_rc_cb.uid_counter;
  a->rsp.get_items.item_count = n;
  a->rsp.get_items.p_item_list = p_items;
  a->built = true;
  a->code = AVRC_RSP_ACCEPT;
}

// Finds the item a scope-1 (tree) or scope-3 (now-playing) command names: false, with the answer's
// code or status set, when the scope is not served or the UID names no item.
bool FindItem(UINT8 scope, const UINT8* uid, Answer* a, std::string* p_path) {
  if (scope != 1 && scope != 3) {
    a->code = AVRC_RSP_NOT_IMPL;
    return false;
  }
  // UIDs in the now-playing list start with its folder number. Without this check a UID from
  // another folder would be accepted under scope 3.
  if (scope == 3 && uid[0] != kNowPlayingFolderId) {
    a->status = kStsNotExist;
    return false;
  }
  const UINT8 found = btui_platform_rc_get_item_name_by_uid(uid, p_path);
  // A folder gets its own status, so the controller can tell it from a UID that does not exist.
  if (found == BTUI_RC_UID_FOLDER) {
    a->status = kStsFolderItem;
    return false;
  }
  if (found != BTUI_RC_UID_ITEM) {
    a->status = kStsNotExist;
    return false;
  }
  return true;
}

// An item's attributes by its UID in the tree (scope 1) or the now-playing list (scope 3).
void GetItemAttrs(UINT8 rc_handle, const tAVRC_COMMAND& cmd, Answer* a, tAVRC_ATTR_ENTRY* p_attrs) {
  const tAVRC_GET_ATTRS_CMD& c = cmd.get_attrs;
  APPL_TRACE_DEBUG("btapp_rc_proc_get_item_attr scope:%d uid[0]:0x%02x", c.scope, c.uid[0]);
  // The folder listings hand out counter 0, so another value did not come from them.
  if (c.uid_counter != 0) {
    a->status = kStsUidChanged;
    return;
  }
  std::string path;
  if (!FindItem(c.scope, c.uid, a, &path)) return;
  // kAllElemAttrs is the size of the attrs array in btapp_rc_handler; the two have to change
  // together.
  const UINT8 n = btui_platform_rc_get_attrs(CharsetOf(rc_handle), c.attr_count, c.p_attr_list, p_attrs,
                                             kAllElemAttrs, path);
  if (n == 0) {
    // An answer has at least one attribute: none found is refused as element attributes are.
    a->status = AVRC_STS_NOT_FOUND;
    return;
  }
  a->rsp.get_attrs.attr_count = n;
  a->rsp.get_attrs.p_attr_list = p_attrs;
  a->built = true;
  a->code = AVRC_RSP_ACCEPT;
}

// Adds an item of the tree (scope 1) to the now-playing list through the streaming layer.
void AddToNowPlaying(const tAVRC_COMMAND& cmd, Answer* a) {
  const tAVRC_PLAY_ITEM_CMD& c = cmd.add_to_play;
  APPL_TRACE_DEBUG("btapp_rc_proc_add_to_now_play scope:%d", c.scope);
  if (c.scope != 1) {
    // Scopes 2 and 3 are answered as not implemented; other scopes except 1 are rejected with the
    // bad-scope status.
    if (c.scope == 2 || c.scope == 3) a->code = AVRC_RSP_NOT_IMPL;
    a->status = AVRC_STS_BAD_SCOPE;
    return;
  }
  std::string path, media, meta;
  const UINT8 found = btui_platform_rc_get_item_name_by_uid(c.uid, &path);
  if (found == BTUI_RC_UID_FOLDER) {
    a->status = kStsFolderItem;
    return;
  }
  // The item must be readable as well as present, since the streaming layer is given its media and
  // metadata strings rather than the UID.
  if (found != BTUI_RC_UID_ITEM || !btui_platform_rc_read_item(path, &media, &meta)) {
    a->status = kStsNotExist;
    return;
  }
  UINT8 sts = AVRC_STS_NO_ERROR;
  if (btapp_media_seam.btui_av_add_now_play_item != nullptr)
    sts = btapp_media_seam.btui_av_add_now_play_item(-1, media.c_str(), meta.c_str());
  a->code = sts == AVRC_STS_NO_ERROR ? AVRC_RSP_ACCEPT : AVRC_RSP_REJ;
  a->status = sts;
  APPL_TRACE_DEBUG("status:%d, rsp_code:%d", sts, a->code);
}

// Plays an item of the tree (scope 1) or of the now-playing list (scope 3) once the answer is out.
void PlayItem(const tAVRC_COMMAND& cmd, Answer* a) {
  const tAVRC_PLAY_ITEM_CMD& c = cmd.play_item;
  APPL_TRACE_DEBUG("btapp_rc_proc_play_item scope:%d, uid[0]:0x%02d, uid[7]:0x%02d, play_count:%d", c.scope, c.uid[0],
                   c.uid[AVRC_UID_SIZE - 1], btapp_rc_cb.play_count);
  std::string path;
  if (!FindItem(c.scope, c.uid, a, &path)) return;
  if (!btui_platform_rc_read_item(path, &a->media, &a->meta)) {
    a->status = kStsNotExist;
    return;
  }
  a->code = AVRC_RSP_ACCEPT;
  a->play = true;
  a->now_playing = c.scope == 3;
  a->uid_last = c.uid[AVRC_UID_SIZE - 1];
}

// Runs after the acceptance of PlayItem has been sent. The current stream and audio are stopped
// before the play list or its index changes.
void StartPlayItem(UINT8 rc_handle, const Answer& a) {
  btapp_av_stop_stream();
  btapp_media_seam.btui_av_audio_stop1();
  if (a.now_playing) {
    // The UID byte counts from 1 and the index from 0: byte 3 in a list of 5 selects index 2. A
    // byte outside the list keeps the current index, and that item is played.
    if (a.uid_last >= 1 && a.uid_last - 1 < btapp_rc_cb.play_count)
      btapp_rc_cb.cur_play_idx = static_cast<UINT16>(a.uid_last - 1);
  } else {
    // An item from the tree replaces the now-playing list, so it becomes the one entry to play.
    btapp_media_seam.btui_av_remove_now_playing_items();
    btapp_media_seam.btui_av_add_now_play_item(-1, a.media.c_str(), a.meta.c_str());
  }
  btapp_rc_play_cur_item(rc_handle);
}

void GetNumOfItems(const tAVRC_COMMAND& cmd, Answer* a) {
  const UINT8 scope = cmd.get_num_of_items.scope;
  APPL_TRACE_DEBUG("btapp_rc_proc_get_num_of_items scope %d", scope);
  // Scopes 1 to 3 count items below the platform's top path. An unknown scope returns before built
  // is set and so stays a rejection.
  const std::string top = btui_platform_rc_top_path();
  UINT32 n = 0;
  switch (scope) {
    case kScopePlayerList: n = 1; break;
    case 1: n = btui_platform_rc_count_items(top); break;
    case 2: n = btui_platform_rc_count_items(top + "01search\\"); break;
    case 3: n = btui_platform_rc_count_items(top + "02now_playing\\"); break;
    default: a->status = AVRC_STS_BAD_SCOPE; return;
  }
  a->rsp.get_num_of_items.uid_counter = 0;
  a->rsp.get_num_of_items.num_items = n;
  a->built = true;
  a->code = AVRC_RSP_ACCEPT;
}

// Handles the peer's answers to our own volume commands. An answer on a handle without an open
// link is ignored.
void ControllerResponse(const tBTA_AV_META_MSG* p_meta, tAVRC_MSG* p_msg, UINT8* p_scratch) {
  tBTUI_AV_AUDIO_ENT* p_ent = btui_av_get_audio_ent_by_rc_hndl(p_meta->rc_handle);
  if (p_ent == nullptr) return;
  tAVRC_RESPONSE rsp{};
  if (AVRC_ParsResponse(p_msg, &rsp, p_scratch, kScratchSize) == AVRC_STS_NO_ERROR) {
    if (rsp.pdu == kPduRegNotif && rsp.reg_notif.event_id == AVRC_EVT_VOLUME_CHANGE) {
      // A changed notification brings a new volume. The interim answer only confirms the
      // registration, so it frees pending_label and leaves the stored volume alone.
      if (p_meta->code == AVRC_RSP_CHANGED) p_ent->volume = rsp.reg_notif.param.volume;
      if (p_meta->code == AVRC_RSP_INTERIM) p_ent->pending_label = 0;
    } else if (rsp.pdu == 0x50) {
      // The volume the peer reports back is kept, which may differ from the one that was asked
      // for.
      p_ent->volume = rsp.volume.volume;
      p_ent->pending_label = 0;
    }
  }
  APPL_TRACE_DEBUG("current volume: %d", p_ent->volume);
}

}  // namespace

// Opens the current item first, because the reconfiguration check that follows is about that file.
// If the stream has to be reconfigured, the start is marked as pending and playback is not begun
// here; otherwise it begins at once. The media hooks used here must be installed beforehand.
void btapp_rc_play_cur_item(UINT8 rc_handle) {
  tBTUI_AV_AUDIO_ENT* p_ent = btui_av_get_audio_ent_by_rc_hndl(rc_handle);
  if (p_ent == nullptr) return;
  btapp_media_seam.btui_av_open_cur_item();
  // Handle 0 means no audio channel. The low five bits of the handle give the bit number, which
  // keeps the shift between 0 and 31.
  if (p_ent->av_handle != 0 && (btui_av_cb.audio_open_mask & (1u << (p_ent->av_handle & 0x1F))))
    bta_av_co_promote_incoming();
  if (bta_av_co_chk_reconfig_4file_chg()) {
    btapp_media_seam.btui_av_set_start_pending();
    bta_av_co_reconfig_4file();
    return;
  }
  btapp_media_seam.btui_av_recfg_done();
  btapp_av_rc_play(p_ent, FALSE);
}

void btapp_rc_handler(UINT8 event, const tBTA_AV_META_MSG* p_meta) {
  if (event == BTA_AV_REMOTE_CMD_EVT || p_meta == nullptr || p_meta->p_msg == nullptr) return;
  // Buffer for the parsers, shared by all calls. The parsed command can refer to it until the
  // answer is built, so this function must not be entered again or run on two threads at once.
  static UINT8 scratch[kScratchSize];
  tAVRC_MSG* p_msg = p_meta->p_msg;
  APPL_TRACE_DEBUG("btapp_rc_handler ctype: %d, opcode: x%x", p_msg->hdr.ctype, p_msg->hdr.opcode);
  // Responses belong to commands we sent; they go no further than the volume handling and are not
  // answered.
  if (AVRC_IS_RSP(p_msg->hdr.ctype)) {
    ControllerResponse(p_meta, p_msg, scratch);
    return;
  }
  const UINT8 h = p_meta->rc_handle;
  const bool browse = p_msg->hdr.opcode == AVRC_OP_BROWSE;
  const UINT16 f = btapp_rc_allowed_features();
  tAVRC_COMMAND cmd;
  // A PDU that is still 0 after a failed parse tells the error path below that the parser did not
  // get as far as the id.
  std::memset(&cmd, 0, sizeof cmd);
  tAVRC_STS sts = AVRC_ParsCommand(p_msg, &cmd, scratch, sizeof scratch);
  // The parser keeps the pairs of a SetPlayerApplicationSettingValue with an invalid one: the
  // handler tells an unknown attribute (not implemented) from a bad value. Likewise it keeps the
  // values of a GetPlayerApplicationSettingValueText, whose valid ones are answered.
  if (sts == AVRC_STS_BAD_PARAM && cmd.pdu == 0x14 && cmd.set_app_val.p_vals != nullptr) sts = AVRC_STS_NO_ERROR;
  if (sts == AVRC_STS_BAD_PARAM && cmd.pdu == 0x16 && cmd.get_app_val_txt.num_val != 0) sts = AVRC_STS_NO_ERROR;
  // Checked after parsing, because the PDU id is known only then. A command that the current
  // players do not admit is treated like an unknown one.
  if (sts == AVRC_STS_NO_ERROR && !btapp_rc_validate_pdu(f, cmd.pdu)) sts = AVRC_STS_BAD_CMD;
  if (sts != AVRC_STS_NO_ERROR) {
    APPL_TRACE_ERROR("* * * PARSING ERROR : %d opcode:x%x * * *", sts, p_msg->hdr.opcode);
    UINT8 pdu = cmd.pdu;
    // Takes the id from the first raw byte, so that the rejection still names the command. Both
    // the pointer and the length are checked, since the message may be empty.
    if (pdu == 0) {
      if (browse && p_msg->browse.p_browse_data != nullptr && p_msg->browse.browse_len != 0)
        pdu = p_msg->browse.p_browse_data[0];
      else if (!browse && p_msg->vendor.p_vendor_data != nullptr && p_msg->vendor.vendor_len != 0)
        pdu = p_msg->vendor.p_vendor_data[0];
    }
    // On the browsing channel an unknown or refused command is answered with the general reject
    // PDU instead of its own id.
    if (browse && sts == AVRC_STS_BAD_CMD) pdu = kPduGeneralReject;
    tAVRC_RESPONSE rsp{};
    rsp.rsp.pdu = pdu;
    rsp.rsp.status = sts;
    rsp.rsp.opcode = p_msg->hdr.opcode;
    BT_HDR* p_pkt = nullptr;
    if (AVRC_BldResponse(h, &rsp, &p_pkt) == AVRC_STS_NO_ERROR && p_pkt != nullptr)
      BTA_AvMetaRsp(h, p_meta->label, AVRC_RSP_REJ, p_pkt);
    return;
  }

  Answer a;
  a.rsp.pdu = cmd.pdu;
  a.rsp.rsp.opcode = p_msg->hdr.opcode;
  // The handlers store pointers to these arrays and to listing in the answer, so they must live
  // here until AVRC_BldResponse has run.
  tAVRC_APP_SETTING vals[AVRC_MAX_APP_ATTR_SIZE];
  tAVRC_APP_SETTING_TEXT texts[AVRC_MAX_APP_ATTR_SIZE];
  tAVRC_ATTR_ENTRY attrs[kAllElemAttrs];
  tAVRC_NAME folders[BTUI_RC_MAX_DEPTH];
  tAVRC_ITEM items[kListedPlayers];
  tBTUI_RC_LISTING listing;
  switch (cmd.pdu) {
    case 0x11: ListAttrs(&a); break;
    case 0x12: ListValues(cmd, &a); break;
    case 0x13: GetCurValues(cmd, &a, vals); break;
    case 0x14: SetValues(cmd, &a); break;
    case 0x15: GetAttrTexts(h, cmd, &a, texts); break;
    case 0x16: GetValueTexts(h, cmd, &a, texts); break;
    case 0x17: InformCharset(h, cmd, &a); break;
    // Accepted as it stands; nothing from the command is stored.
    case 0x18: a.code = AVRC_RSP_ACCEPT; break;
    case 0x20: GetElemAttrs(h, cmd, &a, attrs); break;
    case 0x30:
      a.rsp.get_play_status.song_len = btui_av_meta_records[1].song_len;
      a.rsp.get_play_status.song_pos = btapp_rc_cb.play_pos;
      a.rsp.get_play_status.play_status = btapp_rc_cb.play_status;
      a.built = true;
      a.code = AVRC_RSP_IMPL_STBL;
      break;
    case kPduRegNotif: RegNotif(h, p_meta->label, cmd, &a); break;
    case 0x60: SetAddrPlayer(cmd, &a); break;
    case 0x70: SetBrowsedPlayer(h, cmd, &a, folders); break;
    case 0x71: GetPlayerItems(h, cmd, &a, items, &listing); break;
    case 0x72: ChangePath(cmd, &a); break;
    case 0x73: GetItemAttrs(h, cmd, &a, attrs); break;
    case 0x74: PlayItem(cmd, &a); break;
    case 0x75: GetNumOfItems(cmd, &a); break;
    case 0x80: a.status = kStsNoSearch; break;
    case 0x90: AddToNowPlaying(cmd, &a); break;
    case 0x50:  // SetAbsoluteVolume: we are not the volume's target
    default:
      // The remaining browsing lists are not answered here.
      APPL_TRACE_DEBUG("unknown pdu: 0x%x", cmd.pdu);
      a.code = AVRC_RSP_NOT_IMPL;
      break;
  }
  // Outside the browsing channel, not implemented means returning the command's own payload, so no
  // response is built. On the browsing channel it becomes a rejection with the internal error
  // status.
  if (a.code == AVRC_RSP_NOT_IMPL) {
    if (!browse) {
      BTA_AvVendorRsp(h, p_meta->label, AVRC_RSP_NOT_IMPL, p_msg->vendor.p_vendor_data, p_msg->vendor.vendor_len,
                      p_msg->vendor.company_id);
      return;
    }
    a.built = false;
    a.status = AVRC_STS_INTERNAL_ERR;
    a.code = AVRC_RSP_REJ;
  }
  // Without a response of its own the packet needs just the id, the opcode and the status, so the
  // first two are set again here.
  if (!a.built) {
    a.rsp.rsp.pdu = cmd.pdu;
    a.rsp.rsp.opcode = p_msg->hdr.opcode;
  }
  // Set last for built and unbuilt answers alike, so handlers leave their result in Answer::status
  // and not in the response.
  a.rsp.rsp.status = a.status;
  BT_HDR* p_pkt = nullptr;
  tAVRC_STS built = AVRC_BldResponse(h, &a.rsp, &p_pkt);
  // A folder listing that does not fit one packet answers with the entries that do.
  const UINT16 listed = a.built && cmd.pdu == 0x71 ? a.rsp.get_items.item_count : 0;
  // Drops one entry at a time from the end: a listing of 5 is tried with 4, 3, 2 and 1. For other
  // PDUs listed is 0 and the loop does not run.
  for (UINT16 n = listed; built != AVRC_STS_NO_ERROR && n > 1; --n) {
    a.rsp.get_items.item_count = static_cast<UINT16>(n - 1);
    p_pkt = nullptr;
    built = AVRC_BldResponse(h, &a.rsp, &p_pkt);
  }
  if (built != AVRC_STS_NO_ERROR && a.built) {
    // An answer that cannot be built is refused, never left unanswered.
    APPL_TRACE_ERROR("btapp_rc_handler: answer to PDU 0x%02x not built (%d)", cmd.pdu, built);
    // The fields of the failed response are wiped, so that the rejection is built from the id,
    // opcode and status alone.
    std::memset(&a.rsp, 0, sizeof a.rsp);
    a.rsp.rsp.pdu = cmd.pdu;
    a.rsp.rsp.opcode = p_msg->hdr.opcode;
    a.rsp.rsp.status = AVRC_STS_INTERNAL_ERR;
    a.code = AVRC_RSP_REJ;
    // A command that is now refused must not start playback or announce a change.
    a.play = false;
    a.notify_evt = 0;
    p_pkt = nullptr;
    built = AVRC_BldResponse(h, &a.rsp, &p_pkt);
  }
  if (built == AVRC_STS_NO_ERROR && p_pkt != nullptr) {
    BTA_AvMetaRsp(h, p_meta->label, a.code, p_pkt);
  }
  // The answer goes first, then playback, then the change, then the rejections. After a player
  // switch the controller thus sees the acceptance and the new player before its old registrations
  // are rejected.
  if (a.play) StartPlayItem(h, a);
  if (a.notify_evt != 0) btapp_rc_send_notification(a.notify_evt);
  // Bit e stands for event e + 1, so bit 7 of 0x19F rejects event 8. The rejections reach all
  // registered handles, not just the one that sent the command.
  for (int e = 0; e < BTAPP_RC_NUM_EVENTS; ++e) {
    if ((a.rej_mask & (1u << e)) == 0) continue;
    APPL_TRACE_DEBUG("%d/x%04x rej_evt_mask:x%04x", e + 1, 1u << e, a.rej_mask);
    btapp_rc_reject_notification(static_cast<UINT8>(e + 1));
  }
}
