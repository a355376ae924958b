// The application's device manager (the app-dm node role, tests/app/dm/dm_role.cpp) bonds with a
// Bumble peer, each on a btvirt controller, and keeps the bond in its NV file; its device dump then
// lists the peer. btvirt's BR/EDR Simple Pairing is signalling only (its number and key are fixed),
// so that row shows the application's side of the exchange; over LE the pairing's crypto is real.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "tests/peers/peer_fixture.h"

namespace {

constexpr peertest::Limits kLimits = {.up_ms = 10000, .run_ms = 40000, .end_ms = 20000};

using testsupport::Results;

class AppDmWithPeer : public peertest::WithPeer {
 protected:
  AppDmWithPeer() : WithPeer("peer-app-dm") {}
  std::string NvDir() {
    const std::string nv = dir_.File("nv");
    std::filesystem::create_directories(nv);
    return nv;
  }
  // The peer's address as the device dump writes it.
  static std::string DumpAddr(std::string address) {
    address.erase(std::remove(address.begin(), address.end(), ':'), address.end());
    std::transform(address.begin(), address.end(), address.begin(), ::toupper);
    return address;
  }
};

TEST_F(AppDmWithPeer, BredrBondIsKeptAndDumped) {
  peertest::Ran ran;
  ASSERT_NO_FATAL_FAILURE(Run({.node = {"app-dm", {"--act", "bond", "--nv-dir", NvDir(), "--start-ms", "0"}},
                               .peer = {"sec-acceptor", {"--io-cap", "display-yes-no", "--mitm", "1"}},
                               .limits = kLimits},
                              &ran));
  const Results& a = ran.node;
  const Results& b = ran.peer;
  SCOPED_TRACE(ran.Trace());
  EXPECT_EQ(a.GetInt("auth"), 1);
  EXPECT_EQ(a.GetInt("comparisons"), 1);
  EXPECT_EQ(a.GetInt("saved_key_end"), 1);
  EXPECT_EQ(a.GetInt("nv_file_after"), 1);
  EXPECT_EQ(a.Get("dump_addr"), DumpAddr(b.Get("address")));
  EXPECT_EQ(a.GetInt("key_lines_in_trace"), 0);
  EXPECT_EQ(b.GetInt("link_key"), 1);
}

TEST_F(AppDmWithPeer, LeBondKeepsTheKeysAndIsDumped) {
  peertest::Ran ran;
  ASSERT_NO_FATAL_FAILURE(
      Run({.node = {"app-dm", {"--act", "bond", "--le", "1", "--nv-dir", NvDir(), "--start-ms", "0"}},
           .peer = {"le-sec-advertiser", {}},
           .limits = kLimits},
          &ran));
  const Results& a = ran.node;
  const Results& b = ran.peer;
  SCOPED_TRACE(ran.Trace());
  EXPECT_EQ(a.GetInt("auth"), 1);
  EXPECT_EQ(a.GetInt("saved_key_end"), 1);
  // At least the peer's encryption key.
  EXPECT_EQ(a.GetInt("key_mask_end") & 0x01, 0x01);
  EXPECT_EQ(a.GetInt("nv_file_after"), 1);
  EXPECT_EQ(a.Get("dump_addr"), DumpAddr(b.Get("address")));
  EXPECT_EQ(a.GetInt("key_lines_in_trace"), 0);
  EXPECT_EQ(b.GetInt("paired"), 1);
}

}  // namespace
