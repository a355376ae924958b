// The pairing service (A, the stack node's pairing-service role, its pipe through the native
// stand-in) against our own stack as the phone (B, the sec-acceptor role with display yes/no), on
// one simulated air with hub time: the value the phone shows comes back on the pipe, the client's
// answer decides the bond, the outcome and the stored key follow it, and an unpair drops the link
// and the record.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "sim/profile.h"
#include "tests/support/clean_end.h"
#include "tests/support/files.h"
#include "tests/support/stack_harness.h"

namespace {

class PairingTwoStackTest : public ::testing::Test {
 protected:
  stacklink::RunResult Run(std::vector<std::string> service_opts) {
    std::vector<std::string> b = {"--role", "sec-acceptor", "--peer", stacklink::StackHarness::ControllerAddress(1)};
    std::vector<std::string> a = {"--role", "pairing-service", "--peer", stacklink::StackHarness::ControllerAddress(0)};
    a.insert(a.end(), service_opts.begin(), service_opts.end());
    stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir_.path());
    return harness.Run({stacklink::NodeSpec{b, sim::DefaultProfile(), nullptr},
                        stacklink::NodeSpec{a, sim::DefaultProfile(), nullptr}});
  }
  // The reply bytes 01 <value LE32> of the value the phone showed.
  static std::string ValueReply(long long value) {
    char text[11];
    const auto v = static_cast<unsigned long>(value);
    std::snprintf(text, sizeof text, "01%02lx%02lx%02lx%02lx", v & 0xff, (v >> 8) & 0xff, (v >> 16) & 0xff,
                  (v >> 24) & 0xff);
    return text;
  }
  static std::string FolderName() {
    return std::string("pairing-two-stack-") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }
  testsupport::TempFolder dir_{FolderName()};
};

TEST_F(PairingTwoStackTest, TheClientsAnswerDecidesTheBond) {
  struct Row {
    const char* confirm;
    const char* confirm_reply;
    const char* auth;
    int key_stored;
  };
  const Row rows[] = {
      {"true", "01", "0101", 1},
      {"false", "01", "0100", 0},
      {"TRUE", "01", "0100", 0},
      {"stop", "00", "0100", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.confirm);
    const auto run = Run({"--confirm", row.confirm});
    ASSERT_TRUE(run.all_connected);
    const stacklink::NodeResult& b = run.nodes[0];
    const stacklink::NodeResult& a = run.nodes[1];
    SCOPED_TRACE("B:\n" + b.output + "A:\n" + a.output);
    stacklink::ExpectCleanEnd(a);
    ASSERT_FALSE(b.Get("cfm_value").empty());
    const long long shown = std::stoll(b.Get("cfm_value"));
    ASSERT_GE(shown, 0) << "the phone showed no value";
    EXPECT_EQ(a.Get("pairing"), ValueReply(shown));
    EXPECT_EQ(a.Get("confirm"), row.confirm_reply);
    EXPECT_EQ(a.Get("auth"), row.auth);
    EXPECT_EQ(a.Get("key_stored"), std::to_string(row.key_stored));
    // The value was handed over with the pairing's reply.
    EXPECT_EQ(a.Get("passkey"), "0000000000");
    EXPECT_EQ(b.Get("link_key") != "none", row.key_stored == 1) << b.Get("link_key");
  }
}

TEST_F(PairingTwoStackTest, UnpairDropsTheLinkAndTheRecord) {
  const auto run = Run({"--unpair", "1"});
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[0];
  const stacklink::NodeResult& a = run.nodes[1];
  SCOPED_TRACE("B:\n" + b.output + "A:\n" + a.output);
  stacklink::ExpectCleanEnd(a);
  EXPECT_EQ(a.Get("auth"), "0101");
  EXPECT_EQ(a.Get("key_stored"), "1");
  EXPECT_EQ(a.Get("unpair"), "00");
  EXPECT_EQ(a.Get("acl_up"), "0");
  EXPECT_EQ(a.Get("record_after_unpair"), "0");
}

}  // namespace
