// The one length-checked reader through which every layer takes bytes that came from outside: HCI
// events and data, signalling, protocol PDUs. It knows how many bytes remain and never reads past
// them. A read that does not fit yields 0 (or null), reads nothing and leaves the reader failed for
// good, so a parser makes a group of reads and tests ok() once after them. A failed reader has
// nothing left: remaining() is 0, which also ends every `while (remaining() ...)` loop.
//
// The byte order is the protocol's: HCI, L2CAP, RFCOMM and ATT are little-endian (LeReader); SDP,
// BNEP, AVDTP and AVRCP are big-endian (BeReader).
#pragma once

#include <cstddef>
#include <cstring>

#include "base/bt_types.h"

enum class ByteOrder { kLittle, kBig };

template <ByteOrder kOrder>
class ByteReader {
 public:
  ByteReader(const UINT8* data, size_t size) : data_(data), size_(data ? size : 0) {}

  UINT8 U8() { return static_cast<UINT8>(Take(1)); }
  UINT16 U16() { return static_cast<UINT16>(Take(2)); }
  UINT32 U24() { return Take(3); }
  UINT32 U32() { return Take(4); }

  // The next `n` bytes, or null (failed) when fewer remain.
  const UINT8* Bytes(size_t n) { return Advance(n) ? data_ + pos_ - n : nullptr; }
  // Copies the next `n` bytes into `dest`; on failure `dest` is left as it was.
  bool Copy(UINT8* dest, size_t n) {
    if (!Advance(n)) return false;
    if (n != 0) std::memcpy(dest, data_ + pos_ - n, n);
    return true;
  }
  bool Skip(size_t n) { return Advance(n); }
  // A reader over the next `n` bytes, which this one steps over; a failed one when fewer remain.
  ByteReader Sub(size_t n) {
    if (!Advance(n)) return ByteReader(nullptr, 0, false);
    return ByteReader(data_ + pos_ - n, n);
  }
  // Moves to absolute position `pos` (which may be the end): back to a header read ahead of its
  // turn, or on to a field at a fixed offset.
  void Seek(size_t pos) {
    if (pos > size_) ok_ = false;
    else pos_ = pos;
  }
  // Marks the reader failed: a value was read whole but is not acceptable.
  void Fail() { ok_ = false; }

  size_t remaining() const { return ok_ ? size_ - pos_ : 0; }
  // All the bytes it reads over, the bytes read so far, and where the next read starts.
  size_t size() const { return size_; }
  size_t pos() const { return pos_; }
  const UINT8* here() const { return data_ + pos_; }
  bool ok() const { return ok_; }

 private:
  ByteReader(const UINT8* data, size_t size, bool ok) : data_(data), size_(size), ok_(ok) {}

  bool Advance(size_t n) {
    if (!ok_ || n > size_ - pos_) {
      ok_ = false;
      return false;
    }
    pos_ += n;
    return true;
  }
  // An unsigned value of `n` (at most 4) bytes in the reader's byte order; 0 when it does not fit.
  UINT32 Take(size_t n) {
    if (!Advance(n)) return 0;
    const UINT8* p = data_ + pos_ - n;
    UINT32 v = 0;
    for (size_t i = 0; i < n; ++i) {
      const size_t shift = kOrder == ByteOrder::kLittle ? i : n - 1 - i;
      v |= static_cast<UINT32>(p[i]) << (8 * shift);
    }
    return v;
  }

  const UINT8* data_;
  size_t size_;
  size_t pos_ = 0;
  bool ok_ = true;
};

using LeReader = ByteReader<ByteOrder::kLittle>;
using BeReader = ByteReader<ByteOrder::kBig>;
