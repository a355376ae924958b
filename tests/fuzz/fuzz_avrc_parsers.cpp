// The AVRCP command and response parsers over arbitrary message records (metadata, group
// navigation, browsing, any other opcode) and decode buffers of arbitrary size and alignment. The
// data and the decode buffer are heap blocks of exactly their size, so a read or write past either
// is caught; afterwards every list and string the result refers to is read through.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "stack/avrc/avrc_defs.h"

namespace {

// Reads every byte of a referenced block: a reference outside the decode buffer trips the sanitizer.
volatile UINT8 g_sink;
// A null pointer or a zero length is accepted as an empty reference, so callers need no check of
// their own unless they also index the list.
void Touch(const void* p, size_t n) {
  if (p == nullptr || n == 0) return;
  const UINT8* b = static_cast<const UINT8*>(p);
  // The sum goes through a volatile, so the compiler has to perform each load; a plain sum that
  // nobody reads could be dropped together with the reads it is meant to force.
  for (size_t i = 0; i < n; ++i) g_sink = g_sink + b[i];
}

// The entry array is read before the names it points to, so a count that is too large shows up at
// the array itself and not as a stray string pointer.
void TouchAttrs(const tAVRC_ATTR_ENTRY* a, size_t n) {
  if (a == nullptr) return;
  Touch(a, n * sizeof(*a));
  for (size_t i = 0; i < n; ++i) Touch(a[i].name.p_str, a[i].name.str_len);
}

// LLVMFuzzerTestOneInput calls this without looking at a parser status, so for the PDUs listed
// here the counts and pointers have to hold up after a rejected message too.
void TouchCommand(const tAVRC_COMMAND& c) {
  switch (c.pdu) {
    case AVRC_PDU_SET_PLAYER_APP_VALUE:
      Touch(c.set_app_val.p_vals, c.set_app_val.num_val * sizeof(tAVRC_APP_SETTING));
      break;
    case AVRC_PDU_GET_FOLDER_ITEMS:
      // AVRC_FOLDER_ITEMS_NO_ATTRS is a marker, not a count, so it must not be multiplied into a
      // length. Otherwise the list is read at 4 bytes per attribute: 3 attributes give 12 bytes.
      if (c.get_items.attr_count != AVRC_FOLDER_ITEMS_NO_ATTRS) Touch(c.get_items.p_attr_list, c.get_items.attr_count * 4u);
      break;
    case AVRC_PDU_GET_ITEM_ATTRIBUTES:
      Touch(c.get_attrs.p_attr_list, c.get_attrs.attr_count * 4u);
      break;
    case AVRC_PDU_SEARCH:
      Touch(c.search.string.p_str, c.search.string.str_len);
      break;
    case AVRC_PDU_GET_CUR_PLAYER_APP_VALUE:
      // This case and the next two compare a count with its limit instead of following a pointer;
      // the abort turns an excess into a crash that the fuzzer reports.
      if (c.get_cur_app_val.num_attr > AVRC_MAX_APP_ATTR_SIZE) std::abort();
      break;
    case AVRC_PDU_INFORM_DISPLAY_CHARSET:
      if (c.inform_charset.num_id > AVRC_MAX_CHARSET_SIZE) std::abort();
      break;
    case AVRC_PDU_GET_ELEMENT_ATTR:
      if (c.get_elem_attrs.num_attr > AVRC_MAX_ELEM_ATTR_SIZE) std::abort();
      break;
    default:
      break;
  }
}

void TouchResponse(const tAVRC_RESPONSE& r) {
  switch (r.pdu) {
    case AVRC_PDU_GET_CAPABILITIES:
      // The first limit covers either kind of capability; company ids must also stay within a
      // limit of their own.
      if (r.get_caps.count > AVRC_CAP_MAX_NUM_EVT_ID ||
          (r.get_caps.capability_id == AVRC_CAP_COMPANY_ID && r.get_caps.count > AVRC_CAP_MAX_NUM_COMP_ID)) {
        std::abort();
      }
      break;
    case AVRC_PDU_GET_CUR_PLAYER_APP_VALUE:
      Touch(r.get_cur_app_val.p_vals, r.get_cur_app_val.num_val * sizeof(tAVRC_APP_SETTING));
      break;
    case AVRC_PDU_GET_PLAYER_APP_ATTR_TEXT:
    case AVRC_PDU_GET_PLAYER_APP_VALUE_TEXT:
      // Touch copes with a null list, but the loop below indexes it, so a null list with a nonzero
      // count has to leave here.
      if (r.get_app_attr_txt.p_attrs == nullptr) break;
      Touch(r.get_app_attr_txt.p_attrs, r.get_app_attr_txt.num_attr * sizeof(tAVRC_APP_SETTING_TEXT));
      for (UINT8 i = 0; i < r.get_app_attr_txt.num_attr; ++i)
        Touch(r.get_app_attr_txt.p_attrs[i].p_str, r.get_app_attr_txt.p_attrs[i].str_len);
      break;
    case AVRC_PDU_GET_ELEMENT_ATTR:
      TouchAttrs(r.get_elem_attrs.p_attrs, r.get_elem_attrs.num_attr);
      break;
    case AVRC_PDU_SET_BROWSED_PLAYER:
      if (r.br_player.p_folders == nullptr) break;
      Touch(r.br_player.p_folders, r.br_player.folder_depth * sizeof(tAVRC_NAME));
      for (UINT8 i = 0; i < r.br_player.folder_depth; ++i)
        Touch(r.br_player.p_folders[i].p_str, r.br_player.p_folders[i].str_len);
      break;
    case AVRC_PDU_GET_FOLDER_ITEMS: {
      // The item records are read first as one block, then the strings inside them. item_type
      // decides which member of u is looked at, since the pointers of another member would be
      // meaningless; an unknown type gets no further reads.
      const tAVRC_ITEM* items = r.get_items.p_item_list;
      if (items == nullptr) break;
      Touch(items, r.get_items.item_count * sizeof(tAVRC_ITEM));
      for (UINT16 i = 0; i < r.get_items.item_count; ++i) {
        const tAVRC_ITEM& it = items[i];
        if (it.item_type == AVRC_ITEM_PLAYER) Touch(it.u.player.name.p_str, it.u.player.name.str_len);
        if (it.item_type == AVRC_ITEM_FOLDER) Touch(it.u.folder.name.p_str, it.u.folder.name.str_len);
        if (it.item_type == AVRC_ITEM_MEDIA) {
          Touch(it.u.media.name.p_str, it.u.media.name.str_len);
          TouchAttrs(it.u.media.p_attr_list, it.u.media.attr_count);
        }
      }
      break;
    }
    case AVRC_PDU_GET_ITEM_ATTRIBUTES:
      TouchAttrs(r.get_attrs.p_attr_list, r.get_attrs.attr_count);
      break;
    default:
      break;
  }
}

}  // namespace

// Input: [opcode pick][ctype][pass op id][decode length hi][decode length lo][alignment] data...
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  static const UINT8 kOpcodes[] = {AVRC_OP_VENDOR, AVRC_OP_PASS_THRU, AVRC_OP_BROWSE, AVRC_OP_UNIT_INFO};
  const UINT8 pick = data[0];
  // The result is 0 to 2299, so empty and very short decode buffers occur as well: bytes 0x09 0x00
  // make 2304, which leaves 4.
  const size_t buf_len = (static_cast<size_t>(data[3]) << 8 | data[4]) % 2300;
  const size_t misalign = data[5] % 8;
  const size_t body = size - 6;

  auto bytes = std::make_unique<UINT8[]>(body == 0 ? 1 : body);
  if (body != 0) std::memcpy(bytes.get(), data + 6, body);
  // An empty body is passed as a null pointer with length 0; the one-byte block allocated above is
  // then unused.
  UINT8* p_data = body == 0 ? nullptr : bytes.get();

  tAVRC_MSG msg{};
  msg.hdr.ctype = data[1] & 0x0F;
  msg.hdr.opcode = kOpcodes[pick & 0x03];
  switch (msg.hdr.opcode) {
    case AVRC_OP_VENDOR:
      msg.vendor.company_id = AVRC_CO_METADATA;
      msg.vendor.p_vendor_data = p_data;
      // The length is capped before the cast, because 65536 would otherwise wrap to 0. The block
      // keeps its full size.
      msg.vendor.vendor_len = static_cast<UINT16>(body > 0xFFFF ? 0xFFFF : body);
      break;
    case AVRC_OP_PASS_THRU:
      msg.pass.op_id = data[2] & 0x7F;
      msg.pass.p_pass_data = p_data;
      // The pass-through length has 8 bits, so a body of 300 bytes is announced as 255 and not as
      // the wrapped value 44.
      msg.pass.pass_len = static_cast<UINT8>(body > 0xFF ? 0xFF : body);
      break;
    case AVRC_OP_BROWSE:
      msg.browse.p_browse_data = p_data;
      msg.browse.browse_len = static_cast<UINT16>(body > 0xFFFF ? 0xFFFF : body);
      break;
    default:
      break;
  }

  // The block ends exactly at p_buf + buf_len, so the first byte written past the announced length
  // already lies outside the allocation.
  auto decode = std::make_unique<UINT8[]>(misalign + buf_len == 0 ? 1 : misalign + buf_len);
  // Bit 3 withholds the buffer but leaves buf_len as it is, so a parser can be given a nonzero
  // length together with a null pointer.
  UINT8* p_buf = (pick & 0x08) ? nullptr : decode.get() + misalign;
  if (pick & 0x04) {
    tAVRC_RESPONSE rsp;
    std::memset(&rsp, 0xA5, sizeof(rsp));  // the parser must not rely on a cleared record
    AVRC_ParsResponse(&msg, &rsp, p_buf, static_cast<UINT16>(buf_len));
    // The result may point into decode, so it has to be read while both heap blocks are still
    // alive.
    TouchResponse(rsp);
  } else {
    tAVRC_COMMAND cmd;
    std::memset(&cmd, 0xA5, sizeof(cmd));
    AVRC_ParsCommand(&msg, &cmd, p_buf, static_cast<UINT16>(buf_len));
    TouchCommand(cmd);
  }
  return 0;
}
