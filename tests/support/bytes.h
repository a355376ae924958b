// Byte builders and readers for tests: HCI and L2CAP packets are little-endian, so every test that
// builds a packet or reads a field uses these instead of shifting bytes by hand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

namespace testsupport {

using Bytes = std::vector<uint8_t>;

// Appends `v` little-endian.
inline void Put16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void Put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// `v` as two little-endian bytes, for building packets with Cat.
inline Bytes Le16(uint16_t v) { return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; }

// The little-endian field at `at`; 0 when the bytes end before it (the test then fails on the value).
inline uint16_t U16(const Bytes& b, size_t at) {
  return at + 2 <= b.size() ? static_cast<uint16_t>(b[at] | (b[at + 1] << 8)) : 0;
}
inline uint32_t U32(const Bytes& b, size_t at) {
  if (at + 4 > b.size()) return 0;
  return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
         (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// An HCI command packet: opcode, parameter length, parameters.
inline Bytes HciCommand(uint16_t opcode, const Bytes& params = {}) {
  Bytes p = Le16(opcode);
  p.push_back(static_cast<uint8_t>(params.size()));
  p.insert(p.end(), params.begin(), params.end());
  return p;
}

// A Command Complete event for `opcode` with one command credit.
inline Bytes CommandComplete(uint16_t opcode, const Bytes& ret) {
  Bytes e = {0x0E, static_cast<uint8_t>(3 + ret.size()), 1};
  Put16(e, opcode);
  e.insert(e.end(), ret.begin(), ret.end());
  return e;
}

// "0A 1B 2C": for failure messages.
inline std::string Hex(const Bytes& bytes) {
  std::string out;
  char tmp[4];
  for (uint8_t b : bytes) {
    std::snprintf(tmp, sizeof(tmp), "%02X ", b);
    out += tmp;
  }
  if (!out.empty()) out.pop_back();
  return out;
}

}  // namespace testsupport
