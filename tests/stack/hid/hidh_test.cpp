// The HID host core against a device played at L2CAP level: opening both channels with the
// device's MTU, transactions and their segmentation, what arrives from the device, refused
// channels, page retries after a lost link, and the SDP guard.
#include <gtest/gtest.h>

#include <string>

#include "tests/stack/hid/hid_fixture.h"
#include "stack/hid/hidh_int.h"

namespace {

using namespace hid_test;

struct HostEvent {
  UINT8 handle;
  UINT8 event;
  UINT32 data;
  // Bytes from the buffer's offset on; empty for events that come without a buffer.
  Bytes payload;
  bool operator==(const HostEvent&) const = default;
};
std::vector<HostEvent>& Events() {
  static std::vector<HostEvent> e;
  return e;
}
// The buffer is null for events without data. Otherwise it belongs to this callback and is freed
// after the copy. The address is ignored, since the tests have one device only.
void OnHost(UINT8 handle, const BD_ADDR, UINT8 event, UINT32 data, BT_HDR* p_buf) {
  HostEvent e{handle, event, data, {}};
  if (p_buf != nullptr) {
    const UINT8* p = reinterpret_cast<UINT8*>(p_buf + 1) + p_buf->offset;
    e.payload.assign(p, p + p_buf->len);
    GKI_freebuf(p_buf);
  }
  Events().push_back(e);
}

class HidHostTest : public hid_test::HidPeerFixture {
 protected:
  void SetUp() override {
    HidPeerFixture::SetUp();
    Events().clear();
    std::memset(&hh_cb, 0, sizeof(hh_cb));  // timers of an earlier run are gone with its GKI
    hidh_install_seams();
    HID_HostInit();
    ASSERT_EQ(HID_HostRegister(OnHost), HID_SUCCESS);
    // A second registration must be refused and leave the first callback in place.
    ASSERT_EQ(HID_HostRegister(OnHost), HID_ERR_ALREADY_REGISTERED);
    ASSERT_EQ(HID_HostSetSecurityLevel("HID", BTM_SEC_NONE), HID_SUCCESS);
  }
  void TearDown() override {
    // A retry timer may still be running for a device when a test ends. The timers live in the
    // global hh_cb, so they are stopped before the base fixture takes GKI down.
    for (tHID_HOST_DEV_CTB& d : hh_cb.devices) btu_stop_timer(&d.conn.timer_entry);
    HID_HostDeregister();
    HidPeerFixture::TearDown();
  }

  // We open the device and it plays along with its MTU; the device handle.
  UINT8 Open(UINT16 peer_mtu = 800, UINT16 attr_mask = 0) {
    // The start value keeps a failed add from looking like the valid handle 0.
    UINT8 h = 0xFF;
    EXPECT_EQ(HID_HostAddDev(kPeer, attr_mask, &h), HID_SUCCESS);
    // The link is up before the open, so the request for the control channel goes out without
    // paging. Link also empties the sent log, so a repeated open cannot pick up a connection
    // request of the previous one.
    Link();
    EXPECT_EQ(HID_HostOpenDev(h), HID_SUCCESS);
    // ctrl_ has to be set before PeerConfigRsp, which uses it to tell the two channels apart.
    ctrl_ = AcceptOurConnReq(HID_PSM_CONTROL, kPeerCtrl);
    PeerConfigReq(ctrl_, peer_mtu);
    PeerConfigRsp(ctrl_);
    // The helper reports a failure if the interrupt request has not been sent by now, that is,
    // after the control channel is configured in both directions.
    intr_ = AcceptOurConnReq(HID_PSM_INTERRUPT, kPeerIntr);
    PeerConfigReq(intr_, peer_mtu);
    PeerConfigRsp(intr_);
    return h;
  }

};

TEST_F(HidHostTest, OpensBothChannelsWithOurMtuAndTheDevicesCapped) {
  const UINT8 h = Open(800);
  EXPECT_EQ(Events(), (std::vector<HostEvent>{{h, HID_HDEV_EVT_OPEN, 0, {}}}));
  // Our configuration asks for MTU 700 on both channels.
  int with_700 = 0;
  for (const auto& s : Sigs(L2CAP_CMD_CONFIG_REQ)) {
    // Options start behind the CID and the flags, at byte 4. Each has a type, a length and its
    // value, so an MTU option with length 2 moves the index by 4. The bound i + 3 keeps the 16-bit
    // read inside the data.
    for (size_t i = 4; i + 3 < s.data.size(); i += 2 + s.data[i + 1])
      if (s.data[i] == L2CAP_CFG_TYPE_MTU && U16(s.data, i + 2) == HID_MTU) ++with_700;
  }
  EXPECT_EQ(with_700, 2);
  // The device offers 800, but the stored value is capped at our own 700.
  EXPECT_EQ(hh_cb.devices[h].conn.rem_mtu_size, HID_MTU);
  EXPECT_EQ(HID_HostOpenDev(h), HID_ERR_ALREADY_CONN);
}

// The device configures both open channels again: each gets our answer and our own request and
// stays open without a second open event; what we send is cut to the new MTU.
TEST_F(HidHostTest, ChannelsConfiguredAgainByTheDeviceStayOpenWithTheNewMtu) {
  const UINT8 h = Open(800);
  Events().clear();
  for (const UINT16 cid : {ctrl_, intr_}) {
    const auto r = PeerReconfigures(cid, 200, sec_test::kAclHandle);
    EXPECT_EQ(r.rsp_result, L2CAP_CFG_OK) << cid;
    EXPECT_EQ(r.our_reqs, 1) << cid;
    EXPECT_TRUE(r.open) << cid;
  }
  EXPECT_TRUE(Events().empty());
  // 200 is below the cap, so it is taken as it is.
  EXPECT_EQ(hh_cb.devices[h].conn.rem_mtu_size, 200);
  SentLog().clear();
  // The payload stays unset because the test looks at packet sizes only.
  auto* p = static_cast<BT_HDR*>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + L2CAP_MIN_OFFSET + 1 + 300)));
  p->offset = L2CAP_MIN_OFFSET + 1;
  p->len = 300;
  EXPECT_EQ(HID_HostWriteDev(h, HID_TRANS_SET_REPORT, HID_PAR_REP_TYPE_FEATURE, 0, 0, p), HID_SUCCESS);
  std::vector<size_t> sizes;
  for (const Bytes& b : Sent(kPeerCtrl)) sizes.push_back(b.size());
  // The 300 bytes split into 199 and 101, each with one header byte in front.
  EXPECT_EQ(sizes, (std::vector<size_t>{200, 102}));
}

TEST_F(HidHostTest, TransactionsAreFramedAndSegmentedToTheMtu) {
  const UINT8 h = Open(800);
  SentLog().clear();
  auto buffer = [](UINT16 len) {
    auto* p = static_cast<BT_HDR*>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + L2CAP_MIN_OFFSET + 1 + len)));
    p->offset = L2CAP_MIN_OFFSET + 1;
    p->len = len;
    UINT8* d = reinterpret_cast<UINT8*>(p + 1) + p->offset;
    // The bytes count upwards and wrap at 256, so a position in the report can be checked from its
    // value.
    for (UINT16 i = 0; i < len; ++i) d[i] = static_cast<UINT8>(i);
    return p;
  };
  auto shape = [](const std::vector<Bytes>& pkts) {
    std::vector<std::pair<UINT8, size_t>> out;  // header, payload length
    for (const Bytes& b : pkts) out.emplace_back(b[0], b.size() - 1);
    return out;
  };
  using Shape = std::vector<std::pair<UINT8, size_t>>;

  EXPECT_EQ(HID_HostWriteDev(h, HID_TRANS_SET_REPORT, HID_PAR_REP_TYPE_FEATURE, 0, 0, buffer(1400)), HID_SUCCESS);
  const std::vector<Bytes> set = Sent(kPeerCtrl);
  // With MTU 700 each packet holds 699 bytes after its header: 699 + 699 + 2 = 1400. The low half
  // of the header, 3 for a feature report, is repeated in the DATC packets.
  EXPECT_EQ(shape(set), (Shape{{0x53, 699}, {0xB3, 699}, {0xB3, 2}}));
  ASSERT_EQ(set.size(), 3u);
  // Index 0 is the header, so index 1 is the first payload byte of the second packet. It must be
  // byte 699 of the report, 187 after wrapping; the report's last byte, 1399, wraps to 119.
  EXPECT_EQ(set[1][1], static_cast<UINT8>(699));  // the bytes follow on in order
  EXPECT_EQ(set[2][2], static_cast<UINT8>(1399));

  SentLog().clear();
  EXPECT_EQ(HID_HostWriteDev(h, HID_TRANS_DATA, HID_PAR_REP_TYPE_OUTPUT, 0, 0, buffer(699)), HID_SUCCESS);
  EXPECT_EQ(shape(Sent(kPeerIntr)), (Shape{{0xA2, 699}, {0xB2, 0}}));  // it filled the MTU: an empty DATC ends it
  SentLog().clear();
  EXPECT_EQ(HID_HostWriteDev(h, HID_TRANS_DATA, HID_PAR_REP_TYPE_OUTPUT, 0, 0, buffer(3)), HID_SUCCESS);
  EXPECT_EQ(Sent(kPeerIntr), (std::vector<Bytes>{{0xA2, 0, 1, 2}}));

  struct Row {
    const char* name;
    UINT8 type, param;
    UINT16 data;
    UINT8 id;
    // The header is the type shifted left by four bits plus the parameter. For GET_REPORT,
    // parameter 0x09 has the size bit 0x08 set, so the id is followed by the size 20 as 20, 0. An
    // id of 0 is left out, which leaves the header alone.
    Bytes wire;
  };
  const std::vector<Row> rows = {
      {"get report with id and size", HID_TRANS_GET_REPORT, 0x09, 20, 3, {0x49, 3, 20, 0}},
      {"get report, no id", HID_TRANS_GET_REPORT, 0x01, 0, 0, {0x41}},
      {"set idle", HID_TRANS_SET_IDLE, 0, 0x7F, 0, {0x90, 0x7F}},
      {"set protocol boot", HID_TRANS_SET_PROTOCOL, HID_PAR_PROTOCOL_BOOT_MODE, 0, 0, {0x70}},
      {"control", HID_TRANS_CONTROL, HID_PAR_CONTROL_SUSPEND, 0, 0, {0x13}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    SentLog().clear();
    // These transactions carry no report, so no buffer is passed.
    EXPECT_EQ(HID_HostWriteDev(h, r.type, r.param, r.data, r.id, nullptr), HID_SUCCESS);
    EXPECT_EQ(Sent(kPeerCtrl), std::vector<Bytes>{r.wire});
  }
  EXPECT_EQ(HID_HostWriteDev(h, HID_TRANS_HANDSHAKE, 0, 0, 0, buffer(3)), HID_ERR_INVALID_PARAM);
  // Handle 7 was never added in this test, so the write is refused before any channel is looked
  // up.
  EXPECT_EQ(HID_HostWriteDev(7, HID_TRANS_DATA, 0, 0, 0, buffer(3)), HID_ERR_INVALID_PARAM);
  // Congestion is faked by setting the flag directly. It is not cleared again, so this has to be
  // the last step.
  hh_cb.devices[h].conn.conn_flags |= HID_CONN_FLAGS_CONGESTED;
  EXPECT_EQ(HID_HostWriteDev(h, HID_TRANS_DATA, 0, 0, 0, buffer(3)), HID_ERR_CONGESTED);
}

TEST_F(HidHostTest, WhatTheDeviceSendsReachesTheUser) {
  const UINT8 h = Open();
  Events().clear();
  // The header's low half becomes the event's data and the header itself is cut from the payload:
  // A1 01 02 arrives as data 1 with bytes 01 02.
  PeerSends(intr_, {0xA1, 0x01, 0x02});
  PeerSends(ctrl_, {0xA3, 0x05});
  PeerSends(ctrl_, {0xB3, 0x06});
  PeerSends(ctrl_, {0x03});
  PeerSends(intr_, {});            // nothing to read: dropped
  PeerSends(ctrl_, {0x60});        // not a device's transaction: dropped
  PeerSends(ctrl_, {0x13});        // a control other than unplug: dropped
  // The whole list is compared, so the three dropped packets are shown to raise nothing.
  EXPECT_EQ(Events(), (std::vector<HostEvent>{{h, HID_HDEV_EVT_INTR_DATA, 1, {0x01, 0x02}},
                                              {h, HID_HDEV_EVT_CTRL_DATA, 3, {0x05}},
                                              {h, HID_HDEV_EVT_CTRL_DATC, 3, {0x06}},
                                              {h, HID_HDEV_EVT_HANDSHAKE, 3, {}}}));
  Events().clear();
  SentLog().clear();
  PeerSends(ctrl_, {0x15});  // virtual cable unplug
  EXPECT_EQ(Events(), (std::vector<HostEvent>{{h, HID_HDEV_EVT_VC_UNPLUG, 0, {}}}));
  const auto discs = Sigs(L2CAP_CMD_DISC_REQ);
  ASSERT_EQ(discs.size(), 2u);
  // A disconnect request starts with the destination CID, which is the peer's.
  EXPECT_EQ(U16(discs[0].data, 0), kPeerIntr);  // the interrupt channel goes first
  EXPECT_EQ(U16(discs[1].data, 0), kPeerCtrl);
}

TEST_F(HidHostTest, ChannelsOutOfOrderOrFromStrangersAreRefused) {
  UINT8 h = 0;
  ASSERT_EQ(HID_HostAddDev(kPeer, 0, &h), HID_SUCCESS);
  Link();
  EXPECT_EQ(PeerConnReq(HID_PSM_INTERRUPT, kPeerIntr, 3), L2CAP_CONN_NO_RESOURCES);  // no control channel yet
  SentLog().clear();
  // Only the device entry goes away; the link stays up, so the next refusal must come from the
  // missing entry. The log is cleared first, as PeerConnReq reads the last response in it.
  HID_HostRemoveDev(h);
  EXPECT_EQ(PeerConnReq(HID_PSM_CONTROL, kPeerCtrl, 4), L2CAP_CONN_SECURITY_BLOCK);  // not a known device
}

TEST_F(HidHostTest, TheDeviceOpensBothChannels) {
  UINT8 h = 0;
  ASSERT_EQ(HID_HostAddDev(kPeer, 0, &h), HID_SUCCESS);
  Link();
  Bytes req;
  Put16(req, HID_PSM_CONTROL);
  Put16(req, kPeerCtrl);
  Sig(L2CAP_CMD_CONN_REQ, 3, req);
  // The CID comes from the device's control block; a zero would mean that the request was not
  // accepted.
  ctrl_ = hh_cb.devices[h].conn.ctrl_cid;
  ASSERT_NE(ctrl_, 0);
  PeerConfigReq(ctrl_, 672);
  PeerConfigRsp(ctrl_);
  req.clear();
  Put16(req, HID_PSM_INTERRUPT);
  Put16(req, kPeerIntr);
  Sig(L2CAP_CMD_CONN_REQ, 4, req);
  intr_ = hh_cb.devices[h].conn.intr_cid;
  ASSERT_NE(intr_, 0);
  PeerConfigReq(intr_, 672);
  PeerConfigRsp(intr_);
  // One open event is expected for both channels together, not one for each.
  EXPECT_EQ(Events(), (std::vector<HostEvent>{{h, HID_HDEV_EVT_OPEN, 0, {}}}));
  EXPECT_EQ(hh_cb.devices[h].conn.rem_mtu_size, 672);
}

TEST_F(HidHostTest, ALostLinkIsPagedAgainUntilTheTriesRunOutOrTheUserCloses) {
  const Bytes page_timeout = {0x04, 0x42, 0x00, 0x55, 0x44, 0x33, 0x22, 0x11, 0x00, 0x01, 0x00};
  // This attribute makes the host page the device again after a lost link; with a mask of 0 the
  // link would simply be closed.
  UINT8 h = Open(800, HID_NORMALLY_CONNECTABLE);
  Events().clear();
  Disconnected(sec_test::kAclHandle, 0x08);
  EXPECT_TRUE(Events().empty());  // no close: a retry is due
  SentLog().clear();
  // The error only says that nothing is connected at the moment; the call still cancels the
  // pending retry.
  EXPECT_EQ(HID_HostCloseDev(h), HID_ERR_NO_CONNECTION);  // ... which the user stops for good
  AdvanceSeconds(5);
  EXPECT_TRUE(Events().empty());
  EXPECT_TRUE(SentCmds(kCreateConn).empty());

  h = Open(800, HID_NORMALLY_CONNECTABLE);
  Events().clear();
  Disconnected(sec_test::kAclHandle, 0x08);
  AdvanceSeconds(1);
  // The retry is due after two seconds, so nothing may happen after the first.
  EXPECT_TRUE(Events().empty());
  SentLog().clear();
  AdvanceSeconds(1);
  EXPECT_EQ(Events(), (std::vector<HostEvent>{{h, HID_HDEV_EVT_RETRYING, 1, {}}}));
  EXPECT_FALSE(SentCmds(kCreateConn).empty());  // paging again after 2 s
  // The failed page ends the first try and starts the wait for the second, which is again two
  // seconds.
  Deliver(0x03, page_timeout);
  AdvanceSeconds(2);
  ASSERT_EQ(Events().size(), 2u);
  EXPECT_EQ(Events()[1], (HostEvent{h, HID_HDEV_EVT_RETRYING, 2, {}}));
  Deliver(0x03, page_timeout);  // the last try fails: closed
  // Four seconds cover two more waits, so a third try would have added an event. The list holds
  // two retries and the close.
  AdvanceSeconds(4);
  ASSERT_EQ(Events().size(), 3u);
  EXPECT_EQ(Events()[2].event, HID_HDEV_EVT_CLOSE);
}

TEST_F(HidHostTest, ADroppedLinkOfADeviceThatReconnectsItselfCloses) {
  struct Row {
    UINT16 attr_mask;
    UINT8 acl_reason;
    UINT32 close_reason;
  };
  // In each row the drop must close the device at once, without a retry. Either the attributes
  // rule out paging, because the device reconnects itself or is not connectable, or the reason
  // does: 0x13 is a deliberate end by the remote user, and 0x05 and 0x29 are security failures,
  // which are reported as a failed authentication.
  const std::vector<Row> rows = {
      {HID_NORMALLY_CONNECTABLE | HID_RECONN_INIT, 0x08, HID_SUCCESS},
      {0, 0x08, HID_SUCCESS},
      {HID_NORMALLY_CONNECTABLE, 0x13, HID_SUCCESS},
      {HID_NORMALLY_CONNECTABLE, 0x05, HID_ERR_AUTH_FAILED},
      {0, 0x29, HID_ERR_AUTH_FAILED},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << r.attr_mask << "/" << int(r.acl_reason));
    Events().clear();
    const UINT8 h = Open(800, r.attr_mask);
    Disconnected(sec_test::kAclHandle, r.acl_reason);
    // No time is advanced before this check: the open and the close are both there directly after
    // the disconnect.
    ASSERT_EQ(Events().size(), 2u);
    EXPECT_EQ(Events()[1], (HostEvent{h, HID_HDEV_EVT_CLOSE, r.close_reason, {}}));
  }
}

TEST_F(HidHostTest, OneSdpSearchAtATime) {
  sdp_init();
  // The memory is static because the first search is still pending when the call returns and may
  // go on using it. The alignment is needed for the cast to the database structure.
  alignas(8) static UINT8 db_mem[2000];
  auto* p_db = reinterpret_cast<tSDP_DISCOVERY_DB*>(db_mem);
  // Nobody answers this search, so it stays open and the next call finds the service busy.
  EXPECT_EQ(HID_HostGetSDPRecord(kPeer, p_db, sizeof(db_mem), [](UINT16, UINT16, tHID_DEV_SDP_INFO*) {}),
            HID_SUCCESS);
  EXPECT_EQ(HID_HostGetSDPRecord(kPeer, p_db, sizeof(db_mem), [](UINT16, UINT16, tHID_DEV_SDP_INFO*) {}),
            HID_ERR_SDP_BUSY);
}

}  // namespace
