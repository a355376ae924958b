// OBEX test support for every test of the OBEX layers and the profiles above it: packets from hex
// text or from header builders and a parser that splits packet bytes into headers for comparisons.
// Free of the test framework, so that the stack node's roles use it too; the GKI fixture is in
// obex_fixture.h.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "gki/gki.h"
#include "stack/obex/obx_api.h"
#include "tests/support/bytes.h"

namespace obextest {

using testsupport::Bytes;
using testsupport::Cat;
using testsupport::Hex;

// "82 00 0B 49 ..." (spaces optional) to bytes.
inline Bytes FromHex(const std::string& hex) {
  Bytes out;
  std::string digits;
  for (char c : hex)
    if (c != ' ' && c != '\n') digits += c;
  for (size_t i = 0; i + 1 < digits.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  return out;
}

inline void Put16Be(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}

// Expected header bytes, one builder per encoding.
struct Hdr {
  static Bytes Unicode(uint8_t id, const std::u16string& units) {
    Bytes b = {id};
    Put16Be(b, static_cast<uint16_t>(3 + 2 * units.size()));
    for (char16_t u : units) Put16Be(b, u);
    return b;
  }
  // A text header with its terminating 0 unit.
  static Bytes Text(uint8_t id, const std::u16string& text) { return Unicode(id, text + u'\0'); }
  static Bytes Seq(uint8_t id, const Bytes& value) {
    Bytes b = {id};
    Put16Be(b, static_cast<uint16_t>(3 + value.size()));
    b.insert(b.end(), value.begin(), value.end());
    return b;
  }
  static Bytes Byte(uint8_t id, uint8_t v) { return {id, v}; }
  static Bytes Int(uint8_t id, uint32_t v) {
    return {id, static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
            static_cast<uint8_t>(v)};
  }
};

// A whole packet: code, length (computed unless given), fixed fields and headers.
inline Bytes Packet(uint8_t code, const Bytes& fixed_and_headers) {
  Bytes b = {code};
  Put16Be(b, static_cast<uint16_t>(3 + fixed_and_headers.size()));
  b.insert(b.end(), fixed_and_headers.begin(), fixed_and_headers.end());
  return b;
}

// One header of parsed packet bytes: id and the value (without the prefix).
struct ParsedHdr {
  uint8_t id;
  Bytes value;
  bool operator==(const ParsedHdr& o) const { return id == o.id && value == o.value; }
};
// Splits header bytes; `ok` is false when a header overruns the bytes.
inline std::vector<ParsedHdr> ParseHeaders(const Bytes& b, bool* ok = nullptr) {
  std::vector<ParsedHdr> out;
  size_t at = 0;
  bool good = true;
  while (at < b.size()) {
    const uint8_t id = b[at];
    size_t size = (id & 0xC0) == 0x80 ? 2 : (id & 0xC0) == 0xC0 ? 5 : 0;
    size_t prefix = size == 0 ? 3 : 1;
    if (size == 0) {
      if (at + 3 > b.size()) {
        good = false;
        break;
      }
      size = (b[at + 1] << 8) | b[at + 2];
    }
    if (size < prefix || at + size > b.size()) {
      good = false;
      break;
    }
    out.push_back({id, Bytes(b.begin() + at + prefix, b.begin() + at + size)});
    at += size;
  }
  if (ok) *ok = good;
  return out;
}

// The bytes of a packet buffer from its offset.
inline Bytes PktBytes(const BT_HDR* p) {
  const UINT8* d = reinterpret_cast<const UINT8*>(p + 1) + p->offset;
  return Bytes(d, d + p->len);
}

// A received packet of `kind` holding `bytes` (as the transports hand it up): offset 31, length
// the bytes' count. The buffer comes from pool `pool` (the large pool by default).
inline BT_HDR* RxPacket(UINT16 kind, const Bytes& bytes, UINT8 pool = OBX_LRG_DATA_POOL_ID) {
  auto* p = static_cast<BT_HDR*>(GKI_getpoolbuf(pool));
  if (p == nullptr) return nullptr;
  p->event = kind;
  p->offset = OBX_HDR_OFFSET;
  p->len = static_cast<UINT16>(bytes.size());
  p->layer_specific = 0;
  if (!bytes.empty()) std::memcpy(reinterpret_cast<UINT8*>(p + 1) + p->offset, bytes.data(), bytes.size());
  return p;
}

}  // namespace obextest
