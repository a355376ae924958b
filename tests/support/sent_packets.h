// The stack's lower edge, recorded: fixtures that run a layer without a transport point the BTU's
// send seam at CaptureSend, and the test reads what would have gone to the controller.
#pragma once

#include <vector>

#include "gki/gki.h"
#include "tests/support/bytes.h"

namespace testsupport {

struct SentPacket {
  UINT16 event;       // BT_EVT_TO_LM_HCI_CMD, BT_EVT_TO_LM_HCI_ACL, ... (the kind only)
  Bytes bytes;        // the packet from its offset, `len` bytes
  BT_HDR hdr;         // the buffer's header as it was handed down
  UINT8 controller;   // the low byte of the event: 1 for an LE link's packets
};

inline std::vector<SentPacket>& SentLog() {
  static std::vector<SentPacket> log;
  return log;
}

// Records the packet and frees its buffer, as the transport would once it is sent.
inline void CaptureSend(BT_HDR* p_buf, UINT16 event) {
  const UINT8* p = reinterpret_cast<const UINT8*>(p_buf + 1) + p_buf->offset;
  SentLog().push_back({static_cast<UINT16>(event & 0xFF00), Bytes(p, p + p_buf->len), *p_buf,
                       static_cast<UINT8>(event & 0x00FF)});
  GKI_freebuf(p_buf);
}

}  // namespace testsupport
