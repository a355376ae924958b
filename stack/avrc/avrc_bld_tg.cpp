// AVRCP response builder (target side): metadata, group-navigation and browsing responses and
// rejections from their records. Every builder checks its room before writing; browsing
// responses also stay within the peer's browsing MTU.
#include "stack/avrc/avrc_codec_int.h"

namespace {

// The smallest room in which another folder item is tried, and in which another attribute of a
// media element is.
constexpr size_t AVRC_ITEM_MIN_ROOM = 18;
// The body without the name: player id 2, major type 1, sub type 4, play status 1, feature mask
// 16, character set 2 and name length 2 make 28. A change to the layout in avrc_bld_item_body has
// to be made here too, as the fit test relies on it.
constexpr size_t AVRC_ITEM_PLAYER_FIXED = 28;
// UID 8, type 1, playable flag 1, character set 2 and name length 2.
constexpr size_t AVRC_ITEM_FOLDER_FIXED = 14;
// UID 8, type 1, character set 2, name length 2 and attribute count 1. The attributes themselves
// are not included.
constexpr size_t AVRC_ITEM_MEDIA_FIXED = 14;
constexpr size_t AVRC_ATTR_ENTRY_FIXED = 8;  // id, character set, string length
constexpr size_t AVRC_ITEM_ATTRS_MIN_ROOM = 11;

bool avrc_is_media_attr(UINT32 id) {
  return id >= AVRC_MEDIA_ATTR_ID_TITLE && id <= AVRC_MEDIA_ATTR_ID_PLAYING_TIME;
}

bool avrc_is_play_status(UINT8 s) { return s <= AVRC_PLAYSTATE_ERROR || s == AVRC_PLAYSTATE_ERROR_UNKNOWN; }

// The browsing limit sits big-endian in the two bytes ahead of a browsing packet's data offset.
size_t avrc_browse_cap(BT_HDR* p_pkt) {
  // The data size, the stored limit and the offset are all counted from the end of BT_HDR. With
  // 600 data bytes, a stored limit of 500 and an offset of 20, the room is 500 - 20 = 480 bytes.
  const size_t buf = GKI_get_buf_size(p_pkt);
  const size_t data_size = buf > BT_HDR_SIZE ? buf - BT_HDR_SIZE : 0;
  size_t limit = data_size;
  // An offset below 2 leaves no space for a stored limit, so then only the buffer counts.
  if (p_pkt->offset >= 2) {
    const size_t mtu_limit = avrc_get16(reinterpret_cast<UINT8*>(p_pkt + 1));
    if (mtu_limit < limit) limit = mtu_limit;
  }
  // The subtraction is unsigned; without the test a limit below the offset would wrap to a huge
  // room.
  return limit > p_pkt->offset ? limit - p_pkt->offset : 0;
}

// A response's PDU area: writing stops at the buffer's end, and for browsing also at the MTU limit.
AvrcPduArea avrc_rsp_area(BT_HDR* p_pkt) {
  // The channel is taken from the packet's event and not from the PDU, because a rejection can
  // travel on a channel other than the PDU's own.
  const bool browsing = p_pkt->event == AVRC_OP_BROWSE;
  const size_t cap = browsing ? avrc_browse_cap(p_pkt) : avrc_pkt_capacity(p_pkt);
  return {avrc_pkt_data(p_pkt), cap, browsing};
}

// Starts right behind the header whatever the parameter length says, so builders using it replace
// earlier parameters rather than add to them.
AvrcWriter avrc_fresh_writer(AvrcPduArea& a) { return AvrcWriter(a.start, a.cap, a.hdr()); }

tAVRC_STS avrc_bld_rejected_rsp(tAVRC_RSP* p_rsp, BT_HDR* p_pkt) {
  AVRC_CODEC_TRACE_API("avrc_bld_rejected_rsp: status=%d, pdu:x%x", p_rsp->status, p_rsp->pdu);
  // Group navigation carries no status: the AV/C response code says rejected.
  if (p_pkt->event == AVRC_OP_PASS_THRU) return avrc_bld_group_nav(p_pkt, p_rsp->pdu);
  AvrcPduArea a = avrc_rsp_area(p_pkt);
  // Room for the status byte is checked before any header byte is changed.
  if (a.cap < a.hdr() + 1) return AVRC_STS_INTERNAL_ERR;
  // The layout is the channel's: a browsing rejection of a PDU that is not a browsing one is a
  // general reject.
  if (a.browsing && avrc_opcode_from_pdu(a.start[0]) != AVRC_OP_BROWSE) a.start[0] = AVRC_PDU_GENERAL_REJECT;
  // Only the control channel's header has a packet type at this place. In the browsing header the
  // length follows the PDU id directly, so writing here would damage it.
  if (!a.browsing) a.start[1] = AVRC_PKT_SINGLE;
  AvrcWriter w = avrc_fresh_writer(a);
  w.U8(p_rsp->status);
  return avrc_bld_finish(p_pkt, a, w);
}

tAVRC_STS avrc_bld_get_capability_rsp(tAVRC_GET_CAPS_RSP* p_rsp, BT_HDR* p_pkt, AvrcPduArea& a) {
  const bool company = p_rsp->capability_id == AVRC_CAP_COMPANY_ID;
  const bool events = p_rsp->capability_id == AVRC_CAP_EVENTS_SUPPORTED;
  // The limit on count depends on the kind of capability, and an unknown kind is refused before
  // either list is read.
  if ((!company && !events) || p_rsp->count > (company ? AVRC_CAP_MAX_NUM_COMP_ID : AVRC_CAP_MAX_NUM_EVT_ID)) {
    AVRC_CODEC_TRACE_ERROR("avrc_bld_get_capability_rsp bad parameter. p_rsp: %x", p_rsp->capability_id);
    return AVRC_STS_BAD_PARAM;
  }
  AvrcWriter w = avrc_fresh_writer(a);
  w.U8(p_rsp->capability_id);
  // The count is filled in at the end because events can be dropped. Three events with one out of
  // range give a count of 2 and 2 + 2 = 4 parameter bytes; two company ids give 2 + 2 * 3 = 8.
  const size_t count_at = w.pos();
  w.U8(0);
  UINT8 written = 0;
  for (UINT8 i = 0; i < p_rsp->count; ++i) {
    if (company) {
      w.U24(p_rsp->param.company_id[i]);
    } else {
      const UINT8 evt = p_rsp->param.event_id[i];
      if (evt < AVRC_EVT_PLAY_STATUS_CHANGE || evt > AVRC_NUM_NOTIF_EVENTS) continue;
      w.U8(evt);
    }
    ++written;
  }
  if (w.ok()) *w.at(count_at) = written;
  return avrc_bld_finish(p_pkt, a, w);
}

// 0x15 and 0x16.
tAVRC_STS avrc_bld_app_setting_text_rsp(tAVRC_GET_APP_ATTR_TXT_RSP* p_rsp, BT_HDR* p_pkt, AvrcPduArea& a) {
  if (p_rsp->p_attrs == nullptr) {
    AVRC_CODEC_TRACE_ERROR("avrc_bld_app_setting_text_rsp NULL parameter");
    return AVRC_STS_BAD_PARAM;
  }
  AvrcWriter w = avrc_fresh_writer(a);
  const size_t count_at = w.pos();
  w.U8(0);
  UINT8 written = 0;
  tAVRC_STS status = AVRC_STS_NO_ERROR;
  for (UINT8 i = 0; i < p_rsp->num_attr && w.ok(); ++i) {
    const tAVRC_APP_SETTING_TEXT& t = p_rsp->p_attrs[i];
    // Empty texts are left out, so the count sent can be lower than num_attr with no error
    // returned.
    if (t.str_len == 0 || t.p_str == nullptr) {
      AVRC_CODEC_TRACE_ERROR("avrc_bld_app_setting_text_rsp NULL attr text[%d]", i);
      continue;
    }
    // An entry costs 4 bytes, for attribute id, character set and a one-byte length, plus its
    // text. The test comes before any byte of it is written, so entries go in whole: with 20 bytes
    // left a 16-byte text fits and a 17-byte one ends the loop.
    if (4u + t.str_len > w.left()) {
      AVRC_CODEC_TRACE_ERROR("avrc_bld_app_setting_text_rsp out of room (str_len:%d, left:%d)", t.str_len,
                             static_cast<int>(w.left()));
      // The record reports the number of entries written, which is not an index into p_attrs when
      // some were skipped.
      p_rsp->num_attr = written;
      status = AVRC_STS_INTERNAL_ERR;
      break;
    }
    w.U8(t.attr_id);
    w.U16(t.charset_id);
    w.U8(t.str_len);
    w.Bytes(t.p_str, t.str_len);
    ++written;
  }
  // Also done after running out of room, so that the packet is complete with the entries it has.
  // The error still goes back, and AVRC_BldResponse then frees a packet it made itself, so the
  // partial result remains just for a caller who supplied the buffer.
  if (w.ok()) *w.at(count_at) = written;
  const tAVRC_STS finish = avrc_bld_finish(p_pkt, a, w);
  return status != AVRC_STS_NO_ERROR ? status : finish;
}

tAVRC_STS avrc_bld_get_elem_attrs_rsp(tAVRC_GET_ELEM_ATTRS_RSP* p_rsp, BT_HDR* p_pkt, AvrcPduArea& a) {
  if (p_rsp->p_attrs == nullptr) {
    AVRC_CODEC_TRACE_ERROR("avrc_bld_get_elem_attrs_rsp NULL parameter");
    return AVRC_STS_BAD_PARAM;
  }
  AvrcWriter w = avrc_fresh_writer(a);
  const size_t count_at = w.pos();
  w.U8(0);
  UINT8 written = 0;
  tAVRC_STS status = AVRC_STS_NO_ERROR;
  for (UINT8 i = 0; i < p_rsp->num_attr && w.ok(); ++i) {
    tAVRC_ATTR_ENTRY& e = p_rsp->p_attrs[i];
    if (!avrc_is_media_attr(e.attr_id)) {
      AVRC_CODEC_TRACE_ERROR("avrc_bld_get_elem_attrs_rsp invalid attr id[%d]: %d", i, e.attr_id);
      continue;
    }
    // A null text is sent as an empty value with its id, not skipped. The length is cleared first
    // because the size test and the writes below both use it, and the change stays in the caller's
    // record.
    if (e.name.p_str == nullptr) e.name.str_len = 0;
    // The response stops at its packet's end rather than overrun it.
    if (AVRC_ATTR_ENTRY_FIXED + e.name.str_len > w.left()) {
      AVRC_CODEC_TRACE_ERROR("avrc_bld_get_elem_attrs_rsp out of room (str_len:%d, left:%d)", e.name.str_len,
                             static_cast<int>(w.left()));
      status = AVRC_STS_INTERNAL_ERR;
      break;
    }
    w.U32(e.attr_id);
    w.U16(e.name.charset_id);
    w.U16(e.name.str_len);
    w.Bytes(e.name.p_str, e.name.str_len);
    ++written;
  }
  // num_attr changes only on running out of room; on success the record keeps its number, even if
  // invalid ids were skipped.
  if (status != AVRC_STS_NO_ERROR) p_rsp->num_attr = written;
  if (w.ok()) *w.at(count_at) = written;
  const tAVRC_STS finish = avrc_bld_finish(p_pkt, a, w);
  return status != AVRC_STS_NO_ERROR ? status : finish;
}

tAVRC_STS avrc_bld_notify_rsp(tAVRC_REG_NOTIF_RSP* p_rsp, BT_HDR* p_pkt, AvrcPduArea& a) {
  AvrcWriter w = avrc_fresh_writer(a);
  w.U8(p_rsp->event_id);
  const tAVRC_NOTIF_RSP_PARAM& p = p_rsp->param;
  // A non-null value marks the response as refused. Cases may set it and still write their bytes,
  // since the tail below discards them all.
  const char* refusal = nullptr;
  switch (p_rsp->event_id) {
    case AVRC_EVT_PLAY_STATUS_CHANGE:
      if (!avrc_is_play_status(p.play_status)) refusal = "bad play state";
      w.U8(p.play_status);
      break;
    case AVRC_EVT_TRACK_CHANGE:
      w.Bytes(p.track, AVRC_UID_SIZE);
      break;
    // These events carry no value; the parameters are just the event id.
    case AVRC_EVT_TRACK_REACHED_END:
    case AVRC_EVT_TRACK_REACHED_START:
    case AVRC_EVT_NOW_PLAYING_CHANGE:
    case AVRC_EVT_AVAL_PLAYERS_CHANGE:
      break;
    case AVRC_EVT_PLAY_POS_CHANGED:
      w.U32(p.play_pos);
      break;
    case AVRC_EVT_BATTERY_STATUS_CHANGE:
      if (p.battery_status > AVRC_BATTERY_STATUS_FULL_CHARGE) refusal = "bad battery status";
      w.U8(p.battery_status);
      break;
    case AVRC_EVT_SYSTEM_STATUS_CHANGE:
      if (p.system_status > AVRC_SYSTEM_STATUS_UNPLUGGED) refusal = "bad system status";
      w.U8(p.system_status);
      break;
    case AVRC_EVT_APP_SETTING_CHANGE: {
      // The number is cut to the maximum before it is written, so the byte in the packet matches
      // the pairs that follow.
      const UINT8 n = p.player_setting.num_attr < AVRC_MAX_APP_SETTINGS ? p.player_setting.num_attr
                                                                         : AVRC_MAX_APP_SETTINGS;
      if (n == 0) {
        refusal = "";
        break;
      }
      w.U8(n);
      for (UINT8 i = 0; i < n; ++i) {
        const UINT8 id = p.player_setting.attr_id[i], value = p.player_setting.attr_value[i];
        // One bad pair refuses the whole response. The count is already in the packet, so skipping
        // a pair, as the list builders do, would leave it wrong. The break leaves just the loop;
        // the one after it ends the case.
        if (!AVRC_IsValidPlayerAttr(id) || !avrc_is_valid_player_attrib_value(id, value)) {
          refusal = "bad player app seeting attribute or value";
          break;
        }
        w.U8(id);
        w.U8(value);
      }
      break;
    }
    case AVRC_EVT_ADDR_PLAYER_CHANGE:
      w.U16(p.addr_player.player_id);
      w.U16(p.addr_player.uid_counter);
      break;
    case AVRC_EVT_UIDS_CHANGE:
      w.U16(p.uid_counter);
      break;
    case AVRC_EVT_VOLUME_CHANGE:
      w.U8(p.volume & AVRC_MAX_VOLUME);
      break;
    default:
      refusal = "unknown event_id";
      break;
  }
  if (refusal != nullptr) {
    if (*refusal) AVRC_CODEC_TRACE_ERROR("%s", refusal);
    // Puts the packet back to a bare header, so that one supplied by the caller does not keep half
    // a notification or the length of earlier parameters.
    a.set_param_len(0);
    p_pkt->len = static_cast<UINT16>(a.hdr());
    return AVRC_STS_BAD_PARAM;
  }
  return avrc_bld_finish(p_pkt, a, w);
}

// Browsing responses: the head is written on a fresh packet (parameter length 0); on a packet
// that already has one, the builder goes on after it and updates its counts.
tAVRC_STS avrc_bld_set_browsed_player_rsp(tAVRC_SET_BR_PLAYER_RSP* p_rsp, BT_HDR* p_pkt, AvrcPduArea& a) {
  constexpr size_t depth_at = 1 + 2 + 4 + 2;  // after status, UID counter, items, character set
  if (p_rsp->folder_depth != 0 && p_rsp->p_folders == nullptr) return AVRC_STS_BAD_PARAM;
  const bool fresh = a.param_len() == 0;
  // The head is 10 bytes with the depth at offset 9, so a continued packet needs at least 10
  // parameter bytes for the depth to be read.
  if (!fresh && (a.param_len() <= depth_at || a.hdr() + a.param_len() > a.cap)) return AVRC_STS_BAD_PARAM;
  // One expression covers both cases, as the parameter length is 0 on a fresh packet.
  AvrcWriter w(a.start, a.cap, a.hdr() + a.param_len());
  if (fresh) {
    w.U8(p_rsp->status);
    w.U16(p_rsp->uid_counter);
    w.U32(p_rsp->num_items);
    w.U16(p_rsp->charset_id);
    w.U8(0);
  }
  // Makes sure the depth byte exists before p_depth is used.
  if (!w.ok()) return AVRC_STS_INTERNAL_ERR;
  AVRC_CODEC_TRACE_DEBUG("len_left:%d, mtu:%d ", static_cast<int>(w.left()), static_cast<int>(a.cap));
  UINT8* p_depth = w.at(a.hdr() + depth_at);
  for (UINT8 i = 0; i < p_rsp->folder_depth; ++i) {
    const tAVRC_NAME& name = p_rsp->p_folders[i];
    if (name.str_len != 0 && name.p_str == nullptr) return AVRC_STS_BAD_PARAM;
    // Names that do not fit are left out: the path is still right as far as it goes.
    if (name.str_len + 2u >= w.left() || *p_depth == 0xFF) break;
    // The test above wants the name and its 2-byte length to take less than the room: with 12
    // bytes left a 9-byte name goes in and a 10-byte one ends the list. Later, shorter names are
    // not tried, since that would leave a gap in the path.
    w.U16(name.str_len);
    w.Bytes(name.p_str, name.str_len);
    // Counts on from the names already in the packet. The test for 0xFF above keeps this one-byte
    // count from wrapping to 0.
    ++*p_depth;
  }
  return avrc_bld_finish(p_pkt, a, w);
}

bool avrc_has_name(const tAVRC_FULL_NAME& n) { return n.p_str != nullptr && n.str_len != 0; }

// One folder item's body; false when its fields are out of range (nothing written then).
bool avrc_bld_item_body(tAVRC_ITEM& item, AvrcWriter& w) {
  // The known types check their fields first and write after. The caller has already tested the
  // fixed size with the name, so just the media attributes need a test for room of their own.
  switch (item.item_type) {
    case AVRC_ITEM_PLAYER: {
      const tAVRC_ITEM_PLAYER& p = item.u.player;
      if (!avrc_has_name(p.name) || p.major_type > AVRC_MEDIA_PLAYER_MAJOR_TYPE_MAX ||
          p.sub_type > AVRC_MEDIA_PLAYER_SUB_TYPE_MAX || !avrc_is_play_status(p.play_status)) {
        return false;
      }
      w.U16(p.player_id);
      w.U8(p.major_type);
      w.U32(p.sub_type);
      w.U8(p.play_status);
      w.Bytes(p.features, AVRC_FEATURE_MASK_SIZE);
      w.U16(p.name.charset_id);
      w.U16(p.name.str_len);
      w.Bytes(p.name.p_str, p.name.str_len);
      return true;
    }
    case AVRC_ITEM_FOLDER: {
      const tAVRC_ITEM_FOLDER& f = item.u.folder;
      if (!avrc_has_name(f.name) || f.type > AVRC_FOLDER_TYPE_MAX || f.playable > 1) return false;
      w.Bytes(f.uid, AVRC_UID_SIZE);
      w.U8(f.type);
      w.U8(f.playable);
      w.U16(f.name.charset_id);
      w.U16(f.name.str_len);
      w.Bytes(f.name.p_str, f.name.str_len);
      return true;
    }
    case AVRC_ITEM_MEDIA: {
      tAVRC_ITEM_MEDIA& m = item.u.media;
      if (!avrc_has_name(m.name) || m.type > AVRC_MEDIA_TYPE_MAX) return false;
      w.Bytes(m.uid, AVRC_UID_SIZE);
      w.U8(m.type);
      w.U16(m.name.charset_id);
      w.U16(m.name.str_len);
      w.Bytes(m.name.p_str, m.name.str_len);
      // Attributes that cannot go are left out and the item still counts as written, so their
      // count is filled in last.
      const size_t count_at = w.pos();
      w.U8(0);
      UINT8 written = 0;
      // A null list ends the loop at once with a count of 0. Below 9 bytes not even a one-byte
      // value would fit behind its 8 fixed bytes.
      for (UINT8 i = 0; m.p_attr_list != nullptr && i < m.attr_count && w.left() >= 9 && w.ok(); ++i) {
        const tAVRC_ATTR_ENTRY& e = m.p_attr_list[i];
        if (!avrc_is_media_attr(e.attr_id) || e.name.p_str == nullptr ||
            AVRC_ATTR_ENTRY_FIXED + e.name.str_len > w.left()) {
          // Goes on to the next attribute, as a shorter one may still fit: with 30 bytes left a
          // 40-byte value is passed over and a 10-byte one, 18 bytes in all, is written.
          continue;
        }
        w.U32(e.attr_id);
        w.U16(e.name.charset_id);
        w.U16(e.name.str_len);
        w.Bytes(e.name.p_str, e.name.str_len);
        ++written;
      }
      if (w.ok()) *w.at(count_at) = written;
      return true;
    }
    default:
      return true;  // an item of a type this side does not know goes out empty
  }
}

// Gives the body size for the fit test, with the name but without media attributes, which are
// fitted one at a time later. A folder with a 10-byte name needs 14 + 10 = 24 bytes.
size_t avrc_item_fixed_size(const tAVRC_ITEM& item) {
  switch (item.item_type) {
    case AVRC_ITEM_PLAYER:
      return AVRC_ITEM_PLAYER_FIXED + item.u.player.name.str_len;
    case AVRC_ITEM_FOLDER:
      return AVRC_ITEM_FOLDER_FIXED + item.u.folder.name.str_len;
    case AVRC_ITEM_MEDIA:
      return AVRC_ITEM_MEDIA_FIXED + item.u.media.name.str_len;
    default:
      return 0;
  }
}

tAVRC_STS avrc_bld_folder_items_rsp(tAVRC_GET_ITEMS_RSP* p_rsp, BT_HDR* p_pkt, AvrcPduArea& a) {
  constexpr size_t count_at = 1 + 2;  // after status, UID counter
  if (p_rsp->item_count != 0 && p_rsp->p_item_list == nullptr) return AVRC_STS_BAD_PARAM;
  const bool fresh = a.param_len() == 0;
  // The count is 16 bits wide at offset 3, so a packet to be continued must hold the whole 5-byte
  // head.
  if (!fresh && (a.param_len() < count_at + 2 || a.hdr() + a.param_len() > a.cap)) return AVRC_STS_BAD_PARAM;
  AvrcWriter w(a.start, a.cap, a.hdr() + a.param_len());
  if (fresh) {
    w.U8(p_rsp->status);
    w.U16(p_rsp->uid_counter);
    w.U16(0);
  }
  if (!w.ok()) return AVRC_STS_INTERNAL_ERR;
  UINT8* p_count = w.at(a.hdr() + count_at);
  // Goes on from the items already in the packet: 4 there and 3 written now give 7.
  UINT16 count = avrc_get16(p_count);
  tAVRC_STS status = AVRC_STS_NO_ERROR;
  // Counts the items tried, dropped ones included, so it is also the index of the next item to
  // send.
  UINT16 visited = 0;
  AVRC_CODEC_TRACE_DEBUG("len:%d, len_left:%d, num:%d", static_cast<int>(w.pos()), static_cast<int>(w.left()),
                         count);
  // An item that is refused or too long does not end the loop: it is dropped, an error is
  // remembered and the next one is tried.
  while (visited < p_rsp->item_count && w.left() >= AVRC_ITEM_MIN_ROOM) {
    tAVRC_ITEM& item = p_rsp->p_item_list[visited++];
    const size_t item_at = w.pos();
    w.U8(item.item_type);
    w.U16(0);
    const size_t body_at = w.pos();
    const size_t need = avrc_item_fixed_size(item);
    bool written = false;
    // The body must leave at least one byte over: with 40 bytes left a need of 40 is turned down.
    if (need < w.left()) {
      written = avrc_bld_item_body(item, w);
      if (!written) status = AVRC_STS_INTERNAL_ERR;
    } else {
      status = AVRC_STS_BAD_PARAM;
    }
    if (!w.ok()) return AVRC_STS_INTERNAL_ERR;
    if (written) {
      // The length leaves out the item's own 3-byte head. For an item at 20 the length is at 21
      // and the body at 23; a 24-byte folder body ends at 47, and 47 - 23 gives 24.
      avrc_put16(w.at(item_at + 1), static_cast<UINT16>(w.pos() - body_at));
      ++count;
    } else {
      // Takes back the type and length, so the next item starts where this one did.
      w.Rewind(item_at);
    }
    AVRC_CODEC_TRACE_DEBUG("len:%d, len_left:%d, num:%d, item_len:%d", static_cast<int>(w.pos()),
                           static_cast<int>(w.left()), count, static_cast<int>(need));
  }
  avrc_put16(p_count, count);
  if (visited < p_rsp->item_count) {
    // Out of room: the application learns how far this packet got.
    p_rsp->item_count = visited;
    // Items left over make the call fail even if each one tried was written; an earlier item error
    // is kept.
    if (status == AVRC_STS_NO_ERROR) status = AVRC_STS_INTERNAL_ERR;
  }
  const tAVRC_STS finish = avrc_bld_finish(p_pkt, a, w);
  return status != AVRC_STS_NO_ERROR ? status : finish;
}

tAVRC_STS avrc_bld_get_item_attrs_rsp(tAVRC_GET_ATTRS_RSP* p_rsp, BT_HDR* p_pkt, AvrcPduArea& a) {
  if (p_rsp->p_attr_list == nullptr || p_rsp->attr_count == 0) {
    AVRC_CODEC_TRACE_ERROR("NULL p_attr_list");
    return AVRC_STS_BAD_PARAM;
  }
  // Starts with 2 bytes for status and count and adds 8 plus the text length per entry: values of
  // 12 and 20 bytes come to 2 + 20 + 28 = 50. The sum is used for logging only, as values are cut
  // to fit further down.
  size_t need = 2;
  for (UINT8 i = 0; i < p_rsp->attr_count; ++i) {
    const tAVRC_ATTR_ENTRY& e = p_rsp->p_attr_list[i];
    // The entries are checked before the first write, so one bad entry refuses the response
    // without touching the packet.
    if (e.name.p_str == nullptr || !avrc_is_media_attr(e.attr_id)) {
      AVRC_CODEC_TRACE_ERROR("[%d] NULL p_attr_list str or bad attr_id:%d", i, e.attr_id);
      return AVRC_STS_BAD_PARAM;
    }
    need += AVRC_ATTR_ENTRY_FIXED + e.name.str_len;
  }
  const bool fresh = a.param_len() == 0;
  if (!fresh && (a.param_len() < 2 || a.hdr() + a.param_len() > a.cap)) return AVRC_STS_BAD_PARAM;
  AvrcWriter w(a.start, a.cap, a.hdr() + a.param_len());
  AVRC_CODEC_TRACE_DEBUG("len_left:%d, mtu:%d len needed:%d", static_cast<int>(w.left()), static_cast<int>(a.cap),
                         static_cast<int>(need));
  if (w.left() < AVRC_ITEM_ATTRS_MIN_ROOM) return AVRC_STS_INTERNAL_ERR;
  if (w.left() < need) AVRC_CODEC_TRACE_ERROR("The GKI buffer does not have enough room to hold the given data.");
  if (fresh) {
    w.U8(p_rsp->status);
    w.U8(0);
  }
  UINT8* p_count = w.at(a.hdr() + 1);
  // Having more than 9 bytes left keeps the subtraction below from wrapping.
  for (UINT8 i = 0; i < p_rsp->attr_count && w.left() > 9; ++i) {
    tAVRC_ATTR_ENTRY& e = p_rsp->p_attr_list[i];
    // The last value that fits is cut rather than dropped; the record shows where.
    const size_t room = w.left() - AVRC_ATTR_ENTRY_FIXED;
    // With 30 bytes left a value gets 30 - 8 = 22, so one of 50 bytes is cut to 22 and fills the
    // packet, which ends the loop. The shorter length is stored in the caller's entry.
    if (e.name.str_len > room) e.name.str_len = static_cast<UINT16>(room);
    w.U32(e.attr_id);
    w.U16(e.name.charset_id);
    w.U16(e.name.str_len);
    w.Bytes(e.name.p_str, e.name.str_len);
    if (w.ok()) ++*p_count;
  }
  return avrc_bld_finish(p_pkt, a, w);
}

// Gets only responses without an error status, as AVRC_BldResponse turns the others into
// rejections first. The builders for the browsed player, folder items and item attributes can
// continue a packet; the other cases that write start afresh.
tAVRC_STS avrc_bld_rsp_params(tAVRC_RESPONSE* p_rsp, BT_HDR* p_pkt) {
  AvrcPduArea a = avrc_rsp_area(p_pkt);
  if (a.cap < a.hdr()) return AVRC_STS_INTERNAL_ERR;
  switch (p_rsp->pdu) {
    case AVRC_PDU_GET_CAPABILITIES:
      return avrc_bld_get_capability_rsp(&p_rsp->get_caps, p_pkt, a);
    case AVRC_PDU_LIST_PLAYER_APP_ATTR: {
      const tAVRC_LIST_APP_ATTR_RSP& r = p_rsp->list_app_attr;
      if (r.num_attr > AVRC_MAX_APP_ATTR_SIZE) return AVRC_STS_BAD_PARAM;
      AvrcWriter w = avrc_fresh_writer(a);
      w.U8(0);
      UINT8 written = 0;
      for (UINT8 i = 0; i < r.num_attr; ++i) {
        if (!AVRC_IsValidPlayerAttr(r.attrs[i])) continue;
        w.U8(r.attrs[i]);
        ++written;
      }
      // The count is the first parameter byte, so it sits directly at the header's size.
      if (w.ok()) a.start[a.hdr()] = written;
      return avrc_bld_finish(p_pkt, a, w);
    }
    case AVRC_PDU_LIST_PLAYER_APP_VALUES: {
      const tAVRC_LIST_APP_VALUES_RSP& r = p_rsp->list_app_values;
      if (r.num_val > AVRC_MAX_APP_ATTR_SIZE) return AVRC_STS_BAD_PARAM;
      AvrcWriter w = avrc_fresh_writer(a);
      // The values go out unfiltered, so num_val can be written first as it stands.
      w.U8(r.num_val);
      w.Bytes(r.vals, r.num_val);
      return avrc_bld_finish(p_pkt, a, w);
    }
    case AVRC_PDU_GET_CUR_PLAYER_APP_VALUE: {
      const tAVRC_GET_CUR_APP_VALUE_RSP& r = p_rsp->get_cur_app_val;
      if (r.p_vals == nullptr) {
        AVRC_CODEC_TRACE_ERROR("avrc_bld_get_cur_app_setting_value_rsp NULL parameter");
        return AVRC_STS_BAD_PARAM;
      }
      AvrcWriter w = avrc_fresh_writer(a);
      w.U8(0);
      UINT8 written = 0;
      for (UINT8 i = 0; i < r.num_val; ++i) {
        if (!avrc_is_valid_player_attrib_value(r.p_vals[i].attr_id, r.p_vals[i].attr_val)) continue;
        w.U8(r.p_vals[i].attr_id);
        w.U8(r.p_vals[i].attr_val);
        ++written;
      }
      if (w.ok()) a.start[a.hdr()] = written;
      return avrc_bld_finish(p_pkt, a, w);
    }
    case AVRC_PDU_GET_PLAYER_APP_ATTR_TEXT:
    case AVRC_PDU_GET_PLAYER_APP_VALUE_TEXT:
      return avrc_bld_app_setting_text_rsp(&p_rsp->get_app_attr_txt, p_pkt, a);
    case AVRC_PDU_GET_ELEMENT_ATTR:
      return avrc_bld_get_elem_attrs_rsp(&p_rsp->get_elem_attrs, p_pkt, a);
    case AVRC_PDU_GET_PLAY_STATUS: {
      AvrcWriter w = avrc_fresh_writer(a);
      w.U32(p_rsp->get_play_status.song_len);
      w.U32(p_rsp->get_play_status.song_pos);
      w.U8(p_rsp->get_play_status.play_status);
      return avrc_bld_finish(p_pkt, a, w);
    }
    case AVRC_PDU_REGISTER_NOTIFICATION:
      return avrc_bld_notify_rsp(&p_rsp->reg_notif, p_pkt, a);
    case AVRC_PDU_SET_PLAYER_APP_VALUE:
    case AVRC_PDU_INFORM_DISPLAY_CHARSET:
    case AVRC_PDU_INFORM_BATTERY_STAT_OF_CT:
    case AVRC_PDU_REQUEST_CONTINUATION_RSP:
    case AVRC_PDU_ABORT_CONTINUATION_RSP: {
      // These are plain acknowledgements: nothing is written behind the header.
      AvrcWriter w = avrc_fresh_writer(a);
      return avrc_bld_finish(p_pkt, a, w);
    }
    case AVRC_PDU_SET_ABSOLUTE_VOLUME: {
      AVRC_CODEC_TRACE_API("avrc_bld_set_abs_volume_rsp volume:%d, sts:%d", p_rsp->volume.volume,
                           p_rsp->volume.status);
      AvrcWriter w = avrc_fresh_writer(a);
      w.U8(p_rsp->volume.volume & AVRC_MAX_VOLUME);
      return avrc_bld_finish(p_pkt, a, w);
    }
    case AVRC_PDU_SET_ADDRESSED_PLAYER:
    case AVRC_PDU_PLAY_ITEM:
    case AVRC_PDU_ADD_TO_NOW_PLAYING: {
      AvrcWriter w = avrc_fresh_writer(a);
      w.U8(p_rsp->rsp.status);
      return avrc_bld_finish(p_pkt, a, w);
    }
    case AVRC_PDU_SET_BROWSED_PLAYER:
      return avrc_bld_set_browsed_player_rsp(&p_rsp->br_player, p_pkt, a);
    case AVRC_PDU_GET_FOLDER_ITEMS:
      return avrc_bld_folder_items_rsp(&p_rsp->get_items, p_pkt, a);
    case AVRC_PDU_CHANGE_PATH: {
      AvrcWriter w = avrc_fresh_writer(a);
      w.U8(p_rsp->chg_path.status);
      w.U32(p_rsp->chg_path.num_items);
      return avrc_bld_finish(p_pkt, a, w);
    }
    case AVRC_PDU_GET_ITEM_ATTRIBUTES:
      return avrc_bld_get_item_attrs_rsp(&p_rsp->get_attrs, p_pkt, a);
    case AVRC_PDU_GET_TOTAL_NUM_OF_ITEMS:
    case AVRC_PDU_SEARCH: {
      AvrcWriter w = avrc_fresh_writer(a);
      // Both PDUs are answered from the search member, in 1 + 2 + 4 = 7 bytes.
      w.U8(p_rsp->search.status);
      w.U16(p_rsp->search.uid_counter);
      w.U32(p_rsp->search.num_items);
      return avrc_bld_finish(p_pkt, a, w);
    }
    default:
      return AVRC_STS_NO_ERROR;
  }
}

BT_HDR* avrc_bld_init_rsp_buffer(UINT8 handle, tAVRC_RESPONSE* p_rsp) {
  UINT8 opcode = avrc_opcode_from_pdu(p_rsp->pdu);
  AVRC_CODEC_TRACE_API("avrc_bld_init_rsp_buffer: pdu=%x, opcode=%x/%x", p_rsp->pdu, opcode, p_rsp->rsp.opcode);
  // A rejection goes back on the channel the command came on.
  if (p_rsp->rsp.status != AVRC_STS_NO_ERROR && avrc_is_valid_opcode(p_rsp->rsp.opcode) &&
      p_rsp->rsp.opcode != opcode) {
    // A valid opcode in the record overrides the PDU's own for a rejection only; a successful
    // response ignores it.
    opcode = p_rsp->rsp.opcode;
    AVRC_CODEC_TRACE_API("opcode=%x", opcode);
  }
  const UINT16 meta_size =
      p_rsp->pdu == AVRC_PDU_GET_ELEMENT_ATTR ? AVRC_ELEM_ATTRS_RSP_BUF_SIZE : AVRC_META_CMD_BUF_SIZE;
  BT_HDR* p_pkt = avrc_bld_new_packet(opcode, p_rsp->pdu, meta_size);
  if (p_pkt == nullptr) return nullptr;
  // avrc_browse_cap reads this back when a builder asks for its room, so it must be in place
  // before one runs. A packet supplied by the caller keeps what it already holds there, and handle
  // is then not used.
  if (opcode == AVRC_OP_BROWSE) avrc_put16(reinterpret_cast<UINT8*>(p_pkt + 1), avrc_browse_limit(handle));
  p_rsp->rsp.opcode = opcode;
  return p_pkt;
}

}  // namespace

// Follows the same ownership rule as AVRC_BldCommand: a null *pp_pkt is filled with a new packet,
// which is freed again on failure, while a packet from the caller is left in place whatever the
// result.
tAVRC_STS AVRC_BldResponse(UINT8 handle, tAVRC_RESPONSE* p_rsp, BT_HDR** pp_pkt) {
  if (p_rsp == nullptr || pp_pkt == nullptr) {
    AVRC_CODEC_TRACE_API("AVRC_BldResponse. Invalid parameters passed. p_rsp=%p, pp_pkt=%p",
                         static_cast<void*>(p_rsp), static_cast<void*>(pp_pkt));
    return AVRC_STS_BAD_PARAM;
  }
  bool taken = false;
  if (*pp_pkt == nullptr) {
    *pp_pkt = avrc_bld_init_rsp_buffer(handle, p_rsp);
    if (*pp_pkt == nullptr) {
      AVRC_CODEC_TRACE_API("AVRC_BldResponse: Failed to initialize response buffer");
      return AVRC_STS_INTERNAL_ERR;
    }
    taken = true;
  }
  AVRC_CODEC_TRACE_API("AVRC_BldResponse: pdu=%x status=%x", p_rsp->pdu, p_rsp->rsp.status);
  tAVRC_STS status;
  // The status is tested first, so an error becomes a rejection whichever PDU it is for.
  if (p_rsp->rsp.status != AVRC_STS_NO_ERROR) {
    status = avrc_bld_rejected_rsp(&p_rsp->rsp, *pp_pkt);
  } else if (p_rsp->pdu == AVRC_PDU_NEXT_GROUP || p_rsp->pdu == AVRC_PDU_PREV_GROUP) {
    status = avrc_bld_group_nav(*pp_pkt, p_rsp->pdu);
  } else {
    status = avrc_bld_rsp_params(p_rsp, *pp_pkt);
  }
  AVRC_CODEC_TRACE_API("AVRC_BldResponse: returning %d", status);
  if (status != AVRC_STS_NO_ERROR && taken) {
    GKI_freebuf(*pp_pkt);
    *pp_pkt = nullptr;
  }
  return status;
}
