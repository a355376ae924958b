// The object push server against an independent client: PyOBEX's Client, run by the peer over a
// Bumble RFCOMM channel it finds with Bumble's SDP search of our object push record, each host on a
// btvirt controller, our node (the server application on the file call-outs) on the real clock. A
// peer environment without PyOBEX fails this case with the peer's error line.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/peers/peer_fixture.h"
#include "tests/support/files.h"

namespace {

namespace fs = std::filesystem;

constexpr peertest::Limits kLimits = {.up_ms = 10000, .run_ms = 240000, .end_ms = 90000};

using testsupport::Results;

class OppWithPeer : public peertest::WithPeer {
 protected:
  OppWithPeer() : WithPeer("peer-opp") {}
  testsupport::TempFolder program_{"peer-opp-program"};
};

std::string Hex(const std::string& bytes) {
  std::string out;
  char b[3];
  for (unsigned char c : bytes) {
    std::snprintf(b, sizeof b, "%02x", c);
    out += b;
  }
  return out;
}

// PyOBEX pushes a 200,000-byte object (no Target, found through our 0x1105 record) and pulls the
// default card by its Type alone.
TEST_F(OppWithPeer, PyObexClientPushesAndPullsTheDefaultCard) {
  const fs::path ops = fs::path(program_.path()) / "test_files" / "ops";
  fs::create_directories(ops);
  const std::string card = "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Server;Sam\r\nEND:VCARD\r\n";
  std::ofstream(ops / "default_ops.vcf", std::ios::binary) << card;
  peertest::Ran ran;
  ASSERT_NO_FATAL_FAILURE(Run({.node = {"opp-server", {"--root", program_.path(), "--until-ms", "200000"}},
                               .peer = {"opp-pusher", {"--bytes", "200000"}},
                               .first = peertest::Side::kNode,
                               .ready = "psm",
                               .ends = peertest::Side::kPeer,
                               .limits = kLimits},
                              &ran));
  const Results& a = ran.node;
  const Results& b = ran.peer;
  SCOPED_TRACE(ran.Trace());
  EXPECT_EQ(b.GetInt("channel"), a.GetInt("scn"));
  EXPECT_EQ(b.Get("connect"), "ConnectSuccess");
  EXPECT_EQ(b.Get("put"), "Success");
  EXPECT_EQ(b.Get("get"), "Success");
  EXPECT_EQ(b.Get("got_name"), "default_ops.vcf");
  EXPECT_EQ(b.Get("got_hex"), Hex(card));
  EXPECT_EQ(b.Get("disconnect"), "Success");
  std::string want(200000, '\0');
  for (size_t i = 0; i < want.size(); ++i) want[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  EXPECT_EQ(testsupport::ReadFile((ops / "photo.jpg").string()), want);
  EXPECT_NE(a.Get("events").find("3/255"), std::string::npos) << a.Get("events");
}

}  // namespace
