// AVRCP command codec: the bytes AVRC_BldCommand writes for each record (and what it refuses),
// AVRC_ParsCommand on received commands (lengths, types, ranges, capacities, the decode buffer),
// and built commands parsed back to the same record.
#include <functional>

#include "tests/stack/avrc/avrc_codec_fixture.h"

namespace avrctest {
namespace {

using testsupport::Cat;

using CmdCase = std::function<void(tAVRC_COMMAND&)>;

// Gives these tests a suite name of their own while keeping the shared fixture, whose pool check
// turns a packet left unfreed into a failure.
class AvrcCmdCodec : public AvrcCodec {};

// Records only point at their lists, so these arrays live at namespace scope: captureless lambdas
// can name them, and they are still there when the builder runs after the lambda has returned. A
// record uses only as many entries as its count says.
UINT32 g_attrs[4] = {1, 2, 3, 4};
tAVRC_APP_SETTING g_pairs[3] = {{1, 2}, {2, 9}, {3, 3}};  // the second is not a valid value
UINT8 g_search[2] = {'a', 'b'};

// Each case fills a zeroed record and builds it into a new packet. Two policies show up.
// Unsupported ids inside a list are dropped and the written count is lowered, while a bad single
// value, a count over capacity or a missing list refuses the whole command.
TEST_F(AvrcCmdCodec, BuildsEachPdu) {
  struct Case {
    const char* name;
    // Runs on a zeroed record, so a field it does not set is 0 or null; the cases about missing
    // lists rely on that.
    CmdCase fill;
    tAVRC_STS status;
    Bytes bytes;  // from the packet's offset
  } cases[] = {
      {"group navigation", [](tAVRC_COMMAND& c) { c.pdu = AVRC_PDU_PREV_GROUP; }, AVRC_STS_NO_ERROR, {0x00, 0x01}},
      {"capabilities", [](tAVRC_COMMAND& c) { c.pdu = 0x10; c.get_caps.capability_id = 3; }, AVRC_STS_NO_ERROR,
       Meta(0x10, {0x03})},
      {"capabilities bad id", [](tAVRC_COMMAND& c) { c.pdu = 0x10; c.get_caps.capability_id = 1; },
       AVRC_STS_BAD_PARAM, {}},
      {"list values bad attr", [](tAVRC_COMMAND& c) { c.pdu = 0x12; c.list_app_values.attr_id = 5; },
       AVRC_STS_BAD_PARAM, {}},
      {"current values keeps valid attrs",
       [](tAVRC_COMMAND& c) { c.pdu = 0x13; c.get_cur_app_val.num_attr = 3; c.get_cur_app_val.attrs[0] = 1;
                              // 0x10 lies in the gap between the attributes 1 to 4 and those from
                              // 0x80 up. It is dropped, so three ids in the record become a count
                              // of 2 on the wire.
                              c.get_cur_app_val.attrs[1] = 0x10; c.get_cur_app_val.attrs[2] = 0x80; },
       AVRC_STS_NO_ERROR, Meta(0x13, {0x02, 0x01, 0x80})},
      {"current values over capacity", [](tAVRC_COMMAND& c) { c.pdu = 0x13; c.get_cur_app_val.num_attr = 17; },
       AVRC_STS_BAD_PARAM, {}},
      {"set values keeps valid pairs",
       [](tAVRC_COMMAND& c) { c.pdu = 0x14; c.set_app_val.num_val = 3; c.set_app_val.p_vals = g_pairs; },
       AVRC_STS_NO_ERROR, Meta(0x14, {0x02, 1, 2, 3, 3})},
      {"set values without pairs", [](tAVRC_COMMAND& c) { c.pdu = 0x14; c.set_app_val.num_val = 1; },
       AVRC_STS_BAD_PARAM, {}},
      {"value text", [](tAVRC_COMMAND& c) { c.pdu = 0x16; c.get_app_val_txt.attr_id = 2;
                                            // Value 7 is beyond the highest value of attribute 2,
                                            // which is 4, yet it is sent: the builder does not
                                            // filter values here. The parser is stricter and
                                            // refuses a value text command with an invalid value.
                                            c.get_app_val_txt.num_val = 2; c.get_app_val_txt.vals[0] = 1;
                                            c.get_app_val_txt.vals[1] = 7; },
       AVRC_STS_NO_ERROR, Meta(0x16, {0x02, 0x02, 0x01, 0x07})},
      {"character sets", [](tAVRC_COMMAND& c) { c.pdu = 0x17; c.inform_charset.num_id = 2;
                                                // The count is in sets, not bytes: 2 sets take four
                                                // bytes, high byte first.
                                                c.inform_charset.charsets[0] = 0x006A;
                                                c.inform_charset.charsets[1] = 0x0003; },
       AVRC_STS_NO_ERROR, Meta(0x17, {0x02, 0x00, 0x6A, 0x00, 0x03})},
      {"character sets over capacity", [](tAVRC_COMMAND& c) { c.pdu = 0x17; c.inform_charset.num_id = 17; },
       AVRC_STS_BAD_PARAM, {}},
      {"battery status out of range", [](tAVRC_COMMAND& c) { c.pdu = 0x18; c.inform_battery_status.battery_status = 5; },
       AVRC_STS_BAD_PARAM, {}},
      {"element attributes keep ids 1 to 7",
       [](tAVRC_COMMAND& c) { c.pdu = 0x20; c.get_elem_attrs.num_attr = 4; c.get_elem_attrs.attrs[0] = 0;
                              // Ids 0 and 8 sit just outside the range on either side. The eight
                              // zero bytes expected ahead of the count are the element identifier.
                              c.get_elem_attrs.attrs[1] = 1; c.get_elem_attrs.attrs[2] = 7;
                              c.get_elem_attrs.attrs[3] = 8; },
       AVRC_STS_NO_ERROR, Meta(0x20, Cat({Bytes(8, 0), {0x02}, Be32(1), Be32(7)}))},
      {"element attributes over capacity", [](tAVRC_COMMAND& c) { c.pdu = 0x20; c.get_elem_attrs.num_attr = 9; },
       AVRC_STS_BAD_PARAM, {}},
      {"play status", [](tAVRC_COMMAND& c) { c.pdu = 0x30; }, AVRC_STS_NO_ERROR, Meta(0x30, {})},
      {"notification", [](tAVRC_COMMAND& c) { c.pdu = 0x31; c.reg_notif.event_id = 13; c.reg_notif.param = 0x10203; },
       AVRC_STS_NO_ERROR, Meta(0x31, Cat({{0x0D}, Be32(0x10203)}))},
      {"notification event 0", [](tAVRC_COMMAND& c) { c.pdu = 0x31; c.reg_notif.event_id = 0; },
       AVRC_STS_BAD_PARAM, {}},
      {"notification event 14", [](tAVRC_COMMAND& c) { c.pdu = 0x31; c.reg_notif.event_id = 14; },
       AVRC_STS_BAD_PARAM, {}},
      {"continuation", [](tAVRC_COMMAND& c) { c.pdu = 0x40; c.continu.target_pdu = 0x20; }, AVRC_STS_NO_ERROR,
       Meta(0x40, {0x20})},
      {"absolute volume masked", [](tAVRC_COMMAND& c) { c.pdu = 0x50; c.volume.volume = 0xFF; }, AVRC_STS_NO_ERROR,
       Meta(0x50, {0x7F})},
      {"browsed player", [](tAVRC_COMMAND& c) { c.pdu = 0x70; c.br_player.player_id = 0x0102; },
       AVRC_STS_NO_ERROR, Brw(0x70, {0x01, 0x02})},
      {"folder items with attributes",
       [](tAVRC_COMMAND& c) { c.pdu = 0x71; c.get_items.scope = 1; c.get_items.start_item = 0;
                              // Two of the four entries in g_attrs are sent, so the count decides
                              // and not the size of the array.
                              c.get_items.end_item = 9; c.get_items.attr_count = 2;
                              c.get_items.p_attr_list = g_attrs; },
       AVRC_STS_NO_ERROR, Brw(0x71, Cat({{0x01}, Be32(0), Be32(9), {0x02}, Be32(1), Be32(2)}))},
      {"folder items of the player list ask for no attributes",
       [](tAVRC_COMMAND& c) { c.pdu = 0x71; c.get_items.scope = 0; c.get_items.end_item = 1;
                              // For scope 0 the requested count of 3 is replaced by 0 and the list
                              // is ignored. The change is also made in the caller's record, which
                              // the loop below checks.
                              c.get_items.attr_count = 3; c.get_items.p_attr_list = g_attrs; },
       AVRC_STS_NO_ERROR, Brw(0x71, Cat({{0x00}, Be32(0), Be32(1), {0x00}}))},
      {"folder items no attributes", [](tAVRC_COMMAND& c) { c.pdu = 0x71; c.get_items.scope = 2;
                                                           // A count of 0xFF is passed on as it stands and no
                                                           // ids follow, so a null list is accepted here,
                                                           // unlike with a count of 2.
                                                           c.get_items.attr_count = 0xFF; },
       AVRC_STS_NO_ERROR, Brw(0x71, Cat({{0x02}, Be32(0), Be32(0), {0xFF}}))},
      {"folder items bad scope", [](tAVRC_COMMAND& c) { c.pdu = 0x71; c.get_items.scope = 4; },
       AVRC_STS_BAD_PARAM, {}},
      {"folder items bad range", [](tAVRC_COMMAND& c) { c.pdu = 0x71; c.get_items.scope = 1;
                                                       // A start after the end is refused; 0 to 0 in the
                                                       // case above shows that equal ends are allowed.
                                                       c.get_items.start_item = 5; c.get_items.end_item = 4; },
       AVRC_STS_BAD_PARAM, {}},
      {"folder items count without list", [](tAVRC_COMMAND& c) { c.pdu = 0x71; c.get_items.scope = 1;
                                                                 // p_attr_list stays null from the zeroed record, so
                                                                 // the count of 2 has nothing behind it.
                                                                 c.get_items.attr_count = 2; },
       AVRC_STS_BAD_PARAM, {}},
      {"change path", [](tAVRC_COMMAND& c) { c.pdu = 0x72; c.chg_path.uid_counter = 7; c.chg_path.direction = 1;
                                             // The uid is a byte array and is copied in order, so
                                             // index 7 is the last byte sent; no byte swapping
                                             // applies to it.
                                             c.chg_path.folder_uid[7] = 9; },
       AVRC_STS_NO_ERROR, Brw(0x72, Cat({Be16(7), {0x01}, {0, 0, 0, 0, 0, 0, 0, 9}}))},
      {"change path bad direction", [](tAVRC_COMMAND& c) { c.pdu = 0x72; c.chg_path.direction = 2; },
       AVRC_STS_BAD_PARAM, {}},
      {"item attributes keep ids 1 to 7",
       [](tAVRC_COMMAND& c) { static UINT32 ids[] = {1, 9, 7}; c.pdu = 0x73; c.get_attrs.scope = 3;
                              // ids is static because the record keeps a pointer to it after the
                              // lambda returns. Id 9 is dropped, which turns the count of 3 into
                              // 2.
                              c.get_attrs.uid_counter = 2; c.get_attrs.attr_count = 3; c.get_attrs.p_attr_list = ids; },
       AVRC_STS_NO_ERROR, Brw(0x73, Cat({{0x03}, Bytes(8, 0), Be16(2), {0x02}, Be32(1), Be32(7)}))},
      {"item attributes bad scope", [](tAVRC_COMMAND& c) { c.pdu = 0x73; c.get_attrs.scope = 4; },
       AVRC_STS_BAD_PARAM, {}},
      {"play item", [](tAVRC_COMMAND& c) { c.pdu = 0x74; c.play_item.scope = 2; c.play_item.uid[0] = 0x11;
                                           // Although 0x74 lies between browsing PDUs, it is
                                           // framed as a metadata command, hence Meta and not Brw
                                           // in the expected bytes.
                                           c.play_item.uid_counter = 0x0304; },
       AVRC_STS_NO_ERROR, Meta(0x74, Cat({{0x02, 0x11}, Bytes(7, 0), Be16(0x0304)}))},
      {"search", [](tAVRC_COMMAND& c) { c.pdu = 0x80; c.search.string = {0x006A, 2, g_search}; },
       AVRC_STS_NO_ERROR, Brw(0x80, {0x00, 0x6A, 0x00, 0x02, 'a', 'b'})},
      {"search null string", [](tAVRC_COMMAND& c) { c.pdu = 0x80; c.search.string = {0x006A, 2, nullptr}; },
       AVRC_STS_BAD_PARAM, {}},
      {"search longer than the packet", [](tAVRC_COMMAND& c) { static UINT8 big[2300]; c.pdu = 0x80;
                                                              // 2300 bytes exceed even the 2200-byte browsing
                                                              // buffer. The record itself is valid, so the result
                                                              // is an internal error and not a bad parameter.
                                                              c.search.string = {0x006A, 2300, big}; },
       AVRC_STS_INTERNAL_ERR, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    tAVRC_COMMAND cmd{};
    k.fill(cmd);
    // A null packet pointer asks the builder to allocate one; a non-null one would make it append.
    BT_HDR* p = nullptr;
    EXPECT_EQ(AVRC_BldCommand(&cmd, &p), k.status);
    if (k.status != AVRC_STS_NO_ERROR) {
      // On refusal the builder releases what it allocated and leaves the pointer null, so the
      // caller has nothing to free.
      EXPECT_EQ(p, nullptr);  // freed: the fixture checks the pools
      continue;
    }
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(Hex(PktBytes(p)), Hex(k.bytes));
    const UINT8 opcode = avrc_opcode_from_pdu(cmd.pdu);
    // The builder also stores the opcode in the caller's record. The round trip test depends on
    // this when it compares whole records.
    EXPECT_EQ(cmd.cmd.opcode, opcode);
    EXPECT_EQ(p->event, opcode);
    // The offset leaves room in front of the data for headers added later, and it differs by
    // opcode. PDU 0x71 goes to the browsing channel with offset 17, layer_specific 2 and a
    // 2200-byte buffer, PDU 0x10 to the control channel with 23, 1 and 660, and group navigation
    // uses 25.
    EXPECT_EQ(p->offset, opcode == AVRC_OP_BROWSE ? 17 : opcode == AVRC_OP_PASS_THRU ? 25 : 23);
    EXPECT_EQ(p->layer_specific, opcode == AVRC_OP_BROWSE ? 2 : 1);
    EXPECT_EQ(GKI_get_buf_size(p), opcode == AVRC_OP_BROWSE ? 2200 : 660);
    if (cmd.pdu == 0x71 && cmd.get_items.scope == 0) {
      EXPECT_EQ(cmd.get_items.attr_count, 0);
    }
    // A built packet belongs to the caller, and the fixture would report it if it were kept.
    GKI_freebuf(p);
  }
}

// Passing the packet of an earlier call adds to its list: the ids go behind those present, and
// both the count and the parameter length are rewritten. One id plus two gives a count of 3 and a
// length of 4, in the same buffer.
TEST_F(AvrcCmdCodec, AppendsToAGivenPacketAndKeepsItOnFailure) {
  tAVRC_COMMAND cmd{};
  cmd.pdu = 0x13;
  cmd.get_cur_app_val.num_attr = 1;
  cmd.get_cur_app_val.attrs[0] = 1;
  BT_HDR* p = nullptr;
  ASSERT_EQ(AVRC_BldCommand(&cmd, &p), AVRC_STS_NO_ERROR);
  cmd.get_cur_app_val.num_attr = 2;
  cmd.get_cur_app_val.attrs[0] = 2;
  cmd.get_cur_app_val.attrs[1] = 0x81;
  BT_HDR* given = p;
  ASSERT_EQ(AVRC_BldCommand(&cmd, &p), AVRC_STS_NO_ERROR);
  EXPECT_EQ(p, given);
  EXPECT_EQ(Hex(PktBytes(p)), Hex(Meta(0x13, {0x03, 0x01, 0x02, 0x81})));

  // A packet already filled to its end: the append is refused, the packet left as it was.
  UINT8* d = reinterpret_cast<UINT8*>(p + 1) + p->offset;
  // The largest parameter length that still fits: the whole buffer less the BT_HDR, the offset and
  // the 4 bytes of PDU header. Adding those 4 back for p->len puts the end of the data exactly at
  // the end of the buffer.
  const UINT16 full = static_cast<UINT16>(GKI_get_buf_size(p) - BT_HDR_SIZE - p->offset - 4);
  // Bytes 2 and 3 hold the parameter length, high byte first, and must agree with p->len. Byte 4
  // is the attribute count.
  d[2] = static_cast<UINT8>(full >> 8);
  d[3] = static_cast<UINT8>(full);
  d[4] = 0x10;
  p->len = static_cast<UINT16>(full + 4);
  const Bytes before = PktBytes(p);
  EXPECT_EQ(AVRC_BldCommand(&cmd, &p), AVRC_STS_INTERNAL_ERR);
  // A failed append does not free the packet, unlike a failed build into a new one. It stays with
  // the caller, who frees it below.
  EXPECT_EQ(p, given);
  EXPECT_EQ(PktBytes(p), before);
  GKI_freebuf(p);

  // p still holds the address just freed, so the null record has to be refused before the packet
  // is looked at.
  EXPECT_EQ(AVRC_BldCommand(nullptr, &p), AVRC_STS_BAD_PARAM);
  EXPECT_EQ(AVRC_BldCommand(&cmd, nullptr), AVRC_STS_BAD_PARAM);
}

// One received message with its expected outcome. check may be null; when set it runs after
// failures too, because some refused commands still leave decoded fields behind.
struct ParsCase {
  const char* name;
  Msg msg;
  UINT16 buf_len;  // 0: no decode buffer
  tAVRC_STS status;
  std::function<void(const tAVRC_COMMAND&)> check;
};

void RunParsCases(std::vector<ParsCase>& cases) {
  for (ParsCase& k : cases) {
    SCOPED_TRACE(k.name);
    // Sized to exactly buf_len, so the cases with small buffers exercise the real limit.
    std::vector<UINT8> buf(k.buf_len);
    tAVRC_COMMAND out{};
    // An empty vector's data() need not be null, so null is passed explicitly when the case wants
    // no buffer.
    EXPECT_EQ(AVRC_ParsCommand(k.msg.rec(), &out, k.buf_len ? buf.data() : nullptr, k.buf_len), k.status);
    // The status is both returned and stored in the record, and the opcode is filled in even when
    // the command is refused.
    EXPECT_EQ(out.cmd.status, k.status);
    EXPECT_EQ(out.cmd.opcode, k.msg.msg.hdr.opcode);
    // Lists and strings in out refer to the decode buffer, so they must be checked before buf goes
    // out of scope at the end of this pass.
    if (k.check) k.check(out);
  }
}

// The order of checks shows in the results. A control command 0x10 that announces two bytes and
// carries one fails for its length, though its type is wrong as well. Only with a sound length is
// the type looked at, and then the values.
TEST_F(AvrcCmdCodec, ParsesMetadataCommands) {
  // Eight zero bytes of element identifier and a count of 10, then ids 1 to 10 of four bytes each.
  Bytes ten_ids = Cat({Bytes(8, 0), {10}});
  for (UINT32 i = 1; i <= 10; ++i) ten_ids = Cat({ten_ids, Be32(i)});
  Bytes twenty_attrs = {20};
  // Yields 1 to 4 and then 0x84 to 0x93. These are valid attributes throughout, so what the parser
  // leaves out is due to its capacity of 16 and not to filtering.
  for (UINT8 i = 0; i < 20; ++i) twenty_attrs.push_back(i < 4 ? i + 1 : 0x80 + i);
  std::vector<ParsCase> cases = {
      {"capabilities", Msg::Vendor(AVRC_CMD_STATUS, Meta(0x10, {0x03})), 0, AVRC_STS_NO_ERROR,
       [](const tAVRC_COMMAND& c) { EXPECT_EQ(c.get_caps.capability_id, 3); }},
      {"capabilities as a control command", Msg::Vendor(AVRC_CMD_CTRL, Meta(0x10, {0x03})), 0, AVRC_STS_BAD_CMD,
       nullptr},
      {"length check wins over the type", Msg::Vendor(AVRC_CMD_CTRL, {0x10, 0x00, 0x00, 0x02, 0x03}), 0,
       AVRC_STS_INTERNAL_ERR, nullptr},
      {"capabilities bad id", Msg::Vendor(AVRC_CMD_STATUS, Meta(0x10, {0x04})), 0, AVRC_STS_BAD_PARAM, nullptr},
      {"shorter than its header", Msg::Vendor(AVRC_CMD_STATUS, {0x10, 0x00}), 0, AVRC_STS_INTERNAL_ERR, nullptr},
      {"no data at all", Msg::Vendor(AVRC_CMD_STATUS, {}), 0, AVRC_STS_INTERNAL_ERR, nullptr},
      {"list values of a reserved attribute", Msg::Vendor(AVRC_CMD_STATUS, Meta(0x12, {0x05})), 0,
       AVRC_STS_BAD_PARAM, nullptr},
      {"current values keep at most 16", Msg::Vendor(AVRC_CMD_STATUS, Meta(0x13, twenty_attrs)), 0,
       AVRC_STS_NO_ERROR,
       [](const tAVRC_COMMAND& c) {
         // The surplus is dropped without an error. The 16th entry, index 15, is 0x8F, which shows
         // that the first ones are kept in order.
         EXPECT_EQ(c.get_cur_app_val.num_attr, 16);
         EXPECT_EQ(c.get_cur_app_val.attrs[15], 0x80 + 15);
       }},
      {"current values none valid", Msg::Vendor(AVRC_CMD_STATUS, Meta(0x13, {0x02, 0x05, 0x7F})), 0,
       AVRC_STS_BAD_PARAM, nullptr},
      {"current values count mismatch", Msg::Vendor(AVRC_CMD_STATUS, Meta(0x13, {0x03, 0x01})), 0,
       AVRC_STS_INTERNAL_ERR, nullptr},
      {"set values cut to a 4-byte buffer",
       Msg::Vendor(AVRC_CMD_CTRL, Meta(0x14, {0x03, 1, 2, 2, 3, 3, 1})), 4, AVRC_STS_NO_ERROR,
       [](const tAVRC_COMMAND& c) {
         // A pair takes two bytes, so 4 bytes hold two of the three pairs. num_val is lowered to
         // match, and the command still succeeds.
         ASSERT_EQ(c.set_app_val.num_val, 2);
         EXPECT_EQ(c.set_app_val.p_vals[1].attr_id, 2);
         EXPECT_EQ(c.set_app_val.p_vals[1].attr_val, 3);
       }},
      {"set values keep an invalid pair", Msg::Vendor(AVRC_CMD_CTRL, Meta(0x14, {0x01, 1, 9})), 8,
       AVRC_STS_BAD_PARAM, [](const tAVRC_COMMAND& c) { EXPECT_EQ(c.set_app_val.num_val, 1); }},
      {"set values without buffer", Msg::Vendor(AVRC_CMD_CTRL, Meta(0x14, {0x01, 1, 1})), 0, AVRC_STS_INTERNAL_ERR,
       nullptr},
      {"value text with an invalid value", Msg::Vendor(AVRC_CMD_STATUS, Meta(0x16, {0x01, 0x02, 0x01, 0x03})), 0,
       AVRC_STS_BAD_PARAM, nullptr},
      {"value text", Msg::Vendor(AVRC_CMD_STATUS, Meta(0x16, {0x02, 0x02, 0x01, 0x04})), 0, AVRC_STS_NO_ERROR,
       [](const tAVRC_COMMAND& c) { EXPECT_EQ(c.get_app_val_txt.num_val, 2); }},
      {"character sets count mismatch", Msg::Vendor(AVRC_CMD_CTRL, Meta(0x17, {0x02, 0x00, 0x6A})), 0,
       AVRC_STS_INTERNAL_ERR, nullptr},
      {"battery status", Msg::Vendor(AVRC_CMD_CTRL, Meta(0x18, {0x05})), 0, AVRC_STS_BAD_PARAM, nullptr},
      {"element attributes cut to 8", Msg::Vendor(AVRC_CMD_STATUS, Meta(0x20, ten_ids)), 0, AVRC_STS_NO_ERROR,
       [](const tAVRC_COMMAND& c) {
         // Eight of the ten ids fit the record. Id 8 survives, so the parser does not apply the
         // limit of 1 to 7 that the builder applies when sending.
         EXPECT_EQ(c.get_elem_attrs.num_attr, 8);
         EXPECT_EQ(c.get_elem_attrs.attrs[7], 8u);
       }},
      {"element attributes of another element",
       Msg::Vendor(AVRC_CMD_STATUS, Meta(0x20, Cat({{0, 0, 0, 0, 0, 0, 0, 1}, {0x00}}))), 0, AVRC_STS_NOT_FOUND,
       nullptr},
      {"play status with parameters", Msg::Vendor(AVRC_CMD_STATUS, Meta(0x30, {0x00})), 0, AVRC_STS_INTERNAL_ERR,
       nullptr},
      {"notification", Msg::Vendor(AVRC_CMD_NOTIF, Meta(0x31, Cat({{0x0D}, Be32(5)}))), 0, AVRC_STS_NO_ERROR,
       [](const tAVRC_COMMAND& c) {
         // The 32-bit parameter is read for event 13 as sent. The volume case further down keeps
         // 0x90 although the builder masks to 7 bits, so a reader of the record must mask it.
         EXPECT_EQ(c.reg_notif.event_id, 0x0D);
         EXPECT_EQ(c.reg_notif.param, 5u);
       }},
      {"volume is not masked", Msg::Vendor(AVRC_CMD_CTRL, Meta(0x50, {0x90})), 0, AVRC_STS_NO_ERROR,
       [](const tAVRC_COMMAND& c) { EXPECT_EQ(c.volume.volume, 0x90); }},
      {"play item bad scope", Msg::Vendor(AVRC_CMD_CTRL, Meta(0x74, Cat({{0x05}, Bytes(8, 0), Be16(1)}))), 0,
       AVRC_STS_BAD_SCOPE, nullptr},
      {"continuation is the transport's", Msg::Vendor(AVRC_CMD_CTRL, Meta(0x40, {0x20})), 0, AVRC_STS_BAD_CMD,
       nullptr},
      {"group navigation", Msg::Pass(AVRC_CMD_CTRL, AVRC_ID_VENDOR, {0x00, 0x19, 0x58, 0x00, 0x01}), 0,
       AVRC_STS_NO_ERROR, [](const tAVRC_COMMAND& c) { EXPECT_EQ(c.pdu, 1); }},
      {"group navigation id 2", Msg::Pass(AVRC_CMD_CTRL, AVRC_ID_VENDOR, {0x00, 0x19, 0x58, 0x00, 0x02}), 0,
       AVRC_STS_BAD_CMD, nullptr},
      {"group navigation other company", Msg::Pass(AVRC_CMD_CTRL, AVRC_ID_VENDOR, {0x00, 0x19, 0x59, 0x00, 0x00}),
       0, AVRC_STS_BAD_CMD, nullptr},
      {"play is no group navigation", Msg::Pass(AVRC_CMD_CTRL, AVRC_ID_PLAY, {}), 0, AVRC_STS_BAD_CMD, nullptr},
  };
  RunParsCases(cases);

  tAVRC_MSG unit{};
  // A unit info message carries no command for this parser, so its opcode alone leads to an
  // internal error, as does a null message.
  unit.hdr.opcode = AVRC_OP_UNIT_INFO;
  tAVRC_COMMAND out{};
  EXPECT_EQ(AVRC_ParsCommand(&unit, &out, nullptr, 0), AVRC_STS_INTERNAL_ERR);
  EXPECT_EQ(AVRC_ParsCommand(nullptr, &out, nullptr, 0), AVRC_STS_INTERNAL_ERR);
}

// Browsing messages have no command type to verify, so length, range, scope and direction decide.
// A range of 10 to 5 with the invalid scope 4 reports the range; the same scope with 1 to 5
// reports the scope. Item attributes with nothing but scope 4 also report the scope, so it is
// checked before the missing fields.
TEST_F(AvrcCmdCodec, ParsesBrowsingCommands) {
  std::vector<ParsCase> cases = {
      {"browsed player", Msg::Browse(0, Brw(0x70, {0x00, 0x05})), 0, AVRC_STS_NO_ERROR,
       [](const tAVRC_COMMAND& c) { EXPECT_EQ(c.br_player.player_id, 5); }},
      {"browsed player short", Msg::Browse(0, Brw(0x70, {0x00})), 0, AVRC_STS_INTERNAL_ERR, nullptr},
      {"length beyond the data", Msg::Browse(0, {0x70, 0x00, 0x02, 0x00}), 0, AVRC_STS_INTERNAL_ERR, nullptr},
      {"folder items range wins over scope",
       Msg::Browse(0, Brw(0x71, Cat({{0x04}, Be32(10), Be32(5), {0x00}}))), 0, AVRC_STS_BAD_RANGE,
       [](const tAVRC_COMMAND& c) { EXPECT_EQ(c.get_items.end_item, 5u); }},
      {"folder items scope", Msg::Browse(0, Brw(0x71, Cat({{0x04}, Be32(1), Be32(5), {0x00}}))), 0,
       AVRC_STS_BAD_SCOPE, nullptr},
      {"folder items ids cut to the buffer",
       Msg::Browse(0, Brw(0x71, Cat({{0x01}, Be32(0), Be32(5), {0x03}, Be32(1), Be32(2), Be32(3)}))), 8,
       AVRC_STS_NO_ERROR,
       [](const tAVRC_COMMAND& c) {
         // Ids take four bytes each once decoded, so 8 bytes hold two of the three and the count
         // follows.
         ASSERT_EQ(c.get_items.attr_count, 2);
         EXPECT_EQ(c.get_items.p_attr_list[1], 2u);
       }},
      {"folder items without buffer keep the count",
       Msg::Browse(0, Brw(0x71, Cat({{0x01}, Be32(0), Be32(5), {0x03}, Be32(1), Be32(2), Be32(3)}))), 0,
       AVRC_STS_NO_ERROR,
       [](const tAVRC_COMMAND& c) {
         // Without a buffer the count stays at 3 while the list is null, and the status is still
         // success. Code using the record must test the pointer and not rely on the count.
         EXPECT_EQ(c.get_items.attr_count, 3);
         EXPECT_EQ(c.get_items.p_attr_list, nullptr);
       }},
      {"folder items ids missing", Msg::Browse(0, Brw(0x71, Cat({{0x01}, Be32(0), Be32(5), {0x03}, Be32(1)}))), 64,
       AVRC_STS_INTERNAL_ERR, nullptr},
      {"change path direction", Msg::Browse(0, Brw(0x72, Cat({Be16(1), {0x02}, Bytes(8, 0)}))), 0,
       AVRC_STS_BAD_DIR, nullptr},
      {"item attributes scope", Msg::Browse(0, Brw(0x73, {0x04})), 0, AVRC_STS_BAD_SCOPE, nullptr},
      {"item attributes keep media ids",
       Msg::Browse(0, Brw(0x73, Cat({{0x01}, Bytes(8, 0), Be16(1), {0x02}, Be32(9), Be32(3)}))), 64,
       AVRC_STS_NO_ERROR,
       [](const tAVRC_COMMAND& c) {
         // Id 9 is filtered out and 3 moves to the front. If the filter leaves nothing, as in the
         // next case, the command is refused.
         ASSERT_EQ(c.get_attrs.attr_count, 1);
         EXPECT_EQ(c.get_attrs.p_attr_list[0], 3u);
       }},
      {"item attributes none valid",
       Msg::Browse(0, Brw(0x73, Cat({{0x01}, Bytes(8, 0), Be16(1), {0x01}, Be32(9)}))), 64, AVRC_STS_BAD_PARAM,
       nullptr},
      {"total items scope", Msg::Browse(0, Brw(0x75, {0x04})), 0, AVRC_STS_BAD_SCOPE, nullptr},
      {"search", Msg::Browse(0, Brw(0x80, {0x00, 0x6A, 0x00, 0x03, 'a', 'b', 'c'})), 8, AVRC_STS_NO_ERROR,
       [](const tAVRC_COMMAND& c) {
         // The string is copied whole or the command fails. A 2-byte buffer leaves str_len at 2
         // but returns an internal error, whereas a shortened id list counts as success.
         ASSERT_EQ(c.search.string.str_len, 3);
         EXPECT_EQ(Bytes(c.search.string.p_str, c.search.string.p_str + 3), (Bytes{'a', 'b', 'c'}));
       }},
      {"search cut to the buffer", Msg::Browse(0, Brw(0x80, {0x00, 0x6A, 0x00, 0x03, 'a', 'b', 'c'})), 2,
       AVRC_STS_INTERNAL_ERR, [](const tAVRC_COMMAND& c) { EXPECT_EQ(c.search.string.str_len, 2); }},
      {"search without buffer", Msg::Browse(0, Brw(0x80, {0x00, 0x6A, 0x00, 0x01, 'a'})), 0,
       AVRC_STS_INTERNAL_ERR, nullptr},
      {"search string beyond the data", Msg::Browse(0, Brw(0x80, {0x00, 0x6A, 0x00, 0x09, 'a'})), 16,
       AVRC_STS_INTERNAL_ERR, nullptr},
      {"empty search", Msg::Browse(0, Brw(0x80, {0x00, 0x6A, 0x00, 0x00})), 4, AVRC_STS_NO_ERROR, nullptr},
      {"unknown browsing PDU", Msg::Browse(0, Brw(0x20, {})), 0, AVRC_STS_BAD_CMD, nullptr},
  };
  RunParsCases(cases);
}

// What the builder writes, the parser reads back as the same record.
TEST_F(AvrcCmdCodec, BuiltCommandsParseBack) {
  // Static locals can be used in lambdas without a capture, and the records' pointers to them stay
  // valid through the comparison.
  static UINT32 ids[] = {1, 2, 3};
  static tAVRC_APP_SETTING pairs[] = {{1, 1}, {0x80, 0x42}};
  static UINT8 str[] = {'x', 'y', 'z'};
  // Only valid ids and values appear here. The builder would drop others, and the parsed record
  // could then not equal the one sent.
  const CmdCase records[] = {
      [](tAVRC_COMMAND& c) { c.pdu = 0x10; c.get_caps.capability_id = 2; },
      [](tAVRC_COMMAND& c) { c.pdu = 0x14; c.set_app_val.num_val = 2; c.set_app_val.p_vals = pairs; },
      [](tAVRC_COMMAND& c) { c.pdu = 0x15; c.get_app_attr_txt.num_attr = 2; c.get_app_attr_txt.attrs[0] = 1;
                             // 0x90 counts as valid because attributes from 0x80 up are accepted.
                             c.get_app_attr_txt.attrs[1] = 0x90; },
      [](tAVRC_COMMAND& c) { c.pdu = 0x17; c.inform_charset.num_id = 1; c.inform_charset.charsets[0] = 0x6A; },
      [](tAVRC_COMMAND& c) { c.pdu = 0x20; c.get_elem_attrs.num_attr = 2; c.get_elem_attrs.attrs[0] = 1;
                             c.get_elem_attrs.attrs[1] = 7; },
      [](tAVRC_COMMAND& c) { c.pdu = 0x31; c.reg_notif.event_id = 5; c.reg_notif.param = 1000; },
      [](tAVRC_COMMAND& c) { c.pdu = 0x60; c.addr_player.player_id = 0x1234; },
      [](tAVRC_COMMAND& c) { c.pdu = 0x71; c.get_items.scope = 3; c.get_items.start_item = 1;
                             // Ids 1 to 3 take 12 bytes when decoded, well within the 64-byte
                             // buffer below, so the list comes back uncut.
                             c.get_items.end_item = 20; c.get_items.attr_count = 3; c.get_items.p_attr_list = ids; },
      [](tAVRC_COMMAND& c) { c.pdu = 0x72; c.chg_path.uid_counter = 9; c.chg_path.direction = 0;
                             c.chg_path.folder_uid[3] = 3; },
      [](tAVRC_COMMAND& c) { c.pdu = 0x73; c.get_attrs.scope = 1; c.get_attrs.uid[0] = 1; c.get_attrs.uid_counter = 4;
                             c.get_attrs.attr_count = 2; c.get_attrs.p_attr_list = ids; },
      [](tAVRC_COMMAND& c) { c.pdu = 0x90; c.add_to_play.scope = 3; c.add_to_play.uid[7] = 0xEE;
                             c.add_to_play.uid_counter = 1; },
      [](tAVRC_COMMAND& c) { c.pdu = 0x80; c.search.string = {0x6A, 3, str}; },
  };
  for (const CmdCase& fill : records) {
    tAVRC_COMMAND in{};
    fill(in);
    SCOPED_TRACE(testing::Message() << "pdu 0x" << std::hex << int(in.pdu));
    BT_HDR* p = nullptr;
    ASSERT_EQ(AVRC_BldCommand(&in, &p), AVRC_STS_NO_ERROR);
    // The packet does not carry the command type, so one the parser accepts has to be found: 0x10
    // needs status, 0x31 needs notify. Control remains when none of the three matches.
    UINT8 ctype = AVRC_CMD_CTRL;
    for (UINT8 t : {AVRC_CMD_CTRL, AVRC_CMD_STATUS, AVRC_CMD_NOTIF})
      if (AVRC_IsValidAvcType(in.pdu, t)) ctype = t;
    // The packet is freed before parsing, so the message must hold its own copy of the bytes.
    Msg m = Msg::FromPacket(ctype, p);
    GKI_freebuf(p);
    UINT8 buf[64];
    tAVRC_COMMAND out{};
    ASSERT_EQ(AVRC_ParsCommand(m.rec(), &out, buf, sizeof(buf)), AVRC_STS_NO_ERROR);
    // The PDUs listed here have records with pointers. in points to the static arrays and out into
    // buf, so a comparison of whole records would fail on the addresses; the contents are compared
    // instead.
    switch (in.pdu) {
      case 0x14:
        ASSERT_EQ(out.set_app_val.num_val, 2);
        EXPECT_EQ(out.set_app_val.p_vals[1].attr_val, 0x42);
        break;
      case 0x71:
        ASSERT_EQ(out.get_items.attr_count, 3);
        EXPECT_EQ(out.get_items.p_attr_list[2], 3u);
        EXPECT_EQ(out.get_items.end_item, 20u);
        break;
      case 0x73:
        ASSERT_EQ(out.get_attrs.attr_count, 2);
        EXPECT_EQ(out.get_attrs.uid_counter, 4);
        EXPECT_EQ(out.get_attrs.p_attr_list[1], 2u);
        break;
      case 0x80:
        ASSERT_EQ(out.search.string.str_len, 3);
        EXPECT_EQ(out.search.string.p_str[2], 'z');
        break;
      default:
        // Records without references compare whole, header included.
        in.cmd.status = AVRC_STS_NO_ERROR;
        // This works because both records start zeroed, which makes unused bytes equal too, and
        // because the builder has already put the opcode into in. The status has to be set by
        // hand, since only the parser writes it.
        EXPECT_EQ(std::memcmp(&in, &out, sizeof(in)), 0);
        break;
    }
  }
}

// These helpers carry the rules the builder and parser rely on, so a change here shifts what both
// of them accept.
TEST_F(AvrcCmdCodec, ValidityHelpers) {
  struct {
    UINT8 pdu, type;
    BOOLEAN valid;
  } types[] = {{0x10, 1, TRUE}, {0x10, 0, FALSE}, {0x14, 0, TRUE}, {0x31, 3, TRUE}, {0x31, 1, FALSE},
               {0x70, 0, FALSE}, {0x70, 0x0F, TRUE}, {0x20, 0x10, FALSE}, {0x90, 0, TRUE}};
  // Types are tied to the PDU: 0x31 passes with 3 but not with 1, and the browsing PDU 0x70 passes
  // with 0x0F but not with 0.
  for (const auto& t : types) EXPECT_EQ(AVRC_IsValidAvcType(t.pdu, t.type), t.valid) << int(t.pdu) << "/" << int(t.type);
  // Runs through the full UINT8 range, which pins the gap from 5 to 0x7F and the refusal of 0.
  for (int a = 0; a < 256; ++a) {
    EXPECT_EQ(AVRC_IsValidPlayerAttr(static_cast<UINT8>(a)), (a >= 1 && a <= 4) || a >= 0x80) << a;
  }
  // Upper limits differ by attribute: 2 for attribute 1 and 4 for attribute 2. Value 0 is refused
  // for attribute 4, the reserved attribute 5 has no valid value here, and 0x80 takes even 0xFF.
  struct {
    UINT8 attr, value;
    BOOLEAN valid;
  } values[] = {{1, 2, TRUE}, {1, 3, FALSE}, {2, 4, TRUE}, {2, 5, FALSE}, {3, 3, TRUE},
                {4, 0, FALSE}, {0x80, 0xFF, TRUE}, {5, 1, FALSE}};
  for (const auto& v : values) EXPECT_EQ(avrc_is_valid_player_attrib_value(v.attr, v.value), v.valid);
  // The opcode selects the framing, buffer size and channel in the builder. 0x74 is the exception
  // among its neighbours: 0x73 and 0x75 are browsing PDUs, while it maps to 0x00 like 0x20 and
  // 0x90.
  struct {
    UINT8 pdu, opcode;
  } opcodes[] = {{0x00, 0x7C}, {0x01, 0x7C}, {0x70, 0xFF}, {0x73, 0xFF}, {0x74, 0x00}, {0x75, 0xFF},
                 {0x80, 0xFF}, {0xA0, 0xFF}, {0x20, 0x00}, {0x90, 0x00}};
  for (const auto& o : opcodes) EXPECT_EQ(avrc_opcode_from_pdu(o.pdu), o.opcode) << int(o.pdu);
  EXPECT_TRUE(avrc_is_valid_opcode(0x7C));
  EXPECT_FALSE(avrc_is_valid_opcode(0x30));
}

}  // namespace
}  // namespace avrctest
