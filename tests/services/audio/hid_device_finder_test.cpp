// Which entry of a device map the finder matched, under its numbered key.
#include <gtest/gtest.h>

#include "services/audio/hid_device_finder.h"
#include "tests/services/audio/audio_fakes.h"

namespace {

// Each key is numbered in key order ("#0", "#1", ...); the product string must be part of the
// numbered key of the entry whose ids the device has.
TEST(HidDeviceFinder, NamesTheMatchedEntryByItsNumberedKey) {
  audio_test::FakeHeadset headset;
  headset.interfaces = {audio_test::FakeInterface{u"\\\\?\\hid#vid_0a0b&pid_0c0e#1", 0x0A0B, 0x0C0E,
                                                  audio_test::ProductString(u"Control#1"), 0xFF00,
                                                  0x0001}};
  const HidDeviceMap devices = {
      {"A Dongle", {0x0A0B, 0x0C0F, 0x0001, 0xFF00}},
      {"B Headset Control", {0x0A0B, 0x0C0E, 0x0001, 0xFF00}},
  };
  HidDeviceFinder finder(headset, devices);
  EXPECT_EQ(finder.matched_name(), "No Device");
  ASSERT_TRUE(finder.Find());
  EXPECT_EQ(finder.matched_name(), "B Headset Control#1");
  EXPECT_TRUE(finder.Find());  // the open interface is kept, not looked for again
  EXPECT_EQ(headset.opened.size(), 1u);
  finder.Close();
  EXPECT_EQ(finder.matched_name(), "");
  EXPECT_EQ(headset.open_now, 0);
}

}  // namespace
