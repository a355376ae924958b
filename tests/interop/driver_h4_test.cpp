// The H4 driver stand-in against a scripted peer on loopback TCP ("h4tcp:"), so it runs natively
// and under Wine without the emulator: H4 framing both ways, vendor commands answered in place,
// peer loss, and the backend setting.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "os/driver.h"
#include "os/socket.h"
#include "sim/driver_backends.h"
#include "sim/driver_h4.h"
#include "sim/hub_client.h"
#include "sim/profile.h"

namespace {

using Bytes = std::vector<uint8_t>;

class DriverH4Test : public ::testing::Test {
 protected:
  void SetUp() override {
    listener_ = os::TcpListen(0);
    ASSERT_TRUE(listener_);
    sim::RegisterDriverBackends();
    os::SetDriverBackend("h4tcp:127.0.0.1:" + std::to_string(listener_->Port()));
    uint32_t error = 0;
    driver_ = os::OpenUsbDriver(0, &error);
    ASSERT_TRUE(driver_) << error;
    peer_ = listener_->Accept();
    ASSERT_TRUE(peer_);
  }
  void TearDown() override {
    if (driver_) driver_->Close();
    os::SetDriverBackend("");
  }

  // What the peer receives next: `size` bytes.
  Bytes PeerReceive(size_t size) {
    Bytes b(size);
    EXPECT_TRUE(peer_->ReceiveAll(b.data(), size));
    return b;
  }
  void PeerSend(const Bytes& b) { ASSERT_TRUE(peer_->SendAll(b.data(), b.size())); }

  Bytes ReadEvent(uint32_t timeout_ms = 5000) {
    uint8_t buf[300];
    const os::DriverResult r = driver_->ReadEvent(timeout_ms, buf, sizeof buf);
    EXPECT_TRUE(r.ok) << r.error;
    return Bytes(buf, buf + (r.ok ? r.bytes : 0));
  }

  std::unique_ptr<os::TcpListener> listener_;
  std::unique_ptr<os::UsbDriver> driver_;
  std::unique_ptr<os::TcpStream> peer_;
};

TEST_F(DriverH4Test, PacketsCrossInH4Framing) {
  const uint8_t reset[] = {0x03, 0x0C, 0x00};
  ASSERT_TRUE(driver_->WriteCommand(reset, sizeof reset).ok);
  EXPECT_EQ(PeerReceive(4), (Bytes{0x01, 0x03, 0x0C, 0x00}));

  const uint8_t acl[] = {0x01, 0x20, 0x03, 0x00, 0xAA, 0xBB, 0xCC};
  const os::DriverResult w = driver_->WriteAcl(acl, sizeof acl);
  EXPECT_TRUE(w.ok);
  EXPECT_EQ(w.bytes, sizeof acl);
  EXPECT_EQ(PeerReceive(8), (Bytes{0x02, 0x01, 0x20, 0x03, 0x00, 0xAA, 0xBB, 0xCC}));

  // Event, ACL and two SCO packets from the peer, in one burst.
  PeerSend({0x04, 0x0E, 0x04, 0x01, 0x03, 0x0C, 0x00,              // Command Complete
            0x02, 0x01, 0x20, 0x02, 0x00, 0x11, 0x22,              // ACL
            0x03, 0x02, 0x00, 0x02, 0x5A, 0x5B,                    // SCO
            0x03, 0x02, 0x00, 0x01, 0x5C});                        // SCO
  EXPECT_EQ(ReadEvent(), (Bytes{0x0E, 0x04, 0x01, 0x03, 0x0C, 0x00}));
  uint8_t buf[512];
  os::DriverResult r = driver_->ReadAcl(5000, buf, sizeof buf);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(Bytes(buf, buf + r.bytes), (Bytes{0x01, 0x20, 0x02, 0x00, 0x11, 0x22}));
  // The SCO read gathers whole packets back to back once both are in.
  Bytes sco;
  while (sco.size() < 9) {
    r = driver_->ReadSco(5000, buf, sizeof buf);
    ASSERT_TRUE(r.ok);
    ASSERT_GT(r.bytes, 0u);
    sco.insert(sco.end(), buf, buf + r.bytes);
  }
  EXPECT_EQ(sco, (Bytes{0x02, 0x00, 0x02, 0x5A, 0x5B, 0x02, 0x00, 0x01, 0x5C}));
  // Nothing more: a read times out with 0 bytes.
  r = driver_->ReadEvent(10, buf, sizeof buf);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.bytes, 0u);
}

TEST_F(DriverH4Test, VendorCommandsAreAnsweredInPlaceAndNeverReachThePeer) {
  const sim::Profile profile = sim::DefaultProfile();
  const uint8_t features[] = {0x6E, 0xFC, 0x00};
  ASSERT_TRUE(driver_->WriteCommand(features, sizeof features).ok);
  Bytes expected = {0x0E, 12, 0x01, 0x6E, 0xFC, 0x00};
  expected.insert(expected.end(), profile.vendor_features.begin(), profile.vendor_features.end());
  EXPECT_EQ(ReadEvent(), expected);
  const uint8_t config[] = {0x79, 0xFC, 0x00};
  ASSERT_TRUE(driver_->WriteCommand(config, sizeof config).ok);
  EXPECT_EQ(ReadEvent(), (Bytes{0x0E, 0x05, 0x01, 0x79, 0xFC, 0x00, profile.config_version}));
  // A vendor command the firmware does not know gets its answer from the stand-in too.
  const uint8_t unknown[] = {0x00, 0xFC, 0x00};
  ASSERT_TRUE(driver_->WriteCommand(unknown, sizeof unknown).ok);
  EXPECT_EQ(ReadEvent(), (Bytes{0x0E, 0x04, 0x01, 0x00, 0xFC, 0x01}));

  // The first thing the peer sees is the next standard command.
  const uint8_t read_addr[] = {0x09, 0x10, 0x00};
  ASSERT_TRUE(driver_->WriteCommand(read_addr, sizeof read_addr).ok);
  EXPECT_EQ(PeerReceive(4), (Bytes{0x01, 0x09, 0x10, 0x00}));
}

TEST_F(DriverH4Test, MalformedWritesAreRefusedWithoutDisturbingTheStream) {
  const uint8_t short_command[] = {0x03, 0x0C, 0x02, 0x00};  // says 2 parameters, has 1
  os::DriverResult r = driver_->WriteCommand(short_command, sizeof short_command);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, os::kDriverErrorInvalidParameter);
  const uint8_t long_acl[] = {0x01, 0x20, 0x01, 0x00, 0xAA, 0xBB};
  r = driver_->WriteAcl(long_acl, sizeof long_acl);
  EXPECT_FALSE(r.ok);
  const uint8_t reset[] = {0x03, 0x0C, 0x00};
  ASSERT_TRUE(driver_->WriteCommand(reset, sizeof reset).ok);
  EXPECT_EQ(PeerReceive(4), (Bytes{0x01, 0x03, 0x0C, 0x00}));
}

TEST_F(DriverH4Test, LostPeerLooksLikeAnUnpluggedDevice) {
  peer_->Shutdown();
  uint8_t buf[64];
  // Every reader is told, again on each read, until the device is closed.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(driver_->ReadEvent(5000, buf, sizeof buf).error, os::kDriverErrorDeviceNotConnected);
    EXPECT_EQ(driver_->ReadAcl(5000, buf, sizeof buf).error, os::kDriverErrorDeviceNotConnected);
  }
  driver_->Close();
  EXPECT_EQ(driver_->ReadAcl(10, buf, sizeof buf).error, os::kDriverErrorInvalidHandle);
  EXPECT_EQ(driver_->Start().error, os::kDriverErrorInvalidHandle);
}

TEST_F(DriverH4Test, ControlsAndHardwareId) {
  EXPECT_TRUE(driver_->Start().ok);
  EXPECT_TRUE(driver_->StartScoPath(0x0006, 48).ok);
  EXPECT_TRUE(driver_->StopScoPath(0x0006).ok);
  std::u16string id;
  ASSERT_TRUE(driver_->HardwareId(&id));
  EXPECT_EQ(id, std::u16string(sim::driver_h4::kHardwareId));
  EXPECT_TRUE(driver_->Stop().ok);
}

TEST(DriverH4Setting, OnlyInstanceZeroOfAReachablePeerOpens) {
  sim::RegisterDriverBackends();
  auto listener = os::TcpListen(0);
  ASSERT_TRUE(listener);
  const std::string port = std::to_string(listener->Port());
  struct {
    std::string setting;
    int instance;
  } const cases[] = {
      {"h4tcp:127.0.0.1:" + port, 1},
      {"h4tcp:127.0.0.1", 0},
      {"h4tcp:127.0.0.1:" + port + "x", 0},
      {"h4tcp:127.0.0.1:0", 0},
      {"h4unix:", 0},
      {"h4unix:/nonexistent/corvane-h4-socket", 0},
  };
  for (const auto& c : cases) {
    os::SetDriverBackend(c.setting);
    uint32_t error = 0;
    EXPECT_EQ(os::OpenUsbDriver(c.instance, &error), nullptr) << c.setting;
    EXPECT_EQ(error, os::kDriverErrorFileNotFound) << c.setting;
  }
  os::SetDriverBackend("");
  // Each setting names one backend of the simulator's.
  EXPECT_TRUE(sim::driver_h4::IsH4Setting("h4unix:/tmp/x"));
  EXPECT_FALSE(sim::driver_h4::IsH4Setting("127.0.0.1:5000"));
  EXPECT_TRUE(sim::IsHubSetting("127.0.0.1:5000"));
  for (const char* h4 : {"h4tcp:127.0.0.1:5000", "h4unix:/tmp/x:5000"}) EXPECT_FALSE(sim::IsHubSetting(h4)) << h4;
}

}  // namespace
