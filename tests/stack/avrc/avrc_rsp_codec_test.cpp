// AVRCP response codec: the bytes AVRC_BldResponse writes (rejections on the command's channel,
// counts and ranges, room and the browsing MTU), AVRC_ParsResponse laying lists and strings into
// the decode buffer and cutting what does not fit, and built responses parsed back.
#include <functional>

#include "tests/stack/avrc/avrc_codec_fixture.h"

namespace avrctest {
namespace {

using testsupport::Cat;
using RspFill = std::function<void(tAVRC_RESPONSE&)>;

// This is the MTU that BrowseMtu reports for the peer. The MTU test changes it between builds, so
// it has to be set before the build that should see it.
UINT16 g_browse_mtu = 0;
// The channel handle is ignored, so the same MTU holds whichever handle the builder asks about.
UINT16 BrowseMtu(UINT8) { return g_browse_mtu; }

class AvrcRspCodec : public AvrcCodec {};

// Names carry their length separately and have no terminator, so the same four bytes serve as
// "name" with length 4, as "na" with length 2 and as an empty string with length 0.
UINT8 g_name[] = {'n', 'a', 'm', 'e'};

// Table test of the builder. A row's fill sets up a zeroed record, the record is built once, and
// the status, the bytes, the packet's buffer size and its event are compared. Refused rows must
// leave the packet pointer null. Status 4 in the fills is the success status; other values turn
// the response into a rejection.
TEST_F(AvrcRspCodec, BuildsEachPdu) {
  struct Case {
    const char* name;
    // It sets just the fields its PDU needs. Lists it points to are static inside the lambda,
    // because the build reads them after the lambda has returned.
    RspFill fill;
    tAVRC_STS status;
    // The packet from its PDU byte on, headers included. It stays empty for refused rows, where it
    // is not looked at.
    Bytes bytes;
    UINT16 buf_size;  // of the packet taken
  } cases[] = {
      {"browsing rejection",
       [](tAVRC_RESPONSE& r) { r.pdu = 0x71; r.rsp.status = 0x0A; r.rsp.opcode = AVRC_OP_BROWSE; },
       AVRC_STS_NO_ERROR,
       {0x71, 0x00, 0x01, 0x0A}, 2200},
      {"metadata rejection", [](tAVRC_RESPONSE& r) { r.pdu = 0x20; r.rsp.status = 0x01; }, AVRC_STS_NO_ERROR,
       {0x20, 0x00, 0x00, 0x01, 0x01}, 2200},
      {"rejection on the browsing channel of a metadata PDU",
       [](tAVRC_RESPONSE& r) { r.pdu = 0x10; r.rsp.status = 0x00; r.rsp.opcode = AVRC_OP_BROWSE; },
       AVRC_STS_NO_ERROR, {0xA0, 0x00, 0x01, 0x00}, 2200},
      {"rejection on the control channel of a browsing PDU",
       [](tAVRC_RESPONSE& r) { r.pdu = 0x71; r.rsp.status = 0x00; r.rsp.opcode = AVRC_OP_VENDOR; },
       AVRC_STS_NO_ERROR, {0x71, 0x00, 0x00, 0x01, 0x00}, 660},
      {"group navigation", [](tAVRC_RESPONSE& r) { r.pdu = 0x00; r.rsp.status = AVRC_STS_NO_ERROR; },
       AVRC_STS_NO_ERROR, {0x00, 0x00}, 660},
      {"capabilities events 1 to 13 only",
       [](tAVRC_RESPONSE& r) { r.pdu = 0x10; r.rsp.status = 4; r.get_caps.capability_id = 3; r.get_caps.count = 4;
                               // Of the ids 0, 1, 13 and 14 the outer two are dropped, and the
                               // count byte is that of the ids written: 03 02 01 0D, not a count
                               // of 4.
                               UINT8 e[] = {0, 1, 13, 14}; std::memcpy(r.get_caps.param.event_id, e, 4); },
       AVRC_STS_NO_ERROR, Meta(0x10, {0x03, 0x02, 0x01, 0x0D}), 660},
      {"capabilities company ids",
       [](tAVRC_RESPONSE& r) { r.pdu = 0x10; r.rsp.status = 4; r.get_caps.capability_id = 2; r.get_caps.count = 1;
                               // A company id goes out as three bytes, high byte first: 0x001958
                               // becomes 00 19 58.
                               r.get_caps.param.company_id[0] = 0x001958; },
       AVRC_STS_NO_ERROR, Meta(0x10, {0x02, 0x01, 0x00, 0x19, 0x58}), 660},
      {"capabilities over capacity",
       [](tAVRC_RESPONSE& r) { r.pdu = 0x10; r.rsp.status = 4; r.get_caps.capability_id = 2; r.get_caps.count = 5; },
       AVRC_STS_BAD_PARAM, {}, 0},
      {"list attributes keep valid ones",
       [](tAVRC_RESPONSE& r) { r.pdu = 0x11; r.rsp.status = 4; r.list_app_attr.num_attr = 3;
                               // Attribute 6 is left out while 1 and 0x80 stay, so the count byte
                               // drops from 3 to 2.
                               r.list_app_attr.attrs[0] = 1; r.list_app_attr.attrs[1] = 6;
                               r.list_app_attr.attrs[2] = 0x80; },
       AVRC_STS_NO_ERROR, Meta(0x11, {0x02, 0x01, 0x80}), 660},
      {"current values without pairs", [](tAVRC_RESPONSE& r) { r.pdu = 0x13; r.rsp.status = 4; },
       AVRC_STS_BAD_PARAM, {}, 0},
      {"play status",
       [](tAVRC_RESPONSE& r) { r.pdu = 0x30; r.rsp.status = 4; r.get_play_status.song_len = 0x10000;
                               // The length and the position take four bytes each, high byte
                               // first, and the play status follows as the last byte: 00 01 00 00,
                               // 00 00 00 02, 01.
                               r.get_play_status.song_pos = 2; r.get_play_status.play_status = 1; },
       AVRC_STS_NO_ERROR, Meta(0x30, Cat({Be32(0x10000), Be32(2), {0x01}})), 660},
      {"notification volume masked",
       [](tAVRC_RESPONSE& r) { r.pdu = 0x31; r.rsp.status = 4; r.reg_notif.event_id = 13; r.reg_notif.param.volume = 0x90; },
       AVRC_STS_NO_ERROR, Meta(0x31, {0x0D, 0x10}), 660},
      {"notification track",
       [](tAVRC_RESPONSE& r) { r.pdu = 0x31; r.rsp.status = 4; r.reg_notif.event_id = 2; r.reg_notif.param.track[7] = 1; },
       AVRC_STS_NO_ERROR, Meta(0x31, Cat({{0x02}, Bytes(7, 0), {0x01}})), 660},
      {"notification bad play state",
       [](tAVRC_RESPONSE& r) { r.pdu = 0x31; r.rsp.status = 4; r.reg_notif.event_id = 1; r.reg_notif.param.play_status = 5; },
       AVRC_STS_BAD_PARAM, {}, 0},
      {"notification no settings",
       [](tAVRC_RESPONSE& r) { r.pdu = 0x31; r.rsp.status = 4; r.reg_notif.event_id = 8; },
       AVRC_STS_BAD_PARAM, {}, 0},
      {"notification unknown event",
       [](tAVRC_RESPONSE& r) { r.pdu = 0x31; r.rsp.status = 4; r.reg_notif.event_id = 0x20; },
       AVRC_STS_BAD_PARAM, {}, 0},
      {"absolute volume masked", [](tAVRC_RESPONSE& r) { r.pdu = 0x50; r.rsp.status = 4; r.volume.volume = 0xFF; },
       AVRC_STS_NO_ERROR, Meta(0x50, {0x7F}), 660},
      {"addressed player", [](tAVRC_RESPONSE& r) { r.pdu = 0x60; r.rsp.status = 4; }, AVRC_STS_NO_ERROR,
       Meta(0x60, {0x04}), 660},
      {"change path", [](tAVRC_RESPONSE& r) { r.pdu = 0x72; r.rsp.status = 4; r.chg_path.num_items = 7; },
       AVRC_STS_NO_ERROR, Brw(0x72, Cat({{0x04}, Be32(7)})), 2200},
      {"search", [](tAVRC_RESPONSE& r) { r.pdu = 0x80; r.rsp.status = 4; r.search.uid_counter = 3; r.search.num_items = 9; },
       AVRC_STS_NO_ERROR, Brw(0x80, Cat({{0x04}, Be16(3), Be32(9)})), 2200},
      {"browsed player with a path",
       [](tAVRC_RESPONSE& r) { static tAVRC_NAME path[] = {{4, g_name}, {2, g_name}}; r.pdu = 0x70; r.rsp.status = 4;
                               // These land behind the status byte in the order UID counter (2
                               // bytes), item count (4), character set (2) and depth (1). The
                               // names come next, each behind a 2-byte length.
                               r.br_player.uid_counter = 1; r.br_player.num_items = 2; r.br_player.charset_id = 0x6A;
                               r.br_player.folder_depth = 2; r.br_player.p_folders = path; },
       AVRC_STS_NO_ERROR,
       Brw(0x70, Cat({{0x04}, Be16(1), Be32(2), Be16(0x6A), {0x02}, Be16(4), {'n', 'a', 'm', 'e'}, Be16(2), {'n', 'a'}})),
       2200},
      {"item attributes without entries", [](tAVRC_RESPONSE& r) { r.pdu = 0x73; r.rsp.status = 4; },
       AVRC_STS_BAD_PARAM, {}, 0},
      {"item attributes bad id",
       [](tAVRC_RESPONSE& r) { static tAVRC_ATTR_ENTRY e[] = {{8, {0x6A, 4, g_name}}}; r.pdu = 0x73; r.rsp.status = 4;
                               // Id 8 is out of range and it is the sole entry, so nothing is
                               // built. The element attributes row below also holds a bad id, 9,
                               // but succeeds with the two good entries beside it.
                               r.get_attrs.attr_count = 1; r.get_attrs.p_attr_list = e; },
       AVRC_STS_BAD_PARAM, {}, 0},
      {"element attributes skip bad ids, empty strings go out empty",
       [](tAVRC_RESPONSE& r) { static tAVRC_ATTR_ENTRY e[] = {{9, {0x6A, 4, g_name}}, {1, {0x6A, 4, g_name}},
                                                              {2, {0x6A, 3, nullptr}}};
                               // Three entries give a count byte of 2: id 9 is dropped, id 1 goes
                               // out whole, and id 2, whose string pointer is null, goes out with
                               // length 0 despite its str_len of 3.
                               r.pdu = 0x20; r.rsp.status = 4; r.get_elem_attrs.num_attr = 3;
                               r.get_elem_attrs.p_attrs = e; },
       AVRC_STS_NO_ERROR,
       Meta(0x20, Cat({{0x02}, Be32(1), Be16(0x6A), Be16(4), {'n', 'a', 'm', 'e'}, Be32(2), Be16(0x6A), Be16(0)})),
       2200},
      {"text entries skip empty ones",
       [](tAVRC_RESPONSE& r) { static tAVRC_APP_SETTING_TEXT t[] = {{1, 0x6A, 4, g_name}, {2, 0x6A, 0, g_name}};
                               // The second entry has length 0 and is dropped, count byte
                               // included. That differs from element attributes, where an empty
                               // value keeps its place in the list.
                               r.pdu = 0x15; r.rsp.status = 4; r.get_app_attr_txt.num_attr = 2;
                               r.get_app_attr_txt.p_attrs = t; },
       AVRC_STS_NO_ERROR, Meta(0x15, Cat({{0x01, 0x01}, Be16(0x6A), {0x04, 'n', 'a', 'm', 'e'}})), 660},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // A fresh zeroed record per row matters because the builder writes into the record it is
    // given, so nothing may carry over from the row before.
    tAVRC_RESPONSE rsp{};
    k.fill(rsp);
    // The pointer starts null and the builder supplies the packet. After a success the packet
    // belongs to the test.
    BT_HDR* p = nullptr;
    EXPECT_EQ(AVRC_BldResponse(0, &rsp, &p), k.status);
    if (k.status != AVRC_STS_NO_ERROR) {
      // A refusal hands out no packet, so there is nothing to free before the next row.
      EXPECT_EQ(p, nullptr);
      continue;
    }
    // The lines below read through the pointer, so the test stops here if no packet came back.
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(Hex(PktBytes(p)), Hex(k.bytes));
    // The size depends on the channel and the PDU. Browsing packets and PDU 0x20 take 2200 bytes,
    // the other rows 660. An opcode set beforehand wins over the PDU: 0x10 rejected on the
    // browsing channel takes 2200, 0x71 rejected as a vendor message takes 660.
    EXPECT_EQ(GKI_get_buf_size(p), k.buf_size);
    // The record is read after the build, so packet and record must agree on the opcode both where
    // the fill chose it and where it was left at 0.
    EXPECT_EQ(p->event, rsp.rsp.opcode);
    GKI_freebuf(p);
  }
}

// The room of a browsing response: the peer's browsing MTU less 3, counted from the packet's
// offset, stored ahead of the data.
TEST_F(AvrcRspCodec, BrowsingResponsesStayWithinThePeersMtu) {
  // One registration is enough: the callback is asked again at later builds, which is how the
  // change from 100 to 30 further down takes effect.
  avrc_set_browse_mtu_cback(BrowseMtu);
  // Forty zero bytes, of which the items use 15. Sizes here come from the length fields and not
  // from the content.
  static UINT8 long_name[40];
  std::vector<tAVRC_ITEM> items(5);
  for (tAVRC_ITEM& it : items) {
    it.item_type = AVRC_ITEM_FOLDER;
    it.u.folder.type = 1;
    // The 3 are the item type and its 2-byte length. The 14 are the UID (8), folder type (1),
    // playable flag (1), character set (2) and name length (2).
    it.u.folder.name = {0x6A, 15, long_name};  // 3 + 14 + 15 = 32 bytes each
  }
  // Room: 100 - 3 - 17 (offset) - 3 (header) - 5 (head) = 72: one item, then 40 left, a second,
  // then 8 left (< 18): stop with 2 of 5 visited.
  g_browse_mtu = 100;
  tAVRC_RESPONSE rsp{};
  rsp.pdu = 0x71;
  rsp.rsp.status = 4;
  rsp.get_items.uid_counter = 1;
  rsp.get_items.item_count = 5;
  rsp.get_items.p_item_list = items.data();
  BT_HDR* p = nullptr;
  // A listing that does not fit is refused and not sent short, but the record's item_count is
  // lowered to what would have fitted. The caller can build again with that count.
  EXPECT_EQ(AVRC_BldResponse(0, &rsp, &p), AVRC_STS_INTERNAL_ERR);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(rsp.get_items.item_count, 2);

  // With the count the packet could take, the listing goes out whole.
  rsp.rsp.status = 4;
  // Status and opcode go back to what a fresh record for this PDU would hold, since the failed
  // build may have written to both and a status other than 4 would produce a rejection.
  rsp.rsp.opcode = 0;
  ASSERT_EQ(AVRC_BldResponse(0, &rsp, &p), AVRC_STS_NO_ERROR);
  // Header 3, head 5 (status, UID counter, count) and two items of 32 give 72 bytes, within the 80
  // that an MTU of 100 leaves after the 3 and the offset of 17.
  EXPECT_EQ(p->len, 3 + 5 + 2 * 32);
  // The stored room sits in the first two bytes behind the buffer header, in front of the offset
  // where the message starts. It is 100 - 3 = 97, high byte first.
  const UINT8* ahead = reinterpret_cast<UINT8*>(p + 1);
  EXPECT_EQ((ahead[0] << 8) | ahead[1], 97);
  const Bytes sent = PktBytes(p);
  // The header's length of 69 covers what follows it: 5 for the head and 64 for the two items. The
  // count field says 2, matching the items written.
  EXPECT_EQ(Hex(Bytes(sent.begin(), sent.begin() + 8)), Hex(Cat({{0x71}, Be16(69), {0x04}, Be16(1), Be16(2)})));
  GKI_freebuf(p);
  // The pointer is cleared after each free so that the next build does not receive the address of
  // a released packet.
  p = nullptr;

  // Item attributes: the last value is cut to the room left.
  static UINT8 value[100];
  // On the air an attribute costs 8 fixed bytes, made up of a 4-byte id, a 2-byte character set
  // and a 2-byte length, before its value.
  tAVRC_ATTR_ENTRY attrs[] = {{1, {0x6A, 100, value}}};
  rsp = {};
  rsp.pdu = 0x73;
  rsp.rsp.status = 4;
  rsp.get_attrs.attr_count = 1;
  rsp.get_attrs.p_attr_list = attrs;
  ASSERT_EQ(AVRC_BldResponse(0, &rsp, &p), AVRC_STS_NO_ERROR);
  // The builder writes the cut length back into the caller's entry: 80 bytes of packet less header
  // 3, status and count 2, and the entry's fixed 8 leave 67 of the 100. Unlike a folder listing,
  // this shortened response succeeds.
  EXPECT_EQ(attrs[0].name.str_len, 100 - 3 - 17 - 3 - 2 - 8);
  // The cut value fills the packet exactly: 3 + 2 + 8 + 67 = 80.
  EXPECT_EQ(p->len, 100 - 3 - 17);
  GKI_freebuf(p);
  p = nullptr;

  // The browsed player's path keeps the names that fit.
  static UINT8 folder[30];
  // Each folder name needs 32 bytes, 2 of length and 30 of text. After 13 bytes of header and
  // fixed part 67 are left, which hold two names and leave 3 over.
  tAVRC_NAME path[] = {{30, folder}, {30, folder}, {30, folder}};
  rsp = {};
  rsp.pdu = 0x70;
  rsp.rsp.status = 4;
  rsp.br_player.folder_depth = 3;
  rsp.br_player.p_folders = path;
  ASSERT_EQ(AVRC_BldResponse(0, &rsp, &p), AVRC_STS_NO_ERROR);
  // Index 12 is the depth byte: 3 of header, then status 1, UID counter 2, item count 4 and
  // character set 2. It states the 2 names written and not the 3 asked for, so the peer can read
  // the list correctly.
  EXPECT_EQ(PktBytes(p)[3 + 9], 2);  // depth
  EXPECT_EQ(p->len, 3 + 10 + 2 * 32);
  GKI_freebuf(p);
  p = nullptr;

  // Below the room for the fixed part of item attributes: refused.
  g_browse_mtu = 30;
  // An MTU of 30 leaves 30 - 3 - 17 = 10 bytes, while header 3, status and count 2 and one entry's
  // fixed part 8 need 13. Not even an empty value could go out.
  rsp = {};
  rsp.pdu = 0x73;
  rsp.rsp.status = 4;
  rsp.get_attrs.attr_count = 1;
  rsp.get_attrs.p_attr_list = attrs;
  EXPECT_EQ(AVRC_BldResponse(0, &rsp, &p), AVRC_STS_INTERNAL_ERR);
  EXPECT_EQ(p, nullptr);
}

// One listing mixes a player, an item of an unknown type and a media element. Two listings of one
// folder each are then refused, for different reasons and with different statuses.
TEST_F(AvrcRspCodec, FolderItemsOfEachTypeAndTheirRefusals) {
  static UINT8 n[] = {'p'};
  tAVRC_ITEM player{};
  player.item_type = AVRC_ITEM_PLAYER;
  // Its length field is 29: player id 2, major type 1, sub type 4, play status 1, feature mask 16,
  // character set 2, name length 2 and one byte of name.
  player.u.player = {0x0102, 1, 0, 0, {}, {0x6A, 1, n}};
  tAVRC_ITEM unknown{};
  // An item of an unknown type goes out as its type byte and a length of 0. It keeps its place, so
  // the listing's count stays 3.
  unknown.item_type = 7;
  // Attribute id 0x20 is out of range and is dropped inside the media item, so that item's own
  // attribute count goes from 2 to 1.
  tAVRC_ATTR_ENTRY attrs[] = {{1, {0x6A, 1, n}}, {0x20, {0x6A, 1, n}}};
  tAVRC_ITEM media{};
  media.item_type = AVRC_ITEM_MEDIA;
  // Its length field is 24: UID 8, media type 1, character set 2, name length 2, name 1 and
  // attribute count 1, then 9 for the one attribute kept.
  media.u.media = {{0, 0, 0, 0, 0, 0, 0, 5}, 0, {0x6A, 1, n}, 2, attrs};
  tAVRC_ITEM good[] = {player, unknown, media};
  tAVRC_RESPONSE rsp{};
  rsp.pdu = 0x71;
  rsp.rsp.status = 4;
  rsp.get_items.item_count = 3;
  rsp.get_items.p_item_list = good;
  BT_HDR* p = nullptr;
  ASSERT_EQ(AVRC_BldResponse(0, &rsp, &p), AVRC_STS_NO_ERROR);
  // The item lengths are written out by hand, so a builder that counted a dropped attribute or
  // forgot a fixed field would show up here.
  const Bytes want = Brw(0x71, Cat({{0x04}, Be16(0), Be16(3),
                                    {0x01}, Be16(29), Be16(0x0102), {0x01}, Be32(0), {0x00}, Bytes(16, 0), Be16(0x6A),
                                    Be16(1), {'p'},
                                    {0x07}, Be16(0),
                                    {0x03}, Be16(24), {0, 0, 0, 0, 0, 0, 0, 5}, {0x00}, Be16(0x6A), Be16(1), {'p'},
                                    {0x01}, Be32(1), Be16(0x6A), Be16(1), {'p'}}));
  EXPECT_EQ(Hex(PktBytes(p)), Hex(want));
  GKI_freebuf(p);
  p = nullptr;

  // A field out of range: 0x03; an item too large for the packet: 0x01. Either way nothing goes out.
  tAVRC_ITEM bad_folder{};
  bad_folder.item_type = AVRC_ITEM_FOLDER;
  // Folder type 7 is the bad field; types 1 and 3 are accepted elsewhere in these tests. One bad
  // item refuses the whole listing.
  bad_folder.u.folder = {{}, 7, 0, {0x6A, 1, n}};
  static UINT8 huge[2300];
  tAVRC_ITEM big_folder{};
  big_folder.item_type = AVRC_ITEM_FOLDER;
  // The name alone, 2300 bytes, is longer than the 2200-byte packet, so no shortening of the list
  // could help.
  big_folder.u.folder = {{}, 1, 0, {0x6A, 2300, huge}};
  struct {
    tAVRC_ITEM item;
    tAVRC_STS status;
  } refusals[] = {{bad_folder, AVRC_STS_INTERNAL_ERR}, {big_folder, AVRC_STS_BAD_PARAM}};
  for (auto& r : refusals) {
    // The record is rebuilt for each refusal because the build before it may have changed its
    // status or count.
    rsp = {};
    rsp.pdu = 0x71;
    rsp.rsp.status = 4;
    rsp.get_items.item_count = 1;
    rsp.get_items.p_item_list = &r.item;
    EXPECT_EQ(AVRC_BldResponse(0, &rsp, &p), r.status);
    EXPECT_EQ(p, nullptr);
  }
}

// These two PDUs go out on the control channel, so the limit is the packet's own size and not the
// browsing MTU. Both follow the listing's pattern: refuse, lower the count, let the caller try
// again.
TEST_F(AvrcRspCodec, LongResponsesStopAtTheirPacketsEnd) {
  // GetElementAttributes: four 600-byte values do not fit the 2200-byte packet; three do.
  static UINT8 value[600];
  // Each entry takes 608 bytes, 8 fixed and 600 of value. With 5 bytes ahead of them three reach
  // 1829 and a fourth would reach 2437, over 2200.
  tAVRC_ATTR_ENTRY e[] = {{1, {0x6A, 600, value}}, {2, {0x6A, 600, value}}, {3, {0x6A, 600, value}},
                          {4, {0x6A, 600, value}}};
  tAVRC_RESPONSE rsp{};
  rsp.pdu = 0x20;
  rsp.rsp.status = 4;
  rsp.get_elem_attrs.num_attr = 4;
  rsp.get_elem_attrs.p_attrs = e;
  BT_HDR* p = nullptr;
  EXPECT_EQ(AVRC_BldResponse(0, &rsp, &p), AVRC_STS_INTERNAL_ERR);
  EXPECT_EQ(p, nullptr);
  // The caller's count is now the number that fits, and the retry below relies on that without
  // setting it again.
  EXPECT_EQ(rsp.get_elem_attrs.num_attr, 3);
  // The status is set back to success, as otherwise the second build could be taken for a
  // rejection.
  rsp.rsp.status = 4;
  ASSERT_EQ(AVRC_BldResponse(0, &rsp, &p), AVRC_STS_NO_ERROR);
  // The 4 is the metadata header of PDU, packet type and 2-byte length, and the 1 is the attribute
  // count.
  EXPECT_EQ(p->len, 4 + 1 + 3 * 608);
  GKI_freebuf(p);
  p = nullptr;

  // Text entries in the 660-byte packet.
  static UINT8 text[250];
  // An entry takes 254 bytes: id 1, character set 2, length 1 and 250 of text. Two entries and the
  // 5 bytes ahead make 513, and a third would make 767, over 660.
  tAVRC_APP_SETTING_TEXT t[] = {{1, 0x6A, 250, text}, {2, 0x6A, 250, text}, {3, 0x6A, 250, text}};
  rsp = {};
  rsp.pdu = 0x16;
  rsp.rsp.status = 4;
  rsp.get_app_val_txt.num_attr = 3;
  rsp.get_app_val_txt.p_attrs = t;
  EXPECT_EQ(AVRC_BldResponse(0, &rsp, &p), AVRC_STS_INTERNAL_ERR);
  EXPECT_EQ(rsp.get_app_val_txt.num_attr, 2);
  EXPECT_EQ(p, nullptr);
}

// One row of the parser's table: a received message, the size of the decode buffer to offer, and
// what should come out.
struct ParsCase {
  const char* name;
  Msg msg;
  // In bytes. With 0 the parser gets a null pointer, which shows what a PDU reports when the
  // caller gives it no buffer.
  UINT16 buf_len;
  tAVRC_STS status;
  // It is null where the status says enough. Where it is set it also runs after an error status,
  // because a cut string still leaves a readable part of the record behind.
  std::function<void(const tAVRC_RESPONSE&)> check;
};

// Table test of the parser. The rows cover lists longer than the record's arrays, data that ends
// before its counts say, and decode buffers too small for the tables or for the strings. Some of
// these shorten the result, and some return an error.
TEST_F(AvrcRspCodec, ParsesResponses) {
  // Capability 3 with count 20 and ids 1 to 20, so the id in a slot shows which entries were kept.
  Bytes twenty_events = {0x03, 20};
  for (UINT8 i = 1; i <= 20; ++i) twenty_events.push_back(i);
  // Capability 2 with count 6 and the ids 00 00 01 to 00 00 06, three bytes each.
  Bytes six_companies = {0x02, 6};
  for (UINT8 i = 1; i <= 6; ++i) six_companies = Cat({six_companies, {0x00, 0x00, i}});
  // Three folders of 18 bytes each: type and length 3, then 15 for UID 8, type and playable flag
  // 2, character set 2, name length 2 and a one-letter name. The letters a, b and c tell the slots
  // apart.
  const Bytes three_items = Cat({{0x04}, Be16(1), Be16(3), {0x02}, Be16(15), Bytes(8, 0), {0, 0}, Be16(0x6A), Be16(1),
                                 {'a'}, {0x02}, Be16(15), Bytes(8, 0), {0, 0}, Be16(0x6A), Be16(1), {'b'}, {0x02},
                                 Be16(15), Bytes(8, 0), {0, 0}, Be16(0x6A), Be16(1), {'c'}});
  std::vector<ParsCase> cases = {
      {"rejected", Msg::Vendor(AVRC_RSP_REJ, Meta(0x20, {0x01})), 0, AVRC_STS_BAD_PARAM,
       [](const tAVRC_RESPONSE& r) { EXPECT_EQ(r.pdu, 0x20); }},
      {"rejected without status", Msg::Vendor(AVRC_RSP_REJ, Meta(0x20, {})), 0, AVRC_STS_INTERNAL_ERR, nullptr},
      {"not implemented", Msg::Vendor(AVRC_RSP_NOT_IMPL, Meta(0x20, {})), 0, AVRC_STS_BAD_CMD, nullptr},
      {"play status short", Msg::Vendor(AVRC_RSP_IMPL_STBL, Meta(0x30, Bytes(8, 0))), 0, AVRC_STS_INTERNAL_ERR,
       nullptr},
      {"events cut to 16", Msg::Vendor(AVRC_RSP_IMPL_STBL, Meta(0x10, twenty_events)), 0, AVRC_STS_NO_ERROR,
       [](const tAVRC_RESPONSE& r) {
         // Sixteen slots are filled and the last four ids ignored. This counts as success, so the
         // caller sees no sign of the cut.
         EXPECT_EQ(r.get_caps.count, 16);
         EXPECT_EQ(r.get_caps.param.event_id[15], 16);
       }},
      {"companies cut to 4", Msg::Vendor(AVRC_RSP_IMPL_STBL, Meta(0x10, six_companies)), 0, AVRC_STS_NO_ERROR,
       [](const tAVRC_RESPONSE& r) {
         // The same rule with four slots: ids 5 and 6 are dropped and the status stays good.
         EXPECT_EQ(r.get_caps.count, 4);
         EXPECT_EQ(r.get_caps.param.company_id[3], 4u);
       }},
      {"events listed beyond the data", Msg::Vendor(AVRC_RSP_IMPL_STBL, Meta(0x10, {0x03, 0x03, 0x01})), 0,
       AVRC_STS_INTERNAL_ERR, nullptr},
      {"capability alone", Msg::Vendor(AVRC_RSP_IMPL_STBL, Meta(0x10, {0x03})), 0, AVRC_STS_NO_ERROR,
       [](const tAVRC_RESPONSE& r) { EXPECT_EQ(r.get_caps.count, 0); }},
      {"attributes keep valid", Msg::Vendor(AVRC_RSP_IMPL_STBL, Meta(0x11, {0x03, 0x01, 0x05, 0x02})), 0,
       AVRC_STS_NO_ERROR, [](const tAVRC_RESPONSE& r) { EXPECT_EQ(r.list_app_attr.num_attr, 2); }},
      {"current values while 3 bytes are left",
       Msg::Vendor(AVRC_RSP_IMPL_STBL, Meta(0x13, {0x03, 1, 1, 2, 2, 3, 3})), 5, AVRC_STS_NO_ERROR,
       [](const tAVRC_RESPONSE& r) {
         // A pair is stored while at least 3 bytes are left. From 5 bytes the first pair leaves 3
         // and the second leaves 1, so the third is dropped without an error.
         ASSERT_EQ(r.get_cur_app_val.num_val, 2);
         EXPECT_EQ(r.get_cur_app_val.p_vals[1].attr_val, 2);
       }},
      {"current values without buffer", Msg::Vendor(AVRC_RSP_IMPL_STBL, Meta(0x13, {0x01, 1, 1})), 0,
       AVRC_STS_INTERNAL_ERR, nullptr},
      {"accepted with parameters", Msg::Vendor(AVRC_RSP_ACCEPT, Meta(0x14, {0x00})), 0, AVRC_STS_INTERNAL_ERR,
       nullptr},
      {"notification volume not masked", Msg::Vendor(AVRC_RSP_INTERIM, Meta(0x31, {0x0D, 0x90})), 0,
       AVRC_STS_NO_ERROR, [](const tAVRC_RESPONSE& r) { EXPECT_EQ(r.reg_notif.param.volume, 0x90); }},
      {"notification without its value", Msg::Vendor(AVRC_RSP_INTERIM, Meta(0x31, {0x0D})), 0,
       AVRC_STS_INTERNAL_ERR, nullptr},
      {"notification bad system status", Msg::Vendor(AVRC_RSP_CHANGED, Meta(0x31, {0x07, 0x03})), 0,
       AVRC_STS_BAD_PARAM, nullptr},
      {"notification settings cut to 8",
       Msg::Vendor(AVRC_RSP_CHANGED, Meta(0x31, Cat({{0x08, 9}, Bytes{1, 1, 2, 2, 3, 3, 4, 1, 0x80, 0, 0x81, 0, 0x82,
                                                                       0, 0x83, 0, 0x84, 0}}))),
       0, AVRC_STS_NO_ERROR, [](const tAVRC_RESPONSE& r) { EXPECT_EQ(r.reg_notif.param.player_setting.num_attr, 8); }},
      {"notification unknown event", Msg::Vendor(AVRC_RSP_CHANGED, Meta(0x31, {0x0E})), 0, AVRC_STS_BAD_PARAM,
       nullptr},
      {"absolute volume", Msg::Vendor(AVRC_RSP_ACCEPT, Meta(0x50, {0x10})), 0, AVRC_STS_NO_ERROR,
       [](const tAVRC_RESPONSE& r) { EXPECT_EQ(r.volume.volume, 0x10); }},
      {"element attributes, a string cut",
       Msg::Vendor(AVRC_RSP_IMPL_STBL,
                   Meta(0x20, Cat({{0x02}, Be32(1), Be16(0x6A), Be16(3), {'a', 'b', 'c'}, Be32(2), Be16(0x6A),
                                   Be16(4), {'w', 'x', 'y', 'z'}}))),
       2 * sizeof(tAVRC_ATTR_ENTRY) + 5, AVRC_STS_INTERNAL_ERR,
       [](const tAVRC_RESPONSE& r) {
         // The buffer has space for the table of two entries and 5 bytes of text. "abc" takes 3 of
         // them and "wxyz" gets the last 2, becoming "wx". The error status reports the cut, yet
         // both entries can be read.
         ASSERT_EQ(r.get_elem_attrs.num_attr, 2);
         EXPECT_EQ(r.get_elem_attrs.p_attrs[0].name.str_len, 3);
         EXPECT_EQ(r.get_elem_attrs.p_attrs[1].name.str_len, 2);
         EXPECT_EQ(r.get_elem_attrs.p_attrs[1].name.p_str[1], 'x');
       }},
      {"element attributes table too big", Msg::Vendor(AVRC_RSP_IMPL_STBL, Meta(0x20, {0x02})), 8,
       AVRC_STS_INTERNAL_ERR, nullptr},
      {"element attributes beyond the data",
       Msg::Vendor(AVRC_RSP_IMPL_STBL, Meta(0x20, Cat({{0x01}, Be32(1), Be16(0x6A), Be16(30), {'a'}}))), 200,
       AVRC_STS_INTERNAL_ERR, nullptr},
      {"text entries, a string cut",
       Msg::Vendor(AVRC_RSP_IMPL_STBL, Meta(0x15, Cat({{0x01, 0x01}, Be16(0x6A), {0x03, 'a', 'b', 'c'}}))),
       sizeof(tAVRC_APP_SETTING_TEXT) + 1, AVRC_STS_INTERNAL_ERR,
       [](const tAVRC_RESPONSE& r) { EXPECT_EQ(r.get_app_attr_txt.p_attrs[0].str_len, 1); }},
      {"unknown metadata PDU", Msg::Vendor(AVRC_RSP_IMPL_STBL, Meta(0x40, {})), 0, AVRC_STS_BAD_CMD, nullptr},
      {"browsing status returned", Msg::Browse(2, Brw(0x71, {0x0B})), 0, AVRC_STS_BAD_RANGE, nullptr},
      {"browsing without status", Msg::Browse(2, Brw(0x71, {})), 0, AVRC_STS_INTERNAL_ERR, nullptr},
      {"folder items, table too big for the buffer", Msg::Browse(2, Brw(0x71, three_items)), 100,
       AVRC_STS_NO_ERROR,
       [](const tAVRC_RESPONSE& r) {
         // The count still tells how many items the peer listed while the list pointer is null,
         // and the status is good. A caller has to test the pointer and cannot go by the count
         // alone.
         EXPECT_EQ(r.get_items.item_count, 3);
         EXPECT_EQ(r.get_items.p_item_list, nullptr);
       }},
      {"folder items, last name cut", Msg::Browse(2, Brw(0x71, three_items)), 3 * sizeof(tAVRC_ITEM) + 2,
       AVRC_STS_INTERNAL_ERR,
       [](const tAVRC_RESPONSE& r) {
         // Two bytes remain behind the table for names. The first two items use them up, so the
         // third keeps its slot with a name of length 0.
         EXPECT_EQ(r.get_items.item_count, 3);
         EXPECT_EQ(r.get_items.p_item_list[2].u.folder.name.str_len, 0);
         EXPECT_EQ(r.get_items.p_item_list[1].u.folder.name.p_str[0], 'b');
       }},
      {"folder items, an unknown type stepped over",
       Msg::Browse(2, Brw(0x71, Cat({{0x04}, Be16(1), Be16(2), {0x09}, Be16(3), {1, 2, 3}, {0x02}, Be16(15),
                                     Bytes(8, 0), {0, 1}, Be16(0x6A), Be16(1), {'f'}}))),
       512, AVRC_STS_NO_ERROR,
       [](const tAVRC_RESPONSE& r) {
         // The unknown item's length of 3 is what lets the parser find the folder behind it. The
         // item still fills a slot, with just its type to go by.
         ASSERT_EQ(r.get_items.item_count, 2);
         EXPECT_EQ(r.get_items.p_item_list[0].item_type, 9);
         EXPECT_EQ(r.get_items.p_item_list[1].u.folder.playable, 1);
         EXPECT_EQ(r.get_items.p_item_list[1].u.folder.name.p_str[0], 'f');
       }},
      {"folder items, an item longer than the data",
       Msg::Browse(2, Brw(0x71, Cat({{0x04}, Be16(1), Be16(1), {0x02}, Be16(40), Bytes(8, 0)}))), 512,
       AVRC_STS_INTERNAL_ERR, [](const tAVRC_RESPONSE& r) { EXPECT_EQ(r.get_items.item_count, 0); }},
      {"folder items, a name beyond its item",
       Msg::Browse(2, Brw(0x71, Cat({{0x04}, Be16(1), Be16(1), {0x02}, Be16(14), Bytes(8, 0), {0, 0}, Be16(0x6A),
                                     Be16(1), {'x'}}))),
       512, AVRC_STS_INTERNAL_ERR, nullptr},
      {"folder items, media attribute table does not fit",
       Msg::Browse(2, Brw(0x71, Cat({{0x04}, Be16(1), Be16(1), {0x03}, Be16(23), Bytes(8, 0), {0x00}, Be16(0x6A),
                                     Be16(1), {'m'}, {0x01}, Be32(1), Be16(0x6A), Be16(0)}))),
       sizeof(tAVRC_ITEM) + 8, AVRC_STS_INTERNAL_ERR,
       [](const tAVRC_RESPONSE& r) {
         // After the one item and its one-letter name 7 bytes are left, too few for an attribute
         // entry. The item and its name stay valid, and its attribute list comes out as count 0
         // and a null pointer.
         ASSERT_EQ(r.get_items.item_count, 1);
         EXPECT_EQ(r.get_items.p_item_list[0].u.media.attr_count, 0);
         EXPECT_EQ(r.get_items.p_item_list[0].u.media.p_attr_list, nullptr);
         EXPECT_EQ(r.get_items.p_item_list[0].u.media.name.p_str[0], 'm');
       }},
      {"browsed player, a name cut",
       Msg::Browse(2, Brw(0x70, Cat({{0x04}, Be16(1), Be32(2), Be16(0x6A), {0x02}, Be16(2), {'a', 'b'}, Be16(2),
                                     {'c', 'd'}}))),
       2 * sizeof(tAVRC_NAME) + 3, AVRC_STS_INTERNAL_ERR,
       [](const tAVRC_RESPONSE& r) {
         // Behind the two name records 3 bytes are left: "ab" takes 2 and "cd" is cut to "c". The
         // depth still counts both names.
         EXPECT_EQ(r.br_player.folder_depth, 2);
         EXPECT_EQ(r.br_player.p_folders[1].str_len, 1);
       }},
      {"item attributes, no buffer", Msg::Browse(2, Brw(0x73, {0x04, 0x01})), 0, AVRC_STS_NO_ERROR,
       [](const tAVRC_RESPONSE& r) {
         // As with folder items, a missing buffer is no error here: the count is the peer's, and
         // the null list says that nothing was stored.
         EXPECT_EQ(r.get_attrs.attr_count, 1);
         EXPECT_EQ(r.get_attrs.p_attr_list, nullptr);
       }},
      {"total items", Msg::Browse(2, Brw(0x75, Cat({{0x04}, Be16(5), Be32(100)}))), 0, AVRC_STS_NO_ERROR,
       [](const tAVRC_RESPONSE& r) {
         EXPECT_EQ(r.get_num_of_items.uid_counter, 5);
         EXPECT_EQ(r.get_num_of_items.num_items, 100u);
       }},
      {"group navigation", Msg::Pass(AVRC_RSP_ACCEPT, AVRC_ID_VENDOR, {0x00, 0x19, 0x58, 0x00, 0x00}), 0,
       AVRC_STS_NO_ERROR, [](const tAVRC_RESPONSE& r) { EXPECT_EQ(r.pdu, 0); }},
  };
  for (ParsCase& k : cases) {
    SCOPED_TRACE(k.name);
    // The decode buffer as a caller would hand it: aligned for the records laid into it.
    std::vector<UINT64> store(k.buf_len / 8 + 1);
    // The storage is rounded up to whole 8-byte words, but the parser is told the exact size. A
    // row with 5 bytes gets one word and may use 5 of its 8.
    UINT8* buf = k.buf_len ? reinterpret_cast<UINT8*>(store.data()) : nullptr;
    tAVRC_RESPONSE out{};
    EXPECT_EQ(AVRC_ParsResponse(k.msg.rec(), &out, buf, k.buf_len), k.status);
    // The parser reports its result twice, as the return value and in the record, and the two must
    // match on errors as well.
    EXPECT_EQ(out.rsp.status, k.status);
    // The opcode is copied from the message whatever the outcome, so even a failed parse tells
    // which kind of message it was.
    EXPECT_EQ(out.rsp.opcode, k.msg.msg.hdr.opcode);
    if (k.check) k.check(out);
  }
  tAVRC_MSG sub{};
  // This opcode belongs to none of the vendor, pass-through and browsing messages used in the
  // table, and parsing it as a response is refused.
  sub.hdr.opcode = AVRC_OP_SUB_INFO;
  tAVRC_RESPONSE out{};
  EXPECT_EQ(AVRC_ParsResponse(&sub, &out, nullptr, 0), AVRC_STS_INTERNAL_ERR);
}

// Responses built on one side parse back to their records on the other.
TEST_F(AvrcRspCodec, BuiltResponsesParseBack) {
  static UINT8 title[] = {'t', 'i', 't', 'l', 'e'};
  static UINT8 artist[] = {'a', 'r'};
  // These entries serve as the media item's attributes and as the lists of PDUs 0x20 and 0x73, so
  // a single comparison can check all three.
  tAVRC_ATTR_ENTRY attrs[] = {{1, {0x6A, 5, title}}, {2, {0x6A, 2, artist}}};
  tAVRC_ITEM items[3]{};
  items[0].item_type = AVRC_ITEM_PLAYER;
  items[0].u.player = {7, 1, 2, 1, {0xFF, 0x01}, {0x6A, 2, artist}};
  items[1].item_type = AVRC_ITEM_FOLDER;
  items[1].u.folder = {{1, 2, 3, 4, 5, 6, 7, 8}, 3, 1, {0x6A, 5, title}};
  items[2].item_type = AVRC_ITEM_MEDIA;
  items[2].u.media = {{9}, 1, {0x6A, 5, title}, 2, attrs};
  // The fills use the test's local arrays by reference, which works because they run before the
  // test returns.
  const RspFill records[] = {
      [&](tAVRC_RESPONSE& r) { r.pdu = 0x71; r.get_items.uid_counter = 0x55; r.get_items.item_count = 3;
                               r.get_items.p_item_list = items; },
      [&](tAVRC_RESPONSE& r) { r.pdu = 0x20; r.get_elem_attrs.num_attr = 2; r.get_elem_attrs.p_attrs = attrs; },
      [&](tAVRC_RESPONSE& r) { r.pdu = 0x73; r.get_attrs.attr_count = 2; r.get_attrs.p_attr_list = attrs; },
      [&](tAVRC_RESPONSE& r) { r.pdu = 0x31; r.reg_notif.event_id = 8;
                               r.reg_notif.param.player_setting.num_attr = 2;
                               r.reg_notif.param.player_setting.attr_id[0] = 2;
                               r.reg_notif.param.player_setting.attr_id[1] = 3;
                               r.reg_notif.param.player_setting.attr_value[0] = 4;
                               r.reg_notif.param.player_setting.attr_value[1] = 1; },
      [&](tAVRC_RESPONSE& r) { r.pdu = 0x31; r.reg_notif.event_id = 11;
                               r.reg_notif.param.addr_player.player_id = 3;
                               r.reg_notif.param.addr_player.uid_counter = 4; },
      [&](tAVRC_RESPONSE& r) { r.pdu = 0x30; r.get_play_status.song_len = 1000;
                               r.get_play_status.song_pos = 20; r.get_play_status.play_status = 1; },
  };
  for (const RspFill& fill : records) {
    tAVRC_RESPONSE in{};
    fill(in);
    // The fills leave the status at 0, which the builder would send as a rejection, so it is set
    // to success here for all of them.
    in.rsp.status = AVRC_STS_NO_ERROR;
    SCOPED_TRACE(testing::Message() << "pdu 0x" << std::hex << int(in.pdu));
    BT_HDR* p = nullptr;
    ASSERT_EQ(AVRC_BldResponse(0, &in, &p), AVRC_STS_NO_ERROR);
    // The packet is freed before the parse, so the message must not lean on its memory.
    Msg m = Msg::FromPacket(AVRC_RSP_IMPL_STBL, p);
    GKI_freebuf(p);
    // The parsed record points into this buffer for its tables and strings, so it has to live
    // until the checks below are done. The alignment suits the records laid into it.
    alignas(8) UINT8 buf[512];
    tAVRC_RESPONSE out{};
    ASSERT_EQ(AVRC_ParsResponse(m.rec(), &out, buf, sizeof(buf)), AVRC_STS_NO_ERROR);
    // Compares by content, since the pointers on the two sides differ. An ASSERT in here leaves
    // the lambda and not the whole test.
    const auto same_attrs = [&](const tAVRC_ATTR_ENTRY* got, UINT8 n) {
      ASSERT_EQ(n, 2);
      for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(got[i].attr_id, attrs[i].attr_id);
        EXPECT_EQ(Bytes(got[i].name.p_str, got[i].name.p_str + got[i].name.str_len),
                  Bytes(attrs[i].name.p_str, attrs[i].name.p_str + attrs[i].name.str_len));
      }
    };
    switch (in.pdu) {
      case 0x71: {
        ASSERT_EQ(out.get_items.item_count, 3);
        EXPECT_EQ(out.get_items.uid_counter, 0x55);
        const tAVRC_ITEM* got = out.get_items.p_item_list;
        EXPECT_EQ(got[0].u.player.player_id, 7);
        EXPECT_EQ(got[0].u.player.sub_type, 2u);
        EXPECT_EQ(got[0].u.player.features[1], 0x01);
        EXPECT_EQ(got[0].u.player.name.str_len, 2);
        // The last byte of a UID that counts from 1 to 8 would not match if the field were shifted
        // or cut.
        EXPECT_EQ(got[1].u.folder.uid[7], 8);
        EXPECT_EQ(got[1].u.folder.type, 3);
        EXPECT_EQ(got[1].u.folder.name.p_str[4], 'e');
        EXPECT_EQ(got[2].u.media.type, 1);
        same_attrs(got[2].u.media.p_attr_list, got[2].u.media.attr_count);
        break;
      }
      case 0x20:
        same_attrs(out.get_elem_attrs.p_attrs, out.get_elem_attrs.num_attr);
        break;
      case 0x73:
        same_attrs(out.get_attrs.p_attr_list, out.get_attrs.attr_count);
        break;
      default:
        // PDUs 0x30 and 0x31 hold no pointers, so the whole records can be compared, status and
        // opcode included. This relies on both having been zeroed, so that bytes no one writes are
        // equal.
        EXPECT_EQ(std::memcmp(&in, &out, sizeof(in)), 0);
        break;
    }
  }
}

}  // namespace
}  // namespace avrctest
