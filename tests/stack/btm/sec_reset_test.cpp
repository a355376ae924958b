// The security manager after a controller reset, on the simulated controller: with Secure Simple
// Pairing the event masks that let its events through, display-yes/no IO capability and the
// RFCOMM multiplexer's record; without it, service-level security (mode 2).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "devctl_fixture.h"
#include "stack/btm/btm_sec_int.h"
#include "stack/l2cap/l2c_api.h"

namespace devctl_test {
namespace {

class SecResetTest : public DevctlFixture {
 protected:
  SecResetTest() { leave_out_ = 0; }
};

sim::Profile SspProfile() {
  sim::Profile p = sim::DefaultProfile();
  p.features[0][6] |= 0x08;  // Secure Simple Pairing
  return p;
}

// The parameters of every command with `opcode` the host sent, as hex text.
std::vector<std::string> Hex(const std::vector<Bytes>& all) {
  std::vector<std::string> out;
  for (const Bytes& b : all) {
    std::string s;
    char two[4];
    for (uint8_t v : b) {
      std::snprintf(two, sizeof(two), "%02X ", v);
      s += two;
    }
    if (!s.empty()) s.pop_back();
    out.push_back(s);
  }
  return out;
}

TEST_F(SecResetTest, SspControllerGetsTheEventMasksAndTheMultiplexerRecord) {
  Start(SspProfile());
  l2c_init();
  Pump();
  ASSERT_TRUE(BTM_IsDeviceUp());
  EXPECT_EQ(btm_sec_cb.security_mode, BTM_SEC_MODE_SP);
  EXPECT_EQ(btm_sec_cb.loc_io_caps, BTM_IO_CAP_IO);
  const auto contains = [](const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
  };
  EXPECT_TRUE(contains(Hex(SentCommands(0x0C01)), "FF FF FF FF FF FF BF 3D")) << ::testing::PrintToString(Hex(SentCommands(0x0C01)));
  EXPECT_TRUE(contains(Hex(SentCommands(0x2001)), "FF 07 00 00 00 00 00 00"));
  EXPECT_TRUE(contains(Hex(SentCommands(0x0C63)), "00 C0 BF 00 00 00 00 00"));
  const tBTM_SEC_SERV_REC* p_rfc = nullptr;
  for (const tBTM_SEC_SERV_REC& r : btm_sec_cb.sec_serv_rec)
    if ((r.security_flags & BTM_SEC_SERV_IN_USE) && std::string(r.term_service_name) == "RFC_MUX") p_rfc = &r;
  ASSERT_NE(p_rfc, nullptr);
  EXPECT_EQ(p_rfc->service_id, 32);
  EXPECT_EQ(p_rfc->psm, 3);
  EXPECT_EQ(p_rfc->mx_proto_id, 3u);
  EXPECT_EQ(p_rfc->term_mx_chan_id, 0u);
  EXPECT_EQ(p_rfc->security_flags, BTM_SEC_SERV_IN_USE) << "level 0";
}

TEST_F(SecResetTest, ControllerWithoutSspRunsServiceLevelSecurity) {
  sim::Profile p = sim::DefaultProfile();
  p.features[0][6] &= static_cast<uint8_t>(~0x08);
  Start(p);
  l2c_init();
  Pump();
  ASSERT_TRUE(BTM_IsDeviceUp());
  EXPECT_EQ(btm_sec_cb.security_mode, BTM_SEC_MODE_SERVICE);
  EXPECT_TRUE(SentCommands(0x0C63).empty());
}

}  // namespace
}  // namespace devctl_test
