/*
 * Checks how a transport text becomes a tHCIT_TRANSPORT_CFG, without opening a port. A table
 * drives one parameterized test that compares acceptance, port type and port number. Two further
 * tests look at the fields the table leaves out: the stored text, DLL name and mode of an external
 * port, and the speed and flow control of a COM port.
 */
#include <gtest/gtest.h>

#include "stack/hci/hci_transport_text.h"

namespace {

// For a rejected text only parses is compared, so the type and number in those rows are fillers.
struct TextCase {
  const char* text;
  bool parses;
  tHCIT_PORT_TYPE type;
  INT32 port_number;
};

class TransportTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(TransportTextTest, SelectsPortFromText) {
  const TextCase& c = GetParam();
  tHCIT_TRANSPORT_CFG cfg;
  EXPECT_EQ(HCIT_ParseTransportText(c.text, &cfg), c.parses) << c.text;
  if (c.parses) {
    EXPECT_EQ(cfg.port_type, c.type);
    EXPECT_EQ(cfg.port_number, c.port_number);
  }
}

// Port numbers start at 0 for USB but at 1 for COM, external ports included. A COM text needs both
// speed and flow control, in either order, and flow control must be 0 or 1. USB99999999999 does
// not fit a 32-bit number.
INSTANTIATE_TEST_SUITE_P(
    Texts, TransportTextTest,
    ::testing::Values(
        TextCase{"PORT=USB0", true, HCIT_PORT_USB, 0},
        TextCase{"port=usb1", true, HCIT_PORT_USB, 1},
        TextCase{"PORT=USB", false, HCIT_PORT_NONE, -1},
        TextCase{"PORT=USB-1", false, HCIT_PORT_NONE, -1},
        TextCase{"PORT=USB99999999999", false, HCIT_PORT_NONE, -1},
        TextCase{"PORT=COM3 BAUDRATE=115200 HWFLOWCONTROL=1", true, HCIT_PORT_COM, 3},
        TextCase{"port=com7 hwflowcontrol=0 baudrate=115200", true, HCIT_PORT_COM, 7},
        TextCase{"PORT=COM3 BAUDRATE=921600 HWFLOWCONTROL=1", false, HCIT_PORT_NONE, -1},
        TextCase{"PORT=COM0 BAUDRATE=115200 HWFLOWCONTROL=0", false, HCIT_PORT_NONE, -1},
        TextCase{"PORT=COM3 BAUDRATE=115200 HWFLOWCONTROL=2", false, HCIT_PORT_NONE, -1},
        TextCase{"PORT=COM3 BAUDRATE=115200", false, HCIT_PORT_NONE, -1},
        TextCase{"PORT=EXTPORT_USB0 EXTPORTDLL=MYTRANS.DLL", true, HCIT_PORT_EXTERNAL, 0},
        TextCase{"PORT=EXTPORT_COM2 EXTTRANDLL=AB.DLL", true, HCIT_PORT_EXTERNAL, 2},
        TextCase{"PORT=EXTPORT_COM2 EXTTRANDLL=X.DLL", false, HCIT_PORT_NONE, -1},
        TextCase{"PORT=EXTPORT_COM0 EXTTRANDLL=AB.DLL", false, HCIT_PORT_NONE, -1},
        TextCase{"PORT=EXTPORT_USB0 EXTPORTDLL=MYTRANS.EXE", false, HCIT_PORT_NONE, -1},
        TextCase{"PORT=EXTPORT_USB0", false, HCIT_PORT_NONE, -1},
        TextCase{"", false, HCIT_PORT_NONE, -1},
        TextCase{"NONVRAM", false, HCIT_PORT_NONE, -1}));

// The text is stored in upper case, and port_text is what follows EXTPORT_. Reusing cfg for the
// second parse shows that the mode and DLL name are overwritten.
TEST(TransportText, ExternalPortKeepsItsTextAndMode) {
  tHCIT_TRANSPORT_CFG cfg;
  ASSERT_TRUE(HCIT_ParseTransportText("port=extport_com2 exttrandll=ab.dll", &cfg));
  EXPECT_EQ(cfg.text, "PORT=EXTPORT_COM2 EXTTRANDLL=AB.DLL");
  EXPECT_EQ(cfg.port_text, "COM2 EXTTRANDLL=AB.DLL");
  EXPECT_EQ(cfg.dll_name, "AB.DLL");
  EXPECT_FALSE(cfg.usb);  // byte mode

  ASSERT_TRUE(HCIT_ParseTransportText("PORT=EXTPORT_USB0 EXTPORTDLL=MYTRANS.DLL", &cfg));
  EXPECT_TRUE(cfg.usb);  // packet mode
  EXPECT_EQ(cfg.dll_name, "MYTRANS.DLL");
}

TEST(TransportText, ComPortKeepsSpeedAndFlowControl) {
  tHCIT_TRANSPORT_CFG cfg;
  ASSERT_TRUE(HCIT_ParseTransportText("PORT=COM3 BAUDRATE=115200 HWFLOWCONTROL=1", &cfg));
  EXPECT_EQ(cfg.line_speed, 115200u);
  EXPECT_EQ(cfg.hw_flow_control, 1);
}

}  // namespace
