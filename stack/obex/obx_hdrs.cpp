// The packet layer: packet buffers, header builders, the one bounded header walker and the readers
// on it, text conversions, and the packet routines of the client and server sides.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "gki/gki.h"
#include "stack/obex/obx_int.h"

namespace {

constexpr UINT16 kHdrPrefix = 3;      // id and two size bytes of a Unicode or byte-sequence header
constexpr UINT16 kHdr1ByteSize = 2;
constexpr UINT16 kHdr4ByteSize = 5;
constexpr UINT16 kPktSizeExtra = 39;  // reserve, fixed part and BT_HDR around a packet's headers
constexpr UINT16 kBodyGrantMark = 0xB0D1;  // scratch word: a body grant is outstanding

// Bytes in front of the first header, by packet kind.
constexpr UINT8 kFixedLen[OBX_KIND_MAX_WITH_HDRS + 1] = {0, 7, 3, 3, 3, 3, 5, 3, 3, 7, 3, 3, 3, 3, 3, 3};

// Multi-byte values go out high byte first, as OBEX needs on any host: 0x0123 becomes 01 23. get16
// is the inverse.
void put16(UINT8* p, UINT16 v) {
  p[0] = static_cast<UINT8>(v >> 8);
  p[1] = static_cast<UINT8>(v);
}
UINT16 get16(const UINT8* p) { return static_cast<UINT16>((p[0] << 8) | p[1]); }

UINT8* data_end(BT_HDR* p_pkt) { return obx_pkt_data(p_pkt) + p_pkt->len; }

// Room for `need` bytes behind the data: where to write them, or null.
UINT8* reserve(BT_HDR* p_pkt, UINT32 need) {
  // While a packet is being built, layer_specific holds the free bytes behind its data. Nothing is
  // claimed here, so a builder that fails before commit leaves the packet as it was.
  if (p_pkt == nullptr || need > p_pkt->layer_specific) return nullptr;
  return data_end(p_pkt);
}
// Moves n bytes from the free room to the data once they are written. The caller must have had at
// least n granted by reserve, or have checked layer_specific itself, because the 16-bit
// subtraction would wrap to a huge room otherwise.
void commit(BT_HDR* p_pkt, UINT16 n) {
  p_pkt->len = static_cast<UINT16>(p_pkt->len + n);
  p_pkt->layer_specific = static_cast<UINT16>(p_pkt->layer_specific - n);
}

// The encoding bits of an id tell a reader how long the header is, so a builder must refuse an id
// whose bits disagree with the layout it writes. Otherwise every header behind it would be read
// from the wrong place.
bool is_encoding(UINT8 id, UINT8 encoding) { return (id & OBX_HI_ID_MASK) == encoding; }

// The body grant lives in the unused scratch word of a packet being built.
struct tBODY_GRANT {
  UINT16 mark;
  UINT16 len;
};
// The grant overlays the first bytes behind BT_HDR, which lie in front of the data only while
// offset leaves room for them. With a smaller offset it returns null, and the body routines then
// work without a recorded grant.
tBODY_GRANT* body_grant(BT_HDR* p_pkt) {
  if (p_pkt->offset < sizeof(tBODY_GRANT)) return nullptr;
  return reinterpret_cast<tBODY_GRANT*>(p_pkt + 1);
}

// Copies up to `max_units` UTF-16 units of a Unicode header into host order.
UINT16 copy_units(const UINT8* p_hdr, UINT16 size, UINT16* p_dst, UINT16 max_units) {
  // The prefix comes off and the rest is halved, so a header of size 9 gives 3 units and a bare
  // one of size 3 gives none. An odd last byte is dropped. The size must be at least kHdrPrefix,
  // which the walker checks for this encoding.
  const UINT16 units = std::min<UINT16>(static_cast<UINT16>((size - kHdrPrefix) / 2), max_units);
  const UINT8* p = p_hdr + kHdrPrefix;
  for (UINT16 i = 0; i < units; ++i) p_dst[i] = get16(p + 2 * i);
  return units;
}

// A temporary buffer of at least `bytes` bytes (public pools, or the large pool above them).
void* get_temp(UINT32 bytes) {
  // Requests above the ordinary size are served from the large pool only while it has a free
  // buffer. Callers must handle null and release the buffer with GKI_freebuf.
  if (bytes <= OBX_LRG_DATA_POOL_SIZE) return GKI_getbuf(static_cast<UINT16>(bytes));
  if (bytes <= GKI_BUF4_SIZE && GKI_poolfreecount(OBX_LRG_DATA_POOL_ID) > 0)
    return GKI_getpoolbuf(OBX_LRG_DATA_POOL_ID);
  return nullptr;
}

// With empty_is_bare, an empty or null text becomes a header of just the 3-byte prefix. Without
// it, the same text goes through the converter, which yields a lone terminator and so a header of
// 5 bytes.
BOOLEAN add_utf8(BT_HDR* p_pkt, UINT8 id, const UINT8* p_text, bool empty_is_bare) {
  if (p_pkt == nullptr) return FALSE;
  const size_t text_len = p_text == nullptr ? 0 : std::strlen(reinterpret_cast<const char*>(p_text));
  if (text_len == 0 && empty_is_bare) return OBX_AddUnicodeHdr(p_pkt, id, nullptr, 0);
  // The whole text converted (never more units than bytes); a header that does not fit the room is
  // refused whole rather than cut.
  const UINT32 cap = 2 * (static_cast<UINT32>(text_len) + 1);
  if (cap > 2u * OBX_MAX_MTU) return FALSE;
  auto* p_units = static_cast<UINT16*>(get_temp(cap));
  if (p_units == nullptr) return empty_is_bare ? OBX_AddUnicodeHdr(p_pkt, id, nullptr, 0) : FALSE;
  // n counts the terminator, so the text goes out with its closing zero unit.
  const UINT16 n = obx_utf8_to_utf16(p_units, static_cast<UINT16>(cap), p_text);
  const BOOLEAN ok = OBX_AddUnicodeHdr(p_pkt, id, p_units, n);
  GKI_freebuf(p_units);
  return ok;
}

// *p_len comes in as the capacity of p_utf8 in bytes and goes out as the number of UTF-16 units
// read from the packet, not as the length of the converted text.
BOOLEAN read_utf8(BT_HDR* p_pkt, UINT8 id, UINT8* p_utf8, UINT16* p_len) {
  if (p_utf8 == nullptr || p_len == nullptr) return FALSE;
  const UINT16 cap = *p_len;
  // Emptied before anything can fail, so a missing header or buffer leaves an empty string behind.
  if (cap > 0) p_utf8[0] = 0;
  // At most what one header of the largest packet holds.
  UINT16 units = std::min<UINT16>(cap, (OBX_MAX_MTU - kHdrPrefix) / 2);
  // The extra two bytes keep the request above zero even when the capacity is 0.
  auto* p_tmp = static_cast<UINT16*>(get_temp(2u * units + 2));
  if (p_tmp == nullptr) {
    *p_len = 0;
    return FALSE;
  }
  const BOOLEAN ok = OBX_ReadUnicodeHdr(p_pkt, id, p_tmp, &units);
  if (ok) obx_utf16_to_utf8(p_utf8, cap, p_tmp, units);
  *p_len = units;
  GKI_freebuf(p_tmp);
  return ok;
}

// The first header with `id`, its size; null when none.
UINT8* find_hdr(BT_HDR* p_pkt, UINT8 id, UINT16* p_size, UINT8* p_from = nullptr) {
  ObxHdrWalker walk(p_pkt);
  UINT8* p_hdr;
  UINT16 size;
  while (walk.Next(&p_hdr, &size)) {
    // The walk starts at the first header even when p_from is given, so p_from only filters and
    // header boundaries are still found by stepping. With the default null every header qualifies.
    if (*p_hdr == id && p_hdr >= p_from) {
      if (p_size) *p_size = size;
      return p_hdr;
    }
  }
  return nullptr;
}

}  // namespace

// ----- Walker ------------------------------------------------------------------------------------------

UINT8 obx_kind_fixed_len(UINT16 kind) { return kind <= OBX_KIND_MAX_WITH_HDRS ? kFixedLen[kind] : 0; }

ObxHdrWalker::ObxHdrWalker(const BT_HDR* p_pkt) {
  // The kind indexes kFixedLen below, so a larger one must be turned away first.
  if (p_pkt == nullptr || p_pkt->event > OBX_KIND_MAX_WITH_HDRS) return;
  base_ = const_cast<UINT8*>(reinterpret_cast<const UINT8*>(p_pkt + 1)) + p_pkt->offset;
  UINT32 avail = p_pkt->len;
  const UINT8 fixed = kFixedLen[p_pkt->event];
  // A packet of kind OBX_KIND_HDRS has no opcode or length field yet; all of its len bytes are
  // headers.
  if (p_pkt->event != OBX_KIND_HDRS) {
    // A complete packet: its own length field, but never beyond the bytes that arrived.
    if (avail < 3) return;
    // With 20 bytes arrived, a length field of 15 and a fixed part of 3, the reader covers 12
    // bytes of headers. A length field of 40 would be cut back to the 20 that are there.
    avail = std::min<UINT32>(avail, get16(base_ + 1));
  }
  if (avail < fixed) return;
  base_ += fixed;
  reader_ = BeReader(base_, avail - fixed);
}

// Hands out headers in packet order as pointers to their id byte. The first malformed header sets
// bad_ and ends the walk for good, since nothing behind it can be located; headers returned
// earlier stay usable.
bool ObxHdrWalker::Next(UINT8** pp_hdr, UINT16* p_size) {
  if (bad_ || reader_.remaining() == 0) return false;
  const size_t start = reader_.pos();
  const UINT8 id = reader_.U8();
  UINT16 size;
  switch (id & OBX_HI_ID_MASK) {
    case OBX_HI_TYPE_BYTE: size = kHdr1ByteSize; break;
    case OBX_HI_TYPE_INT: size = kHdr4ByteSize; break;
    default:
      size = reader_.U16();
      // The size on the wire counts its own three prefix bytes. A size of 0 let through here would
      // keep the walk on the same header forever.
      if (size < kHdrPrefix) reader_.Fail();
      break;
  }
  // Back to the id byte, so that Bytes takes the whole header in one step, checks it against what
  // is left and puts the reader at the next header.
  reader_.Seek(start);
  if (reader_.Bytes(size) == nullptr || !reader_.ok()) {
    OBX_TRACE_WARNING("OBEX header 0x%x of size %d overruns the packet", id, size);
    bad_ = true;
    return false;
  }
  *pp_hdr = base_ + start;
  *p_size = size;
  return true;
}

// Trusts the size bytes without any bound, so p_hdr must point at a header whose extent is already
// checked, such as one from ObxHdrWalker.
UINT16 obx_hdr_size(const UINT8* p_hdr) {
  switch (p_hdr[0] & OBX_HI_ID_MASK) {
    case OBX_HI_TYPE_BYTE: return kHdr1ByteSize;
    case OBX_HI_TYPE_INT: return kHdr4ByteSize;
    default: return get16(p_hdr + 1);
  }
}

// ----- Buffers -----------------------------------------------------------------------------------------

BT_HDR* OBX_HdrInit(tOBX_HANDLE handle, UINT16 size) {
  const UINT16 mtu = OBX_HandleToMtu(handle);
  // The request loses 8 bytes, is capped at the MTU and then gains kPktSizeExtra: size 300 with an
  // MTU of 1000 gives 292 + 39 = 331.
  const UINT16 pkt_size = static_cast<UINT16>(std::min<UINT16>(static_cast<UINT16>(size - 8), mtu) + kPktSizeExtra);
  OBX_TRACE_DEBUG("OBX_HdrInit: checking req_size %d, pkt_size:%d, max:%d, offset:%d", size, pkt_size,
                  OBX_LRG_DATA_POOL_SIZE, OBX_HDR_OFFSET);
  BT_HDR* p_pkt = nullptr;
  if (pkt_size >= OBX_LRG_DATA_POOL_SIZE) {
    // The large pool is tried first and only while it has a free buffer. The fallback buffer may
    // be smaller than pkt_size, which is why the room is worked out below from the buffer really
    // obtained.
    if (GKI_poolfreecount(OBX_LRG_DATA_POOL_ID) > 0)
      p_pkt = static_cast<BT_HDR*>(GKI_getpoolbuf(OBX_LRG_DATA_POOL_ID));
    if (p_pkt == nullptr) {
      OBX_TRACE_DEBUG("Out of Large buffers. Trying pkt_size:%d", OBX_LRG_DATA_POOL_SIZE);
      p_pkt = static_cast<BT_HDR*>(GKI_getbuf(OBX_LRG_DATA_POOL_SIZE));
    }
  } else {
    p_pkt = static_cast<BT_HDR*>(GKI_getbuf(pkt_size));
  }
  if (p_pkt == nullptr) {
    OBX_TRACE_ERROR("OBX_HdrInit: No buffers for size (%d)", pkt_size);
    return nullptr;
  }
  const UINT16 gki_size = GKI_get_buf_size(p_pkt);
  // The usable size follows the real buffer, not the request, and stays within the MTU. A caller
  // can therefore get more or less room than it asked for and has to rely on the results of the
  // builders.
  const UINT16 buf_size = std::min<UINT16>(static_cast<UINT16>(gki_size - BT_HDR_SIZE), mtu);
  p_pkt->offset = OBX_HDR_OFFSET;
  // Marks the packet as headers only, so the walker and the readers work on it while it is still
  // being built.
  p_pkt->event = OBX_KIND_HDRS;
  p_pkt->len = 0;
  p_pkt->layer_specific = static_cast<UINT16>(buf_size - OBX_HDR_ROOM_RESERVE);
  std::memset(obx_rx_hdr(p_pkt), 0, OBX_RX_HDR_SIZE);
  OBX_TRACE_DEBUG("OBX_HdrInit: req_size %d, pkt_size = %d, gki_size %d, buf_size %d", size, pkt_size, gki_size,
                  buf_size);
  OBX_TRACE_DEBUG("buf size: %d, ls:%d", buf_size, p_pkt->layer_specific);
  return p_pkt;
}

// ----- Builders ----------------------------------------------------------------------------------------

BOOLEAN OBX_Add1ByteHdr(BT_HDR* p_pkt, UINT8 id, UINT8 data) {
  if (!is_encoding(id, OBX_HI_TYPE_BYTE)) return FALSE;
  UINT8* p = reserve(p_pkt, kHdr1ByteSize);
  if (p == nullptr) return FALSE;
  p[0] = id;
  p[1] = data;
  commit(p_pkt, kHdr1ByteSize);
  return TRUE;
}

BOOLEAN OBX_Add4ByteHdr(BT_HDR* p_pkt, UINT8 id, UINT32 data) {
  if (!is_encoding(id, OBX_HI_TYPE_INT)) return FALSE;
  UINT8* p = reserve(p_pkt, kHdr4ByteSize);
  if (p == nullptr) return FALSE;
  p[0] = id;
  // High half first: 0x00012345 is stored as 00 01 23 45.
  put16(p + 1, static_cast<UINT16>(data >> 16));
  put16(p + 3, static_cast<UINT16>(data));
  commit(p_pkt, kHdr4ByteSize);
  return TRUE;
}

BOOLEAN OBX_AddByteStrHdr(BT_HDR* p_pkt, UINT8 id, const UINT8* p_data, UINT16 len) {
  if (!is_encoding(id, OBX_HI_TYPE_ARRAY)) return FALSE;
  // Computed in 32 bits so that a len close to 65535 cannot wrap to a small size and slip past
  // reserve. As the room is a 16-bit count, a size that fits also survives the casts below.
  const UINT32 size = static_cast<UINT32>(len) + kHdrPrefix;
  UINT8* p = reserve(p_pkt, size);
  if (p == nullptr) return FALSE;
  p[0] = id;
  put16(p + 1, static_cast<UINT16>(size));
  if (p_data != nullptr && len != 0) std::memcpy(p + kHdrPrefix, p_data, len);
  commit(p_pkt, static_cast<UINT16>(size));
  return TRUE;
}

// len counts UTF-16 units, including a terminator if the caller wants one sent; none is added
// here. Five units make a header of 2 * 5 + 3 = 13 bytes, and null data makes a bare one of 3.
BOOLEAN OBX_AddUnicodeHdr(BT_HDR* p_pkt, UINT8 id, const UINT16* p_data, UINT16 len) {
  if (!is_encoding(id, OBX_HI_TYPE_UNIC)) return FALSE;
  if (p_data == nullptr) len = 0;
  const UINT32 size = 2u * len + kHdrPrefix;
  UINT8* p = reserve(p_pkt, size);
  if (p == nullptr) return FALSE;
  OBX_TRACE_DEBUG("OBX_AddUnicodeHdr len: %d, size: %d, left: %d, id: 0x%x", len, size, p_pkt->layer_specific, id);
  p[0] = id;
  put16(p + 1, static_cast<UINT16>(size));
  // Units are swapped one by one from host order; a memcpy would send them reversed on a
  // little-endian host.
  for (UINT16 i = 0; i < len; ++i) put16(p + kHdrPrefix + 2 * i, p_data[i]);
  commit(p_pkt, static_cast<UINT16>(size));
  return TRUE;
}

BOOLEAN OBX_AddTriplet(BT_HDR* p_pkt, UINT8 id, const tOBX_TRIPLET* p_triplet, UINT8 num) {
  if (!is_encoding(id, OBX_HI_TYPE_ARRAY) || (p_triplet == nullptr && num != 0)) return FALSE;
  UINT32 size = kHdrPrefix;
  // The total is known before the first byte is written, so a list that does not fit leaves the
  // packet untouched. Values of 1 and 4 bytes give 3 + 3 + 6 = 12.
  for (UINT8 i = 0; i < num; ++i) size += 2u + p_triplet[i].len;
  if (size > 0xFFFF) return FALSE;
  UINT8* p = reserve(p_pkt, size);
  if (p == nullptr) return FALSE;
  p[0] = id;
  put16(p + 1, static_cast<UINT16>(size));
  UINT8* q = p + kHdrPrefix;
  for (UINT8 i = 0; i < num; ++i) {
    *q++ = p_triplet[i].tag;
    *q++ = p_triplet[i].len;
    if (p_triplet[i].len != 0) {
      // A triplet with a length but no array is sent as zeros, which keeps the bytes in step with
      // the length already announced.
      if (p_triplet[i].p_array != nullptr) std::memcpy(q, p_triplet[i].p_array, p_triplet[i].len);
      else std::memset(q, 0, p_triplet[i].len);
    }
    q += p_triplet[i].len;
  }
  commit(p_pkt, static_cast<UINT16>(size));
  return TRUE;
}

BOOLEAN OBX_AddAppParamHdr(BT_HDR* p_pkt, const tOBX_TRIPLET* p_triplet, UINT8 num) {
  return OBX_AddTriplet(p_pkt, OBX_HI_APP_PARMS, p_triplet, num);
}

BOOLEAN OBX_AddBodyHdr(BT_HDR* p_pkt, const UINT8* p_data, UINT16 len, BOOLEAN end) {
  return OBX_AddByteStrHdr(p_pkt, end ? OBX_HI_BODY_END : OBX_HI_BODY, p_data, len);
}

BOOLEAN OBX_AddLengthHdr(BT_HDR* p_pkt, UINT32 len) { return OBX_Add4ByteHdr(p_pkt, OBX_HI_LENGTH, len); }

BOOLEAN OBX_AddPermissionHdr(BT_HDR* p_pkt, UINT8 user, UINT8 group, UINT8 other) {
  // One byte per class, with the top byte zero: user 7, group 5 and other 4 make 0x00070504.
  // OBX_ReadPermissionHdr splits it the same way.
  const UINT32 value = (static_cast<UINT32>(user) << 16) | (static_cast<UINT32>(group) << 8) | other;
  return OBX_Add4ByteHdr(p_pkt, OBX_HI_PERMISSION, value);
}

BOOLEAN OBX_AddTargetHdr(BT_HDR* p_pkt, const UINT8* p_target, UINT16 len) {
  if (p_pkt == nullptr) return FALSE;
  // Only one thing may precede a target: a lone session sequence number header, recognised by a
  // data length of exactly 2 and its id. The test looks at the raw data start, so it must run
  // before a fixed part is put in front.
  const bool first = p_pkt->len == 0 || (p_pkt->len == kHdr1ByteSize && *obx_pkt_data(p_pkt) == OBX_HI_SESSION_SN);
  if (!first) {
    OBX_TRACE_ERROR("Target header must be the first:%d", p_pkt->len);
    return FALSE;
  }
  return OBX_AddByteStrHdr(p_pkt, OBX_HI_TARGET, p_target, len);
}

BOOLEAN OBX_AddTypeHdr(BT_HDR* p_pkt, const char* p_type) {
  if (p_type == nullptr) return FALSE;
  // The terminator is part of the value sent. The limit below leaves space for the prefix within a
  // 16-bit header size.
  const size_t len = std::strlen(p_type) + 1;
  if (len > 0xFFFF - kHdrPrefix) return FALSE;
  return OBX_AddByteStrHdr(p_pkt, OBX_HI_TYPE, reinterpret_cast<const UINT8*>(p_type), static_cast<UINT16>(len));
}

BOOLEAN OBX_AddWhoHdr(BT_HDR* p_pkt, const UINT8* p_who, UINT16 len) {
  return OBX_AddByteStrHdr(p_pkt, OBX_HI_WHO, p_who, len);
}

BOOLEAN OBX_AddUtf8NameHdr(BT_HDR* p_pkt, const UINT8* p_name) { return add_utf8(p_pkt, OBX_HI_NAME, p_name, true); }
BOOLEAN OBX_AddUtf8DescrHdr(BT_HDR* p_pkt, const UINT8* p_descr) {
  return add_utf8(p_pkt, OBX_HI_DESCRIPTION, p_descr, false);
}
BOOLEAN OBX_AddUtf8DestNameHdr(BT_HDR* p_pkt, const UINT8* p_dest) {
  return add_utf8(p_pkt, OBX_HI_DEST_NAME, p_dest, false);
}

// Lets the caller write body bytes straight into the packet instead of copying them. *p_len is the
// size wanted, or 0 for all there is, and returns the size granted: with 100 bytes of room the
// most is 97. Nothing joins the packet until OBX_AddBodyEnd, and no other header may be added in
// between.
UINT8* OBX_AddBodyStart(BT_HDR* p_pkt, UINT16* p_len) {
  if (p_pkt == nullptr || p_len == nullptr) return nullptr;
  if (p_pkt->layer_specific < kHdrPrefix) {
    *p_len = 0;
    return nullptr;
  }
  const UINT16 most = static_cast<UINT16>(p_pkt->layer_specific - kHdrPrefix);
  if (*p_len == 0 || *p_len > most) *p_len = most;
  // Remembered so that OBX_AddBodyEnd can hold the caller to it. Starting again replaces the
  // earlier grant.
  if (tBODY_GRANT* g = body_grant(p_pkt)) *g = {kBodyGrantMark, *p_len};
  // Leaves a gap of three bytes for the prefix, which can only be filled in once the final length
  // is known.
  return data_end(p_pkt) + kHdrPrefix;
}

UINT8* OBX_AddByteStrStart(BT_HDR* p_pkt, UINT16* p_len) { return OBX_AddBodyStart(p_pkt, p_len); }

BOOLEAN OBX_AddBodyEnd(BT_HDR* p_pkt, UINT8* p_start, UINT16 len, BOOLEAN end) {
  // A header added since OBX_AddBodyStart has moved the data end, so the pointer no longer matches
  // and the body is refused rather than written over that header.
  if (p_pkt == nullptr || p_start != data_end(p_pkt) + kHdrPrefix) return FALSE;
  if (static_cast<UINT32>(len) + kHdrPrefix > p_pkt->layer_specific) return FALSE;
  tBODY_GRANT* g = body_grant(p_pkt);
  if (g != nullptr) {
    // Fewer bytes than granted are fine, more are not. A refusal for length leaves the mark in
    // place, so the caller may try again with less; success clears it, so one grant cannot be
    // closed twice.
    if (g->mark != kBodyGrantMark || len > g->len) return FALSE;
    g->mark = 0;
  }
  UINT8* p = p_start - kHdrPrefix;
  p[0] = end ? OBX_HI_BODY_END : OBX_HI_BODY;
  put16(p + 1, static_cast<UINT16>(len + kHdrPrefix));
  commit(p_pkt, static_cast<UINT16>(len + kHdrPrefix));
  return TRUE;
}

// ----- Readers -----------------------------------------------------------------------------------------

UINT8* OBX_CheckHdr(BT_HDR* p_pkt, UINT8 id) { return find_hdr(p_pkt, id, nullptr); }

// A header starting exactly at p_start counts as a match. To move on, the caller must pass an
// address behind the header it already has, or it gets the same one back.
UINT8* OBX_CheckNext(BT_HDR* p_pkt, UINT8* p_start, UINT8 id) {
  if (p_pkt == nullptr) return nullptr;
  OBX_TRACE_DEBUG("OBX_CheckNext: remain: %d len:%d", static_cast<int>(data_end(p_pkt) - p_start), p_pkt->len);
  return find_hdr(p_pkt, id, nullptr, p_start);
}

BOOLEAN OBX_Read1ByteHdr(BT_HDR* p_pkt, UINT8 id, UINT8* p_data) {
  if (p_data == nullptr || !is_encoding(id, OBX_HI_TYPE_BYTE)) return FALSE;
  const UINT8* p = OBX_CheckHdr(p_pkt, id);
  if (p == nullptr) return FALSE;
  *p_data = p[1];
  return TRUE;
}

BOOLEAN OBX_Read4ByteHdr(BT_HDR* p_pkt, UINT8 id, UINT32* p_data) {
  if (p_data == nullptr || !is_encoding(id, OBX_HI_TYPE_INT)) return FALSE;
  const UINT8* p = OBX_CheckHdr(p_pkt, id);
  if (p == nullptr) return FALSE;
  *p_data = (static_cast<UINT32>(get16(p + 1)) << 16) | get16(p + 3);
  return TRUE;
}

// next is a zero-based index into the first unbroken run of headers with this id. For the ids T A
// A T, asking for A with next 1 gives the second A, while next 2 fails at the closing T. The
// pointer returned leads into the packet and lives only as long as its buffer.
BOOLEAN OBX_ReadByteStrHdr(BT_HDR* p_pkt, UINT8 id, UINT8** p_data, UINT16* p_len, UINT8 next) {
  if (p_data == nullptr || p_len == nullptr) return FALSE;
  *p_len = 0;
  // Unicode ids pass as well as byte sequences, since both carry the three-byte prefix that is
  // stripped below. The one-byte and four-byte encodings have no size field and are refused.
  if (next == 0xFF || (id & OBX_HI_ID_MASK) >= OBX_HI_TYPE_BYTE) return FALSE;
  ObxHdrWalker walk(p_pkt);
  UINT8* p_hdr;
  UINT16 size;
  bool in_run = false;
  UINT8 index = 0;
  while (walk.Next(&p_hdr, &size)) {
    if (*p_hdr != id) {
      if (in_run) return FALSE;  // the run ended before the occurrence asked for
      continue;
    }
    in_run = true;
    if (index++ == next) {
      *p_data = p_hdr + kHdrPrefix;
      *p_len = static_cast<UINT16>(size - kHdrPrefix);
      return TRUE;
    }
  }
  return FALSE;
}

UINT16 OBX_ReadHdrLen(BT_HDR* p_pkt, UINT8 id) {
  UINT16 size = 0;
  // The size includes the id and any size bytes, so a one-byte header reports 2. 0xFFFF stands for
  // a header that is not there.
  return find_hdr(p_pkt, id, &size) != nullptr ? size : 0xFFFF;
}

// Counting stops at the first malformed header, so the result covers only what the walker could
// step through.
UINT8 OBX_ReadNumHdrs(BT_HDR* p_pkt, UINT8* p_num_body) {
  UINT8 num = 0, body = 0;
  ObxHdrWalker walk(p_pkt);
  UINT8* p_hdr;
  UINT16 size;
  while (walk.Next(&p_hdr, &size)) {
    ++num;
    if (*p_hdr == OBX_HI_BODY || *p_hdr == OBX_HI_BODY_END) ++body;
  }
  if (p_num_body != nullptr) *p_num_body = body;
  return num;
}

// *p_num comes in as the capacity of p_triplet and goes out as the number of items read. TRUE
// means only that the header exists: an empty one, or one whose first item overruns, gives TRUE
// with a count of 0. Values are not copied; p_array points into the packet.
BOOLEAN OBX_ReadTriplet(BT_HDR* p_pkt, UINT8 id, tOBX_TRIPLET* p_triplet, UINT8* p_num) {
  if (p_num == nullptr) return FALSE;
  const UINT8 cap = *p_num;
  *p_num = 0;
  if (!is_encoding(id, OBX_HI_TYPE_ARRAY)) return FALSE;
  UINT16 size = 0;
  UINT8* p_hdr = find_hdr(p_pkt, id, &size);
  if (p_hdr == nullptr) return FALSE;
  // The reader is confined to this header's value, so an item length cannot reach into the next
  // header.
  BeReader r(p_hdr + kHdrPrefix, size - kHdrPrefix);
  UINT8 n = 0;
  while (n < cap && p_triplet != nullptr && r.remaining() >= 2) {
    const UINT8 tag = r.U8();
    const UINT8 len = r.U8();
    UINT8* p_value = const_cast<UINT8*>(r.Bytes(len));
    if (p_value == nullptr) break;  // an item that overruns its header is not read
    p_triplet[n] = {tag, len, p_value};
    OBX_TRACE_DEBUG("OBX_ReadTriplet: count: %d, tag: %x, len: %d", n, tag, len);
    ++n;
  }
  *p_num = n;
  return TRUE;
}

BOOLEAN OBX_ReadAppParamHdr(BT_HDR* p_pkt, UINT8* p_tag, UINT8** p_app_param, UINT8* p_len, UINT8 next) {
  if (p_tag == nullptr || p_app_param == nullptr || p_len == nullptr) return FALSE;
  constexpr UINT8 kMaxItems = 3;
  tOBX_TRIPLET items[kMaxItems];
  UINT8 num = kMaxItems;
  // The list is read afresh on each call and next picks from it, counting from 0. With kMaxItems
  // at 3, only the first three parameters can be reached.
  if (!OBX_ReadTriplet(p_pkt, OBX_HI_APP_PARMS, items, &num) || next >= num) return FALSE;
  *p_tag = items[next].tag;
  *p_app_param = items[next].p_array;
  *p_len = items[next].len;
  OBX_TRACE_DEBUG("OBX_ReadAppParamHdr: next: %d, tag: %x, len: %d", next, *p_tag, *p_len);
  return TRUE;
}

// *p_len is the capacity in units on entry and the units stored on return. A terminator is stored
// only if the sender included one, so the caller must go by the count.
BOOLEAN OBX_ReadUnicodeHdr(BT_HDR* p_pkt, UINT8 id, UINT16* p_data, UINT16* p_len) {
  if (p_len == nullptr) return FALSE;
  const UINT16 cap = *p_len;
  *p_len = 0;
  if (p_data == nullptr || !is_encoding(id, OBX_HI_TYPE_UNIC)) return FALSE;
  UINT16 size = 0;
  UINT8* p_hdr = find_hdr(p_pkt, id, &size);
  if (p_hdr == nullptr) return FALSE;
  UINT16 left = cap;
  UINT16 copied = copy_units(p_hdr, size, p_data, left);
  UINT16 total = copied;
  // A text cut over several headers of the same id reads as one while the capacity lasts.
  while (copied < left) {
    UINT16 next_size = 0;
    // Searching from the end of the last piece makes each pass move forward. With a capacity of 10
    // and pieces of 4 and 8 units, the first copies 4 and leaves 6, the second copies 6 and fills
    // the rest, and the loop ends with a total of 10. Headers with other ids in between are
    // skipped.
    UINT8* p_next = find_hdr(p_pkt, id, &next_size, p_hdr + size);
    if (p_next == nullptr) break;
    left = static_cast<UINT16>(left - copied);
    copied = copy_units(p_next, next_size, p_data + total, left);
    total = static_cast<UINT16>(total + copied);
    p_hdr = p_next;
    size = next_size;
  }
  *p_len = total;
  return TRUE;
}

BOOLEAN OBX_ReadNameHdr(BT_HDR* p_pkt, UINT16* p_name, UINT16* p_len) {
  return OBX_ReadUnicodeHdr(p_pkt, OBX_HI_NAME, p_name, p_len);
}
BOOLEAN OBX_ReadDescrHdr(BT_HDR* p_pkt, UINT16* p_descr, UINT16* p_len) {
  return OBX_ReadUnicodeHdr(p_pkt, OBX_HI_DESCRIPTION, p_descr, p_len);
}
BOOLEAN OBX_ReadDestNameHdr(BT_HDR* p_pkt, UINT16* p_dest, UINT16* p_len) {
  return OBX_ReadUnicodeHdr(p_pkt, OBX_HI_DEST_NAME, p_dest, p_len);
}
BOOLEAN OBX_ReadUtf8NameHdr(BT_HDR* p_pkt, UINT8* p_name, UINT16* p_len) {
  return read_utf8(p_pkt, OBX_HI_NAME, p_name, p_len);
}
BOOLEAN OBX_ReadUtf8DescrHdr(BT_HDR* p_pkt, UINT8* p_descr, UINT16* p_len) {
  return read_utf8(p_pkt, OBX_HI_DESCRIPTION, p_descr, p_len);
}
BOOLEAN OBX_ReadUtf8DestNameHdr(BT_HDR* p_pkt, UINT8* p_dest, UINT16* p_len) {
  return read_utf8(p_pkt, OBX_HI_DEST_NAME, p_dest, p_len);
}

// Returns how many of the two body kinds are present, 0 to 2, looking at the first run of each.
UINT8 OBX_ReadBodyHdr(BT_HDR* p_pkt, UINT8** p_body, UINT16* p_len, BOOLEAN* p_end) {
  if (p_body == nullptr || p_len == nullptr || p_end == nullptr) return 0;
  UINT8* p_data = nullptr;
  UINT16 len = 0;
  UINT8 found = 0;
  *p_len = 0;
  *p_end = FALSE;
  if (OBX_ReadByteStrHdr(p_pkt, OBX_HI_BODY_END, &p_data, &len, 0)) {
    ++found;
    *p_body = p_data;
    *p_len = len;
    *p_end = TRUE;
  }
  // Read second so that an ordinary body wins over an end-of-body in the same packet. The caller
  // then gets *p_end FALSE with a result of 2, which tells it that the final part is there too.
  if (OBX_ReadByteStrHdr(p_pkt, OBX_HI_BODY, &p_data, &len, 0)) {
    ++found;
    *p_body = p_data;
    *p_len = len;
    *p_end = FALSE;
  }
  return found;
}

BOOLEAN OBX_ReadLengthHdr(BT_HDR* p_pkt, UINT32* p_len) { return OBX_Read4ByteHdr(p_pkt, OBX_HI_LENGTH, p_len); }

BOOLEAN OBX_ReadPermissionHdr(BT_HDR* p_pkt, UINT8* p_user, UINT8* p_group, UINT8* p_other) {
  UINT32 v = 0;
  if (p_user == nullptr || p_group == nullptr || p_other == nullptr) return FALSE;
  if (!OBX_Read4ByteHdr(p_pkt, OBX_HI_PERMISSION, &v)) return FALSE;
  *p_user = static_cast<UINT8>(v >> 16);
  *p_group = static_cast<UINT8>(v >> 8);
  *p_other = static_cast<UINT8>(v);
  return TRUE;
}

BOOLEAN OBX_ReadTargetHdr(BT_HDR* p_pkt, UINT8** p_target, UINT16* p_len, UINT8 next) {
  return OBX_ReadByteStrHdr(p_pkt, OBX_HI_TARGET, p_target, p_len, next);
}
BOOLEAN OBX_ReadTypeHdr(BT_HDR* p_pkt, UINT8** p_type, UINT16* p_len) {
  return OBX_ReadByteStrHdr(p_pkt, OBX_HI_TYPE, p_type, p_len, 0);
}
BOOLEAN OBX_ReadWhoHdr(BT_HDR* p_pkt, UINT8** p_who, UINT16* p_len) {
  return OBX_ReadByteStrHdr(p_pkt, OBX_HI_WHO, p_who, p_len, 0);
}

BOOLEAN OBX_ReadActionIdHdr(BT_HDR* p_pkt, UINT8* p_action) {
  UINT8 v = 0;
  // An action above OBX_ACT_PERMISSION is treated like a missing header, and *p_action keeps its
  // old value.
  if (p_action == nullptr || !OBX_Read1ByteHdr(p_pkt, OBX_HI_ACTION_ID, &v) || v > OBX_ACT_PERMISSION) return FALSE;
  *p_action = v;
  return TRUE;
}

// ----- Text ----------------------------------------------------------------------------------------------

UINT16 OBX_CharToWchar(UINT16* w_str, const char* a_str, UINT16 w_size) {
  // Sizes are in units, and the result counts the terminator even when there was no space to write
  // it: 8 characters into 8 units return 9. Callers must clamp the result before using it as a
  // length.
  if (w_str == nullptr || a_str == nullptr) return 0;
  UINT16 n = 0;
  while (n < w_size && a_str[n] != 0) {
    // Going through UINT8 keeps characters from 0x80 up from being sign-extended where char is
    // signed: 0xE9 becomes 0x00E9 and not 0xFFE9.
    w_str[n] = static_cast<UINT8>(a_str[n]);
    ++n;
  }
  if (n < w_size) w_str[n] = 0;
  return static_cast<UINT16>(n + 1);
}

void OBX_WcharToChar(char* a_str, const UINT16* w_str, UINT16 a_size) {
  if (a_str == nullptr || w_str == nullptr || a_size == 0) return;
  UINT16 n = 0;
  while (n < a_size && w_str[n] != 0) {
    // A unit that does not fit one byte empties the whole result, so the caller sees no text
    // rather than a partly wrong one.
    if (w_str[n] > 0xFF) {
      a_str[0] = 0;
      return;
    }
    a_str[n] = static_cast<char>(w_str[n]);
    ++n;
  }
  if (n < a_size) a_str[n] = 0;
}

UINT16 obx_utf8_to_utf16(UINT16* p_dst, UINT16 dst_bytes, const UINT8* p_src) {
  // Each entry is what the marker bits of a sequence of that length add up to, so one subtraction
  // removes them all. For C3 A9 the sum is (0xC3 << 6) + 0xA9 = 0x3169, and less 0x3080 that is
  // 0xE9.
  static constexpr UINT32 kOffsets[5] = {0, 0x0, 0x3080, 0xE2080, 0x3C82080};
  const UINT16 max_units = dst_bytes / 2;
  if (p_dst == nullptr || max_units == 0) return 0;
  UINT16 n = 0;
  if (p_src != nullptr) {
    const UINT8* p = p_src;
    while (*p != 0) {
      const UINT8 top = *p >> 4;
      // The top four bits of the lead byte give the length: 0 to 7 one byte, C and D two, E three,
      // F four. 8 to B mark a continuation byte, which cannot start a sequence.
      const int seq = top < 0x8 ? 1 : top < 0xC ? 0 : top < 0xE ? 2 : top == 0xE ? 3 : 4;
      if (seq == 0) {  // a stray continuation byte
        ++p;
        continue;
      }
      int i = 1;
      while (i < seq && p[i] != 0) ++i;
      // The scan above stops at the terminator, so a cut sequence is not read past the end of the
      // string. What was converted before it is kept.
      if (i < seq) break;  // the sequence runs past the end of the text
      UINT32 cp = 0;
      for (i = 0; i < seq; ++i) cp = (cp << 6) + p[i];
      cp -= kOffsets[seq];
      p += seq;
      // Surrogate values and results beyond the range are dropped and conversion goes on, p having
      // already moved past them. A sum smaller than its offset wraps to a huge value and is caught
      // here too.
      if (cp > 0x10FFFE || (cp >= 0xD800 && cp <= 0xDFFF)) continue;
      const UINT16 need = cp > 0xFFFF ? 2 : 1;
      if (n + need + 1 > max_units) break;  // the terminator must still fit
      if (need == 2) {
        // For 0x1F600, less 0x10000 is 0xF600: the upper bits 0x3D give D83D and the lower ten,
        // 0x200, give DE00.
        p_dst[n++] = static_cast<UINT16>(((cp - 0x10000) >> 10) + 0xD800);
        p_dst[n++] = static_cast<UINT16>(((cp - 0x10000) & 0x3FF) + 0xDC00);
      } else {
        p_dst[n++] = static_cast<UINT16>(cp);
      }
    }
  }
  // Space for this was held back in the loop. The result counts the terminator, so empty text
  // returns 1 and 0 means that there was no destination.
  p_dst[n++] = 0;
  return n;
}

// Unlike the opposite conversion, the result leaves out the terminator. Input ends at a zero unit
// or after `units`, whichever comes first, so unterminated text is fine.
UINT16 obx_utf16_to_utf8(UINT8* p_dst, UINT16 dst_bytes, const UINT16* p_src, UINT16 units) {
  if (p_dst == nullptr || dst_bytes == 0) return 0;
  UINT16 n = 0;
  UINT16 i = 0;
  while (p_src != nullptr && i < units) {
    UINT32 cp = p_src[i];
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (i + 1 >= units) break;
      const UINT32 low = p_src[i + 1];
      i = static_cast<UINT16>(i + 2);
      // Both units are dropped when the second is not a low surrogate, as i has already moved past
      // the pair.
      if (low < 0xDC00 || low > 0xDFFF) continue;
      // The constant combines both surrogate bases and the 0x10000 offset. For D83D DE00 the sum
      // is 0x360F400 + 0xDE00 = 0x361D200, which leaves 0x1F600.
      cp = (cp << 10) + low - 0x35FDC00;
    } else {
      ++i;
    }
    if (cp == 0) break;
    const UINT16 len = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    // A character is written whole or not at all, and one byte stays free for the terminator.
    if (n + len > dst_bytes - 1) break;
    static constexpr UINT8 kLead[5] = {0, 0x00, 0xC0, 0xE0, 0xF0};
    // Filled from the last byte back, six bits at a time, so that what remains of cp belongs in
    // the lead byte: 0xE9 gives A9 first, then 0xC0 | 3 = C3.
    for (int k = len - 1; k > 0; --k) {
      p_dst[n + k] = static_cast<UINT8>(0x80 | (cp & 0x3F));
      cp >>= 6;
    }
    p_dst[n] = static_cast<UINT8>(kLead[len] | cp);
    n = static_cast<UINT16>(n + len);
  }
  p_dst[n] = 0;
  return n;
}

// ----- Packet routines -----------------------------------------------------------------------------------

BT_HDR* obx_prepend_fixed(BT_HDR* p_pkt, const UINT8* p_fixed, UINT16 len) {
  // Without a packet of the caller's, a new one without headers is made. Only that one is freed on
  // failure; a packet passed in stays with the caller.
  bool own = false;
  if (p_pkt == nullptr) {
    p_pkt = OBX_HdrInit(OBX_HANDLE_NULL, OBX_MIN_MTU);
    if (p_pkt == nullptr) return nullptr;
    own = true;
  }
  // The fixed part goes into the space that offset keeps free in front of the headers, so the
  // headers need not move. That space must hold all of it.
  if (p_fixed == nullptr || len > p_pkt->offset || static_cast<UINT32>(p_pkt->len) + len > 0xFFFF) {
    OBX_TRACE_ERROR("obx_prepend_fixed: no room for %d bytes in front (offset %d)", len, p_pkt->offset);
    if (own) GKI_freebuf(p_pkt);
    return nullptr;
  }
  p_pkt->offset = static_cast<UINT16>(p_pkt->offset - len);
  UINT8* p = obx_pkt_data(p_pkt);
  std::memcpy(p, p_fixed, len);
  p_pkt->len = static_cast<UINT16>(p_pkt->len + len);
  // Bytes 1 and 2 of p_fixed are mere placeholders: the total length replaces them. Three fixed
  // bytes before 20 bytes of headers give 23, stored as 00 17. The kind in event is not touched,
  // yet the walker needs it to match the new fixed part.
  if (len >= 3) put16(p + 1, p_pkt->len);
  p_pkt->layer_specific = p_pkt->layer_specific > len ? static_cast<UINT16>(p_pkt->layer_specific - len) : 0;
  return p_pkt;
}

BT_HDR* obx_dup_pkt(const BT_HDR* p_pkt) {
  if (p_pkt == nullptr) return nullptr;
  // The unused space in front is copied along with the data, so offset means the same in the
  // duplicate.
  const UINT32 size = static_cast<UINT32>(p_pkt->offset) + p_pkt->len + BT_HDR_SIZE;
  void* p_new = nullptr;
  if (size > OBX_LRG_DATA_POOL_SIZE - 1) {
    if (size <= GKI_BUF4_SIZE && GKI_poolfreecount(OBX_LRG_DATA_POOL_ID) > 0)
      p_new = GKI_getpoolbuf(OBX_LRG_DATA_POOL_ID);
  } else {
    p_new = GKI_getbuf(OBX_LRG_DATA_POOL_SIZE);
  }
  if (p_new == nullptr) return nullptr;
  std::memcpy(p_new, p_pkt, size);
  return static_cast<BT_HDR*>(p_new);
}

void obx_access_rsp_code(BT_HDR* p_pkt, UINT8* p_code) {
  if (p_pkt == nullptr || p_code == nullptr || p_pkt->len == 0) return;
  UINT8* p = obx_pkt_data(p_pkt);
  // Works both ways: a nonzero code is written into the first byte of the packet, while 0 asks for
  // the byte already there. A code of 0 can therefore not be set this way.
  if (*p_code != 0) *p = *p_code;
  else *p_code = *p;
}

void obx_adjust_packet_len(BT_HDR* p_pkt) {
  // The packet must already have its fixed part, or this would overwrite bytes of the first
  // header. Below three bytes there is no length field to correct.
  if (p_pkt == nullptr || p_pkt->len < 3) return;
  put16(obx_pkt_data(p_pkt) + 1, p_pkt->len);
}

void obx_dump_hex(const UINT8* p, const char* p_title, UINT16 len) {
  if (obx_cb.trace_level < BT_TRACE_LEVEL_DEBUG || p == nullptr) return;
  if (p_title != nullptr) OBX_TRACE_DEBUG("%s:", p_title);
  for (UINT16 off = 0; off < len; off += 16) {
    // Enough for the offset (6 characters), 16 groups of 3 and the terminator, 55 in all.
    char hex[16 * 3 + 8 + 1];
    char chars[17];
    int h = std::snprintf(hex, sizeof(hex), "%04x: ", off);
    const UINT16 n = std::min<UINT16>(16, static_cast<UINT16>(len - off));
    for (UINT16 i = 0; i < 16; ++i) {
      if (i < n) {
        h += std::snprintf(hex + h, sizeof(hex) - h, "%02x ", p[off + i]);
        const UINT8 c = p[off + i];
        chars[i] = (c < 0x20 || c > 0x7A) ? '.' : static_cast<char>(c);
      } else {
        // Blanks in place of missing bytes keep the character column aligned on a short last row.
        h += std::snprintf(hex + h, sizeof(hex) - h, "   ");
      }
    }
    chars[n] = 0;
    OBX_TRACE_DEBUG("    %s  %s", hex, chars);
  }
}

// ----- Imaging headers -------------------------------------------------------------------------------------

namespace {
constexpr UINT16 kImgHandleChars = 8;  // seven characters and the terminator
// The size of each imaging application parameter's value, by tag (0: any).
UINT8 bip_param_value_len(UINT8 tag) {
  static constexpr UINT8 kLen[] = {0, 2, 2, 1, 4, 4, 4, 1, 1, 16, 1};
  // An unknown tag yields 0, which the caller takes as "any length", so new parameters are stepped
  // over rather than refused.
  return tag < sizeof(kLen) ? kLen[tag] : 0;
}
}  // namespace

void bip_add_img_handle_hdr(BT_HDR* p_pkt, const char* p_handle) {
  // A null handle still sends the header, holding just the terminator. One of seven characters
  // takes all eight units, a header of 19 bytes.
  const UINT16 units = p_handle != nullptr ? kImgHandleChars : 1;
  auto* p_units = static_cast<UINT16*>(GKI_getbuf(static_cast<UINT16>(units * 2)));
  if (p_units == nullptr) return;
  UINT16 n = 1;
  p_units[0] = 0;
  if (p_handle != nullptr) {
    n = OBX_CharToWchar(p_units, p_handle, kImgHandleChars);
    // OBX_CharToWchar reports one more than the capacity when the handle fills it, and without the
    // clamp the builder would read past p_units.
    if (n > kImgHandleChars) n = kImgHandleChars;
  }
  OBX_AddUnicodeHdr(p_pkt, OBX_HI_IMG_HANDLE, p_units, n);
  GKI_freebuf(p_units);
}

// p_handle needs space for kImgHandleChars characters. It is emptied first, so a missing header, a
// failed allocation or a character above 0xFF leaves an empty string.
void bip_read_img_handle_hdr(BT_HDR* p_pkt, char* p_handle) {
  if (p_handle == nullptr) return;
  p_handle[0] = 0;
  auto* p_units = static_cast<UINT16*>(GKI_getbuf(kImgHandleChars * 2));
  if (p_units == nullptr) return;
  UINT16 n = kImgHandleChars;
  if (OBX_ReadUnicodeHdr(p_pkt, OBX_HI_IMG_HANDLE, p_units, &n)) {
    // A sender may leave the terminator out, and the conversion below relies on one to stop before
    // stale buffer contents.
    if (n < kImgHandleChars) p_units[n] = 0;
    OBX_WcharToChar(p_handle, p_units, kImgHandleChars);
  }
  GKI_freebuf(p_units);
}

UINT8 bip_read_app_params(BT_HDR* p_pkt, const char* p_expected, UINT8** p_values) {
  if (p_expected == nullptr || p_values == nullptr) return 0;
  UINT16 size = 0;
  UINT8* p_hdr = find_hdr(p_pkt, OBX_HI_APP_PARMS, &size);
  if (p_hdr == nullptr) return 0;
  // Only the length of p_expected matters here: it caps the number of pointers stored, so p_values
  // must have at least that many entries. They point into the packet, in the order the items
  // arrived.
  const size_t want = std::strlen(p_expected);
  BeReader r(p_hdr + kHdrPrefix, size - kHdrPrefix);
  UINT8 n = 0;
  // Each item is stepped over by its own length, and a known tag must carry its value's size.
  while (n < want && r.remaining() >= 2) {
    const UINT8 tag = r.U8();
    const UINT8 len = r.U8();
    const UINT8 expect = bip_param_value_len(tag);
    UINT8* p_value = const_cast<UINT8*>(r.Bytes(len));
    // The first refused item ends the reading, and those before it still count in the result.
    if (p_value == nullptr || (expect != 0 && len != expect)) {
      OBX_TRACE_WARNING("bip_read_app_params: tag %d of length %d refused", tag, len);
      break;
    }
    p_values[n++] = p_value;
  }
  return n;
}
