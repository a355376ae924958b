// Transport selection and the HCI services task: open_comm over the scripted driver, and every
// outgoing packet through bte_hcisu_send, task 1 and the USB port.
#include "stack/hci/hci_transport.h"
#include "transport_fixture.h"

namespace hcit_test {
namespace {

class HcisuTest : public TransportTest {
 protected:
  void TearDown() override {
    bte_hci_transport_close();
    bte_hcisu_select(nullptr, nullptr);
    TransportTest::TearDown();
  }

  void StartHciTask() {
    ASSERT_EQ(GKI_create_task(bte_hcisu_task, HCISU_TASK, "HCI", nullptr, 0), GKI_SUCCESS);
  }

  std::vector<FakeDevice::Write> AwaitWrites(UINT32 code, size_t count) {
    Eventually([&] { return device(0).WritesOf(code).size() >= count; });
    return device(0).WritesOf(code);
  }
};

TEST_F(HcisuTest, OpenCommSelectsAndReportsPorts) {
  device(0).absent = true;
  EXPECT_EQ(open_comm("PORT=USB0"), "open_comm: PORT=USB0    success: 0");
  EXPECT_EQ(bte_hci_transport_port(), nullptr);

  // Start-up's fallback text opens the second instance.
  EXPECT_EQ(open_comm("port=usb1"), "");
  EXPECT_EQ(bte_hci_transport_cfg().port_number, 1);
  EXPECT_NE(bte_hci_transport_port(), nullptr);
  EXPECT_EQ(device(1).WritesOf(os::kUsbIoctlStart).size(), 1u);
  UINT32 vid = 0x1111, pid = 0x2222;
  app_get_usb_vid_pid(&vid, &pid);
  EXPECT_EQ(vid, 0x0A12u);
  EXPECT_EQ(pid, 0x0001u);

  EXPECT_EQ(open_comm("PORT=COM3 BAUDRATE=921600 HWFLOWCONTROL=1"),
            "Failed to parse communication parameters PORT=COM3 BAUDRATE=921600 HWFLOWCONTROL=1");
  // A COM transport parses, but no COM port is registered in this build.
  EXPECT_EQ(open_comm("Port=COM3 BAUDRATE=115200 HWFLOWCONTROL=1"),
            "open_comm: Port=COM3 BAUDRATE=115200 HWFLOWCONTROL=1    success: 0");
  EXPECT_EQ(bte_hci_transport_cfg().port_type, HCIT_PORT_COM);
  vid = 0x1111;
  app_get_usb_vid_pid(&vid, &pid);
  EXPECT_EQ(vid, 0x1111u);  // no USB port open
  EXPECT_TRUE(device(1).closed());
}

TEST_F(HcisuTest, TaskWritesEveryPacketAndHandsBackRest) {
  ASSERT_EQ(open_comm("PORT=USB0"), "");
  StartBtu();
  StartHciTask();
  ASSERT_TRUE(Eventually([&] { return (btu_events() & HCISU_STARTED_EVT) != 0; }));

  bte_hcisu_send(MakeBuf(0, {0x03, 0x0C, 0x00}), BT_EVT_TO_LM_HCI_CMD);
  auto cmds = AwaitWrites(os::kUsbIoctlWriteCommand, 1);
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(cmds[0].bytes, (Bytes{0x03, 0x0C, 0x00}));

  bte_hcisu_send(MakeBuf(0, AclPacket(0x2001, 1500), 8), BT_EVT_TO_LM_HCI_ACL);
  bte_hcisu_send(MakeBuf(0, AclPacket(0x2040, 36)), BT_EVT_TO_LM_HCI_ACL | HCIT_CTRL_ID_LE);
  auto acl = AwaitWrites(os::kUsbIoctlWriteAcl, 5);
  ASSERT_EQ(acl.size(), 5u);
  const size_t sizes[] = {676, 676, 160, 31, 13};
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(acl[i].bytes.size(), sizes[i]) << i;

  BT_HDR* p_seg = MakeBuf(0, AclPacket(0x2001, 1500), 8);
  p_seg->layer_specific = 1;
  bte_hcisu_send(p_seg, BT_EVT_TO_LM_HCI_ACL);
  ASSERT_TRUE(AwaitReceived(1));
  EXPECT_EQ(Received()[0].event, HCIT_EVT_L2C_SEG_XMIT);
  EXPECT_EQ(Received()[0].bytes.size(), 1504u - 672u);
  EXPECT_EQ(device(0).WritesOf(os::kUsbIoctlWriteAcl).size(), 6u);
}

TEST_F(HcisuTest, AmpPacketsAreDropped) {
  ASSERT_EQ(open_comm("PORT=USB0"), "");
  StartHciTask();
  bte_hcisu_send(MakeBuf(0, AclPacket(0x2001, 10)), BT_EVT_TO_LM_HCI_ACL | 2);
  bte_hcisu_send(MakeBuf(0, {0x03, 0x0C, 0x00}), BT_EVT_TO_LM_HCI_CMD);
  AwaitWrites(os::kUsbIoctlWriteCommand, 1);
  EXPECT_TRUE(device(0).WritesOf(os::kUsbIoctlWriteAcl).empty());
  EXPECT_NE(Trace().find("HCIS: AMP not included. Discarding AMP message."), std::string::npos);
  EXPECT_TRUE(Eventually([] { return GKI_poolinuse(0) == 0; }));
}

BT_HDR* g_ipc_buf = nullptr;
BOOLEAN OverIpc() { return TRUE; }
void CaptureIpc(BT_HDR* p_buf) { g_ipc_buf = p_buf; }
int g_disp_calls = 0;
void CountDisp(BT_HDR*, UINT8 is_rcvd) {
  EXPECT_EQ(is_rcvd, FALSE);
  ++g_disp_calls;
}

// Over IPC the packet goes to the light stack's channel, after the decoder saw it.
TEST_F(HcisuTest, HciOverIpcGoesToUipc) {
  HCIT_RegisterHciOverIpc(OverIpc, CaptureIpc);
  HCIT_RegisterDecoders(nullptr, nullptr, CountDisp, nullptr);
  g_ipc_buf = nullptr;
  g_disp_calls = 0;
  BT_HDR* p_buf = MakeBuf(0, AclPacket(0x2001, 10));
  bte_hcisu_send(p_buf, BT_EVT_TO_LM_HCI_ACL);
  EXPECT_EQ(g_ipc_buf, p_buf);
  EXPECT_EQ(g_disp_calls, 1);
  GKI_freebuf(p_buf);
}

// The exports of features this system does not have answer TRUE where they answer at all, so a
// caller (the COM port's wake check among them) goes on.
TEST(HcisuExports, StandInsAnswerTrue) {
  EXPECT_TRUE(HCILP_WakeupBTDevice());
  EXPECT_TRUE(BTM_IsPowerManagerOn());
  EXPECT_TRUE(HID_UCDFindDevHdl());
  EXPECT_TRUE(SMP_IsLeScSuppLocally());
  UINT8 out = 0;
  EXPECT_TRUE(BTSIM_GetConfig(5, &out));
  EXPECT_EQ(out, 1);
  EXPECT_TRUE(BTSIM_GetConfig(4, nullptr));
  EXPECT_FALSE(BTSIM_GetConfig(6, &out));
}

}  // namespace
}  // namespace hcit_test
