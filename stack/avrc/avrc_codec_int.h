// Internals of the AVRCP metadata and browsing codec: the reader every parser goes through, the
// bounded writer every builder goes through, the decode-buffer allocator of the parsers and the
// codec's traces. Private to stack/avrc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/byte_reader.h"
#include "base/trace.h"
#include "stack/avrc/avrc_defs.h"

extern UINT8 avrc_codec_trace_level;

constexpr UINT32 AVRC_CODEC_TRACE_TYPE_ERROR = 0x00140000;
constexpr UINT32 AVRC_CODEC_TRACE_TYPE_API = 0x00140002;
constexpr UINT32 AVRC_CODEC_TRACE_TYPE_DEBUG = 0x00140004;
#define AVRC_CODEC_TRACE(level, type, ...) \
  do { if (avrc_codec_trace_level >= (level)) TraceMsg((type), __VA_ARGS__); } while (0)
#define AVRC_CODEC_TRACE_ERROR(...) AVRC_CODEC_TRACE(BT_TRACE_LEVEL_ERROR, AVRC_CODEC_TRACE_TYPE_ERROR, __VA_ARGS__)
#define AVRC_CODEC_TRACE_API(...) AVRC_CODEC_TRACE(BT_TRACE_LEVEL_API, AVRC_CODEC_TRACE_TYPE_API, __VA_ARGS__)
#define AVRC_CODEC_TRACE_DEBUG(...) AVRC_CODEC_TRACE(BT_TRACE_LEVEL_DEBUG, AVRC_CODEC_TRACE_TYPE_DEBUG, __VA_ARGS__)

// AVRCP is big-endian.
using AvrcReader = BeReader;

// Big-endian writes into a packet within its buffer. A write that does not fit writes nothing and
// leaves the writer failed.
class AvrcWriter {
 public:
  AvrcWriter(UINT8* start, size_t cap, size_t pos = 0) : start_(start), cap_(cap), pos_(pos) {}
  void U8(UINT8 v) { if (Room(1)) start_[pos_++] = v; }
  void U16(UINT16 v) {
    if (!Room(2)) return;
    start_[pos_++] = static_cast<UINT8>(v >> 8);
    start_[pos_++] = static_cast<UINT8>(v);
  }
  void U24(UINT32 v) {
    if (!Room(3)) return;
    for (int shift = 16; shift >= 0; shift -= 8) start_[pos_++] = static_cast<UINT8>(v >> shift);
  }
  void U32(UINT32 v) {
    if (!Room(4)) return;
    for (int shift = 24; shift >= 0; shift -= 8) start_[pos_++] = static_cast<UINT8>(v >> shift);
  }
  void Bytes(const UINT8* p, size_t n) {
    if (!Room(n)) return;
    if (n != 0) std::memcpy(start_ + pos_, p, n);
    pos_ += n;
  }
  void Zeros(size_t n) {
    if (!Room(n)) return;
    std::memset(start_ + pos_, 0, n);
    pos_ += n;
  }
  bool ok() const { return ok_; }
  size_t pos() const { return pos_; }
  size_t left() const { return cap_ - pos_; }
  void Rewind(size_t pos) { if (pos <= pos_) pos_ = pos; }
  UINT8* at(size_t pos) { return start_ + pos; }

 private:
  bool Room(size_t n) {
    if (!ok_ || n > cap_ - pos_) {
      ok_ = false;
      return false;
    }
    return true;
  }
  UINT8* start_;
  size_t cap_;
  size_t pos_;
  bool ok_ = true;
};

inline void avrc_put16(UINT8* p, UINT16 v) {
  p[0] = static_cast<UINT8>(v >> 8);
  p[1] = static_cast<UINT8>(v);
}
inline UINT16 avrc_get16(const UINT8* p) { return static_cast<UINT16>((p[0] << 8) | p[1]); }

// The caller's decode buffer, handed out front to back: tables of records at their natural
// alignment (the padding counts against the space), strings byte by byte after them.
class AvrcDecodeBuf {
 public:
  AvrcDecodeBuf(UINT8* p, UINT16 len) : p_(p), len_(p ? len : 0) {}
  bool present() const { return p_ != nullptr; }
  size_t left() const { return len_ - used_; }
  // Room for `n` records of T, or null (nothing taken) when they do not fit.
  template <class T>
  T* Table(size_t n) {
    if (p_ == nullptr || n == 0) return nullptr;
    const size_t pad = Padding(alignof(T));
    if (pad > left() || n > (left() - pad) / sizeof(T)) return nullptr;
    T* table = reinterpret_cast<T*>(p_ + used_ + pad);
    used_ += pad + n * sizeof(T);
    return table;
  }
  // How many records of T would fit from here.
  template <class T>
  size_t Fits() const {
    const size_t pad = Padding(alignof(T));
    return p_ == nullptr || pad > left() ? 0 : (left() - pad) / sizeof(T);
  }
  // Copies up to `n` bytes of `src`, as many as fit; the copy's address, or null for none.
  UINT8* String(const UINT8* src, size_t n, size_t* p_copied) {
    *p_copied = n < left() ? n : left();
    if (p_ == nullptr || *p_copied == 0) return nullptr;
    UINT8* dest = p_ + used_;
    std::memcpy(dest, src, *p_copied);
    used_ += *p_copied;
    return dest;
  }

 private:
  size_t Padding(size_t align) const {
    const uintptr_t at = reinterpret_cast<uintptr_t>(p_ + used_);
    return (align - at % align) % align;
  }
  UINT8* p_;
  size_t len_;
  size_t used_ = 0;
};

// The writable area of a packet: from its data offset to the end of its GKI buffer.
inline size_t avrc_pkt_capacity(BT_HDR* p_pkt) {
  const size_t buf = GKI_get_buf_size(p_pkt);
  const size_t used = BT_HDR_SIZE + p_pkt->offset;
  return buf > used ? buf - used : 0;
}
inline UINT8* avrc_pkt_data(BT_HDR* p_pkt) { return reinterpret_cast<UINT8*>(p_pkt + 1) + p_pkt->offset; }

// The peer's browsing MTU for `handle`, less the browsing header; 0xFFFF without a source.
UINT16 avrc_browse_limit(UINT8 handle);

// ---------------------------------------------------------------------------------------------
// Shared by the command and the response builders

// The PDU area of a packet: its header (metadata 4 bytes, browsing 3) and its parameters. `cap`
// is where writing must stop, counted from the start of the PDU.
struct AvrcPduArea {
  UINT8* start;
  size_t cap;
  bool browsing;
  size_t hdr() const { return browsing ? AVRC_BROWSE_HDR_SIZE : AVRC_MIN_META_HDR_SIZE; }
  UINT16 param_len() const { return avrc_get16(start + (browsing ? 1 : 2)); }
  void set_param_len(UINT16 len) { avrc_put16(start + (browsing ? 1 : 2), len); }
};

// Ends a build: the parameter length and the packet length.
inline tAVRC_STS avrc_bld_finish(BT_HDR* p_pkt, AvrcPduArea& a, const AvrcWriter& w) {
  if (!w.ok()) return AVRC_STS_INTERNAL_ERR;
  a.set_param_len(static_cast<UINT16>(w.pos() - a.hdr()));
  p_pkt->len = static_cast<UINT16>(w.pos());
  return AVRC_STS_NO_ERROR;
}

// A new packet of the channel of `opcode` for `pdu`, its PDU header written with parameter length
// 0 (group navigation has none); a metadata packet takes a buffer of `meta_size`. Null when no
// buffer is free.
BT_HDR* avrc_bld_new_packet(UINT8 opcode, UINT8 pdu, UINT16 meta_size);

// A group navigation frame: the navigation id alone.
tAVRC_STS avrc_bld_group_nav(BT_HDR* p_pkt, UINT8 nav_id);

// ---------------------------------------------------------------------------------------------
// Shared by the command and the response parsers

// Parses a received message by its opcode into `p_result`, cleared first so that no field of an
// earlier parse survives (above all no reference into an old decode buffer), and stamps the
// opcode and the status into its `head`. Group navigation reads the same both ways; metadata and
// browsing go to the side's own parsers.
template <class Result, class Head>
tAVRC_STS avrc_pars_msg(tAVRC_MSG* p_msg, Result* p_result, UINT8* p_buf, UINT16 buf_len, Head Result::*head,
                        tAVRC_STS (*pars_vendor)(tAVRC_MSG_VENDOR*, Result*, UINT8*, UINT16),
                        tAVRC_STS (*pars_browsing)(tAVRC_MSG_BROWSE*, Result*, UINT8*, UINT16)) {
  std::memset(p_result, 0, sizeof(*p_result));
  tAVRC_STS status;
  switch (p_msg->hdr.opcode) {
    case AVRC_OP_VENDOR:
      status = pars_vendor(&p_msg->vendor, p_result, p_buf, buf_len);
      break;
    case AVRC_OP_PASS_THRU: {
      UINT16 nav_id = 0;
      status = avrc_pars_group_nav(p_msg, &nav_id);
      if (status == AVRC_STS_NO_ERROR) p_result->pdu = static_cast<UINT8>(nav_id);
      break;
    }
    case AVRC_OP_BROWSE:
      status = pars_browsing(&p_msg->browse, p_result, p_buf, buf_len);
      break;
    default:
      AVRC_CODEC_TRACE_ERROR("AVRC_ParsCommand() unknown opcode:0x%x", p_msg->hdr.opcode);
      status = AVRC_STS_INTERNAL_ERR;
      break;
  }
  (p_result->*head).opcode = p_msg->hdr.opcode;
  (p_result->*head).status = status;
  return status;
}
