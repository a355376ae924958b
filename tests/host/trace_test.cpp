/*
 * Checks what trace calls write to a file under a fixed virtual time, then the parsing of six-byte
 * addresses and the bookkeeping of a link table. The trace tests share a fixture that installs the
 * clock and a scratch file and reads the file back as text. The link test has no fixture: it works
 * on global state, needs the table empty at the start and empties it again at the end.
 */
#include "host/trace.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "os/clock.h"
#include "tests/support/scratch_file.h"

namespace {

class TraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    os::SetClock(&clock_);
    file_ = testsupport::ScratchFile();
    ASSERT_NE(file_, nullptr);
  }
  // Unhooks the file and the clock before either goes away, so the trace code is not left with a
  // closed file or a destroyed clock.
  void TearDown() override {
    SetTraceFile(nullptr);
    os::SetClock(nullptr);
    std::fclose(file_);
  }
  // Reads from the start of the file, so the result holds everything written so far in the test.
  std::string Written() {
    std::fflush(file_);
    std::rewind(file_);
    std::string out;
    char buf[1024];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) out.append(buf, n);
    return out;
  }

  os::VirtualClock clock_{os::LocalTime{2026, 3, 4, 9, 5, 7, 42, 3}};
  FILE* file_ = nullptr;
};

TEST_F(TraceTest, NothingIsWrittenBeforeAFileIsSet) {
  TraceMsg1(0, "x=%d", 5);
  SetTraceFile(file_);
  EXPECT_EQ(Written(), "");
}

TEST_F(TraceTest, LineHasStampPrefixAndAnEmptyLineAfterIt) {
  SetTraceFile(file_);
  TraceMsg1(0, "x=%d", 5);
  EXPECT_EQ(Written(), "BTA_LIB 09:05:07.042   x=5\n\n");
}

TEST_F(TraceTest, LongMessageIsCutTo511CharactersWithItsLineBreak) {
  SetTraceFile(file_);
  TraceMsg0(0, std::string(600, 'a').c_str());
  const std::string out = Written();
  const std::string prefix = "BTA_LIB ";
  ASSERT_EQ(out.substr(0, prefix.size()), prefix);
  // Drops the prefix and the final newline. The whole output is therefore 8 + 511 + 1 = 520
  // characters.
  const std::string line = out.substr(prefix.size(), out.size() - prefix.size() - 1);
  EXPECT_EQ(line.size(), 511u);
  EXPECT_EQ(line.back(), '\n');
}

TEST_F(TraceTest, VariableListsCarryPointersAndWideValues) {
  SetTraceFile(file_);
  const char* name = "hci";
  TraceMsgSys(0, "%s %llx %p", name, 0x1122334455667788ULL, static_cast<void*>(nullptr));
  // The text for a null %p differs between C libraries, so the check stops before it.
  EXPECT_NE(Written().find("hci 1122334455667788"), std::string::npos);
}

TEST(BdAddrText, Parsing) {
  struct Case {
    const char* text;
    bool ok;
    UINT8 bytes[6];
  } cases[] = {
      {"00:1a:7D:DA:71:13", true, {0x00, 0x1A, 0x7D, 0xDA, 0x71, 0x13}},
      {"00-1A-7D-DA-71-13", true, {0x00, 0x1A, 0x7D, 0xDA, 0x71, 0x13}},
      {"00:1A:7D:DA:71:1", false, {}},
      {"00:1A:7D:DA:71:1G", false, {}},
      {"", false, {}},
  };
  for (const auto& c : cases) {
    BD_ADDR addr = {};
    EXPECT_EQ(ParseBdAddrString(c.text, addr), c.ok ? TRUE : FALSE) << c.text;
    if (c.ok) {
      EXPECT_EQ(bdaddr_cmp(addr, c.bytes), 0) << c.text;
    }
  }
  BD_ADDR addr;
  btui_hex_str_to_bdaddr("001a7DDA7113", addr);
  const UINT8 expected[6] = {0x00, 0x1A, 0x7D, 0xDA, 0x71, 0x13};
  EXPECT_EQ(bdaddr_cmp(addr, expected), 0);
  EXPECT_EQ(HexCharToValue('f'), 15);
  EXPECT_EQ(HexCharToValue('g'), -1);
}

TEST(AclLinkCount, FullTableAndUnknownAddressChangeNothing) {
  BD_ADDR addrs[8];
  for (int i = 0; i < 8; ++i) {
    for (int b = 0; b < 6; ++b) addrs[i][b] = static_cast<UINT8>(i + 1);
  }
  for (int i = 0; i < 8; ++i) btui_update_acl_link_count(addrs[i], TRUE);
  EXPECT_EQ(btui_acl_link_count, 7);
  btui_update_acl_link_count(addrs[7], FALSE);  // never got a slot
  EXPECT_EQ(btui_acl_link_count, 7);
  btui_update_acl_link_count(addrs[2], FALSE);
  EXPECT_EQ(btui_acl_link_count, 6);
  EXPECT_FALSE(btui_acl_links[2].in_use);
  btui_update_acl_link_count(addrs[7], TRUE);  // takes the freed slot
  EXPECT_TRUE(btui_acl_links[2].in_use);
  // addrs[2] is no longer in the table, so seven of these eight removals count: 7 down to 0.
  for (int i = 0; i < 8; ++i) btui_update_acl_link_count(addrs[i], FALSE);
  EXPECT_EQ(btui_acl_link_count, 0);
}

}  // namespace
