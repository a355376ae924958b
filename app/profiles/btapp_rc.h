// The AVRCP target of the AV source: its media players and their feature bits, the answers to the
// peer's pass-through keys, which metadata PDUs the configured features admit, the player
// application setting values it takes, the labels of each audio entry, and the event
// registrations with their one-time notifications.
//
// Threads: the BTU task (AV callback); notifications raised by the players may come from the
// application task or the media clock. The tables are shared without a lock (GKI runs one task at
// a time).
#pragma once

#include "app/profiles/btapp_av.h"
#include "host/btui_cfg_av_meta.h"
#include "base/bt_types.h"
#include "bta/av/bta_av_api.h"

constexpr int BTAPP_RC_NUM_HANDLES = 7;
constexpr int BTAPP_RC_NUM_EVENTS = 13;  // event ids 1-13 are registered
constexpr int BTAPP_RC_LABEL_SLOTS = 14;
constexpr UINT8 BTAPP_RC_LABEL_NONE = 0xFF;
constexpr UINT16 BTAPP_RC_CHARSET_UTF8 = 106;
constexpr UINT16 BTAPP_RC_CHARSET_ASCII = 3;
constexpr int BTAPP_RC_FEATURE_BYTES = 16;
constexpr int BTAPP_RC_NUM_SETTINGS = 8;
constexpr UINT8 BTAPP_RC_VOLUME_DEFAULT = 50;

// Play status.
constexpr UINT8 BTAPP_RC_PLAY_STOPPED = 0;
constexpr UINT8 BTAPP_RC_PLAY_PLAYING = 1;
constexpr UINT8 BTAPP_RC_PLAY_PAUSED = 2;

// Player feature bits.
constexpr int BTAPP_RC_FEAT_ADV_CTRL = 58;
constexpr int BTAPP_RC_FEAT_BROWSING = 59;
constexpr int BTAPP_RC_FEAT_BROWSE_WHEN_ADDRESSED = 63;

// "AV_FEATURES" bits the target looks at.
constexpr UINT16 BTAPP_AV_FEAT_BROWSE = 0x0010;
constexpr UINT16 BTAPP_AV_FEAT_METADATA = 0x0040;
constexpr UINT16 BTAPP_AV_FEAT_ADV_CTRL = 0x0200;

struct tBTAPP_RC_PLAYER {
  UINT16 player_id;
  UINT8 major_type;
  UINT8 features[BTAPP_RC_FEATURE_BYTES];
  const char* p_name;
};

struct tBTAPP_RC_REG {
  UINT16 evt_mask;  // bit id-1 per event id
  UINT8 labels[BTAPP_RC_LABEL_SLOTS];
};

struct tBTAPP_RC_CB {
  tBTAPP_RC_REG regs[BTAPP_RC_NUM_HANDLES];
  UINT16 charset[BTAPP_RC_NUM_HANDLES];
  tBTUI_AV_PAS_TABLE pas;  // from metadata.dat
  char pas_text[BTUI_AV_PAS_TEXT_AREA_SIZE];
  UINT8 play_status;
  UINT32 play_pos;  // nothing sets it
  UINT8 battery_status;
  UINT8 system_status;
  UINT16 addr_player;
  UINT16 br_player;
  UINT16 uid_counter;
  UINT16 play_count;    // items of the now-playing list
  UINT16 cur_play_idx;  // the playing item's index in it
};
extern tBTAPP_RC_CB btapp_rc_cb;

// The listed players (1 and 2), then the one that is never found (3).
const tBTAPP_RC_PLAYER* btapp_rc_find_player(UINT16 player_id);
// Bit n of byte n/8 of the player's feature bytes; unknown players have 00 00 00 18 00 07.
BOOLEAN btapp_rc_player_has_feature(UINT16 player_id, int bit);

// Reads the settings table from metadata.dat; addressed and browsed player 1, UID counter 0; the
// browsing root.
void btapp_rc_init();
void btapp_rc_reset_players();
void btapp_rc_reset_ent(tBTUI_AV_AUDIO_ENT* p_ent);
void btapp_rc_next_label(tBTUI_AV_AUDIO_ENT* p_ent);

// The answer code to a pass-through key from the addressed player's features: 9 or 8.
UINT8 btapp_rc_pass_rsp_code(UINT8 rc_id);
// Answers a pass-through command the stack already sent the interim answer for (command type 15).
void btapp_rc_pass_cmd(const tBTA_AV_REMOTE_CMD* p_cmd);

// The "AV_FEATURES" bits the players in use allow.
UINT16 btapp_rc_allowed_features();
BOOLEAN btapp_rc_validate_pdu(UINT16 features, UINT8 pdu);
BOOLEAN btapp_rc_is_valid_attrib_value(UINT8 attr_id, UINT8 value);

// A metadata message of the AV callback (event 17; event 10, pass-through, is not handled here):
// a controller's command answered, or the response to our own volume command.
void btapp_rc_handler(UINT8 event, const tBTA_AV_META_MSG* p_meta);
// Plays the current now-playing item on the stream of the RC handle's entry: reconfigured first
// when the item's codec differs from a configured stream's.
void btapp_rc_play_cur_item(UINT8 rc_handle);

// Records a registration of `event_id` (1-13) under the RC handle with its label; FALSE (nothing
// recorded) for other ids or handles.
BOOLEAN btapp_rc_register_event(UINT8 rc_handle, UINT8 event_id, UINT8 label);
// Answers every registration of the event once (code 13 changed, or 10 rejected with status
// 0x16) and frees it.
void btapp_rc_notify(UINT8 event_id, UINT8 code);
void btapp_rc_send_notification(UINT8 event_id);
void btapp_rc_reject_notification(UINT8 event_id);
void btapp_rc_set_play_status(UINT8 status);
// The audio entry holding an open AVRCP link with the handle, else the RC-only entry while it
// holds one; null when none.
tBTUI_AV_AUDIO_ENT* btui_av_get_audio_ent_by_rc_hndl(UINT8 rc_handle);
