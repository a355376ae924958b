// The external-DLL port against a transport DLL made in this process: byte mode framed by the
// receive machine, packet mode handing every packet up as an event, and what happens to the DLL
// at close, at shut-down and when it lacks an export or misreports a read.
#include <deque>

#include "os/dynlib.h"
#include "os/sync.h"
#include "stack/hci/ext_port.h"
#include "stack/hci/hci_serial.h"
#include "stack/hci/hci_transport.h"
#include "transport_fixture.h"

namespace hcit_test {
namespace {

using testsupport::Cat;

// Script and record of the fake transport: tests queue reads and set failures, and the fake
// exports note what the stack did. Each export takes mu because reads and writes arrive from the
// stack's tasks while the test thread runs.
struct FakeDll {
  os::Mutex mu;
  std::deque<Bytes> reads;     // one entry per read
  std::vector<Bytes> writes;
  // Returned by FakeClose for a valid handle; non-zero makes the close fail.
  INT32 close_status = 0;
  int opens = 0, closes = 0;
  std::string transport_text, port_text;
  bool over_report = false;  // the next read claims more than its capacity
  bool no_packet = false;    // the next read has data but says "no packet"
};
// The exports have no parameter for test state, so they reach the fixture's FakeDll through this
// pointer. It must be set for as long as the port can call them.
FakeDll* g_dll = nullptr;
// Only its address matters: FakeOpen hands it out as the connection, and the other exports refuse
// any different pointer.
int g_conn_token = 0;

INT32 HCIT_EXT_CALL FakeOpen(const char* transport_text, const char* port_text, void** p_conn) {
  std::lock_guard<os::Mutex> lock(g_dll->mu);
  ++g_dll->opens;
  g_dll->transport_text = transport_text;
  g_dll->port_text = port_text;
  *p_conn = &g_conn_token;
  return 0;
}
// Never blocks: an empty queue gives "no packet" with a count of 0, before the one-shot flags are
// looked at, so idle polls don't use them up. An entry larger than the capacity stays at the front
// with its rest for the next read; 1000 bytes read with a capacity of 652 come out as 652 and then
// 348.
INT32 HCIT_EXT_CALL FakeRead(void* conn, UINT8* p_buf, UINT32 capacity, UINT32* p_count) {
  std::lock_guard<os::Mutex> lock(g_dll->mu);
  *p_count = 0;
  if (conn != &g_conn_token || g_dll->reads.empty()) return HCIT_EXT_NO_PACKET;
  Bytes& next = g_dll->reads.front();
  const size_t n = std::min<size_t>(next.size(), capacity);
  std::memcpy(p_buf, next.data(), n);
  *p_count = static_cast<UINT32>(n);
  INT32 status = 0;
  // Only the reported count is wrong; the copy above stayed within the capacity. The entry is
  // consumed all the same, so the following read returns the next one.
  if (g_dll->over_report) {
    *p_count = capacity + 1;
    g_dll->over_report = false;
  } else if (g_dll->no_packet) {
    status = HCIT_EXT_NO_PACKET;
    g_dll->no_packet = false;
  }
  next.erase(next.begin(), next.begin() + static_cast<std::ptrdiff_t>(n));
  if (next.empty()) g_dll->reads.pop_front();
  return status;
}
// Keeps one entry per call, so tests can check packet boundaries as well as bytes.
INT32 HCIT_EXT_CALL FakeWrite(void* conn, const UINT8* p_data, UINT32 count) {
  std::lock_guard<os::Mutex> lock(g_dll->mu);
  if (conn != &g_conn_token) return 1;
  g_dll->writes.emplace_back(p_data, p_data + count);
  return 0;
}
// Counts the call before judging it, so failed closes show up in closes too.
INT32 HCIT_EXT_CALL FakeClose(void* conn) {
  std::lock_guard<os::Mutex> lock(g_dll->mu);
  ++g_dll->closes;
  return conn == &g_conn_token ? g_dll->close_status : 1;
}

// Plays the symbol lookup of a loaded library. Without with_close the close export is missing,
// which makes a DLL that must be rejected.
void* Resolve(const std::string& name, bool with_close) {
  if (name == HCIT_EXT_OPEN_NAME) return reinterpret_cast<void*>(&FakeOpen);
  if (name == HCIT_EXT_READ_NAME) return reinterpret_cast<void*>(&FakeRead);
  if (name == HCIT_EXT_WRITE_NAME) return reinterpret_cast<void*>(&FakeWrite);
  if (name == HCIT_EXT_CLOSE_NAME && with_close) return reinterpret_cast<void*>(&FakeClose);
  return nullptr;
}

class ExternalPortTest : public TransportTest {
 protected:
  void SetUp() override {
    TransportTest::SetUp();
    os::SetClock(nullptr);  // the readers pause a few real milliseconds between reads
    g_dll = &dll_;
    hci_serial_install();
    // Registered in upper case, the form in which the port text reaches the DLL even when it was
    // given in lower case.
    os::RegisterInProcessLibrary("FAKEXT.DLL", [](const std::string& n) { return Resolve(n, true); });
    os::RegisterInProcessLibrary("HALFEXT.DLL", [](const std::string& n) { return Resolve(n, false); });
  }
  void TearDown() override {
    // Closing calls FakeClose, so it comes while the library is registered and g_dll is set. g_dll
    // is cleared last, after the tasks that could still call FakeRead are shut down.
    bte_hci_transport_close();
    GKI_shutdown();
    os::RegisterInProcessLibrary("FAKEXT.DLL", nullptr);
    os::RegisterInProcessLibrary("HALFEXT.DLL", nullptr);
    TransportTest::TearDown();
    g_dll = nullptr;
  }
  void PushRead(const Bytes& b) {
    std::lock_guard<os::Mutex> lock(dll_.mu);
    dll_.reads.push_back(b);
  }
  // Returns a copy, so the caller can compare it without the lock while the stack goes on writing.
  std::vector<Bytes> Writes() {
    std::lock_guard<os::Mutex> lock(dll_.mu);
    return dll_.writes;
  }
  void StartTasks() {
    StartBtu();
    ASSERT_EQ(GKI_create_task(bte_hcisu_task, HCISU_TASK, "HCI", nullptr, 0), GKI_SUCCESS);
  }
  bool Traced(const std::string& text) { return Trace().find(text) != std::string::npos; }

  FakeDll dll_;
};

// An event without its type byte. Byte-mode tests put 0x04 in front of it; packet mode passes it
// as it is.
const Bytes kResetDone = {0x0E, 0x04, 0x01, 0x03, 0x0C, 0x00};

TEST_F(ExternalPortTest, ByteModeFramesTheStream) {
  ASSERT_EQ(open_comm("Port=ExtPort_COM2 EXTTRANDLL=fakext.dll"), "");
  EXPECT_EQ(dll_.transport_text, "PORT=EXTPORT_COM2 EXTTRANDLL=FAKEXT.DLL");
  // The port text is what follows "PORT=EXTPORT_", including the remaining options.
  EXPECT_EQ(dll_.port_text, "COM2 EXTTRANDLL=FAKEXT.DLL");
  EXPECT_EQ(os::InProcessLibraryLoads("FAKEXT.DLL"), 1);
  StartTasks();

  // Seven reads of one byte each make one packet, so the receive machine has to keep its state
  // between reads. The next read is the opposite case: 13 bytes holding an event of 7 and an ACL
  // packet of 6.
  for (UINT8 b : Cat({{0x04}, kResetDone})) PushRead({b});
  PushRead(Cat({{0x04}, kResetDone, {0x02, 0x01, 0x20, 0x01, 0x00, 0x99}}));
  ASSERT_TRUE(AwaitReceived(3));
  EXPECT_EQ(Received()[0].bytes, kResetDone);
  EXPECT_EQ(Received()[1].bytes, kResetDone);
  EXPECT_EQ(Received()[2].event, BT_EVT_TO_BTU_HCI_ACL);

  // Packets go to the DLL without a type byte.
  bte_hcisu_send(MakeBuf(0, {0x03, 0x0C, 0x00}), BT_EVT_TO_LM_HCI_CMD);
  bte_hcisu_send(MakeBuf(0, {0x01, 0x20, 0x01, 0x00, 0x55}, 8), BT_EVT_TO_LM_HCI_ACL);
  // The HCISU task does the writing, so the test has to wait for it.
  ASSERT_TRUE(Eventually([&] { return Writes().size() >= 2; }));
  EXPECT_EQ(Writes()[0], (Bytes{0x03, 0x0C, 0x00}));
  EXPECT_EQ(Writes()[1], (Bytes{0x01, 0x20, 0x01, 0x00, 0x55}));

  // More than the byte queue's chunk in one go: nothing is dropped.
  Bytes many;
  // 300 packets of 7 bytes make 2100 bytes, pushed as 1000, 1000 and 100. Since 142 * 7 = 994, the
  // first read ends 6 bytes into packet 143. With the 3 packets from before, 303 must arrive.
  for (int i = 0; i < 300; ++i) many = Cat({many, {0x04}, kResetDone});
  for (size_t at = 0; at < many.size(); at += 1000)
    PushRead(Bytes(many.begin() + at, many.begin() + std::min(many.size(), at + 1000)));
  ASSERT_TRUE(AwaitReceived(303));
}

TEST_F(ExternalPortTest, PacketModeHandsEveryPacketUpAsAnEvent) {
  ASSERT_EQ(open_comm("PORT=EXTPORT_USB0 EXTPORTDLL=FAKEXT.DLL"), "");
  EXPECT_EQ(dll_.port_text, "USB0 EXTPORTDLL=FAKEXT.DLL");
  StartTasks();
  {
    std::lock_guard<os::Mutex> lock(dll_.mu);
    // Set before the data is queued, so it applies to the three-byte entry pushed next.
    dll_.over_report = true;  // claims more than its buffer: dropped, never copied
  }
  PushRead({0x01, 0x02, 0x03});
  PushRead(kResetDone);
  // Byte mode would deliver these bytes as ACL data after a 0x02. Packet mode has no type byte to
  // go by, so they too arrive as an event.
  PushRead({0x01, 0x20, 0x01, 0x00, 0x99});
  ASSERT_TRUE(AwaitReceived(2));
  EXPECT_EQ(Received()[0].event, BT_EVT_TO_BTU_HCI_EVT);
  EXPECT_EQ(Received()[0].bytes, kResetDone);
  EXPECT_EQ(Received()[1].event, BT_EVT_TO_BTU_HCI_EVT);
  EXPECT_EQ(Received()[1].bytes, (Bytes{0x01, 0x20, 0x01, 0x00, 0x99}));
  // The buffer holds 652 bytes and the fake reports capacity + 1 = 653.
  EXPECT_TRUE(Traced("read of 653 bytes into 652 dropped"));

  {
    std::lock_guard<os::Mutex> lock(dll_.mu);
    // The status outranks the count: {0x0E, 0x00} is copied and counted but must not arrive, so
    // the third packet received is kResetDone.
    dll_.no_packet = true;
  }
  PushRead({0x0E, 0x00});
  PushRead(kResetDone);
  ASSERT_TRUE(AwaitReceived(3));
  EXPECT_EQ(Received()[2].bytes, kResetDone);
}

TEST_F(ExternalPortTest, FailedCloseKeepsThePortAndShutDownUnloads) {
  ASSERT_EQ(open_comm("PORT=EXTPORT_COM2 EXTTRANDLL=FAKEXT.DLL"), "");
  HCIPort* port = bte_hci_transport_port();
  dll_.close_status = 5;
  // A refused close leaves the port open and the library loaded, so the close can be tried again.
  EXPECT_FALSE(port->Close());
  EXPECT_TRUE(port->IsOpen());
  EXPECT_EQ(os::InProcessLibraryLoads("FAKEXT.DLL"), 1);
  dll_.close_status = 0;
  bte_hci_transport_close();
  EXPECT_EQ(os::InProcessLibraryLoads("FAKEXT.DLL"), 0);
  // One failed call from port->Close() and one successful call from bte_hci_transport_close().
  EXPECT_EQ(dll_.closes, 2);
  EXPECT_EQ(bte_hci_transport_port(), nullptr);
}

TEST_F(ExternalPortTest, DllWithoutEveryExportIsNotUsed) {
  // open_comm returns an empty string on success and this text on failure. The zero opens below
  // show that the missing export is noticed before the DLL's open is called, and the load count
  // shows the library is released again.
  EXPECT_EQ(open_comm("PORT=EXTPORT_COM2 EXTTRANDLL=HALFEXT.DLL"),
            "open_comm: PORT=EXTPORT_COM2 EXTTRANDLL=HALFEXT.DLL    success: 0");
  EXPECT_EQ(dll_.opens, 0);
  EXPECT_EQ(os::InProcessLibraryLoads("HALFEXT.DLL"), 0);
  EXPECT_EQ(open_comm("PORT=EXTPORT_COM2 EXTTRANDLL=NOSUCH.DLL"),
            "open_comm: PORT=EXTPORT_COM2 EXTTRANDLL=NOSUCH.DLL    success: 0");
}

}  // namespace
}  // namespace hcit_test
