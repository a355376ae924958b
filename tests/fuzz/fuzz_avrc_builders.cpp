// The AVRCP command and response builders over arbitrary records: every field from the input,
// every list and string the record refers to as a heap block of exactly the size its count or
// length gives (or no block at all), a browsing MTU from the input, and sometimes a second build
// into the packet the first one made (the appending paths). A built packet must lie within its
// buffer, a failed build must have freed what it took, and no GKI buffer may be left over.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "gki/gki.h"
#include "stack/avrc/avrc_defs.h"

namespace {

class Input {
 public:
  Input(const uint8_t* d, size_t n) : d_(d), n_(n) {}
  UINT8 U8() { return pos_ < n_ ? d_[pos_++] : 0; }
  UINT16 U16() { return static_cast<UINT16>(U8() << 8 | U8()); }
  void Fill(void* dest, size_t n) {
    UINT8* p = static_cast<UINT8*>(dest);
    for (size_t i = 0; i < n; ++i) p[i] = U8();
  }

 private:
  const uint8_t* d_;
  size_t n_;
  size_t pos_ = 0;
};

// Owns the blocks a record refers to.
struct Blocks {
  std::vector<std::unique_ptr<UINT8[]>> owned;
  // A block of `n` bytes from the input, or null when the input says so.
  template <class T>
  T* Make(Input& in, size_t n) {
    if ((in.U8() & 0x0F) == 0) return nullptr;
    owned.push_back(std::make_unique<UINT8[]>(n == 0 ? 1 : n * sizeof(T)));
    in.Fill(owned.back().get(), n * sizeof(T));
    return reinterpret_cast<T*>(owned.back().get());
  }
  UINT8* Str(Input& in, size_t n) { return Make<UINT8>(in, n); }
};

UINT16 g_mtu = 0;
UINT16 Mtu(UINT8) { return g_mtu; }

UINT32 BuffersInUse() {
  UINT32 n = 0;
  for (UINT8 pool = 0; pool < GKI_NUM_TOTAL_BUF_POOLS; ++pool) n += GKI_poolinuse(pool);
  return n;
}

void FixStrings(Input& in, Blocks& b, tAVRC_ATTR_ENTRY* a, size_t n) {
  for (size_t i = 0; a != nullptr && i < n; ++i) a[i].name.p_str = b.Str(in, a[i].name.str_len);
}

void FixCommand(Input& in, Blocks& b, tAVRC_COMMAND& c) {
  switch (c.pdu) {
    case AVRC_PDU_SET_PLAYER_APP_VALUE:
      c.set_app_val.p_vals = b.Make<tAVRC_APP_SETTING>(in, c.set_app_val.num_val);
      break;
    case AVRC_PDU_GET_FOLDER_ITEMS:
      c.get_items.p_attr_list = b.Make<UINT32>(in, c.get_items.attr_count);
      break;
    case AVRC_PDU_GET_ITEM_ATTRIBUTES:
      c.get_attrs.p_attr_list = b.Make<UINT32>(in, c.get_attrs.attr_count);
      break;
    case AVRC_PDU_SEARCH:
      c.search.string.p_str = b.Str(in, c.search.string.str_len);
      break;
    default:
      break;
  }
}

void FixResponse(Input& in, Blocks& b, tAVRC_RESPONSE& r) {
  switch (r.pdu) {
    case AVRC_PDU_GET_CUR_PLAYER_APP_VALUE:
      r.get_cur_app_val.p_vals = b.Make<tAVRC_APP_SETTING>(in, r.get_cur_app_val.num_val);
      break;
    case AVRC_PDU_GET_PLAYER_APP_ATTR_TEXT:
    case AVRC_PDU_GET_PLAYER_APP_VALUE_TEXT: {
      tAVRC_APP_SETTING_TEXT* t = b.Make<tAVRC_APP_SETTING_TEXT>(in, r.get_app_attr_txt.num_attr);
      r.get_app_attr_txt.p_attrs = t;
      for (UINT8 i = 0; t != nullptr && i < r.get_app_attr_txt.num_attr; ++i) t[i].p_str = b.Str(in, t[i].str_len);
      break;
    }
    case AVRC_PDU_GET_ELEMENT_ATTR:
      r.get_elem_attrs.p_attrs = b.Make<tAVRC_ATTR_ENTRY>(in, r.get_elem_attrs.num_attr);
      FixStrings(in, b, r.get_elem_attrs.p_attrs, r.get_elem_attrs.num_attr);
      break;
    case AVRC_PDU_SET_BROWSED_PLAYER: {
      tAVRC_NAME* f = b.Make<tAVRC_NAME>(in, r.br_player.folder_depth);
      r.br_player.p_folders = f;
      for (UINT8 i = 0; f != nullptr && i < r.br_player.folder_depth; ++i) f[i].p_str = b.Str(in, f[i].str_len);
      break;
    }
    case AVRC_PDU_GET_FOLDER_ITEMS: {
      r.get_items.item_count %= 40;
      tAVRC_ITEM* items = b.Make<tAVRC_ITEM>(in, r.get_items.item_count);
      r.get_items.p_item_list = items;
      for (UINT16 i = 0; items != nullptr && i < r.get_items.item_count; ++i) {
        tAVRC_ITEM& it = items[i];
        it.item_type = static_cast<UINT8>(it.item_type % 5);
        if (it.item_type == AVRC_ITEM_PLAYER) it.u.player.name.p_str = b.Str(in, it.u.player.name.str_len);
        if (it.item_type == AVRC_ITEM_FOLDER) it.u.folder.name.p_str = b.Str(in, it.u.folder.name.str_len);
        if (it.item_type == AVRC_ITEM_MEDIA) {
          it.u.media.name.p_str = b.Str(in, it.u.media.name.str_len);
          it.u.media.p_attr_list = b.Make<tAVRC_ATTR_ENTRY>(in, it.u.media.attr_count);
          FixStrings(in, b, it.u.media.p_attr_list, it.u.media.attr_count);
        }
      }
      break;
    }
    case AVRC_PDU_GET_ITEM_ATTRIBUTES:
      r.get_attrs.p_attr_list = b.Make<tAVRC_ATTR_ENTRY>(in, r.get_attrs.attr_count);
      FixStrings(in, b, r.get_attrs.p_attr_list, r.get_attrs.attr_count);
      break;
    default:
      break;
  }
}

void CheckPacket(const BT_HDR* p) {
  if (p == nullptr) return;
  const size_t end = BT_HDR_SIZE + static_cast<size_t>(p->offset) + p->len;
  if (end > GKI_get_buf_size(const_cast<BT_HDR*>(p))) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  GKI_init();
  GKI_unlock();
  return 0;
}

// Input: [mode][mtu hi][mtu lo] then the record's bytes, then the referenced blocks.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  const UINT8 mode = in.U8();
  g_mtu = in.U16();
  avrc_set_browse_mtu_cback((mode & 0x04) ? Mtu : nullptr);
  const UINT32 baseline = BuffersInUse();
  Blocks blocks;
  BT_HDR* p_pkt = nullptr;
  const int builds = (mode & 0x02) ? 2 : 1;
  for (int i = 0; i < builds; ++i) {
    BT_HDR* given = p_pkt;
    tAVRC_STS status;
    if (mode & 0x01) {
      tAVRC_RESPONSE rsp;
      in.Fill(&rsp, sizeof(rsp));
      FixResponse(in, blocks, rsp);
      status = AVRC_BldResponse(in.U8() % 6, &rsp, &p_pkt);
    } else {
      tAVRC_COMMAND cmd;
      in.Fill(&cmd, sizeof(cmd));
      FixCommand(in, blocks, cmd);
      status = AVRC_BldCommand(&cmd, &p_pkt);
    }
    // A failure keeps a given packet and frees a taken one.
    if (status != AVRC_STS_NO_ERROR && p_pkt != given) std::abort();
    CheckPacket(p_pkt);
  }
  if (p_pkt != nullptr) GKI_freebuf(p_pkt);
  avrc_set_browse_mtu_cback(nullptr);
  if (BuffersInUse() != baseline) std::abort();
  return 0;
}
