// AVRCP command parser (target side): received metadata, group-navigation and browsing commands
// into command records. Every field is read within the received data; lists the record cannot hold
// inline go into the caller's decode buffer.
#include "stack/avrc/avrc_codec_int.h"

namespace {

// Player application setting attributes 5..0x7F are reserved.
bool avrc_is_reserved_player_attr(UINT8 attr) {
  // Both bounds are exclusive: the scan setting and the first extension id are themselves usable,
  // and only the gap between them is refused.
  return attr > AVRC_PLAYER_SETTING_SCAN && attr < AVRC_PLAYER_SETTING_LOW_MENU_EXT;
}

// Inclusive at both ends. The browsing parser uses it to drop unknown ids from a
// get-item-attributes request.
bool avrc_is_media_attr(UINT32 id) {
  return id >= AVRC_MEDIA_ATTR_ID_TITLE && id <= AVRC_MEDIA_ATTR_ID_PLAYING_TIME;
}

// 0x13 and 0x15: only valid attribute ids are kept, at most what the record holds.
tAVRC_STS avrc_pars_attr_list(AvrcReader& r, UINT16 len, tAVRC_GET_CUR_APP_VALUE_CMD* p) {
  // The parameter length counts this byte too, so a list of 3 ids must come with len 4. Any other
  // length is refused before the record is touched.
  const UINT8 n = r.U8();
  if (!r.ok() || len != n + 1) return AVRC_STS_INTERNAL_ERR;
  p->num_attr = 0;
  // The loop runs over all n ids even once the record is full, so the reader ends at the end of
  // the list and the check below covers every read.
  for (UINT8 i = 0; i < n; ++i) {
    const UINT8 attr = r.U8();
    // Invalid ids are dropped without an error as long as one valid id remains. With ids 1 and 0,
    // only 1 is stored and num_attr becomes 1. Repeated ids are kept and each takes a place.
    if (AVRC_IsValidPlayerAttr(attr) && p->num_attr < AVRC_MAX_APP_ATTR_SIZE) p->attrs[p->num_attr++] = attr;
  }
  if (!r.ok()) return AVRC_STS_INTERNAL_ERR;
  // Reached with nothing stored either because n was 0 or because no id was valid; both give the
  // same status.
  return p->num_attr == 0 ? AVRC_STS_BAD_PARAM : AVRC_STS_NO_ERROR;
}

// The pairs are too many for the record, so p_vals comes from p_buf. The caller must keep that
// buffer alive and unchanged for as long as it reads the record.
tAVRC_STS avrc_pars_set_app_value(AvrcReader& r, UINT16 len, tAVRC_SET_APP_VALUE_CMD* p, UINT8* p_buf,
                                  UINT16 buf_len) {
  const UINT8 n = r.U8();
  // Each setting is an id byte and a value byte, so 3 settings need len 7. The caller has already
  // matched len to the bytes remaining, so once this passes the reads in the loop cannot run
  // short.
  if (p_buf == nullptr || !r.ok() || len != 2 * n + 1) {
    AVRC_CODEC_TRACE_ERROR("AVRC_PDU_SET_PLAYER_APP_VALUE NULL decode buffer or bad len");
    return AVRC_STS_INTERNAL_ERR;
  }
  AvrcDecodeBuf out(p_buf, buf_len);
  const size_t fits = out.Fits<tAVRC_APP_SETTING>();
  // The cast cannot lose bits: the smaller of the two is at most n, which is itself a byte.
  const UINT8 copied = static_cast<UINT8>(n < fits ? n : fits);
  p->p_vals = out.Table<tAVRC_APP_SETTING>(copied);
  tAVRC_STS status = AVRC_STS_NO_ERROR;
  for (UINT8 i = 0; i < copied; ++i) {
    p->p_vals[i].attr_id = r.U8();
    p->p_vals[i].attr_val = r.U8();
    // A bad pair does not stop the loop. Later pairs are still read, and a later valid pair does
    // not reset the status.
    if (!avrc_is_valid_player_attrib_value(p->p_vals[i].attr_id, p->p_vals[i].attr_val)) {
      status = AVRC_STS_BAD_PARAM;  // kept, for the application to see which
    }
  }
  if (copied < n) AVRC_CODEC_TRACE_ERROR("AVRC_PDU_SET_PLAYER_APP_VALUE not enough room:%d orig num_val:%d", copied, n);
  // The number stored, not the number received, so that whoever walks p_vals stays inside the
  // table.
  p->num_val = copied;
  return status;
}

// The vendor header is 4 bytes: PDU, packet type and a 16-bit parameter length. Each case then
// checks len before it reads its fields. A field may already be stored when an error is returned,
// so the record is meaningful only together with the status.
tAVRC_STS avrc_pars_vendor_cmd(tAVRC_MSG_VENDOR* p_msg, tAVRC_COMMAND* p_result, UINT8* p_buf, UINT16 buf_len) {
  AvrcReader r(p_msg->p_vendor_data, p_msg->vendor_len);
  p_result->pdu = r.U8();
  AVRC_CODEC_TRACE_DEBUG("avrc_pars_vendor_cmd() pdu:0x%x", p_result->pdu);
  r.U8();  // packet type: fragmented commands never get this far
  const UINT16 len = r.U16();
  // The match must be exact: with len 1, vendor_len must be 5. The cases below rely on it, since
  // checking len there also proves that the bytes are present.
  if (!r.ok() || len != r.remaining()) return AVRC_STS_INTERNAL_ERR;
  // Comes after the length check, so a command with both faults is reported as
  // AVRC_STS_INTERNAL_ERR, not as AVRC_STS_BAD_CMD.
  if (!AVRC_IsValidAvcType(p_result->pdu, p_msg->hdr.ctype)) {
    AVRC_CODEC_TRACE_DEBUG("avrc_pars_vendor_cmd() detects wrong AV/C type!");
    return AVRC_STS_BAD_CMD;
  }
  switch (p_result->pdu) {
    case AVRC_PDU_GET_CAPABILITIES: {
      if (len != 1) return AVRC_STS_INTERNAL_ERR;
      const UINT8 cap = r.U8();
      p_result->get_caps.capability_id = cap;
      return cap == AVRC_CAP_COMPANY_ID || cap == AVRC_CAP_EVENTS_SUPPORTED ? AVRC_STS_NO_ERROR : AVRC_STS_BAD_PARAM;
    }
    case AVRC_PDU_LIST_PLAYER_APP_ATTR:
    case AVRC_PDU_GET_PLAY_STATUS:
      return len == 0 ? AVRC_STS_NO_ERROR : AVRC_STS_INTERNAL_ERR;
    case AVRC_PDU_LIST_PLAYER_APP_VALUES: {
      if (len != 1) return AVRC_STS_INTERNAL_ERR;
      p_result->list_app_values.attr_id = r.U8();
      return avrc_is_reserved_player_attr(p_result->list_app_values.attr_id) ? AVRC_STS_BAD_PARAM : AVRC_STS_NO_ERROR;
    }
    case AVRC_PDU_GET_CUR_PLAYER_APP_VALUE:
    case AVRC_PDU_GET_PLAYER_APP_ATTR_TEXT:
      // Both requests have the same layout, a count and then attribute ids, and both fill
      // get_cur_app_val; the pdu field tells them apart.
      return avrc_pars_attr_list(r, len, &p_result->get_cur_app_val);
    case AVRC_PDU_SET_PLAYER_APP_VALUE:
      return avrc_pars_set_app_value(r, len, &p_result->set_app_val, p_buf, buf_len);
    case AVRC_PDU_GET_PLAYER_APP_VALUE_TEXT: {
      // Attribute id, count and at least one value make 3 bytes the shortest valid request, so a
      // count of 0 is never accepted.
      if (len <= 2) return AVRC_STS_INTERNAL_ERR;
      tAVRC_GET_APP_VAL_TXT_CMD& c = p_result->get_app_val_txt;
      c.attr_id = r.U8();
      const UINT8 n = r.U8();
      if (len - 2 != n) return AVRC_STS_INTERNAL_ERR;
      if (avrc_is_reserved_player_attr(c.attr_id)) return AVRC_STS_BAD_PARAM;
      // Values beyond the record's room are neither copied nor checked: the validation below
      // covers only the num_val that were kept.
      c.num_val = n < AVRC_MAX_APP_ATTR_SIZE ? n : AVRC_MAX_APP_ATTR_SIZE;
      if (!r.Copy(c.vals, c.num_val)) return AVRC_STS_INTERNAL_ERR;
      for (UINT8 i = 0; i < c.num_val; ++i) {
        if (!avrc_is_valid_player_attrib_value(c.attr_id, c.vals[i])) return AVRC_STS_BAD_PARAM;
      }
      return AVRC_STS_NO_ERROR;
    }
    case AVRC_PDU_INFORM_DISPLAY_CHARSET: {
      if (len <= 2) return AVRC_STS_INTERNAL_ERR;
      tAVRC_INFORM_CHARSET_CMD& c = p_result->inform_charset;
      const UINT8 n = r.U8();
      // Charset ids are 16 bits wide, so 2 of them need len 5: one count byte and 4 bytes of ids.
      if (len - 1 != 2 * n) return AVRC_STS_INTERNAL_ERR;
      c.num_id = n < AVRC_MAX_CHARSET_SIZE ? n : AVRC_MAX_CHARSET_SIZE;
      for (UINT8 i = 0; i < c.num_id; ++i) c.charsets[i] = r.U16();
      return AVRC_STS_NO_ERROR;
    }
    case AVRC_PDU_INFORM_BATTERY_STAT_OF_CT: {
      if (len != 1) return AVRC_STS_INTERNAL_ERR;
      p_result->inform_battery_status.battery_status = r.U8();
      return p_result->inform_battery_status.battery_status > AVRC_BATTERY_STATUS_FULL_CHARGE ? AVRC_STS_BAD_PARAM
                                                                                          : AVRC_STS_NO_ERROR;
    }
    case AVRC_PDU_GET_ELEMENT_ATTR: {
      // Ensures the UID and the count byte are there, so id can be indexed below and the
      // subtraction from len cannot go negative.
      if (len < AVRC_UID_SIZE + 1) return AVRC_STS_INTERNAL_ERR;
      tAVRC_GET_ELEM_ATTRS_CMD& c = p_result->get_elem_attrs;
      const UINT8* id = r.Bytes(AVRC_UID_SIZE);
      const UINT8 n = r.U8();
      // Attribute ids are 32 bits wide: a count of 2 needs 8 bytes after the UID and the count.
      if (len - (AVRC_UID_SIZE + 1) != 4 * n) return AVRC_STS_INTERNAL_ERR;
      for (int i = 0; i < AVRC_UID_SIZE; ++i) {
        if (id[i] != 0) return AVRC_STS_NOT_FOUND;  // only the element now playing can be asked for
      }
      // A count of 0 is accepted and leaves num_attr at 0. Ids beyond the record's room are left
      // unread.
      c.num_attr = n < AVRC_MAX_ELEM_ATTR_SIZE ? n : AVRC_MAX_ELEM_ATTR_SIZE;
      for (UINT8 i = 0; i < c.num_attr; ++i) c.attrs[i] = r.U32();
      return AVRC_STS_NO_ERROR;
    }
    case AVRC_PDU_REGISTER_NOTIFICATION:
      // One byte of event id and four of parameter; the parameter must be present whatever the
      // event.
      if (len != 5) return AVRC_STS_INTERNAL_ERR;
      p_result->reg_notif.event_id = r.U8();
      p_result->reg_notif.param = r.U32();
      return AVRC_STS_NO_ERROR;
    case AVRC_PDU_SET_ABSOLUTE_VOLUME:
      if (len != 1) return AVRC_STS_INTERNAL_ERR;
      p_result->volume.volume = r.U8();
      return AVRC_STS_NO_ERROR;
    case AVRC_PDU_SET_ADDRESSED_PLAYER:
      if (len != 2) return AVRC_STS_INTERNAL_ERR;
      p_result->addr_player.player_id = r.U16();
      return AVRC_STS_NO_ERROR;
    case AVRC_PDU_PLAY_ITEM:
    case AVRC_PDU_ADD_TO_NOW_PLAYING: {
      // Scope, UID and 16-bit UID counter. The exact length is why the result of Copy below needs
      // no check. Both PDUs share the play_item record.
      if (len != 1 + AVRC_UID_SIZE + 2) return AVRC_STS_INTERNAL_ERR;
      tAVRC_PLAY_ITEM_CMD& c = p_result->play_item;
      c.scope = r.U8();
      r.Copy(c.uid, AVRC_UID_SIZE);
      c.uid_counter = r.U16();
      return c.scope > AVRC_SCOPE_NOW_PLAYING ? AVRC_STS_BAD_SCOPE : AVRC_STS_NO_ERROR;
    }
    default:
      return AVRC_STS_BAD_CMD;  // continuation and abort requests included: the transport answers them
  }
}

// Up to the decode buffer's room of u32 attribute ids.
UINT32* avrc_pars_attr_ids(AvrcReader& r, UINT8* p_count, UINT8* p_buf, UINT16 buf_len, bool media_only,
                           tAVRC_STS* p_status) {
  AvrcDecodeBuf out(p_buf, buf_len);
  const size_t fits = out.Fits<UINT32>();
  // Limits the count to the room in the buffer, so ids beyond it are not read and the caller
  // learns the reduced count through p_count.
  const UINT8 n = static_cast<UINT8>(*p_count < fits ? *p_count : fits);
  UINT32* ids = out.Table<UINT32>(n);
  UINT8 kept = 0;
  for (UINT8 i = 0; i < n; ++i) {
    const UINT32 id = r.U32();
    // Kept ids are packed to the front, as kept never runs ahead of i. With media_only, a title
    // id, an unknown id and a playing-time id leave two entries and a count of 2.
    if (!media_only || avrc_is_media_attr(id)) ids[kept++] = id;
  }
  if (!r.ok()) *p_status = AVRC_STS_INTERNAL_ERR;
  *p_count = kept;
  // Null goes with a count of 0, so the caller never holds a pointer to an empty list.
  return kept != 0 ? ids : nullptr;
}

// Unlike the vendor parser, this one collects a status while it goes on reading, and a read that
// ran short overrides it at the end. The attribute lists and the search string use p_buf, which
// must outlive the use of the record.
tAVRC_STS avrc_pars_browsing_cmd(tAVRC_MSG_BROWSE* p_msg, tAVRC_COMMAND* p_result, UINT8* p_buf, UINT16 buf_len) {
  AvrcReader head(p_msg->p_browse_data, p_msg->browse_len);
  p_result->pdu = head.U8();
  const UINT16 len = head.U16();
  AVRC_CODEC_TRACE_DEBUG("avrc_pars_browsing_cmd() pdu:0x%x", p_result->pdu);
  if (!head.ok()) return AVRC_STS_INTERNAL_ERR;
  // The parameters: no further than the parameter length says, nor than the data goes.
  AvrcReader r = head.Sub(len < head.remaining() ? len : head.remaining());
  tAVRC_STS status = AVRC_STS_NO_ERROR;
  switch (p_result->pdu) {
    case AVRC_PDU_SET_BROWSED_PLAYER:
      p_result->br_player.player_id = r.U16();
      break;
    case AVRC_PDU_GET_FOLDER_ITEMS: {
      tAVRC_GET_ITEMS_CMD& c = p_result->get_items;
      c.scope = r.U8();
      if (c.scope > AVRC_SCOPE_NOW_PLAYING) status = AVRC_STS_BAD_SCOPE;
      c.start_item = r.U32();
      c.end_item = r.U32();
      // Tested after the scope, so a command with both errors reports the range. Equal start and
      // end are valid and ask for one item.
      if (c.end_item < c.start_item) status = AVRC_STS_BAD_RANGE;
      c.attr_count = r.U8();
      c.p_attr_list = nullptr;
      // A count of 0 and the no-attributes code are complete requests with no list behind them, so
      // the count stays as received and the list stays null.
      if (r.ok() && c.attr_count != 0 && c.attr_count != AVRC_FOLDER_ITEMS_NO_ATTRS && p_buf != nullptr) {
        c.p_attr_list = avrc_pars_attr_ids(r, &c.attr_count, p_buf, buf_len, false, &status);
      }
      break;
    }
    case AVRC_PDU_CHANGE_PATH: {
      tAVRC_CHG_PATH_CMD& c = p_result->chg_path;
      c.uid_counter = r.U16();
      c.direction = r.U8();
      r.Copy(c.folder_uid, AVRC_UID_SIZE);
      if (c.direction != AVRC_DIR_UP && c.direction != AVRC_DIR_DOWN) status = AVRC_STS_BAD_DIR;
      break;
    }
    case AVRC_PDU_GET_ITEM_ATTRIBUTES: {
      tAVRC_GET_ATTRS_CMD& c = p_result->get_attrs;
      c.scope = r.U8();
      // The r.ok() test keeps a missing scope byte from being reported as a bad scope; it falls
      // through to AVRC_STS_INTERNAL_ERR at the end.
      if (r.ok() && c.scope > AVRC_SCOPE_NOW_PLAYING) return AVRC_STS_BAD_SCOPE;
      r.Copy(c.uid, AVRC_UID_SIZE);
      c.uid_counter = r.U16();
      c.attr_count = r.U8();
      c.p_attr_list = nullptr;
      if (r.ok() && c.attr_count != 0 && p_buf != nullptr) {
        c.p_attr_list = avrc_pars_attr_ids(r, &c.attr_count, p_buf, buf_len, true, &status);
        // A list was sent but no id survived the filter or the buffer limit. A count that arrives
        // as 0 does not get here and is no error.
        if (c.attr_count == 0 && status == AVRC_STS_NO_ERROR) status = AVRC_STS_BAD_PARAM;
      }
      break;
    }
    case AVRC_PDU_GET_TOTAL_NUM_OF_ITEMS:
      p_result->get_num_of_items.scope = r.U8();
      if (p_result->get_num_of_items.scope > AVRC_SCOPE_NOW_PLAYING) status = AVRC_STS_BAD_SCOPE;
      break;
    case AVRC_PDU_SEARCH: {
      tAVRC_FULL_NAME& s = p_result->search.string;
      s.charset_id = r.U16();
      s.str_len = r.U16();
      // Cleared before the checks, so every early exit below leaves a null string and not a stale
      // pointer.
      s.p_str = nullptr;
      if (!r.ok()) break;
      if (p_buf == nullptr) return AVRC_STS_INTERNAL_ERR;
      const UINT8* src = r.Bytes(s.str_len);
      // The string claims more bytes than the parameters hold; the final check of the reader turns
      // this into an error.
      if (src == nullptr) break;
      AvrcDecodeBuf out(p_buf, buf_len);
      size_t copied = 0;
      s.p_str = out.String(src, s.str_len, &copied);
      if (copied < s.str_len) {
        // Cut to the decode buffer: the application sees the string is not whole.
        s.str_len = static_cast<UINT16>(copied);
        status = AVRC_STS_INTERNAL_ERR;
      }
      break;
    }
    default:
      return AVRC_STS_BAD_CMD;
  }
  // A short read outranks any status found on the way, because the fields that status was judged
  // on may not have been received.
  return r.ok() ? status : AVRC_STS_INTERNAL_ERR;
}

}  // namespace

// On success p_result may hold pointers into p_buf: p_vals, p_attr_list or p_str. Reusing the
// buffer for the next command invalidates the record of the previous one.
tAVRC_STS AVRC_ParsCommand(tAVRC_MSG* p_msg, tAVRC_COMMAND* p_result, UINT8* p_buf, UINT16 buf_len) {
  if (p_msg == nullptr || p_result == nullptr) return AVRC_STS_INTERNAL_ERR;
  const tAVRC_STS status = avrc_pars_msg(p_msg, p_result, p_buf, buf_len, &tAVRC_COMMAND::cmd, avrc_pars_vendor_cmd,
                                         avrc_pars_browsing_cmd);
  AVRC_CODEC_TRACE_DEBUG("AVRC_ParsCommand() return status:0x%x", status);
  return status;
}
