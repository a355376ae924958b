// The Windows providers of audio endpoints and HID interfaces on the system they run on (under
// Wine: whatever its prefix holds, often nothing): each lists without failing, and a HID call on
// something that is no HID device fails without harm.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "os/audio_endpoints.h"
#include "os/hid.h"
#include "os/text.h"
#include "tests/support/files.h"

namespace {

TEST(AudioEndpointProvider, ListsTheActiveEndpointsOfEitherFlow) {
  for (os::AudioFlow flow : {os::AudioFlow::kRender, os::AudioFlow::kCapture}) {
    std::vector<os::AudioEndpoint> endpoints = {{u"stale", std::nullopt, std::nullopt}};
    os::AudioEndpointError error = os::AudioEndpointError::kCount;
    EXPECT_TRUE(os::PlatformAudioEndpointProvider().ListActive(flow, &endpoints, &error));
    EXPECT_EQ(error, os::AudioEndpointError::kNone);
    for (const os::AudioEndpoint& e : endpoints) {
      EXPECT_FALSE(e.id.empty());
      EXPECT_NE(e.id, u"stale");
    }
    std::printf("%s endpoints: %zu\n", flow == os::AudioFlow::kRender ? "render" : "capture",
                endpoints.size());
  }
}

TEST(HidProvider, ListsInterfacesAndFailsCleanlyOnNoDevice) {
  std::vector<std::u16string> paths = {u"stale"};
  ASSERT_TRUE(os::PlatformHidProvider().EnumerateInterfaces(&paths));
  for (const std::u16string& p : paths) EXPECT_NE(p, u"stale");
  std::printf("HID interfaces: %zu\n", paths.size());

  EXPECT_EQ(os::PlatformHidProvider().Open(u"\\\\?\\hid#vid_ffff&pid_ffff#0#{no-such-device}"),
            nullptr);

  // A plain file opens like any path, and no HID call succeeds on it.
  testsupport::TempFolder folder("hid");
  const std::string file = folder.File("not-a-device");
  std::FILE* f = std::fopen(file.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  std::unique_ptr<os::HidDevice> device = os::PlatformHidProvider().Open(os::AnsiToUtf16(file));
  ASSERT_NE(device, nullptr);
  uint16_t a = 0;
  uint16_t b = 0;
  EXPECT_FALSE(device->Attributes(&a, &b));
  EXPECT_FALSE(device->Caps(&a, &b));
  os::HidReport report{};
  report[0] = 4;
  EXPECT_FALSE(device->GetFeature(&report));
  EXPECT_FALSE(device->SetFeature(report));
}

}  // namespace
