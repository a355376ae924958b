// The printer's job server against an independent sender: PyOBEX's generic Client, run by the peer
// over a Bumble RFCOMM channel it finds with Bumble's SDP search of the direct-printing record. The
// peer on a btvirt controller, our node (bpp-printer) on the real clock. A peer environment without
// PyOBEX fails this case with the peer's error line.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/peers/obex_peer_fixture.h"

namespace {

namespace fs = std::filesystem;

using testsupport::Results;

class BppWithPeer : public peertest::ObexServerWithPeer {
 protected:
  BppWithPeer() : ObexServerWithPeer("bpp") {}
};

// The peer connects with the direct-printing Target (answered with it as Who) and sends a
// GetPrinterAttributes envelope it wrote itself in a Get: the answer's envelope reads with
// xml.etree and carries what the printer's application gave.
TEST_F(BppWithPeer, PyObexClientAsksThePrinterForItsAttributes) {
  const fs::path root = fs::path(program_.path()) / "printed";
  fs::create_directories(root);
  peertest::Ran ran;
  ASSERT_NO_FATAL_FAILURE(Serve({"bpp-printer", {"--root", root.string(), "--until-ms", "200000"}},
                                {"bpp-soap-sender", {}}, "job_scn", &ran));
  const Results& a = ran.node;
  const Results& b = ran.peer;
  SCOPED_TRACE(ran.Trace());
  EXPECT_EQ(b.GetInt("channel"), a.GetInt("job_scn"));
  EXPECT_EQ(b.Get("connect"), "ConnectSuccess");
  EXPECT_EQ(b.Get("who"), "0000111800001000800000805f9b34fb");
  EXPECT_EQ(b.Get("get"), "Success");
  EXPECT_EQ(b.Get("headers"), "CONTENT-LENGTH|CONTENT-TYPE");
  EXPECT_EQ(b.Get("printer_name"), "Hall printer");
  EXPECT_EQ(b.Get("printer_state"), "processing");
  EXPECT_EQ(b.Get("op_status"), "0x0000");
  EXPECT_EQ(b.Get("disconnect"), "Success");
  EXPECT_EQ(a.Get("pr_req"), "2");
}

}  // namespace
