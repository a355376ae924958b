// Shared fixture of the BTU tests: a fresh GKI and BTU control block, every seam at its default,
// and the lower edge captured instead of sent to a transport.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "gki/gki.h"
#include "stack/btu/btu.h"
#include "stack/btu/btu_seams.h"
#include "stack/btu/hcimsgs.h"
#include "tests/support/sent_packets.h"

namespace btu_test {

using testsupport::CaptureSend;
using testsupport::Hex;
using testsupport::SentLog;
using testsupport::SentPacket;

inline UINT16 Opcode(const SentPacket& s) { return testsupport::U16(s.bytes, 0); }

// A received HCI event message as the transport posts it.
inline BT_HDR* MakeEvent(UINT8 code, const std::vector<UINT8>& params, int claimed_len = -1) {
  auto* p_msg = static_cast<BT_HDR*>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + 2 + params.size())));
  p_msg->event = BT_EVT_TO_BTU_HCI_EVT;
  p_msg->offset = 0;
  p_msg->layer_specific = 0;
  p_msg->len = static_cast<UINT16>(2 + params.size());
  UINT8* p = reinterpret_cast<UINT8*>(p_msg + 1);
  p[0] = code;
  p[1] = static_cast<UINT8>(claimed_len >= 0 ? claimed_len : params.size());
  if (!params.empty()) std::memcpy(p + 2, params.data(), params.size());
  return p_msg;
}

class BtuFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    GKI_init();
    GKI_unlock();
    BTE_Init();
    btu_seams_reset();
    btu_default_dev = {};
    btu_default_dev.state = 1;  // controller up unless a test says otherwise
    btu_seams.hci_send = CaptureSend;
    SentLog().clear();
  }
  void TearDown() override {
    btu_hcif_flush_cmd_queue();
    SentLog().clear();
    btu_seams_reset();
    GKI_shutdown();
  }
  // Feeds one event through the dispatcher as the BTU task does, and frees it.
  void Deliver(UINT8 code, const std::vector<UINT8>& params) {
    BT_HDR* p = MakeEvent(code, params);
    btu_hcif_process_event(0, p);
    GKI_freebuf(p);
  }
  tHCI_CMD_CB& Cmd() { return btu_cb.hci_cmd_cb[0]; }
};

}  // namespace btu_test
