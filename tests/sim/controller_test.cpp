// The controller's answers to the bring-up, LE and vendor commands, byte for byte.
#include "sim_fixture.h"

#include <optional>
#include <utility>

#include "sim/profile.h"
#include "sim/supported_commands.h"

namespace simtest {
namespace {

class ControllerTest : public ::testing::Test {
 protected:
  sim::Air air;
  sim::Controller& c = air.AddController(sim::DefaultProfile());
  HostSide host{c};
};

TEST_F(ControllerTest, AnswersBringUpCommandsWithCoreLayouts) {
  struct Case {
    uint16_t opcode;
    Bytes params;
    Bytes expected;
  };
  const Case cases[] = {
      {0x0C03, {}, {0x00}},
      // ACL 1021 (0x03FD), SCO 64, 8 ACL and 8 SCO packets.
      {0x1005, {}, {0x00, 0xFD, 0x03, 0x40, 0x08, 0x00, 0x08, 0x00}},
      // HCI 5.0, revision 0x0100, LMP 5.0, manufacturer 3374 (0x0D2E), subversion 0x4105.
      {0x1001, {}, {0x00, 0x09, 0x00, 0x01, 0x09, 0x2E, 0x0D, 0x05, 0x41}},
      {0x1009, {}, {0x00, 0x01, 0x00, 0x00, 0x00, 0xDE, 0xC0}},
      {0x1003, {}, {0x00, 0xFF, 0x3F, 0x06, 0xFE, 0xDB, 0xFB, 0x5B, 0x87}},
      {0x1004, {0x01}, {0x00, 0x01, 0x02, 0, 0, 0, 0, 0, 0, 0, 0}},
      {0x1004, {0x03}, {0x12, 0x03, 0x02, 0, 0, 0, 0, 0, 0, 0, 0}},
      {0x2002, {}, {0x00, 0xFB, 0x00, 0x08}},
      {0x2003, {}, {0x00, 0x6F, 0, 0, 0, 0, 0, 0, 0}},
      {0x201C, {}, {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x03, 0x00, 0x00}},
      {0x200F, {}, {0x00, 32}},
      {0x202A, {}, {0x00, 8}},
      {0x2023, {}, {0x00, 27, 0, 0x48, 0x01}},
      {0x0C58, {}, {0x00, 0x04}},
      {0x0C0D, {0, 0, 0, 0, 0, 0, 1}, {0x00, 0, 0, 0, 0}},
      // Vendor: features status + 8; SCO PCM status + routing + 4; configuration version
      // status + 1; capabilities with the resolving-list size in byte 5.
      {0xFC6E, {}, {0x00, 0x01, 0, 0, 0, 0, 0, 0, 0}},
      {0xFC1D, {}, {0x00, 0x01, 0x04, 0x00, 0x01, 0x01}},
      {0xFC79, {}, {0x00, 0x2C}},
      {0xFD53, {}, {0x00, 0x04, 0x01, 0x00, 0x00, 0x08, 0x01, 0x08, 0x00}},
      {0xFCBB, Bytes(42, 0), {0x00}},
      {0xFCE9, {0x01, 0x02, 0, 0, 0}, {0x00, 0x01}},
      {0xFCE9, {0x09, 0x00, 'a'}, {0x00, 0x09, 0x03}},  // 4 name filters, one now taken
      {0xFCF5, {0x01, 0x00}, {0x02, 0x01, 0x00, 0, 0, 0, 0}},
      {0xFC3B, {0x00}, {0x00}},
      {0xFC7E, {1, 2, 0}, {0x00}},
      {0xFC7A, {0x28, 0, 0, 0, 0, 0}, {0x00}},
      {0xFC7B, {}, {0x00}},
      // Unknown command; a known command with too few parameters.
      {0x0C99, {}, {0x01}},
      {0x0C1A, {}, {0x12}},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(host.Run(k.opcode, k.params), k.expected) << "opcode 0x" << std::hex << k.opcode;
  }
  EXPECT_EQ(host.Run(0x1002).size(), 65u);
  EXPECT_EQ(host.Run(0x0C14).size(), 249u);
}

TEST_F(ControllerTest, EveryAnswerCarriesTheConfiguredCommandCredits) {
  sim::Profile p = sim::DefaultProfile();
  p.command_credits = 3;
  sim::Controller& d = air.AddController(p);
  HostSide h{d};
  h.Send(HciCommand(0x0C03));
  h.Send(HciCommand(0x0401, {0x33, 0x8B, 0x9E, 0x01, 0x00}));
  ASSERT_EQ(h.events.size(), 2u);
  EXPECT_EQ(h.events[0], (Bytes{0x0E, 0x04, 0x03, 0x03, 0x0C, 0x00}));
  EXPECT_EQ(h.events[1], (Bytes{0x0F, 0x04, 0x00, 0x03, 0x01, 0x04}));
}

TEST_F(ControllerTest, HostSupportWritesSetPageOneHostBits) {
  EXPECT_EQ(host.Run(0x0C56, {0x01}), Bytes{0x00});
  EXPECT_EQ(host.Run(0x1004, {0x01})[3], 0x01);
  EXPECT_EQ(host.Run(0x0C6D, {0x01, 0x01}), Bytes{0x00});
  EXPECT_EQ(host.Run(0x1004, {0x01})[3], 0x07);
  EXPECT_EQ(host.Run(0x0C6D, {0x01, 0x00}), Bytes{0x00});
  EXPECT_EQ(host.Run(0x1004, {0x01})[3], 0x03);
  // HCI_Reset clears what the host switched on.
  host.Run(0x0C03);
  EXPECT_EQ(host.Run(0x1004, {0x01})[3], 0x00);
}

TEST_F(ControllerTest, SecuritySettingsAreKeptUntilReset) {
  // PIN type, authentication enable, encryption mode: written, read back, refused above 1.
  const std::pair<uint16_t, uint16_t> settings[] = {{0x0C0A, 0x0C09}, {0x0C20, 0x0C1F}, {0x0C22, 0x0C21}};
  for (const auto& [write, read] : settings) {
    EXPECT_EQ(host.Run(read), (Bytes{0x00, 0x00})) << std::hex << read;
    EXPECT_EQ(host.Run(write, {0x01}), Bytes{0x00});
    EXPECT_EQ(host.Run(write, {0x02}), Bytes{0x12});
    EXPECT_EQ(host.Run(read), (Bytes{0x00, 0x01}));
  }
  EXPECT_EQ(host.Run(0x1804, {0x02}), Bytes{0x12});
  host.Run(0x0C03);
  for (const auto& [write, read] : settings) EXPECT_EQ(host.Run(read), (Bytes{0x00, 0x00})) << std::hex << read;
}

TEST_F(ControllerTest, VendorAddressSurvivesReset) {
  const Bytes address = {0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
  EXPECT_EQ(host.Run(0xFC01, address), Bytes{0x00});
  host.Run(0x0C03);
  Bytes expected = {0x00};
  expected.insert(expected.end(), address.begin(), address.end());
  EXPECT_EQ(host.Run(0x1009), expected);
}

TEST_F(ControllerTest, FaultsSilenceOrFailChosenOpcodes) {
  c.faults().silent_opcodes.insert(0xFC79);
  c.faults().status_for_opcode[0x1005] = 0x03;
  c.faults().status_for_opcode[0x0401] = 0x0C;
  host.Send(HciCommand(0xFC79));
  EXPECT_TRUE(host.events.empty());
  EXPECT_EQ(host.Run(0x1005), Bytes{0x03});
  host.Send(HciCommand(0x0401, {0x33, 0x8B, 0x9E, 0x01, 0x00}));
  ASSERT_EQ(host.events.size(), 1u);
  EXPECT_EQ(host.events[0], (Bytes{0x0F, 0x04, 0x0C, 0x01, 0x01, 0x04}));
}

TEST_F(ControllerTest, EventFaultsCorruptDelayAndReorder) {
  c.faults().corrupt_events = 1;
  host.Send(HciCommand(0xFC79));
  ASSERT_EQ(host.events.size(), 1u);
  // The Command Complete lost its last byte and says so in its length.
  EXPECT_EQ(host.events[0], (Bytes{0x0E, 0x04, 0x01, 0x79, 0xFC, 0x00}));
  host.events.clear();

  c.faults().reorder_events = 1;
  host.Send(HciCommand(0x0C03));
  EXPECT_TRUE(host.events.empty());
  host.Send(HciCommand(0xFC79));
  ASSERT_EQ(host.events.size(), 2u);
  EXPECT_EQ(host.events[0][3], 0x79);
  EXPECT_EQ(host.events[1][3], 0x03);
  host.events.clear();

  c.faults().event_delay_ms = 30;
  host.Send(HciCommand(0x0C03));
  air.RunFor(29);
  EXPECT_TRUE(host.events.empty());
  air.RunFor(1);
  EXPECT_EQ(host.events.size(), 1u);
}

TEST_F(ControllerTest, MalformedCommandPacketsAreIgnored) {
  const Bytes short_header = {0x03, 0x0C};
  const Bytes wrong_length = {0x03, 0x0C, 0x05, 0x00};
  c.HostWrite(sim::kH4Command, short_header.data(), short_header.size());
  c.HostWrite(sim::kH4Command, wrong_length.data(), wrong_length.size());
  EXPECT_TRUE(host.events.empty());
}

// The status of the first answer to `opcode` among `events` (Command Complete or Command Status).
std::optional<uint8_t> AnswerStatus(const std::deque<Bytes>& events, uint16_t opcode) {
  for (const Bytes& e : events) {
    if (e.size() >= 6 && e[0] == 0x0E && (e[3] | (e[4] << 8)) == opcode) return e[5];
    if (e.size() >= 6 && e[0] == 0x0F && (e[4] | (e[5] << 8)) == opcode) return e[2];
  }
  return std::nullopt;
}

// Every command a controller lists in its supported-commands map is one it answers, so the
// claim cannot run ahead of the behaviour: a listed command that came back "unknown" would send
// the stack down a path the controller cannot follow. Each goes out without parameters; a
// command that needs some is refused for that, which still shows the controller knows it.
TEST(SupportedCommandsTest, EveryListedCommandIsAnswered) {
  const std::pair<const char*, sim::Profile> profiles[] = {
      {"default", sim::DefaultProfile()}, {"small", sim::SmallBufferProfile()}, {"legacy", sim::LegacyProfile()},
      {"enhanced", sim::EnhancedSyncProfile()}};
  for (const auto& [name, profile] : profiles) {
    sim::Air air;
    HostSide host{air.AddController(profile)};
    const Bytes map = host.Run(0x1002);
    ASSERT_EQ(map.size(), 1 + sim::kSupportedCommandOctets) << name;
    int listed = 0;
    for (size_t octet = 0; octet < sim::kSupportedCommandOctets; ++octet) {
      for (uint8_t bit = 0; bit < 8; ++bit) {
        if (((map[1 + octet] >> bit) & 1) == 0) continue;
        ++listed;
        const uint16_t opcode = sim::CommandAtBit(octet, bit);
        ASSERT_NE(opcode, 0) << name << ": octet " << octet << " bit " << int(bit) << " names no command";
        host.events.clear();
        host.Send(HciCommand(opcode));
        const std::optional<uint8_t> status = AnswerStatus(host.events, opcode);
        ASSERT_TRUE(status.has_value()) << name << ": no answer to 0x" << std::hex << opcode;
        EXPECT_NE(*status, 0x01) << name << ": 0x" << std::hex << opcode << " listed but unknown";
      }
    }
    EXPECT_GT(listed, 0) << name;
  }
}

// The map's places of the commands whose bits the stack reads.
TEST(SupportedCommandsTest, TablePlacesTheBitsTheStackReads) {
  const sim::CommandBit read[] = {
      {0x041C, 2, 6},   // Read_Remote_Extended_Features
      {0x1004, 14, 6},  // Read_Local_Extended_Features
      {0x043D, 29, 3},  // Enhanced_Setup_Synchronous_Connection
      {0x043E, 29, 4},  // Enhanced_Accept_Synchronous_Connection_Request
      {0x0C7C, 32, 5},  // Write_Authenticated_Payload_Timeout
  };
  for (const sim::CommandBit& b : read) {
    EXPECT_EQ(sim::CommandAtBit(b.octet, b.bit), b.opcode) << std::hex << b.opcode;
    sim::CommandBit found{};
    ASSERT_TRUE(sim::FindCommandBit(b.opcode, &found)) << std::hex << b.opcode;
    EXPECT_EQ(found.octet, b.octet);
    EXPECT_EQ(found.bit, b.bit);
  }
  EXPECT_EQ(sim::CommandAtBit(0, 0), 0x0401);
  EXPECT_EQ(sim::CommandAtBit(3, 2), 0);  // reserved
}

TEST(ProfileTest, SmallPresetHasOneSmallAclBuffer) {
  sim::Air air;
  HostSide host{air.AddController(sim::SmallBufferProfile())};
  EXPECT_EQ(host.Run(0x1005), (Bytes{0x00, 0xC0, 0x00, 0x40, 0x01, 0x00, 0x08, 0x00}));
  EXPECT_EQ(host.Run(0x2002), (Bytes{0x00, 0x00, 0x00, 0x00}));
}

TEST(ProfileTest, LegacyPresetPairsWithAPinOnly) {
  sim::Profile p;
  ASSERT_TRUE(sim::ProfileByName("legacy", &p));
  sim::Air air;
  HostSide host{air.AddController(p)};
  const Bytes features = host.Run(0x1003);
  ASSERT_EQ(features.size(), 9u);
  EXPECT_EQ(features[1 + 0] & 0x04, 0x04);  // encryption
  EXPECT_EQ(features[1 + 6] & 0x18, 0x00);  // no Simple Pairing, no encapsulated PDU
  const Bytes map = host.Run(0x1002);
  ASSERT_EQ(map.size(), 1 + sim::kSupportedCommandOctets);
  const auto listed = [&](uint16_t opcode) {
    sim::CommandBit bit{};
    return sim::FindCommandBit(opcode, &bit) && ((map[1 + bit.octet] >> bit.bit) & 1);
  };
  for (uint16_t opcode : {0x040D, 0x040E, 0x0411, 0x0413, 0x0C0A, 0x0C20, 0x0C22, 0x1408})
    EXPECT_TRUE(listed(opcode)) << std::hex << opcode;
  for (uint16_t opcode : {0x042B, 0x0C56, 0x0C57, 0x0C60, 0x1804}) {
    EXPECT_FALSE(listed(opcode)) << std::hex << opcode;
    EXPECT_EQ(host.Run(opcode, Bytes(8, 0)).at(0), 0x01) << std::hex << opcode;
  }
}

}  // namespace
}  // namespace simtest
