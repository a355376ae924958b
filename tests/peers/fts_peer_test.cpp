// The file transfer server against an independent client: PyOBEX's BrowserClient, run by the peer
// over a Bumble RFCOMM channel it finds with Bumble's SDP search of our file transfer record, each
// host on a btvirt controller, our node (the server application on the file call-outs) on the real
// clock. A peer environment without PyOBEX fails this case with the peer's error line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/peers/obex_peer_fixture.h"
#include "tests/support/files.h"

namespace {

namespace fs = std::filesystem;

using testsupport::Results;

class FtsWithPeer : public peertest::ObexServerWithPeer {
 protected:
  FtsWithPeer() : ObexServerWithPeer("fts") {}
};

// The folder a server serves: readme.txt and an empty docs/.
void MakeServedFolder(const fs::path& root) {
  fs::create_directories(root / "docs");
  std::ofstream(root / "readme.txt", std::ios::binary) << "read me";
}

// What the browser run shows against a server on `root` holding readme.txt and docs/: the channel
// our record names, a valid root listing without a parent-folder line, notes.txt put, read back
// identical and deleted (from the listing and the folder), a clean disconnect.
void ExpectBrowsed(const peertest::Ran& ran, const fs::path& root) {
  const Results& a = ran.node;
  const Results& b = ran.peer;
  EXPECT_EQ(b.GetInt("channel"), a.GetInt("scn"));
  EXPECT_EQ(b.Get("connect"), "ConnectSuccess");
  EXPECT_EQ(b.Get("list"), "Success");
  EXPECT_EQ(b.GetInt("listing_ok"), 1);
  EXPECT_EQ(b.GetInt("parent"), 0);
  EXPECT_EQ(b.Get("names"), "readme.txt");
  EXPECT_EQ(b.Get("put"), "Success");
  EXPECT_EQ(b.Get("get"), "Success");
  EXPECT_EQ(b.GetInt("got_same"), 1);
  EXPECT_EQ(b.Get("delete"), "Success");
  EXPECT_EQ(b.Get("names_after"), "readme.txt");
  EXPECT_EQ(b.Get("disconnect"), "Success");
  EXPECT_FALSE(fs::exists(root / "notes.txt"));
}

// The main road: connect with the folder-browsing Target, list the root (valid XML, no parent-folder
// line), put notes.txt (5,000 bytes), get it back identical, delete it, disconnect.
TEST_F(FtsWithPeer, PyObexBrowserClientListsPutsGetsAndDeletes) {
  const fs::path root = fs::path(program_.path()) / "test_files" / "fts";
  MakeServedFolder(root);
  peertest::Ran ran;
  ASSERT_NO_FATAL_FAILURE(Serve({"fts-server", {"--root", program_.path(), "--until-ms", "200000"}},
                                {"fts-browser", {"--bytes", "5000"}}, "root", &ran));
  SCOPED_TRACE(ran.Trace());
  ExpectBrowsed(ran, root);
  EXPECT_EQ(ran.node.Get("events").substr(0, 3), "0,1");
}

// The same PyOBEX BrowserClient against the stack-level file transfer library's server
// (ftp-lib-server, enabled by its message for a folder the test made).
TEST_F(FtsWithPeer, PyObexBrowserClientAgainstTheStackLevelLibraryServer) {
  const fs::path root = fs::path(program_.path()) / "lib";
  MakeServedFolder(root);
  peertest::Ran ran;
  ASSERT_NO_FATAL_FAILURE(Serve({"ftp-lib-server", {"--root", root.string(), "--until-ms", "200000"}},
                                {"fts-browser", {"--bytes", "5000"}}, "scn", &ran));
  SCOPED_TRACE(ran.Trace());
  ExpectBrowsed(ran, root);
}

}  // namespace
