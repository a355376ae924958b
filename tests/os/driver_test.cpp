// The driver's backend selection: the setting in force picks the registered backend that accepts
// it, and a setting that none accepts names no device.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "os/driver.h"

namespace {

// A device that only remembers how it was opened.
class FakeDriver : public os::UsbDriver {
 public:
  FakeDriver(std::string backend, std::string setting, int instance)
      : backend(std::move(backend)), setting(std::move(setting)), instance(instance) {}
  os::DriverResult Control(uint32_t, const void*, uint32_t, void*, uint32_t) override { return {}; }
  void Close() override {}
  const std::string backend, setting;
  const int instance;
};

os::DriverBackendOpener Opener(const std::string& backend) {
  return [backend](const std::string& setting, int instance, uint32_t*) -> std::unique_ptr<os::UsbDriver> {
    return std::make_unique<FakeDriver>(backend, setting, instance);
  };
}

class DriverBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    os::RegisterDriverBackend("first", [](const std::string& s) { return s.rfind("one:", 0) == 0; }, Opener("first"));
    os::RegisterDriverBackend("second", [](const std::string& s) { return s.rfind("two:", 0) == 0; }, Opener("second"));
  }
  void TearDown() override {
    os::RegisterDriverBackend("first", nullptr, nullptr);
    os::RegisterDriverBackend("second", nullptr, nullptr);
    os::SetInProcessDriverFactory(nullptr);
    os::SetDriverBackend("");
  }

  // Opens instance `instance` under `setting`: the backend's name and what it was given, or the error.
  static std::string Open(const std::string& setting, int instance = 1) {
    os::SetDriverBackend(setting);
    uint32_t error = 0;
    std::unique_ptr<os::UsbDriver> d = os::OpenUsbDriver(instance, &error);
    if (!d) return "error " + std::to_string(error);
    const auto* f = static_cast<FakeDriver*>(d.get());
    return f->backend + " " + f->setting + " " + std::to_string(f->instance);
  }
};

TEST_F(DriverBackendTest, SettingPicksTheBackendThatAcceptsIt) {
  EXPECT_EQ(Open("one:a"), "first one:a 1");
  EXPECT_EQ(Open("two:b", 3), "second two:b 3");
  // Nothing registered serves these; a negative instance never reaches a backend.
  EXPECT_EQ(Open("three:c"), "error 2");
  EXPECT_EQ(Open("inproc"), "error 2");
  EXPECT_EQ(Open("one:a", -1), "error 2");
#ifndef _WIN32
  // No setting is the vendor driver, which exists only on Windows.
  EXPECT_EQ(Open(""), "error 2");
#endif
}

TEST_F(DriverBackendTest, ReRegisteringReplacesAndAnEmptyOpenerRemoves) {
  os::RegisterDriverBackend("first", [](const std::string& s) { return s.rfind("one:", 0) == 0; }, Opener("again"));
  EXPECT_EQ(Open("one:a"), "again one:a 1");
  os::RegisterDriverBackend("first", nullptr, nullptr);
  EXPECT_EQ(Open("one:a"), "error 2");
  EXPECT_EQ(Open("two:b"), "second two:b 1");

  os::SetInProcessDriverFactory([](int instance, uint32_t*) -> std::unique_ptr<os::UsbDriver> {
    return std::make_unique<FakeDriver>("inproc", "", instance);
  });
  EXPECT_EQ(Open("inproc", 4), "inproc  4");
  os::SetInProcessDriverFactory(nullptr);
  EXPECT_EQ(Open("inproc"), "error 2");
}

}  // namespace

TEST(ControllerWaitTest, OnlyPlainDecimalMillisecondsCount) {
  const struct {
    const char* text;
    uint32_t ms;
  } rows[] = {
      {nullptr, 0}, {"", 0}, {"0", 0}, {"30000", 30000}, {"999999999", 999999999},
      {"1000000000", 0}, {"-5", 0}, {"5s", 0}, {" 5", 0}, {"0x10", 0},
  };
  for (const auto& r : rows) EXPECT_EQ(os::ParseControllerWaitMs(r.text), r.ms) << (r.text ? r.text : "(null)");
  os::SetControllerWaitMs(1234);
  EXPECT_EQ(os::ControllerWaitMs(), 1234u);
  os::SetControllerWaitMs(0);
}
