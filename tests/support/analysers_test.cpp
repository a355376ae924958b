// Questions to one run of tshark over a capture, answered as tshark's own display filter answers
// them, on a capture of a few HCI packets written here.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sim/btsnoop.h"
#include "tests/support/capture.h"
#include "tests/support/files.h"

namespace {

using Texts = std::vector<std::string>;

class TsharkPacketsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::Btsnoop snoop(path_);  // closed at the end of SetUp
    ASSERT_TRUE(snoop.ok());
    uint64_t ms = 0;
    const auto put = [&](bool received, uint8_t type, std::vector<uint8_t> bytes) {
      snoop.Record(received, type, bytes, ms += 10);
    };
    put(false, testsupport::kH4Command, {0x03, 0x0c, 0x00});                    // Reset
    put(true, testsupport::kH4Event, {0x0e, 0x04, 0x01, 0x03, 0x0c, 0x00});      // its Command Complete
    put(true, testsupport::kH4Event, {0x03, 0x0b, 0x04, 0x01, 0x00, 1, 2, 3, 4, 5, 6, 0x01, 0x00});  // failed
    // Two Connection Responses in one signalling frame: pending (SCID 0x41), then success (0x42).
    put(true, testsupport::kH4Acl,
        {0x01, 0x20, 0x1c, 0x00, 0x18, 0x00, 0x01, 0x00, 0x03, 0x01, 0x08, 0x00, 0x40, 0x00, 0x41, 0x00, 0x01, 0x00,
         0x00, 0x00, 0x03, 0x02, 0x08, 0x00, 0x40, 0x00, 0x42, 0x00, 0x00, 0x00, 0x00, 0x00});
    // One Connection Response refused (SCID 0x43), then our Connection Request for PSM 1 (SCID 0x44).
    put(true, testsupport::kH4Acl,
        {0x01, 0x20, 0x10, 0x00, 0x0c, 0x00, 0x01, 0x00, 0x03, 0x03, 0x08, 0x00, 0x00, 0x00, 0x43, 0x00, 0x04, 0x00,
         0x00, 0x00});
    put(false, testsupport::kH4Acl,
        {0x01, 0x20, 0x0c, 0x00, 0x08, 0x00, 0x01, 0x00, 0x02, 0x04, 0x04, 0x00, 0x01, 0x00, 0x44, 0x00});
    std::vector<uint8_t> name = {0x07, 0xff, 0x00, 1, 2, 3, 4, 5, 6};  // Remote Name Request Complete
    for (char c : std::string("Corvane")) name.push_back(static_cast<uint8_t>(c));
    name.resize(2 + 255, 0);
    put(true, testsupport::kH4Event, name);
  }

  testsupport::TempFolder dir_{"tshark-packets"};
  std::string path_ = dir_.File("packets.btsnoop");
};

TEST_F(TsharkPacketsTest, FiltersAnswerAsTsharksOwn) {
  const testsupport::TsharkPackets packets(
      path_, {"hci_h4.direction", "hci_h4.type", "bthci_evt.code", "bthci_evt.status", "bthci_evt.remote_name",
              "btl2cap", "btl2cap.cmd_code", "btl2cap.result", "btl2cap.scid", "btl2cap.psm"});
  const struct {
    const char* filter;
    const char* field;
    Texts want;
  } cases[] = {
      {"bthci_evt.code == 0x03 && bthci_evt.status == 0x04", "bthci_evt.code", {"0x03"}},
      // Every occurrence, apart by commas, as tshark prints them.
      {"btl2cap.cmd_code == 0x03", "btl2cap.result", {"0x0001,0x0000", "0x0004"}},
      // == holds when one occurrence is equal; != when none is, and not without the field.
      {"btl2cap.result == 0x0000", "btl2cap.scid", {"0x0041,0x0042"}},
      {"btl2cap.result != 0x0001", "btl2cap.scid", {"0x0043"}},
      {"!(btl2cap.result == 0x0001) && btl2cap", "btl2cap.scid", {"0x0043", "0x0044"}},
      {"btl2cap.result >= 0x0002 || btl2cap.psm == 1", "btl2cap.cmd_code", {"0x03", "0x02"}},
      {"btl2cap.scid > 66 && btl2cap.scid < 0x44", "btl2cap.scid", {"0x0043"}},
      {"btl2cap.scid <= 0x0041", "btl2cap.scid", {"0x0041,0x0042"}},
      {"bthci_evt.remote_name == \"Corvane\"", "bthci_evt.code", {"0x07"}},
      {"hci_h4.direction == 0x00", "hci_h4.type", {"0x01", "0x02"}},
      {"btl2cap.psm == 3", "btl2cap.psm", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter);
    EXPECT_EQ(packets.Fields(c.filter, c.field), c.want);
  }
  EXPECT_EQ(packets.Columns("btl2cap.cmd_code", {"btl2cap.cmd_code", "hci_h4.direction"}),
            (std::vector<Texts>{{"0x03,0x03", "0x03", "0x02"}, {"0x01", "0x01", "0x00"}}));
}

TEST_F(TsharkPacketsTest, AFilterItCannotReadFailsTheTest) {
  const testsupport::TsharkPackets packets(path_, {"btl2cap.psm"});
  for (const char* filter : {"btl2cap.scid == 0x0041", "btl2cap.psm in {1 3}", "btl2cap.psm == 01:00",
                             "(btl2cap.psm == 1", "btl2cap.psm == \"1"}) {
    SCOPED_TRACE(filter);
    EXPECT_NONFATAL_FAILURE(packets.Fields(filter, "btl2cap.psm"), "filter");
  }
  EXPECT_NONFATAL_FAILURE(packets.Fields("btl2cap.psm", "btl2cap.scid"), "not among the fields read");
}

// An ACL frame that crossed its link's disconnection, either way, is no error; one on a handle the
// controller never connected, or before any connection, still is.
TEST(CheckCaptureTest, OnlyAclFramesAfterTheirLinksDisconnectionAreLeftOut) {
  using testsupport::kH4Acl;
  using testsupport::kH4Event;
  const std::vector<uint8_t> connected = {0x03, 0x0b, 0x00, 0x2a, 0x00, 1, 2, 3, 4, 5, 6, 0x01, 0x00};
  const std::vector<uint8_t> disconnected = {0x05, 0x04, 0x00, 0x2a, 0x00, 0x13};
  // An L2CAP Disconnection Request on the signalling channel.
  const auto acl = [](uint8_t handle) {
    return std::vector<uint8_t>{handle, 0x20, 0x0c, 0x00, 0x08, 0x00, 0x01, 0x00, 0x06, 0x05, 0x04, 0x00,
                                0x40, 0x00, 0x41, 0x00};
  };
  struct Row {
    const char* name;
    std::vector<std::pair<uint8_t, std::vector<uint8_t>>> packets;  // type, bytes
    bool received_acl;
    bool fails;
  } rows[] = {
      {"sent after its link's disconnection", {{kH4Event, connected}, {kH4Event, disconnected}, {kH4Acl, acl(0x2a)}},
       false, false},
      {"received after its link's disconnection",
       {{kH4Event, connected}, {kH4Event, disconnected}, {kH4Acl, acl(0x2a)}}, true, false},
      {"on a handle never connected", {{kH4Event, connected}, {kH4Event, disconnected}, {kH4Acl, acl(0x2b)}}, false,
       true},
      {"before any connection", {{kH4Acl, acl(0x2a)}, {kH4Event, connected}, {kH4Event, disconnected}}, false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testsupport::TempFolder dir{"check-capture"};
    const std::string path = dir.File("crossed.btsnoop");
    {
      sim::Btsnoop snoop(path);
      ASSERT_TRUE(snoop.ok());
      uint64_t ms = 0;
      for (const auto& [type, bytes] : row.packets) {
        snoop.Record(type == kH4Event || row.received_acl, type, bytes, ms += 10);
      }
    }
    if (row.fails) {
      EXPECT_NONFATAL_FAILURE(testsupport::CheckCapture(path), "out of any");
    } else {
      testsupport::CheckCapture(path);
    }
  }
}

}  // namespace
