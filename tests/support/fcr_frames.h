// Enhanced retransmission and streaming frames as a peer builds them: I- and S-frames with the
// standard control field and the CRC-16 frame check, computed bit by bit (independent of the
// stack's table-driven one).
#pragma once

#include <cstdint>

#include "tests/support/bytes.h"

namespace testsupport {

enum class Sar : uint8_t { kUnsegmented = 0, kStart = 1, kEnd = 2, kContinuation = 3 };
enum class Sup : uint8_t { kRR = 0, kREJ = 1, kRNR = 2, kSREJ = 3 };

// x^16 + x^15 + x^2 + 1, reflected, initial value 0.
inline uint16_t Crc16Bitwise(const Bytes& b) {
  uint16_t crc = 0;
  for (uint8_t byte : b) {
    crc ^= byte;
    for (int i = 0; i < 8; ++i) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
  }
  return crc;
}

inline uint16_t IFrameCtrl(uint8_t tx_seq, uint8_t req_seq, Sar sar, bool f = false) {
  return static_cast<uint16_t>((static_cast<uint16_t>(sar) << 14) | ((req_seq & 0x3F) << 8) | (f ? 0x80 : 0) |
                               ((tx_seq & 0x3F) << 1));
}
inline uint16_t SFrameCtrl(Sup type, uint8_t req_seq, bool p = false, bool f = false) {
  return static_cast<uint16_t>(((req_seq & 0x3F) << 8) | (f ? 0x80 : 0) | (p ? 0x10 : 0) |
                               (static_cast<uint16_t>(type) << 2) | 1);
}

// An L2CAP frame (header, control, [SDU length], payload, [FCS]) for `cid`.
inline Bytes FcrFrame(uint16_t cid, uint16_t ctrl, const Bytes& payload, bool with_fcs = true, int sdu_len = -1) {
  Bytes body;
  Put16(body, ctrl);
  if (sdu_len >= 0) Put16(body, static_cast<uint16_t>(sdu_len));
  body.insert(body.end(), payload.begin(), payload.end());
  Bytes frame;
  Put16(frame, static_cast<uint16_t>(body.size() + (with_fcs ? 2 : 0)));
  Put16(frame, cid);
  frame.insert(frame.end(), body.begin(), body.end());
  if (with_fcs) Put16(frame, Crc16Bitwise(frame));
  return frame;
}

}  // namespace testsupport
