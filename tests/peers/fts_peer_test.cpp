// The file transfer server against an independent client: PyOBEX's BrowserClient, run by the peer
// over a Bumble RFCOMM channel it finds with Bumble's SDP search of our file transfer record, each
// host on a btvirt controller, our node (the server application on the file call-outs) on the real
// clock. A peer environment without PyOBEX fails this case with the peer's error line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/peers/peer_fixture.h"
#include "tests/support/files.h"

namespace {

namespace fs = std::filesystem;

constexpr peertest::Limits kLimits = {.up_ms = 10000, .run_ms = 240000, .end_ms = 90000};

using testsupport::Results;

class FtsWithPeer : public peertest::WithPeer {
 protected:
  FtsWithPeer() : WithPeer("peer-fts") {}
  testsupport::TempFolder program_{"peer-fts-program"};
};

// The main road: connect with the folder-browsing Target, list the root (valid XML, no parent-folder
// line), put notes.txt (5,000 bytes), get it back identical, delete it, disconnect.
TEST_F(FtsWithPeer, PyObexBrowserClientListsPutsGetsAndDeletes) {
  const fs::path root = fs::path(program_.path()) / "test_files" / "fts";
  fs::create_directories(root / "docs");
  std::ofstream(root / "readme.txt", std::ios::binary) << "read me";
  peertest::Ran ran;
  ASSERT_NO_FATAL_FAILURE(Run({.node = {"fts-server", {"--root", program_.path(), "--until-ms", "200000"}},
                               .peer = {"fts-browser", {"--bytes", "5000"}},
                               .first = peertest::Side::kNode,
                               .ready = "root",
                               .ends = peertest::Side::kPeer,
                               .limits = kLimits},
                              &ran));
  const Results& a = ran.node;
  const Results& b = ran.peer;
  SCOPED_TRACE(ran.Trace());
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
  EXPECT_EQ(a.Get("events").substr(0, 3), "0,1");
}

// The same PyOBEX BrowserClient against the stack-level file transfer library's server
// (ftp-lib-server, enabled by its message for a folder the test made).
TEST_F(FtsWithPeer, PyObexBrowserClientAgainstTheStackLevelLibraryServer) {
  const fs::path root = fs::path(program_.path()) / "lib";
  fs::create_directories(root / "docs");
  std::ofstream(root / "readme.txt", std::ios::binary) << "read me";
  peertest::Ran ran;
  ASSERT_NO_FATAL_FAILURE(Run({.node = {"ftp-lib-server", {"--root", root.string(), "--until-ms", "200000"}},
                               .peer = {"fts-browser", {"--bytes", "5000"}},
                               .first = peertest::Side::kNode,
                               .ready = "scn",
                               .ends = peertest::Side::kPeer,
                               .limits = kLimits},
                              &ran));
  const Results& a = ran.node;
  const Results& b = ran.peer;
  SCOPED_TRACE(ran.Trace());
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

}  // namespace
