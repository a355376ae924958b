// AVRCP response parser (controller side): received metadata, group-navigation and browsing
// responses into response records. Lists and strings are laid into the caller's decode buffer:
// first each table of fixed-size entries, then the strings one after another. What does not fit
// is cut, and the status says so (0x03).
#include "stack/avrc/avrc_codec_int.h"

namespace {

// Turns a controller's received responses into tAVRC_RESPONSE records. AVRC_ParsResponse supplies
// one parser for vendor messages and one for browsing messages; each reads its PDU header, narrows
// the reader to the declared length and switches on the PDU. Variable-length parts go through
// AvrcDecodeBuf into the caller's buffer, so the record's pointers are good only as long as that
// buffer is. A failed read stays recorded in the reader, which lets several fields be read before
// one check of ok(). When a list breaks off, an entry whose string was cut is still counted, while
// one the packet ended in is not.
bool avrc_is_play_status(UINT8 s) { return s <= AVRC_PLAYSTATE_ERROR || s == AVRC_PLAYSTATE_ERROR_UNKNOWN; }

// A string read from `r` into the decode buffer, cut to what fits. False (and the trace) when it
// was cut; the read itself failing leaves `r` failed.
bool avrc_pars_string(AvrcReader& r, AvrcDecodeBuf& out, UINT16 len, UINT8** pp_str, UINT16* p_len) {
  const UINT8* src = r.Bytes(len);
  *pp_str = nullptr;
  *p_len = 0;
  // A short packet is not a cut, so this returns true with no string. Callers must also check the
  // reader to tell the two apart.
  if (src == nullptr) return true;
  size_t copied = 0;
  *pp_str = out.String(src, len, &copied);
  *p_len = static_cast<UINT16>(copied);
  // Fewer bytes copied than the packet held means the decode buffer ran out.
  return copied == len;
}

// The decode buffer has no room for a list's table of `need` bytes.
void avrc_trace_no_table(const char* pdu, UINT16 buf_len, size_t need) {
  AVRC_CODEC_TRACE_ERROR("%s not enough room:len: %d needed for struct: %d", pdu, buf_len, static_cast<int>(need));
}

// A list entry did not fit the decode buffer: the PDU (and item kind), the entry, the length that
// was cut against the room left, and how many entries its list has.
void avrc_trace_cut(const char* what, int index, const char* field, size_t orig, size_t left, const char* list,
                    int count) {
  AVRC_CODEC_TRACE_ERROR("%s not enough room:[%d] %s orig/left: %d/%d, orig %s:%d", what, index, field,
                         static_cast<int>(orig), static_cast<int>(left), list, count);
}

// The head of a list that a response lays into the decode buffer (of `buf_len` bytes): its count
// (u8), then room for that many records of T. False when there is nothing to lay, with the status
// in *p_status: no entries (0x04), a short packet or no room for the table (0x03, the count then 0).
template <class T>
bool avrc_pars_list_head(AvrcReader& r, AvrcDecodeBuf& out, UINT16 buf_len, const char* pdu, UINT8* p_count,
                         T** pp_table, tAVRC_STS* p_status) {
  const UINT8 n = r.U8();
  *p_count = n;
  *pp_table = nullptr;
  *p_status = r.ok() ? AVRC_STS_NO_ERROR : AVRC_STS_INTERNAL_ERR;
  if (!r.ok() || n == 0) return false;
  *pp_table = out.Table<T>(n);
  if (*pp_table != nullptr) return true;
  // The count is cleared along with the failure, so nobody walks a table that isn't there.
  avrc_trace_no_table(pdu, buf_len, n * sizeof(T));
  *p_count = 0;
  *p_status = AVRC_STS_INTERNAL_ERR;
  return false;
}

// Attribute entries (0x20, 0x73 and media elements): id (u32), character set, length (u16), string.
// Returns how many entries were laid; *p_cut when a string was cut (the count ends at it).
UINT8 avrc_pars_attr_entries(AvrcReader& r, AvrcDecodeBuf& out, tAVRC_ATTR_ENTRY* table, UINT8 n, bool* p_cut,
                             size_t* p_orig_len, size_t* p_left) {
  *p_cut = false;
  for (UINT8 i = 0; i < n; ++i) {
    tAVRC_ATTR_ENTRY& e = table[i];
    e.attr_id = r.U32();
    e.name.charset_id = r.U16();
    const UINT16 len = r.U16();
    *p_left = out.left();
    *p_orig_len = len;
    // The room left and the original length were noted just before this call, since laying the
    // string uses up the room the trace reports.
    if (!avrc_pars_string(r, out, len, &e.name.p_str, &e.name.str_len)) {
      *p_cut = true;
      // The cut entry holds a usable, shortened string and is counted: a cut at index 1 of 3
      // returns 2.
      return static_cast<UINT8>(i + 1);
    }
    // The packet ended inside entry i, so only the entries before it count: ending at index 1
    // returns 1.
    if (!r.ok()) return i;
  }
  return n;
}

// A response's whole list of attribute entries (0x20 and 0x73) into `table`; *p_laid is how many
// were laid.
tAVRC_STS avrc_pars_attr_list(AvrcReader& r, AvrcDecodeBuf& out, tAVRC_ATTR_ENTRY* table, UINT8 n, UINT8* p_laid,
                              const char* pdu, const char* list) {
  bool cut = false;
  size_t orig = 0, left = 0;
  *p_laid = avrc_pars_attr_entries(r, out, table, n, &cut, &orig, &left);
  // A cut always leaves at least one entry laid, so *p_laid - 1 is the index of the entry that was
  // cut.
  if (cut) avrc_trace_cut(pdu, *p_laid - 1, "len", orig, left, list, n);
  // A cut and a short packet give the same status; the count says how many entries can be used.
  return cut || !r.ok() ? AVRC_STS_INTERNAL_ERR : AVRC_STS_NO_ERROR;
}

// 0x15 and 0x16: id, character set, length (8-bit), string.
tAVRC_STS avrc_pars_app_text(AvrcReader& r, tAVRC_GET_APP_ATTR_TXT_RSP* p, UINT8* p_buf, UINT16 buf_len) {
  AvrcDecodeBuf out(p_buf, buf_len);
  tAVRC_STS status;
  // On false the status is already decided: an empty list is a success, a short packet or missing
  // table is not.
  if (!avrc_pars_list_head(r, out, buf_len, "GET_CUR_PLAYER_APP_VALUE", &p->num_attr, &p->p_attrs, &status)) {
    return status;
  }
  // Kept apart because num_attr is lowered when the loop ends early, while the trace needs the
  // peer's count.
  const UINT8 n = p->num_attr;
  for (UINT8 i = 0; i < n; ++i) {
    tAVRC_APP_SETTING_TEXT& t = p->p_attrs[i];
    t.attr_id = r.U8();
    t.charset_id = r.U16();
    const UINT8 len = r.U8();
    const size_t left = out.left();
    // avrc_pars_string writes a 16-bit length. The wire length here has 8 bits, so narrowing the
    // result to str_len loses nothing.
    UINT16 got = 0;
    const bool whole = avrc_pars_string(r, out, len, &t.p_str, &got);
    t.str_len = static_cast<UINT8>(got);
    // Tested before the cut, as a failed read also reports its string as whole.
    if (!r.ok()) {
      p->num_attr = i;
      return AVRC_STS_INTERNAL_ERR;
    }
    if (!whole) {
      avrc_trace_cut("GET_CUR_PLAYER_APP_VALUE", i, "len", len, left, "num_attr", n);
      p->num_attr = static_cast<UINT8>(i + 1);
      return AVRC_STS_INTERNAL_ERR;
    }
  }
  return AVRC_STS_NO_ERROR;
}

// Element attributes use the shared list code: the head claims the table, then the entries are
// laid into it.
tAVRC_STS avrc_pars_elem_attrs(AvrcReader& r, tAVRC_GET_ELEM_ATTRS_RSP* p, UINT8* p_buf, UINT16 buf_len) {
  AvrcDecodeBuf out(p_buf, buf_len);
  tAVRC_STS status;
  if (!avrc_pars_list_head(r, out, buf_len, "GET_ELEMENT_ATTR", &p->num_attr, &p->p_attrs, &status)) return status;
  // num_attr goes in by value as the number to read and by address as the number laid, so updating
  // it can't disturb the loop.
  return avrc_pars_attr_list(r, out, p->p_attrs, p->num_attr, &p->num_attr, "GET_ELEMENT_ATTR", "num_attr");
}

// The event id selects which member of the parameter is filled. An out-of-range value is stored
// all the same and reported as a bad parameter, so the caller sees both the value and the verdict.
tAVRC_STS avrc_pars_notif_rsp(AvrcReader& r, tAVRC_REG_NOTIF_RSP* p) {
  p->event_id = r.U8();
  tAVRC_NOTIF_RSP_PARAM& v = p->param;
  tAVRC_STS status = AVRC_STS_NO_ERROR;
  switch (p->event_id) {
    case AVRC_EVT_PLAY_STATUS_CHANGE:
      v.play_status = r.U8();
      if (!avrc_is_play_status(v.play_status)) status = AVRC_STS_BAD_PARAM;
      break;
    case AVRC_EVT_TRACK_CHANGE:
      r.Copy(v.track, AVRC_UID_SIZE);
      break;
    // These events carry no parameter beyond the event id.
    case AVRC_EVT_TRACK_REACHED_END:
    case AVRC_EVT_TRACK_REACHED_START:
    case AVRC_EVT_NOW_PLAYING_CHANGE:
    case AVRC_EVT_AVAL_PLAYERS_CHANGE:
      break;
    case AVRC_EVT_PLAY_POS_CHANGED:
      v.play_pos = r.U32();
      break;
    case AVRC_EVT_BATTERY_STATUS_CHANGE:
      v.battery_status = r.U8();
      if (v.battery_status > AVRC_BATTERY_STATUS_FULL_CHARGE) status = AVRC_STS_BAD_PARAM;
      break;
    case AVRC_EVT_SYSTEM_STATUS_CHANGE:
      v.system_status = r.U8();
      if (v.system_status > AVRC_SYSTEM_STATUS_UNPLUGGED) status = AVRC_STS_BAD_PARAM;
      break;
    case AVRC_EVT_APP_SETTING_CHANGE: {
      const UINT8 n = r.U8();
      // Capped to the size of the record's arrays; pairs beyond that are left unread.
      v.player_setting.num_attr = n < AVRC_MAX_APP_SETTINGS ? n : AVRC_MAX_APP_SETTINGS;
      for (UINT8 i = 0; i < v.player_setting.num_attr; ++i) {
        v.player_setting.attr_id[i] = r.U8();
        v.player_setting.attr_value[i] = r.U8();
        // The reader is asked first, so a value from a failed read isn't judged as an invalid
        // setting. One bad pair marks the whole response but does not stop the loop.
        if (r.ok() && !avrc_is_valid_player_attrib_value(v.player_setting.attr_id[i], v.player_setting.attr_value[i])) {
          status = AVRC_STS_BAD_PARAM;
        }
      }
      break;
    }
    case AVRC_EVT_ADDR_PLAYER_CHANGE:
      v.addr_player.player_id = r.U16();
      v.addr_player.uid_counter = r.U16();
      break;
    case AVRC_EVT_UIDS_CHANGE:
      v.uid_counter = r.U16();
      break;
    case AVRC_EVT_VOLUME_CHANGE:
      v.volume = r.U8();
      break;
    default:
      status = AVRC_STS_BAD_PARAM;
      break;
  }
  // A short packet outweighs any verdict on the values, which may not have been in the packet at
  // all.
  return r.ok() ? status : AVRC_STS_INTERNAL_ERR;
}

// Parses a metadata response, whose data starts at the PDU id: id, packet type, 16-bit length,
// parameters. The response code is looked at before the PDU, because a rejection or a
// not-implemented answer doesn't have the PDU's normal parameters.
tAVRC_STS avrc_pars_vendor_rsp(tAVRC_MSG_VENDOR* p_msg, tAVRC_RESPONSE* p_result, UINT8* p_buf, UINT16 buf_len) {
  AvrcReader head(p_msg->p_vendor_data, p_msg->vendor_len);
  p_result->pdu = head.U8();
  head.U8();  // packet type
  const UINT16 len = head.U16();
  AVRC_CODEC_TRACE_DEBUG("avrc_pars_vendor_rsp() ctype:0x%x pdu:0x%x, len:%d/0x%x", p_msg->hdr.ctype,
                         p_result->pdu, len, len);
  if (!head.ok()) return AVRC_STS_INTERNAL_ERR;
  // Reads are held to the smaller of the declared length and what arrived: with 12 bytes left, a
  // length of 4 gives 4 and a length of 20 gives 12. A length that is too large is noticed only
  // when a field runs past the end.
  AvrcReader r = head.Sub(len < head.remaining() ? len : head.remaining());
  if (p_msg->hdr.ctype == AVRC_RSP_REJ) {
    // The peer's status byte becomes the parse result, so the caller gets the reason for the
    // rejection directly.
    const UINT8 status = r.U8();
    return r.ok() ? status : AVRC_STS_INTERNAL_ERR;
  }
  if (p_msg->hdr.ctype == AVRC_RSP_NOT_IMPL) return AVRC_STS_BAD_CMD;
  switch (p_result->pdu) {
    case AVRC_PDU_GET_CAPABILITIES: {
      tAVRC_GET_CAPS_RSP& c = p_result->get_caps;
      c.capability_id = r.U8();
      c.count = 0;
      const bool company = c.capability_id == AVRC_CAP_COMPANY_ID;
      // A short packet also ends up here, so the reader decides which of the two errors is
      // reported.
      if (!company && c.capability_id != AVRC_CAP_EVENTS_SUPPORTED) return r.ok() ? AVRC_STS_BAD_PARAM : AVRC_STS_INTERNAL_ERR;
      // A response with the capability id alone is accepted as an empty list.
      if (len == 1) return r.ok() ? AVRC_STS_NO_ERROR : AVRC_STS_INTERNAL_ERR;
      const UINT8 n = r.U8();
      // More than the record holds are read over and dropped.
      const UINT8 cap = company ? AVRC_CAP_MAX_NUM_COMP_ID : AVRC_CAP_MAX_NUM_EVT_ID;
      for (UINT8 i = 0; i < n; ++i) {
        const UINT32 v = company ? r.U24() : r.U8();
        // Continues rather than breaks, so surplus entries are still read and a packet shorter
        // than its count is still found out.
        if (!r.ok() || i >= cap) continue;
        if (company) {
          c.param.company_id[i] = v;
        } else {
          c.param.event_id[i] = static_cast<UINT8>(v);
        }
        // Raised only after the entry is stored, so the count never covers an unfilled slot.
        c.count = static_cast<UINT8>(i + 1);
      }
      return r.ok() ? AVRC_STS_NO_ERROR : AVRC_STS_INTERNAL_ERR;
    }
    case AVRC_PDU_LIST_PLAYER_APP_ATTR: {
      tAVRC_LIST_APP_ATTR_RSP& c = p_result->list_app_attr;
      const UINT8 n = r.U8();
      c.num_attr = 0;
      for (UINT8 i = 0; i < n; ++i) {
        const UINT8 attr = r.U8();
        // Unknown attributes and those beyond the array are left out and the rest packed together,
        // so num_attr can be lower than the count in the packet.
        if (r.ok() && AVRC_IsValidPlayerAttr(attr) && c.num_attr < AVRC_MAX_APP_ATTR_SIZE) c.attrs[c.num_attr++] = attr;
      }
      return r.ok() ? AVRC_STS_NO_ERROR : AVRC_STS_INTERNAL_ERR;
    }
    case AVRC_PDU_LIST_PLAYER_APP_VALUES: {
      tAVRC_LIST_APP_VALUES_RSP& c = p_result->list_app_values;
      const UINT8 n = r.U8();
      c.num_val = n < AVRC_MAX_APP_ATTR_SIZE ? n : AVRC_MAX_APP_ATTR_SIZE;
      // Only what the array holds is copied; the remaining values are stepped over.
      r.Copy(c.vals, c.num_val);
      r.Skip(n - c.num_val);
      return r.ok() ? AVRC_STS_NO_ERROR : AVRC_STS_INTERNAL_ERR;
    }
    case AVRC_PDU_GET_CUR_PLAYER_APP_VALUE: {
      tAVRC_GET_CUR_APP_VALUE_RSP& c = p_result->get_cur_app_val;
      const UINT8 n = r.U8();
      // The record is emptied first, and num_val is raised only after every pair has been read, so
      // a short packet leaves it at 0.
      c.num_val = 0;
      c.p_vals = nullptr;
      if (!r.ok()) return AVRC_STS_INTERNAL_ERR;
      if (p_buf == nullptr) {
        avrc_trace_no_table("GET_CUR_PLAYER_APP_VALUE", buf_len, n * sizeof(tAVRC_APP_SETTING));
        return AVRC_STS_INTERNAL_ERR;
      }
      // A pair is taken while at least 3 bytes of the buffer are left.
      const size_t fits = buf_len >= 3 ? (buf_len - 1) / 2 : 0;
      const UINT8 copied = static_cast<UINT8>(n < fits ? n : fits);
      // These pairs hold no strings, so they go straight to the start of the caller's buffer
      // without AvrcDecodeBuf.
      c.p_vals = reinterpret_cast<tAVRC_APP_SETTING*>(p_buf);
      for (UINT8 i = 0; i < copied; ++i) {
        c.p_vals[i].attr_id = r.U8();
        c.p_vals[i].attr_val = r.U8();
      }
      if (!r.ok()) return AVRC_STS_INTERNAL_ERR;
      c.num_val = copied;
      // Pairs left out show only in num_val and the trace; the status stays no error.
      if (copied < n) {
        AVRC_CODEC_TRACE_ERROR("GET_CUR_PLAYER_APP_VALUE not enough room:%d orig num_val:%d", copied, n);
      }
      return AVRC_STS_NO_ERROR;
    }
    case AVRC_PDU_SET_PLAYER_APP_VALUE:
    case AVRC_PDU_INFORM_DISPLAY_CHARSET:
    case AVRC_PDU_INFORM_BATTERY_STAT_OF_CT:
    case AVRC_PDU_ABORT_CONTINUATION_RSP:
      // These responses have no parameters, so the declared length itself is what gets checked.
      return len == 0 ? AVRC_STS_NO_ERROR : AVRC_STS_INTERNAL_ERR;
    case AVRC_PDU_GET_PLAYER_APP_ATTR_TEXT:
    case AVRC_PDU_GET_PLAYER_APP_VALUE_TEXT:
      // Attribute texts and value texts have the same layout and share one record.
      return avrc_pars_app_text(r, &p_result->get_app_attr_txt, p_buf, buf_len);
    case AVRC_PDU_GET_ELEMENT_ATTR:
      return avrc_pars_elem_attrs(r, &p_result->get_elem_attrs, p_buf, buf_len);
    case AVRC_PDU_GET_PLAY_STATUS: {
      // Two 32-bit numbers and a status byte: 4 + 4 + 1.
      if (len != 9) return AVRC_STS_INTERNAL_ERR;
      tAVRC_GET_PLAY_STATUS_RSP& c = p_result->get_play_status;
      c.song_len = r.U32();
      c.song_pos = r.U32();
      c.play_status = r.U8();
      return r.ok() ? AVRC_STS_NO_ERROR : AVRC_STS_INTERNAL_ERR;
    }
    case AVRC_PDU_REGISTER_NOTIFICATION:
      return avrc_pars_notif_rsp(r, &p_result->reg_notif);
    case AVRC_PDU_SET_ABSOLUTE_VOLUME:
    case AVRC_PDU_SET_ADDRESSED_PLAYER:
    case AVRC_PDU_PLAY_ITEM:
    case AVRC_PDU_ADD_TO_NOW_PLAYING: {
      if (len != 1) return AVRC_STS_INTERNAL_ERR;
      const UINT8 v = r.U8();
      if (!r.ok()) return AVRC_STS_INTERNAL_ERR;
      if (p_result->pdu == AVRC_PDU_SET_ABSOLUTE_VOLUME) {
        p_result->volume.volume = v;
      } else {
        // The peer's status goes into the record for the three player PDUs, while the parse result
        // only says that the byte was read.
        p_result->addr_player.status_param = v;
      }
      return AVRC_STS_NO_ERROR;
    }
    default:
      return AVRC_STS_BAD_CMD;
  }
}

// The three leading fields are read without checks of their own; the list head looks at the reader
// and reports a short packet for them too. The folder names follow, each with a 16-bit length, in
// a table of string records.
tAVRC_STS avrc_pars_set_browsed_player(AvrcReader& r, tAVRC_SET_BR_PLAYER_RSP* p, UINT8* p_buf, UINT16 buf_len) {
  p->uid_counter = r.U16();
  p->num_items = r.U32();
  p->charset_id = r.U16();
  AvrcDecodeBuf out(p_buf, buf_len);
  tAVRC_STS status;
  if (!avrc_pars_list_head(r, out, buf_len, "SET_BROWSED_PLAYER", &p->folder_depth, &p->p_folders, &status)) {
    return status;
  }
  const UINT8 depth = p->folder_depth;
  for (UINT8 i = 0; i < depth; ++i) {
    const UINT16 len = r.U16();
    const size_t left = out.left();
    if (!avrc_pars_string(r, out, len, &p->p_folders[i].p_str, &p->p_folders[i].str_len)) {
      avrc_trace_cut("SET_BROWSED_PLAYER", i, "len", len, left, "depth", depth);
      // The shortened name is kept and counted as the last level of the path.
      p->folder_depth = static_cast<UINT8>(i + 1);
      return AVRC_STS_INTERNAL_ERR;
    }
    if (!r.ok()) {
      // The packet ended in this name, so the path stops at the level before it.
      p->folder_depth = i;
      return AVRC_STS_INTERNAL_ERR;
    }
  }
  return AVRC_STS_NO_ERROR;
}

// A folder item's name (character set, length, string); false, with the trace, when it was cut.
bool avrc_pars_item_name(AvrcReader& body, AvrcDecodeBuf& out, tAVRC_FULL_NAME& name, const char* kind, int index,
                         UINT16 count) {
  name.charset_id = body.U16();
  const UINT16 len = body.U16();
  // Taken before the string is laid, for the trace.
  const size_t left = out.left();
  // True also covers an item that ended early; avrc_pars_folder_items finds that out from the body
  // reader.
  if (avrc_pars_string(body, out, len, &name.p_str, &name.str_len)) return true;
  avrc_trace_cut(kind, index, "len", len, left, "item count", count);
  return false;
}

// One folder item's body, read within its item length. Returns false when the decode buffer ran
// short (the item is laid as far as it fits).
bool avrc_pars_item(AvrcReader& body, tAVRC_ITEM& item, AvrcDecodeBuf& out, int index, UINT16 count) {
  // The item type decides the layout. Whatever a branch leaves unread stays within the body reader
  // and does not shift the next item.
  switch (item.item_type) {
    case AVRC_ITEM_PLAYER: {
      tAVRC_ITEM_PLAYER& p = item.u.player;
      p.player_id = body.U16();
      p.major_type = body.U8();
      p.sub_type = body.U32();
      p.play_status = body.U8();
      body.Copy(p.features, AVRC_FEATURE_MASK_SIZE);
      return avrc_pars_item_name(body, out, p.name, "GET_FOLDER_ITEMS player", index, count);
    }
    case AVRC_ITEM_FOLDER: {
      tAVRC_ITEM_FOLDER& f = item.u.folder;
      body.Copy(f.uid, AVRC_UID_SIZE);
      f.type = body.U8();
      f.playable = body.U8();
      return avrc_pars_item_name(body, out, f.name, "GET_FOLDER_ITEMS folder", index, count);
    }
    case AVRC_ITEM_MEDIA: {
      tAVRC_ITEM_MEDIA& m = item.u.media;
      body.Copy(m.uid, AVRC_UID_SIZE);
      m.type = body.U8();
      m.attr_count = 0;
      m.p_attr_list = nullptr;
      // A cut name ends the item here, before its attributes are read, so attr_count stays 0.
      if (!avrc_pars_item_name(body, out, m.name, "GET_FOLDER_ITEMS media", index, count)) return false;
      const UINT8 n = body.U8();
      // Returns true even after a failed read, because false is reserved for a full decode buffer.
      if (!body.ok() || n == 0) return true;
      size_t left = out.left();
      // Each media item's attribute table lies behind its own name, so tables and strings
      // alternate from one item to the next.
      m.p_attr_list = out.Table<tAVRC_ATTR_ENTRY>(n);
      if (m.p_attr_list == nullptr) {
        avrc_trace_cut("GET_FOLDER_ITEMS media", index, "attr_count", n, left, "item count", count);
        // The item keeps its name and counts as laid, with no attributes.
        return false;
      }
      bool cut = false;
      size_t orig = 0;
      m.attr_count = avrc_pars_attr_entries(body, out, m.p_attr_list, n, &cut, &orig, &left);
      // With no entry laid the pointer is cleared, so a null list and a count of 0 go together.
      if (m.attr_count == 0) m.p_attr_list = nullptr;
      if (cut) {
        avrc_trace_cut("GET_FOLDER_ITEMS media", index, "attr name len", orig, left, "item count", count);
        return false;
      }
      return true;
    }
    default:
      return true;  // a type this side does not know: stepped over by its item length
  }
}

// Lays the item table first, then each item's strings and attributes behind it. When the table
// can't be laid, item_count keeps the peer's number with a null list, so a caller must check
// p_item_list before walking it.
tAVRC_STS avrc_pars_folder_items(AvrcReader& r, tAVRC_GET_ITEMS_RSP* p, UINT8* p_buf, UINT16 buf_len) {
  p->uid_counter = r.U16();
  p->item_count = r.U16();
  p->p_item_list = nullptr;
  if (!r.ok()) return AVRC_STS_INTERNAL_ERR;
  AvrcDecodeBuf out(p_buf, buf_len);
  tAVRC_ITEM* items = out.Table<tAVRC_ITEM>(p->item_count);
  if (items == nullptr) return AVRC_STS_NO_ERROR;  // the count alone, no list
  p->p_item_list = items;
  const UINT16 count = p->item_count;
  for (UINT16 i = 0; i < count; ++i) {
    tAVRC_ITEM& item = items[i];
    // The table lies in the caller's buffer with whatever was there before; clearing leaves fields
    // that are never read, as in an unknown item type, at zero.
    std::memset(&item, 0, sizeof(item));
    item.item_type = r.U8();
    const UINT16 item_len = r.U16();
    AVRC_CODEC_TRACE_DEBUG("[%d] type:%d len left:%d", i, item.item_type, static_cast<int>(r.remaining()));
    // The body gets its own reader, so a fault inside an item shows in body, while r goes on to
    // the next item.
    AvrcReader body = r.Sub(item_len);
    const bool whole = avrc_pars_item(body, item, out, i, count);
    if (!whole) {
      // An item cut for lack of room is kept: a cut at index 2 of 5 gives a count of 3.
      p->item_count = static_cast<UINT16>(i + 1);
      return AVRC_STS_INTERNAL_ERR;
    }
    if (!r.ok() || !body.ok()) {
      // An item the packet ended in is not: the same index gives 2, and a failure in the first
      // item leaves no list at all.
      p->item_count = i;
      if (i == 0) p->p_item_list = nullptr;
      return AVRC_STS_INTERNAL_ERR;
    }
  }
  return AVRC_STS_NO_ERROR;
}

// Like the folder items, this returns the count with a null list when the table can't be laid.
// Otherwise attr_count is replaced by the number of entries really laid.
tAVRC_STS avrc_pars_item_attrs(AvrcReader& r, tAVRC_GET_ATTRS_RSP* p, UINT8* p_buf, UINT16 buf_len) {
  const UINT8 n = r.U8();
  p->attr_count = n;
  p->p_attr_list = nullptr;
  if (!r.ok()) return AVRC_STS_INTERNAL_ERR;
  AvrcDecodeBuf out(p_buf, buf_len);
  p->p_attr_list = out.Table<tAVRC_ATTR_ENTRY>(n);
  if (p->p_attr_list == nullptr) return AVRC_STS_NO_ERROR;  // the count alone, no list
  const tAVRC_STS status =
      avrc_pars_attr_list(r, out, p->p_attr_list, n, &p->attr_count, "GET_ITEM_ATTRIBUTES", "attr_count");
  if (p->attr_count == 0) p->p_attr_list = nullptr;
  return status;
}

// Browsing responses have a shorter header, the PDU id and a 16-bit length with no packet type,
// and start their parameters with a status byte. The PDU parsers run only when that status reports
// success.
tAVRC_STS avrc_pars_browsing_rsp(tAVRC_MSG_BROWSE* p_msg, tAVRC_RESPONSE* p_result, UINT8* p_buf, UINT16 buf_len) {
  AvrcReader head(p_msg->p_browse_data, p_msg->browse_len);
  p_result->pdu = head.U8();
  const UINT16 len = head.U16();
  if (!head.ok()) return AVRC_STS_INTERNAL_ERR;
  // Held to the declared length and to what arrived, as for vendor messages.
  AvrcReader r = head.Sub(len < head.remaining() ? len : head.remaining());
  const UINT8 status = r.U8();
  AVRC_CODEC_TRACE_DEBUG("avrc_pars_browsing_rsp() pdu:0x%x, len:%d/0x%x, status:0x%x", p_result->pdu, len, len,
                         status);
  if (!r.ok()) return AVRC_STS_INTERNAL_ERR;
  // The peer's error is returned as the parse result and nothing after the status is read.
  if (status != AVRC_STS_NO_ERROR) return status;
  switch (p_result->pdu) {
    case AVRC_PDU_SET_BROWSED_PLAYER:
      return avrc_pars_set_browsed_player(r, &p_result->br_player, p_buf, buf_len);
    case AVRC_PDU_GET_FOLDER_ITEMS:
      return avrc_pars_folder_items(r, &p_result->get_items, p_buf, buf_len);
    case AVRC_PDU_CHANGE_PATH:
      // This case and the counts below break out to the common reader check at the end instead of
      // testing for themselves.
      p_result->chg_path.num_items = r.U32();
      break;
    case AVRC_PDU_GET_ITEM_ATTRIBUTES:
      return avrc_pars_item_attrs(r, &p_result->get_attrs, p_buf, buf_len);
    case AVRC_PDU_GET_TOTAL_NUM_OF_ITEMS:
    // A search answer has the same two fields as the total number of items, so both fill the
    // search record.
    case AVRC_PDU_SEARCH:
      p_result->search.uid_counter = r.U16();
      p_result->search.num_items = r.U32();
      break;
    default:
      return AVRC_STS_BAD_CMD;
  }
  return r.ok() ? AVRC_STS_NO_ERROR : AVRC_STS_INTERNAL_ERR;
}

}  // namespace

// Returns before anything is written if the message or the record is null. The decode buffer isn't
// checked here; that is left to the parsers that lay lists into it.
tAVRC_STS AVRC_ParsResponse(tAVRC_MSG* p_msg, tAVRC_RESPONSE* p_result, UINT8* p_buf, UINT16 buf_len) {
  if (p_msg == nullptr || p_result == nullptr) return AVRC_STS_INTERNAL_ERR;
  return avrc_pars_msg(p_msg, p_result, p_buf, buf_len, &tAVRC_RESPONSE::rsp, avrc_pars_vendor_rsp,
                       avrc_pars_browsing_rsp);
}
