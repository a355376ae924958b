// The USB port against a scripted driver: open sequence, readers and deliverers, the SCO path,
// a driver that stops answering, and Close.
#include <atomic>

#include "transport_fixture.h"

namespace hcit_test {
namespace {

// Setup Synchronous Connection: handle, bandwidths, latency, voice setting, retransmission, types.
Bytes SetupSync(UINT32 bandwidth, UINT16 voice) {
  Bytes p = {0x01, 0x00};
  for (int i = 0; i < 2; ++i) {
    for (int s = 0; s < 32; s += 8) p.push_back(static_cast<UINT8>(bandwidth >> s));
  }
  p.insert(p.end(), {0x0A, 0x00, static_cast<UINT8>(voice), static_cast<UINT8>(voice >> 8), 0x01, 0x3F, 0x00});
  return HciCommand(0x0428, p);
}

Bytes SyncConnComplete(UINT8 status, UINT16 handle) {
  return {0x2C, 0x11, status, static_cast<UINT8>(handle), static_cast<UINT8>(handle >> 8),
          1, 2, 3, 4, 5, 6, 0x02, 0x0C, 0x06, 0x3C, 0x00, 0x3C, 0x00, 0x02};
}

Bytes DisconnectionComplete(UINT16 handle) {
  return {0x05, 0x04, 0x00, static_cast<UINT8>(handle), static_cast<UINT8>(handle >> 8), 0x13};
}

class UsbPortTest : public TransportTest {
 protected:
  void TearDown() override {
    port_.reset();
    TransportTest::TearDown();
  }

  void OpenPort(int n = 0) {
    port_ = std::make_unique<HCIPort_USB>();
    ASSERT_TRUE(port_->Open(0, n, 0));
  }

  void SendCommand(const Bytes& cmd) { port_->Send(MakeBuf(BT_EVT_TO_LM_HCI_CMD, cmd)); }

  bool AwaitWrite(UINT32 code, size_t count = 1) {
    return Eventually([&] { return device(0).WritesOf(code).size() >= count; });
  }

  std::unique_ptr<HCIPort_USB> port_;
};

TEST_F(UsbPortTest, OpenReadsHardwareIdAndStartsDriver) {
  device(0).hardware_id = u"usb\\vid_d02e&pid_2009&rev_0112";
  OpenPort();
  EXPECT_EQ(port_->device_name(), "\\\\.\\DZUSB-0");
  EXPECT_EQ(port_->vendor_id(), 0xD02Eu);
  EXPECT_EQ(port_->product_id(), 0x2009u);
  const auto writes = device(0).Writes();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].code, os::kUsbIoctlWriteCommand);
  EXPECT_EQ(writes[0].bytes, (Bytes{0x3B, 0xFC, 0x01, 0x00}));
  EXPECT_EQ(writes[1].code, os::kUsbIoctlStart);

  // Commands and events share one write code; ACL and SCO have their own.
  EXPECT_EQ(port_->write_codes().cmd, 0x222278u);
  EXPECT_EQ(port_->write_codes().evt, 0x222278u);
  EXPECT_EQ(port_->write_codes().acl, 0x222274u);
  EXPECT_EQ(port_->write_codes().sco, 0x2222B8u);
}

TEST_F(UsbPortTest, OtherControllersGetNoVendorCommandAndOpenFailuresReport) {
  OpenPort();
  EXPECT_EQ(device(0).WritesOf(os::kUsbIoctlWriteCommand).size(), 0u);
  port_.reset();

  HCIPort_USB wrong_type;
  EXPECT_FALSE(wrong_type.Open(1, 0, 0));
  device(1).absent = true;
  HCIPort_USB absent;
  EXPECT_FALSE(absent.Open(0, 1, 0));
  EXPECT_FALSE(absent.IsOpen());
  const std::string trace = Trace();
  EXPECT_NE(trace.find("Unsupported USB type 1."), std::string::npos);
  EXPECT_NE(trace.find("Unable to open USB device \\\\.\\DZUSB-1."), std::string::npos);
}

// Received packets reach mailbox 0 of the BTU task; once posted, the port reports idle again.
TEST_F(UsbPortTest, ReadersPostEventsAndAclToBtu) {
  StartBtu();
  OpenPort();
  device(0).PushEvent({0x0E, 0x04, 0x01, 0x03, 0x0C, 0x00});
  device(0).PushAcl({0x01, 0x20, 0x02, 0x00, 0xAA, 0xBB});
  ASSERT_TRUE(AwaitReceived(2));
  auto received = Received();
  std::sort(received.begin(), received.end(), [](const Packet& a, const Packet& b) { return a.event < b.event; });
  EXPECT_EQ(received[0].event, BT_EVT_TO_BTU_HCI_EVT);
  EXPECT_EQ(received[0].bytes, (Bytes{0x0E, 0x04, 0x01, 0x03, 0x0C, 0x00}));
  EXPECT_EQ(received[1].event, BT_EVT_TO_BTU_HCI_ACL);
  EXPECT_EQ(received[1].bytes, (Bytes{0x01, 0x20, 0x02, 0x00, 0xAA, 0xBB}));
  EXPECT_TRUE(Eventually([] { return GKI_is_idle() != FALSE; }));
}

// L2CAP decides per ACL packet; the reader holds the stack lock while it asks.
BT_HDR* DropHandle9(BT_HDR* p_buf) {
  EXPECT_EQ(GKI_release_stack_lock(), 1u) << "reassembly runs under the stack lock";
  GKI_restore_stack_lock(1);
  if ((reinterpret_cast<UINT8*>(p_buf + 1) + p_buf->offset)[0] == 0x09) {
    GKI_freebuf(p_buf);
    return nullptr;
  }
  return p_buf;
}

TEST_F(UsbPortTest, AclPassesReassemblyUnderStackLock) {
  HCIT_RegisterReassembly(DropHandle9, nullptr);
  StartBtu();
  OpenPort();
  device(0).PushAcl({0x09, 0x20, 0x01, 0x00, 0x01});
  device(0).PushAcl({0x01, 0x20, 0x01, 0x00, 0x02});
  ASSERT_TRUE(AwaitReceived(1));
  EXPECT_TRUE(Eventually([] { return GKI_is_idle() != FALSE; }));
  const auto received = Received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].bytes[0], 0x01);
}

TEST_F(UsbPortTest, SyncLinkStartsScoPathAndSplitsReadBlocks) {
  StartBtu();
  OpenPort();
  SendCommand(SetupSync(8000, 0x0060));
  device(0).PushEvent(SyncConnComplete(0, 0x0006));
  ASSERT_TRUE(AwaitWrite(os::kUsbIoctlScoStart));
  EXPECT_EQ(device(0).WritesOf(os::kUsbIoctlScoStart)[0].bytes, (Bytes{0x06, 0x00, 48}));
  EXPECT_TRUE(Eventually([&] { return port_->sco_path_running(); }));
  EXPECT_EQ(port_->sco_frag_size(), 48);
  EXPECT_EQ(port_->sco_handle(), 0x0006);

  // 8 packets of 60 bytes with an empty packet among them: 8 buffers of 63, in order.
  Bytes block;
  for (UINT8 i = 0; i < 8; ++i) {
    if (i == 3) block.insert(block.end(), {0x06, 0x00, 0x00});
    block.insert(block.end(), {0x06, 0x00, 60});
    block.resize(block.size() + 60, i);
  }
  device(0).PushScoBlock(block);
  ASSERT_TRUE(AwaitReceived(9));
  std::vector<Packet> sco;
  for (const Packet& p : Received()) {
    if (p.event == BT_EVT_TO_BTU_HCI_SCO) sco.push_back(p);
  }
  ASSERT_EQ(sco.size(), 8u);
  for (UINT8 i = 0; i < 8; ++i) {
    ASSERT_EQ(sco[i].bytes.size(), 63u);
    EXPECT_EQ(sco[i].bytes[3], i);
  }
  EXPECT_NE(Trace().find("sco frame error len 0"), std::string::npos);

  device(0).PushEvent(DisconnectionComplete(0x0006));
  ASSERT_TRUE(AwaitWrite(os::kUsbIoctlScoStop));
  EXPECT_EQ(device(0).WritesOf(os::kUsbIoctlScoStop)[0].bytes, (Bytes{0x06, 0x00}));
  EXPECT_TRUE(Eventually([&] { return !port_->sco_path_running(); }));
  EXPECT_EQ(port_->sco_handle(), HCIT_NO_SCO_HANDLE);
}

TEST_F(UsbPortTest, WideBandSpeechDoublesTransferSizeUntilDisconnection) {
  StartBtu();
  OpenPort();
  SendCommand(SetupSync(8000, 0x0060));
  SendCommand(HciCommand(0xFC7E, {0x01, 0x02, 0x00}));
  EXPECT_EQ(HCIT_GetVoiceRate(), 16000u);
  device(0).PushEvent(SyncConnComplete(0, 0x0007));
  ASSERT_TRUE(AwaitWrite(os::kUsbIoctlScoStart));
  EXPECT_EQ(device(0).WritesOf(os::kUsbIoctlScoStart)[0].bytes, (Bytes{0x07, 0x00, 96}));

  device(0).PushEvent(DisconnectionComplete(0x0007));
  ASSERT_TRUE(AwaitWrite(os::kUsbIoctlScoStop));
  EXPECT_TRUE(Eventually([] { return HCIT_GetVoiceRate() == 8000u; }));

  // A failed link starts nothing; a disconnection of another handle stops nothing.
  device(0).PushEvent(SyncConnComplete(0x0D, 0x0008));
  device(0).PushEvent(DisconnectionComplete(0x0001));
  ASSERT_TRUE(AwaitReceived(4));
  EXPECT_EQ(device(0).WritesOf(os::kUsbIoctlScoStart).size(), 1u);
  EXPECT_EQ(device(0).WritesOf(os::kUsbIoctlScoStop).size(), 1u);
}

// A transfer size above 255 cannot go to the driver; the send path takes the largest fragment a
// SCO header can say instead of keeping the previous link's size.
TEST_F(UsbPortTest, TransferSizeAbove255FollowsTheLink) {
  StartBtu();
  OpenPort();
  SendCommand(SetupSync(8000, 0x0060));
  device(0).PushEvent(SyncConnComplete(0, 0x0006));
  ASSERT_TRUE(AwaitWrite(os::kUsbIoctlScoStart));
  EXPECT_TRUE(Eventually([&] { return port_->sco_frag_size() == 48; }));
  device(0).PushEvent(DisconnectionComplete(0x0006));
  ASSERT_TRUE(AwaitWrite(os::kUsbIoctlScoStop));

  SendCommand(SetupSync(65000, 0x0060));  // (3 x 65000 + 999) / 1000 = 195, twice for 16-bit input
  device(0).PushEvent(SyncConnComplete(0, 0x0007));
  ASSERT_TRUE(AwaitReceived(3));
  EXPECT_TRUE(Eventually([&] { return port_->sco_frag_size() == 255; }));
  EXPECT_EQ(device(0).WritesOf(os::kUsbIoctlScoStart).size(), 1u);
}

struct VoiceCase {
  const char* name;
  Bytes command;
  UINT32 transfer_size;
};

class ScoParamTest : public UsbPortTest, public ::testing::WithParamInterface<VoiceCase> {};

TEST_P(ScoParamTest, CommandsSetTransferSize) {
  OpenPort();
  SendCommand(GetParam().command);
  EXPECT_EQ(HCIT_ScoTransferSize(), GetParam().transfer_size) << GetParam().name;
}

Bytes EnhancedSetup(UINT32 bandwidth, UINT8 air_format, UINT8 input_format, UINT8 sample_bits, UINT8 pcm) {
  Bytes p(59, 0);
  for (int s = 0; s < 32; s += 8) {
    p[2 + s / 8] = static_cast<UINT8>(bandwidth >> s);
    p[6 + s / 8] = static_cast<UINT8>(bandwidth >> s);
  }
  p[10] = air_format;
  p[32] = input_format;
  p[42] = sample_bits;
  p[46] = pcm;
  return HciCommand(0x043D, p);
}

INSTANTIATE_TEST_SUITE_P(
    Voice, ScoParamTest,
    ::testing::Values(
        VoiceCase{"cvsd 16-bit linear", SetupSync(8000, 0x0060), 48},
        VoiceCase{"8-bit input", SetupSync(8000, 0x0040), 24},
        VoiceCase{"transparent air", SetupSync(8000, 0x0063), 24},
        VoiceCase{"voice setting only", HciCommand(0x0C26, {0x60, 0x00}), 48},
        VoiceCase{"add sco", HciCommand(0x0407, {0x01, 0x00, 0xE0, 0x00}), 24},
        VoiceCase{"enhanced cvsd linear", EnhancedSetup(8000, 0x02, 0x04, 16, 2), 48},
        VoiceCase{"enhanced transparent", EnhancedSetup(8000, 0x03, 0x04, 16, 2), 24},
        // Nothing set yet: a size far beyond what the driver takes.
        VoiceCase{"truncated command", Bytes{0x28, 0x04, 0x11, 0x01}, (3ull * 0xFFFFFFFFu + 999) / 1000}));

std::atomic<UINT32> g_lost_calls{0};
std::atomic<UINT32> g_lost_error{0};
void RecordLost(UINT32 error) {
  ++g_lost_calls;
  g_lost_error = error;
}

// The errors that say the device is gone stop every reader, and the stack hears of it once per
// open: 87 on the event read (the driver stopped answering) and the removal errors on any read.
TEST_F(UsbPortTest, DeviceGoneStopsAllReadersAndIsReportedOnce) {
  struct Case {
    UINT32 acl_error;
    UINT32 event_error;
  };
  const Case cases[] = {
      {0, os::kDriverErrorInvalidParameter},
      {0, os::kDriverErrorDeviceNotConnected},
      {os::kDriverErrorDeviceNotConnected, 0},
      {os::kDriverErrorDeviceRemoved, 0},
      {0, os::kDriverErrorNoSuchDevice},
      {os::kDriverErrorDevNotExist, 0},
      // Both readers at once: still one report.
      {os::kDriverErrorDeviceNotConnected, os::kDriverErrorDeviceNotConnected},
  };
  HCIT_RegisterDeviceLost(RecordLost);
  StartBtu();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "ACL " << c.acl_error << ", event " << c.event_error);
    g_lost_calls = 0;
    OpenPort();
    ASSERT_TRUE(Eventually([&] { return device(0).ReadsInFlight() == 2; }));
    if (c.acl_error != 0) device(0).FailNextAclRead(c.acl_error);
    if (c.event_error != 0) device(0).FailNextEventRead(c.event_error);
    ASSERT_TRUE(Eventually([&] { return port_->stopped() && g_lost_calls == 1; }));
    // A reader that saw nothing leaves when its read times out.
    clock_.Advance(HCIT_USB_READ_TIMEOUT_MS);
    EXPECT_TRUE(Eventually([&] { return device(0).ReadsInFlight() == 0; }));
    EXPECT_EQ(g_lost_calls, 1u);
    EXPECT_EQ(g_lost_error, c.event_error != 0 ? c.event_error : c.acl_error);
    EXPECT_NE(Trace().find("USB device stopped responding."), std::string::npos);
    EXPECT_TRUE(port_->Close());
    port_.reset();
  }
}

// Any other read failure is retried; the trace gets it at most once a second.
TEST_F(UsbPortTest, OtherReadFailuresAreRetriedAndTracedOnceASecond) {
  constexpr UINT32 kGenFailure = 31;
  constexpr int kFailures = 153;
  HCIT_RegisterDeviceLost(RecordLost);
  g_lost_calls = 0;
  StartBtu();
  OpenPort();
  ASSERT_TRUE(Eventually([&] { return device(0).ReadsInFlight() == 2; }));
  // 87 on the ACL read is not taken for a lost device.
  device(0).FailNextAclRead(os::kDriverErrorInvalidParameter, 3);
  device(0).FailNextEventRead(kGenFailure, kFailures - 3);
  // Each failure pauses its reader for 10 ms.
  while (device(0).failed_reads() < kFailures) {
    ASSERT_TRUE(Eventually([&] { return clock_.Waiters() > 0; }));
    clock_.AdvanceToNextDeadline();
  }
  EXPECT_FALSE(port_->stopped());
  EXPECT_EQ(g_lost_calls, 0u);
  const std::string trace = Trace();
  uint64_t lines = 0;
  for (size_t at = trace.find("read failed"); at != std::string::npos;
       at = trace.find("read failed", at + 1)) {
    ++lines;
  }
  // At least 1.5 s of failures: the first one, and one for each second since.
  EXPECT_GE(lines, 2u) << trace;
  EXPECT_LE(lines, 1 + clock_.NowMs() / 1000) << trace;
  EXPECT_NE(trace.find("USB event read failed (error 31)"), std::string::npos) << trace;
  // The readers still read.
  device(0).PushEvent({0x0E, 0x04, 0x01, 0x03, 0x0C, 0x00});
  EXPECT_TRUE(Eventually([&] {
    clock_.AdvanceToNextDeadline();
    return Received().size() == 1;
  }));
  EXPECT_TRUE(port_->Close());
}

// Close with no SCO link: the stop control goes out while the device is open, and every reader
// and deliverer (the SCO reader included, which waits for a path) is joined.
TEST_F(UsbPortTest, CloseSendsStopAndJoinsEveryThread) {
  OpenPort();
  ASSERT_TRUE(Eventually([&] { return device(0).ReadsInFlight() == 2; }));
  EXPECT_TRUE(port_->Close());
  EXPECT_TRUE(device(0).closed());
  EXPECT_EQ(device(0).ReadsInFlight(), 0);
  const auto writes = device(0).Writes();
  ASSERT_FALSE(writes.empty());
  EXPECT_EQ(writes.back().code, os::kUsbIoctlStop);
  EXPECT_FALSE(port_->IsOpen());

  // Sends after Close are freed, not written.
  port_->Send(MakeBuf(BT_EVT_TO_LM_HCI_CMD, {0x03, 0x0C, 0x00}));
  EXPECT_EQ(device(0).Writes().size(), writes.size());
  EXPECT_EQ(GKI_poolinuse(0), 0);
}

}  // namespace
}  // namespace hcit_test
