// The imaging responder against an independent initiator: PyOBEX's generic Client, run by the peer
// over a Bumble RFCOMM channel it finds with Bumble's SDP search of our imaging record. The peer on
// a btvirt controller, our node (bip-responder on the file call-backs) on the real clock. A peer
// environment without PyOBEX fails this case with the peer's error line.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/peers/obex_peer_fixture.h"
#include "tests/support/files.h"

namespace {

namespace fs = std::filesystem;

using testsupport::Results;

class BipWithPeer : public peertest::ObexServerWithPeer {
 protected:
  BipWithPeer() : ObexServerWithPeer("bip") {}
};

std::string Unhex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// The peer connects with the image-push Target (answered with it as Who), reads our imaging
// capabilities (a well-formed object) and puts a JPEG with the Img-Descriptor it built: the image
// lands under the responder's folder byte for byte, and the answer carries the handle we gave.
TEST_F(BipWithPeer, PyObexClientGetsCapabilitiesAndPushesAnImage) {
  const fs::path root = fs::path(program_.path()) / "images";
  fs::create_directories(root);
  peertest::Ran ran;
  ASSERT_NO_FATAL_FAILURE(Serve({"bip-responder", {"--root", root.string(), "--until-ms", "200000"}},
                                {"bip-pusher", {"--bytes", "40000"}}, "scn", &ran));
  const Results& a = ran.node;
  const Results& b = ran.peer;
  SCOPED_TRACE(ran.Trace());
  EXPECT_EQ(b.GetInt("channel"), a.GetInt("scn"));
  EXPECT_EQ(b.Get("connect"), "ConnectSuccess");
  EXPECT_EQ(b.Get("who"), "e33d954583744ad79ec5c16be31ede8e");
  EXPECT_EQ(b.Get("caps"), "Success");
  const std::string caps = Unhex(b.Get("caps_hex"));
  EXPECT_NE(caps.find("<imaging-capabilities version=\"1.0\">"), std::string::npos) << caps;
  const fs::path caps_file = fs::path(program_.path()) / "caps.xml";
  std::ofstream(caps_file, std::ios::binary) << caps;
  EXPECT_EQ(std::system(("xmllint --noout " + caps_file.string()).c_str()), 0);
  EXPECT_EQ(b.Get("put"), "Success");
  EXPECT_EQ(b.Get("handle"), "1000001");
  EXPECT_EQ(b.Get("disconnect"), "Success");
  std::string want(40000, '\0');
  for (size_t i = 0; i < want.size(); ++i) want[i] = static_cast<char>((i * 13 + 5 + (i >> 9)) & 0xFF);
  EXPECT_EQ(testsupport::ReadFile((root / "peer.jpg").string()), want);
}

}  // namespace
