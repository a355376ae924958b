// The transport against the simulated driver and controller: the stack's own send path and
// readers carry commands and events, start-up's fallback to the second instance, and a driver
// that stops answering.
#include "sim/hub.h"
#include "stack/hci/hci_transport.h"
#include "transport_fixture.h"

namespace hcit_test {
namespace {

// The hub holds two simulated controllers with default profiles, index 0 behind PORT=USB0 and
// index 1 behind PORT=USB1. Each test gets a fresh hub, so faults set on one do not carry over.
class TransportSimTest : public TransportTest {
 protected:
  void SetUp() override {
    TransportTest::SetUp();
    hub_ = std::make_unique<sim::Hub>(std::vector<sim::Profile>{sim::DefaultProfile(), sim::DefaultProfile()});
    hub_->InstallInProcessBackend();
  }
  void TearDown() override {
    // The port has to close while the hub still exists, because its reader threads have reads
    // waiting in the hub's backend.
    bte_hci_transport_close();
    hub_.reset();
    TransportTest::TearDown();
  }

  void StartTasks() {
    // BTU comes first because the HCI task signals HCISU_STARTED_EVT to it on starting.
    StartBtu();
    ASSERT_EQ(GKI_create_task(bte_hcisu_task, HCISU_TASK, "HCI", nullptr, 0), GKI_SUCCESS);
  }

  void SendCommand(UINT16 opcode, const Bytes& params = {}) {
    bte_hcisu_send(MakeBuf(0, HciCommand(opcode, params)), BT_EVT_TO_LM_HCI_CMD);
  }

  std::unique_ptr<sim::Hub> hub_;
};

TEST_F(TransportSimTest, CommandsAndEventsRoundTrip) {
  ASSERT_EQ(open_comm("PORT=USB0"), "");
  StartTasks();
  SendCommand(0x0C03);  // Reset
  ASSERT_TRUE(AwaitReceived(1));
  EXPECT_EQ(Received()[0].event, BT_EVT_TO_BTU_HCI_EVT);
  // Command Complete: 4 parameter bytes, one command credit, opcode 0x0C03 low byte first, status
  // 0.
  EXPECT_EQ(Received()[0].bytes, (Bytes{0x0E, 0x04, 0x01, 0x03, 0x0C, 0x00}));

  SendCommand(0x1005);  // Read Buffer Size
  // The count is cumulative, so 2 means the Reset reply plus this one.
  ASSERT_TRUE(AwaitReceived(2));
  const Bytes e = Received()[1].bytes;
  ASSERT_GE(e.size(), 8u);
  EXPECT_EQ(e[0], 0x0E);
  EXPECT_EQ(e[3] | (e[4] << 8), 0x1005);
  EXPECT_EQ(e[5], 0x00);
  EXPECT_TRUE(Eventually([] { return GKI_is_idle() != FALSE; }));
}

TEST_F(TransportSimTest, AbsentFirstInstanceFallsBackToSecond) {
  hub_->driver_faults(0).absent = true;
  hub_->driver_faults(1).hardware_id = u"USB\\VID_D02E&PID_2009";
  // This vendor ID makes the open sequence send the 4-byte 0xFC3B command. Cut one byte short, it
  // is traced, yet the open still succeeds.
  hub_->driver_faults(1).short_write = 1;
  EXPECT_EQ(open_comm("PORT=USB0"), "open_comm: PORT=USB0    success: 0");
  ASSERT_EQ(open_comm("PORT=USB1"), "");
  UINT32 vid = 0, pid = 0;
  app_get_usb_vid_pid(&vid, &pid);
  EXPECT_EQ(vid, 0xD02Eu);
  EXPECT_EQ(pid, 0x2009u);
  const std::string trace = Trace();
  EXPECT_NE(trace.find("Unable to open USB device \\\\.\\DZUSB-0."), std::string::npos);
  EXPECT_NE(trace.find("only wrote 3 out of 4 bytes"), std::string::npos);  // the 0xFC3B command
}

TEST_F(TransportSimTest, DriverThatStopsAnsweringStopsReaders) {
  ASSERT_EQ(open_comm("PORT=USB0"), "");
  auto* port = static_cast<HCIPort_USB*>(bte_hci_transport_port());
  // On the event read this error marks the device as lost; on the ACL read it would merely be
  // retried.
  hub_->FailNextEventRead(0, os::kDriverErrorInvalidParameter);
  ASSERT_TRUE(Eventually([&] { return port->stopped(); }));
  EXPECT_NE(Trace().find("USB device stopped responding."), std::string::npos);
  bte_hci_transport_close();
  EXPECT_EQ(bte_hci_transport_port(), nullptr);
}

}  // namespace
}  // namespace hcit_test
