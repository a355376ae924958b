// AVRCP command builder (controller side): metadata, group-navigation and browsing commands from
// their records, into packets that AVRC_MsgReq frames.
#include "stack/avrc/avrc_codec_int.h"

namespace {

// A command's PDU area on the PDU's channel; its room runs to the end of the buffer.
AvrcPduArea avrc_pdu_area(BT_HDR* p_pkt, UINT8 pdu) {
  return {avrc_pkt_data(p_pkt), avrc_pkt_capacity(p_pkt), avrc_opcode_from_pdu(pdu) == AVRC_OP_BROWSE};
}

// A writer after the header, or after the existing parameters when `append` and there are some.
AvrcWriter avrc_params_writer(AvrcPduArea& a, bool append) {
  // An append starts at the header size plus the current parameter length: with a 4-byte header
  // and 6 parameter bytes, writing goes on at offset 10. A length that points past the room is cut
  // to the room's end, which keeps the writer's start inside the buffer.
  const size_t at = a.hdr() + (append ? a.param_len() : 0);
  return AvrcWriter(a.start, a.cap, at <= a.cap ? at : a.cap);
}

tAVRC_STS avrc_bld_group_navigation_cmd(UINT8 pdu, BT_HDR* p_pkt) {
  if (pdu > AVRC_PDU_PREV_GROUP) {
    AVRC_CODEC_TRACE_ERROR("avrc_bld_group_navigation_cmd bad navigation op id: %d", pdu);
    return AVRC_STS_BAD_PARAM;
  }
  return avrc_bld_group_nav(p_pkt, pdu);
}

// PDUs 0x13, 0x15 and 0x16 append their ids to a packet that already holds some: the count byte
// at `count_at` counts both.
tAVRC_STS avrc_bld_id_list(BT_HDR* p_pkt, AvrcPduArea& a, size_t count_at, const UINT8* ids, UINT8 n,
                           bool check_attr, UINT8 head_byte, bool has_head) {
  // Parameters already in the packet mean append: the new ids go behind the old ones and head_byte
  // is not written again, so the head in the packet applies to the added ids too.
  const bool append = a.param_len() != 0;
  // The packet must reach past its count byte and end within the room before that count is read.
  // With count_at 1 a parameter length of 1 is refused, because it holds the head but no count.
  if (append && (a.param_len() <= count_at || a.hdr() + a.param_len() > a.cap)) return AVRC_STS_BAD_PARAM;
  AvrcWriter w = avrc_params_writer(a, append);
  // A fresh packet gets the optional head and a zero count, so count_at has to be 1 with a head
  // and 0 without.
  if (!append) {
    if (has_head) w.U8(head_byte);
    w.U8(0);
  }
  // This comes before the count is read, since a head that did not fit leaves no count byte to
  // read.
  if (!w.ok()) return AVRC_STS_INTERNAL_ERR;
  UINT8* p_count = a.start + a.hdr() + count_at;
  // Wider than the byte in the packet, so that a sum over 255 shows: 254 held ids and 3 accepted
  // ones give 257 and are refused rather than wrapping to 1. That return comes before the count is
  // stored, so the count still describes the old ids.
  unsigned count = *p_count;
  for (UINT8 i = 0; i < n; ++i) {
    // Ids that are not valid player attributes are dropped without an error and left out of the
    // count; 4 ids with one invalid add 3.
    if (check_attr && !AVRC_IsValidPlayerAttr(ids[i])) continue;
    w.U8(ids[i]);
    ++count;
  }
  if (count > 0xFF) return AVRC_STS_BAD_PARAM;
  if (w.ok()) *p_count = static_cast<UINT8>(count);
  return avrc_bld_finish(p_pkt, a, w);
}

tAVRC_STS avrc_bld_set_app_setting_value_cmd(tAVRC_SET_APP_VALUE_CMD* p_cmd, BT_HDR* p_pkt, AvrcPduArea& a) {
  if (p_cmd->p_vals == nullptr) {
    AVRC_CODEC_TRACE_ERROR("avrc_bld_set_app_setting_value_cmd NULL parameter");
    return AVRC_STS_BAD_PARAM;
  }
  AVRC_CODEC_TRACE_API("avrc_bld_set_app_setting_value_cmd num_val:%d", p_cmd->num_val);
  // Works as avrc_bld_id_list does, but with two-byte pairs behind a count at offset 0. Two pairs
  // take 1 + 4 = 5 bytes; a later call on the same packet with one more pair makes that 7 bytes
  // and a count of 3.
  const bool append = a.param_len() != 0;
  // No lower bound is needed here, since a nonzero parameter length already covers the count byte
  // at offset 0.
  if (append && a.hdr() + a.param_len() > a.cap) return AVRC_STS_BAD_PARAM;
  AvrcWriter w = avrc_params_writer(a, append);
  if (!append) w.U8(0);
  if (!w.ok()) return AVRC_STS_INTERNAL_ERR;
  UINT8* p_count = a.start + a.hdr();
  unsigned count = *p_count;
  for (UINT8 i = 0; i < p_cmd->num_val; ++i) {
    const tAVRC_APP_SETTING& v = p_cmd->p_vals[i];
    AVRC_CODEC_TRACE_DEBUG("[%d] id/val = 0x%x/0x%x", i, v.attr_id, v.attr_val);
    if (!avrc_is_valid_player_attrib_value(v.attr_id, v.attr_val)) continue;
    w.U8(v.attr_id);
    w.U8(v.attr_val);
    ++count;
  }
  if (count > 0xFF) return AVRC_STS_BAD_PARAM;
  if (w.ok()) *p_count = static_cast<UINT8>(count);
  return avrc_bld_finish(p_pkt, a, w);
}

tAVRC_STS avrc_bld_get_items_cmd(tAVRC_GET_ITEMS_CMD* p_cmd, BT_HDR* p_pkt, AvrcPduArea& a) {
  AVRC_CODEC_TRACE_API("avrc_bld_get_folder_items_cmd scope:%d, start:%u end:%u", p_cmd->scope,
                       p_cmd->start_item, p_cmd->end_item);
  if (p_cmd->scope > AVRC_SCOPE_NOW_PLAYING || p_cmd->end_item < p_cmd->start_item) {
    AVRC_CODEC_TRACE_ERROR("bad scope:0x%x or range (%d-%d)", p_cmd->scope, p_cmd->start_item, p_cmd->end_item);
    return AVRC_STS_BAD_PARAM;
  }
  // The media player list has no attributes to ask for.
  if (p_cmd->scope == AVRC_SCOPE_PLAYER_LIST) p_cmd->attr_count = 0;
  // The line above changes the caller's record and has to come first: for a player list it clears
  // the count, so a null p_attr_list is then no error. A count of 0 and AVRC_FOLDER_ITEMS_NO_ATTRS
  // are sent as they are, with no ids behind them.
  const bool with_ids = p_cmd->attr_count != 0 && p_cmd->attr_count != AVRC_FOLDER_ITEMS_NO_ATTRS;
  if (with_ids && p_cmd->p_attr_list == nullptr) {
    AVRC_CODEC_TRACE_ERROR("attr_count:%d but NULL p_attr_list", p_cmd->attr_count);
    return AVRC_STS_BAD_PARAM;
  }
  AvrcWriter w = avrc_params_writer(a, false);
  w.U8(p_cmd->scope);
  w.U32(p_cmd->start_item);
  w.U32(p_cmd->end_item);
  // The ids are written unfiltered, so the count can go ahead of them as given. The fixed part is
  // 1 + 4 + 4 + 1 = 10 bytes, and three ids bring it to 22.
  w.U8(p_cmd->attr_count);
  if (with_ids) {
    for (UINT8 i = 0; i < p_cmd->attr_count; ++i) w.U32(p_cmd->p_attr_list[i]);
  }
  return avrc_bld_finish(p_pkt, a, w);
}

tAVRC_STS avrc_bld_get_item_attrs_cmd(tAVRC_GET_ATTRS_CMD* p_cmd, BT_HDR* p_pkt, AvrcPduArea& a) {
  AVRC_CODEC_TRACE_API("avrc_bld_get_item_attributes_cmd");
  if (p_cmd->scope > AVRC_SCOPE_NOW_PLAYING) {
    AVRC_CODEC_TRACE_ERROR("bad scope:%d", p_cmd->scope);
    return AVRC_STS_BAD_PARAM;
  }
  AvrcWriter w = avrc_params_writer(a, false);
  w.U8(p_cmd->scope);
  w.Bytes(p_cmd->uid, AVRC_UID_SIZE);
  w.U16(p_cmd->uid_counter);
  // The count's place is kept and filled in after the loop, because invalid ids are dropped and
  // the number written is known only then.
  const size_t count_at = w.pos();
  w.U8(0);
  UINT8 written = 0;
  // Unlike in avrc_bld_get_items_cmd, a null list with a nonzero count is only logged, and the
  // command goes out with a count of 0.
  if (p_cmd->attr_count != 0 && p_cmd->p_attr_list == nullptr) {
    AVRC_CODEC_TRACE_ERROR("attr_count:%d, NULL p_attr_list", p_cmd->attr_count);
  } else {
    for (UINT8 i = 0; i < p_cmd->attr_count; ++i) {
      const UINT32 id = p_cmd->p_attr_list[i];
      if (id < AVRC_MEDIA_ATTR_ID_TITLE || id > AVRC_MEDIA_ATTR_ID_PLAYING_TIME) {
        AVRC_CODEC_TRACE_ERROR("invalid attr id:%d", id);
        continue;
      }
      w.U32(id);
      ++written;
    }
  }
  if (w.ok()) *w.at(count_at) = written;
  return avrc_bld_finish(p_pkt, a, w);
}

// Picks the layout by PDU. The id lists and the player settings can extend a packet that already
// has parameters; the other cases that write start right behind the header, so they replace what
// the packet held.
tAVRC_STS avrc_bld_params(tAVRC_COMMAND* p_cmd, BT_HDR* p_pkt) {
  AvrcPduArea a = avrc_pdu_area(p_pkt, p_cmd->pdu);
  // Checked before any case works behind the header or asks for the parameter length.
  if (a.cap < a.hdr()) return AVRC_STS_INTERNAL_ERR;
  switch (p_cmd->pdu) {
    case AVRC_PDU_GET_CAPABILITIES: {
      const UINT8 cap = p_cmd->get_caps.capability_id;
      AVRC_CODEC_TRACE_API("avrc_bld_get_capability_cmd");
      if (cap != AVRC_CAP_COMPANY_ID && cap != AVRC_CAP_EVENTS_SUPPORTED) {
        AVRC_CODEC_TRACE_ERROR("avrc_bld_get_capability_cmd bad capability_id:0x%x", cap);
        return AVRC_STS_BAD_PARAM;
      }
      AvrcWriter w = avrc_params_writer(a, false);
      w.U8(cap);
      return avrc_bld_finish(p_pkt, a, w);
    }
    case AVRC_PDU_LIST_PLAYER_APP_ATTR:
    case AVRC_PDU_GET_PLAY_STATUS: {
      AvrcWriter w = avrc_params_writer(a, false);
      return avrc_bld_finish(p_pkt, a, w);
    }
    case AVRC_PDU_LIST_PLAYER_APP_VALUES: {
      const UINT8 attr = p_cmd->list_app_values.attr_id;
      AVRC_CODEC_TRACE_API("avrc_bld_list_app_settings_values_cmd");
      if (!AVRC_IsValidPlayerAttr(attr)) {
        AVRC_CODEC_TRACE_ERROR("avrc_bld_list_app_settings_values_cmd bad attr:0x%x", attr);
        return AVRC_STS_BAD_PARAM;
      }
      AvrcWriter w = avrc_params_writer(a, false);
      w.U8(attr);
      return avrc_bld_finish(p_pkt, a, w);
    }
    case AVRC_PDU_GET_CUR_PLAYER_APP_VALUE:
    case AVRC_PDU_GET_PLAYER_APP_ATTR_TEXT: {
      // Both PDUs are read through get_cur_app_val, so the record for attribute texts has to agree
      // with it in layout.
      const tAVRC_GET_CUR_APP_VALUE_CMD& c = p_cmd->get_cur_app_val;
      AVRC_CODEC_TRACE_API("avrc_bld_get_current_player_app_values_cmd");
      // avrc_bld_id_list puts no limit on its n, so the count is bounded here before the array is
      // read.
      if (c.num_attr > AVRC_MAX_APP_ATTR_SIZE) {
        AVRC_CODEC_TRACE_ERROR("avrc_bld_get_current_player_app_values_cmd bad num_attr:%d", c.num_attr);
        return AVRC_STS_BAD_PARAM;
      }
      return avrc_bld_id_list(p_pkt, a, 0, c.attrs, c.num_attr, true, 0, false);
    }
    case AVRC_PDU_SET_PLAYER_APP_VALUE:
      return avrc_bld_set_app_setting_value_cmd(&p_cmd->set_app_val, p_pkt, a);
    case AVRC_PDU_GET_PLAYER_APP_VALUE_TEXT: {
      const tAVRC_GET_APP_VAL_TXT_CMD& c = p_cmd->get_app_val_txt;
      AVRC_CODEC_TRACE_API("avrc_bld_get_app_setting_value_text_cmd");
      if (c.num_val > AVRC_MAX_APP_ATTR_SIZE) {
        AVRC_CODEC_TRACE_ERROR("avrc_bld_get_app_setting_value_text_cmd bad num_val:%d", c.num_val);
        return AVRC_STS_BAD_PARAM;
      }
      // The attribute id goes out as the head, which puts the count at offset 1. The values are
      // not checked, as the helper's test is for attribute ids.
      return avrc_bld_id_list(p_pkt, a, 1, c.vals, c.num_val, false, c.attr_id, true);
    }
    case AVRC_PDU_INFORM_DISPLAY_CHARSET: {
      const tAVRC_INFORM_CHARSET_CMD& c = p_cmd->inform_charset;
      AVRC_CODEC_TRACE_API("avrc_bld_inform_charset_cmd");
      if (c.num_id > AVRC_MAX_CHARSET_SIZE) {
        AVRC_CODEC_TRACE_ERROR("avrc_bld_inform_charset_cmd bad num_id:%d", c.num_id);
        return AVRC_STS_BAD_PARAM;
      }
      AvrcWriter w = avrc_params_writer(a, false);
      // Nothing is filtered here, so the count goes first; three character sets take 1 + 3 * 2 = 7
      // bytes.
      w.U8(c.num_id);
      for (UINT8 i = 0; i < c.num_id; ++i) w.U16(c.charsets[i]);
      return avrc_bld_finish(p_pkt, a, w);
    }
    case AVRC_PDU_INFORM_BATTERY_STAT_OF_CT: {
      const UINT8 status = p_cmd->inform_battery_status.battery_status;
      AVRC_CODEC_TRACE_API("avrc_bld_inform_battery_status_cmd");
      if (status > AVRC_BATTERY_STATUS_FULL_CHARGE) {
        AVRC_CODEC_TRACE_ERROR("avrc_bld_inform_battery_status_cmd bad battery_status:0x%x", status);
        return AVRC_STS_BAD_PARAM;
      }
      AvrcWriter w = avrc_params_writer(a, false);
      w.U8(status);
      return avrc_bld_finish(p_pkt, a, w);
    }
    case AVRC_PDU_GET_ELEMENT_ATTR: {
      const tAVRC_GET_ELEM_ATTRS_CMD& c = p_cmd->get_elem_attrs;
      AVRC_CODEC_TRACE_API("avrc_bld_get_element_attr_cmd");
      if (c.num_attr > AVRC_MAX_ELEM_ATTR_SIZE) {
        AVRC_CODEC_TRACE_ERROR("avrc_bld_get_element_attr_cmd bad num_attr:%d", c.num_attr);
        return AVRC_STS_BAD_PARAM;
      }
      AvrcWriter w = avrc_params_writer(a, false);
      w.Zeros(AVRC_UID_SIZE);  // identifier 0: the element now playing
      // As for item attributes, the count is filled in once the ids are filtered. If all are
      // dropped it stays 0, the same as for an empty request.
      const size_t count_at = w.pos();
      w.U8(0);
      UINT8 written = 0;
      for (UINT8 i = 0; i < c.num_attr; ++i) {
        if (c.attrs[i] < AVRC_MEDIA_ATTR_ID_TITLE || c.attrs[i] > AVRC_MEDIA_ATTR_ID_PLAYING_TIME) continue;
        w.U32(c.attrs[i]);
        ++written;
      }
      if (w.ok()) *w.at(count_at) = written;
      return avrc_bld_finish(p_pkt, a, w);
    }
    case AVRC_PDU_REGISTER_NOTIFICATION: {
      const tAVRC_REG_NOTIF_CMD& c = p_cmd->reg_notif;
      AVRC_CODEC_TRACE_API("avrc_bld_register_notification_cmd");
      // Event ids start at 1, so 0 is refused along with those past the last known event.
      if (c.event_id == 0 || c.event_id > AVRC_NUM_NOTIF_EVENTS) {
        AVRC_CODEC_TRACE_ERROR("avrc_bld_notify_cmd bad event_id:0x%x", c.event_id);
        return AVRC_STS_BAD_PARAM;
      }
      AvrcWriter w = avrc_params_writer(a, false);
      w.U8(c.event_id);
      // The 32-bit parameter is sent whatever the event, so the parameters take 1 + 4 = 5 bytes.
      w.U32(c.param);
      return avrc_bld_finish(p_pkt, a, w);
    }
    case AVRC_PDU_REQUEST_CONTINUATION_RSP:
    case AVRC_PDU_ABORT_CONTINUATION_RSP: {
      AvrcWriter w = avrc_params_writer(a, false);
      w.U8(p_cmd->continu.target_pdu);
      return avrc_bld_finish(p_pkt, a, w);
    }
    case AVRC_PDU_SET_ABSOLUTE_VOLUME: {
      AvrcWriter w = avrc_params_writer(a, false);
      // The mask keeps the 7 bits that AVRCP gives to absolute volume. It drops the top bit rather
      // than clamping: 0x85 becomes 0x05, not 0x7F.
      w.U8(p_cmd->volume.volume & AVRC_MAX_VOLUME);
      return avrc_bld_finish(p_pkt, a, w);
    }
    case AVRC_PDU_SET_ADDRESSED_PLAYER:
    case AVRC_PDU_SET_BROWSED_PLAYER: {
      AvrcWriter w = avrc_params_writer(a, false);
      w.U16(p_cmd->addr_player.player_id);
      return avrc_bld_finish(p_pkt, a, w);
    }
    case AVRC_PDU_GET_FOLDER_ITEMS:
      return avrc_bld_get_items_cmd(&p_cmd->get_items, p_pkt, a);
    case AVRC_PDU_CHANGE_PATH: {
      const tAVRC_CHG_PATH_CMD& c = p_cmd->chg_path;
      if (c.direction != AVRC_DIR_UP && c.direction != AVRC_DIR_DOWN) {
        AVRC_CODEC_TRACE_ERROR("AVRC_BldChangePathCmd bad direction:%d", c.direction);
        return AVRC_STS_BAD_PARAM;
      }
      AvrcWriter w = avrc_params_writer(a, false);
      // The UID counter goes before the UID here, whereas the play and now-playing commands below
      // put it last.
      w.U16(c.uid_counter);
      w.U8(c.direction);
      w.Bytes(c.folder_uid, AVRC_UID_SIZE);
      return avrc_bld_finish(p_pkt, a, w);
    }
    case AVRC_PDU_GET_ITEM_ATTRIBUTES:
      return avrc_bld_get_item_attrs_cmd(&p_cmd->get_attrs, p_pkt, a);
    case AVRC_PDU_PLAY_ITEM:
    case AVRC_PDU_ADD_TO_NOW_PLAYING: {
      const tAVRC_PLAY_ITEM_CMD& c = p_cmd->play_item;
      AvrcWriter w = avrc_params_writer(a, false);
      w.U8(c.scope);
      w.Bytes(c.uid, AVRC_UID_SIZE);
      w.U16(c.uid_counter);
      return avrc_bld_finish(p_pkt, a, w);
    }
    case AVRC_PDU_GET_TOTAL_NUM_OF_ITEMS: {
      AVRC_CODEC_TRACE_API("AVRC_PDU_GET_TOTAL_NUM_OF_ITEMS scope %d", p_cmd->get_num_of_items.scope);
      AvrcWriter w = avrc_params_writer(a, false);
      w.U8(p_cmd->get_num_of_items.scope);
      return avrc_bld_finish(p_pkt, a, w);
    }
    case AVRC_PDU_SEARCH: {
      const tAVRC_FULL_NAME& s = p_cmd->search.string;
      if (s.p_str == nullptr) {
        AVRC_CODEC_TRACE_ERROR("null string");
        return AVRC_STS_BAD_PARAM;
      }
      AvrcWriter w = avrc_params_writer(a, false);
      w.U16(s.charset_id);
      // The length goes ahead of the text, so a 5-byte string takes 2 + 2 + 5 = 9 bytes.
      w.U16(s.str_len);
      w.Bytes(s.p_str, s.str_len);
      return avrc_bld_finish(p_pkt, a, w);
    }
    default:
      return AVRC_STS_NO_ERROR;  // a PDU without parameters of its own: the packet as started
  }
}

// A new packet on the PDU's channel, its PDU header written with parameter length 0.
BT_HDR* avrc_bld_init_cmd_buffer(tAVRC_COMMAND* p_cmd) {
  const UINT8 opcode = avrc_opcode_from_pdu(p_cmd->pdu);
  AVRC_CODEC_TRACE_API("avrc_bld_init_cmd_buffer: pdu=%x, opcode=%x", p_cmd->pdu, opcode);
  BT_HDR* p_pkt = avrc_bld_new_packet(opcode, p_cmd->pdu, AVRC_META_CMD_BUF_SIZE);
  if (p_pkt == nullptr) return nullptr;
  // Set only once there is a packet, so a failed allocation leaves the record as it was. A packet
  // supplied by the caller does not come through here, and its record's opcode is left alone.
  p_cmd->cmd.opcode = opcode;
  return p_pkt;
}

}  // namespace

// Builds into the caller's packet, or into a new one when *pp_pkt is null. On success the packet
// is left in *pp_pkt for the caller. On failure a packet made here is freed and the pointer is
// null again, while one the caller brought stays in place.
tAVRC_STS AVRC_BldCommand(tAVRC_COMMAND* p_cmd, BT_HDR** pp_pkt) {
  if (p_cmd == nullptr || pp_pkt == nullptr) {
    AVRC_CODEC_TRACE_API("AVRC_BldCommand. Invalid parameters passed. p_cmd=%p, pp_pkt=%p",
                         static_cast<void*>(p_cmd), static_cast<void*>(pp_pkt));
    return AVRC_STS_BAD_PARAM;
  }
  AVRC_CODEC_TRACE_API("AVRC_BldCommand: pdu=%x status=%x", p_cmd->cmd.pdu, p_cmd->cmd.status);
  bool taken = false;
  if (*pp_pkt == nullptr) {
    *pp_pkt = avrc_bld_init_cmd_buffer(p_cmd);
    if (*pp_pkt == nullptr) {
      AVRC_CODEC_TRACE_API("AVRC_BldCommand: Failed to initialize command buffer");
      return AVRC_STS_INTERNAL_ERR;
    }
    taken = true;
  }
  tAVRC_STS status;
  // The group PDUs are split off first, because avrc_bld_params works behind a metadata or
  // browsing header, which group navigation does not use.
  if (p_cmd->pdu == AVRC_PDU_NEXT_GROUP || p_cmd->pdu == AVRC_PDU_PREV_GROUP) {
    status = avrc_bld_group_navigation_cmd(p_cmd->pdu, *pp_pkt);
  } else {
    status = avrc_bld_params(p_cmd, *pp_pkt);
  }
  if (status != AVRC_STS_NO_ERROR && taken) {
    GKI_freebuf(*pp_pkt);
    *pp_pkt = nullptr;
  }
  AVRC_CODEC_TRACE_API("AVRC_BldCommand: returning %d", status);
  return status;
}
