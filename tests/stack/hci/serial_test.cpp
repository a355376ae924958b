// The serial transports on recording stand-ins: the byte queue and the speed table, the COM port's
// line settings and H4 framing both ways, USERIAL's ports, controls and configuration errors, the
// serial transport set, the baud-rate switch and the line-speed switch of the transport state.
#include <cstdio>

#include "fake_serial.h"
#include "os/sync.h"
#include "stack/btu/btm_vsc.h"
#include "stack/btu/btu.h"
#include "stack/btu/btu_seams.h"
#include "stack/hci/data_queue.h"
#include "stack/hci/hci_serial.h"
#include "stack/hci/hci_transport.h"
#include "stack/hci/hcisu_h4.h"
#include "stack/hci/uart_port.h"
#include "stack/hci/userial.h"
#include "tests/support/sent_packets.h"
#include "transport_fixture.h"

namespace hcit_test {
namespace {

using testsupport::Cat;

// Drives the serial code of the HCI layer from both ends: a test acts as the stack above and,
// through a fake COM device, as the controller below. Bytes pushed into the fake come back as
// received messages, as USERIAL events or from USERIAL_Read, while writes, line settings, purges
// and escapes are recorded on the device for checking. SerialTest opens the COM port by a text
// such as kCom3, SerialSetTest selects the H4 transport set over a mapped USERIAL port, and
// SerialBtuTest captures commands and answers them itself. Tests that receive packets start the
// BTU and then the HCI task before pushing any bytes.
constexpr char kCom3[] = "PORT=COM3 BAUDRATE=115200 HWFLOWCONTROL=1";

// Base fixture for the tests that need a port. ports_ supplies the fake devices, and TearDown()
// closes whatever a test left open, so a test may end early on a failed ASSERT without closing its
// ports itself.
class SerialTest : public TransportTest {
 protected:
  // Sums the buffers in use over all GKI pools. The stack may hold buffers of its own, so tests
  // compare the sum with one taken earlier rather than with zero.
  static int BuffersInUse() {
    int n = 0;
    for (UINT8 pool = 0; pool < GKI_NUM_TOTAL_BUF_POOLS; ++pool) n += GKI_poolinuse(pool);
    return n;
  }
  void SetUp() override {
    TransportTest::SetUp();
    // The ports' pauses are a few milliseconds of real time; nothing here waits for a time-out.
    os::SetClock(nullptr);
    hci_serial_install();
  }
  // Order matters: a port that closes gives its held writes back to the GKI pools, so USERIAL and
  // the transport are closed before GKI_shutdown(). The base class, set up first, is torn down
  // last.
  void TearDown() override {
    USERIAL_Reset();
    bte_hci_transport_close();
    // SerialSetTest selects a configuration that is a member of the fixture, so the selection is
    // cleared while that object still exists.
    bte_hcisu_select(nullptr, nullptr);
    GKI_shutdown();
    hcisu_h4_reset();
    btu_seams_reset();
    TransportTest::TearDown();
  }

  // Creates the HCI task, then waits until its started event shows up in btu_events(), so bytes
  // pushed or packets sent afterwards meet a running task. Both callers run StartBtu() first. A
  // failed ASSERT in here ends only this helper, not the test that called it.
  void StartHciTask() {
    ASSERT_EQ(GKI_create_task(bte_hcisu_task, HCISU_TASK, "HCI", nullptr, 0), GKI_SUCCESS);
    ASSERT_TRUE(Eventually([&] { return (btu_events() & HCISU_STARTED_EVT) != 0; }));
  }

  // Searches the whole trace written so far, so a text left by an earlier step of the same test
  // also counts as a match.
  bool Traced(const std::string& text) { return Trace().find(text) != std::string::npos; }

  // Gives null when the open transport is not a UART port. Callers dereference the result
  // directly, so they call it only after a successful open_comm() on a COM port, and fetch it anew
  // after each reopening.
  HCIPort_UART* ComPort() { return dynamic_cast<HCIPort_UART*>(bte_hci_transport_port()); }

  // Fake devices by COM number; a number that was not added cannot be opened, which the failure
  // tests rely on. As a member it outlives TearDown(), so the ports are closed while their devices
  // still exist.
  FakeSerialPorts ports_;
};

// ----- Byte queue and speed table ----------------------------------------------------------------

TEST(DataQueueTest, StoresWhatFitsAndWraps) {
  DataQueue q;
  // A chunk size of 0 is expected to become a quarter of the capacity: 8 / 4 = 2 here, and 4096 /
  // 4 = 1024 for the default capacity below.
  DataQueueInit(&q, 8, 0);
  EXPECT_EQ(q.chunk_size, 2u);
  const UINT8 six[] = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(DataQueueAddBytes(&q, 6, six), 6u);
  const UINT8 five[] = {7, 8, 9, 10, 11};
  // Six of the eight places are taken, so only 7 and 8 go in. An add that does not fit stores the
  // leading part and returns its length instead of failing.
  EXPECT_EQ(DataQueueAddBytes(&q, 5, five), 2u);
  EXPECT_EQ(DataQueueAddBytes(&q, 1, five), 0u);  // full

  UINT8 out[8] = {};
  EXPECT_EQ(DataQueueGetBytes(&q, 5, out), 5u);
  EXPECT_EQ(Bytes(out, out + 5), (Bytes{1, 2, 3, 4, 5}));
  EXPECT_EQ(DataQueueAddBytes(&q, 5, five), 5u);  // wraps at the end of the ring
  EXPECT_EQ(DataQueueGetBytes(&q, 8, out), 8u);
  // The three bytes left from before (6, 7, 8) come out ahead of the five added across the end of
  // the ring (7 to 11), so wrapping keeps the order.
  EXPECT_EQ(Bytes(out, out + 8), (Bytes{6, 7, 8, 7, 8, 9, 10, 11}));

  // A capacity of 0 asks for the default size.
  DataQueueInit(&q, 0, 0);
  EXPECT_EQ(q.capacity, 4096u);
  EXPECT_EQ(q.chunk_size, 1024u);
  // A chunk larger than the queue is cut down to the capacity, here from 64 to 16.
  DataQueueInit(&q, 16, 64);
  EXPECT_EQ(q.chunk_size, 16u);
}

TEST(UserialSpeedTest, IndexesAndSpeeds) {
  EXPECT_EQ(USERIAL_GetBaud(115200), 7);
  EXPECT_EQ(USERIAL_GetBaud(921600), 10);
  // 14400 has an index, 16, but looking up index 16 below gives 0, so the two lookups are not
  // inverses for this speed.
  EXPECT_EQ(USERIAL_GetBaud(14400), 16);
  EXPECT_EQ(USERIAL_GetLineSpeed(0), 300u);
  EXPECT_EQ(USERIAL_GetLineSpeed(15), 4000000u);
  EXPECT_EQ(USERIAL_GetLineSpeed(16), 0u);
}

// ----- COM port -----------------------------------------------------------------------------------

TEST_F(SerialTest, ComPortSetsUpTheLine) {
  for (int flow : {1, 0}) {
    SCOPED_TRACE(flow);
    FakeSerialDevice& dev = ports_.Add(3);
    char text[80];
    std::snprintf(text, sizeof text, "PORT=COM3 BAUDRATE=115200 HWFLOWCONTROL=%d", flow);
    // open_comm() returns an empty text on success and a message otherwise, as the COM9 case at
    // the end shows.
    ASSERT_EQ(open_comm(text), "");
    const os::SerialSettings& s = dev.settings;
    EXPECT_EQ(s.baud, 115200u);
    EXPECT_EQ(s.byte_size, 8);
    EXPECT_EQ(s.parity, os::SerialParity::kNone);
    EXPECT_EQ(s.stop_bits, os::SerialStopBits::kOne);
    EXPECT_TRUE(s.binary);
    EXPECT_FALSE(s.outx_dsr_flow);
    EXPECT_FALSE(s.dsr_sensitivity);
    EXPECT_EQ(s.dtr, os::SerialDtr::kEnable);
    // In Win32 terms the XON limit counts bytes held and the XOFF limit bytes still free. With the
    // 4096-byte input queue checked below, the sender is held off at about 4096 - 1365 = 2731
    // bytes and let go again near 2730.
    EXPECT_EQ(s.xon_lim, 2730);
    EXPECT_EQ(s.xoff_lim, 1365);
    EXPECT_FALSE(s.outx);
    EXPECT_FALSE(s.inx);
    EXPECT_FALSE(s.abort_on_error);
    // The HWFLOWCONTROL value decides both directions together: with 1, RTS follows the input
    // queue and CTS gates output; with 0, RTS is simply on and CTS is ignored.
    EXPECT_EQ(s.rts, flow ? os::SerialRts::kHandshake : os::SerialRts::kEnable);
    EXPECT_EQ(s.outx_cts_flow, flow == 1);
    EXPECT_EQ(dev.in_queue, 4096u);
    EXPECT_EQ(dev.out_queue, 4096u);
    EXPECT_EQ(dev.event_mask, os::kSerialEvRxChar);
    // The maximum read interval with both read totals at zero makes a Win32 read return at once
    // with whatever has arrived. Zero write totals mean that writes have no time-out.
    EXPECT_EQ(dev.timeouts.read_interval, os::kSerialMaxDword);
    EXPECT_EQ(dev.timeouts.read_total_multiplier + dev.timeouts.read_total_constant +
                  dev.timeouts.write_total_multiplier + dev.timeouts.write_total_constant,
              0u);
    ASSERT_FALSE(dev.purges.empty());
    // Both queues are emptied before anything else is purged, so bytes left from earlier use of
    // the line cannot be taken for the start of a packet. Later purges are not restricted here.
    EXPECT_EQ(dev.purges.front(), os::kSerialPurgeRxClear | os::kSerialPurgeTxClear);
    EXPECT_EQ(ComPort()->current_speed_index.load(), 7u);
    // Closing inside the loop frees COM3 for the second round, which opens it with the other flow
    // setting.
    bte_hci_transport_close();
    EXPECT_FALSE(dev.open);
  }
  // COM9 was never added to ports_, so the open fails, and the returned text repeats the
  // configuration it was given.
  EXPECT_EQ(open_comm("PORT=COM9 BAUDRATE=115200 HWFLOWCONTROL=0"),
            "open_comm: PORT=COM9 BAUDRATE=115200 HWFLOWCONTROL=0    success: 0");
  EXPECT_TRUE(Traced("Unable to open COM9."));
}

TEST_F(SerialTest, ComPortFramesH4BothWays) {
  FakeSerialDevice& dev = ports_.Add(3);
  ASSERT_EQ(open_comm(kCom3), "");
  StartBtu();
  StartHciTask();

  // One packet a byte at a time, then two packets in one block.
  const Bytes reset_done = {0x04, 0x0E, 0x04, 0x01, 0x03, 0x0C, 0x00};
  // 0x04 marks an event, 0x0E is its code and the next 0x04 its parameter length, so the packet is
  // complete only at the seventh byte. The reader has to keep its place between reads, and hands
  // the packet on without the type byte.
  for (UINT8 b : reset_done) dev.PushRx({b});
  ASSERT_TRUE(AwaitReceived(1));
  EXPECT_EQ(Received()[0].event, BT_EVT_TO_BTU_HCI_EVT);
  EXPECT_EQ(Received()[0].bytes, Bytes(reset_done.begin() + 1, reset_done.end()));
  // The ACL length field 03 00 promises three data bytes. The reader must carry on in the same
  // block after the event ends, which brings the count of received packets to three.
  dev.PushRx(Cat({reset_done, {0x02, 0x01, 0x20, 0x03, 0x00, 0xA, 0xB, 0xC}}));
  ASSERT_TRUE(AwaitReceived(3));
  EXPECT_EQ(Received()[2].event, BT_EVT_TO_BTU_HCI_ACL);
  EXPECT_EQ(Received()[2].bytes, (Bytes{0x01, 0x20, 0x03, 0x00, 0xA, 0xB, 0xC}));

  // A line error is traced flag by flag and the port reads on.
  dev.PushLineErrors(os::kSerialErrFrame | os::kSerialErrBreak);
  dev.PushRx(reset_done);
  ASSERT_TRUE(AwaitReceived(4));
  // The traced value is the OR of both flags: 0x0008 for framing and 0x0010 for break give 0x0018.
  // Overrun was not set, so it must not be named.
  EXPECT_TRUE(Traced("Type of Comm Error:0x0018"));
  EXPECT_TRUE(Traced("CE_BREAK:   The hardware detected a break condition."));
  EXPECT_TRUE(Traced("CE_FRAME:   The hardware detected a framing error."));
  EXPECT_FALSE(Traced("CE_OVERRUN"));

  // Commands and ACL, built at offset 0 or with room in front, leave with their type byte, each
  // packet in one write: a bridge that passes each write on as it comes may hand the far end a
  // lone type byte, which an H4 reader need not wait out (btvirt's stops reading for good).
  dev.ClearWritten();
  bte_hcisu_send(MakeBuf(0, {0x03, 0x0C, 0x00}), BT_EVT_TO_LM_HCI_CMD);
  bte_hcisu_send(MakeBuf(0, {0x01, 0x20, 0x01, 0x00, 0x55}, 8), BT_EVT_TO_LM_HCI_ACL);
  bte_hcisu_send(MakeBuf(0, {0x01, 0x20, 0x01, 0x00, 0x66}), BT_EVT_TO_LM_HCI_ACL);
  const Bytes expected = {0x01, 0x03, 0x0C, 0x00, 0x02, 0x01, 0x20, 0x01,
                          0x00, 0x55, 0x02, 0x01, 0x20, 0x01, 0x00, 0x66};
  ASSERT_TRUE(Eventually([&] { return dev.Written().size() >= expected.size(); }));
  EXPECT_EQ(dev.Written(), expected);
  // One type byte is added to each packet: 3 + 1 = 4 for the command and 5 + 1 = 6 for each ACL
  // packet. The byte stream alone would look the same if a type byte left in a write of its own.
  EXPECT_EQ(dev.WriteSizes(), (std::vector<uint32_t>{4, 6, 6}));
  bte_hci_transport_close();
  EXPECT_FALSE(dev.open);
}

// Every change of the line starts from what the port set, not from what the device reads back:
// Wine's port reads XonLim/XoffLim back as 10/10 and RTS handshake as RTS on, and a change made on
// top of that read would lose the flow control and the limits.
TEST_F(SerialTest, LineChangesKeepWhatTheDeviceDoesNotReadBack) {
  FakeSerialDevice& dev = ports_.Add(3);
  dev.wine_read_back = true;
  ASSERT_EQ(open_comm(kCom3), "");
  // Passes a copy of the data to the control call and returns it, so reads use the returned copy
  // and writes ignore it.
  auto ioctl = [](UINT8 op, tUSERIAL_IOCTL_DATA d = {}) {
    USERIAL_Ioctl(USERIAL_HCI_PORT, op, &d);
    return d;
  };
  // Looks at the settings last applied to the device rather than at what it reads back, since with
  // wine_read_back the two differ.
  auto expect_flow_kept = [&](const char* after) {
    SCOPED_TRACE(after);
    EXPECT_EQ(dev.settings.xon_lim, HCIT_UART_XON_LIM);
    EXPECT_EQ(dev.settings.xoff_lim, HCIT_UART_XOFF_LIM);
    EXPECT_EQ(dev.settings.rts, os::SerialRts::kHandshake);
    EXPECT_TRUE(dev.settings.outx_cts_flow);
  };
  tUSERIAL_IOCTL_DATA d{};
  d.baud = USERIAL_BAUD_921600;
  ioctl(USERIAL_OP_BAUD_WR, d);
  EXPECT_EQ(dev.settings.baud, 921600u);
  expect_flow_kept("speed");
  d.fmt = USERIAL_STOPBITS_2 | USERIAL_PARITY_EVEN | USERIAL_DATABITS_8;
  ioctl(USERIAL_OP_FMT_WR, d);
  EXPECT_EQ(dev.settings.parity, os::SerialParity::kEven);
  expect_flow_kept("format");
  // This device reads RTS handshake back as plain RTS on, yet the flow control must still be
  // reported as hardware.
  EXPECT_EQ(ioctl(USERIAL_OP_FC_RD).fc, USERIAL_FC_HW);
  EXPECT_EQ(ioctl(USERIAL_OP_BAUD_RD).baud, USERIAL_BAUD_921600);
  // Sleep mode 1 applies the RTS setting passed with it, so handshake is given here to keep the
  // flow control that expect_flow_kept() checks.
  const tHCIT_UART_LP_PARAMS cts_sleep = {HCIT_UART_SLEEP_CTS, static_cast<UINT8>(os::SerialRts::kHandshake)};
  ASSERT_EQ(ComPort()->LpConfigure(&cts_sleep), 1u);
  expect_flow_kept("sleep mode 1");
  EXPECT_EQ(dev.settings.baud, 921600u);
}

// Sleep modes 1 (the controller wakes the host with CTS), 4 (RTS cleared) and 9 (woken by received
// bytes): each sets the line up for its way of waking, and from then on the port holds every write
// until the controller is awake, then writes them in their order; writes still held when the port
// closes are freed.
TEST_F(SerialTest, SleepModesHoldWritesUntilTheControllerWakes) {
  // One row per sleep mode, with what the line must look like afterwards: the comm events waited
  // for, the escapes sent and the RTS setting.
  struct Case {
    UINT8 mode;
    uint32_t event_mask;
    std::vector<uint32_t> escapes;
    os::SerialRts rts;
  };
  // All rows are configured with RTS toggle, but only the CTS mode takes it over. The other two
  // keep the handshake that kCom3 set, whatever the parameter says.
  const Case cases[] = {
      {HCIT_UART_SLEEP_CTS, os::kSerialEvRxChar | os::kSerialEvCts, {}, os::SerialRts::kToggle},
      {HCIT_UART_SLEEP_DTR, os::kSerialEvRxChar, {os::kSerialClrRts}, os::SerialRts::kHandshake},
      {HCIT_UART_SLEEP_RX, os::kSerialEvRxChar, {}, os::SerialRts::kHandshake},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    FakeSerialDevice& dev = ports_.Add(3);
    dev.modem_lines = true;
    // Cleared before the port opens, so the comparison below covers the escapes of the opening and
    // of LpConfigure() together.
    dev.escapes.clear();
    ASSERT_EQ(open_comm(kCom3), "");
    HCIPort_UART* port = ComPort();
    // With no sleep mode set a write may go out at once. Once a mode is configured the same call
    // returns false, and writes are held.
    EXPECT_TRUE(port->LpWakeForTx(nullptr));
    // A mode the port does not know is refused with 0 and leaves sleeping switched off.
    const tHCIT_UART_LP_PARAMS unknown = {7, 0};
    EXPECT_EQ(port->LpConfigure(&unknown), 0u);
    EXPECT_EQ(port->sleep_mode(), HCIT_UART_SLEEP_NONE);

    const tHCIT_UART_LP_PARAMS params = {c.mode, static_cast<UINT8>(os::SerialRts::kToggle)};
    ASSERT_EQ(port->LpConfigure(&params), 1u);
    EXPECT_EQ(port->sleep_mode(), c.mode);
    EXPECT_EQ(dev.event_mask, c.event_mask);
    EXPECT_EQ(dev.escapes, c.escapes);
    EXPECT_EQ(dev.settings.rts, c.rts);
    EXPECT_FALSE(port->LpWakeForTx(nullptr));

    const int before = BuffersInUse();
    dev.ClearWritten();
    // The temporary Bytes is gone when the statement ends, so a held write must keep a copy. The
    // two copies show up as two more GKI buffers in use.
    ASSERT_TRUE(port->WriteDevice(HCIT_TYPE_COMMAND, Bytes{0x01, 0x03, 0x0C, 0x00}.data(), 4));
    ASSERT_TRUE(port->WriteDevice(HCIT_TYPE_ACL_DATA, Bytes{0x02, 0x01, 0x20}.data(), 3));
    EXPECT_TRUE(dev.Written().empty());
    EXPECT_EQ(BuffersInUse(), before + 2);
    port->LpWake();
    EXPECT_EQ(dev.Written(), (Bytes{0x01, 0x03, 0x0C, 0x00, 0x02, 0x01, 0x20}));
    EXPECT_EQ(BuffersInUse(), before);

    // LpWake() released only the writes held at that time; this later one is held again and takes
    // a buffer.
    ASSERT_TRUE(port->WriteDevice(HCIT_TYPE_COMMAND, Bytes{0x01, 0x03, 0x0C, 0x00}.data(), 4));
    EXPECT_EQ(BuffersInUse(), before + 1);
    bte_hci_transport_close();
    EXPECT_EQ(BuffersInUse(), before);
    // Still the 4 + 3 = 7 bytes written at the wake: closing frees the held command without
    // sending it.
    EXPECT_EQ(dev.Written().size(), 7u);
  }
}

// ----- USERIAL ------------------------------------------------------------------------------------

std::vector<std::pair<tUSERIAL_PORT, UINT8>> g_userial_events;
// Guards g_userial_events, because events can arrive from a port while the test thread is polling
// the list.
os::Mutex g_userial_mu;
void RecordUserial(tUSERIAL_PORT port, UINT8 event, tUSERIAL_EVT_DATA*) {
  std::lock_guard<os::Mutex> lock(g_userial_mu);
  g_userial_events.emplace_back(port, event);
}
// Searches all events since the list was last cleared, so a hit does not prove that the event is
// new.
bool UserialEventSeen(tUSERIAL_PORT port, UINT8 event) {
  std::lock_guard<os::Mutex> lock(g_userial_mu);
  for (auto& e : g_userial_events)
    if (e.first == port && e.second == event) return true;
  return false;
}

// Eight data bits, no parity, one stop bit and no flow control. A port opened with it leaves RTS
// disabled.
constexpr tUSERIAL_OPEN_CFG kCfg115200 = {USERIAL_DATABITS_8 | USERIAL_PARITY_NONE | USERIAL_STOPBITS_1,
                                          USERIAL_BAUD_115200, USERIAL_FC_NONE, 0};

TEST_F(SerialTest, UserialRefusesConflictingAndUnmappedPorts) {
  ports_.Add(3);
  ports_.Add(5);
  ASSERT_EQ(open_comm(kCom3), "");

  // COM3 already belongs to the HCI transport opened above, so the conflict is found although no
  // other USERIAL port is open.
  USERIAL_MapPort(USERIAL_PORT_1, 3);
  USERIAL_Open(USERIAL_PORT_1, &kCfg115200, RecordUserial);
  EXPECT_FALSE(USERIAL_IsOpen(USERIAL_PORT_1));
  EXPECT_TRUE(Traced("Error: USERIAL_PORT_1 and HCI are both mapped to COM3."));

  USERIAL_MapPort(USERIAL_PORT_2, 5);
  USERIAL_MapPort(USERIAL_PORT_4, 5);
  // The first port to open wins COM5. Mapping two ids to one number is accepted, and the conflict
  // is reported only when the second one opens.
  USERIAL_Open(USERIAL_PORT_2, &kCfg115200, RecordUserial);
  USERIAL_Open(USERIAL_PORT_4, &kCfg115200, RecordUserial);
  EXPECT_TRUE(USERIAL_IsOpen(USERIAL_PORT_2));
  EXPECT_FALSE(USERIAL_IsOpen(USERIAL_PORT_4));
  EXPECT_TRUE(Traced("Error: USERIAL_PORT_2 and USERIAL_PORT_4 are both mapped to COM5."));

  USERIAL_Open(USERIAL_PORT_6, &kCfg115200, RecordUserial);
  EXPECT_FALSE(USERIAL_IsOpen(USERIAL_PORT_6));
  EXPECT_TRUE(Traced("USERIAL_PORT_6 is mapped to no COM port."));

  // No COM8 device exists yet, so this open gets past the mapping checks and fails at the device
  // itself.
  USERIAL_MapPort(USERIAL_PORT_7, 8);
  USERIAL_Open(USERIAL_PORT_7, &kCfg115200, RecordUserial);
  EXPECT_FALSE(USERIAL_IsOpen(USERIAL_PORT_7));
  EXPECT_TRUE(Traced("Error: Unable to open COM8."));
  // The port freed its COM number: another id may take it.
  USERIAL_MapPort(USERIAL_PORT_6, 8);
  // The device has to exist now; otherwise this open would fail as the last one did and show
  // nothing about who holds the number.
  ports_.Add(8);
  USERIAL_Open(USERIAL_PORT_6, &kCfg115200, RecordUserial);
  EXPECT_TRUE(USERIAL_IsOpen(USERIAL_PORT_6));
}

TEST_F(SerialTest, UserialReadsWritesAndReportsThroughItsAlias) {
  FakeSerialDevice& dev = ports_.Add(4);
  // The list is global and would still hold events from an earlier test in the same process.
  g_userial_events.clear();
  USERIAL_MapPort(USERIAL_HCI_PORT, 4);
  USERIAL_Open(USERIAL_HCI_PORT, &kCfg115200, RecordUserial);
  USERIAL_Open(USERIAL_IPC_ALIAS_PORT, &kCfg115200, RecordUserial);
  ASSERT_TRUE(USERIAL_IsOpen(USERIAL_HCI_PORT));
  EXPECT_EQ(dev.settings.baud, 115200u);
  EXPECT_EQ(dev.settings.rts, os::SerialRts::kDisable);

  dev.PushRx({1, 2, 3});
  ASSERT_TRUE(Eventually([&] { return UserialEventSeen(USERIAL_HCI_PORT, USERIAL_RX_READY_EVT); }));
  UINT8 buf[8] = {};
  // Both ids draw on one receive stream: this read takes 1 and 2, and the read through the alias
  // gets the 3 that is left.
  EXPECT_EQ(USERIAL_Read(USERIAL_HCI_PORT, buf, 2), 2);
  EXPECT_EQ(USERIAL_Read(USERIAL_IPC_ALIAS_PORT, buf + 2, 8), 1);
  EXPECT_EQ(Bytes(buf, buf + 3), (Bytes{1, 2, 3}));
  // An empty queue gives 0 at once instead of waiting for data.
  EXPECT_EQ(USERIAL_Read(USERIAL_HCI_PORT, buf, 8), 0);

  EXPECT_EQ(USERIAL_Write(USERIAL_IPC_ALIAS_PORT, buf, 3), 3);
  EXPECT_EQ(dev.Written(), (Bytes{1, 2, 3}));
  // Checked without polling, so the event must have been raised by the time USERIAL_Write()
  // returns.
  EXPECT_TRUE(UserialEventSeen(USERIAL_HCI_PORT, USERIAL_TX_DONE_EVT));
  EXPECT_EQ(USERIAL_Write(USERIAL_PORT_1, buf, 3), 0);  // not open

  // While HCI runs over IPC, port 2 reports as its alias.
  HCIT_RegisterHciOverIpc([]() -> BOOLEAN { return TRUE; }, nullptr);
  // The earlier receive event was recorded under USERIAL_HCI_PORT, so it cannot satisfy the wait
  // for the alias below.
  dev.PushRx({4});
  ASSERT_TRUE(Eventually([&] { return UserialEventSeen(USERIAL_IPC_ALIAS_PORT, USERIAL_RX_READY_EVT); }));

  USERIAL_Close(USERIAL_IPC_ALIAS_PORT);  // the alias closes nothing
  EXPECT_TRUE(USERIAL_IsOpen(USERIAL_HCI_PORT));
  USERIAL_Close(USERIAL_HCI_PORT);
  EXPECT_FALSE(USERIAL_IsOpen(USERIAL_HCI_PORT));
  EXPECT_FALSE(dev.open);
}

TEST_F(SerialTest, UserialControlsTheLine) {
  FakeSerialDevice& dev = ports_.Add(6);
  USERIAL_MapPort(USERIAL_PORT_1, 6);
  USERIAL_Open(USERIAL_PORT_1, &kCfg115200, RecordUserial);
  ASSERT_TRUE(USERIAL_IsOpen(USERIAL_PORT_1));
  auto ioctl = [](UINT8 op, tUSERIAL_IOCTL_DATA d = {}) {
    USERIAL_Ioctl(USERIAL_PORT_1, op, &d);
    return d;
  };

  // Drops any purge made while opening, so that the list holds just the three flushes.
  dev.purges.clear();
  ioctl(USERIAL_OP_FLUSH);
  ioctl(USERIAL_OP_FLUSH_RX);
  ioctl(USERIAL_OP_FLUSH_TX);
  EXPECT_EQ(dev.purges, (std::vector<uint32_t>{os::kSerialPurgeRxClear | os::kSerialPurgeTxClear,
                                                os::kSerialPurgeRxClear, os::kSerialPurgeTxClear}));
  ioctl(USERIAL_OP_BREAK_ON);
  EXPECT_TRUE(dev.break_on);
  ioctl(USERIAL_OP_BREAK_OFF);
  EXPECT_FALSE(dev.break_on);

  tUSERIAL_IOCTL_DATA d{};
  d.baud = USERIAL_BAUD_921600;
  ioctl(USERIAL_OP_BAUD_WR, d);
  EXPECT_EQ(dev.settings.baud, 921600u);
  EXPECT_EQ(ioctl(USERIAL_OP_BAUD_RD).baud, USERIAL_BAUD_921600);
  d.baud = USERIAL_BAUD_AUTO;  // not a speed: nothing changes
  ioctl(USERIAL_OP_BAUD_WR, d);
  EXPECT_EQ(dev.settings.baud, 921600u);

  d.fmt = USERIAL_STOPBITS_2 | USERIAL_PARITY_EVEN | USERIAL_DATABITS_7;
  ioctl(USERIAL_OP_FMT_WR, d);
  EXPECT_EQ(dev.settings.byte_size, 7);
  // Reading returns the same flags that were written: 7 data bits, even parity and 2 stop bits
  // make 0x0114, and the second format makes 0x0062.
  EXPECT_EQ(ioctl(USERIAL_OP_FMT_RD).fmt, 0x0114);
  d.fmt = USERIAL_STOPBITS_1_5 | USERIAL_PARITY_ODD | USERIAL_DATABITS_5;
  ioctl(USERIAL_OP_FMT_WR, d);
  EXPECT_EQ(ioctl(USERIAL_OP_FMT_RD).fmt, 0x0062);

  // Each value must read back as written, and only hardware flow control lets CTS gate the output.
  // USERIAL_FC_NONE comes last, which is why RTS is expected to be disabled after the loop.
  for (UINT16 fc : {USERIAL_FC_RTS_ON, USERIAL_FC_HW, USERIAL_FC_NONE}) {
    d.fc = fc;
    ioctl(USERIAL_OP_FC_WR, d);
    EXPECT_EQ(ioctl(USERIAL_OP_FC_RD).fc, fc);
    EXPECT_EQ(dev.settings.outx_cts_flow, fc == USERIAL_FC_HW);
  }
  EXPECT_EQ(dev.settings.rts, os::SerialRts::kDisable);

  // A pty has no modem lines: reading them gives the constant bit alone.
  EXPECT_EQ(ioctl(USERIAL_OP_SIG_RD).sigs, USERIAL_SIG_ALWAYS);
  dev.modem_lines = true;
  dev.modem_status = os::kSerialMsCtsOn | os::kSerialMsRlsdOn;
  EXPECT_EQ(ioctl(USERIAL_OP_SIG_RD).sigs, USERIAL_SIG_ALWAYS | USERIAL_SIG_CTS | USERIAL_SIG_RLSD);
  d.sigs = 0x02;
  ioctl(USERIAL_OP_SIG_WR, d);
  d.sigs = 0x01;
  ioctl(USERIAL_OP_SIG_WR, d);
  // The two writes make four escapes in all, with DTR ahead of RTS both when setting and when
  // clearing.
  EXPECT_EQ(dev.escapes, (std::vector<uint32_t>{os::kSerialSetDtr, os::kSerialSetRts, os::kSerialClrDtr,
                                                 os::kSerialClrRts}));

  // Checks the traces of the calls above in no particular order; a text that is missing is named
  // in the failure message.
  for (const char* text : {"USERIAL_Ioctl Flush RX and TX data", "USERIAL_Ioctl Flush RX data",
                           "USERIAL_Ioctl Flush TX data", "USERIAL_Ioctl Stop sending a break",
                           "USERIAL_Ioctl Start sending a break", "USERIAL_Ioctl Read baud rate=10",
                           "USERIAL_Ioctl Set baud rate=921600bps", "USERIAL_Ioctl Read data format=0x0114",
                           "USERIAL_Ioctl Set data format=0x0114", "USERIAL_Ioctl Read modem signals=0x19",
                           "USERIAL_Ioctl Set modem signals=0x02", "USERIAL_Ioctl Read flow control=0x01",
                           "USERIAL_Ioctl Set flow control=0x02"}) {
    EXPECT_TRUE(Traced(text)) << text;
  }
}

// ----- Serial transport set -----------------------------------------------------------------------

class SerialSetTest : public SerialTest {
 protected:
  // Brings up the whole serial set on COM4. The mapping and the selection come before the HCI task
  // starts, because an unmapped USERIAL port does not open and the port is expected to be open
  // once the task has started.
  void Start(UINT16 flags) {
    dev_ = &ports_.Add(4);
    USERIAL_MapPort(USERIAL_HCI_PORT, 4);
    cfg_ = {USERIAL_HCI_PORT, USERIAL_DATABITS_8 | USERIAL_PARITY_NONE | USERIAL_STOPBITS_1,
            USERIAL_BAUD_115200, flags};
    bte_hcisu_select(&hcisu_h4_if, &cfg_);
    StartBtu();
    StartHciTask();
    ASSERT_TRUE(USERIAL_IsOpen(USERIAL_HCI_PORT));
  }
  FakeSerialDevice* dev_ = nullptr;
  // Handed over by address in Start(), so it lives in the fixture rather than on the helper's
  // stack.
  tHCISU_H4_CFG cfg_{};
};

TEST_F(SerialSetTest, FramesReceivedPacketsAndDropsStrayBytes) {
  Start(HCISU_H4_FLAG_FLOW_CONTROL);
  EXPECT_EQ(dev_->settings.rts, os::SerialRts::kHandshake);
  const Bytes evt = {0x04, 0x0E, 0x04, 0x01, 0x03, 0x0C, 0x00};
  // 0x55 is no H4 packet type. Only that one byte is dropped, and the 0x04 after it starts the
  // event.
  dev_->PushRx(Cat({{0x55}, evt}));
  ASSERT_TRUE(AwaitReceived(1));
  EXPECT_EQ(Received()[0].event, BT_EVT_TO_BTU_HCI_EVT);
  EXPECT_EQ(Received()[0].bytes, Bytes(evt.begin() + 1, evt.end()));
  EXPECT_TRUE(Traced("[hcis] Unknown HCI message type drop this byte 0x55"));

  // Any split; a diagnostic packet is read and freed; SCO and ACL keep their headers.
  Bytes diag = {0x07};
  // The type byte and 63 bytes of content make 64. The packet is not passed on, so the received
  // count goes from one to three with just the ACL and SCO packets.
  diag.resize(64, 0x11);
  const Bytes acl = {0x02, 0x01, 0x20, 0x02, 0x00, 0xAA, 0xBB};
  const Bytes sco = {0x03, 0x05, 0x00, 0x01, 0x77};
  for (UINT8 b : Cat({diag, acl, sco})) dev_->PushRx({b});
  ASSERT_TRUE(AwaitReceived(3));
  EXPECT_EQ(Received()[1].event, BT_EVT_TO_BTU_HCI_ACL);
  EXPECT_EQ(Received()[1].bytes, Bytes(acl.begin() + 1, acl.end()));
  EXPECT_EQ(Received()[2].event, BT_EVT_TO_BTU_HCI_SCO);
  EXPECT_EQ(Received()[2].bytes, Bytes(sco.begin() + 1, sco.end()));

  // ACL longer than its pool buffer is skipped whole; the next packet arrives.
  Bytes too_long = {0x02, 0x09, 0x00, 0x98, 0x08};  // 2200 bytes: no room for the header too
  // The filler 0x04 is the event type byte, so a reader that looked for a new packet inside the
  // skipped 2200 bytes would find false events instead of the real one that follows.
  too_long.resize(too_long.size() + 2200, 0x04);
  dev_->PushRx(too_long);
  dev_->PushRx(evt);
  ASSERT_TRUE(AwaitReceived(4));
  EXPECT_TRUE(Traced("HCIS: Invalid length for incoming HCI message."));
}

TEST_F(SerialSetTest, SendsTypeBytesAndFragmentsLargeAcl) {
  Start(0);
  bte_hcisu_send(MakeBuf(0, {0x03, 0x0C, 0x00}), BT_EVT_TO_LM_HCI_CMD);
  ASSERT_TRUE(Eventually([&] { return dev_->Written().size() >= 4; }));
  EXPECT_EQ(dev_->Written(), (Bytes{0x01, 0x03, 0x0C, 0x00}));
  dev_->ClearWritten();

  // 1500 bytes behind the ACL header, whose length L2CAP set to the first fragment's; they leave
  // in packets of the default 676 bytes, header included.
  Bytes sdu = AclPacket(0x2005, 1500);
  // Bytes 2 and 3 are the little-endian ACL length. 676 bytes less the 4-byte header leaves 672 =
  // 0x02A0, stored as A0 02.
  sdu[2] = static_cast<UINT8>(672);
  sdu[3] = static_cast<UINT8>(672 >> 8);
  bte_hcisu_send(MakeBuf(0, sdu, 8), BT_EVT_TO_LM_HCI_ACL);
  // 1500 bytes split into 672 + 672 + 156, and each of the three packets carries 1 type byte and 4
  // header bytes: 1515 in all.
  const size_t total = 3 * (1 + 4) + 1500;
  ASSERT_TRUE(Eventually([&] { return dev_->Written().size() >= total; }));
  const Bytes w = dev_->Written();
  ASSERT_EQ(w.size(), total);
  Bytes payload;
  size_t at = 0;
  // Steps from packet to packet by the length each one states, so a wrong length shows up as a
  // missing type byte at the next start.
  for (int frag = 0; at < w.size(); ++frag) {
    SCOPED_TRACE(frag);
    ASSERT_EQ(w[at], 0x02);
    EXPECT_EQ(w[at + 1], 0x05);
    // Bits 4 and 5 are the packet boundary flag: 0x20 marks the first fragment and 0x10 a
    // continuation.
    EXPECT_EQ(w[at + 2] & 0x30, frag == 0 ? 0x20 : 0x10);
    const size_t len = w[at + 3] | (w[at + 4] << 8);
    EXPECT_LE(len, 672u);
    payload.insert(payload.end(), w.begin() + at + 5, w.begin() + at + 5 + len);
    at += 5 + len;
  }
  EXPECT_EQ(payload, Bytes(sdu.begin() + 4, sdu.end()));
}

TEST_F(SerialSetTest, DiscardFlagReadsAndWritesNothing) {
  Start(HCISU_H4_FLAG_DISCARD);
  dev_->PushRx({0x04, 0x0E, 0x04, 0x01, 0x03, 0x0C, 0x00});
  // Discarding still drains the port; the bytes are read and go nowhere.
  ASSERT_TRUE(Eventually([&] { return dev_->RxLeft() == 0; }));
  bte_hcisu_send(MakeBuf(0, {0x03, 0x0C, 0x00}), BT_EVT_TO_LM_HCI_CMD);
  // Waits until the sent buffer has been dealt with. Without this, the check for no output could
  // pass merely because the send had not been handled yet.
  EXPECT_TRUE(Eventually([] { return GKI_is_idle() != FALSE; }));
  EXPECT_TRUE(Received().empty());
  EXPECT_TRUE(dev_->Written().empty());
}

// ----- Baud rate and line-speed switches ------------------------------------------------------------

std::vector<UINT8> g_baud_results;
// Runs inside Complete() on the test's own thread, so the list needs no lock.
void RecordBaud(UINT8 status) { g_baud_results.push_back(status); }

// Runs the command path without the BTU or HCI task: CaptureSend logs outgoing commands, and
// Complete() feeds in the controller's answer by a direct call.
class SerialBtuTest : public SerialTest {
 protected:
  void SetUp() override {
    SerialTest::SetUp();
    BTE_Init();
    // This reset comes after the base class's set-up, so the serial hooks are installed again, and
    // the capturing send is set after it so that it stays in place.
    btu_seams_reset();
    hci_serial_install();
    btu_default_dev = {};
    btu_default_dev.state = 1;
    btu_seams.hci_send = testsupport::CaptureSend;
    testsupport::SentLog().clear();
    g_baud_results.clear();
    dev_ = &ports_.Add(3);
    ASSERT_EQ(open_comm(kCom3), "");
  }
  void TearDown() override {
    btu_hcif_flush_cmd_queue();
    testsupport::SentLog().clear();
    SerialTest::TearDown();
  }
  // Builds a Command Complete event for opcode 0xFC18, low byte first, with the given status. The
  // length 6 is the event code, the length byte and four parameters; there is no H4 type byte. The
  // buffer stays the caller's after btu_hcif_process_event(), hence the free at the end.
  void Complete(UINT8 status) {
    const Bytes params = {0x01, 0x18, 0xFC, status};
    auto* p = static_cast<BT_HDR*>(GKI_getbuf(BT_HDR_SIZE + 2 + 4));
    p->event = BT_EVT_TO_BTU_HCI_EVT;
    p->offset = 0;
    p->layer_specific = 0;
    p->len = 6;
    UINT8* d = reinterpret_cast<UINT8*>(p + 1);
    d[0] = 0x0E;
    d[1] = 4;
    std::memcpy(d + 2, params.data(), 4);
    btu_hcif_process_event(0, p);
    GKI_freebuf(p);
  }
  // Asks through USERIAL_HCI_PORT although open_comm() opened the port, so it also shows that
  // USERIAL controls reach the HCI transport.
  UINT8 SpeedIndex() {
    tUSERIAL_IOCTL_DATA d{};
    USERIAL_Ioctl(USERIAL_HCI_PORT, USERIAL_OP_BAUD_RD, &d);
    return d.baud;
  }
  FakeSerialDevice* dev_ = nullptr;
};

TEST_F(SerialBtuTest, BaudRateChangeFollowsTheController) {
  // The automatic setting names no speed, so the request is refused before any command is sent.
  EXPECT_FALSE(HCIUTIL_UpdateBaudRate(USERIAL_BAUD_AUTO, 0, RecordBaud));
  EXPECT_TRUE(testsupport::SentLog().empty());

  ASSERT_TRUE(HCIUTIL_UpdateBaudRate(USERIAL_BAUD_921600, 0, RecordBaud));
  ASSERT_EQ(testsupport::SentLog().size(), 1u);
  // Opcode 0xFC18 and length 6, two zero bytes, then the speed as four bytes, low byte first:
  // 921600 = 0x000E1000 gives 00 10 0E 00.
  EXPECT_EQ(testsupport::SentLog()[0].bytes, (Bytes{0x18, 0xFC, 0x06, 0x00, 0x00, 0x00, 0x10, 0x0E, 0x00}));
  // A failing status is passed to the callback and the line keeps its old speed, as host and
  // controller must stay at the same rate.
  Complete(1);
  EXPECT_EQ(g_baud_results, (std::vector<UINT8>{1}));
  EXPECT_EQ(SpeedIndex(), USERIAL_BAUD_115200);

  ASSERT_TRUE(HCIUTIL_UpdateBaudRate(USERIAL_BAUD_921600, 0, RecordBaud));
  // The host's side changes speed only on this success.
  Complete(0);
  EXPECT_EQ(g_baud_results, (std::vector<UINT8>{1, 0}));
  EXPECT_EQ(SpeedIndex(), USERIAL_BAUD_921600);
  EXPECT_EQ(dev_->settings.baud, 921600u);
  EXPECT_EQ(ComPort()->current_speed_index.load(), USERIAL_BAUD_921600);
  EXPECT_TRUE(Traced("hciutil_vs_baudrate_cback baudrate 10"));
}

TEST_F(SerialBtuTest, TransportStateSwitchMovesTheLineSpeed) {
  BTU_SetTransportState(BTU_LITE_TRANSPORT_ACTIVE);
  EXPECT_EQ(SpeedIndex(), USERIAL_BAUD_921600);
  // The port's own speed index must move along with the line, as it does in the baud-rate change.
  EXPECT_EQ(ComPort()->current_speed_index.load(), USERIAL_BAUD_921600);
  BTU_SetTransportState(BTU_FULL_STACK_ACTIVE);
  EXPECT_EQ(SpeedIndex(), USERIAL_BAUD_115200);
  EXPECT_EQ(dev_->settings.baud, 115200u);

  // Over USB there is no line to switch.
  ASSERT_EQ(open_comm("PORT=USB0"), "");
  BTU_SetTransportState(BTU_LITE_TRANSPORT_ACTIVE);
  BTU_SetTransportState(BTU_FULL_STACK_ACTIVE);
  EXPECT_EQ(dev_->settings.baud, 115200u);
}

}  // namespace
}  // namespace hcit_test
