// The HID device against a host played at L2CAP level: the host opening both channels, its
// transactions turned into events or refused with a handshake, answers cut to a GET_REPORT's
// size, strangers refused, repaging a lost host, virtual unplug, and the idle power set.
#include <gtest/gtest.h>

#include <string>

#include "stack/btm/btm_int.h"
#include "stack/hid/hidd_int.h"
#include "tests/stack/hid/hid_fixture.h"

namespace {

using namespace hid_test;

struct DevEvent {
  UINT8 event;
  UINT32 data;
  // Equality includes these bytes, so comparing events checks the payload too.
  Bytes extra;  // GET_REPORT's two bytes, or the buffer's data
  bool operator==(const DevEvent&) const = default;
};
// The callback and the tests share this list. It outlives a single test, so SetUp clears it.
std::vector<DevEvent>& Events() {
  static std::vector<DevEvent> e;
  return e;
}
// What p_data points to depends on the event: two bytes for GET_REPORT, a pointer to a buffer for
// reports and data, a 16-bit number for a mode change. For other events it is not read.
void OnDev(UINT8 event, UINT32 data, void* p_data) {
  DevEvent e{event, data, {}};
  if (event == HID_DEV_EVT_GET_REPORT) {
    const auto* p = static_cast<const UINT8*>(p_data);
    e.extra = {p[0], p[1]};
  } else if (event == HID_DEV_EVT_SET_REPORT || event == HID_DEV_EVT_DATA || event == HID_DEV_EVT_DATC) {
    // p_data is the address of the buffer pointer, hence the double indirection. The buffer
    // belongs to this callback, which frees it after copying.
    BT_HDR* p_buf = *static_cast<BT_HDR**>(p_data);
    const UINT8* p = reinterpret_cast<UINT8*>(p_buf + 1) + p_buf->offset;
    e.extra.assign(p, p + p_buf->len);
    GKI_freebuf(p_buf);
  } else if (event == HID_DEV_EVT_MODE_CHG) {
    // Only the low byte is kept, which is enough for the 200 used in the mode change test.
    e.extra = {static_cast<UINT8>(*static_cast<UINT16*>(p_data))};
  }
  Events().push_back(e);
}

// Registering this address names no particular host: whichever opens the channels first becomes
// the known one.
const BD_ADDR kAnyHost = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
// HCI opcode: group 2 shifted left by 10 bits gives 0x0800, plus command 3.
constexpr UINT16 kSniffMode = 0x0803;

class HidDevTest : public HidPeerFixture {
 protected:
  void SetUp() override {
    HidPeerFixture::SetUp();
    Events().clear();
    std::memset(&hd_cb, 0, sizeof(hd_cb));  // timers of an earlier run are gone with its GKI
    hidd_install_seams();
    HID_DevInit();
    btm_cb.devcb.state = BTM_DEV_STATE_READY;  // registration sets the page scan
    btm_acl_default_local_features[0][0] |= 0x80;  // sniff mode
  }
  // Both timers live in the global hd_cb, so they are stopped while the base fixture is still up.
  void TearDown() override {
    btu_stop_timer(&hd_cb.conn_timer);
    btu_stop_timer(&hd_cb.idle_tle);
    HID_DevDeregister();
    HidPeerFixture::TearDown();
  }
  // A failed ASSERT here returns from this helper only; the calling test goes on, although it is
  // marked as failed.
  void Register(const BD_ADDR host) {
    tHID_DEV_REG_INFO reg{};
    bdaddr_copy(reg.host_addr, host);
    reg.app_cback = OnDev;
    ASSERT_EQ(HID_DevRegister(&reg), HID_SUCCESS);
    ASSERT_EQ(HID_DevSetSecurityLevel("HID device", 0), HID_SUCCESS);
  }
  // The host opens both channels.
  void HostOpens(UINT16 host_mtu = 672) {
    Link();
    EXPECT_EQ(PeerConnReq(HID_PSM_CONTROL, kPeerCtrl, 3), L2CAP_CONN_OK);
    // The CID must be stored before PeerConfigRsp runs: peer_cid_of recognizes the control channel
    // by ctrl_ and takes every other CID for the interrupt channel.
    ctrl_ = hd_cb.conn.ctrl_cid;
    PeerConfigReq(ctrl_, host_mtu);
    PeerConfigRsp(ctrl_);
    EXPECT_EQ(PeerConnReq(HID_PSM_INTERRUPT, kPeerIntr, 4), L2CAP_CONN_OK);
    intr_ = hd_cb.conn.intr_cid;
    PeerConfigReq(intr_, host_mtu);
    PeerConfigRsp(intr_);
  }
  // The offset leaves room for the lower layers' headers plus one byte for the HID header, so the
  // header can be put in front without moving the payload. The buffer goes to the send call, and
  // the tests do not free it.
  static BT_HDR* Report(UINT16 len) {
    auto* p = static_cast<BT_HDR*>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + L2CAP_MIN_OFFSET + 1 + len)));
    p->offset = L2CAP_MIN_OFFSET + 1;
    p->len = len;
    std::memset(reinterpret_cast<UINT8*>(p + 1) + p->offset, 0x5A, len);
    return p;
  }
};

TEST_F(HidDevTest, AnyHostOpensAndItsTransactionsBecomeEvents) {
  Register(kAnyHost);
  HostOpens();
  ASSERT_EQ(Events().size(), 1u);
  EXPECT_EQ(Events()[0].event, HID_DEV_EVT_OPEN);
  EXPECT_EQ(hd_cb.dev_state, HIDD_DEV_CONNECTED);
  EXPECT_TRUE(hd_cb.host_known);

  struct Row {
    const char* name;
    UINT16 channel;  // 0 control, 1 interrupt
    // The first byte carries the transaction type in its high half and the parameter in its low
    // half. In GET_REPORT, bit 3 announces a two-byte size at the end. Thus 49 03 14 00 is input
    // report 3 with size 20, while 4B 14 00 has just the size, so its id is reported as 0. 49 14
    // has one byte where two are due and is refused.
    Bytes packet;
    std::vector<DevEvent> events;
    // A refusal is a single handshake byte: 0x04 for a bad or missing parameter, 0x03 for a
    // transaction type the device does not serve. A refused packet raises no event, and an empty
    // packet gets neither event nor answer.
    std::vector<Bytes> answer;  // on the control channel
  };
  const std::vector<Row> rows = {
      {"get report, id and size", 0, {0x49, 0x03, 0x14, 0x00}, {{HID_DEV_EVT_GET_REPORT, 0x09, {0x01, 0x03}}}, {}},
      {"get report, size alone", 0, {0x4B, 0x14, 0x00}, {{HID_DEV_EVT_GET_REPORT, 0x0B, {0x03, 0x00}}}, {}},
      {"get report, size cut short", 0, {0x49, 0x14}, {}, {{0x04}}},
      {"get report, id only", 0, {0x41, 0x07}, {{HID_DEV_EVT_GET_REPORT, 0x01, {0x01, 0x07}}}, {}},
      {"get report, nothing", 0, {0x42}, {{HID_DEV_EVT_GET_REPORT, 0x02, {0x02, 0x00}}}, {}},
      {"set report", 0, {0x52, 0x01, 0x02}, {{HID_DEV_EVT_SET_REPORT, 2, {0x01, 0x02}}}, {}},
      {"get protocol", 0, {0x60}, {{HID_DEV_EVT_GET_PROTO, 0, {}}}, {}},
      {"set protocol report", 0, {0x71}, {{HID_DEV_EVT_SET_PROTO, 1, {}}}, {}},
      {"get idle", 0, {0x80}, {{HID_DEV_EVT_GET_IDLE, 0, {}}}, {}},
      {"set idle", 0, {0x90, 0x20}, {{HID_DEV_EVT_SET_IDLE, 0x20, {}}}, {}},
      {"set idle without its byte", 0, {0x90}, {}, {{0x04}}},
      {"data", 1, {0xA2, 0x01}, {{HID_DEV_EVT_DATA, 2, {0x01}}}, {}},
      {"control 6", 0, {0x16}, {}, {{0x04}}},
      {"exit suspend", 0, {0x14}, {{HID_DEV_EVT_CONTROL, 4, {}}}, {}},
      {"handshake from a host", 0, {0x00}, {}, {{0x03}}},
      {"type 2", 0, {0x20}, {}, {{0x03}}},
      {"empty", 0, {}, {}, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Both logs are emptied for each row, because the comparisons below are against the whole
    // logs.
    Events().clear();
    SentLog().clear();
    PeerSends(r.channel == 0 ? ctrl_ : intr_, r.packet);
    EXPECT_EQ(Events(), r.events);
    EXPECT_EQ(Sent(kPeerCtrl), r.answer);
  }
}

// The host configures both open channels again: each gets our answer and our own request and stays
// open without a second open event; reports are cut to the new MTU.
TEST_F(HidDevTest, ChannelsConfiguredAgainByTheHostStayOpenWithTheNewMtu) {
  Register(kAnyHost);
  HostOpens(800);
  Events().clear();
  for (const UINT16 cid : {ctrl_, intr_}) {
    // The interrupt channel is configured again while the control channel already has the new MTU,
    // so each has to cope on its own.
    const auto r = PeerReconfigures(cid, 200, sec_test::kAclHandle);
    EXPECT_EQ(r.rsp_result, L2CAP_CFG_OK) << cid;
    EXPECT_EQ(r.our_reqs, 1) << cid;
    EXPECT_TRUE(r.open) << cid;
  }
  EXPECT_TRUE(Events().empty());
  EXPECT_EQ(hd_cb.dev_state, HIDD_DEV_CONNECTED);
  SentLog().clear();
  EXPECT_EQ(HID_DevSendData(FALSE, HID_PAR_REP_TYPE_INPUT, Report(300)), HID_SUCCESS);
  std::vector<size_t> sizes;
  for (const Bytes& b : Sent(kPeerIntr)) sizes.push_back(b.size());
  // At MTU 200 the first packet holds one header byte and 199 of the 300 bytes; the remaining 101
  // and their header make 102.
  EXPECT_EQ(sizes, (std::vector<size_t>{200, 102}));
}

TEST_F(HidDevTest, AnswersAreCutToTheHostsMtuOrItsGetReportSize) {
  Register(kAnyHost);
  HostOpens(800);
  // Reduces each packet to its header byte and payload length, since the payload is a constant
  // filler.
  auto shape = [](const std::vector<Bytes>& pkts) {
    std::vector<std::pair<UINT8, size_t>> out;
    for (const Bytes& b : pkts) out.emplace_back(b[0], b.size() - 1);
    return out;
  };
  using Shape = std::vector<std::pair<UINT8, size_t>>;
  PeerSends(ctrl_, {0x49, 0x03, 0x14, 0x00});  // GET_REPORT input 3, at most 20 bytes
  SentLog().clear();
  EXPECT_EQ(HID_DevSendData(TRUE, HID_PAR_REP_TYPE_INPUT, Report(50)), HID_SUCCESS);
  // The limit of 20 includes the header byte, so 50 bytes travel as 19 + 19 + 12. The first packet
  // is DATA (0xA1), the following ones are DATC (0xB1).
  EXPECT_EQ(shape(Sent(kPeerCtrl)), (Shape{{0xA1, 19}, {0xB1, 19}, {0xB1, 12}}));
  SentLog().clear();  // the size counts once
  EXPECT_EQ(HID_DevSendData(TRUE, HID_PAR_REP_TYPE_INPUT, Report(50)), HID_SUCCESS);
  EXPECT_EQ(shape(Sent(kPeerCtrl)), (Shape{{0xA1, 50}}));
  SentLog().clear();
  EXPECT_EQ(HID_DevSendData(FALSE, HID_PAR_REP_TYPE_INPUT, Report(799)), HID_SUCCESS);
  // 799 bytes and the header fill the MTU of 800 exactly. A full packet means that more follows,
  // so an empty DATC has to mark the end.
  EXPECT_EQ(shape(Sent(kPeerIntr)), (Shape{{0xA1, 799}, {0xB1, 0}}));
  SentLog().clear();
  EXPECT_EQ(HID_DevHandShake(HID_PAR_HANDSHAKE_RSP_NOT_READY), HID_SUCCESS);
  EXPECT_EQ(Sent(kPeerCtrl), std::vector<Bytes>{{0x01}});
}

TEST_F(HidDevTest, AKnownHostOnlyAndVirtualUnplugForgetsIt) {
  Register(kPeer);
  EXPECT_EQ(hd_cb.dev_state, HIDD_DEV_NO_CONN);
  const BD_ADDR other = {0x00, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE};
  // Link() serves kPeer alone, so the stranger's link is built by hand under a handle of its own.
  IncomingLink(other, 0x0043);
  AnswerInfoReq(0x0043);
  NameComplete(other);
  btm_find_dev(other)->sm4 = BTM_SM4_KNOWN;
  // The stranger gets the same security state as the real host, so the refusal can only come from
  // its address.
  btm_find_dev(other)->sec_flags |= BTM_SEC_AUTHENTICATED | BTM_SEC_ENCRYPTED | BTM_SEC_LINK_KEY_KNOWN;
  SentLog().clear();
  Bytes req;
  Put16(req, HID_PSM_CONTROL);
  Put16(req, kPeerCtrl);
  PeerSig({{L2CAP_CMD_CONN_REQ, 5, req}}, 0x0043);
  const auto rsps = Sigs(L2CAP_CMD_CONN_RSP);
  ASSERT_EQ(rsps.size(), 1u);
  // The result follows the two channel ids in the response, hence offset 4.
  EXPECT_EQ(U16(rsps[0].data, 4), L2CAP_CONN_NO_RESOURCES);

  HostOpens();
  ASSERT_EQ(hd_cb.dev_state, HIDD_DEV_CONNECTED);
  Events().clear();
  SentLog().clear();
  PeerSends(ctrl_, {0x15});  // virtual cable unplug
  EXPECT_EQ(Events(), (std::vector<DevEvent>{{HID_DEV_EVT_CONTROL, 5, {}}}));
  // The device closes both channels itself; the host only has to answer.
  EXPECT_EQ(Sigs(L2CAP_CMD_DISC_REQ).size(), 2u);
  EXPECT_TRUE(hd_cb.host_known);  // until the channels are gone
  PeerDiscRsps();
  EXPECT_FALSE(hd_cb.host_known);
  EXPECT_EQ(Events().back(), (DevEvent{HID_DEV_EVT_CLOSE, 0, {}}));
  // With the host forgotten there is no address to page, so the connect fails at once.
  EXPECT_EQ(HID_DevConnect(), HID_ERR_HOST_UNKNOWN);

  // The unplug is done: the next host to open is kept after a plain close.
  SentLog().clear();
  // The link is still up after the unplug, so the channels are opened step by step instead of
  // through HostOpens, which would bring up a second link.
  EXPECT_EQ(PeerConnReq(HID_PSM_CONTROL, kPeerCtrl, 6), L2CAP_CONN_OK);
  ctrl_ = hd_cb.conn.ctrl_cid;
  PeerConfigReq(ctrl_, 672);
  PeerConfigRsp(ctrl_);
  EXPECT_EQ(PeerConnReq(HID_PSM_INTERRUPT, kPeerIntr, 7), L2CAP_CONN_OK);
  intr_ = hd_cb.conn.intr_cid;
  PeerConfigReq(intr_, 672);
  PeerConfigRsp(intr_);
  ASSERT_EQ(hd_cb.dev_state, HIDD_DEV_CONNECTED);
  // The host closes the interrupt channel before the control channel. In its requests the
  // destination is our CID and the source its own.
  for (const auto& [ours, theirs] : {std::pair{intr_, kPeerIntr}, std::pair{ctrl_, kPeerCtrl}}) {
    Bytes req;
    Put16(req, ours);
    Put16(req, theirs);
    Sig(L2CAP_CMD_DISC_REQ, 8, req);
  }
  EXPECT_EQ(Events().back(), (DevEvent{HID_DEV_EVT_CLOSE, 0, {}}));
  // If the unplug mark had survived the first close, this ordinary close would forget the host as
  // well.
  EXPECT_TRUE(hd_cb.host_known);
}

// A host refusing the control channel ends the try for good; the close carries the refusal's
// L2CAP result above the 0x0100 mark.
TEST_F(HidDevTest, AHostRefusingTheControlChannelClosesWithItsResult) {
  Register(kPeer);
  Link();
  ASSERT_EQ(HID_DevConnect(), HID_SUCCESS);
  const auto reqs = Sigs(L2CAP_CMD_CONN_REQ);
  ASSERT_EQ(reqs.size(), 1u);
  ASSERT_EQ(U16(reqs[0].data, 0), HID_PSM_CONTROL);
  Bytes rsp;
  Put16(rsp, 0);
  // The response must repeat our CID and the request's id, or it would not match the pending
  // request. The peer's CID is 0 because no channel came into being.
  Put16(rsp, U16(reqs[0].data, 2));
  Put16(rsp, L2CAP_CONN_NO_PSM);
  Put16(rsp, 0);
  Sig(L2CAP_CMD_CONN_RSP, reqs[0].id, rsp);
  EXPECT_EQ(Events(), (std::vector<DevEvent>{{HID_DEV_EVT_CLOSE, 0x0100 | L2CAP_CONN_NO_PSM, {}}}));
  EXPECT_EQ(hd_cb.dev_state, HIDD_DEV_NO_CONN);
  SentLog().clear();
  // Two seconds are longer than the one-second retry step of a lost host, so a scheduled retry
  // would show here.
  AdvanceSeconds(2);
  EXPECT_TRUE(Sigs(L2CAP_CMD_CONN_REQ).empty());
}

TEST_F(HidDevTest, ALostHostIsPagedSixteenTimesASecondApart) {
  Register(kPeer);
  HostOpens();
  Events().clear();
  // Reason 0x08 is a connection timeout, so the host counts as lost rather than gone on purpose,
  // and the device starts to reconnect.
  Disconnected(sec_test::kAclHandle, 0x08);
  EXPECT_EQ(hd_cb.dev_state, HIDD_DEV_CONNECTING);
  // Parameters of a Connection Complete event (code 0x03) whose first byte, status 0x04, reports a
  // page timeout.
  const Bytes page_timeout = {0x04, 0x42, 0x00, 0x55, 0x44, 0x33, 0x22, 0x11, 0x00, 0x01, 0x00};
  for (UINT32 tries = 1; tries <= 15; ++tries) {
    SCOPED_TRACE(tries);
    SentLog().clear();
    AdvanceSeconds(1);
    // Events are not cleared between rounds, so the count equals the try number and a doubled
    // event would be noticed.
    ASSERT_EQ(Events().size(), tries);
    EXPECT_EQ(Events().back(), (DevEvent{HID_DEV_EVT_RETRYING, tries, {}}));
    EXPECT_FALSE(SentCmds(kCreateConn).empty());
    // Each try has to fail before the next can be timed; this answer ends the page just sent.
    Deliver(0x03, page_timeout);
  }
  AdvanceSeconds(1);
  EXPECT_EQ(Events().back(), (DevEvent{HID_DEV_EVT_RETRYING, 16, {}}));
  Deliver(0x03, page_timeout);  // the sixteenth fails: closed, no more pages
  EXPECT_EQ(Events().back().event, HID_DEV_EVT_CLOSE);
  const size_t n = Events().size();
  SentLog().clear();
  AdvanceSeconds(3);
  EXPECT_EQ(Events().size(), n);
  EXPECT_TRUE(SentCmds(kCreateConn).empty());
}

TEST_F(HidDevTest, IdleForAMinuteAsksForSniffAndActivityRestartsTheTimer) {
  Register(kPeer);
  HostOpens();
  SentLog().clear();
  AdvanceSeconds(59);
  EXPECT_TRUE(SentCmds(kSniffMode).empty());
  AdvanceSeconds(1);
  const auto sniff = SentCmds(kSniffMode);
  // The comparison below starts at byte 3, behind the two opcode bytes and the length. Values are
  // little-endian, so 40 01 is 0x0140, or 320 slots of 0.625 ms: 200 ms.
  ASSERT_EQ(sniff.size(), 1u);
  // Handle, max 320, min 160, attempt 10, timeout 20.
  EXPECT_EQ(Bytes(sniff[0].bytes.begin() + 3, sniff[0].bytes.end()),
            (Bytes{0x42, 0x00, 0x40, 0x01, 0xA0, 0x00, 0x0A, 0x00, 0x14, 0x00}));
  EXPECT_EQ(hd_cb.conn_substate, HID_DEV_IDLE_POWER);

  // The host's own mode changes: sniff is only reported, active restarts the minute.
  Events().clear();
  // No request of our own is marked as pending, so the calls below count as changes made from
  // outside.
  hd_cb.final_pm.mode = HID_DEV_PM_NO_REQUEST;
  hidd_pm_proc_mode_change(0, BTM_PM_MD_SNIFF, 200);
  EXPECT_EQ(Events(), (std::vector<DevEvent>{{HID_DEV_EVT_MODE_CHG, BTM_PM_MD_SNIFF, {200}}}));
  hidd_pm_proc_mode_change(0, BTM_PM_MD_ACTIVE, 0);
  EXPECT_EQ(hd_cb.conn_substate, HID_DEV_ACTIVE_POWER);
  SentLog().clear();
  // Another 59 quiet seconds prove that the minute began anew with the active mode and did not run
  // on from before.
  AdvanceSeconds(59);
  EXPECT_TRUE(SentCmds(kSniffMode).empty());
  AdvanceSeconds(1);
  EXPECT_EQ(hd_cb.conn_substate, HID_DEV_IDLE_POWER);
}

TEST_F(HidDevTest, APowerRequestStoredBehindAnotherIsNoFailure) {
  Register(kPeer);
  HostOpens();
  // Another client's mode command is still out on the link when the idle minute ends.
  UINT8 other_id = 0;
  ASSERT_EQ(BTM_PmRegister(BTM_PM_REG_SET, &other_id, nullptr), BTM_SUCCESS);
  const tBTM_PM_PWR_MD sniff = {800, 400, 4, 1, BTM_PM_MD_SNIFF};
  // The controller never answers this command, so it stays outstanding and the later request of
  // the HID device has to queue behind it.
  ASSERT_EQ(BTM_SetPowerMode(other_id, kPeer, &sniff), BTM_CMD_STARTED);
  Events().clear();
  AdvanceSeconds(60);
  EXPECT_EQ(hd_cb.conn_substate, HID_DEV_IDLE_POWER);
  // A stored request still counts as made: the substate is idle, and no failure may reach the
  // application.
  for (const DevEvent& e : Events()) EXPECT_NE(e.event, HID_DEV_EVT_PM_FAILED);
}

}  // namespace
