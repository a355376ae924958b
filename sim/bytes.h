// Little-endian packet building and length-checked parsing for the simulated controller.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// Bluetooth device address in HCI wire order (least significant byte first).
using BdAddr = std::array<uint8_t, 6>;

// Appends without a limit or length check; each call returns the writer so that fields chain in
// wire order. On a temporary Writer, the reference from bytes() lasts only to the end of the full
// expression.
class Writer {
 public:
  Writer& U8(uint32_t v) {
    bytes_.push_back(static_cast<uint8_t>(v));
    return *this;
  }
  // U8 keeps the low eight bits, so wider values are cut: U16(0x12345) appends 45 23.
  Writer& U16(uint32_t v) { return U8(v).U8(v >> 8); }
  Writer& U24(uint32_t v) { return U16(v).U8(v >> 16); }
  Writer& U32(uint32_t v) { return U16(v).U16(v >> 16); }
  Writer& Bytes(const uint8_t* p, size_t n) {
    bytes_.insert(bytes_.end(), p, p + n);
    return *this;
  }
  template <size_t N>
  Writer& Bytes(const std::array<uint8_t, N>& a) {
    return Bytes(a.data(), N);
  }
  Writer& Zeros(size_t n) {
    bytes_.insert(bytes_.end(), n, 0);
    return *this;
  }
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  std::vector<uint8_t>& bytes() { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// Reads never run past the end: a short read yields zeros and clears ok().
class Reader {
 public:
  Reader(const uint8_t* p, size_t n) : p_(p), n_(n) {}
  bool ok() const { return ok_; }
  size_t remaining() const { return n_ - pos_; }
  uint8_t U8() { return static_cast<uint8_t>(Take(1)); }
  uint16_t U16() { return static_cast<uint16_t>(Take(2)); }
  uint32_t U24() { return static_cast<uint32_t>(Take(3)); }
  uint32_t U32() { return static_cast<uint32_t>(Take(4)); }
  BdAddr Addr() {
    BdAddr a{};
    Copy(a.data(), a.size());
    return a;
  }
  // All or nothing: a short read leaves `out` untouched and moves to the end, so later reads fail
  // as well.
  bool Copy(uint8_t* out, size_t n) {
    if (remaining() < n) {
      ok_ = false;
      pos_ = n_;
      return false;
    }
    for (size_t i = 0; i < n; ++i) out[i] = p_[pos_ + i];
    pos_ += n;
    return true;
  }
  const uint8_t* Rest() const { return p_ + pos_; }
  void Skip(size_t n) {
    if (remaining() < n) ok_ = false;
    pos_ = remaining() < n ? n_ : pos_ + n;
  }

 private:
  // Widening each byte to 64 bits before the shift keeps the fourth byte of a U32 out of the sign
  // bit. Bytes 34 12 give 0x1234.
  uint64_t Take(size_t n) {
    if (remaining() < n) {
      ok_ = false;
      pos_ = n_;
      return 0;
    }
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v |= static_cast<uint64_t>(p_[pos_ + i]) << (8 * i);
    pos_ += n;
    return v;
  }
  // Not owned: the buffer must outlive the reader.
  const uint8_t* p_;
  size_t n_;
  size_t pos_ = 0;
  bool ok_ = true;
};

}  // namespace sim
