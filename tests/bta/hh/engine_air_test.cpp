// The service engine's Device Information server on B, read over the air by A's HID host over LE
// (hh-le against hogp-server), each stack in its own process on hub time.
#include <cstdio>
#include <string>

#include "tests/bta/hh/hh_two_stack_fixture.h"

namespace {

using hh_two_stack::Texts;

class EngineAirTest : public hh_two_stack::HhTwoStackFixture {};

Texts Split(const std::string& list) {
  Texts out;
  size_t from = 0;
  for (size_t comma; (comma = list.find(',', from)) != std::string::npos; from = comma + 1)
    out.push_back(list.substr(from, comma - from));
  out.push_back(list.substr(from));
  return out;
}

// As the analyser prints a handle.
std::string Hex4(int v) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04x", v);
  return text;
}

// DIS_SrInit with the manufacturer name's bit serves every characteristic up to it (System ID to
// manufacturer name), and no IEEE data or PnP ID.
TEST_F(EngineAirTest, DeviceInformationServesEveryCharacteristicUpToTheBitAskedFor) {
  const auto run = Run({"--dis-mask", "0x0040"}, {}, "hogp-server");
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[0];
  const stacklink::NodeResult& a = run.nodes[1];
  SCOPED_TRACE("B:\n" + b.output + "A:\n" + a.output);
  ExpectSoundEnds(run);
  EXPECT_EQ(a.Get("events"), "0:0|2:0:16:le:1|17:0:16|10|3:0:16|1:0");
  EXPECT_EQ(a.GetInt("vendor"), 0);  // no PnP ID
#ifdef _WIN32
  return;  // the analysers' decoding is read natively only
#endif
  const testsupport::TsharkPackets cap(
      Capture(1), {"btatt.opcode", "hci_h4.direction", "btatt.uuid16", "btatt.length", "btatt.error_code"});
  // B's answers to A's reads by type: a value for System ID (8 bytes after the handle) and each
  // string up to the manufacturer name (none set: empty); not found for IEEE data and PnP ID.
  const std::string dis_rsp = "btatt.opcode == 0x09 && hci_h4.direction == 0x01 && btatt.uuid16 >= 0x2a23 && "
                              "btatt.uuid16 <= 0x2a50 && !(btatt.uuid16 == 0x2803)";
  EXPECT_EQ(cap.Fields(dis_rsp, "btatt.uuid16"),
            (Texts{"0x2a23,0x2a23", "0x2a24,0x2a24", "0x2a25,0x2a25", "0x2a26,0x2a26", "0x2a27,0x2a27",
                   "0x2a28,0x2a28", "0x2a29,0x2a29"}));
  EXPECT_EQ(cap.Fields(dis_rsp, "btatt.length"), (Texts{"10", "2", "2", "2", "2", "2", "2"}));
  EXPECT_EQ(cap.Fields("btatt.opcode == 0x01 && hci_h4.direction == 0x01 && "
                                           "(btatt.uuid16 == 0x2a2a || btatt.uuid16 == 0x2a50)",
                                      "btatt.error_code"),
            (Texts{"0x0a", "0x0a"}));
}

// B's Battery instance with notification, presentation format and report reference: its level
// and three descriptors fill the instance's 6 handles; a configuration write by command gets no
// answer though B's application answers it; B's Battery_Notify after each write of 01 00 reaches
// A as one notification.
TEST_F(EngineAirTest, BatteryServesSixHandlesAnswersNoCommandAndNotifies) {
  const auto run = Run({"--battery-notify", "1"}, {"--battery-ccc-cmd", "1"}, "hogp-server");
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[0];
  const stacklink::NodeResult& a = run.nodes[1];
  SCOPED_TRACE("B:\n" + b.output + "A:\n" + a.output);
  ExpectSoundEnds(run);
  // The host's request, then the side client's command, both reaching B's Battery_Rsp.
  EXPECT_EQ(b.Get("writes"),
            "battery-ccc:0100|report-in-ccc:0100|kb-in-ccc:0100|mouse-in-ccc:0100|battery-ccc:0100|"
            "scan-window:60003000");
#ifdef _WIN32
  return;  // the analysers' decoding is read natively only
#endif
  const testsupport::TsharkPackets cap(Capture(1), {"btatt.opcode", "btatt.uuid16", "hci_h4.direction", "btatt.handle"});
  const std::string from_b = " && hci_h4.direction == 0x01";
  // The level's declaration and value (read by type), then its descriptors (find information),
  // all in a row, and the next service right after them.
  const Texts level = cap.Fields("btatt.opcode == 0x09 && btatt.uuid16 == 0x2a19" + from_b,
                                                "btatt.handle");
  const Texts descriptors = cap.Fields(
      "btatt.opcode == 0x05 && btatt.uuid16 == 0x2904" + from_b, "btatt.handle");
  EXPECT_EQ(cap.Fields("btatt.opcode == 0x05 && btatt.uuid16 == 0x2904" + from_b, "btatt.uuid16"),
            Texts{"0x2902,0x2904,0x2908"});
  ASSERT_EQ(level.size(), 1u);
  ASSERT_EQ(descriptors.size(), 1u);
  const Texts handles = Split(level[0] + "," + descriptors[0]);
  ASSERT_EQ(handles.size(), 5u);
  const int first = std::stoi(handles[0], nullptr, 16);
  for (size_t i = 0; i < handles.size(); ++i)
    EXPECT_EQ(std::stoi(handles[i], nullptr, 16), first + static_cast<int>(i)) << i;
  // The service declaration just before the level's, the next service just after the last descriptor.
  const std::string group = cap.Fields("btatt.opcode == 0x11 && btatt.uuid16 == 0x180f" + from_b,
                                                      "btatt.handle")
                                .at(0);
  const Texts starts = Split(group);
  const std::string service = Hex4(first - 1);
  const auto at = std::find(starts.begin(), starts.end(), service);
  ASSERT_NE(at, starts.end()) << group;
  ASSERT_NE(at + 1, starts.end()) << group;
  EXPECT_EQ(*(at + 1), Hex4(first + 5));
  // The level is notified after each write of 01 00 to its configuration: the request and the
  // command.
  const std::string level_value = Hex4(first + 1);
  const std::string ccc = Hex4(first + 2);
  EXPECT_EQ(cap.Fields(
                                      "((btatt.opcode == 0x12 || btatt.opcode == 0x52) && btatt.handle == " + ccc +
                                          ") || (btatt.opcode == 0x1b && btatt.handle == " + level_value + ")",
                                      "btatt.opcode"),
            (Texts{"0x12", "0x1b", "0x52", "0x1b"}));
  // The command gets no answer even though B's application answered it: a write response for
  // each request only, and no error on the configuration.
  EXPECT_EQ(cap.Fields("btatt.opcode == 0x13" + from_b, "btatt.opcode").size(),
            cap.Fields("btatt.opcode == 0x12 && hci_h4.direction == 0x00", "btatt.opcode").size());
  EXPECT_EQ(cap.Fields("btatt.opcode == 0x01 && btatt.handle == " + ccc + from_b, "btatt.opcode"),
            Texts{});
}

}  // namespace
