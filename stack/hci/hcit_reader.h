// Length-checked little-endian reads over bytes that came from the controller or from a layer
// above. A read past the end yields 0 and marks the reader failed; callers test ok() once.
#pragma once

#include <cstddef>

#include "base/bt_types.h"

class HcitReader {
 public:
  HcitReader(const UINT8* data, size_t size) : data_(data), size_(size) {}

  UINT8 U8() { return Take(1) ? data_[pos_ - 1] : 0; }
  UINT16 U16() {
    if (!Take(2)) return 0;
    return static_cast<UINT16>(data_[pos_ - 2] | (data_[pos_ - 1] << 8));
  }
  UINT32 U32() {
    if (!Take(4)) return 0;
    const UINT8* p = data_ + pos_ - 4;
    return static_cast<UINT32>(p[0]) | (static_cast<UINT32>(p[1]) << 8) |
           (static_cast<UINT32>(p[2]) << 16) | (static_cast<UINT32>(p[3]) << 24);
  }
  void Skip(size_t n) { Take(n); }
  // Moves to absolute position `pos` (which may be the end).
  void Seek(size_t pos) {
    if (pos > size_) ok_ = false;
    else pos_ = pos;
  }
  size_t remaining() const { return size_ - pos_; }
  bool ok() const { return ok_; }

 private:
  bool Take(size_t n) {
    if (!ok_ || n > size_ - pos_) {
      ok_ = false;
      return false;
    }
    pos_ += n;
    return true;
  }

  const UINT8* data_;
  size_t size_;
  size_t pos_ = 0;
  bool ok_ = true;
};
