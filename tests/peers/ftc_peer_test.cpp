// The file transfer client against an independent server: a PyOBEX Server subclass behind a Bumble
// file transfer record (RFCOMM), on btvirt, our node (the BTA client on the file call-outs) on the
// real clock. A peer environment without PyOBEX fails this case with the peer's error line.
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

std::string Notes(size_t n) {
  const char* const kLine = "0123456789abcdef\n";
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = kLine[i % 17];
  return s;
}

class FtcWithPeer : public peertest::WithPeer {
 protected:
  FtcWithPeer() : WithPeer("peer-ftc") {}
  testsupport::TempFolder program_{"peer-ftc-program"};
  testsupport::TempFolder saved_{"peer-ftc-saved"};
};

// The main road against the peer's server: the record's channel found by our search, the root
// listed after the connect, a file got byte-identical, a folder entered, listed and left, a file
// put, the connection closed.
TEST_F(FtcWithPeer, OurClientListsGetsPutsAndChangesFoldersOnAPyObexServer) {
  const fs::path local = fs::path(program_.path()) / "test_files" / "ftc";
  fs::create_directories(local);
  std::ofstream(local / "back.bin", std::ios::binary) << Notes(20000);
  peertest::Ran ran;
  ASSERT_NO_FATAL_FAILURE(
      Run({.node = {"ftc-client", {"--root", program_.path(), "--save-dir", saved_.path(), "--start-ms", "0",
                                   "--steps", "open;get:notes.txt;chdir:docs;get:inner.txt;up;put:back.bin;close"}},
           .peer = {"ftc-server", {"--channel", "6", "--bytes", "20000"}},
           .ready = "channel",
           .limits = kLimits},
          &ran));
  const Results& a = ran.node;
  const Results& b = ran.peer;
  SCOPED_TRACE(ran.Trace());
  EXPECT_EQ(a.Get("step_0"), "8");
  for (int i = 1; i <= 6; ++i) EXPECT_EQ(a.Get("step_" + std::to_string(i)), "0") << "step " << i;
  EXPECT_EQ(a.GetInt("scn"), 6);
  const std::string root = testsupport::ReadFile(saved_.path() + "/list_0.xml");
  EXPECT_NE(root.find("<file name=\"notes.txt\""), std::string::npos) << root;
  EXPECT_NE(root.find("<folder name=\"docs\""), std::string::npos) << root;
  EXPECT_NE(testsupport::ReadFile(saved_.path() + "/list_2.xml").find("inner.txt"), std::string::npos);
  EXPECT_TRUE(testsupport::ReadFile((local / "notes.txt").string()) == Notes(20000));
  EXPECT_EQ(testsupport::ReadFile((local / "inner.txt").string()), "inner");
  EXPECT_EQ(b.Get("connects"), "1");
  EXPECT_EQ(b.Get("gets"), "<listing>,notes.txt,<listing>,inner.txt,<listing>");
  EXPECT_EQ(b.Get("setpaths"), "2/docs,3/");
  EXPECT_EQ(b.Get("puts"), "back.bin/20000");
  EXPECT_EQ(b.Get("put_same"), "1");
  EXPECT_EQ(b.Get("disconnects"), "1");
}

}  // namespace
