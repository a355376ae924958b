// AVRCP metadata, browsing and group-navigation PDUs: their ids and status values, the command and
// response records, and the codec that turns records into packets for AVRC_MsgReq and received
// message records back into records. Parameters are big-endian, laid out as AVRCP 1.6 defines them.
#pragma once

#include "base/bt_types.h"
#include "gki/gki.h"
#include "stack/avrc/avrc_api.h"

// PDU ids. 0x00 and 0x01 are the group-navigation ids carried in a pass-through frame.
constexpr UINT8 AVRC_PDU_NEXT_GROUP = 0x00;
constexpr UINT8 AVRC_PDU_PREV_GROUP = 0x01;
constexpr UINT8 AVRC_PDU_GET_CAPABILITIES = 0x10;
constexpr UINT8 AVRC_PDU_LIST_PLAYER_APP_ATTR = 0x11;
constexpr UINT8 AVRC_PDU_LIST_PLAYER_APP_VALUES = 0x12;
constexpr UINT8 AVRC_PDU_GET_CUR_PLAYER_APP_VALUE = 0x13;
constexpr UINT8 AVRC_PDU_SET_PLAYER_APP_VALUE = 0x14;
constexpr UINT8 AVRC_PDU_GET_PLAYER_APP_ATTR_TEXT = 0x15;
constexpr UINT8 AVRC_PDU_GET_PLAYER_APP_VALUE_TEXT = 0x16;
constexpr UINT8 AVRC_PDU_INFORM_DISPLAY_CHARSET = 0x17;
constexpr UINT8 AVRC_PDU_INFORM_BATTERY_STAT_OF_CT = 0x18;
constexpr UINT8 AVRC_PDU_GET_ELEMENT_ATTR = 0x20;
constexpr UINT8 AVRC_PDU_GET_PLAY_STATUS = 0x30;
constexpr UINT8 AVRC_PDU_REGISTER_NOTIFICATION = 0x31;
constexpr UINT8 AVRC_PDU_SET_ABSOLUTE_VOLUME = 0x50;
constexpr UINT8 AVRC_PDU_SET_ADDRESSED_PLAYER = 0x60;
constexpr UINT8 AVRC_PDU_SET_BROWSED_PLAYER = 0x70;
constexpr UINT8 AVRC_PDU_GET_FOLDER_ITEMS = 0x71;
constexpr UINT8 AVRC_PDU_CHANGE_PATH = 0x72;
constexpr UINT8 AVRC_PDU_GET_ITEM_ATTRIBUTES = 0x73;
constexpr UINT8 AVRC_PDU_PLAY_ITEM = 0x74;
constexpr UINT8 AVRC_PDU_GET_TOTAL_NUM_OF_ITEMS = 0x75;
constexpr UINT8 AVRC_PDU_SEARCH = 0x80;
constexpr UINT8 AVRC_PDU_ADD_TO_NOW_PLAYING = 0x90;
// General reject, the browsing answer to a PDU the target does not know.
constexpr UINT8 AVRC_PDU_GENERAL_REJECT = 0xA0;

// AVRCP status values (AVRC_STS_*, in the shared header) as the codecs return them.
typedef UINT8 tAVRC_STS;

// GetCapabilities capability ids.
constexpr UINT8 AVRC_CAP_COMPANY_ID = 0x02;
constexpr UINT8 AVRC_CAP_EVENTS_SUPPORTED = 0x03;

// Notification events.
constexpr UINT8 AVRC_EVT_PLAY_STATUS_CHANGE = 0x01;
constexpr UINT8 AVRC_EVT_TRACK_CHANGE = 0x02;
constexpr UINT8 AVRC_EVT_TRACK_REACHED_END = 0x03;
constexpr UINT8 AVRC_EVT_TRACK_REACHED_START = 0x04;
constexpr UINT8 AVRC_EVT_PLAY_POS_CHANGED = 0x05;
constexpr UINT8 AVRC_EVT_BATTERY_STATUS_CHANGE = 0x06;
constexpr UINT8 AVRC_EVT_SYSTEM_STATUS_CHANGE = 0x07;
constexpr UINT8 AVRC_EVT_APP_SETTING_CHANGE = 0x08;
constexpr UINT8 AVRC_EVT_NOW_PLAYING_CHANGE = 0x09;
constexpr UINT8 AVRC_EVT_AVAL_PLAYERS_CHANGE = 0x0A;
constexpr UINT8 AVRC_EVT_ADDR_PLAYER_CHANGE = 0x0B;
constexpr UINT8 AVRC_EVT_UIDS_CHANGE = 0x0C;
constexpr UINT8 AVRC_EVT_VOLUME_CHANGE = 0x0D;
constexpr UINT8 AVRC_NUM_NOTIF_EVENTS = 0x0D;

// Value ranges checked by the codecs.
constexpr UINT8 AVRC_PLAYSTATE_ERROR = 0x04;  // the highest play status
constexpr UINT8 AVRC_PLAYSTATE_ERROR_UNKNOWN = 0xFF;
constexpr UINT8 AVRC_BATTERY_STATUS_FULL_CHARGE = 0x04;  // the highest battery status
constexpr UINT8 AVRC_SYSTEM_STATUS_UNPLUGGED = 0x02;  // the highest system status
constexpr UINT8 AVRC_MAX_VOLUME = 0x7F;
constexpr UINT8 AVRC_SCOPE_PLAYER_LIST = 0x00;
constexpr UINT8 AVRC_SCOPE_NOW_PLAYING = 0x03;  // the highest scope
constexpr UINT8 AVRC_DIR_UP = 0x00;
constexpr UINT8 AVRC_DIR_DOWN = 0x01;
constexpr UINT8 AVRC_MEDIA_ATTR_ID_TITLE = 0x01;
constexpr UINT8 AVRC_MEDIA_ATTR_ID_PLAYING_TIME = 0x07;  // the highest media attribute id
// Player application setting attributes 1-4 are defined; 0x80-0xFF are the player's own.
constexpr UINT8 AVRC_PLAYER_SETTING_EQUALIZER = 0x01;
constexpr UINT8 AVRC_PLAYER_SETTING_REPEAT = 0x02;
constexpr UINT8 AVRC_PLAYER_SETTING_SHUFFLE = 0x03;
constexpr UINT8 AVRC_PLAYER_SETTING_SCAN = 0x04;
constexpr UINT8 AVRC_PLAYER_SETTING_LOW_MENU_EXT = 0x80;
// A GetFolderItems attribute count that asks for no attributes at all.
constexpr UINT8 AVRC_FOLDER_ITEMS_NO_ATTRS = 0xFF;
// Browsing item types.
constexpr UINT8 AVRC_ITEM_PLAYER = 0x01;
constexpr UINT8 AVRC_ITEM_FOLDER = 0x02;
constexpr UINT8 AVRC_ITEM_MEDIA = 0x03;
constexpr UINT8 AVRC_MEDIA_PLAYER_MAJOR_TYPE_MAX = 0x0F;
constexpr UINT8 AVRC_MEDIA_PLAYER_SUB_TYPE_MAX = 0x03;
constexpr UINT8 AVRC_FOLDER_TYPE_MAX = 0x06;
constexpr UINT8 AVRC_MEDIA_TYPE_MAX = 0x01;

constexpr int AVRC_UID_SIZE = 8;
typedef UINT8 tAVRC_UID[AVRC_UID_SIZE];
constexpr int AVRC_FEATURE_MASK_SIZE = 16;

// Capacities of the records' inline lists. A parser keeps at most this many entries; a builder
// refuses a record whose count is larger.
constexpr UINT8 AVRC_MAX_APP_ATTR_SIZE = 16;       // ids of PDUs 0x11, 0x12, 0x13, 0x15, 0x16
constexpr UINT8 AVRC_MAX_CHARSET_SIZE = 16;        // character sets of 0x17
constexpr UINT8 AVRC_MAX_ELEM_ATTR_SIZE = 8;       // attribute ids of 0x20
constexpr UINT8 AVRC_CAP_MAX_NUM_COMP_ID = 4;      // company ids of a 0x10 response
constexpr UINT8 AVRC_CAP_MAX_NUM_EVT_ID = 16;      // event ids of a 0x10 response
constexpr UINT8 AVRC_MAX_APP_SETTINGS = 8;         // settings of an event-8 notification

// Built packets: a GetElementAttributes response takes a browsing-sized buffer; the packet's
// layer_specific tells metadata and group navigation from browsing.
constexpr UINT16 AVRC_ELEM_ATTRS_RSP_BUF_SIZE = AVRC_BROWSE_BUF_SIZE;
constexpr UINT16 AVRC_LS_META = 1;
constexpr UINT16 AVRC_LS_BROWSE = 2;

// Common head of every command and response record.
#define AVRC_RECORD_HEAD \
  UINT8 pdu;             \
  tAVRC_STS status;      \
  UINT8 opcode

struct tAVRC_APP_SETTING {
  UINT8 attr_id;
  UINT8 attr_val;
};

// A string with its character set, as lists and items carry it.
struct tAVRC_FULL_NAME {
  UINT16 charset_id;
  UINT16 str_len;
  UINT8* p_str;
};

struct tAVRC_NAME {
  UINT16 str_len;
  UINT8* p_str;
};

// An attribute of a media element (GetElementAttributes, GetItemAttributes, folder items).
struct tAVRC_ATTR_ENTRY {
  UINT32 attr_id;
  tAVRC_FULL_NAME name;
};

// A player application setting attribute or value text.
struct tAVRC_APP_SETTING_TEXT {
  UINT8 attr_id;
  UINT16 charset_id;
  UINT8 str_len;
  UINT8* p_str;
};

// ---------------------------------------------------------------------------------------------
// Command records
struct tAVRC_CMD {
  AVRC_RECORD_HEAD;
};
struct tAVRC_GET_CAPS_CMD {
  AVRC_RECORD_HEAD;
  UINT8 capability_id;
};
struct tAVRC_LIST_APP_VALUES_CMD {
  AVRC_RECORD_HEAD;
  UINT8 attr_id;
};
// 0x13 and 0x15.
struct tAVRC_GET_CUR_APP_VALUE_CMD {
  AVRC_RECORD_HEAD;
  UINT8 num_attr;
  UINT8 attrs[AVRC_MAX_APP_ATTR_SIZE];
};
typedef tAVRC_GET_CUR_APP_VALUE_CMD tAVRC_GET_APP_ATTR_TXT_CMD;
struct tAVRC_SET_APP_VALUE_CMD {
  AVRC_RECORD_HEAD;
  UINT8 num_val;
  tAVRC_APP_SETTING* p_vals;
};
struct tAVRC_GET_APP_VAL_TXT_CMD {
  AVRC_RECORD_HEAD;
  UINT8 attr_id;
  UINT8 num_val;
  UINT8 vals[AVRC_MAX_APP_ATTR_SIZE];
};
struct tAVRC_INFORM_CHARSET_CMD {
  AVRC_RECORD_HEAD;
  UINT8 num_id;
  UINT16 charsets[AVRC_MAX_CHARSET_SIZE];
};
struct tAVRC_BATTERY_STATUS_CMD {
  AVRC_RECORD_HEAD;
  UINT8 battery_status;
};
struct tAVRC_GET_ELEM_ATTRS_CMD {
  AVRC_RECORD_HEAD;
  UINT8 num_attr;
  UINT32 attrs[AVRC_MAX_ELEM_ATTR_SIZE];
};
struct tAVRC_REG_NOTIF_CMD {
  AVRC_RECORD_HEAD;
  UINT8 event_id;
  UINT32 param;  // playback interval
};
// 0x40 and 0x41.
struct tAVRC_NEXT_CMD {
  AVRC_RECORD_HEAD;
  UINT8 target_pdu;
};
struct tAVRC_SET_VOLUME_CMD {
  AVRC_RECORD_HEAD;
  UINT8 volume;
};
// 0x60 and 0x70.
struct tAVRC_SET_PLAYER_CMD {
  AVRC_RECORD_HEAD;
  UINT16 player_id;
};
struct tAVRC_GET_ITEMS_CMD {
  AVRC_RECORD_HEAD;
  UINT8 scope;
  UINT32 start_item;
  UINT32 end_item;
  UINT8 attr_count;
  UINT32* p_attr_list;
};
struct tAVRC_CHG_PATH_CMD {
  AVRC_RECORD_HEAD;
  UINT16 uid_counter;
  UINT8 direction;
  tAVRC_UID folder_uid;
};
struct tAVRC_GET_ATTRS_CMD {
  AVRC_RECORD_HEAD;
  UINT8 scope;
  tAVRC_UID uid;
  UINT16 uid_counter;
  UINT8 attr_count;
  UINT32* p_attr_list;
};
// 0x74 and 0x90.
struct tAVRC_PLAY_ITEM_CMD {
  AVRC_RECORD_HEAD;
  UINT8 scope;
  tAVRC_UID uid;
  UINT16 uid_counter;
};
struct tAVRC_GET_NUM_OF_ITEMS_CMD {
  AVRC_RECORD_HEAD;
  UINT8 scope;
};
struct tAVRC_SEARCH_CMD {
  AVRC_RECORD_HEAD;
  tAVRC_FULL_NAME string;
};

union tAVRC_COMMAND {
  UINT8 pdu;
  tAVRC_CMD cmd;
  tAVRC_GET_CAPS_CMD get_caps;
  tAVRC_CMD list_app_attr;
  tAVRC_LIST_APP_VALUES_CMD list_app_values;
  tAVRC_GET_CUR_APP_VALUE_CMD get_cur_app_val;
  tAVRC_SET_APP_VALUE_CMD set_app_val;
  tAVRC_GET_APP_ATTR_TXT_CMD get_app_attr_txt;
  tAVRC_GET_APP_VAL_TXT_CMD get_app_val_txt;
  tAVRC_INFORM_CHARSET_CMD inform_charset;
  tAVRC_BATTERY_STATUS_CMD inform_battery_status;
  tAVRC_GET_ELEM_ATTRS_CMD get_elem_attrs;
  tAVRC_CMD get_play_status;
  tAVRC_REG_NOTIF_CMD reg_notif;
  tAVRC_NEXT_CMD continu;
  tAVRC_NEXT_CMD abort;
  tAVRC_SET_VOLUME_CMD volume;
  tAVRC_SET_PLAYER_CMD addr_player;
  tAVRC_SET_PLAYER_CMD br_player;
  tAVRC_GET_ITEMS_CMD get_items;
  tAVRC_CHG_PATH_CMD chg_path;
  tAVRC_GET_ATTRS_CMD get_attrs;
  tAVRC_PLAY_ITEM_CMD play_item;
  tAVRC_GET_NUM_OF_ITEMS_CMD get_num_of_items;
  tAVRC_SEARCH_CMD search;
  tAVRC_PLAY_ITEM_CMD add_to_play;
};

// ---------------------------------------------------------------------------------------------
// Response records
struct tAVRC_RSP {
  AVRC_RECORD_HEAD;
};
struct tAVRC_GET_CAPS_RSP {
  AVRC_RECORD_HEAD;
  UINT8 capability_id;
  UINT8 count;
  union {
    UINT32 company_id[AVRC_CAP_MAX_NUM_COMP_ID];
    UINT8 event_id[AVRC_CAP_MAX_NUM_EVT_ID];
  } param;
};
struct tAVRC_LIST_APP_ATTR_RSP {
  AVRC_RECORD_HEAD;
  UINT8 num_attr;
  UINT8 attrs[AVRC_MAX_APP_ATTR_SIZE];
};
struct tAVRC_LIST_APP_VALUES_RSP {
  AVRC_RECORD_HEAD;
  UINT8 num_val;
  UINT8 vals[AVRC_MAX_APP_ATTR_SIZE];
};
struct tAVRC_GET_CUR_APP_VALUE_RSP {
  AVRC_RECORD_HEAD;
  UINT8 num_val;
  tAVRC_APP_SETTING* p_vals;
};
// 0x15 and 0x16.
struct tAVRC_GET_APP_ATTR_TXT_RSP {
  AVRC_RECORD_HEAD;
  UINT8 num_attr;
  tAVRC_APP_SETTING_TEXT* p_attrs;
};
struct tAVRC_GET_ELEM_ATTRS_RSP {
  AVRC_RECORD_HEAD;
  UINT8 num_attr;
  tAVRC_ATTR_ENTRY* p_attrs;
};
struct tAVRC_GET_PLAY_STATUS_RSP {
  AVRC_RECORD_HEAD;
  UINT32 song_len;
  UINT32 song_pos;
  UINT8 play_status;
};
struct tAVRC_PLAYER_APP_PARAM {
  UINT8 num_attr;
  UINT8 attr_id[AVRC_MAX_APP_SETTINGS];
  UINT8 attr_value[AVRC_MAX_APP_SETTINGS];
};
struct tAVRC_ADDR_PLAYER_PARAM {
  UINT16 player_id;
  UINT16 uid_counter;
};
union tAVRC_NOTIF_RSP_PARAM {
  UINT8 play_status;
  tAVRC_UID track;
  UINT32 play_pos;
  UINT8 battery_status;
  UINT8 system_status;
  tAVRC_PLAYER_APP_PARAM player_setting;
  tAVRC_ADDR_PLAYER_PARAM addr_player;
  UINT16 uid_counter;
  UINT8 volume;
};
struct tAVRC_REG_NOTIF_RSP {
  AVRC_RECORD_HEAD;
  UINT8 event_id;
  tAVRC_NOTIF_RSP_PARAM param;
};
struct tAVRC_SET_VOLUME_RSP {
  AVRC_RECORD_HEAD;
  UINT8 volume;
};
// 0x60, 0x74 and 0x90: the one status parameter.
struct tAVRC_STATUS_PARAM_RSP {
  AVRC_RECORD_HEAD;
  UINT8 status_param;
};
struct tAVRC_SET_BR_PLAYER_RSP {
  AVRC_RECORD_HEAD;
  UINT16 uid_counter;
  UINT32 num_items;
  UINT16 charset_id;
  UINT8 folder_depth;
  tAVRC_NAME* p_folders;
};

struct tAVRC_ITEM_PLAYER {
  UINT16 player_id;
  UINT8 major_type;
  UINT32 sub_type;
  UINT8 play_status;
  UINT8 features[AVRC_FEATURE_MASK_SIZE];
  tAVRC_FULL_NAME name;
};
struct tAVRC_ITEM_FOLDER {
  tAVRC_UID uid;
  UINT8 type;
  UINT8 playable;
  tAVRC_FULL_NAME name;
};
struct tAVRC_ITEM_MEDIA {
  tAVRC_UID uid;
  UINT8 type;
  tAVRC_FULL_NAME name;
  UINT8 attr_count;
  tAVRC_ATTR_ENTRY* p_attr_list;
};
struct tAVRC_ITEM {
  UINT8 item_type;
  union {
    tAVRC_ITEM_PLAYER player;
    tAVRC_ITEM_FOLDER folder;
    tAVRC_ITEM_MEDIA media;
  } u;
};

struct tAVRC_GET_ITEMS_RSP {
  AVRC_RECORD_HEAD;
  UINT16 uid_counter;
  UINT16 item_count;
  tAVRC_ITEM* p_item_list;
};
struct tAVRC_CHG_PATH_RSP {
  AVRC_RECORD_HEAD;
  UINT32 num_items;
};
struct tAVRC_GET_ATTRS_RSP {
  AVRC_RECORD_HEAD;
  UINT8 attr_count;
  tAVRC_ATTR_ENTRY* p_attr_list;
};
// 0x75 and 0x80.
struct tAVRC_SEARCH_RSP {
  AVRC_RECORD_HEAD;
  UINT16 uid_counter;
  UINT32 num_items;
};

union tAVRC_RESPONSE {
  UINT8 pdu;
  tAVRC_RSP rsp;
  tAVRC_GET_CAPS_RSP get_caps;
  tAVRC_LIST_APP_ATTR_RSP list_app_attr;
  tAVRC_LIST_APP_VALUES_RSP list_app_values;
  tAVRC_GET_CUR_APP_VALUE_RSP get_cur_app_val;
  tAVRC_RSP set_app_val;
  tAVRC_GET_APP_ATTR_TXT_RSP get_app_attr_txt;
  tAVRC_GET_APP_ATTR_TXT_RSP get_app_val_txt;
  tAVRC_RSP inform_charset;
  tAVRC_RSP inform_battery_status;
  tAVRC_GET_ELEM_ATTRS_RSP get_elem_attrs;
  tAVRC_GET_PLAY_STATUS_RSP get_play_status;
  tAVRC_REG_NOTIF_RSP reg_notif;
  tAVRC_RSP continu;
  tAVRC_RSP abort;
  tAVRC_SET_VOLUME_RSP volume;
  tAVRC_STATUS_PARAM_RSP addr_player;
  tAVRC_SET_BR_PLAYER_RSP br_player;
  tAVRC_GET_ITEMS_RSP get_items;
  tAVRC_CHG_PATH_RSP chg_path;
  tAVRC_GET_ATTRS_RSP get_attrs;
  tAVRC_STATUS_PARAM_RSP play_item;
  tAVRC_SEARCH_RSP get_num_of_items;
  tAVRC_SEARCH_RSP search;
  tAVRC_STATUS_PARAM_RSP add_to_play;
};

// ---------------------------------------------------------------------------------------------
// Codec API

// Builds the command of `p_cmd` into `*pp_pkt`, taking a packet when it is null. 0x04 on success;
// on failure a packet this call took is freed and `*pp_pkt` cleared, one given by the caller kept.
tAVRC_STS AVRC_BldCommand(tAVRC_COMMAND* p_cmd, BT_HDR** pp_pkt);
// Builds the response (a rejection when its status is not 0x04). `handle` names the connection
// whose browsing MTU limits a browsing response.
tAVRC_STS AVRC_BldResponse(UINT8 handle, tAVRC_RESPONSE* p_rsp, BT_HDR** pp_pkt);
// Parse a received message record. Lists and strings go into the decode buffer `p_buf` of
// `buf_len` bytes, which the result then refers to.
tAVRC_STS AVRC_ParsCommand(tAVRC_MSG* p_msg, tAVRC_COMMAND* p_result, UINT8* p_buf, UINT16 buf_len);
tAVRC_STS AVRC_ParsResponse(tAVRC_MSG* p_msg, tAVRC_RESPONSE* p_result, UINT8* p_buf, UINT16 buf_len);

// Validity helpers shared by the two codecs.
BOOLEAN AVRC_IsValidAvcType(UINT8 pdu_id, UINT8 avc_type);
BOOLEAN AVRC_IsValidPlayerAttr(UINT8 attr);
BOOLEAN avrc_is_valid_player_attrib_value(UINT8 attr, UINT8 value);
UINT8 avrc_opcode_from_pdu(UINT8 pdu);
BOOLEAN avrc_is_valid_opcode(UINT8 opcode);
// Group navigation in a pass-through message: 0x04 and the navigation id, else 0x00.
tAVRC_STS avrc_pars_group_nav(tAVRC_MSG* p_msg, UINT16* p_nav_id);

// The peer's browsing MTU for `handle`, which the AVRCP layer's install function points at
// AVCTP. Without it a browsing response is limited by its buffer alone.
typedef UINT16(tAVRC_BROWSE_MTU_CBACK)(UINT8 handle);
void avrc_set_browse_mtu_cback(tAVRC_BROWSE_MTU_CBACK* p_cback);
