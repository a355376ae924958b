// L2CAP's part of the light-stack synchronisation: channels handed over to the controller's light
// stack and taken back (IPC 0x9003 in vendor command 0xFC8B, byte-exact), the split of the
// controller's ACL buffers, congestion while the transport switches over UIPC channel 1.
#include <deque>

#include "l2c_fixture.h"
#include "sim/light_stack.h"
#include "stack/btm/btm_int.h"
#include "stack/btm/btm_sync.h"
#include "stack/hci/uipc.h"
#include "stack/l2cap/l2c_sync.h"

namespace l2c_test {
namespace {

using testsupport::Hex;
constexpr UINT16 kPsm = 0x1001;
constexpr UINT16 kAclBuffers = 8;

struct Report {
  UINT8 event, status;
  bool operator==(const Report& o) const { return event == o.event && status == o.status; }
};
std::ostream& operator<<(std::ostream& os, const Report& r) {
  return os << "(" << int(r.event) << ", " << int(r.status) << ")";
}

BOOLEAN OneStream(UINT8 handle, tBTM_SYNC_AVDT_STREAM* p) {
  if (handle != 1) return FALSE;
  *p = {};
  p->has_signalling = TRUE;
  p->media_lcid = 0x0041;
  p->value32 = 7;
  return TRUE;
}

class L2capSyncTest : public L2capFixture {
 public:
  void SetUp() override {
    self() = this;
    L2capFixture::SetUp();
    TheCalls() = Calls{};
    btm_sync_init();
    btm_cb.trace_level = BT_TRACE_LEVEL_DEBUG;
    l2cb.l2cap_trace_level = BT_TRACE_LEVEL_DEBUG;
    btm_sync_seams.post_to_btu = [](BT_HDR* p) { self()->posted_.push_back(p); };
    btm_sync_seams.avdt_scb_from_handle = OneStream;
    SetTraceObserver([](UINT32, const char* text) { self()->traces_.emplace_back(text); });
    l2c_link_set_xmit_window(kAclBuffers);
    cb_ = RecordingCallbacks(true);
    ASSERT_EQ(L2CA_Register(kPsm, &cb_), kPsm);
    ConnectLink();
    AnswerInfoReq();
    lcid_[0] = OpenChannel(0x0070, 1000);
    lcid_[1] = OpenChannel(0x0071, 600);
    // The controller has sent the signalling of the set-up: every buffer is free again.
    const UINT16 in_flight = static_cast<UINT16>(kAclBuffers - l2cb.controller_xmit_window);
    Deliver(0x13, {1, kHandle & 0xFF, kHandle >> 8, static_cast<UINT8>(in_flight), 0});
    ASSERT_EQ(l2cb.controller_xmit_window, kAclBuffers);
    SentLog().clear();
    answered_ = 0;
  }
  void TearDown() override {
    SetTraceObserver(nullptr);
    UIPC_SetLoopbackPeer(nullptr);
    UIPC_Close(UIPC_CH_ID_ALL);
    for (BT_HDR* p : posted_) GKI_freebuf(p);
    posted_.clear();
    L2capFixture::TearDown();
    self() = nullptr;
  }

  // A channel the peer opened, configured both ways with the peer's MTU `mtu`.
  UINT16 OpenChannel(UINT16 peer_cid, UINT16 mtu) {
    Bytes req;
    Put16(req, kPsm);
    Put16(req, peer_cid);
    PeerSig({{L2CAP_CMD_CONN_REQ, 7, req}});
    const UINT16 lcid = TheCalls().connect_ind_lcids.back();
    EXPECT_TRUE(L2CA_ConnectRsp(kPeer, 7, lcid, 0, 0));
    Bytes cfg;
    Put16(cfg, lcid);
    Put16(cfg, 0);
    cfg.insert(cfg.end(), {0x01, 0x02, static_cast<UINT8>(mtu), static_cast<UINT8>(mtu >> 8)});
    PeerSig({{L2CAP_CMD_CONFIG_REQ, 8, cfg}});
    L2C_CFG_INFO rsp{};
    EXPECT_TRUE(L2CA_ConfigRsp(lcid, &rsp));
    L2C_CFG_INFO ours{};
    EXPECT_TRUE(L2CA_ConfigReq(lcid, &ours));
    const auto sigs = SentSigs();
    Bytes cfg_rsp;
    Put16(cfg_rsp, lcid);
    Put16(cfg_rsp, 0);
    Put16(cfg_rsp, 0);
    PeerSig({{L2CAP_CMD_CONFIG_RSP, sigs.back().id, cfg_rsp}});
    EXPECT_EQ(l2cu_find_ccb_by_cid(nullptr, lcid)->chnl_state, CST_OPEN);
    SentLog().clear();
    return lcid;
  }

  // The light stack answers each 0xFC8B command in its Command Complete; messages the sync
  // posted to the BTU are handled there, until nothing moves.
  void Run() {
    for (;;) {
      const auto cmds = SentCmds(HCI_VSC_LITE_STACK_IPC);
      if (answered_ < cmds.size()) {
        const Bytes& b = cmds[answered_++].bytes;
        const UINT16 event = U16(b, 3);
        const auto answer = lite_.Answer(event, b.data() + 5, b.size() - 5);
        Bytes cc = {1, 0x8B, 0xFC, 0x00};
        if (answer) {
          Put16(cc, answer->event);
          cc.insert(cc.end(), answer->body.begin(), answer->body.end());
        }
        Deliver(0x0E, cc);
        continue;
      }
      if (!pending_cmds_.empty()) {  // HCI over IPC: the controller completes the command
        const UINT16 op = pending_cmds_.front();
        pending_cmds_.pop_front();
        Deliver(0x0E, {1, static_cast<UINT8>(op), static_cast<UINT8>(op >> 8), 0x00});
        continue;
      }
      if (posted_.empty()) break;
      BT_HDR* p = posted_.front();
      posted_.pop_front();
      btu_route_mbox0_msg(p);
    }
  }
  // Body of the n-th IPC message of `event` sent in 0xFC8B.
  Bytes IpcBody(UINT16 event, size_t n = 0) {
    size_t seen = 0;
    for (const SentPacket& s : SentCmds(HCI_VSC_LITE_STACK_IPC)) {
      if (U16(s.bytes, 3) != event) continue;
      if (seen++ == n) return Bytes(s.bytes.begin() + 5, s.bytes.end());
    }
    return {};
  }
  static void Requester(UINT8 event, UINT8 status) { self()->reports_.push_back({event, status}); }
  bool Traced(const std::string& text) {
    for (const std::string& t : traces_)
      if (t == text) return true;
    return false;
  }

  static L2capSyncTest*& self() {
    static L2capSyncTest* s = nullptr;
    return s;
  }

  L2C_REG_CBACKS cb_{};
  UINT16 lcid_[2] = {};
  sim::LightStack lite_;
  size_t answered_ = 0;
  std::deque<BT_HDR*> posted_;
  std::deque<UINT16> pending_cmds_;
  std::vector<Bytes> ipc_acl_;  // ACL data carried over IPC
  std::vector<Report> reports_;
  std::vector<std::string> traces_;
};

TEST_F(L2capSyncTest, ChannelsGoToTheLightStackAndComeBackOverTheVendorPath) {
  ASSERT_EQ(BTM_SyncStack(BTM_SYNC_OP_VSC, Requester), BTM_CMD_STARTED);
  Run();
  ASSERT_EQ(reports_, (std::vector<Report>{{BTM_SYNC_EVT_SWITCHED, 0}}));
  // Operation 5 leaves the channels alone: nobody is told of congestion.
  EXPECT_TRUE(TheCalls().congestion.empty());

  tBTM_SYNC_LAYER_PARAMS params{BTM_SYNC_OP_VSC, {lcid_[0], lcid_[1]}, {1}};
  BTM_SyncBtaRsp(0, &params);
  Run();
  // Op 0: light quota 4 (the link's high-priority share of 8), ACL size, packet-boundary flag,
  // Multi-AV levels 2/0/4, two entries {lcid, rcid, out MTU, handle, link quota, flushable}.
  Bytes expected = {0x00, 0x04, 0x00};
  Put16(expected, btu_cb.hcit_acl_data_size);
  Put16(expected, l2cb.non_flushable_pbf);
  expected.insert(expected.end(), {0x02, 0x00, 0x04, 0x02});
  for (int i = 0; i < 2; ++i) {
    Put16(expected, lcid_[i]);
    Put16(expected, static_cast<UINT16>(0x0070 + i));
    Put16(expected, i == 0 ? 1000 : 600);
    Put16(expected, kHandle);
    Put16(expected, 4);
    expected.push_back(l2cu_find_ccb_by_cid(nullptr, lcid_[i])->is_flushable ? 1 : 0);
  }
  EXPECT_EQ(Hex(IpcBody(BT_IPC_L2C_SYNC_EVT)), Hex(expected));
  EXPECT_TRUE(l2c_sync_channel_held(l2cu_find_ccb_by_cid(nullptr, lcid_[0])));
  EXPECT_TRUE(l2c_sync_channel_held(l2cu_find_ccb_by_cid(nullptr, lcid_[1])));
  EXPECT_TRUE(Traced("NumACLBuf:8, XmitWin:4, XmitWinAdj:0,FullQuota:4, LightQuota:4"));
  EXPECT_EQ(IpcBody(BT_IPC_AVDT_SYNC_EVT), (Bytes{0x08, 0x01, 0x41, 0x00, 0x07, 0x00, 0x00, 0x00}));
  EXPECT_EQ(reports_.back(), (Report{BTM_SYNC_EVT_FINISHED, 0}));
  EXPECT_EQ(btm_sync_state(), BTM_SYNC_ST_LIGHT_ACTIVE);

  reports_.clear();
  ASSERT_EQ(BTM_SyncStack(BTM_SYNC_OP_BACK_VSC, Requester), BTM_CMD_STARTED);
  Run();
  params.op = BTM_SYNC_OP_BACK_VSC;
  BTM_SyncBtaRsp(0, &params);
  Run();
  // Op 2: the light stack's quota once the link is back (none), count, the channels.
  Bytes back = {0x02, 0x00, 0x00, 0x02};
  Put16(back, lcid_[0]);
  Put16(back, lcid_[1]);
  EXPECT_EQ(Hex(IpcBody(BT_IPC_L2C_SYNC_EVT, 1)), Hex(back));
  EXPECT_EQ(IpcBody(BT_IPC_AVDT_SYNC_EVT, 1), Bytes{}) << "AVDTP has nothing to send on the way back";
  EXPECT_EQ(reports_, (std::vector<Report>{{BTM_SYNC_EVT_SWITCHED, 0},
                                           {BTM_SYNC_EVT_FINISHED, 0},
                                           {BTM_SYNC_EVT_IPC_CLOSED, 0}}));
  EXPECT_EQ(btm_sync_state(), BTM_SYNC_ST_IDLE);
  EXPECT_FALSE(l2c_sync_channel_held(l2cu_find_ccb_by_cid(nullptr, lcid_[0])));
  EXPECT_EQ(l2cb.full_stack_quota, kAclBuffers);
  EXPECT_EQ(l2cb.controller_xmit_window, kAclBuffers);

  // Data flows on both channels again.
  SentLog().clear();
  for (UINT16 lcid : lcid_) {
    auto* p = static_cast<BT_HDR*>(GKI_getbuf(BT_HDR_SIZE + 16 + 4));
    p->offset = 16;
    p->len = 4;
    EXPECT_EQ(L2CA_DataWrite(lcid, p), L2CAP_DW_SUCCESS);
  }
  EXPECT_EQ(SentData().size(), 2u);
}

TEST_F(L2capSyncTest, OneFailedChannelFailsTheSwitch) {
  lite_.script().l2c_status[lcid_[1]] = 0x03;
  ASSERT_EQ(BTM_SyncStack(BTM_SYNC_OP_VSC, Requester), BTM_CMD_STARTED);
  Run();
  tBTM_SYNC_LAYER_PARAMS params{BTM_SYNC_OP_VSC, {lcid_[0], lcid_[1]}, {}};
  BTM_SyncBtaRsp(0, &params);
  Run();
  EXPECT_TRUE(Traced("Sync Failed for lcid=" + std::to_string(lcid_[1])));
  ASSERT_FALSE(reports_.empty());
  EXPECT_EQ(reports_.back(), (Report{BTM_SYNC_EVT_FINISHED, BTM_SYNC_FAIL_LAYER_SYNC}));
  EXPECT_EQ(btm_sync_state(), BTM_SYNC_ST_IDLE);
  EXPECT_EQ(btu_cb.transport_state, BTU_FULL_STACK_ACTIVE);
}

TEST_F(L2capSyncTest, RepliesWhoseEntriesDoNotFitFailTheLayer) {
  ASSERT_EQ(BTM_SyncStack(BTM_SYNC_OP_VSC, Requester), BTM_CMD_STARTED);
  Run();
  lite_.script().silent_events.insert(BT_IPC_L2C_SYNC_EVT);
  tBTM_SYNC_LAYER_PARAMS params{BTM_SYNC_OP_VSC, {lcid_[0]}, {}};
  BTM_SyncBtaRsp(0, &params);
  Run();
  // Op 1 claiming two entries with room for one.
  Bytes reply = {0x01, 0x00, 0x00, 0x02};
  Put16(reply, lcid_[0]);
  reply.push_back(0);
  auto* p_msg = static_cast<BT_HDR*>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + reply.size())));
  *p_msg = BT_HDR{BT_IPC_L2C_SYNC_EVT, static_cast<UINT16>(reply.size()), 0, 0};
  std::memcpy(p_msg + 1, reply.data(), reply.size());
  btm_ipc_dispatch_evt(p_msg);
  Run();
  EXPECT_EQ(reports_.back(), (Report{BTM_SYNC_EVT_FINISHED, BTM_SYNC_FAIL_LAYER_SYNC}));
  EXPECT_FALSE(l2c_sync_channel_held(l2cu_find_ccb_by_cid(nullptr, lcid_[0])));
}

TEST_F(L2capSyncTest, UnknownChannelCompletesTheLayerWith10) {
  ASSERT_EQ(BTM_SyncStack(BTM_SYNC_OP_VSC, Requester), BTM_CMD_STARTED);
  Run();
  tBTM_SYNC_LAYER_PARAMS params{BTM_SYNC_OP_VSC, {0x0077}, {}};
  BTM_SyncBtaRsp(0, &params);
  Run();
  EXPECT_TRUE(IpcBody(BT_IPC_L2C_SYNC_EVT).empty());
  EXPECT_EQ(reports_.back(), (Report{BTM_SYNC_EVT_FINISHED, BTM_SYNC_FAIL_LAYER_SYNC}));
}

// The light stack behind UIPC channel 1: IPC messages answered at once, HCI commands carried over
// IPC completed by the controller afterwards.
BOOLEAN UipcPeer(const UINT8* p_msg, UINT16) {
  BT_HDR hdr;
  std::memcpy(&hdr, p_msg, BT_HDR_SIZE);
  const UINT8* p = p_msg + BT_HDR_SIZE + hdr.offset;
  if (hdr.event == BT_EVT_TO_LM_HCI_CMD) {
    L2capSyncTest::self()->pending_cmds_.push_back(static_cast<UINT16>(p[0] | (p[1] << 8)));
    return TRUE;
  }
  if (hdr.event == BT_EVT_TO_LM_HCI_ACL) {
    L2capSyncTest::self()->ipc_acl_.emplace_back(p, p + hdr.len);
    return TRUE;
  }
  auto answer = L2capSyncTest::self()->lite_.Answer(hdr.event, p, hdr.len);
  if (!answer) return TRUE;
  std::vector<UINT8> msg(BT_HDR_SIZE + answer->body.size());
  const BT_HDR rsp{answer->event, static_cast<UINT16>(answer->body.size()), 0, 0};
  std::memcpy(msg.data(), &rsp, BT_HDR_SIZE);
  std::memcpy(msg.data() + BT_HDR_SIZE, answer->body.data(), answer->body.size());
  return UIPC_LoopbackReceive(msg.data(), static_cast<UINT16>(msg.size()));
}

TEST_F(L2capSyncTest, UipcSwitchCongestsEveryChannelUntilFinished) {
  UIPC_SetLoopbackPeer(UipcPeer);
  ASSERT_EQ(BTM_SyncStack(BTM_SYNC_OP_UIPC, Requester), BTM_CMD_STARTED);
  // The switch command goes to the controller directly; it completes it.
  Run();
  const auto sw = SentCmds(HCI_VSC_TRANSPORT_SWITCH);
  ASSERT_EQ(sw.size(), 1u);
  EXPECT_EQ(Hex(sw[0].bytes), "7A FC 06 28 00 00 10 0E 00");
  EXPECT_EQ(TheCalls().congestion,
            (std::vector<std::pair<UINT16, BOOLEAN>>{{lcid_[0], TRUE}, {lcid_[1], TRUE}}));
  Deliver(0x0E, {1, 0x7A, 0xFC, 0x00});
  Run();
  ASSERT_EQ(reports_, (std::vector<Report>{{BTM_SYNC_EVT_SWITCHED, 0}}));

  tBTM_SYNC_LAYER_PARAMS params{BTM_SYNC_OP_UIPC, {lcid_[0]}, {}};
  BTM_SyncBtaRsp(0, &params);
  Run();
  EXPECT_EQ(reports_.back(), (Report{BTM_SYNC_EVT_FINISHED, 0}));
  EXPECT_EQ(btm_sync_state(), BTM_SYNC_ST_LIGHT_ACTIVE);
  EXPECT_TRUE(l2c_sync_channel_held(l2cu_find_ccb_by_cid(nullptr, lcid_[0])));
  EXPECT_EQ(TheCalls().congestion, (std::vector<std::pair<UINT16, BOOLEAN>>{
                                       {lcid_[0], TRUE}, {lcid_[1], TRUE}, {lcid_[0], FALSE}, {lcid_[1], FALSE}}));
  // The light stack was told: switching, then its transport, then active.
  std::vector<Bytes> states;
  for (const sim::IpcMessage& m : lite_.received())
    if (m.event == BT_IPC_TRANSPORT_EVT_ID) states.push_back(m.body);
  EXPECT_EQ(states, (std::vector<Bytes>{{0, 2}, {0, 4}, {0, 1}}));
}

TEST_F(L2capSyncTest, CreditsOwedToTheLightStackArePaidBeforeTheWindow) {
  // Two packets in flight on the full stack's side leave a window of 6: handing the link over
  // takes 4 buffers, so the full stack owes nothing; with 6 in flight it owes 2.
  l2cb.controller_xmit_window = 2;
  ASSERT_EQ(BTM_SyncStack(BTM_SYNC_OP_VSC, Requester), BTM_CMD_STARTED);
  Run();
  lite_.script().silent_events.insert(BT_IPC_L2C_SYNC_EVT);
  tBTM_SYNC_LAYER_PARAMS params{BTM_SYNC_OP_VSC, {lcid_[0]}, {}};
  BTM_SyncBtaRsp(0, &params);
  Run();
  EXPECT_EQ(l2cb.controller_xmit_window, 0);
  EXPECT_EQ(l2c_sync_light_xmit_quota(), 2);
  EXPECT_TRUE(Traced("NumACLBuf:8, XmitWin:0, XmitWinAdj:2,FullQuota:4, LightQuota:2"));
  // Three credits: two repay the light stack (its quota grows to 4), one widens the window.
  l2c_sync_process_xmit_window(3);
  EXPECT_EQ(l2c_sync_light_xmit_quota(), 4);
  EXPECT_EQ(l2cb.controller_xmit_window, 1);
}

TEST_F(L2capSyncTest, BurstReservationTakesFreeBuffersAndWaitsForThoseInFlight) {
  static std::vector<UINT8> reserved;
  reserved.clear();
  tL2CA_RESERVE_CMPL_CB* const done = [](UINT8 n) { reserved.push_back(n); };
  // Every buffer is free: two are set aside at once.
  EXPECT_EQ(L2CA_ReserveACLBuffer(2, done), L2CAP_RESERVE_DONE);
  EXPECT_EQ(l2c_sync_burst_reserved(), 2);
  EXPECT_EQ(l2cb.controller_xmit_window, kAclBuffers - 2);
  EXPECT_EQ(l2cb.full_stack_quota, kAclBuffers - 2);
  EXPECT_TRUE(Traced("Reserve on acl down buffer for burst buffer playback num=0, adjust=2"));
  // Five of the six in flight: three more wait for two of them.
  l2cb.controller_xmit_window = 1;
  EXPECT_EQ(L2CA_ReserveACLBuffer(3, done), L2CAP_RESERVE_PENDING);
  EXPECT_TRUE(Traced("L2CA_ReserveACLBuffer reserving is pending adjust=2"));
  EXPECT_EQ(l2cb.controller_xmit_window, 0);
  EXPECT_EQ(l2c_sync_burst_pending(), 2);
  EXPECT_EQ(l2cb.full_stack_quota, kAclBuffers - 5);
  // Credits go to the reservation first, then to the window.
  Deliver(0x13, {1, kHandle & 0xFF, kHandle >> 8, 1, 0});
  EXPECT_TRUE(reserved.empty());
  Deliver(0x13, {1, kHandle & 0xFF, kHandle >> 8, 2, 0});
  EXPECT_EQ(reserved, (std::vector<UINT8>{5}));
  EXPECT_EQ(l2c_sync_burst_pending(), 0);
  EXPECT_EQ(l2cb.controller_xmit_window, 1);
  // More than the controller can spare is refused; giving everything back restores the quota.
  EXPECT_EQ(L2CA_ReserveACLBuffer(kAclBuffers, done), L2CAP_RESERVE_FAILED);
  L2CA_UnreserveACLBuffer(5);
  EXPECT_TRUE(Traced("L2CA_UnreserveACLBuffer: burst mode reserved = 0"));
  EXPECT_EQ(l2cb.full_stack_quota, kAclBuffers);
  EXPECT_EQ(l2cb.controller_xmit_window, 6);  // two still in flight
  EXPECT_EQ(reserved.size(), 1u);
}

TEST_F(L2capSyncTest, AReservationWithoutLinksIsSetAsideAtOnceAndKeptForTheNextLink) {
  l2c_link_hci_disc_comp(kHandle, 0x13);
  ASSERT_EQ(l2cu_find_lcb_by_handle(kHandle), nullptr);
  EXPECT_EQ(L2CA_ReserveACLBuffer(3, nullptr), L2CAP_RESERVE_DONE);
  EXPECT_EQ(l2cb.controller_xmit_window, kAclBuffers - 3);
  ConnectLink();
  EXPECT_EQ(l2cb.full_stack_quota, kAclBuffers - 3);
  EXPECT_LE(l2cb.controller_xmit_window, kAclBuffers - 3);
  L2CA_UnreserveACLBuffer(3);
  EXPECT_EQ(l2cb.full_stack_quota, kAclBuffers);
}

TEST_F(L2capSyncTest, WritesWaitWhileTheTransportChangesHands) {
  UIPC_SetLoopbackPeer(UipcPeer);
  ASSERT_EQ(BTM_SyncStack(BTM_SYNC_OP_UIPC, Requester), BTM_CMD_STARTED);
  Run();
  ASSERT_FALSE(l2c_sync_host_may_send());
  // Every channel was told to hold its writes: one written anyway is taken, and waits.
  auto* p_sdu = static_cast<BT_HDR*>(GKI_getbuf(BT_HDR_SIZE + L2CAP_MIN_OFFSET + 4));
  *p_sdu = BT_HDR{0, 4, L2CAP_MIN_OFFSET, 0};
  EXPECT_EQ(L2CA_DataWrite(lcid_[1], p_sdu), L2CAP_DW_CONGESTED);
  EXPECT_TRUE(SentData().empty());
  Deliver(0x0E, {1, 0x7A, 0xFC, 0x00});
  Run();
  tBTM_SYNC_LAYER_PARAMS params{BTM_SYNC_OP_UIPC, {lcid_[0]}, {}};
  BTM_SyncBtaRsp(0, &params);
  Run();
  ASSERT_TRUE(l2c_sync_host_may_send());
  AdvanceSeconds(L2CAP_LINK_FLOW_CONTROL_TOUT);
  // HCI runs over IPC now: the packet goes to the light stack, not to the HCI task.
  EXPECT_TRUE(SentData().empty());
  ASSERT_EQ(ipc_acl_.size(), 1u);
  EXPECT_EQ(U16(ipc_acl_[0], 6), 0x0071);
}

}  // namespace
}  // namespace l2c_test
