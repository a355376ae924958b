// The BTA HID host on A against the classic HID device on B, two stacks on one simulated air with
// hub time: what the host does when things go wrong. A lost device is paged again (or not, by
// its attributes, or once the user closes it); a device that asks for the interrupt channel
// first is refused it; a second record search finds the first running; a device type the host
// does not take, and a twelfth device, are refused at the open.
#include <cstdint>
#include <string>
#include <vector>

#include "tests/bta/hh/hh_two_stack_fixture.h"

namespace {

using hh_two_stack::Texts;

class HhTwoStackHostRowsTest : public hh_two_stack::HhTwoStackFixture {
 protected:
  static std::vector<double> Times(const Texts& texts) {
    std::vector<double> out;
    for (const std::string& t : texts) out.push_back(std::stod(t));
    return out;
  }
};

// A's application knows B (no SDP before the open) with the attributes below; B is switched off
// once open, and A sees the supervision time-out (reason 8).
TEST_F(HhTwoStackHostRowsTest, ALostDeviceIsPagedAgainOnlyWhenItWaitsForTheHost) {
  constexpr uint64_t kStopMs = 8000;
  struct Row {
    const char* name;
    std::vector<std::string> a_opts;
    const char* core;    // the HID host core's events to BTA
    const char* events;  // BTA's to A's application
    size_t pages;        // A's Create Connection commands
  };
  const Row rows[] = {
      // Normally connectable, not reconnecting itself: two more pages, 2 s after the link went and
      // after the first one failed, each told as HID_HDEV_EVT_RETRYING; the second one's page
      // time-out (0x0100 | 4) closes it.
      {"paged until the tries run out", {"--add-attr", "2", "--hold", "1"}, "0:0|2:1|2:2|1:260",
       "0:0|11:0:0|2:0:0|3:6:0|1:0", 3},
      // The user closes it a second after the link went: no page ever follows. The device is
      // closed for BTA too, so the disable ends.
      {"closed while waiting to page", {"--add-attr", "2", "--close-after-drop-ms", "1000"}, "0:0",
       "0:0|11:0:0|2:0:0|3:6:0|1:0", 1},
      // One that reconnects itself is only closed.
      {"reconnects itself", {"--add-attr", "6", "--hold", "1"}, "0:0|1:0", "0:0|11:0:0|2:0:0|3:0:0|1:0", 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const auto run = Run({"--end-ms", "120000"}, r.a_opts, "hidd",
                         [](stacklink::StackHarness& h) {
                           // Switched off: B's controller answers no page either.
                           h.StopNodeAt(kStopMs, 0);
                           h.ChangeFaultsAt(kStopMs, 0, [](sim::Faults& f) { f.ignore_pages = true; });
                         });
    ASSERT_TRUE(run.all_connected);
    const stacklink::NodeResult& b = run.nodes[0];
    const stacklink::NodeResult& a = run.nodes[1];
    SCOPED_TRACE("B:\n" + b.output + "A:\n" + a.output);
    EXPECT_TRUE(b.stopped);
    ExpectSoundEnds(run);
    EXPECT_EQ(a.Get("opened"), std::string("80:000") + r.a_opts[1] + ":1");
    EXPECT_EQ(a.Get("core"), r.core);
    EXPECT_EQ(a.Get("events"), r.events);
#ifdef _WIN32
    continue;  // the analysers' decoding is read natively only
#endif
    const testsupport::TsharkPackets cap(
        Capture(1), {"bthci_cmd.opcode", "bthci_evt.code", "bthci_evt.status", "frame.time_relative"});
    const std::vector<double> pages = Times(cap.Fields("bthci_cmd.opcode == 0x0405", "frame.time_relative"));
    ASSERT_EQ(pages.size(), r.pages);
    if (r.pages == 1) continue;
    const std::vector<double> lost = Times(cap.Fields("bthci_evt.code == 0x05", "frame.time_relative"));
    const std::vector<double> failed =
        Times(cap.Fields("bthci_evt.code == 0x03 && bthci_evt.status == 0x04", "frame.time_relative"));
    ASSERT_EQ(lost.size(), 1u);
    ASSERT_EQ(failed.size(), 2u);
    // The 2 s timer counts the stack's one-second ticks: it ends in the second tick after its
    // start, more than a second and at most two later.
    for (const double waited : {pages[1] - lost[0], pages[2] - failed[0]}) {
      EXPECT_GT(waited, 1.0);
      EXPECT_LE(waited, 2.01);
    }
  }
}

// B knows A and connects to it, asking for the interrupt channel before the control channel: A,
// which knows B, refuses that one with 4 and takes both channels when B asks in order.
TEST_F(HhTwoStackHostRowsTest, InterruptChannelBeforeTheControlChannelIsRefused) {
  const auto run = Run({"--peer", AddressOfA(), "--connect-ms", "2000", "--intr-first", "1"},
                       {"--add-attr", "0", "--connectable", "1", "--wait-open", "1"});
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[0];
  const stacklink::NodeResult& a = run.nodes[1];
  SCOPED_TRACE("B:\n" + b.output + "A:\n" + a.output);
  ExpectSoundEnds(run);
  EXPECT_EQ(a.Get("events"), "0:0|11:0:0|2:0:0|10|3:0:0|1:0");
  EXPECT_EQ(b.Get("events"), "0:0|1:0");
#ifdef _WIN32
  return;
#endif
  const testsupport::TsharkPackets cap(Capture(1),
                                       {"btl2cap.cmd_code", "hci_h4.direction", "btl2cap.psm", "btl2cap.result"});
  EXPECT_EQ(cap.Fields("btl2cap.cmd_code == 0x02 && hci_h4.direction == 0x01", "btl2cap.psm"),
            (Texts{"0x0013", "0x0011", "0x0013"}));
  // (The control channel may be answered pending first, while A waits for B to encrypt.)
  EXPECT_EQ(cap.Fields("btl2cap.cmd_code == 0x03 && hci_h4.direction == 0x00 && btl2cap.result != 0x0001",
                       "btl2cap.result"),
            (Texts{"0x0004", "0x0000", "0x0000"}));
}

// While A's HID host core reads B's record, a second search is refused with 16; the first one
// reads B's record, and the open goes on as usual.
TEST_F(HhTwoStackHostRowsTest, SecondRecordSearchWhileOneRunsIsRefused) {
  const auto run = Run({}, {"--sdp-twice", "1"});
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[0];
  const stacklink::NodeResult& a = run.nodes[1];
  SCOPED_TRACE("B:\n" + b.output + "A:\n" + a.output);
  ExpectSoundEnds(run);
  EXPECT_EQ(a.Get("sdp_calls"), "0|16");
  // Virtual cable, reconnect initiate, battery power, remote wake, supervision time-out.
  EXPECT_EQ(a.Get("sdp"), "0:0075:80");
  EXPECT_EQ(a.Get("events"), "0:0|2:0:0|10|3:0:0|1:0");
}

// The device-type table decides at the open: a joystick (0x04) is refused with 10 before any HID
// channel; a combined keyboard and pointing device (0xC0) gets app id 2.
TEST_F(HhTwoStackHostRowsTest, DeviceTypeDecidesAtTheOpen) {
  struct Row {
    const char* sub_class;
    const char* events;
    const char* opened;
    size_t channels;  // A's connection requests
  };
  const Row rows[] = {
      {"4", "0:0|2:10:255|1:0", "", 0},
      {"192", "0:0|2:0:0|10|3:0:0|1:0", "c0:0075:2", 2},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.sub_class);
    const auto run = Run({"--sub-class", r.sub_class}, {});
    ASSERT_TRUE(run.all_connected);
    const stacklink::NodeResult& b = run.nodes[0];
    const stacklink::NodeResult& a = run.nodes[1];
    SCOPED_TRACE("B:\n" + b.output + "A:\n" + a.output);
    ExpectSoundEnds(run);
    EXPECT_EQ(a.Get("events"), r.events);
    EXPECT_EQ(a.Get("opened"), r.opened);
#ifdef _WIN32
    continue;
#endif
    const std::string cap = Capture(1);
    // B's record as A read it: attribute 0x0202 holds the sub class.
    EXPECT_TRUE(HasBytes(cap, {0x09, 0x02, 0x02, 0x08, static_cast<uint8_t>(std::stoi(r.sub_class))}));
    EXPECT_EQ(testsupport::TsharkFields(cap, "btl2cap.cmd_code == 0x02 && hci_h4.direction == 0x00 && btl2cap.psm != 0x0001",
                                        "btl2cap.psm")
                  .size(),
              r.channels);
  }
}

// A's application knows eleven other devices, seven classic and four LE: every device block is in
// use, and the open of B, a twelfth, is refused with 9 before anything goes on the air to B.
TEST_F(HhTwoStackHostRowsTest, TwelfthDeviceFindsNoFreeBlock) {
  const auto run = Run({"--end-ms", "5000"}, {"--add-others", "11"});
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[0];
  const stacklink::NodeResult& a = run.nodes[1];
  SCOPED_TRACE("B:\n" + b.output + "A:\n" + a.output);
  ExpectSoundEnds(run);
  // The classic devices take the core's handles 0-6, the LE ones (block + 1) x 16.
  EXPECT_EQ(a.Get("events"),
            "0:0|11:0:0|11:0:1|11:0:2|11:0:3|11:0:4|11:0:5|11:0:6|11:0:128|11:0:144|11:0:160|11:0:176|2:9:255|1:0");
  EXPECT_EQ(a.Get("core"), "");
#ifdef _WIN32
  return;
#endif
  EXPECT_TRUE(testsupport::TsharkFields(Capture(1), "bthci_cmd.opcode == 0x0405", "frame.number").empty());
}

}  // namespace
