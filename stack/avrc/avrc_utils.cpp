// Validity checks shared by the AVRCP command and response codecs, the channel of each PDU, group
// navigation in a pass-through frame, the start of a built packet, and the browsing MTU source.
#include "stack/avrc/avrc_codec_int.h"

UINT8 avrc_codec_trace_level = BT_TRACE_LEVEL_DEBUG;

namespace {

// While this is null, avrc_browse_limit sets no limit of its own.
tAVRC_BROWSE_MTU_CBACK* avrc_browse_mtu_cback = nullptr;

// Group navigation: vendor-unique pass-through of 5 data bytes, the metadata company id, then the id.
constexpr UINT8 AVRC_GROUP_NAV_DATA_LEN = 5;

}  // namespace

BOOLEAN AVRC_IsValidAvcType(UINT8 pdu_id, UINT8 avc_type) {
  // Response codes, up to the largest 4-bit value, are accepted with any PDU, even an unknown one.
  // The PDU table below therefore applies only to command types.
  if (avc_type >= AVRC_RSP_NOT_IMPL) return avc_type <= 0x0F ? TRUE : FALSE;
  switch (pdu_id) {
    case AVRC_PDU_GET_CAPABILITIES:
    case AVRC_PDU_LIST_PLAYER_APP_ATTR:
    case AVRC_PDU_LIST_PLAYER_APP_VALUES:
    case AVRC_PDU_GET_CUR_PLAYER_APP_VALUE:
    case AVRC_PDU_GET_PLAYER_APP_ATTR_TEXT:
    case AVRC_PDU_GET_PLAYER_APP_VALUE_TEXT:
    case AVRC_PDU_GET_ELEMENT_ATTR:
    case AVRC_PDU_GET_PLAY_STATUS:
      return avc_type == AVRC_CMD_STATUS ? TRUE : FALSE;
    case AVRC_PDU_SET_PLAYER_APP_VALUE:
    case AVRC_PDU_INFORM_DISPLAY_CHARSET:
    case AVRC_PDU_INFORM_BATTERY_STAT_OF_CT:
    // Continuation and abort pass this check as control commands, but avrc_pars_vendor_cmd has no
    // case for them and still answers AVRC_STS_BAD_CMD.
    case AVRC_PDU_REQUEST_CONTINUATION_RSP:
    case AVRC_PDU_ABORT_CONTINUATION_RSP:
    case AVRC_PDU_SET_ABSOLUTE_VOLUME:
    case AVRC_PDU_SET_ADDRESSED_PLAYER:
    case AVRC_PDU_PLAY_ITEM:
    case AVRC_PDU_ADD_TO_NOW_PLAYING:
      return avc_type == AVRC_CMD_CTRL ? TRUE : FALSE;
    case AVRC_PDU_REGISTER_NOTIFICATION:
      return avc_type == AVRC_CMD_NOTIF ? TRUE : FALSE;
    default:
      // Unknown PDUs end here, and so do the browsing ones, which are not sent as vendor commands.
      return FALSE;
  }
}

BOOLEAN AVRC_IsValidPlayerAttr(UINT8 attr) {
  // Id 0 and the reserved ids between scan and the extension range fail; everything from the
  // extension range up passes.
  return (attr >= AVRC_PLAYER_SETTING_EQUALIZER && attr <= AVRC_PLAYER_SETTING_SCAN) ||
                 attr >= AVRC_PLAYER_SETTING_LOW_MENU_EXT
             ? TRUE
             : FALSE;
}

// Values count from 1, so 0 is invalid for each of the four standard settings. The limit depends
// on the setting: 4 is valid for repeat but not for shuffle or scan.
BOOLEAN avrc_is_valid_player_attrib_value(UINT8 attr, UINT8 value) {
  bool valid = false;
  switch (attr) {
    case AVRC_PLAYER_SETTING_EQUALIZER:  // off, on
      valid = value >= 1 && value <= 2;
      break;
    case AVRC_PLAYER_SETTING_REPEAT:  // off, single, all, group
      valid = value >= 1 && value <= 4;
      break;
    case AVRC_PLAYER_SETTING_SHUFFLE:  // off, all, group
    case AVRC_PLAYER_SETTING_SCAN:
      valid = value >= 1 && value <= 3;
      break;
    default:
      // The meaning of extension settings is not known here, so any value is accepted for them; id
      // 0 and reserved ids fail with every value.
      valid = attr >= AVRC_PLAYER_SETTING_LOW_MENU_EXT;
      break;
  }
  if (!valid) {
    AVRC_CODEC_TRACE_ERROR("avrc_is_valid_player_attrib_value() found not matching attrib(x%x)-value(x%x) pair!",
                           attr, value);
  }
  return valid ? TRUE : FALSE;
}

UINT8 avrc_opcode_from_pdu(UINT8 pdu) {
  switch (pdu) {
    case AVRC_PDU_NEXT_GROUP:
    case AVRC_PDU_PREV_GROUP:
      return AVRC_OP_PASS_THRU;
    case AVRC_PDU_SET_BROWSED_PLAYER:
    case AVRC_PDU_GET_FOLDER_ITEMS:
    case AVRC_PDU_CHANGE_PATH:
    case AVRC_PDU_GET_ITEM_ATTRIBUTES:
    case AVRC_PDU_GET_TOTAL_NUM_OF_ITEMS:
    case AVRC_PDU_SEARCH:
    case AVRC_PDU_GENERAL_REJECT:
      return AVRC_OP_BROWSE;
    default:
      // Also the answer for PDUs this table does not know, so a new browsing PDU must be added
      // above or it will be built as a vendor command.
      return AVRC_OP_VENDOR;
  }
}

BOOLEAN avrc_is_valid_opcode(UINT8 opcode) {
  return opcode == AVRC_OP_VENDOR || opcode == AVRC_OP_PASS_THRU || opcode == AVRC_OP_BROWSE ? TRUE : FALSE;
}

// p_nav_id may be null when the caller only wants the check. It is written only on success.
tAVRC_STS avrc_pars_group_nav(tAVRC_MSG* p_msg, UINT16* p_nav_id) {
  if (p_msg == nullptr || p_msg->pass.op_id != AVRC_ID_VENDOR ||
      p_msg->pass.pass_len != AVRC_GROUP_NAV_DATA_LEN) {
    return AVRC_STS_BAD_CMD;
  }
  AvrcReader r(p_msg->pass.p_pass_data, p_msg->pass.pass_len);
  const UINT32 company = r.U24();
  const UINT16 nav_id = r.U16();
  // Three bytes of company id and two of navigation id use up the five data bytes. The id is
  // unsigned, so one upper bound is enough to limit it to the group PDUs.
  if (!r.ok() || company != AVRC_CO_METADATA || nav_id > AVRC_PDU_PREV_GROUP) return AVRC_STS_BAD_CMD;
  if (p_nav_id) *p_nav_id = nav_id;
  return AVRC_STS_NO_ERROR;
}

// Returns a packet with an empty header that the caller then owns, or null when no buffer is
// available. meta_size counts only for vendor packets; the other two kinds use fixed sizes.
BT_HDR* avrc_bld_new_packet(UINT8 opcode, UINT8 pdu, UINT16 meta_size) {
  UINT16 size = meta_size, offset = AVRC_META_CMD_OFFSET, ls = AVRC_LS_META;
  if (opcode == AVRC_OP_BROWSE) {
    size = AVRC_BROWSE_BUF_SIZE;
    offset = AVRC_BROWSE_OFFSET;
    ls = AVRC_LS_BROWSE;
  } else if (opcode == AVRC_OP_PASS_THRU) {
    size = AVRC_META_CMD_BUF_SIZE;
    offset = AVRC_GRP_NAV_OFFSET;
  }
  BT_HDR* p_pkt = static_cast<BT_HDR*>(GKI_getbuf(size));
  if (p_pkt == nullptr) return nullptr;
  p_pkt->event = opcode;
  p_pkt->offset = offset;
  p_pkt->layer_specific = ls;
  UINT8* p = avrc_pkt_data(p_pkt);
  if (opcode == AVRC_OP_BROWSE) {
    p[0] = pdu;
    // The parameter length starts at 0, so header and len already agree for a packet without
    // parameters. Whoever appends some must update both.
    avrc_put16(p + 1, 0);
    p_pkt->len = AVRC_BROWSE_HDR_SIZE;
  } else if (opcode == AVRC_OP_VENDOR) {
    p[0] = pdu;
    p[1] = AVRC_PKT_SINGLE;
    // Same 4-byte layout that avrc_pars_vendor_cmd reads: PDU, packet type, 16-bit length.
    avrc_put16(p + 2, 0);
    p_pkt->len = AVRC_MIN_META_HDR_SIZE;
  } else {
    // Pass-through has no header here; avrc_bld_group_nav writes the data and sets the length.
    p_pkt->len = 0;
  }
  return p_pkt;
}

tAVRC_STS avrc_bld_group_nav(BT_HDR* p_pkt, UINT8 nav_id) {
  AvrcWriter w(avrc_pkt_data(p_pkt), avrc_pkt_capacity(p_pkt));
  // The id is widened to the 16 bits that avrc_pars_group_nav reads back, so len becomes 2. If it
  // does not fit, len is left as it was.
  w.U16(nav_id);
  if (!w.ok()) return AVRC_STS_INTERNAL_ERR;
  p_pkt->len = static_cast<UINT16>(w.pos());
  return AVRC_STS_NO_ERROR;
}

void avrc_set_browse_mtu_cback(tAVRC_BROWSE_MTU_CBACK* p_cback) { avrc_browse_mtu_cback = p_cback; }

UINT16 avrc_browse_limit(UINT8 handle) {
  if (avrc_browse_mtu_cback == nullptr) return 0xFFFF;
  const UINT16 mtu = avrc_browse_mtu_cback(handle);
  // Room for parameters after the 3-byte browsing header: an MTU of 335 leaves 332. The comparison
  // keeps an MTU of 3 or less from wrapping round to a huge limit.
  return mtu > AVRC_BROWSE_HDR_SIZE ? static_cast<UINT16>(mtu - AVRC_BROWSE_HDR_SIZE) : 0;
}
