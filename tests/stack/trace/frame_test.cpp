// The decoders' frame: hex dump rows, the connection table, the switch tested before the lock,
// and one packet's lines kept together when two threads decode at once.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "stack/trace/trace_api.h"
#include "tests/support/trace_lines.h"

namespace {

class FrameTest : public ::testing::Test {
 protected:
  void SetUp() override { disp_reset_state(); }
  void TearDown() override { disp_reset_state(); }
};

TEST_F(FrameTest, HexDumpRows) {
  struct Row {
    std::vector<UINT8> bytes;
    const char* label;
    std::vector<std::string> lines;
  };
  std::vector<UINT8> seventeen = {'a', 'z', 0x7B, 0x7C, 0x7D, 0x7E, ' ', 0x1F, 0, 0, 0, 0, 0, 0, 0, 0, 'Q'};
  const std::vector<Row> rows = {
      {seventeen, "Data",
       {"Data:", "    0000: 61 7a 7b 7c 7d 7e 20 1f 00 00 00 00 00 00 00 00   az.... .........",
        "    0010: 51" + std::string(1 + 15 * 3 + 2, ' ') + "Q               "}},
      {{}, nullptr, {"    0000: " + std::string(48, ' ') + "  " + std::string(16, ' ')}},
  };
  for (const Row& r : rows) {
    TraceLines lines;
    const UINT8* after = DispHexDump(r.bytes.data(), r.label, static_cast<int>(r.bytes.size()), 0x2B0000, 7);
    EXPECT_EQ(after, r.bytes.data() + r.bytes.size());
    std::vector<std::string> texts;
    for (const TraceLines::Line& l : lines.Take()) {
      EXPECT_EQ(l.type, 0x002B0207u);
      texts.push_back(l.text);
    }
    EXPECT_EQ(texts, r.lines);
  }
}

UINT8 Handle(UINT16 h, UINT8 (&b)[2]) {
  b[0] = static_cast<UINT8>(h);
  b[1] = static_cast<UINT8>(h >> 8);
  return 0;
}

void Track(UINT16 handle, UINT8 action) {
  UINT8 b[2];
  Handle(handle, b);
  DispConnTrack(b, action);
}

TEST_F(FrameTest, ConnectionTable) {
  for (UINT16 h = 1; h <= 7; ++h) Track(h, DISP_CONN_RECORD);
  Track(8, DISP_CONN_RECORD);  // no room for an eighth
  EXPECT_EQ(DispConnStats.num_in_use, 7);
  for (const DispConnEntry& e : DispConnStats.conn) EXPECT_NE(e.handle, 8);
  Track(8, DISP_CONN_FORGET);  // not in the table: nothing changes
  EXPECT_EQ(DispConnStats.num_in_use, 7);

  // a handle recorded twice is forgotten once, at its first entry; the handle stays there
  Track(2, DISP_CONN_FORGET);
  Track(3, DISP_CONN_FORGET);
  Track(0x0042, DISP_CONN_RECORD);
  Track(0x0042, DISP_CONN_RECORD);
  EXPECT_EQ(DispConnStats.conn[1].handle, 0x42);
  EXPECT_EQ(DispConnStats.conn[2].handle, 0x42);
  Track(0x0042, DISP_CONN_FORGET);
  EXPECT_EQ(DispConnStats.conn[1].in_use, 0);
  EXPECT_EQ(DispConnStats.conn[2].in_use, 1);
  EXPECT_EQ(DispConnStats.num_in_use, 6);
  // forget takes the first entry with the handle even when it is no longer in use
  Track(0x0042, DISP_CONN_FORGET);
  EXPECT_EQ(DispConnStats.conn[2].in_use, 1);
  EXPECT_EQ(DispConnStats.num_in_use, 5);

  DispConnStats.counting = 1;
  EXPECT_EQ(DispConnCountBytes(10, nullptr, 1), 10);
  EXPECT_EQ(DispConnStats.rcvd_bytes[0], 10u);
  EXPECT_EQ(DispConnStats.rcvd_bytes[1], 10u);
  DispConnTrack(nullptr, DISP_CONN_CLEAR);  // the handle is not read
  tDISP_CONN_STATS zero;
  std::memset(&zero, 0, sizeof(zero));
  EXPECT_EQ(std::memcmp(&DispConnStats, &zero, sizeof(zero)), 0);
  EXPECT_EQ(DispConnCountBytes(10, nullptr, 0), 10);  // not counting any more
  EXPECT_EQ(DispConnStats.sent_bytes[0], 0u);
}

// An event packet in a BT_HDR: code, length, parameters.
struct EventBuf {
  alignas(BT_HDR) UINT8 raw[sizeof(BT_HDR) + 8] = {};
  BT_HDR* hdr() { return reinterpret_cast<BT_HDR*>(raw); }
  EventBuf(UINT8 code, UINT8 ctrl) {
    hdr()->event = ctrl;
    hdr()->len = 3;
    UINT8* p = raw + sizeof(BT_HDR);
    p[0] = code;
    p[1] = 1;
    p[2] = 0;
  }
};

TEST_F(FrameTest, SwitchedOffDecoderReturnsWithoutTheLock) {
  DispDecodeSwitch &= ~DISP_DECODE_HCI;
  EventBuf evt(0x0E, 0);
  DispTraceLock();  // held by "another decoder"
  std::atomic<bool> returned{false};
  std::thread t([&] {
    DispHciEvt(evt.hdr());
    DispHciCmd(evt.hdr());
    returned = true;
  });
  t.join();  // would never end if the calls waited for the lock
  DispTraceUnlock();
  EXPECT_TRUE(returned);
}

TEST_F(FrameTest, EventHeaderCarriesKind) {
  EventBuf evt(0x0E, 1);
  TraceLines lines;
  DispHciEvt(evt.hdr());
  const std::vector<TraceLines::Line> got = lines.Take();
  ASSERT_EQ(got.size(), 3u);  // the data switch is clear: separator and header only
  EXPECT_EQ(got[0].text, "--");
  EXPECT_EQ(got[1].text, "RCVD Event from HCI. Name: HCI_Command_Complete  (Hex Code: 0x0e  Param Len: 1) Ctrl(1)");
  EXPECT_EQ(got[2].text, "Parameters");
  for (const TraceLines::Line& l : got) EXPECT_EQ(l.type, DISP_TRACE_TYPE_EVT);
}

TEST_F(FrameTest, TwoThreadsNeverInterleavePackets) {
  constexpr int kPackets = 10000;
  DispDataSwitch = DISP_DATA_SWITCH_STARTUP;
  TraceLines lines;
  auto decode = [](UINT8 code) {
    EventBuf evt(code, 0);
    for (int i = 0; i < kPackets; ++i) DispHciEvt(evt.hdr());
  };
  std::thread a(decode, 0x01);
  std::thread b(decode, 0x02);
  a.join();
  b.join();
  const std::vector<TraceLines::Line> got = lines.Take();
  // separator, header, "Parameters", the one field of that event, separator
  ASSERT_EQ(got.size(), 2u * kPackets * 5);
  for (size_t i = 0; i < got.size(); i += 5) {
    ASSERT_EQ(got[i].text, "--") << i;
    const bool inquiry_complete = got[i + 1].text.find("HCI_Inquiry_Complete") != std::string::npos;
    ASSERT_EQ(got[i + 3].text.find(inquiry_complete ? "Status" : "Num Responses"), 40u - (inquiry_complete ? 6 : 13))
        << i;
    ASSERT_EQ(got[i + 4].text, "--") << i;
  }
}

}  // namespace
