// The AVDTP core tests' fixture with the signalling message layer replaced by a recorder
// (avdt_core_fake_msg.cpp), so that the test plays the peer's parsed messages straight into the
// channel and stream machines and reads what they asked to send.
#pragma once

#include <vector>

#include "tests/stack/avdt/avdt_peer_fixture.h"

namespace avdt_test {

// One message the core asked the message layer to send.
struct FakeMsg {
  UINT8 kind;  // AVDT_MSG_TYPE_*
  UINT8 sig;
  UINT8 label;
  tAVDT_MSG params;
  std::vector<UINT8> hdls;
  bool has_cfg;
  AVDT_STREAM_CFG cfg;
  std::vector<AVDT_SEP_INFO> seps;
};
std::vector<FakeMsg>& FakeSent();

// Commands in the order they went out: signal and label.
struct OnAirCmd {
  UINT8 sig;
  UINT8 label;
};
inline std::vector<OnAirCmd>& OnAir() {
  static std::vector<OnAirCmd> sent;
  return sent;
}

class AvdtCoreFixture : public AvdtPeerFixture {
 protected:
  void Clear() override {
    AvdtPeerFixture::Clear();
    FakeSent().clear();
    OnAir().clear();
  }

  // The peer's command or response as the message layer would hand it to a stream.
  void ToStream(UINT8 handle, UINT8 event, tAVDT_MSG msg) {
    tAVDT_SCB_EVT evt{};
    evt.msg = msg;
    avdt_scb_event(avdt_scb_from_handle(handle), event, &evt);
  }
  void ToChannel(UINT8 event, tAVDT_MSG msg) {
    tAVDT_CCB_EVT evt{};
    evt.msg = msg;
    avdt_ccb_event(Ccb(), event, &evt);
  }
  // A response that matched the outstanding command: routed, then the command is done.
  void ResponseToStream(UINT8 handle, UINT8 event, tAVDT_MSG msg) {
    btu_stop_timer(&Ccb()->timer_entry);
    ToStream(handle, event, msg);
    avdt_ccb_event(Ccb(), AVDT_CCB_RCVRSP_EVT, nullptr);
  }
  static tAVDT_MSG Hdr(UINT8 sig, UINT8 seid = 0, UINT8 label = 0, UINT8 err = 0, UINT8 err_param = 0) {
    tAVDT_MSG m{};
    m.hdr.sig_id = sig;
    m.hdr.seid = seid;
    m.hdr.label = label;
    m.hdr.err_code = err;
    m.hdr.err_param = err_param;
    m.hdr.ccb_idx = 0;
    return m;
  }

  std::vector<FakeMsg> Sent(UINT8 kind, UINT8 sig) {
    std::vector<FakeMsg> out;
    for (const FakeMsg& m : FakeSent())
      if (m.kind == kind && m.sig == sig) out.push_back(m);
    return out;
  }
};

}  // namespace avdt_test
