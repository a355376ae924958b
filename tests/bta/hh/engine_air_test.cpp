// The service engine's Device Information server on B, read over the air by A's HID host over LE
// (hh-le against hogp-server), each stack in its own process on hub time.
#include "tests/bta/hh/hh_two_stack_fixture.h"

namespace {

using hh_two_stack::Texts;

class EngineAirTest : public hh_two_stack::HhTwoStackFixture {};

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
  const std::string cap = Capture(1);
  // B's answers to A's reads by type: a value for System ID (8 bytes after the handle) and each
  // string up to the manufacturer name (none set: empty); not found for IEEE data and PnP ID.
  const std::string dis_rsp = "btatt.opcode == 0x09 && hci_h4.direction == 0x01 && btatt.uuid16 >= 0x2a23 && "
                              "btatt.uuid16 <= 0x2a50 && !(btatt.uuid16 == 0x2803)";
  EXPECT_EQ(testsupport::TsharkFields(cap, dis_rsp, "btatt.uuid16"),
            (Texts{"0x2a23,0x2a23", "0x2a24,0x2a24", "0x2a25,0x2a25", "0x2a26,0x2a26", "0x2a27,0x2a27",
                   "0x2a28,0x2a28", "0x2a29,0x2a29"}));
  EXPECT_EQ(testsupport::TsharkFields(cap, dis_rsp, "btatt.length"), (Texts{"10", "2", "2", "2", "2", "2", "2"}));
  EXPECT_EQ(testsupport::TsharkFields(cap, "btatt.opcode == 0x01 && hci_h4.direction == 0x01 && "
                                           "(btatt.uuid16 == 0x2a2a || btatt.uuid16 == 0x2a50)",
                                      "btatt.error_code"),
            (Texts{"0x0a", "0x0a"}));
}

}  // namespace
