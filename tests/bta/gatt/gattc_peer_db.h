// B's database for the BTA GATT client tests, as the scripted ATT peer serves it: the GATT service
// with Service Changed and its configuration descriptor (0x0001-0x0005), two Battery services
// with Battery Level and its descriptor (0x0010-0x0014, 0x0020-0x0024), and a 128-bit service
// (0x0030-0x003F) that includes the first Battery service and holds two characteristics of one
// 128-bit UUID, each with a configuration descriptor.
#pragma once

#include <vector>

#include "tests/stack/gatt/att_peer.h"

namespace gattc_test {

// The 128-bit service and characteristic UUIDs, least significant byte first.
inline attpeer::Bytes Uuid128(uint8_t fill) {
  attpeer::Bytes b(16);
  for (int i = 0; i < 16; ++i) b[i] = static_cast<uint8_t>(fill + i);
  return b;
}
inline const attpeer::Bytes kSvc128 = Uuid128(0xA0);
inline const attpeer::Bytes kChar128 = Uuid128(0xC0);

inline attpeer::Bytes CharDecl(uint8_t props, uint16_t value_handle, const attpeer::Bytes& uuid) {
  attpeer::Bytes b = {props};
  attpeer::Put16(b, value_handle);
  b.insert(b.end(), uuid.begin(), uuid.end());
  return b;
}

inline std::vector<attpeer::Attr> PeerDb() {
  using attpeer::Uuid16;
  attpeer::Bytes incl;
  attpeer::Put16(incl, 0x0010);
  attpeer::Put16(incl, 0x0014);
  attpeer::Put16(incl, 0x180F);
  std::vector<attpeer::Attr> db = {
      {0x0001, Uuid16(0x2800), Uuid16(0x1801)},
      {0x0002, Uuid16(0x2803), CharDecl(0x20, 0x0003, Uuid16(0x2A05))},
      {0x0003, Uuid16(0x2A05), {0x01, 0x00, 0xFF, 0xFF}},
      {0x0004, Uuid16(0x2902), {0x00, 0x00}},
      {0x0010, Uuid16(0x2800), Uuid16(0x180F)},
      {0x0011, Uuid16(0x2803), CharDecl(0x32, 0x0012, Uuid16(0x2A19))},
      {0x0012, Uuid16(0x2A19), {0x55}},
      {0x0013, Uuid16(0x2902), {0x00, 0x00}},
      {0x0020, Uuid16(0x2800), Uuid16(0x180F)},
      {0x0021, Uuid16(0x2803), CharDecl(0x12, 0x0022, Uuid16(0x2A19))},
      {0x0022, Uuid16(0x2A19), {0x21}},
      {0x0023, Uuid16(0x2902), {0x00, 0x00}},
      {0x0030, Uuid16(0x2800), kSvc128},
      {0x0031, Uuid16(0x2802), incl},
      {0x0032, Uuid16(0x2803), CharDecl(0x3A, 0x0033, kChar128)},
      {0x0033, kChar128, {0x01, 0x02, 0x03}},
      {0x0034, Uuid16(0x2902), {0x00, 0x00}},
      {0x0035, Uuid16(0x2803), CharDecl(0x3A, 0x0036, kChar128)},
      {0x0036, kChar128, {0x04, 0x05}},
      {0x0037, Uuid16(0x2902), {0x00, 0x00}},
  };
  for (attpeer::Attr& a : db) {
    if (a.handle == 0x0001) a.group_end = 0x0005;
    if (a.handle == 0x0010) a.group_end = 0x0014;
    if (a.handle == 0x0020) a.group_end = 0x0024;
    if (a.handle == 0x0030) a.group_end = 0x003F;
  }
  return db;
}

}  // namespace gattc_test
