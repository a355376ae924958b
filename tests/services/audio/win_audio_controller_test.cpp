// The endpoint tests of the controller's Core Audio searches, on a fake endpoint list.
#include <gtest/gtest.h>

#include <string>

#include "host/ipc.h"
#include "services/audio/win_audio_controller.h"
#include "tests/services/audio/audio_fakes.h"

namespace {

TEST(ParseUsbIds, ReadsTheSecondPartOfThePath) {
  struct Case {
    std::string path;
    uint16_t vendor_id;
    uint16_t product_id;
  } cases[] = {
      {"USB\\VID_0A0B&PID_0C0D&MI_00\\6&2f&0&0000", 0x0A0B, 0x0C0D},
      {"USB\\VID_0a0b&PID_c0d", 0x0A0B, 0x0C0D},
      {"USB", 0, 0},
      {"", 0, 0},
      {"USB\\VID_0A0B", 0x0A0B, 0},
      {"USB\\PID_0C0D&VID_0A0B", 0, 0},
      {"USB\\vid_0a0b&pid_0c0d", 0, 0},
      {"USB\\VID_zz&PID_1", 0, 1},
      {"USB\\VID_12345&PID_0C0D", 0x2345, 0x0C0D},
      {"HDAUDIO\\FUNC_01&VEN_10DE&DEV_0083\\5&1", 0, 0},
      // Only the first 255 characters are looked at.
      {std::string(248, 'U') + "\\VID_0A0B&PID_0C0D", 0x0A, 0},
  };
  for (const Case& c : cases) {
    uint16_t vendor_id = 0xEEEE;
    uint16_t product_id = 0xEEEE;
    ParseUsbIds(c.path, &vendor_id, &product_id);
    EXPECT_EQ(vendor_id, c.vendor_id) << c.path;
    EXPECT_EQ(product_id, c.product_id) << c.path;
  }
}

// Which endpoints are the headset's: by the USB ids of an instance path that names USB, or by a
// friendly name holding the HDMI key; an endpoint without the property is not.
TEST(EndpointSearch, EndpointsOfTheHeadset) {
  AudioSettings s;
  s.UsbAudioEndpointName = "ZT USB Audio";
  s.HdmiAudioEndpointName = "ZT HDMI Audio";
  s.HdmiNameKey = u"ZT HDMI";
  s.UsbAudioVendorId = 0x0A0B;
  s.UsbAudioProductId = 0x0C0D;
  struct Case {
    os::AudioEndpoint endpoint;
    bool usb;
    bool hdmi;
  } cases[] = {
      {{u"a", u"Speakers", u"USB\\VID_0A0B&PID_0C0D&MI_00\\6&2f"}, true, false},
      {{u"b", u"Speakers", u"HID\\VID_0A0B&PID_0C0D&MI_00\\6&2f"}, false, false},
      {{u"c", u"Speakers", u"USB\\VID_0A0B&PID_0C0E&MI_00\\6&2f"}, false, false},
      {{u"d", u"Speakers", std::nullopt}, false, false},
      {{u"e", u"ZT HDMI Monitor", u"HDAUDIO\\FUNC_01"}, false, true},
      {{u"f", u"ZT HDMI Monitor", u"USB\\VID_0A0B&PID_0C0D"}, true, true},
      {{u"g", std::nullopt, u"HDAUDIO\\FUNC_01"}, false, false},
      {{u"h", u"Monitor ZT HDMI", std::nullopt}, false, true},
  };
  for (const Case& c : cases) {
    audio_test::FakeEndpoints endpoints;
    endpoints.Add(os::AudioFlow::kRender, c.endpoint);
    std::string guid;
    EXPECT_EQ(GetUSBGUID(endpoints, s, os::AudioFlow::kRender, &guid), 0);
    EXPECT_EQ(guid, c.usb ? WStringToString(c.endpoint.id) : "") << WStringToString(c.endpoint.id);
    guid.clear();
    EXPECT_EQ(GetHDMIGUID(endpoints, s, &guid), 0);
    EXPECT_EQ(guid, c.hdmi ? WStringToString(c.endpoint.id) : "") << WStringToString(c.endpoint.id);
  }
}

}  // namespace
