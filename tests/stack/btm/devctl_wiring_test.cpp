// Device control wired to the ACL link layer, L2CAP and the transport: the controller's buffer
// answer gives one number to all of them, so a long payload leaves in fragments whose headers
// announce what they carry and whose count stays within the controller's buffers.
#include <gtest/gtest.h>

#include "devctl_fixture.h"
#include "stack/btm/btm_acl.h"
#include "stack/btm/btm_acl_seams.h"
#include "stack/hci/hci_port.h"
#include "stack/hci/hci_seams.h"
#include "stack/btu/hcimsgs.h"
#include "stack/l2cap/l2c_api.h"

namespace devctl_test {
namespace {

// A port that writes nowhere: it records each device write and what it hands back to the stack.
class RecordingPort : public HCIPort {
 public:
  bool IsOpen() const override { return true; }
  bool WriteDevice(UINT32, const UINT8* p, UINT16 count) override {
    writes.push_back(Bytes(p, p + count));
    return true;
  }
  void SendToStack(BT_HDR* p_buf) override {
    handed_back.push_back(p_buf->len);
    GKI_freebuf(p_buf);
  }
  std::vector<Bytes> writes;
  std::vector<UINT16> handed_back;
};

class WiringTest : public DevctlFixture {
 protected:
  WiringTest() { leave_out_ = 0; }
};

struct WiringCase {
  const char* name;
  std::function<sim::Profile()> profile;
  UINT16 pkt_size;
  UINT16 credits;
  size_t fragments;  // of a 1500-byte payload that leave at once
};

class WiringSizeTest : public WiringTest, public ::testing::WithParamInterface<WiringCase> {};

TEST_P(WiringSizeTest, OneBufferAnswerSizesTransportAndL2cap) {
  const WiringCase& c = GetParam();
  Start(c.profile());
  l2c_init();
  Pump();
  ASSERT_TRUE(BTM_IsDeviceUp());
  EXPECT_EQ(BTU_AclPktSize(), c.pkt_size);
  EXPECT_EQ(btm_acl_seams.btm_acl_buf_count(), c.credits);
  EXPECT_EQ(btm_acl_seams.btm_local_hci_version(), controller_->profile().hci_version);
  EXPECT_EQ(btm_acl_seams.btm_local_features(0)[0], controller_->profile().features[0][0]);

  // The transport fragments to BTU_AclPktSize; the first header is the one L2CAP writes from the
  // same controller data size, and L2CAP lets at most its credit count of fragments go at once.
  HCIT_RegisterPktSizes(BTU_AclPktSize, BTU_BleAclPktSize);
  constexpr UINT16 kPayload = 1500;
  constexpr UINT16 kHandle = 0x0042;
  const UINT16 data_size = btu_cb.hcit_acl_data_size;
  auto* p_buf = static_cast<BT_HDR*>(GKI_getbuf(BT_HDR_SIZE + 8 + 4 + kPayload));
  ASSERT_NE(p_buf, nullptr);
  p_buf->event = BT_EVT_TO_LM_HCI_ACL;
  p_buf->offset = 8;
  p_buf->len = 4 + kPayload;
  const UINT16 needed = static_cast<UINT16>((kPayload + data_size - 1) / data_size);
  p_buf->layer_specific = needed < c.credits ? needed : c.credits;
  UINT8* p = reinterpret_cast<UINT8*>(p_buf + 1) + p_buf->offset;
  const UINT16 first_len = kPayload < data_size ? kPayload : data_size;
  p[0] = static_cast<UINT8>(kHandle);
  p[1] = static_cast<UINT8>((kHandle >> 8) | 0x20);
  p[2] = static_cast<UINT8>(first_len);
  p[3] = static_cast<UINT8>(first_len >> 8);
  for (UINT16 i = 0; i < kPayload; ++i) p[4 + i] = static_cast<UINT8>(i);

  RecordingPort port;
  port.Send(p_buf);
  ASSERT_EQ(port.writes.size(), c.fragments);
  size_t carried = 0;
  for (const Bytes& w : port.writes) {
    ASSERT_GE(w.size(), 4u);
    EXPECT_LE(w.size(), c.pkt_size);
    EXPECT_EQ(static_cast<size_t>(w[2] | (w[3] << 8)), w.size() - 4);  // header announces its payload
    carried += w.size() - 4;
  }
  if (c.fragments < needed) {
    ASSERT_EQ(port.handed_back.size(), 1u);  // the rest waits for the controller's credits
    EXPECT_EQ(port.handed_back[0], kPayload - carried + 4);
  } else {
    EXPECT_EQ(carried, kPayload);
  }
}

const WiringCase kWiringCases[] = {
    {"Acl1021x8", [] { return sim::DefaultProfile(); }, 1025, 8, 2},
    {"Acl192x1", [] { return sim::SmallBufferProfile(); }, 196, 1, 1},
};
INSTANTIATE_TEST_SUITE_P(Profiles, WiringSizeTest, ::testing::ValuesIn(kWiringCases),
                         [](const ::testing::TestParamInfo<WiringCase>& info) { return info.param.name; });

// The controller-vendor extension reaches the link records of the ACL layer and L2CAP: a new link
// asks for its vendor features and BTM_ReadBPCSFeatureBits gives them back; a link's priority goes
// to the controller, L2CAP keeps it, and a role change tells the controller again.
class WiredLinkTest : public WiringTest {
 protected:
  // Lets the air run and both hosts take every event, for `ms` of air time.
  void Run(uint64_t ms) {
    for (uint64_t t = 0; t < ms; t += 10) {
      air_.RunFor(10);
      Pump();
      for (const Bytes& cmd : peer_cmds_) peer_->HostWrite(sim::kH4Command, cmd.data(), cmd.size());
      peer_cmds_.clear();
    }
  }
  // A peer that scans for pages and accepts them (its host answers on the next turn, as a host
  // would).
  void AddPeer() {
    peer_ = &air_.AddController(sim::DefaultProfile());
    peer_->SetHostSink([this](uint8_t type, const std::vector<uint8_t>& e) {
      if (type != sim::kH4Event || e.size() < 8 || e[0] != 0x04) return;
      Bytes accept = {0x09, 0x04, 0x07};
      accept.insert(accept.end(), e.begin() + 2, e.begin() + 8);
      accept.push_back(0x01);  // stay slave
      peer_cmds_.push_back(accept);
    });
    peer_cmds_.push_back({0x1A, 0x0C, 0x01, 0x02});
  }
  void TearDown() override {
    if (peer_ != nullptr) peer_->SetHostSink(nullptr);
    WiringTest::TearDown();
  }

  sim::Controller* peer_ = nullptr;
  std::vector<Bytes> peer_cmds_;
};

TEST_F(WiredLinkTest, VendorLinkFeaturesAndAclPriorityReachTheLink) {
  Start(sim::DefaultProfile());
  l2c_init();
  Pump();
  ASSERT_TRUE(BTM_IsDeviceUp());
  AddPeer();
  Run(100);
  // This controller's answer carries no bits: give the link some, as a vendor controller would.
  rewrite_ = [](Bytes& e) {
    if (e.size() >= 12 && e[0] == 0x0E && e[3] == 0xF5 && e[4] == 0xFC && e[5] == 0x00) {
      e[8] = 0x78;
      e[9] = 0x56;
      e[10] = 0x34;
      e[11] = 0x12;
    }
  };
  const BD_ADDR peer_addr = {0xC0, 0xDE, 0x00, 0x00, 0x00, 0x02};
  EXPECT_EQ(BTM_ReadBPCSFeatureBits(peer_addr), 0u);
  EXPECT_FALSE(L2CA_SetAclPriority(peer_addr, L2CAP_PRIORITY_HIGH));  // no link yet
  ASSERT_TRUE(L2CA_Ping(peer_addr, [](UINT16) {}));
  Run(3000);
  ASSERT_TRUE(BTM_IsAclConnectionUp(peer_addr, BT_TRANSPORT_BR_EDR));
  const UINT16 handle = BTM_GetHCIConnHandle(peer_addr, BT_TRANSPORT_BR_EDR);
  const Bytes handle_bytes = {static_cast<UINT8>(handle), static_cast<UINT8>(handle >> 8)};
  ASSERT_EQ(SentCommands(0xFCF5).size(), 1u);
  EXPECT_EQ(SentCommands(0xFCF5)[0], handle_bytes);
  EXPECT_EQ(BTM_ReadBPCSFeatureBits(peer_addr), 0x12345678u);

  EXPECT_TRUE(L2CA_SetAclPriority(peer_addr, L2CAP_PRIORITY_HIGH));
  EXPECT_TRUE(L2CA_SetAclPriority(peer_addr, L2CAP_PRIORITY_HIGH));  // no change: nothing sent
  EXPECT_FALSE(L2CA_SetAclPriorityExt(peer_addr, L2CAP_PRIORITY_HIGH, 3));
  Run(100);
  UINT16 got_handle = 0;
  UINT8 priority = 0;
  ASSERT_TRUE(l2cu_get_acl_priority(peer_addr, &got_handle, &priority));
  EXPECT_EQ(priority, L2CAP_PRIORITY_HIGH);
  ASSERT_EQ(SentCommands(0xFC57).size(), 1u);
  EXPECT_EQ(SentCommands(0xFC57)[0], (Bytes{handle_bytes[0], handle_bytes[1], 1}));

  ASSERT_TRUE(btsnd_hcic_switch_role(peer_addr, 1));  // become slave
  Run(500);
  EXPECT_EQ(SentCommands(0xFC57).size(), 2u);
}

}  // namespace
}  // namespace devctl_test
